/*
 * Loads an item's security descriptor into memory, compares two such copies and writes one back to
 * an item, logging to the run log along the way. ReadFromItem fills a ZQFileSecurityObject whose
 * part pointers lead into one malloc block, and WriteToItem takes those pointers and the Control
 * flags through setNamedSecurity. A refused write climbs a ladder: UNC path, temporary grant to
 * Administrators, then one part at a time, with a restore if that still fails. The comparisons
 * return true for "no difference found", which includes parts that could not be compared. The
 * installed write hook, the run log state and the last OS error are shared outside the objects.
 */
#include "filesystem/file_security.h"

#include "filesystem/account_lookup.h"
#include "foundation/long_path.h"
#include "foundation/network_paths.h"
#include "foundation/path_utils.h"
#include "foundation/protocol_log.h"
#include "foundation/text_file.h"
#include "foundation/wow64.h"
#include "platform/capabilities.h"
#include "platform/file_api.h"
#include "platform/os_error.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

std::atomic<bool> LogSecurityDetails{false};

namespace {

// WriteToItem also masks its parts argument with this set, so any other bit a caller passes is
// dropped.
constexpr uint32_t kAllParts = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                               DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION;

// Guards gHook, which is replaced by SetSecurityWriteHook and copied by setNamedSecurity.
std::mutex gHookLock;
TSecurityWriteHook gHook;

bool runLogAttached() { return ThreadRunLogFile && RunLogOpen; }

// The caller builds the text even when details are off, so the costlier listings test
// LogSecurityDetails themselves first.
void detailLine(const QString& line) {
    if (LogSecurityDetails) SecurityLogLine(line);
}

QString dashes() { return QString(65, u'-'); }
QString hex8(uint32_t v) { return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper(); }
QString trueFalse(bool v) { return v ? QStringLiteral("TRUE") : QStringLiteral("FALSE"); }
QString osMessage(uint32_t code) { return WindowsErrorText(int(code)); }

// An ACL header holds its total size as 16 bits at offset 2; memcpy reads it without needing an
// aligned address.
uint32_t aclSize(const void* acl) {
    uint16_t size;
    std::memcpy(&size, static_cast<const uint8_t*>(acl) + 2, 2);
    return size;
}

// Uses malloc because Done releases blocks with free. The caller owns the result, which is nullptr
// when memory runs out.
uint8_t* duplicate(const void* block, uint32_t size) {
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(size));
    if (copy) std::memcpy(copy, block, size);
    return copy;
}

// Switches the redirection off around a call when the thread asks for it.
class RedirectionScope {
public:
    RedirectionScope() {
        // active_ becomes true only when the switch succeeded, so the destructor never reverts
        // something that was not changed.
        if (Wow64RedirectionOff) active_ = DisableWow64Redirection(old_);
    }
    // Destructors are noexcept by default, and a throw from one would then end the program;
    // noexcept(false) lets the failed revert reach the caller.
    ~RedirectionScope() noexcept(false) {
        if (active_ && !RevertWow64Redirection(old_)) throw std::runtime_error("not RevertWowRedirection");
    }

private:
    bool active_ = false;
    void* old_ = nullptr;
};

// Every security write goes through here, so that the seam sees it.
uint32_t setNamedSecurity(const QString& path, uint32_t information, const void* owner, const void* group,
                          const void* dacl, TSecurityWriteStage stage) {
    // The hook is copied under the lock and called after its release, so a hook may itself call
    // SetSecurityWriteHook without deadlocking. A call already under way can still run a hook that
    // has just been replaced.
    TSecurityWriteHook hook;
    {
        std::lock_guard<std::mutex> lock(gHookLock);
        hook = gHook;
    }
    if (hook) {
        if (const uint32_t code = hook(path, information, stage)) {
            SetLastOSError(int(code));
            return code;
        }
    }
    // The function takes no SACL pointer. The SACL bit stays in information for the call below,
    // and this line records that no audit list goes with it.
    if (information & SACL_SECURITY_INFORMATION)
        detailLine(QStringLiteral("No audit list written to ") + path + QStringLiteral(": this system keeps none"));
    RedirectionScope redirection;
    // The long-path prefix is added here, so callers pass the plain path and the hook and the log
    // lines see it that way.
    return WriteItemSecurity(AddLongPathPrefix(path), information, owner, group, dacl);
}

// These codes send WriteToItem on to its next fallback. Any other code, 0 included, ends its loop
// at once.
bool refusedCode(uint32_t code) { return code == 1314 || code == 1307 || code == 5; }

