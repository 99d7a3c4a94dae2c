/*
 * Answers questions about mounted and configured file systems: which mount holds a path, which
 * network share it stands for, its label, serial number, features and free space, and whether a
 * volume that belongs at a path is missing. The lookups of mounts start from ReadMountTable, whose
 * entries keep the order of the table, so a later entry at the same place covers an earlier one.
 * UNC names are matched against share names built from those entries and so become local paths.
 * The paths of the tables can be replaced; mutexes guard these settings and the cached kernel
 * table.
 */
#include "platform/volumes.h"

#include "platform/file_api.h"
#include "platform/os_error.h"
#include "platform/file_names.h"

#include <QDir>
#include <QFile>

#include <blkid/blkid.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Windows error codes: 67 when no mount carries the share name, 1201 when only an automount point
// stands at the place, 1005 when the probe finds no file system it can name, 2250 when the place
// is no network connection.
constexpr int kErrorBadNetName = 67;
constexpr int kErrorConnectionUnavail = 1201;
constexpr int kErrorUnrecognizedVolume = 1005;
constexpr int kErrorNotConnected = 2250;

// Guards gMountInfoPath only; the parsed kernel table has a lock of its own.
std::mutex gMountInfoLock;
QString gMountInfoPath;  // empty: the kernel's table of this process

QString defaultMountInfoPath() { return QStringLiteral("/proc/self/mountinfo"); }

// Undoes the kernel's octal escapes ("\040" for a blank and so on).
QString decodeField(const QByteArray& field) {
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        // A backslash without three octal digits after it stays as it is. The first digit ends at
        // 3 so that the value fits one byte: "\134" gives 64 + 24 + 4 = 92, the backslash itself.
        // Bytes are collected first and decoded together at the end, so a character of several
        // bytes stays whole.
        if (c == '\\' && i + 3 < field.size()) {
            const char a = field[i + 1], b = field[i + 2], d = field[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && d >= '0' && d <= '7') {
                out.append(char(((a - '0') << 6) | ((b - '0') << 3) | (d - '0')));
                i += 3;
                continue;
            }
        }
        out.append(c);
    }
    return fsname::Decode(out);
}

bool parseLine(const QByteArray& line, TMountEntry& e) {
    const QList<QByteArray> f = line.split(' ');
    // id parent major:minor root mount-point options [optional fields...] - type source super
    qsizetype dash = -1;
    // The search for the lone "-" starts at 6 because six fields always come first and the
    // optional ones vary in number. In "36 25 8:2 / /home rw shared:1 - ext4 /dev/sda2 rw" it is
    // field 7, so the type is field 8, the source 9 and the super options 10.
    for (qsizetype i = 6; i < f.size(); ++i)
        if (f[i] == "-") {
            dash = i;
            break;
        }
    // Type and source must follow the dash; super options may be missing and are then left empty.
    // A false return can leave the entry partly filled, so the caller has to drop it.
    if (dash < 0 || dash + 2 >= f.size()) return false;
    bool ok1 = false, ok2 = false, ok3 = false, ok4 = false;
    e.MountId = f[0].toInt(&ok1);
    e.ParentId = f[1].toInt(&ok2);
    const QList<QByteArray> dev = f[2].split(':');
    if (dev.size() != 2) return false;
    e.Major = dev[0].toUInt(&ok3);
    e.Minor = dev[1].toUInt(&ok4);
    if (!(ok1 && ok2 && ok3 && ok4)) return false;
    e.Root = decodeField(f[3]);
    e.MountPoint = decodeField(f[4]);
    e.MountOptions = decodeField(f[5]);
    e.FsType = decodeField(f[dash + 1]);
    e.Source = decodeField(f[dash + 2]);
    e.SuperOptions = dash + 3 < f.size() ? decodeField(f[dash + 3]) : QString();
    return !e.MountPoint.isEmpty();
}

// The path with its symbolic links resolved as far as it exists; the missing rest is appended as
// written. A path the kernel cannot take in one piece is used as written.
QString resolvedPath(const QString& path) {
    QByteArray head = fsname::Encode(path);
    QByteArray rest;
    // Each round cuts the last name off head and puts it before rest until realpath succeeds. If
    // only /mnt/a exists and leads to /srv/a, "/mnt/a/new/x.txt" gathers "new/x.txt" and becomes
    // "/srv/a/new/x.txt".
    while (!head.isEmpty()) {
        char buf[PATH_MAX];
        if (::realpath(head.constData(), buf)) {
            QByteArray full(buf);
            if (!rest.isEmpty()) {
                if (!full.endsWith('/')) full.append('/');
                full.append(rest);
            }
            return fsname::Decode(full);
        }
        // Only a missing item is worth a shorter try. With another error, such as a refused folder
        // or a path too long, the loop ends and the path is returned as written.
        if (errno != ENOENT && errno != ENOTDIR) break;
        while (head.size() > 1 && head.endsWith('/')) head.chop(1);
        const qsizetype cut = head.lastIndexOf('/');
        if (cut < 0) break;
        const QByteArray name = head.mid(cut + 1);
        rest = rest.isEmpty() ? name : name + '/' + rest;
        head = cut == 0 ? QByteArray("/") : head.left(cut);
    }
    return path;
}

