// The own copy loop on real files: write errors resumed, given up or taken to a new volume
// without losing the old destination, sources that change while they are copied, unbuffered
// copies, combined writes and the bandwidth limit. Errors are injected through the file layer's
// test seam; the copier's waits pass on the test's clock.
#include "copy_test_support.h"

#include "copy/copy_log_lines.h"
#include "filesystem/display_texts.h"
#include "foundation/long_path.h"
#include "profile/logging_options.h"

#include <QDateTime>
#include <sys/stat.h>

namespace own_copy_loop_test {

namespace {

constexpr int64_t kMiB = 1048576;
const QString kWorkingFile = QStringLiteral("right/file.dat.$0$");

class OwnLoopTest : public CopyFlowTest {
protected:
    void SetUp() override {
        CopyFlowTest::SetUp();
        Run->UseWindowsAPIForProfile = false;
        Copier->BufSize = kMiB;
    }
    // An old destination with a time of its own.
    void MakeOldDestination(const QByteArray& Content) {
        WriteTestFile(Dest, Content);
        QFile f(Dest);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime(QDate(2019, 1, 2), QTime(3, 4, 5), Qt::UTC), QFileDevice::FileModificationTime));
        OldDestTime = ModificationTime(Dest);
    }
    void ExpectOldDestination(const QByteArray& Content) {
        EXPECT_EQ(ReadTestFile(Dest), Content);
        EXPECT_EQ(ModificationTime(Dest), OldDestTime);
        EXPECT_TRUE(WorkingFiles(Path(QStringLiteral("right"))).isEmpty());
    }
    TFileTime OldDestTime = 0;
};

