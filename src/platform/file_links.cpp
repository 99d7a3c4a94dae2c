#include "platform/file_links.h"

#include "platform/file_names.h"
#include "platform/item_path.h"
#include "platform/os_error.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool linksFail(int err) {
    SetLastOSErrorFromErrno(err);
    return false;
}

bool lstatAt(int dir, const char* name, struct stat& st) { return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0; }

// The working name and Name exchanged in one step: 1 when the item taken out may go (it goes), 0
// when it may not (it gets its name back, the working name goes, error 183), -1 with errno set
// when the file system cannot exchange names.
int exchangeWorkingIn(int dir, const QByteArray& working, const QByteArray& name,
                      const std::function<bool()>& TakenOutReplaceable) {
    if (::renameat2(dir, working.constData(), dir, name.constData(), RENAME_EXCHANGE) != 0) return -1;
    if (!TakenOutReplaceable()) {
        ::renameat2(dir, working.constData(), dir, name.constData(), RENAME_EXCHANGE);
        ::unlinkat(dir, working.constData(), 0);
        SetLastOSError(oserr::AlreadyExists);
        return 0;
    }
    ::unlinkat(dir, working.constData(), 0);
    SetLastOSError(0);
    return 1;
}

// The working name takes Name by a plain rename, where no exchanging rename is to be had; the
// working name goes when that fails.
bool renameWorkingOver(int dir, const QByteArray& working, const QByteArray& name) {
    if (::renameat(dir, working.constData(), dir, name.constData()) != 0) {
        const int err = errno;
        ::unlinkat(dir, working.constData(), 0);
        return linksFail(err);
    }
    SetLastOSError(0);
    return true;
}

}  // namespace

bool CreateSymbolicLink(const QString& Link, const QString& Target) {
    const TItemPath at(Link);
    if (!at.ok()) return linksFail(at.err());
    const int dir = at.dir();
    const QByteArray link = at.nameBytes().toByteArray();
    const QByteArray target = fsname::Encode(Target);
    struct stat st {};
    if (!lstatAt(dir, link.constData(), st)) {
        if (errno != ENOENT) return linksFail(errno);
        if (::symlinkat(target.constData(), dir, link.constData()) != 0) return linksFail(errno);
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
        if (::symlinkat(target.constData(), dir, working.constData()) == 0) break;
        if (errno != EEXIST) return linksFail(errno);
        zeros += '0';
    }
    // The two names are exchanged in one step and the item taken out is looked at afterwards: an item
    // put in place of the old link meanwhile goes back, never replaced.
    const int exchanged = exchangeWorkingIn(dir, working, link, [&] {
        return !(lstatAt(dir, working.constData(), st) && !S_ISLNK(st.st_mode));
    });
    if (exchanged >= 0) return exchanged == 1;
    // A file system without exchanging renames: the old link is replaced by a plain rename, but
    // never anything else found in its place.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOENT) {
        const int err = errno;
        ::unlinkat(dir, working.constData(), 0);
        return linksFail(err);
    }
    if (lstatAt(dir, link.constData(), st) && !S_ISLNK(st.st_mode)) {
        ::unlinkat(dir, working.constData(), 0);
        SetLastOSError(oserr::AlreadyExists);
        return false;
    }
    return renameWorkingOver(dir, working, link);
}

bool CreateHardLink(const QString& NewName, const QString& ExistingName) {
    const TItemPath from(ExistingName), to(NewName);
    if (!from.ok()) return linksFail(from.err());
    if (!to.ok()) return linksFail(to.err());
    // Without AT_SYMLINK_FOLLOW a link names the item itself, never what a final link points to.
    if (::linkat(from.dir(), from.name(), to.dir(), to.name(), 0) != 0) return linksFail(errno);
    SetLastOSError(0);
    return true;
}

bool ReplaceWithHardLink(const QString& NewName, const QString& ExistingName,
                         const std::function<bool(const QString& TakenOut)>& Replaceable) {
    const TItemPath from(ExistingName), to(NewName);
    if (!from.ok()) return linksFail(from.err());
    if (!to.ok()) return linksFail(to.err());
    const int dir = to.dir();
    const QByteArray name = to.nameBytes().toByteArray();
    struct stat existing {}, now {};
    if (!lstatAt(from.dir(), from.name(), existing)) return linksFail(errno);
    if (!lstatAt(dir, name.constData(), now)) return linksFail(errno);
    if (now.st_ino == existing.st_ino && now.st_dev == existing.st_dev) {
        SetLastOSError(0);
        return true;
    }
    // The working name: the name with ".$0$", one more zero while that is taken.
    QByteArray zeros = "0";
    QByteArray working;
    for (;;) {
        working = name + ".$" + zeros + '$';
        if (::linkat(from.dir(), from.name(), dir, working.constData(), 0) == 0) break;
        if (errno != EEXIST) return linksFail(errno);
        zeros += '0';
    }
    const QString takenOut = NewName + QLatin1StringView(".$" + zeros + '$');
    // The two names are exchanged in one step and the item taken out is looked at afterwards: an
    // item the caller does not expect goes back, never replaced.
    const int exchanged = exchangeWorkingIn(dir, working, name, [&] { return Replaceable(takenOut); });
    if (exchanged >= 0) return exchanged == 1;
    // A file system without exchanging renames: the item is looked at first and then replaced by a
    // plain rename.
    if (errno != EINVAL && errno != ENOSYS) {
        const int err = errno;
        ::unlinkat(dir, working.constData(), 0);
        return linksFail(err);
    }
    if (!Replaceable(NewName)) {
        ::unlinkat(dir, working.constData(), 0);
        SetLastOSError(oserr::AlreadyExists);
        return false;
    }
    return renameWorkingOver(dir, working, name);
}
