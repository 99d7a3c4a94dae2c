#include "platform/trash.h"

#include "platform/file_api.h"
#include "platform/file_names.h"
#include "platform/item_path.h"
#include "platform/os_error.h"
#include "platform/safe_file_write.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kTrashNameAttempts = 10000;

bool trashFail(int err) {
    SetLastOSErrorFromErrno(err);
    return false;
}

bool lstatOf(const QString& path, struct stat& st) {
    const TItemPath at(path);
    if (!at.ok()) {
        errno = at.err();
        return false;
    }
    return ::fstatat(at.dir(), at.name(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Makes the folder and its parents; the trash folders themselves are private to the user.
bool makeFolder(const QString& path) {
    struct stat st {};
    if (lstatOf(path, st)) return S_ISDIR(st.st_mode) || trashFail(ENOTDIR);
    const QString parent = QFileInfo(path).path();
    if (parent != path && !makeFolder(parent)) return false;
    if (::mkdir(fsname::Encode(path).constData(), 0700) != 0 && errno != EEXIST) return trashFail(errno);
    return true;
}

// The user's folder in a trash that all users share: made private when missing; used only when
// it is a real folder (not a link), owned by the user, with no access for group or others, since
// anybody may have made that name first.
bool privateFolderOfUser(const QString& path) {
    const QByteArray native = fsname::Encode(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return trashFail(errno);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) return trashFail(errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0077) != 0) return trashFail(EACCES);
    return true;
}

// The folder at the top of the file system that holds path: the last folder upwards that still
// lies on the same device.
QString mountTopOf(const QString& path, dev_t device) {
    QString top = QFileInfo(path).path();
    while (top != QStringLiteral("/")) {
        const QString up = QFileInfo(top).path();
        struct stat st {};
        if (!lstatOf(up, st) || st.st_dev != device) break;
        top = up;
    }
    return top;
}

struct TrashPlace {
    QString folder;
    QString topdir;  // empty for the home trash: the info file then names the absolute path
};

// The device a path lies on, or would lie on once made: that of its nearest existing item.
bool deviceOfNearest(QString path, dev_t& device) {
    struct stat st {};
    while (!lstatOf(path, st)) {
        const QString up = QFileInfo(path).path();
        if (up == path) return false;
        path = up;
    }
    device = st.st_dev;
    return true;
}

// The trash folder an item on device goes to; false when none can be made. The home trash is made
// only for an item on its own file system: an item elsewhere never depends on it.
bool trashFor(const QString& path, dev_t device, TrashPlace& place) {
    const QString home = trash::HomeTrashFolder();
    dev_t homeDevice = 0;
    if (deviceOfNearest(home, homeDevice) && homeDevice == device) {
        if (!makeFolder(home + QStringLiteral("/files")) || !makeFolder(home + QStringLiteral("/info"))) return false;
        place = {home, {}};
        return true;
    }
    const QString top = mountTopOf(path, device);
    const QString topSlash = top.endsWith(u'/') ? top : top + u'/';
    const QString uid = QString::number(::getuid());
    struct stat admin {};
    const QString adminTrash = topSlash + QStringLiteral(".Trash");
    if (lstatOf(adminTrash, admin) && S_ISDIR(admin.st_mode) && (admin.st_mode & S_ISVTX)) {
        const QString mine = adminTrash + u'/' + uid;
        if (privateFolderOfUser(mine) && makeFolder(mine + QStringLiteral("/files")) &&
            makeFolder(mine + QStringLiteral("/info"))) {
            place = {mine, top};
            return true;
        }
    }
    const QString own = topSlash + QStringLiteral(".Trash-") + uid;
    struct stat ownSt {};
    if (lstatOf(own, ownSt) && (!S_ISDIR(ownSt.st_mode) || ownSt.st_uid != ::getuid())) return trashFail(EACCES);
    if (!makeFolder(own + QStringLiteral("/files")) || !makeFolder(own + QStringLiteral("/info"))) return false;
    place = {own, top};
    return true;
}

QString candidateName(const QString& base, int n) {
    if (n == 1) return base;
    const int dot = base.lastIndexOf(u'.');
    if (dot <= 0) return base + u'.' + QString::number(n);
    return base.left(dot) + u'.' + QString::number(n) + base.mid(dot);
}

QByteArray infoText(const QString& originalPath) {
    QByteArray text = "[Trash Info]\nPath=";
    text += fsname::Encode(originalPath).toPercentEncoding("/");
    text += "\nDeletionDate=";
    text += QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1();
    text += '\n';
    return text;
}

// The info file of an item trashed as <trash>/files/<name>.
QString InfoFileOf(const QString& trashedAs) {
    const QFileInfo item(trashedAs);
    return QFileInfo(item.path()).path() + QStringLiteral("/info/") + item.fileName() + QStringLiteral(".trashinfo");
}

// A file system refuses a hard link to this file (or links at all): the caller may move instead.
bool linkRefused(int err) { return err == EPERM || err == EXDEV || err == EMLINK || err == ENOTSUP || err == EOPNOTSUPP; }

// A further name of the item itself (a final link is linked as the link); false with errno.
bool linkItem(const QString& from, const QString& to) {
    const TItemPath a(from), b(to);
    if (!a.ok() || !b.ok()) {
        errno = a.ok() ? b.err() : a.err();
        return false;
    }
    return ::linkat(a.dir(), a.name(), b.dir(), b.name(), 0) == 0;
}

// The item to the trash: moved, or with AsLink hard-linked so that it stays where it is too.
bool PutInTrash(const QString& path, QString* trashedAs, bool AsLink) {
    if (trashedAs) trashedAs->clear();
    if (path.isEmpty()) return trashFail(ENOENT);
    QString full = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
    if (full == QStringLiteral("/")) {
        SetLastOSError(oserr::InvalidParameter);
        return false;
    }
    struct stat st {};
    if (!lstatOf(full, st)) return trashFail(errno);
    if (AsLink && !S_ISREG(st.st_mode)) {
        SetLastOSError(oserr::NotSupported);
        return false;
    }
    // The item's own folder decides the device for a link or mount point alike.
    TrashPlace place;
    if (!trashFor(full, st.st_dev, place)) return false;
    if (place.folder == full || place.folder.startsWith(full + u'/') || full.startsWith(place.folder + u'/')) {
        SetLastOSError(oserr::InvalidParameter);
        return false;
    }
    const QString recorded = place.topdir.isEmpty()
                                 ? full
                                 : full.mid(place.topdir.endsWith(u'/') ? place.topdir.size() : place.topdir.size() + 1);
    const QByteArray info = infoText(recorded);
    const QString base = QFileInfo(full).fileName();
    TSafeWriteOptions options;
    options.NoReplace = true;
    options.NewFileMode = 0600;
    for (int n = 1; n <= kTrashNameAttempts; ++n) {
        const QString name = candidateName(base, n);
        const QString target = place.folder + QStringLiteral("/files/") + name;
        struct stat existing {};
        if (lstatOf(target, existing)) continue;
        const QString infoPath = place.folder + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo");
        const int code = SafeWriteFile(infoPath, info, options);
        if (code == oserr::AlreadyExists) continue;
        if (code != 0) return false;
        if (!AsLink) {
            // The move never replaces a name taken meanwhile, whatever the file system offers.
            if (!fileapi::Move(full, target, 0)) {
                const int code = GetLastOSError();
                ::unlink(fsname::Encode(infoPath).constData());
                if (code == oserr::AlreadyExists) continue;
                SetLastOSError(code);
                return false;
            }
        } else if (!linkItem(full, target)) {
            const int err = errno;
            ::unlink(fsname::Encode(infoPath).constData());
            if (err == EEXIST) continue;
            if (linkRefused(err)) {
                SetLastOSError(oserr::NotSupported);
                return false;
            }
            return trashFail(err);
        }
        SyncFolderOf(target);
        if (trashedAs) *trashedAs = target;
        SetLastOSError(0);
        return true;
    }
    SetLastOSError(oserr::AlreadyExists);
    return false;
}

}  // namespace

namespace trash {

QString HomeTrashFolder() {
    QString data = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    if (data.isEmpty() || !data.startsWith(u'/')) data = QDir::homePath() + QStringLiteral("/.local/share");
    while (data.size() > 1 && data.endsWith(u'/')) data.chop(1);
    return data + QStringLiteral("/Trash");
}

bool MoveToTrash(const QString& path, QString* trashedAs) { return PutInTrash(path, trashedAs, false); }

bool LinkToTrash(const QString& path, QString* trashedAs) { return PutInTrash(path, trashedAs, true); }

bool RestoreFromTrash(const QString& trashedAs, const QString& originalPath) {
    // Never replaces what took the original name meanwhile, whatever the file system offers.
    if (!fileapi::Move(trashedAs, originalPath, 0)) return false;
    SyncFolderOf(originalPath);
    ::unlink(fsname::Encode(InfoFileOf(trashedAs)).constData());
    SetLastOSError(0);
    return true;
}

bool RemoveFromTrash(const QString& trashedAs) {
    if (::unlink(fsname::Encode(trashedAs).constData()) != 0) return trashFail(errno);
    ::unlink(fsname::Encode(InfoFileOf(trashedAs)).constData());
    SetLastOSError(0);
    return true;
}

}  // namespace trash
