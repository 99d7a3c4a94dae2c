/*
 * Exercises the prep object without any window: the text shown for each action, the decisions to
 * stop a run, the answers a windowless host gives, reset, filters and a few helpers. Most tests
 * set public fields on a fresh TTestPrep and look at the result of one call. AppState,
 * SortCaseSensitive and LastPosSaved are global and outlive a test, so tests that raise AppState
 * flags also put them back.
 */
#include "prep_test_profile.h"

#include "foundation/question_host.h"
#include "profile/app_state.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

struct CopyModeCase {
    TCopyMode cm;
    uint32_t flags;
    uint32_t actionFlags;
    // Chooses between two spellings of the arrow codes: decimal digits when true, the characters
    // with those codes when false.
    bool wide;
    QString text;
};

TEST(PrepObject, CopyModeStringsAsThePreviewShowsThem) {
    TTestPrep p;
    p.LeftToRight = true;
    // The first two rows show one action in both spellings: the digits 236231, or the two
    // characters 236 and 231. Flags take precedence over the plain wording: an action flag of 1
    // turns DELETE into Clean OV, 0x800 gives comp OK for cmNot, and 0x1000 turns CONFLICT into
    // BADCOMP.
    const CopyModeCase cases[] = {
        {cmRenameLeftCopyBoth, 0, 0, true, "236231"},
        {cmRenameLeftCopyBoth, 0, 0, false, QString(QChar(236)) + QChar(231)},
        {cmLeftToRight, 0, 0, true, "232"},
        {cmRightToLeft, 0, 0, true, "231"},
        {cmRenameRightCopyBoth, 0, 0, true, "235232"},
        {cmDelete, 0, 1, false, "Clean OV"},
        {cmDeleteFromSource, 0, 1, false, "Clean OV"},
        {cmDelete, 0, 0, false, "DELETE"},
        {cmNot, 0x800, 0, false, "comp OK"},
        {cmSkipped, 0, 0, false, ""},
        {cmConflict, 0x1000, 0, false, "BADCOMP"},
        {cmConflict, 0, 0, false, "CONFLICT"},
        {cmMove, 0, 0, true, "MOVE"},
        {cmAdjustCase, 0, 0, false, "case->"},
        {cmGrpPerm, 0, 0, false, "grp/prm->"},
        {cmRename, 0, 0, false, "RENAME"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(p.GetCopyModeString(c.cm, c.flags, c.actionFlags, c.wide), c.text) << int(c.cm);
    // The arrow of the short texts follows the profile's direction. It pointed right in case-> and
    // grp/prm-> above, and points left once LeftToRight is off.
    p.LeftToRight = false;
    EXPECT_EQ(p.GetCopyModeString(cmAttributes, 0, 0, false), "<-attr");
    // Integrity testing replaces the arrow: the same cmRightToLeft gave 231 in the table.
    p.TestIntegrityMode = 1;
    EXPECT_EQ(p.GetCopyModeString(cmRightToLeft, 0, 0, true), "test");
}

TEST(PrepObject, OverrideAndFixKeepsTheRunGoingAndLeavesAbortedAlone) {
    TTestPrep p;
    p.OverrideAndFixNotAborting = true;
    p.FullAbort = -1;
    p.Aborted = 0;
    // The first argument decides whether OverrideAndFixNotAborting is honoured. The field stays
    // true for both calls, so passing false further down is what lets the full abort through.
    EXPECT_FALSE(p.DoEnquireAborting(true, true));
    EXPECT_EQ(p.Aborted, 0);
    EXPECT_EQ(p.NotifiedAborting, 0);
    // Without the override the full abort stops the run and is recorded.
    EXPECT_TRUE(p.DoEnquireAborting(false, true));
    // Aborted takes over the -1 of FullAbort, and the notification is counted once.
    EXPECT_EQ(p.Aborted, -1);
    EXPECT_TRUE(p.UserHasClickedSkipOrAbort);
    EXPECT_EQ(p.NotifiedAborting, 1);
}

TEST(PrepObject, ShutdownAndTimeWindowStopTheRun) {
    TTestPrep p;
    EXPECT_FALSE(p.DoEnquireAborting(false, false));
    EXPECT_EQ(p.Aborted, 0);
    AppState().ShuttingDown = true;
    EXPECT_TRUE(p.DoEnquireAborting(false, false));
    // The flag belongs to the whole process, so leaving it set would stop the runs of later tests
    // too.
    AppState().ShuttingDown = false;
    // Clears the stop recorded by the previous call, so that the last answer depends on the
    // shutdown flag alone.
    p.Aborted = 0;
    EXPECT_FALSE(p.DoEnquireAborting(false, false));
}

TEST(PrepObject, AWorkerThreadRunPollsItsOwnFullAbort) {
    TTestPrep p;
    // StartedInThread is enough by itself: the call is made from the test's own thread and still
    // yields the run's flag.
    p.StartedInThread = true;
    EXPECT_EQ(p.GetAbortFlagPointer(), &p.FullAbort);
    std::atomic<int>* seen = nullptr;
    p.StartedInThread = false;
    // The join comes before seen is read, so the two threads never touch it at once. With
    // StartedInThread off, it is the calling thread that decides here.
    std::thread([&] { seen = p.GetAbortFlagPointer(); }).join();
    EXPECT_EQ(seen, &p.FullAbort);
    // On the GUI thread of an attended run the progress dialog's cancel flag is polled.
    ASSERT_TRUE(IsGuiThread);
    EXPECT_EQ(p.GetAbortFlagPointer(), FProgress()->CancelingFlag());
}

TEST(PrepObject, WindowlessHostAnswersTheSlotTable) {
    TTestPrep p;
    p.LeftToRight = true;
    p.RightToLeft = false;
    p.MVAction = mvaAdjustOnLeft;
    p.LogEnabled = true;
    p.LogPath = "/var/log/q";
    p.LogPathNameFormula = 3;
    // The questions are asked through the base type, as code that knows nothing of the windowless
    // host would ask them.
    tSyncProfilePrep& host = p;
    EXPECT_TRUE(host.NotifyShowFailedPaths());
    EXPECT_FALSE(host.NotifyFindWriteableLogFolder());
    EXPECT_TRUE(host.EnquireCanSaveProfiles());
    EXPECT_TRUE(host.EnquireLogging());
    EXPECT_EQ(host.EnquireLogPath(), "/var/log/q");
    EXPECT_EQ(host.EnquireLogPathNameFormula(), 3);
    EXPECT_FALSE(host.EnquireOnlyAdjustingMovedFiles());
    EXPECT_TRUE(host.EnquireAdjustingMovedFilesOnLeftSide());
    // These two answers mirror the LeftToRight and RightToLeft fields set above.
    EXPECT_TRUE(host.EnquireShowingLeftToRightFiles());
    EXPECT_FALSE(host.EnquireShowingRightToLeftFiles());
    EXPECT_TRUE(host.EnquireShowingMovedFiles());
    EXPECT_FALSE(host.EnquireShowingOnlyMovedFiles());
    EXPECT_FALSE(host.EnquireShowingUnaffectedFiles());
    EXPECT_FALSE(host.EnquireShowingOnlyMatchingFilenames());
    EXPECT_FALSE(host.EnquireShowingOnlyOrphans());
    EXPECT_TRUE(host.EnquireShowingFilesToDelete());
    EXPECT_FALSE(host.EnquireShowingOnlyFilesToDelete());
    EXPECT_FALSE(host.EnquireShowingOnlyUnaffectedFiles());
    EXPECT_TRUE(host.EnquireStoreSelectionsForRightSide());
    EXPECT_FALSE(host.EnquireUseProgressWindowForCreatingPreview());
    EXPECT_FALSE(host.EnquireShowAllHierarchyItems());
    EXPECT_FALSE(host.EnquireRespectAddFilesOption());
    // This is the largest 32-bit signed value, so in practice no error count goes beyond the
    // limit.
    EXPECT_EQ(host.EnquireMaxUnattendedErrors(), 2147483647);
    EXPECT_EQ(host.EnquireMaxFileErrors(), 2147483647);
    // Move detection is reported for both directions even though the profile copies only to the
    // right.
    EXPECT_TRUE(host.EnquireDetectMovedLeftToRight());
    EXPECT_TRUE(host.EnquireDetectMovedRightToLeft());
    EXPECT_FALSE(host.EnquireAborting());
    EXPECT_TRUE(host.EnquirePreviewOK());
    EXPECT_EQ(host.EnquireAbortFlag(), &p.FullAbort);
    // Changing the field changes the next answer, so the host reads MVAction at each call and
    // keeps no copy.
    p.MVAction = mvaSmartAdjust;
    EXPECT_FALSE(host.EnquireAdjustingMovedFilesOnLeftSide());
}

TEST(PrepObject, ResetGivesFreshListsAndCaseSensitiveSorting) {
    TTestPrep p;
    // The lists exist straight after construction, before any Reset.
    ASSERT_TRUE(p.FileList && p.CreatedFolders && p.FailedPaths && p.FailedWheres);
    EXPECT_TRUE(p.CreatedFolders->Sorted());
    p.FileList->append(new TFileListEntry);
    p.FailedPaths->append("x");
    p.TotalEntriesSeen = 5;
    p.FullAbort = -1;
    p.OverrideAndFixNotAborting = true;
    // Set to the opposite first, so the check below proves that Reset itself turns case-sensitive
    // sorting on.
    SortCaseSensitive = false;
    p.Reset(false);
    EXPECT_TRUE(p.FileList->isEmpty());
    EXPECT_TRUE(p.FailedPaths->isEmpty());
    EXPECT_EQ(p.TotalEntriesSeen, 0);
    // The abort and its override are both cleared, otherwise an aborted run would stop or distort
    // the next one.
    EXPECT_EQ(p.FullAbort, 0);
    EXPECT_FALSE(p.OverrideAndFixNotAborting);
    EXPECT_TRUE(p.LeftFolderForDeletedFilesOK);
    EXPECT_TRUE(SortCaseSensitive);
    EXPECT_EQ(p.Database, nullptr);
    p.FreeStuff(false);
    EXPECT_FALSE(p.FileList);
    p.FreeStuff(false);  // nothing left
}

TEST(PrepObject, TheBareConstructorIsRefused) {
    try {
        // The stubs exist only to make the class complete enough to instantiate. The default
        // constructor of tSyncProfilePrep throws before the object is finished, so none of them is
        // called.
        class Direct : public TWindowlessPrepHost<tSyncProfilePrep> {
        public:
            Direct() : TWindowlessPrepHost<tSyncProfilePrep>() {}
            void ReadOptionsFromForm(QObject*) override {}
            void WriteOptionsToForm(QObject*) override {}
            bool Run(bool, bool, bool, bool, int) override { return true; }
            void CheckIfNotificationsNeedToBeSent(bool) override {}
            void AdjustChildrenToMoveIndividuallyForParent(int32_t, bool) override {}
            bool SendRemoteMD5Request(const QString&, const QString&, bool, tZQFolderTraverse*, bool) override {
                return false;
            }
            bool LoadRemoteMD5DataFor(const QString&, bool, bool, TMD5&, TObject*, tZQFolderTraverse*, int64_t) override {
                return false;
            }
            void NotifyTraversersAborting() override {}
            void StoreThisRunsNotificationInfo() override {}
            QString GetDependsOnPathNameFromZip(const QString&) override { return {}; }
        } d;
        // Reached only if construction succeeds. FAIL records the failure and returns instead of
        // throwing, so the handler below does not swallow it.
        FAIL() << "constructed";
    } catch (const Exception& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), "do not call this constructor");
    }
}

