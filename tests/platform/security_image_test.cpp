/*
 * Checks conversions between Windows-style security data, held as raw bytes, and Linux owners,
 * modes and POSIX ACLs. The SecurityImage tests stay in memory: they build SIDs and entries, place
 * them in ACLs and descriptors, and read them back, mostly through aces(), which turns an ACL into
 * comparable values. The PosixAcl tests work on real files and use the setfacl and getfacl
 * programs as an independent view, so they need both tools and a file system with ACL support.
 * Numeric results are Windows error codes, with 0 for success.
 */
#include "platform/posix_acl.h"
#include "platform/safe_file_write.h"
#include "platform/security_image.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Waits up to a minute and returns the program's standard output. A non-zero exit code is recorded
// as a failure together with the error output, but the caller still goes on.
QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << " " << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// A plain copy of one ACL entry, so whole lists can be compared with ==. The SID is kept as text,
// independent of the ACL's memory.
struct TAce {
    uint8_t Type;
    uint8_t Flags;
    uint32_t Mask;
    QString Sid;
    bool operator==(const TAce&) const = default;
};
// GoogleTest finds this function by the argument's type and uses it in failure messages, for
// instance 0/0/4/S-1-1-0. The casts to int matter because a uint8_t would be printed as a
// character.
void PrintTo(const TAce& a, std::ostream* os) {
    *os << int(a.Type) << "/" << int(a.Flags) << "/" << a.Mask << "/" << a.Sid.toStdString();
}

QList<TAce> aces(const void* acl) {
    QList<TAce> out;
    for (uint32_t i = 0; i < AclEntryCount(acl); ++i) {
        void* ace = nullptr;
        EXPECT_TRUE(GetAce(acl, i, &ace));
        const uint8_t* e = static_cast<const uint8_t*>(ace);
        uint32_t mask;
        // An entry starts with type, flags and a two-byte size, so the mask lies at offset 4.
        // Copying it out avoids reading through a pointer that may not be aligned.
        std::memcpy(&mask, e + 4, 4);
        out.append({e[0], e[1], mask, SidToString(AceSid(ace))});
    }
    return out;
}

}  // namespace

TEST(SecurityImage, SidsHaveTheirTextsAndLengths) {
    const struct {
        QByteArray Sid;
        const char* Text;
        // A SID takes 8 bytes plus 4 for each sub-authority: S-1-1-0 has one and takes 12,
        // S-1-5-32-544 has two and takes 16.
        uint32_t Length;
    } cases[] = {
        {EveryoneSid(), "S-1-1-0", 12},          {CreatorOwnerSid(), "S-1-3-0", 12},
        {CreatorGroupSid(), "S-1-3-1", 12},      {AdministratorsSid(), "S-1-5-32-544", 16},
        {SidOfUid(1000), "S-1-22-1-1000", 16},   {SidOfGid(65534), "S-1-22-2-65534", 16},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SidToString(c.Sid.constData()), QString::fromLatin1(c.Text));
        EXPECT_EQ(GetLengthSid(c.Sid.constData()), c.Length);
        // The way back: parsing the text must give an equal SID.
        EXPECT_TRUE(EqualSid(SidFromString(QString::fromLatin1(c.Text)).constData(), c.Sid.constData()));
    }
    uint32_t id = 0;
    EXPECT_EQ(ClassifySid(SidOfGid(100).constData(), &id), TSidKind::Group);
    EXPECT_EQ(id, 100u);
    // A domain account's SID stands for no Linux user or group.
    EXPECT_EQ(ClassifySid(SidFromString(QStringLiteral("S-1-5-21-1-2-3-500")).constData()), TSidKind::Other);
    // In turn: too few parts, a wrong first letter, an authority that is no number, and a revision
    // other than 1. Each gives an empty result.
    for (const char* bad : {"S-1", "X-1-1-0", "S-1-x-0", "S-2-1-0"}) EXPECT_TRUE(SidFromString(QString::fromLatin1(bad)).isEmpty()) << bad;
    // The number 1 is the same in both, but S-1-22-1 is for users and S-1-22-2 for groups.
    EXPECT_FALSE(EqualSid(SidOfUid(1).constData(), SidOfGid(1).constData()));
}

