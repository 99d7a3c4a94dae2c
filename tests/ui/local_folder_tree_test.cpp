// The local folder tree without a root folder: desktop, computer, network, favourites and
// documents, each in its fixed role; and a root folder that is missing.
#include "selection_test_support.h"
#include "ui/folder_tree.h"
#include "ui/folder_tree_loading.h"

#include <QApplication>
#include <QEventLoop>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// With FRootDir left unset the tree takes its roots from the four folder fields, which point into
// a temporary directory so that the result doesn't depend on the machine. They are filled before
// InitializeComponent, which builds the tree from them.
TEST(LocalFolderTree, TheFixedLayoutWithoutARootFolder) {
    TestApplication();
    QTemporaryDir d;
    MakeItems(d.path(), {"desk/Projects/", "docs/Letters/", "docs/.dot/", "net/share1/", "vol/"});
    TDhCheckFolderW tree;
    tree.DesktopFolder = d.path() + QStringLiteral("/desk");
    tree.DocumentsFolder = d.path() + QStringLiteral("/docs");
    tree.NetworkFolder = d.path() + QStringLiteral("/net");
    tree.ComputerVolumes = {d.path() + QStringLiteral("/vol")};
    tree.InitializeComponent();
    ASSERT_EQ(tree.topLevelItemCount(), 1);
    auto* desktop = static_cast<TdhcTreeNodeW*>(tree.topLevelItem(0));
    QStringList kids;
    for (int i = 0; i < desktop->childCount(); ++i) kids << desktop->child(i)->text(0);
    // The four fixed entries come first and the desktop's own folders follow, here Projects. The
    // documents node takes its text from the folder's name, docs. The numbers passed to kid()
    // below rest on this order.
    EXPECT_EQ(kids, QStringList({"Computer", "Network", "Internet-Favoriten", "docs", "Projects"}));
    auto kid = [&](int i) { return static_cast<TdhcTreeNodeW*>(desktop->child(i)); };
    // The shell roots carry no check box; the rest start unchecked.
    EXPECT_EQ(desktop->StateIndex(), -1);
    EXPECT_EQ(kid(0)->StateIndex(), -1);
    EXPECT_EQ(kid(1)->StateIndex(), -1);
    EXPECT_EQ(kid(2)->StateIndex(), 1);
    EXPECT_EQ(kid(3)->StateIndex(), 1);
    ASSERT_EQ(kid(0)->childCount(), 1);
    EXPECT_EQ(static_cast<TdhcTreeNodeW*>(kid(0)->child(0))->DataPath, d.path() + QStringLiteral("/vol"));
    ASSERT_EQ(kid(1)->childCount(), 1);
    EXPECT_EQ(kid(1)->child(0)->text(0), QStringLiteral("share1"));
    // The documents' folders are loaded; a dot folder is hidden unless hidden folders are shown.
    ASSERT_EQ(kid(3)->childCount(), 1);
    // Both docs/Letters and docs/.dot exist on disk, so a count of one shows that the dot folder
    // was left out.
    EXPECT_EQ(kid(3)->child(0)->text(0), QStringLiteral("Letters"));
    // The favourites toggle between a plain check and none.
    tree.ProofStates(kid(2));
    // The first ProofStates call takes the state from 1 to 2, which counts as checked; the second
    // one undoes it.
    EXPECT_EQ(kid(2)->StateIndex(), 2);
    EXPECT_TRUE(tree.InternetFavoritesChecked());
    tree.ProofStates(kid(2));
    EXPECT_FALSE(tree.InternetFavoritesChecked());
    // Only folders write entries; the favourites and the shell roots never do.
    tree.SetInternetFavoritesChecked(true);
    // The favourites are checked at this point, so a list holding just the Letters entry shows
    // that they add nothing to it.
    tree.CheckFolder(static_cast<TdhcTreeNodeW*>(kid(3)->child(0)), true, false);
    EXPECT_EQ(tree.BuildCheckedFolderList(), QStringList({Entry(d.path() + QStringLiteral("/docs/Letters*"))}));
    // Checking Letters also changes its parent, from state 1 to 9, though the parent gets no entry
    // of its own in the list.
    EXPECT_EQ(kid(3)->StateIndex(), 9);
    // Shown hidden folders bring the dot folder.
    TDhCheckFolderW hidden;
    // The second tree gets the same folders, so ShowHiddenFolders is the one difference, and the
    // documents' child count rises from 1 to 2.
    hidden.DesktopFolder = tree.DesktopFolder;
    hidden.DocumentsFolder = tree.DocumentsFolder;
    hidden.NetworkFolder = tree.NetworkFolder;
    hidden.ComputerVolumes = tree.ComputerVolumes;
    hidden.ShowHiddenFolders = true;
    hidden.InitializeComponent();
    EXPECT_EQ(hidden.topLevelItem(0)->child(3)->childCount(), 2);
}

