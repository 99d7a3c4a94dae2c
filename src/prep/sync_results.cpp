/*
 * Gathers what a run copied, moved, deleted and failed to do, and turns it into a one-line report
 * and a longer statistics text. Clear stores the planned counts and resets the counters, the run's
 * threads change them between EnterChanging and LeaveChanging, and Add merges the totals of
 * another pass. The report compares copied with planned counts to decide whether the run is
 * complete, so Clear has to come before the work and the texts after it. AsText falls back on the
 * report when it has nothing of its own to list.
 */
#include "prep/sync_results.h"

#include "filesystem/display_texts.h"
#include "foundation/basics.h"
#include "foundation/exceptions.h"
#include "foundation/question_host.h"
#include "foundation/string_utils.h"

#include <algorithm>
#include <chrono>

// Clear and AsText touch the count of the thread that calls them, so retries made on another
// thread are neither zeroed nor reported.
thread_local int32_t ThreadFTPRetryCount = 0;

namespace {

// Start value of the two minima, SecsFastestFile and BytesPSSlowestFile; AsText takes anything
// below it as measured. The member initializers in the header repeat the number, so the two have
// to stay equal.
constexpr double kNone = 2147483647.0;

void add32(int32_t& Sum, int32_t Value) {
    // The built-in adds in place and reports whether the exact sum fitted. With Sum at 2147483647
    // and Value at 1 it raises instead of letting the counter go on as a negative number. When
    // this raises, Add has already merged the counters that come earlier in its order.
    if (__builtin_add_overflow(Sum, Value, &Sum)) throw EIntOverflow(QStringLiteral("Integer overflow"));
}

// 64-bit sums wrap.
void add64(int64_t& Sum, int64_t Value) { Sum = int64_t(uint64_t(Sum) + uint64_t(Value)); }

QString size(int64_t Bytes) { return SizeToStr(QString(), Bytes); }

QString decimal(double Value) { return FloatToStrLocal(Value, 0, 1); }

}  // namespace

QString PackageErrorsText(bool ErrorsCreatingPackage, bool ErrorsCopyingPackage) {
    // The pair is tested first, because each single test below would match as well and name only
    // half of the failure.
    if (ErrorsCreatingPackage && ErrorsCopyingPackage)
        return QStringLiteral("Error creating ZIP package(s) and copying to destination. Operation may be incomplete!");
    if (ErrorsCreatingPackage) return QStringLiteral("Error creating ZIP package(s). Operation may be incomplete!");
    if (ErrorsCopyingPackage) return QStringLiteral("Error copying ZIP package(s) to destination. Operation incomplete!");
    return QString();
}

// Goes through Clear, so constructing an object also zeroes the retry count of the constructing
// thread.
tSyncResults::tSyncResults() { Clear(0, 0, 0); }

void tSyncResults::EnterChanging() {
    // A thread other than the GUI thread simply blocks. The lock is recursive, so a thread that
    // already holds it can enter again, for instance by calling AddFileSpeed.
    if (!IsGuiThread) {
        FLock.lock();
        return;
    }
    // A free lock is taken at once; only a wait pumps the window's events between tries.
    if (FLock.try_lock()) return;
    while (!FLock.try_lock_for(std::chrono::milliseconds(50))) QuestionHost().ProcessMessages();
}

// Has to run on the thread that entered, once for each entry; other threads get the lock after the
// last one. TResultsChanging keeps the calls paired even when an exception leaves the scope.
void tSyncResults::LeaveChanging() { FLock.unlock(); }

