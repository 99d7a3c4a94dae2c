// Deleting files: into the folder for deleted files, into the trash (the home trash, another file
// system's own trash, a remote store's trash), for good, with the split parts of a ZIP package,
// and read-only files.
#include "file_actions_support.h"

#include "filesystem/name_encoding.h"

#include <QRegularExpression>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Checks what FileDelete does with a file under each way of deleting: a move into the folder for
// deleted files, the trash, or removal for good. DeleteRight calls it for local files and
// DeleteRemote for a file on an in-memory server, and the tests compare the result code, what is
// left on either side, the counter and the run log or the server's recorded calls. The counter
// belongs to the caller and is added to, so a test that deletes twice expects the running total. A
// failed move into the folder for deleted files must keep the file, even when recycling is asked
// for.
class FileDeleteTest : public FileActionsTest {
protected:
    // The right side moves deleted files into the test's folder "del".
    void UseFolderForDeletedFiles(const QString& Folder) {
        // Fills the right side's fields only, the side whose files DeleteRight removes. Folder may
        // be a local path or, as in the remote test, an FTP address.
        Run->DoMoveDeletedFilesIntoFolder = true;
        Run->UseMoveDeletedFilesIntoFolderR = Folder;
        Run->RightFolderForDeletedFilesOK = true;
    }
};

TEST_F(FileDeleteTest, FolderForDeletedFiles_KeepsTheFolderStructureAndCountsTheFileOnce) {
    UseFolderForDeletedFiles(Path(QStringLiteral("del")));
    // The part of the path below the base is kept in the target: data/A/b.txt with the base data
    // becomes del/A/b.txt.
    const QString base = Path(QStringLiteral("data"));
    const QString file = Make(QStringLiteral("data/A/b.txt"), "deleted now");
    // Occupies the target name beforehand, so the move has to replace an earlier deleted file.
    Make(QStringLiteral("del/A/b.txt"), "deleted before");
    int32_t deleted = 0;
    EXPECT_EQ(DeleteRight(file, base, false, deleted), 0);
    EXPECT_FALSE(Exists(file));
    EXPECT_EQ(ReadTestFile(Path(QStringLiteral("del/A/b.txt"))), QByteArray("deleted now"));
    EXPECT_EQ(deleted, 1) << "one file, one deletion";
    const QString log = LogText();
    EXPECT_TRUE(log.contains(QStringLiteral("(Moving file to ") + Path(QStringLiteral("del/A/b.txt")) + u')'))
        << log.toStdString();
    // The line end belongs to the searched text, so the path must match to its end, and the move
    // must not log the deletion a second time.
    EXPECT_EQ(log.count(QStringLiteral("DELETE R ") + file + QStringLiteral("\r\n")), 1) << log.toStdString();
}

TEST_F(FileDeleteTest, FolderForDeletedFiles_BlockedByAFileKeepsTheFile) {
    // Puts the home trash inside the test's folder, where the check at the end can look for a file
    // recycled by mistake.
    EnvVarScope xdg("XDG_DATA_HOME", QFile::encodeName(Path(QStringLiteral("xdg"))));
    UseFolderForDeletedFiles(Path(QStringLiteral("del")));
    const QString base = Path(QStringLiteral("data"));
    const QString file = Make(QStringLiteral("data/A/b.txt"), "kept");
    // With a plain file named del/A, the folder del/A cannot be made and the move has no place to
    // go.
    Make(QStringLiteral("del/A"), "a plain file where the folder would be");
    int32_t deleted = 0;
    // Recycling is switched on here, so the trash would be available as a way out; the call must
    // report an error instead of using it.
    EXPECT_EQ(DeleteRight(file, base, true, deleted), 5);
    EXPECT_EQ(ReadTestFile(file), QByteArray("kept"));
    EXPECT_EQ(deleted, 0);
    const QString log = LogText();
    EXPECT_TRUE(
        log.contains(QStringLiteral("Moving into the folder for deleted files failed, not deleting this file.")))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("DELETE R"))) << log.toStdString();
    EXPECT_FALSE(Exists(Path(QStringLiteral("xdg/Trash/files/b.txt")))) << "never recycled instead";
}

TEST_F(FileDeleteTest, Recycling_PutsTheFileIntoTheHomeTrashWithItsOriginalPath) {
    EnvVarScope xdg("XDG_DATA_HOME", QFile::encodeName(Path(QStringLiteral("xdg"))));
    const QString file = Make(QStringLiteral("right/r.txt"), "recycled");
    int32_t deleted = 0;
    EXPECT_EQ(DeleteRight(file, Right, true, deleted), 0);
    EXPECT_FALSE(Exists(file));
    EXPECT_EQ(ReadTestFile(Path(QStringLiteral("xdg/Trash/files/r.txt"))), QByteArray("recycled"));
    const QByteArray info = ReadTestFile(Path(QStringLiteral("xdg/Trash/info/r.txt.trashinfo")));
    // The trash's info file stores the original path percent-encoded with the slashes left as they
    // are, which is why "/" is excluded from the encoding here.
    EXPECT_TRUE(info.contains("Path=" + QFile::encodeName(file).toPercentEncoding("/") + '\n')) << info.constData();
    EXPECT_EQ(deleted, 1);
    EXPECT_TRUE(LogText().contains(QStringLiteral("DELETE R ") + file + QStringLiteral("\r\n")));
}

