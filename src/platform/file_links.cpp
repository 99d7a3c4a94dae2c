#include "platform/file_links.h"

#include "platform/os_error.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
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
