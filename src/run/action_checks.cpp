// Action carries out a prepared run: before the copy passes it checks the free space of both sides
// against what the run will add, and the special safety checks keep a run from deleting all files
// of a side or more files than the profile allows (asking the user, cancelling the deletions or
// refusing the run). It also sets up the copying mode.
#include "run/sync_profile_run.h"

#include "filesystem/display_texts.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/error_texts.h"
#include "foundation/generic_texts.h"
#include "foundation/message_helpers.h"
#include "foundation/question_host.h"
#include "foundation/remote_path.h"
#include "foundation/settings_store.h"
#include "foundation/string_utils.h"
#include "foundation/system_info.h"
#include "platform/os_error.h"
#include "profile/app_state.h"
#include "run/run_exception_texts.h"
#include "run/run_log_lines.h"

#include <algorithm>

namespace {

// Shared by the log texts of cancelled deletions and by the ESpecialSafety handler in Action,
// which also shows it as a warning, hence the line breaks inside the text.
const QString kUnattendedDeletionHint = QStringLiteral(
    "If you want to allow your profile to delete files in unattended mode, please edit the profile in\r\n"
    "Advanced Mode, go to the tab sheet Safety->Unattended and make sure the top four checkboxes are\r\n"
    "checked and the last one is unchecked.");
// Message of the ESpecialSafety thrown when deleting all files of a side is refused. Action turns
// it into NotStartedMsg and LastRunReport.
const QString kNeverDeletesAll =
    QStringLiteral("ERROR: this program never deletes all files from one side of the sync (for safety reasons).");
// The most paths the safety dialog lists per side.
constexpr int kSafetyListLimit = 1000;

// Free space for what the run adds: both sides are logged, an insufficient one is reported or
// asked about. False when the user chose not to continue.
bool CheckFreeSpace(tSyncProfileRun& R) {
    // Comes first, because the loop below compares the free sizes and detection flags of both
    // sides.
    R.DetermineFreeSpaceAndDriveCharacteristics();
    // What comes from the right lands on the left, so the add counters are crossed. With 500 bytes
    // to add from the right, 200 to delete on the left and 100 to keep free, the left needs 500 -
    // 200 + 100 = 400.
    int64_t needLeft = R.RightAddBytes - R.LeftDeleteBytes + R.LeaveSpaceOnLeft;
    int64_t needRight = R.LeftAddBytes - R.RightDeleteBytes + R.LeaveSpaceOnRight;
    if (R.MultipleVersions) {
        // Deleted and replaced files stay as versions, so deletions free nothing.
        needRight = R.LeftAddBytes;
        // The left side keeps its first sum, deletions deducted, when versions are kept on the
        // right side only.
        if (!R.VersioningOnlyRight) needLeft = R.RightAddBytes;
    }
    // Deletions can outweigh additions: 100 to add and 300 to delete gives -200, which becomes 0,
    // so the log shows no negative need.
    needLeft = std::max<int64_t>(needLeft, 0);
    needRight = std::max<int64_t>(needRight, 0);
    // Later parts of the run do not count them again.
    R.LeaveSpaceOnLeft = R.LeaveSpaceOnRight = 0;

    // Left is handled before right. A refusal for the left side returns at once, and the right
    // side is then neither logged nor checked.
    for (const bool isRight : {false, true}) {
        const bool detected = isRight ? R.RightSpaceDetectedOK : R.LeftSpaceDetectedOK;
        const bool remote = isRight ? R.RightIsFTP : R.LeftisFTP;
        const int64_t free = isRight ? R.RightFree : R.LeftFree;
        const int64_t needed = isRight ? needRight : needLeft;
        const QString freeText = remote || !detected ? txtUnknown() : SizeToStr(QString(), free);
        const QString neededText = SizeToStr(QString(), needed);
        RunLogLine((isRight ? QStringLiteral("Free Space on right side") : QStringLiteral("Free Space on left side ")) +
                   QStringLiteral(": ") + PadLeftTo(freeText, 10) + QStringLiteral(", needed: ") +
                   PadLeftTo(neededText, 10));
        // An unknown size or a remote side does not count as insufficient, since its free figure
        // means nothing here. Free space exactly equal to the need is enough.
        const bool insufficient = detected && !remote && free < needed;
        (isRight ? R.InsufficientFreeSpaceRight : R.InsufficientFreeSpaceLeft) = insufficient;
        if (!insufficient) continue;
        R.NotifyErrorSound();
        // Nobody can answer in unattended mode, so the shortage is only logged. The insufficient
        // flag set above stays set for this side.
        if (R.RunningUnattended) {
            RunLogLine(QStringLiteral("Free Space seems to be INSUFFICIENT - continuing anyway due to unattended mode!"));
            continue;
        }
        const QString question =
            (isRight ? QStringLiteral("The free disk space on the right path ") + R.RealRightPath
                     : QStringLiteral("The free disk space on the left path ") + R.OneLeftDrive) +
            QStringLiteral(" seems to be insufficient.\r\n\r\nThe operating system reported ") + freeText +
            QStringLiteral(" free space, but we need ") + neededText + QStringLiteral(".\r\n\r\n") +
            QStringLiteral("Do you wish to continue anyway?");
        // False makes Action end the run before the safety checks and any copying.
        if (!GetDecisionW(question, false, false, true, 0)) {
            RunLogWrite(QStringLiteral("\r\nUser-aborted due to insufficient disk space\r\n"));
            return false;
        }
        RunLogWrite(QStringLiteral("\r\n"));
        RunLogLine(QStringLiteral("User chooses to continue despite insufficient disk space"));
    }
    RunLogLine(QString());
    return true;
}

// Every deletion of the list becomes "nothing to do", each one logged.
void CancelDeletions(tSyncProfileRun& R) {
    // Both kinds of deletion are neutralised in the entries themselves. Copies, moves and renames
    // keep their mode, so the rest of the run still takes place.
    if (R.FileList) {
        for (TFileListEntry* e : *R.FileList) {
            if (e->CopyMode != cmDelete && e->CopyMode != cmDeleteFromSource) continue;
            e->CopyMode = cmNot;
            RunLogLine(QStringLiteral("File not deleted: ") + PathForLog(e->GetRelativePath(true), true));
        }
    }
    R.RunningWithoutDeletions = true;
    // The counters have to follow the list. Otherwise later readers would still see deletions that
    // no longer happen.
    R.LeftFileCountToDelete = R.RightFileCountToDelete = 0;
    R.LeftFolderCountDelAllFiles = R.RightFolderCountDelAllFiles = 0;
    R.LeftFolderCountPercDel = R.RightFolderCountPercDel = 0;
}

// The reasons of the special safety checks to ask the user.
struct TSafetyReasons {
    // WarnPct stands for the share of deletions in a whole side. The other four come from the
    // folder counters: folders losing all files, and folders losing a large percentage, for each
    // side.
    bool WarnPct = false, LeftAll = false, RightAll = false, LeftPerc = false, RightPerc = false;
    bool Any() const { return WarnPct || LeftAll || RightAll || LeftPerc || RightPerc; }
};

// Does not return, which is why case 2 in ShowSafetyConfirmations needs no break. ShowPreviewAgain
// is a reference, so its value reaches Action even though the function leaves by exception.
[[noreturn]] void RaiseSafetyAbort(tSyncProfileRun& R, const TSafetyReasons& Reasons, bool CanShowPreviewAgain,
                                   bool& ShowPreviewAgain) {
    // The report is stored with this short text before the throw. Action's handler afterwards
    // replaces LastRunReport and NotStartedMsg with the exception's message.
    R.LastRunReportSet = true;
    R.LastRunReport = R.NotStartedMsg = QStringLiteral("Special safety check failed - see Safety settings");
    R.StoreReport();
    ShowPreviewAgain = CanShowPreviewAgain;
    if (Reasons.WarnPct)
        throw ESpecialSafety(QStringLiteral("User-aborted due to too many file deletions (see Safety settings).\r\n") +
                             (R.RunningUnattended
                                  ? QStringLiteral("To disable these Special Safety Checks for unattended mode,\r\n"
                                                   "remove the checkmark from the Safety settings.")
                                  : QString()));
    throw ESpecialSafety(QStringLiteral("User-aborted due to too many file deletions (see Safety settings)."));
}

QString deletionShare(int32_t Deletions, int32_t Total) {
    // An empty side counts as 0 percent instead of dividing by zero. Converting to double first
    // keeps the product from overflowing 32 bits: 3 of 8 gives 300.0 / 8 = 37.5.
    const double percent = Total < 1 ? 0.0 : double(Deletions) * 100.0 / double(Total);
    return QStringLiteral("Files to be deleted: ") + QString::number(Deletions) + QStringLiteral(" of ") +
           QString::number(Total) + QStringLiteral(" (") + FloatToStrLocal(percent, 0, 2) + QStringLiteral("%)");
}

void ShowSafetyConfirmations(tSyncProfileRun& R, const TSafetyReasons& Reasons, bool CanShowPreviewAgain,
                             bool& ShowPreviewAgain) {
    // Collects all texts of the dialog first, then acts on the user's answer: go on, abort by
    // exception, or go on without deletions.
    TSafetyConfirmationTexts texts;
    texts.Profile = QStringLiteral("Profile: ") + R.Name;
    texts.LeftPath = QStringLiteral("LEFT SIDE : ") + PathForLog(R.RealLeftPath, false);
    texts.RightPath = QStringLiteral("RIGHT SIDE: ") + PathForLog(R.RealRightPath, false);
    texts.LeftFiles = deletionShare(R.LeftFileCountToDelete, R.LeftTotalFileCount);
    texts.RightFiles = deletionShare(R.RightFileCountToDelete, R.RightTotalFileCount);
    texts.LeftFolders = QStringLiteral("Folders with a large percentage of deletions: ") +
                        QString::number(R.LeftFolderCountDelAllFiles + R.LeftFolderCountPercDel);
    texts.RightFolders = QStringLiteral("Folders with a large percentage of deletions: ") +
                         QString::number(R.RightFolderCountDelAllFiles + R.RightFolderCountPercDel);
    // The second call of this calculation, now with lists for the dialog. SpecialSafetyChecks
    // called it before with null pointers.
    R.CalcFolderDeletionPercentages(&texts.LeftFolderList, &texts.RightFolderList);
    if (R.FileList) {
        // Paths 1 to 1000 are appended, the next one adds the marker "[...]", and further ones are
        // dropped. A full list thus holds 1001 entries.
        const auto add = [](QStringList& List, const QString& Path) {
            if (List.size() < kSafetyListLimit)
                List.append(Path);
            else if (List.size() == kSafetyListLimit)
                List.append(QStringLiteral("[...]"));
        };
        for (const TFileListEntry* e : *R.FileList) {
            // A size above the limit means the marker is already in. Once both lists are that
            // long, further entries could change nothing.
            if (texts.LeftFileList.size() > kSafetyListLimit && texts.RightFileList.size() > kSafetyListLimit) break;
            // Folders are left out, and so are entries of mode cmDeleteFromSource: only plain file
            // deletions are listed.
            if (e->GetIsFolder() || e->CopyMode != cmDelete) continue;
            const QString path = e->GetRelativePath(true);
            // A side is listed only when the run's direction writes to it. In a two-way run a file
            // with data on both sides appears in both lists.
            if (e->GetHasLeftData() && R.RightToLeft) add(texts.LeftFileList, path);
            if (e->GetHasRightData() && R.LeftToRight) add(texts.RightFileList, path);
        }
    }
    // A side without file deletions is still shown when one of its folder reasons applies.
    texts.ShowLeft = R.LeftFileCountToDelete > 0 || Reasons.LeftAll || Reasons.LeftPerc;
    texts.ShowRight = R.RightFileCountToDelete > 0 || Reasons.RightAll || Reasons.RightPerc;

    // Answer 1 keeps the deletions and 2 aborts the run. Every other value falls into the cautious
    // default, which cancels the deletions and lets the copying go on.
    switch (R.EnquireSafetyConfirmations(texts)) {
    case 1:
        return;
    case 2:
        RaiseSafetyAbort(R, Reasons, CanShowPreviewAgain, ShowPreviewAgain);
    default:
        CancelDeletions(R);
        RunLogWrite(QStringLiteral("\r\nWARNING: the profile was run with deletions disabled due to Special Safety "
                                   "settings.\r\n\r\n") +
                    kUnattendedDeletionHint + QStringLiteral("\r\n\r\n"));
    }
}

}  // namespace

