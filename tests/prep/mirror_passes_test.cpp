/*
 * Exercises the passes that rewrite an already decided file list: marking surplus destination
 * items for deletion, taking actions away by prevention, restriction or direction, and settling
 * conflicts by an answer. The tests give entries a starting copy mode, run a pass directly and
 * compare CopyMode, often with FirstCopyMode. MirrorPasses uses real folders because the double
 * check before a deletion looks at the disk. ExactMirrorOffer covers the question that can turn a
 * two-way profile into a mirror for one run. Option variables and AppState outlive a test, so they
 * are put back afterwards.
 */
#include "post_pass_list.h"

#include "foundation/fake_question_host.h"
#include "foundation/generic_texts.h"
#include "profile/app_state.h"
#include "profile/deletion_log.h"
#include "profile/logging_options.h"
#include "profile/profile_unit_settings.h"
#include "test_run_log.h"
#include "traversal/local_folder_traverse.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Only the answer about folder deletion differs from the base walker, so a different result in the
// test comes from that answer alone.
class TFolderKeepingWalker : public tZQWindowsFolderTraverse {
public:
    bool CanDeleteFolders() override { return false; }
};

// A left-to-right exact mirror between two real folders, with the deletions log and the run log
// in the test's folder.
struct MirrorPasses : ::testing::Test {
    // Declared before p and so destroyed after it: the folder on disk is removed only once the
    // list is gone.
    QTemporaryDir dir;
    TTestPrep p;
    QString deletionsLog, runLog;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkpath("left");
        QDir(dir.path()).mkpath("right");
        p.ThisLeftPath = dir.filePath("left");
        p.ThisRightPath = dir.filePath("right");
        p.LeftToRight = true;
        p.RightToLeft = false;
        p.ExactMirrorDeletes = true;
        deletionsLog = dir.filePath("deletions.log");
        runLog = dir.filePath("run.log");
        ConfigureDeletionLog(deletionsLog);
        OpenTestRunLog(runLog);
    }
    void TearDown() override {
        CloseTestRunLog(runLog);
        ConfigureDeletionLog(QString());
    }
    // Reading closes the run log, so ask for the text after the last pass of a test; TearDown then
    // closes the same path again.
    QString runLogText() { return QString::fromUtf8(CloseTestRunLog(runLog)); }
};

// x.txt exists only on the destination and its way back is switched off, so its planned copy
// becomes cmDelete in both mode fields. y.txt goes the enabled way and keeps its copy.
TEST_F(MirrorPasses, OneWayMirrorDeletesWhatOnlyTheDestinationHolds) {
    TFileListEntry* rightOnly = AddFile(p, "", "x.txt", onRight, cmRightToLeft);
    TFileListEntry* leftOnly = AddFile(p, "", "y.txt", onLeft, cmLeftToRight);
    FinishList(p);
    p.SetExactMirrorDeletions();
    EXPECT_EQ(rightOnly->CopyMode, cmDelete);
    EXPECT_EQ(rightOnly->FirstCopyMode, cmDelete);
    EXPECT_EQ(leftOnly->CopyMode, cmLeftToRight);
    const QString log = QString::fromUtf8(ReadTestFile(deletionsLog));
    EXPECT_TRUE(log.contains("SetExactMirrorDeletions,/x.txt,should be deleted on," + p.ThisRightPath +
                             ",because it does not exist on," + p.ThisLeftPath))
        << log.toStdString();
    EXPECT_FALSE(log.contains("y.txt"));
}

TEST_F(MirrorPasses, NoDeletionsInBothDirectionsOrWithoutExactMirror) {
    // One obstacle is present per round: first both directions run with the mirror option on, then
    // one direction with the option off. Either is enough to keep cmRightToLeft.
    for (const bool bothDirections : {true, false}) {
        TTestPrep q;
        q.LeftToRight = true;
        q.RightToLeft = bothDirections;
        q.ExactMirrorDeletes = bothDirections;
        TFileListEntry* rightOnly = AddFile(q, "", "x.txt", onRight, cmRightToLeft);
        FinishList(q);
        q.SetExactMirrorDeletions();
        EXPECT_EQ(rightOnly->CopyMode, cmRightToLeft) << bothDirections;
    }
}

