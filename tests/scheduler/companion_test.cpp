// The companion program: what its command line asks of it, and its job process, which runs one
// stored profile, reports the end with its run ID to the hub's server and takes the real-time
// info file away. The last tests start the built program itself.
#include "scheduler_test_support.h"

#include "foundation/ini_value_escaping.h"
#include "foundation/multi_com.h"
#include "foundation/password_scrambling.h"
#include "foundation/multi_com_record.h"
#include "platform/named_mutex.h"
#include "platform/pipe_server.h"
#include "scheduler/companion.h"
#include "scheduler/companion_thread_runner.h"
#include "foundation/multi_com_peer.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The pipe events are pumped before each look, and the condition is looked at before the clock, so
// it is tested at least once even with a limit of 0. It may be called many times and must stand
// being repeated. With the steady clock a change of the system time cannot shorten or stretch the
// wait.
bool EventuallyTrue(const std::function<bool()>& Condition, int LimitMs = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(LimitMs);
    // The pipe server's events run on the GUI thread, the test's own.
    for (;;) {
        ProcessPipeEvents();
        if (Condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The hub's server as a plain pipe server that keeps every record it receives.
class TRecordingHubServer {
public:
    // The handler is set here, but the server is not started: each test calls Activate itself, so
    // that it can assert the result. The handler captures this, so the object must stay where it
    // was built.
    explicit TRecordingHubServer(const QString& Name) {
        Server.SetPipeName(Name);
        Server.OnPipeMessage = [this](uint32_t Pipe, const QByteArray& Message) {
            {
                // The lock covers only the append. It is released before the receipts are written,
                // so no pipe write happens while a reader of Bytes is kept waiting.
                std::lock_guard guard(Lock);
                Bytes += Message;
            }
            // A server confirms every end-of-job record, as the hub's server does.
            for (qsizetype at = 0; at + MultiComRecordSize <= Message.size(); at += MultiComRecordSize) {
                // One message may carry several records back to back, so each full record in it is
                // looked at by itself. A remainder shorter than one record gets no receipt.
                TMultiComRecord r;
                // Plain progress records and records that cannot be decoded are passed over; only
                // a record that says the profile has completed is answered.
                if (!TMultiComRecord::Decode(Message.constData() + at, MultiComRecordSize, r) || !r.ProfileCompleted)
                    continue;
                TMultiComRecord receipt;
                // The receipt repeats the name and run ID of the record it answers, so the sender
                // can match it to that very run, and it goes back over the pipe the record came
                // from.
                receipt.Command = mcReceiptConfirmation;
                receipt.ProfileNameUTF8 = r.ProfileNameUTF8;
                receipt.ProfileRunID = r.ProfileRunID;
                const QByteArray bytes = receipt.Encode();
                Server.Write(Pipe, bytes.constData(), bytes.size());
            }
        };
    }
    // Decodes everything received so far anew on each call and returns copies, so the caller needs
    // no lock afterwards. Bytes is one joined stream, so a record split over two messages still
    // comes out whole. The step is a full record even when decoding fails, which keeps the
    // following records aligned.
    std::vector<TMultiComRecord> Records() const {
        std::lock_guard guard(Lock);
        std::vector<TMultiComRecord> out;
        for (qsizetype at = 0; at + MultiComRecordSize <= Bytes.size(); at += MultiComRecordSize) {
            TMultiComRecord r;
            if (TMultiComRecord::Decode(Bytes.constData() + at, MultiComRecordSize, r)) out.push_back(r);
        }
        return out;
    }
    // The first completion record about RunID; false when none came.
    bool Completion(int32_t RunID, TMultiComRecord& Out) const {
        // Records takes the lock and hands back a copy, so this search runs without it. Out is
        // written only on a match and keeps its old value otherwise.
        for (const TMultiComRecord& r : Records())
            if (r.Command == mcProgress && r.ProfileCompleted && r.ProfileRunID == RunID) {
                Out = r;
                return true;
            }
        return false;
    }
    TPipeServer Server;

private:
    mutable std::mutex Lock;
    QByteArray Bytes;
};

// One command line and what parsing it must give. RunID is expected to be 0 wherever HasRunID is
// false, so the two fields are checked together.
struct SwitchCase {
    const char* Label;
    QStringList Params;
    TCompanionMode Mode;
    QString Profile;
    int32_t RunID;
    bool HasRunID, Manual;
    QStringList ShellParams;
};

// The first row shows the unescaping: in a%22b%25c, %22 becomes a quote and %25 a percent sign,
// giving a"b%c. ShellParams keeps the escaped spelling as it was typed, while /P and /SHOW are
// missing from it. The second row has its switches in lower case, so case must not matter.
TEST(CompanionSwitches, ModesAndValuesFromTheCommandLine) {
    const std::vector<SwitchCase> cases = {
        {"job process", {"/RUNX=a%22b%25c", "/M", "/P", "/ID=7"}, TCompanionMode::Job, "a\"b%c", 7, true, false,
         {"/RUNX=a%22b%25c", "/M", "/ID=7"}},
        {"manual job with its files", {"/runx=P1", "/m", "/p", "/id=12", "/i", "/INI=/x/q.ini", "/RTF=/r/f", "/SHOW"},
         TCompanionMode::Job, "P1", 12, true, true, {"/runx=P1", "/m", "/id=12", "/i", "/INI=/x/q.ini", "/RTF=/r/f"}},
        {"thread runner", {"/RUNX=P1", "/M", "/P", "/ID=3", "/T"}, TCompanionMode::ThreadRunner, "P1", 3, true, false,
         {"/RUNX=P1", "/M", "/ID=3", "/T"}},
        {"background scheduler", {"/TIMERASAPP"}, TCompanionMode::TimerAsApp, "", 0, false, false, {}},
        {"service", {"/SERVICE"}, TCompanionMode::Service, "", 0, false, false, {}},
        {"install", {"/INSTALL", "/USER=host\\nobody"}, TCompanionMode::Install, "", 0, false, false, {}},
        {"uninstall", {"/UNINSTALL", "/SILENT"}, TCompanionMode::Uninstall, "", 0, false, false, {}},
        {"negative run ID is no run ID", {"/RUNX=P", "/ID=-4"}, TCompanionMode::Job, "P", 0, false, false,
         {"/RUNX=P", "/ID=-4"}},
        {"nothing known", {"/FOO"}, TCompanionMode::None, "", 0, false, false, {"/FOO"}},
    };
    // For /ID=-4 the number is refused but the switch is not: the mode is still Job, RunID stays 0
    // with HasRunID false, and the text itself remains in ShellParams.
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.Label);
        const TCompanionSwitches s = ParseCompanionSwitches(c.Params);
        // Compared as integers, so that a failure prints two numbers whatever kind of enumeration
        // the mode is.
        EXPECT_EQ(int(s.Mode), int(c.Mode));
        EXPECT_EQ(s.ProfileName, c.Profile);
        EXPECT_EQ(s.RunID, c.RunID);
        EXPECT_EQ(s.HasRunID, c.HasRunID);
        EXPECT_EQ(s.ManualStart, c.Manual);
        EXPECT_EQ(s.ShellParams, c.ShellParams);
    }
    // These values have no column in the table, so one more command line checks them together. The
    // doubled backslash is C++ spelling for a single one; the user is host, a backslash and
    // nobody, with no line break in it.
    const TCompanionSwitches s =
        ParseCompanionSwitches({"/RUNX=P1", "/INI=/x/q.ini", "/RTF=/r/f", "/SHOW", "/USER=host\\nobody"});
    EXPECT_EQ(s.IniFile, QStringLiteral("/x/q.ini"));
    EXPECT_EQ(s.RealtimeFile, QStringLiteral("/r/f"));
    EXPECT_TRUE(s.Show);
    EXPECT_EQ(s.User, QStringLiteral("host\\nobody"));
}

class CompanionJob : public SchedulerFixture {
protected:
    // Named mutexes are kept in a folder inside the test's temporary directory, open to its owner
    // only, so a program already running on the same machine cannot meet the test's objects. The
    // folder has to exist before it is set.
    void SetUp() override {
        SchedulerFixture::SetUp();
        const QString run = dir_.filePath(QStringLiteral("run"));
        ASSERT_TRUE(QDir().mkpath(run));
        QFile::setPermissions(run, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        SetNamedMutexFolder(run);
    }
    // The mutex folder is a setting of the whole process, so it is put back before the base class
    // tears down, in the reverse order of SetUp.
    void TearDown() override {
        SetNamedMutexFolder(QString());
        SchedulerFixture::TearDown();
    }
    // Serves as the job's profile factory. The test never sees the object made here; it steers and
    // inspects the run through the static Script and Calls of TSchedTestProfile.
    static std::unique_ptr<tSyncProfileRun> MakeProfile(const QString& Name) {
        return std::make_unique<TSchedTestProfile>(Name);
    }
    const QString Pipe = QStringLiteral("CompanionTestPipe");
};

// Stored tells whether P1 is saved beforehand, Script what its run does (null for the ordinary
// run), and Ran whether the run must be reached at all.
struct JobCase {
    const char* Label;
    bool Stored;
    std::function<bool(TSchedTestProfile&)> Script;
    int Status;
    QString Text;  // the completion record's progress text
    bool Ran;
};

// Checks that a completion record arrives however the job ends, also when the run throws or no
// profile could be read. The exit status and the record's text must tell the same story: a run
// that returns false passes on its LastRunReport, a thrown exception its what() text.
TEST_F(CompanionJob, ExitStatusAndCompletionRecordFollowTheRun) {
    const std::vector<JobCase> cases = {
        {"went well", true, nullptr, companionJobRan, "Done", true},
        {"ended with an error", true,
         [](TSchedTestProfile& p) {
             p.LastRunReport = QStringLiteral("ERROR: right side missing");
             return false;
         },
         companionJobError, "ERROR: right side missing", true},
        {"raised", true, [](TSchedTestProfile&) -> bool { throw std::runtime_error("disk on fire"); },
         companionJobError, "disk on fire", true},
        {"not stored", false, nullptr, companionJobNotRun, "Cannot read profile P1", false},
    };
    // Each case gets its own run ID, 7 to 10, so a completion record of one case can never pass
    // for that of another.
    int32_t runID = 7;
    for (const JobCase& c : cases) {
        SCOPED_TRACE(c.Label);
        // The settings are made anew for every case. Otherwise the P1 saved for an earlier row
        // would still be found in the "not stored" row, and the job would run it.
        DropTestSettings();
        ini_ = UseTestSettings(dir_);
        ini_->EraseSection("Profiles");
        if (c.Stored) {
            TSchedTestProfile p(QStringLiteral("P1"));
            StoreProfile(p);
        }
        // Both are static and outlive a case, so the calls noted by the row before are cleared and
        // its script replaced before the job starts.
        TSchedTestProfile::Calls().clear();
        TSchedTestProfile::Script() = c.Script;
        TRecordingHubServer server(Pipe);
        ASSERT_TRUE(server.Server.Activate());
        int status = -1;
        {
            // The server must already be active here, for the hub is to come up as its client; the
            // assertion below checks that. The hub is gone again before the record is looked for,
            // so the job has to have sent it by itself by then.
            TCompanionHub hub(Pipe);
            ASSERT_TRUE(hub.Hub().IsClient());
            status = RunCompanionJob({QStringLiteral("P1"), runID, false, QString(), {}}, MakeProfile);
        }
        EXPECT_EQ(status, c.Status);
        TMultiComRecord done;
        ASSERT_TRUE(EventuallyTrue([&] { return server.Completion(runID, done); }));
        EXPECT_EQ(done.ProfileNameUTF8, QByteArray("P1"));
        EXPECT_EQ(QString::fromUtf8(done.ProgressTextUTF8), c.Text);
        // An assertion that ends the test, because the lines below index the first call and would
        // read past an empty list.
        ASSERT_EQ(TSchedTestProfile::Calls().size(), c.Ran ? 1u : 0u);
        if (c.Ran) {
            EXPECT_EQ(TSchedTestProfile::Calls()[0].RunID, runID);
            EXPECT_TRUE(TSchedTestProfile::Calls()[0].Unattended);
        }
        // The next case opens a server with the same pipe name, so this one gives the name up
        // first.
        server.Server.Deactivate();
        ++runID;
    }
}

TEST_F(CompanionJob, TheRealtimeInfoFileIsReadHandedOverAndRemoved) {
    const QString file = dir_.filePath(QStringLiteral("rtf"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("line one\nline two\n");
    }
    TSchedTestProfile p(QStringLiteral("P1"));
    StoreProfile(p);
    QByteArray handed;
    // The fields are the profile name, the run ID, the manual start, the info file and the
    // receiver of its content. The receiver writes to a local by reference, so that local must
    // outlive the job.
    TCompanionJob job{QStringLiteral("P1"), 9, true, file, [&](const QByteArray& C) { handed = C; }};
    TRecordingHubServer server(Pipe);
    ASSERT_TRUE(server.Server.Activate());
    {
        TCompanionHub hub(Pipe);
        EXPECT_EQ(RunCompanionJob(job, MakeProfile), companionJobRan);
    }
    EXPECT_EQ(handed, QByteArray("line one\nline two\n"));
    EXPECT_FALSE(QFile::exists(file));
    ASSERT_EQ(TSchedTestProfile::Calls().size(), 1u);
    EXPECT_FALSE(TSchedTestProfile::Calls()[0].FromScheduler) << "a manual start is no scheduled run";
}

TEST_F(CompanionJob, ARealtimeInfoNameThatIsASymbolicLinkIsNotFollowed) {
    const QString target = dir_.filePath(QStringLiteral("precious"));
    const QString link = dir_.filePath(QStringLiteral("rtf"));
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    ASSERT_TRUE(QFile::link(target, link));
    // Starts out filled, so that the check for an empty result shows the call clears its output on
    // refusal and does not merely leave it alone.
    QByteArray content("stale");
    EXPECT_FALSE(TakeRealtimeInfoFile(link, content));
    EXPECT_TRUE(content.isEmpty());
    // Asks about the link itself. A plain existence test follows a link and would answer for the
    // target, which must still be there.
    EXPECT_FALSE(QFileInfo(link).isSymLink()) << "the link itself is taken away";
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("keep me"));
}

// The thread runner's seams: the run threads it starts and whether one is busy.
struct TRunnerRecorder {
    std::mutex Lock;
    std::vector<std::pair<QString, int>> Started;
    bool Busy = false;
    // Puts the recorder in place of real run threads. The starter refuses a name it has already
    // noted, so a name appears at most once in Started. Busy is read afresh at each question,
    // which lets a test change it between two looks.
    void Attach(TCompanionThreadRunner& Runner) {
        Runner.SetStarter([this](const QString& Name, bool, int RunID) {
            std::lock_guard hold(Lock);
            for (const auto& s : Started)
                if (s.first == Name) return false;
            Started.emplace_back(Name, RunID);
            return true;
        });
        Runner.SetBusy([this] { return Busy; });
    }
    std::vector<std::pair<QString, int>> Copy() {
        std::lock_guard hold(Lock);
        return Started;
    }
};

TEST_F(CompanionJob, AThreadRunnerEndsThirtySecondsAfterItsLastRunThread) {
    TCompanionThreadRunner runner;
    TRunnerRecorder rec;
    rec.Attach(runner);
    const QString rtf = dir_.filePath(QStringLiteral("run/info"));
    {
        QFile f(rtf);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("queued\n");
    }
    QByteArray handed;
    // The info file is handed over and removed before StartFirst returns, so both can be checked
    // at once, without waiting.
    ASSERT_TRUE(runner.StartFirst({QStringLiteral("First"), 9, true, rtf, [&](const QByteArray& C) { handed = C; }}));
    EXPECT_EQ(handed, QByteArray("queued\n"));
    EXPECT_FALSE(QFile::exists(rtf));
    struct Step {
        const char* Label;
        double Advance;  // seconds
        bool Busy;
        bool HandOver;   // the hub hands a profile over before the look
        bool Ends;
    };
    // Added up, the looks come at 0, 60, 61, 90, 90.5, 120 and 120.5 seconds. Idle time counts
    // from the first look that finds no busy thread, at 61: counted from the busy look at 60, the
    // runner would end at 90. The hand-over at 90.5 restarts the wait, so 120 is still 29.5 s and
    // only 120.5 reaches 30.
    const std::vector<Step> steps = {
        {"busy", 0, true, false, false},
        {"still busy a minute later", 60, true, false, false},
        {"idle from now", 1, false, false, false},
        {"idle 29 s", 29, false, false, false},
        {"a profile handed over starts the wait again", 0.5, false, true, false},
        {"29.5 s after the hand-over", 29.5, false, false, false},
        {"30 s after it", 0.5, false, false, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.Label);
        // The order matters: time passes first, then the busy state changes, then a profile may be
        // handed over, and only then is the runner asked. The hand-over thus carries the time of
        // its own step.
        AdvanceSeconds(s.Advance);
        rec.Busy = s.Busy;
        if (s.HandOver) runner.StartProfileFromHub(QStringLiteral("Second"), 10, true);
        EXPECT_EQ(runner.TimeToEnd(), s.Ends);
    }
    const auto started = rec.Copy();
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0], std::make_pair(QStringLiteral("First"), 9));
    EXPECT_EQ(started[1], std::make_pair(QStringLiteral("Second"), 10));
}

