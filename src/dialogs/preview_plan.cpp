// The preview's commands that change what the run will do: another action for the selected rows,
// check boxes, and the counters that follow every change.
#include "app/app_profile.h"
#include "dialogs/preview_tree.h"
#include "dialogs/preview_window.h"
#include "dialogs/subdialog_controls.h"
#include "filesystem/file_list_entry.h"
#include "foundation/path_utils.h"

#include <QApplication>
#include <QKeySequence>
#include <QShortcut>
#include <algorithm>
#include <limits>
#include <vector>

namespace {

bool movingMode(TCopyMode Mode) { return Mode == cmMove || Mode == cmRename; }
bool noActionMode(TCopyMode Mode) {
    return Mode == cmNot || Mode == cmUndetermined || Mode == cmConflict || Mode == cmUnsuccessful;
}

// Counter += Factor × Amount; false (counter unchanged) when the sum does not fit.
bool addScaled(int64_t& Counter, int64_t Factor, int64_t Amount) {
    int64_t product = 0, sum = 0;
    if (__builtin_mul_overflow(Factor, Amount, &product) || __builtin_add_overflow(Counter, product, &sum)) return false;
    Counter = sum;
    return true;
}

// A row is reachable when its item has no parent or its parent is expanded.
bool reachable(const TPreviewItem* Item) {
    return Item && (!Item->Parent || !Item->Parent->Parent || Item->Parent->Expanded);
}

}  // namespace

