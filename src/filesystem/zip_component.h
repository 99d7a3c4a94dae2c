// The program's ZIP component: one archive at a time, read and written through libzip, with
// traditional PKWARE or WinZip AES encryption, item comments, and PKZIP split volumes (which
// libzip cannot write or read: a finished archive is cut into volumes, and a split set is joined
// into one archive before it is read).
//
// Changes (added, replaced, deleted items) are pending until Close, which writes the whole archive
// into a new working file beside it ("<archive>.$0$", made by the program's working-file routine)
// and renames that over the archive: a failed or killed write leaves the old archive as it was.
// Archives and source files are opened only through the program's file routines, by descriptor,
// never through a symbolic link below a run's side; extraction writes each file to a working name
// beside its target and renames it into place when complete.
//
// Stored names use "/" between parts. Times are UTC file times (stored as DOS time in local time
// and, where the archive has it, the extended timestamp field).
//
// Failure contract: nothing raises. Operations answer false (or -1) and keep the reason in
// LastError (a TZipError), LastErrorText and LastOSError (a Windows-style code of platform/os_error.h,
// 0 when the failure was not the system's).
#pragma once

#include "platform/file_api.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

enum class TZipCipher : uint8_t { PkzipClassic, AES128, AES192, AES256 };

enum class TZipError : uint8_t {
    None,
    NotAnArchive,    // the file is no ZIP archive, or a damaged one
    WrongPassword,   // an encrypted item that the pass phrase does not open
    NoPassword,      // an encrypted item and no pass phrase set
    CrcError,        // an item whose data does not match its CRC
    SourceFailed,    // a source file could not be opened or read (LastOSError says why)
    TargetFailed,    // a file could not be written (LastOSError says why; 112 for a full disk)
    UnsafeName,      // an item name that would lead outside the target (absolute, "..", NUL)
    Canceled,        // the progress callback asked to stop
    NotFound,        // no such item
    Other,
};

struct TZipItemInfo {
    int Index = -1;
    QString Name;              // as stored, "/" between parts
    int64_t Size = 0;          // uncompressed
    int64_t CompressedSize = 0;
    TFileTime Time = 0;        // UTC
    uint32_t Attributes = 0;   // DOS attribute byte (16 folder, 32 archive, 1 read-only)
    uint32_t UnixMode = 0;     // st_mode bits stored with the item; 0 when none
    QByteArray Comment;
    uint32_t CRC = 0;
    bool IsFolder = false;
    bool Encrypted = false;
    TZipCipher Cipher = TZipCipher::PkzipClassic;  // meaningful when Encrypted
};

// Reports bytes done of a total; false cancels the operation.
using TZipProgress = std::function<bool(int64_t Done, int64_t Total)>;

class TZipComponent {
public:
    TZipComponent();
    // Discards pending changes of an archive still open.
    ~TZipComponent();
    TZipComponent(const TZipComponent&) = delete;
    TZipComponent& operator=(const TZipComponent&) = delete;

    // ---- Settings for what is written next (items added after the change).
    void SetPassword(const QByteArray& Password) { Password_ = Password; }
    QByteArray Password() const { return Password_; }
    void SetCipher(TZipCipher Cipher) { Cipher_ = Cipher; }
    TZipCipher Cipher() const { return Cipher_; }
    // Deflate level 0 (store) to 9; 6 by default.
    void SetCompressionLevel(int Level) { Level_ = Level; }
    // Called while data is compressed, extracted or tested.
    void SetProgress(TZipProgress Progress) { Progress_ = std::move(Progress); }

    // ---- The archive.
    // Opens Path; with CreateIfMissing a missing file becomes a new, empty archive (written at
    // Close). A split set is opened by the path of its last part (".zip"); its parts are joined
    // first (see JoinSplitZipArchive, with RequestPart asked for missing parts).
    bool Open(const QString& Path, bool CreateIfMissing,
              const std::function<QString(int PartNumber, const QString& ExpectedName)>& RequestPart = {});
    // Writes pending changes (see above) and closes. False: nothing of the pending changes was
    // written and the archive on disk is as it was; the archive is closed all the same.
    bool Close();
    // Closes without writing anything.
    void Discard();
    bool IsOpen() const;
    const QString& FileName() const { return Path_; }
    // Size on disk of the archive as last written (0 for one never written).
    int64_t ArchiveSize() const;
    // Items, as they would be after Close (pending changes included).
    int Count() const;
    bool Item(int Index, TZipItemInfo& Info) const;
    // Index of the item of that stored name, -1 when none.
    int Find(const QString& StoredName) const;

