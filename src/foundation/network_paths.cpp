#include "foundation/network_paths.h"

#include "foundation/env_vars.h"
#include "foundation/long_path.h"
#include "foundation/path_utils.h"
#include "foundation/system_info.h"
#include "platform/os_error.h"
#include "platform/volumes.h"
#include "platform/file_names.h"

#include <QDir>
#include <QFile>

#include <chrono>
#include <dirent.h>
#include <mutex>
#include <thread>

thread_local QString LastUNCInput;
thread_local QString LastUNCResult;
thread_local QString UNCExpansionInProgress;
thread_local QString LastComputerRoot;
thread_local QString LastComputerName;

namespace {

constexpr int kErrorConnectionUnavail = 1201;
constexpr int kReconnectTries = 20;
constexpr auto kReconnectPause = std::chrono::milliseconds(250);

std::mutex gShareConfigLock;
QString gSmbConfPath;
QString gUsershareFolder;

bool isDriveText(const QString& s) { return s.size() >= 2 && s[1] == u':'; }

// The server of a UNC text: from its third character on (at most 1000), cut before the next '\'.
QString serverOfUNC(const QString& unc) {
    const QString rest = unc.mid(2, 1000);
    const qsizetype cut = rest.indexOf(u'\\');
    return cut < 0 ? rest : rest.left(cut);
}

QString withoutFinalSlash(QString s) {
    while (s.size() > 1 && s.endsWith(u'/')) s.chop(1);
    return s;
}

// The text the connection query is asked about: the drive letter with its colon, or the mount
// point without its final '/'.
QString connectionKey(const QString& drive) {
    return drive.startsWith(u'/') ? withoutFinalSlash(drive) : drive.left(2);
}

// The stand-in for starting the file explorer on a remembered drive: reading the automount point
// makes the system mount it. It runs on its own, as the explorer would, so a slow server cannot
// hold the caller beyond its own polling.
void touchInBackground(const QString& mountPoint) {
    const QByteArray path = fsname::Encode(mountPoint);
    std::thread([path] {
        if (DIR* d = ::opendir(path.constData())) {
            ::readdir(d);
            ::closedir(d);
        }
    }).detach();
}

// The drive (mount) of a path is a network drive.
bool isNetworkDrive(const QString& root) {
    if (!root.startsWith(u'/')) return false;  // drive letters name nothing on Linux
    TMountEntry e;
    return FindMountOfPath(root, e) && !NetworkShareName(e).isEmpty();
}

// The volume root of a path: the drive or UNC root of a drive or UNC text, the mount point of a
// '/'-rooted path.
QString volumeRootOf(const QString& path) {
    if (path.startsWith(u'/')) {
        TMountEntry e;
        return FindMountOfPath(path, e) ? e.MountPoint : QStringLiteral("/");
    }
    return NormalizePath(WideExtractFileDrive(path) + u'\\', u'\\');
}

QString smbConfPath() {
    std::lock_guard<std::mutex> lock(gShareConfigLock);
    return gSmbConfPath.isEmpty() ? QStringLiteral("/etc/samba/smb.conf") : gSmbConfPath;
}

QString usershareFolder() {
    std::lock_guard<std::mutex> lock(gShareConfigLock);
    return gUsershareFolder.isEmpty() ? QStringLiteral("/var/lib/samba/usershares") : gUsershareFolder;
}

bool isYes(const QString& v) {
    const QString s = v.trimmed().toLower();
    return s == u"yes" || s == u"true" || s == u"1";
}

// The shares of an smb.conf text: sections with a folder, print shares and [global] left out.
void parseSmbConf(const QString& text, QList<TLocalShare>& shares) {
    QString name, path;
    bool printable = false, inSection = false;
    const auto flush = [&] {
        if (inSection && !path.isEmpty() && !printable && name.compare(u"global", Qt::CaseInsensitive) != 0)
            shares.append({name, path});
        name.clear();
        path.clear();
        printable = false;
    };
    QString pending;
    for (QString line : text.split(u'\n')) {
        if (line.endsWith(u'\r')) line.chop(1);
        if (line.endsWith(u'\\')) {
            pending += line.left(line.size() - 1);
            continue;
        }
        line = (pending + line).trimmed();
        pending.clear();
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';')) continue;
        if (line.startsWith(u'[')) {
            flush();
            const qsizetype close = line.indexOf(u']');
            name = line.mid(1, close < 0 ? -1 : close - 1).trimmed();
            inSection = true;
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0) continue;
        const QString key = line.left(eq).simplified().toLower();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == u"path" || key == u"directory") path = value;
        else if (key == u"printable" || key == u"print ok") printable = isYes(value);
    }
    flush();
}

}  // namespace

bool IsUNCServerPath(const QString& path) {
    if (!path.startsWith(QLatin1String("\\\\"))) return false;
    const qsizetype slash = path.indexOf(u'\\', 2);
    return slash >= 0 && slash == path.size() - 1;
}

bool IsUNCOrLocalDrivePath(const QString& path) {
    if (path.size() < 2) return false;
    if (path[1] != u':') {
        if (path.startsWith(QLatin1String("\\\\"))) return true;
        return path.startsWith(u'/') && !isNetworkDrive(path);
    }
    return !isNetworkDrive(path.left(1) + QStringLiteral(":\\"));
}

QString UNCRootWithBackslash(const QString& path) {
    if (path.startsWith(QLatin1String("\\\\")) && !path.endsWith(u'\\')) return path + u'\\';
    return path;
}

