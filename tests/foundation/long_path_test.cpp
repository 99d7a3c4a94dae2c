/*
 * Checks path and file helpers that take Windows, UNC, Linux and URL texts while running on a
 * Linux file system. The LongPathFiles tests work on real items in a temporary folder and compare
 * results with the error codes left in ThreadLastOSError or GetLastOSError; the others run text
 * functions over tables of inputs. Such a code stays until something replaces it, so it is read
 * right after the call it belongs to. Two tests go beyond the length the kernel accepts in one
 * call, where a path has to be walked in pieces.
 */
#include "foundation/basics.h"
#include "foundation/long_path.h"
#include "foundation/wow64.h"
#include "platform/os_error.h"
#include "platform/temp_folder.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Gives each test a folder of its own, which is deleted with the fixture. The helpers take names
// relative to that folder.
class LongPathFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The value outlives a test, and a leftover code would upset checks that expect 0.
        ThreadLastOSError = 0;
    }
    // Joins the text without looking at it, so a name may hold wildcards or subfolders. An empty
    // name gives the folder with a trailing slash.
    QString path(const QString& name) const { return dir_.path() + u'/' + name; }
    // A failed ASSERT leaves this helper but not the calling test, which then goes on without the
    // file.
    void write(const QString& name, const QByteArray& content = "x") const {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    // Creates missing parents too and is content with a folder that already exists.
    void mkdir(const QString& name) const { ASSERT_TRUE(QDir().mkpath(path(name))); }
    // Sets access and write time alike. A link would be stamped itself, not the file it leads to.
    void setMTime(const QString& name, int64_t unixSeconds) const {
        const struct timespec times[2] = {{time_t(unixSeconds), 0}, {time_t(unixSeconds), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path(name)).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    // Asks Qt rather than the helpers under test, so that a wrong helper cannot confirm itself.
    bool exists(const QString& name) const { return QFileInfo::exists(path(name)); }

    QTemporaryDir dir_{SystemTempFolder() + QStringLiteral("longpath-XXXXXX")};
};

// Packs the date into the high word and the time into the low word, with seconds in steps of two.
// For 2020-05-17 13:45:22 the date is 40<<9 | 5<<5 | 17 = 0x50B1 and the time 13<<11 | 45<<5 | 11
// = 0x6DAB. Years count from 1980, and from 2044 on the result is negative because the top bit is
// set.
int32_t dosDateTime(int year, int month, int day, int hour, int minute, int second) {
    return int32_t((uint32_t((year - 1980) << 9 | month << 5 | day) << 16) | uint32_t(hour << 11 | minute << 5 | second / 2));
}

// Counts destructions in a counter owned by the test, which must outlive the object.
struct CountedObject : TStringObject {
    explicit CountedObject(int& counter) : TStringObject(QString()), counter_(counter) {}
    ~CountedObject() override { ++counter_; }
    int& counter_;
};

// Offers just Count and Objects, which is enough of a string list for FreeStringListAndObjects.
// The destructor records that the list was freed but leaves the items alone, so freeing them is up
// to the function under test.
struct SmallList {
    explicit SmallList(bool& freed) : freed_(freed) {}
    ~SmallList() { freed_ = true; }
    int Count() const { return int(items.size()); }
    TStringObject* Objects(int i) const { return items[size_t(i)]; }
    std::vector<TStringObject*> items;
    bool& freed_;
};

}  // namespace

TEST(LongPathPrefix, IsTheIdentityForEveryKindOfPath) {
    const QString longUnc = QStringLiteral("\\\\srv\\") + QString(10100, u'x');
    const QString cases[] = {"C:", "C:x", "C:\\a/b", "//srv/sh/f", "\\\\srv\\share\\x", "\\\\?\\C:\\x",
                             "x\\y", "/home/u/x", "", longUnc};
    // The failure text is cut to 40 characters, since one of the inputs has more than 10000.
    for (const QString& p : cases) EXPECT_EQ(AddLongPathPrefix(p), p) << p.left(40).toStdString();
}

// A remote path needs a known scheme followed by "://", in any case, so "ftp:/x" is an ordinary
// Linux name. A drive needs a letter before the colon, which "/:x" lacks, and "//srv/s" counts as
// a Linux path while its backslash form is a Windows one.
TEST(LongPathKinds, ClassifiesRemoteWindowsAndPosixTexts) {
    const std::pair<QString, TPathKind> cases[] = {
        {"ftp://h/x", TPathKind::Remote},  {"SFTP://h", TPathKind::Remote},    {"az://c/b", TPathKind::Remote},
        {"C:\\x", TPathKind::Windows},     {"c:", TPathKind::Windows},         {"C:x", TPathKind::Windows},
        {"\\\\srv\\s", TPathKind::Windows}, {"/home/u", TPathKind::Posix},      {"//srv/s", TPathKind::Posix},
        {"rel\\dir", TPathKind::Posix},    {"\\x", TPathKind::Posix},          {"", TPathKind::Posix},
        {"ftp:/x", TPathKind::Posix},      {"/:x", TPathKind::Posix},          {"/:", TPathKind::Posix},
    };
    for (const auto& [text, kind] : cases) {
        EXPECT_EQ(PathKindOf(text), kind) << text.toStdString();
        // The inputs are plain ASCII, so converting them to Latin-1 loses nothing.
        EXPECT_EQ(PathKindOfA(text.toLatin1()), kind) << text.toStdString();
    }
}

// The pattern "o*" would match "old", so false shows that wildcards are taken literally. A link to
// a file counts as a file.
TEST_F(LongPathFiles, FileExistsIsTrueOnlyForFilesWhateverTheirTime) {
    write("f");
    write("old");
    setMTime("old", 0);  // 1970: no DOS time exists for it
    mkdir("d");
    ASSERT_EQ(::symlink("f", QFile::encodeName(path("link")).constData()), 0);
    const std::pair<const char*, bool> cases[] = {{"f", true},  {"old", true},    {"d", false},
                                                  {"missing", false}, {"link", true}, {"o*", false}};
    for (const auto& [name, expected] : cases) EXPECT_EQ(LongFileExists(path(name)), expected) << name;
    // The file exists although its age is -1, so existence must not be derived from the age.
    EXPECT_EQ(LongFileAge(path("old")), -1);
    EXPECT_FALSE(Wow64RedirectionOff);
}

TEST_F(LongPathFiles, FileExistsFollowsTheThreadsRedirectionWishAndClearsTheSwitch) {
    write("f");
    Wow64RedirectionWanted = true;
    EXPECT_TRUE(LongFileExists(path("f")));
    EXPECT_FALSE(Wow64RedirectionOff);
    // Reset by hand, because SetUp clears nothing but the error code.
    Wow64RedirectionWanted = false;
}

// The odd second is intended: 23 becomes 22, as DOS times have steps of two seconds. File and
// folder get the same time stamp, so the -1 for the folder is due to its kind and not to its time.
TEST_F(LongPathFiles, FileAgeIsTheLocalDosTimeOfFilesOnly) {
    write("f");
    mkdir("d");
    const QDateTime local(QDate(2020, 5, 17), QTime(13, 45, 23));
    setMTime("f", local.toSecsSinceEpoch());
    setMTime("d", local.toSecsSinceEpoch());
    EXPECT_EQ(LongFileAge(path("f")), dosDateTime(2020, 5, 17, 13, 45, 22));
    EXPECT_EQ(LongFileAge(path("d")), -1);
    EXPECT_EQ(LongFileAge(path("missing")), -1);
}

TEST_F(LongPathFiles, FileDateUtcIsTheLastWriteWithoutLocalConversion) {
    write("f");
    mkdir("d");
    const QDateTime utc(QDate(2021, 1, 2), QTime(3, 4, 6), Qt::UTC);
    setMTime("f", utc.toSecsSinceEpoch());
    setMTime("d", utc.toSecsSinceEpoch());
    // Days since 1899-12-30 plus the fraction of the day: 44198 for 2021-01-02 and 11046 / 86400
    // for 03:04:06, about 44198.12785.
    const double expected = QDate(1899, 12, 30).daysTo(QDate(2021, 1, 2)) + (3 * 3600 + 4 * 60 + 6) / 86400.0;
    TDateTime got = -1;
    EXPECT_TRUE(LongFileDateUTCOut(path("f"), got));
    EXPECT_NEAR(got, expected, 1e-9);
    // A folder has a date here, unlike in LongFileAge.
    EXPECT_NEAR(LongFileDateUTC(path("d")), expected, 1e-9);
    got = -1;
    EXPECT_FALSE(LongFileDateUTCOut(path("missing"), got));
    // On failure the output argument keeps its value, here the -1 set beforehand, while the form
    // that returns the date answers 0.
    EXPECT_EQ(got, -1);
    EXPECT_EQ(LongFileDateUTC(path("missing")), 0);
}

// "*.txt" would match f.txt if it were used as a pattern.
TEST_F(LongPathFiles, FileExistsNotDirLooksAtTheNamedItemOnly) {
    write("f.txt");
    mkdir("d");
    const std::pair<const char*, bool> cases[] = {{"f.txt", true}, {"d", false}, {"missing", false}, {"*.txt", false}};
    for (const auto& [name, expected] : cases) EXPECT_EQ(FileExistsNotDir(path(name)), expected) << name;
}

TEST_F(LongPathFiles, AttributesAreMaskedWhenSet) {
    write("f");
    // Asks for every bit. The six attributes read back below are the ones that can be set; the
    // hidden and folder bits, for instance, do not come back.
    EXPECT_EQ(LongFileSetAttr(path("f"), 0xFFFFFFFF), 0);
    EXPECT_EQ(LongFileGetAttr(path("f")), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                              FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    // FILE_ATTRIBUTE_NORMAL clears the others, the read-only one included. The function returns
    // the error code itself, with 0 for success.
    EXPECT_EQ(LongFileSetAttr(path("f"), FILE_ATTRIBUTE_NORMAL), 0);
    EXPECT_EQ(LongFileGetAttr(path("f")), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(LongFileSetAttr(path("missing"), FILE_ATTRIBUTE_NORMAL), oserr::FileNotFound);
    EXPECT_EQ(LongFileGetAttr(path("missing")), INVALID_FILE_ATTRIBUTES);
}

// The code tells the reasons apart: a file in place of a folder, a missing last name, and a path
// that leads through a file.
TEST_F(LongPathFiles, DirectoryExistsRecordsWhyNot) {
    write("f");
    mkdir("d");
    ASSERT_EQ(::symlink("d", QFile::encodeName(path("dlink")).constData()), 0);
    struct Case {
        const char* name;
        bool exists;
        int64_t error;
    } const cases[] = {{"d", true, 0},
                       {"dlink", true, 0},
                       {"f", false, oserr::DirectoryInvalid},
                       {"missing", false, oserr::FileNotFound},
                       {"f/below", false, oserr::PathNotFound}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that the 0 expected for an existing folder is not the code of
        // the case before.
        ThreadLastOSError = 0;
        EXPECT_EQ(LongDirectoryExists(path(c.name)), c.exists);
        EXPECT_EQ(ThreadLastOSError, c.error);
    }
}

// Climbing from missing/deeper ends at the test's own folder, which exists. A relative path
// without an existing part gives false: the current folder does not count as its parent.
TEST_F(LongPathFiles, AnyParentDirExistsClimbsToTheFirstExistingFolder) {
    write("f");
    const std::pair<QString, bool> cases[] = {
        {path("missing/deeper/"), true},
        {path("missing/deeper"), true},
        {path(""), true},
        {"/", true},
        {"", false},
        {"relative-missing/deeper/", false},
        {"C:\\missing\\deeper\\", false},  // no drives on this system
    };
    for (const auto& [p, expected] : cases) EXPECT_EQ(AnyParentDirExists(p), expected) << p.toStdString();
}

// A URL names no local folder, though its text would pass for a relative Linux path: a folder
// "ftp:" in the current folder must not answer for "ftp://h".
TEST_F(LongPathFiles, AnyParentDirExistsIsFalseForUrlsWhateverTheCurrentFolderHolds) {
    mkdir("ftp:");
    mkdir("HTTPS:");
    const QString before = QDir::currentPath();
    ASSERT_TRUE(SetCurrentDirW(dir_.path()));
    const QString cases[] = {"ftp://h/a/", "ftp://h/", "ftp://h", "HTTPS://h/a/b"};
    for (const QString& url : cases) EXPECT_FALSE(AnyParentDirExists(url)) << url.toStdString();
    // Steps out of the temporary folder before it is deleted, and later tests start from the old
    // folder again.
    ASSERT_TRUE(SetCurrentDirW(before));
}

// The second delete fails because the file is already gone. A folder is refused with AccessDenied
// rather than reported as missing.
TEST_F(LongPathFiles, DeleteFileRemovesOrRecordsTheError) {
    write("f");
    EXPECT_TRUE(LongDeleteFile(path("f")));
    EXPECT_FALSE(exists("f"));
    EXPECT_EQ(ThreadLastOSError, 0);
    EXPECT_FALSE(LongDeleteFile(path("f")));
    EXPECT_EQ(ThreadLastOSError, oserr::FileNotFound);
    mkdir("d");
    EXPECT_FALSE(LongDeleteFile(path("d")));
    EXPECT_EQ(ThreadLastOSError, oserr::AccessDenied);
}

// A file that is a mount point cannot be unlinked (EBUSY): the retries run out and 32 stays
// recorded. The mount lives in a private mount namespace of a child process.
TEST_F(LongPathFiles, DeleteOfABusyFileGivesUpWithSharingViolation) {
    write("busy", "x");
    write("cover", "y");
    const QByteArray busy = QFile::encodeName(path("busy"));
    const QByteArray cover = QFile::encodeName(path("cover"));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child reports through its exit code: 77 for a mount step that was not permitted, 1 if
    // the file was deleted, 2 for a wrong error and 0 for the expected one. It leaves by _exit so
    // that neither the test framework nor the fixture's destructor, which would delete the folder,
    // runs in it.
    if (pid == 0) {
        if (::unshare(CLONE_NEWNS) != 0) _exit(77);
        // Made private all the way down, so that the mount below does not spread to the parent's
        // view of the file system.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
        // Binding another file over "busy" turns it into a mount point, which cannot be unlinked.
        if (::mount(cover.constData(), busy.constData(), nullptr, MS_BIND, nullptr) != 0) _exit(77);
        const bool deleted = LongDeleteFile(QFile::decodeName(busy));
        _exit(deleted ? 1 : ThreadLastOSError == oserr::SharingViolation ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace available";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(exists("busy"));
}

// A plain POSIX rename would silently replace the file b and also an empty folder such as d2, so
// the helper has to refuse both itself. A refused rename leaves the source where it was.
TEST_F(LongPathFiles, RenameNeverReplacesAnExistingTarget) {
    write("a", "A");
    write("b", "B");
    EXPECT_FALSE(LongRenameFile(path("a"), path("b")));
    EXPECT_EQ(ThreadLastOSError, oserr::AlreadyExists);
    EXPECT_TRUE(exists("a"));
    EXPECT_TRUE(LongRenameFile(path("a"), path("c")));
    EXPECT_FALSE(exists("a"));
    EXPECT_TRUE(exists("c"));
    EXPECT_FALSE(LongRenameFile(path("missing"), path("x")));
    EXPECT_EQ(ThreadLastOSError, oserr::FileNotFound);
    mkdir("d1");
    mkdir("d2");
    EXPECT_FALSE(LongRenameFile(path("d1"), path("d2")));
    EXPECT_EQ(ThreadLastOSError, oserr::AlreadyExists);
    EXPECT_TRUE(LongRenameFile(path("d1"), path("d3")));
}

// LongRemoveDirOnce returns the error code, while LongRemoveDir returns success and leaves the
// code in GetLastOSError, with 0 after a success. The final results are checked here, not the
// number of attempts.
TEST_F(LongPathFiles, RemoveDirRetriesOnlyWhileTheFolderIsNotEmpty) {
    mkdir("empty");
    mkdir("full");
    write("full/f");
    EXPECT_EQ(LongRemoveDirOnce(path("empty")), 0);
    EXPECT_EQ(LongRemoveDirOnce(path("empty")), oserr::FileNotFound);
    EXPECT_EQ(LongRemoveDirOnce(path("full")), oserr::DirNotEmpty);
    EXPECT_FALSE(LongRemoveDir(path("full")));
    EXPECT_EQ(GetLastOSError(), oserr::DirNotEmpty);
    EXPECT_FALSE(LongRemoveDir(path("missing")));
    EXPECT_EQ(GetLastOSError(), oserr::FileNotFound);
    ASSERT_TRUE(QFile::remove(path("full/f")));
    EXPECT_TRUE(LongRemoveDir(path("full")));
    EXPECT_EQ(GetLastOSError(), 0);
}

// The attribute argument adds to the result and does not narrow it: plain files come back in each
// case, while hidden, system and folder entries need their own bit. "." and ".." count as folders,
// and a leading dot makes a file hidden.
TEST_F(LongPathFiles, FindFiltersHiddenSystemAndFolderEntries) {
    write("file", "12345");
    write(".hidden");
    write("sys");
    ASSERT_EQ(LongFileSetAttr(path("sys"), FILE_ATTRIBUTE_SYSTEM), 0);
    mkdir("dir");
    struct Case {
        int32_t attr;
        QStringList names;
    } const cases[] = {
        {0, {"file"}},
        {faHidden, {".hidden", "file"}},
        {faSysFile, {"file", "sys"}},
        {faDirectory, {".", "..", "dir", "file"}},
        {faAnyFile, {".", "..", ".hidden", "dir", "file", "sys"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attr);
        TSearchRecW f;
        QStringList names;
        // Both find calls return 0 while there is an entry and an error code otherwise.
        for (int32_t r = LongFindFirst(path("*"), c.attr, f); r == 0; r = LongFindNext(f)) {
            names << f.Name;
            if (f.Name == QLatin1String("file")) {
                EXPECT_EQ(f.Size, 5);
                EXPECT_NE(f.Time, 0);
                EXPECT_EQ(f.Attr, int32_t(FILE_ATTRIBUTE_NORMAL));
            }
        }
        // Read before LongFindClose so that closing cannot replace the code.
        EXPECT_EQ(GetLastOSError(), oserr::NoMoreFiles);
        LongFindClose(f);
        EXPECT_EQ(f.FindHandle, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(f.Name.isEmpty());
        // The file system returns entries in no fixed order.
        names.sort();
        EXPECT_EQ(names, c.names);
    }
    TSearchRecW f;
    // Three ways to find nothing: the folder is missing, no name matches, or the match was
    // filtered out. The record ends without an open handle, so no LongFindClose follows.
    EXPECT_EQ(LongFindFirst(path("missing/*"), faAnyFile, f), oserr::PathNotFound);
    EXPECT_EQ(LongFindFirst(path("*.none"), faAnyFile, f), oserr::FileNotFound);
    EXPECT_EQ(LongFindFirst(path(".hidden"), 0, f), oserr::NoMoreFiles);  // the only entry is filtered out
    EXPECT_EQ(f.FindHandle, INVALID_HANDLE_VALUE);
}

TEST_F(LongPathFiles, CurrentFolderAndLongNames) {
    const QString before = QDir::currentPath();
    QString deep = dir_.path();
    // Twelve levels of 201 characters add 2412 to the folder's own path.
    for (int i = 0; i < 12; ++i) deep += u'/' + QString(200, QChar(u'a' + i));  // beyond the first buffer
    ASSERT_TRUE(QDir().mkpath(deep));
    ASSERT_TRUE(SetCurrentDirW(deep));
    // The system reports the current folder with links resolved, so the expected path is resolved
    // too.
    EXPECT_EQ(GetCurrentDirW(), QDir(deep).canonicalPath());
    ASSERT_TRUE(SetCurrentDirW(before));
    EXPECT_FALSE(SetCurrentDirW(path("missing")));
    EXPECT_EQ(GetLongPathNameStr(deep), deep);
    // A path that does not exist comes back unchanged instead of empty.
    EXPECT_EQ(GetLongPathNameStr(path("missing")), path("missing"));
}

// The second argument is the origin: 0 for the start, 1 for the current position, 2 for the end.
// With ten bytes, the end gives 10, and three back from there gives 7.
TEST_F(LongPathFiles, FileSeek64MovesAndReportsFailure) {
    write("f", "0123456789");
    const intptr_t h = CreateFileW64(path("f"), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(FileSeek64(h, 2, 0), 10);
    EXPECT_EQ(FileSeek64(h, 1, -3), 7);
    // 5 << 32 is 20 GiB, far behind the ten bytes and too large for 32 bits. Seeking past the end
    // is allowed.
    EXPECT_EQ(FileSeek64(h, 0, int64_t(5) << 32), int64_t(5) << 32);
    // Failure shows in the low 32 bits of the result; the reason is in GetLastOSError.
    EXPECT_EQ(FileSeek64(h, 0, -1) & 0xFFFFFFFF, 0xFFFFFFFF);
    EXPECT_EQ(GetLastOSError(), oserr::InvalidParameter);
    fileapi::Close(h);
    // Uses the closed handle on purpose. Nothing may be opened in between, since the system could
    // give out the same number again.
    EXPECT_EQ(FileSeek64(h, 0, 0) & 0xFFFFFFFF, 0xFFFFFFFF);
    EXPECT_EQ(GetLastOSError(), oserr::InvalidHandle);
}

// A path too long for one kernel call is walked folder by folder; a run of separators where it is
// cut must not turn the rest into an absolute path (which would reach "/f" instead of sub/f).
TEST_F(LongPathFiles, LongPathsWithRunsOfSeparatorsReachTheRightItem) {
    mkdir("sub");
    write("sub/f", "12345");
    // Linux treats a run of slashes as one, so this still names the folder sub although the text
    // is longer than 4096 bytes.
    const QString run = path("sub") + QString(4500, u'/');
    ASSERT_GT(QFile::encodeName(run).size(), 4096);  // beyond the kernel's limit for one call
    EXPECT_EQ(LongFileGetAttr(run + u'f'), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(LongFileExists(run + u'f'));
    EXPECT_TRUE(LongDirectoryExists(run));
    TSearchRecW f;
    ASSERT_EQ(LongFindFirst(run + u'*', 0, f), 0);
    EXPECT_EQ(f.Name, "f");
    EXPECT_EQ(f.Size, 5);
    LongFindClose(f);
    EXPECT_TRUE(LongRenameFile(run + u'f', run + u'g'));
    EXPECT_TRUE(exists("sub/g"));
    EXPECT_TRUE(LongDeleteFile(run + u'g'));
    EXPECT_FALSE(exists("sub/g"));
}

// Every helper accepts paths far beyond the kernel's single-call limit.
TEST_F(LongPathFiles, HelpersWorkOnPathsOfMoreThanTenThousandCharacters) {
    QStringList levels;
    QString deep = dir_.path();
    for (int i = 0; deep.size() < 10500; ++i) {
        // Each level adds 241 characters and stays below the 255 bytes Linux file systems commonly
        // allow for one name. The path passes 10500 after a few dozen levels.
        deep += u'/' + QString(240, QChar(u'a' + i % 26));
        levels << deep;
        // Made level by level, and levels keeps the paths so that the end of the test can remove
        // them again.
        ASSERT_TRUE(CreateDirectoryW64(deep, nullptr)) << GetLastOSError();
    }
    const QString file = deep + QStringLiteral("/file.txt");
    const intptr_t h = CreateFileW64(file, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The handle is used directly as a file descriptor.
    ASSERT_EQ(::write(int(h), "abc", 3), 3);
    fileapi::Close(h);

    EXPECT_TRUE(LongFileExists(file));
    EXPECT_NE(LongFileAge(file), -1);
    EXPECT_TRUE(LongDirectoryExists(deep));
    EXPECT_TRUE(AnyParentDirExists(deep + QStringLiteral("/missing/x")));
    EXPECT_EQ(LongFileSetAttr(file, FILE_ATTRIBUTE_ARCHIVE), 0);
    EXPECT_EQ(LongFileGetAttr(file), FILE_ATTRIBUTE_ARCHIVE);
    TSearchRecW f;
    ASSERT_EQ(LongFindFirst(deep + QStringLiteral("/*.txt"), 0, f), 0);
    EXPECT_EQ(f.Name, "file.txt");
    EXPECT_EQ(f.Size, 3);
    EXPECT_EQ(f.Attr, int32_t(FILE_ATTRIBUTE_ARCHIVE));
    LongFindClose(f);
    EXPECT_TRUE(CopyFileW64(file, deep + QStringLiteral("/copy.txt"), true));
    EXPECT_TRUE(LongRenameFile(file, deep + QStringLiteral("/renamed.txt")));
    EXPECT_FALSE(LongRenameFile(deep + QStringLiteral("/renamed.txt"), deep + QStringLiteral("/copy.txt")));
    EXPECT_EQ(ThreadLastOSError, oserr::AlreadyExists);
    EXPECT_TRUE(LongDeleteFile(deep + QStringLiteral("/renamed.txt")));
    EXPECT_TRUE(LongDeleteFile(deep + QStringLiteral("/copy.txt")));
    // From the deepest level upwards, because a folder has to be empty before it can be removed.
    for (auto it = levels.crbegin(); it != levels.crend(); ++it) ASSERT_TRUE(LongRemoveDir(*it));
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// The kind of path decides what separates: in "/home/u/a\\b" the backslash belongs to the name. In
// a URL the part from '?' on is put aside first, so the slash in "?x=/y" does not count. "C:x"
// gains a backslash.
TEST(LongPathText, ExtractFilePathEx) {
    const std::pair<QString, QString> cases[] = {
        {"C:x", "C:\\"},
        {"x", ""},
        {"C:\\a\\b.txt", "C:\\a\\"},
        {"\\\\srv\\sh\\f", "\\\\srv\\sh\\"},
        {"/home/u/f.txt", "/home/u/"},
        {"/f", "/"},
        {"rel/dir/f", "rel/dir/"},
        {"/home/u/a\\b", "/home/u/"},
        {"a\\b", ""},
        {"ftp://host/dir/f.txt", "ftp://host/dir/"},
        {"https://host/d\u00fcr/f?x=/y", "https://host/d\u00fcr/"},
        {"/:x", "/"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ExtractFilePathEx(in), out) << in.toStdString();
}

// The query of a URL stays part of the file name here, whereas ExtractFileExtEx drops it.
TEST(LongPathText, ExtractFileNameEx) {
    const std::pair<QString, QString> cases[] = {
        {"C:\\a\\b.txt", "b.txt"}, {"C:b", "b"},        {"\\\\srv\\sh", "sh"},   {"/home/u/f.txt", "f.txt"},
        {"/home/u/a\\b", "a\\b"},   {"name", "name"},    {"dir/", ""},           {"ftp://h/a/b.txt?q=1", "b.txt?q=1"},
        {"S3://bucket/\u00e9.txt", "\u00e9.txt"}, {"/:a", ":a"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ExtractFileNameEx(in), out) << in.toStdString();
}

// A dot in a folder name does not count, and a name such as .bashrc is an extension as a whole.
TEST(LongPathText, ExtractFileExtEx) {
    const std::pair<QString, QString> cases[] = {
        {"C:\\a.b\\c", ""},        {"C:\\a\\b.tar.gz", ".gz"}, {"C:x.y", ".y"},          {"/x.d/y", ""},
        {"/x/.bashrc", ".bashrc"}, {"/x/a\\b.c", ".c"},        {"ftp://h/a.b/c", ""},    {"ftp://h/c.zip?x=1", ".zip"},
        {"noext", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ExtractFileExtEx(in), out) << in.toStdString();
}

// The result has no trailing separator unless it is a root such as "C:\\", "/" or "//". "C:x"
// gives "C:", while ExtractFilePathEx gives "C:\\".
TEST(LongPathText, WideExtractFileDir) {
    const std::pair<QString, QString> cases[] = {
        {"C:\\a\\b", "C:\\a"}, {"C:\\b", "C:\\"}, {"C:x", "C:"}, {"\\\\srv\\sh\\x", "\\\\srv\\sh"},
        {"/a/b", "/a"},        {"/b", "/"},       {"a/b", "a"},  {"b", ""},
        {"/a\\b", "/"},        {"//b", "//"},     {"/:x", "/"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(WideExtractFileDir(in), out) << in.toStdString();
}

// For a UNC path the drive is server plus share, and the share name is its last part. With a
// server alone, both functions answer with the server. Linux paths have neither.
TEST(LongPathText, WideExtractFileDriveAndShareName) {
    const std::tuple<QString, QString, QString> cases[] = {
        {"\\\\srv\\share\\dir\\f", "\\\\srv\\share", "share"},
        {"\\\\srv\\share", "\\\\srv\\share", "share"},
        {"\\\\srv", "\\\\srv", "srv"},
        {"\\\\", "\\\\", ""},
        {"C:\\x", "C:", ""},
        {"/srv/share/x", "", ""},
        {"/:x", "", ""},  // a Linux name, no drive
        {"x", "", ""},
    };
    for (const auto& [in, drive, share] : cases) {
        EXPECT_EQ(WideExtractFileDrive(in), drive) << in.toStdString();
        EXPECT_EQ(ExtractShareName(in), share) << in.toStdString();
    }
}

// Replaces an extension in the last part of the path and appends one where there is none, so a dot
// in a folder name stays as it is and an empty name becomes ".txt".
TEST(LongPathText, WideChangeFileExt) {
    const std::pair<QString, QString> cases[] = {
        {"C:\\a.b\\c", "C:\\a.b\\c.txt"}, {"C:\\a\\b.doc", "C:\\a\\b.txt"}, {"C:x.y", "C:x.txt"},
        {"/a.b/c", "/a.b/c.txt"},         {"/a/b.doc", "/a/b.txt"},         {"", ".txt"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(WideChangeFileExt(in, ".txt"), out) << in.toStdString();
}

// Positions count from 1, with 0 for not found: in "C:\\a\\b" the last backslash is character 5. A
// low surrogate is passed over when it completes a pair but is found at 2 when it stands alone.
TEST(LongPathText, WideLastDelimiterSkipsNulAndSecondHalvesOfPairs) {
    EXPECT_EQ(WideLastDelimiter("\\:", "C:\\a\\b"), 5);
    EXPECT_EQ(WideLastDelimiter("\\:", "none"), 0);
    EXPECT_EQ(WideLastDelimiter(QString(QChar(0)), QString("a") + QChar(0) + "b"), 0);
    const QString low(QChar(0xDC00));
    EXPECT_EQ(WideLastDelimiter(low, QString(QChar(0xD800)) + QChar(0xDC00)), 0);
    EXPECT_EQ(WideLastDelimiter(low, QString("x") + QChar(0xDC00)), 2);
}

TEST(LongPathText, ZeroTerminatedHelpers) {
    // The zero in the middle ends the text for these helpers, so the length is 3 and 'd' is not
    // found although it is in the array. Null pointers count as empty.
    const char16_t text[] = u"abc\0def";
    EXPECT_EQ(WideStrLen(text), 3);
    EXPECT_EQ(WideStrLen(nullptr), 0);
    EXPECT_EQ(WideStrScan(text, u'c'), text + 2);
    EXPECT_EQ(WideStrScan(text, u'd'), nullptr);
    EXPECT_EQ(WideStrScan(nullptr, u'a'), nullptr);
}

// Replacing repeats until the search text is gone: "aaaa" becomes "aa" and then "a". This cannot
// end when the replacement contains the search text, so "ab" gets a single pass and gives "aab".
// An empty search text changes nothing.
TEST(LongPathText, ReplaceAllSimpleW) {
    struct Case {
        QString s, find, repl, result;
        bool replaced;
    } const cases[] = {
        {"a/b//c", "/", "\\", "a\\b\\\\c", true},
        {"abc", "/", "\\", "abc", false},
        {"aaaa", "aa", "a", "a", true},
        {"ab", "a", "aa", "aab", true},  // would never finish by repetition
        {"abc", "", "x", "abc", false},
    };
    for (const Case& c : cases) {
        QString s = c.s;
        EXPECT_EQ(ReplaceAllSimpleW(s, c.find, c.repl), c.replaced) << c.s.toStdString();
        EXPECT_EQ(s, c.result) << c.s.toStdString();
    }
}

// A null pointer compares like an empty text. The Str form distinguishes case and the Text form
// does not, and the order is expressed as -1, 0 or 1.
TEST(LongPathText, ConversionsAndLocaleComparisons) {
    EXPECT_EQ(WideStrToStr("\u00e4x"), "\u00e4x");
    EXPECT_EQ(StrToUTF8("\u00e4"), QByteArray("\xC3\xA4"));
    EXPECT_EQ(CompareWideStrLocale(u"abc", u"abc"), 0);
    EXPECT_NE(CompareWideStrLocale(u"abc", u"ABC"), 0);
    EXPECT_EQ(CompareWideStrLocale(u"a", u"b"), -1);
    EXPECT_EQ(CompareWideStrLocale(nullptr, u""), 0);
    EXPECT_EQ(CompareWideTextLocale(u"abc", u"ABC"), 0);
    EXPECT_EQ(CompareWideTextLocale(u"b", u"A"), 1);
    EXPECT_EQ(CompareWideTextLocale(nullptr, u"a"), -1);
    EXPECT_EQ(CompareWideText("Readme.TXT", "readme.txt"), 0);
    EXPECT_TRUE(SameWideText("\u00c4rger", "\u00e4rger"));
    EXPECT_FALSE(SameWideText("a", "b"));
    EXPECT_TRUE(SameWideText(QString("a") + QChar(0) + "x", "a"));  // compared up to the terminating 0
}

// The null entry must be skipped, which leaves two objects to count. The caller's pointer is set
// to null, and that is what makes the second call harmless.
TEST(LongPathText, FreeStringListAndObjectsFreesObjectsAndList) {
    int objectsFreed = 0;
    bool listFreed = false;
    auto* list = new SmallList(listFreed);
    list->items = {new CountedObject(objectsFreed), nullptr, new CountedObject(objectsFreed)};
    FreeStringListAndObjects(list);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(objectsFreed, 2);
    EXPECT_TRUE(listFreed);
    FreeStringListAndObjects(list);  // nothing when already none
}
