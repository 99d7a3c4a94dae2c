// Byte and bit arrays addressed by 64-bit offsets that may be far larger than memory. The copy
// engine, the file-list databases, the partial-update logic and the cloud back-ends keep per-slice
// data in them.
//
// An array below 1 MiB lives whole in memory. A larger one is kept in a temporary file in units of
// 512 KiB, with only a window (at least 1 MiB, starting on a unit) in memory; the window moves with
// each access outside it and is written back before it moves. Units never written to the file read
// as zeros, so a fresh array costs no disk space until it pages.
//
// The temporary file is named ZQTEMP<n>-<thread>-<attempt>.$$$ in the program's TEMP folder (its
// fallback chain is followed when the folder is unusable); it exists from the first page-out until
// SetLength or destruction.
//
// Failure contract: every failure raises Exception with a fixed message ("TDBByteArray offset/len
// error", "Temp File Write Problem", ...); the array keeps its state as far as it got. Neither class
// locks; an instance belongs to one thread at a time.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

enum tDBAUnitState : uint8_t { tdbaZero, tdbaUsed };

class TDBByteArray {
public:
    static constexpr int64_t UnitSize = 524288;
    static constexpr int64_t SmallArrayLimit = 1048576;
    static constexpr int64_t MinWindow = 1048576;
    static constexpr int64_t ZeroBlock = 1048576;

    explicit TDBByteArray(const QString& Name = QStringLiteral("NN"));
    // Closes and deletes the temporary file.
    virtual ~TDBByteArray();
    TDBByteArray(const TDBByteArray&) = delete;
    TDBByteArray& operator=(const TDBByteArray&) = delete;

    int64_t Length() const { return Total; }
    // Discards all content: the array then reads as zeros.
    void SetLength(int64_t NewLen);
    // Keeps the content up to the shorter of both lengths; what grows reads as zeros.
    void SetLengthRetaining(int64_t NewLen);
    // Len contiguous bytes at Offset, for reading and writing, valid until the next AccessData,
    // SetLength, SetLengthRetaining or CopyTo on this array.
    uint8_t* AccessData(int64_t Offset, int64_t Len);
    // Makes Dest a copy of this array (its length first when it differs).
    void CopyTo(TDBByteArray& Dest);

    // The temporary file's name; empty while the array has none.
    const QString& TempFileName() const { return FTempName; }

protected:
    int64_t Total = 0;
    int64_t CurrentOffset = 0;
    int64_t CurrentLength = 0;
    std::vector<uint8_t> Data;
    std::vector<tDBAUnitState> UnitStates;
    intptr_t F = 0;  // the temporary file's descriptor; 0 until the first page-out
    int64_t FileSize = 0;
    QString Name;

private:
    void PageIn();
    void PageOut();
    void CreateTempFile();
    void DropTempFile();
    void ResizeUnits(int64_t NewLen);
    QString FTempName;
};

// A bit array: bit i is bit (i mod 8) of byte (i div 8), least significant bit first. Used for
// the per-slice transferred flags of partial updates.
class TDBBooleanArray : public TDBByteArray {
public:
    TDBBooleanArray() : TDBByteArray(QStringLiteral("BoolArray")) {}

    // Sets the bit count; all bits false.
    void SetBooleanLength(int64_t L);
    int64_t BooleanLength() const { return FBooleanLength; }
    // A bit outside 0 .. BooleanLength - 1 raises "TDBByteArray offset/len error".
    bool GetBooleanValue(int64_t Ofs);
    void SetBooleanValue(int64_t Ofs, bool Val);

private:
    int64_t FBooleanLength = 0;
};
