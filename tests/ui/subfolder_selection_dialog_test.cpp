// The subfolder selection dialog over two local sides: the selection text it gives, the "&All"
// cycle, OK's warning, the old text form, "Selected Files...", the context menu, matching folders
// and a side that cannot be read.
#include "prep/prep_test_profile.h"
#include "selection_test_support.h"
#include "ui/controls.h"
#include "ui/file_explorer_list.h"
#include "ui/file_selection_dialog.h"
#include "ui/folder_tree.h"
#include "ui/subfolder_selection_dialog.h"

#include <QAction>
#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Holds one profile with two local folders and the dialog over them. SetUp fills the disk and the
// profile; a test then calls Prepare, which loads the trees without showing the dialog, and works
// on nodes, buttons or the menu directly. Only tests that need OK or the file dialog run a modal
// loop.
class SubfolderSelectionDialog : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        left_ = root_.path() + QStringLiteral("/b");
        right_ = root_.path() + QStringLiteral("/r");
        // A is the one folder name on both sides; B, Docs and C have no partner. A also holds two
        // files and a subfolder, for the tests of those choices.
        MakeItems(left_, {"A/A1/", "A/a1.txt", "A/a2.txt", "B/", "Docs/", "f.txt"});
        MakeItems(right_, {"A/", "C/"});
        profile_.RealLeftPath = left_;
        profile_.RealRightPath = right_;
        profile_.Subfolders = true;
        dlg_.Profile = &profile_;
        dlg_.FileDialog = &files_;
    }
    bool Prepare(const QString& Initial) {
        dlg_.InitialSelections = Initial;
        return dlg_.PrepareShow();
    }
    static TdhcTreeNodeW* N(TDhCheckFolderBase* T, const QString& Path) {
        return T->Node(T->FindNodeInTreeView(Path, true, false));
    }
    TdhcTreeNodeW* L(const QString& Rel) { return N(dlg_.cfLeft, left_ + u'/' + Rel); }
    TdhcTreeNodeW* R(const QString& Rel) { return N(dlg_.cfRight, right_ + u'/' + Rel); }

    // Members are built in this order and destroyed in reverse, so the application object exists
    // before the dialogs, and the host and profile outlive them.
    bool app_ = (TestApplication(), true);
    TScopedHost host_;
    QTemporaryDir root_;
    QString left_, right_;
    TTestPrep profile_;
    TFAdvSelectFiles files_;
    TFAdvSelectItems dlg_;
};

TEST_F(SubfolderSelectionDialog, TheSelectionTextOfBothTrees) {
    ASSERT_TRUE(Prepare(QString()));
    ASSERT_TRUE(dlg_.cfLeft && dlg_.cfRight);
    // Left entries come before the "/" and right entries after it, so no checks at all leaves the
    // separator alone.
    EXPECT_EQ(dlg_.GetItems(), QStringLiteral("/"));
    dlg_.cfLeft->CheckFolder(L(QStringLiteral("A")), true, false);
    dlg_.cfLeft->CheckFolder(L(QStringLiteral("Docs")), false, false);
    // With true, CheckFolder takes the subfolders in and the entry ends in "*"; with false it is
    // the bare path. Entry's backslashes keep the "/" free to part the sides.
    const QString leftText = EntriesToCommaText({Entry(left_ + QStringLiteral("/A*")), Entry(left_ + QStringLiteral("/Docs"))});
    EXPECT_EQ(dlg_.GetItems(), leftText + u'/');
    dlg_.cfLeft->ClearAllChecks();
    dlg_.cfRight->CheckFolder(R(QStringLiteral("C")), false, false);
    EXPECT_EQ(dlg_.GetItems(), u'/' + EntriesToCommaText({Entry(right_ + QStringLiteral("/C"))}));
    // Everything on one side, nothing on the other: "*", either way round.
    dlg_.btNone->click();
    dlg_.cfLeft->SetAllChecks();
    EXPECT_EQ(dlg_.GetItems(), QStringLiteral("*"));
    dlg_.cfLeft->ClearAllChecks();
    dlg_.cfRight->SetAllChecks();
    EXPECT_EQ(dlg_.GetItems(), QStringLiteral("*"));
    // A text with a blank is quoted in the comma text and read back whole.
    EXPECT_EQ(CommaTextToEntries(EntriesToCommaText({QStringLiteral("\\a b*"), QStringLiteral("\\c")})),
              QStringList({QStringLiteral("\\a b*"), QStringLiteral("\\c")}));
}

