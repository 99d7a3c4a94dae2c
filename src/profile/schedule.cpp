// The schedule arithmetic of tSyncProfileBase: intervals, daily and monthly runs, additional times
// of day, the time window with its weekdays, the random delay, the start of monitoring profiles and
// the detection of launches missed while the program was not running. Every value is a local
// date-time (days since 30 December 1899, the time of day as the fraction), so a daily run stays at
// its wall-clock time across clock changes. The reasoning goes to the timer log.
#include "profile/schedule.h"

#include "profile/app_state.h"
#include "profile/profile_field_table_texts.h"
#include "profile/sync_profile_base.h"
#include "profile/timer_log.h"

#include "filesystem/display_texts.h"
#include "foundation/date_format.h"
#include "foundation/date_texts.h"
#include "foundation/exceptions.h"
#include "foundation/format_settings.h"
#include "foundation/generic_texts.h"

#include <QDate>
#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

using namespace Qt::StringLiterals;

std::atomic<bool> IgnoreWeekdayRestrictionsInAllProfiles{false};
thread_local bool parThreadManualStart = false;

namespace {

constexpr TDateTime kOneSecond = 1.0 / 86400;
constexpr TDateTime kOneMinute = 1.0 / 1440;
// The window opens this much before its start time.
constexpr TDateTime kWindowMargin = 30 * kOneSecond;
// Stored run times before this day (in 1982) count as unset.
constexpr TDateTime kOldestRunTime = 30000;
constexpr int kDetailLevel = 5;
// The indentation of the search's lines in the timer log, and of the random delay's.
const QString kIndent(20, u' ');
const QString kDelayIndent(24, u' ');

std::mutex gHookLock;
TScheduleClock gClock;
TScheduleRandom gRandom;

TDateTime Trunc(TDateTime t) { return std::trunc(t); }
TDateTime Frac(TDateTime t) { return t - std::trunc(t); }

bool Detailed() { return TimerLogLevel.load() >= kDetailLevel; }
void LogDetail(const QString& line) {
    if (Detailed()) TimerLog(line, kDetailLevel);
}
QString Str(TDateTime t) { return DateTimeToStr(t); }

bool IsWeekend(TDateTime t) { return tSyncProfileBase::WeekdayIndex(t) >= 5; }

// Adds 0 to RandomDelay - 1 whole minutes to T.
void AddRandomDelay(const tSyncProfileBase& p, TDateTime& T) {
    if (p.RandomDelay <= 0) return;
    const TDateTime old = T;
    T += ScheduleRandom(p.RandomDelay) * kOneMinute;
    LogDetail(kDelayIndent + u"Adding Random Delay, time changed from "_s + Str(old));
    LogDetail(kDelayIndent + u"to "_s + Str(T) + u'.');
}

// The window test of the search: weekdays are checked and followed to the window's start.
bool TimeWindowAllowsFollowing(const tSyncProfileBase& p, TDateTime& NextAllowed, TDateTime T) {
    return tSyncProfileBase::TimeWindowAllows(p.TimeWindow, NextAllowed, false, true, T);
}

// T moved to the window's next allowed time when the window rejects it.
void ApplyWindow(const tSyncProfileBase& p, TDateTime& T) {
    TDateTime next = T;
    if (!TimeWindowAllowsFollowing(p, next, T)) T = next;
}

// The same day of the month as T in the month of now, with T's time of day; a day the month lacks
// becomes its last day (31, 30, 29 are tried down to 28).
TDateTime SameDayInMonthOf(TDateTime T, TDateTime now) {
    int y, m, d, ny, nm, nd;
    DecodeDate(T, y, m, d);
    DecodeDate(now, ny, nm, nd);
    TDateTime date = 0;
    for (int day = d; day >= 1; --day) {
        if (TryEncodeDate(ny, nm, day, date)) break;
        if (day <= 28) break;
    }
    return date + Frac(T);
}

int DaysInMonthOf(TDateTime T) {
    int y, m, d;
    DecodeDate(T, y, m, d);
    const QDate date(y, m, 1);
    return date.isValid() ? date.daysInMonth() : 30;
}

QString EndLine(const char* label, const QString& name, TDateTime T) {
    return kIndent + QString::fromLatin1(label) + name + u": "_s + Str(T);
}

void LogLaunchMissed(const tSyncProfileBase& p, bool missed) {
    if (missed && TimerLogLevel.load() > 0) TimerLog(kIndent + u"ScheduledLaunchMissed: "_s + p.Name, 1);
}

// The search for the next time T, below FindNextProfileTime. FullRun marks the next full run of a
// monitoring profile; mintime and the flags are FindNextProfileTime's and may be changed here.
void CoreSearch(tSyncProfileBase& p, TDateTime& T, bool FullRun, TDateTime& mintime, TDateTime now,
                bool StrictInterval, bool& ScheduledLaunchMissed, bool AllowRightNow,
                bool AllowNowPlusIdleInterval) {
    if (mintime == 0) mintime = now + 15 * kOneSecond;
    if (T == 0) T = mintime;

    const bool subDaily = p.Hours > 0 || p.Mins > 0 || p.Secs > 0;
    TDateTime A;
    if (p.Monthly) {
        if (p.TooFarInTheFuture) {
            T = SameDayInMonthOf(T, now);
            if (T > now - 5 * kOneMinute) {
                LogDetail(EndLine("FoundNextProfileTime M for ", p.Name, T));
                return;
            }
        }
        A = DaysInMonthOf(T);
    } else {
        if (p.TooFarInTheFuture) {
            T = mintime;
            LogDetail(kIndent + u"too far in the future, changing it to: "_s + Str(T));
        }
        A = p.Days + p.Hours / 24.0 + p.Mins / 1440.0 + p.Secs / 86400.0;
    }

    // The interval counts from the end of the previous run.
    if (p.IntervalIsIdleTimeBetweenRuns && !p.Monthly && AllowNowPlusIdleInterval && p.Days == 0 && subDaily) {
        T = std::max(now + A, mintime);
        ApplyWindow(p, T);
        LogDetail(EndLine("FoundNextProfileTime 0 for ", p.Name, T) + u" LaunchMissed:"_s +
                  YesNoText(ScheduledLaunchMissed));
        return;
    }

    // Intervals of seconds only: a time already past runs two seconds from now.
    if (!p.Monthly && p.Days == 0 && p.Hours == 0 && p.Mins == 0 && p.Secs > 0 && T + p.Secs * kOneSecond < mintime) {
        mintime = now + 2 * kOneSecond;
        T = std::max(T + p.Secs * kOneSecond, mintime);
        ApplyWindow(p, T);
        LogDetail(EndLine("FoundNextProfileTime A for ", p.Name, T) + u" LaunchMissed:"_s +
                  YesNoText(ScheduledLaunchMissed));
        return;
    }

    // Intervals below a day keep their grid: the earliest grid point not before mintime.
    if (!StrictInterval && !p.SpecifyNextRun && p.Days == 0 && A > 0 && subDaily) {
        double n = std::ceil((mintime - T) / A);
        while (T + n * A < mintime) n += 1;
        while (T + (n - 1) * A >= mintime) n -= 1;
        T = T + n * A;
        TDateTime next = T;
        if (TimeWindowAllowsFollowing(p, next, T)) {
            LogDetail(EndLine("FoundNextProfileTime B for ", p.Name, T) + u" LaunchMissed: "_s +
                      YesNoText(ScheduledLaunchMissed));
            return;
        }
    }

    p.RestoreOrigTimeOfDayIfDaily(T, false, 0);

    if (!p.SpecifyNextRun && !p.Monthly && p.Days == 1 && p.Hours == 0 && p.Mins == 0) {
        const TDateTime today = Trunc(now) + Frac(p.OrigTimeOfDay);
        if (today - kOneMinute > p.LastRun)
            T = today;
        else
            T = now > p.OrigTimeOfDay ? today + 1 : today;
        if (!(AllowRightNow || p.UsingRealTimeInfo || FullRun) && T - now < 10 * kOneMinute) T += 1;
        AddRandomDelay(p, T);
        ScheduledLaunchMissed = p.HandleMissedJobs && Trunc(T) - Trunc(p.LastRun) >= 2 &&
                                Trunc(T) - Trunc(p.LastModified) >= 1 && T - p.LastModified > 1 &&
                                p.LastModified != 0;
        LogLaunchMissed(p, ScheduledLaunchMissed);
        TDateTime next = T;
        if (TimeWindowAllowsFollowing(p, next, T)) {
            if (T >= mintime) {
                LogDetail(EndLine("FoundNextProfileTime C for ", p.Name, T) + u" LaunchMissed: "_s +
                          YesNoText(ScheduledLaunchMissed));
                return;
            }
            if (!FullRun && mintime <= T + kOneMinute) {
                T = mintime;
                LogDetail(EndLine("FoundNextProfileTime D for ", p.Name, T) + u" LaunchMissed: "_s +
                          YesNoText(ScheduledLaunchMissed));
                return;
            }
        }
    }

    // Step by step. A lower limit far ahead makes the steps longer, so that at most about 100000
    // are needed.
    const double G = (mintime - T) / 100000;
    if (G > A) A = G > 1 ? A + Trunc(G) : G;
    const auto searchLine = [&](const char* addWord) {
        return kIndent + u"FindNextProfileTime for "_s + p.Name + u": TheNextTime is now "_s + Str(T) +
               QString::fromLatin1(addWord) + DurationToStr(A) + u" ("_s +
               QString::number(A * 86400, 'f', 5).replace(u'.', FormatSettings().DecimalSeparator) +
               u"s) , mintime is:"_s + Str(mintime);
    };
    LogDetail(searchLine(", add is:"));
    if (A > 0) {
        if (A < kOneSecond) A = kOneSecond;
        p.RestoreOrigTimeOfDayIfDaily(T, false, 0);
        LogDetail(searchLine(", adding:"));
        int steps = 0;
        do {
            T += A;
            if (++steps > 1000 && T > mintime + 8) {
                // No time was found. The profile stays scheduled: its settings are saved with the
                // flag, and the next pass starts afresh from the unset time.
                T = 0;
                TimerLog(kIndent + u"FindNextProfileTime failed for "_s + p.Name + u'.', 1);
                return;
            }
            TDateTime next = T;
            if (!TimeWindowAllowsFollowing(p, next, T)) {
                T = next;
                p.RestoreOrigTimeOfDayIfDaily(T, true, mintime);
                LogDetail(kIndent + u"FindNextProfileTime, time window skipped for "_s + p.Name + u'.');
                break;
            }
        } while (T < mintime);
        AddRandomDelay(p, T);
    }
    LogDetail(kIndent + u"FindNextProfileTime for "_s + p.Name + u": TheNextTime is now "_s + Str(T));
    ScheduledLaunchMissed = p.HandleMissedJobs && p.CalcLaunchMissed(T);
    LogLaunchMissed(p, ScheduledLaunchMissed);
    LogDetail(EndLine("FoundNextProfileTime E for ", p.Name, T) + u" LaunchMissed: "_s +
              YesNoText(ScheduledLaunchMissed));
}

}  // namespace

