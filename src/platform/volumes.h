// Volumes and mounts. Linux has no drive letters: a mount point is where a volume begins, and
// the kernel's mount table (/proc/self/mountinfo) tells for every mount its file-system type and
// its source: a device, or for a network file system the share it reaches ("//server/share" for
// cifs, "server:/path" for nfs). The drive questions of the program (is this drive a network
// drive, which share is behind it) are asked of the mount that holds a path.
//
// The kernel's mount table is parsed once and read again only after the kernel reports a mount
// or unmount (poll on the open table), so mounts made or removed while the program runs are seen
// at once without a reread on every question. Its location can be replaced (tests hand in their own table text).
//
// Failure contract: nothing here raises; a routine that cannot answer returns false (or empty)
// and leaves the Windows code of the failure as the thread's last OS error.
#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QString>
#include <cstdint>

// One line of the mount table. Path fields are decoded (the kernel writes blanks, tabs, line
// breaks and backslashes as three-digit octal escapes).
struct TMountEntry {
    int MountId = 0;
    int ParentId = 0;
    uint32_t Major = 0;
    uint32_t Minor = 0;
    // The folder of the file system that appears at the mount point ("/" for a whole volume).
    QString Root;
    QString MountPoint;
    QString MountOptions;
    QString FsType;
    QString Source;
    QString SuperOptions;
};

// The mount table in use: /proc/self/mountinfo unless SetMountInfoPath named another file.
// Program-wide; set it before other threads ask.
QString MountInfoPath();
// An empty path returns to /proc/self/mountinfo.
void SetMountInfoPath(const QString& path);

// The entries of a mount table text in their order; malformed lines are skipped.
QList<TMountEntry> ParseMountInfo(const QByteArray& text);
// Reads and parses the mount table in use. False when it cannot be read.
bool ReadMountTable(QList<TMountEntry>& entries);

// The mount that holds a local '/'-rooted path: the longest mount point that is the path or a
// folder above it; of several mounts on the same point the last one, which lies on top. An
// existing path is taken with its symbolic links resolved, a missing one by its nearest existing
// folder. False (with 3) for a path that is not '/'-rooted, or when the table cannot be read.
bool FindMountOfPath(const QString& path, TMountEntry& entry);
// The topmost mount whose mount point is exactly this path (a final '/' is ignored). False (with
// 2250, not connected) when nothing is mounted there.
bool FindMountAt(const QString& mountPoint, TMountEntry& entry);
// The topmost mount whose network name (NetworkShareName) equals uncName, ignoring case and a
// final '\'. False (with 67, bad network name) when none does.
bool FindMountOfShare(const QString& uncName, TMountEntry& entry);

// The file system reaches another computer: cifs, smb3, smbfs, nfs or nfs4.
bool IsNetworkFileSystem(const QString& fsType);
// An automount point (autofs): when it is the topmost mount of its point, the volume behind it
// is remembered but not mounted yet; touching the folder mounts it.
bool IsAutomountPoint(const TMountEntry& entry);
// The UNC name of a network mount's source: "//server/share/sub" (or with backslashes) gives
// "\\server\share\sub", "server:/export/path" gives "\\server\export\path"; empty for a mount of
// another type or a source of another form.
QString NetworkShareName(const TMountEntry& entry);
// The value of one option of a comma-separated option list (options without '=' give an empty
// value); found tells whether the option is there at all.
QString MountOptionValue(const QString& options, const QString& name, bool& found);

// The account name of a user id from the system's user database; empty when it has none.
QString AccountName(uint32_t uid);

// ---- Stand-ins for the network-connection queries of the Windows network layer.

// The remote name behind a local name, as the connection query answers it: for a mount point of
// a network file system the UNC name of its share. False with 1201 (connection unavailable) for an
// automount point whose volume is not mounted yet, with 2250 (not connected) for anything else
// (a local mount, a folder that is no mount point, a drive text).
bool NetworkConnectionOf(const QString& localName, QString& remoteName);
// The account a network mount was made with, found by mount point or by UNC name: the cifs
// "username" option as the kernel shows it (a domain part included); for a network mount made
// without one, the local account that made it. False with 2250 when the name is no network mount.
bool NetworkUserOf(const QString& name, QString& userName);

// ---- Configured mounts: what the system is set up to mount, mounted now or not.

// The file-system table in use: /etc/fstab unless SetFstabPath named another file. Program-wide;
// set it before other threads ask.
QString FstabPath();
// An empty path returns to /etc/fstab.
void SetFstabPath(const QString& path);
// The folder of the administrator's mount units: /etc/systemd/system unless SetMountUnitFolder
// named another. An empty path returns to the default.
QString MountUnitFolder();
void SetMountUnitFolder(const QString& folder);