bool isBelow(const QString& path, const QString& mountPoint) {
    if (mountPoint == u"/") return path.startsWith(u'/');
    // The character after the mount point must be a slash, or "/home2" would count as below
    // "/home". The index is valid: a path that starts with the mount point but differs from it is
    // longer.
    return path == mountPoint || (path.startsWith(mountPoint) && path.at(mountPoint.size()) == u'/');
}

// keep is the length that is never cut: 1 preserves the root "/", 2 the two leading backslashes of
// a UNC name, 3 also the first character of its server.
QString withoutTrailing(QString s, QChar c, qsizetype keep) {
    while (s.size() > keep && s.endsWith(c)) s.chop(1);
    return s;
}

}  // namespace

QString AccountName(uint32_t uid) {
    char buf[4096];
    struct passwd pw;
    struct passwd* found = nullptr;
    // A missing account is no error for getpwuid_r: it returns 0 and leaves found null, so both
    // are tested. The strings of the entry lie in buf, hence the name is decoded before the
    // function returns. An entry too large for buf gives an empty name.
    if (::getpwuid_r(uid_t(uid), &pw, buf, sizeof buf, &found) != 0 || !found) return QString();
    return fsname::Decode(found->pw_name);
}

QString MountInfoPath() {
    std::lock_guard<std::mutex> lock(gMountInfoLock);
    return gMountInfoPath.isEmpty() ? defaultMountInfoPath() : gMountInfoPath;
}

void SetMountInfoPath(const QString& path) {
    std::lock_guard<std::mutex> lock(gMountInfoLock);
    gMountInfoPath = path;
}

namespace {

// One lock for the table path, the unit folder and the removable media roots. The getters copy the
// value out under it, so files are read without the lock. It is not recursive: code that holds it
// must not call those getters.
std::mutex gConfiguredMountsLock;
QString gFstabPath;         // empty: the system's table
QString gMountUnitFolder;   // empty: the administrator's unit folder

QString volumesWithoutFinalSlash(QString s) {
    while (s.size() > 1 && s.endsWith(u'/')) s.chop(1);
    return s;
}

}  // namespace

QString FstabPath() {
    std::lock_guard<std::mutex> lock(gConfiguredMountsLock);
    return gFstabPath.isEmpty() ? QStringLiteral("/etc/fstab") : gFstabPath;
}

void SetFstabPath(const QString& path) {
    std::lock_guard<std::mutex> lock(gConfiguredMountsLock);
    gFstabPath = path;
}

QString MountUnitFolder() {
    std::lock_guard<std::mutex> lock(gConfiguredMountsLock);
    return gMountUnitFolder.isEmpty() ? QStringLiteral("/etc/systemd/system") : gMountUnitFolder;
}

void SetMountUnitFolder(const QString& folder) {
    std::lock_guard<std::mutex> lock(gConfiguredMountsLock);
    gMountUnitFolder = folder;
}

QStringList ParseFstabMountPoints(const QByteArray& text) {
    QStringList points;
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        // Tabs and runs of blanks become single blanks before the split. A blank inside a name is
        // written as "\040" and survives it, which is why decodeField runs only on the separate
        // fields.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2) continue;
        const QString point = decodeField(fields[1]);
        if (point == QLatin1String("none") || point == QLatin1String("swap")) continue;
        // A swap line may also name a path as its mount point, so the type field is tested besides
        // the words "none" and "swap".
        if (fields.size() >= 3 && fields[2] == "swap") continue;
        if (point.startsWith(u'/')) points.append(volumesWithoutFinalSlash(point));
    }
    return points;
}

QStringList ParseMountUnitPoints(const QByteArray& text) {
    QStringList points;
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (!line.startsWith("Where=")) continue;
        // Six is the length of "Where=". The value is decoded as a plain file name, without the
        // octal escapes of the tables.
        const QString point = fsname::Decode(line.mid(6).trimmed());
        if (point.startsWith(u'/')) points.append(volumesWithoutFinalSlash(point));
    }
    return points;
}

QStringList ConfiguredMountPoints() {
    QStringList points;
    QFile table(FstabPath());
    // A table that cannot be opened counts as one without entries, and the unit files are still
    // read. A point named in both places appears twice, which does no harm to the callers here, as
    // they only ask whether the list contains it.
    if (table.open(QIODevice::ReadOnly)) points = ParseFstabMountPoints(table.readAll());
    const QDir units(MountUnitFolder());
    for (const QString& name : units.entryList({QStringLiteral("*.mount")}, QDir::Files | QDir::Readable)) {
        QFile unit(units.filePath(name));
        if (unit.open(QIODevice::ReadOnly)) points += ParseMountUnitPoints(unit.readAll());
    }
    return points;
}