// Turns the stored Control flags into the request bits that tell a write whether the ACL is
// protected from inheritance. Each selected ACL part gets exactly one of its two bits: owner plus
// DACL with SE_DACL_PROTECTED set gives PROTECTED_DACL_SECURITY_INFORMATION alone, and owner by
// itself gives 0.
uint32_t protectionBits(uint32_t parts, uint16_t control) {
    uint32_t bits = 0;
    if (parts & DACL_SECURITY_INFORMATION)
        bits |= (control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION;
    if (parts & SACL_SECURITY_INFORMATION)
        bits |= (control & SE_SACL_PROTECTED) ? PROTECTED_SACL_SECURITY_INFORMATION : UNPROTECTED_SACL_SECURITY_INFORMATION;
    return bits;
}

// Numbers are decimal: permissions 2032127, mode 1 and inheritance 3 give "2032127/1/3 for " and
// the trustee.
QString entryText(const TExplicitAccess& e) {
    return QString::number(e.Permissions) + u'/' + QString::number(e.Mode) + u'/' + QString::number(e.Inheritance) +
           QStringLiteral(" for ") + TrusteeSidOrName(e);
}

}  // namespace

// An empty function switches the seam off, because setNamedSecurity tests the hook before calling
// it.
void SetSecurityWriteHook(TSecurityWriteHook hook) {
    std::lock_guard<std::mutex> lock(gHookLock);
    gHook = std::move(hook);
}

void SecurityLogLine(const QString& line) {
    if (!runLogAttached()) return;
    ThreadRunLogFile->Writeln(QStringView(line));
    // A failed write marks the log closed, so later lines are dropped at the check above instead
    // of failing one by one. CompareACLs also reads this state to decide how far to go.
    if (IOResult() != 0) RunLogOpen = false;
}

// ---- The object.

ZQFileSecurityObject::~ZQFileSecurityObject() { Done(); }

// The default member initialisers have already set every pointer to nullptr and every flag to
// false, so the Done inside the assignment finds nothing to free.
ZQFileSecurityObject::ZQFileSecurityObject(const ZQFileSecurityObject& other) { *this = other; }

ZQFileSecurityObject& ZQFileSecurityObject::operator=(const ZQFileSecurityObject& other) {
    // Without this test, Done would free the very blocks that are about to be copied.
    if (this == &other) return *this;
    Done();
    Control = other.Control;
    DescriptorLength = other.DescriptorLength;
    LastError = other.LastError;
    Parts = other.Parts;
    Revision = other.Revision;
    Computer = other.Computer;
    ItemPath = other.ItemPath;
    DoubleCheck = other.DoubleCheck;
    if (other.Descriptor) Descriptor = duplicate(other.Descriptor, other.DescriptorLength);
    // An owned block gets a copy of its own, while a pointer into the other descriptor becomes the
    // same offset in the new one: a SID at other.Descriptor + 20 ends up at Descriptor + 20.
    // Descriptor must therefore be duplicated before this runs.
    auto rebase = [&](const uint8_t* p, bool owned, uint32_t size) -> uint8_t* {
        if (!p) return nullptr;
        if (owned) return duplicate(p, size);
        return Descriptor + (p - other.Descriptor);
    };
    Owner = rebase(other.Owner, other.OwnerOwned, GetLengthSid(other.Owner));
    Group = rebase(other.Group, other.GroupOwned, GetLengthSid(other.Group));
    DACL = rebase(other.DACL, other.DACLOwned, other.DACL ? aclSize(other.DACL) : 0);
    // The SACL has no owned flag; it always lies inside Descriptor, and Done accordingly never
    // frees it separately.
    SACL = rebase(other.SACL, false, 0);
    OwnerOwned = other.OwnerOwned;
    GroupOwned = other.GroupOwned;
    DACLOwned = other.DACLOwned;
    return *this;
}

void ZQFileSecurityObject::Init() {
    Owner = Group = DACL = SACL = Descriptor = nullptr;
    Control = 0;
    OwnerOwned = GroupOwned = DACLOwned = false;
    DescriptorLength = 0;
    LastError = 0;
    Parts = 0;
    Revision = 0;
    Computer.clear();
    ItemPath.clear();
    DoubleCheck = false;
}

void ZQFileSecurityObject::Done() {
    std::free(Descriptor);
    // A part without its flag points into Descriptor and must not be freed by itself. The flags
    // have to be read before Init clears them.
    if (DACLOwned) std::free(DACL);
    if (OwnerOwned) std::free(Owner);
    if (GroupOwned) std::free(Group);
    Init();
}