QString UNCRootWithBackslash2(const QString& path) { return UNCRootWithBackslash(path); }

QString ExpandDriveToUNC(const QString& drive, bool allowShareLookup) {
    if (drive == LastUNCInput) return LastUNCResult;
    QString result = drive;
    if (drive == UNCExpansionInProgress) return result;

    // Restores the outer expansion's mark, so a nested expansion cannot clear it.
    struct InProgress {
        explicit InProgress(const QString& d) : saved(UNCExpansionInProgress) { UNCExpansionInProgress = d; }
        ~InProgress() { UNCExpansionInProgress = saved; }
        QString saved;
    } const inProgress(drive);

    const QString key = connectionKey(drive);
    QString remote;
    if (NetworkConnectionOf(key, remote)) {
        result = remote;
    } else if (GetLastOSError() == kErrorConnectionUnavail) {
        touchInBackground(key);
        for (int i = 0; i < kReconnectTries; ++i) {
            std::this_thread::sleep_for(kReconnectPause);
            if (NetworkConnectionOf(key, remote)) {
                result = remote;
                break;
            }
        }
    }
    if (result == drive && allowShareLookup) result = LocalPathToShareName(drive);
    LastUNCInput = drive;
    LastUNCResult = result;
    return result;
}

bool DrivePathToUNC(const QString& path, QString& result, bool allowShareLookup) {
    result = path;
    if (!isDriveText(path)) return false;
    const QString drive = path.left(2);
    const QString unc = ExpandDriveToUNC(drive, allowShareLookup);
    if (unc == drive) return false;
    result = unc + path.mid(2);
    return true;
}

QString LocalPathToShareName(const QString& path) {
    QString uncComputer;
    const char16_t* computerName = nullptr;
    SplitComputerName(path, uncComputer, computerName);

    // Drive texts compare ignoring case, as Windows names do; Linux names compare exactly.
    const bool ignoreCase = !path.startsWith(u'/');
    QString p = ignoreCase ? path.toUpper() : withoutFinalSlash(path);
    if (p.size() == 2 && p[1] == u':') p += u'\\';

    QList<TLocalShare> shares;
    if (!EnumerateLocalShares(shares)) return path;
    for (const TLocalShare& share : shares) {
        QString folder = NormalizePath(share.Path, u' ');
        folder = ignoreCase ? folder.toUpper() : withoutFinalSlash(folder);
        if (folder == p) return uncComputer + u'\\' + share.Name;
    }
    return path;
}

QString GetComputerNameOfPath(const QString& path) {
    const QString root = volumeRootOf(path);
    if (root == LastComputerRoot && !LastComputerName.isEmpty()) return LastComputerName;
    QString result;
    if (path.size() <= 3 || path[1] == u':' || !path.startsWith(QLatin1String("\\\\"))) {
        result = isNetworkDrive(root) ? serverOfUNC(ExpandDriveToUNC(root, true)) : LocalComputerName;
    } else {
        result = serverOfUNC(path);
    }
    LastComputerRoot = root;
    LastComputerName = result;
    return result;
}

void SplitComputerName(const QString& path, QString& uncComputer, const char16_t*& computerName) {
    const QString computer = GetComputerNameOfPath(path);
    // The program-wide name is fixed at start-up; an empty one is made up for here, per call,
    // rather than written while other threads may read it.
    QString local = LocalComputerName;
    if (local.isEmpty()) local = GetEnvVar(QStringLiteral("COMPUTERNAME"));
    if (computer.isEmpty() || computer.compare(local, Qt::CaseInsensitive) == 0) {
        uncComputer = QStringLiteral("\\\\") + local;
        computerName = nullptr;
    } else {
        uncComputer = QStringLiteral("\\\\") + computer;
        computerName = reinterpret_cast<const char16_t*>(uncComputer.utf16());
    }
}

bool IsPathOnOtherComputer(const QString& path) { return GetComputerNameOfPath(path) != LocalComputerName; }

void SetShareConfiguration(const QString& smbConfPath, const QString& usershareFolder) {
    std::lock_guard<std::mutex> lock(gShareConfigLock);
    gSmbConfPath = smbConfPath;
    gUsershareFolder = usershareFolder;
}

QString ShareConfigurationFile() { return smbConfPath(); }

bool EnumerateLocalShares(QList<TLocalShare>& shares) {
    shares.clear();
    bool readAny = false;
    QFile conf(smbConfPath());
    if (conf.open(QIODevice::ReadOnly)) {
        readAny = true;
        parseSmbConf(QString::fromUtf8(conf.readAll()), shares);
    }
    const QDir folder(usershareFolder());
    if (folder.exists() && folder.isReadable()) {
        readAny = true;
        for (const QString& file : folder.entryList(QDir::Files, QDir::Name)) {
            // Samba writes a user share under a temporary name first.
            if (file.startsWith(u'.') || file.startsWith(u':')) continue;
            QFile f(folder.filePath(file));
            if (!f.open(QIODevice::ReadOnly)) continue;
            TLocalShare share{file, QString()};
            for (QString line : QString::fromUtf8(f.readAll()).split(u'\n')) {
                if (line.endsWith(u'\r')) line.chop(1);
                if (line.startsWith(QLatin1String("path="))) share.Path = line.mid(5);
                else if (line.startsWith(QLatin1String("sharename="))) share.Name = line.mid(10);
            }
            if (!share.Path.isEmpty()) shares.append(share);
        }
    }
    if (!readAny) SetLastOSError(oserr::AccessDenied);
    return readAny;
}
