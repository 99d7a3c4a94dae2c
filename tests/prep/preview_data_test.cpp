#include "post_pass_list.h"

#include "profile/deletion_log.h"
#include "profile/logging_options.h"
#include "test_run_log.h"
#include "traversal/local_folder_traverse.h"

#include <QDir>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

// A host whose display filters the test sets, and which records the rows it is given.
class TFilterHost : public TTestPrep {
public:
    bool OnlyFilesToDelete = false;
    bool OnlyMovedFiles = false;
    bool Unaffected = false;
    QList<int32_t> NotifiedRows;

    bool EnquireShowingOnlyFilesToDelete() override { return OnlyFilesToDelete; }
    bool EnquireShowingOnlyMovedFiles() override { return OnlyMovedFiles; }
    bool EnquireShowingUnaffectedFiles() override { return Unaffected; }
    void NotifyAddShownFile(int32_t gRow, PFileListEntry, bool, bool) override { NotifiedRows << gRow; }
};

class TTimelessWalker : public tZQWindowsFolderTraverse {
public:
    bool SettingTimeStamp(bool) override { return false; }
};

struct PreviewData : ::testing::Test {
    QTemporaryDir dir;
    TFilterHost p;
    QString runLog;
    PreviewData() {
        p.LeftToRight = p.RightToLeft = true;
        runLog = dir.filePath("run.log");
    }
    void TearDown() override {
        CloseTestRunLog(runLog);
        LoggingOptions = 0;
    }
    // A left-to-right exact mirror between folders of the test's own; the left one exists.
    void mirrorLeftToRight() {
        QDir(dir.path()).mkpath("left");
        p.ThisLeftPath = dir.filePath("left");
        p.ThisRightPath = dir.filePath("right");
        p.RightToLeft = false;
        p.ExactMirrorDeletes = true;
    }
};

TEST_F(PreviewData, AFolderToDeleteWithContentThatStaysIsKept) {
    TFileListEntry* folder = AddFolder(p, "", "F", onLeft, cmDelete);
    AddFile(p, "/F", "keep.txt", onLeft, cmLeftToRight);
    TFileListEntry* emptied = AddFolder(p, "", "G", onLeft, cmDelete);
    AddFile(p, "/G", "gone.txt", onLeft, cmDelete);
    FinishList(p);
    LoggingOptions = logFileListDetails;
    OpenTestRunLog(runLog);
    p.PrepareSyncPreview(true, false);
    EXPECT_EQ(folder->CopyMode, cmNot);
    EXPECT_EQ(folder->FirstCopyMode, cmNot);
    EXPECT_EQ(emptied->CopyMode, cmDelete);
    EXPECT_TRUE(QString::fromUtf8(CloseTestRunLog(runLog)).contains("PreventIncorrectDELMarkForFolders: F, TheDepth: 1\r\n"));
}

TEST_F(PreviewData, AFolderRowTheFiltersRemovedStillLosesItsDeletion) {
    // Only moved files are shown: the row of F goes before its subfolder's row is added.
    p.OnlyMovedFiles = true;
    TFileListEntry* outer = AddFolder(p, "", "F", onLeft, cmDelete);
    TFileListEntry* inner = AddFolder(p, "/F", "G", onLeft, cmDelete);
    AddFile(p, "/F/G", "keep.txt", onLeft, cmLeftToRight);
    FinishList(p);
    p.PrepareSyncPreview(true, false);
    EXPECT_EQ(inner->CopyMode, cmNot);
    EXPECT_EQ(outer->CopyMode, cmNot);
}

