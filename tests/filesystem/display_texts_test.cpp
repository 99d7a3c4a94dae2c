/*
 * Pins down the texts made from schedule dates, stamps, byte counts and mangled file names, and
 * the parsers that read such texts back. The tests run in one fixture that holds the clock at a
 * fixed moment and saves the global format settings before each test, then undoes both afterwards.
 * That lets a test swap separators freely and lets words such as Today be compared exactly.
 */
#include "filesystem/display_texts.h"

#include "foundation/date_format.h"
#include "foundation/date_texts.h"
#include "foundation/format_settings.h"
#include "foundation/generic_texts.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

TDateTime At(int y, int m, int d, int h = 0, int n = 0, int s = 0) {
    TDateTime t = 0;
    TryEncodeDateTime(y, m, d, h, n, s, 0, t);
    return t;
}

// Noon leaves room on both sides of the same day: 11:00 is already past and 14:30 is still to
// come.
TDateTime FixedNow() { return At(2026, 3, 4, 12, 0); }

class DisplayTextsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must run before a test body changes a separator, since FormatSettings() hands out the
        // one shared object and TearDown copies this value back.
        saved = FormatSettings();
        SetDisplayTextsClock(FixedNow);
    }
    void TearDown() override {
        FormatSettings() = saved;
        SetDisplayTextsClock(nullptr);
    }
    TFormatSettings saved;
};

TEST_F(DisplayTextsTest, SpecialScheduleDates) {
    for (TDateTime d : {500000.0, 500001.0, 500002.0, 500003.0}) EXPECT_TRUE(IsSpecialScheduleDate(d));
    EXPECT_FALSE(IsSpecialScheduleDate(500004));
    EXPECT_TRUE(IsWaitingScheduleDate(500000));
    EXPECT_TRUE(IsWaitingScheduleDate(500001));
    EXPECT_FALSE(IsWaitingScheduleDate(500002));
}

TEST_F(DisplayTextsTest, NextRunTextOfStates) {
    // With off set, 500000 and 500001 turn into Scheduler OFF, while 500002 and 500003 keep their
    // log-on and log-off texts. 34999.5 yields an empty text.
    const struct {
        TDateTime when;
        bool off;
        QString expected;
    } cases[] = {
        {500000, false, u"Waiting For Availability"_s}, {500000, true, u"Scheduler OFF"_s},
        {500001, false, u"Monitoring Folders"_s},       {500001, true, u"Scheduler OFF"_s},
        {500002, false, u"Waiting For Log-On"_s},       {500002, true, u"Waiting For Log-On"_s},
        {500003, true, u"Waiting For Log-Off"_s},       {34999.5, false, QString()},
    };
    for (const auto& c : cases) EXPECT_EQ(NextRunText(c.off, false, false, c.when), c.expected) << c.when;
}

TEST_F(DisplayTextsTest, NextRunTextOfTimes) {
    const TDateTime today = At(2026, 3, 4, 14, 30);
    const QString t = TimeToStrNoSeconds(false, today);
    EXPECT_EQ(NextRunText(false, false, false, today), u"Today, "_s + t);
    EXPECT_EQ(NextRunText(false, false, false, today + 1), u"Tomorrow, "_s + t);
    EXPECT_EQ(NextRunText(false, false, false, today - 1), u"Yesterday, "_s + t);
    EXPECT_EQ(NextRunText(false, false, false, today + 5), DateToStr(today + 5) + u", "_s + t);
    EXPECT_EQ(NextRunText(false, true, false, today), u"<html>Today, <font color=\"#AA5500\">"_s + t);
    EXPECT_EQ(NextRunText(true, false, false, today), u"Scheduler OFF ("_s + t + u")"_s);
    // With the scheduler off, a later day is written as its date, not as Tomorrow, and a time
    // today stands without a date.
    EXPECT_EQ(NextRunText(true, true, false, today + 1),
              u"<html>Scheduler OFF ("_s + DateToStr(today + 1) + u" <font color=\"#AA5500\">"_s + t + u"</font>)"_s);
    // 11:00 lies before the fixed noon, so the time is dropped, and the text comes without the
    // html tag although the second flag asks for it.
    EXPECT_EQ(NextRunText(true, true, false, At(2026, 3, 4, 11, 0)), u"Scheduler OFF"_s);
}

