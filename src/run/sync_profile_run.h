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
#include "run/external_tool_manager.h"
#include "run/notification_info.h"
#include "run/run_exceptions.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <exception>
#include <memory>

class TProgressBar;

// Set on the profile thread while the run's "before" command runs.
extern thread_local bool RunningBeforeCommand;
// The branding makes remote right sides detect unchanged files through the database (set once by
// the branding at start-up).
extern std::atomic<bool> BrandingDetectsUnchangedForWebDAV;

// How the last run went.
enum tWellRun : uint8_t { wrUnknown = 0, wrYes = 1, wrNo = 2 };

// Takes the job mutex of the profile named Name into Handle; false (Handle empty) when anyone
// holds it already, this process included. Never waits.
bool CreateJobMutex(const QString& Name, std::unique_ptr<TNamedMutex>& Handle);
// Why the job mutex of the profile named Name could not be taken, for the user: another run holds
// it, or the runtime folder or the lock file cannot be used (with the OS error). Asked right after
// the failed attempt, whose last OS error it reads.
QString JobMutexFailureText(const QString& Name);

// The folders to remove at the end of a copy phase, sorted by path: whether each must go (its entry
// was deleted) or goes only when it turned out empty.
using TRemoveFoldersList = QMap<QString, bool>;

// What the safety dialog shows: its labels, the files and folders of each side, and which sides
// it shows (a side without deletions and warnings is hidden).
struct TSafetyConfirmationTexts {
    QString Profile, LeftPath, RightPath, LeftFiles, RightFiles, LeftFolders, RightFolders;
    QStringList LeftFileList, RightFileList, LeftFolderList, RightFolderList;
    bool ShowLeft = true, ShowRight = true;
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
    bool FinishingThingsDone = false, EndOfProfileCommunicated = false;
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
    // The notification summary of all runs of this object (made by the first record), and this
    // run's record in it (none until the run is recorded).
    std::unique_ptr<tProfileSummaryInfo> SummaryInfo;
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
    // A run that did not get its job mutex says why on standard error, in the timer log and in
    // its stored report.
    void ReportJobMutexFailure();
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

    // ==== ZIP packages in the run (zip_run.cpp)

    // The global copier's archiver, or nil without a global copier.
    TdmZIPPackages* GlobalZIPPackages();
    bool HandleGlobalZIPPackageErrors(const QString& ThisSrcFilePath) override;
    bool AskForEncryptionPassword() override;
    // Waits (about 30 minutes at most) until the server has unpacked the uploaded packages;
    // MightContinueNormally becomes false when some are still there.
    void WaitUntilUnzipped(bool& MightContinueNormally);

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
    // After a package upload failed in the last run (LastRunReport holds "Error copying, will
    // retry next time:"): uploads the package kept then through a temporary profile object.
    // ContinueNormally: whether the profile runs as well (package_resume.cpp).
    virtual void TryResumingLastPackageUpload(bool& ContinueNormally);

    // ==== The preparation driver (prep_driver.cpp)

    // Stores LastRunReport as the profile's report.
    void StoreReport();

    // Between the log's start and the execution, once per part: checks the settings (refusing
    // some, repairing others), reads the volume names of both sides, lists and compares both sides
    // (BuildFileList) and, with FullOp, runs the post-passes up to the preview data. True when the
    // run may go on to the preview or the execution; a refusal or failure leaves WellRun wrNo and
    // its report set and stored.
    virtual bool PrepareSyncAndFileLists(bool FullOp);

    // ==== Action, free-space check and special safety checks (action_checks.cpp)

    // The copying mode of the run: copier threads, and whether they need connections of their own.
    bool UsingThreads = false, CopiersNeedSeparateFTPTravs = false;
    // Copier threads kept for the external copying tool.
    int32_t ThreadsReservedForExternalTool = 0;
    // The run's external copying tool while the copy phase runs: it decides which files go to
    // the copier threads kept for the tool. None when the profile names no tool.
    std::unique_ptr<TExternalToolManager> GlobalTM;
    // A copier's own manager of the external copying tool.
    std::unique_ptr<TCopierToolManager> CreateExternalToolManager(const QString& ToolName,
                                                                  const QString& Password) override;
    // What the parallel-copying grid shows, row by row (4 columns): a cell is sent to the window
    // only when its text changes, so a busy pool does not flood the window with repeats.
    QList<std::array<QString, 4>> CopierGridShown;

