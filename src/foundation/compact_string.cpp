/*
 * Packs UTF-16 text into byte strings and unpacks it. Unless Mode asks for UTF-8, EncodeCompactStr
 * writes text up to U+00FF as plain bytes, and other text behind a two-byte marker as UTF-16 or
 * UTF-8. The decoders tell these layouts apart by the first two bytes, so both sides have to
 * change together.
 */
#include "foundation/compact_string.h"

#include "platform/code_pages.h"

namespace {

constexpr char kUtf16Marker = 0x00;
constexpr char kUtf8Marker = 0x01;

// Little-endian code units from byte `from` on; an odd last byte belongs to no unit.
QString unitsFrom(const QByteArray& C, qsizetype from) {
    // The decoder calls this only with two bytes or more and a start of 0 or 2, so the count is
    // not negative; 5 bytes read from 2 give one unit.
    const qsizetype count = (C.size() - from) / 2;
    QString s(count, Qt::Uninitialized);
    for (qsizetype i = 0; i < count; ++i) {
        // Through uint8_t, as a signed char would spread its sign bit over the unit: E9 00 has to
        // give U+00E9.
        const auto lo = uint8_t(C[from + 2 * i]);
        const auto hi = uint8_t(C[from + 2 * i + 1]);
        s[i] = QChar(char16_t(lo | (hi << 8)));
    }
    return s;
}

// The low byte of each code unit, '?' where the high byte is set.
QByteArray unitsFromA(const QByteArray& C, qsizetype from) {
    const qsizetype count = (C.size() - from) / 2;
    QByteArray out(count, Qt::Uninitialized);
    // The bytes 41 00 give 'A', A9 03 (U+03A9) gives '?'.
    for (qsizetype i = 0; i < count; ++i)
        out[i] = C[from + 2 * i + 1] != 0 ? '?' : C[from + 2 * i];
    return out;
}

}  // namespace

bool IsCompactStrMarked(const QByteArray& C) { return C.size() >= 2 && C[0] == 0; }

bool HasNonLatin1Chars(const QString& S) {
    for (QChar c : S)
        if (c.unicode() > 0xFF) return true;
    return false;
}

QByteArray StrToLatin1(const QString& S) {
    QByteArray out(S.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < S.size(); ++i) {
        const char16_t c = S[i].unicode();
        out[i] = c > 0xFF ? '?' : char(c);
    }
    return out;
}

QString Latin1ToStr(const QByteArray& S) { return QString::fromLatin1(S); }

QByteArray UTF8WithMarker(const QString& S) {
    QByteArray out;
    out.append(kUtf16Marker).append(kUtf8Marker);
    out.append(S.toUtf8());
    return out;
}

QByteArray UTF16WithMarker(const QString& S) {
    if (S.isEmpty()) return {};
    QByteArray out;
    out.reserve(2 + 2 * S.size());
    if (S[0].unicode() != 0) out.append(kUtf16Marker).append(kUtf16Marker);
    for (QChar c : S) {
        const char16_t u = c.unicode();
        out.append(char(u & 0xFF)).append(char(u >> 8));
    }
    return out;
}

QByteArray EncodeCompactStr(const QString& S, int32_t Mode) {
    // Tested first, so that 2 is not taken as a limit of two bytes.
    if (Mode == 2) return UTF8WithMarker(S);
    if (!HasNonLatin1Chars(S)) return StrToLatin1(S);
    QByteArray out = UTF16WithMarker(S);
    // With Mode 10, the five characters "Ωabcd" take 2 + 10 = 12 bytes as UTF-16 and are replaced
    // by UTF-8, 2 + 6 = 8 bytes; with Mode 12 the UTF-16 form stays.
    if (Mode > 0 && out.size() > Mode) out = UTF8WithMarker(S);
    return out;
}

QByteArray EncodeCompactStr2(int32_t Mode, const QString& S) { return EncodeCompactStr(S, Mode); }

QString DecodeCompactStr(const QByteArray& C) {
    if (!IsCompactStrMarked(C)) return Latin1ToStr(C);
    switch (C[1]) {
        case kUtf16Marker: return unitsFrom(C, 2);
        case kUtf8Marker: return QString::fromUtf8(C.constData() + 2, C.size() - 2);
        default: return unitsFrom(C, 0);
    }
}

QByteArray DecodeCompactStrA(const QByteArray& C) {
    if (!IsCompactStrMarked(C)) return C;
    switch (C[1]) {
        case kUtf16Marker: return unitsFromA(C, 2);
        case kUtf8Marker: return ToAnsi(QString::fromUtf8(C.constData() + 2, C.size() - 2));
        default: return unitsFromA(C, 0);
    }
}
