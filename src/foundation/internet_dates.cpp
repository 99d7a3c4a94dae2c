/*
 * Reads Internet date texts by consuming them from the left, and computes the local offset from
 * UTC. InternetStrToGMT hands a copy of the text to ParseInternetDate, which removes the day name,
 * date and time and leaves the zone behind; that remainder then decides the correction to UTC.
 * SplitOffToken does the consuming, so the order of its calls is the grammar. A result of 0 means
 * failure throughout the parser.
 */
#include "foundation/internet_dates.h"

#include "foundation/ansi_strings.h"
#include "foundation/exceptions.h"
#include "foundation/wow64.h"
#include "platform/code_pages.h"

#include <QDate>
#include <QDateTime>
#include <array>
#include <cstdlib>

namespace {

constexpr double kInternetMsPerDay = 86400000.0;

struct TZone {
    const char* name;
    // Negative for a zone east of Greenwich, as BST with -60.
    int minutesWest;
};

// Three-letter zones as mail and web servers write them, in minutes west of UTC.
constexpr std::array<TZone, 18> kZones = {{
    {"NST", 210}, {"AST", 240}, {"ADT", 180}, {"EST", 300}, {"EDT", 240}, {"CST", 360},
    {"CDT", 300}, {"MST", 420}, {"MDT", 360}, {"PST", 480}, {"PDT", 420}, {"YST", 540},
    {"YDT", 480}, {"HST", 600}, {"HDT", 540}, {"BST", -60}, {"BDT", 600}, {"GMT", 0},
}};

int MinutesWestOf(const QByteArray& zone) {
    const QByteArray upper = UpperCaseA(zone);
    for (const TZone& z : kZones)
        if (upper == z.name) return z.minutesWest;
    return 0;
}

// The order is the numbering: DayNameNumber gives the index plus one, so entries must keep their
// places.
const QList<QByteArray>& DayNames() {
    static const QList<QByteArray> names = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
    return names;
}

const QList<QByteArray>& MonthNames() {
    static const QList<QByteArray> names = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                            "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    return names;
}

// Cuts the text before the first occurrence of the marker; true when there was one.
bool CutAtMarker(QByteArray& text, const char* marker) {
    const qsizetype p = text.indexOf(marker);
    if (p < 0) return false;
    text.truncate(p);
    return true;
}

}  // namespace

QByteArray SplitOffToken(QByteArray& Text, const QByteArray& Delimiter, bool Delete, bool CaseSensitive) {
    qsizetype p = -1;
    // Upper-cased copies serve only to find the position; the token is cut from the original text,
    // which relies on upper-casing keeping the length.
    if (!Delimiter.isEmpty())
        p = CaseSensitive ? Text.indexOf(Delimiter) : UpperCaseA(Text).indexOf(UpperCaseA(Delimiter));
    if (p < 0) {
        const QByteArray token = Text;
        if (Delete) Text.clear();
        return token;
    }
    const QByteArray token = Text.left(p);
    if (Delete) Text.remove(0, p + Delimiter.size());
    return token;
}

bool SameTextLocaleA(const QByteArray& A, const QByteArray& B) {
    return CompareStringWide(LOCALE_USER_DEFAULT, NORM_IGNORECASE, FromAnsi(A), FromAnsi(B)) == CSTR_EQUAL;
}

int IndexInTextArray(const QByteArray& Text, const QList<QByteArray>& Values, bool CaseSensitive) {
    for (qsizetype i = 0; i < Values.size(); ++i) {
        if (CaseSensitive ? Text == Values[i] : SameTextLocaleA(Text, Values[i])) return int(i);
    }
    return -1;
}

// Adding one turns the -1 of a failed search into 0, which callers test as "no day name".
int DayNameNumber(const QByteArray& Text) { return IndexInTextArray(Text, DayNames(), false) + 1; }

int MonthNameNumber(const QByteArray& Text) { return IndexInTextArray(Text, MonthNames(), false) + 1; }

TDateTime ZoneOffsetToTime(const QByteArray& Zone) {
    const QByteArray z = TrimA(Zone).left(5);
    if (z.isEmpty() || (z[0] != '+' && z[0] != '-')) return 0;
    int hours, minutes;
    try {
        hours = StrToIntA(z.mid(1, 2));
        minutes = StrToIntA(z.mid(3, 2));
    } catch (const Exception&) {
        return 0;
    }
    TDateTime t;
    if (!TryEncodeTime(hours, minutes, 0, 0, t)) return 0;
    // The sign is applied after encoding, since hours and minutes are encoded as a plain time of
    // day: "-0530" becomes 05:30 and then its negative.
    return z[0] == '-' ? -t : t;
}