void TFSyncStatus::CountFile(TFileListEntry* E, int64_t F, bool AffectsTotalShown) {
    if (!Profile || !E) return;
    tProfile& p = *Profile;
    const bool counted = E->GetActionFlagBit3();
    if ((F > 0 && counted) || (F < 0 && !counted) || E->GetIsFolder() || E->GetRightIsFolder()) return;
    if (F > 0) {
        E->SetActionFlags(afPreviewMark2 | afPreviewMark3);
    } else {
        E->ClearActionFlags(afPreviewMark3);
        const int state = rgState->ItemIndex();
        if (state >= 1 && state <= 3) E->ClearActionFlags(afPreviewMark2);
    }
    const int64_t l = E->LeftSize, r = E->RightSize;
    if (AffectsTotalShown) {
        p.FileCount += int32_t(F);
        if (p.TotalBytes >= 0) {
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
        if (p.LeftFileBytes >= 0 && l >= 0 && addScaled(p.LeftFileBytes, F, l) && r >= 0)
            addScaled(p.LeftAddBytes, F, l - r);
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
        if (!E->GetFlag5()) break;
        p.FileCountSelected += f;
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
        const bool onRight = E->GetRightExists() && p.LeftToRight, onLeft = E->GetLeftExists() && p.RightToLeft;
        if (onRight && onLeft) {
            if (p.DeleteFileBytes >= 0 && l >= 0 && r >= 0) {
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
    p.AdjustParentStatistics(E, f);
    p.UpdateSyncStatusStatistics();
}

void TFSyncStatus::ApplyCopyingMode(TPreviewItem* Item, TFileListEntry* E, TCopyMode NewMode, bool AffectsTotalShown,
                                    bool Removing) {
    if (!Profile || !E) return;
    tProfile& p = *Profile;
    CountFile(E, -1, AffectsTotalShown);
    if (E->CopyMode == cmConflict) {
        E->SetConflictReason(QString());
        E->FirstCopyMode = cmConflict;
    }
    E->CopyMode = NewMode == cmDefault ? E->FirstCopyMode : NewMode;
    if ((E->CopyMode == cmLeftToRight && !E->GetLeftExists()) || (E->CopyMode == cmRightToLeft && !E->GetRightExists()))
        E->CopyMode = cmUndetermined;
    if (E->CopyMode == cmDelete && !((E->GetLeftExists() && p.RightToLeft) || (E->GetRightExists() && p.LeftToRight)))
        E->CopyMode = cmUndetermined;
    if (!Removing) CountFile(E, +1, AffectsTotalShown);
    if (Item) {
        if (!movingMode(NewMode)) {
            if (!E->GetFlag97Bit5()) Item->Split(2);
            Item->Split(4);
        }
        emit Model->dataChanged(Model->IndexOf(Item, 0), Model->IndexOf(Item, PreviewColumnCount - 1));
    }
    // The rows below a folder, loaded into the tree or not.
    if (!(Item && !Item->Children.empty()) || !p.FileList) return;
    const TFileList& list = *p.FileList;
    const QString prefix = E->GetRelativePath(true);
    for (int32_t r = Item->Children[0]->Data; r < p.ShownEntryCount && r < p.RowIdx.size(); ++r) {
        const int32_t at = p.RowIdx[r];
        if (at < 0 || at >= list.size()) break;
        TFileListEntry* row = list[at];
        if (!IsPathWithin(row->GetRelativeFolder(), prefix, false)) break;
        ApplyCopyingMode(nullptr, row, NewMode, AffectsTotalShown, Removing);
    }
}

void TFSyncStatus::SetCopyingMode(TCopyMode NewCopyingMode) {
    if (!Profile) return;
    const QModelIndexList rows = Tree->selectionModel()->selectedRows(0);
    if (rows.isEmpty()) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    for (const QModelIndex& row : rows) {
        TPreviewItem* item = Model->ItemOf(row);
        if (reachable(item) && item->Object) ApplyCopyingMode(item, item->Object, NewCopyingMode, false, false);
    }
    QApplication::restoreOverrideCursor();
    if (NewCopyingMode == cmDelete && !rgFilesToDelete->isEnabled()) {
        SilentChange = true;
        rgFilesToDelete->SetItemIndex(0);
        rgFilesToDelete->setEnabled(true);
        lbDeleteL->setEnabled(true);
        lbDeleteR->setEnabled(true);
        SilentChange = false;
    }
    Tree->viewport()->update();
}

void TFSyncStatus::TreeItemChecked(TPreviewItem* Item) {
    if (!Profile || !Item || !Item->Object) return;
    tProfile& p = *Profile;
    TFileListEntry* e = Item->Object;
    if (e->GetIsFolder()) {
        checkFolder(Item);
        return;
    }
    if (Item->Checked) {
        if (p.LeftToRight == p.RightToLeft) e->CopyMode = e->FirstCopyMode;
        else if (p.RightToLeft && e->GetRightExists() && (e->FirstCopyMode == cmNot || !e->GetLeftExists()))
            e->CopyMode = cmRightToLeft;
        else if (p.LeftToRight && e->GetLeftExists() && (e->FirstCopyMode == cmNot || !e->GetRightExists()))
            e->CopyMode = cmLeftToRight;
        else e->CopyMode = e->FirstCopyMode;
        if (e->CopyMode != e->FirstCopyMode) p.WarnNewer = true;
        if (noActionMode(e->CopyMode)) {
            Item->Checked = false;
            Item->CheckEnabled = false;
        } else {
            CountFile(e, +1, false);
        }
    } else {
        CountFile(e, -1, false);
        e->CopyMode = cmNot;
    }
    emit Model->dataChanged(Model->IndexOf(Item, 0), Model->IndexOf(Item, PreviewColumnCount - 1));
}

void TFSyncStatus::RemoveFromList() {
    if (!Profile) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::vector<TPreviewItem*> removed;
    for (const QModelIndex& row : Tree->selectionModel()->selectedRows(0)) {
        TPreviewItem* item = Model->ItemOf(row);
        if (!reachable(item) || !item->Object) continue;
        ApplyCopyingMode(item, item->Object, cmNot, true, true);
        removed.push_back(item);
    }
    // An item goes with its folder: only items none of whose ancestors goes are deleted.
    const auto goesWithAncestor = [&removed](const TPreviewItem* Item) {
        for (const TPreviewItem* p = Item->Parent; p; p = p->Parent)
            if (std::find(removed.begin(), removed.end(), p) != removed.end()) return true;
        return false;
    };
    std::vector<TPreviewItem*> top;
    for (TPreviewItem* item : removed)
        if (!goesWithAncestor(item)) top.push_back(item);
    Tree->selectionModel()->clear();
    for (TPreviewItem* item : top) Model->DeleteItem(item);
    Tree->scrollTo(Tree->currentIndex());
    Profile->UpdateSyncStatusStatistics();
    QApplication::restoreOverrideCursor();
    Tree->viewport()->update();
}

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

void TFSyncStatus::checkFolder(TPreviewItem* Item) {
    tProfile& p = *Profile;
    TFileListEntry* e = Item->Object;
    Model->ItemExpanding(Item);
    bool changed = false;
    // Loading a child's rows may add items: the count is read again each time.
    for (size_t i = 0; i < Item->Children.size(); ++i) {
        TPreviewItem* child = Item->Children[i].get();
        if (!child->Children.empty()) Model->ItemExpanding(child);
        const TFileListEntry* c = child->Object;
        if (!c || !child->ShowCheckBox || !child->CheckEnabled) continue;
        if ((p.LeftToRight && c->GetLeftExists()) || (p.RightToLeft && c->GetRightExists()) ||
            (child->Checked && !Item->Checked)) {
            child->Checked = Item->Checked;
            TreeItemChecked(child);
            changed = true;
        }
    }
    if (!changed && e->GetLeftExists() && e->GetRightExists()) {
        Item->CheckEnabled = false;
        Item->Checked = false;
        e->CopyMode = cmNot;
    }
    if (!Item->Checked) e->CopyMode = cmNot;
    emit Model->dataChanged(Model->IndexOf(Item, 0), Model->IndexOf(Item, PreviewColumnCount - 1));
}
