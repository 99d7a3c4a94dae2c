/*
 * Exercises TDBByteArray and TDBBooleanArray, watching for the temporary file that appears once a
 * large array's window has to move. Data goes in and out through the pointer AccessData returns,
 * wrapped by Fill and AllEqual, so an access in a distant unit is what pushes the earlier window
 * out. Offsets are picked against units of 512 KB, with an ordinary window spanning two of them.
 * Typical cases write, move the window or change the length, then read back both the written bytes
 * and the zeros around them.
 */
#include "foundation/paged_array.h"

#include "foundation/exceptions.h"
#include "foundation/temp_folder_fallback.h"
#include "test_helpers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstring>

namespace {

constexpr int64_t KB = 1024;
constexpr int64_t MB = 1024 * 1024;

// Points TEMP and TMPDIR at a folder of the test's own, so the array's temporary file can be seen.
class PagedArrayTest : public ::testing::Test {
protected:
    PagedArrayTest()
        : tmpdir_("TMPDIR", QFile::encodeName(dir_.path())), temp_("TEMP", QFile::encodeName(dir_.path())) {}

    // The folder is made anew for each test, so the files found belong to that test's own arrays.
    QStringList TempFiles() const { return QDir(dir_.path()).entryList({QStringLiteral("*.$$$")}, QDir::Files); }

    // Must stay the first member: the two scopes below take its path in their initialisers, and
    // members are built in declaration order. They are also destroyed before the folder goes.
    QTemporaryDir dir_;
    EnvVarScope tmpdir_;
    EnvVarScope temp_;
};

// The pointer from AccessData is used up before the next access, which may move the window and
// leave it stale.
void Fill(TDBByteArray& a, int64_t offset, int64_t len, uint8_t value) {
    std::memset(a.AccessData(offset, len), value, size_t(len));
}

// Asks for the whole range in one access, so a long len also checks that a single pointer can
// cover it.
bool AllEqual(TDBByteArray& a, int64_t offset, int64_t len, uint8_t value) {
    const uint8_t* p = a.AccessData(offset, len);
    for (int64_t i = 0; i < len; ++i)
        if (p[i] != value) return false;
    return true;
}

TEST_F(PagedArrayTest, ArrayBelowOneMegabyteNeverCreatesTempFile) {
    TDBByteArray a;
    a.SetLength(TDBByteArray::SmallArrayLimit - 1);
    Fill(a, 0, 100, 0x11);
    Fill(a, a.Length() - 100, 100, 0x22);
    EXPECT_TRUE(AllEqual(a, 0, 100, 0x11));
    // Bytes that were never written must read as zero.
    EXPECT_TRUE(AllEqual(a, 500 * KB, 100, 0));
    EXPECT_TRUE(AllEqual(a, a.Length() - 100, 100, 0x22));
    EXPECT_TRUE(a.TempFileName().isEmpty());
    EXPECT_TRUE(TempFiles().isEmpty());
}

TEST_F(PagedArrayTest, ArrayOfOneMegabytePagesToTempFileAndReadsBack) {
    TDBByteArray a;
    a.SetLength(TDBByteArray::SmallArrayLimit);
    // The first window starts at the unit of the first access: here the second half.
    Fill(a, 600 * KB, 10, 0x6B);
    EXPECT_TRUE(TempFiles().isEmpty());  // nothing pages before the window moves
    // 600 KB lies in unit 1, so the window began at 512 KB and offset 0 is outside it. Moving
    // there must first save the 0x6B bytes.
    Fill(a, 0, 10, 0x5A);
    ASSERT_EQ(TempFiles().size(), 1);
    EXPECT_TRUE(a.TempFileName().startsWith(dir_.path()));
    EXPECT_TRUE(a.TempFileName().endsWith(QStringLiteral(".$$$")));
    EXPECT_TRUE(AllEqual(a, 0, 10, 0x5A));
    EXPECT_TRUE(AllEqual(a, 600 * KB, 10, 0x6B));
    EXPECT_TRUE(AllEqual(a, 10, 100, 0));
}

TEST_F(PagedArrayTest, TempFileIsDeletedBySetLengthAndDestruction) {
    {
        TDBByteArray a;
        a.SetLength(2 * MB);
        Fill(a, 0, 1, 1);
        // 1536 KB is the start of unit 3, beyond a window over units 0..1, so this write creates
        // the file.
        Fill(a, 1536 * KB, 1, 2);
        ASSERT_EQ(TempFiles().size(), 1);
        // Setting the same length again still discards the content and its file;
        // SetLengthRetaining is the call that keeps bytes.
        a.SetLength(2 * MB);
        EXPECT_TRUE(TempFiles().isEmpty());
        EXPECT_TRUE(AllEqual(a, 0, MB, 0));
        Fill(a, 1536 * KB, 1, 3);
        Fill(a, 0, 1, 4);
        EXPECT_EQ(TempFiles().size(), 1);
    }
    EXPECT_TRUE(TempFiles().isEmpty());
}

TEST_F(PagedArrayTest, FirstWindowFarInIsWrittenAfterZeroExtension) {
    TDBByteArray a;
    a.SetLength(4 * MB);
    *a.AccessData(3 * MB, 1) = 0xEE;
    EXPECT_TRUE(AllEqual(a, 0, MB, 0));
    // The window of units 6..7 went out behind 3 MB of zeros.
    EXPECT_EQ(QFileInfo(a.TempFileName()).size(), 4 * MB);
    EXPECT_EQ(*a.AccessData(3 * MB, 1), 0xEE);
}

TEST_F(PagedArrayTest, WindowOverZeroAndWrittenUnitKeepsWrittenBytes) {
    TDBByteArray a;
    a.SetLength(4 * MB);
    Fill(a, 2560 * KB, 100, 0x77);   // window units 5..6
    EXPECT_TRUE(AllEqual(a, 0, 10, 0));
    // A window from unit 4 also covers unit 5, so zeros and saved bytes have to be joined in one
    // buffer.
    EXPECT_TRUE(AllEqual(a, 2048 * KB, 512 * KB, 0));  // unit 4 never written
    EXPECT_TRUE(AllEqual(a, 2560 * KB, 100, 0x77));
}

TEST_F(PagedArrayTest, RangePastTotalRaises) {
    struct Case {
        int64_t total, offset, len;
    };
    // One byte past the end (90 + 11 = 101 of 100), a negative offset, a range crossing the end of
    // a large array, and an offset equal to the total.
    const Case cases[] = {{100, 90, 11}, {100, -1, 1}, {3 * MB, 3 * MB - 1, 2}, {3 * MB, 3 * MB, 1}};
    for (const Case& c : cases) {
        TDBByteArray a;
        a.SetLength(c.total);
        try {
            a.AccessData(c.offset, c.len);
            // Reached only when AccessData fails to raise.
            ADD_FAILURE() << c.total << " " << c.offset << " " << c.len;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("TDBByteArray offset/len error"));
        }
    }
}

