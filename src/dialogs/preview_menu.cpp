// The context menu of the synchronization preview: its entries, the window actions behind the
// shortcuts, and the states computed each time the menu opens from what the selected rows allow.
#include "app/app_profile.h"
#include "dialogs/preview_tree.h"
#include "dialogs/preview_window.h"
#include "dialogs/preview_print.h"
#include "filesystem/display_texts.h"
#include "filesystem/file_list_entry.h"
#include "foundation/checkpoint_log.h"

#include <QAction>
#include <QHeaderView>
#include <QKeySequence>
#include <QMenu>
#include <algorithm>

namespace {

// The modes under which "Leave &Alone" is not the row's state.
bool actsOnItsOwn(TCopyMode Mode) {
    // Every mode outside this list, cmConflict and cmNot among them, makes "Leave &Alone" appear
    // checked.
    return Mode == cmLeftToRight || Mode == cmRightToLeft || Mode == cmMove || Mode == cmDelete || Mode == cmRename;
}

}  // namespace

// The handler is one static object shared by all windows and returned by reference, so assigning
// to the result replaces it for everyone. An empty handler greys the Print entry and makes its
// command do nothing.
std::function<void(TFSyncStatus&)>& TFSyncStatus::PrintHandler() {
    // The list is printed as pages in a print preview; tests may put another handler in.
    static std::function<void(TFSyncStatus&)> handler = [](TFSyncStatus& Window) { PrintPreviewWindowList(Window); };
    return handler;
}

