#include "test_helpers.h"
#include "platform/file_api.h"
#include "platform/os_error.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

class FileHandleIO : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString path(const QString& name) const { return dir_.filePath(name); }
    QByteArray local(const QString& name) const { return QFile::encodeName(path(name)); }
    void write(const QString& name, const QByteArray& content) const { WriteTestFile(path(name), content); }
    QTemporaryDir dir_;
};

TEST_F(FileHandleIO, HandleAboveZero_MovesADescriptorOffZero) {
    write(u"a.bin"_qs, "abc");
    const int savedStdin = ::dup(0);
    ASSERT_GE(savedStdin, 0);
    ::close(0);
    const intptr_t h = fileapi::Open(path(u"a.bin"_qs), GENERIC_READ, 0, OPEN_EXISTING, 0);
    ASSERT_EQ(h, 0);
    const intptr_t moved = fileapi::HandleAboveZero(h);
    EXPECT_GT(moved, 0);
    EXPECT_EQ(::fcntl(0, F_GETFD), -1);  // the original is closed
    char buf[3];
    EXPECT_EQ(fileapi::Read(moved, buf, 3), 3);
    fileapi::Close(moved);
    ASSERT_EQ(::dup2(savedStdin, 0), 0);
    ::close(savedStdin);
    EXPECT_EQ(fileapi::HandleAboveZero(7), 7);
}

