// tSyncProfileRun: the run engine's stage of a profile object. One object is one profile being
// run: on top of the preparation it carries the run's outcome, its flags and error lists, the job
// mutex that keeps a second run of the profile away, the run log's end, the run sequence with its
// retries and parts, and the finishing steps. The engine never touches a window: the Notify
// operations report, the Enquire operations ask, and a host implements them (the program's profile
// class, or TWindowlessRunHost for a host without windows).
//
// Threads: the object runs on one thread, the profile thread (ProfileMainThreadId); copier threads
// call back into it. The run log is the profile thread's own.
//
// Destruction: a host calls BeforeDestruction in its destructor, while its hooks still exist; it
// finishes an interrupted run so that freeing the object in any state leaves nothing behind.
//
// Failure contract: the hooks never raise for a missing window; Run reports its failures through
// its result, LastRunReport and the stored report, and lets no exception of a run escape except
// those of the preparation's and execution's own handlers' callers.
#pragma once

#include "copy/copier_run.h"
#include "copy/file_copy_class.h"
#include "filesystem/file_shares.h"
#include "platform/named_mutex.h"
#include "run/copy_phase_context.h"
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

// A failure of the run engine, reported by its message alone.
class ERunException : public SoftException {
public:
    using SoftException::SoftException;
};

// Takes the job mutex of the profile named Name into Handle; false (Handle empty) when anyone
// holds it already, this process included. Never waits.
bool CreateJobMutex(const QString& Name, std::unique_ptr<TNamedMutex>& Handle);

// The package transfer of a run: the ZIP packages it has made for the destination. No packages
// are made in this program yet, so the list stays empty (stand-in until they are).
struct TdmPackageTransfer {
    QStringList DestinationPackages;
};

class tSyncProfileRun : public tCopierRun {
public:
    explicit tSyncProfileRun(tSyncMainFormBase* AMainForm);
    tSyncProfileRun(tSyncMainFormBase* AMainForm, const QString& n);
    ~tSyncProfileRun() override;

    // Finishes an interrupted run: the finishing steps, the log closed, the notifications, the job
    // mutex released. A second call finds nothing left to do.
    void BeforeDestruction();

    // ==== The run object

    tWellRun WellRun = wrUnknown;
    // The results of the running part and of the previous part (SR is the run's own).
    tSyncResults* CurrentSR = nullptr;
    tSyncResults* PrevSR = nullptr;
    // End-of-run flags: read by the finishing steps, the log summary and ErrorHasOccurred.
    bool DestVolumeChanged = false, FinishingThingsDone = false, EndOfProfileCommunicated = false;
    bool NeverCommunicateEndOfProfile = false, SkipEmptyPreview = false, SkipResults = false;
    bool ResultsShownOrUnattendedFinishedOK = false, ActionWasInvoked = false, WaitingForAccessTimeout = false;
    bool IncompleteDiskFull = false, AbortedTooManyErrors = false, InsufficientFreeSpaceLeft = false;
    bool InsufficientFreeSpaceRight = false, PreviewCanceled = false, WarnedRecycling = false;
    // The files counted as completed, and the number shown as selected.
    int32_t FileNumSelected = 0;
    // Error lines of the run; the second keeps those that go into the notification.
    std::unique_ptr<QStringList> errorlist, permerrorlist;
    // The exception report of the last part that raised.
    QString ExceptionReport;
    // The first stage of a two-stage run writes into the intermediate right path (CopyToRightPath,
    // which the copiers read too); its 8-bit form.
    QByteArray CopyToRightPathAW;
    bool CheckExistingFilesRight = false;
    bool ResultsVerified = false;
    // The safety checks cancelled all deletions.
    bool RunningWithoutDeletions = false;
    TdmPackageTransfer dmPackageTransfer;
    // This run's notification record; none until the notification summaries exist.
    tProfileRunInfo* ThisRunsInfo = nullptr;
    bool NothingDoneActually = false, RunWasIntended = false, UnmountDetected = false;
    bool CompletedPreviousPackageTransfer = false;
    tMoveModes OrigMove = mmCopy;
    // Milliseconds spent updating the database.
    int64_t DBUpdateTicks = 0;
    // Held while this object runs the profile.
    std::unique_ptr<TNamedMutex> JobMutex;


