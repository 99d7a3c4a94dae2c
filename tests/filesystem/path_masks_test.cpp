#include "filesystem/path_masks.h"
#include "foundation/ansi_string_list.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

struct MaskListCase {
    const char* what;
    const char* name;
    const char* relPath;
    const char* masks;
    const char* defaultMasks;
    bool expected;
};

const MaskListCase kMaskListCases[] = {
    {"an empty list takes the default '*'", "anything.bin", "/a/anything.bin", "", "*", true},
    {"a blank list takes the default", "x.txt", "", " \t\r\n ", "*.doc", false},
    {"an empty list with an empty default", "x.txt", "", "", "", false},
    {"a plain mask ignores case", "Report.TXT", "", "*.txt", "", true},
    {"a mask does not match a longer name", "a.txt.bak", "", "*.txt", "", false},
    {"an extension alone works as *.ext", "notes.TXT", "", ".txt", "", true},
    {"an extension alone matches only the end", "x.txt.bak", "", ".txt", "", false},
    {"an extension with wildcards stays as it is", ".hidden", "", ".h*", "", true},
    {"a name without wildcards", "Makefile", "", "makefile", "", true},
    {"';' separates items", "b.doc", "", "*.txt; *.doc", "", true},
    {"CR LF separates items", "b.doc", "", "*.txt\r\n*.doc", "", true},
    {"LF alone separates items", "b.doc", "", "*.txt\n*.doc", "", true},
    {"empty items are skipped", "b.doc", "", ";;\r\n; ;*.doc;", "", true},
    {"items are trimmed", "b.doc", "", "   *.doc   ", "", true},
    {"(all) matches everything", "x", "", "*.txt;(all)", "", true},
    {"(alle) matches everything", "x", "", "(ALLE)", "", true},
    {"(none) before any other item matches nothing", "x.txt", "", "(none);*.txt", "*", false},
    {"(keine) matches nothing", "x.txt", "", "(keine)", "", false},
    {"an earlier match wins over (none)", "x.txt", "", "*.txt;(none)", "", true},
    {"no item matches", "x.bin", "", "*.txt;*.doc", "", false},
    {"a path mask against the relative path", "x.tmp", "/cache/x.tmp", "\\cache\\*.tmp", "", true},
    {"a path mask with slashes", "x.tmp", "/cache/x.tmp", "/cache/*.tmp", "", true},
    {"a path mask ignores case", "x.tmp", "/Cache/X.tmp", "\\CACHE\\x.TMP", "", true},
    {"a folder mask covers its contents", "x", "/cache/sub/x", "\\cache", "", true},
    {"a folder mask does not cover a longer name", "x", "/cachex/y", "\\cache", "", false},
    {"a path mask naming the path itself", "cache", "/cache", "/cache", "", true},
    {"a path mask that stops inside a name", "cache", "/cache", "/cac", "", false},
    {"a path mask that goes further than the path", "a", "/a", "/a/b", "", false},
    {"a path mask with a wildcard folder", "x.log", "/var1/log/x.log", "/var*/log/*.log", "", true},
    {"a path mask without a leading separator", "x.tmp", "/cache/x.tmp", "cache\\*.tmp", "", false},
    {"without a relative path a path mask matches the name", "a\\b", "", "a\\b", "", true},
    {"a '\\' in a Linux name is no separator of the path", "a\\b", "/a\\b", "\\a\\b", "", false},
};

TEST(MatchesMaskList, MatchesNamesAndRelativePaths) {
    for (const MaskListCase& c : kMaskListCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MatchesMaskList(QString::fromUtf8(c.name), QString::fromUtf8(c.relPath), QString::fromUtf8(c.masks),
                                  QString::fromUtf8(c.defaultMasks)),
                  c.expected);
    }
}

TEST(MatchesMaskList, AnInvalidMaskMatchesNothingAndDoesNotRaise) {
    QString tooMany;
    for (int i = 0; i < 31; ++i) tooMany += QStringLiteral("*a");
    EXPECT_FALSE(MatchesMaskList("aaa", "", tooMany, ""));
    EXPECT_TRUE(MatchesMaskList("aaa", "", tooMany + ";a*", ""));
    EXPECT_FALSE(MatchesMaskList("a", "/a", "/[", ""));
}

// A compiled mask list as the profile builds it: the item text with its mask object.
class MaskListFixture : public ::testing::Test {
protected:
    void Add(const char* mask, bool global) {
        masks_.push_back(std::make_unique<TMaskObject>(QString::fromUtf8(mask)));
        masks_.back()->UserBool = global;
        list_.AddObject(mask, masks_.back().get());
    }

    TAnsiStringList list_;
    std::vector<std::unique_ptr<TMaskObject>> masks_;
};

