// Entries from real-time monitoring data: the queue of a monitor turned into entries without
// listing both sides, the limits that ask for a full run instead, the configured delay and the
// choice of the batch, temporary files, deletions and renames; and the monitor's queue itself.
#include "prep_test_support.h"
#include "walk_test_support.h"

#include "foundation/date_time.h"
#include "foundation/settings_store.h"
#include "prep/change_queue.h"
#include "test_settings.h"

namespace realtime_entries_test {

namespace {

// TDateTime counts in days, and a day has 86400 seconds.
constexpr TDateTime kSecond = 1.0 / 86400.0;

// The clock of the real-time processing: it moves only when the processing pauses.
TDateTime gNow = 0;
// Total of the pauses requested since the last reset, which lets a test check a wait without
// really waiting.
int64_t gSleptMs = 0;
TDateTime fakeNow() { return gNow; }
// A day has 86400000 milliseconds. The clock has to advance by the pause, or code that waits for a
// certain time would never see it arrive.
void fakeSleep(int ms) {
    gSleptMs += ms;
    gNow += ms / 86400000.0;
}

// Every time falls on the same fixed day, so the gaps in the test tables do not depend on when the
// tests run.
TDateTime at(int hour, int minute, int second, int msec) {
    TDateTime t = 0;
    EXPECT_TRUE(TryEncodeDateTime(2026, 1, 5, hour, minute, second, msec, t));
    return t;
}

class RealTimeEntries : public WalkFixture {
protected:
    void SetUp() override {
        WalkFixture::SetUp();
        openRunLog();
        // The faked clock starts at the real local time because queued times are compared with the
        // times of real files.
        gNow = LocalNow();
        gSleptMs = 0;
        SetRealTimeClock(fakeNow, fakeSleep);
        p.Name = "RT";
        p.ScanLeft = p.ScanRight = true;
        p.RealtimeDelaySeconds = 0;
        p.TheMonitorThread = &monitor;
    }
    void TearDown() override {
        SetRealTimeClock(nullptr, nullptr);
        // The monitor belongs to this derived fixture and is destroyed before the inherited
        // members, so the profile must not keep pointing at it.
        p.TheMonitorThread = nullptr;
        WalkFixture::TearDown();
    }
    // A change of a left (or right) item, secondsAgo before the clock's time.
    void change(uint32_t action, const QString& name, double secondsAgo = 60, bool isRight = false) {
        // The age becomes a clock time at the moment of the call, so the clock has to be set
        // before changes are queued.
        monitor.AddToQueue(name, int32_t(action), isRight, gNow - secondsAgo * kSecond, kNoRealTimeTrigger);
    }
    // False asks the caller for a full run. True covers everything else, including a run that left
    // the queue untouched because its changes are too young.
    bool process() { return p.CreateFileListFromMonitorData(p.ThisLeftPath, p.ThisRightPath, p.LeftAW, p.RightAW); }
    // Reading the log closes it, so a test that wants the text of a further run has to open it
    // again first.
    QString logText() { return QString::fromUtf8(closeRunLog()); }

