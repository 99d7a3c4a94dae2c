// The kernel's copy of a range: holes stay holes only where the destination holds nothing, every
// way of stopping leaves a destination of the length reached, and a pair of files the kernel does
// not copy between is read and written by the routine or handed back untouched.
#include "test_helpers.h"
#include "platform/file_clone.h"

#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int64_t kMiB = 1048576;

// A piece of data at an offset; everything between pieces is a hole.
struct TPiece {
    int64_t At;
    int64_t Length;
};

class FileClone : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QByteArray path(const char* name) const { return QFile::encodeName(dir_.filePath(QString::fromLatin1(name))); }

    // A file of Size bytes holding random data in the pieces and holes elsewhere.
    int makeSparse(const char* name, int64_t Size, std::initializer_list<TPiece> Pieces) {
        const int fd = ::open(path(name).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, Size), 0);
        for (const TPiece& p : Pieces) {
            QByteArray data(p.Length, Qt::Uninitialized);
            for (qsizetype i = 0; i < data.size(); ++i) data[i] = char('A' + (p.At + i) % 23);
            EXPECT_EQ(::pwrite(fd, data.constData(), size_t(data.size()), p.At), data.size());
        }
        return fd;
    }
    int makeFile(const char* name, const QByteArray& Content) {
        const int fd = ::open(path(name).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, Content.constData(), size_t(Content.size())), Content.size());
        return fd;
    }
    static QByteArray contentOf(int fd) {
        struct stat st {};
        ::fstat(fd, &st);
        QByteArray all(st.st_size, Qt::Uninitialized);
        EXPECT_EQ(::pread(fd, all.data(), size_t(all.size()), 0), all.size());
        return all;
    }
    static int64_t allocated(int fd) {
        struct stat st {};
        ::fstat(fd, &st);
        return int64_t(st.st_blocks) * 512;
    }
    static int64_t sizeOf(int fd) {
        struct stat st {};
        ::fstat(fd, &st);
        return st.st_size;
    }
    QTemporaryDir dir_;
};

