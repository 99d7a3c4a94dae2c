/*
 * Checks Windows-style file, attribute, search, text and path calls on a system that has no WOW64
 * layer. The Wow64Files tests run twice, with the thread's redirection flag cleared and then set,
 * in a fresh temporary folder, and expect the same outcome both times. Many of them act through
 * the wrappers and then inspect the folder with Qt or POSIX calls, so a wrapper isn't judged by
 * its own report alone. Failures are read from GetLastOSError straight after the failing call,
 * because a later call may replace the code. The remaining tests run once, without that fixture.
 */
#include "test_helpers.h"
#include "foundation/wow64.h"
#include "platform/os_error.h"
#include "platform/temp_folder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTime>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace {

// The bool parameter is the value of Wow64RedirectionOff during the test. GoogleTest builds a new
// fixture object per run, so both runs start from an empty folder.
class Wow64Files : public ::testing::TestWithParam<bool> {
protected:
    // The folder is asserted first: a fatal failure in SetUp keeps the test body from running with
    // a path that doesn't exist.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        Wow64RedirectionOff = GetParam();
    }
    // The flag belongs to the thread, not to the fixture, so it would otherwise stay set for the
    // tests that run next on this thread.
    void TearDown() override { Wow64RedirectionOff = false; }
    // Plain joining, so a name may also hold a subfolder ("missing/d") or a search mask ("*.txt").
    QString path(const QString& name) const { return dir_.path() + u'/' + name; }
    void write(const QString& name, const QByteArray& content) const { WriteTestFile(path(name), content); }
    QByteArray read(const QString& name) const { return ReadTestFile(path(name)); }
    // Hidden entries are included so that a leftover temporary file with a leading dot would show
    // up too. QDir sorts by name by default, which the comparisons with fixed lists rely on.
    QStringList entries() const { return QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); }

    // Deletes the folder and what is left in it when the fixture is destroyed, so tests needn't
    // tidy up after themselves.
    QTemporaryDir dir_{SystemTempFolder() + QStringLiteral("wow64-XXXXXX")};
};

// Collects what the copy callback was told and holds the answer it gives back. lastTransferred
// starts at -1 so that a report of 0 bytes differs from no report at all.
struct ProgressLog {
    int streamSwitches = 0;
    int chunks = 0;
    int64_t lastTransferred = -1;
    uint32_t answer = PROGRESS_CONTINUE;
};

// The data pointer is the one handed to CopyFileExW64, so it must point to a ProgressLog that
// outlives the copy. Both reasons update lastTransferred, which therefore ends with the value of
// the last call.
uint32_t recordProgress(int64_t, int64_t transferred, int64_t, int64_t, uint32_t, uint32_t reason, intptr_t,
                        intptr_t, void* data) {
    auto* log = static_cast<ProgressLog*>(data);
    if (reason == CALLBACK_STREAM_SWITCH) ++log->streamSwitches;
    if (reason == CALLBACK_CHUNK_FINISHED) ++log->chunks;
    log->lastTransferred = transferred;
    return log->answer;
}

}  // namespace

TEST(Wow64Redirection, SwitchingOffIsANoOpThatSucceedsWithoutAWow64Layer) {
    EXPECT_FALSE(IsWindows64);
    // A non-null start value proves that the call itself stores nullptr, and that same nullptr is
    // then accepted by the revert.
    void* old = reinterpret_cast<void*>(0x1234);
    EXPECT_TRUE(DisableWow64Redirection(old));
    EXPECT_EQ(old, nullptr);
    EXPECT_TRUE(RevertWow64Redirection(old));
}

// Sets both flags on this thread and reads them on a new one, which must see them cleared.
TEST(Wow64Redirection, FlagsArePerThreadAndStartCleared) {
    Wow64RedirectionWanted = true;
    Wow64RedirectionOff = true;
    // Both start as true, so the checks can pass only if the worker really read false. The join
    // comes before they are read, which also rules out a data race.
    bool wanted = true, off = true;
    std::thread([&] {
        wanted = Wow64RedirectionWanted;
        off = Wow64RedirectionOff;
        Wow64RedirectionWanted = true;
    }).join();
    EXPECT_FALSE(wanted);
    EXPECT_FALSE(off);
    EXPECT_TRUE(Wow64RedirectionWanted);
    // Later tests run on this same thread and expect cleared flags.
    Wow64RedirectionWanted = false;
    Wow64RedirectionOff = false;
}

