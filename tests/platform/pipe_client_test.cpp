/*
 * Runs TPipeClient against peers built from plain Unix sockets, so each test controls what the
 * client meets on the other end. The fixture points the socket folder at a temporary directory; a
 * test listens at a path in it and the client finds that socket by its bare pipe name. The peer is
 * a thread, or a forked process where another user id is needed. Received messages wait until the
 * test's thread calls ProcessPipeEvents.
 */
#include "platform/named_mutex.h"
#include "platform/os_error.h"
#include "platform/pipe_client.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Returns a listening descriptor for the caller to close, or -1. The path must leave at least one
// byte of sun_path over: the copy brings no terminator, and the zeroed address supplies it.
int listenAt(const QByteArray& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A stream socket may hand over a frame in pieces, so this loops until size bytes are in. A size
// of 0 succeeds without a recv, which is how the body of an empty message is read.
bool readExactly(int fd, char* into, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::recv(fd, into + done, size - done, 0);
        if (got <= 0) return false;
        done += size_t(got);
    }
    return true;
}

// One framed message: its length, or -1 when the connection ended.
int recvFrame(int fd, QByteArray* message = nullptr) {
    uint8_t header[4];
    if (!readExactly(fd, reinterpret_cast<char*>(header), 4)) return -1;
    // The length is little-endian: 1297 arrives as the hex bytes 11 05 00 00, and 0x11 + (0x05 <<
    // 8) = 17 + 1280. The top byte is widened first because shifting it as an int could reach the
    // sign bit.
    const uint32_t length = header[0] | header[1] << 8 | header[2] << 16 | uint32_t(header[3]) << 24;
    QByteArray body(qsizetype(length), '\0');
    if (!readExactly(fd, body.data(), length)) return -1;
    if (message) *message = body;
    return int(length);
}

void sendFrame(int fd, const QByteArray& bytes) {
    const QByteArray frame = FramePipeMessage(bytes.constData(), bytes.size());
    ::send(fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL);
}

class PipeClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        folder = dir.filePath(QStringLiteral("run"));
        SetNamedMutexFolder(folder);
        ASSERT_FALSE(NamedMutexFolder().isEmpty());
    }
    void TearDown() override { SetNamedMutexFolder(QString()); }

    QByteArray socketPath(const char* name) const { return QFile::encodeName(folder + u'/' + QLatin1String(name)); }

    QTemporaryDir dir;
    QString folder;
};

TEST_F(PipeClientTest, Connect_FailsAtOnceWithoutAPipe) {
    TPipeClient client;
    client.SetPipeName(QStringLiteral("NoSuchPipe"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.Connect(25000));
    EXPECT_EQ(GetLastOSError(), oserr::FileNotFound);
    // Far less than the time allowed: nothing was waited for, even on a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(12));
    EXPECT_FALSE(client.Connected());
    const char byte = 1;
    EXPECT_FALSE(client.Write(&byte, 1));
}

TEST_F(PipeClientTest, MessagesKeepTheirBoundsBothWays) {
    const int server = listenAt(socketPath("Echo"));
    ASSERT_GE(server, 0);
    // Filled by the peer thread without a lock, so it may be read only after join().
    std::vector<int> received;
    std::thread peer([&] {
        const int conn = ::accept(server, nullptr, nullptr);
        char buffer[4096];
        for (int i = 0; i < 3; ++i) received.push_back(recvFrame(conn));
        sendFrame(conn, QByteArray(1297, 'a'));
        // An empty frame between two full ones: the client must pass over it, so three frames give
        // two messages.
        sendFrame(conn, QByteArray());
        sendFrame(conn, QByteArray("xyz"));
        // Wait for the client to close its end.
        ::recv(conn, buffer, sizeof(buffer), 0);
        ::close(conn);
    });

    TPipeClient client;
    client.SetPipeName(QStringLiteral("Echo"));
    std::vector<QByteArray> messages;
    std::vector<std::thread::id> threads;
    client.OnPipeMessage = [&](TPipeClient* sender, int, QIODevice& stream) {
        EXPECT_EQ(sender, &client);
        EXPECT_EQ(stream.pos(), 0);
        threads.push_back(std::this_thread::get_id());
        messages.push_back(stream.readAll());
    };
    ASSERT_TRUE(client.Connect(1000));
    const QByteArray record(1297, 'r');
    EXPECT_TRUE(client.Write(record.constData(), int(record.size())));
    EXPECT_TRUE(client.Write("12345", 5));
    EXPECT_TRUE(client.WaitUntilWriteQueueEmpty(5000));
    // The messages wait for the GUI thread (the test's thread) and run there, in order.
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         messages.size() < 2 && std::chrono::steady_clock::now() < end;) {
        ProcessPipeEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(threads, std::vector<std::thread::id>(messages.size(), std::this_thread::get_id()));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], QByteArray(1297, 'a'));
    EXPECT_EQ(messages[1], QByteArray("xyz"));
    // Disconnecting ends the peer's last recv; a join() before this would wait for a thread that
    // cannot finish.
    client.Disconnect(true);
    EXPECT_FALSE(client.Connected());
    peer.join();
    ::close(server);
    // The connection begins with an empty message, which tells the server the client is there.
    EXPECT_EQ(received, (std::vector<int>{0, 1297, 5}));
}

TEST_F(PipeClientTest, Connect_RefusesAnEndOfAnotherUser) {
    // The foreign end listens in a folder of its own and its socket is then moved into ours.
    QTemporaryDir foreign;
    ASSERT_TRUE(foreign.isValid());
    const QByteArray foreignPath = QFile::encodeName(foreign.filePath(QStringLiteral("sock")));
    ASSERT_EQ(::chown(QFile::encodeName(foreign.path()).constData(), 65534, 65534), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because a process that has given up root may no longer change it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
        const int fd = listenAt(foreignPath);
        if (fd < 0) ::_exit(2);
        (void)!::write(ready[1], "x", 1);
        for (;;) {
            const int conn = ::accept(fd, nullptr, nullptr);
            if (conn >= 0) ::close(conn);
        }
    }
    ::close(ready[1]);
    char byte = 0;
    // The byte comes once the child listens. As the parent's write end is closed, a child that
    // exits early makes this read return 0 instead of hanging.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    // A rename keeps the socket's owner and its listener, so the client finds a live end here and
    // AccessDenied cannot stem from a missing peer.
    ASSERT_EQ(::rename(foreignPath.constData(), socketPath("Foreign").constData()), 0);

    TPipeClient client;
    client.SetPipeName(QStringLiteral("Foreign"));
    EXPECT_FALSE(client.Connect(1000));
    EXPECT_EQ(GetLastOSError(), oserr::AccessDenied);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

}  // namespace
