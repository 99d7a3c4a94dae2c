// The remote folder tree: folders listed through a scripted walker (paths, expand buttons, a
// cancelled listing) and, in the subfolder dialog, through the profile's own walker against
// proftpd on 127.0.0.1.
#include "backends/builtin_backends.h"
#include "prep/prep_test_profile.h"
#include "selection_test_support.h"
#include "servers/proftpd_server.h"
#include "ui/controls.h"
#include "ui/folder_tree.h"
#include "ui/file_explorer_list.h"
#include "ui/file_selection_dialog.h"
#include "ui/folder_tree_loading.h"
#include "ui/subfolder_selection_dialog.h"

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

namespace {

// A tree fed by a scripted walker: Folders maps a path to its entries, where a trailing slash
// marks a folder, and Listed records the listings asked for. Expanding a node makes the tree list
// that folder through the walker, which calls OnItem along the way, so a test can step in during a
// listing.
class RemoteFolderTree : public ::testing::Test {
protected:
    void SetUp() override {
        walker_.BasePath = QStringLiteral("ftp://host/pub");
        // The names are out of order and mixed with a file and the two dot entries, so the root's
        // children show both the sorting and the filtering.
        walker_.Folders[QStringLiteral("/pub")] = {QStringLiteral("b/"), QStringLiteral("a/"), QStringLiteral("f.txt"),
                                                   QStringLiteral("./"), QStringLiteral("../")};
        walker_.Folders[QStringLiteral("/pub/a")] = {QStringLiteral("deep/"), QStringLiteral("g.txt")};
        walker_.Folders[QStringLiteral("/pub/b")] = {QStringLiteral("only.txt")};
        walker_.Folders[QStringLiteral("/pub/a/deep")] = {};
        tree_.FTrav = &walker_;
        tree_.FProfile = &profile_;
        // This lists the root at once, so the walker, its folders and the profile have to be set
        // before it.
        tree_.InitializeComponent();
    }
    // Finds a direct child by its text in the first column and returns null if there is none. A
    // folder that was not listed yet has no children to find.
    TdhcTreeNodeW* Child(TdhcTreeNodeW* Parent, const QString& Text) {
        for (int i = 0; i < Parent->childCount(); ++i)
            if (Parent->child(i)->text(0) == Text) return static_cast<TdhcTreeNodeW*>(Parent->child(i));
        return nullptr;
    }

