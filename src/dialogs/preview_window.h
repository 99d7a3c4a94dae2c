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
#include <functional>
#include <vector>

class QAction;
class QMenu;
class tZQFolderTraverse;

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
    // The text of the first, disabled entry of the context menu: what the commands act on.
    QString WhichItems;
    // True while the list is being printed; changes some column texts.
    bool Printing = false;
    bool SilentChange = false;
    bool FormShown = false;
    int ExpandedLevel = 0;
    int SaveHeight = 0, SaveWidth = 0;
    // One-based absolute row of the row last selected with the mouse, 0 = none; the start and the
    // current end of a drag selection, 0 = no drag.
    int MouseDownItemAbsoluteIndexOneBased = 0;
    int DraggingFrom = 0, DraggedTo = 0;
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
    // "Nothing to be done": shown when the list holds no action and no conflict.
    QLabel* lbNothingToDo;
    // "Cannot write to <folder>: <reason>" for each local destination this user may not write;
    // hidden when every destination can be written.
    QLabel* lbCannotWrite;
    // A restore's note on the files that exist only in the backup (the ones lost at the
    // destination), which it ticks; hidden otherwise.
    QLabel* lbLostFiles;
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

    // ---- The context menu (preview_menu.cpp). Entries that carry a shortcut are also actions of
    // the window, so their keys work while the menu is closed.
    QMenu* PopupMenu1;
    QAction* miWhichItems;
    QAction* acCopyLeftToRight;
    QAction* acCopyRightToLeft;
    QAction* acLeaveAlone;
    QAction* miMoveToFolder;
    // The menu entry of the deletion, captioned by the sides it reaches, and its action (Ctrl+D).
    QAction* miDelete;
    QAction* acDelete;
    QAction* acRevert;
    QAction* acRemoveFromList;
    QAction* acRemoveExtension;
    QAction* acApplyExclusionMask;
    QAction* miCheckAll;
    QAction* miRemoveAllCheckmarks;
    QAction* sepCheckmarks;
    QAction* acSelectFolder;
    QAction* acSelectSubtree;
    QAction* acSelectAll;
    QAction* acClearSelection;
    QAction* acExpandAll;
    QAction* acCollapseAll;
    QMenu* muAlternateVersions;
    QAction* miWhyConflict;
    QAction* acCompareFiles;
    QMenu* muOpenFile;
    QAction *miOpenLeft, *miOpenRight, *miOpenBoth;
    QMenu* muOpenFolder;
    QAction *miOpenFolderLeft, *miOpenFolderRight, *miOpenFolderBoth;
    QAction* sepNow;
    QMenu* muDeleteNow;
    QAction *miDeleteNowLeft, *miDeleteNowRight, *miDeleteNowBoth;
    QMenu* muRenameNow;
    QAction *miRenameNowLeft, *miRenameNowRight, *miRenameNowBoth;
    QAction* miEditPaths;
    QAction* miShowFilteredItems;
    QAction* acPrint;
    QAction* acHelp;
    // Prints the list ("Print..."); the entry is disabled while none is installed.
    static std::function<void(TFSyncStatus&)>& PrintHandler();

    // The states of the entries, computed each time the menu opens.
    void PopupMenu1Popup();
    // After the menu and at the end of most commands: the shortcut actions work again.
    void PopupMenu1EndPopup();
    // Opens the menu at the global position (the states computed first); nothing once the menu
    // was removed.
    void ShowPopupMenu(const QPoint& GlobalPos);
    // After the modal show the plan is final: the window no longer has its context menu, neither
    // opened (right click, "Menu", F10) nor through the keys of its entries.
    void RemovePopupMenu();
    bool PopupMenuRemoved = false;

    // Called by the profile.
    void PreparePreviewWindow();
    void PrepareGrid();
    void PrepareTree();
    void FinishTreeBeforeShowing() {}
    void AdjustGridColumnWidths();
    void PrepareStates();
    void SetCounters(const TPreviewCounters& Counters);
    // Asks whether the run's local destination folders can be written and shows the answer.
    void CheckDestinationsWritable();
    // In a restore, ticks the files that exist only on the side the restore copies from and says
    // how many there are above the list.
    void TickLostFiles();
    // The window shows a restore's preview (set by the run's windows).
    bool RestoresLostFiles = false;
    // The lost files were ticked once: a new fill of the list keeps what the person chose since.
    bool LostFilesTicked = false;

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
    // Selects exactly the rows between the two one-based row numbers (rows as shown, from the top),
    // both included, and nothing else.
    void SelectRowRange(int From, int To);
    // The one-based number of the shown row, 0 for none; the row of a number.
    int AbsoluteRowOf(const QModelIndex& Index) const;
    QModelIndex RowAtAbsolute(int Row) const;

    // ---- Changing the plan (preview_plan.cpp).
    // Gives every selected row that its folder does not already reach the mode (cmDefault: the
    // mode first decided).
    void SetCopyingMode(TCopyMode NewCopyingMode);
    // Changes the entry (and, for a folder, every row below it, loaded or not); with Item its
    // cells follow. Counts the entry out and, unless Removing, in again.
    // With UseMask only an entry matching Mask (an extension with IsExtension) changes; a folder
    // that matches takes everything below it, one that does not passes the mask to its direct
    // rows.
    void ApplyCopyingMode(TPreviewItem* Item, TFileListEntry* Entry, TCopyMode NewMode, const QString& Mask,
                          bool UseMask, bool IsExtension, bool AffectsTotalShown, bool Removing);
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
    // "&Move to Folder": the selected rows go back to their planned move.
    void MoveToFolder();
    // "Delete" (Ctrl+D): the selected rows are to be deleted; the deletion filter is offered.
    void DeleteClick();
    // "Revert to De&fault Action" (F6).
    void RevertClick();
    // An item with children (CanRecurse) goes as "Remo&ve From List" takes it; any other item is
    // counted out, set to no action and deleted.
    void RemoveOneItem(TPreviewItem* Item, bool CanRecurse);
    // The entry matches the mask: a file whose extension is Mask (IsExtension, any case), else the
    // entry's name and path against the mask list.
    bool MatchesRemovalMask(const TFileListEntry* Entry, const QString& Mask, bool IsExtension) const;
    // Takes every row matching the mask out of the run and the list; RemoveFromProfile also stores
    // the exclusion in the profile. ProgOfs is added to the progress positions.
    void RemoveByMask(int ProgOfs, const QString& ExMask, bool isExtension, bool RemoveFromProfile);
    // "Apply New Exclusion Mask...".
    void ApplyNewExclusionMask();
    // Ctrl+F5: "Remove From List All Files With This Extension..." or, for one folder, "Remove
    // This Folder from Profile...".
    void RemoveByExtensionClick();
    // "Edit Paths...": new base paths for all entries.
    void EditPaths();
    // A version (1-based) under "Right Side Alternate Versions" becomes the row's right item.
    void ChooseAlternateVersion(int Version);
    // "Why Conflict?" and "Show List Of Filtered Items...".
    void WhyConflict();
    void ShowFilteredItems();

    // ---- File operations (preview_file_operations.cpp), at once and apart from the plan.
    void OpenNow(bool LeftSide, bool RightSide);
    void OpenFolder(bool LeftSide, bool RightSide);
    void DeleteNow(bool LeftSide, bool RightSide);
    void RenameNow(bool LeftSide, bool RightSide);
    // "Compare Files..." (Ctrl+F11).
    void CompareFiles();
    // Downloads the remote file Path into a new temporary copy; then Path names the copy.
    bool DownloadTempFile(QString& Path, tZQFolderTraverse* Trav);
    // Whether a side's files are reached through the remote walker.
    bool SideIsRemote(bool Left) const;
    // The selected items in selection order, and the focused row's item (none without a row).
    std::vector<TPreviewItem*> SelectedItems() const;
    TPreviewItem* FocusedItem() const;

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
    // Dragging over the tree selects the range from where the drag started to the pointer.
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    TPreviewItemDelegate* delegate_;
    void expandItem(TPreviewItem* Item, bool Recursive);
    // A folder's box was ticked or unticked: its rows follow it.
    void checkFolder(TPreviewItem* Item);
    void refill();
    void createPopupMenu();
    void fillAlternateVersions(const TFileListEntry& E);
    void applyCopyingMode(TPreviewItem* Item, TFileListEntry* Entry, int32_t Row, TCopyMode NewMode,
                          const QString& Mask, bool UseMask, bool IsExtension, bool AffectsTotalShown, bool Removing);
    // A selected row of the commands that change the plan through a radio entry.
    void modeCommand(TCopyMode Mode, QAction* Checked);
    void storeExclusion(const QString& Text, bool OwnLine);
};
