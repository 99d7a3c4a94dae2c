// Folder removal and folder times at the end of the copy phase: the removal lists, removing a
// folder with the system files that keep it, its twin in the folder for deleted files, the sweep
// upwards through emptied parents, created folders recorded relative to their base, opened
// permissions restored, and destination folder times matched again.
#include "copy_phase_test_support.h"

#include "filesystem/file_security.h"
#include "filesystem/security_inheritance.h"
#include "foundation/question_host.h"
#include "platform/os_error.h"
#include "platform/posix_acl.h"
#include "profile/wide_string_list.h"

#include <QProcess>

namespace {

using FolderRemoval = CopyPhaseFixture;

TEST_F(FolderRemoval, TheRemovalListKeepsOnePathAndNeverDropsMust) {
    TRemoveFoldersList list;
    EXPECT_TRUE(run.RemoveFoldersListAdd(&list, "/r/a", false));
    EXPECT_FALSE(run.RemoveFoldersListAdd(&list, "/r/a", true));
    EXPECT_FALSE(run.RemoveFoldersListAdd(&list, "/r/a", false));
    EXPECT_FALSE(run.RemoveFoldersListAdd(&list, "  ", true));
    EXPECT_FALSE(run.RemoveFoldersListAdd(nullptr, "/r/b", true));
    EXPECT_TRUE(run.RemoveFoldersListAdd(&list, "/r/A", false));  // another folder on this system
    EXPECT_EQ(list.size(), 2);
    EXPECT_TRUE(list.value("/r/a"));
    EXPECT_FALSE(list.value("/r/A"));
}

TEST_F(FolderRemoval, SystemFilesDoNotKeepAFolder) {
    // The one file the folder holds, "" for none.
    for (const QString content : {"", "Thumbs.db", ".DS_Store"}) {
        SCOPED_TRACE(content.toStdString());
        const QString path = folder("right/F");
        if (!content.isEmpty()) file("right/F/" + content);
        EXPECT_EQ(run.DoRemoveDir(path, run.RightTraverser.get(), true), QString());
        EXPECT_FALSE(QFileInfo::exists(path));
    }
}

// The system files go only with their folder: a folder that stays keeps them, and a link in a
// folder's place is no way into another folder and stays, whatever its target holds.
TEST_F(FolderRemoval, AFolderThatStaysKeepsItsSystemFiles) {
    const QString path = folder("right/kept");
    for (const char* name : {"Thumbs.db", ".DS_Store", "x.txt"}) file(QStringLiteral("right/kept/") + name);
    EXPECT_FALSE(run.DoRemoveDir(path, run.RightTraverser.get(), true).isEmpty());
    EXPECT_EQ(GetLastOSError(), oserr::DirNotEmpty);
    EXPECT_EQ(QDir(path).entryList(QDir::Files | QDir::Hidden), (QStringList{".DS_Store", "Thumbs.db", "x.txt"}));

    const QString elsewhere = folder("elsewhere");
    file("elsewhere/Thumbs.db");
    ASSERT_TRUE(QFile::link(elsewhere, right + "/link"));
    EXPECT_FALSE(run.DoRemoveDir(right + "/link", run.RightTraverser.get(), true).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(elsewhere + "/Thumbs.db"));
    EXPECT_TRUE(QFileInfo(right + "/link").isSymLink());
}

TEST_F(FolderRemoval, AReadOnlyEmptyFolderIsRemoved) {
    const QString path = folder("right/ro");
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(run.DoRemoveDir(path, run.RightTraverser.get(), true), QString());
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(FolderRemoval, ARemovedFolderLeavesAnEmptyTwinInTheFolderForDeletedFiles) {
    run.DoMoveDeletedFilesIntoFolder = true;
    run.LeftFolderForDeletedFilesOK = run.RightFolderForDeletedFilesOK = true;
    run.UseMoveDeletedFilesIntoFolderL = dir_.filePath("delL");
    run.UseMoveDeletedFilesIntoFolderR = dir_.filePath("delR");
    // The side follows the path, whatever side the caller names.
    EXPECT_EQ(run.DoRemoveDir(folder("left/A/B"), run.RightTraverser.get(), true), QString());
    EXPECT_TRUE(QFileInfo(dir_.filePath("delL/A/B")).isDir());
    EXPECT_TRUE(QDir(dir_.filePath("delL/A/B")).isEmpty());
    EXPECT_EQ(run.DoRemoveDir(folder("right/C"), run.LeftTraverser.get(), false), QString());
    EXPECT_TRUE(QFileInfo(dir_.filePath("delR/C")).isDir());
    EXPECT_FALSE(QFileInfo::exists(dir_.filePath("delL/C")));
}

TEST_F(FolderRemoval, ARemoteFolderIsRemovedFromItsParentOnTheServer) {
    TRemoteWalkerDouble walker;
    walker.AddFolder("/base/a/b");
    walker.AddFile("/base/a/keep.txt");
    EXPECT_EQ(run.DoRemoveDir("ftp://host/base/a/b", &walker, true), QString());
    EXPECT_EQ(walker.Calls(), (QStringList{"cwd /base/a", "rmdir b"}));
    EXPECT_FALSE(walker.HasFolder("/base/a/b"));
    // The server's refusal is the answer.
    EXPECT_EQ(run.DoRemoveDir("ftp://host/base/a", &walker, true), "550 Folder not empty");
    EXPECT_TRUE(walker.HasFolder("/base/a"));
}

// The folder a moved file left: it and its emptied parents go, the base only when asked.
TEST_F(FolderRemoval, MovingRemovesTheEmptiedSourceFoldersUpToTheBase) {
    for (const bool removeBase : {false, true}) {
        SCOPED_TRACE(removeBase);
        folder("left/a/b");
        run.MoveFilesMode = mmMoveNormal;
        run.OnMovingRemoveBaseSourceFolder = removeBase;
        run.RemoveFoldersListL = std::make_unique<TRemoveFoldersList>();
        run.RemoveFoldersListAdd(run.RemoveFoldersListL.get(), left + "/a/b", false);
        const int32_t before = run.SR->FoldersRemovedL;
        run.RemoveCollectedFolders();
        const QString text = log();
        EXPECT_FALSE(QFileInfo::exists(left + "/a"));
        EXPECT_TRUE(text.contains("DELETE FOLDER " + left + "/a/b")) << text.toStdString();
        EXPECT_TRUE(text.contains("DELETE FOLDER " + left + "/a"));
        EXPECT_EQ(QFileInfo::exists(left), !removeBase);
        EXPECT_EQ(text.contains("DELETE FOLDER " + left + "\r\n"), removeBase);
        EXPECT_EQ(run.SR->FoldersRemovedL - before, removeBase ? 3 : 2);
        EXPECT_FALSE(text.contains("Folder not deleted")) << text.toStdString();
        QDir().mkpath(left);
    }
}

// The sweep upwards ends at the side's base: a folder written with a trailing separator is still
// the base, and a folder queued outside the base never takes its parents along.
TEST_F(FolderRemoval, TheSweepUpwardsNeverLeavesTheBase) {
    struct TCase {
        QString Queued;   // below the temporary folder
        QString Removed;  // the one folder that goes
    };
    const TCase cases[] = {{"outer/base/", "outer/base/"}, {"apart/a", "apart/a"}};
    run.RemoveEmptyFolders = true;
    run.OnMovingRemoveBaseSourceFolder = false;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Queued.toStdString());
        // Parents that hold nothing but a system file, as a sweep would take them.
        folder("outer/base");
        file("outer/Thumbs.db");
        folder("apart/a");
        file("apart/.DS_Store");
        auto list = std::make_unique<TRemoveFoldersList>();
        run.RemoveFoldersListAdd(list.get(), dir_.filePath(c.Queued), false);
        int32_t removed = 0;
        run.RemoveFoldersOfList(list, run.RightTraverser.get(), removed, true, false, dir_.filePath("outer/base"));
        EXPECT_EQ(removed, 1);
        EXPECT_FALSE(QFileInfo::exists(dir_.filePath(c.Removed)));
        EXPECT_TRUE(QFileInfo::exists(dir_.filePath("outer/Thumbs.db")));
        EXPECT_TRUE(QFileInfo::exists(dir_.filePath("apart/.DS_Store")));
    }
}

