/*
 * Adapts a loaded security object to the place it will be written to, and opens up folders that
 * refuse access. The inheritance part compares child and parent DACLs entry by entry, and edits
 * the child only once the whole comparison has succeeded. The translation part looks up each SID's
 * account name on the source and replaces the SID by the one found for that name on the target.
 * The access part climbs towards the root until a folder can be changed, recording earlier
 * security and failures in lists the caller keeps between calls. ACLs and SIDs are raw memory
 * blocks with an ownership flag beside them, and both must change together.
 */
#include "filesystem/security_inheritance.h"

#include "filesystem/account_lookup.h"
#include "foundation/long_path.h"
#include "foundation/network_paths.h"
#include "foundation/path_utils.h"
#include "foundation/protocol_log.h"
#include "platform/os_error.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

QString inheritHex8(uint32_t v) { return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper(); }

void detailListing(const void* acl, const QString& computer, const QString& heading) {
    if (ThreadRunLogFile && RunLogOpen) LogACLListing(acl, computer, heading);
}

// An entry starts with its type in byte 0, its flags in byte 1 and its size in bytes 2 and 3; the
// access mask fills bytes 4 to 7. It is copied out because the entry need not be aligned for a
// 32-bit read.
uint32_t maskOf(const void* ace) {
    uint32_t mask;
    std::memcpy(&mask, static_cast<const uint8_t*>(ace) + 4, 4);
    return mask;
}

uint8_t& flagsOf(void* ace) { return static_cast<uint8_t*>(ace)[1]; }
uint8_t typeOf(const void* ace) { return static_cast<const uint8_t*>(ace)[0]; }

// Bytes 2 and 3 of the ACL header hold the size of the whole block, including room not yet used by
// entries.
uint32_t inheritAclSize(const void* acl) {
    uint16_t size;
    std::memcpy(&size, static_cast<const uint8_t*>(acl) + 2, 2);
    return size;
}

// The folder above a path ('/' and '\' both separate); the path itself when there is none.
QString parentFolder(const QString& path) {
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    if (cut < 0) return path;
    if (cut == 0) return path.left(1);
    // "C:\data" has its separator at 2 and gives "C:\", keeping the separator, since "C:" alone
    // would not name the root folder. "/a/b" falls through to the last line and gives "/a".
    if (cut == 2 && path.size() > 1 && path[1] == u':') return path.left(3);
    return path.left(cut);
}

// What the child's own explicit allow entries grant a SID.
uint32_t childGrant(const void* childDacl, const void* sid) {
    uint32_t grant = 0;
    const uint32_t count = AclEntryCount(childDacl);
    for (uint32_t i = 0; i < count; ++i) {
        void* ace = nullptr;
        if (!GetAce(childDacl, i, &ace)) break;
        // Inherit-only entries are left out, as they act on items below and grant nothing on the
        // item itself.
        if (typeOf(ace) == ACCESS_ALLOWED_ACE_TYPE && !(flagsOf(ace) & INHERIT_ONLY_ACE) && EqualSid(AceSid(ace), sid))
            grant |= maskOf(ace);
    }
    return grant;
}

}  // namespace

// ---- Inheritance.

bool AddAceGrowing(uint8_t*& acl, uint8_t revision, uint32_t index, bool& owned, uint32_t size, const void* entry) {
    const uint32_t code = AddAce(acl, revision, index, entry, size);
    if (code == 0) return true;
    if (code != uint32_t(oserr::InsufficientBuffer)) return false;
    // A full ACL of 200 bytes that must take a 36-byte entry grows to 1236 bytes, so the next
    // additions usually fit without another block.
    const uint32_t grown = inheritAclSize(acl) + size + 1000;
    // The size field is 16 bits wide.
    if (grown > MAXDWORD_ACL_SIZE) return false;
    uint8_t* block = static_cast<uint8_t*>(std::calloc(1, grown));
    if (!block) return false;
    // The old block is copied whole, header included, and then only its size field is raised.
    // AddAce judges the free room by that field, so without the new value the second attempt would
    // fail like the first.
    std::memcpy(block, acl, inheritAclSize(acl));
    const uint16_t field = uint16_t(grown);
    std::memcpy(block + 2, &field, 2);
    // A block that is not owned must not be freed here. From now on the caller's pointer and flag
    // describe the new block, and older pointers into the ACL are invalid.
    if (owned) std::free(acl);
    acl = block;
    owned = true;
    return AddAce(acl, revision, index, entry, size) == 0;
}