    TCheckNetworkThread monitor;
};

// Seven changes exceed both 6 and 5, yet only the limit of 6 leads to a full run; a limit of 5 is
// disregarded just as 0 is.
TEST_F(RealTimeEntries, TooManyChangesAskForAFullRunOnlyAboveALimitOfSixOrMore) {
    struct TCase {
        int32_t Limit;
        bool FullRun;
    };
    for (const TCase c : {TCase{6, true}, TCase{5, false}, TCase{0, false}}) {
        p.DisposeOfFileList();
        for (int k = 0; k < 7; ++k) {
            file(QStringLiteral("left/f%1.txt").arg(k));
            change(1, QStringLiteral("f%1.txt").arg(k));
        }
        p.FullRunBasedOnItemCount = c.Limit;
        if (!RunLog.IsOpen()) openRunLog();
        EXPECT_EQ(process(), !c.FullRun) << c.Limit;
        const QString log = logText();
        // The queue is emptied in both outcomes: a full run covers these changes as well, so
        // keeping them would only process them twice.
        EXPECT_EQ(monitor.GetNumberOfChanges(), 0) << c.Limit;
        EXPECT_EQ(log.contains("There are 7 real-time events (over 6), so we are performing a full sync instead of "
                               "processing these individually."),
                  c.FullRun)
            << c.Limit << log.toStdString();
        EXPECT_EQ(p.FileList->size(), c.FullRun ? 0 : 7) << c.Limit;
    }
}

TEST_F(RealTimeEntries, ChangesYoungerThanTheDelayWaitOrAreLeftForLater) {
    file("left/a.txt");
    p.RealtimeDelaySeconds = 30;

    // Five seconds old: nothing is done yet, the queue stays as it is.
    change(1, "a.txt", 5);
    EXPECT_TRUE(process());
    EXPECT_EQ(monitor.GetNumberOfChanges(), 1);
    EXPECT_TRUE(p.FileList->isEmpty());
    EXPECT_EQ(gSleptMs, 0);
    EXPECT_TRUE(logText().contains("Not processing yet due to the configured real-time delay of 30 seconds."));

    // Twenty-five seconds old: the run waits until it is 31 seconds old, then takes it.
    monitor.DeleteChangesUpTo(1);
    change(1, "a.txt", 25);
    EXPECT_TRUE(process());
    // Going from 25 to 31 seconds takes a pause of about 6000 ms; the range leaves room for
    // rounding and for pausing in steps.
    EXPECT_GE(gSleptMs, 5900);
    EXPECT_LE(gSleptMs, 7000);
    EXPECT_EQ(mode("/a.txt"), cmLeftToRight);
    EXPECT_EQ(monitor.GetNumberOfChanges(), 0);
}

TEST_F(RealTimeEntries, TheBatchEndsBeforeABurstOfChangesThatIsStillGoingOn) {
    struct TCase {
        const char* Label;
        int32_t Delay;
        TDateTime Clock;
        QList<TDateTime> Times;
        // How many changes are taken from the front of the queue; the others stay queued.
        int Batch;
    };
    const TCase cases[] = {
        // The run waits for the delay; no half-second gap splits the three.
        {"close together", 1, at(10, 0, 0, 400), {at(10, 0, 0, 0), at(10, 0, 0, 300), at(10, 0, 0, 600)}, 3},
        // A burst of changes 0.2 s apart reaching past the delay waits as a whole.
        {"burst", 1, at(10, 0, 3, 0),
         {at(10, 0, 0, 0), at(10, 0, 1, 700), at(10, 0, 1, 900), at(10, 0, 2, 100)}, 1},
        // Every change is older than twice the delay: all are taken.
        {"old", 1, at(10, 0, 30, 0), {at(10, 0, 0, 0), at(10, 0, 0, 200), at(10, 0, 0, 400)}, 3},
    };
    for (const TCase& c : cases) {
        p.DisposeOfFileList();
        // The burst case leaves three changes behind, which would otherwise count towards the next
        // case.
        monitor.DeleteChangesUpTo(monitor.GetNumberOfChanges());
        p.RealtimeDelaySeconds = c.Delay;
        gNow = c.Clock;
        gSleptMs = 0;
        for (int k = 0; k < c.Times.size(); ++k) {
            file(QStringLiteral("left/b%1.txt").arg(k));
            // No trigger time is queued here, so the one checked below can come only from the run
            // itself.
            monitor.AddToQueue(QStringLiteral("b%1.txt").arg(k), 1, false, c.Times[k], kNoRealTimeTrigger);
        }
        EXPECT_TRUE(process()) << c.Label;
        EXPECT_EQ(p.FileList->size(), c.Batch) << c.Label;
        EXPECT_EQ(monitor.GetNumberOfChanges(), c.Times.size() - c.Batch) << c.Label;
        if (c.Batch < c.Times.size()) {
            // The rest starts another run soon.
            EXPECT_NEAR(monitor.GetTriggerWhen(), gNow + 10 * kSecond, 0.1 * kSecond) << c.Label;
        }
    }
}

// This is what a program leaves behind when it moves the old file aside and saves a new one under
// the same name. Actions 4 and 5 form a pair, old name then new name. Taken literally, the pair
// would rename the right side's report.docx to A1B2C3D4, so it is dropped and the later action 1
// is handled as a plain copy.
TEST_F(RealTimeEntries, ARenameToATemporaryNameIsDroppedAndTheFileSavedAgainIsAdded) {
    p.RealTimeRenames = true;
    p.RealTimeIgnoreTempFiles = true;
    file("left/report.docx", "new content");
    file("left/A1B2C3D4", "old content");
    // The fixed old time makes the left file the newer one.
    file("right/report.docx", "older content", 1500000000);
    change(4, "report.docx", 60);
    change(5, "A1B2C3D4", 60);
    change(1, "report.docx", 59);
    EXPECT_TRUE(process());
    EXPECT_EQ(paths(), QStringList{"/report.docx"});
    EXPECT_EQ(mode("/report.docx"), cmLeftToRight);
    EXPECT_EQ(monitor.GetNumberOfChanges(), 0);
    const QString log = logText();
    EXPECT_TRUE(log.contains("Ignoring temp file: A1B2C3D4 (as rename from report.docx)")) << log.toStdString();
}

// Ignoring temporary files is off, so the name alone does not condemn the rename; the removal of
// a.part2 later in the same batch does. The old name exists on the left again and is copied
// although no action 1 was queued for it. The asterisk in the log line marks this case.
TEST_F(RealTimeEntries, ARenameWhoseNewNameIsRemovedLaterLeavesTheOldNameAsAdded) {
    p.RealTimeRenames = true;
    p.RealTimeIgnoreTempFiles = false;
    file("left/a.txt", "saved again");
    change(4, "a.txt", 60);
    change(5, "a.part2", 60);
    change(2, "a.part2", 59);
    EXPECT_TRUE(process());
    EXPECT_EQ(paths(), QStringList{"/a.txt"});
    EXPECT_EQ(mode("/a.txt"), cmLeftToRight);
    EXPECT_EQ(monitor.GetNumberOfChanges(), 0);
    const QString log = logText();
    EXPECT_TRUE(log.contains("Ignoring temp file*: a.part2 (as rename from a.txt)")) << log.toStdString();
}

// The entry is listed under the old name, which exists only on the right, since that is the file
// to be renamed.
TEST_F(RealTimeEntries, ARealRenameBecomesARenameOfTheOtherSidesFile) {
    p.RealTimeRenames = true;
    file("left/new name.txt", "content");
    file("right/old name.txt", "content");
    change(4, "old name.txt", 60);
    change(5, "new name.txt", 60);
    EXPECT_TRUE(process());
    ASSERT_EQ(paths(), QStringList{"/old name.txt"});
    const TFileListEntry* e = entry("/old name.txt");
    EXPECT_EQ(e->CopyMode, cmRename);
    // For a rename, the conflict reason field carries the new name.
    EXPECT_EQ(e->GetConflictReason(), QStringLiteral("new name.txt"));
    EXPECT_TRUE(e->GetFlag5());
    EXPECT_TRUE(e->GetRightExists());
    EXPECT_FALSE(e->GetLeftExists());
    EXPECT_EQ(monitor.GetNumberOfChanges(), 0);
}

// The safety delay is in minutes: the removal is one minute old and the delay ten, so nine remain.
// The record is queued again with its original time, so the delay keeps counting from the removal
// and does not start over with each run.
TEST_F(RealTimeEntries, ARemovalInsideTheSafetyDelayIsQueuedAgainWithoutAnEntry) {
    p.RealTimeDeletions = true;
    p.RealTimeDeletionsSafetyDelay = 10;
    file("right/gone.txt");
    change(2, "gone.txt", 60);
    // Read before the run, because the run consumes this record and queues a new one.
    const TDateTime changed = monitor.GetChangedItem(0)->when;
    EXPECT_TRUE(process());
    EXPECT_TRUE(p.FileList->isEmpty());
    ASSERT_EQ(monitor.GetNumberOfChanges(), 1);
    const PNotifyRec again = monitor.GetChangedItem(0);
    EXPECT_EQ(again->Action, 2u);
    EXPECT_EQ(again->FileName, QStringLiteral("gone.txt"));
    EXPECT_EQ(again->when, changed);
    // A day has 1440 minutes, so the trigger falls exactly ten minutes after the removal.
    EXPECT_NEAR(monitor.GetTriggerWhen(), changed + 10.0 / 1440.0, 0.001 * kSecond);
    EXPECT_TRUE(logText().contains("Delaying deletion until "));
}

// The twin is the right file that is still there. Written 30 seconds after the removal, it counts
// as newer: it is copied back if right to left is allowed and otherwise left alone. Only a twin
// older than the removal is deleted.
TEST_F(RealTimeEntries, ARemovalWhoseTwinIsNewerIsCopiedBackInstead) {
    struct TCase {
        const char* Label;
        int64_t TwinSeconds;  // the twin's time relative to the removal
        bool RightToLeft;
        TCopyMode Expected;
    };
    const TCase cases[] = {
        {"twin newer", 30, true, cmRightToLeft},
        {"twin newer, one way", 30, false, cmNot},
        {"twin older", -3600, true, cmDelete},
    };
    p.RealTimeDeletions = true;
    for (const TCase& c : cases) {
        p.DisposeOfFileList();
        p.RightToLeft = c.RightToLeft;
        // The index of the case gives each one its own file name, so right files of earlier cases
        // do not interfere.
        const QString name = QStringLiteral("t%1.txt").arg(int(&c - cases));
        change(2, name, 60);
        // File times come from the real clock and the removal time from the faked one. Both
        // started together, and the 30-second margin outweighs the time the test takes.
        const int64_t removedAt = QDateTime::currentSecsSinceEpoch() - 60;
        file("right/" + name, "twin", removedAt + c.TwinSeconds);
        if (!RunLog.IsOpen()) openRunLog();
        EXPECT_TRUE(process()) << c.Label;
        const QString log = logText();
        EXPECT_EQ(mode("/" + name), c.Expected) << c.Label << log.toStdString();
        EXPECT_EQ(log.contains("Right file is newer, not deleting"), c.Expected != cmDelete) << c.Label;
        EXPECT_TRUE(log.contains("Examining delete action, timestamps L/R: ")) << c.Label;
    }
}

// Without the check for duplicates the list would hold m.txt twice and copy it twice.
TEST_F(RealTimeEntries, ASecondModificationOfOneFileInTheBatchIsADuplicate) {
    file("left/m.txt");
    change(3, "m.txt", 60);
    change(3, "m.txt", 59);
    EXPECT_TRUE(process());
    EXPECT_EQ(paths(), QStringList{"/m.txt"});
    const QString log = logText();
    EXPECT_TRUE(log.contains("Ignoring duplicate action:" + left + "/m.txt")) << log.toStdString();
    EXPECT_TRUE(log.contains("To perform: cmLeftToRight /m.txt")) << log.toStdString();
}

// Each record is passed over for a different reason. The list is empty either way, so only the log
// tells the reasons apart.
TEST_F(RealTimeEntries, TemporaryAndVanishedFilesAreLeftAlone) {
    file("left/~draft.docx");
    file("left/.hidden.txt");
    change(1, "~draft.docx", 60);
    change(3, ".hidden.txt", 60);
    change(1, "never-there.txt", 60);
    // RealTimeDeletions is not switched on in this test, so the removal leads to a log line and no
    // entry.
    change(2, "removed.txt", 60);
    EXPECT_TRUE(process());
    EXPECT_TRUE(p.FileList->isEmpty());
    const QString log = logText();
    EXPECT_TRUE(log.contains("Ignoring temp file: " + left + "/~draft.docx")) << log.toStdString();
    EXPECT_TRUE(log.contains("Ignoring (filtered): " + left + "/.hidden.txt")) << log.toStdString();
    EXPECT_TRUE(log.contains("Source file no longer exists, so it is ignored: " + left + "/never-there.txt"));
    EXPECT_TRUE(log.contains("Source file no longer exists but real-time deletions are disabled: " + left +
                             "/removed.txt"));
}

// A terminated monitor raises an exception instead of returning false, since false would ask for a
// full run. UnrecoverableError is what marks the failure as not worth retrying.
TEST_F(RealTimeEntries, AMonitorThatIsGoneEndsTheRunWithoutRetry) {
    change(1, "a.txt", 60);
    monitor.Terminate();
    try {
        process();
        FAIL() << "no exception";
    } catch (const EPrepException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("real-time data gone"));
    }
    EXPECT_TRUE(p.UnrecoverableError);
}

// The queue as the run uses it.
TEST(ChangeQueue, RecordsAreReadByIndexAndConsumedFromTheFront) {
    TCheckNetworkThread q;
    EXPECT_EQ(q.GetTriggerWhen(), kNoRealTimeTrigger);
    q.AddToQueue("a", 1, false, 100.0, 200.0);
    q.AddToQueue("b", 2, true, 101.0, 300.0);
    q.AddToQueue("c", 3, false, 102.0, 150.0);
    EXPECT_EQ(q.GetNumberOfChanges(), 3);
    EXPECT_EQ(q.GetTriggerWhen(), 150.0);  // only ever lowered
    EXPECT_EQ(q.GetChangedItem(1)->FileName, QStringLiteral("b"));
    EXPECT_TRUE(q.GetChangedItem(1)->isRight);
    // Three records have the indexes 0 to 2; an index outside them throws instead of returning an
    // empty record.
    EXPECT_THROW(q.GetChangedItem(3), Exception);
    EXPECT_THROW(q.GetChangedItem(-1), Exception);
    // The argument is a count from the front, not an index: 2 removes a and b, and c moves to
    // index 0.
    q.DeleteChangesUpTo(2);
    ASSERT_EQ(q.GetNumberOfChanges(), 1);
    EXPECT_EQ(q.GetChangedItem(0)->FileName, QStringLiteral("c"));
    // A count beyond the end simply empties the queue.
    q.DeleteChangesUpTo(10);
    EXPECT_EQ(q.GetNumberOfChanges(), 0);

    // Each ignore action gets its own nonzero number, by which its expiry time can be set later.
    const int32_t first = q.AddIgnoreAction(4, "/x/old", false);
    const int32_t second = q.AddIgnoreAction(3, "/x/new", true);
    EXPECT_NE(first, 0);
    EXPECT_NE(first, second);
    q.SetValidThruForIgnoreAction(second, 500.0);
    EXPECT_EQ(q.IgnoreActions().at(1).ValidThru, 500.0);
    q.ClearIgnores();
    EXPECT_TRUE(q.IgnoreActions().isEmpty());

    EXPECT_TRUE(MonitorValid(&q, "T"));
    q.EnterUsedBy();
    q.LeaveUsedBy();
    q.Terminate();
    EXPECT_FALSE(MonitorValid(&q, "T"));
    EXPECT_FALSE(MonitorValid(nullptr, "T"));
    // After Terminate no new use may begin, while the earlier EnterUsedBy had already been paired
    // with its LeaveUsedBy.
    EXPECT_THROW(q.EnterUsedBy(), Exception);
}

// The run as the preparation sequence starts it from the scheduler.
class RealTimeSequence : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tree.Dir.isValid());
        ini = UseTestSettings(tree.Dir);
        p.Name = "RTSeq";
        // BuildFileList works out the real paths itself, so only the stored ones are set, and they
        // must name existing folders.
        p.StoredLeftPath = tree.Folder("L");
        p.StoredRightPath = tree.Folder("R");
        p.LeftToRight = true;
        p.RightToLeft = true;
        p.Subfolders = true;
        p.RunningUnattended = true;
        p.MonitorChanges = true;
        p.ReallyRunningScheduled = true;
        p.RealtimeDelaySeconds = 0;
        p.TheMonitorThread = &monitor;
        gNow = LocalNow();
        SetRealTimeClock(fakeNow, fakeSleep);
        OpenTestRunLog(tree.Path("run.log"));
    }
    void TearDown() override {
        // Tests that check the log have already closed it, so closing it a second time has to be
        // harmless.
        CloseTestRunLog(tree.Path("run.log"));
        SetRealTimeClock(nullptr, nullptr);
        p.TheMonitorThread = nullptr;
        DropTestSettings();
    }
    bool build() { return p.BuildFileList(true, false, false, 0, true, true); }

    TTestTree tree;
    std::shared_ptr<TZQMemIniFile> ini;
    TCheckNetworkThread monitor;
    // Declared after the monitor and therefore destroyed before it.
    TTestPrep p;
};

