// The decision on TLS certificates nobody vouches for: what is accepted without a question, what is
// put to the user and when nobody may be asked, how the printout of a certificate is read, and the
// accepted fingerprints kept in the settings.
#include "backends/fake_backend.h"
#include "foundation/fake_question_host.h"
#include "foundation/message_helpers.h"
#include "foundation/protocol_log.h"
#include "foundation/settings_store.h"
#include "foundation/test_worker.h"
#include "platform/server_certificate.h"
#include "servers/tls_test_server.h"
#include "test_protocol_capture.h"
#include "test_settings.h"
#include "traversal/wide_string_list.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace testservers;

const QString kUnverified = QStringLiteral("ERROR: SSL Server unknown - run manually to verify server");

// Fingerprints in the stored form, and the same without colons.
const QString kFingerprintA = QStringLiteral("0f:1e:2d:3c:4b:5a:69:78:87:96:a5:b4:c3:d2:e1:f0:01:23:45:67");
const QString kFingerprintB = QStringLiteral("aa:bb:cc:dd:ee:ff:00:11:22:33:44:55:66:77:88:99:ab:cd:ef:01");
QString WithoutColons(QString Fingerprint) { return Fingerprint.remove(u':'); }
// The stored element of a fingerprint accepted for the fixture's server.
QString Stored(const QString& Fingerprint) { return QStringLiteral(",ssl:files.example.com:990=") + Fingerprint; }

// What the user was asked, and the answers the test gives (No once they run out).
struct TAsked {
    QString Text;
    bool Default = true;
    bool AllowCancel = true;
    int Seconds = -1;
};
std::vector<TAsked> gAsked;
std::vector<bool> gAnswers;

bool RecordQuestion(const QString& Text, bool Default, bool AllowCancel, int Seconds) {
    gAsked.push_back({Text, Default, AllowCancel, Seconds});
    if (gAnswers.empty()) return false;
    const bool answer = gAnswers.front();
    gAnswers.erase(gAnswers.begin());
    return answer;
}

QString KnownServersSetting() { return ReadSetting(QStringLiteral("KnownSSLServers"), QStringLiteral("Main")); }

// ---- The command-line tool and a TLS server made with it.


// ---- The fixture: a settings store of its own, questions answered by the test, no certificate
// known at the start.

class SslVerification : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(IsGuiThread);
        ASSERT_TRUE(dir_.isValid());
        UseTestSettings(dir_);
        savedCallback_ = DecisionCallback;
        DecisionCallback = &RecordQuestion;
        gAsked.clear();
        gAnswers.clear();
        ClearKnownSSLServers();
    }
    void TearDown() override {
        DecisionCallback = savedCallback_;
        ClearKnownSSLServers();
        DropTestSettings();
    }

    // The field form with made-up certificate data around the fingerprint.
    static bool Verify(TdmSyncFTP_Base& Backend, const QString& SHA1, bool RaiseException = false,
                       const QString& Host = QStringLiteral("files.example.com"), int Port = 990) {
        return Backend.VerifySSLServer(QStringLiteral("ftps://files.example.com"), Host, Port,
                                       QStringLiteral("CN=files.example.com"), QString(),
                                       QStringLiteral("CN=Example CA"), QStringLiteral("Jan  1 00:00:00 2030 GMT"),
                                       QStringLiteral("Jan  1 00:00:00 2031 GMT"), QStringLiteral("01:02"), SHA1,
                                       QStringLiteral("self-signed certificate"), RaiseException);
    }
    // Accepts the fingerprint by answering Yes on a back-end of its own.
    static void Accept(const QString& SHA1) {
        TFakeBackend backend;
        gAnswers = {true};
        const size_t before = gAsked.size();
        ASSERT_TRUE(Verify(backend, SHA1));
        ASSERT_EQ(gAsked.size(), before + 1);
    }

    QTemporaryDir dir_;
    TDecisionCallback savedCallback_ = nullptr;
};

TEST_F(SslVerification, AFingerprintWithoutColonsMatchesAStoredOneWithColons) {
    Accept(kFingerprintA);
    const QString given[] = {WithoutColons(kFingerprintA), WithoutColons(kFingerprintA).toUpper(),
                             kFingerprintA.toUpper()};
    for (const QString& sha1 : given) {
        SCOPED_TRACE(sha1.toStdString());
        TFakeBackend fresh;
        EXPECT_TRUE(Verify(fresh, sha1));
    }
    EXPECT_EQ(gAsked.size(), 1u);
}

