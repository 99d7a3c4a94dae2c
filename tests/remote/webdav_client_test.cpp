// The WebDAV client against reply fixtures served by the scripted server (what each request
// carries, how each reply is read), for the libraries whose differences do not hide the case.
#include "remote/webdav_client.h"

#include "servers/http_script_server.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

using testservers::TScriptHttpServer;

// Two resources with five usable properties: three of the folder and two of the file. The file's
// getetag sits in a propstat of its own with status 404 and must not count.
const QByteArray kTwoResources =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<D:multistatus xmlns:D=\"DAV:\">"
    "<D:response><D:href>/dav/dir/</D:href><D:propstat><D:prop>"
    "<D:resourcetype><D:collection/></D:resourcetype><D:getlastmodified>Mon, 01 Jan 2024 00:00:00 GMT</D:getlastmodified>"
    "<D:displayname>dir</D:displayname></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
    "<D:response><D:href>/dav/dir/a%20b.txt</D:href><D:propstat><D:prop>"
    "<D:getcontentlength>12</D:getcontentlength><D:resourcetype/></D:prop>"
    "<D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
    "<D:propstat><D:prop><D:getetag/></D:prop><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat>"
    "</D:response></D:multistatus>";

// A test registers a reply under a name, lets the client request its URL, and then looks at what
// the client made of it or at the last request the server received. The client is declared after
// the server and so is destroyed before it.
class WebDavReplies : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        dav = std::make_unique<TZQWebDav>(GetParam(), nullptr);
        dav->CharSet = QStringLiteral("utf-8");
    }
    // The defaults fit a multistatus reply. Some tests register the same name again and count on
    // the new reply taking the place of the former one.
    QString fixture(const QString& Name, const QByteArray& Body, int Status = 207,
                    const QString& Type = QStringLiteral("text/xml")) {
        server.AddFixture(Name, Body, Status, Type);
        return server.Url(QStringLiteral("/fixture/") + Name);
    }
    TScriptHttpServer server;
    std::unique_ptr<TZQWebDav> dav;
};