// Builds the menu once and keeps its actions in members, because PopupMenu1Popup later changes
// their texts and states. Tree and btMenu must exist before this runs, as their signals are
// connected at the end.
void TFSyncStatus::createPopupMenu() {
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    // An entry of the menu; with a key it is an action of the window too.
    const auto entry = [this](QMenu* Menu, const QString& Caption, QKeySequence Key, auto Handler) {
        // The window is the parent of the action, not the menu, so the action lives as long as the
        // window.
        auto* a = new QAction(Caption, this);
        if (!Key.isEmpty()) {
            a->setShortcut(Key);
            a->setShortcutContext(Qt::WindowShortcut);
            // Adding the action to the window makes its key work while the menu is closed; an
            // action without a key needs only its place in the menu.
            addAction(a);
        }
        connect(a, &QAction::triggered, this, Handler);
        Menu->addAction(a);
        return a;
    };
    QMenu* m = PopupMenu1;
    // This line serves as a heading: it gets its text at each opening and stays disabled so that
    // it cannot be chosen.
    miWhichItems = m->addAction(QString());
    miWhichItems->setEnabled(false);
    m->addSeparator();
    // The lambda captures the window and reads the member when the command runs, by which time the
    // assignment on this line is done.
    acCopyLeftToRight = entry(m, QStringLiteral("Copy Left to &Right"), QKeySequence(Qt::Key_F9),
                              [this] { modeCommand(cmLeftToRight, acCopyLeftToRight); });
    acCopyRightToLeft = entry(m, QStringLiteral("Copy Right to &Left"), QKeySequence(Qt::Key_F8),
                              [this] { modeCommand(cmRightToLeft, acCopyRightToLeft); });
    // The command asks for cmUndetermined, whereas a side taken away by "Delete Now" leaves cmNot;
    // both show this entry as checked.
    acLeaveAlone = entry(m, QStringLiteral("Leave &Alone"), QKeySequence(Qt::Key_F7),
                         [this] { modeCommand(cmUndetermined, acLeaveAlone); });
    miMoveToFolder = entry(m, QStringLiteral("&Move to Folder"), QKeySequence(), [this] { MoveToFolder(); });
    miDelete = entry(m, QStringLiteral("DELETE File"), QKeySequence(), [this] { DeleteClick(); });
    // Deletion has two actions. This one is not in the menu and only carries the key, while
    // miDelete is the visible entry whose caption changes. Both run DeleteClick, so a change to
    // the state of one usually has to be made to the other.
    acDelete = new QAction(QStringLiteral("Delete"), this);
    acDelete->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    acDelete->setShortcutContext(Qt::WindowShortcut);
    addAction(acDelete);
    connect(acDelete, &QAction::triggered, this, [this] { DeleteClick(); });
    acRevert = entry(m, QStringLiteral("Revert to De&fault Action"), QKeySequence(Qt::Key_F6), [this] { RevertClick(); });
    // The check marks show the planned action of the selected rows. A click toggles the mark by
    // itself, and the next opening of the menu computes it again.
    for (QAction* a : {acCopyLeftToRight, acCopyRightToLeft, acLeaveAlone, miMoveToFolder, miDelete, acDelete})
        a->setCheckable(true);
    m->addSeparator();
    // This command can also come from its key, when no menu closes afterwards, so the handler
    // calls PopupMenu1EndPopup itself.
    acRemoveFromList = entry(m, QStringLiteral("Remo&ve From List"), QKeySequence(Qt::Key_F5), [this] {
        RemoveFromList();
        PopupMenu1EndPopup();
    });
    acRemoveExtension = entry(m, QStringLiteral("Remove From List All Files With This Extension..."),
                              QKeySequence(Qt::CTRL | Qt::Key_F5), [this] { RemoveByExtensionClick(); });
    acApplyExclusionMask =
        entry(m, QStringLiteral("Apply New Exclusion Mask..."), QKeySequence(), [this] { ApplyNewExclusionMask(); });
    m->addSeparator();
    miCheckAll = entry(m, QStringLiteral("Check All"), QKeySequence(), [this] { SetAllCheckMarks(true); });
    miRemoveAllCheckmarks =
        entry(m, QStringLiteral("Remove All Checkmarks"), QKeySequence(), [this] { SetAllCheckMarks(false); });
    // The separator is kept in a member so that it can be hidden together with the two checkmark
    // entries above it.
    sepCheckmarks = m->addSeparator();
    acSelectFolder = entry(m, QStringLiteral("&Select All Files In This Folder"), QKeySequence(Qt::Key_F3), [this] {
        SelectFolderFiles(false);
        PopupMenu1EndPopup();
    });
    acSelectSubtree = entry(m, QStringLiteral("Select All Items In This Sub&tree"), QKeySequence(Qt::Key_F4), [this] {
        SelectFolderFiles(true);
        PopupMenu1EndPopup();
    });
    acSelectAll = entry(m, QStringLiteral("Select All"), QKeySequence(Qt::CTRL | Qt::Key_A), [this] {
        SelectAll();
        PopupMenu1EndPopup();
    });
    acClearSelection = entry(m, QStringLiteral("&Clear Selection"), QKeySequence(Qt::Key_F2), [this] {
        ClearSelection();
        PopupMenu1EndPopup();
    });
    m->addSeparator();
    acExpandAll = entry(m, QStringLiteral("Expand All"), QKeySequence(Qt::Key_F12), [this] { ExpandAll(); });
    acCollapseAll = entry(m, QStringLiteral("Collapse All"), QKeySequence(Qt::Key_F11), [this] { CollapseAll(); });
    m->addSeparator();
    // The submenu stays empty here; fillAlternateVersions fills it when the menu opens on a single
    // file that has alternate versions.
    muAlternateVersions = m->addMenu(QStringLiteral("Right Side Alternate Versions"));
    miWhyConflict = entry(m, QStringLiteral("Why Conflict?"), QKeySequence(), [this] { WhyConflict(); });
    acCompareFiles =
        entry(m, QStringLiteral("Compare Files..."), QKeySequence(Qt::CTRL | Qt::Key_F11), [this] { CompareFiles(); });
    muOpenFile = m->addMenu(QStringLiteral("Open File"));
    // The three entries share one method and differ in its two flags, left and right; the folder,
    // delete and rename submenus below follow the same pattern.
    miOpenLeft = entry(muOpenFile, QStringLiteral("On Left Side"), QKeySequence(), [this] { OpenNow(true, false); });
    miOpenRight = entry(muOpenFile, QStringLiteral("On Right Side"), QKeySequence(), [this] { OpenNow(false, true); });
    miOpenBoth = entry(muOpenFile, QStringLiteral("On Both Sides"), QKeySequence(), [this] { OpenNow(true, true); });
    muOpenFolder = m->addMenu(QStringLiteral("Open Folder"));
    miOpenFolderLeft =
        entry(muOpenFolder, QStringLiteral("On Left Side"), QKeySequence(), [this] { OpenFolder(true, false); });
    miOpenFolderRight =
        entry(muOpenFolder, QStringLiteral("On Right Side"), QKeySequence(), [this] { OpenFolder(false, true); });
    miOpenFolderBoth =
        entry(muOpenFolder, QStringLiteral("On Both Sides"), QKeySequence(), [this] { OpenFolder(true, true); });
    // Kept in a member because it is hidden together with the delete and rename submenus when no
    // row is selected.
    sepNow = m->addSeparator();
    muDeleteNow = m->addMenu(QStringLiteral("Delete Now"));
    miDeleteNowLeft =
        entry(muDeleteNow, QStringLiteral("From Left Side Only"), QKeySequence(), [this] { DeleteNow(true, false); });
    miDeleteNowRight =
        entry(muDeleteNow, QStringLiteral("From Right Side Only"), QKeySequence(), [this] { DeleteNow(false, true); });
    miDeleteNowBoth =
        entry(muDeleteNow, QStringLiteral("From Both Sides"), QKeySequence(), [this] { DeleteNow(true, true); });
    muRenameNow = m->addMenu(QStringLiteral("Rename Now"));
    miRenameNowLeft =
        entry(muRenameNow, QStringLiteral("On Left Side Only"), QKeySequence(), [this] { RenameNow(true, false); });
    miRenameNowRight =
        entry(muRenameNow, QStringLiteral("On Right Side Only"), QKeySequence(), [this] { RenameNow(false, true); });
    miRenameNowBoth =
        entry(muRenameNow, QStringLiteral("On Both Sides"), QKeySequence(), [this] { RenameNow(true, true); });
    m->addSeparator();
    miEditPaths = entry(m, QStringLiteral("Edit Paths..."), QKeySequence(), [this] { EditPaths(); });
    miShowFilteredItems =
        entry(m, QStringLiteral("Show List Of Filtered Items..."), QKeySequence(), [this] { ShowFilteredItems(); });
    acPrint = entry(m, QStringLiteral("Print..."), QKeySequence(), [this] {
        if (PrintHandler()) PrintHandler()(*this);
    });
    acHelp = entry(m, QStringLiteral("Help"), QKeySequence(Qt::Key_F1), [] {
        // The program has no help file: the context is only recorded.
        Checkpoint(QStringLiteral("Help context 210"));
    });
    // A submenu is hidden through its menu action, the entry that stands for it in the parent
    // menu.
    muAlternateVersions->menuAction()->setVisible(false);
    miWhyConflict->setVisible(false);

    // Closing the menu without choosing anything must bring the disabled keys back as well, so
    // this hangs on the hiding and not on a command.
    connect(PopupMenu1, &QMenu::aboutToHide, this, [this] { PopupMenu1EndPopup(); });
    // This action has a key but no text and no place in the menu; it opens the menu from the
    // keyboard.
    auto* menuKey = new QAction(this);
    menuKey->setShortcut(QKeySequence(Qt::Key_F10));
    menuKey->setShortcutContext(Qt::WindowShortcut);
    addAction(menuKey);
    const auto besideMenuButton = [this] {
        // The point lies at the upper right corner of the button, so the menu opens beside it and
        // does not cover it.
        ShowPopupMenu(btMenu->mapToGlobal(QPoint(btMenu->width(), 0)));
    };
    connect(menuKey, &QAction::triggered, this, besideMenuButton);
    connect(btMenu, &QPushButton::clicked, this, besideMenuButton);
    Tree->setContextMenuPolicy(Qt::CustomContextMenu);
    // For a scroll area this signal gives the position within the viewport. Mapping it from the
    // tree itself would shift the menu by the frame and the header.
    connect(Tree, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& At) { ShowPopupMenu(Tree->viewport()->mapToGlobal(At)); });
}

