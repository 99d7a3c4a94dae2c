// The file-explorer list: the two-sided listing with its side tags, checking and naming rows,
// masks, hidden files, sorting with folders first, the drives mode and the process's folder.
#include "selection_test_support.h"
#include "ui/file_explorer_list.h"

#include <QDir>
#include <QMap>
#include <QMimeDatabase>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Compares the whole caption, side tag included, and ticks each row that matches. A caption
// without a row changes nothing and reports nothing, so callers confirm the result through
// GetItems or CountChecks.
void Check(TMFileExplorerW& L, const QString& Caption) {
    for (int i = 0; i < L.topLevelItemCount(); ++i)
        if (L.topLevelItem(i)->text(0) == Caption) L.topLevelItem(i)->setCheckState(0, Qt::Checked);
}

// Gives the captions in row order with their tags, unlike GetItems, which gives bare names.
QStringList Checked(TMFileExplorerW& L) {
    QStringList out;
    for (int i = 0; i < L.topLevelItemCount(); ++i)
        if (L.topLevelItem(i)->checkState(0) == Qt::Checked) out << L.topLevelItem(i)->text(0);
    return out;
}

class FileExplorerList : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(left_.isValid() && right_.isValid());
        MakeItems(left_.path(), {"a.txt"});
        MakeItems(right_.path(), {"a.txt", "b.txt"});
    }
    // Members are built in the order of their declaration. list_ is a widget and needs the
    // application object, so this line has to stay above it; the comma expression calls
    // TestApplication and then yields true.
    bool app_ = (TestApplication(), true);
    QTemporaryDir left_, right_;
    TMFileExplorerW list_;
};

TEST_F(FileExplorerList, TwoSidedListingTagsEachRowWithItsSides) {
    // Browsing must not change the process's current folder, which relative paths elsewhere depend
    // on. It is compared again at the end.
    const QString before = QDir::currentPath();
    list_.SetDirectory(left_.path());
    list_.SetDirectory2(right_.path());
    list_.UpdateFileList();
    // a.txt lies on both sides and b.txt on the right alone. The tags are matched literally: a
    // right-only tag has one blank before the R, a left-only tag two blanks after the L.
    EXPECT_EQ(list_.Captions(), QStringList({QStringLiteral("[LR] a.txt"), QStringLiteral("[ R] b.txt")}));
    EXPECT_EQ(list_.GetItems(), QString());
    Check(list_, QStringLiteral("[LR] a.txt"));
    Check(list_, QStringLiteral("[ R] b.txt"));
    // The names come back without their tags, joined by a bar.
    EXPECT_EQ(list_.GetItems(), QStringLiteral("a.txt|b.txt"));
    EXPECT_EQ(list_.CountChecks(), 2);
    // Local names differ by case: "A.TXT" names no row here.
    for (int i = 0; i < list_.topLevelItemCount(); ++i) list_.topLevelItem(i)->setCheckState(0, Qt::Unchecked);
    list_.PutItems(QStringLiteral("A.TXT"));
    EXPECT_TRUE(Checked(list_).isEmpty());
    // Names are accepted both bare and with their tag.
    list_.PutItems(QStringLiteral("a.txt|[ R] b.txt"));
    EXPECT_EQ(Checked(list_), QStringList({QStringLiteral("[LR] a.txt"), QStringLiteral("[ R] b.txt")}));
    // A left-only row carries its own tag, and a folder that is not there is refused.
    MakeItems(left_.path(), {"c.txt"});
    // The refused folder leaves the earlier one in place, so the next UpdateFileList lists the
    // left folder again and picks up c.txt, which was made after the first listing.
    list_.SetDirectory(QStringLiteral("/nowhere/at/all"));
    EXPECT_EQ(list_.Directory(), QDir::cleanPath(left_.path()));
    list_.UpdateFileList();
    EXPECT_TRUE(list_.Captions().contains(QStringLiteral("[L  ] c.txt")));
    Check(list_, QStringLiteral("[L  ] c.txt"));
    EXPECT_EQ(list_.GetItems(), QStringLiteral("c.txt"));
    EXPECT_EQ(QDir::currentPath(), before);
}

