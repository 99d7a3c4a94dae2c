/*
 * Checks how date values become text and text becomes date values under format settings that are
 * passed in explicitly. A value counts days from 1899-12-30 and holds the time of day as a
 * fraction, so expected values are built by encoding calendar fields. Whole days are compared
 * exactly, while times that come from parsing may get a tolerance of a tenth of a millisecond.
 * Pattern letters come first, then the parsers with their refusals and error texts. The locale
 * tests near the end feed derived settings back into the same formatting and parsing calls.
 */
#include "foundation/date_format.h"
#include "foundation/exceptions.h"

#include <QLocale>

namespace {

// The check is non-fatal: if encoding fails, the test is marked as failed but goes on with
// whatever t then holds.
TDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    TDateTime t = 0;
    EXPECT_TRUE(TryEncodeDateTime(y, mo, d, h, mi, s, ms, t));
    return t;
}

// Fixed settings with separators that differ from the pattern characters, so that a test sees
// whether '/' and ':' were replaced.
TFormatSettings dotted() {
    // Month names, day names and AM/PM texts are left at the defaults of TFormatSettings, which
    // the expected texts below rely on.
    TFormatSettings s;
    s.DateSeparator = u'.';
    s.TimeSeparator = u'.';
    s.ShortDateFormat = QStringLiteral("dd/mm/yyyy");
    s.LongDateFormat = QStringLiteral("dddd d mmmm yyyy");
    s.ShortTimeFormat = QStringLiteral("hh:nn");
    s.LongTimeFormat = QStringLiteral("hh:nn:ss");
    return s;
}

// One millisecond as a fraction of a day. Times are compared within a tenth of it, because sums of
// such fractions are not exact in binary.
constexpr double kMs = 1.0 / 86'400'000.0;

}  // namespace