TEST_F(MaskListFixture, AMissingOrEmptyListGivesTheDefault) {
    uint8_t value = 7;
    EXPECT_TRUE(MatchesPathMaskList<TAnsiStringList>("x", "/x", nullptr, value, true));
    EXPECT_FALSE(MatchesPathMaskList<TAnsiStringList>("x", "/x", nullptr, value, false));
    EXPECT_TRUE(MatchesPathMaskList("x", "/x", &list_, value, true));
    EXPECT_FALSE(MatchesPathMaskList("x", "/x", &list_, value, false));
    EXPECT_EQ(value, 7);
}

TEST_F(MaskListFixture, TheFirstMatchingMaskGivesItsFlag) {
    Add("*.tmp", false);
    Add("/cache/*", true);
    Add("*.[ch]", true);

    struct Case {
        const char *name, *relPath;
        bool matches;
        uint8_t value;
    };
    const Case cases[] = {
        {"x.TMP", "/cache/x.TMP", true, 0},   // the first mask wins
        {"x.bin", "/Cache/x.bin", true, 1},   // path mask, case ignored
        {"x.bin", "/other/x.bin", false, 9},
        {"main.c", "/src/main.c", true, 1},   // brackets as a set
        {"x.bin", "", false, 9},              // without a path the path mask is tried on the name
        {"cache", "", false, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.relPath);
        uint8_t value = 9;
        EXPECT_EQ(MatchesPathMaskList(c.name, c.relPath, &list_, value, true), c.matches);
        EXPECT_EQ(value, c.value);
    }
}

TEST_F(MaskListFixture, ItemsWithoutAMaskObjectArePassedOver) {
    list_.Add("no object");
    Add("*.txt", true);
    uint8_t value = 0;
    EXPECT_TRUE(MatchesPathMaskList("a.txt", "/a.txt", &list_, value, false));
    EXPECT_EQ(value, 1);
}

TEST_F(MaskListFixture, ItemsCarryingAnotherObjectArePassedOver) {
    TStringObject other(QStringLiteral("*.txt"));
    list_.AddObject("*.txt", &other);
    Add("a.*", false);
    Add("*.txt", true);
    uint8_t value = 9;
    EXPECT_TRUE(MatchesPathMaskList("b.txt", "/b.txt", &list_, value, false));
    EXPECT_EQ(value, 1);
    value = 9;
    EXPECT_TRUE(MatchesPathMaskList("a.txt", "/a.txt", &list_, value, false));
    EXPECT_EQ(value, 0);
    value = 9;
    EXPECT_FALSE(MatchesPathMaskList("b.doc", "/b.doc", &list_, value, false));
    EXPECT_EQ(value, 9);
}

// A compiled path mask, whose tails are compiled once, answers as the mask text compiled on the
// spot does: the path masks of the table above, sets, and tails that only one reading compiles.
TEST(MatchesMaskObject, CompiledPathMasksAnswerAsTheirText) {
    struct Extra {
        const char* relPath;
        const char* mask;
    };
    std::vector<Extra> cases = {
        {"/a1/x", "/[ab]*/x"}, {"/c1/x", "/[ab]*/x"},    {"/[ab]1/x", "/[ab]*/x"}, {"/b/x]", "/b/x]"},
        {"/b/[x", "/b/[x"},    {"/a/b/c", "\\a\\*\\c"}, {"/A/B", "/a/b/"},       {"/a/b-c", "/a/[z-a]*"},
        // Paths that hold the mask's wildcard characters themselves share more than the compiled tails.
        {"/a*b/x", "/a*b/x"},  {"/a[b]/x", "/a[b]/x"},  {"/a?/y", "/a?/x"},
    };
    for (const MaskListCase& c : kMaskListCases) {
        const QString mask = QString::fromUtf8(c.masks);
        if (*c.relPath && (mask.contains(u'/') || mask.contains(u'\\')) && !mask.contains(u';'))
            cases.push_back({c.relPath, c.masks});
    }
    for (const Extra& c : cases) {
        SCOPED_TRACE(std::string(c.mask) + " against " + c.relPath);
        std::unique_ptr<TMaskObject> compiled;
        try {
            compiled = std::make_unique<TMaskObject>(QString::fromUtf8(c.mask));
        } catch (const EWideMaskException&) {
            continue;  // a list never holds it
        }
        const QString relPath = QString::fromUtf8(c.relPath);
        const QString name = relPath.mid(relPath.lastIndexOf(u'/') + 1);
        EXPECT_EQ(MatchesMaskObject(*compiled, name, relPath), MatchesMaskList(name, relPath, compiled->WideMask, ""));
    }
}

TEST(MatchesMaskObject, UsesThePathOnlyForPathMasks) {
    const TMaskObject path("\\logs\\*.log");
    EXPECT_TRUE(MatchesMaskObject(path, "x.log", "/logs/x.log"));
    EXPECT_FALSE(MatchesMaskObject(path, "x.log", "/other/x.log"));
    const TMaskObject name("*.log");
    EXPECT_TRUE(MatchesMaskObject(name, "x.LOG", "/deep/down/x.LOG"));
    EXPECT_FALSE(MatchesMaskObject(name, "x.log.1", "/x.log.1"));
}

}  // namespace
