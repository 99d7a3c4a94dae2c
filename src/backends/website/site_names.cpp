/*
 * Turns the percent-encoded bytes of links into readable names, and such names back into the URLs
 * that reach the same files. Both directions split off the server part and the query before they
 * decode or encode anything, then treat the path segment by segment, because each segment may be
 * UTF-8 or Latin-1. SiteNameOfLink notes the Latin-1 ones in the site's TLatin1Names and
 * SiteUrlOfName looks them up there, so a link has to be read before its name can give the site's
 * own bytes again.
 */
#include "backends/website/site_names.h"

#include "traversal/ftp_backend.h"

#include <QStringDecoder>
#include <array>
#include <map>

namespace {

constexpr char16_t kQueryLookAlike = 0x00BF;

struct TReference {
    const char* Name;
    char Value;
};
// Each name includes its closing ";", so a bare "&lt" stays as text. "&nbsp;" becomes an ordinary
// space, which the trimming in withoutReferences can then drop.
constexpr std::array<TReference, 6> kReferences = {{
    {"&quot;", '"'}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}, {"&nbsp;", ' '},
}};

bool isLineBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The named references of a link's text replaced in one pass, blanks off both ends.
QByteArray withoutReferences(const QByteArray& Text) {
    QByteArray s;
    s.reserve(Text.size());
    // Replaced text goes to the output and is not read again: "&amp;lt;" becomes "&lt;", not "<".
    for (qsizetype i = 0; i < Text.size();) {
        bool replaced = false;
        if (Text[i] == '&') {
            for (const TReference& ref : kReferences) {
                const QByteArrayView name(ref.Name);
                if (QByteArrayView(Text).sliced(i).startsWith(name)) {
                    s += ref.Value;
                    i += name.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) s += Text[i++];
    }
    qsizetype first = 0, last = s.size();
    while (first < last && isLineBlank(s[first])) ++first;
    while (last > first && isLineBlank(s[last - 1])) --last;
    return s.mid(first, last - first);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

QByteArray percentDecoded(const QByteArray& Text) {
    QByteArray s;
    s.reserve(Text.size());
    for (qsizetype i = 0; i < Text.size(); ++i) {
        // Two more bytes must follow the "%", and both must be hex digits: "100%" and "%zz" are
        // copied unchanged, while "%C3" gives 12 * 16 + 3 = 195.
        if (Text[i] == '%' && i + 2 < Text.size()) {
            const int high = hexValue(Text[i + 1]), low = hexValue(Text[i + 2]);
            if (high >= 0 && low >= 0) {
                s += char(high * 16 + low);
                i += 2;
                continue;
            }
        }
        s += Text[i];
    }
    return s;
}

// The length of "scheme://server" at the start of an absolute URL, 0 for a path.
qsizetype serverPartLength(QStringView Text) {
    const qsizetype colon = Text.indexOf(u"://");
    if (colon <= 0) return 0;
    for (qsizetype i = 0; i < colon; ++i) {
        const char16_t c = Text[i].unicode();
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))) return 0;
    }
    const qsizetype slash = Text.indexOf(u'/', colon + 3);
    return slash < 0 ? Text.size() : slash;
}

qsizetype serverPartLength(const QByteArray& Text) {
    // Latin-1 maps each byte to one character, so the length found in the text is also a byte
    // count.
    return serverPartLength(QStringView(QString::fromLatin1(Text)));
}

QByteArray siteBytes(const QString& Text, const TLatin1Names& Latin1) {
    if (Latin1.contains(Text)) {
        bool latin1 = true;
        for (const QChar c : Text) latin1 = latin1 && c.unicode() < 256;
        if (latin1) return Text.toLatin1();
    }
    return Text.toUtf8();
}

