// The pass with job starting and monitors (scripted fakes): a profile handed to job starting, a
// start refused for capacity or failed for a monitor's request, a monitored profile that waits for
// its monitor, failures of the pass, and the real-time status log's pacing.
#include "scheduler_test_support.h"

#include "foundation/settings_store.h"
#include "profile/app_state.h"
#include "profile/profile_storage.h"

#include <QDir>
#include <cmath>
#include <future>
#include <thread>

namespace {

// One recorded call of AddProcessW. The profile is kept as a yes or no, so the record does not
// depend on how long the profile object lives.
struct TJobStart {
    QString Name;
    bool HadProfile;
    int SchedIndex;
    bool ManualStart, ForceCommandLine, CanWarn, MayUseThreads, UserEnvVars, MightBeRealtime;
    int UseRunID;
};

// Job starting by script: calls are recorded and answered from the fields a test sets, and no
// process is started. Running stays as set, so a recorded start does not use up capacity.
class TScriptedJobs : public ISchedulerJobs {
public:
    std::vector<TJobStart> Starts;
    bool StartResult = true;
    int Running = 0;
    bool StillRunning = false;
    int Checks = 0;

    bool AddProcessW(const QString& Name, tSyncProfileBase* Profile, int curschedidx, bool ManualStart,
                     bool ForceCommandLine, bool CanWarn, bool MayUseThreads, bool UserEnvVars, bool MightBeRealtime,
                     int UseRunID) override {
        Starts.push_back({Name, Profile != nullptr, curschedidx, ManualStart, ForceCommandLine, CanWarn, MayUseThreads,
                          UserEnvVars, MightBeRealtime, UseRunID});
        return StartResult;
    }
    int RunningCount() override { return Running; }
    void CheckRunningProcesses() override { ++Checks; }
    bool CheckIfRunning(const QString&) override { return StillRunning; }
    void CancelParallelProfileW(const QString&) override {}
};

class TScriptedMonitor : public ISchedulerMonitor {
public:
    bool Queued = false;
    // With 1 the scheduler shows the entry as waiting for availability, with 2 as monitoring
    // folders.
    int Action = 1;
    int Wakes = 0;
    bool HasQueuedChanges() override { return Queued; }
    int CurrentAction() override { return Action; }
    void StartMonitoring() override { ++Wakes; }
};

// Hands out one and the same monitor whatever the name, so a test can set and read its state
// directly.
class TScriptedMonitors : public ISchedulerMonitors {
public:
    TScriptedMonitor Monitor;
    bool Exists = false;  // a monitor was made before
    QStringList Requests;
    int Stops = 0;
    ISchedulerMonitor* FindOrCreateNetworkMonitor(const QString& Name, tSyncProfileBase* Profile) override {
        Requests << Name + (Profile ? QStringLiteral("+profile") : QString());
        // A request without a profile can find a monitor but not make one; with a profile it makes
        // one if needed. Exists carries that state from call to call.
        if (!Exists && !Profile) return nullptr;
        Exists = true;
        return &Monitor;
    }
    void StopAndFreeAllNetworkMonitors() override { ++Stops; }
};

// Fails at the point where the pass asks for a profile object, before a run begins, so the
// exception belongs to the pass and not to a run.
class TThrowingHost : public TRecordingSchedulerHost {
public:
    tSyncProfileRun* CreateNewProfile() override { throw std::runtime_error("no profile class"); }
};

class TStatusLogHost : public TRecordingSchedulerHost {
public:
    int Writes = 0;
    bool Answer = true;
    int iLogRealtimeStatusMinutes() override { return 1; }
    // Takes the place of the default dump, so that calls can be counted and a dump that could not
    // be written can be imitated with false.
    bool WriteRealtimeStatusLog(TCriticalSection&, ISchedulerMonitors*) override {
        ++Writes;
        return Answer;
    }
};

}  // namespace

