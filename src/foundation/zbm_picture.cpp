/*
 * Loads and saves a bitmap either as a plain BMP or as a ZBM stream: a small header followed by a
 * zlib stream of the BMP, whose pixel rows were first replaced by differences from predicted
 * values so that they pack better. BitmapRowsOf checks the BMP headers and works out where the
 * rows lie; the filter and its inverse both walk that layout. Saving filters, compresses, then
 * writes header and data; loading decodes the header, inflates, unfilters and checks the result.
 * The picture stays in memory as a complete unfiltered BMP, and Header carries the filter method
 * for the next ZBM save.
 */
#include "foundation/zbm_picture.h"

#include <QIODevice>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <zlib.h>

namespace {

// A picture larger than this is not one of the program's icons but a damaged or hostile size field.
constexpr uint32_t MaxTotalSize = 256u * 1024 * 1024;
// The info header starts right behind these 14 bytes, so field offsets below count from the start
// of the file: 2 is the file size, 10 the offset of the pixels, 14 the info header's own size.
constexpr int FileHeaderSize = 14;

// Assembles the little-endian value byte by byte, so neither alignment nor host byte order
// matters. There is no bounds check: callers must have made sure that at + 4 bytes exist.
uint32_t U32(const QByteArray& b, int64_t at) {
    const auto* p = reinterpret_cast<const uint8_t*>(b.constData()) + at;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t U16(const QByteArray& b, int64_t at) {
    const auto* p = reinterpret_cast<const uint8_t*>(b.constData()) + at;
    return uint16_t(p[0] | p[1] << 8);
}
void PutU32(QByteArray& b, int64_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[qsizetype(at + i)] = char(uint8_t(v >> (8 * i)));
}

[[noreturn]] void Invalid() { throw EInvalidGraphic(QStringLiteral("Bitmap image is not valid")); }

// Picks the neighbour closest to a + b - c, ties going to a, then b. With a = 10, b = 20, c = 12
// the estimate is 18 and the distances are 8, 2 and 6, so b is returned.
uint8_t Paeth(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc) return uint8_t(a);
    if (pb <= pc) return uint8_t(b);
    return uint8_t(c);
}

// The value the filter predicts for a byte from its left neighbour a, the byte above b and the
// byte above-left c.
uint8_t Predict(TFilterMethod Method, int a, int b, int c) {
    switch (Method) {
        case fmSub: return uint8_t(a);
        case fmUp: return uint8_t(b);
        // The sum is formed in int, so 200 + 100 gives 150 instead of wrapping at 256 first.
        case fmAverage: return uint8_t((a + b) / 2);
        case fmPaeth: return Paeth(a, b, c);
        case fmNone: break;
    }
    return 0;
}

void Compress(const QByteArray& In, QByteArray& Out) {
    // Reserves the worst-case size, since compress2 needs the room up front; it then sets length
    // to the bytes really used and the array is cut to that.
    uLongf length = compressBound(uLong(In.size()));
    Out.resize(qsizetype(length));
    if (compress2(reinterpret_cast<Bytef*>(Out.data()), &length, reinterpret_cast<const Bytef*>(In.constData()),
                  uLong(In.size()), Z_BEST_COMPRESSION) != Z_OK)
        throw EZDecompressionError(QStringLiteral("Compression error"));
    Out.resize(qsizetype(length));
}

// Inflates exactly Size bytes from the zlib stream that starts at the stream's position and leaves
// the stream just behind it when it can go back.
QByteArray Inflate(QIODevice& Stream, uint32_t Size) {
    QByteArray out(qsizetype(Size), Qt::Uninitialized);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw EZDecompressionError(QStringLiteral("Decompression error"));
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = Size;
    QByteArray chunk;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        // Input is fetched only once the previous chunk is used up, so a stream that delivers
        // short pieces works too. An empty read ends the loop without Z_STREAM_END and thus counts
        // as failure.
        if (z.avail_in == 0) {
            chunk = Stream.read(64 * 1024);
            if (chunk.isEmpty()) break;
            z.next_in = reinterpret_cast<Bytef*>(chunk.data());
            z.avail_in = uInt(chunk.size());
        }
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) break;
        // More data than announced: the stream does not match its header.
        if (rc == Z_BUF_ERROR && z.avail_out == 0) break;
    }
    // Both conditions are needed: the zlib stream must have ended, and it must have filled the
    // uninitialized buffer to the last byte.
    const bool complete = rc == Z_STREAM_END && z.avail_out == 0;
    const uInt unused = z.avail_in;
    inflateEnd(&z);
    if (!complete) throw EZDecompressionError(QStringLiteral("Decompression error"));
    // The last chunk may reach past the zlib data. If 100 of its bytes were not consumed, the
    // position moves back by 100, so whatever follows the picture can still be read.
    if (unused > 0 && !Stream.isSequential()) Stream.seek(Stream.pos() - unused);
    return out;
}

}  // namespace

