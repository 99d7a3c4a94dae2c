// The passes that apply a profile's global rules to the whole comparison list once it is decided:
// exact-mirror deletions (delayed deletions keep their clock in the file-list database), the
// switches that forbid adding, deleting and replacing, the direction restrictions by mask, the
// directions the profile does not copy, the items kept out by masks, and the answer of the conflict
// prompt. Also the offer, made before the listing, to run a Vestrel profile as an exact mirror.
#include "prep/post_pass_support.h"
#include "prep/sync_profile_prep.h"

#include "database/sync_database.h"
#include "filesystem/paths_and_urls.h"
#include "filesystem/path_masks.h"
#include "foundation/date_format.h"
#include "foundation/date_time.h"
#include "foundation/generic_texts.h"
#include "foundation/path_utils.h"
#include "profile/app_state.h"
#include "profile/deletion_log.h"
#include "profile/profile_unit_settings.h"
#include "profile/timer_log.h"

#include <QDateTime>

#include <typeinfo>

namespace {

using namespace postpass;

// A program without a display (the windowless host itself is installed) would answer the choice
// as cancelled and so abort every run.
bool canAsk() {
    // The reference lets typeid see the host's dynamic type; the match is exact, so a class
    // derived from TWindowlessQuestionHost would count as able to ask.
    IQuestionHost& host = QuestionHost();
    return IsGuiThread && !NoDialogs && typeid(host) != typeid(TWindowlessQuestionHost);
}

// These texts are also the identity of the answer: CheckIfVestrelOrExactMirror compares the chosen
// string with kMirrorR2L, so each must stay distinct.
const QString kMirrorL2R = QStringLiteral("There are no new files on the left side. Do an Exact Mirror from LEFT TO RIGHT.");
const QString kMirrorR2L = QStringLiteral("There are no new files on the left side. Do an Exact Mirror from RIGHT TO LEFT.");
const QString kBothDirections = QStringLiteral("There can be new files on both sides. Copy in both directions.");

}  // namespace

// Asks the user for a direction and, unless both directions are kept, turns this run into a
// one-way mirror by changing the profile's switches in memory. A cancelled question ends the
// preparation with an exception.
void tSyncProfilePrep::CheckIfVestrelOrExactMirror() {
    const int32_t days = AskForExactMirrorIfVestrelProfileNotExecutedForDays;
    if (days < 1 || AppState().parNoErrorMessage.load() || AppState().parParallel.load() || !canAsk()) return;
    const TDateTime now = LocalNow();
    // The question is left out only when everything is recent: with days at 30, a run and a
    // database stamp both 10 days old and more than one file on record skip it. A single old date,
    // a missing database or one with at most one file brings it up.
    if (now - LastRun <= days && now - DatabaseTimestamp <= days && Database && Database->GetFileCount() > 1) return;

    const QString msg = QStringLiteral("The profile \"") + Name + QStringLiteral("\" has not been run for a while, or has no Vestrel database yet.") +
                        QStringLiteral("\r\n\r\nLeft Side: ") + PathForLog(RealLeftPath, false) +
                        QStringLiteral("\r\nRight Side: ") + PathForLog(RealRightPath, false);
    // Trimmed and upper-cased, so " l2r " counts as L2R; a value that is neither L2R nor R2L
    // offers all three choices.
    const QByteArray offer = OfferExactMirrorDirections.trimmed().toUpper();
    QStringList choices;
    if (offer == "L2R") choices = {kMirrorL2R, kBothDirections};
    else if (offer == "R2L") choices = {kMirrorR2L, kBothDirections};
    else choices = {kMirrorR2L, kBothDirections, kMirrorL2R};
    // The answer counts from 1, and zero or less means cancelled. Copying in both directions
    // stands second in every list above, which the test for 2 below relies on; keep it there when
    // changing the lists.
    const int chosen = FChoice()->Choose(msg, choices, true, 0);
    if (chosen <= 0) {
        UnrecoverableError = true;
        Aborted = -1;
        throw EPrepException(txtOperationCanceled());
    }
    if (chosen == 2) return;
    ExactMirrorDeletes = true;
    ExactMirrorOverwritesNewerFiles = true;
    ThisRunExactMirror = true;
    // Compared by text because the position does not tell the direction: first place is left to
    // right in the L2R list but right to left in the other two.
    if (choices[chosen - 1] == kMirrorR2L) {
        LeftToRight = false;
        ThisRunL2RDisabled = true;
    } else {
        RightToLeft = false;
        ThisRunR2LDisabled = true;
    }
}

