/*
 * Runs the file objects of filesystem/file_objects.h against real files and checks return values,
 * ErrorCode and TrackedPosition together, so that results and side effects are pinned down at
 * once. The fixture gives a test its own temporary folder and clears the last system errors before
 * the test body. Helpers then build files with Qt or POSIX calls, an object gets its Name and is
 * opened, and the outcome is checked on disk by a route that does not go through the object. Flags
 * such as ExtraOpeningFlags must be set before the open, and a cache is set up with OpenCache
 * before ReadCached uses it.
 */
#include "test_helpers.h"
#include "filesystem/file_objects.h"
#include "foundation/wow64.h"
#include "platform/os_error.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Seconds from 1601-01-01, where Windows file times start, to 1970-01-01, where Unix times start:
// 134774 days of 86400 seconds.
constexpr int64_t kFileTimeEpochOffset = 11644473600LL;

// Converts to 100-nanosecond ticks since 1601. One second after the Unix epoch gives (1 +
// 11644473600) * 10000000 = 116444736010000000. The division by 100 drops what is finer than a
// tick, so values compare exactly only if the file system keeps at least 100 ns.
TFileTime fileTimeOf(const struct timespec& ts) {
    return (int64_t(ts.tv_sec) + kFileTimeEpochOffset) * 10000000LL + ts.tv_nsec / 100;
}

// An aligned buffer as direct I/O wants it.
struct AlignedBuffer {
    // The block is zeroed, so bytes a test does not fill are known zeros when a whole unit is
    // written out.
    explicit AlignedBuffer(size_t size) {
        // posix_memalign need not leave the pointer usable on failure, so it is set to null, which
        // the free in the destructor accepts.
        if (posix_memalign(&data, 4096, size) != 0) data = nullptr;
        else std::memset(data, 0, size);
    }
    ~AlignedBuffer() { std::free(data); }
    char* bytes() const { return static_cast<char*>(data); }
    void* data = nullptr;
};

// Counts the system reads and seeks the cached reader asks for.
class CountingFile : public tWinFile64 {
public:
    // Counting works because the cached reader goes through the virtual Read. The counter goes up
    // before the call, so a failed or empty read counts as well.
    int32_t Read(void* Buffer, int32_t Count) override {
        ++reads;
        return tWinFile64::Read(Buffer, Count);
    }
    // Counts repositioning requests in the same way, whether or not the system accepts them.
    bool Seek(int64_t NewPos) override {
        ++seeks;
        return tWinFile64::Seek(NewPos);
    }
    int reads = 0;
    int seeks = 0;
};

// A status of another file class.
class OtherStat : public tZQFileStat {};

// GoogleTest builds a new fixture object for each test, so dir_ is a fresh folder every time and
// is removed together with the fixture.
class FileObjects : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The last error outlives a single test on the same thread, and an object may copy it into
        // ErrorCode, so both stores start at zero.
        SetLastOSError(0);
        ThreadLastOSError = 0;
    }
    QString path(const QString& name) const { return dir_.filePath(name); }
    // The name in the file system's byte encoding for direct POSIX calls. The returned array is a
    // temporary, so its constData() may be used only within the same full expression.
    QByteArray local(const QString& name) const { return QFile::encodeName(path(name)); }
    void write(const QString& name, const QByteArray& content) const { WriteTestFile(path(name), content); }
    QByteArray read(const QString& name) const { return ReadTestFile(path(name)); }
    // QFileInfo::exists follows links and gives false for a link whose target is gone; the second
    // test makes such a link count as present.
    bool exists(const QString& name) const { return QFileInfo::exists(path(name)) || QFileInfo(path(name)).isSymLink(); }
    // Looks at the item itself, not at a link's target. When lstat fails the test is marked as
    // failed but goes on with a zeroed structure.
    struct stat lstatOf(const QString& name) const {
        struct stat st{};
        EXPECT_EQ(::lstat(local(name).constData(), &st), 0);
        return st;
    }
    // Sets whole seconds, access time first as utimensat expects it, and does not follow links.
    // The ASSERT requires a void function and leaves only this helper, so the calling test runs on
    // after a failure.
    void setTimes(const QString& name, time_t access, time_t modify) const {
        const struct timespec t[2] = {{access, 0}, {modify, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, local(name).constData(), t, AT_SYMLINK_NOFOLLOW), 0);
    }
    // Only sets the name; nothing is opened, and the file need not exist.
    std::unique_ptr<tWinFile64> fileNamed(const QString& name) const {
        auto f = NewWinFile64();
        f->Name = path(name);
        return f;
    }
    QTemporaryDir dir_;
};

// ---- Opening and error codes.

TEST_F(FileObjects, NewWinFile64_IsClosedWithEmptyNameAndNoError) {
    auto f = NewWinFile64();
    EXPECT_TRUE(f->Name.isEmpty());
    EXPECT_FALSE(f->isOpen());
    EXPECT_EQ(f->Handle, 0);
    EXPECT_EQ(f->ErrorCode, 0);
    EXPECT_EQ(f->TrackedPosition, 0);
    EXPECT_EQ(f->ExtraOpeningFlags, 0u);
    EXPECT_FALSE(f->DontFollowLink);
    EXPECT_FALSE(f->UsesCache());
}

