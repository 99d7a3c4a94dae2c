#include "test_helpers.h"
#include "foundation/message_helpers.h"
#include "foundation/question_host.h"
#include "foundation/settings_store.h"
#include "monitoring_test_support.h"
#include "platform/pipe_client.h"
#include "platform/pipe_server.h"
#include "platform/pipe_signal.h"
#include "scheduler/remote_relay.h"
#include "traversal/ftp_backend.h"
#include "servers/tls_test_server.h"

#include "profile/timer_log.h"

#include <QFile>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

using RelayClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The process's mapped address space in KiB.
long relayVmSizeKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmSize:")) return line.mid(7).trimmed().split(' ').value(0).toLong();
    return -1;
}

// A blocking TCP connection to the relay on 127.0.0.1 from the loopback address From (host byte
// order) whose reads give up after 30 s.
int relayTcp(int Port, uint32_t From = INADDR_LOOPBACK) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = htonl(From);
    if (::bind(s, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0) {
        ::close(s);
        return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(Port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    timeval limit{30, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return s;
}

// Whether the relay ends the connection (whatever it sent before is read and dropped); false when
// it is still open after the 30 s read limit.
bool relayEnds(int Socket) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(Socket, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
    }
}

// The caller's side of the relay's opening, spoken by hand.
struct TRelayCaller {
    int Socket = -1;
    SSL_CTX* Context = nullptr;
    SSL* Ssl = nullptr;
    QByteArray Nonce;

    ~TRelayCaller() {
        if (Ssl) SSL_free(Ssl);
        if (Context) SSL_CTX_free(Context);
        if (Socket >= 0) ::close(Socket);
    }
    // The TCP connection, the TLS handshake and the relay's nonce.
    bool Open(int Port, uint32_t From = INADDR_LOOPBACK) {
        Socket = relayTcp(Port, From);
        if (Socket < 0) return false;
        Context = SSL_CTX_new(TLS_client_method());
        Ssl = SSL_new(Context);
        SSL_set_fd(Ssl, Socket);
        if (SSL_connect(Ssl) != 1) return false;
        char nonce[RelayNonceSize];
        if (!Read(nonce, RelayNonceSize)) return false;
        Nonce = QByteArray(nonce, RelayNonceSize);
        return true;
    }
    bool Read(char* Data, int Size) {
        while (Size > 0) {
            const int n = SSL_read(Ssl, Data, Size);
            if (n <= 0) return false;
            Data += n;
            Size -= n;
        }
        return true;
    }
    bool Send(const QByteArray& Bytes) { return SSL_write(Ssl, Bytes.constData(), int(Bytes.size())) == int(Bytes.size()); }
    // The whole opening for the main pipe, answered with Password.
    bool Answer(const QString& Password) {
        const QByteArray name(MainPipeName);
        const uint32_t length = uint32_t(name.size());
        return Send(QByteArray(reinterpret_cast<const char*>(&length), 4) + name + RelayAnswer(Nonce, name, Password));
    }
};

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

// Callers that stop somewhere before their answer is complete: each is closed by the relay once its
// time is up.
TEST_F(RemoteRelayTest, SilentCallers_AreClosedAfterTheirDeadline) {
    Settings.HandshakeLimitMs = 1000;
    ASSERT_TRUE(Relay.Start(Settings));
    struct Case {
        const char* What;
        std::function<int(TRelayCaller&)> Begin;  // the socket to watch
    } cases[] = {
        {"a TCP connection that sends nothing", [&](TRelayCaller& C) { return C.Socket = relayTcp(Port); }},
        {"half a TLS greeting",
         [&](TRelayCaller& C) {
             C.Socket = relayTcp(Port);
             const char part[] = "\x16\x03\x01\x00\xc8\x01\x00";
             return ::send(C.Socket, part, sizeof part - 1, 0) == ssize_t(sizeof part - 1) ? C.Socket : -1;
         }},
        {"a TLS handshake with no answer", [&](TRelayCaller& C) { return C.Open(Port) ? C.Socket : -1; }},
        {"an answer cut short",
         [&](TRelayCaller& C) {
             const uint32_t length = uint32_t(std::strlen(MainPipeName));
             return C.Open(Port) && C.Send(QByteArray(reinterpret_cast<const char*>(&length), 4) + "Qua") ? C.Socket
                                                                                                          : -1;
         }},
    };
    for (const Case& c : cases) {
        TRelayCaller caller;
        const int s = c.Begin(caller);
        ASSERT_GE(s, 0) << c.What;
        EXPECT_TRUE(relayEnds(s)) << c.What;
    }
    EXPECT_EQ(Relay.RelayedConnections(), 0);
}

// Hundreds of silent TCP connections and silent TLS handshakes: the relay's descriptors and threads
// stay within its bounds, and a caller with the password is served meanwhile.
TEST_F(RemoteRelayTest, ManySilentCallers_StayBoundedAndTheRightCallerIsServed) {
    Settings.HandshakeLimitMs = 120000;  // nobody is closed for time during the test
    ASSERT_TRUE(Relay.Start(Settings));
    const int fds0 = ProcEntries("/proc/self/fd");
    const int tasks0 = ProcEntries("/proc/self/task");
    std::vector<std::unique_ptr<TRelayCaller>> handshakes;
    for (int i = 0; i < 16; ++i) {
        handshakes.push_back(std::make_unique<TRelayCaller>());
        ASSERT_TRUE(handshakes.back()->Open(Port)) << i;
    }
    constexpr int kSilent = 300;
    std::vector<int> silent;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(Port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < kSilent; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(s, 0);
        silent.push_back(s);
        ASSERT_TRUE(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno == EINPROGRESS);
    }
    // Every connect has been answered by the kernel (and most taken by the relay).
    const auto until = RelayClock::now() + std::chrono::seconds(60);
    size_t done = 0;
    while (done < silent.size() && RelayClock::now() < until) {
        pollfd p{silent[done], POLLOUT, 0};
        if (::poll(&p, 1, 100) == 1) ++done;
    }
    ASSERT_EQ(done, silent.size());
    // The test's own sockets, the relay's bounded set of waiting callers and a little more.
    const int ownSockets = kSilent + 16;
    const auto bounded = [&](int Slack) {
        return ProcEntries("/proc/self/fd") <= fds0 + ownSockets + 32 + Slack &&
               ProcEntries("/proc/self/task") <= tasks0 + Slack;
    };
    EXPECT_TRUE(bounded(4)) << ProcEntries("/proc/self/fd") - fds0 << " descriptors, "
                            << ProcEntries("/proc/self/task") - tasks0 << " threads more";

    // A flood larger than the listener's backlog leaves some handshakes for the kernel to finish
    // later; each one the relay takes after the caller below would push an older waiting caller
    // out. The caller comes once the flood has been taken whole.
    const auto floodPending = [&] {
        QFile table(QStringLiteral("/proc/net/tcp"));
        if (!table.open(QIODevice::ReadOnly)) return -1;
        const QByteArray local = "0100007F:" + QByteArray::number(Port, 16).toUpper().rightJustified(4, '0');
        int pending = 0;
        for (const QByteArray& line : table.readAll().split('\n')) {
            const QList<QByteArray> f = line.simplified().split(' ');
            if (f.size() < 5 || f[1] != local) continue;
            if (f[3] == "03") ++pending;  // a handshake the relay has not seen yet
            if (f[3] == "0A") pending += f[4].mid(f[4].indexOf(':') + 1).toInt(nullptr, 16);  // not yet accepted
        }
        return pending;
    };
    ASSERT_TRUE(MonPumpUntil([&] { return floodPending() == 0; })) << floodPending() << " connections not taken";

    TPipeClient client;
    client.SetServerName(QStringLiteral("127.0.0.1"));
    client.SetPipeName(QString::fromLatin1(MainPipeName));
    Questions.Answer = TDecisionOutcome::Yes;
    ASSERT_TRUE(client.Connect(5000)) << GetLastOSError();
    TSyncCommRecord record;
    record.Msg = msgEnquireGrid;
    ASSERT_TRUE(client.Write(record.Encode().constData(), SyncCommRecordSize));
    ASSERT_TRUE(MonPumpUntil([&] { return ReceivedCount() == 1; }));
    EXPECT_TRUE(bounded(10)) << ProcEntries("/proc/self/fd") - fds0 << " descriptors, "
                             << ProcEntries("/proc/self/task") - tasks0 << " threads more";
    client.Disconnect(false);
    for (int s : silent) ::close(s);
}

// Wrong answers from one address wait longer each time, are logged without the password, and a
// right answer starts the count again.
TEST_F(RemoteRelayTest, WrongAnswers_AreDelayedIncreasinglyPerAddressAndLogged) {
    Settings.WrongAnswerDelayMs = 150;
    const QString logFile = Dir.filePath(QStringLiteral("timer.log"));
    ConfigureTimerLog(logFile, 10);
    ASSERT_TRUE(Relay.Start(Settings));
    const auto logText = [&] {
        QFile f(logFile);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    for (int i = 0; i < 3; ++i) {
        TRelayCaller caller;
        ASSERT_TRUE(caller.Open(Port)) << i;
        const auto sent = RelayClock::now();
        ASSERT_TRUE(caller.Answer(QStringLiteral("guess"))) << i;
        char status[4];
        EXPECT_FALSE(caller.Read(status, 4)) << i;
        EXPECT_GE(RelayClock::now() - sent, milliseconds(150 << i)) << i;
    }
    const QString line = QStringLiteral("Remote monitoring: wrong answer from 127.0.0.1 (%1 in a row)");
    ASSERT_TRUE(MonPumpUntil([&] { return logText().contains(line.arg(3)); })) << logText().toStdString();
    EXPECT_TRUE(logText().contains(line.arg(1)));
    EXPECT_TRUE(logText().contains(line.arg(2)));
    EXPECT_FALSE(logText().contains(QStringLiteral("guess")));
    EXPECT_FALSE(logText().contains(QStringLiteral("secret")));

    {
        TRelayCaller right;
        ASSERT_TRUE(right.Open(Port));
        ASSERT_TRUE(right.Answer(QStringLiteral("secret")));
        uint32_t status = 99;
        ASSERT_TRUE(right.Read(reinterpret_cast<char*>(&status), 4));
        EXPECT_EQ(status, 0u);
    }
    TRelayCaller again;
    ASSERT_TRUE(again.Open(Port));
    const auto sent = RelayClock::now();
    ASSERT_TRUE(again.Answer(QStringLiteral("guess")));
    char status[4];
    EXPECT_FALSE(again.Read(status, 4));
    EXPECT_GE(RelayClock::now() - sent, milliseconds(150));
    ASSERT_TRUE(MonPumpUntil([&] { return logText().count(line.arg(1)) == 2; })) << logText().toStdString();
    ConfigureTimerLog(QString(), 0);
}

// Answers from an address under a delay are checked in turn, one per delay: guessing on many
// connections at once is no faster than one after another.
TEST_F(RemoteRelayTest, WrongAnswersOnParallelConnections_AreCheckedOneAfterAnother) {
    Settings.WrongAnswerDelayMs = 200;
    ASSERT_TRUE(Relay.Start(Settings));
    std::vector<std::unique_ptr<TRelayCaller>> callers;
    for (int i = 0; i < 3; ++i) {
        callers.push_back(std::make_unique<TRelayCaller>());
        ASSERT_TRUE(callers.back()->Open(Port)) << i;
    }
    const auto sent = RelayClock::now();
    for (auto& c : callers) ASSERT_TRUE(c->Answer(QStringLiteral("guess")));
    // Checked at 0, 200 and 600 ms, the last one answered 800 ms after its check.
    for (auto& c : callers) {
        char status[4];
        EXPECT_FALSE(c->Read(status, 4));
    }
    EXPECT_GE(RelayClock::now() - sent, milliseconds(200 + 400 + 800));
}

// Guesses from ever new addresses (127.1.x.y) on many connections at once: all of them together
// are checked no faster than the shared budget allows, the relay warns once it is spent, and a
// caller with the password is served meanwhile, within the bound its place in the queue gives.
TEST_F(RemoteRelayTest, WrongAnswersFromManyAddresses_DrawOnOneBudgetAndTheRightAnswerStillPasses) {
    Settings.WrongAnswerDelayMs = 50;
    Settings.WrongAnswerBudget = 5;
    Settings.WrongAnswerRefillMs = 300;
    const QString logFile = Dir.filePath(QStringLiteral("timer.log"));
    ConfigureTimerLog(logFile, 10);
    const auto logText = [&] {
        QFile f(logFile);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    const auto checkedWrong = [&] { return logText().count(QStringLiteral("Remote monitoring: wrong answer from")); };
    ASSERT_TRUE(Relay.Start(Settings));

    constexpr int kGuessers = 16;
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> next{0};
    std::atomic<int> answered{0};
    std::vector<std::thread> guessers;
    const auto flooded = RelayClock::now();
    for (int g = 0; g < kGuessers; ++g)
        guessers.emplace_back([&] {
            // The relay may close a guess while it is still being written.
            TPipeSignalBlocked quiet;
            while (!stop) {
                const uint32_t n = next++;
                TRelayCaller caller;
                // 127.1.0.1, 127.1.0.2, ...: every guess from an address of its own.
                if (!caller.Open(Port, (127u << 24) | (1u << 16) | (n + 1))) continue;
                if (!caller.Answer(QStringLiteral("guess"))) continue;
                char status[4];
                if (!caller.Read(status, 4)) ++answered;
            }
        });
    const QString warning = QStringLiteral("Remote monitoring: WARNING: 5 wrong answers from all addresses");
    EXPECT_TRUE(MonPumpUntil([&] { return logText().contains(warning) || checkedWrong() > 200; }))
        << logText().toStdString();
    EXPECT_TRUE(logText().contains(warning)) << logText().toStdString();

    // The flood goes on: the password still gets through, behind at most the guesses queued
    // before it (16 here, one per 300 ms).
    {
        TRelayCaller right;
        ASSERT_TRUE(right.Open(Port));
        const auto sent = RelayClock::now();
        ASSERT_TRUE(right.Answer(QStringLiteral("secret")));
        uint32_t status = 99;
        ASSERT_TRUE(right.Read(reinterpret_cast<char*>(&status), 4));
        EXPECT_EQ(status, 0u);
        EXPECT_LT(RelayClock::now() - sent, std::chrono::seconds(20));
    }
    const int checked = checkedWrong();
    const auto elapsed = std::chrono::duration_cast<milliseconds>(RelayClock::now() - flooded).count();
    stop = true;
    Relay.Stop();  // ends the guesses still waiting
    for (std::thread& t : guessers) t.join();
    // The budget, one more per refill since, and one for rounding.
    EXPECT_LE(checked, 5 + int(elapsed / 300) + 1) << elapsed << " ms, " << next << " connections";
    EXPECT_GE(checked, 5);
    ConfigureTimerLog(QString(), 0);
}

// A right answer from an address whose wrong answer is still being held: it waits for that delay,
// however much longer than the time to answer, and is then checked and served.
TEST_F(RemoteRelayTest, ARightAnswerBehindAWrongAnswersDelay_IsCheckedNotClosed) {
    Settings.HandshakeLimitMs = 1500;
    Settings.WrongAnswerDelayMs = 4000;
    ASSERT_TRUE(Relay.Start(Settings));
    TRelayCaller wrong, right;
    ASSERT_TRUE(wrong.Open(Port));
    ASSERT_TRUE(right.Open(Port));
    const auto sent = RelayClock::now();
    ASSERT_TRUE(wrong.Answer(QStringLiteral("guess")));
    ASSERT_TRUE(right.Answer(QStringLiteral("secret")));
    uint32_t status = 99;
    ASSERT_TRUE(right.Read(reinterpret_cast<char*>(&status), 4)) << "closed unchecked";
    EXPECT_EQ(status, 0u);
    EXPECT_GE(RelayClock::now() - sent, milliseconds(4000));
    char none[4];
    EXPECT_FALSE(wrong.Read(none, 4));
}

// Remote editing switched off, or its password changed: the relay follows, and connections made
// with the old password end.
TEST_F(RemoteRelayTest, Follow_EndsConnectionsOfTheOldPasswordAndStopsWhenSwitchedOff) {
    ASSERT_TRUE(Relay.Follow(Settings));
    TPipeClient client;
    client.SetServerName(QStringLiteral("127.0.0.1"));
    client.SetPipeName(QString::fromLatin1(MainPipeName));
    Questions.Answer = TDecisionOutcome::Yes;
    ASSERT_TRUE(client.Connect(2000));
    ASSERT_TRUE(MonPumpUntil([&] { return Local.ClientCount() == 1; }));
    // The same settings again leave everything as it is.
    EXPECT_TRUE(Relay.Follow(Settings));
    TSyncCommRecord record;
    record.Msg = msgEnquireGrid;
    ASSERT_TRUE(client.Write(record.Encode().constData(), SyncCommRecordSize));
    ASSERT_TRUE(MonPumpUntil([&] { return ReceivedCount() == 1; }));
    EXPECT_TRUE(client.Connected());

    TRemoteRelaySettings changed = Settings;
    changed.RemoteEditingPassword = QStringLiteral("newer");
    EXPECT_TRUE(Relay.Follow(changed));
    EXPECT_TRUE(MonPumpUntil([&] {
        ProcessPipeEvents();
        return !client.Connected();
    }));
    TPipeClient other;
    other.SetServerName(QStringLiteral("127.0.0.1"));
    other.SetPipeName(QString::fromLatin1(MainPipeName));
    EXPECT_EQ(ConnectOffGuiThread(other), 1326);
    SetRemotePipePassword(QStringLiteral("127.0.0.1"), QStringLiteral("newer"));
    ASSERT_EQ(ConnectOffGuiThread(other), 0);

    changed.GlobalSettings = 0x17;  // bit 3 off
    EXPECT_FALSE(Relay.Follow(changed));
    EXPECT_FALSE(Relay.Listening());
    EXPECT_TRUE(MonPumpUntil([&] {
        ProcessPipeEvents();
        return !other.Connected();
    }));
    EXPECT_FALSE(testservers::PortAccepts(Port));
}

// Relayed connections that end leave no thread (and no thread stack) behind.
TEST_F(RemoteRelayTest, EndedConnections_LeaveNoThreadBehind) {
    ASSERT_TRUE(Relay.Start(Settings));
    Questions.Answer = TDecisionOutcome::Yes;
    const long vm0 = relayVmSizeKiB();
    for (int i = 0; i < 30; ++i) {
        TPipeClient client;
        client.SetServerName(QStringLiteral("127.0.0.1"));
        client.SetPipeName(QString::fromLatin1(MainPipeName));
        ASSERT_TRUE(client.Connect(2000)) << i;
        client.Disconnect(false);
    }
    ASSERT_TRUE(MonPumpUntil([&] { return Local.ClientCount() == 0; }));
    // A finished thread that is never joined keeps its 8 MiB stack mapped; joined ones are cached
    // by the C library only up to 40 MiB.
    EXPECT_TRUE(MonPumpUntil([&] { return relayVmSizeKiB() - vm0 < 100 * 1024; }))
        << (relayVmSizeKiB() - vm0) / 1024 << " MiB more";
}

// With no descriptor left for a new connection the relay waits before trying again, rather than
// spinning on the listener that stays readable, and takes connections again once it can.
TEST_F(RemoteRelayTest, OutOfDescriptors_BacksOffAndRecovers) {
    const QString logFile = Dir.filePath(QStringLiteral("timer.log"));
    ConfigureTimerLog(logFile, 10);
    ASSERT_TRUE(Relay.Start(Settings));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(Port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<int> waiting;
    for (int i = 0; i < 4; ++i) waiting.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // New descriptors always take the lowest free number: a limit at the lowest free one leaves none.
    int lowestFree = 0;
    while (::fcntl(lowestFree, F_GETFD) != -1) ++lowestFree;
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit none = saved;
    none.rlim_cur = rlim_t(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    bool connected = true;
    for (int s : waiting) connected = connected && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    // A relay retrying at once would fail thousands of times before the third pause could end;
    // one that waits fails at most once per shortest pause. A busy machine only slows it down.
    const int failures0 = Relay.AcceptFailures();
    const auto wall0 = RelayClock::now();
    const bool retried = MonPumpUntil([&] { return Relay.AcceptFailures() - failures0 >= 3; }, 6000);
    const double waitedMs = std::chrono::duration<double, std::milli>(RelayClock::now() - wall0).count();
    const int failures = Relay.AcceptFailures() - failures0;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(connected);
    ASSERT_TRUE(retried) << "the relay never tried the waiting callers";
    EXPECT_LE(failures, int(waitedMs / 100) + 1) << failures << " failed accepts in " << waitedMs << " ms";

    TPipeClient client;
    client.SetServerName(QStringLiteral("127.0.0.1"));
    client.SetPipeName(QString::fromLatin1(MainPipeName));
    Questions.Answer = TDecisionOutcome::Yes;
    EXPECT_TRUE(MonPumpUntil([&] { return client.Connect(2000); }, 20));
    client.Disconnect(false);
    for (int s : waiting) ::close(s);
    // The line written while no file could be opened goes out with a later one.
    TimerLog(QStringLiteral(" test end"), 1);
    QFile f(logFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("Remote monitoring: cannot take connections"));
    ConfigureTimerLog(QString(), 0);
}

// A relayed connection whose thread cannot be made is refused (1450); the program goes on. The relay
// runs in a child process whose user may make no more threads once the relay is listening.
TEST_F(RemoteRelayTest, NoThreadForAConnection_RefusesItAndTheProgramGoesOn) {
    ConfigureTimerLog(QString(), 0);
    int go[2];
    int ready[2];
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-safe endings from here: the child never returns into the test runner.
        ::close(go[1]);
        ::close(ready[0]);
        TRemoteRelay relay;
        if (!relay.Start(Settings)) ::_exit(3);
        // The limit binds users other than root only.
        if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0) ::_exit(4);
        const rlimit none{0, 0};
        if (::setrlimit(RLIMIT_NPROC, &none) != 0) ::_exit(5);
        char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) ::_exit(6);
        (void)!::read(go[0], &byte, 1);  // until the test closes its end
        ::_exit(relay.Listening() ? 0 : 7);
    }
    ::close(go[0]);
    ::close(ready[1]);
    // A test that fails half-way does not leave the child behind.
    struct TChildGuard {
        pid_t Pid;
        int& Go;
        ~TChildGuard() {
            if (Go >= 0) ::close(Go);
            if (Pid > 0) {
                ::kill(Pid, SIGKILL);
                ::waitpid(Pid, nullptr, 0);
            }
        }
    } guard{child, go[1]};
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    for (int i = 0; i < 3; ++i) {
        TRelayCaller caller;
        ASSERT_TRUE(caller.Open(Port)) << i;
        ASSERT_TRUE(caller.Answer(QStringLiteral("secret"))) << i;
        uint32_t status = 0;
        ASSERT_TRUE(caller.Read(reinterpret_cast<char*>(&status), 4)) << i;
        EXPECT_EQ(status, 1450u) << i;
    }
    int waitStatus = 0;
    EXPECT_EQ(::waitpid(child, &waitStatus, WNOHANG), 0) << "the relay's process ended";
    ::close(go[1]);
    go[1] = -1;
    ASSERT_EQ(::waitpid(child, &waitStatus, 0), child);
    guard.Pid = 0;
    EXPECT_TRUE(WIFEXITED(waitStatus)) << "signal " << (WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0);
    EXPECT_EQ(WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1, 0);
}

}  // namespace