// Works only on a profile with exactly one direction switched on, since otherwise neither side is
// the model for the other. The progress caption is saved first because the handling of single
// entries overwrites it while double-checking.
void tSyncProfilePrep::SetExactMirrorDeletions() {
    FolderCountToDelete = 0;
    TFProgress* progress = GuiProgress();
    const QString savedCaption = progress ? progress->Label1.Caption() : QString();
    if (ExactMirrorDeletes && LeftToRight != RightToLeft)
        for (TFileListEntry* e : *FileList) ProcessExactMirrorDeletion(e, true);
    if (FolderCountToDelete > 0) RunLogLine(QString());
    if (progress) progress->Label1.SetCaption(savedCaption);
    DumpFileList(QStringLiteral("After SetExactMirrorDeletions"));
}

// Decides one entry present on a single side: it ends as cmDelete, or as cmNot while its deletion
// is delayed. Each early return leaves the entry's mode as it was.
void tSyncProfilePrep::ProcessExactMirrorDeletion(PFileListEntry pf, bool CanChangeProgressText) {
    // An item carried by its folder's rename (MovedWithFolder) is at its new place already.
    if (!OneSided(pf) || pf->GetFlag6() || pf->GetFlag2() || ((pf->Flags & IsShare) && !SharesOK) ||
        RenameOrMoveModes.Contains(pf->CopyMode))
        return;
    // The item must be missing on the side that is copied from: one that exists only on the right
    // is deleted when LeftToRight is on.
    bool doDelete = (!pf->GetLeftExists() && LeftToRight) || (!pf->GetRightExists() && RightToLeft);
    if (!doDelete) return;
    const bool onLeft = pf->GetLeftExists();
    const bool isFolder = onLeft ? pf->GetIsFolder() : pf->GetRightIsFolder();
    if (isFolder) {
        // The side that still holds the folder has to be able to delete folders, not the side
        // where it is missing.
        tZQFolderTraverse* holder = onLeft ? LeftTraverser.get() : RightTraverser.get();
        if (!holder || !holder->CanDeleteFolders()) return;
    }
    if ((pf->Flags & IsShare) && pf->CopyMode == cmNot) return;
    if (IsGuiThread) {
        if (CanChangeProgressText && !DontDoubleCheckDeletions)
            if (TFProgress* progress = FProgress())
                progress->Label1.SetCaption(QStringLiteral("Double-checking files to delete"));
        AntiFreezeMessageProcessor();
    }
    // The double check runs only when all four options are off. If it does not confirm the
    // absence, the entry keeps its present mode.
    if (!DontDoubleCheckDeletions && !DeleteNonMatchingFilters && !DeleteNonMatchingMasks && !DeleteDeselected &&
        !DoubleCheckThatFileDoesNotExist(pf))
        return;

    TDateTime firstSeen = Database ? Database->Now() : LocalNow();
    // The delay needs an open database with a valid volume index for both sides; without that,
    // doDelete stays true and the deletion is not postponed.
    if (DelayDeletions && Database && Database->Open && Database->LeftVolIdx >= 1 && Database->RightVolIdx >= 1) {
        const TDateTime now = Database->Now();
        firstSeen = now;
        const QStringList* alternates = pf->GetAlternates();
        // Older versions of a file present only on the right may go ahead of the file itself when
        // their own delay is zero.
        const bool olderVersionsOnly = !pf->GetLeftExists() && OVDeletionDelay == 0 && !pf->GetRightIsFolder() &&
                                       alternates && !alternates->isEmpty();
        QString path = NormalizePath(pf->GetRelativeFolder() + u'/' + pf->GetName(), u'/');
        if (!path.startsWith(u'/')) path.prepend(u'/');
        tDatabaseRec rec;
        const int32_t num = Database->ReadRecord(path, rec, false);
        // Without a record no start of the absence is known, so the item itself has to wait.
        if (num <= 0) {
            doDelete = olderVersionsOnly;
            if (olderVersionsOnly) pf->SetActionFlags(afOldVersionCleanup);
        } else {
            // The slot of the side where the item is missing keeps the time its absence was first seen.
            const tDBFileRec& slot = rec.Vols[pf->GetRightExists() ? Database->LeftVolIdx : Database->RightVolIdx];
            // Data without the exists flag means the absence was recorded earlier; only then is
            // LastActionTime the start of the clock.
            const bool absenceKnown = (slot.ItemFlags & vfHasData) && !(slot.ItemFlags & vfExists);
            if (absenceKnown) firstSeen = slot.LastActionTime;
            const TDateTime age = now - slot.LastActionTime;
            if ((!absenceKnown && OVDeletionDelay != 0) || age < OVDeletionDelay) {
                doDelete = false;
                Database->UpdateRecordAsNeeded(*pf, num, false);
            } else {
                if (!absenceKnown) Database->UpdateRecordAsNeeded(*pf, num, false);
                // With OVDeletionDelay 0 and DeletionDelay 10, an absence known for 5 days removes
                // at most the older versions, while one of 10 days leaves doDelete true and
                // removes the item.
                if (!(absenceKnown && age >= DeletionDelay)) {
                    doDelete = olderVersionsOnly;
                    if (olderVersionsOnly) pf->SetActionFlags(afOldVersionCleanup);
                }
            }
        }
    }
    const QString deletionDue = DateTimeToStr(firstSeen + DeletionDelay);
    if (doDelete) {
        // Cleaning up older versions uses cmDelete too; only afOldVersionCleanup tells it from a
        // full deletion, so the flag must be set before this point.
        SetBothModes(pf, cmDelete);
        if (pf->ActionFlags & afOldVersionCleanup)
            RunLogLine(QStringLiteral("Deleting only older versions now - delaying deletion until ") + deletionDue +
                       QStringLiteral(": ") + RelPath(pf));
        if (DeletionLogEnabled()) LogDeletion(QStringLiteral("SetExactMirrorDeletions"), pf);
        if (isFolder) {
            ++FolderCountToDelete;
            RunLogLine(QStringLiteral("Folder marked for deletion: ") + RelPath(pf));
        }
    } else {
        SetBothModes(pf, cmNot);
        RunLogLine(QStringLiteral("Delaying deletion until ") + deletionDue + QStringLiteral(": ") + RelPath(pf));
    }
}

