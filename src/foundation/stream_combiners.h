// Write gathering, a one-block read cache and windows on streams: the file objects, the copy
// engine and the cloud back-ends turn many small transfers into few large ones with them. None of
// these classes locks; an instance belongs to one thread at a time.
#pragma once

#include "foundation/ansi_string_stream.h"
#include "foundation/exceptions.h"

#include <QByteArray>
#include <QIODevice>
#include <cstdint>

// Gathers writes at consecutive positions into one block, which the caller writes in one call when
// it chooses (at its own threshold, before a seek) and then clears. The buffer grows 102400 bytes
// beyond each need so that a run of small writes reallocates seldom. Misuse raises Exception.
class TWriteCombiner {
public:
    explicit TWriteCombiner(qint64 ABufSize);

    // Raises "TWriteCombiner.AddData: Positioning Error" when data is buffered and APosition does
    // not follow it directly. A negative ASize adds nothing.
    void AddData(qint64 APosition, const void* ABuffer, qint64 ASize);
    bool GotData() const { return FDataSize > 0; }
    // The whole buffer (its first DataSize() bytes are the block); raises
    // "TWriteCombiner.GetDataBuffer: no data" when the buffer has no bytes at all.
    char* GetDataBuffer();
    char* DataBuffer() { return GetDataBuffer(); }
    qint64 DataPosition() const { return FDataPosition; }
    qint64 DataSize() const { return FDataSize; }
    // Empties the block; the buffer stays allocated for the next one.
    void Clear();

private:
    QByteArray FData;
    qint64 FDataPosition = 0;
    qint64 FDataSize = 0;
};

// One block of a file held in memory for readers that ask for many small pieces at increasing
// positions. The caller fills the block: PrepareToAddData tells it where and how much to read,
// and SetDataSize records what the read actually delivered, so the cache never claims bytes a
// short read left out. Misuse raises Exception.
class TReadCombiner {
public:
    // ATotalSize: the size of the file being read, 0 when not known.
    TReadCombiner(qint64 ABufSize, qint64 ATotalSize);

    // Resizes the buffer; a block longer than the new buffer is cut to it.
    void SetBufSize(qint64 ABufSize);
    // Starts a new block at APosition: the buffer grows to ASize when smaller, and ToRead receives
    // the buffer length, clipped at the file end when the total size is known and APosition lies
    // before it. The block counts as ToRead bytes long until SetDataSize says otherwise.
    void PrepareToAddData(qint64 APosition, qint64 ASize, qint64& ToRead);
    // True when APosition .. APosition + ASize lies inside the block (ASize >= 0).
    bool DataIsInCache(qint64 APosition, qint64 ASize) const;
    // Raises "TReadCombiner: Data is not in cache" when DataIsInCache is false.
    void ReadFromCache(qint64 APosition, void* ABuffer, qint64 ASize) const;
    // Raises "TReadCombiner.GetDataBuffer: no data" when the buffer has no bytes at all.
    char* GetDataBuffer();
    qint64 DataPosition() const { return FDataPosition; }
    qint64 DataSize() const { return FDataSize; }
    // The bytes the read into the buffer delivered (kept within 0 .. buffer length).
    void SetDataSize(qint64 ADataSize);
    qint64 TotalSize() const { return FTotalSize; }
    void Clear();

private:
    QByteArray FData;
    qint64 FTotalSize = 0;
    qint64 FDataPosition = 0;
    qint64 FDataSize = 0;
};

// A window (start, size) on another stream, which it does not own. Reading stops at the end of
// the window even when the main stream goes on; writing goes to the main stream at the window's
// position and is not limited by the window size. Positions are not clamped: a seek may leave the
// window, and a read there gives 0 bytes. The size is the window's own: setting it never touches
// the main stream. Failures of the main stream give 0 bytes from Read and Write.
//
// Open for reading and writing from construction on and unbuffered, so the QIODevice face and the
// Read/Write/Seek face share one position.
class TSubStream : public QIODevice {
public:
    TSubStream(QIODevice* AStream, qint64 AStartPos, qint64 ASize);

    // Returns the bytes read (0 at or past the window end).
    qint64 Read(char* Buffer, qint64 Count);
    // Returns the bytes the main stream took.
    qint64 Write(const char* Buffer, qint64 Count);
    // soFromEnd adds Offset to the window size. Returns the new position; an unknown origin leaves it.
    qint64 Seek(qint64 Offset, TSeekOrigin Origin);
    // The 32-bit form: raises ERangeError, leaving the position, when the new position does not
    // fit 32 bits.
    int32_t Seek32(int32_t Offset, uint16_t Origin);
    void SetSize(qint64 NewSize) { FOurSize = NewSize; }
    qint64 Position() const { return FOurPosition; }
    qint64 StartPos() const { return FOurStartPos; }

    bool isSequential() const override { return false; }
    qint64 size() const override { return FOurSize; }
    // A negative position is refused here (QIODevice has none); Seek allows it.
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    void setPosition(qint64 pos);

    QIODevice* FMainStream;
    qint64 FOurPosition = 0;
    qint64 FOurStartPos;
    qint64 FOurSize;
};