// A file on a file system of its own (a tmpfs in a private mount namespace of a child process)
// goes to that file system's trash even when the home trash cannot be made.
TEST_F(FileDeleteTest, Recycling_OnAnotherFileSystemNeedsNoHomeTrash) {
    Make(QStringLiteral("blocked"), "a file where the home trash's folder would be");
    EnvVarScope xdg("XDG_DATA_HOME", QFile::encodeName(Path(QStringLiteral("blocked/xdg"))));
    const QString top = Path(QStringLiteral("other"));
    QDir().mkpath(top);
    const QString results = Path(QStringLiteral("results"));
    // The mount is made in a child process because a new mount namespace would otherwise stay with
    // the test program for all later tests.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Exit code 77 means that the system does not permit this setup, which the parent turns
        // into a skipped test; 2 means that a file could not be written.
        if (::unshare(CLONE_NEWNS) != 0) _exit(77);
        // Without this, a mount made in the child could spread back to the parent's namespace
        // where the root is shared.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
        if (::mount("tmpfs", QFile::encodeName(top).constData(), "tmpfs", 0, "size=1m") != 0) _exit(77);
        const QString file = top + QStringLiteral("/f.txt");
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write("on tmpfs") != 8) _exit(2);
        f.close();
        int32_t deleted = 0;
        const int64_t code = DeleteRight(file, top, true, deleted);
        // A file system's own trash carries the user's number in its name, so for user 1000 the
        // file is expected at other/.Trash-1000/files/f.txt.
        const QByteArray trashed = ReadTestFile(top + QStringLiteral("/.Trash-") + QString::number(::getuid()) +
                                                QStringLiteral("/files/f.txt"));
        // Expectations failing in the child would not reach the parent's test result, so the
        // outcome goes into a file. It lies outside the mounted folder, since the tmpfs is visible
        // to the child alone.
        QFile out(results);
        if (!out.open(QIODevice::WriteOnly)) _exit(2);
        out.write("code " + QByteArray::number(code) + ", counted " + QByteArray::number(deleted) + ", trashed " +
                  trashed);
        // Closed by hand because _exit runs no destructors and would lose buffered data. For the
        // same reason the child leaves the fixture's folder alone, which the parent still needs.
        out.close();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // Looked at before the check for 0, so that a system without this facility skips the test
    // instead of failing it.
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace with tmpfs available";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadTestFile(results), QByteArray("code 0, counted 1, trashed on tmpfs"));
}

TEST_F(FileDeleteTest, ZipParts_GoWithThePackageUpToTheFirstMissingOne) {
    struct Case {
        const char* what;
        QStringList parts;      // present before
        QStringList remaining;  // present after
    };
    // Each case passes 3 as the number of parts. x.z04 lies beyond that and stays, and in the
    // second case the missing x.z02 ends the search, so x.z03 stays although it is within the
    // number.
    const Case cases[] = {
        {"all three", {"x.z01", "x.z02", "x.z03", "x.z04"}, {"x.z04"}},
        {"a gap after the first", {"x.z01", "x.z03"}, {"x.z03"}},
        {"none", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left over, such as x.z04; Make creates the folder again.
        QDir(Right).removeRecursively();
        const QString package = Make(QStringLiteral("right/x.zip"), "package");
        for (const QString& part : c.parts) Make(QStringLiteral("right/") + part, part.toLatin1());
        int32_t deleted = 0;
        EXPECT_EQ(DeleteRight(package, Right, false, deleted, 3), 0);
        EXPECT_FALSE(Exists(package));
        QStringList left = QDir(Right).entryList(QDir::Files, QDir::Name);
        EXPECT_EQ(left, c.remaining);
        // The package counts as one and each removed part as one more: 1 + (4 - 1) = 4, then 1 +
        // (2 - 1) = 2, then 1 for the package alone.
        EXPECT_EQ(deleted, 1 + int32_t(c.parts.size() - c.remaining.size()));
    }
}

TEST_F(FileDeleteTest, ReadOnlyAndMissingFiles) {
    const QString file = Make(QStringLiteral("right/ro.txt"), "protected");
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0444), 0);
    int32_t deleted = 0;
    EXPECT_EQ(DeleteRight(file, Right, false, deleted), 0);
    EXPECT_FALSE(Exists(file));
    EXPECT_EQ(deleted, 1);
    EXPECT_TRUE(LogText().contains(QStringLiteral("Adjusted file protection of ") + file));

    // A file that is not there is gone already: no error, nothing counted, no line.
    EXPECT_EQ(DeleteRight(file, Right, false, deleted), 0);
    // The same counter was passed again, so it still shows the 1 from the first deletion.
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(LogText().count(QStringLiteral("DELETE R ")), 1);
}