QString UnmountedConfiguredMountPointOf(const QString& path) {
    if (!path.startsWith(u'/')) return QString();
    const QStringList configured = ConfiguredMountPoints();
    if (configured.isEmpty()) return QString();
    QList<TMountEntry> table;
    // Without the mount table nothing can be told apart: no folder is refused for it.
    if (!ReadMountTable(table)) return QString();
    const auto mounted = [&table](const QString& point) {
        for (const TMountEntry& e : table)
            if (e.MountPoint == point) return true;
        return false;
    };
    QString folder = volumesWithoutFinalSlash(path);
    // Walks from the path up to, but not including, the root and returns the innermost configured
    // folder that is not mounted. With /mnt/data configured and unmounted, "/mnt/data/a" tries
    // itself, then "/mnt/data", and stops there. A configured folder that is mounted does not end
    // the walk, since an outer one may still be missing. Names are compared as text; links are not
    // resolved.
    while (folder.size() > 1) {
        if (configured.contains(folder) && !mounted(folder)) return folder;
        const qsizetype cut = folder.lastIndexOf(u'/');
        // A slash at position 0 means the parent is the root: "/mnt" becomes "/", and its size of
        // 1 ends the loop.
        folder = cut <= 0 ? QStringLiteral("/") : folder.left(cut);
    }
    return QString();
}

QList<TMountEntry> ParseMountInfo(const QByteArray& text) {
    QList<TMountEntry> entries;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        TMountEntry e;
        // The entry is new for each line, so values of a rejected line never reach the next one.
        // Lines that do not parse are skipped and the rest of the table still counts.
        if (!line.isEmpty() && parseLine(line, e)) entries.append(e);
    }
    return entries;
}

namespace {

// The kernel's own table, kept parsed between questions. The descriptor stays open: poll() on it
// reports POLLPRI once after each mount or unmount in this process's namespace, so a question
// rereads the table only when it changed and a mount made meanwhile is still seen at once.
struct TKernelMountTable {
    std::mutex Lock;
    int Fd = -1;
    // The process that opened it: a forked child (which may enter a mount namespace of its own)
    // opens the table afresh.
    pid_t Owner = 0;
    // Entries may be used only while this is true; a newly opened descriptor and a reported change
    // both clear it.
    bool Valid = false;
    QList<TMountEntry> Entries;
};

TKernelMountTable& kernelMountTable() {
    static TKernelMountTable table;
    return table;
}

// The whole table read through the kept descriptor from its start. False with errno set.
bool readKernelTable(int fd, QByteArray& text) {
    text.clear();
    // The kept descriptor stands at the end after the previous read; without the seek the next
    // read would return nothing and the table would seem empty.
    if (::lseek(fd, 0, SEEK_SET) < 0) return false;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        text.append(buf, n);
    }
}

// The kernel's table, read only when it changed since the last question. False (with the OS
// error) when it cannot be read; the next question tries again.
bool readKernelMountTable(QList<TMountEntry>& entries) {
    TKernelMountTable& t = kernelMountTable();
    // Held over poll, read and parse together. The poll that sees a change also uses up its
    // report, so the same thread must finish the reread before another one may trust Valid.
    std::lock_guard<std::mutex> lock(t.Lock);
    if (t.Fd >= 0 && t.Owner != ::getpid()) {
        ::close(t.Fd);
        t.Fd = -1;
    }
    if (t.Fd < 0) {
        t.Owner = ::getpid();
        // O_CLOEXEC keeps this long-lived descriptor out of programs the process starts.
        t.Fd = ::open(defaultMountInfoPath().toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        if (t.Fd < 0) {
            SetLastOSError(errno == ENOENT ? oserr::FileNotFound : oserr::AccessDenied);
            return false;
        }
        // The first question on a new descriptor always reads. Later changes, even one made during
        // that read, are reported by the next poll.
        t.Valid = false;
    }
    if (t.Valid) {
        struct pollfd p = {t.Fd, POLLPRI, 0};
        int rc;
        // The timeout of 0 makes this a mere question that never waits for a mount to happen.
        do rc = ::poll(&p, 1, 0);
        while (rc < 0 && errno == EINTR);
        // A failed poll says nothing about the table: read it again rather than trust the copy.
        if (rc != 0) t.Valid = false;
    }
    if (!t.Valid) {
        QByteArray text;
        if (!readKernelTable(t.Fd, text)) {
            SetLastOSError(oserr::AccessDenied);
            ::close(t.Fd);
            // Marking the descriptor as closed makes the next question open the table anew instead
            // of using a number that may by then belong to another file.
            t.Fd = -1;
            return false;
        }
        t.Entries = ParseMountInfo(text);
        t.Valid = true;
    }
    entries = t.Entries;
    return true;
}

}  // namespace