TEST(SecurityImage, AclsGrowOnlyWithinTheirBlock) {
    // Room for the 8-byte ACL header and exactly one entry: 4 bytes of header, 4 of mask and a
    // 16-byte SID make 24.
    QByteArray block(8 + 24, '\0');
    ASSERT_TRUE(InitializeAcl(block.data(), uint32_t(block.size()), ACL_REVISION));
    const QByteArray a = MakeAccessAce(ACCESS_ALLOWED_ACE_TYPE, 0, 4, SidOfUid(1));
    const QByteArray b = MakeAccessAce(ACCESS_DENIED_ACE_TYPE, 0, 7, SidOfUid(2));
    EXPECT_EQ(AddAce(block.data(), ACL_REVISION, 0, a.constData(), uint32_t(a.size())), 0u);
    // The block is full, so the second entry is refused with 122 and the count below stays at 1.
    EXPECT_EQ(AddAce(block.data(), ACL_REVISION, 0, b.constData(), uint32_t(b.size())), 122u);
    EXPECT_EQ(AclEntryCount(block.constData()), 1u);
    // A length of 5 is less than the entry's own 24 bytes, which is a bad argument (87) and not a
    // lack of room.
    EXPECT_EQ(AddAce(block.data(), ACL_REVISION, 0, a.constData(), 5), 87u);

    QByteArray acl = BuildAcl({a, b});
    const QByteArray c = MakeAccessAce(ACCESS_ALLOWED_ACE_TYPE, 0, 6, SidOfUid(3));
    QByteArray bigger(acl.size() + c.size(), '\0');
    std::memcpy(bigger.data(), acl.constData(), size_t(acl.size()));
    const uint16_t size = uint16_t(bigger.size());
    // The ACL's header holds its total size as 16 bits at offset 2. It has to be raised along with
    // the buffer, since AddAce goes by it to find free room.
    std::memcpy(bigger.data() + 2, &size, 2);
    // Index 1 puts the entry between the two that are there, and the old second one moves up.
    EXPECT_EQ(AddAce(bigger.data(), ACL_REVISION, 1, c.constData(), uint32_t(c.size())), 0u);
    EXPECT_EQ(aces(bigger.constData()),
              (QList<TAce>{{0, 0, 4, "S-1-22-1-1"}, {0, 0, 6, "S-1-22-1-3"}, {1, 0, 7, "S-1-22-1-2"}}));
    EXPECT_TRUE(DeleteAce(bigger.data(), 0));
    // Two entries are left after the first deletion, so index 2 is out of range.
    EXPECT_FALSE(DeleteAce(bigger.data(), 2));
    EXPECT_EQ(aces(bigger.constData()), (QList<TAce>{{0, 0, 6, "S-1-22-1-3"}, {1, 0, 7, "S-1-22-1-2"}}));

    EXPECT_EQ(MaskToRwx(GENERIC_ALL), 7u);
    // GENERIC_READ gives the read bit 4, and with the plain bit 1 the result is 5.
    EXPECT_EQ(MaskToRwx(GENERIC_READ | 1), 5u);
}

TEST(SecurityImage, SetEntriesInAclReplacesTheTrusteesEntries) {
    const QByteArray old = BuildAcl({MakeAccessAce(ACCESS_DENIED_ACE_TYPE, 0, 2, SidOfUid(2)),
                                     MakeAccessAce(ACCESS_ALLOWED_ACE_TYPE, 0, 4, AdministratorsSid()),
                                     MakeAccessAce(ACCESS_ALLOWED_ACE_TYPE, 0, 6, SidOfUid(1))});
    TExplicitAccess e;
    e.Permissions = GENERIC_ALL;
    // SET_ACCESS drops what the trustee had, here the mask 4, where adding to it would keep the
    // old entry.
    e.Mode = SET_ACCESS;
    e.TrusteeSid = AdministratorsSid();
    QByteArray fresh;
    ASSERT_EQ(SetEntriesInAcl(e, old.constData(), fresh), 0u);
    // The new entry stands after the deny entry and before the remaining allow entry, and
    // GENERIC_ALL is stored as it was given.
    EXPECT_EQ(aces(fresh.constData()), (QList<TAce>{{1, 0, 2, "S-1-22-1-2"},
                                                    {0, 0, GENERIC_ALL, "S-1-5-32-544"},
                                                    {0, 0, 6, "S-1-22-1-1"}}));
}