TEST_F(SchedulerFixture, SeparateJobs_HandsTheProfileToJobStartingAfterRescheduling) {
    TSchedTestProfile stored(QStringLiteral("Job"));
    MakeHourly(stored, start_);
    StoreProfile(stored);
    StoreRunReport(QStringLiteral("Job"), QStringLiteral("old report"));
    // Makes sure there is a report to lose; otherwise the empty result at the end would prove
    // nothing.
    ASSERT_EQ(ReadSettingAnsi("rep_Job", "Reports"), QByteArray("old report"));
    TRecordingSchedulerHost host;
    TScriptedJobs jobs;
    TdmScheduler s(host, nullptr, &jobs);
    s.UseSeparateProcess = true;
    s.MaxProcesses = 2;
    jobs.Running = 1;
    // The due profile stands second so that SchedIndex is seen to count from 0: the expected value
    // is 1.
    SetEntries(s, {Entry(QStringLiteral("Other"), start_ + 1), Entry(QStringLiteral("Job"), start_, start_)});
    s.SchedProfiles[1].schUserEnvVars = true;
    s.StartScheduler(0);
    s.Timer1Timer();

    EXPECT_TRUE(TSchedTestProfile::Calls().empty());
    ASSERT_EQ(jobs.Starts.size(), 1u);
    const TJobStart& j = jobs.Starts[0];
    EXPECT_EQ(j.Name, QStringLiteral("Job"));
    EXPECT_TRUE(j.HadProfile);
    EXPECT_EQ(j.SchedIndex, 1);
    EXPECT_FALSE(j.ManualStart);
    EXPECT_FALSE(j.ForceCommandLine);
    EXPECT_FALSE(j.CanWarn);
    EXPECT_TRUE(j.MayUseThreads);
    EXPECT_TRUE(j.UserEnvVars);
    EXPECT_TRUE(j.MightBeRealtime);
    EXPECT_EQ(j.UseRunID, 0);
    EXPECT_GT(jobs.Checks, 0);
    EXPECT_GT(s.SchedProfiles[1].schNextRun, start_);
    EXPECT_EQ(ReadSettingAnsi("rep_Job", "Reports"), QByteArray());
}

TEST_F(SchedulerFixture, SeparateJobs_FullCapacityPostponesByNineOrThirtySeconds) {
    struct TCase {
        bool StillRunning;
        double Seconds;
    };
    // Two jobs of at most two are running. If the profile itself is not among them, the entry
    // comes back after 9 s; if its own earlier job is still running, it waits 30 s. Both are far
    // shorter than the hourly step, so the new time cannot come from the regular schedule.
    for (const TCase c : {TCase{false, 9}, TCase{true, 30}}) {
        TestNow() = start_;
        TSchedTestProfile stored(QStringLiteral("Busy"));
        MakeHourly(stored, start_);
        StoreProfile(stored);
        TRecordingSchedulerHost host;
        TScriptedJobs jobs;
        jobs.Running = 2;
        jobs.StillRunning = c.StillRunning;
        TdmScheduler s(host, nullptr, &jobs);
        s.UseSeparateProcess = true;
        s.MaxProcesses = 2;
        SetEntries(s, {Entry(QStringLiteral("Busy"), start_, start_)});
        s.StartScheduler(0);
        s.Timer1Timer();
        EXPECT_TRUE(jobs.Starts.empty());
        EXPECT_NEAR(s.SchedProfiles[0].schNextRun, start_ + c.Seconds * kSecond, 1e-9) << c.Seconds;
        EXPECT_TRUE(TimerLogText().contains(QStringLiteral(" Postponing Busy, Running Processes=2")));
    }
}

// The shutdown setting outranks UseSeparateProcess: the run happens inside the pass and job
// starting is not called.
TEST_F(SchedulerFixture, SeparateJobs_ShutDownProfileStillRunsInPlace) {
    TSchedTestProfile stored(QStringLiteral("Shut"));
    MakeHourly(stored, start_);
    stored.ShutDownWhenRunViaScheduler = true;
    StoreProfile(stored);
    TRecordingSchedulerHost host;
    TScriptedJobs jobs;
    TdmScheduler s(host, nullptr, &jobs);
    s.UseSeparateProcess = true;
    SetEntries(s, {Entry(QStringLiteral("Shut"), start_, start_)});
    s.StartScheduler(0);
    s.Timer1Timer();
    EXPECT_EQ(TSchedTestProfile::Calls().size(), 1u);
    EXPECT_TRUE(jobs.Starts.empty());
}

