/*
 * Serves a local pipe from one thread that polls the listening socket, an eventfd and the clients'
 * sockets. Activate takes the name's mutex, binds the socket file and starts the thread. Calls
 * such as Write change the shared state under FLock and then wake the thread, which sends,
 * receives, accepts and queues the resulting events for the GUI thread. While the thread runs,
 * connections leave the list only on it, so it may use one without the lock. Deactivate silences
 * the events, gives the clients time to go, joins the thread and only then frees the descriptors,
 * the file and the mutex.
 */
#include "platform/pipe_server.h"

#include "platform/file_names.h"
#include "platform/named_mutex.h"
#include "platform/os_error.h"
#include "platform/pipe_client.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <system_error>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int kBacklog = 64;
// WaitUntilWriteQueuesEmpty counts 20 passes to the second, so its factor has to change together
// with this value.
constexpr int kPassMs = 50;
constexpr size_t kReadChunk = 65536;

// Lets the GUI thread's waiting events run while it waits.
void pumpAndSleep() {
    ProcessPipeEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(kPassMs));
}

void realDeactivateWait(int Ms) {
    ProcessPipeEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

std::atomic<TPipeDeactivateWait> gDeactivateWait{realDeactivateWait};

}  // namespace

// A null Wait brings the real one back. The pointer is atomic because Deactivate loads it anew for
// each pass.
void SetPipeDeactivateWait(TPipeDeactivateWait Wait) { gDeactivateWait.store(Wait ? Wait : realDeactivateWait); }

TPipeServer::TPipeServer() {
    if (!PipeOnGuiThread()) throw std::runtime_error("Must be in main thread to create a TPipeServer.");
}

// Asked when an event runs, not when it is queued, so events raised before a shutdown are dropped
// as well. It takes FLock, and without an installed queue an event runs inside the Raise call:
// raise only with FLock released.
bool TPipeServer::Silenced() const {
    std::lock_guard lock(FLock);
    return FListen < 0 || FInShutDown;
}

void TPipeServer::RaiseConnect(uint32_t Pipe) {
    FEvents.Add([this, Pipe] {
        if (Silenced()) return;
        // The handler is copied before the call, so one that replaces or clears OnPipeConnect does
        // not destroy the function it is running in. The other events do the same.
        if (const auto event = OnPipeConnect) event(Pipe);
    });
}

void TPipeServer::RaiseDisconnect(uint32_t Pipe) {
    FEvents.Add([this, Pipe] {
        if (Silenced()) return;
        if (const auto event = OnPipeDisconnect) event(Pipe);
    });
}

void TPipeServer::RaiseMessage(uint32_t Pipe, QByteArray Message) {
    FEvents.Add([this, Pipe, Message = std::move(Message)] {
        if (Silenced()) return;
        if (const auto event = OnPipeMessage) event(Pipe, Message);
    });
}

void TPipeServer::RaiseSent(uint32_t Pipe, uint32_t Size) {
    FEvents.Add([this, Pipe, Size] {
        if (Silenced()) return;
        if (const auto event = OnPipeSent) event(Pipe, Size);
    });
}

void TPipeServer::RaiseError(uint32_t Pipe, int32_t Code) {
    FEvents.Add([this, Pipe, Code] {
        if (Silenced()) return;
        if (const auto event = OnPipeError) event(Pipe, pcWorker, Code);
    });
}

// The server's thread works on this object, so it has to be joined before the members go.
TPipeServer::~TPipeServer() { Deactivate(); }

void TPipeServer::SetPipeName(const QString& Name) {
    // Deactivate works out the socket path from FPipeName again to remove the file; a name changed
    // in between would leave the old file behind.
    if (Active()) throw EPipeException("Cannot change property while server is active!");
    CheckPipeName(Name);
    FPipeName = Name;
}

bool TPipeServer::Active() const {
    std::lock_guard lock(FLock);
    // The descriptor is the mark of an active server and stays set until the end of Deactivate, so
    // a server that is shutting down still counts as active, while PipeCreatedOK already answers
    // false.
    return FListen >= 0;
}

