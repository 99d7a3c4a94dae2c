/*
 * Performs byte I/O, metadata reads and attribute changes on local files. The open methods go
 * through CreateFileW64 or fileapi and end in OpenOutcome, which turns a raw handle into the
 * object's state. After that Handle says whether the object is open, TrackedPosition follows the
 * file pointer so that ReadCached can skip needless seeks, and ErrorCode receives the system code
 * of a failure. Metadata travels in status objects: GetStat fills one, SetAttr, SetTimes and
 * SetSecurity write one back. Times can be set only while the object is open, whereas attributes
 * and security are written by name.
 */
#include "filesystem/file_objects.h"

#include "foundation/basics.h"
#include "foundation/folders.h"
#include "foundation/long_path.h"
#include "foundation/wow64.h"
#include "platform/os_error.h"

#include <limits>

namespace {

// The access of an open for reading metadata only.
constexpr uint32_t kReadControl = 0x00020000;

// The file calls of an operation work on the real file system while the thread asks for it; the
// switch is cleared again on every way out.
struct RedirectionSwitch {
    // The destructor stores false instead of an earlier value, so one instance must span the whole
    // operation. A second one inside its scope would, on ending, switch redirection back for the
    // rest of the outer one.
    RedirectionSwitch() { Wow64RedirectionOff = Wow64RedirectionWanted; }
    ~RedirectionSwitch() { Wow64RedirectionOff = false; }
    RedirectionSwitch(const RedirectionSwitch&) = delete;
    RedirectionSwitch& operator=(const RedirectionSwitch&) = delete;
};

// Marked noreturn so that the tZQFile methods with a result can consist of this call alone,
// without a return statement.
[[noreturn]] void abstractCall() { throw EAbstractError(QStringLiteral("Abstract Error")); }

// The pointer form of dynamic_cast gives null on a mismatch, so a status of another class raises
// the program's own EInvalidCast and not std::bad_cast.
const tWinFile64Stat& winStat(const tZQFileStat& stat) {
    const auto* s = dynamic_cast<const tWinFile64Stat*>(&stat);
    if (!s) throw EInvalidCast(QStringLiteral("Invalid class typecast"));
    return *s;
}

tWinFile64Stat& winStat(tZQFileStat& stat) {
    auto* s = dynamic_cast<tWinFile64Stat*>(&stat);
    if (!s) throw EInvalidCast(QStringLiteral("Invalid class typecast"));
    return *s;
}

// Linux reports a missing folder on the way like a missing file; the program tells the two apart
// (2 file not found, 3 path not found) as the Windows calls do.
int64_t missingItemCode(const QString& path, int code) {
    // Only code 2 is ambiguous; others pass unchanged. For /a/b/c.txt the folder /a/b is looked
    // up: if it exists the result stays 2, if not it becomes 3. A path without a separate folder
    // part cannot be checked this way and keeps its code.
    if (code != oserr::FileNotFound) return code;
    const QString folder = WideExtractFileDir(path);
    if (folder.isEmpty() || folder == path) return code;
    // The look-up of the folder can leave its own error behind. Both the thread's saved error and
    // the system's last error are put back, so callers still see the failure that brought them
    // here.
    const int64_t savedThreadError = ThreadLastOSError;
    const bool folderExists = LongDirectoryExists(folder);
    ThreadLastOSError = savedThreadError;
    SetLastOSError(code);
    return folderExists ? code : oserr::PathNotFound;
}

// The request of a read or write: whole units when unbuffered.
int64_t requestSize(uint32_t extraFlags, int32_t count) {
    if (!(extraFlags & FILE_FLAG_NO_BUFFERING)) return count;
    // Rounds up to the next multiple of 8192: 1 gives 8192, 8192 stays, 8193 gives 16384. The sum
    // is made in 64 bits because a count near the int32 limit would overflow.
    return (int64_t(count) + UnbufferedUnit - 1) / UnbufferedUnit * UnbufferedUnit;
}

// Common path of the opens by name. A failed open is passed on as INVALID_HANDLE_VALUE; a
// successful one goes through HandleAboveZero, since descriptor 0 is valid on Linux but a Handle
// of 0 means closed here.
intptr_t openHandle(const QString& path, uint32_t access, uint32_t share, uint32_t disposition, uint32_t flags) {
    RedirectionSwitch redirection;
    const intptr_t h = CreateFileW64(AddLongPathPrefix(path), access, share, nullptr, disposition, flags, 0);
    return h == INVALID_HANDLE_VALUE ? h : fileapi::HandleAboveZero(h);
}

}  // namespace