    // ---- Writing (pending until Close). An item of the same name is replaced. Data of length 0
    // is never encrypted. A source file is read when Close writes, through a descriptor opened
    // now; it must not change until then.
    bool AddFile(const QString& SourcePath, const QString& StoredName, int64_t From, int64_t To, TFileTime Time,
                 uint32_t Attributes, const QByteArray& Comment);
    bool AddBuffer(const QByteArray& Data, const QString& StoredName, TFileTime Time, uint32_t Attributes,
                   const QByteArray& Comment);
    // Deletes the items whose names match Mask (wildcards "*" and "?"); the number deleted.
    int DeleteItems(const QString& Mask);
    bool SetItemComment(int Index, const QByteArray& Comment);

    // ---- Reading. An encrypted item is read with the pass phrase set now.
    // The item's data, chunk by chunk; Sink answers false to stop (TZipError::Canceled).
    bool ReadItem(int Index, const std::function<bool(const char* Data, int64_t Size)>& Sink);
    // Extracts the item to TargetPath (a file path): written under a working name beside it,
    // flushed, given the stored time and mode (else 0666 less the umask) and renamed into place,
    // replacing an existing file only with ReplaceExisting. Missing folders of TargetPath are
    // made. An unsafe stored name is refused only by the callers that build the path from it (see
    // SafeItemPath).
    bool ExtractItem(int Index, const QString& TargetPath, bool ReplaceExisting);
    // Reads the item's data and checks its CRC.
    bool TestItem(int Index);

    TZipError LastError = TZipError::None;
    QString LastErrorText;
    int LastOSError = 0;

private:
    struct TState;
    struct TArchiveSource;
    std::unique_ptr<TState> State_;
    QString Path_;
    QByteArray Password_;
    TZipCipher Cipher_ = TZipCipher::AES256;
    int Level_ = 6;
    TZipProgress Progress_;
};

// The path below Folder that a stored name stands for, or empty when the name is absolute, has an
// empty, "." or ".." part, or holds NUL or "\": such an item is never extracted by its name.
QString SafeItemPath(const QString& Folder, const QString& StoredName);

// Cuts the finished, closed archive Path into PKZIP split volumes of at most VolumeSize bytes:
// "<base>.z01", "<base>.z02", ... and the last part under Path's own name, with the split
// signature, disk numbers and offsets as PKZIP writes them. An archive no larger than VolumeSize
// stays as it is (1 part). The number of parts, or -1 (nothing changed on disk).
int SplitZipArchive(const QString& Path, int64_t VolumeSize, QString* ErrorText = nullptr);
// The names of the parts of a split set whose last part is LastPart, in order (".z01" first).
QStringList SplitPartNames(const QString& LastPart, int PartCount);
// Joins the split set whose last part is LastPart into one plain archive at Target (written as a
// working file and renamed into place). A part that is missing is asked for with RequestPart
// (its number from 1, and the name expected), which answers a path where it can now be found, or
// empty to give up. False with ErrorText.
bool JoinSplitZipArchive(const QString& LastPart, const QString& Target,
                         const std::function<QString(int PartNumber, const QString& ExpectedName)>& RequestPart,
                         QString* ErrorText = nullptr);
// Whether the file opens as a ZIP archive.
bool ZipArchiveOpens(const QString& FileName);
// Extracts the first file item of the archive ZipPath to TargetPath (through a working name,
// replacing an existing file); false when the archive does not open or holds no file, or the
// extraction failed (ErrorText says why).
bool ExtractSingleFileFromZIP(const QString& ZipPath, const QString& TargetPath, QString* ErrorText = nullptr);
// The file is a split set's last part (its end-of-archive record names more than one disk).
bool IsSplitZipArchive(const QString& Path);