TEST(PrepObject, TotallySilentOnlyForUnattendedRunsThatMayNotShowErrors) {
    TTestPrep p;
    EXPECT_FALSE(p.TotallySilent());
    p.RunningUnattended = true;
    // An unattended run is silent by default. parRunAndExit lifts the silence, and
    // parNoErrorMessage restores it even while parRunAndExit is still set.
    EXPECT_TRUE(p.TotallySilent());
    AppState().parRunAndExit = true;
    EXPECT_FALSE(p.TotallySilent());
    AppState().parNoErrorMessage = true;
    EXPECT_TRUE(p.TotallySilent());
    AppState().Reset();
}

TEST(PrepObject, FilteredItemsKeepAHundredPathsAndThenEtc) {
    TTestPrep p;
    for (int i = 0; i < 150; ++i) p.AddFilteredFile(QStringLiteral("/f%1").arg(i), nullptr, false);
    // Of the 150 paths, /f0 to /f99 are stored and a single etc. stands for the other 50. The
    // counter is separate from the list and still reaches 150.
    ASSERT_EQ(p.FilteredItems->size(), 101);
    EXPECT_EQ(p.FilteredItems->at(99), "/f99");
    EXPECT_EQ(p.FilteredItems->last(), "etc.");
    EXPECT_EQ(p.FilteredByTraverser, 150);
    // With the last argument true, the item is not added to the traverser's count.
    p.AddFilteredFile("/f1", nullptr, true);
    EXPECT_EQ(p.FilteredByTraverser, 150);
    EXPECT_EQ(GetCurrentListProgress(), nullptr);
}

