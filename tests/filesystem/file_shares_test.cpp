/*
 * Runs share listing, creation, update and deletion against Samba's net program, using a
 * configuration of its own in the test folder. SetUp hands the same configuration to the tested
 * code and to the fixture's net helper, so what one side writes the other can read back. The two
 * FileSharesNames tests need no Samba and check the form of share names and the conversion between
 * usershare ACL text and security descriptors.
 */
#include "filesystem/file_security.h"
#include "filesystem/file_shares.h"
#include "foundation/network_paths.h"
#include "foundation/system_info.h"
#include "security_test_support.h"

namespace {

// A private Samba configuration whose user shares live in the test's folder.
class FileShares : public SecurityFiles {
protected:
    // The base class goes first, as the helpers for folders and paths build on it. A negative Code
    // means the program could not be started; the test is then skipped, but TearDown still runs.
    void SetUp() override {
        SecurityFiles::SetUp();
        if (RunProgram(QStringLiteral("net"), {QStringLiteral("help")}).Code < 0) GTEST_SKIP() << "no net program";
        // Samba accepts a usershare folder only if root owns it, the sticky bit is set and others
        // cannot write to it; 01770 meets the last two conditions.
        shares_ = folder(QStringLiteral("usershares"), 0, 0, 01770);
        state_ = folder(QStringLiteral("state"));
        conf_ = path(QStringLiteral("smb.conf"));
        // Usershares are off while the maximum is 0, Samba's default, so the limit must be set.
        // The lock, state, cache, private and pid folders all point to state_, which keeps the
        // machine's own Samba data out of the test.
        WriteTestFile(conf_, QStringLiteral("[global]\n  usershare path = %1\n  usershare max shares = 100\n"
                                            "  usershare owner only = no\n  lock directory = %2\n"
                                            "  state directory = %2\n  cache directory = %2\n  private dir = %2\n"
                                            "  pid directory = %2\n")
                                 .arg(shares_, state_)
                                 .toUtf8());
        SetShareConfiguration(conf_, shares_);
        docs_ = folder(QStringLiteral("docs"));
        // One share exists before each test. The empty string holds the place of the comment, so
        // that the ACL stays the fourth argument.
        ASSERT_EQ(net({QStringLiteral("add"), QStringLiteral("docs"), docs_, QString(), QStringLiteral("S-1-1-0:F")}).Code, 0);
    }
    // These settings outlive the fixture, so they are reset here for all tests, even though only
    // one of them changes the net program.
    void TearDown() override {
        SetShareConfiguration(QString(), QString());
        SetNetProgram(QString());
        SecurityFiles::TearDown();
    }
    // Passes -s with the private configuration; without it net would act on the shares of the
    // machine.
    TRunResult net(const QStringList& args) {
        return RunProgram(QStringLiteral("net"), QStringList{QStringLiteral("-s"), conf_, QStringLiteral("usershare")} + args);
    }
    QString info() { return net({QStringLiteral("info")}).Out; }
    // Adds the two leading backslashes and the computer name; rest has to bring its own backslash.
    QString unc(const QString& rest) { return QStringLiteral("\\\\") + LocalComputerName + rest; }

    QString shares_, state_, conf_, docs_;
};

}  // namespace

