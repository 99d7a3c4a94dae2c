#include "filesystem/buffered_copy.h"

#include "filesystem/file_objects.h"
#include "foundation/basics.h"
#include "foundation/error_texts.h"
#include "foundation/exceptions.h"
#include "foundation/long_path.h"
#include "foundation/message_helpers.h"
#include "foundation/path_utils.h"
#include "foundation/protocol_log.h"
#include "foundation/question_host.h"
#include "foundation/text_file.h"
#include "platform/file_api.h"
#include "platform/os_error.h"

#include <QThread>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

std::atomic<TCopyProgressHiddenFunc> CopyProgressHidden{nullptr};

namespace {

constexpr int64_t kPlainBlock = 1048576;
constexpr int64_t kDigestBlock = 102400;
constexpr int kRetryWaitMs = 250;
// The progress dialog's label is only worth writing for files of more than this many blocks.
constexpr int64_t kLabelMinBlocks = 20;

void copyRunLogLine(const QString& line) {
    if (!ThreadRunLogFile || !RunLogOpen) return;
    ThreadRunLogFile->Writeln(QStringView(line));
    if (IOResult() != 0) RunLogOpen = false;
}

QString num(int64_t n) { return QString::number(n); }

bool progressHidden() {
    const TCopyProgressHiddenFunc f = CopyProgressHidden.load();
    return f && f();
}

// The wait between two open attempts; the GUI thread keeps its window alive meanwhile.
void retryWait() {
    if (IsGuiThread) QuestionHost().ProcessMessages();
    QThread::msleep(kRetryWaitMs);
    if (IsGuiThread) QuestionHost().ProcessMessages();
}

// The code of a failed operation: the file object's, else the thread's last OS error, else
// Fallback (0 when the caller has no fallback).
int64_t failureCode(const tZQFile& f, int64_t Fallback) {
    if (f.ErrorCode != 0) return f.ErrorCode;
    const int64_t last = GetLastOSError();
    return last != 0 ? last : Fallback;
}

QString codeText(int64_t code) { return ErrorCodeText(QString(), QString(), true, code); }

// Moves as much of the block as the kernel will from Src's position to Dst's, keeping the file
// objects' positions in step. The bytes moved; fewer than Count when the source ended, when the
// kernel refused (then Usable goes false for the rest of the copy) or when an error came up, which
// the caller's read and write of the remainder then meet and report with their own codes.
int64_t kernelCopy(tDelphiFile& Src, tDelphiFile& Dst, int64_t Count, bool& Usable) {
    int64_t moved = 0;
    while (moved < Count) {
        const ssize_t n = ::copy_file_range(int(Src.Handle), nullptr, int(Dst.Handle), nullptr,
                                            size_t(Count - moved), 0);
        if (n > 0) {
            moved += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Errors of the data itself stay with the read and write; anything else means the kernel
        // does not offer the call for these two files (EXDEV, EINVAL, EOPNOTSUPP, ENOSYS, EBADF).
        if (n < 0 && errno != EIO && errno != ENOSPC && errno != EDQUOT && errno != EFBIG) Usable = false;
        break;
    }
    Src.TrackedPosition += moved;
    Dst.TrackedPosition += moved;
    return moved;
}

// The size and modification time of an open file, as its handle sees them.
struct TSourceStamp {
    int64_t Size = -1;
    int64_t MTimeSec = 0;
    int64_t MTimeNsec = 0;
    bool operator==(const TSourceStamp&) const = default;
};

TSourceStamp sourceStampOf(const tWinFile64& f) {
    struct stat st {};
    if (::fstat(int(f.Handle), &st) != 0) return {};
    return {int64_t(st.st_size), int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec)};
}

// Everything that must be released or undone on every way out.
class TCopyState {
public:
    std::unique_ptr<tWinFile64> SrcFile = NewWinFile64();
    std::unique_ptr<tWinFile64> DstFile = NewWinFile64();
    ISliceDigestArray* SliceDigests = nullptr;
    bool LabelWritten = false;
    bool Succeeded = false;

