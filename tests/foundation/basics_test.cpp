/*
 * Runs the basic helpers and the byte-string functions on fixed inputs and compares each result
 * with a known value. Larger sets of cases stand in tables that a loop walks through, printing the
 * input when a case fails. Most tests depend on nothing but their arguments. The exceptions are
 * the mark on the GUI thread, the position PosT remembers for PosTLast, and the decimal separator
 * in FormatSettings(), which the float test changes and puts back.
 */
#include "foundation/ansi_strings.h"
#include "foundation/basics.h"
#include "foundation/exceptions.h"
#include "foundation/format_settings.h"

#include <thread>

TEST(Basics, GuiThreadFlagIsSetOnlyInTheThreadThatMainMarked) {
    // The test main marks its thread at run time; every other thread starts unmarked.
    EXPECT_TRUE(IsGuiThread);
    // Starts as true so that only a worker that really ran and read an unset flag can turn it to
    // false; the join makes that write visible here.
    bool inWorker = true;
    std::thread([&] { inWorker = IsGuiThread; }).join();
    EXPECT_FALSE(inWorker);
}

TEST(Basics, PosT_FindsFirstOccurrenceAndRemembersIt) {
    struct Case { const char16_t* sub; const char16_t* s; int pos; };
    // Positions count from 1 and 0 means not found. An empty search text is found at 1, even in an
    // empty string.
    const Case cases[] = {{u"", u"abc", 1}, {u"", u"", 1}, {u"b", u"abcb", 2}, {u"x", u"abc", 0}, {u"abcd", u"abc", 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(PosT(QString::fromUtf16(c.sub), QString::fromUtf16(c.s)), c.pos) << QString::fromUtf16(c.s).toStdString();
        // A miss has to overwrite the remembered position too: the case "x" must give 0 here
        // although the case before it left 2.
        EXPECT_EQ(PosTLast(), c.pos);
    }
}

TEST(Basics, TrimBlanks_StripsControlsAtStartButOnlyBlanksAndNulsAtEnd) {
    EXPECT_EQ(TrimBlanks(u"\tx\t"_qs), u"x\t"_qs);
    // The length is passed because the text holds NULs, and without it the string would end at the
    // first one.
    EXPECT_EQ(TrimBlanks(QString::fromUtf16(u"\r\n \0a \0", 7)), u"a"_qs);
    EXPECT_EQ(TrimBlanks(u"  "_qs), QString());
    // At the end the blank goes, then the line feed stops the trimming, so "ab\n" remains.
    EXPECT_EQ(TrimBlanksA(QByteArray("\t\r\nab\n ", 7)), QByteArray("ab\n"));
    EXPECT_EQ(StripBlanks(u" a "_qs), u"a"_qs);
}

TEST(Basics, CompareAndMinMax) {
    EXPECT_EQ(CompareInt64(-1, 0), -1);
    // The difference of these two does not fit in 64 bits, so a comparison by subtraction would
    // get the sign wrong.
    EXPECT_EQ(CompareInt64(INT64_MAX, INT64_MIN), 1);
    EXPECT_EQ(CompareInt32(7, 7), 0);
    EXPECT_EQ(MaxInt64(-5, 3), 3);
    EXPECT_EQ(MinInt32(-5, 3), -5);
    EXPECT_EQ(MaxDouble(1.5, -2.0), 1.5);
}

TEST(Basics, ByteInSet_OutOfRangeValuesAreNeverMembers) {
    TByteSet all;
    all.fill(0xFF);
    // With every bit set, only a range check can answer false. Member 255 lies in byte 31, so 256
    // would already reach for byte 32.
    EXPECT_FALSE(ByteInSet(all, 256));
    EXPECT_FALSE(ByteInSet(all, -1));
    const TByteSet some = MakeByteSet({0, 9, 255});
    EXPECT_TRUE(ByteInSet(some, 0));
    EXPECT_TRUE(ByteInSet(some, 9));
    EXPECT_TRUE(ByteInSet(some, 255));
    EXPECT_FALSE(ByteInSet(some, 8));
    EXPECT_EQ(some[1], 0x02);  // member 9 is bit 1 of byte 1
}

TEST(Basics, SmallTextHelpers) {
    // A doubled ampersand is removed as well, not reduced to one, which leaves the two blanks
    // around it side by side.
    EXPECT_EQ(RemoveAmpersands(u"&File && E&xit"_qs), u"File  Exit"_qs);
    EXPECT_EQ(WordToStrPad(42, 5), u"   42"_qs);
    EXPECT_EQ(WordToStrPad(65535, 2), u"65535"_qs);
    struct R8 { int32_t a, b; };
    const R8 x{1, 2}, y{3, 4};
    EXPECT_EQ(IifRecord8(false, x, y).a, 3);
    EXPECT_EQ(IifStr(true, u"a"_qs, u"b"_qs), u"a"_qs);
}

TEST(AnsiStrings, IntegerTextRule) {
    struct Case { const char* text; bool valid; int32_t value; };
    // Blanks may lead but not trail, and a sign may stand before a hex prefix. Hex digits may fill
    // all 32 bits, so $FFFFFFFF is -1, while the decimal 2147483648 is one above the maximum and
    // is refused.
    const Case cases[] = {
        {"12", true, 12},          {"  -7", true, -7},       {"+8", true, 8},
        {" $1F", true, 31},        {"x1f", true, 31},        {"0X10", true, 16},
        {"-$10", true, -16},       {"$FFFFFFFF", true, -1},  {"2147483647", true, INT32_MAX},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},  {"12a", false, 0},        {"", false, 0},
        {" ", false, 0},           {"-", false, 0},          {"$", false, 0},
        {"12 ", false, 0},         {"$1FFFFFFFF", false, 0}, {"1.5", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The default -99 is no valid result in the table, so a fallback can't pass for a parsed
        // number.
        EXPECT_EQ(StrToIntDefA(c.text, -99), c.valid ? c.value : -99);
        if (c.valid) {
            EXPECT_EQ(StrToIntA(c.text), c.value);
        } else {
            EXPECT_THROW(StrToIntA(c.text), EConvertError);
        }
    }
}

TEST(AnsiStrings, StrToIntA_MessageNamesTheText) {
    try {
        StrToIntA("zz");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), u"''zz'' is not a valid integer value"_qs);
    }
}

