// What a symbolic link, junction or mount point points to, and copying such an item to a new
// place.
//
// Linux image: every reparse point is a symbolic link; a junction is a symbolic link to a folder
// (CreateJunctionPoint makes one); a volume mount point is a folder on which another file system is
// mounted. A link's target is its text as stored (relative targets stay relative). An ordinary file
// or folder is no reparse point and reads as rkError, as asking for its reparse data fails.
//
// Failure contract: nothing raises; the results say what happened and the thread's last OS error
// holds the code of a failure.
#pragma once

#include <QString>
#include <array>
#include <cstdint>

enum TReparseKind { rkNone, rkError, rkAccessDenied, rkUnknown, rkSymLink, rkDirJunction, rkMountPoint };

extern const std::array<const char*, 7> ReparseKindNames;

constexpr uint32_t IO_REPARSE_TAG_MOUNT_POINT = 0xA0000003;
constexpr uint32_t IO_REPARSE_TAG_SYMLINK = 0xA000000C;

// The kind of Folder/Name (the link itself, not what it points to). Target, when not nullptr,
// receives the link text of a symbolic link and stays empty otherwise. Tag is the reparse tag the
// listing found: with the symbolic-link tag and no Target wanted the item is not looked at.
TReparseKind ReadReparsePoint(const QString& Folder, const QString& Name, QString* Target, uint32_t Tag);

// Copies the symbolic link Source to a new item Destination, making its parent folders. When
// Destination already exists (a folder or a file) it is left as it is, the last OS error becomes
// 183 and the result is true. False when Source is no link or the link cannot be made.
bool CreateJunctionPoint(const QString& Source, const QString& Destination);