// ---- Helpers.

bool IsInvalidFileHandle(intptr_t Value) { return Value == 0 || Value == INVALID_HANDLE_VALUE; }

intptr_t LongFileOpen(const QString& Path, uint16_t Mode, uint32_t ExtraFlags) {
    static constexpr uint32_t accessOf[] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};
    // Indexed by the sharing digit of Mode, and turns "deny" into what is still allowed:
    // fmShareDenyWrite (2) becomes FILE_SHARE_READ. Digits 0 and 1 both share nothing. For
    // example, fmOpenReadWrite | fmShareExclusive is 0x0012, so access is 2 and sharing is 1.
    static constexpr uint32_t sharingOf[] = {0, 0, FILE_SHARE_READ, FILE_SHARE_WRITE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE};
    const unsigned access = Mode & 0x3;
    const unsigned sharing = (Mode >> 4) & 0xF;
    // Two bits can hold 3 and four bits can hold 15, so both indexes are checked before they reach
    // the tables.
    if (access > 2 || sharing > 4) return INVALID_HANDLE_VALUE;
    return openHandle(Path, accessOf[access], sharingOf[sharing], OPEN_EXISTING,
                      FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL | ExtraFlags);
}

intptr_t LongFileCreate(const QString& Path, uint32_t ExtraFlags) {
    return openHandle(Path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | ExtraFlags);
}

std::unique_ptr<tWinFile64> NewWinFile64() { return std::make_unique<tWinFile64>(); }

// ---- tZQFile: the operations a file class must bring raise; the rest work on top of them.

tZQFile::~tZQFile() = default;

std::unique_ptr<tZQFileStat> tZQFile::CreateNewReadOnlyFileStatFrom(const tZQFileStat&) { abstractCall(); }
std::unique_ptr<tZQFileStat> tZQFile::CreateNewReadWriteFileStatFrom(const tZQFileStat&) { abstractCall(); }
bool tZQFile::isReadOnlyForMe(const tZQFileStat&) { abstractCall(); }
bool tZQFile::isReadOnlyForAll(const tZQFileStat&) { abstractCall(); }
std::unique_ptr<tZQFileStat> tZQFile::GetStat(bool) { abstractCall(); }
bool tZQFile::GetTimes(tZQFileStat&) { abstractCall(); }
bool tZQFile::SetTimes(const tZQFileStat&) { abstractCall(); }
bool tZQFile::SetAttr(const tZQFileStat&, TAttrSet) { abstractCall(); }
// Expects the status read before the change, not the writable copy. It works for a derived class
// as soon as that class overrides SetAttr.
bool tZQFile::UndoSetReadWriteAttr(const tZQFileStat& Stat) { return SetAttr(Stat, AllAttrTypesButUnlessDefault); }
int64_t tZQFile::GetSize() { abstractCall(); }
int64_t tZQFile::GetPosition() { abstractCall(); }
bool tZQFile::OpenForReading(bool) { abstractCall(); }
bool tZQFile::CreateNew() { abstractCall(); }
bool tZQFile::CreateWorkingFile() { abstractCall(); }
bool tZQFile::OpenForWriting() { abstractCall(); }
bool tZQFile::Close() { abstractCall(); }
bool tZQFile::Delete() { abstractCall(); }
bool tZQFile::isOpen() { abstractCall(); }
bool tZQFile::Rename(const QString&) { abstractCall(); }
bool tZQFile::RenameFolder(const QString& NewName) { return Rename(NewName); }
int32_t tZQFile::Read(void*, int32_t) { abstractCall(); }
int32_t tZQFile::Write(const void*, int32_t) { abstractCall(); }
bool tZQFile::Seek(int64_t) { abstractCall(); }
bool tZQFile::CanTruncate() { return false; }
bool tZQFile::Truncate() { return false; }

void tZQFile::OpenCache(int64_t BufSize, int64_t AFileSize) {
    if (ReadCombiner)
        ReadCombiner->SetBufSize(BufSize);
    else
        ReadCombiner = std::make_unique<TReadCombiner>(BufSize, AFileSize);
}

