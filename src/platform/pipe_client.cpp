/*
 * Runs the client end of a named pipe, which is a Unix stream socket carrying length-prefixed
 * messages. Connect opens the socket, locally or through an installed transport, checks who is at
 * the other end and starts one thread for the connection. Write only queues a framed message and
 * wakes that thread, which does the sending and receiving and passes results to FEvents for the
 * handlers. FLock guards the queue and the state flags shared by the callers and the thread. A
 * lost connection keeps its descriptors until Disconnect has joined the thread and closed them;
 * after that the object can connect again.
 */
#include "platform/pipe_client.h"

#include "platform/named_mutex.h"
#include "platform/os_error.h"
#include "platform/file_names.h"

#include <QBuffer>
#include <QFile>

#include <mutex>
#include <system_error>

#include <cerrno>
#include <grp.h>
#include <chrono>
#include <algorithm>
#include <cstring>
#include <vector>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int kPipeBusy = 231;
constexpr int kBadNetPath = 53;
constexpr int kDefaultWaitMs = 1000;
constexpr int kRetryMs = 50;
// The longest Disconnect(true) waits for queued messages before it drops them.
constexpr int kDrainOnDisconnectMs = 5000;

// One connection attempt: the descriptor, or -1 with errno.
int connectOnce(const QByteArray& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The size must be strictly smaller than the field, so that the zeroed structure still ends
    // the path with a NUL. With Linux's 108 bytes, the longest path is 107.
    if (size_t(path.size()) >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return fd;
    const int err = errno;
    ::close(fd);
    // close may change errno, and connectLocal decides by it whether to try again.
    errno = err;
    return -1;
}

// Not owned here: nothing in this code deletes the transport, so it must outlive any Connect that
// may be using it.
std::atomic<IPipeRemoteTransport*> gRemoteTransport{nullptr};

// Connects to this computer's pipe at Path: the descriptor, or -1 with the last OS error set.
int connectLocal(const QString& Path, const QString& PipeName, int WaitMs) {
    if (Path.isEmpty() || PipeName.isEmpty()) {
        SetLastOSError(oserr::FileNotFound);
        return -1;
    }
    const QByteArray encoded = fsname::Encode(Path);
    // The steady clock keeps the wait right when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
    for (;;) {
        const int fd = connectOnce(encoded);
        if (fd >= 0) return fd;
        // Nobody listens: no such pipe, and waiting would not make one.
        if (errno == ENOENT || errno == ECONNREFUSED || errno == ENOTDIR || errno == ENOTSOCK) {
            SetLastOSError(oserr::FileNotFound);
            return -1;
        }
        if (errno != EAGAIN && errno != EINTR) {
            SetLastOSErrorFromErrno(errno);
            return -1;
        }
        // Tested after an attempt, so the pipe is tried at least once however short the wait. A
        // wait of 1000 ms with pauses of 50 ms allows about 20 tries.
        if (std::chrono::steady_clock::now() >= deadline) {
            SetLastOSError(kPipeBusy);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
    }
}

// The last byte of the buffer is never offered to gethostname, so even a cut-off name ends in NUL.
// On failure the result is empty, and Connect then takes a server name other than "." as remote.
QString localHostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0) return QString();
    return QString::fromLocal8Bit(name);
}

}  // namespace

namespace {
std::mutex gGroupLock;
QByteArray gGroupName;
}  // namespace

void SetPipeRemoteTransport(IPipeRemoteTransport* Transport) { gRemoteTransport = Transport; }

// Returns a copy, so the caller can use the name after the lock is gone. Setting an empty name
// brings back the default.
QByteArray ServicePipeGroupName() {
    std::lock_guard lock(gGroupLock);
    return gGroupName.isEmpty() ? QByteArrayLiteral("quorvanta") : gGroupName;
}

void SetServicePipeGroupName(const QByteArray& Name) {
    std::lock_guard lock(gGroupLock);
    gGroupName = Name;
}
IPipeRemoteTransport* PipeRemoteTransport() { return gRemoteTransport; }

