/*
 * Moves real files and folders with trash::MoveToTrash and then looks on disk for what it left:
 * the item under files/, its record under info/, and the source gone. The fixture points
 * XDG_DATA_HOME into a temporary folder, so the home trash used by the tests is data/Trash there
 * and the user's own is left alone. Refusals are checked by the last OS error together with what
 * stayed in place. The last two tests need a second file system, a tmpfs in a child process or
 * /dev/shm, and skip themselves where none can be had.
 */
#include "platform/trash.h"

#include "platform/os_error.h"
#include "test_helpers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class TrashTest : public ::testing::Test {
protected:
    TrashTest() : data_("XDG_DATA_HOME", QFile::encodeName(dir_.filePath(QStringLiteral("data")))) {}

    // Expectations here are EXPECT rather than ASSERT because a function that returns a value
    // cannot use ASSERT. The file is closed, and its content flushed, when f goes out of scope on
    // return.
    QString MakeFile(const QString& relative, const QByteArray& content) {
        const QString path = dir_.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }
    QString Trash() const { return dir_.filePath(QStringLiteral("data/Trash")); }
    // Takes the name the item got in the trash, extension included: same.2.txt is read from
    // info/same.2.txt.trashinfo. A file that cannot be opened gives an empty array, so a non-empty
    // result proves the record exists.
    QByteArray Info(const QString& name) const {
        QFile f(Trash() + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Must stay ahead of data_: members are built in the order they are declared, and the
    // constructor uses the path of dir_ for the value of data_.
    QTemporaryDir dir_;
    EnvVarScope data_;
};

TEST_F(TrashTest, HomeTrashFollowsXdgDataHome) {
    EXPECT_EQ(trash::HomeTrashFolder(), Trash());
    EnvVarScope unset("XDG_DATA_HOME", "");
    EnvVarScope home("HOME", "/home/someone");
    EXPECT_EQ(trash::HomeTrashFolder(), QStringLiteral("/home/someone/.local/share/Trash"));
}

TEST_F(TrashTest, FileGoesToFilesWithInfoNamingOriginalPath) {
    const QString path = MakeFile(QStringLiteral("work/a b%.txt"), "payload");
    QString trashed;
    ASSERT_TRUE(trash::MoveToTrash(path, &trashed));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(trashed, Trash() + QStringLiteral("/files/a b%.txt"));
    QFile f(trashed);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "payload");
    const QByteArray info = Info(QStringLiteral("a b%.txt"));
    // Slashes are exempt from the encoding so that the path keeps its separators; the blank and
    // the percent sign become %20 and %25. Under files/ the item keeps its plain name.
    const QByteArray expectedPath = QFile::encodeName(path).toPercentEncoding("/");
    EXPECT_TRUE(info.startsWith("[Trash Info]\nPath=" + expectedPath + "\nDeletionDate=")) << info.constData();
    EXPECT_TRUE(expectedPath.contains("a%20b%25.txt"));
    // Only the form of the time can be checked, as the clock decides its value. The newline before
    // the end anchor also proves that nothing follows this entry.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("DeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\n$"))
                    .match(QString::fromLatin1(info))
                    .hasMatch());
}

TEST_F(TrashTest, NameCollisionsGetNumberedNames) {
    // The number goes before the extension and starts at 2. Each string is also the content of its
    // file, so reading it back shows that the item just moved, not an earlier one, has that name.
    const char* expected[] = {"same.txt", "same.2.txt", "same.3.txt"};
    for (const char* name : expected) {
        // The path can be made anew on each round because the move before it took the file away.
        const QString path = MakeFile(QStringLiteral("w/same.txt"), name);
        QString trashed;
        ASSERT_TRUE(trash::MoveToTrash(path, &trashed));
        EXPECT_EQ(QFileInfo(trashed).fileName(), QString::fromLatin1(name));
        EXPECT_FALSE(Info(QString::fromLatin1(name)).isEmpty()) << name;
        QFile f(trashed);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray(name));
    }
}

TEST_F(TrashTest, FolderIsTrashedWhole) {
    MakeFile(QStringLiteral("tree/sub/x"), "1");
    QString trashed;
    ASSERT_TRUE(trash::MoveToTrash(dir_.filePath(QStringLiteral("tree")), &trashed));
    EXPECT_TRUE(QFileInfo::exists(trashed + QStringLiteral("/sub/x")));
    EXPECT_FALSE(QFileInfo::exists(dir_.filePath(QStringLiteral("tree"))));
}

