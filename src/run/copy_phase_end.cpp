// The end of the copy phase: whatever way the copy loop ended, the collected folders are removed
// (walking upwards through folders that became empty), folder times are matched again, created
// folders are recorded, opened permissions restored, the run's outcome goes into the results and
// its report, the database is closed, and an attended run reports what is left and shows its
// results.
#include "run/sync_profile_run.h"

#include "foundation/remote_path.h"
#include "platform/replaced_files.h"
#include "platform/safe_file_write.h"

#include "copy/copy_log_lines.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/error_texts.h"
#include "foundation/message_helpers.h"
#include "foundation/path_utils.h"
#include "foundation/question_host.h"
#include "platform/os_error.h"
#include "run/lost_server_stop.h"
#include "run/run_exception_texts.h"
#include "run/run_log_lines.h"
#include "run/side_flush.h"


namespace {

// The time and ": " before the lines of the folder removal when the log shows times.
QString removalPrefix() {
    return CopyLogDetail(logWithTimingInfo) ? CopyLogTime() + QStringLiteral(": ") : QString();
}

// An error line and the exception report of an exception that ended a step of the phase.
void logStepException(const QString& What, const std::exception& E) {
    RunLogLine(QStringLiteral("\r\n") + What + ExceptionMessage(E));
    if (TTextFile* log = OpenRunLog()) WriteExceptionReport(E, What.trimmed(), log);
}

// A failed removal that is worth a line: not "not empty", not "already gone".
bool isRealRemovalFailure(int32_t Code, const QString& Text) {
    if (Code == oserr::DirNotEmpty) return false;
    const QString upper = Text.toUpper();
    for (const char* expected : {"EMPTY", "LEER", "NO SUCH", "EXIST"})
        if (upper.contains(QLatin1String(expected))) return false;
    return true;
}

QString withoutTrailingDelimiter(QString Path, QChar Delim) {
    while (Path.size() > 1 && Path.endsWith(Delim)) Path.chop(1);
    return Path;
}

}  // namespace

int32_t tSyncProfileRun::CountFailedActions() const {
    if (!FileList || AbortDueToTimeWindow(true) || const_cast<tSyncProfileRun*>(this)->DoEnquireAborting(false, false))
        return 0;
    const auto isCopy = [](TCopyMode m) {
        return m == cmLeftToRight || m == cmRightToLeft || (m >= cmLeftToRightAfterRename && m <= cmRenameRightCopyBoth);
    };
    int32_t failed = 0;
    for (const TFileListEntry* e : *FileList) {
        if (!e->GetActionFlagBit2()) continue;
        const TCopyMode m = e->CopyMode;
        if (m == cmUnsuccessful) {
            if (!isCopy(e->FirstCopyMode)) ++failed;
        } else if ((m == cmDelete || m == cmDeleteFromSource || m == cmMove || m == cmRename) && e->DoneCopyMode != m) {
            ++failed;
        }
    }
    return failed;
}

