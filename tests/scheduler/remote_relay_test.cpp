#include "foundation/message_helpers.h"
#include "foundation/question_host.h"
#include "foundation/settings_store.h"
#include "monitoring_test_support.h"
#include "platform/pipe_client.h"
#include "platform/pipe_server.h"
#include "scheduler/remote_relay.h"
#include "traversal/ftp_backend.h"
#include "servers/tls_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The user's answers to certificate questions.
struct TRelayQuestions {
    int Asked = 0;
    TDecisionOutcome Answer = TDecisionOutcome::Yes;
};
TRelayQuestions* gQuestions = nullptr;

bool answerQuestion(const QString&, bool, bool, int) {
    ++gQuestions->Asked;
    return gQuestions->Answer == TDecisionOutcome::Yes;
}

class RemoteRelayTest : public TMonitoringFixture {
protected:
    void SetUp() override {
        TMonitoringFixture::SetUp();
        gQuestions = &Questions;
        Saved = DecisionCallback;
        DecisionCallback = &answerQuestion;
        Port = testservers::FreePort();
        Settings.GlobalSettings = 8;
        Settings.RemoteEditingPassword = QStringLiteral("secret");
        Settings.Port = Port;
        Settings.Addresses = {QStringLiteral("127.0.0.1")};
        Settings.CertificateFolder = Dir.filePath(QStringLiteral("relay"));
        InstallRemotePipeTransport();
        SetRemotePipePort(Port);
        SetRemotePipePassword(QStringLiteral("127.0.0.1"), QStringLiteral("secret"));
        Local.SetPipeName(QString::fromLatin1(MainPipeName));
        Local.OnPipeMessage = [this](uint32_t, const QByteArray& M) {
            std::lock_guard hold(Lock);
            Received.push_back(M);
        };
        ASSERT_TRUE(Local.Activate());
    }
    void TearDown() override {
        Relay.Stop();
        Local.Deactivate();
        SetRemotePipePort(0);
        DecisionCallback = Saved;
        gQuestions = nullptr;
        TMonitoringFixture::TearDown();
    }
    // Connects a pipe client to 127.0.0.1 on a thread of its own (where nobody can be asked).
    int ConnectOffGuiThread(TPipeClient& Client) {
        int code = -1;
        std::thread([&] {
            code = Client.Connect(2000) ? 0 : GetLastOSError();
        }).join();
        return code;
    }
    size_t ReceivedCount() {
        std::lock_guard hold(Lock);
        return Received.size();
    }

    TRelayQuestions Questions;
    TDecisionCallback Saved = nullptr;
    TRemoteRelaySettings Settings;
    TRemoteRelay Relay;
    TPipeServer Local;
    std::mutex Lock;
    std::vector<QByteArray> Received;
    int Port = 0;
};