    // Carries out the prepared run: free space, the safety checks, the copying mode and the copy
    // passes. True when the execution completed (also when it found nothing to do); ShowPreviewAgain
    // asks the caller to show the preview again (job mutex not available, or a safety refusal while
    // a preview is open). Never raises: failures end in WellRun wrNo and an "ERROR: " report.
    virtual bool Action(bool CanShowPreviewAgain, bool& ShowPreviewAgain);
    // Stops a run from deleting every file of a side or more files than the profile allows: asks,
    // cancels all deletions, or raises ESpecialSafety (the report then is set and stored).
    void SpecialSafetyChecks(bool CanShowPreviewAgain, bool& ShowPreviewAgain, bool& ShowUIException);
    // An unattended run may delete every file of a side.
    bool DeleteAllUnattendedIsOK();
    // An empty side the reference database remembers items on: false when the run's deletions on
    // the other side were cancelled for it, which makes the run a failure.
    bool SideMissingChecks();
    // What the run reports first when SideMissingChecks cancelled its deletions.
    QString SideMissingReport;
    // The safety dialog: 1 confirms the deletions, 5 continues without them (also its time-out), 2
    // does not continue. Without a dialog the deletions are cancelled, as when nobody answers.
    virtual int32_t EnquireSafetyConfirmations(const TSafetyConfirmationTexts& Texts) { return 5; }

    // ==== Copy passes (copy_passes.cpp)

    // The run's own copier (GlobalFileCopier): made with the run object, and again by CopyFiles
    // when the run has none.
    std::unique_ptr<TFileCopyClass> GlobalFileCopierOwner;
    // The copy phase under way; none outside CopyFiles.
    std::unique_ptr<TCopyPhaseContext> CopyPhase;
    // The folders to remove at the end of the copy phase (path, and whether it must go).
    std::unique_ptr<TRemoveFoldersList> RemoveFoldersListL, RemoveFoldersListR;
    // The time estimate (StartedCopyingTime and PrevTime are the copiers' too, in tCopierRun).
    QString PrevEstimate, PPrevEstimate;
    // Entries completed, in halves for entries copied in two directions.
    double FileNumCompleted = 0;
    int64_t LastProgressTick = 0;
    // The free space last seen on each side.
    int64_t LastTotalSpaceL = 0, LastTotalSpaceR = 0;
    // Prepended to the last-run report at the end of the copy phase.
    QString SpecialErrorReport;
    bool RenamedAnyWithSuccessThisPass = false, NeedAnotherPassForRenames = false;
    bool MustRepeatDueToSkippedFiles = false, MayNeedToSkipAny = false;
    bool SkippedAnyExternal = false, SkippedAnyDirect = false, SetFolderPropsLater = false;

    // Carries out the prepared file list pass by pass; the end of the copy phase runs afterwards in
    // every case. An exception of the loop passes to the caller after that.
    void CopyFiles();
    // The pass loop.
    void MainCopyLoop();
    // The pass loop may end; with Advance and several passes planned the next pass kind is taken.
    bool CalcEndOfRepeat(bool Advance);
    // One due file or link entry: a link to the link copy, any other to central processing. An
    // exception is reported by ReportEntryFailure and not passed on.
    void ProcessOneEntry(PFileListEntry Entry);
    // One due folder entry: its folder action. An exception is reported and not passed on.
    void ProcessFolderEntry(PFileListEntry Entry);
    // One due share entry. An exception is reported and not passed on.
    void ProcessShareEntry(int32_t Index, PFileListEntry Entry);
    // A new copier bound to this run; the run makes its own copier with it.
    virtual std::unique_ptr<TFileCopyClass> CreateFileCopier();

    // ==== Central processing of one entry (central_processing.cpp)

    // The copies the entry's mode asks for, then its rename, move or delete action. Results stay
    // in CopyPhase (ResultCode, CopierL2R, CopierR2L); an exception is recorded and raised again.
    void CentralProcessing(PFileListEntry Entry);
    // The copy in one direction, when the mode asks for it; First: this direction is tried first.
    void CopyToRight(bool First);
    void CopyToLeft(bool First);
    // Turns an exception raised while an entry (or none) was handled into a message, a log block and
    // a result code in CopyPhase (217 for an abort, else the last OS error, 5 when there is none).
    void ReportEntryFailure(const std::exception& E, PFileListEntry Entry);

    // ==== Result codes and problem handling (result_codes.cpp, problem_handling.cpp)

