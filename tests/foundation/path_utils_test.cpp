/*
 * Pins down how path functions treat four kinds of path: Windows drives and server shares, URLs,
 * local Linux paths and relative ones. The kind decides which character separates, whether case
 * matters and what counts as the root, so the tables run the same situation through several kinds.
 * Functions ending in A take 8-bit strings, and where they share a table with the wide form both
 * must agree. Paths starting with "/:" recur because a folder named ":" must not be taken for a
 * drive.
 */
#include "foundation/path_utils.h"

#include <tuple>

namespace {

struct SepCase {
    // A blank leaves the choice to the function, which derives the separator from the path itself;
    // the other values ask for a particular one.
    char sep;
    QString in;
    QString out;
};

using StrPair = std::pair<QString, QString>;

}  // namespace

TEST(PathUtils, NormalizePath) {
    // With a blank, drives and server shares get '\' and URLs get '/', while a relative path takes
    // whichever separator it shows first. So "a/b\c" becomes "a/b/c" but "a\b/c" becomes "a\b\c".
    // Doubled separators shrink to one and ".." removes the name before it. A bare "C:" gains its
    // backslash, and schemes are recognised in upper or mixed case without being rewritten.
    const SepCase cases[] = {
        {' ', "C:\\a//b\\\\c", "C:\\a\\b\\c"},
        {' ', "\\\\srv\\sh//x", "\\\\srv\\sh\\x"},  // the leading pair stays
        // In a URL only '/' separates: a '\' and a ".." inside a name stay.
        {' ', "ftp://host/a\\b//c", "ftp://host/a\\b/c"},
        {'/', "sftp://h/base/x\\..\\..\\esc.txt", "sftp://h/base/x\\..\\..\\esc.txt"},
        {' ', "http://h/base//x\\..\\..\\v", "http://h/base/x\\..\\..\\v"},
        {'/', "rsync://h/m/a\\b.txt", "rsync://h/m/a\\b.txt"},
        {' ', "sftp://h/a/../b", "sftp://h/b"},
        {' ', "a/b\\c", "a/b/c"},
        {' ', "a\\b/c", "a\\b\\c"},
        {' ', "ftp://us\\\\er{.:CRED:.}host/a//b", "ftp://us\\\\er{.:CRED:.}host/a/b"},
        {' ', "sftp://h//x", "sftp://h/x"},
        {' ', "HTTPS://h/a/../b", "HTTPS://h/b"},
        {' ', "s3://bucket//k", "s3://bucket/k"},
        {' ', "Https://h//x", "Https://h/x"},
        {' ', "C:\\a\\b\\..\\c", "C:\\a\\c"},
        {' ', "C:", "C:\\"},
        {'\\', "C:/a/b", "C:\\a\\b"},
        {'/', "C:\\a\\b", "C:/a/b"},
        {'\\', "ftp://h/a", "ftp:\\\\h\\a"},  // the caller's separator wins
        // Local Linux paths: '/' whatever the argument, '\' an ordinary character, "." stays.
        {' ', "/home/u//x", "/home/u/x"},
        {'\\', "/home/u//x", "/home/u/x"},
        {' ', "/home/./u/../x", "/home/./x"},
        {' ', "/a\\\\b//c\\d", "/a\\\\b/c\\d"},
        {' ', "//srv/sh//x", "//srv/sh/x"},
        {' ', "/a/..", "/"},
        {'/', "/", "/"},
        {' ', "/:", "/:"},  // the Linux folder ":" in the root is no drive
        {'\\', "/:/a/..", "/:"},
        {' ', "", ""},
    };
    for (const SepCase& c : cases)
        EXPECT_EQ(NormalizePath(c.in, QChar(c.sep)), c.out) << c.in.toStdString() << " '" << c.sep << "'";
}

