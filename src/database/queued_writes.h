// Writes handed to a thread of their own, applied one after another in the order given, so that
// the engine's work on them overlaps whatever their caller does next.
//
// Each write is a job that runs on that thread and gives back an empty text when it succeeded, or
// what went wrong. A failed job's report runs later on a caller's thread, when that thread asks
// for the reports (TakeFailures), in the order the jobs were added. Whoever uses the same engine
// otherwise waits for the jobs first (AwaitIdle), so that the engine serves one thread at a time.
#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class TQueuedWrites {
public:
    using TJob = std::function<QString()>;
    using TReport = std::function<void(const QString& Why)>;

    TQueuedWrites() = default;
    ~TQueuedWrites();
    TQueuedWrites(const TQueuedWrites&) = delete;
    TQueuedWrites& operator=(const TQueuedWrites&) = delete;

    // Adds a job; the thread starts with the first. Waits while kMostWaiting jobs wait already, so
    // that the jobs never take much memory and their end is never far.
    void Add(TJob Job, TReport OnFailure);
    static constexpr size_t kMostWaiting = 256;
    // Returns once every job added is done; at once on the jobs' own thread.
    void AwaitIdle();
    // The reports of the jobs that failed since the last call, with what went wrong, oldest first.
    std::vector<std::pair<TReport, QString>> TakeFailures();
    // Jobs added and not done yet.
    bool Pending();
    // Failures not taken yet.
    bool HasFailures();
    // Waits for the jobs and ends the thread; a later Add starts it again.
    void Stop();

private:
    void work();
    std::mutex Lock;
    std::condition_variable Wake, Done, Room;
    std::deque<std::pair<TJob, TReport>> Jobs;
    std::vector<std::pair<TReport, QString>> Failures;
    // Jobs added and not finished (the one running included).
    std::atomic<size_t> Unfinished{0};
    bool Stopping = false;
    std::thread Worker;
    std::thread::id WorkerId;
};
