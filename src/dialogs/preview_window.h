// "Synchronization Preview": the window in which a run shows its plan before anything is copied.
// The profile makes it, fills its tree row by row and reads its modal result; the window lets the
// user filter what is shown (each change refills the tree through the profile), expand and collapse
// the tree, and start or cancel the run.
//
// GUI thread only. Every handler that needs the profile does nothing without it.
#pragma once

#include "filesystem/copy_modes.h"
#include "ui/base_form.h"

#include <QLabel>
#include <QPushButton>
#include <QTreeView>

class tProfile;
class TFileListEntry;
class TItemRadioGroup;
class TPreviewTreeModel;
class TPreviewItemDelegate;
struct TPreviewCounters;
struct TPreviewItem;

class TFSyncStatus : public tZQForm {
public:
    explicit TFSyncStatus(QWidget* Parent = nullptr);
    ~TFSyncStatus() override;

    // The preview window that exists now, or none.
    static TFSyncStatus* Current();

    tProfile* Profile = nullptr;
    bool Printing = false;
    bool SilentChange = false;
    bool FormShown = false;
    int ExpandedLevel = 0;
    int SaveHeight = 0, SaveWidth = 0;
    // 0 while undecided, 1 start, 2 cancel.
    int ModalResult = 0;

    QLabel* lbLeftBaseFolder;
    QLabel* lbRightBaseFolder;
    QLabel* lbLeftToRight;
    QLabel* lbRightToLeft;
    QLabel* lbMoveL;
    QLabel* lbMoveR;
    QLabel* lbDeleteL;
    QLabel* lbDeleteR;
    QLabel* lbTotalFilesShown;
    TItemRadioGroup* rgState;
    TItemRadioGroup* rgExistence;
    TItemRadioGroup* rgMovedFiles;
    TItemRadioGroup* rgAdjustMovedFiles;
    TItemRadioGroup* rgFilesToDelete;
    QPushButton* btStart;
    QPushButton* btCancel;
    QPushButton* btMenu;
    QTreeView* Tree;
    TPreviewTreeModel* Model;

    // Called by the profile.
    void PreparePreviewWindow();
    void PrepareGrid();
    void PrepareTree();
    void FinishTreeBeforeShowing() {}
    void AdjustGridColumnWidths();
    void PrepareStates();
    void SetCounters(const TPreviewCounters& Counters);

    // "Expand All" (F12) and "Collapse All" (F11).
    void ExpandAll();
    // Expands every item of a tree built fully (no rows are added).
    void ExpandWholeTree();
    void CollapseAll();
    // The number of rows the profile shows, which decides how "Expand All" works.
    int ShownRowCount() const;

    // "&Select All Files In This Folder" (F3) and "Select All Items In This Sub&tree" (F4), for
    // every selected row; "Select All" (Ctrl+A) and "&Clear Selection" (F2).
    void SelectFolderFiles(bool Subtree);
    void SelectAll();
    void ClearSelection();

    // ---- Changing the plan (preview_plan.cpp).
    // Gives every selected row that its folder does not already reach the mode (cmDefault: the
    // mode first decided).
    void SetCopyingMode(TCopyMode NewCopyingMode);
    // Changes the entry (and, for a folder, every row below it, loaded or not); with Item its
    // cells follow. Counts the entry out and, unless Removing, in again.
    void ApplyCopyingMode(TPreviewItem* Item, TFileListEntry* Entry, TCopyMode NewMode, bool AffectsTotalShown,
                          bool Removing);
    // Counts the entry in (+1) or out (-1) of the preview's counters and its folders' statistics.
    void CountFile(TFileListEntry* Entry, int64_t Factor, bool AffectsTotalShown);
    // "Remo&ve From List" (F5): the selected rows and everything below them leave the run and the
    // list.
    void RemoveFromList();
    // "Check All" (Checked true) and "Remove All Checkmarks": every item showing a box in the other
    // state changes it, as if the user had clicked it.
    void SetAllCheckMarks(bool Checked);
    // The user ticked or unticked the check box of a row.
    void TreeItemChecked(TPreviewItem* Item);

    void StartClick();
    void CancelClick();
    // A click on one of the filter groups.
    void FilterClick();
    void ExistenceClick();
    void MovedFilesClick();

    void reject() override;
    void FormCanResize(int& NewWidth, int& NewHeight) override;

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void changeEvent(QEvent* Event) override;

private:
    TPreviewItemDelegate* delegate_;
    void expandItem(TPreviewItem* Item, bool Recursive);
    // A folder's box was ticked or unticked: its rows follow it.
    void checkFolder(TPreviewItem* Item);
    void refill();
};
