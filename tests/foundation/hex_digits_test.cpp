/*
 * Pins down how numbers are written as upper-case hexadecimal text of fixed width and how such
 * text is read back, malformed input included. The readers do not share one rule: the byte reader
 * counts odd characters as digits of some value, the word reader first cuts non-digits from both
 * ends, and the long word reader splits its text after four characters. The last test joins
 * writers and readers in a round trip.
 */
#include "foundation/hex_digits.h"

namespace {

// The expected value is an int so that the byte and the word reader can share the type.
struct ByteCase {
    const char* text;
    int expected;
};

}  // namespace

TEST(HexDigits, WritersGiveFixedWidthUpperCaseDigits) {
    EXPECT_EQ(ByteToHex(255).toStdString(), "FF");
    EXPECT_EQ(ByteToHex(10).toStdString(), "0A");
    EXPECT_EQ(ByteToHex(0).toStdString(), "00");
    EXPECT_EQ(WordToHex(0x1234).toStdString(), "1234");
    EXPECT_EQ(WordToHex(0xBE).toStdString(), "00BE");
    EXPECT_EQ(LongWordToHex(1).toStdString(), "00000001");
    EXPECT_EQ(LongWordToHex(0xDEADBEEF).toStdString(), "DEADBEEF");
    EXPECT_EQ(LongIntToHex(-1).toStdString(), "FFFFFFFF");
    EXPECT_EQ(LongIntToHex(0x7F).toStdString(), "0000007F");
}

TEST(HexDigits, PointerToHexShowsTheWholeAddress) {
    EXPECT_EQ(PointerToHex(reinterpret_cast<const void*>(uintptr_t(0x1234))).toStdString(), "00001234");
    if constexpr (sizeof(void*) == 8) {
        // An address beyond 32 bits is shown with sixteen digits instead of eight.
        const auto p = reinterpret_cast<const void*>(uintptr_t(0x00007F12345678ABull));
        EXPECT_EQ(PointerToHex(p).toStdString(), "00007F12345678AB");
    }
}

TEST(HexDigits, HexToByteReadsLeniently) {
    const ByteCase cases[] = {
        {"f", 15},     // read as 0f
        {"1 F", 31},   // blank removed
        {"zz", 0},     // unknown characters count 0
        {"G1", 1},     // 16 * 16 + 1 = 257, wrapped to a byte
        {"ff", 255},   {"FF", 255}, {"7fx", 127},  // characters after the second are ignored
        {"", 0},       {"   ", 0}, {"J0", 48},    // J counts 19: 19 * 16 = 304, wrapped
        {"0a", 10},    {"-1", 1},
    };
    // The wide and the byte string reader must agree on each text.
    for (const auto& c : cases) {
        EXPECT_EQ(HexToByteW(QString::fromLatin1(c.text)), c.expected) << c.text;
        EXPECT_EQ(HexToByteA(QByteArray(c.text)), c.expected) << c.text;
    }
}

TEST(HexDigits, HexToWordTrimsAndCutsNonDigitEnds) {
    // In " 0x1A2B " the blanks go, but the X stands between digits and stays; "0X1A" then reads as
    // 0x001A.
    const ByteCase cases[] = {
        {" 0x1A2B ", 0x001A},  // 0X1A2B: only the first four characters count
        {"1A2B", 0x1A2B},      {"1a2b", 0x1A2B}, {"ff", 0x00FF},
        {"#12#", 0x0012},      // the non-digit ends go before padding
        {"\t\r\n00FF", 0x00FF}, {"", 0},        {"ABCDEF", 0xABCD},
    };
    for (const auto& c : cases) EXPECT_EQ(HexToWord(QString::fromLatin1(c.text)), c.expected) << c.text;
}

TEST(HexDigits, HexToLongWordTakesHighWordFromTheFirstFourCharacters) {
    EXPECT_EQ(HexToLongWord(QStringLiteral("DEADBEEF")), 0xDEADBEEFu);
    EXPECT_EQ(HexToLongWord(QStringLiteral("00000001")), 1u);
    // All four characters go into the high word; nothing is left for the low word, which becomes
    // 0.
    EXPECT_EQ(HexToLongWord(QStringLiteral("1234")), 0x12340000u);
    EXPECT_EQ(HexToLongWord(QStringLiteral("12")), 0x00120000u);
}

TEST(HexDigits, WrittenTextsReadBack) {
    // The casts cut the value to the width under test: 0x12345678 is checked as the word 0x5678
    // and the byte 0x78.
    for (uint32_t v : {0u, 1u, 0xFFu, 0x8000u, 0x12345678u, 0xFFFFFFFFu}) {
        EXPECT_EQ(HexToLongWord(LongWordToHex(v)), v);
        EXPECT_EQ(HexToWord(WordToHex(uint16_t(v))), uint16_t(v));
        EXPECT_EQ(HexToByteW(ByteToHex(uint8_t(v))), uint8_t(v));
    }
}
