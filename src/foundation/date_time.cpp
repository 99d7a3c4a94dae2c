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
