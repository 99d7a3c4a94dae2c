// What both SSH back-ends share: shell escaping and server paths, the algorithm lists a profile
// allows, the host-key decision (the fingerprint, the question, the refusal where nobody can be
// asked) and the log-on fall-backs of a refused password.
#include "backends/fake_backend.h"
#include "backends/ssh_test_support.h"
#include "foundation/fake_question_host.h"
#include "foundation/message_helpers.h"
#include "foundation/test_worker.h"
#include "foundation/settings_store.h"
#include "test_protocol_capture.h"
#include "test_settings.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace sshtests;

TEST(SshShellEscape, EscapesEverythingButPlainNameBytes) {
    struct TCase {
        QByteArray In, Out;
        bool KeepStar;
    };
    const TCase cases[] = {
        {"plain-name_1.txt", "plain-name_1.txt", false},
        {"/x/a b", "/x/a\\ b", false},
        {"a*b", "a\\*b", false},
        {"a*b", "a*b", true},
        {"x>y<z", "x\\>y\\<z", false},
        {"[q]\"\\'$`!;&|(){}#?~=%^,:@+", "\\[q\\]\\\"\\\\\\'\\$\\`\\!\\;\\&\\|\\(\\)\\{\\}\\#\\?\\~\\=\\%\\^\\,\\:\\@\\+", false},
        {"\xc3\xbc.txt", "\xc3\xbc.txt", false},
        {"\xb4", "\xb4", false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TdmSyncFTP_SSHBase::ShellEscape(c.In, c.KeepStar), c.Out) << c.In.constData();
}

TEST(SshShellEscape, ControlCharactersAreRefused) {
    for (const QByteArray name : {QByteArray("a\nb"), QByteArray("a\rb"), QByteArray("tab\there"), QByteArray("x\x7f")}) {
        try {
            TdmSyncFTP_SSHBase::ShellEscape(name);
            ADD_FAILURE() << "no exception for " << name.toHex().constData();
        } catch (const EZQFTPError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Control character in name: ") + QString::fromUtf8(name));
        }
    }
}

TEST(SshPaths, FullPathsFromTheCurrentFolder) {
    TdmSyncFTP_SSH backend(false);
    backend.FTPCurrentDir = "/x";
    EXPECT_EQ(backend.MakeFullPath("a b", true), QByteArray("/x/a\\ b"));
    EXPECT_EQ(backend.MakeFullPath("a b", false), QByteArray("/x/a b"));
    EXPECT_EQ(backend.MakeFullPath("/abs/f", false), QByteArray("/abs/f"));
    EXPECT_EQ(backend.MakeFullPath("", false), QByteArray("/x"));
    EXPECT_EQ(backend.MakeFullPath("sub/../g", false), QByteArray("/x/g"));
    backend.FTPCurrentDir = "/";
    EXPECT_EQ(backend.MakeFullPath("f", false), QByteArray("/f"));
}

TEST(SshAlgorithms, ProfileBitsChooseNamedAlgorithmsAndModernOnesStay) {
    TSSHOptions options;
    options.EncryptionAlgorithms = (1 << 2) | (1 << 5) | (1 << 18);  // TWOFISH256, AES256, AES256_CTR
    options.PublicKeyAlgorithms = 0x3;                                 // DSS, RSA
    options.MACAlgorithms = (1 << 0) | (1 << 10);                      // HMAC_SHA1, UMAC32
    options.KeyExchangeAlgorithms = 0x1 | (1 << 2) | (1 << 4);         // bit 0 unused, DH_GROUP_14, RSA1024
    const TSshAlgorithmLists lists = SshAlgorithmsFromOptions(options);
    const QList<QByteArray> ciphers = lists.Ciphers.split(',');
    EXPECT_TRUE(ciphers.contains("aes256-cbc"));
    EXPECT_TRUE(ciphers.contains("aes256-ctr"));
    EXPECT_FALSE(ciphers.contains("aes128-ctr"));
    EXPECT_TRUE(ciphers.contains("chacha20-poly1305@openssh.com"));
    EXPECT_TRUE(lists.HostKeyTypes.split(',').contains("ssh-ed25519"));
    EXPECT_TRUE(lists.HostKeyTypes.split(',').contains("rsa-sha2-256"));
    EXPECT_TRUE(lists.Macs.split(',').contains("hmac-sha1"));
    EXPECT_FALSE(lists.Macs.split(',').contains("hmac-sha2-256"));
    EXPECT_TRUE(lists.Macs.split(',').contains("hmac-sha2-512-etm@openssh.com"));
    EXPECT_TRUE(lists.KeyExchanges.split(',').contains("diffie-hellman-group14-sha1"));
    EXPECT_FALSE(lists.KeyExchanges.split(',').contains("diffie-hellman-group1-sha1"));
    EXPECT_TRUE(lists.KeyExchanges.split(',').contains("curve25519-sha256"));
    EXPECT_EQ(lists.Skipped, (QStringList{QStringLiteral("TWOFISH256"), QStringLiteral("DSS"), QStringLiteral("UMAC32"),
                                          QStringLiteral("RSA1024_SHA1")}));
}

// ---- Host keys, with a settings store of the test's own and questions answered by the test.

int gQuestions = 0;
bool gAnswer = false;
bool AnswerQuestion(const QString& Text, bool, bool, int) {
    ++gQuestions;
    EXPECT_TRUE(Text.startsWith(QStringLiteral("Please verify the SSH public key fingerprint. Is it correct?")));
    return gAnswer;
}

class SshHostKeys : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Server().Ready());
        UseTestSettings(dir_);
        saved_ = DecisionCallback.load();
        DecisionCallback = &AnswerQuestion;
        gQuestions = 0;
        TdmSyncFTP_SSHBase::ResetKnownSSHHosts();
    }
    void TearDown() override {
        DecisionCallback.store(saved_);
        TdmSyncFTP_SSHBase::ResetKnownSSHHosts();
        DropTestSettings();
    }
    static std::unique_ptr<TdmSyncFTP_SecureBlackBox> Unconnected() {
        auto backend = std::make_unique<TdmSyncFTP_SecureBlackBox>();
        Prepare(*backend, TLogon{});
        backend->lastokkey.clear();
        return backend;
    }
    // Connects on a thread of no thread class: the message of the failure, empty on success.
    static QString ConnectOnPlainThread(TdmSyncFTP_SecureBlackBox& Backend) {
        QString failure;
        std::thread worker([&] {
            try {
                Backend.FTPConnect(20000, true, false);
            } catch (const std::exception& e) {
                failure = ExceptionMessage(e);
            }
        });
        worker.join();
        return failure;
    }
    QTemporaryDir dir_;
    bool (*saved_)(const QString&, bool, bool, int) = nullptr;
};

