// The one safe replace of a file. Every writer that puts a whole file in place goes through here,
// so that a crash, a full disk or a refused rename leaves either the previous file or the complete
// new one, never a missing or half-written target.
//
// The steps: a temporary file "~qv<16 hex digits><suffix>" is created new in the target's folder
// (mode 0600 while it is written); the content is written, flushed with fsync and the file closed;
// the temporary file is renamed over the target in one step (or, with NoReplace, renamed only
// where no target exists: 183 otherwise, the target untouched), and the folder is flushed so the
// rename survives a power cut. An existing target's owner, group, mode and access ACL are carried over to the
// new file (not being allowed to give a file away is no reason to refuse the save); a new file
// gets NewFileMode less the process umask.
//
// TSafeFileWriter lets a caller act between the flushed temporary file and the rename (the memory
// INI rotates its backups there) and retry the rename; SafeWriteFile does the simple case in one
// call.
//
// Failure contract: every routine returns 0 or a Windows error code (os_error.h), which is also
// left as the thread's last OS error (GetLastOSError and ThreadLastOSError); nothing raises. A
// temporary file whose write failed is removed at once; one that was never renamed into place is
// removed by the destructor, unless the caller took it over with Release.
#pragma once

#include "platform/file_system_writeout.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QString>
#include <sys/types.h>

struct TSafeWriteOptions {
    // Never replace an existing target (RENAME_NOREPLACE, or link and unlink where the file
    // system has no such rename): 183 when it exists, checked again at the rename.
    bool NoReplace = false;
    // The permission bits of a file that did not exist before, less the umask. 0600 suits files
    // that may hold secrets (scrambled passwords, registry values); ordinary documents take 0666.
    mode_t NewFileMode = 0600;
    // Ends the temporary file's name, after a fixed prefix and a random number; the name's length
    // never depends on the target's.
    QString TempSuffix = QStringLiteral(".tmp");
    // Where the target is a symbolic link, write the file it points to (the link stays) instead
    // of replacing the link by a file. Not with NoReplace: there the link itself is the name taken.
    bool FollowLinks = false;
    // Refuse at the start, with 5, an existing target that is a folder or that this process may
    // not write, as opening it for writing in place would be refused.
    bool RequireWritableTarget = false;
};

class TSafeFileWriter {
public:
    TSafeFileWriter() = default;
    // Removes a temporary file that was not renamed into place or released.
    ~TSafeFileWriter();
    TSafeFileWriter(const TSafeFileWriter&) = delete;
    TSafeFileWriter& operator=(const TSafeFileWriter&) = delete;

    // Creates the temporary file beside the target and notes the target's owner and mode. A
    // writer may begin again after a failure or a finished replace; a temporary file of an earlier
    // begin is removed first. 183 up front with NoReplace when the target exists.
    int Begin(const QString& target, const TSafeWriteOptions& options = {});
    // Appends to the temporary file. After a failure every further call answers the same code.
    int Write(const QByteArray& data);
    int Write(const char* data, qsizetype size);
    // Flushes the temporary file to the disk and closes it; the target is still untouched.
    int Commit();
    // Renames the temporary file over the target (committing first when that was not done) and
    // flushes the folder. A failed rename keeps the temporary file, so the call may be repeated.
    int Replace();
    // Removes the temporary file now (closing it first); the target stays as it was.
    void Cancel();
    // The caller takes over the temporary file (for instance to keep it under another name); the
    // writer forgets it and will not remove it.
    void Release();

    // The target as written: with FollowLinks, the file a symbolic link points to.
    const QString& TargetName() const { return FTarget; }
    // The temporary file's name; after a failed Begin, the name that could not be created.
    const QString& TempName() const { return FTemp; }
    // Whether a temporary file of this writer exists on disk.
    bool HasTempFile() const { return FTempExists; }

private:
    int Fail(int code);

    enum class TState { Idle, Open, Committed, Failed, Done };

    TSafeWriteOptions FOptions;
    QString FTarget;
    QString FTemp;
    int FFd = -1;
    bool FTempExists = false;
    int FError = 0;
    TState FState = TState::Idle;
};

// Flushes the folder that holds path to the disk, so that a rename or removal in it survives a
// power cut. Failures are ignored: the files themselves are already on the disk.
void SyncFolderOf(const QString& path);

// Replaces target on purpose by finished, a whole file another writer made beside it (a database
// engine, say): finished is flushed to the disk, renamed over target, and the folder flushed, so a
// power cut leaves the old file or the new one. 0 or the Windows error code, target untouched.
int ReplaceFileWith(const QString& finished, const QString& target);

// Renames finished over target on purpose, without flushing: a killed process leaves the old file
// or the new one under target, never a part of either. For writers of many files (a run's copies),
// which flush the whole file system once at the end (FlushFileSystemOf) instead of every file. 0 or
// the Windows error code, target untouched.
int RenameFileOver(const QString& finished, const QString& target);

// RenameFileOver for a copier's replacements: the file it replaces is held across the rename and let
// go of in the background (replaced_files.h), so that freeing its contents does not hold up the
// copier. The same outcome and codes as RenameFileOver.
int RenameFileOverReleasingOld(const QString& finished, const QString& target);

// Gives finished the name target only where no item has that name: never replaces (RENAME_NOREPLACE,
// or a link and an unlink where the file system lacks the flag). 0 or the Windows error code; 183
// when the name is taken, which leaves both as they were.
int RenameFileNoReplace(const QString& finished, const QString& target);

// Writes out everything the file system holding path (or its nearest existing folder) has in
// memory. 0, or the Windows error code when the file system reports that what it held could not be
// written (a failed write-back: EIO, a full thin volume, a lost network share).
int FlushFileSystemOf(const QString& path);

// Begin, Write and Replace in one call: 0 or the Windows error code, the target untouched on any
// failure.
int SafeWriteFile(const QString& target, const QByteArray& content, const TSafeWriteOptions& options = {});

// Copies the source file's bytes to the target the same way: the target is either left as it was
// or replaced by a whole copy. 0 or the Windows error code (a source that cannot be opened or read
// gives its own code).
int SafeCopyFile(const QString& source, const QString& target, const TSafeWriteOptions& options = {});
