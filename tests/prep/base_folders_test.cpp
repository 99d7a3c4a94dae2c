/*
 * Checks what a preparation does with the two base folders before it lists anything: when a
 * missing base is created, when the run is given up with a report, and how a folder of an
 * unmounted disk is told from an ordinary one. Each test sets up a preparation with walkers for
 * both sides, calls CheckFolderExistences and then looks at the return value, the report, the
 * flags and the disk or server double. Mount tables and settings are shared through free
 * functions, so the fixture points them into its own tree before a test and resets them
 * afterwards. The last tests use the same fixture for renaming archives and for adding links late.
 */
#include "prep_test_profile.h"
#include "prep_test_support.h"

#include "foundation/compact_string.h"
#include "foundation/fake_question_host.h"
#include "foundation/settings_store.h"
#include "platform/volumes.h"
#include "profile/profile_side_keys.h"
#include "remote/backend_double.h"
#include "remote/sync_ftp_traverser.h"
#include "test_settings.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// A preparation between two folders of a test tree, with local walkers, its settings in the
// tree and a question host that records and answers.
class BaseFolderExistence : public ::testing::Test {
protected:
    // The tree must be valid first, because everything after it takes paths from it. The two mount
    // sources name files that are not created, so the mounts of the machine running the tests
    // cannot change a result.
    void SetUp() override {
        ASSERT_TRUE(tree.Dir.isValid());
        ini = UseTestSettings(tree.Dir);
        SetFstabPath(tree.Path("no-fstab"));
        SetMountUnitFolder(tree.Path("no-units"));
        p.Name = "Prof";
        prepare(p);
    }
    // These values are set through free functions and do not go away with the fixture. Left in
    // place, they would lead the next test into this test's tree.
    void TearDown() override {
        SetFstabPath(QString());
        SetMountUnitFolder(QString());
        DropTestSettings();
    }
    // The call gets copies it may change, so the caller's own paths are still the ones to check on
    // disk afterwards.
    bool check(const QString& left, const QString& right) {
        QString l = left, r = right;
        return p.CheckFolderExistences(l, r, false);
    }
    // Another unattended left-to-right preparation with local walkers, or the given right walker.
    static void prepare(TTestPrep& q, std::unique_ptr<tZQFolderTraverse> right = nullptr) {
        q.LeftToRight = true;
        q.RunningUnattended = true;
        q.LeftTraverser = std::make_unique<tZQWindowsFolderTraverse>();
        // An empty pointer selects a local walker. A given walker is moved into q, which owns it
        // from then on, so a test that needs it later has to reach it through q.
        q.RightTraverser = right ? std::move(right) : std::make_unique<tZQWindowsFolderTraverse>();
    }
    // Reads the report back from the settings under the escaped profile name, which shows that it
    // was stored and not just kept in LastRunReport.
    QString storedReport() { return ReadUtf8Key("rep_", EscapedProfileName(p.Name), profilekeys::Reports); }

    TTestTree tree;
    std::shared_ptr<TZQMemIniFile> ini;
    TFakeQuestionHost host;
    TTestPrep p;
};

TEST_F(BaseFolderExistence, AnAttendedRunAsksOnceAndANoEndsWithTheRightPathReport) {
    p.RunningUnattended = false;
    host.BoxAnswers = {IDNO};
    const QString right = tree.Path("R");
    EXPECT_FALSE(check(tree.Folder("L"), right));
    EXPECT_FALSE(QFileInfo::exists(right));
    // Boxes are counted by their text, so other questions the host may have recorded do not
    // disturb the count. Exactly one match means the refusal is not followed by a second try.
    int questions = 0;
    for (const auto& shown : host.Shown)
        if (shown.Text.contains("Should I try to create the folder?")) {
            ++questions;
            EXPECT_EQ(shown.Text, "Cannot access right path:\r\n" + right + ". Should I try to create the folder?");
        }
    EXPECT_EQ(questions, 1);
    EXPECT_TRUE(QString(p.LastRunReport).startsWith("can't access right path ")) << QString(p.LastRunReport).toStdString();
    EXPECT_TRUE(QString(storedReport()).startsWith("can't access right path ")) << QString(storedReport()).toStdString();
    EXPECT_EQ(p.NotStartedMsg, "can't access right path");
    EXPECT_TRUE(p.Failed);
    EXPECT_TRUE(p.HadAccessProblems);
    EXPECT_FALSE(p.RightIsTotallyNew);
}

