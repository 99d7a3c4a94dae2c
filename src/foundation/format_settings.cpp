#include "foundation/format_settings.h"

#include <QLocale>

TFormatSettings& FormatSettings() {
    static TFormatSettings settings = [] {
        TFormatSettings s;
        const QLocale loc = QLocale::system();
        if (!loc.decimalPoint().isEmpty()) s.DecimalSeparator = loc.decimalPoint().at(0);
        if (!loc.groupSeparator().isEmpty()) s.ThousandSeparator = loc.groupSeparator().at(0);
        return s;
    }();
    return settings;
}

QString FormatTimeOfDay(const QString& pattern, int hour, int minute, int second, int msec) {
    QString out;
    const qsizetype n = pattern.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = pattern[i];
        if (c == u'"' || c == u'\'') {
            qsizetype j = i + 1;
            while (j < n && pattern[j] != c) out += pattern[j++];
            i = j + 1;
            continue;
        }
        const QChar lower = c.toLower();
        qsizetype run = 1;
        while (i + run < n && pattern[i + run].toLower() == lower) ++run;
        auto num = [&](int v, int width) { return QString::number(v).rightJustified(width, u'0'); };
        if (lower == u'h') {
            out += num(hour, run >= 2 ? 2 : 1);
        } else if (lower == u'n') {
            out += num(minute, run >= 2 ? 2 : 1);
        } else if (lower == u's') {
            out += num(second, run >= 2 ? 2 : 1);
        } else if (lower == u'z') {
            out += num(msec, run >= 3 ? 3 : 1);
        } else if (c == u':') {
            out += FormatSettings().TimeSeparator;
        } else {
            out += QString(run, c);
        }
        i += run;
    }
    return out;
}