TEST_P(WebDavReplies, DeclarationDecidesWhetherTheReplyCountsAsUtf8) {
    struct Case {
        QByteArray prolog;
        bool utf8;
    };
    // Everything after the first line break, that is, the reply without its declaration, so that
    // the declaration is the one thing the cases differ in.
    const QByteArray body = kTwoResources.mid(kTwoResources.indexOf('\n') + 1);
    for (const Case& c : {Case{"", false}, {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", true},
                          {"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n", true},
                          {"<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n", false}}) {
        const QString url = fixture(QStringLiteral("decl"), c.prolog + body);
        // The five properties come out whatever the declaration says; it only decides XMLisUTF8,
        // and "UTF-8" counts in either letter case. The first case sends no declaration, yet the
        // parsed text starts with one, so the client puts it there itself.
        EXPECT_EQ(dav->GetAllProperties(url), 5) << c.prolog.constData();
        EXPECT_EQ(dav->XMLisUTF8, c.utf8) << c.prolog.constData();
        EXPECT_TRUE(dav->Response().Text().startsWith("<?xml")) << "the parsed text, declaration included";
    }
}

TEST_P(WebDavReplies, UnusableRepliesRaiseBadServerResponse) {
    struct Case {
        const char* what;
        QByteArray body;
        int64_t code;
    };
    // The message is the same in all three cases, so a caller can tell them apart by the code
    // alone: -201 where there is no XML element at all, -1 where a prop stands outside a response.
    for (const Case& c : {Case{"empty", "", -201}, {"declaration only", "<?xml version=\"1.0\"?>", -201},
                          {"prop without its response", "<D:multistatus xmlns:D=\"DAV:\"><D:prop><D:a>1</D:a></D:prop></D:multistatus>", -1}}) {
        const QString url = fixture(QStringLiteral("bad"), c.body);
        try {
            dav->GetAllProperties(url);
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const EZQWebDAVError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Bad server response")) << c.what;
            EXPECT_EQ(e.ErrorCode, c.code) << c.what;
        }
    }
}

TEST_P(WebDavReplies, PropertiesOfFailedPropstatsAreDropped) {
    const QString url = fixture(QStringLiteral("two"), kTwoResources);
    ASSERT_EQ(dav->GetAllProperties(url), 5);
    const TZQWebDAVPropertyList& props = dav->ResourceProperties();
    // The URI is found in any letter case, and a value made of a child element reads as that
    // element's name without its prefix: D:collection gives "collection".
    EXPECT_EQ(props.FindItem("/DAV/DIR/", "resourcetype")->Value, QByteArray("collection"));
    EXPECT_EQ(props.FindItem("/dav/dir/a%20b.txt", "getcontentlength")->Value, QByteArray("12"));
    EXPECT_EQ(props.FindItem("/dav/dir/a%20b.txt", "getcontentlength")->StatusCode, 200);
    EXPECT_EQ(props.FindItem("/dav/dir/a%20b.txt", "getcontentlength")->Description, QByteArray("OK"));
    EXPECT_EQ(props.FindItem("/dav/dir/a%20b.txt", "getetag"), nullptr);
    EXPECT_EQ(dav->ResourceNameSpaces().GetDavPrefix(), QByteArray("D"));
    // A property that is not there gives a null pointer, but a namespace the reply did not declare
    // raises; callers have to be ready for both.
    EXPECT_THROW(props.FindItem("/dav/dir/", "x", "urn:unknown"), EZQWebDAVError);
}

TEST_P(WebDavReplies, ListDirGivesOneEntryPerResource) {
    const QString url = fixture(QStringLiteral("list"), kTwoResources);
    // The five properties shrink to the first one of each resource: resourcetype stands for the
    // folder and getcontentlength, with its value 12, for the file. The server's origin is put in
    // front of the path from the reply.
    ASSERT_EQ(dav->ListDir(url), 2);
    const QString origin = QStringLiteral("http://127.0.0.1:") + QString::number(server.Port());
    EXPECT_EQ(dav->ResourceProperties().Items(0).Uri, (origin + QStringLiteral("/dav/dir/")).toUtf8());
    EXPECT_EQ(dav->ResourceProperties().Items(0).Name, QByteArray("D:resourcetype"));
    EXPECT_EQ(dav->ResourceProperties().Items(1).Uri, (origin + QStringLiteral("/dav/dir/a%20b.txt")).toUtf8());
    EXPECT_EQ(dav->ResourceProperties().Items(1).Value, QByteArray("12"));
}

TEST_P(WebDavReplies, GetPropertyIsEmptyUnlessExactlyOneCameBack) {
    // The scripted server sends its fixture whatever was asked for. Five properties come back, so
    // the value is empty although getcontentlength is among them.
    EXPECT_EQ(dav->GetProperty(fixture(QStringLiteral("many"), kTwoResources), "getcontentlength"), QByteArray());
    const QByteArray one = "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/f</D:href><D:propstat><D:prop>"
                           "<D:getcontentlength>7</D:getcontentlength></D:prop><D:status>HTTP/1.1 200 OK</D:status>"
                           "</D:propstat></D:response></D:multistatus>";
    EXPECT_EQ(dav->GetProperty(fixture(QStringLiteral("one"), one), "getcontentlength"), QByteArray("7"));
    EXPECT_EQ(server.Last().Body,
              QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?><D:propfind xmlns:D=\"DAV:\"><D:prop>"
                         "<D:getcontentlength/></D:prop></D:propfind>"));
}

TEST_P(WebDavReplies, DepthSettingGivesTheDepthLine) {
    struct Case {
        TZQWebDAVDepth depth;
        bool sent;
        QString value;
    };
    const QString url = fixture(QStringLiteral("depth"), kTwoResources);
    // wdDefault leaves the line out altogether. HasHeader is checked as well as the value, because
    // the value alone would not tell an absent line from an empty one.
    for (const Case& c : {Case{wdDefault, false, QString()}, {wdResourceOnly, true, QStringLiteral("0")},
                          {wdResourceAndChildren, true, QStringLiteral("1")},
                          {wdInfinity, true, QStringLiteral("infinity")}}) {
        dav->Depth = c.depth;
        dav->GetAllProperties(url);
        EXPECT_EQ(server.Last().HasHeader(QStringLiteral("Depth")), c.sent) << c.depth;
        EXPECT_EQ(server.Last().Header(QStringLiteral("Depth")), c.value) << c.depth;
    }
}

