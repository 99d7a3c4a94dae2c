// A kernel device tree and a mount table of a test's own: block devices at their places below
// devices/, linked from dev/block/MAJ:MIN as the kernel links them, and folders of the temporary
// tree mounted from those devices. Both are in use while the object lives.
#pragma once

#include "platform/disk_interface.h"
#include "platform/volumes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdint>

#include <gtest/gtest.h>

// Places of disks below devices/ as the kernel shows them for each bus.
namespace fakedisk {
inline const QString Sata = QStringLiteral("devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda/sda1");
inline const QString UsbStick =
    QStringLiteral("devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb/sdb1");
inline const QString Nvme = QStringLiteral("devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1/nvme0n1p2");
inline const QString Virtio = QStringLiteral("devices/pci0000:00/0000:00:04.0/virtio1/block/vda/vda1");
inline const QString Scsi = QStringLiteral("devices/pci0000:00/0000:00:10.0/host2/target2:0:0/2:0:0:0/block/sdc");
inline const QString MemoryCard = QStringLiteral("devices/platform/soc/mmc_host/mmc0/mmc0:0001/block/mmcblk0/mmcblk0p1");
}  // namespace fakedisk

class TFakeDiskTree {
public:
    TFakeDiskTree() {
        // A folder named like a SCSI host above the tree: only the tree's own folders may count.
        root_ = QFileInfo(dir_.path()).canonicalFilePath() + QStringLiteral("/host1/sys");
        QDir().mkpath(root_ + QStringLiteral("/dev/block"));
        SetSysfsRoot(root_);
        SetMountInfoPath(dir_.path() + QStringLiteral("/mountinfo"));
        writeTable();
    }
    ~TFakeDiskTree() {
        SetSysfsRoot(QString());
        SetMountInfoPath(QString());
    }
    TFakeDiskTree(const TFakeDiskTree&) = delete;
    TFakeDiskTree& operator=(const TFakeDiskTree&) = delete;

    QString Root() const { return root_; }

    // The device MAJ:MIN at place (below the tree's root), linked from dev/block with a relative
    // link as the kernel makes it; an existing link is replaced.
    void AddDevice(uint32_t major, uint32_t minor, const QString& place) {
        QDir().mkpath(root_ + u'/' + place);
        Link(major, minor, QStringLiteral("../../") + place);
    }
    // One disk of each kind: 8:1 SATA, 8:17 USB, 259:2 NVMe, 254:1 virtio, 8:32 SCSI, 179:1 a
    // memory card.
    void AddOneDiskOfEachKind() {
        AddDevice(8, 1, fakedisk::Sata);
        AddDevice(8, 17, fakedisk::UsbStick);
        AddDevice(259, 2, fakedisk::Nvme);
        AddDevice(254, 1, fakedisk::Virtio);
        AddDevice(8, 32, fakedisk::Scsi);
        AddDevice(179, 1, fakedisk::MemoryCard);
    }
    // dev/block/MAJ:MIN pointing at target, which need not exist.
    void Link(uint32_t major, uint32_t minor, const QString& target) {
        const QString link = root_ + QStringLiteral("/dev/block/%1:%2").arg(major).arg(minor);
        QFile::remove(link);
        ASSERT_TRUE(QFile::link(target, link)) << link.toStdString();
    }
    // A member disk (at memberPlace) of the volume at place, as device mapper and RAID list them.
    void AddMember(const QString& place, const QString& memberPlace) {
        const QString slaves = root_ + u'/' + place + QStringLiteral("/slaves");
        QDir().mkpath(slaves);
        QDir().mkpath(root_ + u'/' + memberPlace);
        ASSERT_TRUE(QFile::link(root_ + u'/' + memberPlace, slaves + u'/' + QFileInfo(memberPlace).fileName()));
    }

    // A folder of the temporary tree mounted from MAJ:MIN; its path.
    QString Mount(const QString& name, uint32_t major, uint32_t minor, const QString& fsType = QStringLiteral("ext4"),
                  const QString& source = QStringLiteral("/dev/qvtest-none")) {
        const QString folder = QFileInfo(dir_.path()).canonicalFilePath() + QStringLiteral("/mnt/") + name;
        QDir().mkpath(folder);
        table_ += QStringLiteral("%1 1 %2:%3 / %4 rw,relatime - %5 %6 rw\n")
                      .arg(++lastId_)
                      .arg(major)
                      .arg(minor)
                      .arg(folder, fsType, source)
                      .toUtf8();
        writeTable();
        return folder;
    }

private:
    void writeTable() {
        QFile f(dir_.path() + QStringLiteral("/mountinfo"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(table_);
    }

    QTemporaryDir dir_;
    QString root_;
    QByteArray table_;
    int lastId_ = 100;
};
