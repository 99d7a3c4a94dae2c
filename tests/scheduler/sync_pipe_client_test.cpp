/*
 * Runs the window's side of the scheduler pipes against pipe servers inside the test, or against a
 * forked process where the scheduler has to die. The fixture gives each test its own socket
 * folder, window and sync client. Commands go out through QarnCommand, the shell channel or the
 * Send functions and are checked as the bytes a server or client received. Incoming messages take
 * the other way, through the pipe's message handler and the shared record into FakeWindow. They
 * are delivered while the test's event loop runs, so waits go through pumpUntil and not a blocking
 * call.
 */
#include "foundation/date_time.h"
#include "foundation/settings_store.h"
#include "platform/named_mutex.h"
#include "platform/pipe_client.h"
#include "platform/pipe_server.h"
#include "profile/timer_log.h"
#include "scheduler/main_pipe_client.h"
#include "scheduler/sync_comm.h"
#include "scheduler/sync_pipe_client.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Creates the application once for the whole run. Qt goes on using argc and argv, so they are
// static like the application itself; locals would dangle after the return.
void ensureApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "scheduler_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// Polls up to 1000 times with 10 ms pauses, so a condition that does not come true costs about ten
// seconds before the test fails. Events are processed before each check because reports queued for
// this thread reach the window there.
bool pumpUntil(const std::function<bool()>& Condition) {
    for (int i = 0; i < 1000; ++i) {
        QCoreApplication::processEvents();
        if (Condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Condition();
}

struct TNotification {
    TSchedulerActions Action;
    QByteArray Hint, Status;
};

// Plays both the main window and its scheduler, so Scheduler() hands back the same object. The
// flags set how the window answers, and the containers record what reaches it; they have no lock,
// so calls must come on the test's thread.
class FakeWindow : public ISyncMainWindow, public ISyncScheduler {
public:
    bool Capable = true;
    bool Internal = false;
    bool Timing = false;
    std::vector<TNotification> Notes;
    std::vector<TScheduledProfile> List;
    QList<QByteArray> TimingLines;

    bool NTServiceCapable() const override { return Capable; }
    bool UseInternalScheduler() const override { return Internal; }
    ISyncScheduler* Scheduler() override { return this; }
    bool GUITiming() const override { return Timing; }
    void GUITimingLog(const QByteArray& Line) override { TimingLines.append(Line); }
    void NotifySchedulerStateUTF8(bool IsInternal, TSchedulerActions Action, const QByteArray& Hint,
                                  const QByteArray& Status) override {
        EXPECT_FALSE(IsInternal);
        Notes.push_back({Action, Hint, Status});
    }
    std::vector<TScheduledProfile>& SchedProfiles() override { return List; }
};

// A scheduler end inside the test: collects what its clients send.
class FakeServer {
public:
    explicit FakeServer(const char* Name) {
        Server.SetPipeName(QString::fromLatin1(Name));
        // The lock lets this handler and the test run on different threads; Messages() returns a
        // copy, so a test can inspect it while more arrives.
        Server.OnPipeMessage = [this](uint32_t, const QByteArray& Message) {
            std::lock_guard lock(Lock);
            Received.push_back(Message);
        };
    }
    std::vector<QByteArray> Messages() {
        std::lock_guard lock(Lock);
        return Received;
    }
    size_t Count() { return Messages().size(); }
    TPipeServer Server;
    std::mutex Lock;
    std::vector<QByteArray> Received;
};

QByteArray recordWith(TSchedulerActions Action, const QByteArray& Hint = QByteArray()) {
    TSyncCommRecord r;
    r.NotifyAction = Action;
    r.NotifyhinttxtUTF8 = Hint;
    return r.Encode();
}

class SyncPipeClientTest : public ::testing::Test {
protected:
    // The pipes are sockets inside the named mutex folder, so an own folder, open to its owner
    // only, keeps the test away from a scheduler running on the same machine. The window is set
    // before the client exists, so no message can come without a receiver.
    void SetUp() override {
        ensureApplication();
        ASSERT_TRUE(Dir.isValid());
        Run = Dir.filePath(QStringLiteral("run"));
        ASSERT_TRUE(QDir().mkpath(Run));
        QFile::setPermissions(Run, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        SetNamedMutexFolder(Run);
        SavedIni = SettingsIniPath();
        SetSyncMainWindow(&Window);
        ASSERT_TRUE(CreateSyncPipeClient());
    }
    // The client goes first, while the window it reports to is still set. Two tests have already
    // freed it by then, so FreeSyncPipeClient has to accept a second call. The exporter and the
    // paths are global and would otherwise carry over into the next test.
    void TearDown() override {
        FreeSyncPipeClient();
        SetSyncMainWindow(nullptr);
        SetProfileIniExporter(nullptr);
        SetSettingsIniPath(SavedIni);
        SetNamedMutexFolder(QString());
    }
    TdmSyncPipeClient& Dm() { return *dmSyncPipeClient(); }

    QTemporaryDir Dir;
    QString Run, SavedIni;
    FakeWindow Window;
};

TEST_F(SyncPipeClientTest, QarnCommand_BothPipesReachTheOneConnected) {
    FakeServer secondary(SecondaryPipeName);
    ASSERT_TRUE(secondary.Server.Activate());
    ASSERT_TRUE(Dm().Pipe2().Connect(1000));
    // The 3 addresses both pipes, yet only the secondary is connected: the command arrives there,
    // the call still counts as sent, and the main pipe is not connected on the way.
    EXPECT_TRUE(QarnCommand(msgStartTimer, false, 3, true));
    ASSERT_TRUE(pumpUntil([&] { return secondary.Count() >= 1; }));
    EXPECT_FALSE(Dm().Pipe1().Connected());

    // Not service-capable and no "/STOP": nothing leaves.
    Window.Capable = false;
    EXPECT_FALSE(QarnCommand(msgStopTimer, true, 1, true));
    Window.Capable = true;
    EXPECT_TRUE(QarnCommand(msgEnquireGrid, false, 4, true));
    ASSERT_TRUE(pumpUntil([&] { return secondary.Count() >= 2; }));

    const auto messages = secondary.Messages();
    ASSERT_EQ(messages.size(), 2u);
    TSyncCommRecord first, second;
    ASSERT_EQ(messages[0].size(), 3201);
    first.Decode(messages[0].constData(), messages[0].size());
    second.Decode(messages[1].constData(), messages[1].size());
    EXPECT_EQ(first.Msg, msgStartTimer);
    // The window handle field carries the process ID here.
    EXPECT_EQ(first.ClientWndHandle, uint32_t(::getpid()));
    EXPECT_EQ(second.Msg, msgEnquireGrid);
}

TEST_F(SyncPipeClientTest, ShellChannel_SendsEachCommandWhereItBelongs) {
    FakeServer main(MainPipeName), secondary(SecondaryPipeName);
    ASSERT_TRUE(main.Server.Activate());
    ASSERT_TRUE(secondary.Server.Activate());
    TSchedulerMainPipeClient shell;
    ASSERT_TRUE(shell.RecordExists());
    shell.SetUpdatedProfile(QStringLiteral("Edited"));
    EXPECT_TRUE(shell.Send(msgUpdateProfileListWithINI, QStringLiteral("/cfg/q.ini"), true));
    EXPECT_TRUE(shell.Send(msgStartTimer, QString(), true));
    EXPECT_TRUE(shell.Send(msgEndTimerProcess, QString(), true));
    // Three commands make five messages: the profile list update and the end of the timer process
    // go to both pipes, the start of the timer to the main one only. The test connects nothing, so
    // Send has to reach the servers by itself.
    ASSERT_TRUE(pumpUntil([&] { return main.Count() >= 3 && secondary.Count() >= 2; }));
    const auto decode = [](const QByteArray& Bytes) {
        TSyncCommRecord r;
        EXPECT_TRUE(r.Decode(Bytes.constData(), Bytes.size()));
        return r;
    };
    const auto onMain = main.Messages(), onSecondary = secondary.Messages();
    ASSERT_EQ(onMain.size(), 3u);
    ASSERT_EQ(onSecondary.size(), 2u);
    EXPECT_EQ(decode(onMain[0]).Msg, msgUpdateProfileListWithINI);
    EXPECT_EQ(decode(onMain[0]).INIFileUTF8, "/cfg/q.ini");
    EXPECT_EQ(decode(onMain[0]).updatedProfileUTF8, "Edited");
    EXPECT_EQ(decode(onMain[1]).Msg, msgStartTimer);
    EXPECT_EQ(decode(onMain[2]).Msg, msgEndTimerProcess);
    EXPECT_EQ(decode(onSecondary[0]).Msg, msgUpdateProfileListWithINI);
    EXPECT_EQ(decode(onSecondary[1]).Msg, msgEndTimerProcess);

    FreeSyncPipeClient();
    // RecordExists follows the sync client: once that is freed it turns false and Send refuses,
    // although both servers are still listening.
    EXPECT_FALSE(shell.RecordExists());
    EXPECT_FALSE(shell.Send(msgStartTimer, QString(), false));
}

TEST_F(SyncPipeClientTest, QarnCommand_FalseWithoutAPipe) {
    EXPECT_FALSE(QarnCommand(msgStopTimer, false, 0, false));
    EXPECT_FALSE(QarnCommand(msgStopTimer, true, 0, false));
    FreeSyncPipeClient();
    EXPECT_FALSE(QarnCommand(msgStopTimer, true, 3, false));
}

TEST_F(SyncPipeClientTest, StartSyncPipeClient_WantsAServiceCapableInstallation) {
    const QString log = Dir.filePath(QStringLiteral("timer.log"));
    ConfigureTimerLog(log, 1);
    Window.Capable = false;
    EXPECT_FALSE(StartSyncPipeClient());
    ConfigureTimerLog(QString(), 0);
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("ERROR: REBUILD SOFTWARE ("));
    Window.Capable = true;
    // No server is listening here, so true does not mean that a scheduler was found.
    EXPECT_TRUE(StartSyncPipeClient());
}

TEST_F(SyncPipeClientTest, RunUserProfile_CarriesTheUsersEnvironmentAndStartsNow) {
    FakeServer main(MainPipeName);
    ASSERT_TRUE(main.Server.Activate());
    EXPECT_FALSE(SendRunUserProfile("Backup", 0));  // main pipe not connected, not connecting
    ASSERT_TRUE(Dm().Pipe1().Connect(1000));
    // With XDG_DATA_HOME unset the data folder falls back to HOME plus /.local/share, which makes
    // the expected text predictable. Both variables are put back before an ASSERT can leave the
    // test early, or later tests would run with the made-up HOME.
    const QByteArray savedData = qgetenv("XDG_DATA_HOME"), savedHome = qgetenv("HOME");
    qunsetenv("XDG_DATA_HOME");
    qputenv("HOME", "/home/tester");
    const TDateTime before = LocalNow();
    const bool sent = SendRunUserProfile("Backup", 0);
    const TDateTime after = LocalNow();
    if (savedData.isNull()) qunsetenv("XDG_DATA_HOME"); else qputenv("XDG_DATA_HOME", savedData);
    qputenv("HOME", savedHome);
    EXPECT_TRUE(sent);
    EXPECT_FALSE(SharedRecordBusy);
    ASSERT_TRUE(pumpUntil([&] { return main.Count() >= 1; }));
    TSyncCommRecord r;
    ASSERT_TRUE(r.Decode(main.Messages()[0].constData(), main.Messages()[0].size()));
    EXPECT_EQ(r.Msg, msgRunUserProfile);
    EXPECT_EQ(r.ProfileToRunUTF8, "Backup");
    EXPECT_GE(r.NextProfileStartsAt, before);
    EXPECT_LE(r.NextProfileStartsAt, after);
    // Two fields are reused in this command: the last run report carries the user's data folder,
    // and the updated profile name carries the home folder.
    EXPECT_EQ(r.LastRunReportUTF8, "/home/tester/.local/share");
    EXPECT_EQ(r.updatedProfileUTF8, "/home/tester");
}

TEST_F(SyncPipeClientTest, Notifications_ReachTheWindowsScheduler) {
    FakeServer main(MainPipeName);
    ASSERT_TRUE(main.Server.Activate());
    ASSERT_TRUE(Dm().Pipe1().Connect(1000));
    // Connect can return before the server has taken in the connection, and a broadcast sent then
    // would reach no one. Waiting for the count closes that gap.
    ASSERT_TRUE(pumpUntil([&] { return main.Server.ClientCount() == 1; }));
    Window.List.resize(2);

    QByteArray bytes = recordWith(tsaNoScheduledProfiles);
    ASSERT_TRUE(main.Server.Broadcast(bytes.constData(), bytes.size()));
    ASSERT_TRUE(pumpUntil([&] { return Window.Notes.size() >= 1; }));
    // Two entries were put in beforehand so that the emptying shows. The window is told
    // tsaUpdateGrid, not the tsaNoScheduledProfiles that came over the pipe.
    EXPECT_TRUE(Window.List.empty());
    EXPECT_EQ(Window.Notes[0].Action, tsaUpdateGrid);

    bytes = recordWith(tsaStarting, "first") + recordWith(tsaSchedulerRunning, "second");
    ASSERT_TRUE(main.Server.Broadcast(bytes.constData(), bytes.size()));
    ASSERT_TRUE(pumpUntil([&] { return Window.Notes.size() >= 3; }));
    EXPECT_EQ(Window.Notes[1].Action, tsaStarting);
    EXPECT_EQ(Window.Notes[1].Hint, "first");
    EXPECT_EQ(Window.Notes[2].Action, tsaSchedulerRunning);
    EXPECT_EQ(Window.Notes[2].Hint, "second");

    TScheduledProfile a, b;
    a.schProfileNameUTF8 = "A";
    b.schProfileNameUTF8 = "B";
    bytes = a.Encode() + b.Encode();
    ASSERT_TRUE(main.Server.Broadcast(bytes.constData(), bytes.size()));
    ASSERT_TRUE(pumpUntil([&] { return Window.Notes.size() >= 4; }));
    EXPECT_EQ(Window.Notes[3].Action, tsaUpdateGrid);
    ASSERT_EQ(Window.List.size(), 2u);
    EXPECT_EQ(Window.List[1].schProfileNameUTF8, "B");

    // With the window's own scheduler: records still fill the shared record, lists are dropped.
    Window.Internal = true;
    TScheduledProfile c;
    bytes = c.Encode();
    ASSERT_TRUE(main.Server.Broadcast(bytes.constData(), bytes.size()));
    bytes = recordWith(tsaProgress, "internal");
    ASSERT_TRUE(main.Server.Broadcast(bytes.constData(), bytes.size()));
    // The list was sent before this record on the same pipe, so once the record shows up the list
    // has been handled. Counts still at 4 and 2 then mean that it was dropped and is not merely
    // late.
    ASSERT_TRUE(pumpUntil([&] { return SharedSyncCommRecord()->NotifyhinttxtUTF8 == "internal"; }));
    EXPECT_EQ(Window.Notes.size(), 4u);
    EXPECT_EQ(Window.List.size(), 2u);
    EXPECT_EQ(SharedSyncCommRecord()->NotifyAction, tsaProgress);
}

TEST_F(SyncPipeClientTest, Messages_DroppedWhileACommandIsBeingFilled) {
    QByteArray bytes = recordWith(tsaStopped, "busy");
    QBuffer stream(&bytes);
    stream.open(QIODevice::ReadOnly);
    // Incoming records land in the same shared record that an outgoing command is filled in, so
    // while the flag is up a message is thrown away, not kept for later. Calling the handler
    // directly makes the moment exact.
    SharedRecordBusy = true;
    Dm().Pipe1PipeMessage(&Dm().Pipe1(), stream);
    SharedRecordBusy = false;
    EXPECT_TRUE(Window.Notes.empty());
    EXPECT_TRUE(SharedSyncCommRecord()->NotifyhinttxtUTF8.isEmpty());
    // Rewinding lets the second call read from the start, whether or not the dropped one consumed
    // anything.
    stream.seek(0);
    Dm().Pipe1PipeMessage(&Dm().Pipe1(), stream);
    ASSERT_EQ(Window.Notes.size(), 1u);
    EXPECT_EQ(Window.Notes[0].Action, tsaStopped);
}

TEST_F(SyncPipeClientTest, GUITiming_WritesTwoLinesPerMessage) {
    Window.Timing = true;
    QByteArray bytes = recordWith(tsaStarting);
    QBuffer stream(&bytes);
    stream.open(QIODevice::ReadOnly);
    Dm().Pipe1PipeMessage(&Dm().Pipe1(), stream);
    ASSERT_EQ(Window.TimingLines.size(), 2);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d PipeClientMessage$"))
                    .match(QString::fromLatin1(Window.TimingLines[0]))
                    .hasMatch())
        << Window.TimingLines[0].constData();
    // The stamp and the duration share one format with milliseconds after a third colon, for
    // example "12:34:56:789 PipeClientMessage took 00:00:00:003".
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d PipeClientMessage took \\d\\d:\\d\\d:\\d\\d:\\d\\d\\d$"))
                    .match(QString::fromLatin1(Window.TimingLines[1]))
                    .hasMatch())
        << Window.TimingLines[1].constData();
}