TEST_F(SslVerification, AFingerprintWithoutColonsIsAskedAboutAndStoredWithColons) {
    TFakeBackend backend;
    gAnswers = {true};
    EXPECT_TRUE(Verify(backend, WithoutColons(kFingerprintA).toUpper()));
    EXPECT_EQ(backend.checkSHA1, kFingerprintA);
    EXPECT_EQ(backend.lastokSHA1, kFingerprintA);
    EXPECT_EQ(KnownServersSetting(), Stored(kFingerprintA));
}

TEST_F(SslVerification, ADeclinedCertificateIsNotAskedAgainOnTheSameBackendButOnANewOne) {
    TFakeBackend backend;
    EXPECT_FALSE(Verify(backend, kFingerprintA));
    EXPECT_FALSE(Verify(backend, kFingerprintA));
    EXPECT_EQ(gAsked.size(), 1u);
    EXPECT_EQ(backend.DeniedSSLServers, u',' + kFingerprintA);
    EXPECT_FALSE(backend.checkOK);
    EXPECT_TRUE(KnownServersSetting().isEmpty());

    TFakeBackend fresh;
    EXPECT_FALSE(Verify(fresh, kFingerprintA));
    EXPECT_EQ(gAsked.size(), 2u);
}

TEST_F(SslVerification, AnAcceptedCertificateIsStoredAndAcceptedWithoutAQuestionFromThenOn) {
    TFakeBackend backend;
    gAnswers = {true};
    EXPECT_TRUE(Verify(backend, kFingerprintA));
    EXPECT_TRUE(backend.checkOK);
    EXPECT_EQ(backend.lastokSHA1, kFingerprintA);
    EXPECT_EQ(KnownServersSetting(), Stored(kFingerprintA));

    EXPECT_TRUE(Verify(backend, kFingerprintA));
    TFakeBackend fresh;
    EXPECT_TRUE(Verify(fresh, kFingerprintA));
    EXPECT_EQ(gAsked.size(), 1u);

    // A second acceptance adds to the list.
    Accept(kFingerprintB);
    EXPECT_EQ(KnownServersSetting(), Stored(kFingerprintA) + Stored(kFingerprintB));
}

TEST_F(SslVerification, ForgettingTheKnownServersAsksAgain) {
    Accept(kFingerprintA);
    ClearKnownSSLServers();
    EXPECT_TRUE(KnownServersSetting().isEmpty());
    TFakeBackend fresh;
    EXPECT_FALSE(Verify(fresh, kFingerprintA));
    EXPECT_EQ(gAsked.size(), 2u);
}

TEST_F(SslVerification, TheQuestionShowsTheCertificateAndDefaultsToNo) {
    TFakeBackend backend;
    EXPECT_FALSE(backend.VerifySSLServer(
        QStringLiteral("ftps://files.example.com:990"), QStringLiteral("files.example.com"), 990,
        QStringLiteral("/C=DE/CN=files.example.com/O=Example"),
        QString(), QStringLiteral("CN=Example CA"), QStringLiteral("from"), QStringLiteral("to"),
        QStringLiteral("12:34"), kFingerprintA, QStringLiteral("unable to get local issuer certificate"), false));
    ASSERT_EQ(gAsked.size(), 1u);
    EXPECT_EQ(gAsked[0].Text,
              QStringLiteral("The SSL server identity could not be verified. Please check the certificate information "
                             "and decide if you want to trust this server.\r\n\r\n"
                             "URL: ftps://files.example.com:990\r\n"
                             "Subject: /C=DE/CN=files.example.com/O=Example\r\n\r\n"
                             "Issued To: files.example.com\r\n"
                             "Issued By: CN=Example CA\r\n\r\n"
                             "Valid From: from\r\n"
                             "Valid To: to\r\n\r\n"
                             "Serial Number: 12:34\r\n\r\n"
                             "SHA1 fingerprint: ") +
                  kFingerprintA +
                  QStringLiteral("\r\n\r\n\r\n"
                                 "Verification Status: unable to get local issuer certificate.\r\n\r\n\r\n"
                                 "Should this certificate be accepted?"));
    EXPECT_FALSE(gAsked[0].Default);
    EXPECT_FALSE(gAsked[0].AllowCancel);
    EXPECT_EQ(gAsked[0].Seconds, 0);

    EXPECT_EQ(backend.checkServerURL, QStringLiteral("ftps://files.example.com:990"));
    EXPECT_EQ(backend.checkSubject, QStringLiteral("/C=DE/CN=files.example.com/O=Example"));
    EXPECT_EQ(backend.checkIssuedTo, QStringLiteral("files.example.com"));
    EXPECT_EQ(backend.checkIssuedBy, QStringLiteral("CN=Example CA"));
    EXPECT_EQ(backend.checkValidFrom, QStringLiteral("from"));
    EXPECT_EQ(backend.checkValidTo, QStringLiteral("to"));
    EXPECT_EQ(backend.checkSerialNumber, QStringLiteral("12:34"));
    EXPECT_EQ(backend.checkSHA1, kFingerprintA);
    EXPECT_EQ(backend.checkStatusText, QStringLiteral("unable to get local issuer certificate"));
}