TEST_F(SshHostKeys, FingerprintIsTheColonSha1OfTheKeyBlob) {
    const QByteArray line = ReadLocal(Server().HostPublicKeyFile());
    const QByteArray blob = QByteArray::fromBase64(line.split(' ').value(1));
    const QString expected = QString::fromLatin1(QCryptographicHash::hash(blob, QCryptographicHash::Sha1).toHex(':'));
    auto backend = Unconnected();
    backend->lastokkey = expected;
    backend->FTPConnect(20000, true, true);
    EXPECT_EQ(backend->fptocheck, expected);
    EXPECT_EQ(backend->fptocheck.size(), 59);
    EXPECT_EQ(backend->fptocheck, backend->fptocheck.toLower());
    EXPECT_EQ(gQuestions, 0);
}

TEST_F(SshHostKeys, AcceptedOnTheGuiThreadRememberedPerObjectRefusedWhereNobodyAsks) {
    const QString fingerprint = HostFingerprint();
    auto first = Unconnected();
    gAnswer = true;
    first->FTPConnect(20000, true, true);
    EXPECT_EQ(gQuestions, 1);
    EXPECT_EQ(ReadSetting(QStringLiteral("KnownSSHHosts"), QStringLiteral("Main")), u',' + fingerprint);
    EXPECT_EQ(first->lastokkey, fingerprint);

    // A second object asks nothing: the list holds the key.
    auto second = Unconnected();
    EXPECT_EQ(ConnectOnPlainThread(*second), QString());

    TdmSyncFTP_SSHBase::ResetKnownSSHHosts();
    EXPECT_EQ(ReadSetting(QStringLiteral("KnownSSHHosts"), QStringLiteral("Main")), QString());
    first->FTPDisconnect();
    EXPECT_EQ(ConnectOnPlainThread(*first), QString());

    auto third = Unconnected();
    TRecordingWalker walker(third.get());
    EXPECT_EQ(ConnectOnPlainThread(*third), SSHServerUnknownMessage);
    EXPECT_EQ(walker.NotStartedMsg, SSHServerUnknownMessage);
    EXPECT_FALSE(third->FTPConnected());
    EXPECT_EQ(gQuestions, 1);
}

