/*
 * Loads owner, group and access list from real files into a ZQFileSecurityObject, writes them to
 * other files and checks the outcome through stat, the ACL text and the run log. The files get
 * foreign owners, which takes root rights. Refusals come about in two ways: a child process
 * without privileges, or a hook that returns an error code at a chosen write stage. The log is
 * opened before the call under test, and closing it yields the text to search. The last tests
 * compare, list and thin out access lists, partly on lists built in memory.
 */
#include "filesystem/file_objects.h"
#include "filesystem/file_security.h"
#include "filesystem/security_inheritance.h"
#include "foundation/ini_file.h"
#include "security_test_support.h"

#include <QFileInfo>
#include <QProcessEnvironment>
#include <cstdlib>
#include <cstring>

namespace {

// Resolves the link here, in the test process. Handed on unresolved, /proc/self/exe would be
// looked up inside setpriv and name setpriv itself.
QString selfExecutable() { return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(); }

// Runs one disabled test of this executable as uid and gid 65534 (no other groups), handing it the
// folder through the environment. The test passes only when it ran and passed.
void RunAsPlainUser(const QString& testName, const QString& folder) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QV_PLAIN_USER_DIR"), folder);
    // setpriv demands a decision about supplementary groups when the gid changes, hence
    // --clear-groups. The gtest flag is needed because a filter alone does not run a test with the
    // DISABLED_ prefix.
    const TRunResult r = RunProgram(QStringLiteral("setpriv"),
                                    {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                     QStringLiteral("--clear-groups"), selfExecutable(),
                                     QStringLiteral("--gtest_also_run_disabled_tests"),
                                     QStringLiteral("--gtest_filter=") + testName},
                                    env);
    EXPECT_EQ(r.Code, 0) << r.Out.toStdString() << r.Err.toStdString();
    // Exit code 0 is not proof enough: gtest also returns 0 when the filter matches nothing or the
    // test skips itself, and then reports 0 passed tests.
    EXPECT_TRUE(r.Out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << r.Out.toStdString();
}

// Replaces the owner of a loaded object by a SID of its own block.
void SetOwner(ZQFileSecurityObject& o, const QByteArray& sid) {
    // Only a block marked as owned may go to free; otherwise Owner does not point to an allocation
    // of its own.
    if (o.OwnerOwned) std::free(o.Owner);
    o.Owner = static_cast<uint8_t*>(std::malloc(size_t(sid.size())));
    std::memcpy(o.Owner, sid.constData(), size_t(sid.size()));
    // Marks the malloc block as the object's own, which a second SetOwner relies on to free it.
    o.OwnerOwned = true;
}

// Installs a write hook for the length of a scope, so it is removed even when an ASSERT leaves the
// test early. The destructor clears the hook and does not bring back an earlier one, so scopes
// must not be nested.
class SecurityHookScope {
public:
    explicit SecurityHookScope(TSecurityWriteHook hook) { SetSecurityWriteHook(std::move(hook)); }
    ~SecurityHookScope() { SetSecurityWriteHook(nullptr); }
};

}  // namespace

// Adds no members; it gives the suite its name, while state such as dir_ comes from SecurityFiles.
class FileSecurity : public SecurityFiles {};

TEST_F(FileSecurity, ReadFromItem_GivesAllPartsWithoutRemovingEntriesAndWriteToItemCopiesThem) {
    const QString a = file(QStringLiteral("a"), kNobody, kNogroup, 0644);
    SetFacl({QStringLiteral("-m"), QStringLiteral("user:daemon:r--,group:users:rw-,user:bin:---"), a});
    // b starts with another owner, another group and no named entries, so each check after the
    // write can only pass through a real change.
    const QString b = file(QStringLiteral("b"), 0, 0, 0644);

    openLog();
    ZQFileSecurityObject A;
    ASSERT_TRUE(A.ReadFromItem(a));
    // 15 is 1 + 2 + 4 + 8: the bits for owner, group, DACL and SACL. The 7 passed to WriteToItem
    // below leaves out the SACL bit.
    EXPECT_EQ(A.Parts, 15u);
    EXPECT_EQ(A.LastError, 0u);
    EXPECT_TRUE(A.Control & SE_DACL_PROTECTED);
    // Owner, daemon, bin (deny), owning group, users, everyone.
    EXPECT_EQ(AclEntryCount(A.DACL), 6u);
    ASSERT_TRUE(A.WriteToItem(b, 7));
    const QString log = closeLog();
    // Neither reading nor writing may tidy up the list on its own; the entry for bin, which grants
    // nothing, has to arrive in b.
    EXPECT_FALSE(log.contains(QStringLiteral("Number of invalid entries"))) << log.toStdString();

    EXPECT_EQ(StatOf(b).st_uid, kNobody);
    EXPECT_EQ(StatOf(b).st_gid, kNogroup);
    EXPECT_EQ(Facl(b), Facl(a));
    EXPECT_TRUE(Facl(b).contains(QStringLiteral("user:bin:---")));
}

