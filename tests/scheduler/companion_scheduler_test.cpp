// The companion as background scheduler: the scheduler end of the main and secondary pipes, its
// commands and notifications, remote editing, profiles a local user asks for, and the built
// program driven over its pipes.
#include "scheduler/background_scheduler.h"

#include "foundation/ini_value_escaping.h"
#include "foundation/message_helpers.h"
#include "foundation/password_scrambling.h"
#include "foundation/url_pieces.h"
#include "platform/named_mutex.h"
#include "platform/os_error.h"
#include "platform/pipe_client.h"
#include "platform/pipe_frame.h"
#include "platform/pipe_server.h"
#include "profile/profile_ini_save.h"
#include "scheduler/job_starting.h"
#include "scheduler/remote_relay.h"
#include "scheduler/scheduler_engine.h"
#include "scheduler/sync_comm.h"
#include "foundation/multi_com_record.h"
#include "scheduler_test_support.h"
#include "servers/tls_test_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Qt allows one application object per process, so an existing one is kept and the call may be
// repeated. QCoreApplication holds references to argc and argv for its whole life, which is why
// they and the name are static like the object itself.
void makeCompanionApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "scheduler_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// Lets queued and pipe events run until Condition holds, for up to LimitMs: the service's threads
// and the programs it starts can be held back for many seconds on a busy machine.
bool pumpEventsUntil(const std::function<bool()>& Condition, int LimitMs = 30000) {
    // Each pass delivers events first, then asks Condition and only then looks at the clock.
    // Condition is therefore asked at least once, even with a limit of 0, and gets a last look at
    // the events of the final pass before the wait is given up.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(LimitMs);
    for (;;) {
        if (QCoreApplication::instance()) QCoreApplication::processEvents();
        ProcessPipeEvents();
        if (Condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Gives a password the form it travels in: converted to an ini value first, then scrambled with
// its length. The same form serves the password field of a record, the password of a sent buffer
// and the RemoteEditingPassword entry of a settings file, so the tests of all three depend on it.
QByteArray scrambled(const QString& Password) {
    QByteArray value;
    WideToIniValue(Password, 1000, value);
    return ScrambleWithLength(value, true);
}

// A client of one scheduler pipe that keeps every message it receives.
class TSchedulerPipeListener {
public:
    // The callback is set before anything can connect, so no early message is lost. It captures
    // this, so a listener has to stay where it was built; the fixture hands it out in a unique_ptr
    // for that reason.
    explicit TSchedulerPipeListener(const char* PipeName) {
        Client.SetPipeName(QString::fromLatin1(PipeName));
        Client.OnPipeMessage = [this](TPipeClient*, int, QIODevice& Stream) {
            std::lock_guard hold(Lock);
            Messages.push_back(Stream.readAll());
        };
    }
    // Client is declared before Lock and Messages and so outlives them in destruction.
    // Disconnecting here ends the connection while the two members its callback uses still exist.
    ~TSchedulerPipeListener() { Client.Disconnect(false); }
    bool Send(const QByteArray& Bytes) { return Client.Write(Bytes.constData(), Bytes.size()); }
    // Fill works on a default record after Msg is set, so a test names only the fields its command
    // needs and the others keep their defaults.
    bool Send(TSyncCommMessages Msg, const std::function<void(TSyncCommRecord&)>& Fill = nullptr) {
        TSyncCommRecord r;
        r.Msg = Msg;
        if (Fill) Fill(r);
        return Send(r.Encode());
    }
    // Delivers waiting pipe events and then returns a copy, so a caller can walk through the
    // messages without the lock. Nothing is taken out: the same messages come back on the next
    // call until Forget drops them.
    std::vector<QByteArray> Received() {
        ProcessPipeEvents();
        std::lock_guard hold(Lock);
        return Messages;
    }
    // Waiting events are delivered before the clearing, so a message that has arrived but was not
    // yet handed over is dropped too. A message the scheduler sends afterwards still counts as
    // new, so a test calls this before the command whose answer it wants.
    void Forget() {
        ProcessPipeEvents();
        std::lock_guard hold(Lock);
        Messages.clear();
    }
    // The notification actions of the records received so far, in order.
    std::vector<int> Actions() {
        // One pipe message can carry several parts, so each is split and its records are taken one
        // by one. Lists and buffers carry no action and are passed over.
        std::vector<int> out;
        for (const QByteArray& m : Received())
            for (const TSyncCommPart& p : SplitSyncCommMessage(m, false))
                if (p.Kind == TSyncCommPart::Record) out.push_back(int(p.Rec.NotifyAction));
        return out;
    }
    // The first record with Action; false when none came.
    bool RecordWith(TSchedulerActions Action, TSyncCommRecord& Out) {
        // Out is written only on a match, so it keeps its earlier content when false comes back.
        // Since messages stay until Forget, a second search for the same action finds the old
        // record again.
        for (const QByteArray& m : Received())
            for (const TSyncCommPart& p : SplitSyncCommMessage(m, false))
                if (p.Kind == TSyncCommPart::Record && p.Rec.NotifyAction == Action) {
                    Out = p.Rec;
                    return true;
                }
        return false;
    }
    // The first message that is neither a record nor a list.
    QByteArray FirstBuffer() {
        // The message is returned whole, with its marker, because the callers check the marker
        // themselves through ParseSyncCommBuffer. An empty array means that no buffer has come
        // yet.
        for (const QByteArray& m : Received()) {
            const std::vector<TSyncCommPart> parts = SplitSyncCommMessage(m, false);
            if (parts.size() == 1 && parts[0].Kind == TSyncCommPart::Buffer) return m;
        }
        return QByteArray();
    }
    TPipeClient Client;

private:
    std::mutex Lock;
    std::vector<QByteArray> Messages;
};

// Keeps just the stop, end and empty-list announcements. Other records can come in between at
// moments no test controls, so an exact comparison of the order is possible only once they are
// filtered out.
std::vector<int> withoutProgress(const std::vector<int>& Actions) {
    std::vector<int> out;
    for (int a : Actions)
        if (a == tsaStopping || a == tsaStopped || a == tsaTerminating || a == tsaNoScheduledProfiles) out.push_back(a);
    return out;
}

// Runs a real TBackgroundScheduler inside the test process and talks to it over its pipes. A test
// sets the fields at the end of the class, stores profiles, calls startScheduler and then connects
// listeners; what the scheduler asks of its surroundings is answered from those fields.
class CompanionScheduler : public SchedulerFixture {
protected:
    void SetUp() override {
        SchedulerFixture::SetUp();
        makeCompanionApplication();
        runtime_ = dir_.filePath(QStringLiteral("rt"));
        QDir().mkpath(runtime_);
        ::chmod(QFile::encodeName(runtime_).constData(), 0700);
        // The pipe sockets lie in this folder as well: the service group test finds the main one
        // as runtime_ plus a slash and MainPipeName. With a folder of its own the test does not
        // meet the pipes of a scheduler already running on the machine.
        SetNamedMutexFolder(runtime_ + u'/');
        SetProfileIniExporter([](const QByteArray& NameUTF8, const QString& FileName) {
            TSchedTestProfile p(QString::fromUtf8(NameUTF8));
            return ExportStoredProfileToIniFile(p, FileName);
        });
    }
    void TearDown() override {
        // The scheduler goes first. Its setup holds lambdas that capture this fixture, and it
        // works with the mutex folder, the exporter and the group name that the next lines take
        // back.
        scheduler_.reset();
        SetServicePipeGroupName(QByteArray());
        SetProfileIniExporter(nullptr);
        FreeSyncPipeClient();
        SetNamedMutexFolder(QString());
        SchedulerFixture::TearDown();
    }
    void storeScheduled(const QString& Name, const QString& Left) {
        TSchedTestProfile p(Name);
        // Times are counted in days, so 1.0 is 24 hours after the start time of the fixture.
        MakeHourly(p, start_ + 1.0);  // tomorrow: nothing comes due in a test
        p.StoredLeftPath = Left;
        p.StoredRightPath = dir_.filePath(QStringLiteral("R")) + u'/';
        StoreProfile(p);
    }
    QStringList storedNames() const {
        QStringList names;
        TAnsiStringList keys;
        // Stored profiles appear as keys with the prefix opt_, so opt_P1 gives P1 and keys without
        // the prefix are skipped. The prefix is cut off before the rest of the key is unescaped.
        ini_->ReadSection("Profiles", keys);
        for (int i = 0; i < keys.Count(); ++i)
            if (keys.Strings(i).startsWith("opt_")) names << UnescapeEqualsA(keys.Strings(i).mid(4));
        return names;
    }
    // Some fields are read once and some at each call. type_, ownUid_, startAsPeer_ and realPeer_
    // are taken over here, so a test sets them before the start. globalSettings_ and peer_ are
    // read through this when the scheduler asks, so a change takes effect while it runs.
    void startScheduler() {
        TBackgroundSchedulerSetup setup;
        setup.Type = type_;
        setup.ProfileNames = [this] { return storedNames(); };
        setup.NewProfile = []() -> tSyncProfileRun* { return new TSchedTestProfile(); };
        setup.GlobalSettings = [this] { return globalSettings_; };
        setup.RemoteEditingPassword = [] { return QStringLiteral("secret"); };
        // With PeerOf set, the scheduler sees peer_ as the sender of each command, whoever really
        // connected. Left unset, the scheduler goes by the credentials of the pipe connection.
        if (!realPeer_)
            setup.PeerOf = [this](uint32_t, TPeerIdentity& Peer) {
                Peer = peer_;
                return true;
            };
        setup.OwnUid = ownUid_;
        setup.StartAsPeer = startAsPeer_;
        setup.ReadConfiguration = [this] { ++configurationsRead_; };
        // The status is only noted, because really quitting would end the test program along with
        // the scheduler.
        setup.Quit = [this](int Status) { quitStatus_ = Status; };
        scheduler_ = std::make_unique<TBackgroundScheduler>(std::move(setup));
        // A failing ASSERT leaves only this function, so the calling test goes on after a failed
        // start and can report further failures that follow from it.
        ASSERT_TRUE(scheduler_->Start());
    }
    // A connected listener of the main pipe with nothing received yet.
    std::unique_ptr<TSchedulerPipeListener> connectMain() {
        // A successful Connect does not mean that the scheduler has taken the connection yet.
        // Tests that depend on a notification sent to all clients also wait until ClientCount
        // shows this one.
        auto l = std::make_unique<TSchedulerPipeListener>(MainPipeName);
        EXPECT_TRUE(l->Client.Connect(2000));
        return l;
    }
    // Also serves as a barrier: commands sent earlier by the same client are worked off before
    // this one, so their effects can be checked once it returns. An empty result can mean an
    // announced empty list or no answer within the time limit, and Raw is written only when a list
    // came.
    std::vector<TScheduledProfile> enquireGrid(TSchedulerPipeListener& L, QByteArray* Raw = nullptr) {
        // Without this an older list still held by the listener would be taken for the answer.
        L.Forget();
        L.Send(msgEnquireGrid);
        std::vector<TScheduledProfile> list;
        pumpEventsUntil([&] {
            for (const QByteArray& m : L.Received())
                for (const TSyncCommPart& p : SplitSyncCommMessage(m, false))
                    if (p.Kind == TSyncCommPart::List) {
                        list = p.Profiles;
                        if (Raw) *Raw = m;
                        return true;
                    } else if (p.Kind == TSyncCommPart::Record && p.Rec.NotifyAction == tsaNoScheduledProfiles) {
                        return true;
                    }
            return false;
        });
        return list;
    }

    QString runtime_;
    std::unique_ptr<TBackgroundScheduler> scheduler_;
    // The remote editing test is answered with 8 and refused with 1, so 8 lets tests ask for
    // profiles without setting anything.
    uint32_t globalSettings_ = 8;
    TPeerIdentity peer_{::geteuid(), ::getegid()};
    uid_t ownUid_ = ::geteuid();
    // Left empty, the scheduler starts the job process itself. A test that sets it returns a
    // process id for a start, or -1 with the reason in the last argument.
    std::function<pid_t(const QString&, const QStringList&, const TPeerIdentity&, QString&)> startAsPeer_;
    // -1 means that the scheduler has not asked to quit; a proper end sets it to 0.
    int quitStatus_ = -1;
    int configurationsRead_ = 0;
    TSchedulerType type_ = stBackground;
    bool realPeer_ = false;
};

// Takes one scheduler through its life: grid answer, an unannounced stop, a restart, an announced
// stop and the end. The steps build on each other, because the second stop is announced only after
// the timer was started again and 5 seconds have passed.
TEST_F(CompanionScheduler, AnswersTheGridStopsWithNotificationsAndEnds) {
    storeScheduled(QStringLiteral("P1"), QStringLiteral("/data/one/"));
    storeScheduled(QStringLiteral("P2"), QStringLiteral("/data/two/"));
    startScheduler();
    auto main = connectMain();
    // The notifications checked below go to the clients the scheduler knows, so the test waits
    // until this one is counted.
    ASSERT_TRUE(pumpEventsUntil([&] { return scheduler_->MainPipe().ClientCount() == 1; }));

    QByteArray raw;
    const std::vector<TScheduledProfile> list = enquireGrid(*main, &raw);
    // Two entries of 1087 bytes each make 2174. Two messages with one entry each would show up
    // here as 1087.
    EXPECT_EQ(raw.size(), 2174) << "one message holding both entries";
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].schProfileNameUTF8, QByteArray("P1"));
    EXPECT_EQ(list[1].schLeftPathUTF8, QByteArray("/data/two/"));
    EXPECT_NEAR(list[0].schNextRun, start_ + 1.0, kSecond);

    // A stop within 5 s of the start is not announced; a later one is, stopping then stopped.
    main->Forget();
    main->Send(msgStopTimer);
    // An unannounced stop sends nothing to wait for, so the scheduler's own flag is watched
    // instead.
    ASSERT_TRUE(pumpEventsUntil([&] { return !scheduler_->Scheduler().FThisSchedulerRunning; }));
    EXPECT_EQ(withoutProgress(main->Actions()), std::vector<int>{});
    main->Send(msgStartTimer);
    ASSERT_TRUE(pumpEventsUntil([&] { return scheduler_->Scheduler().FThisSchedulerRunning; }));
    // Moves the test's clock past the 5 seconds within which a stop goes unannounced, without
    // really waiting.
    AdvanceSeconds(6);
    main->Forget();
    main->Send(msgStopTimer);
    // Waits for at least two announcements and compares exactly afterwards, so a wrong order or an
    // extra one is reported as such and not as a timeout.
    ASSERT_TRUE(pumpEventsUntil([&] { return withoutProgress(main->Actions()).size() >= 2; }));
    EXPECT_EQ(withoutProgress(main->Actions()), (std::vector<int>{tsaStopping, tsaStopped}));
    TSyncCommRecord stopped;
    ASSERT_TRUE(main->RecordWith(tsaStopped, stopped));
    EXPECT_EQ(stopped.SchedulerType, stBackground);
    EXPECT_FALSE(stopped.TimerRunning);
    // Profiles are numbered from 1, so 0 says that no next run is chosen while the timer is
    // stopped.
    EXPECT_EQ(stopped.NextRunNumber, 0);

    // Ending: the clients hear it, the program is told to end with 0, both sockets are gone.
    const QString mainSocket = main->Client.PipePath();
    // Shows that the path is the right one while the pipe is open. Otherwise the check after the
    // end that the socket is gone would pass on a wrong path as well.
    ASSERT_TRUE(QFileInfo::exists(mainSocket));
    main->Forget();
    main->Send(msgEndTimerProcess);
    ASSERT_TRUE(pumpEventsUntil([&] { return quitStatus_ == 0; }));
    TSyncCommRecord ending;
    EXPECT_TRUE(main->RecordWith(tsaTerminating, ending));
    EXPECT_FALSE(scheduler_->MainPipe().Active());
    EXPECT_FALSE(scheduler_->SecondaryPipe().Active());
    EXPECT_FALSE(QFileInfo::exists(mainSocket));
}

// Two clients are connected so that the end of one connection can be told from the end of the
// pipe. The one that asked must lose its connection after hearing the stop, while the other stays
// and is still served.
TEST_F(CompanionScheduler, StopAndClosePipeEndsOnlyThatClientsConnection) {
    storeScheduled(QStringLiteral("P1"), QStringLiteral("/data/one/"));
    startScheduler();
    auto leaving = connectMain();
    auto staying = connectMain();
    ASSERT_TRUE(pumpEventsUntil([&] { return scheduler_->MainPipe().ClientCount() == 2; }));
    // Puts the stop beyond the first 5 seconds, within which it would not be announced and the
    // order of telling and closing could not be seen.
    AdvanceSeconds(6);
    leaving->Send(msgStopTimerAndClosePipe);
    ASSERT_TRUE(pumpEventsUntil([&] { return !leaving->Client.Connected(); }));
    EXPECT_EQ(withoutProgress(leaving->Actions()), (std::vector<int>{tsaStopping, tsaStopped}))
        << "the stop is told before the connection ends";
    EXPECT_FALSE(scheduler_->Scheduler().FThisSchedulerRunning);
    EXPECT_TRUE(staying->Client.Connected());
    // A stopped timer does not stop the pipe: the remaining client still gets the list with its
    // one profile.
    EXPECT_EQ(enquireGrid(*staying).size(), 1u);
}

TEST_F(CompanionScheduler, ASecondSchedulerDoesNotStartBesideTheFirst) {
    // Either pipe can be the one already taken. In the round with the secondary pipe the main name
    // is free, so that round shows that a main pipe does not stay open when the other cannot be
    // had.
    for (const char* taken : {MainPipeName, SecondaryPipeName}) {
        SCOPED_TRACE(taken);
        TPipeServer first;
        first.SetPipeName(QString::fromLatin1(taken));
        ASSERT_TRUE(first.Activate());
        TBackgroundSchedulerSetup setup;
        // The other callbacks stay unset, since this scheduler is meant to fail at its pipes.
        setup.NewProfile = []() -> tSyncProfileRun* { return new TSchedTestProfile(); };
        TBackgroundScheduler second(std::move(setup));
        EXPECT_FALSE(second.Start());
        EXPECT_FALSE(second.MainPipe().Active());
        EXPECT_FALSE(second.SecondaryPipe().Active()) << "neither pipe stays open";
        EXPECT_FALSE(second.Scheduler().FThisSchedulerRunning);
        // Frees the name, so that the next round has only its own pipe taken.
        first.Deactivate();
    }
}

TEST_F(CompanionScheduler, AnEmptyListIsAnnouncedAndChangedProfilesAreReloaded) {
    startScheduler();
    auto main = connectMain();
    main->Send(msgEnquireGrid);
    TSyncCommRecord none;
    ASSERT_TRUE(pumpEventsUntil([&] { return main->RecordWith(tsaNoScheduledProfiles, none); }));
    EXPECT_EQ(none.SchedulerType, stBackground);

    // A profile stored later is in the list once a client names it as changed.
    storeScheduled(QStringLiteral("Later"), QStringLiteral("/data/later/"));
    // The message names the settings file already in use, so the scheduler stays with it and only
    // the named profile has to be read again.
    main->Send(msgUpdateProfileListWithINI, [&](TSyncCommRecord& r) {
        r.INIFileUTF8 = ini_->FileName().toUtf8();
        r.updatedProfileUTF8 = "Later";
    });
    std::vector<TScheduledProfile> list;
    ASSERT_TRUE(pumpEventsUntil([&] {
        // The list is looked at directly and not through a grid enquiry, because this check is
        // about the reload and sends no further command.
        list = scheduler_->Scheduler().SchedProfiles;
        return list.size() == 1;
    }));
    EXPECT_EQ(list[0].schProfileNameUTF8, QByteArray("Later"));
    // The name of the changed profile is used up by the reload. If it stayed in the shared record,
    // a later look at that record would find the profile named as changed once more.
    EXPECT_TRUE(SharedSyncCommRecord()->updatedProfileUTF8.isEmpty());
}

// A client can name a settings file in its message, and the scheduler switches to it only for its
// own user or for root. The other file has no profiles, so a switch shows twice: in the settings
// path and in an empty list.
TEST_F(CompanionScheduler, OnlyItsOwnUserOrRootMovesTheSchedulerToAnotherSettingsFile) {
    const QString other = dir_.filePath(QStringLiteral("other.ini"));
    {
        QFile f(other);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Main]\r\n");
    }
    struct Case {
        const char* Label;
        uid_t Peer;
        bool Moves;
    };
    // A fixed number, so the cases do not depend on the user running the tests; peer_ supplies the
    // sender in each round.
    ownUid_ = 1000;
    // The refused cases come first and the moving ones last. A refusal is expected in the log
    // exactly where no move is expected.
    const std::vector<Case> cases = {
        {"another user", 1001, false},
        {"an unknown sender", uid_t(-1), false},
        {"the scheduler's own user", 1000, true},
        {"root", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        // A round that moves leaves the other file as the current settings, so each round begins
        // with fresh settings and its profile stored anew.
        DropTestSettings();
        ini_ = UseTestSettings(dir_);
        storeScheduled(QStringLiteral("P1"), QStringLiteral("/data/one/"));
        peer_ = {c.Peer, 100};
        startScheduler();
        auto main = connectMain();
        main->Send(msgUpdateProfileListWithINI, [&](TSyncCommRecord& r) { r.INIFileUTF8 = other.toUtf8(); });
        // The result is not needed here. The answer shows that the command sent before it has been
        // worked off, so the checks below do not run too early.
        enquireGrid(*main);
        EXPECT_EQ(SettingsIniPath() == other, c.Moves);
        EXPECT_EQ(scheduler_->Scheduler().SchedProfiles.empty(), c.Moves) << "the other file holds no profile";
        EXPECT_EQ(TimerLogText().contains(QStringLiteral("Command msgUpdateProfileList refused: the sender")), !c.Moves)
            << TimerLogText().toStdString();
        main.reset();
        // The pipe names must be free before the next round starts its scheduler.
        scheduler_.reset();
        // The log is removed and set up again between rounds. Otherwise the refusal logged for
        // 'another user' would still be found in the rounds for the own user and root, where none
        // may appear.
        ConfigureTimerLog(QString(), 0);
        QFile::remove(dir_.filePath(QStringLiteral("timer.log")));
        ConfigureTimerLog(dir_.filePath(QStringLiteral("timer.log")), 10);
    }
}

// Two requests are tried in each case: one for the settings of a profile and one for the list of
// names. The scheduler runs throughout, so the cases also show that the switch is read at each
// request and not only at the start.
TEST_F(CompanionScheduler, RemoteEditingAnswersOnlyTheRightPassword) {
    storeScheduled(QStringLiteral("P1"), QStringLiteral("/data/one/"));
    struct Case {
        const char* Label;
        uint32_t Global;
        QString Password;
        bool Answered;
    };
    // The wrong password differs from the right one only in its first letter's case, so a
    // comparison that ignores case would fail here.
    const std::vector<Case> cases = {
        {"switch on, right password", 8, QStringLiteral("secret"), true},
        {"wrong password", 8, QStringLiteral("Secret"), false},
        {"switch off", 1, QStringLiteral("secret"), false},
    };
    startScheduler();
    auto main = connectMain();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        globalSettings_ = c.Global;
        for (TSyncCommMessages msg : {msgGetProfileINI, msgGetProfileList}) {
            main->Forget();
            main->Send(msg, [&](TSyncCommRecord& r) {
                // The request uses fields named for other things: the profile's name travels in
                // NextProfileNameUTF8 and the scrambled password in DoNotRunProfileUTF8. The list
                // request names no profile.
                r.NextProfileNameUTF8 = msg == msgGetProfileINI ? QByteArray("P1") : QByteArray();
                r.DoNotRunProfileUTF8 = scrambled(c.Password);
            });
            TSyncCommRecord refused;
            // Either outcome ends the wait, the buffer or the record tsaCannotSendINI. A refused
            // case is thus finished as soon as the refusal comes and does not use up the time
            // limit.
            ASSERT_TRUE(pumpEventsUntil([&] { return !main->FirstBuffer().isEmpty() || main->RecordWith(tsaCannotSendINI, refused); }));
            const QByteArray buffer = main->FirstBuffer();
            EXPECT_EQ(!buffer.isEmpty(), c.Answered);
            if (buffer.isEmpty()) continue;
            if (msg == msgGetProfileINI) {
                const TSyncCommBuffer parsed = ParseSyncCommBuffer(buffer, QByteArray(ProfileBufferMarker));
                ASSERT_TRUE(parsed.Accepted);
                EXPECT_TRUE(buffer.startsWith("Quorvanta.Profile"));
                EXPECT_TRUE(parsed.Payload.contains("opt_P1=")) << parsed.Payload.left(200).constData();
            } else {
                const TSyncCommBuffer parsed = ParseSyncCommBuffer(buffer, QByteArray(ListBufferMarker));
                ASSERT_TRUE(parsed.Accepted);
                EXPECT_EQ(parsed.Payload.trimmed(), QByteArray("P1"));
            }
        }
    }
    // The running scheduler is not stopped by any of it.
    EXPECT_TRUE(scheduler_->Scheduler().FThisSchedulerRunning);
}

