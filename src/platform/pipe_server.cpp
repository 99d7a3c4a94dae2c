#include "platform/pipe_server.h"

#include "platform/file_names.h"
#include "platform/named_mutex.h"
#include "platform/os_error.h"
#include "platform/pipe_client.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int kBacklog = 64;
constexpr int kPassMs = 50;
constexpr size_t kReadChunk = 65536;

// Lets the calling thread's queued events run while it waits, when it has an event loop.
void pumpAndSleep() {
    if (QCoreApplication::instance() && QCoreApplication::instance()->thread() == QThread::currentThread())
        QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(kPassMs));
}

void realDeactivateWait(int Ms) {
    if (QCoreApplication::instance() && QCoreApplication::instance()->thread() == QThread::currentThread())
        QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

std::atomic<TPipeDeactivateWait> gDeactivateWait{realDeactivateWait};

}  // namespace

void SetPipeDeactivateWait(TPipeDeactivateWait Wait) { gDeactivateWait.store(Wait ? Wait : realDeactivateWait); }

TPipeServer::TPipeServer() = default;

TPipeServer::~TPipeServer() { Deactivate(); }

void TPipeServer::SetPipeName(const QString& Name) {
    if (Active()) throw EPipeException("Cannot change property while server is active!");
    CheckPipeName(Name);
    FPipeName = Name;
}

bool TPipeServer::Active() const {
    std::lock_guard lock(FLock);
    return FListen >= 0;
}

bool TPipeServer::PipeCreatedOK() const {
    std::lock_guard lock(FLock);
    return FListen >= 0 && !FStop && !FInShutDown;
}

bool TPipeServer::WaitUntilActive(int Ms) const {
    for (int passes = 0;; ++passes) {
        if (PipeCreatedOK()) return true;
        if (passes * kPassMs > Ms) return false;
        pumpAndSleep();
    }
}

bool TPipeServer::Activate() {
    if (Active()) return true;
    const QString path = PipeSocketPath(FPipeName, true);
    if (path.isEmpty() || FPipeName.isEmpty()) {
        SetLastOSError(oserr::FileNotFound);
        return false;
    }
    auto owner = std::make_unique<TNamedMutex>(FPipeName + QStringLiteral(".server"));
    if (!owner->TryAcquire()) {
        SetLastOSError(oserr::AlreadyExists);
        return false;
    }
    const QByteArray encoded = fsname::Encode(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(encoded.size()) >= sizeof(address.sun_path)) {
        SetLastOSErrorFromErrno(ENAMETOOLONG);
        return false;
    }
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    // Whoever holds the mutex owns the name: a socket file still there was left by an owner that
    // ended.
    ::unlink(encoded.constData());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return SetLastOSErrorFromErrno(errno), false;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, kBacklog) != 0) {
        const int err = errno;
        ::close(fd);
        SetLastOSErrorFromErrno(err);
        return false;
    }
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        const int err = errno;
        ::close(fd);
        SetLastOSErrorFromErrno(err);
        return false;
    }
    {
        std::lock_guard lock(FLock);
        FOwner = std::move(owner);
        FListen = fd;
        FWake = wake;
        FStop = false;
        FInShutDown = false;
    }
    FThread = std::thread([this] { Run(); });
    SetLastOSError(0);
    return true;
}

void TPipeServer::Wake() {
    const uint64_t one = 1;
    if (FWake >= 0) (void)!::write(FWake, &one, sizeof(one));
}

void TPipeServer::Deactivate() {
    {
        std::lock_guard lock(FLock);
        if (FListen < 0) return;
        FInShutDown = true;
        Wake();
    }
    // The clients get their time to go away; the server's thread keeps serving them quietly.
    for (int waited = 0; waited <= PipeDeactivateWaitMs && ClientCount() > 0; waited += PipeDeactivatePassMs)
        gDeactivateWait.load()(PipeDeactivatePassMs);
    {
        std::lock_guard lock(FLock);
        FStop = true;
        Wake();
    }
    if (FThread.joinable()) FThread.join();
    std::lock_guard lock(FLock);
    for (auto& c : FClients) ::close(c->Fd);
    FClients.clear();
    ::unlink(fsname::Encode(PipeSocketPath(FPipeName, true)).constData());
    ::close(FListen);
    ::close(FWake);
    FListen = -1;
    FWake = -1;
    FInShutDown = false;
    FOwner.reset();
}

