// The WebDAV back-end (method 4) against scripted replies: server kinds told by their headers,
// MOVE destinations some servers refuse, full storage, times sent with uploads, empty property
// replies, and downloads whose connection breaks.
#include "backends/webdav/webdav_backend.h"

#include "foundation/date_time.h"
#include "servers/http_script_server.h"

#include <QBuffer>
#include <gtest/gtest.h>

namespace {

using testservers::TRecordedRequest;
using testservers::TScriptHttpServer;
using testservers::TScriptRule;

// Scripts the server's replies rule by rule and checks what the back-end makes of them: the
// exceptions it throws, the flags it changes and the exact requests it sends. A test adds its
// rules, calls Open() for a connected back-end, acts, and then reads the recorded requests back
// through Requests(). The server is shared by the suite, so SetUp clears rules and requests to
// keep tests apart. The reply bodies below stand for a folder that exists, a reply that lists
// nothing, and an accepted property change.
const QByteArray kFolderReply =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/d/</D:href>"
    "<D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop>"
    "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>";
// A success status whose body has no response element: the back-end has to treat the resource as
// not found although the request itself succeeded.
const QByteArray kEmptyReply = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"></D:multistatus>";
const QByteArray kPatchReply =
    "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/d/f.txt</D:href><D:propstat>"
    "<D:prop><D:x/></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>";

// Path is a pattern: ".*" lets a rule answer its method at whatever path is asked.
TScriptRule Rule(const QString& Method, const QString& Path, int Status, const QByteArray& Body = QByteArray(),
                 QList<QPair<QString, QString>> Headers = {}) {
    TScriptRule r;
    r.Method = Method;
    r.Path = Path;
    r.Status = Status;
    r.Body = Body;
    r.Headers = Headers;
    return r;
}

// Fixture around one scripted server. Tests reach it through the reference member and get their
// back-ends from Open(), which may be called several times in a test with different settings.
class WebDavFake : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new TScriptHttpServer; }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        server.ClearRules();
        server.ClearRequests();
    }
    std::unique_ptr<TdmCISWebDAV> Open(int SetTimestamp = 0, int Flags = 0) {
        auto b = std::make_unique<TdmCISWebDAV>(1);
        TFTPSettings settings;
        settings.FTPPort = server.Port();
        settings.FTPSetTimestamp = SetTimestamp;
        settings.FTPFlags = Flags;
        settings.SSHAuth = 1;
        bool utc = false;
        b->FTPSetParameters("http://", "127.0.0.1", "u", "p", "", 10000, settings, false, utc);
        b->FTPConnect(10000, true, true);
        // Set directly and not with FTPChangeDir, which would ask the server: a test that scripts
        // only PUT or MOVE needs no folder reply.
        b->FTPCurrentDir = "/d";
        return b;
    }
    // Returns copies in the order of arrival, so the result stays valid after ClearRequests().
    std::vector<TRecordedRequest> Requests(const QString& Method) const {
        std::vector<TRecordedRequest> out;
        for (const TRecordedRequest& r : server.Requests())
            if (r.Method == Method) out.push_back(r);
        return out;
    }
    void Upload(TdmCISWebDAV& B, const QByteArray& Name, const QByteArray& Data, const TFileTime* Modified = nullptr,
                const TFileTime* Created = nullptr) {
        QByteArray copy = Data;
        QBuffer source(&copy);
        source.open(QIODevice::ReadOnly);
        B.FTPPut(source, Modified, Created, Name, Data.size(), 0, nullptr);
    }
    // A time on the full hour. The result of the encoding is not checked, so callers must pass a
    // date that exists.
    static TFileTime Stamp(int Y, int M, int D, int H) {
        TDateTime t = 0;
        TryEncodeDateTime(Y, M, D, H, 0, 0, 0, t);
        return DateTimeToFileTimeSafe(t);
    }

    static TScriptHttpServer* server_;
    // Bound anew for each test object. GoogleTest builds those after SetUpTestSuite, so the
    // pointer is set by then.
    TScriptHttpServer& server = *server_;
};
TScriptHttpServer* WebDavFake::server_ = nullptr;

TEST_F(WebDavFake, AnIIS7ServerMakesTimesGoIntoTheMicrosoftProperty) {
    server.AddRule(Rule("PROPFIND", "/d/", 207, kFolderReply,
                        {{"Server", "Microsoft-IIS/7.5"}, {"Content-Type", "text/xml"}}));
    server.AddRule(Rule("PROPPATCH", ".*", 207, kPatchReply, {{"Content-Type", "text/xml"}}));
    auto b = Open();
    // Nothing has yet told the back-end what server it talks to. The Server header of the folder
    // reply below turns the answer into cstDefinitely.
    EXPECT_EQ(b->FTPCanSetTimestamp(), cstNot);
    b->FTPChangeDir("/d");
    EXPECT_EQ(b->FTPCanSetTimestamp(), cstDefinitely);
    EXPECT_TRUE(b->FTPSetTimestamp("/d/f.txt", Stamp(2012, 3, 4, 5), 0));
    const auto patches = Requests("PROPPATCH");
    ASSERT_EQ(patches.size(), 1u);
    const QByteArray body = patches[0].Body;
    // Stamp's hour 5 appears unshifted, and the time of day is written with dashes, not colons.
    // The prefix Z has to be declared in the same body, or the property would belong to no
    // namespace.
    EXPECT_TRUE(body.contains("<Z:Win32LastModifiedTime>2012-03-04T05-00-00Z</Z:Win32LastModifiedTime>")) << body.constData();
    EXPECT_TRUE(body.contains(" xmlns:Z=\"urn:schemas-microsoft-com:\"")) << body.constData();
    EXPECT_TRUE(body.contains(" xmlns:D=\"DAV:\"")) << body.constData();
}

