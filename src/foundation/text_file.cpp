/*
 * Implements buffered text input and output over four replaceable routines: open, move bytes,
 * flush and close. Assign binds the disk routines' opener, then Rewrite, Append or Reset sets the
 * mode and calls it, and the opener installs the remaining routines. Written text passes through
 * code page conversion and, for the log files, credential masking before it reaches the buffer,
 * which InOutFunc empties. Reading runs the other way, with InOutFunc refilling the buffer
 * whenever it is used up. Errors go into a per-thread code that successful operations leave alone,
 * so it stays until IOResult takes it.
 */
#include "foundation/text_file.h"

#include "foundation/log_text_cleaner.h"
#include "foundation/protocol_log.h"

#include "platform/code_pages.h"
#include "platform/os_error.h"
#include "platform/file_names.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

thread_local int InOutRes = 0;

int IOResult() {
    const int r = InOutRes;
    InOutRes = 0;
    return r;
}

namespace {

// write may accept only part of the buffer, so the loop continues from the count already done and
// repeats a call that a signal interrupted.
int DiskWrite(TTextFile& F) {
    size_t done = 0;
    int result = 0;
    while (done < F.BufPos) {
        const ssize_t n = ::write(F.Handle, F.BufPtr + done, F.BufPos - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            result = WindowsErrorFromErrno(errno);
            break;
        }
        done += size_t(n);
    }
    // Emptied after a failure too; WriteBytes relies on this to find room again and carry on with
    // later text.
    F.BufPos = 0;
    return result;
}

int DiskRead(TTextFile& F) {
    F.BufPos = 0;
    F.BufEnd = 0;
    for (;;) {
        const ssize_t n = ::read(F.Handle, F.BufPtr, F.BufSize);
        if (n >= 0) {
            // At the end of the file n is 0, which leaves the buffer empty; Fill reports that as
            // no more data.
            F.BufEnd = size_t(n);
            return 0;
        }
        if (errno != EINTR) return WindowsErrorFromErrno(errno);
    }
}

int DiskClose(TTextFile& F) {
    const int r = ::close(F.Handle) == 0 ? 0 : WindowsErrorFromErrno(errno);
    // The descriptor is given up even when close reports an error, so it is not closed twice.
    F.Handle = -1;
    return r;
}

}  // namespace