TEST_F(RemoteRelayTest, OffUnlessAllowedWithPasswordAndAddress) {
    struct Case {
        const char* What;
        uint32_t Bits;
        const char* Password;
        QStringList Addresses;
    } cases[] = {
        {"bit 3 off", 0x17, "secret", {"127.0.0.1"}},
        {"no password", 8, "", {"127.0.0.1"}},
        {"no address", 8, "secret", {}},
        {"an address that is no address", 8, "secret", {"not-an-address"}},
    };
    for (const Case& c : cases) {
        TRemoteRelaySettings s = Settings;
        s.GlobalSettings = c.Bits;
        s.RemoteEditingPassword = QString::fromLatin1(c.Password);
        s.Addresses = c.Addresses;
        EXPECT_FALSE(Relay.Start(s)) << c.What;
        EXPECT_FALSE(Relay.Listening()) << c.What;
        EXPECT_FALSE(testservers::PortAccepts(Port)) << c.What;
    }
    ASSERT_TRUE(Relay.Start(Settings));
    EXPECT_TRUE(testservers::PortAccepts(Port));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(Settings.CertificateFolder + QStringLiteral("/relay-key.pem")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    Relay.Stop();
    EXPECT_FALSE(testservers::PortAccepts(Port));
}

TEST_F(RemoteRelayTest, ClientFailures_GiveTheirWindowsCodes) {
    TPipeClient client;
    client.SetServerName(QStringLiteral("127.0.0.1"));
    client.SetPipeName(QString::fromLatin1(MainPipeName));
    // Nothing listens.
    EXPECT_EQ(ConnectOffGuiThread(client), 53);
    ASSERT_TRUE(Relay.Start(Settings));
    // A certificate nobody accepted: a connection thread cannot ask.
    EXPECT_EQ(ConnectOffGuiThread(client), 5);
    EXPECT_EQ(Questions.Asked, 0);
    // On the GUI thread the user is asked; a no keeps it refused.
    Questions.Answer = TDecisionOutcome::No;
    EXPECT_FALSE(client.Connect(2000));
    EXPECT_EQ(GetLastOSError(), 5);
    EXPECT_EQ(Questions.Asked, 1);
    EXPECT_TRUE(ReadSetting(QStringLiteral("KnownSSLServers"), QStringLiteral("Main")).isEmpty());
    // A yes is kept, and threads connect from then on.
    TPipeClient asker;
    asker.SetServerName(QStringLiteral("127.0.0.1"));
    asker.SetPipeName(QString::fromLatin1(MainPipeName));
    Questions.Answer = TDecisionOutcome::Yes;
    Questions.Asked = 0;
    // A fresh check object forgets the refusal above.
    EXPECT_TRUE(asker.Connect(2000));
    EXPECT_EQ(Questions.Asked, 1);
    EXPECT_FALSE(ReadSetting(QStringLiteral("KnownSSLServers"), QStringLiteral("Main")).isEmpty());
    asker.Disconnect(false);
    EXPECT_EQ(ConnectOffGuiThread(client), 0);
    client.Disconnect(false);
    // A wrong password.
    SetRemotePipePassword(QStringLiteral("127.0.0.1"), QStringLiteral("wrong"));
    EXPECT_EQ(ConnectOffGuiThread(client), 1326);
    SetRemotePipePassword(QStringLiteral("127.0.0.1"), QStringLiteral("secret"));
    // A pipe this computer does not serve.
    client.SetPipeName(QString::fromLatin1(SecondaryPipeName));
    EXPECT_EQ(ConnectOffGuiThread(client), 2);
}

// The relay's certificate, accepted for one computer name and port, is refused under another name
// of the computer and on another port, where the same certificate is shown too.
TEST_F(RemoteRelayTest, AcceptedCertificate_CountsOnlyForItsComputerNameAndPort) {
    ClearKnownSSLServers();
    ASSERT_TRUE(Relay.Start(Settings));
    TRemoteRelay second;
    TRemoteRelaySettings secondSettings = Settings;
    secondSettings.Port = testservers::FreePort();
    ASSERT_TRUE(second.Start(secondSettings));
    SetRemotePipePassword(QStringLiteral("localhost"), QStringLiteral("secret"));
    {
        TPipeClient asker;
        asker.SetServerName(QStringLiteral("127.0.0.1"));
        asker.SetPipeName(QString::fromLatin1(MainPipeName));
        Questions.Answer = TDecisionOutcome::Yes;
        ASSERT_TRUE(asker.Connect(2000));
        ASSERT_EQ(Questions.Asked, 1);
        asker.Disconnect(false);
    }
    const QString stored = ReadSetting(QStringLiteral("KnownSSLServers"), QStringLiteral("Main"));
    EXPECT_TRUE(stored.startsWith(QStringLiteral(",ssl:127.0.0.1:%1=").arg(Port))) << stored.toStdString();
    EXPECT_EQ(stored.count(u','), 1) << stored.toStdString();

    struct TCase {
        const char* Name;
        QString Computer;
        int Port;
        int Code;
    };
    const TCase cases[] = {
        {"the accepted name and port", QStringLiteral("127.0.0.1"), Port, 0},
        {"another name of the computer", QStringLiteral("localhost"), Port, 5},
        {"another port", QStringLiteral("127.0.0.1"), secondSettings.Port, 5},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        SetRemotePipePort(c.Port);
        TPipeClient client;
        client.SetServerName(c.Computer);
        client.SetPipeName(QString::fromLatin1(MainPipeName));
        EXPECT_EQ(ConnectOffGuiThread(client), c.Code);
        client.Disconnect(false);
    }
    EXPECT_EQ(Questions.Asked, 1);
    SetRemotePipePort(Port);
    second.Stop();
    ClearKnownSSLServers();
}

TEST_F(RemoteRelayTest, Messages_PassBothWaysUnchanged) {
    ASSERT_TRUE(Relay.Start(Settings));
    TPipeClient client;
    client.SetServerName(QStringLiteral("127.0.0.1"));
    client.SetPipeName(QString::fromLatin1(MainPipeName));
    std::vector<QByteArray> back;
    client.OnPipeMessage = [&](TPipeClient*, int, QIODevice& S) { back.push_back(S.readAll()); };
    Questions.Answer = TDecisionOutcome::Yes;
    ASSERT_TRUE(client.Connect(2000));
    ASSERT_TRUE(MonPumpUntil([&] { return Local.ClientCount() == 1; }));
    TSyncCommRecord record;
    record.Msg = msgEnquireGrid;
    const QByteArray big(2 * 1024 * 1024, 'q');
    const QByteArray messages[] = {record.Encode(), QByteArray(1074, 'b'), big};
    for (const QByteArray& m : messages) ASSERT_TRUE(client.Write(m.constData(), m.size()));
    ASSERT_TRUE(MonPumpUntil([&] { return ReceivedCount() == 3; }));
    {
        std::lock_guard hold(Lock);
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(Received[i], messages[i]) << i;
    }
    for (const QByteArray& m : messages) ASSERT_TRUE(Local.Broadcast(m.constData(), m.size()));
    ASSERT_TRUE(MonPumpUntil([&] {
        ProcessPipeEvents();
        return back.size() == 3;
    }));
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(back[i], messages[i]) << i;
    EXPECT_EQ(Relay.RelayedConnections(), 1);
    // The relay's end goes away with it.
    Relay.Stop();
    ASSERT_TRUE(MonPumpUntil([&] { return !client.Connected(); }));
}

// Speaks the relay's opening by hand, with a wrong answer, and sends a message after it.
TEST_F(RemoteRelayTest, WrongAnswer_IsCutOffBeforeAnythingReachesThePipe) {
    ASSERT_TRUE(Relay.Start(Settings));
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(Port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, s);
    ASSERT_EQ(SSL_connect(ssl), 1);
    EXPECT_GE(SSL_version(ssl), TLS1_2_VERSION);
    char nonce[RelayNonceSize];
    int got = 0;
    while (got < RelayNonceSize) {
        const int n = SSL_read(ssl, nonce + got, RelayNonceSize - got);
        ASSERT_GT(n, 0);
        got += n;
    }
    const QByteArray name(MainPipeName);
    const uint32_t length = uint32_t(name.size());
    TSyncCommRecord record;
    QByteArray wire(reinterpret_cast<const char*>(&length), 4);
    wire += name + RelayAnswer(QByteArray(nonce, RelayNonceSize), name, QStringLiteral("guess"));
    wire += FramePipeMessage(record.Encode().constData(), SyncCommRecordSize);
    SSL_write(ssl, wire.constData(), int(wire.size()));
    char status[4];
    EXPECT_LE(SSL_read(ssl, status, 4), 0);
    SSL_free(ssl);
    SSL_CTX_free(context);
    ::close(s);
    MonPumpUntil([] { return false; }, 40);
    EXPECT_EQ(Local.ClientCount(), 0);
    EXPECT_EQ(ReceivedCount(), 0u);
    EXPECT_EQ(Relay.RelayedConnections(), 0);
}

}  // namespace
