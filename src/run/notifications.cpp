// The notification records of a run object and the rules that decide when an e-mail about the
// runs is due: each run, attempt or part is recorded at its end, the combined report of several
// runs becomes the profile's report, a verification that finds differences makes the e-mail due,
// and the e-mail goes out (or into the digest) when the program's and the profile's options ask
// for it.
#include "run/sync_profile_run.h"

#include "foundation/exceptions.h"
#include "foundation/generic_texts.h"
#include "foundation/message_helpers.h"
#include "foundation/protocol_log.h"
#include "foundation/question_host.h"
#include "profile/app_state.h"
#include "profile/profile_storage.h"
#include "run/notification_info.h"
#include "run/run_log_lines.h"
#include "run/sync_email.h"

#include <QThread>
#include <atomic>
#include <cmath>

namespace {

// Report texts are compared with this as a whole string, so it must match what the results code
// produces character for character. GetResults, the combined report and ThisRunsEmailNeeded each
// branch on it; a changed word would turn an empty run into one with news.
const QString kNothingToBeDone = QStringLiteral("Nothing to be done");
// Searched for with contains(), since the name of the volume follows the trailing space.
const QString kVolumeMissing = QStringLiteral("Could not find a volume named ");
const QString kCRLF = QStringLiteral("\r\n");

// Both hooks are read once into a local before the test and the call. Testing and calling the
// atomic itself could meet a null pointer if another thread reset the hook in between.
std::atomic<TCountZIPPackagesStillExist> CountZIPPackagesHook{nullptr};
std::atomic<TEmailCountdownSleep> CountdownSleepHook{nullptr};

void countdownSleep(int Milliseconds) {
    if (const TEmailCountdownSleep hook = CountdownSleepHook.load())
        hook(Milliseconds);
    else
        QThread::msleep(Milliseconds);
}

// n & (n - 1) clears the lowest set bit, so nothing is left when there was a single one: 8 & 7 is
// 0, but 12 & 11 is 8. The test n > 0 keeps out zero, which would pass the bit test.
bool isPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

// n / Base is a power of two (n a multiple of Base).
bool isPowerOfTwoTimes(int n, int Base) { return n % Base == 0 && isPowerOfTwo(n / Base); }

// The list moves into Target when Target has none yet.
void takeList(std::unique_ptr<QStringList>& Target, std::unique_ptr<QStringList>& Source) {
    // A list that Target already holds wins, and Source then keeps its own. Storing the same run
    // twice therefore does not replace the lists recorded the first time.
    if (!Target && Source) Target = std::move(Source);
}

}  // namespace

void SetCountZIPPackagesStillExistHook(TCountZIPPackagesStillExist Hook) { CountZIPPackagesHook = Hook; }

int CountZIPPackagesStillExist(tSyncProfilePrep* AProfile) {
    if (const TCountZIPPackagesStillExist hook = CountZIPPackagesHook.load()) return hook(AProfile);
    // The packages the run sent that are still on the right side.
    auto* run = dynamic_cast<tSyncProfileRun*>(AProfile);
    // A profile that is not a run object gives -1. GetResults has texts for 0, 1 and more than 1,
    // so a negative count adds no line to the report.
    return run ? run->dmPackageTransfer.CountZIPPackagesStillExist(run->RightTraverser.get()) : -1;
}

void SetEmailCountdownSleep(TEmailCountdownSleep Sleep) { CountdownSleepHook = Sleep; }

// n is the ordinal of the run just ended, counted from 1. The later modes thin out the e-mails as
// failures pile up: mode 10 mails at runs 1, 4, 8 and 16, mode 11 at 2, 5, 10 and 20, mode 14 at
// 10, 25, 50 and 100. An unknown mode mails each time, so a bad setting does not silence the
// reports.
bool EmailDueForRetry(int EmailModeForRetries, int n) {
    switch (EmailModeForRetries) {
        case 1: return true;
        case 2: return false;
        case 3: return n % 2 == 1;
        case 4: return n % 2 == 0;
        case 5: return n == 1;
        case 6: return n == 2;
        case 7: return n == 3;
        case 8: return n == 5;
        case 9: return n == 10;
        case 10: return n == 1 || (n >= 4 && isPowerOfTwo(n));
        case 11: return n == 2 || (n >= 5 && isPowerOfTwoTimes(n, 5));
        case 12: return n == 3 || (n >= 8 && isPowerOfTwo(n));
        case 13: return n >= 5 && isPowerOfTwoTimes(n, 5);
        case 14: return n == 10 || (n >= 25 && isPowerOfTwoTimes(n, 25));
        default: return true;
    }
}