TEST_F(FileSecurity, FileObjectsCarryTheSecurityPartsTheyAreAskedFor) {
    const QString a = file(QStringLiteral("a"), kNobody, kNogroup, 0640);
    SetFacl({QStringLiteral("-m"), QStringLiteral("user:daemon:r--"), a});
    const QString b = file(QStringLiteral("b"), 0, 0, 0644);
    auto source = NewWinFile64();
    source->Name = a;
    auto stat = source->GetStat(true);
    auto destination = NewWinFile64();
    destination->Name = b;
    // Of the three flags only the first is false, and only the owner stays behind: b keeps uid 0
    // but takes over group and ACL.
    ASSERT_TRUE(destination->SetSecurity(*stat, false, true, true));
    EXPECT_EQ(StatOf(b).st_uid, 0u);
    EXPECT_EQ(StatOf(b).st_gid, kNogroup);
    // The owners differ at this point, so the comparison depends on Facl returning text without
    // file name and owner.
    EXPECT_EQ(Facl(b), Facl(a));
}

TEST_F(FileSecurity, ReadFromItemWithInfo_ReportsAMissingItem) {
    openLog();
    ZQFileSecurityObject o;
    EXPECT_FALSE(o.ReadFromItem(path(QStringLiteral("missing"))));
    // A failed read leaves the object empty, and that is what makes the write below fail: the log
    // names the missing descriptor as its reason. Error 2 is the system's code for a file that was
    // not found.
    EXPECT_TRUE(o.IsEmpty());
    EXPECT_EQ(o.LastError, 2u);
    EXPECT_FALSE(o.WriteToItem(path(QStringLiteral("missing")), 7));
    const QString log = closeLog();
    EXPECT_TRUE(log.contains(QStringLiteral("Unable to read security information for item ") +
                             path(QStringLiteral("missing")) + QStringLiteral("\r\nError Code = 2 Message = ")));
    EXPECT_TRUE(log.contains(QStringLiteral("No security descriptor loaded.")));
}

TEST_F(FileSecurity, AnAllowEntryWithoutRightsIsRemovedAndCounted) {
    ZQFileSecurityObject o;
    ASSERT_TRUE(o.ReadFromItem(file(QStringLiteral("a"))));
    const uint32_t before = AclEntryCount(o.DACL);
    // The arguments after the type are flags and access mask. With mask 0 the entry allows
    // nothing, which makes it invalid for the cleanup.
    const QByteArray empty = MakeAccessAce(ACCESS_ALLOWED_ACE_TYPE, 0, 0, SidOfUid(1));
    ASSERT_TRUE(AddAceGrowing(o.DACL, ACL_REVISION, 1, o.DACLOwned, uint32_t(empty.size()), empty.constData()));
    // Proves that the entry went in. Without this check a failed insertion would look like a
    // successful removal at the end, as both leave the count at its old value.
    ASSERT_EQ(AclEntryCount(o.DACL), before + 1);

    openLog();
    // Cleanup is a separate step that the caller asks for; ReadFromItem does not do it.
    o.RemoveInvalidDaclEntries();
    EXPECT_TRUE(closeLog().contains(QStringLiteral("Number of invalid entries removed from ACL: 1")));
    EXPECT_EQ(AclEntryCount(o.DACL), before);
}

TEST_F(FileSecurity, WriteToItem_WithNoPartsWritesNothing) {
    ZQFileSecurityObject o;
    // The source belongs to kNobody, so an owner written by mistake would show up as a changed uid
    // on b. Writing zero parts counts as success.
    ASSERT_TRUE(o.ReadFromItem(file(QStringLiteral("a"), kNobody)));
    const QString b = file(QStringLiteral("b"));
    EXPECT_TRUE(o.WriteToItem(b, 0));
    EXPECT_EQ(StatOf(b).st_uid, 0u);
}

TEST_F(FileSecurity, CopiesAreIndependent) {
    ZQFileSecurityObject a;
    ASSERT_TRUE(a.ReadFromItem(file(QStringLiteral("a"), kNobody)));
    // Gives a an owner block outside its descriptor, so the copy has to duplicate both kinds of
    // storage.
    SetOwner(a, SidOfUid(1));
    ZQFileSecurityObject b(a);
    // Done comes before the checks on purpose: if b shared a block with a, it would now be looking
    // at released memory.
    a.Done();
    EXPECT_TRUE(EqualSid(b.Owner, SidOfUid(1).constData()));
    // A file with plain mode bits gives three entries: owner, owning group and everyone.
    EXPECT_EQ(AclEntryCount(b.DACL), 3u);
    EXPECT_TRUE(b.Descriptor != nullptr);
}

