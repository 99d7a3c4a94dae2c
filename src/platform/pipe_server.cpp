#include "platform/pipe_server.h"

#include "platform/named_mutex.h"
#include "platform/os_error.h"
#include "platform/pipe_client.h"
#include "platform/file_names.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int kBacklog = 16;

}  // namespace

TPipeServer::TPipeServer() = default;

TPipeServer::~TPipeServer() { Deactivate(); }

bool TPipeServer::Active() const {
    std::lock_guard lock(FLock);
    return FListen >= 0;
}

bool TPipeServer::Activate() {
    if (Active()) return true;
    const QString folder = NamedMutexFolder();
    if (folder.isEmpty() || FPipeName.isEmpty()) {
        SetLastOSError(oserr::FileNotFound);
        return false;
    }
    auto owner = std::make_unique<TNamedMutex>(FPipeName + QStringLiteral(".server"));
    if (!owner->TryAcquire()) {
        SetLastOSError(oserr::AlreadyExists);
        return false;
    }
    const QByteArray path = fsname::Encode(folder + FPipeName);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof(address.sun_path)) {
        SetLastOSErrorFromErrno(ENAMETOOLONG);
        return false;
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    // Whoever holds the mutex owns the name: a socket file still there was left by an owner that
    // ended.
    ::unlink(path.constData());
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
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
    }
    FThread = std::thread([this] { Run(); });
    SetLastOSError(0);
    return true;
}

void TPipeServer::Deactivate() {
    {
        std::lock_guard lock(FLock);
        if (FListen < 0) return;
        FStop = true;
        const uint64_t one = 1;
        (void)!::write(FWake, &one, sizeof(one));
    }
    if (FThread.joinable()) FThread.join();
    std::lock_guard lock(FLock);
    for (int fd : FClients) ::close(fd);
    FClients.clear();
    const QString folder = NamedMutexFolder();
    if (!folder.isEmpty()) ::unlink(fsname::Encode(folder + FPipeName).constData());
    ::close(FListen);
    ::close(FWake);
    FListen = -1;
    FWake = -1;
    FOwner.reset();
}

bool TPipeServer::Write(uint32_t Pipe, const void* Buffer, int Size) {
    std::lock_guard lock(FLock);
    if (std::find(FClients.begin(), FClients.end(), int(Pipe)) == FClients.end()) {
        SetLastOSError(oserr::InvalidHandle);
        return false;
    }
    ssize_t sent;
    do {
        sent = ::send(int(Pipe), Buffer, size_t(Size), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        SetLastOSErrorFromErrno(errno);
        return false;
    }
    return true;
}

std::vector<uint32_t> TPipeServer::ClientPipes() const {
    std::lock_guard lock(FLock);
    return std::vector<uint32_t>(FClients.begin(), FClients.end());
}

void TPipeServer::DropClient(int Fd) {
    {
        std::lock_guard lock(FLock);
        FClients.erase(std::remove(FClients.begin(), FClients.end(), Fd), FClients.end());
    }
    if (OnPipeDisconnect) OnPipeDisconnect(uint32_t(Fd));
    ::close(Fd);
}

void TPipeServer::Run() {
    int listenFd, wake;
    {
        std::lock_guard lock(FLock);
        listenFd = FListen;
        wake = FWake;
    }
    for (;;) {
        std::vector<pollfd> fds{{listenFd, POLLIN, 0}, {wake, POLLIN, 0}};
        {
            std::lock_guard lock(FLock);
            if (FStop) return;
            for (int fd : FClients) fds.push_back({fd, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            (void)!::read(wake, &count, sizeof(count));
            std::lock_guard lock(FLock);
            if (FStop) return;
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const int fd = fds[i].fd;
            // The message's full length first, so that any size arrives whole.
            const ssize_t size = ::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
            if (size < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (size <= 0) {
                DropClient(fd);
                continue;
            }
            QByteArray message(size, Qt::Uninitialized);
            const ssize_t got = ::recv(fd, message.data(), size_t(size), MSG_DONTWAIT);
            if (got <= 0) {
                DropClient(fd);
                continue;
            }
            message.truncate(got);
            if (OnPipeMessage) OnPipeMessage(uint32_t(fd), message);
        }
        if (fds[0].revents & POLLIN) {
            const int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            if (!PipePeerTrusted(client)) {
                ::close(client);
                continue;
            }
            {
                std::lock_guard lock(FLock);
                FClients.push_back(client);
            }
            if (OnPipeConnect) OnPipeConnect(uint32_t(client));
        }
    }
}