TPipeServer::TConnection* TPipeServer::Find(uint32_t Handle) {
    for (auto it = FClients.rbegin(); it != FClients.rend(); ++it)
        if ((*it)->Handle == Handle) return it->get();
    return nullptr;
}

bool TPipeServer::Write(uint32_t Pipe, const void* Buffer, int64_t Size) {
    if (Size < 0 || Size > MaxPipeMessage) {
        SetLastOSError(oserr::InvalidParameter);
        return false;
    }
    std::lock_guard lock(FLock);
    TConnection* c = Find(Pipe);
    if (!c) {
        SetLastOSError(oserr::InvalidHandle);
        return false;
    }
    c->Queue.push_back(FramePipeMessage(Buffer, Size));
    Wake();
    return true;
}

bool TPipeServer::Broadcast(const void* Buffer, int64_t Size) {
    std::vector<uint32_t> pipes = ClientPipes();
    for (auto it = pipes.rbegin(); it != pipes.rend(); ++it)
        if (!Write(*it, Buffer, Size)) return false;
    return true;
}

bool TPipeServer::Hangup(uint32_t Pipe) {
    std::lock_guard lock(FLock);
    TConnection* c = Find(Pipe);
    if (!c) return false;
    ::shutdown(c->Fd, SHUT_RDWR);
    Wake();
    return true;
}

void TPipeServer::ClearWriteQueues() {
    std::lock_guard lock(FLock);
    for (auto& c : FClients) {
        // A message half on the wire must be finished, or the stream would lose its framing.
        const size_t keep = c->SentOfFront > 0 && !c->Queue.empty() ? 1 : 0;
        c->Queue.erase(c->Queue.begin() + qsizetype(keep), c->Queue.end());
    }
}

bool TPipeServer::WaitUntilWriteQueuesEmpty(int MaxWaitSecs) {
    for (int pass = 0; pass < MaxWaitSecs * 20; ++pass) {
        {
            std::lock_guard lock(FLock);
            if (std::all_of(FClients.begin(), FClients.end(), [](const auto& c) { return c->Queue.empty(); }))
                return true;
        }
        pumpAndSleep();
    }
    return false;
}

void TPipeServer::LimitWriteQueues(int Limit) {
    std::lock_guard lock(FLock);
    for (auto& c : FClients) {
        const size_t started = c->SentOfFront > 0 ? 1 : 0;
        while (c->Queue.size() > size_t(std::max(Limit, 0)) && c->Queue.size() > started)
            c->Queue.erase(c->Queue.begin() + qsizetype(started));
    }
}