// Decides without a user whether a run may empty a side. Both SideMissingChecks and the test for
// all files of a side rely on it, and every condition has to hold.
bool tSyncProfileRun::DeleteAllUnattendedIsOK() {
    // The profile has to allow a full 100 percent as well as unattended deletion. A limit of 99
    // already refuses.
    if (UnattendedDeleteMaxPercent < 100 || !UA_DeleteFiles) return false;
    // When deleted files are moved to a usable folder on both sides, they can be recovered, so the
    // extra setting below is not required. One side alone is not enough.
    const bool movedOnBothSides =
        DoMoveDeletedFilesIntoFolder && LeftFolderForDeletedFilesOK && RightFolderForDeletedFilesOK;
    if (!movedOnBothSides &&
        ReadSetting(QStringLiteral("UnattendedDeleteAllIsOK_IfDelPercIs100"), QStringLiteral("Main")) !=
            QStringLiteral("YES"))
        return false;
    // A remote source side that lists empty must never empty the other side.
    return !(LeftToRight && IsRemotePath(RealLeftPath)) && !(RightToLeft && IsRemotePath(RealRightPath));
}

// True lets the remaining checks go on. False means the deletions were cancelled here and
// SpecialSafetyChecks has nothing more to decide, while the copying still proceeds.
bool tSyncProfileRun::SideMissingChecks() {
    // A base folder that lists empty while the reference database remembers items there is a disk
    // that is not there (or not mounted), not a side whose files were all deleted: what it lacks is
    // never deleted on the other side, unless the setting lets a run empty a side.
    const bool leftMissing = LeftTotalFileCount == 0 && LeftFolderCount == 0 && LeftRememberedMissing > 0;
    // All three conditions are needed: a side that is empty but has no remembered items, such as a
    // new target folder, is not treated as missing.
    const bool rightMissing = RightTotalFileCount == 0 && RightFolderCount == 0 && RightRememberedMissing > 0;
    if ((!leftMissing && !rightMissing) || !FileList) return true;
    int32_t deletions = 0;
    // Counts just the deletions that the missing side would cause, those with data on the opposite
    // side. Without one there is nothing to ask.
    for (const TFileListEntry* e : *FileList)
        if ((e->CopyMode == cmDelete || e->CopyMode == cmDeleteFromSource) &&
            ((leftMissing && e->GetHasRightData()) || (rightMissing && e->GetHasLeftData())))
            ++deletions;
    if (deletions == 0) return true;
    // If both sides count as missing, the texts name the left one and its number of items.
    const QString side = leftMissing ? QStringLiteral("left") : QStringLiteral("right");
    const int32_t remembered = leftMissing ? LeftRememberedMissing.load() : RightRememberedMissing.load();
    const QString why = QStringLiteral("the ") + side + QStringLiteral(" side is empty while the reference database remembers ") +
                        QString::number(remembered) + QStringLiteral(" items there");
    bool allowed;
    // Unattended, the rule is the same as for deleting all files of a side.
    if (RunningUnattended) {
        allowed = DeleteAllUnattendedIsOK();
    } else {
        // Starts empty and is compared exactly, so "yes" in lower case or an empty answer refuses
        // the deletions.
        QString answer;
        AskInput(QStringLiteral("The ") + side + QStringLiteral(" side is empty, but the reference database remembers ") +
                     QString::number(remembered) + QStringLiteral(" items there: its disk may not be mounted.\r\n\r\n") +
                     QStringLiteral("Please confirm that the files should be deleted on the other side by entering YES:"),
                 20, false, answer);
        allowed = answer == QStringLiteral("YES");
    }
    if (allowed) return true;
    RunLogWrite(QStringLiteral("ERROR: ") + why + QStringLiteral(" (is its disk mounted?): the run deletes nothing.\r\n\r\n"));
    CancelDeletions(*this);
    SideMissingReport = QStringLiteral("ERROR: ") + why + QStringLiteral(", nothing deleted");
    return false;
}

