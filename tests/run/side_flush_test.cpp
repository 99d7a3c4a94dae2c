// The flush at the end of a run: only the file systems the run wrote to are written out, and each
// of them once, so a one-way copy does not wait for its source's file system, nor for one file
// system twice when both sides lie on it.
#include "copy_phase_test_support.h"

#include "platform/safe_file_write.h"
#include "run/side_flush.h"

#include <QDeadlineTimer>
#include <QThread>

#include <sys/stat.h>

namespace {

class TFlushRun : public TWindowlessRunHost<tSyncProfileRun> {
public:
    TFlushRun() : TWindowlessRunHost<tSyncProfileRun>(nullptr, QStringLiteral("F")) {}
    tSyncProfileRun* CreateNewProfile() override { return new TFlushRun; }
    void ReadOptionsFromForm(QObject*) override {}
    void WriteOptionsToForm(QObject*) override {}
};

// Counts the flushes of the file system that holds each of the folders.
class FlushCounter {
public:
    explicit FlushCounter(const QStringList& Folders) {
        for (const QString& f : Folders) {
            fileapi::TSeamRule count;
            count.Op = fileapi::TSeamOp::Flush;
            count.PathPart = f;
            count.Times = -1;
            Rules.append(fileapi::AddTestSeamRule(count));
        }
    }
    ~FlushCounter() { fileapi::ClearTestSeam(); }
    int Hits(int Index) const { return fileapi::TestSeamHits(Rules[Index]); }

private:
    QList<int> Rules;
};

class SideFlush : public CopyPhaseFixture {
protected:
    void SetUp() override {
        CopyPhaseFixture::SetUp();
        CloseTestRunLog(dir_.filePath(QStringLiteral("run.log")));
        profile_ = std::make_unique<TFlushRun>();
        configureOneWayProfile(*profile_);
    }
    TFlushRun& p() { return *profile_; }

private:
    std::unique_ptr<TFlushRun> profile_;
};

TEST(SidesWrittenBy, ACopyWritesItsDestinationAndItsSourceOnlyWhenTheSourceChangesToo) {
    struct TCase {
        TCopyMode Mode;
        bool SourceChangesToo;
        uint8_t Sides;
    };
    const uint8_t both = kLeftSideWritten | kRightSideWritten;
    const TCase cases[] = {
        {cmNot, false, 0},
        {cmNot, true, 0},
        {cmSkipped, false, 0},
        {cmConflict, false, 0},
        {cmLeftToRight, false, kRightSideWritten},
        {cmLeftToRight, true, both},
        {cmLeftToRightAfterRename, false, kRightSideWritten},
        {cmRightToLeft, false, kLeftSideWritten},
        {cmRightToLeft, true, both},
        {cmRightToLeftAfterRename, false, kLeftSideWritten},
        {cmDelete, false, both},
        {cmMove, false, both},
        {cmRename, false, both},
        {cmAttributes, false, both},
        {cmAdjustFolderTime, false, both},
        {cmRenameLeftCopyBoth, false, both},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(CopyModeNames[c.Mode]);
        SCOPED_TRACE(c.SourceChangesToo);
        EXPECT_EQ(SidesWrittenBy(c.Mode, c.SourceChangesToo), c.Sides);
    }
}

TEST(LocalSidesToFlush, LeavesOutSidesNotWrittenRemoteAndEmpty) {
    const uint8_t both = kLeftSideWritten | kRightSideWritten;
    EXPECT_EQ(LocalSidesToFlush(both, "/l", "/r"), QStringList({"/l", "/r"}));
    EXPECT_EQ(LocalSidesToFlush(kRightSideWritten, "/l", "/r"), QStringList({"/r"}));
    EXPECT_EQ(LocalSidesToFlush(kLeftSideWritten, "/l", "/r"), QStringList({"/l"}));
    EXPECT_EQ(LocalSidesToFlush(0, "/l", "/r"), QStringList());
    EXPECT_EQ(LocalSidesToFlush(both, "/l", "ftp://host/r"), QStringList({"/l"}));
    EXPECT_EQ(LocalSidesToFlush(both, "", "/r"), QStringList({"/r"}));
}

TEST(FlushFileSystemsOf, FlushesEachFileSystemOnceAndNamesItByItsFirstPath) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString a = dir.filePath("a"), b = dir.filePath("b"), gone = dir.filePath("b/not/yet");
    ASSERT_TRUE(QDir().mkpath(a));
    ASSERT_TRUE(QDir().mkpath(b));
    FlushCounter counter({a, b});
    const QList<TFileSystemFlush> flushed = FlushFileSystemsOf({a, b, gone});
    ASSERT_EQ(flushed.size(), 1);
    EXPECT_EQ(flushed[0].Path, a);
    EXPECT_EQ(flushed[0].Code, 0);
    EXPECT_EQ(counter.Hits(0), 1);
    EXPECT_EQ(counter.Hits(1), 0);
}

TEST(FlushFileSystemsOf, TwoFileSystemsAreFlushedEachAndAFailureIsReportedForItsOwn) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct stat here {}, shm {};
    // The kernel's own shared-memory file system lies apart from the temporary folder on most
    // machines; where it does not, there is no second file system to show.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(QFile::encodeName(dir.path()).constData(), &here) != 0 ||
        here.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second file system";
    fileapi::TSeamRule fail;
    fail.Op = fileapi::TSeamOp::Flush;
    fail.PathPart = QStringLiteral("/dev/shm");
    fail.Errno = EIO;
    fail.Times = -1;
    fileapi::AddTestSeamRule(fail);
    FlushCounter counter({dir.path()});
    const QList<TFileSystemFlush> flushed = FlushFileSystemsOf({dir.path(), "/dev/shm", dir.path()});
    ASSERT_EQ(flushed.size(), 2);
    EXPECT_EQ(flushed[0].Code, 0);
    EXPECT_EQ(flushed[1].Path, QStringLiteral("/dev/shm"));
    EXPECT_NE(flushed[1].Code, 0);
    EXPECT_EQ(counter.Hits(0), 1);
}

