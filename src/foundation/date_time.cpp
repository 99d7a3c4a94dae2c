#include "foundation/date_time.h"

#include <cmath>

namespace {
constexpr qint64 kMsPerDay = 86'400'000;
const qint64 kOriginJulianDay = QDate(1899, 12, 30).toJulianDay();
}  // namespace

TDateTime QDateTimeToDateTime(const QDateTime& dt) {
    if (!dt.isValid()) return 0;
    const QDateTime local = dt.toLocalTime();
    const double days = double(local.date().toJulianDay() - kOriginJulianDay);
    const double fraction = double(local.time().msecsSinceStartOfDay()) / double(kMsPerDay);
    return days >= 0 ? days + fraction : days - fraction;
}

QDateTime DateTimeToQDateTime(TDateTime t) {
    const double whole = std::trunc(t);
    qint64 ms = qint64(std::llround(std::fabs(t - whole) * double(kMsPerDay)));
    QDate date = QDate::fromJulianDay(kOriginJulianDay + qint64(whole));
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        date = date.addDays(1);
    }
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(int(ms)));
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
    if (year < 1 || year > 9999 || !QDate::isValid(year, month, day)) return false;
    result = double(QDate(1899, 12, 30).daysTo(QDate(year, month, day)));
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
        return false;
    result = (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + msec) / double(kMsPerDay);
    return true;
}