TEST_F(PagedArrayTest, ShrinkKeepsHeadAndGrowingBackReadsZeros) {
    TDBByteArray a;
    a.SetLength(3 * MB);
    Fill(a, 0, MB, 0x31);
    Fill(a, MB, MB, 0x32);
    Fill(a, 2 * MB, MB, 0x33);
    a.SetLengthRetaining(MB);
    EXPECT_EQ(a.Length(), MB);
    EXPECT_TRUE(AllEqual(a, 0, MB, 0x31));
    // The 0x32 and 0x33 bytes were cut off, so growing back must not show what the file may still
    // hold there.
    a.SetLengthRetaining(3 * MB);
    EXPECT_TRUE(AllEqual(a, 0, MB, 0x31));
    EXPECT_TRUE(AllEqual(a, MB, 2 * MB, 0));
}

TEST_F(PagedArrayTest, ShrinkInsideUnitDoesNotBringCutBytesBack) {
    TDBByteArray a;
    a.SetLength(2 * MB);
    Fill(a, 0, 2 * MB, 0x44);
    // The cut falls 100 bytes into unit 2, so the rest of that unit has to be cleared and not just
    // whole units dropped.
    a.SetLengthRetaining(MB + 100);
    a.SetLengthRetaining(2 * MB);
    EXPECT_TRUE(AllEqual(a, 0, MB + 100, 0x44));
    EXPECT_TRUE(AllEqual(a, MB + 100, MB - 100, 0));
}

TEST_F(PagedArrayTest, SmallArrayGrownKeepsBytesThroughTempFile) {
    TDBByteArray a;
    a.SetLength(100);
    // Values 1 to 100 are distinct and never 0, so a shifted or lost byte shows up.
    for (int i = 0; i < 100; ++i) a.AccessData(i, 1)[0] = uint8_t(i + 1);
    a.SetLengthRetaining(3 * MB);
    // The file is there right after growing, before a new access.
    EXPECT_EQ(TempFiles().size(), 1);
    const uint8_t* p = a.AccessData(0, 100);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], uint8_t(i + 1)) << i;
    EXPECT_TRUE(AllEqual(a, 100, 3 * MB - 100, 0));
}

