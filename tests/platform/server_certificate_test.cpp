/*
 * Holds the platform's certificate functions against the openssl command-line tool, which supplies
 * most of the expected text. The suite has it make one self-signed certificate in a temporary
 * folder, and each fixture test loads that file anew. Printout, fingerprint and fields are
 * compared with the tool's answers about the same file. Further tests fetch a certificate over
 * loopback from a running openssl s_server, first untrusted, then trusted through SSL_CERT_FILE.
 * The remaining ones need no certificate: they check the quoting of comma text, and fetching from
 * sockets that refuse or stay silent.
 */
#include "platform/server_certificate.h"
#include "servers/tls_test_server.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

using namespace testservers;

// Gives null both when the file cannot be opened and when it holds no readable PEM certificate, so
// callers have one failure to test for. The caller owns the result.
TX509Ptr LoadCertificate(const QString& Path) {
    const QByteArray path = QFile::encodeName(Path);
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.constData(), "r"), std::fclose);
    if (!file) return nullptr;
    return TX509Ptr(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
}

class ServerCertificate : public ::testing::Test {
protected:
    // Runs once for the suite, because making an RSA key is slow. The option -nodes leaves the key
    // without a passphrase, so a server can load it unattended. A failure of the tool shows up in
    // SetUp, where the certificate cannot be loaded.
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir;
        OpenSSL(
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
             QStringLiteral("-nodes"), QStringLiteral("-subj"), QStringLiteral("/CN=quorvanta.test/O=Quorvanta Test"),
             QStringLiteral("-days"), QStringLiteral("3650"), QStringLiteral("-keyout"), QStringLiteral("key.pem"),
             QStringLiteral("-out"), QStringLiteral("cert.pem")},
            dir_->path());
    }
    // Deleting the QTemporaryDir also removes the folder with the key and certificates in it.
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // A failed assertion here keeps the test body from running, so the tests may use dir_ and
    // cert_ without checking them.
    void SetUp() override {
        ASSERT_TRUE(dir_ && dir_->isValid());
        cert_ = LoadCertificate(CertPath());
        ASSERT_TRUE(cert_) << "the test certificate was not made";
    }

    static QString CertPath() { return dir_->filePath(QStringLiteral("cert.pem")); }
    static QString KeyPath() { return dir_->filePath(QStringLiteral("key.pem")); }
    // One answer of "openssl x509" about the test certificate.
    static QString Tool(const QString& Option) {
        return OpenSSL({QStringLiteral("x509"), QStringLiteral("-in"), CertPath(), QStringLiteral("-noout"), Option},
                       dir_->path())
            .trimmed();
    }
    // The tool prints a label, an equals sign and upper-case hex pairs; cutting the label and
    // lowering the case gives the form that CertificateSHA1 returns.
    static QString ToolFingerprint() {
        return ValueAfterEquals(
                   OpenSSL({QStringLiteral("x509"), QStringLiteral("-in"), CertPath(), QStringLiteral("-noout"),
                            QStringLiteral("-fingerprint"), QStringLiteral("-sha1")},
                           dir_->path()))
            .toLower();
    }

    // Static because SetUpTestSuite has no fixture object; the tests of the suite share this one
    // folder, while cert_ belongs to a single test.
    static QTemporaryDir* dir_;
    TX509Ptr cert_;
};
QTemporaryDir* ServerCertificate::dir_ = nullptr;

TEST_F(ServerCertificate, ThePrintoutIsWhatTheCommandLineToolPrints) {
    QString expected = Tool(QStringLiteral("-text"));
    const QStringList lines = CertificatePrintout(cert_.get());
    ASSERT_FALSE(lines.isEmpty());
    // The lines carry no line ends of their own, so joining them must rebuild the tool's text down
    // to the last blank. Tool has trimmed the final line feed, which the join does not add either.
    EXPECT_EQ(lines.join(u'\n'), expected);
    // The printout writes names with blanks around the equals sign; CertificateFields gives the
    // same subject as CN=quorvanta.test, without them.
    EXPECT_TRUE(lines.contains(QStringLiteral("        Subject: CN = quorvanta.test, O = Quorvanta Test")))
        << lines.join(u'\n').toStdString();
}

TEST_F(ServerCertificate, ThePrintoutCommaTextQuotesEveryLine) {
    const QStringList lines = CertificatePrintout(cert_.get());
    const QString text = CertificatePrintoutCommaText(cert_.get());
    EXPECT_EQ(text, QuotedCommaText(lines));
    // The four leading blanks of the second line must survive inside its quotes.
    EXPECT_TRUE(text.startsWith(QStringLiteral("\"Certificate:\",\"    Data:\",")));
}

