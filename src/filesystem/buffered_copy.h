// The program's own block-by-block copy of one local file, for the places where the system copy
// does not give enough control: comparing two files byte by byte, computing MD5 checksums (of the
// whole file or of fixed-size slices for partial updating) while the data passes, and copying with
// a progress bar, the shared progress dialog, a callback and a cancel flag. Reads and writes go
// through tWinFile64, so errors carry the file objects' Windows codes.
//
// The destination is written in place, not under a temporary name: Append continues an existing
// file, and callers that want an atomic replacement hand in a temporary name themselves and rename
// it afterwards. What a failure leaves is part of the contract: a failed write (and a source that
// ends before its recorded size, or whose size or modification time changed by the last block)
// deletes the destination; a failed compare or a cancel leaves both files as they are.
//
// Plain copies (no compare, no checksums) let the kernel move each block (copy_file_range) and fall
// back to reading and writing the block through the buffer where the file system refuses; the
// result codes are the same either way.
//
// Failure contract: every failure is a result code (below); raised are only a block size that
// cannot be (Exception "ZQFileCopy: BufSize<=0, ...") and a slice size below 512 (CalcMD5SliceCount).
#pragma once

#include "foundation/md5_utils.h"
#include "foundation/paged_array.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>

// Result codes besides 0 (success), ErrCopyCanceled (32766), ErrVerifyMismatch (32767) and the OS
// error codes of a failed open, read or write.
constexpr int64_t ErrCopyWriteFailed = 29;  // a write failed without an error code
constexpr int64_t ErrCopyReadFailed = 30;   // a read failed without an error code, or the source ended early or changed

// A progress bar control as the copy drives it; the windows layer implements it around its widget.
// Called on the copying thread.
class ICopyProgressBar {
public:
    virtual ~ICopyProgressBar() = default;
    virtual void SetVisible(bool Visible) = 0;
    virtual void SetRange(int Min, int Max) = 0;
    virtual void SetPosition(int Position) = 0;
};

// Receives the slice checksums, 16 bytes per slice: the paged byte array of the partial-update
// logic, or any byte array addressed by 64-bit offsets.
class ISliceDigestArray {
public:
    virtual ~ISliceDigestArray() = default;
    // Discards the content; the array then holds NewLen zero bytes.
    virtual void SetLength(int64_t NewLen) = 0;
    // Len contiguous writable bytes at Offset, valid until the next call on the array.
    virtual uint8_t* AccessData(int64_t Offset, int64_t Len) = 0;
};

// The paged byte array of the partial-update logic as the receiver of slice checksums.
class TPagedSliceDigests : public ISliceDigestArray {
public:
    explicit TPagedSliceDigests(TDBByteArray& Array) : FArray(Array) {}
    void SetLength(int64_t NewLen) override { FArray.SetLength(NewLen); }
    uint8_t* AccessData(int64_t Offset, int64_t Len) override { return FArray.AccessData(Offset, Len); }

private:
    TDBByteArray& FArray;
};

// Asked before each block with (source path, context, total size, bytes done); false cancels.
using TCopyFileCallback = std::function<bool(const QString& Src, void* Context, int64_t Total, int64_t Done)>;

// The application shell installs a function that answers true while progress is hidden (the
// current run is invisible, or the program runs in thread-run mode). While it answers true the copy
// neither writes the progress dialog's label nor reads its cancel flag. Unset: progress shows.
using TCopyProgressHiddenFunc = bool (*)();
extern std::atomic<TCopyProgressHiddenFunc> CopyProgressHidden;

// Copies Src to Dst (Dst empty: only reads Src, for its checksums). Append continues an existing
// Dst at its end; CompareOnly compares with Dst instead of writing it (a Dst of another size
// differs, 32767, whatever bytes the two share). A non-zero *AbortFlag, a
// visible progress dialog's cancel flag and a Callback answering false cancel. Checksums: with
// WholeFileDigest one MD5 into *DigestVar; otherwise, when SliceDigests is given, the MD5 of each
// SliceSize slice into it. *SizeOut receives the source size. Opening each file is retried
// OpenRetries times, 250 ms apart.
// Returns 0, 32766 (cancelled), 32767 (contents differ), 29, 30 or the OS error code.
int64_t CopyFileBuffered(const QString& Src, const QString& Dst, bool Append, bool Unattended, bool ProcessMessages,
                         ICopyProgressBar* ProgressBar, bool CompareOnly, const std::atomic<int>* AbortFlag,
                         int64_t SliceSize, ISliceDigestArray* SliceDigests, int64_t* SizeOut,
                         const TCopyFileCallback& Callback, void* CallbackContext, bool WholeFileDigest,
                         TMD5* DigestVar, int OpenRetries);

// CopyFileBuffered comparing Src with Dst: no append, no checksums, 8 open retries.
int64_t CompareFilesBuffered(const QString& Src, const QString& Dst, bool Unattended, bool ProcessMessages,
                             ICopyProgressBar* ProgressBar, const std::atomic<int>* AbortFlag,
                             const TCopyFileCallback& Callback, void* CallbackContext);
