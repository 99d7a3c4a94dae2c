/*
 * Builds small bitmap files in memory and checks, byte by byte, what TZLIBBitmap and
 * FilterBitmapRows make of them. As the tests read it, a ZBM stream is eight signature bytes, a
 * filter byte at offset 8, the plain size as a little-endian 32-bit value at offset 9 and a zlib
 * stream from offset 13. MakeBitmap feeds PictureOf, Zbm writes that picture out, and Inflated
 * undoes the compression but not the row filter. Damaged streams must leave a loaded picture
 * unchanged.
 */
#include "foundation/zbm_picture.h"

#include <QBuffer>
#include <gtest/gtest.h>
#include <zlib.h>

namespace {

void Put16(QByteArray& b, int at, uint16_t v) {
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
}
void Put32(QByteArray& b, int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char(uint8_t(v >> (8 * i)));
}
uint32_t Get32(const QByteArray& b, int at) {
    uint32_t v = 0;
    // Goes from the highest byte down, so the byte at the given offset ends up lowest. The uint8_t
    // cast matters where char is signed: without it a byte of 0x80 or more would sign-extend and
    // set all higher bits.
    for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(b[at + i]);
    return v;
}

// A bitmap file with pixel bytes from a simple pattern (so that neighbouring rows differ), a grey
// palette below 16 bits, bottom-up unless TopDown.
QByteArray MakeBitmap(int Width, int Height, int BitCount, bool TopDown = false, uint32_t Seed = 7) {
    const int colours = BitCount <= 8 ? 1 << BitCount : 0;
    // File header, info header and four bytes per palette entry come before the pixels: 54 for 24
    // bits, 54 + 16 * 4 = 118 for 4 bits.
    const int offBits = 14 + 40 + colours * 4;
    // Rows are padded to whole 32-bit units. Width 17 at 4 bits gives 68 bits, (68 + 31) / 32 = 3
    // units, so 12 bytes.
    const int stride = (Width * BitCount + 31) / 32 * 4;
    QByteArray b(offBits + stride * Height, '\0');
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, uint32_t(b.size()));
    Put32(b, 10, uint32_t(offBits));
    Put32(b, 14, 40);
    Put32(b, 18, uint32_t(Width));
    // A negative height marks a top-down file; the cast stores it as two's complement, so -2
    // becomes 0xFFFFFFFE.
    Put32(b, 22, uint32_t(TopDown ? -Height : Height));
    Put16(b, 26, 1);
    Put16(b, 28, uint16_t(BitCount));
    Put32(b, 34, uint32_t(stride * Height));
    Put32(b, 46, uint32_t(colours));
    // The step spreads the greys from 0 to 255: 255 for two colours, 17 for sixteen, 1 for 256.
    // Multiplying by 0x010101 puts the same level in blue, green and red.
    for (int i = 0; i < colours; ++i) Put32(b, 54 + i * 4, uint32_t(i * 0x010101 * (255 / std::max(1, colours - 1))));
    uint32_t x = Seed;
    // The padding bytes get pattern values too, so a test that compares whole images also notices
    // padding that was cleared or filtered.
    for (int i = offBits; i < b.size(); ++i) {
        // Unsigned overflow wraps, so a seed gives the same bytes on every platform. The byte is
        // taken from bits 16 to 23 because the low bits of such a generator repeat after short
        // periods.
        x = x * 1103515245u + 12345u;
        b[i] = char((x >> 16) & 0xFF);
    }
    return b;
}

QByteArray Zbm(TZLIBBitmap& Picture) {
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    // WriteData is called directly, so the result is a ZBM stream even while FSavingMode is
    // smBitmap.
    Picture.WriteData(out);
    return out.data();
}

QByteArray Inflated(const QByteArray& Zbm) {
    // The stored size sets the buffer, so a size that is too small makes uncompress fail instead
    // of writing past the end. The result still holds filtered rows unless the filter is fmNone.
    uLongf length = Get32(Zbm, 9);
    QByteArray plain(qsizetype(length), '\0');
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(plain.data()), &length,
                         reinterpret_cast<const Bytef*>(Zbm.constData() + 13), uLong(Zbm.size() - 13)),
              Z_OK);
    return plain;
}

