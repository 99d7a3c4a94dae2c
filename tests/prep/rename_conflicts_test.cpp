/*
 * Builds small file lists by hand and checks which planned actions survive when a rename, a copy
 * and a deletion meet on the same path, then checks how surplus listing parts are removed. Each
 * test works on its own TTestPrep, with the run log opened in a temporary folder beforehand.
 * CloseTestRunLog hands back the log's bytes, so a test that inspects messages closes the log
 * first. The listing part tests run once against real files and once against a recording walker.
 */
#include "post_pass_list.h"

#include "test_run_log.h"
#include "traversal/local_folder_traverse.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The temporary folder is declared first and so destroyed last, after the prep object that may
// point into it.
struct RenameConflicts : ::testing::Test {
    QTemporaryDir dir;
    TTestPrep p;
    QString runLog;
    void SetUp() override {
        runLog = dir.filePath("run.log");
        OpenTestRunLog(runLog);
    }
    // Runs after tests that have already closed the log themselves, so closing twice has to be
    // harmless.
    void TearDown() override { CloseTestRunLog(runLog); }
};

TEST_F(RenameConflicts, ADeletionOfAFileThatWillBeCopiedIsDropped) {
    // Deletion and copy name the same left-side file, /d/x.txt. Deleting it would take away the
    // source of the copy, so the deletion has to give way.
    TFileListEntry* deletion = AddFile(p, "/d", "x.txt", onLeft, cmDelete);
    TFileListEntry* copy = AddFile(p, "/d", "x.txt", onLeft, cmLeftToRight);
    // The same name in another folder is no conflict: /e/y.txt is deleted while /f/y.txt is
    // copied.
    TFileListEntry* elsewhere = AddFile(p, "/e", "y.txt", onLeft, cmDelete);
    AddFile(p, "/f", "y.txt", onLeft, cmLeftToRight);
    // Here the copy reads from the right and the deletion is on the left, so the copy's source is
    // untouched and the deletion stays.
    TFileListEntry* wrongWay = AddFile(p, "/g", "z.txt", onLeft, cmDelete);
    AddFile(p, "/g", "z.txt", onBoth, cmRightToLeft);
    p.ClearActionsConflictingWithRenames();
    EXPECT_EQ(deletion->CopyMode, cmNot);
    // The dropped action remains readable in FirstCopyMode after CopyMode has become cmNot.
    EXPECT_EQ(deletion->FirstCopyMode, cmDelete);
    EXPECT_EQ(copy->CopyMode, cmLeftToRight);
    EXPECT_EQ(elsewhere->CopyMode, cmDelete);
    EXPECT_EQ(wrongWay->CopyMode, cmDelete);
    // Comparing the whole log also proves that the other five entries produced no message. The
    // blank line at the end closes the group.
    EXPECT_EQ(QString::fromUtf8(CloseTestRunLog(runLog)), "Ignoring deletion because it will be copied: /d/x.txt\r\n\r\n");
}

TEST_F(RenameConflicts, TheOlderSideGivesWayBetweenARenameAndAnIncomingCopy) {
    // a.txt renamed to b.txt on the left, while b.txt comes from the right.
    TFileListEntry* rename = AddFile(p, "/d", "a.txt", onLeft, cmRename, 10, kBaseTime);
    // For a cmRename entry the new name travels in the conflict reason, so the clash is found by
    // comparing this text with b.txt.
    rename->SetConflictReason("b.txt");
    TFileListEntry* incoming = AddFile(p, "/d", "b.txt", onRight, cmRightToLeft, 10, kBaseTime + 60 * kSecond);
    // The same clash with the times swapped: the rename is now 60 seconds newer, so the copy is
    // dropped instead.
    TFileListEntry* newerRename = AddFile(p, "/e", "a.txt", onLeft, cmRename, 10, kBaseTime + 60 * kSecond);
    newerRename->SetConflictReason("b.txt");
    TFileListEntry* olderCopy = AddFile(p, "/e", "b.txt", onRight, cmRightToLeft, 10, kBaseTime);
    p.ClearActionsConflictingWithRenames();
    EXPECT_EQ(rename->CopyMode, cmNot);
    EXPECT_EQ(incoming->CopyMode, cmRightToLeft);
    EXPECT_EQ(newerRename->CopyMode, cmRename);
    EXPECT_EQ(olderCopy->CopyMode, cmNot);
    const QString log = QString::fromUtf8(CloseTestRunLog(runLog));
    // The log names each loser by its own path: the rename by its old name a.txt, the copy by
    // b.txt.
    EXPECT_TRUE(log.contains("Ignoring cmRename because it will be copied: /d/a.txt\r\n"));
    EXPECT_TRUE(log.contains("Ignoring cmRightToLeft because it will be renamed: /e/b.txt\r\n"));
}

