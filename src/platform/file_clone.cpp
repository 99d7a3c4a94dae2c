#include "platform/file_clone.h"

#include "platform/file_api.h"
#include "platform/os_error.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fileclone {

namespace {

constexpr int64_t kBufferedPiece = 1 << 20;
// From this many bytes on, the copied bytes are handed to the disk while the copy goes on, so that
// the flush at the end of the run does not find the whole file still to write.
constexpr int64_t kWriteBehindFrom = 32 << 20;

// The errors by which copy_file_range says it does not copy between these two files (other file
// systems, a destination opened for appending, a kernel without the call), as opposed to a failed
// read or write.
bool kernelRefuses(int e) { return e == EXDEV || e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == EBADF; }

bool writeAllAt(int fd, const char* p, int64_t n, int64_t at) {
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, p, size_t(n), off_t(at));
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) {
            errno = EIO;
            return false;
        }
        p += w;
        n -= w;
        at += w;
    }
    return true;
}

class TCopier {
public:
    TCopier(int ASrc, int ADst, int64_t To, const TProgress& AProgress, const TOptions& AOptions)
        : Src(ASrc), Dst(ADst), Limit(To < 0 ? INT64_MAX : To), Progress(AProgress), Options(AOptions) {}

    TResult Run(int64_t From) {
        Result.Reached = From;
        struct stat src {}, dst {};
        if (Options.SourceStatus) src = *Options.SourceStatus;
        else if (::fstat(Src, &src) != 0) return failed(errno);
        if (Options.DestinationStatus) dst = *Options.DestinationStatus;
        else if (::fstat(Dst, &dst) != 0) return failed(errno);
        // A source whose size is known ends there: no further call has to find its end. A size of
        // nothing is not taken at its word, as the kernel's own files show none and still give
        // bytes.
        if (Options.SourceStatus && src.st_size > 0 && src.st_size >= From && src.st_size < Limit)
            Limit = src.st_size;
        // Only where the destination holds nothing from the start on do unwritten bytes read as
        // zeros.
        const bool empty = dst.st_size <= From;
        DstEnd = dst.st_size;
        if (From == 0 && dst.st_size == 0 && Options.AllowReflink && src.st_size > 0 && Limit >= src.st_size &&
            clonedWhole(src.st_dev, dst.st_dev))
            return cloned();
        // A file with fewer blocks than its size has holes worth finding.
        Holes = empty && int64_t(src.st_blocks) * 512 < int64_t(src.st_size);
        WriteBehind = std::min<int64_t>(Limit, src.st_size) - From >= kWriteBehindFrom;
        int64_t pos = From;
        while (pos < Limit) {
            int64_t dataEnd = Limit;
            if (Holes && !nextData(pos, dataEnd)) {
                if (Result.Outcome != TOutcome::Done) return Result;
                break;
            }
            if (pos >= Limit) break;
            bool ended = false;
            if (!copyData(pos, dataEnd, ended)) return Result;
            if (ended) break;
        }
        Result.Reached = pos;
        return Result;
    }

private:
    TResult failed(int e) {
        Result.Outcome = TOutcome::Failed;
        Result.Errno = e;
        return Result;
    }

    bool report(int64_t pos) {
        Result.Reached = pos;
        if (!Progress || Progress(pos)) return true;
        Result.Outcome = TOutcome::Stopped;
        return false;
    }

    // Offers the whole source as a clone. A pair of file systems that refused once is not asked
    // again by this thread: most copies of a run go between the same two.
    bool clonedWhole(dev_t srcDev, dev_t dstDev) {
        thread_local dev_t refusedSrc = 0, refusedDst = 0;
        if (refusedSrc == srcDev && refusedDst == dstDev && srcDev != 0) return false;
        if (::ioctl(Dst, FICLONE, Src) == 0) return true;
        if (errno == EOPNOTSUPP || errno == ENOTTY || errno == EXDEV) {
            refusedSrc = srcDev;
            refusedDst = dstDev;
        }
        return false;
    }

    // The destination shares the source's blocks now; a source that grew meanwhile is cut back to
    // the range asked for.
    TResult cloned() {
        struct stat now {};
        if (::fstat(Dst, &now) != 0) return failed(errno);
        int64_t size = now.st_size;
        if (size > Limit) {
            if (::ftruncate(Dst, off_t(Limit)) != 0) return failed(errno);
            size = Limit;
        }
        report(size);
        return Result;
    }

    // Passes over a hole: the destination reaches at least its end at once, so that it has the
    // source's length whatever happens next.
    bool skipTo(int64_t& pos, int64_t to) {
        pos = to;
        if (to > DstEnd) {
            if (::ftruncate(Dst, off_t(to)) != 0) {
                failed(errno);
                return false;
            }
            DstEnd = to;
        }
        return report(pos);
    }