TEST(AnsiStrings, Int64ParsingAndFormatting) {
    EXPECT_EQ(StrToInt64DefA("9223372036854775807", 0), INT64_MAX);
    // The digits 9223372036854775808 fit only with the minus sign; the next check drops the sign
    // and gets the default 5.
    EXPECT_EQ(StrToInt64DefA("-9223372036854775808", 0), INT64_MIN);
    EXPECT_EQ(StrToInt64DefA("9223372036854775808", 5), 5);
    EXPECT_EQ(StrToInt64DefA("$100000000", 0), 0x100000000LL);
    EXPECT_EQ(Int64ToStrA(-1234567890123LL), QByteArray("-1234567890123"));
    EXPECT_EQ(IntToStrA(-5), QByteArray("-5"));
}

TEST(AnsiStrings, IntToHexA_PadsAndTreatsValueAsUnsigned) {
    // The width is a minimum and never cuts digits off: -1 keeps its eight. A width of 40 below
    // adds no padding at all.
    EXPECT_EQ(IntToHexA(-1, 2), QByteArray("FFFFFFFF"));
    EXPECT_EQ(IntToHexA(255, 4), QByteArray("00FF"));
    EXPECT_EQ(IntToHexA(10, 40), QByteArray("A"));
    EXPECT_EQ(IntToHexA(0, 0), QByteArray("0"));
}

