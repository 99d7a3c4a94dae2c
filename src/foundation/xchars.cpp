#include "foundation/xchars.h"

#include "foundation/basics.h"

#include <cmath>

namespace {

constexpr int64_t kBase = 224;
constexpr uint8_t kZeroDigit = 32;
constexpr double kTenthsPerDay = 864000.0;
constexpr double kTimeUnitsPerDay = 9676800.0;
constexpr int64_t kSecondsThreshold = 5'000'000'000;

// Truncating division keeps the byte layout of signed values exactly; negative values are never
// stored and would give bytes below 32.
QByteArray encodeDigits(int64_t v, int64_t width) {
    QByteArray out;
    out.reserve(width > 0 ? width : 0);
    for (int64_t i = 0; i < width; ++i) {
        out.append(char(uint8_t(v % kBase + kZeroDigit)));
        v /= kBase;
    }
    return out;
}

// Most significant digit last.
int64_t decodeDigits(const QByteArray& S) {
    int64_t v = 0;
    for (qsizetype i = S.size() - 1; i >= 0; --i) v = v * kBase + uint8_t(S[i]) - kZeroDigit;
    return v;
}

bool isBlankField(const QByteArray& S) { return TrimBlanksA(S).isEmpty(); }

}  // namespace

QByteArray IntToXChars(int32_t value) { return encodeDigits(value, 3); }

int32_t XCharsToInt(const QByteArray& S) {
    if (isBlankField(S) || S.size() != 3) return 0;
    return int32_t(decodeDigits(S));
}

QByteArray Int64ToXChars(int32_t width, int64_t value) {
    if (value < INT32_MIN || value > INT32_MAX) throw ERangeError(QStringLiteral("Range check error"));
    return encodeDigits(value, width);
}

int64_t XCharsToInt64(const QByteArray& S, int64_t width, int64_t Min, int64_t Max, int64_t Default) {
    if (isBlankField(S)) return 0;
    int64_t v = 0;
    if (S.size() != width) {
        v = Default;
    } else {
        for (qsizetype i = S.size() - 1; i >= 0; --i) {
            const auto b = uint8_t(S[i]);
            if (b < kZeroDigit) continue;
            if (__builtin_mul_overflow(v, kBase, &v) || __builtin_add_overflow(v, int64_t(b - kZeroDigit), &v)) {
                v = Default;
                break;
            }
        }
    }
    if (v < Min || (Max > Min && v > Max)) v = Default;
    return v;
}

QByteArray DateTimeToXChars(TDateTime T) { return encodeDigits(int64_t(std::trunc(T * kTenthsPerDay)), 5); }

TDateTime XCharsToDateTime(const QByteArray& S, bool TenthsCertain) {
    if (isBlankField(S)) return 0;
    const int64_t v = S.size() == 5 ? decodeDigits(S) : 0;
    if (!TenthsCertain && v < kSecondsThreshold) return (double(v) + 0.5) / 86400.0;
    return std::trunc(double(v) / 10.0 + 0.5) / 86400.0;
}

QByteArray TimeToXChars(bool Used, TDateTime T) {
    if (!Used) return QByteArray(3, ' ');
    // A whole second is 112 units; its product may come out a hair below the whole number, which
    // truncation would turn into the unit before it, so that each write and read lost a second.
    // A time of day lies in [0, 1): a negative value counts back from the end of the day.
    int64_t v = int64_t(std::trunc((T - std::floor(T)) * kTimeUnitsPerDay + 1e-6));
    if (v == 0) v = int64_t(kTimeUnitsPerDay);
    return encodeDigits(v, 3);
}

TDateTime XCharsToTime(const QByteArray& S, bool* Used) {
    if (isBlankField(S)) {
        if (Used) *Used = false;
        return 0;
    }
    const int64_t v = S.size() == 3 ? decodeDigits(S) : 0;
    if (Used) *Used = true;
    // Digits below the zero digit (a damaged field) can make the number negative; the time of
    // day is still taken in [0, 1), as the writer stores it.
    const double t = double(v) / kTimeUnitsPerDay;
    return t - std::floor(t);
}

QByteArray ByteToPrintableCharA(uint8_t b) {
    return QByteArray(1, char(uint8_t((b & 31) | 32 | ((b / 32) << 6))));
}

uint8_t PrintableCharToByte(const QByteArray& S) {
    if (S.size() != 1) return 0;
    const auto c = uint8_t(S[0]);
    return uint8_t((c & 31) | ((c / 64) << 5));
}

int32_t WordSumHash(const QByteArray& S) {
    int64_t sum = 0;
    for (qsizetype i = 0; i < S.size(); ++i) {
        const int64_t b = uint8_t(S[i]);
        switch ((i + 1) % 4) {
            case 0: sum += b; break;
            case 1: sum += b * 256; break;
            case 2: sum += b * 65536; break;
            default: sum += int32_t(uint32_t(b) << 24); break;
        }
    }
    return int32_t(sum % 2147483648LL);
}