TEST(SecurityImage, DescriptorsKeepTheirParts) {
    const QByteArray dacl = BuildAcl({MakeAccessAce(ACCESS_ALLOWED_ACE_TYPE, 0, 4, EveryoneSid())});
    const QByteArray d = MakeSelfRelativeDescriptor(SE_DACL_PROTECTED, SidOfUid(5).constData(), SidOfGid(6).constData(),
                                                    dacl.constData(), nullptr);
    TDescriptorView v;
    ASSERT_TRUE(ParseSelfRelativeDescriptor(d.constData(), uint32_t(d.size()), v));
    // The present and self-relative flags are added to the one passed in, since a DACL was given
    // and all parts lie in one block.
    EXPECT_EQ(v.Control, SE_DACL_PROTECTED | SE_DACL_PRESENT | SE_SELF_RELATIVE);
    EXPECT_TRUE(EqualSid(v.Owner, SidOfUid(5).constData()));
    EXPECT_TRUE(EqualSid(v.Group, SidOfGid(6).constData()));
    EXPECT_EQ(aces(v.Dacl), (QList<TAce>{{0, 0, 4, "S-1-1-0"}}));
    EXPECT_EQ(v.Sacl, nullptr);
    // With four bytes cut off, a part reaches past the end and the whole descriptor is refused.
    EXPECT_FALSE(ParseSelfRelativeDescriptor(d.constData(), uint32_t(d.size()) - 4, v));
    // Part offsets so large that adding a part's length wraps past 4 GiB point outside the bytes.
    for (const int field : {0, 1, 3}) {
        // The four offsets start at byte 4 in the order owner, group, SACL, DACL. Field 2 is left
        // out because this descriptor has no SACL.
        QByteArray wrapped = d;
        // 0xFFFFFFF9 plus a 12-byte SID wraps to 5 in 32 bits, which would look as if it lay
        // inside the descriptor.
        const uint32_t offset = 0xFFFFFFF9u;
        std::memcpy(wrapped.data() + 4 + 4 * field, &offset, 4);
        EXPECT_FALSE(ParseSelfRelativeDescriptor(wrapped.constData(), uint32_t(wrapped.size()), v)) << field;
    }
    // An entry whose SID claims more sub-authorities than the entry holds: the trustee would be
    // read past the entry, so the ACL is unsound and nothing is read from it.
    QByteArray longSid = MakeAccessAce(ACCESS_ALLOWED_ACE_TYPE, 0, 4, EveryoneSid());
    // Byte 9 is the SID's sub-authority count, after 8 bytes of entry header and mask and the
    // SID's revision. A count of 15 claims 8 + 60 = 68 bytes of SID, but the entry holds 12.
    longSid[9] = char(15);
    const QByteArray badDacl = BuildAcl({longSid});
    QList<TExplicitAccess> entries;
    EXPECT_EQ(GetExplicitEntriesFromAcl(badDacl.constData(), entries), 1337u);
    const QByteArray bad = MakeSelfRelativeDescriptor(0, nullptr, nullptr, badDacl.constData(), nullptr);
    EXPECT_FALSE(ParseSelfRelativeDescriptor(bad.constData(), uint32_t(bad.size()), v));
}

class PosixAcl : public ::testing::Test {
protected:
    QString file(const QString& name, mode_t mode) {
        const QString p = dir_.filePath(name);
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        // Set explicitly, because the mode a file is created with also depends on the umask.
        EXPECT_EQ(::chmod(QFile::encodeName(p).constData(), mode), 0);
        return p;
    }
    QTemporaryDir dir_;
};

TEST_F(PosixAcl, TheAccessAclReadsAsOneEntryPerAclEntry) {
    const QString p = file(QStringLiteral("a"), 0640);
    run(QStringLiteral("setfacl"), {QStringLiteral("-m"), QStringLiteral("u:1:rwx,u:2:---,g:100:r-x,m::r--"), p});
    QByteArray dacl;
    ASSERT_EQ(ReadItemDacl(p, dacl), 0u);
    // The mask r-- cuts the named entries and the owning group down to r; other has no bits.
    EXPECT_EQ(aces(dacl.constData()), (QList<TAce>{{0, 0, 6, "S-1-3-0"},
                                                   {0, 0, 4, "S-1-22-1-1"},
                                                   {1, 0, 7, "S-1-22-1-2"},
                                                   {0, 0, 4, "S-1-3-1"},
                                                   {0, 0, 4, "S-1-22-2-100"}}));
    QByteArray sd;
    ASSERT_EQ(ReadItemSecurity(p, OWNER_SECURITY_INFORMATION, sd), 0u);
    TDescriptorView v;
    ASSERT_TRUE(ParseSelfRelativeDescriptor(sd.constData(), uint32_t(sd.size()), v));
    // Only the owner was asked for, so the descriptor carries no DACL.
    EXPECT_EQ(v.Dacl, nullptr);
    EXPECT_TRUE(EqualSid(v.Owner, SidOfUid(::getuid()).constData()));
    EXPECT_EQ(ReadItemSecurity(dir_.filePath(QStringLiteral("missing")), 7, sd), 2u);
}

