/*
 * Compares file times at three levels of strictness: to the second, without seconds, and with a
 * tolerance plus shifts by whole hours. The tests build times with utc or local and run tables of
 * pairs through the functions under a fixed time zone, because whether a time counts as midnight,
 * and so as a bare date, depends on the zone. One test runs the comparison in a worker thread and
 * reads the log file written there.
 */
#include "filesystem/file_time_compare.h"
#include "test_helpers.h"
#include "foundation/protocol_log.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace file_time_compare_test {

namespace {

// File times count steps of 100 ns, so a millisecond has 10,000 of them and a second ten million.
constexpr int64_t kTicksPerMs = 10'000;
constexpr int64_t kSecond = 10'000'000;
constexpr int64_t kHour = 3600 * kSecond;
constexpr int64_t kDay = 24 * kHour;

// File times start in 1601 and Qt's in 1970, which lie 11,644,473,600 seconds apart. The gap is
// added in milliseconds before scaling: the start of 1970 becomes 116,444,736,000,000,000.
TFileTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    const QDateTime t(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
    return (t.toMSecsSinceEpoch() + 11'644'473'600'000LL) * kTicksPerMs;
}

// Builds the value from the fields without any zone conversion. Invalid fields fail the test and
// give 0.
TDateTime local(int y, int mo, int d, int h, int mi, int s) {
    TDateTime t = 0;
    EXPECT_TRUE(TryEncodeDateTime(y, mo, d, h, mi, s, 0, t));
    return t;
}

// Reduces a result to -1, 0 or 1 for the comparison without seconds, where only the sign is
// checked.
int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

struct CompareCase {
    const char* what;
    TFileTime a, b;
    int expected;  // the sign of the result
};

}  // namespace

TEST(FileTimeCompare, ToTheSecondTimesThatShowTheSameSecondAreEqual) {
    const TimeZoneScope tz(kBerlin);
    // What counts is the second shown, not the distance: 0.400 and 1.200 are 0.8 s apart and
    // differ, 0.100 and 0.900 are just as far apart and are equal. In the last row 5,000,000 ticks
    // are half a second after the start of 1601, which still counts as unknown, like 0.
    const CompareCase cases[] = {
        {"0.8 s apart across a second", utc(2021, 3, 4, 10, 0, 0, 400), utc(2021, 3, 4, 10, 0, 1, 200), -1},
        {"0.8 s apart within a second", utc(2021, 3, 4, 10, 0, 0, 100), utc(2021, 3, 4, 10, 0, 0, 900), 0},
        {"newer first", utc(2021, 3, 4, 10, 0, 1, 200), utc(2021, 3, 4, 10, 0, 0, 400), 1},
        {"100 ns apart", utc(2021, 3, 4, 10, 0, 0) + 1, utc(2021, 3, 4, 10, 0, 0), 0},
        {"equal", utc(2021, 3, 4, 10, 0, 0), utc(2021, 3, 4, 10, 0, 0), 0},
        {"exactly 2 s apart", utc(2021, 3, 4, 10, 0, 0), utc(2021, 3, 4, 10, 0, 2), -1},
        {"1.5 s across a second", utc(2021, 3, 4, 10, 0, 0, 900), utc(2021, 3, 4, 10, 0, 2, 400), -1},
        {"a minute apart", utc(2021, 3, 4, 10, 1, 0), utc(2021, 3, 4, 10, 0, 0), 1},
        {"both unknown", 0, 5'000'000, 0},
    };
    for (const CompareCase& c : cases) {
        EXPECT_EQ(CompareFileTimes(c.a, c.b, true), c.expected) << c.what;
        EXPECT_EQ(FileTimesEqual(c.a, c.b, true), c.expected == 0) << c.what;
        // Only the last write time is filled in, as the comparison of find data has to give the
        // same answer from it alone.
        TWin32FindDataW fa, fb;
        fa.ftLastWriteTime = c.a;
        fb.ftLastWriteTime = c.b;
        EXPECT_EQ(CompareFindDataTimes(fa, fb, true), c.expected) << c.what;
    }
}