bool TPipeServer::PeerCredentials(uint32_t Pipe, uint32_t& Uid, uint32_t& Gid) const {
    std::lock_guard lock(FLock);
    for (const auto& c : FClients) {
        if (c->Handle != Pipe) continue;
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(c->Fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
        Uid = cred.uid;
        Gid = cred.gid;
        return true;
    }
    return false;
}

std::vector<uint32_t> TPipeServer::ClientPipes() const {
    std::lock_guard lock(FLock);
    std::vector<uint32_t> pipes;
    for (const auto& c : FClients) pipes.push_back(c->Handle);
    return pipes;
}

int TPipeServer::ClientCount() const {
    std::lock_guard lock(FLock);
    return int(FClients.size());
}

uint32_t TPipeServer::Clients(int Index) const {
    std::lock_guard lock(FLock);
    return Index >= 0 && size_t(Index) < FClients.size() ? FClients[size_t(Index)]->Handle : 0;
}

void TPipeServer::DropClient(uint32_t Handle, bool Quiet) {
    {
        std::lock_guard lock(FLock);
        auto it = std::find_if(FClients.begin(), FClients.end(), [Handle](const auto& c) { return c->Handle == Handle; });
        if (it == FClients.end()) return;
        ::close((*it)->Fd);
        FClients.erase(it);
    }
    if (!Quiet && OnPipeDisconnect) OnPipeDisconnect(Handle);
}

namespace {
constexpr int kInvalidData = 13;  // a length above the limit: the stream cannot be trusted
// The Windows code of a failed socket call on a server connection; the client's going away is the
// pipe's end.
int serverConnectionError(int Errno) {
    if (Errno == EPIPE || Errno == ECONNRESET || Errno == ENOTCONN) return PipeBrokenOnServer;
    return WindowsErrorFromErrno(Errno);
}
}  // namespace

bool TPipeServer::FlushFront(TConnection& C, std::vector<uint32_t>& Sent, int& Error) {
    while (!C.Queue.empty()) {
        const QByteArray& front = C.Queue.front();
        const ssize_t sent = ::send(C.Fd, front.constData() + C.SentOfFront, size_t(front.size() - C.SentOfFront),
                                    MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            Error = serverConnectionError(errno);
            return false;
        }
        C.SentOfFront += sent;
        if (C.SentOfFront < front.size()) return true;
        // The frame's length field is not part of the message.
        Sent.push_back(uint32_t(front.size() - 4));
        C.Queue.pop_front();
        C.SentOfFront = 0;
    }
    return true;
}

void TPipeServer::Run() {
    int listenFd, wake;
    {
        std::lock_guard lock(FLock);
        listenFd = FListen;
        wake = FWake;
    }
    std::vector<char> chunk(kReadChunk);
    for (;;) {
        std::vector<pollfd> fds{{listenFd, POLLIN, 0}, {wake, POLLIN, 0}};
        std::vector<uint32_t> handles;
        bool quiet = false;
        {
            std::lock_guard lock(FLock);
            if (FStop) return;
            // While deactivating: no new client, no event.
            quiet = FInShutDown;
            if (quiet) fds[0].events = 0;
            for (auto& c : FClients) {
                fds.push_back({c->Fd, short(POLLIN | (c->Queue.empty() ? 0 : POLLOUT)), 0});
                handles.push_back(c->Handle);
            }
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            (void)!::read(wake, &count, sizeof(count));
        }
        {
            // A deactivation that began while this thread waited silences what the wait brought.
            std::lock_guard lock(FLock);
            if (FStop) return;
            quiet = FInShutDown;
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            const uint32_t handle = handles[i - 2];
            const int fd = fds[i].fd;
            bool broken = false;
            int error = PipeBrokenOnServer;
            std::vector<QByteArray> messages;
            std::vector<uint32_t> sentSizes;
            if (fds[i].revents & POLLOUT) {
                std::lock_guard lock(FLock);
                if (TConnection* c = Find(handle)) broken = !FlushFront(*c, sentSizes, error);
            }
            if (OnPipeSent && !quiet)
                for (uint32_t size : sentSizes) OnPipeSent(handle, size);
            if (!broken && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                for (;;) {
                    const ssize_t got = ::recv(fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
                    if (got < 0 && errno == EINTR) continue;
                    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                    if (got <= 0) {
                        if (got < 0) error = serverConnectionError(errno);
                        broken = true;
                        break;
                    }
                    std::lock_guard lock(FLock);
                    TConnection* c = Find(handle);
                    if (!c || !c->Reader.Feed(chunk.data(), size_t(got), messages)) {
                        // A length above the limit: this connection's stream cannot be trusted.
                        if (c) qWarning("pipe %s: a client announced a message above the limit; closed",
                                        qPrintable(FPipeName));
                        error = kInvalidData;
                        broken = true;
                        break;
                    }
                }
            }
            for (const QByteArray& message : messages)
                if (!message.isEmpty() && OnPipeMessage && !quiet) OnPipeMessage(handle, message);
            if (broken && error != PipeBrokenOnServer && OnPipeError && !quiet) OnPipeError(handle, pcWorker, error);
            if (broken) DropClient(handle, quiet);
        }
        if (!quiet && (fds[0].revents & POLLIN)) {
            for (;;) {
                const int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (client < 0) break;
                if (!PipePeerTrusted(client, AcceptServiceGroup)) {
                    qWarning("pipe %s: refused a client of another user", qPrintable(FPipeName));
                    ::close(client);
                    continue;
                }
                auto connection = std::make_unique<TConnection>();
                connection->Fd = client;
                connection->Handle = NextPipeConnectionNumber();
                const uint32_t handle = connection->Handle;
                {
                    std::lock_guard lock(FLock);
                    FClients.push_back(std::move(connection));
                }
                if (OnPipeConnect) OnPipeConnect(handle);
            }
        }
    }
}