    // The job mutex: CheckIfMutexOK takes it (true at once while held); when another run holds it
    // and the program's window is shown, the user may start the profile another time anyway.
    bool CheckIfMutexOK();
    bool ReserveMutex();
    void FreeMutex();
    // A progress message of this run to the other instances.
    void SendProgressMessage(const QString& Text, bool ShowCancel, bool ProfileCompleted, TDateTime RunningSince,
                             bool CanSkip);
    // The file counter: the bar (when the number is not negative) and the text.
    void ShowFileNum(int32_t Offset);

    // ---- Inherited slots given bodies here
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

    // ==== The run log (run_log.cpp)

    // Ends the current log line (the caller wrote its time and action) with the outcome of a file
    // operation: nothing more for 0, else an error line.
    void LogWriteLnOrErrorCode(int64_t Result) override;
    // One line of the list of performed actions (kept when the notification wants it).
    void LogAction(const QString& s);
    void CloseLogFile();
    // Reopens the thread's log for appending when it was closed; false when it is no longer open.
    bool ReopenLog(bool& LogWasClosed);
    // Closes the log file this run opened.
    void CheckLogFileClosed();
    // On the GUI thread: the pending events, and the log committed at most every 30 seconds.
    void MightProcessMessages();
    // The SUMMARY block with the profile's settings; then the log is closed and renamed after the
    // run's report (or deleted when nothing was to be done and the options say so).
    void EndLogging(bool ActionStarted);

    // ==== The run sequence (run_sequence.cpp)

    // Runs the profile: refuses a disabled profile or one running elsewhere, repeats failed
    // attempts as the retry settings ask, runs a split profile part by part, stores the report.
    // True when the run went well.
    bool Run(bool _Unattended, bool _FromScheduler, bool WithPreview, bool CanRunDisabled, int TheRunID) override;
    // Between the log's start and the execution: checks, listing and comparison. Stand-in until the
    // preparation driver is built: it reports that the run cannot be prepared.
    virtual bool PrepareSyncAndFileLists(bool FullOp);
    // Carries out the prepared run. Stand-in until the execution is built: nothing is carried out.
    virtual bool Action(bool CanShowPreviewAgain, bool& ShowPreviewAgain);
    // After a package upload failed in the last run. No packages are made in this program yet, so
    // the run always goes on normally (stand-in until they are).
    virtual void TryResumingLastPackageUpload(bool& ContinueNormally);

    // ==== Result codes and problem handling (problem_handling.cpp)

    // The kind of the last problem the run itself asked about.
    TProblemKinds LastProblemKind = pkReadOnly;
    // Starts the progress display of one file (on the GUI thread, unless the run's copier copies
    // straight through) and counts the bytes a resumed transfer does not send again.
    void InitProgressForFile(bool ShowProgressByFileBytes, int64_t ATotal, int64_t AResumedAt,
                             bool CanProcessMessages) override;
    // How to handle a problem of a file: 0 go ahead, 218 leave the file alone, 217 abort. Stand-in
    // until the problem questions are built: only an answer fixed for the run settles a problem,
    // every other problem leaves its file alone.
    int32_t HowToHandleProblem(TProblemKinds Kind, const QString& Source, const QString& Dest, int64_t SrcSize,
                               int64_t DstSize, TFileTime SrcDate, TFileTime DstDate, bool IsDestProblem) override;
    // No volume shadow copies are made in runs yet, so no error waits for one.
    bool IsErrorForVSS(int64_t Code) override;

    // The run failed.
    bool ErrorHasOccurred();
    // An error of the run still has to be shown to the user.
    bool ErrorShouldBeShown();

    // ==== Finishing steps (finishing_steps.cpp)

    // The steps at the end of a run, each once: the "after" command, the log's end, the final
    // report, the end message to the user interface and a requested shutdown. Nothing while a
    // further part is due.
    void DoSomeFinishingThings(bool CanCommunicateEndOfProfile);

