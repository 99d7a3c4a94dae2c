/*
 * Runs two passes over a prepared file list: one that holds back files with an R_ lock file beside
 * them, and one that treats the right side as a single flat folder. A test fills a TTestPrep
 * through AddFile, completes the list with FinishList, runs one pass and reads the result off the
 * entries. The pointers AddFile returned stay usable throughout, so they are how a pass's
 * decisions are observed. Direction flags and options live on the TTestPrep and have to be set
 * before the pass starts.
 */
#include "post_pass_list.h"

#include "foundation/question_host.h"
#include "test_run_log.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(LockFiles, ALockFileOnTheDestinationKeepsTheFileFromBeingCopied) {
    struct Case {
        const char* what;
        QString lockName;
        TSides lockSides;
        bool l2r, r2l;
        TCopyMode mode;
        TCopyMode expected;
    };
    // A lock counts only on the side being written to. Its prefix matches in either case, but the
    // rest must equal the file name exactly: R_Doc.txt does not lock doc.txt. A conflict stays a
    // conflict, because nothing would be copied.
    const Case cases[] = {
        {"R_ on the right", "R_doc.txt", onRight, true, false, cmLeftToRight, cmNot},
        {"r_ on the right", "r_doc.txt", onRight, true, false, cmLeftToRight, cmNot},
        {"only on the left", "R_doc.txt", onLeft, true, false, cmLeftToRight, cmLeftToRight},
        {"other name", "R_doc.txt.bak", onRight, true, false, cmLeftToRight, cmLeftToRight},
        {"other case", "R_Doc.txt", onRight, true, false, cmLeftToRight, cmLeftToRight},
        {"right to left, lock on the left", "R_doc.txt", onLeft, false, true, cmRightToLeft, cmNot},
        {"nothing to copy", "R_doc.txt", onRight, true, false, cmConflict, cmConflict},
    };
    for (const Case& c : cases) {
        TTestPrep p;
        p.LeftToRight = c.l2r;
        p.RightToLeft = c.r2l;
        TFileListEntry* doc = AddFile(p, "/d", "doc.txt", onBoth, c.mode);
        AddFile(p, "/d", c.lockName, c.lockSides, cmNot);
        AddFile(p, "/e", "doc.txt", onBoth, c.mode);
        FinishList(p);
        p.HandleR_LockingFiles();
        EXPECT_EQ(doc->CopyMode, c.expected) << c.what;
        EXPECT_EQ(doc->FirstCopyMode, c.mode) << c.what << ": the first mode stays";
        // Index 2 is the /e entry, as both /d entries come before it. It has the same name as the
        // locked file, so a match by name alone would show up here.
        EXPECT_EQ((*p.FileList)[2]->CopyMode, c.mode) << c.what << ": a lock covers its own folder only";
    }
}

TEST(LockFiles, TheProgressDialogInUseGetsItsCaptionBack) {
    TTestPrep p;
    AddFile(p, "", "doc.txt", onLeft, cmLeftToRight);
    FinishList(p);
    p.LeftToRight = true;
    TFProgress* progress = FProgress();
    ASSERT_NE(progress, nullptr);
    // The dialog is already in use with a total of 77 when the pass begins, so the pass has to
    // leave that outer use and its total intact.
    progress->Start("Run", 77);
    p.HandleR_LockingFiles();
    EXPECT_TRUE(progress->IsBeingUsed());
    EXPECT_EQ(progress->Caption(), "Processing ");
    EXPECT_EQ(progress->Total(), 77);
    EXPECT_EQ(progress->CancelButtonCaption(), "Cancel");
    // Ends the use begun above, so the dialog is not left marked as busy after this test.
    progress->Stop();
    EXPECT_FALSE(progress->IsBeingUsed());
}

// Both directions are on, so left-only and right-only entries can each start with a copy mode that
// the pass then has to revise.
struct FlatRightSide : ::testing::Test {
    QTemporaryDir dir;
    TTestPrep p;
    FlatRightSide() {
        p.LeftToRight = true;
        p.RightToLeft = true;
        p.FlatRightSide = true;
    }
};