TEST_F(PreviewData, ShowingOnlyFilesToDeleteLeavesThemAndTheFoldersAboveThem) {
    p.OnlyFilesToDelete = true;
    AddFolder(p, "", "A", onBoth, cmNot);
    AddFolder(p, "/A", "B", onBoth, cmNot);
    AddFile(p, "/A/B", "del.txt", onRight, cmDelete);
    AddFile(p, "/A/B", "keep.txt", onLeft, cmLeftToRight);
    AddFolder(p, "", "C", onBoth, cmNot);
    AddFile(p, "/C", "c.txt", onLeft, cmLeftToRight);
    FinishList(p);
    p.PrepareSyncPreview(true, false);
    p.BuildTreeData();
    const int32_t rows = p.PrepareSyncPreview(false, true);
    EXPECT_EQ(Rows(p), QStringList({"/A", "/A/B", "/A/B/del.txt"}));
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(p.FileCount, 1);
    EXPECT_EQ(p.RightFileCountToDelete, 1);
    EXPECT_EQ(p.LeftFileCountToCopy, 0) << "hidden rows count nothing";
}

TEST_F(PreviewData, CopyCountersAndByteSums) {
    TFileListEntry* big = AddFile(p, "", "big", onBoth, cmLeftToRight, 2 * SizeGB);
    big->RightSize = SizeGB;
    AddFile(p, "", "new", onLeft, cmLeftToRight, 300);
    AddFile(p, "", "back", onBoth, cmRightToLeft, 40);
    AddFile(p, "", "both", onBoth, cmRenameLeftCopyBoth, 10);
    FinishList(p);
    p.PrepareSyncPreview(true, false);
    EXPECT_EQ(p.LeftFileCountToCopy, 3);
    EXPECT_EQ(p.LeftFileBytes, 2 * SizeGB + 300 + 10);
    EXPECT_EQ(p.LeftAddBytes, SizeGB + 300);
    EXPECT_EQ(p.LeftConflictingFileCountToCopy, 1);
    EXPECT_EQ(p.RightFileCountToCopy, 2);
    EXPECT_EQ(p.RightFileBytes, 50);
    EXPECT_EQ(p.RightConflictingFileCountToCopy, 1);
    EXPECT_EQ(p.MaxFileSizeToCopy, 2 * SizeGB);
    EXPECT_EQ(p.TotalBytes, SizeGB * 3 / 2 + 300 + 40 + 10);
    EXPECT_EQ(p.FileCount, 4);
    EXPECT_EQ(p.FileCountSelected, 4);
    EXPECT_EQ(big->PreviewIndex, 1);
    EXPECT_EQ(big->SelectedIndex, 1);
}

TEST_F(PreviewData, AnUnknownSizeMakesItsSumUnknownForGood) {
    AddFile(p, "", "a", onLeft, cmLeftToRight, 100);
    AddFile(p, "", "b", onLeft, cmLeftToRight, -1);
    AddFile(p, "", "c", onLeft, cmLeftToRight, 100);
    AddFile(p, "", "d", onRight, cmRightToLeft, 100);
    FinishList(p);
    p.PrepareSyncPreview(true, false);
    EXPECT_EQ(p.LeftFileBytes, -1);
    EXPECT_EQ(p.TotalBytes, -1);
    EXPECT_EQ(p.RightFileBytes, 100);
}