TEST_F(PagedArrayTest, WritesThroughKeptWindowSurviveNextAccess) {
    TDBByteArray a;
    a.SetLength(100);
    Fill(a, 0, 100, 0x10);
    a.SetLengthRetaining(500);
    Fill(a, 0, 10, 0x20);      // still the window kept from before the change
    EXPECT_TRUE(AllEqual(a, 0, 10, 0x20));
    EXPECT_TRUE(AllEqual(a, 10, 90, 0x10));
    EXPECT_TRUE(AllEqual(a, 100, 400, 0));
}

TEST_F(PagedArrayTest, CopyToMakesEqualArrayOfSameLength) {
    TDBByteArray a(QStringLiteral("source"));
    // The extra 5 bytes make the last unit a partial one, which the copy must carry over at its
    // exact length.
    a.SetLength(3 * MB + 5);
    Fill(a, 0, 7, 0x01);
    Fill(a, 2 * MB, 7, 0x02);
    Fill(a, 3 * MB, 5, 0x03);
    TDBByteArray b;
    b.SetLength(10);
    a.CopyTo(b);
    ASSERT_EQ(b.Length(), a.Length());
    EXPECT_TRUE(AllEqual(b, 0, 7, 0x01));
    EXPECT_TRUE(AllEqual(b, 7, 10, 0));
    EXPECT_TRUE(AllEqual(b, 2 * MB, 7, 0x02));
    EXPECT_TRUE(AllEqual(b, 3 * MB, 5, 0x03));
}

TEST_F(PagedArrayTest, EmptyArrayCopiesNothing) {
    TDBByteArray a;
    TDBByteArray b;
    b.SetLength(5);
    a.CopyTo(b);
    // Copying from an empty array also replaces the target's length, here 5.
    EXPECT_EQ(b.Length(), 0);
}

TEST_F(PagedArrayTest, UnusableTempFolderMovesAlongFallbackChain) {
    // Hides the fixture's TEMP for this test; TMPDIR still names the fixture's folder.
    EnvVarScope temp("TEMP", QFile::encodeName(dir_.path() + QStringLiteral("/missing/deeper")));
    EnvVarScope home("HOME", QFile::encodeName(dir_.path() + QStringLiteral("/nohome")));
    TDBByteArray a;
    a.SetLength(2 * MB);
    Fill(a, 0, 1, 1);
    // The fallback chain ends in folders that do exist, so the window still finds a home.
    Fill(a, 1536 * KB, 1, 2);
    EXPECT_FALSE(a.TempFileName().isEmpty());
    EXPECT_EQ(*a.AccessData(0, 1), 1);
    // The override is not tied to the array, so it is emptied here before other tests run.
    SetTempFolderOverride(QString());
}

TEST_F(PagedArrayTest, BooleanArrayBitsLeastSignificantFirst) {
    TDBBooleanArray b;
    b.SetBooleanLength(20);
    EXPECT_EQ(b.BooleanLength(), 20);
    // 20 bits round up to 3 bytes.
    EXPECT_EQ(b.Length(), 3);
    b.SetBooleanValue(0, true);
    b.SetBooleanValue(9, true);
    b.SetBooleanValue(19, true);
    EXPECT_EQ(*b.AccessData(0, 1), 0x01);
    EXPECT_EQ(*b.AccessData(1, 1), 0x02);
    // Bit 19 is bit 3 of byte 2, since 19 = 2 * 8 + 3, which gives 0x08.
    EXPECT_EQ(*b.AccessData(2, 1), 0x08);
    EXPECT_TRUE(b.GetBooleanValue(9));
    EXPECT_FALSE(b.GetBooleanValue(8));
    b.SetBooleanValue(9, false);
    EXPECT_FALSE(b.GetBooleanValue(9));
    EXPECT_TRUE(b.GetBooleanValue(19));
}

TEST_F(PagedArrayTest, BooleanIndexOutsideBitsRaises) {
    TDBBooleanArray b;
    b.SetBooleanLength(10);
    // 10 bits occupy 2 bytes, so bits 10 and 15 lie inside the storage and must still raise; bit
    // 16 lies past it.
    for (int64_t bit : {int64_t(-1), int64_t(10), int64_t(15), int64_t(16)}) {
        EXPECT_THROW(b.GetBooleanValue(bit), Exception) << bit;
        EXPECT_THROW(b.SetBooleanValue(bit, true), Exception) << bit;
    }
}

}  // namespace
