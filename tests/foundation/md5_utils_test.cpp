/*
 * Pins down the MD5 helpers: hashing in one call or in blocks, converting between digest and hex
 * text, comparing the two, and counting slices. digestOf is the reference for several tests, and
 * the known-value test ties it to real MD5 results. Digests and hex texts of the wrong length give
 * a fixed result or leave the target alone, whereas a null digest pointer or too small a slice
 * raises Exception.
 */
#include "foundation/md5_utils.h"

#include "foundation/exceptions.h"
#include "test_helpers.h"

#include <gtest/gtest.h>

namespace {

TMD5 digestOf(const QByteArray& data) {
    // CalcMD5 writes through a raw pointer, so the buffer must have its full length before the
    // call.
    TMD5 d(MD5DigestLength, '\0');
    CalcMD5(data.constData(), data.size(), reinterpret_cast<uint8_t*>(d.data()));
    return d;
}

}  // namespace

TEST(MD5Utils, CalcMD5GivesTheRfc1321TestValues) {
    struct Case {
        const char* data;
        const char* hex;
    };
    const Case cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const Case& c : cases) EXPECT_EQ(MD5ArrayToHex(digestOf(QByteArray(c.data))), QByteArray(c.hex)) << c.data;
}

TEST(MD5Utils, CalcMD5WithoutDigestPointerRaises) {
    try {
        CalcMD5("x", 1, nullptr);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("CalcMD5: PMD5 is nil"));
    }
}

TEST(MD5Utils, ContextOverBlocksEqualsDigestOfTheWhole) {
    QByteArray data;
    // The product alone repeats every 256 bytes. The shifted term adds 1 every 512 bytes, so bytes
    // 0 and 512 are 0 and 1, and blocks hashed in the wrong order would show.
    for (int i = 0; i < 300000; ++i) data.append(char(i * 7 + (i >> 9)));
    TMD5Context ctx;
    // Feeds blocks of 102400, 102400 and 95200 bytes; qMin keeps the last one inside the data.
    for (int pos = 0; pos < data.size(); pos += 102400) ctx.Update(data.constData() + pos, qMin(102400, int(data.size() - pos)));
    EXPECT_EQ(ctx.Final(), digestOf(data));
    // The context starts over after Final.
    EXPECT_EQ(MD5ArrayToHex(ctx.Final()), QByteArray("D41D8CD98F00B204E9800998ECF8427E"));
}

TEST(MD5Utils, ArrayToHexNeedsExactlySixteenBytes) {
    EXPECT_EQ(MD5ArrayToHex(TMD5()), QByteArray("(n/a)"));
    EXPECT_EQ(MD5ArrayToHex(TMD5(15, '\x01')), QByteArray("(n/a)"));
    EXPECT_EQ(MD5ArrayToHex(TMD5(17, '\x01')), QByteArray("(n/a)"));
    // Covers leading zeros, upper-case letters and bytes from 0x80 up, which must not be
    // sign-extended.
    EXPECT_EQ(MD5ArrayToHex(bytes({0x00, 0x01, 0x0a, 0x10, 0x7f, 0x80, 0xab, 0xff, 0, 0, 0, 0, 0, 0, 0, 0xfe})),
              QByteArray("00010A107F80ABFF00000000000000FE"));
}

TEST(MD5Utils, HexToArrayReadsThirtyTwoDigitsEitherCase) {
    TMD5 d;
    HexToMD5Array("d41d8cd98f00b204E9800998ECF8427E", d);
    EXPECT_EQ(d, digestOf(QByteArray()));
}

TEST(MD5Utils, HexToArrayLeavesTheDigestForOtherLengths) {
    // Differs from the digest that the 33-digit text begins with, so reading just its first 32
    // digits would be noticed.
    const TMD5 before = digestOf("abc");
    for (const char* text : {"D41D8CD98F00B204E9800998ECF8427E0", "D41D8CD98F00B204E9800998ECF8427", ""}) {
        TMD5 d = before;
        HexToMD5Array(text, d);
        EXPECT_EQ(d, before) << text;
    }
}

TEST(MD5Utils, EqualsHexIgnoresCaseAndNeedsThirtyTwoCharacters) {
    const TMD5 empty = digestOf(QByteArray());
    struct Case {
        const char* text;
        bool equal;
    };
    const Case cases[] = {
        {"D41D8CD98F00B204E9800998ECF8427E", true},
        {"d41d8cd98f00b204e9800998ecf8427e", true},
        {"D41D8CD98F00B204E9800998ECF8427", false},    // 31 characters
        {"D41D8CD98F00B204E9800998ECF8427E0", false},  // 33 characters
        {"D41D8CD98F00B204E9800998ECF8427F", false},   // last digit differs
        {"E41D8CD98F00B204E9800998ECF8427E", false},   // first digit differs
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(MD5EqualsHex(empty, c.text), c.equal) << c.text;
    // An empty digest does not count as the digest of empty input.
    EXPECT_FALSE(MD5EqualsHex(TMD5(), "D41D8CD98F00B204E9800998ECF8427E"));
}

TEST(MD5Utils, SliceCountRoundsUp) {
    struct Case {
        int64_t size, slice, count;
    };
    // The last case needs 64-bit arithmetic: 5 * 2^40 bytes in slices of 2^20 bytes give 5 * 2^20
    // slices.
    const Case cases[] = {
        {1048576, 1048576, 1}, {1048577, 1048576, 2}, {0, 1048576, 0}, {1, 512, 1},
        {512, 512, 1},         {513, 512, 2},         {int64_t(5) << 40, 1048576, int64_t(5) << 20},
    };
    for (const Case& c : cases) EXPECT_EQ(CalcMD5SliceCount(c.size, c.slice), c.count) << c.size << "/" << c.slice;
}

TEST(MD5Utils, SliceCountRaisesBelowFiveHundredTwelve) {
    // 511 is the largest rejected size, since the test above gets a count for 512.
    for (int64_t slice : {int64_t(511), int64_t(0), int64_t(-1)}) {
        try {
            CalcMD5SliceCount(1000, slice);
            FAIL() << "no exception for " << slice;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Error: CalcMD5SliceCount called with no slice size"));
        }
    }
}