TEST_F(FileExplorerList, RemoteListingsNameRowsIgnoringCase) {
    TScriptedWalker l, r;
    l.Folders[QStringLiteral("/l/sub")] = {QStringLiteral("a.txt")};
    // The trailing slash makes d a folder. ShowDirectories is not set here, so it does not appear
    // among the captions.
    r.Folders[QStringLiteral("/r/sub")] = {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("d/")};
    list_.SetTraverser1(&l);
    list_.SetTraverser2(&r);
    list_.SetDirectory(QStringLiteral("/l/sub"));
    list_.SetDirectory2(QStringLiteral("/r/sub"));
    list_.UpdateFileList();
    EXPECT_EQ(list_.Captions(), QStringList({QStringLiteral("[LR] a.txt"), QStringLiteral("[ R] b.txt")}));
    // The walker is asked a single time, with the folder followed by a wildcard.
    EXPECT_EQ(l.Listed, QStringList({QStringLiteral("/l/sub/*")}));
    // The same text that names no row in the local listing ticks a.txt here, because names from
    // walkers are compared without regard to case.
    list_.PutItems(QStringLiteral("A.TXT"));
    EXPECT_EQ(Checked(list_), QStringList({QStringLiteral("[LR] a.txt")}));
    EXPECT_EQ(list_.topLevelItem(0)->text(2), QStringLiteral("File"));
    EXPECT_FALSE(list_.topLevelItem(0)->icon(0).isNull());
}

TEST_F(FileExplorerList, LocalRowsCarryTheKindOfTheirOwnFileAndItsPicture) {
    MakeItems(left_.path(), {"p.png", "noext", "sub/"});
    list_.ShowDirectories = true;
    // With just one directory set the captions carry no side tag, so the rows can be looked up by
    // their bare names below.
    list_.SetDirectory(left_.path());
    list_.UpdateFileList();
    QMap<QString, QTreeWidgetItem*> rows;
    for (int i = 0; i < list_.topLevelItemCount(); ++i) rows[list_.topLevelItem(i)->text(0)] = list_.topLevelItem(i);
    ASSERT_TRUE(rows.contains("a.txt") && rows.contains("p.png") && rows.contains("noext") && rows.contains("sub"));
    // Each row's type is its own file's, not the folder's nor a neighbour's.
    EXPECT_EQ(rows["a.txt"]->text(2), LocalTypeName(left_.path() + QStringLiteral("/a.txt"), false));
    EXPECT_EQ(rows["p.png"]->text(2), LocalTypeName(left_.path() + QStringLiteral("/p.png"), false));
    // Without this check, a list that gave one common type to both files could pass if the type
    // function did the same.
    EXPECT_NE(rows["a.txt"]->text(2), rows["p.png"]->text(2));
    EXPECT_EQ(rows["noext"]->text(2), QStringLiteral("File"));
    EXPECT_EQ(rows["sub"]->text(2), LocalTypeName(left_.path() + QStringLiteral("/sub"), true));
    EXPECT_NE(rows["sub"]->text(2), QStringLiteral("File"));
    for (QTreeWidgetItem* r : rows) EXPECT_FALSE(r->icon(0).isNull()) << r->text(0).toStdString();
}

TEST(FileExplorerDrives, ADriveIsNamedByItsLabelAndMountPoint) {
    // The label is followed by the mount point in brackets. When the label equals the mount point
    // or is empty, the mount point stands alone: "/" stays "/" and not "/ (/)".
    struct Case {
        const char* root;
        const char* display;
        const char* caption;
    } cases[] = {{"/", "/", "/"},
                 {"/media/u/STICK", "STICK", "STICK (/media/u/STICK)"},
                 {"/mnt/data", "", "/mnt/data"},
                 {"/mnt/backup", "Backup disk", "Backup disk (/mnt/backup)"}};
    for (const auto& c : cases)
        EXPECT_EQ(DriveDisplayName(QString::fromUtf8(c.root), QString::fromUtf8(c.display)), QString::fromUtf8(c.caption))
            << c.root;
}