// The scoped host records the question boxes in Boxes. Exactly one question must be asked, and
// afterwards the folder must still be missing.
TEST(LocalFolderTree, AMissingRootFolderThatIsNotMadeLeavesTheTreeEmpty) {
    TestApplication();
    TScopedHost host;
    QTemporaryDir d;
    TDhCheckFolderW tree;
    tree.FRootDir = d.path() + QStringLiteral("/missing");
    tree.InitializeComponent();
    EXPECT_EQ(tree.NodeCount(), 0);
    EXPECT_EQ(host.Host.Boxes.filter(QStringLiteral("The folder does not exist. Would you like to create it?")).size(), 1);
    EXPECT_FALSE(QFileInfo::exists(tree.FRootDir));
}

TEST(LocalFolderTree, SetInitialDirLoadsThePathAndSelectsIt) {
    TestApplication();
    QTemporaryDir d;
    MakeItems(d.path(), {"a/b/c/", "x/"});
    TDhCheckFolderW tree;
    tree.FRootDir = d.path();
    tree.InitializeComponent();
    // The target lies three levels below the root, so a, b and c must all have nodes before c can
    // become the current one.
    tree.SetInitialDir(d.path() + QStringLiteral("/a/b/c"));
    ASSERT_NE(tree.CurNode(), nullptr);
    EXPECT_EQ(tree.CurNode()->DataPath, d.path() + QStringLiteral("/a/b/c"));
    EXPECT_EQ(tree.CurDir, d.path() + QStringLiteral("/a/b/c"));
    // Being the current node is not the same as being chosen: PathSelected turns true only after
    // CheckFolder.
    EXPECT_TRUE(tree.PathSelected(d.path() + QStringLiteral("/a/b/c")) == false);
    tree.CheckFolder(tree.CurNode(), false, false);
    EXPECT_TRUE(tree.PathSelected(d.path() + QStringLiteral("/a/b/c")));
    // A refresh keeps the choice.
    MakeItems(d.path(), {"a/new/"});
    // The folder a/new is made after the tree has read a, so finding it shows that the refresh
    // went back to the disk.
    tree.RefreshRetaining();
    // The node is looked up again by its path instead of through a pointer from before the
    // refresh. FindNodeInTreeView gives an index, with 0 or more meaning found, and Node turns it
    // into the item.
    TdhcTreeNodeW* c = tree.Node(tree.FindNodeInTreeView(d.path() + QStringLiteral("/a/b/c"), true, false));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->StateIndex(), 6);
    EXPECT_GE(tree.FindNodeInTreeView(d.path() + QStringLiteral("/a/new"), true, false), 0);
}

}  // namespace