// Adds a server double holding the single file /base/A/b.txt and runs the deletion through it, so
// a test can compare the exact commands sent as well as the files left.
class RemoteDeleteTest : public FileDeleteTest {
protected:
    void SetUp() override {
        FileDeleteTest::SetUp();
        Walker.AddFile(QStringLiteral("/base/A/b.txt"), "b");
    }
    int64_t DeleteRemote(bool Recycle, int32_t& Deleted, TFileTime Time = 0) {
        // FileDelete needs these as outputs, but the remote tests look only at the deletion count.
        int32_t folders = 0, renamed = 0;
        bool existed = false;
        return Run->FileDelete(QStringLiteral("ftp://host/base/A/b.txt"), QStringLiteral("ftp://host/base"), folders,
                               renamed, Deleted, false, true, Recycle, false, Time, true, false, false, 0, existed,
                               &Walker);
    }
    // The operations that changed the server, in order (the walker's folder changes and
    // enquiries left out).
    QStringList Changes() {
        return Walker.Calls().filter(QRegularExpression(QStringLiteral("^(rename|delete|mkdir|rmdir|put) ")));
    }
    TRemoteWalkerDouble Walker;
};

TEST_F(RemoteDeleteTest, RecyclingRenamesIntoTheStoresTrash) {
    Walker.Server.HasTrash = true;
    int32_t deleted = 0;
    EXPECT_EQ(DeleteRemote(true, deleted), 0);
    // Renamed from within its folder to the trash's whole path.
    EXPECT_EQ(Changes(), QStringList{QStringLiteral("rename b.txt -> /dav/.Trash")}) << Walker.Calls().join(u',').toStdString();
    // The trash's path itself becomes the file's new name; nothing is appended to it.
    EXPECT_TRUE(Walker.HasFile(QStringLiteral("/dav/.Trash")));
    EXPECT_EQ(deleted, 1);
}

TEST_F(RemoteDeleteTest, WithoutATrashTheFileIsDeleted) {
    // Recycling is asked for, but HasTrash is not set in this test, so the request ends in a plain
    // deletion.
    int32_t deleted = 0;
    EXPECT_EQ(DeleteRemote(true, deleted), 0);
    EXPECT_EQ(Changes(), QStringList{QStringLiteral("delete b.txt")}) << Walker.Calls().join(u',').toStdString();
    // The delete command names only b.txt, so it depends on the walker having changed into
    // /base/A.
    EXPECT_TRUE(Walker.Calls().contains(QStringLiteral("cwd /base/A")));
    EXPECT_TRUE(Walker.Files().isEmpty());
    EXPECT_EQ(deleted, 1);
}

TEST_F(RemoteDeleteTest, FolderForDeletedFiles_RetriesOnceWithTheTimeInTheName) {
    UseFolderForDeletedFiles(QStringLiteral("ftp://host/del"));
    // Refuses the move to the plain name only, so the second attempt with the time in the name
    // goes through.
    Walker.RefuseNext(QStringLiteral("rename"), 1);
    const TFileTime time = 132223104000000000;  // 2020-01-02
    QString stamped = QStringLiteral("/del/A/b.txt");
    EncodeTimestampIntoName(stamped, time, u'/', false);
    // The name is changed in place. If it came out unchanged, the comparison below could not tell
    // the retry from the first attempt.
    ASSERT_NE(stamped, QStringLiteral("/del/A/b.txt"));
    int32_t deleted = 0;
    EXPECT_EQ(DeleteRemote(false, deleted, time), 0);
    // The folders are made first, then the file is moved there from within its folder.
    EXPECT_EQ(Changes(), (QStringList{QStringLiteral("mkdir del"), QStringLiteral("mkdir A"),
                                      QStringLiteral("rename b.txt -> /del/A/b.txt"),
                                      QStringLiteral("rename b.txt -> ") + stamped}))
        << Walker.Calls().join(u'\n').toStdString();
    EXPECT_EQ(Walker.Files(), QSet<QString>{stamped});
    EXPECT_EQ(deleted, 1) << "one file, one deletion";

    // Refused twice: the file stays, and is never deleted instead.
    Walker.ClearFiles();
    Walker.AddFile(QStringLiteral("/base/A/b.txt"), "b");
    // Drops the commands of the first half, so the search for a delete below covers the second
    // half alone.
    Walker.Calls().clear();
    // Two refusals use up both the plain name and the one with the time. Recycling is on in this
    // call, yet neither the trash nor a deletion may take over.
    Walker.RefuseNext(QStringLiteral("rename"), 2);
    EXPECT_EQ(DeleteRemote(true, deleted, time), 5);
    EXPECT_TRUE(Walker.HasFile(QStringLiteral("/base/A/b.txt")));
    EXPECT_FALSE(Walker.Calls().join(u'\n').contains(QStringLiteral("delete")));
    // Still the 1 from the first half, as a refused move counts nothing.
    EXPECT_EQ(deleted, 1);
}

}  // namespace