TEST_F(SslVerification, AMissingIssuedToIsTheCommonNameOfTheSubject) {
    struct TCase {
        QString Subject, IssuedTo, Expected;
    };
    const TCase cases[] = {
        {QStringLiteral("CN=host.example, O=Example"), QString(), QStringLiteral("host.example")},
        {QStringLiteral("/C=DE/CN=host.example/O=Example"), QString(), QStringLiteral("host.example")},
        {QStringLiteral("C = DE, CN = host.example, O = Example"), QString(), QStringLiteral("host.example")},
        {QStringLiteral("CN=host.example"), QString(), QStringLiteral("host.example")},
        {QStringLiteral("O=Example"), QString(), QString()},
        {QStringLiteral("CN=host.example"), QStringLiteral("given"), QStringLiteral("given")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Subject.toStdString());
        TFakeBackend backend;
        backend.VerifySSLServer(QStringLiteral("ftps://h"), QStringLiteral("h"), 990, c.Subject, c.IssuedTo, QString(),
                                QString(), QString(), QString(), kFingerprintA, QString(), false);
        EXPECT_EQ(backend.checkIssuedTo, c.Expected);
        ASSERT_FALSE(gAsked.empty());
        EXPECT_TRUE(
            gAsked.back().Text.contains(QStringLiteral("\r\nIssued To: ") + c.Expected + QStringLiteral("\r\n")));
    }
}

TEST_F(SslVerification, AFingerprintThatIsNotTwentyBytesIsRefusedWithoutAQuestion) {
    // Neither the last accepted fingerprint nor the list (both empty) may let these through.
    const QString refused[] = {
        QString(),
        QStringLiteral("ab"),
        WithoutColons(kFingerprintA).left(39),
        WithoutColons(kFingerprintA) + QStringLiteral("0"),
        kFingerprintA.left(56),
        kFingerprintA + QStringLiteral(":00"),
        QString(kFingerprintA).replace(u':', u'-'),
        QString(kFingerprintA).replace(0, 2, QStringLiteral("zz")),
        u',' + kFingerprintA.mid(1),
    };
    for (const QString& sha1 : refused) {
        SCOPED_TRACE(sha1.toStdString());
        TFakeBackend backend;
        TRecordingWalker walker(&backend);
        ASSERT_TRUE(backend.lastokSHA1.isEmpty());
        EXPECT_FALSE(Verify(backend, sha1));
        EXPECT_EQ(walker.NotStartedMsg, kUnverified);
        EXPECT_THROW(Verify(backend, sha1, true), EZQFTPError);
    }
    EXPECT_TRUE(gAsked.empty());
    EXPECT_TRUE(KnownServersSetting().isEmpty());
}

TEST_F(SslVerification, AnEmptyFingerprintIsRefusedEvenWhenTheListAndTheLastAcceptedAreEmpty) {
    TFakeBackend backend;
    backend.lastokSHA1.clear();
    backend.DeniedSSLServers.clear();
    gAnswers = {true};
    EXPECT_FALSE(Verify(backend, QString()));
    EXPECT_TRUE(gAsked.empty());
}

TEST_F(SslVerification, OnlyWholeElementsOfTheDeclinedListCount) {
    // A fingerprint inside a longer element was never declined: it is asked about.
    TFakeBackend backend;
    backend.DeniedSSLServers = QStringLiteral(",00:") + kFingerprintA + QStringLiteral(",") + kFingerprintB + u'0';
    EXPECT_FALSE(Verify(backend, kFingerprintA));
    EXPECT_FALSE(Verify(backend, kFingerprintB));
    EXPECT_EQ(gAsked.size(), 2u);
}

TEST_F(SslVerification, TheLastAcceptedFingerprintIsAcceptedWithoutTheList) {
    TFakeBackend backend;
    backend.lastokSHA1 = kFingerprintA;
    backend.lastokServer = QStringLiteral("ssl:files.example.com:990");
    EXPECT_TRUE(Verify(backend, WithoutColons(kFingerprintA)));
    EXPECT_TRUE(gAsked.empty());
}

TEST_F(SslVerification, TheLastAcceptedFingerprintCountsOnlyForItsServer) {
    TFakeBackend backend;
    TRecordingWalker walker(&backend);
    walker.Unattended = true;
    backend.lastokSHA1 = kFingerprintA;
    backend.lastokServer = QStringLiteral("ssl:files.example.com:990");
    EXPECT_FALSE(Verify(backend, kFingerprintA, false, QStringLiteral("files.example.com"), 991));
    EXPECT_FALSE(Verify(backend, kFingerprintA, false, QStringLiteral("other.example.com"), 990));
    EXPECT_EQ(walker.NotStartedMsg, kUnverified);
}