TEST_F(RealTimeSequence, AQueuedLeftFileIsTheOnlyItemLookedUp) {
    tree.File("L/new.txt", "new");
    // This file is missing on the right as well, so listing both sides would add it; a single
    // entry proves that only the queue was used.
    tree.File("L/unchanged.txt", "old");
    monitor.AddToQueue("new.txt", 1, false, gNow - 60 * kSecond, kNoRealTimeTrigger);
    EXPECT_TRUE(build()) << p.LastRunReport.toStdString();
    ASSERT_EQ(p.FileList->size(), 1);
    EXPECT_EQ(p.FileList->at(0)->GetName(), QStringLiteral("new.txt"));
    EXPECT_EQ(p.FileList->at(0)->CopyMode, cmLeftToRight);
    EXPECT_TRUE(p.UsingRealTimeInfo);
    EXPECT_EQ(monitor.GetNumberOfChanges(), 0);
    // The run registers its use of the monitor and has to release it again by the end.
    EXPECT_EQ(monitor.UsedBy(), 0);
    const QString log = QString::fromUtf8(CloseTestRunLog(tree.Path("run.log")));
    EXPECT_TRUE(log.contains("Successfully processed real-time data.")) << log.toStdString();
    EXPECT_TRUE(log.contains("This run is based on real-time folder monitoring information.")) << log.toStdString();
}