QByteArray TZBMHeader::Encode() const {
    QByteArray b(Size, '\0');
    std::memcpy(b.data(), Signature.data(), Signature.size());
    b[8] = char(FilterMethod);
    PutU32(b, 9, TotalSize);
    return b;
}

// Fails only for too few bytes; judging the signature, method and size is left to ReadData.
bool TZBMHeader::Decode(const QByteArray& Bytes) {
    if (Bytes.size() < Size) return false;
    std::memcpy(Signature.data(), Bytes.constData(), Signature.size());
    FilterMethod = TFilterMethod(uint8_t(Bytes[8]));
    TotalSize = U32(Bytes, 9);
    return true;
}

TBitmapRows BitmapRowsOf(const QByteArray& Image) {
    // 26 bytes cover the file header and the smallest info header, whose bit count ends at byte
    // 25.
    if (Image.size() < FileHeaderSize + 12 || Image[0] != 'B' || Image[1] != 'M') Invalid();
    const int64_t offBits = U32(Image, 10);
    const uint32_t infoSize = U32(Image, 14);
    int64_t width = 0, height = 0;
    int bitCount = 0;
    uint32_t compression = 0;
    if (infoSize == 12) {
        width = U16(Image, 18);
        height = U16(Image, 20);
        bitCount = U16(Image, 24);
    } else {
        if (infoSize < 40 || Image.size() < FileHeaderSize + 40) Invalid();
        // The casts keep the sign: a negative height marks an image stored top-down.
        width = int32_t(U32(Image, 18));
        height = int32_t(U32(Image, 22));
        bitCount = U16(Image, 28);
        compression = U32(Image, 30);
    }
    if (width <= 0 || height == 0 || width > (1 << 24) || std::abs(height) > (1 << 24)) Invalid();
    static constexpr int known[] = {1, 4, 8, 16, 24, 32};
    if (std::find(std::begin(known), std::end(known), bitCount) == std::end(known)) Invalid();
    TBitmapRows rows;
    // Run-length and embedded JPEG or PNG data have no rows to filter: the image passes unfiltered.
    if (compression != 0 && compression != 3) return rows;
    // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
    // words, 16 bytes.
    const int64_t stride = (width * bitCount + 31) / 32 * 4;
    rows.Rows = std::abs(height);
    // Dividing the available bytes by the stride counts the complete rows present, padding
    // included, so the filter loops stay inside the array.
    if (offBits < FileHeaderSize || offBits > Image.size() || (Image.size() - offBits) / stride < rows.Rows) Invalid();
    // Below 16 bits per pixel the left neighbour is simply the previous byte.
    rows.BytesPerPixel = bitCount == 16 ? 2 : bitCount == 24 ? 3 : bitCount == 32 ? 4 : 1;
    // Row padding is left out, and so is a partly used last byte: 10 pixels of 1 bit give a length
    // of 1. Those bytes pass through unchanged in both directions.
    if (rows.BytesPerPixel > 1)
        rows.RowLength = width * rows.BytesPerPixel;
    else
        rows.RowLength = bitCount == 1 ? width / 8 : bitCount == 4 ? width / 2 : width;
    // Scan line 0 is the top row: the last row in the file unless the height says top-down.
    if (height > 0) {
        // With 3 rows of 16 bytes at offset 54, the top row starts at 86 and each step goes back
        // 16.
        rows.FirstRow = offBits + (rows.Rows - 1) * stride;
        rows.Step = rows.Rows > 1 ? -stride : 0;
    } else {
        rows.FirstRow = offBits;
        rows.Step = rows.Rows > 1 ? stride : 0;
    }
    return rows;
}

// Predicts from the untouched Image while writing to Out, so the two must be different arrays.
// Headers and padding come across with the initial copy.
void FilterBitmapRows(const QByteArray& Image, QByteArray& Out, TFilterMethod Method) {
    Out = Image;
    if (Method == fmNone) return;
    const TBitmapRows g = BitmapRowsOf(Image);
    const auto* in = reinterpret_cast<const uint8_t*>(Image.constData());
    auto* out = reinterpret_cast<uint8_t*>(Out.data());
    const int B = g.BytesPerPixel;
    for (int64_t r = 0; r < g.Rows; ++r) {
        const int64_t row = g.FirstRow + r * g.Step;
        const uint8_t* x = in + row;
        const uint8_t* above = r > 0 ? in + row - g.Step : nullptr;
        for (int64_t i = 0; i < g.RowLength; ++i) {
            const int a = i >= B ? x[i - B] : 0;
            const int b = above ? above[i] : 0;
            const int c = above && i >= B ? above[i - B] : 0;
            // Sub leaves the first pixel as it is; the other filters predict it from above alone.
            const uint8_t p = (Method == fmSub && i < B) ? 0 : Predict(Method, a, b, c);
            // The difference wraps modulo 256: 5 - 10 is stored as 251, and unfiltering adds 10
            // again to get 5.
            out[row + i] = uint8_t(x[i] - p);
        }
    }
}

