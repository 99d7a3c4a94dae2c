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
#include "prep/upload_completeness.h"
#include "run/run_exception_texts.h"
#include "run/run_log_lines.h"

namespace {

// The bits of the entry's flags that tell how its right-side name is encoded.
constexpr uint32_t kRightNameEncodingBits = 0x798;
// Bits of the entry's second flag word: its base paths were edited after the comparison.
constexpr uint32_t kBasePathsEdited = (1u << 6) | (1u << 28);
constexpr uint32_t kDriveCDROM = 5;

QString joinPath(const QString& A, const QString& B) { return NormalizePath(A + u'/' + B, u' '); }

// The question about a larger or newer destination: its answer becomes the result code, and a
// destination left alone is logged with LogText and its path.
void askAboutDestination(tSyncProfileRun& R, TProblemKinds Kind, bool toRight, const QString& LogText) {
    TCopyPhaseContext& c = *R.CopyPhase;
    c.ResultCode = toRight ? R.HowToHandleProblem(Kind, c.LeftPath, c.RightPath, c.LeftSize, c.RightSize, c.LeftTime,
                                                  c.RightTime, true)
                           : R.HowToHandleProblem(Kind, c.RightPath, c.LeftPath, c.RightSize, c.LeftSize, c.RightTime,
                                                  c.LeftTime, true);
    if (c.ResultCode != 0) RunLogLine(LogText + PathForLog(toRight ? c.RightPath : c.LeftPath, true));
}

// The entry's two times differ beyond the profile's tolerances; negative when the left one is older.
int timesDiffer(const tSyncProfileRun& R, const TFileListEntry& E) {
    const TCopyPhaseContext& c = *R.CopyPhase;
    if (FileTimesMatchWithTolerance(c.LeftTime, c.RightTime, R.IgnoreSmallTimeDifferences,
                                    R.IgnoreExactHourDifferences, E.Flags, R.MaxExactHourDiff, R.MaxSecondsDiff))
        return 0;
    return CompareFileTimes(c.LeftTime, c.RightTime, !(R.IgnoreSeconds || (E.Flags & TimeWithoutSeconds)));
}

// A destination without room for the copy: the entry ends with 29 and the run as incomplete.
void checkRoom(tSyncProfileRun& R, const TFileListEntry& E, bool toRight, const QString& Path, int64_t Needed) {
    if (toRight ? R.CheckFreeSpaceRight(Path, Needed) : R.CheckFreeSpaceLeft(Path, Needed)) return;
    R.CopyPhase->ResultCode = rcNotEnoughFreeSpace;
    R.IncompleteDiskFull = true;
    SetLastOSError(0);
    if (!R.UnmountDetected) RunLogLine(QStringLiteral("Not copied due to low disk space: ") + PathForLog(E.GetName(), true));
}

// The copier for the entry's copy in one direction, with its walkers; none when the entry is to be
// skipped (no copier free for it, its mode changed meanwhile, or the limit of files reached), which
// ends the entry's processing.
TFileCopyClass* takeCopier(tSyncProfileRun& R, const TFileListEntry& E, bool toRight, int64_t Size, bool First,
                           tZQFolderTraverse*& LeftWalker, tZQFolderTraverse*& RightWalker) {
    TCopyPhaseContext& c = *R.CopyPhase;
    TFileCopyClass* copier = R.GetFileCopier(LeftWalker, RightWalker, toRight, Size);
    const tSyncResults& results = *R.CurrentSR;
    if (copier && !(First && (E.CopyMode != c.NowCopyMode ||
                              (results.CopyOnly > 0 &&
                               results.FilesCopiedL2R + results.FilesCopiedR2L >= results.CopyOnly))))
        return copier;
    if (toRight) CopyTraceLine(QStringLiteral(": Skipping ") + E.GetName());
    c.ResultCode = rcHandedToCopierThread;
    c.SkipRest = true;
    return nullptr;
}

void showCopying(tSyncProfileRun& R, const QString& Folder) {
    R.ShowFileNum(0);
    if (R.UsingThreads && R.MaxParallelCopiers > 1)
        R.NotifyProcessingFile(Folder.isEmpty() ? R.txtCopying : QStringLiteral("Processing ") + Folder, false, false,
                               false, false, false);
}

}  // namespace

