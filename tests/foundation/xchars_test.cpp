/*
 * Checks compact text fields that hold numbers, dates and times, along with a weekday byte, a
 * seven-bit character code, a hash and the conversion between QDateTime and day counts. The fields
 * split a number into base-224 digits, lowest first, and store each digit plus 32, so zero shows
 * as a blank. Fixed byte examples pin the stored form, and round trips cover a wide range of
 * values. Both are needed: a round trip alone would still pass if writer and reader changed
 * together.
 */
#include "foundation/date_time.h"
#include "test_helpers.h"
#include "foundation/exceptions.h"
#include "foundation/xchars.h"

#include <cmath>
#include <random>

namespace {

// Lets expectations be written as calendar times; fractions of a second go into ms, so 300 means
// 0.3 s.
TDateTime local(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return QDateTimeToDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms)));
}

// The record shape the options string uses: the weekday byte comes first.
struct TimeWindowRecord {
    // The defaults are values that a stray write would disturb, so the test can tell that the
    // neighbouring members were left alone.
    uint8_t Days = 99;
    bool Enabled = true;
    TDateTime MinTime = 0.25;
};

constexpr double kSecond = 1.0 / 86400.0;
// A time field counts in 1/112 s, and a day has 86400 * 112 = 9676800 of these units.
constexpr double kTimeUnit = 1.0 / 9676800.0;

}  // namespace

// 224 is digit 0 followed by digit 1, hence bytes 32 and 33. Three digits reach 224^3 - 1 =
// 11239423; one more wraps to blanks without an error. Both sides are compared as hex so that a
// failure is readable.
TEST(XChars, IntToXChars_WritesThreeBase224DigitsLowFirst) {
    const struct {
        int32_t value;
        QByteArray expected;
    } cases[] = {
        {0, "   "},
        {1, bytes({33, 32, 32})},
        {223, bytes({255, 32, 32})},
        {224, bytes({32, 33, 32})},
        {224 * 224, bytes({32, 32, 33})},
        {11239423, bytes({255, 255, 255})},
        {11239424, "   "},  // the digit above the field is lost
    };
    for (const auto& c : cases) EXPECT_EQ(IntToXChars(c.value).toHex(' '), c.expected.toHex(' ')) << c.value;
}

// A field of another length reads as 0, not as a shorter or longer number, and so do blanks and
// bytes below 32.
TEST(XChars, XCharsToInt_ReadsOnlyThreeByteFields) {
    const struct {
        const char* what;
        QByteArray field;
        int32_t expected;
    } cases[] = {
        {"224", bytes({32, 33, 32}), 224},
        {"largest", bytes({255, 255, 255}), 11239423},
        {"blanks", "   ", 0},
        {"empty", "", 0},
        {"NULs and control blanks", bytes({'\t', 0, 0}), 0},
        {"two bytes", bytes({32, 33}), 0},
        {"four bytes", bytes({33, 33, 33, 33}), 0},
        {"trailing blanks are zero digits", bytes({33, 32, 32}), 1},
    };
    for (const auto& c : cases) EXPECT_EQ(XCharsToInt(c.field), c.expected) << c.what;
}

TEST(XChars, IntegerFieldsRoundTrip) {
    // A fixed seed repeats the same values on each run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> any(0, 11239423);
    std::vector<int32_t> values = {0, 1, 31, 32, 223, 224, 225, 50175, 50176, 11239423};
    for (int i = 0; i < 2000; ++i) values.push_back(any(rng));
    for (int32_t v : values) {
        const QByteArray f = IntToXChars(v);
        ASSERT_EQ(f.size(), 3);
        for (char b : f) ASSERT_GE(uint8_t(b), 32);
        EXPECT_EQ(XCharsToInt(f), v);
        // The default of -1 can't equal a tested value, so a rejected field is noticed.
        for (int width : {4, 5, 8}) EXPECT_EQ(XCharsToInt64(Int64ToXChars(width, v), width, 0, INT64_MAX, -1), v);
    }
    EXPECT_EQ(XCharsToInt64(Int64ToXChars(8, INT32_MAX), 8, 0, INT64_MAX, 0), INT32_MAX);
    // 50175 is 223 * 224 + 223, the largest number that two digits can hold.
    EXPECT_EQ(XCharsToInt64(Int64ToXChars(2, 50175), 2, 0, INT64_MAX, 0), 50175);
}

