/*
 * Checks when a profile runs next, whether a time window lets it run, and whether a launch was
 * missed. The fixture replaces the clock and the random generator by its members now and
 * randomMinutes, so a test sets these and the profile's fields first, then calls Next, and
 * compares the returned time, the missed flag and the timer log. Many tests are tables whose rows
 * differ in one condition, which makes the neighbouring row the explanation of a result. Times are
 * wall-clock values counted in days, which the clock-change tests at the end depend on.
 */
#include "test_profile.h"
#include "profile/schedule.h"

#include "profile/app_state.h"
#include "profile/sync_profile_base.h"
#include "profile_unit_test_support.h"
#include "test_helpers.h"

#include "foundation/date_format.h"
#include "foundation/exceptions.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// The fixed name matters: the log checks look for "Nightly" right after the message text.
class TNightlyProfile : public TTestProfile {
public:
    TNightlyProfile() : TTestProfile(QStringLiteral("Nightly")) {}
};

// A TDateTime counts days, with the time of day as the fraction, so adding 1 moves to the same
// time on the next day. EXPECT is used because the ASSERT macros need a function returning void.
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    TDateTime t = 0;
    EXPECT_TRUE(TryEncodeDateTime(y, mo, d, h, mi, s, 0, t));
    return t;
}
// Gives the fraction alone: 08:00 is a third of a day. Added to a whole day number it makes a full
// date and time.
TDateTime Tod(int h, int mi, int s = 0) {
    TDateTime t = 0;
    EXPECT_TRUE(TryEncodeTime(h, mi, s, 0, t));
    return t;
}
// Times reached by different sums can differ in the last bits of the floating-point number, so
// tests compare them as text down to the second. In this format "nn" stands for minutes, as "mm"
// is the month.
QString Txt(TDateTime t) { return FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), t); }

// Bits 0 to 4. Bit 0 is Monday, in step with WeekdayIndex, so Saturday and Sunday are bits 5 and
// 6.
constexpr uint8_t kMonToFri = 0x1F;
// 2024-04-05 is a Friday, 2024-04-06 a Saturday, 2024-04-08 a Monday, 2024-04-10 a Wednesday.

TTimeWindow Window(TDateTime from, TDateTime to, uint8_t days = 127, bool ignoreOnWeekends = false) {
    TTimeWindow w;
    // The default 127 sets all seven weekday bits, so a window built without a day set restricts
    // the time of day alone.
    w.Days = days;
    w.Enabled = true;
    w.IgnoreOnWeekends = ignoreOnWeekends;
    w.MinTime = from;
    w.MaxTime = to;
    return w;
}

// A fixed "now", fixed random minutes (each call records the range asked for), the timer log at
// full detail in the test's folder, and the program-wide switches back to neutral afterwards.
class ScheduleTest : public ProfileUnitTest {
protected:
    void SetUp() override {
        ProfileUnitTest::SetUp();
        ConfigureTimerLog(Path("timer.log"), 5);
        // Both hooks capture this fixture, so they read now and randomMinutes at the moment of the
        // call. A test can change either between two searches, but the hooks must not outlive the
        // object.
        SetScheduleClock([this] { return now; });
        SetScheduleRandom([this](int range) {
            ranges.push_back(range);
            return randomMinutes;
        });
    }
    void TearDown() override {
        // Empty functions bring back the real clock and generator, and drop the captured pointer
        // before the fixture is destroyed.
        SetScheduleClock({});
        SetScheduleRandom({});
        // These switches are program-wide and would change the results of tests that run later.
        IgnoreWeekdayRestrictionsInAllProfiles = false;
        parThreadManualStart = false;
        AppState().Reset();
        ProfileUnitTest::TearDown();
    }