TEST_F(SubfolderSelectionDialog, AStartingTextIsShownAndAStarShowsNothing) {
    const QString text = EntriesToCommaText({Entry(left_ + QStringLiteral("/A*"))}) + u'/' +
                         EntriesToCommaText({Entry(right_ + QStringLiteral("/C"))});
    ASSERT_TRUE(Prepare(text));
    // State 5 is all files with all subfolders, from "A*"; state 6 is all files without
    // subfolders, from the plain "C".
    EXPECT_EQ(L(QStringLiteral("A"))->StateIndex(), 5);
    EXPECT_EQ(R(QStringLiteral("C"))->StateIndex(), 6);
    EXPECT_EQ(dlg_.GetItems(), text);
    dlg_.CleanUp();
    // A star checks nothing, so reading the text back gives "/" and not the star.
    ASSERT_TRUE(Prepare(QStringLiteral("*")));
    EXPECT_TRUE(dlg_.cfLeft->NoneSelected());
    EXPECT_TRUE(dlg_.cfRight->NoneSelected());
    EXPECT_EQ(dlg_.GetItems(), QStringLiteral("/"));
}

TEST_F(SubfolderSelectionDialog, AllCyclesLeftRightNothing) {
    ASSERT_TRUE(Prepare(QString()));
    // Each row is the state after one more click, starting from nothing checked. Testing none as
    // well as all shows that the side being left is cleared, not just partly unchecked.
    struct Step {
        bool leftAll, rightAll, leftNone, rightNone;
    } steps[] = {{true, false, false, true}, {false, true, true, false}, {false, false, true, true}};
    for (const auto& s : steps) {
        dlg_.btAll->click();
        EXPECT_EQ(dlg_.cfLeft->AllSelected(), s.leftAll);
        EXPECT_EQ(dlg_.cfRight->AllSelected(), s.rightAll);
        EXPECT_EQ(dlg_.cfLeft->NoneSelected(), s.leftNone);
        EXPECT_EQ(dlg_.cfRight->NoneSelected(), s.rightNone);
    }
}

TEST_F(SubfolderSelectionDialog, OKWarnsAboutChecksOnBothSidesAndStaysOpen) {
    ASSERT_TRUE(Prepare(QString()));
    dlg_.btAll->click();
    dlg_.cfRight->CheckFolder(R(QStringLiteral("A")), false, false);
    bool stillOpen = false;
    // Has to be set up before ShowModal, which blocks until the dialog closes; the work runs once
    // the dialog is the active modal window.
    AnswerWhenShown(dlg_, [&] {
        dlg_.btOK->click();
        stillOpen = QApplication::activeModalWidget() == &dlg_ && dlg_.isVisible();
        // With the right side cleared the second OK goes through, so the host records just one box
        // and the text is "*" for the full left tree.
        dlg_.cfRight->ClearAllChecks();
        dlg_.btOK->click();
    });
    EXPECT_EQ(dlg_.ShowModal(), int(QDialog::Accepted));
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(host_.Host.Boxes, QStringList({QStringLiteral("Please place checkmark s in one of the two treeviews only.")}));
    EXPECT_EQ(dlg_.GetItems(), QStringLiteral("*"));
}