bool TPipeServer::PipeCreatedOK() const {
    std::lock_guard lock(FLock);
    return FListen >= 0 && !FStop && !FInShutDown;
}

bool TPipeServer::WaitUntilActive(int Ms) const {
    for (int passes = 0;; ++passes) {
        if (PipeCreatedOK()) return true;
        // The state is looked at before the time. With Ms = 100 the passes at 0, 50 and 100 sleep
        // and the one at 150 gives up; with Ms = 0 there is still one sleep and a second look.
        if (passes * kPassMs > Ms) return false;
        pumpAndSleep();
    }
}

namespace {

// Gives the bound socket file at Path its rights before anyone can connect: 0600, or 0660 with the
// service's group. False with errno when the file cannot be given them.
bool setSocketRights(const QByteArray& Path, bool ServiceGroup) {
    mode_t mode = 0600;
    if (ServiceGroup) {
        group entry{};
        group* found = nullptr;
        std::vector<char> text(16384);
        const QByteArray name = ServicePipeGroupName();
        if (::getgrnam_r(name.constData(), &entry, text.data(), text.size(), &found) == 0 && found) {
            // An owner of -1 leaves the owner as it is. The group changes before the mode is
            // widened, so the file's first group never gets the rights of 0660.
            if (::lchown(Path.constData(), uid_t(-1), found->gr_gid) == 0)
                mode = 0660;
            else
                qWarning("pipe socket %s: cannot give it the group %s; only its owner may use it", Path.constData(),
                         name.constData());
        } else {
            qWarning("pipe socket %s: there is no group %s; only its owner may use it", Path.constData(),
                     name.constData());
        }
    }
    // The folder is this process's own (NamedMutexFolder): nobody can put anything else there.
    if (::chmod(Path.constData(), mode) != 0) return false;
    struct stat info {};
    if (::lstat(Path.constData(), &info) != 0) return false;
    // The rights are read back and must match exactly. lstat has succeeded by now and left no
    // error code, so errno is set by hand for Activate to report.
    if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 07777) != mode) {
        errno = EACCES;
        return false;
    }
    return true;
}

}  // namespace

bool TPipeServer::Activate() {
    if (Active()) return true;
    const QString path = PipeSocketPath(FPipeName, true);
    if (path.isEmpty() || FPipeName.isEmpty()) {
        SetLastOSError(oserr::FileNotFound);
        return false;
    }
    // Kept in a local until the server's state is filled in, so each early return below also gives
    // up the name.
    auto owner = std::make_unique<TNamedMutex>(FPipeName + QStringLiteral(".server"));
    if (!owner->TryAcquire()) {
        SetLastOSError(oserr::AlreadyExists);
        return false;
    }
    const QByteArray encoded = fsname::Encode(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its closing zero, which the zeroed address supplies. On Linux
    // sun_path has 108 bytes, so the longest encoded path is 107; the bytes count, not the
    // characters.
    if (size_t(encoded.size()) >= sizeof(address.sun_path)) {
        SetLastOSErrorFromErrno(ENAMETOOLONG);
        return false;
    }
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    // Whoever holds the mutex owns the name: a socket file still there was left by an owner that
    // ended.
    ::unlink(encoded.constData());
    // Non-blocking, so that accept4 in AcceptClients reports an empty queue instead of holding up
    // the thread that serves everyone else.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return SetLastOSErrorFromErrno(errno), false;
    // A socket that is bound but does not listen refuses every connection: its rights are set in
    // between, so no client ever meets wider ones.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        !setSocketRights(encoded, AcceptServiceGroup) || ::listen(fd, kBacklog) != 0) {
        // Saved at once, because close and unlink may overwrite errno.
        const int err = errno;
        ::close(fd);
        ::unlink(encoded.constData());
        SetLastOSErrorFromErrno(err);
        return false;
    }
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(encoded.constData());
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
        // The limits are copied once per activation and raised to at least 1. The thread reads
        // these copies without the lock, so they must be in place before it starts and must not
        // change while it runs; new settings count from the next Activate.
        FSilentMs = std::max(FirstMessageTimeoutMs, 1);
        FMaxSilent = std::max(MaxSilentClients, 1);
        FMaxClients = std::max(MaxClients, 1);
    }
    try {
        FThread = std::thread([this] { Run(); });
    } catch (const std::system_error& e) {
        // No thread to be had (a process or memory limit): the pipe stays closed, the program goes on.
        std::lock_guard lock(FLock);
        ::close(FListen);
        ::close(FWake);
        ::unlink(encoded.constData());
        // With the descriptor back at -1 the server counts as inactive, so Activate may be tried
        // again.
        FListen = -1;
        FWake = -1;
        FOwner.reset();
        SetLastOSErrorFromErrno(e.code().value() > 0 ? e.code().value() : EAGAIN);
        return false;
    }
    SetLastOSError(0);
    return true;
}