// The 11th block's write fails once: the destination is read back from 4 to 10 MiB, found equal,
// and the copy goes on at 10 MiB; the run's write error counter is 0 again with the next block.
TEST_F(OwnLoopTest, WriteErrorResumesAtTheLastPositionThatMatchesTheSource) {
    LoggingOptions = logWithTimingInfo;
    Run->TolerateDisconnections = true;
    Run->WaitMinutes = 1;
    Run->FileWritingErrors = 3;
    MakeSource(20 * kMiB);
    const int descriptors = OpenDescriptorCount();
    fileapi::AddTestSeamRule(SeamRule(fileapi::TSeamOp::Write, kWorkingFile, EIO, 1, 10));
    const int writes = CountSeamCalls(fileapi::TSeamOp::Write, kWorkingFile);
    const int destReads = CountSeamCalls(fileapi::TSeamOp::Read, kWorkingFile);
    const int sourceReads = CountSeamCalls(fileapi::TSeamOp::Read, QStringLiteral("left/file.dat"));
    const int64_t result = Copier->Copy(Source, Dest);
    LoggingOptions = 0;
    ASSERT_EQ(result, 0);
    EXPECT_EQ(ReadTestFile(Dest), ReadTestFile(Source));
    EXPECT_EQ(fileapi::TestSeamHits(destReads), 6) << "the blocks from 4 to 10 MiB";
    EXPECT_EQ(fileapi::TestSeamHits(writes), 20) << "every block written once";
    EXPECT_EQ(fileapi::TestSeamHits(sourceReads), 20 + 6 + 1) << "resumed at 10 MiB, where the failed block is read again";
    EXPECT_EQ(Copier->SleptMs(), 5000);
    EXPECT_EQ(Run->FileWritingErrors.load(), 0);
    const QString log = LogText();
    EXPECT_TRUE(log.contains(QStringLiteral(": error writing to ") + Dest));
    EXPECT_TRUE(log.contains(QStringLiteral("Resuming at  ") + SizeToStr(QString(), 10 * kMiB)));
    EXPECT_TRUE(WorkingFiles(Path(QStringLiteral("right"))).isEmpty());
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

// A full disk is not waited for: an unattended run skips the file at once, and only the working
// file goes.
TEST_F(OwnLoopTest, DiskFullSkipsTheFileAndKeepsTheOldDestination) {
    Run->RunningUnattended = true;
    Run->TolerateDisconnections = true;
    Run->WaitMinutes = 5;
    MakeSource(3 * kMiB);
    MakeOldDestination("the old destination");
    fileapi::AddTestSeamRule(SeamRule(fileapi::TSeamOp::Write, kWorkingFile, ENOSPC, -1));
    EXPECT_EQ(Copier->Copy(Source, Dest), oserr::DiskFull);
    EXPECT_EQ(Copier->OurSpecialErrorReport, QStringLiteral("writing problems (full?)"));
    EXPECT_EQ(Copier->ErrorWas, ewDestination);
    EXPECT_TRUE(Copier->Sleeps.isEmpty());
    EXPECT_EQ(Run->FileWritingErrors.load(), 1);
    const QString log = LogText();
    EXPECT_TRUE(log.contains(QStringLiteral("error writing to ") + Dest + QStringLiteral("\r\n") +
                             SystemMessage(oserr::DiskFull) + QStringLiteral(" - skipping this file")));
    ExpectOldDestination("the old destination");

    // More failed files than an unattended run allows stop the run.
    Run->MaxUnattendedErrors = 1;
    EXPECT_EQ(Copier->Copy(Source, Dest), oserr::DiskFull);
    EXPECT_EQ(Copier->OurSpecialErrorReport, QStringLiteral("ABORTED DUE TO WRITING PROBLEMS (disk full?)"));
    EXPECT_TRUE(Run->Failed);
    ExpectOldDestination("the old destination");
}

// Writes that keep failing are retried every 5 seconds for the profile's minutes after the first
// failure, then given up; an append into the destination itself is cut back to what it was.
TEST_F(OwnLoopTest, WriteErrorsBeyondTheWaitingTimeGiveUpAndCutAnAppendBack) {
    Run->RunningUnattended = true;
    Run->TolerateDisconnections = true;
    Run->WaitMinutes = 1;
    Run->AlwaysAppend = true;
    MakeSource(12 * kMiB);
    const QByteArray old = ReadTestFile(Source).left(7 * kMiB + 300);
    MakeOldDestination(old);
    fileapi::AddTestSeamRule(SeamRule(fileapi::TSeamOp::Write, QStringLiteral("right/file.dat"), EIO, -1, 2));
    const TDateTime start = Copier->Now;
    EXPECT_EQ(Copier->Copy(Source, Dest), oserr::IoDevice);
    EXPECT_GT(Copier->SecondsSince(start), 60);
    EXPECT_LT(Copier->SecondsSince(start), 66);
    EXPECT_EQ(Copier->OurSpecialErrorReport, QStringLiteral("writing problems (full?)"));
    EXPECT_TRUE(LogText().contains(QStringLiteral("Appending from ")));
    ExpectOldDestination(old);
}

// An append into the destination itself that is stopped, whose source cannot be read to the end,
// or whose source ends at the append point, leaves the destination as it was before the append.
TEST_F(OwnLoopTest, StoppedAppendLeavesTheDestinationAsItWas) {
    enum TWhat { Aborted, SourceCut, SourceEndsAtTheAppendPoint };
    struct Case {
        const char* what;
        TWhat how;
        int64_t result;
    };
    const Case cases[] = {
        {"aborted", Aborted, rcAborted},
        {"source cut", SourceCut, rcSourceLockedOrShrunk},
        {"source ends at the append point", SourceEndsAtTheAppendPoint, rcSourceLockedOrShrunk},
    };
    Run->RunningUnattended = true;
    Run->AlwaysAppend = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fileapi::ClearTestSeam();
        Run->FullAbort = 0;
        Run->Aborted = 0;
        MakeSource(12 * kMiB);
        const QByteArray old = ReadTestFile(Source).left(6 * kMiB + 10);
        MakeOldDestination(old);
        const QString source = QStringLiteral("left/file.dat");
        if (c.how == Aborted)
            Run->OnFileProgress = [this](int64_t position, int64_t) {
                if (position >= 8 * kMiB) Run->FullAbort = -1;
            };
        else if (c.how == SourceCut)
            fileapi::AddTestSeamRule(SeamRule(fileapi::TSeamOp::Read, source, 0, 1, 2, -4 * kMiB));
        else  // cut to 6 MiB once the 5 MiB before the append point were compared
            fileapi::AddTestSeamRule(SeamRule(fileapi::TSeamOp::Read, source, 0, 1, 0, -6 * kMiB));
        EXPECT_EQ(Copier->Copy(Source, Dest), c.result);
        if (c.result == rcSourceLockedOrShrunk) {
            EXPECT_EQ(Copier->ErrorWas, ewSource);
        }
        ExpectOldDestination(old);
        Run->OnFileProgress = nullptr;
    }
    Run->FullAbort = 0;
    Run->Aborted = 0;
}