TEST_F(ServerCertificate, TheFingerprintIsTheLowerCaseColonSHA1OfTheCommandLineTool) {
    const QString fingerprint = CertificateSHA1(cert_.get());
    // A SHA-1 digest has 20 bytes: 40 hex digits and 19 colons between the pairs make 59
    // characters.
    EXPECT_EQ(fingerprint.size(), 59);
    EXPECT_EQ(fingerprint, ToolFingerprint());
}

TEST_F(ServerCertificate, TheFieldsAgreeWithTheCommandLineTool) {
    const TCertificateFields fields = CertificateFields(cert_.get());
    EXPECT_EQ(fields.Subject, QStringLiteral("CN=quorvanta.test, O=Quorvanta Test"));
    EXPECT_EQ(fields.Issuer, fields.Subject);  // self-signed
    // The tool gives the serial number in upper-case hex without separators.
    EXPECT_EQ(fields.SerialNumber.toUpper().remove(u':'), ValueAfterEquals(Tool(QStringLiteral("-serial"))));
    // Dates are compared as text, so the fields must keep the tool's own date format.
    EXPECT_EQ(fields.NotBefore, ValueAfterEquals(Tool(QStringLiteral("-startdate"))));
    EXPECT_EQ(fields.NotAfter, ValueAfterEquals(Tool(QStringLiteral("-enddate"))));
}

// A failed fetch leaves a null certificate, and its pointer may be passed on to these functions
// without a check.
TEST_F(ServerCertificate, NoCertificateGivesEmptyAnswers) {
    EXPECT_TRUE(CertificatePrintout(nullptr).isEmpty());
    EXPECT_TRUE(CertificateSHA1(nullptr).isEmpty());
    EXPECT_TRUE(CertificateFields(nullptr).Subject.isEmpty());
}

TEST(ServerCertificateCommaText, EveryItemIsQuotedWithInnerQuotesDoubled) {
    struct TCase {
        QStringList Items;
        QString Expected;
    };
    // An empty list gives an empty text, but a list of one empty item gives a pair of quotes, so
    // the two stay distinct. In the last case the inner quotes are doubled and the outer pair is
    // added, which puts three quotes at the end.
    const TCase cases[] = {
        {{}, QString()},
        {{QString()}, QStringLiteral("\"\"")},
        {{QStringLiteral("Certificate:")}, QStringLiteral("\"Certificate:\"")},
        {{QStringLiteral("    Data:"), QStringLiteral("x")}, QStringLiteral("\"    Data:\",\"x\"")},
        {{QStringLiteral("O = \"A, B\"")}, QStringLiteral("\"O = \"\"A, B\"\"\"")},
    };
    for (const TCase& c : cases) EXPECT_EQ(QuotedCommaText(c.Items), c.Expected) << c.Items.join(u'|').toStdString();
}

TEST_F(ServerCertificate, AHandshakeGivesTheServersCertificateAndRejectsASelfSignedOne) {
    TTestTLSServer server(dir_->path(), CertPath(), KeyPath());
    ASSERT_TRUE(server.Ready()) << "openssl s_server did not come up";

    const TPeerCertificate peer = FetchPeerCertificate(QStringLiteral("127.0.0.1"), server.Port(), 15000);
    // Error tells whether the fetch worked, not whether the certificate is trusted: here it is
    // empty although verification fails, and the verdict stands in VerifyError.
    ASSERT_TRUE(peer.Error.isEmpty()) << peer.Error.toStdString();
    ASSERT_TRUE(peer.Certificate);
    EXPECT_EQ(CertificateSHA1(peer.Certificate.get()), ToolFingerprint());
    EXPECT_FALSE(peer.Verified());
    // Depth zero is the server's own certificate: it is its own issuer and not among the trusted
    // ones.
    EXPECT_EQ(peer.VerifyError, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT);
    EXPECT_EQ(peer.VerifyText,
              QString::fromLatin1(X509_verify_cert_error_string(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT)));
    EXPECT_EQ(CertificateFields(peer.Certificate.get()).Subject, QStringLiteral("CN=quorvanta.test, O=Quorvanta Test"));
}

