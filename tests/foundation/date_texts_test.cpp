/*
 * Checks the helpers that turn dates, durations, numbers and file times into text and back, many
 * of which read the program-wide format settings. Tests that touch those settings hold a
 * SettingsScope, which must be created before the first change so that later tests find the old
 * state again. Expected values come from encoded calendar fields, and file times are built in UTC
 * and shown in a fixed local zone. Several tests also prove that a helper ignores the shared
 * settings or leaves them unchanged, even after a failed read.
 */
#include "foundation/date_texts.h"
#include "test_helpers.h"
#include "foundation/exceptions.h"
#include "foundation/format_settings.h"

#include <cstdlib>
#include <ctime>

namespace date_texts_test {

namespace {

// Gives a test fixed program-wide settings and puts the old ones back.
class SettingsScope {
public:
    // The copy is taken in the initializer list, before the body overwrites the shared object
    // through the reference that FormatSettings() returns.
    SettingsScope() : old_(FormatSettings()) { FormatSettings() = TFormatSettings(); }
    // Runs when a test leaves early through an exception as well, so changed separators cannot
    // leak into the next test.
    ~SettingsScope() { FormatSettings() = old_; }

private:
    TFormatSettings old_;
};

TDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    TDateTime t = 0;
    EXPECT_TRUE(TryEncodeDateTime(y, mo, d, h, mi, s, ms, t));
    return t;
}

// File times count steps of 100 nanoseconds from 1601-01-01 UTC. The added constant is the
// milliseconds from there to 1970 (134,774 days), and the factor 10,000 turns milliseconds into
// those steps.
TFileTime utcFileTime(int y, int mo, int d, int h, int mi, int s) {
    const QDateTime utc(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
    return (utc.toMSecsSinceEpoch() + 11'644'473'600'000LL) * 10'000;
}

constexpr double kMs = 1.0 / 86'400'000.0;
constexpr double kSecond = 1.0 / 86'400.0;


// Returns the message of the conversion error that f raises. If f raises nothing, the marker text
// comes back and fails the comparison with a readable difference; other exception types pass
// through to the test framework.
template <typename F>
QString conversionMessage(F f) {
    try {
        f();
    } catch (const EConvertError& e) {
        return e.Message();
    }
    return QStringLiteral("<no error>");
}

}  // namespace

// ---- Weekdays and calendar pieces

TEST(DateTexts, WeekdayNamesAndNumbersCountFromMonday) {
    // Day 0, 1899-12-30, was a Saturday, which is number 6 when Monday is 1.
    EXPECT_EQ(DayOfWeekName(0), QStringLiteral("Saturday"));
    EXPECT_EQ(DayOfWeekNumber(0), QStringLiteral("6"));
    // The time of day must not push the date on to Tuesday.
    EXPECT_EQ(DayOfWeekName(at(2025, 3, 10, 23, 59)), QStringLiteral("Monday"));
    EXPECT_EQ(DayOfWeekNumber(at(2025, 3, 10)), QStringLiteral("1"));
    EXPECT_EQ(DayOfWeekNumber(at(2025, 3, 16)), QStringLiteral("7"));
    EXPECT_EQ(DayOfWeekName(-1), QStringLiteral("Friday"));
    // This far before the origin the helper gives an empty name instead of the real weekday.
    EXPECT_EQ(DayOfWeekName(-6), QString());
}

TEST(DateTexts, ABWeekDayNameAlternatesWithTheWeeksSinceTheOrigin) {
    const TDateTime monday = at(2025, 3, 10);
    const QString first = ABWeekDayName(monday);
    const QString next = ABWeekDayName(monday + 7);
    EXPECT_TRUE(first.endsWith(QStringLiteral(" Monday")));
    // The first two characters are the week letter and a blank, so the weekday name does not take
    // part in the comparison.
    EXPECT_NE(first.left(2), next.left(2));
    EXPECT_EQ(ABWeekDayName(monday + 6).left(2), first.left(2));
    // The letter changes on Monday: the weekend of days 0 and 1 still belongs to a B week, and day
    // 2 opens an A week.
    EXPECT_EQ(ABWeekDayName(0), QStringLiteral("B Saturday"));
    EXPECT_EQ(ABWeekDayName(2), QStringLiteral("A Monday"));
}

TEST(DateTexts, WeekdayOccurrenceCountsMondaysInTheMondaysMonth) {
    // The expected number follows from the day of the month of the week's Monday, as (day - 1) / 7
    // + 1: the 8th gives 2 and the 30th gives 5. A week that runs into a new month therefore keeps
    // the count of the old one.
    const std::pair<TDateTime, const char*> cases[] = {
        {at(2021, 3, 1), "1"},   // Monday 1 March
        {at(2021, 3, 11), "2"},  // Thursday: Monday 8 March
        {at(2021, 3, 29), "5"},
        {at(2021, 9, 1), "5"},   // Wednesday: its Monday is 30 August
        {at(2021, 9, 5), "5"},   // Sunday of the same week
        {at(2021, 9, 6), "1"},
    };
    for (const auto& [t, expected] : cases) EXPECT_EQ(WeekdayOccurrenceInMonth(t), QString::fromLatin1(expected)) << t;
}

TEST(DateTexts, CalendarPiecesArePaddedAsTheirNamesSay) {
    const SettingsScope settings;
    // Replaces the name in the settings to prove that MonthNameEnglish does not read it.
    FormatSettings().LongMonthNames[2] = QStringLiteral("März");
    const TDateTime t = at(2021, 3, 4, 9, 5, 7);
    // Weeks follow ISO 8601: Sunday 3 January 2021 still belongs to week 53 of the year before,
    // and week 01 starts the next day.
    EXPECT_EQ(WeekOfYearStr(at(2021, 1, 3)), QStringLiteral("53"));
    EXPECT_EQ(WeekOfYearStr(at(2021, 1, 4)), QStringLiteral("01"));
    EXPECT_EQ(DayOfMonth2(t), QStringLiteral("04"));
    // Unlike the day of the month, the hour is not padded.
    EXPECT_EQ(HourStr(t), QStringLiteral("9"));
    EXPECT_EQ(YearStr(t), QStringLiteral("2021"));
    EXPECT_EQ(MonthStr(true, t), QStringLiteral("03"));
    EXPECT_EQ(MonthStr(false, t), QStringLiteral("3"));
    EXPECT_EQ(MonthNameEnglish(t), QStringLiteral("March"));
    EXPECT_EQ(MonthNameEnglish(at(2021, 12, 31)), QStringLiteral("December"));
}

// ---- Rotation slots

TEST(DateTexts, RotationNameForDateNamesWeekdaysWeeksQuartersAndMonths) {
    // Days other than Monday go by their weekday name. The second and later Mondays of a month are
    // weeks. The first Monday is a quarter in January, April, July or October, and otherwise names
    // its month's place within the quarter, so May is Month 2 and June is Month 3.
    const std::pair<TDateTime, const char*> cases[] = {
        {at(2025, 3, 10), "Week 2"},     // Monday 10 March
        {at(2025, 3, 31), "Week 5"},
        {at(2023, 4, 3), "Quarter 2"},   // Monday 3 April
        {at(2024, 1, 1), "Quarter 1"},
        {at(2022, 5, 2), "Month 2"},     // Monday 2 May
        {at(2020, 6, 1), "Month 3"},
        {at(2021, 3, 3), "Wednesday"},
        {-6, ""},
    };
    for (const auto& [t, expected] : cases) EXPECT_EQ(RotationNameForDate(t), QString::fromLatin1(expected)) << expected;
}

TEST(DateTexts, RotationLetterForDatePicksTheSlotsLetter) {
    struct Case {
        const char* letters;
        TDateTime t;
        const char* expected;
    };
    // Weekdays count from the first letter and wrap round: Thursday is the fourth slot, so seven
    // letters give D and two give B. Weeks start at Week 2, which takes A; Week 5 with two letters
    // is (5 - 2) % 2 = 1, hence B. Months take B and C from a long list, but with two letters
    // Month 2 takes A and Month 3 takes B. A date without a slot name falls back to the first
    // letter, and an empty list gives an empty text.
    const Case cases[] = {
        {"ABCDEFG", at(2021, 3, 4), "D"},  // Thursday
        {"AB", at(2021, 3, 4), "B"},
        {"ABCDEFG", at(2021, 3, 7), "G"},  // Sunday
        {"ABCDEFG", at(2025, 3, 10), "A"}, // Monday, second week
        {"ABCDEFG", at(2025, 3, 17), "B"},
        {"AB", at(2025, 3, 31), "B"},
        {"ABCDEFG", at(2023, 4, 3), "B"},  // first Monday of the second quarter
        {"ABCDEFG", at(2022, 5, 2), "B"},  // first Monday, second month of a quarter
        {"ABCDEFG", at(2020, 6, 1), "C"},  // third month
        {"AB", at(2022, 5, 2), "A"},
        {"AB", at(2020, 6, 1), "B"},
        {"X", at(2020, 6, 1), "X"},        // one letter serves every slot
        {"ABC", -6, "A"},
        {"", at(2021, 3, 4), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RotationLetterForDate(QString::fromLatin1(c.letters), c.t), QString::fromLatin1(c.expected))
            << c.letters << " " << c.t;
}

// ---- Time texts

TEST(DateTexts, IsoTextsIgnoreTheProgramWideSeparators) {
    const SettingsScope settings;
    FormatSettings().TimeSeparator = u'.';
    FormatSettings().DateSeparator = u'/';
    EXPECT_EQ(DateToISOStr(at(2021, 3, 4, 5, 6, 7)), QStringLiteral("2021-03-04"));
    EXPECT_EQ(TimeToISOStr(at(2021, 3, 4, 5, 6, 7)), QStringLiteral("05:06:07"));
    // The contrast to the two ISO helpers: this one does follow the shared time separator, while
    // the mark before the milliseconds is a full stop.
    EXPECT_EQ(TimeToStrMs(at(2021, 3, 4, 5, 6, 7, 45)), QStringLiteral("05.06.07.045"));
}

TEST(DateTexts, TimeToStrNoSecondsDropsTheSecondsOfTheFormats) {
    const SettingsScope settings;
    struct Case {
        const char* shortFormat;
        const char* longFormat;
        bool withSeconds;
        TDateTime t;
        const char* expected;
    };
    // Without seconds the short format is used with its ss part removed; in "ss hh" the blank
    // behind it stays, hence " 10". With seconds the long format is used, and zero seconds are
    // dropped only if "00" is found where ss stands in the format. For "h:nn:ss" that is index 5,
    // where 10:15:00 has ":0", so the text stays whole. Seconds at the very front are kept too.
    const Case cases[] = {
        {"hh:nn:ss", "", false, at(2021, 3, 4, 10, 15, 7), "10:15"},
        {"hh:nn", "", false, at(2021, 3, 4, 10, 15, 7), "10:15"},
        {"ss hh", "", false, at(2021, 3, 4, 10, 15, 7), " 10"},
        {"", "hh:nn:ss", true, at(2021, 3, 4, 10, 15, 0), "10:15"},
        {"", "hh:nn:ss", true, at(2021, 3, 4, 10, 15, 7), "10:15:07"},
        {"", "h:nn:ss", true, at(2021, 3, 4, 9, 15, 0), "9:15"},
        // The check is made at the format's position: a wider text no longer lines up.
        {"", "h:nn:ss", true, at(2021, 3, 4, 10, 15, 0), "10:15:00"},
        {"", "ss:hh", true, at(2021, 3, 4, 10, 15, 0), "00:10"},
    };
    for (const Case& c : cases) {
        // Each row sets both formats, so nothing is carried over from the row before, and the
        // empty one shows which format is not needed.
        FormatSettings().ShortTimeFormat = QString::fromLatin1(c.shortFormat);
        FormatSettings().LongTimeFormat = QString::fromLatin1(c.longFormat);
        EXPECT_EQ(TimeToStrNoSeconds(c.withSeconds, c.t), QString::fromLatin1(c.expected)) << c.shortFormat << c.longFormat;
    }
}

TEST(DateTexts, DurationsShowDaysInFrontAndRoundSecondsUp) {
    const SettingsScope settings;
    EXPECT_EQ(DurationToStr(1.5), QStringLiteral("1 day(s) plus 12:00:00"));
    EXPECT_EQ(DurationToStr(0.5 / 24), QStringLiteral("00:30:00"));
    // 0.999 days are 86,313.6 seconds, and the fraction is cut, not rounded to 34.
    EXPECT_EQ(DurationToStr(0.999), QStringLiteral("23:58:33"));
    // Below a minute seconds go up to the next multiple of 5, from a minute on to the next
    // multiple of 10: 42 gives 45, 61 gives 70. Exact multiples stay, and a carry may fill up the
    // hour, as 3599 does.
    const std::pair<double, const char*> rounded[] = {
        {0, "00:00:00"},         {42 * kSecond, "00:00:45"}, {45 * kSecond, "00:00:45"},
        {60 * kSecond, "00:01:00"}, {61 * kSecond, "00:01:10"}, {70 * kSecond, "00:01:10"},
        {3599 * kSecond, "01:00:00"}, {1 + 3 * kSecond, "1 day(s) plus 00:00:05"},
    };
    for (const auto& [d, expected] : rounded) EXPECT_EQ(DurationToStrRounded(d), QString::fromLatin1(expected)) << d;
}

TEST(DateTexts, RoundToMinuteRoundsHalfMinutesUpAndAdvancesThePastMidnight) {
    struct Case {
        TDateTime t;
        TDateTime expected;
    };
    // Before the origin the time fraction grows away from zero. 23:59:45 on 29 December 1899 is
    // about -1.9998, yet the following midnight is 0; rounding the bare number would give -2, a
    // day too early. For the same reason 06:01 on that day is -1.25 minus one minute.
    const Case cases[] = {
        {at(2021, 3, 4, 10, 15, 30), at(2021, 3, 4, 10, 16)},
        {at(2021, 3, 4, 10, 15, 29, 999), at(2021, 3, 4, 10, 15)},
        {at(2021, 3, 4, 23, 59, 29), at(2021, 3, 4, 23, 59)},
        // From 23:59:30 on the minute is midnight of the next day, not of the same day.
        {at(2021, 3, 4, 23, 59, 40), at(2021, 3, 5)},
        {at(2021, 12, 31, 23, 59, 30), at(2022, 1, 1)},
        {at(1899, 12, 29, 23, 59, 45), 0},
        {at(1899, 12, 29, 6, 0, 40), -1.25 - 1.0 / 1440},
    };
    for (const Case& c : cases) EXPECT_NEAR(RoundToMinute(c.t), c.expected, kMs / 10) << c.t;
}

// ---- Numbers

TEST(DateTexts, StrToFloatAnyTakesEitherMarkAsTheDecimalPoint) {
    // Both marks are tried as the shared decimal separator, to prove that the result does not
    // depend on it.
    for (QChar decimal : {QChar(u'.'), QChar(u',')}) {
        const SettingsScope settings;
        FormatSettings().DecimalSeparator = decimal;
        // When both marks occur, the last one is the decimal point and the other only groups
        // digits, so 1.234,56 and 1,234.56 read the same.
        const std::pair<const char*, double> cases[] = {
            {"1.234,56", 1234.56}, {"1,234.56", 1234.56}, {"12,5", 12.5},
            {"12.5", 12.5},        {"1.234.567,8", 1234567.8}, {"-3", -3},
        };
        for (const auto& [text, expected] : cases) {
            EXPECT_DOUBLE_EQ(StrToFloatAny(QString::fromLatin1(text)), expected) << text;
            EXPECT_DOUBLE_EQ(StrToFloatAnyA(QByteArray(text)), expected) << text;
        }
        EXPECT_THROW(StrToFloatAny(QStringLiteral("abc")), EConvertError);
        // A comma that occurs twice with no full stop is refused, not taken as grouping.
        EXPECT_THROW(StrToFloatAnyA(QByteArray("1,2,3")), EConvertError);
        EXPECT_THROW(StrToFloatAnyA(QByteArray("")), EConvertError);
    }
}

// ---- Readers

TEST(DateTexts, ReadersWithFormatsUseThemAndLeaveTheProgramWideSettingsAlone) {
    const SettingsScope settings;
    // A copy, not a reference: it has to keep the state from before the calls for the comparison
    // at the end.
    const TFormatSettings before = FormatSettings();
    EXPECT_EQ(StrToDateFmt(QStringLiteral("04.03.2021"), QStringLiteral("dd.mm.yyyy"), u'.'), at(2021, 3, 4));
    // An empty format and a null separator mean that the program-wide values apply, here the ISO
    // defaults set by the scope.
    EXPECT_EQ(StrToDateFmt(QStringLiteral("2021-03-04"), QString(), QChar()), at(2021, 3, 4));
    // The time separator is passed before the date separator, although the date format comes
    // before the time format.
    EXPECT_NEAR(StrToDateTimeFmt(QStringLiteral("03/04/2021 10.15.30"), QStringLiteral("mm/dd/yyyy"),
                                 QStringLiteral("hh.nn.ss"), u'.', u'/'),
                at(2021, 3, 4, 10, 15, 30), kMs / 10);
    EXPECT_NEAR(StrToDateTimeTimeFmt(QStringLiteral("2021-03-04 10.15"), QStringLiteral("hh.nn"), u'.'),
                at(2021, 3, 4, 10, 15), kMs / 10);
    EXPECT_EQ(StrToDateTimeTimeFmt(QStringLiteral("2021-03-04"), QString(), QChar()), at(2021, 3, 4));
    // Each reader now fails once, because settings that are swapped for a call must also come back
    // when it throws. The errors themselves are of no interest here.
    for (int i = 0; i < 3; ++i) {
        try {
            if (i == 0) StrToDateFmt(QStringLiteral("x"), QStringLiteral("dd.mm.yyyy"), u'.');
            if (i == 1) StrToDateTimeFmt(QStringLiteral("x"), QStringLiteral("dd.mm.yyyy"), QStringLiteral("hh.nn"), u'.', u'.');
            if (i == 2) StrToDateTimeTimeFmt(QStringLiteral("x"), QStringLiteral("hh.nn"), u'.');
        } catch (const EConvertError&) {
        }
    }
    const TFormatSettings& after = FormatSettings();
    EXPECT_EQ(after.ShortDateFormat, before.ShortDateFormat);
    EXPECT_EQ(after.LongTimeFormat, before.LongTimeFormat);
    EXPECT_EQ(after.ShortTimeFormat, before.ShortTimeFormat);
    EXPECT_EQ(after.DateSeparator, before.DateSeparator);
    EXPECT_EQ(after.TimeSeparator, before.TimeSeparator);
}

TEST(DateTexts, ReaderFailuresNameTheFormats) {
    const SettingsScope settings;
    // The message ends with the formats that were passed in, so a user sees what the text was
    // measured against.
    EXPECT_EQ(conversionMessage([] { StrToDateFmt(QStringLiteral("x"), QStringLiteral("dd.mm.yyyy"), u'.'); }),
              QStringLiteral("'x' is not a valid date / Format=dd.mm.yyyy"));
    EXPECT_EQ(conversionMessage([] {
                  // The date part is valid; hour 25 alone makes the whole text fail, and the
                  // message quotes all of it.
                  StrToDateTimeFmt(QStringLiteral("4.3.2021 25.00"), QStringLiteral("dd.mm.yyyy"), QStringLiteral("hh.nn"),
                                   u'.', u'.');
              }),
              QStringLiteral("'4.3.2021 25.00' is not a valid date and time / Format=dd.mm.yyyy hh.nn"));
    EXPECT_EQ(conversionMessage([] { StrToDateTimeTimeFmt(QStringLiteral("x"), QStringLiteral("hh.nn"), u'.'); }),
              QStringLiteral("'x' is not a valid date and time / Format=hh.nn"));
}

TEST(DateTexts, TolerantReadersReadMonthNameFormatsAsNumbers) {
    const SettingsScope settings;
    // A format with a month name would call for text such as Mar; these helpers write and read the
    // month as two digits instead.
    FormatSettings().ShortDateFormat = QStringLiteral("dd-MMM-yyyy");
    EXPECT_EQ(DateToStrNumMonth(at(2021, 3, 4)), QStringLiteral("04-03-2021"));
    EXPECT_EQ(StrToDateNumMonthA("04-03-2021"), at(2021, 3, 4));
    EXPECT_NEAR(StrToDateTimeSafeA("04-03-2021 10:15:30"), at(2021, 3, 4, 10, 15, 30), kMs / 10);
    EXPECT_NEAR(StrToTimeSafeA("10:15"), at(1899, 12, 30, 10, 15), kMs / 10);
    // The numeric month must not find its way into the shared format.
    EXPECT_EQ(FormatSettings().ShortDateFormat, QStringLiteral("dd-MMM-yyyy"));
    EXPECT_EQ(conversionMessage([] { StrToTimeSafeA("noon"); }), QStringLiteral("'noon' is not a valid time"));
    // The text has the right shape, but February has no 31st.
    EXPECT_EQ(conversionMessage([] { StrToDateTimeSafeA("31-02-2021"); }),
              QStringLiteral("'31-02-2021' is not a valid date and time"));
    EXPECT_EQ(conversionMessage([] { StrToDateNumMonthA("2021"); }), QStringLiteral("'2021' is not a valid date"));
}

// ---- File times

TEST(DateTexts, FileTimeToStrShowsUnknownDateAloneOrDateWithTime) {
    const SettingsScope settings;
    // Pins the local zone, so the expected texts do not depend on the machine: one hour ahead of
    // UTC in March, two in July.
    const TimeZoneScope tz(kBerlin);
    FormatSettings().ShortDateFormat = QStringLiteral("dd/mm/yyyy");
    FormatSettings().DateSeparator = u'.';
    FormatSettings().TimeSeparator = u'.';
    struct Case {
        TFileTime f;
        bool withTime, iso;
        const char* expected;
    };
    const TFileTime morning = utcFileTime(2021, 3, 4, 10, 15, 40);
    // Without the time flag seconds are cut and a time near midnight is dropped. 23:00:10 UTC is
    // 00:00:10 local, so the date stands alone; 00:00:20 UTC is 01:00:20 local but counts as
    // midnight as stored. 23:00:40 UTC is past the 30 seconds and shows 00:00. With the flag the
    // time is shown even then. Zero and the date in 1900 both read as unknown.
    const Case cases[] = {
        {0, false, true, "unknown"},
        {utcFileTime(1900, 4, 1, 12, 0, 0), true, true, "unknown"},
        {morning, true, true, "2021-03-04 11:15:40"},
        {morning, false, true, "2021-03-04 11:15"},
        {morning, true, false, "04.03.2021 11.15.40"},
        {morning, false, false, "04.03.2021 11.15"},
        // Within 30 seconds after midnight in local time or as stored: the date alone.
        {utcFileTime(2021, 3, 4, 23, 0, 10), false, true, "2021-03-05"},
        {utcFileTime(2021, 3, 4, 0, 0, 20), false, true, "2021-03-04"},
        {utcFileTime(2021, 3, 4, 0, 0, 20), false, false, "04.03.2021"},
        {utcFileTime(2021, 3, 4, 0, 0, 20), true, true, "2021-03-04 01:00:20"},
        {utcFileTime(2021, 3, 4, 23, 0, 40), false, true, "2021-03-05 00:00"},
        {utcFileTime(2021, 7, 4, 22, 0, 0), false, true, "2021-07-05"},
    };
    for (const Case& c : cases) EXPECT_EQ(FileTimeToStr(c.f, c.withTime, c.iso), QString::fromLatin1(c.expected)) << c.expected;

    // Seconds in the short time format must not appear either when the time flag is off.
    FormatSettings().ShortTimeFormat = QStringLiteral("h.nn.ss");
    EXPECT_EQ(FileTimeToStr(morning, false, false), QStringLiteral("04.03.2021 11.15"));
    FormatSettings().ShortTimeFormat = QStringLiteral("h:nn");
    // The hour follows the format and stays unpadded, and the colon is replaced by the shared
    // separator: 08:05 UTC becomes 9.05.
    EXPECT_EQ(FileTimeToStr(utcFileTime(2021, 3, 4, 8, 5, 0), false, false), QStringLiteral("04.03.2021 9.05"));
}

}  // namespace date_texts_test
