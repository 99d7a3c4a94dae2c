// Where credentials go when a server redirects: two scripted servers on 127.0.0.1 on different
// ports are two origins. The user name, password and the caller's credential headers reach only
// the origin they were given for; a redirect from https to http is never followed; a redirect
// within the origin keeps working with everything. Checked on the HTTP client object and on the
// WebDAV client's libraries 1 and 3 (library 2 follows no redirect).
#include "platform/http_send.h"

#include "remote/http_client.h"
#include "remote/http_helpers.h"
#include "servers/http_script_server.h"

#include <QBuffer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace redirect_credentials {

using testservers::TRecordedRequest;
using testservers::TScriptHttpServer;
using testservers::TScriptRule;

// The redirect carries a body of its own, so a client that kept the text of an intermediate answer
// would show "moved" in front of the final file.
TScriptRule RedirectRule(const QString& Path, int Status, const QString& Location) {
    TScriptRule r;
    r.Path = Path;
    r.Status = Status;
    r.Headers = {{QStringLiteral("Location"), Location}};
    r.Body = "moved";
    return r;
}

// Status and headers stay at the defaults of the rule; the tests expect such an answer to arrive
// with code 200.
TScriptRule FileRule(const QString& Path, const QByteArray& Body) {
    TScriptRule r;
    r.Path = Path;
    r.Body = Body;
    return r;
}

// What a request must not carry to a server that is not the one the credentials were given for.
void ExpectNoCredentials(const TRecordedRequest& R, const std::string& Case) {
    // Names are lowered before the comparison because HTTP header names ignore case, and a client
    // may send them in either form.
    for (const auto& h : R.Headers) {
        const QString name = h.first.toLower();
        EXPECT_NE(name, QStringLiteral("authorization")) << Case;
        EXPECT_NE(name, QStringLiteral("cookie")) << Case;
        EXPECT_FALSE(name.startsWith(QStringLiteral("x-amz-"))) << Case;
        EXPECT_FALSE(name.startsWith(QStringLiteral("x-ms-"))) << Case;
        // The made-up credentials contain the word "secret", so a value that slipped through under
        // an unexpected header name is still found. The Basic log-in is base64 and does not show
        // the word; it is the check on the name "authorization" that catches it.
        EXPECT_FALSE(h.second.contains(QStringLiteral("secret"))) << Case << ": " << h.first.toStdString();
    }
}

// The exact value a client has to send for the log-in "user" and "secret": the two joined by a
// colon, then base64, as Basic authentication defines it.
const QString kBasic = QStringLiteral("Basic ") + QString::fromLatin1(QByteArray("user:secret").toBase64());

// Sets up the routes between both origins. "/away" and "/away307" lead from home to the other
// server, "/same" and "/relative" stay at home, and "/bounce" takes two hops: to "/back" on the
// other server and from there to "/home". Both servers have a "/file" with different text, so the
// body that arrives tells which of them answered.
class RedirectCredentials : public ::testing::Test {
protected:
    // The Location values contain the address of the other server, so both servers must exist
    // before a rule is added. As members they are constructed before this runs.
    void SetUp() override {
        home.AddRule(RedirectRule(QStringLiteral("/away"), 302, other.Url(QStringLiteral("/file"))));
        home.AddRule(RedirectRule(QStringLiteral("/away307"), 307, other.Url(QStringLiteral("/file"))));
        home.AddRule(RedirectRule(QStringLiteral("/bounce"), 302, other.Url(QStringLiteral("/back"))));
        home.AddRule(RedirectRule(QStringLiteral("/same"), 302, home.Url(QStringLiteral("/file"))));
        home.AddRule(RedirectRule(QStringLiteral("/relative"), 307, QStringLiteral("/file")));
        home.AddRule(FileRule(QStringLiteral("/file"), "home's file"));
        home.AddRule(FileRule(QStringLiteral("/home"), "home again"));
        other.AddRule(FileRule(QStringLiteral("/file"), "other's file"));
        other.AddRule(RedirectRule(QStringLiteral("/back"), 302, home.Url(QStringLiteral("/home"))));
    }
    // GoogleTest builds a new fixture for each test but not for each row of a case table, so loops
    // over cases have to clear the recorded requests themselves.
    TScriptHttpServer home, other;
};