bool IsEveryoneAllowAce(const void* ace) {
    if (typeOf(ace) != ACCESS_ALLOWED_ACE_TYPE) return false;
    if (EqualSid(AceSid(ace), EveryoneSid().constData())) return true;
    // The name is looked up only when the SID itself does not match, which saves an account lookup
    // in the plain case.
    QString name, domain;
    LookupSidNames(AceSid(ace), QString(), name, domain);
    name = name.toUpper();
    return name == u"EVERYONE" || name == u"JEDER";
}

// Works in three stages: match each parent entry that is passed down against the child, cancel
// opposite entries that are both missing, then decide. Only after a positive decision are matched
// child entries deleted and deny entries added for what the parent would grant in excess.
bool MergeParentACL(uint8_t*& childDacl, const void* parentDacl, bool isContainer, bool& DACLOwned, int MaxDeny,
                    bool& DoubleCheck) {
    DoubleCheck = false;
    if (!childDacl || !parentDacl) return false;
    const uint32_t childCount = AclEntryCount(childDacl), parentCount = AclEntryCount(parentDacl);
    if (childCount < 1 || childCount > 1000 || parentCount < 1 || parentCount > 1000) return false;

    std::vector<bool> removable(childCount, false), missingAllow(parentCount, false), missingDeny(parentCount, false);
    // accounted counts entries that need no further action, allowMissing those that would need a
    // deny entry in the child. Together they decide below whether the merge is possible.
    uint32_t accounted = 0, allowMissing = 0, denyMissing = 0;
    bool sawNonInherited = false;
    // A folder takes the entries marked for containers, a file those marked for objects; a parent
    // entry without the fitting flag does not reach the child.
    const uint8_t passedDown = isContainer ? CONTAINER_INHERIT_ACE : OBJECT_INHERIT_ACE;
    auto parentAce = [&](uint32_t i) {
        void* ace = nullptr;
        GetAce(parentDacl, i, &ace);
        return ace;
    };

    for (uint32_t p = 0; p < parentCount; ++p) {
        void* e = parentAce(p);
        if (!e) break;
        if (flagsOf(e) & passedDown) {
            bool found = false;
            for (uint32_t c = 0; c < childCount; ++c) {
                void* ce = nullptr;
                if (removable[c] || !GetAce(childDacl, c, &ce) || !SameAce(ce, e)) continue;
                removable[c] = true;
                ++accounted;
                found = true;
                SecurityLogLine(QStringLiteral("Found inherited, can remove: ") + AceToText(e));
            }
            if (!found) {
                // An allow entry for Everyone is not marked, because overriding it would take a
                // deny entry for Everyone, which would shut out all accounts. It enters neither
                // counter, so the sum below falls short.
                if (typeOf(e) == ACCESS_ALLOWED_ACE_TYPE && !IsEveryoneAllowAce(e)) {
                    missingAllow[p] = true;
                    ++allowMissing;
                }
                if (typeOf(e) == ACCESS_DENIED_ACE_TYPE) {
                    missingDeny[p] = true;
                    ++denyMissing;
                }
                SecurityLogLine(QStringLiteral("Found in parent, missing in child: ") + AceToText(e));
            }
        } else {
            ++accounted;
            sawNonInherited = true;
            SecurityLogLine(QStringLiteral("Found non-inherited in parent, ignoring: ") + AceToText(e));
        }
    }

    if (denyMissing > 0 && allowMissing > 0) {
        for (uint32_t a = 0; a < parentCount; ++a) {
            if (!missingAllow[a]) continue;
            void* allow = parentAce(a);
            for (uint32_t d = 0; d < parentCount; ++d) {
                // missingAllow is tested again in the inner loop because a match clears it;
                // otherwise one allow entry could cancel several deny entries.
                if (!missingDeny[d] || !missingAllow[a]) continue;
                void* deny = parentAce(d);
                // The inherited flag is masked out, as it only tells where an entry came from and
                // not what it does.
                if ((flagsOf(deny) & ~INHERITED_ACE) != (flagsOf(allow) & ~INHERITED_ACE) ||
                    maskOf(deny) != maskOf(allow) || !EqualSid(AceSid(deny), AceSid(allow)))
                    continue;
                missingAllow[a] = false;
                missingDeny[d] = false;
                --allowMissing;
                --denyMissing;
                accounted += 2;
                SecurityLogLine(QStringLiteral("Deny/Allow canceled out: ") + AceToText(deny));
            }
        }
    }

    // With four parent entries, two found once each in the child, one not passed down and one
    // allow entry missing, accounted is 3 and allowMissing 1, which makes 4: the merge goes ahead
    // if MaxDeny is at least 1. Were the missing entry a deny entry, the sum would stay at 3 and
    // the merge be refused.
    const bool result = accounted + allowMissing == parentCount && int64_t(allowMissing) <= int64_t(MaxDeny);
    // Up to here the child's DACL has only been read, so a refusal leaves it unchanged for the
    // fallback in TryToInherit.
    if (!result) return false;

    // Runs from the last entry to the first, because deleting an entry moves the later ones down
    // and would make the indexes in removable wrong.
    for (int64_t c = int64_t(childCount) - 1; c >= 0; --c) {
        if (removable[size_t(c)]) {
            DeleteAce(childDacl, uint32_t(c));
            continue;
        }
        void* ce = nullptr;
        if (!GetAce(childDacl, uint32_t(c), &ce)) continue;
        // What remains is the child's own and must not look inherited.
        flagsOf(ce) &= uint8_t(~INHERITED_ACE);
        if (!sawNonInherited || DoubleCheck) continue;
        for (uint32_t p = 0; p < parentCount; ++p) {
            void* pe = parentAce(p);
            if (!pe || !SameAce(ce, pe)) continue;
            // The child keeps an entry equal to one the parent holds for itself alone, with no
            // flag that passes it down. The caller is told, so that this item can be looked at
            // again.
            if (flagsOf(pe) == 0 || flagsOf(pe) == INHERITED_ACE) {
                DoubleCheck = true;
                SecurityLogLine(QStringLiteral("Non-inherited in parent will be double-checked: ") + AceToText(pe));
                break;
            }
        }
    }

    for (uint32_t a = 0; a < parentCount; ++a) {
        if (!missingAllow[a]) continue;
        void* allow = parentAce(a);
        if (typeOf(allow) != ACCESS_ALLOWED_ACE_TYPE) continue;
        SecurityLogLine(QStringLiteral("Overriding: ") + AceToText(allow));
        // Only what the child does not grant that account itself is denied.
        const uint32_t denied = maskOf(allow) & ~childGrant(childDacl, AceSid(allow));
        if (denied == 0) continue;
        const void* sid = AceSid(allow);
        const QByteArray entry =
            MakeAccessAce(ACCESS_DENIED_ACE_TYPE, uint8_t(flagsOf(allow) & ~INHERITED_ACE), denied,
                          QByteArray(static_cast<const char*>(sid), int(GetLengthSid(sid))));
        // Index 0 puts the deny entry ahead of the allow entries, where an access check meets it
        // first. The call may move childDacl to a new block; allow and sid stay valid because they
        // point into the parent's DACL.
        if (AddAceGrowing(childDacl, ACL_REVISION, 0, DACLOwned, uint32_t(entry.size()), entry.constData()))
            SecurityLogLine(QStringLiteral("   with: ") + AceToText(entry.constData()));
    }
    return true;
}