TEST_F(SslVerification, ARefusalTellsTheWalkerAndRaisesWhenAsked) {
    struct TCase {
        const char* Name;
        bool Unattended;
        bool RaiseException;
    };
    const TCase cases[] = {
        {"unattended", true, false},
        {"unattended, raising", true, true},
        {"declined", false, false},
        {"declined, raising", false, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        gAsked.clear();
        TFakeBackend backend;
        TRecordingWalker walker(&backend);
        walker.Unattended = c.Unattended;
        if (c.RaiseException) {
            try {
                Verify(backend, kFingerprintA, true);
                ADD_FAILURE() << "no exception";
            } catch (const EZQFTPError& e) {
                EXPECT_EQ(e.Message(), kUnverified);
            }
        } else {
            EXPECT_FALSE(Verify(backend, kFingerprintA));
        }
        EXPECT_EQ(walker.NotStartedMsg, kUnverified);
        // Nobody watches an unattended run, so nobody is asked.
        EXPECT_EQ(gAsked.size(), c.Unattended ? 0u : 1u);
    }
}

TEST_F(SslVerification, AnUnattendedRunStillAcceptsAKnownCertificate) {
    Accept(kFingerprintA);
    TFakeBackend backend;
    TRecordingWalker walker(&backend);
    walker.Unattended = true;
    EXPECT_TRUE(Verify(backend, kFingerprintA, true));
    EXPECT_TRUE(walker.NotStartedMsg.isEmpty());
}

TEST_F(SslVerification, APlainThreadIsNeverAsked) {
    TFakeBackend backend;
    TRecordingWalker walker(&backend);
    bool result = true;
    bool raised = false;
    std::thread([&] {
        result = Verify(backend, kFingerprintA);
        try {
            Verify(backend, kFingerprintA, true);
        } catch (const EZQFTPError&) {
            raised = true;
        }
    }).join();
    EXPECT_FALSE(result);
    EXPECT_TRUE(raised);
    EXPECT_TRUE(gAsked.empty());
    EXPECT_EQ(walker.NotStartedMsg, kUnverified);
    // Not declined by anyone: a later question is still allowed.
    EXPECT_TRUE(backend.DeniedSSLServers.isEmpty());
}

TEST_F(SslVerification, AWorkerOfTheProgramAsksOnTheGuiThread) {
    TFakeQuestionHost host;
    host.BoxAnswers = {IDYES};
    TFakeBackend backend;
    bool result = false;
    std::unique_ptr<TWorker> worker(CreateZQThread<TWorker>([&] { result = Verify(backend, kFingerprintA); }));
    worker->SetStopTimeout(24 * 3600 * 1000);
    worker->WaitFor();  // serves the worker's question
    EXPECT_TRUE(result);
    ASSERT_EQ(host.Shown.size(), 1u);
    EXPECT_TRUE(host.Shown[0].OnGuiThread);
    EXPECT_TRUE(host.Shown[0].Text.startsWith(QStringLiteral("The SSL server identity could not be verified.")));
    EXPECT_TRUE(host.Shown[0].Text.endsWith(QStringLiteral("Should this certificate be accepted?")));
    EXPECT_EQ(KnownServersSetting(), Stored(kFingerprintA));
}

TEST(SslVerificationHex, EveryByteBecomesTwoLowerCaseDigitsJoinedByColons) {
    struct TCase {
        QByteArray Bytes;
        QString Expected;
    };
    const TCase cases[] = {
        {QByteArray(), QString()},
        {QByteArray("\x0a", 1), QStringLiteral("0a")},
        {QByteArray("\x00\xff\x10", 3), QStringLiteral("00:ff:10")},
    };
    for (const TCase& c : cases) EXPECT_EQ(StringToColonHex(c.Bytes), c.Expected);
}

// ---- The text form.

// The comma text of a string list of the given lines, as a back-end hands in a printout.
QString CommaTextOf(const QStringList& Lines) {
    TWideStringList list;
    for (const QString& line : Lines) list.Add(line);
    return list.CommaText();
}

TEST_F(SslVerification, TheTextFormTakesEachValueFromTheFirstLineWithItsLabel) {
    struct TCase {
        const char* Name;
        QStringList Lines;
        QString Subject, IssuedBy, ValidFrom, ValidTo, Serial;
    };
    const TCase cases[] = {
        {"values on their lines",
         {QStringLiteral("Certificate:"), QStringLiteral("    Serial Number: 4660 (0x1234)"),
          QStringLiteral("    Issuer: CN = ca"), QStringLiteral("        Not Before: Jan  1 00:00:00 2030 GMT"),
          QStringLiteral("        Not After : Jan  1 00:00:00 2031 GMT"),
          QStringLiteral("    Subject: CN = host, O = x")},
         QStringLiteral("CN = host, O = x"),
         QStringLiteral("CN = ca"),
         QStringLiteral("Jan  1 00:00:00 2030 GMT"),
         QStringLiteral("Jan  1 00:00:00 2031 GMT"),
         QStringLiteral("4660 (0x1234)")},
        {"a long value on the next line",
         {QStringLiteral("        Serial Number:"), QStringLiteral("            01:02:03  "),
          QStringLiteral("Subject:"), QStringLiteral("\tCN = host")},
         QStringLiteral("CN = host"),
         QString(),
         QString(),
         QString(),
         QStringLiteral("01:02:03")},
        {"the first occurrence wins",
         {QStringLiteral("Subject: CN = first"), QStringLiteral("Subject: CN = second"), QStringLiteral("Issuer: one"),
          QStringLiteral("Issuer: two")},
         QStringLiteral("CN = first"),
         QStringLiteral("one"),
         QString(),
         QString(),
         QString()},
        {"labels only at the beginning of a line",
         {QStringLiteral("X509v3 Subject: no"), QStringLiteral("not Issuer: no"), QStringLiteral("Subject: yes")},
         QStringLiteral("yes"),
         QString(),
         QString(),
         QString(),
         QString()},
        {"a label on the last line",
         {QStringLiteral("Subject:")},
         QString(),
         QString(),
         QString(),
         QString(),
         QString()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeBackend backend;
        EXPECT_FALSE(backend.VerifySSLServer(QStringLiteral("ftps://h"), QStringLiteral("h"), 990,
                                             CommaTextOf(c.Lines), kFingerprintA, QStringLiteral("status"), false));
        EXPECT_EQ(backend.checkSubject, c.Subject);
        EXPECT_EQ(backend.checkIssuedBy, c.IssuedBy);
        EXPECT_EQ(backend.checkValidFrom, c.ValidFrom);
        EXPECT_EQ(backend.checkValidTo, c.ValidTo);
        EXPECT_EQ(backend.checkSerialNumber, c.Serial);
        EXPECT_EQ(backend.checkStatusText, QStringLiteral("status"));
    }
}

TEST_F(SslVerification, TheTextFormLogsTheCertificateButNoCredentials) {
    struct TCase {
        QString URL, Shown;
    };
    const TCase cases[] = {
        {QStringLiteral("ftps://user:secret@files.example.com/"), QStringLiteral("ftps://files.example.com/")},
        {QStringLiteral("ftp://user:secret@files.example.com:21/in"), QStringLiteral("ftp://files.example.com:21/in")},
        {QStringLiteral("https://us%40er:se@cret@dav.example.com"), QStringLiteral("https://dav.example.com")},
        {QStringLiteral("https://dav.example.com/a@b"), QStringLiteral("https://dav.example.com/a@b")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.URL.toStdString());
        gAsked.clear();
        TProtocolCapture capture;
        TFakeBackend backend;
        backend.VerifySSLServer(c.URL, QStringLiteral("files.example.com"), 990,
                                CommaTextOf({QStringLiteral("Certificate:"), QStringLiteral("    Subject: CN = host")}),
                                kFingerprintA, QString(), false);
        const QString log = capture.Text();
        EXPECT_TRUE(log.contains(QStringLiteral("Verifying SSL Server Certificate for URL: ") + c.Shown +
                                 QStringLiteral("\r\nCertificate:\r\n    Subject: CN = host\r\n")))
            << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("secret")));
        // A question can reach the checkpoint log as well.
        ASSERT_EQ(gAsked.size(), 1u);
        EXPECT_TRUE(gAsked[0].Text.contains(QStringLiteral("\r\nURL: ") + c.Shown + QStringLiteral("\r\n")));
        EXPECT_FALSE(gAsked[0].Text.contains(QStringLiteral("secret")));
    }
}