// The system's trusted authorities, as OpenSSL finds them, replaced by one file for a test.
class TTrustedCertificateFile {
public:
    // The old value is copied before setenv, which may invalidate the pointer that getenv
    // returned. The variable belongs to the whole process, so the object has to exist before the
    // fetch that should see it.
    explicit TTrustedCertificateFile(const QString& Path) {
        if (const char* old = std::getenv("SSL_CERT_FILE")) old_ = old;
        had_ = std::getenv("SSL_CERT_FILE") != nullptr;
        setenv("SSL_CERT_FILE", QFile::encodeName(Path).constData(), 1);
    }
    ~TTrustedCertificateFile() {
        // had_ separates a variable that was set but empty from one that was not set; the latter
        // must be removed again.
        if (had_) setenv("SSL_CERT_FILE", old_.c_str(), 1);
        else unsetenv("SSL_CERT_FILE");
    }
    TTrustedCertificateFile(const TTrustedCertificateFile&) = delete;
    TTrustedCertificateFile& operator=(const TTrustedCertificateFile&) = delete;

private:
    bool had_ = false;
    std::string old_;
};

TEST_F(ServerCertificate, ATrustedCertificateVerifiesOnlyForTheAddressItNames) {
    struct TCase {
        const char* Name;
        QStringList Extra;  // additional options of "openssl req"
        int ExpectedError;
    };
    const TCase cases[] = {
        {"for-address", {QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")}, X509_V_OK},
        {"for-name",
         {QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:quorvanta.test")},
         X509_V_ERR_IP_ADDRESS_MISMATCH},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Files named after the case leave the suite's cert.pem and key.pem untouched.
        const QString cert = dir_->filePath(QString::fromLatin1(c.Name) + QStringLiteral(".pem"));
        const QString key = dir_->filePath(QString::fromLatin1(c.Name) + QStringLiteral(".key"));
        OpenSSL(QStringList{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                            QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-subj"),
                            QStringLiteral("/CN=quorvanta.test"), QStringLiteral("-days"), QStringLiteral("3650"),
                            QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert} +
                    c.Extra,
                dir_->path());
        // Declared before the server and the fetch, and destroyed at the end of each round, so the
        // next case starts from the original environment.
        TTrustedCertificateFile trusted(cert);
        TTestTLSServer server(dir_->path(), cert, key);
        ASSERT_TRUE(server.Ready()) << "openssl s_server did not come up";

        const TPeerCertificate peer = FetchPeerCertificate(QStringLiteral("127.0.0.1"), server.Port(), 15000);
        ASSERT_TRUE(peer.Certificate) << peer.Error.toStdString();
        EXPECT_EQ(peer.VerifyError, c.ExpectedError) << peer.VerifyText.toStdString();
        EXPECT_EQ(peer.Verified(), c.ExpectedError == X509_V_OK);
    }
}

TEST(ServerCertificateFetch, AClosedPortGivesAnErrorAndNoCertificate) {
    // A port bound but not listening refuses connections, and no other test can take it meanwhile.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, which lets the kernel pick a free one at bind; getsockname then reads
    // it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(address);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len), 0);
    const TPeerCertificate peer = FetchPeerCertificate(QStringLiteral("127.0.0.1"), ntohs(address.sin_port), 5000);
    ::close(fd);
    EXPECT_FALSE(peer.Certificate);
    EXPECT_FALSE(peer.Error.isEmpty());
    // Without a certificate there is nothing verified, even though no verification took place that
    // could have failed.
    EXPECT_FALSE(peer.Verified());
}

TEST(ServerCertificateFetch, AServerThatNeverAnswersTimesOut) {
    // A listening socket that nobody serves: the kernel completes the connection, the handshake
    // then waits for an answer that never comes.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(address);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // Listening is enough for the connection to be completed; accept is not called, so no byte is
    // ever sent back.
    ASSERT_EQ(::listen(fd, 4), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len), 0);

    // The steady clock is not moved by changes of the system time, which would falsify the
    // measured wait.
    const auto start = std::chrono::steady_clock::now();
    const TPeerCertificate peer = FetchPeerCertificate(QStringLiteral("127.0.0.1"), ntohs(address.sin_port), 300);
    const auto took = std::chrono::steady_clock::now() - start;
    ::close(fd);
    EXPECT_FALSE(peer.Certificate);
    EXPECT_EQ(peer.Error, QStringLiteral("TLS handshake timed out"));
    // The limit ended the wait: a busy machine may add seconds, never the minutes of no limit.
    EXPECT_LT(took, std::chrono::seconds(30));
}

}  // namespace