TEST(PathUtils, NormalizePathA) {
    // Follows the wide rules except for relative paths, where one '/' anywhere settles on '/', and
    // '\' stays only when no '/' is present.
    const SepCase cases[] = {
        {' ', "C:\\a//b\\\\c", "C:\\a\\b\\c"},
        {' ', "\\\\srv\\sh//x", "\\\\srv\\sh\\x"},
        {' ', "ftp://host/a\\b//c", "ftp://host/a\\b/c"},
        {'/', "http://h/b/x\\..\\..\\v", "http://h/b/x\\..\\..\\v"},
        {' ', "a/b\\c", "a/b/c"},
        {' ', "a\\b/c", "a/b/c"},  // the 8-bit twin does not look at which separator comes first
        {' ', "a\\b", "a\\b"},
        {'\\', "C:/a//b", "C:\\a\\b"},
        {' ', "ftp://u\\\\x{.:CRED:.}h//y", "ftp://u\\\\x{.:CRED:.}h/y"},
        {' ', "/home/u//x\\\\y", "/home/u/x\\\\y"},
        {' ', "/a/b/../c", "/a/c"},
    };
    for (const SepCase& c : cases)
        EXPECT_EQ(NormalizePathA(c.in.toLatin1(), c.sep), c.out.toLatin1()) << c.in.toStdString();
}

TEST(PathUtils, CollapseDotDot) {
    // Each ".." takes the name in front of it along. In "a\..\..\b" the first one removes "a",
    // leaving "\..\b", where the second finds no name and stays. A URL's host is not used up this
    // way, but a drive is. An empty segment or one made of dots also stops the removal.
    const SepCase cases[] = {
        {'\\', "C:\\a\\b\\..\\c", "C:\\a\\c"},
        {'\\', "C:\\a\\..", "C:\\"},
        {'\\', "a\\..\\..\\b", "\\..\\b"},
        {'\\', "C:\\..\\x", "\\x"},  // the drive counts as the segment
        {'/', "ftp://h/a/../b", "ftp://h/b"},
        {'/', "ftp://h/../b", "ftp://h/../b"},
        {'/', "ftp://h/a/b/../../c", "ftp://h/c"},
        {'\\', "a\\...\\..\\b", "a\\...\\..\\b"},  // a segment of dots only stops it
        {'\\', "x\\\\..\\y", "x\\\\..\\y"},
        {'\\', "a\\b\\c\\..\\..", "a"},
        {'\\', "a/b/../c", "a/b/../c"},  // the other separator is no separator here
        {'\\', "/home/u/../x", "/home/x"},
        {'/', "/a/..", "/"},
        {'/', "/../x", "/../x"},
        {'/', "a/./b/../c", "a/./c"},
        {'/', "/:", "/:"},
        {'/', "/:/x/..", "/:"},
    };
    for (const SepCase& c : cases) {
        EXPECT_EQ(CollapseDotDot(c.in, QChar(c.sep)), c.out) << c.in.toStdString();
        // The 8-bit form runs on the same rows, so a change to one function has to be made in
        // both.
        EXPECT_EQ(CollapseDotDotA(c.in.toLatin1(), c.sep), c.out.toLatin1()) << c.in.toStdString();
    }
}

TEST(PathUtils, CombinePath) {
    // Columns are the two parts, the separator and the result. The joint ends up with exactly one
    // separator, whether neither, one or both sides bring one, and an empty side returns the other
    // unchanged. A requested '\' is overruled by a Linux path such as "/home/u"; a blank picks '/'
    // for "rel".
    const std::tuple<QString, QString, char, QString> cases[] = {
        {"C:\\a\\", "\\b", '\\', "C:\\a\\b"},
        {"C:\\a", "b", '\\', "C:\\a\\b"},
        {"C:\\a\\", "b", '\\', "C:\\a\\b"},
        {"C:\\a", "\\b", '\\', "C:\\a\\b"},
        {"", "b", '\\', "b"},
        {"a", "", '/', "a"},
        {"ftp://h/a/", "/b", '/', "ftp://h/a/b"},
        {"/home/u", "x", '\\', "/home/u/x"},
        {"C:\\a", "b", ' ', "C:\\a\\b"},
        {"/a", "b", ' ', "/a/b"},
        {"ftp://h", "b", ' ', "ftp://h/b"},
        {"rel", "b", ' ', "rel/b"},
        {"rel", "b", '\\', "rel\\b"},
    };
    for (const auto& [a, b, sep, out] : cases) {
        EXPECT_EQ(CombinePath(a, b, QChar(sep)), out) << a.toStdString() << " + " << b.toStdString();
        EXPECT_EQ(CombinePathA(a.toLatin1(), b.toLatin1(), sep), out.toLatin1()) << a.toStdString();
    }
}