// Called with FLock held, which keeps Deactivate from closing the eventfd between the test and the
// write. Several wakes before the thread reads add up to one, and that is enough, since each pass
// looks at the whole state again.
void TPipeServer::Wake() {
    const uint64_t one = 1;
    if (FWake >= 0) (void)!::write(FWake, &one, sizeof(one));
}

void TPipeServer::Deactivate() {
    {
        std::lock_guard lock(FLock);
        if (FListen < 0) return;
        // From here on events are dropped. The wake makes the thread build its poll set anew, now
        // without taking new clients.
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
    // FLock must be free here: the thread needs it to see FStop, and a join under the lock would
    // never end.
    if (FThread.joinable()) FThread.join();
    // What happened before the end raises nothing any more.
    FEvents.Clear();
    std::lock_guard lock(FLock);
    for (auto& c : FClients) ::close(c->Fd);
    FClients.clear();
    ::unlink(fsname::Encode(PipeSocketPath(FPipeName, true)).constData());
    ::close(FListen);
    ::close(FWake);
    FListen = -1;
    FWake = -1;
    FInShutDown = false;
    // The mutex goes last, after the socket file. Released earlier, it would let a new server bind
    // the same path, and the unlink above would then remove that server's file.
    FOwner.reset();
}

// The caller holds FLock. The newest connections are searched first; null means the client has
// gone.
TPipeServer::TConnection* TPipeServer::Find(uint32_t Handle) {
    for (auto it = FClients.rbegin(); it != FClients.rend(); ++it)
        if ((*it)->Handle == Handle) return it->get();
    return nullptr;
}

bool TPipeServer::Write(uint32_t Pipe, const void* Buffer, int64_t Size) {
    // Zero is a valid size and sends an empty message. The upper limit is the one at which the
    // reader on the other end breaks off the connection.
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
    // The bytes are copied into the frame, so the caller's buffer is free on return. True means
    // queued; RaiseSent follows once the whole frame has been handed to the socket.
    c->Queue.push_back(FramePipeMessage(Buffer, Size));
    Wake();
    return true;
}

bool TPipeServer::Broadcast(const void* Buffer, int64_t Size) {
    // Works on a snapshot, newest client first. A client that leaves before its turn makes Write
    // fail and ends the round, so false does not mean that nobody got the message.
    std::vector<uint32_t> pipes = ClientPipes();
    for (auto it = pipes.rbegin(); it != pipes.rend(); ++it)
        if (!Write(*it, Buffer, Size)) return false;
    return true;
}

bool TPipeServer::Hangup(uint32_t Pipe) {
    std::lock_guard lock(FLock);
    // The socket is only shut down here. The thread then meets the end of the stream, closes the
    // descriptor and raises the disconnect, which keeps removal on that thread.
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
    // Two seconds are 40 passes of 50 ms, plus the time the pumped events take; with 0 the answer
    // is false without a look at the queues. No clients at all counts as empty. An empty queue
    // means handed to the socket, not read by the client.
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
        // Drops the oldest messages first, but not one that is partly sent. With Limit 2 and five
        // waiting, the first three go; with Limit 0 and a started front, that one stays. A
        // negative Limit counts as 0.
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
        // The kernel recorded these when the client connected, so a later change of user in that
        // process does not show. Uid and Gid stay untouched when the answer is false.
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
    // No connection has the number 0, so it can stand for a bad index. Indexes shift when an
    // earlier client leaves; the number does not.
    return Index >= 0 && size_t(Index) < FClients.size() ? FClients[size_t(Index)]->Handle : 0;
}

void TPipeServer::DropClient(uint32_t Handle, bool Quiet) {
    {
        std::lock_guard lock(FLock);
        auto it = std::find_if(FClients.begin(), FClients.end(), [Handle](const auto& c) { return c->Handle == Handle; });
        // A client already gone raises no second disconnect. The descriptor is closed under the
        // lock together with the removal, so no other call can reach a descriptor number the
        // system has since given to something else.
        if (it == FClients.end()) return;
        ::close((*it)->Fd);
        FClients.erase(it);
    }
    if (!Quiet) RaiseDisconnect(Handle);
}

namespace {
constexpr int kInvalidData = 13;  // a length above the limit: the stream cannot be trusted
// The Windows code of a failed socket call on a server connection; the client's going away is the
// pipe's end.
int serverConnectionError(int Errno) {
    // All three mean that the client went away, which callers report as a disconnect and not as an
    // error.
    if (Errno == EPIPE || Errno == ECONNRESET || Errno == ENOTCONN) return PipeBrokenOnServer;
    return WindowsErrorFromErrno(Errno);
}
}  // namespace

// Called with FLock held, because Write adds to the same queue. True means that the connection
// still works, not that everything was sent.
bool TPipeServer::FlushFront(TConnection& C, std::vector<uint32_t>& Sent, int& Error) {
    while (!C.Queue.empty()) {
        const QByteArray& front = C.Queue.front();
        // MSG_DONTWAIT keeps a slow client from blocking the thread while it holds the lock;
        // without MSG_NOSIGNAL a send to a client that has gone would raise SIGPIPE in the whole
        // process.
        const ssize_t sent = ::send(C.Fd, front.constData() + C.SentOfFront, size_t(front.size() - C.SentOfFront),
                                    MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            Error = serverConnectionError(errno);
            return false;
        }
        C.SentOfFront += sent;
        // A 1000-byte message is a frame of 1004. If the socket takes 600, SentOfFront stays at
        // 600 and the next POLLOUT sends the other 404; only then is 1000 reported.
        if (C.SentOfFront < front.size()) return true;
        // The frame's length field is not part of the message.
        Sent.push_back(uint32_t(front.size() - 4));
        C.Queue.pop_front();
        C.SentOfFront = 0;
    }
    return true;
}

// Runs without FLock and reads until the socket is empty or fails. Messages completed before a
// failure stay in Messages, so the caller can still deliver them ahead of the disconnect.
bool TPipeServer::Receive(TConnection& C, std::vector<QByteArray>& Messages, int& Error) {
    char chunk[kReadChunk];
    for (;;) {
        const ssize_t got = ::recv(C.Fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        // A result of 0 is the orderly end of the stream and sets no errno, so the code is chosen
        // by hand.
        if (got <= 0) {
            Error = got < 0 ? serverConnectionError(errno) : PipeBrokenOnServer;
            return false;
        }
        const size_t before = Messages.size();
        if (!C.Reader.Feed(chunk, size_t(got), Messages)) {
            // A length above the limit: this connection's stream cannot be trusted.
            qWarning("pipe %s: a client announced a message above the limit; closed", qPrintable(FPipeName));
            Error = kInvalidData;
            return false;
        }
        // Any complete message counts as a greeting, the empty one too. Part of a message does
        // not, so a client that never finishes its first one still runs into its deadline.
        if (Messages.size() > before) C.Greeted = true;
    }
}

bool TPipeServer::CrowdWarningDue() {
    const auto now = std::chrono::steady_clock::now();
    // At most one warning in ten seconds, shared by the timeouts in Run and the crowding in
    // AcceptClients. The zero time means none was given yet; it needs its own test because the
    // steady clock may itself stand below ten seconds.
    if (FLastCrowdWarning != std::chrono::steady_clock::time_point{} && now - FLastCrowdWarning < std::chrono::seconds(10))
        return false;
    FLastCrowdWarning = now;
    return true;
}

bool TPipeServer::AcceptClients(bool Quiet) {
    for (;;) {
        const int client = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // The client stays queued; trying again at once would only spin.
                if (FAcceptFailures.fetch_add(1) == 0)
                    qWarning("pipe %s: no descriptor left to take a client; pausing", qPrintable(FPipeName));
                // Tells Run to let the listening socket rest; every other way out answers true.
                return false;
            }
            return true;  // nobody waiting (or a client that went before it was taken)
        }
        // The owner is checked before a single byte of the client is read.
        if (!PipePeerTrusted(client, AcceptServiceGroup)) {
            qWarning("pipe %s: refused a client of another user", qPrintable(FPipeName));
            ::close(client);
            continue;
        }
        auto connection = std::make_unique<TConnection>();
        connection->Fd = client;
        connection->SilentUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(FSilentMs);
        // What it brought along counts already: a client that greets as it connects always gets in.
        std::vector<QByteArray> messages;
        int error = PipeBrokenOnServer;
        // The connection is not in the list yet, so no other thread can see it. A client that
        // wrote and closed at once comes back broken but with messages, and is still taken so that
        // they are delivered.
        bool broken = !Receive(*connection, messages, error);
        int silent = 0, count = 0;
        uint32_t oldestSilent = 0;
        {
            std::lock_guard lock(FLock);
            count = int(FClients.size());
            std::chrono::steady_clock::time_point oldest = std::chrono::steady_clock::time_point::max();
            for (const auto& c : FClients) {
                if (c->Greeted) continue;
                ++silent;
                // All deadlines are the accept time plus the same FSilentMs, so the earliest
                // belongs to the client that has waited longest.
                if (c->SilentUntil < oldest) {
                    oldest = c->SilentUntil;
                    oldestSilent = c->Handle;
                }
            }
        }
        if (count >= FMaxClients || (broken && messages.empty())) {
            if (!broken) qWarning("pipe %s: refused a client: too many clients", qPrintable(FPipeName));
            ::close(client);
            continue;
        }
        // Only a silent newcomer pushes one out. With FMaxSilent at 4 and four silent clients, the
        // oldest goes and the count stays at four; a client that has greeted passes by this limit.
        if (!connection->Greeted && silent >= FMaxSilent && oldestSilent != 0) {
            // The one that has waited longest makes room: a newcomer greets at once, a flood of
            // silent ones only pushes each other out.
            if (CrowdWarningDue())
                qWarning("pipe %s: too many clients that have said nothing yet; closing the oldest",
                         qPrintable(FPipeName));
            DropClient(oldestSilent, Quiet);
        }
        connection->Handle = NextPipeConnectionNumber();
        const uint32_t handle = connection->Handle;
        {
            std::lock_guard lock(FLock);
            // Listed before the connect event, so that a handler can already write to the new
            // pipe.
            FClients.push_back(std::move(connection));
        }
        if (!Quiet) {
            RaiseConnect(handle);
            for (QByteArray& message : messages)
                if (!message.isEmpty()) RaiseMessage(handle, std::move(message));
            if (broken && error != PipeBrokenOnServer) RaiseError(handle, error);
        }
        // A broken client was listed first all the same, so its events come complete and in order:
        // connect, messages, error if there is one, disconnect.
        if (broken) DropClient(handle, Quiet);
    }
}