// A thread runner whose run threads the test plays: one is always there, and a stop request is
// noted, so that a stop sent after a start tells when the start has been dealt with.
class TRunnerWithOneThread : public TCompanionThreadRunner {
public:
    // Atomic because the test polls it while the stop request may be arriving on another thread.
    std::atomic<bool> StopSeen{false};
    int RunThreadCount() const override { return 1; }
    bool AbortRunThreadProfile(const QString&) override {
        StopSeen = true;
        return true;
    }
};

// Sends the same start and stop to a process marked as thread runner and to one that is not. The
// stop must reach the peer in both cases, the start only in the first.
TEST_F(CompanionJob, TheHubHandsAStartToAThreadRunnerOnly) {
    struct Case {
        const char* Label;
        bool Runner;
        bool Started;
    };
    const std::vector<Case> cases = {
        {"a thread runner", true, true},
        {"an instance that is no thread runner", false, false},
    };
    int32_t runID = 31;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        // This mark belongs to the whole process, not to the runner object, so it is set before
        // the hub exists and taken back at the end of the test.
        SetThreadRunnerProcess(c.Runner);
        TRunnerWithOneThread runner;
        TRunnerRecorder rec;
        rec.Attach(runner);
        TRecordingHubServer server(Pipe);
        ASSERT_TRUE(server.Server.Activate());
        {
            TCompanionHub hub(Pipe);
            hub.Hub().SetSchedulerPeer(&runner);
            // Clients(0) below needs a connected client, and the connection is noticed only while
            // pipe events are processed.
            ASSERT_TRUE(EventuallyTrue([&] { return server.Server.ClientCount() == 1; }));
            // Both records travel over one pipe, start before stop. Once the stop has been seen
            // the start has been dealt with, so a missing start in the second case is proved
            // without a sleep of guessed length.
            for (TMultiComCommands cmd : {mcStartProfile, mcStopProfile}) {
                TMultiComRecord r;
                r.Command = cmd;
                r.ProfileNameUTF8 = "Handed";
                r.ProfileRunID = runID;
                r.ManualStart = true;
                const QByteArray bytes = r.Encode();
                ASSERT_TRUE(server.Server.Write(server.Server.Clients(0), bytes.constData(), bytes.size()));
            }
            ASSERT_TRUE(EventuallyTrue([&] { return runner.StopSeen.load(); }));
            // A run thread of this test program that could not prepare its profile ends the
            // offer of threads for good; then nothing is taken (the built program's test shows
            // a fresh runner taking it).
            const bool expected = c.Started && AcceptingThreads();
            const auto started = rec.Copy();
            ASSERT_EQ(started.size(), expected ? 1u : 0u);
            if (expected) {
                EXPECT_EQ(started[0], std::make_pair(QStringLiteral("Handed"), int(runID)));
            }
            // The hub holds a bare pointer to the runner, so it is detached while both still
            // exist.
            hub.Hub().SetSchedulerPeer(nullptr);
        }
        server.Server.Deactivate();
        ++runID;
    }
    SetThreadRunnerProcess(false);
}