// Both files would land on the same flat name x.txt. Without the copy-latest option neither wins,
// although /B is 60 seconds newer.
TEST_F(FlatRightSide, LeftFilesOfOneNameInSeveralFoldersConflict) {
    TFileListEntry* a = AddFile(p, "/A", "x.txt", onLeft, cmLeftToRight, 10, kBaseTime);
    TFileListEntry* b = AddFile(p, "/B", "x.txt", onLeft, cmLeftToRight, 20, kBaseTime + 60 * kSecond);
    FinishList(p);
    const QString runLog = dir.filePath("run.log");
    // The log has to be open before the pass, which writes the conflict lines while it runs.
    // Closing it hands back the text to check.
    OpenTestRunLog(runLog);
    p.ProcessFlatRightSide();
    const QString log = QString::fromUtf8(CloseTestRunLog(runLog));
    const QString reason = "File exists in several folders on the left, but the right side is flat.";
    EXPECT_EQ(a->CopyMode, cmConflict);
    EXPECT_EQ(a->GetConflictReason(), reason);
    EXPECT_EQ(b->CopyMode, cmConflict);
    EXPECT_TRUE(log.contains("CONFLICT: x.txt\r\n   (" + reason + ")\r\n")) << log.toStdString();
}

TEST_F(FlatRightSide, WithCopyLatestOnlyTheNewerFileIsCopied) {
    p.FlatRightCopyLatest = true;
    TFileListEntry* older = AddFile(p, "/A", "x.txt", onLeft, cmLeftToRight, 10, kBaseTime);
    TFileListEntry* newer = AddFile(p, "/B", "x.txt", onLeft, cmLeftToRight, 20, kBaseTime + 60 * kSecond);
    TFileListEntry* tieA = AddFile(p, "/A", "t.txt", onLeft, cmLeftToRight, 10, kBaseTime);
    TFileListEntry* tieB = AddFile(p, "/B", "t.txt", onLeft, cmLeftToRight, 20, kBaseTime);
    FinishList(p);
    p.ProcessFlatRightSide();
    EXPECT_EQ(older->CopyMode, cmNot);
    // The loser's first mode is cleared too, unlike in the lock file pass, where the first mode
    // stays.
    EXPECT_EQ(older->FirstCopyMode, cmNot);
    EXPECT_EQ(newer->CopyMode, cmLeftToRight);
    // Equal times: the first of the two wins.
    EXPECT_EQ(tieA->CopyMode, cmLeftToRight);
    EXPECT_EQ(tieB->CopyMode, cmNot);
}

TEST_F(FlatRightSide, ALeftFileEqualToTheFlatRightFileIsNotCopied) {
    // Size 10 and the same time on both sides make the two files equal. The pass then drops both
    // copies: left to right, and the flat file back to the left.
    TFileListEntry* flat = AddFile(p, "", "x.txt", onRight, cmRightToLeft, 10, kBaseTime + 5 * kSecond);
    TFileListEntry* left = AddFile(p, "/A", "x.txt", onLeft, cmLeftToRight, 10, kBaseTime + 5 * kSecond);
    FinishList(p);
    p.ProcessFlatRightSide();
    EXPECT_EQ(left->CopyMode, cmNot);
    EXPECT_EQ(left->FirstCopyMode, cmNot);
    EXPECT_EQ(flat->CopyMode, cmNot);
    // The left file now stands for the right one.
    EXPECT_TRUE(left->GetRightExists());
    EXPECT_TRUE(left->GetHasRightData());
    EXPECT_EQ(left->RightSize, 10);
    EXPECT_EQ(left->RightTime, kBaseTime + 5 * kSecond);
}

TEST_F(FlatRightSide, ABaseFolderLeftFileMayNotOverwriteWhatASubfolderFileEquals) {
    TFileListEntry* base = AddFile(p, "", "x.txt", onBoth, cmLeftToRight, 10, kBaseTime);
    // Only the left half of the base entry changes, to 99 bytes and one hour later. Its right half
    // still equals /A/x.txt, so copying the base file would overwrite the very file that /A/x.txt
    // is matched with.
    base->LeftSize = 99;
    base->LeftTime = kBaseTime + 3600 * kSecond;
    TFileListEntry* left = AddFile(p, "/A", "x.txt", onLeft, cmLeftToRight, 10, kBaseTime);
    FinishList(p);
    p.ProcessFlatRightSide();
    EXPECT_EQ(left->CopyMode, cmNot);
    EXPECT_EQ(base->CopyMode, cmConflict);
    EXPECT_EQ(base->GetConflictReason(), "Conflict detected processing \"flat right side\" option.");
}

TEST_F(FlatRightSide, AnAbortedRunLeavesTheListAsItWas) {
    TFileListEntry* a = AddFile(p, "/A", "x.txt", onLeft, cmLeftToRight, 10);
    AddFile(p, "/B", "x.txt", onLeft, cmLeftToRight, 20);
    FinishList(p);
    // Set only once the list is complete. Without the abort, two left files of one name would end
    // as conflicts, as in the first flat test.
    p.FullAbort = -1;
    p.ProcessFlatRightSide();
    EXPECT_EQ(a->CopyMode, cmLeftToRight);
}

}  // namespace
