// The preview's context menu and the commands that change the plan: what the menu offers for the
// selected rows, removing rows by mask, extension or folder and storing the exclusion in the
// profile, moving, reverting, new base paths and alternate versions.
#include "preview_test_support.h"

#include <QAction>
#include <QMenu>
#include <QTimer>
#include "ui/text_dialog.h"
#include <QMouseEvent>

namespace {

// The fixture adds nothing to its base and only gives these tests a suite of their own. Most tests
// describe a plan with Add, build the tree with Fill, pick rows with Select, and then either
// prepare the context menu or trigger one of its actions. What follows is checked in three places:
// the window's texts and states, the entries' copy modes, and the profile's counts and settings.
// Answers to questions are queued in Dialogs before the action that asks, because the action runs
// to its end inside the call.
class PreviewPlanTest : public TPreviewCommandTest {};

// ---- The context menu.

TEST_F(PreviewPlanTest, MenuForOneFileFollowsItsSidesAndTheDirections) {
    // One situation of a single file, followed by what the menu must show for it. What is printed
    // with a failure, as all rows run through the same checks.
    struct Case {
        const char* What;
        bool Left, Right, TwoWay;
        QString Deletion;
        bool DeletionEnabled, CopyRight, CopyLeft, Compare, DeleteNowLeft, DeleteNowRight;
    };
    // Copying needs the file on the side copied from, comparing needs both sides, and deleting now
    // needs the side concerned. The planned deletion differs: it is unavailable only for a file
    // that exists just on the left in a one-way profile.
    const Case cases[] = {
        {"left only, one way", true, false, false, QStringLiteral("DELETE File"), false, true, false, false, true, false},
        {"right only, one way", false, true, false, QStringLiteral("DELETE File From Right Side"), true, false, true, false,
         false, true},
        {"both, two way", true, true, true, QStringLiteral("DELETE File From Both Sides"), true, true, true, true, true, true},
        {"left only, two way", true, false, true, QStringLiteral("DELETE File From Left Side"), true, true, false, false,
         true, false},
    };
    for (const Case& c : cases) {
        // Each round starts from an empty list. The preview has to let go first, because the
        // tree's items point at the entries through Object and the next line deletes them.
        Profile.NotifyReleasePreviewWindow();
        for (TFileListEntry* e : *Profile.FileList) delete e;
        // The list still holds the deleted pointers here, so it must be emptied before anything
        // walks it again.
        Profile.FileList->clear();
        Profile.RowIdx.clear();
        Profile.RightToLeft = c.TwoWay;
        TFileListEntry* e = Add(QString(), QStringLiteral("a.txt"), false);
        // The sides are set before Fill, so the rows and the counts are built from the final state
        // of the entry.
        e->SetLeftExists(c.Left);
        e->SetRightExists(c.Right);
        Fill(true);
        Select({QStringLiteral("a.txt")});
        // The window is fetched anew in every round, after the release above, and no reference is
        // carried over from the round before.
        TFSyncStatus& w = Window();
        // This call prepares texts and states without opening the menu, so the test needs neither
        // a click nor an event loop.
        w.PopupMenu1Popup();
        EXPECT_EQ(w.WhichItems, QStringLiteral("a.txt")) << c.What;
        EXPECT_EQ(w.miWhichItems->text(), QStringLiteral("a.txt")) << c.What;
        EXPECT_FALSE(w.miWhichItems->isEnabled());
        EXPECT_EQ(w.miDelete->text(), c.Deletion) << c.What;
        EXPECT_EQ(w.miDelete->isEnabled(), c.DeletionEnabled) << c.What;
        EXPECT_EQ(w.acCopyLeftToRight->isEnabled(), c.CopyRight) << c.What;
        EXPECT_EQ(w.acCopyRightToLeft->isEnabled(), c.CopyLeft) << c.What;
        EXPECT_EQ(w.acCompareFiles->isEnabled(), c.Compare) << c.What;
        EXPECT_EQ(w.miDeleteNowLeft->isEnabled(), c.DeleteNowLeft) << c.What;
        EXPECT_EQ(w.miDeleteNowRight->isEnabled(), c.DeleteNowRight) << c.What;
        // Deleting both at once needs both single deletions, which of the four rows only "both,
        // two way" fulfils.
        EXPECT_EQ(w.miDeleteNowBoth->isEnabled(), c.DeleteNowLeft && c.DeleteNowRight) << c.What;
        EXPECT_EQ(w.muDeleteNow->title(), QStringLiteral("Delete a.txt Now")) << c.What;
        EXPECT_EQ(w.muRenameNow->title(), QStringLiteral("Rename a.txt Now")) << c.What;
        EXPECT_TRUE(w.acCopyLeftToRight->isChecked()) << c.What;
        EXPECT_FALSE(w.acLeaveAlone->isChecked()) << c.What;
        EXPECT_EQ(w.acRemoveExtension->text(), QStringLiteral("Remove From List All Files With This Extension..."));
        // Closing the menu gives the shortcuts back whatever it showed.
        w.PopupMenu1EndPopup();
        // In the two left-only rows this action was disabled a moment ago, so there the check
        // proves that ending the menu enabled it again. If it stayed disabled, its shortcut would
        // be dead for whichever row is selected next.
        EXPECT_TRUE(w.acCopyRightToLeft->isEnabled()) << c.What;
    }
}

// The same window goes through four selections in turn: two files, one file, a folder and nothing.
// Each preparation must therefore overwrite what the one before it left behind.
TEST_F(PreviewPlanTest, MenuForSeveralRowsAndForNone) {
    TFileListEntry* a = Add(QString(), QStringLiteral("a.txt"), false, cmMove);
    // For a planned move the conflict reason carries the target folder, and the menu text is made
    // from it.
    a->SetConflictReason(QStringLiteral("/Target"));
    TFileListEntry* b = Add(QString(), QStringLiteral("b.txt"), false, cmMove);
    b->SetConflictReason(QStringLiteral("/Other"));
    // With its left side gone, b differs from a, yet the deletion text for the pair still names
    // both sides.
    b->SetLeftExists(false);
    Add(QString(), QStringLiteral("F"), true, cmUndetermined);
    Fill(true);
    TFSyncStatus& w = Window();

    Select({QStringLiteral("a.txt"), QStringLiteral("b.txt")});
    w.PopupMenu1Popup();
    EXPECT_EQ(w.WhichItems, QStringLiteral("2 Items"));
    EXPECT_EQ(w.muDeleteNow->title(), QStringLiteral("Delete Now (2 Items)"));
    EXPECT_EQ(w.muRenameNow->title(), QStringLiteral("Rename Now (2 Items)"));
    // The two targets differ, so no single folder can be named. With a.txt alone the text becomes
    // "Target", without the leading slash of "/Target".
    EXPECT_EQ(w.miMoveToFolder->text(), QStringLiteral("&Move to other folders"));
    EXPECT_TRUE(w.miMoveToFolder->isEnabled());
    EXPECT_TRUE(w.miMoveToFolder->isChecked());
    EXPECT_FALSE(w.acLeaveAlone->isChecked());
    EXPECT_EQ(w.miDelete->text(), QStringLiteral("DELETE Files From Both Sides"));
    EXPECT_TRUE(w.acClearSelection->isEnabled());

    Select({QStringLiteral("a.txt")});
    w.PopupMenu1Popup();
    EXPECT_EQ(w.miMoveToFolder->text(), QStringLiteral("&Move to folder: Target"));
    EXPECT_TRUE(w.miMoveToFolder->isEnabled());
    EXPECT_FALSE(w.acClearSelection->isEnabled());

    Select({QStringLiteral("F")});
    w.PopupMenu1Popup();
    EXPECT_EQ(w.acRemoveExtension->text(), QStringLiteral("Remove This Folder from Profile..."));
    EXPECT_FALSE(w.muDeleteNow->isEnabled());
    // The folder has no move target, so the item falls back to its bare text and is disabled.
    EXPECT_EQ(w.miMoveToFolder->text(), QStringLiteral("&Move"));
    EXPECT_FALSE(w.miMoveToFolder->isEnabled());

    // In Qt this clears the current index as well as the selection, so no row remains for the menu
    // to fall back on.
    w.Tree->selectionModel()->clear();
    w.PopupMenu1Popup();
    EXPECT_FALSE(w.muDeleteNow->menuAction()->isVisible());
    EXPECT_FALSE(w.muRenameNow->menuAction()->isVisible());
    EXPECT_FALSE(w.acCompareFiles->isEnabled());
    EXPECT_FALSE(w.acCopyLeftToRight->isEnabled());
    // Commands that concern the whole list, not particular rows, stay available without a
    // selection.
    EXPECT_TRUE(w.muOpenFolder->menuAction()->isEnabled());
    EXPECT_TRUE(w.acApplyExclusionMask->isEnabled());
    EXPECT_TRUE(w.miEditPaths->isEnabled());
    // The caption is not rewritten when nothing is selected, so it still shows the folder from the
    // previous preparation.
    EXPECT_EQ(w.miWhichItems->text(), QStringLiteral("F"));
    EXPECT_FALSE(w.miCheckAll->isVisible());
}

// WhyConflict has three answers, and the test reaches each in turn: the stored reason, a conflict
// without a reason, and no conflict at all. The boxes accumulate in Dialogs, hence the rising
// index.
TEST_F(PreviewPlanTest, RevertedConflictNoLongerOffersItsReason) {
    Profile.RightToLeft = true;
    TFileListEntry* e = Add(QString(), QStringLiteral("a.txt"), false, cmConflict);
    e->SetConflictReason(QStringLiteral("Changed on both sides"));
    Fill(true);
    Select({QStringLiteral("a.txt")});
    TFSyncStatus& w = Window();
    w.PopupMenu1Popup();
    EXPECT_TRUE(w.miWhyConflict->isVisible());
    w.WhyConflict();
    EXPECT_EQ(Dialogs.Boxes.value(0), QStringLiteral("Changed on both sides"));

    w.acCopyLeftToRight->trigger();
    EXPECT_EQ(e->CopyMode, cmLeftToRight);
    EXPECT_TRUE(w.acCopyLeftToRight->isChecked());
    // Reverting restores the planned mode but not the reason, which is gone once another direction
    // has been chosen. The entry is a conflict again with nothing to explain it.
    w.acRevert->trigger();
    EXPECT_EQ(e->CopyMode, cmConflict);
    EXPECT_FALSE(w.miWhyConflict->isVisible());
    w.WhyConflict();
    EXPECT_EQ(Dialogs.Boxes.value(1), QStringLiteral("Unknown reason."));
    // The mode is set directly, past the window's actions, just to reach the last answer.
    e->CopyMode = cmLeftToRight;
    w.WhyConflict();
    EXPECT_EQ(Dialogs.Boxes.value(2), QStringLiteral("No conflict."));
}

// The entry starts undetermined but already carries a target, so choosing the move needs no
// question about the folder.
TEST_F(PreviewPlanTest, MoveGoesBackToThePlannedFolderAndDeleteOffersItsFilter) {
    TFileListEntry* e = Add(QString(), QStringLiteral("a.txt"), false, cmUndetermined);
    e->SetConflictReason(QStringLiteral("/Target"));
    Fill(true);
    Select({QStringLiteral("a.txt")});
    TFSyncStatus& w = Window();
    w.miMoveToFolder->trigger();
    EXPECT_EQ(e->CopyMode, cmMove);
    EXPECT_TRUE(w.miMoveToFolder->isChecked());
    // This must hold before the deletion is chosen, otherwise finding the filter enabled
    // afterwards would prove nothing.
    ASSERT_FALSE(w.rgFilesToDelete->isEnabled());
    w.acDelete->trigger();
    EXPECT_EQ(e->CopyMode, cmDelete);
    EXPECT_TRUE(w.rgFilesToDelete->isEnabled());
    EXPECT_EQ(w.rgFilesToDelete->ItemIndex(), 0);
}

TEST_F(PreviewPlanTest, DraggingSelectsExactlyTheRowsFromItsStartToThePointer) {
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) Add(QString(), QString::fromLatin1(name), false);
    Fill(true);
    TFSyncStatus& w = Window();
    w.resize(900, 700);
    w.show();
    QWidget* viewport = w.Tree->viewport();
    // Rows are counted from one over the whole tree, and the centre of a row keeps the pointer
    // clear of its edges.
    const auto at = [&](int Row) { return w.Tree->visualRect(w.RowAtAbsolute(Row)).center(); };
    // A move event names no button of its own and reports the held ones in Buttons, while press
    // and release name the left one. sendEvent delivers at once, so the selection can be checked
    // on the next line.
    const auto send = [&](QEvent::Type Type, int Row, Qt::MouseButtons Buttons) {
        const QPointF local = at(Row);
        QMouseEvent e(Type, local, viewport->mapToGlobal(local), Type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      Buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &e);
    };
    // The rows are read in list order, so the result does not depend on the direction of the drag.
    const auto selected = [&] {
        QStringList names;
        for (int r = 1; r <= 5; ++r)
            if (w.Tree->selectionModel()->isRowSelected(w.RowAtAbsolute(r).row(), QModelIndex()))
                names << Model().ItemOf(w.RowAtAbsolute(r))->Object->GetName();
        return names.join(u',');
    };
    send(QEvent::MouseButtonPress, 2, Qt::LeftButton);
    EXPECT_EQ(w.MouseDownItemAbsoluteIndexOneBased, 2);
    // The pointer jumps from row 2 to row 4 with no event on row 3. That c.txt is selected all the
    // same shows that the range is computed from its two ends, not gathered from the rows touched.
    send(QEvent::MouseMove, 4, Qt::LeftButton);
    EXPECT_EQ(selected(), QStringLiteral("b.txt,c.txt,d.txt"));
    EXPECT_EQ(w.DraggingFrom, 2);
    EXPECT_EQ(w.DraggedTo, 4);
    // Rows passed over and left again are no longer selected.
    send(QEvent::MouseMove, 1, Qt::LeftButton);
    // The start stays at row 2 while the pointer is now above it, so the range turns round to rows
    // 1 to 2 and drops c.txt and d.txt.
    EXPECT_EQ(selected(), QStringLiteral("a.txt,b.txt"));
    send(QEvent::MouseButtonRelease, 1, Qt::NoButton);
    // Zero can stand for "no drag" because rows are counted from one.
    EXPECT_EQ(w.DraggingFrom, 0);
    EXPECT_EQ(w.DraggedTo, 0);
    // The ends may come in either order: 5 and 3 select rows 3 to 5.
    w.SelectRowRange(5, 3);
    EXPECT_EQ(selected(), QStringLiteral("c.txt,d.txt,e.txt"));
}

