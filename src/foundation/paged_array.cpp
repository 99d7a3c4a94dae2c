/*
 * Serves byte and bit access to arrays of any size through one movable window. A request inside
 * the window returns a pointer straight into it; any other writes the window to the temporary
 * file, places a new one and reads its used units back. Window position, file size and unit states
 * must agree, so the length changes write out or drop the window before they touch the rest. Bit
 * access is arithmetic on top of the byte access.
 */
#include "foundation/paged_array.h"

#include "foundation/exceptions.h"
#include "foundation/temp_folder_fallback.h"
#include "platform/file_api.h"
#include "platform/os_error.h"
#include "platform/thread_id.h"

#include <QRandomGenerator>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

constexpr int kCreateAttempts = 100;

[[noreturn]] void raise(const QString& message) { throw Exception(message); }
[[noreturn]] void raise(const char* message) { throw Exception(QString::fromLatin1(message)); }

// Rounds up, so a partly filled last unit counts: 524289 bytes make 2 units, and a zero or
// negative length makes none.
int64_t unitsFor(int64_t len) { return len <= 0 ? 0 : (len + TDBByteArray::UnitSize - 1) / TDBByteArray::UnitSize; }

QString tempName(int attempt) {
    QString folder = TempFolderText();
    if (!folder.endsWith(u'/')) folder += u'/';
    return folder + QStringLiteral("ZQTEMP") + QString::number(QRandomGenerator::global()->bounded(100000)) + u'-' +
           QString::number(CurrentThreadId()) + u'-' + QString::number(attempt) + QStringLiteral(".$$$");
}

}  // namespace

TDBByteArray::TDBByteArray(const QString& AName) : Name(AName) {}

TDBByteArray::~TDBByteArray() { DropTempFile(); }

void TDBByteArray::DropTempFile() {
    if (F != 0) {
        fileapi::Close(F);
        F = 0;
    }
    if (!FTempName.isEmpty()) {
        fileapi::DeleteFile(FTempName);
        FTempName.clear();
    }
    FileSize = 0;
}

void TDBByteArray::ResizeUnits(int64_t NewLen) { UnitStates.resize(size_t(unitsFor(NewLen)), tdbaZero); }

void TDBByteArray::SetLength(int64_t NewLen) {
    Data.clear();
    Data.shrink_to_fit();
    CurrentOffset = 0;
    CurrentLength = 0;
    DropTempFile();
    Total = NewLen;
    UnitStates.assign(size_t(unitsFor(NewLen)), tdbaZero);
}

// PageOut comes first, while UnitStates still covers the window; after a shrink it would reject
// units beyond the new count. Even a small array gets its temporary file here once it has a
// window.
void TDBByteArray::SetLengthRetaining(int64_t NewLen) {
    PageOut();
    Total = NewLen;
    // AccessData trusts the window's range without comparing it with Total, so a window past the
    // new end must go. Its kept bytes are already in the file.
    if (CurrentOffset + CurrentLength > NewLen) {
        Data.clear();
        Data.shrink_to_fit();
        CurrentOffset = 0;
        CurrentLength = 0;
    }
    ResizeUnits(NewLen);
    // What lay beyond the new end must not come back when the array grows again: the file ends
    // there, and page-in reads zeros past the file's end.
    if (F != 0 && FileSize > NewLen) {
        const int64_t keep = std::max<int64_t>(NewLen, 0);
        if (fileapi::Seek(F, keep, 0) != keep || !fileapi::SetEndOfFile(F)) raise("Temp File Write Problem");
        FileSize = keep;
    }
}

uint8_t* TDBByteArray::AccessData(int64_t Offset, int64_t Len) {
    if (CurrentOffset <= Offset && Offset + Len <= CurrentOffset + CurrentLength) {
        if (Data.empty()) raise("TDBByteArray.AccessData is nil");
        return Data.data() + (Offset - CurrentOffset);
    }
    if (Offset < 0 || Len < 0 || Offset + Len > Total) raise("TDBByteArray offset/len error");
    int64_t windowLength;
    if (Total < SmallArrayLimit) {
        // A window left over from a length change holds bytes the file may not have yet.
        if (CurrentLength != 0) PageOut();
        CurrentOffset = 0;
        windowLength = Total;
    } else {
        // Must run before CurrentOffset changes, because it writes Data at that position.
        PageOut();
        // The window starts on the unit holding Offset and ends on a unit boundary or at Total. In
        // a 10 MiB array, 10 bytes at offset 700000 give the start 524288; one unit would hold
        // them, but MinWindow widens the window to 1048576 bytes.
        CurrentOffset = Offset / UnitSize * UnitSize;
        windowLength = (Offset + Len - CurrentOffset + UnitSize - 1) / UnitSize * UnitSize;
        windowLength = std::min(std::max(windowLength, MinWindow), Total - CurrentOffset);
    }
    if (windowLength != CurrentLength || Data.empty()) {
        Data.clear();
        Data.shrink_to_fit();
        CurrentLength = 0;
        Data.resize(size_t(windowLength));
    }
    CurrentLength = windowLength;
    PageIn();
    if (Data.empty()) raise("TDBByteArray.AccessData is nil");
    return Data.data() + (Offset - CurrentOffset);
}