// The first two values lie just outside the 32-bit range on either side. The range is checked for
// narrow fields too. Higher digits are filled up with blanks, as in 50176 at width 4.
TEST(XChars, Int64ToXChars_RefusesValuesOutside32Bits) {
    EXPECT_THROW(Int64ToXChars(8, int64_t(1) << 31), ERangeError);
    EXPECT_THROW(Int64ToXChars(8, -(int64_t(1) << 31) - 1), ERangeError);
    EXPECT_THROW(Int64ToXChars(2, INT64_MAX), ERangeError);
    EXPECT_NO_THROW(Int64ToXChars(8, INT32_MAX));
    EXPECT_EQ(Int64ToXChars(4, 224 * 224), bytes({32, 32, 33, 32}));
    EXPECT_EQ(Int64ToXChars(2, 0), "  ");
}

// The default stands in for a wrong width, an overflow or a value out of bounds, but not for a
// blank field, which is a real 0. A maximum that isn't above the minimum switches off both bounds,
// so 1000000 passes with 10 and 3. A byte below 32 takes no digit place: 33, 10, 33 reads as 1 +
// 224 = 225, not 1 + 50176.
TEST(XChars, XCharsToInt64_FallsBackAsDocumented) {
    const QByteArray five = Int64ToXChars(8, 5);
    const QByteArray big = Int64ToXChars(8, 1000000);
    const struct {
        const char* what;
        QByteArray field;
        int64_t width, min, max, def, expected;
    } cases[] = {
        {"blank field is 0, not the default", QByteArray(8, ' '), 8, 0, INT64_MAX, 7, 0},
        {"NUL field is 0", QByteArray(8, '\0'), 8, 0, INT64_MAX, 7, 0},
        {"wrong width gives the default", QByteArray(7, '!'), 8, 0, INT64_MAX, 7, 7},
        {"plain value", five, 8, 0, INT64_MAX, 7, 5},
        {"below the minimum", five, 8, 6, INT64_MAX, 7, 7},
        {"above the maximum", big, 8, 0, 999, 7, 7},
        {"maximum not above minimum means no bound", big, 8, 10, 10, 7, 1000000},
        {"maximum below minimum means no bound", big, 8, 10, 3, 7, 1000000},
        {"wrong width default still checked against the minimum", QByteArray(3, '!'), 8, 10, 0, 7, 7},
        {"byte below 32 adds no digit", bytes({33, 10, 33}), 3, 0, INT64_MAX, 7, 225},
        {"overflow gives the default", QByteArray(9, char(255)), 9, 0, INT64_MAX, 7, 7},
        {"widest value without overflow", QByteArray(8, char(255)), 8, 0, INT64_MAX, 7,
         int64_t(6338465731314712575)},  // 224^8 - 1
    };
    for (const auto& c : cases)
        EXPECT_EQ(XCharsToInt64(c.field, c.width, c.min, c.max, c.def), c.expected) << c.what;
}

// Rounding can carry into the next day and month: 23:59:59.8 on 31 January becomes midnight on 1
// February.
TEST(XChars, DateTimeFields_RoundToWholeSeconds) {
    const struct {
        const char* what;
        TDateTime written, expected;
    } cases[] = {
        {"three tenths round down", local(2024, 3, 15, 12, 0, 0, 300), local(2024, 3, 15, 12, 0, 0)},
        {"seven tenths round up", local(2024, 3, 15, 12, 0, 0, 700), local(2024, 3, 15, 12, 0, 1)},
        {"half a second rounds up", local(2024, 3, 15, 12, 0, 0, 550), local(2024, 3, 15, 12, 0, 1)},
        {"last second of a day", local(2030, 1, 31, 23, 59, 59), local(2030, 1, 31, 23, 59, 59)},
        {"into the next day", local(2030, 1, 31, 23, 59, 59, 800), local(2030, 2, 1, 0, 0, 0)},
    };
    for (const auto& c : cases) {
        const QByteArray f = DateTimeToXChars(c.written);
        ASSERT_EQ(f.size(), 5) << c.what;
        // Dates this late read the same under both settings of the flag.
        for (bool tenths : {false, true})
            EXPECT_EQ(DateTimeToQDateTime(XCharsToDateTime(f, tenths)), DateTimeToQDateTime(c.expected)) << c.what;
    }
}

