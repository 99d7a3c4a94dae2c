// Retries: the errors no waiting cures, a source that cannot be opened for a while, reads retried
// after the file was opened again, and the resume point after a write error. The copier's waits
// pass on the test's clock.
#include "copy_test_support.h"

#include "copy/copy_log_lines.h"
#include "profile/logging_options.h"

#include <vector>

namespace retries_test {

namespace {

constexpr int64_t kMiB = 1048576;

// "With Timing Info" for the copy engine's waiting and retrying lines.
struct TTimingInfo {
    // Replaces the whole global value and puts the old one back in the destructor. That also
    // happens when an ASSERT leaves the test early, so the setting does not reach other tests.
    TTimingInfo() : Saved(LoggingOptions.load()) { LoggingOptions = logWithTimingInfo; }
    ~TTimingInfo() { LoggingOptions = Saved; }
    uint32_t Saved;
};

int Occurrences(const QString& Text, const QString& Part) { return int(Text.count(Part)); }

// Some tests run a whole copy and others call a single step of the copier, with faults injected
// into the file calls. Waiting is measured by the copier's recorded sleeps or its clock, so
// minutes of waiting cost no real time.
class RetriesTest : public CopyFlowTest {
protected:
    // Uses EXPECT because a failing ASSERT cannot return a value. The caller therefore gets the
    // file object even when opening it failed, and owns it.
    std::unique_ptr<tWinFile64> OpenFile(const QString& Name, bool ForWriting) {
        auto file = NewWinFile64();
        file->Name = Name;
        EXPECT_TRUE(ForWriting ? file->OpenForWriting() : file->OpenForReading(false)) << Name.toStdString();
        return file;
    }
};

TEST_F(RetriesTest, ErrorIsPermanentForWhatNoWaitingCures) {
    const QString inFolder = Path(QStringLiteral("left/gone.dat"));
    auto file = NewWinFile64();
    // These codes are permanent with or without a file at hand; the state of the folder makes no
    // difference to them.
    for (const int64_t code : {5, 32, 33, 108, 14, 39, 112, 87, 23, 123}) {
        EXPECT_TRUE(TFileCopyClass::ErrorIsPermanent(nullptr, code)) << code;
        file->Name = inFolder;
        EXPECT_TRUE(TFileCopyClass::ErrorIsPermanent(file.get(), code)) << code;
    }
    // The last two values have 5 and 2 in their lower 32 bits. They must not be taken for these
    // codes, so the comparison has to use all 64 bits.
    for (const int64_t code : {0LL, 1LL, 21LL, 53LL, 59LL, 121LL, 1117LL, 1231LL, 0x100000005LL, 0x200000002LL}) {
        EXPECT_FALSE(TFileCopyClass::ErrorIsPermanent(nullptr, code)) << code;
        EXPECT_FALSE(TFileCopyClass::ErrorIsPermanent(file.get(), code)) << code;
    }

    struct Case {
        const char* what;
        int64_t code;
        QString path;
        bool permanent;
    };
    // For "not found" codes the folders decide. Code 2 is permanent if the file's folder exists,
    // code 3 if the folder above that one does. If neither is there, the whole volume may be away
    // for a while and waiting can help.
    const Case cases[] = {
        {"file missing, folder there", 2, inFolder, true},
        {"folder missing", 2, Path(QStringLiteral("missing/gone.dat")), false},
        {"folder missing, the one above there", 3, Path(QStringLiteral("missing/deeper/gone.dat")), true},
        {"nothing on the way but the root", 3, QStringLiteral("/qv-no-such-volume-4711/a/gone.dat"), false},
    };
    for (const Case& c : cases) {
        file->Name = c.path;
        EXPECT_EQ(TFileCopyClass::ErrorIsPermanent(file.get(), c.code), c.permanent) << c.what;
        // Without a file there is no path to examine, and both codes count as permanent.
        EXPECT_TRUE(TFileCopyClass::ErrorIsPermanent(nullptr, c.code)) << c.what << ", no file";
    }
}

// A share that is unreachable for a while: the opening is retried every 5 seconds and the copy
// goes on; beyond the waiting time an unattended run gives up with the code.
TEST_F(RetriesTest, SourceThatCannotBeOpenedIsWaitedForThenGivenUp) {
    const TTimingInfo timing;
    Run->TolerateDisconnections = true;
    Run->WaitMinutes = 1;
    MakeSource(3 * kMiB + 7);
    // The expected code and text are derived from the same errno value that is injected, so the
    // log line and the return value can be compared exactly.
    const int networkDown = WindowsErrorFromErrno(ENETDOWN);
    const QString text = SystemMessage(networkDown);
    const int descriptors = OpenDescriptorCount();

    // Three failing openings cost three waits of 5 seconds, and the fourth attempt succeeds. The
    // waiting line must still appear only once in the log.
    fileapi::AddTestSeamRule(SeamRule(fileapi::TSeamOp::Open, QStringLiteral("left/file.dat"), ENETDOWN, 3));
    TDateTime start = Copier->Now;
    ASSERT_EQ(Copier->Copy(Source, Dest), 0);
    EXPECT_EQ(ReadTestFile(Dest), ReadTestFile(Source));
    EXPECT_NEAR(Copier->SecondsSince(start), 15, 0.01) << "three rounds of 5 seconds";
    const QString log = LogText();
    EXPECT_EQ(Occurrences(log, QStringLiteral("Opening error, Waiting and retrying(") + text + u')'), 1) << "once per waiting period";
    EXPECT_TRUE(log.contains(QStringLiteral("Continuing successfully: ") + Source));
    EXPECT_EQ(OpenDescriptorCount(), descriptors);

    fileapi::ClearTestSeam();
    // The first copy succeeded, so its result has to go; otherwise the later check that no
    // destination exists would fail for the wrong reason.
    QFile::remove(Dest);
    Run->RunningUnattended = true;
    fileapi::AddTestSeamRule(SeamRule(fileapi::TSeamOp::Open, QStringLiteral("left/file.dat"), ENETDOWN, -1));
    start = Copier->Now;
    EXPECT_EQ(Copier->Copy(Source, Dest), networkDown);
    // The limit is one minute and the waits come in steps of 5 seconds. The run gives up in the
    // first round beyond 60 seconds, so the upper bound leaves room for just one more step, to 65.
    EXPECT_GT(Copier->SecondsSince(start), 60);
    EXPECT_LT(Copier->SecondsSince(start), 66);
    EXPECT_EQ(Copier->ErrorWas, ewSource);
    EXPECT_FALSE(TestFileExists(Dest));
    EXPECT_TRUE(WorkingFiles(Path(QStringLiteral("right"))).isEmpty());
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

// Errors that no waiting cures end at once, whatever the profile tolerates; "Wait" alone waits
// only while the file is not open.
TEST_F(RetriesTest, WaitingIsForErrorsThatMayPassAndWithinTheProfilesRules) {
    Run->TolerateDisconnections = true;
    Run->WaitMinutes = 10;
    for (const int64_t code : {5, 32, 39, 112}) {
        // True means that the loop is over, whether by success or by giving up; the code left in
        // RetryLoopErrorCode tells which. No sleep may have been recorded for these codes, even
        // with ten minutes allowed.
        EXPECT_TRUE(Copier->EndOfRetryLoop(nullptr, false, code, false, QStringLiteral("Opening error"))) << code;
        EXPECT_EQ(Copier->RetryLoopErrorCode, code);
        EXPECT_EQ(GetLastOSError(), code);
    }
    EXPECT_TRUE(Copier->Sleeps.isEmpty());

    struct Case {
        const char* what;
        bool tolerate, wait, fileOpen;
        bool waits;
    };
    const Case cases[] = {
        {"tolerating disconnections", true, false, false, true},
        {"waiting for access, file not open", false, true, false, true},
        {"waiting for access, file open", false, true, true, false},
        {"neither", false, false, false, false},
    };
    // An unattended run has nobody to ask, so each case shows the decision that follows from the
    // settings alone.
    Run->RunningUnattended = true;
    const QString name = Path(QStringLiteral("left/open.dat"));
    WriteTestFile(name, "x");
    for (const Case& c : cases) {
        Run->TolerateDisconnections = c.tolerate;
        Run->Wait = c.wait;
        // Zero means that no waiting period is running. The copier is shared by the cases, so a
        // period left over from one would count against the next.
        Copier->FileSpecificWaitBegin = 0;
        Copier->Sleeps.clear();
        std::unique_ptr<tWinFile64> file = c.fileOpen ? OpenFile(name, false) : NewWinFile64();
        file->Name = name;
        const bool ended = Copier->EndOfRetryLoop(file.get(), false, oserr::NetworkBusy, false, QStringLiteral("Opening error"));
        EXPECT_EQ(!ended, c.waits) << c.what;
        EXPECT_EQ(Copier->SleptMs(), c.waits ? 5000 : 0) << c.what;
        if (c.waits) {
            // The next success ends the waiting period.
            EXPECT_TRUE(Copier->EndOfRetryLoop(file.get(), true, 0, false, QString()));
            EXPECT_EQ(Copier->FileSpecificWaitBegin, 0);
        }
    }
}

// A source that is deleted while it is waited for ends the waiting at once with 2.
TEST_F(RetriesTest, SourceDeletedWhileWaitingEndsTheWaiting) {
    Run->TolerateDisconnections = true;
    Run->WaitMinutes = 10;
    const QString name = Path(QStringLiteral("left/vanishing.dat"));
    WriteTestFile(name, "x");
    const int descriptors = OpenDescriptorCount();
    {
        auto file = OpenFile(name, false);
        // Deletes the file during the first wait, so the loss can only be noticed after it: one
        // sleep of 5 seconds is expected, and then the end despite the ten minutes allowed.
        Copier->OnSleep = [&] { QFile::remove(name); };
        EXPECT_TRUE(Copier->EndOfRetryLoop(file.get(), false, oserr::NetworkBusy, false, QStringLiteral("Error getting size")));
        EXPECT_EQ(Copier->RetryLoopErrorCode, oserr::FileNotFound);
        EXPECT_EQ(Copier->SleptMs(), 5000);
        // The file must already be closed when the loop gives up. The enclosing block then
        // destroys the object before the descriptors are counted.
        EXPECT_FALSE(file->isOpen());
    }
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

// The reads that find the append point are the copy's reads too: a failure of either file is
// waited out, the file opened again as it was, and the copy continues where it stopped.
TEST_F(RetriesTest, TheReadsOfAnAppendAreRetried) {
    const QByteArray source = TestPattern(8 * kMiB, 's');
    const QString from = Path(QStringLiteral("left/big.dat"));
    const QString to = Path(QStringLiteral("right/big.dat"));
    WriteTestFile(from, source);
    Run->TolerateDisconnections = true;
    Run->WaitMinutes = 1;
    for (const QString& failing : {QStringLiteral("left/big.dat"), QStringLiteral("right/big.dat")}) {
        // The destination has 100 bytes beyond the sixth MiB. Appending starts at the whole block
        // below, 6 MiB, so those 100 bytes are written again.
        WriteTestFile(to, source.left(6 * kMiB + 100));
        Copier->Sleeps.clear();
        // Sets by hand what the append step needs: both files open, the destination's name, the
        // append flag and the buffer.
        Copier->Src = OpenFile(from, false);
        Copier->Dst = OpenFile(to, true);
        Copier->Dest = to;
        Copier->AppendThisFile = true;
        Copier->AllocateBuffer();
        fileapi::AddTestSeamRule(SeamRule(fileapi::TSeamOp::Read, failing, EIO, 1));
        int64_t error = 0;
        EXPECT_TRUE(Copier->AppendIfPossible(error)) << failing.toStdString();
        fileapi::ClearTestSeam();
        EXPECT_TRUE(Copier->AppendThisFile) << failing.toStdString();
        EXPECT_EQ(Copier->AppendedFrom, 6 * kMiB) << failing.toStdString();
        EXPECT_EQ(Copier->SleptMs(), 5000) << failing.toStdString();
        // The buffer already holds the source block that starts at the append point, and
        // InitialRead its length, so the copy can go on writing without reading it again.
        EXPECT_EQ(QByteArray(static_cast<const char*>(Copier->Buffer.Data()), int(Copier->InitialRead)),
                  source.mid(6 * kMiB, Copier->InitialRead));
        Copier->Src->Close();
        Copier->Dst->Close();
    }
}

// A read that fails is waited out and the file opened again; the first ten questions of an
// attended run default to retrying, the eleventh to giving up; unattended runs give up at once.
TEST_F(RetriesTest, FailedReadsAreRetriedAfterReopeningTheFile) {
    const TTimingInfo timing;
    const QString name = Path(QStringLiteral("left/read.dat"));
    WriteTestFile(name, TestPattern(300000, 'r'));
    const int descriptors = OpenDescriptorCount();
    std::vector<char> buffer(65536);
    {
        Run->TolerateDisconnections = true;
        Run->WaitMinutes = 1;
        auto file = OpenFile(name, false);
        // Two failing reads cost two waits, 10000 ms together. The read starts at 65536 and must
        // return the second block of the pattern; a reopened file read from its beginning would
        // return the first.
        fileapi::AddTestSeamRule(SeamRule(fileapi::TSeamOp::Read, QStringLiteral("read.dat"), EIO, 2));
        EXPECT_EQ(Copier->ReadWithRetries(file.get(), buffer.data(), 65536, 65536, false, false, false), 65536);
        EXPECT_EQ(QByteArray(buffer.data(), 65536), TestPattern(300000, 'r').mid(65536, 65536));
        EXPECT_EQ(Copier->SleptMs(), 10000);
        EXPECT_EQ(Copier->PrevPosition, 65536) << "charged from the read's position after the reopen";
        const QString log = LogText();
        EXPECT_EQ(Occurrences(log, QStringLiteral("Read error, Waiting and retrying (1117: ")), 1)
            << "only while the read's first failure is waited for";
        EXPECT_TRUE(log.contains(QStringLiteral("Continuing successfully")));
    }
    fileapi::ClearTestSeam();
    {
        // Without tolerated disconnections an attended run is asked after each failure. Ten
        // answers mean ten waits of 5 seconds; the eleventh ends the read.
        Run->TolerateDisconnections = false;
        Copier->Sleeps.clear();
        auto file = OpenFile(name, false);
        fileapi::AddTestSeamRule(SeamRule(fileapi::TSeamOp::Read, QStringLiteral("read.dat"), EIO, -1));
        EXPECT_LT(Copier->ReadWithRetries(file.get(), buffer.data(), 0, 65536, false, false, false), 1);
        EXPECT_EQ(file->ErrorCode, oserr::IoDevice);
        EXPECT_EQ(GetLastOSError(), oserr::IoDevice);
        EXPECT_EQ(Copier->SleptMs(), 10 * 5000) << "ten questions answered with their default, retry";

        Run->RunningUnattended = true;
        Copier->Sleeps.clear();
        // A new file object is used, so the error code checked below comes from this read and not
        // from the one before. The rule that fails every read is still in force.
        file = OpenFile(name, false);
        EXPECT_LT(Copier->ReadWithRetries(file.get(), buffer.data(), 0, 65536, false, false, false), 1);
        EXPECT_EQ(file->ErrorCode, oserr::IoDevice);
        EXPECT_TRUE(Copier->Sleeps.isEmpty());
    }
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

// One row for FindResumePoint. Positions are in bytes; the resume position falls on a whole block
// of 1 MiB, and destReads fixes how much comparing that may cost.
struct ResumeCase {
    const char* what;
    int64_t destSize;      // bytes of the source at the destination
    int64_t differsAt;     // a destination byte changed here (-1: none)
    int64_t position;      // where the write failed
    int64_t expected;      // the resume position
    int destReads;         // blocks read from the destination
};

TEST_F(RetriesTest, ResumePointIsTheLastPositionWhereBothFilesMatch) {
    const QByteArray source = TestPattern(12 * kMiB, 's');
    WriteTestFile(Source, source);
    // If 10 MiB match, six blocks are compared and the position stays. A changed byte in the block
    // at 6 MiB moves it back to the start of that block and costs four more reads. A destination
    // of 3 MiB and 10 bytes limits it to 3 MiB, whatever position was asked for.
    const ResumeCase cases[] = {
        {"all of 10 MiB match: blocks 4 to 10 MiB are compared", 10 * kMiB, -1, 10 * kMiB, 10 * kMiB, 6},
        {"the block at 6 MiB differs", 10 * kMiB, 6 * kMiB + 5, 10 * kMiB, 6 * kMiB, 10},
        {"the destination is shorter than the position", 3 * kMiB + 10, -1, 10 * kMiB, 3 * kMiB, 3},
        {"at most one block is taken without comparing", kMiB + 100, -1, 10 * kMiB, kMiB, 0},
        {"the first block differs", 4 * kMiB, 10, 4 * kMiB, 0, 4},
    };
    std::vector<char> buffer(kMiB);
    for (const ResumeCase& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray dest = source.left(c.destSize);
        if (c.differsAt >= 0) dest[qsizetype(c.differsAt)] = char(dest.at(qsizetype(c.differsAt)) ^ 0x5A);
        WriteTestFile(Dest, dest);
        auto src = OpenFile(Source, false);
        auto dst = OpenFile(Dest, true);
        // Clearing drops the counter of the round before, and setting the new one after both files
        // are open limits it to the reads of the search.
        fileapi::ClearTestSeam();
        const int reads = CountSeamCalls(fileapi::TSeamOp::Read, QStringLiteral("right/file.dat"));
        // The call takes the failed position in this variable and replaces it with the resume
        // point, so each round needs its own copy.
        int64_t position = c.position;
        ASSERT_TRUE(Copier->FindResumePoint(src.get(), dst.get(), position, buffer.data(), int32_t(kMiB)));
        EXPECT_EQ(position, c.expected);
        EXPECT_EQ(fileapi::TestSeamHits(reads), c.destReads);
    }
}

}  // namespace

}  // namespace retries_test
