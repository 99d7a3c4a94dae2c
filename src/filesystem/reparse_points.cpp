/*
 * Tells symbolic links and mount points from other items, and copies links by their stored text.
 * Both entry points run the privilege check before they look at the disk, and that check is
 * skipped once its flag is set. Failures come back as a result value, with the reason left in the
 * last OS error.
 */
#include "filesystem/reparse_points.h"

#include "foundation/folders.h"
#include "foundation/long_path.h"
#include "foundation/path_utils.h"
#include "platform/capabilities.h"
#include "platform/file_api.h"
#include "platform/file_identity.h"
#include "platform/file_links.h"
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

// The folder is the top of a file system mounted there: its device differs from its parent's, or
// it has no parent (the root).
bool isMountPoint(const QString& path) {
    QString parent = path;
    while (parent.size() > 1 && parent.endsWith(u'/')) parent.chop(1);
    const qsizetype slash = parent.lastIndexOf(u'/');
    if (slash < 0) return false;
    parent = slash == 0 ? QStringLiteral("/") : parent.left(slash);
    TFileIdentity item, up;
    if (!GetFileIdentity(path, item) || !GetFileIdentity(parent, up)) return false;
    // For "/" the computed parent is "/" again, so the devices agree and only the second test,
    // same inode and same path, recognises the root.
    return up.Device != item.Device || (up.Inode == item.Inode && parent == path);
}

}  // namespace

TReparseKind ReadReparsePoint(const QString& Folder, const QString& Name, QString* Target, uint32_t Tag) {
    if (Target) Target->clear();
    if (Tag == IO_REPARSE_TAG_SYMLINK && !Target) return rkSymLink;
    ensurePrivileges();
    const QString path = CombinePath(Folder, Name, u' ');
    uint32_t type = 0;
    if (!fileapi::GetItemType(path, type)) return GetLastOSError() == oserr::AccessDenied ? rkAccessDenied : rkError;
    if (type == S_IFLNK) {
        QString text;
        if (!fileapi::ReadLink(path, text)) return rkError;
        if (Target) *Target = text;
        return rkSymLink;
    }
    if (type == S_IFDIR && isMountPoint(path)) return rkMountPoint;
    // Neither a link nor a mount point carries reparse data.
    SetLastOSError(4390);
    return rkError;
}

bool CreateJunctionPoint(const QString& Source, const QString& Destination) {
    ensurePrivileges();
    QString target;
    // The link is read first, so a Source that is no link fails before a parent folder is made for
    // it.
    if (!fileapi::ReadLink(Source, target)) return false;
    uint32_t type = 0;
    if (fileapi::GetItemType(Destination, type)) {
        SetLastOSError(oserr::AlreadyExists);
        return true;
    }
    const QString parent = QFileInfo(Destination).path();
    if (!parent.isEmpty() && !MakeSurePathExists(parent)) return false;
    // Nothing stands there: the call makes the link and replaces nothing.
    return CreateSymbolicLink(Destination, target);
}