// The sent settings are the same in each round and only the password or the marker changes.
// Whether they were stored is read from the left path in the grid answer, which stays /data/old/
// after a refusal.
TEST_F(CompanionScheduler, AReceivedProfileIsStoredOnlyWithTheRightPassword) {
    storeScheduled(QStringLiteral("P1"), QStringLiteral("/data/old/"));
    // The edited settings as the monitoring window sends them: the stored profile exported,
    // with a new left path.
    QByteArray edited;
    {
        TSchedTestProfile p(QStringLiteral("P1"));
        ASSERT_TRUE(p.ReadFromRegistry(false, false));
        p.StoredLeftPath = QStringLiteral("/data/new/");
        const QString file = dir_.filePath(QStringLiteral("edited.ini"));
        // Saved to a file of its own, so the stored profile keeps /data/old/ and the new path
        // exists only in the bytes to be sent.
        ASSERT_TRUE(SaveProfileToIniFile(p, file));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        edited = f.readAll();
    }
    startScheduler();
    auto main = connectMain();
    struct Case {
        const char* Label;
        QString Password;
        QByteArray Marker;
        const char* LeftAfter;
    };
    // The accepted case has to come last: it changes the stored profile to /data/new/, and a
    // refused case after it could no longer be told by the old path. The second case has the right
    // password but the marker of a list, so both must fit.
    const std::vector<Case> cases = {
        {"wrong password", QStringLiteral("guess"), ProfileBufferMarker, "/data/old/"},
        {"a list marker", QStringLiteral("secret"), ListBufferMarker, "/data/old/"},
        {"right password", QStringLiteral("secret"), ProfileBufferMarker, "/data/new/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        main->Send(BuildSyncCommBuffer(c.Marker, edited, scrambled(c.Password)));
        // A command sent after the buffer is worked off after it.
        const std::vector<TScheduledProfile> list = enquireGrid(*main);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].schLeftPathUTF8, QByteArray(c.LeftAfter)) << TimerLogText().toStdString();
    }
    // Reads the profile from the settings again, because the grid shows only what the scheduler
    // holds in memory.
    TSchedTestProfile stored(QStringLiteral("P1"));
    ASSERT_TRUE(stored.ReadFromRegistry(false, false));
    EXPECT_EQ(stored.StoredLeftPath, QStringLiteral("/data/new/"));
    EXPECT_TRUE(TimerLogText().contains(QStringLiteral("Remote editing refused: a received profile was not stored")));
}

