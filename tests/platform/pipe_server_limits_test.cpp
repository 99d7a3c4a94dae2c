// What a pipe server gives callers that do not play by its rules: clients that never speak, a
// process out of descriptors, a frame that announces more than it brings; and the rights its
// socket file is made with.
#include "test_helpers.h"
#include "platform/named_mutex.h"
#include "platform/pipe_client.h"
#include "platform/pipe_server.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <mutex>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

bool limitsWaitFor(const std::function<bool()>& Condition, int LimitMs = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(LimitMs);
    for (;;) {
        ProcessPipeEvents();
        if (Condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A connected socket that says nothing; -1 when it cannot connect.
int limitsRawConnect(const QByteArray& Path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, Path.constData(), size_t(Path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The server has closed its end: the stream ends (or was reset).
bool limitsClosedByServer(int Fd) {
    pollfd p{Fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char byte;
    const ssize_t got = ::recv(Fd, &byte, 1, MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno == ECONNRESET);
}

struct LimitsMessages {
    std::mutex Lock;
    std::vector<QByteArray> Got;
    void Attach(TPipeServer& Server) {
        Server.OnPipeMessage = [this](uint32_t, const QByteArray& Message) {
            std::lock_guard guard(Lock);
            Got.push_back(Message);
        };
    }
    bool Has(const QByteArray& Message) {
        std::lock_guard guard(Lock);
        return std::find(Got.begin(), Got.end(), Message) != Got.end();
    }
};

class PipeServerLimits : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        Run = Dir.filePath(QStringLiteral("run"));
        ASSERT_TRUE(QDir().mkpath(Run));
        ASSERT_EQ(::chmod(QFile::encodeName(Run).constData(), 0700), 0);
        SetNamedMutexFolder(Run);
    }
    void TearDown() override {
        SetNamedMutexFolder(QString());
        SetServicePipeGroupName(QByteArray());
    }
    QByteArray socketPath(const char* Name) const { return QFile::encodeName(Run + u'/' + QLatin1String(Name)); }
    QTemporaryDir Dir;
    QString Run;
};

TEST_F(PipeServerLimits, SilentClientsAreBoundedAndClosedAfterTheirDeadline_TalkingClientsStay) {
    TPipeServer server;
    LimitsMessages got;
    got.Attach(server);
    server.SetPipeName(QStringLiteral("Silent"));
    server.FirstMessageTimeoutMs = 2000;
    ASSERT_TRUE(server.Activate());
    const int fdsBefore = ProcEntries("/proc/self/fd");
    const int tasksBefore = ProcEntries("/proc/self/task");

    constexpr int kSilent = 40;
    std::vector<int> silent;
    for (int i = 0; i < kSilent; ++i) {
        const int fd = limitsRawConnect(socketPath("Silent"));
        ASSERT_GE(fd, 0) << std::strerror(errno);
        silent.push_back(fd);
    }
    // The server keeps at most its quota of them waiting and refuses the rest at once.
    ASSERT_TRUE(limitsWaitFor([&] {
        int closed = 0;
        for (int fd : silent) closed += limitsClosedByServer(fd) ? 1 : 0;
        return closed >= kSilent - PipeMaxSilentClients;
    }));
    EXPECT_LE(server.ClientCount(), PipeMaxSilentClients);
    EXPECT_LE(ProcEntries("/proc/self/fd"), fdsBefore + kSilent + PipeMaxSilentClients + 2);
    EXPECT_EQ(ProcEntries("/proc/self/task"), tasksBefore) << "no thread per connection";

    // A client that greets as it connects is served while the silent ones hold every slot, and so
    // is one that only listens.
    TPipeClient talker, listener;
    talker.SetPipeName(QStringLiteral("Silent"));
    listener.SetPipeName(QStringLiteral("Silent"));
    std::atomic<int> heard{0};
    listener.OnPipeMessage = [&](TPipeClient*, int, QIODevice&) { ++heard; };
    ASSERT_TRUE(talker.Connect(2000));
    ASSERT_TRUE(listener.Connect(2000));
    ASSERT_TRUE(talker.Write("spoken", 6));
    ASSERT_TRUE(limitsWaitFor([&] { return got.Has("spoken"); }));

    // Every silent one is closed once its time is up; the two that spoke stay.
    ASSERT_TRUE(limitsWaitFor([&] {
        for (int fd : silent)
            if (!limitsClosedByServer(fd)) return false;
        return true;
    }));
    ASSERT_TRUE(limitsWaitFor([&] { return server.ClientCount() == 2; }));
    EXPECT_TRUE(talker.Connected());
    EXPECT_TRUE(listener.Connected());
    ASSERT_TRUE(server.Broadcast("all", 3));
    EXPECT_TRUE(limitsWaitFor([&] { return heard.load() == 1; }));
    for (int fd : silent) ::close(fd);
    talker.Disconnect(false);
    listener.Disconnect(false);
}

TEST_F(PipeServerLimits, OutOfDescriptorsTheServerPausesInsteadOfSpinning_AndServesAfterwards) {
    TPipeServer server;
    LimitsMessages got;
    got.Attach(server);
    server.SetPipeName(QStringLiteral("Starved"));
    ASSERT_TRUE(server.Activate());

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = rlim_t(ProcEntries("/proc/self/fd") + 64);
    if (low.rlim_cur > saved.rlim_cur) GTEST_SKIP() << "the descriptor limit is already lower";
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    struct TRestore {
        rlimit Saved;
        std::vector<int> Fillers;
        ~TRestore() {
            for (int fd : Fillers) ::close(fd);
            ::setrlimit(RLIMIT_NOFILE, &Saved);
        }
    } restore{saved, {}};

    // Every descriptor taken, then one freed for the client's own end: the server cannot take it.
    for (;;) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            ASSERT_EQ(errno, EMFILE);
            break;
        }
        restore.Fillers.push_back(fd);
    }
    ASSERT_FALSE(restore.Fillers.empty());
    ::close(restore.Fillers.back());
    restore.Fillers.pop_back();
    const int client = limitsRawConnect(socketPath("Starved"));
    ASSERT_GE(client, 0) << std::strerror(errno);

    ASSERT_TRUE(limitsWaitFor([&] { return server.AcceptFailures() >= 1; }));
    const auto firstSeen = std::chrono::steady_clock::now();
    const uint64_t first = server.AcceptFailures();
    ASSERT_TRUE(limitsWaitFor([&] { return server.AcceptFailures() >= first + 3; }));
    const uint64_t later = server.AcceptFailures();
    const auto waitedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - firstSeen).count();
    // Each new try follows a pause of at least 50 ms; a spinning server fails thousands of times.
    EXPECT_LE(later - first, uint64_t(waitedMs / 50 + 2)) << waitedMs << " ms";

    for (int fd : restore.Fillers) ::close(fd);
    restore.Fillers.clear();
    const char frame[] = {0, 0, 0, 0, 5, 0, 0, 0, 'l', 'a', 't', 'e', 'r'};
    ASSERT_EQ(::send(client, frame, sizeof frame, MSG_NOSIGNAL), ssize_t(sizeof frame));
    EXPECT_TRUE(limitsWaitFor([&] { return got.Has("later"); }));
    ::close(client);
}

TEST(PipeFrameReaderPieces, AnAnnouncedLengthIsNotAllocatedAheadOfTheBytes) {
    TPipeFrameReader reader;
    std::vector<QByteArray> messages;
    const uint32_t announced = uint32_t(MaxPipeMessage);
    const char header[4] = {char(announced & 0xFF), char((announced >> 8) & 0xFF), char((announced >> 16) & 0xFF),
                            char(announced >> 24)};
    ASSERT_TRUE(reader.Feed(header, 4, messages));
    ASSERT_TRUE(reader.Feed("abc", 3, messages));
    EXPECT_TRUE(messages.empty());
    EXPECT_LE(reader.BufferedCapacity(), TPipeFrameReader::GrowthPiece + 64) << "100 MiB announced, 3 bytes came";

    // A message that does come grows its buffer with what has arrived, and arrives whole.
    TPipeFrameReader growing;
    const QByteArray body = QByteArray(300000, 'x') + QByteArray("end");
    const QByteArray frame = FramePipeMessage(body.constData(), body.size());
    int64_t fed = 0;
    for (qsizetype pos = 0; pos < frame.size(); pos += 1000) {
        const qsizetype take = std::min<qsizetype>(1000, frame.size() - pos);
        ASSERT_TRUE(growing.Feed(frame.constData() + pos, size_t(take), messages));
        fed += take;
        if (messages.empty()) {
            EXPECT_LE(growing.BufferedCapacity(), 2 * fed + TPipeFrameReader::GrowthPiece + 64);
        }
    }
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], body);
}

