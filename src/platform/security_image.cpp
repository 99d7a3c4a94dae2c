/*
 * Builds, checks, edits and walks Windows-style SIDs, ACLs and self-relative security descriptors
 * as flat byte blocks, and maps user and group names to ids and back through the local account
 * database. Routines that walk an ACL's entries prove the block with aclSound first, and only then
 * follow the sizes stored in it. New ACLs are put together from single entries held as byte
 * arrays, and a descriptor is packed from finished SIDs and ACLs. Nothing is remembered between
 * calls except the constant SIDs, which are made on first use.
 */
#include "platform/security_image.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

// Copying with memcpy allows a read at any address, where a cast pointer would need alignment. The
// value has the machine's own byte order.
uint16_t rd16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
uint32_t rd32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void wr16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void wr32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

const uint8_t* bytesOf(const void* p) { return static_cast<const uint8_t*>(p); }

// The header of a block that claims to be an ACL is sound: revision 2 to 4, a size that holds the
// header, entries that lie inside the size, and allow and deny entries whose SID lies inside them.
bool aclSound(const void* acl) {
    // A null pointer counts as malformed, so the public routines need no null check of their own
    // before calling this.
    if (!acl) return false;
    const uint8_t* a = bytesOf(acl);
    if (a[0] < 2 || a[0] > 4) return false;
    const uint32_t size = rd16(a + 2);
    if (size < sizeof(TAclHeader)) return false;
    const uint32_t count = rd16(a + 4);
    // The size and each entry size are 16-bit values, so the 32-bit sums below cannot wrap.
    uint32_t at = sizeof(TAclHeader);
    for (uint32_t i = 0; i < count; ++i) {
        if (at + sizeof(TAceHeader) > size) return false;
        const uint32_t aceSize = rd16(a + at + 2);
        // The lower limit also keeps the walk moving: an entry of size 0 would be read again for
        // every remaining count.
        if (aceSize < sizeof(TAceHeader) || at + aceSize > size) return false;
        // An allow or deny entry's SID (after the header and the mask) must end inside the entry,
        // or reading the trustee would run past the block.
        const uint8_t type = a[at];
        if (type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_DENIED_ACE_TYPE) {
            // 8 bytes of header and mask plus the 8 fixed bytes of a SID must be there before
            // GetLengthSid may read the sub-authority count. A SID with one sub-authority is 12
            // bytes long, so its entry needs at least 20.
            if (aceSize < 8 + 8 || 8 + GetLengthSid(a + at + 8) > aceSize) return false;
        }
        at += aceSize;
    }
    return true;
}

// Offset of entry index, or of the end of the entries when index equals the count.
uint32_t aceOffset(const uint8_t* a, uint32_t index) {
    // Trusts the stored sizes, so the ACL must have passed aclSound and index must not exceed the
    // count. With entries of 20 and 24 bytes, index 0 gives 8, index 1 gives 28 and index 2, the
    // end, gives 52.
    uint32_t at = sizeof(TAclHeader);
    for (uint32_t i = 0; i < index; ++i) at += rd16(a + at + 2);
    return at;
}

QString accountText(const char* s) { return s ? QString::fromUtf8(s) : QString(); }

}  // namespace

// ---- SIDs.

uint32_t GetLengthSid(const void* sid) {
    // The count byte is taken as it stands, without the limit of 15: a count of 255 gives 1028.
    // Callers that read that far must compare the result with the room they have.
    if (!sid) return 0;
    return 8 + 4 * uint32_t(bytesOf(sid)[1]);
}

bool IsValidSid(const void* sid) {
    return sid && bytesOf(sid)[0] == SID_REVISION && bytesOf(sid)[1] <= SID_MAX_SUB_AUTHORITIES;
}

bool EqualSid(const void* a, const void* b) {
    if (!IsValidSid(a) || !IsValidSid(b)) return false;
    // Comparing the lengths first keeps memcmp from reading past the shorter SID.
    const uint32_t n = GetLengthSid(a);
    return n == GetLengthSid(b) && std::memcmp(a, b, n) == 0;
}

QByteArray MakeSid(uint64_t authority, const QList<uint32_t>& subAuthorities) {
    // More than 15 sub-authorities give an empty array, the same result that SidFromString hands
    // on for such a text.
    if (subAuthorities.size() > SID_MAX_SUB_AUTHORITIES) return {};
    QByteArray sid(int(8 + 4 * subAuthorities.size()), '\0');
    uint8_t* s = reinterpret_cast<uint8_t*>(sid.data());
    s[0] = SID_REVISION;
    s[1] = uint8_t(subAuthorities.size());
    // The authority is stored highest byte first, unlike the sub-authorities, which wr32 stores in
    // machine order. Authority 22 becomes the bytes 0 0 0 0 0 22; bits above the 48th are dropped.
    for (int i = 0; i < 6; ++i) s[2 + i] = uint8_t(authority >> (8 * (5 - i)));
    for (int i = 0; i < subAuthorities.size(); ++i) wr32(s + 8 + 4 * i, subAuthorities[i]);
    return sid;
}

