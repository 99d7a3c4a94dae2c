// The preview's commands that change what the run will do: another action for the selected rows,
// check boxes, and the counters that follow every change.
#include "app/app_profile.h"
#include "dialogs/preview_tree.h"
#include "dialogs/preview_window.h"
#include "dialogs/subdialog_controls.h"
#include "filesystem/file_list_entry.h"
#include "filesystem/dir_entry.h"
#include "filesystem/name_suffixes.h"
#include "filesystem/path_masks.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/long_path.h"
#include "foundation/message_helpers.h"
#include "foundation/path_utils.h"
#include "foundation/question_host.h"
#include "foundation/remote_path.h"
#include "traversal/ftp_folder_traverse.h"
#include "ui/text_dialog.h"

#include <QApplication>
#include <QKeySequence>
#include <QAction>
#include <QCoreApplication>
#include <algorithm>
#include <limits>
#include <vector>

namespace {

// A command with one of these two modes leaves the item in one piece: applyCopyingMode calls Split
// for the other requested modes.
bool previewPlanMovingMode(TCopyMode Mode) { return Mode == cmMove || Mode == cmRename; }
// Modes under which a ticked row would do nothing. TreeItemChecked unticks and disables the box of
// a file that ends up in one of them.
bool noActionMode(TCopyMode Mode) {
    return Mode == cmNot || Mode == cmUndetermined || Mode == cmConflict || Mode == cmUnsuccessful;
}

// Counter += Factor × Amount; false (counter unchanged) when the sum does not fit.
bool addScaled(int64_t& Counter, int64_t Factor, int64_t Amount) {
    int64_t product = 0, sum = 0;
    // Both steps work on local values, so a sum that does not fit leaves Counter as it was.
    // Callers chain calls with && to skip the totals that depend on the failed one. With Counter
    // 100, Factor -1 and Amount 30 the result is 70.
    if (__builtin_mul_overflow(Factor, Amount, &product) || __builtin_add_overflow(Counter, product, &sum)) return false;
    Counter = sum;
    return true;
}

// A row is reachable when its item has no parent or its parent is expanded.
bool reachable(const TPreviewItem* Item) {
    // A parent without a parent of its own is the tree's root, so top-level items pass whatever
    // its Expanded says. For deeper items just the direct parent is checked, not the ancestors
    // above it.
    return Item && (!Item->Parent || !Item->Parent->Parent || Item->Parent->Expanded);
}

}  // namespace

