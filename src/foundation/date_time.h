// The program's date-time value: days since 30 December 1899 in local time, the time of day as
// the fraction. Stored profiles, option strings and the file-list databases hold values of this
// type, so it stays a plain double rather than a Qt type. Before the origin the whole-day part is
// negative and the fraction still counts forward from midnight (-1.25 is 29 December 1899, 06:00).
//
// File times (TFileTime, 100 ns since 1601-01-01 UTC) meet date-time values only here. Local time
// follows the zone rules of the C library (the TZ variable) for the instant converted, so a summer
// time stays a summer time when it is converted in winter.
#pragma once

#include "platform/file_api.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

using TDateTime = double;

// Local wall-clock time, to the millisecond. An invalid QDateTime gives 0.
TDateTime QDateTimeToDateTime(const QDateTime& dt);
// The local date-time of the value, rounded to the millisecond.
QDateTime DateTimeToQDateTime(TDateTime t);
// Now, in local wall-clock time to the millisecond: QDateTimeToDateTime of the current time. The
// zone's offset is looked up once per second of the clock (a run asks many times per file).
TDateTime LocalNow();

// The date (year 1..9999) or the time of day as a TDateTime; false for an impossible value.
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result);
bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec,
                       TDateTime& result);
// A whole-day date and a time of day as one value (before the origin the time is subtracted, so
// that it still counts forward from the day's midnight).
TDateTime CombineDateTime(TDateTime date, TDateTime timeOfDay);

// The calendar date and the time of day, the time rounded to the millisecond (a value that rounds
// up to midnight gives the next day's date). False, with both left as they were, for a value
// outside the years 1 to 9999 or not a number.
bool DecodeDateTime(TDateTime t, QDate& date, QTime& time);
// The same in numbers; all 0 for a value DecodeDateTime refuses.
void DecodeDate(TDateTime t, int& year, int& month, int& day);
void DecodeTime(TDateTime t, int& hour, int& minute, int& second, int& msec);

// 100-ns intervals in one day.
constexpr int64_t FileTimeTicksPerDay = 864'000'000'000LL;

// The local file time of a UTC file time and back, by the zone rules at that instant. A local time
// that a clock change skips is read with the offset before the change (02:30 of a spring-forward
// night is 03:30 summer time); a repeated hour is read as either of its two instants. False for a
// negative time or one the C library cannot place.
bool FileTimeToLocalFileTime(TFileTime utc, TFileTime& local);
bool LocalFileTimeToFileTime(TFileTime local, TFileTime& utc);

// A local date-time as a UTC file time, to the millisecond; 0 on any failure.
TFileTime DateTimeToFileTimeUTC(TDateTime localTime);
// A UTC file time as a local date-time, truncated to the millisecond; 0 on any failure.
TDateTime FileTimeToLocalDateTime(TFileTime utc);
// A file time as a date-time without zone conversion, truncated to the millisecond; 0 for a
// negative time or one after the year 9999.
TDateTime FileTimeToDateTimeSafe(TFileTime ft);
// A date-time as a file time without zone conversion (the same clock reading), to the
// millisecond; 0 for a time before 1601, after the file times' range, or not a number.
TFileTime DateTimeToFileTimeSafe(TDateTime t);