TEST_F(PreviewData, MoveDeleteAndConflictCounters) {
    struct Case {
        const char* what;
        TSides sides;
        TCopyMode mode;
        bool l2r, r2l;
        uint8_t actionFlags;
        std::function<void(const TFilterHost&)> check;
    };
    const Case cases[] = {
        {"move on the left", onLeft, cmMove, true, true, 0,
         [](const TFilterHost& q) { EXPECT_EQ(q.LeftFileCountToMove, 1); EXPECT_EQ(q.LeftMoveFileBytes, 70); }},
        {"move on the right", onRight, cmMove, true, true, 0,
         [](const TFilterHost& q) { EXPECT_EQ(q.RightFileCountToMove, 1); EXPECT_EQ(q.RightMoveFileBytes, 70); }},
        {"conflict", onBoth, cmConflict, true, true, 0,
         [](const TFilterHost& q) {
             EXPECT_EQ(q.LeftConflictingFileCount, 1);
             EXPECT_EQ(q.RightConflictingFileCount, 1);
         }},
        {"delete on the left", onLeft, cmDelete, false, true, 0,
         [](const TFilterHost& q) {
             EXPECT_EQ(q.LeftFileCountToDelete, 1);
             EXPECT_EQ(q.LeftDeleteBytes, 70);
             EXPECT_EQ(q.DeleteFileBytes, 70);
         }},
        {"delete on the right", onRight, cmDelete, true, false, 0,
         [](const TFilterHost& q) {
             EXPECT_EQ(q.RightFileCountToDelete, 1);
             EXPECT_EQ(q.RightDeleteBytes, 70);
         }},
        {"older versions only", onRight, cmDelete, true, false, afOldVersionCleanup,
         [](const TFilterHost& q) {
             EXPECT_EQ(q.RightFileCountToCleanOV, 1);
             EXPECT_EQ(q.RightFileCountToDelete, 0);
         }},
        {"delete on both sides", onBoth, cmDeleteFromSource, true, true, 0,
         [](const TFilterHost& q) {
             EXPECT_EQ(q.LeftFileCountToDelete, 1);
             EXPECT_EQ(q.RightFileCountToDelete, 1);
             EXPECT_EQ(q.DeleteFileBytes, 70);
         }},
    };
    for (const Case& c : cases) {
        TFilterHost q;
        q.LeftToRight = c.l2r;
        q.RightToLeft = c.r2l;
        q.Unaffected = true;
        TFileListEntry* e = AddFile(q, "", "f", c.sides, c.mode, 70);
        e->ActionFlags = c.actionFlags;
        e->PairRole = 1;
        FinishList(q);
        q.PrepareSyncPreview(true, false);
        SCOPED_TRACE(c.what);
        EXPECT_EQ(q.ShownEntryCount, 1);
        c.check(q);
    }
}

TEST_F(PreviewData, OfAMovePairOnlyTheSideCarriedOutIsShown) {
    TFileListEntry* carried = AddFile(p, "/A", "x", onRight, cmMove);
    carried->PairRole = 1;
    TFileListEntry* partner = AddFile(p, "/B", "x", onLeft, cmMove);
    partner->PairRole = 2;
    TFileListEntry* undecidedRight = AddFile(p, "/C", "y", onRight, cmMove);
    TFileListEntry* undecidedLeft = AddFile(p, "/D", "y", onLeft, cmMove);
    FinishList(p);
    p.PrepareSyncPreview(true, false);
    EXPECT_TRUE(carried->GetFlag5());
    EXPECT_FALSE(partner->GetFlag5());
    // Without a role, moves are adjusted on the right unless the host asks for the left.
    EXPECT_TRUE(undecidedRight->GetFlag5());
    EXPECT_FALSE(undecidedLeft->GetFlag5());
    EXPECT_EQ(Rows(p), QStringList({"/A/x", "/C/y"}));
}

TEST_F(PreviewData, OneWayMirrorTurnsDestinationOnlyActionsIntoDeletions) {
    const QString deletions = dir.filePath("deletions.log");
    mirrorLeftToRight();
    TFileListEntry* stray = AddFile(p, "", "stray.txt", onRight, cmRightToLeft);
    TFileListEntry* kept = AddFile(p, "", "kept.txt", onRight, cmNot);
    TFileListEntry* open = AddFile(p, "", "open.txt", onRight, cmUndetermined);
    TFileListEntry* back = AddFile(p, "", "back.txt", onRight, cmRightToLeft);
    WriteTestFile(dir.filePath("left/back.txt"), "reappeared");
    FinishList(p);
    ConfigureDeletionLog(deletions);
    p.PrepareSyncPreview(true, false);
    ConfigureDeletionLog(QString());
    EXPECT_EQ(stray->CopyMode, cmDelete);
    EXPECT_EQ(stray->FirstCopyMode, cmDelete);
    EXPECT_EQ(kept->CopyMode, cmNot);
    EXPECT_EQ(open->CopyMode, cmUndetermined);
    EXPECT_EQ(back->CopyMode, cmNot);
    EXPECT_TRUE(back->GetLeftExists());
    EXPECT_EQ(p.RightFileCountToDelete, 1);
    EXPECT_TRUE(QString::fromUtf8(ReadTestFile(deletions)).contains("PrepSyncPreview,/stray.txt,should be deleted on,"));
    // Copy modes are kept when asked.
    TFileListEntry* again = AddFile(p, "", "again.txt", onRight, cmRightToLeft);
    FinishList(p);
    p.PrepareSyncPreview(false, true);
    EXPECT_EQ(again->CopyMode, cmRightToLeft);
}