TEST_F(DisplayTextsTest, NormalizeScheduleSeconds) {
    // Second 59 moves up to the next minute and second 1 drops to 0, while 30 stays and reports no
    // change. 23:59:59 has to carry into the next day.
    const struct {
        TDateTime in, out;
        bool changed;
    } cases[] = {
        {At(2026, 3, 4, 10, 0, 59), At(2026, 3, 4, 10, 1, 0), true},
        {At(2026, 3, 4, 10, 0, 1), At(2026, 3, 4, 10, 0, 0), true},
        {At(2026, 3, 4, 10, 0, 30), At(2026, 3, 4, 10, 0, 30), false},
        {At(2026, 3, 4, 23, 59, 59), At(2026, 3, 5, 0, 0, 0), true},
    };
    for (const auto& c : cases) {
        TDateTime v = c.in;
        EXPECT_EQ(NormalizeScheduleSeconds(v), c.changed);
        EXPECT_NEAR(v, c.out, 1e-9);
    }
}

TEST_F(DisplayTextsTest, HyphenStamp) {
    EXPECT_EQ(DateTimeToHyphenStamp(At(2021, 3, 4, 5, 6, 7)), u"2021-03-04T05-06-07Z"_s);
}

TEST_F(DisplayTextsTest, ParseHTTPDateTime) {
    const TDateTime t = At(2021, 3, 4, 5, 6, 7);
    // One to three fraction digits are accepted and dropped: 0.1 s is about 1.2e-6 days, far above
    // the tolerance below. A bare dot, a blank for T, a missing Z or an out-of-range part gives 0,
    // but an hour of xx is read as 0.
    const struct {
        const char* text;
        TDateTime expected;
    } cases[] = {
        {"2021-03-04T05:06:07Z", t},      {"2021-03-04T05:06:07.1Z", t}, {"2021-03-04T05:06:07.12Z", t},
        {"2021-03-04T05:06:07.123Z", t},  {"2021-03-04T05:06:07.Z", 0},  {"2021-03-04 05:06:07Z", 0},
        {"2021-03-04T05:06:07", 0},       {"0000-03-04T05:06:07Z", 0},   {"2021-13-04T05:06:07Z", 0},
        {"2021-03-04T25:06:07Z", 0},      {"2021-03-04Txx:06:07Z", At(2021, 3, 4, 0, 6, 7)}, {"", 0},
    };
    for (const auto& c : cases) EXPECT_NEAR(ParseHTTPDateTime(c.text), c.expected, 1e-9) << c.text;
}

TEST_F(DisplayTextsTest, FormatSizeWithUnitAutomatic) {
    EXPECT_EQ(FormatSizeWithUnit(true, -1, -1), u" "_s + txtUnknown() + u" "_s);
    EXPECT_TRUE(FormatSizeWithUnit(true, -1, 999999).endsWith(u" Bytes"_s));
    EXPECT_TRUE(FormatSizeWithUnit(false, -1, 999999).endsWith(u"   "_s));
    // 1000000 is where bytes give way to kB, and 1000000 / 1024 rounds to 977. 1024000000 bytes
    // are 1000000 kB, so the same limit leads on to MB.
    EXPECT_TRUE(FormatSizeWithUnit(true, -1, 1000000).endsWith(u" kB"_s));
    EXPECT_TRUE(FormatSizeWithUnit(true, -1, 1024000000).endsWith(u" MB"_s));
    EXPECT_TRUE(FormatSizeWithUnit(true, -1, int64_t(20) * (int64_t(1) << 30)).endsWith(u" GB"_s));
    // The high word alone picks GB or MB: 4 GiB is below 9.99 GiB.
    EXPECT_TRUE(FormatSizeWithUnit(true, -1, int64_t(1) << 32).endsWith(u" MB"_s));
    EXPECT_EQ(FormatSizeWithUnit(true, -1, 999999), u"999.999 Bytes"_s);
    EXPECT_EQ(FormatSizeWithUnit(true, -1, 1000000), u"  977 kB"_s);
    EXPECT_EQ(FormatSizeWithUnit(true, -1, 0), u"    0 Bytes"_s);
    EXPECT_TRUE(FormatSizeWithUnit(true, 3, 1).endsWith(u" GB"_s));
}

