// The run sequence: Run checks that the profile may run, takes the job mutex and repeats failed
// attempts; DoRun runs one attempt part by part; RunOnce is one part: the log's start, the
// "before" command, the preparation, the preview, the execution and the bookkeeping of the report.
#include "run/sync_profile_run.h"

#include "foundation/buffer_text_file.h"
#include "foundation/date_format.h"
#include "foundation/exceptions.h"
#include "foundation/message_helpers.h"
#include "foundation/protocol_log.h"
#include "foundation/question_host.h"
#include "foundation/settings_store.h"
#include "foundation/status_words.h"
#include "foundation/wow64.h"
#include "platform/thread_id.h"
#include "prep/change_queue.h"
#include "profile/app_state.h"
#include "profile/profile_storage.h"
#include "profile/schedule.h"
#include "profile/timer_log.h"
#include "run/run_exception_texts.h"
#include "run/run_log_lines.h"
#include "run/scheduler_question.h"

#include <QDateTime>
#include <QThread>

#include <cstdio>

// One flag per thread, so setting it in one run's thread leaves the other threads' flags alone.
thread_local bool RunningBeforeCommand = false;

namespace {

// Bit 5 of the log options: times before the copy engine's lines.
constexpr int32_t kTimingInfo = 32;

}  // namespace

// Reports are stored under the profile's name, so a profile without one keeps its report only in
// this object.
void tSyncProfileRun::StoreReport() {
    if (!Name.isEmpty()) StoreRunReport(Name, LastRunReport);
}

void tSyncProfileRun::ReportJobMutexFailure() {
    // Fetched before the log lines, because JobMutexFailureText reads the last system error, which
    // writing to the timer log could change.
    const QString why = JobMutexFailureText(Name);
    TimerLogLine(1, QStringLiteral(" Not running job because it seems to be already running (mutex): ") + Name);
    TimerLogLine(1, QStringLiteral(" Job mutex of ") + Name + QStringLiteral(": ") + why);
    // An unattended run has nobody to tell but its standard error (mailed by cron) and the stored
    // report, which must not go on showing the last success. Standard error gets it even when
    // messages are silenced: a run that never started is no message but its only trace.
    const QByteArray line = "Profile \"" + Name.toUtf8() + "\" not started: " + why.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    LastRunReport = QStringLiteral("Not started: ") + why;
    LastRunReportSet = true;
    // While profiles are locked for editing, the new report stays in this object and the stored
    // one is left alone.
    if (!AppState().ProfileEditingLocked.load()) {
        ReloadMemIniIfNeeded();
        StoreReport();
    }
}

