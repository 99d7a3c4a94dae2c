#include "platform/named_mutex.h"

#include "platform/os_error.h"
#include "platform/file_names.h"

#include <QCryptographicHash>
#include <QFile>
#include <mutex>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex folderLock;
QString folderOverride;

// A folder of ours alone: made with mode 0700 when missing, refused when it is a link, another
// user's, or open to others (a shared /tmp lets anybody make the fallback name first).
bool ensurePrivateFolder(const QByteArray& path) {
    if (mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (lstat(path.constData(), &st) != 0) return false;
    // The system service's folder lets its group (the clients allowed in) pass, never write.
    const mode_t foreign = path == "/run/quorvanta" ? 0027 : 0077;
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & foreign) != 0) {
        errno = EACCES;
        return false;
    }
    return true;
}

// The user's home: $HOME when it names an absolute path (cron, ssh and su set it from the account),
// else the account's entry; empty when neither is known.
QByteArray homeFolder() {
    const QByteArray home = qgetenv("HOME");
    if (home.startsWith('/')) return home;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return QByteArray(found->pw_dir);
    return QByteArray();
}

// The runtime folder below the home, for a session without XDG_RUNTIME_DIR whose name in /tmp
// somebody else took: nobody else can make it, and every process of the user finds the same one.
QString homeRuntimeFolder() {
    QByteArray home = homeFolder();
    while (home.size() > 1 && home.endsWith('/')) home.chop(1);
    if (home.isEmpty()) return QString();
    return fsname::Decode(home) + QStringLiteral("/.cache/quorvanta/run");
}

// Makes the parents of Path that are missing, private to the user (mode 0700).
bool makeParents(const QByteArray& Path) {
    for (qsizetype slash = Path.indexOf('/', 1); slash > 0; slash = Path.indexOf('/', slash + 1)) {
        if (mkdir(Path.left(slash).constData(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// The whole file, write-locked: an open file description lock, which belongs to the open file
// (not to the process), so two objects of one process exclude each other too, and which can be
// asked about without being taken.
struct flock wholeFile(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    lock.l_pid = 0;
    return lock;
}

}  // namespace

QString NamedMutexFolder() {
    std::lock_guard<std::mutex> guard(folderLock);
    QString folder = folderOverride;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (folder.isEmpty() && !runtime.isEmpty() && runtime.startsWith('/'))
        folder = fsname::Decode(runtime) + QStringLiteral("/quorvanta");
    if (!folder.isEmpty()) {
        while (folder.size() > 1 && folder.endsWith(u'/')) folder.chop(1);
        if (!ensurePrivateFolder(fsname::Encode(folder))) {
            SetLastOSErrorFromErrno(errno);
            return QString();
        }
        return folder + u'/';
    }
    // No session folder (cron, su, ssh without a session). The shared /tmp lets anybody make
    // "/tmp/quorvanta-<uid>" first; then the folder below the home takes its place, and once that
    // one exists it stays the meeting place of the user's processes, so that they never split
    // between the two when the name in /tmp comes free again.
    const QString home = homeRuntimeFolder();
    const QByteArray homeName = fsname::Encode(home);
    struct stat st {};
    if (home.isEmpty() || lstat(homeName.constData(), &st) != 0) {
        const QString shared = QStringLiteral("/tmp/quorvanta-") + QString::number(getuid());
        if (ensurePrivateFolder(fsname::Encode(shared))) return shared + u'/';
        if (home.isEmpty()) {
            SetLastOSErrorFromErrno(errno);
            return QString();
        }
        if (!makeParents(homeName)) {
            SetLastOSErrorFromErrno(errno);
            return QString();
        }
    }
    if (!ensurePrivateFolder(homeName)) {
        SetLastOSErrorFromErrno(errno);
        return QString();
    }
    return home + u'/';
}

void SetNamedMutexFolder(const QString& Folder) {
    std::lock_guard<std::mutex> guard(folderLock);
    folderOverride = Folder;
}

QString NamedMutexFilePath(const QString& Name) {
    const QString folder = NamedMutexFolder();
    if (folder.isEmpty()) return QString();
    // '/' and NUL cannot stand in a file name; '%' is escaped so that the escaping stays reversible.
    const QByteArray utf8 = Name.toUtf8();
    QByteArray escaped;
    for (char c : utf8) {
        if (c == '/' || c == '%' || c == '\0')
            escaped += '%' + QByteArray::number(uchar(c), 16).rightJustified(2, '0').toUpper();
        else
            escaped += c;
    }
    if (escaped.isEmpty() || escaped == "." || escaped == ".." || escaped.size() > 200)
        escaped = "sha1-" + QCryptographicHash::hash(utf8, QCryptographicHash::Sha1).toHex();
    return folder + QString::fromUtf8(escaped) + QStringLiteral(".lock");
}

TNamedMutex::TNamedMutex(const QString& Name) : MutexName(Name) {}

TNamedMutex::~TNamedMutex() { Release(); }

bool TNamedMutex::TryAcquire() {
    if (Fd >= 0) return true;
    const QString path = NamedMutexFilePath(MutexName);
    if (path.isEmpty()) return false;
    const int fd = open(fsname::Encode(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        SetLastOSErrorFromErrno(errno);
        return false;
    }
    struct flock lock = wholeFile(F_WRLCK);
    int rc;
    do rc = fcntl(fd, F_OFD_SETLK, &lock);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        SetLastOSErrorFromErrno(errno);
        close(fd);
        return false;
    }
    Fd = fd;
    return true;
}

void TNamedMutex::Release() {
    if (Fd < 0) return;
    // Closing the only descriptor of the open file frees its lock.
    close(Fd);
    Fd = -1;
}

bool IsNamedMutexHeld(const QString& Name) {
    const QString path = NamedMutexFilePath(Name);
    if (path.isEmpty()) return false;
    const int fd = open(fsname::Encode(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;  // no file: nobody has ever held it since the folder was made
    // Only asked: taking the lock for a moment would make another process's acquire fail.
    struct flock lock = wholeFile(F_WRLCK);
    int rc;
    do rc = fcntl(fd, F_OFD_GETLK, &lock);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) SetLastOSErrorFromErrno(errno);
    close(fd);
    return rc == 0 && lock.l_type != F_UNLCK;
}