// One-sided files are the additions. Those already marked for deletion or for a rename or move
// keep their mode, and folders are left alone.
void tSyncProfilePrep::PreventAddingAnyFiles() {
    for (TFileListEntry* e : *FileList)
        if (!e->GetIsFolder() && OneSided(e) && e->CopyMode != cmDelete && !RenameOrMoveModes.Contains(e->CopyMode))
            SetBothModes(e, cmNot);
}

// Looks at the modes as they stand, so a deletion marked after this pass is not caught.
void tSyncProfilePrep::PreventDeletingAnyFiles() {
    for (TFileListEntry* e : *FileList)
        if (!e->GetIsFolder() && e->CopyMode == cmDelete) SetBothModes(e, cmNot);
}

// Equal existence flags mean the item is on both sides; its mode is not looked at, and folders are
// included.
void tSyncProfilePrep::PreventReplacingFiles() {
    for (TFileListEntry* e : *FileList)
        if (e->GetLeftExists() == e->GetRightExists()) SetBothModes(e, cmNot);
}

void tSyncProfilePrep::HandleRestrictions() {
    for (TFileListEntry* e : *FileList) {
        if (e->GetIsFolder() || e->GetRightIsFolder()) continue;
        const QString path = NormalizePath(RelPath(e), u'/');
        // A file that matches the Restrictions masks is exempt; the direction limits below apply
        // to the files that do not match.
        if (MatchesMaskList(e->GetName(), path, Restrictions, QStringLiteral("*"))) continue;
        switch (e->CopyMode) {
        case cmLeftToRight:
        case cmLeftToRightAfterRename:
            if (RestrictLeftToRight) e->CopyMode = cmNot;
            break;
        case cmRightToLeft:
        case cmRightToLeftAfterRename:
            if (RestrictRightToLeft) e->CopyMode = cmNot;
            break;
        case cmRenameLeftCopyBoth:
        case cmRenameRightCopyBoth:
            // A copy in both directions is reduced to one: left to right if RestrictRightToLeft is
            // set, otherwise right to left.
            e->CopyMode = RestrictRightToLeft ? cmLeftToRightAfterRename : cmRightToLeftAfterRename;
            break;
        default: break;
        }
    }
}

// Covers the two plain copy modes only; copies after a rename keep their mode.
void tSyncProfilePrep::RemoveDeselectedCopyingDirections() {
    if (LeftToRight == RightToLeft) return;
    for (TFileListEntry* e : *FileList)
        if ((e->CopyMode == cmLeftToRight && !LeftToRight) || (e->CopyMode == cmRightToLeft && !RightToLeft))
            SetBothModes(e, cmNot);
}

void tSyncProfilePrep::ProcessDontCopyFlags() {
    // Deletions and conflicts are not in this set, so DontCopy does not stop them.
    static constexpr TCopyModes copies = {cmLeftToRight, cmRightToLeft, cmLeftToRightAfterRename,
                                          cmRightToLeftAfterRename, cmRenameLeftCopyBoth, cmRenameRightCopyBoth};
    for (TFileListEntry* e : *FileList)
        if ((e->Flags & DontCopy) && copies.Contains(e->CopyMode)) SetBothModes(e, cmNot);
}

void tSyncProfilePrep::SetConflictsCopyingDirection() {
    if (!FConflictPrompt) return;
    for (TFileListEntry* e : *FileList) {
        if (e->CopyMode != cmConflict || e->GetIsFolder() || e->GetRightIsFolder() || (e->Flags & IsShare)) continue;
        // Left to right wins if both answers are set; with neither, the entry stays a conflict.
        if (FConflictPrompt->CopyL2R) e->CopyMode = cmLeftToRight;
        else if (FConflictPrompt->CopyR2L) e->CopyMode = cmRightToLeft;
        e->FirstCopyMode = e->CopyMode;
    }
}