    // The kind of the last problem the run itself asked about.
    TProblemKinds LastProblemKind = pkReadOnly;
    // The run window's list of files that were not accessible (handed out when a pass starts).
    QStringList* MemoLines = nullptr;
    // The folder of a failed folder move or rename, and where it was to go.
    QString MoveFrom, MoveTo;
    bool GotExclusiveAccessProblems = false, NetworkErrorExplained = false;
    bool SuppressRightSideLoggingIfError = false;
    // The first pass of a run with volume shadow copies only records read errors of locked files.
    bool SuppressReadErrors = false;
    int32_t FilesWithErrorsDisplayed = 0;

    // Counts, logs and answers the result code of one entry's action (Entry), done by Copier or by
    // the run itself (nullptr). False only for 217: the caller ends the pass. May raise
    // ERunException "Too many errors" in an attended run when recording access problems fails.
    bool HandleResultCode(PFileListEntry Entry, TFileCopyClass* Copier, int64_t Code);
    // Reports the copier's ResultCode in the run window and stops the run after too many failures.
    void CheckIfError(PFileListEntry Entry, TFileCopyClass* Copier);
    // How to handle a problem of a file: 0 go ahead, 218 leave the file alone, 217 abort. Asked on
    // the GUI thread only (elsewhere 218) unless the answer is fixed for the run.
    int32_t HowToHandleProblem(TProblemKinds Kind, const QString& Source, const QString& Dest, int64_t SrcSize,
                               int64_t DstSize, TFileTime SrcDate, TFileTime DstDate, bool IsDestProblem) override;
    // Fixes the answers of the problem questions at the start of the action phase.
    void InitProblemHandling();
    // The first pass of a run with volume shadow copies hides access errors of sources: 5, 32, 33.
    bool IsErrorForVSS(int64_t Code) override;
    // A failure line to the run window (the hook) and, with PutInPermErrorsList, to permerrorlist.
    void DoLogFatalError(const QString& Msg, bool CanUseLastError, int64_t AlternateErrorCode,
                         bool PutInPermErrorsList);
    // Adds a line to MemoLines (replacing its one empty line); never raises.
    void MemoLinesAdd(const QString& Line);
    // Once per run, for the network codes 55, 64, 121 and 1231: a question (attended) and a block
    // in the run log pointing at the help page about network errors.
    void ExplainNetworkError(int64_t Code) override;
    // The choice dialog of a problem with the details of both files: the 1-based choice, the number
    // of choices + 1 for "Disable this type of warning for this profile", 0 for Cancel. Without such
    // a dialog the program's plain choice dialog asks.
    virtual int32_t EnquireInfoChoice(const QString& Msg, const QStringList& Choices, int32_t Default,
                                      TFileTime DstDate, TFileTime SrcDate, int64_t DstSize, int64_t SrcSize,
                                      const QString& Dest, const QString& Source);

    // Starts the progress display of one file (on the GUI thread, unless the run's copier copies
    // straight through) and counts the bytes a resumed transfer does not send again.
    void InitProgressForFile(bool ShowProgressByFileBytes, int64_t ATotal, int64_t AResumedAt,
                             bool CanProcessMessages) override;
    // The run failed.
    bool ErrorHasOccurred();
    // An error of the run still has to be shown to the user.
    bool ErrorShouldBeShown();

    // ==== The copier pool (copier_pool.cpp)

    // The copier pool (copier_pool.cpp): the copier for the next file with the walkers it copies
    // through, the run's own copier when no copier threads copy; nil when the file is to be
    // skipped for now. Requests of busy copiers are answered while it waits for a free one.
    virtual TFileCopyClass* GetFileCopier(tZQFolderTraverse*& TheLeftTrav, tZQFolderTraverse*& TheRightTrav,
                                          bool forL2R, int64_t ASrcSiz);
    virtual void AttendAllCopiersDone(bool FreeThreads, bool FastMode);
    // The pool's part of AttendAllCopiersDone.
    void AttendPoolCopiers(bool FreeThreads, bool FastMode);
    // Waits until the job handed to Copier's thread has ended, answering the requests of every
    // copier meanwhile, and makes the job's follow-up at once; false, with the follow-up left to
    // the pool, when the run is being aborted first.
    bool FinishCopierJob(TFileCopyClass* Copier);
    // Runs what the copier's external tool still holds; a failure with the tool's fall-back on
    // makes the pass repeat without the tool.
    void FlushExternalToolBatch(TFileCopyClass* Copier);
    void MakeSureFTPConnectionIsAvailableToThisThread();
    // Decides, once per run before the copy passes, whether copier threads copy (UsingThreads),
    // whether they open their own connections and how many rows the external tool reserves. A
    // single copier gets a thread only where a shown window must stay responsive: on the GUI
    // thread of a run that is visible.
    void ConfigureCopierPool();
    // Fills Copiers with MaxParallelCopiers copiers of their own threads.
    void AllocateCopiers();
    // Answers a copier thread's request; the copier goes on (csBusy, ContinueEvent set) whatever
    // the answer did, also when a dialog raised.
    void ShowCopierWarning(TFileCopyClass* TheFileCopier);
    void GetCopierDecision(TFileCopyClass* TheFileCopier);
    void GetCopierChoice(TFileCopyClass* TheFileCopier);
    void HandleCopierProblem(TFileCopyClass* TheFileCopier);
    // Refreshes the parallel-copying grid (or the progress of a single copier) and, WithProgress,
    // the total progress and the time estimate.
    void ShowParallelCopierStatus(bool WithProgress);
    // The text of column 2 of a copier's row in the parallel-copying grid.
    QString CopierGridStateText(const TFileCopyClass& Copier) const;

