/*
 * Checks counted UTF-16 strings and the account-rights calls on a Unix host. The rights tests pass
 * either the name of the user running them or one assumed absent, so both results of the local
 * lookup are covered. A grant returns quietly when the account can't be resolved here and
 * otherwise ends in EOSError. The last OS error is state shared between calls, so tests that check
 * it reset it first.
 */
#include "foundation/account_rights.h"

#include "platform/os_error.h"

#include <pwd.h>
#include <unistd.h>

namespace {

// Empty when the user id has no passwd entry. The name is copied, because getpwuid may reuse its
// storage on the next call.
QByteArray currentUserName() {
    const passwd* pw = getpwuid(getuid());
    return pw ? QByteArray(pw->pw_name) : QByteArray();
}

const QByteArray kNoSuchAccount = "quorvanta-no-such-account-4711";

}  // namespace

TEST(LsaUnicodeStr, CreateFromStrCountsBytesAndTerminates) {
    // 19 characters of two bytes give 38, and the terminator, counted only in MaximumLength, makes
    // 40.
    const TLsaUnicodeStr s = TLsaUnicodeStr::CreateFromStr("SeServiceLogonRight");
    EXPECT_EQ(s.Value.Length, 38);
    EXPECT_EQ(s.Value.MaximumLength, 40);
    ASSERT_NE(s.Value.Buffer, nullptr);
    EXPECT_EQ(s.Value.Buffer[19], 0);
    EXPECT_EQ(s.Text().toStdString(), "SeServiceLogonRight");
}

TEST(LsaUnicodeStr, CreateFromStrConvertsFromTheSystemCodePage) {
    // Byte 0x80 is the euro sign in Windows-1252, so two input bytes become two UTF-16 units, or 4
    // bytes.
    const TLsaUnicodeStr s = TLsaUnicodeStr::CreateFromStr(QByteArray("\x80x", 2));
    EXPECT_EQ(s.Value.Length, 4);
    EXPECT_EQ(s.Value.Buffer[0], u'\u20AC');
}

TEST(LsaUnicodeStr, TooLongTextIsCutInsteadOfWrappingTheCounts) {
    // 40000 characters need 80000 bytes, which a 16-bit count would wrap to 14464. The cut leaves
    // 32766 characters, so 65532 bytes plus the terminator still fit.
    const TLsaUnicodeStr s = TLsaUnicodeStr::CreateFromStr(QByteArray(40000, 'a'));
    EXPECT_EQ(s.Value.Length, 65532);
    EXPECT_EQ(s.Value.MaximumLength, 65534);
    EXPECT_EQ(s.Value.Buffer[32766], 0);
}

TEST(LsaUnicodeStr, CreateWithSizeIsEmptyWithRoom) {
    TLsaUnicodeStr s(10);
    EXPECT_EQ(s.Value.Length, 0);
    EXPECT_EQ(s.Value.MaximumLength, 10);
    ASSERT_NE(s.Value.Buffer, nullptr);
    EXPECT_EQ(s.Value.Buffer[0], 0);
    TLsaUnicodeStr moved = std::move(s);
    // The source must give up its buffer, so that one object alone points to it.
    EXPECT_EQ(s.Value.Buffer, nullptr);
    EXPECT_NE(moved.Value.Buffer, nullptr);
}

TEST(ComputerAccessRights, GrantForAnUnknownAccountDoesNothing) {
    TComputerAccessRights rights;
    SetLastOSError(0);
    EXPECT_NO_THROW(rights.GrantPrivilege("", kNoSuchAccount, "SeServiceLogonRight", false));
    EXPECT_NO_THROW(rights.GrantPrivilege("", kNoSuchAccount, "SeServiceLogonRight", true));
    EXPECT_EQ(GetLastOSError(), 0);
}

TEST(ComputerAccessRights, GrantForAnAccountOnAnotherComputerDoesNothing) {
    TComputerAccessRights rights;
    EXPECT_NO_THROW(rights.GrantPrivilege("other-server.example", currentUserName(), "SeServiceLogonRight", false));
    EXPECT_NO_THROW(rights.GrantPrivilege("", "other-server.example\\" + currentUserName(), "SeServiceLogonRight", false));
}

TEST(ComputerAccessRights, GrantForAKnownAccountReportsNotSupported) {
    const QByteArray user = currentUserName();
    // An empty name resolves to no account, so the checks below would fail for the wrong reason.
    ASSERT_FALSE(user.isEmpty());
    for (const QByteArray& account : {user, "." + QByteArray("\\") + user}) {
        for (bool remove : {false, true}) {
            TComputerAccessRights rights;
            SetLastOSError(0);
            try {
                rights.GrantPrivilege("", account, "SeServiceLogonRight", remove);
                ADD_FAILURE() << "no exception for " << account.constData();
            } catch (const EOSError& e) {
                EXPECT_EQ(e.ErrorCode, oserr::NotSupported);
                EXPECT_EQ(e.Message(), WindowsErrorText(oserr::NotSupported));
            }
            EXPECT_EQ(GetLastOSError(), oserr::NotSupported);
        }
    }
}

TEST(ComputerAccessRights, ReadingRightsReportsNotSupported) {
    TComputerAccessRights rights;
    // The stale entry tells the paths apart: reading by SID empties the list before throwing,
    // while an unknown account leaves it alone.
    QStringList list{QStringLiteral("stale")};
    EXPECT_THROW(rights.GetSIDAccessRights("S-1-22-1-0", list), EOSError);
    EXPECT_TRUE(list.isEmpty());

    list = {QStringLiteral("stale")};
    EXPECT_NO_THROW(rights.GetObjectAccessRights(kNoSuchAccount, list));
    EXPECT_EQ(list, QStringList{QStringLiteral("stale")});
    EXPECT_THROW(rights.GetObjectAccessRights(currentUserName(), list), EOSError);
}

TEST(ComputerAccessRights, ComputerPropertyAndDisplayName) {
    TComputerAccessRights rights;
    EXPECT_TRUE(rights.Computer().isEmpty());
    rights.SetComputer("server1");
    EXPECT_EQ(rights.Computer(), QByteArray("server1"));
    EXPECT_EQ(rights.GetPrivilegeDisplayName("SeServiceLogonRight").toStdString(), "SeServiceLogonRight");
}

TEST(ComputerAccessRights, LookupGivesTheUnixUserIdentifier) {
    // User id 1000, for instance, gives S-1-22-1-1000.
    EXPECT_EQ(LookupLocalAccountSid("", currentUserName()), "S-1-22-1-" + QByteArray::number(getuid()));
    EXPECT_EQ(LookupLocalAccountSid("localhost", currentUserName()), "S-1-22-1-" + QByteArray::number(getuid()));
    EXPECT_TRUE(LookupLocalAccountSid("", kNoSuchAccount).isEmpty());
    EXPECT_TRUE(LookupLocalAccountSid("", "").isEmpty());
}
