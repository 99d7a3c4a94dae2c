/*
 * Turns date-time values and file times into the program's texts and reads stored dates and
 * numbers back. Calendar texts come from a weekday index or a decoded QDate, while clock texts
 * hand a pattern to FormatDateTime. The date readers work on a copy of the program-wide settings,
 * adjust it and pass it to the StrTo* routines, whose EConvertError reaches the caller. Rotation
 * letters and rotation names pick their slot by the same sequence of tests, so a change to one
 * sequence needs the matching change in the other.
 */
#include "foundation/date_texts.h"

#include "foundation/ansi_strings.h"
#include "foundation/date_format.h"
#include "foundation/exceptions.h"
#include "foundation/format_settings.h"
#include "foundation/generic_texts.h"
#include "platform/code_pages.h"

#include <cmath>

namespace {

const char* const kWeekdayNames[7] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
const char* const kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};

// A time of day after midnight that file lists still show as a date alone (about 30 seconds).
constexpr double kDateOnlyFraction = 0.000348;

// Adding 5 starts the count at Monday 25 December 1899 (day -5). Monday 1 January 1900 is day 2,
// and 7 % 7 gives 0; day 0 gives 5, a Saturday.
int weekdayIndex(TDateTime T) { return int(std::trunc(T + 5)) % 7; }

// A value DecodeDateTime refuses gives an invalid QDate, whose year, month and day read as 0, so
// the texts built from it show 0 instead of failing.
QDate dateOf(TDateTime T) {
    QDate date;
    QTime time;
    DecodeDateTime(T, date, time);
    return date;
}

double frac(double v) { return v - std::trunc(v); }

// The short date format read with numeric months: one 'M' of a month-name format goes.
TFormatSettings numericMonthSettings() {
    // A copy, so the removal below never touches the shared settings. A format of dd-MMM-yyyy
    // becomes dd-MM-yyyy.
    TFormatSettings fs = FormatSettings();
    const qsizetype at = fs.ShortDateFormat.indexOf(QLatin1StringView("MMM"), 0, Qt::CaseInsensitive);
    if (at >= 0) fs.ShortDateFormat.remove(at, 1);
    return fs;
}

template <typename Parse>
TDateTime withFormatNote(Parse parse, const QString& formats) {
    try {
        return parse();
    } catch (const EConvertError& e) {
        // Throws the same type again with the longer message, so handlers for EConvertError still
        // match; other exceptions pass through unchanged.
        throw EConvertError(e.Message() + QStringLiteral(" / Format=") + formats);
    }
}

// Keeps only one kind of decimal mark: while both occur, the first one is a thousands separator.
template <typename Str, typename Ch>
Str withOneDecimalMark(Str s, Ch decimalSeparator) {
    // 1.234.567,89 loses one dot in each of two rounds and leaves 1234567,89. With only one kind
    // of mark nothing is removed, so 1,234 is read as a fraction, not as a thousand.
    for (;;) {
        const qsizetype dot = s.indexOf('.');
        const qsizetype comma = s.indexOf(',');
        if (dot < 0 || comma < 0) break;
        s.remove(std::min(dot, comma), 1);
    }
    s.replace('.', decimalSeparator);
    s.replace(',', decimalSeparator);
    return s;
}

}  // namespace

QString DayOfWeekName(TDateTime T) {
    const int w = weekdayIndex(T);
    return w < 0 ? QString() : QString::fromLatin1(kWeekdayNames[w]);
}

QString DayOfWeekNumber(TDateTime T) { return QString::number(weekdayIndex(T) + 1); }

QString ABWeekDayName(TDateTime T) {
    // Weeks count from Monday 25 December 1899, so the letter changes on Mondays: 1 January 1900
    // gives 7 / 7 = 1, an A week, and 8 January a B week.
    const int weeks = int(std::trunc(T + 5)) / 7;
    return (weeks % 2 != 0 ? QStringLiteral("A ") : QStringLiteral("B ")) + DayOfWeekName(T);
}

QString WeekdayOccurrenceInMonth(TDateTime T) {
    // Thursday 1 February 1900 is day 33 with index 3, so its Monday is day 30, 29 January.
    // Stepping back by weeks finds five January Mondays, and the result is 5.
    const TDateTime monday = std::trunc(T - weekdayIndex(T));
    const QDate first = dateOf(monday);
    int count = 0;
    for (TDateTime d = monday;; d -= 7) {
        const QDate date = dateOf(d);
        // The validity test ends the loop for values without a date, whose month and year would
        // otherwise stay equal at 0.
        if (!date.isValid() || date.month() != first.month() || date.year() != first.year()) break;
        ++count;
    }
    return QString::number(count);
}

// The week may belong to the neighbouring year: 1 January 2021 gives 53, while YearStr gives 2021.
QString WeekOfYearStr(TDateTime T) { return QString::number(dateOf(T).weekNumber()).rightJustified(2, u'0'); }

QString DayOfMonth2(TDateTime T) { return QString::number(dateOf(T).day()).rightJustified(2, u'0'); }

