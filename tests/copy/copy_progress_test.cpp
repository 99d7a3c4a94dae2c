#include "copy_test_support.h"

#include <QCoreApplication>
#include <QRandomGenerator>

namespace copy_progress_test {

namespace {

QByteArray RandomBytes(qsizetype Size, quint32 Seed) {
    QByteArray data(Size, Qt::Uninitialized);
    QRandomGenerator generator(Seed);
    for (qsizetype i = 0; i < Size; ++i) data[i] = char(generator.generate() & 0xFF);
    return data;
}

constexpr int64_t MiB = 1048576;

}  // namespace

TEST_F(CopyTest, AllocateBuffer_SizesTheBufferForTheSpeedLimit) {
    struct Case {
        bool LimitActive;
        double Limit;
        int64_t Expected;
    };
    for (const Case& c : {Case{false, 0, 65536}, Case{true, 0.1, 26214}, Case{true, 0.001, 1024}}) {
        Run->SpeedLimitActive = c.LimitActive;
        Run->SpeedLimit = c.Limit;
        TTestCopier copier(Run.get());
        copier.AllocateBuffer();
        EXPECT_EQ(copier.UseBufSize, c.Expected) << c.Limit;
        EXPECT_EQ(copier.BufSize, c.Expected) << c.Limit;
        EXPECT_TRUE(bool(copier.Buffer));
        EXPECT_FALSE(copier.Buffer.PageAligned());
    }
    // The run's global copier gives its size to the others; bypassing the system's buffering
    // takes page-aligned memory in whole units.
    Run->SpeedLimitActive = false;
    TTestCopier global(Run.get());
    global.BufSize = 100000;
    Run->GlobalFileCopier = &global;
    Run->BypassOSFileBuffering = true;
    TTestCopier copier(Run.get());
    copier.AllocateBuffer();
    EXPECT_EQ(copier.BufSize, 100000);
    EXPECT_TRUE(copier.Buffer.PageAligned());
    EXPECT_EQ(copier.Buffer.Size(), 106496);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(copier.Buffer.Data()) % 4096, 0u);
    Run->GlobalFileCopier = nullptr;
}

TEST_F(CopyTest, SystemCopyProgress_ShowsBytesOfASmallFileOnlyWithoutALimit) {
    const QString from = Path(QStringLiteral("small.bin"));
    WriteTestFile(from, RandomBytes(40000, 1));
    for (const bool limited : {false, true}) {
        Run->SpeedLimitActive = limited;
        Run->ProgressStarts.clear();
        TTestCopier copier(Run.get());
        const QString to = Path(limited ? QStringLiteral("limited.bin") : QStringLiteral("free.bin"));
        ASSERT_TRUE(fileapi::Copy(from, to, &TFileCopyClass::CopyFileExProgressRoutine, &copier, nullptr, 0));
        ASSERT_EQ(Run->ProgressStarts.size(), 1);
        EXPECT_EQ(Run->ProgressStarts[0].ByBytes, !limited);
        EXPECT_EQ(Run->ProgressStarts[0].Total, 40000);
        EXPECT_EQ(copier.Position(), 40000);
        // Under a limit every chunk is counted, so the limit can be kept.
        EXPECT_EQ(copier.ByteUpdates.isEmpty(), !limited);
    }
    // A chunk report beyond the total is capped.
    TTestCopier copier(Run.get());
    TFileCopyClass::CopyFileExProgressRoutine(100, 150, 0, 0, 1, CALLBACK_CHUNK_FINISHED, 0, 0, &copier);
    EXPECT_EQ(copier.Position(), 100);
    EXPECT_EQ(TFileCopyClass::CopyFileExProgressRoutine(100, 50, 0, 0, 1, CALLBACK_CHUNK_FINISHED, 0, 0, nullptr), 0u);
    // An aborting run cancels the copy.
    Run->FullAbort = -1;
    EXPECT_EQ(TFileCopyClass::CopyFileExProgressRoutine(100, 60, 0, 0, 1, CALLBACK_CHUNK_FINISHED, 0, 0, &copier),
              PROGRESS_CANCEL);
    Run->FullAbort = 0;
}