TEST_F(BaseFolderExistence, AnUnattendedRunCreatesTheRightBaseUnlessTheSettingForbidsIt) {
    const QString right = tree.Path("R");
    EXPECT_TRUE(check(tree.Folder("L"), right));
    EXPECT_TRUE(QFileInfo(right).isDir());
    EXPECT_TRUE(p.RightIsTotallyNew);

    // A second preparation starts with its own flags and report; p already has RightIsTotallyNew
    // set from the successful check above.
    TTestPrep q;
    q.Name = "Other";
    prepare(q);
    // The setting has to be written before the check runs. The left folder was made by the first
    // half of the test, so only the right base can cause the failure.
    WriteSetting("NeverCreateBaseFoldersUnattended", "1", "Main");
    QString l = tree.Path("L"), r = tree.Path("R2");
    EXPECT_FALSE(q.CheckFolderExistences(l, r, false));
    EXPECT_FALSE(QFileInfo::exists(r));
    EXPECT_FALSE(q.RightIsTotallyNew);
    EXPECT_TRUE(QString(q.LastRunReport).startsWith("can't access right path ")) << QString(q.LastRunReport).toStdString();
}

TEST_F(BaseFolderExistence, AMissingSourceOrAnAccessErrorNeverCreatesAnything) {
    // The left side is only the source here.
    const QString left = tree.Path("L");
    // With LeftToRight set the left side is read and never written, so a missing left folder ends
    // the check instead of being created as an empty source.
    EXPECT_FALSE(check(left, tree.Folder("R")));
    EXPECT_FALSE(QFileInfo::exists(left));
    EXPECT_FALSE(p.LeftIsTotallyNew);
    EXPECT_TRUE(QString(p.LastRunReport).startsWith("can't access left path ")) << QString(p.LastRunReport).toStdString();

    TTestPrep q;
    // This walker reports an error where a local one would find the folder missing. R5 is really
    // absent, yet it must not be created, since an error does not prove that a folder is missing.
    prepare(q, std::make_unique<TRefusingWalker>(5));
    QString l = tree.Folder("L"), r = tree.Path("R5");
    EXPECT_FALSE(q.CheckFolderExistences(l, r, false));
    EXPECT_FALSE(QFileInfo::exists(r));
    EXPECT_FALSE(q.RightIsTotallyNew);
}

TEST_F(BaseFolderExistence, AMissingTwoLevelBaseIsCreatedWhole) {
    const QString right = tree.Path("R/a/b");
    EXPECT_TRUE(check(tree.Folder("L"), right));
    EXPECT_TRUE(QFileInfo(right).isDir());
    EXPECT_TRUE(p.RightIsTotallyNew);
    // R, R/a and R/a/b are all missing at the start, so at least three folders have to be recorded
    // as created, not just the last one.
    EXPECT_GE(p.CreatedFolders->Count(), 3);
}

// The folder of a disk that is not mounted is not the disk: nothing is created in it or in its
// place, and the side is reported inaccessible.
TEST_F(BaseFolderExistence, NoBaseIsCreatedInOrInPlaceOfAnUnmountedDisk) {
    // Only usb exists as a folder, like a mount point with nothing mounted on it. The paths gone
    // and cam are named in the tables but are absent from the disk, so both situations are
    // covered.
    tree.Folder("usb");
    // The entries differ in form on purpose: one names its device by UUID and is split by spaces,
    // the next names a device path and is split by tabs. The swap line has no folder as its mount
    // point.
    tree.File("fstab", "# disks\nUUID=1234-ABCD " + tree.Path("usb").toUtf8() +
                           " vfat defaults,nofail 0 2\n/dev/sdz1\t" + tree.Path("gone").toUtf8() +
                           "\text4 defaults 0 2\n/swapfile none swap sw 0 0\n");
    SetFstabPath(tree.Path("fstab"));
    // The path cam appears in this mount unit and not in the table, so its refusal below proves
    // that the units are read too.
    tree.File("units/media-cam.mount", "[Mount]\nWhat=/dev/sdy1\nWhere=" + tree.Path("cam").toUtf8() + "\n");
    SetMountUnitFolder(tree.Path("units"));

    const QString left = tree.Folder("L");
    for (const QString& right : {tree.Path("usb/b"), tree.Path("gone/b"), tree.Path("cam/b")}) {
        TTestPrep q;
        prepare(q);
        QString l = left, r = right;
        EXPECT_FALSE(q.CheckFolderExistences(l, r, false)) << right.toStdString();
        EXPECT_FALSE(QFileInfo::exists(right)) << right.toStdString();
        EXPECT_TRUE(QString(q.LastRunReport).startsWith("can't access right path ")) << QString(q.LastRunReport).toStdString();
        EXPECT_FALSE(q.RightIsTotallyNew);
    }
    // The loop looked at the folder b alone. These two lines make sure that its parent, the mount
    // point itself, was not left behind either.
    EXPECT_FALSE(QFileInfo::exists(tree.Path("gone")));
    EXPECT_FALSE(QFileInfo::exists(tree.Path("cam")));
    // A folder below an ordinary one is still created.
    EXPECT_TRUE(check(left, tree.Path("plain/b")));
}

