/*
 * Orders two file times, or decides whether they match, while allowing for file systems that store
 * them with different precision. The exact comparison goes by raw values and falls back to
 * displayed seconds for times close together; the comparison without seconds works on local
 * display texts, whose length tells whether a time of day is present. Tolerance matching is
 * separate: it splits both times into day and second of day and tests the distance against a
 * tolerance and against whole hours. The functions hold no state apart from writing to the
 * thread's log.
 */
#include "filesystem/file_time_compare.h"

#include "foundation/date_format.h"
#include "foundation/date_texts.h"
#include "foundation/protocol_log.h"

#include <cmath>
#include <cstdlib>

namespace {

constexpr int64_t kTicksPerMs = 10'000;
constexpr int64_t kMsPerDay = 86'400'000;
// Times closer than this are compared by their displayed seconds.
constexpr uint64_t kSecondsRuleSpan = 20'000'000;
// Two date-only times this close are the same day seen from two zones (25 hours).
constexpr int64_t kDateOnlySpanMs = 25 * 3'600'000LL;
// The window around a date-only time in which a time with time of day still counts as that date.
constexpr int64_t kWindowBeforeMs = kMsPerDay + 3'000;
constexpr int64_t kWindowAfterMs = 2 * kMsPerDay;

void protocol(const QString& line) { ThreadLog.Writeln(QStringView(line)); }

// Leaves the parenthesis open; the caller's next piece of text closes it.
QString dateTimeForLog(TDateTime t) {
    return DateTimeToStr(t) + QStringLiteral(" (") + QString::number(t, 'g', 15);
}

// The rule without seconds. The spans are measured on the whole milliseconds the date-time values
// hold, so that times exactly 25 hours or exactly on a window bound apart are judged alike on
// every machine.
int compareWithoutSeconds(const TFileTime& A, const TFileTime& B) {
    try {
        const QString a = FileTimeToStr(A, false, true);
        const QString b = FileTimeToStr(B, false, true);
        const int64_t aMs = A / kTicksPerMs, bMs = B / kTicksPerMs;
        const bool logging = ThreadLogActive();
        if (logging)
            protocol(QStringLiteral("No Secs Comparing local ") + a + QStringLiteral(" with ") + b +
                     QStringLiteral(", utc ") + DateTimeToStr(FileTimeToDateTimeSafe(A)) + QStringLiteral(" with ") +
                     DateTimeToStr(FileTimeToDateTimeSafe(B)));
        int result;
        // Ten characters mean a date without time of day. Two such times 23 hours apart can show
        // different dates and still count as equal.
        if (a.size() == b.size() && a.size() == 10 && std::llabs(aMs - bMs) <= kDateOnlySpanMs) {
            result = 0;
            if (logging) protocol(QStringLiteral("Result = 0 due to missing times of day"));
        } else if (std::llabs(a.size() - b.size()) >= 3) {
            // One text is at least 3 characters longer, so that side has a time of day and is the
            // point tested against the other side's date.
            const bool pointIsA = a.size() > b.size();
            const int64_t point = pointIsA ? aMs : bMs;
            const int64_t date = pointIsA ? bMs : aMs;
            // For a date D the window runs from D minus 24 h 3 s up to, but not including, D plus
            // 48 h. A point at D plus 47 h is equal, one at D plus 48 h is newer.
            const int64_t from = date - kWindowBeforeMs, before = date + kWindowAfterMs;
            if (logging) {
                auto at = [](int64_t ms) { return FileTimeToDateTimeSafe(ms * kTicksPerMs); };
                protocol(QStringLiteral("UTC Point: ") + dateTimeForLog(at(point)) + QStringLiteral("), min: ") +
                         dateTimeForLog(at(from)) + QStringLiteral("), max: before ") + dateTimeForLog(at(before)) +
                         u')');
            }
            // The signs flip with pointIsA because the result describes A: a point past the window
            // means A is newer if A is the point, older if B is.
            if (point >= before) result = pointIsA ? 1 : -1;
            else if (point < from) result = pointIsA ? -1 : 1;
            else result = 0;
        } else {
            // Plain text order, so only the sign has meaning. It follows time only as long as the
            // texts run from the largest unit to the smallest.
            result = a.compare(b);
        }
        if (logging)
            protocol(QStringLiteral("No Secs Result Comparing local ") + a + QStringLiteral(" with ") + b +
                     QStringLiteral(": ") + QString::number(result));
        return result;
    } catch (...) {
        return 0;
    }
}

int secondsOfDay(TDateTime t, bool ignoreSeconds) {
    int h, n, s, ms;
    DecodeTime(t, h, n, s, ms);
    return h * 3600 + n * 60 + (ignoreSeconds ? 0 : s);
}

bool matchOnce(const TFileTime& A, const TFileTime& B, bool UseTolerance, bool AllowHourShift, int MaxHours,
               int ToleranceSecs, bool ignoreSeconds) {
    const TDateTime ta = FileTimeToDateTimeSafe(A), tb = FileTimeToDateTimeSafe(B);
    const double dayA = std::trunc(ta), dayB = std::trunc(tb);
    int64_t secondsA = secondsOfDay(ta, ignoreSeconds), secondsB = secondsOfDay(tb, ignoreSeconds);
    // Puts neighbouring days on one scale: 23:59:50 is 86390 and 00:00:10 the next day is 86410,
    // 20 seconds apart.
    if (dayA == dayB + 1) secondsA += 86400;
    else if (dayB == dayA + 1) secondsB += 86400;
    else if (dayA != dayB) return false;
    const int64_t diff = std::llabs(secondsB - secondsA);
    const bool withinTolerance = diff <= ToleranceSecs;
    const int64_t slack = UseTolerance ? ToleranceSecs : 0;
    const int64_t offHour = diff % 3600;
    // The tolerance is added before dividing so that a shift just short of a full hour counts as
    // that hour. With 7198 s and a tolerance of 2, offHour is 3598 and passes, and 7200 / 3600
    // gives 2 hours, not 1.
    const bool hourShift = (offHour <= slack || offHour >= 3600 - slack) && (diff + ToleranceSecs) / 3600 <= MaxHours;
    return (withinTolerance && UseTolerance) || (hourShift && AllowHourShift);
}

}  // namespace

