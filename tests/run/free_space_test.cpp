// Free space per file: the comparison with what the volume reports, the volumes that report
// nothing, the low-space result of an entry, and the attended run's choices.
#include "engine_test_host.h"

#include "platform/replaced_files.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// What the free-space query answers, and how often it was asked.
int64_t gAvailable = 0;
bool gMeasured = true;
int gQueries = 0;

bool scriptedFreeSpace(const QString&, int64_t& Available, int64_t& Total, int64_t& Free) {
    ++gQueries;
    Available = Free = gAvailable;
    Total = 100 * SizeGB;
    return gMeasured;
}

class FreeSpace : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        gAvailable = 0;
        gMeasured = true;
        gQueries = 0;
        SetFreeSpaceQuery(scriptedFreeSpace);
        run->CheckFreeSpace = true;
    }
    QString target() const { return rightPath() + QStringLiteral("/d/file.bin"); }
};

TEST_F(FreeSpace, FileFitsWhenWhatItNeedsAndWhatIsLeftAreAtMostTheFreeSpace) {
    struct Case {
        const char* what;
        int64_t available;
        int64_t needed;
        int64_t leave;
        bool fits;
    };
    const Case cases[] = {
        {"exactly what is free", 1000000, 999000, 1000, true},
        {"one byte more", 1000000, 999001, 1000, false},
        {"nothing needed, the space to leave is there", 1000, 0, 1000, true},
        {"a smaller file replaces a larger one", 500, -2000, 1000, true},
        {"nothing needed, less free than to leave", 999, -1, 1001, false},
    };
    for (const Case& c : cases) {
        gAvailable = c.available;
        run->LeaveSpaceOnRight = c.leave;
        EXPECT_EQ(run->CheckFreeSpaceRight(target(), c.needed), c.fits) << c.what;
        run->LeaveSpaceOnLeft = c.leave;
        EXPECT_EQ(run->CheckFreeSpaceLeft(leftPath() + QStringLiteral("/file.bin"), c.needed), c.fits) << c.what;
    }
    EXPECT_TRUE(run->ErrorHasOccurred() == false);
}

TEST_F(FreeSpace, VolumesThatReportNothingNeverStopACopy) {
    gMeasured = false;
    EXPECT_TRUE(run->CheckFreeSpaceRight(target(), 1000000));
    gMeasured = true;
    gAvailable = -1;
    EXPECT_TRUE(run->CheckFreeSpaceRight(target(), 1000000));
    // A network share answering 0 has not really said anything; a local volume has.
    gAvailable = 0;
    EXPECT_TRUE(run->CheckFreeSpaceRight(QStringLiteral("\\\\server\\share\\file.bin"), 1000000));
    EXPECT_FALSE(run->CheckFreeSpaceRight(target(), 1000000));
}

TEST_F(FreeSpace, CheckOffNeverQueriesTheVolume) {
    run->CheckFreeSpace = false;
    gAvailable = 0;
    EXPECT_TRUE(run->CheckFreeSpaceRight(target(), 1000000));
    EXPECT_TRUE(run->CheckFreeSpaceLeft(target(), 1000000));
    EXPECT_EQ(gQueries, 0);
}

// An entry the destination has no room for is not copied: 29, the run marked as incomplete for a
// full disk, and the log line; one byte more room and it is copied.
TEST_F(FreeSpace, EntryWithoutRoomGets29AndTheLowSpaceLine) {
    for (const int64_t available : {int64_t(99999), int64_t(100000)}) {
        run = makeRun(nullptr);
        run->CheckFreeSpace = true;
        SetFreeSpaceQuery(scriptedFreeSpace);
        gAvailable = available;
        TFileListEntry* e = file(QStringLiteral("/d"), QStringLiteral("big.bin"), onLeft, cmLeftToRight, 100000);
        const QString logPath = dir_.filePath(QStringLiteral("low%1.log").arg(available));
        OpenTestRunLog(logPath);
        bool again = false;
        EXPECT_TRUE(run->Action(false, again));
        const QString log = QString::fromUtf8(CloseTestRunLog(logPath));
        const bool fits = available == 100000;
        EXPECT_EQ(run->Actions.size(), fits ? 1 : 0);
        EXPECT_EQ(run->IncompleteDiskFull, !fits) << log.toStdString();
        EXPECT_EQ(log.contains(QStringLiteral("Not copied due to low disk space: big.bin")), !fits) << log.toStdString();
        EXPECT_EQ(e->Flags2 & 0xFF, fits ? 0u : 29u) << "the code of the entry's failure";
    }
}