// ---- Hooks

void SetScheduleClock(TScheduleClock Clock) {
    std::lock_guard lock(gHookLock);
    gClock = std::move(Clock);
}

void SetScheduleRandom(TScheduleRandom Random) {
    std::lock_guard lock(gHookLock);
    gRandom = std::move(Random);
}

TDateTime ScheduleNow() {
    TScheduleClock clock;
    {
        std::lock_guard lock(gHookLock);
        clock = gClock;
    }
    return clock ? clock() : LocalNow();
}

int ScheduleRandom(int Range) {
    if (Range <= 1) return 0;
    TScheduleRandom random;
    {
        std::lock_guard lock(gHookLock);
        random = gRandom;
    }
    // The program's generator, seeded once when the profile unit starts.
    return random ? random(Range) : std::rand() % Range;
}

// ---- Weekdays and the time window

int tSyncProfileBase::WeekdayIndex(TDateTime t) {
    const int64_t w = (int64_t(Trunc(t)) + 5) % 7;
    return int(w < 0 ? w + 7 : w);
}

bool tSyncProfileBase::WeekdayAllowed(const TTimeWindow& window, TDateTime& NextAllowed, TDateTime t) {
    // A set without any of the seven weekday bits allows every day, so the search below always
    // ends within a week.
    const uint8_t days = window.Days & 0x7F;
    if (IgnoreWeekdayRestrictionsInAllProfiles.load() || days == 0 || (days >> WeekdayIndex(t)) & 1) return true;
    TDateTime d = Trunc(t) + 1;
    while (!((days >> WeekdayIndex(d)) & 1)) d += 1;
    NextAllowed = d;
    return false;
}