// Puts one file into the profile's counters (F = +1) or takes it out (F = -1). Which counters move
// depends on the entry's CopyMode at the time of the call, so a caller that changes the mode must
// call with -1 before the change and with +1 after it. AffectsTotalShown also moves the figures
// for the files listed, not just those for the files selected.
void TFSyncStatus::CountFile(TFileListEntry* E, int64_t F, bool AffectsTotalShown) {
    if (!Profile || !E) return;
    tProfile& p = *Profile;
    const bool counted = E->GetActionFlagBit3();
    // A file that is already counted is not added again, and one that is not counted is not taken
    // out, so an extra call changes nothing. An entry that is a folder on either side is not
    // counted at all.
    if ((F > 0 && counted) || (F < 0 && !counted) || E->GetIsFolder() || E->GetRightIsFolder()) return;
    if (F > 0) {
        E->SetActionFlags(afPreviewMark2 | afPreviewMark3);
    } else {
        E->ClearActionFlags(afPreviewMark3);
        // The second mark outlives the removal from the counters unless rgState stands on index 1,
        // 2 or 3.
        const int state = rgState->ItemIndex();
        if (state >= 1 && state <= 3) E->ClearActionFlags(afPreviewMark2);
    }
    const int64_t l = E->LeftSize, r = E->RightSize;
    if (AffectsTotalShown) {
        p.FileCount += int32_t(F);
        if (p.TotalBytes >= 0) {
            // -1 stands for an unknown size. With one side at 0 the other side's size is taken,
            // otherwise the average of both. It is built from halves and remainders because l + r
            // could overflow: for 5 and 7 it is 2 + 3 + (1 + 1) / 2 = 6.
            int64_t size = -1;
            if (l == 0) size = r;
            else if (r == 0) size = l;
            else if (l >= 0 && r >= 0) size = l / 2 + r / 2 + ((l % 2) + (r % 2)) / 2;
            if (size >= 0) {
                p.TotalBytes -= size;
                if (p.TotalBytes < 0) p.TotalBytes = -1;
            }
        }
    }
    const int32_t f = int32_t(F);
    switch (E->CopyMode) {
    case cmLeftToRight:
        p.FileCountSelected += f;
        p.LeftFileCountToCopy += f;
        // LeftAddBytes, the growth on the right side, changes if the copied bytes were known and
        // fitted and the right size is known too. For F = +1, l = 100 and r = 40, LeftFileBytes
        // grows by 100 and LeftAddBytes by 60.
        if (p.LeftFileBytes >= 0 && l >= 0 && addScaled(p.LeftFileBytes, F, l) && r >= 0)
            addScaled(p.LeftAddBytes, F, l - r);
        // A negative total is set to -1, and the >= 0 test above then keeps it out of later
        // updates. The growth can fall when a smaller file replaces a larger one, so it stops at 0
        // instead and goes on being updated.
        if (p.LeftFileBytes < 0) p.LeftFileBytes = -1;
        if (p.LeftAddBytes < 0) p.LeftAddBytes = 0;
        break;
    case cmRightToLeft:
        p.FileCountSelected += f;
        p.RightFileCountToCopy += f;
        if (p.RightFileBytes >= 0 && r >= 0 && addScaled(p.RightFileBytes, F, r) && l >= 0)
            addScaled(p.RightAddBytes, F, r - l);
        if (p.RightFileBytes < 0) p.RightFileBytes = -1;
        if (p.RightAddBytes < 0) p.RightAddBytes = 0;
        break;
    case cmMove:
    case cmRename:
        // Without this flag a move or rename changes none of the counters in this switch, but the
        // two calls after the switch still run.
        if (!E->GetFlag5()) break;
        p.FileCountSelected += f;
        // The side that holds the file decides whose move counters change; the left one wins when
        // the file exists on both.
        if (E->GetLeftExists()) {
            if (p.LeftMoveFileBytes >= 0 && l >= 0) addScaled(p.LeftMoveFileBytes, F, l);
            p.LeftFileCountToMove += f;
            if (p.LeftMoveFileBytes < 0) p.LeftMoveFileBytes = -1;
        } else {
            if (p.RightMoveFileBytes >= 0 && r >= 0) addScaled(p.RightMoveFileBytes, F, r);
            p.RightFileCountToMove += f;
            if (p.RightMoveFileBytes < 0) p.RightMoveFileBytes = -1;
        }
        break;
    case cmDelete: {
        p.FileCountSelected += f;
        // Deleting follows the profile's direction: a file goes on the right when the profile
        // works left to right, and on the left when it works right to left. With both directions
        // on, both can be true.
        const bool onRight = E->GetRightExists() && p.LeftToRight, onLeft = E->GetLeftExists() && p.RightToLeft;
        if (onRight && onLeft) {
            if (p.DeleteFileBytes >= 0 && l >= 0 && r >= 0) {
                // With the file deleted on both sides, the common total takes the average and each
                // side its own full size: 100 on the left and 60 on the right add 80 to
                // DeleteFileBytes, 100 to LeftDeleteBytes and 60 to RightDeleteBytes. The sum is
                // checked for overflow before it is halved.
                int64_t both = 0;
                if (!__builtin_add_overflow(l, r, &both) && addScaled(p.DeleteFileBytes, F, both / 2)) {
                    if (addScaled(p.LeftDeleteBytes, F, l) && p.LeftDeleteBytes < 0) p.LeftDeleteBytes = -1;
                    if (addScaled(p.RightDeleteBytes, F, r) && p.RightDeleteBytes < 0) p.RightDeleteBytes = -1;
                }
            }
            p.LeftFileCountToDelete += f;
            p.RightFileCountToDelete += f;
        } else if (onRight) {
            if (p.DeleteFileBytes >= 0 && r >= 0 && addScaled(p.DeleteFileBytes, F, r) &&
                addScaled(p.RightDeleteBytes, F, r) && p.RightDeleteBytes < 0)
                p.RightDeleteBytes = -1;
            p.RightFileCountToDelete += f;
        } else if (p.RightToLeft) {
            if (p.DeleteFileBytes >= 0 && l >= 0 && addScaled(p.DeleteFileBytes, F, l) &&
                addScaled(p.LeftDeleteBytes, F, l) && p.LeftDeleteBytes < 0)
                p.LeftDeleteBytes = -1;
            p.LeftFileCountToDelete += f;
        }
        break;
    }
    default: break;
    }
    // Runs for the modes without counters of their own as well, since the marks and the file count
    // may have changed.
    p.AdjustParentStatistics(E, f);
    p.UpdateSyncStatusStatistics();
}

