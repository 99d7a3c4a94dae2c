// The security of files as the program's security code sees it: security identifiers (SIDs),
// access-control lists of allow and deny entries and self-relative security descriptors, in the
// binary layouts that code walks, sizes and offsets included. Linux has owners, groups, permission
// bits and POSIX ACLs; this layer is the one place that says how they look in that image.
//
// The reduced model:
//
//   item security        image
//   -------------        -----
//   SID                  uid u = S-1-22-1-u, gid g = S-1-22-2-g (names from the account database,
//                        domain = this computer); Everyone S-1-1-0; the owner and owning-group
//                        entries of an ACL = CREATOR OWNER S-1-3-0 and CREATOR GROUP S-1-3-1;
//                        Administrators S-1-5-32-544 = root (uid and gid 0)
//   owner, group         uid, gid (fchownat; without CAP_CHOWN the change is refused with 5)
//   DACL                 the access ACL, one allow entry per ACL entry in its order; the mask is
//                        the entry's effective bits r 4, w 2, x 1 (the ACL mask entry folded in,
//                        recomputed on write); an owner, owning-group or other entry without bits
//                        gives no entry; a named entry without bits gives a deny entry of mask 7
//   inheritable entries  a folder's default ACL, each entry with the flags OI+CI+IO; an entry with
//                        x is split: CI+IO with its bits, OI+IO without x (what a new file gets)
//   deny entries         folded per trustee on write: the allowed bits minus the denied bits
//   SE_DACL_PROTECTED    set on every read; a DACL written without it first gets what the parent
//                        folder passes down (a file: the OI entries; a folder: the CI entries,
//                        and all inheritable ones as its default ACL)
//   SACL                 none: reads succeed without one; writing one changes nothing
//
// Masks may also carry the generic rights (GENERIC_ALL = rwx, GENERIC_READ = r, ...); trustees
// without a Linux image (SIDs of other authorities) are left out on write.
//
// Failure contract: nothing raises. Routines that can fail return a Windows error code (0 =
// success) or false; malformed blocks are refused rather than read past their end.
#pragma once

#include "platform/file_api.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

// ---- SIDs: revision 1, a sub-authority count, a 6-byte big-endian authority, then the 32-bit
// sub-authorities.

constexpr uint8_t SID_REVISION = 1;
constexpr uint8_t SID_MAX_SUB_AUTHORITIES = 15;

// 8 + 4 × sub-authorities; 0 for nullptr.
uint32_t GetLengthSid(const void* sid);
// Revision 1 and at most 15 sub-authorities.
bool IsValidSid(const void* sid);
// Both valid and byte for byte equal.
bool EqualSid(const void* a, const void* b);
QByteArray MakeSid(uint64_t authority, const QList<uint32_t>& subAuthorities);
// "S-1-22-1-1000"; empty for an invalid SID.
QString SidToString(const void* sid);
// The SID of an "S-1-..." text; empty when the text is malformed.
QByteArray SidFromString(const QString& text);

QByteArray SidOfUid(uint32_t uid);
QByteArray SidOfGid(uint32_t gid);
const QByteArray& EveryoneSid();
const QByteArray& CreatorOwnerSid();
const QByteArray& CreatorGroupSid();
const QByteArray& AdministratorsSid();

enum class TSidKind { Other, User, Group, Everyone, CreatorOwner, CreatorGroup, Administrators };
// What a SID stands for; id is the uid or gid of User and Group.
TSidKind ClassifySid(const void* sid, uint32_t* id = nullptr);

// ---- The local account database.

// The names of a user or group id; empty when the database has none.
QString UserNameOfUid(uint32_t uid);
QString GroupNameOfGid(uint32_t gid);
bool UidOfUserName(const QString& name, uint32_t& uid);
bool GidOfGroupName(const QString& name, uint32_t& gid);

// ---- ACLs: an 8-byte header (revision, 0, size, entry count, 0) and the entries, each with a
// 4-byte header (type, flags, size), the 32-bit mask and the SID.

constexpr uint8_t ACL_REVISION = 2;
constexpr uint8_t ACCESS_ALLOWED_ACE_TYPE = 0;
constexpr uint8_t ACCESS_DENIED_ACE_TYPE = 1;
constexpr uint8_t OBJECT_INHERIT_ACE = 0x1;
constexpr uint8_t CONTAINER_INHERIT_ACE = 0x2;
constexpr uint8_t NO_PROPAGATE_INHERIT_ACE = 0x4;
constexpr uint8_t INHERIT_ONLY_ACE = 0x8;
constexpr uint8_t INHERITED_ACE = 0x10;
constexpr uint8_t VALID_INHERIT_FLAGS = 0x1F;
// GENERIC_READ, GENERIC_WRITE and GENERIC_ALL come with the file API.
constexpr uint32_t GENERIC_EXECUTE = 0x20000000;
constexpr uint32_t MAXDWORD_ACL_SIZE = 65535;

