// The three HTTP clients side by side: every property and operation whose behaviour differs by
// library, walked as one table per kind for libraries 1, 2 and 3; then the failures each raises
// against the scripted server (error statuses, a silent server, a reset, a closed port).
#include "remote/http_client.h"

#include "platform/os_error.h"
#include "servers/http_script_server.h"
#include "servers/tls_test_server.h"

#include <QBuffer>
#include <QUrl>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

using testservers::TScriptHttpServer;

std::unique_ptr<TZQHttpBase> makeClient(int Library) {
    switch (Library) {
        case 2: return std::make_unique<TZQHttpSBB>(nullptr);
        case 3: return std::make_unique<TZQHttpSynapse>(nullptr);
        default: return std::make_unique<TZQHttpCIS>(nullptr);
    }
}

QString authName(TZQAuthenticationType t) {
    switch (t) {
        case zqatAutoDetect: return QStringLiteral("auto");
        case zqatBasic: return QStringLiteral("basic");
        case zqatNTLM: return QStringLiteral("ntlm");
        case zqatDigest: return QStringLiteral("digest");
    }
    return QString();
}

// One row: what is done to a fresh client and what each library then reads (index 0 is library 1).
struct PropertyRow {
    const char* what;
    std::function<QString(TZQHttpBase&)> act;
    QString expected[3];
};