TEST_F(PreviewData, DeletionCandidatesThatAreNotDeletedStayRows) {
    // Left-to-right mirror, unaffected files hidden: a candidate passes the mode filters even when
    // it is not deleted, while an entry kept on purpose (cmNot) is no candidate at all.
    mirrorLeftToRight();
    TFileListEntry* share = AddFile(p, "", "share", onRight, cmRightToLeft);
    share->Flags |= IsShare;
    TFileListEntry* back = AddFile(p, "", "back.txt", onRight, cmRightToLeft);
    WriteTestFile(dir.filePath("left/back.txt"), "reappeared");
    TFileListEntry* kept = AddFile(p, "", "kept.txt", onRight, cmNot);
    TFileListEntry* stray = AddFile(p, "", "stray.txt", onRight, cmRightToLeft);
    FinishList(p);
    p.PrepareSyncPreview(true, false);
    EXPECT_NE(share->CopyMode, cmDelete) << "no share is deleted without usable share data";
    EXPECT_EQ(back->CopyMode, cmNot);
    EXPECT_TRUE(back->GetLeftExists());
    EXPECT_EQ(kept->CopyMode, cmNot);
    EXPECT_EQ(stray->CopyMode, cmDelete);
    EXPECT_EQ(Rows(p), QStringList({"/share", "/back.txt", "/stray.txt"}));
    EXPECT_EQ(p.RightFileCountToDelete, 1);
    EXPECT_EQ(p.FileCountSelected, 1);
}

TEST_F(PreviewData, AFolderRowRemovedForLackOfContentKeepsItsActionMark) {
    p.OnlyMovedFiles = true;
    TFileListEntry* folder = AddFolder(p, "", "F", onLeft, cmDelete);
    FinishList(p);
    EXPECT_EQ(p.PrepareSyncPreview(true, false), 0);
    EXPECT_FALSE(folder->ActionFlags & afPreviewMark2);
    EXPECT_TRUE(folder->ActionFlags & afPreviewMark3);
    EXPECT_EQ(p.FolderCountToCopy, 0);
    EXPECT_EQ(p.FolderCount, 1);
}

TEST_F(PreviewData, MirrorOntoADestinationThatCannotSetTimesCopiesNothingBack) {
    p.RightToLeft = false;
    p.ExactMirrorOverwritesNewerFiles = true;
    p.RightIsFTP = true;
    p.RightTraverser = std::make_unique<TTimelessWalker>();
    TFileListEntry* looksNewer = AddFile(p, "", "same.txt", onBoth, cmRightToLeft, 50);
    looksNewer->RightTime += 3600 * kSecond;
    TFileListEntry* resized = AddFile(p, "", "other.txt", onBoth, cmRightToLeft, 50);
    resized->RightSize = 60;
    TFileListEntry* leftGone = AddFile(p, "", "gone.txt", onRight, cmRightToLeft, 50);
    FinishList(p);
    p.PrepareSyncPreview(true, false);
    EXPECT_EQ(looksNewer->CopyMode, cmNot);
    EXPECT_EQ(looksNewer->FirstCopyMode, cmNot);
    EXPECT_FALSE(looksNewer->ActionFlags & afPreviewMark3);
    EXPECT_EQ(resized->CopyMode, cmLeftToRight);
    EXPECT_EQ(resized->FirstCopyMode, cmLeftToRight);
    EXPECT_EQ(leftGone->CopyMode, cmNot);

    TFilterHost q;
    q.RightToLeft = true;
    q.ExactMirrorOverwritesNewerFiles = true;
    TFileListEntry* older = AddFile(q, "", "a", onBoth, cmLeftToRight);
    TFileListEntry* rightGone = AddFile(q, "", "b", onLeft, cmLeftToRight);
    FinishList(q);
    q.PrepareSyncPreview(true, false);
    EXPECT_EQ(older->CopyMode, cmRightToLeft);
    EXPECT_EQ(rightGone->CopyMode, cmNot);
}

