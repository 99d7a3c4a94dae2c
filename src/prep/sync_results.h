// tSyncResults: what a run found and did, shared by the run's thread, its traversal thread and its
// copier threads. Its change lock guards the folder the walk is in and every counter below; it is
// re-entrant, and on the GUI thread it lets the application handle its events while it waits, so
// that a worker waiting for the GUI thread cannot lock the two together.
//
// Failure contract: nothing here raises.
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <mutex>

class tSyncResults {
public:
    tSyncResults() = default;
    tSyncResults(const tSyncResults&) = delete;
    tSyncResults& operator=(const tSyncResults&) = delete;

    void EnterChanging();
    void LeaveChanging();

    // Copy counters of the run.
    int32_t LeftFileCountToCopy = 0;
    int32_t RightFileCountToCopy = 0;
    // Bytes planned for copying.
    int64_t TotalBytesToCopy = 0;
    // Per-file extremes of the copying: the fastest and slowest transfer (bytes per second, -1
    // until a file was copied) and the longest time one file took (milliseconds).
    double MaxBytesPerSecond = -1;
    double MinBytesPerSecond = -1;
    int64_t MaxFileMilliseconds = 0;
    // Bytes partial updating transferred and skipped, in all and per direction.
    int64_t TotalBytesCopiedInPartialUpdating = 0;
    int64_t TotalBytesSkippedInPartialUpdating = 0;
    int64_t TotalBytesCopiedInPartialUpdatingL2R = 0;
    int64_t TotalBytesSkippedInPartialUpdatingL2R = 0;
    int64_t TotalBytesCopiedInPartialUpdatingR2L = 0;
    int64_t TotalBytesSkippedInPartialUpdatingR2L = 0;

    // Records one copied file into the extremes (under the lock).
    void AddFileSpeed(int64_t Bytes, int64_t Milliseconds);

private:
    std::recursive_timed_mutex FLock;
};

// Holds the results' change lock for the life of the scope.
class TResultsChanging {
public:
    explicit TResultsChanging(tSyncResults& r) : FResults(r) { FResults.EnterChanging(); }
    ~TResultsChanging() { FResults.LeaveChanging(); }
    TResultsChanging(const TResultsChanging&) = delete;
    TResultsChanging& operator=(const TResultsChanging&) = delete;

private:
    tSyncResults& FResults;
};
