/*
 * Checks text helpers for QString and for 8-bit QByteArray, mostly through tables whose rows pair
 * an input with its exact result. Many of these helpers rewrite their argument or leave the
 * remainder in it, so a test builds a fresh string for such a call and then compares both the
 * return value and the string. Where the two string kinds agree, one table drives both; the
 * case-carrying replace differs between them and has a table for each. The decimal separator is
 * shared state, so the tests that depend on it change it through a scope object.
 */
#include "foundation/format_settings.h"
#include "foundation/string_utils.h"

#include <QRegularExpression>

namespace {

std::string u8(const QString& s) { return s.toStdString(); }
// Copies the bytes undecoded, so expected texts of 8-bit routines are written as single bytes such
// as \xE4, while those compared through u8 are UTF-8.
std::string b8(const QByteArray& s) { return s.toStdString(); }
// The input must be valid UTF-8. A lone byte such as \xE4 would decode to the replacement
// character, so the single-byte rows cannot go through here.
QString W(const char* utf8) { return QString::fromUtf8(utf8); }

// Sets the decimal separator for one test and puts the old one back.
class DecimalSeparatorScope {
public:
    // The old separator is read in the initializer, before the body overwrites it.
    explicit DecimalSeparatorScope(QChar sep) : old_(FormatSettings().DecimalSeparator) {
        FormatSettings().DecimalSeparator = sep;
    }
    // Runs at the end of the enclosing block, so two scopes used one after the other in a loop
    // both start from the original separator.
    ~DecimalSeparatorScope() { FormatSettings().DecimalSeparator = old_; }

private:
    QChar old_;
};

}  // namespace

// ---- Position search

TEST(StringUtilsPosition, ReportsOneBasedPositionsAndOneForEmptySub) {
    // Positions count from 1, which leaves 0 to mean not found. An empty search text is found at 1
    // even in an empty text, so a result of 1 does not prove that a character stands there.
    EXPECT_EQ(CharPosTA('b', "abcb"), 2);
    EXPECT_EQ(CharPosTA('x', "abc"), 0);
    EXPECT_EQ(CharPosTA('a', ""), 0);
    EXPECT_EQ(PosTA("", "abc"), 1);
    EXPECT_EQ(PosTA("", ""), 1);
    EXPECT_EQ(PosTA("bc", "abcbc"), 2);
    // Case counts in the position search, unlike in the ReplaceAllText family.
    EXPECT_EQ(PosTA("Bc", "abc"), 0);
    EXPECT_EQ(PosTW(QString(), QString()), 1);
    EXPECT_EQ(PosTW(W("ü"), W("aüb")), 2);
    EXPECT_EQ(PosTW(W("z"), W("abc")), 0);
}

// ---- ReplaceAllText

struct ReplaceTextCase {
    const char* s;
    const char* find;
    const char* repl;
    bool firstOnly;
    bool wholeWord;
    const char* expected;
    // Whether anything was replaced; the rows with false also expect the text unchanged.
    bool result;
};

class ReplaceAllTextTest : public ::testing::TestWithParam<ReplaceTextCase> {};

// The first letter of the inserted text takes the case of the first matched letter and the others
// stay as given, so HELLO becomes Bye and not BYE. A match that starts with no letter, such as
// $RESULT, leaves GOOD as it is.
TEST_P(ReplaceAllTextTest, ReplacesCaseInsensitivelyCarryingTheFirstLettersCase) {
    const ReplaceTextCase& c = GetParam();
    QString s = W(c.s);
    EXPECT_EQ(ReplaceAllText(s, W(c.find), W(c.repl), c.firstOnly, c.wholeWord), c.result);
    EXPECT_EQ(u8(s), c.expected);
}

