// The notification record of one run (one attempt or part of a profile run): what the e-mail
// rules later read about it. Only the flags the run itself and its hosts consult are kept; the
// summaries and e-mail are not part of this program yet, so no record is made (ThisRunsInfo stays
// none) and the records stand in until they are.
#pragma once

struct tProfileRunInfo {
    bool ErrorHasOccurred = false;
    bool WillBeReRun = false;
    bool EmailNeeded = false;
    bool EmailSent = false;
};
