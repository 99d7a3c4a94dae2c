/*
 * Turns date-time values into text by a format string and reads such text back, both driven by a
 * TFormatSettings. Formatting decodes the value into calendar parts once, then walks the format
 * letter by letter and re-enters itself for letters that stand for a whole format from the
 * settings. Reading moves one cursor over the input: the date and time scanners consume what they
 * recognise, and the public functions accept the result only when the cursor has reached the end.
 * The Try functions report failure by returning false and leave the caller's value as it was,
 * while the StrTo functions raise EConvertError.
 */
#include "foundation/date_format.h"

#include "foundation/exceptions.h"

namespace {

// The defaults are midnight on Saturday, 30 December 1899, and they are what gets formatted when a
// value cannot be decoded.
struct DateParts {
    int year = 1899, month = 12, day = 30;
    int dayIndex = 6;  // 0 = Sunday
    int hour = 0, minute = 0, second = 0, msec = 0;
};

DateParts decode(TDateTime t) {
    DateParts p;
    QDate date;
    QTime time;
    if (!DecodeDateTime(t, date, time)) return p;
    date.getDate(&p.year, &p.month, &p.day);
    // Qt numbers Monday 1 to Sunday 7; the remainder turns Sunday into 0, the index at which the
    // day-name arrays start.
    p.dayIndex = date.dayOfWeek() % 7;
    p.hour = time.hour();
    p.minute = time.minute();
    p.second = time.second();
    p.msec = time.msec();
    return p;
}

// Pads with zeros but does not cut: 7 with two digits gives "07", and 12 with one digit still
// gives "12".
QString number(int value, int digits) { return QString::number(value).rightJustified(digits, u'0'); }

bool startsWithAt(const QString& s, qsizetype at, QLatin1StringView what) {
    return QStringView(s).mid(at).startsWith(what, Qt::CaseInsensitive);
}

// Keeps only a reference to the settings, so they must outlive the object. Output from nested
// formats collects in the same string, in order.
class Formatter {
public:
    Formatter(const TFormatSettings& settings, TDateTime t) : s_(settings), p_(decode(t)) {}