TEST(PrepObject, DatabaseUseFollowsTheProfileOptions) {
    TTestPrep p;
    EXPECT_FALSE(p.GetUsingDatabase());
    p.ExactMirrorDeletes = true;
    // Mirror deletes alone do not need the database; together with delayed deletions they do.
    EXPECT_FALSE(p.GetUsingDatabase());
    p.DelayDeletions = true;
    EXPECT_TRUE(p.GetUsingDatabase());
    // A fresh object, so the options set on p cannot account for the answer.
    TTestPrep q;
    q.PartialFileUpdating = true;
    EXPECT_TRUE(q.GetUsingDatabase());
    // The remote MD5 service overrules partial file updating, so the order of these two conditions
    // matters.
    q.UseRemoteMD5Service = true;
    EXPECT_FALSE(q.GetUsingDatabase());
}

TEST(PrepObject, HiddenAndFilterRules) {
    TTestPrep p;
    DirType hiddenFile;
    hiddenFile.Attr = FILE_ATTRIBUTE_HIDDEN;
    p.HiddenFiles = false;
    EXPECT_FALSE(p.HiddenOK(&hiddenFile));
    p.HiddenFiles = true;
    EXPECT_TRUE(p.HiddenOK(&hiddenFile));
    DirType plain;
    plain.Attr = 0;
    p.MindAttributes = true;
    // Once attributes are minded, a file with none set passes only if maNone allows it.
    p.maNone = false;
    EXPECT_FALSE(p.HiddenOK(&plain));
    p.maNone = true;
    EXPECT_TRUE(p.HiddenOK(&plain));

    DirType big;
    big.Size = 5000;
    p.FilterSizes = true;
    p.MinSize = 0;
    p.MaxSize = 1000;
    // 5000 bytes exceed the maximum of 1000, so the file is filtered out.
    EXPECT_FALSE(p.FiltersOK(&big));
    // An entry marked as a share skips the size limits, although its size is still 5000.
    big.EncFlags = IsShare;
    EXPECT_TRUE(p.FiltersOK(&big));
}

