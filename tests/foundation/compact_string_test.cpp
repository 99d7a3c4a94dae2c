/*
 * Checks a string container that picks its byte layout from the content and a mode number. Text
 * made only of units up to 0xFF is stored one byte per unit; other text gets a two-byte marker
 * followed by UTF-16 or UTF-8. Tables pin the exact bytes for encoding and for decoding to Unicode
 * or 8-bit text, and a round-trip test then runs fixed and generated texts through many modes. The
 * small helpers behind these steps are tested last.
 */
#include "foundation/compact_string.h"
#include "test_helpers.h"

#include "platform/code_pages.h"

#include <random>

namespace {

// U+03A9 lies above 0xFF, so it rules out the plain form; in the UTF-16 form its low byte comes
// first, A9 03.
const QString kOmega = units({0x03A9});

struct EncodeCase {
    const char* what;
    QString text;
    // Zero or a negative value sets no limit, and 2 forces UTF-8. Another positive value is the
    // largest UTF-16 container in bytes, marker included. An \"a\" with an omega takes 2 + 4 = 6
    // bytes, so limit 6 keeps UTF-16 and limit 5 switches to UTF-8.
    int32_t mode;
    QByteArray expected;
};

}  // namespace

TEST(CompactString, EncodeCompactStr_ChoosesFormByContentAndMode) {
    // A switch to UTF-8 is final even if it does not help: two CJK characters take 6 bytes as
    // UTF-16 and 8 as UTF-8, yet limit 5 yields the 8 bytes. With a leading NUL and an omega the
    // UTF-16 bytes already begin 00 00, so no second marker is put in front.
    const EncodeCase cases[] = {
        {"latin text is plain", "abc", 0, "abc"},
        {"e acute is one byte", units({0xE9}), 0, bytes({0xE9})},
        {"byte FF stays plain", units({0xFF, 'x'}), 0, bytes({0xFF, 'x'})},
        {"omega takes UTF-16 form", kOmega, 0, bytes({0, 0, 0xA9, 0x03})},
        {"negative mode acts as no limit", kOmega, -5, bytes({0, 0, 0xA9, 0x03})},
        {"limit 3 exceeded switches to UTF-8", "a" + kOmega, 3, bytes({0, 1, 0x61, 0xCE, 0xA9})},
        {"limit 5 exceeded switches to UTF-8", "a" + kOmega, 5, bytes({0, 1, 0x61, 0xCE, 0xA9})},
        {"limit equal to size keeps UTF-16", "a" + kOmega, 6, bytes({0, 0, 0x61, 0, 0xA9, 0x03})},
        {"limit 1 gives UTF-8 even when longer", units({0x65E5, 0x672C}), 1,
         bytes({0, 1, 0xE6, 0x97, 0xA5, 0xE6, 0x9C, 0xAC})},
        {"UTF-8 replacement is not checked again", units({0x65E5, 0x672C}), 5,
         bytes({0, 1, 0xE6, 0x97, 0xA5, 0xE6, 0x9C, 0xAC})},
        {"limit never applies to plain form", "abcdef", 3, "abcdef"},
        {"mode 2 always UTF-8", "abc", 2, bytes({0, 1, 'a', 'b', 'c'})},
        {"mode 2 with omega", kOmega, 2, bytes({0, 1, 0xCE, 0xA9})},
        {"empty in mode 0", "", 0, ""},
        {"empty in mode 3", "", 3, ""},
        {"empty in mode 2 is the bare marker", "", 2, bytes({0, 1})},
        {"surrogate pair as two units", units({0xD83D, 0xDE00}), 0, bytes({0, 0, 0x3D, 0xD8, 0x00, 0xDE})},
        {"leading NUL with latin text is plain", units({0, 'A'}), 0, bytes({0, 0x41})},
        {"leading NUL with omega gets no marker", units({0, 0x03A9}), 0, bytes({0, 0, 0xA9, 0x03})},
    };
    for (const auto& c : cases) {
        // Comparing hex dumps makes a failure show the bytes themselves, NULs included.
        EXPECT_EQ(EncodeCompactStr(c.text, c.mode).toHex(' '), c.expected.toHex(' ')) << c.what;
        // The second function takes the same two arguments in reverse order and must give the same
        // container.
        EXPECT_EQ(EncodeCompactStr2(c.mode, c.text), EncodeCompactStr(c.text, c.mode)) << c.what;
    }
}