// No profile is stored and UseSeparateProcess is not set by the test: an entry notified of changes
// goes to job starting all the same, by name and without a profile object.
TEST_F(SchedulerFixture, MonitorRequest_FailedStartIsPostponedThirtySecondsAndMarked) {
    TRecordingSchedulerHost host;
    TScriptedJobs jobs;
    jobs.StartResult = false;
    TScriptedMonitors monitors;
    monitors.Exists = true;
    monitors.Monitor.ResourceIsAvailable = true;
    TdmScheduler s(host, nullptr, &jobs, &monitors);
    SetEntries(s, {Entry(QStringLiteral("Watched"), start_, start_)});
    s.SchedProfiles[0].schHasBeenNotifiedOfChanges = true;
    s.StartScheduler(0);
    s.Timer1Timer();

    ASSERT_EQ(jobs.Starts.size(), 1u);
    EXPECT_FALSE(jobs.Starts[0].HadProfile);
    EXPECT_EQ(monitors.Requests, QStringList{QStringLiteral("Watched")});
    // The availability is cleared even though the start failed; the entry comes due again through
    // its new time 30 s ahead.
    EXPECT_FALSE(monitors.Monitor.ResourceIsAvailable);
    EXPECT_NEAR(s.SchedProfiles[0].schNextRun, start_ + 30 * kSecond, 1e-9);
    EXPECT_EQ(s.SchedProfiles[0].schFlags & 4, 4);
    EXPECT_TRUE(TimerLogText().contains(QStringLiteral(" Postponing Watched until ")));
}

TEST_F(SchedulerFixture, MonitoredProfile_WaitsForItsMonitor) {
    struct TCase {
        int Action;
        TDateTime Expected;
        const char* Cell;
    };
    // The due profile is not run. The pass makes its monitor, starts it once and parks the entry
    // on the special value that matches the monitor's action; the grid shows the same state as
    // text.
    for (const TCase c : {TCase{1, SPECIALTIMEWAITINGFORRESOURCE, "Waiting For Availability"},
                          TCase{2, SPECIALTIMEMONITORINGFOLDERS, "Monitoring Folders"}}) {
        TSchedTestProfile stored(QStringLiteral("Net"));
        MakeHourly(stored, start_);
        stored.CheckNetwork = true;
        StoreProfile(stored);
        TRecordingSchedulerHost host;
        TScriptedMonitors monitors;
        monitors.Monitor.Action = c.Action;
        TColumnStore grid;
        grid.SetColCount(5);
        grid.SetRowCount(2);
        TdmScheduler s(host, &grid, nullptr, &monitors);
        SetEntries(s, {Entry(QStringLiteral("Net"), start_, start_)});
        s.StartScheduler(0);
        s.Timer1Timer();
        EXPECT_TRUE(TSchedTestProfile::Calls().empty());
        EXPECT_EQ(monitors.Requests, QStringList{QStringLiteral("Net+profile")});
        EXPECT_EQ(monitors.Monitor.Wakes, 1);
        EXPECT_EQ(s.SchedProfiles[0].schNextRun, c.Expected);
        EXPECT_EQ(grid.GetCellText(0, 1), QString::fromLatin1(c.Cell));
        // The stop frees the monitors.
        s.StopScheduler(QStringLiteral("GUI closing"), false);
        EXPECT_EQ(monitors.Stops, 1);
        EXPECT_TRUE(grid.GetCellText(0, 1).isEmpty());
    }
}

TEST_F(SchedulerFixture, MonitoredProfile_RunsWhenItsResourceIsAvailable) {
    TSchedTestProfile stored(QStringLiteral("Net"));
    MakeHourly(stored, start_);
    stored.CheckNetwork = true;
    // Longer than the hourly step, so the lower bound at the end of the test can be met through
    // the pause alone.
    stored.PauseHours = 2;
    StoreProfile(stored);
    TRecordingSchedulerHost host;
    TScriptedMonitors monitors;
    monitors.Monitor.ResourceIsAvailable = true;
    monitors.Monitor.NeedCompleteRun = true;
    TdmScheduler s(host, nullptr, nullptr, &monitors);
    SetEntries(s, {Entry(QStringLiteral("Net"), start_, start_)});
    s.StartScheduler(0);
    s.Timer1Timer();
    EXPECT_EQ(TSchedTestProfile::Calls().size(), 1u);
    // The pass uses up both signals and hands the wish for a complete run on in
    // NeedCompleteRunFlagForProfile. Left set, they would still be there for the next pass.
    EXPECT_FALSE(monitors.Monitor.ResourceIsAvailable);
    EXPECT_FALSE(monitors.Monitor.NeedCompleteRun);
    EXPECT_TRUE(monitors.Monitor.NeedCompleteRunFlagForProfile);
    // Availability alone: the next run waits at least the pause after the run.
    EXPECT_GE(s.SchedProfiles[0].schNextRun, start_ + 2.0 / 24 - 1e-9);
}