// The caller's own headers as an S3, Azure or Google request carries them.
const QStringList kCallerHeaders = {
    QStringLiteral("X-Keep: yes"),
    QStringLiteral("Authorization: AWS key:secret-signature"),
    QStringLiteral("x-amz-date: secret-date\r\nx-amz-meta-owner: secret-owner"),
    QStringLiteral("x-ms-version: secret-version"),
    QStringLiteral("Cookie: session=secret"),
};

// Runs each case through one GET and checks three things: the result the caller sees, what the
// other origin received, and what home received on the first and on later requests. Under the
// refusing policy a chain without credentials is still followed, since there is nothing to
// protect.
TEST_F(RedirectCredentials, HttpSendLeavesCredentialsAtTheirOriginOrRefuses) {
    // None: no credentials; LogIn: user name and password; Signed: those and the caller's headers
    // (whose Authorization line then stands in for the log-in's).
    enum TCredentials { None, LogIn, Signed };
    struct Case {
        const char* name;
        QString path;
        // Decides only about redirects that leave the origin. The same-origin cases run under both
        // policies and must keep their credentials under either.
        TCrossOriginRedirect policy;
        TCredentials credentials;
        QString raises;           // the message, empty when the chain is followed
        QByteArray body;          // what arrives when followed
        // A refused redirect expects 0 here: the refusal has to come before anything is sent to
        // the other server, not after its answer.
        size_t otherRequests;     // how many requests the other origin gets
        // Empty for the "/bounce" chain, so that its later request to home falls into the branch
        // that expects no credentials.
        QString homeCredentialsAt;  // a path on home that must still see the credentials, if any
    };
    const Case cases[] = {
        {"cross-origin 302 followed bare", QStringLiteral("/away"), TCrossOriginRedirect::FollowWithoutCredentials,
         Signed, QString(), "other's file", 1, QString()},
        {"cross-origin 307 followed bare", QStringLiteral("/away307"), TCrossOriginRedirect::FollowWithoutCredentials,
         LogIn, QString(), "other's file", 1, QString()},
        {"cross-origin refused with a log-in", QStringLiteral("/away"), TCrossOriginRedirect::RefuseWithCredentials,
         LogIn, QStringLiteral("Redirect to another server refused (302)"), QByteArray(), 0, QString()},
        {"cross-origin refused when signed", QStringLiteral("/away"), TCrossOriginRedirect::RefuseWithCredentials,
         Signed, QStringLiteral("Redirect to another server refused (302)"), QByteArray(), 0, QString()},
        {"cross-origin without credentials followed", QStringLiteral("/away"),
         TCrossOriginRedirect::RefuseWithCredentials, None, QString(), "other's file", 1, QString()},
        {"back home after leaving stays bare", QStringLiteral("/bounce"),
         TCrossOriginRedirect::FollowWithoutCredentials, Signed, QString(), "home again", 1, QString()},
        {"same origin keeps credentials", QStringLiteral("/same"), TCrossOriginRedirect::RefuseWithCredentials, Signed,
         QString(), "home's file", 0, QStringLiteral("/file")},
        {"same origin keeps the log-in", QStringLiteral("/same"), TCrossOriginRedirect::FollowWithoutCredentials,
         LogIn, QString(), "home's file", 0, QStringLiteral("/file")},
        {"relative location keeps credentials", QStringLiteral("/relative"),
         TCrossOriginRedirect::RefuseWithCredentials, Signed, QString(), "home's file", 0, QStringLiteral("/file")},
    };
    for (const Case& c : cases) {
        home.ClearRequests();
        other.ClearRequests();
        // A new client for each case, so headers, log-in and policy of the previous case cannot
        // carry over.
        THTTPSend client;
        client.CrossOriginRedirect = c.policy;
        // One entry of the signed list holds two header lines joined by CR LF. Removing
        // credentials must therefore look at the lines inside an entry; checking only how the
        // entry begins would treat both lines alike.
        client.Headers = c.credentials == Signed ? kCallerHeaders : QStringList{QStringLiteral("X-Keep: yes")};
        if (c.credentials != None) {
            client.UserName = QStringLiteral("user");
            client.Password = QStringLiteral("secret");
        }
        // What home must see on the first request. A signed request keeps the caller's
        // Authorization line although a log-in is set as well, a plain log-in gives the Basic
        // value, and the empty string stands for no such header.
        const QString homeAuthorization = c.credentials == Signed ? QStringLiteral("AWS key:secret-signature")
                                          : c.credentials == LogIn ? kBasic
                                                                   : QString();
        QBuffer reply;
        reply.open(QIODevice::ReadWrite);
        client.ReceiveDocument = &reply;
        QString raised;
        // A refusal arrives as an exception. Its message is kept and compared below, where an
        // empty text means that the chain ran to its end.
        try {
            client.HTTPMethodWithRedirect(QStringLiteral("GET"), home.Url(c.path), 2);
        } catch (const EHTTPSendException& e) {
            raised = e.Message();
        }
        EXPECT_EQ(raised, c.raises) << c.name;
        if (c.raises.isEmpty()) {
            EXPECT_EQ(client.ResultCode, 200) << c.name;
            // readAll starts at the buffer's current position, so the comparison holds only if the
            // client leaves the buffer rewound to its start after writing.
            EXPECT_EQ(reply.readAll(), c.body) << c.name;
        }
        // The client's own settings are as the caller left them.
        EXPECT_EQ(client.UserName, c.credentials != None ? QStringLiteral("user") : QString()) << c.name;
        EXPECT_EQ(client.Password, c.credentials != None ? QStringLiteral("secret") : QString()) << c.name;

        const auto away = other.Requests();
        EXPECT_EQ(away.size(), c.otherRequests) << c.name;
        for (const TRecordedRequest& r : away) {
            ExpectNoCredentials(r, c.name);
            // The ordinary header has to survive the hop. Without this check, a client that
            // dropped all of the caller's headers at a foreign origin would pass as well.
            EXPECT_EQ(r.Header(QStringLiteral("X-Keep")), QStringLiteral("yes")) << c.name;
        }
        const auto atHome = home.Requests();
        // Has to be an assertion that ends the test, because front() on an empty list is undefined
        // behaviour.
        ASSERT_FALSE(atHome.empty()) << c.name;
        EXPECT_EQ(atHome.front().Header(QStringLiteral("Authorization")), homeAuthorization) << c.name;
        // Starts at 1 because the first request went to the address the caller gave and was
        // checked above. For "/same" the next one is "/file" and must carry everything; for
        // "/bounce" it is "/home" and must be bare.
        for (size_t i = 1; i < atHome.size(); ++i) {
            const TRecordedRequest& r = atHome[i];
            if (r.Path == c.homeCredentialsAt) {
                EXPECT_EQ(r.Header(QStringLiteral("Authorization")), homeAuthorization) << c.name;
                if (c.credentials == Signed) {
                    EXPECT_EQ(r.Header(QStringLiteral("x-amz-meta-owner")), QStringLiteral("secret-owner")) << c.name;
                    EXPECT_EQ(r.Header(QStringLiteral("Cookie")), QStringLiteral("session=secret")) << c.name;
                }
            } else {
                // Home reached again through the other server: that server chose the address.
                ExpectNoCredentials(r, c.name);
            }
        }
    }
}