TEST_F(PreviewPlanTest, MenuOpensFromItsButtonAndFilteredItemsAreListed) {
    Add(QString(), QStringLiteral("a.txt"), false);
    Fill(true);
    TFSyncStatus& w = Window();
    w.show();
    EXPECT_FALSE(w.miShowFilteredItems->isVisible());
    // The item's visibility is settled when the window is shown, so the window is hidden and shown
    // again around the change to the list.
    w.hide();
    Profile.FilteredItems = std::make_unique<QStringList>(QStringList{QStringLiteral("/x/skipped.txt"), QStringLiteral("/y")});
    w.show();
    EXPECT_TRUE(w.miShowFilteredItems->isVisible());
    w.btMenu->click();
    EXPECT_TRUE(w.PopupMenu1->isVisible());
    EXPECT_EQ(w.miWhichItems->text(), w.WhichItems);
    w.PopupMenu1->close();

    QString caption, text;
    // Triggering the item blocks while the modal dialog is open, so the visit to the dialog is
    // queued beforehand and runs inside the dialog's own event loop. It copies the texts out and
    // then closes the dialog, which lets the trigger return. If no such dialog is active, both
    // strings stay empty and the checks below fail.
    QTimer::singleShot(0, [&] {
        auto* shown = dynamic_cast<TFShowStuff*>(QApplication::activeModalWidget());
        if (!shown) return;
        caption = shown->windowTitle();
        text = shown->Memo1->toPlainText();
        shown->reject();
    });
    w.miShowFilteredItems->trigger();
    EXPECT_EQ(caption, QStringLiteral("Filtered Items (skipped by a filter, not by a mask)"));
    EXPECT_EQ(text, QStringLiteral("/x/skipped.txt\n/y"));
}