// Certificates made by the command-line tool, one with a long (random) serial number, which the
// printout puts on the line below its label, and one with a short one, which stays on the label's
// line.
class SslVerificationWithCertificates : public SslVerification {
protected:
    static void SetUpTestSuite() {
        certs_ = new QTemporaryDir;
        for (const auto& [name, serial] :
             {std::pair{"long", QStringList()},
              std::pair{"short", QStringList{QStringLiteral("-set_serial"), QStringLiteral("4660")}}})
            OpenSSL(QStringList{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                                QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-subj"),
                                QStringLiteral("/CN=quorvanta.test/O=Quorvanta Test"), QStringLiteral("-days"),
                                QStringLiteral("3650"), QStringLiteral("-keyout"), Key(name), QStringLiteral("-out"),
                                Cert(name)} +
                        serial,
                    certs_->path());
    }
    static void TearDownTestSuite() {
        delete certs_;
        certs_ = nullptr;
    }
    static QString Cert(const char* Name) { return certs_->filePath(QLatin1String(Name) + QStringLiteral(".pem")); }
    static QString Key(const char* Name) { return certs_->filePath(QLatin1String(Name) + QStringLiteral(".key")); }
    static QString Tool(const char* Name, const QString& Option) {
        return OpenSSL({QStringLiteral("x509"), QStringLiteral("-in"), Cert(Name), QStringLiteral("-noout"), Option},
                       certs_->path())
            .trimmed();
    }
    static QString ToolFingerprint(const char* Name) {
        return ValueAfterEquals(
                   OpenSSL({QStringLiteral("x509"), QStringLiteral("-in"), Cert(Name), QStringLiteral("-noout"),
                            QStringLiteral("-fingerprint"), QStringLiteral("-sha1")},
                           certs_->path()))
            .toLower();
    }