// Asks the kernel, not the peer, for the identity at the other end. Root and this process's own
// user pass; with ServiceGroup, so does a member of the service group. A failed query refuses the
// peer.
bool PipePeerTrusted(int Socket, bool ServiceGroup) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(Socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    if (credentials.uid == 0 || credentials.uid == ::getuid()) return true;
    if (!ServiceGroup) return false;
    group entry{};
    group* service = nullptr;
    std::vector<char> text(16384);
    // A group that does not exist returns 0 with a null result, so both have to be tested.
    if (::getgrnam_r(ServicePipeGroupName().constData(), &entry, text.data(), text.size(), &service) != 0 || !service)
        return false;
    const gid_t wanted = service->gr_gid;
    // The primary group is compared separately because the supplementary list need not contain it.
    if (credentials.gid == wanted) return true;
    std::vector<gid_t> groups(64);
    socklen_t bytes = socklen_t(groups.size() * sizeof(gid_t));
    if (::getsockopt(Socket, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes) != 0) {
        if (errno != ERANGE) return false;
        // On ERANGE the kernel has written the needed size into bytes. For 100 groups that is 400,
        // so the list grows to 101 entries, and the second call sets bytes to what was really
        // filled in.
        groups.resize(bytes / sizeof(gid_t) + 1);
        bytes = socklen_t(groups.size() * sizeof(gid_t));
        if (::getsockopt(Socket, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes) != 0) return false;
    }
    groups.resize(bytes / sizeof(gid_t));
    return std::find(groups.begin(), groups.end(), wanted) != groups.end();
}

void TPipeClient::SetPipeName(const QString& Name) {
    if (Connected()) throw EPipeException("Cannot change property when client is connected!");
    // Checked before the assignment, so a name refused by an exception leaves the old one in
    // place.
    CheckPipeName(Name);
    FPipeName = Name;
}

void TPipeClient::SetServerName(const QString& Name) {
    if (Connected()) throw EPipeException("Cannot change property when client is connected!");
    FServerName = Name;
}

TPipeClient::TPipeClient() = default;

// Joins the thread: destroying a std::thread that is still joinable would end the program.
TPipeClient::~TPipeClient() { Disconnect(false); }

QString TPipeClient::PipePath() const { return PipeSocketPath(FPipeName, false); }

bool TPipeClient::Connected() const {
    std::lock_guard lock(FLock);
    // After a loss the socket is still open but no longer counts as connected, so Connect goes on
    // to clean it up.
    return FSocket >= 0 && !FPeerGone;
}

bool TPipeClient::Connect(int WaitMs) {
    if (Connected()) return true;
    Disconnect(false);  // a connection whose other end went away
    if (WaitMs <= 0) WaitMs = kDefaultWaitMs;
    int fd = -1;
    if (!FServerName.isEmpty() && FServerName != QStringLiteral(".") &&
        FServerName.compare(localHostName(), Qt::CaseInsensitive) != 0) {
        // Pipes of other computers go through the installed transport, when there is one.
        IPipeRemoteTransport* transport = PipeRemoteTransport();
        if (!transport) {
            SetLastOSError(kBadNetPath);
            return false;
        }
        // On failure no error is set here; the last OS error stays as the transport left it.
        fd = transport->OpenRemotePipe(FServerName, FPipeName, WaitMs);
        if (fd < 0) return false;
    } else {
        fd = connectLocal(PipePath(), FPipeName, WaitMs);
        if (fd < 0) return false;
    }
    // Applies to a transport's descriptor as well, and comes before the first byte is sent.
    if (!PipePeerTrusted(fd)) {
        ::close(fd);
        SetLastOSError(oserr::AccessDenied);
        return false;
    }
    // An empty message first: the server gives a connection only a few seconds to say anything,
    // and it passes empty messages by, so a client that only listens keeps its connection. A
    // failure here is the stream's, and the client's thread meets it.
    static const char hello[4] = {0, 0, 0, 0};
    (void)!::send(fd, hello, sizeof hello, MSG_NOSIGNAL | MSG_DONTWAIT);
    // Lets the thread wait in one poll for both incoming data and work from other threads. Being
    // non-blocking, it cannot hold up Write, which signals it under FLock.
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        SetLastOSErrorFromErrno(errno);
        ::close(fd);
        return false;
    }
    {
        std::lock_guard lock(FLock);
        FSocket = fd;
        FWake = wake;
        FStop = false;
        FPeerGone = false;
        FSending = false;
        FWriteQueue.clear();
        // A new number for each connection lets Run tell a late loss event of an old connection
        // from the present one.
        FHandle = NextPipeConnectionNumber();
    }
    try {
        FThread = std::thread([this] { Run(); });
    } catch (const std::system_error& e) {
        // No thread to be had (a process or memory limit): no connection, and the program goes on.
        std::lock_guard lock(FLock);
        ::close(FSocket);
        ::close(FWake);
        // With the socket back at -1, a later Disconnect returns at once and does not close the
        // descriptors twice.
        FSocket = -1;
        FWake = -1;
        SetLastOSErrorFromErrno(e.code().value() > 0 ? e.code().value() : EAGAIN);
        return false;
    }
    SetLastOSError(0);
    return true;
}

