// WebDAV over TLS with each of the three HTTP libraries: a self-signed certificate accepted for one
// host and port is refused when another host name shows it, before any request (and so before any
// password) goes there.
#include "backends/fake_backend.h"
#include "foundation/message_helpers.h"
#include "foundation/settings_store.h"
#include "remote/webdav_client.h"
#include "servers/http_script_server.h"
#include "test_settings.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using testservers::TScriptHttpServer;
using testservers::TScriptRule;

int gDavQuestions = 0;
bool AcceptEveryCertificate(const QString&, bool, bool, int) {
    ++gDavQuestions;
    return true;
}

class WebDavKnownServer : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        UseTestSettings(dir_);
        saved_ = DecisionCallback;
        DecisionCallback = &AcceptEveryCertificate;
        gDavQuestions = 0;
        ClearKnownSSLServers();
    }
    void TearDown() override {
        DecisionCallback = saved_;
        ClearKnownSSLServers();
        DropTestSettings();
    }
    // Fetches Url with the log-in, the owning run unattended or not; the body, or "exception: "
    // and the message.
    static QByteArray Fetch(const QString& Url, bool Unattended, QString* NotStarted = nullptr) {
        TFakeBackend backend;
        TRecordingWalker walker(&backend);
        walker.Unattended = Unattended;
        TZQWebDav dav(GetParam(), &backend);
        dav.SetUserName(QStringLiteral("davuser"));
        dav.SetPassword(QStringLiteral("davsecret"));
        QBuffer body;
        body.open(QIODevice::ReadWrite);
        QByteArray result;
        try {
            dav.Get(Url, &body);
            result = body.data();
        } catch (const std::exception& e) {
            result = "exception: " + ExceptionMessage(e).toUtf8();
        }
        if (NotStarted) *NotStarted = walker.NotStartedMsg;
        return result;
    }

    QTemporaryDir dir_;
    TDecisionCallback saved_ = nullptr;
};

TEST_P(WebDavKnownServer, ACertificateAcceptedForOneHostIsRefusedUnderAnotherNameAndGetsNoRequest) {
    TScriptHttpServer server(true);
    ASSERT_NE(server.Port(), 0);
    TScriptRule page;
    page.Path = QStringLiteral("/f.txt");
    page.Body = "content";
    server.AddRule(page);

    // An attended run accepts it for 127.0.0.1 and the server's port; unattended runs go on there.
    EXPECT_EQ(Fetch(server.Url(QStringLiteral("/f.txt")), false), QByteArray("content"));
    EXPECT_EQ(gDavQuestions, 1);
    EXPECT_EQ(ReadSetting(QStringLiteral("KnownSSLServers"), QStringLiteral("Main")),
              QStringLiteral(",ssl:127.0.0.1:%1=").arg(server.Port()) + server.Fingerprint().toLower());
    EXPECT_EQ(Fetch(server.Url(QStringLiteral("/f.txt")), true), QByteArray("content"));
    EXPECT_EQ(gDavQuestions, 1);

    // The same server as "localhost": nobody vouches for it there, nothing is sent.
    server.ClearRequests();
    QString notStarted;
    const QByteArray refused =
        Fetch(QStringLiteral("https://localhost:%1/f.txt").arg(server.Port()), true, &notStarted);
    EXPECT_TRUE(refused.startsWith("exception: ")) << refused.constData();
    EXPECT_EQ(notStarted, QStringLiteral("ERROR: SSL Server unknown - run manually to verify server"));
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(gDavQuestions, 1);
}

INSTANTIATE_TEST_SUITE_P(Libraries, WebDavKnownServer, ::testing::Values(1, 2, 3));

}  // namespace
