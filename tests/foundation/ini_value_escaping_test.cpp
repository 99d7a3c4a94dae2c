/*
 * Pins down the byte escaping used for ini values and the text encoding layered on top of it. A
 * table of byte pairs is checked in both directions, then single byte values and seeded random
 * strings go through escape and back. The wide-text tests compare the exact stored bytes before
 * decoding them, so both the chosen form and its reversal are covered.
 */
#include "foundation/ini_value_escaping.h"
#include "test_helpers.h"

#include <random>

namespace {

struct EscapeCase {
    const char* what;
    QByteArray input;
    QByteArray escaped;
};

// An escape is A0 followed by the byte plus 20 hex: 0D gives A0 2D, and a final 20 gives A0 40.
// NUL has the one-byte mark 80 instead, so a real 80 has to be written as A0 A0.
const EscapeCase kEscapeCases[] = {
    {"NUL becomes 80", bytes({0x41, 0x00, 0x42}), bytes({0x41, 0x80, 0x42})},
    {"CR LF become escaped pairs", bytes({0x41, 0x0D, 0x0A}), bytes({0x41, 0xA0, 0x2D, 0xA0, 0x2A})},
    {"only the final blank is escaped", bytes({0x41, 0x20, 0x20}), bytes({0x41, 0x20, 0xA0, 0x40})},
    {"A0 is escaped", bytes({0xA0}), bytes({0xA0, 0xC0})},
    {"80 is escaped", bytes({0x80}), bytes({0xA0, 0xA0})},
    {"byte 01 is escaped", bytes({0x01}), bytes({0xA0, 0x21})},
    {"byte 1F is escaped", bytes({0x1F}), bytes({0xA0, 0x3F})},
    {"a lone blank is the final blank", bytes({0x20}), bytes({0xA0, 0x40})},
    {"a leading blank stays", bytes({0x20, 0x41}), bytes({0x20, 0x41})},
    {"bytes above 7F other than 80 and A0 stay", bytes({0x81, 0x9F, 0xA1, 0xFF}), bytes({0x81, 0x9F, 0xA1, 0xFF})},
    {"empty stays empty", QByteArray(), QByteArray()},
};

}  // namespace

TEST(IniValueEscaping, EscapeIniValue_EscapesWhatTheIniFormatWouldLose) {
    for (const EscapeCase& c : kEscapeCases) {
        EXPECT_EQ(EscapeIniValue(c.input).toHex(' '), c.escaped.toHex(' ')) << c.what;
        EXPECT_EQ(UnescapeIniValue(c.escaped).toHex(' '), c.input.toHex(' ')) << c.what;
    }
}

TEST(IniValueEscaping, EveryByteValueRoundTrips) {
    for (int b = 0; b < 256; ++b) {
        // Position matters because a blank is escaped only at the end: 20 20 20 becomes 20 20 A0
        // 40.
        for (const QByteArray& s : {bytes({b}), bytes({'x', b}), bytes({b, 'x'}), bytes({b, b, b})}) {
            EXPECT_EQ(UnescapeIniValue(EscapeIniValue(s)), s) << "byte " << b;
        }
    }
}

TEST(IniValueEscaping, EscapedValueHasNoControlCharacterAndNoTrailingBlank) {
    std::mt19937 random(20210304);
    std::uniform_int_distribution<int> byteValue(0, 255);
    std::uniform_int_distribution<int> length(0, 40);
    for (int round = 0; round < 2000; ++round) {
        QByteArray s;
        const int n = length(random);
        for (int i = 0; i < n; ++i) s.append(char(byteValue(random)));
        const QByteArray e = EscapeIniValue(s);
        for (char c : e) {
            // The cast keeps bytes above 7F from comparing as negative numbers where char is
            // signed.
            ASSERT_GE(uint8_t(c), 0x20) << s.toHex(' ').constData();
        }
        // Length 0 can be drawn, and back() must not be called on an empty array.
        if (!e.isEmpty()) {
            ASSERT_NE(e.back(), ' ') << s.toHex(' ').constData();
        }
        ASSERT_EQ(UnescapeIniValue(e), s) << s.toHex(' ').constData();
    }
}

TEST(IniValueEscaping, UnescapeIniValue_DropsALoneEscapeAtTheEnd) {
    EXPECT_EQ(UnescapeIniValue(bytes({0x41, 0xA0})), QByteArray("A"));
    // The byte after an escape is shifted even when it is the NUL mark.
    EXPECT_EQ(UnescapeIniValue(bytes({0xA0, 0x80})), bytes({0x60}));
    // Wrapping below zero: A0 10 gives F0.
    EXPECT_EQ(UnescapeIniValue(bytes({0xA0, 0x10})), bytes({0xF0}));
}

TEST(IniValueEscaping, WideToIniValue_ChoosesTheCompactForm) {
    const QString omega = units({0x03A9});
    struct Case {
        const char* what;
        QString text;
        // Compared with the escaped byte count, 0 meaning no limit. "a" plus omega takes 7 bytes
        // as UTF-16, so 7 keeps that form and 6 switches to UTF-8. The limit picks a form and does
        // not cap the result: "abcd" with limit 3 still yields 7 bytes.
        int32_t limit;
        QByteArray expected;
    };
    const Case cases[] = {
        {"one-byte characters are their bytes, escaped", QString::fromLatin1("a\tb\xE9 "), 0,
         bytes({'a', 0xA0, 0x29, 'b', 0xE9, 0xA0, 0x40})},
        {"a wide character gives the UTF-16 form with escaped NULs", "a" + omega, 0,
         bytes({0x80, 0x80, 'a', 0x80, 0xA9, 0xA0, 0x23})},
        {"UTF-16 form within the limit stays", "a" + omega, 7, bytes({0x80, 0x80, 'a', 0x80, 0xA9, 0xA0, 0x23})},
        {"escaped UTF-16 form over the limit gives UTF-8", "a" + omega, 6,
         bytes({0x80, 0xA0, 0x21, 'a', 0xCE, 0xA9})},
        {"a plain value over the limit also gives UTF-8", "abcd", 3, bytes({0x80, 0xA0, 0x21, 'a', 'b', 'c', 'd'})},
        {"a plain value within the limit stays plain", "abc", 3, QByteArray("abc")},
        {"empty stays empty", QString(), 5, QByteArray()},
    };
    for (const Case& c : cases) {
        QByteArray r;
        WideToIniValue(c.text, c.limit, r);
        EXPECT_EQ(r.toHex(' '), c.expected.toHex(' ')) << c.what;
        EXPECT_EQ(IniValueToWide(r), c.text) << c.what;
    }
}

TEST(IniValueEscaping, IniValueToWide_RoundTripsAnyText) {
    const QString texts[] = {
        QStringLiteral("plain"),
        QString::fromUtf16(u"trailing blank "),
        QString::fromUtf16(u"line\r\nbreak"),
        units({'a', 0, 1, 0x1F, 0x80, 0xA0, 0xFF}),
        units({0x65E5, 0x672C, 0x20}),
        units({0xD83D, 0xDE00}),
    };
    for (const QString& t : texts) {
        // Limit 1 pushes each of these texts into UTF-8, while 255 is above all their escaped
        // sizes, so both kinds of stored form get decoded.
        for (int32_t limit : {0, 1, 4, 255}) {
            QByteArray r;
            WideToIniValue(t, limit, r);
            EXPECT_EQ(IniValueToWide(r), t) << "limit " << limit;
        }
    }
}