bool tSyncProfileBase::TimeWindowAllows(const TTimeWindow& window, TDateTime& NextAllowed, bool SkipWeekdays,
                                        bool FollowWeekdays, TDateTime t) {
    if (!SkipWeekdays && !WeekdayAllowed(window, NextAllowed, t)) {
        // From midnight of the allowed day on to the window's start that day.
        if (FollowWeekdays) TimeWindowAllows(window, NextAllowed, false, true, TDateTime(NextAllowed));
        return false;
    }
    if (!window.Enabled || (IsWeekend(t) && window.IgnoreOnWeekends)) return true;
    const TDateTime f = Frac(t);
    const TDateTime S = window.MinTime;
    const TDateTime E = window.MaxTime;
    if (S < E) {
        if (f < S - kWindowMargin) {
            NextAllowed = Trunc(t) + S;
            return false;
        }
        if (f > E) {
            NextAllowed = Trunc(t) + 1 + S;
            return false;
        }
        return true;
    }
    // The window spans midnight (or starts where it ends).
    if (f >= S - kWindowMargin || f <= E) return true;
    NextAllowed = Trunc(t) + S;
    return false;
}

bool tSyncProfileBase::TimeOfDayInRange(TDateTime t, TDateTime From, TDateTime To) {
    const TDateTime f = Frac(t);
    if (From < To) return From - kWindowMargin <= f && f <= To;
    return f >= From - kWindowMargin || f <= To;
}

