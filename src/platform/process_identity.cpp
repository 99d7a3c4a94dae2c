#include "platform/process_identity.h"

#include <QCryptographicHash>
#include <QFile>
#include <QList>

#include <unistd.h>

namespace {

QByteArray readSmallFile(const QByteArray& path) {
    QFile f(QString::fromLatin1(path));
    return f.open(QIODevice::ReadOnly) ? f.read(4096) : QByteArray();
}

QByteArray bootId() { return readSmallFile("/proc/sys/kernel/random/boot_id").trimmed(); }

QByteArray hostName() {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return QByteArray();
    return QByteArray(host);
}

// The identity is kept short enough to sit inside a file's own record on file systems that keep
// small attributes there (ext4 with 256-byte inodes holds about 50 bytes): a longer mark takes an
// attribute block of its own, which costs a block allocation and release for every working file.
// The computer is named by the first 8 hex digits of its name's SHA-1, the boot by the first 12
// hex digits of its id; marks of the full names, as written before, are still recognised.
QByteArray hostTag() {
    const QByteArray host = hostName();
    return host.isEmpty() ? host : QCryptographicHash::hash(host, QCryptographicHash::Sha1).toHex().left(8);
}

QByteArray bootTag() { return bootId().replace('-', QByteArray()).left(12); }

// Field 22 of /proc/<pid>/stat (the start time); empty when the process does not exist. The
// command name (field 2) may hold spaces and parentheses: the fields are counted after its end.
QByteArray startTimeOf(const QByteArray& pid) {
    const QByteArray stat = readSmallFile("/proc/" + pid + "/stat");
    const qsizetype end = stat.lastIndexOf(')');
    if (end < 0) return QByteArray();
    const QList<QByteArray> fields = stat.mid(end + 2).split(' ');
    return fields.size() > 19 ? fields[19] : QByteArray();
}

}  // namespace

QByteArray OwnProcessIdentity() {
    static const QByteArray identity = [] {
        const QByteArray pid = QByteArray::number(qint64(::getpid()));
        return hostTag() + '|' + bootTag() + '|' + pid + '|' + startTimeOf(pid);
    }();
    return identity;
}

bool ProcessIdentityAlive(const QByteArray& Identity) {
    const QList<QByteArray> parts = Identity.split('|');
    if (parts.size() != 4 || parts[0].isEmpty() || parts[1].isEmpty() || parts[2].isEmpty()) return true;
    if ((parts[0] != hostTag() && parts[0] != hostName()) || (parts[1] != bootTag() && parts[1] != bootId()))
        return true;
    bool numeric = false;
    parts[2].toLongLong(&numeric);
    if (!numeric) return true;
    const QByteArray started = startTimeOf(parts[2]);
    return !started.isEmpty() && started == parts[3];
}

mode_t ProcessUmask() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        while (!status.atEnd()) {
            const QByteArray line = status.readLine();
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint v = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok) return mode_t(v & 0777);
            }
        }
    }
    return 022;
}
