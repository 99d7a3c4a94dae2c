// The synchronization preview: how the profile fills its tree, what the cells show and how they
// are coloured, the filters and their effect on the profile's answers, expanding and collapsing,
// and the modal result the run reads.
#include "preview_test_support.h"

#include "app/profile_windows.h"
#include "dialogs/preview_tree.h"
#include "dialogs/preview_window.h"
#include "dialogs/subdialog_controls.h"
#include "filesystem/display_texts.h"
#include "filesystem/file_list_entry.h"
#include "foundation/exceptions.h"
#include "foundation/settings_store.h"

#include <QHeaderView>
#include <QTextDocument>

namespace {

// Adds two shorthands to the shared fixture. Profile, Window(), Model(), Fill() and Shape(), which
// the tests below lean on, come from the support header; Shape() writes the tree as text, with a
// folder's loaded rows in brackets after its name.
class PreviewWindowTest : public TPreviewFixture {
protected:
    // A shown entry of the list; Folder is the relative folder ("" at the top).
    TFileListEntry* Add(const QString& Folder, const QString& Name, bool IsFolder, TCopyMode Mode = cmLeftToRight) {
        return AddEntry(Folder, Name, IsFolder, Mode, false);
    }

    // The column matters to the caller: expanding and collapsing go through column 0, while texts,
    // spans and fonts are read from the column under test.
    QModelIndex Cell(const TPreviewItem* Item, int Column) { return Model().IndexOf(Item, Column); }
};

// ---- Filling the tree.

TEST_F(PreviewWindowTest, TreeIsBuiltCollapsedAboveTheShownEntryLimitOrWhenTheSettingSaysSo) {
    struct Case {
        int32_t Shown;
        QString Setting;
        bool Expanded;
    };
    // The limit is inclusive: 10000 shown entries start collapsed although the setting is "0", and
    // 9999 start expanded, also with an empty setting. The setting "1" collapses even a list of
    // five.
    for (const Case& c : {Case{10000, QStringLiteral("0"), false}, Case{9999, QStringLiteral("0"), true},
                          Case{9999, QString(), true}, Case{5, QStringLiteral("1"), false}}) {
        WriteSetting(QStringLiteral("PreviewTreeCollapsed"), c.Setting, QStringLiteral("Main"));
        Window();
        // Set by hand because the list is empty. The window is kept from case to case, so
        // PopulateVisualFileList has to decide afresh on every call and not keep the previous
        // answer.
        Profile.ShownEntryCount = c.Shown;
        Profile.PopulateVisualFileList(false, false);  // an empty list: only the decision is made
        EXPECT_EQ(Model().ExpandedTree, c.Expanded) << c.Shown << " " << c.Setting.toStdString();
    }
}

// The first argument of NotifyAddShownFile is the depth of the row, and LastFolderItems keeps the
// latest folder for a depth. Once x.txt takes the place of B at depth 1, that slot must be
// cleared, or later rows of B would hang under an item that is gone.
TEST_F(PreviewWindowTest, RowSentAgainReplacesTheItemAndItsFolderSlot) {
    Add(QString(), QStringLiteral("A"), true);
    TFileListEntry* b = Add(QStringLiteral("/A"), QStringLiteral("B"), true);
    TFileListEntry* x = Add(QStringLiteral("/A"), QStringLiteral("x.txt"), false);
    TFileListEntry* deep = Add(QStringLiteral("/A/B"), QStringLiteral("deep.txt"), false);
    TProfileRunWindows& w = Profile.windows();
    Window();
    ASSERT_TRUE(w.BeginPreviewFill(true, 4));
    Profile.NotifyAddShownFile(0, (*Profile.FileList)[0], true, true);
    Profile.NotifyAddShownFile(1, b, true, true);
    // The folder B was dropped: its row comes again with the next entry.
    Profile.NotifyAddShownFile(1, x, true, true);
    // An ASSERT, since the next line indexes slot 1 and reading past the end would be undefined.
    ASSERT_GE(Model().LastFolderItems.size(), 2u);
    EXPECT_EQ(Model().LastFolderItems[1], nullptr);
    EXPECT_EQ(Model().PreviousItem->Object, x);
    // B's slot no longer leads anywhere: a file inside B has no parent and is not shown.
    Profile.NotifyAddShownFile(2, deep, true, true);
    // Two rows were produced, A and x.txt. B was replaced and deep.txt never got an item, so
    // neither counts, and nothing is cut from the end.
    w.EndPreviewFill(2, true);
    EXPECT_EQ(Shape(), QStringLiteral("A(x.txt)"));
}

TEST_F(PreviewWindowTest, LastItemBeyondTheProducedRowsIsDropped) {
    Add(QString(), QStringLiteral("A"), true);
    Add(QString(), QStringLiteral("B"), true);
    TProfileRunWindows& w = Profile.windows();
    Window();
    ASSERT_TRUE(w.BeginPreviewFill(true, 2));
    Profile.NotifyAddShownFile(0, (*Profile.FileList)[0], true, true);
    Profile.NotifyAddShownFile(1, (*Profile.FileList)[1], true, true);
    // Two rows were sent but the fill ends with one, so the surplus item at the end, B, has to
    // leave the tree again.
    w.EndPreviewFill(1, true);
    EXPECT_EQ(Shape(), QStringLiteral("A"));
}

TEST_F(PreviewWindowTest, FileWhoseFolderWasNeverAddedIsAbsent) {
    Add(QString(), QStringLiteral("A"), true);
    Add(QStringLiteral("/A"), QStringLiteral("B"), true);
    TFileListEntry* missing = Add(QStringLiteral("/A/B"), QStringLiteral("C"), true);
    TFileListEntry* file = Add(QStringLiteral("/A/B/C"), QStringLiteral("f.txt"), false);
    TProfileRunWindows& w = Profile.windows();
    Window();
    ASSERT_TRUE(w.BeginPreviewFill(true, 4));
    Profile.NotifyAddShownFile(0, (*Profile.FileList)[0], true, true);
    Profile.NotifyAddShownFile(1, (*Profile.FileList)[1], true, true);
    (void)missing;  // the depth-2 folder is never sent
    // The file is sent with depth 2 right after B at depth 1, yet it must not land under B,
    // because its own folder is /A/B/C. Leaving it out is the expected result, not moving it up to
    // the nearest known folder.
    Profile.NotifyAddShownFile(2, file, true, true);
    // The count includes the file that got no item. B must therefore survive the trimming at the
    // end of the fill.
    w.EndPreviewFill(3, true);
    EXPECT_EQ(Shape(), QStringLiteral("A(B)"));
}

TEST_F(PreviewWindowTest, UnattendedRunAddsNothing) {
    Add(QString(), QStringLiteral("a.txt"), false);
    // Has to be set before the fill, which is where the profile sends its rows; with it on, even
    // an expanded fill leaves the model empty.
    Profile.RunningUnattended = true;
    Fill(true);
    EXPECT_EQ(Model().ItemCount(), 0);
}

// A collapsed folder is given its first row alone, which is enough for the view to offer expanding
// it. The remaining rows are fetched on expansion, so code that walks the tree's items misses rows
// until then.
TEST_F(PreviewWindowTest, CollapsedFolderCarriesOneRowUntilItIsExpanded) {
    Add(QString(), QStringLiteral("A"), true);
    Add(QStringLiteral("/A"), QStringLiteral("x.txt"), false);
    Add(QStringLiteral("/A"), QStringLiteral("y.txt"), false);
    Add(QStringLiteral("/A"), QStringLiteral("S"), true);
    Add(QStringLiteral("/A/S"), QStringLiteral("z.txt"), false);
    Add(QString(), QStringLiteral("top.txt"), false);
    Fill(false);
    EXPECT_EQ(Shape(), QStringLiteral("A(x.txt),top.txt"));
    TPreviewItem* a = Model().Root().Children[0].get();
    Window().Tree->expand(Cell(a, 0));
    // Expanding A brings in y.txt and S. S stays collapsed itself and shows z.txt as its one row,
    // which here happens to be its whole content.
    EXPECT_EQ(Shape(), QStringLiteral("A(x.txt,y.txt,S(z.txt)),top.txt"));
    // A second expansion adds nothing twice.
    Window().Tree->collapse(Cell(a, 0));
    Window().Tree->expand(Cell(a, 0));
    EXPECT_EQ(Shape(), QStringLiteral("A(x.txt,y.txt,S(z.txt)),top.txt"));
}

TEST_F(PreviewWindowTest, CheckBoxesFollowTheActionAndTheDirections) {
    struct Case {
        TCopyMode Mode;
        bool TwoWay;
        bool Checked;
        bool Enabled;
    };
    // An unresolved conflict is unticked in both directions settings, but its box is locked in a
    // two-way run and free in a one-way run. An entry with cmNot is unticked too, yet can be
    // ticked.
    for (const Case& c : {Case{cmConflict, true, false, false}, Case{cmConflict, false, false, true},
                          Case{cmLeftToRight, true, true, true}, Case{cmNot, false, false, true}}) {
        // The window goes first because its items point at the entries deleted next. The list
        // holds raw pointers, so they are deleted by hand before clear(), and RowIdx is emptied
        // along with the list so that nothing from the previous case remains.
        Profile.NotifyReleasePreviewWindow();
        for (TFileListEntry* e : *Profile.FileList) delete e;
        Profile.FileList->clear();
        Profile.RowIdx.clear();
        Profile.UseCheckboxesInPreview = true;
        Profile.RightToLeft = c.TwoWay;
        Add(QString(), QStringLiteral("a.txt"), false, c.Mode);
        Fill(true);
        const TPreviewItem& item = *Model().Root().Children[0];
        EXPECT_TRUE(item.ShowCheckBox);
        EXPECT_EQ(item.Checked, c.Checked) << int(c.Mode);
        EXPECT_EQ(item.CheckEnabled, c.Enabled) << int(c.Mode);
        // The box being shown does not make it usable: ShowCheckBox is true in these cases, while
        // the checkable flag of column 1 follows CheckEnabled.
        EXPECT_EQ(bool(Model().flags(Cell(&item, 1)) & Qt::ItemIsUserCheckable), c.Enabled);
    }
}

// ---- Grid and cells.

TEST_F(PreviewWindowTest, GridHasSevenSectionsWithCaptionsAndWidths) {
    Window().PrepareGrid();
    const QStringList captions = {QString(), QStringLiteral("    Filename"), QStringLiteral("Left Date"), QStringLiteral("Size "),
                                  QStringLiteral("Action"), QStringLiteral("Right Date"), QStringLiteral("Size ")};
    // Exact widths for the columns except the two size columns, 3 and 6, where 62 is the minimum.
    const int widths[] = {50, 176, 135, 62, 56, 135, 62};
    for (int i = 0; i < PreviewColumnCount; ++i) {
        // The size columns grow where the font needs more room for the widest size.
        if (i == 3 || i == 6)
            EXPECT_GE(Window().Tree->header()->sectionSize(i), widths[i]) << i;
        else
            EXPECT_EQ(Window().Tree->header()->sectionSize(i), widths[i]) << i;
        EXPECT_EQ(Model().headerData(i, Qt::Horizontal, Qt::DisplayRole).toString(), captions[i]) << i;
    }
}

TEST_F(PreviewWindowTest, CollapsedFolderShowsOneMergedSummaryAndSplitsWhenExpanded) {
    TFileListEntry* folder = Add(QString(), QStringLiteral("A"), true);
    Add(QStringLiteral("/A"), QStringLiteral("x.txt"), false);
    FolderInfo& info = *folder->GetFolderInfo();
    // The summary is made from these totals on the folder entry, not by adding up the rows: x.txt
    // alone could not give three copies and two deletions.
    info.CountL2R = 3;
    info.BytesL2R = 1048576;
    info.CountDelete = 2;
    Fill(false);
    TPreviewItem* a = Model().Root().Children[0].get();
    // The arrow is stored as the character code 232 in a WingDings font tag. SizeToStr is called
    // for the size so that the expectation follows the program's own formatting.
    const QString summary = QStringLiteral("<html>&nbsp;Copy <font face=\"WingDings\">232</font> 3 (") +
                            SizeToStr(QString(), 1048576) +
                            QStringLiteral(")&nbsp;&nbsp;&nbsp;&nbsp;<b>Delete</b>: 2&nbsp;&nbsp;&nbsp;");
    EXPECT_EQ(Cell(a, 2).data().toString(), summary);
    // The merged cell starts at column 2 and covers five columns, 2 to 6. The covered cells report
    // -1, and an unmerged cell reports 1.
    EXPECT_EQ(Cell(a, 2).data(PreviewSpanRole).toInt(), 5);
    for (int c = 3; c <= 6; ++c) EXPECT_EQ(Cell(a, c).data(PreviewSpanRole).toInt(), -1) << c;
    QTextDocument drawn;
    drawn.setHtml(PreviewCellDocumentHtml(summary, QString()));
    // Drawing has to turn the code into a real arrow character. If the digits 232 came through as
    // text, the row would read as a number of files.
    EXPECT_TRUE(drawn.toPlainText().contains(QStringLiteral("\u2192 3"))) << drawn.toPlainText().toStdString();
    EXPECT_FALSE(drawn.toPlainText().contains(QStringLiteral("232")));

    Window().Tree->expand(Cell(a, 0));
    // Expanding switches the same row to ordinary cells and collapsing brings the summary back, so
    // the spans and texts must depend on the row's present state and not on how it was first
    // filled.
    for (int c = 2; c <= 6; ++c) EXPECT_EQ(Cell(a, c).data(PreviewSpanRole).toInt(), 1) << c;
    EXPECT_FALSE(Cell(a, 2).data().toString().contains(QStringLiteral("Copy")));
    Window().Tree->collapse(Cell(a, 0));
    EXPECT_EQ(Cell(a, 2).data().toString(), summary);
}

TEST_F(PreviewWindowTest, ActionCodesAreDrawnAsArrows) {
    struct Case {
        TCopyMode Mode;
        QString Code;
        QString Drawn;
    };
    Profile.RightToLeft = true;
    // The cell's data stays a run of three-digit codes, and the conversion for drawing splits it:
    // 236231 is read as 236 and 231 and becomes two arrows. The font role is needed as well, since
    // the code is handed to the conversion together with it.
    for (const Case& c : {Case{cmLeftToRight, QStringLiteral("232"), QStringLiteral("\u2192")},
                          Case{cmRightToLeft, QStringLiteral("231"), QStringLiteral("\u2190")},
                          Case{cmRenameLeftCopyBoth, QStringLiteral("236231"), QStringLiteral("\u21D2\u2190")}}) {
        Profile.NotifyReleasePreviewWindow();
        for (TFileListEntry* e : *Profile.FileList) delete e;
        Profile.FileList->clear();
        Profile.RowIdx.clear();
        Add(QString(), QStringLiteral("a.txt"), false, c.Mode);
        Fill(true);
        const QModelIndex action = Cell(Model().Root().Children[0].get(), 4);
        EXPECT_EQ(action.data().toString(), c.Code);
        EXPECT_EQ(action.data(PreviewFontRole).toString(), QStringLiteral("WingDings"));
        QTextDocument drawn;
        drawn.setHtml(PreviewCellDocumentHtml(action.data().toString(), action.data(PreviewFontRole).toString()));
        EXPECT_EQ(drawn.toPlainText(), c.Drawn);
    }
}

TEST_F(PreviewWindowTest, CellColoursFollowModeRowAndSide) {
    TFileListEntry* folder = Add(QString(), QStringLiteral("A"), true);
    TFileListEntry* older = Add(QStringLiteral("/A"), QStringLiteral("older.txt"), false);
    // The row number chooses the shade: in column 2 the odd row 1 expects 235 and the even row 2
    // expects 250.
    older->PreviewIndex = 1;
    // 2020, and an hour later.
    older->LeftTime = 132223104000000000LL;
    // The times count units of 100 nanoseconds, so 36000000000 of them are 3600 seconds. The left
    // file is thus an hour older than the right file it would be copied over.
    older->RightTime = 132223104000000000LL + 36000000000LL;
    older->LeftSize = 10;
    older->RightSize = 5;
    TFileListEntry* even = Add(QStringLiteral("/A"), QStringLiteral("even.txt"), false);
    even->PreviewIndex = 2;
    even->LeftTime = even->RightTime = 132223104000000000LL;
    struct Case {
        const TFileListEntry* Entry;
        int Column;
        QColor Background;
        QColor Text;
    };
    // Copying an older file over a newer one turns the date red on both sides, columns 2 and 5.
    // The sizes differ as well, 10 against 5, but the size cell keeps the dark blue, as does the
    // date of the row with equal times. The folder's column 3 and the first column take black
    // text.
    const Case cases[] = {
        {folder, 3, QColor(170, 213, 244), Qt::black},
        {older, 4, QColor(239, 239, 239), QColor(0, 0, 128)},
        {older, 2, QColor(235, 235, 235), QColor(255, 0, 0)},
        {older, 5, QColor(240, 240, 240), QColor(255, 0, 0)},
        {older, 3, QColor(237, 237, 237), QColor(0, 0, 128)},
        {older, 0, Qt::white, Qt::black},
        {even, 2, QColor(250, 250, 250), QColor(0, 0, 128)},
    };
    for (const Case& c : cases) {
        // The colours come back through the last two arguments. The call takes the entry itself,
        // so no fill is needed here.
        QColor background, text;
        Model().GetItemColors(c.Entry, c.Column, background, text);
        EXPECT_EQ(background, c.Background) << c.Entry->GetName().toStdString() << " " << c.Column;
        EXPECT_EQ(text, c.Text) << c.Entry->GetName().toStdString() << " " << c.Column;
    }
}

TEST_F(PreviewWindowTest, NamesAndRenameTargetsShowAsTheyAre) {
    // The name looks like markup on purpose. The model returns it unchanged, and the conversion
    // for drawing must keep "<b>" as characters, although the folder summary, which begins with
    // "<html>", is drawn as markup.
    TFileListEntry* odd = Add(QString(), QStringLiteral("a<b>.txt"), false);
    TFileListEntry* renamed = Add(QString(), QStringLiteral("old.txt"), false, cmRename);
    renamed->SetFlag5(true);
    renamed->SetRightExists(false);
    // For this rename entry the conflict reason carries the new name. It holds both an ampersand
    // and angle brackets, so a missing or doubled escape would show in the drawn text.
    renamed->SetConflictReason(QStringLiteral("x&<y>.txt"));
    Fill(true);
    const QModelIndex name = Cell(Model().Root().Children[0].get(), 1);
    EXPECT_EQ(name.data().toString(), QStringLiteral("a<b>.txt"));
    QTextDocument drawn;
    drawn.setHtml(PreviewCellDocumentHtml(name.data().toString(), QString()));
    EXPECT_EQ(drawn.toPlainText(), QStringLiteral("a<b>.txt"));
    (void)odd;

    const TPreviewItem& item = *Model().Root().Children[1];
    drawn.setHtml(PreviewCellDocumentHtml(Cell(&item, 2).data().toString(), QString()));
    EXPECT_TRUE(drawn.toPlainText().endsWith(QStringLiteral("RENAME TO x&<y>.txt"))) << drawn.toPlainText().toStdString();
    // The rename text starts in column 2 and runs over three columns, through the action column 4.
    EXPECT_EQ(Cell(&item, 2).data(PreviewSpanRole).toInt(), 3);
}

TEST_F(PreviewWindowTest, ShareEntryShowsTheShareDescriptionsInsteadOfDates) {
    TFileListEntry* e = Add(QString(), QStringLiteral("docs"), false);
    e->Flags |= IsShare;
    // For a share entry the sizes are not byte counts but positions, counted from 1, in the share
    // lists of their side: 1 picks the first left share and 2 the second right one, which is why
    // the list on the right begins with a share that has no remark.
    e->LeftSize = 1;
    e->RightSize = 2;
    TShareInfo502 left, other, right;
    left.Remark = QStringLiteral("Left documents");
    right.Remark = QStringLiteral("Right documents");
    Profile.LeftShareInfo = {left};
    Profile.RightShareInfo = {other, right};
    // The counts are fields of their own beside the lists, so both have to be set together.
    Profile.LeftShareInfoCount = 1;
    Profile.RightShareInfoCount = 2;
    Fill(true);
    const TPreviewItem* item = Model().Root().Children[0].get();
    EXPECT_EQ(Cell(item, 2).data().toString(), QStringLiteral("Left documents"));
    EXPECT_EQ(Cell(item, 5).data().toString(), QStringLiteral("Right documents"));
    // The description takes the date and the size column together, because the size of such an
    // entry is no figure to show.
    EXPECT_EQ(Cell(item, 2).data(PreviewSpanRole).toInt(), 2);
    EXPECT_EQ(Cell(item, 5).data(PreviewSpanRole).toInt(), 2);
    // A number beyond the side's shares shows the time as for any entry.
    e->RightSize = 3;
    EXPECT_NE(Cell(item, 5).data().toString(), QStringLiteral("Right documents"));
}

TEST(PreviewColours, MixingOverflowRaises) {
    // Step 3 of 6 is halfway: 124 + 92 * 3 / 6 = 170, the red part of the folder background
    // expected above. In the second call 255 times 2 to the 30th does not fit in 32 bits, and that
    // must raise instead of wrapping to a wrong colour.
    EXPECT_EQ(MixChannel(124, 216, 3, 6), 170);
    EXPECT_THROW(MixChannel(0, 255, 1 << 30, 6), EIntOverflow);
}

// ---- Filters and states.

TEST_F(PreviewWindowTest, OneWayExactMirrorNamesTheOtherDirectionAndFixesTheAdjustment) {
    // Set before the first Window() call, because the choices, captions and enabled groups checked
    // below are taken from the profile's options.
    Profile.ExactMirrorDeletes = true;
    TFSyncStatus& w = Window();
    EXPECT_EQ(w.rgState->ItemIndex(), 2);
    EXPECT_EQ(w.rgState->Button(3)->text(), QStringLiteral("del./mov."));
    EXPECT_FALSE(w.rgAdjustMovedFiles->isEnabled());
    EXPECT_TRUE(w.rgFilesToDelete->isEnabled());
    EXPECT_EQ(w.rgFilesToDelete->ItemIndex(), 0);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Synchronization Preview: P"));
}

// An unsaved restore has no profile name: the title names the restore and its folder instead of
// ending in ": ".
TEST_F(PreviewWindowTest, AnUnnamedRestoreNamesItselfInTheTitle) {
    Profile.Name.clear();
    // With the left-to-right direction off and the other on, the run writes to the left side, so
    // the left path is the folder the title names.
    Profile.LeftToRight = false;
    Profile.RightToLeft = true;
    Profile.RealLeftPath = QStringLiteral("/home/ann/Documents");
    EXPECT_EQ(Window().windowTitle(), QStringLiteral("Restore Preview: /home/ann/Documents"));
}

// A preview without any action says so before Start; a conflict or a copy is something to do.
TEST_F(PreviewWindowTest, APreviewWithNothingToDoSaysSo) {
    TFSyncStatus& w = Window();
    w.SetCounters(TPreviewCounters{});
    // isHidden() tells whether the label itself was hidden. isVisible() would also be false while
    // the window is not on screen, which would make the check depend on showing it.
    EXPECT_FALSE(w.lbNothingToDo->isHidden());
    EXPECT_EQ(w.lbNothingToDo->text(), QStringLiteral("Nothing to be done"));
    TPreviewCounters copying;
    copying.LeftToRight = 1;
    w.SetCounters(copying);
    EXPECT_TRUE(w.lbNothingToDo->isHidden());
    // A conflict has no counter in this test: the counters passed next are all zero again, so the
    // label can stay hidden only if SetCounters also looks at the entries of the profile. No fill
    // has taken place, so the tree cannot supply the answer.
    Add(QString(), QStringLiteral("both.txt"), false, cmConflict);
    w.SetCounters(TPreviewCounters{});
    EXPECT_TRUE(w.lbNothingToDo->isHidden());
}

TEST_F(PreviewWindowTest, ExistenceAndMovedFilesChoicesExcludeEachOther) {
    TFSyncStatus& w = Window();
    w.rgMovedFiles->SetItemIndex(1);
    w.rgExistence->SetItemIndex(2);
    // Setting the index does not run the click handler, so it is called by hand after the choice
    // is in place. The group clicked last wins, and the other one falls back to 0.
    w.ExistenceClick();
    EXPECT_EQ(w.rgMovedFiles->ItemIndex(), 0);
    w.rgMovedFiles->SetItemIndex(1);
    w.MovedFilesClick();
    EXPECT_EQ(w.rgExistence->ItemIndex(), 0);
    w.rgMovedFiles->SetItemIndex(2);
    w.MovedFilesClick();
    // Choice 2 leaves moved files out of the preview, as the answers in the next test show, so
    // there is nothing left to adjust.
    EXPECT_FALSE(w.rgAdjustMovedFiles->isEnabled());
}

TEST_F(PreviewWindowTest, ProfileAnswersFromTheFilterGroups) {
    struct Case {
        TPreviewFilterChoice Choice;
        bool LeftToRight, RightToLeft, Moved, OnlyMoved, Unaffected, OnlyMatching, Orphans, ToDelete, OnlyToDelete,
            OnlyUnaffected, AdjustOnLeft;
    };
    // The choice lists state, existence, moved files, adjustment and files to delete. The "only"
    // answers depend on more than one group: moved files 1 gives OnlyMoved with state 1 but not
    // with state 4, and files to delete 1 gives OnlyToDelete with state 1 but not with state 4.
    const Case cases[] = {
        {{0, 0, 0, 0, 0}, true, true, true, false, true, false, false, true, false, false, true},
        {{2, 1, 0, 1, 2}, true, false, true, false, false, false, true, false, false, false, false},
        {{4, 2, 1, 0, 1}, false, false, true, false, true, true, false, true, false, true, true},
        {{1, 0, 1, 0, 0}, false, false, true, true, false, false, false, true, false, false, true},
        {{1, 0, 2, 0, 1}, false, false, false, false, false, false, false, true, true, false, true},
    };
    TFSyncStatus& w = Window();
    for (const Case& c : cases) {
        // The click handlers are left out on purpose. They would reset either the existence or the
        // moved files group, and the third row needs 2 and 1 in them at the same time.
        w.rgState->SetItemIndex(c.Choice.State);
        w.rgExistence->SetItemIndex(c.Choice.Existence);
        w.rgMovedFiles->SetItemIndex(c.Choice.MovedFiles);
        w.rgAdjustMovedFiles->SetItemIndex(c.Choice.AdjustMoved);
        w.rgFilesToDelete->SetItemIndex(c.Choice.FilesToDelete);
        // One digit for each group, so that a failure names its row: the second row prints 21012.
        const auto where = c.Choice.State * 10000 + c.Choice.Existence * 1000 + c.Choice.MovedFiles * 100 +
                           c.Choice.AdjustMoved * 10 + c.Choice.FilesToDelete;
        EXPECT_EQ(Profile.EnquireShowingLeftToRightFiles(), c.LeftToRight) << where;
        EXPECT_EQ(Profile.EnquireShowingRightToLeftFiles(), c.RightToLeft) << where;
        EXPECT_EQ(Profile.EnquireShowingMovedFiles(), c.Moved) << where;
        EXPECT_EQ(Profile.EnquireShowingOnlyMovedFiles(), c.OnlyMoved) << where;
        EXPECT_EQ(Profile.EnquireShowingUnaffectedFiles(), c.Unaffected) << where;
        EXPECT_EQ(Profile.EnquireShowingOnlyMatchingFilenames(), c.OnlyMatching) << where;
        EXPECT_EQ(Profile.EnquireShowingOnlyOrphans(), c.Orphans) << where;
        EXPECT_EQ(Profile.EnquireShowingFilesToDelete(), c.ToDelete) << where;
        EXPECT_EQ(Profile.EnquireShowingOnlyFilesToDelete(), c.OnlyToDelete) << where;
        EXPECT_EQ(Profile.EnquireShowingOnlyUnaffectedFiles(), c.OnlyUnaffected) << where;
        EXPECT_EQ(Profile.EnquireAdjustingMovedFilesOnLeftSide(), c.AdjustOnLeft) << where;
        EXPECT_EQ(Profile.EnquireOnlyAdjustingMovedFiles(), c.Choice.MovedFiles == 1) << where;
    }
}

TEST_F(PreviewWindowTest, CountersLineShowsCountsAndSizes) {
    Window();
    Profile.LeftFileCountToCopy = 3;
    Profile.LeftFileBytes = 2048;
    Profile.RightFileCountToDelete = 2;
    Profile.FileCount = 5;
    Profile.TotalBytes = 4096;
    Profile.UpdateSyncStatusStatistics();
    EXPECT_EQ(Window().lbLeftToRight->text(), QStringLiteral("3 (") + SizeToStr(QString(), 2048) + u')');
    EXPECT_EQ(Window().lbDeleteR->text(), QStringLiteral("2"));
    EXPECT_EQ(Window().lbTotalFilesShown->text(),
              QStringLiteral("5 (~") + SizeToStrForStatistics(QString(), 4096) + u')');
    // TotalBytes still holds 4096 here. With no files the size in brackets is dropped altogether
    // and not shown as it stands.
    Profile.FileCount = 0;
    Profile.UpdateSyncStatusStatistics();
    EXPECT_EQ(Window().lbTotalFilesShown->text(), QStringLiteral("0"));
}

// ---- Changing the plan.

TEST_F(PreviewWindowTest, NewActionMustSuitTheEntryAndTheDirections) {
    struct Case {
        const char* What;
        bool Left, Right, TwoWay;
        TCopyMode Before, First, New, After;
        int32_t LeftDeletions;
    };
    // cmUndetermined as the outcome means that the action was refused. A file that exists only on
    // the right has nothing to copy to the right, and a left-only file may be deleted only when
    // the run also writes to the left; that accepted deletion raises the left counter to 1.
    const Case cases[] = {
        {"copy right-only to the right", false, true, false, cmRightToLeft, cmRightToLeft, cmLeftToRight, cmUndetermined, 0},
        {"delete left-only one way", true, false, false, cmLeftToRight, cmLeftToRight, cmDelete, cmUndetermined, 0},
        {"delete left-only two way", true, false, true, cmLeftToRight, cmLeftToRight, cmDelete, cmDelete, 1},
        {"revert a former conflict", true, true, true, cmConflict, cmConflict, cmLeftToRight, cmLeftToRight, 0},
    };
    for (const Case& c : cases) {
        Profile.NotifyReleasePreviewWindow();
        for (TFileListEntry* e : *Profile.FileList) delete e;
        Profile.FileList->clear();
        Profile.RowIdx.clear();
        Profile.RightToLeft = c.TwoWay;
        // The profile outlives the cases, so a deletion counted in the third one would otherwise
        // show up in the fourth.
        Profile.LeftFileCountToDelete = 0;
        TFileListEntry* e = Add(QString(), QStringLiteral("a.txt"), false, c.Before);
        e->FirstCopyMode = c.First;
        e->SetLeftExists(c.Left);
        e->SetRightExists(c.Right);
        Fill(true);
        TFSyncStatus& w = Window();
        // SetCopyingMode works on the selected rows, so without this selection the entry would
        // keep its mode.
        w.Tree->selectionModel()->select(Model().index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        w.SetCopyingMode(c.New);
        EXPECT_EQ(e->CopyMode, c.After) << c.What;
        EXPECT_EQ(Profile.LeftFileCountToDelete, c.LeftDeletions) << c.What;
    }
    // The former conflict goes back to being one.
    TFSyncStatus& w = Window();
    // This continues from the last case of the loop: its entry, window and selection are still in
    // place, and its FirstCopyMode is cmConflict, the mode that cmDefault returns to. A case added
    // after it would change what is checked here.
    w.SetCopyingMode(cmDefault);
    EXPECT_EQ((*Profile.FileList)[0]->CopyMode, cmConflict);
}

TEST_F(PreviewWindowTest, FolderActionReachesRowsNeverLoaded) {
    Add(QString(), QStringLiteral("A"), true, cmUndetermined);
    TFileListEntry* x = Add(QStringLiteral("/A"), QStringLiteral("x.txt"), false, cmNot);
    Add(QStringLiteral("/A"), QStringLiteral("S"), true, cmUndetermined);
    TFileListEntry* deep = Add(QStringLiteral("/A/S"), QStringLiteral("deep.txt"), false, cmNot);
    TFileListEntry* other = Add(QString(), QStringLiteral("other.txt"), false, cmNot);
    Fill(false);
    // Makes sure that S and deep.txt are really absent from the tree. If the fill had loaded them,
    // the test would no longer show that the action reaches entries through the list.
    ASSERT_EQ(Shape(), QStringLiteral("A(x.txt),other.txt"));
    TFSyncStatus& w = Window();
    w.Tree->selectionModel()->select(Model().index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    w.SetCopyingMode(cmLeftToRight);
    EXPECT_EQ(x->CopyMode, cmLeftToRight);
    EXPECT_EQ(deep->CopyMode, cmLeftToRight);
    EXPECT_EQ(other->CopyMode, cmNot);
    // The two files x.txt and deep.txt are counted; the folders A and S, which the action also
    // passes through, are not.
    EXPECT_EQ(Profile.LeftFileCountToCopy, 2);
}

TEST_F(PreviewWindowTest, CountingOutLowersTheTotalsByTheMeanSize) {
    TFileListEntry* e = Add(QString(), QStringLiteral("a.txt"), false, cmLeftToRight);
    e->LeftSize = 100;
    e->RightSize = 300;
    // This flag marks the entry as counted in. CountFile relies on it, so a second call with -1
    // finds nothing to take away and the totals cannot sink twice.
    e->SetActionFlags(afPreviewMark3);
    Profile.TotalBytes = 1000;
    Profile.FileCount = 4;
    Profile.LeftFileCountToCopy = 1;
    Profile.LeftFileBytes = 100;
    Profile.FileCountSelected = 1;
    Window().CountFile(e, -1, true);
    // The total falls by the mean of both sides, (100 + 300) / 2 = 200, while LeftFileBytes falls
    // by the left size, 100.
    EXPECT_EQ(Profile.TotalBytes, 800);
    EXPECT_EQ(Profile.FileCount, 3);
    EXPECT_EQ(Profile.LeftFileCountToCopy, 0);
    EXPECT_EQ(Profile.LeftFileBytes, 0);
    EXPECT_EQ(Profile.FileCountSelected, 0);
    // Counted out already: nothing more.
    Window().CountFile(e, -1, true);
    EXPECT_EQ(Profile.TotalBytes, 800);
    EXPECT_EQ(Profile.FileCountSelected, 0);
}

TEST_F(PreviewWindowTest, UntickingAFileTakesItOutOfTheRun) {
    Profile.UseCheckboxesInPreview = true;
    TFileListEntry* e = Add(QString(), QStringLiteral("a.txt"), false, cmLeftToRight);
    // The action that ticking restores. Unticking overwrites CopyMode with cmNot, so the original
    // action has to be kept apart from it.
    e->FirstCopyMode = cmLeftToRight;
    e->SetActionFlags(afPreviewMark3);
    // The counters must agree with the flag set on the entry, since unticking subtracts from them.
    Profile.FileCountSelected = 1;
    Profile.LeftFileCountToCopy = 1;
    Fill(true);
    const QModelIndex box = Model().index(0, 1);
    // The box sits in column 1, and setData with the check state role is the way a view reports a
    // click on it. SetAllCheckMarks below has to reach the same state by the other route.
    ASSERT_TRUE(Model().setData(box, Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_EQ(e->CopyMode, cmNot);
    EXPECT_EQ(Profile.FileCountSelected, 0);
    EXPECT_EQ(Profile.LeftFileCountToCopy, 0);
    ASSERT_TRUE(Model().setData(box, Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(e->CopyMode, cmLeftToRight);
    EXPECT_EQ(Profile.FileCountSelected, 1);
    Window().SetAllCheckMarks(false);
    EXPECT_EQ(e->CopyMode, cmNot);
    EXPECT_EQ(Profile.FileCountSelected, 0);
    Window().SetAllCheckMarks(true);
    EXPECT_EQ(e->CopyMode, cmLeftToRight);
    EXPECT_EQ(Profile.FileCountSelected, 1);
}

TEST_F(PreviewWindowTest, FolderBoxCarriesItsRows) {
    Profile.UseCheckboxesInPreview = true;
    Add(QString(), QStringLiteral("A"), true, cmLeftToRight);
    TFileListEntry* x = Add(QStringLiteral("/A"), QStringLiteral("x.txt"), false, cmLeftToRight);
    TFileListEntry* rightOnly = Add(QStringLiteral("/A"), QStringLiteral("r.txt"), false, cmDelete);
    // Present only on the right, with a deletion as its action: this is the row that the folder
    // may untick but not tick again.
    rightOnly->SetLeftExists(false);
    Add(QString(), QStringLiteral("E"), true, cmLeftToRight);
    for (TFileListEntry* e : {x, rightOnly}) {
        e->FirstCopyMode = e->CopyMode;
        e->SetActionFlags(afPreviewMark3);
    }
    Profile.FileCountSelected = 2;
    Fill(false);
    // Unticked, the folder takes its loaded and not yet loaded rows with it.
    ASSERT_TRUE(Model().setData(Model().index(0, 1), Qt::Unchecked, Qt::CheckStateRole));
    // Filled collapsed, A held x.txt alone. That r.txt is now in the tree shows that unticking
    // loads the missing rows first.
    EXPECT_EQ(Shape(), QStringLiteral("A(x.txt,r.txt),E"));
    EXPECT_EQ(x->CopyMode, cmNot);
    EXPECT_EQ(rightOnly->CopyMode, cmNot);
    EXPECT_EQ(Profile.FileCountSelected, 0);
    // Ticked again, only the rows of the profile's direction come back: a right-only row is not
    // the folder's to tick in a run to the right.
    ASSERT_TRUE(Model().setData(Model().index(0, 1), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(x->CopyMode, cmLeftToRight);
    EXPECT_EQ(rightOnly->CopyMode, cmNot);
    EXPECT_EQ(Profile.FileCountSelected, 1);
    // A folder on both sides with no row to change has nothing to do.
    ASSERT_TRUE(Model().setData(Model().index(1, 1), Qt::Unchecked, Qt::CheckStateRole));
    const TPreviewItem& e = *Model().Root().Children[1];
    EXPECT_FALSE(e.Checked);
    EXPECT_FALSE(e.CheckEnabled);
    EXPECT_EQ(e.Object->CopyMode, cmNot);
}

TEST_F(PreviewWindowTest, RemovedRowsLeaveTheRunAndTheList) {
    Add(QString(), QStringLiteral("A"), true, cmUndetermined);
    TFileListEntry* x = Add(QStringLiteral("/A"), QStringLiteral("x.txt"), false, cmLeftToRight);
    TFileListEntry* y = Add(QStringLiteral("/A"), QStringLiteral("y.txt"), false, cmLeftToRight);
    TFileListEntry* other = Add(QString(), QStringLiteral("other.txt"), false, cmLeftToRight);
    // Equal sizes on both sides make the mean 10 for each file, so the total of 30 stands for
    // exactly these three entries.
    for (TFileListEntry* e : {x, y, other}) {
        e->LeftSize = 10;
        e->RightSize = 10;
        e->SetActionFlags(afPreviewMark3);
    }
    Profile.FileCount = 3;
    Profile.FileCountSelected = 3;
    Profile.LeftFileCountToCopy = 3;
    Profile.TotalBytes = 30;
    Fill(true);
    TFSyncStatus& w = Window();
    // The folder and, again, one of its files: the file goes with the folder, counted once.
    w.Tree->selectionModel()->select(Model().index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    w.Tree->selectionModel()->select(Model().index(0, 0, Model().index(0, 0)),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Starting from three files and 30 bytes, A takes out x.txt and y.txt, which leaves one file
    // and 10 bytes. Counting x.txt twice, for its folder and for itself, would leave none.
    w.RemoveFromList();
    EXPECT_EQ(Shape(), QStringLiteral("other.txt"));
    // The removed entries are still read here: leaving the list takes away their rows and sets
    // their action to cmNot, but does not free the entries.
    EXPECT_EQ(x->CopyMode, cmNot);
    EXPECT_EQ(y->CopyMode, cmNot);
    EXPECT_EQ(other->CopyMode, cmLeftToRight);
    EXPECT_EQ(Profile.FileCount, 1);
    EXPECT_EQ(Profile.FileCountSelected, 1);
    EXPECT_EQ(Profile.LeftFileCountToCopy, 1);
    EXPECT_EQ(Profile.TotalBytes, 10);
    EXPECT_EQ(w.lbLeftToRight->text(), QStringLiteral("1"));
}

// ---- Selecting.

TEST_F(PreviewWindowTest, FolderAndSubtreeSelectionsGrowFromTheSelectedRow) {
    Add(QString(), QStringLiteral("A"), true);
    Add(QStringLiteral("/A"), QStringLiteral("a1.txt"), false);
    Add(QStringLiteral("/A"), QStringLiteral("a2.txt"), false);
    Add(QStringLiteral("/A"), QStringLiteral("S"), true);
    Add(QStringLiteral("/A/S"), QStringLiteral("s1.txt"), false);
    Add(QStringLiteral("/A"), QStringLiteral("a3.txt"), false);
    Add(QString(), QStringLiteral("top.txt"), false);
    Fill(true);
    struct Case {
        const char* Start;
        bool Subtree;
        QStringList Selected;
    };
    // Without the subtree option the selection grows over neighbouring files and stops at a
    // folder: a2.txt picks up a1.txt but not a3.txt, which lies beyond S. With it, a file selects
    // its parent folder and everything below, while a folder selects itself and its own content.
    const Case cases[] = {
        {"a2.txt", false, {QStringLiteral("a1.txt"), QStringLiteral("a2.txt")}},
        {"a3.txt", false, {QStringLiteral("a3.txt")}},
        {"a2.txt", true,
         {QStringLiteral("A"), QStringLiteral("a1.txt"), QStringLiteral("a2.txt"), QStringLiteral("S"), QStringLiteral("s1.txt"),
          QStringLiteral("a3.txt")}},
        {"S", true, {QStringLiteral("S"), QStringLiteral("s1.txt")}},
    };
    TFSyncStatus& w = Window();
    for (const Case& c : cases) {
        w.ClearSelection();
        // indexBelow steps through the rows as they are laid out and skips the content of
        // collapsed folders, so the list has to be filled expanded for s1.txt to be found.
        for (QModelIndex i = Model().index(0, 0); i.isValid(); i = w.Tree->indexBelow(i))
            if (Model().ItemOf(i)->Object->GetName() == QLatin1String(c.Start))
                w.Tree->selectionModel()->select(i, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        w.SelectFolderFiles(c.Subtree);
        QStringList selected;
        for (QModelIndex i = Model().index(0, 0); i.isValid(); i = w.Tree->indexBelow(i))
            if (w.Tree->selectionModel()->isRowSelected(i.row(), i.parent())) selected << Model().ItemOf(i)->Object->GetName();
        EXPECT_EQ(selected, c.Selected) << c.Start << " " << c.Subtree;
    }
    w.SelectAll();
    // Rows are counted, not cells: the two folders and five files make 7.
    EXPECT_EQ(w.Tree->selectionModel()->selectedRows().size(), 7);
    w.ClearSelection();
    EXPECT_TRUE(w.Tree->selectionModel()->selectedRows().isEmpty());
}

// ---- Expanding and collapsing.

TEST_F(PreviewWindowTest, ExpandAllGoesLevelByLevelFromTheRowLimit) {
    struct Case {
        int32_t Shown;
        bool DeepExpanded;
    };
    // From 100000 shown entries on, one call opens the top level and leaves B closed; at 99999 the
    // whole tree opens at once.
    for (const Case& c : {Case{100000, false}, Case{99999, true}}) {
        Profile.NotifyReleasePreviewWindow();
        for (TFileListEntry* e : *Profile.FileList) delete e;
        Profile.FileList->clear();
        Profile.RowIdx.clear();
        Add(QString(), QStringLiteral("A"), true);
        Add(QStringLiteral("/A"), QStringLiteral("B"), true);
        Add(QStringLiteral("/A/B"), QStringLiteral("x.txt"), false);
        Fill(true);
        // The expanded fill leaves the folders open, so they are closed first; otherwise B would
        // count as expanded in both cases.
        Window().Tree->collapseAll();
        // Raised after the fill, so the limit can be tested with three real rows.
        Profile.ShownEntryCount = c.Shown;
        TFSyncStatus& w = Window();
        w.ExpandAll();
        TPreviewItem* a = Model().Root().Children[0].get();
        TPreviewItem* b = a->Children[0].get();
        EXPECT_TRUE(w.Tree->isExpanded(Cell(a, 0))) << c.Shown;
        EXPECT_EQ(w.Tree->isExpanded(Cell(b, 0)), c.DeepExpanded) << c.Shown;
        // Both commands store their outcome under the key that decides, at the next fill, whether
        // the tree starts collapsed.
        EXPECT_EQ(ReadSetting(QStringLiteral("PreviewTreeCollapsed"), QStringLiteral("Main")), QStringLiteral("0"));
        w.CollapseAll();
        EXPECT_FALSE(w.Tree->isExpanded(Cell(a, 0)));
        EXPECT_EQ(ReadSetting(QStringLiteral("PreviewTreeCollapsed"), QStringLiteral("Main")), QStringLiteral("1"));
        // The level goes back to 0 so that a later level-by-level expansion starts at the top
        // again.
        EXPECT_EQ(w.ExpandedLevel, 0);
    }
}

// ---- The modal result.

TEST_F(PreviewWindowTest, ModalResultFollowsHowTheWindowWasLeft) {
    struct Case {
        const char* How;
        int32_t Result;
    };
    for (const Case& c : {Case{"start", 1}, Case{"cancel", 2}, Case{"system button", 2}, Case{"escape", 2}}) {
        Profile.NotifyCreateSyncPreviewWindow();
        TProfileRunWindows& w = Profile.windows();
        // The call returns 0 at once instead of waiting for the window to close. The result stays
        // 0 while it is open, and the run reads it by asking again.
        EXPECT_EQ(Profile.NotifyShowPreviewWindow(true, false), 0);
        EXPECT_EQ(Profile.EnquirePreviewModalResult(), 0) << c.How;
        const std::string how = c.How;
        if (how == "start") w.FSyncStatus->btStart->click();
        else if (how == "cancel") w.FSyncStatus->btCancel->click();
        else if (how == "system button") w.FSyncStatus->close();
        else w.FSyncStatus->reject();
        EXPECT_EQ(Profile.EnquirePreviewModalResult(), c.Result) << c.How;
    }
    Profile.NotifyReleasePreviewWindow();
    EXPECT_FALSE(Profile.windows().HasPreviewWindow());
    // Without a window the answer is 1, the same as after Start, so a caller cannot tell the two
    // apart by this value.
    EXPECT_EQ(Profile.EnquirePreviewModalResult(), 1);
}

TEST_F(PreviewWindowTest, StartedPreviewIsCancelledWhileTheServiceRunsTheProfile) {
    Profile.NotifyCreateSyncPreviewWindow();
    TProfileRunWindows& w = Profile.windows();
    // Stands in for the real query and answers yes for the fixture's profile name, P. It is in
    // place before Start is clicked, and the result then becomes 2, as after a cancel, instead of
    // 1.
    w.CheckIfServiceIsRunning = [](const QString& Name) { return Name == QStringLiteral("P"); };
    Profile.NotifyShowPreviewWindow(true, false);
    w.FSyncStatus->btStart->click();
    EXPECT_EQ(Profile.EnquirePreviewModalResult(), 2);
}

}  // namespace
