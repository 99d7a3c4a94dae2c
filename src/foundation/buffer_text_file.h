// A text-file device that gathers what is written to the bound text file in memory, chunk by
// chunk, until its owner copies the gathered text into a real text file. Copier and traversal
// threads write their run-log lines into such a device while they work; the thread that owns the
// real run log drains it.
//
// Failure contract: the device never raises; opening the bound file for reading fails with I/O
// error 5. FlushTo stops at the first I/O error of its target and leaves that error pending.
#pragma once

#include "foundation/ansi_string_list.h"
#include "foundation/text_file.h"

#include <array>
#include <memory>

// Not locked: one thread writes through the bound file, and the owner drains with FlushTo only
// where it has agreed with that thread when.
class TZQBufferTextFileClass {
public:
    TZQBufferTextFileClass();
    // A file still bound to the device keeps working without it: its bytes are dropped from then on.
    ~TZQBufferTextFileClass();
    TZQBufferTextFileClass(const TZQBufferTextFileClass&) = delete;
    TZQBufferTextFileClass& operator=(const TZQBufferTextFileClass&) = delete;

    // The chunks written so far, in order. A chunk is what the bound file's buffer held when it was
    // handed on (buffer full, a line ended, an explicit flush, closing), with every LF that no CR
    // precedes inside the chunk turned into CR LF.
    std::unique_ptr<TAnsiStringList> StringBuffer;
    std::array<char, 2048> LargeBuffer{};
    // The file bound to the device and not closed since; nullptr when none.
    TTextFile* AssignedTo = nullptr;

    // Binds F to the device (an open F is closed first). The caller then opens F with Rewrite or
    // Append and writes to it as to any text file.
    void Assign(TTextFile& F);
    // Clears the calling thread's pending I/O error; with FlushFirst hands the bound file's pending
    // bytes on first; then writes every chunk to F (flushing F after each) and empties StringBuffer.
    // Chunks after a failed one are lost.
    void FlushTo(TTextFile& F, bool FlushFirst);
};
