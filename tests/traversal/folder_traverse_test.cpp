/*
 * Runs the local folder walker against real files in a temporary folder, then checks two path
 * routines, FindTopmostValidPath and CutLastPathComponent, on plain strings. Listings follow one
 * sequence: FindFirst delivers a record, FindNext moves on while the code is 0, and FindClose ends
 * the search and leaves the record pointer null. The walker also keeps the result of a call in
 * fields such as InOutRes and LastFileAttributes, so these are checked right after the call that
 * set them. The FindTopmostValidPath tests replace ChDir and thus need no folders on disk.
 */
#include "traversal/local_folder_traverse.h"

#include "foundation/path_utils.h"
#include "test_helpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// GoogleTest builds a new fixture for each test, so each starts with an empty folder, which
// QTemporaryDir removes afterwards.
class LocalWalker : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test builds paths on an
        // empty root.
        ASSERT_TRUE(tmp.isValid());
        root = tmp.path();
    }
    QString path(const QString& rel) const { return root + u'/' + rel; }
    void file(const QString& rel, const QByteArray& content = "x") {
        // QFile creates no parent folders, so they are made first; "dir/sub/a/x.txt" brings three
        // of them.
        QDir().mkpath(QFileInfo(path(rel)).path());
        WriteTestFile(path(rel), content);
    }
    // Every item a listing delivers, by name, with its record's link data.
    std::map<QString, std::pair<uint32_t, uint64_t>> list(tZQWindowsFolderTraverse& w, const QString& pattern,
                                                          uint32_t attr, int32_t* firstCode = nullptr) {
        // Keyed by name, so a name delivered twice would count once in the size.
        std::map<QString, std::pair<uint32_t, uint64_t>> items;
        PDirType f = nullptr;
        int32_t code = w.FindFirst(pattern, attr, f, false, false, false, 1, 1);
        // This is FindFirst's own answer, not the code that ended the loop.
        if (firstCode) *firstCode = code;
        while (code == 0) {
            items[f->Name] = {f->LinkCount, f->FileIndex};
            code = w.FindNext(f);
        }
        // Called after a failed FindFirst too, when the pointer may still be null.
        w.FindClose(f);
        EXPECT_EQ(f, nullptr);
        return items;
    }

    QTemporaryDir tmp;
    QString root;
};

TEST_F(LocalWalker, FolderBitDecidesWhetherFoldersAndDotEntriesAreListed) {
    file("a.txt");
    QDir().mkpath(path("sub"));
    tZQWindowsFolderTraverse w;
    // 0xFFFFFFF7 leaves out only the bit of value 8, while 0xFFFFFFE7 below also leaves out 16,
    // the folder bit. The dot entries are folders, so they vanish together with "sub" and the
    // count falls from 4 to 1.
    const auto withFolders = list(w, path("*"), 0xFFFFFFF7);
    EXPECT_EQ(withFolders.size(), 4u);
    EXPECT_TRUE(withFolders.count(".") && withFolders.count("..") && withFolders.count("sub") &&
                withFolders.count("a.txt"));
    const auto filesOnly = list(w, path("*"), 0xFFFFFFE7);
    EXPECT_EQ(filesOnly.size(), 1u);
    EXPECT_TRUE(filesOnly.count("a.txt"));
}

TEST_F(LocalWalker, MissingFolderGivesPathNotFoundAndNoRecord) {
    tZQWindowsFolderTraverse w;
    PDirType f = nullptr;
    EXPECT_EQ(w.FindFirst(path("missing/*"), 0xFFFFFFF7, f, false, false, false, 1, 1), 3);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(w.InOutRes, 3);
    w.FindClose(f);
}

TEST_F(LocalWalker, EmptyFolderWithoutFoldersEndsWithNoMoreFiles) {
    QDir().mkpath(path("empty"));
    tZQWindowsFolderTraverse w;
    int32_t code = 0;
    // The folder holds only its dot entries, which this mask refuses, so FindFirst itself has to
    // answer 18 rather than deliver one of them.
    EXPECT_TRUE(list(w, path("empty/*"), 0xFFFFFFE7, &code).empty());
    EXPECT_EQ(code, 18);
}