TEST_F(FileHandleIO, ReadLink_GivesTheUnresolvedTextOrTheReason) {
    write(u"file"_qs, "x");
    ASSERT_EQ(::symlink("../elsewhere/target name", local(u"link"_qs).constData()), 0);
    struct Case {
        QString name;
        bool ok;
        QString target;
        int code;
    };
    const Case cases[] = {
        {u"link"_qs, true, u"../elsewhere/target name"_qs, 0},
        {u"file"_qs, false, QString(), 87},
        {u"missing"_qs, false, QString(), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QString target = u"stale"_qs;
        EXPECT_EQ(fileapi::ReadLink(path(c.name), target), c.ok);
        EXPECT_EQ(target, c.target);
        if (!c.ok) {
            EXPECT_EQ(GetLastOSError(), c.code);
        }
    }
}

TEST_F(FileHandleIO, Ownership_ReadsAndSetsModeAndLeavesLinksAlone) {
    write(u"file"_qs, "x");
    ASSERT_EQ(::chmod(local(u"file"_qs).constData(), 0640), 0);
    uint32_t uid = 0, gid = 0, mode = 0;
    ASSERT_TRUE(fileapi::GetOwnership(path(u"file"_qs), uid, gid, mode));
    EXPECT_EQ(uid, uint32_t(::getuid()));
    EXPECT_EQ(gid, uint32_t(::getgid()));
    EXPECT_EQ(mode, 0640u);
    ASSERT_TRUE(fileapi::SetPermissions(path(u"file"_qs), 0604));
    ASSERT_TRUE(fileapi::SetOwnership(path(u"file"_qs), -1, -1));
    ASSERT_TRUE(fileapi::GetOwnership(path(u"file"_qs), uid, gid, mode));
    EXPECT_EQ(mode, 0604u);

    ASSERT_EQ(::symlink("file", local(u"link"_qs).constData()), 0);
    EXPECT_TRUE(fileapi::SetPermissions(path(u"link"_qs), 0600));
    ASSERT_TRUE(fileapi::GetOwnership(path(u"file"_qs), uid, gid, mode));
    EXPECT_EQ(mode, 0604u);

    EXPECT_FALSE(fileapi::GetOwnership(path(u"missing"_qs), uid, gid, mode));
    EXPECT_EQ(GetLastOSError(), 2);
}

TEST_F(FileHandleIO, HandleCalls_RefuseAnInvalidHandle) {
    char buf[4];
    TFileTime t = 0;
    EXPECT_EQ(fileapi::Read(INVALID_HANDLE_VALUE, buf, 4), -1);
    EXPECT_EQ(GetLastOSError(), 6);
    EXPECT_EQ(fileapi::Write(INVALID_HANDLE_VALUE, buf, 4), -1);
    EXPECT_FALSE(fileapi::SetEndOfFile(INVALID_HANDLE_VALUE));
    EXPECT_FALSE(fileapi::GetFileTime(INVALID_HANDLE_VALUE, &t, &t, &t));
    EXPECT_FALSE(fileapi::SetFileTime(INVALID_HANDLE_VALUE, &t, &t, &t));
    EXPECT_EQ(GetLastOSError(), 6);
}

TEST_F(FileHandleIO, SetFileTime_LeavesMissingAndZeroTimesAlone) {
    write(u"a.bin"_qs, "abc");
    const struct timespec t[2] = {{1200000000, 0}, {1300000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, local(u"a.bin"_qs).constData(), t, 0), 0);
    const intptr_t h = fileapi::Open(path(u"a.bin"_qs), GENERIC_WRITE, 0, OPEN_EXISTING, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const TFileTime zero = 0;
    const TFileTime later = (1400000000LL + 11644473600LL) * 10000000LL;
    ASSERT_TRUE(fileapi::SetFileTime(h, nullptr, &zero, &later));
    TFileTime access = 0, written = 0;
    ASSERT_TRUE(fileapi::GetFileTime(h, nullptr, &access, &written));
    EXPECT_EQ(access, (1200000000LL + 11644473600LL) * 10000000LL);
    EXPECT_EQ(written, later);
    ASSERT_TRUE(fileapi::SetFileTime(h, nullptr, nullptr, nullptr));
    fileapi::Close(h);
}

}  // namespace

namespace {

// The names and sizes a search gives, or the error code of its FindFirst.
QStringList searchResult(const QString& pattern) {
    TWin32FindDataW data;
    const intptr_t h = fileapi::FindFirst(pattern, data);
    if (h == INVALID_HANDLE_VALUE) return {QStringLiteral("error %1").arg(GetLastOSError())};
    QStringList items;
    do {
        items << data.cFileName + u' ' + QString::number(data.nFileSizeLow);
    } while (fileapi::FindNext(h, data));
    items << QStringLiteral("end %1").arg(GetLastOSError());
    fileapi::FindClose(h);
    items.sort();
    return items;
}

// A search made ahead on the helper thread gives what a search made then gives: for a folder
// with items, taken on another thread too, for one that is missing, and for requests never taken,
// which give way to newer ones without holding anything up.
TEST_F(FileHandleIO, SearchAheadGivesWhatTheSearchGives) {
    ASSERT_TRUE(QDir().mkpath(path(u"f/sub"_qs)));
    for (int i = 0; i < 50; ++i) write(QStringLiteral("f/item%1").arg(i), QByteArray(i, 'x'));
    const QString pattern = path(u"f/*"_qs);
    const QStringList plain = searchResult(pattern);
    ASSERT_EQ(plain.size(), 50 + 3 + 1);  // the items, ".", "..", "sub" and the end

    fileapi::SearchAhead(pattern);
    EXPECT_EQ(searchResult(pattern), plain);
    fileapi::SearchAhead(pattern);
    QStringList fromThread;
    std::thread other([&] { fromThread = searchResult(pattern); });
    other.join();
    EXPECT_EQ(fromThread, plain);

    const QString missing = path(u"gone/*"_qs);
    fileapi::SearchAhead(missing);
    EXPECT_EQ(searchResult(missing), QStringList{u"error 3"_qs});

    for (int i = 0; i < 10; ++i) fileapi::SearchAhead(path(QStringLiteral("f%1/*").arg(i)));
    fileapi::SearchAhead(pattern);
    EXPECT_EQ(searchResult(pattern), plain);
    // Taken once: a later change of the folder shows in the next search.
    write(u"f/late"_qs, "late");
    EXPECT_TRUE(searchResult(pattern).contains(u"late 4"_qs));

    // Dropped before it was taken (the helper reads in order: once the second search is taken,
    // the first one has been read), the next search reads the folder as it is then.
    fileapi::SearchAhead(pattern);
    fileapi::SearchAhead(path(u"f/sub/*"_qs));
    searchResult(path(u"f/sub/*"_qs));
    fileapi::ForgetSearchAhead(pattern);
    write(u"f/later"_qs, "later");
    EXPECT_TRUE(searchResult(pattern).contains(u"later 5"_qs));
}

}  // namespace

namespace {

// What an open handle holds is described as a look at its name describes it (times, size, kept
// attributes, read-only, hidden), and it stays the handle's file when the name is taken by
// another; a link opened as such is no file to describe.
TEST_F(FileHandleIO, HandleFindDataDescribesWhatTheHandleHolds) {
    write(u".kept"_qs, "12345");
    ASSERT_TRUE(fileapi::SetAttributes(path(u".kept"_qs), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE |
                                                             FILE_ATTRIBUTE_SYSTEM));
    const intptr_t h = fileapi::Open(path(u".kept"_qs), GENERIC_READ, 0, OPEN_EXISTING, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    TWin32FindDataW byName, byHandle;
    ASSERT_TRUE(fileapi::GetFindData(path(u".kept"_qs), byName));
    ASSERT_TRUE(fileapi::GetHandleFindData(h, path(u".kept"_qs), byHandle));
    EXPECT_EQ(byHandle.dwFileAttributes, byName.dwFileAttributes);
    EXPECT_TRUE(byHandle.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_TRUE(byHandle.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(byHandle.ftLastWriteTime, byName.ftLastWriteTime);
    EXPECT_EQ(byHandle.nFileSizeLow, 5u);
    EXPECT_EQ(byHandle.cFileName, byName.cFileName);

    write(u"other"_qs, "other content");
    ASSERT_EQ(::rename(local(u"other"_qs).constData(), local(u".kept"_qs).constData()), 0);
    ASSERT_TRUE(fileapi::GetHandleFindData(h, path(u".kept"_qs), byHandle));
    EXPECT_EQ(byHandle.nFileSizeLow, 5u);
    EXPECT_TRUE(byHandle.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
    fileapi::Close(h);

    ASSERT_EQ(::symlink("other", local(u"link"_qs).constData()), 0);
    const intptr_t link = fileapi::Open(path(u"link"_qs), 0, 0, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    ASSERT_NE(link, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(fileapi::GetHandleFindData(link, path(u"link"_qs), byHandle));
    fileapi::Close(link);
}

}  // namespace
