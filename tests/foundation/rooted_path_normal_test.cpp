// Rooted local paths that are normal already come back unchanged, and those that only look close
// to it (a doubled separator past the root, a ".." segment, names that begin with dots) are
// normalised as ever.
#include "foundation/path_utils.h"

#include <gtest/gtest.h>

namespace {

struct TRootedCase {
    const char* In;
    const char* Out;
};

TEST(RootedPathNormal, NormalTextsStayAndOthersAreNormalised) {
    const TRootedCase cases[] = {
        {"/", "/"},
        {"/a/b/c.txt", "/a/b/c.txt"},
        {"/a/b/", "/a/b/"},
        {"/a/.b/c", "/a/.b/c"},
        {"/a/b./c", "/a/b./c"},
        {"/a/./c", "/a/./c"},
        {"/a/...", "/a/..."},
        {"//srv/sh/x", "//srv/sh/x"},
        {"///srv", "//srv"},
        {"/a//b", "/a/b"},
        {"/a/b//", "/a/b/"},
        {"/a/b/../c", "/a/c"},
        {"/a/b/..", "/a"},
        {"/a/..b/c", "/a/..b/c"},
        {"/a/b/...x/../c", "/a/b/c"},
        {"////a//b", "//a/b"},
        {"/a///b//", "/a/b/"},
        {"/a//..//b", "/b"},
        {"/src//d1/f1.txt", "/src/d1/f1.txt"},
    };
    for (const TRootedCase& c : cases) {
        const QString in = QString::fromUtf8(c.In);
        EXPECT_EQ(NormalizePath(in, u' '), QString::fromUtf8(c.Out)) << c.In;
        EXPECT_EQ(NormalizePath(in, u'\\'), QString::fromUtf8(c.Out)) << c.In;
        EXPECT_EQ(NormalizePathA(QByteArray(c.In), ' '), QByteArray(c.Out)) << c.In;
    }
}

// Relative texts: those with nothing to change come back as they are, and those next to them (a
// doubled separator, a "..", a colon, a backslash, a short text with ' ') are normalised as ever.
struct TRelativeCase {
    const char* In;
    char16_t Separator;
    const char* Out;
};

TEST(RootedPathNormal, RelativeTextsStayOrAreNormalisedAsEver) {
    const TRelativeCase cases[] = {
        {"d1/f1.txt", u'/', "d1/f1.txt"}, {"d1/f1.txt", u' ', "d1/f1.txt"}, {"", u'/', ""},
        {"a/", u'/', "a/"},               {"a/", u' ', "a\\"},              {"ab/", u' ', "ab/"},
        {"./a", u'/', "./a"},             {"a/./b", u' ', "a/./b"},         {"../a", u'/', "../a"},
        {"a/..", u'/', ""},               {"a/../b", u' ', "/b"},           {"a/b/..", u'/', "a"},
        {"a//b", u'/', "a/b"},            {"a/b//", u' ', "a/b/"},          {"a\\b", u'/', "a/b"},
        {"a\\b", u' ', "a\\b"},           {"c:", u'/', "c:\\"},             {"a:b", u' ', "a:b"},
        {"ftp://h/x", u'/', "ftp://h/x"}, {"a/..b", u'/', "a/..b"},         {"a/...", u' ', "a/..."},
        {"//a", u'/', "//a"},             {"\u00e9/\u00fc.txt", u' ', "\u00e9/\u00fc.txt"},
    };
    for (const TRelativeCase& c : cases)
        EXPECT_EQ(NormalizePath(QString::fromUtf8(c.In), QChar(c.Separator)), QString::fromUtf8(c.Out))
            << c.In << " with '" << char(c.Separator) << "'";
}

}  // namespace
