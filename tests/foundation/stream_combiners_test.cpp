#include "foundation/stream_combiners.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <cstring>
#include <functional>

namespace {

QString messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QString();
}

}  // namespace

TEST(WriteCombiner, GathersConsecutiveWritesIntoOneBlock) {
    TWriteCombiner wc(4);
    EXPECT_FALSE(wc.GotData());
    wc.AddData(100, "abc", 3);
    wc.AddData(103, "defgh", 5);
    EXPECT_TRUE(wc.GotData());
    EXPECT_EQ(wc.DataPosition(), 100);
    EXPECT_EQ(wc.DataSize(), 8);
    EXPECT_EQ(QByteArray(wc.GetDataBuffer(), 8), QByteArray("abcdefgh"));
    EXPECT_EQ(wc.DataBuffer(), wc.GetDataBuffer());
}

TEST(WriteCombiner, GapRaisesPositioningErrorUntilCleared) {
    TWriteCombiner wc(16);
    wc.AddData(0, "abcd", 4);
    for (const qint64 position : {qint64(3), qint64(5), qint64(0)})
        EXPECT_EQ(messageOf([&] { wc.AddData(position, "x", 1); }),
                  QStringLiteral("TWriteCombiner.AddData: Positioning Error"))
            << position;
    EXPECT_EQ(wc.DataSize(), 4);

    char* const buffer = wc.GetDataBuffer();
    wc.Clear();
    EXPECT_FALSE(wc.GotData());
    EXPECT_EQ(wc.DataPosition(), 0);
    EXPECT_EQ(wc.GetDataBuffer(), buffer);  // the buffer stays allocated
    wc.AddData(5000, "xyz", 3);
    EXPECT_EQ(wc.DataPosition(), 5000);
    EXPECT_EQ(QByteArray(wc.GetDataBuffer(), 3), QByteArray("xyz"));
}

TEST(WriteCombiner, GrowsWellBeyondTheNeedSoSmallWritesRarelyReallocate) {
    TWriteCombiner wc(0);
    EXPECT_EQ(messageOf([&] { wc.GetDataBuffer(); }), QStringLiteral("TWriteCombiner.GetDataBuffer: no data"));
    const QByteArray block(10, 'a');
    wc.AddData(0, block.constData(), block.size());
    char* const grown = wc.GetDataBuffer();
    // 102400 spare bytes: these writes fit without another allocation.
    const QByteArray piece(1000, 'b');
    for (int i = 0; i < 102; ++i) wc.AddData(wc.DataPosition() + wc.DataSize(), piece.constData(), piece.size());
    EXPECT_EQ(wc.GetDataBuffer(), grown);
    EXPECT_EQ(wc.DataSize(), 10 + 102 * 1000);
    EXPECT_EQ(wc.GetDataBuffer()[9], 'a');
    EXPECT_EQ(wc.GetDataBuffer()[10 + 101 * 1000 + 999], 'b');
}

TEST(ReadCombiner, PrepareToAddDataGivesBufferFullClippedAtTotalSize) {
    const struct {
        qint64 bufSize, totalSize, position, size, toRead;
    } cases[] = {
        {4096, 10, 0, 4, 10},        // small file: the whole file at once
        {4096, 0, 0, 4, 4096},       // size unknown: a buffer-full
        {4096, 10, 20, 4, 4096},     // at or past the end: not clipped
        {4096, 10, 10, 4, 4096},
        {16, 10000, 0, 100, 100},    // the buffer grows to the request
        {4096, 5000, 4000, 10, 1000},
        {4096, 5000, 0, 10, 4096},
    };
    for (const auto& c : cases) {
        TReadCombiner rc(c.bufSize, c.totalSize);
        qint64 toRead = -1;
        rc.PrepareToAddData(c.position, c.size, toRead);
        EXPECT_EQ(toRead, c.toRead) << c.bufSize << " " << c.totalSize << " " << c.position;
        EXPECT_EQ(rc.DataPosition(), c.position);
        EXPECT_EQ(rc.DataSize(), c.toRead);
    }
}

TEST(ReadCombiner, ServesRangesInsideTheBlockOnly) {
    TReadCombiner rc(8, 0);
    qint64 toRead = 0;
    rc.PrepareToAddData(100, 4, toRead);
    ASSERT_EQ(toRead, 8);
    std::memcpy(rc.GetDataBuffer(), "ABCDEFGH", 8);

    const struct {
        qint64 position, size;
        bool inCache;
    } cases[] = {
        {100, 8, true}, {100, 0, true}, {103, 5, true}, {108, 0, true},
        {99, 2, false}, {104, 5, false}, {108, 1, false}, {100, -1, false},
    };
    for (const auto& c : cases) EXPECT_EQ(rc.DataIsInCache(c.position, c.size), c.inCache) << c.position << " " << c.size;

    char out[8] = {};
    rc.ReadFromCache(103, out, 3);
    EXPECT_EQ(QByteArray(out, 3), QByteArray("DEF"));
    EXPECT_EQ(messageOf([&] { rc.ReadFromCache(106, out, 3); }), QStringLiteral("TReadCombiner: Data is not in cache"));

    rc.Clear();
    EXPECT_EQ(rc.DataPosition(), 0);
    EXPECT_EQ(rc.DataSize(), 0);
    EXPECT_FALSE(rc.DataIsInCache(103, 1));
}

