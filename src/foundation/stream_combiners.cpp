/*
 * Buffers file transfers and presents a stretch of a stream as a device of its own. The write side
 * appends to one block, which the caller must fetch, write and clear before data at another
 * position can follow. The read side is filled by the caller in a fixed order: prepare, read into
 * the buffer, record the delivered size, then serve pieces from it. The substream moves the main
 * stream to the place it needs before each transfer, so it does not rely on where the main stream
 * was left.
 */
#include "foundation/stream_combiners.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr qint64 WriteCombinerGrowth = 102400;

}  // namespace

// ---- TWriteCombiner ----

TWriteCombiner::TWriteCombiner(qint64 ABufSize) : FData(std::max<qint64>(ABufSize, 0), '\0') {}

void TWriteCombiner::AddData(qint64 APosition, const void* ABuffer, qint64 ASize) {
    if (FDataSize > 0) {
        if (APosition != FDataPosition + FDataSize)
            throw Exception(QStringLiteral("TWriteCombiner.AddData: Positioning Error"));
    } else {
        // An empty block takes whatever position comes first, even when ASize then adds no bytes.
        FDataPosition = APosition;
    }
    if (ASize <= 0) return;
    // Ten bytes added to a zero-length buffer make it 102410 bytes long, so the spare space takes
    // later small writes without another resize.
    if (FData.size() < FDataSize + ASize) FData.resize(FDataSize + ASize + WriteCombinerGrowth);
    std::memcpy(FData.data() + FDataSize, ABuffer, size_t(ASize));
    FDataSize += ASize;
}

char* TWriteCombiner::GetDataBuffer() {
    if (FData.isEmpty()) throw Exception(QStringLiteral("TWriteCombiner.GetDataBuffer: no data"));
    return FData.data();
}

void TWriteCombiner::Clear() {
    FDataSize = 0;
    FDataPosition = 0;
}

// ---- TReadCombiner ----

TReadCombiner::TReadCombiner(qint64 ABufSize, qint64 ATotalSize)
    : FData(std::max<qint64>(ABufSize, 0), '\0'), FTotalSize(ATotalSize) {}

void TReadCombiner::SetBufSize(qint64 ABufSize) {
    FData.resize(std::max<qint64>(ABufSize, 0));
    // A block the smaller buffer no longer holds must not be served from it.
    FDataSize = std::min<qint64>(FDataSize, FData.size());
}

void TReadCombiner::PrepareToAddData(qint64 APosition, qint64 ASize, qint64& ToRead) {
    FDataPosition = APosition;
    if (FData.size() < ASize) FData.resize(ASize);
    ToRead = FData.size();
    // With a 65536-byte buffer, a total of 100000 and APosition 98304, ToRead becomes 1696. At or
    // past the known end nothing is clipped, and the size given to SetDataSize afterwards decides
    // what counts as cached.
    if (FTotalSize > 0 && APosition < FTotalSize && FTotalSize - APosition < ToRead) ToRead = FTotalSize - APosition;
    FDataSize = ToRead;
}

bool TReadCombiner::DataIsInCache(qint64 APosition, qint64 ASize) const {
    return ASize >= 0 && APosition >= FDataPosition && APosition + ASize <= FDataPosition + FDataSize;
}

void TReadCombiner::ReadFromCache(qint64 APosition, void* ABuffer, qint64 ASize) const {
    if (!DataIsInCache(APosition, ASize)) throw Exception(QStringLiteral("TReadCombiner: Data is not in cache"));
    if (ASize > 0) std::memcpy(ABuffer, FData.constData() + (APosition - FDataPosition), size_t(ASize));
}

char* TReadCombiner::GetDataBuffer() {
    if (FData.isEmpty()) throw Exception(QStringLiteral("TReadCombiner.GetDataBuffer: no data"));
    return FData.data();
}

void TReadCombiner::SetDataSize(qint64 ADataSize) { FDataSize = std::clamp<qint64>(ADataSize, 0, FData.size()); }

void TReadCombiner::Clear() {
    FDataPosition = 0;
    FDataSize = 0;
}

// ---- TSubStream ----

TSubStream::TSubStream(QIODevice* AStream, qint64 AStartPos, qint64 ASize)
    : FMainStream(AStream), FOurStartPos(AStartPos), FOurSize(ASize) {
    // Unbuffered: QIODevice must not read ahead, or its position and ours would part.
    QIODevice::open(QIODevice::ReadWrite | QIODevice::Unbuffered);
}

qint64 TSubStream::Read(char* Buffer, qint64 Count) {
    const qint64 n = std::max<qint64>(readData(Buffer, Count), 0);
    // readData moved only FOurPosition; this brings the QIODevice position along, because
    // QIODevice::read was bypassed.
    setPosition(FOurPosition);
    return n;
}

qint64 TSubStream::Write(const char* Buffer, qint64 Count) {
    const qint64 n = std::max<qint64>(writeData(Buffer, Count), 0);
    setPosition(FOurPosition);
    return n;
}

qint64 TSubStream::Seek(qint64 Offset, TSeekOrigin Origin) {
    switch (Origin) {
    case soFromBeginning: setPosition(Offset); break;
    case soFromCurrent: setPosition(FOurPosition + Offset); break;
    case soFromEnd: setPosition(FOurSize + Offset); break;
    }
    return FOurPosition;
}

int32_t TSubStream::Seek32(int32_t Offset, uint16_t Origin) {
    qint64 target = FOurPosition;
    switch (Origin) {
    case soFromBeginning: target = Offset; break;
    case soFromCurrent: target = FOurPosition + Offset; break;
    case soFromEnd: target = FOurSize + Offset; break;
    default: break;
    }
    // The sum is made in 64 bits and checked before the move: position 2147483000 plus 1000 gives
    // 2147484000, above the limit of 2147483647, so the exception leaves the position unchanged.
    if (target < std::numeric_limits<int32_t>::min() || target > std::numeric_limits<int32_t>::max())
        throw ERangeError(QStringLiteral("Range check error"));
    setPosition(target);
    return int32_t(target);
}

bool TSubStream::seek(qint64 pos) {
    if (pos < 0) return false;
    setPosition(pos);
    return true;
}

void TSubStream::setPosition(qint64 pos) {
    FOurPosition = pos;
    // QIODevice keeps no negative position; ours may leave the window on either side.
    if (pos >= 0) QIODevice::seek(pos);
}

qint64 TSubStream::readData(char* data, qint64 maxSize) {
    // In a window of 100 bytes at position 90, a request for 64 is cut to 10; past the end the
    // difference is negative and nothing is read.
    const qint64 n = std::min(maxSize, FOurSize - FOurPosition);
    if (n <= 0) return 0;
    if (!FMainStream || !FMainStream->seek(FOurStartPos + FOurPosition)) return -1;
    const qint64 got = FMainStream->read(data, n);
    if (got < 0) return -1;
    FOurPosition += got;
    return got;
}

qint64 TSubStream::writeData(const char* data, qint64 maxSize) {
    if (maxSize <= 0) return 0;
    if (!FMainStream || !FMainStream->seek(FOurStartPos + FOurPosition)) return -1;
    const qint64 written = FMainStream->write(data, maxSize);
    if (written < 0) return -1;
    // Only what the main stream took counts, so after a short write the position stands right
    // behind the last byte written.
    FOurPosition += written;
    return written;
}
