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

}  // namespace
