/*
 * Runs a pipe server and its clients inside one test process and checks how they connect, exchange
 * messages and part. A server is activated before a client connects, and the id that comes with
 * the connect event is what the server later writes to. Handlers run when the test's thread lets
 * waiting events through, so a test polls with Eventually for what an action should bring about.
 * The deactivation tests swap the server's waiting function for one that counts milliseconds and
 * calls back into the test, which makes the length of the wait measurable.
 */
#include "platform/named_mutex.h"
#include "platform/os_error.h"
#include "platform/pipe_client.h"
#include "platform/pipe_server.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

// Polls Condition with the pipe's events let through, for up to 30 s: a busy machine can hold
// the pipe's threads back for seconds.
bool Eventually(const std::function<bool()>& Condition) {
    // The deadline is checked after Condition, so Condition is tried at least once and a success
    // in the last round still counts.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        ProcessPipeEvents();
        if (Condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Gives each test a named-mutex folder of its own, so that what one test leaves there cannot
// disturb the next.
class PipeServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        const QString run = Dir.filePath(QStringLiteral("run"));
        ASSERT_TRUE(QDir().mkpath(run));
        QFile::setPermissions(run, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        SetNamedMutexFolder(run);
    }
    // This runs before Dir is destroyed, so the setting does not go on naming a removed folder.
    void TearDown() override { SetNamedMutexFolder(QString()); }
    QTemporaryDir Dir;
};

}  // namespace

TEST_F(PipeServerTest, FirstToActivateOwnsTheName_MessagesGoBothWays) {
    TPipeServer first, second;
    first.SetPipeName(QStringLiteral("TestPipe"));
    second.SetPipeName(QStringLiteral("TestPipe"));
    std::mutex lock;
    QList<uint32_t> connected, gone;
    QByteArray received;
    // The handlers take the lock while Eventually processes events and the conditions take it
    // afterwards, so the non-recursive mutex is not locked twice by one thread.
    first.OnPipeConnect = [&](uint32_t pipe) {
        std::lock_guard guard(lock);
        connected.append(pipe);
    };
    first.OnPipeDisconnect = [&](uint32_t pipe) {
        std::lock_guard guard(lock);
        gone.append(pipe);
    };
    first.OnPipeMessage = [&](uint32_t, const QByteArray& message) {
        std::lock_guard guard(lock);
        received = message;
    };
    ASSERT_TRUE(first.Activate());
    EXPECT_FALSE(second.Activate());
    // 183 is the Windows code for something that already exists. It is read straight after the
    // failed call, before another call can replace it.
    EXPECT_EQ(GetLastOSError(), 183);

    TPipeClient client;
    client.SetPipeName(QStringLiteral("TestPipe"));
    QByteArray answer;
    std::atomic<bool> answered{false};
    client.OnPipeMessage = [&](TPipeClient*, int, QIODevice& stream) {
        answer = stream.readAll();
        answered = true;
    };
    ASSERT_TRUE(client.Connect(1000));
    // Connect can return before the server's connect event has run, and the id used for writing
    // back is taken from that event.
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard guard(lock);
        return connected.size() == 1;
    }));
    const QByteArray record(537, 'r');
    ASSERT_TRUE(client.Write(record.constData(), int(record.size())));
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard guard(lock);
        return received == record;
    }));
    const uint32_t pipe = connected.first();
    ASSERT_TRUE(first.Write(pipe, "hello", 5));
    ASSERT_TRUE(Eventually([&] { return answered.load(); }));
    EXPECT_EQ(answer, QByteArray("hello"));
    // Only one client is connected, so an id 1000 higher belongs to nobody and the write must
    // fail.
    EXPECT_FALSE(first.Write(pipe + 1000, "x", 1));

    client.Disconnect(false);
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard guard(lock);
        return gone.size() == 1;
    }));
    EXPECT_EQ(gone.first(), pipe);
    EXPECT_TRUE(first.ClientPipes().empty());

    // Given up, the name goes to the next one.
    first.Deactivate();
    EXPECT_TRUE(second.Activate());
}

TEST_F(PipeServerTest, ClientLearnsWhenTheServerGoes) {
    TPipeServer server;
    server.SetPipeName(QStringLiteral("GoingPipe"));
    ASSERT_TRUE(server.Activate());
    TPipeClient client;
    client.SetPipeName(QStringLiteral("GoingPipe"));
    std::atomic<bool> lost{false};
    client.OnPipeDisconnect = [&] { lost = true; };
    ASSERT_TRUE(client.Connect(1000));
    server.Deactivate();
    EXPECT_TRUE(Eventually([&] { return lost.load(); }));
    EXPECT_FALSE(client.Connected());
}

