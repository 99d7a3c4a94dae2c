// The check states of the folder tree: the node operations, the parent and descendant updates,
// the user's toggle and the state that never changes.
#include "selection_test_support.h"
#include "ui/folder_tree.h"
#include "ui/folder_tree_loading.h"

#include <QKeyEvent>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The state numbers combine a choice of files with a choice of subfolders, as the tables below
// show. With no files the states are 1, 9 and 10 for no, some and all subfolders; with all files
// 6, 8 and 5; with some files 12, 13 and 14.
class FolderTreeStates : public ::testing::Test {
protected:
    void SetUp() override {
        TestApplication();
        ASSERT_TRUE(dir_.isValid());
        MakeItems(dir_.path(), {"P/Only/", "Q/X/", "Q/Y/", "L/", "M/M1/"});
        // The root has to be set before InitializeComponent, which builds the nodes from it: the
        // root and its four folders make five.
        tree_.FRootDir = dir_.path();
        tree_.InitializeComponent();
        ASSERT_EQ(tree_.NodeCount(), 5);  // root, L, M, P, Q (their children not loaded yet)
    }
    // Finds P/Only even though the setup leaves the children of P unloaded, so a lookup can add
    // nodes to the tree. The check is an EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    TdhcTreeNodeW* N(const QString& Rel) {
        TdhcTreeNodeW* n = tree_.Node(tree_.FindNodeInTreeView(dir_.path() + u'/' + Rel, true, false));
        EXPECT_NE(n, nullptr) << Rel.toStdString();
        return n;
    }
    // Stands before tree_, which is a widget and needs the application when it is built.
    bool app_ = (TestApplication(), true);
    QTemporaryDir dir_;
    TDhCheckFolderW tree_;
};

TEST_F(FolderTreeStates, OneChildWithAllSubfoldersMakesItsParentSomeNotAll) {
    struct Case {
        bool parentFiles, parentCanIncludeAll;
        // The parent starts at 6 or 1 and its one child goes to 5. Its files stay as they were and
        // its subfolders become "some", giving 8 or 9, and permission to include all does not
        // change that.
        int parentState;
    } cases[] = {{true, false, 8}, {false, false, 9}, {true, true, 8}, {false, true, 9}};
    for (const auto& c : cases) {
        // The tree is shared by the cases, so the checks of the previous one have to go first.
        tree_.ClearAllChecks();
        TdhcTreeNodeW* p = N(QStringLiteral("P"));
        if (c.parentFiles) tree_.CheckFolder(p, false, false);
        tree_.CheckFolder(N(QStringLiteral("P/Only")), true, c.parentCanIncludeAll);
        EXPECT_EQ(N(QStringLiteral("P/Only"))->StateIndex(), 5);
        EXPECT_EQ(p->StateIndex(), c.parentState) << c.parentFiles << c.parentCanIncludeAll;
    }
}

TEST_F(FolderTreeStates, UncheckingChildrenOfAnAllSubfoldersFolderLeavesSomeThenNone) {
    tree_.IncludeSubfolders = true;
    TdhcTreeNodeW* q = N(QStringLiteral("Q"));
    tree_.AddSubNodesWithNode(q);
    tree_.CheckFolder(q, true, false);
    ASSERT_EQ(q->StateIndex(), 5);
    ASSERT_EQ(N(QStringLiteral("Q/X"))->StateIndex(), 5);
    // Toggling X takes it from 5 to 1. Q keeps all its files but now has one checked child of two,
    // so it goes to 8; after Y is toggled too, no child is left and it goes to 6.
    tree_.ProofStates(N(QStringLiteral("Q/X")));
    EXPECT_EQ(N(QStringLiteral("Q/X"))->StateIndex(), 1);
    EXPECT_EQ(q->StateIndex(), 8);
    tree_.ProofStates(N(QStringLiteral("Q/Y")));
    EXPECT_EQ(q->StateIndex(), 6);
    // Both children checked again: a parent that had all subfolders is not made "all" anew
    // unless it may include all subfolders.
    tree_.CheckFolder(N(QStringLiteral("Q/X")), true, false);
    tree_.CheckFolder(N(QStringLiteral("Q/Y")), true, false);
    EXPECT_EQ(q->StateIndex(), 8);
    tree_.CheckFolder(N(QStringLiteral("Q/Y")), true, true);
    EXPECT_EQ(q->StateIndex(), 5);
}