// A removal that fails with an exception is named in the log without the server's credentials.
TEST_F(FolderRemoval, AFailedRemovalLogsNoCredentials) {
    class TFailingRun : public TPhaseRun {
    public:
        QString DoRemoveDir(const QString&, tZQFolderTraverse*, bool) override { throw Exception("server gone"); }
    } failing;
    auto list = std::make_unique<TRemoveFoldersList>();
    failing.RemoveFoldersListAdd(list.get(), "ftp://user:secret@host/base/a", true);
    failing.CopyPhase = std::make_unique<TCopyPhaseContext>();
    failing.SR = std::make_unique<tSyncResults>();
    int32_t removed = 0;
    failing.RemoveFoldersOfList(list, run.RightTraverser.get(), removed, true, true, "ftp://user:secret@host/base");
    const QString text = log();
    EXPECT_TRUE(text.contains("Folder not deleted ftp://host/base/a (server gone)")) << text.toStdString();
    EXPECT_FALSE(text.contains("secret"));
    EXPECT_EQ(removed, 0);
}

TEST_F(FolderRemoval, AFolderThatMayStaySaysNothingWhenItHoldsFiles) {
    file("right/full/x.txt");
    run.RemoveFoldersListAdd(run.RemoveFoldersListR.get(), right + "/full", false);
    run.RemoveCollectedFolders();
    EXPECT_TRUE(QFileInfo::exists(right + "/full/x.txt"));
    EXPECT_FALSE(log().contains("full")) << log().toStdString();
    EXPECT_EQ(run.SR->FoldersRemovedR, 0);
}