TEST(CompactString, DecodeCompactStr_ReadsEveryForm) {
    // A container counts as marked only with at least two bytes and a NUL first. Then byte 1
    // chooses: 0 means UTF-16, 1 means UTF-8, and another value means unmarked UTF-16 read from
    // byte 0. So 00 41 is the single unit 0x4100, low byte first.
    const struct {
        const char* what;
        QByteArray container;
        QString expected;
    } cases[] = {
        {"empty container", "", ""},
        {"plain bytes", "abc", "abc"},
        {"plain high bytes", bytes({0xE9, 0xFF}), units({0xE9, 0xFF})},
        {"single NUL is plain", bytes({0}), units({0})},
        {"byte 1 not NUL is plain", bytes({'a', 0, 0}), units({'a', 0, 0})},
        {"UTF-16 form", bytes({0, 0, 0xA9, 0x03}), kOmega},
        {"UTF-16 odd trailing byte ignored", bytes({0, 0, 0x41}), ""},
        {"UTF-16 odd byte after a unit", bytes({0, 0, 0x41, 0, 0x42}), "A"},
        {"bare UTF-16 marker", bytes({0, 0}), ""},
        {"bare UTF-8 marker", bytes({0, 1}), ""},
        {"UTF-8 form", bytes({0, 1, 0xC3, 0xA4}), units({0xE4})},
        {"malformed UTF-8 gives replacement", bytes({0, 1, 'a', 0xFF}), units({'a', 0xFFFD})},
        {"raw form from byte 0", bytes({0, 0x41}), units({0x4100})},
        {"raw form several units", bytes({0, 2, 0x41, 0}), units({0x0200, 'A'})},
        {"raw form odd byte ignored", bytes({0, 0x41, 0x42}), units({0x4100})},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeCompactStr(c.container), c.expected) << c.what;
}

TEST(CompactString, DecodeCompactStrA_ReplacesWhatTheCodePageCannotHold) {
    // The forms differ in how they reach 8 bits. UTF-16 units up to 0xFF give their low byte and
    // larger ones a question mark, while UTF-8 text goes through the system code page, which is
    // why the euro sign becomes 0x80 there.
    const struct {
        const char* what;
        QByteArray container;
        QByteArray expected;
    } cases[] = {
        {"plain stays as is", bytes({'a', 0xE9, 0xFF}), bytes({'a', 0xE9, 0xFF})},
        {"single NUL stays", bytes({0}), bytes({0})},
        {"omega becomes ?", bytes({0, 0, 0xA9, 0x03}), "?"},
        {"UTF-16 latin unit gives its low byte", bytes({0, 0, 0x61, 0, 0xE9, 0, 0xA9, 0x03}), bytes({'a', 0xE9, '?'})},
        {"UTF-16 odd byte ignored", bytes({0, 0, 0x41}), ""},
        {"UTF-8 a umlaut without marker", bytes({0, 1, 0xC3, 0xA4}), bytes({0xE4})},
        {"UTF-8 euro through system code page", bytes({0, 1, 0xE2, 0x82, 0xAC}), bytes({0x80})},
        {"UTF-8 omega becomes ?", bytes({0, 1, 0xCE, 0xA9}), "?"},
        {"raw unit with high byte becomes ?", bytes({0, 0x41}), "?"},
        {"raw units from byte 0", bytes({0, 2, 0x41, 0}), "?A"},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeCompactStrA(c.container).toHex(' '), c.expected.toHex(' ')) << c.what;
}

TEST(CompactString, LeadingNulDoesNotSurvive) {
    // No caller stores such strings; the layout cannot tell them from a marked container.
    const QByteArray c = EncodeCompactStr(units({0, 'A'}), 0);
    // The text was stored plainly as 00 41, and the decoder takes those two bytes for one UTF-16
    // unit.
    EXPECT_EQ(DecodeCompactStr(c), units({0x4100}));
}