TEST_F(LocalWalker, FileExistsAndFileSizeTellFoldersFromFiles) {
    file("f.bin", QByteArray(1234, 'x'));
    QDir().mkpath(path("dir"));
    tZQWindowsFolderTraverse w;
    EXPECT_TRUE(w.FileExists(path("f.bin"), true, 1));
    EXPECT_EQ(w.LastFileAttributes, 0u);
    // A folder is never a file, but the second argument decides what is remembered of it: with
    // false the attributes stay 0, with true they become 16.
    EXPECT_FALSE(w.FileExists(path("dir"), false, 1));
    EXPECT_EQ(w.LastFileAttributes, 0u);
    EXPECT_FALSE(w.FileExists(path("dir"), true, 1));
    EXPECT_EQ(w.LastFileAttributes, 16u);
    EXPECT_FALSE(w.FileExists(path("none"), true, 1));
    EXPECT_EQ(w.LastFileAttributes, 0u);

    EXPECT_EQ(w.FileSize(path("f.bin"), 1), 1234);
    // Both failures are negative, so neither can be mistaken for the 0 of an empty file: -2 is a
    // folder, -1 a missing name.
    EXPECT_EQ(w.FileSize(path("dir"), 1), -2);
    EXPECT_EQ(w.FileSize(path("none"), 1), -1);
    EXPECT_EQ(w.FileSize(path("none"), 2), -1);
}

TEST_F(LocalWalker, DirectoryExistsKeepsTheErrorOfAFailedTest) {
    QDir().mkpath(path("dir"));
    tZQWindowsFolderTraverse w;
    EXPECT_TRUE(w.DirectoryExists(path("dir"), false));
    EXPECT_EQ(w.InOutRes, 0);
    EXPECT_FALSE(w.DirectoryExists(path("nothing"), false));
    EXPECT_NE(w.InOutRes, 0);
    EXPECT_FALSE(w.ErrorMsg.isEmpty());
}

TEST_F(LocalWalker, RenameNeverReplacesAndJoinsBareNamesWithTheOldFolder) {
    file("one.txt", "1");
    file("two.txt", "2");
    tZQWindowsFolderTraverse w;
    // Both files are read back afterwards, since the result alone would not show that neither was
    // touched.
    EXPECT_EQ(w.RenameFile(path("one.txt"), path("two.txt")), rrDestExists);
    EXPECT_EQ(ReadTestFile(path("one.txt")), "1");
    EXPECT_EQ(ReadTestFile(path("two.txt")), "2");
    // A new name without a folder lands beside the old file, not in the current folder of the
    // process.
    EXPECT_EQ(w.RenameFile(path("one.txt"), "three.txt"), rrOK);
    EXPECT_EQ(ReadTestFile(path("three.txt")), "1");
    QDir().mkpath(path("d1"));
    EXPECT_EQ(w.RenameFolder(path("d1"), "d2"), rrOK);
    EXPECT_TRUE(QFileInfo(path("d2")).isDir());
    EXPECT_EQ(w.RenameFile(path("gone.txt"), "x.txt"), rrOtherError);
}

TEST_F(LocalWalker, RenameInAFolderWithoutWritePermissionIsSourceLocked) {
    // A plain user in a folder it can enter but not change.
    file("locked/a.txt");
    // Renaming needs write permission on the folder, not on the file, so 0555 is enough to block
    // it.
    ASSERT_EQ(::chmod(QFile::encodeName(path("locked")).constData(), 0555), 0);
    // QTemporaryDir creates its folder for the owner only; without this the other user could not
    // even reach "locked".
    ASSERT_EQ(::chmod(QFile::encodeName(root).constData(), 0755), 0);
    const QString oldName = path("locked/a.txt");
    // Ids given up cannot be taken back, so only a child process gives them up and the test
    // program keeps its own.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because after setuid the process no longer has the right to change
        // it. Exit code 100 tells that the change was refused, as it is for a user other than
        // root.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
        tZQWindowsFolderTraverse w;
        ::_exit(int(w.RenameFile(oldName, "b.txt")));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(QFile::encodeName(path("locked")).constData(), 0755);
    // Write permission is back before this assert, which may leave the test early; a plain user
    // could not empty the folder without it.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), int(rrSourceLocked));
    EXPECT_TRUE(QFile::exists(oldName));
}

