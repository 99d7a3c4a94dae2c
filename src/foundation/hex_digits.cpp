/*
 * Converts integers and addresses to fixed-width hexadecimal text and reads such text back. The
 * writers share one digit loop; the readers build on each other, a long word from two words and a
 * word from two bytes, so the cleaning and padding of the smaller readers also shape the larger
 * results.
 */
#include "foundation/hex_digits.h"

#include "foundation/ansi_strings.h"
#include "foundation/basics.h"
#include "foundation/string_utils.h"

#include <QStringView>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
// A digit's value is its position here, so "0" and every unknown character read as 0.
const QString kDigitValues = QStringLiteral("123456789ABCDEFGHIJ");
const QByteArray kDigitValuesA = QByteArrayLiteral("123456789ABCDEFGHIJ");

// Upper-casing first makes "a" and "A" both read as 10, the position of "A" in the table.
int digitValue(QChar c) { return PosT(QString(c.toUpper()), kDigitValues); }

int digitValueA(char c) {
    const char upper = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    return PosTA(QByteArray(1, upper), kDigitValuesA);
}

bool isDigitOrLetter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z');
}

// Fills from the right, taking the lowest four bits each time; bits beyond the given width are
// dropped.
QString hexOf(uint64_t value, int digits) {
    QString s(digits, u'0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4) s[i] = QChar::fromLatin1(kHexDigits[value & 0xF]);
    return s;
}

}  // namespace

QString ByteToHex(uint8_t b) { return hexOf(b, 2); }
QString WordToHex(uint16_t w) { return hexOf(w, 4); }
QString LongWordToHex(uint32_t x) { return hexOf(x, 8); }
QString LongIntToHex(int32_t x) { return hexOf(uint32_t(x), 8); }

QString PointerToHex(const void* p) {
    const auto address = uint64_t(reinterpret_cast<uintptr_t>(p));
    if (address >> 32) return LongWordToHex(uint32_t(address >> 32)) + LongWordToHex(uint32_t(address));
    return LongWordToHex(uint32_t(address));
}

uint8_t HexToByteW(const QString& text) {
    QString s = text;
    s.remove(u' ');
    while (s.size() < 2) s.prepend(u'0');
    return uint8_t(16 * digitValue(s[0]) + digitValue(s[1]));
}

uint8_t HexToByteA(const QByteArray& text) {
    QByteArray s = text;
    s.replace(" ", "");
    while (s.size() < 2) s.prepend('0');
    return uint8_t(16 * digitValueA(s[0]) + digitValueA(s[1]));
}

uint16_t HexToWord(const QString& text) {
    // Trimming the ends comes before padding, so "$1F" becomes "1F", then "001F", and reads as 31.
    QString s = TrimBlanks(UpperCaseStr(text));
    qsizetype first = 0, last = s.size();
    while (first < last && !isDigitOrLetter(s[first])) ++first;
    while (last > first && !isDigitOrLetter(s[last - 1])) --last;
    s = s.mid(first, last - first);
    while (s.size() < 4) s.prepend(u'0');
    return uint16_t((HexToByteW(s.mid(0, 2)) << 8) | HexToByteW(s.mid(2, 2)));
}

uint32_t HexToLongWord(const QString& text) {
    // Each half is cleaned and padded on its own: "12" gives 0x00120000, the missing second half
    // counting as 0.
    return (uint32_t(HexToWord(text.mid(0, 4))) << 16) | HexToWord(text.mid(4, 4));
}