// Works in place and depends on the order: top row first, left to right, so that the left, above
// and above-left bytes are already restored when they serve for prediction.
void UnfilterBitmapRows(QByteArray& Image, TFilterMethod Method) {
    if (Method == fmNone) return;
    const TBitmapRows g = BitmapRowsOf(Image);
    auto* data = reinterpret_cast<uint8_t*>(Image.data());
    const int B = g.BytesPerPixel;
    for (int64_t r = 0; r < g.Rows; ++r) {
        const int64_t row = g.FirstRow + r * g.Step;
        uint8_t* x = data + row;
        const uint8_t* above = r > 0 ? data + row - g.Step : nullptr;
        for (int64_t i = 0; i < g.RowLength; ++i) {
            const int a = i >= B ? x[i - B] : 0;
            const int b = above ? above[i] : 0;
            const int c = above && i >= B ? above[i - B] : 0;
            const uint8_t p = (Method == fmSub && i < B) ? 0 : Predict(Method, a, b, c);
            x[i] = uint8_t(x[i] + p);
        }
    }
}

void TZLIBBitmap::SetBitmapImage(const QByteArray& Image) {
    if (Image.isEmpty()) {
        image_.clear();
        return;
    }
    // Called only for its checks; it throws before image_ is touched, so a bad image leaves the
    // old picture.
    BitmapRowsOf(Image);
    QByteArray copy = Image;
    // Sets the BMP's file size field to the real length, which ReadBitmapFile relies on to know
    // how much to read.
    PutU32(copy, 2, uint32_t(copy.size()));
    image_ = copy;
}

void TZLIBBitmap::ReadBitmapFile(QIODevice& Stream) {
    // Peeking leaves the header in the stream, so the read below gets the whole file in one piece.
    const QByteArray head = Stream.peek(FileHeaderSize);
    if (head.size() < FileHeaderSize || head[0] != 'B' || head[1] != 'M') Invalid();
    uint32_t size = U32(head, 2);
    if (size < FileHeaderSize + 12 || size > MaxTotalSize) Invalid();
    const QByteArray image = Stream.read(size);
    if (image.size() != qsizetype(size)) Invalid();
    SetBitmapImage(image);
}

void TZLIBBitmap::LoadFromStream(QIODevice& Stream) {
    const QByteArray head = Stream.peek(TZBMHeader::Size);
    if (head.size() >= 8 && std::memcmp(head.constData(), TZBMHeader::Magic.data(), 8) == 0)
        ReadData(Stream);
    else
        ReadBitmapFile(Stream);
    // Replaces the method just read, so a later ZBM save uses Paeth whatever the source was.
    Header.FilterMethod = fmPaeth;
}

void TZLIBBitmap::SaveToStream(QIODevice& Stream) {
    if (FSavingMode == smZBM)
        WriteData(Stream);
    else
        Stream.write(image_);
}

void TZLIBBitmap::ReadData(QIODevice& Stream) {
    TZBMHeader header;
    if (!header.Decode(Stream.read(TZBMHeader::Size)) || header.Signature != TZBMHeader::Magic)
        throw EInvalidGraphic(QStringLiteral("Invalid ZBM signature!"));
    if (header.FilterMethod > fmAverage) Invalid();
    if (header.TotalSize > MaxTotalSize) Invalid();
    // Works on locals until everything has succeeded; an exception on the way keeps the previous
    // picture and header.
    QByteArray image = Inflate(Stream, header.TotalSize);
    if (!image.isEmpty()) {
        UnfilterBitmapRows(image, header.FilterMethod);
        // Unfiltering with fmNone returns without looking at the image, so this check is what
        // rejects a bad BMP in that case.
        BitmapRowsOf(image);
    }
    image_ = image;
    Header = header;
}

void TZLIBBitmap::WriteData(QIODevice& Stream) {
    QByteArray plain;
    if (image_.isEmpty())
        plain = image_;
    else
        FilterBitmapRows(image_, plain, Header.FilterMethod);
    QByteArray packed;
    Compress(plain, packed);
    Header.Signature = TZBMHeader::Magic;
    // Records the size before compression, which Inflate needs to match exactly.
    Header.TotalSize = uint32_t(plain.size());
    Stream.write(Header.Encode());
    Stream.write(packed);
}