// Two rows trace the scan. In abbc, replacing ab by ya gives yabc; the scan goes on at the second
// character, finds the ab that was just formed and gives yyac. In abb, replacing ab by a gives ab;
// the scan goes on at b, and the new ab in front of it stays.
INSTANTIATE_TEST_SUITE_P(
    StringUtils, ReplaceAllTextTest,
    ::testing::Values(
        ReplaceTextCase{"Hello hello HELLO", "hello", "bye", false, false, "Bye bye Bye", true},
        // Find occurs in Repl: only the first match is replaced.
        ReplaceTextCase{"banana", "a", "aa", false, false, "baanana", true},
        ReplaceTextCase{"bAnana", "a", "xA", false, false, "bXAnana", true},
        ReplaceTextCase{"$RESULTS $RESULT.", "$RESULT", "GOOD", false, true, "$RESULTS GOOD.", true},
        ReplaceTextCase{"$RESULTS", "$RESULT", "GOOD", false, true, "$RESULTS", false},
        // Only the character after the match is looked at.
        ReplaceTextCase{"x$RESULT", "$RESULT", "GOOD", false, true, "xGOOD", true},
        ReplaceTextCase{"$RESULT", "$RESULT", "GOOD", false, true, "GOOD", true},
        // A character whose low byte is an ASCII letter counts as a letter (U+0141 has 0x41).
        ReplaceTextCase{"abc\xC5\x81", "abc", "x", false, true, "abc\xC5\x81", false},
        ReplaceTextCase{"abc\xC3\xA9", "abc", "x", false, true, "x\xC3\xA9", true},
        ReplaceTextCase{"xXx", "x", "y", true, false, "yXx", true},
        ReplaceTextCase{"A-a-1", "a", "bc", false, false, "Bc-bc-1", true},
        ReplaceTextCase{"aXbX", "x", "", false, false, "ab", true},
        ReplaceTextCase{"abc", "", "x", false, false, "abc", false},
        ReplaceTextCase{"abc", "abcd", "x", false, false, "abc", false},
        ReplaceTextCase{"", "a", "x", false, false, "", false},
        // The scan goes on one character after the match start, inside the inserted text ...
        ReplaceTextCase{"abbc", "ab", "ya", false, false, "yyac", true},
        // ... so a match that starts before that point is not seen again.
        ReplaceTextCase{"abb", "ab", "a", false, false, "ab", true},
        // Letters beyond ASCII keep their case and do not match other cases.
        ReplaceTextCase{"\xC3\xA4x \xC3\x84x", "\xC3\xA4x", "y", false, false, "y \xC3\x84x", true}));

// ---- ReplaceAllTextA

struct ReplaceTextACase {
    const char* s;
    const char* find;
    const char* repl;
    bool firstOnly;
    bool wholeWord;
    const char* expected;
    bool result;
};

class ReplaceAllTextATest : public ::testing::TestWithParam<ReplaceTextACase> {};

// After each replacement this form searches from the front again, so abb becomes ab and then a,
// where the QString form stops at ab. Such a restart would never end if the inserted text
// contained the search text, hence the single replacement in banana.
TEST_P(ReplaceAllTextATest, RestartsAtTheFirstOccurrenceAndCarriesCaseWithUmlauts) {
    const ReplaceTextACase& c = GetParam();
    QByteArray s = c.s;
    EXPECT_EQ(ReplaceAllTextA(s, c.find, c.repl, c.firstOnly, c.wholeWord), c.result);
    EXPECT_EQ(b8(s), c.expected);
    // StringReplaceA takes no flags, so it can only be held against rows with both flags off. It
    // returns the new text instead of a success flag.
    if (!c.firstOnly && !c.wholeWord) {
        EXPECT_EQ(b8(StringReplaceA(c.s, c.find, c.repl)), c.expected);
    }
}

