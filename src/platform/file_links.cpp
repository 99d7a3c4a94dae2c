#include "platform/file_links.h"

#include "platform/os_error.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool fail(int err) {
    SetLastOSErrorFromErrno(err);
    return false;
}

}  // namespace

bool CreateSymbolicLink(const QString& Link, const QString& Target) {
    const QByteArray link = QFile::encodeName(Link);
    const QByteArray target = QFile::encodeName(Target);
    struct stat st {};
    if (::lstat(link.constData(), &st) != 0) {
        if (errno != ENOENT) return fail(errno);
        if (::symlink(target.constData(), link.constData()) != 0) return fail(errno);
        SetLastOSError(0);
        return true;
    }
    if (!S_ISLNK(st.st_mode)) {
        SetLastOSError(oserr::AlreadyExists);
        return false;
    }
    // The working name: the link's name with ".$0$", one more zero while that is taken.
    QByteArray zeros = "0";
    QByteArray working;
    for (;;) {
        working = link + ".$" + zeros + '$';
        if (::symlink(target.constData(), working.constData()) == 0) break;
        if (errno != EEXIST) return fail(errno);
        zeros += '0';
    }
    // The two names are exchanged in one step and the item taken out is looked at afterwards: an item
    // put in place of the old link meanwhile goes back, never replaced.
    if (::renameat2(AT_FDCWD, working.constData(), AT_FDCWD, link.constData(), RENAME_EXCHANGE) == 0) {
        if (::lstat(working.constData(), &st) == 0 && !S_ISLNK(st.st_mode)) {
            ::renameat2(AT_FDCWD, working.constData(), AT_FDCWD, link.constData(), RENAME_EXCHANGE);
            ::unlink(working.constData());
            SetLastOSError(oserr::AlreadyExists);
            return false;
        }
        ::unlink(working.constData());
        SetLastOSError(0);
        return true;
    }
    // A file system without exchanging renames: the old link is replaced by a plain rename, but
    // never anything else found in its place.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOENT) {
        const int err = errno;
        ::unlink(working.constData());
        return fail(err);
    }
    if (::lstat(link.constData(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        ::unlink(working.constData());
        SetLastOSError(oserr::AlreadyExists);
        return false;
    }
    if (::rename(working.constData(), link.constData()) != 0) {
        const int err = errno;
        ::unlink(working.constData());
        return fail(err);
    }
    SetLastOSError(0);
    return true;
}

bool CreateHardLink(const QString& NewName, const QString& ExistingName) {
    if (::link(QFile::encodeName(ExistingName).constData(), QFile::encodeName(NewName).constData()) != 0)
        return fail(errno);
    SetLastOSError(0);
    return true;
}
