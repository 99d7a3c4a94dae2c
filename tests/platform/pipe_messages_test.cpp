/*
 * Runs TPipeServer and TPipeClient against each other over sockets in a temporary folder, with raw
 * sockets and forked helpers where a misbehaving peer, another process or another user is needed.
 * Both ends queue their events for the GUI thread, which here is the test's own, so a log stays
 * empty until eventually() runs ProcessPipeEvents. Handlers store what they get under a lock, and
 * the tests poll the counts before they look at the contents. A test that addresses a connection
 * first waits until the server has announced or counted it.
 */
#include "platform/named_mutex.h"
#include "platform/pipe_client.h"
#include "platform/pipe_server.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Runs queued events, then tests the condition, for up to 1000 rounds with 10 ms pauses: at least
// 10 s before it gives up. The caller must not hold a log's lock here, because the handlers run
// inside this call on the same thread and would lock the same mutex again.
bool eventually(const std::function<bool()>& Condition) {
    for (int i = 0; i < 1000; ++i) {
        ProcessPipeEvents();
        if (Condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Condition();
}

// What a server saw, in order; each event on the GUI thread.
struct ServerLog {
    std::mutex Lock;
    // Connection numbers in the order their events ran, so Connected[1] is the second client
    // announced. A number in Gone can be matched with its entry in Connected.
    std::vector<uint32_t> Connected, Gone;
    std::vector<std::pair<uint32_t, QByteArray>> Messages;

    // Call this before Activate() so that no early connection is missed. The handlers hold a
    // pointer to this log, which must therefore stay in place while events are run.
    void Attach(TPipeServer& Server) {
        Server.OnPipeConnect = [this](uint32_t Pipe) {
            EXPECT_TRUE(PipeOnGuiThread());  // every event runs on the GUI thread
            std::lock_guard guard(Lock);
            Connected.push_back(Pipe);
        };
        Server.OnPipeDisconnect = [this](uint32_t Pipe) {
            EXPECT_TRUE(PipeOnGuiThread());  // every event runs on the GUI thread
            std::lock_guard guard(Lock);
            Gone.push_back(Pipe);
        };
        Server.OnPipeMessage = [this](uint32_t Pipe, const QByteArray& Message) {
            EXPECT_TRUE(PipeOnGuiThread());  // every event runs on the GUI thread
            std::lock_guard guard(Lock);
            Messages.emplace_back(Pipe, Message);
        };
    }
    // This and the two counts below take the lock themselves, so they suit a condition given to
    // eventually() but must not be called with Lock held.
    size_t MessageCount() {
        std::lock_guard guard(Lock);
        return Messages.size();
    }
    size_t ConnectedCount() {
        std::lock_guard guard(Lock);
        return Connected.size();
    }
    size_t GoneCount() {
        std::lock_guard guard(Lock);
        return Gone.size();
    }
};

// A client that collects what arrives.
struct CollectingClient {
    TPipeClient Client;
    std::mutex Lock;
    std::vector<QByteArray> Received;

    // Sets the name and the handler but does not connect, so a test can add further handlers
    // first. The handler keeps a pointer to this object; the mutex member rules out copying and
    // moving, so that pointer cannot go stale by a move.
    explicit CollectingClient(const QString& Name) {
        Client.SetPipeName(Name);
        Client.OnPipeMessage = [this](TPipeClient*, int, QIODevice& Stream) {
            EXPECT_TRUE(PipeOnGuiThread());  // every event runs on the GUI thread
            EXPECT_EQ(Stream.pos(), 0);
            std::lock_guard guard(Lock);
            Received.push_back(Stream.readAll());
        };
    }
    size_t Count() {
        std::lock_guard guard(Lock);
        return Received.size();
    }
};

class PipeMessagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        Run = Dir.filePath(QStringLiteral("run"));
        ASSERT_TRUE(QDir().mkpath(Run));
        // The rights mkpath gives depend on the process's umask, so they are set outright to the
        // owner's alone.
        QFile::setPermissions(Run, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        SetNamedMutexFolder(Run);
    }
    void TearDown() override { SetNamedMutexFolder(QString()); }
    QTemporaryDir Dir;
    QString Run;
};

TEST(PipeNames, BadNamesAreRefused) {
    // A separator of either kind, one character too many, and no name at all. 64 characters are
    // refused here while 63 are accepted below, which pins the limit from both sides.
    const QString bad[] = {QStringLiteral("a\\b"), QString(64, u'n'), QString(), QStringLiteral("a/b")};
    for (const QString& name : bad) {
        TPipeServer server;
        TPipeClient client;
        // The try block is written out because the text of the exception is checked too, which
        // EXPECT_THROW cannot do.
        try {
            server.SetPipeName(name);
            ADD_FAILURE() << "server took " << name.toStdString();
        } catch (const EPipeException& e) {
            EXPECT_STREQ(e.what(), "Invalid pipe name specified!");
        }
        EXPECT_THROW(client.SetPipeName(name), EPipeException) << name.toStdString();
        // Each round starts with a new server, so this shows that a refused name leaves the
        // default one in place.
        EXPECT_EQ(server.PipeName(), QStringLiteral("PipeServer"));
    }
    TPipeServer server;
    TPipeClient client;
    EXPECT_NO_THROW(server.SetPipeName(QString(63, u'n')));
    EXPECT_NO_THROW(client.SetPipeName(QString(63, u'n')));
}

TEST_F(PipeMessagesTest, PropertiesAreFixedWhileInUse) {
    TPipeServer server;
    server.SetPipeName(QStringLiteral("Fixed"));
    ASSERT_TRUE(server.Activate());
    try {
        server.SetPipeName(QStringLiteral("Other"));
        ADD_FAILURE();
    } catch (const EPipeException& e) {
        EXPECT_STREQ(e.what(), "Cannot change property while server is active!");
    }
    TPipeClient client;
    client.SetPipeName(QStringLiteral("Fixed"));
    // No waiting time is needed: the server already listens once Activate() has returned. No
    // events have to be run for the connection to stand either.
    ASSERT_TRUE(client.Connect(0));
    try {
        client.SetPipeName(QStringLiteral("Other"));
        ADD_FAILURE();
    } catch (const EPipeException& e) {
        EXPECT_STREQ(e.what(), "Cannot change property when client is connected!");
    }
    EXPECT_THROW(client.SetServerName(QStringLiteral("elsewhere")), EPipeException);
    client.Disconnect(false);
    // The same setter that threw while connected is accepted after Disconnect, but a pipe on
    // another computer cannot be reached.
    client.SetServerName(QStringLiteral("some-other-computer"));
    EXPECT_FALSE(client.Connect(100));
}

TEST_F(PipeMessagesTest, LargeMessagesArriveWholeBothWays) {
    TPipeServer server;
    ServerLog log;
    log.Attach(server);
    server.SetPipeName(QStringLiteral("Large"));
    ASSERT_TRUE(server.Activate());
    CollectingClient client(QStringLiteral("Large"));
    ASSERT_TRUE(client.Client.Connect(1000));
    ASSERT_TRUE(eventually([&] { return log.ConnectedCount() == 1; }));

    // The big body is 11 * 1048576 = 11534336 bytes, far more than one read is likely to bring, so
    // it has to be put together from pieces. The odd byte at 12345 lets the comparison notice a
    // piece that landed in the wrong place.
    QByteArray small(10000, 's'), big(11 * 1024 * 1024, 'b');
    big[12345] = 'x';
    ASSERT_TRUE(client.Client.Write(small.constData(), small.size()));
    ASSERT_TRUE(client.Client.Write("", 0));  // raises nothing
    ASSERT_TRUE(client.Client.Write(big.constData(), big.size()));
    ASSERT_TRUE(eventually([&] { return log.MessageCount() >= 2; }));
    {
        // The inner scope gives the lock back before the next eventually(), where a server event
        // would need it.
        std::lock_guard guard(log.Lock);
        // Order is kept, so an event for the empty write would fall between the two: it would
        // either raise this count to 3 or stand in place of the big message.
        ASSERT_EQ(log.Messages.size(), 2u);
        EXPECT_EQ(log.Messages[0].second, small);
        EXPECT_EQ(log.Messages[1].second, big);
    }
    const uint32_t pipe = log.Connected[0];
    ASSERT_TRUE(server.Write(pipe, big.constData(), big.size()));
    ASSERT_TRUE(server.Write(pipe, "", 0));
    ASSERT_TRUE(server.Write(pipe, small.constData(), small.size()));
    ASSERT_TRUE(eventually([&] { return client.Count() >= 2; }));
    std::lock_guard guard(client.Lock);
    ASSERT_EQ(client.Received.size(), 2u);
    EXPECT_EQ(client.Received[0], big);
    EXPECT_EQ(client.Received[1], small);
}

TEST_F(PipeMessagesTest, MessagesAboveTheLimitAreNeverQueued) {
    TPipeServer server;
    server.SetPipeName(QStringLiteral("Limit"));
    ASSERT_TRUE(server.Activate());
    EXPECT_TRUE(server.Broadcast("x", 1));  // nobody to reach
    CollectingClient client(QStringLiteral("Limit"));
    ASSERT_TRUE(client.Client.Connect(1000));
    // Connect() may return before the server has counted the client, and a broadcast sent too
    // early would succeed without reaching it.
    ASSERT_TRUE(eventually([&] { return server.ClientCount() == 1; }));
    const QByteArray tooBig(qsizetype(MaxPipeMessage + 1), 't');
    EXPECT_FALSE(server.Broadcast(tooBig.constData(), tooBig.size()));
    EXPECT_FALSE(client.Client.Write(tooBig.constData(), tooBig.size()));
    EXPECT_TRUE(server.Broadcast("after", 5));
    ASSERT_TRUE(eventually([&] { return client.Count() >= 1; }));
    std::lock_guard guard(client.Lock);
    // That the first message received is this one shows that no part of the refused broadcast was
    // sent, and that the refusal left the connection usable.
    EXPECT_EQ(client.Received.front(), QByteArray("after"));
}

TEST_F(PipeMessagesTest, AnOversizedFrameClosesOnlyItsConnection) {
    TPipeServer server;
    ServerLog log;
    log.Attach(server);
    server.SetPipeName(QStringLiteral("Frames"));
    ASSERT_TRUE(server.Activate());
    CollectingClient good(QStringLiteral("Frames"));
    ASSERT_TRUE(good.Client.Connect(1000));

    // A plain socket is needed because TPipeClient.Write refuses a message of this size before it
    // reaches the wire.
    const int raw = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(Run + QStringLiteral("/Frames"));
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::connect(raw, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    // The server announces a connection before any message has come from it. The raw socket
    // connects after the good client, which makes it Connected[1] in the check below.
    ASSERT_TRUE(eventually([&] { return log.ConnectedCount() == 2; }));
    const uint32_t length = uint32_t(MaxPipeMessage + 1);
    // Little-endian, as in every frame. No body follows, so the server has to close on the
    // announced length alone.
    const uint8_t header[4] = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
    ASSERT_EQ(::send(raw, header, 4, MSG_NOSIGNAL), 4);
    ASSERT_TRUE(eventually([&] { return log.GoneCount() == 1; }));
    char byte;
    EXPECT_EQ(::recv(raw, &byte, 1, 0), 0);  // closed by the server
    ::close(raw);
    {
        std::lock_guard guard(log.Lock);
        EXPECT_EQ(log.Gone[0], log.Connected[1]);
        EXPECT_TRUE(log.Messages.empty());
    }
    ASSERT_TRUE(good.Client.Write("still", 5));
    ASSERT_TRUE(eventually([&] { return log.MessageCount() == 1; }));
    EXPECT_TRUE(server.Broadcast("served", 6));
    ASSERT_TRUE(eventually([&] { return good.Count() == 1; }));
}

TEST_F(PipeMessagesTest, ConnectionNumbersAreNeverReused) {
    TPipeServer server;
    ServerLog log;
    log.Attach(server);
    server.SetPipeName(QStringLiteral("Numbers"));
    ASSERT_TRUE(server.Activate());
    {
        CollectingClient first(QStringLiteral("Numbers"));
        ASSERT_TRUE(first.Client.Connect(1000));
        ASSERT_TRUE(eventually([&] { return log.ConnectedCount() == 1; }));
        // The first connection must be seen to go before the others come; otherwise its number
        // would still be in use and could not show whether numbers are handed out again.
        first.Client.Disconnect(false);
        ASSERT_TRUE(eventually([&] { return log.GoneCount() == 1; }));
    }
    CollectingClient second(QStringLiteral("Numbers")), third(QStringLiteral("Numbers"));
    ASSERT_TRUE(second.Client.Connect(1000));
    ASSERT_TRUE(third.Client.Connect(1000));
    ASSERT_TRUE(eventually([&] { return log.ConnectedCount() == 3; }));
    std::lock_guard guard(log.Lock);
    std::vector<uint32_t> handles = log.Connected;
    for (uint32_t h : handles) {
        EXPECT_NE(h, 0u);
        EXPECT_NE(h, 0xFFFFFFFFu);
    }
    // std::unique finds only neighbouring duplicates, so the numbers are sorted first. Sorting a
    // copy keeps the log in its order of arrival.
    std::sort(handles.begin(), handles.end());
    EXPECT_EQ(std::unique(handles.begin(), handles.end()), handles.end());
    EXPECT_EQ(server.ClientCount(), 2);
}

// A helper process that holds a pipe's name until it is killed.
pid_t holdPipeName(const QString& Name) {
    // Carries one byte from the child once it holds the name. If the child fails, or fork itself
    // does, no write end stays open after the parent closes its own, so the read returns 0 and the
    // function gives -1.
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        // The suffix has to match the mutex the server takes for its pipe name; without it the
        // helper would not stand in the server's way.
        TNamedMutex owner(Name + QStringLiteral(".server"));
        if (!owner.TryAcquire()) ::_exit(1);
        (void)!::write(ready[1], "x", 1);
        // The mutex object is never destroyed here, so the name comes free only through the death
        // of the process.
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    const bool ok = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    return ok ? child : -1;
}

TEST_F(PipeMessagesTest, MustBeFirstInstance_WaitsWhileAnotherProcessServes) {
    const pid_t helper = holdPipeName(QStringLiteral("Taken"));
    ASSERT_GT(helper, 0);
    TPipeServer server;
    server.SetPipeName(QStringLiteral("Taken"));
    server.MustBeFirstInstance = true;
    EXPECT_FALSE(server.Activate());
    EXPECT_FALSE(server.PipeCreatedOK());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(server.WaitUntilActive(500));
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the whole 500 ms were spent waiting, not that the call gave up at
    // once.
    EXPECT_GE(waited, std::chrono::milliseconds(500));
    EXPECT_LT(waited, std::chrono::seconds(30));  // a busy machine may add seconds
    ::kill(helper, SIGKILL);
    ::waitpid(helper, nullptr, 0);
    // kill() merely sends the signal; it is the waitpid() after it that makes sure the helper is
    // gone and its hold on the name with it.
    EXPECT_TRUE(server.Activate());
    EXPECT_TRUE(server.PipeCreatedOK());
    EXPECT_TRUE(server.WaitUntilActive(500));
}

TEST_F(PipeMessagesTest, AClientOfAnotherUserIsRefused) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to start a helper as another user";
    TPipeServer server;
    ServerLog log;
    log.Attach(server);
    server.SetPipeName(QStringLiteral("Guarded"));
    ASSERT_TRUE(server.Activate());
    // The helper must reach the socket: it is moved into an open folder.
    QTemporaryDir open;
    ASSERT_TRUE(open.isValid());
    // QTemporaryDir makes a folder for its owner alone, which the helper's user id could not
    // enter. Renaming the socket keeps the server listening on it.
    ASSERT_EQ(::chmod(QFile::encodeName(open.path()).constData(), 0777), 0);
    const QByteArray path = QFile::encodeName(open.filePath(QStringLiteral("Guarded")));
    ASSERT_EQ(::rename(QFile::encodeName(Run + QStringLiteral("/Guarded")).constData(), path.constData()), 0);
    ASSERT_EQ(::chmod(path.constData(), 0777), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Each exit code names the step that failed: 3 for changing the user, 4 for connecting, 5
        // for a connection the server did not close. The group is changed while the process is
        // still root.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) ::_exit(4);
        // A complete frame: length 3, then three bytes. Were the connection taken, the server
        // would have a message to report, and the log checks at the end would fail.
        const char frame[] = {3, 0, 0, 0, 'b', 'a', 'd'};
        ::send(fd, frame, sizeof(frame), MSG_NOSIGNAL);
        char byte;
        // Ends the recv after 10 s, so a server that stays silent gives exit code 5 instead of
        // blocking the parent's waitpid().
        const timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        // The server closes the connection: end of stream (or a reset), not silence.
        const ssize_t got = ::recv(fd, &byte, 1, 0);
        ::_exit(got == 0 || (got < 0 && errno == ECONNRESET) ? 0 : 5);
    }
    int status = 0;
    // No events are run while the parent waits here, so the server must turn the helper away
    // without the GUI thread's help.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // A client of ours is still served, and was the first to be announced.
    ASSERT_EQ(::rename(path.constData(), QFile::encodeName(Run + QStringLiteral("/Guarded")).constData()), 0);
    CollectingClient own(QStringLiteral("Guarded"));
    ASSERT_TRUE(own.Client.Connect(1000));
    ASSERT_TRUE(own.Client.Write("mine", 4));
    ASSERT_TRUE(eventually([&] { return log.MessageCount() == 1; }));
    std::lock_guard guard(log.Lock);
    EXPECT_EQ(log.Connected.size(), 1u);
    EXPECT_EQ(log.Messages[0].second, QByteArray("mine"));
    EXPECT_TRUE(log.Gone.empty());
}

}  // namespace