void TPipeServer::Run() {
    using clock = std::chrono::steady_clock;
    int listenFd, wake;
    {
        std::lock_guard lock(FLock);
        // Copied once: both descriptors stay the same until Deactivate has joined this thread.
        listenFd = FListen;
        wake = FWake;
    }
    // While the process is out of descriptors the listening socket rests.
    clock::time_point acceptResumes{};
    std::chrono::milliseconds acceptPause{0};
    for (;;) {
        // Rebuilt in each pass. Entries 0 and 1 are fixed and client i sits at i - 2 in handles,
        // so a client must enter both lists or neither.
        std::vector<pollfd> fds{{listenFd, POLLIN, 0}, {wake, POLLIN, 0}};
        std::vector<uint32_t> handles;
        std::vector<uint32_t> timedOut;
        bool quiet = false;
        clock::time_point wakeAt = clock::time_point::max();
        const clock::time_point now = clock::now();
        {
            std::lock_guard lock(FLock);
            if (FStop) return;
            // While deactivating: no new client, no event.
            quiet = FInShutDown;
            for (auto& c : FClients) {
                if (!c->Greeted) {
                    if (c->SilentUntil <= now) {
                        // Only noted here, because DropClient takes FLock itself and erases from
                        // the list being walked.
                        timedOut.push_back(c->Handle);
                        continue;
                    }
                    wakeAt = std::min(wakeAt, c->SilentUntil);
                }
                // POLLOUT is asked for only while something is queued; an idle socket is nearly
                // always writable and would make poll return at once, over and over.
                fds.push_back({c->Fd, short(POLLIN | (c->Queue.empty() ? 0 : POLLOUT)), 0});
                handles.push_back(c->Handle);
            }
        }
        for (uint32_t handle : timedOut) {
            if (CrowdWarningDue())
                qWarning("pipe %s: a client said nothing within %d ms; closed", qPrintable(FPipeName), FSilentMs);
            DropClient(handle, quiet);
        }
        const bool resting = now < acceptResumes;
        if (quiet || resting) fds[0].events = 0;
        if (resting) wakeAt = std::min(wakeAt, acceptResumes);
        // -1 waits without limit. A deadline is rounded up, so 20.3 ms becomes 21; rounded down,
        // poll would return early and the loop would spin until the deadline came.
        int timeout = -1;
        if (wakeAt != clock::time_point::max())
            timeout = int(std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now).count());
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The read sets the counter back to zero; left alone, it would end every later poll at
        // once.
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
            bool broken = false;
            int error = PipeBrokenOnServer;
            std::vector<QByteArray> messages;
            std::vector<uint32_t> sentSizes;
            TConnection* c = nullptr;
            {
                std::lock_guard lock(FLock);
                // Looked up by number, because positions in the list shift as clients are dropped
                // in this loop.
                c = Find(handle);
                if (c && (fds[i].revents & POLLOUT)) broken = !FlushFront(*c, sentSizes, error);
            }
            // Connections leave the list only on this thread, so c stays valid here.
            if (!c) continue;
            if (!quiet)
                for (uint32_t size : sentSizes) RaiseSent(handle, size);
            // A hangup or error also goes through Receive: recv first hands out what is still
            // buffered and then reports the end or the failure. After a failed send nothing more
            // is read.
            if (!broken && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) broken = !Receive(*c, messages, error);
            for (QByteArray& message : messages)
                if (!message.isEmpty() && !quiet) RaiseMessage(handle, std::move(message));
            if (broken && error != PipeBrokenOnServer && !quiet) RaiseError(handle, error);
            if (broken) DropClient(handle, quiet);
        }
        // Accepting comes last: new clients have no entry in this pass's fds and are polled from
        // the next one, and places freed above already count.
        if (!quiet && (fds[0].revents & POLLIN)) {
            if (AcceptClients(quiet)) {
                acceptPause = std::chrono::milliseconds(0);
            } else {
                // Repeated failures pause for 50, 100, 200, 400, 800 and then 1000 ms. A round
                // that ends normally sets the pause back to 0, while connected clients are served
                // throughout.
                acceptPause = std::min(std::max(acceptPause * 2, std::chrono::milliseconds(50)),
                                       std::chrono::milliseconds(1000));
                acceptResumes = clock::now() + acceptPause;
            }
        }
    }
}