// Every wrapper behaves like the plain call whether or not the thread asks for the real file system.
INSTANTIATE_TEST_SUITE_P(RedirectionOffAndOn, Wow64Files, ::testing::Bool());

// Walks one folder through its life. The three refusals carry different codes: the name is taken,
// the parent is missing, or the folder still has a file in it.
TEST_P(Wow64Files, CreateAndRemoveDirectory) {
    EXPECT_TRUE(CreateDirectoryW64(path("d"), nullptr));
    EXPECT_FALSE(CreateDirectoryW64(path("d"), nullptr));
    EXPECT_EQ(GetLastOSError(), oserr::AlreadyExists);
    EXPECT_FALSE(CreateDirectoryW64(path("missing/d"), nullptr));
    EXPECT_EQ(GetLastOSError(), oserr::PathNotFound);
    write("d/f", "x");
    EXPECT_FALSE(RemoveDirectoryW64(path("d")));
    EXPECT_EQ(GetLastOSError(), oserr::DirNotEmpty);
    EXPECT_TRUE(DeleteFileW64(path("d/f")));
    EXPECT_TRUE(RemoveDirectoryW64(path("d")));
    EXPECT_TRUE(entries().isEmpty());
}

// The link target is relative, so it resolves from the folder that holds the link. Removal must
// take away the link and leave the target with its file; following the link would hit a folder
// that isn't empty.
TEST_P(Wow64Files, RemoveDirectoryTakesALinkToAFolderAsTheLinkAndRefusesAFile) {
    ASSERT_TRUE(CreateDirectoryW64(path("target"), nullptr));
    write("target/keep", "x");
    ASSERT_EQ(::symlink("target", QFile::encodeName(path("link")).constData()), 0);
    EXPECT_TRUE(RemoveDirectoryW64(path("link")));
    EXPECT_EQ(read("target/keep"), "x");
    write("file", "x");
    EXPECT_FALSE(RemoveDirectoryW64(path("file")));
    EXPECT_EQ(GetLastOSError(), oserr::DirectoryInvalid);
}