TEST(PathUtils, IsPathWithin) {
    // Columns are path, folder, the cut flag and the answer. A folder contains itself, and an
    // empty folder contains everything. Names must match whole, so "C:\ab" is not inside "C:\a".
    // Windows paths and URLs ignore case here, Linux paths do not. With the flag set, a folder
    // ending in a file mask is still matched; the same pair without it is not.
    const std::tuple<QString, QString, bool, bool> cases[] = {
        {"C:\\ab", "C:\\a", false, false},
        {"C:\\a\\b", "c:/A", false, true},
        {"C:\\a", "C:\\a", false, true},
        {"C:\\", "C:", false, true},
        {"C:\\a", "C:", false, true},
        {"x", "", false, true},
        {"C:\\a", "C:\\a\\b", false, false},
        {"C:\\a\\b<1>", "C:\\a\\b*.txt", true, true},
        {"C:\\a\\b<1>", "C:\\a\\b*.txt", false, false},
        {"ftp://H/a/b", "FTP://h/a", false, true},
        {"sftp://h/a\\b", "sftp://h/a", false, false},  // "a\b" is a name of its own
        {"sftp://h/a/b\\c", "sftp://h/a/", false, true},
        {"/home/u/x", "/home/u", false, true},
        {"/home/u", "/home/u", false, true},
        {"/home/U/x", "/home/u", false, false},
        {"/home/u\\x", "/home/u", false, false},
        {"/home/user", "/home/u", false, false},
        {"/home/u/x", "/", false, true},
        {"/:/x", "/:", false, true},
        {"/:\\x", "/:", false, false},  // ":\x" is a name of its own in the root
    };
    for (const auto& [path, folder, cut, expected] : cases)
        EXPECT_EQ(IsPathWithin(path, folder, cut), expected) << path.toStdString() << " in " << folder.toStdString();
}

TEST(PathUtils, SameRootFolder) {
    // For a drive path the first folder is compared along with the drive, for a server path the
    // server alone, so different shares on one server match. A trailing separator makes no
    // difference, and an empty path matches anything.
    const std::tuple<QString, QString, bool> cases[] = {
        {"C:\\Data\\x", "c:\\data\\y", true},
        {"C:\\Data\\x", "C:\\Other\\x", false},
        {"C:\\Data", "C:\\data", true},
        {"\\\\server\\a\\b", "\\\\SERVER\\c", true},
        {"\\\\server\\a", "\\\\other\\a", false},
        {"", "anything", true},
        {"C:\\", "C:\\", true},  // a drive root is its own root
        {"/data/x", "/data/y", true},
        {"/data/x", "/Data/x", false},
        {"/data", "/data/", true},
        {"/", "/", true},
        {"/", "/x", false},
        {"/:/a", "/:/b", true},
        {"/:/a", "/:x/b", false},
    };
    for (const auto& [a, b, expected] : cases)
        EXPECT_EQ(SameRootFolder(a, b), expected) << a.toStdString() << " / " << b.toStdString();
}

TEST(PathUtils, ExtractRootPath) {
    // A server path returns server and share with a closing backslash, while a drive returns
    // without one. "C:x" and relative paths have no root and return empty. The 600-character
    // server name gets its whole path back, with a backslash added.
    const StrPair cases[] = {
        {"\\\\srv\\share\\x\\y", "\\\\srv\\share\\"},
        {"\\\\srv\\share", "\\\\srv\\share\\"},
        {"\\\\srv", "\\\\srv\\"},
        {"C:", "C:"},
        {"C:\\Data\\x", "C:"},
        {"C:x", ""},
        {"/home/u", "/"},
        {"/", "/"},
        {"rel/dir", ""},
        {"\\\\" + QString(600, u's') + "\\share\\x", "\\\\" + QString(600, u's') + "\\share\\x\\"},
    };
    // Shortens the input in the message, as one row is over 600 characters long.
    for (const auto& [in, out] : cases) EXPECT_EQ(ExtractRootPath(in), out) << in.left(30).toStdString();
    try {
        // Two characters that form no drive raise, whereas the longer relative path above simply
        // returns empty.
        ExtractRootPath("ab");
        ADD_FAILURE() << "no exception";
    } catch (const ZQUtilsException& e) {
        EXPECT_EQ(e.Message(), "Invalid path");
    }
}