TEST_F(WebDavFake, AMoveRefusedWith400IsRepeatedOnceWithAServerRelativeDestination) {
    // The rule refuses every MOVE, so the repeat fails too and the rename ends in an exception.
    // Two recorded requests show that there is no third attempt.
    server.AddRule(Rule("MOVE", ".*", 400));
    auto b = Open();
    EXPECT_THROW(b->FTPRename("/d/x.txt", "/d/y.txt", nullptr, nullptr), EZQFTPError);
    const auto moves = Requests("MOVE");
    ASSERT_EQ(moves.size(), 2u);
    // First the full URL, then the path alone; the flag checked below records that the second form
    // is now in use.
    EXPECT_EQ(moves[0].Header("Destination"), server.Url("/d/y.txt"));
    EXPECT_EQ(moves[1].Header("Destination"), QStringLiteral("/d/y.txt"));
    EXPECT_TRUE(b->UseAlternativeMoveSyntax);
}

TEST_F(WebDavFake, FullStorageIsReportedAsSuch) {
    server.AddRule(Rule("PUT", ".*", 507));
    auto b = Open();
    try {
        Upload(*b, "/d/f.txt", "data");
        FAIL() << "no exception";
    } catch (const EZQFTPAllocationExceeded& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Your WebDAV storage space is full."));
    }
}

TEST_F(WebDavFake, TimesTravelWithTheUploadInWebsafeHeaders) {
    server.AddRule(Rule("PUT", ".*", 201));
    auto b = Open(4);
    const TFileTime created = Stamp(2010, 3, 1, 9), modified = Stamp(2010, 3, 10, 14);
    Upload(*b, "/d/f.txt", "data", &modified, &created);
    const auto puts = Requests("PUT");
    ASSERT_EQ(puts.size(), 1u);
    // Only the date is compared: 1 March 2010 was a Monday and 10 March a Wednesday. The time of
    // day and its zone are left open.
    EXPECT_TRUE(puts[0].Header("X-Websafe-Created").startsWith(QStringLiteral("Mon, 01 Mar 2010")))
        << puts[0].HeaderLines().join(u'\n').toStdString();
    EXPECT_TRUE(puts[0].Header("X-Websafe-Modified").startsWith(QStringLiteral("Wed, 10 Mar 2010")));
    server.ClearRequests();
    // The upload already carried the times, so with this setting the call reports success without
    // sending a request.
    EXPECT_TRUE(b->FTPSetTimestamp("/d/f.txt", modified, created));
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(WebDavFake, OtherPropertyRequestsAreTriedOnlyOnTheFirstRequestAfterConnecting) {
    server.AddRule(Rule("PROPFIND", ".*", 207, kEmptyReply, {{"Content-Type", "text/xml"}}));
    auto b = Open();
    EXPECT_THROW(b->FTPChangeDir("/d/one"), EZQFTPNotFound);
    // Three variants are tried for one missing folder, and the command number ends at 2. The next
    // missing folder costs a single request, until FTPConnect allows the full round of three
    // again.
    EXPECT_EQ(Requests("PROPFIND").size(), 3u);
    // The last variant tried stays.
    EXPECT_EQ(b->FTPSettings.FTPCommandNumber, 2);
    server.ClearRequests();
    EXPECT_THROW(b->FTPChangeDir("/d/two"), EZQFTPNotFound);
    EXPECT_EQ(Requests("PROPFIND").size(), 1u);
    server.ClearRequests();
    b->FTPConnect(10000, true, true);
    EXPECT_THROW(b->FTPChangeDir("/d/three"), EZQFTPNotFound);
    EXPECT_EQ(Requests("PROPFIND").size(), 3u);
}

TEST_F(WebDavFake, AnUTF8ReplySetsTheUTF8FlagUnlessForbidden) {
    // The Content-Type names no character set, so UTF-8 appears only in the XML declaration of
    // kFolderReply.
    server.AddRule(Rule("PROPFIND", ".*", 207, kFolderReply, {{"Content-Type", "text/xml"}}));
    auto b = Open();
    b->FTPChangeDir("/d");
    EXPECT_TRUE(b->FTPSettings.FTPFlags & 0x1);
    auto kept = Open(0, 0x80);
    kept->FTPChangeDir("/d");
    EXPECT_FALSE(kept->FTPSettings.FTPFlags & 0x1);
}

TEST_F(WebDavFake, ADownloadWhoseConnectionBreaksStartsAfreshAndEqualsTheFile) {
    QByteArray data;
    // The pattern repeats every 26 bytes and 1000 is no multiple of 26, so a download restarted
    // behind the first 1000 bytes would not match.
    for (int i = 0; i < 4000; ++i) data += char('a' + i % 26);
    TScriptRule broken = Rule("GET", "/d/f.bin", 200, data);
    broken.ResetAfter = 1000;
    // The rule is used up after one request, so the second GET falls to the complete reply added
    // after it. The order of the two AddRule calls matters.
    broken.Times = 1;
    server.AddRule(broken);
    server.AddRule(Rule("GET", "/d/f.bin", 200, data));
    auto b = Open();
    QByteArray got;
    QBuffer dest(&got);
    dest.open(QIODevice::WriteOnly);
    b->FTPGet("/d/f.bin", dest, false);
    EXPECT_EQ(Requests("GET").size(), 2u);
    // Exactly 4000 bytes: what arrived before the break must not remain in front of the second
    // download.
    EXPECT_EQ(got, data);
}

}  // namespace