// The stream helper is expected to follow the redirect without credentials and succeed, instead of
// refusing it: it returns true and delivers the other server's text.
TEST_F(RedirectCredentials, GetToStreamDoesNotHandTheLogInToAnotherServer) {
    QBuffer into;
    into.open(QIODevice::ReadWrite);
    EXPECT_TRUE(HttpGetToStream(home.Url(QStringLiteral("/away")), &into, false, {}, {}, {}, {},
                                QStringLiteral("user"), QStringLiteral("secret")));
    EXPECT_EQ(into.readAll(), QByteArray("other's file"));
    const auto away = other.Requests();
    // Checked with an assertion because the next line reads element 0. Exactly one request also
    // shows that the helper did not try again with the log-in.
    ASSERT_EQ(away.size(), 1u);
    ExpectNoCredentials(away[0], "GetToStream");
}

// Two addresses share an origin when scheme, host and port agree after normalising. Case is
// ignored in scheme and host, a missing port becomes 80 or 443 by scheme, and an address without a
// scheme counts as http.
TEST(RedirectOrigins, OriginIsSchemeHostAndEffectivePort) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"http://Example.COM/x", "http://example.com:80/y", true},
        {"HTTPS://example.com/x", "https://EXAMPLE.com:443/", true},
        {"example.com/x", "http://example.com/", true},
        {"http://example.com/x", "https://example.com/x", false},
        {"http://example.com/x", "http://example.com:8080/x", false},
        {"https://example.com/x", "https://example.com:8443/x", false},
        {"http://example.com/x", "http://example.com.evil.test/x", false},
        {"http://user:pw@example.com/x", "http://example.com/x", true},
        {"http://example.com/x", "http://example.com@evil.test/x", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HttpOriginOf(QString::fromLatin1(c.a)) == HttpOriginOf(QString::fromLatin1(c.b)), c.same)
            << c.a << " / " << c.b;
    }
}

