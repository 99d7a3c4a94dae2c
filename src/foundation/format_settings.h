// The program-wide number and date format settings, taken from the user's locale at start-up.
// Date and time patterns use the program's own letters: y, m, d, h, n (minutes), s, z (ms).
#pragma once

#include <QString>

struct TFormatSettings {
    QChar DecimalSeparator = u'.';
    QChar ThousandSeparator = u',';
    QChar DateSeparator = u'-';
    QChar TimeSeparator = u':';
    QString ShortDateFormat = QStringLiteral("yyyy-mm-dd");
    QString LongTimeFormat = QStringLiteral("hh:nn:ss");
};

// The settings in force; filled from the locale on first use.
TFormatSettings& FormatSettings();

// Formats a time of day with a pattern of h/hh, n/nn, s/ss and z/zzz; any other character, and
// text in double or single quotes, is copied.
QString FormatTimeOfDay(const QString& pattern, int hour, int minute, int second, int msec);
