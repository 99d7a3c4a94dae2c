/*
 * Checks the conversions between calendar fields, TDateTime day counts, file times and QDateTime
 * values. Expected file times come from Qt's UTC arithmetic and expected day counts from the
 * encoder, so the first test, which pins encoded values to plain numbers, supports the later ones.
 * Tests that depend on local time hold a TimeZoneScope while they convert. Day counts are compared
 * with a tolerance below one millisecond, file times exactly.
 */
#include "foundation/date_time.h"
#include "test_helpers.h"

#include <cstdlib>
#include <ctime>

namespace date_time_test {

namespace {

constexpr int64_t kTicksPerSecond = 10'000'000;

// The added milliseconds span 1601-01-01 to the Unix epoch, so 1601 gives 0 and 1970-01-01 gives
// 116444736000000000 ticks of 100 nanoseconds.
TFileTime utcFileTime(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    const QDateTime utc(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
    return (utc.toMSecsSinceEpoch() + 11'644'473'600'000LL) * 10'000;
}

// EXPECT is used because a gtest ASSERT cannot stand in a function that returns a value.
TDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    TDateTime t = 0;
    EXPECT_TRUE(TryEncodeDateTime(y, mo, d, h, mi, s, ms, t));
    return t;
}

constexpr double kMs = 1.0 / 86'400'000.0;

}  // namespace

TEST(DateTimeValues, EncodeAndDecodeRoundTripOnBothSidesOfTheOrigin) {
    struct Case {
        int y, mo, d, h, mi, s, ms;
        double value;
    };
    // Before the origin the day is negative but the clock time still counts away from zero: 29
    // December 06:00 is day -1 with a quarter day, written -1.25, not -0.75.
    const Case cases[] = {
        {1899, 12, 30, 0, 0, 0, 0, 0.0},
        {1899, 12, 29, 6, 0, 0, 0, -1.25},
        {1900, 1, 1, 12, 0, 0, 0, 2.5},
        {2021, 3, 4, 5, 6, 7, 0, 44259.0 + (5 * 3600 + 6 * 60 + 7) / 86400.0},
        {1601, 1, 1, 0, 0, 0, 0, -109205.0},
    };
    for (const Case& c : cases) {
        TDateTime t = 99;
        ASSERT_TRUE(TryEncodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms, t));
        EXPECT_NEAR(t, c.value, 1e-9) << c.y;
        QDate date;
        QTime time;
        ASSERT_TRUE(DecodeDateTime(t, date, time));
        EXPECT_EQ(date, QDate(c.y, c.mo, c.d));
        EXPECT_EQ(time, QTime(c.h, c.mi, c.s, c.ms));
    }
}

TEST(DateTimeValues, DecodeRoundsToTheMillisecondAndCarriesIntoTheNextDay) {
    QDate date;
    QTime time;
    // A quarter of a millisecond before midnight rounds up, so the date must move to 5 March too;
    // cutting off would give 4 March 23:59:59.999.
    ASSERT_TRUE(DecodeDateTime(44259.0 + 1 - kMs / 4, date, time));
    EXPECT_EQ(date, QDate(2021, 3, 5));
    EXPECT_EQ(time, QTime(0, 0));
    int h, n, s, ms;
    DecodeTime(44259.0 + 0.5 + 1.6 * kMs, h, n, s, ms);
    EXPECT_EQ(QTime(h, n, s, ms), QTime(12, 0, 0, 2));
}

TEST(DateTimeValues, DecodeRefusesValuesOutsideTheCalendar) {
    QDate date(2000, 1, 1);
    QTime time(1, 2);
    for (double bad : {1e7, -1e7, std::nan(""), HUGE_VAL}) {
        EXPECT_FALSE(DecodeDateTime(bad, date, time)) << bad;
        int y = 9, m = 9, d = 9;
        // DecodeDate has no result to report a refusal, so it zeroes the fields, while
        // DecodeDateTime returns false and keeps its outputs.
        DecodeDate(bad, y, m, d);
        EXPECT_EQ(y + m + d, 0);
    }
    EXPECT_EQ(date, QDate(2000, 1, 1));
    TDateTime t = 7;
    EXPECT_FALSE(TryEncodeDateTime(2021, 2, 29, 0, 0, 0, 0, t));
    EXPECT_FALSE(TryEncodeDateTime(2021, 2, 28, 24, 0, 0, 0, t));
    EXPECT_EQ(t, 7);
}