// Leads one run from the first checks to the completion message. Each pass of the loop is an
// attempt that reports through result; an exception turns it to false. A disabled profile and a
// failed mutex return before anything is opened, so they need no clean-up.
bool tSyncProfileRun::Run(bool _Unattended, bool _FromScheduler, bool WithPreview, bool CanRunDisabled, int TheRunID) {
    bool result = false;
    RunID = TheRunID;
    ProfileMainThreadId = CurrentThreadId();
    Failed = false;
    TimerLogLine(1, QStringLiteral(" Running profile ") + Name);
    if (Disabled && !CanRunDisabled) {
        TimerLogLine(1, QStringLiteral(" Not running disabled job: ") + Name);
        return false;
    }
    Wow64RedirectionWanted = true;
    txtCopying = TestIntegrityMode > 0 ? QStringLiteral("Testing") : QStringLiteral("Copying");
    RunWasIntended = true;
    if (TestIntegrityMode > 0) {
        // The run only checks the files of the backup.
        LeftToRight = RightToLeft = true;
        // The loop works on the addresses of the members, so a further option that deletes, skips
        // or alters files has to be added to this list to be off in a test run.
        for (bool* off : {&ExactMirrorDeletes, &ExactMirrorOverwritesNewerFiles, &DetectMovedFiles, &DetectRenamedFiles,
                          &VerifyAfterCopy, &DontScanDest, &DontAddFiles, &DontReplaceFiles, &RemoveEmptyFolders,
                          &DeleteNonMatchingFilters, &DeleteDeselected, &DeleteNonMatchingMasks, &NeedArchiveFlags,
                          &ResetArchiveFlags, &FilterSizes, &FilterTimestamps, &TimeFilterFolders, &UseTargetDate,
                          &UseReferenceList, &DetectDateConflicts, &DetectStructConflicts, &WarnReadOnly, &WarnLarger,
                          &WarnNewer, &UseVersionsFolder, &MultipleVersions, &CleanUpVersions, &UseZIPPackages})
            *off = false;
        MoveFilesMode = mmCopy;
        BinaryCompMode = bcmNone;
    }
    // Both counters are added up against MaximumReruns in ShouldRerunProfile, so they must start
    // at zero for each run and not for each attempt.
    ProfileRetryCounter = 0;
    ListingRetryCounter = 0;
    // RunOnce needs this time when a real-time run finds nothing to do and the previous result is
    // kept.
    OriginalLastRun = LastRun;
    if (!CheckIfMutexOK()) {
        ReportJobMutexFailure();
        return false;
    }
    // Declared after the mutex check, so it acts on each way out from here on, early returns
    // included. The sides go first: once the mutex is free, another run of the profile may start.
    struct TMutexRelease {
        tSyncProfileRun& Run;
        ~TMutexRelease() {
            Run.ReleaseSides();
            Run.FreeMutex();
        }
    } release{*this};

    for (;;) {
        Failed = false;
        // From the second attempt on, a log that is still open is simply continued.
        if (EnquireLogging() && !RunLogOpen) {
            // Until the log file exists, its lines are gathered in memory.
            if (!PreLogBuffer) PreLogBuffer = std::make_unique<TZQBufferTextFileClass>();
            // Assign binds RunLog to the buffer and Rewrite then opens it for writing. OpenRunLog
            // refuses the log until the mode, the thread's pointer and RunLogOpen are all set.
            PreLogBuffer->Assign(RunLog);
            RunLog.Rewrite();
            IOResult();
            ThreadRunLogFile = &RunLog;
            RunLogOpen = true;
        }
        if (!SR) SR = std::make_unique<tSyncResults>();
        ++ProfileRetryCounter;
        ThisRunStartedAt = LocalNow();
        WillBeReRun = false;
        NotStartedMsg.clear();
        AcceptHint.clear();
        Connection1.DisconnectName.clear();
        Connection2.DisconnectName.clear();
        // Runs for each attempt, as it also works out the unattended mode. A refusal leaves Run,
        // and the release object frees the mutex.
        if (!ConfirmDangerousUnattendedRun(_Unattended, _FromScheduler)) return false;
        try {
            IntermediateRightPath = IntermediateRightPath.trimmed();
            // The two stages need an intermediate folder and the direction left to right. A path
            // of blanks counts as none after the trim.
            if (!IntermediateRightPath.isEmpty() && LeftToRight)
                RunStages(_FromScheduler, WithPreview, result);
            else
                DoRun(_FromScheduler, WithPreview, result);
        } catch (const std::exception& E) {
            const QString message = ExceptionMessage(E);
            // An earlier part or stage that went well must not make the failed run look good.
            result = false;
            WellRun = wrNo;
            LastRunReport = QStringLiteral("ERROR: ") + message;
            LastRunReportSet = true;
            Failed = true;
            RunLogLine(QStringLiteral("Exception (DoRun): ") + message);
            TimerLogLine(1, QStringLiteral(" Exception (DoRun) in profile ") + Name + QStringLiteral(": ") + message);
            SendProgressMessage(message, false, true, LastRun, false);
        }
        // These cases end the run before ShouldRerunProfile is asked, because that call may send
        // notifications and wait before it answers.
        if (!ErrorHasOccurred() || PreviewCanceled || DoEnquireAborting(false, true) || AbortDueToTimeWindow(true)) break;
        if (!ShouldRerunProfile()) break;
    }

    // RunOnce sets the pointer to null at its start, so this covers a last part for which no
    // record was stored, such as one that ended in an exception.
    if (!ThisRunsInfo) StoreThisRunsNotificationInfo();
    CheckLogFileClosed();
    CheckIfNotificationsNeedToBeSent(true);
    // The flag keeps the completion message to one per run. With VerifyResults on, the message is
    // held back until the results are verified, unless the run uses real-time information.
    if ((AppState().parParallel.load() || StartedInThread) && !ProfileCompletedMsgSent &&
        (!VerifyResults || ResultsVerified || UsingRealTimeInfo)) {
        SendProgressMessage(LastRunReport, false, true, LastRun, false);
        ProfileCompletedMsgSent = true;
    }
    TimerLogLine(1, QStringLiteral(" Completed profile ") + Name);
    return result;
}