TEST_P(WebDavReplies, PropertySetsAreCheckedAndTheirValuesEscaped) {
    const QString url = fixture(QStringLiteral("patch"), kTwoResources);
    try {
        // Two names but one value: the set is refused before any request goes out.
        dav->SetProperties(url, {"a", "b"}, {"1"}, false, QByteArray(), dav->GetNameSpaceString());
        ADD_FAILURE() << "no exception";
    } catch (const EZQWebDAVError& e) {
        EXPECT_EQ(e.ErrorCode, -202);
        EXPECT_EQ(e.Message(), QStringLiteral("The property set is invalid"));
    }
    EXPECT_TRUE(server.Requests().empty()) << "nothing is sent for an invalid set";

    dav->SetProperty(url, "note", "a<b&c>d");
    EXPECT_EQ(server.Last().Method, QStringLiteral("PROPPATCH"));
    EXPECT_EQ(server.Last().Body,
              QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?><D:propertyupdate xmlns:D=\"DAV:\"><D:set><D:prop>"
                         "<D:note>a&lt;b&amp;c&gt;d</D:note></D:prop></D:set></D:propertyupdate>"));
    // A name may bring its own namespace declaration. It goes into the opening tag whole, while
    // the closing tag takes just the part before the space, Z:color.
    dav->SetProperties(url, {"Z:color xmlns:Z=\"urn:z\""}, {"red"}, true, QByteArray(), QByteArray());
    EXPECT_TRUE(server.Last().Body.contains("<Z:color xmlns:Z=\"urn:z\">red</Z:color>"));
    // The given prefix goes in front of a name that has none: size becomes Q:size, while Q:x stays
    // as it is.
    dav->SetProperties(url, {"size", "Q:x"}, {"1", "2"}, false, "Q", " xmlns:Q=\"urn:q\"");
    EXPECT_TRUE(server.Last().Body.contains("<Q:size>1</Q:size><Q:x>2</Q:x>"));
    dav->RemoveProperties(url, {"note", "Z:color"});
    EXPECT_TRUE(server.Last().Body.contains("<D:remove><D:prop><D:note/><Z:color/></D:prop></D:remove>"));
}

TEST_P(WebDavReplies, TransfersCarryOverwriteIfAndExtraLines) {
    const QString lockUrl = fixture(QStringLiteral("lockok"), "", 200);
    const QString target = fixture(QStringLiteral("moved"), "", 201);
    struct Case {
        const char* what;
        std::function<void()> act;
        QStringList lines;  // the request's header lines from Destination on
    };
    const QString dest = QStringLiteral("http://127.0.0.1/dest");
    // The order matters, for one client runs them all. RefreshLock in the third case makes the
    // client remember token t1, and from then on the requests carry an If line. COPY names the
    // destination in that line, since the lock concerns the resource being written; without the
    // tag the condition would apply to the source.
    const Case cases[] = {
        {"copy, no overwrite", [&] { dav->Copy(target, dest, false); },
         {QStringLiteral("Destination: ") + dest, QStringLiteral("Overwrite: F")}},
        {"copy, overwrite", [&] { dav->Copy(target, dest, true); }, {QStringLiteral("Destination: ") + dest}},
        {"move after a lock refresh",
         [&] {
             dav->RefreshLock(lockUrl, QStringLiteral("opaquelocktoken:t1"));
             dav->Move(target, dest, true);
         },
         {QStringLiteral("Destination: ") + dest, QStringLiteral("If: (<opaquelocktoken:t1>)")}},
        {"move with extra lines", [&] { dav->Move(target, dest, false, QStringLiteral("X-One: 1\r\nX-Two: 2")); },
         {QStringLiteral("Destination: ") + dest, QStringLiteral("Overwrite: F"),
          QStringLiteral("If: (<opaquelocktoken:t1>)"), QStringLiteral("X-One: 1"), QStringLiteral("X-Two: 2")}},
        {"copy tags the If line with the destination", [&] { dav->Copy(target, dest, true); },
         {QStringLiteral("Destination: ") + dest, QStringLiteral("If: <") + dest + QStringLiteral(">(<opaquelocktoken:t1>)")}},
        {"delete carries the If line", [&] { dav->Delete(target); }, {QStringLiteral("If: (<opaquelocktoken:t1>)")}},
    };
    for (const Case& c : cases) {
        c.act();
        QStringList lines = server.Last().HeaderLines();
        // indexOf with an expression has to match the whole line, hence the closing ".*". If
        // neither line was sent, it gives -1, which max turns into 0, so the search for the wanted
        // lines then covers the whole header.
        const int from = std::max<int>(0, int(lines.indexOf(QRegularExpression(QStringLiteral("^(Destination|If):.*")))));
        lines = lines.mid(from).filter(QRegularExpression(QStringLiteral("^(Destination|Overwrite|If|X-One|X-Two|Depth):")));
        EXPECT_EQ(lines, c.lines) << c.what;
    }
    // Unlock sends the token in angle brackets and then forgets it, which leaves the list empty.
    dav->Unlock(lockUrl, QStringLiteral("opaquelocktoken:t1"));
    EXPECT_EQ(server.Last().Header(QStringLiteral("Lock-Token")), QStringLiteral("<opaquelocktoken:t1>"));
    EXPECT_TRUE(dav->LockTokens().isEmpty());
}

