// The inter-instance hub over real sockets in a test folder: a hub against raw pipe ends that play
// the other instances, and hubs of helper processes (started and stopped by process id) that
// negotiate their roles with the test's own. The test's thread is the GUI thread: the hub's events
// and timers run while it waits.
#include "foundation/multi_com.h"
#include "foundation/zq_thread.h"
#include "platform/named_mutex.h"
#include "platform/pipe_client.h"
#include "platform/pipe_server.h"
#include "test_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The hub's timers are Qt timers of the GUI thread.
void HubApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "scheduler_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// Lets the GUI thread's waiting events and timers run.
void Pump() {
    CheckSynchronizeQueue(0);
    QCoreApplication::processEvents();
}

bool Eventually(const std::function<bool()>& Condition, int LimitMs = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(LimitMs);
    for (;;) {
        Pump();
        if (Condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TMultiComRecord Rec(TMultiComCommands Cmd, const QByteArray& Name, const QByteArray& Text, int32_t RunID = 0,
                    bool Completed = false, int32_t IntValue = 0) {
    TMultiComRecord r;
    r.Command = Cmd;
    r.ProfileNameUTF8 = Name;
    r.ProgressTextUTF8 = Text;
    r.ProfileRunID = RunID;
    r.ProfileCompleted = Completed;
    r.IntValue = IntValue;
    return r;
}

// The scheduler of the process as the hub sees it: it records what reaches it.
class TRecordingScheduler : public IMultiComSchedulerPeer {
public:
    std::atomic<bool> Window{true}, ServiceCapable{true}, GridVisible{false};
    std::atomic<int> RunThreads{0};
    mutable std::mutex Lock;
    std::vector<std::pair<TMultiComRecord, int64_t>> Progress;
    std::vector<QString> Started, Aborted;

    bool MainWindowExists() const override { return Window; }
    bool NTServiceCapable() const override { return ServiceCapable; }
    bool SchedulerPresent() const override { return true; }
    bool SchedulerGridVisible() const override { return GridVisible; }
    QString IniFilePath() const override { return QStringLiteral("/test/quorvanta.ini"); }
    bool StartBackgroundJobsViaService() const override { return false; }
    void NotifyParallelProgress(TMultiComRecord& Info, int64_t PipeNum) override {
        std::lock_guard guard(Lock);
        Progress.emplace_back(Info, PipeNum);
    }
    void StartProfileFromHub(const QString& Name, int32_t, bool) override {
        std::lock_guard guard(Lock);
        Started.push_back(Name);
    }
    int RunThreadCount() const override { return RunThreads; }
    bool AnyRunThreadHasProfile(const QString&, QString&) const override { return false; }
    bool AbortRunThreadProfile(const QString& Name) override {
        std::lock_guard guard(Lock);
        Aborted.push_back(Name);
        return true;
    }
    size_t ProgressCount() const {
        std::lock_guard guard(Lock);
        return Progress.size();
    }
};

// Another instance's end of the pipe: a raw client that keeps what arrives.
class TRawClient {
public:
    explicit TRawClient(const QString& Name) {
        Client.SetPipeName(Name);
        Client.OnPipeMessage = [this](TPipeClient*, int, QIODevice& Stream) {
            std::lock_guard guard(Lock);
            Messages.push_back(Stream.readAll());
        };
    }
    ~TRawClient() { Client.Disconnect(false); }
    bool Send(const QList<TMultiComRecord>& Records) {
        QByteArray bytes;
        for (const TMultiComRecord& r : Records) bytes += r.Encode();
        return Client.Write(bytes.constData(), bytes.size());
    }
    // The messages other than the greeting (a generic enquiry).
    std::vector<QByteArray> Received() {
        std::lock_guard guard(Lock);
        std::vector<QByteArray> out;
        for (const QByteArray& m : Messages)
            if (!(m.size() == MultiComRecordSize && uint8_t(m[0]) == mcEnquiry && m[1] == 0)) out.push_back(m);
        return out;
    }
    TPipeClient Client;
    std::mutex Lock;
    std::vector<QByteArray> Messages;
};

// Another instance's server end: a raw server that keeps what arrives.
class TRawServer {
public:
    explicit TRawServer(const QString& Name) {
        Server.SetPipeName(Name);
        Server.OnPipeMessage = [this](uint32_t Pipe, const QByteArray& Message) {
            std::function<void(uint32_t, const QByteArray&)> reply;
            {
                std::lock_guard guard(Lock);
                Got.push_back(Message);
                reply = Reply;
            }
            if (reply) reply(Pipe, Message);
        };
    }
    std::vector<QByteArray> Messages() const {
        std::lock_guard guard(Lock);
        return Got;
    }
    size_t Count() const {
        std::lock_guard guard(Lock);
        return Got.size();
    }
    void SetReply(std::function<void(uint32_t, const QByteArray&)> F) {
        std::lock_guard guard(Lock);
        Reply = std::move(F);
    }
    TPipeServer Server;

private:
    mutable std::mutex Lock;
    std::vector<QByteArray> Got;
    std::function<void(uint32_t, const QByteArray&)> Reply;
};

class HubTest : public ::testing::Test {
protected:
    void SetUp() override {
        HubApplication();
        ASSERT_TRUE(Dir.isValid());
        Settings = UseTestSettings(Dir);
        const QString run = Dir.filePath(QStringLiteral("run"));
        ASSERT_TRUE(QDir().mkpath(run));
        QFile::setPermissions(run, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        SetNamedMutexFolder(run);
    }
    void TearDown() override {
        SetNamedMutexFolder(QString());
        DropTestSettings();
    }
    QTemporaryDir Dir;
    std::shared_ptr<TZQMemIniFile> Settings;
    const QString Pipe = QStringLiteral("HubTestPipe");
};

// A server hub with its scheduler, a sending instance and a subscribed one.
struct TServerScene {
    explicit TServerScene(const QString& Pipe) : Hub(Pipe), Sender(Pipe), Subscriber(Pipe) {
        Hub.SetSchedulerPeer(&Scheduler);
        Hub.Start();
    }
    bool Join() {
        if (!Hub.IsServer() || !Sender.Client.Connect(1000) || !Subscriber.Client.Connect(1000)) return false;
        Subscriber.Send({Rec(mcSubscribe, "", "")});
        return Eventually([&] { return Hub.SubscriberCount() == 1; });
    }
    TRecordingScheduler Scheduler;
    TdmMultiCom Hub;
    TRawClient Sender, Subscriber;
};

TEST_F(HubTest, PileOfThreeIsForwardedWholeAndDispatchedInOrderOnce) {
    TServerScene scene(Pipe);
    ASSERT_TRUE(scene.Join());
    const QList<TMultiComRecord> pile = {Rec(mcProgress, "A", "one", 7), Rec(mcProgress, "B", "two", 8),
                                         Rec(mcProgress, "A", "done", 7, true)};
    QByteArray sent;
    for (const TMultiComRecord& r : pile) sent += r.Encode();
    ASSERT_EQ(sent.size(), 1611);
    ASSERT_TRUE(scene.Sender.Send(pile));
    ASSERT_TRUE(Eventually([&] { return scene.Scheduler.ProgressCount() == 3; }));
    {
        std::lock_guard guard(scene.Scheduler.Lock);
        EXPECT_EQ(scene.Scheduler.Progress[0].first.ProgressTextUTF8, QByteArray("one"));
        EXPECT_EQ(scene.Scheduler.Progress[1].first.ProgressTextUTF8, QByteArray("two"));
        EXPECT_EQ(scene.Scheduler.Progress[2].first.ProgressTextUTF8, QByteArray("done"));
        EXPECT_NE(scene.Scheduler.Progress[0].second, 0);
        EXPECT_EQ(scene.Scheduler.Progress[2].second, scene.Scheduler.Progress[0].second);
    }
    // The end of job is confirmed to its sender only.
    ASSERT_TRUE(Eventually([&] { return scene.Sender.Received().size() == 1; }));
    TMultiComRecord receipt;
    ASSERT_TRUE(TMultiComRecord::Decode(scene.Sender.Received()[0].constData(), MultiComRecordSize, receipt));
    EXPECT_EQ(receipt.Command, mcReceiptConfirmation);
    EXPECT_EQ(receipt.ProfileNameUTF8, QByteArray("A"));
    EXPECT_EQ(receipt.ProfileRunID, 7);
    // A marker sent afterwards shows that nothing else went to the subscriber in between.
    ASSERT_TRUE(scene.Sender.Send({Rec(mcProgress, "C", "marker")}));
    ASSERT_TRUE(Eventually([&] { return scene.Subscriber.Received().size() == 2; }));
    const std::vector<QByteArray> got = scene.Subscriber.Received();
    EXPECT_EQ(got[0], sent);
    EXPECT_EQ(got[1], Rec(mcProgress, "C", "marker").Encode());
}

TEST_F(HubTest, MessageOfNoWholeRecordsIsPassedOnButNotDispatched) {
    TServerScene scene(Pipe);
    ASSERT_TRUE(scene.Join());
    const QByteArray odd = Rec(mcProgress, "A", "x").Encode() + QByteArray(600 - MultiComRecordSize, 'z');
    ASSERT_TRUE(scene.Sender.Client.Write(odd.constData(), odd.size()));
    ASSERT_TRUE(scene.Sender.Send({Rec(mcProgress, "C", "marker")}));
    ASSERT_TRUE(Eventually([&] { return scene.Subscriber.Received().size() == 2; }));
    EXPECT_EQ(scene.Subscriber.Received()[0], odd);
    ASSERT_TRUE(Eventually([&] { return scene.Scheduler.ProgressCount() == 1; }));
    std::lock_guard guard(scene.Scheduler.Lock);
    EXPECT_EQ(scene.Scheduler.Progress[0].first.ProgressTextUTF8, QByteArray("marker"));
}

TEST_F(HubTest, IndirectEnquiryIsAnsweredByTheServerAsAvailableThreadRunner) {
    TServerScene scene(Pipe);
    ASSERT_TRUE(scene.Join());
    ASSERT_TRUE(scene.Sender.Send({Rec(mcEnquiry, "P", "INDIRECT", 3, false, 2)}));
    ASSERT_TRUE(Eventually([&] { return !scene.Sender.Received().empty(); }));
    TMultiComRecord answer;
    ASSERT_TRUE(TMultiComRecord::Decode(scene.Sender.Received()[0].constData(), MultiComRecordSize, answer));
    EXPECT_EQ(answer.Command, mcThreadRunner);
    EXPECT_TRUE(answer.ProfileNameUTF8.isEmpty());
    EXPECT_EQ(answer.ProgressTextUTF8, QByteArray("Running"));
}

TEST_F(HubTest, ManualStartRequestReachesTheScheduler_OtherStartsAreIgnored) {
    TServerScene scene(Pipe);
    ASSERT_TRUE(scene.Join());
    TMultiComRecord manual = Rec(mcStartProfile, "Manual", "", 4);
    manual.ManualStart = true;
    TMultiComRecord redirected = manual;
    redirected.ProfileNameUTF8 = "Redirected";
    redirected.ProgressTextUTF8 = "REDIR";
    ASSERT_TRUE(scene.Sender.Send({Rec(mcStartProfile, "NotManual", ""), redirected, manual}));
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard guard(scene.Scheduler.Lock);
        return !scene.Scheduler.Started.empty();
    }));
    std::lock_guard guard(scene.Scheduler.Lock);
    EXPECT_EQ(scene.Scheduler.Started, std::vector<QString>{QStringLiteral("Manual")});
}

// A client hub against a raw server; its clock and pauses belong to the test.
struct TClientScene {
    explicit TClientScene(const QString& Pipe) : Server(Pipe), Hub(Pipe) {
        Server.Server.Activate();
        Hub.SetClock([this] { return Clock.load(); });
        Hub.Start();
    }
    TRawServer Server;
    std::atomic<int64_t> Clock{1000000};
    TdmMultiCom Hub;
};

TEST_F(HubTest, FiftyFirstPiledRecordFlushesFiftyAsOneMessage) {
    TClientScene scene(Pipe);
    ASSERT_TRUE(scene.Hub.IsClient());
    // One record per thread, in turn: each thread's first record passes the throttle. The threads
    // live until all have sent, so none shares another's identity.
    std::atomic<int> turn{0};
    std::atomic<bool> release{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 51; ++i)
        threads.emplace_back([&, i] {
            while (turn != i) std::this_thread::yield();
            scene.Hub.SendCommandUTF8(mcProgress, "P", QByteArray::number(i), true, 1, false, 0, true, -1, 0, false,
                                      0);
            ++turn;
            while (!release) std::this_thread::yield();
        });
    while (turn != 51) std::this_thread::yield();
    release = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(scene.Hub.PileSize(), 1);
    ASSERT_TRUE(Eventually([&] { return scene.Server.Count() == 1; }));
    const QByteArray pile = scene.Server.Messages()[0];
    ASSERT_EQ(pile.size(), 26850);
    const QList<TMultiComRecord> records = SplitMultiComMessage(pile);
    ASSERT_EQ(records.size(), 50);
    EXPECT_EQ(records.front().ProgressTextUTF8, QByteArray("0"));
    EXPECT_EQ(records.back().ProgressTextUTF8, QByteArray("49"));
}

TEST_F(HubTest, ProgressOfOneThreadIsThrottledToOnePerIntervalAndPiledUntilTheTimer) {
    TClientScene scene(Pipe);
    ASSERT_TRUE(scene.Hub.IsClient());
    ASSERT_EQ(scene.Hub.MultiComProgressInterval(), 1);
    EXPECT_TRUE(scene.Hub.SendCommandUTF8(mcProgress, "P", "a", true, 1, false, 0, true, -1, 0, false, 0));
    scene.Clock += 500;
    EXPECT_FALSE(scene.Hub.SendCommandUTF8(mcProgress, "P", "b", true, 1, false, 0, true, -1, 0, false, 0));
    EXPECT_EQ(scene.Hub.PileSize(), 1);
    EXPECT_EQ(scene.Server.Count(), 0u);
    // The pile goes 100 ms before the interval ends.
    scene.Clock += 400;
    ASSERT_TRUE(Eventually([&] { return scene.Server.Count() == 1; }));
    scene.Clock += 100;
    EXPECT_TRUE(scene.Hub.SendCommandUTF8(mcProgress, "P", "c", true, 1, false, 0, true, -1, 0, false, 0));
    const QList<TMultiComRecord> records = SplitMultiComMessage(scene.Server.Messages()[0]);
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].ProgressTextUTF8, QByteArray("a"));
    EXPECT_EQ(scene.Hub.PileSize(), 1);
}