// Without a cache this is a seek, if needed, plus a Read. With one, a miss first refills the block
// from Position, and then hit and miss alike are served from the block. The result can be shorter
// than Count when the block ends earlier.
int32_t tZQFile::ReadCached(int64_t Position, void* Buffer, int32_t Count) {
    // A seek that fails would leave the read at the wrong place: such a read is reported as failed
    // rather than delivering bytes from elsewhere in the file.
    if (!ReadCombiner) {
        // TrackedPosition is -1 after a failed seek, which matches no real position and so forces
        // a new seek here.
        if (Position != TrackedPosition && !Seek(Position)) return -1;
        return Read(Buffer, Count);
    }
    if (!ReadCombiner->DataIsInCache(Position, Count)) {
        qint64 toRead = 0;
        ReadCombiner->PrepareToAddData(Position, Count, toRead);
        if (Position != TrackedPosition && !Seek(Position)) {
            // The block has already been prepared for new data that will not arrive; a size of 0
            // keeps its old bytes from being served as if they belonged to Position.
            ReadCombiner->SetDataSize(0);
            return -1;
        }
        // Read takes a 32-bit count, while the cache may ask for more.
        toRead = MinInt64(toRead, std::numeric_limits<int32_t>::max());
        const int32_t n = Read(ReadCombiner->GetDataBuffer(), int32_t(toRead));
        ReadCombiner->SetDataSize(n < 0 ? 0 : n);
        if (n < 0) return n;
    }
    // Counts the bytes from Position to the end of the block. With a block at 1000 holding 50
    // bytes, a request for 80 at 1020 delivers 30. At the end of the file nothing is left and the
    // result is 0.
    const int64_t available = ReadCombiner->DataPosition() + ReadCombiner->DataSize() - Position;
    const int32_t delivered = int32_t(MinInt64(available, Count));
    if (delivered <= 0) return 0;
    ReadCombiner->ReadFromCache(Position, Buffer, delivered);
    return delivered;
}

// The high byte goes first: 0x1234 is written as 0x12, 0x34. The range is checked before the first
// Write, so a rejected value leaves the file untouched.
bool tZQFile::WriteTwoBytesMSBFirst(int64_t Value) {
    if (Value < 0 || Value > 0xFFFF) throw ERangeError(QStringLiteral("Range check error"));
    const uint8_t b[2] = {uint8_t(Value >> 8), uint8_t(Value & 0xFF)};
    Write(&b[0], 1);
    return Write(&b[1], 1) == 1;
}

bool tZQFile::WriteFourBytesMSBFirst(int64_t Value) {
    if (Value < 0 || Value > 0xFFFFFFFFLL) throw ERangeError(QStringLiteral("Range check error"));
    const uint8_t b[4] = {uint8_t(Value >> 24), uint8_t((Value >> 16) & 0xFF), uint8_t((Value >> 8) & 0xFF),
                          uint8_t(Value & 0xFF)};
    Write(&b[0], 1);
    Write(&b[1], 1);
    Write(&b[2], 1);
    return Write(&b[3], 1) == 1;
}

// Reads at the current file pointer, past the cache. Value is assigned even when the result is
// false, and a byte that could not be read counts as 0: a lone 0x01 at the end of the file gives
// 256 and false.
bool tZQFile::ReadTwoBytesMSBFirst(int32_t& Value) {
    uint8_t b[2] = {0, 0};
    Read(&b[0], 1);
    const bool ok = Read(&b[1], 1) == 1;
    Value = int32_t(b[0]) * 256 + b[1];
    return ok;
}

bool tZQFile::ReadFourBytesMSBFirst(int32_t& Value) {
    uint8_t b[4] = {0, 0, 0, 0};
    Read(&b[0], 1);
    Read(&b[1], 1);
    Read(&b[2], 1);
    const bool ok = Read(&b[3], 1) == 1;
    // The bytes are widened to unsigned before shifting, as a first byte of 0x80 or more would not
    // fit a signed shift by 24. The bytes 80 00 00 01 give -2147483647.
    Value = int32_t((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]);
    return ok;
}

// ---- tDelphiFile.

tDelphiFile::~tDelphiFile() { tDelphiFile::Close(); }

// Must directly follow the open, because it reads the system's last error. It also replaces
// INVALID_HANDLE_VALUE by 0: isOpen tests only for 0 and would otherwise take a failed open for an
// open file.
bool tDelphiFile::OpenOutcome(bool TellMissing) {
    TrackedPosition = 0;
    if (!IsInvalidFileHandle(Handle)) return true;
    Handle = 0;
    const int code = GetLastOSError();
    if (code != 0) ErrorCode = missingItemCode(Name, code);
    else ErrorCode = TellMissing && !LongFileExists(Name) ? oserr::FileNotFound : oserr::AccessDenied;
    return false;
}