TEST_F(FileSecurity, AnIniFileKeepsItsAclThroughASave) {
    const QString ini = file(QStringLiteral("settings.ini"), 0, 0, 0640);
    SetFacl({QStringLiteral("-m"), QStringLiteral("user:daemon:r--"), ini});
    {
        // The inner block ends the object's life before the file is examined. Saving by putting a
        // new file in place of the old one would lose daemon's entry unless it were carried over,
        // so that entry is the thing to look for.
        TZQMemIniFile f(ini);
        f.WriteString("Main", "Key", "Value");
        f.UpdateFile();
    }
    EXPECT_TRUE(ReadTestFile(ini).contains("Key=Value"));
    EXPECT_TRUE(Facl(ini).contains(QStringLiteral("user:daemon:r--"))) << Facl(ini).toStdString();
}

// ---- Writes that are refused.

TEST_F(FileSecurity, PlainUserWritingOwnerRootWritesTheDaclAndFails) {
    // The child creates its files in this folder, so uid 65534 must be able to write there.
    RunAsPlainUser(QStringLiteral("FileSecurityAsPlainUser.DISABLED_WritingOwnerRoot"), dir_.path());
}

// Does the work for the test above, inside the child process. Run without the environment variable
// it skips itself, so enabling disabled tests by hand does no harm to the result.
TEST(FileSecurityAsPlainUser, DISABLED_WritingOwnerRoot) {
    const char* folder = std::getenv("QV_PLAIN_USER_DIR");
    if (!folder) GTEST_SKIP() << "runs as uid 65534 from PlainUserWritingOwnerRootWritesTheDaclAndFails";
    // Confirms that the change of user took effect; as root the refusal expected below would not
    // happen.
    ASSERT_EQ(::getuid(), kNobody);
    const QString dir = QString::fromLocal8Bit(folder);
    const QString a = dir + QStringLiteral("/own-a"), b = dir + QStringLiteral("/own-b");
    // Created by this process, both files belong to uid 65534. It may therefore change their ACLs
    // but cannot give them to another user.
    for (const QString& p : {a, b}) WriteTestFile(p, "x");
    SetFacl({QStringLiteral("-m"), QStringLiteral("user:daemon:r--"), a});
    ZQFileSecurityObject o;
    ASSERT_TRUE(o.ReadFromItem(a));
    SetOwner(o, SidOfUid(0));

    const QString log = dir + QStringLiteral("/plain.log");
    OpenTestRunLog(log);
    // The call reports failure although half of it succeeds: the DACL is written and stays, and
    // only the owner is refused. Error 5 is access denied.
    EXPECT_FALSE(o.WriteToItem(b, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION));
    EXPECT_EQ(o.LastError, 5u);
    const QString text = QString::fromUtf8(CloseTestRunLog(log));
    const qsizetype take = text.indexOf(QStringLiteral("Could not take ownership of ") + b);
    const qsizetype dacl = text.indexOf(QStringLiteral("Wrote DACL to ") + b);
    const qsizetype owner = text.indexOf(QStringLiteral("Could not write owner setting to ") + b);
    // indexOf returns -1 for a missing text, so this chain proves both that all three messages
    // exist and that they appear in this order: taking ownership, DACL, owner.
    EXPECT_TRUE(take >= 0 && dacl > take && owner > dacl) << text.toStdString();
    EXPECT_TRUE(Facl(b).contains(QStringLiteral("user:daemon:r--")));
    EXPECT_EQ(StatOf(b).st_uid, kNobody);
}