TEST_F(LocalWalker, HardLinksAreCountedOnlyForAPlainFolderListing) {
    file("dir/a.txt");
    file("dir/single.txt");
    // One inode gets three names, two in "dir" and one outside. The listing shows only two of
    // them, yet LinkCount must be 3.
    ASSERT_EQ(::link(QFile::encodeName(path("dir/a.txt")).constData(), QFile::encodeName(path("dir/b.txt")).constData()), 0);
    ASSERT_EQ(::link(QFile::encodeName(path("dir/a.txt")).constData(), QFile::encodeName(path("c.txt")).constData()), 0);
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(path("dir/a.txt")).constData(), &st), 0);

    tZQWindowsFolderTraverse w;
    w.DetectHardLinks = true;
    PDirType f = nullptr;
    ASSERT_EQ(w.FindFirst(path("dir/*"), 0xFFFFFFE7, f, false, false, false, 1, 1), 0);
    std::set<QString> seen;
    // Starts at 0 because the FindFirst above has already delivered the first record.
    for (int code = 0; code == 0; code = w.FindNext(f)) {
        seen.insert(f->Name);
        if (f->Name == "single.txt") {
            EXPECT_EQ(f->LinkCount, 1u);
        } else {
            EXPECT_EQ(f->LinkCount, 3u) << f->Name.toStdString();
            EXPECT_EQ(f->FileIndex, uint64_t(st.st_ino));
            EXPECT_EQ(f->Device, uint64_t(st.st_dev));
        }
    }
    w.FindClose(f);
    EXPECT_EQ(seen.size(), 3u);

    // A wildcard in the name part leaves the links uncounted.
    for (const auto& [name, link] : list(w, path("dir/*.txt"), 0xFFFFFFE7)) {
        EXPECT_EQ(link.first, 1u) << name.toStdString();
        EXPECT_EQ(link.second, 0u);
    }
    // Without the option nothing is counted either.
    w.DetectHardLinks = false;
    for (const auto& [name, link] : list(w, path("dir/*"), 0xFFFFFFE7)) EXPECT_EQ(link.first, 1u);
}

TEST_F(LocalWalker, AFolderWithSubfoldersIsNoHardLinkGroup) {
    // A folder's link count is 2 plus its subfolders; only files can share an inode.
    file("dir/sub/a/x.txt");
    file("dir/sub/b/y.txt");
    tZQWindowsFolderTraverse w;
    w.DetectHardLinks = true;
    const auto items = list(w, path("dir/*"), 0xFFFFFFFF);
    ASSERT_EQ(items.count(QStringLiteral("sub")), 1u);
    // "sub" holds two folders, so by that rule its own link count would be 4; the record must
    // still say 1.
    EXPECT_EQ(items.at(QStringLiteral("sub")).first, 1u);
}

TEST_F(LocalWalker, DeleteFileReportsWhetherTheFileExisted) {
    file("del.txt");
    tZQWindowsFolderTraverse w;
    bool existed = false;
    EXPECT_TRUE(w.DeleteFile(path("del.txt"), existed));
    EXPECT_TRUE(existed);
    EXPECT_FALSE(QFile::exists(path("del.txt")));
    // Set to true so that the false below proves DeleteFile writes it on failure too.
    existed = true;
    EXPECT_FALSE(w.DeleteFile(path("del.txt"), existed));
    EXPECT_FALSE(existed);
}

TEST_F(LocalWalker, ChDirTellsWhetherAFolderCanBeEnteredWithoutGoingThere) {
    QDir().mkpath(path("here"));
    file("plain.txt");
    const QString before = QDir::currentPath();
    tZQWindowsFolderTraverse w;
    EXPECT_EQ(w.ChDir(path("here")), 0);
    EXPECT_NE(w.ChDir(path("nowhere")), 0);
    EXPECT_NE(w.ChDir(path("plain.txt")), 0);
    // The current folder belongs to the whole process, so a real change would shift the relative
    // paths of every thread.
    EXPECT_EQ(QDir::currentPath(), before);
}

TEST(LocalWalkerSlots, DefaultsOfTheWalkerInterface) {
    tZQWindowsFolderTraverse w;
    EXPECT_EQ(w.GetDelim(), u'/');
    EXPECT_TRUE(w.CanResume());
    EXPECT_TRUE(w.CanRename());
    EXPECT_TRUE(w.CanRenameFolders());
    EXPECT_TRUE(w.CanDeleteFolders());
    EXPECT_FALSE(w.CanGetMD5());
    EXPECT_FALSE(w.SwitchPassiveMode());
    EXPECT_FALSE(w.ShouldCheckEvenApparentlyAbsentFolders());
    EXPECT_TRUE(w.SettingTimeStamp(true));
    EXPECT_TRUE(w.ReadSomeSpecificFiles(QStringList{"a"}, true, false));
    TFileTime t = 0;
    int64_t s = 0;
    EXPECT_FALSE(w.GetLastUploadedEffectiveFileTimeAndSize(t, s));
    int32_t counter = 0;
    // Calls the local walker does not provide throw instead of returning a value.
    EXPECT_THROW(w.MakeSurePathExists("/x", counter, false, false), EAbstractError);
    EXPECT_THROW(w.GetMD5("/x"), EAbstractError);
}