// Settles whether this attempt runs unattended, and returns false when the user stops it. The
// question comes up only for a dangerous profile that is unattended by its own setting and was
// started neither by the scheduler nor as an unattended run.
bool tSyncProfileRun::ConfirmDangerousUnattendedRun(bool _Unattended, bool _FromScheduler) {
    if (!_FromScheduler && AlwaysUnattended && !_Unattended && IsDangerousProfile(false)) {
        const int answer = SchedulerAskQuestion(
            QStringLiteral("This profile is considered dangerous because it uses Exact Mirror mode \r\nwith some of the "
                           "confirmations turned off in unattended mode.\r\n\r\nAre you sure that you want to run it "
                           "unattended?\r\n\r\nThis may overwrite newer files with older ones, as well as delete "
                           "files\r\nso that the mirror closely matches the model."),
            false, false, QString(), 3, stReturnTrue);
        // -1 stops the run, 0 goes on without the profile's unattended setting, and other answers
        // go on with it.
        if (answer == -1) {
            AppState().InRunning = false;
            return false;
        }
        if (answer == 0) AlwaysUnattended = false;
    }
    // The password check mode overrides the profile's own setting, but not an explicit _Unattended
    // from the caller.
    RunningUnattended =
        EnquireRunningUnattended((AlwaysUnattended && !AppState().CheckPasswordMode.load()) || _Unattended);
    ShowIniWriteErrors = !RunningUnattended;
    DefaultQuestionTimeout = RunningUnattended ? 60 : 0;
    return true;
}

// Runs DoRun twice on the same object: left side to intermediate folder, then intermediate folder
// to right side. Between the two, the members that describe the left side and the mode are
// swapped. Result ends up as stage 2 leaves it, or as stage 1 left it when stage 2 is not started.
void tSyncProfileRun::RunStages(bool _FromScheduler, bool WithPreview, bool& Result) {
    // Stage 1: into the intermediate folder.
    CopyToRightPath = IntermediateRightPath;
    // The same path in UTF-8; the two are set and cleared together.
    CopyToRightPathAW = IntermediateRightPath.toUtf8();
    CheckExistingFilesRight = true;
    const bool recycle = RecycleOverwrittenFiles;
    RecycleOverwrittenFiles = false;
    NowCopyingToInterim = true;
    DoRun(_FromScheduler, WithPreview, Result);
    NowCopyingToInterim = false;
    CopyToRightPath.clear();
    CopyToRightPathAW.clear();
    RecycleOverwrittenFiles = recycle;
    if (Database && Database->Open)
        Database->CloseDatabase(UserHasClickedSkipOrAbort || SaveDatabaseAsOutdated != 0, !RunningUnattended, StartedAt);
    // Stage 2 needs a good stage 1. A report such as "INCOMPLETE: 5 copied" ends the run here,
    // with the files left in the intermediate folder, unless ContinueAfterInterimIncomplete is on
    // or CopyOnly is above zero.
    if (WellRun != wrYes ||
        !(ContinueAfterInterimIncomplete || CopyOnly > 0 || !LastRunReport.contains(QStringLiteral("INCOMPLETE: "))) ||
        DoEnquireAborting(false, true))
        return;

    // Stage 2: from the intermediate folder to the real right side, moving the copied files.
    OrigStoredLeft = StoredLeftPath;
    OrigThisLeftPath = ThisLeftPath;
    StoredLeftPath = IntermediateRightPath;
    OrigMove = MoveFilesMode;
    const bool warnMoving = WarnMoving, mirrorDeletes = ExactMirrorDeletes,
               mirrorOverwrites = ExactMirrorOverwritesNewerFiles, moveDeleted = DoMoveDeletedFilesIntoFolder,
               noDemangleLeft = DoNotDemangleLeft, noDemangleRight = DoNotDemangleRight;
    // Stage 2 overwrites LastRunReport, so the text is kept for the case that it finds nothing to
    // do.
    const QString stage1Report = LastRunReport;
    // Used on the normal way and on the way of an exception, so that neither leaves the temporary
    // left path and modes in the profile.
    const auto restore = [&] {
        DoNotDemangleLeft = noDemangleLeft;
        DoNotDemangleRight = noDemangleRight;
        StoredLeftPath = OrigStoredLeft;
        OrigStoredLeft.clear();
        MoveFilesMode = OrigMove;
        WarnMoving = warnMoving;
        ExactMirrorDeletes = mirrorDeletes;
        ExactMirrorOverwritesNewerFiles = mirrorOverwrites;
        DoMoveDeletedFilesIntoFolder = moveDeleted;
    };
    try {
        // The intermediate folder need not hold every file of the right side. Mirroring from it
        // could delete files on the right that were merely not copied in stage 1.
        ExactMirrorDeletes = ExactMirrorOverwritesNewerFiles = WarnMoving = DoMoveDeletedFilesIntoFolder = false;
        CopyToRightPath.clear();
        Reset(true);
        MoveFilesMode = mmOverwriteDest;
        DoNotDemangleLeft = DoNotDemangleRight = true;
        NowCopyingFromInterim = true;
        DoRun(_FromScheduler, WithPreview, Result);
        NowCopyingFromInterim = false;
    } catch (...) {
        // The flag and the settings go back before the exception reaches Run, whose next attempt
        // would otherwise start with the values of stage 2.
        NowCopyingFromInterim = false;
        restore();
        throw;
    }
    restore();
    // RunOnce may already have stored "Nothing to be done" for stage 2, so the report of stage 1
    // is put back and stored again.
    if (LastRunReport == QStringLiteral("Nothing to be done")) {
        LastRunReport = stage1Report;
        LastRunReportSet = true;
        StoreReport();
    }
    // Must come after restore(), or the temporary settings of stage 2 would be saved as the
    // profile's own.
    if (EnquireCanSaveProfiles() && !Name.isEmpty() && !ProfileReadOnly && !ConfigurationReadOnly) SaveToRegistry();
}