bool ReadMountTable(QList<TMountEntry>& entries) {
    entries.clear();
    {
        std::unique_lock<std::mutex> lock(gMountInfoLock);
        const bool kernelTable = gMountInfoPath.isEmpty();
        // Only the look at the setting needs this lock. Releasing it lets others read or set the
        // path while the kernel table is being read.
        lock.unlock();
        if (kernelTable) return readKernelMountTable(entries);
    }
    // A table handed in by name is read afresh each time: whoever named it may rewrite it.
    QFile f(MountInfoPath());
    // The kernel's table reports no size: read until the end rather than by size.
    if (!f.open(QIODevice::ReadOnly)) {
        SetLastOSError(f.error() == QFileDevice::OpenError && !f.exists() ? oserr::FileNotFound
                                                                          : oserr::AccessDenied);
        return false;
    }
    entries = ParseMountInfo(f.readAll());
    return true;
}

bool FindMountOfPath(const QString& path, TMountEntry& entry) {
    if (!path.startsWith(u'/')) {
        SetLastOSError(oserr::PathNotFound);
        return false;
    }
    QList<TMountEntry> table;
    if (!ReadMountTable(table)) return false;
    // Mount points in the table are resolved paths, so links are followed first; a link in /home
    // that leads to /data must find the mount of /data.
    const QString p = resolvedPath(path);
    qsizetype best = -1;
    for (qsizetype i = 0; i < table.size(); ++i) {
        if (!isBelow(p, table[i].MountPoint)) continue;
        // The longest mount point wins, so "/home/u" prefers "/home" to "/". The ">=" lets a later
        // entry of equal length win: when two mounts lie on "/home", the later one covers the
        // earlier.
        if (best < 0 || table[i].MountPoint.size() >= table[best].MountPoint.size()) best = i;
    }
    if (best < 0) {
        SetLastOSError(oserr::PathNotFound);
        return false;
    }
    entry = table[best];
    return true;
}

bool FindMountAt(const QString& mountPoint, TMountEntry& entry) {
    QList<TMountEntry> table;
    if (!ReadMountTable(table)) return false;
    const QString want = withoutTrailing(mountPoint, u'/', 1);
    // Searched from the end so that the topmost of several mounts on one folder is found. Unlike
    // FindMountOfPath, this takes the exact mount point only and follows no links.
    for (qsizetype i = table.size() - 1; i >= 0; --i)
        if (table[i].MountPoint == want) {
            entry = table[i];
            return true;
        }
    SetLastOSError(kErrorNotConnected);
    return false;
}

bool FindMountOfShare(const QString& uncName, TMountEntry& entry) {
    QList<TMountEntry> table;
    if (!ReadMountTable(table)) return false;
    // The name must be the whole share, not a path below it; localPathOfUNC handles those. Case is
    // ignored, and the latest of several mounts of one share is taken.
    const QString want = withoutTrailing(uncName, u'\\', 2);
    for (qsizetype i = table.size() - 1; i >= 0; --i) {
        const QString name = NetworkShareName(table[i]);
        if (!name.isEmpty() && name.compare(want, Qt::CaseInsensitive) == 0) {
            entry = table[i];
            return true;
        }
    }
    SetLastOSError(kErrorBadNetName);
    return false;
}

bool IsNetworkFileSystem(const QString& fsType) {
    return fsType == u"cifs" || fsType == u"smb3" || fsType == u"smbfs" || fsType == u"nfs" || fsType == u"nfs4";
}

bool IsAutomountPoint(const TMountEntry& entry) { return entry.FsType == u"autofs"; }

QString NetworkShareName(const TMountEntry& entry) {
    const QString& t = entry.FsType;
    if (t == u"cifs" || t == u"smb3" || t == u"smbfs") {
        QString s = entry.Source;
        s.replace(u'/', u'\\');
        // Two backslashes alone, or a third one right after them, leave no server name. Otherwise
        // "//srv/data/" becomes "\\srv\data", without its final backslash.
        if (!s.startsWith(u"\\\\") || s.size() < 3 || s.at(2) == u'\\') return QString();
        return withoutTrailing(s, u'\\', 3);
    }
    if (t == u"nfs" || t == u"nfs4") {
        const QString& s = entry.Source;
        // An IPv6 server is written in brackets: "[fe80::1]:/export".
        const qsizetype colon = s.startsWith(u'[') ? s.indexOf(u"]:") + 1 : s.indexOf(u':');
        // Zero covers two cases: a colon in first place, and a bracketed server without "]:",
        // where the search gives -1 and the added 1 makes 0. For "[fe80::1]:/export" the bracket
        // is at 8, so colon is 9 and the share reads "\\[fe80::1]\export".
        if (colon <= 0) return QString();
        const QString server = s.left(colon);
        QString folder = s.mid(colon + 1);
        folder.replace(u'/', u'\\');
        if (!folder.isEmpty() && !folder.startsWith(u'\\')) folder.prepend(u'\\');
        return withoutTrailing(QStringLiteral("\\\\") + server + folder, u'\\', 3);
    }
    return QString();
}