bool ZQFileSecurityObject::ReadFromItem(const QString& path) {
    // The first try is silent because failing on the SACL alone is tolerated. Parts tells the
    // caller which read succeeded: 15 with the SACL, 7 (1 + 2 + 4) without it.
    if (ReadFromItemWithInfo(path, kAllParts, false)) return true;
    return ReadFromItemWithInfo(path, kAllParts & ~SACL_SECURITY_INFORMATION, true);
}

bool ZQFileSecurityObject::ReadFromItemWithInfo(const QString& path, uint32_t parts, bool LogFailure) {
    ItemPath = path;
    Parts = 0;
    // The pointers are dropped without being freed, so blocks still held by a loaded object would
    // leak here; call Done first when reusing one.
    Owner = Group = DACL = SACL = Descriptor = nullptr;
    OwnerOwned = GroupOwned = DACLOwned = false;
    DescriptorLength = 0;
    QByteArray descriptor;
    {
        RedirectionScope redirection;
        LastError = ReadItemSecurity(AddLongPathPrefix(path), parts, descriptor);
    }
    TDescriptorView view;
    // The read itself succeeded, so a code has to be supplied for bytes that do not parse;
    // otherwise LastError would stay 0 and report success.
    if (LastError == 0 && !ParseSelfRelativeDescriptor(descriptor.constData(), uint32_t(descriptor.size()), view))
        LastError = oserr::InvalidSid;
    if (LastError == 0) {
        Parts = parts;
        Control = view.Control;
        Revision = view.Revision;
        DescriptorLength = uint32_t(descriptor.size());
        Descriptor = duplicate(descriptor.constData(), DescriptorLength);
        const uint8_t* base = reinterpret_cast<const uint8_t*>(descriptor.constData());
        // The view points into the local byte array, which is gone after return, so each pointer
        // is moved to the same offset in the malloc copy. A part that was not requested becomes
        // nullptr even if the descriptor contains it.
        auto rebase = [&](const uint8_t* p, uint32_t part) -> uint8_t* {
            return p && (parts & part) ? Descriptor + (p - base) : nullptr;
        };
        Owner = rebase(view.Owner, OWNER_SECURITY_INFORMATION);
        Group = rebase(view.Group, GROUP_SECURITY_INFORMATION);
        DACL = rebase(view.Dacl, DACL_SECURITY_INFORMATION);
        SACL = rebase(view.Sacl, SACL_SECURITY_INFORMATION);
    } else if (LogFailure) {
        SecurityLogLine(QStringLiteral("Unable to read security information for item ") + path +
                        QStringLiteral("\r\nError Code = ") + QString::number(LastError) +
                        QStringLiteral(" Message = ") + osMessage(LastError));
    }
    Computer = GetComputerNameOfPath(path);
    // Cleaning straight after the read means that comparisons and later writes already work on the
    // list without empty entries.
    if (LastError == 0 && DACL && (Parts & DACL_SECURITY_INFORMATION)) RemoveInvalidDaclEntries();
    return LastError == 0;
}

void ZQFileSecurityObject::RemoveInvalidDaclEntries() {
    const int removed = RemoveEmptyACEs(DACL);
    if (removed > 0)
        SecurityLogLine(QStringLiteral("Number of invalid entries removed from ACL: ") + QString::number(removed));
}