// Whole-word rows: in "abc abc(1)" the first match is followed by a blank and replaced, then the
// search from the front meets the second, followed by a parenthesis, and replaces it too. In "abcx
// abc" the first match fails the test and ends the search, although the second would pass. As for
// case, an inserted \xC4 is lowered after a matched a but stays after a matched \xE4.
INSTANTIATE_TEST_SUITE_P(
    StringUtils, ReplaceAllTextATest,
    ::testing::Values(
        ReplaceTextACase{"Hello hello HELLO", "hello", "bye", false, false, "Bye bye Bye", true},
        ReplaceTextACase{"banana", "a", "aa", false, false, "baanana", true},
        // The first occurrence is followed by a letter: nothing further is examined.
        ReplaceTextACase{"abcx abc", "abc", "x", false, true, "abcx abc", false},
        ReplaceTextACase{"abc abc(1)", "abc", "x", false, true, "x x(1)", true},
        // "." is no word delimiter of the 8-bit replace.
        ReplaceTextACase{"abc.", "abc", "x", false, true, "abc.", false},
        ReplaceTextACase{"abc", "abc", "x", false, true, "x", true},
        // Restarting from the front sees matches the replacement formed.
        ReplaceTextACase{"abb", "ab", "a", false, false, "a", true},
        ReplaceTextACase{"xx", "x", "y", true, false, "yx", true},
        ReplaceTextACase{"abc", "", "x", false, false, "abc", false},
        // Case carry-over reaches the umlauts of the replacement's first byte.
        ReplaceTextACase{"Ab", "a", "\xE4x", false, false, "\xC4xb", true},
        ReplaceTextACase{"ab", "a", "\xC4x", false, false, "\xE4xb", true},
        // Find occurs in Repl once umlauts are upper-cased: one replacement only.
        ReplaceTextACase{"\xE4\xE4", "\xE4", "\xC4!", false, false, "\xC4!\xE4", true}));

TEST(StringUtilsPadding, UpperCaseUmlautAUpperCasesAsciiAndGermanUmlautsOnly) {
    // \xDF and \xE9 come back unchanged. The blank before the 1 is needed: a hex escape takes in
    // all hex digits that follow it, so without the blank the 1 would become part of \xE9.
    EXPECT_EQ(b8(UpperCaseUmlautA("az\xE4\xF6\xFC\xDF\xE9 1")), "AZ\xC4\xD6\xDC\xDF\xE9 1");
}

// ---- ReplaceAllW / ReplaceAllA / ReplaceAllCond / ReplaceAllCondA

struct ReplaceCase {
    const char* s;
    const char* find;
    const char* repl;
    // The search starts at the front after each replacement: abb turns into ab, then into a. When
    // the replacement contains the search text, as for banana, only one replacement is made.
    const char* repeated;  // ReplaceAllW and ReplaceAllA
    // The search goes on behind the inserted text, which is never examined again. Thus banana
    // gives baanaanaa with all three matches replaced, and abb gives ab.
    const char* forward;   // ReplaceAllCond and ReplaceAllCondA
    // One value serves all four routines: they differ in where the search goes on, not in whether
    // there is a first match.
    bool result;
};

class ReplaceAllTest : public ::testing::TestWithParam<ReplaceCase> {};

// Case counts in these routines and is not carried over: Aa with a replaced by b gives Ab.
TEST_P(ReplaceAllTest, RepeatedAndForwardReplaceAgreeInBothStringKinds) {
    const ReplaceCase& c = GetParam();
    QString w = W(c.s);
    EXPECT_EQ(ReplaceAllW(w, W(c.find), W(c.repl)), c.result);
    EXPECT_EQ(u8(w), c.repeated);
    QByteArray a = c.s;
    EXPECT_EQ(ReplaceAllA(a, c.find, c.repl), c.result);
    EXPECT_EQ(b8(a), c.repeated);
    // A new copy is needed, as the earlier call has already rewritten its own string.
    QString wc = W(c.s);
    EXPECT_EQ(ReplaceAllCond(wc, W(c.find), W(c.repl)), c.result);
    EXPECT_EQ(u8(wc), c.forward);
    QByteArray ac = c.s;
    EXPECT_EQ(ReplaceAllCondA(ac, c.find, c.repl), c.result);
    EXPECT_EQ(b8(ac), c.forward);
}

INSTANTIATE_TEST_SUITE_P(StringUtils, ReplaceAllTest,
                         ::testing::Values(ReplaceCase{"aaa", "a", "b", "bbb", "bbb", true},
                                           ReplaceCase{"banana", "a", "aa", "baanana", "baanaanaa", true},
                                           // Restarting sees matches its own replacement formed.
                                           ReplaceCase{"abb", "ab", "a", "a", "ab", true},
                                           ReplaceCase{"Aa", "a", "b", "Ab", "Ab", true},
                                           ReplaceCase{"abc", "", "x", "abc", "abc", false},
                                           ReplaceCase{"abc", "d", "x", "abc", "abc", false},
                                           ReplaceCase{"a//b", "/", "\\", "a\\\\b", "a\\\\b", true}));