TEST(FileTimeCompare, WithoutSecondsTimesCompareByTheirMinuteOrDate) {
    const TimeZoneScope tz("UTC0");
    const TFileTime date = utc(2021, 3, 4, 0, 0, 0);
    // date is midnight and thus has no time of day, so it matches a whole window. For 4 March the
    // rows place the start at 2 March 23:59:57, with 23:59:56 already outside; 5 March 23:59:59 is
    // still inside and 6 March 00:00:31 is not. The rows beginning with "timed" swap the sides and
    // expect the opposite sign.
    const CompareCase cases[] = {
        {"same minute", utc(2021, 3, 4, 10, 15, 10), utc(2021, 3, 4, 10, 15, 50), 0},
        {"next minute", utc(2021, 3, 4, 10, 15, 50), utc(2021, 3, 4, 10, 16, 0), -1},
        {"older day", utc(2021, 3, 5, 10, 15, 0), utc(2021, 3, 4, 10, 15, 0), 1},
        {"window start is inside", date, date - kDay - 3 * kSecond, 0},
        {"before the window start", date, date - kDay - 4 * kSecond, 1},
        {"timed before the window start", date - kDay - 4 * kSecond, date, -1},
        {"last second of the window", date, date + 2 * kDay - kSecond, 0},
        {"same day with time", utc(2021, 3, 4, 17, 45, 0), date, 0},
        {"after the window end", date, date + 2 * kDay + 31 * kSecond, -1},
        {"timed after the window end", date + 2 * kDay + 31 * kSecond, date, 1},
    };
    for (const CompareCase& c : cases) {
        EXPECT_EQ(sign(CompareFileTimes(c.a, c.b, false)), c.expected) << c.what;
        EXPECT_EQ(FileTimesEqual(c.a, c.b, false), c.expected == 0) << c.what;
    }
}

TEST(FileTimeCompare, DateOnlyTimesUpTo25HoursApartAreEqual) {
    // One hour west of UTC: midnight UTC is a date as stored, midnight local a date as shown.
    const TimeZoneScope tz("<-01>1");
    // 25 hours later it is 2 January 01:00 UTC, which is 00:00 local time. Both sides therefore
    // pass as bare dates, one by UTC and one by local time, and count as equal; one second more
    // ends that.
    const TFileTime a = utc(2021, 1, 1, 0, 0, 0);
    EXPECT_EQ(CompareFileTimes(a, a + 25 * kHour, false), 0);
    EXPECT_EQ(CompareFileTimes(a + 25 * kHour, a, false), 0);
    EXPECT_LT(CompareFileTimes(a, a + 25 * kHour + kSecond, false), 0);
    EXPECT_GT(CompareFileTimes(a + 25 * kHour + kSecond, a, false), 0);
}

TEST(FileTimeCompare, LocalDateTimesWithoutSecondsAreComparedThroughUtc) {
    const TimeZoneScope tz(kBerlin);
    // The seconds are dropped, so both are 10:15.
    EXPECT_EQ(CompareFileTimesNoSecs(local(2021, 7, 4, 10, 15, 20), local(2021, 7, 4, 10, 15, 50)), 0);
    EXPECT_LT(CompareFileTimesNoSecs(local(2021, 7, 4, 10, 15, 0), local(2021, 7, 4, 10, 17, 0)), 0);
    EXPECT_GT(CompareFileTimesNoSecs(local(2021, 7, 5, 10, 15, 0), local(2021, 7, 4, 10, 15, 0)), 0);
    // Local midnight counts as a missing time of day and equals any time tested on that date, here
    // 18:30.
    EXPECT_EQ(CompareFileTimesNoSecs(local(2021, 7, 4, 0, 0, 0), local(2021, 7, 4, 18, 30, 0)), 0);
}