// True means queued, not sent. A later failure reaches the caller through the error or disconnect
// event.
bool TPipeClient::Write(const void* Buffer, int64_t Size) {
    if (Size < 0 || Size > MaxPipeMessage) {
        SetLastOSError(oserr::InvalidParameter);
        return false;
    }
    std::lock_guard lock(FLock);
    if (FSocket < 0 || FPeerGone || FStop) {
        SetLastOSError(oserr::PipeNotConnected);
        return false;
    }
    FWriteQueue.push_back(FramePipeMessage(Buffer, Size));
    // The eventfd keeps its count, so a wake-up that comes between the thread's look at the queue
    // and its poll is not lost.
    const uint64_t one = 1;
    (void)!::write(FWake, &one, sizeof(one));
    return true;
}

// Also returns true when the connection is gone or was never made, so true does not prove
// delivery. FSending is part of the test because a message leaves the queue before it is sent.
bool TPipeClient::WaitUntilWriteQueueEmpty(int64_t LimitMs) {
    const auto done = [this] { return (FWriteQueue.empty() && !FSending) || FSocket < 0 || FPeerGone; };
    // The GUI thread keeps its waiting events running while it waits.
    const bool pump = PipeOnGuiThread();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LimitMs);
    for (;;) {
        {
            std::unique_lock lock(FLock);
            const auto slice = pump ? std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50))
                                    : deadline;
            if (FChanged.wait_until(lock, slice, done)) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Runs after the lock is released, so a handler called from here can use Write or
        // Connected without deadlock.
        if (pump) ProcessPipeEvents();
    }
}

// Must not be called on the client's own thread, which cannot join itself.
void TPipeClient::Disconnect(bool CanWait) {
    if (CanWait) WaitUntilWriteQueueEmpty(kDrainOnDisconnectMs);
    {
        std::lock_guard lock(FLock);
        if (FSocket < 0) return;
        FStop = true;
        FWriteQueue.clear();
        const uint64_t one = 1;
        (void)!::write(FWake, &one, sizeof(one));
        // Frees a thread blocked in a send the other end does not take.
        ::shutdown(FSocket, SHUT_RDWR);
    }
    // Joined without FLock, because the thread needs that lock to see FStop. The descriptors are
    // closed only afterwards; otherwise the thread could use a number the system had already given
    // to another file.
    if (FThread.joinable()) FThread.join();
    std::lock_guard lock(FLock);
    ::close(FSocket);
    ::close(FWake);
    FSocket = -1;
    FWake = -1;
    FChanged.notify_all();
}

// The closure owns the message, and the stream reads from it in place, so a handler must not keep
// the stream after it returns. The handler is looked up at delivery and copied, so it may replace
// OnPipeMessage while it runs.
void TPipeClient::RaiseMessage(uint32_t Pipe, QByteArray Message) {
    FEvents.Add([this, Pipe, Message = std::move(Message)]() mutable {
        const TPipeMessageEvent event = OnPipeMessage;
        if (!event) return;
        QBuffer stream(&Message);
        stream.open(QIODevice::ReadOnly);
        event(this, int(Pipe), stream);
    });
}

void TPipeClient::RaiseSent(uint32_t Pipe, uint32_t Size) {
    FEvents.Add([this, Pipe, Size] {
        if (const auto event = OnPipeSent) event(Pipe, Size);
    });
}

