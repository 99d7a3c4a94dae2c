// The questions the run asks before it overwrites or deletes a file (read-only, larger, newer,
// deletion), answered once per file or "for all" and pre-answered from the profile's settings, and
// the end-of-run tests: whether the run failed and whether its error must still be shown.
#include "run/sync_profile_run.h"

#include "filesystem/display_texts.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/basics.h"
#include "foundation/date_texts.h"
#include "foundation/question_host.h"
#include "foundation/status_words.h"
#include "profile/app_state.h"

// Keeps the answers to overwrite and delete warnings per problem kind, and judges at the end
// whether the run went wrong. InitProblemHandling must fill ProblemAsked and ProblemDecision
// before HowToHandleProblem reads them; a set ProblemAsked means that the decision stands without
// a question. HowToHandleProblem returns 0 to go ahead, 218 to leave the file alone and 217 when
// the question was cancelled. ErrorHasOccurred combines failure flags, the abort state and the
// wording of the report, and ErrorShouldBeShown adds the reasons to stay quiet.
bool tSyncProfileRun::ErrorHasOccurred() {
    if (WellRun == wrNo || Failed || ErrorsCreatingPackage || ErrorsCopyingPackage || AbortedTooManyErrors) return true;
    if (DoEnquireAborting(false, false)) return true;
    if (ThisRunsInfo && ThisRunsInfo->ErrorHasOccurred) return true;
    return IsTroubleText(LastRunReport);
}

// An error needs a text to be shown. NotStartedMsg counts just while no action was invoked,
// because it also holds harmless progress markers; LastErrorMsg counts at any time.
bool tSyncProfileRun::ErrorShouldBeShown() {
    if (ResultsShownOrUnattendedFinishedOK || EnoughErrorsShown || !ErrorHasOccurred()) return false;
    if (AppState().parNoErrorMessage.load() || PreviewCanceled) return false;
    return (!ActionWasInvoked && !NotStartedMsg.isEmpty()) || !LastErrorMsg.isEmpty();
}

void tSyncProfileRun::InitProgressForFile(bool ShowProgressByFileBytes, int64_t ATotal, int64_t AResumedAt,
                                          bool CanProcessMessages) {
    if (IsGuiThread && !(GlobalFileCopier && GlobalFileCopier->OnlyStraightCopying))
        NotifyInitProgressForFile(ShowProgressByFileBytes, ATotal, AResumedAt, CanProcessMessages);
    // Nothing resumed adds nothing: the results are not locked for it.
    if (AResumedAt == 0) return;
    // The guard lives until the method returns, so the addition below happens under it.
    const TResultsChanging changing(*SR);
    SR->TotalSkippedViaResume += AResumedAt;
}

void tSyncProfileRun::InitProblemHandling() {
    if (RunningUnattended) {
        for (int kind = 0; kind < ProblemKindCount; ++kind) ProblemAsked[kind] = true;
        ProblemDecision[pkReadOnly] = UA_OverwriteReadOnly;
        ProblemDecision[pkLarger] = UA_OverwriteLarger;
        ProblemDecision[pkNewer] = UA_OverwriteNewer;
        // One of the three is enough: with UA_DeleteFiles off but DoMoveDeletedFilesIntoFolder on,
        // deletions go ahead without a question.
        ProblemDecision[pkDeletion] = UA_DeleteFiles || DoMoveDeletedFilesIntoFolder || UsingRealTimeInfo;
        return;
    }
    // Clears any "for all" answers given earlier. The decision starts as true, so that a kind
    // marked as asked below, because its warning is off, means go ahead.
    for (int kind = 0; kind < ProblemKindCount; ++kind) {
        ProblemAsked[kind] = false;
        ProblemDecision[kind] = true;
    }
    // A kind whose warning is off is answered "go ahead" without a question.
    ProblemAsked[pkReadOnly] = !WarnReadOnly;
    ProblemAsked[pkLarger] = !WarnLarger;
    ProblemAsked[pkNewer] = !WarnNewer;
    ProblemAsked[pkDeletion] = !WarnDeletions;
}