bool TryToInherit(ZQFileSecurityObject& child, const ZQFileSecurityObject& parent, bool isContainer, int MaxDeny) {
    detailListing(child.DACL, child.Computer,
                  QStringLiteral("TryToInherit for ") + child.ItemPath + QStringLiteral(", isContainer: ") +
                      (isContainer ? u'1' : u'0') + QStringLiteral(", Descriptor=") + inheritHex8(child.Control));
    detailListing(parent.DACL, parent.Computer, QStringLiteral("TryToInherit Target PARENT for ") + child.ItemPath);
    bool doubleCheck = false;
    const bool ok = MergeParentACL(child.DACL, parent.DACL, isContainer, child.DACLOwned, MaxDeny, doubleCheck);
    if (ok) {
        child.Control &= uint16_t(~SE_DACL_PROTECTED);
        detailListing(child.DACL, child.Computer, QStringLiteral("TryToInherit SUCCESSFUL RESULT for ") + child.ItemPath);
        // The flag is only ever set here, so a mark from an earlier call survives.
        if (doubleCheck) child.DoubleCheck = true;
    } else {
        // The merge changed nothing, so entries may still be marked as inherited. A protected DACL
        // takes nothing from its parent; the marks are cleared so that these entries stand as the
        // child's own.
        child.Control |= SE_DACL_PROTECTED;
        const uint32_t count = AclEntryCount(child.DACL);
        for (uint32_t i = 0; i < count; ++i) {
            void* ace = nullptr;
            if (GetAce(child.DACL, i, &ace)) flagsOf(ace) &= uint8_t(~INHERITED_ACE);
        }
        detailListing(child.DACL, child.Computer,
                      QStringLiteral("TryToInherit not possible, RESULT for ") + child.ItemPath);
    }
    return ok;
}

