// A server that redirects a logged-in back-end to another server: two scripted servers on
// 127.0.0.1 on different ports are two origins. A WebDAV download through a redirect to the other
// origin fails instead of reporting the other server's file, and the other server never sees the
// log-in; the web-site source's HEAD check does not take the log-in there either, and a signed S3
// request is not sent on to another server. Redirects within the origin keep working with the
// log-in.
#include "backends/s3/s3_storage.h"
#include "backends/webdav/webdav_backend.h"
#include "backends/website/website_backend.h"

#include "servers/http_script_server.h"

#include <QBuffer>
#include <gtest/gtest.h>

namespace redirect_credentials_backend {

using testservers::TRecordedRequest;
using testservers::TScriptHttpServer;
using testservers::TScriptRule;

// Runs three back-ends against two scripted servers, home and other, and follows what each does
// with a redirect. In each test home has one rule that leads to other, one that leads back to
// itself and one with the final answer. The server other answers any request with 200, so a
// redirect wrongly followed would look like a success and leave a recorded request. Each case
// clears the recorded requests, runs one operation, then compares its outcome and the requests
// both servers saw.
TScriptRule Answer(const QString& Method, const QString& Path, int Status, const QByteArray& Body,
                   const QString& Location = QString()) {
    TScriptRule r;
    r.Method = Method;
    r.Path = Path;
    r.Status = Status;
    r.Body = Body;
    if (!Location.isEmpty()) r.Headers = {{QStringLiteral("Location"), Location}};
    return r;
}

// The header expected for the log-in the tests hand over: "Basic " and the base64 form of
// user:secret.
const QString kBasic = QStringLiteral("Basic ") + QString::fromLatin1(QByteArray("user:secret").toBase64());

// Looks for the Authorization header by name and for the clear password in the value of each
// header. An empty list passes, so callers check the number of requests separately.
void ExpectNoLogIn(const std::vector<TRecordedRequest>& Requests, const std::string& Case) {
    for (const TRecordedRequest& r : Requests) {
        EXPECT_FALSE(r.HasHeader(QStringLiteral("Authorization"))) << Case << " " << r.Path.toStdString();
        for (const auto& h : r.Headers) EXPECT_FALSE(h.second.contains(QStringLiteral("secret"))) << Case;
    }
}

// googletest makes a new fixture object for each test, so rules added in one test are not there in
// the next.
class BackendRedirects : public ::testing::Test {
protected:
    TScriptHttpServer home, other;
};

TEST_F(BackendRedirects, WebDavDownloadThroughARedirectToAnotherServerFails) {
    home.AddRule(Answer(QStringLiteral("GET"), QStringLiteral("/d/away.txt"), 302, "moved",
                        other.Url(QStringLiteral("/f.txt"))));
    home.AddRule(Answer(QStringLiteral("GET"), QStringLiteral("/d/moved.txt"), 302, "moved",
                        home.Url(QStringLiteral("/d/real.txt"))));
    home.AddRule(Answer(QStringLiteral("GET"), QStringLiteral("/d/real.txt"), 200, "home's file"));
    other.AddRule(Answer(QStringLiteral("*"), QStringLiteral(".*"), 200, "other's file"));
    struct Case {
        const char* name;
        QByteArray file;
        bool succeeds;
        QByteArray body;
    };
    const Case cases[] = {
        {"another server", "/d/away.txt", false, QByteArray()},
        {"same server", "/d/moved.txt", true, "home's file"},
    };
    // Both library choices have to give the same results for the same cases.
    for (int library : {1, 3}) {
        for (const Case& c : cases) {
            const std::string label = std::string("library ") + std::to_string(library) + ": " + c.name;
            // The rules stay for the whole test, but requests left from an earlier case would be
            // counted in the checks below.
            home.ClearRequests();
            other.ClearRequests();
            TdmCISWebDAV b(library);
            TFTPSettings settings;
            settings.FTPPort = home.Port();
            settings.SSHAuth = 1;
            bool utc = false;
            b.FTPSetParameters("http://", "127.0.0.1", "user", "secret", "", 10000, settings, false, utc);
            b.FTPConnect(10000, true, true);
            b.FTPCurrentDir = "/d";
            QByteArray got;
            QBuffer dest(&got);
            dest.open(QIODevice::WriteOnly);
            bool failed = false;
            try {
                b.FTPGet(c.file, dest, false);
            } catch (const EZQFTPError& e) {
                // Only EZQFTPError counts as the expected refusal; an exception of another type
                // leaves the test body and fails the test.
                failed = true;
                EXPECT_TRUE(e.Message().contains(QStringLiteral("Redirect to another server refused")))
                    << label << ": " << e.Message().toStdString();
            }
            EXPECT_EQ(failed, !c.succeeds) << label;
            // Checked for both outcomes: a download that raises must not have put the other
            // server's data into the buffer first.
            EXPECT_FALSE(got.contains("other's file")) << label;
            if (c.succeeds) {
                EXPECT_EQ(got, c.body) << label;
            }
            EXPECT_TRUE(other.Requests().empty()) << label;
            // For moved.txt this covers the first GET and the one after the redirect, so the
            // log-in has to survive a redirect within home. Requests with other methods are not
            // judged here.
            for (const TRecordedRequest& r : home.Requests())
                if (r.Method == u"GET") {
                    EXPECT_EQ(r.Header(QStringLiteral("Authorization")), kBasic) << label;
                }
        }
    }
}

TEST_F(BackendRedirects, WebSiteHeadCheckKeepsTheLogInOnItsServer) {
    home.AddRule(Answer(QStringLiteral("HEAD"), QStringLiteral("/s/away.txt"), 302, QByteArray(),
                        other.Url(QStringLiteral("/s/away.txt"))));
    home.AddRule(Answer(QStringLiteral("HEAD"), QStringLiteral("/s/moved.txt"), 302, QByteArray(),
                        home.Url(QStringLiteral("/s/real.txt"))));
    home.AddRule(Answer(QStringLiteral("HEAD"), QStringLiteral("/s/real.txt"), 200, "12345"));
    other.AddRule(Answer(QStringLiteral("*"), QStringLiteral(".*"), 200, "other"));
    struct Case {
        const char* name;
        QByteArray user, password;
        QString file;
        bool found;
        QString nameAfter;
        // How many requests may reach the other server: none with a log-in, one for the anonymous
        // case.
        size_t otherRequests;
    };
    // Without a log-in the redirect is followed, which gives the one request to the other server.
    // Even then the item counts as not found, although that server answers 200.
    const Case cases[] = {
        {"log-in, another server", "user", "secret", QStringLiteral("away.txt"), false, QString(), 0},
        {"anonymous, another server", "", "", QStringLiteral("away.txt"), false, QString(), 1},
        {"log-in, same server", "user", "secret", QStringLiteral("moved.txt"), true, QStringLiteral("real.txt"), 0},
    };
    for (const Case& c : cases) {
        home.ClearRequests();
        other.ClearRequests();
        TdmCIShttp b;
        TFTPSettings settings;
        settings.FTPPort = home.Port();
        settings.SSHAuth = 1;
        bool utc = false;
        b.FTPSetParameters("http://", "127.0.0.1", c.user, c.password, "", 10000, settings, false, utc);
        b.FTPConnect(10000, true, true);
        b.FTPChangeDir("/s");
        TFTPListItem item;
        item.FileName = c.file;
        bool elsewhere = false;
        // A found item takes its name from where the redirect ended: moved.txt goes in and
        // real.txt comes out.
        EXPECT_EQ(b.GetItemProperties(&item, elsewhere, false), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(item.FileName, c.nameAfter) << c.name;
        }
        EXPECT_EQ(other.Requests().size(), c.otherRequests) << c.name;
        // This matters for the anonymous case, the only one where the other server is expected to
        // have a request to look at.
        ExpectNoLogIn(other.Requests(), c.name);
        if (!c.user.isEmpty())
            for (const TRecordedRequest& r : home.Requests())
                if (r.Method == u"HEAD") {
                    EXPECT_EQ(r.Header(QStringLiteral("Authorization")), kBasic) << c.name;
                }
    }
}

TEST_F(BackendRedirects, SignedS3RequestIsNotSentOnToAnotherServer) {
    home.AddRule(Answer(QStringLiteral("GET"), QStringLiteral("/bucket/away"), 307, "moved",
                        other.Url(QStringLiteral("/bucket/away"))));
    home.AddRule(Answer(QStringLiteral("GET"), QStringLiteral("/bucket/moved"), 307, "moved",
                        home.Url(QStringLiteral("/bucket/real"))));
    home.AddRule(Answer(QStringLiteral("GET"), QStringLiteral("/bucket/real"), 200, "home's object"));
    other.AddRule(Answer(QStringLiteral("*"), QStringLiteral(".*"), 200, "other's object"));
    struct Case {
        const char* name;
        QString object;
        // The exact message expected, or empty when the call must succeed.
        QString raises;
        QByteArray body;
    };
    const Case cases[] = {
        {"another server", QStringLiteral("away"), QStringLiteral("Redirect to another server refused (307)"),
         QByteArray()},
        {"same server", QStringLiteral("moved"), QString(), "home's object"},
    };
    for (const Case& c : cases) {
        home.ClearRequests();
        other.ClearRequests();
        TS3Storage storage(QStringLiteral("public"), QStringLiteral("secret"));
        // The port is part of the host here, so the signed request goes to the scripted server
        // without SSL.
        storage.Host = QStringLiteral("127.0.0.1:") + QString::number(home.Port());
        storage.SetUseSSL(false);
        QBuffer dest;
        dest.open(QIODevice::ReadWrite);
        QString raised;
        try {
            EXPECT_TRUE(storage.GetS3Object(QStringLiteral("bucket"), c.object, dest)) << c.name;
        } catch (const Exception& e) {
            raised = e.Message();
        }
        // One comparison covers both directions: an unexpected exception leaves text where none is
        // expected, and a missing one leaves an empty string where the refusal should be.
        EXPECT_EQ(raised, c.raises) << c.name;
        EXPECT_FALSE(dest.data().contains("other's object")) << c.name;
        if (c.raises.isEmpty()) {
            EXPECT_EQ(dest.data(), c.body) << c.name;
        }
        EXPECT_TRUE(other.Requests().empty()) << c.name;
        // In the same-server case the body can only come from /bucket/real, so this loop also sees
        // the request after the redirect, which must be signed as well. "public" is the access key
        // given to the storage above.
        for (const TRecordedRequest& r : home.Requests())
            EXPECT_TRUE(r.Header(QStringLiteral("Authorization")).startsWith(QStringLiteral("AWS4-HMAC-SHA256 Credential=public/")))
                << c.name << " " << r.Path.toStdString();
    }
}

}  // namespace redirect_credentials_backend
