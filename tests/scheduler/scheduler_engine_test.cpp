// The scheduler's pass: which entry comes due first, what an empty list reports and when it asks
// for the list again, a run in place and its rescheduling, stopping for today, stopping the
// scheduler, and the question after a run the user aborted.
#include "scheduler_test_support.h"

#include "copy/speed_limiter.h"
#include "foundation/settings_store.h"
#include "run/scheduler_question.h"

#include <cmath>

namespace {

// A profile the scheduler runs once and then unschedules: a fixed time, no repetition.
void MakeOneTime(TSchedTestProfile& p, TDateTime At) {
    // With RepeatAfter off there is no second time to compute, so after the run at At the
    // scheduler finds no next time and clears ScheduledNormally in the store.
    p.ScheduledNormally = true;
    p.RepeatAfter = false;
    p.SpecifyNextRun = true;
    p.NextDateTime = At;
}

}  // namespace

// ---- Choosing the due entry

struct TOrderCase {
    const char* Name;
    std::vector<std::pair<double, double>> Entries;  // offsets in hours from now (or special values): next, orig
    // Counts from 1 in list order, so 2 means the second entry of Entries.
    int Expected;                                    // NextRunNo
};

class SchedulerOrder : public SchedulerFixture, public ::testing::WithParamInterface<TOrderCase> {};

// The pass is ticked without StartScheduler, and each real next time in the cases lies at least
// two hours ahead, so the tick has to choose an entry but has nothing to run.
TEST_P(SchedulerOrder, PassChoosesEarliestThenSmallerPositiveOriginalThenListOrder) {
    TRecordingSchedulerHost host;
    TdmScheduler s(host, nullptr);
    std::vector<TScheduledProfile> entries;
    int n = 0;
    // Offsets below 1000 are hours after now; larger numbers are taken as they are.
    auto value = [&](double v) { return v == 0 ? 0.0 : v >= 1000 ? v : start_ + v / 24.0; };
    // Zero stays zero, meaning not scheduled; 1.5 becomes start_ + 0.0625 days; 24 * 30 = 720 is
    // still below 1000 and so means 30 days ahead; 500000.0 passes through unchanged. The names
    // P1, P2 and so on follow the list order.
    for (const auto& [next, orig] : GetParam().Entries)
        entries.push_back(Entry(QStringLiteral("P%1").arg(++n), value(next), value(orig)));
    SetEntries(s, entries);
    s.Timer1Timer();
    EXPECT_EQ(s.NextRunNo, GetParam().Expected);
    EXPECT_TRUE(TSchedTestProfile::Calls().empty());
    ASSERT_FALSE(host.Notifications.empty());
    EXPECT_EQ(host.Notifications.back().Action, tsaSchedulerRunning);
    EXPECT_TRUE(host.Notifications.back().Status.startsWith(QStringLiteral("Scheduler is running.")));
}