// ---- SID translation.

namespace {

// Looks up the SID of the account that sid names, on the target; empty (logged) when there is none.
QByteArray translatedSid(const void* sid, const QString& sourceComputer, const QString& TargetDomain,
                         const QString& targetComputer, QString& name) {
    QString domain;
    LookupSidNames(sid, sourceComputer, name, domain);
    // A SID without a known name ends here without a log line; only a failed lookup on the target
    // is logged.
    if (name.isEmpty()) return {};
    const bool group = ClassifySid(sid) == TSidKind::Group;
    const QByteArray found = LookupAccountSidOnComputer(TargetDomain, name, targetComputer, group);
    if (found.isEmpty()) {
        SecurityLogLine(QStringLiteral("Not translated SID ") + SidToText(sid, sourceComputer) +
                        QStringLiteral(" for PC ") + targetComputer + QStringLiteral(", from domain ") + domain +
                        QStringLiteral(" to domain ") + TargetDomain + QStringLiteral("\r\n") +
                        WindowsErrorText(int(LastAccountLookupError)));
        return {};
    }
    if (LogSecurityDetails)
        SecurityLogLine(QStringLiteral("Translated SID ") + name + QStringLiteral(" from ") + sourceComputer +
                        QStringLiteral(" to ") + targetComputer + QStringLiteral(": ") +
                        SidToText(sid, sourceComputer) + QStringLiteral(" to ") +
                        SidToText(found.constData(), targetComputer) + QStringLiteral(", equal=") +
                        (EqualSid(sid, found.constData()) ? QStringLiteral("TRUE") : QStringLiteral("FALSE")));
    return found;
}

}  // namespace

void TranslateSID(uint8_t*& sid, bool& owned, const QString& sourceComputer, const QString& TargetDomain,
                  const QString& targetComputer) {
    QString name;
    const QByteArray found = translatedSid(sid, sourceComputer, TargetDomain, targetComputer, name);
    if (found.isEmpty()) return;
    // A SID takes 8 bytes plus 4 for each sub-authority. Going from 16 to 28 bytes needs a new
    // block, while 28 to 16 is written in place and the leftover bytes are ignored, as the SID
    // carries its own count. If no memory is available the old SID stays.
    if (uint32_t(found.size()) > GetLengthSid(sid)) {
        uint8_t* block = static_cast<uint8_t*>(std::malloc(size_t(found.size())));
        if (!block) return;
        std::memcpy(block, found.constData(), size_t(found.size()));
        if (owned) std::free(sid);
        sid = block;
        owned = true;
    } else {
        std::memcpy(sid, found.constData(), size_t(found.size()));
    }
}