// A request to run a user's profile ends in one of three ways. The scheduler's own user gets it
// scheduled in the list, a scheduler running as root starts a job process with the sender's
// identity, and a scheduler of another user refuses and logs it.
TEST_F(CompanionScheduler, AUsersProfileRunsWithThatUsersRightsOrNotAtAll) {
    storeScheduled(QStringLiteral("Mine"), QStringLiteral("/data/mine/"));
    struct Case {
        const char* Label;
        uid_t Own, Peer;
        bool RealPeer;  // the pipe's own peer credentials instead of the seam
        bool StartFails;
        bool ScheduledHere, StartedAsPeer;
        const char* Logged;
    };
    // In the third case the scheduler's user id is one above the real one and the sender is read
    // from the pipe, so the two always differ. Run as root, that is a scheduler of user 1 with
    // root as the sender, which is refused too.
    const std::vector<Case> cases = {
        {"the user's own scheduler", 1000, 1000, false, false, true, false, nullptr},
        {"the sender as the pipe tells it", ::geteuid(), ::geteuid(), true, false, true, false, nullptr},
        {"a sender the pipe tells of another user", ::geteuid() + 1, ::geteuid(), true, false, false, false,
         "msgRunUserProfile refused: Mine: the sender"},
        {"root's scheduler: a job process as the user", 0, 65534, false, false, false, true, " Started Mine for user 65534"},
        {"root's scheduler cannot take the identity", 0, 65534, false, true, false, true, "msgRunUserProfile refused: Mine: "},
        {"another user's scheduler", 1000, 1001, false, false, false, false, "msgRunUserProfile refused: Mine: the sender"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        // These fields are taken over when the scheduler starts, so they are set before
        // startScheduler in each round.
        ownUid_ = c.Own;
        peer_ = {c.Peer, 100};
        realPeer_ = c.RealPeer;
        QStringList startedArgs;
        TPeerIdentity startedAs;
        // Starts nothing: it notes the arguments and the identity and reports success or failure
        // as the case asks. It refers to locals of this round, so the scheduler that holds it is
        // ended before the round is over.
        startAsPeer_ = [&](const QString&, const QStringList& Args, const TPeerIdentity& Peer, QString& Error) -> pid_t {
            startedArgs = Args;
            startedAs = Peer;
            if (c.StartFails) {
                Error = QStringLiteral("cannot take the identity");
                return -1;
            }
            return 4242;
        };
        startScheduler();
        auto main = connectMain();
        const TDateTime when = start_ + 2 * kSecond;
        main->Send(msgRunUserProfile, [&](TSyncCommRecord& r) {
            // The record carries the request in four fields: the profile, the wished time, a user
            // name and, in NotifyhinttxtUTF8, the user's settings file. That last one comes back
            // below as the /INI= argument of the job process.
            r.ProfileToRunUTF8 = "Mine";
            r.NextProfileStartsAt = when;
            r.progressTextUTF8 = "someone";
            r.NotifyhinttxtUTF8 = "/home/someone/q.ini";
        });
        // The grid answer proves the command before it was worked off.
        enquireGrid(*main);
        const std::vector<TScheduledProfile> list = scheduler_->Scheduler().SchedProfiles;
        // The request adds no second entry. Where the profile is scheduled here, the stored entry
        // itself gets the wished time and schUserEnvVars.
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].schUserEnvVars, c.ScheduledHere);
        if (c.ScheduledHere) {
            EXPECT_NEAR(list[0].schNextRun, when, kSecond / 10);
        }
        // This tells whether a start was tried and not whether it worked: in the case of the
        // failing start the arguments are noted as well, and the refusal shows only in the log.
        EXPECT_EQ(!startedArgs.isEmpty(), c.StartedAsPeer);
        if (c.StartedAsPeer) {
            EXPECT_EQ(startedAs.Uid, c.Peer);
            EXPECT_EQ(startedArgs.first(), QStringLiteral("/RUNX=Mine"));
            EXPECT_TRUE(startedArgs.contains(QStringLiteral("/INI=/home/someone/q.ini")));
        }
        if (c.Logged) {
            EXPECT_TRUE(TimerLogText().contains(QString::fromLatin1(c.Logged))) << TimerLogText().toStdString();
        }
        EXPECT_TRUE(TSchedTestProfile::Calls().empty()) << "never on the scheduler's own threads";
        main.reset();
        scheduler_.reset();
    }
}