QString MountOptionValue(const QString& options, const QString& name, bool& found) {
    found = false;
    for (const QString& opt : options.split(u',')) {
        const qsizetype eq = opt.indexOf(u'=');
        // The split is at the first "=", so a value may hold further ones. The first option of
        // that name counts. found tells an option without a value, such as "ro", from one that is
        // absent, since both return an empty string.
        if ((eq < 0 ? opt : opt.left(eq)) == name) {
            found = true;
            return eq < 0 ? QString() : opt.mid(eq + 1);
        }
    }
    return QString();
}

bool NetworkConnectionOf(const QString& localName, QString& remoteName) {
    remoteName.clear();
    TMountEntry e;
    if (!localName.startsWith(u'/') || !FindMountAt(localName, e)) {
        SetLastOSError(kErrorNotConnected);
        return false;
    }
    // Tested before the share name, because an autofs entry has none and would be reported as
    // 2250. Once the share is mounted over it, FindMountAt finds that later entry and this branch
    // is not taken.
    if (IsAutomountPoint(e)) {
        SetLastOSError(kErrorConnectionUnavail);
        return false;
    }
    remoteName = NetworkShareName(e);
    if (remoteName.isEmpty()) {
        SetLastOSError(kErrorNotConnected);
        return false;
    }
    return true;
}

bool NetworkUserOf(const QString& name, QString& userName) {
    userName.clear();
    TMountEntry e;
    const bool found =
        name.startsWith(u"\\\\") ? FindMountOfShare(name, e) : name.startsWith(u'/') && FindMountAt(name, e);
    if (!found || NetworkShareName(e).isEmpty()) {
        SetLastOSError(kErrorNotConnected);
        return false;
    }
    bool has = false;
    // The super options are asked first, then those of the mount. Without a username in either,
    // the account of this process stands in, so a success can also give a name the server never
    // saw.
    userName = MountOptionValue(e.SuperOptions, QStringLiteral("username"), has);
    if (!has) userName = MountOptionValue(e.MountOptions, QStringLiteral("username"), has);
    if (!has) userName = AccountName(::getuid());
    return true;
}

namespace {

bool isDriveText(const QString& s) { return s.size() >= 2 && s[1] == u':'; }

// The local path of a UNC path below a mounted share: the mount point followed by the rest.
bool localPathOfUNC(const QString& unc, QString& local) {
    QList<TMountEntry> table;
    if (!ReadMountTable(table)) return false;
    const QString want = withoutTrailing(unc, u'\\', 2);
    qsizetype best = -1;
    QString bestName;
    for (qsizetype i = table.size() - 1; i >= 0; --i) {
        const QString name = NetworkShareName(table[i]);
        // Keeps the longest matching share, so a share mounted from a subfolder wins over its
        // parent. Among equally long names the first one met stays, which is the latest mount
        // because the loop runs backwards.
        if (name.isEmpty() || name.size() <= bestName.size()) continue;
        if (!want.startsWith(name, Qt::CaseInsensitive)) continue;
        // The match must end at a backslash or at the end of the name: "\\srv\database" is not
        // below "\\srv\data".
        if (want.size() > name.size() && want[name.size()] != u'\\') continue;
        best = i;
        bestName = name;
    }
    if (best < 0) {
        SetLastOSError(kErrorBadNetName);
        return false;
    }
    QString rest = want.mid(bestName.size());
    rest.replace(u'\\', u'/');
    // With "\\srv\data" mounted on /mnt/data, "\\srv\data\a\b" leaves "/a/b" and gives
    // "/mnt/data/a/b". A share mounted on the root adds nothing in front, which avoids a double
    // slash.
    local = table[best].MountPoint == u"/" && !rest.isEmpty() ? rest : table[best].MountPoint + rest;
    return true;
}

bool statvfsOf(const QString& path, struct statvfs& st) {
    const QByteArray p = fsname::Encode(path);
    if (::statvfs(p.constData(), &st) == 0) return true;
    if (errno != ENAMETOOLONG) {
        SetLastOSErrorFromErrno(errno);
        return false;
    }
    // Too long for one call: the file layer walks it folder by folder.
    const intptr_t h = fileapi::Open(path, 0, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = ::fstatvfs(int(h), &st) == 0;
    if (!ok) SetLastOSErrorFromErrno(errno);
    fileapi::Close(h);
    return ok;
}

// The device a mount's file system lives on, as a path libblkid can open; empty when it has none.
QString deviceOf(const TMountEntry& e, dev_t& rdev) {
    // Set before anything else, as the caller uses the number for its udev lookup even when no
    // path is returned.
    rdev = makedev(e.Major, e.Minor);
    if (e.Source.startsWith(u'/')) {
        struct stat st;
        if (::stat(fsname::Encode(e.Source).constData(), &st) == 0) {
            // The number of the node replaces that of the table, because file systems such as
            // btrfs show an anonymous number with major 0 there, which no udev link leads to.
            if (S_ISBLK(st.st_mode)) rdev = st.st_rdev;
            if (S_ISBLK(st.st_mode) || S_ISREG(st.st_mode)) return e.Source;
        }
    }
    // Major 0 marks file systems without a block device, such as tmpfs, so there is no node to
    // look for.
    if (e.Major == 0) return QString();
    const QString byNumber = QStringLiteral("/dev/block/%1:%2").arg(e.Major).arg(e.Minor);
    return QFile::exists(byNumber) ? byNumber : QString();
}

// udev writes blanks and other special characters of link names as "\xNN".
QString decodeUdevName(const QString& name) {
    QByteArray in = fsname::Encode(name), out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
            bool ok = false;
            // "My\x20Disk" yields 0x20 = 32, a blank. Anything that is not hexadecimal is kept as
            // written.
            const int v = in.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out.append(char(v));
                i += 3;
                continue;
            }
        }
        out.append(in[i]);
    }
    return QString::fromUtf8(out);
}

