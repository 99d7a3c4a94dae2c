/*
 * Checks how separate deletions and copies in a file list are recognised as one move or rename.
 * FindMovedFiles pairs a left-only with a right-only file and writes the partner's folder into the
 * conflict reason of both. FindMovedFolders then reads those pairs and may add a folder rename,
 * marking the entries it covers with Flag2. FindRenamedFiles joins a deletion with a copy of equal
 * size, so in a mirror SetExactMirrorDeletions comes before it. Some tests chain these passes,
 * others write modes and reasons by hand to try the later pass alone.
 */
#include "post_pass_list.h"

#include <gtest/gtest.h>

namespace {

// A two-way profile that detects moved files.
struct MovedItems : ::testing::Test {
    TTestPrep p;
    // Tests that build their own TTestPrep do not get these settings; those that call
    // FindMovedFiles switch on both directions and Subfolders themselves.
    MovedItems() {
        p.LeftToRight = p.RightToLeft = true;
        p.Subfolders = true;
        p.MVAction = mvaSmartAdjust;
    }
};

// A one-way exact mirror that detects renamed files.
void MirrorDetectingRenames(TTestPrep& q) {
    q.LeftToRight = true;
    q.RightToLeft = false;
    q.ExactMirrorDeletes = true;
    // The deletions are meant to stand on the list alone, without the look at the source folder
    // that could cancel them.
    q.DontDoubleCheckDeletions = true;
    q.DetectRenamedFiles = true;
}

// Gone from A and new in B on the left means the right side should move its copy from /A to /B.
// The conflict reason carries the partner's folder, so the right entry gets /B and the left entry
// /A.
TEST_F(MovedItems, FileMovedOnTheLeftBecomesAMovePairWithEachOthersFolder) {
    AddFolder(p, "", "A", onBoth, cmNot);
    TFileListEntry* oldPlace = AddFile(p, "/A", "x.txt", onRight, cmRightToLeft, 500, kBaseTime);
    AddFolder(p, "", "B", onBoth, cmNot);
    TFileListEntry* newPlace = AddFile(p, "/B", "x.txt", onLeft, cmLeftToRight, 500, kBaseTime);
    FinishList(p);
    p.FindMovedFiles();
    EXPECT_EQ(oldPlace->CopyMode, cmMove);
    EXPECT_EQ(oldPlace->FirstCopyMode, cmMove);
    EXPECT_EQ(oldPlace->GetConflictReason(), "/B");
    EXPECT_EQ(newPlace->CopyMode, cmMove);
    EXPECT_EQ(newPlace->FirstCopyMode, cmMove);
    EXPECT_EQ(newPlace->GetConflictReason(), "/A");
    EXPECT_EQ(p.Aborted.load(), 0);
}

TEST_F(MovedItems, OnlyEqualNamesSizesAndTimesPair) {
    struct Case {
        const char* what;
        QString rightName;
        int64_t rightSize;
        TFileTime rightTime;
        bool ignoreTimestamp;
        bool pairs;
    };
    // The rows are measured against a left x.txt of 500 bytes at kBaseTime. One byte more, a
    // capital X or another time is enough to prevent the pair; the time stops counting once
    // IgnoreTimestamp is set.
    const Case cases[] = {
        {"equal", "x.txt", 500, kBaseTime, false, true},
        {"other size", "x.txt", 501, kBaseTime, false, false},
        {"other case", "X.txt", 500, kBaseTime, false, false},
        {"other time", "x.txt", 500, kBaseTime + 7777 * kSecond, false, false},
        {"other time, timestamps ignored", "x.txt", 500, kBaseTime + 7777 * kSecond, true, true},
    };
    for (const Case& c : cases) {
        TTestPrep q;
        q.LeftToRight = q.RightToLeft = true;
        q.Subfolders = true;
        q.IgnoreTimestamp = c.ignoreTimestamp;
        TFileListEntry* right = AddFile(q, "/A", c.rightName, onRight, cmRightToLeft, c.rightSize, c.rightTime);
        TFileListEntry* left = AddFile(q, "/B", "x.txt", onLeft, cmLeftToRight, 500, kBaseTime);
        FinishList(q);
        q.FindMovedFiles();
        EXPECT_EQ(right->CopyMode == cmMove, c.pairs) << c.what;
        EXPECT_EQ(left->CopyMode == cmMove, c.pairs) << c.what;
    }
}

TEST_F(MovedItems, MoveToTheBaseFolderAndTheRightTimeOfAPlainName) {
    // Half a second apart still counts as the same time, so both names pair. The plain entry ends
    // with RightTime at kBaseTime, while the one flagged EncTimestamp keeps its half second.
    TFileListEntry* right = AddFile(p, "/A", "x.txt", onRight, cmRightToLeft, 500, kBaseTime + kSecond / 2);
    TFileListEntry* stamped = AddFile(p, "/A", "y.txt", onRight, cmRightToLeft, 70, kBaseTime + kSecond / 2);
    stamped->Flags |= EncTimestamp;
    TFileListEntry* left = AddFile(p, "", "x.txt", onLeft, cmLeftToRight, 500, kBaseTime);
    AddFile(p, "", "y.txt", onLeft, cmLeftToRight, 70, kBaseTime);
    FinishList(p);
    p.FindMovedFiles();
    // The base folder is written as a slash, although its entries are added with an empty folder
    // path.
    EXPECT_EQ(right->GetConflictReason(), "/");
    EXPECT_EQ(left->GetConflictReason(), "/A");
    EXPECT_EQ(right->RightTime, kBaseTime);
    EXPECT_EQ(stamped->CopyMode, cmMove);
    EXPECT_EQ(stamped->RightTime, kBaseTime + kSecond / 2);
}

TEST_F(MovedItems, KeptByTheDoNothingActionTheOldPlaceStillPairsAndIsUncounted) {
    // An entry at cmNot can still pair when it carries SCANothingCounted. y.txt has a partner too,
    // but no such flag, and stays cmNot.
    TFileListEntry* right = AddFile(p, "/A", "x.txt", onRight, cmNot);
    right->Flags |= SCANothingCounted;
    // Set by hand to match the one flagged entry. Pairing clears the flag and takes the count from
    // 1 to 0, or the total would still include a file that now moves.
    p.LeftSCANothingFiles = 1;
    TFileListEntry* unmarked = AddFile(p, "/A", "y.txt", onRight, cmNot);
    AddFile(p, "/B", "x.txt", onLeft, cmLeftToRight);
    AddFile(p, "/B", "y.txt", onLeft, cmLeftToRight);
    FinishList(p);
    p.FindMovedFiles();
    EXPECT_EQ(right->CopyMode, cmMove);
    EXPECT_FALSE(right->Flags & SCANothingCounted);
    EXPECT_EQ(p.LeftSCANothingFiles, 0);
    EXPECT_EQ(unmarked->CopyMode, cmNot);
}

TEST_F(MovedItems, RolesFollowTheSideWhoseExistenceChanged) {
    TFileListEntry* right = AddFile(p, "/A", "x.txt", onRight, cmRightToLeft);
    // In both places the change happened on the left: the file vanished from A, giving role 1, and
    // appeared in B, giving role 2.
    right->SetLeftExistChanged(true);
    TFileListEntry* left = AddFile(p, "/B", "x.txt", onLeft, cmLeftToRight);
    left->SetLeftExistChanged(true);
    FinishList(p);
    p.FindMovedFiles();
    EXPECT_EQ(right->PairRole, 1);
    EXPECT_EQ(left->PairRole, 2);

    // With real-time information an entry without role 1 is not acted on.
    TTestPrep q;
    q.LeftToRight = q.RightToLeft = q.Subfolders = true;
    // Neither entry has an existence change recorded, so neither gets role 1. Both modes end at
    // cmNot, neither moved nor copied.
    q.UsingRealTimeInfo = true;
    TFileListEntry* r2 = AddFile(q, "/A", "x.txt", onRight, cmRightToLeft);
    TFileListEntry* l2 = AddFile(q, "/B", "x.txt", onLeft, cmLeftToRight);
    FinishList(q);
    q.FindMovedFiles();
    EXPECT_EQ(r2->CopyMode, cmNot);
    EXPECT_EQ(l2->CopyMode, cmNot);
    EXPECT_EQ(r2->PairRole, 0);
}

TEST_F(MovedItems, AnAbortedRunLeavesTheListAsItWas) {
    TFileListEntry* right = AddFile(p, "/A", "x.txt", onRight, cmRightToLeft);
    TFileListEntry* left = AddFile(p, "/B", "x.txt", onLeft, cmLeftToRight);
    FinishList(p);
    p.FullAbort = -1;
    p.FindMovedFiles();
    EXPECT_EQ(right->CopyMode, cmRightToLeft);
    EXPECT_EQ(left->CopyMode, cmLeftToRight);
    // The search ended; the run's own abort flag is for the run engine to read.
    EXPECT_EQ(p.Aborted.load(), 0);
    EXPECT_EQ(p.FullAbort.load(), -1);
}

TEST_F(MovedItems, NothingIsSearchedWithoutSubfoldersOrOrphansOnBothSides) {
    TFileListEntry* right = AddFile(p, "/A", "x.txt", onRight, cmRightToLeft);
    AddFile(p, "/B", "x.txt", onLeft, cmLeftToRight);
    FinishList(p);
    p.Subfolders = false;
    p.FindMovedFiles();
    EXPECT_EQ(right->CopyMode, cmRightToLeft);
    // Switched on again so that the second call is stopped by LeftOrphans alone, which is set to
    // zero although the list holds a left-only file.
    p.Subfolders = true;
    p.LeftOrphans = 0;
    p.FindMovedFiles();
    EXPECT_EQ(right->CopyMode, cmRightToLeft);
}

// Old renamed to New on the left: New's files are left-only, Old's right-only; changed files of
// Old differ in size and cannot pair.
void buildRenamedFolder(TTestPrep& p, int files, int changed) {
    AddFolder(p, "", "New", onLeft, cmLeftToRight);
    // With 5 changed files, f0 to f4 get 1100 to 1104 bytes here against 100 to 104 in Old, while
    // f5 to f9 match at 105 to 109.
    for (int i = 0; i < files; ++i)
        AddFile(p, "/New", QStringLiteral("f%1.txt").arg(i), onLeft, cmLeftToRight, 100 + i + (i < changed ? 1000 : 0));
    AddFolder(p, "", "Old", onRight, cmRightToLeft);
    for (int i = 0; i < files; ++i) AddFile(p, "/Old", QStringLiteral("f%1.txt").arg(i), onRight, cmRightToLeft, 100 + i);
    FinishList(p);
}

TEST_F(MovedItems, FolderRenamedOnTheLeftIsRenamedInsteadOfMovingItsFiles) {
    buildRenamedFolder(p, 10, 0);
    // The order matters: the folder search builds on the cmMove pairs and reasons that this call
    // stores.
    p.FindMovedFiles();
    p.FindMovedFolders();
    TFileListEntry* oldFolder = Entry(p, "", "Old");
    TFileListEntry* newFolder = Entry(p, "", "New");
    EXPECT_EQ(oldFolder->CopyMode, cmRename);
    EXPECT_EQ(oldFolder->FirstCopyMode, cmRename);
    // The new name alone is enough, because the folder stays below the same parent.
    EXPECT_EQ(oldFolder->GetConflictReason(), "New");
    EXPECT_NE(newFolder->CopyMode, cmLeftToRight);
    // The files keep cmMove, and Flag2 tells that the folder rename already carries them.
    for (const TFileListEntry* e : *p.FileList) {
        if (e->GetIsFolder()) continue;
        EXPECT_EQ(e->CopyMode, cmMove) << e->GetName().toStdString();
        EXPECT_TRUE(e->GetFlag2()) << e->GetName().toStdString();
    }
    EXPECT_EQ(p.RenameFoldersR, 1);
}

TEST_F(MovedItems, FolderIsRenamedOnlyWhileAtMostHalfOfItsFilesAreExceptions) {
    struct Case {
        int changed;
        bool renamed;
    };
    // Of ten files, five exceptions are exactly half and still allow the rename. Six are too many:
    // both folders keep their copies and no entry may be left with Flag2.
    for (const Case c : {Case{5, true}, Case{6, false}}) {
        TTestPrep q;
        q.LeftToRight = q.RightToLeft = q.Subfolders = true;
        buildRenamedFolder(q, 10, c.changed);
        q.FindMovedFiles();
        q.FindMovedFolders();
        EXPECT_EQ(Entry(q, "", "Old")->CopyMode == cmRename, c.renamed) << c.changed;
        if (!c.renamed) {
            EXPECT_EQ(Entry(q, "", "New")->CopyMode, cmLeftToRight);
            EXPECT_EQ(Entry(q, "", "Old")->CopyMode, cmRightToLeft);
            for (const TFileListEntry* e : *q.FileList) EXPECT_FALSE(e->GetFlag2()) << e->GetName().toStdString();
        }
    }
}

TEST_F(MovedItems, RenameOfAParentFolderIsFoundByWalkingUp) {
    // /A renamed to /B on the left, with its subfolder X.
    AddFolder(p, "", "A", onRight, cmRightToLeft);
    TFileListEntry* oldX = AddFolder(p, "/A", "X", onRight, cmRightToLeft);
    // A has no files directly in it, so its rename has to be found from X, whose three files pair.
    for (int i = 0; i < 3; ++i) AddFile(p, "/A/X", QStringLiteral("f%1").arg(i), onRight, cmRightToLeft, 10 + i);
    AddFolder(p, "", "B", onLeft, cmLeftToRight);
    AddFolder(p, "/B", "X", onLeft, cmLeftToRight);
    for (int i = 0; i < 3; ++i) AddFile(p, "/B/X", QStringLiteral("f%1").arg(i), onLeft, cmLeftToRight, 10 + i);
    FinishList(p);
    p.FindMovedFiles();
    p.FindMovedFolders();
    TFileListEntry* oldA = Entry(p, "", "A");
    EXPECT_EQ(oldA->CopyMode, cmRename);
    EXPECT_EQ(oldA->GetConflictReason(), "B");
    // A is the top of the rename and stays unflagged. X is carried along by it, so it gets Flag2
    // and its full new path /B/X.
    EXPECT_FALSE(oldA->GetFlag2());
    EXPECT_EQ(oldX->CopyMode, cmRename);
    EXPECT_EQ(oldX->GetConflictReason(), "/B/X");
    EXPECT_TRUE(oldX->GetFlag2());
    EXPECT_NE(Entry(p, "", "B")->CopyMode, cmLeftToRight);
}

TEST_F(MovedItems, ExceptionsOfARenamedFolderAreReconciledWithIt) {
    // Old renamed to New on the left; Old/f was deleted while a copy of it waits in Else on the
    // right, and the subfolder sub was deleted on the right and created on the left.
    AddFolder(p, "", "Else", onBoth, cmNot);
    TFileListEntry* elseF = AddFile(p, "/Else", "f", onRight, cmMove, 77);
    // Before the pass, the right side would move Else/f to New and delete Old/f. Renaming Old
    // brings its own f of 77 bytes to New, so the two swap: Old/f becomes the move covered by the
    // folder and Else/f the deletion, with its reason emptied.
    elseF->SetConflictReason("/New");
    AddFolder(p, "", "New", onLeft, cmLeftToRight);
    for (const char* name : {"a", "b", "c"}) AddFile(p, "/New", name, onLeft, cmMove)->SetConflictReason("/Old");
    TFileListEntry* newSub = AddFolder(p, "/New", "sub", onLeft, cmLeftToRight);
    TFileListEntry* oldFolder = AddFolder(p, "", "Old", onRight, cmRightToLeft);
    for (const char* name : {"a", "b", "c"}) AddFile(p, "/Old", name, onRight, cmMove)->SetConflictReason("/New");
    TFileListEntry* oldF = AddFile(p, "/Old", "f", onRight, cmDelete, 77);
    TFileListEntry* oldSub = AddFolder(p, "/Old", "sub", onRight, cmDelete);
    FinishList(p);
    p.FindMovedFolders();
    EXPECT_EQ(oldFolder->CopyMode, cmRename);
    EXPECT_EQ(oldF->CopyMode, cmMove);
    EXPECT_TRUE(oldF->GetFlag2());
    EXPECT_EQ(oldF->GetConflictReason(), "/New");
    EXPECT_EQ(elseF->CopyMode, cmDelete);
    EXPECT_EQ(elseF->GetConflictReason(), "");
    // Old/sub travels with the renamed folder and becomes New/sub, so neither the deletion nor the
    // creation is needed any more.
    EXPECT_EQ(oldSub->CopyMode, cmNot);
    EXPECT_EQ(newSub->CopyMode, cmNot);
}

TEST_F(MovedItems, AStartWithNothingToRenameIntoAlsoPassesOverTheNextStart) {
    // Old's two files moved on the left: one into the base folder, one into New. Only a start with
    // New as its target can rename Old, and the entry right after a start whose target has no
    // folder entry is not examined as a start.
    struct Case {
        const char* what;
        const char* toBase;
        const char* toNew;
        bool renamed;
    };
    const Case cases[] = {
        {"the move into the base folder comes first", "a", "b", false},
        {"the move into New comes first", "b", "a", true},
    };
    for (const Case& c : cases) {
        TTestPrep q;
        AddFile(q, "", c.toBase, onLeft, cmMove)->SetConflictReason("/Old");
        AddFolder(q, "", "New", onLeft, cmLeftToRight);
        AddFile(q, "/New", c.toNew, onLeft, cmMove)->SetConflictReason("/Old");
        TFileListEntry* oldFolder = AddFolder(q, "", "Old", onRight, cmRightToLeft);
        // When a goes to the base, Old/a has a slash as target, which has no folder entry, and
        // Old/b right after it is passed over, so no rename is found. When b goes there, Old/a
        // already leads to /New.
        AddFile(q, "/Old", "a", onRight, cmMove)->SetConflictReason(QByteArray(c.toBase) == "a" ? "/" : "/New");
        AddFile(q, "/Old", "b", onRight, cmMove)->SetConflictReason(QByteArray(c.toBase) == "b" ? "/" : "/New");
        FinishList(q);
        q.FindMovedFolders();
        EXPECT_EQ(oldFolder->CopyMode == cmRename, c.renamed) << c.what;
        EXPECT_EQ(Entry(q, "/Old", c.toNew)->GetFlag2(), c.renamed) << c.what;
        EXPECT_EQ(q.RenameFoldersR, c.renamed ? 1 : 0) << c.what;
    }
}

TEST_F(MovedItems, AParentThatIsNotRenamedEndsTheScanOfItsWholeSubtree) {
    // X moved from A to B and Y from A to C on the left; A also holds four files that stay, so A
    // itself is not renamed when the walk from X goes up. Y's moves lie in A's subtree: they are
    // passed over, and Y keeps its own mode and its files their plain moves.
    AddFolder(p, "", "A", onRight, cmRightToLeft);
    for (int i = 1; i <= 4; ++i) AddFile(p, "/A", QStringLiteral("f%1").arg(i), onRight, cmRightToLeft);
    TFileListEntry* oldX = AddFolder(p, "/A", "X", onRight, cmRightToLeft);
    // Reasons are written by hand in both directions: X's files point to /B/X and those in /B/X
    // point back to /A/X, as FindMovedFiles would leave them.
    for (int i = 1; i <= 3; ++i) AddFile(p, "/A/X", QStringLiteral("x%1").arg(i), onRight, cmMove)->SetConflictReason("/B/X");
    TFileListEntry* oldY = AddFolder(p, "/A", "Y", onRight, cmRightToLeft);
    QList<TFileListEntry*> yMoves;
    for (int i = 1; i <= 3; ++i) {
        yMoves << AddFile(p, "/A/Y", QStringLiteral("y%1").arg(i), onRight, cmMove);
        yMoves.last()->SetConflictReason("/C/Y");
    }
    AddFolder(p, "", "B", onLeft, cmLeftToRight);
    AddFolder(p, "/B", "X", onLeft, cmLeftToRight);
    for (int i = 1; i <= 3; ++i) AddFile(p, "/B/X", QStringLiteral("x%1").arg(i), onLeft, cmMove)->SetConflictReason("/A/X");
    AddFolder(p, "", "C", onLeft, cmLeftToRight);
    AddFolder(p, "/C", "Y", onLeft, cmLeftToRight);
    for (int i = 1; i <= 3; ++i) AddFile(p, "/C/Y", QStringLiteral("y%1").arg(i), onLeft, cmMove)->SetConflictReason("/A/Y");
    FinishList(p);
    p.FindMovedFolders();
    EXPECT_EQ(oldX->CopyMode, cmRename);
    // X alone is renamed and changes its parent, so the reason has to hold the whole path and not
    // just a name.
    EXPECT_EQ(oldX->GetConflictReason(), "/B/X");
    EXPECT_NE(oldY->CopyMode, cmRename);
    for (const TFileListEntry* e : yMoves) {
        EXPECT_EQ(e->CopyMode, cmMove) << e->GetName().toStdString();
        EXPECT_FALSE(e->GetFlag2()) << e->GetName().toStdString();
    }
}

TEST_F(MovedItems, FileRenamedOnTheLeftInAnExactMirrorBecomesOneRename) {
    TTestPrep q;
    MirrorDetectingRenames(q);
    TFileListEntry* gone = AddFile(q, "", "a.txt", onRight, cmRightToLeft, 300);
    TFileListEntry* added = AddFile(q, "", "b.txt", onLeft, cmLeftToRight, 300);
    TFileListEntry* emptyGone = AddFile(q, "", "c.txt", onRight, cmRightToLeft, 0);
    TFileListEntry* emptyAdded = AddFile(q, "", "d.txt", onLeft, cmLeftToRight, 0);
    FinishList(q);
    // Needed first: it turns the right-only a.txt into the deletion from which, with a copy of
    // equal size, the rename is formed.
    q.SetExactMirrorDeletions();
    ASSERT_EQ(gone->CopyMode, cmDelete);
    q.FindRenamedFiles();
    EXPECT_EQ(gone->CopyMode, cmRename);
    EXPECT_EQ(gone->FirstCopyMode, cmRename);
    // Both files lie in the same folder, so the plain new name is stored. b.txt then needs no
    // copy, since renaming a.txt on the right produces it.
    EXPECT_EQ(gone->GetConflictReason(), "b.txt");
    EXPECT_TRUE(gone->GetFlag5());
    EXPECT_EQ(gone->PairRole, 1);
    EXPECT_EQ(added->CopyMode, cmNot);
    EXPECT_EQ(added->FirstCopyMode, cmNot);
    // An empty file is never taken for a rename.
    EXPECT_EQ(emptyGone->CopyMode, cmDelete);
    EXPECT_EQ(emptyAdded->CopyMode, cmLeftToRight);
}

TEST_F(MovedItems, RenameTargetInTheBaseFolderIsMarkedAsSuch) {
    p.DetectRenamedFiles = true;
    TFileListEntry* gone = AddFile(p, "/sub", "a.txt", onLeft, cmDelete, 300);
    AddFile(p, "", "b.txt", onRight, cmRightToLeft, 300);
    FinishList(p);
    p.FindRenamedFiles();
    EXPECT_EQ(gone->CopyMode, cmRename);
    // The leading slash marks the base folder; a plain b.txt is what the previous test gets when
    // both files lie in one folder.
    EXPECT_EQ(gone->GetConflictReason(), "/b.txt");

    TTestPrep q;
    q.DetectRenamedFiles = false;
    TFileListEntry* kept = AddFile(q, "", "a.txt", onLeft, cmDelete, 300);
    AddFile(q, "", "b.txt", onRight, cmRightToLeft, 300);
    q.FindRenamedFiles();
    EXPECT_EQ(kept->CopyMode, cmDelete) << "without DetectRenamedFiles";
}

}  // namespace