// The tests run from the gravest to the mildest: missing side, all files of a side, unattended
// percentage limit, then warnings that ask the user. Each may cancel the deletions and return. A
// refusal of the whole run leaves as ESpecialSafety, with ShowPreviewAgain saying whether the
// preview should come back.
void tSyncProfileRun::SpecialSafetyChecks(bool CanShowPreviewAgain, bool& ShowPreviewAgain, bool& ShowUIException) {
    ShowUIException = true;
    if (UsingRealTimeInfo) return;
    // Stands before the next early return, so an unattended run without permission to delete is
    // still checked for a missing side.
    if (!SideMissingChecks()) return;
    // Unattended runs that neither may delete, nor move deleted files, nor keep versions skip all
    // tests below, including the percentage limit.
    if (RunningUnattended && !UA_DeleteFiles && !DoMoveDeletedFilesIntoFolder && !MultipleVersions) return;
    CalcFolderDeletionPercentages(nullptr, nullptr);
    const bool showWarnings = !RunningUnattended || UnattendedSpecialWarnings;

    // ---- All files of a side.
    if ((RightTotalFileCount == RightFileCountToDelete && RightFileCountToDelete > 0 && LeftFileCountToCopy == 0) ||
        (LeftTotalFileCount == LeftFileCountToDelete && LeftFileCountToDelete > 0 && RightFileCountToCopy == 0)) {
        // Reached when a side would end up empty: with 5 files on the right, 5 deletions there and
        // nothing to copy from the left. One file to copy from the left is enough to pass this
        // test, and the percentages below then decide.
        bool allowed;
        if (RunningUnattended) {
            allowed = DeleteAllUnattendedIsOK();
        } else {
            QString answer;
            AskInput(QStringLiteral("ALL shown files will be deleted from one side or both sides!\r\n\r\n"
                                    "Please confirm that you want to delete all shown files from one side\r\n"
                                    "or both sides as shown in the Sync Preview by entering YES:"),
                     20, false, answer);
            allowed = answer == QStringLiteral("YES");
        }
        if (!allowed) {
            // Unattended, the first operand already decides, so no question appears and the run
            // goes on without deletions. Otherwise the user chooses between that and giving up the
            // run.
            if (RunningUnattended ||
                GetDecisionW(QStringLiteral("Would you like to run the profile without the deletions?"), true, false,
                             true, 0)) {
                RunLogWrite(QStringLiteral("WARNING: the profile is executed without deletions because this program\r\n"
                                           "never deletes all files from one side of the sync (for safety reasons).\r\n"
                                           "\r\n"));
                CancelDeletions(*this);
                return;
            }
            // With a preview to return to, the refusal is not stored as a failed run. The flag has
            // to be set before the throw.
            if (CanShowPreviewAgain) {
                ShowPreviewAgain = true;
                throw ESpecialSafety(kNeverDeletesAll);
            }
            // Without a preview the refusal is final, so the run is marked as failed and its
            // report stored before the exception leaves.
            LastRunReportSet = true;
            LastRunReport = NotStartedMsg = QStringLiteral("Aborted, won't delete all files from one side.");
            Failed = true;
            StoreReport();
            throw ESpecialSafety(kNeverDeletesAll);
        }
    }

    // ---- Percentages.
    int32_t maxPercentUnattended = UnattendedDeleteMaxPercent;
    // A limit outside 0 to 100 is taken as 90, for example -1.
    if (maxPercentUnattended < 0 || maxPercentUnattended > 100) maxPercentUnattended = 90;
    // Replaces the profile's own figure. An unattended run gets here without that permission only
    // if it moves deleted files to a folder or keeps versions.
    if (!UA_DeleteFiles) maxPercentUnattended = 10;
    const auto share = [](int32_t Deletions, int32_t Total) {
        return Total < 1 ? 0.0 : double(Deletions) * 100.0 / double(Total);
    };
    // The worse side counts: 5 of 100 on the left is 5 percent, 30 of 40 on the right is 75, so 75
    // is compared.
    const double maxPercent =
        std::max(share(LeftFileCountToDelete, LeftTotalFileCount), share(RightFileCountToDelete, RightTotalFileCount));
    // The limit itself is still allowed: at 90, a share of 90 passes and 90.5 cancels the
    // deletions. A limit of 100 switches this test off.
    if (RunningUnattended && maxPercentUnattended < 100 && maxPercent > maxPercentUnattended) {
        RunLogWrite(QStringLiteral("WARNING: the profile is executed without deletions because the percentage\r\n"
                                   "of deletions is higher than specified in the Safety settings.\r\n\r\n"));
        CancelDeletions(*this);
        return;
    }

    TSafetyReasons reasons;
    // Only 0 to 99 switches this warning on. With 50, a share of 75 asks and a share of exactly 50
    // does not.
    reasons.WarnPct = WarnDeleting >= 0 && WarnDeleting <= 99 && showWarnings && WarnDeleting < maxPercent;
    // Either folder option enables all four folder reasons. A negative percentage means that
    // option is off.
    const bool warnFolders = WarnDeletingFolder || WarnDeletingFolderPerc >= 0;
    reasons.LeftAll = warnFolders && LeftFolderCountDelAllFiles > 0 && showWarnings;
    reasons.RightAll = warnFolders && RightFolderCountDelAllFiles > 0 && showWarnings;
    reasons.LeftPerc = warnFolders && LeftFolderCountPercDel > 0 && showWarnings;
    reasons.RightPerc = warnFolders && RightFolderCountPercDel > 0 && showWarnings;
    if (!reasons.Any()) return;

    // There is a reason to ask but no way to show the dialog: no main form, messages suppressed,
    // or not the GUI thread. The deletions are dropped rather than carried out unconfirmed.
    if (!FMainForm || AppState().parNoErrorMessage.load() || !IsGuiThread) {
        CancelDeletions(*this);
        RunLogWrite(QStringLiteral("\r\nWARNING: the profile was run with deletions disabled because the Special Safety "
                                   "prompt cannot be displayed in service or thread mode.\r\n\r\n") +
                    kUnattendedDeletionHint + QStringLiteral("\r\n\r\n"));
        return;
    }
    if (LeftFileCountToDelete > 0 || RightFileCountToDelete > 0) {
        // Tells Action that the user has already seen a dialog. Its general handler then shows no
        // second message if the preview comes back.
        ShowUIException = false;
        RememberVisibility();
        MakeProgramVisible(false);
        // Restores the window through a destructor, because ShowSafetyConfirmations may leave by
        // exception when the user aborts.
        struct TRestoreVisibility {
            ~TRestoreVisibility() { RestoreRememberedVisibility(); }
        } restore;
        ShowSafetyConfirmations(*this, reasons, CanShowPreviewAgain, ShowPreviewAgain);
    }
}

