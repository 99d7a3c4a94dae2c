// The Linux file calls in the shape the program's file code was designed around: Windows attribute
// bits, FILETIME stamps, find handles, Windows error codes. Each failing call leaves the translated
// errno as the thread's last OS error (os_error.h) and reports failure by its result; nothing here
// raises.
//
// Paths are local POSIX paths ('/' separator, '\' an ordinary character), handed over as UTF-16 and
// converted to bytes losslessly (platform/file_names.h). Every call resolves its path through
// TItemPath (platform/item_path.h): below a run's side no folder part is ever a symbolic link and no
// call acts through a final one. The kernel takes at most PATH_MAX bytes in one call; a longer
// path is walked from folder to folder, so every call accepts paths of any length the file system
// can hold (well beyond 10000 characters).
//
// Attributes: read-only = none of the three write permission bits; hidden = the name begins with a
// dot; directory = a folder, or a symbolic link to one; reparse point = a symbolic link; device = a
// device, pipe or socket; system, archive, temporary, offline and not-content-indexed are kept as
// decimal text in the extended attribute "user.quorvanta.attr". Normal = none of the others. The
// hidden bit cannot be set or cleared (the name decides). Creation time is the birth time where the
// file system records one, else the last-write time; it cannot be set.
//
// Sharing modes have no Linux counterpart and are accepted without effect; an open file can always
// be deleted or renamed.
#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <cstdint>

// 100-nanosecond intervals since 1601-01-01 UTC.
using TFileTime = int64_t;

constexpr intptr_t INVALID_HANDLE_VALUE = -1;

constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x1;
constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr uint32_t FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr uint32_t FILE_ATTRIBUTE_VOLUME_LABEL = 0x8;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr uint32_t FILE_ATTRIBUTE_DEVICE = 0x40;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr uint32_t FILE_ATTRIBUTE_TEMPORARY = 0x100;
constexpr uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr uint32_t FILE_ATTRIBUTE_OFFLINE = 0x1000;
constexpr uint32_t FILE_ATTRIBUTE_NOT_CONTENT_INDEXED = 0x2000;
constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

constexpr uint32_t GENERIC_READ = 0x80000000;
constexpr uint32_t GENERIC_WRITE = 0x40000000;
constexpr uint32_t GENERIC_ALL = 0x10000000;
constexpr uint32_t FILE_READ_DATA = 0x1;
constexpr uint32_t FILE_WRITE_DATA = 0x2;
constexpr uint32_t FILE_APPEND_DATA = 0x4;

constexpr uint32_t FILE_SHARE_READ = 0x1;
constexpr uint32_t FILE_SHARE_WRITE = 0x2;
constexpr uint32_t FILE_SHARE_DELETE = 0x4;

constexpr uint32_t CREATE_NEW = 1;
constexpr uint32_t CREATE_ALWAYS = 2;
constexpr uint32_t OPEN_EXISTING = 3;
constexpr uint32_t OPEN_ALWAYS = 4;
constexpr uint32_t TRUNCATE_EXISTING = 5;

constexpr uint32_t FILE_FLAG_WRITE_THROUGH = 0x80000000;
constexpr uint32_t FILE_FLAG_NO_BUFFERING = 0x20000000;
constexpr uint32_t FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000;
constexpr uint32_t FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;
constexpr uint32_t FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000;

constexpr uint32_t MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr uint32_t MOVEFILE_COPY_ALLOWED = 0x2;
constexpr uint32_t MOVEFILE_DELAY_UNTIL_REBOOT = 0x4;
constexpr uint32_t MOVEFILE_WRITE_THROUGH = 0x8;

constexpr uint32_t COPY_FILE_FAIL_IF_EXISTS = 0x1;
// Accepted without effect: there is no encryption of single files to lose.
constexpr uint32_t COPY_FILE_ALLOW_DECRYPTED_DESTINATION = 0x8;
// Not a Windows flag: the copy writes straight into the target, a working file it creates (it must
// not exist yet: 80), instead of a temporary name of its own, for a caller that renames it itself.
constexpr uint32_t COPY_FILE_INTO_TARGET = 0x40000000;