namespace {

// Files alike in name, size and time (or, for renames, in size and time) that moved or were
// renamed in one go are never paired by their order: without one partner each, they are copied
// and deleted, and the log says why.
TEST_F(MovedItems, AlikeFilesMovedOrRenamedTogetherAreNeverPairedByOrder) {
    // Two old places and two new ones give four possible pairs, all equally good, so none of the
    // x.txt entries may become a move.
    AddFile(p, "/A", "x.txt", onRight, cmRightToLeft, 500, kBaseTime);
    AddFile(p, "/B", "x.txt", onRight, cmRightToLeft, 500, kBaseTime);
    AddFile(p, "/C", "x.txt", onLeft, cmLeftToRight, 500, kBaseTime);
    AddFile(p, "/D", "x.txt", onLeft, cmLeftToRight, 500, kBaseTime);
    // A file alike in name, size and time with one partner only still moves.
    TFileListEntry* uniqueOld = AddFile(p, "/A", "y.txt", onRight, cmRightToLeft, 700, kBaseTime);
    TFileListEntry* uniqueNew = AddFile(p, "/C", "y.txt", onLeft, cmLeftToRight, 700, kBaseTime);
    FinishList(p);
    p.FindMovedFiles();
    for (TFileListEntry* e : *p.FileList)
        if (e->GetName() == "x.txt") {
            EXPECT_NE(e->CopyMode, cmMove) << e->GetRelativePath(true).toStdString();
        }
    EXPECT_EQ(uniqueOld->CopyMode, cmMove);
    EXPECT_EQ(uniqueNew->CopyMode, cmMove);

    TTestPrep q;
    MirrorDetectingRenames(q);
    TFileListEntry* goneA = AddFile(q, "", "a.txt", onRight, cmRightToLeft, 300);
    TFileListEntry* goneB = AddFile(q, "", "b.txt", onRight, cmRightToLeft, 300);
    AddFile(q, "", "c.txt", onLeft, cmLeftToRight, 300);
    AddFile(q, "", "d.txt", onLeft, cmLeftToRight, 300);
    FinishList(q);
    // Marks a.txt and b.txt as deletions first. Both then match c.txt and d.txt equally at 300
    // bytes, so the deletions stand.
    q.SetExactMirrorDeletions();
    q.FindRenamedFiles();
    EXPECT_EQ(goneA->CopyMode, cmDelete);
    EXPECT_EQ(goneB->CopyMode, cmDelete);
}

}  // namespace
