/*
 * Writes and removes the systemd unit that starts the background scheduler. InstallServiceUnit
 * checks the account and folder before it changes anything, then sees to the group, and last puts
 * the finished text in place through a temporary file. ServiceUnitText inserts its arguments
 * unescaped and so depends on those checks.
 */
#include "scheduler/companion_unit.h"

#include "platform/file_names.h"
#include "platform/os_error.h"
#include "platform/safe_file_write.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <cstring>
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

// In a unit file "%" starts a specifier, quotes and backslashes have their own meaning, a space
// splits the command line and a line break would begin a new setting. So "/opt/my app" is refused,
// as is any relative path.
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
    // Without a backslash lastIndexOf gives -1, so the cut starts at 0 and keeps the whole name.
    // In "host\nobody" it gives 4 and the cut starts at 5.
    const QString name = Account.mid(Account.lastIndexOf(u'\\') + 1);
    if (name.isEmpty() || name.size() > 32 || name.startsWith(u'-')) return QString();
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        // The ranges are spelled out to admit ASCII only. "pc$" passes, "p$c" does not, since "$"
        // counts only at the last position.
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                        c == u'.' || c == u'_' || c == u'-' || (c == u'$' && i == name.size() - 1);
        if (!ok) return QString();
    }
    return name;
}

// Trailing slashes go first: "/opt/q//" leads to "/opt/q/quorvanta-service". A lone "/" is kept.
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
    // The unit names this group, so it has to exist first. The function that fails to add it has
    // already set Error. A group made here stays even if writing the unit fails afterwards.
    if (!exists && !(Places.AddGroup ? Places.AddGroup(group, Error) : runGroupAdd(group, Error))) return false;

    // A unit replaces the one installed before; systemd reads it as 0644 whatever the umask.
    const QString target = unitPath(Places);
    TSafeFileWriter writer;
    TSafeWriteOptions options;
    options.NewFileMode = 0644;
    // Each step runs only while code is 0, so the first failure is the one reported. Positive
    // codes come from the writer and are put into words by WindowsErrorText; -1 marks the chmod,
    // whose reason is in errno.
    int code = writer.Begin(target, options);
    if (code == 0) code = writer.Write(ServiceUnitText(ProgramFolder, user).toUtf8());
    if (code == 0) code = writer.Commit();
    // Done on the temporary name, so the unit never appears under its own name with a narrower
    // mode, such as 0600 under a umask of 0077.
    if (code == 0 && ::chmod(fsname::Encode(writer.TempName()).constData(), 0644) != 0) code = -1;
    if (code == 0) code = writer.Replace();
    if (code != 0) {
        Error = u"Cannot write "_s + target + u": "_s +
                (code > 0 ? WindowsErrorText(code) : QString::fromLocal8Bit(std::strerror(errno)));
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