TEST_F(FolderTreeStates, CheckFolderTable) {
    struct Case {
        int from;
        QString files;
        bool withSub;
        int to;
        QString filesAfter;
    } cases[] = {
        {1, QStringLiteral("|"), true, 10, QString()},
        {1, QString(), true, 5, QString()},
        {1, QStringLiteral("a.txt"), true, 14, QStringLiteral("a.txt")},
        {1, QString(), false, 6, QString()},
        {1, QStringLiteral("a.txt"), false, 12, QStringLiteral("a.txt")},
        {9, QString(), false, 8, QString()},
        {9, QStringLiteral("a.txt"), false, 13, QStringLiteral("a.txt")},
        {10, QString(), false, 5, QString()},
        {10, QStringLiteral("a.txt"), false, 14, QStringLiteral("a.txt")},
    };
    for (const auto& c : cases) {
        TdhcTreeNodeW* l = N(QStringLiteral("L"));
        l->SetStateIndex(c.from);
        l->Files = c.files;
        tree_.CheckFolder(l, c.withSub, false);
        EXPECT_EQ(l->StateIndex(), c.to) << c.from << " " << c.files.toStdString() << c.withSub;
        EXPECT_EQ(l->Files, c.filesAfter);
        EXPECT_EQ(tree_.LastCheckedNode(), l);
    }
}

TEST_F(FolderTreeStates, NodeOperationsTable) {
    enum Op { AllFiles, NoFiles, AllSubs, NoSubs, SomeFiles };
    struct Case {
        Op op;
        int from, to;
    } cases[] = {
        {AllFiles, 1, 6},   {AllFiles, 12, 6},  {AllFiles, 9, 8},   {AllFiles, 13, 8},  {AllFiles, 10, 5},
        {AllFiles, 14, 5},  {NoFiles, 5, 10},   {NoFiles, 14, 10},  {NoFiles, 6, 1},    {NoFiles, 12, 1},
        {NoFiles, 8, 9},    {NoFiles, 13, 9},   {AllSubs, 1, 10},   {AllSubs, 9, 10},   {AllSubs, 6, 5},
        {AllSubs, 8, 5},    {AllSubs, 12, 14},  {AllSubs, 13, 14},  {NoSubs, 5, 6},     {NoSubs, 8, 6},
        {NoSubs, 9, 1},     {NoSubs, 10, 1},    {NoSubs, 13, 12},   {NoSubs, 14, 12},   {SomeFiles, 1, 12},
        {SomeFiles, 6, 12}, {SomeFiles, 5, 14}, {SomeFiles, 10, 14}, {SomeFiles, 8, 13}, {SomeFiles, 9, 13},
    };
    TdhcTreeNodeW* m = N(QStringLiteral("M"));
    tree_.AddSubNodesWithNode(m);
    ASSERT_EQ(m->childCount(), 1);
    for (const auto& c : cases) {
        m->SetStateIndex(c.from);
        // Names are put in again for each case, even for states that do not need them, so that the
        // move to SavedFiles can be seen below.
        m->Files = QStringLiteral("k.txt");
        switch (c.op) {
        case AllFiles: m->SelectAllFiles(); break;
        case NoFiles: m->SelectNoFiles(); break;
        case AllSubs: m->SelectAllSubfolders(); break;
        case NoSubs: m->SelectNoSubfolders(); break;
        case SomeFiles: m->SelectSomeFiles(); break;
        }
        EXPECT_EQ(m->StateIndex(), c.to) << int(c.op) << " from " << c.from;
        // Choosing all or no files empties the list of names but keeps it in SavedFiles, so the
        // earlier choice is not lost.
        if (c.op == AllFiles || c.op == NoFiles) {
            EXPECT_TRUE(m->Files.isEmpty());
            EXPECT_EQ(m->SavedFiles, QStringLiteral("k.txt"));
        }
    }
    // All subfolders reach the loaded children; none clear them again.
    m->SetStateIndex(6);
    m->SelectAllSubfolders();
    EXPECT_EQ(N(QStringLiteral("M/M1"))->StateIndex(), 5);
    m->SelectNoSubfolders();
    EXPECT_EQ(N(QStringLiteral("M/M1"))->StateIndex(), 1);
}

TEST_F(FolderTreeStates, NoFilesOnALeafWithAllFilesUnchecksIt) {
    TdhcTreeNodeW* l = N(QStringLiteral("L"));
    tree_.CheckFolder(l, false, false);
    ASSERT_EQ(l->StateIndex(), 6);
    // A leaf at 6 has no subfolder choice, so losing its files leaves nothing and it goes to 1.
    l->SelectNoFiles();
    EXPECT_EQ(l->StateIndex(), 1);
}