#ifdef QUORVANTA_SERVICE_BIN
// The built programs with a world of their own in the test's folder.
class CompanionProgram : public ::testing::Test {
protected:
    // Logs and database are pointed into the temporary folder through the settings file, and the
    // runtime folder is closed to other users. The ini file is closed, and so written out, when
    // its QFile leaves this function, before a program is started.
    void SetUp() override {
        ASSERT_TRUE(tmp_.isValid());
        for (const char* d : {"home", "config", "data", "logs", "runtime", "L", "R"}) QDir().mkpath(path(d));
        ::chmod(QFile::encodeName(path("runtime")).constData(), 0700);
        QFile ini(path("q.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Main]\r\nLogFolder=" + QFile::encodeName(path("logs")) + "\r\nDatabasePath=" +
                  QFile::encodeName(path("db")) + "\r\n");
    }
    void TearDown() override { SetNamedMutexFolder(QString()); }
    QString path(const char* Rel) const { return tmp_.path() + u'/' + QLatin1String(Rel); }
    // Runs a program to its end with the test's settings file added to its arguments, and returns
    // its exit code. The result is -1 when it does not start, crashes or takes longer than two
    // minutes; err_ is filled only once it has ended.
    int run(const char* Program, const QStringList& Args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Taken out so that a value from the shell that started the tests cannot change how the
        // program behaves.
        env.remove(QStringLiteral("QUORVANTADEBUG"));
        env.insert(QStringLiteral("HOME"), path("home"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path("data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("runtime"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(path("home"));
        p.start(QString::fromUtf8(Program), Args + QStringList{QStringLiteral("/INI=") + path("q.ini")});
        if (!p.waitForStarted(30000)) return -1;
        // Meanwhile the test's pipe servers answer on the GUI thread.
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        // Waits in slices of 20 ms so that pipe events are handled in between. One long wait would
        // block the GUI thread, and a program waiting for its receipt would get no answer.
        while (p.state() != QProcess::NotRunning && !p.waitForFinished(20)) {
            ProcessPipeEvents();
            if (std::chrono::steady_clock::now() >= end) return -1;
        }
        err_ = p.readAllStandardError();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    QTemporaryDir tmp_;
    QByteArray err_;
};

TEST_F(CompanionProgram, AJobProcessRunsTheProfileReportsItsEndAndTakesTheInfoFile) {
    {
        QFile f(path("L/a.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("hello");
    }
    {
        // The profile goes into the program's settings file as the program stores it.
        auto ini = std::make_shared<TZQMemIniFile>(path("q.ini"));
        // SaveToRegistry works on these global settings objects, so they point to the program's
        // file for the length of this block only.
        ZQUseIniWrite.store(ini);
        ZQUseIniRead = ini;
        TSchedTestProfile p(QStringLiteral("P1"));
        p.StoredLeftPath = path("L") + u'/';
        p.StoredRightPath = path("R") + u'/';
        p.LeftToRight = true;
        QString error;
        // The result is kept and asserted only after the globals have been reset. A failed ASSERT
        // leaves the function at once and would leave them pointing to this test's file.
        const bool saved = p.SaveToRegistry(&error);
        ini->UpdateFile();
        ZQUseIniWrite.store(nullptr);
        ZQUseIniRead.reset();
        ASSERT_TRUE(saved) << error.toStdString();
    }
    const QString rtf = path("runtime/info");
    {
        QFile f(rtf);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\n");
    }
    // The job process finds the hub's pipe in its runtime folder.
    SetNamedMutexFolder(path("runtime") + QStringLiteral("/quorvanta"));
    // The built program looks for the pipe under its usual name, so the server takes that name
    // here and plays the hub.
    TRecordingHubServer server(TdmMultiCom::PipeName);
    ASSERT_TRUE(server.Server.Activate());
    const int status = run(QUORVANTA_SERVICE_BIN, {QStringLiteral("/RUNX=P1"), QStringLiteral("/M"), QStringLiteral("/P"),
                                                  QStringLiteral("/ID=7"), QStringLiteral("/RTF=") + rtf});
    EXPECT_EQ(status, 0) << err_.constData();
    TMultiComRecord done;
    ASSERT_TRUE(EventuallyTrue([&] { return server.Completion(7, done); }));
    EXPECT_EQ(done.ProfileNameUTF8, QByteArray("P1"));
    EXPECT_FALSE(QFile::exists(rtf));
    EXPECT_FALSE(done.ProgressTextUTF8.startsWith("ERROR")) << done.ProgressTextUTF8.constData();
    // The exit code and the record are only what the program says of itself; the file on the right
    // side shows that the copy from L to R took place.
    QFile copied(path("R/a.txt"));
    EXPECT_TRUE(copied.open(QIODevice::ReadOnly)) << done.ProgressTextUTF8.constData();
    server.Server.Deactivate();
}

TEST_F(CompanionProgram, AnUnknownProfileIsNotRunAndStillReported) {
    SetNamedMutexFolder(path("runtime") + QStringLiteral("/quorvanta"));
    TRecordingHubServer server(TdmMultiCom::PipeName);
    ASSERT_TRUE(server.Server.Activate());
    // No profile was stored for this test. The exit code 2 differs from the 0 of a job that ran,
    // and the completion record must come all the same, so the hub does not wait for a run that
    // never began.
    EXPECT_EQ(run(QUORVANTA_SERVICE_BIN, {QStringLiteral("/RUNX=Nope"), QStringLiteral("/M"), QStringLiteral("/P"),
                                          QStringLiteral("/ID=8")}),
              2);
    TMultiComRecord done;
    EXPECT_TRUE(EventuallyTrue([&] { return server.Completion(8, done); }));
    server.Server.Deactivate();
}

TEST_F(CompanionProgram, AThreadRunnerRunsItsProfileAndThoseTheHubHandsOver) {
    {
        auto ini = std::make_shared<TZQMemIniFile>(path("q.ini"));
        ZQUseIniWrite.store(ini);
        ZQUseIniRead = ini;
        for (const char* name : {"T1", "T2"}) {
            TSchedTestProfile p(QString::fromLatin1(name));
            p.StoredLeftPath = path("L") + u'/';
            p.StoredRightPath = path("R") + u'/';
            p.LeftToRight = true;
            QString error;
            ASSERT_TRUE(p.SaveToRegistry(&error)) << error.toStdString();
        }
        // The program is a process of its own and reads q.ini from disk, so both profiles have to
        // be written out before it starts.
        ini->UpdateFile();
        ZQUseIniWrite.store(nullptr);
        ZQUseIniRead.reset();
    }
    SetNamedMutexFolder(path("runtime") + QStringLiteral("/quorvanta"));
    TRecordingHubServer server(TdmMultiCom::PipeName);
    ASSERT_TRUE(server.Server.Activate());
    // The helper run() waits for the program to end, which a thread runner does not do while the
    // test still has work for it, so the same environment is built here and the process is kept in
    // hand.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QUORVANTADEBUG"));
    env.insert(QStringLiteral("HOME"), path("home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), path("data"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("runtime"));
    QProcess runner;
    runner.setProcessEnvironment(env);
    runner.setWorkingDirectory(path("home"));
    runner.start(QStringLiteral(QUORVANTA_SERVICE_BIN),
                 {QStringLiteral("/RUNX=T1"), QStringLiteral("/M"), QStringLiteral("/P"), QStringLiteral("/ID=9"),
                  QStringLiteral("/T"), QStringLiteral("/INI=") + path("q.ini")});
    ASSERT_TRUE(runner.waitForStarted(30000));
    // It keeps waiting for more work; the test stops it by its id.
    struct TStop {
        QProcess& P;
        // A destructor also runs when a failed ASSERT leaves the test early, so the runner is not
        // left behind. The object is declared after the process and so destroyed before it. The
        // state is checked first because an ended process has the ID 0, and kill with 0 would
        // signal the test's own process group.
        ~TStop() {
            if (P.state() == QProcess::NotRunning) return;
            ::kill(pid_t(P.processId()), SIGKILL);
            P.waitForFinished(10000);
        }
    } stop{runner};
    TMultiComRecord first;
    ASSERT_TRUE(EventuallyTrue([&] { return server.Completion(9, first); }, 30000));
    EXPECT_EQ(first.ProfileNameUTF8, QByteArray("T1"));
    EXPECT_FALSE(first.ProgressTextUTF8.startsWith("ERROR")) << first.ProgressTextUTF8.constData();

    const std::vector<uint32_t> clients = server.Server.ClientPipes();
    // The runner must still be connected after its first profile, and as the only client, for the
    // start below to reach it.
    ASSERT_EQ(clients.size(), 1u);
    TMultiComRecord start;
    start.Command = mcStartProfile;
    start.ProfileNameUTF8 = "T2";
    start.ProfileRunID = 10;
    start.ManualStart = true;
    const QByteArray bytes = start.Encode();
    ASSERT_TRUE(server.Server.Write(clients[0], bytes.constData(), bytes.size()));
    TMultiComRecord second;
    ASSERT_TRUE(EventuallyTrue([&] { return server.Completion(10, second); }, 30000));
    EXPECT_EQ(second.ProfileNameUTF8, QByteArray("T2"));
    // The second completion must come from the process started for T1, so that process has to be
    // alive still, after both runs.
    EXPECT_EQ(runner.state(), QProcess::Running) << "it waits for further profiles";
    server.Server.Deactivate();
}

TEST_F(CompanionProgram, LinksNoGuiLibrary) {
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {QStringLiteral(QUORVANTA_SERVICE_BIN)});
    ASSERT_TRUE(ldd.waitForFinished(30000));
    const QByteArray libs = ldd.readAllStandardOutput();
    // Shows that ldd really listed the program's libraries. Without this an empty or failed
    // listing would pass the two checks below. Since ldd also lists what the libraries themselves
    // need, an indirect link to a GUI library is found too.
    ASSERT_TRUE(libs.contains("libQt6Core")) << libs.constData();
    EXPECT_FALSE(libs.contains("libQt6Widgets")) << libs.constData();
    EXPECT_FALSE(libs.contains("libQt6Gui")) << libs.constData();
}
#endif

}  // namespace

namespace {

// Builds the password as a sender has to: first escaped as an ini value, then scrambled together
// with its length.
QByteArray ScrambledPassword(const QString& Password) {
    QByteArray value;
    WideToIniValue(Password, 1000, value);
    return ScrambleWithLength(value, true);
}

TEST(RemoteEditing, NeedsTheSwitchAndTheRightPassword) {
    struct Case {
        const char* Label;
        uint32_t Global;
        QString Configured;
        QByteArray Sent;
        bool Allowed;
    };
    // The switch is the bit with value 8 in Global: 8 | 32 | 1 is 41 and contains it, 32 alone
    // does not, so the right password is refused there. Secret for secret shows that case counts.
    // The password with an equals sign, an accented letter and a semicolon shows that escaping
    // does not spoil the comparison.
    const std::vector<Case> cases = {
        {"switch on, right password", 8, "secret", ScrambledPassword("secret"), true},
        {"other bits too", 8 | 32 | 1, "s=cr\u00e9t;", ScrambledPassword("s=cr\u00e9t;"), true},
        {"switch off", 32, "secret", ScrambledPassword("secret"), false},
        {"wrong password", 8, "secret", ScrambledPassword("Secret"), false},
        {"password sent in clear", 8, "secret", "secret", false},
        {"nothing sent", 8, "secret", "", false},
        {"no password configured", 8, "", ScrambledPassword(""), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        EXPECT_EQ(RemoteEditingAllowed(c.Global, c.Configured, c.Sent), c.Allowed);
    }
}

}  // namespace
