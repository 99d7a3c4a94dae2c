#include "platform/safe_file_write.h"

#include "platform/file_api.h"
#include "platform/item_path.h"

#include "platform/os_error.h"
#include "platform/posix_acl.h"
#include "platform/replaced_files.h"
#include "platform/file_names.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Name clashes with other writers' temporary files are retried with a new number this often.
constexpr int kNameAttempts = 100;
// Links followed at most before a chain counts as a loop (and the name is taken as it is).
constexpr int kMaxLinkDepth = 128;

QByteArray Native(const QString& path) { return fsname::Encode(path); }

QString safeWriteFolderOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0) return QStringLiteral(".");
    if (slash == 0) return QStringLiteral("/");
    return path.left(slash);
}

// The file at the end of a chain of symbolic links; a link that is dangling still names its target.
QString ResolveLinks(const QString& path) {
    QString current = path;
    for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
        struct stat st{};
        if (::lstat(Native(current).constData(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        QByteArray buffer(PATH_MAX, '\0');
        const ssize_t n = ::readlink(Native(current).constData(), buffer.data(), size_t(buffer.size()));
        if (n <= 0 || n >= buffer.size()) return current;
        buffer.truncate(n);
        QString next = fsname::Decode(buffer);
        if (!next.startsWith(u'/') && current.contains(u'/')) next = safeWriteFolderOf(current) + u'/' + next;
        current = next;
    }
    return path;
}

int CodeOfErrno(int err) { return WindowsErrorFromErrno(err); }

}  // namespace

void SyncFolderOf(const QString& path) {
    const int fd = ::open(Native(safeWriteFolderOf(path)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

TSafeFileWriter::~TSafeFileWriter() { Cancel(); }

int TSafeFileWriter::Fail(int code) {
    SetLastOSError(code);
    ThreadLastOSError = code;
    return code;
}

void TSafeFileWriter::Cancel() {
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
    if (FTempExists) {
        ::unlink(Native(FTemp).constData());
        FTempExists = false;
    }
    FState = TState::Idle;
}

int TSafeFileWriter::Begin(const QString& target, const TSafeWriteOptions& options) {
    Cancel();
    FOptions = options;
    FError = 0;
    FState = TState::Failed;
    FTarget = options.FollowLinks && !options.NoReplace ? ResolveLinks(target) : target;
    FTemp.clear();
    const QByteArray native = Native(FTarget);

    struct stat st{};
    if (options.NoReplace && ::lstat(native.constData(), &st) == 0) return FError = Fail(oserr::AlreadyExists);
    const bool existed = ::stat(native.constData(), &st) == 0;
    if (existed && options.RequireWritableTarget) {
        if (S_ISDIR(st.st_mode)) return FError = Fail(oserr::AccessDenied);
        if (::access(native.constData(), W_OK) != 0) return FError = Fail(CodeOfErrno(errno));
    }

    // An existing target's mode is given only once the file is ours: until then nobody else may
    // read what is being written.
    const mode_t createMode = existed ? mode_t(0600) : options.NewFileMode;
    int fd = -1;
    QString folder = safeWriteFolderOf(FTarget);
    if (!folder.endsWith(u'/')) folder += u'/';
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
        // The name's length is fixed, so that any name the file system takes for the target can be
        // saved. The numbers come from the system source: a generator state copied into forked
        // processes would give them all the same names.
        FTemp = folder + QStringLiteral("~qv") +
                QStringLiteral("%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0')) +
                options.TempSuffix;
        fd = ::open(Native(FTemp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
        if (fd < 0 && errno != EEXIST) return FError = Fail(CodeOfErrno(errno));
    }
    if (fd < 0) return FError = Fail(oserr::AlreadyExists);
    FFd = fd;
    FTempExists = true;
    if (existed) {
        // Keep the owner and mode an administrator gave the file; failing to is no reason to
        // refuse the save. The owner goes first, as changing it clears set-id bits.
        if (::fchown(fd, st.st_uid, st.st_gid) != 0) {}
        if (::fchmod(fd, st.st_mode & 07777) != 0) {}
        CopyAccessAcl(FTarget, fd);
    }
    FState = TState::Open;
    return 0;
}

int TSafeFileWriter::Write(const QByteArray& data) { return Write(data.constData(), data.size()); }

int TSafeFileWriter::Write(const char* data, qsizetype size) {
    if (FState == TState::Failed) return Fail(FError);
    if (FState != TState::Open) return Fail(oserr::InvalidHandle);
    while (size > 0) {
        const ssize_t n = ::write(FFd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR) continue;
            FError = CodeOfErrno(errno);
            Cancel();
            FState = TState::Failed;
            return Fail(FError);
        }
        data += n;
        size -= n;
    }
    return 0;
}

int TSafeFileWriter::Commit() {
    if (FState == TState::Committed) return 0;
    if (FState == TState::Failed) return Fail(FError);
    if (FState != TState::Open) return Fail(oserr::InvalidHandle);
    int code = 0;
    if (::fsync(FFd) != 0) code = CodeOfErrno(errno);
    // A network file system may report a lost write only when the file is closed.
    if (::close(FFd) != 0 && code == 0) code = CodeOfErrno(errno);
    FFd = -1;
    if (code != 0) {
        FError = code;
        Cancel();
        FState = TState::Failed;
        return Fail(code);
    }
    FState = TState::Committed;
    return 0;
}

int TSafeFileWriter::Replace() {
    if (FState == TState::Open) {
        if (const int code = Commit(); code != 0) return code;
    }
    if (FState == TState::Failed) return Fail(FError);
    if (FState != TState::Committed) return Fail(oserr::InvalidHandle);
    const QByteArray temp = Native(FTemp);
    const QByteArray target = Native(FTarget);
    int rc;
    if (FOptions.NoReplace) {
        rc = ::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without the flag: a hard link refuses an existing name just the same.
            rc = ::link(temp.constData(), target.constData());
            if (rc == 0) ::unlink(temp.constData());
        }
    } else {
        rc = ::rename(temp.constData(), target.constData());
    }
    // The temporary file stays for another attempt or for the caller to keep.
    if (rc != 0) return Fail(CodeOfErrno(errno));
    FTempExists = false;
    FState = TState::Done;
    SyncFolderOf(FTarget);
    return 0;
}

void TSafeFileWriter::Release() {
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
    FTempExists = false;
    FState = TState::Done;
}

int SafeWriteFile(const QString& target, const QByteArray& content, const TSafeWriteOptions& options) {
    TSafeFileWriter writer;
    if (const int code = writer.Begin(target, options); code != 0) return code;
    if (const int code = writer.Write(content); code != 0) return code;
    return writer.Replace();
}

int ReplaceFileWith(const QString& finished, const QString& target) {
    const int fd = ::open(Native(finished).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    const bool flushed = fd >= 0 && ::fsync(fd) == 0;
    const int flushError = errno;
    if (fd >= 0) ::close(fd);
    if (!flushed) return SetLastOSErrorFromErrno(flushError);
    if (const int code = RenameFileOver(finished, target); code != 0) return code;
    SyncFolderOf(target);
    return 0;
}

namespace {

// ReleaseOld: the file the rename replaces is held across it and let go of in the background (see
// replacedfiles::Release), so the rename does not free it.
int renameOver(const QString& finished, const QString& target, bool ReleaseOld) {
    if (fileapi::TestSeamFails(fileapi::TSeamOp::Rename, target, finished)) return GetLastOSError();
    // Both names are walked as every file call walks them: never through a link in a folder part.
    const TItemPath from(finished), to(target);
    if (!from.ok()) return SetLastOSErrorFromErrno(from.err());
    if (!to.ok()) return SetLastOSErrorFromErrno(to.err());
    // The hold reads nothing and follows nothing; whatever it holds (another file put there
    // meanwhile, a link) is only closed later.
    const int old = ReleaseOld ? ::openat(to.dir(), to.name(), O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (::renameat(from.dir(), from.name(), to.dir(), to.name()) != 0) {
        const int code = SetLastOSErrorFromErrno(errno);
        if (old >= 0) ::close(old);
        return code;
    }
    replacedfiles::Release(old);
    fileapi::TestSeamAfter(fileapi::TSeamOp::Rename, target, finished);
    return 0;
}

}  // namespace

int RenameFileOver(const QString& finished, const QString& target) { return renameOver(finished, target, false); }

int RenameFileOverReleasingOld(const QString& finished, const QString& target) {
    return renameOver(finished, target, true);
}

int RenameFileNoReplace(const QString& finished, const QString& target) {
    if (fileapi::TestSeamFails(fileapi::TSeamOp::Rename, target, finished)) return GetLastOSError();
    const TItemPath from(finished), to(target);
    if (!from.ok()) return SetLastOSErrorFromErrno(from.err());
    if (!to.ok()) return SetLastOSErrorFromErrno(to.err());
    if (::renameat2(from.dir(), from.name(), to.dir(), to.name(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return SetLastOSErrorFromErrno(errno);
        // A file system without the flag: a hard link refuses a taken name just the same.
        if (::linkat(from.dir(), from.name(), to.dir(), to.name(), 0) != 0) return SetLastOSErrorFromErrno(errno);
        if (::unlinkat(from.dir(), from.name(), 0) != 0) {
            const int code = SetLastOSErrorFromErrno(errno);
            ::unlinkat(to.dir(), to.name(), 0);
            return code;
        }
    }
    fileapi::TestSeamAfter(fileapi::TSeamOp::Rename, target, finished);
    return 0;
}

int FlushFileSystemOf(const QString& path) {
    if (fileapi::TestSeamFails(fileapi::TSeamOp::Flush, path)) return GetLastOSError();
    QString folder = path;
    for (;;) {
        const int fd = ::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            const int rc = ::syncfs(fd);
            const int err = errno;
            ::close(fd);
            return rc == 0 ? 0 : SetLastOSErrorFromErrno(err);
        }
        const QString parent = safeWriteFolderOf(folder);
        if (parent.isEmpty() || parent == folder) return 0;
        folder = parent;
    }
}

int SafeCopyFile(const QString& source, const QString& target, const TSafeWriteOptions& options) {
    const int in = ::open(Native(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        const int code = SetLastOSErrorFromErrno(errno);
        ThreadLastOSError = code;
        return code;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{in};
    TSafeFileWriter writer;
    if (const int code = writer.Begin(target, options); code != 0) return code;
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(in, block.data(), size_t(block.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int code = SetLastOSErrorFromErrno(errno);
            ThreadLastOSError = code;
            return code;
        }
        if (n == 0) break;
        if (const int code = writer.Write(block.constData(), qsizetype(n)); code != 0) return code;
    }
    return writer.Replace();
}