// While the system copies a large file on the GUI thread, every mebibyte lets the window answer:
// events waiting for the application are handled within the progress routine.
TEST_F(CopyTest, SystemCopyProgress_LetsTheWindowAnswerEveryMebibyte) {
    static int argc = 1;
    static char name[] = "copy_tests";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> application;
    if (!QCoreApplication::instance()) application = std::make_unique<QCoreApplication>(argc, argv);
    TTestCopier copier(Run.get());
    struct Case {
        int64_t Transferred;
        bool Handled;
    };
    // Half a mebibyte since the last update is no update; a whole one is.
    for (const Case c : {Case{MiB / 2, false}, Case{MiB, true}, Case{MiB + MiB / 2, false}, Case{2 * MiB, true}}) {
        bool handled = false;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [&handled] { handled = true; }, Qt::QueuedConnection);
        TFileCopyClass::CopyFileExProgressRoutine(4 * MiB, c.Transferred, 0, 0, 1, CALLBACK_CHUNK_FINISHED, 0, 0,
                                                  &copier);
        EXPECT_EQ(handled, c.Handled) << c.Transferred;
        QCoreApplication::processEvents();
    }
}

TEST_F(CopyTest, CompletionFactor_GivesEachStageTheSameWeight) {
    struct Case {
        int32_t Stage, NumStages;
        int64_t Total, Base, Position;
        double Factor;
    };
    const QList<Case> cases = {
        {1, 2, 1000, 0, 500, 0.25},
        {1, 2, 1000, 0, 1000, 0.5},   // the end of stage 1 of 2
        {2, 2, 1000, 0, 1000, 1.0},   // the end of stage 2
        {2, 2, 1000, 0, 5000, 1.0},   // beyond the total
        {0, 2, 1000, 0, 500, 0.0},    // no stage begun
        {1, 1, 1000, 400, 300, 0.3},  // below the base: taken as it is
        {1, 1, 1000, 400, 600, 0.2},  // above it: the base comes off
        {1, 1, 0, 0, 600, 0.0},       // no total known
    };
    for (const Case& c : cases) {
        TTestCopier copier(Run.get());
        copier.Stage = c.Stage;
        copier.NumStages = c.NumStages;
        copier.PositionRelatesToTotal = c.Total;
        copier.PositionBase = c.Base;
        copier.CalcCompletionFactor(c.Position);
        EXPECT_DOUBLE_EQ(copier.CompletionFactor.load(), c.Factor) << c.Stage << "/" << c.Position;
        if (c.Total > 0) {
            EXPECT_NEAR(double(copier.PositionForProgress.load()), double(c.Total) * c.Factor, 1.0);
        }
    }
}

TEST_F(CopyTest, SubCopierProgress_MovesItsParentWithinItsRange) {
    TTestCopier parent(Run.get());
    TTestCopier part(Run.get());
    parent.SrcSize = 4000000;
    part.ParentCopier = &parent;
    part.ParentFromPos = 1000000;
    part.ParentToPos = 3000000;
    part.ReportFileProgress(0, 500);
    part.ReportFileProgress(600, 500);
    EXPECT_EQ(parent.Position(), 0);
    part.ReportFileProgress(250, 500);
    EXPECT_EQ(parent.Position(), 2000000);
    EXPECT_EQ(parent.PositionRelatesToTotal.load(), 4000000);
    // The top copier reports to the run's display.
    ASSERT_FALSE(Run->FileProgress.isEmpty());
    EXPECT_EQ(Run->FileProgress.last().second, 4000000);
}

