// The checked-folder list text: the entry of each state, volumes stripped and composed as text,
// the text read back into a tree, names that differ only in case, names the text cannot carry,
// and the run's selection reader choosing exactly the checked folders from the text.
#include "profile/sync_selection.h"
#include "profile/wide_string_list.h"
#include "selection_test_support.h"
#include "ui/checked_folder_list.h"
#include "ui/folder_tree.h"
#include "ui/folder_tree_loading.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A drive or a server and share is cut and the rest kept, markers included. "C:Data" gains the
// missing backslash, "C:" alone becomes empty, and an entry that is only a server or share shrinks
// to one backslash, losing its marker. The colon in "a:b" is not the second character of the
// entry, so it stays part of the name.
TEST(CheckedFolderListText, StripsOnlyDrivesAndShares) {
    struct Case {
        const char* entry;
        const char* stripped;
    } cases[] = {
        {"C:\\Data\\Pics*", "\\Data\\Pics*"},
        {"C:Data", "\\Data"},
        {"C:", ""},
        {"\\\\server\\share\\Docs*<a|b>", "\\Docs*<a|b>"},
        {"\\\\server\\share*", "\\"},
        {"\\\\server", "\\"},
        {"\\data\\a:b*", "\\data\\a:b*"},
        {"\\data\\Pics", "\\data\\Pics"},
        {"\\", "\\"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StripEntryVolume(QString::fromUtf8(c.entry)), QString::fromUtf8(c.stripped)) << c.entry;
}

// The drive ends in a backslash and takes the place of the entry's first character: "D:\" and
// "\Data\Pics*" give "D:\Data\Pics*". That character goes even when it is no backslash, as "::x"
// shows.
TEST(CheckedFolderListText, ComposesWithTheTreesDrive) {
    struct Case {
        const char* drive;
        const char* entry;
        const char* full;
    } cases[] = {
        {"D:\\", "\\Data\\Pics*", "D:\\Data\\Pics*"},
        {"\\", "\\data\\a:b*", "\\data\\a:b*"},
        {"\\\\srv\\sh\\", "\\x", "\\\\srv\\sh\\x"},
        {"D:\\", "::x", "D:\\:x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ComposeEntryWithDrive(QString::fromUtf8(c.drive), QString::fromUtf8(c.entry)), QString::fromUtf8(c.full))
            << c.entry;
    EXPECT_EQ(EntryDrivePart(QStringLiteral("C:\\Data")), QStringLiteral("C:\\"));
    EXPECT_EQ(EntryDrivePart(QStringLiteral("\\\\srv\\share\\x")), QStringLiteral("\\\\srv\\share\\"));
    EXPECT_EQ(EntryDrivePart(QStringLiteral("\\data\\a:b")), QStringLiteral("\\"));
    // Stripped on one drive and composed on another.
    EXPECT_EQ(ComposeEntryWithDrive(QStringLiteral("D:\\"), StripEntryVolume(QStringLiteral("C:\\Data\\Pics*"))),
              QStringLiteral("D:\\Data\\Pics*"));
}

// An entry is the path, then * for states 5, 10 and 14, then ? when the obsolete flag is set, then
// the file names in angle brackets. State 12 with the flag and files a|b gives "\F?<a|b>". State
// 10 writes <|> in place of names. States 1, 9 and -1 write nothing, even though 9 has chosen
// folders below it.
TEST(CheckedFolderListText, EntryOfEachState) {
    struct Case {
        int state;
        bool obsolete;
        const char* files;
        const char* entry;
    } cases[] = {
        {5, false, "", "\\F*"},         {5, true, "", "\\F*?"},          {6, false, "", "\\F"},
        {8, true, "", "\\F?"},          {2, false, "", "\\F"},           {10, false, "", "\\F*<|>"},
        {10, true, "", "\\F*?<|>"},     {12, true, "a|b", "\\F?<a|b>"}, {13, false, "a", "\\F<a>"},
        {14, false, "a", "\\F*<a>"},    {1, false, "", ""},              {9, false, "", ""},
        {-1, false, "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FolderListEntry(QStringLiteral("\\F"), c.state, c.obsolete, QString::fromUtf8(c.files)),
                  QString::fromUtf8(c.entry))
            << c.state;
}

class CheckedFolderListTree : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // Docs beside docs, and names with * or :, need a file system that tells case apart and
        // allows these characters.
        MakeItems(dir_.path(), {"F/G/H/", "F/I/", "K/a.txt", "K/b.txt", "O/S1/", "O/S2/", "N/C1/", "N/C2/",
                                "Docs/", "docs/", "x*y/", "a:b/in/"});
        Build(tree_);
    }
    void Build(TDhCheckFolderW& T) {
        T.FRootDir = dir_.path();
        T.StoreVolumeIndependent = true;
        T.InitializeComponent();
    }
    TdhcTreeNodeW* N(TDhCheckFolderW& T, const QString& Rel) {
        return T.Node(T.FindNodeInTreeView(dir_.path() + u'/' + Rel, true, false));
    }
    // Markers such as * or <a> are passed as part of Rel, so the result is a whole list entry and
    // not just a path.
    QString E(const QString& Rel) const { return Entry(dir_.path() + u'/' + Rel); }

    // Members are built in declaration order, so TestApplication runs before tree_ is constructed;
    // Qt widgets need the application object first.
    bool app_ = (TestApplication(), true);
    QTemporaryDir dir_;
    TDhCheckFolderW tree_;
};

// The second argument of CheckFolder decides about subfolders: F with true is written with a star,
// K with false without. The list follows the tree and not the order of checking, so N/C1 comes
// before O although O is checked first.
TEST_F(CheckedFolderListTree, WritesTheEntriesOfTheChosenFolders) {
    tree_.CheckFolder(N(tree_, QStringLiteral("F")), true, false);
    TdhcTreeNodeW* k = N(tree_, QStringLiteral("K"));
    k->Files = QStringLiteral("a.txt|b.txt");
    k->ObsoleteFilesFolder = true;
    tree_.CheckFolder(k, false, false);
    TdhcTreeNodeW* o = N(tree_, QStringLiteral("O"));
    // A lone | as file names leads to state 10 and the text <|>, while real names, as on K, are
    // written out.
    o->Files = QStringLiteral("|");
    o->ObsoleteFilesFolder = true;
    tree_.CheckFolder(o, true, false);
    // N with no files of its own and one chosen child: N is in 9 and writes nothing itself.
    tree_.CheckFolder(N(tree_, QStringLiteral("N/C1")), false, false);
    ASSERT_EQ(N(tree_, QStringLiteral("N"))->StateIndex(), 9);
    // Loaded folders below an all-subfolders folder are not listed.
    tree_.AddSubNodesWithNode(N(tree_, QStringLiteral("F/G")));
    const QStringList list = tree_.BuildCheckedFolderList();
    EXPECT_EQ(list, QStringList({E("F*"), E("K?<a.txt|b.txt>"), E("N/C1"), E("O*?<|>")}));
    EXPECT_EQ(tree_.CheckedFolderCount(), 4);
}

TEST_F(CheckedFolderListTree, ReadsTheEntriesBack) {
    TDhCheckFolderW other;
    Build(other);
    // Folders without an entry get their state from those that have one: F/G takes 5 from F, N
    // becomes 9 through its chosen child, and N/C2 stays at 1. "<|>" comes back as state 10 with
    // empty Files, which must still write the same text.
    other.ApplyCheckedFolderList({E("F*"), E("K?<a.txt|b.txt>"), E("N/C1"), E("O*?<|>")});
    EXPECT_EQ(N(other, QStringLiteral("F"))->StateIndex(), 5);
    EXPECT_EQ(N(other, QStringLiteral("F/G"))->StateIndex(), 5);
    TdhcTreeNodeW* k = N(other, QStringLiteral("K"));
    EXPECT_EQ(k->StateIndex(), 12);
    EXPECT_EQ(k->Files, QStringLiteral("a.txt|b.txt"));
    EXPECT_TRUE(k->ObsoleteFilesFolder);
    TdhcTreeNodeW* o = N(other, QStringLiteral("O"));
    EXPECT_EQ(o->StateIndex(), 10);
    EXPECT_TRUE(o->ObsoleteFilesFolder);
    EXPECT_TRUE(o->Files.isEmpty());
    EXPECT_EQ(N(other, QStringLiteral("N"))->StateIndex(), 9);
    EXPECT_EQ(N(other, QStringLiteral("N/C1"))->StateIndex(), 6);
    EXPECT_EQ(N(other, QStringLiteral("N/C2"))->StateIndex(), 1);
    EXPECT_EQ(N(other, QStringLiteral("Docs"))->StateIndex(), 1);
    // And it writes the same text again.
    EXPECT_EQ(other.BuildCheckedFolderList(), QStringList({E("F*"), E("K?<a.txt|b.txt>"), E("N/C1"), E("O*?<|>")}));
}

TEST_F(CheckedFolderListTree, BackslashAloneChoosesTheStartNode) {
    // A lone backslash stands for the start node, whatever its real path is; the list written back
    // names the full path. The second call replaces the first choice, so the state goes from 6 to
    // 5.
    tree_.ApplyCheckedFolderList({QStringLiteral("\\")});
    EXPECT_EQ(tree_.Node(0)->StateIndex(), 6);
    tree_.ApplyCheckedFolderList({QStringLiteral("\\*")});
    EXPECT_EQ(tree_.Node(0)->StateIndex(), 5);
    EXPECT_EQ(tree_.BuildCheckedFolderList(), QStringList({Entry(dir_.path()) + u'*'}));
}

// Read as a drive separator, the colon would cut the entry short and the second tree would not
// find the folder.
TEST_F(CheckedFolderListTree, ANameWithAColonIsKeptWhole) {
    tree_.CheckFolder(N(tree_, QStringLiteral("a:b")), true, false);
    const QStringList list = tree_.BuildCheckedFolderList();
    ASSERT_EQ(list, QStringList({E("a:b*")}));
    TDhCheckFolderW other;
    Build(other);
    other.ApplyCheckedFolderList(list);
    EXPECT_EQ(N(other, QStringLiteral("a:b"))->StateIndex(), 5);
    EXPECT_EQ(N(other, QStringLiteral("a:b/in"))->StateIndex(), 5);
}

// Lookup and writing must both respect case; otherwise the entry for docs could check Docs, or the
// two could merge into one entry.
TEST_F(CheckedFolderListTree, NamesThatDifferInCaseAreTwoFolders) {
    tree_.CheckFolder(N(tree_, QStringLiteral("docs")), false, false);
    EXPECT_EQ(N(tree_, QStringLiteral("Docs"))->StateIndex(), 1);
    const QStringList list = tree_.BuildCheckedFolderList();
    ASSERT_EQ(list, QStringList({E("docs")}));
    TDhCheckFolderW other;
    Build(other);
    other.ApplyCheckedFolderList(list);
    EXPECT_EQ(N(other, QStringLiteral("docs"))->StateIndex(), 6);
    EXPECT_EQ(N(other, QStringLiteral("Docs"))->StateIndex(), 1);
    // Both chosen: two entries, not one.
    other.CheckFolder(N(other, QStringLiteral("Docs")), false, false);
    EXPECT_EQ(other.BuildCheckedFolderList().size(), 2);
}

// The star is a marker in the list text, so an entry for x*y could not be read back as that name.
// State -1 has to survive ProofStates, a direct check and a check of the start node.
TEST_F(CheckedFolderListTree, ANameTheTextCannotCarryHasNoCheckBox) {
    TdhcTreeNodeW* star = N(tree_, QStringLiteral("x*y"));
    ASSERT_NE(star, nullptr);
    EXPECT_EQ(star->StateIndex(), -1);
    EXPECT_TRUE(star->icon(0).isNull());
    tree_.ProofStates(star);
    tree_.CheckFolder(star, true, false);
    EXPECT_EQ(star->StateIndex(), -1);
    // It takes part through its parent chosen with all subfolders, and is never listed itself.
    tree_.CheckFolder(tree_.Node(0), true, false);
    EXPECT_EQ(star->StateIndex(), -1);
    EXPECT_EQ(tree_.BuildCheckedFolderList(), QStringList({Entry(dir_.path()) + u'*'}));
    // Refused are the markers, the | between file names and the backslash between folders. A colon
    // or a space does no harm to the format.
    for (const char* bad : {"a*", "a?", "a<", "a>", "a|", "a\\b"}) EXPECT_FALSE(NameFitsListText(QString::fromUtf8(bad))) << bad;
    EXPECT_TRUE(NameFitsListText(QStringLiteral("a:b c")));
}

// The run's selection reader, given the text over the same base, picks exactly the checked folders.
TEST_F(CheckedFolderListTree, TheRunsSelectionReaderChoosesTheCheckedFolders) {
    // The tree writes the text and the reader interprets it, so this test fails when the two no
    // longer agree on the format.
    tree_.CheckFolder(N(tree_, QStringLiteral("F")), true, false);
    TdhcTreeNodeW* k = N(tree_, QStringLiteral("K"));
    k->Files = QStringLiteral("a.txt");
    tree_.CheckFolder(k, false, false);
    tree_.CheckFolder(N(tree_, QStringLiteral("N/C1")), false, false);
    tree_.CheckFolder(N(tree_, QStringLiteral("docs")), false, false);
    tree_.CheckFolder(N(tree_, QStringLiteral("a:b")), true, false);
    // CommaText turns the list into the single string that the reader takes.
    TWideStringList l;
    for (const QString& e : tree_.BuildCheckedFolderList()) l.Add(e);
    const QString text = l.CommaText() + QStringLiteral("/");
    const QString base = dir_.path();
    const QString right = QStringLiteral("/nowhere/right");
    tSyncSelection sel;
    sel.DoPrepareFolderAndFileSelection(QString(), text, base, right, true, false, false, false);
    // Level 0 means not chosen. Files in F/G count through the star on F, though F/G has no entry,
    // and in K only the listed a.txt counts. The folder N gets 1 without an entry because N/C1
    // lies below it, while O gets 0.
    struct Case {
        QString folder;
        const char* name;
        bool isFolder;
        int level;
    } cases[] = {
        {base + QStringLiteral("/F/G"), "x.txt", false, 1},
        {base + QStringLiteral("/F/G/H"), "y.txt", false, 1},
        {base + QStringLiteral("/K"), "a.txt", false, 1},
        {base + QStringLiteral("/K"), "b.txt", false, 0},
        {base + QStringLiteral("/N/C1"), "z.txt", false, 1},
        {base + QStringLiteral("/N/C2"), "z.txt", false, 0},
        {base + QStringLiteral("/docs"), "z.txt", false, 1},
        {base + QStringLiteral("/Docs"), "z.txt", false, 0},
        {base + QStringLiteral("/a:b/in"), "z.txt", false, 1},
        {base + QStringLiteral("/O"), "z.txt", false, 0},
        {base, "O", true, 0},
        {base, "N", true, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sel.SelectedLevel(c.folder, QString::fromUtf8(c.name), base, right, c.isFolder, false, false, true),
                  c.level)
            << text.toStdString() << " | " << c.folder.toStdString() << " " << c.name;
}

}  // namespace

namespace {

// One entry on an unreachable share stops the whole list: A exists and comes first, yet it is not
// checked either. A list applied in part would look like the complete choice.
TEST(CheckedFolderListNetwork, AnUnreachableShareIsReportedAndNothingIsApplied) {
    TestApplication();
    TScopedHost host;
    QTemporaryDir d;
    MakeItems(d.path(), {"A/"});
    TDhCheckFolderW tree;
    tree.FRootDir = d.path();
    tree.InitializeComponent();
    tree.ApplyCheckedFolderList({Entry(d.path() + QStringLiteral("/A")), QStringLiteral("\\\\server\\share\\x*")});
    EXPECT_EQ(host.Host.Boxes, QStringList({QStringLiteral("Some of the selected folders could not be found (network offline?)")}));
    EXPECT_TRUE(tree.NoneSelected());
    // Without a share the same list applies.
    host.Host.Boxes.clear();
    tree.ApplyCheckedFolderList({Entry(d.path() + QStringLiteral("/A"))});
    EXPECT_TRUE(host.Host.Boxes.isEmpty());
    EXPECT_FALSE(tree.NoneSelected());
}

}  // namespace

namespace {

// Stored texts may be damaged: odd entries are applied as far as they make sense and never harm.
TEST(CheckedFolderListOddInput, DamagedEntriesAreSkippedOrReadAsFarAsTheyGo) {
    TestApplication();
    QTemporaryDir d;
    MakeItems(d.path(), {"A/"});
    TDhCheckFolderW tree;
    tree.FRootDir = d.path();
    tree.StoreVolumeIndependent = true;
    tree.InitializeComponent();
    const QString a = Entry(d.path() + QStringLiteral("/A"));
    // The numbers are the states of the start node and of A. An empty file list is dropped, so A
    // with "<" is a plain 6, and "<a|b" is read as 12 without its closing bracket. Just one star
    // is taken off as a marker: "A**" leaves "A*" and "A?*" leaves "A?", and no folder has these
    // names, so nothing is chosen.
    struct Case {
        QString entry;
        int rootState, aState;
    } cases[] = {
        // Nothing before "<" is the start node itself.
        {QStringLiteral("<"), 6, 1},          {QStringLiteral("<>"), 6, 1},
        {QStringLiteral("*?<"), 5, 5},        {QString(), 6, 1},
        {a + QStringLiteral("<"), 9, 6},      {a + QStringLiteral("<a|b"), 9, 12},
        {a + QStringLiteral("\\\\"), 9, 6},
        // Markers in the wrong order or twice leave a name no folder has.
        {a + QStringLiteral("**"), 1, 1},     {a + QStringLiteral("?*"), 1, 1},
        {QStringLiteral("\\nowhere\\at\\all*"), 1, 1},
        {QStringLiteral(":"), 1, 1},
    };
    for (const auto& c : cases) {
        // The tree is reused, so each call must clear the choice before it; an entry that matches
        // nothing has to leave both states at 1. A is looked up afresh, so no node pointer needs
        // to survive the call.
        tree.ApplyCheckedFolderList({c.entry});
        TdhcTreeNodeW* n = tree.Node(tree.FindNodeInTreeView(d.path() + QStringLiteral("/A"), true, false));
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(tree.Node(0)->StateIndex(), c.rootState) << c.entry.toStdString();
        EXPECT_EQ(n->StateIndex(), c.aState) << c.entry.toStdString();
    }
}

}  // namespace