void tSyncResults::Clear(int32_t _LeftFileCountToCopy, int32_t _RightFileCountToCopy, int32_t _CopyOnly) {
    const bool failedPaths = FailedPaths, creating = ErrorsCreatingPackage, copying = ErrorsCopyingPackage,
               timeWindow = AbortedDueToTimeWindow;
    // Every counter back to its start; the lock stays the object's own.
    FilesCopiedL2R = FilesCopiedR2L = FilesReplacedL = FilesReplacedR = FilesMovedL = FilesMovedR = 0;
    FilesDeletedL = FilesDeletedR = OlderVersionsDeletedR = SecurityCopied = 0;
    FoldersCreatedL = FoldersCreatedR = FoldersRemovedL = FoldersRemovedR = FilesRenamedL = FilesRenamedR = 0;
    TotalBytesToCopy = BytesCopiedL2R = BytesCopiedR2L = CompressedBytesCopiedL2R = CompressedBytesCopiedR2L = 0;
    BytesDeletedL = BytesDeletedR = BytesMovedL = BytesMovedR = 0;
    FoldersRenamedL = FoldersRenamedR = 0;
    FilesWithErrors = FilesWithAccessProblems = FilesThatNoLongerExist = FilesForVolumeShadowing = 0;
    // The minima start at kNone and the maxima at 0, so that a first real measurement lies below
    // the one and above the other.
    SecsFastestFile = kNone;
    SecsSlowestFile = TotalSecsUsed = BytesPSFastestFile = 0;
    BytesPSSlowestFile = kNone;
    TotalBytesActuallyCopied = TotalFilesCounted = 0;
    // Here 0 cannot mean "none yet", since an empty file that took some time has a real speed of
    // 0. AddFileSpeed therefore tests for a negative value.
    MaxBytesPerSecond = MinBytesPerSecond = -1;
    MaxFileMilliseconds = 0;
    TotalBytesCopiedInPartialUpdating = TotalBytesCopiedInPartialUpdatingL2R = TotalBytesCopiedInPartialUpdatingR2L = 0;
    TotalBytesSkippedInPartialUpdating = TotalBytesSkippedInPartialUpdatingL2R = 0;
    TotalBytesSkippedInPartialUpdatingR2L = TotalSkippedViaResume = 0;
    ConfirmationsMissing = Conflicts = SpecialFilesSkipped = ItemsOfDifferentKinds = ActionsFailed = 0;
    L2RBytesNotSpeedLimitedAccum = R2LBytesNotSpeedLimitedAccum = 0;
    // The left count plans the copies from left to right and the right count those from right to
    // left; Add pairs them with FilesCopiedL2R and FilesCopiedR2L accordingly.
    LeftFileCountToCopy = _LeftFileCountToCopy;
    RightFileCountToCopy = _RightFileCountToCopy;
    CopyOnly = _CopyOnly;
    ThreadFTPRetryCount = 0;
    FailedPaths = failedPaths;
    ErrorsCreatingPackage = creating;
    ErrorsCopyingPackage = copying;
    AbortedDueToTimeWindow = timeWindow;
}