    // ==== The copy phase's shared state (the entry actions and the end of the phase)

    tCopyPhaseContext CopyPhase;
    // Folders to remove at the end of the phase, per side; they exist while the phase runs.
    std::unique_ptr<TRemoveFoldersList> RemoveFoldersListL, RemoveFoldersListR;
    // Source and target of the folder rename in progress.
    QString MoveFrom, MoveTo;
    // Folder security is matched in the folder pass (kind 6) rather than when the folder is made.
    bool SetFolderPropsLater = false;
    // Put before the report of the run: why it did less than planned (the special error text of
    // the last copier whose problem the run reports, or the safety checks' note).
    QString SpecialErrorReport;
    // The run window's list of pending problems for the current pass, or none.
    QStringList* MemoLines = nullptr;

    // ==== Folder actions (folder_actions.cpp)

    // Carries out a folder entry's action; an exception is reported for the entry and goes no
    // further. The outcome is in CopyPhase.ResultCode.
    void ProcessFolderEntry(PFileListEntry Entry);
    // Creates the folder on the side or sides the mode copies to, then moves, renames, queues for
    // deletion, corrects the case of or matches the metadata of the folder.
    void DirAction(PFileListEntry Entry);
    // The folder of DirAction's entry on the right (left) side, made or matched to its source.
    void CreateRightFolder();
    void CreateLeftFolder();

    // ==== Folder removal and folder times (folder_removal.cpp)

    // Removes the folder s of one side (the two system files that keep it from going are removed
    // too) and leaves an empty twin in the folder for deleted files. Empty when it is gone, else
    // the error text; never raises.
    QString DoRemoveDir(const QString& s, tZQFolderTraverse* Trav, bool isRightSide);
    // Queues s in TheList (none: nothing is queued); a path once marked Must stays so. True when
    // the path was new to the list.
    bool RemoveFoldersListAdd(TRemoveFoldersList* TheList, const QString& s, bool Must);
    // Records in the database every folder the run created below either base.
    void DoRememberCreatedFolders();
    // Gives every item whose permissions were opened during the run its saved security back, and
    // frees both permission lists.
    void UndoFolderChMods();
    // One-way runs: a destination folder whose contents changed gets its source's times again.
    void DoCheckFolderTimesAgain();

    // ==== End of the copy phase (copy_phase_end.cpp)

    // Closes what the copy loop left open: removes the collected folders, matches folder times,
    // records created folders, restores opened permissions, sets the run's report and closes the
    // database; an attended run then reports remaining problems and shows its results.
    void FinishCopyPhase();
    void RemoveCollectedFolders();
    // Removes the folders of List from the last to the first and, with RemoveEmptyFolders, then
    // the parents that became empty, up to Base. List is replaced while it runs.
    void RemoveFoldersOfList(std::unique_ptr<TRemoveFoldersList>& List, tZQFolderTraverse* Walker, int32_t& Counter,
                             bool isRight, bool isRemote, const QString& Base);
    // Closes the run's database (logging the outcome).
    void CloseTheDatabase();

    // ==== Symbolic links, reparse points and file shares (links_and_shares.cpp)

    // Recreates a link entry on the side its mode copies to; the outcome is in
    // CopyPhase.ResultCode. Raises ERunException for a move or deletion of a link.
    void CopySymbolicLink(PFileListEntry Entry);
    // Makes Dest a link like Source: 0 or the error code. A link already at Dest is replaced, any
    // other item there is left alone (183).
    int64_t CopyReparsePoint(const QString& Source, const QString& Dest, uint32_t Attributes, TCopyMode Mode);
    // Creates, updates or deletes the share of entry EntryNum; an exception is reported for the
    // entry and goes no further.
    void ProcessShareEntry(int32_t EntryNum, PFileListEntry Entry);
    void CopyShareEntry(int32_t EntryNum);
    void DeleteShareEntry();
    // The shares of the left and right computer, which share entries refer to by number (counted
    // from 1). Empty until the preparation lists them.
    T502Array LeftShareInfo, RightShareInfo;
    bool LeftShareInfoIndexOK(int64_t Index) const;
    bool RightShareInfoIndexOK(int64_t Index) const;