TEST_F(SubfolderSelectionDialog, AnOldTextBecomesEntries) {
    // Folder Docs and file f.txt of the base; the last entry is not closed and is ignored.
    ASSERT_TRUE(Prepare(QStringLiteral(":1:Docs:1:f.txt:1:B")));
    const QStringList left = CommaTextToEntries(dlg_.GetItems().section(u'/', 0, 0));
    // A file of the base folder becomes the base path with the name in angle brackets; Docs gets
    // "*" because the profile takes subfolders.
    EXPECT_EQ(left, QStringList({Entry(left_) + QStringLiteral("<f.txt>"), Entry(left_ + QStringLiteral("/Docs*"))}));
    EXPECT_EQ(L(QStringLiteral("B"))->StateIndex(), 1);
    // The obsolete-files kind, and folders dropped without subfolders.
    dlg_.CleanUp();
    // Here the mark between the colons is the character with code 2 and not the digit 1, and that
    // sets ObsoleteFilesFolder; the state is still 5.
    ASSERT_TRUE(Prepare(QStringLiteral(":\x02:Docs:")));
    EXPECT_TRUE(L(QStringLiteral("Docs"))->ObsoleteFilesFolder);
    EXPECT_EQ(L(QStringLiteral("Docs"))->StateIndex(), 5);
    dlg_.CleanUp();
    profile_.Subfolders = false;
    ASSERT_TRUE(Prepare(QStringLiteral(":1:Docs:1:f.txt:")));
    EXPECT_EQ(CommaTextToEntries(dlg_.GetItems().section(u'/', 0, 0)), QStringList({Entry(left_) + QStringLiteral("<f.txt>")}));
}

TEST_F(SubfolderSelectionDialog, SelectedFilesCancelledKeepsTheSavedFiles) {
    ASSERT_TRUE(Prepare(QString()));
    TdhcTreeNodeW* a = L(QStringLiteral("A"));
    // The folder is unchecked but has a saved file name, and the file dialog starts with that file
    // checked.
    a->SavedFiles = QStringLiteral("a1.txt");
    ASSERT_EQ(a->StateIndex(), 1);
    dlg_.cfLeft->setCurrentItem(a);
    QStringList checked;
    AnswerWhenShown(files_, [&] {
        for (int i = 0; i < files_.lvFiles->topLevelItemCount(); ++i)
            if (files_.lvFiles->topLevelItem(i)->checkState(0) == Qt::Checked) checked << files_.lvFiles->topLevelItem(i)->text(0);
        files_.btCancel->click();
    });
    dlg_.SelectFilesClick(dlg_.cfLeft);
    EXPECT_EQ(checked, QStringList({QStringLiteral("[L  ] a1.txt")}));
    // Even after Cancel the folder goes from state 1 to 12, some files chosen, and the saved name
    // is now in Files.
    EXPECT_EQ(a->StateIndex(), 12);
    EXPECT_EQ(a->Files, QStringLiteral("a1.txt"));
}

TEST_F(SubfolderSelectionDialog, SelectedFilesOfAnAllFilesFolderKeepsAllFiles) {
    ASSERT_TRUE(Prepare(QString()));
    TdhcTreeNodeW* a = L(QStringLiteral("A"));
    dlg_.cfLeft->CheckFolder(a, false, false);
    ASSERT_EQ(a->StateIndex(), 6);
    dlg_.cfLeft->setCurrentItem(a);
    int rows = 0, checks = 0;
    AnswerWhenShown(files_, [&] {
        rows = files_.lvFiles->topLevelItemCount();
        checks = files_.lvFiles->CountChecks();
        files_.btOK->click();
    });
    dlg_.SelectFilesClick(dlg_.cfLeft);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(checks, 2);
    // A full choice is not stored as names: 2 of 2 checked keeps state 6 and an empty Files.
    EXPECT_EQ(a->StateIndex(), 6);
    EXPECT_TRUE(a->Files.isEmpty());
    // Choosing one file gives some files.
    AnswerWhenShown(files_, [&] {
        // Row 0 is a1.txt, so unchecking it leaves 1 of 2, and a2.txt is the one name stored.
        files_.lvFiles->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
        files_.btOK->click();
    });
    dlg_.SelectFilesClick(dlg_.cfLeft);
    EXPECT_EQ(a->StateIndex(), 12);
    EXPECT_EQ(a->Files, QStringLiteral("a2.txt"));
}