TEST_F(FileSecurity, ARefusedDaclWithAWrittenOwnerFails) {
    const QString a = file(QStringLiteral("a"), kNobody, kNogroup, 0644);
    SetFacl({QStringLiteral("-m"), QStringLiteral("user:daemon:r--"), a});
    const QString b = file(QStringLiteral("b"), 0, 0, 0644);
    const QString aclBefore = Facl(b);
    ZQFileSecurityObject o;
    ASSERT_TRUE(o.ReadFromItem(a));
    // The whole && expression is the condition of ?:, so 5 is returned only for a Write that
    // includes the DACL bit. An owner write with information 1 gives 1 & 4 = 0 and goes through,
    // as does the Grant stage.
    SecurityHookScope hook([](const QString&, uint32_t information, TSecurityWriteStage stage) -> uint32_t {
        return stage == TSecurityWriteStage::Write && (information & DACL_SECURITY_INFORMATION) ? 5 : 0;
    });
    openLog();
    EXPECT_FALSE(o.WriteToItem(b, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION));
    // The error of the refused DACL must survive the owner write that succeeded.
    EXPECT_EQ(o.LastError, 5u);
    const QString log = closeLog();
    EXPECT_TRUE(log.contains(QStringLiteral("Could not write DACL to ") + b)) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Wrote owner setting to ") + b));
    // The owner write took; the DACL is the one from before ownership was taken.
    EXPECT_EQ(StatOf(b).st_uid, kNobody);
    EXPECT_EQ(Facl(b), aclBefore);
}

TEST_F(FileSecurity, AFailedWriteAfterTakingOwnershipPutsBackWhatTheGrantChanged) {
    const QString a = file(QStringLiteral("a"), 0, 0, 0644);
    const QString b = file(QStringLiteral("b"), kNobody, kNogroup, 0640);
    SetFacl({QStringLiteral("-m"), QStringLiteral("user:daemon:r--"), b});
    const QString aclBefore = Facl(b);
    // Kept besides the ACL text because, on a file with named entries, the group bits of the mode
    // hold the ACL mask.
    const mode_t modeBefore = StatOf(b).st_mode;
    ZQFileSecurityObject o;
    ASSERT_TRUE(o.ReadFromItem(a));
    int grants = 0;
    // Counts the grants and lets them through, then refuses every Write. The counter is declared
    // before the scope object, so it outlives the hook that refers to it.
    SecurityHookScope hook([&grants](const QString&, uint32_t, TSecurityWriteStage stage) -> uint32_t {
        if (stage == TSecurityWriteStage::Grant) ++grants;
        return stage == TSecurityWriteStage::Write ? 5 : 0;
    });
    openLog();
    EXPECT_FALSE(o.WriteToItem(b, 7));
    const QString log = closeLog();
    EXPECT_EQ(grants, 2);  // owner, then DACL
    // The restore succeeds while the hook still refuses each Write, so it must not depend on that
    // stage.
    EXPECT_TRUE(log.contains(QStringLiteral("Restored the previous security of ") + b)) << log.toStdString();
    EXPECT_EQ(StatOf(b).st_uid, kNobody);
    EXPECT_EQ(StatOf(b).st_gid, kNogroup);
    EXPECT_EQ(StatOf(b).st_mode, modeBefore);
    EXPECT_EQ(Facl(b), aclBefore);
}

// ---- Comparisons and texts.

TEST_F(FileSecurity, TextsAndComparisonsOfOwnersGroupsAndAcls) {
    // A SID takes 8 bytes plus 4 for each subauthority; Everyone, S-1-1-0, has one, hence length
    // 12.
    EXPECT_EQ(SidToText(EveryoneSid().constData(), QString()), QStringLiteral("\\Everyone  (valid=1, length=12)"));
    QByteArray invalid = SidOfUid(0);
    // Byte 0 of a SID is its revision, which must be 1. With 9 the text carries neither name nor
    // length.
    invalid[0] = 9;
    EXPECT_EQ(SidToText(invalid.constData(), QString()), QStringLiteral("\\  (valid=0)"));

    const QString a = file(QStringLiteral("a")), b = file(QStringLiteral("b"), 0, kNogroup);
    SetFacl({QStringLiteral("-m"), QStringLiteral("user:daemon:r--"), b});
    ZQFileSecurityObject A, B;
    ASSERT_TRUE(A.ReadFromItem(a));
    ASSERT_TRUE(B.ReadFromItem(b));
    EXPECT_TRUE(CompareItemOwners(A, B));
    EXPECT_FALSE(CompareItemGroups(A, B));
    openLog();
    EXPECT_FALSE(CompareItemACLs(A, B, false));
    // a has the three basic entries, and b has daemon's as a fourth. The message names the path of
    // the first object.
    EXPECT_TRUE(closeLog().contains(QStringLiteral("Access Control List Different for ") + a +
                                    QStringLiteral(": 3<>4 ACL entries.")));

    // An object without the owner part compares equal; so does a nil ACL.
    ZQFileSecurityObject noOwner;
    ASSERT_TRUE(noOwner.ReadFromItemWithInfo(b, DACL_SECURITY_INFORMATION, false));
    EXPECT_TRUE(CompareItemOwners(A, noOwner));
    EXPECT_TRUE(CompareACLs(nullptr, A.DACL, a, false));

    // Equal entries, different protection.
    ZQFileSecurityObject A2(A);
    // Clears a single control bit in the copy. The cast is needed because ~ works on int and would
    // otherwise give a wider, negative value.
    A2.Control &= uint16_t(~SE_DACL_PROTECTED);
    openLog();
    EXPECT_FALSE(CompareItemACLs(A, A2, false));
    EXPECT_TRUE(closeLog().contains(QStringLiteral("Inheritance different for ") + a));
}