// The mount points of a file-system table text, in their order: the second field of every line
// that is no comment, decoded as the mount table is; swap areas and "none" are left out.
QStringList ParseFstabMountPoints(const QByteArray& text);
// The mount points of a mount unit's text: the value of every "Where=" line that names a
// '/'-rooted folder, without its final '/'.
QStringList ParseMountUnitPoints(const QByteArray& text);
// The mount points the system is configured for: those of the file-system table in use and the
// "Where=" of every ".mount" unit of the unit folder (a final '/' removed). Files that cannot be
// read add nothing.
QStringList ConfiguredMountPoints();
// The deepest folder of path (itself included, whether it exists or not) that is a configured
// mount point with no volume mounted: what is written there or below lands on the disk that holds
// the folder, not on the volume meant. Empty when there is none, and when the mount table cannot
// be read. The root folder is never one.
QString UnmountedConfiguredMountPointOf(const QString& path);

// One line of a file-system table: source, mount point, type and options, decoded as the mount
// table is.
struct TFstabEntry {
    QString Source;
    QString MountPoint;
    QString FsType;
    QString Options;
};
// The entries of a file-system table text that ParseFstabMountPoints takes, in their order, the
// mount point without its final '/'; a line without a type has an empty one.
QList<TFstabEntry> ParseFstabEntries(const QByteArray& text);
// The last entry of the file-system table in use whose mount point is mountPoint (a final '/'
// ignored). False when there is none or the table cannot be read.
bool FindFstabEntry(const QString& mountPoint, TFstabEntry& entry);
// The deepest configured mount point (ConfiguredMountPoints) that is path or a folder above it,
// mounted now or not; empty when there is none. The root folder is never one.
QString ConfiguredMountPointOf(const QString& path);

// The folders removable volumes are mounted below, one folder per user and one per volume inside
// it: /media and /run/media unless SetRemovableMediaRoots named others (an empty list returns to
// the default).
QStringList RemovableMediaRoots();
void SetRemovableMediaRoots(const QStringList& roots);
// For a path below <root>/<user>/<volume> of a removable-media root: that volume folder when no
// volume is mounted there (missing or left behind), since what is written there lands on the disk
// that holds the root. Empty otherwise, and when the mount table cannot be read.
QString UnmountedRemovableMediaFolderOf(const QString& path);
// The folder below which nothing may be created for path: an unmounted configured mount point
// (UnmountedConfiguredMountPointOf) or an unmounted removable volume folder
// (UnmountedRemovableMediaFolderOf) that is path or above it; empty when there is none.
QString UnmountedVolumeFolderOf(const QString& path);

// ---- Volume information.

// File-system flags of the volume query, as far as a Linux file system can be described by them.
constexpr uint32_t FILE_CASE_SENSITIVE_SEARCH = 0x1;
constexpr uint32_t FILE_CASE_PRESERVED_NAMES = 0x2;
constexpr uint32_t FILE_UNICODE_ON_DISK = 0x4;
constexpr uint32_t FILE_PERSISTENT_ACLS = 0x8;
constexpr uint32_t FILE_SUPPORTS_REPARSE_POINTS = 0x80;
constexpr uint32_t FILE_NAMED_STREAMS = 0x40000;
constexpr uint32_t FILE_READ_ONLY_VOLUME = 0x80000;
constexpr uint32_t FILE_SUPPORTS_HARD_LINKS = 0x400000;

struct TVolumeInformation {
    // The file system's label; empty when it has none.
    QString Name;
    uint32_t Serial = 0;
    uint32_t FileSystemFlags = 0;
    QString FileSystemName;
};

// The stand-in for the volume query on a root: the volume that holds a '/'-rooted path, or the
// mounted share of a UNC root ("\\server\share\"). Label and serial come from the file system on
// the mount's device (libblkid; where the device cannot be read, the udev links in /dev/disk);
// without a serial from there, the kernel's file-system id stands in. False with 3 for a drive
// text (there are no drives), 67 for a share that is not mounted, or the error of the mount table.
bool GetVolumeInformation(const QString& root, TVolumeInformation& info);

// The stand-in for the free-space query (statvfs): bytes available to the caller, the volume's
// size and its free bytes, for a folder or a file of the volume or a mounted share's UNC root.
// False with the error when the path cannot be reached (3 for a drive text).
bool GetDiskFreeSpace(const QString& path, int64_t& availableToCaller, int64_t& totalBytes, int64_t& freeBytes);

// Label, UUID and file-system type found on a device or image file by libblkid. False when the
// device cannot be read or holds no file system it knows.
bool ProbeVolumeLabel(const QString& device, QString& label, QString& uuid, QString& type);
// The 32-bit serial a UUID stands for: eight hex digits (FAT "ABCD-1234") as they are, sixteen
// (NTFS) by their last eight, longer UUIDs by their first eight; 0 without hex digits.
uint32_t VolumeSerialFromUuid(const QString& uuid);
// The flags that describe a mount's file system (read-only mounts add FILE_READ_ONLY_VOLUME).
uint32_t FileSystemFlagsOf(const TMountEntry& entry);

// ---- Volume labels.

// The mount point of the mounted volume whose label (the volume name of GetVolumeInformation) is
// label, compared ignoring case; of several, the first in the mount table. Only mounts of block
// devices are asked. False (with 2) when no mounted volume carries the label.
bool FindMountByLabel(const QString& label, QString& mountPoint);