QString HourStr(TDateTime T) {
    int h, n, s, ms;
    DecodeTime(T, h, n, s, ms);
    return QString::number(h);
}

QString YearStr(TDateTime T) { return QString::number(dateOf(T).year()); }

QString MonthStr(bool Padded, TDateTime T) {
    const QString m = QString::number(dateOf(T).month());
    return Padded ? m.rightJustified(2, u'0') : m;
}

QString MonthNameEnglish(TDateTime T) {
    const int m = dateOf(T).month();
    return m >= 1 && m <= 12 ? QString::fromLatin1(kMonthNames[m - 1]) : QString();
}

QString RotationLetterForDate(const QString& Letters, TDateTime T) {
    const int n = int(Letters.size());
    if (n == 0) return QString();
    const int w = weekdayIndex(T);
    const QDate date = dateOf(T);
    int index = 0;
    if (w >= 1 && w <= 6) {
        // Wraps to the length of Letters: with ABC, Wednesday (2) gives C and Thursday (3) gives A
        // again.
        index = w % n;
    } else if (w == 0 && date.day() >= 8) {
        // Days 8 to 14 give 0, 15 to 21 give 1, 22 to 28 give 2 and 29 to 31 give 3, before
        // wrapping.
        index = ((date.day() - 8) / 7) % n;
    } else if (w == 0 && (date.month() - 1) % 3 == 0) {
        index = ((date.month() - 1) / 3) % n;
    } else if (w == 0) {
        // The second and third month of a quarter; with a single letter there is only that one.
        index = ((n > 2 ? 1 : 0) + (date.month() - 1) % 3 - 1) % n;
    }
    return QString(Letters[index]);
}

QString RotationNameForDate(TDateTime T) {
    const int w = weekdayIndex(T);
    if (w < 0 || w > 6) return QString();
    if (w > 0) return DayOfWeekName(T);
    const QDate date = dateOf(T);
    // Day 8 gives 14 / 7 = 2 and day 29 gives 5, so the names run from week 2 to week 5; a first
    // Monday gets a quarter or month name below.
    if (date.day() >= 8) return txtWeek() + u' ' + QString::number((date.day() + 6) / 7);
    if ((date.month() - 1) % 3 == 0) return txtQuarter() + u' ' + QString::number((date.month() + 2) / 3);
    return txtMonth() + u' ' + QString::number((date.month() - 1) % 3 + 1);
}

QString DateToISOStr(TDateTime T) { return FormatDateTime(QStringLiteral("yyyy-mm-dd"), T); }

// Quoted colons are copied as they stand; a bare ':' would become the program-wide time separator.
QString TimeToISOStr(TDateTime T) { return FormatDateTime(QStringLiteral("hh\":\"nn\":\"ss"), T); }

QString TimeToStrNoSeconds(bool WithSeconds, TDateTime T) {
    const TFormatSettings& fs = FormatSettings();
    if (!WithSeconds) {
        QString format = fs.ShortTimeFormat;
        const qsizetype i = format.indexOf(QLatin1StringView("ss"));
        if (i >= 0) {
            format.remove(i, 2);
            // The separator in front of the seconds goes too: hh:nn:ss becomes hh:nn.
            if (i > 0) format.remove(i - 1, 1);
        }
        return FormatDateTime(format, T);
    }
    QString text = FormatDateTime(fs.LongTimeFormat, T);
    // The position in the format is used as a position in the text. For hh:nn:ss it is 6, so
    // 09:05:00 loses three characters from 5 on and becomes 09:05.
    const qsizetype i = fs.LongTimeFormat.indexOf(QLatin1StringView("ss"));
    // The seconds are dropped only where the text still lines up with the format, and never from
    // the very start.
    if (i > 0 && QStringView(text).mid(i, 2) == QLatin1StringView("00")) text.remove(i - 1, 3);
    return text;
}

QString DurationToStr(TDateTime D) {
    // Here mm means minutes because it follows hh. The clock covers only the part below a day: 1.5
    // gives "1 day(s) plus 12:00:00".
    const QString clock = FormatDateTime(QStringLiteral("hh:mm:ss"), D);
    if (D >= 1) return QString::number(qint64(std::trunc(D))) + QStringLiteral(" day(s) plus ") + clock;
    return clock;
}

QString DurationToStrRounded(TDateTime D) {
    // Whole days are left out, so the clock part alone decides the step: 58 seconds become 60, 61
    // become 70. At 23:59:55 the sum reaches 86400 and carries into another day.
    qint64 s = qint64(std::trunc(frac(D) * 3600 * 24));
    const qint64 step = s <= 60 ? 5 : 10;
    if (s % step != 0) s += step - s % step;
    return DurationToStr(std::trunc(D) + double(s) / 3600 / 24);
}

QString TimeToStrMs(TDateTime T) { return FormatDateTime(QStringLiteral("hh:mm:ss:zzz"), T); }