// Mode must be set before the call, since it selects the flags. Append mode has no O_CREAT, so a
// missing file fails instead of being created, and O_APPEND puts each write at the current end of
// the file.
int TTextFile::DiskOpen(TTextFile& F) {
    if (F.Name.isEmpty()) return oserr::FileNotFound;
    int flags = O_CLOEXEC;
    if (F.Mode == fmInput)
        flags |= O_RDONLY;
    else if (F.Mode == fmInOut)
        flags |= O_WRONLY | O_APPEND;
    else
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
    const QByteArray path = fsname::Encode(F.Name);
    int fd;
    do {
        fd = ::open(path.constData(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return WindowsErrorFromErrno(errno);
    F.Handle = fd;
    F.InOutFunc = F.Mode == fmInput ? DiskRead : DiskWrite;
    F.FlushFunc = nullptr;
    F.CloseFunc = DiskClose;
    // The write operations accept fmOutput only, so append mode must turn into it once the file is
    // open.
    if (F.Mode == fmInOut) F.Mode = fmOutput;
    return 0;
}

TTextFile::TTextFile() {
    BufPtr = Buffer.data();
    BufSize = Buffer.size();
}

TTextFile::~TTextFile() {
    if (Mode == fmClosed) return;
    // Close may set InOutRes, so the code the thread had before is put back afterwards.
    const int pending = InOutRes;
    Close();
    InOutRes = pending;
}

void TTextFile::Assign(const QString& FileName) {
    // Must come before the resets below, because closing needs the old routines, handle and
    // buffer.
    if (Mode != fmClosed) Close();
    Mode = fmClosed;
    Handle = -1;
    BufPtr = Buffer.data();
    BufSize = Buffer.size();
    BufPos = BufEnd = 0;
    OpenFunc = DiskOpen;
    InOutFunc = FlushFunc = CloseFunc = nullptr;
    UserData = nullptr;
    Name = FileName;
    CodePage = CP_ANSI;
}

// The buffer stays the caller's and must outlive its use here. A null or empty one selects the
// built-in Buffer. Assign also returns to the built-in one, so call this after Assign.
void TTextFile::SetTextBuf(char* Buf, size_t Size) {
    if (Mode == fmOutput && BufPos > 0 && InOutFunc) {
        if (const int r = InOutFunc(*this)) InOutRes = r;
    }
    if (!Buf || Size == 0) {
        Buf = Buffer.data();
        Size = Buffer.size();
    }
    BufPtr = Buf;
    BufSize = Size;
    BufPos = BufEnd = 0;
}

namespace {

void OpenAs(TTextFile& F, int mode) {
    if (!F.OpenFunc) {
        InOutRes = ioFileNotAssigned;
        return;
    }
    if (F.Mode != fmClosed) F.Close();
    // Set before OpenFunc runs because the open routine reads it; a failed open sets it back to
    // closed.
    F.Mode = mode;
    F.BufPos = F.BufEnd = 0;
    if (const int r = F.OpenFunc(F)) {
        F.Mode = fmClosed;
        InOutRes = r;
    }
}

}  // namespace

void TTextFile::Rewrite() { OpenAs(*this, fmOutput); }
void TTextFile::Append() { OpenAs(*this, fmInOut); }
void TTextFile::Reset() { OpenAs(*this, fmInput); }

void TTextFile::Close() {
    if (Mode == fmClosed) {
        InOutRes = ioFileNotOpen;
        return;
    }
    // The buffer goes out before CloseFunc, while the handle is still valid. The file is closed
    // even if this fails, and the flush error then takes precedence over a close error.
    const int flushed = (Mode == fmOutput && InOutFunc) ? InOutFunc(*this) : 0;
    const int closed = CloseFunc ? CloseFunc(*this) : 0;
    Mode = fmClosed;
    BufPos = BufEnd = 0;
    if (flushed)
        InOutRes = flushed;
    else if (closed)
        InOutRes = closed;
}

// Fills the buffer and empties it only when more bytes arrive. With 4090 of 4096 bytes used, a
// 10-byte text copies 6, hands the full buffer on, then stores the other 4 at its start.
void TTextFile::WriteBytes(const char* Data, size_t Count) {
    if (Mode != fmOutput) {
        InOutRes = Mode == fmClosed ? ioFileNotOpen : ioNotOpenForOutput;
        return;
    }
    while (Count > 0) {
        if (BufPos >= BufSize) {
            if (const int r = InOutFunc(*this)) InOutRes = r;
            // A device that kept its bytes cannot take more: what is left is dropped.
            if (BufPos >= BufSize) return;
            continue;
        }
        const size_t n = std::min(Count, BufSize - BufPos);
        std::memcpy(BufPtr + BufPos, Data, n);
        BufPos += n;
        Data += n;
        Count -= n;
    }
}

namespace {

// Text holds "://" (what begins a URL's credentials): found by its colons, which a log line has few of.
bool holdsSchemeMark(QByteArrayView Text) {
    const char* p = Text.data();
    const char* end = p + Text.size();
    while (end - p >= 3) {
        const void* colon = std::memchr(p, ':', size_t(end - p - 2));
        if (!colon) return false;
        p = static_cast<const char*>(colon);
        if (p[1] == '/' && p[2] == '/') return true;
        ++p;
    }
    return false;
}

}  // namespace

// The check sees the text of one call, so a URL has to arrive whole.
void TTextFile::Write(QByteArrayView Text) {
    // The run logs and the protocol logs never show a URL's credentials, whoever writes the line.
    if ((this == ThreadRunLogFile || this == &RunLog || this == &ThreadLog) && holdsSchemeMark(Text)) {
        const QByteArray shown = LogBytesWithoutCredentials(Text);
        WriteBytes(shown.data(), size_t(shown.size()));
        return;
    }
    WriteBytes(Text.data(), size_t(Text.size()));
}

void TTextFile::Write(QStringView Text) {
    QByteArray bytes;
    switch (CodePage) {
        // A name's bytes that are no text show as "\xNN" rather than as a lost character.
        case CP_UTF8: bytes = fsname::DisplayUtf8(Text); break;
        case CP_OEM: bytes = ToCodePage(Text, CodePage::Oem850); break;
        default: bytes = ToAnsi(Text); break;
    }
    // Goes through the 8-bit overload, so converted text gets the same masking.
    Write(QByteArrayView(bytes));
}

void TTextFile::Writeln(QByteArrayView Text) {
    Write(Text);
    Write(QByteArrayView("\r\n"));
    if (Mode == fmOutput && FlushFunc) {
        if (const int r = FlushFunc(*this)) InOutRes = r;
    }
}

void TTextFile::Writeln(QStringView Text) {
    // The empty Writeln that follows adds the line end and runs the flush routine once for the
    // whole line.
    Write(Text);
    Writeln(QByteArrayView());
}

void TTextFile::Flush() {
    if (Mode != fmOutput) {
        InOutRes = Mode == fmClosed ? ioFileNotOpen : ioNotOpenForOutput;
        return;
    }
    if (const int r = InOutFunc(*this)) InOutRes = r;
    if (FlushFunc) {
        if (const int r = FlushFunc(*this)) InOutRes = r;
    }
}

// Call only when the buffer is used up, since DiskRead overwrites it. A read error also returns
// false, so readers see an end of file with the code left pending.
bool TTextFile::Fill() {
    if (const int r = InOutFunc(*this)) InOutRes = r;
    return BufPos < BufEnd;
}

// A last line without a line end is still returned. An empty result can be a blank line or the
// end, and Eof tells them apart.
QByteArray TTextFile::Readln() {
    if (Mode != fmInput) {
        InOutRes = Mode == fmClosed ? ioFileNotOpen : ioNotOpenForInput;
        return {};
    }
    QByteArray line;
    for (;;) {
        if (BufPos >= BufEnd && !Fill()) break;
        const char c = BufPtr[BufPos++];
        if (c == '\n') break;
        if (c == '\r') {
            // The LF of a CR LF pair may lie in the next block, so the buffer is refilled before
            // looking; otherwise it would be read as an extra blank line.
            if ((BufPos < BufEnd || Fill()) && BufPtr[BufPos] == '\n') ++BufPos;
            break;
        }
        line += c;
    }
    return line;
}

bool TTextFile::Eof() {
    if (Mode != fmInput) {
        InOutRes = Mode == fmClosed ? ioFileNotOpen : ioNotOpenForInput;
        return true;
    }
    return BufPos >= BufEnd && !Fill();
}

bool TTextFile::IsDiskFile() const { return OpenFunc == &TTextFile::DiskOpen; }