    static QTemporaryDir* certs_;
};
QTemporaryDir* SslVerificationWithCertificates::certs_ = nullptr;

TEST_F(SslVerificationWithCertificates, TheTextFormReadsThePrintoutOfTheCommandLineTool) {
    struct TCase {
        const char* Name;
        QString Serial;
    };
    // The long serial number as the printout writes it: lower-case hex pairs joined by ":".
    QString longSerial;
    const QString hex = ValueAfterEquals(Tool("long", QStringLiteral("-serial"))).toLower();
    for (qsizetype i = 0; i < hex.size(); i += 2)
        longSerial += (i > 0 ? QStringLiteral(":") : QString()) + hex.mid(i, 2);
    const TCase cases[] = {{"long", longSerial}, {"short", QStringLiteral("4660 (0x1234)")}};

    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QStringList printout = Tool(c.Name, QStringLiteral("-text")).split(u'\n');
        ASSERT_GT(printout.size(), 10);
        TFakeBackend backend;
        EXPECT_FALSE(backend.VerifySSLServer(QStringLiteral("ftps://quorvanta.test"), QStringLiteral("quorvanta.test"),
                                             990, CommaTextOf(printout),
                                             WithoutColons(ToolFingerprint(c.Name)),
                                             QStringLiteral("self-signed certificate"), false));
        ASSERT_EQ(gAsked.size(), 1u);
        gAsked.clear();
        EXPECT_EQ(backend.checkSerialNumber, c.Serial);
        EXPECT_EQ(backend.checkSubject, ValueAfterEquals(Tool(c.Name, QStringLiteral("-subject"))));
        EXPECT_EQ(backend.checkSubject, QStringLiteral("CN = quorvanta.test, O = Quorvanta Test"));
        EXPECT_EQ(backend.checkIssuedTo, QStringLiteral("quorvanta.test"));
        EXPECT_EQ(backend.checkIssuedBy, ValueAfterEquals(Tool(c.Name, QStringLiteral("-issuer"))));
        EXPECT_EQ(backend.checkValidFrom, ValueAfterEquals(Tool(c.Name, QStringLiteral("-startdate"))));
        EXPECT_EQ(backend.checkValidTo, ValueAfterEquals(Tool(c.Name, QStringLiteral("-enddate"))));
        EXPECT_EQ(backend.checkSHA1, ToolFingerprint(c.Name));
    }
}