TZLIBBitmap PictureOf(const QByteArray& Image, TFilterMethod Filter = fmPaeth) {
    TZLIBBitmap p;
    p.SetBitmapImage(Image);
    p.Header.FilterMethod = Filter;
    return p;
}

TEST(ZbmPicture, HeaderHoldsSignatureFilterAndTheEmbeddedBitmapsSize) {
    TZLIBBitmap picture = PictureOf(MakeBitmap(5, 3, 24));
    EXPECT_EQ(picture.FSavingMode, smBitmap);
    const QByteArray zbm = Zbm(picture);
    ASSERT_GT(zbm.size(), 13);
    EXPECT_EQ(zbm.left(8), QByteArray::fromHex("D55A424D0D0A1A0A"));
    EXPECT_EQ(uint8_t(zbm[8]), 1);
    const QByteArray plain = Inflated(zbm);
    EXPECT_EQ(plain.left(2), "BM");
    EXPECT_EQ(Get32(zbm, 9), uint32_t(plain.size()));
    // Both size fields must agree: 5 pixels of 24 bits take 16 bytes per row, so 54 + 3 * 16 =
    // 102.
    EXPECT_EQ(Get32(zbm, 9), Get32(plain, 2));
    EXPECT_EQ(picture.Header.TotalSize, uint32_t(plain.size()));
}

TEST(ZbmPicture, AWrongSizeFieldIsSetToTheImagesLength) {
    QByteArray image = MakeBitmap(4, 2, 32);
    Put32(image, 2, 0);
    TZLIBBitmap picture = PictureOf(image);
    EXPECT_EQ(Get32(picture.BitmapImage(), 2), uint32_t(image.size()));
    EXPECT_EQ(Get32(Inflated(Zbm(picture)), 2), uint32_t(image.size()));
}

TEST(ZbmPicture, RowGeometryFollowsThePixelFormat) {
    struct Case {
        int Width, BitCount;
        int BytesPerPixel;
        // Counts whole bytes of pixels without padding and rounds down: 17 pixels of 4 bits are 68
        // bits, so 8 bytes, and at 24 bits it is 51 although the row takes 52 in the file.
        int64_t RowLength;
    } cases[] = {{17, 1, 1, 2}, {17, 4, 1, 8}, {17, 8, 1, 17}, {17, 16, 2, 34}, {17, 24, 3, 51}, {17, 32, 4, 68}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.BitCount);
        const TBitmapRows rows = BitmapRowsOf(MakeBitmap(c.Width, 3, c.BitCount));
        EXPECT_EQ(rows.BytesPerPixel, c.BytesPerPixel);
        EXPECT_EQ(rows.RowLength, c.RowLength);
        EXPECT_EQ(rows.Rows, 3);
    }
}

TEST(ZbmPicture, AFourBitImageSeventeenWideFiltersEightBytesPerRow) {
    const QByteArray image = MakeBitmap(17, 4, 4);
    const int offBits = 14 + 40 + 16 * 4, stride = 12;
    QByteArray filtered;
    FilterBitmapRows(image, filtered, fmSub);
    for (int row = 0; row < 4; ++row) {
        const int at = offBits + row * stride;
        // The first byte stays (no left neighbour one pixel away), bytes 1..7 are differences.
        EXPECT_EQ(filtered[at], image[at]);
        for (int i = 1; i < 8; ++i) EXPECT_EQ(uint8_t(filtered[at + i]), uint8_t(image[at + i] - image[at + i - 1]));
        // The ninth byte holds the odd pixel: stored as it is, like the row's padding.
        for (int i = 8; i < stride; ++i) EXPECT_EQ(filtered[at + i], image[at + i]) << row << ' ' << i;
    }
}

TEST(ZbmPicture, RowsAreFilteredFromTheTopRowDown) {
    // Bottom-up: the top row is the last in the file; it is predicted from a row of zeros.
    const QByteArray image = MakeBitmap(2, 2, 24);
    const int bottom = 54, top = 54 + 8;
    QByteArray filtered;
    FilterBitmapRows(image, filtered, fmUp);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(filtered[top + i], image[top + i]);
        // Differences wrap modulo 256: 3 - 5 is stored as 254. The cast back to uint8_t is needed
        // because the subtraction is done in int.
        EXPECT_EQ(uint8_t(filtered[bottom + i]), uint8_t(image[bottom + i] - image[top + i]));
    }
    // Top-down: the file's first row is the top row.
    const QByteArray down = MakeBitmap(2, 2, 24, true);
    FilterBitmapRows(down, filtered, fmUp);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(filtered[54 + i], down[54 + i]);
        EXPECT_EQ(uint8_t(filtered[62 + i]), uint8_t(down[62 + i] - down[54 + i]));
    }
}

