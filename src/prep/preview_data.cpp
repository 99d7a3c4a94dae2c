// What the preview shows and what the run counts, made from the decided comparison list: the last
// adjustments of an exact mirror, the preview rows under the host's display filters with all
// per-run counters, the folder tree with its statistics and the directions below each folder, the
// integrity test of the destination, and the dump of the list into the run log.
//
// Byte sums are 64-bit and turn -1 for good once a contributing size is unknown.
#include "foundation/path_utils.h"
#include "prep/post_pass_support.h"
#include "prep/sync_profile_prep.h"

#include "profile/deletion_log.h"
#include "profile/logging_options.h"

#include <QSet>

#include <algorithm>

namespace {

using namespace postpass;

bool hasAction(const TFileListEntry* e) { return e->CopyMode != cmNot && e->CopyMode != cmUndetermined; }

// The host's display filters, asked once per call: they must not change meanwhile.
struct TPreviewFilters {
    bool LeftToRight, RightToLeft, Moved, OnlyMoved, Unaffected, OnlyMatching, OnlyOrphans, ToDelete, OnlyToDelete,
        OnlyUnaffected, ShowAll, OnlyAdjustingMoved;

    explicit TPreviewFilters(tSyncProfilePrep& p)
        : LeftToRight(p.EnquireShowingLeftToRightFiles()),
          RightToLeft(p.EnquireShowingRightToLeftFiles()),
          Moved(p.EnquireShowingMovedFiles()),
          OnlyMoved(p.EnquireShowingOnlyMovedFiles()),
          Unaffected(p.EnquireShowingUnaffectedFiles()),
          OnlyMatching(p.EnquireShowingOnlyMatchingFilenames()),
          OnlyOrphans(p.EnquireShowingOnlyOrphans()),
          ToDelete(p.EnquireShowingFilesToDelete()),
          OnlyToDelete(p.EnquireShowingOnlyFilesToDelete()),
          OnlyUnaffected(p.EnquireShowingOnlyUnaffectedFiles()),
          ShowAll(p.EnquireShowAllHierarchyItems()),
          OnlyAdjustingMoved(p.EnquireOnlyAdjustingMovedFiles()) {}

    // Whether an entry passes the filters; a deletion candidate is judged by the side filters only.
    bool Pass(const TFileListEntry* e, bool deletionCandidate) const {
        if (BothSides(e) ? OnlyOrphans : OnlyMatching) return false;
        if (e->CopyMode == cmDelete) {
            if (!ToDelete || OnlyUnaffected || OnlyMoved) return false;
        } else if (OnlyToDelete) {
            return false;
        }
        if (deletionCandidate) return true;
        const bool move = RenameOrMoveModes.Contains(e->CopyMode);
        if (OnlyMoved && !move) return false;
        if (move && !e->GetFlag5()) return false;
        switch (e->CopyMode) {
        case cmLeftToRight:
        case cmLeftToRightAfterRename: return LeftToRight;
        case cmRightToLeft:
        case cmRightToLeftAfterRename: return RightToLeft;
        case cmConflict:
        case cmDelete:
        case cmAdjustCase:
        case cmAdjustFolderTime: return true;
        case cmMove:
        case cmRename: return Moved && (!e->GetFlag2() || Unaffected);
        case cmRenameLeftCopyBoth:
        case cmRenameRightCopyBoth: return LeftToRight || RightToLeft;
        default: return SecurityModes.Contains(e->CopyMode) || Unaffected;
        }
    }
};

// sum += factor * size, or -1 once anything is unknown.
void addScaledBytes(int64_t& sum, int64_t size, int32_t factor) {
    if (sum < 0 || size < 0) sum = -1;
    else sum += int64_t(factor) * size;
}

// The folder statistics categories of a file's mode, each changed by factor.
void addModeStatistics(FolderInfo& info, const TFileListEntry* e, int32_t factor) {
    const TCopyMode mode = e->CopyMode;
    if (CopiesToRight.Contains(mode)) {
        info.CountL2R += factor;
        addScaledBytes(info.BytesL2R, e->LeftSize, factor);
    }
    if (CopiesToLeft.Contains(mode)) {
        info.CountR2L += factor;
        addScaledBytes(info.BytesR2L, e->RightSize, factor);
    }
    if (mode == cmDelete || mode == cmDeleteFromSource) info.CountDelete += factor;
    else if (mode == cmMove) info.CountMove += factor;
    else if (mode == cmConflict || mode == cmRename || mode == cmAdjustCase || mode == cmAdjustFolderTime ||
             SecurityModes.Contains(mode))
        info.CountOther += factor;
}

// AddFolderStatistics, but a byte sum unknown on either side stays unknown.
void addFolderStatisticsKeepingUnknown(FolderInfo& target, const FolderInfo& source) {
    int64_t FolderInfo::*const sums[] = {&FolderInfo::BytesL2R, &FolderInfo::BytesR2L, &FolderInfo::BytesLeftShown,
                                         &FolderInfo::BytesRightShown, &FolderInfo::BytesTotal};
    bool unknown[5];
    for (int k = 0; k < 5; ++k) unknown[k] = target.*sums[k] < 0 || source.*sums[k] < 0;
    AddFolderStatistics(target, source);
    for (int k = 0; k < 5; ++k)
        if (unknown[k]) target.*sums[k] = -1;
}

// The sides an item of a deletion, move or conflict lies on: 1 left, 2 right.
uint32_t sideBits(const TFileListEntry* e) {
    return (e->GetLeftExists() ? TreeLeft : 0) | (e->GetRightExists() ? TreeRight : 0);
}

struct TTreeBuilder {
    TFileList& List;
    const TPreviewFilters& Filters;
    const tSyncProfilePrep& Profile;