class AppendTest : public CopyTest {
protected:
    // A source of 8 MiB, and a destination holding its first DestSize bytes (with the byte at
    // Spoil changed when given).
    void Prepare(TTestCopier& Copier, int64_t DestSize, int64_t Spoil = -1) {
        Source = RandomBytes(8 * MiB, 7);
        QByteArray dest = Source.left(DestSize);
        if (Spoil >= 0) dest[qsizetype(Spoil)] = char(~dest.at(qsizetype(Spoil)));
        WriteTestFile(Path(QStringLiteral("src.bin")), Source);
        WriteTestFile(Path(QStringLiteral("dst.bin")), dest);
        auto src = NewWinFile64();
        src->Name = Path(QStringLiteral("src.bin"));
        ASSERT_TRUE(src->OpenForReading(false));
        auto dst = NewWinFile64();
        dst->Name = Path(QStringLiteral("dst.bin"));
        ASSERT_TRUE(dst->OpenForWriting());
        Copier.Src = std::move(src);
        Copier.Dst = std::move(dst);
        Copier.Dest = Path(QStringLiteral("dst.bin"));
        Copier.AppendThisFile = true;
        Copier.AllocateBuffer();
    }
    QByteArray Source;
};

TEST_F(AppendTest, ContinuesAtTheLastWholeMebibyteAfterComparingFiveBeforeIt) {
    struct Case {
        int64_t DestSize;
        int64_t Spoil;
        int64_t Expected;  // 0: copied from the start
    };
    const QList<Case> cases = {
        {5 * MiB, -1, 0},
        {6 * MiB, -1, 6 * MiB},
        {6 * MiB + MiB / 2, -1, 6 * MiB},
        // The comparison starts at 1 MiB: a difference before it is not seen, one at it is.
        {6 * MiB, MiB - 1, 6 * MiB},
        {6 * MiB, MiB, 0},
    };
    for (const Case& c : cases) {
        TTestCopier copier(Run.get());
        Prepare(copier, c.DestSize, c.Spoil);
        int64_t error = 0;
        ASSERT_TRUE(copier.AppendIfPossible(error)) << c.DestSize;
        EXPECT_EQ(copier.Position(), c.Expected) << c.DestSize << " spoiled " << c.Spoil;
        EXPECT_EQ(copier.AppendThisFile, c.Expected != 0);
        if (c.Expected != 0) {
            EXPECT_EQ(copier.AppendedFrom, c.Expected);
            EXPECT_EQ(copier.InitialRead, copier.UseBufSize);
            EXPECT_EQ(QByteArray(static_cast<const char*>(copier.Buffer.Data()), int(copier.InitialRead)),
                      Source.mid(c.Expected, copier.InitialRead));
        }
    }
    EXPECT_TRUE(LogText().contains(QStringLiteral("Appending from ")));
}

// ---- Byte accounting and the bandwidth limit (the copier's waits pass on the test's clock)

