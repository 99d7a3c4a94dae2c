// Reading and writing an item's security in the image of platform/security_image.h: owner and
// group ids, and the POSIX access and default ACLs (libacl), turned into and out of a
// self-relative descriptor with a DACL of allow and deny entries.
//
// The item itself is meant: a symbolic link is not followed. A link has an owner and a group but
// no ACL of its own; its DACL reads as full access for all and writing one changes nothing. A
// file system without ACL support reads as the permission bits (which is what its ACL would be)
// and takes the permission bits of what is written.
//
// An ACL is written only when its effective image differs from what the item holds, so bits that
// the item's mask hides (and that the image cannot show) stay where nothing changes.
//
// Failure contract: nothing raises; each routine returns 0 or a Windows error code.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

// The SECURITY_INFORMATION bits.
constexpr uint32_t OWNER_SECURITY_INFORMATION = 0x1;
constexpr uint32_t GROUP_SECURITY_INFORMATION = 0x2;
constexpr uint32_t DACL_SECURITY_INFORMATION = 0x4;
constexpr uint32_t SACL_SECURITY_INFORMATION = 0x8;
constexpr uint32_t UNPROTECTED_SACL_SECURITY_INFORMATION = 0x10000000;
constexpr uint32_t UNPROTECTED_DACL_SECURITY_INFORMATION = 0x20000000;
constexpr uint32_t PROTECTED_SACL_SECURITY_INFORMATION = 0x40000000;
constexpr uint32_t PROTECTED_DACL_SECURITY_INFORMATION = 0x80000000;

// The security of an item as a self-relative descriptor holding the parts asked for (owner and
// group always exist; the DACL when asked; never a SACL). Control has SE_DACL_PROTECTED.
uint32_t ReadItemSecurity(const QString& path, uint32_t parts, QByteArray& descriptor);

// Writes the parts information selects, owner and group first (stopping at the first failure):
// owner and group must be user, group or Administrators SIDs (1307 and 1308 otherwise). With
// UNPROTECTED_DACL_SECURITY_INFORMATION the DACL first gets what the parent folder passes down.
// A SACL is not written.
uint32_t WriteItemSecurity(const QString& path, uint32_t information, const void* owner, const void* group,
                           const void* dacl);

// The DACL image of an item's access ACL alone (and, for a folder, its default ACL), for tests
// and listings.
uint32_t ReadItemDacl(const QString& path, QByteArray& dacl);

// Gives the open file fd the extended access ACL of the item at fromPath, when it has one; its
// permission bits follow. Used when a file is replaced by a new one. False when the ACL could not
// be read or set (an item without an extended ACL is not a failure).
bool CopyAccessAcl(const QString& fromPath, int fd);
