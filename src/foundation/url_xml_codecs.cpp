/*
 * Turns 8-bit texts into percent-encoded or XML-escaped form and back, building each result in a
 * new byte array and sharing nothing but constant tables. Encoding is a single scan that judges
 * bytes by their unsigned value. Decoding a URL takes three steps whose order matters: references,
 * blanks at the ends, then percent pairs. Decoding XML takes one scan after an optional trim and
 * steps past whatever it has produced.
 */
#include "foundation/url_xml_codecs.h"

#include "foundation/ansi_strings.h"

#include <array>

namespace {

struct TNamedReference {
    const char* name;  // without '&' and ';'
    char value;
};

// The references that URL texts taken from XML listings may still carry.
constexpr std::array<TNamedReference, 6> kUrlReferences = {{
    {"quot", '"'}, {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"apos", '\''}, {"nbsp", ' '},
}};

bool IsLineBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

QByteArray TrimLineBlanks(const QByteArray& s) {
    qsizetype first = 0, last = s.size();
    while (first < last && IsLineBlank(s[first])) ++first;
    while (last > first && IsLineBlank(s[last - 1])) --last;
    return s.mid(first, last - first);
}

// '%' is in the list so that a literal percent survives decoding. Text that is already encoded is
// therefore encoded again: "%20" becomes "%2520".
bool NeedsPercent(uint8_t b) {
    switch (b) {
        case ' ': case '"': case '#': case '%': case '&': case '*': case '+': case '<': case '>': case '@':
            return true;
        default:
            return b < 32 || b >= 128;
    }
}

const char kCodecHexDigits[] = "0123456789ABCDEF";

}  // namespace

// The second loop stops at first, so a text made up of set members alone gives an empty result.
QByteArray TrimCharSetA(const QByteArray& Text, const TByteSet& Set) {
    qsizetype first = 0, last = Text.size();
    while (first < last && ByteInSet(Set, uint8_t(Text[first]))) ++first;
    while (last > first && ByteInSet(Set, uint8_t(Text[last - 1]))) --last;
    return Text.mid(first, last - first);
}

QByteArray URLEncodeA(const QByteArray& Text, char StopChar) {
    QByteArray r;
    r.reserve(Text.size());
    for (qsizetype i = 0; i < Text.size(); ++i) {
        const char c = Text[i];
        // Tested before NeedsPercent, so a StopChar that would otherwise be encoded is copied raw:
        // with '#', "a b#c d" gives "a%20b#c d".
        if (StopChar != 0 && c == StopChar) {
            r += Text.mid(i);
            break;
        }
        const uint8_t b = uint8_t(c);
        if (NeedsPercent(b)) {
            r += '%';
            r += kCodecHexDigits[b >> 4];
            r += kCodecHexDigits[b & 15];
        } else {
            r += c;
        }
    }
    return r;
}

QByteArray URLDecodeA(const QByteArray& Text, char StopChar) {
    QByteArray s;
    s.reserve(Text.size());
    for (qsizetype i = 0; i < Text.size();) {
        if (Text[i] == '&') {
            bool replaced = false;
            for (const TNamedReference& ref : kUrlReferences) {
                const QByteArray full = QByteArray("&") + ref.name + ';';
                if (Text.mid(i, full.size()) == full) {
                    s += ref.value;
                    // Stepping over the whole reference keeps its output from being read again:
                    // "&amp;lt;" ends as "&lt;".
                    i += full.size();
                    replaced = true;
                    break;
                }
            }
            if (replaced) continue;
        }
        s += Text[i++];
    }
    // Trimming sits between the two decodings: a blank from "&nbsp;" at either end goes, one from
    // "%20" stays.
    s = TrimLineBlanks(s);

    // The stop is sought after references are replaced, so one produced by a reference counts, but
    // before percent decoding, so an encoded one does not: with '?', "a%3Fb?c%20d" gives
    // "a?b?c%20d".
    const qsizetype stop = StopChar != 0 ? s.indexOf(StopChar) : -1;
    QByteArray part = stop < 0 ? s : s.left(stop);
    const QByteArray rest = stop < 0 ? QByteArray() : s.mid(stop);
    for (qsizetype i = 0; i < part.size(); ++i) {
        if (part[i] != '%') continue;
        const QByteArray pair = part.mid(i + 1, 2);
        const int value = StrToIntDefA("$" + pair, 32);
        // The pair shrinks to one byte and the loop moves past it, so "%2541" gives "%41", not
        // "A". At the end of the part the pair may be shorter than two, hence pair.size().
        if (value >= 1 && value <= 255) part.replace(i, 1 + pair.size(), QByteArray(1, char(value)));
    }
    return part + rest;
}

QByteArray EntityDecodeA(const QByteArray& Text, bool Trim) {
    const QByteArray s = Trim ? TrimLineBlanks(Text) : Text;
    QByteArray r;
    r.reserve(s.size());
    qsizetype i = 0;
    while (i < s.size()) {
        if (s[i] != '&') {
            r += s[i++];
            continue;
        }
        qsizetype end = i + 1;
        while (end < s.size() && s[end] != ' ' && s[end] != ';') ++end;
        const QByteArray ref = s.mid(i + 1, end - i - 1);
        const qsizetype after = end < s.size() ? end + 1 : end;
        bool known = true;
        char value = 0;
        if (ref.startsWith('#')) {
            int code;
            if (ref.size() > 1 && (ref[1] == 'x' || ref[1] == 'X'))
                code = StrToIntDefA("$" + ref.mid(2), 32);
            else
                code = StrToIntDefA(ref.mid(1), 32);
            // The cast keeps the low eight bits: "&#321;" gives 65, which is 'A'.
            value = char(uint8_t(code));
        } else if (ref == "quot") {
            value = '"';
        } else if (ref == "lt") {
            value = '<';
        } else if (ref == "gt") {
            value = '>';
        } else if (ref == "apos") {
            value = '\'';
        } else if (ref == "amp") {
            value = '&';
        } else if (ref == "nbsp") {
            value = ' ';
        } else {
            known = false;
        }
        if (known) {
            r += value;
            i = after;
        } else {
            r += '&';
            // Only the '&' is passed, not the text up to the ending, because another reference may
            // start inside it: "&x&amp;" gives "&x&".
            ++i;
        }
    }
    return r;
}

QByteArray XMLEscapeA(const QByteArray& Text) {
    QByteArray r;
    r.reserve(Text.size());
    for (const char c : Text) {
        const uint8_t b = uint8_t(c);
        switch (c) {
            case '"': r += "&quot;"; break;
            case '&': r += "&amp;"; break;
            case '<': r += "&lt;"; break;
            case '>': r += "&gt;"; break;
            default:
                // The range test needs the unsigned b, since a plain char may be negative here.
                // Byte 0xE4 becomes "&#228;".
                if (c == '\\' || b >= 160) {
                    r += "&#" + QByteArray::number(b) + ';';
                } else {
                    r += c;
                }
        }
    }
    return r;
}