TEST(FileExplorerTypes, TypeNamesFollowTheNamesKind) {
    // p.PNG shows that the case of the extension does not matter, and sub.txt that the folder flag
    // outweighs the extension.
    struct Case {
        const char* path;
        bool dir;
        const char* mime;  // nullptr: no known kind
    } cases[] = {{"/x/a.txt", false, "text/plain"},
                 {"/x/p.PNG", false, "image/png"},
                 {"/x/noext", false, nullptr},
                 {"/x/sub", true, "inode/directory"},
                 {"/x/sub.txt", true, "inode/directory"}};
    const QMimeDatabase db;
    for (const auto& c : cases) {
        // The expected text is taken from the MIME database because its descriptions depend on the
        // system's language and data.
        const QString want = c.mime ? db.mimeTypeForName(QString::fromUtf8(c.mime)).comment() : QStringLiteral("File");
        EXPECT_EQ(LocalTypeName(QString::fromUtf8(c.path), c.dir), want) << c.path;
    }
}

TEST_F(FileExplorerList, MasksAndAttributesChooseTheRows) {
    QTemporaryDir d;
    MakeItems(d.path(), {"x.doc", "y.txt", "z.bin", "a.txt", ".hidden.txt", "sub/"});
    // Masks are separated by semicolons and a file matching several is listed once: a.txt fits
    // both parts of "*.txt;a*" but gives one row. Masks ignore case, the hidden file needs the
    // wider file type, and sub stays out because ShowDirectories is not set.
    struct Case {
        const char* mask;
        TFileType type;
        QStringList rows;
    } cases[] = {
        {"*.doc;*.txt", ftReadOnly, {"a.txt", "x.doc", "y.txt"}},
        {"*.txt;a*", ftReadOnly, {"a.txt", "y.txt"}},
        {"*.TXT", ftReadOnly, {"a.txt", "y.txt"}},
        {"*", ftReadOnly, {"a.txt", "x.doc", "y.txt", "z.bin"}},
        {"*.txt", ftReadOnly | ftHidden | ftSystem, {".hidden.txt", "a.txt", "y.txt"}},
    };
    list_.SetDirectory(d.path());
    for (const auto& c : cases) {
        list_.Mask = QString::fromUtf8(c.mask);
        list_.FileType = c.type;
        list_.UpdateFileList();
        EXPECT_EQ(list_.Captions(), c.rows) << c.mask;
    }
    // The add-file event may leave an entry out.
    list_.Mask = QStringLiteral("*");
    list_.FileType = ftReadOnly;
    // The event gets the bare file name, and returning false drops the entry even though mask and
    // attributes let it through.
    list_.OnAddFile = [](const QString& n, uint32_t) { return n != QLatin1String("z.bin"); };
    list_.UpdateFileList();
    EXPECT_EQ(list_.Captions(), QStringList({"a.txt", "x.doc", "y.txt"}));
}