// The name of the link in /dev/disk/<folder> that leads to the device; empty when none does.
QString udevLinkName(const char* folder, dev_t rdev) {
    const QDir dir(QStringLiteral("/dev/disk/") + QLatin1String(folder));
    // QDir::System is needed because Qt counts links to device nodes as system files and would
    // leave them out otherwise.
    for (const QString& name : dir.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        struct stat st;
        if (::stat(fsname::Encode(dir.filePath(name)).constData(), &st) == 0 && S_ISBLK(st.st_mode) &&
            st.st_rdev == rdev)
            return decodeUdevName(name);
    }
    return QString();
}

bool hasOption(const TMountEntry& e, const char* name) {
    bool found = false;
    MountOptionValue(e.MountOptions, QLatin1String(name), found);
    if (!found) MountOptionValue(e.SuperOptions, QLatin1String(name), found);
    return found;
}

}  // namespace

bool ProbeVolumeLabel(const QString& device, QString& label, QString& uuid, QString& type) {
    label.clear();
    uuid.clear();
    type.clear();
    blkid_probe pr = ::blkid_new_probe_from_filename(fsname::Encode(device).constData());
    if (!pr) {
        // The fallback to EIO keeps a failure without errno from being recorded as success.
        SetLastOSErrorFromErrno(errno ? errno : EIO);
        return false;
    }
    ::blkid_probe_enable_superblocks(pr, 1);
    ::blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE);
    // Only 0 is a clear result; the safe probe returns other values for nothing found, for several
    // conflicting signatures and for errors. A volume without a label still succeeds, with label
    // empty.
    const bool found = ::blkid_do_safeprobe(pr) == 0;
    if (found) {
        const char* value = nullptr;
        // The value belongs to the probe and ends with it, so it is copied into a QString before
        // the probe is freed.
        if (::blkid_probe_lookup_value(pr, "LABEL", &value, nullptr) == 0) label = QString::fromUtf8(value);
        if (::blkid_probe_lookup_value(pr, "UUID", &value, nullptr) == 0) uuid = QString::fromUtf8(value);
        if (::blkid_probe_lookup_value(pr, "TYPE", &value, nullptr) == 0) type = QString::fromUtf8(value);
    } else {
        SetLastOSError(kErrorUnrecognizedVolume);
    }
    ::blkid_free_probe(pr);
    return found;
}

uint32_t VolumeSerialFromUuid(const QString& uuid) {
    QString hex;
    for (QChar c : uuid)
        if (c.isDigit() || (c.toLower() >= u'a' && c.toLower() <= u'f')) hex += c;
    if (hex.isEmpty()) return 0;
    // FAT's "1A2B-3C4D" gives 0x1A2B3C4D. An NTFS id has 16 digits and its serial is the lower
    // half: "01D2E3F4A5B6C7D8" gives 0xA5B6C7D8. Longer UUIDs use their first eight digits.
    const QString digits = hex.size() == 16 ? hex.right(8) : hex.left(8);
    return uint32_t(digits.toULong(nullptr, 16));
}