    // ==== Hard links (hard_links_run.cpp)

    // Makes DstPath a hard link to the destination of a partner of PFileRec's hard-link group on
    // its source side (the right side with isRight) that is already there as copied. True when the
    // link was made and the entry needs no copy.
    bool ProcessHardLink(const QString& SrcPath, const QString& DstPath, int32_t RecNum, PFileListEntry PFileRec,
                         bool isRight, bool DestExists);
    // Size and Date are those of the entry's right side (isRight), else of its left side, under
    // the profile's time tolerances.
    bool MatchesExactly(PFileListEntry rec, int64_t Size, TFileTime Date, bool isRight);

    // ==== Routines of other stages that the actions above call

    // Turns an exception raised while an entry was handled into the entry's outcome.
    virtual void ReportEntryFailure(const std::exception& E, PFileListEntry Entry);
    // The entries below a renamed folder get its new relative folder.
    virtual void AdjustChildrenAfterRenamedParent(int32_t ParentNum);
    // Gives the item on one side the letter case of the entry's name; the outcome in ResultCode.
    virtual void AdjustNameCase(PFileListEntry Entry, const QString& LeftPath, const QString& RightPath);
    // Adds a line to the run window's list of pending problems.
    virtual void MemoLinesAdd(const QString& Line);
    // Waits until every copier of the pool has finished its job.
    virtual void AttendAllCopiersDone(bool FreeThreads, bool FastMode);
    // A fatal error of the run: to the run window and, with PutInPermErrorsList, to the permanent
    // error list.
    void DoLogFatalError(const QString& Msg, bool CanUseLastError, int64_t AlternateErrorCode, bool PutInPermErrorsList);
    // The database records of folders, as the database's operations of these names keep them.
    virtual void DbMakeSurePathExists(const QString& Path, bool RightVolume, TFileTime Timestamp);
    virtual void DbDeleteAllEntriesOfFolder(const QString& Path);
    virtual void DbUpdateForFolderDeletion(const QString& Path);
    virtual void DbUpdateForFolderExistence(const QString& Path);

    // ==== Stages not part of this program yet, as the copier reaches them (stand-ins)

    // Older versions are not kept yet: no version is made, so the copier leaves the destination alone.
    bool HandleMultipleVersions(const QString& Dest, const QString& DestBasePath, int32_t& FolderCounter,
                                int32_t& RenameCounter, tZQFolderTraverse* Walker, TFileTime DestDate,
                                bool CompletelyCheck, bool isRight, PFileListEntry Entry, bool MayAddAlternate) override;
    // Stand-in until deleting files is built: a plain deletion of a local file (to the trash when
    // recycling); 0 when the file is gone, else the error code.
    int64_t FileDelete(const QString& Path, const QString& BasePath, int32_t& FolderCounter, int32_t& RenameCounter,
                       int32_t& DeleteCounter, bool Recycle, bool ForOverwrite, bool HandleVersions, bool ShowStatus,
                       tZQFolderTraverse* Walker, TFileTime Date, bool isRight, int32_t ZipParts) override;

    // ==== After-copy processing (after_copy.cpp)

    // The complete follow-up of a finished copy (from the copy loop, or for every finished copier
    // of the pool): the copier's log and error texts, with WithImmediateStuff the steps of its
    // direction, the result's handling, the entry's database record, the copier set free, and the
    // continuation of a split ZIP item or of an integrity test. Exceptions are logged, never raised.
    void PerformStuffAfterCopying(TFileCopyClass* TheFileCopier, bool WithImmediateStuff, PFileListEntry ThisRec,
                                  int64_t TheResultCode);
    // The steps of a successful copy in one direction: a replaced file counted or the created bit
    // set, a source renamed aside recorded in the database, and (left to right) older versions
    // cleaned up; a moved file's folder is queued for removal.
    void PerformStuffImmediatelyAfterCopyingL2R(PFileListEntry Rec, TFileCopyClass* TheFileCopier);
    void PerformStuffImmediatelyAfterCopyingR2L(PFileListEntry Rec, TFileCopyClass* TheFileCopier);