constexpr uint32_t PROGRESS_CONTINUE = 0;
constexpr uint32_t PROGRESS_CANCEL = 1;
constexpr uint32_t PROGRESS_STOP = 2;
constexpr uint32_t PROGRESS_QUIET = 3;
constexpr uint32_t CALLBACK_CHUNK_FINISHED = 0;
constexpr uint32_t CALLBACK_STREAM_SWITCH = 1;

// The code a copy reports when its progress routine or its cancel flag stopped it.
constexpr int ERROR_REQUEST_ABORTED = 1235;

// One entry of a folder search. There are no short names: cAlternateFileName stays empty. Sizes of
// folders and links are 0, as the system reports them.
struct TWin32FindDataW {
    uint32_t dwFileAttributes = 0;
    TFileTime ftCreationTime = 0;
    TFileTime ftLastAccessTime = 0;
    TFileTime ftLastWriteTime = 0;
    uint32_t nFileSizeHigh = 0;
    uint32_t nFileSizeLow = 0;
    QString cFileName;
    QString cAlternateFileName;
};

// Called after the copy opened both files (CALLBACK_STREAM_SWITCH) and after every chunk
// (CALLBACK_CHUNK_FINISHED); answers PROGRESS_CONTINUE, _CANCEL, _STOP or _QUIET.
using TProgressRoutine = uint32_t (*)(int64_t totalFileSize, int64_t totalBytesTransferred, int64_t streamSize,
                                      int64_t streamBytesTransferred, uint32_t streamNumber, uint32_t callbackReason,
                                      intptr_t sourceFile, intptr_t destinationFile, void* data);