uint32_t FileSystemFlagsOf(const TMountEntry& e) {
    static const QStringList posixNative = {u"ext2"_qs, u"ext3"_qs, u"ext4"_qs, u"xfs"_qs,     u"btrfs"_qs,
                                            u"f2fs"_qs, u"jfs"_qs,  u"reiserfs"_qs, u"zfs"_qs, u"tmpfs"_qs,
                                            u"overlay"_qs, u"nilfs2"_qs, u"bcachefs"_qs};
    const QString& t = e.FsType;
    // A type that matches no branch below keeps just these two flags, so an unknown file system is
    // not credited with links, ACLs or streams.
    uint32_t flags = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
    if (posixNative.contains(t)) {
        flags |= FILE_CASE_SENSITIVE_SEARCH | FILE_PERSISTENT_ACLS | FILE_SUPPORTS_REPARSE_POINTS |
                 FILE_NAMED_STREAMS | FILE_SUPPORTS_HARD_LINKS;
        // The native types start with ACLs and streams and lose them by mount option; the NTFS and
        // SMB types start without ACLs and gain them by option.
        if (hasOption(e, "noacl")) flags &= ~FILE_PERSISTENT_ACLS;
        if (hasOption(e, "nouser_xattr")) flags &= ~FILE_NAMED_STREAMS;
    } else if (t == u"nfs" || t == u"nfs4") {
        flags |= FILE_CASE_SENSITIVE_SEARCH | FILE_SUPPORTS_REPARSE_POINTS | FILE_SUPPORTS_HARD_LINKS;
    } else if (t == u"ntfs" || t == u"ntfs3" || t == u"fuseblk") {
        flags |= FILE_SUPPORTS_REPARSE_POINTS | FILE_SUPPORTS_HARD_LINKS;
        if (hasOption(e, "acl")) flags |= FILE_PERSISTENT_ACLS;
    } else if (t == u"cifs" || t == u"smb3" || t == u"smbfs") {
        if (hasOption(e, "cifsacl")) flags |= FILE_PERSISTENT_ACLS;
    }
    bool ro = false;
    MountOptionValue(e.MountOptions, QStringLiteral("ro"), ro);
    if (ro) flags |= FILE_READ_ONLY_VOLUME;
    return flags;
}

bool GetVolumeInformation(const QString& root, TVolumeInformation& info) {
    info = TVolumeInformation();
    QString local = root;
    if (root.startsWith(u"\\\\")) {
        if (!localPathOfUNC(root, local)) return false;
    } else if (isDriveText(root) || !root.startsWith(u'/')) {
        SetLastOSError(oserr::PathNotFound);
        return false;
    }
    TMountEntry e;
    if (!FindMountOfPath(local, e)) return false;
    info.FileSystemName = e.FsType;
    info.FileSystemFlags = FileSystemFlagsOf(e);

    QString uuid;
    // A network share has no local device to probe: its name stays empty and its serial comes from
    // the file system id below.
    if (NetworkShareName(e).isEmpty()) {
        dev_t rdev = 0;
        const QString device = deviceOf(e, rdev);
        QString type;
        if (device.isEmpty() || !ProbeVolumeLabel(device, info.Name, uuid, type)) {
            // The device is not readable by this user: udev has published what it found on it.
            if (rdev != 0) {
                info.Name = udevLinkName("by-label", rdev);
                uuid = udevLinkName("by-uuid", rdev);
            }
        }
    }
    info.Serial = VolumeSerialFromUuid(uuid);
    // Also reached when the UUID is missing or yields 0. Both halves of the id are folded
    // together: 0x1122334455667788 gives 0x55667788 ^ 0x11223344 = 0x444444CC. If statvfs fails
    // too, the serial stays 0 and the call still succeeds.
    if (info.Serial == 0) {
        struct statvfs st;
        if (statvfsOf(e.MountPoint, st)) {
            const uint64_t fsid = uint64_t(st.f_fsid);
            info.Serial = uint32_t(fsid) ^ uint32_t(fsid >> 32);
        }
    }
    return true;
}

bool GetDiskFreeSpace(const QString& path, int64_t& availableToCaller, int64_t& totalBytes, int64_t& freeBytes) {
    availableToCaller = totalBytes = freeBytes = 0;
    QString local = path;
    if (path.startsWith(u"\\\\")) {
        if (!localPathOfUNC(path, local)) return false;
    } else if (isDriveText(path)) {
        SetLastOSError(oserr::PathNotFound);
        return false;
    }
    struct statvfs st;
    if (!statvfsOf(local, st)) return false;
    // The block counts are in units of f_frsize; f_bsize serves only where that is 0. With 4096,
    // 1000 blocks are 4096000 bytes in total.
    const int64_t unit = int64_t(st.f_frsize ? st.f_frsize : st.f_bsize);
    // f_bavail leaves out blocks reserved for root, so this can be less than freeBytes. The
    // widening to 64 bits comes before the multiplication.
    availableToCaller = int64_t(st.f_bavail) * unit;
    totalBytes = int64_t(st.f_blocks) * unit;
    freeBytes = int64_t(st.f_bfree) * unit;
    return true;
}