// Feeds the scheduler the two reports of one job directly, without a job process: a progress
// report and then the completed one. Each must change the list of running jobs, the grid entry of
// the profile and what the clients are told.
TEST_F(CompanionScheduler, JobProgressAndEndsReachTheListAndTheClients) {
    storeScheduled(QStringLiteral("Job"), QStringLiteral("/data/job/"));
    type_ = stService;
    startScheduler();
    auto main = connectMain();
    ASSERT_TRUE(pumpEventsUntil([&] { return scheduler_->MainPipe().ClientCount() == 1; }));
    main->Forget();
    TSchedulerJobs& jobs = scheduler_->Jobs();

    TMultiComRecord progress;
    progress.Command = mcProgress;
    progress.ProfileNameUTF8 = "Job";
    progress.ProgressTextUTF8 = "Building File List";
    progress.ProfileRunID = 77;
    progress.ProfileRunningSince = start_;
    // The second argument is the number of the job's pipe; it turns up again as schPipeNum in the
    // grid entry.
    scheduler_->NotifyParallelProgress(progress, 5);
    ASSERT_EQ(jobs.RunningCount(), 1) << "a job that reports is registered";
    EXPECT_EQ(jobs.RunningProcessesCopy()[0].RunID, 77);
    // The lowest bit of schFlags is set while the profile runs and is clear again after the
    // completed report.
    EXPECT_EQ(scheduler_->Scheduler().SchedProfiles[0].schFlags & 1, 1);
    EXPECT_EQ(scheduler_->Scheduler().SchedProfiles[0].schPipeNum, 5u);
    TSyncCommRecord parallel;
    ASSERT_TRUE(pumpEventsUntil([&] { return main->RecordWith(tsaParallelProgress, parallel); }));
    EXPECT_EQ(parallel.ParallelProgressProfileNameUTF8, QByteArray("Job"));
    EXPECT_EQ(parallel.SchedulerType, stService);
    EXPECT_TRUE(parallel.FromService);

    // Puts 40 seconds between start and end, so the check of schLastRun shows that the time of the
    // start is kept and not that of the end.
    AdvanceSeconds(40);
    // Copied from the progress report so that the run id 77 and the start time agree: the end must
    // belong to the job that was registered.
    TMultiComRecord done = progress;
    done.ProfileCompleted = true;
    done.ProgressTextUTF8 = "Completed, 3 files copied";
    scheduler_->NotifyParallelProgress(done, 5);
    EXPECT_EQ(jobs.RunningCount(), 0) << "the end removes it";
    const TScheduledProfile after = scheduler_->Scheduler().SchedProfiles[0];
    EXPECT_EQ(after.schFlags & 1, 0);
    EXPECT_EQ(after.schLastRun, start_);
    EXPECT_EQ(after.schLastRunResultUTF8, QByteArray("Completed, 3 files copied"));
    TSyncCommRecord status;
    ASSERT_TRUE(pumpEventsUntil([&] { return main->RecordWith(tsaStatusUpdate, status); }));
    EXPECT_EQ(status.TimerIsRunningProfileUTF8, QByteArray("Job"));
    EXPECT_EQ(status.NotifystatustxtUTF8, QByteArray("Profile completed."));
    EXPECT_EQ(status.LastRunReportUTF8, QByteArray("Completed, 3 files copied"));
    EXPECT_EQ(status.Feedback, msgUpdateProfileDetails);
}

