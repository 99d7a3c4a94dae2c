/*
 * Checks the 8-bit codecs for percent escapes in URLs and for character references in XML, along
 * with trimming by a set of bytes. Tables fix which bytes are escaped, how malformed escapes are
 * read and where a stop character ends the work. A random round trip then shows that decoding
 * restores what XML escaping changed.
 */
#include "foundation/url_xml_codecs.h"

#include <random>

namespace {

struct CodecCase {
    QByteArray input;
    // A stop of 0 means that there is no stop character; the XML cases do not use this field.
    char stop;
    QByteArray expected;
};

TEST(UrlXmlCodecs, URLEncodeA_EscapesTheTenCharactersControlAndHighBytes) {
    // Bytes below 32 and from 0x80 up are escaped, but 0x7F is not. From the stop character on the
    // text is copied unchanged.
    const CodecCase cases[] = {
        {"my file#1.txt", 0, "my%20file%231.txt"},
        {"a\"b%c&d*e+f<g>h@i", 0, "a%22b%25c%26d%2Ae%2Bf%3Cg%3Eh%40i"},
        {"/dir:x?y=z", 0, "/dir:x?y=z"},
        {QByteArray("\x01\x1F\x7F\x80\xE9", 5), 0, "%01%1F\x7F%80%E9"},
        {"a b?c d#e", '?', "a%20b?c d#e"},
        {"?a b", '?', "?a b"},
        {"", 0, ""},
    };
    for (const CodecCase& c : cases) EXPECT_EQ(URLEncodeA(c.input, c.stop), c.expected) << c.input.constData();
}

TEST(UrlXmlCodecs, URLDecodeA_DecodesEscapesBeforeTheStopCharacter) {
    // Percent escapes come first, then the named references, then trimming. The names need their
    // exact case and the semicolon. References are replaced in one pass, so "&amp;lt;" stops at
    // "&lt;".
    const CodecCase cases[] = {
        {"a%20b", 0, "a b"},
        {"100%zz", 0, "100 "},
        {"%00", 0, "%00"},
        {"a%20b?c%20d", '?', "a b?c%20d"},
        {"%e9%C3", 0, "\xE9\xC3"},
        {"50%", 0, "50 "},
        {"%4", 0, "\x04"},
        {"%25%32", 0, "%2"},  // a produced "%" is not decoded again
        {" \t a%41 \r\n", 0, "aA"},
        {"&amp;&lt;&gt;&quot;&apos;&nbsp;x", 0, "&<>\"' x"},
        {"&amp;lt;", 0, "&lt;"},
        {"&ampx;&AMP;", 0, "&ampx;&AMP;"},
        {"&nbsp;a&nbsp;", 0, "a"},  // trimming follows the replacement
    };
    for (const CodecCase& c : cases) EXPECT_EQ(URLDecodeA(c.input, c.stop), c.expected) << c.input.constData();
}

TEST(UrlXmlCodecs, EntityDecodeA_ReplacesNumericAndNamedReferences) {
    struct Case {
        QByteArray input;
        bool trim;
        QByteArray expected;
    };
    // Numbers are cut to one byte: 321 - 256 = 65, which is 'A'. A reference with an invalid or
    // absent number gives a blank, while an unknown name stays as it stands.
    const Case cases[] = {
        {"&#x41;", false, "A"},
        {"&#X42;&#67;", false, "BC"},
        {"a & b", false, "a & b"},
        {"&amp;amp;", false, "&amp;"},
        {"&amp;lt;", false, "&lt;"},
        {"&quot;&lt;&gt;&apos;&amp;&nbsp;", false, "\"<>'& "},
        {"&lt x", false, "<x"},  // a blank ends the reference and goes with it
        {"x&gt", false, "x>"},   // so does the end of the text
        {"&#321;", false, "A"},  // modulo 256
        {"&#zz;", false, " "},
        {"&#;", false, " "},
        {"&Amp;", false, "&Amp;"},
        {"&unknown;x", false, "&unknown;x"},
        {" \t&lt;\r\n", true, "<"},
        {" \t&lt;\r\n", false, " \t<\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(EntityDecodeA(c.input, c.trim), c.expected) << c.input.constData();
}

TEST(UrlXmlCodecs, XMLEscapeA_EscapesMarkupBackslashAndHighLatinBytes) {
    // Bytes from 0xA0 up become decimal references, while 0x80 to 0x9F, control characters and the
    // apostrophe pass unchanged.
    const CodecCase cases[] = {
        {"C:\\", 0, "C:&#92;"},
        {QByteArray(1, char(233)), 0, "&#233;"},
        {"a<b>&\"c'", 0, "a&lt;b&gt;&amp;&quot;c'"},
        {QByteArray("\x80\x9F\x01\xA0", 4), 0, QByteArray("\x80\x9F\x01&#160;", 9)},
    };
    for (const CodecCase& c : cases) EXPECT_EQ(XMLEscapeA(c.input), c.expected) << c.input.constData();
}

TEST(UrlXmlCodecs, EntityDecodeA_RestoresEveryEscapedText) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255), length(0, 40);
    const QByteArray alphabet("&;# x<>\"\\amplt");
    for (int round = 0; round < 2000; ++round) {
        QByteArray text;
        const int n = length(rng);
        // Odd rounds use arbitrary bytes, even ones a small alphabet rich in pieces of references.
        for (int i = 0; i < n; ++i)
            text += round % 2 ? char(byte(rng)) : alphabet[byte(rng) % alphabet.size()];
        // Trimming must be off, since a random text may begin or end with blanks.
        EXPECT_EQ(EntityDecodeA(XMLEscapeA(text), false), text) << text.toHex().constData();
    }
}

TEST(UrlXmlCodecs, TrimCharSetA_TrimsOnlyMembersOfTheSet) {
    const TByteSet set = MakeByteSet({'/', ' '});
    EXPECT_EQ(TrimCharSetA(" /a/b/ ", set), QByteArray("a/b"));
    EXPECT_EQ(TrimCharSetA("//", set), QByteArray());
    EXPECT_EQ(TrimCharSetA("x", set), QByteArray("x"));
}

}  // namespace