bool ZQFileSecurityObject::WriteToItem(const QString& path, uint32_t parts) {
    if (!Descriptor) {
        SecurityLogLine(QStringLiteral("ERROR writing security to ") + path +
                        QStringLiteral("\r\nNo security descriptor loaded."));
        return false;
    }
    QString target = path;
    bool granted = false;
    // What the item held before ownership was taken, so that a write that fails afterwards does
    // not leave it owned by root with a single entry.
    ZQFileSecurityObject beforeGrant;
    bool haveBeforeGrant = false;
    uint32_t written = 0;
    bool partByPart = false;
    // Runs at most twice. A refusal in the first round leads to the grant and a second try; a
    // refusal in the second round finds granted set and falls through to writing part by part.
    for (;;) {
        if (LogSecurityDetails) LogACLListing(DACL, Computer, QStringLiteral("Trying to write security to ") + target);
        if ((parts & kAllParts) == 0) return true;
        const uint32_t information = (parts & kAllParts) | protectionBits(parts, Control);
        LastError = setNamedSecurity(target, information, Owner, Group, DACL, TSecurityWriteStage::Write);
        detailLine(QStringLiteral("Wrote security to ") + target +
                   (LastError ? QStringLiteral(": ") + QString::number(LastError) + u' ' + osMessage(LastError)
                              : QString()));
        QString unc;
        // Only a path such as C:\x has a colon at index 1, so a target already turned into a UNC
        // path is not converted again. The changed target is kept for the grant, the single parts,
        // the restore and the log.
        if (refusedCode(LastError) && target.size() > 1 && target[1] == u':' && DrivePathToUNC(target, unc, true)) {
            target = unc;
            LastError = setNamedSecurity(target, information, Owner, Group, DACL, TSecurityWriteStage::Write);
        }
        // Success and failures that a grant would not cure both leave here; in the second case
        // written stays 0, so a restore covers everything the grant changed.
        if (!refusedCode(LastError)) {
            if (LastError == 0) written = parts & kAllParts;
            break;
        }
        if (granted) {
            partByPart = true;
            break;
        }
        // Must come before the grant, which overwrites the owner and the DACL. If this read fails
        // the grant still goes ahead, but there is nothing to restore from later.
        haveBeforeGrant = beforeGrant.ReadFromItemWithInfo(
            target, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, false);
        // No existing DACL is passed, so the item temporarily holds a list with the Administrators
        // entry alone.
        if (!GrantAdminAccessTemporarily(target, nullptr, nullptr)) {
            partByPart = true;
            break;
        }
        granted = true;
    }

    if (partByPart) {
        struct TPart {
            uint32_t Bit;
            const char* Name;
        };
        // The order matters: the owner goes last, so the other parts are written while the item
        // still has the owner it had when this step began.
        static const TPart kParts[] = {{DACL_SECURITY_INFORMATION, "DACL"},
                                       {SACL_SECURITY_INFORMATION, "SACL"},
                                       {GROUP_SECURITY_INFORMATION, "group setting"},
                                       {OWNER_SECURITY_INFORMATION, "owner setting"}};
        uint32_t firstFailure = 0;
        for (const TPart& part : kParts) {
            if (!(parts & part.Bit)) continue;
            // The protection bits are worked out for this one part, so the group and owner writes
            // carry none.
            const uint32_t code = setNamedSecurity(target, part.Bit | protectionBits(part.Bit, Control), Owner, Group,
                                                   DACL, TSecurityWriteStage::Write);
            const QString name = QString::fromLatin1(part.Name);
            if (code == 0) {
                written |= part.Bit;
                SecurityLogLine(QStringLiteral("Wrote ") + name + QStringLiteral(" to ") + target);
            } else {
                // Later failures are only logged. If the DACL fails with 5 and the owner then
                // fails with 1307, LastError becomes 5; if every selected part succeeds, it
                // becomes 0 and the whole write counts as done.
                if (firstFailure == 0) firstFailure = code;
                SecurityLogLine(QStringLiteral("Could not write ") + name + QStringLiteral(" to ") + target +
                                QStringLiteral(": ") + osMessage(code));
            }
        }
        LastError = firstFailure;
    }

    if (LastError != 0 && granted && haveBeforeGrant) {
        // Taking ownership changed the owner and the DACL; what no later write set goes back.
        const uint32_t restore = (OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION) & ~written;
        // With the DACL written (4) and the owner refused, (1 | 4) & ~4 leaves 1, so only the
        // owner goes back. The group is left out because the grant does not touch it. The code of
        // the restore is logged but does not replace LastError.
        if (restore) {
            const uint32_t code = setNamedSecurity(target, restore | protectionBits(restore, beforeGrant.Control),
                                                   beforeGrant.Owner, beforeGrant.Group, beforeGrant.DACL,
                                                   TSecurityWriteStage::Restore);
            SecurityLogLine((code == 0 ? QStringLiteral("Restored the previous security of ")
                                       : QStringLiteral("Could not restore the previous security of ")) +
                            target + (code == 0 ? QString() : QStringLiteral(": ") + osMessage(code)));
        }
    }

    const bool ok = LastError == 0;
    if (!ok) {
        SecurityLogLine(QStringLiteral("ERROR writing security to ") + target + QStringLiteral("\r\nError Number ") +
                        QString::number(LastError) + QStringLiteral(" Message = ") + osMessage(LastError));
        return false;
    }
    if (LogSecurityDetails) LogItemSecurity(target, QStringLiteral("Wrote security settings to ") + target);
    // This can lead to a second WriteToItem, but on a freshly read object whose DoubleCheck is
    // false, so it does not repeat itself.
    if (DoubleCheck && DACL && (written & DACL_SECURITY_INFORMATION)) DoubleCheckAfterWrite(*this, target, parts);
    return true;
}

// ---- Comparisons.