    // Stages that the after-copy processing calls and that are not part of this program yet
    // (stand-ins, see after_copy.cpp).
    // False only for 217; counts a success into the results and marks a failed entry unsuccessful.
    virtual bool HandleResultCode(PFileListEntry thePF, TFileCopyClass* theFileCopier, int64_t fcopycode);
    // Counts a failed copy and takes over its error text.
    virtual void CheckIfError(PFileListEntry ThisPF, TFileCopyClass* TheFileCopier);
    virtual void UpdateEntryAfterCopying(TFileListEntry& rec, TFileCopyClass* TheFileCopier);
    virtual void DeleteDatabaseEntry(TFileListEntry& rec);
    virtual void CleanupOlderVersionsFor(PFileListEntry Rec, const QString& TheActualFileNameAtDest);
    virtual bool DeleteInvalidFiles(PFileListEntry Rec, const QString& LastFile, const QString& Where,
                                    const QStringList* AllFiles);
    virtual bool DeleteLatestFilesAndDependencies(PFileListEntry Rec, const QString& Where, TFileTime UpTo);

    // ==== Notifications and copiers (not part of this program yet)

    // The progress callback while a "before" or "after" command runs; false stops the waiting.
    bool WaitingCallbackFunc(int Seconds);
    void FreeCopiers();
    void PutUncopiedFilesBackInQueue();

    // ==== Hooks, in slot order
    virtual void NotifyCopyingFile(const QString& Filename, const QString& FullPath) = 0;
    virtual void NotifyMovingFile(const QString& Filename) = 0;
    virtual void NotifyDeletingFile(bool ShowStatus, const QString& Path, const QString& FileName) = 0;
    virtual void NotifyWaitingForUserInput(bool Waiting) = 0;
    virtual void NotifyBusy(bool Busy) = 0;
    virtual void NotifyUpdateTotalCopyingProgress(tSyncResults* SR, int64_t Position) = 0;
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
    // A new, empty profile object of the host's class; the caller owns it.
    virtual tSyncProfileRun* CreateNewProfile() = 0;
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

private:
    // The share entry CopyShareEntry works on.
    PFileListEntry FShareEntry = nullptr;
    // The folder entry DirAction works on, and whether its creation made or matched the folder.
    PFileListEntry FDirEntry = nullptr;
    bool FFolderCreated = false;
    // The folder removal's progress phase was cancelled by the user.
    bool FolderRemovalCancelled() const;
    // DirAction's rename of the folder entry (cmRename) and its move target (cmMove).
    void RenameFolderEntry(PFileListEntry Entry);
    void MoveFolderEntry(PFileListEntry Entry);
    void QueueFolderDeletion(PFileListEntry Entry);
    // One side's folder creation; the right side with isRight.
    void CreateSideFolder(bool isRight);
    // A failure of the database while the run goes on: a fault of the program goes to the
    // exception report (shown unless unattended), any other is a line of the run log.
    void LogDatabaseException(const std::exception& E);
    // The group walk of DoCheckFolderTimesAgain from entry I; true when anything in the group changed.
    bool CheckFolderTimesOfGroup(int32_t& I, bool& Aborted);

    // The nested steps of Run; Result is Run's result.
    bool ConfirmDangerousUnattendedRun(bool _Unattended, bool _FromScheduler);
    void RunStages(bool _FromScheduler, bool WithPreview, bool& Result);
    void DoRun(bool _FromScheduler, bool WithPreview, bool& Result);
    void RunOnce(bool _FromScheduler, bool WithPreview, bool& Result);
    bool AskToRunNextPart();
    bool ShouldRerunProfile();
    void EndOfRunAfterPackageUpload();
    // Stores LastRunReport as the profile's report.
    void StoreReport();
    // The "before" command of the profile; true when it succeeded or there is none.
    bool RunBeforeCommand();
    // The "after" command: the first of its alternatives whose condition holds.
    void RunAfterCommand();
    // The end message of the run for the user interface.
    QString EndOfRunText() const;
};
