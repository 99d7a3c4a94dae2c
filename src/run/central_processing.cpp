// Central processing of one due file entry: the copies its mode asks for (left to right, right to
// left, or both), each checked against a larger or newer destination, hard links and free space and
// handed to a copier, then the entry's rename, move or delete action. ReportEntryFailure turns an
// exception of an entry into a message, a log block and a result code.
#include "run/sync_profile_run.h"

#include "copy/copy_log_lines.h"
#include "filesystem/file_time_compare.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/error_texts.h"
#include "foundation/folders.h"
#include "foundation/generic_texts.h"
#include "foundation/message_helpers.h"
#include "foundation/path_utils.h"
#include "foundation/question_host.h"
#include "platform/os_error.h"
#include "run/run_exception_texts.h"
#include "run/run_log_lines.h"

namespace {

// The bits of the entry's flags that tell how its right-side name is encoded.
constexpr uint32_t kRightNameEncodingBits = 0x798;
// Bits of the entry's second flag word: its base paths were edited after the comparison.
constexpr uint32_t kBasePathsEdited = (1u << 6) | (1u << 28);
constexpr uint32_t kDriveCDROM = 5;

QString joinPath(const QString& A, const QString& B) { return NormalizePath(A + u'/' + B, u' '); }

}  // namespace

void tSyncProfileRun::CentralProcessing(PFileListEntry Entry) {
    TCopyPhaseContext& c = *CopyPhase;
    try {
        CopyTraceLine(QStringLiteral(": Central Processing Start"));
        GlobalFileCopier->ErrorWas = ewUndefined;
        c.CurrentEntry = Entry;
        c.NowCopyMode = Entry->CopyMode;
        c.LeftPath = joinPath(Entry->GetLeftAW(), Entry->GetRelativeFolder() + u'/' + Entry->GetName());
        c.RightPath = joinPath(c.RightFolder, Entry->GetName());

        if (DestVolumeChanged || (Entry->Flags2 & kBasePathsEdited)) {
            // The sides may have changed since the comparison: what is on disk counts.
            c.RightSize = GetLongFileSize(c.RightPath, &c.RightTime);
            c.LeftSize = GetLongFileSize(c.LeftPath, &c.LeftTime);
            c.SourceSizeL2R = c.LeftSize;
            c.SourceSizeR2L = c.RightSize;
        } else {
            c.LeftSize = Entry->LeftSize;
            c.RightSize = Entry->RightSize;
            c.LeftTime = Entry->LeftTime;
            c.RightTime = Entry->RightTime;
            c.SourceSizeL2R = c.LeftSize;
            // For a right name that encodes the source size, RightSize holds that (uncompressed) size.
            c.SourceSizeR2L = Entry->RightSize;
        }

        c.SkipRest = false;
        if (c.NowCopyMode == cmRenameRightCopyBoth) {
            CopyToLeft(true);
            if (!c.SkipRest) CopyToRight(false);
        } else {
            CopyToRight(true);
            if (!c.SkipRest) CopyToLeft(c.NowCopyMode != cmRenameLeftCopyBoth);
        }

        // A cached right side may list the plain name while the file on the right carries its
        // encoded name: a failed action is tried once more with the encoded name.
        SuppressRightSideLoggingIfError =
            CacheDestination && (Entry->Flags & kRightNameEncodingBits) == 0 &&
            (CompressIndividuallyR || EncryptionLevel > 0 || StoreTimestampInFileNameR) &&
            (c.NowCopyMode == cmDelete ||
             ((c.NowCopyMode == cmMove || c.NowCopyMode == cmRename) && !Entry->GetLeftExists()));
        c.RightDeletionFailed = false;
        RenameMoveOrDelete(false);
        if (SuppressRightSideLoggingIfError && (c.ResultCode != 0 || c.RightDeletionFailed)) {
            SetRightManglingFlagsFromProfileOptions(Entry);
            RenameMoveOrDelete(true);
        }
    } catch (const std::exception& E) {
        RunCheckpoint(QStringLiteral("CentralExc: ") + ExceptionMessage(E) + QStringLiteral(" of type ") +
                      ExceptionClassName(E) + QStringLiteral(" at ") + ExceptionAddressText(E));
        throw;
    }
}

