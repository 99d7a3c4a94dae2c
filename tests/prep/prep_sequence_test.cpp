#include "platform/fake_share_mounter.h"
#include "prep_test_profile.h"
#include "prep_test_support.h"

#include "filesystem/list_order.h"
#include "filesystem/name_encoding.h"
#include "filesystem/name_suffixes.h"
#include "foundation/fake_question_host.h"
#include "foundation/registry.h"
#include "foundation/settings_store.h"
#include "foundation/code_page_text.h"
#include "profile/profile_side_keys.h"
#include "profile/timer_log.h"
#include "test_run_log.h"
#include "test_settings.h"

#include <QFileInfo>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// A local walker whose first existence question fails with an exception, as a walker that lost
// its connection does.
class ThrowingWalker : public tZQWindowsFolderTraverse {
public:
    explicit ThrowingWalker(const QString& message = QStringLiteral("disk gone")) : Message(message) {}
    bool DirectoryExists(const QString&, bool) override { throw Exception(Message); }
    QString Message;
};

// A local walker that loses its disk when it is asked to list a folder named "sub", after the
// level above was listed and merged.
class FailingBelowWalker : public tZQWindowsFolderTraverse {
public:
    int32_t FindFirst(const QString& Path, uint32_t Attr, PDirType& F, bool ForceFreshRead,
                      bool ServerBaseHasBeenHandled, bool PrepareRecursive, uint32_t MaxAttempts,
                      uint32_t Attempt) override {
        if (Path.contains(QLatin1String("/sub"))) throw Exception(QStringLiteral("disk gone below"));
        return tZQWindowsFolderTraverse::FindFirst(Path, Attr, F, ForceFreshRead, ServerBaseHasBeenHandled,
                                                   PrepareRecursive, MaxAttempts, Attempt);
    }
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
        p.Subfolders = true;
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

// Relative paths of the list in its order.
QStringList listed(const TTestPrep& p) {
    QStringList paths;
    for (const TFileListEntry* e : *p.FileList) paths << e->GetRelativeFolder() + "/" + e->GetName();
    return paths;
}

TEST_F(BuildSequence, TwoRealTreesAreListedIntoOneSortedList) {
    p.RightToLeft = true;
    tree.File("L/b.txt", "left b");
    tree.File("L/a b/x.txt", "in a folder with a blank");
    tree.File("L/a/y.txt", "below a");
    tree.File("L/A.txt", "capital");
    tree.File("R/a/z.txt", "right only");
    tree.File("R/c.txt", "right only too");
    ASSERT_TRUE(build());
    EXPECT_FALSE(p.Failed);
    const QStringList paths = listed(p);
    EXPECT_EQ(paths.size(), 8) << paths.join(", ").toStdString();
    for (qsizetype i = 1; i < p.FileList->size(); ++i)
        EXPECT_LT(CompareFileListEntries(p.FileList->at(i - 1), p.FileList->at(i)), 0)
            << paths[i - 1].toStdString() << " / " << paths[i].toStdString();
    // Files of a folder before its subfolders, each folder followed by what lies below it.
    EXPECT_LT(paths.indexOf("/c.txt"), paths.indexOf("/a"));
    EXPECT_EQ(paths.indexOf("/a") + 1, paths.indexOf("/a/y.txt"));
    EXPECT_LT(paths.indexOf("/a/z.txt"), paths.indexOf("/a b"));
    const auto mode = [&](const char* path) { return p.FileList->at(paths.indexOf(path))->CopyMode; };
    EXPECT_EQ(mode("/b.txt"), cmLeftToRight);
    EXPECT_EQ(mode("/c.txt"), cmRightToLeft);
    EXPECT_EQ(mode("/a/z.txt"), cmRightToLeft);
    EXPECT_EQ(mode("/a b/x.txt"), cmLeftToRight);
}

TEST_F(BuildSequence, AOneWayProfileThatDoesNotScanTheDestinationListsNoDestinationOnlyFile) {
    tree.File("L/a.txt", "left");
    tree.File("R/a.txt", "right");
    tree.File("R/only-right.txt", "right only");
    p.DontScanDest = true;
    ASSERT_TRUE(build());
    EXPECT_EQ(listed(p), QStringList({"/a.txt"}));
    EXPECT_EQ(p.FileList->at(0)->CopyMode, cmLeftToRight);

    TTestPrep scanned;
    scanned.StoredLeftPath = p.StoredLeftPath;
    scanned.StoredRightPath = p.StoredRightPath;
    scanned.LeftToRight = true;
    scanned.RunningUnattended = true;
    ASSERT_TRUE(scanned.BuildFileList(true, false, false, 0, true, true));
    EXPECT_EQ(listed(scanned), QStringList({"/a.txt", "/only-right.txt"}));
}

TEST_F(BuildSequence, AProfileCopyingFileSharesListsTheSharesWithTheFiles) {
    // A stand-in "net" that gives the left side (asked first) one share and the right side none.
    const QString net = tree.Path("net");
    tree.File("net", "#!/bin/sh\nn=$(cat '" + tree.Path("calls").toUtf8() +
                         "' 2>/dev/null || echo 0); n=$((n+1)); echo $n > '" + tree.Path("calls").toUtf8() +
                         "'\n[ $n = 1 ] && printf '[docs]\\npath=" + tree.Path("L/docs").toUtf8() +
                         "\\nusershare_acl=S-1-1-0:F,\\n'\nexit 0\n");
    QFile::setPermissions(net, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    SetNetProgram(net);
    p.SharesFlag |= 2;
    tree.File("L/a.txt");
    const bool built = build(true);
    SetNetProgram(QString());
    ASSERT_TRUE(built) << p.LastRunReport.toStdString();
    EXPECT_TRUE(p.SharesOK);
    const QStringList paths = listed(p);
    ASSERT_EQ(paths.size(), 2) << paths.join(", ").toStdString();
    const qsizetype at = paths.indexOf("/\\\\ SHARE: \"docs\"");
    ASSERT_GE(at, 0) << paths.join(", ").toStdString();
    const TFileListEntry* share = p.FileList->at(at);
    EXPECT_TRUE(share->Flags & IsShare);
    // A share of the left computer only: made on the right one.
    EXPECT_TRUE(share->GetLeftExists());
    EXPECT_FALSE(share->GetRightExists());
    EXPECT_EQ(share->CopyMode, cmLeftToRight);
    EXPECT_EQ(p.FileList->at(paths.indexOf("/a.txt"))->CopyMode, cmLeftToRight);
    EXPECT_EQ(p.LeftShareInfo.size(), 1);
    EXPECT_EQ(p.LeftShareInfo[0].Path, tree.Path("L/docs"));
}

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

// An exception that says the memory ran out ends the program, whatever its class.
TEST_F(BuildSequence, RunningOutOfMemoryWhileListingEndsTheProgramWithCodeEight) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            p.LeftTraverser = std::make_unique<ThrowingWalker>(QStringLiteral("Out of memory"));
            build();
        },
        ::testing::ExitedWithCode(8), "");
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
    // No back-end is registered in this suite: the walker's reason follows the message.
    EXPECT_EQ(p.LastRunReport, "Cannot access ftp://example.invalid/backup: No back-end for method 0");
    EXPECT_EQ(p.LastRun, p.StartedAt);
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

