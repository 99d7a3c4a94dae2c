// Disk interfaces from the kernel's device tree.
#include "platform/disk_interface.h"

#include "platform/file_names.h"
#include "platform/volumes.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <mutex>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

const QString kUnknown = QStringLiteral("UNKNOWN");

std::mutex gSysfsLock;
QString gSysfsRoot;  // empty: the kernel's own

// Device mapper volumes stacked on RAID on partitions go a few levels deep; a loop in a broken
// tree must not go on for ever.
constexpr int kMaxStackDepth = 8;

// A name made of prefix and a number ("ata3", "host0").
bool isNumbered(const QString& component, QLatin1StringView prefix) {
    if (component.size() <= prefix.size() || !component.startsWith(prefix)) return false;
    for (qsizetype i = prefix.size(); i < component.size(); ++i)
        if (!component[i].isDigit()) return false;
    return true;
}

QString interfaceOfResolvedDevice(const QString& resolved, int depth);

// A volume with no bus of its own (device mapper, software RAID) lies on the disks listed in its
// "slaves" folder: it has their interface when they all agree.
QString interfaceOfMembers(const QString& resolved, int depth) {
    if (depth >= kMaxStackDepth) return kUnknown;
    const QString slaves = resolved + QStringLiteral("/slaves");
    const QStringList members = QDir(slaves).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    if (members.isEmpty()) return kUnknown;
    QString shared;
    for (const QString& member : members) {
        const QString target = QFileInfo(slaves + u'/' + member).canonicalFilePath();
        if (target.isEmpty()) return kUnknown;
        const QString type = interfaceOfResolvedDevice(target, depth + 1);
        if (type == kUnknown || (!shared.isEmpty() && type != shared)) return kUnknown;
        shared = type;
    }
    return shared;
}

QString interfaceOfResolvedDevice(const QString& resolved, int depth) {
    const QString root = QFileInfo(SysfsRoot()).canonicalFilePath();
    QString place = resolved;
    // Folders of a test tree above the device tree must not be taken for buses.
    if (!root.isEmpty() && place.startsWith(root + u'/')) place = place.mid(root.size());
    const QString type = InterfaceTypeOfDevicePath(place);
    return type != kUnknown ? type : interfaceOfMembers(resolved, depth);
}

// The device number of the block device a mount's source names; false for anything else.
bool sourceDevice(const TMountEntry& mount, uint32_t& major, uint32_t& minor) {
    if (!mount.Source.startsWith(u'/')) return false;
    struct stat st;
    if (::stat(fsname::Encode(mount.Source).constData(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
    major = ::major(st.st_rdev);
    minor = ::minor(st.st_rdev);
    return true;
}

}  // namespace

QString SysfsRoot() {
    std::lock_guard<std::mutex> lock(gSysfsLock);
    return gSysfsRoot.isEmpty() ? QStringLiteral("/sys") : gSysfsRoot;
}

void SetSysfsRoot(const QString& root) {
    std::lock_guard<std::mutex> lock(gSysfsLock);
    gSysfsRoot = root;
}

QString InterfaceTypeOfDevicePath(const QString& devicePath) {
    const QStringList components = devicePath.split(u'/', Qt::SkipEmptyParts);
    const auto any = [&components](auto test) {
        for (const QString& c : components)
            if (test(c)) return true;
        return false;
    };
    // A USB disk shows the SCSI host of its mass-storage driver below the USB bus: the bus decides.
    if (any([](const QString& c) { return isNumbered(c, QLatin1StringView("usb")); })) return QStringLiteral("USB");
    if (any([](const QString& c) { return isNumbered(c, QLatin1StringView("ata")); })) return QStringLiteral("IDE");
    if (any([](const QString& c) { return c.startsWith(QLatin1StringView("nvme")); })) return QStringLiteral("nvme");
    if (any([](const QString& c) { return isNumbered(c, QLatin1StringView("virtio")); }))
        return QStringLiteral("virtio");
    if (any([](const QString& c) { return isNumbered(c, QLatin1StringView("host")); })) return QStringLiteral("SCSI");
    return kUnknown;
}

QString BlockDeviceInterfaceType(uint32_t major, uint32_t minor) {
    const QString link = SysfsRoot() + QStringLiteral("/dev/block/%1:%2").arg(major).arg(minor);
    const QString resolved = QFileInfo(link).canonicalFilePath();
    if (resolved.isEmpty()) return kUnknown;
    return interfaceOfResolvedDevice(resolved, 0);
}

QString GetDriveInterfaceType(const QString& Drive) {
    TMountEntry mount;
    if (!FindMountOfPath(Drive, mount) || IsNetworkFileSystem(mount.FsType)) return kUnknown;
    const QString link = SysfsRoot() + QStringLiteral("/dev/block/%1:%2").arg(mount.Major).arg(mount.Minor);
    if (QFileInfo(link).canonicalFilePath().isEmpty()) {
        uint32_t major = 0, minor = 0;
        if (!sourceDevice(mount, major, minor)) return kUnknown;
        return BlockDeviceInterfaceType(major, minor);
    }
    return BlockDeviceInterfaceType(mount.Major, mount.Minor);
}