TEST(ZbmPicture, FilterFormulasOnOneKnownRow) {
    // One 24-bit pixel row of two pixels below a row of two pixels (top-down, so the file order is
    // the scan-line order).
    QByteArray image = MakeBitmap(2, 2, 24, true);
    const uint8_t above[8] = {10, 20, 30, 40, 50, 60, 0, 0};
    const uint8_t row[8] = {15, 25, 35, 100, 90, 80, 0, 0};
    for (int i = 0; i < 8; ++i) {
        image[54 + i] = char(above[i]);
        image[62 + i] = char(row[i]);
    }
    // Expected values belong to the lower row. For its fourth byte, 100, the left byte is 15 and
    // the one above is 40: fmSub gives 85, fmUp 60 and fmAverage 100 - 27 = 73.
    struct Case {
        TFilterMethod Filter;
        uint8_t Expected[6];
    } cases[] = {
        {fmNone, {15, 25, 35, 100, 90, 80}},
        {fmSub, {15, 25, 35, 85, 65, 45}},
        {fmUp, {5, 5, 5, 60, 40, 20}},
        // (a + b) div 2: first pixel a = 0.
        {fmAverage, {10, 15, 20, uint8_t(100 - (15 + 40) / 2), uint8_t(90 - (25 + 50) / 2), uint8_t(80 - (35 + 60) / 2)}},
        // Paeth at the second pixel (a=15, b=40, c=10: pa=30, pb=5, pc=35) predicts b; the first
        // pixel is predicted from b alone.
        {fmPaeth, {5, 5, 5, 60, 40, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.Filter));
        QByteArray filtered;
        FilterBitmapRows(image, filtered, c.Filter);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(uint8_t(filtered[62 + i]), c.Expected[i]) << i;
    }
}

TEST(ZbmPicture, EveryFilterRoundTripsEveryPixelFormat) {
    const TFilterMethod filters[] = {fmNone, fmPaeth, fmSub, fmUp, fmAverage};
    const int formats[] = {1, 4, 8, 16, 24, 32};
    for (TFilterMethod filter : filters)
        for (int bits : formats)
            for (bool topDown : {false, true}) {
                SCOPED_TRACE(testing::Message() << int(filter) << '/' << bits << '/' << topDown);
                const QByteArray image = MakeBitmap(13, 5, bits, topDown, uint32_t(bits * 31 + filter));
                TZLIBBitmap writer = PictureOf(image, filter);
                const QByteArray zbm = Zbm(writer);
                EXPECT_EQ(uint8_t(zbm[8]), uint8_t(filter));
                // Below 8 bits a filter can leave the image as it was: 13 pixels of 1 bit give a
                // single filtered byte per row, and fmSub has no left neighbour for it.
                if (filter != fmNone && bits >= 8) {
                    EXPECT_NE(Inflated(zbm), image);
                }
                QBuffer in;
                in.setData(zbm);
                in.open(QIODevice::ReadOnly);
                TZLIBBitmap reader;
                reader.ReadData(in);
                EXPECT_EQ(reader.BitmapImage(), image);
                EXPECT_EQ(reader.Header.FilterMethod, filter);
            }
}

TEST(ZbmPicture, WithoutFilterThePlainImageIsCompressed) {
    const QByteArray image = MakeBitmap(6, 6, 8);
    TZLIBBitmap picture = PictureOf(image, fmNone);
    const QByteArray zbm = Zbm(picture);
    EXPECT_EQ(uint8_t(zbm[8]), 0);
    EXPECT_EQ(Inflated(zbm), image);
}