TEST_F(RealTimeSequence, TooManyChangesListBothSidesInstead) {
    tree.File("L/a.txt");
    tree.File("L/b.txt");
    p.FullRunBasedOnItemCount = 6;
    // The limit counts records, not files: seven changes of a.txt alone exceed 6. The two entries
    // then show that the folders were really listed.
    for (int k = 0; k < 7; ++k) monitor.AddToQueue("a.txt", 3, false, gNow - 60 * kSecond, kNoRealTimeTrigger);
    EXPECT_TRUE(build()) << p.LastRunReport.toStdString();
    EXPECT_EQ(p.FileList->size(), 2);
    EXPECT_FALSE(p.UsingRealTimeInfo);
    EXPECT_EQ(monitor.GetNumberOfChanges(), 0);
    const QString log = QString::fromUtf8(CloseTestRunLog(tree.Path("run.log")));
    EXPECT_TRUE(log.contains("Real-time data not processed, performing a full sync instead.")) << log.toStdString();
}

// The request is cleared once the full listing has been made, so the next run can go back to the
// queue.
TEST_F(RealTimeSequence, AMonitorAskingForACompleteRunIsIgnoredOnce) {
    tree.File("L/a.txt");
    tree.File("L/b.txt");
    monitor.NeedCompleteRunFlagForProfile = true;
    monitor.AddToQueue("a.txt", 1, false, gNow - 60 * kSecond, kNoRealTimeTrigger);
    EXPECT_TRUE(build()) << p.LastRunReport.toStdString();
    EXPECT_EQ(p.FileList->size(), 2);
    EXPECT_FALSE(monitor.NeedCompleteRunFlagForProfile);
    // The queue is the next run's.
    EXPECT_EQ(monitor.GetNumberOfChanges(), 1);
}