TEST(XChars, DateTimeFields_RoundTripWithinASecond) {
    std::mt19937 rng(11);
    // The range starts at day 5800, which is 501120000 s or 5011200000 tenths. That lies above the
    // 5000000000 limit below which a field may be read as whole seconds, so the flag makes no
    // difference here.
    std::uniform_int_distribution<int64_t> seconds(int64_t(5800) * 86400, int64_t(120000) * 86400);
    std::uniform_int_distribution<int> millis(0, 999);
    for (int i = 0; i < 5000; ++i) {
        const int64_t s = seconds(rng);
        const TDateTime whole = double(s) / 86400.0;
        for (bool tenths : {false, true})
            EXPECT_NEAR(XCharsToDateTime(DateTimeToXChars(whole), tenths), whole, 1e-6 * kSecond) << s;
        const TDateTime t = (double(s) + millis(rng) / 1000.0) / 86400.0;
        const TDateTime back = XCharsToDateTime(DateTimeToXChars(t), true);
        // Writing rounds to the nearest second, so the result may be off by half a second; the
        // small extra allows for floating-point error.
        EXPECT_NEAR(back, t, 0.5 * kSecond + 1e-6 * kSecond);
        // What comes back must be a whole number of seconds.
        EXPECT_NEAR(back * 86400.0, std::round(back * 86400.0), 1e-4);
    }
}

