// The one conversion between the bytes of a file name and the program's text. Linux names are
// bytes; most are UTF-8, but any byte other than '/' and NUL may stand in a name, so the conversion
// must not lose what it cannot read: a byte that is not part of valid UTF-8 becomes the lone
// surrogate U+DC00 + byte (always U+DC80 to U+DCFF), and that surrogate becomes the byte again.
// Valid UTF-8 converts as usual, so names that are text stay what they were.
//
// Texts meant for people (logs, messages) show such bytes as "\xNN" (ForDisplay).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fsname {

QString Decode(QByteArrayView bytes);
QByteArray Encode(const QString& name);
// Whether the text holds a byte that came from a name that is not valid UTF-8.
bool HasRawBytes(QStringView name);
// The text with each such byte written as "\x" and two hex digits.
QString ForDisplay(QStringView name);
// UTF-8 of ForDisplay: what a log line holds.
QByteArray DisplayUtf8(QStringView text);

// Copies the leading characters of Text that are plain ASCII into Out as bytes, and returns how
// many that were: all of them when the text holds nothing else. Out has room for Text's size.
// Nearly every path and name is plain ASCII, so several units are looked at in one go while they
// stay below 0x80.
inline qsizetype CopyAsciiPrefix(QStringView text, char* out) {
    const char16_t* units = text.utf16();
    const qsizetype n = text.size();
    qsizetype i = 0;
#if defined(__SSE2__)
    // Eight at a time where the processor has the vector registers for it.
    const __m128i high = _mm_set1_epi16(short(0xFF80));
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, high), _mm_setzero_si128())) != 0xFFFF) break;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(v, v));
    }
#endif
    for (; i + 4 <= n; i += 4) {
        uint64_t word;
        std::memcpy(&word, units + i, sizeof word);
        if ((word & 0xFF80FF80FF80FF80ull) != 0) break;
        out[i] = char(word);
        out[i + 1] = char(word >> 16);
        out[i + 2] = char(word >> 32);
        out[i + 3] = char(word >> 48);
    }
    for (; i < n && units[i] < 0x80; ++i) out[i] = char(units[i]);
    return i;
}

}  // namespace fsname