// In the second case both entries are due in two hours, and the original time of 0.5 beats 1.5. A
// zero original counts as absent rather than as the smallest, so {2, 0} loses to {2, 1}. The
// special values 500000 and 500001 compare as very late dates, which puts them behind an entry 30
// days ahead and ranks waiting for availability before monitoring.
INSTANTIATE_TEST_SUITE_P(
    Cases, SchedulerOrder,
    ::testing::Values(TOrderCase{"EarlierTimeWins", {{3, 1}, {2, 2}}, 2},
                      TOrderCase{"EqualTimesSmallerOriginalWins", {{2, 1.5}, {2, 0.5}}, 2},
                      TOrderCase{"EqualTimesAndOriginalsFirstInList", {{2, 1}, {2, 1}, {2, 1}}, 1},
                      TOrderCase{"ZeroOriginalNeverBeatsAnother", {{2, 1}, {2, 0}}, 1},
                      TOrderCase{"NotScheduledNeverChosen", {{0, 0}, {5, 5}}, 2},
                      TOrderCase{"WaitingForAvailabilityAfterRealTimes", {{500000.0, 0}, {24 * 30, 0}}, 2},
                      TOrderCase{"MonitoringAfterRealTimes", {{500001.0, 0}, {24 * 30, 0}}, 2},
                      TOrderCase{"WaitingBeforeMonitoring", {{500001.0, 0}, {500000.0, 0}}, 2}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- An empty list

TEST_F(SchedulerFixture, EmptyList_ReportsConfigAndReloadsOnceAfterTenSeconds) {
    TRecordingSchedulerHost host;
    TdmScheduler s(host, nullptr);
    const QString text = QStringLiteral("Scheduler is running. Using config file ") + SettingsIniPath();
    // Seconds after the first tick, and the reloads expected after that tick.
    const std::vector<std::pair<double, int>> ticks = {{0, 0}, {5, 0}, {10, 0}, {11, 0}, {12, 1}, {13, 1},
                                                       {22, 1}, {23, 1}, {24, 2}};
    // The clock is set by hand, so no real time passes. Eleven seconds after the first tick there
    // is still no reload, at twelve there is one, and the next period counts from that reload: 23
    // is eleven seconds after 12 and does nothing, 24 makes the second. ProfileListUpdates is not
    // cleared between ticks, so the expected numbers are running totals.
    for (const auto& [at, reloads] : ticks) {
        TestNow() = start_ + at * kSecond;
        host.Notifications.clear();
        s.Timer1Timer();
        ASSERT_EQ(host.Notifications.size(), 1u) << at;
        EXPECT_EQ(host.Notifications[0].Action, tsaSchedulerRunning);
        EXPECT_EQ(host.Notifications[0].Status, text);
        EXPECT_EQ(host.ProfileListUpdates, reloads) << "after the tick at " << at << " s";
        EXPECT_TRUE(s.Timer1Enabled());
    }
}

TEST_F(SchedulerFixture, EmptyList_WithoutIniFileReportsRegistry) {
    // The mark takes the place of a path and makes the status text name the user's settings store
    // instead of a config file.
    SetSettingsIniPath(SettingsRegistryMark);
    TRecordingSchedulerHost host;
    TdmScheduler s(host, nullptr);
    s.Timer1Timer();
    ASSERT_EQ(host.Notifications.size(), 1u);
    EXPECT_EQ(host.Notifications[0].Status, QStringLiteral("Scheduler is running. Using this user's settings store (~/.config/quorvanta)"));
}

// ---- Runs in place

TEST_F(SchedulerFixture, OneTimeSchedule_RunsOnceInPlaceThenIsUnscheduled) {
    // The profile goes into the store and, separately, into the scheduler's list: the list entry
    // decides that it is due, the stored copy supplies the settings for the run. Both carry a time
    // two seconds past.
    TSchedTestProfile stored(QStringLiteral("Once"));
    MakeOneTime(stored, start_ - 2 * kSecond);
    StoreProfile(stored);
    TRecordingSchedulerHost host;
    TColumnStore grid;
    grid.SetColCount(5);
    grid.SetRowCount(2);
    TdmScheduler s(host, &grid);
    SetEntries(s, {Entry(QStringLiteral("Once"), start_ - 2 * kSecond, start_ - 2 * kSecond)});
    grid.SetCellText(0, 1, TdmScheduler::NextRunCellText(start_ - 2 * kSecond));
    s.StartScheduler(0);
    s.Timer1Timer();

    ASSERT_EQ(TSchedTestProfile::Calls().size(), 1u);
    const TRunCall& c = TSchedTestProfile::Calls()[0];
    EXPECT_EQ(c.Name, QStringLiteral("Once"));
    EXPECT_TRUE(c.Unattended);
    EXPECT_TRUE(c.FromScheduler);
    EXPECT_FALSE(c.WithPreview);
    EXPECT_FALSE(c.CanRunDisabled);
    EXPECT_EQ(c.RunID, 1);
    // Zero in both times takes the entry out of the choice; a leftover past time would make it due
    // again on the next tick.
    EXPECT_EQ(s.SchedProfiles[0].schNextRun, 0);
    EXPECT_EQ(s.SchedProfiles[0].schOrigNextRun, 0);
    EXPECT_EQ(s.SchedProfiles[0].schLastRunResultUTF8, QByteArray("Done"));
    EXPECT_EQ(s.SchedProfiles[0].schFlags & 1, 0);
    EXPECT_TRUE(grid.GetCellText(0, 1).isEmpty());
    EXPECT_TRUE(TimerLogText().contains(QStringLiteral(" Not OK, unscheduling this profile!")));
    EXPECT_EQ(host.SensitiveStates, (std::vector<bool>{true, false}));
    EXPECT_EQ(host.Count(tsaRunningProfile), 1);

    TSchedTestProfile reread(QStringLiteral("Once"));
    ASSERT_TRUE(reread.ReadFromRegistry(false, false));
    EXPECT_FALSE(reread.ScheduledNormally);

    // Nothing more to run.
    AdvanceSeconds(60);
    s.Timer1Timer();
    EXPECT_EQ(TSchedTestProfile::Calls().size(), 1u);
}

TEST_F(SchedulerFixture, RepeatingSchedule_IsRescheduledAfterItsDueTime) {
    TSchedTestProfile stored(QStringLiteral("Hourly"));
    MakeHourly(stored, start_);
    StoreProfile(stored);
    TRecordingSchedulerHost host;
    TdmScheduler s(host, nullptr);
    SetEntries(s, {Entry(QStringLiteral("Hourly"), start_, start_)});
    s.StartScheduler(0);
    s.Timer1Timer();
    ASSERT_EQ(TSchedTestProfile::Calls().size(), 1u);
    // The new time must be later than the present one, or the entry would run again on the next
    // tick. Next and original time are equal after a regular rescheduling, and the same value is
    // written to the stored profile, so that store and list agree.
    EXPECT_GT(s.SchedProfiles[0].schNextRun, start_);
    EXPECT_EQ(s.SchedProfiles[0].schNextRun, s.SchedProfiles[0].schOrigNextRun);
    TSchedTestProfile reread(QStringLiteral("Hourly"));
    ASSERT_TRUE(reread.ReadFromRegistry(false, false));
    EXPECT_TRUE(reread.ScheduledNormally);
    EXPECT_EQ(reread.NextDateTime, s.SchedProfiles[0].schNextRun);
    // A second tick at the same moment runs nothing.
    s.Timer1Timer();
    EXPECT_EQ(TSchedTestProfile::Calls().size(), 1u);
}

TEST_F(SchedulerFixture, RunThatRaises_StoresErrorReportAndCarriesOn) {
    TSchedTestProfile stored(QStringLiteral("Boomer"));
    MakeOneTime(stored, start_);
    StoreProfile(stored);
    TSchedTestProfile::Script() = [](TSchedTestProfile&) -> bool { throw std::runtime_error("boom"); };
    TRecordingSchedulerHost host;
    TdmScheduler s(host, nullptr);
    SetEntries(s, {Entry(QStringLiteral("Boomer"), start_, start_)});
    s.StartScheduler(0);
    s.Timer1Timer();
    const QString report = QString::fromUtf8(ReadSettingAnsi("rep_Boomer", "Reports"));
    EXPECT_TRUE(report.startsWith(QStringLiteral("ERROR: boom @ "))) << report.toStdString();
    EXPECT_EQ(s.SchedProfiles[0].schFlags & 1, 0);
    EXPECT_EQ(s.CurrentlyRunningProfile, nullptr);
    EXPECT_TRUE(s.FThisSchedulerRunning);
    // A failing run reaches the host as a warning and leaves the scheduler running; tsaException
    // is what a failure of the pass outside a run brings.
    EXPECT_EQ(host.Warnings, QStringList{QStringLiteral("boom")});
    EXPECT_EQ(host.Count(tsaException), 0);
}

// Skipping the run must not skip the rescheduling: an entry left at start_ would stay due and be
// refused again on the next tick.
TEST_F(SchedulerFixture, DisabledProfile_IsNotRunButRescheduled) {
    TSchedTestProfile stored(QStringLiteral("Off"));
    MakeHourly(stored, start_);
    stored.Disabled = true;
    StoreProfile(stored);
    TRecordingSchedulerHost host;
    TdmScheduler s(host, nullptr);
    SetEntries(s, {Entry(QStringLiteral("Off"), start_, start_)});
    s.StartScheduler(0);
    s.Timer1Timer();
    EXPECT_TRUE(TSchedTestProfile::Calls().empty());
    EXPECT_TRUE(TimerLogText().contains(QStringLiteral(" Not Running Disabled Job: Off")));
    EXPECT_GT(s.SchedProfiles[0].schNextRun, start_);
}

// ---- Stop for today

TEST_F(SchedulerFixture, DoStopForToday_MovesOnlyEntriesDueMoreThanTenSecondsBeforeMidnight) {
    // With the clock at 23:59:00, the limit of ten seconds before midnight is 23:59:50. Late at
    // 23:59:40 falls before it and moves; Later at 23:59:55 falls after it and stays; Night at
    // 02:00 already belongs to tomorrow and stays.
    TDateTime at2359 = 0, at235940 = 0, at235955 = 0, tomorrow0200 = 0, midnight = 0;
    TryEncodeDateTime(2026, 12, 14, 23, 59, 0, 0, at2359);
    TryEncodeDateTime(2026, 12, 14, 23, 59, 40, 0, at235940);
    TryEncodeDateTime(2026, 12, 14, 23, 59, 55, 0, at235955);
    TryEncodeDateTime(2026, 12, 15, 2, 0, 0, 0, tomorrow0200);
    TryEncodeDateTime(2026, 12, 15, 0, 0, 0, 0, midnight);
    TestNow() = at2359;
    TSchedTestProfile late(QStringLiteral("Late"));
    MakeHourly(late, at235940);
    TSchedTestProfile later(QStringLiteral("Later"));
    MakeHourly(later, at235955);
    TSchedTestProfile night(QStringLiteral("Night"));
    MakeHourly(night, tomorrow0200);
    StoreProfile(late);
    StoreProfile(later);
    StoreProfile(night);
    TRecordingSchedulerHost host;
    TdmScheduler s(host, nullptr);
    SetEntries(s, {Entry(QStringLiteral("Night"), tomorrow0200), Entry(QStringLiteral("Late"), at235940),
                   Entry(QStringLiteral("Later"), at235955)});
    s.DoStopForToday(at2359);

    EXPECT_EQ(s.InactiveUntil, midnight);
    EXPECT_EQ(s.SchedProfiles[0].schNextRun, tomorrow0200);
    // Hourly steps from 23:59:40 lead to 00:59:40, which is 3580 s after midnight: inside the
    // first hour, and equal to the 3600 - 20 checked below.
    const TDateTime moved = s.SchedProfiles[1].schNextRun;
    EXPECT_GE(moved, midnight);
    EXPECT_LT(moved, midnight + 1.0 / 24);
    // The regular times are 40 s past each hour.
    EXPECT_NEAR(std::fmod((moved - midnight) * 86400.0, 3600.0), 3600.0 - 20.0, 0.5);
    EXPECT_EQ(s.SchedProfiles[2].schNextRun, at235955);
    EXPECT_EQ(s.NextRunAt, at235955);

    // The pass never compares with InactiveUntil: the entry due at 23:59:55 runs then.
    s.StartScheduler(s.InactiveUntil);
    TestNow() = at235955;
    s.Timer1Timer();
    ASSERT_EQ(TSchedTestProfile::Calls().size(), 1u);
    EXPECT_EQ(TSchedTestProfile::Calls()[0].Name, QStringLiteral("Later"));
}

// ---- Stopping

TEST_F(SchedulerFixture, StopScheduler_SkipsNotificationsOnlyWithinFiveSecondsOfCreation) {
    struct TCase {
        double SecondsAfterCreation;
        bool CanSkipNotify;
        int Expected;  // tsaStopping and tsaStopped each
    };
    // The age counts from the construction of the scheduler, so each case sets the clock back to
    // start_ before it builds its own. Three seconds together with CanSkipNotify skips the
    // notifications; six seconds is too old, and without the flag the young age does not help.
    for (const TCase c : {TCase{3, true, 0}, TCase{6, true, 1}, TCase{3, false, 1}}) {
        TestNow() = start_;
        TRecordingSchedulerHost host;
        TColumnStore grid;
        grid.SetColCount(5);
        grid.SetRowCount(4);
        TdmScheduler s(host, &grid);
        // The first two cells hold waiting texts that lose their meaning when the scheduler stops.
        // A real time in the third and the same waiting text in another place must survive, which
        // shows that both the text and the cell count.
        grid.SetCellText(0, 1, QStringLiteral("Waiting For Availability"));
        grid.SetCellText(0, 2, QStringLiteral("Monitoring Folders"));
        grid.SetCellText(0, 3, QStringLiteral("Today 13:00"));
        grid.SetCellText(3, 1, QStringLiteral("Waiting For Availability"));
        s.StartScheduler(0);
        AdvanceSeconds(c.SecondsAfterCreation);
        s.StopScheduler(QStringLiteral("Stopped By User"), c.CanSkipNotify);
        EXPECT_EQ(host.Count(tsaStopping), c.Expected) << c.SecondsAfterCreation;
        EXPECT_EQ(host.Count(tsaStopped), c.Expected) << c.SecondsAfterCreation;
        if (c.Expected) {
            EXPECT_EQ(host.Notifications.back().Status, QStringLiteral("Stopped By User"));
        }
        // Timer, running flag and cells are checked in all three cases: skipping concerns the
        // notifications, not the stop itself.
        EXPECT_FALSE(s.Timer1Enabled());
        EXPECT_FALSE(s.FThisSchedulerRunning);
        EXPECT_TRUE(grid.GetCellText(0, 1).isEmpty());
        EXPECT_TRUE(grid.GetCellText(0, 2).isEmpty());
        EXPECT_EQ(grid.GetCellText(0, 3), QStringLiteral("Today 13:00"));
        EXPECT_EQ(grid.GetCellText(3, 1), QStringLiteral("Waiting For Availability"));
    }
}

// Waiting for a resource and monitoring folders both rest on monitors, so a start brings these
// entries forward to two seconds from now, where the pass looks at them again. Waiting for logon
// is not ended by a start and keeps its special value.
TEST_F(SchedulerFixture, StartScheduler_ReportsStartAndBringsWaitingEntriesForward) {
    TRecordingSchedulerHost host;
    TdmScheduler s(host, nullptr);
    SetEntries(s, {Entry(QStringLiteral("A"), SPECIALTIMEWAITINGFORRESOURCE),
                   Entry(QStringLiteral("B"), SPECIALTIMEMONITORINGFOLDERS),
                   Entry(QStringLiteral("C"), SPECIALTIMEWAITINGFORLOGON)});
    s.StartScheduler(0);
    ASSERT_FALSE(host.Notifications.empty());
    EXPECT_EQ(host.Notifications[0].Action, tsaStarting);
    EXPECT_EQ(host.Notifications[0].Status, QStringLiteral("Using config file ") + SettingsIniPath());
    EXPECT_EQ(host.MultiComStarts, 1);
    EXPECT_NEAR(s.SchedProfiles[0].schNextRun, start_ + 2 * kSecond, 1e-9);
    EXPECT_NEAR(s.SchedProfiles[1].schNextRun, start_ + 2 * kSecond, 1e-9);
    EXPECT_EQ(s.SchedProfiles[2].schNextRun, SPECIALTIMEWAITINGFORLOGON);
    EXPECT_TRUE(s.Timer1Enabled());
    EXPECT_TRUE(s.FThisSchedulerRunning);
}

TEST_F(SchedulerFixture, StopIt_StopsTheSchedulerAfterThePass) {
    TRecordingSchedulerHost host;
    TdmScheduler s(host, nullptr);
    SetEntries(s, {Entry(QStringLiteral("Later"), start_ + 1)});
    s.StartScheduler(0);
    // Set after StartScheduler and taken up by the next tick, which clears it so that a later
    // start is not stopped at once.
    s.StopIt = true;
    s.Timer1Timer();
    EXPECT_FALSE(s.StopIt);
    EXPECT_FALSE(s.FThisSchedulerRunning);
    EXPECT_EQ(host.Count(tsaStopped), 1);
}

// ---- The question after an aborted run

struct TAbortCase {
    const char* Name;
    bool Retry;            // the profile asks for a retry
    bool StopForToday;     // a stop for today is pending
    // What the scripted question replies. In the cases that expect no question it is Yes, so that
    // a question asked by mistake would also stop the scheduler.
    TDecisionOutcome Answer;
    int Questions;
    bool StillRunning;
};

class SchedulerAbortQuestion : public SchedulerFixture, public ::testing::WithParamInterface<TAbortCase> {};

TEST_P(SchedulerAbortQuestion, AbortedRunInPlaceAsksWhetherToStop) {
    const TAbortCase& c = GetParam();
    TSchedTestProfile stored(QStringLiteral("Aborted"));
    MakeHourly(stored, start_);
    StoreProfile(stored);
    TRecordingSchedulerHost host;
    TdmScheduler s(host, nullptr);
    // Runs inside the pass in place of a real run. It captures s by reference, so the scheduler
    // has to be alive whenever a profile runs this script.
    TSchedTestProfile::Script() = [&](TSchedTestProfile& p) {
        p.Aborted = -1;
        p.ScheduleARetry = c.Retry;
        // Set during the run, so it is already pending when the pass afterwards decides whether to
        // ask.
        if (c.StopForToday) s.StopForToday = TestNow().load();
        p.LastRunReport = QStringLiteral("Aborted by user");
        return false;
    };
    questions_.Answer = c.Answer;
    SetEntries(s, {Entry(QStringLiteral("Aborted"), start_, start_)});
    s.StartScheduler(0);
    s.Timer1Timer();
    ASSERT_EQ(TSchedTestProfile::Calls().size(), 1u);
    ASSERT_EQ(static_cast<int>(questions_.Questions.size()), c.Questions);
    if (c.Questions) {
        const auto& q = questions_.Questions[0];
        EXPECT_EQ(q.Msg, QStringLiteral("Would you like to stop the scheduler?"));
        // No is the default, so a countdown of 30 s that runs out keeps the scheduler going.
        EXPECT_FALSE(q.DefaultYes);
        EXPECT_EQ(q.TimeOut, 30);
        // The timer is paused while the question is open.
        EXPECT_EQ(questions_.TimerEnabledWhileAsked, std::vector<bool>{false});
    }
    EXPECT_EQ(s.FThisSchedulerRunning, c.StillRunning);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SchedulerAbortQuestion,
    ::testing::Values(TAbortCase{"AnswerNoKeepsRunning", false, false, TDecisionOutcome::No, 1, true},
                      TAbortCase{"CountDownRunsOutToNo", false, false, TDecisionOutcome::RanOut, 1, true},
                      TAbortCase{"AnswerYesStops", false, false, TDecisionOutcome::Yes, 1, false},
                      TAbortCase{"RetryNotAsked", true, false, TDecisionOutcome::Yes, 0, true},
                      TAbortCase{"StopForTodayPendingNotAsked", false, true, TDecisionOutcome::Yes, 0, true}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(SchedulerFixture, RunEngineQuestion_GoesThroughTheSchedulerWhileItExists) {
    questions_.Answer = TDecisionOutcome::Yes;
    {
        TRecordingSchedulerHost host;
        TdmScheduler s(host, nullptr);
        s.StartScheduler(0);
        // A yes comes back as 1 and a no as 0. The timer is off while the question is open and on
        // again afterwards, so no timer pass starts while the answer is awaited.
        EXPECT_EQ(SchedulerAskQuestion(QStringLiteral("Sure?"), false, false, QString(), 0, stNone), 1);
        ASSERT_EQ(questions_.TimerEnabledWhileAsked.size(), 1u);
        EXPECT_FALSE(questions_.TimerEnabledWhileAsked[0]);
        EXPECT_TRUE(s.Timer1Enabled());
    }
    // Without a scheduler the question is still asked, directly.
    questions_.Answer = TDecisionOutcome::No;
    EXPECT_EQ(SchedulerAskQuestion(QStringLiteral("Sure?"), false, false, QString(), 0, stNone), 0);
    EXPECT_EQ(questions_.Questions.size(), 2u);
}

// The process's bandwidth coordinator lives with its scheduler: what it knows of other processes
// is dropped when the scheduler goes, and the next scheduler starts it afresh.
TEST_F(SchedulerFixture, SpeedLimiterIsFinishedWhenTheSchedulerGoes) {
    TRecordingSchedulerHost host;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        {
            TdmScheduler s(host, nullptr);
            // The client is not removed by hand; the end of the block, which destroys the
            // scheduler, is what has to bring the count back to 0.
            SpeedLimiter().AddClient(77);
            EXPECT_EQ(SpeedLimiter().ClientCount(), 1);
        }
        EXPECT_EQ(SpeedLimiter().ClientCount(), 0);
    }
}