// An attended run asks: copying all files without checking stops every later measurement; a
// cancel aborts the run; a new medium is measured again; "anyway" copies the one file.
TEST_F(FreeSpace, AttendedRunChoosesWhatHappens) {
    run->RunningUnattended = false;
    gAvailable = 10;
    {
        TFakeQuestionHost host;
        host.ChoiceAnswers = {5};
        EXPECT_TRUE(run->CheckFreeSpaceRight(target(), 1000));
        ASSERT_EQ(host.Shown.size(), 1u);
        EXPECT_EQ(host.Shown[0].Text, target() + QStringLiteral("\r\nInsufficient disk space for this operation."));
        EXPECT_EQ(host.Shown[0].Choices, FreeSpaceCheckChoices);
        EXPECT_EQ(host.Shown[0].DefaultChoice, 1);
        EXPECT_TRUE(host.Shown[0].CanCancel);
        EXPECT_TRUE(run->DontCheckForFreeSpace);
        const int queries = gQueries;
        EXPECT_TRUE(run->CheckFreeSpaceRight(target(), 1000000000));
        EXPECT_TRUE(run->CheckFreeSpaceLeft(target(), 1000000000));
        EXPECT_EQ(gQueries, queries) << "no volume is measured any more";
        EXPECT_EQ(host.Shown.size(), 1u);
    }
    run->DontCheckForFreeSpace = false;
    {
        TFakeQuestionHost host;
        host.ChoiceAnswers = {1, 2, 4};
        run->LastTotalSpaceR = 77;
        const int queries = gQueries;
        EXPECT_TRUE(run->CheckFreeSpaceRight(target(), 1000));
        EXPECT_EQ(gQueries - queries, 3) << "measured again after each check-again";
        EXPECT_TRUE(run->DestVolumeChanged);
        EXPECT_EQ(run->LastTotalSpaceR, 0);
        bool warned = false;
        for (const auto& shown : host.Shown) warned |= shown.Text == QStringLiteral("Please insert the new disk/volume now.");
        EXPECT_TRUE(warned);
        EXPECT_EQ(run->Aborted.load(), 0);
    }
    {
        TFakeQuestionHost host;
        host.ChoiceAnswers = {3};
        EXPECT_FALSE(run->CheckFreeSpaceRight(target(), 1000));
        EXPECT_EQ(run->Aborted.load(), 0);
        host.ChoiceAnswers = {0};
        EXPECT_FALSE(run->CheckFreeSpaceRight(target(), 1000));
        EXPECT_EQ(run->Aborted.load(), -1);
    }
}

// Unattended runs, and threads that may show no window, skip the file without asking.
TEST_F(FreeSpace, UnattendedOrOtherThreadsSkipTheFileWithoutAsking) {
    TFakeQuestionHost host;
    host.ChoiceAnswers = {4, 4};
    gAvailable = 10;
    EXPECT_FALSE(run->CheckFreeSpaceRight(target(), 1000));
    run->RunningUnattended = false;
    bool answer = true;
    std::thread([&] { answer = run->CheckFreeSpaceRight(target(), 1000); }).join();
    EXPECT_FALSE(answer);
    EXPECT_TRUE(host.Shown.empty());
}