    // The directions a shown entry adds to its parent, 0 when the filters hide it.
    uint32_t Directions(const TFileListEntry* e) const {
        const bool moving = Profile.MoveFilesMode != mmCopy;
        switch (e->CopyMode) {
        case cmLeftToRight: return Filters.LeftToRight ? TreeRight | (moving ? TreeLeft : 0) : 0;
        case cmRightToLeft: return Filters.RightToLeft ? TreeLeft | (moving ? TreeRight : 0) : 0;
        case cmConflict:
        case cmMove:
        case cmRename: return Filters.OnlyToDelete ? 0 : sideBits(e);
        case cmDelete:
        case cmDeleteFromSource: return Filters.ToDelete ? sideBits(e) : 0;
        case cmLeftToRightAfterRename:
        case cmRightToLeftAfterRename:
        case cmRenameLeftCopyBoth:
        case cmRenameRightCopyBoth: return Filters.OnlyToDelete ? 0 : TreeLeft | TreeRight;
        default:
            if (e->CopyMode != cmAdjustCase && e->CopyMode != cmAdjustFolderTime && !SecurityModes.Contains(e->CopyMode))
                return 0;
            if (Profile.LeftToRight && Filters.LeftToRight) return TreeRight;
            return Filters.RightToLeft ? TreeLeft : 0;
        }
    }

