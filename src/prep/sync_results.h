// tSyncResults: the counters of one run of a profile, shared by the run's thread, its traversal
// thread and its copier threads: what was copied, moved, renamed and deleted on each side, the
// folders created, renamed and removed, the timing extremes of single copies, what partial
// updating saved, and four failure flags. It also writes the one-line result report and the
// multi-line statistics text.
//
// Its change lock guards every counter (and the folder the walk is in); it is re-entrant, and on
// the GUI thread it lets the application handle its events while it waits, so that a worker
// waiting for the GUI thread cannot lock the two together. Clear, Add and the two texts take no
// lock: they run while no copier works on the object.
//
// Failure contract: only Add raises, for a 32-bit sum that overflows (EIntOverflow).
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <mutex>

// Retried remote transfer rounds of the calling thread (the remote transfer adds 1 before each
// retry); Clear zeroes it, AsText reports it.
extern thread_local int32_t ThreadFTPRetryCount;

class tSyncResults {
public:
    tSyncResults();
    tSyncResults(const tSyncResults&) = delete;
    tSyncResults& operator=(const tSyncResults&) = delete;

    void EnterChanging();
    void LeaveChanging();

    // ---- Planned work (set by Clear)
    int32_t RightFileCountToCopy = 0;
    int32_t LeftFileCountToCopy = 0;

    // ---- Done
    int32_t FilesCopiedL2R = 0, FilesCopiedR2L = 0;
    int32_t FilesReplacedL = 0, FilesReplacedR = 0;
    int32_t FilesMovedL = 0, FilesMovedR = 0;
    int32_t FilesDeletedL = 0, FilesDeletedR = 0;
    int32_t OlderVersionsDeletedR = 0;
    // Items whose security or times were matched without copying their data.
    int32_t SecurityCopied = 0;
    int32_t FoldersCreatedL = 0, FoldersCreatedR = 0;
    int32_t FoldersRemovedL = 0, FoldersRemovedR = 0;
    int32_t FilesRenamedL = 0, FilesRenamedR = 0;
    // Bytes planned for copying.
    int64_t TotalBytesToCopy = 0;
    int64_t BytesCopiedL2R = 0, BytesCopiedR2L = 0;
    // The compressed sizes of the files copied into compressed form.
    int64_t CompressedBytesCopiedL2R = 0, CompressedBytesCopiedR2L = 0;
    int64_t BytesDeletedL = 0, BytesDeletedR = 0;
    int64_t BytesMovedL = 0, BytesMovedR = 0;
    int32_t FoldersRenamedL = 0, FoldersRenamedR = 0;

    // ---- Trouble
    int32_t FilesWithErrors = 0;
    int32_t FilesWithAccessProblems = 0;
    int32_t FilesThatNoLongerExist = 0;
    int32_t FilesForVolumeShadowing = 0;

    // ---- Timing of single copies: seconds per file and bytes per second of files of at least
    // 1 kB whose data were really transferred. The sentinels 2147483647 and 0 mean none yet.
    double SecsFastestFile = 2147483647.0;
    double SecsSlowestFile = 0;
    double TotalSecsUsed = 0;
    double BytesPSFastestFile = 0;
    double BytesPSSlowestFile = 2147483647.0;
    int64_t TotalBytesActuallyCopied = 0;
    int64_t TotalFilesCounted = 0;
    // Per-file extremes kept by the copier: the fastest and slowest transfer (bytes per second, -1
    // until a file was copied) and the longest time one file took (milliseconds).
    double MaxBytesPerSecond = -1;
    double MinBytesPerSecond = -1;
    int64_t MaxFileMilliseconds = 0;

    // ---- Partial updating: bytes sent and bytes of unchanged slices not sent, in all and per
    // direction.
    int64_t TotalBytesCopiedInPartialUpdating = 0;
    int64_t TotalBytesCopiedInPartialUpdatingL2R = 0;
    int64_t TotalBytesCopiedInPartialUpdatingR2L = 0;
    int64_t TotalBytesSkippedInPartialUpdating = 0;
    int64_t TotalBytesSkippedInPartialUpdatingL2R = 0;
    int64_t TotalBytesSkippedInPartialUpdatingR2L = 0;
    int64_t TotalSkippedViaResume = 0;

    int32_t ConfirmationsMissing = 0;
    int32_t Conflicts = 0;
    // Named pipes, sockets and devices found by the listing: never opened, never copied.
    int32_t SpecialFilesSkipped = 0;
    // Pairs whose two items are of different kinds (a file against a folder, a link against
    // anything but a link): conflicts that nothing resolves.
    int32_t ItemsOfDifferentKinds = 0;
    // Actions other than copies that were due and did not happen (deletions, moves, renames, folder
    // actions); copies that did not happen make the report incomplete on their own.
    int32_t ActionsFailed = 0;
    // Bytes not yet charged to the bandwidth limit; the copier takes them over.
    int64_t L2RBytesNotSpeedLimitedAccum = 0, R2LBytesNotSpeedLimitedAccum = 0;

    // ---- Flags, kept by Clear
    bool FailedPaths = false;
    bool ErrorsCreatingPackage = false;
    bool ErrorsCopyingPackage = false;
    bool AbortedDueToTimeWindow = false;
    // The file system of a side reported that it could not write out what the run gave it.
    bool DiskWriteFailed = false;
    // The profile's limit of files to copy per run, 0 for none (set by Clear).
    int32_t CopyOnly = 0;

    // Sets the planned counts and the copy limit, zeroes every counter and the calling thread's
    // retry count; the four flags stay.
    void Clear(int32_t _LeftFileCountToCopy, int32_t _RightFileCountToCopy, int32_t _CopyOnly);
    // Adds the counters of O (a run of the same profile); with IsRetry the planned counts are those
    // of the larger run rather than the sum. The timing fields are not combined.
    void Add(const tSyncResults& O, bool IsRetry);
    // The one-line report, e.g. "12 copied (1.5MB), 3 deleted", "Nothing to be done".
    QString GetResultReportString(bool TestIntegrityOnly) const;
    // The statistics text (lines ending with CR LF); the report when there is nothing to list.
    QString AsText() const;

    // Records one copied file into the per-file extremes (under the lock).
    void AddFileSpeed(int64_t Bytes, int64_t Milliseconds);

private:
    std::recursive_timed_mutex FLock;
};

// What failed with the run's ZIP packages, as reports and logs say it; empty when nothing did.
QString PackageErrorsText(bool ErrorsCreatingPackage, bool ErrorsCopyingPackage);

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