TEST_F(MirrorPasses, AFolderIsDeletedOnlyByAWalkerThatCanDeleteFolders) {
    TFileListEntry* folder = AddFolder(p, "", "F", onRight, cmRightToLeft);
    FinishList(p);
    p.RightTraverser = std::make_unique<TFolderKeepingWalker>();
    p.SetExactMirrorDeletions();
    EXPECT_EQ(folder->CopyMode, cmRightToLeft);
    EXPECT_EQ(p.FolderCountToDelete, 0);

    // The first call left the folder at cmRightToLeft, so the same entry can go through the pass
    // again with a walker that agrees.
    p.RightTraverser = std::make_unique<tZQWindowsFolderTraverse>();
    p.SetExactMirrorDeletions();
    EXPECT_EQ(folder->CopyMode, cmDelete);
    EXPECT_EQ(p.FolderCountToDelete, 1);
    EXPECT_TRUE(runLogText().contains("Folder marked for deletion: /F\r\n\r\n"));
}

TEST_F(MirrorPasses, EntriesThatAreNotPlainOneSidedItemsAreLeftAlone) {
    TFileListEntry* internal = AddFile(p, "", "a.txt", onRight, cmRightToLeft);
    internal->SetFlag6(true);
    TFileListEntry* share = AddFile(p, "", "share", onRight, cmRightToLeft);
    share->Flags |= IsShare;
    TFileListEntry* moved = AddFile(p, "", "m.txt", onRight, cmMove);
    TFileListEntry* both = AddFile(p, "", "b.txt", onBoth, cmLeftToRight);
    FinishList(p);
    p.SetExactMirrorDeletions();
    EXPECT_EQ(internal->CopyMode, cmRightToLeft);
    EXPECT_EQ(share->CopyMode, cmRightToLeft);
    EXPECT_EQ(moved->CopyMode, cmMove);
    EXPECT_EQ(both->CopyMode, cmLeftToRight);
    // With shares allowed, the second run finds the share still at cmRightToLeft and now marks it
    // for deletion.
    p.SharesOK = true;
    p.SetExactMirrorDeletions();
    EXPECT_EQ(share->CopyMode, cmDelete);
}

TEST_F(MirrorPasses, AFileThatReappearedOnTheSourceIsNotDeleted) {
    // The entry below says right-only while the disk holds the file on the left too, as if it had
    // come back after the scan.
    WriteTestFile(dir.filePath("left/x.txt"), "back again");
    TFileListEntry* e = AddFile(p, "", "x.txt", onRight, cmRightToLeft);
    FinishList(p);
    p.SetExactMirrorDeletions();
    // The double check finds left/x.txt, so the deletion is dropped, both mode fields become cmNot
    // and the entry is corrected to exist on both sides.
    EXPECT_EQ(e->CopyMode, cmNot);
    EXPECT_EQ(e->FirstCopyMode, cmNot);
    EXPECT_TRUE(e->GetLeftExists());
    EXPECT_TRUE(e->GetRightExists());
    EXPECT_TRUE(QString::fromUtf8(ReadTestFile(deletionsLog))
                    .contains("NOT deleted due to DoubleCheck,/x.txt,exists both on," + p.ThisLeftPath + ",and on," +
                              p.ThisRightPath));

    // Deleting what the masks or the selection leave out needs no double check.
    TFileListEntry* again = AddFile(p, "", "x.txt", onRight, cmRightToLeft);
    FinishList(p);
    // left/x.txt is still on disk, so a double check would stop this deletion as well; here it
    // goes through.
    p.DeleteNonMatchingMasks = true;
    p.ProcessExactMirrorDeletion(again, true);
    EXPECT_EQ(again->CopyMode, cmDelete);
}

TEST_F(MirrorPasses, AnUnlistableSourceFolderDeletesNothingBelowIt) {
    // The merge stores the folder on both sides, marked incomplete, and nothing below it.
    TFileListEntry* sub = AddFolder(p, "", "sub", onBoth, cmNot);
    sub->SetFlag15(true);
    AddFile(p, "", "top.txt", onBoth, cmNot);
    FinishList(p);
    // With the double check off, it cannot be what prevents a deletion here.
    p.DontDoubleCheckDeletions = true;
    p.RightTraverser = std::make_unique<tZQWindowsFolderTraverse>();
    p.SetExactMirrorDeletions();
    p.PrepareSyncPreview(true, false);
    for (const TFileListEntry* e : *p.FileList) EXPECT_NE(e->CopyMode, cmDelete) << e->GetName().toStdString();
}

