/*
 * Checks conversions between single-byte code pages, UTF-16 and UTF-8 by feeding in short strings
 * and comparing the results with fixed expectations. The OEM direction is tested first byte by
 * byte and then on whole texts; the reverse direction and the Unicode conversions follow.
 * QByteArray results pass through b8 into std::string, which compares by length and content. The
 * tests share no state, so their order does not matter.
 */
#include "foundation/code_page_text.h"

namespace {
std::string b8(const QByteArray& s) { return s.toStdString(); }
}  // namespace

TEST(CodePageText, OemTableMapsTheTwelveBytesAndKeepsAllOthers) {
    const struct {
        uint8_t oem, ansi;
    } table[] = {{0x8A, 0xE8}, {0xA3, 0xFA}, {0x84, 0xE4}, {0x94, 0xF6}, {0x81, 0xFC}, {0x8E, 0xC4},
                 {0x99, 0xD6}, {0x9A, 0xDC}, {0x15, 0xA7}, {0x9C, 0xDB}, {0xE1, 0xDF}, {0x82, 0xE9}};
    // Counts the bytes that should change. No pair in the table maps a byte to itself, so twelve
    // distinct OEM codes give exactly 12; a code listed twice would lower the count.
    int mapped = 0;
    for (int b = 0; b < 256; ++b) {
        uint8_t expected = uint8_t(b);
        for (const auto& t : table)
            if (t.oem == b) expected = t.ansi;
        if (expected != b) ++mapped;
        EXPECT_EQ(uint8_t(OemTableToAnsi(char(b))), expected) << b;
    }
    EXPECT_EQ(mapped, 12);
}

TEST(CodePageText, OemToAnsiStrConvertsWholeTexts) {
    // The literal is split after \xE1 because a hex escape takes in all hex digits that follow it,
    // and the letter e is one.
    EXPECT_EQ(b8(OemToAnsiStr("Gr\x94\xE1" "e \x15 1")), "Gr\xF6\xDF" "e \xA7 1");
    EXPECT_EQ(b8(OemToAnsiStr("")), "");
    EXPECT_EQ(b8(OemToAnsiStrC("\x84rger")), "\xE4rger");
    EXPECT_EQ(b8(OemToAnsiStrC(nullptr)), "");
}

TEST(CodePageText, AnsiToOemStrConvertsLongTextsWhole) {
    EXPECT_EQ(b8(AnsiToOemStr("\xE4\xF6\xFC\xC4\xDF")), "\x84\x94\x81\x8E\xE1");
    // The euro sign has no place in code page 850.
    EXPECT_EQ(b8(AnsiToOemStr("\x80")), "?");
    // Bytes past the 255th are converted like all others, not dropped.
    const QByteArray longText = QByteArray(300, 'a') + "\xFC";
    // The 300 letters put \xFC at index 300, well past the 255th byte.
    EXPECT_EQ(b8(AnsiToOemStr(longText)), b8(QByteArray(300, 'a') + "\x81"));
}

TEST(CodePageText, AnsiAndUtf16Conversions) {
    EXPECT_EQ(AnsiToStr("\x80\xFC"), QString::fromUtf8("\xE2\x82\xAC\xC3\xBC"));
    EXPECT_EQ(AnsiStrToStr("abc"), QStringLiteral("abc"));
    EXPECT_EQ(b8(StrToAnsi(QString::fromUtf8("\xE2\x82\xAC\xC3\xBC"))), "\x80\xFC");
    // Unmappable characters become the default character; a surrogate pair is one character.
    EXPECT_EQ(b8(StrToAnsi(QString::fromUtf8("a\xE6\xBC\xA2\xF0\x9F\x98\x80z"))), "a??z");
}

TEST(CodePageText, Utf8DecodingReplacesMalformedBytes) {
    EXPECT_EQ(UTF8ToStr("\xC3\xA4x"), QString::fromUtf8("\xC3\xA4x"));
    EXPECT_EQ(UTF8ToStr("a\xFF"), QStringLiteral("a\uFFFD"));
    EXPECT_EQ(UTF8ToStr(QByteArray()), QString());
}

TEST(CodePageText, Utf8EncodingAndAnsiOfAnyPageToUtf8) {
    const QString text = QString::fromUtf8("a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(b8(WideToUTF8(text)), "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(b8(UnicodeToUTF8(text)), "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(UTF8ToStr(WideToUTF8(text)), text);
    EXPECT_EQ(b8(AnsiToUTF8("\xE4\x80")), "\xC3\xA4\xE2\x82\xAC");
    // The page argument decides the meaning: 0x84 is U+00E4 in page 850, while the call without a
    // page reads that letter from 0xE4.
    EXPECT_EQ(b8(AnsiToUTF8("\x84", 850)), "\xC3\xA4");
    EXPECT_EQ(b8(AnsiToUTF8("\xC0", 1251)), "\xD0\x90");
    // Text already in UTF-8 passes unchanged, even when it is not well-formed.
    EXPECT_EQ(b8(AnsiToUTF8("\xC3\xA4\xFF", 65001)), "\xC3\xA4\xFF");
    EXPECT_EQ(b8(AnsiToUTF8("")), "");
}
