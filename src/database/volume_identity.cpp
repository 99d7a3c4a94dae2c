/*
 * Tells which volume a path lies on and what identifies it: mount point, system ID, label, serial
 * and free space. VolumeIdentityOf and DriveOfPath ask the installed function when one is set, and
 * otherwise look up the mount themselves. The system lookup sorts the mount into network,
 * removable or fixed, and only a fixed one gets the computer's name as its system ID.
 */
#include "database/volume_identity.h"

#include "database/sync_database.h"
#include "foundation/folders.h"
#include "foundation/long_path.h"
#include "foundation/remote_path.h"
#include "platform/volumes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>

namespace {
std::atomic<TVolumeIdentityFunc> InstalledFunc{nullptr};

QString readSysFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromLatin1(f.readAll()).trimmed();
}
}  // namespace

bool IsRemovableDevice(const QString& source) {
    if (!source.startsWith(QLatin1String("/dev/"))) return false;
    // Links are resolved first because sysfs lists devices by kernel name: a link to /dev/sdb1
    // gives sdb1, whose sysfs folder lies inside that of sdb, where the flag is read. An
    // unresolvable source keeps its own name.
    const QString name = QFileInfo(QFileInfo(source).canonicalFilePath().isEmpty()
                                       ? source
                                       : QFileInfo(source).canonicalFilePath())
                             .fileName();
    QString block = QFileInfo(QStringLiteral("/sys/class/block/") + name).canonicalFilePath();
    if (block.isEmpty()) return false;
    // A partition's removable flag is its disk's.
    if (QFileInfo::exists(block + QStringLiteral("/partition"))) block = QFileInfo(block).path();
    return readSysFile(block + QStringLiteral("/removable")) == QLatin1String("1");
}

TVolumeIdentity SystemVolumeIdentity(const QString& localPath) {
    TVolumeIdentity id;
    TMountEntry mount;
    if (!FindMountOfPath(localPath, mount)) return id;
    id.Drive = mount.MountPoint;
    if (IsNetworkFileSystem(mount.FsType))
        id.SysID = QStringLiteral("NETWORK");
    else if (IsRemovableDevice(mount.Source)) {
        id.SysID = QStringLiteral("REMOVABLE");
        id.Removable = true;
    } else
        id.SysID = DatabaseComputerName();
    QString label;
    GetVolumeNameAndSerial(mount.MountPoint, QString(), QString(), QString(), 0, label);
    id.Label = label;
    id.VolID = LastVolumeSerial;
    int64_t avail = 0, total = 0, freeBytes = 0;
    if (GetDiskFreeSpace(mount.MountPoint, avail, total, freeBytes)) id.FreeSpace = freeBytes;
    // A serial of 0 leaves Ok false even though the other fields are filled in.
    id.Ok = id.VolID != 0;
    return id;
}

TVolumeIdentity VolumeIdentityOf(const QString& localPath) {
    const TVolumeIdentityFunc f = InstalledFunc.load();
    return f ? f(localPath) : SystemVolumeIdentity(localPath);
}

void SetVolumeIdentityFunc(TVolumeIdentityFunc func) { InstalledFunc.store(func); }

QString DriveOfPath(const QString& path) {
    if (IsRemotePath(path)) {
        const int start = path.indexOf(QLatin1String("://"));
        const int end = path.indexOf(u'/', start + 3);
        return (end < 0 ? path : path.left(end)).toLower();
    }
    if (path.startsWith(u'/') && !path.startsWith(QLatin1String("//"))) {
        // Only the mount point is wanted: the real lookup's label, serial and free space are left
        // unread.
        if (const TVolumeIdentityFunc f = InstalledFunc.load()) return f(path).Drive;
        TMountEntry mount;
        return FindMountOfPath(path, mount) ? mount.MountPoint : QString();
    }
    return WideExtractFileDrive(path);
}