    // ==== Free space checks and volume changes (free_space.cpp)

    // The user chose to copy all files without checking free space: every later check of the run
    // passes.
    bool DontCheckForFreeSpace = false;
    // Whether a file fits on its side: Needed bytes (the source's size less that of the file it
    // replaces, so 0 or less is possible) while Leave bytes stay free. A volume that reports no
    // free space never stops a copy; when space is short an attended run on the GUI thread asks
    // what to do, anything else skips the file. Named apart from the profile's CheckFreeSpace
    // switch, which it obeys.
    bool CheckFreeSpaceFor(const QString& Path, tZQFolderTraverse* Walker, int64_t Needed, int64_t Leave);
    // CheckFreeSpaceFor with the side's walker and the space the profile leaves on that side.
    virtual bool CheckFreeSpaceLeft(const QString& Path, int64_t Needed);
    virtual bool CheckFreeSpaceRight(const QString& Path, int64_t Needed);
    // The free space a remote side reports (the remote walker behind Walker asks its back-end);
    // below 0 when it reports none.
    virtual int64_t RemoteFreeSpace(tZQFolderTraverse* Walker);

    // ==== Finishing steps (finishing_steps.cpp)

    // The steps at the end of a run, each once: the "after" command, the log's end, the final
    // report, the end message to the user interface and a requested shutdown. Nothing while a
    // further part is due.
    void DoSomeFinishingThings(bool CanCommunicateEndOfProfile);

    // ==== Verification, configuration summary and time estimate (verification.cpp)

    // Lists and compares both sides again without changing anything and reports how far they
    // match: a totals table, the items found on one side only and the differing files. The lines
    // go to the run log (when the profile logs and its log file exists), the table alone to
    // EmailBody (when given), and on the GUI thread to the "Verification Results" window when the
    // run is attended or MustShowSomething. ResultsVerified becomes true; Verifying stays set.
    // Exceptions of the listing pass to the caller.
    void VerifySync(bool RunUnattended, bool MustShowSomething, QStringList* EmailBody);
    // The profile's configuration in the "Profile Configuration Summary" window.
    void ShowSummary();
    // The lines of that window: base folders, direction, folder selections, the settings in the
    // INI-style, XML and command-line exports, and how the command line is used.
    QStringList SummaryLines();
    // The elapsed and the remaining time of the copying from the total bytes done, shown through
    // NotifyUpdateETA. Never raises: a failure is only recorded as a checkpoint.
    void UpdateETA(int64_t TotalPosition) override;
    // The clock of the time estimate (local time); tests put their own in its place.
    virtual TDateTime EstimateNow();
    // When the main window last recorded a checkpoint. Without a main window a date beyond any
    // real time, as the main window's own checkpoints leave it, so that no status is written.
    virtual TDateTime EnquireLastCPTime() { return 400000.0; }

    // ==== Checking beforehand that every file can be copied (precopy_check.cpp)

    // Before the copy phase, with CheckDestWriteable or CheckExistingFilesRight: every selected
    // local file entry's source opens for reading and its destination can be written (an existing
    // one opens for writing and stays as it is; a missing one is shown creatable by a working file
    // beside it, deleted again); a destination that matches its source leaves the copy (with
    // CheckExistingFilesRight). Raises ERunException at the first file that cannot be read or
    // written. Skip in the progress window ends the check without error.
    virtual void CheckDestinationFiles();
    // A new local file object for the read and write checks; tests put their own in its place.
    virtual std::unique_ptr<tWinFile64> NewCheckFileObject();

    // ==== Folder actions (folder_actions.cpp)