TDateTime ParseInternetDate(QByteArray& Text) {
    Text = TrimA(Text);
    if (Text.isEmpty()) return 0;

    // A leading day name goes; "Fri,7 Sep" first gets the blank it lacks.
    if (DayNameNumber(Text.left(3)) > 0) {
        if (Text.size() >= 5 && Text[3] == ',' && Text[4] != ' ') Text.insert(4, ' ');
        SplitOffToken(Text, " ", true, true);
        Text = TrimLeftA(Text);
    }

    const qsizetype dash = Text.indexOf('-');
    const qsizetype blank = Text.indexOf(' ');
    // A dash counts only before the first blank. "06-Nov-94 08:49:37" is therefore split at
    // dashes, while the dash of a trailing "-0500" leaves the blank as delimiter.
    const QByteArray delimiter = (dash >= 1 && blank >= 0 && dash < blank) ? QByteArray("-") : QByteArray(" ");

    int month, day;
    QByteArray probe = Text;
    // Looks at the first token without consuming it, to choose between month before day and day
    // before month. The whole token must match, so "Sep" is found and "September" is not.
    if (MonthNameNumber(SplitOffToken(probe, delimiter, false, true)) > 0) {
        month = MonthNameNumber(SplitOffToken(Text, delimiter, true, true));
        // Padding such as the two blanks in "Sep  7" would otherwise make the next token empty,
        // and the day would fall back to 1.
        Text = TrimLeftA(Text);
        day = StrToIntDefA(SplitOffToken(Text, delimiter, true, true), 1);
        Text = TrimLeftA(Text);
    } else {
        day = StrToIntDefA(SplitOffToken(Text, delimiter, true, true), 1);
        Text = TrimLeftA(Text);
        month = MonthNameNumber(SplitOffToken(Text, delimiter, true, true));
        Text = TrimLeftA(Text);
    }

    // asctime puts the time before the year: a token that is no year is the time.
    const QByteArray yearToken = SplitOffToken(Text, " ", true, true);
    int year = StrToIntDefA(yearToken, 1900);
    // 1900 marks a token that is not a number. With "10:05:00 2018" left, the token is "10:05:00",
    // so the year comes from the remaining "2018" and the token becomes the text for the time step
    // below.
    if (year == 1900) {
        year = StrToIntDefA(Text, 1900);
        Text = yearToken;
    }
    // Two-digit years pivot at 80: 18 becomes 2018, 94 becomes 1994, and 100 or more stays as it
    // is.
    if (year < 80)
        year += 2000;
    else if (year < 100)
        year += 1900;

    TDateTime result;
    // An unknown month name arrives here as 0 and is refused, as is a day the month does not have.
    if (!TryEncodeDate(year, month, day, result)) return 0;

    const bool am = CutAtMarker(Text, "AM");
    const bool pm = CutAtMarker(Text, "PM");

    // Without a colon the time stays midnight, and what is left of the text is passed on as the
    // zone.
    if (Text.contains(':')) {
        QByteArray time = SplitOffToken(Text, " ", true, true);
        int hour = StrToIntDefA(SplitOffToken(time, ":", true, true), 0);
        const int minute = StrToIntDefA(SplitOffToken(time, ":", true, true), 0);
        // When the seconds are missing, the split for the minute has already emptied the text, so
        // this reads an empty token and gives 0.
        const int second = StrToIntDefA(SplitOffToken(time, " ", true, true), 0);
        Text = TrimLeftA(Text);
        // On the 12-hour clock 12 AM is hour 0 and 12 PM stays 12, while 3 PM becomes 15.
        if (am && hour == 12) hour = 0;
        if (pm && hour < 12) hour += 12;
        TDateTime t;
        if (!TryEncodeTime(hour, minute, second, 0, t)) return 0;
        result += t;
    }
    Text = TrimLeftA(Text);
    return result;
}

TDateTime InternetStrToGMT(const QByteArray& Text) {
    if (Text.isEmpty()) return 0;
    QByteArray rest = Text;
    const TDateTime local = ParseInternetDate(rest);
    if (local == 0) return 0;
    TDateTime offset = 0;
    // The length of the remainder selects the zone form. The table counts westward, hence the
    // minus: EST gives -300/1440, and subtracting that below moves 10:00 to 15:00 UTC. With
    // "+0200" two hours come off, so 10:00 becomes 08:00.
    if (rest.size() == 3)
        offset = -MinutesWestOf(rest) / 1440.0;
    else if (rest.size() > 4)
        offset = ZoneOffsetToTime(rest);
    return local - offset;
}

TDateTime LocalTimeZoneBias() {
    // The system's bias is UTC minus local time, in minutes.
    const int bias = -QDateTime::currentDateTime().offsetFromUtc() / 60;
    const int magnitude = std::abs(bias);
    TDateTime t;
    if (!TryEncodeTime(magnitude / 60, magnitude % 60, 0, 0, t)) return 0;
    // The sign flips back to local minus UTC: two hours east gives a bias of -120 and a result of
    // +2/24.
    return bias <= 0 ? t : -t;
}

TDateTime NowGMT() {
    // One clock reading supplies both date and time of day, so midnight cannot fall between them.
    const QDateTime now = QDateTime::currentDateTime();
    TDateTime date;
    if (!TryEncodeDate(now.date().year(), now.date().month(), now.date().day(), date)) return 0;
    return date + now.time().msecsSinceStartOfDay() / kInternetMsPerDay - LocalTimeZoneBias();
}
