/*
 * Exercises the steps that carry a source's write time and read-only bit over to a finished copy,
 * and the step that reads the source status beforehand. The fixture puts a real file on disk,
 * shifts its write time by a known amount and hands the copier a ready source status, so a test
 * can call one step without running a whole copy. Destination times are read back from the file
 * system, so a value that only reached the copier's memory would not pass.
 */
#include "copy_test_support.h"

#include "filesystem/temp_files.h"
#include "foundation/date_time.h"
#include "profile/logging_options.h"

#include <QDateTime>

namespace {

// File times count units of 100 nanoseconds, so ten million of them make one second.
constexpr TFileTime Second = 10000000;

TFileTime WriteTimeOf(const QString& Path) {
    TWin32FindDataW found;
    fileapi::GetFindData(Path, found);
    return found.ftLastWriteTime;
}

// 2024-01-15 10:00:00 UTC.
constexpr TFileTime SourceTime = 133497576000000000;

}  // namespace

class DestinationTimesTest : public CopyTest {
protected:
    // A copied destination whose write time is Offset seconds off the source's.
    void Prepare(int Offset) {
        const QString to = Path(QStringLiteral("dst.txt"));
        WriteTestFile(to, "data");
        // Must follow the write above, which would otherwise leave the current time on the file.
        // An Offset of 3 gives SourceTime + 30000000.
        ASSERT_TRUE(SetFileTimes(to, SourceTime + Offset * Second, 0, 0, false));
        // A new copier for each call keeps state such as SaveStat from reaching the next case.
        Copier = std::make_unique<TTestCopier>(Run.get());
        Copier->OrigStat = std::make_unique<tWinFile64Stat>();
        Copier->OrigStat->LastWriteTime = SourceTime;
        Copier->OrigStat->LastAccessTime = SourceTime;
        // Only the name is filled in; the fixture does not open this object.
        auto dst = NewWinFile64();
        dst->Name = to;
        Copier->Dst = std::move(dst);
        Copier->Dest = to;
    }
    std::unique_ptr<TTestCopier> Copier;
};

TEST_F(DestinationTimesTest, VerifyDestTimestamp_LeavesTwoSecondsAndCorrectsThree) {
    LoggingOptions.store(logTimestampDetails);
    struct Case {
        int Offset;
        bool Corrected;
    };
    for (const Case& c : {Case{2, false}, Case{-2, false}, Case{3, true}}) {
        Prepare(c.Offset);
        // The log keeps growing through the loop, so each case counts only the lines added since
        // this point.
        const int before = LogText().count(QStringLiteral("VerifyDestTimestamp, name="));
        Copier->VerifyDestTimestamp(true);
        // Offset -2 must stay at SourceTime - 20000000, while 3 must come back as exactly
        // SourceTime.
        const TFileTime expected = c.Corrected ? SourceTime : SourceTime + c.Offset * Second;
        EXPECT_EQ(WriteTimeOf(Copier->Dest), expected) << c.Offset;
        // A corrected time is verified once more.
        EXPECT_EQ(LogText().count(QStringLiteral("VerifyDestTimestamp, name=")) - before, c.Corrected ? 2 : 1)
            << c.Offset;
    }
    EXPECT_TRUE(LogText().contains(QStringLiteral("Times are different")));
    LoggingOptions.store(0);
}

TEST_F(DestinationTimesTest, SetDestTimesAndAttributes_MirrorsOrStampsTheCopysTime) {
    Prepare(100);
    Copier->OrigStat->Attr = FILE_ATTRIBUTE_READONLY;
    ASSERT_TRUE(Copier->SetDestTimesAndAttributes(true));
    EXPECT_EQ(WriteTimeOf(Copier->Dest), SourceTime);
    // A read-only source gives a read-only copy, once its times are in place.
    EXPECT_NE(fileapi::GetAttributes(Copier->Dest) & FILE_ATTRIBUTE_READONLY, 0u);
    ::chmod(QFile::encodeName(Copier->Dest).constData(), 0644);

    // Writes the same dst.txt again, which is why the file was made writable just before.
    Prepare(100);
    Run->DontMirrorTimestamps = true;
    Run->PreserveLastAccess = true;
    const TFileTime before = DateTimeToFileTimeUTC(QDateTimeToDateTime(QDateTime::currentDateTime()));
    ASSERT_TRUE(Copier->SetDestTimesAndAttributes(false));
    const TFileTime stamped = WriteTimeOf(Copier->Dest);
    // One second of slack on each side absorbs rounding in the time conversions.
    EXPECT_GE(stamped + Second, before);
    EXPECT_LE(stamped, DateTimeToFileTimeUTC(QDateTimeToDateTime(QDateTime::currentDateTime())) + Second);
    // The source's own times are kept for restoring its last access.
    ASSERT_NE(Copier->SaveStat, nullptr);
    EXPECT_EQ(Copier->SaveStat->LastWriteTime, SourceTime);
}

TEST_F(DestinationTimesTest, SourceFromCDROM_LosesItsReadOnlyBit) {
    // With no offset the times already agree, which leaves the attribute as the only difference
    // under test.
    Prepare(0);
    Copier->OrigStat->Attr = FILE_ATTRIBUTE_READONLY;
    Copier->SrcIsCDROM = true;
    ASSERT_TRUE(Copier->SetDestTimesAndAttributes(true));
    EXPECT_EQ(fileapi::GetAttributes(Copier->Dest) & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST_F(DestinationTimesTest, ReadSourceStatus_TakesTheTimesUnlessTheDateIsLocked) {
    const QString from = Path(QStringLiteral("src.txt"));
    WriteTestFile(from, "abc");
    ASSERT_TRUE(SetFileTimes(from, SourceTime, 0, 0, false));
    TTestCopier copier(Run.get());
    copier.Source = from;
    copier.WeAreCopyingL2R = true;
    ASSERT_TRUE(copier.ReadSourceStatus(nullptr));
    EXPECT_EQ(copier.SrcDate, SourceTime);
    copier.LockSourceDate = true;
    // No real file carries this time, so a later read that ignored the lock would show at once.
    copier.SrcDate = 42;
    ASSERT_TRUE(copier.ReadSourceStatus(nullptr));
    EXPECT_EQ(copier.SrcDate, 42);
    // A right-to-left copy of a time-stamped name takes the name's time without reading.
    copier.WeAreCopyingL2R = false;
    copier.ZQFlags = EncTimestamp;
    // One second away from the file's own time, so the expected value can only have come from
    // SrcDate.
    copier.SrcDate = SourceTime + Second;
    ASSERT_TRUE(copier.ReadSourceStatus(nullptr));
    EXPECT_EQ(copier.OrigStat->LastWriteTime, SourceTime + Second);
    // A time before 1737 never replaces the status.
    copier.SrcDate = 0;
    copier.ZQFlags = 0;
    copier.LockSourceDate = false;
    // With SrcDate at 0 the status must fall back to the time stored on disk.
    ASSERT_TRUE(copier.ReadSourceStatus(nullptr));
    EXPECT_EQ(copier.OrigStat->LastWriteTime, SourceTime);
}