// Shared ending for the two ways in which DoRun stops after retrying a package upload. A scheduled
// run that is not parallel leaves the notifications to the check at the end of Run.
void tSyncProfileRun::EndOfRunAfterPackageUpload(bool _FromScheduler) {
    ResultsShownOrUnattendedFinishedOK = true;
    DoSomeFinishingThings(false);
    if ((!_FromScheduler || AppState().parParallel.load()) && ProfileWasStarted)
        CheckIfNotificationsNeedToBeSent(true);
}

// Repeats RunOnce until no further part is wanted. The parts set Result in turn, so the last one
// to set it decides. An exception from a part is logged and worded here, then passed on to Run,
// which decides about another attempt.
void tSyncProfileRun::DoRun(bool _FromScheduler, bool WithPreview, bool& Result) {
    // Has to be written before RunOnce, which may overwrite both the time and the report of the
    // previous run.
    if (OpenRunLog() && LastRun > 0)
        RunLogLine(QStringLiteral("Previous run was at ") + DateTimeToStr(LastRun) + QStringLiteral(": ") + LastRunReport);
    TimerLogLine(10, QStringLiteral(" Profile ") + Name + QStringLiteral(", in DoRun"));
    // The previous report doubles as the marker for an unfinished package upload. The wording must
    // match the text that was left then, or the upload is not resumed.
    if (LastRunReport.contains(QStringLiteral("Error copying, will retry next time:"))) {
        RunLogLine(QStringLiteral("Trying to resume the last package upload"));
        bool continueNormally = false;
        TryResumingLastPackageUpload(continueNormally);
        if (continueNormally) {
            RunLogWrite(QStringLiteral("Continuing normally after resuming the last package upload.\r\n\r\n"));
            RunLogLine(QString());
            TimerLogLine(1, QStringLiteral(" Continuing normally after resuming the last package upload."));
            LastRunReportSet = false;
            if (DoEnquireAborting(true, true)) {
                EndOfRunAfterPackageUpload(_FromScheduler);
                LeftTraverser.reset();
                RightTraverser.reset();
                return;
            }
            LeftTraverser.reset();
            RightTraverser.reset();
            // Without this, a further attempt would find the marker again and retry the upload
            // once more.
            LastRunReport.clear();
        } else {
            RunLogLine(QStringLiteral("Done - profile does not need to be run normally after the last package upload "
                                      "was retried."));
            TimerLogLine(1, QStringLiteral(" Done - profile does not need to be run normally after the last package "
                                           "upload was retried."));
            EndOfRunAfterPackageUpload(_FromScheduler);
            // Only a log that belongs to this run is closed. The flag goes off first, so
            // OpenRunLog gives the log to nobody from then on.
            if (OpenRunLog() && OurLogFile) {
                RunLogOpen = false;
                RunLog.Close();
                IOResult();
            }
            LeftTraverser.reset();
            RightTraverser.reset();
            return;
        }
    }

    PartCounter = 1;
    StartNextPartAfter.clear();
    ThisPartIsAnAttempt = false;
    // Runs after the last part, whether the loop ended normally or by an exception.
    const auto afterParts = [this] {
        CleanUpUnusedRemoteListingPartsOfBothSides();
        // Only a run in several parts shows its results here. A filled CopyToRightPath means stage
        // 1 of two, after which no results are shown yet.
        if (PartCounter > 1) {
            FreeVolumeShadows();
            if (!RunningUnattended && !SkipResults && CopyToRightPath.isEmpty()) {
                DoSomeFinishingThings(false);
                // The last part's results went into its notification record.
                NotifyShowResults(SR ? SR.get() : PrevSR);
            }
            ResultsShownOrUnattendedFinishedOK = true;
        }
        if (OurLogFile) RunLogOpen = false;
    };
    try {
        for (;;) {
            if (!StartNextPartAfter.isEmpty()) {
                // The start point moves over before the other is cleared; the part can then set
                // StartNextPartAfter anew if it does not reach the end either.
                StartThisPartAfter = StartNextPartAfter;
                if (SR && !PrevSR) PrevSR = SR.get();
                if (!SR) SR = std::make_unique<tSyncResults>();
                Reset(true);
                StartNextPartAfter.clear();
                ++PartCounter;
                ThisPartIsAnAttempt = false;
            }
            try {
                RunOnce(_FromScheduler, WithPreview, Result);
            } catch (const std::exception& E) {
                const QString message = ExceptionMessage(E);
                WellRun = wrNo;
                Failed = true;
                // Gives, for message M of class C, "M (C)  @" with the eight-digit address, then
                // the last checkpoint of this object and the global one, parted by a slash.
                NotStartedMsg = message + QStringLiteral(" (") + ExceptionClassName(E) + QStringLiteral(")  @") +
                                ExceptionAddressText(E) + QStringLiteral(", Checkpoints: ") + LastCheckPoint() +
                                u'/' + QString::fromLatin1(GlobalLastCheckPoint());
                RunLogLine(QStringLiteral("Exception (RunOnce): ") + NotStartedMsg);
                ExceptionReport = ExceptionReportText(E, GetLastCheckPoints());
                // A report that the part has set itself is kept. Otherwise ActionWasInvoked tells
                // a failure during execution from a run that never got that far.
                if (!LastRunReportSet) {
                    LastRunReport = ActionWasInvoked ? message : QStringLiteral("Not started: ") + NotStartedMsg;
                    LastRunReportSet = true;
                }
                // Run's handler replaces LastRunReport with its own ERROR text, while
                // ExceptionReport keeps the detail gathered here.
                throw;
            }
            if (AskToRunNextPart()) break;
            if (!ThisRunsInfo) StoreThisRunsNotificationInfo();
            if (StartNextPartAfter.isEmpty() && AskToRunNextPart()) break;
        }
    } catch (...) {
        afterParts();
        throw;
    }
    afterParts();
}