TEST(HttpClients, PropertiesReadBackAsEachLibraryDefinesThem) {
    const QString s8080 = QStringLiteral("8080");
    const std::vector<PropertyRow> rows = {
        {"BitsPerSec 1001", [](TZQHttpBase& c) { c.SetBitsPerSec(1001); return QString::number(c.GetBitsPerSec()); },
         {QStringLiteral("1001"), QStringLiteral("1000"), QStringLiteral("1000")}},
        {"BitsPerSec 1000", [](TZQHttpBase& c) { c.SetBitsPerSec(1000); return QString::number(c.GetBitsPerSec()); },
         {QStringLiteral("1000"), QStringLiteral("1000"), QStringLiteral("1000")}},
        {"Port 8443", [](TZQHttpBase& c) { c.SetPort(8443); return QString::number(c.GetPort()); },
         {QStringLiteral("8443"), QStringLiteral("80"), QStringLiteral("80")}},
        {"MaxAuthRetries 5", [](TZQHttpBase& c) { c.SetMaxAuthRetries(5); return QString::number(c.GetMaxAuthRetries()); },
         {QStringLiteral("5"), QStringLiteral("2"), QStringLiteral("2")}},
        {"UseExpect100 on", [](TZQHttpBase& c) { c.SetUseExpect100(true); return QString::number(c.GetUseExpect100()); },
         {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("1")}},
        {"AuthenticationType NTLM",
         [](TZQHttpBase& c) { c.SetAuthenticationType(zqatNTLM); return authName(c.GetAuthenticationType()); },
         {QStringLiteral("basic"), QStringLiteral("ntlm"), QStringLiteral("basic")}},
        {"AuthenticationType Digest",
         [](TZQHttpBase& c) { c.SetAuthenticationType(zqatDigest); return authName(c.GetAuthenticationType()); },
         {QStringLiteral("basic"), QStringLiteral("digest"), QStringLiteral("basic")}},
        {"AuthenticationType AutoDetect",
         [](TZQHttpBase& c) { c.SetAuthenticationType(zqatAutoDetect); return authName(c.GetAuthenticationType()); },
         {QStringLiteral("auto"), QStringLiteral("basic"), QStringLiteral("basic")}},
        {"ProxyAuthentication NTLM",
         [](TZQHttpBase& c) { c.SetProxyAuthentication(zqatNTLM); return authName(c.GetProxyAuthentication()); },
         {QStringLiteral("auto"), QStringLiteral("auto"), QStringLiteral("basic")}},
        {"ProxyAuthentication Basic",
         [](TZQHttpBase& c) { c.SetProxyAuthentication(zqatBasic); return authName(c.GetProxyAuthentication()); },
         {QStringLiteral("basic"), QStringLiteral("auto"), QStringLiteral("basic")}},
        {"ProxyPort unset", [](TZQHttpBase& c) { return QString::number(c.GetProxyPort()); }, {s8080, s8080, s8080}},
        {"ProxyPort 3128", [](TZQHttpBase& c) { c.SetProxyPort(3128); return QString::number(c.GetProxyPort()); },
         {QStringLiteral("3128"), QStringLiteral("3128"), QStringLiteral("3128")}},
        {"ProxyServer with blanks",
         [](TZQHttpBase& c) { c.SetProxyServer(QStringLiteral(" proxy.test ")); return c.GetProxyServer(); },
         {QStringLiteral(" proxy.test "), QStringLiteral("proxy.test"), QStringLiteral(" proxy.test ")}},
        {"Timeout", [](TZQHttpBase& c) { c.SetTimeout(4321); return QString::number(c.GetTimeout()); },
         {QStringLiteral("4321"), QStringLiteral("4321"), QStringLiteral("4321")}},
        {"Credentials and agent",
         [](TZQHttpBase& c) {
             c.SetUserName(QStringLiteral("u"));
             c.SetPassword(QStringLiteral("p"));
             c.SetUserAgent(QStringLiteral("a"));
             return c.GetUserName() + c.GetPassword() + c.GetUserAgent();
         },
         {QStringLiteral("upa"), QStringLiteral("upa"), QStringLiteral("upa")}},
        {"ExtraCustomHeaderField",
         [](TZQHttpBase& c) { c.SetExtraCustomHeaderField(QStringLiteral("X-A: 1")); return c.GetExtraCustomHeaderField(); },
         {QStringLiteral("X-A: 1"), QStringLiteral("X-A: 1"), QStringLiteral("X-A: 1")}},
        {"OnProgress kept",
         [](TZQHttpBase& c) {
             c.SetOnProgress([](void*, int64_t, int64_t) {});
             return QString::number(bool(c.GetOnProgress()));
         },
         {QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1")}},
    };
    for (int library = 1; library <= 3; ++library) {
        for (const PropertyRow& row : rows) {
            auto client = makeClient(library);
            EXPECT_EQ(row.act(*client).toStdString(), row.expected[library - 1].toStdString()) << "library " << library << ": " << row.what;
        }
    }
}

TEST(HttpClients, SynapseProxyPortThatIsNoNumberReads8080) {
    for (const QString& text : {QString(), QStringLiteral("abc"), QStringLiteral("31x")}) {
        TZQHttpSynapse client(nullptr);
        client.Client().ProxyPort = text;
        EXPECT_EQ(client.GetProxyPort(), 8080) << text.toStdString();
    }
}

TEST(HttpClients, SBBExtraFieldsReplaceAHeaderOfTheSameName) {
    struct Case {
        QStringList before;
        QString assigned;
        QStringList after;
    };
    const Case cases[] = {
        {{QStringLiteral("Depth: 1"), QStringLiteral("Translate: f")}, QStringLiteral("Depth: 0\r\n"),
         {QStringLiteral("Depth: 0")}},
        {{QStringLiteral("Translate: f")}, QStringLiteral("Depth: 0"),
         {QStringLiteral("Translate: f"), QStringLiteral("Depth: 0")}},
        {{QStringLiteral("Depth: 1")}, QStringLiteral("  \r\n"), {QStringLiteral("Depth: 1")}},
    };
    for (const Case& c : cases) {
        TZQHttpSBB client(nullptr);
        for (const QString& line : c.before) client.SetExtraCustomHeaderField(line);
        client.AssignExtraFields(c.assigned);
        EXPECT_EQ(client.CustomHeaders(), c.after) << c.assigned.toStdString();
    }
    TZQHttpSBB client(nullptr);
    client.SetExtraCustomHeaderField(QStringLiteral("X-A: 1"));
    client.SetExtraCustomHeaderField(QString());
    EXPECT_TRUE(client.CustomHeaders().isEmpty());
}

class HttpClientExchanges : public ::testing::Test {
protected:
    TScriptHttpServer server;
};

// What one library does with an operation, as a short outcome text.
QString outcome(const std::function<void()>& Action) {
    try {
        Action();
        return QStringLiteral("done");
    } catch (const EZQHttpError& e) {
        return QStringLiteral("http error ") + QString::number(e.ErrorCode) + QStringLiteral(": ") + e.Message();
    } catch (const EZQSocketError& e) {
        return QStringLiteral("socket error ") + QString::number(e.ErrorCode) + QStringLiteral(": ") + e.Message();
    } catch (const Exception& e) {
        return QStringLiteral("error: ") + e.Message();
    }
}

TEST_F(HttpClientExchanges, OperationsEachLibraryOffersOrRefuses) {
    struct Row {
        const char* what;
        std::function<QString(TZQHttpBase&, const TScriptHttpServer&)> act;
        QString expected[3];
    };
    const QString done = QStringLiteral("done");
    const std::vector<Row> rows = {
        {"Delete",
         [](TZQHttpBase& c, const TScriptHttpServer& s) {
             const QString r = outcome([&] { c.Delete(s.Url(QStringLiteral("/status/204"))); });
             return r == QStringLiteral("done") ? s.Last().Method : r;
         },
         {QStringLiteral("DELETE"), QStringLiteral("error: Delete not implemented"),
          QStringLiteral("error: Delete not implemented")}},
        {"COPY request",
         [](TZQHttpBase& c, const TScriptHttpServer& s) {
             QStringList header;
             const QString r = outcome([&] {
                 c.StartNewRequest();
                 c.AssignExtraFields(QString());
                 c.SendRequest(QStringLiteral("COPY"), s.Url(QStringLiteral("/status/201")), &header, nullptr);
             });
             return r == QStringLiteral("done") ? s.Last().Method : r;
         },
         {QStringLiteral("COPY"), QStringLiteral("error: Unknown HTTP Method: COPY"), QStringLiteral("COPY")}},
        {"content type of the reply",
         [](TZQHttpBase& c, const TScriptHttpServer& s) {
             QStringList header;
             c.StartNewRequest();
             c.AssignExtraFields(QString());
             c.SendRequest(QStringLiteral("LOCK"), s.Url(QStringLiteral("/type/text%2Fxml%3B%20charset%3Dutf-8")), &header,
                           nullptr);
             return c.ResponseHeaderContentType();
         },
         {QStringLiteral("text/xml; charset=utf-8"), QString(), QStringLiteral("text/xml; charset=utf-8")}},
        {"reply header of OPTIONS",
         [](TZQHttpBase& c, const TScriptHttpServer& s) {
             QStringList header;
             c.SendRequest(QStringLiteral("OPTIONS"), s.Url(QStringLiteral("/status/200")), &header, nullptr);
             return QString::number(header.filter(QStringLiteral("Content-Length"), Qt::CaseInsensitive).size());
         },
         {QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("1")}},
        {"custom header with a request after StartNewRequest",
         [](TZQHttpBase& c, const TScriptHttpServer& s) {
             c.SetExtraCustomHeaderField(QStringLiteral("X-Custom: 1"));
             c.StartNewRequest();
             c.AssignExtraFields(QStringLiteral("Depth: 1"));
             QBuffer reply;
             reply.open(QIODevice::ReadWrite);
             QStringList header;
             c.SendRequest(QStringLiteral("PROPFIND"), s.Url(QStringLiteral("/status/207")), &header, &reply);
             return s.Last().Header(QStringLiteral("X-Custom")) + u'|' + s.Last().Header(QStringLiteral("Depth"));
         },
         {QStringLiteral("1|1"), QStringLiteral("|1"), QStringLiteral("|1")}},
        {"custom header with Get",
         [](TZQHttpBase& c, const TScriptHttpServer& s) {
             c.SetExtraCustomHeaderField(QStringLiteral("X-Custom: 2"));
             QBuffer into;
             into.open(QIODevice::ReadWrite);
             c.Get(s.Url(QStringLiteral("/status/200")), &into);
             return s.Last().Header(QStringLiteral("X-Custom")) + u'|' + QString::fromLatin1(into.data());
         },
         {QStringLiteral("2|status 200"), QStringLiteral("2|status 200"), QStringLiteral("2|status 200")}},
        {"XML body of a request",
         [](TZQHttpBase& c, const TScriptHttpServer& s) {
             c.StartNewRequest();
             c.MakeXMLRequest(QStringLiteral("<a>\u00e9</a>"), QStringLiteral("utf-8"));
             c.AssignExtraFields(QString());
             QStringList header;
             c.SendRequest(QStringLiteral("PROPFIND"), s.Url(QStringLiteral("/status/207")), &header, nullptr);
             c.ClearRequestXML();
             return s.Last().Header(QStringLiteral("Content-Type")) + u'|' + QString::fromUtf8(s.Last().Body);
         },
         {QStringLiteral("text/xml; charset=utf-8|<a>\u00e9</a>"), QStringLiteral("text/xml; charset=utf-8|<a>\u00e9</a>"),
          QStringLiteral("text/xml; CharSet=utf-8|<a>\u00e9</a>")}},
        {"Put of a file",
         [](TZQHttpBase& c, const TScriptHttpServer& s) {
             QBuffer source;
             source.setData("contents");
             source.open(QIODevice::ReadOnly);
             c.Put(s.Url(QStringLiteral("/status/201/x.pdf")), &source);
             return s.Last().Method + u'|' + QString::fromLatin1(s.Last().Body);
         },
         {QStringLiteral("PUT|contents"), QStringLiteral("PUT|contents"), QStringLiteral("PUT|contents")}},
    };
    for (int library = 1; library <= 3; ++library) {
        for (const Row& row : rows) {
            auto client = makeClient(library);
            QString got;
            try {
                got = row.act(*client, server);
            } catch (const std::exception& e) {
                got = QStringLiteral("unexpected: ") + QString::fromUtf8(e.what());
            }
            EXPECT_EQ(got.toStdString(), row.expected[library - 1].toStdString()) << "library " << library << ": " << row.what;
        }
    }
    EXPECT_EQ(server.Last().Header(QStringLiteral("Content-Type")), QStringLiteral("application/pdf"))
        << "the Synapse client types an upload by its file name";
}

TEST_F(HttpClientExchanges, FailuresRaiseAsEachLibraryDefines) {
    const uint16_t closedPort = testservers::ClosedPort();
    const QString closed = QStringLiteral("http://127.0.0.1:") + QString::number(closedPort) + QStringLiteral("/x");
    struct Row {
        const char* what;
        std::function<QString(TZQHttpBase&)> act;
        QString expected[3];
    };
    auto request = [](TZQHttpBase& c, const QString& Url) {
        return outcome([&] {
            QStringList header;
            c.StartNewRequest();
            c.AssignExtraFields(QString());
            c.SendRequest(QStringLiteral("PROPFIND"), Url, &header, nullptr);
        });
    };
    const QString url404 = server.Url(QStringLiteral("/status/404"));
    const std::vector<Row> rows = {
        {"request answered 404",
         [&](TZQHttpBase& c) {
             const QString r = request(c, url404);
             return r + u'|' + QString::number(c.StatusCode());
         },
         {QStringLiteral("http error 404: HTTP ERROR 404 Not Found|404"), QStringLiteral("done|404"),
          QStringLiteral("done|404")}},
        {"Get of a missing file",
         [&](TZQHttpBase& c) {
             QBuffer into;
             into.open(QIODevice::ReadWrite);
             return outcome([&] { c.Get(url404, &into); });
         },
         {QStringLiteral("http error 404: HTTP ERROR 404 Not Found"), QStringLiteral("http error 404: HTTP ERROR 404 Not Found"),
          QStringLiteral("http error 404: HTTP ERROR 404 Not Found")}},
        {"refused upload",
         [&](TZQHttpBase& c) {
             QBuffer source;
             source.setData("x");
             source.open(QIODevice::ReadOnly);
             return outcome([&] { c.Put(server.Url(QStringLiteral("/status/403")), &source); });
         },
         {QStringLiteral("http error 403: HTTP ERROR 403 Forbidden"), QStringLiteral("http error 403: HTTP ERROR 403 Forbidden"),
          QStringLiteral("http error 403: HTTP ERROR 403 Forbidden")}},
        {"connection reset",
         [&](TZQHttpBase& c) { return request(c, server.Url(QStringLiteral("/reset"))).section(u':', 0, 0); },
         {QStringLiteral("socket error 10054"), QStringLiteral("socket error 10054"), QStringLiteral("socket error 10054")}},
        {"Get from a closed port",
         [&](TZQHttpBase& c) {
             QBuffer into;
             into.open(QIODevice::ReadWrite);
             return outcome([&] { c.Get(closed, &into); }).section(u':', 0, 0);
         },
         {QStringLiteral("socket error 10061"), QStringLiteral("socket error 10061"), QStringLiteral("socket error 10061")}},
        {"server silent past the time-out",
         [&](TZQHttpBase& c) {
             c.SetTimeout(1000);
             const QString r = request(c, server.Url(QStringLiteral("/delay/4")));
             return r.left(r.indexOf(u':') + 1) + r.mid(r.indexOf(u':') + 2, 7);
         },
         {QStringLiteral("socket error 10060:Timeout"), QStringLiteral("socket error 10060:Timeout"),
          QStringLiteral("socket error 10060:SOCKET ")}},
    };
    for (int library = 1; library <= 3; ++library) {
        for (const Row& row : rows) {
            auto client = makeClient(library);
            EXPECT_EQ(row.act(*client).toStdString(), row.expected[library - 1].toStdString()) << "library " << library << ": " << row.what;
        }
    }
}

TEST_F(HttpClientExchanges, HttpErrorIsAlsoCaughtAsSocketErrorWithItsStatus) {
    TZQHttpCIS client(nullptr);
    try {
        QStringList header;
        client.SendRequest(QStringLiteral("GET"), server.Url(QStringLiteral("/status/404")), &header, nullptr);
        FAIL() << "no exception";
    } catch (const EZQSocketError& e) {
        EXPECT_EQ(e.ErrorCode, 404);
        EXPECT_EQ(e.Message(), QStringLiteral("HTTP ERROR 404 Not Found"));
        EXPECT_NE(dynamic_cast<const EZQHttpError*>(&e), nullptr);
    }
}

TEST_F(HttpClientExchanges, SynapseRedirectChainThatDoesNotEndIsAnHttpError) {
    TZQHttpSynapse client(nullptr);
    QBuffer into;
    into.open(QIODevice::ReadWrite);
    try {
        client.Get(server.Url(QStringLiteral("/redirect/302/5")), &into);
        FAIL() << "no exception";
    } catch (const EZQHttpError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Too many redirects (302)"));
    }
    EXPECT_EQ(server.Requests().size(), 3u);
}

TEST_F(HttpClientExchanges, CISFollowsRedirectsAndTellsItsHandlers) {
    TZQHttpCIS client(nullptr);
    QStringList seen;
    client.SetOnHttpRedirect([&](void*, const QStringList&, int Status, const QString& Location, const QStringList&,
                                 QString&, bool&, bool&) { seen.append(QString::number(Status) + u' ' + Location); });
    client.SetOnHttpResponse([&](void*, const QString& Method, const QString& Url, const QStringList&) {
        seen.append(Method + u' ' + QUrl(Url).path());
    });
    QBuffer into;
    into.open(QIODevice::ReadWrite);
    client.Get(server.Url(QStringLiteral("/redirect/301/1")), &into);
    EXPECT_EQ(into.data(), QByteArray("arrived"));
    EXPECT_EQ(seen, (QStringList{QStringLiteral("GET /redirect/301/1"), QStringLiteral("301 ") + server.Url(QStringLiteral("/redirect/301/0")),
                                 QStringLiteral("GET /redirect/301/0")}));

    // A handler that takes the redirect over leaves the reply as it is.
    client.SetOnHttpRedirect([](void*, const QStringList&, int, const QString&, const QStringList&, QString&,
                                bool&, bool& Handled) { Handled = true; });
    QStringList header;
    client.SendRequest(QStringLiteral("GET"), server.Url(QStringLiteral("/redirect/307/1")), &header, nullptr);
    EXPECT_EQ(client.StatusCode(), 307);
}

TEST_F(HttpClientExchanges, ProgressCountsTheBytesOfTheTransfer) {
    for (int library = 1; library <= 3; ++library) {
        auto client = makeClient(library);
        int64_t last = 0;
        client->SetOnProgress([&](void*, int64_t Position, int64_t Total) {
            EXPECT_EQ(Position, Total);
            last = std::max(last, Position);
        });
        QBuffer source;
        source.setData(QByteArray(20000, 'x'));
        source.open(QIODevice::ReadOnly);
        client->Put(server.Url(QStringLiteral("/status/201")), &source);
        EXPECT_GE(last, 20000) << "library " << library;
    }
}

}  // namespace
