// Text files as the program's logs use them: a file variable with its own buffer that is bound
// either to a disk file or to a device, whose routines the variable calls to open, to move the
// buffered bytes on, to flush and to close. Run logs, protocol logs and captured output are all
// written through this one face, so a writer does not know whether its lines land on disk or in
// memory.
//
// Logs grow line by line while the program works, so a disk text file is written in place (not
// through a temporary name): what a crash keeps is everything flushed before it.
//
// Failure contract: nothing here raises. A failing operation leaves an I/O error code (a Windows
// error code, or 102..105 for misuse) pending for the calling thread; IOResult reads and clears it.
// A later failure replaces an earlier pending code. Bytes that a failed write could not deliver
// are dropped.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <array>
#include <cstddef>

// File modes, as the file variable's Mode holds them.
constexpr int fmClosed = 0xD7B0;
constexpr int fmInput = 0xD7B1;
constexpr int fmOutput = 0xD7B2;
// Set by Append just before the open routine runs; the routine leaves output mode behind.
constexpr int fmInOut = 0xD7B3;

// I/O errors of misuse, beside the Windows codes of failing system calls.
constexpr int ioFileNotAssigned = 102;
constexpr int ioFileNotOpen = 103;
constexpr int ioNotOpenForInput = 104;
constexpr int ioNotOpenForOutput = 105;

// The calling thread's pending I/O error; 0 when none.
extern thread_local int InOutRes;
// Returns the pending I/O error of the calling thread and clears it.
int IOResult();

class TTextFile;
// A device routine: returns 0 or the I/O error code to leave pending.
using TTextIOFunc = int (*)(TTextFile& F);

// The file variable. Its fields are open to the devices that bind themselves to it; writers use
// the operations only. Not thread-safe: one thread writes a file, and whoever drains a device
// coordinates with that thread.
class TTextFile {
public:
    // Disk files buffer this many bytes before they reach the file.
    static constexpr size_t DefaultBufSize = 4096;
    // Windows code page numbers that the conversion of UTF-16 text knows; any other number means
    // the program's ANSI page (Windows-1252).
    static constexpr unsigned CP_ANSI = 1252;
    static constexpr unsigned CP_OEM = 850;
    static constexpr unsigned CP_UTF8 = 65001;

    TTextFile();
    // An open file is closed (its buffer flushed); the thread's pending I/O error stays as it was.
    ~TTextFile();
    TTextFile(const TTextFile&) = delete;
    TTextFile& operator=(const TTextFile&) = delete;

    int Mode = fmClosed;
    // The descriptor of an open disk file, -1 otherwise.
    int Handle = -1;
    // The buffer in use: BufPtr[0 .. BufPos) holds bytes not yet handed on when writing; when
    // reading BufPtr[BufPos .. BufEnd) holds bytes not yet consumed.
    char* BufPtr = nullptr;
    size_t BufSize = 0;
    size_t BufPos = 0;
    size_t BufEnd = 0;
    TTextIOFunc OpenFunc = nullptr;
    TTextIOFunc InOutFunc = nullptr;
    // Called after every line and by Flush; none for disk files, whose lines wait in the buffer.
    TTextIOFunc FlushFunc = nullptr;
    TTextIOFunc CloseFunc = nullptr;
    // The device object a device stores here; free for the device's use.
    void* UserData = nullptr;
    QString Name;
    // The code page that UTF-16 text is converted into on writing.
    unsigned CodePage = CP_ANSI;
    std::array<char, DefaultBufSize> Buffer{};

    // Binds the variable to the disk file of that name and leaves it closed (an open file is
    // closed first). An empty name cannot be opened.
    void Assign(const QString& FileName);
    // Uses the given buffer from now on; bytes pending in the old one are handed on first.
    void SetTextBuf(char* Buf, size_t Size);

    // Creates the file anew (truncating an existing one) for writing. An open file is closed first.
    void Rewrite();
    // Opens an existing file for writing at its end; a missing file gives error 2.
    void Append();
    // Opens the file for reading.
    void Reset();
    // Hands on the buffered bytes of a file open for writing, then closes it; 103 when not open.
    void Close();

    // Writing (105 when not open for output, 103 when closed). UTF-16 text is converted into
    // CodePage; 8-bit text goes out byte for byte.
    void Write(QByteArrayView Text);
    void Write(QStringView Text);
    // Writes the text and CR LF, then runs the flush routine when the file has one.
    void Writeln(QByteArrayView Text = {});
    void Writeln(QStringView Text);
    // Hands the buffered bytes on, then runs the flush routine when the file has one.
    void Flush();

    // Reading (104 when not open for input): the next line without its line end (LF, CR or
    // CR LF); empty at the end of the file.
    QByteArray Readln();
    // No bytes left to read (also true when the file is not open for input).
    bool Eof();

    bool IsOpen() const { return Mode != fmClosed; }
    // The variable is bound to a disk file (not to a device).
    bool IsDiskFile() const;

    // The disk routines, for devices that compare against them.
    static int DiskOpen(TTextFile& F);

private:
    void WriteBytes(const char* Data, size_t Count);
    bool Fill();
};
