// The WebDAV client against a real server: apache2 with mod_dav on 127.0.0.1, over plain HTTP and
// over TLS with a self-signed certificate that only the back-end's certificate decision can let
// through.
#include "remote/webdav_client.h"

#include "backends/fake_backend.h"
#include "foundation/message_helpers.h"
#include "foundation/settings_store.h"
#include "servers/apache_dav_server.h"
#include "servers/tls_test_server.h"
#include "test_settings.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using testservers::TApacheDavServer;

// A file that cannot be opened reads as "<missing>", so it is not mistaken for an empty one.
QByteArray readFile(const QString& Path) {
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The parameter is the library number handed to the client. One server serves the whole suite, for
// both library numbers, so files made by one test are still there for the next. The client is new
// for each test, so a setting such as Depth does not carry over.
class WebDavApache : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite() { server = new TApacheDavServer; }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(server->Ready());
        dav = std::make_unique<TZQWebDav>(GetParam(), nullptr);
        dav->CharSet = QStringLiteral("utf-8");
        dav->SetUserName(QString::fromLatin1(TApacheDavServer::User));
        dav->SetPassword(QString::fromLatin1(TApacheDavServer::Pass));
        dav->SetTimeout(20000);
        base = QStringLiteral("/lib%1/").arg(GetParam());
        // Each library works in a folder of its own, made by the first test that needs it.
        try {
            // The server outlives the test, so from a library's second test on this folder exists
            // and MKCOL is answered with 405. Any other error status ends the set-up as a failure.
            dav->MakeDir(server->Url(base));
        } catch (const EZQHttpError& e) {
            ASSERT_EQ(e.ErrorCode, 405) << "an existing folder, nothing else";
        }
    }
    QString url(const QString& Path) const { return server->Url(base + Path); }
    // The same relative path as in url(), but on the server's disk: with library 1, "d/a.txt"
    // becomes lib1/d/a.txt under the folder served. mid(1) drops the leading slash, because
    // QDir::filePath returns an absolute path unchanged.
    QString disk(const QString& Path) const { return QDir(server->DavFolder()).filePath(base.mid(1) + Path); }
    void put(const QString& Path, const QByteArray& Data) {
        QBuffer source;
        source.setData(Data);
        source.open(QIODevice::ReadOnly);
        dav->Put(url(Path), &source);
    }

    static TApacheDavServer* server;
    std::unique_ptr<TZQWebDav> dav;
    QString base;
};
TApacheDavServer* WebDavApache::server = nullptr;

