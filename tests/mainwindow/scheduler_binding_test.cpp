// The window's runs against the scheduler engine itself, bound through TMainSchedulerBinding.
#include "main_window_test_support.h"

#include "app/window/main_scheduler_binding.h"
#include "scheduler/scheduler_engine.h"

#include <QItemSelectionModel>
#include <QTreeView>

namespace {

// Answers the engine's calls with nothing, and CreateNewProfile with null, so what the test sees
// of a start comes from the engine's own list and from TJobsSeen.
class TQuietHost : public ISchedulerHost {
public:
    void NotifySchedulerStateUTF8(bool, TSchedulerActions, const QByteArray&, const QByteArray&) override {}
    void NotifyParallelProgress(TMultiComRecord&, int64_t) override {}
    void NotifySchedulerSensitiveState(bool) override {}
    void LogProfileList() override {}
    tSyncProfileRun* CreateNewProfile() override { return nullptr; }
    void UpdateProfileList(TDateTime, bool, bool) override {}
    void ResendStatusInfo() override {}
    void StartMultiComServer(bool) override {}
};

class TJobsSeen : public ISchedulerJobs {
public:
    // Pairs of profile name and curschedidx in call order; the index is what ties a job to its
    // entry in SchedProfiles.
    QList<QPair<QString, int>> Started;
    QStringList Cancelled;
    // Launches nothing: the call is noted and reported as accepted.
    bool AddProcessW(const QString& Name, tSyncProfileBase*, int curschedidx, bool, bool, bool, bool, bool, bool,
                     int) override {
        Started.append({Name, curschedidx});
        return true;
    }
    // Only ever grows, since nothing takes an entry out of Started, not even a cancel: after two
    // starts it is 2.
    int RunningCount() override { return int(Started.size()); }
    void CheckRunningProcesses() override {}
    bool CheckIfRunning(const QString&) override { return false; }
    void CancelParallelProfileW(const QString& Name) override { Cancelled << Name; }
};

using SchedulerBindingTest = MainWindowFixture;

TEST_F(SchedulerBindingTest, BackgroundRunsEnterTheEnginesListAndReachItsJobs) {
    store({"A"});
    rebuild(QStringLiteral("A"));
    TFSyncMainWindow& w = window();
    TQuietHost host;
    TJobsSeen jobs;
    // The order of these locals matters: each one is handed to those after it and is destroyed
    // after them.
    TdmScheduler engine(host, nullptr, &jobs);
    TMainSchedulerBinding binding(engine, &jobs);
    w.SetScheduler(&binding);

    EXPECT_FALSE(binding.SchedulerRunning());
    w.acRunInBackground->trigger();
    ASSERT_EQ(jobs.Started.size(), 1);
    // The profile was not scheduled: it stands in the engine's list now, marked as running.
    const int index = engine.FindSchedProfileW(QStringLiteral("A"));
    // Has to stop the test on failure, because a negative index cast to size_t below would point
    // far outside the array.
    ASSERT_GE(index, 0);
    EXPECT_EQ(jobs.Started[0], qMakePair(QStringLiteral("A"), index));
    EXPECT_EQ(engine.SchedProfiles[size_t(index)].schFlags & 1, 1);
    // The locker's count goes along with the array's size: one entry, so 1 on both sides.
    EXPECT_EQ(engine.SchedLocker.Count(), int32_t(engine.SchedProfiles.size()));

    // A second start finds it there.
    w.acRunInBackground->trigger();
    ASSERT_EQ(jobs.Started.size(), 2);
    EXPECT_EQ(jobs.Started[1].second, index);
    EXPECT_EQ(engine.SchedProfiles.size(), size_t(1));

    w.acStopProfile->trigger();
    EXPECT_EQ(jobs.Cancelled, QStringList{QStringLiteral("A")});

    // A profile run through RunIt is the engine's running profile for the time of its Run.
    bool marked = false;
    // Compares addresses while the run is still going on; by the time RunProfileByName returns,
    // the engine's pointer is null again.
    RunScript().DuringRun = [&](tProfile& P) { marked = engine.CurrentlyRunningProfile == &P; };
    EXPECT_TRUE(main().RunProfileByName(QStringLiteral("A")));
    EXPECT_TRUE(marked);
    EXPECT_EQ(engine.CurrentlyRunningProfile, nullptr);
    // The binding, engine and jobs are locals of this test, so the window lets go of them before
    // they are destroyed.
    w.SetScheduler(nullptr);
}

}  // namespace