void tSyncProfileRun::CopyToRight(bool First) {
    TCopyPhaseContext& c = *CopyPhase;
    const TCopyMode mode = c.NowCopyMode;
    if (mode != cmLeftToRight && mode != cmLeftToRightAfterRename && mode != cmRenameLeftCopyBoth &&
        mode != cmRenameRightCopyBoth)
        return;
    PFileListEntry e = c.CurrentEntry;
    c.CopierL2R = nullptr;
    c.ResultCode = 0;

    if (mode == cmLeftToRight) {
        if (e->GetHasRightData() && c.RightSize > 0 && c.RightSize > c.LeftSize && c.LeftSize >= 0 &&
            !MultipleVersions && !StoreTimestampInFileNameR) {
            c.ResultCode = HowToHandleProblem(pkLarger, c.LeftPath, c.RightPath, c.LeftSize, c.RightSize, c.LeftTime,
                                              c.RightTime, true);
            if (c.ResultCode != 0)
                RunLogLine(QStringLiteral("Larger file is not being overwritten: ") + PathForLog(c.RightPath, true));
        }
        if (c.ResultCode == 0 && c.RightSize != 0 && e->GetHasRightData() &&
            CompareFileTimes(c.LeftTime, c.RightTime, !(IgnoreSeconds || (e->Flags & TimeWithoutSeconds))) < 0 &&
            !FileTimesMatchWithTolerance(c.LeftTime, c.RightTime, IgnoreSmallTimeDifferences,
                                         IgnoreExactHourDifferences, e->Flags, MaxExactHourDiff, MaxSecondsDiff) &&
            !StoreTimestampInFileNameR) {
            c.ResultCode = HowToHandleProblem(pkNewer, c.LeftPath, c.RightPath, c.LeftSize, c.RightSize, c.LeftTime,
                                              c.RightTime, true);
            if (c.ResultCode != 0)
                RunLogLine(QStringLiteral("Newer file is not being replaced: ") + PathForLog(c.RightPath, true));
        }
    }
    // A destination the user chose to keep is never replaced by a link either.
    if (c.ResultCode == 0 && (e->Flags & LeftHardLinked) &&
        ProcessHardLink(c.LeftPath, c.RightPath, c.EntryIndex, e, false, e->GetRightExists())) {
        c.ResultCode = 0;
        return;
    }
    if (c.ResultCode == 0 && !UseZIPPackages && !CompressIndividuallyR) {
        const int64_t needed = e->LeftSize - (e->GetHasRightData() ? e->RightSize : 0);
        if (!CheckFreeSpaceRight(c.RightPath, needed)) {
            c.ResultCode = rcNotEnoughFreeSpace;
            IncompleteDiskFull = true;
            SetLastOSError(0);
            if (!UnmountDetected)
                RunLogLine(QStringLiteral("Not copied due to low disk space: ") + PathForLog(e->GetName(), true));
        }
    }
    if (c.ResultCode != 0) return;

    tZQFolderTraverse* leftWalker = nullptr;
    tZQFolderTraverse* rightWalker = nullptr;
    c.CopierL2R = GetFileCopier(leftWalker, rightWalker, true, c.LeftSize);
    const tSyncResults& results = *CurrentSR;
    if (!c.CopierL2R ||
        (First && (e->CopyMode != c.NowCopyMode ||
                   (results.CopyOnly > 0 && results.FilesCopiedL2R + results.FilesCopiedR2L >= results.CopyOnly)))) {
        CopyTraceLine(QStringLiteral(": Skipping ") + e->GetName());
        c.ResultCode = rcHandedToCopierThread;
        c.SkipRest = true;
        return;
    }
    ShowFileNum(0);
    const QString folder = e->GetRelativeFolder();
    // No ZIP package is ever made here, so the destination shown is the right folder.
    NotifyFromToDirectories(joinPath(e->GetLeftAW(), folder), c.RightFolder);
    if (UsingThreads && MaxParallelCopiers > 1)
        NotifyProcessingFile(folder.isEmpty() ? txtCopying : QStringLiteral("Processing ") + folder, false, false, false,
                             false, false);
    if (AbortDueToTimeWindow(false)) {
        c.ResultCode = 217;
    } else {
        c.ResultCode = c.CopierL2R->FileCopy(
            QStringLiteral("L->R"), e->GetName(), folder, c.LeftPath, c.RightPath, c.RightFolder, e->GetLeftAW(),
            e->GetRightAW(), false, SR->FoldersCreatedR, SR->FilesRenamedR, SR->FilesDeletedL, c.LeftSize, c.RightSize,
            c.SourceSizeL2R, c.LeftTime, c.RightTime, e->Flags, e->Flags2,
            c.NowCopyMode == cmLeftToRightAfterRename || c.NowCopyMode == cmRenameLeftCopyBoth, e, leftWalker,
            rightWalker, e->GetHasRightData(), LeftDriveType == kDriveCDROM, false, c.NowCopyMode, false);
    }
    if (c.ResultCode == 0) PerformStuffImmediatelyAfterCopyingL2R(e, c.CopierL2R);
}

