/*
 * Checks the file name comparisons, with and without regard to case, for QString and for raw
 * UTF-16 pointers, along with the 8-bit locale comparisons. Fixed tables pin down single rules,
 * and the last test compares thousands of generated names against yardstickOrder, a slow and
 * simple model of the same order. Both argument forms have to give the same result, which is
 * exactly -1, 0 or 1.
 */
#include "foundation/file_name_compare.h"

#include "foundation/long_path.h"

#include <algorithm>
#include <iterator>
#include <random>

// Only orders every collation agrees on are tested here; the locale comparison itself is tested
// with the long-path helpers.

TEST(FileNameCompare, IgnoresCaseComparesControlCharactersByCodeAndShorterFirst) {
    // The tab rows show the control character rule: tab has code 9 and space 32, so "a\tb" comes
    // before "a b". The last row folds case outside ASCII.
    const struct {
        const char16_t* a;
        const char16_t* b;
        int expected;
    } cases[] = {
        {u"a.txt", u"A.TXT", 0},  {u"ab", u"abc", -1},      {u"abc", u"ab", 1},      {u"b", u"a", 1},
        {u"a", u"B", -1},         {u"a\x01", u"a\x02", -1}, {u"a\tb", u"a b", -1},   {u"a b", u"a\tb", 1},
        {u"", u"", 0},            {u"", u"a", -1},          {u"x\u00E4", u"X\u00C4", 0},
    };
    for (const auto& c : cases) {
        const QString a = QString::fromUtf16(c.a), b = QString::fromUtf16(c.b);
        EXPECT_EQ(CompareFileNames(a, b), c.expected) << a.toStdString() << " / " << b.toStdString();
        EXPECT_EQ(CompareFileNamesP(c.a, c.b), c.expected) << a.toStdString() << " / " << b.toStdString();
    }
    // A null pointer counts as an empty name: equal to "" and before "a".
    EXPECT_EQ(CompareFileNamesP(nullptr, u""), 0);
    EXPECT_EQ(CompareFileNamesP(nullptr, u"a"), -1);
}

TEST(FileNameCompare, CaseVariantRegardsCase) {
    const struct {
        const char16_t* a;
        const char16_t* b;
        int expected;
    } cases[] = {
        {u"abc", u"abc", 0}, {u"ab", u"abc", -1}, {u"a", u"b", -1}, {u"b", u"A", 1}, {u"a\x01", u"a\x02", -1},
    };
    for (const auto& c : cases) {
        const QString a = QString::fromUtf16(c.a), b = QString::fromUtf16(c.b);
        EXPECT_EQ(CompareFileNamesCase(a, b), c.expected) << a.toStdString() << " / " << b.toStdString();
        EXPECT_EQ(CompareFileNamesCaseP(c.a, c.b), c.expected) << a.toStdString() << " / " << b.toStdString();
    }
    EXPECT_NE(CompareFileNamesCase(QStringLiteral("a.txt"), QStringLiteral("A.TXT")), 0);
    // Which of the two comes first is left open, as it depends on the collation; swapping the
    // arguments must only flip the sign.
    EXPECT_EQ(CompareFileNamesCase(QStringLiteral("a"), QStringLiteral("A")),
              -CompareFileNamesCase(QStringLiteral("A"), QStringLiteral("a")));
}

TEST(FileNameCompare, AnsiLocaleComparisons) {
    EXPECT_EQ(CompareTextLocaleA("abc", "ABC"), 0);
    // These bytes are the small and capital a with diaeresis in Latin-1.
    EXPECT_EQ(CompareTextLocaleA("\xE4", "\xC4"), 0);
    EXPECT_EQ(CompareTextLocaleA("abc", "abd"), -1);
    EXPECT_EQ(CompareTextLocaleA("b", "A"), 1);
    // The control character is not skipped as weightless, so the longer text comes later.
    EXPECT_EQ(CompareTextLocaleA("a\x01", "a"), 1);
    EXPECT_EQ(CompareStrLocaleA("abc", "abc"), 0);
    EXPECT_NE(CompareStrLocaleA("abc", "ABC"), 0);
    EXPECT_EQ(CompareStrLocaleA("a", "b"), -1);
    // The literal is split because a hex escape takes every hex digit after it: "\x01b" would be
    // the single character 0x1B.
    EXPECT_EQ(CompareStrLocaleA("a\x01" "b", "ab"), -1);
}

namespace file_name_compare_test {

// The order spelled out one character at a time: equal characters pass, a control character
// against another by its code, any other pair by the locale's verdict on the two alone; after
// the common part the shorter name first.
int yardstickOrder(const QString& a, const QString& b, bool ignoreCase) {
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x == y) continue;
        // One control character in the pair is enough to compare by code, so a tab (9) comes
        // before "a" (97) without asking the locale.
        if (x < 32 || y < 32) return x < y ? -1 : 1;
        // The locale functions take terminated strings, so each character gets its own
        // one-character string.
        const char16_t tx[2] = {x, 0}, ty[2] = {y, 0};
        const int r = ignoreCase ? CompareWideTextLocale(tx, ty) : CompareWideStrLocale(tx, ty);
        // A zero moves on to the next pair, as with "aB" and "Ab" when case is ignored. Other
        // results are reduced to -1 or 1 so they can be compared for equality.
        if (r != 0) return r < 0 ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace file_name_compare_test

TEST(FileNameCompare, AgreesWithTheCharacterByCharacterOrderOnRandomNames) {
    // Names that share long beginnings and differ in case, punctuation, control and non-ASCII
    // characters, as the names of one folder do.
    const char16_t alphabet[] = u"aAbB09._- ~\x01\t\u00E4\u00C4\u00DF";
    // Leaves out the terminating zero, which would otherwise end a name early in the pointer
    // forms.
    const int letters = int(std::size(alphabet)) - 1;
    // A fixed seed gives the same names in every run, so a failure can be repeated.
    std::mt19937 rng(90210);
    for (int round = 0; round < 5000; ++round) {
        QString a = QStringLiteral("file"), b = QStringLiteral("file");
        for (int n = int(rng() % 7); n > 0; --n) a += QChar(alphabet[rng() % letters]);
        // Half of the time b starts as a full copy of a, since mid(4) skips the shared "file". The
        // steps after it then add up to three characters or replace one, which gives near-equal
        // names.
        b += (rng() % 2) ? a.mid(4) : QString();
        for (int n = int(rng() % 4); n > 0; --n) b += QChar(alphabet[rng() % letters]);
        if (rng() % 3 == 0 && !b.isEmpty()) b[rng() % b.size()] = QChar(alphabet[rng() % letters]);
        // Taken after the last change to a and b, because an edit could move the buffers these
        // pointers refer to.
        const auto* pa = reinterpret_cast<const char16_t*>(a.utf16());
        const auto* pb = reinterpret_cast<const char16_t*>(b.utf16());
        const int folded = file_name_compare_test::yardstickOrder(a, b, true);
        const int exact = file_name_compare_test::yardstickOrder(a, b, false);
        ASSERT_EQ(CompareFileNames(a, b), folded) << a.toStdString() << " / " << b.toStdString();
        ASSERT_EQ(CompareFileNamesP(pa, pb), folded) << a.toStdString() << " / " << b.toStdString();
        ASSERT_EQ(CompareFileNamesCase(a, b), exact) << a.toStdString() << " / " << b.toStdString();
        ASSERT_EQ(CompareFileNamesCaseP(pa, pb), exact) << a.toStdString() << " / " << b.toStdString();
    }
}