// The states are computed before the menu is shown, since popup returns at once and the entries
// must already fit the selection. The button, the F10 key and the right click all come through
// here.
void TFSyncStatus::ShowPopupMenu(const QPoint& GlobalPos) {
    if (PopupMenuRemoved) return;
    PopupMenu1Popup();
    PopupMenu1->popup(GlobalPos);
}

// Computes the whole state of the menu from the selection in three cases: one row with an entry,
// several rows, or nothing usable. Each case has to set what another one may have changed, as the
// actions keep their state between openings.
void TFSyncStatus::PopupMenu1Popup() {
    // What the last opening added is taken back first; clear also deletes the version actions,
    // which belong to the submenu.
    muAlternateVersions->menuAction()->setVisible(false);
    muAlternateVersions->clear();
    miWhyConflict->setVisible(false);
    acExpandAll->setEnabled(true);
    acCollapseAll->setEnabled(true);
    if (!Profile) return;
    const tProfile& p = *Profile;

    miCheckAll->setVisible(p.UseCheckboxesInPreview);
    miRemoveAllCheckmarks->setVisible(p.UseCheckboxesInPreview);
    sepCheckmarks->setVisible(p.UseCheckboxesInPreview);
    acPrint->setEnabled(bool(PrintHandler()));
    const std::vector<TPreviewItem*> items = SelectedItems();
    const int count = int(items.size());
    // With one selected row there is nothing worth clearing, so the entry needs at least two.
    acClearSelection->setEnabled(count > 1);
    acSelectAll->setEnabled(!Model->Root().Children.empty());
    const TPreviewItem* focused = FocusedItem();
    const TFileListEntry* single = focused && focused->Object ? focused->Object : nullptr;
    // Without a focused entry the only selected row stands in. If that row has no entry either,
    // single stays null and the menu is treated as having no row.
    if (!single && count == 1) single = items[0]->Object;

    bool anyRows = false;
    if (count == 1 && single) {
        anyRows = true;
        const TFileListEntry& e = *single;
        const QString name = e.GetName();
        WhichItems = name;
        const bool left = e.GetLeftExists(), right = e.GetRightExists();
        const bool side = left || right;
        const bool file = !e.GetIsFolder();
        acRemoveExtension->setEnabled(side);
        // For a folder the same action gets another caption, so its handler has to tell the two
        // cases apart.
        acRemoveExtension->setText(e.GetIsFolder() ? QStringLiteral("Remove This Folder from Profile...")
                                                   : QStringLiteral("Remove From List All Files With This Extension..."));
        sepNow->setVisible(true);
        muDeleteNow->menuAction()->setVisible(true);
        muRenameNow->menuAction()->setVisible(true);
        // An entry that exists on neither side, for example after "Delete Now" on both, keeps its
        // row and is shown as deleted with nothing left to delete or rename.
        if (side) {
            muDeleteNow->setTitle(QStringLiteral("Delete") + u' ' + name + u' ' + QStringLiteral("Now"));
            muRenameNow->setTitle(QStringLiteral("Rename") + u' ' + name + u' ' + QStringLiteral("Now"));
            muDeleteNow->setEnabled(file);
            muRenameNow->setEnabled(file);
            const QStringList* versions = e.GetAlternates();
            if (file && versions && !versions->isEmpty()) fillAlternateVersions(e);
        } else {
            muDeleteNow->setTitle(QStringLiteral("(deleted)"));
            muRenameNow->setTitle(QStringLiteral("Rename Now"));
            muDeleteNow->setEnabled(false);
            muRenameNow->setEnabled(false);
        }
        acCopyLeftToRight->setChecked(e.CopyMode == cmLeftToRight);
        // Copying needs a source, so each direction is offered only if the item exists on the side
        // it would be copied from.
        acCopyLeftToRight->setEnabled(left);
        // Opening, deleting and renaming at once are meant for files, so the left entries need a
        // file on the left. The right side is judged by its own flag, as the item may be a folder
        // on one side only.
        const bool leftFile = left && !e.GetIsFolder();
        for (QAction* a : {miDeleteNowLeft, miRenameNowLeft, miOpenLeft}) a->setEnabled(leftFile);
        acCopyRightToLeft->setChecked(e.CopyMode == cmRightToLeft);
        acCopyRightToLeft->setEnabled(right);
        acCompareFiles->setEnabled(left && right);
        const bool rightFile = right && !e.GetRightIsFolder();
        for (QAction* a : {miDeleteNowRight, miOpenRight, miRenameNowRight}) a->setEnabled(rightFile);
        // A planned deletion is allowed on a side only if the profile's direction changes that
        // side: RightToLeft for the left, LeftToRight for the right. With LeftToRight alone and a
        // file on both sides, the entry reads "DELETE File From Right Side".
        const bool onLeft = left && p.RightToLeft, onRight = right && p.LeftToRight;
        miDelete->setText(onLeft && onRight ? QStringLiteral("DELETE File From Both Sides")
                          : onLeft          ? QStringLiteral("DELETE File From Left Side")
                          : onRight         ? QStringLiteral("DELETE File From Right Side")
                                            : QStringLiteral("DELETE File"));
        miDelete->setEnabled(onLeft || onRight);
        miMoveToFolder->setChecked(e.CopyMode == cmMove);
        const QString reason = e.GetConflictReason();
        // Outside a conflict, a reason that starts with a slash holds the target folder of a move.
        // "/Archive" gives the caption "&Move to folder: Archive", cut to 255 characters. Any
        // other reason disables the entry.
        if (reason.startsWith(u'/') && e.CopyMode != cmConflict) {
            miMoveToFolder->setText((QStringLiteral("&Move to folder: ") + reason.mid(1)).left(255));
            miMoveToFolder->setEnabled(true);
        } else {
            miMoveToFolder->setText(QStringLiteral("&Move"));
            miMoveToFolder->setEnabled(false);
        }
        // The same text explains a conflict when the mode is cmConflict, so the entry shows up
        // only with that mode and a reason to display.
        miWhyConflict->setVisible(e.CopyMode == cmConflict && !reason.isEmpty());
        acDelete->setChecked(e.CopyMode == cmDelete);
        miDelete->setChecked(e.CopyMode == cmDelete);
        acDelete->setEnabled(side);
        acLeaveAlone->setChecked(!actsOnItsOwn(e.CopyMode));
        acLeaveAlone->setEnabled(side);
    } else if (count > 1) {
        anyRows = true;
        const QString items_ = QString::number(count) + u' ' + QStringLiteral("Items");
        WhichItems = items_;
        muDeleteNow->setTitle(QStringLiteral("Delete Now") + QStringLiteral(" (") + items_ + u')');
        muRenameNow->setTitle(QStringLiteral("Rename Now") + QStringLiteral(" (") + items_ + u')');
        sepNow->setVisible(true);
        muDeleteNow->menuAction()->setVisible(true);
        muRenameNow->menuAction()->setVisible(true);
        // All marks start as set and the loop below takes them away, so a mark survives only if no
        // entry in the selection has a different mode.
        for (QAction* a : {acCopyLeftToRight, acCopyRightToLeft, acLeaveAlone, miMoveToFolder, acDelete, miDelete})
            a->setChecked(true);
        const QString firstReason = items[0]->Object ? items[0]->Object->GetConflictReason() : QString();
        miMoveToFolder->setEnabled(true);
        miMoveToFolder->setText((QStringLiteral("&Move to folder: ") + firstReason.mid(1)).left(255));
        // These flags collect what at least one entry offers. A command is therefore enabled as
        // soon as one row can use it: ten rows with a single left file among them still allow
        // "Open File" on the left.
        bool side = false, left = false, right = false, leftFile = false, rightFile = false, movedFolder = false;
        for (const TPreviewItem* item : items) {
            const TFileListEntry* e = item->Object;
            if (!e) continue;
            const bool l = e->GetLeftExists(), r = e->GetRightExists();
            side = side || l || r;
            left = left || l;
            right = right || r;
            leftFile = leftFile || (l && !e->GetIsFolder());
            rightFile = rightFile || (r && !e->GetRightIsFolder());
            // The caption can name a folder only while all reasons agree with the first one; a
            // single different reason changes it to the general wording.
            if (e->GetConflictReason() != firstReason && !movedFolder)
                miMoveToFolder->setText(QStringLiteral("&Move to other folders"));
            // One entry with this flag is enough to switch moving off for the whole selection,
            // which happens after the loop.
            if (e->GetFlag2()) movedFolder = true;
            if (e->CopyMode != cmLeftToRight) acCopyLeftToRight->setChecked(false);
            if (e->CopyMode != cmRightToLeft) acCopyRightToLeft->setChecked(false);
            if (e->CopyMode != cmMove) miMoveToFolder->setChecked(false);
            if (e->CopyMode != cmDelete) {
                acDelete->setChecked(false);
                miDelete->setChecked(false);
            }
            if (actsOnItsOwn(e->CopyMode)) acLeaveAlone->setChecked(false);
        }
        if (movedFolder) {
            miMoveToFolder->setText(QStringLiteral("&Move"));
            miMoveToFolder->setEnabled(false);
        }
        // None of the selected entries exists on a side any more, so the title says so in place of
        // the number of items.
        if (!side) {
            muDeleteNow->setTitle(QStringLiteral("(all deleted)"));
            muRenameNow->setTitle(QStringLiteral("Rename Now"));
        }
        acDelete->setEnabled(side);
        acLeaveAlone->setEnabled(side);
        if (left && right) {
            miDelete->setText(QStringLiteral("DELETE Files From Both Sides"));
            miDelete->setEnabled(true);
        } else {
            miDelete->setText(QStringLiteral("DELETE Files"));
            // With entries on one side at most, the profile must also work in the direction that
            // changes that side.
            miDelete->setEnabled((left && p.RightToLeft) || (right && p.LeftToRight));
        }
        acCopyLeftToRight->setEnabled(left);
        acCopyRightToLeft->setEnabled(right);
        acCompareFiles->setEnabled(left && right);
        for (QAction* a : {miDeleteNowLeft, miRenameNowLeft, miOpenLeft}) a->setEnabled(leftFile);
        for (QAction* a : {miDeleteNowRight, miOpenRight, miRenameNowRight}) a->setEnabled(rightFile);
        muDeleteNow->setEnabled(leftFile || rightFile);
        muRenameNow->setEnabled(leftFile || rightFile);
        acRemoveExtension->setEnabled(left || right);
    }

    if (anyRows) {
        // "Both" needs the left and the right command. With several rows the two may come from
        // different rows, and the operations pass over a side that a row lacks.
        miDeleteNowBoth->setEnabled(miDeleteNowLeft->isEnabled() && miDeleteNowRight->isEnabled());
        miRenameNowBoth->setEnabled(miRenameNowLeft->isEnabled() && miRenameNowRight->isEnabled());
        miOpenBoth->setEnabled(miOpenLeft->isEnabled() && miOpenRight->isEnabled());
        // The open, rename and delete entries of a side were enabled from the same flag, so the
        // delete entries can speak for all three submenus. This overrides the values set above: an
        // item that is a folder on the left but a file on the right had its submenus disabled
        // there and gets them back here.
        const bool open = miDeleteNowLeft->isEnabled() || miDeleteNowRight->isEnabled();
        muOpenFile->setEnabled(open);
        muRenameNow->setEnabled(open);
        muDeleteNow->setEnabled(open);
        // These are set again because the case without rows below disables them.
        for (QAction* a : {acSelectFolder, acSelectSubtree, acRemoveFromList}) a->setEnabled(true);
    } else {
        sepNow->setVisible(false);
        muDeleteNow->menuAction()->setVisible(false);
        muRenameNow->menuAction()->setVisible(false);
        // Without a row only the commands that need none stay.
        for (QAction* a : {acCompareFiles, acCopyLeftToRight, acCopyRightToLeft, acLeaveAlone, miMoveToFolder, miDelete,
                           acDelete, acRevert, acRemoveFromList, acRemoveExtension, acSelectFolder, acSelectSubtree,
                           acClearSelection, miWhyConflict, muOpenFile->menuAction(), muDeleteNow->menuAction(),
                           muRenameNow->menuAction(), miOpenLeft, miOpenRight, miOpenBoth, miDeleteNowLeft,
                           miDeleteNowRight, miDeleteNowBoth, miRenameNowLeft, miRenameNowRight, miRenameNowBoth})
            a->setEnabled(false);
        // A submenu is a widget as well as an entry in its parent menu, so the menus are disabled
        // in addition to the actions in the list above.
        muOpenFile->setEnabled(false);
        muDeleteNow->setEnabled(false);
        muRenameNow->setEnabled(false);
        for (QAction* a : {miCheckAll, miRemoveAllCheckmarks, acApplyExclusionMask, miShowFilteredItems,
                           muOpenFolder->menuAction()})
            a->setEnabled(true);
        // Opening a folder stays possible without a row, since OpenFolder then takes the base
        // folders of the profile.
        muOpenFolder->setEnabled(true);
    }
    miWhichItems->setText(WhichItems);
    miWhichItems->setEnabled(false);
    miEditPaths->setEnabled(true);
    acExpandAll->setEnabled(true);
    acCollapseAll->setEnabled(true);
}