// Hands on the item's own row number, or -1 without an item; applyCopyingMode then looks the row
// up itself if it has to go down from it.
void TFSyncStatus::ApplyCopyingMode(TPreviewItem* Item, TFileListEntry* E, TCopyMode NewMode, const QString& Mask,
                                    bool UseMask, bool IsExtension, bool AffectsTotalShown, bool Removing) {
    applyCopyingMode(Item, E, Item ? Item->Data : -1, NewMode, Mask, UseMask, IsExtension, AffectsTotalShown, Removing);
}

// Sets the mode of one entry and then of the rows below it. Once a folder matches the mask, its
// whole subtree follows without a further test; as long as it does not, the mask goes down one
// level at a time through recursive calls. Rows reached from the loop come without an item, so
// they are neither split nor reported through dataChanged, and the commands that start this
// repaint the tree afterwards.
void TFSyncStatus::applyCopyingMode(TPreviewItem* Item, TFileListEntry* E, int32_t Row, TCopyMode NewMode,
                                    const QString& Mask, bool UseMask, bool IsExtension, bool AffectsTotalShown,
                                    bool Removing) {
    if (!Profile || !E) return;
    tProfile& p = *Profile;
    const bool matches = !UseMask || MatchesRemovalMask(E, Mask, IsExtension);
    if (matches) {
        // CountFile reads CopyMode, so the entry has to leave the counters while it still has the
        // old one.
        CountFile(E, -1, AffectsTotalShown);
        // Makes the conflict the mode that cmDefault returns to, now or later. The text of the
        // reason is dropped in both cases.
        if (E->CopyMode == cmConflict) {
            E->SetConflictReason(QString());
            E->FirstCopyMode = cmConflict;
        }
        E->CopyMode = NewMode == cmDefault ? E->FirstCopyMode : NewMode;
        // A copy needs its source. When a selection is set to left to right, a file that exists on
        // the right alone becomes cmUndetermined while the others get the copy.
        if ((E->CopyMode == cmLeftToRight && !E->GetLeftExists()) ||
            (E->CopyMode == cmRightToLeft && !E->GetRightExists()))
            E->CopyMode = cmUndetermined;
        // Deleting needs a file on a side that the profile may change. In a profile that works
        // left to right alone, a file found on the left alone becomes cmUndetermined.
        if (E->CopyMode == cmDelete &&
            !((E->GetLeftExists() && p.RightToLeft) || (E->GetRightExists() && p.LeftToRight)))
            E->CopyMode = cmUndetermined;
        // A removed entry stays out of the counters, though its mode has been set all the same.
        if (!Removing) CountFile(E, +1, AffectsTotalShown);
        if (Item) {
            if (!previewPlanMovingMode(NewMode)) {
                if (!E->GetFlag97Bit5()) Item->Split(2);
                Item->Split(4);
            }
            emit Model->dataChanged(Model->IndexOf(Item, 0), Model->IndexOf(Item, PreviewColumnCount - 1));
        }
    }
    // The rows below a folder, loaded into the tree or not.
    const bool loadedChildren = Item && !Item->Children.empty();
    // Without a mask, the rows below are walked just for an item with loaded children. That loop
    // covers all depths in one go, so the calls it makes without a mask end here and do not walk
    // the same rows again.
    if ((!loadedChildren && !UseMask) || !p.FileList) return;
    const TFileList& list = *p.FileList;
    // Bounded by the size of RowIdx too, because entryAt indexes it without a check of its own.
    const int32_t shown = std::min<int32_t>(p.ShownEntryCount, int32_t(p.RowIdx.size()));
    const auto entryAt = [&](int32_t r) -> TFileListEntry* {
        // RowIdx maps a row as shown to a position in FileList. A position outside the list gives
        // null, which ends the loop below.
        const int32_t at = p.RowIdx[r];
        return at >= 0 && at < list.size() ? list[at] : nullptr;
    };
    int32_t start = 0;
    if (loadedChildren) {
        start = Item->Children[0]->Data;
    } else {
        // The call came without a row number, so the entry is searched from the top; this costs
        // time in proportion to the list.
        if (Row < 0)
            for (int32_t r = 0; r < shown && Row < 0; ++r)
                if (entryAt(r) == E) Row = r;
        if (Row < 0 || Row + 1 >= shown) return;
        start = Row + 1;
        // Only a folder is the parent of the row that follows it.
        const TFileListEntry* next = entryAt(start);
        // TreeNode holds the parent's position in FileList plus one. For a folder at position 7
        // the next row must have TreeNode 8; another value means that this entry has no rows below
        // it.
        if (!next || next->TreeNode != p.RowIdx[Row] + 1) return;
    }
    const QString prefix = E->GetRelativePath(true);
    // Relies on a folder's rows standing together right after it: the first row outside the
    // folder's path ends the loop.
    for (int32_t r = start; r < shown; ++r) {
        TFileListEntry* row = entryAt(r);
        if (!row || !IsPathWithin(row->GetRelativeFolder(), prefix, false)) break;
        // A folder the mask left alone hands it to its own rows only.
        if (UseMask && !matches && row->Depth > E->Depth + 1) continue;
        applyCopyingMode(nullptr, row, r, NewMode, Mask, UseMask && !matches, IsExtension, AffectsTotalShown, Removing);
    }
}