// The meaning of mm depends on what precedes it: after an hour it is minutes, even across quoted
// text ("hh 'x' mm" gives 13 x 05), otherwise it is the month ("mm hh" gives 03 13). An am/pm
// marker anywhere in the pattern turns the hours to the 12-hour clock, but a quoted 'ampm' is
// plain text and leaves 13 as it is. The c pattern leaves out the time when it is midnight.
TEST(FormatDateTime, FormatsEveryPatternLetter) {
    const TFormatSettings s = dotted();
    const TDateTime afternoon = at(2021, 3, 4, 13, 5, 7, 89);
    // Hour zero is the edge of the 12-hour clock: it has to print as 12 AM, not 0 AM.
    const TDateTime morning = at(2021, 3, 4, 0, 5, 0);
    struct Case {
        const char* format;
        TDateTime t;
        const char* expected;
    };
    const Case cases[] = {
        {"yyyy-mm-dd hh:nn:ss", afternoon, "2021-03-04 13.05.07"},
        {"yy y yyy", afternoon, "21 21 2021"},
        {"d/m/yy", afternoon, "4.3.21"},
        {"mmm mmmm ddd dddd", afternoon, "Mar March Thu Thursday"},
        {"hh:mm", afternoon, "13.05"},
        {"h:m:s", afternoon, "13.5.7"},
        {"mm hh", afternoon, "03 13"},
        {"hh 'x' mm", afternoon, "13 x 05"},
        {"z zz zzz", afternoon, "89 89 089"},
        {"h:nn am/pm", afternoon, "1.05 pm"},
        {"h:nn AM/PM", morning, "12.05 AM"},
        {"h A/P", afternoon, "1 P"},
        {"hh ampm", morning, "12 AM"},
        {"hh 'ampm' hh", afternoon, "13 ampm 13"},
        {"\"yyyy\" yyyy 'd'", afternoon, "yyyy 2021 d"},
        {"ddddd", afternoon, "04.03.2021"},
        {"dddddd", afternoon, "Thursday 4 March 2021"},
        {"t|tt", afternoon, "13.05|13.05.07"},
        {"c", afternoon, "04.03.2021 13.05.07"},
        {"c", at(2021, 3, 4), "04.03.2021"},
        {"x#_ b", afternoon, "x#_ b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatDateTime(QString::fromLatin1(c.format), c.t, s), QString::fromLatin1(c.expected)) << c.format;
}

// Here ddddd stands for the short date format, which itself contains ddddd. The inner one must
// expand to nothing instead of recursing without end, so only the bar and the year remain.
TEST(FormatDateTime, NestedFormatsThatNameThemselvesStop) {
    TFormatSettings s = dotted();
    s.ShortDateFormat = QStringLiteral("ddddd|yyyy");
    EXPECT_EQ(FormatDateTime(QStringLiteral("ddddd"), at(2021, 3, 4), s), QStringLiteral("|2021"));
}

// A billion days lies far beyond year 9999, so no calendar fields exist for it. The result is the
// text of day 0 at midnight, not an error or an empty string.
TEST(FormatDateTime, ValueOutsideTheCalendarFormatsAsTheOrigin) {
    EXPECT_EQ(FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn"), 1e9, TFormatSettings()),
              QStringLiteral("1899-12-30 00:00"));
}

TEST(FormatDateTime, DateToStrTimeToStrAndDateTimeToStrUseTheirFormats) {
    const TFormatSettings s = dotted();
    const TDateTime t = at(2021, 3, 4, 13, 5, 7);
    EXPECT_EQ(DateToStr(t, s), QStringLiteral("04.03.2021"));
    EXPECT_EQ(TimeToStr(t, s), QStringLiteral("13.05.07"));
    EXPECT_EQ(DateTimeToStr(t, s), QStringLiteral("04.03.2021 13.05.07"));
}

// The order of day, month and year is taken from the letters of the format, and quoted text in it
// is skipped, so "x"d-m-y reads 4-3-2021 as 4 March. Blanks around the numbers and one trailing
// separator are accepted.
TEST(StrToDateTime, ReadsDatesInTheOrderOfTheShortDateFormat) {
    struct Case {
        const char* format;
        char separator;
        const char* text;
        TDateTime expected;
    };
    const Case cases[] = {
        {"yyyy-mm-dd", '-', "2021-03-04", at(2021, 3, 4)},
        {"dd.mm.yyyy", '.', "4.3.2021", at(2021, 3, 4)},
        {"dd.mm.yyyy", '.', " 04 . 03 . 2021 ", at(2021, 3, 4)},
        {"dd.mm.yyyy", '.', "04.03.2021.", at(2021, 3, 4)},
        {"m/d/yyyy", '/', "3/4/2021", at(2021, 3, 4)},
        {"\"x\"d-m-y", '-', "4-3-2021", at(2021, 3, 4)},
        {"yyyy-mm-dd", '-', "0001-01-01", at(1, 1, 1)},
    };
    for (const Case& c : cases) {
        TFormatSettings s;
        s.ShortDateFormat = QString::fromLatin1(c.format);
        s.DateSeparator = QChar(c.separator);
        // Starts at a value that no case expects, so a parser that reports success without storing
        // a result is caught.
        TDateTime t = -1;
        EXPECT_TRUE(TryStrToDate(QString::fromLatin1(c.text), t, s)) << c.text;
        EXPECT_EQ(t, c.expected) << c.text;
    }
}

TEST(StrToDateTime, TwoNumbersAreDayAndMonthOfThisYearAndShortYearsUseTheWindow) {
    // The parser fills in a missing year from the clock, so the expectation has to follow the
    // clock too.
    const int year = QDate::currentDate().year();
    TFormatSettings s;
    s.ShortDateFormat = QStringLiteral("dd.mm.yyyy");
    s.DateSeparator = u'.';
    EXPECT_EQ(StrToDate(QStringLiteral("4.3"), s), at(year, 3, 4));
    // The default window reaches 50 years back. With 2025 as the current year the base is 1975: 75
    // becomes 1975, while 21 first gives 1921, lies below the base and moves up to 2021.
    const int base = year - 50;
    auto expectedYear = [&](int yy) {
        int y = base / 100 * 100 + yy;
        return y < base ? y + 100 : y;
    };
    for (int yy : {0, 21, 49, 50, 75, 99})
        EXPECT_EQ(StrToDate(QStringLiteral("4.3.%1").arg(yy, 2, 10, QChar(u'0')), s), at(expectedYear(yy), 3, 4)) << yy;
    // A window of 0 switches the sliding off: the two digits are put into the current century,
    // even if that year is still to come.
    s.TwoDigitYearCenturyWindow = 0;
    EXPECT_EQ(StrToDate(QStringLiteral("4.3.21"), s), at(year / 100 * 100 + 21, 3, 4));
}

// Markers may stand before or after the time, and the English ones work even though the settings
// name others. 12:30 am is half past midnight and 12:30 pm half past noon. Fraction digits beyond
// milliseconds are cut, so .0456 gives 45 ms, not 46.
TEST(StrToDateTime, ReadsTimesWithSecondsFractionsAndAmPm) {
    TFormatSettings s;
    s.TimeAMString = QStringLiteral("vorm.");
    s.TimePMString = QStringLiteral("nachm.");
    struct Case {
        const char* text;
        TDateTime expected;
    };
    const Case cases[] = {
        {"10:15", at(1899, 12, 30, 10, 15)},
        {"10:15:30", at(1899, 12, 30, 10, 15, 30)},
        {"10:15:30.5", at(1899, 12, 30, 10, 15, 30, 500)},
        {"10:15:30.0456", at(1899, 12, 30, 10, 15, 30, 45)},
        {" 7 : 05 ", at(1899, 12, 30, 7, 5)},
        {"3 PM", at(1899, 12, 30, 15, 0)},
        {"12:30 am", at(1899, 12, 30, 0, 30)},
        {"12:30 pm", at(1899, 12, 30, 12, 30)},
        {"AM 11:00", at(1899, 12, 30, 11, 0)},
        {"2:00 nachm.", at(1899, 12, 30, 14, 0)},
    };
    for (const Case& c : cases) {
        TDateTime t = -1;
        EXPECT_TRUE(TryStrToTime(QString::fromLatin1(c.text), t, s)) << c.text;
        EXPECT_NEAR(t, c.expected, kMs / 10) << c.text;
    }
}

// The refused times include hours that do not fit their marker (13 PM, 0 AM) and a separator or
// decimal point with no digits after it.
TEST(StrToDateTime, RefusesWhatIsNoDateOrTime) {
    TFormatSettings s;
    const char* const dates[] = {"", "2021", "2021-02-29", "2021/03/04", "2021-03-04x", "a-b-c", "12345-1-1"};
    for (const char* text : dates) {
        TDateTime t = 5;
        EXPECT_FALSE(TryStrToDate(QString::fromLatin1(text), t, s)) << text;
        // A failed read must leave the caller's variable untouched.
        EXPECT_EQ(t, 5);
    }
    const char* const times[] = {"", "24:00", "10:60", "13:00 PM", "0 AM", "10:15:", "10:15:30.", "10-15"};
    for (const char* text : times) {
        TDateTime t = 5;
        EXPECT_FALSE(TryStrToTime(QString::fromLatin1(text), t, s)) << text;
    }
}

TEST(StrToDateTime, ReadsDateWithTimeDateAloneOrTimeAlone) {
    TFormatSettings s;
    EXPECT_NEAR(StrToDateTime(QStringLiteral("2021-03-04 10:15:30"), s), at(2021, 3, 4, 10, 15, 30), kMs / 10);
    EXPECT_EQ(StrToDateTime(QStringLiteral("2021-03-04"), s), at(2021, 3, 4));
    EXPECT_NEAR(StrToDateTime(QStringLiteral("10:15"), s), at(1899, 12, 30, 10, 15), kMs / 10);
    // Before the origin the fraction still counts forward in the day but is added in magnitude: 29
    // December is -1 and 06:00 is a quarter, giving -1.25, not -0.75.
    EXPECT_NEAR(StrToDateTime(QStringLiteral("1899-12-29 06:00"), s), -1.25, kMs / 10);
}

TEST(StrToDateTime, FailuresRaiseTheConversionErrorWithTheText) {
    TFormatSettings s;
    struct Case {
        TDateTime (*parse)(const QString&, const TFormatSettings&);
        const char* message;
    };
    const Case cases[] = {
        {StrToDate, "'nope' is not a valid date"},
        {StrToTime, "'nope' is not a valid time"},
        {StrToDateTime, "'nope' is not a valid date and time"},
    };
    for (const Case& c : cases) {
        try {
            c.parse(QStringLiteral("nope"), s);
            // Reached only when the parser returns without throwing.
            ADD_FAILURE() << c.message;
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), QString::fromLatin1(c.message));
        }
    }
}

