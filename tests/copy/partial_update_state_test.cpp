// The partial-update record: slice geometry, digests while reading, the decision per slice, the
// chain's name suffix, the checkpoint kind and the waiting limit for remote digests.
#include "copy/partial_update_state.h"
#include "copy_test_support.h"
#include "foundation/md5_utils.h"

#include <QDate>
#include <gtest/gtest.h>

namespace {

// Checks TPartialUpdateLogic mostly in isolation: a test sets the record's fields directly, calls
// one operation, and reads the result back from the record. The transfer tests follow the order a
// copy needs: Reset, slice size and digests, BeginTransfer, then ChecksumBufferSlice per block,
// which leaves its verdict in WriteThisSlice. Only the checkpoint test needs a run, because
// interval and strategy are read from it. Dates are built as day counts from 30 December 1899, so
// a fraction added to one is a time of day.
TDateTime Day(int y, int m, int d) { return TDateTime(QDate(1899, 12, 30).daysTo(QDate(y, m, d))); }

// The buffer must already hold 16 bytes, because CalcMD5 writes the digest straight into it.
QByteArray Digest(const QByteArray& data) {
    QByteArray digest(16, '\0');
    CalcMD5(data.constData(), data.size(), reinterpret_cast<uint8_t*>(digest.data()));
    return digest;
}

// Copies the array's whole content, so the result stays valid when the record changes and a
// comparison also covers the length.
QByteArray ArrayBytes(TDBByteArray& a) {
    return QByteArray(reinterpret_cast<const char*>(a.AccessData(0, a.Length())), qsizetype(a.Length()));
}

}  // namespace

TEST(PartialUpdateRecord, SliceSizeDoublesOnlyWhenTheDigestsWouldPassTheLimit) {
    TPartialUpdateLogic pud;
    pud.Reset(true);
    // The sizes sit on both sides of each step. 17179869184 bytes in slices of 2048 make 8388608
    // digests, or 134217728 bytes; one byte more needs another digest, so the slice size doubles
    // to 4096.
    const struct {
        int64_t size, slice;
    } cases[] = {{0, 2048}, {65536, 2048}, {17179869184, 2048}, {17179869185, 4096}, {34359738368, 4096},
                 {34359738369, 8192}};
    for (const auto& c : cases) {
        pud.ChooseSliceSize(c.size);
        EXPECT_EQ(pud.SliceSize, c.slice) << c.size;
        EXPECT_LE(CalcMD5SliceCount(c.size, pud.SliceSize) * 16, TPartialUpdateLogic::MaxChecksumBytes);
    }
}

TEST(PartialUpdateRecord, SuffixNamesTheChainAndTheKind) {
    TPartialUpdateLogic pud;
    pud.Reset(true);
    pud.SeqID = 123456789;
    EXPECT_EQ(pud.IncrementalSuffix(0), QString());  // no digests, no chain
    pud.ChecksumsActive = true;
    pud.SeqNum = 5;
    pud.DependsOnSeqNum = 4;
    EXPECT_EQ(pud.IncrementalSuffix(0), QStringLiteral(".i123456789.n5.o4.k0"));
    // With -1 as the predecessor the ".o" part is left out altogether, not written as "o-1".
    pud.SeqNum = 0;
    pud.DependsOnSeqNum = -1;
    EXPECT_EQ(pud.IncrementalSuffix(6), QStringLiteral(".i123456789.n0.k6"));
    EXPECT_TRUE(pud.IncrementalSuffix(-1).endsWith(QStringLiteral(".k-1")));
    // The largest 32-bit unsigned value; passed through a signed 32-bit type it would appear in
    // the name as -1.
    pud.SeqID = 4294967295u;  // unsigned all the way
    EXPECT_EQ(pud.IncrementalSuffix(1), QStringLiteral(".i4294967295.n0.k1"));
}

TEST(PartialUpdateRecord, WaitLimitGrowsWithFilesFromOneGibibyte) {
    EXPECT_EQ(TPartialUpdateLogic::RemoteChecksumWaitLimit(500000000), 2700);
    // One byte short of a gibibyte still gets the base of 2700 seconds, while two gibibytes add
    // 72. The largest 64-bit size must raise ERangeError instead of returning a limit.
    EXPECT_EQ(TPartialUpdateLogic::RemoteChecksumWaitLimit(1073741823), 2700);
    EXPECT_EQ(TPartialUpdateLogic::RemoteChecksumWaitLimit(2147483648), 2772);
    EXPECT_THROW(TPartialUpdateLogic::RemoteChecksumWaitLimit(std::numeric_limits<int64_t>::max()), ERangeError);
}