    // Moves pos to the next data at or after it and sets dataEnd to the hole that follows. False
    // when no data follows (pos then is the source's end) or when the copy must stop.
    bool nextData(int64_t& pos, int64_t& dataEnd) {
        const off_t data = ::lseek(Src, off_t(pos), SEEK_DATA);
        if (data < 0) {
            if (errno != ENXIO) {
                // A file system that cannot tell: every byte is copied.
                Holes = false;
                return true;
            }
            struct stat src {};
            if (::fstat(Src, &src) != 0) {
                failed(errno);
                return false;
            }
            skipTo(pos, std::max(pos, std::min<int64_t>(src.st_size, Limit)));
            return false;
        }
        if (data > pos && !skipTo(pos, std::min<int64_t>(data, Limit))) return false;
        const off_t hole = ::lseek(Src, off_t(pos), SEEK_HOLE);
        dataEnd = hole < 0 ? Limit : std::min<int64_t>(hole, Limit);
        if (hole < 0) Holes = false;
        return true;
    }

    // Copies [pos, dataEnd); ended when the source ended before. False when the copy must stop
    // (Result says why).
    bool copyData(int64_t& pos, int64_t dataEnd, bool& ended) {
        while (pos < dataEnd) {
            const int64_t want = std::min(Options.Piece, dataEnd - pos);
            ssize_t n;
            if (Kernel) {
                loff_t in = pos, out = pos;
                n = ::copy_file_range(Src, &in, Dst, &out, size_t(want), 0);
                if (n < 0 && kernelRefuses(errno)) {
                    if (!Options.Fallback) {
                        Result.Outcome = TOutcome::Unsupported;
                        Result.Reached = pos;
                        return false;
                    }
                    Kernel = false;
                    continue;
                }
            } else {
                if (Buffer.empty()) Buffer.resize(size_t(kBufferedPiece));
                n = ::pread(Src, Buffer.data(), size_t(std::min<int64_t>(want, kBufferedPiece)), off_t(pos));
                if (n > 0 && !writeAllAt(Dst, Buffer.data(), n, pos)) {
                    failed(errno);
                    return false;
                }
            }
            if (n < 0) {
                if (errno == EINTR) continue;
                failed(errno);
                return false;
            }
            if (n == 0) {
                ended = true;
                return true;
            }
            // The write-out of what was copied starts now; nothing waits for it here.
            if (WriteBehind) ::sync_file_range(Dst, off_t(pos), off_t(n), SYNC_FILE_RANGE_WRITE);
            pos += n;
            DstEnd = std::max(DstEnd, pos);
            if (!report(pos)) return false;
        }
        return true;
    }

    const int Src, Dst;
    int64_t Limit;
    const TProgress& Progress;
    const TOptions& Options;
    TResult Result;
    bool Holes = false;
    bool Kernel = true;
    bool WriteBehind = false;
    // Where the destination ends.
    int64_t DstEnd = 0;
    std::vector<char> Buffer;
};

}  // namespace

TResult CopyRange(int Src, int Dst, int64_t From, int64_t To, const TProgress& Progress, const TOptions& Options) {
    return TCopier(Src, Dst, To, Progress, Options).Run(From);
}

int CopyToWorkingFile(const QString& Source, QString& Working, const TProgress& Progress) {
    const intptr_t src = fileapi::Open(Source, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                                       FILE_FLAG_SEQUENTIAL_SCAN);
    if (src == INVALID_HANDLE_VALUE) return GetLastOSError();
    const intptr_t dst = fileapi::CreateWorkingFile(Working, GENERIC_WRITE, 0);
    if (dst == INVALID_HANDLE_VALUE) {
        const int code = GetLastOSError();
        fileapi::Close(src);
        return code;
    }
    TOptions options;
    options.Fallback = true;
    const TResult done = CopyRange(int(src), int(dst), 0, -1, Progress, options);
    fileapi::Close(src);
    // A copy whose data did not reach the disk is no copy.
    const bool flushed = ::fsync(int(dst)) == 0;
    const int flushError = errno;
    const bool closed = fileapi::Close(dst);
    int code = 0;
    if (done.Outcome == TOutcome::Stopped) code = WindowsErrorFromErrno(ECANCELED);
    else if (done.Outcome != TOutcome::Done) code = WindowsErrorFromErrno(done.Errno != 0 ? done.Errno : EIO);
    else if (!flushed) code = WindowsErrorFromErrno(flushError);
    else if (!closed) code = GetLastOSError() != 0 ? GetLastOSError() : int(oserr::WriteFault);
    if (code != 0) fileapi::DeleteFile(Working);
    return code;
}

}  // namespace fileclone
