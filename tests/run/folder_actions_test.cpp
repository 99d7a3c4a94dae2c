// Folder entries in the copy phase: made on the side or sides their mode copies to, renamed and
// moved (never over an existing folder), queued for deletion unless deletions are refused, and
// given the other side's times.
#include "copy_phase_test_support.h"

#include <QRegularExpression>

namespace {

using FolderActions = CopyPhaseFixture;

struct TCreateCase {
    TCopyMode Mode;
    TSides Exists;   // the entry's sides
    int Present;    // the sides whose folder is on the disk
    bool Flat;
    bool RightMade, LeftMade;
};

TEST_F(FolderActions, CreatesTheFolderOnTheSidesItsModeCopiesTo) {
    const TCreateCase cases[] = {
        {cmLeftToRight, onLeft, onLeft, false, true, false},
        {cmRightToLeft, onRight, onRight, false, false, true},
        {cmRenameLeftCopyBoth, onLeft, 0, false, true, true},
        {cmRenameRightCopyBoth, onRight, onRight, false, false, true},
        {cmLeftToRight, onLeft, onLeft, true, false, false},  // a flat right side holds no folders
    };
    int n = 0;
    for (const TCreateCase& c : cases) {
        const QString name = QStringLiteral("f%1").arg(n++);
        SCOPED_TRACE(name.toStdString());
        if (c.Present & onLeft) setTime(folder("left/" + name), 1500000000);
        if (c.Present & onRight) setTime(folder("right/" + name), 1500000000);
        run.FlatRightSide = c.Flat;
        const int32_t beforeR = run.SR->FoldersCreatedR, beforeL = run.SR->FoldersCreatedL;
        TFileListEntry* e = add(QString(), name, c.Exists, c.Mode, true);
        pathsOf(int32_t(run.FileList->size() - 1));
        run.ProcessFolderEntry(e);
        EXPECT_EQ(QFileInfo(right + "/" + name).isDir(), c.RightMade || (c.Present & onRight));
        EXPECT_EQ(QFileInfo(left + "/" + name).isDir(), c.LeftMade || (c.Present & onLeft));
        EXPECT_EQ(run.SR->FoldersCreatedR - beforeR, int(c.RightMade));
        EXPECT_EQ(run.SR->FoldersCreatedL - beforeL, int(c.LeftMade));
        EXPECT_EQ(e->CopyMode, cmNot);
        EXPECT_EQ(e->DoneCopyMode, c.Mode);
        EXPECT_EQ(log().contains("Created folder: " + right + "/" + name), c.RightMade) << log().toStdString();
        EXPECT_EQ(log().contains("Created folder: " + left + "/" + name), c.LeftMade);
        if (c.RightMade && c.Present) {
            EXPECT_EQ(mtime(right + "/" + name), 1500000000);
        }
        if (c.LeftMade && c.Present) {
            EXPECT_EQ(mtime(left + "/" + name), 1500000000);
        }
        EXPECT_EQ(run.CopyPhase->ResultCode, 0);
    }
    // Both ways: the right side first.
    const QString text = log();
    EXPECT_LT(text.indexOf("Created folder: " + right + "/f2"), text.indexOf("Created folder: " + left + "/f2"));
}

TEST_F(FolderActions, RenamesTheFolderAndTellsWhetherItMoved) {
    struct TCase {
        QString Target, From, To, Line, NewFolder, NewName;
    };
    const TCase cases[] = {
        {"B", "A", "B", "Renamed folder " + right + "/A\r\n            to B", "", "B"},
        {"/x/C", "A2", "x/C", "Moved folder   " + right + "/A2\r\n            to " + right + "/x/C", "/x", "C"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Target.toStdString());
        file("right/" + c.From + "/inner.txt");
        TFileListEntry* e = add(QString(), c.From, onRight, cmRename, true);
        e->SetConflictReason(c.Target);
        e->SetFlag5(true);
        const int32_t index = int32_t(run.FileList->size() - 1);
        TFileListEntry* child = add("/" + c.From, "inner.txt", onRight, cmNot);
        pathsOf(index);
        run.ProcessFolderEntry(e);
        EXPECT_FALSE(QFileInfo::exists(right + "/" + c.From));
        EXPECT_TRUE(QFileInfo::exists(right + "/" + c.To + "/inner.txt"));
        EXPECT_TRUE(log().contains(c.Line)) << log().toStdString();
        // The entries below get the new relative folder.
        EXPECT_EQ(child->GetRelativeFolder(), c.NewFolder + "/" + c.NewName);
        EXPECT_EQ(e->GetRelativeFolder(), c.NewFolder);
        EXPECT_EQ(e->GetName(), c.NewName);
        EXPECT_EQ(e->CopyMode, cmNot);
        EXPECT_EQ(e->DoneCopyMode, cmRename);
    }
    EXPECT_EQ(run.SR->FoldersRenamedR, 2);
    EXPECT_EQ(run.SR->FoldersRenamedL, 0);
}

TEST_F(FolderActions, ATakenTargetMovesTheChildrenOneByOne) {
    file("right/A/inner.txt");
    folder("right/B");  // empty, and still never replaced
    TFileListEntry* e = add(QString(), "A", onRight, cmRename, true);
    e->SetConflictReason("B");
    e->SetFlag5(true);
    // The file moved with the folder on the left: its move is now made on its own.
    TFileListEntry* child = add("/A", "inner.txt", onRight, cmMove);
    child->SetConflictReason("/B");
    child->SetFlag2(true);
    child->SetFlag5(true);
    pathsOf(0);
    run.ProcessFolderEntry(e);
    EXPECT_TRUE(QFileInfo::exists(right + "/A/inner.txt"));
    EXPECT_TRUE(QDir(right + "/B").isEmpty());
    const QString text = log();
    EXPECT_TRUE(text.contains("Cannot move or rename folder " + right + "/A\r\n" + QString(26, u' ') + "to B"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("Child items will be moved individually instead."));
    EXPECT_EQ(run.IndividualMoves, QList<int32_t>{0});
    EXPECT_EQ(child->GetRelativeFolder(), "/A");
    EXPECT_TRUE(child->GetActionFlagBit2());
    EXPECT_EQ(run.SR->FoldersRenamedR, 0);
}

TEST_F(FolderActions, ARenameWhoseSourceIsGoneMakesTheTarget) {
    TFileListEntry* e = add(QString(), "Gone", onRight, cmRename, true);
    e->SetConflictReason("New");
    e->SetFlag5(true);
    folder("left/New");
    pathsOf(0);
    run.ProcessFolderEntry(e);
    EXPECT_TRUE(QFileInfo(right + "/New").isDir());
    EXPECT_TRUE(log().contains("Renamed folder " + right + "/Gone")) << log().toStdString();
    EXPECT_EQ(run.SR->FoldersRenamedR, 1);
}

TEST_F(FolderActions, ARenameWithoutConfirmationOrOfAMovedFolderIsLeftAlone) {
    folder("right/A");
    TFileListEntry* unconfirmed = add(QString(), "A", onRight, cmRename, true);
    unconfirmed->SetConflictReason("B");
    TFileListEntry* moved = add(QString(), "A", onRight, cmRename, true);
    moved->SetConflictReason("C");
    moved->SetFlag5(true);
    moved->SetFlag2(true);
    for (int32_t i = 0; i < 2; ++i) {
        pathsOf(i);
        run.ProcessFolderEntry((*run.FileList)[i]);
    }
    EXPECT_TRUE(QFileInfo::exists(right + "/A"));
    EXPECT_FALSE(QFileInfo::exists(right + "/B"));
    EXPECT_FALSE(QFileInfo::exists(right + "/C"));
}

TEST_F(FolderActions, AFolderMoveMakesItsTargetAndQueuesTheOldFolder) {
    folder("right/Old");
    TFileListEntry* e = add(QString(), "Old", onRight, cmMove, true);
    e->SetConflictReason("/deep/New");
    e->SetFlag5(true);
    pathsOf(0);
    run.ProcessFolderEntry(e);
    EXPECT_TRUE(QFileInfo(right + "/deep/New").isDir());
    ASSERT_TRUE(run.RemoveFoldersListR->contains(right + "/Old"));
    EXPECT_FALSE(run.RemoveFoldersListR->value(right + "/Old"));
}

TEST_F(FolderActions, DeletionsRefusedForTheRunQueueNoFolder) {
    struct TCase {
        bool Unattended;
        QString Reason;
    };
    const TCase cases[] = {{false, "confirmation denied by user"},
                           {true, "confirmation to delete files is missing in profile's Safety settings"}};
    run.ProblemAsked[pkDeletion] = true;
    run.ProblemDecision[pkDeletion] = false;
    for (const TCase& c : cases) {
        run.RunningUnattended = c.Unattended;
        folder("right/Old");
        TFileListEntry* e = add(QString(), "Old", onRight, cmDelete, true);
        pathsOf(int32_t(run.FileList->size() - 1));
        run.ProcessFolderEntry(e);
        EXPECT_TRUE(log().contains("Folder not deleted " + right + "/Old (" + c.Reason + ")")) << log().toStdString();
        EXPECT_TRUE(run.RemoveFoldersListR->isEmpty());
    }
}

TEST_F(FolderActions, AFolderDeletionIsQueuedOnceAndCarriedOutAtTheEnd) {
    folder("right/Old/Sub");
    TFileListEntry* e = add(QString(), "Old", onRight, cmDelete, true);
    pathsOf(0);
    run.ProcessFolderEntry(e);
    EXPECT_TRUE(log().contains("Folder deletion will be attempted: " + right + "/Old")) << log().toStdString();
    ASSERT_TRUE(run.RemoveFoldersListR->value(right + "/Old"));
    EXPECT_EQ(e->DoneCopyMode, cmDelete);

    // A later pass that meets the entry again queues nothing more.
    run.RemoveFoldersListR->clear();
    e->CopyMode = cmDelete;
    run.ProcessFolderEntry(e);
    EXPECT_TRUE(run.RemoveFoldersListR->isEmpty());

    // "Old" still holds a folder: a folder that must go but is not empty stays, and says why.
    run.RemoveFoldersListAdd(run.RemoveFoldersListR.get(), right + "/Old", true);
    run.RemoveCollectedFolders();
    EXPECT_TRUE(QFileInfo::exists(right + "/Old"));
    EXPECT_TRUE(log().contains("Folder not deleted " + right + "/Old (Directory not empty)"))
        << log().toStdString();
}

TEST_F(FolderActions, AQueuedFolderDeletionIsCarriedOutAtTheEnd) {
    folder("right/Empty");
    TFileListEntry* e = add(QString(), "Empty", onRight, cmDelete, true);
    pathsOf(0);
    run.ProcessFolderEntry(e);
    run.RemoveCollectedFolders();
    EXPECT_FALSE(QFileInfo::exists(right + "/Empty"));
    const QString text = log();
    EXPECT_LT(text.indexOf("Folder deletion will be attempted: " + right + "/Empty"),
              text.indexOf("DELETE FOLDER " + right + "/Empty"));
    EXPECT_GE(text.indexOf("Folder deletion will be attempted: " + right + "/Empty"), 0) << text.toStdString();
    EXPECT_EQ(run.SR->FoldersRemovedR, 1);
}

TEST_F(FolderActions, FolderMetadataFollowsTheSourceSide) {
    setTime(folder("left/T"), 1400000000);
    setTime(folder("right/T"), 1600000000);
    setTime(folder("left/U"), 1600000000);
    setTime(folder("right/U"), 1300000000);
    add(QString(), "T", onBoth, cmAdjustFolderTime, true);
    pathsOf(0);
    run.ProcessFolderEntry((*run.FileList)[0]);
    EXPECT_EQ(mtime(right + "/T"), 1400000000);

    run.LeftToRight = false;
    run.RightToLeft = true;
    add(QString(), "U", onBoth, cmAdjustFolderTime, true);
    pathsOf(1);
    run.ProcessFolderEntry((*run.FileList)[1]);
    EXPECT_EQ(mtime(left + "/U"), 1300000000);
}

TEST_F(FolderActions, AFailureOfTheActionIsReportedForTheEntry) {
    run.RunningUnattended = true;
    run.FailHostQuestion = "window gone";
    TFileListEntry* e = add(QString(), "A", onLeft, cmLeftToRight, true);
    folder("left/A");
    pathsOf(0);
    run.ProcessFolderEntry(e);
    EXPECT_NE(run.CopyPhase->ResultCode, 0);
    EXPECT_TRUE(log().contains("Could not process A\"")) << log().toStdString();
    EXPECT_TRUE(log().contains("Error message: window gone\""));
    EXPECT_FALSE(QFileInfo::exists(right + "/A"));
}

TEST_F(FolderActions, ARemoteFolderIsMadeThroughTheRemoteWalkerWithOneRetry) {
    auto remote = std::make_unique<TRemoteWalkerDouble>(&run);
    TRemoteWalkerDouble* walker = remote.get();
    walker->AddFolder("/base");
    walker->RefuseNext("mkdir", 2, "553 Could not create file");
    run.RightTraverser = std::move(remote);
    QStringList memo;
    run.MemoLines = &memo;
    run.errorlist = std::make_unique<QStringList>();
    TFileListEntry* e = add(QString(), "Sub", onLeft, cmLeftToRight, true);
    e->SetRightAW("ftp://host/base");
    pathsOf(0);
    run.ProcessFolderEntry(e);
    EXPECT_EQ(walker->Calls().filter(QRegularExpression("^mkdir ")), QStringList(2, "mkdir Sub"))
        << walker->Calls().join(u',').toStdString();
    EXPECT_EQ(run.SR->FilesWithAccessProblems, 1);
    const QString text = "Error creating folder. It's possible that the server does not allow this name:\r\n";
    EXPECT_TRUE(log().contains(text + "ftp://host/base/Sub")) << log().toStdString();
    EXPECT_EQ(memo, QStringList{text + "ftp://host/base/Sub"});
    EXPECT_EQ(*run.errorlist, QStringList{text + "ftp://host/base/Sub"});

    walker->Calls().clear();
    e->CopyMode = cmLeftToRight;
    run.ProcessFolderEntry(e);
    EXPECT_EQ(walker->Calls().filter(QRegularExpression("^mkdir ")), QStringList{"mkdir Sub"});
    EXPECT_TRUE(walker->HasFolder("/base/Sub"));
    EXPECT_EQ(run.SR->FoldersCreatedR, 1);
}

}  // namespace