void tSyncProfileRun::CentralProcessing(PFileListEntry Entry) {
    TCopyPhaseContext& c = *CopyPhase;
    try {
        CopyTraceLine(QStringLiteral(": Central Processing Start"));
        GlobalFileCopier->ErrorWas = ewUndefined;
        c.CurrentEntry = Entry;
        c.NowCopyMode = Entry->CopyMode;
        if (c.PathsJoinedFor != Entry) {
            const TEntryTexts& texts = c.TextsOf(*Entry);
            c.LeftPath = joinPath(texts.LeftAW, texts.Folder + u'/' + texts.Name);
            c.RightPath = joinPath(c.RightFolder, texts.Name);
        }
        c.PathsJoinedFor = nullptr;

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
        // Keeping both versions: the second copy takes the name the first one renamed aside, and
        // only once it is aside. A first copy handed to a copier thread is waited for and followed
        // up here, before the second copy starts: its follow-up then never changes the entry while
        // the second copy's thread reads it.
        const auto renamedAside = [&](TFileCopyClass* First) {
            if (!First) return false;
            // Followed up here, the first copy's result is not followed up again after the entry,
            // whether or not a second copy is made.
            const bool ended = c.ResultCode == rcHandedToCopierThread ? FinishCopierJob(First) && First->ResultCode == 0
                                                                      : c.ResultCode == 0;
            return ended && !First->LastSourceRenamedTo.isEmpty();
        };
        // The destination of the second copy is as the first step left it: its version went aside,
        // so the plain name is expected free there, not holding the listed file.
        if (c.NowCopyMode == cmRenameRightCopyBoth) {
            CopyToLeft(true);
            if (!c.SkipRest && renamedAside(c.CopierR2L)) {
                Entry->SetRightExists(false);
                CopyToRight(false);
            }
        } else {
            CopyToRight(true);
            if (c.NowCopyMode != cmRenameLeftCopyBoth) {
                if (!c.SkipRest) CopyToLeft(true);
            } else if (!c.SkipRest && renamedAside(c.CopierL2R)) {
                Entry->SetLeftExists(false);
                CopyToLeft(false);
            }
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
            SetRightManglingFlagsFromProfileOptions(*Entry);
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

    // What an upload cut short left on a server is replaced without a question about its size or
    // time.
    if (mode == cmLeftToRight && !DestinationIsNoCompleteUpload(*this, *e)) {
        if (e->GetHasRightData() && c.RightSize > 0 && c.RightSize > c.LeftSize && c.LeftSize >= 0 &&
            !MultipleVersions && !StoreTimestampInFileNameR)
            askAboutDestination(*this, pkLarger, true, QStringLiteral("Larger file is not being overwritten: "));
        if (c.ResultCode == 0 && c.RightSize != 0 && e->GetHasRightData() && timesDiffer(*this, *e) < 0 &&
            !StoreTimestampInFileNameR)
            askAboutDestination(*this, pkNewer, true, QStringLiteral("Newer file is not being replaced: "));
    }
    // A destination the user chose to keep is never replaced by a link either.
    if (c.ResultCode == 0 && (e->Flags & LeftHardLinked) &&
        ProcessHardLink(c.LeftPath, c.RightPath, c.EntryIndex, e, false, e->GetRightExists())) {
        c.ResultCode = 0;
        return;
    }
    if (c.ResultCode == 0 && !UseZIPPackages && !CompressIndividuallyR)
        checkRoom(*this, *e, true, c.RightPath, e->LeftSize - (e->GetHasRightData() ? e->RightSize : 0));
    if (c.ResultCode != 0) return;

    tZQFolderTraverse* leftWalker = nullptr;
    tZQFolderTraverse* rightWalker = nullptr;
    c.CopierL2R = takeCopier(*this, *e, true, c.LeftSize, First, leftWalker, rightWalker);
    if (!c.CopierL2R) return;
    // Held by value: while the copier works, other entries' follow-ups may run.
    const TEntryTexts texts = c.TextsOf(*e);
    const QString& folder = texts.Folder;
    // A file that goes into the run's package is shown going into that package.
    QString shownDest = c.RightFolder;
    if (UseZIPPackages && e->LeftSize <= MaxSizeForPackage)
        if (TdmZIPPackages* package = GlobalZIPPackages(); package && package->ZipForge1->IsOpen())
            shownDest = package->ZipForge1->FileName();
    NotifyFromToDirectories(texts.LeftFolder, shownDest);
    showCopying(*this, folder);
    if (AbortDueToTimeWindow(false)) {
        c.ResultCode = 217;
    } else {
        c.ResultCode = c.CopierL2R->FileCopy(
            QStringLiteral("L->R"), texts.Name, folder, c.LeftPath, c.RightPath, c.RightFolder, texts.LeftAW,
            texts.RightAW, false, SR->FoldersCreatedR, SR->FilesRenamedR, SR->FilesDeletedL, c.LeftSize, c.RightSize,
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
    const TEntryTexts texts = c.TextsOf(*e);
    const QString& folder = texts.Folder;
    const QString& leftFolder = texts.LeftFolder;
    NotifyFromToDirectories(c.RightFolder, TestIntegrityMode > 0 ? QStringLiteral("TEMP") : leftFolder);

    if (mode == cmRightToLeft && !DestinationIsNoCompleteUpload(*this, *e)) {
        if (e->GetHasLeftData() && c.LeftSize > 0 && c.LeftSize > c.RightSize && c.RightSize >= 0 &&
            !(MultipleVersions && !VersioningOnlyRight) && !StoreTimestampInFileNameR)
            askAboutDestination(*this, pkLarger, false, QStringLiteral("Larger file is not being overwritten: "));
        // Right names with time stamps do not spare this check.
        if (c.ResultCode == 0 && c.LeftSize != 0 && e->GetHasLeftData() && timesDiffer(*this, *e) > 0)
            askAboutDestination(*this, pkNewer, false, QStringLiteral("Newer file is not being replaced: "));
    }
    if (c.ResultCode == 0 && (e->Flags & RightHardLinked) &&
        ProcessHardLink(c.RightPath, c.LeftPath, c.EntryIndex, e, true, e->GetLeftExists())) {
        c.ResultCode = 0;
        return;
    }
    if (c.ResultCode == 0)
        checkRoom(*this, *e, false, c.LeftPath,
                  c.SourceSizeR2L - (e->GetHasLeftData() && TestIntegrityMode <= 0 ? e->LeftSize : 0));
    if (c.ResultCode != 0) return;

    tZQFolderTraverse* leftWalker = nullptr;
    tZQFolderTraverse* rightWalker = nullptr;
    c.CopierR2L = takeCopier(*this, *e, false, c.RightSize, First, leftWalker, rightWalker);
    if (!c.CopierR2L) return;
    showCopying(*this, folder);
    if (AbortDueToTimeWindow(false)) {
        c.ResultCode = 217;
    } else {
        c.ResultCode = c.CopierR2L->FileCopy(
            QStringLiteral("L<-R"), texts.Name, folder, c.RightPath, c.LeftPath, leftFolder, texts.RightAW,
            texts.LeftAW, false, SR->FoldersCreatedL, SR->FilesRenamedL, SR->FilesDeletedR, c.RightSize, c.LeftSize,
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
