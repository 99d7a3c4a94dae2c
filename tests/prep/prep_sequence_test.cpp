#include "prep_test_profile.h"
#include "prep_test_support.h"

#include "filesystem/name_encoding.h"
#include "filesystem/name_suffixes.h"
#include "foundation/fake_question_host.h"
#include "foundation/registry.h"
#include "foundation/settings_store.h"
#include "foundation/code_page_text.h"
#include "profile/profile_side_keys.h"
#include "test_run_log.h"
#include "test_settings.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// A local walker whose first existence question fails with an exception, as a walker that lost
// its connection does.
class ThrowingWalker : public tZQWindowsFolderTraverse {
public:
    bool DirectoryExists(const QString&, bool) override { throw Exception(QStringLiteral("disk gone")); }
};

int64_t gSleptMs = 0;
void countSleep(int ms) { gSleptMs += ms; }

// A one-way profile between two folders of a test tree, unattended, with the settings in the tree.
class BuildSequence : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tree.Dir.isValid());
        ini = UseTestSettings(tree.Dir);
        p.Name = "Seq";
        p.StoredLeftPath = tree.Folder("L");
        p.StoredRightPath = tree.Folder("R");
        p.LeftToRight = true;
        p.RunningUnattended = true;
        gSleptMs = 0;
        SetPrepRetrySleep(countSleep);
    }
    void TearDown() override {
        SetPrepRetrySleep(nullptr);
        DropTestSettings();
    }
    bool build(bool mayRetry = false) { return p.BuildFileList(true, false, mayRetry, 0, p.RunningUnattended, true); }

    TTestTree tree;
    std::shared_ptr<TZQMemIniFile> ini;
    TFakeQuestionHost host;
    TTestPrep p;
};

TEST_F(BuildSequence, MovingFilesThroughAnExternalToolIsRefused) {
    p.MoveFilesMode = mmMoveNormal;
    p.ExternalCopyingTool = "robo";
    EXPECT_FALSE(build());
    const QString refusal =
        "The \"Move Files to Destination\" mode cannot be combined with an external copying tool or rsync.";
    EXPECT_EQ(p.NotStartedMsg, "Error building file list:  Exception " + refusal);
    EXPECT_EQ(p.LastRunReport, "Access problem (" + refusal + ")");
    EXPECT_TRUE(p.LastRunReportSet);
}

TEST_F(BuildSequence, AnExceptionWhileListingIsReportedAsAnAccessProblem) {
    p.LeftTraverser = std::make_unique<ThrowingWalker>();
    EXPECT_FALSE(build());
    EXPECT_EQ(p.LastRunReport, "Access problem (disk gone)");
    EXPECT_EQ(p.NotStartedMsg, "Error building file list:  Exception disk gone");
    EXPECT_TRUE(p.Failed);
    EXPECT_TRUE(p.HadAccessProblems);
    EXPECT_EQ(p.LastRun, p.StartedAt);
}

TEST_F(BuildSequence, ARemoteSideCannotBeReachedAndIsNamedWithoutCredentials) {
    p.StoredRightPath = "ftp://bob:secret@example.invalid/backup";
    EXPECT_FALSE(build());
    EXPECT_EQ(p.NotStartedMsg, "No access to ftp://example.invalid/backup");
    EXPECT_FALSE(p.LeftTraverser);
    EXPECT_FALSE(p.RightTraverser);
    EXPECT_FALSE(p.LastErrorMsg.contains("secret"));
}

TEST_F(BuildSequence, AFailedListingIsRetriedTwiceAfterTenSecondsEach) {
    p.StoredRightPath = "ftp://example.invalid/backup";
    p.RetryFileList = true;
    p.MaximumReruns = 3;
    p.RetryAfterSeconds = 3;
    EXPECT_FALSE(build(true));
    EXPECT_TRUE(p.DoRerunDueToListingProblem);
    EXPECT_EQ(p.ListingRetryCounter, 2);
    EXPECT_EQ(p.PartCounter, 2);
    EXPECT_EQ(p.RetryAfterSeconds, 10);
    EXPECT_EQ(gSleptMs, 2 * 10000);
    EXPECT_TRUE(p.ThisPartIsAnAttempt);
}

TEST_F(BuildSequence, NoRetryWithoutTheProfilesRetrySetting) {
    p.StoredRightPath = "ftp://example.invalid/backup";
    p.MaximumReruns = 3;
    EXPECT_FALSE(build(true));
    EXPECT_FALSE(p.DoRerunDueToListingProblem);
    EXPECT_EQ(p.ListingRetryCounter, 0);
    EXPECT_EQ(gSleptMs, 0);
}

