/*
 * Checks how internet date text becomes a UTC day number, along with the token, name and zone
 * helpers and the local clock offset. Date parsing hands the unread zone text back through its
 * argument, and that remainder is tested apart from the full conversion. Expected dates come from
 * Qt's calendar, independent of the functions being tested. Tests that depend on the local zone
 * change the process-wide TZ variable, so they run in a fixture that puts it back.
 */
#include "foundation/internet_dates.h"

#include <QDate>
#include <QDateTime>
#include <QTimeZone>
#include <cstdlib>
#include <ctime>

namespace {

// Counts days from 30 December 1899 with the time as a fraction of a day: 7 September 2001 at
// 12:00 is 37141.5.
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return double(QDate(1899, 12, 30).daysTo(QDate(y, mo, d))) + (h * 3600 + mi * 60 + s) / 86400.0;
}

constexpr double kSecond = 1.0 / 86400.0;

TEST(InternetDates, InternetStrToGMT_ReadsTheFormsServersSend) {
    struct Case {
        const char* text;
        // 0 is the result for unreadable text, such as 31 Feb or hour 25. A known zone offset is
        // subtracted, so 10:00 +0200 gives 08:00 and 10:00 EST gives 15:00; an unknown name such
        // as XYZ counts as UTC.
        TDateTime expected;
    };
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", At(1994, 11, 6, 8, 49, 37)},
        {"Sunday, 06-Nov-94 08:49:37 GMT", At(1994, 11, 6, 8, 49, 37)},
        {"Sun Nov  6 08:49:37 1994", At(1994, 11, 6, 8, 49, 37)},
        {"sun, 06 nov 1994 08:49:37 gmt", At(1994, 11, 6, 8, 49, 37)},
        {"  Sun, 06 Nov 1994 08:49:37 GMT \r\n", At(1994, 11, 6, 8, 49, 37)},
        {"Fri,7 Sep 2001 10:00:00 +0200", At(2001, 9, 7, 8, 0, 0)},
        {"Fri, Sep 7 2001 10:00:00 EST", At(2001, 9, 7, 15, 0, 0)},
        {"7 Sep 2001 10:00:00 -0130", At(2001, 9, 7, 11, 30, 0)},
        {"7 Sep 2001 10:00:00 BST", At(2001, 9, 7, 9, 0, 0)},
        {"7 Sep 2001 10:00:00 PDT", At(2001, 9, 7, 17, 0, 0)},
        {"7 Sep 2001 10:00:00 XYZ", At(2001, 9, 7, 10, 0, 0)},
        {"7 Sep 2001 10:00:00 UT", At(2001, 9, 7, 10, 0, 0)},
        {"7 Sep 2001 10:00:00 +01:00", At(2001, 9, 7, 10, 0, 0)},
        {"7 Sep 2001 10:00 PM", At(2001, 9, 7, 22, 0, 0)},
        {"7 Sep 2001 10:00 PM EST", At(2001, 9, 7, 22, 0, 0)},
        {"7 Sep 2001 12:30 AM", At(2001, 9, 7, 0, 30, 0)},
        {"7 Sep 2001 12:30 PM", At(2001, 9, 7, 12, 30, 0)},
        {"7 Sep 2001 3:05 PM", At(2001, 9, 7, 15, 5, 0)},
        {"7 Sep 05", At(2005, 9, 7)},
        {"7 Sep 85", At(1985, 9, 7)},
        {"7 Sep 2001", At(2001, 9, 7)},
        {"31 Feb 2001", 0},
        {"7 Sep 2001 25:00:00", 0},
        {"7 Xyz 2001", 0},
        {"garbage", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_NEAR(InternetStrToGMT(c.text), c.expected, kSecond / 10) << c.text;
}

TEST(InternetDates, ParseInternetDate_LeavesTheZoneBehind) {
    struct Case {
        const char* text;
        const char* rest;
    };
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", "GMT"},
        {"Fri,7 Sep 2001 10:00:00 +0200", "+0200"},
        {"Sun Nov  6 08:49:37 1994", ""},
        {"7 Sep 2001 10:00 PM EST", ""},
    };
    for (const Case& c : cases) {
        QByteArray text = c.text;
        EXPECT_NE(ParseInternetDate(text), 0) << c.text;
        EXPECT_EQ(text, QByteArray(c.rest)) << c.text;
    }
}