TEST_F(FolderTreeStates, SpaceKeyToggles) {
    // With IncludeSubfolders the key works on the whole branch: 13 becomes 14, 9 becomes 5 and 5
    // becomes 1. Without it, a node with loaded children changes its files and keeps its subfolder
    // part, so 13 becomes 9 and 10 becomes 5.
    struct Case {
        bool includeSubfolders, withChildren;
        int from, to;
    } cases[] = {{true, false, 13, 14}, {true, false, 1, 5},   {true, false, 9, 5},    {true, false, 5, 1},
                 {true, false, 12, 1},  {false, false, 1, 6},  {false, false, 6, 1},   {false, false, 8, 1},
                 {false, false, 13, 1}, {false, true, 13, 9},  {false, true, 8, 9},    {false, true, 14, 10},
                 {false, true, 10, 5},  {false, true, 5, 10}};
    TdhcTreeNodeW* m = N(QStringLiteral("M"));
    tree_.AddSubNodesWithNode(m);
    ASSERT_EQ(m->childCount(), 1);
    for (const auto& c : cases) {
        // A folder without loaded children loses its subfolders with its files.
        TdhcTreeNodeW* n = c.withChildren ? m : N(QStringLiteral("L"));
        tree_.IncludeSubfolders = c.includeSubfolders;
        n->SetStateIndex(c.from);
        // A state that means some files needs a name to go with it; the others start with an empty
        // list.
        n->Files = InSomeFilesGroup(c.from) ? QStringLiteral("a.txt") : QString();
        tree_.setCurrentItem(n);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        // sendEvent delivers the key at once and straight to the tree, so neither the keyboard
        // focus nor a running event loop is needed.
        QApplication::sendEvent(&tree_, &press);
        EXPECT_EQ(n->StateIndex(), c.to) << c.includeSubfolders << c.withChildren << " from " << c.from;
    }
}

TEST_F(FolderTreeStates, StateFourNeverChanges) {
    TdhcTreeNodeW* q = N(QStringLiteral("Q"));
    tree_.AddSubNodesWithNode(q);
    TdhcTreeNodeW* x = N(QStringLiteral("Q/X"));
    // The state is set directly, and then each way of changing checks is tried, both on the node
    // itself and from its parent.
    x->SetStateIndex(4);
    tree_.CheckFolder(q, true, false);
    EXPECT_EQ(x->StateIndex(), 4);
    tree_.CheckSubFolder(q, 5);
    tree_.ClearAllChecks();
    tree_.SetAllChecks();
    tree_.ClearFileSelections();
    tree_.ProofStates(x);
    tree_.CheckFolder(x, true, true);
    tree_.IncludeSubfolders = true;
    tree_.ProofStates(x);
    EXPECT_EQ(x->StateIndex(), 4);
    // Shows that the calls did take effect, and that X was held by its state and not by calls that
    // did nothing.
    EXPECT_EQ(N(QStringLiteral("Q/Y"))->StateIndex(), 5);  // its sibling went with SetAllChecks
}

TEST_F(FolderTreeStates, AllAndNoneSelected) {
    EXPECT_TRUE(tree_.NoneSelected());
    EXPECT_FALSE(tree_.AllSelected());
    tree_.SetAllChecks();
    EXPECT_TRUE(tree_.AllSelected());
    tree_.ClearAllChecks();
    EXPECT_TRUE(tree_.NoneSelected());
    // A tree without nodes counts neither as fully selected nor as unselected, so callers cannot
    // take one answer as the opposite of the other.
    TDhCheckFolderW empty;
    EXPECT_FALSE(empty.AllSelected());
    EXPECT_FALSE(empty.NoneSelected());
}

TEST_F(FolderTreeStates, NewChildrenTakeTheirParentsSubfolderChoice) {
    TdhcTreeNodeW* q = N(QStringLiteral("Q"));
    // The check comes before the loading on purpose: Q at 5 passes its subfolder choice to the new
    // child X, while P at 6 has files alone and its new child starts at 1.
    tree_.CheckFolder(q, true, false);
    tree_.AddSubNodesWithNode(q);
    EXPECT_EQ(N(QStringLiteral("Q/X"))->StateIndex(), 5);
    TdhcTreeNodeW* p = N(QStringLiteral("P"));
    tree_.CheckFolder(p, false, false);
    tree_.AddSubNodesWithNode(p);
    EXPECT_EQ(N(QStringLiteral("P/Only"))->StateIndex(), 1);
}

TEST(FolderTreeImages, FifteenDistinctPictures) {
    TestApplication();
    const auto& images = StateImages();
    // A picture is picked by its state number, so the highest state, 14, needs 15 entries. The
    // assertion guards the indexing below.
    ASSERT_EQ(images.size(), 15u);
    EXPECT_EQ(StateImageNames().size(), 15);
    // The states a person must tell apart look different.
    for (int a : {1, 5, 6, 8, 9, 10, 12, 13, 14})
        for (int b : {1, 5, 6, 8, 9, 10, 12, 13, 14})
            if (a < b) {
                // The pixmaps are turned into images because QImage compares by content. With a <
                // b each pair of states is looked at once.
                EXPECT_NE(images[size_t(a)].toImage(), images[size_t(b)].toImage()) << a << " " << b;
            }
}

}  // namespace