bool CompareItemOwners(const ZQFileSecurityObject& A, const ZQFileSecurityObject& B) {
    // An owner that was not loaded on either side gives no ground for a difference, so the pair
    // counts as equal.
    if (!(A.Parts & OWNER_SECURITY_INFORMATION) || !(B.Parts & OWNER_SECURITY_INFORMATION)) return true;
    const bool same = EqualSid(A.Owner, B.Owner);
    if (LogSecurityDetails)
        SecurityLogLine(QStringLiteral("Owner comparison for ") + A.ItemPath + QStringLiteral(":\r\n") +
                        SidToText(A.Owner, A.Computer) + QStringLiteral(" / ") + SidToText(B.Owner, B.Computer) +
                        QStringLiteral(" = ") + trueFalse(same) + QStringLiteral("\r\n"));
    return same;
}

bool CompareItemGroups(const ZQFileSecurityObject& A, const ZQFileSecurityObject& B) {
    // As with owners, a group missing on either side counts as equal.
    if (!(A.Parts & GROUP_SECURITY_INFORMATION) || !(B.Parts & GROUP_SECURITY_INFORMATION)) return true;
    const bool same = EqualSid(A.Group, B.Group);
    if (LogSecurityDetails)
        SecurityLogLine(QStringLiteral("Group comparison for ") + A.ItemPath + QStringLiteral(":\r\n") +
                        SidToText(A.Group, A.Computer) + QStringLiteral(" / ") + SidToText(B.Group, B.Computer) +
                        QStringLiteral(" = ") + trueFalse(same) + QStringLiteral("\r\n"));
    return same;
}

bool CompareItemACLs(const ZQFileSecurityObject& A, const ZQFileSecurityObject& B, bool CompareInheritance) {
    bool d = true;
    if ((A.Parts & DACL_SECURITY_INFORMATION) && (B.Parts & DACL_SECURITY_INFORMATION))
        d = CompareACLs(A.DACL, B.DACL, A.ItemPath, CompareInheritance);
    bool protection = true;
    // Tests the single SE_DACL_PROTECTED bit, although the log shows the whole Control value. It
    // applies even when CompareInheritance is false, and is skipped once the DACLs are known to
    // differ, since the result is false anyway.
    if (d && (A.Control & SE_DACL_PROTECTED) != (B.Control & SE_DACL_PROTECTED)) {
        protection = false;
        SecurityLogLine(QStringLiteral("Inheritance different for ") + A.ItemPath + QStringLiteral(":\r\n") +
                        hex8(A.Control) + QStringLiteral("<>") + hex8(B.Control) + QStringLiteral("\r\n"));
    }
    bool s = true;
    if ((A.Parts & SACL_SECURITY_INFORMATION) && (B.Parts & SACL_SECURITY_INFORMATION))
        s = CompareACLs(A.SACL, B.SACL, A.ItemPath, CompareInheritance);
    const bool result = d && protection && s;
    if (LogSecurityDetails) {
        SecurityLogLine((result ? QStringLiteral("ACLs identical for ") : QStringLiteral("ACLs different for ")) +
                        A.ItemPath);
        LogACLListing(A.DACL, A.Computer, QStringLiteral("ACL A"));
        LogACLListing(B.DACL, B.Computer, QStringLiteral("ACL B"));
    }
    return result;
}

bool CompareDescriptorDACLs(const QByteArray& DA, const QByteArray& DB, const QString& name,
                            bool CompareInheritance) {
    if (DA.isEmpty() || DB.isEmpty()) return true;
    TDescriptorView a, b;
    // Descriptors that do not parse count as equal too, so true means that no difference could be
    // shown, not that both were read.
    if (!ParseSelfRelativeDescriptor(DA.constData(), uint32_t(DA.size()), a) ||
        !ParseSelfRelativeDescriptor(DB.constData(), uint32_t(DB.size()), b))
        return true;
    return CompareACLs(a.Dacl, b.Dacl, name, CompareInheritance);
}

QString TrusteeSidOrName(const TExplicitAccess& entry) {
    if (entry.TrusteeForm == TRUSTEE_IS_SID) return SidToText(entry.TrusteeSid.constData(), QString());
    return entry.TrusteeName;
}

bool ExplicitEntriesDiffer(const TExplicitAccess& a, const TExplicitAccess& b, bool CompareInheritance) {
    if (a.Permissions != b.Permissions || a.Mode != b.Mode) return true;
    // The XOR leaves the bits that differ, and INHERITED_ACE is then ignored, so an inherited
    // entry matches the same entry set explicitly. 0x13 against 0x03 leaves 0x10, which is masked
    // away: no difference. 0x03 against 0x02 leaves 0x01: a difference.
    return CompareInheritance && ((a.Inheritance ^ b.Inheritance) & ~uint32_t(INHERITED_ACE)) != 0;
}

