#include "filesystem/reparse_points.h"

#include "foundation/folders.h"
#include "foundation/long_path.h"
#include "foundation/path_utils.h"
#include "platform/capabilities.h"
#include "platform/file_api.h"
#include "platform/os_error.h"
#include "platform/file_names.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

const std::array<const char*, 7> ReparseKindNames = {"rkNone",    "rkError",       "rkAccessDenied", "rkUnknown",
                                                     "rkSymLink", "rkDirJunction", "rkMountPoint"};

namespace {

void ensurePrivileges() {
    if (!BackupPrivilegesChecked) CheckBackupPrivileges();
}

// The folder is the top of a file system mounted there: its device differs from its parent's,
// or it is the parent of itself (the root).
bool isMountPoint(const QString& path, const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) return false;
    struct stat up {};
    const QByteArray parent = fsname::Encode(path) + "/..";
    if (::stat(parent.constData(), &up) != 0) return false;
    return up.st_dev != st.st_dev || up.st_ino == st.st_ino;
}

}  // namespace

TReparseKind ReadReparsePoint(const QString& Folder, const QString& Name, QString* Target, uint32_t Tag) {
    if (Target) Target->clear();
    if (Tag == IO_REPARSE_TAG_SYMLINK && !Target) return rkSymLink;
    ensurePrivileges();
    const QString path = CombinePath(Folder, Name, u' ');
    struct stat st {};
    if (::lstat(fsname::Encode(path).constData(), &st) != 0) {
        const int code = SetLastOSErrorFromErrno(errno);
        return code == oserr::AccessDenied ? rkAccessDenied : rkError;
    }
    if (S_ISLNK(st.st_mode)) {
        QString text;
        if (!fileapi::ReadLink(path, text)) return rkError;
        if (Target) *Target = text;
        return rkSymLink;
    }
    if (isMountPoint(path, st)) return rkMountPoint;
    // Neither a link nor a mount point carries reparse data.
    SetLastOSError(4390);
    return rkError;
}

bool CreateJunctionPoint(const QString& Source, const QString& Destination) {
    ensurePrivileges();
    QString target;
    if (!fileapi::ReadLink(Source, target)) return false;
    struct stat st {};
    if (::lstat(fsname::Encode(Destination).constData(), &st) == 0) {
        SetLastOSError(oserr::AlreadyExists);
        return true;
    }
    const QString parent = QFileInfo(Destination).path();
    if (!parent.isEmpty() && !MakeSurePathExists(parent)) return false;
    if (::symlink(fsname::Encode(target).constData(), fsname::Encode(Destination).constData()) != 0) {
        SetLastOSErrorFromErrno(errno);
        return false;
    }
    SetLastOSError(0);
    return true;
}
