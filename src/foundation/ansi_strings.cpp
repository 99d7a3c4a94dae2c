/*
 * Converts numbers to and from 8-bit text and scans, trims, re-cases and quotes such text byte by
 * byte. The integer parsers pass their range and width to parseInteger, whose false return they
 * turn into an exception or the given default. StrToFloatA trims with TrimA and swaps the
 * configured separator for '.' before the C locale reads the number. QuotedStrA doubles inner
 * quotes, ExtractQuotedStrA undoes that at a moving cursor, and DequotedStrA applies it to a whole
 * string.
 */
#include "foundation/ansi_strings.h"

#include "foundation/exceptions.h"
#include "foundation/format_settings.h"

#include <QLocale>
#include <cstdlib>
#include <limits>

namespace {

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return c - 'a' + 10;
}

// The integer text rule shared by the three parsers. Fails when the text is invalid or the value
// does not fit into [minValue, maxValue]. Hex numbers are read as unsigned bit patterns of the
// target's width, so "$FFFFFFFF" is -1 for a 32-bit target.
bool parseInteger(const QByteArray& s, int64_t minValue, int64_t maxValue, int bits, int64_t& out) {
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n && s[i] == ' ') ++i;
    bool negative = false;
    if (i < n && (s[i] == '-' || s[i] == '+')) {
        negative = s[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < n && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // A lone sign or prefix ends here, so "-" and "$" are invalid rather than 0.
    if (i >= n) return false;
    if (hex) {
        uint64_t value = 0;
        const uint64_t limit = bits == 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t(1) << bits) - 1;
        for (; i < n; ++i) {
            if (!isHexDigit(s[i])) return false;
            // The shift below must not push bits out: for 32 bits the limit is $FFFFFFFF, so a
            // value above $0FFFFFFF has no room for another digit.
            if (value > (limit >> 4)) return false;
            value = (value << 4) | uint64_t(hexValue(s[i]));
        }
        int64_t v;
        if (bits == 64) {
            v = int64_t(value);
        } else {
            // "$80000000" reads as 2147483648, which is above maxValue, so 2^32 is taken off and
            // -2147483648 remains.
            v = value > uint64_t(maxValue) ? int64_t(value) - (int64_t(1) << bits) : int64_t(value);
        }
        out = negative ? -v : v;
        return out >= minValue && out <= maxValue;
    }
    // Decimal: accumulate as a negative number so that the minimum of the type fits.
    int64_t value = 0;
    // A number without a minus may only go down to -maxValue, because it is negated at the end:
    // "2147483648" fails for 32 bits while "-2147483648" passes.
    const int64_t floor = negative ? minValue : -maxValue;
    for (; i < n; ++i) {
        const char c = s[i];
        if (c < '0' || c > '9') return false;
        const int d = c - '0';
        // Tested before multiplying, since value * 10 - d could overflow at 64 bits. Division
        // rounds toward zero, which makes the bound exact: with floor -2147483647 and d = 8 it is
        // -214748363, so -214748364 is rejected.
        if (value < (floor + d) / 10) return false;
        value = value * 10 - d;
        if (value < floor) return false;
    }
    out = negative ? value : -value;
    return true;
}

}  // namespace

QByteArray IntToStrA(int32_t value) { return QByteArray::number(value); }
QByteArray Int64ToStrA(int64_t value) { return QByteArray::number(qlonglong(value)); }

QByteArray IntToHexA(int32_t value, int digits) {
    // The unsigned cast gives a negative value its bit pattern, so -1 becomes FFFFFFFF. Padding
    // only widens: 255 gives 00FF for 4 digits and FF for 1.
    QByteArray hex = QByteArray::number(uint32_t(value), 16).toUpper();
    if (digits > 32) digits = 0;
    if (hex.size() < digits) hex.prepend(QByteArray(digits - hex.size(), '0'));
    return hex;
}

int32_t StrToIntA(const QByteArray& s) {
    int64_t v;
    if (!parseInteger(s, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), 32, v))
        throw EConvertError(QStringLiteral("''%1'' is not a valid integer value").arg(QString::fromLatin1(s)));
    return int32_t(v);
}

int32_t StrToIntDefA(const QByteArray& s, int32_t def) {
    int64_t v;
    return parseInteger(s, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), 32, v) ? int32_t(v) : def;
}

int64_t StrToInt64DefA(const QByteArray& s, int64_t def) {
    int64_t v;
    return parseInteger(s, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), 64, v) ? v : def;
}