TEST_F(HubTest, ProgressIntervalOutsideOneToSixtyChangesNothing) {
    struct TCase {
        int32_t Value;
        int Expected;
    };
    const TCase cases[] = {{0, 1}, {61, 1}, {-5, 1}, {60, 60}, {5, 5}};
    for (const TCase& c : cases) {
        TClientScene scene(Pipe);
        ASSERT_TRUE(scene.Hub.IsClient());
        ASSERT_TRUE(Eventually([&] { return scene.Server.Server.ClientCount() == 1; }));
        const uint32_t pipe = scene.Server.Server.Clients(0);
        // A confirmation sent afterwards shows when the interval record has been handled.
        std::atomic<bool> confirmed{false};
        std::thread sender([&] {
            confirmed = scene.Hub.SendCommandUTF8(mcProgress, "P", "end", false, 1, true, 0, false, -1, 0, false, 0);
        });
        ASSERT_TRUE(Eventually([&] { return scene.Server.Count() >= 1; }));
        QByteArray both = Rec(mcProgressInterval, "", "", 0, false, c.Value).Encode() +
                          Rec(mcReceiptConfirmation, "P", "", 1).Encode();
        scene.Server.Server.Write(pipe, both.constData(), both.size());
        // The confirmation reaches the sender through the GUI thread.
        EXPECT_TRUE(Eventually([&] { return confirmed.load(); }));
        sender.join();
        EXPECT_TRUE(confirmed);
        EXPECT_EQ(scene.Hub.MultiComProgressInterval(), c.Expected) << c.Value;
    }
}