#pragma pack(push, 1)
struct TAclHeader {
    uint8_t AclRevision;
    uint8_t Sbz1;
    uint16_t AclSize;
    uint16_t AceCount;
    uint16_t Sbz2;
};
struct TAceHeader {
    uint8_t AceType;
    uint8_t AceFlags;
    uint16_t AceSize;
};
struct TAccessAce {
    TAceHeader Header;
    uint32_t Mask;
    uint32_t SidStart;
};
#pragma pack(pop)

// An empty ACL in a block of size bytes (at least 8, at most 65535, a multiple of 4).
bool InitializeAcl(void* acl, uint32_t size, uint8_t revision);
// Inserts the entries of aceList (length bytes of whole entries) before entry startIndex
// (0xFFFFFFFF or the count: at the end). 0, 122 when the block has no room, 87 for a malformed
// ACL or entry list or an index past the end.
uint32_t AddAce(void* acl, uint8_t revision, uint32_t startIndex, const void* aceList, uint32_t length);
// The entry at index, or false.
bool GetAce(const void* acl, uint32_t index, void** ace);
bool DeleteAce(void* acl, uint32_t index);
// The entry count and the bytes the header and entries use (0 for nullptr or a malformed ACL).
uint32_t AclEntryCount(const void* acl);
uint32_t AclBytesInUse(const void* acl);
// The SID of an allow or deny entry; nullptr for other types.
void* AceSid(const void* ace);
// An allow or deny entry of 8 + SID length bytes.
QByteArray MakeAccessAce(uint8_t type, uint8_t flags, uint32_t mask, const QByteArray& sid);
// An ACL that holds exactly these entries.
QByteArray BuildAcl(const QList<QByteArray>& aces);
// The rwx bits (4, 2, 1) a mask grants, generic rights included.
uint32_t MaskToRwx(uint32_t mask);

// ---- Explicit-access entries: an ACL's entries as (permissions, mode, inheritance, trustee).

constexpr uint32_t GRANT_ACCESS = 1;
constexpr uint32_t SET_ACCESS = 2;
constexpr uint32_t DENY_ACCESS = 3;
constexpr uint32_t TRUSTEE_IS_SID = 0;
constexpr uint32_t TRUSTEE_IS_NAME = 1;

struct TExplicitAccess {
    uint32_t Permissions = 0;
    uint32_t Mode = GRANT_ACCESS;
    uint32_t Inheritance = 0;
    uint32_t TrusteeForm = TRUSTEE_IS_SID;
    QByteArray TrusteeSid;
    QString TrusteeName;
};
// One entry per allow or deny entry of the ACL, in order. 0, or 1337 for a malformed ACL.
uint32_t GetExplicitEntriesFromAcl(const void* acl, QList<TExplicitAccess>& entries);
// A new ACL: the entries of oldAcl (may be nullptr), where entry sets (SET_ACCESS) or adds the
// access of its trustee: with SET_ACCESS the trustee's explicit entries go; the new allow entry
// follows the deny entries. 0, or 87.
uint32_t SetEntriesInAcl(const TExplicitAccess& entry, const void* oldAcl, QByteArray& newAcl);

// ---- Self-relative security descriptors: revision, 0, control, then the offsets of owner,
// group, SACL and DACL (0 = absent), then those parts.

constexpr uint16_t SE_DACL_PRESENT = 0x0004;
constexpr uint16_t SE_SACL_PRESENT = 0x0010;
constexpr uint16_t SE_DACL_PROTECTED = 0x1000;
constexpr uint16_t SE_SACL_PROTECTED = 0x2000;
constexpr uint16_t SE_SELF_RELATIVE = 0x8000;
constexpr uint32_t SECURITY_DESCRIPTOR_HEADER = 20;

// Any part may be nullptr (an ACL part then is absent and its PRESENT bit cleared).
QByteArray MakeSelfRelativeDescriptor(uint16_t control, const void* owner, const void* group, const void* dacl,
                                      const void* sacl);
struct TDescriptorView {
    uint8_t Revision = 0;
    uint16_t Control = 0;
    const uint8_t* Owner = nullptr;
    const uint8_t* Group = nullptr;
    const uint8_t* Dacl = nullptr;
    const uint8_t* Sacl = nullptr;
};
// The parts of a self-relative descriptor of length bytes; false when an offset or part lies
// outside it.
bool ParseSelfRelativeDescriptor(const void* descriptor, uint32_t length, TDescriptorView& view);