namespace fileapi {

// The item's attributes as described above, not following a final symbolic link;
// INVALID_FILE_ATTRIBUTES when it cannot be read.
uint32_t GetAttributes(const QString& path);
// Applies read-only and the kept bits; the directory, hidden and other bits are ignored. False on
// failure; 50 (not supported) when the file system keeps no extended attributes and a kept bit is set.
bool SetAttributes(const QString& path, uint32_t attributes);

// The find record of one item, as a folder search would give it. False when it cannot be read.
bool GetFindData(const QString& path, TWin32FindDataW& data);
// The same for the file or folder open as handle, which path names (for the name's part in the
// attributes): what the handle holds, whatever the name holds now. False with 6 for anything
// else (a link opened as such).
bool GetHandleFindData(intptr_t handle, const QString& path, TWin32FindDataW& data);

// A search of one folder: the last path element may hold '*' and '?' (matched case-sensitively; a
// final ".*" also matches a name without extension). "." and ".." are listed like any entry.
// INVALID_HANDLE_VALUE with 3 when the folder is missing, 2 when nothing matches; FindNext answers
// false with 18 at the end.
intptr_t FindFirst(const QString& pattern, TWin32FindDataW& data);
bool FindNext(intptr_t handle, TWin32FindDataW& data);
bool FindClose(intptr_t handle);
// Starts the search of pattern (a folder and "*") on a helper thread, which reads it as the
// account the calling thread acts as (logon_identity.h): the next FindFirst of the same pattern,
// from any thread acting as that account, takes its items from there (waiting for them if need be)
// instead of reading the folder then. The items are what the folder held when it was read; a folder the
// helper could not open is searched afresh by that FindFirst, which then gives the error. Only the
// last few requests are kept.
void SearchAhead(const QString& pattern);
// Drops a search of pattern made ahead and not taken, so that no later search gets its items.
void ForgetSearchAhead(const QString& pattern);

// Refuses a file without write permission bits with 5, as a read-only file is refused elsewhere.
bool DeleteFile(const QString& path);
// A symbolic link to a folder is removed as the link.
bool RemoveDirectory(const QString& path);
bool CreateDirectory(const QString& path);

// Renames or moves. Without MOVEFILE_REPLACE_EXISTING an existing target is never replaced: 183.
// With MOVEFILE_COPY_ALLOWED a file crosses file systems by copy and delete, the source deleted
// only once the copy and its folder are flushed to the disk; a folder that would
// have to cross gives 17. MOVEFILE_DELAY_UNTIL_REBOOT is not available (50).
bool Move(const QString& existingName, const QString& newName, uint32_t flags);

// Copies contents, permission bits (0777: setuid, setgid and sticky go with the owner, which the
// caller carries), times and user extended attributes into a working file of the target's folder
// and renames it over the target when complete, so a failed copy leaves the target as it was; with
// COPY_FILE_INTO_TARGET into the target itself, created as a working file, which a failed copy
// removes. 80 when COPY_FILE_FAIL_IF_EXISTS finds a target, 5 for a folder source or a read-only
// target, 1920 for a source that is no file (a pipe, socket or device), 1921 for a symbolic link,
// ERROR_REQUEST_ABORTED when the progress routine or the cancel flag stops it.
bool Copy(const QString& existingName, const QString& newName, TProgressRoutine progress, void* data,
          const std::atomic<bool>* cancel, uint32_t copyFlags);

// Opens or creates a file; the handle is a file descriptor. Access: GENERIC_READ / FILE_READ_DATA
// and GENERIC_WRITE / FILE_WRITE_DATA / FILE_APPEND_DATA / GENERIC_ALL; with neither, the handle
// serves attribute work only. A folder opens only with FILE_FLAG_BACKUP_SEMANTICS (else 5);
// FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link itself (a handle for attribute work).
// FILE_FLAG_NO_BUFFERING uses direct I/O where the file system offers it. CREATE_NEW on an existing
// file gives 80; CREATE_ALWAYS and OPEN_ALWAYS leave 183 as last error when the file existed, else 0.
// Below a side a final symbolic link is never followed (1921; it is no folder either); elsewhere
// only OPEN_EXISTING follows one. Data access opens files only: a pipe, socket or device gives 1920
// and is never waited on.
intptr_t Open(const QString& name, uint32_t access, uint32_t shareMode, uint32_t disposition,
              uint32_t flagsAndAttributes);

// The working name of target with the given number of zeros: "<target>.$0$", "<target>.$00$", ...;
// the target's name is shortened so that the whole name fits 255 bytes.
QString WorkingFileName(const QString& target, int zeros = 1);
// The one way the program makes a working file (a copy, partial, package, download or probe file
// that later takes its final name): a new file under name, created exclusively, never through a
// symbolic link, with mode 0600 (the caller gives the final mode before the rename). A numbered
// name (".$0$") that is taken gives way to the next (name is updated); any other name that is
// taken gives 80. Access GENERIC_WRITE, or with GENERIC_READ both; FILE_FLAG_NO_BUFFERING,
// _WRITE_THROUGH and _SEQUENTIAL_SCAN as for Open.
intptr_t CreateWorkingFile(QString& name, uint32_t access, uint32_t flagsAndAttributes);
// A numbered working file ("<target>.$0$") carries the extended attribute "user.quorvanta.working"
// naming the process that made it (platform/process_identity.h), where the file system keeps such
// attributes (set before the file has any name); the mark never travels with a copy and goes once
// the file has its final name.
constexpr char WorkingMarkName[] = "user.quorvanta.working";
bool IsWorkingFileName(const QString& name);
// Removes the mark; true also when there is none (or no attributes on that file system).
bool ClearWorkingMark(const QString& path);
// The item is a working file whose maker no longer runs: a killed run's leftover, which the next
// run removes. An unmarked file of such a name is somebody's own file: false.
bool IsAbandonedWorkingFile(const QString& path);
bool Close(intptr_t handle);
// origin 0 begin, 1 current, 2 end; the new position, or -1.
int64_t Seek(intptr_t handle, int64_t offset, int origin);

// The handle itself, or, for the value 0 (a process started with its standard input closed), a
// copy above 0 with the original closed: callers that keep 0 for "no handle" can hold it.
// INVALID_HANDLE_VALUE when the copy cannot be made.
intptr_t HandleAboveZero(intptr_t handle);

// ---- Work on an open handle (the file objects' reads, writes and times).
// Reads up to count bytes at the handle's position, going on after short reads until count bytes
// or the end of the file; the bytes read, or -1 when nothing could be read. A handle opened with
// FILE_FLAG_NO_BUFFERING whose request the file system refuses for its alignment (a buffer, size or
// position that is not a multiple of the device's block) is switched to buffered I/O for good and
// the request is served that way.
int64_t Read(intptr_t handle, void* buffer, int64_t count);
// Writes count bytes at the handle's position; the bytes written (fewer only when an error stopped
// it, which then stays as the last OS error), or -1 when nothing could be written. Direct I/O falls
// back as for Read.
int64_t Write(intptr_t handle, const void* buffer, int64_t count);
// The file ends at the handle's current position.
bool SetEndOfFile(intptr_t handle);
// Size and last-write time of the open item, without moving its position.
bool GetSizeAndTime(intptr_t handle, int64_t& size, TFileTime& lastWrite);
// Times of the open item; any pointer may be nullptr. Works on handles for attribute work too.
bool GetFileTime(intptr_t handle, TFileTime* creation, TFileTime* lastAccess, TFileTime* lastWrite);
// Sets the last-access and last-write times of the open item (a handle on a symbolic link itself
// sets the link's times). nullptr or the value 0 leaves a time as it is, as the Windows call does.
// The creation time cannot be set on Linux and is ignored.
bool SetFileTime(intptr_t handle, const TFileTime* creation, const TFileTime* lastAccess,
                 const TFileTime* lastWrite);

// The text a symbolic link holds, unresolved. False when the item is missing (2) or is no link (87).
bool ReadLink(const QString& path, QString& target);

// The kind of the item itself (the S_IFMT bits of its mode: file, folder, link, pipe, socket,
// device), not following a final link.
bool GetItemType(const QString& path, uint32_t& type);
// Owner, group and permission bits (07777) of the item itself, not following a final link.
bool GetOwnership(const QString& path, uint32_t& uid, uint32_t& gid, uint32_t& mode);
// Changes owner and group of the item itself; -1 leaves either as it is. Refused without the right
// to give files away (5).
bool SetOwnership(const QString& path, int64_t uid, int64_t gid);
// Sets the permission bits (07777) of the item itself; a symbolic link has none and is left alone.
bool SetPermissions(const QString& path, uint32_t mode);

// 0 when the folder exists and this process may enter it, else the Windows error (267 for an item
// that is no folder; below a side a link is none).
int CanEnterFolder(const QString& path);

bool SetCurrentDirectory(const QString& path);
// The current folder; empty when it cannot be read.
QString CurrentDirectory();

// ---- Test seam: a test makes chosen calls of this layer fail, or changes a file's size after a
// call, to show how the program copes. The file objects, Copy and Move pass through it; so does the
// writing of security (platform/posix_acl.h). Without rules every call goes its normal way.

enum class TSeamOp : uint8_t { Open, Read, Write, Rename, SetTimes, SetAttributes, SetSecurity, Delete, Close, Flush };

struct TSeamRule {
    TSeamOp Op = TSeamOp::Open;
    // The rule acts on calls whose path contains this text (any call when empty). A rename matches
    // by either name; calls on a handle match by the path the handle was opened with.
    QString PathPart;
    // Non-zero: the call fails with this errno before it does anything.
    int Errno = 0;
    // With Errno 0: once the call succeeded, the file's size changes by this many bytes (a negative
    // number cuts it). A rule with neither only counts the calls.
    int64_t ResizeBy = 0;
    // Matching calls let through first, and how many it acts on then (-1: every one).
    int Skip = 0;
    int Times = 1;
    // With Errno 0: run just before the call resolves its path (a test changes the world at that
    // very moment, as another process might), and the call goes its normal way.
    std::function<void()> Before;
};

// Adds a rule; the result names it for TestSeamHits.
int AddTestSeamRule(const TSeamRule& rule);
// How many calls the rule acted on so far.
int TestSeamHits(int ruleId);
// Removes every rule.
void ClearTestSeam();
// Whether a rule for calls of this kind is in place.
bool TestSeamHasRules(TSeamOp op);

// For this layer's calls: true when the call must fail (errno and the last OS error set).
bool TestSeamFails(TSeamOp op, const QString& path, const QString& otherPath = QString());
bool TestSeamFails(TSeamOp op, intptr_t handle);
// After a call that succeeded: the size changes a rule asks for.
void TestSeamAfter(TSeamOp op, const QString& path, const QString& otherPath = QString());
void TestSeamAfter(TSeamOp op, intptr_t handle);

}  // namespace fileapi
