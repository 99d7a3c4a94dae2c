/*
 * Takes URLs apart by text alone, classifies them by extension and converts the escapes used in
 * them. The path, name and extension helpers cut at the last delimiter and keep a "?" query out of
 * that search; the script and page tests build on the extension. The functions on 8-bit text
 * adjust ports and schemes or compare prefixes, and return the input unchanged when a pattern does
 * not fit. Two separate escape schemes share the byte 0xFF as their lead: one hides "=" signs, the
 * other shifts byte values by 32. No state is kept between calls.
 */
#include "foundation/url_pieces.h"

#include "foundation/ansi_strings.h"
#include "foundation/exceptions.h"
#include "foundation/long_path.h"
#include "foundation/remote_path.h"
#include "platform/code_pages.h"

namespace {

// Cast to char so that it compares equal to a byte of a QByteArray where char is signed; a plain
// 0xFF would not match there.
constexpr char kUrlEscape = char(0xFF);
constexpr char kEscapedEquals = char(0xFE);

// The extensions are ASCII, so the 8-bit twins compare their bytes as Latin-1.
bool isScriptExt(const QString& upperExt) {
    return upperExt == u".CGI" || upperExt == u".PHP" || upperExt == u".ASPX";
}

bool isPageExt(const QString& upperExt) { return upperExt == u".HTM" || upperExt == u".HTML"; }

QString urlBeforeQuery(const QString& url) {
    const qsizetype q = url.indexOf(u'?');
    return q < 0 ? url : url.left(q);
}

int urlHexValue(char16_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The value of one or two hex digits; a malformed escape reads as a blank.
int escapeValue(QStringView digits) {
    constexpr int kMalformed = 32;
    if (digits.isEmpty()) return kMalformed;
    int v = 0;
    for (QChar c : digits) {
        const int d = urlHexValue(c.unicode());
        if (d < 0) return kMalformed;
        v = v * 16 + d;
    }
    return v;
}

}  // namespace

QString ExtractUrlPath(const QString& U) {
    const QString u = urlBeforeQuery(U);
    return u.left(WideLastDelimiter(QStringLiteral("/"), u));
}

QString ExtractUrlFileName(const QString& U) {
    const qsizetype q = U.indexOf(u'?');
    // The part before the "?" has no further "?", so this recurses once; the query is then put
    // back, giving "b.php?x=/y" for a URL ending in "/b.php?x=/y".
    if (q >= 0) return ExtractUrlFileName(U.left(q)) + U.mid(q);
    return U.mid(WideLastDelimiter(QStringLiteral("/"), U));
}

QString ExtractUrlExt(const QString& U) {
    const QString u = urlBeforeQuery(U);
    const int i = WideLastDelimiter(QStringLiteral("./"), u);
    if (i > 0 && u[i - 1] == u'.') return u.mid(i - 1);
    return {};
}

bool IsScriptUrl(const QString& U) { return isScriptExt(UpperCaseStr(ExtractUrlExt(U))); }

bool IsWebPageUrl(const QString& U) {
    return isPageExt(UpperCaseStr(ExtractUrlExt(U))) || IsScriptUrl(U);
}

bool IsScriptUrlA(const QByteArray& U) { return isScriptExt(QString::fromLatin1(UpperCaseA(ExtractUrlExtA(U)))); }

bool IsWebPageUrlA(const QByteArray& U) {
    return isPageExt(QString::fromLatin1(UpperCaseA(ExtractUrlExtA(U)))) || IsScriptUrlA(U);
}

QByteArray RemovePortFromUrlA(const QByteArray& U) {
    const qsizetype a = U.indexOf("://");  // 0-based position of the ':' of "://"
    if (a < 0) return U;
    const qsizetype host = a + 3;
    const qsizetype slash = U.indexOf('/', host);
    const qsizetype end = slash < 0 ? U.size() : slash;  // 0-based index of the path's '/'
    for (qsizetype p = end - 1; p >= end - 6 && p > host; --p) {
        const char c = U[p];
        if (c == ':') {
            const QByteArray digits = U.mid(p + 1, end - p - 1);
            bool ok = false;
            const int port = digits.toInt(&ok);
            if (!ok || port < 1 || port > 99999) return U;
            QByteArray r = U;
            r.remove(p, end - p);
            return r;
        }
        if (c < '0' || c > '9') return U;
    }
    return U;
}

QByteArray HttpsToHttpA(const QByteArray& U) {
    if (UpperCaseA(U.left(6)) == "HTTPS:") return "http:" + U.mid(6);
    return U;
}

bool IsUrlBelowA(const QByteArray& Base, const QByteArray& U) {
    if (Base.size() >= U.size()) return false;
    if (Base.isEmpty()) return true;
    if (!U.startsWith(Base)) return false;
    return Base.endsWith('/') || U[Base.size()] == '/';
}

QString PercentEncodeQuotes(const QString& T) {
    QString r;
    r.reserve(T.size());
    for (QChar c : T) {
        // The percent sign is escaped as well (%25, beside %22 for the quote), so PercentDecode
        // can restore the text.
        if (c == u'"' || c == u'%')
            r += u'%' + QString::fromLatin1(IntToHexA(c.unicode(), 2));
        else
            r += c;
    }
    return r;
}

QString PercentDecode(const QString& T) {
    QString r = T;
    qsizetype from = 0;
    for (;;) {
        const qsizetype i = r.indexOf(u'%', from);
        if (i < 0) break;
        const int v = escapeValue(QStringView(r).mid(i + 1, 2));
        // "%00" stays as written, so decoding puts no null character into the text.
        if (v == 0) {
            from = i + 1;
            continue;
        }
        r[i] = QChar(char16_t(v));
        r.remove(i + 1, 2);
        // Continues behind the decoded character, so "%2541" becomes "%41" and is not decoded
        // again.
        from = i + 1;
    }
    return r;
}

QByteArray EscapeEqualsA(const QString& T, bool& EqualsEscaped) {
    const QByteArray plain = ToAnsi(T);
    QByteArray r;
    r.reserve(plain.size() + 8);
    EqualsEscaped = false;
    for (char b : plain) {
        // The lead byte is doubled so that a 0xFF in the text is not taken for an escape: "a=b"
        // becomes 61 FF FE 62, and a lone FF becomes FF FF.
        if (b == kUrlEscape) {
            r.append(kUrlEscape).append(kUrlEscape);
        } else if (b == '=') {
            r.append(kUrlEscape).append(kEscapedEquals);
            EqualsEscaped = true;
        } else {
            r.append(b);
        }
    }
    return r;
}

QString UnescapeEqualsA(const QByteArray& E) {
    QByteArray r;
    r.reserve(E.size());
    qsizetype i = 0;
    // Stops one byte early so that E[i + 1] exists; a last byte that is not part of a pair is
    // copied after the loop.
    for (; i + 1 < E.size(); ++i) {
        if (E[i] != kUrlEscape) {
            r.append(E[i]);
            continue;
        }
        const char next = E[i + 1];
        if (next == kEscapedEquals) {
            r.append('=');
            ++i;
        } else if (next == kUrlEscape) {
            r.append(kUrlEscape);
            ++i;
        } else {
            r.append('=');  // the next byte is kept and read on its own
        }
    }
    if (i < E.size()) r.append(E[i]);
    return FromAnsi(r);
}

// FF FF stands for one FF, and FF followed by another byte stands for that byte less 32: FF 2D
// gives 0D. A following byte below 32 has no such value and raises ERangeError, so callers must be
// ready for it.
QByteArray UnescapeFFBytesA(const QByteArray& E) {
    QByteArray r;
    r.reserve(E.size());
    qsizetype i = 0;
    for (; i + 1 < E.size(); ++i) {
        if (E[i] != kUrlEscape) {
            r.append(E[i]);
            continue;
        }
        const auto next = uint8_t(E[++i]);
        if (next == 0xFF) {
            r.append(kUrlEscape);
        } else {
            if (next < 32) throw ERangeError(QStringLiteral("Range check error"));
            r.append(char(next - 32));
        }
    }
    if (i < E.size()) r.append(E[i]);
    return r;
}