    // Members are built in this order, and Qt needs its application object before the first
    // widget, which tree_ is. In reverse, the tree is destroyed before the walker and the profile
    // it points to.
    bool app_ = (TestApplication(), true);
    TScopedHost host_;
    TScriptedWalker walker_;
    TTestPrep profile_;
    TDhCheckFolderFTP tree_;
};

TEST_F(RemoteFolderTree, RootAndChildrenCarryTheRemotePaths) {
    ASSERT_EQ(tree_.topLevelItemCount(), 1);
    auto* root = static_cast<TdhcTreeNodeW*>(tree_.topLevelItem(0));
    EXPECT_EQ(root->text(0), QStringLiteral("/pub"));
    // Setting up the tree costs one listing; the subfolders are not read until they are expanded.
    EXPECT_EQ(walker_.Listed, QStringList({QStringLiteral("/pub/*")}));
    ASSERT_EQ(root->childCount(), 2);  // folders only, without "." and ".."
    EXPECT_EQ(root->child(0)->text(0), QStringLiteral("a"));
    TdhcTreeNodeW* a = Child(root, QStringLiteral("a"));
    TdhcTreeNodeW* b = Child(root, QStringLiteral("b"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(tree_.GetPathByID(a->PathID), QStringLiteral("/pub/a"));
    EXPECT_EQ(tree_.GetPathByID(b->PathID), QStringLiteral("/pub/b"));
    // GetPathByID gives the path as the server writes it, while GetDirectory gives the same folder
    // with backslashes, the form the folder lists use.
    EXPECT_EQ(tree_.GetDirectory(a), QStringLiteral("\\pub\\a"));
    // Before its listing a folder is taken to have children, so it can be expanded at all.
    EXPECT_TRUE(a->HasChildrenPresent());
    // The listing is done by the time setExpanded returns, so its results can be checked directly.
    a->setExpanded(true);
    EXPECT_EQ(walker_.Listed.last(), QStringLiteral("/pub/a/*"));
    ASSERT_EQ(a->childCount(), 1);
    EXPECT_EQ(tree_.GetPathByID(static_cast<TdhcTreeNodeW*>(a->child(0))->PathID), QStringLiteral("/pub/a/deep"));
    // A folder without subfolders loses its expand button once listed.
    EXPECT_TRUE(b->HasChildrenPresent());
    b->setExpanded(true);
    EXPECT_EQ(walker_.Listed.last(), QStringLiteral("/pub/b/*"));
    EXPECT_FALSE(b->HasChildrenPresent());
    // A second expansion lists nothing again.
    const int listings = int(walker_.Listed.size());
    a->setExpanded(false);
    a->setExpanded(true);
    EXPECT_EQ(walker_.Listed.size(), listings);
}

TEST_F(RemoteFolderTree, ACancelledListingLeavesTheFolderToBeListedAgain) {
    auto* root = static_cast<TdhcTreeNodeW*>(tree_.topLevelItem(0));
    TdhcTreeNodeW* a = Child(root, QStringLiteral("a"));
    // The folder was not listed yet, so the tree sees these new contents on its first expansion.
    walker_.Folders[QStringLiteral("/pub/a")] = {QStringLiteral("one/"), QStringLiteral("two/")};
    bool pressed = false;
    walker_.OnItem = [&](const QString& folder, const QString&) {
        // Cancel is pressed during the first listing of this folder alone; the flag lets the
        // second one run through.
        if (folder == QLatin1String("/pub/a") && !pressed) {
            pressed = true;
            FProgress()->CancelButtonClick();
        }
    };
    // The abort mark is set beforehand to show that the tree clears it after a cancelled listing,
    // as it does the progress dialog's cancel. Left standing, either could stop later work of the
    // profile.
    profile_.Aborted = 1;
    a->setExpanded(true);
    EXPECT_TRUE(pressed);
    // Entries read before the cancel are thrown away. A half-filled node would look complete and
    // would not be listed again.
    EXPECT_EQ(a->childCount(), 0);
    EXPECT_TRUE(a->HasChildrenPresent());
    EXPECT_EQ(profile_.Aborted.load(), 0);
    EXPECT_FALSE(FProgress()->Canceling());
    // Qt ignores setExpanded(true) on an item that is already expanded, so the node is collapsed
    // first.
    a->setExpanded(false);
    a->setExpanded(true);
    EXPECT_EQ(a->childCount(), 2);
    // One listing is the cancelled one, the other the complete one. filter() looks for the text as
    // a plain substring, so the star stands for itself.
    EXPECT_EQ(walker_.Listed.filter(QStringLiteral("/pub/a/*")).size(), 2);
}

TEST_F(RemoteFolderTree, AFolderOpenedWhileAnotherIsListedWaitsForThePendingExpandTimer) {
    auto* root = static_cast<TdhcTreeNodeW*>(tree_.topLevelItem(0));
    TdhcTreeNodeW* a = Child(root, QStringLiteral("a"));
    TdhcTreeNodeW* b = Child(root, QStringLiteral("b"));
    walker_.Folders[QStringLiteral("/pub/b")] = {QStringLiteral("inner/")};
    bool opened = false;
    QStringList listedWhileOpening;
    walker_.OnItem = [&](const QString& folder, const QString&) {
        if (folder == QLatin1String("/pub/a") && !opened) {
            opened = true;
            // The listing pumps messages: another folder asked to open now must not start a
            // second listing on the same walker.
            b->setExpanded(true);
            // The copy is taken inside the callback, so it shows what was listed at the moment b
            // was asked to open.
            listedWhileOpening = walker_.Listed;
        }
    };
    a->setExpanded(true);
    ASSERT_TRUE(opened);
    EXPECT_EQ(listedWhileOpening.filter(QStringLiteral("/pub/b/*")).size(), 0);
    EXPECT_EQ(a->childCount(), 1);
    // The request is turned down for now: b stays collapsed and is remembered, and a timer of 100
    // ms tries again. The wait cursor stays up until then.
    EXPECT_FALSE(b->isExpanded());
    EXPECT_EQ(tree_.NodeToExpand(), b);
    EXPECT_TRUE(tree_.PendingExpandTimer().isActive());
    EXPECT_EQ(tree_.PendingExpandTimer().interval(), 100);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);

    QEventLoop loop;
    // quit only marks the loop to end, so the tree's own handler of the same timeout is finished
    // before exec returns, in whichever order the two were connected.
    QObject::connect(&tree_.PendingExpandTimer(), &QTimer::timeout, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_TRUE(b->isExpanded());
    ASSERT_EQ(b->childCount(), 1);
    EXPECT_EQ(b->child(0)->text(0), QStringLiteral("inner"));
    // The request made during the other listing leads to exactly one listing of b.
    EXPECT_EQ(walker_.Listed.filter(QStringLiteral("/pub/b/*")).size(), 1);
    EXPECT_EQ(tree_.NodeToExpand(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(RemoteFolderTree, APendingFolderThatIsGoneIsLetGoWithItsHourglass) {
    // Ways the waiting folder goes away before the timer fires.
    const std::function<void(TDhCheckFolderFTP&, TdhcTreeNodeW*)> goes[] = {
        [](TDhCheckFolderFTP&, TdhcTreeNodeW* b) { delete b; },
        [](TDhCheckFolderFTP& tree, TdhcTreeNodeW*) { tree.ResetComponent(true); },
    };
    for (const auto& go : goes) {
        // Each round needs a tree of its own, because the previous one lost its node or was reset.
        // The walker is shared, so its record of listings covers both rounds.
        TDhCheckFolderFTP tree;
        tree.FTrav = &walker_;
        tree.InitializeComponent();
        auto* root = static_cast<TdhcTreeNodeW*>(tree.topLevelItem(0));
        TdhcTreeNodeW* a = Child(root, QStringLiteral("a"));
        TdhcTreeNodeW* b = Child(root, QStringLiteral("b"));
        // Opening b while a is being listed leaves b as the pending node, as in the test above.
        walker_.OnItem = [&](const QString& folder, const QString&) {
            if (folder == QLatin1String("/pub/a")) b->setExpanded(true);
        };
        a->setExpanded(true);
        // The callback refers to locals of this round, so it must be gone before the round ends.
        walker_.OnItem = nullptr;
        ASSERT_EQ(tree.NodeToExpand(), b);
        go(tree, b);
        EXPECT_EQ(tree.NodeToExpand(), nullptr);
        // Calls the retry directly instead of waiting for the timer. With no pending node left it
        // must neither list anything nor leave the timer or the wait cursor on.
        tree.ExpandPendingNode();
        EXPECT_FALSE(tree.PendingExpandTimer().isActive());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(walker_.Listed.filter(QStringLiteral("/pub/b/*")).size(), 0);
    }
}

// How many pixels of a picture between the columns X0 and X1 are drawn on.
int Drawn(const QIcon& Icon, QSize Size, int X0, int X1) {
    // An icon may hand out a pixmap of another size than asked for; scaling it back makes the
    // column numbers fit.
    const QImage img = Icon.pixmap(Size).toImage().scaled(Size);
    // A pixel counts as drawn on if it is not fully transparent. X1 itself is left out, and the
    // columns are cut off at the picture's edge.
    int drawn = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = X0; x < std::min(X1, img.width()); ++x) drawn += qAlpha(img.pixel(x, y)) > 0;
    return drawn;
}
// The state picture takes columns 0 to 14; columns 15 to 17 are left out, and the folder picture
// is looked for from 18 on.
int DrawnRightOfState(const QIcon& Icon, QSize Size) { return Drawn(Icon, Size, 18, Size.width()); }

TEST_F(RemoteFolderTree, EveryRemoteFolderShowsTheFolderPictureBesideItsState) {
    ASSERT_FALSE(tree_.FolderIcon().isNull());
    const QSize size = tree_.iconSize();
    // Room for the state picture of 15 pixels and a folder picture of 16, so at least 31.
    EXPECT_GE(size.width(), 15 + 16);
    auto* root = static_cast<TdhcTreeNodeW*>(tree_.topLevelItem(0));
    TdhcTreeNodeW* a = Child(root, QStringLiteral("a"));
    for (TdhcTreeNodeW* n : {root, a}) EXPECT_GT(DrawnRightOfState(n->icon(0), size), 0) << n->text(0).toStdString();
    // The state image still follows the state; the folder picture stays.
    const QImage before = a->icon(0).pixmap(size).toImage();
    tree_.CheckFolder(a, true, false);
    const QImage after = a->icon(0).pixmap(size).toImage();
    // The two parts are cut out and compared apart: the left one must change with the state, the
    // right one must match pixel for pixel.
    EXPECT_NE(before.copy(0, 0, 15, size.height()), after.copy(0, 0, 15, size.height()));
    EXPECT_EQ(before.copy(18, 0, size.width() - 18, size.height()), after.copy(18, 0, size.width() - 18, size.height()));
    // Without check boxes the folder picture is all there is.
    tree_.SetCheckBoxes(false);
    EXPECT_GT(DrawnRightOfState(a->icon(0), size), 0);
    // The folder picture does not move to the left; the columns of the state picture stay empty.
    EXPECT_EQ(Drawn(a->icon(0), size, 0, 15), 0);
    // A local tree shows the state images alone.
    TDhCheckFolderW local;
    EXPECT_TRUE(local.FolderIcon().isNull());
    EXPECT_EQ(local.iconSize().width(), 15);
}

TEST_F(RemoteFolderTree, ListTextIgnoresCaseOnARemoteSide) {
    tree_.StoreVolumeIndependent = true;
    // Both texts differ in case from the server's names, one in the whole path and one in the last
    // folder, and both must still find their nodes.
    tree_.ApplyCheckedFolderList({QStringLiteral("\\PUB\\A*"), QStringLiteral("\\pub\\B<x.txt>")});
    auto* root = static_cast<TdhcTreeNodeW*>(tree_.topLevelItem(0));
    EXPECT_EQ(Child(root, QStringLiteral("a"))->StateIndex(), 5);
    EXPECT_EQ(Child(root, QStringLiteral("b"))->StateIndex(), 12);
    EXPECT_EQ(root->StateIndex(), 9);
    // The list built from the tree carries the server's own spelling, so "\PUB\A*" comes back as
    // "\pub\a*". The file part in angle brackets survives the round trip.
    EXPECT_EQ(tree_.BuildCheckedFolderList(),
              QStringList({QStringLiteral("\\pub\\a*"), QStringLiteral("\\pub\\b<x.txt>")}));
}

TEST_F(RemoteFolderTree, WithoutAWalkerTheTreeStaysEmpty) {
    TDhCheckFolderFTP empty;
    // With FTrav left unset this must return without a root node.
    empty.InitializeComponent();
    EXPECT_EQ(empty.NodeCount(), 0);
}

// The subfolder dialog reads a remote side through the walker the profile makes.
TEST(RemoteFolderTreeProftpd, TheDialogListsTheServersFolders) {
    using testservers::TProftpdServer;
    if (!TProftpdServer::Available()) GTEST_SKIP() << "proftpd is not installed";
    TestApplication();
    TScopedHost host;
    TProftpdServer server;
    ASSERT_TRUE(server.Ready());
    ASSERT_TRUE(server.WriteServedFile(QStringLiteral("pub/x/inner/k.txt"), "k"));
    ASSERT_TRUE(server.WriteServedFile(QStringLiteral("pub/y/l.txt"), "l"));
    ASSERT_TRUE(server.WriteServedFile(QStringLiteral("pub/top.txt"), "t"));
    // The backends have to be registered before PrepareShow, in which the profile makes the walker
    // for the ftp address.
    RegisterBuiltInBackends();
    QTemporaryDir local;
    // The local side holds x but not y, so y exists on the server alone.
    MakeItems(local.path(), {"x/"});
    TTestPrep profile;
    // The first arg call fills the user and the password in one go and leaves %3 for the port.
    profile.RealLeftPath = QStringLiteral("ftp://%1:%2@127.0.0.1:%3/pub")
                               .arg(QString::fromLatin1(TProftpdServer::User), QString::fromLatin1(TProftpdServer::Pass))
                               .arg(server.Port());
    profile.RealRightPath = local.path();
    profile.LeftFTPSettings.PassiveMode = true;
    profile.Subfolders = true;
    TFAdvSelectItems dlg;
    dlg.Profile = &profile;
    dlg.InitialSelections = QStringLiteral("\\pub\\x*/");
    ASSERT_TRUE(dlg.PrepareShow()) << profile.NotStartedMsg.toStdString();
    // The cast shows that the side with the ftp address got the remote kind of tree.
    auto* left = dynamic_cast<TDhCheckFolderFTP*>(dlg.cfLeft);
    ASSERT_NE(left, nullptr);
    EXPECT_TRUE(profile.Subfolders);  // switched off only while the walkers were made
    ASSERT_EQ(left->topLevelItemCount(), 1);
    auto* root = static_cast<TdhcTreeNodeW*>(left->topLevelItem(0));
    EXPECT_EQ(root->text(0), QStringLiteral("/pub"));
    QStringList names;
    for (int i = 0; i < root->childCount(); ++i) names << root->child(i)->text(0);
    // The file top.txt lies in the same folder and must not appear among the children.
    EXPECT_EQ(names, QStringList({QStringLiteral("x"), QStringLiteral("y")}));
    // The starting text checked x with its subfolders; expanding x lists its folder.
    auto* x = static_cast<TdhcTreeNodeW*>(root->child(0));
    EXPECT_EQ(x->StateIndex(), 5);
    x->setExpanded(true);
    ASSERT_EQ(x->childCount(), 1);
    EXPECT_EQ(x->child(0)->text(0), QStringLiteral("inner"));
    // A child listed later takes on the state of its checked parent, and the text from GetItems is
    // still the one the dialog started with.
    EXPECT_EQ(static_cast<TdhcTreeNodeW*>(x->child(0))->StateIndex(), 5);
    EXPECT_EQ(dlg.GetItems(), QStringLiteral("\\pub\\x*/"));
    EXPECT_TRUE(dlg.btMatchingFolders->isEnabled());
    // "Selected Files..." on y lists the server's files of y through the same walker (the right
    // side has no y, so the list is one-sided).
    TFAdvSelectFiles files;
    dlg.FileDialog = &files;
    auto* y = static_cast<TdhcTreeNodeW*>(root->child(1));
    // The file dialog is opened for the tree's current node, so y has to be selected first.
    left->setCurrentItem(y);
    QStringList rows;
    // The answer is queued before SelectFilesClick, which does not return until the file dialog is
    // closed.
    AnswerWhenShown(files, [&] {
        rows = files.lvFiles->Captions();
        files.lvFiles->topLevelItem(0)->setCheckState(0, Qt::Checked);
        files.btOK->click();
    });
    dlg.SelectFilesClick(left);
    EXPECT_EQ(rows, QStringList({QStringLiteral("l.txt")}));
    EXPECT_EQ(y->StateIndex(), 6);
    // Done while the profile, the server and the file dialog still exist.
    dlg.CleanUp();
}

}  // namespace