TEST_P(WebDavReplies, MultistatusOfATransferListsTheResourcesThatWorked) {
    const QByteArray body = "<D:multistatus xmlns:D=\"DAV:\">"
                            "<D:response><D:href>/a</D:href><D:status>HTTP/1.1 423 Locked</D:status></D:response>"
                            "<D:response><D:href>/b</D:href><D:status>HTTP/1.1 200 OK</D:status></D:response>"
                            "</D:multistatus>";
    // The status stands directly in the response here, with no propstat. The 423 for /a does not
    // raise: the call returns normally and /a is just missing from the list, so a caller has to
    // look there to notice a partial failure.
    dav->Move(fixture(QStringLiteral("multi"), body, 207), QStringLiteral("http://127.0.0.1/x"), true);
    ASSERT_EQ(dav->ResourceProperties().Count(), 1);
    EXPECT_EQ(dav->ResourceProperties().Items(0).Uri, QByteArray("/b"));
}

// A LOCK reply has prop as its root, not multistatus. The owner contains an href too, so the token
// must come from the one inside locktoken.
const QByteArray kLockReply =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:prop xmlns:D=\"DAV:\"><D:lockdiscovery><D:activelock>"
    "<D:locktype><D:write/></D:locktype><D:lockscope><D:exclusive/></D:lockscope><D:depth>0</D:depth>"
    "<D:owner><D:href>me</D:href></D:owner><D:timeout>Second-600</D:timeout>"
    "<D:locktoken><D:href>opaquelocktoken:abc</D:href></D:locktoken></D:activelock></D:lockdiscovery></D:prop>";

TEST_P(WebDavReplies, LockTokenIsReadOnlyFromAReplyTypedExactlyTextXml) {
    struct Case {
        QString type;
        QByteArray token;
    };
    for (const Case& c : {Case{QStringLiteral("text/xml; charset=utf-8"), ""},
                          {QStringLiteral("application/xml"), ""},
                          {QStringLiteral("text/xml"), "opaquelocktoken:abc"}}) {
        // The same body is served three times and the type alone decides: a charset or
        // application/xml gives an empty token without an exception, although the status is 200.
        // LockOwner is set again after Reset, so no case depends on what the reset leaves.
        dav->Reset();
        dav->LockOwner = QStringLiteral("me");
        EXPECT_EQ(dav->Lock(fixture(QStringLiteral("lock"), kLockReply, 200, c.type)), c.token) << c.type.toStdString();
        EXPECT_EQ(dav->LockTokens().size(), c.token.isEmpty() ? 0 : 1);
    }
    const auto last = server.Last();
    EXPECT_EQ(last.Header(QStringLiteral("Timeout")), QStringLiteral("Infinite, Second-86400"));
    EXPECT_TRUE(last.Body.contains("<D:lockscope><D:exclusive/></D:lockscope><D:locktype><D:write/></D:locktype>"
                                   "<D:owner><D:href>me</D:href></D:owner></D:lockinfo>"));
}