// Needs a profile and an entry with a list of versions; PopupMenu1Popup tests both before it
// calls.
void TFSyncStatus::fillAlternateVersions(const TFileListEntry& E) {
    QStringList* versions = E.GetAlternates();
    // Sorting works on the list behind the pointer and not on a copy made here. The numbers given
    // out below are positions in the sorted order, so that order must not change before one of
    // them is used.
    versions->sort();
    const bool parenthesized = Profile->RemoveParenthesizedVersions;
    // Runs from the last version to the first and counts from 1: with three versions the entries
    // get 3, 2 and 1 and read positions 2, 1 and 0 of the list.
    for (int i = int(versions->size()); i >= 1; --i) {
        bool matches = false, kindIsMinusOne = false;
        QString caption;
        DescribeMangledName(versions->at(i - 1), E.RightTime, matches, caption, kindIsMinusOne, parenthesized, true,
                            false, E.RightSize);
        // A skipped version leaves a gap and the others keep their numbers. If 2 is skipped, the
        // entries are 3 and 1, so the place in the menu must not be used as the number.
        if (kindIsMinusOne) continue;
        QAction* a = muAlternateVersions->addAction(caption);
        a->setCheckable(true);
        a->setChecked(matches);
        a->setData(i);
        // The number is captured by value, as the loop variable is gone when the entry is chosen.
        connect(a, &QAction::triggered, this, [this, i] { ChooseAlternateVersion(i); });
    }
    muAlternateVersions->menuAction()->setVisible(true);
}