TEST(ZbmPicture, ReadDataRefusesAWrongSignature) {
    QByteArray zbm = [] {
        TZLIBBitmap p = PictureOf(MakeBitmap(3, 3, 24));
        return Zbm(p);
    }();
    zbm[3] = 'X';
    QBuffer in;
    in.setData(zbm);
    in.open(QIODevice::ReadOnly);
    TZLIBBitmap picture;
    try {
        picture.ReadData(in);
        FAIL() << "no error";
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Invalid ZBM signature!"));
    }
    // An ordinary bitmap through ReadData is no ".zbm" either.
    QBuffer plain;
    plain.setData(MakeBitmap(3, 3, 24));
    plain.open(QIODevice::ReadOnly);
    EXPECT_THROW(picture.ReadData(plain), EInvalidGraphic);
}

TEST(ZbmPicture, LoadFromStreamReadsAnOrdinaryBitmapAndLeavesTheRestOfTheStream) {
    const QByteArray image = MakeBitmap(9, 4, 24);
    QBuffer in;
    // The extra bytes show that loading stops at the image's own length, 54 + 4 * 28 = 166, rather
    // than at the end of the stream.
    in.setData(image + "tail");
    in.open(QIODevice::ReadOnly);
    TZLIBBitmap picture;
    picture.LoadFromStream(in);
    EXPECT_EQ(picture.BitmapImage(), image);
    EXPECT_EQ(in.readAll(), "tail");
    // smBitmap saves the ordinary file again.
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    picture.SaveToStream(out);
    EXPECT_EQ(out.data(), image);
}

TEST(ZbmPicture, AStoredFilterIsKeptByReadDataButNotByLoadFromStream) {
    const QByteArray image = MakeBitmap(8, 8, 32);
    TZLIBBitmap writer = PictureOf(image, fmUp);
    const QByteArray zbm = Zbm(writer);
    ASSERT_EQ(uint8_t(zbm[8]), uint8_t(fmUp));

    struct Case {
        bool ThroughLoadFromStream;
        // Byte 8 of the next save. LoadFromStream goes back to fmPaeth, while ReadData keeps the
        // fmUp it read.
        uint8_t FilterWrittenNext;
    } cases[] = {{true, fmPaeth}, {false, fmUp}};
    for (const Case& c : cases) {
        QBuffer in;
        in.setData(zbm + "after");
        in.open(QIODevice::ReadOnly);
        TZLIBBitmap picture;
        if (c.ThroughLoadFromStream)
            picture.LoadFromStream(in);
        else
            picture.ReadData(in);
        EXPECT_EQ(picture.BitmapImage(), image);
        EXPECT_EQ(in.readAll(), "after");
        picture.FSavingMode = smZBM;
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        picture.SaveToStream(out);
        EXPECT_EQ(uint8_t(out.data()[8]), c.FilterWrittenNext);
    }
}

TEST(ZbmPicture, DamagedDataRaisesAndLeavesThePictureAsItWas) {
    const QByteArray before = MakeBitmap(4, 4, 24, false, 99);
    TZLIBBitmap source = PictureOf(MakeBitmap(30, 20, 24));
    const QByteArray good = Zbm(source);
    QByteArray badSize = good;
    // The true size is 54 + 20 * 92 = 1894, so the header now promises 1895 bytes and the stream
    // yields one less.
    Put32(badSize, 9, Get32(good, 9) + 1);
    QByteArray hugeSize = good;
    Put32(hugeSize, 9, 0xFFFFFFF0u);
    QByteArray garbled = good;
    // Offsets 20 to 39 lie inside the compressed data, behind the 13-byte header and the two bytes
    // that open a zlib stream. XOR with a non-zero value changes each of them.
    for (int i = 20; i < 40; ++i) garbled[i] = char(garbled[i] ^ 0x5A);
    QByteArray badFilter = good;
    badFilter[8] = 9;
    struct Case {
        const char* Name;
        QByteArray Data;
    } cases[] = {{"truncated", good.left(good.size() / 2)},
                 {"size one too big", badSize},
                 {"huge size", hugeSize},
                 {"garbled", garbled},
                 {"unknown filter", badFilter},
                 {"header only", good.left(13)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TZLIBBitmap picture = PictureOf(before);
        QBuffer in;
        in.setData(c.Data);
        in.open(QIODevice::ReadOnly);
        EXPECT_ANY_THROW(picture.ReadData(in));
        // A failed read must not leave a half-filled image. Seed 99 and the 4 by 4 size make the
        // old picture different from the one in the stream.
        EXPECT_EQ(picture.BitmapImage(), before);
    }
}

}  // namespace
