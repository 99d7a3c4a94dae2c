/*
 * Edits, splits, pads and formats short texts, often as a UTF-16 and an 8-bit function with the
 * same steps. The replace functions differ in how they scan: from the start again after each
 * change, onward behind the inserted text, or case-blind with the case of the first letter carried
 * over. The splitters take a token off the front of the caller's string and shorten it, so
 * repeated calls walk through a list. The last search position and last token are thread-local, so
 * threads do not disturb each other.
 */
#include "foundation/string_utils.h"

#include "foundation/ansi_strings.h"
#include "foundation/basics.h"
#include "foundation/format_settings.h"
#include "foundation/wow64.h"
#include "platform/code_pages.h"

#include <algorithm>
#include <vector>

namespace {

// Position from 1 of the last search on this thread, 0 when nothing was found. The position
// functions set it and the single-character splitters read it straight afterwards, so no other
// search may come in between.
thread_local int tStringLastPos = 0;
thread_local QString tLastToken;
thread_local QByteArray tLastTokenA;

// Folds only a to z; umlauts and other letters pass through unchanged, unlike in the 8-bit
// functions that call UpCaseUmlaut.
char16_t upAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }
char16_t loAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }
bool isUpperAscii(char16_t c) { return c >= u'A' && c <= u'Z'; }
bool isLowerAscii(char16_t c) { return c >= u'a' && c <= u'z'; }

// The word delimiters of the 8-bit whole-word replace.
const TByteSet kWordDelimiters = MakeByteSet(
    {' ', '!', '"', '$', '%', '&', '\'', '(', ')', '+', ',', '-', '/', ';', '=', '[', '\\', ']', '{', '}'});

// Each search starts at the beginning again, so matches that arise from a replacement are replaced
// too: with two blanks turned into one, "a", four blanks and "b" shrink step by step to "a b".
template <typename Str>
bool replaceRepeated(Str& s, const Str& find, const Str& repl) {
    if (find.isEmpty()) return false;
    // A replacement that contains the search text would be found again after each round and the
    // loop would not end, so in that case just the first match is replaced.
    const bool once = repl.contains(find);
    bool replaced = false;
    for (qsizetype p = s.indexOf(find); p >= 0; p = s.indexOf(find)) {
        s.replace(p, find.size(), repl);
        replaced = true;
        if (once) break;
    }
    return replaced;
}

// The search goes on behind the inserted text, so the replacement may contain the search text, as
// in the doubling of quotes. Matches formed by a replacement stay: four blanks, with two turned
// into one, end as two.
template <typename Str>
bool replaceForward(Str& s, const Str& find, const Str& repl) {
    if (find.isEmpty()) return false;
    bool replaced = false;
    for (qsizetype p = s.indexOf(find); p >= 0; p = s.indexOf(find, p + repl.size())) {
        s.replace(p, find.size(), repl);
        replaced = true;
    }
    return replaced;
}

// Cuts s at the earliest of six delimiters, returns the part before it and leaves the trimmed rest
// in s. The fourth delimiter is special: it stays at the head of the rest, while the others are
// dropped.
template <typename Str, typename Ch>
Str splitAtAny(Str& s, const Ch (&delims)[6], Str (*trim)(const Str&), Str& lastToken) {
    s = trim(s);
    qsizetype best = -1;
    bool bestIsD4 = false;
    for (int k = 0; k < 6; ++k) {
        const qsizetype p = s.indexOf(delims[k]);
        // A fourth delimiter kept by the previous call now stands at position 0. Cutting there
        // again would give an empty token and an unchanged s, and a loop over the tokens would not
        // advance.
        if (p < 1) continue;  // absent, or the very first character
        // On a tie D4 wins, so that a kept "(" is never taken for a removed one.
        if (best < 0 || p < best || (p == best && k == 3)) {
            best = p;
            bestIsD4 = k == 3;
        }
    }
    // Without a usable delimiter the whole text is the last token, and the emptied s shows the
    // caller that nothing is left.
    if (best < 0) {
        lastToken = s;
        s.clear();
        return lastToken;
    }
    lastToken = s.left(best);
    s = trim(s.mid(bestIsD4 ? best : best + 1));
    return lastToken;
}

// Width is a minimum: a number longer than width is returned whole, and a width of 0 or below adds
// nothing.
QString numberPadded(const QString& digits, int width) { return digits.rightJustified(width, u' ', false); }