TEST_F(HubTest, CompletionIsWrittenAgainUntilConfirmed_ElevenTimesAtMost) {
    TClientScene scene(Pipe);
    ASSERT_TRUE(scene.Hub.IsClient());
    scene.Hub.SetSleep([](int) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    EXPECT_TRUE(scene.Hub.SendCommandUTF8(mcProgress, "P", "done", false, 9, true, 0, false, -1, 0, false, 0));
    ASSERT_TRUE(Eventually([&] { return scene.Server.Count() == 11; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(scene.Server.Count(), 11u);

    // A server that confirms gets the record once.
    TClientScene confirming(Pipe + QStringLiteral("2"));
    ASSERT_TRUE(confirming.Hub.IsClient());
    confirming.Hub.SetSleep([](int) { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
    confirming.Server.SetReply([&](uint32_t Pipe, const QByteArray&) {
        const QByteArray receipt = Rec(mcReceiptConfirmation, "P", "", 9).Encode();
        confirming.Server.Server.Write(Pipe, receipt.constData(), receipt.size());
    });
    EXPECT_TRUE(confirming.Hub.SendCommandUTF8(mcProgress, "P", "done", false, 9, true, 0, false, -1, 0, false, 0));
    EXPECT_EQ(confirming.Server.Count(), 1u);
}

TEST_F(HubTest, ClientWaitsUntilItsQueuedRecordsAreWritten) {
    TClientScene scene(Pipe);
    ASSERT_TRUE(scene.Hub.IsClient());
    for (int i = 0; i < 3; ++i)
        scene.Hub.SendCommandUTF8(mcStopProfile, "P", QByteArray(100000, 'x'), false, i, false, 0, false, -1, 0, false,
                                  0);
    scene.Hub.WaitUntilMessagesDelivered();
    ASSERT_TRUE(Eventually([&] { return scene.Server.Count() == 3; }));
}

// Another process: a job's hub sends its end three times over and leaves at once after waiting
// for delivery, without any tidying up. Every record must have reached the server by then.
TEST(HubChildProcess, SendsThreeEndsAndLeavesAtOnce) {
    const char* folder = std::getenv("QV_HUB_CHILD_RUN");
    if (!folder) GTEST_SKIP() << "runs only as the child of the cross-process test";
    SetNamedMutexFolder(QString::fromLocal8Bit(folder));
    auto* hub = new TdmMultiCom(QStringLiteral("HubTestPipe"));  // never freed: the process just ends
    hub->Start();
    if (!hub->IsClient()) ::_exit(3);
    for (int i = 0; i < 3; ++i)
        hub->SendCommandUTF8(mcStopProfile, "Job", QByteArray(400, char('a' + i)), false, 70 + i, false, 0, false, -1, 0,
                             false, 0);
    hub->WaitUntilMessagesDelivered();
    ::_exit(0);
}

TEST_F(HubTest, AJobProcessThatEndsRightAfterWaitingHasDeliveredEverything) {
    TRawServer server(Pipe);
    ASSERT_TRUE(server.Server.Activate());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const size_t before = server.Count();
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QV_HUB_CHILD_RUN"), Dir.filePath(QStringLiteral("run")));
        child.setProcessEnvironment(env);
        child.setProgram(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
        child.setArguments({QStringLiteral("--gtest_filter=HubChildProcess.*")});
        child.start();
        ASSERT_TRUE(child.waitForStarted());
        const qint64 pid = child.processId();
        if (!child.waitForFinished(30000)) {
            ::kill(pid_t(pid), SIGKILL);
            child.waitForFinished();
            FAIL() << "the job process did not end";
        }
        ASSERT_EQ(child.exitCode(), 0) << "the job process did not join as client";
        ASSERT_TRUE(Eventually([&] { return server.Count() >= before + 3; }));
        const std::vector<QByteArray> got = server.Messages();
        QByteArray all;
        for (size_t i = before; i < got.size(); ++i) all += got[i];
        ASSERT_EQ(all.size(), 3 * MultiComRecordSize);
        for (int i = 0; i < 3; ++i) {
            TMultiComRecord record;
            ASSERT_TRUE(TMultiComRecord::Decode(all.constData() + i * MultiComRecordSize, MultiComRecordSize, record));
            EXPECT_EQ(record.ProfileRunID, 70 + i);
        }
    }
}

// Another instance in a process of its own, stopped by its process id.
class THelperInstance {
public:
    THelperInstance(const QString& RunFolder, const QString& Pipe, const QString& Record, const char* Role)
        : FRecord(Record) {
        const QByteArray args[] = {QByteArray(QUORVANTA_HUB_HELPER), QFile::encodeName(RunFolder), Pipe.toUtf8(),
                                   QFile::encodeName(Record), QByteArray(Role)};
        char* argv[] = {const_cast<char*>(args[0].constData()), const_cast<char*>(args[1].constData()),
                        const_cast<char*>(args[2].constData()), const_cast<char*>(args[3].constData()),
                        const_cast<char*>(args[4].constData()), nullptr};
        FPid = ::fork();
        if (FPid == 0) {
            ::execv(argv[0], argv);
            ::_exit(127);
        }
    }
    ~THelperInstance() { Kill(); }
    THelperInstance(const THelperInstance&) = delete;
    THelperInstance& operator=(const THelperInstance&) = delete;
    bool Started() const { return FPid > 0; }
    void Kill() {
        if (FPid <= 0) return;
        ::kill(FPid, SIGKILL);
        ::waitpid(FPid, nullptr, 0);
        FPid = -1;
    }
    // The role tag, then one line per progress record its scheduler heard.
    QList<QByteArray> Record() const {
        QFile f(FRecord);
        if (!f.open(QIODevice::ReadOnly)) return {};
        QList<QByteArray> lines = f.readAll().split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
        return lines;
    }
    // Forwarding clients the other instance serves (-1 before it has said).
    int Subscribers() const {
        QFile f(FRecord + QStringLiteral(".subscribers"));
        if (!f.open(QIODevice::ReadOnly)) return -1;
        bool ok = false;
        const int n = f.readAll().toInt(&ok);
        return ok ? n : -1;
    }
    QByteArray Role() const {
        const QList<QByteArray> lines = Record();
        return lines.isEmpty() ? QByteArray() : lines.first();
    }

private:
    QString FRecord;
    pid_t FPid = -1;
};

// On an installation that can use the service executable, a second instance joins the running
// one as forwarding client and hears what it hears; when the first ends, the second takes over.
// Without it neither takes a role.
TEST_F(HubTest, SecondInstanceBecomesForwardingClientAndTakesOverWhenTheFirstEnds) {
    {
        TRecordingScheduler first, second;
        first.ServiceCapable = false;
        second.ServiceCapable = false;
        TdmMultiCom a(Pipe), b(Pipe);
        a.SetSchedulerPeer(&first);
        b.SetSchedulerPeer(&second);
        a.StartServer(true, false);
        b.StartServer(false, false);
        EXPECT_FALSE(a.IsServer() || a.IsClient() || a.IsForwardingClient());
        EXPECT_FALSE(b.IsServer() || b.IsClient() || b.IsForwardingClient());
    }
    THelperInstance helper(Dir.filePath(QStringLiteral("run")), Pipe, Dir.filePath(QStringLiteral("helper.txt")),
                           "server");
    ASSERT_TRUE(helper.Started());
    ASSERT_TRUE(Eventually([&] { return helper.Role() == "MULTISERV"; }, 60000));
    TRecordingScheduler scheduler;
    TdmMultiCom hub(Pipe);
    hub.SetSchedulerPeer(&scheduler);
    hub.StartServer(false, false);
    ASSERT_TRUE(hub.IsForwardingClient());
    EXPECT_EQ(hub.RoleTag(), QByteArray("FORW.CLIE"));
    // The subscription travels on its own connection: the job speaks once the first instance has
    // taken it, or its progress could arrive first and reach no forwarding client.
    ASSERT_TRUE(Eventually([&] { return helper.Subscribers() == 1; }, 60000)) << helper.Subscribers();
    // A job's progress that reaches the first instance reaches this one too.
    TRawClient job(Pipe);
    ASSERT_TRUE(job.Client.Connect(1000));
    ASSERT_TRUE(job.Send({Rec(mcProgress, "Job", "50%", 2)}));
    ASSERT_TRUE(Eventually([&] { return scheduler.ProgressCount() == 1; }));
    // The other process records what it heard every 20 ms; on a busy machine that can lag.
    EXPECT_TRUE(Eventually([&] { return helper.Record().value(1) == "Job 50%"; }, 60000))
        << helper.Record().join('|').constData();
    {
        std::lock_guard guard(scheduler.Lock);
        EXPECT_EQ(scheduler.Progress[0].first.ProgressTextUTF8, QByteArray("50%"));
    }
    // The first ends; two seconds later the second tries again and becomes server.
    helper.Kill();
    job.Client.Disconnect(false);
    EXPECT_TRUE(Eventually([&] { return hub.IsServer(); }, 60000));
    EXPECT_EQ(hub.RoleTag(), QByteArray("MULTISERV"));
}

// A scheduler that must be server makes the instance serving now yield; that one comes back as
// forwarding client of the new server, whichever of the two processes serves first.
TEST_F(HubTest, ForcedServerMakesTheCurrentServerYieldAndComeBackAsForwardingClient) {
    for (const bool helperServesFirst : {true, false}) {
        SCOPED_TRACE(helperServesFirst);
        const QString pipe = Pipe + (helperServesFirst ? QStringLiteral("A") : QStringLiteral("B"));
        TRecordingScheduler scheduler;
        TdmMultiCom hub(pipe);
        hub.SetSchedulerPeer(&scheduler);
        std::unique_ptr<THelperInstance> helper;
        const QString run = Dir.filePath(QStringLiteral("run"));
        const QString record = Dir.filePath(pipe + QStringLiteral(".txt"));
        if (helperServesFirst) {
            helper = std::make_unique<THelperInstance>(run, pipe, record, "server");
            ASSERT_TRUE(Eventually([&] { return helper->Role() == "MULTISERV"; }, 60000));
            hub.StartServer(true, false);
            EXPECT_TRUE(hub.IsServer());
            EXPECT_EQ(hub.RoleTag(), QByteArray("MULTISERV"));
            EXPECT_TRUE(Eventually([&] { return helper->Role() == "FORW.CLIE"; }, 60000));
            EXPECT_TRUE(Eventually([&] { return hub.SubscriberCount() == 1; }));
        } else {
            hub.StartServer(true, false);
            ASSERT_TRUE(hub.IsServer());
            helper = std::make_unique<THelperInstance>(run, pipe, record, "server");
            // The helper's yield request reaches this instance while it waits.
            EXPECT_TRUE(Eventually([&] { return helper->Role() == "MULTISERV"; }, 60000));
            EXPECT_FALSE(hub.IsServer());
            EXPECT_TRUE(Eventually([&] { return hub.IsForwardingClient(); }, 60000));
            EXPECT_EQ(hub.RoleTag(), QByteArray("FORW.CLIE"));
        }
        helper->Kill();
        hub.StopPipes(false);
    }
}

TEST_F(HubTest, StopRequestOfASubscriberGoesToTheJobProcessesOnly) {
    TServerScene scene(Pipe);
    ASSERT_TRUE(scene.Join());
    ASSERT_TRUE(scene.Subscriber.Send({Rec(mcStopProfile, "Job", "")}));
    ASSERT_TRUE(Eventually([&] { return scene.Sender.Received().size() == 1; }));
    TMultiComRecord stop;
    ASSERT_TRUE(TMultiComRecord::Decode(scene.Sender.Received()[0].constData(), MultiComRecordSize, stop));
    EXPECT_EQ(stop.Command, mcStopProfile);
    EXPECT_EQ(stop.ProfileNameUTF8, QByteArray("Job"));
    // A job process's stop request reaches this instance's run threads, and the subscribers hear of it.
    scene.Scheduler.RunThreads = 1;
    ASSERT_TRUE(scene.Sender.Send({Rec(mcStopProfile, "Mine", "")}));
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard guard(scene.Scheduler.Lock);
        return !scene.Scheduler.Aborted.empty();
    }));
    {
        std::lock_guard guard(scene.Scheduler.Lock);
        EXPECT_EQ(scene.Scheduler.Aborted, std::vector<QString>{QStringLiteral("Mine")});
    }
    ASSERT_TRUE(Eventually([&] { return scene.Subscriber.Received().size() == 1; }));
    TMultiComRecord heard;
    ASSERT_TRUE(TMultiComRecord::Decode(scene.Subscriber.Received()[0].constData(), MultiComRecordSize, heard));
    EXPECT_EQ(heard.ProfileNameUTF8, QByteArray("Mine"));
    // The subscriber's own request went to the job process only, never back to the subscriber.
    EXPECT_EQ(scene.Sender.Received().size(), 1u);
}

}  // namespace
