/*
 * Translates between an item's POSIX owner, mode and ACLs and Windows-style security descriptors.
 * Reading turns libacl entries into effective rwx bits per trustee and emits them as allow and
 * deny entries. Writing sets owner and group first, then folds the given entries back into one set
 * of bits per trustee and stores that as the access ACL and, for folders, the default ACL. Both
 * directions work on an item held open through TItem, so their ACL calls reach the inode that was
 * opened. Failures come back as Windows codes; CopyAccessAcl instead hands a POSIX ACL over
 * unchanged and answers true or false.
 */
#include "platform/posix_acl.h"

#include "platform/file_api.h"
#include "platform/file_names.h"
#include "platform/item_path.h"
#include "platform/os_error.h"
#include "platform/security_image.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

namespace {

// An ACL entry's trustee: the libacl tag and, for named entries, the id.
using TTrustee = std::pair<int, uint32_t>;
// Effective rwx bits per trustee.
using TImage = std::map<TTrustee, uint32_t>;

// Records the error for this thread and returns the same code, so a caller can fail in one
// statement. Pass errno before another call can overwrite it.
uint32_t aclFail(int err) { return uint32_t(SetLastOSErrorFromErrno(err)); }

// The item itself, held open without following a final link (every folder part checked as its
// path says); Path names it for the ACL calls through the open descriptor, so nothing is looked up
// by name again.
class TItem {
public:
    explicit TItem(const QString& path) {
        const TItemPath at(path);
        if (!at.ok()) {
            err_ = at.err();
            return;
        }
        // O_PATH needs no read or write permission on the item itself, and with O_NOFOLLOW a final
        // symbolic link is opened as the link.
        fd_ = ::openat(at.dir(), at.name(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ < 0 || ::fstat(fd_, &st_) != 0) {
            // When only fstat failed, the descriptor is still open; the constructor has returned
            // normally, so the destructor closes it.
            err_ = errno;
            return;
        }
        // Descriptor-based ACL calls refuse an O_PATH descriptor with EBADF, and a default ACL can
        // only be reached by path. The /proc name serves both and lasts only as long as this
        // object keeps the descriptor open.
        path_ = "/proc/self/fd/" + QByteArray::number(fd_);
    }
    ~TItem() {
        if (fd_ >= 0) ::close(fd_);
    }
    TItem(const TItem&) = delete;
    TItem& operator=(const TItem&) = delete;

    bool ok() const { return err_ == 0; }
    int err() const { return err_; }
    int fd() const { return fd_; }
    const struct stat& st() const { return st_; }
    // Refreshes the stat data in place, so a reference taken earlier from st() sees the new
    // values.
    bool restat() { return ::fstat(fd_, &st_) == 0; }
    const char* path() const { return path_.constData(); }

private:
    int fd_ = -1;
    int err_ = 0;
    struct stat st_ {};
    QByteArray path_;
};

// Owns one libacl object and frees it with acl_free; null is allowed and means there is none.
class AclHolder {
public:
    explicit AclHolder(acl_t acl = nullptr) : acl_(acl) {}
    ~AclHolder() {
        if (acl_) acl_free(acl_);
    }
    AclHolder(const AclHolder&) = delete;
    AclHolder& operator=(const AclHolder&) = delete;
    acl_t get() const { return acl_; }
    // The old ACL is freed first, so it must not be handed the one it already holds.
    void reset(acl_t acl) {
        if (acl_) acl_free(acl_);
        acl_ = acl;
    }

private:
    acl_t acl_;
};

// Gives r as 4, w as 2 and x as 1, the digits of a file mode. A permission that can't be read
// counts as not granted.
uint32_t permBits(acl_entry_t entry) {
    acl_permset_t set;
    if (acl_get_permset(entry, &set) != 0) return 0;
    return (acl_get_perm(set, ACL_READ) == 1 ? 4u : 0u) | (acl_get_perm(set, ACL_WRITE) == 1 ? 2u : 0u) |
           (acl_get_perm(set, ACL_EXECUTE) == 1 ? 1u : 0u);
}

// The entries of an ACL in its order with their effective bits; the mask entry folded in.
QList<std::pair<TTrustee, uint32_t>> effectiveEntries(acl_t acl) {
    QList<std::pair<TTrustee, uint32_t>> out;
    // Without a mask entry nothing is limited, hence 7. The mask is sought in a pass of its own
    // because libacl lists it after entries it applies to.
    uint32_t mask = 7;
    acl_entry_t entry;
    for (int id = ACL_FIRST_ENTRY; acl_get_entry(acl, id, &entry) == 1; id = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        if (acl_get_tag_type(entry, &tag) == 0 && tag == ACL_MASK) mask = permBits(entry);
    }
    for (int id = ACL_FIRST_ENTRY; acl_get_entry(acl, id, &entry) == 1; id = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        if (acl_get_tag_type(entry, &tag) != 0 || tag == ACL_MASK) continue;
        uint32_t bits = permBits(entry);
        uint32_t qualifier = 0;
        if (tag == ACL_USER || tag == ACL_GROUP) {
            void* q = acl_get_qualifier(entry);
            if (q) {
                qualifier = tag == ACL_USER ? uint32_t(*static_cast<uid_t*>(q)) : uint32_t(*static_cast<gid_t*>(q));
                acl_free(q);
            }
        }
        // The mask limits named users, named groups and the owning group, never the owner or
        // others: a named user with rw- (6) under a mask of r-- (4) gets 4.
        if (tag == ACL_USER || tag == ACL_GROUP || tag == ACL_GROUP_OBJ) bits &= mask;
        out.append({{int(tag), qualifier}, bits});
    }
    return out;
}

// Drops the order of the entries, so two ACLs that grant the same compare equal.
TImage imageOf(acl_t acl) {
    TImage image;
    for (const auto& [trustee, bits] : effectiveEntries(acl)) image[trustee] = bits;
    return image;
}

QByteArray sidOfTrustee(const TTrustee& t) {
    switch (t.first) {
        case ACL_USER_OBJ: return CreatorOwnerSid();
        case ACL_GROUP_OBJ: return CreatorGroupSid();
        case ACL_OTHER: return EveryoneSid();
        case ACL_USER: return SidOfUid(t.second);
        case ACL_GROUP: return SidOfGid(t.second);
        default: return {};
    }
}

bool isNamed(const TTrustee& t) { return t.first == ACL_USER || t.first == ACL_GROUP; }

// Appends the entries of one ACL entry with effective bits: base entries without bits give none,
// named ones a deny entry of mask 7.
void appendAces(QList<QByteArray>& aces, const TTrustee& t, uint32_t bits, uint8_t flags) {
    // A trustee without a SID is left out.
    const QByteArray sid = sidOfTrustee(t);
    if (sid.isEmpty()) return;
    // A named entry without bits must stay visible: it stops its user from falling through to what
    // others get. foldAces turns the deny entry back into a named entry with 0, while missing base
    // entries come back as 0 by themselves.
    if (bits != 0) aces.append(MakeAccessAce(ACCESS_ALLOWED_ACE_TYPE, flags, bits, sid));
    else if (isNamed(t)) aces.append(MakeAccessAce(ACCESS_DENIED_ACE_TYPE, flags, 7, sid));
}

// Turns one default ACL entry into inherit-only entries, which don't apply to the folder itself.
// With x there are two: bits 5 become 5 for subfolders and 4 for files. Without x one entry serves
// both.
void appendDefaultAces(QList<QByteArray>& aces, const TTrustee& t, uint32_t bits) {
    if (bits & 1) {
        appendAces(aces, t, bits, CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE);
        // A new file is created without x: what files inherit is the entry without it.
        appendAces(aces, t, bits & ~1u, OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE);
    } else {
        appendAces(aces, t, bits, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE);
    }
}

// Finds the ACL trustee for a SID; false when it has no POSIX counterpart. Administrators become
// user 0, as they do when WriteItemSecurity sets an owner.
bool trusteeOfSid(const void* sid, TTrustee& t) {
    uint32_t id = 0;
    switch (ClassifySid(sid, &id)) {
        case TSidKind::CreatorOwner: t = {ACL_USER_OBJ, 0}; return true;
        case TSidKind::CreatorGroup: t = {ACL_GROUP_OBJ, 0}; return true;
        case TSidKind::Everyone: t = {ACL_OTHER, 0}; return true;
        case TSidKind::User: t = {ACL_USER, id}; return true;
        case TSidKind::Group: t = {ACL_GROUP, id}; return true;
        case TSidKind::Administrators: t = {ACL_USER, 0}; return true;
        default: return false;
    }
}

// What one trustee is allowed and denied, gathered over all its entries before the two are
// combined.
struct TFold {
    uint32_t Allow = 0;
    uint32_t Deny = 0;
};

// Folds allow and deny entries per trustee into effective bits; the three base entries are always
// there.
TImage foldAces(const QList<std::pair<const uint8_t*, bool>>& aces) {
    std::map<TTrustee, TFold> folds;
    for (const auto& [ace, _] : aces) {
        TTrustee t;
        // Entries for a SID that has no POSIX trustee are skipped.
        if (!trusteeOfSid(AceSid(ace), t)) continue;
        uint32_t mask;
        // The access mask follows the 4-byte entry header; memcpy avoids relying on the alignment
        // of the buffer.
        std::memcpy(&mask, ace + 4, 4);
        TFold& f = folds[t];
        if (ace[0] == ACCESS_DENIED_ACE_TYPE) f.Deny |= MaskToRwx(mask);
        else f.Allow |= MaskToRwx(mask);
    }
    TImage image{{{ACL_USER_OBJ, 0}, 0}, {{ACL_GROUP_OBJ, 0}, 0}, {{ACL_OTHER, 0}, 0}};
    // A denial wins wherever it stands in the list, but only for its own trustee: allow 7 with
    // deny 2 gives 5.
    for (const auto& [t, f] : folds) image[t] = f.Allow & ~f.Deny;
    return image;
}

// Takes the ACL by address because acl_create_entry may move it to a larger block. On false the
// ACL may hold a half-made entry, and the caller frees it.
bool addEntry(acl_t* acl, acl_tag_t tag, uint32_t id, uint32_t bits) {
    acl_entry_t entry;
    if (acl_create_entry(acl, &entry) != 0 || acl_set_tag_type(entry, tag) != 0) return false;
    if (tag == ACL_USER) {
        uid_t u = id;
        if (acl_set_qualifier(entry, &u) != 0) return false;
    } else if (tag == ACL_GROUP) {
        gid_t g = id;
        if (acl_set_qualifier(entry, &g) != 0) return false;
    }
    acl_permset_t set;
    if (acl_get_permset(entry, &set) != 0) return false;
    acl_clear_perms(set);
    if (bits & 4) acl_add_perm(set, ACL_READ);
    if (bits & 2) acl_add_perm(set, ACL_WRITE);
    if (bits & 1) acl_add_perm(set, ACL_EXECUTE);
    return acl_set_permset(entry, set) == 0;
}

// Builds a libacl object the caller must free; null on failure, with nothing left allocated. The
// extra slot is for the mask.
acl_t aclOfImage(const TImage& image) {
    acl_t acl = acl_init(int(image.size()) + 1);
    if (!acl) return nullptr;
    bool named = false;
    for (const auto& [t, bits] : image) {
        named = named || isNamed(t);
        if (!addEntry(&acl, acl_tag_t(t.first), t.second, bits)) {
            acl_free(acl);
            return nullptr;
        }
    }
    // An ACL with named entries is invalid without a mask. acl_calc_mask sets it to the union of
    // the entries it limits, so it takes nothing away: a named user with 6 and an owning group
    // with 5 give 7.
    if (named && (!addEntry(&acl, ACL_MASK, 0, 0) || acl_calc_mask(&acl) != 0)) {
        acl_free(acl);
        return nullptr;
    }
    return acl;
}

// Works on the text alone: "/a/b/" gives "/a", "/a" gives "/", "a" gives "." and "/" stays "/".
QString parentOf(const QString& path) {
    QString p = path;
    while (p.size() > 1 && p.endsWith(u'/')) p.chop(1);
    const qsizetype slash = p.lastIndexOf(u'/');
    if (slash < 0) return QStringLiteral(".");
    return slash == 0 ? QStringLiteral("/") : p.left(slash);
}

// The pointers lead into the ACL's own buffer, which must outlive the list.
QList<std::pair<const uint8_t*, bool>> acesOf(const void* acl) {
    QList<std::pair<const uint8_t*, bool>> out;
    const uint32_t count = AclEntryCount(acl);
    for (uint32_t i = 0; i < count; ++i) {
        void* ace = nullptr;
        if (GetAce(acl, i, &ace) && AceSid(ace)) out.append({static_cast<const uint8_t*>(ace), false});
    }
    return out;
}

// Sets an ACL of the given type from an image unless the item's effective image is that already.
uint32_t setAclImage(const char* p, acl_type_t type, const TImage& image, mode_t mode) {
    AclHolder current(acl_get_file(p, type));
    if (!current.get() && errno == ENOTSUP) {
        // A file system without ACL support has no default ACL to set, so this counts as done.
        if (type == ACL_TYPE_DEFAULT) return 0;
        bool named = false;
        for (const auto& [t, bits] : image) named = named || isNamed(t);
        // Mode bits can't express a named user or group, so this fails rather than losing the
        // entry.
        if (named) return aclFail(ENOTSUP);
        // The three base entries are present because foldAces puts them there; at() relies on
        // that. Bits 7, 5 and 0 give mode 0750.
        const mode_t bits = mode_t((image.at({ACL_USER_OBJ, 0}) << 6) | (image.at({ACL_GROUP_OBJ, 0}) << 3) |
                                   image.at({ACL_OTHER, 0}));
        if (((mode & 0777) == bits)) return 0;
        // Keeps the set-user-ID, set-group-ID and sticky bits, which lie outside the nine
        // permission bits.
        return ::chmod(p, (mode & 07000) | bits) == 0 ? 0 : aclFail(errno);
    }
    // The comparison uses effective bits, so an ACL whose mask already yields the wanted rights is
    // left as it is.
    if (current.get() && imageOf(current.get()) == image) return 0;
    AclHolder wanted(aclOfImage(image));
    if (!wanted.get()) return aclFail(errno ? errno : EINVAL);
    if (acl_set_file(p, type, wanted.get()) != 0) return aclFail(errno);
    return 0;
}

}  // namespace

// Owner and group go into the descriptor whatever parts asks for; parts decides only whether the
// DACL is read. On failure the descriptor stays empty.
uint32_t ReadItemSecurity(const QString& path, uint32_t parts, QByteArray& descriptor) {
    descriptor.clear();
    const TItem item(path);
    if (!item.ok()) return aclFail(item.err());
    const struct stat& st = item.st();
    const QByteArray owner = SidOfUid(st.st_uid);
    const QByteArray group = SidOfGid(st.st_gid);
    QByteArray dacl;
    if (parts & DACL_SECURITY_INFORMATION) {
        const uint32_t code = ReadItemDacl(path, dacl);
        if (code != 0) return code;
    }
    descriptor = MakeSelfRelativeDescriptor(SE_DACL_PROTECTED, owner.constData(), group.constData(),
                                            dacl.isEmpty() ? nullptr : dacl.constData(), nullptr);
    return 0;
}

uint32_t ReadItemDacl(const QString& path, QByteArray& dacl) {
    dacl.clear();
    const TItem item(path);
    if (!item.ok()) return aclFail(item.err());
    const struct stat& st = item.st();
    const char* p = item.path();
    QList<QByteArray> aces;
    if (S_ISLNK(st.st_mode)) {
        // Linux doesn't check a symbolic link's own permission bits, so a link is shown as
        // granting everything to owner, group and others.
        for (int tag : {ACL_USER_OBJ, ACL_GROUP_OBJ, ACL_OTHER}) appendAces(aces, {tag, 0}, 7, 0);
        dacl = BuildAcl(aces);
        return 0;
    }
    AclHolder access(acl_get_file(p, ACL_TYPE_ACCESS));
    if (!access.get()) {
        if (errno != ENOTSUP) return aclFail(errno);
        // Without ACL support the mode bits are the whole truth; as an ACL of three base entries
        // they take the same path as the rest.
        access.reset(acl_from_mode(st.st_mode));
        if (!access.get()) return aclFail(errno);
    }
    for (const auto& [t, bits] : effectiveEntries(access.get())) appendAces(aces, t, bits, 0);
    if (S_ISDIR(st.st_mode)) {
        AclHolder def(acl_get_file(p, ACL_TYPE_DEFAULT));
        // A default ACL that can't be read adds no entries and doesn't fail the call.
        if (def.get())
            for (const auto& [t, bits] : effectiveEntries(def.get())) appendDefaultAces(aces, t, bits);
    }
    dacl = BuildAcl(aces);
    return 0;
}

uint32_t WriteItemSecurity(const QString& path, uint32_t information, const void* owner, const void* group,
                           const void* dacl) {
    if (fileapi::TestSeamFails(fileapi::TSeamOp::SetSecurity, path)) return GetLastOSError();
    TItem item(path);
    if (!item.ok()) return aclFail(item.err());
    const struct stat& st = item.st();
    const char* p = item.path();

    // The value -1 tells chown to leave that id alone, so it also marks a part that isn't to
    // change.
    uid_t uid = uid_t(-1);
    gid_t gid = gid_t(-1);
    if (information & OWNER_SECURITY_INFORMATION) {
        uint32_t id = 0;
        const TSidKind kind = ClassifySid(owner, &id);
        // Owner and group are both resolved before anything is changed, so an unsuitable SID
        // leaves the item untouched.
        if (kind == TSidKind::User) uid = id;
        else if (kind == TSidKind::Administrators) uid = 0;
        else return uint32_t(oserr::InvalidOwner);
    }
    if (information & GROUP_SECURITY_INFORMATION) {
        uint32_t id = 0;
        const TSidKind kind = ClassifySid(group, &id);
        if (kind == TSidKind::Group) gid = id;
        else if (kind == TSidKind::Administrators) gid = 0;
        else return uint32_t(oserr::InvalidPrimaryGroup);
    }
    // Ids the item already has cause no chown, so a caller without the right to change ownership
    // can still write back the same owner.
    if ((uid != uid_t(-1) && uid != st.st_uid) || (gid != gid_t(-1) && gid != st.st_gid)) {
        if (::fchownat(item.fd(), "", uid, gid, AT_EMPTY_PATH) != 0) return aclFail(errno);
        // Changing the owner can clear the set-user-ID and set-group-ID bits. The mode is read
        // again because setAclImage keeps those bits from the value it is given.
        if (!item.restat()) return aclFail(errno);
    }

    // A null DACL changes no permissions, and a link has no ACL of its own to set; an owner or
    // group change has already been made by now.
    if (!(information & DACL_SECURITY_INFORMATION) || !dacl || S_ISLNK(st.st_mode)) return 0;
    const bool folder = S_ISDIR(st.st_mode);
    QList<std::pair<const uint8_t*, bool>> own, inheritable;
    for (const auto& ace : acesOf(dacl)) {
        // Inherit-only entries describe future children, so they don't count for the item itself.
        // One entry can land in both lists.
        if (!(ace.first[1] & INHERIT_ONLY_ACE)) own.append(ace);
        if (folder && (ace.first[1] & CONTAINER_INHERIT_ACE)) inheritable.append(ace);
    }
    // Declared out here because the lists keep pointers into it until the last foldAces.
    QByteArray parentDacl;
    if (information & UNPROTECTED_DACL_SECURITY_INFORMATION) {
        if (ReadItemDacl(parentOf(path), parentDacl) == 0) {
            for (const auto& ace : acesOf(parentDacl.constData())) {
                const uint8_t flags = ace.first[1];
                // Takes what the parent passes on to this kind of item: from a default entry of 5,
                // a folder gets 5 and a file 4.
                if (flags & (folder ? CONTAINER_INHERIT_ACE : OBJECT_INHERIT_ACE)) own.append(ace);
                if (folder && (flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE))) inheritable.append(ace);
            }
        }
    }
    if (const uint32_t code = setAclImage(p, ACL_TYPE_ACCESS, foldAces(own), st.st_mode)) return code;
    if (!folder) return 0;
    // With nothing to inherit the folder should have no default ACL; folding the empty list would
    // instead set one that denies everybody.
    if (inheritable.isEmpty()) {
        AclHolder def(acl_get_file(p, ACL_TYPE_DEFAULT));
        if (def.get() && acl_entries(def.get()) > 0 && acl_delete_def_file(p) != 0) return aclFail(errno);
        return 0;
    }
    return setAclImage(p, ACL_TYPE_DEFAULT, foldAces(inheritable), st.st_mode);
}

// Copies the access ACL of fromPath to the open file fd. True also when there is nothing to copy:
// the source is missing, is a link or lies on a file system without ACLs.
bool CopyAccessAcl(const QString& fromPath, int fd) {
    const TItem item(fromPath);
    if (!item.ok()) return item.err() == ENOENT;
    if (S_ISLNK(item.st().st_mode)) return true;
    AclHolder acl(acl_get_file(item.path(), ACL_TYPE_ACCESS));
    if (!acl.get()) return errno == ENOTSUP || errno == ENOENT;
    // Zero means the ACL says no more than the mode bits do. It isn't copied then, and the mode of
    // fd stays as it is.
    if (acl_equiv_mode(acl.get(), nullptr) == 0) return true;
    return acl_set_fd(fd, acl.get()) == 0;
}
