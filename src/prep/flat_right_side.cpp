// Two list passes of the preparation: lock files ("R_" or "r_" + a file's name beside it on the
// side it would be copied to) that keep a file from being copied while they exist, and the flat
// right side, where every left file, whatever its folder, is copied into the right base folder, so
// that left files of one name compete for one right file and a right file in the base folder
// stands for all of them.
#include "prep/post_pass_support.h"
#include "prep/sync_profile_prep.h"

#include "filesystem/file_time_compare.h"
#include "profile/timer_log.h"

namespace {

using namespace postpass;

const QString kSeveralFolders =
    QStringLiteral("File exists in several folders on the left, but the right side is flat.");
const QString kFlatConflict = QStringLiteral("Conflict detected processing \"flat right side\" option.");

void logConflict(const TFileListEntry* e, const QString& reason) {
    RunLogLine(QStringLiteral("CONFLICT: ") + e->GetName());
    RunLogLine(QStringLiteral("   (") + reason + u')');
}

// Sets the dialog's caption and total without changing how many users have it started.
void retitleProgress(TFProgress* progress, const QString& caption, int64_t total) {
    progress->Start(caption, total);
    progress->Stop();
}

}  // namespace

void tSyncProfilePrep::HandleR_LockingFiles() {
    if (EntryCount <= 0) return;
    TFProgress* progress = StartedInThread ? nullptr : GuiProgress();
    if (progress && !progress->IsBeingUsed()) progress = nullptr;
    const int64_t rememberedTotal = progress ? progress->Total() : 0;
    if (progress) {
        progress->Start(QStringLiteral("Handling R_ locking files"), EntryCount);
        progress->SetCancelButtonCaption(QStringLiteral("Skip"));
    }
    const TFileList& list = *FileList;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (progress && i % 20 == 0) {
            progress->Report(i);
            AntiFreezeMessageProcessor();
            if (progress->Canceling()) break;
        }
        TFileListEntry* e = list[i];
        if (e->CopyMode != cmLeftToRight && e->CopyMode != cmRightToLeft) continue;
        const QString folder = e->GetRelativeFolder();
        int32_t lock = FindAFile(folder, QStringLiteral("R_") + e->GetName(true), false);
        if (lock < 0) lock = FindAFile(folder, QStringLiteral("r_") + e->GetName(true), false);
        if (lock < 0) continue;
        const TFileListEntry* l = list[lock];
        if ((LeftToRight && l->GetRightExists()) || (RightToLeft && l->GetLeftExists())) e->CopyMode = cmNot;
    }
    if (progress) {
        progress->Stop();
        retitleProgress(progress, QStringLiteral("Processing "), rememberedTotal);
        progress->SetCancelButtonCaption(QStringLiteral("Cancel"));
    }
}

void tSyncProfilePrep::ProcessFlatRightSide() {
    TFProgress* progress = GuiProgress();
    if (progress) progress->Start(QStringLiteral("Processing Flat Right Side Option"), 100);
    const TFileList& list = *FileList;
    const qsizetype n = list.size();
    const auto hasAction = [](const TFileListEntry* e) { return e->CopyMode != cmNot && e->CopyMode != cmUndetermined; };
    // Two left files of one name in different folders: one of them may reach the flat right side.
    const auto compete = [this](TFileListEntry* fn, TFileListEntry* g) {
        if (FlatRightCopyLatest) {
            SetBothModes(fn->LeftTime >= g->LeftTime ? g : fn, cmNot);
        } else {
            fn->CopyMode = cmConflict;
            fn->SetConflictReason(kSeveralFolders);
            logConflict(fn, kSeveralFolders);
        }
    };
    for (qsizetype i = 0; i < n; ++i) {
        AntiFreezeMessageProcessor();
        if ((progress && progress->Canceling()) || DoEnquireAborting(false, false)) break;
        TFileListEntry* fn = list[i];
        if (!fn->GetHasLeftData() || fn->GetHasRightData() || fn->GetIsFolder() || fn->GetFlag9() || !hasAction(fn))
            continue;
        if (progress) progress->Report(i * 100 / n);
        for (TFileListEntry* g : list) {
            if (g == fn || !hasAction(g) || g->GetName(true) != fn->GetName(true) || g->GetRightIsFolder()) continue;
            const bool mindSeconds = !IgnoreSeconds && !(g->Flags & TimeWithoutSeconds);
            const bool same = SizeIdentical(fn->LeftSize, g->RightSize) &&
                              (IgnoreTimestamp || CompareFileTimes(g->RightTime, fn->LeftTime, mindSeconds) == 0 ||
                               FileTimesMatchWithTolerance(g->RightTime, fn->LeftTime, IgnoreSmallTimeDifferences,
                                                           IgnoreExactHourDifferences, fn->Flags, MaxExactHourDiff,
                                                           MaxSecondsDiff));
            const bool competing = !same && g->GetLeftExists() && fn->CopyMode != cmNot && g->CopyMode != cmNot;
            if (!g->GetRelativeFolder().isEmpty()) {
                if (competing) compete(fn, g);
                continue;
            }
            if (!g->GetRightExists()) continue;
            // g is the flat right file itself.
            if (same) {
                SetBothModes(fn, cmNot);
                UnCountSCAFlag(*g);
                UnCountSCAFlag(*fn);
                if (g->CopyMode == cmLeftToRight) {
                    // The left file of the base folder would overwrite what fn already equals.
                    g->CopyMode = cmConflict;
                    g->SetConflictReason(kFlatConflict);
                    logConflict(g, kFlatConflict);
                } else {
                    SetBothModes(g, cmNot);
                }
            } else if (competing) {
                compete(fn, g);
            }
            fn->SetRightExists(true);
            fn->SetHasRightData(true);
            fn->RightTime = g->RightTime;
            fn->RightSize = g->RightSize;
        }
    }
    if (progress) {
        progress->SetCanceling(false);
        progress->Stop();
    }
}