bool CompareACLs(const void* X, const void* Y, const QString& name, bool CompareInheritance) {
    // A missing list on either side counts as equal, so a NULL DACL never differs from a filled
    // one here.
    if (!X || !Y) return true;
    QList<TExplicitAccess> x, y;
    // A list that cannot be read gives false, the same result as a real difference; the last OS
    // error tells them apart for X.
    if (const uint32_t code = GetExplicitEntriesFromAcl(X, x)) {
        SetLastOSError(int(code));
        return false;
    }
    if (GetExplicitEntriesFromAcl(Y, y) != 0) return false;
    // Entries are paired by position below, so the counts must match first. The same entries in
    // another order are reported as different.
    if (x.size() != y.size()) {
        SecurityLogLine(QStringLiteral("Access Control List Different for ") + name + QStringLiteral(": ") +
                        QString::number(x.size()) + QStringLiteral("<>") + QString::number(y.size()) +
                        QStringLiteral(" ACL entries.") + QStringLiteral("\r\n"));
        if (LogSecurityDetails) {
            LogACLListing(X, LastComputerName, QStringLiteral("ACL A, ") + name);
            LogACLListing(Y, LastComputerName, QStringLiteral("ACL B, ") + name);
        }
        return false;
    }
    bool same = true;
    // At most the first 1000 pairs are examined; entries beyond them do not influence the result.
    const qsizetype n = std::min<qsizetype>(x.size(), 1000);
    for (qsizetype i = 0; i < n; ++i) {
        const TExplicitAccess& a = x[i];
        const TExplicitAccess& b = y[i];
        bool trusteesDiffer;
        // Two SIDs are compared directly, without a name lookup. If either side is given by name,
        // both are turned into text and compared without regard to case.
        if (a.TrusteeForm == TRUSTEE_IS_SID && b.TrusteeForm == TRUSTEE_IS_SID)
            trusteesDiffer = !EqualSid(a.TrusteeSid.constData(), b.TrusteeSid.constData());
        else
            trusteesDiffer = TrusteeSidOrName(a).compare(TrusteeSidOrName(b), Qt::CaseInsensitive) != 0;
        if (!trusteesDiffer && !ExplicitEntriesDiffer(a, b, CompareInheritance)) continue;
        // With no log to write to, the first difference settles the answer. With one, the loop
        // goes on so that every differing pair examined is listed.
        if (!runLogAttached()) return false;
        // same is still true only at the first difference, so the heading is written once.
        if (same) SecurityLogLine(QStringLiteral("Access Control List Different for ") + name + u':');
        same = false;
        SecurityLogLine(QStringLiteral("Entry ") + QString::number(i + 1) + QStringLiteral(" A: ") + entryText(a));
        SecurityLogLine(QStringLiteral("        B: ") + entryText(b));
    }
    if (!same) SecurityLogLine(QString());
    return same;
}

// ---- Taking ownership.

bool GrantAdminAccessTemporarily(const QString& path, QStringList* failedList, const void* existingDacl) {
    if (IsRootFolder(path)) return false;
    if (failedList && failedList->contains(path)) return false;
    TExplicitAccess entry;
    entry.Permissions = GENERIC_ALL;
    // SET_ACCESS replaces what the list already holds for this trustee instead of adding to it.
    // The inheritance of 0 keeps the entry from passing to a folder's children.
    entry.Mode = SET_ACCESS;
    entry.Inheritance = 0;
    entry.TrusteeSid = AdministratorsSid();
    QByteArray newDacl;
    // The new list is built before anything is written, so a failure here leaves the item
    // untouched.
    if (SetEntriesInAcl(entry, existingDacl, newDacl) != 0) return false;
    if (LogSecurityDetails)
        LogACLListing(newDacl.constData(), QString(),
                      QStringLiteral("Temporarily adjusting permissions for ") + path + u':');
    // The owner is changed before the DACL because an item's owner may change its permissions even
    // when the present list refuses access. Nothing here puts the old state back; that is up to
    // the caller, as WriteToItem does from beforeGrant.
    const uint32_t owner = setNamedSecurity(path, OWNER_SECURITY_INFORMATION, AdministratorsSid().constData(),
                                            nullptr, nullptr, TSecurityWriteStage::Grant);
    if (owner != 0) {
        SecurityLogLine(QStringLiteral("Could not take ownership of ") + path + QStringLiteral(": error ") +
                        QString::number(owner));
        return false;
    }
    return setNamedSecurity(path, DACL_SECURITY_INFORMATION, nullptr, nullptr, newDacl.constData(),
                            TSecurityWriteStage::Grant) == 0;
}