TEST(CompactString, EveryModeRoundTrips) {
    // None of these texts starts with a NUL, since such a text would not come back; a NUL at the
    // end is harmless.
    std::vector<QString> texts = {"",
                                  "abc",
                                  units({0xE9}),
                                  kOmega,
                                  "a" + kOmega,
                                  units({'x', 0}),
                                  units({0xFF, 0xFE, 0x80}),
                                  QString::fromUtf8("日本語のファイル名.txt"),
                                  QString::fromUtf8("Grüße/Ärger\\€"),
                                  units({0xD83D, 0xDE00, 'x'})};
    // The fixed seed repeats the same texts on each run with the same library, so a failure can be
    // reproduced.
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> len(1, 40);
    std::uniform_int_distribution<int> pick(0, 3);
    for (int n = 0; n < 300; ++n) {
        QString s;
        const int l = len(rng);
        for (int i = 0; i < l; ++i) {
            char32_t cp = 0;
            // The four ranges cover ASCII without NUL, the upper Latin-1 half, other characters
            // below the surrogates, and characters that need a surrogate pair. Stopping at 0xD7FF
            // keeps lone surrogates out, which UTF-8 could not carry back.
            switch (pick(rng)) {
                case 0: cp = std::uniform_int_distribution<char32_t>(1, 0x7F)(rng); break;
                case 1: cp = std::uniform_int_distribution<char32_t>(0x80, 0xFF)(rng); break;
                case 2: cp = std::uniform_int_distribution<char32_t>(0x100, 0xD7FF)(rng); break;
                default: cp = std::uniform_int_distribution<char32_t>(0x10000, 0x10FFFF)(rng); break;
            }
            s.append(QString::fromUcs4(&cp, 1));
        }
        texts.push_back(s);
    }
    // The values cover no limit, forced UTF-8, limits that many texts exceed, and 1000, which none
    // reaches: 40 surrogate pairs take 160 bytes plus the marker.
    for (int32_t mode : {-1, 0, 1, 2, 3, 4, 6, 10, 1000}) {
        for (const QString& t : texts) {
            const QByteArray c = EncodeCompactStr(t, mode);
            EXPECT_EQ(DecodeCompactStr(c), t) << "mode " << mode << " container " << c.toHex(' ').constData();
            // The UTF-8 form reaches 8 bits through the system code page, the others byte for byte.
            if (!HasNonLatin1Chars(t)) {
                // Latin-1 text ignores limits, so only mode 2 puts it into the UTF-8 form.
                EXPECT_EQ(DecodeCompactStrA(c), mode == 2 ? ToAnsi(t) : StrToLatin1(t));
            }
        }
    }
}

TEST(CompactString, LatinTextDecodesTo8BitInPlainAndUtf16Form) {
    const QString t = units({'a', 0xE9, 0xFF, 0x80});
    EXPECT_EQ(DecodeCompactStrA(EncodeCompactStr(t, 0)), StrToLatin1(t));
    // Calling the helper directly forces the UTF-16 form on text that the encoder would store
    // plainly.
    EXPECT_EQ(DecodeCompactStrA(UTF16WithMarker(t)), StrToLatin1(t));
}

TEST(CompactString, HelpersFollowTheirOwnDefinitions) {
    EXPECT_FALSE(IsCompactStrMarked(""));
    EXPECT_FALSE(IsCompactStrMarked(bytes({0})));
    EXPECT_FALSE(IsCompactStrMarked(bytes({'a', 0})));
    EXPECT_TRUE(IsCompactStrMarked(bytes({0, 'a'})));
    EXPECT_TRUE(IsCompactStrMarked(bytes({0, 0})));

    EXPECT_FALSE(HasNonLatin1Chars(""));
    EXPECT_FALSE(HasNonLatin1Chars(units({0xFF})));
    EXPECT_TRUE(HasNonLatin1Chars(units({'a', 0x100})));

    EXPECT_EQ(StrToLatin1(units({'a', 0xE9, 0x3A9, 0})), bytes({'a', 0xE9, '?', 0}));
    EXPECT_EQ(Latin1ToStr(bytes({'a', 0xE9, 0x80, 0})), units({'a', 0xE9, 0x80, 0}));

    EXPECT_EQ(UTF8WithMarker(""), bytes({0, 1}));
    // Empty text gets no marker here, unlike in the UTF-8 helper, where the marker stays.
    EXPECT_EQ(UTF16WithMarker(""), QByteArray());
    EXPECT_EQ(UTF16WithMarker("A"), bytes({0, 0, 'A', 0}));
    // The leading NUL unit already supplies the bytes 00 00, so the result equals that of \"A\"
    // alone and the NUL is lost on decoding.
    EXPECT_EQ(UTF16WithMarker(units({0, 'A'})), bytes({0, 0, 'A', 0}));
}