TEST_F(BaseFolderExistence, AnExistingBaseInTheFolderOfAnUnmountedDiskIsNoSide) {
    // Both folders really exist on the disk, so a refusal can come only from the table entry, not
    // from a failed look at the folder.
    tree.Folder("usb/data");
    tree.File("fstab", "/dev/sdz1 " + tree.Path("usb").toUtf8() + " ext4 defaults,nofail 0 2\n");
    SetFstabPath(tree.Path("fstab"));
    const QString plain = tree.Folder("plain");
    struct Case {
        QString Left, Right, Report;
    };
    // The three cases cover the mount point itself, a folder below it, and the same folder with a
    // trailing slash, on the source as well as on the destination side.
    for (const Case& c : {Case{tree.Path("usb"), plain, "can't access left path"},
                          Case{plain, tree.Path("usb/data"), "can't access right path"},
                          Case{tree.Path("usb/data/"), plain, "can't access left path"}}) {
        TTestPrep q;
        prepare(q);
        QString l = c.Left, r = c.Right;
        EXPECT_FALSE(q.CheckFolderExistences(l, r, false)) << c.Left.toStdString() << " " << c.Right.toStdString();
        EXPECT_TRUE(q.LastRunReport.startsWith(c.Report + u' ')) << q.LastRunReport.toStdString();
    }
    // Once the disk is gone from the table, the same folders are sides again.
    SetFstabPath(tree.Path("no-fstab"));
    EXPECT_TRUE(check(tree.Path("usb/data"), plain));
}

// A remote destination base is made on the server by the side's remote walker; a server that
// refuses the folder leaves the side reported as inaccessible. Folders below the base are made
// through the remote walker of their side, and a side without one cannot have them.
TEST_F(BaseFolderExistence, ARemoteBaseIsMadeOnTheServerOrReportedWhenRefused) {
    TBackendDoubles doubles({0});
    TTestPrep q;
    q.Name = "Remote";
    prepare(q, std::make_unique<tSyncFTPTraverser>(0, &q));
    // This is a plain pointer to the walker that q owns in RightTraverser, valid only while that
    // walker stays there. No such pointer is set for the left side, which the last call on q
    // relies on.
    q.TrueRightTraverser = q.RightTraverser.get();
    // Fetched right after the walker is made, so that it refers to that walker's double. The same
    // call further down gives the double for z.
    TBackendDouble& server = *doubles.Last();
    server.Connected = true;
    QString l = tree.Folder("L"), r = "ftp://host/base/new";
    EXPECT_TRUE(q.CheckFolderExistences(l, r, false));
    EXPECT_TRUE(server.Tree.count("/base/new"));
    EXPECT_TRUE(q.RightIsTotallyNew);
    int32_t counter = 0;
    EXPECT_TRUE(q.SyncMakeSurePathExists("ftp://host/base/new/a/b", counter, true, true));
    // The base /base/new was made by the check above, so only a and a/b are new and the counter
    // goes from 0 to 2.
    EXPECT_EQ(counter, 2);
    EXPECT_FALSE(q.SyncMakeSurePathExists("ftp://host/left/a", counter, false, true));

    TTestPrep z;
    z.Name = "Refused";
    prepare(z, std::make_unique<tSyncFTPTraverser>(0, &z));
    TBackendDouble& refusing = *doubles.Last();
    refusing.Connected = true;
    // The refusal must be in place before the check, which is what triggers the mkdir. No folder
    // may remain on the server afterwards, not even the parent /base.
    refusing.Raise<EZQFTPProtocolReplyError>("mkdir", 0, "553 Not allowed");
    r = "ftp://host/base/new";
    EXPECT_FALSE(z.CheckFolderExistences(l, r, false));
    EXPECT_FALSE(refusing.Tree.count("/base"));
    EXPECT_TRUE(QString(z.LastRunReport).startsWith("can't access right path ")) << QString(z.LastRunReport).toStdString();
}

TEST(ConfiguredMounts, TheFileSystemTableNamesMountPointsButNoSwap) {
    // The table writes a space in a path as \040, so /media/my\040disk/ becomes "/media/my disk",
    // also losing its trailing slash. Blank lines, comments, the swap entry with "none" as its
    // mount point and the line with a single field add nothing; leading and repeated spaces do no
    // harm.
    const QStringList points = ParseFstabMountPoints(
        "# comment\n\nUUID=1 / ext4 defaults 0 1\nLABEL=x /media/my\\040disk/ vfat defaults 0 0\n"
        "/swap none swap sw 0 0\n  /dev/sdb2   /srv   xfs  defaults 0 0\nbroken\n");
    EXPECT_EQ(points, QStringList({"/", "/media/my disk", "/srv"}));
}