TEST(XChars, XCharsToDateTime_ReadsOlderSecondFields) {
    // Values beyond 32 bits, which only the date-time writer produces.
    auto field = [](int64_t v) {
        QByteArray out;
        for (int i = 0; i < 5; ++i, v /= 224) out.append(char(v % 224 + 32));
        return out;
    };
    const QByteArray three = field(3'000'000'000);
    EXPECT_DOUBLE_EQ(XCharsToDateTime(three, false), 3'000'000'000.5 / 86400.0);
    EXPECT_NEAR(XCharsToDateTime(three, false), 34722.22, 0.01);
    EXPECT_DOUBLE_EQ(XCharsToDateTime(three, true), 300'000'000.0 / 86400.0);
    EXPECT_DOUBLE_EQ(XCharsToDateTime(field(4'999'999'999), false), 4'999'999'999.5 / 86400.0);
    EXPECT_DOUBLE_EQ(XCharsToDateTime(field(5'000'000'000), false), 500'000'000.0 / 86400.0);
    EXPECT_EQ(XCharsToDateTime("     ", false), 0);
    EXPECT_EQ(XCharsToDateTime("", true), 0);
    EXPECT_DOUBLE_EQ(XCharsToDateTime("!!!!", false), 0.5 / 86400.0);  // wrong length reads as 0 seconds
    EXPECT_EQ(XCharsToDateTime("!!!!", true), 0);
}

// Midnight would be stored as three blanks, the same as an unset time. It is written as a full day
// instead: 9676800 = 0 + 192 * 224 + 192 * 50176, which gives bytes 32, 224 and 224, and reads
// back as 0.
TEST(XChars, TimeFields_KeepUsedMidnightApartFromUnset) {
    const QByteArray midnight = TimeToXChars(true, local(2024, 3, 15, 0, 0, 0));
    EXPECT_NE(midnight, "   ");
    EXPECT_EQ(midnight, bytes({32, 224, 224}));  // a whole day of 1/112 s
    // Set to the opposite of the expected answer before each checked read, so the call has to
    // write it.
    bool used = false;
    EXPECT_EQ(XCharsToTime(midnight, &used), 0);
    EXPECT_TRUE(used);

    const QByteArray unset = TimeToXChars(false, 0.75);
    EXPECT_EQ(unset, "   ");
    used = true;
    EXPECT_EQ(XCharsToTime(unset, &used), 0);
    EXPECT_FALSE(used);
    EXPECT_EQ(XCharsToTime(unset), 0);

    used = false;
    EXPECT_EQ(XCharsToTime("!!", &used), 0);  // set, but not three bytes
    EXPECT_TRUE(used);
}

TEST(XChars, TimeFields_RoundTripWithin1Of112Second) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> day(0.0, 1.0);
    // Includes the smallest unit, a value just short of a day's end and one with whole days in
    // front, of which only the time of day is kept.
    std::vector<double> times = {kTimeUnit, 0.5, 0.25 + 1e-9, 1.0 - 1e-12, 45366.75};
    for (int i = 0; i < 5000; ++i) times.push_back(day(rng) + (i % 2 ? 45000 : 0));
    for (double t : times) {
        const double tod = t - std::trunc(t);
        bool used = false;
        const double back = XCharsToTime(TimeToXChars(true, t), &used);
        EXPECT_TRUE(used);
        EXPECT_GE(back, 0.0);
        EXPECT_LT(back, 1.0);
        // Close to the time of day, or to the midnight it rounds down to across a day's end.
        const double d = std::min(std::fabs(back - tod), std::fabs(back + 1.0 - tod));
        EXPECT_LE(d, kTimeUnit + 1e-12) << t;
    }
}

// The four accepted ranges are exactly the byte values with bit 5 set. There are 128 of them, one
// for each seven-bit value.
TEST(XChars, PrintableChars_CoverSevenBitValues) {
    EXPECT_EQ(ByteToPrintableCharA(0), " ");
    EXPECT_EQ(PrintableCharToByte(" "), 0);
    EXPECT_EQ(ByteToPrintableCharA(32), "`");
    EXPECT_EQ(ByteToPrintableCharA(127), bytes({255}));
    for (int b = 0; b < 128; ++b) {
        const QByteArray c = ByteToPrintableCharA(uint8_t(b));
        ASSERT_EQ(c.size(), 1);
        const int v = uint8_t(c[0]);
        EXPECT_TRUE((v >= 32 && v <= 63) || (v >= 96 && v <= 127) || (v >= 160 && v <= 191) || v >= 224) << b;
        EXPECT_EQ(PrintableCharToByte(c), b);
        // The top bit of the input is dropped, so b and b + 128 give the same character.
        EXPECT_EQ(ByteToPrintableCharA(uint8_t(b + 128)), c);
    }
    EXPECT_EQ(PrintableCharToByte(""), 0);
    EXPECT_EQ(PrintableCharToByte("ab"), 0);
}

// The stored byte is the weekday value plus 1: 128 gives 127 and 1 gives 0. A string that isn't
// one byte long gives 0.
TEST(XChars, DecodeTimeWindowChar_SetsOnlyTheWeekdayByte) {
    TimeWindowRecord w;
    DecodeTimeWindowChar(bytes({128}), w);
    EXPECT_EQ(w.Days, 127);
    EXPECT_TRUE(w.Enabled);
    EXPECT_EQ(w.MinTime, 0.25);
    DecodeTimeWindowChar(bytes({1}), w);
    EXPECT_EQ(w.Days, 0);
    w.Days = 5;
    DecodeTimeWindowChar("", w);
    EXPECT_EQ(w.Days, 0);
    w.Days = 5;
    DecodeTimeWindowChar("ab", w);
    EXPECT_EQ(w.Days, 0);
    w.Days = 5;
    // Byte 0 would mean -1, which the weekday byte can't hold. The call throws before changing the
    // record, so 5 stays.
    EXPECT_THROW(DecodeTimeWindowChar(bytes({0}), w), ERangeError);
    EXPECT_EQ(w.Days, 5);
}

// Weights repeat every four bytes: 256, 65536, 16777216, then 1. Bytes are signed, so 0x81 in
// third place is -127 * 2^24 = -2130706432. The sum is reduced modulo 2^31 and keeps its sign.
TEST(XChars, WordSumHash_WeighsBytesByPosition) {
    const struct {
        QByteArray text;
        int32_t expected;
    } cases[] = {
        {"", 0},
        {bytes({1}), 256},
        {bytes({1, 1}), 256 + 65536},
        {bytes({0, 0, 1}), 16777216},
        {bytes({0, 0, 0, 5}), 5},
        {"abcd", 97 * 256 + 98 * 65536 + 99 * 16777216 + 100},
        {bytes({0, 0, 0x80}), 0},                 // -2^31 leaves no remainder
        {bytes({0, 0, 0x81}), -2130706432},       // the high byte counts as negative
        {bytes({0, 0, 0x7F, 0, 0, 0, 0x7F}), 2113929216},  // 2 x 127 x 2^24 mod 2^31
        {bytes({0, 0, 0x81, 0, 0, 0, 0x81}), -2113929216},
    };
    for (const auto& c : cases) EXPECT_EQ(WordSumHash(c.text), c.expected) << c.text.toHex(' ').constData();
}

// Before the origin the whole part counts back while the fraction still runs forward through the
// day: 29 December at 6:00 is -1.25, not -0.75.
TEST(DateTimeConversion, CountsDaysFromTheOriginInLocalTime) {
    const struct {
        QDateTime dt;
        TDateTime value;
    } cases[] = {
        {QDateTime(QDate(1899, 12, 30), QTime(0, 0)), 0.0},
        {QDateTime(QDate(1900, 1, 1), QTime(12, 0)), 2.5},
        {QDateTime(QDate(1899, 12, 29), QTime(6, 0)), -1.25},
        {QDateTime(QDate(2024, 3, 15), QTime(18, 0)), 45366.75},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(QDateTimeToDateTime(c.dt), c.value) << c.dt.toString().toStdString();
        EXPECT_EQ(DateTimeToQDateTime(c.value), c.dt) << c.value;
    }
    // An invalid QDateTime gives 0, the same as the origin itself.
    EXPECT_EQ(QDateTimeToDateTime(QDateTime()), 0);
    // A value within a millisecond of midnight must round to the next day and not stop at
    // 23:59:59.
    EXPECT_EQ(DateTimeToQDateTime(1.0 - 1e-12), QDateTime(QDate(1899, 12, 31), QTime(0, 0)));
}

// Found by fuzzing: a whole second could be written one unit short, read back just before that
// second and, once its fraction was dropped, saved a second earlier each time.
TEST(XCharsTime, EveryWholeSecondOfTheDayReadsBackToItself) {
    for (int second = 0; second < 86400; ++second) {
        int h = second / 3600, m = second / 60 % 60, s = second % 60;
        const TDateTime t = h / 24.0 + m / 1440.0 + s / 86400.0;
        const TDateTime back = XCharsToTime(TimeToXChars(true, t));
        int bh, bm, bs, bms;
        // Adding half a second before splitting keeps a tiny shortfall from turning 12:00:00 into
        // 11:59:59.
        DecodeTime(back + 0.5 / 86400.0, bh, bm, bs, bms);  // the unit is 1/112 s: round to the second
        ASSERT_EQ(bh * 3600 + bm * 60 + bs, second == 0 ? 0 : second) << "second " << second;
        // Also checks the raw value, since the rounding above would hide a time that is one unit
        // short.
        ASSERT_GE(back * 86400.0, second - 1e-6) << "second " << second;
    }
}

// Found by fuzzing: a damaged time field (a byte below the zero digit) read as a negative time,
// which was written as other bytes and read back as another time.
TEST(XCharsTime, TimesOfDayStayWithinTheDay) {
    // A negative time wraps into the day, so -0.25 is stored as 0.75.
    EXPECT_EQ(TimeToXChars(true, -0.25), TimeToXChars(true, 0.75));
    // The first two fields hold bytes below 32. The third reads as 11239423 units, more than the
    // 9676800 in a day.
    const QByteArray damaged[] = {QByteArray("A \x08"), QByteArray("\x01\x02\x03"), QByteArray("\xff\xff\xff")};
    for (const QByteArray& field : damaged) {
        const TDateTime t = XCharsToTime(field);
        EXPECT_GE(t, 0.0) << field.toHex().constData();
        EXPECT_LT(t, 1.0) << field.toHex().constData();
        const QByteArray written = TimeToXChars(true, t);
        // The first rewrite may change a damaged field, but from then on reading and writing must
        // give the same bytes, or a time would drift with each save.
        EXPECT_EQ(TimeToXChars(true, XCharsToTime(written)), written) << field.toHex().constData();
    }
}
