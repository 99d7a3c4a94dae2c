#include "foundation/file_name_compare.h"

// Only orders every collation agrees on are tested here; the locale comparison itself is tested
// with the long-path helpers.

TEST(FileNameCompare, IgnoresCaseComparesControlCharactersByCodeAndShorterFirst) {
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
    EXPECT_EQ(CompareFileNamesCase(QStringLiteral("a"), QStringLiteral("A")),
              -CompareFileNamesCase(QStringLiteral("A"), QStringLiteral("a")));
}

TEST(FileNameCompare, AnsiLocaleComparisons) {
    EXPECT_EQ(CompareTextLocaleA("abc", "ABC"), 0);
    EXPECT_EQ(CompareTextLocaleA("\xE4", "\xC4"), 0);
    EXPECT_EQ(CompareTextLocaleA("abc", "abd"), -1);
    EXPECT_EQ(CompareTextLocaleA("b", "A"), 1);
    EXPECT_EQ(CompareTextLocaleA("a\x01", "a"), 1);
    EXPECT_EQ(CompareStrLocaleA("abc", "abc"), 0);
    EXPECT_NE(CompareStrLocaleA("abc", "ABC"), 0);
    EXPECT_EQ(CompareStrLocaleA("a", "b"), -1);
    EXPECT_EQ(CompareStrLocaleA("a\x01" "b", "ab"), -1);
}
