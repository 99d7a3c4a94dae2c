// The interface a disk is attached by, the way the system's disk inventory names it: "IDE" (ATA and
// SATA), "SCSI", "USB", and for the buses Linux knows by name "nvme" and "virtio". The kernel's
// device tree tells it: /sys/dev/block/MAJ:MIN links to the device's place below /sys/devices, and
// the buses on that way name the interface ("usbN" for a USB stick or disk, which also shows a
// SCSI host further down, "ataN", "nvme...", "virtioN", "hostN"). A device mapper or RAID volume
// takes the interface its member disks share.
//
// Both the device tree's root and the mount table can be replaced (tests hand in their own trees).
//
// Failure contract: nothing raises; whatever cannot be found or read gives "UNKNOWN".
#pragma once

#include <QString>
#include <cstdint>

// The root of the kernel's device tree in use: /sys unless SetSysfsRoot named another folder.
// Program-wide; set it before other threads ask.
QString SysfsRoot();
// An empty path returns to /sys.
void SetSysfsRoot(const QString& root);

// The interface named by a device's place below /sys/devices (the resolved target of its
// /sys/dev/block link; any leading folders are ignored): a USB bus wins over the SCSI host below
// it, then "ataN" gives "IDE", "nvme..." "nvme", "virtioN" "virtio", "hostN" "SCSI"; anything else
// "UNKNOWN".
QString InterfaceTypeOfDevicePath(const QString& devicePath);

// The interface of the block device MAJ:MIN (a partition answers for its disk).
QString BlockDeviceInterfaceType(uint32_t major, uint32_t minor);

// The interface of the disk that holds a local '/'-rooted path: the mount of the path (the mount
// table in use, platform/volumes.h), its device number, or where that names no block device (btrfs
// and other file systems with their own device numbers) the device the mount's source names.
// A drive text ("C:"), a network file system or a volume on no disk gives "UNKNOWN".
QString GetDriveInterfaceType(const QString& Drive);