QList<TFstabEntry> ParseFstabEntries(const QByteArray& text) {
    QList<TFstabEntry> entries;
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2) continue;
        TFstabEntry e;
        e.Source = decodeField(fields[0]);
        e.MountPoint = decodeField(fields[1]);
        // The same lines are dropped as in ParseFstabMountPoints, so both give the same mount
        // points in the same order. Type and options stay at their defaults when a line ends
        // early.
        if (e.MountPoint == QLatin1String("none") || e.MountPoint == QLatin1String("swap")) continue;
        if (fields.size() >= 3 && fields[2] == "swap") continue;
        if (fields.size() >= 3) e.FsType = decodeField(fields[2]);
        if (!e.MountPoint.startsWith(u'/')) continue;
        e.MountPoint = volumesWithoutFinalSlash(e.MountPoint);
        if (fields.size() >= 4) e.Options = decodeField(fields[3]);
        entries.append(e);
    }
    return entries;
}

bool FindFstabEntry(const QString& mountPoint, TFstabEntry& entry) {
    QFile table(FstabPath());
    if (!table.open(QIODevice::ReadOnly)) return false;
    const QString point = volumesWithoutFinalSlash(mountPoint);
    bool found = false;
    // There is no early exit: when several lines name one mount point, the last one is returned. A
    // table that cannot be opened gives false, just like a point that is not listed.
    for (const TFstabEntry& e : ParseFstabEntries(table.readAll()))
        if (e.MountPoint == point) {
            entry = e;
            found = true;
        }
    return found;
}

QString ConfiguredMountPointOf(const QString& path) {
    if (!path.startsWith(u'/')) return QString();
    const QStringList configured = ConfiguredMountPoints();
    QString folder = volumesWithoutFinalSlash(path);
    while (folder.size() > 1) {
        // Returns the innermost configured folder whether it is mounted or not;
        // UnmountedConfiguredMountPointOf is the variant that also consults the mount table.
        if (configured.contains(folder)) return folder;
        const qsizetype cut = folder.lastIndexOf(u'/');
        folder = cut <= 0 ? QStringLiteral("/") : folder.left(cut);
    }
    return QString();
}

namespace {
QStringList gRemovableMediaRoots;  // empty: the system's folders
}  // namespace

QStringList RemovableMediaRoots() {
    std::lock_guard<std::mutex> lock(gConfiguredMountsLock);
    if (!gRemovableMediaRoots.isEmpty()) return gRemovableMediaRoots;
    return {QStringLiteral("/media"), QStringLiteral("/run/media")};
}

void SetRemovableMediaRoots(const QStringList& roots) {
    std::lock_guard<std::mutex> lock(gConfiguredMountsLock);
    gRemovableMediaRoots.clear();
    // isBelow looks for the slash right after the root, so a root stored as "/media/" would match
    // nothing below it. An empty list brings the system's folders back.
    for (const QString& root : roots) gRemovableMediaRoots.append(volumesWithoutFinalSlash(root));
}

QString UnmountedRemovableMediaFolderOf(const QString& path) {
    if (!path.startsWith(u'/')) return QString();
    // "." and ".." are taken as written, so that a text cannot climb into a volume's place unseen.
    const QString clean = QDir::cleanPath(path);
    for (const QString& root : RemovableMediaRoots()) {
        if (!isBelow(clean, root) || clean == root) continue;
        // For "/run/media/ann/STICK/a.txt" the root has 10 characters, so the text from 11 on
        // splits into "ann", "STICK" and "a.txt", and the volume is "/run/media/ann/STICK".
        const QStringList below = clean.mid(root == u"/" ? 1 : root.size() + 1).split(u'/');
        // <root>/<user> alone is the user's folder, not a volume.
        if (below.size() < 2) return QString();
        const QString volume = (root == u"/" ? QString() : root) + u'/' + below[0] + u'/' + below[1];
        QList<TMountEntry> table;
        if (!ReadMountTable(table)) return QString();
        for (const TMountEntry& e : table)
            if (volumesWithoutFinalSlash(e.MountPoint) == volume) return QString();
        // The first root that contains the path decides; later roots are not tried. The folder
        // need not exist: the answer rests on the path and the mount table alone.
        return volume;
    }
    return QString();
}

QString UnmountedVolumeFolderOf(const QString& path) {
    // Configured mount points go first. An empty result means that no missing volume was
    // recognised, which includes the case of an unreadable mount table.
    const QString configured = UnmountedConfiguredMountPointOf(path);
    return configured.isEmpty() ? UnmountedRemovableMediaFolderOf(path) : configured;
}