// A scheduler process that serves both pipes and says nothing.
pid_t startSilentScheduler(const QString& Folder) {
    // Encoded before the fork, because the child of a process with threads should keep to
    // async-signal-safe calls, and building Qt strings allocates memory.
    const QByteArray paths[2] = {QFile::encodeName(Folder + u'/' + QLatin1String(MainPipeName)),
                                 QFile::encodeName(Folder + u'/' + QLatin1String(SecondaryPipeName))};
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        int fds[2];
        // The child binds and listens but does not accept. Connecting to a Unix stream socket
        // succeeds once the connection is queued in the backlog, so the clients still count as
        // connected.
        for (int i = 0; i < 2; ++i) {
            fds[i] = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, paths[i].constData(), size_t(paths[i].size()));
            if (::bind(fds[i], reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
                ::listen(fds[i], 4) != 0)
                ::_exit(1);
        }
        (void)!::write(ready[1], "x", 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    // The byte is written after both sockets listen, so a successful read means that Connect
    // cannot come too early. If the child exits first or the fork failed, no write end is left
    // open and read returns 0, which gives -1; for that the parent has to close its own write end
    // beforehand.
    const bool ok = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    return ok ? child : -1;
}

TEST_F(SyncPipeClientTest, LostSchedulerIsReportedForTheMainPipeOnly) {
    // A process of its own can be ended with SIGKILL: the kernel then closes the sockets without a
    // word from the scheduler, as after a crash.
    const pid_t scheduler = startSilentScheduler(Run);
    ASSERT_GT(scheduler, 0);
    ASSERT_TRUE(Dm().Pipe1().Connect(1000));
    ASSERT_TRUE(Dm().Pipe2().Connect(1000));
    ::kill(scheduler, SIGKILL);
    ::waitpid(scheduler, nullptr, 0);
    ASSERT_TRUE(pumpUntil([&] { return !Dm().Pipe1().Connected() && !Dm().Pipe2().Connected(); }));
    // Both clients' threads have ended: their reports are queued.
    Dm().Pipe1().Disconnect(false);
    Dm().Pipe2().Disconnect(false);
    ASSERT_TRUE(pumpUntil([&] { return !Window.Notes.empty(); }));
    // One more round gives a report from the secondary pipe the chance to appear before the count
    // of one is checked.
    QCoreApplication::processEvents();
    ASSERT_EQ(Window.Notes.size(), 1u);
    EXPECT_EQ(Window.Notes[0].Action, tsaTerminating);
}

// The exporter the tests install: writes Size bytes and notes where and how the file was.
struct FakeExporter {
    int64_t Size = 3101;
    QString SeenPath;
    mode_t SeenMode = 0;
    int operator()(const QByteArray&, const QString& File) {
        SeenPath = File;
        struct stat info {};
        // Taken before the file is opened here, so the mode is the one the caller created it with;
        // if the file did not exist yet, SeenMode would stay 0. The mask removes the file type
        // bits.
        if (::lstat(QFile::encodeName(File).constData(), &info) == 0) SeenMode = info.st_mode & 07777;
        QFile out(File);
        if (!out.open(QIODevice::WriteOnly)) return 0;
        out.write(QByteArray(qsizetype(Size), 'i'));
        return 1;
    }
};

TEST_F(SyncPipeClientTest, ProfileBuffer_GoesToTheClientFromAPrivateFile) {
    SetSettingsIniPath(Dir.filePath(QStringLiteral("settings.ini")));
    // Shared with the lambda, so the test can change Size and read SeenPath on the very object the
    // exporter uses.
    auto exporter = std::make_shared<FakeExporter>();
    SetProfileIniExporter([exporter](const QByteArray& Name, const QString& File) { return (*exporter)(Name, File); });
    FakeServer main(MainPipeName);
    ASSERT_TRUE(main.Server.Activate());
    ASSERT_TRUE(Dm().Pipe1().Connect(1000));

    EXPECT_TRUE(SendProfileINIThroughPipe("My 'Profile'", nullptr, &Dm().Pipe1(), "extra"));
    ASSERT_TRUE(pumpUntil([&] { return main.Count() >= 1; }));
    const QByteArray buffer = main.Messages()[0];
    ASSERT_EQ(buffer.size(), 3202);
    const TSyncCommBuffer parsed = ParseSyncCommBuffer(buffer, ProfileBufferMarker);
    EXPECT_TRUE(parsed.Accepted);
    EXPECT_EQ(parsed.ExtraText, "extra");
    EXPECT_EQ(exporter->SeenMode, mode_t(0600));
    EXPECT_EQ(QFileInfo(exporter->SeenPath).absolutePath(), QFileInfo(Run).absoluteFilePath());
    EXPECT_TRUE(QFileInfo(exporter->SeenPath).fileName().startsWith(QStringLiteral("qarnexportMy 'Profile'.")));
    // The exported file holds the profile's settings, so it has to be gone after the call, and
    // likewise after the failed one below.
    EXPECT_FALSE(QFile::exists(exporter->SeenPath));

    // Too long for the length field: nothing to the client.
    exporter->Size = 11239424;
    EXPECT_FALSE(SendProfileINIThroughPipe("Big", nullptr, &Dm().Pipe1(), ""));
    EXPECT_FALSE(QFile::exists(exporter->SeenPath));

    // Settings in the registry: nothing is built at all.
    exporter->Size = 10;
    // Cleared so that a path still empty afterwards shows that the exporter was not called.
    exporter->SeenPath.clear();
    SetSettingsIniPath(SettingsRegistryMark);
    EXPECT_FALSE(SendProfileINIThroughPipe("P", nullptr, &Dm().Pipe1(), ""));
    EXPECT_TRUE(exporter->SeenPath.isEmpty());
}

TEST_F(SyncPipeClientTest, ProfileBuffer_ServerSendsCannotSendWhenItCannotBeBuilt) {
    SetSettingsIniPath(Dir.filePath(QStringLiteral("settings.ini")));
    auto exporter = std::make_shared<FakeExporter>();
    exporter->Size = 11239424;
    SetProfileIniExporter([exporter](const QByteArray& Name, const QString& File) { return (*exporter)(Name, File); });
    TPipeServer server;
    server.SetPipeName(QStringLiteral("MonitorAnswers"));
    ASSERT_TRUE(server.Activate());
    TPipeClient client;
    client.SetPipeName(QStringLiteral("MonitorAnswers"));
    std::mutex lock;
    std::vector<QByteArray> got;
    client.OnPipeMessage = [&](TPipeClient*, int, QIODevice& Stream) { got.push_back(Stream.readAll()); };
    ASSERT_TRUE(client.Connect(1000));
    ASSERT_TRUE(pumpUntil([&] { return server.ClientCount() == 1; }));

    // With a server as the target a failure is not silent: the connected client gets a record with
    // tsaCannotSendINI in place of the buffer. The smaller export that follows arrives second, as
    // a normal buffer of 3202 bytes.
    EXPECT_FALSE(SendProfileINIThroughPipe("Big", &server, nullptr, ""));
    exporter->Size = 3101;
    EXPECT_TRUE(SendProfileINIThroughPipe("Small", &server, nullptr, ""));
    ASSERT_TRUE(pumpUntil([&] { return got.size() >= 2; }));
    TSyncCommRecord notice;
    ASSERT_EQ(got[0].size(), 3201);
    notice.Decode(got[0].constData(), got[0].size());
    EXPECT_EQ(notice.NotifyAction, tsaCannotSendINI);
    EXPECT_EQ(got[1].size(), 3202);
}

}  // namespace