// The failed listing had merged the top level before it broke off; the retry lists everything
// again into an empty list, so nothing is listed twice.
TEST_F(BuildSequence, ARetriedListingHoldsEachItemOnceAndNothingOfTheFailedOne) {
    tree.File("L/a.txt", "left");
    ASSERT_EQ(::link(QFile::encodeName(tree.Path("L/a.txt")).constData(),
                     QFile::encodeName(tree.Path("L/h.txt")).constData()),
              0);
    tree.File("L/sub/b.txt", "below");
    tree.File("R/c.txt", "right only");
    p.DetectHardLinks = true;
    p.RetryFileList = true;
    p.MaximumReruns = 3;
    p.LeftTraverser = std::make_unique<FailingBelowWalker>();
    p.LeftTraverser->DetectHardLinks = true;
    ASSERT_TRUE(build(true));
    EXPECT_EQ(p.ListingRetryCounter, 1);
    EXPECT_EQ(listed(p), QStringList({"/a.txt", "/c.txt", "/h.txt", "/sub", "/sub/b.txt"}));
    EXPECT_EQ(p.EntryCount.load(), p.FileList->size());
    // Every hard-link group holds entries of this list only, the two names of one file together.
    int grouped = 0;
    bool pairFound = false;
    for (int g = 0; g < p.LeftInodes.Count; ++g) {
        const TInode& group = p.LeftInodes.Inodes[size_t(g)];
        for (int i = 0; i < group.Count; ++i) EXPECT_TRUE(p.FileList->contains(group.Entries[size_t(i)]));
        grouped += group.Count;
        pairFound = pairFound || group.Count == 2;
    }
    EXPECT_TRUE(pairFound);
    EXPECT_LE(grouped, p.FileList->size());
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
    EXPECT_TRUE(p.LastRunReport.startsWith("can't access right path ")) << p.LastRunReport.toStdString();
    EXPECT_EQ(ReadUtf8Key("rep_", EscapedProfileName(p.Name), profilekeys::Reports), p.LastRunReport);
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

// The line that tells whether the whole sides are listed goes to the timer log at any level; the
// lines around the monitor only from level 10 on.
TEST_F(BuildSequence, TheTimerLogGetsTheFullRunLineAtEveryLevel) {
    tree.File("L/a.txt");
    const struct {
        int level;
        bool monitorLines;
    } cases[] = {{1, false}, {9, false}, {10, true}};
    for (const auto& c : cases) {
        const QString file = tree.Path(QStringLiteral("timer%1.log").arg(c.level));
        ConfigureTimerLog(file, c.level);
        TTestPrep q;
        q.Name = "Seq";
        q.StoredLeftPath = p.StoredLeftPath;
        q.StoredRightPath = p.StoredRightPath;
        q.LeftToRight = true;
        q.RunningUnattended = true;
        EXPECT_TRUE(q.BuildFileList(true, false, false, 0, true, true));
        ConfigureTimerLog(QString(), 0);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << c.level;
        const QByteArray log = f.readAll();
        EXPECT_TRUE(log.contains(" Profile Seq, NeedFullRun=Y\r\n")) << c.level << log.toStdString();
        EXPECT_EQ(log.contains(" Profile Seq, before getting MonitorThread"), c.monitorLines) << c.level;
    }
}

TEST_F(BuildSequence, ReplacementCodesOfBothSidesComeFromTheCustomSettings) {
    WriteSettingA("replaceleft_" + EscapedProfileName(p.Name), "L1", "CustomSettings");
    WriteSettingA("replaceright_" + EscapedProfileName(p.Name), "R1", "CustomSettings");
    build();
    EXPECT_EQ(p.LeftReplacementCode, "L1");
    EXPECT_EQ(p.RightReplacementCode, "R1");
}

// The side cannot be reached and its share is not mounted: the run stops at once, without the
// retries a failed listing would get.
TEST_F(BuildSequence, AConfiguredNetworkConnectionThatCannotBeMadeStopsTheRunWithoutRetrying) {
    p.StoredLeftPath = tree.Path("offline/L");
    p.Connection1.MakeConnection = true;
    p.Connection1.NetworkPath = "//server/share";
    p.Connection1.Username = "ann";
    p.Connection1.Password = "pw";
    p.RetryFileList = true;
    p.MaximumReruns = 3;
    TFakeShareMounter mounter;
    mounter.ConnectResults = {53, 53, 53};
    TScopedShareMounter scoped(&mounter);
    OpenTestRunLog(tree.Path("run.log"));
    EXPECT_FALSE(build(true));
    // Each attempt reaches the mounter; a failed one is never taken for made.
    EXPECT_GE(mounter.ConnectCalls.size(), 1);
    for (const auto& call : mounter.ConnectCalls) EXPECT_EQ(call.Share, u"//server/share");
    const QByteArray log = CloseTestRunLog(tree.Path("run.log"));
    EXPECT_EQ(p.LastRunReport, "Unable to connect to network volume");
    EXPECT_FALSE(p.NetworkConnectionsMade);
    EXPECT_TRUE(log.contains("Unable to connect to network volume: //server/share\r\n")) << log.toStdString();
    EXPECT_EQ(p.ListingRetryCounter, 0);
    EXPECT_EQ(gSleptMs, 0);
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
