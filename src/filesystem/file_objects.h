// File objects: every piece of the program that reads or writes a local file byte by byte, or
// reads and sets its times, attributes and security, does it through one of these. tZQFile is the
// abstract file (64-bit sizes and positions, an error code, an optional read cache), tDelphiFile
// does the byte work on a file descriptor, tWinFile64 adds times, attributes and security. A status
// object carries one file's metadata from a read to a later write, so that a copy can give the
// destination the source's metadata or a file can get its own back after a temporary change.
//
// Linux image: the handle is a file descriptor (0 = closed); attributes are those of
// platform/file_api.h (read-only = no write permission bits, hidden = leading dot, the other bits in
// an extended attribute); the creation time cannot be set; sharing modes have no effect (an open
// file can be renamed and deleted); FILE_FLAG_NO_BUFFERING is direct I/O, falling back to buffered
// I/O where the file system refuses it. The security part of a status is owner, group and DACL
// (filesystem/file_security.h).
//
// Failure contract: no operation raises for a file-system failure; each returns false (or a short
// count) and leaves the Windows error code in ErrorCode. Raised are only misuse: EAbstractError for
// an operation the class does not implement, EInvalidCast for a status object of another class,
// ERangeError for a value the big-endian writers cannot hold.
#pragma once

#include "filesystem/file_security.h"
#include "foundation/exceptions.h"
#include "foundation/stream_combiners.h"
#include "platform/file_api.h"

#include <QString>
#include <cstdint>
#include <memory>



// The open-mode word of LongFileOpen: access in bits 0-1, sharing in bits 4-7.
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareCompat = 0x0000;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;

// The unbuffered mode works in whole units of this size.
constexpr int32_t UnbufferedUnit = 8192;

// The kinds of metadata SetAttr may restore. Only attrOSAttr has a meaning for local files; the
// others are accepted and ignored.
enum TAttrTypes : uint8_t {
    attrOSAttr,
    attrOwner,
    attrGroup,
    attrPerm,
    attrACLs,
    attrXAttr,
    attrCatInfo,
    attrOSAttrUnlessDefault
};
// A set of TAttrTypes: bit n = value n.
using TAttrSet = uint8_t;
constexpr TAttrSet AttrSetOf(TAttrTypes t) { return TAttrSet(1u << t); }
constexpr bool AttrInSet(TAttrTypes t, TAttrSet s) { return (s & AttrSetOf(t)) != 0; }
constexpr TAttrSet AllAttrTypes = 0xFF;
// Every kind except attrOSAttrUnlessDefault: what making writable and undoing it restore.
constexpr TAttrSet AllAttrTypesButUnlessDefault = TAttrSet(AllAttrTypes & ~AttrSetOf(attrOSAttrUnlessDefault));

// The metadata of one file between a read and a later write. Abstract: each file class has its own.
class tZQFileStat {
public:
    virtual ~tZQFileStat() = default;
};

class tWinFile64Stat : public tZQFileStat {
public:
    TFileTime CreationTime = 0;
    TFileTime LastAccessTime = 0;
    TFileTime LastWriteTime = 0;
    // Windows attribute bits; 0 when unknown. Both read-only tests answer true for 65535.
    uint32_t Attr = 0;
    // Empty until GetStat reads it.
    ZQFileSecurityObject FileSecurity;
};

class tZQFile {
public:
    tZQFile() = default;
    virtual ~tZQFile();
    tZQFile(const tZQFile&) = delete;
    tZQFile& operator=(const tZQFile&) = delete;

    // The OS error left by the last failed operation; successful operations do not reset it.
    int64_t ErrorCode = 0;
    // Full path; set by the caller before opening.
    QString Name;
    // Where the object believes the file pointer to be: 0 after open, create and close, -1 after a
    // failed seek.
    int64_t TrackedPosition = 0;
    // Set by callers that mean a link itself; opening for attributes never follows a link anyway.
    bool DontFollowLink = false;
    // The one-block cache of ReadCached; nullptr until OpenCache.
    std::unique_ptr<TReadCombiner> ReadCombiner;

    // Metadata. The status objects returned are new and belong to the caller.
    virtual std::unique_ptr<tZQFileStat> CreateNewReadOnlyFileStatFrom(const tZQFileStat& Stat);
    virtual std::unique_ptr<tZQFileStat> CreateNewReadWriteFileStatFrom(const tZQFileStat& Stat);
    virtual bool isReadOnlyForMe(const tZQFileStat& Stat);
    virtual bool isReadOnlyForAll(const tZQFileStat& Stat);
    virtual std::unique_ptr<tZQFileStat> GetStat(bool WithNTPermissions);
    virtual bool GetTimes(tZQFileStat& Stat);
    virtual bool SetTimes(const tZQFileStat& Stat);
    virtual bool SetAttr(const tZQFileStat& Stat, TAttrSet What);
    // Puts back the attributes remembered before SetReadWriteAttr.
    virtual bool UndoSetReadWriteAttr(const tZQFileStat& Stat);

    // Content.
    virtual int64_t GetSize();
    virtual int64_t GetPosition();
    virtual bool OpenForReading(bool Exclusive);
    virtual bool CreateNew();
    // Creates Name as a new working file, never opening anything that is there already: a taken
    // numbered working name (".$0$") gives way to the next one and Name follows it; any other taken
    // name fails with 80.
    virtual bool CreateWorkingFile();
    virtual bool OpenForWriting();
    virtual bool Close();
    virtual bool Delete();
    virtual bool isOpen();
    virtual bool Rename(const QString& NewName);
    virtual bool RenameFolder(const QString& NewName);
    virtual int32_t Read(void* Buffer, int32_t Count);
    virtual int32_t Write(const void* Buffer, int32_t Count);
    virtual bool Seek(int64_t NewPos);
    virtual bool CanTruncate();
    virtual bool Truncate();
    // Creates the cache, or resizes the buffer of the one that exists.
    virtual void OpenCache(int64_t BufSize, int64_t AFileSize);
    // For readers of many small pieces at increasing positions: serves from the cache what lies in
    // it and reads a buffer-full otherwise. The bytes delivered; 0 at the end of the file; -1 when
    // the file could not be positioned or read.
    virtual int32_t ReadCached(int64_t Position, void* Buffer, int32_t Count);