// The steps build on one another: a.txt is the source of every copy, b.txt is what gets moved, and
// m.txt is what gets downloaded.
TEST_P(WebDavApache, FolderFileMoveCopyAndDeleteWork) {
    dav->MakeDir(url(QStringLiteral("d/")));
    EXPECT_EQ(dav->HTTPObject()->StatusCode(), 201);
    put(QStringLiteral("d/a.txt"), "hello");
    EXPECT_EQ(readFile(disk(QStringLiteral("d/a.txt"))), QByteArray("hello"));

    // Depth stays in force for later requests until it is changed. With the children included the
    // listing has two entries, the folder itself first and then a.txt.
    dav->Depth = wdResourceAndChildren;
    ASSERT_EQ(dav->ListDir(url(QStringLiteral("d/"))), 2);
    EXPECT_EQ(dav->ResourceProperties().Items(0).Uri, url(QStringLiteral("d/")).toUtf8());
    EXPECT_EQ(dav->ResourceProperties().Items(1).Uri, url(QStringLiteral("d/a.txt")).toUtf8());
    // A copy or move of a file takes no depth.
    dav->Depth = wdDefault;

    dav->Copy(url(QStringLiteral("d/a.txt")), url(QStringLiteral("d/b.txt")), false);
    EXPECT_EQ(dav->HTTPObject()->StatusCode(), 201);
    EXPECT_EQ(readFile(disk(QStringLiteral("d/b.txt"))), QByteArray("hello"));

    // "Overwrite: F" onto an existing file is refused; without the line the copy replaces it.
    put(QStringLiteral("d/c.txt"), "other");
    // 0 is no HTTP status, so it cannot pass for an answer. The refusal may show up as a status
    // after a normal return or as an exception; both ways have to give 412, Precondition Failed.
    int refusedStatus = 0;
    try {
        dav->Copy(url(QStringLiteral("d/a.txt")), url(QStringLiteral("d/c.txt")), false);
        refusedStatus = dav->HTTPObject()->StatusCode();
    } catch (const EZQHttpError& e) {
        refusedStatus = int(e.ErrorCode);
    }
    EXPECT_EQ(refusedStatus, 412);
    EXPECT_EQ(readFile(disk(QStringLiteral("d/c.txt"))), QByteArray("other"));
    dav->Copy(url(QStringLiteral("d/a.txt")), url(QStringLiteral("d/c.txt")), true);
    EXPECT_EQ(readFile(disk(QStringLiteral("d/c.txt"))), QByteArray("hello"));

    dav->Move(url(QStringLiteral("d/b.txt")), url(QStringLiteral("d/m.txt")), false);
    EXPECT_FALSE(QFile::exists(disk(QStringLiteral("d/b.txt"))));
    EXPECT_EQ(readFile(disk(QStringLiteral("d/m.txt"))), QByteArray("hello"));

    QBuffer into;
    into.open(QIODevice::ReadWrite);
    dav->Get(url(QStringLiteral("d/m.txt")), &into);
    EXPECT_EQ(into.data(), QByteArray("hello"));

    dav->Delete(url(QStringLiteral("d/")));
    EXPECT_FALSE(QFileInfo::exists(disk(QStringLiteral("d"))));
}

// The value has to be escaped on the way out and unescaped on the way back; without either step it
// would come back changed or break the XML.
TEST_P(WebDavApache, PropertyValueWithMarkupCharactersReadsBackUnchanged) {
    put(QStringLiteral("p.txt"), "x");
    dav->SetProperty(url(QStringLiteral("p.txt")), "note", "a<b&c");
    EXPECT_EQ(dav->HTTPObject()->StatusCode(), 207);
    dav->Depth = wdResourceOnly;
    EXPECT_EQ(dav->GetProperty(url(QStringLiteral("p.txt")), "note"), QByteArray("a<b&c"));
    dav->RemoveProperty(url(QStringLiteral("p.txt")), "note");
    // An absent property gives an empty value and no exception, so this result alone does not tell
    // it from a property that is empty.
    EXPECT_EQ(dav->GetProperty(url(QStringLiteral("p.txt")), "note"), QByteArray());
}

TEST_P(WebDavApache, DownloadOfAMissingFileIsAnErrorNotTheErrorPage) {
    QBuffer into;
    into.open(QIODevice::ReadWrite);
    try {
        dav->Get(url(QStringLiteral("missing.txt")), &into);
        FAIL() << "no exception";
    } catch (const EZQHttpError& e) {
        EXPECT_EQ(e.ErrorCode, 404);
    }
}

TEST_P(WebDavApache, LockReplyTypedWithACharsetGivesNoTokenAndCapabilitiesAreRead) {
    put(QStringLiteral("l.txt"), "x");
    dav->LockOwner = QStringLiteral("tester");
    // The server grants the lock but types its reply with a charset, and the client then reads no
    // token. An empty result therefore does not mean that the file is unlocked: the token has to
    // be fetched with GetActiveLocks before Unlock can release it.
    EXPECT_EQ(dav->Lock(url(QStringLiteral("l.txt"))), QByteArray());
    EXPECT_EQ(dav->HTTPObject()->StatusCode(), 200);
    EXPECT_TRUE(dav->HTTPObject()->ResponseHeaderContentType().startsWith(QStringLiteral("text/xml;")));
    EXPECT_TRUE(dav->LockTokens().isEmpty());
    dav->Depth = wdResourceOnly;
    ASSERT_EQ(dav->GetActiveLocks(url(QStringLiteral("l.txt"))), 1);
    const QByteArray token = dav->ActiveLocks().Items(0).LockToken;
    EXPECT_TRUE(token.startsWith("opaquelocktoken:")) << token.constData();
    EXPECT_EQ(dav->ActiveLocks().Items(0).Owner, QByteArray("tester"));
    dav->Unlock(url(QStringLiteral("l.txt")), QString::fromUtf8(token));
    EXPECT_EQ(dav->HTTPObject()->StatusCode(), 204);

    dav->GetCapabilities(url(QString()));
    EXPECT_TRUE(dav->Capabilities().WebDavClass.startsWith(QStringLiteral("1,2")));
    EXPECT_TRUE(dav->Capabilities().AllowedMethods.contains(QStringLiteral("PROPPATCH")));
}