// ==== Records

tProfileSummaryInfo::tProfileSummaryInfo() : SR(std::make_unique<tSyncResults>()) {}

// The summary owns the record and the caller gets a plain pointer. Since each record is allocated
// on its own, the pointer stays valid when Runs grows; ThisRunsInfo depends on that.
tProfileRunInfo* tProfileSummaryInfo::AddRunInfo() {
    Runs.push_back(std::make_unique<tProfileRunInfo>());
    Runs.back()->SummaryInfo = this;
    return Runs.back().get();
}

// Rebuilds the totals from zero, so it can be called again after each further run without counting
// anything twice. The records are visited in the order they were added, which matters for the
// package error below.
void tProfileSummaryInfo::CompileInformation() {
    SR->Clear(0, 0, 0);
    ErrorsCopyingPackage = ErrorsCreatingPackage = IncompleteDiskFull = ErrorHasOccurred = false;
    RunningWithoutDeletions = GotFailedPaths = false;
    PackagesCopied = 0;
    for (const auto& run : Runs) {
        if (run->ErrorsCopyingPackage) ErrorsCopyingPackage = true;
        if (run->ErrorsCreatingPackage) ErrorsCreatingPackage = true;
        PackagesCopied += run->PackagesCopied;
        // A later run completed the transfer the earlier ones could not.
        if (run->CompletedPreviousPackageTransfer) {
            // This comes after the run's own copying error was merged, so completion has the last
            // word: run 1 sets the flag, run 2 completes the transfer and clears it, and a failing
            // run 3 would set it again. The other flags have no such reset and stay set once a run
            // has raised them.
            ErrorsCopyingPackage = false;
            SR->ErrorsCopyingPackage = false;
        }
        if (run->IncompleteDiskFull) IncompleteDiskFull = true;
        if (run->ErrorHasOccurred) ErrorHasOccurred = true;
        if (run->RunningWithoutDeletions) RunningWithoutDeletions = true;
        if (run->FailedPaths && !run->FailedPaths->isEmpty()) GotFailedPaths = true;
        if (run->SR) SR->Add(*run->SR, run->RunNumber > 1);
    }
}

// Starts from the text of the recorded results and appends package lines. When the results say
// that nothing was done, LastRunReport takes their place, because it can hold the reason, such as
// an access problem. A record without a summary gets no package lines, as the package options are
// stored there.
QString tProfileRunInfo::GetResults(tSyncProfilePrep* AProfile) const {
    QString text = SR ? SR->AsText() : QString();
    if (text == kNothingToBeDone) text = LastRunReport;
    if (!SummaryInfo) return text;
    if (SummaryInfo->UseZIPPackages) {
        // The case of both errors has to be tested first; either single test would also match it
        // and report half of the trouble.
        if (ErrorsCreatingPackage && ErrorsCopyingPackage)
            text += QStringLiteral("Error creating ZIP package(s) and copying to destination. Operation may be "
                                   "incomplete!") + kCRLF;
        else if (ErrorsCopyingPackage)
            text += QStringLiteral("Error copying ZIP package(s) to destination. Operation incomplete!") + kCRLF;
        else if (ErrorsCreatingPackage)
            text += QStringLiteral("Error creating ZIP package(s). Operation may be incomplete!") + kCRLF;
        if (PackagesCopied > 0)
            text += QStringLiteral("Number of ZIP packages copied to destination: ") + QString::number(PackagesCopied) +
                    kCRLF;
    }
    // The destination is asked for its remaining packages at the time the text is built, so two
    // calls for the same record can give different texts. A null AProfile skips the question.
    if (AProfile && SummaryInfo->UseRemoteUnzipService && PackagesCopied > 0) {
        const int n = CountZIPPackagesStillExist(AProfile);
        if (n == 0)
            text += QStringLiteral("Unzipping on destination machine has completed.");
        else if (n == 1)
            text += QStringLiteral("At this time, one package hasn't been unzipped yet on the destination machine.");
        else if (n > 1)
            text += QStringLiteral("At this time, ") + QString::number(n) +
                    QStringLiteral(" packages haven't been unzipped yet on the destination machine.");
    }
    return text;
}