TEST_F(FileExplorerList, SortingKeepsTheParentAndFoldersFirst) {
    QTemporaryDir d;
    MakeItems(d.path(), {"big.bin", "small.bin", "mid.bin", "f1/", "f2/"});
    // The sizes are set to 300 and 200, while small.bin keeps the size it was made with, which has
    // to be below 200 for the expected order.
    QFile(d.path() + QStringLiteral("/big.bin")).resize(300);
    QFile(d.path() + QStringLiteral("/mid.bin")).resize(200);
    list_.ShowDirectories = true;
    list_.SetDirectory(d.path());
    list_.UpdateFileList();
    // By name ascending the folders' mark sorts before everything, ".." stays as it is.
    EXPECT_EQ(list_.Captions(), QStringList({"f1", "f2", "..", "big.bin", "mid.bin", "small.bin"}));
    // A first click on another column sorts ascending and a second click on the same column turns
    // the order round.
    list_.ColumnClick(1);  // size, ascending
    EXPECT_EQ(list_.SortDirection, sdAscending);
    EXPECT_EQ(list_.Captions().mid(0, 3), QStringList({"..", "f1", "f2"}));
    EXPECT_EQ(list_.Captions().mid(3), QStringList({"small.bin", "mid.bin", "big.bin"}));
    list_.ColumnClick(1);  // size, descending
    EXPECT_EQ(list_.SortDirection, sdDescending);
    EXPECT_EQ(list_.Captions().first(), QStringLiteral(".."));
    EXPECT_EQ(list_.Captions().mid(1, 2).size(), 2);
    // Going by size, the order of the two folders between themselves is left open; they just have
    // to follow ".." and precede the files.
    for (const QString& f : list_.Captions().mid(1, 2)) EXPECT_TRUE(f.startsWith(u'f')) << f.toStdString();
    EXPECT_EQ(list_.Captions().mid(3), QStringList({"big.bin", "mid.bin", "small.bin"}));
    list_.ColumnClick(0);  // name, ascending
    list_.ColumnClick(0);  // name, descending
    EXPECT_EQ(list_.Captions(), QStringList({"..", "f2", "f1", "small.bin", "mid.bin", "big.bin"}));
}

TEST_F(FileExplorerList, OneLevelUpFromTheRootShowsTheDrives) {
    const QString before = QDir::currentPath();
    list_.SetDirectory(left_.path());
    list_.OneLevelUp();
    EXPECT_EQ(list_.Directory(), QFileInfo(left_.path()).absolutePath());
    // The root has no parent, so going up from it switches to the list of drives. The rows are
    // read after the following UpdateFileList.
    list_.SetDirectory(QStringLiteral("/"));
    list_.OneLevelUp();
    EXPECT_TRUE(list_.DrivesMode());
    list_.UpdateFileList();
    ASSERT_GT(list_.topLevelItemCount(), 0);
    // The root's label differs between machines, so the expected caption is built from the
    // system's own answer.
    EXPECT_TRUE(list_.Captions().contains(DriveDisplayName(QStringLiteral("/"), QStorageInfo::root().displayName())));
    EXPECT_FALSE(list_.topLevelItem(0)->icon(0).isNull());
    EXPECT_EQ(list_.topLevelItem(0)->text(6), QStringLiteral("drv"));
    // SelectedTypes goes by the selected rows, not by the check boxes.
    list_.topLevelItem(0)->setSelected(true);
    EXPECT_EQ(list_.SelectedTypes(), TObjectTypes(otDisk));
    EXPECT_EQ(QDir::currentPath(), before);
}

TEST(FileExplorerMedia, MediaTypesAndTheirTexts) {
    struct Case {
        const char* fs;
        TMediaType type;
        const char* text;
    } cases[] = {{"nfs4", dtRemote, "Remote"},   {"cifs", dtRemote, "Remote"}, {"iso9660", dtCDROM, "CDROM"},
                 {"udf", dtCDROM, "CDROM"},      {"tmpfs", dtRAMDisk, "RAM"}, {"ext4", dtFixed, "Fixed"}};
    for (const auto& c : cases) {
        // The second argument stays empty, so the file system name alone has to give the type.
        EXPECT_EQ(MediaTypeOf(QString::fromUtf8(c.fs), QString()), c.type) << c.fs;
        EXPECT_EQ(GetMediaTypeStr(c.type), QString::fromUtf8(c.text));
    }
    // These types are not reached by the file system names above, so their texts are checked
    // directly.
    EXPECT_EQ(GetMediaTypeStr(dtUnknown), QStringLiteral("<unknown>"));
    EXPECT_EQ(GetMediaTypeStr(dtNotExists), QStringLiteral("<doesn't exist>"));
    EXPECT_EQ(GetMediaTypeStr(dtRemovable), QStringLiteral("Removable"));
}

}  // namespace