    // The entries from i on of at least depth, as the children of the folder at parentPos.
    void Level(qsizetype& i, int32_t depth, qsizetype parentPos, FolderInfo& parentInfo, uint32_t& parentDirs,
               bool& parentShown) {
        while (i < List.size() && List[i]->Depth >= depth) {
            TFileListEntry* e = List[i];
            const qsizetype pos = i++;
            e->TreeNode = parentPos >= 0 ? int32_t(parentPos + 1) : -1;
            uint32_t d = (e->ActionFlags & afPreviewMark2) ? Directions(e) : 0;
            if (e->GetIsFolder()) {
                e->CreateFolderInfo();
                FolderInfo& info = *e->GetFolderInfo();
                uint32_t below = 0;
                bool childShown = false;
                Level(i, depth + 1, pos, info, below, childShown);
                addFolderStatisticsKeepingUnknown(parentInfo, info);
                d |= below;
                e->Flags = (e->Flags & ~(TreeLeft | TreeRight)) | d;
                if (!Profile.FlatRightSide &&
                    (e->CopyMode == cmNot || e->CopyMode == cmUndetermined || e->CopyMode == cmDelete)) {
                    if ((below & TreeRight) && !e->GetHasRightData()) SetBothModes(e, cmLeftToRight);
                    else if ((below & TreeLeft) && !e->GetHasLeftData()) SetBothModes(e, cmRightToLeft);
                }
                if (childShown) e->Flags2 |= TreeHasAffected;
                else e->Flags2 &= ~TreeHasAffected;
                if (d) ++parentInfo.FoldersShown;
            } else {
                if (d) {
                    addModeStatistics(parentInfo, e, 1);
                    ++parentInfo.FilesShown;
                }
                AddBytes(parentInfo.BytesTotal, EntrySize(e));
                if (e->ActionFlags & afPreviewMark2) {
                    if (e->GetLeftExists()) AddBytes(parentInfo.BytesLeftShown, e->LeftSize);
                    if (e->GetRightExists()) AddBytes(parentInfo.BytesRightShown, e->RightSize);
                }
            }
            if (d) {
                parentShown = true;
                parentDirs |= d;
            }
        }
    }
};

// A copy from one side: the files and bytes it copies, what it adds over a smaller destination, and
// the copies made by another mode than the plain copy.
void countCopy(int32_t& count, int64_t& bytes, int64_t& added, int32_t& otherModeCount, int64_t size,
               int64_t destinationSize, bool plainCopy) {
    ++count;
    AddBytes(bytes, size);
    if (size < 0) AddBytes(added, -1);
    else if (destinationSize >= 0 && destinationSize < size) AddBytes(added, size - destinationSize);
    if (!plainCopy) ++otherModeCount;
}

// The run's counters for one file shown in the preview.
void countPreviewEntry(tSyncProfilePrep& p, const TFileListEntry* e) {
    const bool left = e->GetLeftExists(), right = e->GetRightExists();
    if (left) ++p.LeftShownFileCount;
    if (right) ++p.RightShownFileCount;
    const TCopyMode mode = e->CopyMode;
    if (CopiesToRight.Contains(mode))
        countCopy(p.LeftFileCountToCopy, p.LeftFileBytes, p.LeftAddBytes, p.LeftConflictingFileCountToCopy,
                  e->LeftSize, e->RightSize, mode == cmLeftToRight);
    if (CopiesToLeft.Contains(mode))
        countCopy(p.RightFileCountToCopy, p.RightFileBytes, p.RightAddBytes, p.RightConflictingFileCountToCopy,
                  e->RightSize, e->LeftSize, mode == cmRightToLeft);
    switch (mode) {
    case cmConflict:
        if (left) ++p.LeftConflictingFileCount;
        if (right) ++p.RightConflictingFileCount;
        break;
    case cmMove:
        if (left) {
            ++p.LeftFileCountToMove;
            AddBytes(p.LeftMoveFileBytes, e->LeftSize);
        } else {
            ++p.RightFileCountToMove;
            AddBytes(p.RightMoveFileBytes, e->RightSize);
        }
        break;
    case cmDelete:
    case cmDeleteFromSource:
        if (left && !right && p.RightToLeft) {
            ++p.LeftFileCountToDelete;
            AddBytes(p.DeleteFileBytes, e->LeftSize);
            AddBytes(p.LeftDeleteBytes, e->LeftSize);
        } else if ((e->ActionFlags & afOldVersionCleanup) && right) {
            ++p.RightFileCountToCleanOV;
        } else if (right && !left && p.LeftToRight) {
            ++p.RightFileCountToDelete;
            AddBytes(p.DeleteFileBytes, e->RightSize);
            AddBytes(p.RightDeleteBytes, e->RightSize);
        } else if (left && right) {
            if (p.RightToLeft) ++p.LeftFileCountToDelete;
            if (p.LeftToRight) ++p.RightFileCountToDelete;
            AddBytes(p.DeleteFileBytes, EntrySize(e));
            AddBytes(p.LeftDeleteBytes, e->LeftSize);
            AddBytes(p.RightDeleteBytes, e->RightSize);
        }
        break;
    default: break;
    }
}

}  // namespace