// Gives the mode to the selected rows and, for items with loaded children, to the rows below them.
// A selected row whose parent is collapsed is passed over, and so is an item without an entry.
void TFSyncStatus::SetCopyingMode(TCopyMode NewCopyingMode) {
    if (!Profile) return;
    const QModelIndexList rows = Tree->selectionModel()->selectedRows(0);
    if (rows.isEmpty()) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    for (const QModelIndex& row : rows) {
        TPreviewItem* item = Model->ItemOf(row);
        if (reachable(item) && item->Object)
            ApplyCopyingMode(item, item->Object, NewCopyingMode, QString(), false, false, false, false);
    }
    // Unticks the mode commands together. A caller that wants its own command ticked has to do
    // that after this call, as modeCommand does.
    for (QAction* a : {acCopyLeftToRight, acCopyRightToLeft, acDelete, miDelete, miMoveToFolder, acLeaveAlone})
        a->setChecked(false);
    QApplication::restoreOverrideCursor();
    Tree->viewport()->update();
    PopupMenu1EndPopup();
}

void TFSyncStatus::modeCommand(TCopyMode Mode, QAction* Checked) {
    SetCopyingMode(Mode);
    Checked->setChecked(true);
}

void TFSyncStatus::MoveToFolder() { modeCommand(cmMove, miMoveToFolder); }

// Two actions stand for this command, so both are ticked, and after SetCopyingMode, which unticks
// them.
void TFSyncStatus::DeleteClick() {
    SetCopyingMode(cmDelete);
    acDelete->setChecked(true);
    miDelete->setChecked(true);
    // If the choice of what to delete was still disabled, it is opened with its first option.
    // SilentChange is up while code, not the user, changes these controls.
    if (!rgFilesToDelete->isEnabled()) {
        SilentChange = true;
        rgFilesToDelete->SetItemIndex(0);
        rgFilesToDelete->setEnabled(true);
        lbDeleteL->setEnabled(true);
        lbDeleteR->setEnabled(true);
        SilentChange = false;
    }
}

// cmDefault makes applyCopyingMode take the entries back to their FirstCopyMode.
void TFSyncStatus::RevertClick() {
    SetCopyingMode(cmDefault);
    PopupMenu1Popup();
    PopupMenu1EndPopup();
}

// Acts on a tick that is already in Item->Checked. A ticked file gets its mode and then enters the
// counters; an unticked one leaves them first and then gets cmNot, because CountFile goes by the
// mode. A folder passes its tick on through checkFolder, which calls back here for the children it
// changes.
void TFSyncStatus::TreeItemChecked(TPreviewItem* Item) {
    if (!Profile || !Item || !Item->Object) return;
    tProfile& p = *Profile;
    TFileListEntry* e = Item->Object;
    if (e->GetIsFolder()) {
        checkFolder(Item);
        return;
    }
    if (Item->Checked) {
        // With both direction flags equal, a tick brings back the planned mode. In a one-way
        // profile it can mean "copy it anyway": working left to right, a file that exists on the
        // left and was planned as cmNot becomes cmLeftToRight.
        if (p.LeftToRight == p.RightToLeft) e->CopyMode = e->FirstCopyMode;
        else if (p.RightToLeft && e->GetRightExists() && (e->FirstCopyMode == cmNot || !e->GetLeftExists()))
            e->CopyMode = cmRightToLeft;
        else if (p.LeftToRight && e->GetLeftExists() && (e->FirstCopyMode == cmNot || !e->GetRightExists()))
            e->CopyMode = cmLeftToRight;
        else e->CopyMode = e->FirstCopyMode;
        // The tick has overruled the planned mode, and that is what raises the warning.
        if (e->CopyMode != e->FirstCopyMode) p.WarnNewer = true;
        // There is no action for this file, so the tick is taken back and the box disabled;
        // nothing is counted.
        if (noActionMode(e->CopyMode)) {
            Item->Checked = false;
            Item->CheckEnabled = false;
        } else {
            // The file is in the list with or without its tick, so the figures for the files
            // listed stay as they are.
            CountFile(e, +1, false);
        }
    } else {
        CountFile(e, -1, false);
        e->CopyMode = cmNot;
    }
    emit Model->dataChanged(Model->IndexOf(Item, 0), Model->IndexOf(Item, PreviewColumnCount - 1));
}

