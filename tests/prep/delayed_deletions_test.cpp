// Exact-mirror deletions that wait: the file-list database keeps the time an item was first seen
// missing, and the item is deleted once the profile's delay has passed since then.
#include "database/database_test_support.h"
#include "post_pass_list.h"

#include "foundation/date_format.h"
#include "foundation/fake_question_host.h"
#include "profile/profile_unit_settings.h"
#include "test_run_log.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace {

// Runs the exact-mirror pass against an open database whose clock the tests set by hand, to find
// when a file missing on the left may be deleted on the right. The usual path is to store x.txt as
// seen on both sides, move now forward, build a list with the file on the right alone, and call
// SetExactMirrorDeletions. The entry's CopyMode, the stored left slot and the run log then show
// the decision. The Clock lambda reads now at each call, so assigning now is enough to move time.
// Storing the record must come first, because without it the pass has no start for the wait.
struct DelayedDeletions : DatabaseTest {
    TTestPrep p;
    tIBOSyncDatabase* db = nullptr;  // owned by p
    // Counted in days with the time of day as the fraction, so adding 1 is one day and .5 is noon.
    TDateTime now = 45000.5;
    QString runLog;

    void SetUp() override {
        DatabaseTest::SetUp();
        p.Database = OpenNew();
        db = static_cast<tIBOSyncDatabase*>(p.Database.get());
        ASSERT_TRUE(db->Open);
        db->Clock = [this] { return now; };
        db->LeftVolIdx = 1;
        db->RightVolIdx = 2;
        p.LeftToRight = true;
        p.RightToLeft = false;
        p.ExactMirrorDeletes = true;
        p.DelayDeletions = true;
        p.DeletionDelay = 7;
        // Older versions have no wait of their own here, so the 7 days above decide until a test
        // raises this value.
        p.OVDeletionDelay = 0;
        p.DontDoubleCheckDeletions = true;
        runLog = Path("run.log");
        OpenTestRunLog(runLog);
    }
    void TearDown() override {
        CloseTestRunLog(runLog);
        // The database goes before the base fixture cleans up; db pointed at the same object and
        // is cleared with it.
        p.Database.reset();
        db = nullptr;
        DatabaseTest::TearDown();
    }

    // x.txt as the last run saw it: on both sides.
    void storeSeenOnBothSides() {
        // A throwaway profile supplies the entry, so p's own list is untouched. A failing
        // ASSERT_GT leaves this helper but not the test that called it.
        TTestPrep seen;
        AddFile(seen, "", "x.txt", onBoth, cmNot);
        ASSERT_GT(db->AddRecord(*seen.FileList->at(0), false, false, rtAny), 0);
    }
    // A new run's list: x.txt gone on the left.
    TFileListEntry* listLeftGone() {
        // An entry pointer from an earlier call belongs to the list dropped here and must not be
        // used afterwards.
        p.DisposeOfFileList();
        p.FileList = std::make_unique<TFileList>();
        // The entry starts as a copy from right to left, so a later cmNot or cmDelete shows that
        // the pass changed it.
        TFileListEntry* e = AddFile(p, "", "x.txt", onRight, cmRightToLeft);
        FinishList(p);
        return e;
    }
    // Volume 1 is the left side and 2 the right, as set in SetUp. A failed read is reported, but
    // the function still returns a slot of rec.
    tDBFileRec slot(int32_t vol) {
        tDatabaseRec rec;
        EXPECT_GT(db->ReadRecord(QStringLiteral("/x.txt"), rec, false), 0);
        return rec.Vols[vol];
    }
    // The text is obtained by closing the log, so it is reopened at once for later messages and
    // for the close in TearDown.
    QString log() {
        const QString text = QString::fromUtf8(CloseTestRunLog(runLog));
        OpenTestRunLog(runLog);
        return text;
    }
};

TEST_F(DelayedDeletions, TheFirstRunWithoutTheSourceFileRecordsTheAbsenceAndKeepsTheFile) {
    storeSeenOnBothSides();
    // The absence is noted at 45001.5, so the log has to name 45008.5 as the time of deletion.
    now += 1;
    TFileListEntry* e = listLeftGone();
    p.SetExactMirrorDeletions();
    EXPECT_EQ(e->CopyMode, cmNot);
    EXPECT_EQ(e->FirstCopyMode, cmNot);
    EXPECT_TRUE(log().contains("Delaying deletion until " + DateTimeToStr(now + 7) + ": /x.txt"));
    const tDBFileRec left = slot(1);
    // Data without existence means an absence that was observed. LastActionTime then holds the
    // moment from which the delay is counted.
    EXPECT_TRUE(left.ItemFlags & vfHasData);
    EXPECT_FALSE(left.ItemFlags & vfExists);
    EXPECT_DOUBLE_EQ(left.LastActionTime, now);
}

TEST_F(DelayedDeletions, TheFileIsDeletedOnceTheDelayHasPassedSinceTheAbsenceWasSeen) {
    storeSeenOnBothSides();
    now += 1;
    const TDateTime firstSeen = now;
    listLeftGone();
    p.SetExactMirrorDeletions();
    // Asking again must not restart the wait: at 6.99 days the log still names firstSeen + 7, not
    // now + 7.
    for (const double later : {6.0, 6.99}) {
        now = firstSeen + later;
        TFileListEntry* e = listLeftGone();
        p.SetExactMirrorDeletions();
        EXPECT_EQ(e->CopyMode, cmNot) << later;
        EXPECT_TRUE(log().contains("Delaying deletion until " + DateTimeToStr(firstSeen + 7) + ": /x.txt")) << later;
    }
    // Exactly 7 days is already enough. The sum 45008.5 has an exact binary form, so rounding
    // cannot blur the limit.
    now = firstSeen + 7;
    TFileListEntry* e = listLeftGone();
    p.SetExactMirrorDeletions();
    EXPECT_EQ(e->CopyMode, cmDelete);
    EXPECT_FALSE(e->ActionFlags & afOldVersionCleanup);
    EXPECT_DOUBLE_EQ(slot(1).LastActionTime, firstSeen);
}

