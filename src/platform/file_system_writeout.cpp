#include "platform/file_system_writeout.h"

#include "platform/file_api.h"
#include "platform/file_names.h"
#include "platform/os_error.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The pause between two background write-outs: short enough that the flush at the end finds only
// a moment's writing left, long enough that a file system with nothing new is not asked all the time.
constexpr auto kWriteOutPause = std::chrono::milliseconds(500);

// The nearest existing folder of path, open, and its device; -1 when no folder above it exists.
int openNearestFolder(const QString& path, dev_t& device) {
    QString folder = path;
    for (;;) {
        const int fd = ::open(fsname::Encode(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            struct stat st {};
            device = ::fstat(fd, &st) == 0 ? st.st_dev : dev_t(-1);
            return fd;
        }
        const qsizetype slash = folder.lastIndexOf(u'/');
        const QString parent = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : folder.left(slash);
        if (parent == folder) return -1;
        folder = parent;
    }
}

}  // namespace

struct TFileSystemWriteOut::TState {
    struct THeld {
        dev_t Device;
        int Fd;
        // The first failure a background write-out met: errno, or 0.
        int Failure = 0;
    };
    std::mutex Lock;
    std::condition_variable Wake;
    bool Stopping = false;
    int WriteOuts = 0;
    int FailWith = 0;
    // Only added to while the thread runs, and closed once it has ended.
    std::vector<THeld> Held;
    std::thread Thread;

    void run() {
        std::unique_lock<std::mutex> lock(Lock);
        for (;;) {
            Wake.wait_for(lock, kWriteOutPause, [this] { return Stopping; });
            if (Stopping) return;
            std::vector<int> fds;
            for (const THeld& held : Held) fds.push_back(held.Fd);
            const int failWith = FailWith;
            lock.unlock();
            std::vector<int> failures(fds.size(), 0);
            for (size_t i = 0; i < fds.size(); ++i)
                if (::syncfs(fds[i]) != 0 || failWith != 0) failures[i] = failWith != 0 ? failWith : errno;
            lock.lock();
            ++WriteOuts;
            for (size_t i = 0; i < failures.size(); ++i)
                if (failures[i] != 0 && Held[i].Failure == 0) Held[i].Failure = failures[i];
        }
    }

    void stop() {
        {
            const std::lock_guard<std::mutex> guard(Lock);
            Stopping = true;
        }
        Wake.notify_all();
        if (Thread.joinable()) Thread.join();
    }
};

TFileSystemWriteOut::TFileSystemWriteOut() : S(std::make_unique<TState>()) {}

TFileSystemWriteOut::~TFileSystemWriteOut() {
    S->stop();
    for (const TState::THeld& held : S->Held) ::close(held.Fd);
}

void TFileSystemWriteOut::Add(const QStringList& paths) {
    for (const QString& path : paths) {
        dev_t device = 0;
        const int fd = openNearestFolder(path, device);
        if (fd < 0) continue;
        const std::lock_guard<std::mutex> guard(S->Lock);
        bool known = S->Stopping;
        for (const TState::THeld& held : S->Held) known = known || held.Device == device;
        if (known) {
            ::close(fd);
            continue;
        }
        S->Held.push_back({device, fd});
        if (!S->Thread.joinable()) S->Thread = std::thread([state = S.get()] { state->run(); });
    }
}

QList<TFileSystemFlush> TFileSystemWriteOut::Finish(const QStringList& paths) {
    S->stop();
    QList<TFileSystemFlush> flushed;
    std::vector<dev_t> seen;
    for (const QString& path : paths) {
        dev_t device = 0;
        int fd = openNearestFolder(path, device);
        if (fd < 0) continue;
        if (std::find(seen.begin(), seen.end(), device) != seen.end()) {
            ::close(fd);
            continue;
        }
        seen.push_back(device);
        // A file system held since it was added is flushed through that hold: a failure to write
        // out what it was given since then is told to that hold, not to one opened just now.
        int flushFd = fd, earlier = 0;
        for (const TState::THeld& held : S->Held) {
            if (held.Device != device) continue;
            flushFd = held.Fd;
            earlier = held.Failure;
            break;
        }
        int code = 0;
        if (fileapi::TestSeamFails(fileapi::TSeamOp::Flush, path)) {
            code = GetLastOSError();
        } else {
            const int rc = ::syncfs(flushFd);
            const int err = rc == 0 ? earlier : errno;
            if (err != 0) code = SetLastOSErrorFromErrno(err);
            else fileapi::TestSeamAfter(fileapi::TSeamOp::Flush, path);
        }
        ::close(fd);
        flushed.append({path, code});
    }
    return flushed;
}

int TFileSystemWriteOut::BackgroundWriteOuts() const {
    const std::lock_guard<std::mutex> guard(S->Lock);
    return S->WriteOuts;
}

void TFileSystemWriteOut::FailBackgroundWriteOutsForTest(int Errno) {
    const std::lock_guard<std::mutex> guard(S->Lock);
    S->FailWith = Errno;
}

QList<TFileSystemFlush> FlushFileSystemsOf(const QStringList& paths) { return TFileSystemWriteOut().Finish(paths); }
