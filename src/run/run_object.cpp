// The run object: construction, reset between attempts, the walkers told about an abort, and the
// engine slots of other stages that have no work in this program.
#include "run/sync_profile_run.h"

#include "foundation/exceptions.h"

tSyncProfileRun::tSyncProfileRun(tSyncMainFormBase* AMainForm) : tCopierRun(AMainForm) {}

tSyncProfileRun::tSyncProfileRun(tSyncMainFormBase* AMainForm, const QString& n) : tCopierRun(AMainForm, n) {}

tSyncProfileRun::~tSyncProfileRun() = default;

void tSyncProfileRun::Reset(bool KeepPrelogBuffer) {
    tCopierRun::Reset(KeepPrelogBuffer);
    ActionWasInvoked = UnmountDetected = WarnedRecycling = WaitingForAccessTimeout = false;
    ResultsShownOrUnattendedFinishedOK = FinishingThingsDone = EndOfProfileCommunicated = false;
    ProfileWasStarted = IncompleteDiskFull = RunningWithoutDeletions = AbortedTooManyErrors = false;
    InsufficientFreeSpaceLeft = InsufficientFreeSpaceRight = false;
    ErrorsCreatingPackage = ErrorsCopyingPackage = PackageTransferStarted = false;
    CheckExistingFilesRight = DestVolumeChanged = NothingDoneActually = CompletedPreviousPackageTransfer = false;
    SendActionsLog = false;
    PackagesCopied = 0;
    CopyToRightPath.clear();
    CopyToRightPathAW.clear();
    errorlist.reset();
    permerrorlist.reset();
}

void tSyncProfileRun::ResetVariables() {
    tCopierRun::ResetVariables();
    ThisRunsInfo = nullptr;
}

void tSyncProfileRun::NotifyTraversersAborting() {
    if (LeftTraverser) LeftTraverser->NotifyAborting();
    if (RightTraverser) RightTraverser->NotifyAborting();
}

// Notification summaries and e-mail are not part of this program yet: no record is kept and no
// e-mail is ever due (stand-in until they are).
void tSyncProfileRun::StoreThisRunsNotificationInfo() {}
void tSyncProfileRun::CheckIfNotificationsNeedToBeSent(bool) {}

// Stand-in until moving files is built: nothing in this program splits a folder rename into moves
// yet, so reaching this is a fault of the caller.
void tSyncProfileRun::AdjustChildrenToMoveIndividuallyForParent(int32_t, bool) {
    throw ESeriousError(QStringLiteral("Moving the items of a folder one by one is not available."));
}

// Remote checksums travel only to and from remote sides, and this program has none: no request
// is ever sent and no answer is ever found.
bool tSyncProfileRun::SendRemoteMD5Request(const QString&, const QString&, bool, tZQFolderTraverse*, bool) {
    return false;
}
bool tSyncProfileRun::LoadRemoteMD5DataFor(const QString&, bool, bool, TMD5&, TObject*, tZQFolderTraverse*, int64_t) {
    return false;
}

// No ZIP packages are made in this program, so no file depends on one.
QString tSyncProfileRun::GetDependsOnPathNameFromZip(const QString&) { return QString(); }
