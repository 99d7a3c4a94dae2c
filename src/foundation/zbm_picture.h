// The program's compact picture format ".zbm": a 13-byte header (signature, row filter, size of the
// bitmap file image) and a zlib stream of an ordinary Windows bitmap file whose pixel rows went
// through a per-row prediction filter of the kind PNG uses. The form images are kept in it.
//
// TZLIBBitmap holds the picture as its bitmap file image; it knows no window system (src/ui turns
// it into a QImage). Failure contract: the readers raise EInvalidGraphic for a header or bitmap
// they cannot use and EZDecompressionError for a broken zlib stream, and leave the picture as it
// was; the writers raise only what the stream raises.
#pragma once

#include "foundation/exceptions.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>

class QIODevice;

// A picture whose data is not what its format says.
class EInvalidGraphic : public Exception {
public:
    using Exception::Exception;
};

// The zlib stream of a picture is damaged or ends early.
class EZDecompressionError : public Exception {
public:
    using Exception::Exception;
};

enum TFilterMethod : uint8_t { fmNone = 0, fmPaeth = 1, fmSub = 2, fmUp = 3, fmAverage = 4 };
enum TSavingMode { smBitmap, smZBM };

// The picture system's name for the format.
inline constexpr const char* ZbmExtension = "zbm";
inline constexpr const char* ZbmDescription = "ZLIB Compressed Bitmap";

struct TZBMHeader {
    static constexpr int Size = 13;
    static constexpr std::array<uint8_t, 8> Magic{0xD5, 0x5A, 0x42, 0x4D, 0x0D, 0x0A, 0x1A, 0x0A};

    std::array<uint8_t, 8> Signature = Magic;
    TFilterMethod FilterMethod = fmPaeth;
    uint32_t TotalSize = 0;

    QByteArray Encode() const;
    // False when Bytes is shorter than the header.
    bool Decode(const QByteArray& Bytes);
};

// The row layout of a bitmap file image, as the filters walk it.
struct TBitmapRows {
    int BytesPerPixel = 1;  // B
    int64_t RowLength = 0;  // N, the filtered bytes of a row
    int64_t FirstRow = 0;   // file offset of scan line 0 (the top row)
    int64_t Step = 0;       // from one scan line to the next (negative for bottom-up files)
    int64_t Rows = 0;
};

// The geometry of a bitmap file image; raises EInvalidGraphic when the image is not a bitmap file
// or its rows do not fit in it.
TBitmapRows BitmapRowsOf(const QByteArray& Image);

// Filtering one image's rows (Image is the unfiltered source, Out receives the filtered rows, both
// the same size), and the reverse in place.
void FilterBitmapRows(const QByteArray& Image, QByteArray& Out, TFilterMethod Method);
void UnfilterBitmapRows(QByteArray& Image, TFilterMethod Method);

class TZLIBBitmap {
public:
    TZLIBBitmap() = default;

    // The ordinary bitmap file image ("BM..."), empty for an empty picture.
    const QByteArray& BitmapImage() const { return image_; }
    // Takes an ordinary bitmap file image; its size field is set to its length. Raises
    // EInvalidGraphic when it is not a usable bitmap file.
    void SetBitmapImage(const QByteArray& Image);
    bool Empty() const { return image_.isEmpty(); }

    // A ".zbm" picture when the stream starts with the signature, else an ordinary bitmap file.
    // Afterwards the filter for the next write is Paeth again.
    void LoadFromStream(QIODevice& Stream);
    // ".zbm" with smZBM, else the ordinary bitmap file.
    void SaveToStream(QIODevice& Stream);
    // The ".zbm" form, as pictures are kept in forms; ReadData keeps the filter it read.
    void ReadData(QIODevice& Stream);
    void WriteData(QIODevice& Stream);

    TSavingMode FSavingMode = smBitmap;
    TZBMHeader Header;

private:
    void ReadBitmapFile(QIODevice& Stream);

    QByteArray image_;
};