// ==== Recording a run

void tSyncProfileRun::StoreThisRunsNotificationInfo() {
    // A verification pass gets no record of its own. Its findings go into the last record of the
    // runs, at the end of this method.
    if (!RunWasIntended || Verifying) return;
    // The profile's options are copied once, when the first run is recorded. Later runs add a
    // record but leave these copies as they are, so an option changed between two runs does not
    // reach the summary.
    if (!SummaryInfo) {
        SummaryInfo = std::make_unique<tProfileSummaryInfo>();
        tProfileSummaryInfo& s = *SummaryInfo;
        s.Name = Name;
        s.ProfileInfosPlainText = ProfileInfosPlainText(true, false);
        s.RunningUnattended = RunningUnattended;
        s.ReallyRunningScheduled = ReallyRunningScheduled;
        s.Scheduled = ScheduledNormally || CheckNetwork || MonitorChanges;
        s.SendActionsLog = SendActionsLog;
        s.UseZIPPackages = UseZIPPackages;
        s.UseRemoteUnzipService = UseRemoteUnzipService;
        s.NoEmail = NoEmail;
        s.AddRecipients = AddRecipients;
        s.NoLogFileAttach = NoLogFileAttach;
        s.EmailOnlyWhenError = EmailOnlyWhenError;
        s.EmailIfNothing = EmailIfNothing;
        s.NoDriveMissingEmail = NoDriveMissingEmail;
        s.OverrideRecipients = OverrideRecipients;
        s.StartedAt = StartedAt;
        s.RunningStartupProfile = RunningStartupProfile;
        s.RunningShutdownProfile = RunningShutdownProfile;
    }
    // While ThisRunsInfo is still set, a second call refreshes the same record instead of adding
    // another, which keeps Runs.size() equal to the number of recorded runs.
    if (!ThisRunsInfo) ThisRunsInfo = SummaryInfo->AddRunInfo();
    tProfileRunInfo& r = *ThisRunsInfo;

    // The record owns the run's results from now on.
    if (SR) {
        // After the move SR is null, and PrevSR points into the record without owning it, so it
        // must not be used once the summary is gone. Code that needs the results after this point
        // has to look in the record first, as ThisRunsEmailNeeded does.
        r.SR = std::move(SR);
        PrevSR = r.SR.get();
    }
    // The comparison for the combined report further down reads r.SR without a test, so a run
    // without results gets an empty object here.
    if (!r.SR) r.SR = std::make_unique<tSyncResults>();

    r.LastRunReport = LastRunReport;
    r.LastErrorMsg = LastErrorMsg;
    r.NotStartedMsg = NotStartedMsg;
    r.RunningWithoutDeletions = RunningWithoutDeletions;
    r.ErrorShouldBeShown = ErrorShouldBeShown();
    r.ErrorHasOccurred = ErrorHasOccurred();
    r.ErrorsCopyingPackage = ErrorsCopyingPackage;
    r.ErrorsCreatingPackage = ErrorsCreatingPackage;
    r.CompletedPreviousPackageTransfer = CompletedPreviousPackageTransfer;
    r.WillBeReRun = WillBeReRun;
    r.ThisPartIsAnAttempt = ThisPartIsAnAttempt;
    r.IncompleteDiskFull = IncompleteDiskFull;
    r.PackagesCopied = PackagesCopied;
    // These lists move too and leave the run's members null. They must be in the record before
    // EmailNeeded is worked out, because ThisRunsEmailNeeded looks for failed paths there.
    takeList(r.FailedPaths, FailedPaths);
    takeList(r.ErrorList, errorlist);
    takeList(r.PermErrorList, permerrorlist);
    takeList(r.ActionsLog, ActionsLog);
    takeList(r.FilteredItems, FilteredItems);

    if (RunLogOpen) r.Logfilename = RunLog.Name;
    r.RunNumber = ProfileRetryCounter;
    r.PartNumber = PartCounter;
    r.StartedAt = ThisRunStartedAt;
    // An end time set earlier is kept. Times count in days, hence the factor 86400000 below: a
    // difference of 0.00001 comes to 864 ms and falls within the limit of 1000 ms for a run that
    // was stopped at once.
    if (EndedAt == 0) EndedAt = LocalNow();
    r.EndedAt = EndedAt;

    // Failures count as something done even if no file was touched; otherwise a run that could not
    // reach a side would be taken for an idle one and could not make an e-mail due.
    r.SomethingWasDone = ActionWasInvoked || LastRunReport.startsWith(QStringLiteral("can't access left path")) ||
                         LastRunReport.startsWith(QStringLiteral("can't access right path")) ||
                         LastRunReport == QStringLiteral("Access problem") || HadAccessProblems ||
                         r.ErrorHasOccurred || RunningWithoutDeletions ||
                         LastRunReport.toUpper().contains(QStringLiteral("FAILED"));
    if (NothingDoneActually) r.SomethingWasDone = false;

    const TAppState& app = AppState();
    // Scheduled and manual runs each have their own program option; EmailAlways and a run without
    // deletions bypass both. ThisRunsEmailNeeded still has to agree, and it is asked last because
    // it reads the record's lists and loads the e-mail settings.
    r.EmailNeeded = r.SomethingWasDone &&
                    (RunningWithoutDeletions || EmailAlways || (ReallyRunningScheduled && app.ScheduledEmail) ||
                     (!ReallyRunningScheduled && app.ManualEmail)) &&
                    ThisRunsEmailNeeded();
    // A scheduled run stopped at once by the end of its time window is no news.
    if (ReallyRunningScheduled && r.LastRunReport == QStringLiteral("Not started: Time Window Ended") &&
        std::llround((r.EndedAt - r.StartedAt) * 86400000.0) <= 1000)
        r.EmailNeeded = false;
    // Placed after the main decision, so it overrules EmailAlways as well.
    if ((LastErrorMsg + NotStartedMsg).contains(kVolumeMissing) && app.NoEmailIfVolumeMissing) r.EmailNeeded = false;

    // Several runs: their combined report stands for the profile.
    if (SummaryInfo->Runs.size() > 1 && !LastRunReport.contains(QStringLiteral("Error copying, will retry next time:")) &&
        (!LastRunReportSet || LastRunReport == r.SR->GetResultReportString(TestIntegrityMode > 0))) {
        // Reached when this run's report is the plain text of its results or was not set
        // explicitly. A special report, such as an error message, is thus not replaced by totals.
        SummaryInfo->CompileInformation();
        const QString combined = SummaryInfo->SR->GetResultReportString(TestIntegrityMode > 0);
        if (combined != kNothingToBeDone) {
            // The record took its own copy of LastRunReport above, so it keeps the text of this
            // single run while the profile shows the totals of them all.
            LastRunReport = combined;
            LastRunReportSet = true;
            StoreRunReport(Name, LastRunReport);
        }
    }

    if (VerifyResults && !ResultsVerified && !UserHasClickedSkipOrAbort && !UsingRealTimeInfo &&
        StartNextPartAfter.isEmpty()) {
        Reset(true);
        SummaryInfo->VerificationResults.clear();
        VerifySync(true, false, &SummaryInfo->VerificationResults);
        if (BinaryCompFailures > 0 || DifferingFileCountForStatisticsMode > 0) {
            SummaryInfo->ErrorHasOccurred = true;
            Failed = true;
            QString report = QStringLiteral("ERROR");
            if (DifferingFileCountForStatisticsMode > 0)
                report += QStringLiteral(" Differing files (not identical): ") +
                          QString::number(DifferingFileCountForStatisticsMode);
            if (BinaryCompFailures > 0)
                report += QStringLiteral(" Binary Comparison Failures: ") + QString::number(BinaryCompFailures);
            LastRunReport = report;
            RunLogLine(QStringLiteral("Verification results: ") + report);
            StoreRunReport(Name, report);
            // The verification overrules the decision made above: a run that had no reason for an
            // e-mail gets one when its files turn out to differ.
            tProfileRunInfo& last = *SummaryInfo->Runs.back();
            last.EmailNeeded = true;
            last.ErrorHasOccurred = true;
            last.LastRunReport = report;
        }
        // Set whether or not differences were found. Without ProfileWasStarted,
        // CheckIfNotificationsNeedToBeSent could return early and the recorded run would go
        // unreported.
        ProfileWasStarted = true;
        LastRunReportSet = true;
        StartNextPartAfter.clear();
    }
}