TEST_F(PipeServerLimits, SocketFilesAreTheOwnersAlone_AServicesAlsoItsGroups) {
    // The process's own group stands in for the service's group; every process may give it.
    const group* own = ::getgrgid(::getegid());
    ASSERT_NE(own, nullptr);
    const gid_t ownGid = own->gr_gid;
    SetServicePipeGroupName(QByteArray(own->gr_name));
    struct Case {
        const char* Name;
        bool Service;
        mode_t Mode;
    };
    const Case cases[] = {{"Plain", false, 0600}, {"Service", true, 0660}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TPipeServer server;
        server.SetPipeName(QString::fromLatin1(c.Name));
        server.AcceptServiceGroup = c.Service;
        ASSERT_TRUE(server.Activate());
        struct stat info {};
        ASSERT_EQ(::lstat(socketPath(c.Name).constData(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, c.Mode);
        if (c.Service) {
            EXPECT_EQ(info.st_gid, ownGid);
        }
        TPipeClient client;
        client.SetPipeName(QString::fromLatin1(c.Name));
        EXPECT_TRUE(client.Connect(1000)) << "its owner still connects";
    }
    // A group that does not exist gives nobody but the owner a way in.
    SetServicePipeGroupName("quorvanta-no-such-group");
    TPipeServer server;
    server.SetPipeName(QStringLiteral("NoGroup"));
    server.AcceptServiceGroup = true;
    ASSERT_TRUE(server.Activate());
    struct stat info {};
    ASSERT_EQ(::lstat(socketPath("NoGroup").constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode_t(0600));
}

}  // namespace
