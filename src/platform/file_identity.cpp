/*
 * Reads an item's device, inode and link count with a single fstatat relative to its directory.
 */
#include "platform/file_identity.h"

#include "platform/item_path.h"
#include "platform/os_error.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

bool GetFileIdentity(const QString& path, TFileIdentity& identity) {
    // Cleared first, so a failed call leaves zeros, not an earlier file's identity.
    identity = {};
    const TItemPath at(path);
    struct stat st {};
    if (!at.ok() || ::fstatat(at.dir(), at.name(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // When the path itself failed, fstatat never ran and errno says nothing about it.
        SetLastOSErrorFromErrno(at.ok() ? errno : at.err());
        return false;
    }
    identity.Device = uint64_t(st.st_dev);
    identity.Inode = uint64_t(st.st_ino);
    identity.LinkCount = uint32_t(st.st_nlink);
    return true;
}