    // Formats nested through t, c, ddddd and dddddd go at most two levels deep, so a format that
    // names itself cannot recurse for ever.
    void append(const QString& fmt) {
        if (depth_ >= 2) return;
        ++depth_;
        // Local to each call, so an hour in the outer format does not turn an "m" inside a nested
        // format into minutes.
        QChar lastToken = u' ';
        const qsizetype n = fmt.size();
        qsizetype i = 0;
        while (i < n) {
            const QChar starter = fmt[i++];
            qsizetype count = 1;
            // Extends the run only over the identical character, so "Mm" counts as two runs of
            // one.
            auto takeRun = [&] {
                while (i < n && fmt[i] == starter) {
                    ++count;
                    ++i;
                }
            };
            char16_t token = starter.unicode();
            if (token >= u'a' && token <= u'z') token = char16_t(token - 32);
            if (token >= u'A' && token <= u'Z') {
                // An "m" run means minutes when the last letter handled was an hour: in "hh:mm"
                // the colon is no letter, so the link holds. Any other unquoted letter in between
                // breaks it, and the run then means the month. Quoted text is skipped whole and
                // leaves the link alone.
                if (token == u'M' && lastToken == u'H') token = u'N';
                lastToken = QChar(token);
            }
            switch (token) {
            case u'Y':
                takeRun();
                out_ += count <= 2 ? number(p_.year % 100, 2) : number(p_.year, 4);
                break;
            case u'M':
                takeRun();
                if (count <= 2) out_ += number(p_.month, int(count));
                else if (count == 3) out_ += s_.ShortMonthNames[p_.month - 1];
                else out_ += s_.LongMonthNames[p_.month - 1];
                break;
            case u'D':
                takeRun();
                if (count <= 2) out_ += number(p_.day, int(count));
                else if (count == 3) out_ += s_.ShortDayNames[p_.dayIndex];
                else if (count == 4) out_ += s_.LongDayNames[p_.dayIndex];
                else if (count == 5) append(s_.ShortDateFormat);
                else append(s_.LongDateFormat);
                break;
            case u'H': {
                takeRun();
                int h = p_.hour;
                // The search starts behind the hour's run, because the marker decides how the hour
                // is written before the marker itself is reached. Hour 0 then shows as 12, 13 as
                // 1, and 12 stays 12.
                if (twelveHourClockAhead(fmt, i)) {
                    if (h == 0) h = 12;
                    else if (h > 12) h -= 12;
                }
                out_ += number(h, int(std::min<qsizetype>(count, 2)));
                break;
            }
            case u'N':
                takeRun();
                out_ += number(p_.minute, int(std::min<qsizetype>(count, 2)));
                break;
            case u'S':
                takeRun();
                out_ += number(p_.second, int(std::min<qsizetype>(count, 2)));
                break;
            case u'Z':
                takeRun();
                out_ += number(p_.msec, int(std::min<qsizetype>(count, 3)));
                break;
            case u'T':
                takeRun();
                append(count == 1 ? s_.ShortTimeFormat : s_.LongTimeFormat);
                break;
            case u'C':
                takeRun();
                append(s_.ShortDateFormat);
                // A value at exactly midnight is written as the date alone, without the blank; a
                // single millisecond is enough to bring the time in.
                if (p_.hour || p_.minute || p_.second || p_.msec) {
                    out_ += u' ';
                    append(s_.LongTimeFormat);
                }
                break;
            case u'A': {
                // No run is taken for this letter, so i stands one past it and the marker begins
                // at i - 1.
                const qsizetype at = i - 1;
                const bool pm = p_.hour >= 12;
                if (startsWithAt(fmt, at, QLatin1StringView("am/pm"))) {
                    // The text is copied from the format, which keeps its letter case: "AM/PM"
                    // gives "PM" and "am/pm" gives "pm". The offset 3 skips "am/".
                    out_ += fmt.mid(pm ? at + 3 : at, 2);
                    i = at + 5;
                } else if (startsWithAt(fmt, at, QLatin1StringView("a/p"))) {
                    out_ += fmt[pm ? at + 2 : at];
                    i = at + 3;
                } else if (startsWithAt(fmt, at, QLatin1StringView("ampm"))) {
                    out_ += pm ? s_.TimePMString : s_.TimeAMString;
                    i = at + 4;
                } else {
                    out_ += starter;
                }
                break;
            }
            case u'/':
                // A null separator writes nothing, rather than a null character into the text.
                if (!s_.DateSeparator.isNull()) out_ += s_.DateSeparator;
                break;
            case u':':
                if (!s_.TimeSeparator.isNull()) out_ += s_.TimeSeparator;
                break;
            case u'"':
            case u'\'': {
                // Text runs to the next quote of the same kind, so the other kind can stand inside
                // it. Without a closing quote the rest of the format is taken literally.
                const qsizetype end = fmt.indexOf(starter, i);
                const qsizetype stop = end < 0 ? n : end;
                out_ += QStringView(fmt).mid(i, stop - i);
                i = end < 0 ? n : end + 1;
                break;
            }
            default:
                out_ += starter;
                break;
            }
        }
        --depth_;
    }

    QString text() const { return out_; }

private:
    // An hour is shown on the 12-hour clock when an am/pm, a/p or ampm marker follows it before
    // the next hour.
    static bool twelveHourClockAhead(const QString& fmt, qsizetype from) {
        QChar quote;
        for (qsizetype j = from; j < fmt.size(); ++j) {
            const QChar c = fmt[j];
            if (!quote.isNull()) {
                if (c == quote) quote = QChar();
                continue;
            }
            if (c == u'"' || c == u'\'') {
                quote = c;
            } else if (c == u'a' || c == u'A') {
                // The first unquoted "a" settles the answer, even when it starts no marker.
                return startsWithAt(fmt, j, QLatin1StringView("am/pm")) || startsWithAt(fmt, j, QLatin1StringView("a/p")) ||
                       startsWithAt(fmt, j, QLatin1StringView("ampm"));
            } else if (c == u'h' || c == u'H') {
                return false;
            }
        }
        return false;
    }