// Decides in steps: vetoes, then runs that did nothing, then the options that restrict e-mails to
// errors. With "0 copied", no problem, and EmailEmpty, EmailIfNothing and EmailAlways all off, the
// answer is false even though e-mails are not restricted to errors.
bool tSyncProfileRun::ThisRunsEmailNeeded() {
    const TAppState& app = AppState();
    const bool cannotAccessSide =
        LastRunReport.startsWith(QStringLiteral("can't access left path")) || LastRunReport.startsWith(QStringLiteral("can't access right path"));
    if (NoEmail || NothingDoneActually || (app.BrandedPartnerMode && cannotAccessSide)) return false;
    SyncEmail().LoadFromRegistry();
    if (NoDriveMissingEmail && LastRunReport.contains(kVolumeMissing)) return false;

    const bool always = EmailAlways;
    bool problem = LastRunReport != kNothingToBeDone && (ErrorHasOccurred() || RunningWithoutDeletions);
    // A profile the scheduler still runs though it is no longer scheduled.
    if (ReallyRunningScheduled && !(ScheduledNormally || MonitorChanges || CheckNetwork) && !app.parParallel)
        problem = true;
    // A failed path makes the run a problem even when its report says that nothing was to be done,
    // so the test for empty runs below does not swallow it.
    if (ThisRunsInfo && ThisRunsInfo->FailedPaths && !ThisRunsInfo->FailedPaths->isEmpty()) problem = true;

    if (!problem && (LastRunReport == kNothingToBeDone || LastRunReport == QStringLiteral("0 copied")))
        return app.EmailEmpty || EmailIfNothing || always;
    if ((!app.EmailOnErrorOnly && !EmailOnlyWhenError) || problem) return true;
    // StoreThisRunsNotificationInfo has already moved the results into the record when it asks; SR
    // serves a call made before that.
    const tSyncResults* results = ThisRunsInfo && ThisRunsInfo->SR ? ThisRunsInfo->SR.get() : SR.get();
    if (results) {
        if (app.EmailWhenFileReplaced && int64_t(results->FilesReplacedL) + results->FilesReplacedR > 0) return true;
        if (app.EmailConflict && results->Conflicts > 0) return true;
    }
    return always;
}