// A client can name one profile that must not be chosen as the next run. With First due in one
// hour and Second in two, First is number 1 and is normally next; naming it makes the choice fall
// on number 2, while naming Second changes nothing.
TEST_F(CompanionScheduler, TheProfileAClientNamesIsNeverPickedNext) {
    storeScheduled(QStringLiteral("First"), QStringLiteral("/data/first/"));
    storeScheduled(QStringLiteral("Second"), QStringLiteral("/data/second/"));
    startScheduler();
    TdmScheduler& s = scheduler_->Scheduler();
    std::vector<TScheduledProfile> entries = s.SchedProfiles;
    ASSERT_EQ(entries.size(), 2u);
    // Both the next run and its original time are set, so the two agree as the choice is made. The
    // changes go into a copy that SetEntries then puts in place.
    entries[0].schNextRun = entries[0].schOrigNextRun = start_ + 3600 * kSecond;
    entries[1].schNextRun = entries[1].schOrigNextRun = start_ + 7200 * kSecond;
    SetEntries(s, entries);
    auto main = connectMain();
    struct Case {
        const char* Label;
        QByteArray DoNotRun;
        int Next;
    };
    const std::vector<Case> cases = {
        {"nothing named", QByteArray(), 1},
        {"the earliest named", "First", 2},
        {"the other named", "Second", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        main->Send(msgTrayStatus, [&](TSyncCommRecord& r) { r.DoNotRunProfileUTF8 = c.DoNotRun; });
        // The name arrives over the pipe, so the test waits until the shared record holds it;
        // choosing earlier would still use the name of the previous round.
        ASSERT_TRUE(pumpEventsUntil([&] { return SharedSyncCommRecord()->DoNotRunProfileUTF8 == c.DoNotRun; }));
        // Marks the known next run as no longer valid, so the timer call that follows has to
        // choose again.
        s.NextRunOK = false;
        s.Timer1Timer();
        EXPECT_EQ(s.NextRunNo, c.Next);
    }
}

// A group of the system made for one test and removed after it.
class TTestGroup {
public:
    // The process id in the name keeps test runs going on at the same time apart. Made stays false
    // when groupadd is missing, takes too long or fails, and the test checks it before using Gid.
    TTestGroup() {
        Name = "qvtest" + QByteArray::number(qlonglong(::getpid()));
        QProcess add;
        add.start(QStringLiteral("groupadd"), {QString::fromLatin1(Name)});
        if (!add.waitForFinished(60000) || add.exitStatus() != QProcess::NormalExit || add.exitCode() != 0) return;
        if (const group* g = ::getgrnam(Name.constData())) {
            Gid = g->gr_gid;
            Made = true;
        }
    }
    ~TTestGroup() {
        // Removes only a group this object has made, so a failed groupadd never leads to deleting
        // a group that was there before.
        if (!Made) return;
        QProcess del;
        del.start(QStringLiteral("groupdel"), {QString::fromLatin1(Name)});
        del.waitForFinished(60000);
    }
    QByteArray Name;
    gid_t Gid = 0;
    bool Made = false;
};

// The messages that came out of a stream of frames, as far as they are whole.
std::vector<QByteArray> takeFrames(QByteArray& Stream) {
    std::vector<QByteArray> out;
    for (;;) {
        // A frame is a length of four bytes, lowest byte first, followed by that many bytes. The
        // bytes 01 02 00 00 mean 1 + 2 * 256 = 513, so that frame takes 517 bytes of the stream.
        if (Stream.size() < 4) return out;
        const auto* b = reinterpret_cast<const uint8_t*>(Stream.constData());
        const qsizetype length = qsizetype(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
        // An incomplete frame stays in Stream untouched. The caller appends what it reads next and
        // calls again, so a message cut anywhere by a read is still put together.
        if (Stream.size() < 4 + length) return out;
        out.push_back(Stream.mid(4, length));
        Stream.remove(0, 4 + length);
    }
}

// A child process plays a member of the service's group and sends commands through the main pipe,
// while the test process as root runs the scheduler. The member may have its own profile run and
// ask for state and grid; the rest must leave the service unchanged. Root then gives such commands
// with success.
TEST_F(CompanionScheduler, AServiceGroupMemberRunsItsOwnProfilesAndCommandsNothingElse) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a group and a client of another user are made";
    TTestGroup group;
    ASSERT_TRUE(group.Made) << "groupadd failed";
    SetServicePipeGroupName(group.Name);
    // Lies between 47000 and 47999 and needs no account, because setuid takes a bare number. What
    // counts is that the member is not root and has its rights only through the group.
    const uid_t member = 47000 + uid_t(::getpid() % 1000);

    storeScheduled(QStringLiteral("Job"), QStringLiteral("/data/job/"));
    type_ = stService;
    realPeer_ = true;
    ownUid_ = 0;
    TPeerIdentity startedAs;
    startAsPeer_ = [&](const QString&, const QStringList&, const TPeerIdentity& Peer, QString&) -> pid_t {
        startedAs = Peer;
        return 4242;
    };
    startScheduler();
    std::vector<QString> cancelled;
    // Notes the names and claims success without ending anything. The job therefore stays
    // registered and can be cancelled again by root later.
    scheduler_->Jobs().SetRunThreadAbort([&](const QString& Name) {
        cancelled.push_back(Name);
        return true;
    });
    // One of the service's own jobs runs.
    TMultiComRecord progress;
    progress.Command = mcProgress;
    progress.ProfileNameUTF8 = "Job";
    progress.ProgressTextUTF8 = "Building File List";
    progress.ProfileRunID = 5;
    progress.ProfileRunningSince = start_;
    scheduler_->NotifyParallelProgress(progress, 3);
    ASSERT_EQ(scheduler_->Jobs().RunningCount(), 1);
    // Its next run is known: root's state records name it.
    TdmScheduler& s = scheduler_->Scheduler();
    // Makes the scheduler choose a next run now. The checks that follow prove that its state
    // record names Job and a time, so empty fields in what the member hears mean that they were
    // held back and not that there was nothing to tell.
    s.NextRunOK = false;
    s.Timer1Timer();
    ASSERT_TRUE(s.NextRunOK);
    const TSyncCommRecord state = scheduler_->StateRecord();
    ASSERT_EQ(state.NextProfileNameUTF8, QByteArray("Job"));
    ASSERT_NE(state.NextProfileStartsAt, 0);

    // The service's socket is for its group, read and write, and for nobody else.
    const QByteArray socket = QFile::encodeName(runtime_ + u'/' + QLatin1String(MainPipeName));
    struct stat info {};
    ASSERT_EQ(::lstat(socket.constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode_t(0660));
    EXPECT_EQ(info.st_gid, group.Gid);

    // The member reaches the socket through an open folder (the service's own lets its group pass).
    QTemporaryDir open;
    ASSERT_TRUE(open.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(open.path()).constData(), 0711), 0);
    const QByteArray reachable = QFile::encodeName(open.filePath(QStringLiteral("Main")));
    // Only the name moves; the listening server stays attached to the socket file. The runtime
    // folder has mode 0700 and would stop the member, whereas 0711 lets it pass through to a path
    // it knows.
    ASSERT_EQ(::rename(socket.constData(), reachable.constData()), 0);

    QByteArray frames;
    // Encodes and frames a command into one block of bytes before the fork, since building records
    // allocates memory, which the child of a program with threads must not rely on.
    auto command = [&](TSyncCommMessages Msg, const std::function<void(TSyncCommRecord&)>& Fill) {
        TSyncCommRecord r;
        r.Msg = Msg;
        if (Fill) Fill(r);
        const QByteArray bytes = r.Encode();
        frames += FramePipeMessage(bytes.constData(), bytes.size());
    };
    const QString otherIni = dir_.filePath(QStringLiteral("members.ini"));
    // The commands a member may not give come first and the grid enquiry last, so its answer shows
    // that the others were dealt with. The request for a profile carries the right password, so
    // its refusal comes from who is asking.
    command(msgStopAll, nullptr);
    command(msgCancel, nullptr);
    command(msgCancelProfile, [](TSyncCommRecord& r) { r.ParallelProgressProfileNameUTF8 = "Job"; });
    command(msgStopTimer, nullptr);
    command(msgUpdateProgramSettings, nullptr);
    command(msgUpdateProfileListWithINI, [&](TSyncCommRecord& r) { r.INIFileUTF8 = otherIni.toUtf8(); });
    command(msgGetProfileINI, [](TSyncCommRecord& r) { r.NextProfileNameUTF8 = "Job"; r.DoNotRunProfileUTF8 = scrambled(QStringLiteral("secret")); });
    command(msgEndTimerProcess, nullptr);
    command(msgRunUserProfile, [](TSyncCommRecord& r) { r.ProfileToRunUTF8 = "Mine"; });
    command(msgTrayStatus, nullptr);
    command(msgEnquireGrid, nullptr);

    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const gid_t gid = group.Gid;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The groups and the group id are set before the user id, because a process that has given up
    // root may no longer change them. Each failing step has its own exit code from 3 to 6, and
    // _exit skips the parent's exit handlers and buffers.
    if (child == 0) {
        // Only system calls from here on: a member of the group, connected, relaying what it hears.
        if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(member) != 0) ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts out as zeros, so the copied path stays terminated as long as it is
        // shorter than sun_path.
        std::memcpy(address.sun_path, reachable.constData(), size_t(reachable.size()));
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) ::_exit(4);
        if (::send(fd, frames.constData(), size_t(frames.size()), MSG_NOSIGNAL) != ssize_t(frames.size())) ::_exit(5);
        char buffer[65536];
        // Passes on the raw bytes until the connection ends or the child is killed; taking frames
        // apart is left to the parent, where memory may be allocated freely.
        for (;;) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) ::_exit(0);
            if (::write(out[1], buffer, size_t(got)) != got) ::_exit(6);
        }
    }
    ::close(out[1]);
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    // Kills and reaps the child and closes the reading end however the test is left. A failing
    // ASSERT returns at once, and without this the child would stay behind, waiting on its socket.
    struct TEnd {
        pid_t Child;
        int Fd;
        ~TEnd() {
            ::kill(Child, SIGKILL);
            ::waitpid(Child, nullptr, 0);
            ::close(Fd);
        }
    } end{child, out[0]};

    QByteArray stream;
    std::vector<TSyncCommPart> heard;
    const bool answered = pumpEventsUntil(
        [&] {
            // The reading end does not block, so each pass takes what is there and lets the
            // scheduler's events run again. A blocking read would stop this thread from pumping
            // the very events that may lead to the answer.
            char buffer[65536];
            ssize_t got;
            while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) stream.append(buffer, got);
            for (const QByteArray& m : takeFrames(stream))
                for (TSyncCommPart& p : SplitSyncCommMessage(m, false)) heard.push_back(p);
            for (const TSyncCommPart& p : heard)
                if (p.Kind == TSyncCommPart::Record && p.Rec.NotifyAction == tsaNoScheduledProfiles) return true;
            return false;
        },
        30000);
    // Moved back before the answer is judged, so the name is right again even when the next line
    // ends the test. Root's connectMain further down needs the socket in its usual place.
    ASSERT_EQ(::rename(reachable.constData(), socket.constData()), 0);
    ASSERT_TRUE(answered) << "the member's grid enquiry is answered, with no profile of the service";
    bool heardState = false;
    for (const TSyncCommPart& p : heard) {
        EXPECT_NE(p.Kind, TSyncCommPart::List) << "the service's list never reaches a member";
        EXPECT_NE(p.Kind, TSyncCommPart::Buffer) << "nor a profile of the service";
        if (p.Kind != TSyncCommPart::Record) continue;
        // The scheduler's state, but not its next profile, its name or its time.
        heardState = heardState || (p.Rec.NotifyAction == tsaSchedulerRunning && p.Rec.TimerRunning);
        EXPECT_EQ(p.Rec.NextRunNumber, 0) << int(p.Rec.NotifyAction);
        EXPECT_EQ(p.Rec.NextProfileStartsAt, 0) << int(p.Rec.NotifyAction);
        for (const QByteArray* text : {&p.Rec.NextProfileNameUTF8, &p.Rec.TimerIsRunningProfileUTF8,
                                       &p.Rec.ParallelProgressProfileNameUTF8, &p.Rec.NotifyhinttxtUTF8,
                                       &p.Rec.NotifystatustxtUTF8, &p.Rec.LastRunReportUTF8})
            EXPECT_FALSE(text->contains("Job")) << text->constData();
    }
    EXPECT_TRUE(heardState) << "the tray status tells a member whether the scheduler runs";
    EXPECT_EQ(quitStatus_, -1) << "a member does not end the service";
    EXPECT_TRUE(scheduler_->Scheduler().FThisSchedulerRunning) << "nor stop its scheduling";
    EXPECT_TRUE(cancelled.empty()) << "nor cancel its jobs";
    EXPECT_EQ(configurationsRead_, 0) << "nor reload its settings";
    EXPECT_NE(SettingsIniPath(), otherIni);
    EXPECT_EQ(startedAs.Uid, member) << "its own profile runs, as itself";
    EXPECT_EQ(startedAs.Gid, group.Gid);
    EXPECT_TRUE(TimerLogText().contains(QStringLiteral("Command msgEndTimerProcess refused: the sender (uid ") +
                                        QString::number(member)))
        << TimerLogText().toStdString();

    // Root commands it all.
    auto main = connectMain();
    main->Send(msgCancelProfile, [](TSyncCommRecord& r) { r.ParallelProgressProfileNameUTF8 = "Job"; });
    main->Send(msgUpdateProgramSettings);
    EXPECT_EQ(enquireGrid(*main).size(), 1u);
    EXPECT_EQ(cancelled, std::vector<QString>{QStringLiteral("Job")});
    EXPECT_EQ(configurationsRead_, 1);
    main->Send(msgStopAll);
    main->Send(msgEndTimerProcess);
    ASSERT_TRUE(pumpEventsUntil([&] { return quitStatus_ == 0; }));
    // One entry comes from msgCancelProfile and one from msgStopAll, which cancels the running job
    // on its own. None came from the member's attempts, as the list was checked to be empty
    // before.
    EXPECT_EQ(cancelled.size(), 2u);
}