int32_t tSyncProfileRun::EnquireInfoChoice(const QString& Msg, const QStringList& Choices, int32_t Default,
                                           TFileTime DstDate, TFileTime SrcDate, int64_t DstSize, int64_t SrcSize,
                                           const QString& Dest, const QString& Source) {
    const auto details = [](const QString& Label, const QString& Path, int64_t Size, TFileTime Date) {
        if (Path.isEmpty()) return QStringLiteral("\r\n");
        return QStringLiteral("\r\n") + Label + PathForLogReplaced(Path) + QStringLiteral("\r\n   ") +
               SizeToStrBytes(Size) + QStringLiteral(", ") + FileTimeToStr(Date, true, false);
    };
    const QString text = Msg + QStringLiteral("\r\n") + details(QStringLiteral("Source: "), Source, SrcSize, SrcDate) +
                         details(QStringLiteral("Destination: "), Dest, DstSize, DstDate);
    // The answer counts from 1, matching the cases in HowToHandleProblem.
    return FChoice()->Choose(text, Choices, true, Default);
}

int32_t tSyncProfileRun::HowToHandleProblem(TProblemKinds Kind, const QString& Source, const QString& Dest,
                                            int64_t SrcSize, int64_t DstSize, TFileTime SrcDate, TFileTime DstDate,
                                            bool IsDestProblem) {
    // Recorded before the early returns, so it also names the kind when no question is asked.
    LastProblemKind = Kind;
    // An unattended run with UA_OverwriteNewer off gets 218 here for each newer file.
    if (ProblemAsked[Kind]) return ProblemDecision[Kind] ? 0 : 218;
    // Nobody can be asked off the GUI thread.
    if (!IsGuiThread) return 218;

    const QString kindText = ProblemKindTexts[Kind];
    const QString message = (IsDestProblem ? QStringLiteral("Destination File is ") : QStringLiteral("A file is ")) +
                            kindText + u'.';
    const QStringList choices =
        Kind == pkDeletion
            ? QStringList{QStringLiteral("Do not delete this file"), QStringLiteral("Delete this file"),
                          QStringLiteral("Do not delete any files"), QStringLiteral("Delete all files flagged for deletion")}
            : QStringList{QStringLiteral("Do not overwrite this file"), QStringLiteral("Overwrite this file"),
                          QStringLiteral("Do not overwrite any ") + kindText + QStringLiteral(" files"),
                          QStringLiteral("Overwrite all ") + kindText + QStringLiteral(" files")};
    NotifyWaitingForUserInput(true);
    int32_t answer;
    try {
        // The default of 1 is the choice that leaves the file untouched.
        answer = EnquireInfoChoice(message, choices, 1, DstDate, SrcDate, DstSize, SrcSize, Dest, Source);
    } catch (...) {
        // The waiting state must end on this path too, or the run would go on being shown as
        // waiting for the user.
        NotifyWaitingForUserInput(false);
        throw;
    }
    NotifyWaitingForUserInput(false);

    switch (answer) {
    case 1:
        return 218;
    case 2:
        return 0;
    case 3:
        // From now on files of this kind take the early return above, here with 218 and in the
        // next case with 0.
        ProblemAsked[Kind] = true;
        ProblemDecision[Kind] = false;
        return 218;
    case 4:
        ProblemAsked[Kind] = true;
        ProblemDecision[Kind] = true;
        return 0;
    case 5:
        // "Disable this type of warning for this profile".
        ProblemAsked[Kind] = true;
        ProblemDecision[Kind] = true;
        switch (Kind) {
        case pkReadOnly: WarnReadOnly = false; break;
        case pkLarger: WarnLarger = false; break;
        case pkNewer: WarnNewer = false; break;
        case pkDeletion: WarnDeletions = false; break;
        // This kind has no warning setting to switch off, so the answer lasts until
        // InitProblemHandling runs again.
        case pkReadOnlyFolder: break;
        }
        return 0;
    default:
        // An answer outside the listed cases cancels the whole run, not just this file.
        Aborted = -1;
        return 217;
    }
}

bool tSyncProfileRun::IsErrorForVSS(int64_t Code) {
    // With SuppressReadErrors off the result is false for every code, even these three.
    return SuppressReadErrors && (Code == 5 || Code == 32 || Code == 33);
}
