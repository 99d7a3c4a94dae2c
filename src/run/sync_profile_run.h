// tSyncProfileRun: the run engine's stage of a profile object. One object is one profile being
// run: on top of the preparation it carries the run's outcome, its flags and the hooks through
// which everything visible goes. The engine never touches a window: the Notify operations report,
// the Enquire operations ask, and a host implements them (the program's profile class, or
// TWindowlessRunHost for a host without windows).
//
// Threads: the object runs on one thread, the profile thread; copier threads call back into it.
//
// Failure contract: the hooks never raise for a missing window; Run reports its failures through
// its result and LastRunReport.
#pragma once

#include "copy/copier_run.h"
#include "run/notification_info.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

class TProgressBar;

// Set on the profile thread while the run's "before" command runs.
extern thread_local bool RunningBeforeCommand;

// How the last run went.
enum tWellRun : uint8_t { wrUnknown = 0, wrYes = 1, wrNo = 2 };

class tSyncProfileRun : public tCopierRun {
public:
    explicit tSyncProfileRun(tSyncMainFormBase* AMainForm);
    tSyncProfileRun(tSyncMainFormBase* AMainForm, const QString& n);
    ~tSyncProfileRun() override;

    // ---- Outcome
    tWellRun WellRun = wrUnknown;

    // ---- ZIP packages of this run
    bool ErrorsCreatingPackage = false, ErrorsCopyingPackage = false, PackageTransferStarted = false;
    int32_t PackagesCopied = 0;

    // ---- End-of-run flags (read by the finishing steps, the log summary and ErrorHasOccurred)
    bool DestVolumeChanged = false, FinishingThingsDone = false, EndOfProfileCommunicated = false;
    bool NeverCommunicateEndOfProfile = false, SkipEmptyPreview = false, SkipResults = false;
    bool ResultsShownOrUnattendedFinishedOK = false, ActionWasInvoked = false, WaitingForAccessTimeout = false;
    bool IncompleteDiskFull = false, AbortedTooManyErrors = false, InsufficientFreeSpaceLeft = false;
    bool InsufficientFreeSpaceRight = false, PreviewCanceled = false, WarnedRecycling = false;

    // ---- Errors
    // Error lines of the run; the second keeps those that go into the notification.
    std::unique_ptr<QStringList> errorlist, permerrorlist;

    // ---- Destination redirection: the first stage of a two-stage run writes here.
    QString CopyToRightPath;
    QByteArray CopyToRightPathAW;
    bool CheckExistingFilesRight = false;

    // ---- Verification and deletions
    bool ResultsVerified = false;
    bool RunningWithoutDeletions = false;

    // ---- Notifications: this run's record, none until the notification summaries exist.
    tProfileRunInfo* ThisRunsInfo = nullptr;

    // ---- Run control
    bool NothingDoneActually = false, RunWasIntended = false, UnmountDetected = false;
    bool CompletedPreviousPackageTransfer = false;
    int64_t ProfileMainThreadId = 0;

    // ---- Inherited slots given bodies here
    bool Run(bool _Unattended, bool _FromScheduler, bool WithPreview, bool CanRunDisabled, int TheRunID) override;
    void CheckIfNotificationsNeedToBeSent(bool AllRunsDone) override;
    void Reset(bool KeepPrelogBuffer) override;
    void AdjustChildrenToMoveIndividuallyForParent(int32_t ParentNum, bool SetCopyMode) override;
    bool SendRemoteMD5Request(const QString& ForFile, const QString& RealPath, bool WholeFile,
                              tZQFolderTraverse* Traverser, bool IsFTP) override;
    bool LoadRemoteMD5DataFor(const QString& Path, bool isRight, bool WholeFile, TMD5& theMD5, TObject* FileCopier,
                              tZQFolderTraverse* TheTraverser, int64_t theFileSize) override;
    void ResetVariables() override;
    // Tells the walkers of both sides that the run stops, so blocking remote calls give up.
    void NotifyTraversersAborting() override;
    void StoreThisRunsNotificationInfo() override;
    QString GetDependsOnPathNameFromZip(const QString& ParentFile) override;

    // ---- End-of-run tests
    // The run failed.
    bool ErrorHasOccurred();
    // An error of the run still has to be shown to the user.
    bool ErrorShouldBeShown();