TEST_F(PosixAcl, AFoldersDefaultAclIsInheritable) {
    const QString f = dir_.filePath(QStringLiteral("f"));
    ASSERT_EQ(::mkdir(QFile::encodeName(f).constData(), 0700), 0);
    run(QStringLiteral("setfacl"), {QStringLiteral("-d"), QStringLiteral("--set"), QStringLiteral("u::rwx,g::r--,o::---"), f});
    QByteArray dacl;
    ASSERT_EQ(ReadItemDacl(f, dacl), 0u);
    // These flags together mean that files and folders created inside inherit the entry while the
    // folder itself is not affected.
    const uint8_t oici = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE;
    // The default owner entry splits in two: subfolders inherit 7, files 6 without the execute
    // bit. The group's 4 has no such bit, so one entry serves both.
    EXPECT_EQ(aces(dacl.constData()),
              (QList<TAce>{{0, 0, 7, "S-1-3-0"},
                           {0, CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE, 7, "S-1-3-0"},
                           {0, OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE, 6, "S-1-3-0"},
                           {0, oici, 4, "S-1-3-1"}}));

    // Written back to another folder: the same access and default ACLs.
    const QString g = dir_.filePath(QStringLiteral("g"));
    // Starts with a mode unlike the 0700 of the first folder, so equal listings show that the
    // access part was really written.
    ASSERT_EQ(::mkdir(QFile::encodeName(g).constData(), 0755), 0);
    ASSERT_EQ(WriteItemSecurity(g, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                dacl.constData()),
              0u);
    // The options leave out the header with the file name, which would differ between the two
    // folders.
    EXPECT_EQ(run(QStringLiteral("getfacl"), {QStringLiteral("-cp"), g}),
              run(QStringLiteral("getfacl"), {QStringLiteral("-cp"), f}));
}

TEST_F(PosixAcl, DenyEntriesFoldIntoTheAllowedBits) {
    const QString p = file(QStringLiteral("a"), 0600);
    // For user 1 the denied 2 is taken from the full 7, leaving 5, r-x. Group 100 is denied
    // everything and ends up with no bits. The last SID has no Linux counterpart and leaves no
    // entry in the result.
    const QByteArray dacl = BuildAcl({MakeAccessAce(ACCESS_DENIED_ACE_TYPE, 0, 2, SidOfUid(1)),
                                      MakeAccessAce(ACCESS_ALLOWED_ACE_TYPE, 0, GENERIC_ALL, SidOfUid(1)),
                                      MakeAccessAce(ACCESS_ALLOWED_ACE_TYPE, 0, 6, CreatorOwnerSid()),
                                      MakeAccessAce(ACCESS_DENIED_ACE_TYPE, 0, 7, SidOfGid(100)),
                                      MakeAccessAce(ACCESS_ALLOWED_ACE_TYPE, 0, 4, EveryoneSid()),
                                      MakeAccessAce(ACCESS_ALLOWED_ACE_TYPE, 0, 7,
                                                    SidFromString(QStringLiteral("S-1-5-21-1-2-3-500")))});
    ASSERT_EQ(WriteItemSecurity(p, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl.constData()), 0u);
    // The mask r-x is the union of the named user, owning group and named group entries. The text
    // expects user 1 to be called daemon and group 100 users.
    EXPECT_EQ(run(QStringLiteral("getfacl"), {QStringLiteral("-cpE"), p}),
              QStringLiteral("user::rw-\nuser:daemon:r-x\ngroup::---\ngroup:users:---\nmask::r-x\nother::r--\n\n"));
    // Everyone is not a user that could own a file, so this fails with 1307.
    EXPECT_EQ(WriteItemSecurity(p, OWNER_SECURITY_INFORMATION, EveryoneSid().constData(), nullptr, nullptr), 1307u);
}

TEST_F(PosixAcl, ASafeWriteKeepsTheAccessAcl) {
    const QString p = file(QStringLiteral("settings.ini"), 0640);
    run(QStringLiteral("setfacl"), {QStringLiteral("-m"), QStringLiteral("u:1:r--"), p});
    // The write puts a new file in the old one's place, so the entry for user 1 survives only if
    // the ACL is carried over.
    ASSERT_EQ(SafeWriteFile(p, "new content"), 0);
    EXPECT_TRUE(run(QStringLiteral("getfacl"), {QStringLiteral("-cp"), p}).contains(QStringLiteral("user:daemon:r--")));
}