int32_t tSyncProfilePrep::PrepareSyncPreview(bool FirstPass, bool KeepCopyModes) {
    FileCount = FileCountSelected = FolderCount = FolderCountToCopy = MaxLevelAboveTop = 0;
    LeftFileCountToMove = RightFileCountToMove = LeftFileCountToDelete = RightFileCountToDelete = 0;
    RightFileCountToCleanOV = LeftShownFileCount = RightShownFileCount = 0;
    LeftFileCountToCopy = RightFileCountToCopy = 0;
    LeftConflictingFileCountToCopy = RightConflictingFileCountToCopy = 0;
    LeftConflictingFileCount = RightConflictingFileCount = 0;
    MaxFileSizeToCopy = LeftFileBytes = RightFileBytes = LeftAddBytes = RightAddBytes = TotalBytes = 0;
    LeftMoveFileBytes = RightMoveFileBytes = DeleteFileBytes = LeftDeleteBytes = RightDeleteBytes = 0;
    ShownEntryCount = 0;
    if (!FileList || FileList->isEmpty()) return 0;

    const TFileList& list = *FileList;
    const qsizetype n = list.size();
    RowIdx = QList<int32_t>(qsizetype(std::max(EntryCount.load(), 0)) + 1, 0);
    int32_t deepest = std::max(MaxDepth, 0);
    for (const TFileListEntry* e : list) deepest = std::max(deepest, e->Depth);
    // Per depth: the pending folder row, and the folder entry above the current one.
    QList<int32_t> pending(deepest + 2, -1), ancestors(deepest + 2, -1);
    const bool emptyFoldersLeft = CreateEmptyFolders && LeftTraverser && LeftTraverser->CanDeleteFolders();
    const bool emptyFoldersRight = CreateEmptyFolders && RightTraverser && RightTraverser->CanDeleteFolders();
    const TPreviewFilters filters(*this);
    const bool oneWay = LeftToRight != RightToLeft;
    // A pair whose side of the move is not known from the last run (no record of which place is
    // gone) is moved on the side a one-way profile writes to, never on its source.
    const bool adjustingOnLeft =
        oneWay && MVAction == mvaSmartAdjust ? RightToLeft : EnquireAdjustingMovedFilesOnLeftSide();
    const bool oneWayMirror = ExactMirrorDeletes && oneWay;
    const bool mirror = GenericExactMirror() && oneWay;
    // Of a one-way mirror: the item lies only on the side the mirror writes to.
    const auto onlyOnDestination = [this](const TFileListEntry* e) {
        return LeftToRight ? e->GetRightExists() && !e->GetLeftExists() : e->GetLeftExists() && !e->GetRightExists();
    };
    const bool attended = !FirstPass && IsGuiThread && !RunningUnattended;
    TFProgress* progress = IsGuiThread && EnquireUseProgressWindowForCreatingPreview() ? FProgress() : nullptr;
    if (progress) progress->Start(QStringLiteral("Creating Preview"), EntryCount);

    int32_t rows = 0;
    const auto addRow = [&](qsizetype pos) {
        if (rows >= RowIdx.size()) {
            if (RunLogDetail(logFileListDetails))
                RunLogLine(QStringLiteral("gRow=%1 >= Length(RowIdx)=%2, EntryCount=%3")
                               .arg(rows)
                               .arg(RowIdx.size())
                               .arg(EntryCount));
            RowIdx.resize(RowIdx.size() + 1000);
        }
        RowIdx[rows] = int32_t(pos);
        return rows++;
    };
    // The folders that hold any entry of the list, by relative path.
    QSet<QString> foldersWithContent;
    // The entries of one folder share its text, which is then decoded once.
    const TFileListEntry* lastAdded = nullptr;
    for (const TFileListEntry* e : list) {
        if (lastAdded && e->RelFolder.SharesWith(lastAdded->RelFolder)) continue;
        foldersWithContent.insert(NormalizePath(e->GetRelativeFolder(), u'/'));
        lastAdded = e;
    }
    const auto emptyOnSource = [&](const TFileListEntry* folder) {
        return !foldersWithContent.contains(NormalizePath(folder->GetRelativePath(true), u'/'));
    };
    const auto createsEmptyFolder = [&](const TFileListEntry* folder) {
        return folder->CopyMode == cmLeftToRight ? emptyFoldersRight : emptyFoldersLeft;
    };
    // Folder rows with nothing shown below them, from the deepest pending level up.
    const auto removeEmptyFolderRows = [&](int32_t depthGiven) {
        for (;;) {
            int32_t level = int32_t(pending.size()) - 1;
            while (level >= 0 && pending[level] < 0) --level;
            if (level < 0 || pending[level] != rows - 1) return;
            if (filters.ShowAll && level < depthGiven) return;
            TFileListEntry* folder = list[RowIdx[pending[level]]];
            if (folder->Flags2 & TreeHasAffected) return;
            const bool move = RenameOrMoveModes.Contains(folder->CopyMode);
            bool removable = (filters.OnlyAdjustingMoved && !move) || (move && (folder->GetFlag2() || !folder->GetFlag5())) ||
                             !filters.Pass(folder, false);
            // A new folder below a new folder is made with what it holds; an empty one holds
            // nothing that would make it, so its own row stays and creates it.
            if (!removable && (folder->CopyMode == cmLeftToRight || folder->CopyMode == cmRightToLeft) && level > 0 &&
                pending[level - 1] >= 0 && !(emptyOnSource(folder) && createsEmptyFolder(folder)))
                removable = list[RowIdx[pending[level - 1]]]->CopyMode == folder->CopyMode;
            if (!removable) return;
            if (hasAction(folder)) --FolderCountToCopy;
            folder->ClearActionFlags(afPreviewMark2);
            --rows;
            pending[level] = -1;
        }
    };

    for (qsizetype i = 0; i < n; ++i) {
        if (IsGuiThread && !EnquirePreviewOK()) break;
        if (progress) progress->Report(i);
        TFileListEntry* e = list[i];
        e->ClearActionFlags(afPreviewMark2);
        e->ClearActionFlags(afPreviewMark3);
        e->PreviewIndex = 0;
        e->SelectedIndex = 0;
        bool deletion = false;

        if (!KeepCopyModes && e->CopyMode == cmNot && (e->Flags & SCANothingCounted)) {
            if (e->GetLeftExists() && OverrideRightSCANothing) {
                e->CopyMode = cmLeftToRight;
                --RightSCANothingFiles;
            } else if (e->GetRightExists() && OverrideLeftSCANothing) {
                e->CopyMode = cmRightToLeft;
                --LeftSCANothingFiles;
            }
        }

        // A one-sided entry "with a mode" has a real action: cmNot and cmUndetermined are no
        // modes here. Entries the passes kept on purpose (delayed deletions, files protected by
        // DontDeleteFiles or by lock files) are cmNot and must stay so, never become deletions.
        // A candidate stays one when it is not deleted: a share without usable share data, or an
        // item the double-check found after all (the check leaves it on both sides, doing nothing).
        if (!KeepCopyModes && OneSided(e) && hasAction(e) && oneWayMirror && !RenameOrMoveModes.Contains(e->CopyMode) &&
            onlyOnDestination(e)) {
            deletion = true;
            if ((!(e->Flags & IsShare) || SharesOK) &&
                ((e->Flags2 & KeptForDeletion) || DontDoubleCheckDeletions || DoubleCheckThatFileDoesNotExist(e))) {
                SetBothModes(e, cmDelete);
                if (DeletionLogEnabled()) LogDeletion(QStringLiteral("PrepSyncPreview"), e);
            }
        }

        static constexpr TCopyModes mirrorAdjusted = {cmLeftToRight, cmRightToLeft, cmLeftToRightAfterRename,
                                                      cmRightToLeftAfterRename, cmRenameLeftCopyBoth, cmRenameRightCopyBoth};
        if (!KeepCopyModes && mirror && mirrorAdjusted.Contains(e->CopyMode)) {
            tZQFolderTraverse* destination = LeftToRight ? RightTraverser.get() : LeftTraverser.get();
            const bool destinationRemote = LeftToRight ? RightIsFTP : LeftisFTP;
            const bool towardSource = LeftToRight ? CopiesToLeft.Contains(e->CopyMode) : CopiesToRight.Contains(e->CopyMode);
            if (SizeIdentical(e->LeftSize, e->RightSize) && destinationRemote && destination &&
                !destination->SettingTimeStamp(true) && towardSource) {
                // The destination's copy only looks newer because its time could not be set.
                SetBothModes(e, cmNot);
            } else {
                if (LeftToRight) {
                    if (!e->GetLeftExists()) e->CopyMode = cmNot;
                    else if (e->CopyMode != cmLeftToRight) e->CopyMode = FindIdenticalAlternate(e) ? cmNot : cmLeftToRight;
                } else {
                    if (!e->GetRightExists()) e->CopyMode = cmNot;
                    else e->CopyMode = e->CopyMode == cmRightToLeft || ExactMirrorOverwritesNewerFiles ? cmRightToLeft : cmNot;
                }
                e->FirstCopyMode = e->CopyMode;
            }
        }

        const bool move = RenameOrMoveModes.Contains(e->CopyMode);
        // A folder with content that stays is not deleted. The folders above are looked up by
        // entry, not by preview row: a row the filters removed must still lose its deletion.
        if (!UsingRealTimeInfo && e->CopyMode != cmDelete && !move) {
            for (int32_t d = 0; d < e->Depth && d < ancestors.size(); ++d) {
                if (ancestors[d] < 0) continue;
                TFileListEntry* folder = list[ancestors[d]];
                if (!folder->GetIsFolder() || folder->CopyMode != cmDelete || (mirror && onlyOnDestination(folder)))
                    continue;
                SetBothModes(folder, cmNot);
                if (RunLogDetail(logFileListDetails))
                    RunLogLine(QStringLiteral("PreventIncorrectDELMarkForFolders: ") + folder->GetName() +
                               QStringLiteral(", TheDepth: ") + QString::number(e->Depth));
            }
        }

        if (move)
            e->SetFlag5(e->PairRole == 1 || UsingRealTimeInfo ||
                        (e->PairRole == 0 && adjustingOnLeft == !e->GetRightExists()));

        int32_t row = -1;
        if (e->GetIsFolder()) {
            if (!UsingRealTimeInfo) removeEmptyFolderRows(e->Depth);
            e->SetActionFlags(afPreviewMark2);
            row = addRow(i);
            if (deletion && e->GetFlag15()) deletion = false;
            static constexpr TCopyModes keptFolderModes = {cmMove, cmDelete, cmAdjustCase, cmAdjustFolderTime, cmOwner,
                                                           cmGroup, cmPermissions, cmOwnPerm, cmGrpPerm, cmAttributes,
                                                           cmRename};
            if (!KeepCopyModes && !deletion && !keptFolderModes.Contains(e->CopyMode) &&
                !(e->CopyMode == cmLeftToRight ? emptyFoldersRight : emptyFoldersLeft))
                e->CopyMode = cmUndetermined;
            if (hasAction(e)) {
                ++FolderCountToCopy;
                e->SetActionFlags(afPreviewMark3);
            }
            ++FolderCount;
            const int32_t depth = std::clamp(e->Depth, 0, int32_t(pending.size()) - 1);
            for (int32_t d = depth; d < pending.size(); ++d) ancestors[d] = -1;
            ancestors[depth] = int32_t(i);
            if (!UsingRealTimeInfo) {
                for (int32_t d = depth; d < pending.size(); ++d) pending[d] = -1;
                pending[depth] = row;
            }
        } else {
            if (!filters.Pass(e, deletion)) continue;
            e->SetActionFlags(afPreviewMark2);
            row = addRow(i);
            e->PreviewIndex = ++FileCount;
            if (hasAction(e)) {
                e->SetActionFlags(afPreviewMark3);
                e->SelectedIndex = ++FileCountSelected;
            }
            AddBytes(TotalBytes, EntrySize(e));
            if (CopiesToRight.Contains(e->CopyMode)) MaxFileSizeToCopy = std::max(MaxFileSizeToCopy, e->LeftSize);
            if (CopiesToLeft.Contains(e->CopyMode)) MaxFileSizeToCopy = std::max(MaxFileSizeToCopy, e->RightSize);
            if (!(e->Flags & IsShare)) countPreviewEntry(*this, e);
        }
        if (attended) NotifyAddShownFile(row, e, true, true);
    }
    if (!UsingRealTimeInfo) removeEmptyFolderRows(0);
    if (progress) progress->Stop();
    ShownEntryCount = rows;
    return rows;
}

