#include "platform/volumes.h"

#include "platform/os_error.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

namespace {

constexpr int kErrorBadNetName = 67;
constexpr int kErrorConnectionUnavail = 1201;
constexpr int kErrorNotConnected = 2250;

std::mutex gMountInfoLock;
QString gMountInfoPath;  // empty: the kernel's table of this process

QString defaultMountInfoPath() { return QStringLiteral("/proc/self/mountinfo"); }

// Undoes the kernel's octal escapes ("\040" for a blank and so on).
QString decodeField(const QByteArray& field) {
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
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
    return QFile::decodeName(out);
}

bool parseLine(const QByteArray& line, TMountEntry& e) {
    const QList<QByteArray> f = line.split(' ');
    // id parent major:minor root mount-point options [optional fields...] - type source super
    qsizetype dash = -1;
    for (qsizetype i = 6; i < f.size(); ++i)
        if (f[i] == "-") {
            dash = i;
            break;
        }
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
    QByteArray head = QFile::encodeName(path);
    QByteArray rest;
    while (!head.isEmpty()) {
        char buf[PATH_MAX];
        if (::realpath(head.constData(), buf)) {
            QByteArray full(buf);
            if (!rest.isEmpty()) {
                if (!full.endsWith('/')) full.append('/');
                full.append(rest);
            }
            return QFile::decodeName(full);
        }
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
    return path == mountPoint || (path.startsWith(mountPoint) && path.at(mountPoint.size()) == u'/');
}

QString withoutTrailing(QString s, QChar c, qsizetype keep) {
    while (s.size() > keep && s.endsWith(c)) s.chop(1);
    return s;
}

}  // namespace

QString AccountName(uint32_t uid) {
    char buf[4096];
    struct passwd pw;
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid_t(uid), &pw, buf, sizeof buf, &found) != 0 || !found) return QString();
    return QFile::decodeName(found->pw_name);
}

QString MountInfoPath() {
    std::lock_guard<std::mutex> lock(gMountInfoLock);
    return gMountInfoPath.isEmpty() ? defaultMountInfoPath() : gMountInfoPath;
}

void SetMountInfoPath(const QString& path) {
    std::lock_guard<std::mutex> lock(gMountInfoLock);
    gMountInfoPath = path;
}

QList<TMountEntry> ParseMountInfo(const QByteArray& text) {
    QList<TMountEntry> entries;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        TMountEntry e;
        if (!line.isEmpty() && parseLine(line, e)) entries.append(e);
    }
    return entries;
}

bool ReadMountTable(QList<TMountEntry>& entries) {
    entries.clear();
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
    const QString p = resolvedPath(path);
    qsizetype best = -1;
    for (qsizetype i = 0; i < table.size(); ++i) {
        if (!isBelow(p, table[i].MountPoint)) continue;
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
        if (!s.startsWith(u"\\\\") || s.size() < 3 || s.at(2) == u'\\') return QString();
        return withoutTrailing(s, u'\\', 3);
    }
    if (t == u"nfs" || t == u"nfs4") {
        const QString& s = entry.Source;
        // An IPv6 server is written in brackets: "[fe80::1]:/export".
        const qsizetype colon = s.startsWith(u'[') ? s.indexOf(u"]:") + 1 : s.indexOf(u':');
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
    userName = MountOptionValue(e.SuperOptions, QStringLiteral("username"), has);
    if (!has) userName = MountOptionValue(e.MountOptions, QStringLiteral("username"), has);
    if (!has) userName = AccountName(::getuid());
    return true;
}