void TDBByteArray::PageIn() {
    // The buffer may still hold another window's bytes; whatever is not read below has to be zero.
    std::fill(Data.begin(), Data.end(), uint8_t(0));
    if (CurrentOffset % UnitSize != 0) raise("TDBByteArray CurrentOffset incorrect");
    const int64_t first = CurrentOffset / UnitSize;
    const int64_t last = unitsFor(CurrentOffset + CurrentLength);
    for (int64_t u = first; u < last && u < int64_t(UnitStates.size()); ++u) {
        if (UnitStates[size_t(u)] != tdbaUsed) continue;
        const int64_t start = u * UnitSize;
        // The last unit may reach past the file's end: with FileSize 600000, unit 1 reads 75712
        // bytes and the rest stays zero.
        const int64_t count = std::min({UnitSize, Total - start, FileSize - start});
        if (count <= 0) continue;
        if (fileapi::Seek(F, start, 0) != start) raise("Temp File Seek Problem");
        if (fileapi::Read(F, Data.data() + (start - CurrentOffset), count) != count) raise("Temp File Read Problem");
    }
}

void TDBByteArray::CreateTempFile() {
    QString name;
    for (int attempt = 1; attempt <= kCreateAttempts; ++attempt) {
        name = tempName(attempt);
        intptr_t h = fileapi::Open(name, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, 0);
        // F uses 0 for "no file", so a descriptor of 0 must not be kept.
        if (h != INVALID_HANDLE_VALUE) h = fileapi::HandleAboveZero(h);
        if (h != INVALID_HANDLE_VALUE) {
            F = h;
            FTempName = name;
            return;
        }
        if (attempt == kCreateAttempts) break;
        if (IsTempFolderError(GetLastOSError())) SwitchToNextTempFolder();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    raise(QStringLiteral("Unable to create temp file ") + name);
}

// There is no dirty flag: AccessData hands out writable memory, so even a window that was only
// read is written back, and its units count as used from then on.
void TDBByteArray::PageOut() {
    if (CurrentLength == 0) return;
    if (F == 0) CreateTempFile();
    // The file must reach the window's start first. With an empty file and a window at 3 MiB,
    // three blocks of zeros are written, yet those units stay tdbaZero and PageIn skips them.
    if (FileSize < CurrentOffset) {
        if (fileapi::Seek(F, FileSize, 0) != FileSize) raise("Temp File Seek Problem");
        const std::vector<uint8_t> zeros(size_t(std::min(ZeroBlock, CurrentOffset - FileSize)), 0);
        for (int64_t pos = FileSize; pos < CurrentOffset;) {
            const int64_t n = std::min<int64_t>(int64_t(zeros.size()), CurrentOffset - pos);
            if (fileapi::Write(F, zeros.data(), n) != n) raise("Temp File Write Problem");
            pos += n;
            FileSize = pos;
        }
    } else if (fileapi::Seek(F, CurrentOffset, 0) != CurrentOffset) {
        raise("Temp File Seek Problem");
    }
    if (fileapi::Seek(F, 0, 1) != CurrentOffset) raise("Temp File Position Error");
    if (fileapi::Write(F, Data.data(), CurrentLength) != CurrentLength) raise("Temp File Write Problem");
    FileSize = std::max(FileSize, CurrentOffset + CurrentLength);
    const int64_t first = CurrentOffset / UnitSize;
    const int64_t last = unitsFor(CurrentOffset + CurrentLength) - 1;
    if (last >= int64_t(UnitStates.size()))
        raise(QStringLiteral("TDBByteArray ") + Name + QStringLiteral(" error, co=") + QString::number(CurrentOffset) +
              QStringLiteral(", cl=") + QString::number(CurrentLength) + QStringLiteral(", tot=") +
              QString::number(Total) + QStringLiteral(", l(u)=") + QString::number(UnitStates.size()));
    for (int64_t u = first; u <= last; ++u) UnitStates[size_t(u)] = tdbaUsed;
}

void TDBByteArray::CopyTo(TDBByteArray& Dest) {
    if (&Dest == this) return;
    if (Dest.Length() != Total) Dest.SetLength(Total);
    // Steps of 1 MiB start on a unit and fit the minimum window, so neither array has to page
    // twice within a step.
    for (int64_t ofs = 0; ofs < Total; ofs += ZeroBlock) {
        const int64_t n = std::min(ZeroBlock, Total - ofs);
        const uint8_t* from = AccessData(ofs, n);
        std::memcpy(Dest.AccessData(ofs, n), from, size_t(n));
    }
}

void TDBBooleanArray::SetBooleanLength(int64_t L) {
    FBooleanLength = L;
    // Rounds up to whole bytes: 10 bits take 2.
    SetLength(L <= 0 ? 0 : (L + 7) / 8);
}

bool TDBBooleanArray::GetBooleanValue(int64_t Ofs) {
    // The byte check in AccessData would not do: with 10 bits, offset 12 falls into byte 1, which
    // exists.
    if (Ofs < 0 || Ofs >= FBooleanLength) throw Exception(QStringLiteral("TDBByteArray offset/len error"));
    return (*AccessData(Ofs / 8, 1) >> (Ofs % 8)) & 1;
}

void TDBBooleanArray::SetBooleanValue(int64_t Ofs, bool Val) {
    if (Ofs < 0 || Ofs >= FBooleanLength) throw Exception(QStringLiteral("TDBByteArray offset/len error"));
    // The reference points into the window, so the change reaches the file with a later page-out.
    uint8_t& b = *AccessData(Ofs / 8, 1);
    const uint8_t bit = uint8_t(1u << (Ofs % 8));
    b = Val ? uint8_t(b | bit) : uint8_t(b & ~bit);
}