// A disabled action does not react to its key. States computed for one selection would therefore
// block keys such as F9 or F3 after the menu has closed and the selection has changed. Called when
// the menu hides and at the end of many commands; repeating it does no harm.
void TFSyncStatus::PopupMenu1EndPopup() {
    for (QAction* a : {acSelectFolder, acSelectSubtree, acCopyLeftToRight, acCopyRightToLeft, acLeaveAlone, acRevert,
                       acRemoveFromList, acHelp, acClearSelection, acSelectAll})
        a->setEnabled(true);
}

// Asking for column 0 gives one index for each selected row, so a row with many columns counts
// once. The order is that of the selection model and need not be the order on screen, which
// matters where the first item is used. An item may lack an entry, so callers test Object.
std::vector<TPreviewItem*> TFSyncStatus::SelectedItems() const {
    std::vector<TPreviewItem*> items;
    for (const QModelIndex& i : Tree->selectionModel()->selectedRows(0))
        if (TPreviewItem* item = Model->ItemOf(i)) items.push_back(item);
    return items;
}

// The current row need not be selected, and there may be none at all; callers have to expect null.
TPreviewItem* TFSyncStatus::FocusedItem() const {
    const QModelIndex i = Tree->currentIndex();
    return i.isValid() ? Model->ItemOf(i) : nullptr;
}