void TPipeClient::RaiseError(uint32_t Pipe, int32_t Code) {
    FEvents.Add([this, Pipe, Code] {
        if (const auto event = OnPipeError) event(Pipe, pcWorker, Code);
    });
}

void TPipeClient::Run() {
    RunLoop();
    bool lost;
    uint32_t handle;
    {
        std::lock_guard lock(FLock);
        // A Disconnect by this side sets FStop and so raises no disconnect event.
        lost = FPeerGone && !FStop;
        handle = FHandle;
    }
    if (!lost) return;
    // A loss is announced only while the client has not connected again meanwhile.
    FEvents.Add([this, handle] {
        if (FHandle != handle) return;
        if (const auto event = OnPipeDisconnect) event();
    });
}

void TPipeClient::RunLoop() {
    int fd;
    int wake;
    {
        std::lock_guard lock(FLock);
        // The copies stay valid for the whole loop, since Disconnect closes the descriptors only
        // after this thread has ended.
        fd = FSocket;
        wake = FWake;
    }
    // Lives as long as the connection, because a message may arrive in several pieces.
    TPipeFrameReader reader;
    for (;;) {
        // Send what is queued first, one message per send.
        for (;;) {
            QByteArray next;
            {
                std::lock_guard lock(FLock);
                if (FStop) return;
                if (FWriteQueue.empty()) {
                    FSending = false;
                    FChanged.notify_all();
                    break;
                }
                next = std::move(FWriteQueue.front());
                FWriteQueue.pop_front();
                // Set under the same lock as the removal, so a waiter never sees an empty queue
                // while a message is still on its way out.
                FSending = true;
            }
            ssize_t sent = 0;
            qsizetype done = 0;
            int failure = 0;
            // A send may take only part. Of a 104-byte frame, if 60 bytes go, the next round sends
            // the remaining 44 from offset 60. The lock is not held here, so Write does not wait
            // for a slow server.
            while (done < next.size()) {
                sent = ::send(fd, next.constData() + done, size_t(next.size() - done), MSG_NOSIGNAL);
                if (sent < 0 && errno == EINTR) continue;
                if (sent < 0) failure = errno;
                if (sent <= 0) break;
                done += sent;
            }
            // Reports the size without the 4-byte length prefix: 100 for a frame of 104.
            if (done == next.size()) RaiseSent(FHandle, uint32_t(next.size() - 4));
            if (done < next.size()) {
                // A server that simply went away is reported by the disconnect event alone; other
                // failures raise an error event first.
                const bool serverGone = failure == 0 || failure == EPIPE || failure == ECONNRESET || failure == ENOTCONN;
                if (!serverGone) RaiseError(FHandle, WindowsErrorFromErrno(failure));
                std::lock_guard lock(FLock);
                FPeerGone = true;
                FSending = false;
                FWriteQueue.clear();
                FChanged.notify_all();
                return;
            }
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            std::lock_guard lock(FLock);
            FPeerGone = true;
            FChanged.notify_all();
            return;
        }
        if (fds[1].revents & POLLIN) {
            // One read sets the counter back to zero however many writes it holds; left unread, it
            // would make every poll return at once. The queue is emptied at the top of the loop.
            uint64_t count = 0;
            (void)!::read(wake, &count, sizeof(count));
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char chunk[65536];
            const ssize_t got = ::recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT);
            if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            std::vector<QByteArray> messages;
            // False in three cases: the server closed (0 bytes), recv failed, or the reader
            // refused the data. Each ends the connection below.
            const bool sane = got > 0 && reader.Feed(chunk, size_t(got), messages);
            if (got < 0 && errno != ECONNRESET && errno != ENOTCONN) RaiseError(FHandle, WindowsErrorFromErrno(errno));
            if (got > 0 && !sane)
                qWarning("pipe %s: the server announced a message above the limit; closed", qPrintable(FPipeName));
            for (QByteArray& message : messages)
                if (!message.isEmpty()) RaiseMessage(FHandle, std::move(message));
            // Comes after the delivery loop, so messages the reader completed still reach the
            // handler before the loss is announced.
            if (!sane) {
                std::lock_guard lock(FLock);
                FPeerGone = true;
                FChanged.notify_all();
                return;
            }
        }
    }
}