TEST_F(FolderRemoval, ACancelDuringTheLeftListLeavesTheRightList) {
    auto remote = std::make_unique<TRemoteWalkerDouble>();
    remote->AddFolder("/l/a");
    remote->AddFolder("/l/b");
    remote->Server.FailOn("rmdir", 0, [] { FProgress()->SetCanceling(true); });
    run.LeftTraverser = std::move(remote);
    run.LeftToRight = run.RightToLeft = true;
    run.RemoveFoldersListAdd(run.RemoveFoldersListL.get(), "ftp://host/l/a", true);
    run.RemoveFoldersListAdd(run.RemoveFoldersListL.get(), "ftp://host/l/b", true);
    run.RemoveFoldersListAdd(run.RemoveFoldersListR.get(), folder("right/r"), true);
    run.RemoveCollectedFolders();
    FProgress()->StopEntirely();
    FProgress()->SetCanceling(false);
    EXPECT_TRUE(QFileInfo::exists(right + "/r"));
    EXPECT_EQ(run.SR->FoldersRemovedL, 1);
}

TEST_F(FolderRemoval, CreatedFoldersAreRecordedRelativeToTheirExactBase) {
    run.RealLeftPath = "/data";
    run.RealRightPath = "/backup/";
    run.CreatedFolders = std::make_unique<TWideStringList>();
    for (const char* created : {"/data/New", "/backup/x/y", "/Data/Other", "/database/z", " ", "/elsewhere"})
        run.CreatedFolders->Add(QString::fromUtf8(created));
    run.DoRememberCreatedFolders();
    EXPECT_EQ(run.ExistingFolders, (QStringList{"/New", "/x/y"}));
}

// The permissions a copier opened: every item gets its own back, also when the run is being
// aborted after the first.
TEST_F(FolderRemoval, AnAbortDoesNotLeaveOpenedPermissions) {
    struct TItem {
        QString Path, Acl;
        mode_t Mode;
    };
    const TItem items[] = {{folder("right/a"), "u:daemon:r-x", 0750}, {folder("right/b"), "u:daemon:rwx", 0770}};
    run.FolderChModList = std::make_unique<TFolderChModList>();
    for (const TItem& item : items) {
        ASSERT_EQ(QProcess::execute("setfacl", {"-m", item.Acl, item.Path}), 0);
        ::chmod(QFile::encodeName(item.Path).constData(), item.Mode);
        auto security = std::make_unique<ZQFileSecurityObject>();
        ASSERT_TRUE(security->ReadFromItem(item.Path));
        run.FolderChModList->emplace_back(item.Path, std::move(security));
        // Opened for the run.
        ASSERT_EQ(QProcess::execute("setfacl", {"-b", item.Path}), 0);
        ::chmod(QFile::encodeName(item.Path).constData(), 0777);
    }
    run.FolderChModBlackList = std::make_unique<QStringList>(QStringList{"x"});
    run.FullAbort = -1;
    run.UndoFolderChMods();
    run.FullAbort = 0;
    for (const TItem& item : items) {
        QProcess acl;
        acl.start("getfacl", {"-cp", item.Path});
        ASSERT_TRUE(acl.waitForFinished());
        const QString text = QString::fromUtf8(acl.readAllStandardOutput());
        EXPECT_TRUE(text.contains("user:daemon:" + item.Acl.mid(9))) << text.toStdString();
        EXPECT_TRUE(text.contains("other::---")) << text.toStdString();
    }
    EXPECT_EQ(run.FolderChModList, nullptr);
    EXPECT_EQ(run.FolderChModBlackList, nullptr);
}

// A file copied into R/A/B in a one-way run: R/A/B and, as its group changed, R/A get the times
// of L/A/B and L/A.
TEST_F(FolderRemoval, FolderTimesFollowTheSourceAfterFilesChanged) {
    file("left/A/B/f.txt");
    file("right/A/B/f.txt");
    file("left/A/g.txt");
    file("right/A/g.txt");
    folder("left/C");
    folder("right/C");
    setTime(left + "/A/B", 1200000000);
    setTime(left + "/A", 1100000000);
    setTime(left + "/C", 1000000000);
    for (const char* f : {"right/A/B", "right/A", "right/C"}) setTime(dir_.filePath(f), 1700000000);
    add(QString(), "A", onBoth, cmNot, true);
    add("/A", "g.txt", onBoth, cmNot);
    add("/A", "B", onBoth, cmNot, true);
    add("/A/B", "f.txt", onBoth, cmNot)->DoneCopyMode = cmLeftToRight;
    add(QString(), "C", onBoth, cmNot, true);
    run.DoCheckFolderTimesAgain();
    EXPECT_EQ(mtime(right + "/A/B"), 1200000000);
    EXPECT_EQ(mtime(right + "/A"), 1100000000);
    EXPECT_EQ(mtime(right + "/C"), 1700000000);  // nothing changed there

    // Packages that the server does not unpack leave folder times alone.
    setTime(right + "/A/B", 1700000000);
    run.UseZIPPackages = true;
    run.DoCheckFolderTimesAgain();
    EXPECT_EQ(mtime(right + "/A/B"), 1700000000);
}

}  // namespace