// ---- Texts.

void LookupSidNames(const void* sid, const QString& computer, QString& name, QString& domain) {
    if (LookupAccountSidOn(QString(), sid, name, domain)) return;
    if (!LookupAccountSidOn(computer, sid, name, domain)) {
        // Cleared so that the result does not depend on what a failed lookup left in the strings.
        name.clear();
        domain.clear();
    }
}

QString SidToText(const void* sid, const QString& computer) {
    QString name, domain;
    LookupSidNames(sid, computer, name, domain);
    const bool valid = IsValidSid(sid);
    return domain + u'\\' + name + QStringLiteral("  (valid=") + (valid ? u'1' : u'0') +
           (valid ? QStringLiteral(", length=") + QString::number(GetLengthSid(sid)) : QString()) + u')';
}

QString AceToText(const void* ace) {
    const uint8_t* e = static_cast<const uint8_t*>(ace);
    QString text;
    uint32_t mask = 0;
    // In these two types, byte 0 is the type, byte 1 the flags, bytes 4 to 7 the access mask, and
    // the SID follows. Other types may be laid out differently, so their mask is not read and
    // prints as 00000000.
    if (e[0] == ACCESS_ALLOWED_ACE_TYPE || e[0] == ACCESS_DENIED_ACE_TYPE) {
        text = (e[0] == ACCESS_ALLOWED_ACE_TYPE ? QStringLiteral("ALLOW ") : QStringLiteral("DENY ")) +
               SidToText(AceSid(ace), LastComputerName);
        std::memcpy(&mask, e + 4, 4);
    } else {
        text = QStringLiteral("UNKNOWN ACE TYPE ") + QString::number(e[0]);
    }
    return text + QStringLiteral(" Access Mask: ") + hex8(mask) + QStringLiteral(" ACE Flags: ") + hex8(e[1]);
}

uint32_t AceCount(const void* acl) {
    // Clearing the error first lets callers tell two zeros apart: an empty but readable list
    // leaves 0, while one with no bytes in use sets InvalidParameter. Even an empty ACL has its
    // header in use.
    SetLastOSError(0);
    const uint32_t count = AclEntryCount(acl);
    if (count == 0 && AclBytesInUse(acl) == 0) SetLastOSError(oserr::InvalidParameter);
    return count;
}

void LogACLListing(const void* acl, const QString& computer, const QString& heading) {
    if (!LogSecurityDetails) return;
    SecurityLogLine(QStringLiteral("\r\n") + dashes() + QStringLiteral("\r\nACL Listing: ") + heading);
    if (!acl) {
        SecurityLogLine(QStringLiteral("ACL is nil.\r\n") + dashes());
        return;
    }
    const uint32_t count = AceCount(acl);
    // Relies on AceCount having reset the last OS error; another call placed between the two could
    // change what is tested here.
    if (GetLastOSError() != 0) {
        SecurityLogLine(QStringLiteral("Error ") + WindowsErrorText(GetLastOSError()) + QStringLiteral("\r\n") +
                        dashes());
        return;
    }
    try {
        for (uint32_t i = 0; i < count; ++i) {
            void* ace = nullptr;
            if (!GetAce(acl, i, &ace)) break;
            SecurityLogLine(QString::number(i) + QStringLiteral(": ") + AceToText(ace));
        }
    } catch (...) {
        SecurityLogLine(dashes() + QStringLiteral("\r\n\r\n"));
        throw;
    }
    SecurityLogLine(dashes() + QStringLiteral("\r\n\r\n"));
}

void LogItemSecurity(const QString& path, const QString& heading) {
    if (!LogSecurityDetails) return;
    ZQFileSecurityObject item;
    // The result is not needed: after a failed read DACL is nullptr and the listing says that the
    // ACL is nil.
    item.ReadFromItem(path);
    LogACLListing(item.DACL, item.Computer, heading);
}

// ---- Entry lists.

bool SameAce(const void* a, const void* b) {
    const uint8_t* x = static_cast<const uint8_t*>(a);
    const uint8_t* y = static_cast<const uint8_t*>(b);
    if (x[0] != y[0]) return false;
    // For allow and deny entries, the SID and the mask decide. The flags are ignored, so an
    // inherited and an explicit copy of one entry count as the same, which is what
    // RemoveDuplicateACEs looks for.
    if (x[0] == ACCESS_ALLOWED_ACE_TYPE || x[0] == ACCESS_DENIED_ACE_TYPE)
        return EqualSid(AceSid(a), AceSid(b)) && std::memcmp(x + 4, y + 4, 4) == 0;
    uint16_t sx, sy;
    std::memcpy(&sx, x + 2, 2);
    std::memcpy(&sy, y + 2, 2);
    // Other types must match in size and in every byte after the 4-byte header. The check for at
    // least 4 keeps sx - 4u from wrapping round to a huge length.
    return sx == sy && sx >= 4 && std::memcmp(x + 4, y + 4, sx - 4u) == 0;
}