TEST_F(PreviewData, TreeDataGivesANewFolderTheDirectionOfItsContent) {
    TFileListEntry* top = AddFile(p, "", "top.txt", onBoth, cmNot);
    TFileListEntry* folder = AddFolder(p, "", "N", onLeft, cmLeftToRight);
    TFileListEntry* a = AddFile(p, "/N", "a", onLeft, cmLeftToRight, 100);
    AddFile(p, "/N", "b", onLeft, cmLeftToRight, 200);
    TFileListEntry* sub = AddFolder(p, "/N", "S", onLeft, cmLeftToRight);
    TFileListEntry* c = AddFile(p, "/N/S", "c", onLeft, cmLeftToRight, 50);
    FinishList(p);
    p.PrepareSyncPreview(true, false);
    EXPECT_EQ(folder->CopyMode, cmUndetermined) << "no walker creates empty folders here";
    p.BuildTreeData();
    EXPECT_EQ(folder->CopyMode, cmLeftToRight);
    EXPECT_EQ(folder->FirstCopyMode, cmLeftToRight);
    EXPECT_TRUE(folder->Flags & TreeRight);
    EXPECT_FALSE(folder->Flags & TreeLeft);
    EXPECT_TRUE(folder->Flags2 & TreeHasAffected);
    EXPECT_EQ(top->TreeNode, -1);
    EXPECT_EQ(folder->TreeNode, -1);
    EXPECT_EQ(a->TreeNode, 2);
    EXPECT_EQ(c->TreeNode, 5);
    const FolderInfo& n = *folder->GetFolderInfo();
    EXPECT_EQ(n.FilesShown, 3);
    EXPECT_EQ(n.FoldersShown, 1);
    EXPECT_EQ(n.CountL2R, 3);
    EXPECT_EQ(n.BytesL2R, 350);
    EXPECT_EQ(n.BytesLeftShown, 350);
    EXPECT_EQ(n.BytesTotal, 350);

    // The user takes the action of c away in the preview.
    p.AdjustParentStatistics(c, -1);
    c->CopyMode = cmNot;
    EXPECT_EQ(sub->GetFolderInfo()->CountL2R, 0);
    EXPECT_EQ(n.CountL2R, 2);
    EXPECT_EQ(n.BytesL2R, 300);
    c->CopyMode = cmDelete;
    p.AdjustParentStatistics(c, 1);
    EXPECT_EQ(n.CountDelete, 1);
}

TEST_F(PreviewData, MovingFilesMarksBothSidesInTheTree) {
    p.MoveFilesMode = mmMoveNormal;
    TFileListEntry* folder = AddFolder(p, "", "N", onBoth, cmNot);
    AddFile(p, "/N", "a", onLeft, cmLeftToRight, 100);
    FinishList(p);
    p.PrepareSyncPreview(true, false);
    p.BuildTreeData();
    EXPECT_EQ(folder->Flags & (TreeLeft | TreeRight), TreeLeft | TreeRight);
}