// True means the copy phase came to its end without an exception, not that every file was copied.
// A busy mutex, declined free space, a safety abort or another exception gives false, mostly with
// the reason in NotStartedMsg.
bool tSyncProfileRun::Action(bool CanShowPreviewAgain, bool& ShowPreviewAgain) {
    // Comes before any state of the run is changed, so the caller can show the preview and try
    // again.
    if (!CheckIfMutexOK()) {
        ShowPreviewAgain = true;
        return false;
    }
    ActionWasInvoked = true;
    NotStartedMsg.clear();
    NotifyDisableStartButtons();
    ShowPreviewAgain = false;
    bool showUIException = true;
    NotifyPreparatoryStep(TotalSteps + 1, TotalSteps, 0, QStringLiteral("Running"), false, false, false);
    // Inaccessible paths are only logged here and do not stop the run.
    if (FailedPaths && !FailedPaths->isEmpty()) {
        RunLogLine(QStringLiteral("Access to these paths was not possible:"));
        for (const QString& path : *FailedPaths) RunLogLine(path);
        RunLogLine(QString());
    }
    // The connection checks of remote sides: this program's walkers are all local.

    if (LabelTargetVolume && !TargetVolumeLabel.isEmpty() && LeftToRight != RightToLeft) {
        // Labels belong to the file system's own tools and need root: the program sets none, on a
        // local volume as on a remote side.
        SetLastOSError(oserr::NotSupported);
        // The error code set just before is what LastErrorText reads, so no other call may come
        // between them.
        RunLogLine(QStringLiteral("Error setting the target volume label to ") + TargetVolumeLabel +
                   QStringLiteral(": ") + LastErrorText(true));
    }
    if (!RunningUnattended && !UsingRealTimeInfo) LastRun = StartedAt;

    bool result = false;
    try {
        // Heads the log of a run that is split into parts. An empty StartNextPartAfter marks the
        // last part, as in "PART 3 (M through end)".
        if (OpenRunLog() && !ThisPartIsComplete) {
            RunLogLine(QString());
            RunLogWrite(QStringLiteral("PART ") + QString::number(PartCounter) + QStringLiteral(" (") +
                        StartedThisPartWith + QStringLiteral(" through ") +
                        (StartNextPartAfter.isEmpty() ? QStringLiteral("end)\r\n")
                                                      : StartNextPartAfter + QStringLiteral(")\r\n")));
        }
        // Both flags are reset here because CheckFreeSpace may return after the left side and then
        // leaves the right flag as it was.
        InsufficientFreeSpaceLeft = InsufficientFreeSpaceRight = false;
        if (!::CheckFreeSpace(*this)) {
            // The user declined to go on: the run was not carried out and says why.
            result = false;
            // No exception is thrown for this refusal, so the report fields that the handlers
            // below would fill are set by hand.
            LastRunReportSet = true;
            LastRunReport = NotStartedMsg = QStringLiteral("User-aborted due to insufficient disk space");
            UserHasClickedSkipOrAbort = true;
            CloseTheDatabase();
        } else {
            try {
                SpecialSafetyChecks(CanShowPreviewAgain, ShowPreviewAgain, showUIException);
            } catch (const ESpecialSafety&) {
                // Passed on to the outer handler, so a safety abort ends the run before anything
                // is copied.
                throw;
            } catch (const std::exception& E) {
                RunLogLine(ExceptionMessage(E));
                if (!RunningUnattended) HandleException(E, false, true, QString());
            }
            NotifyBusy(true);

            // The run's manager of the external copying tool decides, file by file, which copier
            // threads may take a file; it lives as long as the copy phase.
            if (!ExternalCopyingTool.isEmpty())
                GlobalTM = std::make_unique<TExternalToolManager>(QString::fromLatin1(ExternalCopyingTool),
                                                                  ExternalToolPassword, this);
            // Releases the manager at the end of this block, also when CopyFiles or a step before
            // it throws, so GlobalTM does not outlive the copy phase.
            struct TFreeGlobalTM {
                std::unique_ptr<TExternalToolManager>& TM;
                ~TFreeGlobalTM() { TM.reset(); }
            } freeGlobalTM{GlobalTM};
            ConfigureCopierPool();
            NotifySetupCopyingStatusWindow();
            if (UsingThreads && MaxParallelCopiers > 1) NotifyCreateParallelCopyingGrid(MaxParallelCopiers, 4);
            InitProblemHandling();
            if (!CopyToRightPath.isEmpty()) {
                // Stage 1 of a two-stage run copies into the intermediate right path.
                ThisRightPath = CopyToRightPath;
                // ThisRightPath has to be switched before the sides are registered. The loop then
                // redirects the entries, except moves, deletions and renames, which keep their
                // right path.
                RegisterSides();
                if (FileList)
                    for (TFileListEntry* e : *FileList)
                        if (e->CopyMode != cmMove && e->CopyMode != cmDelete && e->CopyMode != cmDeleteFromSource &&
                            e->CopyMode != cmRename)
                            e->SetRightAW(CopyToRightPath);
            }
            if (CheckDestWriteable || CheckExistingFilesRight) CheckDestinationFiles();
            if (PartialFileUpdating && UseRemoteMD5Service && !PartialRemoteOneByOne)
                SendRemoteMD5Request(QString(), RealRightPath, false, RightTraverser.get(), RightIsFTP);
            // Every source file is read from a shadow of its volume.
            if (VolumeShadowMode == vsAll && MoveFilesMode == mmCopy)
                CreateCopyPhaseShadows(LeftFileCountToCopy > 0, RightFileCountToCopy > 0);
            // Runs while the shadows exist, since sources may be read from them. They are released
            // only afterwards.
            CopyFiles();
            FreeVolumeShadows();
            // The database mark is lifted only after a copy phase that the user neither aborted
            // nor cut short by skipping.
            if (!DoEnquireAborting(true, true) && !UserHasClickedSkipOrAbort) DatabaseMustBeOutdated = false;
            NotifyBusy(false);
            result = true;
        }
        // The main window's copy of the profile's options: this program has no main window that
        // keeps one.
        DoSomeFinishingThings(false);
    } catch (const ESpecialSafety& E) {
        // A safety abort is an expected outcome, so it gets the hint on the settings instead of an
        // exception report. An extra warning appears only in unattended runs on the GUI thread
        // that are not silent.
        const QString message = ExceptionMessage(E);
        if (RunningUnattended && IsGuiThread && !TotallySilent())
            ESCWarning(message + QStringLiteral("\r\n\r\n") + kUnattendedDeletionHint, false);
        RunLogWrite(QStringLiteral("\r\n") + kUnattendedDeletionHint + QStringLiteral("\r\n"));
        result = false;
        LastRunReportSet = true;
        LastRunReport = QStringLiteral("ERROR: ") + message + QStringLiteral(" - ") + QString::fromLatin1(GetLastCheckPoints());
        NotStartedMsg = message;
    } catch (const std::exception& E) {
        const QString message = ExceptionMessage(E);
        RunLogLine(message);
        // In attended runs the error is shown, unless the safety dialog was already on screen and
        // the preview is about to return.
        if (!RunningUnattended && !(!showUIException && ShowPreviewAgain)) HandleException(E, false, true, QString());
        result = false;
        LastRunReportSet = true;
        LastRunReport = QStringLiteral("ERROR: ") + message + QStringLiteral(" - ") +
                        QString::fromLatin1(GetLastCheckPoints()) + QStringLiteral(" - ") + ExceptionAddressText(E);
        NotStartedMsg = QStringLiteral("Exception in Action: ") + message;
        ExceptionReport = ExceptionReportText(E, GetLastCheckPoints());
    }
    // Mirrors the return value for later readers. The early return for a busy mutex leaves WellRun
    // unchanged.
    WellRun = result ? wrYes : wrNo;
    return result;
}