// A source cut below the copied position gives 32 and the read error line; one that grew and was
// cut again within a second gives no identical copy and 32 as well; one that only grew is copied
// to its new end. The old destination stays in both failures.
TEST_F(OwnLoopTest, SourceChangingWhileItIsCopied) {
    struct Case {
        const char* what;
        int64_t size;
        int64_t growBy;   // after the first read
        int64_t cutBy;    // after the read that follows
        int64_t result;
        const char* logged;
    };
    const Case cases[] = {
        {"cut below the copied position", 3 * kMiB, 0, 0, rcSourceLockedOrShrunk, "Read error at position"},
        {"grew, then cut below what was copied", 3 * kMiB / 2, kMiB / 2, 3 * kMiB / 2, rcSourceLockedOrShrunk,
         "Bytes have been copied. The copy is not identical."},
        {"grew only", 3 * kMiB / 2, kMiB / 2, 0, 0, "(this is not an error)"},
    };
    Run->RunningUnattended = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fileapi::ClearTestSeam();
        MakeSource(c.size);
        MakeOldDestination("the old destination");
        if (c.growBy == 0) {
            fileapi::AddTestSeamRule(SeamRule(fileapi::TSeamOp::Read, QStringLiteral("left/file.dat"), 0, 1, 0, -2 * kMiB));
        } else {
            fileapi::AddTestSeamRule(SeamRule(fileapi::TSeamOp::Read, QStringLiteral("left/file.dat"), 0, 1, 0, c.growBy));
            if (c.cutBy != 0)
                fileapi::AddTestSeamRule(SeamRule(fileapi::TSeamOp::Read, QStringLiteral("left/file.dat"), 0, 1, 0, -c.cutBy));
        }
        EXPECT_EQ(Copier->Copy(Source, Dest), c.result);
        EXPECT_TRUE(LogText().contains(QString::fromLatin1(c.logged)));
        if (c.result == 0) {
            EXPECT_EQ(GetLongFileSize(Dest), c.size + c.growBy);
            EXPECT_EQ(ReadTestFile(Dest), ReadTestFile(Source));
        } else {
            EXPECT_EQ(Copier->ErrorWas, ewSource);
            ExpectOldDestination("the old destination");
        }
    }
}

// Unbuffered writes go out in whole units: the padded end is cut back to the exact size, also when
// the source grew before its last block was read (the copy is then made once more, of what the
// source has become).
TEST_F(OwnLoopTest, UnbufferedCopyEndsWithTheExactSize) {
    struct Case {
        const char* what;
        int64_t growBy;
    };
    const Case cases[] = {{"as listed", 0}, {"grown by 50 bytes before the last read", 50}};
    Run->BypassOSFileBuffering = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fileapi::ClearTestSeam();
        Copier->BufSize = 65536;
        MakeSource(1000001);
        // 16 blocks of 64 KiB: the growth follows the 15th read.
        if (c.growBy != 0)
            fileapi::AddTestSeamRule(SeamRule(fileapi::TSeamOp::Read, QStringLiteral("left/file.dat"), 0, 1, 14, c.growBy));
        const int opens = CountSeamCalls(fileapi::TSeamOp::Open, QStringLiteral(".incomplete"));
        ASSERT_EQ(Copier->Copy(Source, Dest), 0);
        EXPECT_EQ(fileapi::TestSeamHits(opens), c.growBy != 0 ? 3 : 2)
            << "created (again after the change), then opened again buffered to cut the padding";
        EXPECT_EQ(LogText().contains(QStringLiteral("The source changed while it was copied")), c.growBy != 0);
        EXPECT_EQ(GetLongFileSize(Dest), 1000001 + c.growBy);
        EXPECT_EQ(ReadTestFile(Dest), ReadTestFile(Source));
        EXPECT_TRUE(WorkingFiles(Path(QStringLiteral("right"))).isEmpty());
        EXPECT_FALSE(LogText().contains(QStringLiteral("unbuffered file")));
    }
}

