// Running profiles from the overview, in the window and in the background, and the controller's
// run operations the window relies on.
#include "main_window_test_support.h"

#include "app/window/profile_management.h"

#include <QItemSelectionModel>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <thread>

namespace {

using RunsTest = MainWindowFixture;

// Triggers the window's run actions on stored profiles and checks what was recorded instead of
// really syncing. A test that picks rows stores its profiles, rebuilds the overview, then selects
// or checks rows and triggers an action. RunScript both scripts a run (raise, abort, a callback in
// the middle) and records it; host_ supplies the answers to boxes and questions and keeps their
// texts; TFakeScheduler records background starts. Script and answers must be set before the
// trigger, as the action uses them while it runs.
void select(TFSyncMainWindow& W, const QList<QStandardItem*>& Rows) {
    // The Select flag below adds to the selection, so rows of an earlier call would otherwise
    // still be part of the next run.
    W.clbMultiple->selectionModel()->clearSelection();
    for (QStandardItem* row : Rows)
        W.clbMultiple->selectionModel()->select(row->index(), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

TEST_F(RunsTest, SelectedProfilesSkipADisabledOneUnlessItIsTheOnlyOne) {
    store({"A"});
    store({"B", true, false, false, false, true});
    rebuild();
    TFSyncMainWindow& w = window();

    select(w, {rowOf("A"), rowOf("B")});
    w.acRunSelectedProfile->trigger();
    ASSERT_EQ(RunScript().Runs.size(), 1);
    // Refers into the Runs list, which may move its records when another run is added, so it is
    // used only before the next trigger.
    const TRunRecord& a = RunScript().Runs.first();
    EXPECT_EQ(a.Name, QStringLiteral("A"));
    EXPECT_EQ((QList<bool>{a.Scheduled, a.ReallyFromScheduler, a.WithPreview, a.CanRunDisabled}),
              (QList<bool>{false, false, true, false}));
    EXPECT_EQ(a.RunID, 536870913);
    EXPECT_TRUE(host_.Questions.isEmpty());
    EXPECT_TRUE(host_.Boxes.isEmpty()) << host_.Boxes.join(u'|').toStdString();

    // Alone, the disabled profile is asked about; No leaves it unrun.
    host_.BoxAnswer = IDNO;
    select(w, {rowOf("B")});
    w.acRunSelectedProfile->trigger();
    // Still only the run of A from above: the answer No added none.
    EXPECT_EQ(RunScript().Runs.size(), 1);
    EXPECT_TRUE(host_.Boxes.contains(QStringLiteral("B is disabled. Run anyway?"))) << host_.Boxes.join(u'|').toStdString();
    host_.BoxAnswer = IDYES;
    w.acRunSelectedProfile->trigger();
    ASSERT_EQ(RunScript().Runs.size(), 2);
    // The Yes reaches the run as permission to run a disabled profile; for A, which needed no
    // question, the same flag was false.
    EXPECT_TRUE(RunScript().Runs.last().CanRunDisabled);
}

TEST_F(RunsTest, ARunThatRaisesLeavesItsErrorAsReportAndTroublePicture) {
    store({"A"});
    rebuild();
    TFSyncMainWindow& w = window();
    // Scripted by profile name: the run of A raises an error with this text. The action has to
    // catch it, since the test goes on to read the report.
    RunScript().Raises[QStringLiteral("A")] = QStringLiteral("boom");
    select(w, {rowOf("A")});
    w.acRunSelectedProfile->trigger();
    EXPECT_EQ(storedReport(QStringLiteral("A")), QStringLiteral("ERROR: boom"));
    EXPECT_EQ(rowOf("A")->data(StateImageRole).toInt(), 7);
    EXPECT_TRUE(cell(rowOf("A"), 4)->data(HtmlRole).toString().contains(QStringLiteral("ERROR: boom")));
}

// With A, B and C checked and only A aborting, there is one question, put before B. After Yes, B
// and C both run without another one, so Runs holds three records including the aborted A.
TEST_F(RunsTest, AfterAnAbortedRunTheNextCheckedProfileIsAskedAboutWithACountDown) {
    for (const char* name : {"A", "B", "C"}) store({name});
    rebuild();
    TFSyncMainWindow& w = window();
    for (QStandardItem* row : w.ProfileRows()) row->setCheckState(Qt::Checked);
    RunScript().Aborts << QStringLiteral("A");
    host_.QuestionAnswer = TDecisionOutcome::Yes;
    w.acRunCheckedProfiles->trigger();
    ASSERT_EQ(host_.Questions.size(), 1);
    EXPECT_EQ(host_.Questions[0].Msg, QStringLiteral("Run the next selected profile (B)?"));
    EXPECT_EQ(host_.Questions[0].TimeOut, 30);
    EXPECT_TRUE(host_.Questions[0].DefaultYes);
    EXPECT_EQ(RunScript().Runs.size(), 3);

    // No stops the batch before B.
    RunScript() = TRunScript();
    // The new script has no aborts and no runs, so A has to be marked again and the count below
    // starts from zero.
    RunScript().Aborts << QStringLiteral("A");
    host_.QuestionAnswer = TDecisionOutcome::No;
    w.acRunCheckedProfiles->trigger();
    EXPECT_EQ(RunScript().Runs.size(), 1);
}

// Asks for a rebuild from inside the run of A, while the batch still has B to run. The batch works
// on row items, so replacing them halfway would pull them from under it; the request must be kept
// for later instead.
TEST_F(RunsTest, ARebuildAskedForDuringABatchWaitsForItsEnd) {
    for (const char* name : {"A", "B"}) store({name});
    rebuild();
    TFSyncMainWindow& w = window();
    for (QStandardItem* row : w.ProfileRows()) row->setCheckState(Qt::Checked);
    QStandardItem* rowB = rowOf("B");
    bool keptDuringRun = true;
    RunScript().DuringRun = [&](tProfile& P) {
        if (P.Name != QStringLiteral("A")) return;
        // What a page change or the scheduler would ask for while the runs pump messages.
        w.UpdateProfileList(QString(), false, true, LocalNow(), false, false);
        // A rebuild would create new items, so finding the same pointer for B shows that the rows
        // were left alone.
        keptDuringRun = rowOf("B") == rowB;
    };
    w.acRunCheckedAttended->trigger();
    EXPECT_TRUE(keptDuringRun);
    EXPECT_EQ(RunScript().Runs.size(), 2);
    // The request is not lost: the flag and the running timer hold it until the batch is over.
    EXPECT_TRUE(w.TimerUpdateLists);
    EXPECT_TRUE(w.DisplayTimer->isActive());
    w.UpdateProfileList(QString(), false, true, LocalNow(), false, false);
    EXPECT_EQ(w.ProfileNames.size(), 2);
}

TEST_F(RunsTest, BackgroundStartsGoToTheSchedulerWithProgressFromThreeProfiles) {
    for (const char* name : {"A", "B", "C"}) store({name});
    rebuild();
    TFSyncMainWindow& w = window();
    TFakeScheduler scheduler;
    w.SetScheduler(&scheduler);

    struct TCase {
        int Profiles;
        bool Progress;
    };
    for (const TCase c : {TCase{2, false}, TCase{3, true}}) {
        SCOPED_TRACE(c.Profiles);
        host_.ProgressShown.clear();
        scheduler.Starts.clear();
        const QList<QStandardItem*> rows = w.ProfileRows();
        // Checks the first c.Profiles rows and unchecks the rest, so the state of the previous
        // case does not carry over.
        for (int i = 0; i < rows.size(); ++i) rows[i]->setCheckState(i < c.Profiles ? Qt::Checked : Qt::Unchecked);
        w.acRunCheckedInBackground->trigger();
        EXPECT_EQ(scheduler.Starts.size(), c.Profiles);
        // The starts went to the scheduler alone; nothing ran in the window.
        EXPECT_TRUE(RunScript().Runs.isEmpty());
        bool shown = false;
        for (const auto& p : host_.ProgressShown)
            if (p.Caption == QStringLiteral("Starting profiles") && p.Total == 3) shown = true;
        EXPECT_EQ(shown, c.Progress);
    }
    // Compared after both cases, so each lock taken for a batch must have been released again.
    EXPECT_EQ(scheduler.Locks, scheduler.Unlocks);

    // The arguments as the scheduler gets them; only a single profile may warn about the service.
    scheduler.Starts.clear();
    // The starts above already used up IDs, so the expected ID is counted from here: the first
    // start of this batch gets before + 1.
    const int64_t before = main().GUIRunIDCounter;
    select(w, {rowOf("A"), rowOf("B")});
    w.acRunInBackground->trigger();
    ASSERT_EQ(scheduler.Starts.size(), 2);
    const TFakeScheduler::TStart& s = scheduler.Starts.first();
    EXPECT_EQ(s.Name, QStringLiteral("A"));
    EXPECT_TRUE(s.ProfileGiven);
    EXPECT_EQ(s.Index, 0);
    EXPECT_EQ((QList<bool>{s.ManualStart, s.ForceCommandLine, s.CanWarn, s.MayUseThreads, s.UserEnvVars,
                           s.MightBeRealtime}),
              (QList<bool>{true, false, false, true, false, false}));
    EXPECT_EQ(s.RunID, int(before + 1));
    // The second start carries 7, not 1, so Index is not a plain running count of the batch.
    EXPECT_EQ(scheduler.Starts[1].Index, 7);
    EXPECT_EQ(rowOf("A")->data(StateImageRole).toInt(), 1);
    select(w, {rowOf("C")});
    w.acRunInBackground->trigger();
    EXPECT_TRUE(scheduler.Starts.last().CanWarn);

    // A refused start keeps the row as it was and says so.
    scheduler.Refuse = true;
    select(w, {rowOf("B")});
    const int picture = rowOf("B")->data(StateImageRole).toInt();
    w.acRunInBackground->trigger();
    EXPECT_EQ(rowOf("B")->data(StateImageRole).toInt(), picture);
    EXPECT_TRUE(host_.Boxes.contains(QStringLiteral("Not started - please try again after a short while")));
    // The scheduler is a local of this test while the window belongs to the fixture and outlives
    // it, so it must be detached before it goes out of scope.
    w.SetScheduler(nullptr);
}

TEST_F(RunsTest, ControllerVerifiesStartsOnRunThreadsAndStopsTheRunningProfile) {
    store({"P"});
    TFSyncMainWindow& w = window();
    TFakeScheduler scheduler;
    w.SetScheduler(&scheduler);
    TFSyncMain& m = main();

    // Verifying only lists and compares: no Run. The run takes the profile the editor holds.
    w.Profiles->ShowCurrentProfile(QStringLiteral("P"));
    m.CurrentProfileName = QStringLiteral("P");
    bool skip = false;
    // Differs from the later RunIt call only in the second argument: true verifies, false runs.
    m.RunIt(false, true, false, false, true, skip, false);
    EXPECT_TRUE(RunScript().Runs.isEmpty());
    EXPECT_EQ(RunScript().VerifyUnattended, QList<bool>{false});

    // While Run runs, the scheduler knows the profile and a stop request reaches it.
    EXPECT_FALSE(m.StopRunningProfile());
    bool stopped = false;
    int fullAbort = 0;
    bool lockedDuringRun = false;
    // Called in the middle of RunIt, the only time the profile counts as running. The results are
    // copied into locals so that they can be checked once RunIt has returned.
    RunScript().DuringRun = [&](tProfile& P) {
        lockedDuringRun = !w.clbMultiple->isEnabled() && !w.ElToolbar1->isEnabled();
        EXPECT_EQ(scheduler.Current, &P);
        stopped = m.StopRunningProfile();
        fullAbort = P.FullAbort;
    };
    m.RunIt(false, false, false, false, true, skip, false);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(fullAbort, 1);
    // The overview and tool bar are locked for the run and free again afterwards.
    EXPECT_TRUE(lockedDuringRun);
    EXPECT_TRUE(w.clbMultiple->isEnabled());
    EXPECT_TRUE(w.ElToolbar1->isEnabled());
    EXPECT_EQ(scheduler.Current, nullptr);

    // From another thread the profile goes to a run thread.
    QList<std::tuple<QString, bool, int>> threadStarts;
    // Takes the place of the real thread start and only records it. Its true is taken as a
    // successful start, which RunProfileByName passes on as its result.
    m.StartProfileInThreadHook = [&](const QString& Name, bool Manual, int ID) {
        threadStarts.append({Name, Manual, ID});
        return true;
    };
    const int64_t before = m.GUIRunIDCounter;
    bool result = false;
    std::thread worker([&] { result = m.RunProfileByName(QStringLiteral("P")); });
    // Waiting here makes result and threadStarts readable without a lock. It also blocks this
    // thread without handling events, so RunProfileByName must finish without help from it.
    worker.join();
    EXPECT_TRUE(result);
    ASSERT_EQ(threadStarts.size(), 1);
    EXPECT_EQ(threadStarts[0], std::make_tuple(QStringLiteral("P"), true, int(before + 1)));
    // The one run is that of RunIt above; the call from the worker added none.
    EXPECT_EQ(RunScript().Runs.size(), 1);
    w.SetScheduler(nullptr);
}

TEST_F(RunsTest, IntegrityReminderAsksOnceAndNoEndsIt) {
    window();
    struct TCase {
        double Stored;
        bool Synthetic, AutoResume;
        bool Asked;
        bool MentionsSynthetic;
    };
    // Stored holds either a small acknowledgement code or the time of the last reminder in days.
    // LocalNow() - 0.5 is therefore twelve hours ago.
    const TCase cases[] = {
        {1, true, true, true, false},   // synthetic acknowledged: only the auto-resume text
        {0, true, true, true, true},    // both texts
        {3, true, true, false, false},  // both acknowledged
        {LocalNow() - 0.5, false, false, false, false},  // reminded less than a day ago
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Stored);
        host_.Boxes.clear();
        host_.BoxAnswer = IDNO;
        // Set afresh for each case, because all cases share one window and a No in the case before
        // has already changed the stored status.
        main().lastsyntheticwarning = c.Stored;
        main().HandleSyntheticWarning(c.Synthetic, c.AutoResume);
        ASSERT_EQ(host_.Boxes.size(), c.Asked ? 1 : 0);
        // Without a box there is no text to read, and Boxes[0] below would be out of range.
        if (!c.Asked) continue;
        EXPECT_TRUE(host_.Boxes[0].startsWith(QStringLiteral("WARNING: Your backups may need an integrity check.")));
        EXPECT_EQ(host_.Boxes[0].contains(QStringLiteral("In addition")), c.MentionsSynthetic);
        // No stores 3, the value the third case starts from and for which nothing is asked, so the
        // reminder does not come back.
        EXPECT_EQ(ReadSetting(QStringLiteral("SyntheticStatus"), QStringLiteral("Main")), QStringLiteral("3"));
    }
}

}  // namespace
