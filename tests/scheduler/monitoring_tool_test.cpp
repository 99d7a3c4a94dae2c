#include "filesystem/display_texts.h"
#include "foundation/ini_value_escaping.h"
#include "foundation/password_scrambling.h"
#include "foundation/settings_store.h"
#include "monitoring_test_support.h"
#include "platform/pipe_client.h"
#include "platform/pipe_server.h"

#include <set>
#include <sys/stat.h>

namespace {

// What the clients reported, in order.
class TMonRecorder : public IMonitoringNotify {
public:
    // One Notify call, held by value so that its texts can still be checked after the call has
    // returned.
    struct TNote {
        TSchedulerActions Action;
        uint32_t Pipe;
        QByteArray Status, Hint;
    };
    std::vector<TNote> Notes;
    std::vector<TMultiComRecord> Records;
    int Disconnects = 0, MultiDisconnects = 0;
    void Notify(TdmSyncMonitoringPipeClient*, TSchedulerActions Action, uint32_t Pipe, const QByteArray& Status,
                const QByteArray& Hint) override {
        Notes.push_back({Action, Pipe, Status, Hint});
    }
    void NotifyDisconnect(TdmSyncMonitoringPipeClient*, uint32_t) override { ++Disconnects; }
    void NotifyMultiComMsg(TdmSyncMonitoringMultiComPipeClient*, const TMultiComRecord& Rec, uint32_t) override {
        Records.push_back(Rec);
    }
    void NotifyMultiComDisconnection(TdmSyncMonitoringMultiComPipeClient*, uint32_t) override { ++MultiDisconnects; }
};

// A profile list entry in the older 1079-byte layout.
QByteArray oldListEntry(const QByteArray& Name, bool Running) {
    // Starts as zeros so that fields not set below, such as the run times, read as zero.
    QByteArray bytes(ScheduledProfile260Size, '\0');
    // The name is stored as a length byte followed by its characters: "P1" puts 2 at offset 16 and
    // the letters at 17 and 18. The replacement below overwrites as many bytes as it inserts, so
    // the entry keeps its 1079 bytes; a different length would change how the client reads the
    // message.
    bytes[16] = char(Name.size());
    bytes.replace(17, Name.size(), Name);
    // The client test expects this byte to come out as schFlags 1 in the converted profile.
    bytes[1073] = Running ? 1 : 0;
    return bytes;
}

// Installs the recorder as the window the clients report to, for the duration of one test.
class MonitoringPipeClientsTest : public TMonitoringFixture {
protected:
    void SetUp() override {
        TMonitoringFixture::SetUp();
        SetMonitoringWindow(&Recorder);
    }
    void TearDown() override {
        // The recorder is a member of this fixture, so it is unregistered before it is destroyed;
        // otherwise the registered pointer would outlive it.
        SetMonitoringWindow(nullptr);
        TMonitoringFixture::TearDown();
    }
    TMonRecorder Recorder;
};

// Sends three messages of different lengths over one connection and checks which kind the client
// takes each for.
TEST_F(MonitoringPipeClientsTest, SchedulerClient_CutsEachMessageByItsLength) {
    TPipeServer server;
    server.SetPipeName(QString::fromLatin1(MainPipeName));
    std::vector<QByteArray> received;
    // The message handler and the waiting condition both use the list, so both take this lock. The
    // checks further down read it without the lock, once the single expected message is in.
    std::mutex lock;
    server.OnPipeMessage = [&](uint32_t, const QByteArray& M) {
        std::lock_guard hold(lock);
        received.push_back(M);
    };
    ASSERT_TRUE(server.Activate());
    TdmSyncMonitoringPipeClient client;
    // The client has not been connected before, so with true the command has to open the pipe
    // itself. With false it must fail when there is no connection, as the last line of this test
    // checks.
    ASSERT_TRUE(client.QarnCommand(msgEnquireGrid, true));
    ASSERT_TRUE(MonPumpUntil([&] { return server.ClientCount() == 1; }));
    ASSERT_TRUE(MonPumpUntil([&] {
        std::lock_guard hold(lock);
        return received.size() == 1;
    }));
    TSyncCommRecord sent;
    // Checked before decoding, which works on the raw bytes and the length given.
    ASSERT_EQ(received[0].size(), SyncCommRecordSize);
    sent.Decode(received[0].constData(), received[0].size());
    EXPECT_EQ(sent.Msg, msgEnquireGrid);
    EXPECT_EQ(sent.ClientWndHandle, SyncClientWndHandle());

    TSyncCommRecord running;
    running.NotifyAction = tsaSchedulerRunning;
    running.NotifystatustxtUTF8 = "Next: P1";
    running.NotifyhinttxtUTF8 = "hint";
    const QByteArray oddBuffer(1074, 'x');
    // Two older entries make 2 * 1079 = 2158 bytes and are taken as a profile list. 1074 bytes is
    // not a whole number of entries, so that message is kept raw in Buffer. The record has to stay
    // last: the notes are cleared in each round, and the checks after the loop read its status and
    // hint from Notes[0].
    struct Case {
        const char* What;
        QByteArray Message;
        TSchedulerActions Action;
    } cases[] = {
        {"older list of two", oldListEntry("P1", true) + oldListEntry("P2", true), tsaUpdateGrid},
        {"1074 bytes", oddBuffer, tsaBufferReceived},
        {"a record", running.Encode(), tsaSchedulerRunning},
    };
    for (const Case& c : cases) {
        Recorder.Notes.clear();
        ASSERT_TRUE(server.Broadcast(c.Message.constData(), c.Message.size()));
        ASSERT_TRUE(MonPumpUntil([&] { return !Recorder.Notes.empty(); })) << c.What;
        ASSERT_EQ(Recorder.Notes.size(), 1u) << c.What;
        EXPECT_EQ(Recorder.Notes[0].Action, c.Action) << c.What;
        EXPECT_EQ(Recorder.Notes[0].Pipe, client.PipeHandle());
    }
    // These profiles came with the first case and must survive the two messages after it. The
    // older entries are converted to the current profile type, which is why the list of the older
    // type is expected to be empty.
    ASSERT_EQ(client.SchedProfiles.size(), 2u);
    for (const TScheduledProfile& p : client.SchedProfiles) {
        EXPECT_EQ(p.schFlags, 1);
        EXPECT_EQ(p.schLastRunID, 0);
    }
    EXPECT_EQ(client.SchedProfiles[1].schProfileNameUTF8, "P2");
    EXPECT_TRUE(client.SchedProfiles260.empty());
    EXPECT_EQ(client.Buffer, oddBuffer);
    EXPECT_EQ(Recorder.Notes[0].Status, "Next: P1");
    EXPECT_EQ(Recorder.Notes[0].Hint, "hint");

    // While a sender fills the shared record nothing received is handled.
    SharedRecordBusy = true;
    Recorder.Notes.clear();
    server.Broadcast(running.Encode().constData(), SyncCommRecordSize);
    // That nothing arrives cannot be waited for, so a condition that never holds uses up 40 rounds
    // of about 5 ms, roughly 200 ms.
    MonPumpUntil([] { return false; }, 40);
    // The flag does not belong to this client; left set, it would also hold back messages in later
    // tests.
    SharedRecordBusy = false;
    EXPECT_TRUE(Recorder.Notes.empty());

    server.Deactivate();
    // Closing the server must reach the window as exactly one disconnect report.
    ASSERT_TRUE(MonPumpUntil([&] { return Recorder.Disconnects == 1; }));
    EXPECT_FALSE(client.QarnCommand(msgEnquireGrid, false));
}

// Covers both directions of the second pipe: a command sent to the hub, and broadcasts of fitting
// and unfitting length coming back.
TEST_F(MonitoringPipeClientsTest, MultiComClient_PassesWholeRecordsAndSkipsTheRest) {
    TPipeServer hub;
    hub.SetPipeName(QStringLiteral("QuorvantaMultiComPipe"));
    std::vector<QByteArray> received;
    std::mutex lock;
    hub.OnPipeMessage = [&](uint32_t, const QByteArray& M) {
        std::lock_guard hold(lock);
        received.push_back(M);
    };
    ASSERT_TRUE(hub.Activate());
    TdmSyncMonitoringMultiComPipeClient multi;
    // Nothing has connected this client yet and false does not let it connect, so the command
    // fails although the hub is running.
    EXPECT_FALSE(multi.QarnCommand(mcSubscribe, false, QString()));
    ASSERT_TRUE(multi.QarnCommand(mcStartProfile, true, QStringLiteral("P1")));
    ASSERT_TRUE(MonPumpUntil([&] {
        std::lock_guard hold(lock);
        return received.size() == 1;
    }));
    TMultiComRecord sent;
    ASSERT_EQ(received[0].size(), MultiComRecordSize);
    ASSERT_TRUE(TMultiComRecord::Decode(received[0].constData(), received[0].size(), sent));
    EXPECT_EQ(sent.Command, mcStartProfile);
    EXPECT_EQ(sent.ProfileNameUTF8, "P1");
    EXPECT_TRUE(sent.ManualStart);
    // The call passes no run ID, so a start request goes out with 0.
    EXPECT_EQ(sent.ProfileRunID, 0);

    // A record takes 537 bytes, so 1074 bytes give two. 600 bytes are one record and 63 bytes
    // over, and the whole message is dropped, including the complete record at its start.
    struct Case {
        int Size;
        size_t Records;
    } cases[] = {{600, 0}, {1074, 2}, {537, 1}};
    TMultiComRecord progress;
    progress.Command = mcProgress;
    progress.ProfileNameUTF8 = "P2";
    for (const Case& c : cases) {
        Recorder.Records.clear();
        // Whole records are appended until the size is reached and the rest is cut off: for 600
        // bytes, two records of together 1074 bytes are cut to 600.
        QByteArray message;
        while (message.size() < c.Size) message += progress.Encode();
        message.truncate(c.Size);
        // A marker message after it shows when the first has been handled.
        ASSERT_TRUE(hub.Broadcast(message.constData(), message.size()));
        ASSERT_TRUE(hub.Broadcast(progress.Encode().constData(), MultiComRecordSize));
        // The extra one is the marker record.
        ASSERT_TRUE(MonPumpUntil([&] { return Recorder.Records.size() == c.Records + 1; })) << c.Size;
        // Another ten rounds, about 50 ms, give surplus records time to show up before the count
        // is checked again.
        MonPumpUntil([] { return false; }, 10);
        EXPECT_EQ(Recorder.Records.size(), c.Records + 1) << c.Size;
    }
    hub.Deactivate();
    ASSERT_TRUE(MonPumpUntil([&] { return Recorder.MultiDisconnects == 1; }));
}

class MonitoringToolTest : public TMonitoringFixture {
protected:
    // Connects the tool's computers through stand-in clients.
    void ConnectAll() {
        // Connections come about during ticks, so the clock is moved one pulse at a time until all
        // computers are connected, at most 40 times. A failed assertion below ends only this
        // helper, not the test that called it.
        for (int i = 0; i < 40 && Tool->ActiveConnections() < Tool->ComputerCount(); ++i) Tick(Tool->Pulse());
        ASSERT_EQ(Tool->ActiveConnections(), Tool->ComputerCount());
    }
    TMonFakeClient* ClientOf(int Computer) {
        for (int s = 1; s <= MonitorClientSlots; ++s)
            if (auto* c = Tool->MonitorClient(s); c && c->PipeHandle() == Tool->PipeNumber(Computer))
                return static_cast<TMonFakeClient*>(c);
        return nullptr;
    }
};

// The password starts after the first colon outside square brackets: "host:pa:ss" gives "pa:ss",
// and a bracketed IPv6 address keeps its own colons. A line without such a colon takes the global
// password, while "host:" states an empty one and does not fall back.
TEST_F(MonitoringToolTest, ComputerLines_GiveNameAndPassword) {
    TMonitoringTool& tool = MakeTool({});
    tool.edGlobalPassword = QStringLiteral("global");
    struct Case {
        const char* Line;
        const char* Name;
        const char* Password;
    } cases[] = {
        {"127.0.0.1:secret", "127.0.0.1", "secret"},
        {"[::1]:secret", "[::1]", "secret"},
        {"server", "server", "global"},
        {"host:pa:ss", "host", "pa:ss"},
        {"host:", "host", ""},
        {"[::1]", "[::1]", "global"},
        {"[fe80::1]:pw:x", "[fe80::1]", "pw:x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TMonitoringTool::GetComputerName(QString::fromLatin1(c.Line)), QString::fromLatin1(c.Name)) << c.Line;
        EXPECT_EQ(tool.GetPassword(QString::fromLatin1(c.Line)), QString::fromLatin1(c.Password)) << c.Line;
    }
}

// Numbers outside the range move to the nearest limit, 1 to 250 connections and 1 to 50 threads.
// Text that is no number gives 25 and 10. The value used is also written back to the edit field.
TEST_F(MonitoringToolTest, Limits_AreReadWithinTheirRanges) {
    struct Case {
        const char *Connections, *Threads;
        int WantConnections, WantThreads;
    } cases[] = {
        {"0", "0", 1, 1}, {"300", "99", 250, 50}, {"abc", "x", 25, 10}, {"7", "3", 7, 3}, {"250", "50", 250, 50},
    };
    // With two computers, only a limit of one connection is too small, which is the case that
    // restricts the connection time.
    TMonitoringTool& tool = MakeTool({QStringLiteral("a"), QStringLiteral("b")});
    tool.FormShow();
    for (const Case& c : cases) {
        tool.edConnections = QString::fromLatin1(c.Connections);
        tool.edThreads = QString::fromLatin1(c.Threads);
        tool.UpdateGrid();
        EXPECT_EQ(tool.MaxConnections(), c.WantConnections) << c.Connections;
        EXPECT_EQ(tool.edConnections, QString::number(c.WantConnections));
        EXPECT_EQ(tool.MaxThreads(), c.WantThreads) << c.Threads;
        EXPECT_EQ(tool.edThreads, QString::number(c.WantThreads));
        // More computers than connections: each may be kept that many seconds; else no limit.
        if (c.WantConnections < 2)
            EXPECT_NEAR(tool.ConnectionTime() * 86400, c.WantConnections, 1e-6);
        else
            EXPECT_GT(tool.ConnectionTime(), 1000.0);
    }
    // The loop ended with room for both computers; lowering the limit again must bring the time
    // limit back.
    tool.edConnections = QStringLiteral("1");
    tool.UpdateGrid();
    EXPECT_NEAR(tool.ConnectionTime() * 86400, 1.0, 1e-6);
}

// The numeric cases fit 1000 - 50 * speed milliseconds: 16 gives 1000 - 800 = 200 and 19 gives 50.
// A stored text that is no number gives 200, the same as 16.
TEST_F(MonitoringToolTest, Speed_SetsTheTimerAndAnEmptyListDoesNotPoll) {
    struct Case {
        const char* Stored;
        int Pulse;
    } cases[] = {{"16", 200}, {"0", 1000}, {"19", 50}, {"fast", 200}};
    for (const Case& c : cases) {
        // Stored before the tool is made, so that the value is there whenever the tool reads it.
        WriteSetting(QStringLiteral("MonitoringToolSpeed"), QString::fromLatin1(c.Stored), QStringLiteral("Main"));
        TMonitoringTool& tool = MakeTool({QStringLiteral("pc")});
        // The fixture turns the real timer off; here the timer itself is under test.
        tool.TickByHand = false;
        tool.FormShow();
        EXPECT_EQ(tool.Pulse(), c.Pulse) << c.Stored;
        EXPECT_EQ(tool.Timer1.interval(), c.Pulse);
        EXPECT_TRUE(tool.Timer1.isActive());
        EXPECT_TRUE(Host.ShowsMonitoring);
        tool.FormClose();
        EXPECT_FALSE(tool.Timer1.isActive());
    }
    TMonitoringTool& empty = MakeTool({});
    empty.TickByHand = false;
    empty.FormShow();
    // The loop above left this true, so false shows that FormShow switched the page for the empty
    // list.
    EXPECT_FALSE(Host.ShowsMonitoring);
    EXPECT_FALSE(empty.MonitoringPage());
    EXPECT_FALSE(empty.Polling());
    EXPECT_FALSE(empty.Timer1.isActive());
    // Even a tick called directly must not start a thread when there is nothing to poll.
    empty.Timer1Timer();
    EXPECT_EQ(empty.ThreadCount(), 0);
}

TEST_F(MonitoringToolTest, Closing_KeepsTheListPrivateAndThePasswordScrambled) {
    TMonitoringTool& tool = MakeTool({QStringLiteral("127.0.0.1:secret")});
    // An older list readable by everyone becomes private.
    QFile::setPermissions(tool.ComputerListFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ReadGroup | QFileDevice::ReadOther);
    tool.FormShow();
    ASSERT_EQ(tool.memComputers, QStringList{QStringLiteral("127.0.0.1:secret")});
    // Row 0 is not a computer's row, so computer n is in row n + 1. Column 0 holds the name
    // without its password.
    EXPECT_EQ(tool.Cells[1][0], QStringLiteral("127.0.0.1"));
    tool.memComputers.append(QStringLiteral("server2"));
    tool.edGlobalPassword = QStringLiteral("glob");
    tool.FormClose();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(tool.ComputerListFile).constData(), &st), 0);
    // The mask drops the file type bits, leaving read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QFile list(tool.ComputerListFile);
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    // Each line ends with CR LF, the last one too, although the list as MakeTool wrote it had no
    // line end.
    EXPECT_EQ(list.readAll(), QByteArray("127.0.0.1:secret\r\nserver2\r\n"));
    const QByteArray stored = ReadSettingA(QStringLiteral("GlobalRemoteEditingPassword"), QStringLiteral("Main"));
    EXPECT_FALSE(stored.contains("glob"));
    EXPECT_EQ(IniValueToWide(UnscrambleWithLength(stored)), QStringLiteral("glob"));
    // Read back when the window opens again.
    tool.edGlobalPassword.clear();
    tool.FormShow();
    EXPECT_EQ(tool.edGlobalPassword, QStringLiteral("glob"));
    EXPECT_EQ(tool.GetPassword(QStringLiteral("server2")), QStringLiteral("glob"));
    // Still two: opening again replaces the lines in memory instead of adding the file's lines to
    // them.
    EXPECT_EQ(tool.memComputers.size(), 2);
}