    // Creates the folder on the side or sides the mode copies to, then moves, renames, queues for
    // deletion, corrects the case of or matches the metadata of the folder. The outcome is in
    // CopyPhase->ResultCode.
    virtual void DirAction(PFileListEntry Entry);
    // The folder of DirAction's entry on the right (left) side, made or matched to its source.
    void CreateRightFolder();
    void CreateLeftFolder();

    // ==== Folder removal and folder times (folder_removal.cpp)

    // Removes the folder s of one side (the two system files go with it when they are all it
    // holds) and leaves an empty twin in the folder for deleted files. Empty when it is gone, else
    // the error text; never raises.
    virtual QString DoRemoveDir(const QString& s, tZQFolderTraverse* Trav, bool isRightSide);
    // Queues s in TheList (none: nothing is queued); a path once marked Must stays so. True when
    // the path was new to the list.
    virtual bool RemoveFoldersListAdd(TRemoveFoldersList* TheList, const QString& s, bool Must);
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
    virtual void FinishCopyPhase();
    // The actions other than copies that were due and did not happen: an entry still holding its
    // deletion, move or rename, or one that ended unsuccessful without being a copy. 0 after an
    // abort or the end of the time window, which the report names on its own.
    int32_t CountFailedActions() const;
    void RemoveCollectedFolders();
    // Removes the folders of List from the last to the first and, with RemoveEmptyFolders, then
    // the parents that became empty, up to Base. List is replaced while it runs.
    void RemoveFoldersOfList(std::unique_ptr<TRemoveFoldersList>& List, tZQFolderTraverse* Walker, int32_t& Counter,
                             bool isRight, bool isRemote, const QString& Base);

    // ==== Symbolic links, reparse points and file shares (links_and_shares.cpp)

    // Recreates a link entry on the side its mode copies to; the outcome is in
    // CopyPhase->ResultCode. Raises ERunException for a move or deletion of a link.
    virtual void CopySymbolicLink(PFileListEntry Entry);
    // Makes Dest a link like Source: 0 or the error code. A link already at Dest is replaced, any
    // other item there is left alone (183).
    int64_t CopyReparsePoint(const QString& Source, const QString& Dest, uint32_t Attributes, TCopyMode Mode);
    // Creates, updates or deletes the share of entry EntryNum.
    virtual void CopyShareEntry(int32_t EntryNum);
    void DeleteShareEntry();

    // ==== Hard links (hard_links_run.cpp)

    // Makes DstPath a hard link to the destination of a partner of PFileRec's hard-link group on
    // its source side (the right side with isRight) that is already there as copied. True when the
    // link was made and the entry needs no copy.
    virtual bool ProcessHardLink(const QString& SrcPath, const QString& DstPath, int32_t RecNum,
                                 PFileListEntry PFileRec, bool isRight, bool DestExists);

    // ==== The database records of folders (folder actions and removal), as the database's
    // operations of these names keep them, under the database lock; failures pass to the caller.

    virtual void DbMakeSurePathExists(const QString& Path, bool RightVolume, TFileTime Timestamp);
    virtual void DbDeleteAllEntriesOfFolder(const QString& Path);
    virtual void DbUpdateForFolderDeletion(const QString& Path);
    virtual void DbUpdateForFolderExistence(const QString& Path);

    // ==== Actions of a file entry other than copies (entry_actions.cpp)

    // What the copy phase knows of the entry being processed, as its actions read and leave it.
    struct TEntryActionContext {
        // The entry's mode when its processing started: the action is chosen by it.
        TCopyMode NowCopyMode = cmNot;
        // The entry's folder on the right (the right base alone for a flat right side).
        QString RightFolder;
        QString LeftPath, RightPath;
        int64_t LeftSize = 0, RightSize = 0;
        TFileTime LeftTime = 0, RightTime = 0;
        // The kind of the running copy pass (6: the pass of the folders).
        int32_t PassIndex = 5;
        // The outcome of the action: 0, or the code the result handling reports.
        int64_t ResultCode = 0;
        // A deletion on the right failed (the caller may try again with the encoded right name).
        bool RightDeletionFailed = false;
    };

    // The actions of the entry that are not copies, chosen by C.NowCopyMode: the replay of a move
    // or rename, the deletion on the side or sides the comparison chose, the letter case of a name,
    // the security or the attributes and times copied to the other side. The outcome is left in
    // C.ResultCode. With Retry (the second call, with the encoded right name) nothing is deleted on
    // the left. Exceptions other than those of building a rename's right name pass to the caller.
    void RenameMoveOrDelete(TEntryActionContext& C, PFileListEntry Entry, bool Retry);
    // The same for the copy phase's current entry: the context is taken from CopyPhase and the
    // outcome (ResultCode, RightDeletionFailed) left there.
    virtual void RenameMoveOrDelete(bool Retry);
    // The action context of the copy phase's current entry.
    TEntryActionContext CurrentEntryActionContext() const;
    // Gives the file on one side (the right one when the profile copies left to right) the letter
    // case of the entry's name; C.ResultCode 0 or the failure's OS error.
    void AdjustNameCase(TEntryActionContext& C, PFileListEntry Entry, const QString& LeftPath,
                        const QString& RightPath);