TEST_P(WebDavReplies, ActiveLocksAreReadAndFailedOnesRaise) {
    const QByteArray good = "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/f</D:href><D:propstat>"
                            "<D:prop><D:lockdiscovery><D:activelock><D:locktype><D:write/></D:locktype>"
                            "<D:lockscope><D:shared/></D:lockscope><D:timeout>Second-60</D:timeout>"
                            "<D:locktoken><D:href>opaquelocktoken:s</D:href></D:locktoken></D:activelock>"
                            "</D:lockdiscovery></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
                            "</D:response></D:multistatus>";
    ASSERT_EQ(dav->GetActiveLocks(fixture(QStringLiteral("locks"), good)), 1);
    const TZQWebDAVLock* lock = dav->ActiveLocks().ItemByUri("/F");
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock->LockToken, QByteArray("opaquelocktoken:s"));
    EXPECT_EQ(lock->LockScope, wsShared);
    EXPECT_EQ(lock->LockType, QByteArray("write"));
    EXPECT_EQ(lock->TimeOut, QByteArray("Second-60"));

    // Only the status line changes; the lock itself is still in the reply, so the message can name
    // both its URI and its token. The code is the 423 from that line.
    QByteArray failed = good;
    failed.replace("HTTP/1.1 200 OK", "HTTP/1.1 423 Locked");
    try {
        dav->GetActiveLocks(fixture(QStringLiteral("locks"), failed));
        ADD_FAILURE() << "no exception";
    } catch (const EZQWebDAVError& e) {
        EXPECT_EQ(e.ErrorCode, 423);
        EXPECT_EQ(e.Message(), QStringLiteral("Locked - error occured while processing /f opaquelocktoken:s"));
    }
    // A lock without a token could not be released with Unlock; the client raises and does not
    // return an entry with an empty token.
    QByteArray tokenless = good;
    tokenless.replace("<D:locktoken><D:href>opaquelocktoken:s</D:href></D:locktoken>", "");
    try {
        dav->GetActiveLocks(fixture(QStringLiteral("locks"), tokenless));
        ADD_FAILURE() << "no exception";
    } catch (const EZQWebDAVError& e) {
        EXPECT_EQ(e.ErrorCode, -201);
    }
}

INSTANTIATE_TEST_SUITE_P(Libraries, WebDavReplies, ::testing::Values(1, 3));

TEST(WebDavCapabilities, HeaderFieldsAreMatchedInAnyCase) {
    TZQWebDAVCapabilities caps;
    // The method lists are split at the commas and trimmed, so " GET " gives GET, while the class
    // stays one string.
    caps.ParseHeader({QStringLiteral("dav: 1,2"), QStringLiteral("ALLOW: OPTIONS, GET ,PROPFIND"),
                      QStringLiteral("Public: COPY")});
    EXPECT_EQ(caps.WebDavClass, QStringLiteral("1,2"));
    EXPECT_EQ(caps.AllowedMethods, (QStringList{QStringLiteral("OPTIONS"), QStringLiteral("GET"), QStringLiteral("PROPFIND")}));
    EXPECT_EQ(caps.PublicMethods, QStringList{QStringLiteral("COPY")});
    // An empty header clears what was read before, so the class and methods of an earlier reply do
    // not linger.
    caps.ParseHeader({});
    EXPECT_TRUE(caps.WebDavClass.isEmpty() && caps.AllowedMethods.isEmpty());
}

TEST(WebDavCapabilities, SBBGetsNoHeadersSoNoCapabilities) {
    TScriptHttpServer server;
    for (int library : {1, 2, 3}) {
        TZQWebDav dav(library, nullptr);
        dav.GetCapabilities(server.Url(QStringLiteral("/options")));
        EXPECT_EQ(server.Last().Method, QStringLiteral("OPTIONS"));
        // The request goes out with all three libraries, but library 2 hands back no reply
        // headers, so its capabilities stay empty and nothing is raised. A caller cannot tell that
        // from a server without WebDAV.
        EXPECT_EQ(dav.Capabilities().WebDavClass, library == 2 ? QString() : QStringLiteral("1,2")) << library;
        EXPECT_EQ(dav.Capabilities().AllowedMethods.size(), library == 2 ? 0 : 2) << library;
    }
}

}  // namespace