// A walker that enters every folder but the one named.
class ProbeWalker : public tZQWindowsFolderTraverse {
public:
    explicit ProbeWalker(QString refused) : refused_(std::move(refused)) {}
    int32_t ChDir(const QString& Path) override {
        probed.push_back(Path);
        // The flag lives outside the walker and must be up during each probe, and down again once
        // the search returns.
        EXPECT_TRUE(FindingTopmostValidPath);
        return Path == refused_ ? 5 : 0;
    }
    std::vector<QString> probed;

private:
    QString refused_;
};

TEST(FindTopmostValidPath, StopsBelowTheFolderThatCannotBeEnteredAndShortensTheOffset) {
    // The start path itself is not probed. Its parents "/srv/data/X/a" and "/srv/data/X" can be
    // entered, "/srv/data" cannot, so "/srv/data/X" is the answer. Two folders were cut off, and
    // each takes one "../" from the offset.
    ProbeWalker w("/srv/data");
    QString offset = "../../name";
    EXPECT_EQ(w.FindTopmostValidPath("/srv/data/X/a/b", &offset), "/srv/data/X");
    EXPECT_EQ(offset, "name");
    EXPECT_EQ(w.probed, (std::vector<QString>{"/srv/data/X/a", "/srv/data/X", "/srv/data"}));
    EXPECT_FALSE(FindingTopmostValidPath);

    ProbeWalker one("/srv/data");
    offset = "../../name";
    one.FindTopmostValidPath("/srv/data/X/a", &offset);
    EXPECT_EQ(offset, "../name");
}

TEST(FindTopmostValidPath, PathWhoseParentCannotBeEnteredComesBackUnchanged) {
    // The first probe, "/srv/a", already fails, so nothing is cut and the offset stays as it was.
    ProbeWalker w("/srv/a");
    QString offset = "/sub";
    EXPECT_EQ(w.FindTopmostValidPath("/srv/a/b", &offset), "/srv/a/b");
    EXPECT_EQ(offset, "/sub");
}

TEST(FindTopmostValidPath, OffsetTakesTheFoldersLeftBehind) {
    ProbeWalker w("/r");
    // "y" is cut off and goes in front of the offset. An offset without a leading slash gets one,
    // and "/.." cancels against "y" to leave nothing.
    QString offset = "/f.txt";
    EXPECT_EQ(w.FindTopmostValidPath("/r/x/y", &offset), "/r/x");
    EXPECT_EQ(offset, "/y/f.txt");
    QString bare = "f.txt";
    ProbeWalker w2("/r");
    w2.FindTopmostValidPath("/r/x/y", &bare);
    EXPECT_EQ(bare, "/y/f.txt");
    QString up = "/..";
    ProbeWalker w3("/r");
    w3.FindTopmostValidPath("/r/x/y", &up);
    EXPECT_EQ(up, "");
}

struct CutCase {
    const char* in;
    const char* delim;
    const char* out;
    // The expected return value: false exactly where nothing is left of the path.
    bool left;
};

// An ftp host comes back unchanged with true, so a loop that cuts until false would not end there.
// For gdocs the first name after the scheme is cut like any folder.
TEST(CutLastPathComponent, CutsOneComponentAndKeepsUrlRoots) {
    const CutCase cases[] = {
        {"/a/b/c", "/", "/a/b", true},
        {"/a/b/c/", "/", "/a/b", true},
        {"/a", "/", "", false},
        {"name", "/", "", false},
        {"ftp://host/dir", "/", "ftp://host", true},
        {"ftp://host", "/", "ftp://host", true},
        {"ftp://host/", "/", "ftp://host/", true},
        {"GDOCS://doc", "/", "GDOCS://", true},
        {"gdocs://doc/x", "/", "gdocs://doc", true},
        {"C:\\a\\b", "\\", "C:\\a", true},
        {"", "/", "", false},
    };
    for (const auto& c : cases) {
        QString s = c.in;
        EXPECT_EQ(CutLastPathComponent(s, c.delim), c.left) << c.in;
        EXPECT_EQ(s, QString(c.out)) << c.in;
    }
}

}  // namespace
