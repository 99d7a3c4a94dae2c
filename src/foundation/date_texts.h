// Date and time texts of the program: the names path variables give backup rotations (weekday,
// week of the month, quarter), the texts of logs, progress windows and file lists, the readers of
// stored dates, and file times as text.
//
// The weekday index of a value T is w = Trunc(T + 5) mod 7: 0 for Monday to 6 for Sunday (day 0,
// 30 December 1899, was a Saturday); before 25 December 1899 it is negative.
//
// Failure contract: the text routines never raise. StrToFloatAny* and the StrTo*Fmt and *SafeA
// readers raise EConvertError for a text they cannot read. The readers that take formats work on
// a copy of the program-wide settings, so those settings are never changed, not even for the
// length of a call, and threads may read dates at the same time.
#pragma once

#include "foundation/date_time.h"

#include <QByteArray>
#include <QString>

// English weekday name, Monday to Sunday; empty when w is negative.
QString DayOfWeekName(TDateTime T);
// w + 1: "1" for Monday to "7" for Sunday.
QString DayOfWeekNumber(TDateTime T);
// "A " or "B " (odd or even count of weeks since the origin) and the weekday name.
QString ABWeekDayName(TDateTime T);
// How many Mondays of the month of the Monday of T's week there are up to that Monday.
QString WeekdayOccurrenceInMonth(TDateTime T);
// The ISO 8601 week number, two digits.
QString WeekOfYearStr(TDateTime T);
QString DayOfMonth2(TDateTime T);
QString HourStr(TDateTime T);
QString YearStr(TDateTime T);
QString MonthStr(bool Padded, TDateTime T);
QString MonthNameEnglish(TDateTime T);

// One character of Letters for the rotation slot of the day: Tuesday to Sunday by weekday, a
// Monday by its week of the month, the first Monday of a month by its quarter or month of the
// quarter. Empty when Letters is empty.
QString RotationLetterForDate(const QString& Letters, TDateTime T);
// The rotation slot's name: the weekday, "Week n", "Quarter n" or "Month n" (localized words).
QString RotationNameForDate(TDateTime T);

// yyyy-mm-dd and hh:mm:ss, zero-padded, whatever the program-wide settings.
QString DateToISOStr(TDateTime T);
QString TimeToISOStr(TDateTime T);
// The short time format without its seconds; or the long time format, dropping ":00" seconds.
QString TimeToStrNoSeconds(bool WithSeconds, TDateTime T);
// hh:mm:ss, with "<days> day(s) plus " in front from one day on.
QString DurationToStr(TDateTime D);
// DurationToStr after rounding the seconds up to a multiple of 5 (up to a minute) or 10.
QString DurationToStrRounded(TDateTime D);
// hh:mm:ss:zzz.
QString TimeToStrMs(TDateTime T);
// To the nearest minute; from 23:59:30 on that is midnight at the start of the next day.
TDateTime RoundToMinute(TDateTime T);

// A number written with either '.' or ',' as the decimal point and the other one as thousands
// separator.
double StrToFloatAny(const QString& S);
double StrToFloatAnyA(const QByteArray& S);

// Readers with explicit formats: an empty format or a null separator keeps the program-wide one.
// The message of a failure is the reader's own followed by " / Format=" and the formats.
TDateTime StrToDateFmt(const QString& S, const QString& DateFormat, QChar DateSeparator);
TDateTime StrToDateTimeFmt(const QString& S, const QString& DateFormat, const QString& TimeFormat,
                           QChar TimeSeparator, QChar DateSeparator);
TDateTime StrToDateTimeTimeFmt(const QString& S, const QString& TimeFormat, QChar TimeSeparator);

// Tolerant readers of stored 8-bit dates: a short date format with month names is read as
// numeric months, and a failed time is tried once more with the short time format hh:mm:ss.
TDateTime StrToTimeSafeA(const QByteArray& S);
TDateTime StrToDateTimeSafeA(const QByteArray& S);
TDateTime StrToDateNumMonthA(const QByteArray& S);
// The date in the short date format with the same numeric month.
QString DateToStrNumMonth(TDateTime T);

// A UTC file time for people: "unknown" (localized) before 9 April 1900 or for an empty time; the
// date alone when no time is wanted and the time is within 30 seconds after midnight; else the
// date with the time, with seconds when WithTime. ISO gives the yyyy-mm-dd forms, else the
// program-wide formats. Empty on any failure.
QString FileTimeToStr(TFileTime F, bool WithTime, bool ISO);