INSTANTIATE_TEST_SUITE_P(Libraries, WebDavApache, ::testing::Values(1, 3));

// Library 2 is not in the suite above and runs here with a server of its own, so nothing is left
// over from other tests.
TEST(WebDavApacheSBB, MissingFileAndRefusedUploadRaise) {
    TApacheDavServer server;
    ASSERT_TRUE(server.Ready());
    TZQWebDav dav(2, nullptr);
    dav.SetUserName(QString::fromLatin1(TApacheDavServer::User));
    dav.SetPassword(QString::fromLatin1(TApacheDavServer::Pass));
    QBuffer into;
    into.open(QIODevice::ReadWrite);
    try {
        dav.Get(server.Url(QStringLiteral("/missing.txt")), &into);
        FAIL() << "no exception";
    } catch (const EZQHttpError& e) {
        EXPECT_EQ(e.ErrorCode, 404);
    }
    QBuffer source;
    source.setData("x");
    source.open(QIODevice::ReadOnly);
    // The parent folder does not exist: the server refuses with 409.
    try {
        dav.Put(server.Url(QStringLiteral("/no/such/folder/x.txt")), &source);
        FAIL() << "no exception";
    } catch (const EZQHttpError& e) {
        EXPECT_EQ(e.ErrorCode, 409);
    }
    dav.MakeDir(server.Url(QStringLiteral("/s/")));
    // The refused upload may have read the buffer already; without going back to the start, the
    // next one could send an empty file.
    source.seek(0);
    dav.Put(server.Url(QStringLiteral("/s/x.txt")), &source);
    EXPECT_EQ(readFile(QDir(server.DavFolder()).filePath(QStringLiteral("s/x.txt"))), QByteArray("x"));
}

// ---- TLS.

std::vector<QString> gAsked;
std::vector<bool> gAnswers;
// Stands in for the user's decision: it notes the question and gives the next prepared answer.
// With none left it refuses, so a question the test did not plan for lets no certificate through.
// With {true}, the first question is accepted and the second refused.
bool recordQuestion(const QString& Text, bool, bool, int) {
    gAsked.push_back(Text);
    if (gAnswers.empty()) return false;
    const bool answer = gAnswers.front();
    gAnswers.erase(gAnswers.begin());
    return answer;
}

// The decision callback, the question log, the prepared answers and the known servers outlive a
// single test. SetUp replaces or empties them and TearDown puts the callback back, so an
// acceptance in one test cannot answer for the next.
class WebDavTls : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        UseTestSettings(dir_);
        saved_ = DecisionCallback;
        DecisionCallback = &recordQuestion;
        gAsked.clear();
        gAnswers.clear();
        ClearKnownSSLServers();
    }
    void TearDown() override {
        DecisionCallback = saved_;
        ClearKnownSSLServers();
        DropTestSettings();
    }
    // Asks openssl itself, so the expected value does not depend on the client. Its output is a
    // label, an equals sign and upper-case hex digits, hence the cut and the lower case.
    QString fingerprint(const TApacheDavServer& Server) {
        return testservers::ValueAfterEquals(testservers::OpenSSL(
                                                 {QStringLiteral("x509"), QStringLiteral("-in"), Server.CertificateFile(),
                                                  QStringLiteral("-noout"), QStringLiteral("-fingerprint"),
                                                  QStringLiteral("-sha1")},
                                                 Server.Folder()))
            .toLower();
    }
    QTemporaryDir dir_;
    TDecisionCallback saved_ = nullptr;
};