// Waits, with a generous deadline, until the writer has written out in the background at least
// Count times.
bool waitForBackgroundWriteOuts(const TFileSystemWriteOut& Writer, int Count) {
    QDeadlineTimer deadline(120000);
    while (Writer.BackgroundWriteOuts() < Count) {
        if (deadline.hasExpired()) return false;
        QThread::msleep(10);
    }
    return true;
}

// While a run writes, what it wrote is written out in the background; the flush at the end still
// comes, once per file system, through the folder held since the side was added.
TEST(FileSystemWriteOut, WritesOutInTheBackgroundUntilFinishedAndThenOnceMore) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString a = dir.filePath("a"), gone = dir.filePath("a/not/yet");
    ASSERT_TRUE(QDir().mkpath(a));
    TFileSystemWriteOut writer;
    writer.Add({gone, a});
    writer.Add({a});
    ASSERT_TRUE(waitForBackgroundWriteOuts(writer, 2));
    FlushCounter counter({a});
    const QList<TFileSystemFlush> flushed = writer.Finish({gone, a});
    ASSERT_EQ(flushed.size(), 1);
    EXPECT_EQ(flushed[0].Path, gone);
    EXPECT_EQ(flushed[0].Code, 0);
    EXPECT_EQ(counter.Hits(0), 1);
    // Finish has stopped the thread: no write-out starts after it.
    const int after = writer.BackgroundWriteOuts();
    EXPECT_TRUE(writer.Finish({}).isEmpty());
    EXPECT_EQ(writer.BackgroundWriteOuts(), after);
}

// A failure met by a background write-out is the file system's only word on it (it tells each
// failure once per open folder): the flush at the end reports it although its own write-out went
// through, and only for that file system.
TEST(FileSystemWriteOut, AFailureMetInTheBackgroundIsReportedByTheFinalFlush) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct stat here {}, shm {};
    const bool twoFileSystems = ::stat("/dev/shm", &shm) == 0 &&
                                ::stat(QFile::encodeName(dir.path()).constData(), &here) == 0 &&
                                here.st_dev != shm.st_dev;
    TFileSystemWriteOut writer;
    writer.FailBackgroundWriteOutsForTest(EIO);
    writer.Add({dir.path()});
    ASSERT_TRUE(waitForBackgroundWriteOuts(writer, 1));
    writer.FailBackgroundWriteOutsForTest(0);
    const QString other = twoFileSystems ? QStringLiteral("/dev/shm") : QString();
    const QList<TFileSystemFlush> flushed = writer.Finish({dir.path(), other});
    ASSERT_EQ(flushed.size(), twoFileSystems ? 2 : 1);
    EXPECT_EQ(flushed[0].Path, dir.path());
    EXPECT_NE(flushed[0].Code, 0);
    if (twoFileSystems) {
        EXPECT_EQ(flushed[1].Code, 0);
    }
}

// A one-way copy writes only its destination: the source's file system is not flushed, and the
// destination's only once although both sides lie on one file system.
TEST_F(SideFlush, AOneWayCopyFlushesItsDestinationOnceAndNotItsSource) {
    file("left/a.txt", "new", 1600000000);
    FlushCounter counter({left, right});
    EXPECT_TRUE(p().Run(true, false, false, true, 1)) << p().LastRunReport.toStdString();
    EXPECT_EQ(ReadTestFile(right + "/a.txt"), "new");
    EXPECT_EQ(counter.Hits(0), 0);
    EXPECT_EQ(counter.Hits(1), 1);
}

// Moving files changes the source as well: both sides are written, and lying on one file system
// they are flushed once together.
TEST_F(SideFlush, MovingFilesWritesBothSidesAndTheirSharedFileSystemIsFlushedOnce) {
    file("left/a.txt", "new", 1600000000);
    p().MoveFilesMode = mmMoveNormal;
    FlushCounter counter({left, right});
    EXPECT_TRUE(p().Run(true, false, false, true, 1)) << p().LastRunReport.toStdString();
    EXPECT_EQ(ReadTestFile(right + "/a.txt"), "new");
    EXPECT_FALSE(QFileInfo::exists(left + "/a.txt"));
    EXPECT_EQ(counter.Hits(0) + counter.Hits(1), 1);
}

// A failed flush of the destination still fails the run, and is said once.
TEST_F(SideFlush, AFailedFlushOfTheDestinationFailsTheRun) {
    file("left/a.txt", "new", 1600000000);
    fileapi::TSeamRule fail;
    fail.Op = fileapi::TSeamOp::Flush;
    fail.PathPart = right;
    fail.Errno = EIO;
    fail.Times = -1;
    const int rule = fileapi::AddTestSeamRule(fail);
    p().Run(true, false, false, true, 1);
    EXPECT_EQ(fileapi::TestSeamHits(rule), 1);
    fileapi::ClearTestSeam();
    EXPECT_TRUE(p().LastRunReport.startsWith("ERROR writing to disk")) << p().LastRunReport.toStdString();
}

}  // namespace