TEST(FileTimeCompare, WithoutSecondsTheWorkerWritesItsReasoningToItsProtocolLog) {
    const TimeZoneScope tz("UTC0");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const bool oldOn = ProtocolLogOn;
    const QString oldBase = ProtocolLogBaseName();
    // The globals change only after the folder is known to be valid, so a failure before this
    // point leaves them untouched.
    ProtocolLogOn = true;
    SetProtocolLogBaseName(dir.filePath(QStringLiteral("FTPLOG.TXT")));
    std::thread([] {
        const TFileTime date = utc(2021, 3, 4, 0, 0, 0);
        EXPECT_EQ(CompareFileTimes(date, date + 5 * kHour, false), 0);
        EXPECT_EQ(CompareFileTimes(date, date + kDay, false), 0);
        // Each thread has its own log, so it must be closed in the worker itself, before the file
        // is read.
        ThreadLog.Close();
    }).join();
    // Safe to put back only after join, since the worker reads these settings while comparing.
    ProtocolLogOn = oldOn;
    SetProtocolLogBaseName(oldBase);
    const QStringList logs = QDir(dir.path()).entryList({QStringLiteral("FTPLOG.TXT.thread*.log")});
    // Has to be an ASSERT, because logs[0] is used next.
    ASSERT_EQ(logs.size(), 1);
    QFile f(dir.filePath(logs[0]));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    // The midnight value is printed as a date alone, while the other one shows its 05:00.
    EXPECT_TRUE(text.contains(QStringLiteral("No Secs Comparing local 2021-03-04 with 2021-03-04 05:00, utc ")));
    EXPECT_TRUE(text.contains(QStringLiteral("UTC Point: ")));
    EXPECT_TRUE(text.contains(QStringLiteral("), min: ")));
    EXPECT_TRUE(text.contains(QStringLiteral("), max: before ")));
    EXPECT_TRUE(text.contains(QStringLiteral("No Secs Result Comparing local 2021-03-04 with 2021-03-04 05:00: 0")));
    EXPECT_TRUE(text.contains(QStringLiteral("Result = 0 due to missing times of day")));
}

TEST(FileTimeCompare, ToleranceMatchesCloseTimesAndWholeHourShifts) {
    const TFileTime ten = utc(2021, 3, 4, 10, 0, 0);
    // toleranceSecs has an effect only with useTolerance, and maxHours only with allowHourShift;
    // several rows set the number but not the flag to show this.
    struct Case {
        const char* what;
        TFileTime a, b;
        bool useTolerance, allowHourShift;
        uint32_t options;
        int maxHours, toleranceSecs;
        bool expected;
    };
    // Both allowances can add up: one hour and 2 s match with 1 hour and 2 s allowed. Two days
    // never match here, even with 100 hours and 100,000 s. Ignoring seconds makes 10:00:05 and
    // 10:00:50 equal but keeps 10:00:05 and 10:01:05 apart. In the last row 0.9 s and 1.0 s are
    // close, yet lie in seconds 0 and 1 and fail at tolerance 0.
    const Case cases[] = {
        {"one hour, shift allowed", ten, ten + kHour, false, true, 0, 1, 2, true},
        {"one hour, no hours allowed", ten, ten + kHour, false, true, 0, 0, 2, false},
        {"one hour, shift not allowed", ten, ten + kHour, true, false, 0, 1, 2, false},
        {"two hours, one allowed", ten + 2 * kHour, ten, false, true, 0, 1, 0, false},
        {"two hours, two allowed", ten + 2 * kHour, ten, false, true, 0, 2, 0, true},
        {"across midnight", utc(2021, 3, 4, 23, 59, 59), utc(2021, 3, 5, 0, 0, 1), true, false, 0, 0, 2, true},
        {"across midnight, reversed", utc(2021, 3, 5, 0, 0, 1), utc(2021, 3, 4, 23, 59, 59), true, false, 0, 0, 2, true},
        {"within tolerance, not used", ten, ten + 2 * kSecond, false, false, 0, 0, 2, false},
        {"beyond tolerance", ten, ten + 3 * kSecond, true, false, 0, 0, 2, false},
        {"hour plus tolerance", ten, ten + kHour + 2 * kSecond, true, true, 0, 1, 2, true},
        {"hour minus tolerance", ten, ten + kHour - 2 * kSecond, true, true, 0, 1, 2, true},
        {"hour plus a second, no tolerance", ten, ten + kHour + kSecond, false, true, 0, 1, 2, false},
        {"two days apart", ten, ten + 2 * kDay, true, true, 0, 100, 100000, false},
        {"seconds differ", ten + 5 * kSecond, ten + 50 * kSecond, true, false, 0, 0, 0, false},
        {"seconds ignored on retry", ten + 5 * kSecond, ten + 50 * kSecond, true, false, FileTimeMatchIgnoringSeconds,
         0, 0, true},
        {"retry keeps the minutes", ten + 5 * kSecond, ten + 65 * kSecond, true, false, FileTimeMatchIgnoringSeconds,
         0, 0, false},
        {"fraction of a second", ten + 9'000'000, ten + kSecond, true, false, 0, 0, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileTimesMatchWithTolerance(c.a, c.b, c.useTolerance, c.allowHourShift, c.options, c.maxHours,
                                              c.toleranceSecs),
                  c.expected)
            << c.what;
}

}  // namespace file_time_compare_test