TEST_F(BuildSequence, AMissingRightBaseAnsweredNoEndsTheRunWithItsReport) {
    p.RunningUnattended = false;
    p.StoredRightPath = tree.Path("missing");
    host.BoxAnswers = {IDNO};
    EXPECT_FALSE(build());
    EXPECT_EQ(p.LastRunReport, "can't access right path");
    EXPECT_EQ(ReadUtf8Key("rep_", EscapedProfileName(p.Name), profilekeys::Reports), "can't access right path");
    EXPECT_FALSE(QFileInfo::exists(tree.Path("missing")));
}

TEST_F(BuildSequence, TheSidesToListFollowTheDirectionsAndDontScanDest) {
    const struct {
        bool l2r, r2l, dontScanDest, scanLeft, scanRight;
    } cases[] = {{true, false, false, true, true},
                 {true, false, true, true, false},
                 {false, true, true, false, true},
                 {true, true, true, true, true}};
    for (const auto& c : cases) {
        TTestPrep q;
        q.StoredLeftPath = p.StoredLeftPath;
        q.StoredRightPath = p.StoredRightPath;
        q.LeftToRight = c.l2r;
        q.RightToLeft = c.r2l;
        q.DontScanDest = c.dontScanDest;
        q.RunningUnattended = true;
        q.BuildFileList(true, false, false, 0, true, true);
        EXPECT_EQ(q.ScanLeft, c.scanLeft);
        EXPECT_EQ(q.ScanRight, c.scanRight);
    }
}

// The tag is the user's own setting; the program-wide registry root, which another thread may
// have switched, is neither read nor changed for it.
TEST_F(BuildSequence, TheCustomManglingTagIsReadFromTheUsersRootAlone) {
    DropTestSettings();
    SetRegistryRootFolder(tree.Path("registry"));
    for (const auto& [root, tag] : {std::pair{HKEY_CURRENT_USER, QByteArray("user")},
                                    std::pair{HKEY_LOCAL_MACHINE, QByteArray("machine")}}) {
        TAnsiRegistry reg;
        reg.SetRootKey(root);
        ASSERT_TRUE(reg.OpenKey(StrToAnsi(DefaultSettingsRegKey), true));
        reg.WriteString("CustomManglingTag", tag);
        reg.WriteString("CustomManglingTagAfterExt", "1");
        reg.CloseKey();
    }
    SettingsRootKey = HKEY_LOCAL_MACHINE;
    CustomManglingTag.clear();
    CustomManglingTagAfterExt = false;
    p.MangleUTC = true;
    build();
    const HKEY rootAfter = SettingsRootKey.load();
    SettingsRootKey = HKEY_CURRENT_USER;
    EXPECT_EQ(rootAfter, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(CustomManglingTag, "user");
    EXPECT_TRUE(CustomManglingTagAfterExt);
    EXPECT_TRUE(ManglingUsesUTC);
    CustomManglingTag.clear();
    CustomManglingTagAfterExt = false;
    ManglingUsesUTC = false;
    SetRegistryRootFolder(QString());
    ini = UseTestSettings(tree.Dir);
}

TEST_F(BuildSequence, ReplacementCodesOfBothSidesComeFromTheCustomSettings) {
    WriteSettingA("replaceleft_" + EscapedProfileName(p.Name), "L1", "CustomSettings");
    WriteSettingA("replaceright_" + EscapedProfileName(p.Name), "R1", "CustomSettings");
    build();
    EXPECT_EQ(p.LeftReplacementCode, "L1");
    EXPECT_EQ(p.RightReplacementCode, "R1");
}

TEST_F(BuildSequence, AConfiguredNetworkConnectionThatCannotBeMadeStopsTheRun) {
    p.Connection2.MakeConnection = true;
    p.Connection2.NetworkPath = "//server/share";
    EXPECT_FALSE(build(true));
    EXPECT_EQ(p.LastRunReport, "Unable to connect to network volume");
    EXPECT_FALSE(p.NetworkConnectionsMade);
}

TEST_F(BuildSequence, AFailedLogOnIsLoggedAndTheRunGoesOn) {
    OpenTestRunLog(tree.Path("run.log"));
    p.RunAsUser = "bob";
    build();
    const QByteArray log = CloseTestRunLog(tree.Path("run.log"));
    EXPECT_TRUE(log.contains("Error processing Log On for user bob:\r\n\r\n")) << log.toStdString();
    EXPECT_EQ(p.LogOnToken, 0u);
    EXPECT_FALSE(p.Failed);
}

}  // namespace