    const TFormatSettings& s_;
    DateParts p_;
    QString out_;
    int depth_ = 0;
};

enum class DateOrder { MDY, DMY, YMD };

// The first of the letters E, Y, M and D decides the order: "dd/mm/yyyy" gives DMY. A format with
// none of them counts as MDY.
DateOrder dateOrderOf(const QString& format) {
    for (const QChar c : format) {
        switch (c.toUpper().unicode()) {
        case u'E':
        case u'Y': return DateOrder::YMD;
        case u'M': return DateOrder::MDY;
        case u'D': return DateOrder::DMY;
        default: break;
        }
    }
    return DateOrder::MDY;
}

// A cursor over a string it only refers to, so the string must outlive it. A failed match may
// still have consumed blanks.
class Scanner {
public:
    explicit Scanner(const QString& s) : s_(s) {}

    bool atEnd() const { return pos_ >= s_.size(); }

    bool blanks() {
        const qsizetype start = pos_;
        while (pos_ < s_.size() && s_[pos_] == u' ') ++pos_;
        return pos_ > start;
    }

    // Up to four digits, after blanks.
    bool number(int& value, int& digits) {
        blanks();
        value = 0;
        digits = 0;
        // The limit is on the value, so "20245" reads as 2024 and leaves the 5. The digit count
        // includes leading zeros, which lets the caller tell the year "0024" from "24".
        while (pos_ < s_.size() && s_[pos_] >= u'0' && s_[pos_] <= u'9' && value < 1000) {
            value = value * 10 + (s_[pos_].unicode() - u'0');
            ++digits;
            ++pos_;
        }
        return digits > 0;
    }

    bool character(QChar ch) {
        // A blank as separator needs its own path: skipping blanks first would swallow the very
        // character to be matched.
        if (ch == u' ') return blanks();
        blanks();
        if (pos_ < s_.size() && s_[pos_] == ch) {
            ++pos_;
            return true;
        }
        return false;
    }

    bool word(const QString& w) {
        blanks();
        // An empty word must fail, since every text starts with it and an empty AM string would
        // otherwise match everywhere.
        if (w.isEmpty() || !QStringView(s_).mid(pos_).startsWith(w, Qt::CaseInsensitive)) return false;
        pos_ += w.size();
        return true;
    }

    // The digits of a fraction of a second as milliseconds; false without a digit.
    bool fraction(int& msec) {
        msec = 0;
        int digits = 0;
        while (pos_ < s_.size() && s_[pos_] >= u'0' && s_[pos_] <= u'9') {
            // Digits past the third are consumed but dropped, and short fractions are scaled up
            // below: "5" gives 500, "1234" gives 123.
            if (digits < 3) msec = msec * 10 + (s_[pos_].unicode() - u'0');
            ++digits;
            ++pos_;
        }
        for (int d = digits; d < 3; ++d) msec *= 10;
        return digits > 0;
    }

private:
    const QString& s_;
    qsizetype pos_ = 0;
};

bool scanDate(Scanner& sc, const TFormatSettings& fs, TDateTime& date) {
    const DateOrder order = dateOrderOf(fs.ShortDateFormat);
    int n1, n2, n3, l1, l2, l3;
    if (!(sc.number(n1, l1) && sc.character(fs.DateSeparator) && sc.number(n2, l2))) return false;
    int y, m, d;
    if (sc.character(fs.DateSeparator)) {
        if (!sc.number(n3, l3)) return false;
        int yearDigits;
        switch (order) {
        case DateOrder::MDY: y = n3, yearDigits = l3, m = n1, d = n2; break;
        case DateOrder::DMY: y = n3, yearDigits = l3, m = n2, d = n1; break;
        default: y = n1, yearDigits = l1, m = n2, d = n3; break;
        }
        // Places a short year in the hundred years that start at the current year minus the
        // window. With current year 2025 and window 50 the base is 1975: 80 becomes 1980, while 24
        // becomes 1924, lies below the base and moves to 2024. A window of 0 keeps the current
        // century.
        if (yearDigits <= 2) {
            const int centuryBase = QDate::currentDate().year() - fs.TwoDigitYearCenturyWindow;
            y += centuryBase / 100 * 100;
            if (fs.TwoDigitYearCenturyWindow > 0 && y < centuryBase) y += 100;
        }
    } else {
        // With two numbers the year is the current one, and a YMD order reads them as month and
        // day.
        y = QDate::currentDate().year();
        if (order == DateOrder::DMY) d = n1, m = n2;
        else m = n1, d = n2;
    }
    // Accepts one separator after the date, as in "31.12.2024.".
    sc.character(fs.DateSeparator);
    sc.blanks();
    return TryEncodeDate(y, m, d, date);
}

// Returns the hours to add, 0 or 12, or -1 without a marker. The settings' own words are tried
// before the English ones.
int scanAmPm(Scanner& sc, const TFormatSettings& fs) {
    if (sc.word(fs.TimeAMString) || sc.word(QStringLiteral("AM"))) return 0;
    if (sc.word(fs.TimePMString) || sc.word(QStringLiteral("PM"))) return 12;
    return -1;
}

bool scanTime(Scanner& sc, const TFormatSettings& fs, TDateTime& time) {
    int baseHour = scanAmPm(sc, fs);
    int hour, minute = 0, second = 0, msec = 0, digits;
    if (!sc.number(hour, digits)) return false;
    if (sc.character(fs.TimeSeparator)) {
        if (!sc.number(minute, digits)) return false;
        if (sc.character(fs.TimeSeparator)) {
            if (!sc.number(second, digits)) return false;
            if (sc.character(fs.DecimalSeparator) && !sc.fraction(msec)) return false;
        }
    }
    // The marker may stand before or after the time, but a second one is not consumed and so fails
    // the caller's end check.
    if (baseHour < 0) baseHour = scanAmPm(sc, fs);
    if (baseHour >= 0) {
        if (hour == 0 || hour > 12) return false;
        // Twelve counts as zero before the offset is added: 12 AM gives 0, 12 PM gives 12 and 3 PM
        // gives 15.
        if (hour == 12) hour = 0;
        hour += baseHour;
    }
    sc.blanks();
    return TryEncodeTime(hour, minute, second, msec, time);
}

}  // namespace

