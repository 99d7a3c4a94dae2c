#include "scheduler/companion_unit.h"

#include "platform/file_names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

bool systemGroupExists(const QString& Group) { return ::getgrnam(Group.toUtf8().constData()) != nullptr; }

bool runGroupAdd(const QString& Group, QString& Error) {
    QProcess p;
    p.start(u"groupadd"_s, {u"--system"_s, Group});
    if (!p.waitForStarted(10000)) {
        Error = u"Cannot start groupadd: "_s + p.errorString();
        return false;
    }
    p.waitForFinished(60000);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        Error = u"groupadd failed: "_s + QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
        return false;
    }
    return true;
}

bool plainPath(const QString& Path) {
    for (QChar c : Path)
        if (c.unicode() < 0x20 || c == u'"' || c == u'\\' || c == u'%' || c == u' ') return false;
    return Path.startsWith(u'/');
}

QString unitPath(const TServiceUnitPlaces& Places) {
    return QDir(Places.UnitFolder).filePath(QString::fromLatin1(kServiceUnitName));
}

}  // namespace

QString ServiceAccountName(const QString& Account) {
    const QString name = Account.mid(Account.lastIndexOf(u'\\') + 1);
    if (name.isEmpty() || name.size() > 32 || name.startsWith(u'-')) return QString();
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                        c == u'.' || c == u'_' || c == u'-' || (c == u'$' && i == name.size() - 1);
        if (!ok) return QString();
    }
    return name;
}

QString ServiceUnitText(const QString& ProgramFolder, const QString& User) {
    QString folder = ProgramFolder;
    while (folder.size() > 1 && folder.endsWith(u'/')) folder.chop(1);
    return u"[Unit]\n"
           "Description=Quorvanta background scheduler\n"
           "After=network-online.target\n"
           "Wants=network-online.target\n"
           "\n"
           "[Service]\n"
           "Type=simple\n"
           "ExecStart="_s +
           folder + u"/quorvanta-service /SERVICE\n"_s + u"User="_s + User + u"\n"_s + u"Group="_s +
           QString::fromLatin1(kServiceGroupName) +
           u"\n"
           "RuntimeDirectory=quorvanta\n"
           "RuntimeDirectoryMode=0750\n"
           "Restart=on-failure\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n"_s;
}

bool InstallServiceUnit(const QString& ProgramFolder, const QString& Account, const TServiceUnitPlaces& Places,
                        QString& Error) {
    const QString user = ServiceAccountName(Account);
    if (user.isEmpty()) {
        Error = u"Not an account name: "_s + Account;
        return false;
    }
    if (!plainPath(ProgramFolder)) {
        Error = u"The program folder cannot be named in a unit: "_s + ProgramFolder;
        return false;
    }
    const QString group = QString::fromLatin1(kServiceGroupName);
    const bool exists = Places.GroupExists ? Places.GroupExists(group) : systemGroupExists(group);
    if (!exists && !(Places.AddGroup ? Places.AddGroup(group, Error) : runGroupAdd(group, Error))) return false;

    const QByteArray text = ServiceUnitText(ProgramFolder, user).toUtf8();
    const QString target = unitPath(Places);
    const QByteArray temp = fsname::Encode(target + u".tmp"_s + QString::number(::getpid()));
    ::unlink(temp.constData());
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        Error = u"Cannot write "_s + target + u": "_s + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    qsizetype done = 0;
    bool ok = true;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.constData() + done, size_t(text.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += n;
    }
    ok = ::fchmod(fd, 0644) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.constData(), fsname::Encode(target).constData()) != 0) {
        Error = u"Cannot write "_s + target + u": "_s + QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(temp.constData());
        return false;
    }
    return true;
}

bool UninstallServiceUnit(const TServiceUnitPlaces& Places, QString& Error) {
    const QByteArray target = fsname::Encode(unitPath(Places));
    if (::unlink(target.constData()) == 0 || errno == ENOENT) return true;
    Error = u"Cannot remove "_s + unitPath(Places) + u": "_s + QString::fromLocal8Bit(std::strerror(errno));
    return false;
}
