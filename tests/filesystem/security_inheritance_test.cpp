/*
 * Exercises the merging of a child's DACL with what its parent passes down, the growing of an ACL,
 * the translation of SIDs and the temporary opening of locked folders. The first half works on
 * ACLs built in memory: LoadDacl fills security objects, the call under test changes them, and
 * Entries turns the result back into a list for comparison. The second half uses real files, whose
 * owner, mode and getfacl text are taken before and after. Those tests give files to other
 * accounts, so they need the rights to change owners.
 */
#include "filesystem/security_inheritance.h"
#include "security_test_support.h"

#include <cstdlib>
#include <cstring>

namespace {

const QByteArray kUsers = SidOfGid(100);
const QByteArray kDaemon = SidOfUid(1);

QByteArray allow(const QByteArray& sid, uint32_t mask, uint8_t flags = 0) {
    return MakeAccessAce(ACCESS_ALLOWED_ACE_TYPE, flags, mask, sid);
}
QByteArray deny(const QByteArray& sid, uint32_t mask, uint8_t flags = 0) {
    return MakeAccessAce(ACCESS_DENIED_ACE_TYPE, flags, mask, sid);
}

// An object holding only a DACL of these entries, in a block of its own.
void LoadDacl(ZQFileSecurityObject& o, const QList<QByteArray>& aces) {
    o.Done();
    const QByteArray acl = BuildAcl(aces);
    // The block comes from malloc because the growing test releases such a block itself with
    // std::free.
    o.DACL = static_cast<uint8_t*>(std::malloc(size_t(acl.size())));
    std::memcpy(o.DACL, acl.constData(), size_t(acl.size()));
    o.DACLOwned = true;
    o.Parts = DACL_SECURITY_INFORMATION;
    // Every loaded object starts protected, so a cleared flag after TryToInherit can only come
    // from that call.
    o.Control = SE_DACL_PROTECTED;
    o.ItemPath = QStringLiteral("/in/memory");
}

QList<QByteArray> Entries(const void* acl) {
    QList<QByteArray> out;
    for (uint32_t i = 0; i < AclEntryCount(acl); ++i) {
        void* ace = nullptr;
        GetAce(acl, i, &ace);
        uint16_t size;
        // Bytes 2 and 3 of an ACE header hold the size of the whole entry, SID included. Copying
        // that many bytes makes the comparison cover type, flags, mask and account at once.
        std::memcpy(&size, static_cast<uint8_t*>(ace) + 2, 2);
        out.append(QByteArray(static_cast<const char*>(ace), size));
    }
    return out;
}

}  // namespace

// The edge cases of inheritance, on ACLs in memory: what the parent passes down, what the child
// holds, how many deny entries may be added, and what comes out.
struct TInheritCase {
    // Becomes the suffix of the test's name through the lambda at the end of the list, so it must
    // be unique and hold only characters googletest accepts in names.
    const char* Name;
    QList<QByteArray> Parent;
    QList<QByteArray> Child;
    int MaxDeny;
    // Also fixes the expected protection: true means that SE_DACL_PROTECTED is cleared, false that
    // it stays set.
    bool Result;
    QList<QByteArray> Expected;
};

class TryToInheritCases : public ::testing::TestWithParam<TInheritCase> {};

TEST_P(TryToInheritCases, MergesOrMakesTheDaclExplicit) {
    const TInheritCase& c = GetParam();
    ZQFileSecurityObject child, parent;
    LoadDacl(child, c.Child);
    LoadDacl(parent, c.Parent);
    EXPECT_EQ(TryToInherit(child, parent, false, c.MaxDeny), c.Result);
    EXPECT_EQ(bool(child.Control & SE_DACL_PROTECTED), !c.Result);
    EXPECT_EQ(Entries(child.DACL), c.Expected);
}