TEST_P(WebDavTls, SelfSignedCertificateNeedsTheBackendsConsent) {
    TApacheDavServer server;
    ASSERT_TRUE(server.Ready());
    {
        // Written straight to the disk, so the test needs no upload first. Others get read
        // permission because the server may run under another account.
        QFile f(QDir(server.DavFolder()).filePath(QStringLiteral("t.txt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("secure");
        f.close();
        f.setPermissions(f.permissions() | QFile::ReadOther);
    }
    const QString url = server.TlsUrl(QStringLiteral("/t.txt"));
    auto connect = [this](TFakeBackend& Backend) {
        auto dav = std::make_unique<TZQWebDav>(GetParam(), &Backend);
        dav->SetUserName(QString::fromLatin1(TApacheDavServer::User));
        dav->SetPassword(QString::fromLatin1(TApacheDavServer::Pass));
        return dav;
    };

    // Refused: nothing arrives, and the back-end was shown the certificate's fingerprint.
    TFakeBackend refusing;
    auto dav = connect(refusing);
    QBuffer refused;
    refused.open(QIODevice::ReadWrite);
    // No answer is prepared, so recordQuestion refuses. The test leaves open which exception
    // comes.
    EXPECT_ANY_THROW(dav->Get(url, &refused));
    EXPECT_TRUE(refused.data().isEmpty());
    ASSERT_EQ(gAsked.size(), 1u);
    EXPECT_EQ(refusing.checkSHA1, fingerprint(server));

    // Accepted (a back-end that has refused it once does not ask again, so a fresh one).
    gAnswers = {true};
    TFakeBackend accepting;
    dav = connect(accepting);
    QBuffer accepted;
    accepted.open(QIODevice::ReadWrite);
    dav->Get(url, &accepted);
    EXPECT_EQ(accepted.data(), QByteArray("secure"));
    // The log was not cleared in between: one question comes from the refused download and one
    // from this.
    EXPECT_EQ(gAsked.size(), 2u);
}

// Only library 3 keeps the certificate it accepted.
class WebDavTlsKept : public WebDavTls {};

TEST_P(WebDavTlsKept, SynapseDoesNotAskAgainForTheCertificateItAccepted) {
    TApacheDavServer server;
    ASSERT_TRUE(server.Ready());
    TFakeBackend backend;
    TZQWebDav dav(3, &backend);
    dav.SetUserName(QString::fromLatin1(TApacheDavServer::User));
    dav.SetPassword(QString::fromLatin1(TApacheDavServer::Pass));
    // Just one answer is prepared: if the client asked again, the question would be logged and
    // refused.
    gAnswers = {true};
    dav.MakeDir(server.TlsUrl(QStringLiteral("/k/")));
    ASSERT_EQ(gAsked.size(), 1u);
    // Neither the settings nor the back-end remember it now: only the client does.
    ClearKnownSSLServers();
    WriteSetting(QStringLiteral("KnownSSLServers"), QString(), QStringLiteral("Main"));
    backend.lastokSHA1.clear();
    // Closing forces a new connection, and with it a new handshake that presents the certificate
    // again; a connection kept open would prove nothing.
    dav.Close();
    dav.MakeDir(server.TlsUrl(QStringLiteral("/k2/")));
    EXPECT_EQ(gAsked.size(), 1u);
    EXPECT_TRUE(QFileInfo(QDir(server.DavFolder()).filePath(QStringLiteral("k2"))).isDir());
}

INSTANTIATE_TEST_SUITE_P(Libraries, WebDavTls, ::testing::Values(1, 2, 3));
INSTANTIATE_TEST_SUITE_P(Synapse, WebDavTlsKept, ::testing::Values(3));

}  // namespace
