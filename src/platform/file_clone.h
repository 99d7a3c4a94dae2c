// The kernel's copy of a range of one open local file into another: the data never passes through
// the program. A whole file into an empty one is first offered as a clone that shares the blocks
// (a reflink, where the file system has them); otherwise the data goes over with copy_file_range,
// and the holes of a sparse source stay holes. Where the kernel cannot copy between the two files,
// the caller's own reading and writing takes over at the position reached, or, when the caller
// asks for it, the routine reads and writes itself.
//
// Holes are only left unwritten where the destination holds nothing yet (it ends at or before the
// start of the range): there, what is not written reads as zeros. A destination that already has
// data in the range gets every byte.
//
// Failure contract: nothing raises; the outcome says how far the copy came and, for a failure,
// the errno.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>

struct stat;

namespace fileclone {

enum class TOutcome : uint8_t {
    Done,         // the range is copied, or the source ended before its end (Reached says where)
    Stopped,      // the progress routine asked to stop
    Unsupported,  // the kernel copies nothing between these two files; nothing failed
    Failed,       // a read or write failed (Errno)
};

struct TResult {
    TOutcome Outcome = TOutcome::Done;
    // The first byte not copied: the end of the range when Done, unless the source ended sooner.
    int64_t Reached = 0;
    int Errno = 0;
};

// Called after each piece with the position reached; false stops the copy there.
using TProgress = std::function<bool(int64_t Reached)>;

struct TOptions {
    // Most bytes per call between two progress reports.
    int64_t Piece = 8 << 20;
    // Read and write through a buffer where the kernel cannot copy, instead of giving up with
    // Unsupported.
    bool Fallback = false;
    // May the source's blocks be shared with the destination (whole files only).
    bool AllowReflink = true;
    // The source's status as the caller read it from the open source, which spares reading it
    // again; the copy then ends at the size it gives (a source that changed meanwhile is the
    // caller's to find).
    const struct stat* SourceStatus = nullptr;
    // The same for the destination.
    const struct stat* DestinationStatus = nullptr;
};

// Copies the bytes [From, To) of Src to the same offsets of Dst; To < 0 copies to the end of the
// source. The file offsets of both descriptors are left undefined.
TResult CopyRange(int Src, int Dst, int64_t From, int64_t To, const TProgress& Progress = {},
                  const TOptions& Options = {});

// A new working file under Working (made as every working file is: exclusively, mode 0600, never
// through a link; Working is updated where a numbered name gives way) holding a copy of Source: a
// clone that shares the blocks where the file system can, else the kernel's copy, else reading and
// writing, and flushed to the disk. Stopped by Progress, or failed, it leaves no file behind. 0, or
// the OS error code (that of ECANCELED for a stop).
int CopyToWorkingFile(const QString& Source, QString& Working, const TProgress& Progress = {});

}  // namespace fileclone
