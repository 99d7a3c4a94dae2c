// The transfer of ZIP packages for a run that acts as another account: the parts are moved with
// that account's rights, on the transfer's own thread as on the caller's.
#include "copy_test_support.h"

#include "copy/package_transfer.h"
#include "logon_test_support.h"
#include "remote_walker_double.h"

#include <gtest/gtest.h>

namespace {

// Runs package transfers with a token for the account nobody in run.LogOnToken, then judges the
// identity used by who owns the files that arrive. Source and destination are two folders open to
// everyone, so a test takes rights away where it wants a refusal. Local transfers are waited for
// before their result is read, while the upload has finished when its start returns.
class PackageTransferAsUser : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip leaves SetUp here and TearDown still runs, which is why the token starts at 0 and
        // is closed only if it was set.
        if (!RunningAsRoot()) GTEST_SKIP() << "logging on as another account needs root";
        ASSERT_TRUE(config.ok);
        ASSERT_TRUE(dir_.isValid());
        // QTemporaryDir makes a folder for its owner alone, so nobody could not even reach the two
        // folders below it.
        OpenToEveryone(dir_.path());
        src = dir_.filePath(QStringLiteral("temp"));
        dst = dir_.filePath(QStringLiteral("dest"));
        QDir().mkpath(src);
        QDir().mkpath(dst);
        OpenToEveryone(src);
        OpenToEveryone(dst);
        nobody = AccountUid("nobody");
        ASSERT_GE(nobody, 0);
        QString error;
        ASSERT_TRUE(LogonUser(QStringLiteral("nobody"), QString(), kLogOnPassword, token, error)) << error.toStdString();
        run.LogOnToken = token;
    }
    void TearDown() override {
        if (token) CloseLogOnToken(token);
    }

    // Returns just the path of the ".zip"; the transfer has to find the ".z01" beside it from the
    // count of 1 it is given.
    QString package(const QString& Name) {
        WriteTestFile(src + QStringLiteral("/") + Name + QStringLiteral(".z01"), "part");
        WriteTestFile(src + QStringLiteral("/") + Name + QStringLiteral(".zip"), "zip");
        return src + QStringLiteral("/") + Name + QStringLiteral(".zip");
    }

    TTestLogOnConfig config;
    QTemporaryDir dir_;
    QString src, dst;
    long nobody = -1;
    uint32_t token = 0;
    TTestRun run;
    TdmPackageTransfer pt;
};

TEST_F(PackageTransferAsUser, TheTransferThreadWritesAsTheUser) {
    const QString pkg = package(QStringLiteral("x"));
    pt.StartPackageTransfer(pkg, dst + QStringLiteral("/x.zip"), 1, nullptr, &run, nullptr, TFTPSettings{}, nullptr);
    pt.WaitUntilThreadFinished();
    ASSERT_EQ(pt.ReturnValue, 0);
    EXPECT_EQ(OwnerOf(dst + QStringLiteral("/x.zip")), nobody);
    EXPECT_EQ(OwnerOf(dst + QStringLiteral("/x.z01")), nobody);
    // The thread that handed the package over never changed.
    EXPECT_EQ(CurrentThreadLogOnToken(), 0u);
}

TEST_F(PackageTransferAsUser, ADestinationTheUserMayNotWriteKeepsThePackage) {
    // Root made this folder, so 0755 leaves nobody able to list it but not to create files in it.
    ASSERT_EQ(::chmod(QFile::encodeName(dst).constData(), 0755), 0);
    const QString pkg = package(QStringLiteral("y"));
    pt.StartPackageTransfer(pkg, dst + QStringLiteral("/y.zip"), 1, nullptr, &run, nullptr, TFTPSettings{}, nullptr);
    pt.WaitUntilThreadFinished();
    EXPECT_NE(pt.ReturnValue, 0);
    EXPECT_TRUE(QDir(dst).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(QFile::exists(pkg));
    EXPECT_TRUE(QFile::exists(src + QStringLiteral("/y.z01")));
    EXPECT_FALSE(pt.SourceFileKept.isEmpty());
}

// An upload runs on the caller's thread: as the user while it lasts, as before afterwards.
TEST_F(PackageTransferAsUser, AnUploadOnTheCallersThreadGivesItsIdentityBack) {
    const QString pkg = package(QStringLiteral("z"));
    TRemoteWalkerDouble walker;
    run.AutoResume = true;
    const bool ok = pt.StartPackageTransfer(pkg, QStringLiteral("ftp://host/up/z.zip"), 1, nullptr, &run, nullptr,
                                            TFTPSettings{}, &walker);
    EXPECT_TRUE(ok);
    EXPECT_EQ(CurrentThreadLogOnToken(), 0u);
    // Besides the token, a new file's owner is checked: uid 0 shows that the thread creates files
    // as root again.
    const QString probe = dir_.filePath(QStringLiteral("after-upload"));
    ASSERT_TRUE(CreateProbe(probe));
    EXPECT_EQ(OwnerOf(probe), 0);
}

}  // namespace