// ---- Conversions of line breaks, commas, blanks and quotes

TEST(StringUtilsConvert, LineBreakCommaBlankAndQuoteConversions) {
    // Only the pair of carriage return and line feed becomes a comma; a lone line feed or carriage
    // return stays.
    EXPECT_EQ(u8(CRLFToComma(W("a\r\nb\r\n\nc\r"))), "a,b,\nc\r");
    EXPECT_EQ(b8(CRLFToCommaA("a\r\nb\r\n")), "a,b,");
    // Each comma gives a line break, also at the end and when commas are adjacent, so the two
    // trailing commas leave an empty line.
    EXPECT_EQ(u8(CommaToCRLF(W("a,b,,"))), "a\r\nb\r\n\r\n");
    EXPECT_EQ(b8(CommaToCRLFA("a,b")), "a\r\nb");
    // Blanks are replaced wherever they stand, not just in front of the number: the trailing one
    // turns " 1 2 " into a text ending in 0.
    EXPECT_EQ(u8(ZeroPadSpaces(W(" 1 2 "))), "01020");
    EXPECT_EQ(b8(ZeroPadSpacesA(" 12")), "012");
    // Only the blank character is removed; the tab stays.
    EXPECT_EQ(u8(RemoveSpaces(W(" a b\tc "))), "ab\tc");
    EXPECT_EQ(b8(RemoveSpacesA(" a b c ")), "abc");
    EXPECT_EQ(b8(DoubleQuotesA("say \"hi\"")), "say \"\"hi\"\"");
    // A carriage return is put before each line feed without a look at what is already there, so
    // an existing pair ends up with two.
    EXPECT_EQ(u8(LFToCRLF(W("a\nb\r\nc"))), "a\r\nb\r\r\nc");
    EXPECT_EQ(u8(LFToCRLF(QString())), "");
}

// With a CR LF pair the character in front is the carriage return, so the tag lands between text
// and line break. With a lone line feed it is the last letter of the line: a\nb gives <br>a\nb. A
// line feed at the very start has nothing in front, and the tag goes to the start of the text.
TEST(StringUtilsConvert, NewLinesToBrGoesBeforeTheCharacterInFrontOfEachLineFeed) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"ab\r\ncd", "ab<br>\r\ncd"},
        {"a\nb", "<br>a\nb"},
        {"\nx", "<br>\nx"},
        {"\n\n", "<br><br>\n\n"},
        {"a\r\nb\r\n", "a<br>\r\nb<br>\r\n"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(u8(NewLinesToBr(W(c.in))), c.out) << c.in;
}

// ---- Splitting

TEST(StringUtilsSplit, SplitAtCharTrimsTheRestButNotTheToken) {
    // In the first row the blanks before key are dropped and the one behind it is kept, while the
    // rest is trimmed at both ends. Only the first delimiter splits, so a=b=c leaves b=c. Without
    // a delimiter the whole text is the token and the rest is empty.
    const struct {
        const char* s;
        char c;
        const char* token;
        const char* rest;
    } cases[] = {
        {"  key = value  ", '=', "key ", "value"},
        {"abc", '=', "abc", ""},
        {"  =x", '=', "", "x"},
        {"a=b=c", '=', "a", "b=c"},
        {"", '=', "", ""},
    };
    for (const auto& c : cases) {
        QString s = W(c.s);
        // The call must come before the check of the rest, because it cuts the token off and
        // leaves the remainder in s.
        EXPECT_EQ(u8(SplitAtChar(s, QChar(c.c))), c.token) << c.s;
        EXPECT_EQ(u8(s), c.rest) << c.s;
        QByteArray a = c.s;
        EXPECT_EQ(b8(SplitAtCharA(a, c.c)), c.token) << c.s;
        EXPECT_EQ(b8(a), c.rest) << c.s;
    }
}