    bool UsesCache() const { return ReadCombiner != nullptr; }

    // Big-endian integers, one byte per call (the AppleDouble format). The writers raise
    // ERangeError, writing nothing, for a value outside 0..65535 (0..4294967295); the result says
    // whether the last byte was written or read.
    bool WriteTwoBytesMSBFirst(int64_t Value);
    bool WriteFourBytesMSBFirst(int64_t Value);
    bool ReadTwoBytesMSBFirst(int32_t& Value);
    // A first byte of 0x80 or more gives a negative Value.
    bool ReadFourBytesMSBFirst(int32_t& Value);
};

// The byte work on a file descriptor.
class tDelphiFile : public tZQFile {
public:
    // Closes an open handle.
    ~tDelphiFile() override;

    // The file descriptor; 0 when closed.
    intptr_t Handle = 0;
    // OR-ed into the flags of every OpenForReading, OpenForWriting and CreateNew:
    // FILE_FLAG_NO_BUFFERING for unbuffered copying, FILE_FLAG_BACKUP_SEMANTICS |
    // FILE_FLAG_OPEN_REPARSE_POINT to open a link itself.
    uint32_t ExtraOpeningFlags = 0;

    // Without ExtraOpeningFlags, for times and security of files and folders; never follows a
    // link. ReadOnly opens for reading metadata only.
    bool OpenForAttributes(bool ReadOnly);

    // Closed, or unbuffered: the size by name (-1 missing, -2 folder). Open: the size from the
    // handle, which leaves the file positioned at 0.
    int64_t GetSize() override;
    int64_t GetPosition() override;
    // Exclusive lets others read but not write (sharing has no effect on Linux). A failure without
    // a system code gives 5 when a file of that name exists, else 2.
    bool OpenForReading(bool Exclusive) override;
    // Creates or truncates.
    bool CreateNew() override;
    bool CreateWorkingFile() override;
    bool OpenForWriting() override;
    // Closing a closed object returns true.
    bool Close() override;
    // By name; an open handle stays open.
    bool Delete() override;
    bool isOpen() override;
    // Never replaces an existing item (183); an open handle stays open.
    bool Rename(const QString& NewName) override;
    // Unbuffered: the request goes out in whole units (the buffer must hold them and be aligned to
    // the device's block) and at most Count is returned. A result below Count leaves the system's
    // last error in ErrorCode, also at the end of the file.
    int32_t Read(void* Buffer, int32_t Count) override;
    // Unbuffered: whole units are written, so the result can exceed Count; the caller truncates.
    int32_t Write(const void* Buffer, int32_t Count) override;
    bool Seek(int64_t NewPos) override;
    bool CanTruncate() override;
    // The file ends at the current position.
    bool Truncate() override;

private:
    // After an open: true with the handle, or false with Handle 0 and ErrorCode set. When the
    // system gave no code, a name that does not exist is 2 if TellMissing, anything else 5.
    bool OpenOutcome(bool TellMissing);
};

// Times, attributes and security on the local file system. Status objects must be tWinFile64Stat.
class tWinFile64 : public tDelphiFile {
public:
    std::unique_ptr<tZQFileStat> CreateNewReadOnlyFileStatFrom(const tZQFileStat& Stat) override;
    std::unique_ptr<tZQFileStat> CreateNewReadWriteFileStatFrom(const tZQFileStat& Stat) override;
    bool isReadOnlyForMe(const tZQFileStat& Stat) override;
    bool isReadOnlyForAll(const tZQFileStat& Stat) override;
    // Open: times from the handle. Closed: times from the directory entry, and ErrorCode := 0 or
    // the look-up error (then zero times, Attr 0, no security). Attr by name (0 when missing).
    std::unique_ptr<tZQFileStat> GetStat(bool WithNTPermissions) override;
    // Only on an open object; false when closed.
    bool GetTimes(tZQFileStat& Stat) override;
    // Only on an open object (OpenForAttributes(false) for a name alone); false when closed.
    bool SetTimes(const tZQFileStat& Stat) override;
    // Only attrOSAttr acts; without it the result is true and nothing changes.
    bool SetAttr(const tZQFileStat& Stat, TAttrSet What) override;

    // Writes the loaded security parts of Stat that the three switches leave in.
    bool SetSecurity(tZQFileStat& Stat, bool Owner, bool Group, bool Permissions);
    // Clears read-only, hidden and system before overwriting or deleting a read-only file.
    bool SetReadWriteAttr(const tZQFileStat& Stat);
};

// A new closed file object with an empty name; the caller owns it.
std::unique_ptr<tWinFile64> NewWinFile64();

// 0 or INVALID_HANDLE_VALUE.
bool IsInvalidFileHandle(intptr_t Value);
// Opens an existing file with the access and sharing of Mode (fmOpen* | fmShare*) and the
// sequential-scan hint plus ExtraFlags. An invalid Mode gives INVALID_HANDLE_VALUE without a call.
intptr_t LongFileOpen(const QString& Path, uint16_t Mode, uint32_t ExtraFlags);
// Creates or truncates a file for reading and writing.
intptr_t LongFileCreate(const QString& Path, uint32_t ExtraFlags);