// Feeds reports for the second computer straight into the tool and follows its row. Column 1 shows
// the status, 2 the next runs, 3 the profile names and 4 the last runs with their results.
TEST_F(MonitoringToolTest, Notifications_FillTheComputersRow) {
    TMonitoringTool& tool = MakeTool({QStringLiteral("pc0"), QStringLiteral("pc1")});
    tool.FormShow();
    ConnectAll();
    TMonFakeClient* client = ClientOf(1);
    ASSERT_NE(client, nullptr);
    const uint32_t pipe = client->PipeHandle();

    TScheduledProfile p1, p2;
    p1.schProfileNameUTF8 = "P1";
    p1.schNextRun = 46001.25;
    p1.schLastRun = 46000.25;
    p1.schLastRunResultUTF8 = "Completed\r\n3 files copied";
    p2.schProfileNameUTF8 = "P2";
    p2.schLastRunResultUTF8 = "One line";
    // The tool takes the list from the client, not from the Notify arguments, so it is set here as
    // if a message had just been parsed.
    client->SchedProfiles = {p1, p2};
    tool.Notify(client, tsaUpdateGrid, pipe, QByteArray(), QByteArray());
    EXPECT_EQ(tool.Cells[2][3], QStringLiteral("P1\r\nP2"));
    EXPECT_EQ(tool.Cells[2][2], NextRunText(false, false, false, p1.schNextRun) + QStringLiteral("\r\n") +
                                    NextRunText(false, false, false, 0));
    // Of a result with two lines the second is shown, "3 files copied"; a result with one line is
    // shown as it is.
    EXPECT_EQ(tool.Cells[2][4], NextRunText(false, false, false, p1.schLastRun) + QStringLiteral(" (3 files copied)\r\n") +
                                    NextRunText(false, false, false, 0) + QStringLiteral(" (One line)"));
    // A line takes 17 units of height: two profiles give 34, and three give 51 further down.
    EXPECT_EQ(tool.RowHeights[2], 34);
    EXPECT_EQ(tool.TheProfiles()[1], (QStringList{"P1", "P2"}));
    EXPECT_EQ(tool.LastGridReceived(1), Clock.load());
    EXPECT_TRUE(tool.Cells[1][3].isEmpty());

    // Each case starts from the text the previous one left. Progress goes on a second line below
    // the remembered status. A hint wins over the step count, as "Comparing" at step 1 of 5 shows,
    // and progress with neither leaves the cell alone. An empty status likewise keeps the text
    // already there.
    struct Case {
        TSchedulerActions Action;
        QByteArray Status, Hint;
        int64_t Position, Total;
        int PrepStep, PrepSteps;
        QString Column1;
    } cases[] = {
        {tsaSchedulerRunning, "Next run: P1", "", 0, 0, 0, 0, QStringLiteral("Next run: P1")},
        {tsaProgress, "", "Building File List", 1500, 0, 0, 0, QStringLiteral("Next run: P1\r\nBuilding List ... 1500 Entries")},
        {tsaProgress, "", "", 0, 0, 2, 5, QStringLiteral("Next run: P1\r\nPreparation, Step 2 of 5")},
        {tsaProgress, "", "Comparing", 0, 0, 1, 5, QStringLiteral("Next run: P1\r\nComparing")},
        {tsaProgress, "", "", 0, 0, 0, 0, QStringLiteral("Next run: P1\r\nComparing")},
        {tsaRunningProfile, "", "P2", 0, 0, 0, 0, QStringLiteral("Running Profile: P2")},
        {tsaStarting, "", "", 0, 0, 0, 0, QStringLiteral("Scheduler is running")},
        {tsaSchedulerRunning, "", "", 0, 0, 0, 0, QStringLiteral("Scheduler is running")},
        {tsaStopped, "", "", 0, 0, 0, 0, QStringLiteral("[m]Scheduler is inactive. (pc1)")},
        {tsaStoppedOrOffline, "", "", 0, 0, 0, 0, QStringLiteral("[r]Stopped, offline, or no response")},
    };
    for (const Case& c : cases) {
        {
            // Progress numbers are read from the client's record, not from the arguments. The
            // inner block releases the lock before Notify is called, which would block for good if
            // it took the same lock.
            std::lock_guard lock(client->RecordLock);
            client->SyncCommRecord.progressPosition = c.Position;
            client->SyncCommRecord.progressTotalBytesToCopy = c.Total;
            client->SyncCommRecord.progressPrepStep = c.PrepStep;
            client->SyncCommRecord.progressTotalPrepSteps = c.PrepSteps;
        }
        tool.Notify(client, c.Action, pipe, c.Status, c.Hint);
        EXPECT_EQ(tool.Cells[2][1], c.Column1) << int(c.Action) << " " << c.Hint.constData();
    }
    EXPECT_EQ(client->GotStatus.load(), 2);
    // Copy progress shows sizes and the share done.
    tool.Notify(client, tsaStarting, pipe, QByteArray(), QByteArray());
    {
        std::lock_guard lock(client->RecordLock);
        client->SyncCommRecord.progressPrepStep = 0;
        // 512000 of 2048000 bytes is a quarter, hence 25.00%. The preparation step is 0 so that no
        // step text takes the place of the copy progress.
        client->SyncCommRecord.progressPosition = 512000;
        client->SyncCommRecord.progressTotalBytesToCopy = 2048000;
    }
    tool.Notify(client, tsaProgress, pipe, QByteArray(), QByteArray());
    EXPECT_TRUE(tool.Cells[2][1].endsWith(QStringLiteral("( 25.00%)"))) << tool.Cells[2][1].toStdString();

    // A finished profile asks for the list again about five seconds later.
    tool.Notify(client, tsaStatusUpdate, pipe, QByteArray(), QByteArray());
    // The time of the last list is set back by 25 seconds; with about five more to wait, this fits
    // a list request every 30 seconds.
    EXPECT_NEAR((Clock.load() - tool.LastGridReceived(1)) * 86400, 25.0, 1e-3);
    // A three-profile list makes the row taller; no profiles empty it again.
    client->SchedProfiles = {p1, p2, p1};
    // A profile listed twice still gets a line for each entry: 3 * 17 = 51.
    tool.Notify(client, tsaUpdateGrid, pipe, QByteArray(), QByteArray());
    EXPECT_EQ(tool.RowHeights[2], 51);
    tool.Notify(client, tsaNoScheduledProfiles, pipe, QByteArray(), QByteArray());
    EXPECT_TRUE(tool.Cells[2][3].isEmpty());
    // The height does not fall below two lines, even with no profiles.
    EXPECT_EQ(tool.RowHeights[2], 34);
    // Reports about a pipe no computer holds change nothing.
    const auto before = tool.Cells;
    // Far above the pipe numbers handed out in this test, so no computer holds it. The whole grid
    // is compared, not just one row.
    tool.Notify(client, tsaStarting, pipe + 1000, QByteArray(), QByteArray());
    EXPECT_EQ(tool.Cells, before);
}