TEST(StringUtilsSplit, SplitFirstTokenKeepsAnOpeningParenthesisAndIgnoresALeadingDelimiter) {
    // The earliest delimiter is consumed, except an opening parenthesis, which stays so that the
    // rest still holds the complete argument list. In "a , b" the blank comes first and is
    // consumed, which leaves the comma at the start of the rest. A delimiter in first position
    // does not split: ;abc stays whole.
    const struct {
        const char* s;
        const char* token;
        const char* rest;
    } cases[] = {
        {"run(a, b)", "run", "(a, b)"},
        {"run (a, b)", "run", "(a, b)"},
        {"a;b", "a", "b"},
        {"a , b", "a", ", b"},
        {"f[1]", "f", "1]"},
        {"g{x}", "g", "x}"},
        {"  x  ", "x", ""},
        {";abc", ";abc", ""},
        {"(a)b", "(a)b", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        QString s = W(c.s);
        EXPECT_EQ(u8(SplitFirstToken(s)), c.token) << c.s;
        EXPECT_EQ(u8(s), c.rest) << c.s;
        // FirstToken must give the same token but leave its argument as it was, which the
        // comparison after it checks.
        const QString original = W(c.s);
        EXPECT_EQ(u8(FirstToken(original)), c.token) << c.s;
        EXPECT_EQ(u8(original), c.s);
    }
}

TEST(StringUtilsSplit, SplitAtAnyCharTakesTheEarliestDelimiterInAllThreeForms) {
    const struct {
        const char* s;
        // All six places must be filled. Spare ones repeat a delimiter or hold a point, which
        // occurs in none of the texts. The position in the text decides, not the order here: a:b;c
        // is cut at the colon although the semicolon is listed first.
        char d[6];
        const char* token;
        const char* rest;
    } cases[] = {
        {";abc", {';', ';', ';', ';', ';', ';'}, ";abc", ""},
        {"a:b;c", {';', ':', '.', '.', '.', '.'}, "a", "b;c"},
        {"ab;c:d", {';', ':', '.', '.', '.', '.'}, "ab", "c:d"},
        // D4 stays at the start of the rest, also when another delimiter is the same character.
        {"ab|cd", {'|', '.', '.', '|', '.', '.'}, "ab", "|cd"},
        // The token keeps the blank in front of the delimiter; only the rest is trimmed.
        {"ab | cd", {'.', '.', '.', '|', '.', '.'}, "ab ", "| cd"},
        {"abc", {'.', '.', '.', '.', '.', '.'}, "abc", ""},
    };
    for (const auto& c : cases) {
        QString s = W(c.s);
        const auto& d = c.d;
        EXPECT_EQ(u8(SplitAtAnyChar(s, QChar(d[0]), QChar(d[1]), QChar(d[2]), QChar(d[3]), QChar(d[4]), QChar(d[5]))),
                  c.token)
            << c.s;
        EXPECT_EQ(u8(s), c.rest) << c.s;
        QByteArray a = c.s;
        EXPECT_EQ(b8(SplitAtAnyCharA(a, d[0], d[1], d[2], d[3], d[4], d[5])), c.token) << c.s;
        EXPECT_EQ(b8(a), c.rest) << c.s;
        QString w = W(c.s);
        // This form takes the delimiters as 16-bit codes. The table holds ASCII only, so the casts
        // keep their values; a char above 127 may be negative and would widen to a different code.
        EXPECT_EQ(u8(SplitAtAnyCharW(w, uint16_t(d[0]), uint16_t(d[1]), uint16_t(d[2]), uint16_t(d[3]),
                                     uint16_t(d[4]), uint16_t(d[5]))),
                  c.token)
            << c.s;
        EXPECT_EQ(u8(w), c.rest) << c.s;
    }
}

// Here a delimiter in first position does split, giving an empty token, and exactly one blank is
// consumed. After "a  b" the rest starts with a blank, so a second call would return an empty
// token.
TEST(StringUtilsSplit, SplitAtSpaceDoesNotTrim) {
    const struct {
        const char* s;
        const char* token;
        const char* rest;
    } cases[] = {{" a b", "", "a b"}, {"a  b", "a", " b"}, {"ab", "ab", ""}, {"ab ", "ab", ""}};
    for (const auto& c : cases) {
        QString s = W(c.s);
        EXPECT_EQ(u8(SplitAtSpace(s)), c.token) << c.s;
        EXPECT_EQ(u8(s), c.rest) << c.s;
    }
}

// ---- Padding and characters

TEST(StringUtilsPadding, FitWidthCutsWhilePadRoutinesNeverDo) {
    // For FitWidth the width is exact: longer texts lose their end and shorter ones get blanks.
    // For the Pad routines it is only a minimum.
    EXPECT_EQ(u8(FitWidth(W("abcdef"), 3)), "abc");
    EXPECT_EQ(u8(FitWidth(W("ab"), 4)), "ab  ");
    EXPECT_EQ(u8(FitWidth(W("ab"), 0)), "");
    EXPECT_EQ(b8(FitWidthA("abcdef", 3)), "abc");
    EXPECT_EQ(b8(FitWidthA("ab", 4)), "ab  ");
    EXPECT_EQ(u8(PadRightTo(W("abcdef"), 3)), "abcdef");
    EXPECT_EQ(u8(PadRightTo(W("ab"), 4)), "ab  ");
    EXPECT_EQ(u8(PadLeftTo(W("abcdef"), 3)), "abcdef");
    EXPECT_EQ(u8(PadLeftTo(W("ab"), 4)), "  ab");
    EXPECT_EQ(PadLeftTo(W("x"), 300).size(), 300);
}

TEST(StringUtilsPadding, CharacterHelpers) {
    EXPECT_EQ(u8(CharString(QChar(u'x'), 3)), "xxx");
    EXPECT_EQ(u8(CharString(QChar(u'x'), 0)), "");
    EXPECT_EQ(b8(StringOfCharA('-', 4)), "----");
    EXPECT_EQ(b8(StringOfCharA('-', 0)), "");
    EXPECT_EQ(b8(SpacesA(3)), "   ");
    // On an empty text LastChar gives the null character but FirstChar a blank, so a caller of
    // FirstChar cannot tell an empty text from one that starts with a blank.
    EXPECT_EQ(LastChar(QString()), QChar(u'\0'));
    EXPECT_EQ(LastChar(W("ab")), QChar(u'b'));
    QString s = W("ab");
    DeleteLastChar(s);
    EXPECT_EQ(u8(s), "a");
    s.clear();
    // Deleting from an empty text must be harmless and leave it empty.
    DeleteLastChar(s);
    EXPECT_TRUE(s.isEmpty());
    EXPECT_EQ(FirstChar(QString()), QChar(u' '));
    EXPECT_EQ(FirstChar(W("xy")), QChar(u'x'));
    EXPECT_EQ(FirstCharA(""), ' ');
    EXPECT_EQ(FirstCharA("xy"), 'x');
    // Bytes count as unsigned and the sum is wider than a byte: 255 + 1 gives 256. With signed
    // bytes it would be -1 + 1 = 0.
    EXPECT_EQ(ByteSumA("\xFF\x01"), 256u);
    EXPECT_EQ(ByteSumA(""), 0u);
}

TEST(StringUtilsPadding, PrefixComparisons) {
    const struct {
        const char* a;
        const char* b;
        // The number of leading characters compared, ignoring case. Hello and HELP agree in three
        // but not in four. A text shorter than n matches only if the other ends at the same place:
        // ab equals AB for 5, but not abc for 3.
        int n;
        bool same;
    } cases[] = {
        {"Hello", "HELP", 3, true}, {"Hello", "HELP", 4, false}, {"ab", "abc", 3, false},
        {"ab", "AB", 5, true},      {"x", "y", 0, true},         {"", "", 2, true},
    };
    for (const auto& c : cases) EXPECT_EQ(SameTextPrefix(W(c.a), W(c.b), c.n), c.same) << c.a << " " << c.b;
    EXPECT_TRUE(StartsWithStr(W("abc"), QString()));
    EXPECT_TRUE(StartsWithStr(W("abc"), W("ab")));
    EXPECT_FALSE(StartsWithStr(W("abc"), W("AB")));
    EXPECT_FALSE(StartsWithStr(W("a"), W("ab")));
}

// ---- Number texts

TEST(StringUtilsNumbers, IntegersAreRightAlignedAndNeverCut) {
    // The width is a minimum and includes the sign: -42 in width 5 gets two blanks, 42 gets three.
    EXPECT_EQ(u8(IntToStrPadded(42, 5)), "   42");
    EXPECT_EQ(u8(IntToStrPadded(-42, 5)), "  -42");
    EXPECT_EQ(u8(IntToStrPadded(123456, 3)), "123456");
    EXPECT_EQ(u8(IntToStrWidth(-7, 3)), " -7");
    EXPECT_EQ(u8(WordToStrPadded(65535, 7)), "  65535");
    EXPECT_EQ(u8(WordToStrWidth(0, 2)), " 0");
    // The smallest 64-bit value has no positive counterpart in its type, so code that negates it
    // before writing the digits would overflow.
    EXPECT_EQ(u8(Int64ToStrPadded(INT64_MIN, 5)), "-9223372036854775808");
    EXPECT_EQ(u8(Int64ToStrPadded(5000000000LL, 12)), "  5000000000");
    EXPECT_EQ(b8(IntToAnsiStrPadded(7, 3)), "  7");
    EXPECT_EQ(b8(Int64ToAnsiStrPadded(-1, 0)), "-1");
}

TEST(StringUtilsNumbers, FixedPointTextsUseTheDecimalSeparatorWhereAsked) {
    DecimalSeparatorScope comma(QChar(u','));
    // The width covers the separator and the decimals too: 3,14 has four characters, so width 8
    // adds four blanks.
    EXPECT_EQ(u8(FloatToStrLocal(3.14159, 8, 2)), "    3,14");
    EXPECT_EQ(u8(FloatToStrLocal(-2, 1, 1)), "-2,0");
    EXPECT_EQ(b8(FloatToAnsiStrLocal(0.25, 0, 3)), "0,250");
    // Real48ToStr keeps the point although the separator is set to a comma; only the Local form
    // follows the setting.
    EXPECT_EQ(u8(Real48ToStr(2.5, 6, 2)), "  2.50");
    EXPECT_EQ(u8(Real48ToStrLocal(2.5, 6, 2)), "  2,50");
}

// A value below one is shown as a whole number of thousandths, so 0.5 gives 500 and 0.001 gives 1,
// padded to width 5. From one upwards three decimals are shown. Thousands are grouped only when
// the decimal separator is a point: 1234.5 gives 1.234.500 with a point but 1234,500 with a comma.
TEST(StringUtilsNumbers, Real48ToStrGroupedCountsThousandthsBelowOneAndGroupsDigitsWithAPoint) {
    const struct {
        double value;
        const char* withPoint;
        const char* withComma;
    } cases[] = {
        {0.5, "  500", "  500"},
        {0.001, "    1", "    1"},
        {1, "1.000", "1,000"},
        {12.345, "12.345", "12,345"},
        {999.5, "999.500", "999,500"},
        {1234.5, "1.234.500", "1234,500"},
        {1234567.5, "1.234.567.500", "1234567,500"},
    };
    for (const auto& c : cases) {
        {
            DecimalSeparatorScope point(QChar(u'.'));
            EXPECT_EQ(u8(Real48ToStrGrouped(c.value, 5, 3)), c.withPoint) << c.value;
        }
        {
            DecimalSeparatorScope comma(QChar(u','));
            EXPECT_EQ(u8(Real48ToStrGrouped(c.value, 5, 3)), c.withComma) << c.value;
        }
    }
}

// ---- Booleans

TEST(StringUtilsYN, OnlyTheFirstCharacterDecides) {
    // Y, J and 1 mean true, the letters in either case. A leading blank is not skipped, so " Y" is
    // false, as is an empty text.
    const struct {
        const char* text;
        bool value;
    } cases[] = {{"", false},  {"yes", true}, {"J", true}, {"j", true},  {"Y", true},
                 {"1", true},  {"N", false},  {"0", false}, {"n", false}, {" Y", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(YNToBool(W(c.text)), c.value) << c.text;
        EXPECT_EQ(YNToBoolA(c.text), c.value) << c.text;
    }
    // A first character above 255 is false even when its low byte is 'Y' (U+0159).
    EXPECT_FALSE(YNToBool(QString(QChar(char16_t(0x0159)))));
    EXPECT_EQ(u8(BoolToYN(true)), "Y");
    EXPECT_EQ(u8(BoolToYNStr(false)), "N");
    EXPECT_EQ(b8(BoolToYNA(true)), "Y");
    EXPECT_EQ(b8(BoolToYNA(false)), "N");
}

// ---- Markup

TEST(StringUtilsMarkup, XmlEscapingEscapesEachCharacterOnceAndFlattensLineBreaks) {
    // The input is taken as raw text, so an entity already in it is escaped again: &amp; becomes
    // &amp;amp;. A CR LF pair counts as one line break and gives one semicolon, but LF CR counts
    // as two. In \r\r\n the first carriage return stands alone and the rest is a pair, hence two
    // semicolons.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"<b&", "&lt;b&amp;"},
        {"a'b\"c>", "a&apos;b&quot;c&gt;"},
        {"&amp;", "&amp;amp;"},
        {"a\r\nb\rc\nd", "a;b;c;d"},
        {"\n\r", ";;"},
        {"\r\r\n", ";;"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(b8(XmlEscapeA(c.in)), c.out) << c.in;
        EXPECT_EQ(b8(XmlEscapeUtf8(W(c.in))), c.out) << c.in;
    }
    // Letters beyond ASCII come out as plain UTF-8 bytes, not as character references.
    EXPECT_EQ(b8(XmlEscapeUtf8(W("\xC3\xA4<"))), "\xC3\xA4&lt;");
}

TEST(StringUtilsMarkup, HtmlLinkUsesTheTextAsAddressWhenNoneIsGiven) {
    EXPECT_EQ(u8(HtmlLink(W("Home"), W("http://x/"))), "<a href=\"http://x/\">Home</a>");
    EXPECT_EQ(u8(HtmlLink(W("http://y/"), QString())), "<a href=\"http://y/\">http://y/</a>");
}

TEST(StringUtilsMarkup, ContainsAnyIgnoresCaseAndEmptyEntries) {
    // Empty entries have to be skipped: an empty text is contained in every text, so a single one
    // would make the whole list match.
    EXPECT_TRUE(ContainsAny(W("Hello World"), {QString(), W("WORLD")}));
    EXPECT_FALSE(ContainsAny(W("Hello World"), {QString(), W("xyz")}));
    EXPECT_FALSE(ContainsAny(W("Hello"), {QString()}));
    EXPECT_FALSE(ContainsAny(W("Hello"), {}));
    EXPECT_TRUE(ContainsAnyA("Hello World", {"", "wORLD"}));
    EXPECT_FALSE(ContainsAnyA("Hello", {""}));
    // ANSI letters beyond ASCII are matched ignoring case too.
    EXPECT_TRUE(ContainsAnyA("\xC4rger", {"\xE4r"}));
}

// ---- Dates and times

TEST(StringUtilsTime, MillisecondsFollowThePointWithoutLeadingZeros) {
    // The clock part depends on the format settings, so the expected text is built with the same
    // format rather than written out.
    const QString clock = FormatTimeOfDay(FormatSettings().LongTimeFormat, 12, 0, 1, 5);
    // The digits are a count of milliseconds and not a decimal fraction: 5 ms gives .5, not .005.
    EXPECT_EQ(b8(FormatTimeMsA(QTime(12, 0, 1, 5))), u8(clock) + ".5");
    EXPECT_TRUE(FormatTimeMsA(QTime(12, 0, 1, 0)).endsWith(".0"));
    EXPECT_TRUE(FormatTimeMsA(QTime(12, 0, 1, 123)).endsWith(".123"));
    // The current time cannot be predicted, so only the ending is checked: 0, or up to three
    // digits without a leading zero.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\.(0|[1-9][0-9]{0,2})$"))
                    .match(QString::fromLatin1(NowTimeMsA()))
                    .hasMatch());
}

TEST(StringUtilsTime, DateAndTimeDigits) {
    EXPECT_EQ(u8(DateToYYYYMMDD(QDate(2024, 3, 7))), "20240307");
    // The year is filled up to four digits, which keeps the text eight characters long.
    EXPECT_EQ(u8(DateToYYYYMMDD(QDate(987, 12, 31))), "09871231");
    EXPECT_EQ(u8(TimeToHHMMSS(QTime(9, 5, 3))), "090503");
    // Milliseconds are dropped, not rounded; rounding 999 ms up would carry into the next day.
    EXPECT_EQ(u8(TimeToHHMMSS(QTime(23, 59, 59, 999))), "235959");
}
