// Stages of the copy phase that other parts of the program carry out. Until they are part of it,
// each routine here is a stand-in that takes the way a run takes without the stage: an action it
// cannot carry out fails with 50 (not supported), and a check it cannot make lets the run go on.
#include "run/sync_profile_run.h"

#include "copy/copy_log_lines.h"
#include "foundation/error_texts.h"
#include "foundation/question_host.h"
#include "foundation/remote_path.h"
#include "platform/os_error.h"
#include "run/run_exception_texts.h"
#include "run/run_log_lines.h"

#include <QDir>

std::unique_ptr<TFileCopyClass> tSyncProfileRun::CreateFileCopier() { return std::make_unique<TFileCopyClass>(this); }

// Stand-ins until the copier pool is part of the program: the run's own copier copies in the run's
// thread with the main walkers, so there is never a copier to wait for.
TFileCopyClass* tSyncProfileRun::GetFileCopier(tZQFolderTraverse*& TheLeftTrav, tZQFolderTraverse*& TheRightTrav,
                                              bool, int64_t) {
    TheLeftTrav = LeftTraverser.get();
    TheRightTrav = RightTraverser.get();
    return GlobalFileCopier;
}

void tSyncProfileRun::AttendAllCopiersDone(bool, bool) {}

void tSyncProfileRun::MakeSureFTPConnectionIsAvailableToThisThread() {
    if (!UsingThreads || CopiersNeedSeparateFTPTravs) return;
    CopyTraceLine(QStringLiteral(": Ensuring Availability"));
    tZQFolderTraverse* left = nullptr;
    tZQFolderTraverse* right = nullptr;
    GetFileCopier(left, right, true, 0);
}

// Stand-in until files can be checked beforehand: nothing is checked, so a two-stage run may copy
// files again.
void tSyncProfileRun::CheckDestinationFiles() {}

// Stand-ins until folder actions, links and shares are part of the program: each fails with 50.
void tSyncProfileRun::DirAction(PFileListEntry) { CopyPhase->ResultCode = oserr::NotSupported; }
void tSyncProfileRun::CopySymbolicLink(PFileListEntry) { CopyPhase->ResultCode = oserr::NotSupported; }
void tSyncProfileRun::CopyShareEntry(int32_t) { CopyPhase->ResultCode = oserr::NotSupported; }

// Stand-in until hard links are recreated: every file is copied.
bool tSyncProfileRun::ProcessHardLink(const QString&, const QString&, int32_t, PFileListEntry, bool, bool) {
    return false;
}

// Stand-ins until folders are removed at the end of the copy phase: nothing is queued; a folder is
// removed only when it is an empty local one.
bool tSyncProfileRun::RemoveFoldersListAdd(TRemoveFoldersList*, const QString&, bool) { return false; }

QString tSyncProfileRun::DoRemoveDir(const QString& s, tZQFolderTraverse*, bool) {
    if (IsRemotePath(s)) return ErrorCodeText(QString(), QString(), true, oserr::NotSupported);
    if (QDir().rmdir(s)) return QString();
    return ErrorCodeText(QString(), QString(), true, oserr::DirNotEmpty);
}

// Stand-in until the end of the copy phase is part of the program: the removal lists are dropped,
// the results take the run's outcome, the last-run report is made and the database is closed.
void tSyncProfileRun::FinishCopyPhase() {
    RemoveFoldersListL.reset();
    RemoveFoldersListR.reset();
    tSyncResults& results = *CurrentSR;
    results.AbortedDueToTimeWindow = AbortDueToTimeWindow(true);
    results.ErrorsCreatingPackage = ErrorsCreatingPackage != 0;
    results.ErrorsCopyingPackage = ErrorsCopyingPackage != 0;
    results.FailedPaths = FailedPaths && !FailedPaths->isEmpty();
    if (!LastRunReport.contains(QStringLiteral("Error copying, will retry next time:"))) {
        LastRunReportSet = true;
        LastRunReport = results.GetResultReportString(TestIntegrityMode > 0);
    }
    if (SpecialErrorReport.isEmpty() && RunningWithoutDeletions)
        SpecialErrorReport = QStringLiteral("deletions disabled: see Safety settings");
    if (!SpecialErrorReport.isEmpty()) LastRunReport = SpecialErrorReport + QStringLiteral(", ") + LastRunReport;
    CloseTheDatabase();
    NotifyFinishedSound();
    if (RunningUnattended) return;
    if (AbortedTooManyErrors && !IncompleteDiskFull)
        DoLogFatalError(QStringLiteral("Canceling - too many errors"), false, 0, true);
    WellRun = wrYes;
}