// Hub reports are tied to a row by the client's ComputerNum, so a client that never connects is
// enough here.
TEST_F(MonitoringToolTest, HubProgress_ShowsRunningProfilesAndLostHubAsksForTheList) {
    TMonitoringTool& tool = MakeTool({QStringLiteral("pc0")});
    tool.FormShow();
    ConnectAll();
    TMonFakeClient* client = ClientOf(0);
    TScheduledProfile p1;
    p1.schProfileNameUTF8 = "P1";
    client->SchedProfiles = {p1};
    tool.Notify(client, tsaUpdateGrid, client->PipeHandle(), QByteArray(), QByteArray());
    TdmSyncMonitoringMultiComPipeClient multi;
    multi.ComputerNum = 0;
    // The cases build on each other. A listed profile has its text replaced in place, and one not
    // in the list is added at the end, as a profile started by hand would be. Other commands and
    // empty names change nothing.
    struct Case {
        uint8_t Command;
        QByteArray Name, Text;
        QString Names, Texts;
    } cases[] = {
        {mcProgress, "P1", "12%", QStringLiteral("P1"), QStringLiteral("12%")},
        {mcProgress, "Manual", "copying", QStringLiteral("P1\r\nManual"), QStringLiteral("12%\r\ncopying")},
        {mcProgress, "P1", "50%", QStringLiteral("P1\r\nManual"), QStringLiteral("50%\r\ncopying")},
        {mcEnquiry, "P1", "ignored", QStringLiteral("P1\r\nManual"), QStringLiteral("50%\r\ncopying")},
        {mcProgress, "", "ignored", QStringLiteral("P1\r\nManual"), QStringLiteral("50%\r\ncopying")},
    };
    for (const Case& c : cases) {
        TMultiComRecord r;
        r.Command = c.Command;
        r.ProfileNameUTF8 = c.Name;
        r.ProgressTextUTF8 = c.Text;
        tool.NotifyMultiComMsg(&multi, r, 1);
        EXPECT_EQ(tool.Cells[1][3], c.Names);
        EXPECT_EQ(tool.Cells[1][4], c.Texts);
    }
    EXPECT_EQ(tool.RowHeights[1], 34);
    EXPECT_EQ(tool.TheProfiles()[0], (QStringList{"P1", "Manual"}));
    // Makes sure the time was set, so that the 0 below can only come from the lost hub.
    ASSERT_NE(tool.LastGridReceived(0), 0);
    tool.NotifyMultiComDisconnection(&multi, 1);
    // A time of 0 counts as long ago, which makes the list due at once.
    EXPECT_EQ(tool.LastGridReceived(0), 0);
    // There is only one computer, so 5 is out of range; the call passes if it returns without
    // touching a row that does not exist.
    multi.ComputerNum = 5;
    tool.NotifyMultiComDisconnection(&multi, 1);
}