void tSyncResults::Add(const tSyncResults& O, bool IsRetry) {
    // The copied counts are summed before the planned ones, because retryPlan needs them as the
    // total of all passes.
    add32(FilesCopiedL2R, O.FilesCopiedL2R);
    add32(FilesCopiedR2L, O.FilesCopiedR2L);
    if (IsRetry) {
        // A repetition of the same work plans the same files again: the larger plan stands. A rerun
        // that copied all it planned (its listing whole) leaves nothing of the job undone, though:
        // files an earlier pass moved but could not confirm are no longer planned, so what all the
        // passes copied is the job.
        const auto retryPlan = [&](int32_t Planned, int32_t RerunPlanned, int32_t RerunCopied, int32_t Copied) {
            // This is the rerun's own flag: when one of its paths failed, its plan may be too
            // short, and copying all of it proves nothing.
            if (!O.FailedPaths && RerunCopied >= RerunPlanned) return Copied;
            return std::max({Planned, RerunPlanned, Copied});
        };
        RightFileCountToCopy =
            retryPlan(RightFileCountToCopy, O.RightFileCountToCopy, O.FilesCopiedR2L, FilesCopiedR2L);
        LeftFileCountToCopy = retryPlan(LeftFileCountToCopy, O.LeftFileCountToCopy, O.FilesCopiedL2R, FilesCopiedL2R);
    } else {
        // Separate work adds up: plans of 5 and 8 files make 13.
        add32(RightFileCountToCopy, O.RightFileCountToCopy);
        add32(LeftFileCountToCopy, O.LeftFileCountToCopy);
    }
    // The first entry spells out std::pair so that the type of the list can be deduced; the other
    // braces convert to it. A new 32-bit counter has to be entered here or merged totals lack it.
    // A 64-bit one belongs in the next list, as its pointer does not fit this pair type.
    for (auto [sum, value] : {std::pair{&FilesReplacedL, O.FilesReplacedL}, {&FilesReplacedR, O.FilesReplacedR},
                              {&FilesMovedL, O.FilesMovedL}, {&FilesMovedR, O.FilesMovedR},
                              {&FilesDeletedL, O.FilesDeletedL}, {&FilesDeletedR, O.FilesDeletedR},
                              {&OlderVersionsDeletedR, O.OlderVersionsDeletedR},
                              {&FoldersCreatedL, O.FoldersCreatedL}, {&FoldersCreatedR, O.FoldersCreatedR},
                              {&FoldersRemovedL, O.FoldersRemovedL}, {&FoldersRemovedR, O.FoldersRemovedR},
                              {&FilesRenamedL, O.FilesRenamedL}, {&FilesRenamedR, O.FilesRenamedR},
                              {&SecurityCopied, O.SecurityCopied}, {&FoldersRenamedL, O.FoldersRenamedL},
                              {&FoldersRenamedR, O.FoldersRenamedR}, {&FilesWithErrors, O.FilesWithErrors},
                              {&FilesWithAccessProblems, O.FilesWithAccessProblems},
                              {&FilesThatNoLongerExist, O.FilesThatNoLongerExist},
                              {&FilesForVolumeShadowing, O.FilesForVolumeShadowing}, {&Conflicts, O.Conflicts},
                              {&SpecialFilesSkipped, O.SpecialFilesSkipped},
                              {&ItemsOfDifferentKinds, O.ItemsOfDifferentKinds}, {&ActionsFailed, O.ActionsFailed},
                              {&ConfirmationsMissing, O.ConfirmationsMissing}, {&CopyOnly, O.CopyOnly}})
        add32(*sum, value);
    // Nothing from here on raises: these sums go through add64, and every checked 32-bit sum is
    // done by now.
    for (auto [sum, value] :
         {std::pair{&TotalBytesToCopy, O.TotalBytesToCopy}, {&BytesCopiedL2R, O.BytesCopiedL2R},
          {&BytesCopiedR2L, O.BytesCopiedR2L}, {&CompressedBytesCopiedL2R, O.CompressedBytesCopiedL2R},
          {&CompressedBytesCopiedR2L, O.CompressedBytesCopiedR2L}, {&BytesDeletedL, O.BytesDeletedL},
          {&BytesDeletedR, O.BytesDeletedR}, {&BytesMovedL, O.BytesMovedL}, {&BytesMovedR, O.BytesMovedR},
          {&TotalBytesActuallyCopied, O.TotalBytesActuallyCopied}, {&TotalFilesCounted, O.TotalFilesCounted},
          {&TotalBytesCopiedInPartialUpdating, O.TotalBytesCopiedInPartialUpdating},
          {&TotalBytesCopiedInPartialUpdatingL2R, O.TotalBytesCopiedInPartialUpdatingL2R},
          {&TotalBytesCopiedInPartialUpdatingR2L, O.TotalBytesCopiedInPartialUpdatingR2L},
          {&TotalBytesSkippedInPartialUpdating, O.TotalBytesSkippedInPartialUpdating},
          {&TotalBytesSkippedInPartialUpdatingL2R, O.TotalBytesSkippedInPartialUpdatingL2R},
          {&TotalBytesSkippedInPartialUpdatingR2L, O.TotalBytesSkippedInPartialUpdatingR2L},
          {&TotalSkippedViaResume, O.TotalSkippedViaResume}})
        add64(*sum, value);
    // A flag raised in one pass stays raised, whatever the other pass achieved.
    FailedPaths = FailedPaths || O.FailedPaths;
    ErrorsCreatingPackage = ErrorsCreatingPackage || O.ErrorsCreatingPackage;
    ErrorsCopyingPackage = ErrorsCopyingPackage || O.ErrorsCopyingPackage;
    AbortedDueToTimeWindow = AbortedDueToTimeWindow || O.AbortedDueToTimeWindow;
}