// Code 2 stands for a missing file in an existing folder, 3 for a missing folder on the way to it.
// CreateNew appears only with the missing folder, since a missing file is its normal case.
TEST_F(FileObjects, OpenOperations_OnMissingItemsReportCodesWithoutRaising) {
    struct Case {
        const char* what;
        QString name;
        std::function<bool(tWinFile64&)> open;
        int64_t code;
    };
    const Case cases[] = {
        {"read missing file", u"missing.bin"_qs, [](tWinFile64& f) { return f.OpenForReading(false); }, 2},
        {"read exclusive missing file", u"missing.bin"_qs, [](tWinFile64& f) { return f.OpenForReading(true); }, 2},
        {"write missing file", u"missing.bin"_qs, [](tWinFile64& f) { return f.OpenForWriting(); }, 2},
        {"attributes of missing file", u"missing.bin"_qs, [](tWinFile64& f) { return f.OpenForAttributes(true); }, 2},
        {"read in missing folder", u"nofolder/x.bin"_qs, [](tWinFile64& f) { return f.OpenForReading(false); }, 3},
        {"write in missing folder", u"nofolder/x.bin"_qs, [](tWinFile64& f) { return f.OpenForWriting(); }, 3},
        {"create in missing folder", u"nofolder/x.bin"_qs, [](tWinFile64& f) { return f.CreateNew(); }, 3},
        {"attributes in missing folder", u"nofolder/x.bin"_qs,
         [](tWinFile64& f) { return f.OpenForAttributes(false); }, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto f = fileNamed(c.name);
        // Starts as true so that an opener which throws also fails the check for a refused open.
        bool opened = true;
        EXPECT_NO_THROW(opened = c.open(*f));
        EXPECT_FALSE(opened);
        EXPECT_EQ(f->ErrorCode, c.code);
        EXPECT_FALSE(f->isOpen());
        EXPECT_EQ(f->Handle, 0);
        EXPECT_EQ(f->TrackedPosition, 0);
    }
}

// POSIX open() accepts a folder for reading, so the refusal with code 5 has to come from the
// class.
TEST_F(FileObjects, OpenForReading_RefusesAFolderWithAccessDenied) {
    ASSERT_TRUE(QDir().mkpath(path(u"sub"_qs)));
    auto f = fileNamed(u"sub"_qs);
    EXPECT_FALSE(f->OpenForReading(false));
    EXPECT_EQ(f->ErrorCode, 5);
}

// In contrast to OpenForReading, this open must accept folders, in both modes, because their times
// are read through the handle.
TEST_F(FileObjects, OpenForAttributes_OpensFoldersAndReadsTheirTimes) {
    ASSERT_TRUE(QDir().mkpath(path(u"sub"_qs)));
    setTimes(u"sub"_qs, 1000000000, 1100000000);
    for (bool readOnly : {true, false}) {
        auto f = fileNamed(u"sub"_qs);
        ASSERT_TRUE(f->OpenForAttributes(readOnly));
        tWinFile64Stat st;
        ASSERT_TRUE(f->GetTimes(st));
        EXPECT_EQ(st.LastWriteTime, (1100000000 + kFileTimeEpochOffset) * 10000000LL);
        EXPECT_EQ(st.LastAccessTime, (1000000000 + kFileTimeEpochOffset) * 10000000LL);
    }
}

TEST_F(FileObjects, Close_TwiceReturnsTrueBothTimes) {
    write(u"a.bin"_qs, "abc");
    auto f = fileNamed(u"a.bin"_qs);
    ASSERT_TRUE(f->OpenForReading(false));
    EXPECT_TRUE(f->Close());
    EXPECT_FALSE(f->isOpen());
    // The second call finds nothing open and still succeeds, so callers may close without checking
    // isOpen() first.
    EXPECT_TRUE(f->Close());
    EXPECT_EQ(f->TrackedPosition, 0);
}

TEST_F(FileObjects, Destructor_ClosesAnOpenHandle) {
    write(u"a.bin"_qs, "abc");
    int fd = -1;
    {
        auto f = fileNamed(u"a.bin"_qs);
        ASSERT_TRUE(f->OpenForReading(false));
        // The handle is the plain file descriptor. It is copied out because the object is gone
        // when the number is tested again.
        fd = int(f->Handle);
        ASSERT_GE(::fcntl(fd, F_GETFD), 0);
    }
    // F_GETFD fails on a closed descriptor. The check has to follow directly, since a later open
    // could receive the same number.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

// ---- Writing, reading, truncating, renaming, deleting.

TEST_F(FileObjects, CreateNewAndWrite_PutTheBytesOnDisk) {
    // The old content is longer than the 11 new bytes, so a missing truncation would leave a
    // visible tail.
    write(u"out.bin"_qs, "old content that is longer");
    auto f = fileNamed(u"out.bin"_qs);
    ASSERT_TRUE(f->CreateNew());
    EXPECT_EQ(read(u"out.bin"_qs), QByteArray());  // an existing file is truncated
    EXPECT_EQ(f->Write("hello ", 6), 6);
    EXPECT_EQ(f->Write("world", 5), 5);
    EXPECT_EQ(f->TrackedPosition, 11);
    ASSERT_TRUE(f->Close());
    EXPECT_EQ(read(u"out.bin"_qs), QByteArray("hello world"));

    // The same object is opened again after Close. Its position has to start at zero: after
    // reading 11 bytes it is 11, not 22.
    ASSERT_TRUE(f->OpenForReading(true));
    char buf[32] = {};
    // A request for more than the file holds gives a short count, not an error.
    EXPECT_EQ(f->Read(buf, sizeof buf), 11);
    EXPECT_EQ(QByteArray(buf, 11), QByteArray("hello world"));
    EXPECT_EQ(f->TrackedPosition, 11);
}

TEST_F(FileObjects, OpenForWriting_OverwritesInPlaceWithoutTruncating) {
    write(u"a.bin"_qs, "0123456789");
    auto f = fileNamed(u"a.bin"_qs);
    ASSERT_TRUE(f->OpenForWriting());
    // Writing 2 bytes at offset 3 replaces "34" and leaves the position at 3 + 2 = 5; the five
    // bytes behind it must survive.
    ASSERT_TRUE(f->Seek(3));
    EXPECT_EQ(f->Write("XY", 2), 2);
    EXPECT_EQ(f->TrackedPosition, 5);
    f->Close();
    EXPECT_EQ(read(u"a.bin"_qs), QByteArray("012XY56789"));
}

TEST_F(FileObjects, Truncate_EndsTheFileAtTheCurrentPosition) {
    write(u"a.bin"_qs, "0123456789");
    auto f = fileNamed(u"a.bin"_qs);
    EXPECT_TRUE(f->CanTruncate());
    ASSERT_TRUE(f->OpenForWriting());
    // The position becomes the new length: at offset 4 the bytes 0 to 3 remain.
    ASSERT_TRUE(f->Seek(4));
    EXPECT_TRUE(f->Truncate());
    f->Close();
    EXPECT_EQ(read(u"a.bin"_qs), QByteArray("0123"));

    // Truncate needs a handle. Having only a name, it fails with code 6 and must not touch the
    // file.
    auto closed = fileNamed(u"a.bin"_qs);
    EXPECT_FALSE(closed->Truncate());
    EXPECT_EQ(closed->ErrorCode, 6);
    EXPECT_EQ(read(u"a.bin"_qs), QByteArray("0123"));
}

TEST_F(FileObjects, Rename_MovesTheFileAndKeepsTheHandleOpen) {
    write(u"a.bin"_qs, "abc");
    auto f = fileNamed(u"a.bin"_qs);
    ASSERT_TRUE(f->OpenForWriting());
    // The descriptor belongs to the file and not to its name, so writing goes on after the move.
    // Name has to follow, because other operations, such as GetSize on a closed object, go by it.
    ASSERT_TRUE(f->Rename(path(u"b.bin"_qs)));
    EXPECT_EQ(f->Name, path(u"b.bin"_qs));
    EXPECT_FALSE(exists(u"a.bin"_qs));
    ASSERT_TRUE(f->isOpen());
    ASSERT_TRUE(f->Seek(3));
    EXPECT_EQ(f->Write("d", 1), 1);
    f->Close();
    EXPECT_EQ(read(u"b.bin"_qs), QByteArray("abcd"));
}

// POSIX rename() silently replaces an existing target, so the class itself has to refuse with code
// 183. On failure Name stays at the old path, which still names the file.
TEST_F(FileObjects, Rename_NeverReplacesAnExistingItem) {
    write(u"a.bin"_qs, "source");
    write(u"b.bin"_qs, "target");
    auto f = fileNamed(u"a.bin"_qs);
    EXPECT_FALSE(f->Rename(path(u"b.bin"_qs)));
    EXPECT_EQ(f->ErrorCode, 183);
    EXPECT_EQ(f->Name, path(u"a.bin"_qs));
    EXPECT_EQ(read(u"a.bin"_qs), QByteArray("source"));
    EXPECT_EQ(read(u"b.bin"_qs), QByteArray("target"));

    auto missing = fileNamed(u"none.bin"_qs);
    EXPECT_FALSE(missing->Rename(path(u"c.bin"_qs)));
    EXPECT_EQ(missing->ErrorCode, 2);
}

TEST_F(FileObjects, RenameFolder_RenamesAFolder) {
    // The inner folder shows that the content moves along with the renamed folder.
    ASSERT_TRUE(QDir().mkpath(path(u"old/inner"_qs)));
    auto f = fileNamed(u"old"_qs);
    ASSERT_TRUE(f->RenameFolder(path(u"new"_qs)));
    EXPECT_TRUE(QFileInfo(path(u"new/inner"_qs)).isDir());
    EXPECT_FALSE(exists(u"old"_qs));
}

TEST_F(FileObjects, Delete_RemovesByNameAndReportsFailures) {
    write(u"a.bin"_qs, "abc");
    auto f = fileNamed(u"a.bin"_qs);
    EXPECT_TRUE(f->Delete());
    EXPECT_FALSE(exists(u"a.bin"_qs));
    EXPECT_FALSE(f->Delete());
    EXPECT_EQ(f->ErrorCode, 2);

    write(u"ro.bin"_qs, "abc");
    // On POSIX, unlinking depends on the rights of the folder, not on the file's mode. The refusal
    // of a read-only file with code 5 therefore follows Windows rules and is made by the class.
    ASSERT_EQ(::chmod(local(u"ro.bin"_qs).constData(), 0444), 0);
    auto ro = fileNamed(u"ro.bin"_qs);
    EXPECT_FALSE(ro->Delete());
    EXPECT_EQ(ro->ErrorCode, 5);
    EXPECT_TRUE(exists(u"ro.bin"_qs));
}

TEST_F(FileObjects, Read_WithCountZeroTouchesNothing) {
    write(u"a.bin"_qs, "abc");
    auto f = fileNamed(u"a.bin"_qs);
    ASSERT_TRUE(f->OpenForReading(false));
    ASSERT_TRUE(f->Seek(1));
    // Two different marks are planted: if Read copied the system error, ErrorCode would become 99,
    // and if it reset the field, 0. Only an untouched field still holds 77.
    f->ErrorCode = 77;
    SetLastOSError(99);
    char c = 0;
    EXPECT_EQ(f->Read(&c, 0), 0);
    EXPECT_EQ(f->ErrorCode, 77);
    EXPECT_EQ(f->TrackedPosition, 1);
}

TEST_F(FileObjects, Read_AtTheEndCopiesTheLastErrorWhateverItIs) {
    write(u"a.bin"_qs, "abc");
    auto f = fileNamed(u"a.bin"_qs);
    ASSERT_TRUE(f->OpenForReading(false));
    char buf[8];
    EXPECT_EQ(f->Read(buf, 8), 3);
    // Reading zero bytes at the end sets no system error of its own, so ErrorCode takes over
    // whatever was left before, here the planted 1234. A caller must recognise the end by the
    // count 0 and not by ErrorCode.
    SetLastOSError(1234);
    EXPECT_EQ(f->Read(buf, 8), 0);
    EXPECT_EQ(f->ErrorCode, 1234);
    EXPECT_EQ(f->TrackedPosition, 3);
}

TEST_F(FileObjects, ReadWriteSeek_OnAClosedObjectFailWithInvalidHandle) {
    auto f = fileNamed(u"a.bin"_qs);
    char buf[4];
    EXPECT_EQ(f->Read(buf, 4), -1);
    EXPECT_EQ(f->ErrorCode, 6);
    // Cleared between the calls so that each following 6 is known to come from the call just made.
    f->ErrorCode = 0;
    EXPECT_EQ(f->Write(buf, 4), -1);
    EXPECT_EQ(f->ErrorCode, 6);
    f->ErrorCode = 0;
    EXPECT_FALSE(f->Seek(0));
    EXPECT_EQ(f->ErrorCode, 6);
    EXPECT_EQ(f->GetPosition(), -1);
}

TEST_F(FileObjects, Seek_FailureLeavesTrackedPositionAtMinusOne) {
    write(u"a.bin"_qs, "abcdef");
    auto f = fileNamed(u"a.bin"_qs);
    ASSERT_TRUE(f->OpenForReading(false));
    EXPECT_FALSE(f->Seek(-5));
    // -1 means that the position is unknown. It matches no valid offset, which forces the next
    // positioned read to seek.
    EXPECT_EQ(f->TrackedPosition, -1);
    EXPECT_EQ(f->ErrorCode, 87);
    // The next cached read seeks again because the position is unknown.
    char buf[2];
    EXPECT_EQ(f->ReadCached(0, buf, 2), 2);
    EXPECT_EQ(QByteArray(buf, 2), QByteArray("ab"));
    EXPECT_EQ(f->TrackedPosition, 2);
}

TEST_F(FileObjects, GetPosition_ReportsAndTracksTheFilePointer) {
    write(u"a.bin"_qs, "abcdef");
    auto f = fileNamed(u"a.bin"_qs);
    ASSERT_TRUE(f->OpenForReading(false));
    char buf[4];
    f->Read(buf, 4);
    // The field is falsified on purpose: GetPosition must ask the system, which stands at 4 after
    // the read, and then correct the field.
    f->TrackedPosition = 99;
    EXPECT_EQ(f->GetPosition(), 4);
    EXPECT_EQ(f->TrackedPosition, 4);
}

TEST_F(FileObjects, GetSize_OpenRewindsClosedAsksTheName) {
    write(u"a.bin"_qs, "0123456789");
    ASSERT_TRUE(QDir().mkpath(path(u"sub"_qs)));
    auto f = fileNamed(u"a.bin"_qs);
    EXPECT_EQ(f->GetSize(), 10);  // closed: by name
    ASSERT_TRUE(f->OpenForReading(false));
    ASSERT_TRUE(f->Seek(7));
    // On an open buffered file, asking for the size moves the file pointer to 0. A caller that was
    // at 7 must seek again before it reads on.
    EXPECT_EQ(f->GetSize(), 10);
    EXPECT_EQ(f->TrackedPosition, 0);
    EXPECT_EQ(f->GetPosition(), 0);
    // Negative results tell the failures apart: -1 for a missing item, -2 for a folder.
    EXPECT_EQ(fileNamed(u"missing"_qs)->GetSize(), -1);
    EXPECT_EQ(fileNamed(u"sub"_qs)->GetSize(), -2);
}

// ---- The unbuffered mode.

TEST_F(FileObjects, Unbuffered_UsesDirectIOWhereTheFileSystemOffersIt) {
    // 20000 bytes are more than two units of 8192, so the first read is a full unit and does not
    // meet the end of the file.
    QByteArray content(20000, 'q');
    content[0] = 'A';
    write(u"big.bin"_qs, content);
    auto f = fileNamed(u"big.bin"_qs);
    // Has to be set before opening, as the open decides about direct I/O.
    f->ExtraOpeningFlags = FILE_FLAG_NO_BUFFERING;
    ASSERT_TRUE(f->OpenForReading(false));
    // The descriptor's own flags show whether direct I/O is in force. Without it the checks below
    // would prove nothing, so the test is skipped rather than failed.
    const bool direct = (::fcntl(int(f->Handle), F_GETFL) & O_DIRECT) != 0;
    if (!direct) GTEST_SKIP() << "the temporary folder's file system offers no direct I/O";
    // The buffer has to hold a whole unit even for a request of 100 bytes, because the system
    // fills it beyond what the caller asked for.
    AlignedBuffer buf(UnbufferedUnit);
    // 100 bytes asked: the system is asked for 8192, the caller gets 100.
    EXPECT_EQ(f->Read(buf.data, 100), 100);
    EXPECT_EQ(f->TrackedPosition, 8192);
    EXPECT_EQ(buf.bytes()[0], 'A');
    // The flag is still set after the read, so the bytes came by direct I/O and not through the
    // buffered fallback.
    EXPECT_TRUE((::fcntl(int(f->Handle), F_GETFL) & O_DIRECT) != 0);
    // The size of an unbuffered file comes from its name; the position stays.
    EXPECT_EQ(f->GetSize(), 20000);
    EXPECT_EQ(f->GetPosition(), 8192);
}

TEST_F(FileObjects, Unbuffered_ReadNearTheEndAdvancesByWhatTheSystemRead) {
    write(u"small.bin"_qs, QByteArray(300, 'z'));
    auto f = fileNamed(u"small.bin"_qs);
    f->ExtraOpeningFlags = FILE_FLAG_NO_BUFFERING;
    ASSERT_TRUE(f->OpenForReading(false));
    AlignedBuffer buf(UnbufferedUnit);
    EXPECT_EQ(f->Read(buf.data, 100), 100);
    // The whole file of 300 bytes was read for a request of 100: the caller is told 100, but the
    // position moves by 300. The next read therefore meets the end and gives 0, although 200 bytes
    // were not reported.
    EXPECT_EQ(f->TrackedPosition, 300);
    EXPECT_EQ(f->Read(buf.data, 100), 0);
}

TEST_F(FileObjects, Unbuffered_FallsBackWhereTheFileSystemRefusesDirectIO) {
    // procfs refuses direct I/O when the file is opened: the open goes on buffered.
    auto f = NewWinFile64();
    f->Name = u"/proc/self/status"_qs;
    f->ExtraOpeningFlags = FILE_FLAG_NO_BUFFERING;
    ASSERT_TRUE(f->OpenForReading(false)) << f->ErrorCode;
    // The object is open although the flag was refused, so a caller that asks for unbuffered
    // access cannot rely on getting it.
    EXPECT_EQ(::fcntl(int(f->Handle), F_GETFL) & O_DIRECT, 0);
    AlignedBuffer buf(UnbufferedUnit);
    const int32_t n = f->Read(buf.data, 10);
    EXPECT_EQ(n, 10);
    EXPECT_EQ(QByteArray(buf.bytes(), 5), QByteArray("Name:"));
}

TEST_F(FileObjects, Unbuffered_MisalignedBufferGoesOverToBufferedIO) {
    QByteArray content(10000, 'm');
    content[0] = 'F';
    write(u"big.bin"_qs, content);
    auto f = fileNamed(u"big.bin"_qs);
    f->ExtraOpeningFlags = FILE_FLAG_NO_BUFFERING;
    ASSERT_TRUE(f->OpenForReading(false));
    // Two units, because the read starts at offset 1 and a full unit from there ends one byte
    // behind the first unit.
    AlignedBuffer buf(2 * UnbufferedUnit);
    // One byte off the alignment: a direct read is refused, the buffered one delivers.
    EXPECT_EQ(f->Read(buf.bytes() + 1, 50), 50);
    EXPECT_EQ(buf.bytes()[1], 'F');
    // Requests are still rounded up to a unit after the change to buffered I/O: 50 bytes asked,
    // position at 8192 in a file of 10000.
    EXPECT_EQ(f->TrackedPosition, 8192);
    // The flag is taken off the handle itself, so later calls on it are buffered too.
    EXPECT_EQ(::fcntl(int(f->Handle), F_GETFL) & O_DIRECT, 0);
}

TEST_F(FileObjects, Unbuffered_WriteGoesOutInWholeUnitsAndTheCallerTruncates) {
    auto f = fileNamed(u"out.bin"_qs);
    f->ExtraOpeningFlags = FILE_FLAG_NO_BUFFERING;
    ASSERT_TRUE(f->CreateNew());
    AlignedBuffer buf(UnbufferedUnit);
    std::memset(buf.data, 'w', 100);
    // The return value is the rounded count 8192, not the 100 asked for, so a caller must not take
    // the difference as an error. The buffer has to be readable for the whole unit; its zeroed
    // rest goes to disk as well.
    EXPECT_EQ(f->Write(buf.data, 100), 8192);
    EXPECT_EQ(f->TrackedPosition, 8192);
    EXPECT_EQ(QFileInfo(path(u"out.bin"_qs)).size(), 8192);
    // Moving back to the real length and truncating removes the 8092 bytes of padding.
    ASSERT_TRUE(f->Seek(100));
    ASSERT_TRUE(f->Truncate());
    f->Close();
    EXPECT_EQ(read(u"out.bin"_qs), QByteArray(100, 'w'));
}

// ---- Cached reading.

TEST_F(FileObjects, ReadCached_ServesSmallPiecesFromOneBlock) {
    write(u"ten.bin"_qs, "0123456789");
    // NewWinFile64 would give the plain class, so the counting object is created directly.
    CountingFile f;
    f.Name = path(u"ten.bin"_qs);
    ASSERT_TRUE(f.OpenForReading(false));
    f.OpenCache(4096, 10);
    EXPECT_TRUE(f.UsesCache());
    char buf[16] = {};

    EXPECT_EQ(f.ReadCached(0, buf, 4), 4);  // reads the whole file once
    EXPECT_EQ(QByteArray(buf, 4), QByteArray("0123"));
    EXPECT_EQ(f.reads, 1);
    // This is the system's file pointer after filling the block, 10, and not the end of the
    // delivered piece, which would be 4.
    EXPECT_EQ(f.TrackedPosition, 10);

    EXPECT_EQ(f.ReadCached(2, buf, 3), 3);  // inside the block: no read, no seek
    EXPECT_EQ(QByteArray(buf, 3), QByteArray("234"));
    EXPECT_EQ(f.reads, 1);
    EXPECT_EQ(f.seeks, 0);

    // Ten bytes asked at offset 4 of a ten-byte file: 10 - 4 = 6 are delivered. At offset 10 the
    // result is 0, not an error.
    EXPECT_EQ(f.ReadCached(4, buf, 10), 6);
    EXPECT_EQ(QByteArray(buf, 6), QByteArray("456789"));
    EXPECT_EQ(f.ReadCached(10, buf, 4), 0);
}

TEST_F(FileObjects, ReadCached_AContiguousRequestReadsOnWithoutASeek) {
    QByteArray content;
    // The letters repeat after 26 bytes, so a block from a wrong offset shows up: offset 16 holds
    // 'q', offset 60 holds 'i', while offset 32 would give 'g'.
    for (int i = 0; i < 100; ++i) content.append(char('a' + i % 26));
    write(u"data.bin"_qs, content);
    CountingFile f;
    f.Name = path(u"data.bin"_qs);
    ASSERT_TRUE(f.OpenForReading(false));
    // With blocks of 16 the first fill leaves the pointer at 16, exactly where the second request
    // starts, so no seek is needed. The second fill leaves it at 32, and the request at 60 has to
    // seek.
    f.OpenCache(16, 100);
    char buf[8];
    EXPECT_EQ(f.ReadCached(0, buf, 8), 8);
    EXPECT_EQ(f.ReadCached(16, buf, 8), 8);  // just behind the block
    EXPECT_EQ(QByteArray(buf, 8), content.mid(16, 8));
    EXPECT_EQ(f.seeks, 0);
    EXPECT_EQ(f.reads, 2);
    EXPECT_EQ(f.ReadCached(60, buf, 8), 8);  // a jump seeks
    EXPECT_EQ(QByteArray(buf, 8), content.mid(60, 8));
    EXPECT_EQ(f.seeks, 1);
}

TEST_F(FileObjects, ReadCached_WithoutCacheSeeksOnlyWhenNeeded) {
    write(u"a.bin"_qs, "abcdefgh");
    CountingFile f;
    f.Name = path(u"a.bin"_qs);
    ASSERT_TRUE(f.OpenForReading(false));
    char buf[4];
    EXPECT_EQ(f.ReadCached(0, buf, 4), 4);
    // The first read left the position at 4, which is the offset asked for. The third request
    // wants 2 while the position is 8, hence the single seek.
    EXPECT_EQ(f.ReadCached(4, buf, 4), 4);
    EXPECT_EQ(f.seeks, 0);
    EXPECT_EQ(f.ReadCached(2, buf, 2), 2);
    EXPECT_EQ(QByteArray(buf, 2), QByteArray("cd"));
    EXPECT_EQ(f.seeks, 1);
}

TEST_F(FileObjects, ReadCached_APositionThatCannotBeReachedReportsFailure) {
    auto f = fileNamed(u"a.bin"_qs);  // never opened
    // The first object goes through the cache, the second reads directly. Both must report -1 and
    // not 0, which would look like the end of the file.
    f->OpenCache(64, 0);
    char buf[4];
    EXPECT_EQ(f->ReadCached(5, buf, 4), -1);
    auto g = fileNamed(u"a.bin"_qs);
    EXPECT_EQ(g->ReadCached(5, buf, 4), -1);
}

TEST_F(FileObjects, OpenCache_ResizesAnExistingCache) {
    write(u"a.bin"_qs, QByteArray(100, 'x'));
    CountingFile f;
    f.Name = path(u"a.bin"_qs);
    ASSERT_TRUE(f.OpenForReading(false));
    f.OpenCache(10, 100);
    TReadCombiner* cache = f.ReadCombiner.get();
    f.OpenCache(50, 100);
    // The cache object is kept and only resized, so pointers to it stay valid.
    EXPECT_EQ(f.ReadCombiner.get(), cache);
    char buf[4];
    EXPECT_EQ(f.ReadCached(0, buf, 4), 4);
    // The position after one fill reveals the block size in use: 50 with the new size, 10 if the
    // old one had stayed.
    EXPECT_EQ(f.TrackedPosition, 50);
}

// ---- Big-endian integers.

TEST_F(FileObjects, WriteMSBFirst_WritesTheBytesMostSignificantFirst) {
    auto f = fileNamed(u"be.bin"_qs);
    ASSERT_TRUE(f->CreateNew());
    EXPECT_TRUE(f->WriteFourBytesMSBFirst(0x01020304));
    EXPECT_TRUE(f->WriteTwoBytesMSBFirst(0xABCD));
    // The largest value four bytes can hold is accepted, as is the smaller two-byte value between
    // them; together the file gets 4 + 2 + 4 = 10 bytes.
    EXPECT_TRUE(f->WriteFourBytesMSBFirst(0xFFFFFFFFLL));
    f->Close();
    EXPECT_EQ(read(u"be.bin"_qs), QByteArray::fromHex("01020304ABCDFFFFFFFF"));
}

TEST_F(FileObjects, WriteMSBFirst_RaisesForValuesOutOfRangeAndWritesNothing) {
    auto f = fileNamed(u"be.bin"_qs);
    ASSERT_TRUE(f->CreateNew());
    // 65536 is one above what two bytes hold, and -1 must raise instead of going out as FFFF. The
    // empty file at the end shows that the range is checked before anything is written.
    EXPECT_THROW(f->WriteTwoBytesMSBFirst(65536), ERangeError);
    EXPECT_THROW(f->WriteTwoBytesMSBFirst(-1), ERangeError);
    EXPECT_THROW(f->WriteFourBytesMSBFirst(0x100000000LL), ERangeError);
    EXPECT_THROW(f->WriteFourBytesMSBFirst(-1), ERangeError);
    f->Close();
    EXPECT_EQ(read(u"be.bin"_qs), QByteArray());
}

TEST_F(FileObjects, ReadMSBFirst_DecodesAndReportsShortFiles) {
    struct Case {
        QByteArray content;
        bool four;
        int32_t value;
        bool ok;
    };
    // Four bytes decode as a signed number, so FFFFFFFE gives -2, while two bytes are not
    // sign-extended and ABCD stays positive. Writing 0xFFFFFFFF and reading it back therefore
    // gives -1.
    const Case cases[] = {
        {QByteArray::fromHex("FFFFFFFE"), true, -2, true},
        {QByteArray::fromHex("01020304"), true, 0x01020304, true},
        {QByteArray::fromHex("010203"), true, 0, false},
        {QByteArray::fromHex("ABCD"), false, 0xABCD, true},
        {QByteArray::fromHex("AB"), false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.toHex().toStdString());
        write(u"be.bin"_qs, c.content);
        auto f = fileNamed(u"be.bin"_qs);
        ASSERT_TRUE(f->OpenForReading(false));
        int32_t v = 12345;
        const bool ok = c.four ? f->ReadFourBytesMSBFirst(v) : f->ReadTwoBytesMSBFirst(v);
        EXPECT_EQ(ok, c.ok);
        // After a failed read the content of v is left open by this test; callers should go by the
        // returned flag.
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
    }
}

// ---- Status objects, times and attributes.

TEST_F(FileObjects, GetStat_OnAMissingClosedFileGivesAnEmptyStatusAndTheSearchError) {
    for (const auto& [name, code] : {std::pair{u"missing.bin"_qs, 2}, std::pair{u"nofolder/x.bin"_qs, 3}}) {
        auto f = fileNamed(name);
        // A status object comes back even when the item is missing, so failure has to be read from
        // ErrorCode and not from a null pointer.
        auto st = f->GetStat(true);
        // Casting to a reference throws when the type is wrong, so a status of another class fails
        // the test here.
        const auto& s = dynamic_cast<const tWinFile64Stat&>(*st);
        EXPECT_EQ(f->ErrorCode, code);
        EXPECT_EQ(s.CreationTime, 0);
        EXPECT_EQ(s.LastAccessTime, 0);
        EXPECT_EQ(s.LastWriteTime, 0);
        EXPECT_EQ(s.Attr, 0u);
        EXPECT_TRUE(s.FileSecurity.IsEmpty());
    }
}

TEST_F(FileObjects, GetStat_ReadsTimesAttributesAndSecurity) {
    write(u"a.bin"_qs, "abc");
    setTimes(u"a.bin"_qs, 1200000000, 1300000000);
    // chmod changes neither the access nor the write time, so it may follow setTimes.
    ASSERT_EQ(::chmod(local(u"a.bin"_qs).constData(), 0444), 0);
    auto f = fileNamed(u"a.bin"_qs);
    // A leftover code that a successful call has to clear.
    f->ErrorCode = 99;
    auto st = f->GetStat(true);
    const auto& s = dynamic_cast<const tWinFile64Stat&>(*st);
    EXPECT_EQ(f->ErrorCode, 0);
    EXPECT_EQ(s.LastWriteTime, (1300000000 + kFileTimeEpochOffset) * 10000000LL);
    EXPECT_EQ(s.LastAccessTime, (1200000000 + kFileTimeEpochOffset) * 10000000LL);
    // Only checked for being present, since utimensat cannot set a creation time to compare with.
    EXPECT_NE(s.CreationTime, 0);
    EXPECT_TRUE(s.Attr & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(s.FileSecurity.Parts, 15u);
    EXPECT_TRUE(EqualSid(s.FileSecurity.Owner, SidOfUid(::getuid()).constData()));
    EXPECT_TRUE(EqualSid(s.FileSecurity.Group, SidOfGid(::getgid()).constData()));
    // 0444: read for the owner, the owning group and everyone else.
    EXPECT_EQ(AclEntryCount(s.FileSecurity.DACL), 3u);

    // Without the request for security the same file gives an empty security part.
    auto plain = f->GetStat(false);
    EXPECT_TRUE(dynamic_cast<const tWinFile64Stat&>(*plain).FileSecurity.IsEmpty());
}

TEST_F(FileObjects, GetStat_OfAnOpenFileTakesTheTimesFromTheHandle) {
    write(u"a.bin"_qs, "abc");
    setTimes(u"a.bin"_qs, 1200000000, 1300000000);
    auto f = fileNamed(u"a.bin"_qs);
    ASSERT_TRUE(f->OpenForReading(false));
    ASSERT_TRUE(f->Rename(path(u"b.bin"_qs)));
    auto st = f->GetStat(false);
    const auto& s = dynamic_cast<const tWinFile64Stat&>(*st);
    EXPECT_EQ(s.LastWriteTime, (1300000000 + kFileTimeEpochOffset) * 10000000LL);
    // Compared as a whole value: a file without special attributes gives FILE_ATTRIBUTE_NORMAL and
    // not 0.
    EXPECT_EQ(s.Attr, FILE_ATTRIBUTE_NORMAL);
}

TEST_F(FileObjects, GetStat_LeavesTheRedirectionSwitchCleared) {
    write(u"a.bin"_qs, "abc");
    // A global switch, so it is put back at the end of the test; otherwise it would stay on for
    // the tests that follow.
    Wow64RedirectionWanted = true;
    auto f = fileNamed(u"a.bin"_qs);
    f->GetStat(true);
    EXPECT_FALSE(Wow64RedirectionOff);
    Wow64RedirectionWanted = false;
}

TEST_F(FileObjects, SetTimes_OnAClosedObjectChangesNothing) {
    write(u"a.bin"_qs, "abc");
    setTimes(u"a.bin"_qs, 1200000000, 1300000000);
    auto f = fileNamed(u"a.bin"_qs);
    tWinFile64Stat st;
    st.LastWriteTime = st.LastAccessTime = (1500000000 + kFileTimeEpochOffset) * 10000000LL;
    // Both calls need a handle and do not fall back on the name, unlike GetSize. The write time on
    // disk proves that nothing was set.
    EXPECT_FALSE(f->SetTimes(st));
    EXPECT_FALSE(f->GetTimes(st));
    EXPECT_EQ(lstatOf(u"a.bin"_qs).st_mtim.tv_sec, 1300000000);
}

TEST_F(FileObjects, SetTimes_ThroughOpenForAttributesSetsAccessAndWriteTimes) {
    write(u"a.bin"_qs, "abc");
    setTimes(u"a.bin"_qs, 1200000000, 1300000000);
    auto f = fileNamed(u"a.bin"_qs);
    ASSERT_TRUE(f->OpenForAttributes(false));
    tWinFile64Stat st;
    // A creation time is passed along and the call must still succeed.
    st.CreationTime = 12345;
    // The added 1234567 ticks are 0.1234567 seconds, which checks that the fraction survives and
    // not just whole seconds.
    st.LastAccessTime = (1400000000 + kFileTimeEpochOffset) * 10000000LL + 1234567;
    st.LastWriteTime = (1500000000 + kFileTimeEpochOffset) * 10000000LL + 7654321;
    ASSERT_TRUE(f->SetTimes(st));
    f->Close();
    const struct stat s = lstatOf(u"a.bin"_qs);
    EXPECT_EQ(fileTimeOf(s.st_atim), st.LastAccessTime);
    EXPECT_EQ(fileTimeOf(s.st_mtim), st.LastWriteTime);

    // A zero time is left as it is.
    ASSERT_TRUE(f->OpenForAttributes(false));
    // CreationTime and LastAccessTime stay at zero here, so only the write time may change.
    tWinFile64Stat onlyWrite;
    onlyWrite.LastWriteTime = (1600000000 + kFileTimeEpochOffset) * 10000000LL;
    ASSERT_TRUE(f->SetTimes(onlyWrite));
    f->Close();
    const struct stat s2 = lstatOf(u"a.bin"_qs);
    EXPECT_EQ(fileTimeOf(s2.st_atim), st.LastAccessTime);
    EXPECT_EQ(s2.st_mtim.tv_sec, 1600000000);
}

TEST_F(FileObjects, SetTimes_OnALinkSetsTheLinkItselfNotItsTarget) {
    write(u"target.bin"_qs, "abc");
    setTimes(u"target.bin"_qs, 1200000000, 1300000000);
    // The target is relative and is resolved from the link's own folder, so it points to the file
    // next to it.
    ASSERT_EQ(::symlink("target.bin", local(u"link"_qs).constData()), 0);
    auto f = fileNamed(u"link"_qs);
    // Opened with the read-only argument true, and setting times must still work, on the link
    // itself.
    ASSERT_TRUE(f->OpenForAttributes(true));
    tWinFile64Stat st;
    st.LastWriteTime = st.LastAccessTime = (1500000000 + kFileTimeEpochOffset) * 10000000LL;
    ASSERT_TRUE(f->SetTimes(st)) << f->ErrorCode;
    f->Close();
    EXPECT_EQ(lstatOf(u"link"_qs).st_mtim.tv_sec, 1500000000);
    EXPECT_EQ(lstatOf(u"target.bin"_qs).st_mtim.tv_sec, 1300000000);
}

TEST_F(FileObjects, SetAttr_WithoutOSAttrReturnsTrueAndChangesNothing) {
    write(u"a.bin"_qs, "abc");
    const mode_t before = lstatOf(u"a.bin"_qs).st_mode;
    auto f = fileNamed(u"a.bin"_qs);
    f->ErrorCode = 42;
    tWinFile64Stat st;
    st.Attr = FILE_ATTRIBUTE_READONLY;
    // With attrOSAttr taken out of the set there is nothing to do: the call succeeds, clears the
    // old code 42 and leaves the mode alone although the status asks for read-only.
    EXPECT_TRUE(f->SetAttr(st, AllAttrTypesButUnlessDefault & ~AttrSetOf(attrOSAttr)));
    EXPECT_EQ(f->ErrorCode, 0);
    EXPECT_EQ(lstatOf(u"a.bin"_qs).st_mode, before);
}

TEST_F(FileObjects, SetReadWriteAttrAndUndo_ClearAndRestoreReadOnly) {
    write(u"a.bin"_qs, "abc");
    ASSERT_EQ(::chmod(local(u"a.bin"_qs).constData(), 0444), 0);
    auto f = fileNamed(u"a.bin"_qs);
    // This status is taken before the change and must be kept, since UndoSetReadWriteAttr restores
    // the attributes from it.
    auto st = f->GetStat(false);
    ASSERT_TRUE(f->isReadOnlyForMe(*st));
    ASSERT_TRUE(f->SetReadWriteAttr(*st));
    EXPECT_NE(lstatOf(u"a.bin"_qs).st_mode & 0222, 0u);
    auto now = f->GetStat(false);
    EXPECT_FALSE(f->isReadOnlyForAll(*now));
    ASSERT_TRUE(f->UndoSetReadWriteAttr(*st));
    EXPECT_EQ(lstatOf(u"a.bin"_qs).st_mode & 0222, 0u);

    auto missing = fileNamed(u"missing.bin"_qs);
    EXPECT_FALSE(missing->SetAttr(*st, AttrSetOf(attrOSAttr)));
    EXPECT_EQ(missing->ErrorCode, 2);
}

TEST_F(FileObjects, StatCopies_AddOrRemoveTheProtectingBits) {
    tWinFile64 f;
    tWinFile64Stat st;
    st.CreationTime = 1;
    st.LastAccessTime = 2;
    st.LastWriteTime = 3;
    // 0x27 is archive (0x20) with system (4), hidden (2) and read-only (1). The read-write copy
    // drops the last three and leaves 0x20; the read-only copy of 0x20 adds just bit 1 and gives
    // 0x21.
    st.Attr = 0x27;
    // Makes the security part non-empty, so that the copies can be seen to leave it out while they
    // keep the times.
    st.FileSecurity.Parts = 7;
    auto rw = f.CreateNewReadWriteFileStatFrom(st);
    const auto& w = dynamic_cast<const tWinFile64Stat&>(*rw);
    EXPECT_EQ(w.Attr, 0x20u);
    EXPECT_EQ(w.CreationTime, 1);
    EXPECT_EQ(w.LastAccessTime, 2);
    EXPECT_EQ(w.LastWriteTime, 3);
    EXPECT_TRUE(w.FileSecurity.IsEmpty());
    st.Attr = 0x20;
    auto ro = f.CreateNewReadOnlyFileStatFrom(st);
    const auto& r = dynamic_cast<const tWinFile64Stat&>(*ro);
    EXPECT_EQ(r.Attr, 0x21u);
    EXPECT_EQ(r.LastWriteTime, 3);
    EXPECT_TRUE(r.FileSecurity.IsEmpty());
}

TEST_F(FileObjects, ReadOnlyTests_FollowTheAttributeBits) {
    struct Case {
        uint32_t attr;
        bool forMe;
        bool forAll;
    };
    // Any of the bits 1, 2 and 4 makes a file read-only for me, but only bit 1 makes it so for
    // all. Thus 0xFFFE, which lacks just bit 1, gives true and false.
    const Case cases[] = {{0, false, false},     {0x20, false, false}, {0x80, false, false}, {0x01, true, true},
                          {0x02, true, false},   {0x04, true, false},  {0x21, true, true},   {65535, true, true},
                          {0xFFFE, true, false}, {0x10, false, false}};
    tWinFile64 f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attr);
        tWinFile64Stat st;
        st.Attr = c.attr;
        EXPECT_EQ(f.isReadOnlyForMe(st), c.forMe);
        EXPECT_EQ(f.isReadOnlyForAll(st), c.forAll);
    }
}

// The object is closed and its file was not created, so the class of the status has to be checked
// first. Otherwise SetTimes, for one, would return false for the closed object instead of raising.
TEST_F(FileObjects, StatusOfAnotherClass_RaisesInvalidCast) {
    tWinFile64 f;
    f.Name = path(u"a.bin"_qs);
    OtherStat other;
    const std::function<void()> calls[] = {
        [&] { f.CreateNewReadOnlyFileStatFrom(other); },
        [&] { f.CreateNewReadWriteFileStatFrom(other); },
        [&] { f.isReadOnlyForMe(other); },
        [&] { f.isReadOnlyForAll(other); },
        [&] { f.GetTimes(other); },
        [&] { f.SetTimes(other); },
        [&] { f.SetAttr(other, AllAttrTypes); },
        [&] { f.UndoSetReadWriteAttr(other); },
        [&] { f.SetReadWriteAttr(other); },
        [&] { f.SetSecurity(other, true, true, true); },
    };
    for (const auto& call : calls) EXPECT_THROW(call(), EInvalidCast);
}

TEST_F(FileObjects, AbstractOperations_RaiseWhereTheClassBringsNone) {
    tZQFile base;
    tWinFile64Stat st;
    char buf[2];
    const std::function<void()> calls[] = {
        [&] { base.CreateNewReadOnlyFileStatFrom(st); },
        [&] { base.CreateNewReadWriteFileStatFrom(st); },
        [&] { base.isReadOnlyForMe(st); },
        [&] { base.isReadOnlyForAll(st); },
        [&] { base.GetStat(false); },
        [&] { base.GetTimes(st); },
        [&] { base.SetTimes(st); },
        [&] { base.SetAttr(st, 1); },
        [&] { base.UndoSetReadWriteAttr(st); },
        [&] { base.GetSize(); },
        [&] { base.GetPosition(); },
        [&] { base.OpenForReading(false); },
        [&] { base.CreateNew(); },
        [&] { base.OpenForWriting(); },
        [&] { base.Close(); },
        [&] { base.Delete(); },
        [&] { base.isOpen(); },
        [&] { base.Rename(u"x"_qs); },
        [&] { base.RenameFolder(u"x"_qs); },
        [&] { base.Read(buf, 1); },
        [&] { base.Write(buf, 1); },
        [&] { base.Seek(0); },
    };
    for (const auto& call : calls) EXPECT_THROW(call(), EAbstractError);
    // Truncation is optional: the base class answers false here instead of raising, so callers can
    // ask any file object.
    EXPECT_FALSE(base.CanTruncate());
    EXPECT_FALSE(base.Truncate());

    // This class leaves status and times to its descendants, so these calls still raise on it.
    tDelphiFile delphi;
    EXPECT_THROW(delphi.GetStat(true), EAbstractError);
    EXPECT_THROW(delphi.SetTimes(st), EAbstractError);
}

TEST_F(FileObjects, SetSecurity_WritesTheSelectedParts) {
    write(u"a.bin"_qs, "abc");
    ASSERT_EQ(::chmod(local(u"a.bin"_qs).constData(), 0640), 0);
    auto f = fileNamed(u"a.bin"_qs);
    // The status remembers mode 0640; the file is then changed to 0600 so that a restored mode can
    // be told from an untouched one.
    auto st = f->GetStat(true);
    ASSERT_EQ(::chmod(local(u"a.bin"_qs).constData(), 0600), 0);

    // The first two switches must leave the permission bits alone; it is the third that brings
    // 0640 back.
    EXPECT_TRUE(f->SetSecurity(*st, true, true, false));
    EXPECT_EQ(lstatOf(u"a.bin"_qs).st_mode & 07777, 0600u);
    EXPECT_TRUE(f->SetSecurity(*st, false, false, true));
    EXPECT_EQ(lstatOf(u"a.bin"_qs).st_mode & 07777, 0640u);

    // A status without security data gives false, so a copy made by the CreateNew...FileStatFrom
    // methods cannot be used to set rights.
    tWinFile64Stat empty;
    EXPECT_FALSE(f->SetSecurity(empty, true, true, true));

    auto missing = fileNamed(u"missing.bin"_qs);
    EXPECT_FALSE(missing->SetSecurity(*st, false, false, true));
    EXPECT_EQ(missing->ErrorCode, 2);
}

// ---- Helpers.

TEST_F(FileObjects, IsInvalidFileHandle_KnowsZeroAndAllBitsSet) {
    // Zero counts as invalid although it is a possible descriptor on POSIX, because a closed
    // object holds 0 in Handle.
    EXPECT_TRUE(IsInvalidFileHandle(0));
    EXPECT_TRUE(IsInvalidFileHandle(INVALID_HANDLE_VALUE));
    EXPECT_FALSE(IsInvalidFileHandle(3));
}

TEST_F(FileObjects, LongFileOpen_RefusesInvalidModesWithoutASystemCall) {
    write(u"a.bin"_qs, "abc");
    // The low digit of 0x0003 is beyond fmOpenReadWrite, and the sharing digits of 0x0050 and
    // 0x00F2 are beyond fmShareDenyNone. The last error must keep the planted 4321, so callers
    // cannot learn the reason for this refusal from it.
    for (uint16_t mode : {uint16_t(0x0003), uint16_t(0x0050), uint16_t(0x00F2)}) {
        SCOPED_TRACE(mode);
        SetLastOSError(4321);
        EXPECT_EQ(LongFileOpen(path(u"a.bin"_qs), mode, 0), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastOSError(), 4321);
    }
    for (uint16_t mode : {uint16_t(fmOpenRead | fmShareDenyNone), uint16_t(fmOpenWrite | fmShareExclusive),
                          uint16_t(fmOpenReadWrite | fmShareDenyRead), uint16_t(fmOpenRead | fmShareCompat)}) {
        SCOPED_TRACE(mode);
        const intptr_t h = LongFileOpen(path(u"a.bin"_qs), mode, 0);
        ASSERT_FALSE(IsInvalidFileHandle(h));
        // LongFileOpen returns a bare handle that no object owns, so it has to be closed by hand
        // in each round.
        fileapi::Close(h);
    }
}

}  // namespace
