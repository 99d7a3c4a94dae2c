// The web-site source's page scanner and its path texts, without a server.
#include "backends/website/page_scanner.h"
#include "backends/website/site_names.h"
#include "backends/website/website_backend.h"

#include <gtest/gtest.h>

namespace {

TEST(WebPageScanner, FindsTokensCaseInsensitivelyWithBlanksBeforeTheEquals) {
    struct Case {
        const char* Text;
        // Start is the index of the token's leading blank, After the index where the value begins.
        // In the upper-case entry the blank is at 2, the equals sign at 8 and another blank at 9,
        // which is passed over too, so After is 10. Of two blanks before href the nearer one
        // counts, hence 3.
        int Start, After;  // -1: no match
    } cases[] = {
        {"<a href=\"x\">", 2, 8},
        {"<A HREF = \"x\">", 2, 10},
        {"<a  href=x>", 3, 9},
        {"<img\tsrc=x>", -1, -1},  // a leading blank must be a real space
        {"no link here", -1, -1},
        {"<a href=", 2, 8},
    };
    for (const Case& c : cases) {
        // Begins at 0 so that the -1 expected without a match can only come from the call itself.
        int start = 0;
        EXPECT_EQ(FindLinkToken(QByteArray(c.Text), 0, {" HREF=", " SRC="}, &start), c.After) << c.Text;
        EXPECT_EQ(start, c.Start) << c.Text;
    }
    // The first position that matches any token wins; text after a zero byte is not searched.
    int start = 0;
    // The src token runs from 4 to 8, so 9 comes back although HREF stands first in the list: the
    // position in the text decides, not the order of the tokens.
    EXPECT_EQ(FindLinkToken(QByteArray("<img src=a><a href=b>"), 0, {" HREF=", " SRC="}, &start), 9);
    // The length is given because QByteArray would otherwise end at the zero byte and the token
    // behind it would not be in the data at all.
    EXPECT_EQ(FindLinkToken(QByteArray("abc\0 href=x", 11), 0, {" HREF="}), -1);
    EXPECT_GE(FindLinkToken(QByteArray("<TITLE>Index of /x/</title>"), 0, {"<TITLE>INDEX OF /"}), 0);
}

TEST(WebPageScanner, SizeColumns) {
    struct Case {
        const char* Text;
        // Units go in steps of 1024 and a fraction of a byte is cut: 1.2M is 1.2 * 1048576 =
        // 1258291.2, giving 1258291. In 1.000,5K the point groups thousands and the comma is the
        // decimal sign, so the size is 1000.5 * 1024 = 1024512. Text that is no size gives -1.
        int64_t Size;
        bool Approx;
    } cases[] = {
        {"1234", 1234, false},     {" 1.2M ", 1258291, true}, {"3K", 3072, true},  {"2,5k", 2560, true},
        {"1.000,5K", 1024512, true}, {"1G", 1073741824, true}, {"-", -1, false},   {"", -1, false},
        {"-5", -1, false},          {"abcM", -1, false},       {"12-Mar-2010", -1, false},
    };
    for (const Case& c : cases) {
        // Preset to the wrong value, so a call that left approx untouched would fail, also where
        // the size is -1.
        bool approx = !c.Approx;
        EXPECT_EQ(ParseListingSize(c.Text, approx), c.Size) << c.Text;
        EXPECT_EQ(approx, c.Approx) << c.Text;
    }
}

TEST(WebPageScanner, DotSegments) {
    EXPECT_EQ(NormalizeUrlDots("./a/./b/."), QByteArray("a/b"));
    EXPECT_EQ(NormalizeUrlDots("/a/b/../c"), QByteArray("/a/c"));
    EXPECT_EQ(NormalizeUrlDots("/x/././y"), QByteArray("/x/y"));
}

TEST(WebSitePaths, FullPathsAndURLs) {
    TdmCIShttp b;
    TFTPSettings settings;
    settings.FTPPort = 80;
    bool utc = false;
    b.FTPSetParameters("http://", "host", "", "", "", 1000, settings, false, utc);
    EXPECT_TRUE(utc);
    b.FTPConnect(1000, true, true);
    b.FTPCurrentDir = "/";
    EXPECT_EQ(b.MakeURL("docs/a.html", false, false), QByteArray("http://host/docs/a.html"));
    EXPECT_EQ(b.MakeURL("docs", true, false), QByteArray("http://host/docs/"));
    // A full URL turns into a path as well, with its host written as /../H, whatever the case of
    // the scheme.
    EXPECT_EQ(b.MakeFullPath("HTTP://H/x"), QByteArray("/../H/x"));
    EXPECT_EQ(b.MakeFullPath("http://H/x"), QByteArray("/../H/x"));
    b.FTPCurrentDir = "/../H/z";
    // While the current folder lies on another host, a leading slash means that host's root, not
    // the root of the server set above.
    EXPECT_EQ(b.MakeFullPath("/y"), QByteArray("/../H/y"));
    b.FTPCurrentDir = "/../H";
    EXPECT_EQ(b.MakeFullPath("/y"), QByteArray("/../H/y"));
    b.FTPCurrentDir = "/d";
    EXPECT_EQ(b.MakeFullPath("e/f"), QByteArray("/d/e/f"));
    b.TheServer.clear();
    EXPECT_THROW(b.MakeURL("/a", false, false), Exception);
}

// Names reach the server as themselves: every character with a meaning in a URL is encoded in its
// segment, text goes as UTF-8, and only a query the site's own link held goes as a query.
TEST(WebSitePaths, EachSegmentOfANameIsPercentEncoded) {
    TdmCIShttp b;
    TFTPSettings settings;
    settings.FTPPort = 80;
    bool utc = false;
    b.FTPSetParameters("http://", "host", "", "", "", 1000, settings, false, utc);
    b.FTPCurrentDir = "/";
    const struct {
        // U+00BF, U+00B4 and U+00B7 in a name stand for the ?, / and : of a link's query. The last
        // entry turns them back, keeps & and = and encodes just the blank, whereas a plain ? in a
        // name becomes %3F.
        const char16_t* Name;
        const char* Url;
    } cases[] = {
        {u"/a", "http://host/a"},
        {u"/a?b=c", "http://host/a%3Fb=c"},
        {u"/x#y", "http://host/x%23y"},
        {u"/50%", "http://host/50%25"},
        {u"/semi;colon", "http://host/semi%3Bcolon"},
        {u"/a b/c&d+e", "http://host/a%20b/c%26d%2Be"},
        {u"/café 日本/résumé 日本語.txt",
         "http://host/caf%C3%A9%20%E6%97%A5%E6%9C%AC/r%C3%A9sum%C3%A9%20%E6%97%A5%E6%9C%AC%E8%AA%9E.txt"},
        {u"/run.php\u00BFid=3&to=a\u00B4b\u00B7c d", "http://host/run.php?id=3&to=a/b:c%20d"},
    };
    for (const auto& c : cases) {
        const QString name = QString::fromUtf16(c.Name);
        EXPECT_EQ(b.MakeURL(name.toUtf8(), false, false), QByteArray(c.Url)) << name.toStdString();
    }
    b.FTPCurrentDir = QStringLiteral(u"/dé").toUtf8();
    EXPECT_EQ(b.MakeURL("x?", false, false), QByteArray("http://host/d%C3%A9/x%3F"));
}

TEST(WebSiteNames, LinksReadAsTheNamesTheyStandFor) {
    const struct {
        // Bytes that are not valid UTF-8, such as the lone E9, are read as Latin-1. A percent sign
        // without two hex digits behind it stays as it is, and blanks around the link are dropped.
        QByteArray Link;
        const char16_t* Name;
        bool Latin1;
    } cases[] = {
        {"caf%C3%A9%20%E6%97%A5%E6%9C%AC/", u"café 日本/", false},
        {"r%E9sum%E9.txt", u"résumé.txt", true},
        {"caf\xc3\xa9.html", u"café.html", false},
        {"a%3Fb%3Dc", u"a?b=c", false},
        {"x%23y", u"x#y", false},
        {"50%25", u"50%", false},
        {"50%", u"50%", false},
        {"100%zz", u"100%zz", false},
        {"run.php?id=3&amp;to=a/b:c", u"run.php\u00BFid=3&to=a\u00B4b\u00B7c", false},
        {"  http://h:81/x%20y/z ", u"http://h:81/x y/z", false},
    };
    for (const auto& c : cases) {
        // A new set for each link, so that a note in it can only come from this one.
        TLatin1Names latin1;
        EXPECT_EQ(SiteNameOfLink(c.Link, &latin1), QString::fromUtf16(c.Name)) << c.Link.constData();
        EXPECT_EQ(!latin1.empty(), c.Latin1) << c.Link.constData();
    }
}

TEST(WebSiteNames, ANameReadAsLatin1GoesBackInItsOwnBytes) {
    TLatin1Names latin1;
    const QString name = SiteNameOfLink("/d%E9j%E0/caf%C3%A9/r%E9sum%E9.txt?q=%E9", &latin1);
    EXPECT_EQ(name, QStringLiteral(u"/déjà/café/résumé.txt\u00BFq=é"));
    // The choice of bytes is made segment by segment: the middle one goes back as UTF-8 between
    // two that go back as Latin-1.
    EXPECT_EQ(SiteUrlOfName(name, latin1), QByteArray("/d%E9j%E0/caf%C3%A9/r%E9sum%E9.txt?q=%E9"));
    // Without the note the same text goes as UTF-8.
    EXPECT_EQ(SiteUrlOfName(name, TLatin1Names()), QByteArray("/d%C3%A9j%C3%A0/caf%C3%A9/r%C3%A9sum%C3%A9.txt?q=%C3%A9"));
    // Back-ends of one site share what was read, whatever connection read it.
    SiteLatin1Names("http://latin1.example:81")->insert(QStringLiteral(u"été"));
    // The case of scheme and host does not matter for finding the shared set, but another host has
    // its own.
    EXPECT_TRUE(SiteLatin1Names("HTTP://Latin1.example:81")->contains(QStringLiteral(u"été")));
    EXPECT_FALSE(SiteLatin1Names("http://other.example")->contains(QStringLiteral(u"été")));
}

TEST(WebSitePaths, HttpsAlwaysUsesTheHttpsPort) {
    TdmCIShttp b;
    TFTPSettings settings;
    settings.FTPPort = 8443;
    bool utc = false;
    b.FTPSetParameters("https://", "host", "", "", "", 1000, settings, false, utc);
    EXPECT_EQ(b.TheServer, QByteArray("https://host"));
    b.FTPSetParameters("http://", "host", "", "", "", 1000, settings, false, utc);
    // The second set-up replaces TheServer as a whole; the port that https ignored shows up again
    // with http.
    EXPECT_EQ(b.TheServer, QByteArray("http://host:8443"));
}

TEST(WebSitePaths, WritingIsRefusedOrDoesNothing) {
    TdmCIShttp b;
    // Neither FTPSetParameters nor FTPConnect was called on this object, and it still counts as
    // connected.
    EXPECT_TRUE(b.FTPConnected());
    EXPECT_FALSE(b.FTPCanRename());
    EXPECT_EQ(b.FTPCanSetTimestamp(), cstNotAtAll);
    b.FTPMakeDir("/x");
    b.FTPRename("/a", "/b", nullptr, nullptr);
    EXPECT_TRUE(b.RequestLog.isEmpty());
    QBuffer source;
    try {
        b.FTPPut(source, nullptr, nullptr, "/x", 0, 0, nullptr);
        // FAIL leaves the test at once, so a silent FTPPut cannot pass for a refusal.
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Forbidden: HTTP Put not supported."));
    }
}

}  // namespace