// A query's bytes with only what a query cannot carry encoded: its separators stay what they were.
QByteArray encodeQuery(const QByteArray& Bytes) {
    // Every printable character but these stays as it is.
    static const QByteArray kKept = [] {
        QByteArray kept;
        for (char c = 33; c < 127; ++c)
            if (!QByteArray("\"#%<>\\^`{|}").contains(c)) kept += c;
        return kept;
    }();
    return Bytes.toPercentEncoding(kKept);
}

}  // namespace

std::shared_ptr<TLatin1Names> SiteLatin1Names(const QByteArray& Server) {
    static std::mutex lock;
    static std::map<QByteArray, std::shared_ptr<TLatin1Names>> sites;
    std::lock_guard guard(lock);
    std::shared_ptr<TLatin1Names>& names = sites[Server.toLower()];
    if (!names) names = std::make_shared<TLatin1Names>();
    return names;
}

QString SiteTextOfBytes(const QByteArray& Bytes, TLatin1Names* Latin1) {
    // Stateless makes a sequence that is cut off at the end an error, so such bytes are read as
    // Latin-1 too.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(Bytes);
    if (!utf8.hasError()) return text;
    text = QString::fromLatin1(Bytes);
    if (Latin1) Latin1->insert(text);
    return text;
}

QString SiteNameOfLink(const QByteArray& Link, TLatin1Names* Latin1) {
    const QByteArray link = withoutReferences(Link);
    const qsizetype server = serverPartLength(link);
    // The split comes before the decoding: in "a%3Fb?id=3" the query starts at the real "?", and
    // the path "a%3Fb" becomes "a?b" only afterwards.
    const qsizetype q = link.indexOf('?', server);
    const QByteArray path = q < 0 ? link.mid(server) : link.mid(server, q - server);
    QString name = QString::fromLatin1(link.left(server));
    qsizetype start = 0;
    for (;;) {
        const qsizetype slash = path.indexOf('/', start);
        const QByteArray segment = path.mid(start, slash < 0 ? -1 : slash - start);
        name += SiteTextOfBytes(percentDecoded(segment), Latin1);
        if (slash < 0) break;
        name += u'/';
        start = slash + 1;
    }
    if (q >= 0) {
        // The query is read into a set of its own because it has to be noted with its look-alikes,
        // the form in which SiteUrlOfName looks it up.
        TLatin1Names read;
        const QString text = SiteTextOfBytes(percentDecoded(link.mid(q + 1)), &read);
        const QString query = ReplaceQueryCharsWithLookAlikes(u'?' + text);
        if (Latin1 && !read.empty()) Latin1->insert(query);
        name += query;
    }
    return name;
}

QByteArray SiteUrlOfName(const QString& Name, const TLatin1Names& Latin1) {
    const qsizetype server = serverPartLength(QStringView(Name));
    const qsizetype look = Name.indexOf(QChar(kQueryLookAlike), server);
    const QString path = look < 0 ? Name.mid(server) : Name.mid(server, look - server);
    QByteArray url = Name.left(server).toUtf8();
    qsizetype start = 0;
    for (;;) {
        const qsizetype slash = path.indexOf(u'/', start);
        const QString segment = path.mid(start, slash < 0 ? -1 : slash - start);
        url += PercentEncodeSegment(siteBytes(segment, Latin1));
        if (slash < 0) break;
        url += '/';
        start = slash + 1;
    }
    if (look >= 0) {
        const QString query = Name.mid(look);
        const QString text = ReplaceLookAlikesWithQueryChars(query).mid(1);
        bool latin1 = Latin1.contains(query);
        for (const QChar c : text) latin1 = latin1 && c.unicode() < 256;
        url += '?' + encodeQuery(latin1 ? text.toLatin1() : text.toUtf8());
    }
    return url;
}

// Expects raw bytes: "/" becomes "%2F", and text that is already encoded would be encoded again,
// "%20" to "%2520".
QByteArray PercentEncodeSegment(const QByteArray& Bytes) {
    // Letters, digits and "-._~" stay by Qt's own rule; the sub-delimiters a segment may carry too.
    return Bytes.toPercentEncoding("!$'()*,=:@");
}