// ---- Removing by mask, extension or folder.

TEST_F(PreviewPlanTest, ExtensionsAndFoldersAreStoredOnceAsExclusions) {
    // The .tmp files lie at three depths, next to files that must survive, so a removal that
    // looked only at the top level or at loaded rows would be noticed.
    Add(QString(), QStringLiteral("A"), true, cmUndetermined);
    Add(QStringLiteral("/A"), QStringLiteral("inner.tmp"), false);
    Add(QStringLiteral("/A"), QStringLiteral("S"), true, cmUndetermined);
    TFileListEntry* deep = Add(QStringLiteral("/A/S"), QStringLiteral("deep.tmp"), false);
    TFileListEntry* keep = Add(QStringLiteral("/A/S"), QStringLiteral("keep.txt"), false);
    Add(QString(), QStringLiteral("x.tmp"), false);
    Add(QString(), QStringLiteral("y.log"), false);
    Add(QString(), QStringLiteral("z.tmp"), false);
    Add(QString(), QStringLiteral("B"), true, cmUndetermined);
    Add(QStringLiteral("/B"), QStringLiteral("b.txt"), false);
    // This text stands for an empty list of masks. The first stored exclusion replaces it instead
    // of being appended to it.
    Profile.StoredExcludeFileMasks = QStringLiteral("(none)");
    const int32_t before = Profile.FileCount;
    // The folders are left collapsed on purpose, which is the state the remarks on the remaining
    // rows depend on.
    Fill(false);
    TFSyncStatus& w = Window();

    Select({QStringLiteral("x.tmp")});
    Dialogs.BoxAnswers = {IDYES};
    w.acRemoveExtension->trigger();
    EXPECT_EQ(Dialogs.Boxes.value(0), QStringLiteral("Store the exclusion of \".tmp\" in the profile?"));
    EXPECT_EQ(Profile.StoredExcludeFileMasks, QStringLiteral("*.tmp"));
    // Every .tmp file goes, also those in folders never loaded into the tree.
    // A row under a folder still collapsed stays in the tree until the folder is filled again.
    EXPECT_EQ(Shape(), QStringLiteral("A(inner.tmp),y.log,B(b.txt)"));
    // The tree cannot show this file, so its entry is asked directly. Removal sets the mode to
    // cmNot and leaves the entry in place, so the pointer stays usable.
    EXPECT_EQ(deep->CopyMode, cmNot);
    EXPECT_EQ(keep->CopyMode, cmLeftToRight);
    // The four are inner.tmp, deep.tmp, x.tmp and z.tmp.
    EXPECT_EQ(Profile.FileCount, before - 4);

    Select({QStringLiteral("y.log")});
    Dialogs.BoxAnswers = {IDYES};
    w.acRemoveExtension->trigger();
    EXPECT_EQ(Profile.StoredExcludeFileMasks, QStringLiteral("*.tmp;*.log"));

    // The same extension a second time, again answered with yes: the rows go, but the stored masks
    // must not gain a second "*.tmp".
    Add(QString(), QStringLiteral("again.tmp"), false);
    Fill(true);
    Select({QStringLiteral("again.tmp")});
    Dialogs.BoxAnswers = {IDYES};
    w.acRemoveExtension->trigger();
    EXPECT_EQ(Profile.StoredExcludeFileMasks, QStringLiteral("*.tmp;*.log"));

    Select({QStringLiteral("B")});
    Dialogs.BoxAnswers = {IDYES};
    w.acRemoveExtension->trigger();
    // The same action on a folder stores its path, on a line of its own after the file masks,
    // where extensions are joined by semicolons.
    EXPECT_EQ(Profile.StoredExcludeFileMasks, QStringLiteral("*.tmp;*.log\r\n/B"));
    EXPECT_FALSE(Shape().contains(QStringLiteral("B(")));

    // What was stored is in the profile's saved settings too.
    TWindowsTestProfile reread;
    ASSERT_TRUE(reread.ReadFromRegistry(false, false));
    EXPECT_EQ(reread.StoredExcludeFileMasks, Profile.StoredExcludeFileMasks);
}

