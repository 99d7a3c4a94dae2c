// What a folder search (fileapi::FindFirst with a wildcard) reads besides each item's status.
//
// The kept attribute bits (system, archive, temporary, ...) live in an extended attribute, one more
// system call per item. A caller that decides nothing on the bits of files lets a search skip them
// for every file whose change time lies before a given moment: setting the attribute changes the
// change time, so such a file has kept the bits it had then. Folders always get their bits. The
// choice belongs to the calling thread; a search made ahead for it (SearchAhead) reads with the
// choice of the thread that asked, and is taken only by a search with the same choice.
//
// Failure contract: nothing here raises or fails.
#pragma once

#include <cstdint>

class QString;
struct TWin32FindDataW;

namespace fileapi {

struct TKeptBitsReading {
    // Every file's bits are read (the default).
    bool AllFiles = true;
    // Without AllFiles: a file changed at or after this moment (seconds since 1970, UTC) still
    // gets its bits read; the others report none.
    int64_t FilesChangedSince = 0;

    bool operator==(const TKeptBitsReading&) const = default;
};

// The calling thread's choice.
TKeptBitsReading CurrentKeptBitsReading();

// Sets the calling thread's choice for as long as the scope lives.
class TKeptBitsReadingScope {
public:
    explicit TKeptBitsReadingScope(const TKeptBitsReading& Reading);
    ~TKeptBitsReadingScope();
    TKeptBitsReadingScope(const TKeptBitsReadingScope&) = delete;
    TKeptBitsReadingScope& operator=(const TKeptBitsReadingScope&) = delete;

private:
    TKeptBitsReading Previous;
};

// GetFindData without the kept attribute bits, which cost one more system call: for a caller that
// only wants an item's times, size and type. False with the OS error set where the item cannot
// be read.
bool GetFindDataWithoutKeptBits(const QString& Path, TWin32FindDataW& Data);
// The kept attribute bits alone of a file or folder, which GetFindDataWithoutKeptBits left out;
// 0 where it has none or they cannot be read.
uint32_t GetKeptAttributeBits(const QString& Path);

}  // namespace fileapi