TEST_F(RenameConflicts, EqualTimesWithinTheToleranceLetTheRenameGiveWay) {
    p.IgnoreSmallTimeDifferences = true;
    p.MaxSecondsDiff = 5;
    // The rename is 3 seconds newer, which is inside the tolerance of 5, so the times count as
    // equal. A tie goes to the incoming copy; by strict comparison the rename would have won.
    TFileListEntry* rename = AddFile(p, "", "a.txt", onRight, cmRename, 10, kBaseTime + 3 * kSecond);
    rename->SetConflictReason("b.txt");
    TFileListEntry* incoming = AddFile(p, "", "b.txt", onLeft, cmLeftToRight, 10, kBaseTime);
    p.ClearActionsConflictingWithRenames();
    EXPECT_EQ(rename->CopyMode, cmNot);
    EXPECT_EQ(incoming->CopyMode, cmLeftToRight);
}

TEST_F(RenameConflicts, NothingChangedWritesNothing) {
    AddFile(p, "", "a.txt", onLeft, cmLeftToRight);
    p.ClearActionsConflictingWithRenames();
    // Not even the closing blank line is written when no action was dropped.
    EXPECT_TRUE(CloseTestRunLog(runLog).isEmpty());
}

// A remote walker stand-in: it knows which names exist and records what it is asked.
class TRecordingWalker : public tZQWindowsFolderTraverse {
public:
    QStringList Existing, Asked, Deleted;
    bool FileExists(const QString& Path, bool, int32_t) override {
        Asked << Path;
        return Existing.contains(Path);
    }
    // Removing the path from Existing makes a later FileExists answer no, as a real deletion
    // would.
    bool DeleteFile(const QString& urlpath, bool& ReallyExistedAndHasBeenDeleted) override {
        Deleted << urlpath;
        Existing.removeAll(urlpath);
        ReallyExistedAndHasBeenDeleted = true;
        return true;
    }
};

TEST_F(RenameConflicts, UnusedListingPartsAfterTheLastOneUsedAreDeleted) {
    const QString exchange = dir.filePath("exchange");
    QDir().mkpath(exchange);
    p.ThisLeftPath = exchange;
    for (const char* part : {"001", "002", "003", "004", "006"})
        WriteTestFile(exchange + "/Qarn.listing.$$$.abc." + part, "part");
    // With 2 as the last part used, removal starts at 003 and goes on to 004. It stops at the
    // first gap, 005, which is why 006 survives.
    p.CleanUpUnusedRemoteListingParts(nullptr, false, "Qarn.listing.$$$.abc", 2);
    for (const char* part : {"001", "002", "006"})
        EXPECT_TRUE(QFile::exists(exchange + "/Qarn.listing.$$$.abc." + part)) << part;
    for (const char* part : {"003", "004"})
        EXPECT_FALSE(QFile::exists(exchange + "/Qarn.listing.$$$.abc." + part)) << part;
}

TEST_F(RenameConflicts, RemotePartsAreDeletedThroughTheWalkerWhileTheyExist) {
    p.RightIsRemote = true;
    p.ThisRightPath = "/srv/exchange";
    TRecordingWalker walker;
    walker.Existing = {"/srv/exchange/L.003", "/srv/exchange/L.004", "/srv/exchange/L.006"};
    p.CleanUpUnusedRemoteListingParts(&walker, true, "L", 2);
    EXPECT_EQ(walker.Deleted, QStringList({"/srv/exchange/L.003", "/srv/exchange/L.004"}));
    // The question about L.005 is the last one asked, so the walker is never asked about L.006.
    EXPECT_EQ(walker.Asked.last(), "/srv/exchange/L.005");
    p.CleanUpUnusedRemoteListingParts(&walker, true, "", 0);
    EXPECT_EQ(walker.Deleted.size(), 2) << "no listing file, nothing to clean";
}

TEST_F(RenameConflicts, TheRunLogIsQuietDuringTheCleanUpAndOpenAfterIt) {
    p.ThisLeftPath = dir.path();
    p.CleanUpUnusedRemoteListingParts(nullptr, false, "none", 0);
    EXPECT_TRUE(RunLogOpen);
    // Checked after the call returns: the log is open and this thread's pointer leads to the
    // shared RunLog again, so later messages still arrive there.
    EXPECT_EQ(ThreadRunLogFile, &RunLog);
}

}  // namespace