namespace {

// Sizes reported as written, and errors, as one end saw them.
struct SentAndErrors {
    std::mutex Lock;
    std::vector<uint32_t> Sent;
    std::vector<int32_t> Errors;
    void AddSent(uint32_t Size) {
        std::lock_guard guard(Lock);
        Sent.push_back(Size);
    }
    void AddError(int32_t Code) {
        std::lock_guard guard(Lock);
        Errors.push_back(Code);
    }
    // Returns a copy, so the caller can compare it without holding the lock.
    std::vector<uint32_t> SentNow() {
        std::lock_guard guard(Lock);
        return Sent;
    }
    std::vector<int32_t> ErrorsNow() {
        std::lock_guard guard(Lock);
        return Errors;
    }
};

}  // namespace

TEST_F(PipeMessagesTest, EveryWrittenMessageIsReportedWithItsSize_AGoneEndIsNoError) {
    const QString name = QStringLiteral("SentEvents");
    TPipeServer server;
    server.SetPipeName(name);
    ServerLog log;
    log.Attach(server);
    SentAndErrors serverSide, clientSide;
    server.OnPipeSent = [&](uint32_t, uint32_t Size) { serverSide.AddSent(Size); };
    server.OnPipeError = [&](uint32_t, TPipeContext, int32_t Code) { serverSide.AddError(Code); };
    ASSERT_TRUE(server.Activate());

    // Held by pointer so that the test can destroy this client halfway through while the server
    // lives on.
    auto client = std::make_unique<CollectingClient>(name);
    client->Client.OnPipeSent = [&](uint32_t, uint32_t Size) { clientSide.AddSent(Size); };
    client->Client.OnPipeError = [&](uint32_t, TPipeContext, int32_t Code) { clientSide.AddError(Code); };
    ASSERT_TRUE(client->Client.Connect(1000));
    ASSERT_TRUE(eventually([&] { return log.ConnectedCount() == 1; }));

    // The size reported is that of the message without its 4-byte header: 1 for the first, not 5.
    // The client's empty greeting is not reported at all, or its list would hold a fourth entry.
    const std::vector<uint32_t> sizes = {1, 537, 70000};
    for (uint32_t size : sizes) {
        const QByteArray data(qsizetype(size), 'c');
        ASSERT_TRUE(client->Client.Write(data.constData(), data.size()));
        ASSERT_TRUE(server.Write(server.Clients(0), data.constData(), data.size()));
    }
    ASSERT_TRUE(eventually([&] { return clientSide.SentNow().size() == 3 && serverSide.SentNow().size() == 3; }));
    EXPECT_EQ(clientSide.SentNow(), sizes);
    EXPECT_EQ(serverSide.SentNow(), sizes);
    // Everything must have arrived before the client is destroyed; a write still under way could
    // fail and blur the check that a departing client causes no error.
    ASSERT_TRUE(eventually([&] { return client->Count() == 3 && log.MessageCount() == 3; }));

    // The client goes: the server sees its disconnect, no error.
    client.reset();
    ASSERT_TRUE(eventually([&] { return log.GoneCount() == 1; }));
    EXPECT_TRUE(serverSide.ErrorsNow().empty());
    EXPECT_TRUE(clientSide.ErrorsNow().empty());
    server.Deactivate();
}