TEST_F(FileSecurity, CompareACLs_NamesEachDifferentEntry) {
    // Owner and group rights are the same in both files, so the entry for others is the only one
    // that can differ.
    const QString a = file(QStringLiteral("a"), 0, 0, 0644), b = file(QStringLiteral("b"), 0, 0, 0640);
    SetFacl({QStringLiteral("-m"), QStringLiteral("other::r-x"), b});
    ZQFileSecurityObject A, B;
    ASSERT_TRUE(A.ReadFromItem(a));
    ASSERT_TRUE(B.ReadFromItem(b));
    openLog();
    EXPECT_FALSE(CompareACLs(A.DACL, B.DACL, a, false));
    const QString log = closeLog();
    EXPECT_TRUE(log.contains(QStringLiteral("Access Control List Different for ") + a + u':'));
    // The leading number is the access mask: r-- is 4 on side A, r-x is 4 + 1 = 5 on side B. This
    // report counts entries from 1, whereas LogACLListing starts at 0.
    EXPECT_TRUE(log.contains(QStringLiteral("Entry 3 A: 4/1/0 for \\Everyone  (valid=1, length=12)")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("        B: 5/1/0 for \\Everyone")));
}

TEST_F(FileSecurity, DetailListingsShowEveryEntry) {
    LogSecurityDetails = true;
    ZQFileSecurityObject o;
    const QString a = file(QStringLiteral("a"));
    ASSERT_TRUE(o.ReadFromItem(a));
    openLog();
    LogACLListing(o.DACL, o.Computer, QStringLiteral("heading"));
    LogACLListing(nullptr, o.Computer, QStringLiteral("none"));
    const QString log = closeLog();
    // The switch applies to the whole process and would otherwise carry over into later tests.
    LogSecurityDetails = false;
    EXPECT_TRUE(log.contains(QStringLiteral("ACL Listing: heading")));
    EXPECT_TRUE(log.contains(QStringLiteral("0: ALLOW \\CREATOR OWNER  (valid=1, length=12) Access Mask: 00000006 "
                                            "ACE Flags: 00000000")))
        << log.toStdString();
    // A nil list gets its own text and the closing rule of 65 dashes, not an error.
    EXPECT_TRUE(log.contains(QStringLiteral("ACL is nil.\r\n") + QString(65, u'-')));
}

TEST(FileSecurityEntries, RemoveDuplicateACEsKeepsTheLastCopy) {
    const QByteArray r = MakeAccessAce(ACCESS_ALLOWED_ACE_TYPE, 0, 4, SidOfUid(1));
    const QByteArray w = MakeAccessAce(ACCESS_ALLOWED_ACE_TYPE, 0, 6, SidOfUid(2));
    QByteArray reread = BuildAcl({r, w, r, w});
    const QByteArray written = BuildAcl({r});
    // Only entries found in written are thinned out. r is there and occurs twice in reread, so its
    // first copy goes; w is also doubled but is not in written, so r, w, r, w becomes w, r, w.
    EXPECT_TRUE(RemoveDuplicateACEs(reread.data(), written.constData()));
    // The copy nearest the end stays: w, r, w.
    ASSERT_EQ(AclEntryCount(reread.constData()), 3u);
    const QByteArray order[] = {w, r, w};
    for (uint32_t i = 0; i < 3; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(reread.constData(), i, &ace));
        EXPECT_TRUE(SameAce(ace, order[i].constData())) << i;
    }
    // A second pass finds a single r, changes nothing and says so by returning false.
    EXPECT_FALSE(RemoveDuplicateACEs(reread.data(), written.constData()));

    // Flags do not matter for allow and deny entries.
    const QByteArray flagged = MakeAccessAce(ACCESS_ALLOWED_ACE_TYPE, OBJECT_INHERIT_ACE, 4, SidOfUid(1));
    EXPECT_TRUE(SameAce(flagged.constData(), r.constData()));
    // The type does matter: same SID and same mask, but deny instead of allow.
    const QByteArray deny = MakeAccessAce(ACCESS_DENIED_ACE_TYPE, 0, 4, SidOfUid(1));
    EXPECT_FALSE(SameAce(deny.constData(), r.constData()));
}