TEST(PartialUpdateRecord, SliceSizeCodesAsTheDatabaseKeepsThem) {
    // A code is the exponent of a power of two, so 2048 = 2^11 gives 11. 200000 is no power of two
    // and takes the code 0. In 0x0108 the low byte is 8, hence 2^8 = 256.
    EXPECT_EQ(TPartialUpdateLogic::SliceSizeCode(200000), 0);
    EXPECT_EQ(TPartialUpdateLogic::SliceSizeCode(2048), 11);
    EXPECT_EQ(TPartialUpdateLogic::SliceSizeFromCode(0), 200000);
    EXPECT_EQ(TPartialUpdateLogic::SliceSizeFromCode(11), 2048);
    EXPECT_EQ(TPartialUpdateLogic::SliceSizeFromCode(0x0108), 256);  // only the low byte counts
}

TEST_F(CopyTest, CheckpointKindFollowsIntervalAndStrategy) {
    TPartialUpdateLogic pud;
    pud.Init(Run.get(), nullptr);
    pud.Reset(true);
    const TDateTime wednesday = Day(2026, 3, 11) + 0.5;
    // No checkpoint yet: a complete upload, whatever the strategy.
    for (tCPStrategies strategy : {cpNone, cpRelativeToInitial, cpRelativeToPreceding}) {
        Run->CPStrategy = strategy;
        Run->NewCPInterval = cWeek;
        // A date of 0 stands for no checkpoint so far, which overrides the strategy.
        pud.LastCheckpointDate = 0;
        pud.ChooseCheckpointKindAt(wednesday);
        EXPECT_EQ(pud.CheckpointKind, 6);
        EXPECT_EQ(pud.DesiredKind, 0);
        EXPECT_EQ(pud.MaxDistanceDays, 36500);
    }
    // The kind follows the largest calendar boundary crossed since the last checkpoint, once the
    // chosen interval has passed: from 20 February to 11 March the month changes, giving 3; from
    // 31 December the year changes, giving 5. Weeks start on Sunday, so 7 March lies in the
    // previous week and 8 March in the current one. The "higher" strategies then want one kind
    // above, and their limit sets the days: 7, 31 or 92.
    const struct {
        tDWMQY interval;
        tCPStrategies strategy;
        TDateTime last;
        int kind, desired, days;
    } cases[] = {
        // Saturday before this week: a checkpoint whose predecessor lies in this month.
        {cWeek, cpRelativeToPrevHigherOneMaxMonth, Day(2026, 3, 7) + 0.3, 2, 3, 31},
        {cWeek, cpRelativeToPrevHigherOneMaxWeek, Day(2026, 3, 7), 2, 3, 7},
        {cWeek, cpRelativeToPrevHigherOneMaxQuarter, Day(2026, 2, 20), 3, 4, 92},
        {cWeek, cpRelativeToInitial, Day(2025, 12, 31), 5, 6, 36500},
        {cWeek, cpRelativeToPreceding, Day(2026, 1, 5), 3, 1, 36500},
        // Inside the current period: a plain incremental.
        {cWeek, cpRelativeToPrevHigherOneMaxMonth, Day(2026, 3, 8), 0, 0, 36500},
        {cDay, cpRelativeToPrevHigherOneMaxMonth, Day(2026, 3, 10), 1, 2, 31},
        {cMonth, cpNone, Day(2026, 3, 2), 0, 0, 36500},
    };
    for (const auto& c : cases) {
        Run->NewCPInterval = c.interval;
        Run->CPStrategy = c.strategy;
        pud.LastCheckpointDate = c.last;
        pud.LastCheckpointKind = 2;
        pud.ChooseCheckpointKindAt(wednesday);
        EXPECT_EQ(pud.CheckpointKind, c.kind) << int(c.interval) << "/" << c.last;
        EXPECT_EQ(pud.DesiredKind, c.desired) << int(c.interval) << "/" << c.last;
        EXPECT_EQ(pud.MaxDistanceDays, c.days) << int(c.interval) << "/" << c.last;
    }
    // 9 March is in the current week, so no new checkpoint is due. Without this switch the desired
    // kind would be 0, as in the loop; with it, the 2 stored as LastCheckpointKind is used.
    Run->BuildAllIncrementalsAgainstCheckpoints = true;
    Run->NewCPInterval = cWeek;
    pud.LastCheckpointDate = Day(2026, 3, 9);
    pud.ChooseCheckpointKindAt(wednesday);
    EXPECT_EQ(pud.DesiredKind, 2);  // built against the last checkpoint's kind
}