TEST_F(SchedulerFixture, PassFailure_IsReportedAndTheTimerRearmed) {
    TThrowingHost host;
    TdmScheduler s(host, nullptr);
    SetEntries(s, {Entry(QStringLiteral("Any"), start_, start_)});
    s.StartScheduler(0);
    // The failing pass does not get as far as rescheduling, so the entry stays due and the later
    // tick fails again, which brings the count to 2.
    s.Timer1Timer();
    ASSERT_EQ(host.Count(tsaException), 1);
    const TNotification& n = host.Notifications.back();
    EXPECT_TRUE(n.Status.startsWith(QStringLiteral("no profile class at "))) << n.Status.toStdString();
    EXPECT_TRUE(s.Timer1Enabled());
    EXPECT_EQ(s.Timer1Interval(), 1000);
    EXPECT_TRUE(s.FThisSchedulerRunning);
    // During a shutdown the timer stays off.
    AppState().ShuttingDown = true;
    s.Timer1Timer();
    // The state is shared beyond this scheduler, so it is put back before the checks and before
    // later tests can see it.
    AppState().ShuttingDown = false;
    EXPECT_EQ(host.Count(tsaException), 2);
    EXPECT_FALSE(s.Timer1Enabled());
    EXPECT_FALSE(s.FThisSchedulerRunning);
}

TEST_F(SchedulerFixture, RealtimeStatusLog_IsWrittenOncePerConfiguredMinutes) {
    TStatusLogHost host;
    TdmScheduler s(host, nullptr);
    // Seconds after the start, whether the log may be written, and the writes after the tick.
    const std::vector<std::pair<double, int>> ticks = {{0, 1}, {30, 1}, {59, 1}, {61, 2}, {90, 2}, {122, 3}};
    // The limit is one minute: 59 s is too early and 61 s writes. The next minute counts from that
    // write, so 90 is too early again and 122, which is 61 s later, makes the third.
    // StartScheduler is not called, as the tick writes the log without it.
    for (const auto& [at, writes] : ticks) {
        TestNow() = start_ + at * kSecond;
        s.Timer1Timer();
        EXPECT_EQ(host.Writes, writes) << at;
    }
    // A dump that could not be written is tried again on the next tick.
    host.Answer = false;
    TestNow() = start_ + 190 * kSecond;
    s.Timer1Timer();
    // The failed dump does not move the time of the last one, so both ticks at the same moment
    // try, and the count goes from 3 to 5.
    s.Timer1Timer();
    EXPECT_EQ(host.Writes, 5);
}

TEST_F(SchedulerFixture, RealtimeStatusLog_DefaultDumpGoesIntoTheHostsLogFolder) {
    class THost : public TRecordingSchedulerHost {
    public:
        QString Folder;
        int iLogRealtimeStatusMinutes() override { return 5; }
        QString LogPath() override { return Folder; }
    } host;
    host.Folder = dir_.filePath(QStringLiteral("logs"));
    ASSERT_TRUE(QDir().mkpath(host.Folder));
    TScriptedMonitors monitors;
    TdmScheduler s(host, nullptr, nullptr, &monitors);
    // No dump has been made yet, so the first tick writes one at once instead of waiting for five
    // minutes to pass.
    s.Timer1Timer();
    QFile log(host.Folder + QStringLiteral("/realtime status log.txt"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("Number of monitor threads: 0 (array size: 0)"))) << text.toStdString();
    EXPECT_EQ(s.LastRealtimeStatus, TestNow().load());
}