TEST(FileSharesNames, IsSharePseudoPath) {
    // In these literals each pair of backslashes stands for one. Two or three of them before SHARE
    // are accepted, but the colon is required and a slash cannot replace the first backslash.
    const struct {
        QString Path;
        bool Expected;
    } cases[] = {
        {QStringLiteral("\\\\ SHARE: \"docs\""), true},
        {QStringLiteral("\\\\\\ SHARE: \"docs\""), true},
        {QStringLiteral("\\\\server\\share"), false},
        {QStringLiteral("\\\\ SHARE"), false},
        {QStringLiteral("/\\ SHARE: x"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsSharePseudoPath(c.Path), c.Expected) << c.Path.toStdString();
}

TEST(FileSharesNames, TheUsershareAclIsTheDaclOfTheDescriptor) {
    // The text ends in a comma, which is accepted. Coming back, the D entry has moved to the front
    // while R and F keep their order, as deny entries belong before allow entries.
    const QByteArray d = ShareDescriptorOfAcl(QStringLiteral("S-1-1-0:R,S-1-22-1-0:F,S-1-22-1-1:D,"));
    EXPECT_EQ(ShareAclOfDescriptor(d), QStringLiteral("S-1-22-1-1:D,S-1-1-0:R,S-1-22-1-0:F"));
    EXPECT_TRUE(CompareDescriptorDACLs(d, ShareDescriptorOfAcl(QStringLiteral("S-1-22-1-1:D,S-1-1-0:R,S-1-22-1-0:F")),
                                       QStringLiteral("docs"), false));
    EXPECT_FALSE(CompareDescriptorDACLs(d, ShareDescriptorOfAcl(QStringLiteral("S-1-1-0:F")), QStringLiteral("docs"),
                                        false));
    // An empty descriptor compares equal, just as a nil ACL does in CompareACLs.
    EXPECT_TRUE(CompareDescriptorDACLs(d, QByteArray(), QStringLiteral("docs"), false));
}

TEST_F(FileShares, ListShares_OfALocalPathListsEveryShare) {
    std::vector<std::unique_ptr<DirType>> list;
    int64_t count = 0, infoCount = 0;
    T502Array info;
    QString localFolder, baseNetpath;
    // The path does not lie in any share; it is simply handed back as local folder and base path,
    // and the shares of this computer are listed.
    EXPECT_EQ(ListShares(&list, QStringLiteral("/a/local/path"), count, info, infoCount, nullptr, localFolder,
                         baseNetpath),
              1);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(infoCount, 1);
    ASSERT_EQ(list.size(), 1u);
    // The entry's name has the form that IsSharePseudoPath recognises.
    EXPECT_EQ(list[0]->Name, QStringLiteral("\\\\ SHARE: \"docs\""));
    EXPECT_EQ(list[0]->Size, 1);
    EXPECT_EQ(list[0]->StoredSize, 0);
    EXPECT_EQ(list[0]->EncFlags, 0x2000u);
    EXPECT_EQ(localFolder, QStringLiteral("/a/local/path"));
    EXPECT_EQ(baseNetpath, QStringLiteral("/a/local/path"));
    ASSERT_EQ(info.size(), 1);
    EXPECT_EQ(info[0].Path, docs_);
    EXPECT_EQ(ShareAclOfDescriptor(info[0].SecurityDescriptor), QStringLiteral("S-1-1-0:F"));
}

TEST_F(FileShares, ListShares_OfAUncPathFindsTheSharesFolder) {
    int64_t count = 0, infoCount = 0;
    T502Array info;
    QString localFolder, baseNetpath;
    EXPECT_EQ(ListShares(nullptr, unc(QStringLiteral("\\DOCS\\Projects")), count, info, infoCount, nullptr, localFolder,
                         baseNetpath),
              0);
    // The share name is matched without regard to case, DOCS against docs, and gives the folder.
    // The rest keeps its spelling and only has its backslash turned into a slash. Projects was not
    // created, so it need not exist.
    EXPECT_EQ(localFolder, docs_ + QStringLiteral("/Projects"));
    EXPECT_EQ(baseNetpath, unc(QStringLiteral("\\DOCS\\Projects")));
}

TEST_F(FileShares, ListShares_LeavesOutFoldersTheProfileDoesNotSelect) {
    // Demands selected folders only and selects just /elsewhere, so the docs share from SetUp has
    // to drop out.
    struct TOnlyOther : IShareFolderFilter {
        bool ShareSelectedFoldersOnly() const override { return true; }
        bool FolderSelected(const QString& path) const override { return path == u"/elsewhere"; }
    } filter;
    std::vector<std::unique_ptr<DirType>> list;
    int64_t count = 0, infoCount = 0;
    T502Array info;
    QString localFolder, baseNetpath;
    EXPECT_EQ(ListShares(&list, QStringLiteral("/x"), count, info, infoCount, &filter, localFolder, baseNetpath), 0);
    EXPECT_TRUE(list.empty());
}

TEST_F(FileShares, CreateUpdateAndDeleteShowInNet) {
    const QString pics = folder(QStringLiteral("pics")), other = folder(QStringLiteral("other"));
    TShareInfo502 share;
    share.NetName = QStringLiteral("pics");
    share.Remark = QStringLiteral("holiday");
    share.SecurityDescriptor = ShareDescriptorOfAcl(QStringLiteral("S-1-1-0:R"));
    openLog();
    // The two trailing slashes must not reach Samba; the path shown by net below ends without
    // them.
    ASSERT_TRUE(CreateOrUpdateShare(QStringLiteral("/"), pics + QStringLiteral("//"), share, false, true));
    EXPECT_TRUE(info().contains(QStringLiteral("[pics]\npath=") + pics + QStringLiteral("\ncomment=holiday")))
        << info().toStdString();

    // The same NetName with another folder redirects the existing share.
    EXPECT_TRUE(CreateOrUpdateShare(QStringLiteral("/"), other, share, true, false));
    EXPECT_TRUE(info().contains(QStringLiteral("path=") + other));

    // A plain copy over an existing share that Samba refuses leaves the share as it was.
    EXPECT_FALSE(CreateOrUpdateShare(QStringLiteral("/"), path(QStringLiteral("missing")), share, true, true));
    EXPECT_TRUE(info().contains(QStringLiteral("[pics]\npath=") + other));

    // The folder was passed as a separate argument so far, and nothing above assigned share.Path.
    share.Path = other;
    DeleteShare(QStringLiteral("/"), share);
    EXPECT_FALSE(info().contains(QStringLiteral("[pics]")));
    const QString log = closeLog();
    EXPECT_TRUE(log.contains(QStringLiteral("Creating share pics on computer \\\\") + LocalComputerName +
                             QStringLiteral(" for path ") + pics))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Trying to update share pics on computer ")));
    EXPECT_TRUE(log.contains(QStringLiteral("Deleted share pics, result code: 0, on computer ")));
}

TEST_F(FileShares, WithoutNetTheListingFails) {
    // Affects the tested code only; the fixture's own helper starts net by name.
    SetNetProgram(path(QStringLiteral("no-such-net")));
    int64_t count = 0, infoCount = 0;
    T502Array info;
    QString localFolder, baseNetpath;
    openLog();
    // An error comes back as its negated code, here 50, which keeps it apart from the share counts
    // 0 and 1 of the other tests.
    EXPECT_EQ(ListShares(nullptr, QStringLiteral("/a"), count, info, infoCount, nullptr, localFolder, baseNetpath),
              -50);
    EXPECT_TRUE(closeLog().contains(QStringLiteral("Error listing file shares for \\\\") + LocalComputerName +
                                    QStringLiteral(": 50 ")));
    TShareInfo502 share;
    share.NetName = QStringLiteral("x");
    EXPECT_FALSE(CreateOrUpdateShare(QStringLiteral("/"), docs_, share, false, true));
}