TEST_F(DisplayTextsTest, SizeToStr) {
    FormatSettings().DecimalSeparator = u'.';
    // Statistics texts round to whole units, so 0.5 becomes 1 and 1.5 becomes 2.
    const struct {
        int64_t size;
        QString text, statistics;
    } cases[] = {
        {512, u"0.5 kB"_s, u"1 kB"_s},
        {int64_t(3) << 19, u"1.5 MB"_s, u"2 MB"_s},
        {int64_t(2) << 30, u"2.0 GB"_s, u"2 GB"_s},
        {int64_t(1) << 40, u"1.0 TB"_s, u"1 TB"_s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SizeToStr(u" "_s, c.size), c.text);
        EXPECT_EQ(SizeToStrForStatistics(u" "_s, c.size), c.statistics);
    }
    EXPECT_EQ(SizeToStr(u" "_s, -(int64_t(3) << 19)), u"-1.5MB"_s);
    FormatSettings().DecimalSeparator = u',';
    EXPECT_EQ(SizeToStr(u" "_s, int64_t(3) << 19), u"1,5 MB"_s);
}

TEST_F(DisplayTextsTest, SizeTextsWithoutUnitWord) {
    EXPECT_FALSE(SizeToStrWithoutB(1, 2000000).contains(u'B'));
    EXPECT_TRUE(SizeToStrWithoutB(1, 2000000).endsWith(u"k"_s));
    EXPECT_TRUE(SizeToStrBytes(500).endsWith(u" Bytes"_s));
    EXPECT_TRUE(SizeToStrBytes(2000000).endsWith(u" kB"_s));
}

TEST_F(DisplayTextsTest, StrToSizeWithUnit) {
    FormatSettings().DecimalSeparator = u'.';
    FormatSettings().ThousandSeparator = u',';
    // -7 is the fallback passed in, and no valid text here yields it. 1.5 GB is 1.5 * 1073741824 =
    // 1610612736; a missing B is accepted, but B without a prefix is not.
    const struct {
        QString text;
        int64_t expected;
    } cases[] = {
        {u"1.5 GB"_s, 1610612736},   {u"2 kB"_s, 2048},     {u"2k"_s, 2048},       {u"1,024"_s, 1024},
        {u"3 MB"_s, 3 << 20},        {u"1 TB"_s, int64_t(1) << 40}, {u"abc"_s, -7}, {u"100 B"_s, -7},
        {u""_s, -7},                 {u"  12  "_s, 12},
    };
    for (const auto& c : cases) EXPECT_EQ(StrToSizeWithUnit(c.text, -7), c.expected) << c.text.toStdString();
}

TEST_F(DisplayTextsTest, DescribeMangledName) {
    // Both flags start as true so that the false values below prove the call wrote them.
    bool matches = true, minusOne = true;
    QString text;
    DescribeMangledName(u"a.txt"_s, 0, matches, text, minusOne, false, false, false, 5);
    EXPECT_EQ(text, u"a.txt"_s);
    EXPECT_FALSE(matches);
    EXPECT_FALSE(minusOne);

    DescribeMangledName(u"a.txt;3"_s, 0, matches, text, minusOne, false, false, true, 1000);
    EXPECT_EQ(text, u"a.txt;3"_s);
    EXPECT_TRUE(matches);

    TFileTime ref = DateTimeToFileTimeUTC(At(2021, 3, 4, 5, 6, 7));
    DescribeMangledName(u"a.d20210304-t050607.txt"_s, ref, matches, text, minusOne, false, true, false, 1000);
    EXPECT_EQ(text, u"a.txt - "_s + FileTimeToStr(ref, true, false));
    EXPECT_TRUE(matches);
    // 300000000 ticks of 100 ns put the reference 30 seconds past the stamp in the name, which is
    // enough to break the match.
    DescribeMangledName(u"a.d20210304-t050607.txt"_s, ref + 30 * 10000000LL, matches, text, minusOne, false, true,
                        false, 1000);
    EXPECT_FALSE(matches);
}

}  // namespace