TEST_F(SshHostKeys, AUserWhoSaysNoRefusesTheKey) {
    auto backend = Unconnected();
    TRecordingWalker walker(backend.get());
    gAnswer = false;
    try {
        backend->FTPConnect(20000, true, true);
        ADD_FAILURE() << "connected with a refused key";
    } catch (const std::exception& e) {
        EXPECT_EQ(ExceptionMessage(e), SSHServerUnknownMessage);
    }
    EXPECT_EQ(gQuestions, 1);
    EXPECT_EQ(walker.NotStartedMsg, SSHServerUnknownMessage);
    EXPECT_EQ(ReadSetting(QStringLiteral("KnownSSHHosts"), QStringLiteral("Main")), QString());
}

TEST_F(SshHostKeys, ARunThreadAsksOnTheGuiThread) {
    TFakeQuestionHost host;
    host.BoxAnswers = {IDYES};
    auto backend = Unconnected();
    QString failure = QStringLiteral("not run");
    std::unique_ptr<TWorker> worker(CreateZQThread<TWorker>([&] {
        try {
            backend->FTPConnect(20000, true, true);
            failure.clear();
        } catch (const std::exception& e) {
            failure = ExceptionMessage(e);
        }
    }));
    worker->SetStopTimeout(24 * 3600 * 1000);
    worker->WaitFor();  // serves the worker's question
    EXPECT_EQ(failure, QString());
    ASSERT_EQ(host.Shown.size(), 1u);
    EXPECT_TRUE(host.Shown[0].OnGuiThread);
    EXPECT_TRUE(host.Shown[0].Text.startsWith(QStringLiteral("Please verify the SSH public key fingerprint. Is it correct?")));
    EXPECT_TRUE(host.Shown[0].Text.endsWith(HostFingerprint()));
    EXPECT_EQ(ReadSetting(QStringLiteral("KnownSSHHosts"), QStringLiteral("Main")), u',' + HostFingerprint());
}

// ---- Log-on.

TEST(SshLogon, AWrongPasswordTriesKeyboardThenPasswordAndGivesUp) {
    ASSERT_TRUE(Server().Ready());
    if (!Server().PasswordLogin()) GTEST_SKIP() << "the password user needs a test run as root";
    TProtocolCapture capture;
    TdmSyncFTP_SecureBlackBox backend;
    TLogon logon;
    logon.Password = true;
    logon.AuthTypes = 4;
    logon.PasswordText = "wrong password";
    Prepare(backend, logon);
    try {
        backend.FTPConnect(20000, true, true);
        ADD_FAILURE() << "logged on with a wrong password";
    } catch (const EZQFTPError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Authentication failed, log on refused."));
    }
    const QString log = capture.Text();
    const qsizetype one = log.indexOf(QStringLiteral("AuthTypes=4 Attempt 1"));
    const qsizetype two = log.indexOf(QStringLiteral("AuthTypes=16 Attempt 2"));
    const qsizetype three = log.indexOf(QStringLiteral("AuthTypes=4 Attempt 3"));
    const qsizetype refused = log.indexOf(QStringLiteral("Authentication failed, log on refused."));
    EXPECT_GE(one, 0) << log.toStdString();
    EXPECT_GT(two, one);
    EXPECT_GT(three, two);
    EXPECT_GT(refused, three);
    EXPECT_FALSE(log.contains(QStringLiteral("wrong password")));
}

TEST(SshLogon, ThePasswordLogsOnAndTheKeyLogsOn) {
    ASSERT_TRUE(Server().Ready());
    if (!Server().PasswordLogin()) GTEST_SKIP() << "the password user needs a test run as root";
    TLogon password;
    password.Password = true;
    auto byPassword = Connected<TdmSyncFTP_SecureBlackBox>(password, QString());
    EXPECT_TRUE(byPassword->FTPConnected());
    EXPECT_EQ(byPassword->FTPRetrieveCurrentDir(), QByteArray("/home/sshtest"));
    auto byKey = Connected<TdmSyncFTP_SecureBlackBox>(TLogon{}, QString());
    EXPECT_TRUE(byKey->FTPConnected());
}

}  // namespace
