/*
 * Reads directory-listing text from web pages: it locates markup tokens, turns a size column into
 * bytes and removes dot segments from URLs. The three public functions share no state, so they may
 * be called in any order. Token search tries each position against the caller's tokens, comparing
 * ASCII letters without regard to case.
 */
#include "backends/website/page_scanner.h"

#include "foundation/path_utils.h"

#include <cmath>

namespace {

bool isBlank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

// The end of the text: its length or its first zero byte.
int textEnd(const QByteArray& Text) {
    const int zero = Text.indexOf('\0');
    return zero < 0 ? int(Text.size()) : zero;
}

// The position after Token matched at Pos, or -1.
int matchAt(const QByteArray& Text, int End, int Pos, const char* Token) {
    // Pos must lie below End, since Text[Pos] is read unchecked.
    if (!Token || !*Token || upper(Text[Pos]) != upper(Token[0])) return -1;
    int i = Pos + 1;
    for (const char* t = Token + 1; *t; ++t) {
        // Blanks may precede "=" in the text, so the token "href=" also matches "HREF  =".
        if (*t == '=')
            while (i < End && isBlank(Text[i])) ++i;
        if (i >= End || upper(Text[i]) != upper(*t)) return -1;
        ++i;
    }
    return i;
}

}  // namespace

int FindLinkToken(const QByteArray& Text, int P, std::initializer_list<const char*> Tokens, int* MatchStart) {
    if (MatchStart) *MatchStart = -1;
    if (P < 0) return -1;
    const int end = textEnd(Text);
    for (int pos = P; pos < end; ++pos) {
        // The earliest position wins, then list order, so a token must precede its own prefixes to
        // be found.
        for (const char* token : Tokens) {
            int after = matchAt(Text, end, pos, token);
            if (after < 0) continue;
            if (MatchStart) *MatchStart = pos;
            while (after < end && isBlank(Text[after])) ++after;
            return after;
        }
    }
    return -1;
}

int64_t ParseListingSize(const QByteArray& Input, bool& Approx) {
    Approx = false;
    int from = 0, to = int(Input.size());
    while (from < to && uchar(Input[from]) <= ' ') ++from;
    while (to > from && uchar(Input[to - 1]) <= ' ') --to;
    QByteArray s = Input.mid(from, to - from);
    if (s.isEmpty()) return -1;
    bool ok = false;
    const qlonglong whole = s.toLongLong(&ok);
    if (ok && whole >= 0 && !s.startsWith('+')) return whole;
    if (ok) return -1;
    double multiplier = 1;
    switch (upper(s.back())) {
        case 'K': multiplier = 1024.0; break;
        case 'M': multiplier = 1048576.0; break;
        case 'G': multiplier = 1073741824.0; break;
        case 'T': multiplier = 1099511627776.0; break;
        default: break;
    }
    bool approx = false;
    if (multiplier > 1) {
        s.chop(1);
        s = s.trimmed();
        approx = true;
    }
    // The earlier of "." and "," groups digits; the later one separates the decimals.
    const int dot = s.indexOf('.'), comma = s.indexOf(',');
    // "1,234.5K" becomes "1234.5" and gives 1264128; a lone comma is a decimal point, so "1,5M"
    // gives 1572864.
    if (dot >= 0 && comma >= 0) s.replace(dot < comma ? "." : ",", "");
    s.replace(',', '.');
    for (char c : s)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+')) return -1;
    const double value = s.toDouble(&ok);
    // The 9.0e18 cap keeps the cast within int64_t.
    if (!ok || value < 0 || !std::isfinite(value * multiplier) || value * multiplier > 9.0e18) return -1;
    Approx = approx;
    return int64_t(std::trunc(value * multiplier));
}

// One replace pass turns "/././" into "/./", hence the loops. A final "/." goes with its slash.
QByteArray NormalizeUrlDots(const QByteArray& Url) {
    QByteArray s = Url;
    while (s.contains("/./")) s.replace("/./", "/");
    while (s.size() >= 2 && s.endsWith("/.")) s.chop(2);
    while (s.startsWith("./")) s.remove(0, 2);
    return CollapseDotDotA(s, '/');
}