QString SidToString(const void* sid) {
    if (!IsValidSid(sid)) return {};
    const uint8_t* s = bytesOf(sid);
    uint64_t authority = 0;
    for (int i = 0; i < 6; ++i) authority = (authority << 8) | s[2 + i];
    QString text = QStringLiteral("S-1-") + QString::number(authority);
    for (int i = 0; i < s[1]; ++i) text += u'-' + QString::number(rd32(s + 8 + 4 * i));
    return text;
}

QByteArray SidFromString(const QString& text) {
    const QStringList parts = text.split(u'-');
    // Three parts are enough: "S-1-5" is a SID without sub-authorities.
    if (parts.size() < 3 || parts[0].compare(u"S", Qt::CaseInsensitive) != 0 || parts[1] != u"1") return {};
    bool ok = false;
    const uint64_t authority = parts[2].toULongLong(&ok);
    // A larger authority does not fit the six bytes, and MakeSid would silently cut it.
    if (!ok || authority >= (uint64_t(1) << 48)) return {};
    QList<uint32_t> subs;
    for (int i = 3; i < parts.size(); ++i) {
        // An empty part, as in "S-1-5-", or a number above 4294967295 fails here and refuses the
        // whole text.
        const uint32_t v = parts[i].toUInt(&ok);
        if (!ok) return {};
        subs.append(v);
    }
    return MakeSid(authority, subs);
}

// The first sub-authority, 1 or 2, is what ClassifySid later reads to tell a user from a group.
// Uid 1000 gives a 16-byte SID.
QByteArray SidOfUid(uint32_t uid) { return MakeSid(22, {1, uid}); }
QByteArray SidOfGid(uint32_t gid) { return MakeSid(22, {2, gid}); }

const QByteArray& EveryoneSid() {
    // A function-local static is built once, even with several threads, and lives until the
    // program ends, so pointers from constData stay good.
    static const QByteArray sid = MakeSid(1, {0});
    return sid;
}
const QByteArray& CreatorOwnerSid() {
    static const QByteArray sid = MakeSid(3, {0});
    return sid;
}
const QByteArray& CreatorGroupSid() {
    static const QByteArray sid = MakeSid(3, {1});
    return sid;
}
const QByteArray& AdministratorsSid() {
    static const QByteArray sid = MakeSid(5, {32, 544});
    return sid;
}

TSidKind ClassifySid(const void* sid, uint32_t* id) {
    // The id is written only for an authority 22 SID with two sub-authorities. For the others,
    // Administrators included, the caller's variable keeps its old value.
    if (!IsValidSid(sid)) return TSidKind::Other;
    if (EqualSid(sid, EveryoneSid().constData())) return TSidKind::Everyone;
    if (EqualSid(sid, CreatorOwnerSid().constData())) return TSidKind::CreatorOwner;
    if (EqualSid(sid, CreatorGroupSid().constData())) return TSidKind::CreatorGroup;
    if (EqualSid(sid, AdministratorsSid().constData())) return TSidKind::Administrators;
    const uint8_t* s = bytesOf(sid);
    // Requiring two sub-authorities makes the SID 16 bytes long, which puts the reads at offsets 8
    // and 12 inside it.
    const bool unixAuthority = s[1] == 2 && s[2] == 0 && s[3] == 0 && s[4] == 0 && s[5] == 0 && s[6] == 0 && s[7] == 22;
    if (!unixAuthority) return TSidKind::Other;
    const uint32_t kind = rd32(s + 8);
    if (id) *id = rd32(s + 12);
    if (kind == 1) return TSidKind::User;
    if (kind == 2) return TSidKind::Group;
    return TSidKind::Other;
}

// ---- Accounts.

QString UserNameOfUid(uint32_t uid) {
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* found = nullptr;
    // A return of 0 with found still null means that the id has no entry, so both must be tested.
    // The name lies in buffer and has to be copied into the QString before buffer goes out of
    // scope.
    if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
    return accountText(found->pw_name);
}