TEST_F(MirrorPasses, PreventionPassesTakeAwayTheirKindOfAction) {
    struct Case {
        const char* pass;
        void (tSyncProfilePrep::*run)();
        bool isFolder;
        TSides sides;
        TCopyMode before, after;
    };
    // Rows with equal before and after modes show what a pass must leave alone. A file going
    // cmLeftToRight is an addition when it is left-only, so PreventAddingAnyFiles makes it cmNot.
    // On both sides it is a replacement: the same pass keeps it and PreventReplacingFiles makes it
    // cmNot. New and deleted folders stay, while cmAdjustFolderTime is dropped.
    const Case cases[] = {
        {"add: new file", &tSyncProfilePrep::PreventAddingAnyFiles, false, onLeft, cmLeftToRight, cmNot},
        {"add: deletion", &tSyncProfilePrep::PreventAddingAnyFiles, false, onRight, cmDelete, cmDelete},
        {"add: move", &tSyncProfilePrep::PreventAddingAnyFiles, false, onLeft, cmMove, cmMove},
        {"add: new folder", &tSyncProfilePrep::PreventAddingAnyFiles, true, onLeft, cmLeftToRight, cmLeftToRight},
        {"add: replacement", &tSyncProfilePrep::PreventAddingAnyFiles, false, onBoth, cmLeftToRight, cmLeftToRight},
        {"delete: file", &tSyncProfilePrep::PreventDeletingAnyFiles, false, onRight, cmDelete, cmNot},
        {"delete: folder", &tSyncProfilePrep::PreventDeletingAnyFiles, true, onRight, cmDelete, cmDelete},
        {"replace: file", &tSyncProfilePrep::PreventReplacingFiles, false, onBoth, cmLeftToRight, cmNot},
        {"replace: folder", &tSyncProfilePrep::PreventReplacingFiles, true, onBoth, cmAdjustFolderTime, cmNot},
        {"replace: new file", &tSyncProfilePrep::PreventReplacingFiles, false, onLeft, cmLeftToRight, cmLeftToRight},
        {"dont copy", &tSyncProfilePrep::ProcessDontCopyFlags, false, onBoth, cmRenameLeftCopyBoth, cmNot},
    };
    for (const Case& c : cases) {
        TTestPrep q;
        TFileListEntry* e = c.isFolder ? AddFolder(q, "", "item", c.sides, c.before)
                                       : AddFile(q, "", "item", c.sides, c.before);
        // QByteArray compares the text, where two char pointers would compare addresses. The row
        // needs the flag because ProcessDontCopyFlags acts on it.
        if (QByteArray(c.pass) == "dont copy") e->Flags |= DontCopy;
        (q.*c.run)();
        EXPECT_EQ(e->CopyMode, c.after) << c.pass;
        EXPECT_EQ(e->FirstCopyMode, c.after) << c.pass;
    }
    TTestPrep q;
    TFileListEntry* marked = AddFile(q, "", "item", onRight, cmDelete);
    marked->Flags |= DontCopy;
    q.ProcessDontCopyFlags();
    EXPECT_EQ(marked->CopyMode, cmDelete) << "a deletion is no copy";
}

TEST_F(MirrorPasses, RestrictionsKeepOnlyMatchingCopiesInTheRestrictedDirection) {
    TTestPrep q;
    // The mask binds the left-to-right direction only: a.txt loses its copy, while b.txt, which
    // does not match either, still goes right to left.
    q.Restrictions = "*.doc";
    q.RestrictLeftToRight = true;
    TFileListEntry* txt = AddFile(q, "/d", "a.txt", onLeft, cmLeftToRight);
    TFileListEntry* doc = AddFile(q, "/d", "a.doc", onLeft, cmLeftToRight);
    TFileListEntry* back = AddFile(q, "/d", "b.txt", onRight, cmRightToLeft);
    // A two-way action has one restricted half. c.txt fails the mask, so its left-to-right copy is
    // taken out and cmRightToLeftAfterRename remains.
    TFileListEntry* both = AddFile(q, "/d", "c.txt", onBoth, cmRenameLeftCopyBoth);
    TFileListEntry* folder = AddFolder(q, "/d", "sub", onLeft, cmLeftToRight);
    q.HandleRestrictions();
    EXPECT_EQ(txt->CopyMode, cmNot);
    EXPECT_EQ(txt->FirstCopyMode, cmLeftToRight) << "only the current mode changes";
    EXPECT_EQ(doc->CopyMode, cmLeftToRight);
    EXPECT_EQ(back->CopyMode, cmRightToLeft);
    EXPECT_EQ(both->CopyMode, cmRightToLeftAfterRename);
    EXPECT_EQ(folder->CopyMode, cmLeftToRight);

    TTestPrep paths;
    // A mask with slashes is matched against the path: /keep/x.txt fits and /other/x.txt does not,
    // though the names are equal.
    paths.Restrictions = "/keep/*";
    paths.RestrictRightToLeft = true;
    TFileListEntry* kept = AddFile(paths, "/keep", "x.txt", onRight, cmRightToLeft);
    TFileListEntry* dropped = AddFile(paths, "/other", "x.txt", onRight, cmRightToLeft);
    paths.HandleRestrictions();
    EXPECT_EQ(kept->CopyMode, cmRightToLeft);
    EXPECT_EQ(dropped->CopyMode, cmNot);
}