// Holes at the start, between pieces and at the end arrive as holes, the content is the same and
// so is the length, whatever piece size the copy goes in.
TEST_F(FileClone, SparseSourceKeepsItsHoles) {
    struct Case {
        const char* what;
        int64_t size;
        std::initializer_list<TPiece> pieces;
        int64_t piece;
    };
    const Case cases[] = {
        {"a hole at the start and at the end", 64 * kMiB, {{20 * kMiB, 16384}}, 8 * kMiB},
        {"pieces with holes between", 48 * kMiB, {{0, 4096}, {10 * kMiB, 3 * kMiB}, {40 * kMiB, 4096}}, kMiB},
        {"data up to the end", 16 * kMiB, {{12 * kMiB, 4 * kMiB}}, 8 * kMiB},
        {"nothing but a hole", 32 * kMiB, {}, 8 * kMiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int src = makeSparse("src", c.size, c.pieces);
        const int dst = makeFile("dst", QByteArray());
        int64_t reports = 0, last = 0;
        fileclone::TOptions options;
        options.Piece = c.piece;
        const fileclone::TResult r = fileclone::CopyRange(
            src, dst, 0, c.size,
            [&](int64_t reached) {
                EXPECT_GE(reached, last);
                last = reached;
                ++reports;
                return true;
            },
            options);
        EXPECT_EQ(r.Outcome, fileclone::TOutcome::Done);
        EXPECT_EQ(r.Reached, c.size);
        EXPECT_EQ(last, c.size);
        EXPECT_GE(reports, 1);
        EXPECT_EQ(sizeOf(dst), c.size);
        EXPECT_TRUE(contentOf(dst) == contentOf(src));
        // A clone shares the blocks; a copy allocates no more than the data (plus a block's slack
        // at each edge).
        EXPECT_LE(allocated(dst), allocated(src) + 8 * 4096);
        ::close(src);
        ::close(dst);
    }
}

// A destination that holds data where the source has a hole gets zeros there, not its old bytes,
// and the part before the range stays as it was.
TEST_F(FileClone, DestinationWithDataGetsEveryByte) {
    const int src = makeSparse("src", 8 * kMiB, {{kMiB, 4096}});
    const int dst = makeFile("dst", QByteArray(10 * kMiB, 'x'));
    const fileclone::TResult r = fileclone::CopyRange(src, dst, 4096, 8 * kMiB);
    EXPECT_EQ(r.Outcome, fileclone::TOutcome::Done);
    EXPECT_EQ(r.Reached, 8 * kMiB);
    const QByteArray want = QByteArray(4096, 'x') + contentOf(src).mid(4096) + QByteArray(2 * kMiB, 'x');
    EXPECT_TRUE(contentOf(dst) == want);
    ::close(src);
    ::close(dst);
}

// Stopped by the progress routine (after data, or right after passing a hole at the end), the
// destination has exactly the length reached, and a second call from there completes the copy.
// A source shorter than the range ends the copy at its end.
TEST_F(FileClone, StopsAndShortSourcesLeaveTheLengthReached) {
    struct Case {
        const char* what;
        int64_t size;
        std::initializer_list<TPiece> pieces;
        int stopAfter;  // reports
    };
    const Case cases[] = {
        {"after the first piece of data", 24 * kMiB, {{0, 24 * kMiB}}, 1},
        {"after the hole at the end", 24 * kMiB, {{0, 4096}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int src = makeSparse("src", c.size, c.pieces);
        const int dst = makeFile("dst", QByteArray());
        int reports = 0;
        const fileclone::TResult stopped =
            fileclone::CopyRange(src, dst, 0, c.size, [&](int64_t) { return ++reports < c.stopAfter; });
        EXPECT_EQ(stopped.Outcome, fileclone::TOutcome::Stopped);
        EXPECT_GT(stopped.Reached, 0);
        EXPECT_EQ(sizeOf(dst), stopped.Reached);
        const fileclone::TResult rest = fileclone::CopyRange(src, dst, stopped.Reached, c.size);
        EXPECT_EQ(rest.Outcome, fileclone::TOutcome::Done);
        EXPECT_TRUE(contentOf(dst) == contentOf(src));
        ::close(src);
        ::close(dst);
    }
    const int src = makeFile("short", QByteArray(3 * kMiB, 's'));
    const int dst = makeFile("dst", QByteArray());
    const fileclone::TResult r = fileclone::CopyRange(src, dst, 0, 5 * kMiB);
    EXPECT_EQ(r.Outcome, fileclone::TOutcome::Done);
    EXPECT_EQ(r.Reached, 3 * kMiB);
    EXPECT_TRUE(contentOf(dst) == QByteArray(3 * kMiB, 's'));
    ::close(src);
    ::close(dst);
}

// A destination opened for appending is one the kernel does not copy into: without the fallback
// nothing is written and the caller takes over; with it the routine reads and writes itself. A
// descriptor that cannot be written fails with its errno.
TEST_F(FileClone, PairsTheKernelRefuses) {
    const int src = makeFile("src", QByteArray(3 * kMiB + 5, 'a'));
    const int appending = ::open(path("dst").constData(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(appending, 0);
    const fileclone::TResult refused = fileclone::CopyRange(src, appending, 0, -1);
    EXPECT_EQ(refused.Outcome, fileclone::TOutcome::Unsupported);
    EXPECT_EQ(refused.Reached, 0);
    EXPECT_EQ(sizeOf(appending), 0);
    fileclone::TOptions fallback;
    fallback.Fallback = true;
    const fileclone::TResult copied = fileclone::CopyRange(src, appending, 0, -1, {}, fallback);
    EXPECT_EQ(copied.Outcome, fileclone::TOutcome::Done);
    EXPECT_EQ(copied.Reached, 3 * kMiB + 5);
    ::close(appending);
    QFile result(QFile::decodeName(path("dst")));
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    EXPECT_TRUE(result.readAll() == contentOf(src));

    const int readOnly = ::open(path("dst").constData(), O_RDONLY | O_CLOEXEC);
    const fileclone::TResult failed = fileclone::CopyRange(src, readOnly, 0, -1, {}, fallback);
    EXPECT_EQ(failed.Outcome, fileclone::TOutcome::Failed);
    EXPECT_EQ(failed.Errno, EBADF);
    ::close(readOnly);
    ::close(src);
}

}  // namespace