TEST_F(DelayedDeletions, OlderVersionsAreCleanedAtOnceWhileTheFileWaits) {
    storeSeenOnBothSides();
    now += 1;
    TFileListEntry* e = listLeftGone();
    e->SetAlternates(new QStringList{"x.d20231101-u120000.txt"});
    p.SetExactMirrorDeletions();
    EXPECT_EQ(e->CopyMode, cmDelete);
    // This flag tells the two meanings of cmDelete apart: with it the older versions go, without
    // it x.txt itself does.
    EXPECT_TRUE(e->ActionFlags & afOldVersionCleanup);
    EXPECT_TRUE(log().contains("Deleting only older versions now - delaying deletion until " + DateTimeToStr(now + 7) +
                               ": /x.txt"));
    // The absence is recorded in this case too, so the wait for x.txt starts although the entry
    // already says cmDelete.
    EXPECT_FALSE(slot(1).ItemFlags & vfExists);
}

TEST_F(DelayedDeletions, WithoutARecordNothingIsDeletedAndNothingWritten) {
    TFileListEntry* e = listLeftGone();
    p.SetExactMirrorDeletions();
    EXPECT_EQ(e->CopyMode, cmNot);
    // The pass does not create a record of its own for a file the database has never seen.
    EXPECT_EQ(db->GetFileCount(), 0);
}

TEST_F(DelayedDeletions, ALongerDelayForOlderVersionsHoldsBackTheDeletionToo) {
    p.OVDeletionDelay = 10;
    storeSeenOnBothSides();
    now += 1;
    const TDateTime firstSeen = now;
    struct Step {
        double after;
        TCopyMode mode;
    };
    // The first step, at 0 days, records the absence. At 7 and 9.5 days the file's own delay is
    // over but the 10 days for older versions are not, so both stay.
    for (const Step s : {Step{0, cmNot}, Step{7, cmNot}, Step{9.5, cmNot}, Step{10, cmDelete}}) {
        now = firstSeen + s.after;
        TFileListEntry* e = listLeftGone();
        e->SetAlternates(new QStringList{"x.d20231101-u120000.txt"});
        p.SetExactMirrorDeletions();
        EXPECT_EQ(e->CopyMode, s.mode) << s.after;
        EXPECT_FALSE(e->ActionFlags & afOldVersionCleanup) << s.after;
    }
}

TEST_F(DelayedDeletions, KeptItemsStayKeptThroughThePreview) {
    // The delayed deletion: a one-sided entry that does nothing is no deletion candidate.
    storeSeenOnBothSides();
    now += 1;
    TFileListEntry* delayed = listLeftGone();
    RunPostPasses(p);
    EXPECT_EQ(delayed->CopyMode, cmNot);
    EXPECT_EQ(p.RightFileCountToDelete, 0);

    // A right-only file under DontDeleteFiles.
    TTestPrep q;
    q.LeftToRight = true;
    q.ExactMirrorDeletes = true;
    q.DontDeleteFiles = true;
    q.DontDoubleCheckDeletions = true;
    TFileListEntry* protectedFile = AddFile(q, "", "y.txt", onRight, cmRightToLeft);
    FinishList(q);
    RunPostPasses(q);
    EXPECT_EQ(protectedFile->CopyMode, cmNot);
    EXPECT_EQ(q.RightFileCountToDelete, 0);
}

TEST_F(DelayedDeletions, ARecentlyRunVestrelProfileIsNotOfferedAMirror) {
    const int32_t savedDays = AskForExactMirrorIfVestrelProfileNotExecutedForDays;
    AskForExactMirrorIfVestrelProfileNotExecutedForDays = 5;
    TFakeQuestionHost host;
    host.ChoiceAnswers = {2, 2};
    p.LeftToRight = p.RightToLeft = true;
    // One day ago by the system's clock, not by now, and so well inside the 5 days set above.
    p.LastRun = QDateTimeToDateTime(QDateTime::currentDateTime()) - 1;
    p.DatabaseTimestamp = p.LastRun;
    storeSeenOnBothSides();
    p.CheckIfVestrelOrExactMirror();
    EXPECT_EQ(host.Shown.size(), 1u) << "a database of one file counts as none";
    TTestPrep other;
    AddFile(other, "", "z.txt", onBoth, cmNot);
    // With a second file stored the database counts, and the next call asks nothing: Shown stays
    // at 1.
    ASSERT_GT(db->AddRecord(*other.FileList->at(0), false, false, rtAny), 0);
    p.CheckIfVestrelOrExactMirror();
    EXPECT_EQ(host.Shown.size(), 1u);
    // Now 11 days back, beyond the limit of 5, so the question comes again and uses the second
    // prepared answer.
    p.LastRun -= 10;
    p.CheckIfVestrelOrExactMirror();
    EXPECT_EQ(host.Shown.size(), 2u);
    AskForExactMirrorIfVestrelProfileNotExecutedForDays = savedDays;
}

}  // namespace
