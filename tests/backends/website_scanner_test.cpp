// The web-site source's page scanner and its path texts, without a server.
#include "backends/website/page_scanner.h"
#include "backends/website/website_backend.h"

#include <gtest/gtest.h>

namespace {

TEST(WebPageScanner, FindsTokensCaseInsensitivelyWithBlanksBeforeTheEquals) {
    struct Case {
        const char* Text;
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
        int start = 0;
        EXPECT_EQ(FindLinkToken(QByteArray(c.Text), 0, {" HREF=", " SRC="}, &start), c.After) << c.Text;
        EXPECT_EQ(start, c.Start) << c.Text;
    }
    // The first position that matches any token wins; text after a zero byte is not searched.
    int start = 0;
    EXPECT_EQ(FindLinkToken(QByteArray("<img src=a><a href=b>"), 0, {" HREF=", " SRC="}, &start), 9);
    EXPECT_EQ(FindLinkToken(QByteArray("abc\0 href=x", 11), 0, {" HREF="}), -1);
    EXPECT_GE(FindLinkToken(QByteArray("<TITLE>Index of /x/</title>"), 0, {"<TITLE>INDEX OF /"}), 0);
}

TEST(WebPageScanner, SizeColumns) {
    struct Case {
        const char* Text;
        int64_t Size;
        bool Approx;
    } cases[] = {
        {"1234", 1234, false},     {" 1.2M ", 1258291, true}, {"3K", 3072, true},  {"2,5k", 2560, true},
        {"1.000,5K", 1024512, true}, {"1G", 1073741824, true}, {"-", -1, false},   {"", -1, false},
        {"-5", -1, false},          {"abcM", -1, false},       {"12-Mar-2010", -1, false},
    };
    for (const Case& c : cases) {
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
    EXPECT_EQ(b.MakeFullPath("HTTP://H/x"), QByteArray("/../H/x"));
    EXPECT_EQ(b.MakeFullPath("http://H/x"), QByteArray("/../H/x"));
    b.FTPCurrentDir = "/../H/z";
    EXPECT_EQ(b.MakeFullPath("/y"), QByteArray("/../H/y"));
    b.FTPCurrentDir = "/../H";
    EXPECT_EQ(b.MakeFullPath("/y"), QByteArray("/../H/y"));
    b.FTPCurrentDir = "/d";
    EXPECT_EQ(b.MakeFullPath("e/f"), QByteArray("/d/e/f"));
    b.TheServer.clear();
    EXPECT_THROW(b.MakeURL("/a", false, false), Exception);
}

TEST(WebSitePaths, HttpsAlwaysUsesTheHttpsPort) {
    TdmCIShttp b;
    TFTPSettings settings;
    settings.FTPPort = 8443;
    bool utc = false;
    b.FTPSetParameters("https://", "host", "", "", "", 1000, settings, false, utc);
    EXPECT_EQ(b.TheServer, QByteArray("https://host"));
    b.FTPSetParameters("http://", "host", "", "", "", 1000, settings, false, utc);
    EXPECT_EQ(b.TheServer, QByteArray("http://host:8443"));
}

TEST(WebSitePaths, WritingIsRefusedOrDoesNothing) {
    TdmCIShttp b;
    EXPECT_TRUE(b.FTPConnected());
    EXPECT_FALSE(b.FTPCanRename());
    EXPECT_EQ(b.FTPCanSetTimestamp(), cstNotAtAll);
    b.FTPMakeDir("/x");
    b.FTPRename("/a", "/b", nullptr, nullptr);
    EXPECT_TRUE(b.RequestLog.isEmpty());
    QBuffer source;
    try {
        b.FTPPut(source, nullptr, nullptr, "/x", 0, 0, nullptr);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Forbidden: HTTP Put not supported."));
    }
}

}  // namespace
