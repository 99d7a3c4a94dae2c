#include "platform/file_api.h"

#include "test_helpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

// Every fsync of this test program while a test records them: what was flushed, and whether the
// source of the move being watched still existed at that moment.
struct TFlush {
    QString path;
    bool folder;
    bool sourceThere;
};

std::mutex gFlushLock;
std::atomic<bool> gRecording{false};
QByteArray gWatchedSource;
std::vector<TFlush> gFlushes;

void RecordFlush(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    struct stat st {};
    const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    std::lock_guard lock(gFlushLock);
    gFlushes.push_back({n > 0 ? QFile::decodeName(QByteArray(target, int(n))) : QString(), folder,
                        ::access(gWatchedSource.constData(), F_OK) == 0});
}

}  // namespace

// Stands in for the C library's fsync in this program, so that the test sees which flushes a move
// makes and when; the flush itself still happens.
extern "C" int fsync(int fd) {
    if (gRecording.load()) RecordFlush(fd);
    return int(::syscall(SYS_fsync, fd));
}

namespace {

// A file that has to cross file systems is flushed to the disk, and so is the folder that now names
// it, before the source goes: a power cut can never leave neither.
TEST(CrossDeviceMove, SourceGoesOnlyAfterTheCopyAndItsFolderAreFlushed) {
    QTemporaryDir target;
    QTemporaryDir source(QStringLiteral("/dev/shm/quorvanta-move-XXXXXX"));
    ASSERT_TRUE(target.isValid());
    if (!source.isValid()) GTEST_SKIP() << "no /dev/shm";
    struct stat a {}, b {};
    ASSERT_EQ(::stat(QFile::encodeName(target.path()).constData(), &a), 0);
    ASSERT_EQ(::stat(QFile::encodeName(source.path()).constData(), &b), 0);
    if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm lies on the same file system as the temporary folder";

    const QString from = source.filePath(QStringLiteral("moved.dat"));
    const QString to = target.filePath(QStringLiteral("moved.dat"));
    WriteTestFile(from, "content to keep");
    {
        std::lock_guard lock(gFlushLock);
        gFlushes.clear();
        gWatchedSource = QFile::encodeName(from);
    }
    gRecording = true;
    const bool moved = fileapi::Move(from, to, MOVEFILE_COPY_ALLOWED);
    gRecording = false;
    ASSERT_TRUE(moved);
    EXPECT_FALSE(QFileInfo::exists(from));
    EXPECT_EQ(ReadTestFile(to), "content to keep");

    std::lock_guard lock(gFlushLock);
    const QString folder = QFileInfo(to).canonicalPath();
    qsizetype fileFlush = -1, folderFlush = -1;
    for (size_t i = 0; i < gFlushes.size(); ++i) {
        const TFlush& f = gFlushes[i];
        if (!f.folder && QFileInfo(f.path).path() == folder && f.sourceThere && fileFlush < 0)
            fileFlush = qsizetype(i);
        if (f.folder && f.path == folder && f.sourceThere) folderFlush = qsizetype(i);
    }
    EXPECT_GE(fileFlush, 0) << "the copy was not flushed while the source still existed";
    EXPECT_GT(folderFlush, fileFlush) << "the folder was not flushed after the copy, before the source went";
}

}  // namespace