// POSIX lets a file be unlinked whatever its own mode is, as long as its folder is writable. The
// refusal for mode 0444 therefore has to come from the wrapper.
TEST_P(Wow64Files, DeleteFileRefusesFoldersMissingAndReadOnlyFiles) {
    write("ro", "x");
    ASSERT_EQ(::chmod(QFile::encodeName(path("ro")).constData(), 0444), 0);
    ASSERT_TRUE(CreateDirectoryW64(path("d"), nullptr));
    struct Case {
        const char* name;
        int error;
    } const cases[] = {{"missing", oserr::FileNotFound}, {"d", oserr::AccessDenied}, {"ro", oserr::AccessDenied}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(DeleteFileW64(path(c.name)));
        EXPECT_EQ(GetLastOSError(), c.error);
    }
    // Clearing the read-only state is enough to make the same deletion succeed, which shows that
    // this state caused the refusal.
    EXPECT_TRUE(SetFileAttributesW64(path("ro"), FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(DeleteFileW64(path("ro")));
}

// A plain POSIX rename would silently replace "b", so both calls have to refuse a taken name.
// MOVEFILE_COPY_ALLOWED doesn't count as permission to replace.
TEST_P(Wow64Files, MoveFileNeverReplacesAnExistingTarget) {
    write("a", "A");
    write("b", "B");
    EXPECT_FALSE(MoveFileW64(path("a"), path("b")));
    EXPECT_EQ(GetLastOSError(), oserr::AlreadyExists);
    EXPECT_EQ(read("b"), "B");
    EXPECT_FALSE(MoveFileExW64(path("a"), path("b"), MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(GetLastOSError(), oserr::AlreadyExists);
    // Works only if the two refused moves left "a" in place.
    EXPECT_TRUE(MoveFileW64(path("a"), path("c")));
    EXPECT_EQ(read("c"), "A");
    EXPECT_EQ(entries(), QStringList({"b", "c"}));
}

// After the first move "b" holds "A" and "a" is gone; the later refusals reuse that "b" as their
// source. Permission to replace covers files, not a folder in the target's place.
TEST_P(Wow64Files, MoveFileExReplacesOnlyWhenAsked) {
    write("a", "A");
    write("b", "B");
    EXPECT_TRUE(MoveFileExW64(path("a"), path("b"), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(entries(), QStringList({"b"}));
    EXPECT_EQ(read("b"), "A");
    ASSERT_TRUE(CreateDirectoryW64(path("d"), nullptr));
    EXPECT_FALSE(MoveFileExW64(path("b"), path("d"), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastOSError(), oserr::AccessDenied);
    // A move put off until the next start is refused with its own code instead of being carried
    // out at once.
    EXPECT_FALSE(MoveFileExW64(path("b"), path("x"), MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(GetLastOSError(), oserr::NotSupported);
}

TEST_P(Wow64Files, CopyFileKeepsContentModeTimesAndKeptAttributes) {
    // 3 MiB plus 17 bytes, 3145745 in all, so a copy that works in round blocks has to handle a
    // short last piece. The odd byte at index 5 reveals data that has shifted.
    QByteArray content(3 * 1024 * 1024 + 17, 'q');
    content[5] = 'x';
    write("src", content);
    const QByteArray src = QFile::encodeName(path("src"));
    ASSERT_EQ(::chmod(src.constData(), 0640), 0);
    // The first entry is the access time and the second the modification time. Only the whole
    // seconds of the latter are compared below.
    const struct timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
    ASSERT_EQ(::utimensat(AT_FDCWD, src.constData(), times, 0), 0);
    // These two attributes have no counterpart in the POSIX mode bits, so copying the mode alone
    // would lose them.
    ASSERT_TRUE(SetFileAttributesW64(path("src"), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_SYSTEM));

    ASSERT_TRUE(CopyFileW64(path("src"), path("dst"), true));
    EXPECT_EQ(read("dst"), content);
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(path("dst")).constData(), &st), 0);
    // The mask drops the file type bits and leaves the permission bits, with setuid, setgid and
    // sticky.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(GetFileAttributesW64(path("dst")), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_SYSTEM);
    EXPECT_EQ(entries(), QStringList({"dst", "src"}));  // no temporary left behind
}

// The third argument decides whether a taken name stops the copy. With false the target may be
// overwritten, yet a read-only target still refuses.
TEST_P(Wow64Files, CopyFileFailIfExistsAndReadOnlyTargetLeaveTheTarget) {
    write("src", "new");
    write("dst", "old");
    EXPECT_FALSE(CopyFileW64(path("src"), path("dst"), true));
    EXPECT_EQ(GetLastOSError(), oserr::FileExists);
    EXPECT_EQ(read("dst"), "old");
    ASSERT_TRUE(SetFileAttributesW64(path("dst"), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(CopyFileW64(path("src"), path("dst"), false));
    EXPECT_EQ(GetLastOSError(), oserr::AccessDenied);
    // Lifts the read-only state so the same copy can now replace "old" with "new".
    ASSERT_TRUE(SetFileAttributesW64(path("dst"), FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(CopyFileW64(path("src"), path("dst"), false));
    EXPECT_EQ(read("dst"), "new");
    EXPECT_FALSE(CopyFileW64(path("missing"), path("x"), false));
    EXPECT_EQ(GetLastOSError(), oserr::FileNotFound);
    // Neither the refused copies nor the one with a missing source may leave an "x" or a temporary
    // file behind.
    EXPECT_EQ(entries(), QStringList({"dst", "src"}));
}

// Covers a full copy, a cancel through the callback's answer and a cancel through a flag. 2 MiB
// plus 5 bytes make 2097157, which the last report must match exactly.
TEST_P(Wow64Files, CopyFileExReportsProgressAndStopsWhenCancelled) {
    const QByteArray content(2 * 1024 * 1024 + 5, 'z');
    write("src", content);
    ProgressLog log;
    EXPECT_TRUE(CopyFileExW64(path("src"), path("dst"), recordProgress, &log, nullptr, 0));
    EXPECT_EQ(log.streamSwitches, 1);
    // A lower bound only, so the copy may choose its own chunk size.
    EXPECT_GE(log.chunks, 1);
    EXPECT_EQ(log.lastTransferred, content.size());

    ProgressLog cancelling;
    // The callback now answers with a cancel, so the copy must fail and leave no "dst2", as the
    // final listing confirms.
    cancelling.answer = PROGRESS_CANCEL;
    EXPECT_FALSE(CopyFileExW64(path("src"), path("dst2"), recordProgress, &cancelling, nullptr, 0));
    EXPECT_EQ(GetLastOSError(), ERROR_REQUEST_ABORTED);

    // The flag is already set when the copy starts and there is no callback, so the flag alone has
    // to stop it. The target exists and may be overwritten, which makes its unchanged content
    // meaningful.
    const std::atomic<bool> cancel{true};
    EXPECT_FALSE(CopyFileExW64(path("src"), path("dst"), nullptr, nullptr, &cancel, 0));
    EXPECT_EQ(GetLastOSError(), ERROR_REQUEST_ABORTED);
    EXPECT_EQ(read("dst"), content);  // the earlier copy is untouched
    EXPECT_EQ(entries(), QStringList({"dst", "src"}));
}

// Takes "f" through the create dispositions in order; each step depends on the file the previous
// ones left.
TEST_P(Wow64Files, CreateFileDispositions) {
    const uint32_t rw = GENERIC_READ | GENERIC_WRITE;
    intptr_t h = CreateFileW64(path("f"), rw, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The handle is a file descriptor in a wider integer, so after a cast it works with plain
    // POSIX calls.
    ASSERT_EQ(::write(int(h), "hello", 5), 5);
    EXPECT_TRUE(fileapi::Close(h));

    EXPECT_EQ(CreateFileW64(path("f"), rw, 0, nullptr, CREATE_NEW, 0, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastOSError(), oserr::FileExists);

    // Opening succeeds and still sets AlreadyExists: with OPEN_ALWAYS the code tells the caller
    // whether the file was there before. It must be read before the handle is used further.
    h = CreateFileW64(path("f"), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastOSError(), oserr::AlreadyExists);
    // Origin 2 is the end of the file, so the returned position is its size: 5 for "hello",
    // meaning that the open didn't truncate it.
    EXPECT_EQ(fileapi::Seek(h, 0, 2), 5);
    fileapi::Close(h);

    h = CreateFileW64(path("g"), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // For a file that was just created the code must be 0, so a success has to clear whatever an
    // earlier call left.
    EXPECT_EQ(GetLastOSError(), 0);
    fileapi::Close(h);

    // CREATE_ALWAYS also reports AlreadyExists, but it empties the file, so the five bytes are
    // gone afterwards.
    h = CreateFileW64(path("f"), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastOSError(), oserr::AlreadyExists);
    fileapi::Close(h);
    EXPECT_EQ(read("f"), "");

    EXPECT_EQ(CreateFileW64(path("missing"), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastOSError(), oserr::FileNotFound);
}

// Without the backup flag a folder is refused with AccessDenied, although POSIX itself would open
// it for reading.
TEST_P(Wow64Files, CreateFileOpensAFolderOnlyWithBackupSemantics) {
    ASSERT_TRUE(CreateDirectoryW64(path("d"), nullptr));
    EXPECT_EQ(CreateFileW64(path("d"), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastOSError(), oserr::AccessDenied);
    const intptr_t h = CreateFileW64(path("d"), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, 0);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    fileapi::Close(h);
}

// Runs masks over four files and a folder. "*.txt" also takes the folder, and "*.TXT" finds
// nothing because case counts. "README.*" matches a name without a dot. "?.*" takes ".." (one
// character, a dot, then nothing) but not ".".
TEST_P(Wow64Files, FindFirstAndNextListMatchingEntries) {
    write("a.txt", "1");
    write("b.txt", "22");
    write("c.log", "333");
    write("README", "4444");
    ASSERT_TRUE(CreateDirectoryW64(path("sub.txt"), nullptr));
    struct Case {
        const char* mask;
        // Listed in code point order, capitals before small letters, to match the sorted result.
        // An empty list means that the search must fail.
        QStringList names;
    } const cases[] = {
        {"*.txt", {"a.txt", "b.txt", "sub.txt"}},
        {"?.*", {"..", "a.txt", "b.txt", "c.log"}},
        {"README.*", {"README"}},
        {"*", {".", "..", "README", "a.txt", "b.txt", "c.log", "sub.txt"}},
        {"*.TXT", {}},
        {"c.log", {"c.log"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        TWin32FindDataW d;
        QStringList found;
        const intptr_t h = FindFirstFileW64(path(c.mask), d);
        // No match gives an invalid handle, so there is nothing to step through or close.
        if (c.names.isEmpty()) {
            EXPECT_EQ(h, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastOSError(), oserr::FileNotFound);
            continue;
        }
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // The first call has already filled in a match, so the entry is used before the next one
        // is fetched.
        do {
            found << d.cFileName;
            if (d.cFileName == QLatin1String("c.log")) {
                EXPECT_EQ(d.nFileSizeLow, 3u);
            }
            if (d.cFileName == QLatin1String("sub.txt")) {
                EXPECT_TRUE(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
            }
        } while (FindNextFileW64(h, d));
        // Read before the close, which could change the code. It tells a normal end of the list
        // from a real error.
        EXPECT_EQ(GetLastOSError(), oserr::NoMoreFiles);
        EXPECT_TRUE(FindCloseW64(h));
        found.sort();
        EXPECT_EQ(found, c.names);
    }
    // A missing folder gives PathNotFound, while a mask without matches in an existing folder
    // gives FileNotFound.
    TWin32FindDataW d;
    EXPECT_EQ(FindFirstFileW64(path("nofolder/*"), d), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastOSError(), oserr::PathNotFound);
}

// Attributes come from several sources: read-only from the mode, hidden from a leading dot, and
// folder, link or device from the file type. A link to a folder carries two bits, a link to a file
// just the reparse bit. NORMAL appears only when no other bit is set.
TEST_P(Wow64Files, AttributesFollowModeNameLinkAndKeptBits) {
    write("plain", "x");
    write(".hidden", "x");
    write("ro", "x");
    ASSERT_EQ(::chmod(QFile::encodeName(path("ro")).constData(), 0444), 0);
    ASSERT_TRUE(CreateDirectoryW64(path("d"), nullptr));
    ASSERT_EQ(::symlink("d", QFile::encodeName(path("dlink")).constData()), 0);
    ASSERT_EQ(::symlink("plain", QFile::encodeName(path("flink")).constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0644), 0);
    struct Case {
        const char* name;
        uint32_t attributes;
    } const cases[] = {
        {"plain", FILE_ATTRIBUTE_NORMAL},
        {".hidden", FILE_ATTRIBUTE_HIDDEN},
        {"ro", FILE_ATTRIBUTE_READONLY},
        {"d", FILE_ATTRIBUTE_DIRECTORY},
        {"dlink", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT},
        {"flink", FILE_ATTRIBUTE_REPARSE_POINT},
        {"fifo", FILE_ATTRIBUTE_DEVICE},
        {"missing", INVALID_FILE_ATTRIBUTES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GetFileAttributesW64(path(c.name)), c.attributes);
    }
    // Belongs to "missing", which must therefore stay the last case in the table.
    EXPECT_EQ(GetLastOSError(), oserr::FileNotFound);

    // Hidden follows the name, so asking for it on "plain" has no effect and ARCHIVE alone comes
    // back.
    EXPECT_TRUE(SetFileAttributesW64(path("plain"), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(GetFileAttributesW64(path("plain")), FILE_ATTRIBUTE_ARCHIVE);
    // Setting replaces the earlier set instead of adding to it: ARCHIVE is gone afterwards.
    EXPECT_TRUE(SetFileAttributesW64(path("plain"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_TEMPORARY));
    EXPECT_EQ(GetFileAttributesW64(path("plain")), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_TEMPORARY);
    EXPECT_TRUE(SetFileAttributesW64(path("plain"), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesW64(path("plain")), FILE_ATTRIBUTE_NORMAL);
    char buf[8];
    // A negative result means that the extended attribute is absent: with no bits left to keep,
    // the file must not carry an empty record.
    EXPECT_LT(::getxattr(QFile::encodeName(path("plain")).constData(), "user.quorvanta.attr", buf, sizeof buf), 0);
}

// A buffer that is too small returns the size needed including the terminator and leaves the
// output alone; a large enough one returns the length without it. For a path of 20 characters,
// size 3 gives 21 and size 21 gives 20. A missing file gives 0.
TEST_P(Wow64Files, LongPathNameIsThePathItselfWithTheBufferRule) {
    write("f", "x");
    QString out = QStringLiteral("untouched");
    const QString p = path("f");
    EXPECT_EQ(GetLongPathNameW64(p, out, 3), uint32_t(p.size() + 1));
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(GetLongPathNameW64(p, out, uint32_t(p.size() + 1)), uint32_t(p.size()));
    EXPECT_EQ(out, p);
    EXPECT_EQ(GetLongPathNameW64(path("missing"), out, 1000), 0u);
}

// The first query needs a real file. With SHGFI_USEFILEATTRIBUTES the path needn't exist, and the
// type name follows from the attributes passed in; without that flag the same path gives 0.
TEST_P(Wow64Files, ShellFileInfoGivesTypeNameAndIconName) {
    write("notes.txt", "plain words\n");
    TSHFileInfoW info;
    EXPECT_NE(SHGetFileInfoW64(path("notes.txt"), 0, info, SHGFI_TYPENAME | SHGFI_DISPLAYNAME | SHGFI_SYSICONINDEX), 0u);
    EXPECT_EQ(info.szDisplayName, "notes.txt");
    EXPECT_FALSE(info.szTypeName.isEmpty());
    EXPECT_FALSE(info.IconName.isEmpty());

    TSHFileInfoW folder;
    EXPECT_NE(SHGetFileInfoW64(path("nothing-here"), FILE_ATTRIBUTE_DIRECTORY, folder,
                               SHGFI_USEFILEATTRIBUTES | SHGFI_TYPENAME),
              0u);
    EXPECT_NE(folder.szTypeName, info.szTypeName);
    EXPECT_EQ(SHGetFileInfoW64(path("nothing-here"), 0, folder, SHGFI_TYPENAME), 0u);
}

// The current directory belongs to the whole process, so the old one is saved first and restored
// at the end.
TEST(Wow64CurrentDirectory, SetAndGetWithTheBufferRule) {
    const QString before = QDir::currentPath();
    QTemporaryDir dir(SystemTempFolder() + QStringLiteral("wow64cwd-XXXXXX"));
    ASSERT_TRUE(SetCurrentDirectoryWide(dir.path()));
    QString got = QStringLiteral("untouched");
    // Size 2 is too small for the temporary path, so the result counts the terminator. The second
    // call gets exactly that size and returns one less.
    const uint32_t needed = GetCurrentDirectoryWide(2, got);
    EXPECT_EQ(got, "untouched");
    EXPECT_EQ(GetCurrentDirectoryWide(needed, got), needed - 1);
    // The system reports the directory with links resolved, so the expected path has to be
    // resolved too.
    EXPECT_EQ(got, QDir(dir.path()).canonicalPath());
    EXPECT_FALSE(SetCurrentDirectoryWide(dir.path() + QStringLiteral("/missing")));
    EXPECT_EQ(GetLastOSError(), oserr::FileNotFound);
    // Restored before the temporary folder is deleted, so the process isn't left standing in a
    // removed directory.
    ASSERT_TRUE(SetCurrentDirectoryWide(before));
}

// "apple" against "Banana" shows the case rule at work: by code point 'B' (66) comes before 'a'
// (97), so the order holds only when case is ignored.
TEST(Wow64CompareString, CollatesByLocaleWithTheAskedCaseRule) {
    // Expectations that hold in every locale, the C locale's code-point order included.
    struct Case {
        uint32_t flags;
        const char16_t* a;
        const char16_t* b;
        int expected;
    } const cases[] = {
        {0, u"abc", u"abc", CSTR_EQUAL},
        {NORM_IGNORECASE, u"abc", u"ABC", CSTR_EQUAL},
        {NORM_IGNORECASE, u"apple", u"Banana", CSTR_LESS_THAN},
        {NORM_IGNORECASE | SORT_STRINGSORT, u"b", u"a", CSTR_GREATER_THAN},
        {SORT_DIGITSASNUMBERS, u"file1", u"file1", CSTR_EQUAL},
        {0, u"a", u"b", CSTR_LESS_THAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.a).toStdString() + " / " + QString::fromUtf16(c.b).toStdString());
        EXPECT_EQ(CompareStringWide(LOCALE_USER_DEFAULT, c.flags, c.a, c.b), c.expected);
    }
    EXPECT_NE(CompareStringWide(LOCALE_USER_DEFAULT, 0, u"abc", u"ABC"), CSTR_EQUAL);
    // Which case sorts first depends on the locale, so only the symmetry is checked. Less, equal
    // and greater are 1, 2 and 3, so swapping the operands turns a result r into 4 - r.
    EXPECT_EQ(CompareStringWide(LOCALE_USER_DEFAULT, 0, u"abc", u"ABC"),
              4 - CompareStringWide(LOCALE_USER_DEFAULT, 0, u"ABC", u"abc"));
}

// 0 lies outside the three comparison results and marks a failure, so callers must test for it
// before reading the result as an order.
TEST(Wow64CompareString, RefusesUnknownFlagsAndLocales) {
    EXPECT_EQ(CompareStringWide(LOCALE_USER_DEFAULT, 0x40000000, u"a", u"b"), 0);
    EXPECT_EQ(GetLastOSError(), ERROR_INVALID_FLAGS);
    EXPECT_EQ(CompareStringWide(0x409, 0, u"a", u"b"), 0);
    EXPECT_EQ(GetLastOSError(), oserr::InvalidParameter);
}

// The folder loses its trailing separator except at a root ("C:\" and "/"), and the extension
// starts at the last dot and keeps it. In a path that begins with "/", a backslash is an ordinary
// character of the name.
TEST(Wow64SmallRoutines, SplitFileNameSeparatesFolderNameAndExtension) {
    struct Case {
        QString file, folder, name, ext;
    } const cases[] = {
        {"C:\\data\\archive.tar.gz", "C:\\data", "archive.tar", ".gz"},
        {"C:\\data\\readme", "C:\\data", "readme", ""},
        {"C:\\x.txt", "C:\\", "x", ".txt"},
        {"C:x.txt", "C:", "x", ".txt"},
        {"\\\\srv\\share\\f.doc", "\\\\srv\\share", "f", ".doc"},
        {"/home/u/archive.tar.gz", "/home/u", "archive.tar", ".gz"},
        {"/readme", "/", "readme", ""},
        {"/home/u/back\\slash.txt", "/home/u", "back\\slash", ".txt"},
        {"/:a.txt", "/", ":a", ".txt"},  // a Linux folder "/", not a drive "/:"
        {"name.", "", "name", "."},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // Filled beforehand so that an empty part has to be written by the call and not just left
        // alone.
        QString folder = "x", name = "x", ext = "x";
        SplitFileName(c.file, folder, name, ext);
        EXPECT_EQ(folder, c.folder);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(ext, c.ext);
    }
}

TEST(Wow64SmallRoutines, IncludeTrailingBackslashUsesTheSeparatorOfThePathKind) {
    // Paths that start with a drive or two backslashes, URLs and the empty string take a
    // backslash; other paths take a slash. A URL ending in "/" still gets one, since that slash
    // isn't its separator here.
    const std::pair<QString, QString> cases[] = {
        {"", "\\"},          {"C:\\a", "C:\\a\\"}, {"C:\\", "C:\\"},         {"\\\\srv\\sh", "\\\\srv\\sh\\"},
        {"/home", "/home/"}, {"/", "/"},           {"rel/dir", "rel/dir/"},   {"/:", "/:/"},
        {"ftp://h/a", "ftp://h/a\\"},  {"ftp://h/a/", "ftp://h/a/\\"},  // URLs take '\' too
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(IncludeTrailingBackslashWS(in), out) << in.toStdString();
}

// Characters are single Latin-1 bytes, and a mapped pair differs by 0x20, as 0xE4 and 0xC4 do.
// 0xE9 stays as it is although Latin-1 has a capital for it. '[' directly follows 'Z', so it
// catches a range that is one too long.
TEST(Wow64SmallRoutines, UmlautCaseMappingCoversOnlyLettersAndTheThreeUmlauts) {
    const std::pair<uint8_t, uint8_t> upper[] = {{'a', 'A'}, {'z', 'Z'}, {0xE4, 0xC4}, {0xF6, 0xD6}, {0xFC, 0xDC},
                                                 {0xDF, 0xDF}, {'A', 'A'}, {'[', '['}, {0xE9, 0xE9}, {0xFF, 0xFF}};
    // char may be signed, so 0xC4 could come back as -60; the cast makes it 196 again before
    // comparing.
    for (const auto& [in, out] : upper) EXPECT_EQ(uint8_t(UpCaseUmlaut(char(in))), out) << int(in);
    const std::pair<uint8_t, uint8_t> lower[] = {{'A', 'a'}, {'Z', 'z'}, {0xC4, 0xE4}, {0xD6, 0xF6}, {0xDC, 0xFC},
                                                 {'[', '['}, {0xDF, 0xDF}, {'a', 'a'}, {0xC9, 0xC9}, {0, 0}};
    for (const auto& [in, out] : lower) EXPECT_EQ(uint8_t(LoCaseUmlaut(char(in))), out) << int(in);
}

// Positions count from 1 and the first match wins: 'c' in "abcabc" gives 3, not 6. A miss gives 0
// and also replaces the remembered result.
TEST(Wow64SmallRoutines, PosCharTKeepsItsResult) {
    EXPECT_EQ(PosCharT('c', "abcabc"), 3);
    EXPECT_EQ(PosCharTLast(), 3);
    EXPECT_EQ(PosCharT('x', "abc"), 0);
    EXPECT_EQ(PosCharTLast(), 0);
}

// Neither form of reference in the value may be expanded. For an unset variable the call returns
// false and must also clear the stale text.
TEST(Wow64SmallRoutines, EnvironmentVariableIsReadUnexpanded) {
    ASSERT_EQ(::setenv("QV_WOW64_TEST", "%HOME%;$HOME", 1), 0);
    QString value = "stale";
    EXPECT_TRUE(GetEnvironmentVarW("QV_WOW64_TEST", value));
    EXPECT_EQ(value, "%HOME%;$HOME");
    ::unsetenv("QV_WOW64_TEST");
    value = "stale";
    EXPECT_FALSE(GetEnvironmentVarW("QV_WOW64_TEST", value));
    EXPECT_TRUE(value.isEmpty());
}

// Brackets the reading between two clock readings, which works only while the clock doesn't wrap
// at midnight.
TEST(Wow64SmallRoutines, TimePartsAreTheLocalClock) {
    const QTime before = QTime::currentTime();
    uint16_t h, m, s, hs;
    GetTimeParts(h, m, s, hs);
    const QTime after = QTime::currentTime();
    if (after < before) GTEST_SKIP() << "midnight passed during the test";
    // The last part is in hundredths, so up to 9 ms are cut off: .237 becomes 23 and then .230.
    // The lower bound is therefore moved back by 10 ms.
    const QTime got(h, m, s, hs * 10);
    EXPECT_LE(before.addMSecs(-10), got);
    EXPECT_LE(got, after);
}
