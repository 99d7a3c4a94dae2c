// Volumes and mounts. Linux has no drive letters: a mount point is where a volume begins, and
// the kernel's mount table (/proc/self/mountinfo) tells for every mount its file-system type and
// its source: a device, or for a network file system the share it reaches ("//server/share" for
// cifs, "server:/path" for nfs). The drive questions of the program (is this drive a network
// drive, which share is behind it) are asked of the mount that holds a path.
//
// The mount table is read anew on every question, so mounts made or removed while the program
// runs are seen at once. Its location can be replaced (tests hand in their own table text).
//
// Failure contract: nothing here raises; a routine that cannot answer returns false (or empty)
// and leaves the Windows code of the failure as the thread's last OS error.
#pragma once

#include <QByteArray>
#include <QList>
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