// Builds the text in s step by step. Later steps compare s with the bare "0 copied", so moving a
// step can change the wording. With TestIntegrityOnly the text begins as "0 tested", which neither
// comparison matches, and a shortfall against the plan is not mentioned.
QString tSyncResults::GetResultReportString(bool TestIntegrityOnly) const {
    QString s = FailedPaths ? QStringLiteral("FAILED PATHS, ") : QString();
    // Widened before the addition, since two large 32-bit counts could overflow in 32 bits.
    const int64_t copied = int64_t(FilesCopiedL2R) + FilesCopiedR2L;
    const int64_t planned = int64_t(LeftFileCountToCopy) + RightFileCountToCopy;
    s += QString::number(copied) + (TestIntegrityOnly ? QStringLiteral(" tested") : QStringLiteral(" copied"));
    if (!TestIntegrityOnly && BytesCopiedL2R + BytesCopiedR2L > 0)
        s += QStringLiteral(" (") + size(BytesCopiedL2R + BytesCopiedR2L) + u')';
    if (copied < planned && !TestIntegrityOnly) {
        // The first reason that fits explains the shortfall. With 5 of 12 files copied and no byte
        // count, the text is "Time Window Ended: 5 copied of 12" after a time window abort, "Only
        // 5 copied of 12" with a limit of 5, and "INCOMPLETE: 5 copied of 12" otherwise. A limit
        // of 8 also gives INCOMPLETE, because the run stopped short of it.
        if (AbortedDueToTimeWindow)
            s = QStringLiteral("Time Window Ended: ") + s;
        else if (CopyOnly > 0 && copied >= CopyOnly)
            s = QStringLiteral("Only ") + s;
        else
            s = QStringLiteral("INCOMPLETE: ") + s;
        s += QStringLiteral(" of ") + QString::number(planned);
    }
    // Replaces all the text so far, the copied count and its prefixes included; the counts below
    // are still appended to it.
    if (ErrorsCreatingPackage || ErrorsCopyingPackage) s = PackageErrorsText(ErrorsCreatingPackage, ErrorsCopyingPackage);
    const auto append = [&s](int64_t Count, const QString& Word) {
        if (Count != 0) s += QStringLiteral(", ") + QString::number(Count) + u' ' + Word;
    };
    append(Conflicts, Conflicts == 1 ? QStringLiteral("conflict") : QStringLiteral("conflicts"));
    append(int64_t(FilesMovedL) + FilesMovedR, QStringLiteral("moved"));
    append(int64_t(FilesRenamedL) + FilesRenamedR, QStringLiteral("renamed"));
    append(int64_t(FoldersRenamedL) + FoldersRenamedR, QStringLiteral("folders moved"));
    append(int64_t(FilesDeletedL) + FilesDeletedR, QStringLiteral("deleted"));
    append(SecurityCopied, QStringLiteral("security copied"));
    // True only if no path failed, no copy is outstanding and none of the counts above was
    // appended. Folder work alone then becomes the headline: 2 folders created and 3 removed give
    // "3 folders deleted".
    if (s == QStringLiteral("0 copied")) {
        // The last replacement that applies stands.
        QString replaced = s;
        if (const int64_t n = int64_t(FoldersCreatedL) + FoldersCreatedR; n > 0)
            replaced = QString::number(n) + QStringLiteral(" folders created");
        if (const int64_t n = int64_t(FoldersRemovedL) + FoldersRemovedR; n > 0)
            replaced = QString::number(n) + QStringLiteral(" folders deleted");
        if (OlderVersionsDeletedR > 0) replaced = QString::number(OlderVersionsDeletedR) + QStringLiteral(" older versions removed");
        s = replaced;
    }
    // Comes before the next test on purpose: a run that still lacks confirmations reads "0 copied,
    // confirmations missing" and not "Nothing to be done".
    if (ConfirmationsMissing > 0) s += QStringLiteral(", confirmations missing");
    if (s == QStringLiteral("0 copied")) s = QStringLiteral("Nothing to be done");
    // Put in front only now, because both comparisons above need s without a prefix.
    if (DiskWriteFailed) s = QStringLiteral("ERROR writing to disk: ") + s;
    // Each of these words marks the run as failed (IsTroubleText).
    const auto trouble = [&s](int32_t Count, const char* Text) {
        if (Count > 0) s += QStringLiteral(", ") + QString::number(Count) + u' ' + QLatin1String(Text);
    };
    trouble(ActionsFailed, ActionsFailed == 1 ? "action failed" : "actions failed");
    trouble(ItemsOfDifferentKinds, "items of different kinds not copied");
    trouble(SpecialFilesSkipped, "special files not copied");
    return s;
}