TEST_F(PreviewPlanTest, NewExclusionMaskRemovesMatchingRowsWithoutStoringOnNo) {
    Add(QString(), QStringLiteral("A"), true, cmUndetermined);
    TFileListEntry* inner = Add(QStringLiteral("/A"), QStringLiteral("old.bak"), false);
    TFileListEntry* other = Add(QStringLiteral("/A"), QStringLiteral("new.txt"), false);
    TFileListEntry* top = Add(QString(), QStringLiteral("top.bak"), false);
    Profile.StoredExcludeFileMasks = QStringLiteral("(none)");
    // With the folder opened, its rows are in the tree, so the removal of old.bak can be seen in
    // the shape as well as in the entry.
    Fill(true);
    TFSyncStatus& w = Window();
    // Cancelled, and then an empty mask: nothing happens.
    w.acApplyExclusionMask->trigger();
    Dialogs.Inputs = {QStringLiteral("   ")};
    w.acApplyExclusionMask->trigger();
    EXPECT_TRUE(Dialogs.Boxes.isEmpty());
    Dialogs.Inputs = {QStringLiteral(" *.bak ")};
    // Answering no only declines the storing; the matching rows are removed all the same.
    Dialogs.BoxAnswers = {IDNO};
    w.acApplyExclusionMask->trigger();
    // The index is 2 because the cancelled and the blank attempt each asked once before.
    EXPECT_EQ(Dialogs.InputPrompts.value(2), QStringLiteral("Specify an exclusion mask to apply:"));
    EXPECT_EQ(Dialogs.Boxes.value(0), QStringLiteral("Store the exclusion of \"*.bak\" in the profile?"));
    EXPECT_EQ(Shape(), QStringLiteral("A(new.txt)"));
    EXPECT_EQ(inner->CopyMode, cmNot);
    EXPECT_EQ(top->CopyMode, cmNot);
    EXPECT_EQ(other->CopyMode, cmLeftToRight);
    EXPECT_EQ(Profile.StoredExcludeFileMasks, QStringLiteral("(none)"));
    // Of three files to copy, old.bak and top.bak are taken out, which leaves new.txt.
    EXPECT_EQ(Profile.LeftFileCountToCopy, 1);
}