TEST_F(PreviewData, TheDumpListsEveryEntryWhenFileListDetailsAreLogged) {
    for (int i = 0; i < 7; ++i) AddFile(p, "", QStringLiteral("f%1").arg(i), onBoth, cmNot);
    AddFile(p, "/a/b", "new.txt", onLeft, cmLeftToRight);
    TFileListEntry* changed = AddFolder(p, "", "d", onBoth, cmNot);
    changed->SetRightExistChanged(true);
    FinishList(p);
    OpenTestRunLog(runLog);
    p.DumpFileList("After test");
    EXPECT_TRUE(CloseTestRunLog(runLog).isEmpty());

    LoggingOptions = logFileListDetails;
    OpenTestRunLog(runLog);
    p.DumpFileList("After test");
    const QString log = QString::fromUtf8(CloseTestRunLog(runLog));
    EXPECT_TRUE(log.startsWith("\r\nFILE LIST After test\r\n---------\r\n   0.  L R  0 cmNot: f0 ()\r\n")) << log.toStdString();
    EXPECT_TRUE(log.contains("\r\n   7.  L r  2 cmLeftToRight: new.txt (/a/b)\r\n"));
    EXPECT_TRUE(log.endsWith("\r\n   8. DL Rc 0 cmNot: d ()\r\n---------\r\n"));
}

TEST_F(PreviewData, IntegrityTestReadsBackWhatTheDestinationHolds) {
    struct Case {
        int mode;
        TSides sides;
        uint32_t seqId;
        int32_t dependsOn;
        bool encoded;
        TCopyMode before, after;
        bool invalid;
    };
    const Case cases[] = {
        {1, onLeft, 0, 0, false, cmLeftToRight, cmNot, false},
        {1, onRight, 0, 0, false, cmNot, cmRightToLeft, false},
        {2, onRight, 1, 0, false, cmNot, cmRightToLeft, false},
        {2, onRight, 0, 0, false, cmNot, cmNot, false},
        {2, onRight, 3, -1, false, cmNot, cmNot, false},
        {2, onRight, 3, 0, true, cmDelete, cmDelete, true},
        {2, onBoth, 3, 0, true, cmLeftToRight, cmRightToLeft, false},
    };
    for (const Case& c : cases) {
        TTestPrep q;
        q.TestIntegrityMode = c.mode;
        TFileListEntry* e = AddFile(q, "/d", "f", c.sides, c.before);
        e->SeqID = c.seqId;
        e->DependsOnSeqNum = c.dependsOn;
        if (c.encoded) e->Kind = int8_t(0x80);
        q.PrepareTestIntegrityMode();
        EXPECT_EQ(e->CopyMode, c.after) << c.mode << " " << c.seqId;
        EXPECT_EQ(e->FirstCopyMode, c.after);
        EXPECT_EQ(q.InvalidFiles != nullptr && q.InvalidFiles->contains("/d/f"), c.invalid);
    }
}

TEST_F(PreviewData, RowIndexGrowsWhenTheListOutgrowsIt) {
    for (int i = 0; i < 3; ++i) AddFile(p, "", QStringLiteral("f%1").arg(i), onLeft, cmLeftToRight);
    FinishList(p);
    p.EntryCount = 0;
    LoggingOptions = logFileListDetails;
    OpenTestRunLog(runLog);
    EXPECT_EQ(p.PrepareSyncPreview(true, false), 3);
    EXPECT_EQ(p.RowIdx.size(), 1001);
    EXPECT_EQ(p.RowIdx[2], 2);
    EXPECT_TRUE(QString::fromUtf8(CloseTestRunLog(runLog)).contains("gRow=1 >= Length(RowIdx)=1, EntryCount=0"));
}

TEST_F(PreviewData, TheFirstPassDeliversNoRowsAndAnUnattendedRunNone) {
    AddFile(p, "", "a", onLeft, cmLeftToRight);
    FinishList(p);
    p.PrepareSyncPreview(true, false);
    EXPECT_TRUE(p.NotifiedRows.isEmpty());
    p.RunningUnattended = true;
    p.PrepareSyncPreview(false, false);
    EXPECT_TRUE(p.NotifiedRows.isEmpty());
    p.RunningUnattended = false;
    p.PrepareSyncPreview(false, false);
    EXPECT_EQ(p.NotifiedRows, QList<int32_t>({0}));
}

}  // namespace