// ==== Sending

void tSyncProfileRun::CheckIfNotificationsNeedToBeSent(bool AllRunsDone) {
    const TAppState& app = AppState();
    if (!RunWasIntended) return;
    if (!ProfileWasStarted && NotStartedMsg.isEmpty() && ExceptionReport.isEmpty()) return;
    if (!app.NotificationOptionsLoaded) return;
    if (!AllRunsDone) {
        // The present run counts even if it is not recorded yet: two stored runs and a third
        // without a record give n = 3, so mode 7 lets the e-mail pass.
        const int n = int(SummaryInfo ? SummaryInfo->Runs.size() : 0) + (ThisRunsInfo ? 0 : 1);
        if (!EmailDueForRetry(app.EmailModeForRetries, n)) return;
    }
    if (!ThisRunsInfo) {
        if (Verifying) {
            // Storing would return without a record during a verification, so the latest run's
            // record stands in.
            if (SummaryInfo && !SummaryInfo->Runs.empty()) ThisRunsInfo = SummaryInfo->Runs.back().get();
        } else {
            StoreThisRunsNotificationInfo();
        }
    }
    if (!ThisRunsInfo || ThisRunsInfo->EmailSent || !app.Email) return;

    bool logWasClosed = false;
    // The log has to be reopened before finish is built, because finish takes a copy of
    // logWasClosed. Its destructor runs on each return from here on, including a cancelled wait,
    // so the records that needed an e-mail are marked as sent and do not come up again.
    const bool logReopened = ReopenLog(logWasClosed);
    struct TFinish {
        tSyncProfileRun& Run;
        bool LogWasClosed;
        ~TFinish() {
            if (LogWasClosed) Run.CloseLogFile();
            for (const auto& run : Run.SummaryInfo->Runs)
                if (run->EmailNeeded) run->EmailSent = true;
        }
    } finish{*this, logWasClosed};

    // Part 1 fails and needs an e-mail, so send becomes true; if part 2 is a new attempt that went
    // well, NoEmailIfRerunSucceeds sets send back to false. A part that is no attempt ends the
    // chain, and later attempts then no longer cancel what came before, until the next part 1.
    bool send = false, chain = true;
    for (const auto& run : SummaryInfo->Runs) {
        if (run->PartNumber == 1)
            chain = true;
        else if (!run->ThisPartIsAnAttempt)
            chain = false;
        // A repetition that went well makes the failures before it no news.
        if (app.NoEmailIfRerunSucceeds && (run->PartNumber == 1 || (run->ThisPartIsAnAttempt && chain))) send = false;
        // Comes after the reset, so an attempt that fails itself asks for the e-mail again.
        if (run->EmailNeeded && !run->EmailSent) send = true;
    }
    if (!send) return;

    if (app.BrandedPartnerMode) AppState().DigestInterval = 11;
    bool cancelled = false;
    // E-mails of scheduled runs and of command-line lists normally go into the digest: no wait.
    if (!(app.DigestInterval > 0 && (ReallyRunningScheduled || !app.parRunProfilesEmpty)))
        cancelled = !DelayBeforeSendingEmail();
    if (cancelled) return;

    TFProgress* progress = IsGuiThread ? FProgress() : nullptr;
    bool progressStarted = false;
    try {
        if (progress) {
            TEmailProgressBar bar;
            bar.Window = progress;
            bar.Max = 100;
            bar.Visible = true;
            // A window that is already showing belongs to someone else and keeps running;
            // progressStarted makes sure that just a window started here is stopped at the end.
            if (!progress->Visible()) {
                progress->SetCancelButtonCaption(QStringLiteral("Cancel"));
                progress->Start(QStringLiteral("Sending Notification Email ..."), 100);
                progressStarted = true;
            }
            progress->Label1.SetCaption(QStringLiteral("Sending Notification Email ..."));
            SyncEmail().SendEmail(ThisRunsInfo, SummaryInfo.get(), this, &bar);
        } else {
            SyncEmail().SendEmail(ThisRunsInfo, SummaryInfo.get(), this, nullptr);
        }
    } catch (const std::exception& E) {
        // A failed sending does not leave this method, so the run's outcome stays untouched. The
        // message goes to the log, and to the screen unless the run is unattended, where nobody
        // could close it.
        const QString message = ExceptionMessage(E);
        if (logReopened && OpenRunLog()) RunLogLine(message);
        if (!RunningUnattended && !message.isEmpty()) ESCWarning(message, false);
    }
    if (progressStarted) progress->Stop();
}