TEST_F(SslVerificationWithCertificates, ACertificateFetchedFromAServerIsPutToTheUserAndRemembered) {
    TTestTLSServer server(certs_->path(), Cert("long"), Key("long"));
    ASSERT_TRUE(server.Ready()) << "openssl s_server did not come up";
    const TPeerCertificate peer = FetchPeerCertificate(QStringLiteral("127.0.0.1"), server.Port(), 15000);
    ASSERT_TRUE(peer.Certificate) << peer.Error.toStdString();
    ASSERT_FALSE(peer.Verified());
    const QString sha1 = CertificateSHA1(peer.Certificate.get());
    EXPECT_EQ(sha1, ToolFingerprint("long"));

    const QString url = QStringLiteral("ftps://127.0.0.1:") + QString::number(server.Port());
    const QString printout = CertificatePrintoutCommaText(peer.Certificate.get());
    const TCertificateFields fields = CertificateFields(peer.Certificate.get());
    TFakeBackend backend;
    gAnswers = {true};
    const QString host = QStringLiteral("127.0.0.1");
    EXPECT_TRUE(backend.VerifySSLServer(url, host, server.Port(), printout, sha1, peer.VerifyText, true));
    ASSERT_EQ(gAsked.size(), 1u);
    EXPECT_EQ(backend.checkSubject, QStringLiteral("CN = quorvanta.test, O = Quorvanta Test"));
    EXPECT_EQ(backend.checkIssuedTo, QStringLiteral("quorvanta.test"));
    EXPECT_EQ(backend.checkIssuedBy, QStringLiteral("CN = quorvanta.test, O = Quorvanta Test"));
    EXPECT_EQ(backend.checkSerialNumber, fields.SerialNumber);
    EXPECT_EQ(backend.checkValidFrom, fields.NotBefore);
    EXPECT_EQ(backend.checkValidTo, fields.NotAfter);
    EXPECT_EQ(backend.checkStatusText, peer.VerifyText);
    EXPECT_TRUE(gAsked[0].Text.contains(QStringLiteral("\r\nVerification Status: ") + peer.VerifyText + u'.'));
    EXPECT_EQ(KnownServersSetting(), QStringLiteral(",ssl:127.0.0.1:%1=").arg(server.Port()) + sha1);

    // The next connection, on a new back-end, goes through without a question; so does the field
    // form with the helper's fields.
    const TPeerCertificate again = FetchPeerCertificate(QStringLiteral("127.0.0.1"), server.Port(), 15000);
    ASSERT_TRUE(again.Certificate) << again.Error.toStdString();
    TFakeBackend next;
    EXPECT_TRUE(next.VerifySSLServer(url, host, server.Port(), CertificatePrintoutCommaText(again.Certificate.get()),
                                     CertificateSHA1(again.Certificate.get()), again.VerifyText, true));
    EXPECT_TRUE(next.VerifySSLServer(url, host, server.Port(), fields.Subject, QString(), fields.Issuer,
                                     fields.NotBefore, fields.NotAfter, fields.SerialNumber, sha1, again.VerifyText,
                                     true));
    EXPECT_EQ(gAsked.size(), 1u);
}

// Two servers showing the same certificate: accepted for one host and port, it is good for no
// other host name or port, unattended or not.
TEST_F(SslVerificationWithCertificates, ACertificateAcceptedForOneServerIsRefusedForAnyOther) {
    TTestTLSServer first(certs_->path(), Cert("short"), Key("short"));
    TTestTLSServer second(certs_->path(), Cert("short"), Key("short"));
    ASSERT_TRUE(first.Ready() && second.Ready()) << "openssl s_server did not come up";
    const auto check = [](const QString& Host, uint16_t Port, TdmSyncFTP_Base& Backend) {
        const TPeerCertificate peer = FetchPeerCertificate(QStringLiteral("127.0.0.1"), Port, 15000);
        EXPECT_TRUE(peer.Certificate) << peer.Error.toStdString();
        if (!peer.Certificate) return false;
        return Backend.VerifySSLServer(QStringLiteral("https://%1:%2").arg(Host).arg(Port), Host, Port,
                                       CertificatePrintoutCommaText(peer.Certificate.get()),
                                       CertificateSHA1(peer.Certificate.get()), peer.VerifyText, false);
    };
    {
        TFakeBackend attended;
        gAnswers = {true};
        ASSERT_TRUE(check(QStringLiteral("127.0.0.1"), first.Port(), attended));
        ASSERT_EQ(gAsked.size(), 1u);
    }
    struct TCase {
        const char* Name;
        QString Host;
        uint16_t Port;
        bool Accepted;
    };
    const TCase cases[] = {
        {"the accepted server", QStringLiteral("127.0.0.1"), first.Port(), true},
        {"another port", QStringLiteral("127.0.0.1"), second.Port(), false},
        {"another name of the host", QStringLiteral("localhost"), first.Port(), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeBackend unattended;
        TRecordingWalker walker(&unattended);
        walker.Unattended = true;
        EXPECT_EQ(check(c.Host, c.Port, unattended), c.Accepted);
        EXPECT_EQ(walker.NotStartedMsg, c.Accepted ? QString() : kUnverified);
        // Attended, the user is asked about it as about any unknown certificate.
        TFakeBackend attended;
        const size_t before = gAsked.size();
        EXPECT_EQ(check(c.Host, c.Port, attended), c.Accepted);
        EXPECT_EQ(gAsked.size(), before + (c.Accepted ? 0 : 1));
    }
    EXPECT_EQ(KnownServersSetting(),
              QStringLiteral(",ssl:127.0.0.1:%1=").arg(first.Port()) + ToolFingerprint("short"));
}

// ---- The list in the settings, which a process reads only once: checked in a process of its own.

class SslVerificationFreshProcess : public SslVerification {
protected:
    // The fixture's SetUp would read (and clear) the list; these tests must come first in their
    // process.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        UseTestSettings(dir_);
        savedCallback_ = DecisionCallback;
        DecisionCallback = &RecordQuestion;
        gAsked.clear();
        gAnswers.clear();
    }
};

