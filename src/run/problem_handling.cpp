// The end-of-run tests of the result handling: whether the run failed and whether its error must
// still be shown.
#include "run/sync_profile_run.h"

#include "foundation/basics.h"
#include "foundation/status_words.h"
#include "profile/app_state.h"

bool tSyncProfileRun::ErrorHasOccurred() {
    if (WellRun == wrNo || Failed || ErrorsCreatingPackage || ErrorsCopyingPackage || AbortedTooManyErrors) return true;
    if (DoEnquireAborting(false, false)) return true;
    if (ThisRunsInfo && ThisRunsInfo->ErrorHasOccurred) return true;
    return IsTroubleText(LastRunReport);
}

bool tSyncProfileRun::ErrorShouldBeShown() {
    if (ResultsShownOrUnattendedFinishedOK || EnoughErrorsShown || !ErrorHasOccurred()) return false;
    if (AppState().parNoErrorMessage.load() || PreviewCanceled) return false;
    return (!ActionWasInvoked && !NotStartedMsg.isEmpty()) || !LastErrorMsg.isEmpty();
}

void tSyncProfileRun::InitProgressForFile(bool ShowProgressByFileBytes, int64_t ATotal, int64_t AResumedAt,
                                          bool CanProcessMessages) {
    if (IsGuiThread && !(GlobalFileCopier && GlobalFileCopier->OnlyStraightCopying))
        NotifyInitProgressForFile(ShowProgressByFileBytes, ATotal, AResumedAt, CanProcessMessages);
    const TResultsChanging changing(*SR);
    SR->TotalSkippedViaResume += AResumedAt;
}

int32_t tSyncProfileRun::HowToHandleProblem(TProblemKinds Kind, const QString&, const QString&, int64_t, int64_t,
                                            TFileTime, TFileTime, bool) {
    LastProblemKind = Kind;
    if (ProblemAsked[Kind]) return ProblemDecision[Kind] ? 0 : 218;
    return 218;
}

bool tSyncProfileRun::IsErrorForVSS(int64_t) { return false; }