// Covers both halves of the removal: recognising one header line by its name, and filtering a list
// whose entries may hold several lines.
TEST(RedirectOrigins, CredentialHeadersAreKnownByName) {
    struct Case {
        const char* line;
        bool credential;
    };
    // Names count regardless of case, and the value plays no part. Among those that stay are
    // Content-MD5, GData-Version and Date, which describe the request but do not prove who sends
    // it.
    const Case cases[] = {
        {"Authorization: Basic eA==", true},  {"authorization: x", true},       {"Proxy-Authorization: x", true},
        {"Cookie: a=b", true},                {"x-amz-date: now", true},        {"X-Amz-Security-Token: t", true},
        {"x-ms-date: now", true},             {"x-goog-api-key: k", true},      {"X-Keep: yes", false},
        {"Content-MD5: abc", false},          {"GData-Version: 3.0", false},    {"Date: now", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsCredentialHeader(QString::fromLatin1(c.line)), c.credential) << c.line;
    // The Cookie line is cut from the middle of its entry and the remaining lines are joined
    // again. An entry with nothing left disappears; it does not stay behind as an empty string.
    EXPECT_EQ(WithoutCredentialHeaders({QStringLiteral("A: 1\r\nCookie: c\r\nB: 2"), QStringLiteral("Authorization: x")}),
              QStringList{QStringLiteral("A: 1\r\nB: 2")});
}

// Libraries 1 and 3 of the WebDAV client: an authenticated request is refused at another origin.
std::unique_ptr<TZQHttpBase> MakeLibrary(int Library) {
    // Every number other than 3 gives the first library; the callers here pass only 1 and 3.
    if (Library == 3) return std::make_unique<TZQHttpSynapse>(nullptr);
    return std::make_unique<TZQHttpCIS>(nullptr);
}

// Turns the end of a call into one text, so a case can compare success, an HTTP error with its
// code and other errors in the same way. C++ takes the first handler that fits, so the one that
// knows the code stands before the general one.
QString Outcome(const std::function<void()>& Action) {
    try {
        Action();
        return QStringLiteral("done");
    } catch (const EZQHttpError& e) {
        return QStringLiteral("http error ") + QString::number(e.ErrorCode) + QStringLiteral(": ") + e.Message();
    } catch (const Exception& e) {
        return QStringLiteral("error: ") + e.Message();
    }
}

// The libraries refuse where the stream helper goes on bare. An Authorization header set by the
// caller counts as a credential even without a log-in, as the bearer case shows, while an
// anonymous request is followed.
TEST_F(RedirectCredentials, WebDavLibrariesRefuseAnAuthenticatedRedirectToAnotherServer) {
    struct Case {
        const char* name;
        QString path;
        bool login;
        QString extraHeader;
        QString outcome;
        QByteArray body;
        size_t otherRequests;
    };
    // The status appears twice: the first comes from the error code that Outcome puts in front,
    // the second is part of the message itself.
    const QString refused = QStringLiteral("http error 302: Redirect to another server refused (302)");
    const Case cases[] = {
        {"log-in", QStringLiteral("/away"), true, QString(), refused, QByteArray(), 0},
        {"bearer header", QStringLiteral("/away"), false, QStringLiteral("Authorization: Bearer secret"), refused,
         QByteArray(), 0},
        {"anonymous", QStringLiteral("/away"), false, QString(), QStringLiteral("done"), "other's file", 1},
        {"same origin", QStringLiteral("/same"), true, QString(), QStringLiteral("done"), "home's file", 0},
    };
    for (int library : {1, 3}) {
        for (const Case& c : cases) {
            const std::string label = std::string("library ") + std::to_string(library) + ": " + c.name;
            home.ClearRequests();
            other.ClearRequests();
            // Log-in and extra header stay with the client object, so the anonymous case needs one
            // that never had them.
            auto client = MakeLibrary(library);
            if (c.login) {
                client->SetUserName(QStringLiteral("user"));
                client->SetPassword(QStringLiteral("secret"));
            }
            if (!c.extraHeader.isEmpty()) client->SetExtraCustomHeaderField(c.extraHeader);
            QBuffer into;
            into.open(QIODevice::ReadWrite);
            EXPECT_EQ(Outcome([&] { client->Get(home.Url(c.path), &into); }), c.outcome) << label;
            if (c.outcome == u"done") {
                // Reads the whole content and not from the current position, so it does not matter
                // where the library leaves the buffer.
                EXPECT_EQ(into.data(), c.body) << label;
            } else {
                // Rules out only the other server's text. Whether the body of the redirect itself
                // reaches the buffer is left open.
                EXPECT_FALSE(into.data().contains("other's file")) << label;
            }
            const auto away = other.Requests();
            EXPECT_EQ(away.size(), c.otherRequests) << label;
            for (const TRecordedRequest& r : away) ExpectNoCredentials(r, label);
            if (c.login) {
                // Applies to the first request as well, so the log-in has to be sent at once and
                // not only after the server has asked for it; in the same-origin case the request
                // for "/file" must repeat it.
                for (const TRecordedRequest& r : home.Requests())
                    EXPECT_EQ(r.Header(QStringLiteral("Authorization")), kBasic) << label << " " << r.Path.toStdString();
            }
        }
    }
}

// A page that came over TLS never sends the request on in the clear, with or without a log-in.
TEST(RedirectDowngrade, HttpsToHttpIsNeverFollowed) {
    // Both servers are declared before the case table because its functions capture them by
    // reference and run only in the loop at the end.
    TScriptHttpServer secure(true), plain;
    plain.AddRule(FileRule(QStringLiteral("/file"), "plain file"));
    secure.AddRule(RedirectRule(QStringLiteral("/down"), 302, plain.Url(QStringLiteral("/file"))));
    secure.AddRule(RedirectRule(QStringLiteral("/down307"), 307, plain.Url(QStringLiteral("/file"))));
    // Accepts whatever certificate the test server presents, so that the connection is made and
    // the redirect is reached. Otherwise a certificate error could end the request before the rule
    // under test applies.
    auto trust = [](X509*, bool, const QString&) { return true; };
    const QString refused302 = QStringLiteral("Redirect from https to http refused (302)");
    const QString refused307 = QStringLiteral("Redirect from https to http refused (307)");

    struct Case {
        const char* name;
        // Runs one client through the downgrade and returns the message of the refusal, or "done"
        // if the redirect was followed, which no case expects.
        std::function<QString()> run;
        QString outcome;
    };
    // The target differs in origin as well as in scheme. The expected texts name the change from
    // https to http, so that is the refusal which must be reported, also when a log-in is set.
    const Case cases[] = {
        {"client object, anonymous",
         [&] {
             // The cross-origin policy is left at its default: refusing a downgrade must not
             // depend on the caller choosing a strict policy.
             THTTPSend client;
             client.OnCertificateCheck = trust;
             try {
                 client.HTTPMethodWithRedirect(QStringLiteral("GET"), secure.Url(QStringLiteral("/down")), 2);
             } catch (const EHTTPSendException& e) {
                 return e.Message();
             }
             return QStringLiteral("done");
         },
         refused302},
        {"client object, log-in, 307",
         [&] {
             THTTPSend client;
             client.OnCertificateCheck = trust;
             client.UserName = QStringLiteral("user");
             client.Password = QStringLiteral("secret");
             try {
                 client.HTTPMethodWithRedirect(QStringLiteral("GET"), secure.Url(QStringLiteral("/down307")), 2);
             } catch (const EHTTPSendException& e) {
                 return e.Message();
             }
             return QStringLiteral("done");
         },
         refused307},
        {"library 1, anonymous",
         [&] {
             TZQHttpCIS client(nullptr);
             // The certificate callback belongs to the client object inside the library, so it is
             // set there before the request starts.
             client.Client().OnCertificateCheck = trust;
             QBuffer into;
             into.open(QIODevice::ReadWrite);
             return Outcome([&] { client.Get(secure.Url(QStringLiteral("/down")), &into); });
         },
         QStringLiteral("http error 302: ") + refused302},
        {"library 3, anonymous",
         [&] {
             TZQHttpSynapse client(nullptr);
             client.Client().OnCertificateCheck = trust;
             QBuffer into;
             into.open(QIODevice::ReadWrite);
             return Outcome([&] { client.Get(secure.Url(QStringLiteral("/down")), &into); });
         },
         QStringLiteral("http error 302: ") + refused302},
    };
    for (const Case& c : cases) {
        plain.ClearRequests();
        EXPECT_EQ(c.run(), c.outcome) << c.name;
        // The error text alone would not prove that nothing was sent. The plain server must not
        // have recorded a single request.
        EXPECT_TRUE(plain.Requests().empty()) << c.name;
    }
}

}  // namespace redirect_credentials