namespace {

TEST(LocalFolderTree, HiddenListVetoAndDefaultCollapsing) {
    TestApplication();
    QTemporaryDir d;
    MakeItems(d.path(), {"keep/inner/deep/", "skip/", "veto/", "zz/"});
    TDhCheckFolderW tree;
    tree.FRootDir = d.path();
    // The hidden list holds full paths, whereas the OnAddFolder callback is given the bare folder
    // name.
    tree.FHiddenFolders << d.path() + QStringLiteral("/skip");
    QStringList asked;
    tree.OnAddFolder = [&](const QString& name, uint32_t attr) {
        asked << name;
        EXPECT_NE(attr & 0x10, 0u);
        return name != QLatin1String("veto");
    };
    // The callback must be in place before this call, because the root's children are already
    // loaded when it returns.
    tree.InitializeComponent();
    auto* root = static_cast<TdhcTreeNodeW*>(tree.topLevelItem(0));
    QStringList kids;
    for (int i = 0; i < root->childCount(); ++i) kids << root->child(i)->text(0);
    EXPECT_EQ(kids, QStringList({"keep", "zz"}));
    // A folder on the hidden list is dropped before the callback is asked. The folder veto is
    // missing from the tree for another reason: the callback returned false for it.
    EXPECT_FALSE(asked.contains(QStringLiteral("skip")));
    QTreeWidgetItem* keep = root->child(0);
    keep->setExpanded(true);
    ASSERT_EQ(keep->childCount(), 1);
    // The folder deep exists so that inner has a child and can really be open before the collapse.
    keep->child(0)->setExpanded(true);
    // The root and its direct children stay open, while the level below them is closed.
    tree.DefaultCollapsing();
    EXPECT_TRUE(root->isExpanded());
    EXPECT_TRUE(keep->isExpanded());
    EXPECT_FALSE(keep->child(0)->isExpanded());
}

// A folder asked to open while another is being read waits with the hourglass, during which a
// press on a check box toggles nothing; the timer then opens it.
TEST(LocalFolderTree, AFolderOpenedDuringAReadWaitsAndPressesToggleNothing) {
    TScopedTestScreen screen;
    QTemporaryDir d;
    MakeItems(d.path(), {"a/a1/", "b/b1/"});
    TDhCheckFolderW tree;
    tree.FRootDir = d.path();
    tree.InitializeComponent();
    tree.resize(300, 300);
    tree.show();
    QApplication::processEvents();
    auto* root = static_cast<TdhcTreeNodeW*>(tree.topLevelItem(0));
    ASSERT_EQ(root->childCount(), 2);
    auto* a = static_cast<TdhcTreeNodeW*>(root->child(0));
    auto* b = static_cast<TdhcTreeNodeW*>(root->child(1));
    // Set only after the first level is loaded, so it first runs while a is being read. Asking b
    // to open from inside it makes the second request fall in the middle of the first read.
    tree.OnAddFolder = [&](const QString& name, uint32_t) {
        if (name == QLatin1String("a1")) b->setExpanded(true);
        return true;
    };
    a->setExpanded(true);
    tree.OnAddFolder = nullptr;
    // The request is kept, not carried out: b is remembered as the node to expand but has no
    // children yet and stays closed.
    ASSERT_EQ(tree.NodeToExpand(), b);
    EXPECT_EQ(b->childCount(), 0);
    EXPECT_FALSE(b->isExpanded());
    ASSERT_NE(QApplication::overrideCursor(), nullptr);

    // Sends a press and a release five pixels in from the item's left edge, where the check box
    // is. The tree must be shown and laid out first, or visualItemRect has no useful place to
    // give.
    auto pressOnBox = [&](TdhcTreeNodeW* n) {
        const QRect r = tree.visualItemRect(n);
        const QPointF at(r.left() + 5, r.center().y());
        QMouseEvent press(QEvent::MouseButtonPress, at, tree.viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(tree.viewport(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, tree.viewport()->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(tree.viewport(), &release);
    };
    pressOnBox(a);
    EXPECT_EQ(a->StateIndex(), 1);

    // Waits for the real timer. Leaving the loop takes effect only after the timeout signal has
    // gone to its directly connected slots, so their work is done when exec returns.
    QEventLoop loop;
    QObject::connect(&tree.PendingExpandTimer(), &QTimer::timeout, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_TRUE(b->isExpanded());
    ASSERT_EQ(b->childCount(), 1);
    EXPECT_EQ(b->child(0)->text(0), QStringLiteral("b1"));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // With the hourglass gone the same press toggles.
    pressOnBox(a);
    EXPECT_NE(a->StateIndex(), 1);
}

}  // namespace