TDateTime RoundToMinute(TDateTime T) {
    QDate date;
    QTime time;
    if (!DecodeDateTime(T, date, time)) return T;
    // Adds at most one minute; milliseconds are ignored, so 12:34:29.999 rounds down.
    int minutes = time.hour() * 60 + time.minute() + (time.second() + 30) / 60;
    if (minutes >= 24 * 60) {
        minutes -= 24 * 60;
        date = date.addDays(1);
    }
    TDateTime result = 0;
    // The day after 31 December 9999 cannot be encoded; the value then comes back unrounded.
    if (!TryEncodeDateTime(date.year(), date.month(), date.day(), minutes / 60, minutes % 60, 0, 0, result)) return T;
    return result;
}

double StrToFloatAny(const QString& S) {
    return StrToFloatA(ToAnsi(withOneDecimalMark(S, FormatSettings().DecimalSeparator)));
}

double StrToFloatAnyA(const QByteArray& S) {
    return StrToFloatA(withOneDecimalMark(S, char(FormatSettings().DecimalSeparator.unicode())));
}

TDateTime StrToDateFmt(const QString& S, const QString& DateFormat, QChar DateSeparator) {
    TFormatSettings fs = FormatSettings();
    if (!DateFormat.isEmpty()) fs.ShortDateFormat = DateFormat;
    if (!DateSeparator.isNull()) fs.DateSeparator = DateSeparator;
    // The note carries the argument, not the setting in use, so it ends after the equals sign when
    // DateFormat is empty.
    return withFormatNote([&] { return StrToDate(S, fs); }, DateFormat);
}

TDateTime StrToDateTimeFmt(const QString& S, const QString& DateFormat, const QString& TimeFormat,
                           QChar TimeSeparator, QChar DateSeparator) {
    TFormatSettings fs = FormatSettings();
    if (!DateFormat.isEmpty()) fs.ShortDateFormat = DateFormat;
    if (!TimeFormat.isEmpty()) fs.ShortTimeFormat = fs.LongTimeFormat = TimeFormat;
    if (!TimeSeparator.isNull()) fs.TimeSeparator = TimeSeparator;
    if (!DateSeparator.isNull()) fs.DateSeparator = DateSeparator;
    return withFormatNote([&] { return StrToDateTime(S, fs); }, DateFormat + u' ' + TimeFormat);
}

TDateTime StrToDateTimeTimeFmt(const QString& S, const QString& TimeFormat, QChar TimeSeparator) {
    TFormatSettings fs = FormatSettings();
    if (!TimeFormat.isEmpty()) fs.ShortTimeFormat = fs.LongTimeFormat = TimeFormat;
    if (!TimeSeparator.isNull()) fs.TimeSeparator = TimeSeparator;
    return withFormatNote([&] { return StrToDateTime(S, fs); }, TimeFormat);
}

TDateTime StrToTimeSafeA(const QByteArray& S) {
    const QString text = FromAnsi(S);
    TFormatSettings fs = FormatSettings();
    TDateTime t = 0;
    // The first attempt reports failure without raising, so only a text that fails both attempts
    // ends in an exception.
    if (TryStrToTime(text, t, fs)) return t;
    fs.ShortTimeFormat = QStringLiteral("hh:mm:ss");
    return StrToTime(text, fs);
}

TDateTime StrToDateTimeSafeA(const QByteArray& S) {
    const QString text = FromAnsi(S);
    TFormatSettings fs = numericMonthSettings();
    TDateTime t = 0;
    if (TryStrToDateTime(text, t, fs)) return t;
    fs.ShortTimeFormat = QStringLiteral("hh:mm:ss");
    return StrToDateTime(text, fs);
}

TDateTime StrToDateNumMonthA(const QByteArray& S) { return StrToDate(FromAnsi(S), numericMonthSettings()); }

QString DateToStrNumMonth(TDateTime T) { return DateToStr(T, numericMonthSettings()); }

QString FileTimeToStr(TFileTime F, bool WithTime, bool ISO) {
    try {
        const TDateTime L = FileTimeToLocalDateTime(F);
        const TDateTime U = FileTimeToDateTimeSafe(F);
        // Conversions that fail return 0 and are caught by this test as well.
        if (L < 100) return txtUnknown();
        const TFormatSettings& fs = FormatSettings();
        // Midnight on either clock counts: 00:00:10 UTC is 02:00:10 in a zone two hours ahead, yet
        // the date stands alone. The date shown is the local one.
        if (!WithTime && (frac(U) <= kDateOnlyFraction || frac(L) <= kDateOnlyFraction))
            return ISO ? DateToISOStr(L) : DateToStr(L);
        if (WithTime) return ISO ? FormatDateTime(QStringLiteral("yyyy-mm-dd hh\":\"nn\":\"ss"), L) : DateTimeToStr(L);
        if (ISO) return FormatDateTime(QStringLiteral("yyyy-mm-dd hh\":\"nn"), L);
        // A short format with seconds is replaced as a whole by hh:mm, not trimmed.
        const QString timeFormat =
            fs.ShortTimeFormat.contains(u's', Qt::CaseInsensitive) ? QStringLiteral("hh:mm") : fs.ShortTimeFormat;
        return DateToStr(L) + u' ' + FormatDateTime(timeFormat, L);
    } catch (...) {
        return QString();
    }
}
