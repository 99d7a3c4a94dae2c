/*
 * Packs a wide string into bytes that an INI line can carry, and back. Writing encodes first and
 * escapes last; reading unescapes first and decodes last, so the two directions must change
 * together.
 */
#include "foundation/ini_value_escaping.h"

#include "foundation/compact_string.h"

namespace {

constexpr uint8_t kNulMark = 0x80;
constexpr uint8_t kEscape = 0xA0;
constexpr uint8_t kShift = 0x20;

}  // namespace

QByteArray EscapeIniValue(const QByteArray& S) {
    QByteArray r;
    r.reserve(S.size() + 8);
    const qsizetype last = S.size() - 1;
    for (qsizetype i = 0; i < S.size(); ++i) {
        const auto b = uint8_t(S[i]);
        if (b == 0) {
            r.append(char(kNulMark));
        } else if (b < 0x20 || b == kNulMark || b == kEscape || (b == 0x20 && i == last)) {
            // The added 20 lifts a control byte out of the range an INI line loses: 0A is stored
            // as A0 2A.
            r.append(char(kEscape));
            r.append(char(uint8_t(b + kShift)));
        } else {
            r.append(char(b));
        }
    }
    return r;
}

QByteArray UnescapeIniValue(const QByteArray& S) {
    QByteArray r;
    r.reserve(S.size());
    for (qsizetype i = 0; i < S.size(); ++i) {
        const auto b = uint8_t(S[i]);
        if (b == kNulMark) {
            r.append('\0');
        } else if (b == kEscape) {
            // The byte after the escape is taken as it is, even when it is itself 80 or A0.
            if (++i < S.size()) r.append(char(uint8_t(uint8_t(S[i]) - kShift)));
        } else {
            r.append(char(b));
        }
    }
    return r;
}

void WideToIniValue(const QString& S, int32_t Limit, QByteArray& R) {
    R = EscapeIniValue(EncodeCompactStr(S, Limit));
    // The size is tested after escaping, because an escaped byte other than NUL takes two bytes
    // and can push a fitting compact form past Limit.
    if (Limit > 0 && R.size() > Limit) R = EscapeIniValue(EncodeCompactStr(S, 2));
}

QString IniValueToWide(const QByteArray& R) { return DecodeCompactStr(UnescapeIniValue(R)); }
