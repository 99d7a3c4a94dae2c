/*
 * Checks the remote-path test, in its QString and byte forms, and the splitting of a URL into
 * path, name and extension.
 */
#include "foundation/remote_path.h"

TEST(RemotePath, SchemePrefixDecidesRemote) {
    struct Case { const char* path; bool remote; };
    const Case cases[] = {
        {"sftp://h/x", true}, {"Az://b", true},   {"ftp:/x", false},   {"FTP://h", true},
        {"https://h", true},  {"http://", true},  {"gdocs://x", true}, {"RSYNC://h/m", true},
        {"s3://bucket", true}, {"ftps://h", false}, {"/home/u", false}, {"C:\\x", false},
        {"\\\\srv\\share", false}, {"", false}, {"ftp", false},
    };
    // U+017F folds to "s" under Unicode rules, so a Unicode comparison would match sftp here.
    EXPECT_FALSE(IsRemotePath(u"\u017Fftp://h/x"_qs));  // only ASCII letters fold
    for (const auto& c : cases) {
        EXPECT_EQ(IsRemotePath(QString::fromLatin1(c.path)), c.remote) << c.path;
        EXPECT_EQ(IsRemotePathA(c.path), c.remote) << c.path;
    }
}

TEST(RemotePath, UrlPieces) {
    struct Case { const char* url; const char* path; const char* name; const char* ext; };
    // Slashes and dots after "?" do not count: "a/b.c?x/y.z" splits after "a/" and has the
    // extension ".c".
    const Case cases[] = {
        {"/dir/page.php?a=/b", "/dir/", "page.php?a=/b", ".php"},
        {"/dir.old/file", "/dir.old/", "file", ""},
        {"/dir/file.tar.gz", "/dir/", "file.tar.gz", ".gz"},
        {"file", "", "file", ""},
        {"ftp://h/a/", "ftp://h/a/", "", ""},
        {"?q=1.x", "", "?q=1.x", ""},
        {"a/b.c?x/y.z", "a/", "b.c?x/y.z", ".c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(ExtractUrlPathA(c.url), QByteArray(c.path));
        EXPECT_EQ(ExtractUrlFileNameA(c.url), QByteArray(c.name));
        EXPECT_EQ(ExtractUrlExtA(c.url), QByteArray(c.ext));
    }
}
