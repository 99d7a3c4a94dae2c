// The end-of-run tests of the result handling: whether the run failed and whether its error must
// still be shown.
#include "run/sync_profile_run.h"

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