// True means stop, false means run the next part.
bool tSyncProfileRun::AskToRunNextPart() {
    // An empty start point means that the last part reached the end of the files.
    if (StartNextPartAfter.isEmpty() || EnquireAborting() || AbortDueToTimeWindow(true)) return true;
    // The user is asked only when this part was skipped, canceled or not carried out; after a
    // normal part the next one follows without a question. The negation turns a yes into "do not
    // stop".
    if (UserHasClickedSkipOrAbort || !ActionWasInvoked || PreviewCanceled)
        return !GetDecisionW(QStringLiteral("This profile has been divided into parts due to memory availability.\r\n"
                                            "There's another part of the files to process.\r\n\r\n"
                                            "Would you like to run the profile for the remaining files,\r\n"
                                            "starting after ") +
                                 StartNextPartAfter + u'?',
                             true, false, true, 60);
    return false;
}

// Carries out one part. Refusals and a failed "before" command return early through notRunning; a
// failed preparation does not return, but runs on to the bookkeeping at the end, which turns
// NotStartedMsg into the report.
void tSyncProfileRun::RunOnce(bool _FromScheduler, bool WithPreview, bool& Result) {
    TimerLogLine(10, QStringLiteral(" Profile ") + Name + QStringLiteral(", in RunOnce"));
    PreviewCanceled = false;
    ProfileWasStarted = true;
    UserHasClickedSkipOrAbort = false;
    ThisRunsInfo = nullptr;
    // Three steps when moved files are detected and acted on, otherwise two.
    TotalSteps = 2 + (DetectMovedFiles && MVAction != mvaSyncInPlacesUnused ? 1 : 0);
    NotifyPreparatoryStep(1, TotalSteps, 0, QStringLiteral("Building File List"), false, false, true);
    Aborted = 0;
    ReallyRunningScheduled = _FromScheduler;
    // The early returns below have to switch this off again, as they never reach the end of the
    // method.
    AppState().InRunning = true;
    ResultsVerified = false;
    RunLogTimingInfo = (EnquireLogPathNameFormula() & kTimingInfo) != 0;
    // A scheduled run of a monitored profile takes its queued changes from the scheduler's monitor.
    FreeMonitorThread = false;
    TheMonitorThread = nullptr;
    // Fetched only for a scheduled run; in other runs the pointer stays null. The second source is
    // tried when the first has no thread for this profile.
    if (MonitorChanges && ReallyRunningScheduled) {
        TheMonitorThread = EnquireMonitorThreadFor(Name);
        if (!TheMonitorThread) TheMonitorThread = GetMonitorThreadFor(Name);
    }

    DetermineRealPaths(true);
    if (IsGuiThread) AppState().RunningInvisibly = !EnquireRunningVisible();
    NotifyCreateSyncPreviewWindow();
    dmPackageTransfer.DestPackagesList.clear();

    // Returns nothing, so that "return notRunning();" can reset the state and leave RunOnce in one
    // statement.
    const auto notRunning = [&Result] {
        Result = false;
        AppState().InRunning = false;
    };
    if (!RunningUnattended && EncryptionLevel >= 1 && EncryptionPassword.isEmpty() &&
        !GetDecisionW(QStringLiteral("You haven't specified an encryption password. Are you sure you want to continue?"),
                      false, false, true, 0))
        return notRunning();
    // A start time that is already set is kept, so later parts do not shorten the total duration
    // in the log.
    if (StartedAt == 0) StartedAt = LocalNow();
    if (!RunningUnattended && MoveFilesMode != mmCopy && WarnMoving) {
        const int choice = FChoice()->Choose(QStringLiteral("This profile will MOVE files, DELETING them from the source!"),
                                             {QStringLiteral("Do not run this profile"),
                                              QStringLiteral("Confirm MOVING files"),
                                              QStringLiteral("Confirm MOVING files and don't ask again")},
                                             true, 1);
        // 1 or less stops the run, 2 goes on, and 3 also turns off the warning for later runs of
        // this object.
        if (choice <= 1) return notRunning();
        if (choice == 3) WarnMoving = false;
    }
    // Unlike notRunning, this exit leaves Result as it was.
    if (AbortDueToTimeWindow(false)) {
        AppState().InRunning = false;
        return;
    }
    if (RunningUnattended) {
        if (!UsingRealTimeInfo) LastRun = StartedAt;
        LastRunReport.clear();
        LastRunReportSet = false;
        // Storing the empty report now means that a run killed halfway does not leave the previous
        // success on show. Parallel runs do this only when started by hand, and monitored profiles
        // not at all.
        if ((!AppState().parParallel.load() || parThreadManualStart) && !MonitorChanges) StoreReport();
    }

    TimerLogLine(10, QStringLiteral(" Profile ") + Name + QStringLiteral(", before StartLogging"));
    StartLogging();
    ActionsLog = std::make_unique<QStringList>();
    // The override wins both ways: checked sends the list, unchecked does not, and anything else
    // follows the program's setting.
    SendActionsLog = (AppState().EmailFiles.load() && EmailFilesOverride != cbUnchecked) || EmailFilesOverride == cbChecked;

    if (!RunBeforeCommand()) {
        LastRunReport = QStringLiteral("Error running \"before\" script");
        LastRunReportSet = true;
        Failed = true;
        RunLogLine(LastRunReport);
        // Stored here because this exit skips the bookkeeping at the end of the method.
        StoreReport();
        return notRunning();
    }

    TimerLogLine(10, QStringLiteral(" Profile ") + Name + QStringLiteral(", before calling PrepareSyncAndFileLists"));
    bool prepared = false;
    try {
        prepared = PrepareSyncAndFileLists(true);
    } catch (const std::exception& E) {
        const QString message = ExceptionMessage(E);
        if (!message.isEmpty()) {
            RunLogLine(message);
            if (!RunningUnattended) ESCWarning(message, false);
        }
        // Keeps a reason that is already there: "A" becomes "A - Error M @ ...", while an empty
        // one becomes "Error M @ ...".
        NotStartedMsg = (NotStartedMsg.isEmpty() ? QStringLiteral("Error ") : NotStartedMsg + QStringLiteral(" - Error ")) +
                        message + QStringLiteral(" @ ") + ExceptionAddressText(E) + u' ' + QString::fromLatin1(GetLastCheckPoints());
        if (!IsSoftException(E)) {
            ExceptionReport = ExceptionReportText(E, GetLastCheckPoints());
            RunLogLine(ExceptionReport);
            if (!RunningUnattended) HandleException(E, false, true, QString());
        }
        prepared = false;
    }
    if (IsGuiThread) FProgress()->StopEntirely();
    // Makes sure the text is not empty, so that the code below has a reason to report.
    if (!prepared) NotStartedMsg += QStringLiteral(", preparation not OK");

    if (prepared && !DoEnquireAborting(false, true)) {
        bool showPreviewAgain = false;
        // An unattended run goes straight to the action, even if a preview was requested.
        if (RunningUnattended || !WithPreview) {
            Action(false, showPreviewAgain);
        } else if (!EnquireActionAfterLeavingSyncStatus()) {
            NotifyShowPreviewWindow(true, true);
        } else {
            // Each pass shows the preview once. Answer 4 rebuilds the list and shows it again, 1
            // starts the action, 2 cancels, and anything else just leaves the loop.
            for (;;) {
                LastRunReportSet = false;
                Failed = false;
                // Serves as the reason in the report if the preview ends without an action that
                // sets one.
                NotStartedMsg = QStringLiteral("Preview Shown");
                NotifyShowPreviewWindow(true, false);
                if (IsGuiThread) FProgress()->StopEntirely();
                // Stands for a confirmed preview when an empty one is skipped and nobody is asked.
                int32_t answer = 1;
                if (!(SkipEmptyPreview && ShownEntryCount == 0)) {
                    // Zero means no answer yet. On the GUI thread the window can only react
                    // because events are pumped here; the short sleep keeps the wait from using a
                    // whole processor core.
                    while ((answer = EnquirePreviewModalResult()) == 0) {
                        MightProcessMessages();
                        QThread::msleep(10);
                    }
                }
                if (answer == 4) {
                    NotifyShowPreviewWindow(false, false);
                    PopulateVisualFileList(false, false);
                    BuildTreeData();
                    continue;
                }
                // The window goes either before the action or, by the matching test below the
                // loop, after it.
                if (EnquireActionAfterClosingSyncStatus()) NotifyShowPreviewWindow(false, false);
                PreviewCanceled = answer == 2;
                if (PreviewCanceled) {
                    NotStartedMsg = QStringLiteral("Preview Canceled");
                    // A canceled run has brought nothing up to date, so a database already held to
                    // be outdated has to keep that mark.
                    if (DatabaseProbablyOutdated || DatabaseOriginallyThoughtToBeOutdated) SaveDatabaseAsOutdated = 1;
                }
                if (answer == 1) {
                    Action(true, showPreviewAgain);
                    if (showPreviewAgain) continue;
                }
                break;
            }
            if (!EnquireActionAfterClosingSyncStatus()) NotifyShowPreviewWindow(false, false);
        }
    }

    MightProcessMessages();
    Result = WellRun == wrYes;
    FillComputerAndVolumeFields(false);
    if (!ErrorHasOccurred()) LastRunNoError = LastRun;
    // Gives a reason only when there is neither a report nor another reason, so that a real error
    // is not hidden.
    if (!LastRunReportSet && NotStartedMsg.isEmpty() && AbortDueToTimeWindow(false))
        NotStartedMsg = QStringLiteral("Time Window Ended");
    // A canceled preview is no failed start, so this step leaves LastRunReport alone.
    if (!LastRunReportSet && !PreviewCanceled && !NotStartedMsg.isEmpty()) {
        LastRunReport = QStringLiteral("Not started: ") + NotStartedMsg;
        LastRunReportSet = true;
    }
    // A canceled preview is normally not recorded; parallel runs and those with parRun set record
    // it all the same.
    if ((!PreviewCanceled || AppState().parParallel.load() || AppState().parRun.load()) && EnquireCanSaveProfiles() &&
        !Name.isEmpty()) {
        // A real-time run that found nothing to do keeps the previous result.
        if (UsingRealTimeInfo && LastRunReport == QStringLiteral("Nothing to be done") && !IsTroubleText(PrevRunReport) &&
            PrevRunReport != QStringLiteral("Cannot access left path") &&
            PrevRunReport != QStringLiteral("Cannot access right path")) {
            // An earlier report of trouble or of an inaccessible side is not brought back; it
            // gives way to the new result.
            LastRunReport = PrevRunReport;
            LastRun = OriginalLastRun;
            NothingDoneActually = true;
        }
        // No scheduler runs in this program, so nothing else stores these fields for it.
        if (!ProfileReadOnly) SaveSpecificFields(!RunningUnattended, true, true, true, true);
        // Stored for a read-only profile too, although its fields are not saved.
        StoreReport();
    }
    NotifyReleasePreviewWindow();
    // Remote connections end with their walkers; this program's walkers are local.
    AppState().InRunning = false;
    DoSomeFinishingThings(false);
}

