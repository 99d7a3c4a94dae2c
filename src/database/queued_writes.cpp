/*
 * Add appends jobs, and work, on the one worker thread, takes them off the front and runs each
 * with Lock released, so callers can go on adding meanwhile. Lock guards the queue, the failures
 * and the thread's state. Unfinished drops only after a job's failure is stored, so whoever waits
 * for zero then finds that failure through TakeFailures.
 */
#include "database/queued_writes.h"

TQueuedWrites::~TQueuedWrites() { Stop(); }

void TQueuedWrites::Add(TJob Job, TReport OnFailure) {
    std::unique_lock<std::mutex> lock(Lock);
    // A job that adds another must not wait here: its own thread is the one that makes room, so it
    // would wait forever. AwaitIdle and Stop let that thread through for a like reason.
    if (Worker.joinable() && std::this_thread::get_id() != WorkerId)
        Room.wait(lock, [this] { return Jobs.size() < kMostWaiting; });
    Jobs.emplace_back(std::move(Job), std::move(OnFailure));
    ++Unfinished;
    if (!Worker.joinable()) {
        Stopping = false;
        Worker = std::thread([this] { work(); });
        WorkerId = Worker.get_id();
    }
    lock.unlock();
    Wake.notify_one();
}

void TQueuedWrites::AwaitIdle() {
    if (Unfinished.load(std::memory_order_acquire) == 0) return;
    std::unique_lock<std::mutex> lock(Lock);
    if (Unfinished == 0 || std::this_thread::get_id() == WorkerId) return;
    Done.wait(lock, [this] { return Unfinished == 0; });
}

std::vector<std::pair<TQueuedWrites::TReport, QString>> TQueuedWrites::TakeFailures() {
    const std::lock_guard<std::mutex> lock(Lock);
    return std::exchange(Failures, {});
}

bool TQueuedWrites::Pending() { return Unfinished.load(std::memory_order_acquire) != 0; }

bool TQueuedWrites::HasFailures() {
    const std::lock_guard<std::mutex> lock(Lock);
    return !Failures.empty();
}

void TQueuedWrites::Stop() {
    {
        std::unique_lock<std::mutex> lock(Lock);
        if (!Worker.joinable() || std::this_thread::get_id() == WorkerId) return;
        Done.wait(lock, [this] { return Unfinished == 0; });
        Stopping = true;
    }
    Wake.notify_one();
    Worker.join();
    const std::lock_guard<std::mutex> lock(Lock);
    Worker = std::thread();
    WorkerId = {};
}

void TQueuedWrites::work() {
    std::unique_lock<std::mutex> lock(Lock);
    for (;;) {
        Wake.wait(lock, [this] { return Stopping || !Jobs.empty(); });
        // Stopping alone does not end the thread: jobs still queued are run first.
        if (Jobs.empty()) return;
        auto job = std::move(Jobs.front());
        Jobs.pop_front();
        Room.notify_one();
        lock.unlock();
        QString failure;
        try {
            failure = job.first();
        } catch (...) {
            failure = QStringLiteral("unknown failure");
        }
        lock.lock();
        if (!failure.isEmpty()) Failures.emplace_back(std::move(job.second), failure);
        if (--Unfinished == 0) Done.notify_all();
    }
}