TEST_F(TrashTest, MissingItemFailsAndLeavesNoInfo) {
    EXPECT_FALSE(trash::MoveToTrash(dir_.filePath(QStringLiteral("nothing"))));
    EXPECT_EQ(GetLastOSError(), oserr::FileNotFound);
    // A folder that was not made lists as empty too, so this holds whether or not the attempt
    // created the trash.
    EXPECT_TRUE(QDir(Trash() + QStringLiteral("/info")).entryList(QDir::Files).isEmpty());
}

TEST_F(TrashTest, TrashFolderItselfIsRefused) {
    MakeFile(QStringLiteral("data/Trash/files/keep"), "k");
    // The item is the parent of the trash, so moving it would put the trash inside itself.
    EXPECT_FALSE(trash::MoveToTrash(dir_.filePath(QStringLiteral("data"))));
    EXPECT_EQ(GetLastOSError(), oserr::InvalidParameter);
    EXPECT_TRUE(QFileInfo::exists(Trash() + QStringLiteral("/files/keep")));
}

// The info file's name is the item's name and ".trashinfo", the longest a file system takes: the
// safe save of that info file must not need a longer name.
TEST_F(TrashTest, ItemWithTheLongestNameAnInfoFileAllowsIsTrashed) {
    // 245 characters and the 10 of ".trashinfo" make 255, so even one more character for a
    // temporary name would be too long.
    const QString name(245, u'x');
    const QString path = MakeFile(name, "long");
    QString trashedAs;
    ASSERT_TRUE(trash::MoveToTrash(path, &trashedAs)) << GetLastOSError();
    EXPECT_EQ(trashedAs, Trash() + QStringLiteral("/files/") + name);
    EXPECT_TRUE(Info(name).contains("Path="));
}