// Decides whether a failed attempt is repeated. Before it returns true, it sends due
// notifications, waits out the delay and resets the object for the next pass of Run's loop.
bool tSyncProfileRun::ShouldRerunProfile() {
    if (AbortDueToTimeWindow(true)) return false;
    if (AvoidLockedFilesRerun && CurrentSR) {
        // With 10 files to copy, 7 copied and 3 locked, 7 + 3 covers all 10. If the report then
        // starts with "INCOMPLETE: 7 copied", another attempt is pointless.
        const int64_t locked = int64_t(CurrentSR->FilesWithAccessProblems) + CurrentSR->FilesThatNoLongerExist;
        const int64_t copied = int64_t(CurrentSR->FilesCopiedL2R) + CurrentSR->FilesCopiedR2L;
        // Nothing but locked or vanished files is left.
        if (locked != 0 && copied + locked >= int64_t(LeftFileCountToCopy) + RightFileCountToCopy &&
            LastRunReport.startsWith(QStringLiteral("INCOMPLETE: ") + QString::number(copied) + QStringLiteral(" copied")))
            return false;
    }
    // With a maximum of 2 and no listing retries, attempts 1 and 2 may be repeated and attempt 3
    // may not, which makes three attempts in all.
    if (!InfiniteReruns && ProfileRetryCounter + ListingRetryCounter > MaximumReruns) return false;
    if (!((RetryProfile || DoRerunDueToListingProblem) && !UnrecoverableError && !UserHasClickedSkipOrAbort)) return false;
    // Changes the member itself, so the wait below lasts at least 10 seconds, or 100 steps.
    if (RetryAfterSeconds < 10) RetryAfterSeconds = 10;
    // Endless reruns of a scheduled profile are not waited for here: the flag asks for a later
    // retry and this run ends.
    if (InfiniteReruns && ReallyRunningScheduled && !AppState().parParallel.load()) {
        ScheduleARetry = true;
        return false;
    }
    WillBeReRun = true;
    // Marked before the notification check, so that the record already says that another attempt
    // follows.
    if (ThisRunsInfo) ThisRunsInfo->WillBeReRun = true;
    StoreThisRunsNotificationInfo();
    CheckIfNotificationsNeedToBeSent(false);

    if (RetryAfterSeconds > 0 && !AbortDueToTimeWindow(true)) {
        TFProgress* progress = IsGuiThread ? FProgress() : nullptr;
        if (progress) {
            // One more than the seconds, since the reports run from 1 up to that number. For 60
            // seconds, step 600 reports 600 / 10 + 1 = 61.
            progress->Start(QStringLiteral("Failed - waiting for retry"), RetryAfterSeconds + 1);
            progress->SetCancelButtonCaption(QStringLiteral("Skip"));
            progress->Report(1);
        }
        const QString waiting = QStringLiteral("Failed - waiting for retry");
        // Ten steps of 100 ms make a second; time spent on events comes on top. Short steps keep
        // the window usable and let an abort end the wait quickly.
        for (int i = 1; i <= RetryAfterSeconds * 10; ++i) {
            // Repeated at the first step and then every 20 steps, about every two seconds.
            if (i == 1 || i % 20 == 0) NotifyPreparatoryStep(-2, TotalSteps, 0, waiting, false, false, true);
            MightProcessMessages();
            QThread::msleep(100);
            MightProcessMessages();
            if (progress) progress->Report(i / 10 + 1);
            if (i % 10 == 0) Status(QStringLiteral("Waiting For Access"));
            if (DoEnquireAborting(false, true)) {
                NotifyPreparatoryStep(-1, TotalSteps, 0, EndOfRunText(), false, true, false);
                break;
            }
        }
        if (progress) progress->Stop();
    }
    // Reached after a full wait and after an interrupted one, so an abort or a closed time window
    // is caught before the state is reset.
    if (DoEnquireAborting(false, true) || AbortDueToTimeWindow(true)) return false;
    // Comes last, because the checks above still need the results of the failed attempt.
    Reset(true);
    ThisPartIsAnAttempt = true;
    return true;
}