TEST_F(MirrorPasses, DeselectedDirectionsAreRemovedOnlyInAOneWayProfile) {
    struct Case {
        bool l2r, r2l;
        TCopyMode afterL2R, afterR2L;
    };
    // With both directions on, or both off, nothing changes. With only l2r on, b drops to cmNot
    // and a stays; with only r2l on it is the reverse.
    for (const Case c : {Case{true, true, cmLeftToRight, cmRightToLeft}, Case{false, false, cmLeftToRight, cmRightToLeft},
                         Case{true, false, cmLeftToRight, cmNot}, Case{false, true, cmNot, cmRightToLeft}}) {
        TTestPrep q;
        q.LeftToRight = c.l2r;
        q.RightToLeft = c.r2l;
        TFileListEntry* a = AddFile(q, "", "a", onBoth, cmLeftToRight);
        TFileListEntry* b = AddFile(q, "", "b", onBoth, cmRightToLeft);
        q.RemoveDeselectedCopyingDirections();
        EXPECT_EQ(a->CopyMode, c.afterL2R) << c.l2r << c.r2l;
        EXPECT_EQ(b->CopyMode, c.afterR2L) << c.l2r << c.r2l;
    }
}

TEST_F(MirrorPasses, ConflictPromptAnswerGivesConflictingFilesTheirDirection) {
    TTestPrep q;
    TFileListEntry* file = AddFile(q, "", "a", onBoth, cmConflict);
    TFileListEntry* folder = AddFolder(q, "", "f", onBoth, cmConflict);
    TFileListEntry* share = AddFile(q, "", "s", onBoth, cmConflict);
    share->Flags |= IsShare;
    q.SetConflictsCopyingDirection();
    EXPECT_EQ(file->CopyMode, cmConflict) << "no prompt was shown";
    // In this answer the second value selects right to left. It reaches the plain file, while the
    // folder and the share stay in conflict.
    q.FConflictPrompt = tSyncProfilePrep::TConflictPromptAnswer{false, true};
    q.SetConflictsCopyingDirection();
    EXPECT_EQ(file->CopyMode, cmRightToLeft);
    EXPECT_EQ(file->FirstCopyMode, cmRightToLeft);
    EXPECT_EQ(folder->CopyMode, cmConflict);
    EXPECT_EQ(share->CopyMode, cmConflict);
}

// The offer to run a Vestrel profile as an exact mirror.
struct ExactMirrorOffer : ::testing::Test {
    TTestPrep p;
    // Member initializers run before the constructor body, so this saves the option as it was
    // before the body sets it to 5.
    int32_t savedDays = AskForExactMirrorIfVestrelProfileNotExecutedForDays;
    QByteArray savedOffer = OfferExactMirrorDirections;
    ExactMirrorOffer() {
        p.Name = "Docs";
        p.LeftToRight = p.RightToLeft = true;
        p.UseReferenceList = true;
        p.RealLeftPath = "/data/left";
        p.RealRightPath = "/data/right";
        AskForExactMirrorIfVestrelProfileNotExecutedForDays = 5;
    }
    // A destructor restores the variables even when an ASSERT or FAIL leaves the test early.
    ~ExactMirrorOffer() override {
        AskForExactMirrorIfVestrelProfileNotExecutedForDays = savedDays;
        OfferExactMirrorDirections = savedOffer;
    }
};

