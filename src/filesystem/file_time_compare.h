// Whether a file changed, judged by two last-write times from different file systems and servers:
// some keep 100 ns, some whole seconds, some only minutes or dates, some are shifted by whole hours
// (time zones, summer time). Times are file times compared as they are, without zone conversion,
// unless a routine says otherwise; the texts compared are those of FileTimeToStr in local time.
//
// Failure contract: nothing here raises; a time that cannot be converted compares equal (0) and
// matches nothing (false).
#pragma once

#include "foundation/date_time.h"
#include "platform/file_api.h"

#include <cstdint>

// Options bit of FileTimesMatchWithTolerance: when the times do not match, try again with the
// seconds of both ignored.
constexpr uint32_t FileTimeMatchIgnoringSeconds = 0x8000;

// Negative, zero or positive as A is older than, equal to or newer than B. MindSecs: to the
// second (times under 2 s apart that show the same local second are equal); else to the minute,
// where a time within 30 s after midnight counts as a date without time of day.
int CompareFileTimes(const TFileTime& A, const TFileTime& B, bool MindSecs);
bool FileTimesEqual(const TFileTime& A, const TFileTime& B, bool MindSecs);
int CompareFindDataTimes(const TWin32FindDataW& A, const TWin32FindDataW& B, bool MindSecs);
// Two local date-times (sources that list only minutes) by the rule without seconds.
int CompareFileTimesNoSecs(TDateTime A, TDateTime B);

// Whether two times count as the same under a profile's tolerances: within ToleranceSecs (when
// UseTolerance), or a whole number of hours apart, at most MaxHours, give or take the tolerance
// (when AllowHourShift). Times on days further apart than one never match.
bool FileTimesMatchWithTolerance(const TFileTime& A, const TFileTime& B, bool UseTolerance, bool AllowHourShift,
                                 uint32_t Options, int MaxHours, int ToleranceSecs);