// The name returned must already exist as an empty file. The files stay in place during the loop,
// so five different names are expected.
TEST_F(MonitoringToolTest, TemporaryIniNames_AreFreshPrivateFilesInTheRuntimeFolder) {
    TMonitoringTool& tool = MakeTool({});
    std::set<QString> names;
    for (int i = 0; i < 5; ++i) {
        const QString name = tool.MakeNewININame();
        ASSERT_FALSE(name.isEmpty());
        EXPECT_TRUE(name.startsWith(Run + QStringLiteral("/qarntemp."))) << name.toStdString();
        EXPECT_TRUE(name.endsWith(QStringLiteral(".ini")));
        struct stat st {};
        // lstat does not follow links, so a symbolic link in place of the file would fail the
        // check for a regular file.
        ASSERT_EQ(::lstat(QFile::encodeName(name).constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_size, 0);
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 5u);
}

// Follows one computer from refused to connected and then to dropped.
TEST_F(MonitoringToolTest, OfflineRow_RefusesCommandsWithAWarning) {
    Net.Refuse(QStringLiteral("pc0"), 53);
    TMonitoringTool& tool = MakeTool({QStringLiteral("pc0")});
    tool.FormShow();
    // An attempt is made and reported during ticks; five leave time for the row to turn offline.
    for (int i = 0; i < 5; ++i) Tick(tool.Pulse());
    ASSERT_TRUE(tool.Cells[1][1].startsWith(QStringLiteral("[r]")));
    tool.Row = 1;
    tool.GridDblClick();
    tool.StopProfile1Click();
    tool.StartProfile1Click();
    // One warning for each of the three commands. No choice was offered either, so the connection
    // is checked before a profile is asked for.
    EXPECT_EQ(Host.Warnings, QStringList(3, QStringLiteral("No connection to this computer.")));
    EXPECT_TRUE(Host.ChoiceCaptions.isEmpty());
    // "Connect/Fix..." tries once more on the spot; a success puts the computer first in line.
    const size_t before = Net.Attempts().size();
    tool.mnConnectClick();
    // No tick ran in between, so the one additional attempt was made within the click itself.
    EXPECT_EQ(Net.Attempts().size(), before + 1);
    EXPECT_TRUE(tool.Cells[1][1].startsWith(QStringLiteral("[r]")));
    {
        std::lock_guard lock(Net.Lock);
        Net.Refusals.clear();
    }
    tool.mnConnectClick();
    // Success clears the offline text and makes the list due; the computer's pipe number is
    // checked only after the next tick.
    EXPECT_EQ(tool.Cells[1][1], QString());
    EXPECT_EQ(tool.LastGridReceived(0), 0);
    Tick(1000);
    EXPECT_NE(tool.PipeNumber(0), 0u);
    // Both are needed: dropping ends the present connection, and refusing keeps the tool from
    // opening a new one to send the command.
    Net.Refuse(QStringLiteral("pc0"), 53);
    Net.Drop(QStringLiteral("pc0"));
    // Scheduler commands to a computer that does not answer.
    tool.StartScheduler1Click();
    // Earlier warnings are still in the list, so only the last is compared. The text differs from
    // the offline one because here sending was tried and failed.
    EXPECT_EQ(Host.Warnings.last(), QStringLiteral("Could not send command"));
}

}  // namespace