TEST_F(SubfolderSelectionDialog, ContextMenuShowsAndSetsTheFoldersChoice) {
    ASSERT_TRUE(Prepare(QString()));
    auto& m = dlg_.pmLeftTreeViewMenu;
    TdhcTreeNodeW* a = L(QStringLiteral("A"));
    dlg_.cfLeft->setCurrentItem(a);
    struct Case {
        // The state and files are put on the node; the two member pointers name the actions that
        // must then be checked, one for the files and one for the subfolders.
        int state;
        const char* files;
        QAction* TFAdvSelectItems::TTreeMenu::*filesItem;
        QAction* TFAdvSelectItems::TTreeMenu::*subsItem;
    } cases[] = {
        {14, "x", &TFAdvSelectItems::TTreeMenu::SelectFiles, &TFAdvSelectItems::TTreeMenu::AllSubfolders},
        {9, "", &TFAdvSelectItems::TTreeMenu::NoFiles, &TFAdvSelectItems::TTreeMenu::SelectedSubfolders},
        {6, "", &TFAdvSelectItems::TTreeMenu::AllFiles, &TFAdvSelectItems::TTreeMenu::NoSubfolders},
        {10, "", &TFAdvSelectItems::TTreeMenu::NoFiles, &TFAdvSelectItems::TTreeMenu::AllSubfolders},
    };
    for (const auto& c : cases) {
        a->SetStateIndex(c.state);
        a->Files = QString::fromUtf8(c.files);
        dlg_.UpdateTreeMenu(dlg_.cfLeft, m);
        EXPECT_EQ(m.miWhichFolder->text(), QStringLiteral("A"));
        EXPECT_TRUE((m.*(c.filesItem))->isChecked()) << c.state;
        EXPECT_TRUE((m.*(c.subsItem))->isChecked()) << c.state;
        // Enabled in state 9 alone, where it is the folder's present choice.
        EXPECT_EQ(m.SelectedSubfolders->isEnabled(), c.subsItem == &TFAdvSelectItems::TTreeMenu::SelectedSubfolders);
        EXPECT_TRUE(m.NormalFolder->isChecked());
    }
    a->SetStateIndex(1);
    a->Files.clear();
    // The triggers act on the current item. Marking an unchecked folder also checks it: 1 becomes
    // 6. After that each choice changes its own half and keeps the other: all subfolders turns 6
    // into 5, and no files turns 5 into 10.
    m.ObsoleteFilesFolder->trigger();
    EXPECT_TRUE(a->ObsoleteFilesFolder);
    EXPECT_EQ(a->StateIndex(), 6);
    m.AllSubfolders->trigger();
    EXPECT_EQ(a->StateIndex(), 5);
    m.NoFiles->trigger();
    EXPECT_EQ(a->StateIndex(), 10);
    m.NormalFolder->trigger();
    EXPECT_FALSE(a->ObsoleteFilesFolder);
    dlg_.cfLeft->setCurrentItem(nullptr);
    dlg_.UpdateTreeMenu(dlg_.cfLeft, m);
    EXPECT_EQ(m.miWhichFolder->text(), QStringLiteral("no folder selected"));
    EXPECT_FALSE(m.AllFiles->isEnabled());
}

TEST_F(SubfolderSelectionDialog, MatchingFoldersChecksThePairs) {
    ASSERT_TRUE(Prepare(QString()));
    ASSERT_TRUE(dlg_.btMatchingFolders->isEnabled());
    dlg_.btMatchingFolders->click();
    // A is on both sides and is checked in both trees with all its subfolders. B and C have no
    // partner and keep state 1.
    EXPECT_EQ(L(QStringLiteral("A"))->StateIndex(), 5);
    EXPECT_EQ(R(QStringLiteral("A"))->StateIndex(), 5);
    EXPECT_EQ(L(QStringLiteral("B"))->StateIndex(), 1);
    EXPECT_EQ(R(QStringLiteral("C"))->StateIndex(), 1);
    EXPECT_EQ(dlg_.cfLeft->Node(0)->StateIndex(), 8);
}