// Returns true when the e-mail may go out. Without a window there is no Cancel button to wait for,
// so the answer then comes at once.
bool tSyncProfileRun::DelayBeforeSendingEmail() {
    TFProgress* progress = IsGuiThread ? FProgress() : nullptr;
    if (AppState().HideProgressWindows || !progress) return true;
    progress->SetCancelButtonCaption(QStringLiteral("Cancel"));
    progress->Start(QStringLiteral("Sending Notification Email ..."), 100);
    bool cancelled = false;
    // Each step lasts 200 ms. With 5 delay units there are 15 steps, or 3 seconds, and the caption
    // changes at steps 0, 5 and 10 to 3s, 2s and 1s.
    const int steps = 3 * AppState().EmailDelayUnits;
    for (int step = 0; step < steps; ++step) {
        if (step % 5 == 0)
            progress->Label1.SetCaption(QStringLiteral("Sending email in ") + QString::number(3 - step / 5) +
                                        QStringLiteral("s"));
        // Pending messages are handled before the test, so that a click on Cancel made during the
        // last pause is noticed.
        MightProcessMessages();
        if (progress->Canceling()) {
            cancelled = true;
            break;
        }
        countdownSleep(200);
    }
    if (!cancelled) progress->Label1.SetCaption(QStringLiteral("Sending Notification Email ..."));
    progress->Stop();
    return !cancelled;
}

// The result tells the waiting code whether to go on: false means that an abort was requested. The
// elapsed time appears from 5 seconds on, which keeps short waits free of a flickering counter.
bool tSyncProfileRun::WaitingCallbackFunc(int Seconds) {
    QString text = txtWaitingForExternal();
    if (Seconds >= 5) text += QStringLiteral(" (") + QString::number(Seconds) + QStringLiteral("s)");
    NotifyProcessingFile(text, true, true, true, true, true);
    return !DoEnquireAborting(true, true);
}