TEST_F(BaseFolderExistence, RedundantArchiveExtensionsAreOfferedForRenaming) {
    const QString folder = tree.Folder("R");
    tree.File("R/report.d20200101-t120000.doc.s1200.zip.zip");
    host.BoxAnswers = {IDYES};
    DirType item;
    item.Name = "report.d20200101-t120000.doc.s1200.zip.zip";
    p.CheckRedundantEncoding(folder, &item);
    // An assertion that ends the test is needed here, because the next check reads the first
    // element.
    ASSERT_EQ(host.Shown.size(), 1u);
    EXPECT_EQ(host.Shown[0].Text,
              "Redundant encodings were found on the right-hand side. Would you like to rename files such as "
              "\r\n\r\nreport.d20200101-t120000.doc.s1200.zip.zip\r\n\r\nto\r\n\r\n"
              "report.d20200101-t120000.doc.s1200.zip ?");
    // The entry in memory and the file on disk must change together, or the list would go on
    // naming a file that no longer exists.
    EXPECT_EQ(item.Name, "report.d20200101-t120000.doc.s1200.zip");
    EXPECT_TRUE(QFileInfo::exists(tree.Path("R/report.d20200101-t120000.doc.s1200.zip")));
    EXPECT_TRUE(p.FixRedundantEncodingsAsked);

    // Names with one extension after the size, or with version parts, stay as they are.
    for (const char* name : {"report.d20200101-t120000.doc.s1200.zip", "report.d20200101-t120000.doc.s1200.i3.zip.zip",
                             "report.d20200101-t120000.doc.s1200.zip.incomplete"}) {
        // Each name gets a fresh preparation, since p has already noted that it asked. The flag
        // staying false shows that the name did not lead to a question.
        TTestPrep q;
        q.RightTraverser = std::make_unique<tZQWindowsFolderTraverse>();
        DirType other;
        other.Name = name;
        q.CheckRedundantEncoding(folder, &other);
        EXPECT_EQ(other.Name, name);
        EXPECT_FALSE(q.FixRedundantEncodingsAsked) << name;
    }
}

TEST_F(BaseFolderExistence, LinksOfAWebSourceAreAddedLate) {
    p.ThisLeftPath = "http://host/a/b/start";
    p.RealLeftPath = p.ThisLeftPath;
    p.ThisRightPath = tree.Path("mirror/a/b/start");
    p.RealRightPath = p.ThisRightPath;
    // The compact forms have to match the plain paths set above, so they are encoded from them
    // after those are final.
    p.LeftAW = EncodeCompactStr(p.ThisLeftPath, 0);
    p.RightAW = EncodeCompactStr(p.ThisRightPath, 0);
    p.HTMLAboveBaseFolder = laDownload;

    p.LateAddEntry("http://host/a/b/start/doc.pdf", 45000, 10, false, false, p.LeftTraverser.get(), false);
    ASSERT_EQ(p.FileList->size(), 1);
    const TFileListEntry* doc = p.FileList->at(0);
    EXPECT_EQ(doc->GetName(), "doc.pdf");
    // The link is known on the web side only, so the entry is set to be copied from left to right,
    // with the given size 10 stored as the left size.
    EXPECT_EQ(doc->CopyMode, cmLeftToRight);
    EXPECT_TRUE(doc->GetLeftExists());
    EXPECT_EQ(doc->LeftSize, 10);

    // Two folders above the start page: added, but as a file that is not parsed.
    p.LateAddEntry("http://host/a/page.html", 45000, 5, true, false, p.LeftTraverser.get(), false);
    // The entry is filed relative to the base: from /a/b/start one step up is /a/b and two steps
    // up is /a, where page.html lies. A negative index would mean that it was not found.
    const int32_t above = p.FindAFile("/../..", "page.html", false);
    ASSERT_GE(above, 0);
    EXPECT_FALSE(p.FileList->at(above)->Flags2 & LatePending);

    const qsizetype before = p.FileList->size();
    // This link has another scheme and another host than the base, so it cannot be given a place
    // relative to it and the list keeps its size.
    p.LateAddEntry("ftp://other/file.zip", 45000, 5, false, false, p.LeftTraverser.get(), false);
    EXPECT_EQ(p.FileList->size(), before);
}

}  // namespace