// Masks show how a deny is worked out. With 7 from the parent and 4 granted by the child, 7 & ~4
// leaves 3 to deny; with 6 against 7 nothing is left, so no entry is added. Each added deny uses
// up MaxDeny, which is why a missing allow fails at 0 and passes at 1. On failure the child keeps
// its entries but loses INHERITED_ACE on them, as they are now explicit. For Everyone even a
// budget of 7 does not help.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, TryToInheritCases,
    ::testing::Values(
        TInheritCase{"ExplicitCopyOfTheInheritedEntryGoes",
                     {allow(kUsers, 5, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)},
                     {allow(kUsers, 5)},
                     0,
                     true,
                     {}},
        TInheritCase{"MissingAllowWithoutDenyBudgetStaysExplicit",
                     {allow(kUsers, 5, OBJECT_INHERIT_ACE)},
                     {allow(kDaemon, 4, INHERITED_ACE)},
                     0,
                     false,
                     {allow(kDaemon, 4)}},
        TInheritCase{"MissingAllowIsDeniedAtTheTop",
                     {allow(kUsers, 5, OBJECT_INHERIT_ACE)},
                     {allow(kDaemon, 4)},
                     1,
                     true,
                     {deny(kUsers, 5, OBJECT_INHERIT_ACE), allow(kDaemon, 4)}},
        // The child grants the account part of it: only the rest is denied.
        TInheritCase{"OverridingDeniesOnlyWhatTheChildDoesNotGrant",
                     {allow(kUsers, 7, OBJECT_INHERIT_ACE)},
                     {allow(kUsers, 4)},
                     1,
                     true,
                     {deny(kUsers, 3, OBJECT_INHERIT_ACE), allow(kUsers, 4)}},
        TInheritCase{"OverridingWithNothingLeftAddsNoDeny",
                     {allow(kUsers, 6, OBJECT_INHERIT_ACE)},
                     {allow(kUsers, 7)},
                     1,
                     true,
                     {allow(kUsers, 7)}},
        TInheritCase{"AllowAndDenyOfTheSameAccountCancelOut",
                     {allow(kUsers, 5, OBJECT_INHERIT_ACE), deny(kUsers, 5, OBJECT_INHERIT_ACE | INHERITED_ACE)},
                     {allow(kDaemon, 4)},
                     0,
                     true,
                     {allow(kDaemon, 4)}},
        TInheritCase{"AMissingEveryoneEntryCannotBeInherited",
                     {allow(EveryoneSid(), 4, OBJECT_INHERIT_ACE)},
                     {allow(kDaemon, 4)},
                     7,
                     false,
                     {allow(kDaemon, 4)}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(TryToInherit, AChildOfMoreThanAThousandEntriesIsNeverMerged) {
    QList<QByteArray> many;
    // Users 1000 to 2000 give 1001 different entries, one more than a thousand. The parent's
    // single entry matches the first of them, so a merge would have dropped it; the unchanged
    // count shows that nothing was taken out.
    for (uint32_t i = 0; i < 1001; ++i) many.append(allow(SidOfUid(1000 + i), 4));
    ZQFileSecurityObject child, parent;
    LoadDacl(child, many);
    LoadDacl(parent, {allow(SidOfUid(1000), 4, OBJECT_INHERIT_ACE)});
    EXPECT_FALSE(TryToInherit(child, parent, false, 7));
    EXPECT_TRUE(child.Control & SE_DACL_PROTECTED);
    EXPECT_EQ(AclEntryCount(child.DACL), 1001u);
}

TEST(AddAceGrowing, GrowsIntoAnOwnedBlockAndStopsAtTheSizeLimit) {
    ZQFileSecurityObject o;
    LoadDacl(o, {allow(kDaemon, 4)});
    o.DACLOwned = false;  // as if it lay inside a descriptor
    // Kept because the call replaces o.DACL. With the owned flag off, the old block is not the
    // object's to release, so the test frees it below.
    uint8_t* original = o.DACL;
    const QByteArray entry = allow(kUsers, 5);
    // Index 0 puts the new entry in front of the existing one, which the order of the expected
    // list confirms.
    ASSERT_TRUE(AddAceGrowing(o.DACL, ACL_REVISION, 0, o.DACLOwned, uint32_t(entry.size()), entry.constData()));
    EXPECT_NE(o.DACL, original);
    EXPECT_TRUE(o.DACLOwned);
    EXPECT_EQ(Entries(o.DACL), (QList<QByteArray>{allow(kUsers, 5), allow(kDaemon, 4)}));
    std::free(original);

    // A full ACL just below the limit: the grow would pass 65535 bytes.
    QList<QByteArray> many;
    while (8 + 24 * (many.size() + 1) <= 64600) many.append(allow(SidOfUid(5000 + uint32_t(many.size())), 4));
    // With an 8 byte header and 24 bytes per entry the loop stops at 2691 entries, or 64592 bytes.
    // The size field of an ACL has 16 bits, hence the limit of 65535.
    LoadDacl(o, many);
    uint8_t* full = o.DACL;
    uint16_t sizeBefore;
    std::memcpy(&sizeBefore, full + 2, 2);
    EXPECT_FALSE(AddAceGrowing(o.DACL, ACL_REVISION, 0, o.DACLOwned, uint32_t(entry.size()), entry.constData()));
    // A refused grow must leave pointer, size and entry count as they were, so the caller can go
    // on using the ACL.
    EXPECT_EQ(o.DACL, full);
    uint16_t sizeAfter;
    std::memcpy(&sizeAfter, o.DACL + 2, 2);
    EXPECT_EQ(sizeAfter, sizeBefore);
    EXPECT_EQ(AclEntryCount(o.DACL), uint32_t(many.size()));
}

class SecurityInheritanceFiles : public SecurityFiles {};

TEST_F(SecurityInheritanceFiles, AFileMadeUnderADefaultAclInheritsItAndWritesBackUnchanged) {
    // The qualified name is needed: the variable being declared is also called folder and hides
    // the method in its own initialiser.
    const QString folder = SecurityFiles::folder(QStringLiteral("f"), 0, 0, 0755);
    // A default ACL is applied only to items created afterwards, so it has to be set before the
    // child is written.
    SetFacl({QStringLiteral("-d"), QStringLiteral("-m"), QStringLiteral("group:users:r-x"), folder});
    const QString child = folder + QStringLiteral("/new.txt");
    WriteTestFile(child, "x");
    const QString before = Facl(child);
    ASSERT_TRUE(before.contains(QStringLiteral("group:users:r-x")));

    ZQFileSecurityObject c, p;
    ASSERT_TRUE(c.ReadFromItem(child));
    ASSERT_TRUE(p.ReadFromItem(folder));
    EXPECT_TRUE(TryToInherit(c, p, false, 0));
    // Everything the child holds also comes from the folder, so no explicit entry remains. Writing
    // this empty, unprotected DACL must therefore bring the inherited entries back, or the getfacl
    // text would differ.
    EXPECT_EQ(AclEntryCount(c.DACL), 0u);
    EXPECT_FALSE(c.Control & SE_DACL_PROTECTED);
    ASSERT_TRUE(c.WriteToItem(child, DACL_SECURITY_INFORMATION));
    EXPECT_EQ(Facl(child), before);
}

TEST_F(SecurityInheritanceFiles, AnUnknownTargetDomainLeavesTheSids) {
    ZQFileSecurityObject o;
    ASSERT_TRUE(o.ReadFromItem(file(QStringLiteral("a"), 1, 1)));
    const QByteArray owner(reinterpret_cast<const char*>(o.Owner), int(GetLengthSid(o.Owner)));
    openLog();
    // The result is true although nothing was translated; the log line is what reports the SID
    // left alone.
    EXPECT_TRUE(TranslateSIDs(o, path(QStringLiteral("a")), QStringLiteral("NODOMAIN")));
    const QString log = closeLog();
    EXPECT_TRUE(log.contains(QStringLiteral("Not translated SID "))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral(" to domain NODOMAIN")));
    EXPECT_TRUE(EqualSid(o.Owner, owner.constData()));

    // The same computer without a domain changes nothing and logs nothing.
    openLog();
    EXPECT_TRUE(TranslateSIDs(o, path(QStringLiteral("a")), QString()));
    EXPECT_TRUE(closeLog().isEmpty());
}

TEST_F(SecurityInheritanceFiles, TranslationToThisComputerMapsAccountsByName) {
    ZQFileSecurityObject o;
    ASSERT_TRUE(o.ReadFromItem(file(QStringLiteral("a"), 1, 100)));
    // A foreign computer name makes the object look as if it had been read elsewhere. The accounts
    // have the same names here, so the lookup must end at the same SIDs.
    o.Computer = QStringLiteral("othercomputer");
    EXPECT_TRUE(TranslateSIDs(o, path(QStringLiteral("a")), QString()));
    EXPECT_TRUE(EqualSid(o.Owner, SidOfUid(1).constData()));
    EXPECT_TRUE(EqualSid(o.Group, SidOfGid(100).constData()));
}

TEST_F(SecurityInheritanceFiles, MakeItemAccessibleTemporarilyTakesOverAndRestores) {
    const QString locked = folder(QStringLiteral("locked"), kNobody, kNogroup, 0500);
    const QString aclBefore = Facl(locked);
    TFolderChModList adjusted;
    std::unique_ptr<QStringList> failed;
    // Passed with a trailing slash, while the remembered path is expected without one.
    ASSERT_TRUE(MakeItemAccessibleTemporarily(locked + u'/', adjusted, failed, false));
    EXPECT_EQ(StatOf(locked).st_uid, 0u);
    EXPECT_TRUE(Facl(locked).contains(QStringLiteral("user:root:rwx"))) << Facl(locked).toStdString();
    ASSERT_EQ(adjusted.size(), 1u);
    EXPECT_EQ(adjusted[0].first, locked);

    ZQFileSecurityObject& remembered = *adjusted[0].second;
    // The list holds the state from before the change, so writing back the remembered parts undoes
    // it: owner, group, mode and ACL text must all match again.
    ASSERT_TRUE(remembered.WriteToItem(adjusted[0].first, remembered.Parts));
    EXPECT_EQ(StatOf(locked).st_uid, kNobody);
    EXPECT_EQ(StatOf(locked).st_gid, kNogroup);
    EXPECT_EQ(StatOf(locked).st_mode & 07777, 0500u);
    EXPECT_EQ(Facl(locked), aclBefore);
}

TEST_F(SecurityInheritanceFiles, MakeItemAccessibleTemporarilyCreatesAMissingFolderAndSkipsFailedOnes) {
    const QString parent = folder(QStringLiteral("parent"));
    TFolderChModList adjusted;
    std::unique_ptr<QStringList> failed;
    const QString missing = parent + QStringLiteral("/missing");
    EXPECT_TRUE(MakeItemAccessibleTemporarily(missing, adjusted, failed, false));
    EXPECT_TRUE(QFileInfo(missing).isDir());

    const QString refused = folder(QStringLiteral("refused"), kNobody, kNogroup, 0500);
    // Listing the folder beforehand stands for an earlier failure. The call must then give up at
    // once, leaving the owner and the list of adjusted folders alone.
    failed = std::make_unique<QStringList>(QStringList{refused});
    const size_t count = adjusted.size();
    EXPECT_FALSE(MakeItemAccessibleTemporarily(refused, adjusted, failed, true));
    EXPECT_EQ(StatOf(refused).st_uid, kNobody);
    EXPECT_EQ(adjusted.size(), count);
    EXPECT_FALSE(MakeItemAccessibleTemporarily(QStringLiteral("/"), adjusted, failed, true));
}