    // ---- Hooks, in slot order
    virtual void NotifyCopyingFile(const QString& Filename, const QString& FullPath) = 0;
    // A status line; with SendViaMultiCom it goes to the other instances too.
    virtual void NotifyProcessingFile(const QString& Msg, bool HideFileStuff, bool HideFileProgress, bool SendProgress,
                                      bool SendViaMultiCom, bool SendAlways) = 0;
    virtual void NotifyMovingFile(const QString& Filename) = 0;
    virtual void NotifyDeletingFile(bool ShowStatus, const QString& Path, const QString& FileName) = 0;
    virtual void NotifyWaitingForUserInput(bool Waiting) = 0;
    virtual void NotifyBusy(bool Busy) = 0;
    virtual void NotifyUpdateTotalCopyingProgress(tSyncResults* SR, int64_t Position) = 0;
    virtual void NotifyUpdateFileCopyingProgress(int64_t Position, int64_t Total) = 0;
    virtual void NotifyUpdateETA(const QString& sETA) = 0;
    virtual void NotifyAborting() = 0;
    virtual void NotifyInitProgressForFile(bool ShowProgressByFileBytes, int64_t Total, int64_t ResumedAt,
                                           bool CanProcessMessages) = 0;
    virtual void NotifyProcessingEntryNumber(int32_t EntryNumber) = 0;
    virtual void NotifyFromToDirectories(const QString& Left, const QString& Right) = 0;
    // A copy pass begins: the list that collects the pending error messages, or none.
    virtual QStringList* NotifyStartPass() = 0;
    virtual void NotifyProgressBarFileNumber(int32_t FileNumSelected) = 0;
    virtual void NotifyProgressTextFileNumber(int32_t FileNumSelected) = 0;
    virtual void NotifyErrorsText(const QString& msg) = 0;
    virtual void NotifyCopyingErrorMsg(const QString& Msg) = 0;
    virtual void NotifyLogFatalError(const QString& Msg, bool CanUseLastError, int64_t AlternateErrorCode) = 0;
    virtual void NotifyShowPendingErrors() = 0;
    virtual void NotifyShowDatabaseModeOffButton(bool DoShow) = 0;
    virtual void NotifyUpdatePendingErrorsMemo(QStringList*& MemoLines) = 0;
    // False stops the waiting between passes.
    virtual bool NotifyWaitBeforeNextPass(TDateTime& WaitingStartTime, tSyncResults* SR) = 0;
    virtual void NotifyReleaseCopyingStatusWindow() = 0;
    virtual void NotifyShowResults(tSyncResults* SR) = 0;
    virtual void NotifySetupCopyingStatusWindow() = 0;
    virtual void NotifyDisableStartButtons() = 0;
    virtual void NotifyCreateSyncPreviewWindow() = 0;
    virtual int32_t NotifyShowPreviewWindow(bool DoShow, bool DoModal) = 0;
    virtual void NotifyReleasePreviewWindow() = 0;
    virtual void NotifyDisableCancelButton() {}
    virtual void NotifyLogFileAboutToClose() {}
    virtual void NotifyCreateParallelCopyingGrid(int32_t _Rows, int32_t _Cols) = 0;
    virtual void NotifyParallelCopyingStatus(int32_t Row, int32_t Col, const QString& txt) = 0;
    // A new, empty profile object of the host's class.
    virtual tSyncProfileRun* CreateNewProfile() = 0;
    virtual bool EnquireSpeedLimitActive() = 0;
    virtual bool EnquireRunningVisible() = 0;
    virtual bool EnquireRunningUnattended(bool Proposition) { return Proposition; }
    virtual TProgressBar* EnquireProgressbarFileBytes() = 0;
    // 0 still open, 1 start, 2 cancel, 4 rebuild the preview.
    virtual int32_t EnquirePreviewModalResult() = 0;
    virtual bool EnquireActionAfterLeavingSyncStatus() { return true; }
    virtual bool EnquireActionAfterClosingSyncStatus() { return false; }
    virtual bool EnquireStoreProfileOnRemovableDrives() = 0;
    virtual TProgressBar* EnquirePBCopyingZIPPackage() { return nullptr; }
    virtual TElLabel* EnquireLBCopyingZIPPackage() { return nullptr; }
    // The copy buffer in bytes.
    virtual int32_t EnquireBufSize() { return 1048576; }
    virtual TElLabel* EnquireFTPStatusLabel() = 0;
    virtual void PopulateVisualFileList(bool DoBuildTreeData, bool KeepCopyModes) = 0;
};