int RemoveEmptyACEs(void* acl) {
    const uint32_t count = AceCount(acl);
    if (count == 0) return 0;
    int removed = 0;
    // Runs from the end because a deletion moves the later entries down: deleting index 2 of 5
    // shifts 3 and 4 to 2 and 3, both already checked. The signed 64-bit index lets the loop pass
    // 0 and stop at -1.
    for (int64_t i = int64_t(count) - 1; i >= 0; --i) {
        void* ace = nullptr;
        if (!GetAce(acl, uint32_t(i), &ace)) break;
        const uint8_t* e = static_cast<const uint8_t*>(ace);
        uint32_t mask;
        std::memcpy(&mask, e + 4, 4);
        // DeleteAce stands last in the condition, so it runs only for a matching entry and only
        // successful deletions are counted.
        if ((e[0] == ACCESS_ALLOWED_ACE_TYPE || e[0] == ACCESS_DENIED_ACE_TYPE) && mask == 0 &&
            DeleteAce(acl, uint32_t(i)))
            ++removed;
    }
    return removed;
}

bool RemoveDuplicateACEs(void* reread, const void* written) {
    const uint32_t rc = AceCount(reread), wc = AceCount(written);
    // Either list being empty, unreadable or longer than 1000 entries leaves reread unchanged. The
    // limit also bounds the nested loops.
    if (rc < 1 || rc > 1000 || wc < 1 || wc > 1000) return false;
    bool removed = false;
    for (uint32_t w = 0; w < wc; ++w) {
        void* want = nullptr;
        if (!GetAce(written, w, &want)) break;
        bool kept = false;
        // The count is taken again for each wanted entry because earlier rounds may have shortened
        // the list. Going backwards, the first match found is kept and the earlier ones are
        // deleted: [A, B, A] checked against A becomes [B, A].
        for (int64_t r = int64_t(AceCount(reread)) - 1; r >= 0; --r) {
            void* have = nullptr;
            if (!GetAce(reread, uint32_t(r), &have) || !SameAce(have, want)) continue;
            if (!kept) {
                kept = true;
            } else if (DeleteAce(reread, uint32_t(r))) {
                removed = true;
            }
        }
    }
    return removed;
}

void DoubleCheckAfterWrite(const ZQFileSecurityObject& written, const QString& path, uint32_t parts) {
    ZQFileSecurityObject again;
    // The item is written again only if the reread list held duplicates; otherwise this costs one
    // read.
    if (again.ReadFromItem(path) && RemoveDuplicateACEs(again.DACL, written.DACL)) again.WriteToItem(path, parts);
}

bool CarryPermissionBits(const QString& Source, const QString& Dest, bool WithSpecialBits, uint32_t* DeferredMode) {
    // Set before the first early return, so a caller finds 0 after a failure to read either item.
    if (DeferredMode) *DeferredMode = 0;
    uint32_t uid = 0, gid = 0, sourceMode = 0, destMode = 0;
    if (!fileapi::GetOwnership(Source, uid, gid, sourceMode)) return false;
    if (!fileapi::GetOwnership(Dest, uid, gid, destMode)) return false;
    // Without WithSpecialBits a source mode of 04755 is carried over as 0755.
    uint32_t want = sourceMode & (WithSpecialBits ? 07777u : 0777u);
    // A process that may write anywhere is never closed out by a folder's bits.
    static const bool writesAnywhere = HasCapability(caps::DacOverride);
    // A source folder with mode 0555 lacks owner write, so *DeferredMode becomes 0555 and the
    // folder gets 0755 for now. The caller must apply the deferred bits after filling it. Files
    // are never deferred.
    if (DeferredMode && !writesAnywhere && (want & 0700u) != 0700u &&
        (fileapi::GetAttributes(Dest) & FILE_ATTRIBUTE_DIRECTORY)) {
        *DeferredMode = want;
        want |= 0700u;
    }
    // Skips a needless change. *DeferredMode may still be set here, for example when Dest already
    // has the widened 0755, and must be applied later all the same.
    if (want == destMode) return true;
    return fileapi::SetPermissions(Dest, want);
}