#ifdef QUORVANTA_FAKE_SERVICE
// Here startAsPeer_ stays empty, so a process is really started as user 65534. The test's own
// service program writes its user id and arguments to a file, which the test then reads.
TEST_F(CompanionScheduler, AsRootTheJobProcessOfAUserRunsAsThatUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a job process as another user is not tested";
    storeScheduled(QStringLiteral("Theirs"), QStringLiteral("/data/theirs/"));
    ::chmod(QFile::encodeName(dir_.path()).constData(), 0777);
    const QString record = dir_.filePath(QStringLiteral("argv.txt"));
    // The job process gets these through its environment. The folder was opened to everybody just
    // above, because user 65534 has to create the record file in it.
    qputenv("QUORVANTA_FAKE_SERVICE_RECORD", QFile::encodeName(record));
    qputenv("QUORVANTA_FAKE_SERVICE_MODE", "exit:0");
    ownUid_ = 0;
    peer_ = {65534, 65534};
    startScheduler();
    scheduler_->Jobs().SetServiceProgram(QStringLiteral(QUORVANTA_FAKE_SERVICE));
    auto main = connectMain();
    main->Send(msgRunUserProfile, [&](TSyncCommRecord& r) { r.ProfileToRunUTF8 = "Theirs"; });
    ASSERT_TRUE(pumpEventsUntil([&] { return QFileInfo::exists(record); }));
    QFile f(record);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.startsWith("uid=65534\n")) << text.constData();
    EXPECT_TRUE(text.contains("\n/RUNX=Theirs\n")) << text.constData();
    // The environment belongs to the whole test program, so the variables are removed to keep them
    // from programs that later tests start.
    qunsetenv("QUORVANTA_FAKE_SERVICE_RECORD");
    qunsetenv("QUORVANTA_FAKE_SERVICE_MODE");
}
#endif