QString GroupNameOfGid(uint32_t gid) {
    // A group record brings its member list into the same buffer, hence more room than for a user.
    // A record that still does not fit gives an empty name.
    std::vector<char> buffer(65536);
    group gr{};
    group* found = nullptr;
    if (getgrgid_r(gid, &gr, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
    return accountText(found->gr_name);
}

bool UidOfUserName(const QString& name, uint32_t& uid) {
    if (name.isEmpty()) return false;
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* found = nullptr;
    // The temporary UTF-8 array lives until the full condition has been evaluated, so its pointer
    // holds for the whole call. On failure uid is left as it was.
    if (getpwnam_r(name.toUtf8().constData(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
    uid = found->pw_uid;
    return true;
}

bool GidOfGroupName(const QString& name, uint32_t& gid) {
    if (name.isEmpty()) return false;
    std::vector<char> buffer(65536);
    group gr{};
    group* found = nullptr;
    if (getgrnam_r(name.toUtf8().constData(), &gr, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
    gid = found->gr_gid;
    return true;
}

// ---- ACLs.

bool InitializeAcl(void* acl, uint32_t size, uint8_t revision) {
    // The size must fit the header's 16-bit field; with the multiple of 4 the largest usable block
    // is 65532 bytes.
    if (!acl || size < sizeof(TAclHeader) || size > MAXDWORD_ACL_SIZE || size % 4 != 0) return false;
    if (revision < 2 || revision > 4) return false;
    uint8_t* a = static_cast<uint8_t*>(acl);
    // Only the header is cleared; whatever lies behind it in the block stays.
    std::memset(a, 0, sizeof(TAclHeader));
    a[0] = revision;
    wr16(a + 2, uint16_t(size));
    return true;
}

uint32_t AddAce(void* acl, uint8_t revision, uint32_t startIndex, const void* aceList, uint32_t length) {
    if (!aclSound(acl) || (!aceList && length > 0) || revision < 2) return 87;
    uint8_t* a = static_cast<uint8_t*>(acl);
    // Count the entries of the list; it must be made of whole entries.
    uint32_t added = 0;
    for (uint32_t at = 0; at < length; ++added) {
        if (at + sizeof(TAceHeader) > length) return 87;
        const uint32_t size = rd16(bytesOf(aceList) + at + 2);
        if (size < sizeof(TAceHeader) || at + size > length) return 87;
        at += size;
    }
    const uint32_t count = rd16(a + 4);
    // Both 0xFFFFFFFF and an index beyond the count append at the end.
    if (startIndex == 0xFFFFFFFF || startIndex > count) startIndex = count;
    if (count + added > 0xFFFF) return 87;
    const uint32_t used = AclBytesInUse(acl);
    // Checks for room come before the first byte is moved, so a refused call leaves the ACL as it
    // was.
    if (used + length > rd16(a + 2)) return 122;
    const uint32_t at = aceOffset(a, startIndex);
    // The tail moves up first to open a gap, and memmove is needed because the ranges may overlap.
    // With 48 bytes in use, inserting 20 at offset 28 moves bytes 28 to 47 to offset 48.
    std::memmove(a + at + length, a + at, used - at);
    std::memcpy(a + at, aceList, length);
    wr16(a + 4, uint16_t(count + added));
    // The revision is raised when the new entries ask for more, but not lowered.
    if (a[0] < revision) a[0] = revision;
    return 0;
}

bool GetAce(const void* acl, uint32_t index, void** ace) {
    // On success ace points into the ACL itself rather than to a copy, so writes through it change
    // the ACL, and inserting or deleting entries may put another entry under it.
    if (!aclSound(acl) || index >= rd16(bytesOf(acl) + 4)) return false;
    *ace = const_cast<uint8_t*>(bytesOf(acl)) + aceOffset(bytesOf(acl), index);
    return true;
}

bool DeleteAce(void* acl, uint32_t index) {
    if (!aclSound(acl)) return false;
    uint8_t* a = static_cast<uint8_t*>(acl);
    const uint32_t count = rd16(a + 4);
    if (index >= count) return false;
    const uint32_t used = AclBytesInUse(acl);
    const uint32_t at = aceOffset(a, index);
    const uint32_t size = rd16(a + at + 2);
    // The entries behind close the gap. With entries of 20 and 24 bytes, deleting index 0 moves 24
    // bytes from offset 28 to 8, and bytes 32 to 51 are then cleared. The block size stays, so
    // AddAce can use the freed room.
    std::memmove(a + at, a + at + size, used - at - size);
    std::memset(a + used - size, 0, size);
    wr16(a + 4, uint16_t(count - 1));
    return true;
}

uint32_t AclEntryCount(const void* acl) { return aclSound(acl) ? rd16(bytesOf(acl) + 4) : 0; }

uint32_t AclBytesInUse(const void* acl) {
    if (!aclSound(acl)) return 0;
    return aceOffset(bytesOf(acl), rd16(bytesOf(acl) + 4));
}

void* AceSid(const void* ace) {
    if (!ace) return nullptr;
    const uint8_t type = bytesOf(ace)[0];
    if (type != ACCESS_ALLOWED_ACE_TYPE && type != ACCESS_DENIED_ACE_TYPE) return nullptr;
    // The SID follows 4 bytes of header and 4 of mask. No size is checked here, so the entry
    // should come from an ACL that passed aclSound.
    return const_cast<uint8_t*>(bytesOf(ace)) + 8;
}

QByteArray MakeAccessAce(uint8_t type, uint8_t flags, uint32_t mask, const QByteArray& sid) {
    // A 12-byte SID gives a 20-byte entry. SID lengths are multiples of 4, so entries made from
    // them are too.
    QByteArray ace(int(8 + sid.size()), '\0');
    uint8_t* e = reinterpret_cast<uint8_t*>(ace.data());
    e[0] = type;
    e[1] = flags;
    wr16(e + 2, uint16_t(ace.size()));
    wr32(e + 4, mask);
    std::memcpy(e + 8, sid.constData(), size_t(sid.size()));
    return ace;
}

QByteArray BuildAcl(const QList<QByteArray>& aces) {
    uint32_t size = sizeof(TAclHeader);
    for (const QByteArray& ace : aces) size += uint32_t(ace.size());
    // InitializeAcl refuses a size that is not a multiple of 4: 28 stays 28, while 30 becomes 32.
    size = (size + 3) & ~3u;
    QByteArray acl(int(size), '\0');
    InitializeAcl(acl.data(), size, ACL_REVISION);
    for (const QByteArray& ace : aces) AddAce(acl.data(), ACL_REVISION, 0xFFFFFFFF, ace.constData(), uint32_t(ace.size()));
    return acl;
}

uint32_t MaskToRwx(uint32_t mask) {
    // The low three bits already have the rwx values, and the generic rights are added to them:
    // GENERIC_READ with bit 1 gives 5.
    uint32_t bits = mask & 7;
    if (mask & GENERIC_ALL) bits = 7;
    if (mask & GENERIC_READ) bits |= 4;
    if (mask & GENERIC_WRITE) bits |= 2;
    if (mask & GENERIC_EXECUTE) bits |= 1;
    return bits;
}

// ---- Explicit-access entries.

uint32_t GetExplicitEntriesFromAcl(const void* acl, QList<TExplicitAccess>& entries) {
    entries.clear();
    if (!aclSound(acl)) return 1337;
    const uint32_t count = AclEntryCount(acl);
    for (uint32_t i = 0; i < count; ++i) {
        void* ace = nullptr;
        GetAce(acl, i, &ace);
        const void* sid = AceSid(ace);
        // Entries of other types are skipped, so the list can be shorter than the ACL's count.
        if (!sid) continue;
        TExplicitAccess e;
        e.Permissions = rd32(bytesOf(ace) + 4);
        e.Mode = bytesOf(ace)[0] == ACCESS_DENIED_ACE_TYPE ? DENY_ACCESS : GRANT_ACCESS;
        e.Inheritance = bytesOf(ace)[1] & VALID_INHERIT_FLAGS;
        e.TrusteeForm = TRUSTEE_IS_SID;
        // The SID is copied out, so the list stays usable after the ACL's memory is gone.
        e.TrusteeSid = QByteArray(static_cast<const char*>(sid), int(GetLengthSid(sid)));
        entries.append(e);
    }
    return 0;
}

uint32_t SetEntriesInAcl(const TExplicitAccess& entry, const void* oldAcl, QByteArray& newAcl) {
    // The trustee is taken from TrusteeSid alone; TrusteeForm and TrusteeName have no effect here.
    if (!IsValidSid(entry.TrusteeSid.constData()) || (oldAcl && !aclSound(oldAcl))) return 87;
    // Sorting into two lists puts deny entries ahead of the rest, whatever the old order was;
    // within each list the old order stays. From allow A, deny B, allow C, a SET_ACCESS for A
    // gives deny B, new A, allow C.
    QList<QByteArray> denies, allows;
    const uint32_t count = AclEntryCount(oldAcl);
    for (uint32_t i = 0; i < count; ++i) {
        void* ace = nullptr;
        GetAce(oldAcl, i, &ace);
        const uint32_t size = rd16(bytesOf(ace) + 2);
        const QByteArray copy(static_cast<const char*>(ace), int(size));
        const void* sid = AceSid(ace);
        const bool explicitEntry = (bytesOf(ace)[1] & INHERITED_ACE) == 0;
        // SET_ACCESS drops the trustee's own allow and deny entries alike, but keeps inherited
        // ones. The other modes keep everything.
        if (entry.Mode == SET_ACCESS && explicitEntry && sid && EqualSid(sid, entry.TrusteeSid.constData())) continue;
        (bytesOf(ace)[0] == ACCESS_DENIED_ACE_TYPE ? denies : allows).append(copy);
    }
    const QByteArray added = MakeAccessAce(entry.Mode == DENY_ACCESS ? ACCESS_DENIED_ACE_TYPE : ACCESS_ALLOWED_ACE_TYPE,
                                           uint8_t(entry.Inheritance & VALID_INHERIT_FLAGS), entry.Permissions,
                                           entry.TrusteeSid);
    if (entry.Mode == DENY_ACCESS) denies.prepend(added);
    else allows.prepend(added);
    newAcl = BuildAcl(denies + allows);
    return 0;
}

// ---- Descriptors.

QByteArray MakeSelfRelativeDescriptor(uint16_t control, const void* owner, const void* group, const void* dacl,
                                      const void* sacl) {
    const uint32_t ownerLen = GetLengthSid(owner), groupLen = GetLengthSid(group);
    // An ACL is copied with its whole block size, spare room included, because that is the size
    // its header states.
    const uint32_t daclLen = dacl ? rd16(bytesOf(dacl) + 2) : 0;
    const uint32_t saclLen = sacl ? rd16(bytesOf(sacl) + 2) : 0;
    QByteArray sd(int(SECURITY_DESCRIPTOR_HEADER + ownerLen + groupLen + daclLen + saclLen), '\0');
    uint8_t* d = reinterpret_cast<uint8_t*>(sd.data());
    d[0] = 1;
    control |= SE_SELF_RELATIVE;
    // The PRESENT bits follow the pointers and override what the caller passed in control.
    control = dacl ? (control | SE_DACL_PRESENT) : (control & ~SE_DACL_PRESENT);
    control = sacl ? (control | SE_SACL_PRESENT) : (control & ~SE_SACL_PRESENT);
    wr16(d + 2, control);
    uint32_t at = SECURITY_DESCRIPTOR_HEADER;
    // A missing part leaves its offset field at 0, which stands for absent. With a 16-byte owner,
    // a 16-byte group, no SACL and a 28-byte DACL, the offsets are 20, 36, 0 and 52 and the total
    // is 80.
    auto place = [&](const void* part, uint32_t len, int field) {
        if (!part) return;
        std::memcpy(d + at, part, len);
        wr32(d + 4 + 4 * field, at);
        at += len;
    };
    place(owner, ownerLen, 0);
    place(group, groupLen, 1);
    place(sacl, saclLen, 2);
    place(dacl, daclLen, 3);
    return sd;
}

bool ParseSelfRelativeDescriptor(const void* descriptor, uint32_t length, TDescriptorView& view) {
    // The view is filled part by part, so its contents count only when the result is true. Its
    // pointers lead into the descriptor, which must outlive it.
    view = {};
    if (!descriptor || length < SECURITY_DESCRIPTOR_HEADER) return false;
    const uint8_t* d = bytesOf(descriptor);
    view.Revision = d[0];
    view.Control = rd16(d + 2);
    // The order must match the offset fields in the header, where the SACL comes before the DACL.
    const uint8_t** fields[4] = {&view.Owner, &view.Group, &view.Sacl, &view.Dacl};
    for (int i = 0; i < 4; ++i) {
        const uint32_t offset = rd32(d + 4 + 4 * i);
        if (offset == 0) continue;
        // 64-bit sums: an offset near 4 GiB must not wrap round into the buffer.
        if (offset < SECURITY_DESCRIPTOR_HEADER || uint64_t(offset) + 8 > length) return false;
        const uint8_t* part = d + offset;
        // The 8 bytes proved above cover both length sources: the SID's count byte and the ACL's
        // size field.
        const uint32_t partLen = i < 2 ? GetLengthSid(part) : rd16(part + 2);
        if (uint64_t(offset) + partLen > length) return false;
        // aclSound reads no further than the ACL's own size, so the bounds check has to come
        // first.
        if (i >= 2 && !aclSound(part)) return false;
        *fields[i] = part;
    }
    // The control bits have the last word: a part with an offset but no PRESENT bit is reported as
    // absent.
    if (!(view.Control & SE_DACL_PRESENT)) view.Dacl = nullptr;
    if (!(view.Control & SE_SACL_PRESENT)) view.Sacl = nullptr;
    return true;
}
