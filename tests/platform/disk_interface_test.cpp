/*
 * Checks how the name of a disk's interface is found from three starting points: a device path in
 * sysfs, a major and minor number, and a file path that is first matched to its mount. A fake
 * sysfs tree and mount table replace the system's. Their locations are settings shared by the
 * whole process, so a tree must be in place before a query and is dropped at the end of its test.
 */
#include "fake_disk_tree.h"

#include "platform/disk_interface.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

TEST(DiskInterface, BusesOnTheWayToTheDeviceNameTheInterface) {
    // The SATA and USB paths also hold the host and target parts of a SCSI path, so the ata or usb
    // part has to win over them; only sdc, with neither, gives SCSI.
    const struct {
        const char* place;
        const char* type;
    } cases[] = {
        {"/devices/pci0000:00/0000:00:1f.2/ata3/host2/target2:0:0/2:0:0:0/block/sda", "IDE"},
        {"/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:0/block/sdb/sdb1", "USB"},
        {"/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1", "nvme"},
        {"/devices/virtual/nvme-subsystem/nvme-subsys0/nvme0n1", "nvme"},
        {"/devices/pci0000:00/0000:00:04.0/virtio1/block/vda", "virtio"},
        {"/devices/pci0000:00/0000:00:10.0/host2/target2:0:0/2:0:0:0/block/sdc", "SCSI"},
        {"/devices/platform/soc/mmc_host/mmc0/mmc0:0001/block/mmcblk0", "UNKNOWN"},
        {"/devices/virtual/block/loop0", "UNKNOWN"},
        // Names that only begin like a bus are no bus.
        {"/devices/platform/usbhost/atapi/hostess/block/sdx", "UNKNOWN"},
        {"", "UNKNOWN"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InterfaceTypeOfDevicePath(QString::fromLatin1(c.place)), QLatin1String(c.type)) << c.place;
}

class DiskTree : public ::testing::Test {
protected:
    TFakeDiskTree tree;
};

TEST_F(DiskTree, BlockDevicesAnswerByTheirPlaceInTheTree) {
    tree.AddOneDiskOfEachKind();
    // LVM on the NVMe disk; a RAID of a SATA and a USB disk has no one interface.
    tree.AddDevice(253, 0, QStringLiteral("devices/virtual/block/dm-0"));
    tree.AddMember(QStringLiteral("devices/virtual/block/dm-0"), fakedisk::Nvme);
    tree.AddDevice(9, 0, QStringLiteral("devices/virtual/block/md0"));
    tree.AddMember(QStringLiteral("devices/virtual/block/md0"), fakedisk::Sata);
    tree.AddMember(QStringLiteral("devices/virtual/block/md0"), fakedisk::UsbStick);
    // This link points to a place where the test adds no device; 8:48 must then give UNKNOWN, as
    // must 8:64, for which the test adds nothing itself.
    tree.Link(8, 48, QStringLiteral("../../devices/gone/block/sdd"));
    const struct {
        uint32_t major, minor;
        const char* type;
    } cases[] = {
        {8, 1, "IDE"},   {8, 17, "USB"},     {259, 2, "nvme"},    {254, 1, "virtio"}, {8, 32, "SCSI"},
        {253, 0, "nvme"}, {9, 0, "UNKNOWN"}, {179, 1, "UNKNOWN"}, {8, 48, "UNKNOWN"}, {8, 64, "UNKNOWN"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BlockDeviceInterfaceType(c.major, c.minor), QLatin1String(c.type)) << c.major << ":" << c.minor;
}

TEST_F(DiskTree, APathAnswersForTheDiskOfItsMount) {
    tree.AddDevice(8, 17, fakedisk::UsbStick);
    tree.AddDevice(8, 1, fakedisk::Sata);
    const QString stick = tree.Mount(QStringLiteral("stick"), 8, 17);
    const QString data = tree.Mount(QStringLiteral("data"), 8, 1);
    // Same device number as the data mount, but a network file system: the type has to be looked
    // at too, or the share would answer IDE.
    const QString share = tree.Mount(QStringLiteral("share"), 8, 1, QStringLiteral("cifs"), QStringLiteral("//srv/data"));
    const QString anonymous = tree.Mount(QStringLiteral("btrfs"), 0, 44, QStringLiteral("btrfs"));
    QDir().mkpath(stick + QStringLiteral("/photos"));
    // A path that does not exist yet answers for the mount it would lie under, so not/there/yet on
    // the data mount gives IDE. Paths that do not start at the root give UNKNOWN.
    const struct {
        QString path;
        const char* type;
    } cases[] = {
        {stick, "USB"},
        {stick + QStringLiteral("/photos"), "USB"},
        {data + QStringLiteral("/not/there/yet"), "IDE"},
        {share, "UNKNOWN"},
        {anonymous, "UNKNOWN"},
        {QStringLiteral("C:"), "UNKNOWN"},
        {QStringLiteral("relative/path"), "UNKNOWN"},
    };
    for (const auto& c : cases) EXPECT_EQ(GetDriveInterfaceType(c.path), QLatin1String(c.type)) << c.path.toStdString();
}

// A file system with a device number of its own (btrfs) is found by the device its mount names.
TEST_F(DiskTree, AMountWithoutABlockDeviceNumberAnswersForItsSourceDevice) {
    tree.AddDevice(8, 1, fakedisk::Sata);
    QTemporaryDir nodes;
    const QString node = nodes.path() + QStringLiteral("/disk");
    // The node carries 8:1, the number of the SATA disk added above, while the mount itself says
    // 0:44. IDE can therefore only come from following the mount's source to the node. Making a
    // device node needs rights that an ordinary user lacks, hence the skip.
    if (::mknod(QFile::encodeName(node).constData(), S_IFBLK | 0600, makedev(8, 1)) != 0)
        GTEST_SKIP() << "no device nodes can be made here";
    const QString volume = tree.Mount(QStringLiteral("pool"), 0, 44, QStringLiteral("btrfs"), node);
    EXPECT_EQ(GetDriveInterfaceType(volume), u"IDE");
}

TEST(DiskInterfaceFailures, AnUnreadableTreeOrMountTableGivesUnknown) {
    {
        TFakeDiskTree tree;
        tree.AddDevice(8, 1, fakedisk::Sata);
        const QString data = tree.Mount(QStringLiteral("data"), 8, 1);
        // Proves that the lookup works at first, so that each UNKNOWN below comes from the one
        // location changed before it.
        ASSERT_EQ(GetDriveInterfaceType(data), u"IDE");
        SetSysfsRoot(tree.Root() + QStringLiteral("/missing"));
        EXPECT_EQ(GetDriveInterfaceType(data), u"UNKNOWN");
        EXPECT_EQ(BlockDeviceInterfaceType(8, 1), u"UNKNOWN");
        // The tree is put back before the mount table is taken away, so that the two failures are
        // tested apart.
        SetSysfsRoot(tree.Root());
        SetMountInfoPath(tree.Root() + QStringLiteral("/no-mountinfo"));
        EXPECT_EQ(GetDriveInterfaceType(data), u"UNKNOWN");
    }
    // Asked after the block has ended the fake tree's life: the root must be the system's again,
    // or later tests would read a deleted folder.
    EXPECT_EQ(SysfsRoot(), u"/sys");
}

}  // namespace
