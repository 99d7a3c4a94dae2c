/*
 * Builds the program's number and date format settings from a Qt locale and formats times of day
 * with them. FormatSettingsOfLocale starts from the ISO defaults, overlays what the locale
 * supplies, and translates Qt's patterns into the program's letters before it looks for the date
 * and time separators in them. FormatSettings runs this once for the system locale and then hands
 * out the same object by reference, so a change made through it affects later callers, among them
 * FormatTimeOfDay, which formats through FormatDateTime.
 */
#include "foundation/format_settings.h"

#include "foundation/date_format.h"
#include "foundation/date_time.h"

#include <QLocale>

namespace {

const char* const kEnglishMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
const char* const kEnglishDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// A Qt date or time pattern in the program's letters: M becomes m, m (minutes) becomes n, H
// becomes h, AP/ap/A/a become AM/PM or am/pm; the time zone (t) and the blank before it go.
QString fromQtPattern(const QString& qt) {
    // Walks the pattern one run of equal characters at a time, so a run keeps its length:
    // "HH:mm:ss t" becomes "hh:nn:ss", and "h:mm AP" becomes "h:nn AM/PM".
    QString out;
    const qsizetype n = qt.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = qt[i];
        qsizetype run = 1;
        while (i + run < n && qt[i + run] == c) ++run;
        if (c == u'\'') {
            if (i + 1 < n && qt[i + 1] == u'\'') {  // '' outside quotes: one quote
                out += QStringLiteral("\"'\"");
                i += 2;
                continue;
            }
            // Quoted text is gathered without its quotes and never translated, so letters inside
            // it stay letters. A doubled quote inside stands for one quote character.
            QString literal;
            qsizetype j = i + 1;
            while (j < n) {
                if (qt[j] == u'\'') {
                    if (j + 1 < n && qt[j + 1] == u'\'') {
                        literal += u'\'';
                        j += 2;
                        continue;
                    }
                    break;
                }
                literal += qt[j++];
            }
            // Double quotes are the usual wrapping, so "d 'de' MMMM" gives d "de" mmmm; text that
            // contains a double quote is wrapped in single ones.
            const QChar quote = literal.contains(u'"') ? u'\'' : u'"';
            out += quote + literal + quote;
            // Steps over the closing quote. For an unclosed quote j equals n, and the outer loop
            // simply ends.
            i = j + 1;
            continue;
        }
        if (c == u'M') out += QString(run, u'm');
        else if (c == u'm') out += QString(run, u'n');
        else if (c == u'H' || c == u'h') out += QString(run, u'h');
        else if (c == u'A' && i + 1 < n && qt[i + 1] == u'P') { out += QStringLiteral("AM/PM"); run = 2; }
        else if (c == u'a' && i + 1 < n && qt[i + 1] == u'p') { out += QStringLiteral("am/pm"); run = 2; }
        else if (c == u'A') out += QStringLiteral("AM/PM");
        else if (c == u'a') out += QStringLiteral("am/pm");
        else if (c == u't') {
            while (out.endsWith(u' ')) out.chop(1);
        } else out += QString(run, c);
        i += run;
    }
    return out.trimmed();
}

// The first character of a pattern that is neither a letter nor a blank nor quoted.
QChar formatSeparatorOf(const QString& pattern, QChar fallback) {
    // A null quote means the scan is outside quoted text. Otherwise it holds the character that
    // opened the quote, and only that one closes it.
    QChar quote;
    for (const QChar c : pattern) {
        if (!quote.isNull()) {
            if (c == quote) quote = QChar();
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (!c.isLetter() && c != u' ') {
            return c;
        }
    }
    return fallback;
}

}  // namespace

TFormatSettings::TFormatSettings() {
    for (int i = 0; i < 12; ++i) {
        LongMonthNames[i] = QString::fromLatin1(kEnglishMonths[i]);
        ShortMonthNames[i] = LongMonthNames[i].left(3);
    }
    for (int i = 0; i < 7; ++i) {
        LongDayNames[i] = QString::fromLatin1(kEnglishDays[i]);
        ShortDayNames[i] = LongDayNames[i].left(3);
    }
}

TFormatSettings FormatSettingsOfLocale(const QLocale& loc) {
    TFormatSettings s;
    // An empty text keeps the default and guards at(0); only the first UTF-16 unit of a longer
    // separator is used.
    if (!loc.decimalPoint().isEmpty()) s.DecimalSeparator = loc.decimalPoint().at(0);
    if (!loc.groupSeparator().isEmpty()) s.ThousandSeparator = loc.groupSeparator().at(0);
    // The C locale leaves here with its own number separators but with the English names and ISO
    // formats of the constructor.
    if (loc.language() == QLocale::C) return s;
    for (int i = 0; i < 12; ++i) {
        s.LongMonthNames[i] = loc.monthName(i + 1, QLocale::LongFormat);
        s.ShortMonthNames[i] = loc.monthName(i + 1, QLocale::ShortFormat);
    }
    for (int i = 0; i < 7; ++i) {
        const int qtDay = i == 0 ? 7 : i;  // Qt counts Monday = 1 ... Sunday = 7
        s.LongDayNames[i] = loc.dayName(qtDay, QLocale::LongFormat);
        s.ShortDayNames[i] = loc.dayName(qtDay, QLocale::ShortFormat);
    }
    if (!loc.amText().isEmpty()) s.TimeAMString = loc.amText();
    if (!loc.pmText().isEmpty()) s.TimePMString = loc.pmText();
    s.ShortDateFormat = fromQtPattern(loc.dateFormat(QLocale::ShortFormat));
    s.LongDateFormat = fromQtPattern(loc.dateFormat(QLocale::LongFormat));
    s.ShortTimeFormat = fromQtPattern(loc.timeFormat(QLocale::ShortFormat));
    s.LongTimeFormat = fromQtPattern(loc.timeFormat(QLocale::LongFormat));
    // Must follow the format assignments above, since it reads the translated pattern:
    // "dd.mm.yyyy" gives '.'. A pattern without a separator keeps the default.
    s.DateSeparator = formatSeparatorOf(s.ShortDateFormat, s.DateSeparator);
    s.TimeSeparator = formatSeparatorOf(s.LongTimeFormat, s.TimeSeparator);
    return s;
}

TFormatSettings& FormatSettings() {
    // Initialised on the first call only, so a later change of the system locale is not picked up.
    static TFormatSettings settings = FormatSettingsOfLocale(QLocale::system());
    return settings;
}

QString FormatTimeOfDay(const QString& pattern, int hour, int minute, int second, int msec) {
    TDateTime t = 0;
    // A time that cannot be encoded gives a null string.
    if (!TryEncodeTime(hour, minute, second, msec, t)) return QString();
    return FormatDateTime(pattern, t);
}