// Works in two passes: the entries first leave the counters and get cmNot, then the items are
// deleted. No item is deleted during the first pass, so the pointers collected in it stay valid.
void TFSyncStatus::RemoveFromList() {
    if (!Profile) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::vector<TPreviewItem*> removed;
    for (const QModelIndex& row : Tree->selectionModel()->selectedRows(0)) {
        TPreviewItem* item = Model->ItemOf(row);
        if (!reachable(item) || !item->Object) continue;
        ApplyCopyingMode(item, item->Object, cmNot, QString(), false, false, true, true);
        removed.push_back(item);
    }
    // An item goes with its folder: only items none of whose ancestors goes are deleted.
    const auto goesWithAncestor = [&removed](const TPreviewItem* Item) {
        for (const TPreviewItem* p = Item->Parent; p; p = p->Parent)
            if (std::find(removed.begin(), removed.end(), p) != removed.end()) return true;
        return false;
    };
    std::vector<TPreviewItem*> top;
    // A folder's children go with it, so a child listed here as well would be a dangling pointer
    // by the time its turn came.
    for (TPreviewItem* item : removed)
        if (!goesWithAncestor(item)) top.push_back(item);
    // The selection is emptied first, so that it holds no index of an item about to be deleted.
    Tree->selectionModel()->clear();
    for (TPreviewItem* item : top) Model->DeleteItem(item);
    Tree->scrollTo(Tree->currentIndex());
    Profile->UpdateSyncStatusStatistics();
    QApplication::restoreOverrideCursor();
    Tree->viewport()->update();
}