// Appends each section only if it has figures, so the length of the text depends on the run.
QString tSyncResults::AsText() const {
    const QString eol = QStringLiteral("\r\n");
    QString t;
    // A compressed size follows the plain one after a slash, and only when it is not zero. The
    // line depends on the file count alone, so copied files of 0 bytes are listed too.
    const auto copiedLine = [&](const QString& Label, int32_t Files, int64_t Bytes, int64_t Compressed) {
        if (Files == 0) return;
        t += Label + QString::number(Files) + QStringLiteral(" (") + size(Bytes);
        if (Compressed != 0) t += QStringLiteral(" / ") + size(Compressed);
        t += u')' + eol;
    };
    const auto countLine = [&](const QString& Label, int64_t Count) {
        if (Count != 0) t += Label + QString::number(Count) + eol;
    };
    const auto sizedLine = [&](const QString& Label, int64_t Count, int64_t Bytes) {
        if (Count != 0) t += Label + QString::number(Count) + QStringLiteral(" (") + size(Bytes) + u')' + eol;
    };
    copiedLine(QStringLiteral("Copied To Left Side: "), FilesCopiedR2L, BytesCopiedR2L, CompressedBytesCopiedR2L);
    copiedLine(QStringLiteral("Copied To Right Side: "), FilesCopiedL2R, BytesCopiedL2R, CompressedBytesCopiedL2R);
    sizedLine(QStringLiteral("Moved On Left Side: "), FilesMovedL, BytesMovedL);
    sizedLine(QStringLiteral("Moved On Right Side: "), FilesMovedR, BytesMovedR);
    countLine(QStringLiteral("Folders Renamed or Moved On Left Side: "), FoldersRenamedL);
    countLine(QStringLiteral("Folders Renamed or Moved On Right Side: "), FoldersRenamedR);
    sizedLine(QStringLiteral("Deleted On Left Side: "), FilesDeletedL, BytesDeletedL);
    sizedLine(QStringLiteral("Deleted On Right Side: "), FilesDeletedR, BytesDeletedR);
    countLine(QStringLiteral("Renamed On Left Side: "), FilesRenamedL);
    countLine(QStringLiteral("Renamed On Right Side: "), FilesRenamedR);
    countLine(QStringLiteral("Folders Created On Left Side: "), FoldersCreatedL);
    countLine(QStringLiteral("Folders Created On Right Side: "), FoldersCreatedR);
    countLine(QStringLiteral("Folders Removed On Left Side: "), FoldersRemovedL);
    countLine(QStringLiteral("Folders Removed On Right Side: "), FoldersRemovedR);
    if (FilesWithErrors > 0)
        t += QStringLiteral("Errors with ") + QString::number(FilesWithErrors) + QStringLiteral(" File(s).") + eol;
    if (FilesReplacedR > 0) countLine(QStringLiteral("Files updated on right side : "), FilesReplacedR);
    if (FilesReplacedL > 0) countLine(QStringLiteral("Files updated on left side  : "), FilesReplacedL);
    if (OlderVersionsDeletedR > 0) countLine(QStringLiteral("Older versions removed      : "), OlderVersionsDeletedR);
    if (Conflicts > 0) countLine(QStringLiteral("Conflicting files           : "), Conflicts);
    if (SpecialFilesSkipped > 0) countLine(QStringLiteral("Special files not copied    : "), SpecialFilesSkipped);
    if (ItemsOfDifferentKinds > 0) countLine(QStringLiteral("Items of different kinds    : "), ItemsOfDifferentKinds);
    if (ActionsFailed > 0) countLine(QStringLiteral("Actions failed              : "), ActionsFailed);
    // A blank line parts the counters from the figures below, but only if a counter was written.
    if (!t.isEmpty()) t += eol;
    if (TotalBytesSkippedInPartialUpdating > 0 || TotalBytesCopiedInPartialUpdating > 0) {
        t += QStringLiteral("Transfer amount saved due to partial file updating : ") +
             size(TotalBytesSkippedInPartialUpdating) + eol;
        t += QStringLiteral("Remaining actual transfer amount for eligible files: ") +
             size(TotalBytesCopiedInPartialUpdating) + eol + eol;
    }
    // Both tests are needed: without counted files the division would have no valid divisor. 30
    // seconds for 12 files average 2.5 s.
    if (TotalSecsUsed > 0 && TotalFilesCounted > 0)
        t += QStringLiteral("Average copying time per file  : ") + decimal(TotalSecsUsed / double(TotalFilesCounted)) +
             QStringLiteral(" s") + eol;
    // Still at kNone means that no copy was timed, and the line is left out.
    if (SecsFastestFile < kNone)
        t += QStringLiteral("Copying time for fastest file  : ") + decimal(SecsFastestFile) + QStringLiteral(" s") + eol;
    if (SecsSlowestFile > 0)
        t += QStringLiteral("Copying time for slowest file  : ") + decimal(SecsSlowestFile) + QStringLiteral(" s") + eol;
    // Bytes per second divided by 1024: 10485760 bytes in 20 seconds are 524288 bytes per second,
    // shown as 512 kB/sec.
    if (TotalBytesActuallyCopied > 0 && TotalSecsUsed > 0)
        t += eol + QStringLiteral("Average transfer rate          : ") +
             decimal(double(TotalBytesActuallyCopied) / TotalSecsUsed / 1024.0) + QStringLiteral(" kB/sec") + eol;
    // Remembers whether a rate line was written, since the closing note makes sense only below
    // one.
    bool rates = false;
    if (BytesPSSlowestFile < kNone) {
        t += QStringLiteral("Transfer rate for slowest file : ") + decimal(BytesPSSlowestFile / 1024.0) +
             QStringLiteral(" kB/sec") + eol;
        rates = true;
    }
    if (BytesPSFastestFile > 0) {
        t += QStringLiteral("Transfer rate for fastest file : ") + decimal(BytesPSFastestFile / 1024.0) +
             QStringLiteral(" kB/sec") + eol;
        rates = true;
    }
    if (rates) t += QStringLiteral("For the fastest/slowest rates, only files at least 1 kilobyte in size were counted.") + eol;
    if (ThreadFTPRetryCount > 0)
        t += eol + QStringLiteral("FTP retries                    : ") + QString::number(ThreadFTPRetryCount);
    // Reached with an empty text when no section applied, for example after a run that found
    // nothing to do.
    if (t.isEmpty()) t = GetResultReportString(false);
    return t;
}

// Keeps extremes of its own, apart from the fastest and slowest figures that AsText prints. It
// takes the lock itself, so a copier can call it with or without holding it.
void tSyncResults::AddFileSpeed(int64_t Bytes, int64_t Milliseconds) {
    const TResultsChanging changing(*this);
    if (Milliseconds > MaxFileMilliseconds) MaxFileMilliseconds = Milliseconds;
    // A copy too short for the clock has no usable speed and would divide by zero.
    if (Milliseconds <= 0) return;
    // 2000000 bytes in 500 ms give 4000000 bytes per second. Multiplying as double keeps large
    // files from overflowing 64 bits.
    const double speed = double(Bytes) * 1000.0 / double(Milliseconds);
    // A negative extreme means no file yet, so the first timed file sets both the maximum and the
    // minimum.
    if (MaxBytesPerSecond < 0 || speed > MaxBytesPerSecond) MaxBytesPerSecond = speed;
    if (MinBytesPerSecond < 0 || speed < MinBytesPerSecond) MinBytesPerSecond = speed;
}