void tSyncProfilePrep::BuildTreeData() {
    if (!FileList) return;
    const TPreviewFilters filters(*this);
    TTreeBuilder builder{*FileList, filters, *this};
    FolderInfo top;
    uint32_t topDirections = 0;
    bool topShown = false;
    int32_t topDepth = 0;
    for (const TFileListEntry* e : *FileList) topDepth = std::min(topDepth, e->Depth);
    qsizetype i = 0;
    builder.Level(i, topDepth, -1, top, topDirections, topShown);
}

void tSyncProfilePrep::AdjustParentStatistics(PFileListEntry p, int32_t factor) {
    if (!p || p->GetIsFolder() || !FileList) return;
    const TFileList& list = *FileList;
    int32_t node = p->TreeNode;
    // A parent link always points to an earlier entry; anything else ends the walk.
    for (qsizetype steps = 0; node > 0 && node <= list.size() && steps < list.size(); ++steps) {
        TFileListEntry* ancestor = list[node - 1];
        if (FolderInfo* info = ancestor->GetFolderInfo()) addModeStatistics(*info, p, factor);
        node = ancestor->TreeNode;
    }
}

void tSyncProfilePrep::PrepareTestIntegrityMode() {
    for (TFileListEntry* e : *FileList) {
        if (!e->GetRightExists()) {
            e->CopyMode = cmNot;
        } else if (TestIntegrityMode == 1) {
            e->CopyMode = cmRightToLeft;
        } else if (TestIntegrityMode == 2) {
            if (e->HasEncodedRightName() && e->CopyMode != cmLeftToRight) AddInvalidFile(e->GetRelativePath(false));
            else e->CopyMode = e->SeqID >= 1 && e->DependsOnSeqNum >= 0 ? cmRightToLeft : cmNot;
        }
        e->FirstCopyMode = e->CopyMode;
    }
}

void tSyncProfilePrep::DumpFileList(const QString& msg) {
    CPS(msg);
    if (!RunLogDetail(logFileListDetails) || !FileList) return;
    RunLogLine(QString());
    RunLogLine(QStringLiteral("FILE LIST ") + msg);
    RunLogLine(QStringLiteral("---------"));
    const TFileList& list = *FileList;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const TFileListEntry* e = list[i];
        QString line = QString::number(i).rightJustified(4, u' ') + QStringLiteral(". ");
        line += e->GetIsFolder() ? u'D' : u' ';
        line += e->GetLeftExists() ? u'L' : u'l';
        line += e->GetLeftExistChanged() ? u'c' : u' ';
        line += e->GetRightExists() ? u'R' : u'r';
        line += e->GetRightExistChanged() ? u'c' : u' ';
        line += u' ' + QString::number(e->Depth) + u' ' + QLatin1StringView(CopyModeNames[e->CopyMode]) +
                QStringLiteral(": ") + e->GetName() + QStringLiteral(" (") + e->GetRelativeFolder() + u')';
        RunLogLine(line);
    }
    RunLogLine(QStringLiteral("---------"));
}
