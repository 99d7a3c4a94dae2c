// What the file-list database knows a volume by. A local path's volume is the mount that holds it:
// its system identity is "NETWORK" for a network file system, "REMOVABLE" for a block device the
// kernel marks removable, else the computer name; its ID is the volume serial (raised by 4096 while
// below 10), its label the file system's label. Remote URLs are identified by their text
// (sync_database.h).
//
// The lookup can be replaced for tests, which need more volumes than a machine has.
//
// Failure contract: nothing raises; a volume that cannot be read gives Ok false, ID 0 and empty
// texts (the mount point stays empty too).
#pragma once

#include <QString>
#include <cstdint>

struct TVolumeIdentity {
    bool Ok = false;
    QString Drive;  // the mount point that holds the path
    QString SysID;
    uint32_t VolID = 0;
    QString Label;
    bool Removable = false;
    int64_t FreeSpace = 0;
};

using TVolumeIdentityFunc = TVolumeIdentity (*)(const QString& localPath);

// The identity of the volume that holds a local '/'-rooted path.
TVolumeIdentity VolumeIdentityOf(const QString& localPath);
// The real lookup, whatever is installed.
TVolumeIdentity SystemVolumeIdentity(const QString& localPath);
// nullptr restores the real lookup.
void SetVolumeIdentityFunc(TVolumeIdentityFunc func);

// The block device behind a mount source ("/dev/sdb1") is removable, by /sys/block.
bool IsRemovableDevice(const QString& source);

// The drive part of a path: the mount point of a local path, the scheme and host of a URL, the
// drive or share of a Windows text; empty when there is none.
QString DriveOfPath(const QString& path);