void TranslateACLSIDs(void* acl, const QString& sourceComputer, const QString& TargetDomain,
                      const QString& targetComputer) {
    const uint32_t count = AclEntryCount(acl);
    for (uint32_t i = 0; i < count; ++i) {
        void* ace = nullptr;
        if (!GetAce(acl, i, &ace) || !AceSid(ace)) continue;
        void* sid = AceSid(ace);
        QString name;
        const QByteArray found = translatedSid(sid, sourceComputer, TargetDomain, targetComputer, name);
        if (found.isEmpty()) continue;
        // Inside an ACL the next entry follows directly, so a longer SID would overwrite it. Such
        // an entry keeps its old SID, while a shorter or equally long one is replaced in place.
        if (uint32_t(found.size()) > GetLengthSid(sid)) {
            SecurityLogLine(QStringLiteral("WARNING: SID translation in ACL not effective due to size mismatch"));
            continue;
        }
        std::memcpy(sid, found.constData(), size_t(found.size()));
    }
}

bool TranslateSIDs(ZQFileSecurityObject& object, const QString& TargetPath, const QString& TargetDomain) {
    const QString target = GetComputerNameOfPath(TargetPath);
    // On the same computer and without another domain the names would lead back to the same
    // accounts.
    if (target == object.Computer && TargetDomain.isEmpty()) return true;
    if ((object.Parts & OWNER_SECURITY_INFORMATION) && object.Owner)
        TranslateSID(object.Owner, object.OwnerOwned, object.Computer, TargetDomain, target);
    if ((object.Parts & GROUP_SECURITY_INFORMATION) && object.Group)
        TranslateSID(object.Group, object.GroupOwned, object.Computer, TargetDomain, target);
    if ((object.Parts & DACL_SECURITY_INFORMATION) && object.DACL)
        TranslateACLSIDs(object.DACL, object.Computer, TargetDomain, target);
    return true;
}

// ---- Temporary access.

bool MakeItemAccessibleTemporarily(const QString& folder, TFolderChModList& adjusted,
                                   std::unique_ptr<QStringList>& failed, bool TryParent) {
    if (IsRootFolder(folder)) return false;
    QString f = folder;
    // The separator is dropped so that a folder has one spelling in the failed list; the length
    // test keeps "C:\" whole.
    if (f.size() > 3 && (f.endsWith(u'/') || f.endsWith(u'\\'))) f.chop(1);
    if (failed && failed->contains(f)) return false;
    const QString parent = parentFolder(f);

    bool result = false;
    if (!LongDirectoryExists(f)) {
        // A missing folder needs a usable parent first, which the recursive call may itself have
        // to create. The test against f stops the recursion for a path that has no parent.
        if (parent != f && MakeItemAccessibleTemporarily(parent, adjusted, failed, true))
            result = fileapi::CreateDirectory(f);
    } else {
        ZQFileSecurityObject current;
        bool read = current.ReadFromItem(f);
        if (!read && parent != f && MakeItemAccessibleTemporarily(parent, adjusted, failed, true)) {
            current.Done();
            read = current.ReadFromItem(f);
        }
        // This second reading is the copy kept for restoring, taken before access is granted.
        // current serves as the working object, whose DACL is handed to the grant.
        auto before = std::make_unique<ZQFileSecurityObject>();
        if (read && before->ReadFromItem(f)) {
            result = GrantAdminAccessTemporarily(f, failed.get(), current.DACL);
            if (result) {
                // A parent changed on the way was added by its own call before this point, so it
                // stands ahead of its subfolder in the list.
                adjusted.emplace_back(f, std::move(before));
            } else if (TryParent && parent != f && MakeItemAccessibleTemporarily(parent, adjusted, failed, true)) {
                // The retry passes false for TryParent, so a second refusal ends here instead of
                // going round again.
                result = MakeItemAccessibleTemporarily(f, adjusted, failed, false);
            }
        }
    }
    if (!result) {
        if (!failed) failed = std::make_unique<QStringList>();
        // The retry above may already have listed this folder. Later calls for it return at once,
        // without touching the disk.
        if (!failed->contains(f)) failed->append(f);
    }
    return result;
}
