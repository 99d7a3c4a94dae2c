// The program-wide number and date format settings, taken from the user's locale at start-up.
// Date and time patterns use the program's own letters (those of FormatDateTime, date_format.h):
// y, m, d for the date, h, n (or m right after h), s, z for the time, '/' and ':' for the
// separators, t and c for the time and date-and-time formats themselves, am/pm, a/p and ampm.
//
// Under the C (POSIX) locale the formats are the ISO ones below, so logs and texts of a machine
// without a configured locale stay readable and sortable.
#pragma once

#include <QString>
#include <array>

class QLocale;

struct TFormatSettings {
    QChar DecimalSeparator = u'.';
    QChar ThousandSeparator = u',';
    QChar DateSeparator = u'-';
    QChar TimeSeparator = u':';
    QString ShortDateFormat = QStringLiteral("yyyy-mm-dd");
    QString LongDateFormat = QStringLiteral("dddd, d mmmm yyyy");
    QString ShortTimeFormat = QStringLiteral("hh:nn");
    QString LongTimeFormat = QStringLiteral("hh:nn:ss");
    QString TimeAMString = QStringLiteral("AM");
    QString TimePMString = QStringLiteral("PM");
    // January first.
    std::array<QString, 12> ShortMonthNames;
    std::array<QString, 12> LongMonthNames;
    // Sunday first.
    std::array<QString, 7> ShortDayNames;
    std::array<QString, 7> LongDayNames;
    // A two-digit year is placed in the 100 years that end this many years after the current one.
    int TwoDigitYearCenturyWindow = 50;

    TFormatSettings();
};

// The settings in force; filled from the locale on first use. Routines that need other settings
// for one call work on a copy rather than changing these.
TFormatSettings& FormatSettings();

// The settings of a locale as the program uses them (the ISO formats for the C locale).
TFormatSettings FormatSettingsOfLocale(const QLocale& locale);

// Formats a time of day with a time pattern (h/hh, n/nn or m/mm after h, s/ss, z/zzz, am/pm,
// ':' for the time separator, quoted text copied) with the program-wide settings.
QString FormatTimeOfDay(const QString& pattern, int hour, int minute, int second, int msec);