TEST(PartialUpdateRecord, OnlyChangedSlicesAreWrittenAndCounted) {
    TPartialUpdateLogic pud;
    pud.Reset(true);
    pud.ChecksumsActive = true;
    pud.CompareSlices = true;
    pud.SliceSize = 2048;
    // 5000 bytes make slices of 2048, 2048 and 904 bytes; offset 3000 falls into the second, which
    // covers 2048 to 4095.
    QByteArray old(5000, 'a');
    QByteArray now = old;
    now[3000] = 'b';  // the second slice changes
    // The stored version's digests, as the database would hand them over.
    pud.DstMD5->SetLength(3 * 16);
    for (int i = 0; i < 3; ++i)
        std::memcpy(pud.DstMD5->AccessData(i * 16, 16), Digest(old.mid(i * 2048, 2048)).constData(), 16);
    pud.DstMD5Valid = true;
    int64_t slice = 0;
    // BeginTransfer hands the record's slice size back through its first argument.
    pud.BeginTransfer(slice, old.size(), now.size());
    EXPECT_EQ(slice, 2048);
    QList<bool> written;
    for (int64_t pos = 0; pos < now.size(); pos += 2048) {
        const QByteArray block = now.mid(pos, 2048);
        pud.ChecksumBufferSlice(reinterpret_cast<const uint8_t*>(block.constData()), false, pos, block.size(),
                                old.size());
        written << pud.WriteThisSlice;
        // The caller reports the outcome of each slice; the counters checked below depend on these
        // calls.
        if (pud.WriteThisSlice) pud.CountSliceTransferred(pos, block.size());
        else pud.CountSliceSkipped(block.size());
    }
    EXPECT_EQ(written, (QList<bool>{false, true, false}));
    EXPECT_EQ(pud.SlicesTransferred, 1);
    EXPECT_EQ(pud.SlicesSkipped, 2);
    // The source digests are those of the new content, ready to be stored.
    QByteArray expected;
    for (int i = 0; i < 3; ++i) expected += Digest(now.mid(i * 2048, 2048));
    EXPECT_EQ(ArrayBytes(*pud.SrcMD5), expected);
    // A restart goes back to the written slice before a position, or the start.
    EXPECT_EQ(pud.PreviousWrittenSlice(4096), 2048);
    // The search is strictly before the position: the slice written at 2048 does not count for
    // 2048 itself, so the start is returned.
    EXPECT_EQ(pud.PreviousWrittenSlice(2048), 0);
}

TEST(PartialUpdateRecord, ShortReadInsideTheFileIsReportedNotRaised) {
    TPartialUpdateLogic pud;
    pud.Reset(true);
    pud.ChecksumsActive = true;
    pud.SliceSize = 2048;
    int64_t slice = 0;
    pud.BeginTransfer(slice, -1, 8192);
    const QByteArray block(100, 'x');
    // 100 bytes at position 0 are neither a full slice nor the end of the 8192 bytes. No digest
    // can be made, so the slice is to be written.
    EXPECT_NO_THROW(pud.ChecksumBufferSlice(reinterpret_cast<const uint8_t*>(block.constData()), false, 0, 100, 8192));
    EXPECT_TRUE(pud.WriteThisSlice);
    EXPECT_EQ(pud.CurrentSlice, 0);  // nothing was digested
}

TEST(PartialUpdateRecord, RemoteDigestsStopAtWhatTheyDescribe) {
    TPartialUpdateLogic pud;
    pud.Reset(true);
    pud.ChecksumsActive = pud.CompareSlices = pud.RemoteMD5Source = true;
    pud.SliceSize = 2048;
    // Both slices hold the same bytes, so the second would match the only digest if compared with
    // it. It must be written because it starts at 2048, where the digests end, and checksumming is
    // switched off from there.
    const QByteArray data(4096, 'z');
    pud.DstMD5->SetLength(16);
    std::memcpy(pud.DstMD5->AccessData(0, 16), Digest(data.left(2048)).constData(), 16);
    pud.DstMD5Valid = true;
    int64_t slice = 0;
    pud.BeginTransfer(slice, 2048, 4096);
    pud.ChecksumBufferSlice(reinterpret_cast<const uint8_t*>(data.constData()), false, 0, 2048, 2048);
    EXPECT_FALSE(pud.WriteThisSlice);
    pud.ChecksumBufferSlice(reinterpret_cast<const uint8_t*>(data.constData()) + 2048, false, 2048, 2048, 2048);
    EXPECT_TRUE(pud.WriteThisSlice);
    EXPECT_FALSE(pud.ChecksumsActive);
}

TEST(PartialUpdateRecord, WithoutASliceSizeTheSliceOperationsRefuse) {
    TPartialUpdateLogic pud;
    pud.Reset(true);
    pud.ChecksumsActive = true;
    int64_t slice = 0;
    EXPECT_THROW(pud.BeginTransfer(slice, 0, 100), Exception);
    EXPECT_THROW(pud.PreviousWrittenSlice(100), Exception);
    // Now the slice size is set, and the refusal comes from the size of -1 together with remote
    // digests; without a remote source, the short-read test passes -1 without an exception.
    pud.RemoteMD5Source = true;
    pud.SliceSize = 2048;
    EXPECT_THROW(pud.BeginTransfer(slice, -1, 100), Exception);
    // A record handed to a package answers "write" and does nothing else.
    pud.DoneInPackage = true;
    // The position comes back unchanged instead of raising or searching for a slice, and the
    // suffix is empty although ChecksumsActive is still set.
    EXPECT_EQ(pud.PreviousWrittenSlice(4096), 4096);
    EXPECT_EQ(pud.IncrementalSuffix(0), QString());
}