TEST(PathUtils, IsRootFolder) {
    // A server path counts as a root with or without a share, but not one folder deeper. "/:" is
    // an ordinary folder and a URL is not a root. "ab" answers false here, though ExtractRootPath
    // raises on it.
    const std::pair<QString, bool> cases[] = {
        {"C:\\", true},          {"C:", true},           {"C:\\x", false},        {"\\\\srv", true},
        {"\\\\srv\\", true},     {"\\\\srv\\sh", true},  {"\\\\srv\\sh\\", true}, {"\\\\srv\\sh\\x", false},
        {"/", true},             {"/x", false},          {"ftp://h", false},      {"ab", false},
        {"/:", false},
    };
    for (const auto& [in, expected] : cases) EXPECT_EQ(IsRootFolder(in), expected) << in.toStdString();
}

TEST(PathUtils, AbsolutePathsAndDelimiters) {
    // "C:x" counts as absolute even without a separator after the drive, while "\x", which names
    // no drive, does not.
    const std::pair<QString, bool> absolute[] = {{"C:x", true}, {"\\\\s", true}, {"/x", true},
                                                 {"ftp://h", true}, {"x", false}, {"\\x", false}};
    for (const auto& [in, expected] : absolute) EXPECT_EQ(IsAbsolutePath(in), expected) << in.toStdString();
    EXPECT_TRUE(IsPathDelimiter(u'\\'));
    EXPECT_TRUE(IsPathDelimiter(u'/'));
    EXPECT_FALSE(IsPathDelimiter(u':'));
    EXPECT_EQ(CountPathDelimiters("C:\\a/b\\c"), 3);
    // Both characters count in a URL as well, and the two slashes of "://" are included: three '/'
    // and one '\'.
    EXPECT_EQ(CountPathDelimiters("ftp://h/a\\b"), 4);
    // In a relative path only one of the two kinds counts.
    EXPECT_EQ(CountPathDelimiters("a\\b/c"), 1);
    // In a Linux path '\' belongs to the name, which leaves the two slashes.
    EXPECT_EQ(CountPathDelimiters("/a\\b/c"), 2);
    EXPECT_EQ(CountPathDelimiters("/:\\b"), 1);
}

TEST(PathUtils, TrailingAndLeadingSeparators) {
    // Only a Linux path gets '/'; a URL gets a backslash like a Windows path. An empty text
    // becomes a lone backslash, so callers with an optional folder have to test for empty first.
    const StrPair add[] = {{"", "\\"},       {"C:\\a", "C:\\a\\"},         {"C:\\a\\", "C:\\a\\"}, {"/a", "/a/"},
                           {"/a/", "/a/"}, {"ftp://h/a", "ftp://h/a\\"}, {"/:", "/:/"}};
    for (const auto& [in, out] : add) EXPECT_EQ(AddBackslash(in), out) << in.toStdString();
    // What counts as trailing depends on the kind: a relative path loses either separator, a Linux
    // path only '/', and a URL keeps its slash. "C:\" shrinks to "C:", which is no longer written
    // with its root backslash.
    const StrPair removeTrailing[] = {
        {"C:\\a\\", "C:\\a"}, {"C:\\", "C:"},           {"C:\\a", "C:\\a"}, {"/a/", "/a"},
        {"/a\\", "/a\\"},     {"rel/", "rel"},          {"rel\\", "rel"},   {"ftp://h/a/", "ftp://h/a/"},
        {"", ""},
    };
    for (const auto& [in, out] : removeTrailing) {
        EXPECT_EQ(RemoveTrailingBackslash(in), out) << in.toStdString();
        // Both names must give the same result on every row.
        EXPECT_EQ(StripTrailingBackslash(in), out) << in.toStdString();
    }
    // Looks at '/' alone whatever the kind of path, so it shortens the URL that the calls above
    // leave as it is.
    EXPECT_EQ(RemoveTrailingSlash("ftp://h/a/"), "ftp://h/a");
    EXPECT_EQ(RemoveTrailingSlash("a\\"), "a\\");
    // Takes off one separator per call, not the whole run.
    EXPECT_EQ(RemoveTrailingSlashA("a//"), "a/");
    // Either separator goes, but just one, so "\\s" becomes "\s" and no longer looks like a server
    // path.
    const StrPair removeLeading[] = {{"\\a\\b", "a\\b"}, {"/a/b", "a/b"}, {"a", "a"}, {"\\\\s", "\\s"}, {"", ""}};
    for (const auto& [in, out] : removeLeading) EXPECT_EQ(RemoveLeadingBackslash(in), out) << in.toStdString();
    EXPECT_EQ(RemoveLeadingSlash("/a"), "a");
    EXPECT_EQ(RemoveLeadingSlash("\\a"), "\\a");
    EXPECT_EQ(RemoveLeadingSlashA("//a"), "/a");
}