// Both changes lie in d, so the second one is skipped as a duplicate of that folder. The absence
// of z.txt shows that the listing stayed inside d.
TEST_F(RealTimeSequence, InFolderModeAChangedFileHasItsFolderListedOnce) {
    tree.File("L/d/x.txt");
    tree.File("L/d/y.txt");
    tree.File("L/e/z.txt");
    p.RealtimeFolderMode = true;
    monitor.AddToQueue("d/x.txt", 3, false, gNow - 60 * kSecond, kNoRealTimeTrigger);
    monitor.AddToQueue("d/y.txt", 3, false, gNow - 60 * kSecond, kNoRealTimeTrigger);
    EXPECT_TRUE(build()) << p.LastRunReport.toStdString();
    QStringList names;
    for (const TFileListEntry* e : *p.FileList) names << e->GetRelativePath(true);
    EXPECT_TRUE(names.contains("/d/x.txt")) << names.join(',').toStdString();
    EXPECT_TRUE(names.contains("/d/y.txt")) << names.join(',').toStdString();
    EXPECT_FALSE(names.contains("/e/z.txt")) << names.join(',').toStdString();
    EXPECT_EQ(monitor.GetNumberOfChanges(), 0);
    const QString log = QString::fromUtf8(CloseTestRunLog(tree.Path("run.log")));
    EXPECT_TRUE(log.contains(" Duplicate skipped: d")) << log.toStdString();
}

}  // namespace

}  // namespace realtime_entries_test
