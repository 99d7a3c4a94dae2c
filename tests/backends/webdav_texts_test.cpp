// The WebDAV back-end's texts without a server: URLs of paths, names of listed resources, the time
// texts it sends, and the port it talks to.
#include "backends/webdav/webdav_backend.h"

#include "foundation/date_time.h"

#include <QLocale>
#include <gtest/gtest.h>

namespace {

// Applies the settings and connects, in that order, with no server behind the host name. Tests
// built on this rely on FTPConnect working without an answer from the network.
std::unique_ptr<TdmCISWebDAV> Configured(const QByteArray& Prefix, const QByteArray& Server, int Port, int Flags = 0) {
    auto b = std::make_unique<TdmCISWebDAV>(1);
    TFTPSettings settings;
    settings.FTPPort = Port;
    settings.FTPFlags = Flags;
    bool utc = false;
    b->FTPSetParameters(Prefix, Server, "u", "p", "", 1000, settings, false, utc);
    b->FTPConnect(1000, true, true);
    return b;
}

// Relative paths are resolved against FTPCurrentDir: with "/dir", "semi;colon" becomes
// "/dir/semi%3Bcolon". Paths that start with a slash ignore it.
TEST(WebDavTexts, URLsOfPaths) {
    auto b = Configured("http://", "host", 80);
    b->FTPCurrentDir = "/dir";
    // Folder asks for a closing slash, which "/" does not get twice. WithServer puts TheServer in
    // front; without it the result starts at the path.
    struct Case {
        const char* Path;
        bool Folder, WithServer;
        const char* Url;
    } cases[] = {
        {"/a b/c#d.txt", false, true, "http://host/a%20b/c%23d.txt"},
        // Every byte with a meaning in a URL is escaped, segment by segment.
        {"/q/a?b=c", false, true, "http://host/q/a%3Fb%3Dc"},
        {"semi;colon", false, true, "http://host/dir/semi%3Bcolon"},
        {"/50%/%41", false, true, "http://host/50%25/%2541"},
        {"/[k]&+é", false, false, "/%5Bk%5D%26%2B%C3%A9"},
        {"/a-b_c.d~e", false, false, "/a-b_c.d~e"},
        {"name", false, true, "http://host/dir/name"},
        {"sub", true, true, "http://host/dir/sub/"},
        {"/", true, true, "http://host/"},
        {"/x/y", false, false, "/x/y"},
        {"/", false, false, "/"},
    };
    for (const Case& c : cases) EXPECT_EQ(b->MakeURL(c.Path, c.Folder, c.WithServer), QByteArray(c.Url)) << c.Path;
    // With no server set, a URL that should include one must throw rather than come out as a bare
    // path.
    b->TheServer.clear();
    EXPECT_THROW(b->MakeURL("/a", false, true), Exception);
}

TEST(WebDavTexts, ThePortGoesIntoTheServerAndHttpsAlwaysUses443) {
    struct Case {
        const char* Prefix;
        int Port;
        const char* Server;
    } cases[] = {
        {"http://", 8080, "http://h:8080"}, {"http://", 80, "http://h"}, {"http://", 21, "http://h"},
        {"http://", 22, "http://h"},        {"https://", 8443, "https://h"},
    };
    for (const Case& c : cases) {
        auto b = Configured(c.Prefix, "h", c.Port);
        EXPECT_EQ(b->TheServer, QByteArray(c.Server)) << c.Prefix << c.Port;
    }
    // The https port comes from this global, which is why it is put back to 443 two lines on. The
    // upper-case prefix shows that the scheme is recognised in any case yet kept as written.
    WebHttpsPort = 9443;
    EXPECT_EQ(Configured("HTTPS://", "h", 80)->TheServer, QByteArray("HTTPS://h:9443"));
    WebHttpsPort = 443;
    // A port already in the server name wins over the one in the settings.
    EXPECT_EQ(Configured("http://", "h:81", 8080)->TheServer, QByteArray("http://h:81"));
}

// The first argument is the address a server lists, the second the folder being listed. The
// folder's own entry reduces to an empty name, whether or not its blank is escaped.
TEST(WebDavTexts, NamesOfListedResources) {
    EXPECT_EQ(TdmCISWebDAV::RemoveURL("http://h/d/", "http://h/d/"), QByteArray());
    EXPECT_EQ(TdmCISWebDAV::RemoveURL("http://h/d%20e/", "http://h/d e/"), QByteArray());
    EXPECT_EQ(TdmCISWebDAV::RemoveURL("http://h/d/f.txt", "http://h/d/"), QByteArray("f.txt"));
    // The folder still matches when only its case differs, and a subfolder keeps its closing
    // slash.
    EXPECT_EQ(TdmCISWebDAV::RemoveURL("http://h/D/sub/", "http://h/d/"), QByteArray("sub/"));
    // When the address does not lie below the folder, its last segment is what remains.
    EXPECT_EQ(TdmCISWebDAV::RemoveURL("http://other/x/sub/", "http://h/d/"), QByteArray("sub/"));
    // Names come back decoded exactly once, whatever the server escapes and in which case.
    EXPECT_EQ(TdmCISWebDAV::RemoveURL("/d/a%3fb=c", "http://h:81/d/"), QByteArray("a?b=c"));
    EXPECT_EQ(TdmCISWebDAV::RemoveURL("http://h/d%3Bx/semi%3Bcolon", "http://h/d%3bx/"), QByteArray("semi;colon"));
    // One decoding turns "%2541" into "%41"; a second would make it "A".
    EXPECT_EQ(TdmCISWebDAV::RemoveURL("/d/%2541", "http://h/d/"), QByteArray("%41"));
    EXPECT_EQ(TdmCISWebDAV::RemoveURL("/d/50%25", "http://h/d/"), QByteArray("50%"));
    // Only percent escapes are decoded, so an HTML entity in the name passes through unchanged.
    EXPECT_EQ(TdmCISWebDAV::RemoveURL("/d/x&amp;y", "http://h/d/"), QByteArray("x&amp;y"));
    EXPECT_EQ(TdmCISWebDAV::RemoveURL("/d/%E6%97%A5%E6%9C%AC/", "http://h/d/"), QByteArray("日本/"));
}

TEST(WebDavTexts, TimeTextsAreEnglishWhateverTheLocale) {
    // A default-constructed QLocale copies the current default, which the last line of the test
    // puts back for the tests that follow.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    TDateTime t = 0;
    ASSERT_TRUE(TryEncodeDateTime(2010, 3, 10, 14, 5, 0, 0, t));
    // German day and month names would differ from "Wed" and "Mar". The hour stays 14, so the
    // value is taken as GMT already and is not shifted.
    EXPECT_EQ(HttpDateText(t), QByteArray("Wed, 10 Mar 2010 14:05:00 GMT"));
    ASSERT_TRUE(TryEncodeDateTime(2010, 12, 5, 1, 2, 3, 0, t));
    EXPECT_EQ(HttpDateText(t), QByteArray("Sun, 05 Dec 2010 01:02:03 GMT"));
    // The time part is written with hyphens in place of colons.
    EXPECT_EQ(DateTimeToISO8601(t), QByteArray("2010-12-05T01-02-03Z"));
    QLocale::setDefault(saved);
}

// With default settings the answer is cstNot. An FTPSetTimestamp of 2 switches CrushFTP on and
// makes it cstDefinitely, until SetTimestampError turns it back to cstNot.
TEST(WebDavTexts, TimeSettingAnswersByServerKind) {
    EXPECT_EQ(Configured("http://", "h", 80)->FTPCanSetTimestamp(), cstNot);
    auto crush = std::make_unique<TdmCISWebDAV>(1);
    TFTPSettings settings;
    settings.FTPSetTimestamp = 2;
    bool utc = false;
    crush->FTPSetParameters("http://", "h", "u", "p", "", 1000, settings, false, utc);
    EXPECT_TRUE(crush->CrushFTP);
    EXPECT_EQ(crush->FTPCanSetTimestamp(), cstDefinitely);
    // The time travelled with the upload: nothing to send.
    EXPECT_TRUE(crush->FTPSetTimestamp("/x", 1, 1));
    EXPECT_TRUE(crush->RequestLog.isEmpty());
    crush->SetTimestampError = true;
    EXPECT_EQ(crush->FTPCanSetTimestamp(), cstNot);
}

}  // namespace
