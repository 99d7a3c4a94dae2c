/*
 * Closes descriptors on background threads fed by one queue. Release puts a descriptor in the
 * queue and wakes a thread through Work; CloseWaiting takes it from the front and closes it with
 * the mutex released. One mutex guards the queue, the counters and the flags, and Idle tells
 * waiting callers that nothing is queued or being closed by a thread.
 */
#include "platform/replaced_files.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Holds waiting beyond this are closed by the caller: free space never lags far behind, and the
// process keeps few descriptors open.
constexpr size_t kMostWaiting = 256;
// Closing threads: a device that frees blocks one request at a time works on several at once.
constexpr int kClosers = 4;

class TReleaser {
public:
    ~TReleaser() {
        {
            std::lock_guard lock(Mutex);
            Stopping = true;
        }
        Work.notify_all();
        for (std::thread& t : Threads) t.join();
        for (const int fd : Waiting) ::close(fd);
    }

    void Release(int Fd) {
        {
            std::unique_lock lock(Mutex);
            if (Waiting.size() < kMostWaiting && !Stopping) {
                // Started under the mutex by the first queued hold, so two callers cannot both
                // start them.
                if (Threads.empty()) {
                    for (int i = 0; i < kClosers; ++i) Threads.emplace_back([this] { CloseWaiting(); });
                }
                Waiting.push_back(Fd);
                lock.unlock();
                Work.notify_one();
                return;
            }
        }
        ::close(Fd);
        std::lock_guard lock(Mutex);
        ++Closed;
    }

    void WaitForAll() {
        std::unique_lock lock(Mutex);
        // With holds queued while paused, this waits until Pause(false) lets the threads go on.
        Idle.wait(lock, [this] { return Waiting.empty() && Closing == 0; });
    }

    uint64_t ClosedSoFar() {
        std::lock_guard lock(Mutex);
        return Closed;
    }

    void Pause(bool On) {
        {
            std::lock_guard lock(Mutex);
            Paused = On;
        }
        Work.notify_all();
    }

private:
    void CloseWaiting() {
        std::unique_lock lock(Mutex);
        for (;;) {
            Work.wait(lock, [this] { return Stopping || (!Waiting.empty() && !Paused); });
            // Empty here means Stopping ended the wait: a thread leaves only after the queue is
            // drained, paused or not.
            if (Waiting.empty()) return;
            const int fd = Waiting.front();
            Waiting.pop_front();
            // Counted before the unlock, or WaitForAll could see an empty queue while this close
            // still runs.
            ++Closing;
            lock.unlock();
            ::close(fd);
            lock.lock();
            --Closing;
            ++Closed;
            if (Waiting.empty() && Closing == 0) Idle.notify_all();
        }
    }

    std::mutex Mutex;
    std::condition_variable Work, Idle;
    std::deque<int> Waiting;
    int Closing = 0;
    uint64_t Closed = 0;
    bool Stopping = false;
    bool Paused = false;
    std::vector<std::thread> Threads;
};

TReleaser& Releaser() {
    static TReleaser releaser;
    return releaser;
}

}  // namespace

namespace replacedfiles {

void Release(int fd) {
    // renameOver passes -1 when it held no old file.
    if (fd >= 0) Releaser().Release(fd);
}

void WaitForReleases() { Releaser().WaitForAll(); }

uint64_t ReleasedSoFar() { return Releaser().ClosedSoFar(); }

void PauseReleasesForTest(bool On) { Releaser().Pause(On); }

}  // namespace replacedfiles