namespace {

constexpr int64_t kMiBytes = 1048576;

class BandwidthTest : public CopyTest {
protected:
    void SetUp() override {
        CopyTest::SetUp();
        Run->SR = std::make_unique<tSyncResults>();
        Run->SpeedLimitActive = true;
        Run->SpeedLimit = 1;
        Copier = std::make_unique<TClockedCopier>(Run.get());
        Copier->WeAreCopyingL2R = true;
        Copier->BufSize = kMiBytes;
        Copier->AllocateBuffer();
        Run->PrevTime = Copier->Now.load();
    }
    // One report of a file's position after PrevPosition 0, with the clock where PrevTime is (the
    // copier's own clock starts there).
    void Report(int64_t Position, bool HandleSpeedLimit, bool AtEndOfFile) {
        Copier->PrevPosition = 0;
        Copier->PaceTime = 0;
        Copier->Sleeps.clear();
        Copier->UpdateTotalBytes(Position, 10 * kMiBytes, 0, HandleSpeedLimit, AtEndOfFile);
    }
    std::unique_ptr<TClockedCopier> Copier;
};

TEST_F(BandwidthTest, TheWholeShortfallIsSleptInSlices) {
    struct Case {
        const char* what;
        int64_t bytes;  // at 1 MiB/s, the seconds they need
        QList<int32_t> sleeps;
        bool resized;
    };
    const Case cases[] = {
        {"0.05 s", 52429, {50}, false},
        {"0.35 s", 367002, {116, 116, 116}, false},
        {"1 s", kMiBytes, QList<int32_t>(10, 100), false},
        {"5 s", 5 * kMiBytes, QList<int32_t>(50, 100), true},
        {"2.5 s", 5 * kMiBytes / 2, QList<int32_t>(25, 100), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Run->SpeedLimitActive = false;
        Copier->BufSize = kMiBytes;
        Copier->AllocateBuffer();
        Run->SpeedLimitActive = true;
        Run->PrevTime = Copier->Now.load();
        Report(c.bytes, true, false);
        EXPECT_EQ(Copier->Sleeps, c.sleeps);
        EXPECT_EQ(Copier->BufSize, c.resized ? 262144 : kMiBytes) << "the buffer fits a quarter second at the limit";
        EXPECT_EQ(Run->PrevTime.load(), Copier->Now.load()) << "the next report starts a new measurement";
        EXPECT_EQ(Copier->PrevPosition, c.bytes);
    }
    // Time that passed since the last wait counts.
    Copier->Now = Copier->Now + 2.0 / 86400;
    Report(kMiBytes, true, false);
    EXPECT_TRUE(Copier->Sleeps.isEmpty());
}

// Files that end before they are charged pool their bytes per direction: 300 KiB at a time, the
// fourth end of a file charges all 1200 KiB.
TEST_F(BandwidthTest, SmallFilesArePooledUntilOneSecondsWorthIsDue) {
    for (int file = 1; file <= 3; ++file) {
        Report(300 * 1024, false, true);
        EXPECT_TRUE(Copier->Sleeps.isEmpty()) << file;
        EXPECT_EQ(Run->SR->L2RBytesNotSpeedLimitedAccum, file * 300 * 1024);
        EXPECT_EQ(Copier->PrevPosition, 300 * 1024);
    }
    Report(300 * 1024, false, true);
    EXPECT_EQ(Copier->Sleeps, QList<int32_t>(12, 100)) << "1.17 s needed";
    EXPECT_EQ(Run->SR->L2RBytesNotSpeedLimitedAccum, 0);
    EXPECT_EQ(Run->SR->R2LBytesNotSpeedLimitedAccum, 0);

    // The other direction pools on its own; when enough time passed since the last wait, what is
    // due is charged without sleeping.
    Copier->WeAreCopyingL2R = false;
    Report(700 * 1024, false, true);
    EXPECT_EQ(Run->SR->R2LBytesNotSpeedLimitedAccum, 700 * 1024);
    Copier->Now = Copier->Now + 2.0 / 86400;
    Report(700 * 1024, false, true);
    EXPECT_TRUE(Copier->Sleeps.isEmpty()) << "1400 KiB were due after 2 s";
    EXPECT_EQ(Run->SR->R2LBytesNotSpeedLimitedAccum, 0);
    EXPECT_EQ(Run->SR->L2RBytesNotSpeedLimitedAccum, 0);
}

TEST_F(BandwidthTest, NothingIsChargedWithoutALimitOrWithoutNewBytes) {
    struct Case {
        const char* what;
        bool active;
        double limit;
        int64_t prevPosition;
    };
    const Case cases[] = {
        {"limit off", false, 1, 0},
        {"a limit of 5,000,000 is no limit", true, 5000000, 0},
        {"no bytes beyond what was charged", true, 1, 4 * kMiBytes},
    };
    for (const Case& c : cases) {
        for (const bool handle : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (handle ? ", handled" : ", at the end"));
            Run->SpeedLimitActive = c.active;
            Run->SpeedLimit = c.limit;
            const TDateTime prevTime = Copier->Now - 1.0;
            Run->PrevTime = prevTime;
            Copier->PrevPosition = c.prevPosition;
            Copier->Sleeps.clear();
            Copier->UpdateTotalBytes(3 * kMiBytes, 10 * kMiBytes, 0, handle, !handle);
            EXPECT_TRUE(Copier->Sleeps.isEmpty());
            EXPECT_EQ(Copier->PrevPosition, c.prevPosition);
            EXPECT_EQ(Run->PrevTime.load(), prevTime);
            EXPECT_EQ(Run->SR->L2RBytesNotSpeedLimitedAccum, 0);
            EXPECT_EQ(Run->SpeedLimit, c.limit) << "the profile keeps its value";
        }
    }
}

// A stored limit of 0 stays 0 in the profile while 0.001 MiB/s applies to the transfer.
TEST_F(BandwidthTest, StoredZeroLimitAppliesAsTheSmallestLimit) {
    Run->SpeedLimit = 0;
    Report(2000, true, false);
    EXPECT_EQ(Copier->Sleeps, QList<int32_t>(20, 100)) << "2000 bytes need 1.9 s at 0.001 MiB/s";
    EXPECT_EQ(Run->SpeedLimit, 0);
    EXPECT_EQ(Copier->UseBufSize, 1024);
}

// Reports of a few bytes each, whose waits are below a millisecond: the copier's clock keeps what
// each was due, so together they wait as long as their bytes need.
TEST_F(BandwidthTest, ChargesBelowAMillisecondAddUp) {
    Copier->PrevPosition = 0;
    Copier->PaceTime = 0;
    Copier->Sleeps.clear();
    for (int i = 1; i <= 100; ++i) Copier->UpdateTotalBytes(i * 1000, 10 * kMiBytes, 0, true, false);
    int64_t slept = 0;
    for (const int32_t ms : Copier->Sleeps) slept += ms;
    // 100,000 bytes at 1 MiB/s: 95.4 ms.
    EXPECT_GE(slept, 94);
    EXPECT_LE(slept, 96);
}

// An abort ends the wait after the slice it happens in; the measurement is still taken.
TEST_F(BandwidthTest, AbortEndsTheWaitAfterOneSlice) {
    Copier->OnSleep = [this] { Run->FullAbort = -1; };
    Report(5 * kMiBytes, true, false);
    EXPECT_EQ(Copier->Sleeps, QList<int32_t>{100});
    EXPECT_EQ(Run->PrevTime.load(), Copier->Now.load());
    EXPECT_EQ(Copier->PrevPosition, 5 * kMiBytes);
}

// While a ZIP package is uploaded a report only refreshes the elapsed time.
TEST_F(BandwidthTest, PackageUploadOnlyShowsTheElapsedTime) {
    Run->CurrentlyUploadingZIPPackage = true;
    Run->StartedCopyingTime = Copier->Now - 65.0 / 86400;
    Report(5 * kMiBytes, true, false);
    EXPECT_EQ(Run->ETAs, QStringList{QStringLiteral("Elapsed: 00:01:05")});
    EXPECT_TRUE(Copier->Sleeps.isEmpty());
    EXPECT_TRUE(Run->TotalProgress.isEmpty());
    EXPECT_EQ(Copier->PrevPosition, 0);
}

TEST_F(BandwidthTest, ResetProgressDataStartsAnItemClean) {
    Copier->Stage = 2;
    Copier->NumStages = 3;
    Copier->SetPosition(500);
    Copier->Total = 900;
    Copier->PositionRelatesToTotal = 800;
    Copier->PositionBase = 5;
    Copier->AddToMultiStageProgress1 = 6;
    Copier->AddToMultiStageProgress2 = 7;
    Copier->UnzipPart = 2;
    Copier->ResetProgressData();
    EXPECT_EQ(Copier->Stage.load(), 0);
    EXPECT_EQ(Copier->NumStages.load(), 1);
    EXPECT_EQ(Copier->Position(), 0);
    EXPECT_EQ(Copier->Total.load(), 0);
    EXPECT_EQ(Copier->PositionRelatesToTotal.load(), 0);
    EXPECT_EQ(Copier->PositionBase + Copier->AddToMultiStageProgress1 + Copier->AddToMultiStageProgress2, 0);
    EXPECT_EQ(Copier->UnzipPart, 0);
}

}  // namespace

}  // namespace copy_progress_test