TEST(PrepHelpers, PosSavedAndDirListDisposal) {
    // Positions count from 1 and 0 means not found. An empty search text is found at position 1.
    EXPECT_EQ(PosSaved("", "abc"), 1);
    EXPECT_EQ(PosSaved("c", "abc"), 3);
    EXPECT_EQ(LastPosSaved, 3);
    EXPECT_EQ(PosSaved("x", "abc"), 0);
    TDirList* list = new TDirList{new DirType, new DirType};
    DisposeOfDirList(list);
    // The caller's pointer is reset to null by the call, which makes the repeated disposal below
    // do nothing.
    EXPECT_EQ(list, nullptr);
    DisposeOfDirList(list);
    EXPECT_EQ(FindRemoteWalker(nullptr), nullptr);
    EXPECT_FALSE(IsRemoteWalker(nullptr));
}

TEST(SyncResults, ChangeLockIsReentrantAndSpeedsAreRecorded) {
    tSyncResults r;
    {
        TResultsChanging outer(r);
        // Taken by the same thread while the outer guard is still held; a lock that is not
        // reentrant would hang here.
        TResultsChanging inner(r);
        r.LeftFileCountToCopy = 3;
    }
    // Bytes come first, then milliseconds: 2000 bytes in 1000 ms are 2000 bytes per second, and
    // the next call gives 1000. The minimum has to start from a real measurement, since an initial
    // zero would never be undercut.
    r.AddFileSpeed(2000, 1000);
    r.AddFileSpeed(1000, 1000);
    EXPECT_DOUBLE_EQ(r.MaxBytesPerSecond, 2000);
    EXPECT_DOUBLE_EQ(r.MinBytesPerSecond, 1000);
    EXPECT_EQ(r.MaxFileMilliseconds, 1000);
}

}  // namespace