    // ==== Deleting files (file_delete.cpp)

    // Removes one file of either side the way the profile asks: kept as an older version, moved
    // into the side's folder for deleted files, sent to the trash, or deleted for good; its
    // AppleDouble companion and the split parts of its ZIP package go with it. A remote BasePath (a
    // URL) deletes through the remote walker behind FTPTrav. DeleteCounter grows once for a file
    // that existed and is gone; the other two counters go to the older versions.
    // ReallyExistedAndHasBeenDeleted: the file existed and is gone. Result: 0 when the file is gone
    // (or was never there), 5 when it is still there; a file that was to be kept as a version, or
    // moved into the folder for deleted files, stays when that fails.
    int64_t FileDelete(const QString& Path, QString BasePath, int32_t& FolderCounter, int32_t& RenameCounter,
                       int32_t& DeleteCounter, bool CanHandleMultipleVersions, bool ShowStatus, bool RecycleTheFile,
                       bool DeleteForOverwrite, TFileTime FileDate, bool isRight, bool isADSRecursion,
                       bool isZIPRecursion, int32_t ZIPParts, bool& ReallyExistedAndHasBeenDeleted,
                       tZQFolderTraverse* FTPTrav);
    // The copier's deletion: the one above, called for the file itself (not for its companion or a
    // part of its package).
    int64_t FileDelete(const QString& Path, const QString& BasePath, int32_t& FolderCounter, int32_t& RenameCounter,
                       int32_t& DeleteCounter, bool Recycle, bool ForOverwrite, bool HandleVersions, bool ShowStatus,
                       tZQFolderTraverse* Walker, TFileTime Date, bool isRight, int32_t ZipParts) override;

    // ==== Moving files (file_move.cpp)

    // Moves or renames one file on one side (through the remote walker behind Traverser for a
    // remote side), with its AppleDouble companion and the split parts of its ZIP package on the
    // right. Never replaces an existing file. 0, or: locally the OS error (183 target exists, 2
    // source missing, 3 target folder cannot be made); remotely 99 (217 while the run aborts) with
    // the reason in LastErrorMsg.
    int64_t FileMove(const QString& DirectionStr, const QString& Name, QString FromName, QString ToName,
                     const QString& FromFolder, const QString& ToFolder, const QString& OldPhysicalFilename,
                     const QString& NewPhysicalFilename, int32_t& FoldersCreated, tZQFolderTraverse* Traverser,
                     TFileTime FileTimestamp, bool isRight, int32_t GotSplitParts, bool inADSRecursion,
                     bool inZIPRecursion);
    // The entries below a folder entry that moved or got a new name take their new relative folder;
    // those that move with it are done.
    void AdjustChildrenAfterRenamedParent(int32_t ParentNum);

    // ==== Older versions (older_versions.cpp)

    // The clean-up of older versions was announced in this run.
    bool CleaningUpLogged = false;
    // Keeps the destination of a copy as its newest older version, after moving the existing
    // versions up by one. A local destination stays where it is (its version is a hard link, or a
    // copy where links are refused), so that the copier can replace it in one step. False when no
    // version could be made ("MOVE ERROR " in the run log).
    bool HandleMultipleVersions(const QString& Dest, const QString& DestBasePath, int32_t& FolderCounter,
                                int32_t& RenameCounter, tZQFolderTraverse* Walker, TFileTime DestDate,
                                bool CompletelyCheck, bool isRight, PFileListEntry Entry, bool MayAddAlternate) override;
    // The folder that holds the versions of the file Path (below BasePath); a versions folder of
    // its own is made on the right side when missing.
    QString CalcOlderVersionsFolder(const QString& Path, const QString& BasePath, tZQFolderTraverse* Trav);
    // After a copy: the versions of the entry's right file beyond the profile's number are removed
    // (or moved into the versions folder).
    virtual void CleanupOlderVersionsFor(PFileListEntry Rec, const QString& TheActualFileNameAtDest);
    // Keeps Amount older versions of the entry's right file (none for 0 or less) and removes the
    // others, the oldest first: moved into OlderVersionsFolder when one is given, else deleted.
    void KeepOnlyAlternateFilesR(int32_t Amount, bool IsDeleteAction, PFileListEntry Rec,
                                 const QString& ThisRightSubPath, const QString& TheActualFileNameAtDest,
                                 const QString& OlderVersionsFolder, bool& CleaningUpLogged);
    // Deletes the incremental version LastFile and, through AllFiles, the chain of versions it
    // depends on. True when the chain ended at a version that depends on nothing.
    virtual bool DeleteInvalidFiles(PFileListEntry Rec, const QString& LastFile, const QString& Where,
                                    QStringList* AllFiles);
    // Deletes the entry's incremental versions from the time UpTo on, with their chains. True.
    virtual bool DeleteLatestFilesAndDependencies(PFileListEntry Rec, const QString& Where, TFileTime UpTo);
    // Sets the bits of the entry's flag word that tell how the profile encodes right names.
    void SetRightManglingFlagsFromProfileOptions(TFileListEntry& Rec);
    // ==== After-copy processing (after_copy.cpp)

