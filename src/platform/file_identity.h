// Which file a name stands for: the device and inode that all hard links of one file share, and
// how many names the file has. Inode numbers are unique only within one file system, so a file is
// known by the pair (device, inode).
//
// Failure contract: nothing raises; false leaves the Windows code in the thread's last OS error.
#pragma once

#include <QString>
#include <cstdint>

struct TFileIdentity {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    uint32_t LinkCount = 0;
};

// The identity of the item itself; a final symbolic link is not followed.
bool GetFileIdentity(const QString& path, TFileIdentity& identity);