void tSyncProfileRun::FinishCopyPhase() {
    // The files that were in transfer when the server was found gone have ended: their failures
    // do not stand as the run's message.
    CopyingStoppedForLostServer(*this);
    // The run's last package is closed and sent; the phase ends only when its transfer has ended.
    if (TdmZIPPackages* package = GlobalZIPPackages(); package && package->ZipForge1 && package->ZipForge1->IsOpen()) {
        try {
            // Closed as the copier closes a full package: written, and cut into volumes when the
            // profile asks for them.
            if (!GlobalFileCopier->CloseAndSplitArchive(false, true)) package->GeneralZIPErrorOccurred = true;
            HandleGlobalZIPPackageErrors(QString());
            // A transfer that cannot start is recorded by the copier (ErrorsCopyingPackage).
            if (UseZIPPackages) GlobalFileCopier->StartPackageTransfer();
        } catch (const std::exception& E) {
            // What the package lost is not at the destination: the run must not look complete.
            ErrorsCreatingPackage = true;
            RunLogLine(QStringLiteral("Error zipping: ") + ExceptionMessage(E));
        }
    }
    if (GlobalFileCopier) {
        try {
            GlobalFileCopier->AttendPackageTransferEnd();
        } catch (const std::exception& E) {
            // The rest of the phase runs all the same; the package did not arrive as far as known.
            ErrorsCopyingPackage = true;
            RunLogLine(QStringLiteral("Error with package transfer: ") + ExceptionMessage(E));
        }
    }
    NotifyDisableCancelButton();
    OverrideAndFixNotAborting = false;
    NotifyReleaseCopyingStatusWindow();

    // The process's current folder stays where it is: this system keeps one current folder per
    // process, not one per drive, and a base folder made current would keep its volume busy and
    // outlive its removal (programs started later would start in a folder that is gone).
    CopyPhase->SharingViolationCount = 0;
    CopyPhase->FolderRemovalProgress = 0;

    try {
        RemoveCollectedFolders();
    } catch (const std::exception& E) {
        logStepException(QStringLiteral("Exception deleting folders: "), E);
    }
    if (AdjustFolderTimes && LeftToRight != RightToLeft && !FlatRightSide) {
        try {
            DoCheckFolderTimesAgain();
        } catch (const std::exception& E) {
            logStepException(QStringLiteral("Exception adjusting folder timestamps: "), E);
        }
    }
    FinishFolderModes();
    if (Database) DoRememberCreatedFolders();
    // Copies replace their destinations by a rename without flushing each file; the file systems
    // the run wrote to are written out once here, so that a finished run is on the disk (and in the
    // background while the copies ran, so that little is left to wait for here). A side
    // the run only read (the source of a one-way copy) is not flushed, nor is a file system twice
    // when both sides lie on it: either would wait for whatever other programs wrote meanwhile.
    // A file system that cannot write out what the run gave it makes the whole run a failure: the
    // copies it holds are not on the disk.
    // The files the copies replaced are freed first: what freeing them writes is written out too.
    replacedfiles::WaitForReleases();
    const QStringList written = LocalSidesToFlush(CopyPhase->SidesWritten, ThisLeftPath, ThisRightPath);
    for (const TFileSystemFlush& flush : CopyPhase->WriteOut.Finish(written)) {
        if (flush.Code == 0) continue;
        RunLogLine(QStringLiteral("ERROR writing the files of ") + PathForLog(flush.Path, false) +
                   QStringLiteral(" to the disk: ") + SysErrorMessageText(true, flush.Code));
        SR->DiskWriteFailed = true;
    }

    if (IsGuiThread)
        if (TFProgress* progress = FProgress()) progress->StopEntirely();
    RemoveFoldersListL.reset();
    RemoveFoldersListR.reset();
    UndoFolderChMods();

    SR->AbortedDueToTimeWindow = AbortDueToTimeWindow(true);
    SR->ErrorsCreatingPackage = ErrorsCreatingPackage != 0;
    SR->ErrorsCopyingPackage = ErrorsCopyingPackage != 0;
    SR->FailedPaths = FailedPaths && !FailedPaths->isEmpty();
    SR->SpecialFilesSkipped = SpecialFilesSkipped;
    SR->ItemsOfDifferentKinds = ItemsOfDifferentKinds;
    SR->Conflicts += ChangedDuringRun;
    SR->ActionsFailed = CountFailedActions();

    if (!LastRunReport.contains(QStringLiteral("Error copying, will retry next time:"))) {
        LastRunReportSet = true;
        LastRunReport = SR->GetResultReportString(TestIntegrityMode > 0);
        if (SpecialErrorReport.isEmpty() && RunningWithoutDeletions && SideMissingReport.isEmpty())
            SpecialErrorReport = QStringLiteral("deletions disabled: see Safety settings");
        if (!SpecialErrorReport.isEmpty()) LastRunReport = SpecialErrorReport + QStringLiteral(", ") + LastRunReport;
        if (!SideMissingReport.isEmpty()) LastRunReport = SideMissingReport + QStringLiteral(", ") + LastRunReport;
    }

    if (OpenRunLog()) {
        const auto writeList = [](const QString& Heading, const QStringList* Lines) {
            if (!Lines) return;
            RunLogLine(Heading);
            for (const QString& line : *Lines) RunLogLine(line);
            RunLogLine(QString());
        };
        writeList(QStringLiteral("INVALID FILES:"), InvalidFiles.get());
        writeList(QStringLiteral("CORRECTED FILES:"), CorrectedFiles.get());
    }

    CloseTheDatabase();
    NotifyFinishedSound();

    if (RunningUnattended) return;
    if (CopyPhase->SharingViolationCount > 0)
        DoLogFatalError(QStringLiteral("Some folders could not be removed due to a \"sharing violation\" error, which is "
                                       "probably just a bogus error message. Please run this profile again after "
                                       "exiting and restarting the program in order to remove the folders remaining "
                                       "to be deleted."),
                        false, 0, true);
    if (AbortedTooManyErrors && !IncompleteDiskFull)
        DoLogFatalError(QStringLiteral("Canceling - too many errors"), false, 0, true);
    WellRun = wrYes;
    if (IsGuiThread)
        if (TFProgress* progress = FProgress()) progress->StopEntirely();
    if (ThisPartIsComplete) FreeVolumeShadows();
    if (ThisPartIsComplete && !SkipResults && CopyToRightPath.isEmpty()) {
        DoSomeFinishingThings(false);
        FreeMutex();
        NotifyShowResults(SR.get());
        ResultsShownOrUnattendedFinishedOK = true;
    }
}