namespace {

// Deactivate's waiting passes, counted instead of slept; each pass may act on the clients.
std::atomic<int> gWaitedMs{0};
std::function<void(int Pass)> gOnWaitPass;
// The pass number is worked out before Ms is added: the first call gets pass 0, and after nine
// waits of PipeDeactivatePassMs the tenth call gets pass 9.
void countingWait(int Ms) {
    const int pass = gWaitedMs.load() / PipeDeactivatePassMs;
    gWaitedMs += Ms;
    if (gOnWaitPass) gOnWaitPass(pass);
}

class PipeDeactivateTest : public PipeServerTest {
protected:
    void SetUp() override {
        PipeServerTest::SetUp();
        gWaitedMs = 0;
        gOnWaitPass = nullptr;
        SetPipeDeactivateWait(countingWait);
    }
    void TearDown() override {
        // The hook may refer to locals of the finished test, so neither it nor the counting wait
        // may stay set for the next one.
        SetPipeDeactivateWait(nullptr);
        gOnWaitPass = nullptr;
        PipeServerTest::TearDown();
    }
};

}  // namespace

// The clients get about a second to go away; whoever leaves ends the wait, and nothing is announced
// once the server is going.
TEST_F(PipeDeactivateTest, WaitsForClientsToGoAtMostAboutASecond) {
    struct TCase {
        const char* What;
        int Clients;
        int LeavesAtPass;  // -1: the clients stay
        int MinWaitedMs, MaxWaitedMs;
    };
    // The server gives up on a client that stays once the time waited has passed
    // PipeDeactivateWaitMs, which it notices at most one pass late; hence the range from one over
    // the limit to one pass over it. Pass 9 is the tenth, so leaving then costs ten passes.
    const TCase cases[] = {
        {"no client", 0, -1, 0, 0},
        {"a client that stays", 1, -1, PipeDeactivateWaitMs + 1, PipeDeactivateWaitMs + PipeDeactivatePassMs},
        {"two clients that stay", 2, -1, PipeDeactivateWaitMs + 1, PipeDeactivateWaitMs + PipeDeactivatePassMs},
        {"a client leaving at once", 1, 0, PipeDeactivatePassMs, PipeDeactivatePassMs},
        {"clients leaving at the tenth pass", 2, 9, 10 * PipeDeactivatePassMs, 10 * PipeDeactivatePassMs},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // countingWait derives the pass number from this counter, so each case has to start from
        // 0.
        gWaitedMs = 0;
        TPipeServer server;
        server.SetPipeName(QStringLiteral("QuitPipe"));
        std::atomic<int> events{0};
        server.OnPipeDisconnect = [&](uint32_t) { ++events; };
        server.OnPipeMessage = [&](uint32_t, const QByteArray&) { ++events; };
        server.OnPipeError = [&](uint32_t, TPipeContext, int32_t) { ++events; };
        ASSERT_TRUE(server.Activate());
        std::vector<std::unique_ptr<TPipeClient>> clients;
        for (int i = 0; i < c.Clients; ++i) {
            clients.push_back(std::make_unique<TPipeClient>());
            clients.back()->SetPipeName(QStringLiteral("QuitPipe"));
            ASSERT_TRUE(clients.back()->Connect(1000));
        }
        // Deactivate could miss a client the server has not counted yet, and the measured wait
        // would come out too short.
        ASSERT_TRUE(Eventually([&] { return server.ClientCount() == c.Clients; }));
        bool refusedNewClients = true;
        gOnWaitPass = [&](int pass) {
            if (server.PipeCreatedOK()) refusedNewClients = false;
            // What clients send during the wait must not reach OnPipeMessage; the count of events
            // shows that below.
            if (pass == 0)
                for (auto& client : clients) client->Write("late", 4);
            // Passes count from 0, so a LeavesAtPass of -1 matches none of them.
            if (pass != c.LeavesAtPass) return;
            for (auto& client : clients) client->Disconnect(false);
            // The pass ends only when the server has seen everyone leave; otherwise Deactivate
            // might need another pass and the exact limits would not hold.
            ASSERT_TRUE(Eventually([&] { return server.ClientCount() == 0; }));
        };
        server.Deactivate();
        gOnWaitPass = nullptr;
        EXPECT_GE(gWaitedMs.load(), c.MinWaitedMs);
        EXPECT_LE(gWaitedMs.load(), c.MaxWaitedMs);
        EXPECT_TRUE(refusedNewClients);
        EXPECT_FALSE(server.Active());
        EXPECT_EQ(server.ClientCount(), 0);
        EXPECT_EQ(events.load(), 0);
        for (auto& client : clients) EXPECT_TRUE(Eventually([&] { return !client->Connected(); }));
    }
}