// Run only by the test below, in a new process of this program.
TEST_F(SslVerificationFreshProcess, DISABLED_TheStoredListIsReadAtTheFirstVerification) {
    // Stored by hand: upper case, and one fingerprint only as part of a longer element.
    WriteSetting(QStringLiteral("KnownSSLServers"),
                 QStringLiteral(",00:") + kFingerprintA + u',' + kFingerprintB.toUpper(), QStringLiteral("Main"));
    TFakeBackend backend;
    EXPECT_TRUE(Verify(backend, kFingerprintB));
    EXPECT_TRUE(gAsked.empty());

    // A stored element that merely contains the fingerprint does not vouch for it.
    TFakeBackend other;
    gAnswers = {true};
    EXPECT_TRUE(Verify(other, kFingerprintA));
    EXPECT_EQ(gAsked.size(), 1u);
    EXPECT_EQ(KnownServersSetting(), QStringLiteral(",00:") + kFingerprintA + Stored(kFingerprintB) + Stored(kFingerprintA));
}

// An unattended run against servers whose certificate an older list holds as a bare fingerprint.
TEST_F(SslVerificationFreshProcess, DISABLED_ABareFingerprintIsBoundToTheFirstServerItIsUsedFor) {
    WriteSetting(QStringLiteral("KnownSSLServers"), u',' + kFingerprintA + u',' + kFingerprintB + u',' + kFingerprintA,
                 QStringLiteral("Main"));
    QTemporaryDir logs;
    TTextFile runLog;
    runLog.Assign(logs.filePath(QStringLiteral("run.log")));
    runLog.Rewrite();
    ThreadRunLogFile = &runLog;
    QString protocol;
    {
        TProtocolCapture capture;
        TFakeBackend first;
        TRecordingWalker walker(&first);
        walker.Unattended = true;
        EXPECT_TRUE(Verify(first, kFingerprintA, true, QStringLiteral("DAV.Example.com"), 443));
        protocol = capture.Text();
    }
    ThreadRunLogFile = nullptr;
    runLog.Close();
    EXPECT_EQ(KnownServersSetting(), QStringLiteral(",ssl:dav.example.com:443=") + kFingerprintA + u',' + kFingerprintB);
    const QString line = QStringLiteral("Accepted SSL certificate ") + kFingerprintA +
                         QStringLiteral(" named no server; it is bound to dav.example.com:443 and accepted only there "
                                        "from now on.");
    QFile written(logs.filePath(QStringLiteral("run.log")));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(written.readAll()).contains(line));
    EXPECT_TRUE(protocol.contains(line)) << protocol.toStdString();

    // From now on the certificate is good for that server only; the other bare one is still free.
    struct TCase {
        const char* Host;
        int Port;
        bool Accepted;
    };
    const TCase cases[] = {
        {"dav.example.com", 443, true}, {"dav.example.com", 8443, false},
        {"evil.example.com", 443, false}, {"[::1]", 443, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Host);
        TFakeBackend backend;
        TRecordingWalker walker(&backend);
        walker.Unattended = true;
        EXPECT_EQ(Verify(backend, kFingerprintA, false, QString::fromLatin1(c.Host), c.Port), c.Accepted);
        EXPECT_EQ(walker.NotStartedMsg, c.Accepted ? QString() : kUnverified);
    }
    EXPECT_TRUE(gAsked.empty());
    EXPECT_EQ(KnownServersSetting(), QStringLiteral(",ssl:dav.example.com:443=") + kFingerprintA + u',' + kFingerprintB);
}

// The list is read once per process, so these run each in a new process of this program.
TEST(SslVerificationSettings, TheStoredListIsReadAtTheFirstVerificationInAProcess) {
    for (const char* name : {"DISABLED_TheStoredListIsReadAtTheFirstVerification",
                             "DISABLED_ABareFingerprintIsBoundToTheFirstServerItIsUsedFor"}) {
        SCOPED_TRACE(name);
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
                    {QStringLiteral("--gtest_filter=SslVerificationFreshProcess.") + QLatin1String(name),
                     QStringLiteral("--gtest_also_run_disabled_tests")});
        ASSERT_TRUE(child.waitForFinished(120000));
        const QString output = QString::fromUtf8(child.readAll());
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
    }
}

}  // namespace
