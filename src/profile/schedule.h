// What the schedule arithmetic of tSyncProfileBase (sync_profile_base.h, schedule.cpp) reads
// besides the profile: the clock, the random minutes of the random delay, and two program-wide
// switches that the application shell sets.
//
// The clock and the random source are hooks so that the scheduler's decisions can be replayed
// with a fixed "now" and fixed delays; by default they are the local wall clock and the program's
// random generator, which the profile unit seeds once at start-up.
//
// Failure contract: nothing here raises or fails.
#pragma once

#include "foundation/date_time.h"

#include <atomic>
#include <functional>

// The current local date-time the schedule works from.
using TScheduleClock = std::function<TDateTime()>;
// A whole number from 0 to Range - 1 (Range >= 1).
using TScheduleRandom = std::function<int(int Range)>;

// An empty hook puts the real one back. Any thread may set or call them.
void SetScheduleClock(TScheduleClock Clock);
void SetScheduleRandom(TScheduleRandom Random);
TDateTime ScheduleNow();
int ScheduleRandom(int Range);

// "Ignore Weekday Restrictions In All Profiles": every weekday is allowed for every profile.
extern std::atomic<bool> IgnoreWeekdayRestrictionsInAllProfiles;

// The calling thread runs a profile the user started by hand in a separate thread: the time window
// never stops such a run. Set by the thread that starts the run.
extern thread_local bool parThreadManualStart;