    QByteArray Log() const {
        QFile f(Path("timer.log"));
        // The file may not exist yet, for instance after a table has removed it; that reads as an
        // empty log.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // FindNextProfileTime from Previous with the usual flags of the scheduler.
    TDateTime Next(TNightlyProfile& q, TDateTime Previous, bool Strict = false, TDateTime mintime = 0,
                   bool AllowRightNow = false, bool AllowIdle = false) {
        // The search takes the time by reference, as the previous run going in and the next run
        // coming out, so it works on a copy. The same result has to be stored in NextDateTime,
        // which is why the two are compared exactly and not as text.
        TDateTime at = Previous;
        missed = false;
        q.FindNextProfileTime(at, Strict, missed, AllowRightNow, AllowIdle, mintime);
        EXPECT_EQ(at, q.NextDateTime);
        return at;
    }

    TNightlyProfile p;
    // A Wednesday morning; tests that depend on another moment set their own.
    TDateTime now = At(2024, 4, 10, 10, 20);
    int randomMinutes = 0;
    std::vector<int> ranges;
    bool missed = false;
};

// ---- Weekdays and the time window

TEST(ScheduleWeekday, WeekdayIndexCountsFromMonday) {
    // One minute before midnight is still Monday, so the time of day does not round the index up.
    // The last check uses day 0 of the TDateTime count, 1899-12-30, a Saturday.
    EXPECT_EQ(tSyncProfileBase::WeekdayIndex(At(2024, 4, 8, 23, 59)), 0);
    EXPECT_EQ(tSyncProfileBase::WeekdayIndex(At(2024, 4, 10)), 2);
    EXPECT_EQ(tSyncProfileBase::WeekdayIndex(At(2024, 4, 14, 12)), 6);
    EXPECT_EQ(tSyncProfileBase::WeekdayIndex(At(1899, 12, 30)), 5);
}

struct WindowCase {
    const char* what;
    TTimeWindow window;
    TDateTime t;
    bool skipWeekdays;
    bool followWeekdays;
    bool allowed;
    TDateTime nextAllowed;  // when refused
};

TEST_F(ScheduleTest, TimeWindowAllowsTable) {
    TTimeWindow off;
    off.Days = 127;
    TTimeWindow weekdaysOnly = off;
    weekdaysOnly.Days = kMonToFri;
    TTimeWindow noWeekdayBits = off;
    // 0x80 lies above the seven weekday bits. Such a set names no day at all and has to count as
    // no restriction, or the profile could not run on any day.
    noWeekdayBits.Days = 0x80;
    // The start is later than the end, so this window runs across midnight: 23:30 and 05:00 are
    // inside, 12:00 is outside.
    const TTimeWindow night = Window(Tod(22, 0), Tod(6, 0));
    const TTimeWindow office = Window(Tod(8, 0), Tod(18, 0));
    const TTimeWindow officeNotWeekends = Window(Tod(8, 0), Tod(18, 0), 127, true);
    const TTimeWindow officeWeekdays = Window(Tod(8, 0), Tod(18, 0), kMonToFri);
    const TTimeWindow allDay = Window(Tod(0, 0), Tod(0, 0));
    // The half-minute tolerance is bracketed from both sides: 21:59:40 is 20 seconds before the
    // opening and allowed, 21:59:20 is 40 seconds before it and refused. For the refused Saturday
    // the result depends on followWeekdays: without it the next time is Monday 00:00, with it the
    // window start on Monday, 08:00.
    const std::vector<WindowCase> cases = {
        {"night window accepts 23:30", night, At(2024, 4, 10, 23, 30), false, false, true, 0},
        {"night window accepts 05:00", night, At(2024, 4, 10, 5, 0), false, false, true, 0},
        {"night window accepts its end", night, At(2024, 4, 10, 6, 0), false, false, true, 0},
        {"night window opens 30 s early", night, At(2024, 4, 10, 21, 59, 40), false, false, true, 0},
        {"night window refuses 12:00 until 22:00", night, At(2024, 4, 10, 12, 0), false, false, false,
         At(2024, 4, 10, 22, 0)},
        {"night window refuses 21:59:20", night, At(2024, 4, 10, 21, 59, 20), false, false, false,
         At(2024, 4, 10, 22, 0)},
        {"office window accepts noon", office, At(2024, 4, 10, 12, 0), false, false, true, 0},
        {"office window opens 30 s early", office, At(2024, 4, 10, 7, 59, 40), false, false, true, 0},
        {"office window early morning waits for 08:00", office, At(2024, 4, 10, 3, 0), false, false, false,
         At(2024, 4, 10, 8, 0)},
        {"office window evening waits for tomorrow", office, At(2024, 4, 10, 19, 0), false, false, false,
         At(2024, 4, 11, 8, 0)},
        {"window off at weekends accepts Saturday 03:00", officeNotWeekends, At(2024, 4, 6, 3, 0), false, false,
         true, 0},
        {"window off at weekends still applies on Monday", officeNotWeekends, At(2024, 4, 8, 3, 0), false, false,
         false, At(2024, 4, 8, 8, 0)},
        {"start equal to end allows the whole day", allDay, At(2024, 4, 10, 13, 0), false, false, true, 0},
        {"disabled window accepts anything", off, At(2024, 4, 10, 3, 0), false, false, true, 0},
        {"refused weekday gives the next allowed midnight", weekdaysOnly, At(2024, 4, 6, 10, 0), false, false,
         false, At(2024, 4, 8)},
        {"followed weekday gives the window start", officeWeekdays, At(2024, 4, 6, 10, 0), false, true, false,
         At(2024, 4, 8, 8, 0)},
        {"skipped weekdays leave the window alone", officeWeekdays, At(2024, 4, 6, 10, 0), true, false, true, 0},
        {"a set without weekday bits allows every day", noWeekdayBits, At(2024, 4, 6, 10, 0), false, false, true, 0},
    };
    for (const WindowCase& c : cases) {
        // -1 is not expected by any case, so a refusal that leaves next unset fails the comparison
        // below. After a permission next is not looked at.
        TDateTime next = -1;
        EXPECT_EQ(tSyncProfileBase::TimeWindowAllows(c.window, next, c.skipWeekdays, c.followWeekdays, c.t), c.allowed)
            << c.what;
        if (!c.allowed) {
            EXPECT_EQ(Txt(next), Txt(c.nextAllowed)) << c.what;
        }
    }
}

TEST_F(ScheduleTest, ProgramWideSwitchIgnoresWeekdaySets) {
    const TTimeWindow officeWeekdays = Window(Tod(8, 0), Tod(18, 0), kMonToFri);
    TDateTime next = 0;
    EXPECT_FALSE(tSyncProfileBase::WeekdayAllowed(officeWeekdays, next, At(2024, 4, 6, 10)));
    IgnoreWeekdayRestrictionsInAllProfiles = true;
    EXPECT_TRUE(tSyncProfileBase::WeekdayAllowed(officeWeekdays, next, At(2024, 4, 6, 10)));
    EXPECT_TRUE(tSyncProfileBase::TimeWindowAllows(officeWeekdays, next, false, true, At(2024, 4, 6, 10)));

    // ... and in the missed-launch allowance: Friday to Monday is three days again.
    p.Days = 1;
    p.TimeWindow.Days = kMonToFri;
    p.LastRun = At(2024, 4, 5, 8);
    // A profile with no modification time is not reported as missed, so without this date the
    // result would be false whatever the switch does.
    p.LastModified = At(2024, 3, 1);
    EXPECT_TRUE(p.CalcLaunchMissed(At(2024, 4, 8, 8)));
}

// The date in t plays no part. A range whose start is later than its end wraps past midnight, and
// the start is widened by half a minute: 07:59:30 still belongs to 08:00, 07:59:00 does not. The
// end has no such case: 18:01 is outside.
TEST(ScheduleWeekday, TimeOfDayInRange) {
    struct Case {
        TDateTime t, from, to;
        bool inRange;
    };
    const Case cases[] = {
        {At(2024, 4, 10, 12), Tod(8, 0), Tod(18, 0), true},
        {At(2024, 4, 10, 7, 59, 30), Tod(8, 0), Tod(18, 0), true},
        {At(2024, 4, 10, 7, 59), Tod(8, 0), Tod(18, 0), false},
        {At(2024, 4, 10, 18, 1), Tod(8, 0), Tod(18, 0), false},
        {At(2024, 4, 10, 23, 30), Tod(22, 0), Tod(6, 0), true},
        {At(2024, 4, 10, 5, 0), Tod(22, 0), Tod(6, 0), true},
        {At(2024, 4, 10, 21, 59, 40), Tod(22, 0), Tod(6, 0), true},
        {At(2024, 4, 10, 12, 0), Tod(22, 0), Tod(6, 0), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tSyncProfileBase::TimeOfDayInRange(c.t, c.from, c.to), c.inRange) << Txt(c.t).toStdString();
}

// ---- The next run

struct NextCase {
    const char* what;
    std::function<void(TNightlyProfile&)> setUp;
    TDateTime now;
    TDateTime previous;
    bool strict;
    TDateTime mintime;
    bool allowRightNow;
    bool allowIdle;
    // Returned by the random hook for whatever range is asked. A value here without a RandomDelay
    // in the profile shows that no delay is added, as in the first case.
    int randomMinutes;
    TDateTime expected;
    // The letter tells at which point the search ended, so a case also fails when the right time
    // comes out of the wrong branch.
    const char* endLine;  // the search's last line in the timer log
    bool launchMissed;
};

TEST_F(ScheduleTest, FindNextProfileTimeTable) {
    const auto every = [](int h, int m, int s) {
        // The returned function captures by copy, since h, m and s are gone by the time the table
        // calls it.
        return [=](TNightlyProfile& q) {
            q.Hours = h;
            q.Mins = m;
            q.Secs = s;
        };
    };
    const auto dailyAt8 = [](TDateTime lastRun) {
        return [=](TNightlyProfile& q) {
            q.Days = 1;
            q.OrigTimeOfDay = Tod(8, 0);
            q.LastRun = lastRun;
        };
    };
    // Interval runs stay on a grid counted from the previous run. From 05:20 in steps of two hours
    // the points are 07:20, 09:20 and 11:20, the first one after 10:20. A previous time in the
    // future is walked back the same way: 14:40 with one hour gives 10:40. Seconds intervals keep
    // the grid if the run is just past (10:19:50 plus 30 s is 10:20:20), but start two seconds
    // from now when it is long past.
    const std::vector<NextCase> cases = {
        {"2-hour interval 5 hours overdue lands on its grid", every(2, 0, 0), At(2024, 4, 10, 10, 20),
         At(2024, 4, 10, 5, 20), false, 0, false, false, 7, At(2024, 4, 10, 11, 20), "FoundNextProfileTime B for ",
         false},
        {"strict 2-hour interval steps to the same point and takes the random delay",
         [](TNightlyProfile& q) {
             // The same grid point as above, 11:20, but with a RandomDelay set the 7 minutes from
             // the hook are added: 11:27.
             q.Hours = 2;
             q.RandomDelay = 10;
         },
         At(2024, 4, 10, 10, 20), At(2024, 4, 10, 5, 20), true, 0, false, false, 7, At(2024, 4, 10, 11, 27),
         "FoundNextProfileTime E for ", false},
        {"grid jump goes back to the earliest point after the lower limit", every(1, 0, 0), At(2024, 4, 10, 10, 20),
         At(2024, 4, 10, 14, 40), false, 0, false, false, 0, At(2024, 4, 10, 10, 40), "FoundNextProfileTime B for ",
         false},
        {"grid point outside the window moves to the next window start",
         [](TNightlyProfile& q) {
             // 17:45 plus 30 minutes is 18:15, past the window's end, so the run goes to the start
             // of tomorrow's window and leaves the grid.
             q.Mins = 30;
             q.TimeWindow = Window(Tod(8, 0), Tod(18, 0));
         },
         At(2024, 4, 10, 17, 50), At(2024, 4, 10, 17, 45), false, 0, false, false, 0, At(2024, 4, 11, 8, 0),
         "FoundNextProfileTime E for ", false},
        {"seconds interval long past runs two seconds from now", every(0, 0, 30), At(2024, 4, 10, 10, 20),
         At(2024, 4, 10, 10, 10), false, 0, false, false, 0, At(2024, 4, 10, 10, 20, 2),
         "FoundNextProfileTime A for ", false},
        {"seconds interval just past keeps its grid", every(0, 0, 30), At(2024, 4, 10, 10, 20),
         At(2024, 4, 10, 10, 19, 50), false, 0, false, false, 0, At(2024, 4, 10, 10, 20, 20),
         "FoundNextProfileTime B for ", false},
        {"idle interval counts from now",
         [](TNightlyProfile& q) {
             // Idle time is counted from now, 10:20 plus one hour; the previous run at 05:00 has
             // no influence on the result.
             q.Hours = 1;
             q.IntervalIsIdleTimeBetweenRuns = true;
         },
         At(2024, 4, 10, 10, 20), At(2024, 4, 10, 5, 0), false, 0, false, true, 0, At(2024, 4, 10, 11, 20),
         "FoundNextProfileTime 0 for ", false},
        {"idle interval without permission keeps the grid",
         [](TNightlyProfile& q) {
             // The same profile with allowIdle off: the full hours counted from 05:00 apply again,
             // and the first one ahead is 11:00.
             q.Hours = 1;
             q.IntervalIsIdleTimeBetweenRuns = true;
         },
         At(2024, 4, 10, 10, 20), At(2024, 4, 10, 5, 0), false, 0, false, false, 0, At(2024, 4, 10, 11, 0),
         "FoundNextProfileTime B for ", false},
        {"daily run done today goes to tomorrow", dailyAt8(At(2024, 4, 10, 8, 0)), At(2024, 4, 10, 9, 0),
         At(2024, 4, 10, 8, 0), false, 0, false, false, 0, At(2024, 4, 11, 8, 0), "FoundNextProfileTime C for ",
         false},
        {"daily slot less than 10 minutes away goes to tomorrow", dailyAt8(At(2024, 4, 9, 8, 0)),
         At(2024, 4, 10, 7, 55), At(2024, 4, 10, 8, 0), false, 0, false, false, 0, At(2024, 4, 11, 8, 0),
         "FoundNextProfileTime C for ", false},
        {"daily slot less than 10 minutes away stays with AllowRightNow", dailyAt8(At(2024, 4, 9, 8, 0)),
         At(2024, 4, 10, 7, 55), At(2024, 4, 10, 8, 0), false, 0, true, false, 0, At(2024, 4, 10, 8, 0),
         "FoundNextProfileTime C for ", false},
        {"daily slot later today", dailyAt8(At(2024, 4, 9, 8, 0)), At(2024, 4, 10, 6, 0), At(2024, 4, 10, 8, 0),
         false, 0, false, false, 0, At(2024, 4, 10, 8, 0), "FoundNextProfileTime C for ", false},
        {"daily slot with a random delay",
         [](TNightlyProfile& q) {
             // The last run at 08:03 already covers today's 08:00 slot although it was delayed.
             // Tomorrow's slot is taken from OrigTimeOfDay, not from 08:03, so delays do not add
             // up from day to day: 08:00 plus 12 minutes.
             q.Days = 1;
             q.OrigTimeOfDay = Tod(8, 0);
             q.LastRun = At(2024, 4, 10, 8, 3);
             q.RandomDelay = 30;
         },
         At(2024, 4, 10, 9, 0), At(2024, 4, 10, 8, 0), false, 0, false, false, 12, At(2024, 4, 11, 8, 12),
         "FoundNextProfileTime C for ", false},
        {"daily slot missed while the program was off",
         [](TNightlyProfile& q) {
             // From the last run on the 7th to the slot found on the 10th are three days for a
             // daily profile, so a launch was missed. The time itself is still today's regular
             // 08:00.
             q.Days = 1;
             q.OrigTimeOfDay = Tod(8, 0);
             q.LastRun = At(2024, 4, 7, 8, 0);
             q.LastModified = At(2024, 3, 1, 12, 0);
         },
         At(2024, 4, 10, 6, 0), At(2024, 4, 8, 8, 0), false, 0, false, false, 0, At(2024, 4, 10, 8, 0),
         "FoundNextProfileTime C for ", true},
        {"daily slot just before the lower limit runs at the limit", dailyAt8(At(2024, 4, 9, 8, 0)),
         At(2024, 4, 10, 6, 0), At(2024, 4, 10, 8, 0), false, At(2024, 4, 10, 8, 0, 30), false, false, 0,
         At(2024, 4, 10, 8, 0, 30), "FoundNextProfileTime D for ", false},
        {"daily slot on a refused weekday follows to the next allowed day",
         [](TNightlyProfile& q) {
             // Only the day set is given, and it works without the window being enabled. After
             // Friday's run Saturday and Sunday are refused, and the 08:00 slot is kept on Monday.
             q.Days = 1;
             q.OrigTimeOfDay = Tod(8, 0);
             q.LastRun = At(2024, 4, 5, 8, 0);
             q.TimeWindow.Days = kMonToFri;
         },
         At(2024, 4, 5, 9, 0), At(2024, 4, 5, 8, 0), false, 0, false, false, 0, At(2024, 4, 8, 8, 0),
         "FoundNextProfileTime E for ", false},
        {"weekly run steps by seven days",
         [](TNightlyProfile& q) {
             // 20 March, 27 March, 3 April, 10 April: the 20:00 slot on the last date is still
             // ahead of 10:20.
             q.Days = 7;
             q.OrigTimeOfDay = Tod(20, 0);
         },
         At(2024, 4, 10, 10, 20), At(2024, 3, 20, 20, 0), false, 0, false, false, 0, At(2024, 4, 10, 20, 0),
         "FoundNextProfileTime E for ", false},
        {"weekly run missed twice is reported",
         [](TNightlyProfile& q) {
             // The slots of 27 March and 3 April both passed without a run, so the time found is
             // the same as above but the missed flag is set.
             q.Days = 7;
             q.OrigTimeOfDay = Tod(20, 0);
             q.LastRun = At(2024, 3, 20, 20, 0);
             q.LastModified = At(2024, 1, 1);
         },
         At(2024, 4, 10, 10, 20), At(2024, 3, 27, 20, 0), false, 0, false, false, 0, At(2024, 4, 10, 20, 0),
         "FoundNextProfileTime E for ", true},
        {"monthly run for the 31st flagged too far moves to the 30th",
         [](TNightlyProfile& q) {
             // The flagged date is dropped and its day is tried in the current month. April has no
             // 31st, so the day is cut to 30.
             q.Monthly = true;
             q.TooFarInTheFuture = true;
         },
         At(2024, 4, 10, 12, 0), At(2024, 5, 31, 8, 0), false, 0, false, false, 0, At(2024, 4, 30, 8, 0),
         "FoundNextProfileTime M for ", false},
        {"monthly run for the 31st flagged too far in a leap February",
         [](TNightlyProfile& q) {
             // The same cut with the 29 days of February 2024, which shows that the leap year is
             // taken into account.
             q.Monthly = true;
             q.TooFarInTheFuture = true;
         },
         At(2024, 2, 10, 12, 0), At(2024, 3, 31, 8, 0), false, 0, false, false, 0, At(2024, 2, 29, 8, 0),
         "FoundNextProfileTime M for ", false},
        {"monthly run flagged too far whose day has passed steps by the month's length",
         [](TNightlyProfile& q) {
             // Brought back to the current month this is 30 April 08:00, an hour ago. The step
             // forward is April's length of 30 days, which gives 30 May.
             q.Monthly = true;
             q.TooFarInTheFuture = true;
         },
         At(2024, 4, 30, 9, 0), At(2024, 6, 30, 8, 0), false, 0, false, false, 0, At(2024, 5, 30, 8, 0),
         "FoundNextProfileTime E for ", false},
        {"monthly run flagged too far whose time passed less than 5 minutes ago stays current",
         [](TNightlyProfile& q) {
             // Brought back it is 08:57, three minutes before now. That is still accepted as the
             // current run, so the result may lie slightly in the past.
             q.Monthly = true;
             q.TooFarInTheFuture = true;
         },
         At(2024, 4, 30, 9, 0), At(2024, 6, 30, 8, 57), false, 0, false, false, 0, At(2024, 4, 30, 8, 57),
         "FoundNextProfileTime M for ", false},
        {"daily slot counts as done when the last run lies less than a minute before it",
         dailyAt8(At(2024, 4, 10, 7, 59, 30)), At(2024, 4, 10, 7, 59, 45), At(2024, 4, 10, 8, 0), false, 0, true,
         false, 0, At(2024, 4, 11, 8, 0), "FoundNextProfileTime C for ", false},
        {"daily slot is still open when the last run lies more than a minute before it",
         dailyAt8(At(2024, 4, 10, 7, 58, 30)), At(2024, 4, 10, 7, 59, 0), At(2024, 4, 10, 8, 0), false, 0, true,
         false, 0, At(2024, 4, 10, 8, 0), "FoundNextProfileTime C for ", false},
        {"interval profile flagged too far starts from the lower limit",
         [](TNightlyProfile& q) {
             // The flagged time on 20 April is ignored even though it was given explicitly. With
             // mintime 0 the lower limit here is 15 seconds after now, and 10:20:15 plus six hours
             // is 16:20:15.
             q.Hours = 6;
             q.TooFarInTheFuture = true;
             q.SpecifyNextRun = true;
         },
         At(2024, 4, 10, 10, 20), At(2024, 4, 20, 10, 0), false, 0, false, false, 0, At(2024, 4, 10, 16, 20, 15),
         "FoundNextProfileTime E for ", false},
        {"a seconds value of 59 rounds up to the minute", every(0, 1, 0), At(2024, 4, 10, 10, 20),
         At(2024, 4, 10, 10, 15, 59), false, 0, false, false, 0, At(2024, 4, 10, 10, 21, 0),
         "FoundNextProfileTime B for ", false},
    };
    for (const NextCase& c : cases) {
        TNightlyProfile q;
        c.setUp(q);
        now = c.now;
        randomMinutes = c.randomMinutes;
        // All profiles in the table share one name, so a line left over from the case before could
        // satisfy the log check below.
        QFile::remove(Path("timer.log"));
        EXPECT_EQ(Txt(Next(q, c.previous, c.strict, c.mintime, c.allowRightNow, c.allowIdle)), Txt(c.expected))
            << c.what;
        EXPECT_EQ(missed, c.launchMissed) << c.what;
        EXPECT_TRUE(Log().contains(QByteArray(c.endLine) + "Nightly: ")) << c.what << "\n" << Log().toStdString();
    }
}


TEST_F(ScheduleTest, FailedSearchKeepsTheProfileScheduledAndRetriesNextPass) {
    // A 10-day interval whose previous run lies so far back that the step crossing the lower limit
    // lands more than eight days beyond it after more than 1000 steps.
    p.ScheduledNormally = true;
    p.Days = 10;
    const TDateTime mintime = At(2024, 4, 10, 12, 0);
    now = At(2024, 4, 10, 11, 0);
    // 1000 steps of ten days end 1.5 days before mintime and step 1001 ends 8.5 days after it.
    // Both conditions for giving up are then met: more than 1000 steps and more than eight days
    // beyond the limit.
    const TDateTime previous = mintime - 10001.5;
    EXPECT_EQ(Next(p, previous, false, mintime), 0);
    EXPECT_EQ(p.NextDateTime, 0);
    EXPECT_TRUE(p.ScheduledNormally);
    EXPECT_TRUE(Log().contains("FindNextProfileTime failed for Nightly."));

    // The unset time is computed anew at the next pass, which finds a time.
    EXPECT_TRUE(p.TimeNeedsUpdating(p.NextDateTime, now, false));
    // The failed search left 0, so the old grid is forgotten. The new time is ten days after
    // midnight of the current day, 10 April, which lies close enough to the limit to be accepted.
    EXPECT_EQ(Txt(Next(p, p.NextDateTime, false, mintime)), Txt(At(2024, 4, 20)));
    EXPECT_TRUE(p.ScheduledNormally);
}

TEST_F(ScheduleTest, FailedSearchIsLoggedEvenAtTheLowestLevel) {
    // Level 1 replaces the 5 set by the fixture. The failure must still be logged, while the
    // detail lines of the single steps must not.
    ConfigureTimerLog(Path("timer.log"), 1);
    p.ScheduledNormally = true;
    p.Days = 10;
    const TDateTime mintime = At(2024, 4, 10, 12, 0);
    EXPECT_EQ(Next(p, mintime - 10001.5, false, mintime), 0);
    EXPECT_TRUE(Log().contains("FindNextProfileTime failed for Nightly."));
    EXPECT_FALSE(Log().contains("TheNextTime is now"));
}

TEST_F(ScheduleTest, AdditionalTimeBringsTheNextRunForward) {
    p.Days = 1;
    p.OrigTimeOfDay = Tod(8, 0);
    p.LastRun = At(2024, 4, 10, 8, 0);
    // Today's 08:00 run is done, so the daily slot would be tomorrow. The additional time at 12:00
    // today lies after the lower limit of 10:00 and before that slot, so it wins. The slots count
    // from 1.
    p.AdditionalTimes[1] = Tod(12, 0);
    p.UseAdditionalTimes[1] = true;
    EXPECT_TRUE(p.AdditionalTimesUsed());
    now = At(2024, 4, 10, 9, 0);
    EXPECT_EQ(Txt(Next(p, At(2024, 4, 10, 8, 0), false, At(2024, 4, 10, 10, 0))), Txt(At(2024, 4, 10, 12, 0)));
    EXPECT_TRUE(Log().contains("Using Additional Time instead for Nightly: "));
}

TEST_F(ScheduleTest, AdditionalTimesNeverMoveTheNextRunLater) {
    struct Case {
        const char* what;
        TDateTime additional;
        TTimeWindow window;
        TDateTime expected;
    };
    TTimeWindow off;
    off.Days = 127;
    // In the second case 09:30 is under today's limit of 10:00, and tomorrow's 09:30 comes after
    // the regular 08:00. An additional time that cannot come earlier leaves the regular slot in
    // place.
    const Case cases[] = {
        {"refused by the window on every day before the next run", Tod(12, 0), Window(Tod(6, 0), Tod(11, 0)),
         At(2024, 4, 11, 8, 0)},
        {"before the lower limit today and after the next run tomorrow", Tod(9, 30), off, At(2024, 4, 11, 8, 0)},
        {"unused switch", Tod(12, 0), off, At(2024, 4, 11, 8, 0)},
    };
    for (const Case& c : cases) {
        TNightlyProfile q;
        q.Days = 1;
        q.OrigTimeOfDay = Tod(8, 0);
        q.LastRun = At(2024, 4, 10, 8, 0);
        q.TimeWindow = c.window;
        q.AdditionalTimes[2] = c.additional;
        // The label itself switches the flag off, so renaming that case would turn the flag on and
        // make 12:00 win. The conversion to std::string compares the characters; two char pointers
        // would compare addresses.
        q.UseAdditionalTimes[2] = std::string(c.what) != "unused switch";
        now = At(2024, 4, 10, 9, 0);
        EXPECT_EQ(Txt(Next(q, At(2024, 4, 10, 8, 0), false, At(2024, 4, 10, 10, 0))), Txt(c.expected)) << c.what;
    }
    TNightlyProfile none;
    EXPECT_FALSE(none.AdditionalTimesUsed());
}

TEST_F(ScheduleTest, MonitoringStartsWithinTwoSecondsAndSchedulesFullRuns) {
    // Not scheduled: only the monitoring start, no full run.
    p.CheckNetwork = true;
    // A full run left over from earlier. As the profile is not scheduled, the search has to clear
    // it to 0 and not keep or advance it.
    p.NextFullRun = At(2024, 4, 1);
    now = At(2024, 4, 10, 9, 0);
    EXPECT_EQ(Txt(Next(p, 0)), Txt(At(2024, 4, 10, 9, 0, 2)));
    EXPECT_EQ(p.NextFullRun, 0);
    EXPECT_TRUE(Log().contains("Monitoring to be started for Nightly: "));

    // Scheduled daily at 08:00: the full run is the next 08:00 slot (no 10-minute rule for it).
    TNightlyProfile q;
    // The lower limit of noon does not hold back the monitoring start, which stays two seconds
    // after now. The full run is worked out separately: today's 08:00 is past at 09:00, so it
    // falls on the 11th.
    q.MonitorChanges = true;
    q.ScheduledNormally = true;
    q.Days = 1;
    q.OrigTimeOfDay = Tod(8, 0);
    q.LastRun = At(2024, 4, 9, 8, 0);
    EXPECT_EQ(Txt(Next(q, 0, false, At(2024, 4, 10, 12, 0))), Txt(At(2024, 4, 10, 9, 0, 2)));
    EXPECT_EQ(Txt(q.NextFullRun), Txt(At(2024, 4, 11, 8, 0)));
    EXPECT_TRUE(Log().contains("Next Full Run: "));

    // A full run still ahead stays.
    q.NextFullRun = At(2024, 4, 12, 8, 0);
    Next(q, 0);
    EXPECT_EQ(Txt(q.NextFullRun), Txt(At(2024, 4, 12, 8, 0)));

    // Outside the window monitoring waits for it.
    TNightlyProfile r;
    r.CheckNetwork = true;
    // Noon is outside this window, so the two-second start gives way to the opening at 22:00.
    r.TimeWindow = Window(Tod(22, 0), Tod(6, 0));
    now = At(2024, 4, 10, 12, 0);
    EXPECT_EQ(Txt(Next(r, 0)), Txt(At(2024, 4, 10, 22, 0)));
}

TEST_F(ScheduleTest, RunAndExitSchedulesNothing) {
    // The search has to return before it touches either value. It is called directly here because
    // Next expects the returned time and NextDateTime to be equal, and in this test they stay
    // different.
    AppState().parRunAndExit = true;
    p.Hours = 1;
    p.NextDateTime = At(2024, 1, 1);
    TDateTime at = At(2024, 4, 10, 5, 0);
    bool launchMissed = false;
    p.FindNextProfileTime(at, false, launchMissed, false, false, 0);
    EXPECT_EQ(at, At(2024, 4, 10, 5, 0));
    EXPECT_EQ(p.NextDateTime, At(2024, 1, 1));
}

TEST_F(ScheduleTest, RestoreOrigTimeOfDayIfDaily) {
    p.Days = 1;
    // The stored value carries a date from another year; its 08:30 is used and the day comes from
    // t.
    p.OrigTimeOfDay = At(2023, 1, 1, 8, 30);
    TDateTime t = At(2024, 4, 10, 17, 0);
    p.RestoreOrigTimeOfDayIfDaily(t, false, 0);
    EXPECT_EQ(Txt(t), Txt(At(2024, 4, 10, 8, 30)));

    // With increase: on until the lower limit and the window's weekdays allow it.
    p.Days = 2;
    // Steps of two days from Monday the 1st reach the 5th, 7th, 9th, 11th, 13th and 15th. The
    // Monday on the 8th is not among them, so the 15th is the first one that satisfies both the
    // limit and the day set.
    p.TimeWindow.Days = 0x01;  // Mondays only
    t = At(2024, 4, 1, 17, 0);  // a Monday
    p.RestoreOrigTimeOfDayIfDaily(t, true, At(2024, 4, 5));
    EXPECT_EQ(Txt(t), Txt(At(2024, 4, 15, 8, 30)));

    // A time no day accepts gives up after 361 advances.
    p.Days = 1;
    // 08:30 is outside 20:00 to 22:00 on whatever date, so moving on by days cannot succeed and
    // the count of advances has to end the loop.
    p.TimeWindow = Window(Tod(20, 0), Tod(22, 0));
    t = At(2024, 4, 10);
    p.RestoreOrigTimeOfDayIfDaily(t, true, 0);
    EXPECT_EQ(Txt(t), Txt(At(2024, 4, 10, 8, 30) + 361));

    // Interval profiles keep their time.
    TNightlyProfile q;
    q.Days = 1;
    // An hour value makes this an interval profile even though Days is set too, so neither the
    // time of day nor the date is touched.
    q.Hours = 1;
    q.OrigTimeOfDay = Tod(8, 30);
    t = At(2024, 4, 10, 17, 0);
    q.RestoreOrigTimeOfDayIfDaily(t, true, At(2024, 5, 1));
    EXPECT_EQ(Txt(t), Txt(At(2024, 4, 10, 17, 0)));
}

TEST_F(ScheduleTest, CalcLaunchMissedTable) {
    struct Case {
        const char* what;
        std::function<void(TNightlyProfile&)> setUp;
        TDateTime nextRun;
        bool missed;
    };
    // The starting point is a case that does report a missed launch. Most rows change one field,
    // so the changed field is what turns the result to false.
    const auto base = [](TNightlyProfile& q) {
        q.Days = 1;
        q.LastRun = At(2024, 4, 5, 8, 0);  // Friday
        q.LastModified = At(2024, 3, 1);
    };
    const Case cases[] = {
        {"three days after the last run", base, At(2024, 4, 8, 8, 0), true},
        {"the day after the last run", base, At(2024, 4, 6, 8, 0), false},
        {"never modified",
         [&](TNightlyProfile& q) {
             base(q);
             q.LastModified = 0;
         },
         At(2024, 4, 8, 8, 0), false},
        {"missed jobs not handled",
         [&](TNightlyProfile& q) {
             base(q);
             q.HandleMissedJobs = false;
         },
         At(2024, 4, 8, 8, 0), false},
        {"hourly profile",
         [&](TNightlyProfile& q) {
             base(q);
             q.Hours = 1;
         },
         At(2024, 4, 8, 8, 0), false},
        {"monthly profile",
         [&](TNightlyProfile& q) {
             base(q);
             q.Monthly = true;
         },
         At(2024, 4, 8, 8, 0), false},
        {"weekend days are not counted for a weekday profile",
         [&](TNightlyProfile& q) {
             // Saturday and Sunday are taken out of the three days, which leaves one, the normal
             // distance for a daily profile.
             base(q);
             q.TimeWindow.Days = kMonToFri;
         },
         At(2024, 4, 8, 8, 0), false},
        {"a weekday profile misses Tuesday after Friday",
         [&](TNightlyProfile& q) {
             // Friday to Tuesday is four days, two without the weekend: Monday's run did not
             // happen.
             base(q);
             q.TimeWindow.Days = kMonToFri;
         },
         At(2024, 4, 9, 8, 0), true},
        {"the random delay widens the allowance",
         [&](TNightlyProfile& q) {
             // 1440 minutes are one day. Together with the period of one day the allowance covers
             // the two days from the 5th to the 7th.
             base(q);
             q.RandomDelay = 1440;
         },
         At(2024, 4, 7, 8, 0), false},
        {"modified recently",
         [&](TNightlyProfile& q) {
             // The profile was changed twelve hours before the next run, so the long gap since the
             // last run is not counted as a failure to launch.
             base(q);
             q.LastModified = At(2024, 4, 7, 20, 0);
         },
         At(2024, 4, 8, 8, 0), false},
    };
    for (const Case& c : cases) {
        TNightlyProfile q;
        c.setUp(q);
        EXPECT_EQ(q.CalcLaunchMissed(c.nextRun), c.missed) << c.what;
    }
    p.Days = 2;
    // Missed launches are a matter for profiles that run by days. Any interval below a day, here 5
    // seconds, switches the handling off.
    EXPECT_TRUE(p.HandleMissedJobsApplies());
    p.Secs = 5;
    EXPECT_FALSE(p.HandleMissedJobsApplies());
}

TEST_F(ScheduleTest, HandleRandomDelayAddsTheDelayOnce) {
    p.Days = 1;
    p.OrigTimeOfDay = Tod(8, 0);
    p.RandomDelay = 45;
    p.NextDateTime = At(2024, 4, 11, 8, 0);
    // 08:00 plus 17 minutes is 08:17. The recorded range of 45 shows that RandomDelay is passed on
    // as the limit for the draw. Calling again must not give 08:34.
    randomMinutes = 17;
    p.HandleRandomDelay();
    EXPECT_EQ(Txt(p.NextDateTime), Txt(At(2024, 4, 11, 8, 17)));
    EXPECT_EQ(ranges, std::vector<int>{45});
    p.HandleRandomDelay();
    EXPECT_EQ(Txt(p.NextDateTime), Txt(At(2024, 4, 11, 8, 17)));

    // Interval profiles and profiles without a delay are left alone.
    TNightlyProfile q;
    q.Hours = 3;
    q.RandomDelay = 45;
    q.NextDateTime = At(2024, 4, 11);
    q.HandleRandomDelay();
    EXPECT_EQ(q.NextDateTime, At(2024, 4, 11));
    TNightlyProfile r;
    r.NextDateTime = At(2024, 4, 11);
    r.HandleRandomDelay();
    EXPECT_EQ(r.NextDateTime, At(2024, 4, 11));
}

TEST_F(ScheduleTest, AbortDueToTimeWindowTable) {
    // The field middle tells whether the run is already going on. Before the start a closed window
    // is enough to abort; during the run InterruptRunning has to be set as well.
    struct Case {
        const char* what;
        bool reallyScheduled, parallel, manual, enabled, scheduled, interrupt, middle;
        TDateTime at;
        bool abort;
    };
    const TDateTime inside = At(2024, 4, 10, 23, 0), outside = At(2024, 4, 10, 12, 0);
    // Inside the window's hours but on a day missing from its set. A run must not be aborted for
    // the weekday, as this check looks at the time of day alone.
    const TDateTime saturdayInside = At(2024, 4, 6, 23, 0);
    const Case cases[] = {
        {"about to start outside", true, false, false, true, true, false, false, outside, true},
        {"about to start inside", true, false, false, true, true, false, false, inside, false},
        {"running outside without interruption", true, false, false, true, true, false, true, outside, false},
        {"running outside with interruption", true, false, false, true, true, true, true, outside, true},
        {"parallel mode counts as scheduled", false, true, false, true, true, false, false, outside, true},
        {"manual run", false, false, false, true, true, false, false, outside, false},
        {"manual run thread", true, false, true, true, true, false, false, outside, false},
        {"window off", true, false, false, false, true, false, false, outside, false},
        {"not scheduled normally", true, false, false, true, false, false, false, outside, false},
        {"weekdays do not count here", true, false, false, true, true, false, false, saturdayInside, false},
    };
    for (const Case& c : cases) {
        TNightlyProfile q;
        q.ReallyRunningScheduled = c.reallyScheduled;
        // This flag and the next one are program-wide, so each case writes both and does not
        // inherit the values of the case before.
        AppState().parParallel = c.parallel;
        parThreadManualStart = c.manual;
        q.TimeWindow = Window(Tod(22, 0), Tod(6, 0), kMonToFri);
        q.TimeWindow.Enabled = c.enabled;
        q.TimeWindow.InterruptRunning = c.interrupt;
        q.ScheduledNormally = c.scheduled;
        now = c.at;
        EXPECT_EQ(q.AbortDueToTimeWindow(c.middle), c.abort) << c.what;
    }
    EXPECT_TRUE(Log().contains(" out of time window: Nightly"));
}

// The result is the hours times 3600, rounded: -2.25 gives -8100, and 0.000244140625 gives 0.879,
// which becomes 1. Cutting off the fraction would give 0 there, so the two smallest cases test the
// rounding in both directions.
TEST(ScheduleMinutesOld, GetMinutesOld) {
    TNightlyProfile p;
    const std::pair<double, int32_t> cases[] = {{0, 0}, {1, 3600}, {-2.25, -8100}, {0.000244140625, 1}, {-0.000244140625, -1}};
    for (const auto& [hours, stored] : cases) {
        p.HoursOld = hours;
        EXPECT_EQ(p.GetMinutesOld(), stored) << hours;
    }
    // A million hours times 3600 is 3.6 thousand million, more than a 32-bit integer holds. This
    // has to throw and not wrap around to a wrong sign.
    for (double hours : {1e6, -1e6}) {
        p.HoursOld = hours;
        EXPECT_THROW(p.GetMinutesOld(), ERangeError) << hours;
    }
}

TEST_F(ScheduleTest, TimeNeedsUpdatingTable) {
    struct Case {
        const char* what;
        std::function<void(TNightlyProfile&)> setUp;
        TDateTime theTime;
        bool fullRun;
        bool needs;
        bool tooFar;
    };
    // Passed in as the current time, so these cases do not depend on the fixture's now.
    const TDateTime ref = At(2024, 4, 10, 12, 0);
    const auto daily = [](TNightlyProfile& q) {
        q.Days = 1;
        q.OrigTimeOfDay = Tod(12, 0);
        q.LastRun = At(2024, 4, 9, 12, 0);
    };
    // The largest distance accepted follows the interval: half an hour ahead is fine, two hours
    // ahead sets TooFarInTheFuture, which the next search reads to drop the stored time.
    const auto hourly = [](TNightlyProfile& q) { q.Hours = 1; };
    const Case cases[] = {
        {"monitoring 3 s ahead", [](TNightlyProfile& q) { q.CheckNetwork = true; }, ref + 3.0 / 86400, false, false,
         false},
        {"monitoring 6 s ahead", [](TNightlyProfile& q) { q.CheckNetwork = true; }, ref + 6.0 / 86400, false, true,
         false},
        {"monitoring full run checks as usual", [](TNightlyProfile& q) { q.MonitorChanges = true; }, 100, true, true,
         false},
        {"unset time", hourly, 0, false, true, false},
        {"due interval run", hourly, ref - 1.0 / 24, false, true, false},
        {"due daily run is kept as a missed launch", daily, ref - 1.0 / 24, false, false, false},
        {"due daily run outside the window",
         [&](TNightlyProfile& q) {
             // The daily run due an hour ago would normally be kept so that it can still start. At
             // 11:00 the night window is closed, so a new time is needed.
             daily(q);
             q.TimeWindow = Window(Tod(22, 0), Tod(6, 0));
         },
         ref - 1.0 / 24, false, true, false},
        {"next hourly run in half an hour", hourly, ref + 0.5 / 24, false, false, false},
        {"next hourly run too far", hourly, ref + 2.0 / 24, false, true, true},
        {"next run given explicitly may lie far ahead",
         [](TNightlyProfile& q) {
             // The same two hours ahead as in the case before, but a time given by the user is not
             // treated as an error.
             q.Hours = 1;
             q.SpecifyNextRun = true;
         },
         ref + 2.0 / 24, false, false, false},
        {"time outside the window",
         [](TNightlyProfile& q) {
             // The stored time is 12:30, twenty minutes after the window closes, although its
             // distance of half an hour is fine.
             q.Hours = 1;
             q.TimeWindow = Window(Tod(8, 0), Tod(12, 10));
         },
         ref + 0.5 / 24, false, true, false},
        {"future time behind a missed launch",
         [](TNightlyProfile& q) {
             // Five days since the last run mean a missed launch, so even a plausible time ahead
             // is worked out again.
             q.Days = 1;
             q.LastRun = At(2024, 4, 5, 12, 0);
             q.LastModified = At(2024, 3, 1);
         },
         ref + 0.5 / 24, false, true, false},
        {"due time older than the last run",
         [](TNightlyProfile& q) {
             // The stored time is 11:00 and the last run was at 11:30, so this slot has been
             // served and must not start a second run.
             q.Days = 1;
             q.LastRun = At(2024, 4, 10, 11, 30);
         },
         ref - 1.0 / 24, false, true, false},
    };
    for (const Case& c : cases) {
        TNightlyProfile q;
        c.setUp(q);
        EXPECT_EQ(q.TimeNeedsUpdating(c.theTime, ref, c.fullRun), c.needs) << c.what;
        EXPECT_EQ(q.TooFarInTheFuture, c.tooFar) << c.what;
    }
}

// ---- Clock changes (Central Europe: 31 March 2024 02:00 -> 03:00, 27 October 2024 03:00 -> 02:00)

TEST_F(ScheduleTest, DailyRunKeepsItsWallClockTimeAcrossClockChanges) {
    // A TDateTime holds wall-clock time without an offset. Adding one day therefore keeps 08:00
    // even though 23 hours pass between the runs in March and 25 in October.
    TimeZoneScope zone(kBerlin);
    p.Days = 1;
    p.OrigTimeOfDay = Tod(8, 0);
    const std::pair<TDateTime, TDateTime> days[] = {
        {At(2024, 3, 30, 9, 0), At(2024, 3, 31, 8, 0)},
        {At(2024, 3, 31, 9, 0), At(2024, 4, 1, 8, 0)},
        {At(2024, 10, 26, 9, 0), At(2024, 10, 27, 8, 0)},
        {At(2024, 10, 27, 9, 0), At(2024, 10, 28, 8, 0)},
    };
    for (const auto& [when, expected] : days) {
        now = when;
        // Cutting off the fraction leaves midnight, so the last run is 08:00 of the same day and
        // the search at 09:00 has to look at the next one.
        p.LastRun = std::trunc(when) + Tod(8, 0);
        EXPECT_EQ(Txt(Next(p, p.LastRun)), Txt(expected));
    }
}

TEST_F(ScheduleTest, RunInTheSkippedHourIsDueOnceTheClockJumps) {
    TimeZoneScope zone(kBerlin);
    p.Days = 1;
    p.OrigTimeOfDay = Tod(2, 30);
    p.LastRun = At(2024, 3, 30, 2, 30);
    now = At(2024, 3, 30, 10, 0);
    // 02:30 does not exist on this date, as the clock goes from 02:00 straight to 03:00. The
    // search still returns it, and as a plain number it is smaller than 03:00:05, so the run
    // counts as due and not as skipped.
    const TDateTime next = Next(p, p.LastRun);
    EXPECT_EQ(Txt(next), Txt(At(2024, 3, 31, 2, 30)));
    // Right after the jump the clock shows 03:00: the run is due and stays so.
    EXPECT_LE(next, At(2024, 3, 31, 3, 0, 5));
    EXPECT_FALSE(p.TimeNeedsUpdating(next, At(2024, 3, 31, 3, 0, 5), false));
}

TEST_F(ScheduleTest, IntervalGridStaysOnWallClockHoursAcrossClockChanges) {
    TimeZoneScope zone(kBerlin);
    p.Hours = 2;
    // The grid from 00:00 is 02:00, 04:00, 06:00, and the first point after 04:10 is 06:00,
    // although only five hours have really passed by then.
    now = At(2024, 3, 31, 4, 10);
    EXPECT_EQ(Txt(Next(p, At(2024, 3, 31, 0, 0))), Txt(At(2024, 3, 31, 6, 0)));
    // The clock shows 02:10 twice in this night. The grid from 22:00 gives 00:00, 02:00, 04:00,
    // and both times the answer is 04:00.
    now = At(2024, 10, 27, 2, 10);
    EXPECT_EQ(Txt(Next(p, At(2024, 10, 26, 22, 0))), Txt(At(2024, 10, 27, 4, 0)));
}

TEST(ScheduleHooks, EmptyHooksGiveTheRealClockAndGenerator) {
    TimeZoneScope zone(kBerlin);
    // The test has no fixture, so it clears the hooks itself and does not rely on an earlier
    // TearDown.
    SetScheduleClock({});
    SetScheduleRandom({});
    // The real clock moves on during the test, so the value is checked to lie between two readings
    // and not against a fixed time.
    const TDateTime before = QDateTimeToDateTime(QDateTime::currentDateTime());
    const TDateTime current = ScheduleNow();
    const TDateTime after = QDateTimeToDateTime(QDateTime::currentDateTime());
    EXPECT_GE(current, before);
    EXPECT_LE(current, after);
    // The range is half open: 0 can come up, 7 must not. A range of 1 therefore leaves 0 as the
    // only result.
    for (int i = 0; i < 200; ++i) {
        const int r = ScheduleRandom(7);
        EXPECT_GE(r, 0);
        EXPECT_LT(r, 7);
    }
    EXPECT_EQ(ScheduleRandom(1), 0);
}

}  // namespace
