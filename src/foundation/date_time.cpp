/*
 * Converts between the program's day-count doubles, Qt dates and 100-ns file times. Decoding goes
 * through split, which yields a Julian day and the milliseconds of that day, and encoding goes
 * back through CombineDateTime, so both keep the same sign rule before the origin. Zone changes
 * are made on file times with the C library, apart from LocalNow, which keeps a per-thread offset,
 * and the Qt conversion. Failures show as false, 0 or an invalid QDateTime, not as exceptions.
 */
#include "foundation/date_time.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <ctime>

namespace {

constexpr qint64 kMsPerDay = 86'400'000;
constexpr int64_t kTicksPerMs = 10'000;
constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kSecondsFrom1601To1970 = 11'644'473'600LL;
const qint64 kOriginJulianDay = QDate(1899, 12, 30).toJulianDay();
const qint64 kFileTimeJulianDay = QDate(1601, 1, 1).toJulianDay();
const qint64 kFirstJulianDay = QDate(1, 1, 1).toJulianDay();
const qint64 kLastJulianDay = QDate(9999, 12, 31).toJulianDay();

// Rounds towards negative infinity where plain division rounds towards zero: floorDiv(-1, 10) is
// -1, not 0.
int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The Julian day and the milliseconds of the day of a value; false outside the years 1 to 9999.
bool split(TDateTime t, qint64& julianDay, qint64& ms) {
    if (!std::isfinite(t)) return false;
    const double whole = std::trunc(t);
    // Bounds the value before the integer conversion below; the exact year limits are checked at
    // the end.
    if (std::fabs(whole) > 4e6) return false;
    // The absolute value makes the fraction count forward on both sides of the origin: -1.25 gives
    // day -1 and 21,600,000 ms, 06:00.
    ms = qint64(std::llround(std::fabs(t - whole) * double(kMsPerDay)));
    julianDay = kOriginJulianDay + qint64(whole);
    // Rounding can reach a full 86,400,000 ms; that is midnight of the next day, not an hour 24.
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        ++julianDay;
    }
    return julianDay >= kFirstJulianDay && julianDay <= kLastJulianDay;
}

// The file time of a date-time taken as it is (no zone), to the millisecond.
bool dateTimeToFileTime(TDateTime t, TFileTime& ft) {
    qint64 jd = 0, ms = 0;
    if (!split(t, jd, ms) || jd < kFileTimeJulianDay) return false;
    // Even the last day of 9999 stays near 2.65e18 ticks, within the 64-bit range.
    ft = ((jd - kFileTimeJulianDay) * kMsPerDay + ms) * kTicksPerMs;
    return true;
}

}  // namespace

TDateTime QDateTimeToDateTime(const QDateTime& dt) {
    if (!dt.isValid()) return 0;
    const QDateTime local = dt.toLocalTime();
    const double days = double(local.date().toJulianDay() - kOriginJulianDay);
    const double fraction = double(local.time().msecsSinceStartOfDay()) / double(kMsPerDay);
    // Same sign rule as CombineDateTime: day -1 at 06:00 becomes -1.25.
    return days >= 0 ? days + fraction : days - fraction;
}

TDateTime LocalNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Zone changes come at whole seconds: within one second of the clock, and while TZ names the
    // same zone, the offset stays.
    thread_local time_t offsetSecond = -1;
    // Each thread keeps its own offset, second and zone text, so no lock is needed. The starting
    // second of -1 forces a lookup on the first call.
    thread_local long offset = 0;
    thread_local std::string zone;
    const char* tz = std::getenv("TZ");
    if (now.tv_sec != offsetSecond || zone != (tz ? tz : "")) {
        zone = tz ? tz : "";
        ::tzset();
        tm local{};
        if (!::localtime_r(&now.tv_sec, &local)) return QDateTimeToDateTime(QDateTime::currentDateTime());
        // Seconds east of UTC, summer time included.
        offset = local.tm_gmtoff;
        offsetSecond = now.tv_sec;
    }
    const qint64 ms = (qint64(now.tv_sec) + offset) * 1000 + now.tv_nsec / 1'000'000;
    // Rounds down for clocks before 1970 too: -1 ms gives day -1, and the remainder below becomes
    // 86,399,999 ms.
    const qint64 unixDays = ms >= 0 ? ms / kMsPerDay : -((-ms + kMsPerDay - 1) / kMsPerDay);
    const qint64 days = unixDays + 25569;  // 1970-01-01 is day 25569 of the program's count
    return double(days) + double(ms - unixDays * kMsPerDay) / double(kMsPerDay);
}

QDateTime DateTimeToQDateTime(TDateTime t) {
    QDate date;
    QTime time;
    if (!DecodeDateTime(t, date, time)) return QDateTime();
    // Without a zone argument Qt takes the date and time as local time.
    return QDateTime(date, time);
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
    if (year < 1 || year > 9999 || !QDate::isValid(year, month, day)) return false;
    // A whole number of days, so the double is exact. On failure the result is left as it was.
    result = double(QDate(year, month, day).toJulianDay() - kOriginJulianDay);
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
        return false;
    // 06:00 gives 21,600,000 / 86,400,000 = 0.25; the highest accepted time stays below 1.
    result = (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + msec) / double(kMsPerDay);
    return true;
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec,
                       TDateTime& result) {
    TDateTime date = 0, time = 0;
    // Both parts go into locals first, so a valid date with an impossible time leaves the result
    // unchanged.
    if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, second, msec, time)) return false;
    result = CombineDateTime(date, time);
    return true;
}