void tSyncProfileRun::CopyToLeft(bool First) {
    TCopyPhaseContext& c = *CopyPhase;
    const TCopyMode mode = c.NowCopyMode;
    if (mode != cmRightToLeft && mode != cmRightToLeftAfterRename && mode != cmRenameLeftCopyBoth &&
        mode != cmRenameRightCopyBoth)
        return;
    PFileListEntry e = c.CurrentEntry;
    c.CopierR2L = nullptr;
    c.ResultCode = 0;
    const QString folder = e->GetRelativeFolder();
    const QString leftFolder = joinPath(e->GetLeftAW(), folder);
    NotifyFromToDirectories(c.RightFolder, TestIntegrityMode > 0 ? QStringLiteral("TEMP") : leftFolder);

    if (mode == cmRightToLeft) {
        if (e->GetHasLeftData() && c.LeftSize > 0 && c.LeftSize > c.RightSize && c.RightSize >= 0 &&
            !(MultipleVersions && !VersioningOnlyRight) && !StoreTimestampInFileNameR) {
            c.ResultCode = HowToHandleProblem(pkLarger, c.RightPath, c.LeftPath, c.RightSize, c.LeftSize, c.RightTime,
                                              c.LeftTime, true);
            if (c.ResultCode != 0)
                RunLogLine(QStringLiteral("Larger file is not being overwritten: ") + PathForLog(c.LeftPath, true));
        }
        if (c.ResultCode == 0 && c.LeftSize != 0 && e->GetHasLeftData() &&
            CompareFileTimes(c.LeftTime, c.RightTime, !(IgnoreSeconds || (e->Flags & TimeWithoutSeconds))) > 0 &&
            !FileTimesMatchWithTolerance(c.LeftTime, c.RightTime, IgnoreSmallTimeDifferences,
                                         IgnoreExactHourDifferences, e->Flags, MaxExactHourDiff, MaxSecondsDiff)) {
            c.ResultCode = HowToHandleProblem(pkNewer, c.RightPath, c.LeftPath, c.RightSize, c.LeftSize, c.RightTime,
                                              c.LeftTime, true);
            if (c.ResultCode != 0)
                RunLogLine(QStringLiteral("Newer file is not being replaced: ") + PathForLog(c.LeftPath, true));
        }
    }
    if (c.ResultCode == 0 && (e->Flags & RightHardLinked) &&
        ProcessHardLink(c.RightPath, c.LeftPath, c.EntryIndex, e, true, e->GetLeftExists())) {
        c.ResultCode = 0;
        return;
    }
    if (c.ResultCode == 0) {
        const int64_t needed = c.SourceSizeR2L - (e->GetHasLeftData() && TestIntegrityMode <= 0 ? e->LeftSize : 0);
        if (!CheckFreeSpaceLeft(c.LeftPath, needed)) {
            c.ResultCode = rcNotEnoughFreeSpace;
            IncompleteDiskFull = true;
            SetLastOSError(0);
            if (!UnmountDetected)
                RunLogLine(QStringLiteral("Not copied due to low disk space: ") + PathForLog(e->GetName(), true));
        }
    }
    if (c.ResultCode != 0) return;

    tZQFolderTraverse* leftWalker = nullptr;
    tZQFolderTraverse* rightWalker = nullptr;
    c.CopierR2L = GetFileCopier(leftWalker, rightWalker, false, c.RightSize);
    const tSyncResults& results = *CurrentSR;
    if (!c.CopierR2L ||
        (First && (e->CopyMode != c.NowCopyMode ||
                   (results.CopyOnly > 0 && results.FilesCopiedL2R + results.FilesCopiedR2L >= results.CopyOnly)))) {
        c.ResultCode = rcHandedToCopierThread;
        c.SkipRest = true;
        return;
    }
    ShowFileNum(0);
    if (UsingThreads && MaxParallelCopiers > 1)
        NotifyProcessingFile(folder.isEmpty() ? txtCopying : QStringLiteral("Processing ") + folder, false, false, false,
                             false, false);
    if (AbortDueToTimeWindow(false)) {
        c.ResultCode = 217;
    } else {
        c.ResultCode = c.CopierR2L->FileCopy(
            QStringLiteral("L<-R"), e->GetName(), folder, c.RightPath, c.LeftPath, leftFolder, e->GetRightAW(),
            e->GetLeftAW(), false, SR->FoldersCreatedL, SR->FilesRenamedL, SR->FilesDeletedR, c.RightSize, c.LeftSize,
            c.SourceSizeR2L, c.RightTime, c.LeftTime, e->Flags, e->Flags2,
            c.NowCopyMode == cmRightToLeftAfterRename || c.NowCopyMode == cmRenameRightCopyBoth, e, rightWalker,
            leftWalker, e->GetHasLeftData(), RightDriveType == kDriveCDROM, false, c.NowCopyMode, false);
    }
    if (c.ResultCode == 0) PerformStuffImmediatelyAfterCopyingR2L(e, c.CopierR2L);
}