// No question host is created here, so nobody can answer and the profile must stay two-way.
TEST_F(ExactMirrorOffer, WithoutADisplayNothingIsAsked) {
    p.CheckIfVestrelOrExactMirror();
    EXPECT_TRUE(p.LeftToRight);
    EXPECT_TRUE(p.RightToLeft);
    EXPECT_FALSE(p.ThisRunExactMirror);
}

TEST_F(ExactMirrorOffer, ChoicesSetTheMirrorForThisRun) {
    struct Case {
        QByteArray offer;
        int answer;
        bool l2r, r2l;
    };
    // With BOTH there are three choices: 1 keeps right to left, 2 keeps the profile two-way, 3
    // keeps left to right. With a single offered direction, choice 1 accepts it.
    const Case cases[] = {{"BOTH", 1, false, true}, {"BOTH", 3, true, false}, {"L2R", 1, true, false},
                          {"R2L", 1, false, true}, {"BOTH", 2, true, true}};
    for (const Case& c : cases) {
        TTestPrep q;
        q.Name = "Docs";
        q.LeftToRight = q.RightToLeft = true;
        q.RealLeftPath = "/data/left";
        q.RealRightPath = "/data/right";
        OfferExactMirrorDirections = c.offer;
        TFakeQuestionHost host;
        host.ChoiceAnswers.push_back(c.answer);
        q.CheckIfVestrelOrExactMirror();
        // Fatal, since Shown[0] below would be out of range if no question came.
        ASSERT_EQ(host.Shown.size(), 1u);
        EXPECT_TRUE(host.Shown[0].Text.startsWith(
            "The profile \"Docs\" has not been run for a while, or has no Vestrel database yet.\r\n\r\nLeft Side: "
            "/data/left\r\nRight Side: /data/right"));
        EXPECT_TRUE(host.Shown[0].CanCancel);
        EXPECT_EQ(host.Shown[0].DefaultChoice, 0);
        EXPECT_EQ(host.Shown[0].Choices.size(), c.offer == "BOTH" ? 3 : 2);
        EXPECT_EQ(q.LeftToRight, c.l2r) << c.offer.constData() << c.answer;
        EXPECT_EQ(q.RightToLeft, c.r2l) << c.offer.constData() << c.answer;
        // Both directions still on means the mirror was declined: for BOTH with answer 2, !(true
        // && true) is false, so the three mirror settings must be off.
        const bool mirrored = !(c.l2r && c.r2l);
        EXPECT_EQ(q.ExactMirrorDeletes, mirrored);
        EXPECT_EQ(q.ExactMirrorOverwritesNewerFiles, mirrored);
        EXPECT_EQ(q.ThisRunExactMirror, mirrored);
        EXPECT_EQ(q.ThisRunL2RDisabled, !c.l2r);
        EXPECT_EQ(q.ThisRunR2LDisabled, !c.r2l);
    }
}

TEST_F(ExactMirrorOffer, CancellingAbortsThePreparation) {
    TFakeQuestionHost host;
    host.ChoiceAnswers.push_back(0);
    // Caught by hand so that the message can be compared; the state checks after the block then
    // run on the same p.
    try {
        p.CheckIfVestrelOrExactMirror();
        FAIL() << "no exception";
    } catch (const EPrepException& e) {
        EXPECT_EQ(e.Message(), txtOperationCanceled());
    }
    EXPECT_TRUE(p.UnrecoverableError);
    EXPECT_NE(p.Aborted.load(), 0);
}

TEST_F(ExactMirrorOffer, NotAskedWhenSwitchedOffOrRunAsAJob) {
    TFakeQuestionHost host;
    AskForExactMirrorIfVestrelProfileNotExecutedForDays = 0;
    p.CheckIfVestrelOrExactMirror();
    // Back to 5, so that in the second call only parParallel can keep the question away.
    AskForExactMirrorIfVestrelProfileNotExecutedForDays = 5;
    AppState().parParallel = true;
    p.CheckIfVestrelOrExactMirror();
    // AppState is shared beyond this test, so the flag is cleared before others can see it.
    AppState().parParallel = false;
    EXPECT_TRUE(host.Shown.empty());
    EXPECT_TRUE(p.LeftToRight && p.RightToLeft);
}

}  // namespace