bool tSyncProfileBase::AbortDueToTimeWindow(bool IntheMiddleoftheMiddle) const {
    if (!(ReallyRunningScheduled || AppState().parParallel.load()) || parThreadManualStart) return false;
    // Before the run starts the window always applies; a running profile stops only when it asks
    // to be interrupted.
    if (!TimeWindow.Enabled || !ScheduledNormally || !(TimeWindow.InterruptRunning || !IntheMiddleoftheMiddle))
        return false;
    const TDateTime now = ScheduleNow();
    TDateTime next = now;
    const bool outside = !TimeWindowAllows(TimeWindow, next, true, false, now);
    if (outside) LogDetail(TimeToStr(now) + u" out of time window: "_s + Name);
    return outside;
}

// ---- Daily runs, additional times, missed launches, random delay

void tSyncProfileBase::RestoreOrigTimeOfDayIfDaily(TDateTime& tm, bool CanIncreaseDay, TDateTime MinTime) const {
    if (Hours != 0 || Mins != 0 || Secs != 0 || Days < 1) return;
    tm = Trunc(tm) + Frac(OrigTimeOfDay);
    if (!CanIncreaseDay) return;
    for (int advances = 0; advances < 361; ++advances) {
        TDateTime next = tm;
        if (tm >= MinTime && TimeWindowAllows(TimeWindow, next, false, true, tm)) return;
        tm += Days;
    }
}

bool tSyncProfileBase::AdditionalTimesUsed() const { return AnyAdditionalTimeUsed(UseAdditionalTimes); }

void tSyncProfileBase::ProcessAdditionalTimes(TDateTime& NextRunAt, TDateTime mintime) {
    for (int k = UseAdditionalTimes.Low(); k <= UseAdditionalTimes.High(); ++k) {
        if (!UseAdditionalTimes[k]) continue;
        TDateTime c = Trunc(mintime) + AdditionalTimes[k];
        if (c < mintime) c += 1;
        TDateTime next = c;
        bool accepted;
        while (!(accepted = TimeWindowAllows(TimeWindow, next, false, true, c)) && c < NextRunAt) c += 1;
        // Additional times only ever bring the next run forward.
        if (accepted && c < NextRunAt) {
            NextRunAt = c;
            LogDetail(u"Using Additional Time instead for "_s + Name + u": "_s + Str(c));
        }
    }
}

bool tSyncProfileBase::HandleMissedJobsApplies() const {
    return HandleMissedJobs && !Monthly && Days >= 1 && Hours == 0 && Mins == 0 && Secs == 0;
}

bool tSyncProfileBase::CalcLaunchMissed(TDateTime NextRunAt) const {
    if (!HandleMissedJobsApplies() || LastModified == 0) return false;
    // The allowance grows by one day for each day the weekday set skips after the last run.
    TDateTime W = Days + RandomDelay / 1440.0;
    TDateTime d = Trunc(LastRun + W);
    TDateTime next = d;
    while (d < NextRunAt && !WeekdayAllowed(TimeWindow, next, d)) {
        d += 1;
        W += 1;
    }
    const bool missed = Trunc(NextRunAt) - Trunc(LastRun) > W && Trunc(NextRunAt) - Trunc(LastModified) >= W &&
                        NextRunAt - LastModified > W;
    LogLaunchMissed(*this, missed);
    return missed;
}