TDateTime CombineDateTime(TDateTime date, TDateTime timeOfDay) {
    return date >= 0 ? date + timeOfDay : date - timeOfDay;
}

bool DecodeDateTime(TDateTime t, QDate& date, QTime& time) {
    qint64 jd = 0, ms = 0;
    // The outputs are written only after split succeeds, which keeps the caller's values on
    // failure.
    if (!split(t, jd, ms)) return false;
    date = QDate::fromJulianDay(jd);
    time = QTime::fromMSecsSinceStartOfDay(int(ms));
    return true;
}

void DecodeDate(TDateTime t, int& year, int& month, int& day) {
    QDate date;
    QTime time;
    year = month = day = 0;
    if (!DecodeDateTime(t, date, time)) return;
    date.getDate(&year, &month, &day);
}

void DecodeTime(TDateTime t, int& hour, int& minute, int& second, int& msec) {
    QDate date;
    QTime time;
    hour = minute = second = msec = 0;
    if (!DecodeDateTime(t, date, time)) return;
    hour = time.hour();
    minute = time.minute();
    second = time.second();
    msec = time.msec();
}

bool FileTimeToLocalFileTime(TFileTime utc, TFileTime& local) {
    if (utc < 0) return false;
    const time_t seconds = time_t(utc / kTicksPerSecond - kSecondsFrom1601To1970);
    struct tm tm{};
    if (!localtime_r(&seconds, &tm)) return false;
    // The offset is added to the full tick count, so the part below a second survives. Near the
    // start of 1601 a zone west of UTC can push the sum below 0, which is refused.
    local = utc + int64_t(tm.tm_gmtoff) * kTicksPerSecond;
    return local >= 0;
}

bool LocalFileTimeToFileTime(TFileTime local, TFileTime& utc) {
    if (local < 0) return false;
    const time_t wall = time_t(local / kTicksPerSecond - kSecondsFrom1601To1970);
    struct tm tm{};
    // Splits the wall-clock reading into fields without applying a zone; mktime then reads those
    // fields as local time.
    if (!gmtime_r(&wall, &tm)) return false;
    // Leaves it to the C library to decide whether summer time applies at that moment.
    tm.tm_isdst = -1;
    tm.tm_wday = -1;  // mktime fills it in on success; -1 is also a valid time_t
    const time_t seconds = mktime(&tm);
    if (tm.tm_wday == -1) return false;
    // mktime works in whole seconds, so the ticks below a second are added back here.
    utc = (int64_t(seconds) + kSecondsFrom1601To1970) * kTicksPerSecond + local % kTicksPerSecond;
    return utc >= 0;
}

TFileTime DateTimeToFileTimeUTC(TDateTime localTime) {
    TFileTime local = 0, utc = 0;
    if (!dateTimeToFileTime(localTime, local) || !LocalFileTimeToFileTime(local, utc)) return 0;
    return utc;
}

TDateTime FileTimeToLocalDateTime(TFileTime utc) {
    TFileTime local = 0;
    if (!FileTimeToLocalFileTime(utc, local)) return 0;
    // The zone is already applied, so the plain conversion follows; converting again would shift
    // the time twice.
    return FileTimeToDateTimeSafe(local);
}

TDateTime FileTimeToDateTimeSafe(TFileTime ft) {
    if (ft < 0) return 0;
    const int64_t ms = ft / kTicksPerMs;
    const qint64 jd = kFileTimeJulianDay + floorDiv(ms, kMsPerDay);
    if (jd > kLastJulianDay) return 0;
    const double date = double(jd - kOriginJulianDay);
    // 06:00 on 1 January 1601 is day -109205 with fraction 0.25, giving -109205.25.
    return CombineDateTime(date, double(ms % kMsPerDay) / double(kMsPerDay));
}

TFileTime DateTimeToFileTimeSafe(TDateTime t) {
    if (!std::isfinite(t)) return 0;
    // Before the origin the fraction still counts forward from the day's midnight.
    const double whole = std::trunc(t);
    // Turns the value into a continuous count: -1.25 becomes -0.75, a quarter day after the
    // midnight of day -1.
    const double linear = whole + std::fabs(t - whole);
    const double ticks = (linear + double(kOriginJulianDay - kFileTimeJulianDay)) * double(FileTimeTicksPerDay);
    // The upper bound keeps the rounded count within a signed 64-bit integer.
    if (ticks <= 0 || ticks >= 9.2e18) return 0;
    // Rounding to whole milliseconds removes the noise a double carries at this size.
    return TFileTime(std::llround(ticks / double(kTicksPerMs)) * kTicksPerMs);
}
