#include "platform/file_identity.h"

#include "platform/os_error.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>

bool GetFileIdentity(const QString& path, TFileIdentity& identity) {
    identity = {};
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        SetLastOSErrorFromErrno(errno);
        return false;
    }
    identity.Device = uint64_t(st.st_dev);
    identity.Inode = uint64_t(st.st_ino);
    identity.LinkCount = uint32_t(st.st_nlink);
    return true;
}
