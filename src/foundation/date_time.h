// The program's date-time value: days since 30 December 1899 in local time, the time of day as
// the fraction. Stored profiles, option strings and the file-list databases hold values of this
// type, so it stays a plain double rather than a Qt type. Before the origin the whole-day part is
// negative and the fraction still counts forward from midnight (-1.25 is 29 December 1899, 06:00).
#pragma once

#include <QDateTime>

using TDateTime = double;

// Local wall-clock time, to the millisecond. An invalid QDateTime gives 0.
TDateTime QDateTimeToDateTime(const QDateTime& dt);
// The local date-time of the value, rounded to the millisecond.
QDateTime DateTimeToQDateTime(TDateTime t);

// The date (year 1..9999) or the time of day as a TDateTime; false for an impossible value.
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result);
