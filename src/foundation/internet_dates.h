// Date texts as web, WebDAV and cloud servers send them (RFC 822 / RFC 1123 style and the lenient
// variants seen in the field: RFC 850 with "-", asctime with the time before the year, month
// before day, AM/PM), the local time-zone bias and the current time in UTC, plus the small 8-bit
// text routines the parser is made of.
//
// Failure contract: nothing here raises; a text that cannot be read gives 0.
#pragma once

#include <QByteArray>
#include <QList>

// Days since 30 December 1899; the time of day is the fraction.
using TDateTime = double;

// The date and time of an Internet date text in UTC; 0 when the text cannot be read. A zone of
// three letters is looked up in the zone table (unknown names count as UTC), a "+hhmm"/"-hhmm" zone
// is applied, any other zone is ignored.
TDateTime InternetStrToGMT(const QByteArray& Text);

// The local date-time at the start of Text; Text keeps what was not read (the zone). 0 when the
// text cannot be read.
TDateTime ParseInternetDate(QByteArray& Text);

// "+hhmm" or "-hhmm" (only the first five characters count) as a fraction of a day; 0 for any
// other text or a time beyond 23:59.
TDateTime ZoneOffsetToTime(const QByteArray& Zone);

// Local time minus UTC as a fraction of a day in whole minutes, positive east of Greenwich;
// daylight saving time included when it is in force.
TDateTime LocalTimeZoneBias();
// The current local date-time minus LocalTimeZoneBias.
TDateTime NowGMT();

// The part of Text before the first Delimiter (all of it when absent or Delimiter is empty). With
// Delete, Text loses that part and the delimiter (and becomes empty when there is none). Without
// CaseSensitive the ASCII letters of both texts are compared upper-cased.
QByteArray SplitOffToken(QByteArray& Text, const QByteArray& Delimiter, bool Delete, bool CaseSensitive);
// Index of the first entry equal to Text (SameTextLocaleA without CaseSensitive); -1 when none.
int IndexInTextArray(const QByteArray& Text, const QList<QByteArray>& Values, bool CaseSensitive);
// The two texts (Windows-1252) are equal in the user's default locale, ignoring case.
bool SameTextLocaleA(const QByteArray& A, const QByteArray& B);
// 1..7 for "SUN" .. "SAT" in any case, 0 otherwise.
int DayNameNumber(const QByteArray& Text);
// 1..12 for "JAN" .. "DEC" in any case, 0 otherwise.
int MonthNameNumber(const QByteArray& Text);
