// The security of one file or folder as the file status objects carry it from a read to a later
// write: its owner, its group and its permissions.
//
// Linux has no security descriptor. The owner part is the owning user id, the group part the
// owning group id, and the permission part (the DACL bit) the permission bits 07777; there is no
// audit list, so the SACL part is accepted, recorded in Parts and carries nothing. Access control
// lists beyond the permission bits are not carried yet.
//
// Failure contract: nothing raises. A read or write that fails leaves the Windows error code in
// LastError and returns false; the failure lines go into the thread's run log while one is open.
#pragma once

#include <QString>
#include <cstdint>

constexpr uint32_t OWNER_SECURITY_INFORMATION = 0x1;
constexpr uint32_t GROUP_SECURITY_INFORMATION = 0x2;
constexpr uint32_t DACL_SECURITY_INFORMATION = 0x4;
constexpr uint32_t SACL_SECURITY_INFORMATION = 0x8;

// Held by value inside the status objects; copying it copies the loaded parts.
struct ZQFileSecurityObject {
    // Windows error code of the last read or write (0 = success).
    uint32_t LastError = 0;
    // The parts loaded, as SECURITY_INFORMATION bits; 0 = empty object.
    uint32_t Parts = 0;
    // The item last read (for log lines).
    QString ItemPath;
    // The owner part.
    uint32_t OwnerId = 0;
    // The group part.
    uint32_t GroupId = 0;
    // The permission part: the permission bits 07777.
    uint32_t Mode = 0;

    // Empty: no parts loaded, the ids and bits 0, the path empty.
    void Init();
    // Releases what was loaded; the object is empty afterwards.
    void Done();
    bool IsEmpty() const { return Parts == 0; }

    // Owner, group, permissions and audit list; when that cannot be read, the same without the
    // audit list, logging the failure.
    bool ReadFromItem(const QString& path);
    // Reads the item itself (a symbolic link is not followed). On success Parts is the requested
    // set; on failure the object stays empty. LastError = 0 is the result.
    bool ReadFromItemWithInfo(const QString& path, uint32_t parts, bool LogFailure);
    // Writes the loaded parts that parts selects: owner and group first, the permission bits last
    // (a change of owner may clear set-id bits). False with the line "No security descriptor
    // loaded." when nothing is loaded; true without a call when parts selects none of the four.
    bool WriteToItem(const QString& path, uint32_t parts);
};