TEST_F(SubfolderSelectionDialog, ASideThatCannotBeReadIsHidden) {
    profile_.RealRightPath = root_.path() + QStringLiteral("/missing");
    ASSERT_TRUE(Prepare(QString()));
    // isHidden is asked and not isVisible, which is false for both trees as long as the dialog
    // itself is not shown.
    EXPECT_FALSE(dlg_.cfLeft->isHidden());
    EXPECT_TRUE(dlg_.cfRight->isHidden());
    EXPECT_FALSE(dlg_.btMatchingFolders->isEnabled());
    EXPECT_FALSE(QFileInfo::exists(root_.path() + QStringLiteral("/missing")));
    // The readable side still gives its text, and OK is not stopped by the hidden side.
    dlg_.btAll->click();
    EXPECT_EQ(dlg_.GetItems(), QStringLiteral("*"));
    AnswerWhenShown(dlg_, [&] { dlg_.btOK->click(); });
    EXPECT_EQ(dlg_.ShowModal(), int(QDialog::Accepted));
    // Filters for the warning's word, so that a box about the unreadable side would not fail the
    // test.
    EXPECT_TRUE(host_.Host.Boxes.filter(QStringLiteral("checkmark")).isEmpty());
}

TEST_F(SubfolderSelectionDialog, WithoutWalkersForARemoteSideNothingIsShown) {
    profile_.RealLeftPath = QStringLiteral("ftp://127.0.0.1:1/pub");
    // When this returns false PrepareShow gives up before a tree is made, so cfLeft is still null.
    dlg_.MakeWalkers = [](tSyncProfilePrep&) { return false; };
    EXPECT_FALSE(Prepare(QString()));
    EXPECT_EQ(dlg_.cfLeft, nullptr);
    EXPECT_TRUE(profile_.Subfolders);
}

// The least size is taken once, at the first resize of the first dialog, and every later dialog
// keeps it; the last overlap repair's size raises it.
TEST(SubfolderSelectionDialogSize, TheFirstResizeFixesTheLeastSizeForTheProgramsLife) {
    TScopedTestScreen screen;
    // LifelongMinimum is static and outlives each dialog, so it is emptied here against earlier
    // tests and at the end for later ones.
    TFAdvSelectItems::LifelongMinimum = QSize();
    QSize designed;
    {
        TFAdvSelectItems first;
        designed = first.size();
        // One repair size is above the designed size and one below. On each axis the larger
        // counts, so the width gains 40 and the height stays.
        first.AutoResolveWidth = designed.width() + 40;
        first.AutoResolveHeight = designed.height() - 40;
        int w = 100, h = 100;
        first.FormCanResize(w, h);
        EXPECT_EQ(QSize(w, h), QSize(designed.width() + 40, designed.height()));
        w = 3000, h = 2000;
        first.FormCanResize(w, h);
        EXPECT_EQ(QSize(w, h), QSize(3000, 2000));
    }
    // A later dialog, with its own repair size, keeps the first one's least size.
    TFAdvSelectItems later;
    // 400 more would win if the least size were worked out again; the result still has the first
    // dialog's 40.
    later.AutoResolveWidth = designed.width() + 400;
    int w = 10, h = 10;
    later.FormCanResize(w, h);
    EXPECT_EQ(QSize(w, h), QSize(designed.width() + 40, designed.height()));
    TFAdvSelectItems::LifelongMinimum = QSize();
}

TEST(SubfolderSelectionDialogSize, AFormMadeSmallerBeforeItShowsOpensAtItsLeastSize) {
    TScopedTestScreen screen;
    TFAdvSelectItems::LifelongMinimum = QSize();
    TFAdvSelectItems dlg;
    dlg.AutoSavePosition = false;
    const QSize designed = dlg.size();
    // The shrink comes before the first show, and the least size must still be the designed size
    // and not this smaller one.
    dlg.resize(designed.width() - 100, designed.height() - 150);
    dlg.show();
    QApplication::processEvents();
    EXPECT_EQ(TFAdvSelectItems::LifelongMinimum, designed);
    EXPECT_GE(dlg.width(), designed.width());
    EXPECT_GE(dlg.height(), designed.height());
    // Asked to shrink while shown, it stays.
    dlg.resize(200, 200);
    QApplication::processEvents();
    EXPECT_GE(dlg.width(), designed.width());
    EXPECT_GE(dlg.height(), designed.height());
    dlg.hide();
    TFAdvSelectItems::LifelongMinimum = QSize();
}

}  // namespace