bool tSyncProfileRun::FolderRemovalCancelled() const {
    TFProgress* progress = IsGuiThread ? FProgress() : nullptr;
    return progress && progress->Canceling();
}

void tSyncProfileRun::RemoveCollectedFolders() {
    if (IsGuiThread)
        if (TFProgress* progress = FProgress())
            progress->Start(QStringLiteral("Removing Empty Folders..."),
                            (RemoveFoldersListL ? RemoveFoldersListL->size() : 0) +
                                (RemoveFoldersListR ? RemoveFoldersListR->size() : 0));
    const bool moving = MoveFilesMode != mmCopy;
    if (LeftTraverser && LeftTraverser->CanDeleteFolders() && (RightToLeft || (LeftToRight && moving)))
        RemoveFoldersOfList(RemoveFoldersListL, LeftTraverser.get(), SR->FoldersRemovedL, false, LeftisFTP,
                            ThisLeftPath);
    if (RightTraverser && RightTraverser->CanDeleteFolders() && (LeftToRight || (RightToLeft && moving)) &&
        !FolderRemovalCancelled())
        RemoveFoldersOfList(RemoveFoldersListR, RightTraverser.get(), SR->FoldersRemovedR, true, RightIsFTP,
                            ThisRightPath);
}

void tSyncProfileRun::RemoveFoldersOfList(std::unique_ptr<TRemoveFoldersList>& List, tZQFolderTraverse* Walker,
                                          int32_t& Counter, bool isRight, bool, const QString& Base) {
    IOResult();
    const QChar delim = Walker ? Walker->GetDelim() : QChar(u'/');
    const QString base = withoutTrailingDelimiter(Base, delim);
    TFProgress* progress = IsGuiThread ? FProgress() : nullptr;
    bool stopped = false;
    while (List && !List->isEmpty() && !stopped) {
        // Parents of removed folders are tried in the next sweep, once their children are gone.
        std::unique_ptr<TRemoveFoldersList> parents;
        if (RemoveEmptyFolders) parents = std::make_unique<TRemoveFoldersList>();
        const QStringList paths = List->keys();
        for (qsizetype k = paths.size() - 1; k >= 0; --k) {
            const QString& path = paths[k];
            ++CopyPhase->FolderRemovalProgress;
            if (progress) {
                progress->Report(CopyPhase->FolderRemovalProgress);
                if (progress->Canceling()) stopped = true;
            } else if (FullAbort != 0) {
                stopped = true;
            }
            if (stopped) break;
            QString error;
            try {
                error = DoRemoveDir(path, Walker, isRight);
                const int32_t code = int32_t(GetLastOSError());
                if (!error.isEmpty()) {
                    if (List->value(path) || isRealRemovalFailure(code, error))
                        RunLogLine(removalPrefix() + QStringLiteral("Folder not deleted ") + PathForLog(path, false) +
                                   QStringLiteral(" (") + error + u')');
                    if (code == oserr::SharingViolation) ++CopyPhase->SharingViolationCount;
                    continue;
                }
                {
                    const TResultsChanging changing(*SR);
                    ++Counter;
                }
                RunLogLine(removalPrefix() + QStringLiteral("DELETE FOLDER ") + PathForLog(path, false));
                if (Database && IsPathWithin(path, base, false)) {
                    try {
                        DbUpdateForFolderDeletion(path.mid(base.size()));
                    } catch (const std::exception& E) {
                        ReportDatabaseException(E);
                    }
                }
                // The walk upwards stops at the base, however the path is written, and never leaves
                // it: folders above the base belong to nobody's run.
                const QString folder = withoutTrailingDelimiter(path, delim);
                if (parents && folder != base) {
                    QString parent = folder;
                    CutLastPathComponent(parent, QString(delim));
                    const bool parentIsBase = withoutTrailingDelimiter(parent, delim) == base;
                    if (IsPathWithin(parent, base, false) && !(parentIsBase && !OnMovingRemoveBaseSourceFolder) &&
                        !List->contains(parent))
                        RemoveFoldersListAdd(parents.get(), parent, false);
                }
            } catch (const std::exception& E) {
                RunLogLine(removalPrefix() + QStringLiteral("Folder not deleted ") + PathForLog(path, false) +
                           QStringLiteral(" (") + ExceptionMessage(E) + u')');
            }
        }
        if (!parents) break;
        List = std::move(parents);
    }
    IOResult();
}