TEST_F(PipeDeactivateTest, MessagesQueuedBeforeDeactivatingStillReachAClientThatStays) {
    TPipeServer server;
    server.SetPipeName(QStringLiteral("ByePipe"));
    ASSERT_TRUE(server.Activate());
    TPipeClient client;
    client.SetPipeName(QStringLiteral("ByePipe"));
    std::mutex lock;
    QList<QByteArray> received;
    client.OnPipeMessage = [&](TPipeClient*, int, QIODevice& stream) {
        std::lock_guard guard(lock);
        received.append(stream.readAll());
    };
    ASSERT_TRUE(client.Connect(1000));
    ASSERT_TRUE(Eventually([&] { return server.ClientCount() == 1; }));
    const QByteArray big(300000, 'g');
    // The long message goes first, so the short one has to wait its turn behind it.
    ASSERT_TRUE(server.Broadcast(big.constData(), big.size()));
    ASSERT_TRUE(server.Broadcast("bye", 3));
    // The server goes on sending while it waits for the client.
    bool arrived = false;
    gOnWaitPass = [&](int pass) {
        if (pass != 0) return;
        // countingWait does not sleep, so this polling gives both messages their time to arrive
        // within the first pass.
        arrived = Eventually([&] {
            std::lock_guard guard(lock);
            return received.size() == 2;
        });
    };
    server.Deactivate();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(received.at(0), big);
    EXPECT_EQ(received.at(1), "bye");
}

// Every event of both ends runs on the GUI thread (the test's thread), in the order it happened,
// and only when that thread lets its waiting events run; a server is made on the GUI thread only.
TEST_F(PipeServerTest, EventsRunOnTheGuiThreadInOrder_AServerMadeElsewhereIsRefused) {
    std::string refusal;
    std::thread elsewhere([&] {
        // An exception leaving the thread's function would end the whole program, so its text is
        // handed over in refusal, which is read after the join.
        try {
            TPipeServer server;
        } catch (const std::exception& e) {
            refusal = e.what();
        }
    });
    elsewhere.join();
    EXPECT_EQ(refusal, "Must be in main thread to create a TPipeServer.");

    TPipeServer server;
    server.SetPipeName(QStringLiteral("GuiPipe"));
    const auto gui = std::this_thread::get_id();
    // These lists have no lock because the handlers should run on the test's thread alone; the
    // recorded thread ids check that.
    std::vector<std::string> seen;
    std::vector<std::thread::id> threads;
    const auto note = [&](const std::string& What) {
        seen.push_back(What);
        threads.push_back(std::this_thread::get_id());
    };
    server.OnPipeConnect = [&](uint32_t) { note("connect"); };
    server.OnPipeMessage = [&](uint32_t Pipe, const QByteArray& Message) {
        note("message " + Message.toStdString());
        server.Write(Pipe, "pong", 4);
    };
    server.OnPipeDisconnect = [&](uint32_t) { note("disconnect"); };
    ASSERT_TRUE(server.Activate());
    auto client = std::make_unique<TPipeClient>();
    client->SetPipeName(QStringLiteral("GuiPipe"));
    client->OnPipeMessage = [&](TPipeClient*, int, QIODevice& Stream) { note("answer " + Stream.readAll().toStdString()); };
    // Connected from another thread, as monitoring connections do.
    bool connected = false;
    std::thread connector([&] { connected = client->Connect(1000); });
    connector.join();
    ASSERT_TRUE(connected);
    ASSERT_TRUE(client->Write("one", 3));
    ASSERT_TRUE(client->Write("two", 3));
    // Nothing runs while the GUI thread does not let it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(seen.empty());
    // Five events: the connection, two messages and one answer to each.
    ASSERT_TRUE(Eventually([&] { return seen.size() == 5; }));
    client.reset();
    ASSERT_TRUE(Eventually([&] { return seen.size() == 6; }));
    // Both messages were waiting before the first handler ran, so "message two" comes ahead of the
    // first answer, which is written only while "message one" is handled.
    EXPECT_EQ(seen, (std::vector<std::string>{"connect", "message one", "message two", "answer pong", "answer pong",
                                              "disconnect"}));
    EXPECT_EQ(threads, std::vector<std::thread::id>(seen.size(), gui));
}