TEST(AnsiStrings, StrToFloatA) {
    // The separator is shared by the whole process, so the old one is kept for the end of the
    // test; otherwise later tests would parse with a comma.
    const QChar sep = FormatSettings().DecimalSeparator;
    FormatSettings().DecimalSeparator = u'.';
    EXPECT_DOUBLE_EQ(StrToFloatA("1.25"), 1.25);
    // Blanks are accepted on both sides here, while the integer parser refuses trailing ones.
    EXPECT_DOUBLE_EQ(StrToFloatA(" -3 "), -3.0);
    EXPECT_THROW(StrToFloatA("abc"), EConvertError);
    EXPECT_THROW(StrToFloatA(""), EConvertError);
    EXPECT_THROW(StrToFloatA("1,000"), EConvertError);
    try {
        StrToFloatA("1x");
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), u"'1x' is not a valid floating point value"_qs);
    }
    FormatSettings().DecimalSeparator = u',';
    EXPECT_DOUBLE_EQ(StrToFloatA("1,5"), 1.5);
    EXPECT_THROW(StrToFloatA("1.5"), EConvertError);
    FormatSettings().DecimalSeparator = sep;
}

TEST(AnsiStrings, ScanDelimiterCaseAndTrim) {
    const char* s = "abc";
    EXPECT_EQ(StrScanA(s, 'b'), s + 1);
    EXPECT_EQ(StrScanA(s, 'z'), nullptr);
    // Unlike strchr, the scan does not find the terminating NUL.
    EXPECT_EQ(StrScanA(s, '\0'), nullptr);
    // The result counts from 1: the last slash has index 5, which gives 6, and 0 means that no
    // delimiter occurs.
    EXPECT_EQ(LastDelimiterA("/.", "a/b.c/d"), 6);
    EXPECT_EQ(LastDelimiterA("x", "abc"), 0);
    // A NUL in the delimiter list matches nothing, even when the text contains one.
    EXPECT_EQ(LastDelimiterA(QByteArray("\0", 1), QByteArray("a\0b", 3)), 0);
    EXPECT_EQ(UpperCaseA("a\xe9z"), QByteArray("A\xe9Z"));
    EXPECT_EQ(LowerCaseA("A\xc9Z"), QByteArray("a\xc9z"));
    EXPECT_EQ(TrimA(QByteArray("\x01 a b\x20\x1f", 6)), QByteArray("a b"));
    EXPECT_EQ(TrimLeftA("  a "), QByteArray("a "));
    EXPECT_EQ(UpperCaseStr(u"aé"_qs), u"Aé"_qs);
}

TEST(AnsiStrings, QuotingRules) {
    struct Case { const char* in; const char* out; qsizetype cursorAfter; };
    const Case extract[] = {
        {"\"a\"\"b\"", "a\"b", 6},   // doubled quote inside
        {"\"abc", "ab", 4},          // no closing quote: the last byte is dropped
        {"\"\"", "", 2},             // empty content
        {"x\"a\"", "", 0},           // not at a quote: nothing, cursor stays
        {"\"a\"rest", "a", 3},
    };
    for (const auto& c : extract) {
        SCOPED_TRACE(c.in);
        // The cursor is an offset from 0 that ends just behind the closing quote. For "a"rest it
        // stops at 3, where the caller can go on with the rest.
        qsizetype cursor = 0;
        EXPECT_EQ(ExtractQuotedStrA(c.in, cursor, '"'), QByteArray(c.out));
        EXPECT_EQ(cursor, c.cursorAfter);
    }
    EXPECT_EQ(QuotedStrA("a'b", '\''), QByteArray("'a''b'"));
    // The text comes back unchanged unless the quote that closes it is also its last byte.
    EXPECT_EQ(DequotedStrA("\"ab\"cd", '"'), QByteArray("\"ab\"cd"));
    EXPECT_EQ(DequotedStrA("\"a\"\"b\"", '"'), QByteArray("a\"b"));
    EXPECT_EQ(DequotedStrA("plain", '"'), QByteArray("plain"));
    EXPECT_EQ(DequotedStrA("\"\"", '"'), QByteArray());
    EXPECT_EQ(DequotedStrA("", '"'), QByteArray());
    // Quoting and dequoting must cancel out. Two quotes are the hard case: each is doubled and a
    // pair goes around them, six in all.
    for (const char* s : {"", "x", "it's", "''"}) EXPECT_EQ(DequotedStrA(QuotedStrA(s, '\''), '\''), QByteArray(s));
}