// Gathers the items first and changes them afterwards, so the walk does not run over child lists
// while setData is at work. The state is compared when an item's turn comes, parents before their
// children, so a row that has the wanted state by then is left alone.
void TFSyncStatus::SetAllCheckMarks(bool Checked) {
    std::vector<TPreviewItem*> stack{&Model->Root()};
    std::vector<TPreviewItem*> items;
    while (!stack.empty()) {
        TPreviewItem* item = stack.back();
        stack.pop_back();
        if (item != &Model->Root()) items.push_back(item);
        for (auto& c : item->Children) stack.push_back(c.get());
    }
    for (TPreviewItem* item : items)
        if (item->ShowCheckBox && item->Checked != Checked)
            Model->setData(Model->IndexOf(item, 1), Checked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}

// Passes the folder's tick on to its rows; subfolders repeat this through TreeItemChecked. The
// caller has made sure that the profile and the item's entry exist.
void TFSyncStatus::checkFolder(TPreviewItem* Item) {
    tProfile& p = *Profile;
    TFileListEntry* e = Item->Object;
    // Loads the folder's rows, so that the tick reaches children the tree has not shown yet.
    Model->ItemExpanding(Item);
    bool changed = false;
    // Loading a child's rows may add items: the count is read again each time.
    for (size_t i = 0; i < Item->Children.size(); ++i) {
        TPreviewItem* child = Item->Children[i].get();
        if (!child->Children.empty()) Model->ItemExpanding(child);
        const TFileListEntry* c = child->Object;
        if (!c || !child->ShowCheckBox || !child->CheckEnabled) continue;
        // A tick is passed to a child that exists on the source side of an active direction. The
        // last condition lets a child be unticked with its folder even when it has no such source.
        if ((p.LeftToRight && c->GetLeftExists()) || (p.RightToLeft && c->GetRightExists()) ||
            (child->Checked && !Item->Checked)) {
            child->Checked = Item->Checked;
            TreeItemChecked(child);
            changed = true;
        }
    }
    // No child took the tick and the folder exists on both sides, so there is nothing to do for
    // it: its box is cleared and disabled. A folder that exists on one side keeps its tick.
    if (!changed && e->GetLeftExists() && e->GetRightExists()) {
        Item->CheckEnabled = false;
        Item->Checked = false;
        e->CopyMode = cmNot;
    }
    if (!Item->Checked) e->CopyMode = cmNot;
    emit Model->dataChanged(Model->IndexOf(Item, 0), Model->IndexOf(Item, PreviewColumnCount - 1));
}

// An item with children goes through RemoveFromList, which also takes the rows below it out of the
// counters; this replaces the user's selection. A single item is handled here, and FirstCopyMode
// becomes cmNot too, so that cmDefault cannot bring its action back.
void TFSyncStatus::RemoveOneItem(TPreviewItem* Item, bool CanRecurse) {
    if (!Profile || !Item) return;
    if (!Item->Children.empty() && CanRecurse) {
        Tree->selectionModel()->clearSelection();
        Tree->selectionModel()->select(Model->IndexOf(Item), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        RemoveFromList();
        return;
    }
    if (TFileListEntry* e = Item->Object) {
        CountFile(e, -1, true);
        e->CopyMode = cmNot;
        e->FirstCopyMode = cmNot;
    }
    Model->DeleteItem(Item);
}

// An extension is compared whole, without regard to case, and fits files alone. A mask is tried on
// the name and the relative path and can fit folders as well.
bool TFSyncStatus::MatchesRemovalMask(const TFileListEntry* E, const QString& Mask, bool IsExtension) const {
    if (!E) return false;
    if (IsExtension)
        return !E->GetIsFolder() && !E->GetRightIsFolder() &&
               ExtractFileExtEx(E->GetName()).compare(Mask, Qt::CaseInsensitive) == 0;
    return MatchesMaskList(E->GetName(), E->GetRelativePath(true), Mask, QString());
}

// Removes matching entries in two passes. The first goes through the profile's list below the
// top-level folders, so rows not yet loaded into the tree are reached too; the second deletes the
// matching items from the tree. ProgOfs is where this call's hundred steps begin on the progress
// scale.
void TFSyncStatus::RemoveByMask(int ProgOfs, const QString& ExMask, bool isExtension, bool RemoveFromProfile) {
    if (!Profile) return;
    QCoreApplication::processEvents();
    TPreviewItem& root = Model->Root();
    for (size_t i = root.Children.size(); i-- > 0;) {
        TPreviewItem* item = root.Children[i].get();
        if (!item->Children.empty())
            ApplyCopyingMode(item, item->Object, cmNot, ExMask, true, isExtension, true, true);
    }
    // Every item, parents before their children; walked from the last, so an item removed with
    // its folder has been visited already.
    std::vector<TPreviewItem*> items;
    std::vector<TPreviewItem*> stack;
    // Pushed in reverse, so that they are popped, and listed in items, in the order of the tree.
    for (size_t i = root.Children.size(); i-- > 0;) stack.push_back(root.Children[i].get());
    while (!stack.empty()) {
        TPreviewItem* item = stack.back();
        stack.pop_back();
        items.push_back(item);
        for (size_t i = item->Children.size(); i-- > 0;) stack.push_back(item->Children[i].get());
    }
    TFProgress* progress = FProgress();
    const int64_t count = int64_t(items.size());
    for (int64_t i = count - 1; i >= 0; --i) {
        // Every twentieth item lets waiting events run, so that the window still reacts during a
        // long list.
        if (i % 20 == 0) {
            progress->Report(ProgOfs + i * 100 / std::max<int64_t>(count, 1));
            QCoreApplication::processEvents();
        }
        TPreviewItem* item = items[size_t(i)];
        // Items under a collapsed parent are not deleted one by one; the first pass has already
        // dealt with the entries below the top-level folders.
        if (item->Parent && item->Parent != &root && !item->Parent->Expanded) continue;
        try {
            if (MatchesRemovalMask(item->Object, ExMask, isExtension)) RemoveOneItem(item, true);
        } catch (const std::exception&) {
            // One item that cannot go does not stop the others.
        }
    }
    if (!RemoveFromProfile) return;
    // Tries the new mask as a file name against the stored ones: for ".tmp" the name is "A.tmp",
    // and if "*.tmp" is stored already, nothing is added.
    if (MatchesMaskList(QStringLiteral("A") + ExMask, QStringLiteral("A"), Profile->StoredExcludeFileMasks, QString()))
        return;
    storeExclusion(isExtension ? QStringLiteral("*") + ExMask : ExMask, false);
}

// Adds one exclusion to the profile's masks and saves at once. Line ends at the end are cut off
// first, so that no empty line arises; a placeholder for "none" is replaced. "*.bak" and "*.tmp"
// become "*.bak;*.tmp", while a text with OwnLine starts a new line.
void TFSyncStatus::storeExclusion(const QString& Text, bool OwnLine) {
    QString& masks = Profile->StoredExcludeFileMasks;
    while (masks.endsWith(u'\r') || masks.endsWith(u'\n')) masks.chop(1);
    if (masks.isEmpty() || masks == QStringLiteral("(none)") || masks == QStringLiteral("(keine)"))
        masks = Text;
    else
        masks += (OwnLine ? QStringLiteral("\r\n") : QStringLiteral(";")) + Text;
    Profile->SaveToRegistry();
}

namespace {

// The question whether to store an exclusion: 1 yes, 0 no, -1 cancelled.
int askStoreExclusion(const QString& What) {
    return AskQ(QStringLiteral("Store the exclusion of") + u' ' + What + u' ' + QStringLiteral("in the profile?"), false,
                true, 0);
}

// Ends the tree's update mode (and the progress phase) on every way out.
class TBulkChange {
public:
    explicit TBulkChange(QTreeView* Tree) : tree_(Tree) { tree_->setUpdatesEnabled(false); }
    ~TBulkChange() {
        if (progress_) progress_->Stop();
        tree_->setUpdatesEnabled(true);
        tree_->viewport()->update();
    }
    // Separate from the constructor, because a removal may need the tree held still without
    // showing any progress; the destructor then has nothing to stop.
    void StartProgress(int64_t Total) {
        progress_ = FProgress();
        progress_->Start(QString(), Total);
    }

private:
    QTreeView* tree_;
    TFProgress* progress_ = nullptr;
};

}  // namespace

void TFSyncStatus::ApplyNewExclusionMask() {
    if (!Profile) return;
    bool ok = false;
    QString mask;
    GetInputDlg(QStringLiteral("Specify an exclusion mask to apply:"), 255, ok, mask);
    mask = mask.trimmed();
    if (!ok || mask.isEmpty()) return;
    // Both questions come before the first change, so cancelling either one leaves the list as it
    // was.
    const int answer = askStoreExclusion(u'"' + mask + u'"');
    if (answer < 0) return;
    TBulkChange bulk(Tree);
    bulk.StartProgress(100);
    RemoveByMask(0, mask, false, answer == 1);
}

// A single selected folder is removed as such, and its path can be stored on a line of its own.
// For other selections the extensions of the selected rows are collected, and RemoveByMask runs
// once for each entry in that list.
void TFSyncStatus::RemoveByExtensionClick() {
    if (!Profile) return;
    const std::vector<TPreviewItem*> items = SelectedItems();
    if (items.empty()) return;
    {
        TBulkChange bulk(Tree);
        if (items.size() == 1 && items[0]->Object && items[0]->Object->GetIsFolder()) {
            const QString path = items[0]->Object->GetRelativePath(true);
            RemoveFromList();
            // The folder is gone from the list by now; a no or a cancel here just means that the
            // path is not stored.
            if (askStoreExclusion(u'"' + path + u'"') == 1) storeExclusion(path, true);
            return;
        }
        int answer = 0;
        if (items.size() == 1)
            answer = askStoreExclusion(u'"' + ExtractFileExtEx(items[0]->Object ? items[0]->Object->GetName() : QString()) + u'"');
        else
            answer = AskQ(QStringLiteral("Store the exclusion of these file extensions in the profile?"), false, true, 0);
        if (answer < 0) return;
        // The texts are copied out before anything is removed, since RemoveByMask deletes items
        // and the pointers in items may then dangle.
        QStringList extensions;
        for (const TPreviewItem* item : items) {
            if (!item->Object) continue;
            const QString ext = ExtractFileExtEx(item->Object->GetName()).trimmed();
            if (!ext.isEmpty()) extensions << ext;
        }
        // Each extension has a hundred steps: with three of them the total is 300 and the second
        // starts at 100.
        bulk.StartProgress(100 * int64_t(extensions.size()));
        for (int i = 0; i < extensions.size(); ++i) {
            FProgress()->Report(int64_t(i) * 100);
            try {
                RemoveByMask(i * 100, extensions[i], true, answer == 1);
            } catch (const std::exception&) {
                // The other extensions still go.
            }
        }
    }
    Profile->UpdateSyncStatusStatistics();
    PopupMenu1EndPopup();
}

// Asks for the left path and then for the right one. Cancelling the first ends the command without
// the second question; an empty or unchanged path just moves on.
void TFSyncStatus::EditPaths() {
    if (!Profile) return;
    tProfile& p = *Profile;
    const auto side = [&](bool Left) {
        QString& path = Left ? p.ThisLeftPath : p.ThisRightPath;
        QString credentials, plain;
        // The credentials are split off, so the dialog shows the path without them, and are put
        // back into the new path below.
        SplitCredentialsFromURL(path, credentials, plain);
        bool ok = false;
        QString value = plain;
        GetInputDlg(Left ? QStringLiteral("Change Left Path For All Files") : QStringLiteral("Change Right Path For All Files"),
                    255, ok, value);
        if (!ok) return false;
        value = value.trimmed();
        if (value.isEmpty() || value == plain) return true;
        (Left ? lbLeftBaseFolder : lbRightBaseFolder)->setText(value);
        path = InsertCredentialsIntoURL(value, credentials);
        if (!p.FileList || p.FileList->isEmpty()) return true;
        for (TFileListEntry* e : *p.FileList) {
            if (Left) e->SetLeftAW(path);
            else e->SetRightAW(path);
            // The copier reads the item's size and time again.
            e->Flags2 |= 0x40u | 0x10000000u;
        }
        const bool remote = IsRemotePath(path);
        (Left ? p.LeftisFTP : p.RightIsFTP) = remote;
        std::unique_ptr<tZQFolderTraverse>& walker = Left ? p.LeftTraverser : p.RightTraverser;
        tZQFolderTraverse*& trueWalker = Left ? p.TrueLeftTraverser : p.TrueRightTraverser;
        const bool walkerRemote = dynamic_cast<tZQFTPFolderTraverse*>(walker.get()) != nullptr;
        // A run always has both walkers; one of the other kind is made anew.
        if (!walker || walkerRemote == remote) return true;
        // The plain pointer is cleared before its owner lets go of the walker, so it does not
        // point to a deleted one. If making the new walker fails, both stay null and the user gets
        // the message.
        trueWalker = nullptr;
        walker.reset();
        try {
            walker = p.CreateTraverser(path, Left ? p.LeftFTPSettings : p.RightFTPSettings, nullptr, nullptr,
                                       Left ? p.LeftToRight : p.RightToLeft, Left ? p.RightToLeft : p.LeftToRight, Left,
                                       false, false, true, true, true, true);
            trueWalker = walker.get();
        } catch (const std::exception& e) {
            ESCWarning(QString::fromUtf8(e.what()), false);
        }
        return true;
    };
    if (side(true)) side(false);
}

// Version counts from 1. The chosen name is put into a record with the right side's size and time,
// which is run through the suffix decoding; the size and time it then holds go back into the
// entry.
void TFSyncStatus::ChooseAlternateVersion(int Version) {
    if (!Profile) return;
    const std::vector<TPreviewItem*> items = SelectedItems();
    if (items.size() != 1 || !items[0]->Object) return;
    TFileListEntry& e = *items[0]->Object;
    const QStringList* versions = e.GetAlternates();
    if (!versions || Version < 1 || versions->size() < Version) return;
    DirType rec;
    rec.Name = versions->at(Version - 1);
    rec.Size = e.RightSize;
    rec.Time = e.RightTime;
    rec.EncFlags2 = e.Flags2;
    // The record must count as a file, so the directory bit is cleared before decoding.
    rec.Attr &= ~uint32_t(FILE_ATTRIBUTE_DIRECTORY);
    e.SetOriginalName(rec.Name, false);
    DecodeNameSuffixesRec(rec, false, true, false, Profile->RemoveParenthesizedVersions);
    e.RightSize = rec.Size;
    e.RightTime = rec.Time;
    e.RightStoredSize = -2;
    emit Model->dataChanged(Model->IndexOf(items[0], 0), Model->IndexOf(items[0], PreviewColumnCount - 1));
    Tree->viewport()->update();
}

void TFSyncStatus::WhyConflict() {
    const TPreviewItem* item = FocusedItem();
    if (!Profile || !item || !item->Object) return;
    const TFileListEntry& e = *item->Object;
    // A conflict that was set again by cmDefault has lost its text in applyCopyingMode and gets
    // the last message.
    if (e.CopyMode != cmConflict) ESCWarning(QStringLiteral("No conflict."), false);
    else if (!e.GetConflictReason().isEmpty()) ESCWarningW(e.GetConflictReason());
    else ESCWarning(QStringLiteral("Unknown reason."), false);
}

void TFSyncStatus::ShowFilteredItems() {
    if (!Profile || !Profile->FilteredItems) return;
    std::unique_ptr<TFShowStuff> stuff(
        CreateShowStuff(QStringLiteral("Filtered Items (skipped by a filter, not by a mask)"), true, false));
    if (!stuff) return;
    stuff->Memo1->setPlainText(Profile->FilteredItems->join(u'\n'));
    stuff->exec();
}