TEST(InternetDates, ZoneOffsetToTime_ReadsSignedHoursAndMinutes) {
    struct Case {
        const char* zone;
        TDateTime expected;
    };
    // Out-of-range or unsigned zones give 0, the same as +0000. Text after the four digits is
    // ignored, and +020 reads as 02 hours and 0 minutes.
    const Case cases[] = {
        {"+0200", 2 / 24.0},   {"-0130", -1.5 / 24.0}, {" +0100 ", 1 / 24.0}, {"+0000", 0},
        {"+01:00", 0},         {"0200", 0},            {"+2400", 0},          {"+0060", 0},
        {"+020", 2 / 24.0},    {"", 0},                {"+2359xyz", (23 * 60 + 59) / 1440.0},
    };
    for (const Case& c : cases) EXPECT_NEAR(ZoneOffsetToTime(c.zone), c.expected, 1e-12) << c.zone;
}

TEST(InternetDates, SplitOffToken_CutsBeforeTheDelimiter) {
    struct Case {
        const char* text;
        const char* delimiter;
        bool remove;
        bool caseSensitive;
        const char* token;
        const char* rest;
    };
    // A missing or empty delimiter makes the whole text the token, and with remove set nothing is
    // left over.
    const Case cases[] = {
        {"a b c", " ", true, true, "a", "b c"},
        {"a b c", " ", false, true, "a", "a b c"},
        {"abc", " ", true, true, "abc", ""},
        {"abc", " ", false, true, "abc", "abc"},
        {"oneXtwo", "x", true, false, "one", "two"},
        {"oneXtwo", "x", true, true, "oneXtwo", ""},
        {"a--b", "--", true, true, "a", "b"},
        {"ab", "", true, true, "ab", ""},
    };
    for (const Case& c : cases) {
        QByteArray text = c.text;
        EXPECT_EQ(SplitOffToken(text, c.delimiter, c.remove, c.caseSensitive), QByteArray(c.token)) << c.text;
        EXPECT_EQ(text, QByteArray(c.rest)) << c.text;
    }
}

TEST(InternetDates, NameNumbersIgnoreCaseAndWantWholeNames) {
    EXPECT_EQ(DayNameNumber("SUN"), 1);
    EXPECT_EQ(DayNameNumber("sat"), 7);
    EXPECT_EQ(DayNameNumber("Sunday"), 0);
    EXPECT_EQ(MonthNameNumber("jan"), 1);
    EXPECT_EQ(MonthNameNumber("Dec"), 12);
    EXPECT_EQ(MonthNameNumber("XYZ"), 0);
    // Positions count from 0 with -1 for no match, while day and month numbers start at 1 and use
    // 0.
    EXPECT_EQ(IndexInTextArray("b", {"a", "B", "b"}, true), 2);
    EXPECT_EQ(IndexInTextArray("b", {"a", "B", "b"}, false), 1);
    EXPECT_EQ(IndexInTextArray("c", {"a", "b"}, false), -1);
    // The literals are split because a following e or E is a hex digit and would be read as part
    // of the \xDF escape.
    EXPECT_TRUE(SameTextLocaleA("Stra\xDF" "e", "STRA\xDF" "E"));
    EXPECT_FALSE(SameTextLocaleA("caf\xE9", "cafe"));
}

// Sets TZ for one test and restores it.
class TimeZoneBias : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TZ");
        // An unset TZ differs from an empty one, so a flag records which state to restore.
        had_ = old != nullptr;
        // Copied because the string from getenv may change once setenv is called.
        if (had_) old_ = old;
    }
    void TearDown() override {
        if (had_) setenv("TZ", old_.constData(), 1); else unsetenv("TZ");
        tzset();
    }
    static void Use(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    bool had_ = false;
    QByteArray old_;
};

TEST_F(TimeZoneBias, IsLocalMinusUtcInWholeMinutes) {
    struct Case {
        const char* tz;
        TDateTime expected;
    };
    // POSIX zone strings count west as positive: EST5 is five hours behind UTC, and NPT-5:45 is
    // 345 minutes ahead.
    const Case cases[] = {
        {"UTC0", 0},
        {"IST-5:30", 5.5 / 24},
        {"EST5", -5 / 24.0},
        {"NPT-5:45", (5 * 60 + 45) / 1440.0},
    };
    for (const Case& c : cases) {
        Use(c.tz);
        EXPECT_NEAR(LocalTimeZoneBias(), c.expected, 1e-12) << c.tz;
    }
}

TEST_F(TimeZoneBias, NowGMT_IsTheUtcClock) {
    for (const char* tz : {"UTC0", "IST-5:30", "EST5"}) {
        Use(tz);
        const QDateTime utc = QDateTime::currentDateTimeUtc();
        const TDateTime expected = At(utc.date().year(), utc.date().month(), utc.date().day()) +
                                   utc.time().msecsSinceStartOfDay() / 86400000.0;
        // A minute covers the gap between the two clock readings, while a zone offset applied
        // wrongly would miss by hours.
        EXPECT_NEAR(NowGMT(), expected, 60 * kSecond) << tz;
    }
}

}  // namespace
