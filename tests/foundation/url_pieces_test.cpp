/*
 * Checks the string helpers that take URLs apart, turn texts into file names and escape or
 * unescape single characters. Most tests run a table of inputs and expected results, where the odd
 * rows fix behaviour at the edges, such as a lone escape character at the end. Where an escape has
 * an inverse, random texts are also sent through both directions and must come back unchanged.
 * Names ending in A work on 8-bit text, the others on UTF-16.
 */
#include "foundation/exceptions.h"
#include "test_helpers.h"
#include "foundation/file_name_cleaning.h"
#include "foundation/url_pieces.h"
#include "foundation/remote_path.h"
#include "platform/code_pages.h"

#include <random>

namespace {

}  // namespace

TEST(UrlPieces, ExtractUrlPieces_CutAtTheQueryAndTheLastSlash) {
    const struct {
        QString url, path, fileName, ext;
    } cases[] = {
        {"/dir/page.php?a=/b", "/dir/", "page.php?a=/b", ".php"},
        {"/dir.old/file", "/dir.old/", "file", ""},
        {"/dir/file.tar.gz", "/dir/", "file.tar.gz", ".gz"},
        {"http://h/a/b?x.y/z", "http://h/a/", "b?x.y/z", ""},
        {"http://h/a/?q", "http://h/a/", "?q", ""},
        {"file.txt", "", "file.txt", ".txt"},
        {"noext", "", "noext", ""},
        {"dir/", "dir/", "", ""},
        {"a/.hidden", "a/", ".hidden", ".hidden"},
        {"?x/y.z", "", "?x/y.z", ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        const std::string u = c.url.toStdString();
        EXPECT_EQ(ExtractUrlPath(c.url), c.path) << u;
        EXPECT_EQ(ExtractUrlFileName(c.url), c.fileName) << u;
        EXPECT_EQ(ExtractUrlExt(c.url), c.ext) << u;
        // The 8-bit twins take the same URLs apart the same way.
        const QByteArray a = c.url.toLatin1();
        EXPECT_EQ(ExtractUrlPathA(a), c.path.toLatin1()) << u;
        EXPECT_EQ(ExtractUrlFileNameA(a), c.fileName.toLatin1()) << u;
        EXPECT_EQ(ExtractUrlExtA(a), c.ext.toLatin1()) << u;
    }
}

TEST(UrlPieces, ExtractUrlPieces_KeepCharactersBeyondLatin1) {
    // The last two units are a surrogate pair, which must stay together in the file name.
    const QString url = units({'/', 0x65E5, '/', 0x672C, '.', 0x3A9, '?', 0xD83D, 0xDE00});
    EXPECT_EQ(ExtractUrlPath(url), units({'/', 0x65E5, '/'}));
    EXPECT_EQ(ExtractUrlFileName(url), units({0x672C, '.', 0x3A9, '?', 0xD83D, 0xDE00}));
    EXPECT_EQ(ExtractUrlExt(url), units({'.', 0x3A9}));
}

TEST(UrlPieces, RemovePortFromUrlA_DropsOnlyAPortBeforeThePath) {
    // A port is one to five digits between a colon and the next slash or the end of the URL, and
    // it is removed together with the colon. Leading zeros are accepted, so ":00080" goes, but
    // ":0" stays, as does a colon without digits. In "[::1]:8080" only the colon behind the
    // bracket starts the port. Without a scheme, as in "host:80/x", nothing is removed.
    const struct {
        QByteArray url, expected;
    } cases[] = {
        {"http://host:8080/path", "http://host/path"},
        {"http://host:8080", "http://host"},
        {"http://a:12345/", "http://a/"},
        {"http://h:1/p", "http://h/p"},
        {"http://host:00080/p", "http://host/p"},
        {"http://[::1]:8080/x", "http://[::1]/x"},
        {"ftp://user@host:21/dir/f:80", "ftp://user@host/dir/f:80"},
        {"http://host:123456/p", "http://host:123456/p"},  // six digits are no port
        {"http://host/p", "http://host/p"},
        {"http://host/p:80", "http://host/p:80"},
        {"http://host:0/p", "http://host:0/p"},
        {"http://host:/p", "http://host:/p"},
        {"http://ho:st80/p", "http://ho:st80/p"},
        {"http://:80/p", "http://:80/p"},  // the first character of the host is never examined
        {"http://x:80/p", "http://x/p"},
        {"host:80/x", "host:80/x"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(RemovePortFromUrlA(c.url), c.expected) << c.url.constData();
}

TEST(UrlPieces, HttpsToHttpA_ChangesOnlyALeadingHttpsScheme) {
    // The colon is part of the match, so a bare "https" stays. Case is ignored in the comparison,
    // and the replacement is written in lower case.
    const struct {
        QByteArray url, expected;
    } cases[] = {
        {"https://x/y", "http://x/y"},
        {"HTTPS://x", "http://x"},
        {"HtTpS:", "http:"},
        {"http://x", "http://x"},
        {"https", "https"},
        {"xhttps://y", "xhttps://y"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(HttpsToHttpA(c.url), c.expected) << c.url.constData();
}

TEST(UrlPieces, IsUrlBelowA_NeedsAFolderBoundaryBelowTheBase) {
    // The URL must be longer than the base and share its beginning exactly, case included. A base
    // without a final slash needs one as the next character of the URL, which keeps "/dx" from
    // counting as below "/d". An empty base holds every non-empty URL in the table.
    const struct {
        QByteArray base, url;
        bool expected;
    } cases[] = {
        {"", "a", true},
        {"", "", false},
        {"/d", "/d", false},
        {"/d/x", "/d", false},
        {"/d", "/d/x", true},
        {"/d/", "/d/x", true},
        {"/d", "/dx", false},
        {"/D", "/d/x", false},
        {"/d", "/e/x", false},
        {"http://h/a", "http://h/a/b/c", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsUrlBelowA(c.base, c.url), c.expected) << c.base.constData() << " / " << c.url.constData();
}

TEST(UrlPieces, ScriptAndWebPageUrlsAreToldByExtension) {
    // The extension is taken before the query and compared without regard to case, so
    // "a.PhP?x=1.html" is a script because of ".PhP". Each script in the table also counts as a
    // web page, but ".asp" is neither.
    const struct {
        QByteArray url;
        bool script, page;
    } cases[] = {
        {"http://h/a.php", true, true},
        {"http://h/a.PhP?x=1.html", true, true},
        {"http://h/a.aspx", true, true},
        {"http://h/run.cgi", true, true},
        {"http://h/a.asp", false, false},
        {"http://h/x.html", false, true},
        {"http://h/x.HTM", false, true},
        {"http://h/dir.php/file", false, false},
        {"http://h/x.html.gz", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsScriptUrlA(c.url), c.script) << c.url.constData();
        EXPECT_EQ(IsWebPageUrlA(c.url), c.page) << c.url.constData();
        EXPECT_EQ(IsScriptUrl(QString::fromLatin1(c.url)), c.script) << c.url.constData();
        EXPECT_EQ(IsWebPageUrl(QString::fromLatin1(c.url)), c.page) << c.url.constData();
    }
    // A letter beyond Latin-1 behind "htm" makes a different extension and must not be dropped or
    // narrowed into a match.
    EXPECT_FALSE(IsWebPageUrl(units({'x', '.', 'h', 't', 'm', 0x3A9})));
}

TEST(FileNameCleaning, SanitizeFileNameChars_ReplacesAndRemovesReservedChars) {
    // The colon becomes a dot, the double quote an apostrophe, and the other reserved characters
    // vanish. Slashes, backslashes and a final dot stay, so a whole path can be passed.
    EXPECT_EQ(SanitizeFileNameChars(R"(a:b<c>d*e?f|g"h)"), "a.bcdefg'h");
    EXPECT_EQ(SanitizeFileNameChars("a\\b/c."), "a\\b/c.");
    EXPECT_EQ(SanitizeFileNameChars(""), "");
}

TEST(FileNameCleaning, MakeValidFileName_GivesAUsableName) {
    // Slashes and backslashes become '-' here and dots at the end are dropped, so "a:b/c?d." gives
    // "a.b-cd". Without keepApostrophes both kinds of quote end as '!'; with it a double quote
    // becomes an apostrophe. A name made of nothing but dots or removed characters comes out
    // empty, which a caller has to expect.
    const struct {
        QString name;
        bool keepApostrophes;
        QString expected;
    } cases[] = {
        {"a:b/c?d.", false, "a.b-cd"},
        {"name...", false, "name"},
        {"...", false, ""},
        {"a. b.", false, "a. b"},
        {R"(it's "x")", false, "it!s !x!"},
        {R"(it's "x")", true, "it's 'x'"},
        {"a\\b/c", true, "a-b-c"},
        {"<*>|?", false, ""},
        {units({0x65E5, ':', 0x672C}), false, units({0x65E5, '.', 0x672C})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MakeValidFileName(c.name, c.keepApostrophes), c.expected) << c.name.toStdString();
}

TEST(FileNameCleaning, MakeValidLogFileName_HoldsNoControlCharacter) {
    // CR LF gives one blank, not two, and a colon becomes '!' instead of a dot.
    const struct {
        QString report;
        QString expected;
    } cases[] = {
        {"Error: can't access right path\r\nHTTP 401 Unauthorized", "Error! can't access right path HTTP 401 Unauthorized"},
        {"a\nb\rc\td", "a b c d"},
        {QStringLiteral("x\u007fy") + QChar(0) + QStringLiteral("z"), "x y z"},
        {"3 copied (1.0kB), \"ok\"", "3 copied (1.0kB), \"ok\""},
    };
    for (const auto& c : cases) {
        const QString name = MakeValidLogFileName(c.report);
        EXPECT_EQ(name, c.expected) << c.report.toStdString();
        // This check covers the codes below 32; that 0x7F is replaced as well follows from the
        // expected text of the third row.
        for (const QChar ch : name) EXPECT_GE(ch.unicode(), 32) << name.toStdString();
    }
}

TEST(FileNameCleaning, ShiftReservedChars_MovesEachReservedCharUp0x600) {
    // The shift is added to the character code: ':' is 0x3A and becomes 0x063A.
    EXPECT_EQ(ShiftReservedChars(R"(a"*/:<>?\|b)"),
              units({'a', 0x0622, 0x062A, 0x062F, 0x063A, 0x063C, 0x063E, 0x063F, 0x065C, 0x067C, 'b'}));
    // 0x063A is already shifted and must not move again. The low byte of 0x203A equals ':', so a
    // comparison of the low byte alone would wrongly change it.
    const QString untouched = units({';', '.', ' ', 0x0600, 0x063A, 0xFF, 0x203A});
    EXPECT_EQ(ShiftReservedChars(untouched), untouched);
}

TEST(TextEscapes, PercentEncodeQuotes_EscapesQuotesAndPercentSigns) {
    // The percent sign has to be escaped along with the quote, or decoding could not tell a
    // literal "%22" from an escaped quote.
    EXPECT_EQ(PercentEncodeQuotes(R"(say "100%")"), "say %22100%25%22");
    EXPECT_EQ(PercentEncodeQuotes(units({0x201C, 'x', 0x201D, '\''})), units({0x201C, 'x', 0x201D, '\''}));
    EXPECT_EQ(PercentEncodeQuotes(""), "");
}

// Stored texts were written with exactly this decoding, including its handling of a '%' that
// starts no hex number.
TEST(TextEscapes, PercentDecode_DecodesAsStoredTextsExpect) {
    // A '%' takes up to two following characters with it, and if they are no hex number all of
    // them become one blank. In "%%41" the second '%' and the '4' are used up this way, which
    // leaves " 1". "%00" is kept as text, so no NUL is produced. Each escape gives one character
    // of that code without UTF-8 decoding, and the result is not decoded again: "%2541" ends as
    // "%41".
    const struct {
        QString text, expected;
    } cases[] = {
        {"a%41b", "aAb"},
        {"100%", "100 "},
        {"%zz1", " 1"},
        {"%g", " "},
        {"%4g!", " !"},
        {"%-1x", " x"},
        {"% 41", " 1"},
        {"%%41", " 1"},
        {"%4", units({0x04})},
        {"%00x", "%00x"},
        {"%00%41", "%00A"},
        {"%2541", "%41"},
        {"%e9t%C3%A9", units({0xE9, 't', 0xC3, 0xA9})},
        {"%FF", units({0xFF})},
        {"a%20b%22c", "a b\"c"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(PercentDecode(c.text), c.expected) << c.text.toStdString();
}

TEST(TextEscapes, PercentEscapesRoundTrip) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> len(0, 30);
    // The alphabet favours characters that form escapes by chance. A literal "%22" has to travel
    // as "%2522" to come back unchanged.
    const char16_t alphabet[] = {'%', '"', '0', '2', '5', 'A', 'f', ' ', 0xE9, 0x3A9, 0x201C};
    // The distribution includes its upper bound, hence the size minus one.
    std::uniform_int_distribution<size_t> pick(0, std::size(alphabet) - 1);
    for (int n = 0; n < 1000; ++n) {
        QString t;
        for (int i = len(rng); i > 0; --i) t.append(QChar(alphabet[pick(rng)]));
        EXPECT_EQ(PercentDecode(PercentEncodeQuotes(t)), t) << t.toStdString();
    }
}

TEST(TextEscapes, EscapeEqualsA_EscapesFFAndEquals) {
    // The text is converted to the ANSI code page, where the euro sign is 0x80. Then '=' becomes
    // FF FE and a 0xFF is doubled, so the two cannot be confused. The flag reports a replaced '='
    // only; a doubled 0xFF leaves it false.
    const struct {
        QString text;
        QByteArray expected;
        bool escaped;
    } cases[] = {
        {"a=b", bytes({'a', 0xFF, 0xFE, 'b'}), true},
        {units({0xFF}), bytes({0xFF, 0xFF}), false},
        {units({0xFF, '='}), bytes({0xFF, 0xFF, 0xFF, 0xFE}), true},
        {units({0x20AC, 0xE9}), bytes({0x80, 0xE9}), false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        // Starts with the opposite of the expected value, so the check fails if the call does not
        // set it.
        bool escaped = !c.escaped;
        EXPECT_EQ(EscapeEqualsA(c.text, escaped).toHex(' '), c.expected.toHex(' ')) << c.text.toStdString();
        EXPECT_EQ(escaped, c.escaped) << c.text.toStdString();
    }
}

TEST(TextEscapes, UnescapeEqualsA_ReadsEveryEscape) {
    // Pairs are read from the left: in FF FF FF the first two give one 0xFF and the third stays as
    // a lone byte. In 'a' FF 'A' only the FF is replaced and the 'A' is kept, whereas FE is used
    // up with its FF.
    const struct {
        QByteArray escaped;
        QString expected;
    } cases[] = {
        {bytes({'a', 0xFF, 0xFE, 'b'}), "a=b"},
        {bytes({0xFF, 0xFF, 0xFF, 0xFE}), units({0xFF, '='})},
        {bytes({'a', 0xFF, 'A'}), "a=A"},  // a 0xFF before any other byte stands for '='
        {bytes({'a', 0xFF}), units({'a', 0xFF})},  // a lone 0xFF at the end stays
        {bytes({0xFF, 0xFF, 0xFF}), units({0xFF, 0xFF})},
        {bytes({0x80}), units({0x20AC})},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UnescapeEqualsA(c.escaped), c.expected) << c.escaped.toHex(' ').constData();
}

TEST(TextEscapes, EqualsEscapeRoundTripsEveryCodePageText) {
    std::vector<QString> texts;
    // Building the texts from code page bytes makes sure that the conversion back loses nothing,
    // so a difference can only come from the escaping.
    for (int b = 0; b < 256; ++b) texts.push_back(FromAnsi(QByteArray(1, char(b))));
    QByteArray all;
    for (int b = 0; b < 256; ++b) all.append(char(b));
    texts.push_back(FromAnsi(all));
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> len(0, 40);
    std::uniform_int_distribution<int> anyByte(0, 255);
    std::uniform_int_distribution<int> coin(0, 3);
    for (int n = 0; n < 2000; ++n) {
        QByteArray raw;
        for (int i = len(rng); i > 0; --i) {
            const int c = coin(rng);
            // About a quarter of the bytes are '=' and another quarter 0xFF, so that runs and
            // neighbours of both turn up often.
            raw.append(c == 0 ? '=' : c == 1 ? char(0xFF) : char(anyByte(rng)));
        }
        texts.push_back(FromAnsi(raw));
    }
    for (const QString& t : texts) {
        bool escaped = false;
        const QByteArray e = EscapeEqualsA(t, escaped);
        EXPECT_FALSE(e.contains('='));
        EXPECT_EQ(escaped, t.contains(u'='));
        EXPECT_EQ(UnescapeEqualsA(e), t) << ToAnsi(t).toHex(' ').constData();
    }
}

TEST(TextEscapes, UnescapeFFBytesA_UndoesTheListingEscape) {
    // The byte after a 0xFF is lowered by 32: FF 41 gives 0x21 and FF FE gives 0xDE. A doubled FF
    // is the exception and gives one 0xFF, and a single one at the end stays.
    const struct {
        QByteArray escaped, expected;
    } cases[] = {
        {bytes({0xFF, 0x41}), bytes({0x21})},
        {bytes({'a', 0xFF, 0xFF, 'b'}), bytes({'a', 0xFF, 'b'})},
        {bytes({0xFF, 0x20}), bytes({0x00})},
        {bytes({0xFF, 0xFE}), bytes({0xDE})},
        {bytes({'a', 0xFF}), bytes({'a', 0xFF})},
        {bytes({0xFF, 0xFF, 0xFF}), bytes({0xFF, 0xFF})},
        {bytes({0xFF, 0x2A, 0xFF, 0x3F}), bytes({0x0A, 0x1F})},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UnescapeFFBytesA(c.escaped).toHex(' '), c.expected.toHex(' ')) << c.escaped.toHex(' ').constData();
}

TEST(TextEscapes, UnescapeFFBytesA_RefusesAnEscapedByteBelow32) {
    // 0x1F less 32 is -1, which fits no byte, so the call throws instead of wrapping round.
    EXPECT_THROW(UnescapeFFBytesA(bytes({'a', 0xFF, 0x1F})), ERangeError);
    EXPECT_THROW(UnescapeFFBytesA(bytes({0xFF, 0x00})), ERangeError);
}