#ifdef QUORVANTA_SERVICE_BIN
// The built program as background scheduler, in a world of its own in a temporary folder.
class TSchedulerProgramWorld {
public:
    // Lays out the folders and an ini file that points the log and the database into them. Nothing
    // is started here, so a test can still store profiles and settings before Start.
    TSchedulerProgramWorld() {
        makeCompanionApplication();
        for (const char* d : {"home", "config", "data", "logs", "runtime", "L", "R"}) QDir().mkpath(path(d));
        ::chmod(QFile::encodeName(path("runtime")).constData(), 0700);
        Ini = std::make_shared<TZQMemIniFile>(path("q.ini"));
        Ini->WriteString("Main", "LogFolder", QFile::encodeName(path("logs")));
        Ini->WriteString("Main", "DatabasePath", QFile::encodeName(path("db")));
    }
    ~TSchedulerProgramWorld() {
        // A test that failed halfway leaves the program running. It is killed and waited for here,
        // before the members are destroyed and its folder is removed.
        if (Program.state() != QProcess::NotRunning) {
            ::kill(pid_t(Program.processId()), SIGKILL);
            Program.waitForFinished(10000);
        }
        SetNamedMutexFolder(QString());
    }
    QString path(const char* Rel) const { return Tmp.path() + u'/' + QLatin1String(Rel); }
    // Stores an hourly profile from L to R whose next run is At.
    void Store(const char* Name, TDateTime At) {
        // Saving goes through the global settings pointers, so they are set to this world's file
        // for the save and cleared afterwards. UpdateFile writes the result to disk, where the
        // started program can read it; a profile has to be stored before Start.
        ZQUseIniWrite.store(Ini);
        ZQUseIniRead = Ini;
        TSchedTestProfile p(QString::fromLatin1(Name));
        MakeHourly(p, At);
        p.LeftToRight = true;
        p.StoredLeftPath = path("L") + u'/';
        p.StoredRightPath = path("R") + u'/';
        QString error;
        EXPECT_TRUE(p.SaveToRegistry(&error)) << error.toStdString();
        Ini->UpdateFile();
        ZQUseIniWrite.store(nullptr);
        ZQUseIniRead.reset();
    }
    // Starts the program and connects a listener to each of its pipes.
    bool Start() {
        // The program inherits the environment of the test, but home, settings, data and runtime
        // folders are replaced. It thus reads and writes inside the temporary folder and not in
        // the home of whoever runs the tests.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QUORVANTADEBUG"));
        env.insert(QStringLiteral("HOME"), path("home"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path("data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("runtime"));
        Program.setProcessEnvironment(env);
        Program.setWorkingDirectory(path("home"));
        Program.start(QStringLiteral(QUORVANTA_SERVICE_BIN),
                      {QStringLiteral("/TIMERASAPP"), QStringLiteral("/INI=") + path("q.ini")});
        if (!Program.waitForStarted(30000)) return false;
        // The program puts its sockets in this subfolder of its runtime folder. The test process
        // has to look in the same place, or its clients would not find them.
        SetNamedMutexFolder(path("runtime") + QStringLiteral("/quorvanta/"));
        // The process has started, but its pipes may not exist yet, so short attempts are repeated
        // until one succeeds. Main comes first, and Secondary is tried only after it.
        return pumpEventsUntil([&] { return Main.Client.Connect(200); }, 30000) &&
               pumpEventsUntil([&] { return Secondary.Client.Connect(200); });
    }
    // The next run the started program holds for Name, from its answer to a grid enquiry on the
    // main pipe; 0 when it gave none. What the main pipe received before is forgotten.
    TDateTime NextRunHeld(const QByteArray& Name) {
        Main.Forget();
        Main.Send(msgEnquireGrid);
        TDateTime next = 0;
        // Ends as soon as an entry with this name and a time has come. A profile that is not in
        // the list uses up the whole time limit and gives 0.
        pumpEventsUntil([&] {
            for (const QByteArray& m : Main.Received())
                for (const TSyncCommPart& p : SplitSyncCommMessage(m, false))
                    for (const TScheduledProfile& e : p.Profiles)
                        if (e.schProfileNameUTF8 == Name) next = e.schNextRun;
            return next != 0;
        });
        return next;
    }
    // Declared first and therefore destroyed last, so the folder is removed only after the program
    // and the listeners are gone.
    QTemporaryDir Tmp;
    std::shared_ptr<TZQMemIniFile> Ini;
    QProcess Program;
    TSchedulerPipeListener Main{MainPipeName}, Secondary{SecondaryPipeName};
};

// Drives the built program over both pipes: it must answer on each, tell the secondary client of
// the end that the main client asked for, exit with 0 and remove its sockets.
TEST(CompanionSchedulerProgram, ServesItsPipesAndEndsWhenTold) {
    TSchedulerProgramWorld w;
    TDateTime later = 0;
    // A date far ahead, so neither profile falls due while the test runs and no job mixes its
    // messages with the answers.
    TryEncodeDateTime(2099, 1, 1, 12, 0, 0, 0, later);
    w.Store("Alpha", later);
    w.Store("Beta", later);
    ASSERT_TRUE(w.Start()) << w.Program.readAllStandardError().constData();
    const QString mainSocket = w.Main.Client.PipePath(), secondarySocket = w.Secondary.Client.PipePath();

    w.Main.Forget();
    w.Main.Send(msgEnquireGrid);
    QByteArray raw;
    // The list is recognised by its size alone: a multiple of the size of a grid entry that is not
    // also a multiple of the size of a record. For two entries that is 2 * 1087 = 2174.
    ASSERT_TRUE(pumpEventsUntil([&] {
        for (const QByteArray& m : w.Main.Received())
            if (m.size() % ScheduledProfileSize == 0 && m.size() % SyncCommRecordSize != 0) raw = m;
        return !raw.isEmpty();
    }));
    EXPECT_EQ(raw.size(), 2174);
    const std::vector<TSyncCommPart> parts = SplitSyncCommMessage(raw, false);
    ASSERT_EQ(parts.size(), 1u);
    ASSERT_EQ(parts[0].Profiles.size(), 2u);
    EXPECT_EQ(parts[0].Profiles[0].schProfileNameUTF8, QByteArray("Alpha"));

    // A connection counts once the scheduler has taken it (a connect only queues it): the secondary
    // pipe answers too, so the ending below cannot pass it by.
    w.Secondary.Send(msgEnquireGrid);
    ASSERT_TRUE(pumpEventsUntil([&] {
        for (const QByteArray& m : w.Secondary.Received())
            for (const TSyncCommPart& p : SplitSyncCommMessage(m, false))
                if (p.Kind == TSyncCommPart::List) return true;
        return false;
    }));

    w.Main.Send(msgEndTimerProcess);
    TSyncCommRecord ending;
    EXPECT_TRUE(pumpEventsUntil([&] { return w.Secondary.RecordWith(tsaTerminating, ending); }))
        << w.Program.readAllStandardError().constData();
    EXPECT_EQ(ending.SchedulerType, stBackground);
    w.Main.Client.Disconnect(false);
    w.Secondary.Client.Disconnect(false);
    // waitForFinished returns false for a process that is no longer running, so the state is asked
    // first. Otherwise a program that ended quickly would count as one that did not end.
    ASSERT_TRUE(w.Program.state() == QProcess::NotRunning || w.Program.waitForFinished(30000));
    EXPECT_EQ(w.Program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(w.Program.exitCode(), 0) << w.Program.readAllStandardError().constData();
    EXPECT_FALSE(QFileInfo::exists(mainSocket));
    EXPECT_FALSE(QFileInfo::exists(secondarySocket));
}

TEST(CompanionSchedulerProgram, ADueProfileRunsAsAJobProcessAndItsEndIsReported) {
    // The profile falls due a few seconds after the program's start. A program that reads its
    // profiles only after that time takes the run as missed and moves it, and on a busy machine a
    // start can take that long: the world is made again with a wider margin until the program
    // holds the time stored, with the time still ahead.
    std::unique_ptr<TSchedulerProgramWorld> world;
    // The margins are 3, 6, 12, 24, 48 and 96 seconds. The check at the end of the loop fails only
    // when the try with 96 did not succeed either, so there are at most six worlds.
    for (int margin = 3;; margin *= 2) {
        // The new world is built before the old one is destroyed, and the old one's destructor
        // resets the mutex folder. That must happen before Start, which sets the folder for the
        // new program.
        world = std::make_unique<TSchedulerProgramWorld>();
        {
            QFile f(world->path("L/a.txt"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("hello");
        }
        // A day has 86400 seconds, so the margin divided by it gives the time in days.
        const TDateTime due = LocalNow() + margin / 86400.0;
        world->Store("Soon", due);
        ASSERT_TRUE(world->Start()) << world->Program.readAllStandardError().constData();
        const TDateTime held = world->NextRunHeld("Soon");
        // The first part asks that the program holds the stored time to within a second; a run
        // moved on by an hour would be far off. The second asks for at least half a second before
        // the run is due, so that the messages can be cleared before it begins.
        if (std::abs(held - due) < 1.0 / 86400.0 && LocalNow() < due - 0.5 / 86400.0) break;
        ASSERT_LT(margin, 96) << "the program never read its profiles before the stored time";
    }
    TSchedulerProgramWorld& w = *world;
    w.Main.Forget();
    TSyncCommRecord done;
    ASSERT_TRUE(pumpEventsUntil([&] { return w.Main.RecordWith(tsaStatusUpdate, done); }, 60000))
        << w.Program.readAllStandardError().constData();
    EXPECT_EQ(done.TimerIsRunningProfileUTF8, QByteArray("Soon"));
    EXPECT_FALSE(done.LastRunReportUTF8.startsWith("ERROR")) << done.LastRunReportUTF8.constData();
    EXPECT_TRUE(QFile::exists(w.path("R/a.txt")));
    // The list sent after the end shows the run over, its next run an hour on.
    std::vector<TScheduledProfile> after;
    // Walks through the messages in their order and takes a list only after the report of the end.
    // A list sent while the job was still running would show the old times and the running bit.
    ASSERT_TRUE(pumpEventsUntil([&] {
        bool pastEnd = false;
        for (const QByteArray& m : w.Main.Received())
            for (const TSyncCommPart& p : SplitSyncCommMessage(m, false)) {
                if (p.Kind == TSyncCommPart::Record && p.Rec.NotifyAction == tsaStatusUpdate) pastEnd = true;
                if (pastEnd && p.Kind == TSyncCommPart::List) after = p.Profiles;
            }
        return !after.empty();
    }));
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].schFlags & 1, 0);
    EXPECT_GT(after[0].schLastRun, 0);
    // 0.9 / 24 of a day is 54 minutes. The hourly profile should be about 60 minutes away, so this
    // leaves room for the time that has passed since the run.
    EXPECT_GT(after[0].schNextRun, LocalNow() + 0.9 / 24);
    w.Main.Send(msgEndTimerProcess);
    ASSERT_TRUE(w.Program.waitForFinished(30000));
    EXPECT_EQ(w.Program.exitCode(), 0);
}

// Stands in for the question a user would be asked about an unknown certificate, so the connection
// to the relay goes ahead with nobody there to answer.
bool acceptEveryCertificate(const QString&, bool, bool, int) { return true; }

TEST(CompanionSchedulerProgram, OtherComputersReachItsPipesThroughTheRelayWithThePassword) {
    TSchedulerProgramWorld w;
    TDateTime later = 0;
    TryEncodeDateTime(2099, 1, 1, 12, 0, 0, 0, later);
    w.Store("Alpha", later);
    const int port = testservers::FreePort();
    // Remote access takes several entries together: the switch, the scrambled password, the port
    // and the address. They are written to disk before the start, because the program reads them
    // from its file.
    w.Ini->WriteString("Main", "GlobalSettings", "8");
    w.Ini->WriteString("Main", "RemoteEditingPassword", scrambled(QStringLiteral("secret")));
    w.Ini->WriteString("Main", "RemoteMonitoringPort", QByteArray::number(port));
    w.Ini->WriteString("Main", "RemoteMonitoringAddresses", "127.0.0.1");
    w.Ini->UpdateFile();
    ASSERT_TRUE(w.Start()) << w.Program.readAllStandardError().constData();

    // This side plays the other computer's monitoring tool; its accepted certificate is kept in a
    // settings store of its own.
    QTemporaryDir mine;
    UseTestSettings(mine);
    // The callback is global, so the earlier one is kept and put back at the end for later tests.
    const TDecisionCallback saved = DecisionCallback;
    DecisionCallback = &acceptEveryCertificate;
    InstallRemotePipeTransport();
    SetRemotePipePort(port);
    SetRemotePipePassword(QStringLiteral("127.0.0.1"), QStringLiteral("secret"));

    TSchedulerPipeListener remote(MainPipeName);
    // A server name sends this client through the remote transport. Without one it would use the
    // local socket, as w.Main does, and the relay would not be tested.
    remote.Client.SetServerName(QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(pumpEventsUntil([&] { return remote.Client.Connect(1000); }, 30000))
        << w.Program.readAllStandardError().constData();
    remote.Send(msgEnquireGrid);
    std::vector<TScheduledProfile> list;
    EXPECT_TRUE(pumpEventsUntil([&] {
        for (const QByteArray& m : remote.Received())
            for (const TSyncCommPart& p : SplitSyncCommMessage(m, false))
                if (p.Kind == TSyncCommPart::List) list = p.Profiles;
        return !list.empty();
    }));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].schProfileNameUTF8, QByteArray("Alpha"));

    // The wrong password gets no further than the relay's greeting.
    SetRemotePipePassword(QStringLiteral("127.0.0.1"), QStringLiteral("wrong"));
    TPipeClient stranger;
    stranger.SetServerName(QStringLiteral("127.0.0.1"));
    stranger.SetPipeName(QString::fromLatin1(MainPipeName));
    EXPECT_FALSE(stranger.Connect(2000));
    // Read directly after the failed Connect, before another call can set a different error.
    EXPECT_EQ(GetLastOSError(), 1326);

    remote.Client.Disconnect(false);
    // Takes back the port, the callback and the settings store, which belong to the whole process.
    // The program itself is ended through w.Main, whose local connection needs none of them.
    SetRemotePipePort(0);
    DecisionCallback = saved;
    DropTestSettings();
    w.Main.Send(msgEndTimerProcess);
    ASSERT_TRUE(w.Program.waitForFinished(30000));
    EXPECT_EQ(w.Program.exitCode(), 0);
}
#endif

}  // namespace
