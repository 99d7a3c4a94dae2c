// Date-time values as text and back, in the program's pattern letters (format_settings.h).
//
// Pattern letters, case-insensitive: y/yy two-digit year, yyy/yyyy four digits; m/mm month,
// mmm/mmmm short/long month name; d/dd day, ddd/dddd short/long day name, ddddd/dddddd short/long
// date format; h/hh hour (12-hour when am/pm, a/p or ampm follows before the next h); n/nn, or
// m/mm right after an h, minutes; s/ss seconds; z/zzz milliseconds; t/tt short/long time format;
// c short date and, when the time is not midnight, long time format; am/pm and a/p as written in
// the pattern, ampm the locale's texts; '/' the date separator and ':' the time separator; text in
// double or single quotes and every other character is copied.
//
// Parsing reads numbers separated by the date and time separators, in the order (day, month,
// year) the short date format gives; two numbers are a day and month of the current year; two-digit
// years fall into the century window. A time is hours, minutes, optional seconds and fraction
// (after the decimal separator), and an optional AM/PM before or after it. Blanks around the parts
// are allowed. Month names are not read.
//
// Failure contract: formatting never raises (a value outside the years 1..9999 formats as
// 1899-12-30 00:00); StrTo* raise EConvertError with the platform's message, TryStrTo* return false.
#pragma once

#include "foundation/date_time.h"
#include "foundation/format_settings.h"

#include <QString>

QString FormatDateTime(const QString& format, TDateTime t, const TFormatSettings& settings);
QString FormatDateTime(const QString& format, TDateTime t);

// The short date format; the long time format; "c".
QString DateToStr(TDateTime t, const TFormatSettings& settings = FormatSettings());
QString TimeToStr(TDateTime t, const TFormatSettings& settings = FormatSettings());
QString DateTimeToStr(TDateTime t, const TFormatSettings& settings = FormatSettings());

bool TryStrToDate(const QString& s, TDateTime& value, const TFormatSettings& settings = FormatSettings());
bool TryStrToTime(const QString& s, TDateTime& value, const TFormatSettings& settings = FormatSettings());
bool TryStrToDateTime(const QString& s, TDateTime& value, const TFormatSettings& settings = FormatSettings());

// "'<s>' is not a valid date", "... time", "... date and time".
TDateTime StrToDate(const QString& s, const TFormatSettings& settings = FormatSettings());
TDateTime StrToTime(const QString& s, const TFormatSettings& settings = FormatSettings());
TDateTime StrToDateTime(const QString& s, const TFormatSettings& settings = FormatSettings());