double StrToFloatA(const QByteArray& s) {
    const QByteArray trimmed = TrimA(s);
    const char sep = char(FormatSettings().DecimalSeparator.unicode());
    QByteArray c = trimmed;
    // Only the configured separator counts as the decimal point.
    if (sep != '.') {
        // With ',' configured, "3.5" is emptied and so rejected, while "3,5" becomes "3.5".
        if (c.contains('.')) c.clear();
        c.replace(sep, '.');
    }
    bool ok = !c.isEmpty();
    double v = 0;
    if (ok) {
        // A group separator is no part of a number here: "1,000" is invalid, not a thousand.
        QLocale cLocale = QLocale::c();
        cLocale.setNumberOptions(QLocale::RejectGroupSeparator);
        v = cLocale.toDouble(QLatin1StringView(c), &ok);
    }
    if (!ok) throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(QString::fromLatin1(s)));
    return v;
}

const char* StrScanA(const char* s, char c) {
    // A null s counts as an empty string.
    if (!s) return nullptr;
    for (; *s; ++s)
        if (*s == c) return s;
    return nullptr;
}

int LastDelimiterA(const QByteArray& delimiters, const QByteArray& s) {
    for (qsizetype i = s.size() - 1; i >= 0; --i) {
        const char c = s[i];
        if (c != 0 && delimiters.contains(c)) return int(i + 1);
    }
    return 0;
}

QByteArray UpperCaseA(const QByteArray& s) {
    QByteArray r = s;
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return r;
}

QByteArray LowerCaseA(const QByteArray& s) {
    QByteArray r = s;
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return r;
}

// Control bytes up to 32 count as blanks. The unsigned cast keeps bytes from 128 up, negative
// where char is signed, from being trimmed.
QByteArray TrimA(const QByteArray& s) {
    qsizetype first = 0, last = s.size();
    while (first < last && uint8_t(s[first]) <= 32) ++first;
    while (last > first && uint8_t(s[last - 1]) <= 32) --last;
    return s.mid(first, last - first);
}

QByteArray TrimLeftA(const QByteArray& s) {
    qsizetype first = 0;
    while (first < s.size() && uint8_t(s[first]) <= 32) ++first;
    return s.mid(first);
}

QByteArray QuotedStrA(const QByteArray& s, char quote) {
    QByteArray r;
    r.reserve(s.size() + 2);
    r.append(quote);
    for (char c : s) {
        r.append(c);
        if (c == quote) r.append(quote);
    }
    r.append(quote);
    return r;
}

// Walks from quote to quote and skips doubled ones. In 'a''b',c the quotes at 2 and 3 are a pair,
// so the search resumes at 4 and finds the closing quote at 5; the cursor moves to 6 and the
// result is a'b.
QByteArray ExtractQuotedStrA(const QByteArray& text, qsizetype& cursor, char quote) {
    if (cursor < 0 || cursor >= text.size() || text[cursor] != quote) return {};
    const qsizetype start = cursor + 1;
    qsizetype pos = text.indexOf(quote, start);
    while (pos >= 0 && pos + 1 < text.size() && text[pos + 1] == quote) pos = text.indexOf(quote, pos + 2);
    qsizetype closing;
    if (pos < 0) {
        // No closing quote: the end stands for the position after it, so the last byte is lost.
        cursor = text.size();
        closing = text.size() - 1;
    } else {
        cursor = pos + 1;
        closing = pos;
    }
    // An empty quoted string also ends here, but with the cursor already past it, which tells it
    // from the refusal at the top.
    if (closing <= start) return {};
    QByteArray content = text.mid(start, closing - start);
    const char pair[2] = {quote, quote};
    content.replace(QByteArrayView(pair, 2), QByteArrayView(&quote, 1));
    return content;
}

QByteArray DequotedStrA(const QByteArray& s, char quote) {
    qsizetype cursor = 0;
    const QByteArray extracted = ExtractQuotedStrA(s, cursor, quote);
    // 'a'b comes back unchanged, as extraction stops at cursor 3 of 4 and the text does not end
    // with the quote. With the quote at both ends the extracted part counts, so '' gives an empty
    // string.
    if ((extracted.isEmpty() || cursor != s.size()) && !s.isEmpty() &&
        !(s.startsWith(quote) && s.endsWith(quote)))
        return s;
    return extracted;
}

QString UpperCaseStr(const QString& s) {
    QString r = s;
    for (QChar& c : r)
        if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - 32);
    return r;
}