QString FormatDateTime(const QString& format, TDateTime t, const TFormatSettings& settings) {
    Formatter f(settings, t);
    f.append(format);
    return f.text();
}

QString FormatDateTime(const QString& format, TDateTime t) { return FormatDateTime(format, t, FormatSettings()); }

QString DateToStr(TDateTime t, const TFormatSettings& settings) {
    return FormatDateTime(settings.ShortDateFormat, t, settings);
}

QString TimeToStr(TDateTime t, const TFormatSettings& settings) {
    return FormatDateTime(settings.LongTimeFormat, t, settings);
}

QString DateTimeToStr(TDateTime t, const TFormatSettings& settings) {
    return FormatDateTime(QStringLiteral("c"), t, settings);
}

bool TryStrToDate(const QString& s, TDateTime& value, const TFormatSettings& settings) {
    Scanner sc(s);
    TDateTime date = 0;
    if (!scanDate(sc, settings, date) || !sc.atEnd()) return false;
    value = date;
    return true;
}

bool TryStrToTime(const QString& s, TDateTime& value, const TFormatSettings& settings) {
    Scanner sc(s);
    TDateTime time = 0;
    if (!scanTime(sc, settings, time) || !sc.atEnd()) return false;
    value = time;
    return true;
}

bool TryStrToDateTime(const QString& s, TDateTime& value, const TFormatSettings& settings) {
    Scanner sc(s);
    TDateTime date = 0, time = 0;
    // After the date the text must either end, leaving the time at 0, or hold one complete time.
    if (scanDate(sc, settings, date) && (sc.atEnd() || (scanTime(sc, settings, time) && sc.atEnd()))) {
        value = CombineDateTime(date, time);
        return true;
    }
    // Starts again from the beginning with a new scanner, so text that holds only a time is
    // accepted too.
    return TryStrToTime(s, value, settings);
}

TDateTime StrToDate(const QString& s, const TFormatSettings& settings) {
    TDateTime v = 0;
    if (!TryStrToDate(s, v, settings)) throw EConvertError(QStringLiteral("'%1' is not a valid date").arg(s));
    return v;
}

TDateTime StrToTime(const QString& s, const TFormatSettings& settings) {
    TDateTime v = 0;
    if (!TryStrToTime(s, v, settings)) throw EConvertError(QStringLiteral("'%1' is not a valid time").arg(s));
    return v;
}

TDateTime StrToDateTime(const QString& s, const TFormatSettings& settings) {
    TDateTime v = 0;
    if (!TryStrToDateTime(s, v, settings))
        throw EConvertError(QStringLiteral("'%1' is not a valid date and time").arg(s));
    return v;
}
