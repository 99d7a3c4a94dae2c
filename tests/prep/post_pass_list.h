// Comparison lists built by hand for the post-pass tests: entries with their sides, sizes, times,
// modes and folders, appended in the list's tree order (a folder's files, then its subfolders,
// each followed by its contents), and the counters the merge would have left.
#pragma once

#include "prep_test_profile.h"

#include <QList>
#include <QString>
#include <algorithm>

enum TSides { onLeft = 1, onRight = 2, onBoth = 3 };

// 2023-11-14 22:13:20 UTC; times in tests are this plus whole seconds.
inline constexpr TFileTime kBaseTime = (int64_t(1700000000) + 11644473600LL) * 10000000LL;
inline constexpr TFileTime kSecond = 10000000LL;

// A file entry in folder ("" for the base folder, else "/a/b") with the same size and time on
// every side it exists on.
inline TFileListEntry* AddFile(tSyncProfilePrep& p, const QString& folder, const QString& name, TSides sides,
                               TCopyMode mode, int64_t size = 100, TFileTime time = kBaseTime) {
    auto* e = new TFileListEntry;
    e->SetRelativeFolder(folder);
    e->SetName(name);
    e->NormalizeFolderPath();
    const bool left = sides & onLeft, right = sides & onRight;
    e->SetLeftExists(left);
    e->SetRightExists(right);
    e->SetHasLeftData(left);
    e->SetHasRightData(right);
    e->LeftSize = left ? size : 0;
    e->RightSize = right ? size : 0;
    e->LeftTime = left ? time : 0;
    e->RightTime = right ? time : 0;
    e->SetLeftAW(p.ThisLeftPath);
    e->SetRightAW(p.ThisRightPath);
    e->CopyMode = mode;
    e->FirstCopyMode = mode;
    p.FileList->append(e);
    return e;
}

inline TFileListEntry* AddFolder(tSyncProfilePrep& p, const QString& folder, const QString& name, TSides sides,
                                 TCopyMode mode) {
    TFileListEntry* e = AddFile(p, folder, name, sides, mode, 0, kBaseTime);
    e->SetIsFolder(true);
    e->SetRightIsFolder(true);
    return e;
}

// The counters the merge keeps: entries per side, files on one side only, depth.
inline void FinishList(tSyncProfilePrep& p) {
    p.EntryCount = int32_t(p.FileList->size());
    p.LeftEntryCount = p.RightEntryCount = p.LeftOrphans = p.RightOrphans = 0;
    p.MaxDepth = 0;
    for (const TFileListEntry* e : *p.FileList) {
        if (e->GetLeftExists()) ++p.LeftEntryCount;
        if (e->GetRightExists()) ++p.RightEntryCount;
        if (!e->GetIsFolder() && e->GetLeftExists() && !e->GetRightExists()) ++p.RightOrphans;
        if (!e->GetIsFolder() && e->GetRightExists() && !e->GetLeftExists()) ++p.LeftOrphans;
        p.MaxDepth = std::max(p.MaxDepth, e->Depth);
    }
}

// The entry at folder/name; fails the test when there is none.
inline TFileListEntry* Entry(tSyncProfilePrep& p, const QString& folder, const QString& name) {
    const int32_t i = p.FindAFile(folder, name, false);
    EXPECT_GE(i, 0) << folder.toStdString() << "/" << name.toStdString();
    return i >= 0 ? (*p.FileList)[i] : nullptr;
}

// The preview rows in order, each as its relative path.
inline QStringList Rows(const tSyncProfilePrep& p) {
    QStringList rows;
    for (int32_t r = 0; r < p.ShownEntryCount; ++r) {
        const TFileListEntry* e = (*p.FileList)[p.RowIdx[r]];
        rows << e->GetRelativeFolder() + u'/' + e->GetName();
    }
    return rows;
}

// The passes after BuildFileList in the run engine's order, under its conditions.
inline void RunPostPasses(tSyncProfilePrep& p, bool checkLockFiles = false) {
    const auto running = [&p] { return p.Aborted == 0 && p.FullAbort == 0; };
    const bool moves = running() && !p.Failed && p.DetectMovedFiles && p.MVAction != mvaSyncInPlacesUnused &&
                       !p.FlatRightSide;
    if (moves) p.FindMovedFiles();
    if (moves && p.LeftTraverser && p.RightTraverser && p.LeftTraverser->CanRenameFolders() &&
        p.RightTraverser->CanRenameFolders())
        p.FindMovedFolders();
    if (p.ExactMirrorDeletes) p.SetExactMirrorDeletions();
    if (p.DetectRenamedFiles) p.FindRenamedFiles();
    if (p.DontAddFiles) p.PreventAddingAnyFiles();
    if (p.DontDeleteFiles) p.PreventDeletingAnyFiles();
    if (p.DontReplaceFiles) p.PreventReplacingFiles();
    if ((p.RestrictLeftToRight || p.RestrictRightToLeft) && !p.Restrictions.isEmpty()) p.HandleRestrictions();
    if (checkLockFiles) p.HandleR_LockingFiles();
    if (p.FlatRightSide) p.ProcessFlatRightSide();
    if (!p.ExactMirrorOverwritesNewerFiles) p.RemoveDeselectedCopyingDirections();
    p.ProcessDontCopyFlags();
    if (p.TestIntegrityMode > 0) p.PrepareTestIntegrityMode();
    if (running()) {
        p.PrepareSyncPreview(true, false);
        p.DumpFileList("After PrepareSyncPreview(true,false)");
    }
    if (running()) p.BuildTreeData();
}