    // The complete follow-up of a finished copy (from the copy loop, or for every finished copier
    // of the pool): the copier's log and error texts, with WithImmediateStuff the steps of its
    // direction, the result's handling, the entry's database record, the copier set free, and the
    // continuation of a split ZIP item or of an integrity test. Exceptions are logged, never raised.
    virtual void PerformStuffAfterCopying(TFileCopyClass* TheFileCopier, bool WithImmediateStuff,
                                          PFileListEntry ThisRec, int64_t TheResultCode);
    // The steps of a successful copy in one direction: a replaced file counted or the created bit
    // set, a source renamed aside recorded in the database, and (left to right) older versions
    // cleaned up; a moved file's folder is queued for removal.
    virtual void PerformStuffImmediatelyAfterCopyingL2R(PFileListEntry Rec, TFileCopyClass* TheFileCopier);
    virtual void PerformStuffImmediatelyAfterCopyingR2L(PFileListEntry Rec, TFileCopyClass* TheFileCopier);


    // ==== Database updates during the run (database_updates.cpp)
    //
    // The file-list database follows every carried-out action. Every read and write happens under
    // the database lock; a database failure is reported by ReportDatabaseException and the run
    // goes on.

    // An entry that needs no action: its record is added, or brought up to date.
    virtual void CheckDatabaseEntry(PFileListEntry Entry);
    // After an action was carried out (the entry's CompletedCopyMode tells which): the entry's sides
    // as the action left them, written to its record; moves and renames carry the record along.
    virtual void UpdateEntryAfterCopying(TFileListEntry& rec, TFileCopyClass* TheFileCopier);
    // The record of an item moved or renamed (target in the entry's reason) is marked as left
    // behind; the target's record takes over its flags and alternates.
    void MoveEntryInDatabase(TFileListEntry& rec);
    // The entry at the target of a move or a rename, or the entry itself when the list has none
    // there, completes its missing side and, with AddWhenMissing, is written: the record number or 0.
    // Raises ERunException when the write fails.
    int32_t AddMovedEntry(TFileListEntry& rec, bool AddWhenMissing);
    // A failed copy that touched its destination: the item's record goes, so the next run compares
    // it afresh.
    virtual void DeleteDatabaseEntry(TFileListEntry& rec);
    // Size and Date are what the slot VolIdx (1 to 5) of the record holds, times under the profile's
    // tolerances; Flags is not consulted.
    bool MatchesExactly(const tDatabaseRec& dbrec, int64_t Size, TFileTime Date, int32_t VolIdx, uint32_t Flags);
    // Size and Date are those of the entry's right side (isRight), else of its left side.
    bool MatchesExactly(PFileListEntry rec, int64_t Size, TFileTime Date, bool isRight);
    // At the end of the copy phase: the database closed, the outcome in the run log.
    virtual void CloseTheDatabase();
    // After a file was copied and its record updated: the slice digests of the version PathName
    // (its path below the base, as stored at the destination) stored with record RecNum for the
    // right volume (ForRight) or the left one, then for the left as well with BothSides. The
    // digests made while copying are used when they belong to Rec; otherwise the file is read.
    // Failures are logged; the file is then simply copied whole next time.
    virtual void CalcAndStoreSliceChecksums(TPartialUpdateLogic& State, TFileListEntry& Rec, int32_t RecNum,
                                            const QString& PathName, bool Force, bool BothSides, bool ForRight);
    // Reads one side's file of Rec into State's source digests; false, with Changed when the file
    // is no longer the one Rec describes, when they could not be made.
    bool ComputeFileDigests(TPartialUpdateLogic& State, const TFileListEntry& Rec, bool ForRight,
                            const QString& PathName, bool& Changed);
    // The database-exception rule: a fault of the program goes to the exception report (shown
    // unless unattended), any other failure is a run-log line Prefix + class + ": " + message.
    void ReportDatabaseException(const std::exception& E,
                                 const QString& Prefix = QStringLiteral("Database Exception "));