TEST(FormatSettingsOfLocale, TheCLocaleKeepsTheIsoFormats) {
    const TFormatSettings s = FormatSettingsOfLocale(QLocale::c());
    EXPECT_EQ(s.ShortDateFormat, QStringLiteral("yyyy-mm-dd"));
    EXPECT_EQ(s.LongTimeFormat, QStringLiteral("hh:nn:ss"));
    EXPECT_EQ(s.ShortTimeFormat, QStringLiteral("hh:nn"));
    EXPECT_EQ(s.DateSeparator, u'-');
    EXPECT_EQ(s.TimeSeparator, u':');
    EXPECT_EQ(s.DecimalSeparator, u'.');
    EXPECT_EQ(s.LongMonthNames[0], QStringLiteral("January"));
    // Day names start with Sunday at index 0.
    EXPECT_EQ(s.ShortDayNames[0], QStringLiteral("Sun"));
}

TEST(FormatSettingsOfLocale, LocalePatternsAreTranslatedIntoTheProgramsLetters) {
    const TFormatSettings us = FormatSettingsOfLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    const TDateTime t = at(2021, 3, 4, 13, 5, 7);
    // Compared with Qt's own text, so the test does not depend on how many year digits the locale
    // data uses.
    EXPECT_EQ(DateToStr(t, us), QLocale(QLocale::English, QLocale::UnitedStates).toString(QDate(2021, 3, 4), QLocale::ShortFormat));
    EXPECT_EQ(FormatDateTime(us.ShortTimeFormat, t, us), QStringLiteral("1:05 PM"));
    EXPECT_EQ(us.DateSeparator, u'/');
    EXPECT_EQ(us.TimeSeparator, u':');
    EXPECT_EQ(StrToDate(QStringLiteral("3/4/2021"), us), at(2021, 3, 4));

    const TFormatSettings de = FormatSettingsOfLocale(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(DateToStr(t, de), QStringLiteral("04.03.21"));
    EXPECT_EQ(TimeToStr(t, de), QStringLiteral("13:05:07"));
    EXPECT_EQ(de.DateSeparator, u'.');
    EXPECT_EQ(de.DecimalSeparator, u',');
    EXPECT_EQ(de.LongMonthNames[2], QStringLiteral("März"));
    // Four year digits are read although this locale's short format prints only two.
    EXPECT_EQ(StrToDateTime(QStringLiteral("04.03.2021 13:05"), de), at(2021, 3, 4, 13, 5));
}

TEST(FormatTimeOfDay, FormatsTheTimePatternsOfTheSettings) {
    EXPECT_EQ(FormatTimeOfDay(QStringLiteral("hh:nn:ss.zzz"), 9, 8, 7, 6), QStringLiteral("09:08:07.006"));
    EXPECT_EQ(FormatTimeOfDay(QStringLiteral("h:mm am/pm"), 21, 8, 0, 0), QStringLiteral("9:08 pm"));
    // An hour outside the day gives an empty text instead of wrapping round to 01:00.
    EXPECT_EQ(FormatTimeOfDay(QStringLiteral("hh:nn"), 25, 0, 0, 0), QString());
}