int CompareFileTimes(const TFileTime& A, const TFileTime& B, bool MindSecs) {
    if (!MindSecs) return compareWithoutSeconds(A, B);
    const int result = A < B ? -1 : A > B ? 1 : 0;
    if (result == 0) return 0;
    // Subtracting the smaller from the larger as unsigned values keeps the span from overflowing.
    const uint64_t span = A > B ? uint64_t(A) - uint64_t(B) : uint64_t(B) - uint64_t(A);
    if (span >= kSecondsRuleSpan) return result;
    try {
        // 12:00:00.1 and 12:00:00.9 show the same second and are equal; 12:00:00.9 and 12:00:01.1
        // are closer but keep their order.
        if (FileTimeToStr(A, true, true) == FileTimeToStr(B, true, true)) return 0;
    } catch (...) {
    }
    return result;
}

bool FileTimesEqual(const TFileTime& A, const TFileTime& B, bool MindSecs) { return CompareFileTimes(A, B, MindSecs) == 0; }

int CompareFindDataTimes(const TWin32FindDataW& A, const TWin32FindDataW& B, bool MindSecs) {
    return CompareFileTimes(A.ftLastWriteTime, B.ftLastWriteTime, MindSecs);
}

int CompareFileTimesNoSecs(TDateTime A, TDateTime B) {
    try {
        // These conversions may throw before the shared routine's own handler is active, hence the
        // try here.
        const TFileTime a = DateTimeToFileTimeUTC(A), b = DateTimeToFileTimeUTC(B);
        return compareWithoutSeconds(a, b);
    } catch (...) {
        return 0;
    }
}

bool FileTimesMatchWithTolerance(const TFileTime& A, const TFileTime& B, bool UseTolerance, bool AllowHourShift,
                                 uint32_t Options, int MaxHours, int ToleranceSecs) {
    try {
        if (matchOnce(A, B, UseTolerance, AllowHourShift, MaxHours, ToleranceSecs, false)) return true;
        // Runs only after the exact try failed, so the option can add matches but never remove
        // one. 10:00:05 and 10:00:55 differ by 50 s at first and by 0 here.
        return (Options & FileTimeMatchIgnoringSeconds) &&
               matchOnce(A, B, UseTolerance, AllowHourShift, MaxHours, ToleranceSecs, true);
    } catch (...) {
        return false;
    }
}