TEST_F(SchedulerFixture, RealtimeStatusLog_BusyMonitorListWritesNothingAndTriesAgain) {
    class THost : public TRecordingSchedulerHost {
    public:
        QString Folder;
        int iLogRealtimeStatusMinutes() override { return 5; }
        QString LogPath() override { return Folder; }
    } host;
    host.Folder = dir_.filePath(QStringLiteral("logs"));
    ASSERT_TRUE(QDir().mkpath(host.Folder));
    TdmScheduler s(host, nullptr);
    // Another thread holds the monitor list.
    std::promise<void> held, release;
    // held tells the test that the lock is taken, and release lets the thread go. Without the
    // first, the tick could come before the lock and write the file.
    std::thread holder([&] {
        std::lock_guard<TCriticalSection> hold(s.MonitorsCrit);
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    // The pass must try the lock without waiting: release is set after this call, so a wait for
    // the lock would never end.
    s.Timer1Timer();
    release.set_value();
    holder.join();
    EXPECT_FALSE(QFile::exists(host.Folder + QStringLiteral("/realtime status log.txt")));
    // Still 0, so the skipped dump counts as not done and the next tick is not held back by the
    // five minutes.
    EXPECT_EQ(s.LastRealtimeStatus, 0);
    s.Timer1Timer();
    EXPECT_TRUE(QFile::exists(host.Folder + QStringLiteral("/realtime status log.txt")));
}

struct TRescheduleCase {
    const char* Name;
    bool Retry;               // the run asks for a retry after 120 s
    double MinimumHours;      // the entry's minimum interval
    bool RealTime;            // the profile is monitored for changes (its monitor has changes queued)
    const char* Report;       // the run's report
    double ExpectedSeconds;   // after now; negative: the special value below
    TDateTime ExpectedSpecial;
};

class SchedulerReschedule : public SchedulerFixture, public ::testing::WithParamInterface<TRescheduleCase> {};

TEST_P(SchedulerReschedule, NextRunAfterARunInPlace) {
    const TRescheduleCase& c = GetParam();
    TSchedTestProfile stored(QStringLiteral("R"));
    stored.ScheduledNormally = true;
    // With a retry the repetition is off, so the 120 s can come from the retry alone.
    stored.RepeatAfter = !c.Retry;
    stored.Hours = 1;
    stored.NextDateTime = start_;
    stored.OrigTimeOfDay = start_ - std::floor(start_);
    stored.RetryAfterSeconds = 120;
    stored.MonitorChanges = c.RealTime;
    StoreProfile(stored);
    TSchedTestProfile::Script() = [&](TSchedTestProfile& p) {
        p.ScheduleARetry = c.Retry;
        p.LastRunReport = QString::fromLatin1(c.Report);
        return true;
    };
    TRecordingSchedulerHost host;
    TScriptedMonitors monitors;
    monitors.Monitor.ResourceIsAvailable = true;
    monitors.Monitor.Queued = true;
    TdmScheduler s(host, nullptr, nullptr, &monitors);
    TScheduledProfile e = Entry(QStringLiteral("R"), start_, start_);
    e.schMinimumInterval = c.MinimumHours / 24;
    SetEntries(s, {e});
    s.StartScheduler(0);
    s.Timer1Timer();
    ASSERT_EQ(TSchedTestProfile::Calls().size(), 1u);
    // A negative number stands for the special value, which is compared exactly because it is a
    // fixed mark and not a computed time.
    if (c.ExpectedSeconds < 0)
        EXPECT_EQ(s.SchedProfiles[0].schNextRun, c.ExpectedSpecial);
    else
        EXPECT_NEAR(s.SchedProfiles[0].schNextRun, start_ + c.ExpectedSeconds * kSecond, 1e-6);
}

// In the third case the hourly step gives 3600 s but the minimum of 3 h gives 10800 s, and the
// later time wins. A monitored profile goes back to the monitoring value after a finished run; a
// report beginning with INCOMPLETE brings it back after 5 s instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, SchedulerReschedule,
    ::testing::Values(TRescheduleCase{"RegularInterval", false, 0, false, "Done", 3600, 0},
                      TRescheduleCase{"RetryAfterSeconds", true, 0, false, "Done", 120, 0},
                      TRescheduleCase{"MinimumIntervalRaisesTheTime", false, 3, false, "Done", 3 * 3600, 0},
                      TRescheduleCase{"RealTimeGoesBackToMonitoring", false, 0, true, "Done", -1,
                                      SPECIALTIMEMONITORINGFOLDERS},
                      // Not back to monitoring: it comes due again once the short pause after a run ends.
                      TRescheduleCase{"IncompleteRealTimeRunIsNotMonitoringYet", false, 0, true,
                                      "INCOMPLETE: disk full", 5, 0}),
    [](const auto& info) { return std::string(info.param.Name); });