    ~TCopyState() {
        SrcFile->Close();
        DstFile->Close();
        if (LabelWritten && IsGuiThread)
            if (TFProgress* p = FProgress()) p->Label1.SetCaption(QString());
        if (!Succeeded && SliceDigests) SliceDigests->SetLength(0);
    }
};

}  // namespace

int64_t CopyFileBuffered(const QString& Src, const QString& Dst, bool Append, bool Unattended, bool ProcessMessages,
                         ICopyProgressBar* ProgressBar, bool CompareOnly, const std::atomic<int>* AbortFlag,
                         int64_t SliceSize, ISliceDigestArray* SliceDigests, int64_t* SizeOut,
                         const TCopyFileCallback& Callback, void* CallbackContext, bool WholeFileDigest,
                         TMD5* DigestVar, int OpenRetries) {
    TCopyState st;
    tWinFile64& in = *st.SrcFile;
    tWinFile64& out = *st.DstFile;
    st.SliceDigests = SliceDigests;
    in.Name = NormalizePath(Src, QLatin1Char(' '));
    const bool wantChecksums = SliceDigests != nullptr || DigestVar != nullptr;

    const std::unique_ptr<tZQFileStat> srcStat = in.GetStat(false);

    int retries = OpenRetries;
    while (!in.OpenForReading(false)) {
        if (retries <= 0) {
            const int64_t code = failureCode(in, 0);
            copyRunLogLine(QStringLiteral("Error ") + num(code) + QStringLiteral(" opening ") + in.Name);
            return code;
        }
        retryWait();
        --retries;
    }

    SetLastOSError(0);
    // Where the copied bytes start in the destination: after the old content when appending.
    int64_t dstBase = 0;
    if (!Dst.isEmpty()) {
        out.Name = NormalizePath(Dst, QLatin1Char(' '));
        retries = OpenRetries;
        for (;;) {
            bool opened;
            if (CompareOnly) {
                opened = out.OpenForReading(false);
            } else if (Append) {
                opened = out.OpenForWriting();
                if (opened) {
                    const int64_t end = out.GetSize();
                    opened = end >= 0 && out.Seek(end);
                    if (opened) dstBase = end;
                    else out.Close();
                } else {
                    opened = out.CreateNew();
                }
            } else {
                opened = out.CreateNew();
            }
            if (opened) break;
            if (retries <= 0) {
                const int64_t code = failureCode(out, 0);
                copyRunLogLine(QStringLiteral("Error ") + num(code) + QStringLiteral(" opening destination file: ") +
                           out.Name);
                return code;
            }
            retryWait();
            --retries;
        }
    }

    const int64_t Size = in.GetSize();
    if (SizeOut) *SizeOut = Size;
    // What the source looked like when its size was taken; a source changed in place while it is
    // read would leave a mix of old and new bytes.
    const TSourceStamp startStamp = sourceStampOf(in);
    // Files of different sizes are never equal, whatever bytes they share.
    if (CompareOnly && !Dst.isEmpty() && out.GetSize() != Size) return ErrVerifyMismatch;

    int64_t bufSize;
    int64_t sliceCount = 0;
    std::unique_ptr<TMD5Context> wholeDigest;
    if (WholeFileDigest) {
        bufSize = qMin(Size, kDigestBlock);
        sliceCount = 1;
        if (wantChecksums) {
            if (DigestVar) *DigestVar = TMD5(MD5DigestLength, '\0');
            wholeDigest = std::make_unique<TMD5Context>();
        }
    } else if (wantChecksums) {
        bufSize = SliceSize;
        sliceCount = CalcMD5SliceCount(Size, SliceSize);
        if (SliceDigests) SliceDigests->SetLength(sliceCount * MD5DigestLength);
    } else {
        bufSize = qMin(Size, kPlainBlock);
    }
    // One read call moves at most 2^31 - 1 bytes, so a larger block cannot be read either.
    if (bufSize < 0 || (bufSize == 0 && Size > 0) || bufSize > INT32_MAX)
        throw Exception(QStringLiteral("ZQFileCopy: BufSize<=0, Src=") + Src + QStringLiteral(", Dest=") + Dst);

    std::vector<char> buffer(static_cast<size_t>(bufSize));
    std::vector<char> compareBuffer(CompareOnly ? static_cast<size_t>(bufSize) : 0);
    if (ProgressBar) {
        ProgressBar->SetVisible(true);
        ProgressBar->SetRange(0, 100);
        ProgressBar->SetPosition(0);
    }

    const bool plainCopy = !Dst.isEmpty() && !CompareOnly && !wantChecksums;
    bool kernelCopyUsable = plainCopy;
    const QString srcFileName = ExtractFileNameEx(in.Name);
    const bool labelWanted = Size > kLabelMinBlocks * bufSize;
    int64_t Done = 0;
    int64_t sliceIndex = 0;

    // Bytes the kernel already moved into the destination for the block being cancelled.
    int64_t movedAhead = 0;
    const auto cancelled = [&]() -> int64_t {
        // A cancel leaves the destination with the blocks done before it, as a copy through the
        // buffer would, not with the block the kernel moved ahead.
        if (movedAhead > 0 && out.Seek(dstBase + Done)) out.Truncate();
        copyRunLogLine(QStringLiteral("Canceled copying ") + Src + QStringLiteral(" to ") + Dst + QStringLiteral(" (") +
                   num(Size) + QStringLiteral(" Bytes)"));
        return ErrCopyCanceled;
    };
    // A write that failed for good, or a source that ended early while writing: the partial
    // destination goes.
    const auto deleteDestination = [&]() {
        copyRunLogLine(QStringLiteral("Deleting ") + out.Name);
        out.Close();
        if (!out.Delete()) {
            const uint32_t attr = fileapi::GetAttributes(out.Name);
            if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_REPARSE_POINT) &&
                (attr & FILE_ATTRIBUTE_DIRECTORY))
                LongRemoveDirOnce(out.Name);
        }
    };

    // A source that ended early or changed while it was read: a read failure, and the copy made
    // of it goes.
    const auto sourceChanged = [&](const QString& detail) -> int64_t {
        const int64_t code = ErrCopyReadFailed;
        const QString text = codeText(code);
        copyRunLogLine(QStringLiteral("Error ") + num(code) + QStringLiteral(" reading ") + in.Name + QStringLiteral(": ") +
                   text + detail);
        if (!Unattended)
            ESCWarning(QStringLiteral("Error ") + num(code) + QStringLiteral(" reading ") + in.Name +
                           QStringLiteral(": ") + text,
                       false);
        if (!Dst.isEmpty() && !CompareOnly) deleteDestination();
        return code;
    };

    while (Done < Size) {
        // 1. One block from the source (moved straight on by the kernel for plain copies).
        int64_t moved = 0;
        if (kernelCopyUsable) moved = kernelCopy(in, out, bufSize, kernelCopyUsable);
        movedAhead = moved;
        int64_t n = moved;
        if (moved < bufSize) {
            const int32_t r = in.Read(buffer.data(), int32_t(bufSize - moved));
            if (r < 0) {
                const int64_t code = failureCode(in, ErrCopyReadFailed);
                const QString text = codeText(code);
                if (!Unattended)
                    ESCWarning(QStringLiteral("Error ") + num(code) + QStringLiteral(" reading ") + in.Name +
                                   QStringLiteral(": ") + text,
                               false);
                copyRunLogLine(QStringLiteral("Error ") + num(code) + QStringLiteral(" reading ") + in.Name +
                           QStringLiteral(": ") + text);
                return code;
            }
            n = moved + r;
        }
        // A source that yields nothing before its recorded size was reached has shrunk (or its
        // read failed silently): waiting for more bytes would never end.
        if (n == 0)
            return sourceChanged(QStringLiteral(" (the file ended after ") + num(Done) + QStringLiteral(" of ") +
                                 num(Size) + QStringLiteral(" Bytes)"));

        // 2. Checksums.
        if (wantChecksums) {
            if (wholeDigest) {
                wholeDigest->Update(buffer.data(), n);
            } else if (SliceDigests && sliceIndex < sliceCount) {
                CalcMD5(buffer.data(), n, SliceDigests->AccessData(sliceIndex * MD5DigestLength, MD5DigestLength));
                ++sliceIndex;
            }
        }

        // 3. The shared progress dialog's label.
        const bool hidden = progressHidden();
        if (IsGuiThread && !hidden && labelWanted) {
            TFProgress* p = FProgress();
            if (p && p->Visible()) {
                p->Label1.SetCaption((CompareOnly ? QStringLiteral("Comparing ") : QStringLiteral("Copying ")) +
                                     num(Done * 100 / Size) + QStringLiteral("% ") + srcFileName);
                st.LabelWritten = true;
            }
        }

        // 4. and 5. The callback, the message loop and the cancel flags.
        if (Callback && !Callback(Src, CallbackContext, Size, Done)) return cancelled();
        if (ProcessMessages && IsGuiThread) QuestionHost().ProcessMessages();
        if (!hidden && IsGuiThread) {
            TFProgress* p = FProgress();
            if (p && p->Visible() && p->Canceling()) return cancelled();
        }
        if (AbortFlag && AbortFlag->load() != 0) return cancelled();

        // 6.
        if (ProgressBar) ProgressBar->SetPosition(int((Done + n / 2) * 100 / Size));

        // 8. Compare, or write what the kernel did not move already.
        if (!Dst.isEmpty()) {
            if (CompareOnly) {
                const int32_t m = out.Read(compareBuffer.data(), int32_t(n));
                if (m != n) {
                    const int64_t code = failureCode(out, ErrCopyReadFailed);
                    copyRunLogLine(QStringLiteral("Comparison failed, read different number of bytes: ") + num(n) +
                               QStringLiteral("<>") + num(m) + QStringLiteral(", result code: ") + num(code));
                    return code;
                }
                if (std::memcmp(buffer.data(), compareBuffer.data(), size_t(n)) != 0) return ErrVerifyMismatch;
            } else if (n > moved) {
                const char* rest = buffer.data();
                const auto restLen = int32_t(n - moved);
                bool written = out.Write(rest, restLen) >= restLen;
                while (!written && !Unattended &&
                       GetDecisionW(QStringLiteral("Writing failed. Try again?"), true, false, true, 0)) {
                    out.Close();
                    written = out.OpenForWriting() && out.Seek(dstBase + Done + moved) && out.Write(rest, restLen) >= restLen;
                }
                if (!written) {
                    const int64_t code = failureCode(out, ErrCopyWriteFailed);
                    copyRunLogLine(QStringLiteral("Error ") + num(code) + QStringLiteral(" writing to ") + out.Name +
                               QStringLiteral(": ") + codeText(code));
                    deleteDestination();
                    return code;
                }
            }
        }

        // 9.
        Done += n;
        if (ProgressBar) ProgressBar->SetPosition(int(Done * 100 / Size));
    }

    // A source that grew or was rewritten in place while it was read: what was copied, compared
    // or digested is no version the file ever had.
    if (sourceStampOf(in) != startStamp) return sourceChanged(QStringLiteral(" (the file changed while it was read)"));
    // A destination that grew while it was compared.
    if (CompareOnly && !Dst.isEmpty() && out.GetSize() != Size) return ErrVerifyMismatch;

    if (!Dst.isEmpty() && !CompareOnly && srcStat)
        out.SetAttr(*srcStat, AttrSetOf(attrOSAttr) | AttrSetOf(attrXAttr) | AttrSetOf(attrCatInfo));
    if (wholeDigest && DigestVar) *DigestVar = wholeDigest->Final();
    copyRunLogLine(QStringLiteral("Copied ") + Src + QStringLiteral(" to ") + Dst + QStringLiteral(" (") + num(Size) +
               QStringLiteral(" Bytes)"));
    st.Succeeded = true;
    return 0;
}

int64_t CompareFilesBuffered(const QString& Src, const QString& Dst, bool Unattended, bool ProcessMessages,
                             ICopyProgressBar* ProgressBar, const std::atomic<int>* AbortFlag,
                             const TCopyFileCallback& Callback, void* CallbackContext) {
    return CopyFileBuffered(Src, Dst, false, Unattended, ProcessMessages, ProgressBar, true, AbortFlag, 0, nullptr,
                            nullptr, Callback, CallbackContext, false, nullptr, 8);
}