void tSyncProfileRun::ReportEntryFailure(const std::exception& E, PFileListEntry Entry) {
    TCopyPhaseContext& c = *CopyPhase;
    const QString message = ExceptionMessage(E);
    if (DoEnquireAborting(true, true) || message.contains(txtOperationCanceled())) {
        c.ResultCode = 217;
        return;
    }
    const QString time = CopyLogTimeMs();
    const QString checkpoints = QStringLiteral("Checkpoints: ") + LastCheckPoint() + u'/' +
                                QString::fromLatin1(GlobalLastCheckPoint()) + QStringLiteral("\r\n");
    const bool osException = dynamic_cast<const EOSError*>(&E) != nullptr;
    if (!Entry) {
        if (TTextFile* log = OpenRunLog()) {
            RunLogLine(time + QStringLiteral(" - Exception (no PF): ") + QStringLiteral("\r\n") + message + u'"' +
                       QStringLiteral(" at ") + ExceptionAddressText(E) + u'.' + checkpoints +
                       LastErrorText(true));
            WriteExceptionReport(E, QStringLiteral("FileAction-4"), log);
        }
        c.ResultCode = 217;
        return;
    }

    c.ResultCode = GetLastOSError();
    const QString text = QStringLiteral("Could not process ") + Entry->GetName() + u'"' + QStringLiteral("\r\n") +
                         QStringLiteral("in folder ") + Entry->GetRelativeFolder() + u'"' + u'.' +
                         QStringLiteral("\r\n") + QStringLiteral("Error message: ") + message + u'"' +
                         (osException ? QStringLiteral(" at ") + ExceptionAddressText(E) : QString()) + u'.' +
                         QStringLiteral("\r\n") + checkpoints + QStringLiteral("Desired action was: ") +
                         QString::fromLatin1(CopyModeNames[Entry->CopyMode]) + QStringLiteral("\r\nLast error message: ") +
                         LastErrorText(true);
    if (!RunningUnattended) ESCWarning(text, false);
    if (TTextFile* log = OpenRunLog()) {
        RunLogLine(time + QStringLiteral(" - ") + text);
        try {
            WriteExceptionReport(E, QStringLiteral("FileAction"), log);
        } catch (const std::exception& Second) {
            RunLogLine(QStringLiteral("Error reporting Exception ") + message + u':');
            WriteExceptionReport(Second, QStringLiteral("FileAction-2"), log);
            RunLogLine(QStringLiteral("---"));
            RunLogLine(time + u' ' + QStringLiteral("Error message: ") + message + u'"' + QStringLiteral(" at ") +
                       ExceptionAddressText(E) + u'.' + checkpoints + QStringLiteral("Desired action was: ") +
                       QString::fromLatin1(CopyModeNames[Entry->CopyMode]));
            WriteExceptionReport(E, QStringLiteral("FileAction-3"), log);
        }
    }
    if (c.ResultCode == 0) c.ResultCode = 5;
}