bool tDelphiFile::OpenForReading(bool Exclusive) {
    Handle = LongFileOpen(Name, fmOpenRead | (Exclusive ? fmShareDenyWrite : fmShareDenyNone), ExtraOpeningFlags);
    return OpenOutcome(true);
}

bool tDelphiFile::OpenForWriting() {
    Handle = LongFileOpen(Name, fmOpenReadWrite | fmShareExclusive, ExtraOpeningFlags);
    return OpenOutcome(true);
}

bool tDelphiFile::CreateNew() {
    Handle = LongFileCreate(Name, ExtraOpeningFlags);
    return OpenOutcome(false);
}

bool tDelphiFile::CreateWorkingFile() {
    // This open does not pass through openHandle, so the redirection switch and the move away from
    // descriptor 0 are applied here.
    RedirectionSwitch redirection;
    const intptr_t h = fileapi::CreateWorkingFile(Name, GENERIC_READ | GENERIC_WRITE, ExtraOpeningFlags);
    Handle = h == INVALID_HANDLE_VALUE ? h : fileapi::HandleAboveZero(h);
    return OpenOutcome(false);
}

// FILE_FLAG_BACKUP_SEMANTICS is what lets a folder be opened, and FILE_FLAG_OPEN_REPARSE_POINT
// opens a link itself. SetTimes needs ReadOnly false, since the other access covers reading
// metadata only.
bool tDelphiFile::OpenForAttributes(bool ReadOnly) {
    Handle = openHandle(Name, ReadOnly ? kReadControl : GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    return OpenOutcome(false);
}

bool tDelphiFile::Close() {
    bool ok = true;
    if (Handle != 0 && !fileapi::Close(Handle)) {
        ErrorCode = GetLastOSError();
        ok = false;
    }
    // Cleared even when closing failed, so that a later Close or the destructor does not close the
    // same descriptor number again, which may by then belong to another file.
    Handle = 0;
    TrackedPosition = 0;
    return ok;
}

bool tDelphiFile::isOpen() { return Handle != 0; }

int32_t tDelphiFile::Read(void* Buffer, int32_t Count) {
    if (Count == 0) return 0;
    int64_t n = -1;
    if (!isOpen())
        SetLastOSError(oserr::InvalidHandle);  // handle 0 is standard input on Linux, never a file
    else
        n = fileapi::Read(Handle, Buffer, requestSize(ExtraOpeningFlags, Count));
    // Advances by what was really read, not by what is returned. An unbuffered request for 100
    // bytes can read 8192: the result is 100, TrackedPosition grows by 8192, and a ReadCached that
    // continues at 100 knows it must seek.
    if (n > 0) TrackedPosition += n;
    const int32_t result = n > Count ? Count : int32_t(n);
    if (result < Count || n < 0) ErrorCode = GetLastOSError();
    return result;
}

int32_t tDelphiFile::Write(const void* Buffer, int32_t Count) {
    int64_t n = -1;
    if (!isOpen())
        SetLastOSError(oserr::InvalidHandle);
    else
        n = fileapi::Write(Handle, Buffer, requestSize(ExtraOpeningFlags, Count));
    if (n > 0) TrackedPosition += n;
    if (n < Count || n < 0) ErrorCode = GetLastOSError();
    // A Count of 2147483647 is rounded up to 2147483648 when unbuffered, which no longer fits the
    // result type, hence the cap.
    return int32_t(MinInt64(n, std::numeric_limits<int32_t>::max()));
}

bool tDelphiFile::Seek(int64_t NewPos) {
    int64_t pos = -1;
    if (!isOpen())
        SetLastOSError(oserr::InvalidHandle);
    else
        pos = fileapi::Seek(Handle, NewPos, 0);
    if (pos >= 0 && pos == NewPos) {
        TrackedPosition = NewPos;
        return true;
    }
    ErrorCode = GetLastOSError();
    // The pointer's place is now unknown; -1 makes the next ReadCached seek before it reads.
    TrackedPosition = -1;
    return false;
}

// Asks for the place by moving 0 bytes from the current one, and brings TrackedPosition back in
// step, also after a failed Seek had set it to -1.
int64_t tDelphiFile::GetPosition() {
    int64_t pos = -1;
    if (!isOpen())
        SetLastOSError(oserr::InvalidHandle);
    else
        pos = fileapi::Seek(Handle, 0, 1);
    if (pos < 0)
        ErrorCode = GetLastOSError();
    else
        TrackedPosition = pos;
    return pos;
}

int64_t tDelphiFile::GetSize() {
    if (!isOpen() || (ExtraOpeningFlags & FILE_FLAG_NO_BUFFERING)) return GetLongFileSize(Name);
    // The size is the offset of the end of the file. Since this moves the pointer, a caller in the
    // middle of a file must seek again before its next plain Read or Write.
    const int64_t size = fileapi::Seek(Handle, 0, 2);
    if (size < 0) {
        ErrorCode = GetLastOSError();
        return -1;
    }
    fileapi::Seek(Handle, 0, 0);
    TrackedPosition = 0;
    return size;
}

bool tDelphiFile::CanTruncate() { return true; }

bool tDelphiFile::Truncate() {
    if (!isOpen()) {
        ErrorCode = oserr::InvalidHandle;
        return false;
    }
    // Cuts at the file pointer, so the caller seeks first. After an unbuffered Write of 100 bytes
    // has put 8192 into the file, Seek(100) and then Truncate give the true length.
    if (fileapi::SetEndOfFile(Handle)) return true;
    ErrorCode = GetLastOSError();
    return false;
}

bool tDelphiFile::Rename(const QString& NewName) {
    if (LongRenameFile(Name, NewName)) {
        // Name follows only a successful rename, as the later calls by name, such as Delete or
        // SetAttr, depend on it.
        Name = NewName;
        return true;
    }
    ErrorCode = ThreadLastOSError;
    return false;
}

bool tDelphiFile::Delete() {
    // Acts on the redirection switch as it stands: deleting does not take the thread's wish over.
    if (DeleteFileW64(AddLongPathPrefix(Name))) return true;
    ErrorCode = GetLastOSError();
    return false;
}

// ---- tWinFile64.

namespace {
// A copy of the status with its times and the given attributes.
std::unique_ptr<tZQFileStat> statWithAttr(const tWinFile64Stat& s, uint32_t attr) {
    // FileSecurity is not copied, so the result serves for setting attributes and times but
    // carries no security to write.
    auto r = std::make_unique<tWinFile64Stat>();
    r->CreationTime = s.CreationTime;
    r->LastAccessTime = s.LastAccessTime;
    r->LastWriteTime = s.LastWriteTime;
    r->Attr = attr;
    return r;
}
}  // namespace

std::unique_ptr<tZQFileStat> tWinFile64::CreateNewReadOnlyFileStatFrom(const tZQFileStat& Stat) {
    const tWinFile64Stat& s = winStat(Stat);
    return statWithAttr(s, s.Attr | FILE_ATTRIBUTE_READONLY);
}

std::unique_ptr<tZQFileStat> tWinFile64::CreateNewReadWriteFileStatFrom(const tZQFileStat& Stat) {
    const tWinFile64Stat& s = winStat(Stat);
    // Other bits survive: 0x27 (read-only, hidden, system, archive) becomes 0x20.
    return statWithAttr(s, s.Attr & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
}

bool tWinFile64::isReadOnlyForMe(const tZQFileStat& Stat) {
    const uint32_t a = winStat(Stat).Attr;
    // Tests the same three bits that CreateNewReadWriteFileStatFrom clears, so a merely hidden
    // file (0x2) counts as read-only here but not in isReadOnlyForAll.
    return a == 65535 || (a & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
}

bool tWinFile64::isReadOnlyForAll(const tZQFileStat& Stat) {
    const uint32_t a = winStat(Stat).Attr;
    return a == 65535 || (a & FILE_ATTRIBUTE_READONLY) != 0;
}

std::unique_ptr<tZQFileStat> tWinFile64::GetStat(bool WithNTPermissions) {
    auto r = std::make_unique<tWinFile64Stat>();
    RedirectionSwitch redirection;
    if (isOpen()) {
        // One look at what the handle holds gives times and attributes alike.
        TWin32FindDataW d;
        if (fileapi::GetHandleFindData(Handle, Name, d)) {
            r->CreationTime = d.ftCreationTime;
            r->LastAccessTime = d.ftLastAccessTime;
            r->LastWriteTime = d.ftLastWriteTime;
            r->Attr = d.dwFileAttributes;
            if (WithNTPermissions) r->FileSecurity.ReadFromItem(Name);
            return r;
        }
        // Second attempt, for when the full look through the handle failed: times from the handle,
        // then attributes by name at the end of the method. If the times fail too, they are zeroed
        // so that no half-filled set is returned.
        if (!fileapi::GetFileTime(Handle, &r->CreationTime, &r->LastAccessTime, &r->LastWriteTime)) {
            ErrorCode = GetLastOSError();
            r->CreationTime = r->LastAccessTime = r->LastWriteTime = 0;
        }
    } else {
        // The item itself, not a search: a Linux name may hold '*' or '?', which a search would
        // take as wildcards and so report another file's times.
        TWin32FindDataW d;
        if (!fileapi::GetFindData(AddLongPathPrefix(Name), d)) {
            ErrorCode = missingItemCode(Name, GetLastOSError());
            return r;
        }
        // Cleared so that the caller of a closed object can tell a found item from a missing one;
        // the returned status is never null and does not show it.
        ErrorCode = 0;
        r->CreationTime = d.ftCreationTime;
        r->LastAccessTime = d.ftLastAccessTime;
        r->LastWriteTime = d.ftLastWriteTime;
        // The same look at the item gave its attributes.
        r->Attr = d.dwFileAttributes == INVALID_FILE_ATTRIBUTES ? 0 : d.dwFileAttributes;
        if (WithNTPermissions) r->FileSecurity.ReadFromItem(Name);
        return r;
    }
    const uint32_t attr = LongFileGetAttr(Name);
    r->Attr = attr == INVALID_FILE_ATTRIBUTES ? 0 : attr;
    if (WithNTPermissions) r->FileSecurity.ReadFromItem(Name);
    return r;
}

bool tWinFile64::GetTimes(tZQFileStat& Stat) {
    tWinFile64Stat& s = winStat(Stat);
    if (!isOpen()) return false;
    RedirectionSwitch redirection;
    if (fileapi::GetFileTime(Handle, &s.CreationTime, &s.LastAccessTime, &s.LastWriteTime)) return true;
    ErrorCode = GetLastOSError();
    return false;
}

bool tWinFile64::SetTimes(const tZQFileStat& Stat) {
    const tWinFile64Stat& s = winStat(Stat);
    if (!isOpen()) return false;
    RedirectionSwitch redirection;
    if (fileapi::SetFileTime(Handle, &s.CreationTime, &s.LastAccessTime, &s.LastWriteTime)) return true;
    ErrorCode = GetLastOSError();
    return false;
}

bool tWinFile64::SetAttr(const tZQFileStat& Stat, TAttrSet What) {
    // Kept outside the try, so that a status of the wrong class still raises EInvalidCast while an
    // exception from the work below becomes false.
    const tWinFile64Stat& s = winStat(Stat);
    try {
        RedirectionSwitch redirection;
        // ErrorCode is assigned in either case and is 0 on success. AllAttrTypesButUnlessDefault
        // is 0x7F, which contains bit 0 for attrOSAttr, so making a file writable and undoing it
        // both act.
        ErrorCode = AttrInSet(attrOSAttr, What) ? LongFileSetAttr(Name, s.Attr) : 0;
        return ErrorCode == 0;
    } catch (...) {
        return false;
    }
}

bool tWinFile64::SetSecurity(tZQFileStat& Stat, bool Owner, bool Group, bool Permissions) {
    tWinFile64Stat& s = winStat(Stat);
    // Starts from the parts that were loaded and only removes some, so a part never read cannot be
    // written. Permissions covers both DACL and SACL.
    uint32_t parts = s.FileSecurity.Parts;
    if (!Owner) parts &= ~OWNER_SECURITY_INFORMATION;
    if (!Group) parts &= ~GROUP_SECURITY_INFORMATION;
    if (!Permissions) parts &= ~(DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION);
    RedirectionSwitch redirection;
    if (s.FileSecurity.WriteToItem(Name, parts)) return true;
    ErrorCode = s.FileSecurity.LastError;
    return false;
}

bool tWinFile64::SetReadWriteAttr(const tZQFileStat& Stat) {
    // The change goes through a temporary copy. Stat keeps the original attributes, and the caller
    // hands it to UndoSetReadWriteAttr to restore them.
    const std::unique_ptr<tZQFileStat> writable = CreateNewReadWriteFileStatFrom(Stat);
    return SetAttr(*writable, AllAttrTypesButUnlessDefault);
}