void tSyncProfileBase::HandleRandomDelay() {
    if (RandomDelay <= 0 || Hours != 0 || Mins != 0 || Secs != 0) return;
    // Still at the plain time of day, to the millisecond: no delay has been added yet.
    const auto ms = [](TDateTime t) { return std::llround(Frac(t) * 86400000.0); };
    if (ms(NextDateTime) != ms(OrigTimeOfDay)) return;
    NextDateTime += ScheduleRandom(RandomDelay) * kOneMinute;
}

// ---- The next run

void tSyncProfileBase::FindNextProfileTime(TDateTime& NextRunAt, bool StrictInterval, bool& ScheduledLaunchMissed,
                                           bool AllowRightNow, bool AllowNowPlusIdleInterval, TDateTime mintime) {
    // A program that runs one profile and exits schedules nothing.
    if (AppState().parRunAndExit.load()) return;
    const TDateTime now = ScheduleNow();
    LogDetail(u"\r\n"_s + Str(now) + u" FindNextProfileTime for "_s + Name + u", currently: "_s + Str(NextRunAt) +
              u", NextFull: "_s + Str(NextFullRun));

    if (CheckNetwork || MonitorChanges) {
        // Monitoring starts at the latest two seconds from now; the schedule, if any, sets the
        // full runs.
        const TDateTime soon = now + 2 * kOneSecond;
        mintime = mintime == 0 ? soon : std::min(mintime, soon);
        NextRunAt = mintime;
        ApplyWindow(*this, NextRunAt);
        LogDetail(u"Monitoring to be started for "_s + Name + u": "_s + Str(NextRunAt));
        if (!ScheduledNormally) {
            NextFullRun = 0;
        } else {
            if (NextFullRun == 0) {
                NextFullRun = NextRunAt;
                RestoreOrigTimeOfDayIfDaily(NextFullRun, false, 0);
            }
            if (NextFullRun < mintime)
                CoreSearch(*this, NextFullRun, true, mintime, now, StrictInterval, ScheduledLaunchMissed, AllowRightNow,
                           AllowNowPlusIdleInterval);
            LogDetail(u"Next Full Run: "_s + Str(NextFullRun));
        }
    } else {
        CoreSearch(*this, NextRunAt, false, mintime, now, StrictInterval, ScheduledLaunchMissed, AllowRightNow,
                   AllowNowPlusIdleInterval);
    }

    ProcessAdditionalTimes(NextRunAt, mintime);
    if (NormalizeScheduleSeconds(NextRunAt)) LogDetail(u"\r\n"_s + Str(now) + u" Rounded to: "_s + Str(NextRunAt));
    NextDateTime = NextRunAt;
}

int32_t tSyncProfileBase::GetMinutesOld() const {
    const double v = std::round(HoursOld * 3600);
    if (!(v >= double(std::numeric_limits<int32_t>::min()) && v <= double(std::numeric_limits<int32_t>::max())))
        throw ERangeError(u"Range check error"_s);
    return int32_t(v);
}

// ---- Whether a stored time must be computed anew

bool tSyncProfileBase::TimeNeedsUpdating(TDateTime TheTime, TDateTime RefTime, bool IsFullRunTime) {
    // A monitoring profile starts within seconds; only its full runs follow the schedule.
    if ((CheckNetwork || MonitorChanges) && !IsFullRunTime) return TheTime > RefTime + 5 * kOneSecond;
    if (TheTime < kOldestRunTime) return true;
    TDateTime next = RefTime;
    if (TheTime <= RefTime + 10 * kOneSecond) {
        // A time that is due stays only as a missed launch that may run now.
        if (!TimeWindowAllows(TimeWindow, next, false, false, RefTime) || !HandleMissedJobsApplies()) return true;
    }
    if (CalcLaunchMissed(TheTime) && TheTime > RefTime + 10 * kOneSecond) return true;
    if (TheTime < LastRun && LastRun < RefTime) return true;
    if (!TimeWindowAllows(TimeWindow, next, false, false, TheTime)) return true;
    const TDateTime interval = Days + (Hours + (Mins + Secs / 60.0) / 60.0) / 24.0;
    if (!SpecifyNextRun && TheTime > RefTime + 10 * kOneSecond + interval) {
        TooFarInTheFuture = true;
        return true;
    }
    return false;
}