// Matching works on the entry alone, so no tree is filled. An extension is compared without regard
// to case, so ".txt" finds "Report.TXT", but it does not apply to a folder that happens to be
// called "dir.txt". Other masks may match the name or the folder the file lies in.
TEST_F(PreviewPlanTest, MaskMatchesNamesPathsAndExtensions) {
    TFileListEntry* file = Add(QStringLiteral("/A"), QStringLiteral("Report.TXT"), false);
    TFileListEntry* folder = Add(QString(), QStringLiteral("dir.txt"), true);
    struct Case {
        const TFileListEntry* Entry;
        QString Mask;
        bool IsExtension, Matches;
    };
    const Case cases[] = {
        {file, QStringLiteral(".txt"), true, true},   {file, QStringLiteral(".doc"), true, false},
        {folder, QStringLiteral(".txt"), true, false}, {file, QStringLiteral("*.txt"), false, true},
        {file, QStringLiteral("/A"), false, true},    {file, QStringLiteral("/B"), false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Window().MatchesRemovalMask(c.Entry, c.Mask, c.IsExtension), c.Matches)
            << c.Entry->GetName().toStdString() << " " << c.Mask.toStdString();
}

TEST_F(PreviewPlanTest, RemovingOneItemCountsItOut) {
    TFileListEntry* a = Add(QString(), QStringLiteral("a.txt"), false);
    Add(QString(), QStringLiteral("F"), true, cmUndetermined);
    TFileListEntry* f = Add(QStringLiteral("/F"), QStringLiteral("f.txt"), false);
    Fill(true);
    TFSyncStatus& w = Window();
    w.RemoveOneItem(Model().Root().Children[0].get(), true);
    EXPECT_EQ(a->CopyMode, cmNot);
    // The first mode is overwritten along with the current one, so the entry no longer carries its
    // former plan.
    EXPECT_EQ(a->FirstCopyMode, cmNot);
    EXPECT_EQ(Profile.FileCount, 1);
    // After the first removal the folder has moved up to index 0. Removing it takes f.txt along,
    // and the count falls from 1 to 0 because folders are not counted as files.
    w.RemoveOneItem(Model().Root().Children[0].get(), true);
    EXPECT_EQ(f->CopyMode, cmNot);
    EXPECT_EQ(Shape(), QString());
    EXPECT_EQ(Profile.FileCount, 0);
    EXPECT_EQ(Profile.LeftFileCountToCopy, 0);
}

// ---- Base paths and versions.

TEST_F(PreviewPlanTest, EditPathsChangesOnlyTheSideThatChanged) {
    TFileListEntry* a = Add(QString(), QStringLiteral("a.txt"), false);
    Profile.ThisLeftPath = QStringLiteral("/left");
    Profile.ThisRightPath = QStringLiteral("/right");
    Fill(true);
    TFSyncStatus& w = Window();
    // The answers are used in the order of the questions, left before right. The left one repeats
    // the present path and so changes nothing; the right one is trimmed before use.
    Dialogs.Inputs = {QStringLiteral("/left"), QStringLiteral(" /elsewhere ")};
    w.miEditPaths->trigger();
    EXPECT_EQ(Dialogs.InputPrompts,
              (QStringList{QStringLiteral("Change Left Path For All Files"), QStringLiteral("Change Right Path For All Files")}));
    EXPECT_EQ(Profile.ThisLeftPath, QStringLiteral("/left"));
    EXPECT_EQ(a->GetLeftAW(), QStringLiteral("/left"));
    EXPECT_EQ(Profile.ThisRightPath, QStringLiteral("/elsewhere"));
    EXPECT_EQ(a->GetRightAW(), QStringLiteral("/elsewhere"));
    EXPECT_EQ(w.lbRightBaseFolder->text(), QStringLiteral("/elsewhere"));
    // Comparing with the whole mask demands that both bits are set; a mere test for non-zero would
    // pass with one of them.
    EXPECT_EQ(a->Flags2 & 0x10000040u, 0x10000040u);
    EXPECT_FALSE(Profile.RightIsFTP);
    // Cancelled on the left: the right side is not asked.
    Dialogs.InputPrompts.clear();
    // No answers are left, so the first question counts as cancelled. The prompts were emptied
    // just before, which makes the count of 1 belong to this run alone.
    w.miEditPaths->trigger();
    EXPECT_EQ(Dialogs.InputPrompts.size(), 1);
}

TEST_F(PreviewPlanTest, ChosenAlternateVersionBecomesTheRightItem) {
    TFileListEntry* a = Add(QString(), QStringLiteral("a.txt"), false);
    a->RightSize = 10;
    a->RightTime = 132223104000000000LL;
    // The names are given in the wrong order on purpose, so that the sorting shows in the result.
    a->SetAlternates(new QStringList{QStringLiteral("a (2).txt"), QStringLiteral("a (1).txt")});
    Profile.RemoveParenthesizedVersions = true;
    Fill(true);
    Select({QStringLiteral("a.txt")});
    TFSyncStatus& w = Window();
    w.PopupMenu1Popup();
    EXPECT_TRUE(w.muAlternateVersions->menuAction()->isVisible());
    // A wrong number of actions must end the test here, since the next check reads the first one
    // without looking.
    ASSERT_EQ(w.muAlternateVersions->actions().size(), 2);
    // Sorted, and offered from the last.
    EXPECT_EQ(w.muAlternateVersions->actions()[0]->data().toInt(), 2);
    // Choices count from one in the sorted list, so 2 means "a (2).txt"; in the order given above
    // it would have been "a (1).txt".
    w.ChooseAlternateVersion(2);
    EXPECT_EQ(a->GetRightName(), QStringLiteral("a (2).txt"));
    EXPECT_EQ(a->RightStoredSize, -2);
    // A number past the end of the two versions is ignored, and the earlier choice stands.
    w.ChooseAlternateVersion(3);
    EXPECT_EQ(a->GetRightName(), QStringLiteral("a (2).txt"));
}

}  // namespace
