// The security of one file or folder: its owner, its primary group, its permissions (DACL) and
// its audit list (SACL), held between a read and a later write, compared between two items and
// written out to the run log.
//
// The parts live in the image of platform/security_image.h (SIDs, ACLs of allow and deny entries,
// a self-relative descriptor) over uid, gid and POSIX ACLs; see that header for what maps to what.
// There is no audit list on Linux: the SACL part is accepted and recorded in Parts but carries
// nothing, and writing it changes nothing.
//
// Failure contract: nothing raises, except "not RevertWowRedirection" when the redirection switch
// cannot be put back. A read or write that fails leaves the Windows error code in LastError and
// returns false; failures are written to the thread's run log while one is open.
#pragma once

#include "platform/posix_acl.h"
#include "platform/security_image.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>

// Program-wide: write the detail lines of the security code (listings, comparisons, lookups).
extern std::atomic<bool> LogSecurityDetails;

// The security of one item. Owner, Group, DACL and SACL point into Descriptor, or to blocks of
// their own (malloc) when the matching ...Owned flag is set; all are released by Done and by the
// destructor. Copies are deep.
struct ZQFileSecurityObject {
    uint8_t* Owner = nullptr;
    uint8_t* Group = nullptr;
    // nullptr for a NULL DACL or when not loaded.
    uint8_t* DACL = nullptr;
    uint8_t* SACL = nullptr;
    // Self-relative copy of the item's descriptor; nullptr when nothing is loaded.
    uint8_t* Descriptor = nullptr;
    // SE_DACL_PROTECTED: the DACL does not inherit; SE_SACL_PROTECTED likewise.
    uint16_t Control = 0;
    bool OwnerOwned = false;
    bool GroupOwned = false;
    bool DACLOwned = false;
    uint32_t DescriptorLength = 0;
    // Windows error code of the last read or write (0 = success).
    uint32_t LastError = 0;
    // The parts loaded: 1 owner, 2 group, 4 DACL, 8 SACL; 0 = empty object.
    uint32_t Parts = 0;
    uint32_t Revision = 0;
    // The computer that holds the item; its SIDs' names are looked up there.
    QString Computer;
    // The item last read (for log lines).
    QString ItemPath;
    // The DACL must be checked again after it was written (DoubleCheckAfterWrite).
    bool DoubleCheck = false;

    ZQFileSecurityObject() = default;
    ~ZQFileSecurityObject();
    ZQFileSecurityObject(const ZQFileSecurityObject& other);
    ZQFileSecurityObject& operator=(const ZQFileSecurityObject& other);

    // Everything empty without releasing anything (the blocks must have been released).
    void Init();
    // Releases the descriptor and every block of its own, then Init.
    void Done();
    bool IsEmpty() const { return Parts == 0; }

    // Owner, group, DACL and SACL; when that cannot be read, owner, group and DACL, logging the
    // failure.
    bool ReadFromItem(const QString& path);
    // The object must be empty. On success Parts is the requested set; on failure the object
    // stays empty. Result: LastError = 0.
    bool ReadFromItemWithInfo(const QString& path, uint32_t parts, bool LogFailure);
    // Writes the loaded parts that parts selects, taking ownership when access is refused and
    // writing part by part as the last resort. False when anything asked for was not written;
    // LastError then holds the first failure.
    bool WriteToItem(const QString& path, uint32_t parts);
    // Deletes the allow and deny entries of mask 0 from the DACL, logging their number.
    void RemoveInvalidDaclEntries();
};

// ---- Pairs of objects (A usually the source item, B the destination item).

bool CompareItemOwners(const ZQFileSecurityObject& A, const ZQFileSecurityObject& B);
bool CompareItemGroups(const ZQFileSecurityObject& A, const ZQFileSecurityObject& B);
bool CompareItemACLs(const ZQFileSecurityObject& A, const ZQFileSecurityObject& B, bool CompareInheritance);
// For self-relative descriptors held elsewhere (share permissions); an empty one compares equal.
bool CompareDescriptorDACLs(const QByteArray& DA, const QByteArray& DB, const QString& name,
                            bool CompareInheritance);
bool CompareACLs(const void* X, const void* Y, const QString& name, bool CompareInheritance);

// ---- Taking ownership for the Administrators group (root): owner root, and the existing DACL
// (or none) with a full-access entry for Administrators. False for a root folder, for a path in
// failedList, or when either write fails.
bool GrantAdminAccessTemporarily(const QString& path, QStringList* failedList, const void* existingDacl);

// ---- Texts and the run log.

// Domain + "\" + name + "  (valid=" + 1 or 0 + [", length=" + bytes] + ")".
QString SidToText(const void* sid, const QString& computer);
// "ALLOW "/"DENY " + the SID text, or "UNKNOWN ACE TYPE " + type; then mask and flags in hex.
QString AceToText(const void* ace);
// Detail lines: the entries of acl under heading.
void LogACLListing(const void* acl, const QString& computer, const QString& heading);
// Detail lines: the item's DACL read afresh and listed under heading.
void LogItemSecurity(const QString& path, const QString& heading);
// One line to the thread's run log when one is open.
void SecurityLogLine(const QString& line);

// ---- Lower-level routines.

// LookupAccountSid here and then on computer; both empty when neither knows the SID.
void LookupSidNames(const void* sid, const QString& computer, QString& name, QString& domain);
// 0 when the ACL cannot be read (the thread's last OS error then says why).
uint32_t AceCount(const void* acl);
bool SameAce(const void* a, const void* b);
// The number of allow and deny entries of mask 0 deleted.
int RemoveEmptyACEs(void* acl);
// Entries of written found more than once in reread: all but the last copy go. True when any did.
bool RemoveDuplicateACEs(void* reread, const void* written);
void DoubleCheckAfterWrite(const ZQFileSecurityObject& written, const QString& path, uint32_t parts);
// The trustee's SID, or its name, of an explicit-access entry.
QString TrusteeSidOrName(const TExplicitAccess& entry);
bool ExplicitEntriesDiffer(const TExplicitAccess& a, const TExplicitAccess& b, bool CompareInheritance);

// ---- A seam for tests: every security write passes through it first. A hook that returns a
// code other than 0 makes that write fail with it without touching the item.
enum class TSecurityWriteStage { Write, Grant, Restore };
using TSecurityWriteHook = std::function<uint32_t(const QString& path, uint32_t information, TSecurityWriteStage)>;
void SetSecurityWriteHook(TSecurityWriteHook hook);

// The permission bits of Source given to Dest, as cp gives them: read, write and execute of the
// owner, the group and others always; setuid, setgid and sticky only with WithSpecialBits (for a
// copy that carries the owner too, after it: a change of owner clears them). With DeferredMode, a
// folder whose bits would keep this process from writing into it gets them with the owner's
// rwx added, and *DeferredMode holds the bits it must get once its content is written (0 when
// nothing is deferred). False, with the Windows error as last OS error, when either item cannot be
// read or changed; a symbolic link has no bits and is left alone.
bool CarryPermissionBits(const QString& Source, const QString& Dest, bool WithSpecialBits,
                         uint32_t* DeferredMode = nullptr);