TEST(FileTimeConversions, SafeConversionKeepsTheClockAndTruncatesToTheMillisecond) {
    // 7'999 ticks are 0.7999 ms: rounding would read 457 ms, truncation keeps 456.
    const TFileTime ft = utcFileTime(2021, 3, 4, 10, 0, 0, 456) + 7'999;
    EXPECT_NEAR(FileTimeToDateTimeSafe(ft), at(2021, 3, 4, 10, 0, 0, 456), kMs / 10);
    EXPECT_NEAR(FileTimeToDateTimeSafe(0), at(1601, 1, 1), 1e-9);
    EXPECT_NEAR(FileTimeToDateTimeSafe(utcFileTime(1899, 12, 29, 6, 0, 0)), -1.25, 1e-9);
    EXPECT_EQ(FileTimeToDateTimeSafe(-1), 0);
    EXPECT_EQ(FileTimeToDateTimeSafe(utcFileTime(9999, 12, 31, 23, 59, 59) + kTicksPerSecond), 0);
}

TEST(FileTimeConversions, LocalTimeFollowsTheZoneRulesOfTheInstantConverted) {
    const TimeZoneScope tz(kBerlin);
    struct Case {
        TFileTime utc;
        TDateTime local;
    };
    // Berlin is one hour ahead in January and two in July; the New Year row also moves the date
    // into the next year.
    const Case cases[] = {
        {utcFileTime(2021, 1, 15, 10, 0, 0), at(2021, 1, 15, 11, 0, 0)},
        {utcFileTime(2021, 7, 15, 10, 0, 0, 250), at(2021, 7, 15, 12, 0, 0, 250)},
        {utcFileTime(2021, 12, 31, 23, 30, 0), at(2022, 1, 1, 0, 30, 0)},
        {utcFileTime(1950, 1, 10, 0, 0, 0), at(1950, 1, 10, 1, 0, 0)},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(FileTimeToLocalDateTime(c.utc), c.local, kMs / 10);
        EXPECT_EQ(DateTimeToFileTimeUTC(c.local), c.utc);
    }
}

// The quick clock of a run reads what the conversion of the current time reads, in every zone.
TEST(DateTimeValues, LocalNowIsTheCurrentTimeConverted) {
    for (const char* zone : {"UTC0", kBerlin, "IST-5:30", "NZST-12NZDT,M9.5.0,M4.1.0/3"}) {
        const TimeZoneScope tz(zone);
        const TDateTime before = QDateTimeToDateTime(QDateTime::currentDateTime());
        const TDateTime now = LocalNow();
        const TDateTime after = QDateTimeToDateTime(QDateTime::currentDateTime());
        // The two readings bracket LocalNow; one millisecond of slack on each side absorbs
        // rounding.
        EXPECT_GE(now, before - kMs) << zone;
        EXPECT_LE(now, after + kMs) << zone;
    }
}

TEST(FileTimeConversions, SkippedLocalHourIsReadWithTheOffsetBeforeTheChange) {
    const TimeZoneScope tz(kBerlin);
    // On this day Berlin clocks jump from 02:00 to 03:00, so 02:30 never occurs; with the earlier
    // one-hour offset it is 01:30 UTC.
    EXPECT_EQ(DateTimeToFileTimeUTC(at(2021, 3, 28, 2, 30, 0)), utcFileTime(2021, 3, 28, 1, 30, 0));
}

TEST(FileTimeConversions, FailuresGiveZero) {
    const TimeZoneScope tz("UTC0");
    EXPECT_EQ(DateTimeToFileTimeUTC(at(1600, 12, 31, 12, 0, 0)), 0);
    EXPECT_EQ(DateTimeToFileTimeUTC(1e9), 0);
    EXPECT_EQ(FileTimeToLocalDateTime(-5), 0);
    TFileTime out = 3;
    EXPECT_FALSE(FileTimeToLocalFileTime(-1, out));
    EXPECT_FALSE(LocalFileTimeToFileTime(-1, out));
    EXPECT_EQ(out, 3);
}

TEST(FileTimeConversions, LocalFileTimeIsShiftedByTheOffsetOfThatInstant) {
    const TimeZoneScope tz(kBerlin);
    // The extra 1234 ticks are less than a millisecond and must survive both directions, which a
    // detour through milliseconds would lose.
    const TFileTime summer = utcFileTime(2020, 8, 1, 0, 0, 0) + 1234;
    TFileTime local = 0, back = 0;
    ASSERT_TRUE(FileTimeToLocalFileTime(summer, local));
    EXPECT_EQ(local - summer, 2 * 3600 * kTicksPerSecond);
    ASSERT_TRUE(LocalFileTimeToFileTime(local, back));
    EXPECT_EQ(back, summer);
}

TEST(DateTimeValues, QDateTimeConversionsStayInLocalTime) {
    const TimeZoneScope tz(kBerlin);
    const QDateTime dt(QDate(2021, 7, 1), QTime(8, 9, 10, 11));
    EXPECT_NEAR(QDateTimeToDateTime(dt), at(2021, 7, 1, 8, 9, 10, 11), kMs / 10);
    EXPECT_EQ(DateTimeToQDateTime(at(2021, 7, 1, 8, 9, 10, 11)), dt);
    EXPECT_FALSE(DateTimeToQDateTime(1e9).isValid());
}

}  // namespace date_time_test
