// The ZIP archiver of a copier, as far as the copier's progress reads it. Stand-in until the
// archiver exists: nothing is ever packed, so no uncompressed bytes are counted.
#pragma once

#include <cstdint>

class TFileCopyClass;

class TdmZIPPackages {
public:
    // The copier this archiver belongs to.
    TFileCopyClass* FileCopier = nullptr;
    // Bytes of the current file handed to the archive so far.
    int64_t TotalUncompressed = 0;
};
