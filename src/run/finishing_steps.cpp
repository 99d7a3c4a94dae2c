// The finishing steps of a run and its "before" and "after" commands.
#include "run/sync_profile_run.h"

#include "filesystem/paths_and_urls.h"
#include "foundation/date_format.h"
#include "foundation/protocol_log.h"
#include "profile/app_state.h"
#include "run/external_commands.h"
#include "run/run_log_lines.h"

#include <QDateTime>

namespace {

// Closes a run and calls the user's commands at its start and end. DoSomeFinishingThings may be
// called more than once: FinishingThingsDone guards the cleanup and the shutdown request, and
// EndOfProfileCommunicated guards the final notice, so the notice can follow in a later call than
// the cleanup. Both commands get a context that refers back to the run, which therefore has to
// outlive it.
TRunCommandContext commandContext(tSyncProfileRun& Run) {
    TRunCommandContext context;
    context.RunningUnattended = Run.RunningUnattended;
    context.RunLog = OpenRunLog();
    context.ActionsLog = Run.ActionsLog.get();
    context.WaitingCallback = [&Run](int Seconds) { return Run.WaitingCallbackFunc(Seconds); };
    return context;
}

}  // namespace

// Character 1 splits the text into a time part and a report part. With a report, the time part is
// the start, a hyphen and the current local time; without one it is the start alone.
QString tSyncProfileRun::EndOfRunText() const {
    const QString separator(QChar(1));
    if (LastRunReportSet)
        return DateTimeToStr(LastRun) + u'-' + TimeToStr(LocalNow()) + separator +
               LastRunReport;
    return DateTimeToStr(LastRun) + separator + QStringLiteral("Not started");
}

void tSyncProfileRun::DoSomeFinishingThings(bool CanCommunicateEndOfProfile) {
    // The end is told only once the results have been verified, when the profile wants that.
    if (VerifyResults && !ResultsVerified && !Verifying && !UserHasClickedSkipOrAbort && !UsingRealTimeInfo)
        CanCommunicateEndOfProfile = false;
    // Neither flag is set yet here, so a later call, once this string is empty, still does all the
    // work.
    if (!StartNextPartAfter.isEmpty()) return;
    if (!FinishingThingsDone && ProfileWasStarted) {
        if (LastRun == 0 && !UsingRealTimeInfo) LastRun = StartedAt;
        if (OpenRunLog()) FlushThreadLog();
        // Comes before the connections are closed and the user is logged off, and after the log is
        // flushed.
        RunAfterCommand();
        Disconnect(Connection1);
        Disconnect(Connection2);
        LogOff();
        EndLogging(ActionWasInvoked);
        if (MonitorChanges) PutUncopiedFilesBackInQueue();
        if (!LastRunReportSet && NotStartedMsg.isEmpty() && AbortDueToTimeWindow(false))
            NotStartedMsg = QStringLiteral("Time Window Ended");
        if (!LastRunReportSet && !NotStartedMsg.isEmpty()) {
            LastRunReport = QStringLiteral("Not started: ") + NotStartedMsg;
            LastRunReportSet = true;
        }
    }
    if (ProfileWasStarted && CanCommunicateEndOfProfile && !EndOfProfileCommunicated && !NeverCommunicateEndOfProfile) {
        if (LastRun == 0) LastRun = StartedAt;
        NotifyPreparatoryStep(-1, -1, -1, EndOfRunText(), false, true, false);
        EndOfProfileCommunicated = true;
    }
    // The flag is set here and not in the first block, because this block tests it too and would
    // otherwise never request the shutdown.
    if (ProfileWasStarted && !FinishingThingsDone) {
        const bool shutDown = ReallyRunningScheduled ? ShutDownWhenRunViaScheduler
                                                     : (RunningUnattended ? ShutDownWhenRunUnattended : ShutDownWhenRunAttended);
        if (shutDown) {
            AppState().SetShutdownProfileName(Name);
            AppState().NeedToShutdownNow = 2;
        }
        FinishingThingsDone = true;
    }
}

bool tSyncProfileRun::RunBeforeCommand() {
    RunningBeforeCommand = true;
    // The leading colons select the free function; without them the name would mean this method.
    const bool ok = ::RunBeforeCommand(ExecuteBefore, RealLeftPath, RealRightPath, commandContext(*this));
    RunningBeforeCommand = false;
    return ok;
}

void tSyncProfileRun::RunAfterCommand() {
    if (ExecuteAfter.trimmed().isEmpty()) return;
    if (ThisLeftPath.isEmpty()) ThisLeftPath = RealLeftPath;
    if (ThisRightPath.isEmpty()) ThisRightPath = RealRightPath;
    TRunOutcome outcome;
    outcome.LeftPath = ThisLeftPath;
    outcome.RightPath = ThisRightPath;
    outcome.LogFileName = LogFileName;
    outcome.LastRunReport = LastRunReport;
    outcome.ErrorHasOccurred = ErrorHasOccurred();
    outcome.ActionWasInvoked = ActionWasInvoked;
    // Without an enabled window the first test already gives true, and the abort check is not
    // called.
    outcome.TimeWindowOpen = !TimeWindow.Enabled || !AbortDueToTimeWindow(false);
    ::RunAfterCommand(ExecuteAfter, outcome, commandContext(*this));
}