// Blocks smaller than the ideal size are read through a cache and written combined, up to the
// ideal size, also when the profile's speed limit is on at a value that is no limit.
TEST_F(OwnLoopTest, SmallBlocksAreWrittenCombined) {
    struct Case {
        const char* what;
        bool limitOn;
        double limit;
    };
    const Case cases[] = {{"no speed limit", false, 1}, {"a limit of 5,000,000 MiB/s", true, 5000000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fileapi::ClearTestSeam();
        Run->SpeedLimitActive = c.limitOn;
        Run->SpeedLimit = c.limit;
        Copier->BufSize = 65536;
        Copier->IdealBufSize = kMiB;
        MakeSource(5 * kMiB + 123);
        const int writes = CountSeamCalls(fileapi::TSeamOp::Write, kWorkingFile);
        const int reads = CountSeamCalls(fileapi::TSeamOp::Read, QStringLiteral("left/file.dat"));
        ASSERT_EQ(Copier->Copy(Source, Dest), 0);
        EXPECT_EQ(ReadTestFile(Dest), ReadTestFile(Source));
        EXPECT_EQ(fileapi::TestSeamHits(writes), 6);
        EXPECT_LE(fileapi::TestSeamHits(reads), 8);
    }
}

// With a limit of 1 MiB per second a 10 MiB copy takes at least 9 seconds; blocks never hold
// more than one second's worth.
TEST_F(OwnLoopTest, SpeedLimitHoldsTheCopyToTheLimit) {
    Run->SpeedLimitActive = true;
    Run->SpeedLimit = 1;
    MakeSource(10 * kMiB);
    Run->PrevTime = Copier->Now.load();
    const TDateTime start = Copier->Now;
    ASSERT_EQ(Copier->Copy(Source, Dest), 0);
    EXPECT_EQ(ReadTestFile(Dest), ReadTestFile(Source));
    EXPECT_GE(Copier->SecondsSince(start), 9.0);
    EXPECT_LE(Copier->SecondsSince(start), 11.0);
    EXPECT_LE(Copier->UseBufSize, kMiB);
}

// The system's copy is held to the limit as well, also after a larger file ended at a later
// position.
TEST_F(OwnLoopTest, SpeedLimitHoldsTheSystemsCopyFromTheFilesStart) {
    Run->UseWindowsAPIForProfile = true;
    Run->SpeedLimitActive = true;
    Run->SpeedLimit = 1;
    MakeSource(4 * kMiB);
    Copier->PrevPosition = 10 * kMiB;
    Run->PrevTime = Copier->Now.load();
    const TDateTime start = Copier->Now;
    ASSERT_EQ(Copier->Copy(Source, Dest), 0);
    EXPECT_EQ(ReadTestFile(Dest), ReadTestFile(Source));
    EXPECT_GE(Copier->SecondsSince(start), 3.0);
}

// A medium that refuses writing, and a destination folder that cannot be made: the unattended
// run reports them without touching anything.
TEST_F(OwnLoopTest, DestinationThatCannotBeCreated) {
    Run->RunningUnattended = true;
    MakeSource(100000);
    fileapi::AddTestSeamRule(SeamRule(fileapi::TSeamOp::Open, kWorkingFile, EROFS, -1));
    EXPECT_EQ(Copier->Copy(Source, Dest), oserr::WriteProtect);
    EXPECT_TRUE(LogText().contains(QStringLiteral("Write protection error, file ") + Dest));
    EXPECT_EQ(Copier->ErrorWas, ewDestination);
    EXPECT_FALSE(TestFileExists(Dest));

    fileapi::ClearTestSeam();
    WriteTestFile(Path(QStringLiteral("blocker")), "a file where a folder should be");
    const QString below = Path(QStringLiteral("blocker/sub/file.dat"));
    EXPECT_NE(Copier->Copy(Source, below), 0);
    EXPECT_EQ(Copier->OurSpecialErrorReport, QStringLiteral("Error creating folder on the destination volume."));
    EXPECT_TRUE(LogText().contains(QStringLiteral("Creation error: ") + below));
    EXPECT_TRUE(Copier->DstError);
}

// "Try again after I insert new disk", answered by the run's thread for a copier in its own
// thread: the partial file goes, the old destination stays until the new copy replaces it, and
// the copy starts again from its beginning under the same working name.
TEST_F(OwnLoopTest, NewVolumeChoiceStartsTheFileAgain) {
    struct Case {
        const char* what;
        bool autoResume;
        const char* workingName;
    };
    const Case cases[] = {
        {"working file", false, "right/file.dat.$0$"},
        {"automatic resume", true, ".incomplete"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fileapi::ClearTestSeam();
        Run->AutoResume = c.autoResume;
        Run->DestVolumeChanged = false;
        MakeSource(6 * kMiB);
        MakeOldDestination("the old destination");
        const QString working = QString::fromLatin1(c.workingName);
        fileapi::AddTestSeamRule(SeamRule(fileapi::TSeamOp::Write, working, EIO, 1, 3));
        const int writes = CountSeamCalls(fileapi::TSeamOp::Write, working);
        Copier->RunSeparateThread = true;
        ASSERT_EQ(CopyJob(*Copier, Copier->Folders, Copier->Renames, Copier->SourceDeletions, Source, Dest, true, false,
                          QStringLiteral("L->R"), nullptr),
                  rcHandedToCopierThread);
        QStringList warnings;
        QString choiceText;
        bool destinationKeptDuringChoice = false;
        ASSERT_TRUE(WaitUntil(
            [&] {
                const tCopierStates state = Copier->CopierState;
                if (state == csChoice) {
                    choiceText = Copier->CurrentWarning;
                    destinationKeptDuringChoice = ReadTestFile(Dest) == QByteArray("the old destination");
                    Copier->CurrentProblemHandlingCode = 2;
                } else if (state == csWarning) {
                    warnings.append(Copier->CurrentWarning);
                } else {
                    return state == csDone;
                }
                Copier->CopierState = csBusy;
                Copier->ContinueEvent->SetEvent();
                return false;
            },
            20000));
        EXPECT_EQ(Copier->ResultCode.load(), 0);
        EXPECT_TRUE(choiceText.startsWith(Dest + QStringLiteral("\r\n")));
        EXPECT_TRUE(choiceText.endsWith(QStringLiteral(" Error writing to the destination volume.")));
        EXPECT_TRUE(destinationKeptDuringChoice);
        EXPECT_EQ(warnings, QStringList{QStringLiteral("Please insert the new disk/volume now.")});
        EXPECT_TRUE(Run->DestVolumeChanged);
        EXPECT_EQ(fileapi::TestSeamHits(writes), 3 + 6) << "three blocks, then all six again into the same name";
        EXPECT_EQ(ReadTestFile(Dest), ReadTestFile(Source));
        EXPECT_TRUE(WorkingFiles(Path(QStringLiteral("right"))).isEmpty());
        Copier->RunSeparateThread = false;
        Copier->EndThread();
        Copier->CopierState = csReady;
    }
    Run->AutoResume = false;
}

// A finished working copy that cannot take the destination's place leaves the old destination as
// it was: the plain working file goes, the ".incomplete" file of automatic resume stays complete,
// and the next run puts it in place without copying again.
TEST_F(OwnLoopTest, WorkingCopyThatCannotTakeItsPlaceLeavesTheDestination) {
    struct Case {
        const char* what;
        bool autoResume;
        const char* workingName;
    };
    const Case cases[] = {
        {"working file", false, ".$0$"},
        {"automatic resume", true, ".incomplete"},
    };
    Run->RunningUnattended = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fileapi::ClearTestSeam();
        Run->AutoResume = c.autoResume;
        MakeSource(3 * kMiB);
        MakeOldDestination("the old destination");
        const QString working = QString::fromLatin1(c.workingName);
        fileapi::AddTestSeamRule(SeamRule(fileapi::TSeamOp::Rename, working, EIO, -1));
        EXPECT_NE(Copier->Copy(Source, Dest), 0);
        EXPECT_EQ(ReadTestFile(Dest), QByteArray("the old destination"));
        EXPECT_EQ(ModificationTime(Dest), OldDestTime);
        const QStringList left = WorkingFiles(Path(QStringLiteral("right")));
        if (!c.autoResume) {
            EXPECT_TRUE(left.isEmpty());
            continue;
        }
        ASSERT_EQ(left.size(), 1);
        EXPECT_TRUE(left.first().endsWith(working));
        EXPECT_EQ(GetLongFileSize(Path(QStringLiteral("right/")) + left.first()), 3 * kMiB);
        fileapi::ClearTestSeam();
        const int sourceReads = CountSeamCalls(fileapi::TSeamOp::Read, QStringLiteral("left/file.dat"));
        EXPECT_EQ(Copier->Copy(Source, Dest), 0);
        EXPECT_EQ(ReadTestFile(Dest), ReadTestFile(Source));
        EXPECT_EQ(fileapi::TestSeamHits(sourceReads), 0) << "the complete working copy was put in place";
    }
    Run->AutoResume = false;
}

// A plain copy of a file of many blocks is left to the kernel: a sparse source arrives with its
// holes, takes the old destination's place with the source's time, and its progress reaches the
// end.
TEST_F(OwnLoopTest, SparseFileKeepsItsHoles) {
    MakeSource(0);
    {
        QFile f(Source);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.resize(40 * kMiB));
        for (const int64_t at : {int64_t(0), 25 * kMiB}) {
            ASSERT_TRUE(f.seek(at));
            ASSERT_EQ(f.write(TestPattern(65536, 'b')), 65536);
        }
        f.close();
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime(QDate(2021, 5, 4), QTime(10, 11, 12), Qt::UTC),
                                  QFileDevice::FileModificationTime));
    }
    MakeOldDestination("the old destination");
    int64_t furthest = 0;
    Run->OnFileProgress = [&](int64_t position, int64_t) { furthest = std::max(furthest, position); };
    ASSERT_EQ(Copier->Copy(Source, Dest), 0);
    EXPECT_TRUE(ReadTestFile(Dest) == ReadTestFile(Source));
    EXPECT_EQ(ModificationTime(Dest), ModificationTime(Source));
    struct stat src {}, dst {};
    ASSERT_EQ(::stat(QFile::encodeName(Source).constData(), &src), 0);
    ASSERT_EQ(::stat(QFile::encodeName(Dest).constData(), &dst), 0);
    EXPECT_LE(dst.st_blocks, src.st_blocks + 64) << "the holes were written as zeros";
    EXPECT_EQ(furthest, 40 * kMiB);
    EXPECT_TRUE(WorkingFiles(Path(QStringLiteral("right"))).isEmpty());
}

// An attended run on the GUI thread that gets no answer takes the default, "Don't retry this
// file": the file is given up and the old destination stays.
TEST_F(OwnLoopTest, WriteErrorWithoutWaitingAsksAndGivesUpByDefault) {
    MakeSource(3 * kMiB);
    MakeOldDestination("the old destination");
    fileapi::AddTestSeamRule(SeamRule(fileapi::TSeamOp::Write, kWorkingFile, EIO, -1, 1));
    EXPECT_EQ(Copier->Copy(Source, Dest), oserr::IoDevice);
    EXPECT_TRUE(Copier->Sleeps.isEmpty());
    EXPECT_EQ(Copier->OurSpecialErrorReport, QStringLiteral("writing problems (full?)"));
    ExpectOldDestination("the old destination");
}

}  // namespace

}  // namespace own_copy_loop_test