TEST(PathUtils, SlashesToBackslashesAndNewLines) {
    // A variable, because the text is changed in place.
    QByteArray s = "a/b/c";
    EXPECT_TRUE(SlashesToBackslashesA(s));
    EXPECT_EQ(s, "a\\b\\c");
    // The result tells whether something was replaced, so a second run on converted text returns
    // false.
    EXPECT_FALSE(SlashesToBackslashesA(s));
    EXPECT_EQ(s, "a\\b\\c");
    // Only line ends at the very end go: a blank before them stops the trimming, and a newline
    // inside the text stays.
    const StrPair lines[] = {{"a\r\n\n", "a"}, {"a\nb", "a\nb"}, {"\r\n", ""}, {"a \n", "a "}};
    for (const auto& [in, out] : lines) EXPECT_EQ(TrimTrailingNewLines(in), out);
}

TEST(PathUtils, ToCygwinPath) {
    // The drive letter keeps its case, and its colon gives way to the /cygdrive/ prefix. Server
    // paths just have their separators turned, while URLs and Linux paths pass through, because a
    // '\' there is part of a name.
    const StrPair cases[] = {
        {"C:\\Data\\x", "/cygdrive/C/Data/x"}, {"c:\\x", "/cygdrive/c/x"}, {"\\\\srv\\sh", "//srv/sh"},
        {"ftp://h/a\\b", "ftp://h/a\\b"},      {"/home/u\\x", "/home/u\\x"},    {"/:x\\y", "/:x\\y"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ToCygwinPath(in), out) << in.toStdString();
}

TEST(PathUtils, StripPathRoot) {
    // The bucket, the host with its credentials, the drive, or server and share are removed. gdocs
    // has no host, so its first part is already a folder and stays. The rest begins with a
    // separator even where the input had none, as "C:x" gives "\x". A bare host leaves "/", but a
    // bare drive leaves nothing. Linux and relative paths come back unchanged.
    const StrPair cases[] = {
        {"s3://bucket/x/y", "/x/y"},
        {"gdocs://folder/x", "/folder/x"},
        {"GDOCS:///x", "/x"},
        {"ftp://user:pw{.:CRED:.}host/a", "/a"},
        {"ftp://host", "/"},
        {"C:\\x", "\\x"},
        {"C:x", "\\x"},
        {"C:", ""},
        {"\\\\server\\share\\x", "\\x"},
        {"\\\\server\\share", "\\"},
        {"\\\\server", "\\"},
        {"/home/u", "/home/u"},
        {"/:x", "/:x"},
        {"rel", "rel"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(StripPathRoot(in), out) << in.toStdString();
}

TEST(PathUtils, RemoveCommonTrailingFolders) {
    struct Case {
        QString a, b, outA, outB;
    } const cases[] = {
        {"C:\\a\\x", "D:\\b\\X", "C:\\a\\", "D:\\b\\"},
        {"C:\\a\\x", "C:\\b\\y", "C:\\a\\x", "C:\\b\\y"},
        {"/a/x", "/b/X", "/a/x", "/b/X"},  // local Linux names differ by case
        {"/a/x", "ftp://h/b/x", "/a/", "ftp://h/b/"},
        {"C:\\a\\b\\x", "D:\\a\\b\\x", "C:\\a\\b\\", "D:\\a\\b\\"},  // at most one name
        {"", "x", "", "x"},
    };
    for (const Case& c : cases) {
        // Works on copies, since the function changes both arguments in place and the messages
        // below need the original texts.
        QString a = c.a, b = c.b;
        RemoveCommonTrailingFolders(a, b);
        EXPECT_EQ(a, c.outA) << c.a.toStdString();
        EXPECT_EQ(b, c.outB) << c.b.toStdString();
    }
}