// The volume is measured once for the files of a folder: each file that fits is counted down from
// that measurement, and the volume is measured afresh for another folder, after a few MiB let
// copy, and when the room left comes close to a file's size. The decision is always the one of
// the room known then; a volume that reports nothing, or has no room, is never remembered.
TEST_F(FreeSpace, AFoldersFilesAreDecidedFromOneMeasurementUntilTheRoomComesClose) {
    constexpr int64_t KiB = 1024, MiB = 1024 * 1024;
    struct Step {
        const char* what;
        const char* folder;
        int64_t available;  // what the volume reports now
        int64_t needed;
        int64_t leave;
        bool fits;
        bool measures;
    };
    const Step steps[] = {
        {"the first file of a folder measures", "d", 1024 * MiB, KiB, 0, true, true},
        {"the next file of the folder is counted down", "d", 1024 * MiB, KiB, 0, true, false},
        {"and so is a replacement that needs nothing", "d", 1024 * MiB, -5 * KiB, 0, true, false},
        {"a file of another folder measures", "e", 1024 * MiB, KiB, 0, true, true},
        {"a file the room left comes close to measures", "e", 1024 * MiB, 600 * MiB, 0, true, true},
        {"after a few MiB let copy the volume is measured", "e", 1024 * MiB, KiB, 0, true, true},
        {"another folder with little room measures", "f", 6 * MiB, KiB, 0, true, true},
        {"room above the margin: counted down", "f", 6 * MiB, 100 * KiB, 0, true, false},
        {"the space to leave brings the room close: measured", "f", 6 * MiB, KiB, 3 * MiB, true, true},
        {"close to the file: measured, and the volume filled meanwhile", "f", 2 * MiB, 3 * MiB, 0, false, true},
        {"no room is not remembered", "f", 100 * MiB, KiB, 0, true, true},
    };
    run->LeaveSpaceOnRight = 0;
    for (const Step& s : steps) {
        gAvailable = s.available;
        run->LeaveSpaceOnRight = s.leave;
        const int before = gQueries;
        const QString path = rightPath() + u'/' + QLatin1String(s.folder) + QStringLiteral("/file.bin");
        EXPECT_EQ(run->CheckFreeSpaceRight(path, s.needed), s.fits) << s.what;
        EXPECT_EQ(gQueries - before, s.measures ? 1 : 0) << s.what;
    }
    // A volume that reports nothing is asked again for every file.
    gMeasured = false;
    for (int i = 0; i < 3; ++i) {
        const int before = gQueries;
        EXPECT_TRUE(run->CheckFreeSpaceRight(rightPath() + QStringLiteral("/g/file.bin"), KiB));
        EXPECT_EQ(gQueries - before, 1);
    }
}

// The room of files that earlier copies replaced, still being freed, counts before a file is
// refused: the run waits for them once and measures again. With none on their way out, a file
// without room is refused on the first measurement.
int gReleasedFd = -1;
bool gReleasedWhenMeasuredAgain = false;

bool roomOnceReleased(const QString&, int64_t& Available, int64_t& Total, int64_t& Free) {
    ++gQueries;
    // The first measurement sees the volume before anything was freed; the freeing goes on then.
    if (gQueries == 1) replacedfiles::PauseReleasesForTest(false);
    gReleasedWhenMeasuredAgain = gQueries > 1 && ::fcntl(gReleasedFd, F_GETFD) == -1 && errno == EBADF;
    Available = Free = gReleasedWhenMeasuredAgain ? 100 * SizeMB : 10;
    Total = 100 * SizeGB;
    return true;
}

TEST_F(FreeSpace, FilesStillBeingFreedCountBeforeAFileIsRefused) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ::close(pipeEnds[1]);
    gReleasedFd = pipeEnds[0];
    SetFreeSpaceQuery(roomOnceReleased);
    replacedfiles::PauseReleasesForTest(true);
    replacedfiles::Release(gReleasedFd);
    EXPECT_TRUE(run->CheckFreeSpaceRight(target(), 1000));
    // Never left paused, whatever the check did: later waits for releases would never end.
    replacedfiles::PauseReleasesForTest(false);
    EXPECT_EQ(gQueries, 2);
    EXPECT_TRUE(gReleasedWhenMeasuredAgain);

    SetFreeSpaceQuery(scriptedFreeSpace);
    gQueries = 0;
    gAvailable = 10;
    EXPECT_FALSE(run->CheckFreeSpaceRight(rightPath() + QStringLiteral("/e/file.bin"), 1000));
    EXPECT_EQ(gQueries, 1);
}

// Each side keeps its own measurement.
TEST_F(FreeSpace, EachSideIsMeasuredForItself) {
    gAvailable = 1024 * SizeMB;
    const QString left = leftPath() + QStringLiteral("/d/file.bin");
    const QString right = rightPath() + QStringLiteral("/d/file.bin");
    EXPECT_TRUE(run->CheckFreeSpaceRight(right, 1000));
    EXPECT_TRUE(run->CheckFreeSpaceLeft(left, 1000));
    EXPECT_EQ(gQueries, 2);
    EXPECT_TRUE(run->CheckFreeSpaceRight(right, 1000));
    EXPECT_TRUE(run->CheckFreeSpaceLeft(left, 1000));
    EXPECT_EQ(gQueries, 2);
}

}  // namespace