// The value 3.14159 with width 8 and 2 decimals gives "3.14" behind four blanks; negative decimals
// count as 0. The point is a "." whatever the locale, which withLocalSeparator relies on.
QString fixedPoint(double value, int width, int decimals) {
    return numberPadded(QString::number(value, 'f', std::max(decimals, 0)), width);
}

QString withLocalSeparator(QString text) {
    const QChar sep = FormatSettings().DecimalSeparator;
    if (sep != u'.') text.replace(u'.', sep);
    return text;
}

// Reads each source character once and writes to a separate text, so the "&" of an inserted entity
// is not escaped again. For example, "a<b" followed by CR LF becomes "a&lt;b;".
template <typename Str, typename Ch>
Str xmlEscape(const Str& s) {
    Str out;
    // One eighth extra is only an estimate that saves reallocations; the text still grows when
    // more is needed.
    out.reserve(s.size() + s.size() / 8);
    for (qsizetype i = 0; i < s.size(); ++i) {
        const Ch c = s[i];
        if (c == Ch('&')) out += "&amp;";
        else if (c == Ch('<')) out += "&lt;";
        else if (c == Ch('>')) out += "&gt;";
        else if (c == Ch('\'')) out += "&apos;";
        else if (c == Ch('"')) out += "&quot;";
        else if (c == Ch('\r') || c == Ch('\n')) {
            // CR LF becomes one ";", any other CR or LF one each.
            if (c == Ch('\r') && i + 1 < s.size() && s[i + 1] == Ch('\n')) ++i;
            out += ';';
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

// ---- Position search

int CharPosTA(char c, const QByteArray& s) {
    // indexOf counts from 0 and gives -1 for absent, so adding 1 yields positions from 1 and 0 for
    // not found.
    tStringLastPos = int(s.indexOf(c)) + 1;
    return tStringLastPos;
}

// An empty sub counts as found at position 1, even in an empty s.
int PosTA(const QByteArray& sub, const QByteArray& s) {
    tStringLastPos = sub.isEmpty() ? 1 : int(s.indexOf(sub)) + 1;
    return tStringLastPos;
}

int PosTW(const QString& sub, const QString& s) {
    tStringLastPos = sub.isEmpty() ? 1 : int(s.indexOf(sub)) + 1;
    return tStringLastPos;
}

// ---- Replacing

bool ReplaceAllText(QString& s, const QString& find, const QString& repl, bool firstOnly, bool wholeWord) {
    // This test also protects find[0] below, which needs at least one character.
    if (find.isEmpty()) return false;
    // The scan re-reads inserted text, so a replacement containing the search text would be
    // matched again and again. Both sides are upper-cased because the matching ignores case too.
    const bool stopAfterFirst = UpperCaseStr(repl).contains(UpperCaseStr(find));
    QString replUpper, replLower;
    // Two variants are prepared so that the first letter can follow the text being replaced: with
    // "cat" to "dog", "Cat" becomes "Dog". "CAT" becomes "Dog" as well, since only the first
    // letter is adapted.
    if (!repl.isEmpty()) {
        replUpper = repl;
        replUpper[0] = QChar(upAscii(repl[0].unicode()));
        replLower = repl;
        replLower[0] = QChar(loAscii(repl[0].unicode()));
    }
    const char16_t firstUpper = upAscii(find[0].unicode());
    const QString restUpper = UpperCaseStr(find.mid(1));
    // The length is signed, so for an s shorter than find the loop bound is negative and the scan
    // does not start.
    const qsizetype findLen = find.size();

    bool replaced = false;
    // The bound is taken again after every change of S.
    for (qsizetype i = 0; i <= s.size() - findLen; ++i) {
        const char16_t first = s[i].unicode();
        if (upAscii(first) != firstUpper) continue;
        bool match = true;
        for (qsizetype k = 1; k < findLen && match; ++k)
            match = upAscii(s[i + k].unicode()) == restUpper[k - 1].unicode();
        if (!match) continue;
        // A match at the very end of s passes without a test. A digit or a sign after the match
        // ends the word, so "cat" is replaced in "cat1" but not in "cats".
        if (wholeWord && i + findLen < s.size()) {
            // Only the character after the match counts, judged by its low byte.
            const char16_t low = char16_t(s[i + findLen].unicode() & 0xFF);
            if (isUpperAscii(low) || isLowerAscii(low)) continue;
        }
        // Because the scan resumes inside the new text, a match can form across its end: with "ab"
        // to "xa", "abb" becomes "xab" and then "xxa".
        s.remove(i, findLen);
        s.insert(i, isUpperAscii(first) ? replUpper : (isLowerAscii(first) ? replLower : repl));
        replaced = true;
        if (firstOnly || stopAfterFirst) return true;
        // The scan goes on one character after the match start, inside the inserted text.
    }
    return replaced;
}

bool ReplaceAllTextA(QByteArray& s, const QByteArray& find, const QByteArray& repl, bool firstOnly,
                     bool wholeWord) {
    if (find.isEmpty()) return false;
    // Every round searches from the start, so without this stop a replacement that contains the
    // search text would keep the loop running forever.
    const bool stopAfterFirst = UpperCaseUmlautA(repl).contains(UpperCaseUmlautA(find));
    QByteArray replUpper, replLower;
    if (!repl.isEmpty()) {
        replUpper = repl;
        replUpper[0] = UpCaseUmlaut(repl[0]);
        replLower = repl;
        replLower[0] = LoCaseUmlaut(repl[0]);
    }
    const QByteArray findUpper = UpperCaseA(find);
    bool replaced = false;
    for (;;) {
        // The position found in the upper-cased copy is used on s itself, which requires that
        // upper-casing keeps every byte in its place. The copy is made anew each round because s
        // has changed.
        const int pos = PosTA(findUpper, UpperCaseA(s));
        if (pos == 0) return replaced;
        const qsizetype p = pos - 1;
        const qsizetype after = p + find.size();
        if (wholeWord && after < s.size() && !ByteInSet(kWordDelimiters, uint8_t(s[after]))) return replaced;
        const char first = s[p];
        s.remove(p, find.size());
        s.insert(p, (first >= 'A' && first <= 'Z') ? replUpper : ((first >= 'a' && first <= 'z') ? replLower : repl));
        replaced = true;
        if (stopAfterFirst || firstOnly) return true;
    }
}

// Case-sensitive, and repeated until no match is left, except that a replacement containing the
// search text is applied once.
bool ReplaceAllW(QString& s, const QString& find, const QString& repl) { return replaceRepeated(s, find, repl); }
bool ReplaceAllA(QByteArray& s, const QByteArray& find, const QByteArray& repl) {
    return replaceRepeated(s, find, repl);
}

bool ReplaceAllCond(QString& s, const QString& find, const QString& repl) { return replaceForward(s, find, repl); }
bool ReplaceAllCondA(QByteArray& s, const QByteArray& find, const QByteArray& repl) {
    return replaceForward(s, find, repl);
}

// Inherits the rules of ReplaceAllText: case is ignored, the first letter is adapted, and a
// replacement that contains the search text is applied to the first match only.
QString StringReplaceAll(const QString& s, const QString& find, const QString& repl) {
    QString r = s;
    ReplaceAllText(r, find, repl, false, false);
    return r;
}

QByteArray StringReplaceA(const QByteArray& s, const QByteArray& find, const QByteArray& repl) {
    QByteArray r = s;
    ReplaceAllTextA(r, find, repl, false, false);
    return r;
}

// Only the pair CR LF is replaced; a lone CR or LF stays in the text.
QString CRLFToComma(const QString& s) {
    QString r = s;
    ReplaceAllCond(r, QStringLiteral("\r\n"), QStringLiteral(","));
    return r;
}

QByteArray CRLFToCommaA(const QByteArray& s) {
    QByteArray r = s;
    ReplaceAllCondA(r, QByteArrayLiteral("\r\n"), QByteArrayLiteral(","));
    return r;
}

// Undoes CRLFToComma only when the lines hold no commas themselves: the lines "a,b" and "c" become
// "a,b,c" and come back as three lines.
QString CommaToCRLF(const QString& s) {
    QString r = s;
    ReplaceAllCond(r, QStringLiteral(","), QStringLiteral("\r\n"));
    return r;
}

QByteArray CommaToCRLFA(const QByteArray& s) {
    QByteArray r = s;
    ReplaceAllCondA(r, QByteArrayLiteral(","), QByteArrayLiteral("\r\n"));
    return r;
}

QString ZeroPadSpaces(const QString& s) {
    QString r = s;
    r.replace(u' ', u'0');
    return r;
}

QByteArray ZeroPadSpacesA(const QByteArray& s) {
    QByteArray r = s;
    r.replace(' ', '0');
    return r;
}

QString RemoveSpaces(const QString& s) {
    QString r = s;
    r.remove(u' ');
    return r;
}

QByteArray RemoveSpacesA(const QByteArray& s) {
    QByteArray r = s;
    r.replace(QByteArrayView(" "), QByteArrayView());
    return r;
}

QByteArray DoubleQuotesA(const QByteArray& s) {
    QByteArray r = s;
    ReplaceAllCondA(r, QByteArrayLiteral("\""), QByteArrayLiteral("\"\""));
    return r;
}

// Expects bare LFs: each one gets a CR in front, whatever precedes it, so a text that already has
// CR LF would end up with CR CR LF.
QString LFToCRLF(const QString& s) {
    QString r;
    r.reserve(s.size() + s.count(u'\n'));
    for (QChar c : s) {
        if (c == u'\n') r += u'\r';
        r += c;
    }
    return r;
}

QString NewLinesToBr(const QString& s) {
    // For every LF, one "<br>" before the character in front of it (at the start for a leading LF).
    std::vector<int> marks(size_t(s.size()), 0);
    // In "a", CR, LF, "b" the LF has index 2 and marks index 1, so the break lands before the CR,
    // at the end of the line. A leading LF would give index -1 and is moved to 0.
    for (qsizetype i = 0; i < s.size(); ++i)
        if (s[i] == u'\n') ++marks[size_t(std::max<qsizetype>(i - 1, 0))];
    QString r;
    for (qsizetype i = 0; i < s.size(); ++i) {
        for (int k = 0; k < marks[size_t(i)]; ++k) r += QStringLiteral("<br>");
        r += s[i];
    }
    return r;
}

// ---- Splitting

QString SplitAtChar(QString& s, QChar c) {
    // Unlike the six-delimiter form, a leading delimiter yields an empty token: ",b" gives "" and
    // leaves "b". Blanks before the delimiter stay in the token, so "a , b" gives "a" with one
    // blank behind it.
    s = TrimBlanks(s);
    if (PosTW(QString(c), s) > 0) {
        const qsizetype p = tStringLastPos - 1;
        tLastToken = s.left(p);
        s = TrimBlanks(s.mid(p + 1));
    } else {
        tLastToken = s;
        s.clear();
    }
    return tLastToken;
}

QByteArray SplitAtCharA(QByteArray& s, char c) {
    s = TrimBlanksA(s);
    if (CharPosTA(c, s) > 0) {
        const qsizetype p = tStringLastPos - 1;
        tLastTokenA = s.left(p);
        s = TrimBlanksA(s.mid(p + 1));
    } else {
        tLastTokenA = s;
        s.clear();
    }
    return tLastTokenA;
}

QString SplitAtAnyChar(QString& s, QChar d1, QChar d2, QChar d3, QChar d4, QChar d5, QChar d6) {
    const QChar delims[6] = {d1, d2, d3, d4, d5, d6};
    return splitAtAny<QString, QChar>(s, delims, &TrimBlanks, tLastToken);
}

QByteArray SplitAtAnyCharA(QByteArray& s, char d1, char d2, char d3, char d4, char d5, char d6) {
    const char delims[6] = {d1, d2, d3, d4, d5, d6};
    return splitAtAny<QByteArray, char>(s, delims, &TrimBlanksA, tLastTokenA);
}

QString SplitAtAnyCharW(QString& s, uint16_t d1, uint16_t d2, uint16_t d3, uint16_t d4, uint16_t d5,
                        uint16_t d6) {
    return SplitAtAnyChar(s, QChar(d1), QChar(d2), QChar(d3), QChar(d4), QChar(d5), QChar(d6));
}

// Nothing is trimmed here, so each blank separates: "a" and "b" with two blanks between them give
// "a", then an empty token, then "b".
QString SplitAtSpace(QString& s) {
    const qsizetype p = s.indexOf(u' ');
    if (p >= 0) {
        tLastToken = s.left(p);
        s = s.mid(p + 1);
    } else {
        tLastToken = s;
        s.clear();
    }
    return tLastToken;
}

// The "(" is passed as the fourth delimiter and therefore kept: "f(x) y" gives "f", then "(x)",
// then "y". The brackets "[" and "{" are dropped at a cut.
QString SplitFirstToken(QString& s) {
    return SplitAtAnyChar(s, QChar(u' '), QChar(u';'), QChar(u','), QChar(u'('), QChar(u'['), QChar(u'{'));
}

// Splitting shortens its argument, so it works on a copy and s stays whole.
QString FirstToken(const QString& s) {
    QString copy = s;
    return SplitFirstToken(copy);
}

// ---- Padding and characters

QString FitWidth(const QString& s, uint8_t w) {
    // The result is w characters long either way: with w = 3, "abcd" becomes "abc" and "a" gets
    // two blanks.
    return s.size() >= w ? s.left(w) : s.leftJustified(w, u' ');
}

QByteArray FitWidthA(const QByteArray& s, uint8_t w) {
    return s.size() >= w ? s.left(w) : s.leftJustified(w, ' ');
}

// Pads only; a text longer than w is kept whole, where FitWidth would cut it.
QString PadRightTo(const QString& s, uint8_t w) { return s.leftJustified(w, u' ', false); }

QString PadLeftTo(const QString& s, uint16_t w) { return s.rightJustified(w, u' ', false); }

QString CharString(QChar c, int n) { return n > 0 ? QString(n, c) : QString(); }

QByteArray StringOfCharA(char c, int n) { return n > 0 ? QByteArray(n, c) : QByteArray(); }

QByteArray SpacesA(uint16_t n) { return StringOfCharA(' ', n); }

// An empty text gives the null character here but a blank in FirstChar, so tests for "no
// character" differ between the two.
QChar LastChar(const QString& s) { return s.isEmpty() ? QChar(u'\0') : s.back(); }

void DeleteLastChar(QString& s) { s.chop(1); }

QChar FirstChar(const QString& s) { return s.isEmpty() ? QChar(u' ') : s.front(); }

char FirstCharA(const QByteArray& s) { return s.isEmpty() ? ' ' : s.front(); }

// A text shorter than n is compared whole: with n = 5, "ab" matches "AB" but not "abc". With n of
// 0 or below any two texts match.
bool SameTextPrefix(const QString& a, const QString& b, int n) {
    if (n <= 0) return true;
    return QStringView(a).left(n).compare(QStringView(b).left(n), Qt::CaseInsensitive) == 0;
}

bool StartsWithStr(const QString& s, const QString& prefix) { return s.startsWith(prefix, Qt::CaseSensitive); }

QByteArray UpperCaseUmlautA(const QByteArray& s) {
    QByteArray r = s;
    for (char& c : r) c = UpCaseUmlaut(c);
    return r;
}

// The cast makes bytes from 0x80 up count as 128 to 255 even where char is signed. The order of
// the bytes does not matter: "ab" and "ba" both give 195.
uint32_t ByteSumA(const QByteArray& s) {
    uint32_t sum = 0;
    for (char c : s) sum += uint8_t(c);
    return sum;
}

// ---- Number texts

QString IntToStrPadded(int32_t value, int width) { return numberPadded(QString::number(value), width); }
QString IntToStrWidth(int32_t value, int width) { return IntToStrPadded(value, width); }
QString WordToStrPadded(uint16_t value, int width) { return WordToStrPad(value, width); }
QString WordToStrWidth(uint16_t value, int width) { return WordToStrPad(value, width); }
QString Int64ToStrPadded(int64_t value, int width) { return numberPadded(QString::number(value), width); }
// Digits, the minus sign and blanks all exist in Latin-1, so nothing is lost in the conversion.
QByteArray IntToAnsiStrPadded(int32_t value, int width) { return IntToStrPadded(value, width).toLatin1(); }
QByteArray Int64ToAnsiStrPadded(int64_t value, int width) { return Int64ToStrPadded(value, width).toLatin1(); }

QString FloatToStrLocal(double value, int width, int decimals) {
    return withLocalSeparator(fixedPoint(value, width, decimals));
}

QByteArray FloatToAnsiStrLocal(double value, int width, int decimals) {
    return ToAnsi(FloatToStrLocal(value, width, decimals));
}

QString Real48ToStr(double value, int width, int decimals) { return fixedPoint(value, width, decimals); }

QString Real48ToStrLocal(double value, int width, int decimals) {
    return withLocalSeparator(fixedPoint(value, width, decimals));
}

QString Real48ToStrGrouped(double value, int width, int decimals) {
    // Below one unit the text counts thousandths, point untouched.
    if (value < 1) return fixedPoint(value * 1000, width, std::max(decimals - 3, 0));
    QString text = Real48ToStrLocal(value, width, decimals);
    // With a point as decimal separator the digits in front of it are grouped by threes with
    // points too; with any other separator the text holds no "." and stays as it is.
    for (qsizetype p = text.indexOf(u'.'); p + 1 > 4; p = text.indexOf(u'.')) text.insert(p - 3, u'.');
    return text;
}

// ---- Booleans

QString BoolToYN(bool value) { return value ? QStringLiteral("Y") : QStringLiteral("N"); }
QString BoolToYNStr(bool value) { return BoolToYN(value); }
QByteArray BoolToYNA(bool value) { return value ? QByteArrayLiteral("Y") : QByteArrayLiteral("N"); }

// Only the first character decides: "yes" and "1" are true, while an empty text or one that starts
// with a blank is false.
bool YNToBool(const QString& s) {
    if (s.isEmpty()) return false;
    const char16_t c = s[0].unicode();
    return c == u'1' || c == u'J' || c == u'Y' || c == u'j' || c == u'y';
}

bool YNToBoolA(const QByteArray& s) {
    if (s.isEmpty()) return false;
    const char c = s[0];
    return c == '1' || c == 'J' || c == 'Y' || c == 'j' || c == 'y';
}

// ---- Markup, dates and pass-through texts

QByteArray XmlEscapeUtf8(const QString& s) { return xmlEscape<QString, QChar>(s).toUtf8(); }

// Works byte by byte and leaves bytes from 0x80 up as they are, so the result keeps the encoding
// of s.
QByteArray XmlEscapeA(const QByteArray& s) { return xmlEscape<QByteArray, char>(s); }

// An empty url makes the text serve as the link target as well.
QString HtmlLink(const QString& text, const QString& url) {
    return QStringLiteral("<a href=\"") + (url.isEmpty() ? text : url) + QStringLiteral("\">") + text +
           QStringLiteral("</a>");
}

// Empty entries are skipped because every string contains the empty string, and a single one would
// make the answer true.
bool ContainsAny(const QString& s, const QStringList& texts) {
    for (const QString& t : texts)
        if (!t.isEmpty() && s.contains(t, Qt::CaseInsensitive)) return true;
    return false;
}

bool ContainsAnyA(const QByteArray& s, const QByteArrayList& texts) {
    // QByteArray::contains has no case-insensitive form, so both sides are compared as QString; s
    // is converted once, ahead of the loop.
    const QString wide = FromAnsi(s);
    for (const QByteArray& t : texts)
        if (!t.isEmpty() && wide.contains(FromAnsi(t), Qt::CaseInsensitive)) return true;
    return false;
}

QByteArray FormatTimeMsA(const QTime& time) {
    const QString clock =
        FormatTimeOfDay(FormatSettings().LongTimeFormat, time.hour(), time.minute(), time.second(), time.msec());
    return ToAnsi(clock) + '.' + QByteArray::number(time.msec());
}

QByteArray NowTimeMsA() { return FormatTimeMsA(QTime::currentTime()); }

// The fixed field widths make text order equal to date order for years of up to four digits: 5
// March 2024 gives "20240305". An invalid date gives eight zeros.
QString DateToYYYYMMDD(const QDate& date) {
    return QStringLiteral("%1%2%3")
        .arg(date.year(), 4, 10, QChar(u'0'))
        .arg(date.month(), 2, 10, QChar(u'0'))
        .arg(date.day(), 2, 10, QChar(u'0'));
}

// Each field is filled to two digits, so 9:05:07 gives "090507"; milliseconds are dropped, not
// rounded.
QString TimeToHHMMSS(const QTime& time) {
    return QStringLiteral("%1%2%3")
        .arg(time.hour(), 2, 10, QChar(u'0'))
        .arg(time.minute(), 2, 10, QChar(u'0'))
        .arg(time.second(), 2, 10, QChar(u'0'));
}

QString UnicodeText(const QString& s) { return s; }
QString UnicodeText2(const QString& s) { return s; }
QString UnicodeText3(const QString& s) { return s; }
QString UnicodeText4(const QString& s) { return s; }