TEST(ReadCombiner, ShortReadLimitsTheBlock) {
    TReadCombiner rc(4096, 0);
    qint64 toRead = 0;
    rc.PrepareToAddData(0, 4, toRead);
    std::memcpy(rc.GetDataBuffer(), "0123456789", 10);
    rc.SetDataSize(10);  // the file ended after 10 bytes
    EXPECT_TRUE(rc.DataIsInCache(4, 6));
    EXPECT_FALSE(rc.DataIsInCache(4, 10));
    rc.SetDataSize(100000);
    EXPECT_EQ(rc.DataSize(), 4096);
    rc.SetDataSize(-5);
    EXPECT_EQ(rc.DataSize(), 0);
}

TEST(ReadCombiner, SmallerBufferCutsTheBlock) {
    TReadCombiner rc(64, 0);
    qint64 toRead = 0;
    rc.PrepareToAddData(0, 1, toRead);
    rc.SetBufSize(16);
    EXPECT_EQ(rc.DataSize(), 16);
    EXPECT_FALSE(rc.DataIsInCache(10, 10));
    rc.SetBufSize(0);
    EXPECT_EQ(rc.DataSize(), 0);
    EXPECT_EQ(messageOf([&] { rc.GetDataBuffer(); }), QStringLiteral("TReadCombiner.GetDataBuffer: no data"));
}

TEST(SubStream, ReadStopsAtWindowEndThoughMainStreamGoesOn) {
    TAnsiStringStream main(QByteArray("0123456789"));
    TSubStream sub(&main, 3, 4);
    EXPECT_EQ(sub.size(), 4);
    char buf[16] = {};
    EXPECT_EQ(sub.Read(buf, 10), 4);
    EXPECT_EQ(QByteArray(buf, 4), QByteArray("3456"));
    EXPECT_EQ(sub.Position(), 4);
    EXPECT_EQ(sub.Read(buf, 10), 0);
    EXPECT_EQ(sub.Read(buf, 0), 0);
}

TEST(SubStream, SeeksWithoutClamping) {
    TAnsiStringStream main(QByteArray("0123456789"));
    TSubStream sub(&main, 3, 4);
    const struct {
        qint64 offset;
        TSeekOrigin origin;
        qint64 position;
        QByteArray read;  // up to 2 bytes read from there
    } cases[] = {
        {1, soFromBeginning, 1, "45"}, {-2, soFromEnd, 2, "56"},       {-1, soFromCurrent, 3, "6"},
        {10, soFromBeginning, 10, ""}, {-2, soFromBeginning, -2, "12"}, {2, soFromEnd, 6, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sub.Seek(c.offset, c.origin), c.position) << c.offset << " " << c.origin;
        char buf[2] = {};
        const qint64 n = sub.Read(buf, 2);
        EXPECT_EQ(QByteArray(buf, n), c.read) << c.offset << " " << c.origin;
        EXPECT_EQ(sub.Position(), c.position + n);
    }
}

TEST(SubStream, ThirtyTwoBitSeekRefusesPositionsBeyondItsRange) {
    TAnsiStringStream main(QByteArray("0123456789"));
    TSubStream sub(&main, 0, 10);
    EXPECT_EQ(sub.Seek32(-3, soFromEnd), 7);
    EXPECT_EQ(sub.Seek32(2, soFromCurrent), 9);
    sub.SetSize(qint64(1) << 40);
    EXPECT_THROW(sub.Seek32(0, soFromEnd), ERangeError);
    EXPECT_EQ(sub.Position(), 9);
    EXPECT_EQ(sub.Seek(0, soFromEnd), qint64(1) << 40);
}

TEST(SubStream, SettingSizeMovesOnlyTheWindowEnd) {
    TAnsiStringStream main(QByteArray("0123456789"));
    TSubStream sub(&main, 3, 4);
    sub.SetSize(6);
    EXPECT_EQ(sub.size(), 6);
    EXPECT_EQ(main.size(), 10);
    char buf[16] = {};
    EXPECT_EQ(sub.Read(buf, 16), 6);
    EXPECT_EQ(QByteArray(buf, 6), QByteArray("345678"));
    EXPECT_EQ(main.DataString(), QByteArray("0123456789"));
}

TEST(SubStream, WriteGoesToTheMainStreamPastTheWindowSize) {
    QByteArray data("0123456789");
    QBuffer main(&data);
    ASSERT_TRUE(main.open(QIODevice::ReadWrite));
    TSubStream sub(&main, 2, 3);
    EXPECT_EQ(sub.Write("abcde", 5), 5);
    EXPECT_EQ(sub.Position(), 5);
    EXPECT_EQ(sub.size(), 3);
    EXPECT_EQ(data, QByteArray("01abcde789"));
    sub.Seek(1, soFromBeginning);
    EXPECT_EQ(sub.Write("Z", 1), 1);
    EXPECT_EQ(data, QByteArray("01aZcde789"));
}

TEST(SubStream, QIODeviceFaceSharesThePosition) {
    TAnsiStringStream main(QByteArray("0123456789"));
    TSubStream sub(&main, 3, 4);
    EXPECT_EQ(sub.readAll(), QByteArray("3456"));
    EXPECT_TRUE(sub.atEnd());
    EXPECT_TRUE(sub.seek(1));
    EXPECT_EQ(sub.Position(), 1);
    EXPECT_EQ(sub.read(2), QByteArray("45"));
    EXPECT_EQ(sub.Position(), 3);
    sub.Seek(0, soFromBeginning);
    EXPECT_EQ(sub.pos(), 0);
    EXPECT_FALSE(sub.seek(-1));
    EXPECT_EQ(sub.Position(), 0);
}