    // ==== Notifications (notifications.cpp) and copiers

    // Whether this run asks for an e-mail by the program's and the profile's options.
    bool ThisRunsEmailNeeded();
    // The countdown before an e-mail is sent; false when the user cancelled it.
    bool DelayBeforeSendingEmail();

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
    // The scheduler's real-time monitor of the profile ProfileName (its change queue); none
    // without a scheduler.
    virtual TCheckNetworkThread* EnquireMonitorThreadFor(const QString& ProfileName) {
        (void)ProfileName;
        return nullptr;
    }
    virtual TProgressBar* EnquirePBCopyingZIPPackage() { return nullptr; }
    virtual TElLabel* EnquireLBCopyingZIPPackage() { return nullptr; }
    // The copy buffer in bytes.
    virtual int32_t EnquireBufSize() { return 1048576; }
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
    // Removes the destination link that an exact mirror replaces by the source's item; false (with
    // ResultCode set) when it cannot, or when something else stands there now.
    bool RemoveLinkGivingWay(const QString& Path);
    // The group walk of DoCheckFolderTimesAgain from entry I; true when anything in the group changed.
    bool CheckFolderTimesOfGroup(int32_t& I, bool& Aborted);
    // The deletion's ways of removing a file (file_delete.cpp). The move into the folder for deleted
    // files answers 0 when the file moved, else the failure's code (2: the file is not there).
    int32_t MoveIntoFolderForDeletedFiles(const QString& Path, const QString& BasePath, int32_t& FolderCounter,
                                       bool RecycleTheFile, TFileTime FileDate, bool isRight, bool isADSRecursion,
                                       bool isZIPRecursion, bool& ReallyExisted, tZQFolderTraverse* FTPTrav);
    void RecycleFile(const QString& Path, bool Remote, TFileTime FileDate, bool& Done, bool& ReallyExisted,
                     tZQFolderTraverse* FTPTrav);
    // The older version of Path: moved to its version name, or with KeepFileInPlace linked (copied)
    // there while Path stays (older_versions.cpp).
    bool MakeOlderVersion(const QString& Path, const QString& BasePath, int32_t& FolderCounter,
                          int32_t& RenameCounter, tZQFolderTraverse* Trav, TFileTime FileDate,
                          bool CompletelyCheckExistingFiles, bool isRight, PFileListEntry Rec,
                          bool AddToAlternatesIfExists, bool KeepFileInPlace);
    // The versions folder of a file in Folder below Base (Folder itself without one).
    QString VersionsFolderOf(const QString& Folder, const QString& Base) const;
    // Moves a right-side version into the local versions folder; true when it moved.
    bool MoveIntoLocalVersionsFolder(const QString& RightFolder, const QString& Item, const QString& VersionsFolder);
    // The parts of the entry actions (entry_actions.cpp).
    void MoveOrRenameEntry(TEntryActionContext& C, PFileListEntry Entry);
    void DeleteEntry(TEntryActionContext& C, PFileListEntry Entry, bool Retry);
    void CopySecurityOfEntry(TEntryActionContext& C, PFileListEntry Entry);
    void CopyAttributesOfEntry(TEntryActionContext& C, PFileListEntry Entry);

    // The nested steps of Run; Result is Run's result.
    bool ConfirmDangerousUnattendedRun(bool _Unattended, bool _FromScheduler);
    void RunStages(bool _FromScheduler, bool WithPreview, bool& Result);
    void DoRun(bool _FromScheduler, bool WithPreview, bool& Result);
    void RunOnce(bool _FromScheduler, bool WithPreview, bool& Result);
    bool AskToRunNextPart();
    bool ShouldRerunProfile();
    // The end of a run that the resumed package upload finished or cut short.
    void EndOfRunAfterPackageUpload(bool _FromScheduler);
    // The "before" command of the profile; true when it succeeded or there is none.
    bool RunBeforeCommand();
    // The "after" command: the first of its alternatives whose condition holds.
    void RunAfterCommand();
    // The end message of the run for the user interface.
    QString EndOfRunText() const;
};
