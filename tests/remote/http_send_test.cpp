// The HTTP client object and the helpers on it, against the scripted server: what a request
// carries (body checksum, 100-continue, preset host), how redirects are followed and where they
// stop, the whole-resource GETs with credentials in the address, content types by extension, and
// the one table that turns socket failures into their numbers.
#include "platform/http_send.h"

#include "foundation/ansi_string_list.h"
#include "foundation/md5_utils.h"
#include "platform/os_error.h"
#include "remote/http_helpers.h"
#include "servers/http_script_server.h"
#include "servers/tls_test_server.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <atomic>
#include <cerrno>
#include <curl/curl.h>
#include <gtest/gtest.h>

namespace {

using testservers::TScriptHttpServer;

// Both converters are checked as plain tables. The errno one looks only at the code it is given;
// the libcurl one takes the curl result and the errno behind it, and a known errno can change the
// number: CURLE_SSL_CONNECT_ERROR gives 10053 with errno 0 but 10054 with ECONNRESET.
TEST(SocketErrors, ErrnoAndLibcurlResultsMapToTheirSocketNumbers) {
    struct ErrnoCase {
        int err;
        int code;
    };
    // An errno that is no socket failure, here ENOENT, gives 0. Only the first element names its
    // type: the list's element type is deduced from it, and the bare braces after it are converted
    // to that type.
    for (const ErrnoCase& c : {ErrnoCase{ECONNRESET, 10054}, {ECONNABORTED, 10053}, {ETIMEDOUT, 10060},
                               {ECONNREFUSED, 10061}, {EADDRNOTAVAIL, 10049}, {EINVAL, 10022}, {ENOTSOCK, 10038},
                               {ENOENT, 0}}) {
        EXPECT_EQ(SocketErrorFromErrno(c.err), c.code) << "errno " << c.err;
    }
    struct CurlCase {
        int curl;
        long err;
        int code;
    };
    // A receive or send error without an errno still counts as a reset connection (10054), and a
    // name that can't be resolved is 11001 for host and proxy alike. A failed connect takes its
    // number from the errno, so the three CURLE_COULDNT_CONNECT rows differ in nothing else.
    for (const CurlCase& c : {CurlCase{CURLE_OK, 0, 0}, {CURLE_RECV_ERROR, 0, 10054}, {CURLE_SEND_ERROR, 0, 10054},
                              {CURLE_RECV_ERROR, ECONNRESET, 10054}, {CURLE_OPERATION_TIMEDOUT, 0, 10060},
                              {CURLE_COULDNT_CONNECT, ECONNREFUSED, 10061}, {CURLE_COULDNT_CONNECT, ETIMEDOUT, 10060},
                              {CURLE_COULDNT_CONNECT, EADDRNOTAVAIL, 10049}, {CURLE_COULDNT_RESOLVE_HOST, 0, 11001},
                              {CURLE_COULDNT_RESOLVE_PROXY, 0, 11001}, {CURLE_URL_MALFORMAT, 0, 10022},
                              {CURLE_SSL_CONNECT_ERROR, ECONNRESET, 10054}, {CURLE_SSL_CONNECT_ERROR, 0, 10053}}) {
        EXPECT_EQ(SocketErrorFromCurl(c.curl, c.err), c.code) << "curl " << c.curl << " errno " << c.err;
    }
    // These are all the non-zero numbers the two tables above can expect, so a number added to
    // either table belongs here too, to show that it has a text of its own.
    for (int code : {10022, 10038, 10049, 10053, 10054, 10060, 10061, 11001})
        EXPECT_FALSE(WindowsErrorText(code).startsWith(QStringLiteral("Unknown error"))) << code;
}

// GoogleTest builds a new fixture object for each TEST_F, so every test starts with its own plain
// HTTP server, with no rules or recorded requests left by another test. Cases looped over inside
// one test do share it.
class HttpSend : public ::testing::Test {
protected:
    TScriptHttpServer server;
};

// The scripted server's rules, which back-end tests rely on: the first matching rule answers, a
// rule used up passes the request on, and a reset half-way through a body ends the exchange.
TEST_F(HttpSend, ScriptedRulesAnswerInOrderAndResetHalfWay) {
    testservers::TScriptRule limited;
    limited.Method = QStringLiteral("GET");
    // The path is a pattern, hence the escaped question mark. It matches only if the server
    // compares the address as it was sent, with %20 undecoded and the query still attached.
    limited.Path = QStringLiteral("/bucket/a%20b\\?.*");
    limited.Status = 207;
    limited.Headers = {{QStringLiteral("Server"), QStringLiteral("Microsoft-IIS/7.5")}};
    limited.Body = "first";
    // After one answer this rule is used up, so the second, identical request below falls through
    // to the rule for /bucket/.*.
    limited.Times = 1;
    server.AddRule(limited);
    testservers::TScriptRule broken;
    broken.Path = QStringLiteral("/bucket/.*");
    broken.Body = QByteArray(5000, 'z');
    // The connection breaks after 1000 of the 5000 bytes. The client has to report that as a
    // failed request and not as a short document.
    broken.ResetAfter = 1000;
    server.AddRule(broken);

    THTTPSend client;
    ASSERT_TRUE(client.HTTPMethod(QStringLiteral("GET"), server.Url(QStringLiteral("/bucket/a%20b?x=1"))));
    EXPECT_EQ(client.ResultCode, 207);
    EXPECT_EQ(client.Document.data(), QByteArray("first"));
    EXPECT_TRUE(client.Headers.contains(QStringLiteral("Server: Microsoft-IIS/7.5")));

    THTTPSend again;
    EXPECT_FALSE(again.HTTPMethod(QStringLiteral("GET"), server.Url(QStringLiteral("/bucket/a%20b?x=1"))));
    EXPECT_TRUE(again.ResultString.startsWith(QStringLiteral("SOCKET ERROR "))) << again.ResultString.toStdString();

    // Without this, /bucket/x would match the second rule and be reset again. With no rules left,
    // the server's own answer to an unknown path is 404.
    server.ClearRules();
    THTTPSend plain;
    ASSERT_TRUE(plain.HTTPMethod(QStringLiteral("GET"), server.Url(QStringLiteral("/bucket/x"))));
    EXPECT_EQ(plain.ResultCode, 404);
}

TEST(HttpSendTls, ScriptedServerSpeaksTlsWithItsOwnCertificate) {
    TScriptHttpServer server(true);
    ASSERT_TRUE(server.Url(QStringLiteral("/")).startsWith(QStringLiteral("https://127.0.0.1:")));
    // 19 colons separate 20 groups, so this checks the form of the fingerprint and not its value,
    // which belongs to the server's certificate.
    ASSERT_EQ(server.Fingerprint().count(u':'), 19);
    // With no OnCertificateCheck set, the server's certificate is refused and HTTPMethod returns
    // false. The second client differs only in a hook that accepts whatever it is shown, and gets
    // its 200.
    THTTPSend refused;
    EXPECT_FALSE(refused.HTTPMethod(QStringLiteral("GET"), server.Url(QStringLiteral("/status/200"))));
    THTTPSend trusting;
    trusting.OnCertificateCheck = [](X509*, bool, const QString&) { return true; };
    ASSERT_TRUE(trusting.HTTPMethod(QStringLiteral("GET"), server.Url(QStringLiteral("/status/200"))));
    EXPECT_EQ(trusting.ResultCode, 200);
}

TEST_F(HttpSend, ChecksumCoversEveryByteOfTheBodySent) {
    THTTPSend client;
    QBuffer body;
    body.setData(QByteArray(100000, 'b') + "end");
    body.open(QIODevice::ReadOnly);
    client.SendDocument = &body;
    client.MimeType = QStringLiteral("application/octet-stream");
    TMD5Context md5;
    // The argument order is the reverse of the order on the wire: the fourth argument goes out
    // after the document and the fifth before it. The request body is therefore 5 + 100003 + 6 =
    // 100014 bytes, and the checksum has to cover all of them.
    ASSERT_TRUE(client.HTTPMethod(QStringLiteral("PUT"), server.Url(QStringLiteral("/status/201")), &md5, "<post>",
                                  "<pre>"));
    EXPECT_EQ(client.ResultCode, 201);
    const QByteArray sent = "<pre>" + body.data() + "<post>";
    // HTTPMethod only feeds the context; the caller finishes it with Final(). The client's sum and
    // the one the server took of what arrived are both compared with a hash computed here, so a
    // byte lost on the way or left out of the sum shows up.
    EXPECT_EQ(MD5ArrayToHex(md5.Final()).toLower(), QCryptographicHash::hash(sent, QCryptographicHash::Md5).toHex());
    EXPECT_EQ(server.Last().MD5.toLatin1(), QCryptographicHash::hash(sent, QCryptographicHash::Md5).toHex());
}

TEST_F(HttpSend, RequestHeadersFollowTheClientsSettings) {
    struct Case {
        const char* what;
        bool status100;
        QString protocol;
        QByteArray body;
        QString host;
        QString expect;
        QString hostHeader;
    };
    const QString plainHost = QStringLiteral("127.0.0.1:") + QString::number(server.Port());
    // Expect is sent only when Status100 is on, the protocol is 1.1 and there is a body. The first
    // row meets all three conditions, and each of the next three breaks exactly one of them.
    const Case cases[] = {
        {"100-continue with a body", true, QStringLiteral("1.1"), "data", QString(), QStringLiteral("100-continue"),
         plainHost},
        {"no 100-continue without a body", true, QStringLiteral("1.1"), "", QString(), QString(), plainHost},
        {"no 100-continue over 1.0", true, QStringLiteral("1.0"), "data", QString(), QString(), plainHost},
        {"no 100-continue when off", false, QStringLiteral("1.1"), "data", QString(), QString(), plainHost},
        {"preset host", false, QStringLiteral("1.1"), "", QStringLiteral("bucket.example"), QString(),
         QStringLiteral("bucket.example")},
    };
    for (const Case& c : cases) {
        THTTPSend client;
        QBuffer body;
        body.setData(c.body);
        body.open(QIODevice::ReadOnly);
        client.SendDocument = &body;
        client.Status100 = c.status100;
        client.Protocol = c.protocol;
        // An empty TargetHost leaves the Host header to the address, port included. A preset one
        // changes only the header: the connection still goes to the address in the URL, so the
        // request reaches this server.
        client.TargetHost = c.host;
        // Headers carries the request's lines in and the reply's lines out, so a client used for a
        // second request needs its own lines set again.
        client.Headers = {QStringLiteral("X-Test: 1")};
        ASSERT_TRUE(client.HTTPMethod(QStringLiteral("PUT"), server.Url(QStringLiteral("/status/200")))) << c.what;
        const auto last = server.Last();
        EXPECT_EQ(last.Header(QStringLiteral("Expect")), c.expect) << c.what;
        EXPECT_EQ(last.Header(QStringLiteral("Host")), c.hostHeader) << c.what;
        EXPECT_EQ(last.Header(QStringLiteral("X-Test")), QStringLiteral("1")) << c.what;
        EXPECT_EQ(last.Body, c.body) << c.what;
        EXPECT_FALSE(client.Headers.contains(QStringLiteral("X-Test: 1"))) << "reply headers replace the request's";
        EXPECT_FALSE(client.NowTransferringData());
    }
}

TEST_F(HttpSend, RefusedConnectionLeavesTheSocketErrorInTheResultText) {
    THTTPSend client;
    // Nothing listens on this port, so the connection is refused. HTTPMethod reports that by
    // returning false, with the number in both ResultString and LastError, and throws nothing.
    const QString url = QStringLiteral("http://127.0.0.1:") + QString::number(testservers::ClosedPort()) + u'/';
    EXPECT_FALSE(client.HTTPMethod(QStringLiteral("GET"), url));
    EXPECT_EQ(client.ResultString, QStringLiteral("SOCKET ERROR 10061"));
    EXPECT_EQ(client.LastError, 10061);
}

TEST_F(HttpSend, RedirectsAreFollowedOnlyFor302And307AndNotForEver) {
    struct Case {
        const char* path;
        int maxRedirects;
        bool raises;
        int status;
        size_t requests;
        QByteArray body;
    };
    // The last part of a /redirect path is the number of redirects before the final answer. One
    // more than maxRedirects is followed: with 1, a chain of 2 arrives on the third request, while
    // a chain of 3 raises when that third request is redirected again. 301 and 303 come back as
    // ordinary answers with their own body, and a 302 or 307 without a Location raises at once,
    // even with 5 allowed.
    const Case cases[] = {
        {"/redirect/302/3", 1, true, 302, 3, ""},
        {"/redirect/302/2", 1, false, 200, 3, "arrived"},
        {"/redirect/307/1", 1, false, 200, 2, "arrived"},
        {"/redirect/302/2", 0, true, 302, 2, ""},
        {"/redirect/301/1", 1, false, 301, 1, "moved"},
        {"/redirect/303/1", 1, false, 303, 1, "moved"},
        {"/noloc/302", 5, true, 302, 1, ""},
        {"/noloc/307", 5, true, 307, 1, ""},
    };
    for (const Case& c : cases) {
        // The server is shared by all rows, and the request count below must cover this row alone.
        server.ClearRequests();
        THTTPSend client;
        client.Headers = {QStringLiteral("X-Keep: yes")};
        client.MimeType = QStringLiteral("text/plain");
        QBuffer body;
        body.setData("payload");
        body.open(QIODevice::ReadOnly);
        client.SendDocument = &body;
        QBuffer reply;
        reply.open(QIODevice::ReadWrite);
        client.ReceiveDocument = &reply;
        bool raised = false;
        try {
            EXPECT_TRUE(client.HTTPMethodWithRedirect(QStringLiteral("POST"), server.Url(QString::fromLatin1(c.path)),
                                                      c.maxRedirects))
                << c.path;
        } catch (const EHTTPSendException& e) {
            raised = true;
            // A missing Location raises the same text as a chain that is too long; the number in
            // it is the status of the last answer.
            EXPECT_EQ(e.Message(), QStringLiteral("Too many redirects (") + QString::number(c.status) + u')') << c.path;
        }
        EXPECT_EQ(raised, c.raises) << c.path;
        EXPECT_EQ(client.ResultCode, c.status) << c.path;
        const auto requests = server.Requests();
        EXPECT_EQ(requests.size(), c.requests) << c.path;
        // Every hop must repeat the whole request: the method stays POST even after a 302, and the
        // headers and the body are sent again. That needs the source rewound before each hop and
        // the request's headers kept, although a reply overwrites Headers.
        for (const auto& r : requests) {
            EXPECT_EQ(r.Method, QStringLiteral("POST")) << c.path;
            EXPECT_EQ(r.Header(QStringLiteral("X-Keep")), QStringLiteral("yes")) << c.path;
            EXPECT_EQ(r.Header(QStringLiteral("Content-Type")), QStringLiteral("text/plain")) << c.path;
            EXPECT_EQ(r.Body, QByteArray("payload")) << c.path;
        }
        // The reply stream is at its start whether the call returned or raised, so a caller can
        // read it without seeking. For a followed chain it holds only the final body, with nothing
        // from the redirects before it.
        EXPECT_EQ(reply.pos(), 0) << c.path;
        if (!c.raises) {
            EXPECT_EQ(reply.readAll(), c.body) << c.path;
        }
    }
}

// The hook is a plain function without a context argument, so its counters have to be global. Each
// case resets both before its request.
std::atomic<int> gAbortAsked{0};
std::atomic<int> gAbortAfter{0};
// Counts first and then compares, so with gAbortAfter at 0 the very first question already
// cancels.
bool abortAfterSomePackets() { return ++gAbortAsked > gAbortAfter; }

TEST_F(HttpSend, ReadAbortHookStopsOnlyABodyOfUnknownLength) {
    struct Case {
        const char* path;
        int abortAfter;
        bool canceled;
        bool asked;
    };
    // The last row would cancel if the hook were asked at all, since its limit is 0; it passes
    // because a body of known length never asks. The limit of 1000000 is far above the number of
    // questions a 50000-byte stream can raise.
    const Case cases[] = {
        {"/stream/50", 0, true, true},
        {"/stream/50", 1000000, false, true},
        {"/status/200", 0, false, false},
    };
    // The hook is global to the process, so the old one is kept and put back at the end. An
    // ASSERT_ in between would leave the test early with this hook still installed.
    const THttpReadAbortHook saved = HttpReadAbortHook.exchange(&abortAfterSomePackets);
    for (const Case& c : cases) {
        gAbortAsked = 0;
        gAbortAfter = c.abortAfter;
        THTTPSend client;
        bool canceled = false;
        try {
            EXPECT_TRUE(client.HTTPMethod(QStringLiteral("GET"), server.Url(QString::fromLatin1(c.path)))) << c.path;
        } catch (const Exception& e) {
            canceled = true;
            EXPECT_EQ(e.Message(), QStringLiteral("Operation Canceled"));
        }
        EXPECT_EQ(canceled, c.canceled) << c.path;
        EXPECT_EQ(gAbortAsked > 0, c.asked) << c.path;
        if (!c.canceled && c.asked) {
            EXPECT_EQ(client.Document.data().size(), 50000) << c.path;
        }
    }
    HttpReadAbortHook = saved;
}

TEST_F(HttpSend, TransferFlagIsOnOnlyWhileABodyMoves) {
    THTTPSend client;
    QBuffer body;
    body.setData(QByteArray(50000, 'z'));
    body.open(QIODevice::ReadOnly);
    client.SendDocument = &body;
    QStringList seen;
    // Notes the flag at the moment of each event, as "reason=0" or "reason=1", because after the
    // call has returned it is off again.
    client.OnStatus = [&](THookSocketReason Reason, const QString&) {
        if (Reason == HR_SocketCreate || Reason == HR_WriteCount)
            seen.append(QString::number(Reason) + u'=' + QString::number(client.NowTransferringData()));
    };
    ASSERT_TRUE(client.HTTPMethod(QStringLiteral("PUT"), server.Url(QStringLiteral("/status/200"))));
    // first() and last() must not be called on an empty list, so this check has to stop the test.
    ASSERT_GE(seen.size(), 2);
    EXPECT_EQ(seen.first(), QString::number(HR_SocketCreate) + QStringLiteral("=0"));
    EXPECT_EQ(seen.last(), QString::number(HR_WriteCount) + QStringLiteral("=1"));
    EXPECT_FALSE(client.NowTransferringData());

    // A stopped client sends nothing until the flag is reset.
    server.ClearRequests();
    // Abort() comes while no request is running and is still remembered: the next call returns
    // false without reaching the server.
    client.Abort();
    EXPECT_FALSE(client.HTTPMethod(QStringLiteral("GET"), server.Url(QStringLiteral("/status/200"))));
    EXPECT_TRUE(server.Requests().empty());
    client.ResetStopFlag();
    EXPECT_TRUE(client.HTTPMethod(QStringLiteral("GET"), server.Url(QStringLiteral("/status/200"))));
}

TEST_F(HttpSend, GetToStringListTakesCredentialsFromTheAddress) {
    TAnsiStringList list;
    const QString address = QStringLiteral("http://u:p@127.0.0.1:") + QString::number(server.Port()) +
                            QStringLiteral("/auth/u/p");
    // The pair in the address wins over the arguments "x" and "y", which the server would refuse
    // on this path. The credentials are also taken out of the address, as the path recorded below
    // shows. The last argument chooses between throwing on failure (true) and just returning
    // false.
    EXPECT_TRUE(HttpGetToStringList(address, &list, false, {}, {}, {}, {}, QStringLiteral("x"), QStringLiteral("y"), true));
    EXPECT_EQ(list.Text().trimmed(), QByteArray("welcome"));
    const auto last = server.Last();
    EXPECT_EQ(last.Path, QStringLiteral("/auth/u/p"));
    EXPECT_EQ(last.Header(QStringLiteral("Authorization")), QStringLiteral("Basic dTpw"));

    // With "HTTPS://" the request stays on TLS: the plain server never sees it as a request.
    server.ClearRequests();
    // The scheme is recognised in capitals too. The plain server can't answer a TLS handshake, so
    // the fetch fails, and the credentials are never sent to it in clear text.
    EXPECT_FALSE(HttpGetToStringList(QStringLiteral("HTTPS://u:p@127.0.0.1:") + QString::number(server.Port()) +
                                         QStringLiteral("/auth/u/p"),
                                     &list, false, {}, {}, {}, {}, {}, {}, false));
    EXPECT_TRUE(server.Requests().empty());

    // Without credentials in the address the arguments log in.
    EXPECT_TRUE(HttpGetToStringList(server.Url(QStringLiteral("/auth/a/b")), &list, false, {}, {}, {}, {},
                                    QStringLiteral("a"), QStringLiteral("b"), true));
}

TEST_F(HttpSend, GetToStringListSucceedsFor200To207Only) {
    struct Case {
        QString path;
        bool ok;
        QString error;
    };
    const uint16_t closed = testservers::ClosedPort();
    // The edge lies between 207 and 208. A 302 is a failure here because this helper follows no
    // redirects, unlike HttpGetToStream below, and an address without a scheme is fetched over
    // http.
    const Case cases[] = {
        {server.Url(QStringLiteral("/status/200")), true, QString()},
        {server.Url(QStringLiteral("/status/204")), true, QString()},
        {server.Url(QStringLiteral("/status/207")), true, QString()},
        {server.Url(QStringLiteral("/status/208")), false, QStringLiteral("HTTP ERROR 208")},
        {server.Url(QStringLiteral("/status/404")), false, QStringLiteral("HTTP ERROR 404")},
        {server.Url(QStringLiteral("/redirect/302/1")), false, QStringLiteral("HTTP ERROR 302")},
        {QStringLiteral("127.0.0.1:") + QString::number(server.Port()) + QStringLiteral("/status/200"), true, QString()},
        {QStringLiteral("http://127.0.0.1:") + QString::number(closed) + u'/', false,
         QStringLiteral("SOCKET ERROR 10061")},
    };
    for (const Case& c : cases) {
        TAnsiStringList list;
        list.Add("stale");
        // Each address is fetched twice: here a failure only returns false, and below, with the
        // last argument true, it throws. The second call also shows that the list may be null when
        // only the outcome matters.
        EXPECT_EQ(HttpGetToStringList(c.path, &list, false, {}, {}, {}, {}, {}, {}, false), c.ok) << c.path.toStdString();
        QString error;
        try {
            HttpGetToStringList(c.path, nullptr, false, {}, {}, {}, {}, {}, {}, true);
        } catch (const EHTTPSendException& e) {
            error = e.Message();
        }
        // Every string starts with an empty one, so startsWith alone would let an unexpected error
        // pass in the rows that should succeed. Comparing the two isEmpty() results closes that
        // gap.
        EXPECT_TRUE(error.startsWith(c.error) && (c.error.isEmpty() == error.isEmpty())) << error.toStdString();
        if (!c.ok) {
            EXPECT_EQ(list.Count(), 0) << "a failed fetch leaves nothing stale";
        }
    }
}

TEST_F(HttpSend, GetToStreamFollowsOneRedirectChainAndRewinds) {
    QBuffer into;
    into.open(QIODevice::ReadWrite);
    // Two redirects are followed, and the stream is left at its start with the final body alone.
    EXPECT_TRUE(HttpGetToStream(server.Url(QStringLiteral("/redirect/307/2")), &into, false, {}, {}, {}, {}, {}, {}));
    EXPECT_EQ(into.pos(), 0);
    EXPECT_EQ(into.readAll(), QByteArray("arrived"));
    QBuffer other;
    other.open(QIODevice::ReadWrite);
    // This helper takes no argument to choose how it fails: a status such as 500 throws.
    EXPECT_THROW(HttpGetToStream(server.Url(QStringLiteral("/status/500")), &other, false, {}, {}, {}, {}, {}, {}),
                 EHTTPSendException);
}

TEST(MimeTypes, ContentTypeByExtension) {
    struct Case {
        const char* name;
        const char* type;
    };
    // Case is ignored and only the last extension counts, so x.tar.gz is looked up as gz and gets
    // the fallback binary/octet-stream. The dot in dir.d/file belongs to the directory, so that
    // file has no extension and gets the fallback as well.
    for (const Case& c : {Case{"a.Pdf", "application/pdf"}, {"x.tar.gz", "binary/octet-stream"},
                          {"photo.JPE", "image/jpeg"}, {"sheet.xlsx", "application/vnd.ms-excel"},
                          {"letter.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
                          {"calc.ods", "application/x-vnd.oasis.opendocument.spreadsheet"},
                          {"data.tab", "text/tab-separated-values"}, {"script.js", "application/x-javascript"},
                          {"noextension", "binary/octet-stream"}, {"dir.d/file", "binary/octet-stream"},
                          {"page.HTML", "text/html"}}) {
        EXPECT_EQ(GetMimeTypeForFile(QString::fromLatin1(c.name)), QString::fromLatin1(c.type)) << c.name;
    }
}

}  // namespace