// An item on another file system never follows a link planted at $topdir/.Trash/$uid, nor uses a
// folder there that others can reach: it goes to $topdir/.Trash-$uid instead. Each case gets its
// own tmpfs, mounted in a private mount namespace of a child process; the child writes where each
// item landed into a file the test reads.
TEST_F(TrashTest, SharedTrashOfAnotherFileSystemIsUsedOnlyWhenPrivateToTheUser) {
    enum class Setup { Missing, PrivateFolder, LinkOutside, OtherUsersOpenFolder, OwnOpenFolder, File };
    struct Case {
        const char* what;
        Setup setup;
        const char* landed;  // "shared" ($topdir/.Trash/$uid), "own" ($topdir/.Trash-$uid)
    };
    const Case cases[] = {
        {"missing: made private", Setup::Missing, "shared"},
        {"private folder", Setup::PrivateFolder, "shared"},
        {"link to a folder elsewhere", Setup::LinkOutside, "own"},
        {"another user's folder open to all", Setup::OtherUsersOpenFolder, "own"},
        {"own folder open to others", Setup::OwnOpenFolder, "own"},
        {"a file", Setup::File, "own"},
    };
    const QString results = dir_.filePath(QStringLiteral("results"));
    const QString outside = dir_.filePath(QStringLiteral("outside"));
    const QByteArray uid = QByteArray::number(::getuid());
    // The mounts are made in a child so that the test process keeps its own namespace. The child
    // leaves only through _exit: 77 means the machine does not allow the setup and becomes a skip,
    // 2 means a step failed and fails the test. _exit also keeps the child from running the
    // destructor that would delete dir_ under the parent.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::unshare(CLONE_NEWNS) != 0) _exit(77);
        // A new namespace may still share mount events with the old one; without this the tmpfs
        // mounts could show up outside the child.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
        QFile out(results);
        if (!out.open(QIODevice::WriteOnly)) _exit(2);
        int n = 0;
        for (const Case& c : cases) {
            const QString top = dir_.filePath(QStringLiteral("m%1").arg(++n));
            const QByteArray native = QFile::encodeName(top);
            QDir().mkpath(top);
            if (::mount("tmpfs", native.constData(), "tmpfs", 0, "size=1m") != 0) _exit(77);
            // The mode given to mkdir is cut by the umask, so chmod repeats it to get the full
            // 01777, sticky bit included.
            const QByteArray shared = native + "/.Trash";
            const QByteArray mine = shared + '/' + uid;
            ::mkdir(shared.constData(), 0777);
            ::chmod(shared.constData(), 01777);
            // The link's target is a complete trash, so following the link would succeed and be
            // seen as "outside" instead of failing for want of folders.
            QDir().mkpath(outside + QStringLiteral("/files"));
            QDir().mkpath(outside + QStringLiteral("/info"));
            switch (c.setup) {
            case Setup::Missing: break;
            case Setup::PrivateFolder: ::mkdir(mine.constData(), 0700); break;
            case Setup::LinkOutside:
                if (::symlink(QFile::encodeName(outside).constData(), mine.constData()) != 0) _exit(2);
                break;
            case Setup::OtherUsersOpenFolder:
                ::mkdir(mine.constData(), 0777);
                ::chmod(mine.constData(), 0777);
                // Giving a folder to another user needs privileges; without them the whole test is
                // skipped.
                if (::chown(mine.constData(), ::getuid() + 1, ::getgid()) != 0) _exit(77);
                break;
            case Setup::OwnOpenFolder:
                ::mkdir(mine.constData(), 0755);
                ::chmod(mine.constData(), 0755);
                break;
            case Setup::File: WriteTestFile(QFile::decodeName(mine), "x"); break;
            }
            const QString item = MakeFile(QStringLiteral("m%1/item").arg(n), "item");
            const bool moved = trash::MoveToTrash(item);
            QByteArray landed = "nowhere";
            struct stat st {};
            // QFileInfo::exists follows links, so an item reached through a planted link would be
            // found here as well; lstat looks at the entry itself and accepts only a real folder.
            if (QFileInfo::exists(QFile::decodeName(mine) + QStringLiteral("/files/item")) &&
                ::lstat(mine.constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
                landed = (st.st_mode & 0777) == 0700 && st.st_uid == ::getuid() ? "shared" : "shared, not private";
            } else if (QFileInfo::exists(top + QStringLiteral("/.Trash-") + QString::fromLatin1(uid) +
                                         QStringLiteral("/files/item"))) {
                landed = "own";
            }
            // Comes last so that it overrides the other answers. The outside folder is shared by
            // the cases, so one item landing there marks the later cases too.
            if (QFileInfo::exists(outside + QStringLiteral("/files/item"))) landed = "outside";
            out.write(QByteArray(c.what) + ": " + (moved ? "" : "refused, ") + landed + '\n');
        }
        // _exit runs no destructors, so buffered lines would be lost without this close.
        out.close();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace with tmpfs available";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    QByteArray expected;
    for (const Case& c : cases) expected += QByteArray(c.what) + ": " + c.landed + '\n';
    EXPECT_EQ(ReadTestFile(results).toStdString(), expected.toStdString());
}

// The home trash is not needed for an item on another file system: with $XDG_DATA_HOME where no
// folder can be made, an item on /dev/shm still goes to /dev/shm's own trash.
TEST_F(TrashTest, ItemOnAnotherFileSystemNeedsNoHomeTrash) {
    struct stat shm {}, tmp {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(QFile::encodeName(dir_.path()).constData(), &tmp) != 0 ||
        shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "/dev/shm is no file system of its own here";
    // A file where the data folder's parent should be: no folder can be made below it, not even by root.
    const QString blocker = MakeFile(QStringLiteral("blocker"), "file");
    EnvVarScope data("XDG_DATA_HOME", QFile::encodeName(blocker + QStringLiteral("/data")));
    QTemporaryDir shmDir(QStringLiteral("/dev/shm/qv-trash-XXXXXX"));
    ASSERT_TRUE(shmDir.isValid());
    const QString item = shmDir.filePath(QStringLiteral("recycled.txt"));
    WriteTestFile(item, "bytes");
    QString trashedAs;
    ASSERT_TRUE(trash::MoveToTrash(item, &trashedAs)) << GetLastOSError();
    // The prefix fits both .Trash/$uid and .Trash-$uid, since either may be used on the machine's
    // real /dev/shm.
    EXPECT_TRUE(trashedAs.startsWith(QStringLiteral("/dev/shm/.Trash")));
    EXPECT_EQ(ReadTestFile(trashedAs), QByteArray("bytes"));
    EXPECT_FALSE(QFileInfo::exists(item));
    // Goes up from files/ to the trash folder and down into info/, using the name the item got,
    // which may be numbered if recycled.txt was there already.
    const QString info = QFileInfo(QFileInfo(trashedAs).path()).path() + QStringLiteral("/info/") +
                         QFileInfo(trashedAs).fileName() + QStringLiteral(".trashinfo");
    EXPECT_TRUE(QFileInfo::exists(info));
    // The trash lies beside shmDir, not in it, so the temporary folder's clean-up would leave
    // these two behind.
    QFile::remove(trashedAs);
    QFile::remove(info);
}

}  // namespace
