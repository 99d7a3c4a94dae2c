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
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace sshtests;

// ShellEscape is checked by its exact bytes. Between single quotes a POSIX shell takes each byte
// literally, so the quote itself is the one byte that needs work: a'b closes the quotes, adds \'
// outside them and opens them again, which gives 'a'\''b'.
TEST(SshShellEscape, EveryNameIsOneSingleQuotedWord) {
    struct TCase {
        QByteArray In, Out;
        bool KeepStar;
    };
    // Two rows are about edge cases of the input: the single byte \xb4 is no valid UTF-8 and must
    // pass unchanged, and the empty name must still give '', or the argument would vanish from the
    // command line and the next one would take its place.
    const TCase cases[] = {
        {"plain-name_1.txt", "'plain-name_1.txt'", false},
        {"/x/a b", "'/x/a b'", false},
        {"a*b", "'a*b'", false},
        {"a*b", "'a'*'b'", true},
        {"*", "*", true},
        {"d/*", "'d/'*", true},
        {"a'b", "'a'\\''b'", false},
        {"'", "''\\'''", false},
        {"x>y<z", "'x>y<z'", false},
        {"[q]\"\\$`!;&|(){}#?~=%^,:@+", "'[q]\"\\$`!;&|(){}#?~=%^,:@+'", false},
        {"\xc3\xbc.txt", "'\xc3\xbc.txt'", false},
        {"\xb4", "'\xb4'", false},
        {"", "''", false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TdmSyncFTP_SSHBase::ShellEscape(c.In, c.KeepStar), c.Out) << c.In.constData();
}

// What a POSIX shell makes of a quoted word: exactly the name as one argument, nothing run.
TEST(SshShellEscape, TheShellReadsBackExactlyTheName) {
    // Unquoted, these names would be split, expanded or run by the shell. The ones with a leading
    // dash are here for the quoting alone, because printf takes them as arguments after its
    // format.
    const QByteArray names[] = {"-x",   "--help", "-rf", "a b", "a'b", "$(x)",   "a;b",  "`id`",
                                "a\\b", "\"q\"",  "!x",  "~",   "*",   "\xc3\xa9\xe6\x97\xa5", "''", "a\\'b"};
    for (const QByteArray& name : names) {
        QProcess sh;
        // The format reaches sh as '%s\0', and printf uses it again for each further argument. A
        // name that fell into two words would so print two NULs: a b would come back as a, NUL, b,
        // NUL and fail the comparison.
        sh.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"), QString::fromUtf8("printf '%s\\0' " + TdmSyncFTP_SSHBase::ShellEscape(name))});
        ASSERT_TRUE(sh.waitForFinished(30000));
        EXPECT_EQ(sh.readAllStandardOutput(), name + '\0') << name.constData();
    }
}

// Quotes do not keep a program from reading -rf as an option, since the shell removes them first.
// ShellWord therefore puts ./ before a name that starts with a dash. A path that starts with a
// slash, or a dash further inside the name, needs nothing.
TEST(SshShellEscape, ARelativeNameWithALeadingDashIsNoOption) {
    EXPECT_EQ(TdmSyncFTP_SSHBase::ShellWord("-rf"), QByteArray("'./-rf'"));
    EXPECT_EQ(TdmSyncFTP_SSHBase::ShellWord("--help"), QByteArray("'./--help'"));
    EXPECT_EQ(TdmSyncFTP_SSHBase::ShellWord("/x/-rf"), QByteArray("'/x/-rf'"));
    EXPECT_EQ(TdmSyncFTP_SSHBase::ShellWord("a-b"), QByteArray("'a-b'"));
}

// SplitServerPort splits at a colon only where the rest can be a port. In h:0, h:99999 and h:x it
// cannot, so the whole text stays the host. Several colons without brackets, as in fe80::1:2, are
// an IPv6 address and are not split either; [::1]:2200 is the form that gives such an address a
// port.
TEST(SshServerPort, AServerNameMayBringItsPort) {
    struct TCase {
        QByteArray Server;
        // The expected return value: whether the text brought a port. It says nothing about
        // changes to the host, as [::1] loses its brackets and still returns false.
        bool Given;
        QByteArray Host;
        int32_t Port;
    };
    const TCase cases[] = {
        {"h.example", false, "h.example", 22},
        {"h.example:2222", true, "h.example", 2222},
        {"127.0.0.1:8873", true, "127.0.0.1", 8873},
        {"::1", false, "::1", 22},
        {"[::1]", false, "::1", 22},
        {"[::1]:2200", true, "::1", 2200},
        {"fe80::1:2", false, "fe80::1:2", 22},
        {"h:0", false, "h:0", 22},
        {"h:99999", false, "h:99999", 22},
        {"h:x", false, "h:x", 22},
    };
    for (const TCase& c : cases) {
        QByteArray host;
        // The caller's default goes in with the call. Where the text names no port it has to come
        // out untouched, which is why those rows expect 22.
        int32_t port = 22;
        EXPECT_EQ(SplitServerPort(c.Server, host, port), c.Given) << c.Server.constData();
        EXPECT_EQ(host, c.Host) << c.Server.constData();
        EXPECT_EQ(port, c.Port) << c.Server.constData();
    }
}

// Quoting is not enough for these names: ShellEscape raises an error instead of returning a word.
// DEL (0x7f) has a case of its own because it lies outside the range 0x00 to 0x1f that holds the
// other three.
TEST(SshShellEscape, ControlCharactersAreRefused) {
    for (const QByteArray& name :
         {QByteArray("a\nb"), QByteArray("a\rb"), QByteArray("tab\there"), QByteArray("x\x7f")}) {
        try {
            TdmSyncFTP_SSHBase::ShellEscape(name);
            // Printed as hex, because the raw name would put its control character into the test
            // output.
            ADD_FAILURE() << "no exception for " << name.toHex().constData();
        } catch (const EZQFTPError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Control character in name: ") + QString::fromUtf8(name));
        }
    }
}

// The back-end is not connected, so MakeFullPath has to work on the text of FTPCurrentDir and the
// name alone. Its second argument chooses between the quoted word for a shell command and the
// plain path.
TEST(SshPaths, FullPathsFromTheCurrentFolder) {
    TdmSyncFTP_SSH backend(false);
    backend.FTPCurrentDir = "/x";
    EXPECT_EQ(backend.MakeFullPath("a b", true), QByteArray("'/x/a b'"));
    EXPECT_EQ(backend.MakeFullPath("a b", false), QByteArray("/x/a b"));
    EXPECT_EQ(backend.MakeFullPath("/abs/f", false), QByteArray("/abs/f"));
    // An empty name stands for the current folder itself, without a slash at the end.
    EXPECT_EQ(backend.MakeFullPath("", false), QByteArray("/x"));
    // The .. is resolved in the text: /x/sub/../g loses sub and becomes /x/g, though no server was
    // asked whether sub exists.
    EXPECT_EQ(backend.MakeFullPath("sub/../g", false), QByteArray("/x/g"));
    // The root already ends in a slash, so joining must not add a second one and make //f.
    backend.FTPCurrentDir = "/";
    EXPECT_EQ(backend.MakeFullPath("f", false), QByteArray("/f"));
}

// Each option field is a bit mask in which a set bit chooses one algorithm. The test covers the
// three outcomes: a chosen algorithm is offered, a chosen one that cannot be offered is named in
// Skipped, and certain modern ones are offered though no bit asks for them.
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
    // No bit set above stands for this cipher; it is one of those that stay whatever the profile
    // chooses. The same holds for the etm MAC and curve25519 below.
    EXPECT_TRUE(ciphers.contains("chacha20-poly1305@openssh.com"));
    EXPECT_TRUE(lists.HostKeyTypes.split(',').contains("ssh-ed25519"));
    EXPECT_TRUE(lists.HostKeyTypes.split(',').contains("rsa-sha2-256"));
    EXPECT_TRUE(lists.Macs.split(',').contains("hmac-sha1"));
    EXPECT_FALSE(lists.Macs.split(',').contains("hmac-sha2-256"));
    EXPECT_TRUE(lists.Macs.split(',').contains("hmac-sha2-512-etm@openssh.com"));
    EXPECT_TRUE(lists.KeyExchanges.split(',').contains("diffie-hellman-group14-sha1"));
    EXPECT_FALSE(lists.KeyExchanges.split(',').contains("diffie-hellman-group1-sha1"));
    EXPECT_TRUE(lists.KeyExchanges.split(',').contains("curve25519-sha256"));
    // The order counts in this comparison: ciphers, host keys, MACs, then key exchanges. The
    // unused bit 0 of the key exchanges is set in the mask but adds no entry.
    EXPECT_EQ(lists.Skipped, (QStringList{QStringLiteral("TWOFISH256"), QStringLiteral("DSS"), QStringLiteral("UMAC32"),
                                          QStringLiteral("RSA1024_SHA1")}));
}

// ---- Host keys, with a settings store of the test's own and questions answered by the test.

int gQuestions = 0;
// What AnswerQuestion returns. SetUp resets the counter but not this, so a test that expects a
// question sets it before connecting.
bool gAnswer = false;
// Stands in for the user. DecisionCallback holds a plain function pointer, which can carry no
// state, so the count and the answer go through the two globals.
bool AnswerQuestion(const QString& Text, bool, bool, int) {
    ++gQuestions;
    EXPECT_TRUE(Text.startsWith(QStringLiteral("Please verify the SSH public key fingerprint. Is it correct?")));
    return gAnswer;
}

// Swaps three things shared by the whole process for the time of one test: the settings store, the
// callback that asks the user, and the list of accepted host keys. What one test accepts must not
// be known to the next.
class SshHostKeys : public ::testing::Test {
protected:
    // The store is switched before the list is emptied, because ResetKnownSSHHosts clears the
    // stored setting too and has to hit the test's own store.
    void SetUp() override {
        ASSERT_TRUE(Server().Ready());
        UseTestSettings(dir_);
        saved_ = DecisionCallback.load();
        DecisionCallback = &AnswerQuestion;
        gQuestions = 0;
        TdmSyncFTP_SSHBase::ResetKnownSSHHosts();
    }
    // The list is emptied while the test's store is still in place; DropTestSettings comes last
    // for that reason.
    void TearDown() override {
        DecisionCallback.store(saved_);
        TdmSyncFTP_SSHBase::ResetKnownSSHHosts();
        DropTestSettings();
    }
    // Without a lastokkey the object vouches for no key itself, so a connect has to find the key
    // in the list of accepted ones or ask.
    static std::unique_ptr<TdmSyncFTP_SecureBlackBox> Unconnected() {
        auto backend = std::make_unique<TdmSyncFTP_SecureBlackBox>();
        Prepare(*backend, TLogon{});
        backend->lastokkey.clear();
        return backend;
    }
    // Connects on a thread of no thread class: the message of the failure, empty on success.
    static QString ConnectOnPlainThread(TdmSyncFTP_SecureBlackBox& Backend) {
        QString failure;
        // An exception that left the thread's function would end the process, so it is caught
        // inside and handed over as text. The reference to failure stays valid because the thread
        // is joined before the function returns.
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
    // The callback that was set before the test, put back by TearDown.
    bool (*saved_)(const QString&, bool, bool, int) = nullptr;
};

TEST_F(SshHostKeys, FingerprintIsTheColonSha1OfTheKeyBlob) {
    const QByteArray line = ReadLocal(Server().HostPublicKeyFile());
    // A public key line holds the type, the key in base64 and a comment, separated by blanks.
    // Field 1 is the key, and its decoded bytes are what the fingerprint is made of.
    const QByteArray blob = QByteArray::fromBase64(line.split(' ').value(1));
    const QString expected = QString::fromLatin1(QCryptographicHash::hash(blob, QCryptographicHash::Sha1).toHex(':'));
    auto backend = Unconnected();
    // The key and the server it belongs to are set as a pair. Together they let the connect pass
    // without a question, which the count of 0 below confirms.
    backend->lastokkey = expected;
    backend->lastokhost = ServerKey();
    backend->FTPConnect(20000, true, true);
    EXPECT_EQ(backend->fptocheck, expected);
    // SHA-1 has 20 bytes: 40 hex digits and 19 colons between them make 59 characters.
    EXPECT_EQ(backend->fptocheck.size(), 59);
    EXPECT_EQ(backend->fptocheck, backend->fptocheck.toLower());
    EXPECT_EQ(gQuestions, 0);
}

// A key can be known from the stored list or from the object's own lastokkey. The test takes the
// two apart: the second object has only the list, the first one after the reset has only its own
// memory, and the third has neither and is refused.
TEST_F(SshHostKeys, AcceptedOnTheGuiThreadRememberedPerObjectRefusedWhereNobodyAsks) {
    const QString fingerprint = HostFingerprint();
    auto first = Unconnected();
    gAnswer = true;
    first->FTPConnect(20000, true, true);
    EXPECT_EQ(gQuestions, 1);
    EXPECT_EQ(ReadSetting(QStringLiteral("KnownSSHHosts"), QStringLiteral("Main")), StoredHostKey());
    EXPECT_EQ(first->lastokkey, fingerprint);

    // A second object asks nothing: the list holds the key.
    auto second = Unconnected();
    EXPECT_EQ(ConnectOnPlainThread(*second), QString());

    // Empties the list in memory and in the store, so that from here on just the first object
    // still knows the key.
    TdmSyncFTP_SSHBase::ResetKnownSSHHosts();
    EXPECT_EQ(ReadSetting(QStringLiteral("KnownSSHHosts"), QStringLiteral("Main")), QString());
    // Ends the first session, so that the next call has to make a new connection and check the
    // host key again.
    first->FTPDisconnect();
    EXPECT_EQ(ConnectOnPlainThread(*first), QString());

    auto third = Unconnected();
    TRecordingWalker walker(third.get());
    EXPECT_EQ(ConnectOnPlainThread(*third), SSHServerUnknownMessage);
    EXPECT_EQ(walker.NotStartedMsg, SSHServerUnknownMessage);
    EXPECT_FALSE(third->FTPConnected());
    // Still the one question of the first connect: the plain thread of the third object was
    // refused without asking.
    EXPECT_EQ(gQuestions, 1);
}

// A no must end like a connect where nobody can be asked, with the same message in the exception
// and at the walker, and it must leave nothing in the stored list.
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

// The connect runs on a worker, but the question has to appear on the GUI thread. That thread is
// inside WaitFor meanwhile, so WaitFor must serve questions or both threads would wait for each
// other.
TEST_F(SshHostKeys, ARunThreadAsksOnTheGuiThread) {
    TFakeQuestionHost host;
    host.BoxAnswers = {IDYES};
    auto backend = Unconnected();
    // A text that is not empty to begin with, so that a worker whose body did not run fails the
    // check below instead of looking like a success.
    QString failure = QStringLiteral("not run");
    std::unique_ptr<TWorker> worker(CreateZQThread<TWorker>([&] {
        try {
            backend->FTPConnect(20000, true, true);
            failure.clear();
        } catch (const std::exception& e) {
            failure = ExceptionMessage(e);
        }
    }));
    // One day in milliseconds, 86,400,000, so that the stop timeout plays no part in this test.
    worker->SetStopTimeout(24 * 3600 * 1000);
    worker->WaitFor();  // serves the worker's question
    EXPECT_EQ(failure, QString());
    // An assertion that ends the test, because the lines below index the first entry.
    ASSERT_EQ(host.Shown.size(), 1u);
    EXPECT_TRUE(host.Shown[0].OnGuiThread);
    EXPECT_TRUE(host.Shown[0].Text.startsWith(QStringLiteral("Please verify the SSH public key fingerprint. Is it correct?")));
    EXPECT_TRUE(host.Shown[0].Text.endsWith(HostFingerprint()));
    EXPECT_EQ(ReadSetting(QStringLiteral("KnownSSHHosts"), QStringLiteral("Main")), StoredHostKey());
}

// Passes every connection made to its own port on 127.0.0.1 on to Target's port: the same server,
// with the same host key, reached on another port.
class TPortForwarder {
public:
    // The socket is bound to port 0, so the system picks a free one and getsockname reads it back.
    // If a step fails, the constructor returns with port 0 and no thread, and the user of the
    // class has to check Port().
    explicit TPortForwarder(uint16_t Target) : target_(Target) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::pipe2(stop_, O_CLOEXEC) != 0)
            return;
        port_ = ntohs(address.sin_port);
        // Started last, because Run reads the listener, the pipe and the target port from the
        // moment it begins.
        thread_ = std::thread([this] { Run(); });
    }
    // Run waits without a time limit, so a byte in the pipe wakes it. The descriptors are closed
    // after the join, since the thread polls them until then.
    ~TPortForwarder() {
        if (thread_.joinable()) {
            const char wake = 'x';
            EXPECT_EQ(::write(stop_[1], &wake, 1), 1);
            thread_.join();
        }
        // Descriptors start at -1, so those a failed constructor did not open are left out.
        for (const int fd : {listener_, stop_[0], stop_[1]})
            if (fd >= 0) ::close(fd);
    }
    uint16_t Port() const { return port_; }

private:
    // One thread handles the listener and all connections with poll. It returns when the stop pipe
    // has something to read or poll itself fails.
    void Run() {
        std::vector<std::pair<int, int>> pairs;  // (accepted, to the target)
        for (;;) {
            // Built anew each round, since the set of connections changes. The stop pipe and the
            // listener come first, followed by two entries for each pair.
            std::vector<pollfd> watched{{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            for (const auto& [a, b] : pairs) {
                watched.push_back({a, POLLIN, 0});
                watched.push_back({b, POLLIN, 0});
            }
            if (::poll(watched.data(), nfds_t(watched.size()), -1) < 0) break;
            if (watched[0].revents) break;
            if (watched[1].revents & POLLIN) {
                const int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                const int onward = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in target{};
                target.sin_family = AF_INET;
                target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                target.sin_port = htons(target_);
                // The client's connection is already accepted when the onward one is tried. If
                // that fails, both ends are closed, so the client sees its connection end instead
                // of waiting for a reply.
                if (accepted >= 0 && onward >= 0 &&
                    ::connect(onward, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
                    pairs.emplace_back(accepted, onward);
                } else {
                    if (accepted >= 0) ::close(accepted);
                    if (onward >= 0) ::close(onward);
                }
            }
            std::vector<std::pair<int, int>> open;
            for (size_t i = 0; i < pairs.size(); ++i) {
                bool alive = true;
                for (int side = 0; side < 2 && alive; ++side) {
                    const short events = watched[2 + 2 * i + side].revents;
                    if (!events) continue;
                    const int from = side == 0 ? pairs[i].first : pairs[i].second;
                    const int to = side == 0 ? pairs[i].second : pairs[i].first;
                    char buffer[65536];
                    const ssize_t got = ::read(from, buffer, sizeof buffer);
                    // A read of 0 is the end of the stream and a negative one an error; either
                    // ends the pair in both directions. A short send ends it too, because the
                    // unsent rest would be lost. MSG_NOSIGNAL turns a closed receiver into an
                    // error return instead of a SIGPIPE that would kill the test program.
                    alive = got > 0 && ::send(to, buffer, size_t(got), MSG_NOSIGNAL) == got;
                }
                if (alive) {
                    open.push_back(pairs[i]);
                } else {
                    ::close(pairs[i].first);
                    ::close(pairs[i].second);
                }
            }
            pairs = open;
        }
        // Connections still open when the stop byte arrives are closed here, as pairs holds the
        // sole record of them.
        for (const auto& [a, b] : pairs) {
            ::close(a);
            ::close(b);
        }
    }

    uint16_t target_;
    // In host byte order; 0 as long as the forwarder is not running.
    uint16_t port_ = 0;
    int listener_ = -1;
    // The pipe that stops Run: it polls the read end [0], and the destructor writes to [1].
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

// A back-end for the sshd as Host:Port names it, IPv4 only (so "localhost" is 127.0.0.1 too).
std::unique_ptr<TdmSyncFTP_SecureBlackBox> UnconnectedTo(const QByteArray& Host, int Port) {
    // No accepted key is set on the object, so what decides is the stored list or the question.
    // Host and port are parameters because an accepted key is bound to both.
    auto backend = std::make_unique<TdmSyncFTP_SecureBlackBox>();
    TFTPSettings settings = SettingsFor(TLogon{});
    settings.FTPPort = Port;
    settings.FTPFlags |= 0x8000;
    bool forceUtc = false;
    backend->FTPSetParameters("", Host, Server().User().toUtf8(), "", "", 20000, settings, false, forceUtc);
    return backend;
}

// All three cases reach the same sshd with the same key; just the name or the port differs.
// Acceptance must depend on these as well as on the fingerprint, so localhost is refused although
// the key was accepted for 127.0.0.1.
TEST_F(SshHostKeys, AKeyAcceptedForOneHostAndPortIsRefusedForAnother) {
    TPortForwarder otherPort(Server().Port());
    ASSERT_NE(otherPort.Port(), 0);
    gAnswer = true;
    // The back-end is a temporary and gone after this statement, so afterwards the acceptance
    // exists in the stored list alone.
    UnconnectedTo("127.0.0.1", Server().Port())->FTPConnect(20000, true, true);
    ASSERT_EQ(gQuestions, 1);
    EXPECT_EQ(ReadSetting(QStringLiteral("KnownSSHHosts"), QStringLiteral("Main")), StoredHostKey());

    struct TCase {
        const char* Name;
        QByteArray Host;
        int Port;
        bool Accepted;
    };
    const TCase cases[] = {
        {"the accepted server", "127.0.0.1", Server().Port(), true},
        {"another name of the host", "localhost", Server().Port(), false},
        {"the same server on another port", "127.0.0.1", otherPort.Port(), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Where nobody can be asked, only the accepted server gets through.
        auto backend = UnconnectedTo(c.Host, c.Port);
        TRecordingWalker walker(backend.get());
        EXPECT_EQ(ConnectOnPlainThread(*backend), c.Accepted ? QString() : SSHServerUnknownMessage);
        EXPECT_EQ(walker.NotStartedMsg, c.Accepted ? QString() : SSHServerUnknownMessage);
        // Attended, the user is asked as about any unknown key; a no refuses it.
        gAnswer = false;
        // The counter runs on over the cases, so each one compares with its value before the
        // attended connect: no new question for the accepted server, exactly one for the others.
        const int before = gQuestions;
        auto attended = UnconnectedTo(c.Host, c.Port);
        QString failure;
        try {
            attended->FTPConnect(20000, true, true);
        } catch (const std::exception& e) {
            failure = ExceptionMessage(e);
        }
        EXPECT_EQ(failure, c.Accepted ? QString() : SSHServerUnknownMessage);
        EXPECT_EQ(gQuestions, before + (c.Accepted ? 0 : 1));
    }
    // The refusals neither added an entry nor removed the accepted one.
    EXPECT_EQ(ReadSetting(QStringLiteral("KnownSSHHosts"), QStringLiteral("Main")), StoredHostKey());
}

// The list is read once per process: run only by the test below, in a new process of this program,
// without the fixture's emptying of the list (which counts as reading it).
class SshHostKeysFreshProcess : public SshHostKeys {
protected:
    // Repeats the base class's steps except the last, ResetKnownSSHHosts. With that call the list
    // would count as read, and the setting the test writes afterwards would not be looked at.
    void SetUp() override {
        ASSERT_TRUE(Server().Ready());
        UseTestSettings(dir_);
        saved_ = DecisionCallback.load();
        DecisionCallback = &AnswerQuestion;
        gQuestions = 0;
    }
};

// The DISABLED_ prefix keeps this out of a normal run, where earlier tests have already read the
// list. The test below starts it by name in a process of its own.
TEST_F(SshHostKeysFreshProcess, DISABLED_ABareFingerprintIsBoundToTheFirstServerItIsUsedFor) {
    // An entry with a fingerprint but no server. It has to be written before the first connect,
    // which reads the list.
    WriteSetting(QStringLiteral("KnownSSHHosts"), u',' + HostFingerprint(), QStringLiteral("Main"));
    QTemporaryDir logs;
    TTextFile runLog;
    runLog.Assign(logs.filePath(QStringLiteral("run.log")));
    runLog.Rewrite();
    // The pointer refers to a local object, so it is set back to null before the log is closed and
    // goes out of scope.
    ThreadRunLogFile = &runLog;
    QString protocol;
    {
        TProtocolCapture capture;
        auto backend = UnconnectedTo("127.0.0.1", Server().Port());
        TRecordingWalker walker(backend.get());
        // With nobody to ask, the connect can pass only because the bare fingerprint is accepted.
        walker.Unattended = true;
        backend->FTPConnect(20000, true, true);
        EXPECT_TRUE(backend->FTPConnected());
        // Copied out, because the capture ends with this block while the text is checked after it.
        protocol = capture.Text();
    }
    ThreadRunLogFile = nullptr;
    runLog.Close();
    EXPECT_EQ(gQuestions, 0);
    // The connect has rewritten the entry: the bare fingerprint is now stored in the form that
    // names the server.
    EXPECT_EQ(ReadSetting(QStringLiteral("KnownSSHHosts"), QStringLiteral("Main")), StoredHostKey());
    const QString line = QStringLiteral("Accepted SSH host key ") + HostFingerprint() +
                         QStringLiteral(" named no server; it is bound to 127.0.0.1:%1 and accepted only there from "
                                        "now on.")
                             .arg(Server().Port());
    QFile written(logs.filePath(QStringLiteral("run.log")));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(written.readAll()).contains(line));
    EXPECT_TRUE(protocol.contains(line)) << protocol.toStdString();

    // Another name of the same server no longer gets the key.
    auto other = UnconnectedTo("localhost", Server().Port());
    TRecordingWalker walker(other.get());
    walker.Unattended = true;
    EXPECT_THROW(other->FTPConnect(20000, true, true), Exception);
    EXPECT_EQ(walker.NotStartedMsg, SSHServerUnknownMessage);
    EXPECT_EQ(ReadSetting(QStringLiteral("KnownSSHHosts"), QStringLiteral("Main")), StoredHostKey());
}

// Runs this same program again with a filter for the one disabled test, so that the list of
// accepted keys is still unread there.
TEST(SshHostKeysSettings, ABareFingerprintIsBoundToTheFirstServerItIsUsedFor) {
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The link in /proc leads to the running executable, whatever the current folder or the name
    // it was started by.
    child.start(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
                {QStringLiteral("--gtest_filter=SshHostKeysFreshProcess."
                                "DISABLED_ABareFingerprintIsBoundToTheFirstServerItIsUsedFor"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForFinished(180000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // The exit code alone is not enough: GoogleTest also returns 0 when the filter matches no
    // test, for instance after a renaming.
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

// ---- Log-on.

TEST(SshLogon, AWrongPasswordTriesKeyboardThenPasswordAndGivesUp) {
    ASSERT_TRUE(Server().Ready());
    if (!Server().PasswordLogin()) GTEST_SKIP() << "the password user needs a test run as root";
    TProtocolCapture capture;
    TdmSyncFTP_SecureBlackBox backend;
    TLogon logon;
    logon.Password = true;
    // The log lines below show how the types alternate: 4, the password, is tried first, then 16,
    // the keyboard dialogue, then 4 once more before the log-on is given up.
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
    // indexOf returns -1 for a missing text. With the first position at least 0 and each later one
    // greater than the one before, all four lines are present and in this order.
    const qsizetype one = log.indexOf(QStringLiteral("AuthTypes=4 Attempt 1"));
    const qsizetype two = log.indexOf(QStringLiteral("AuthTypes=16 Attempt 2"));
    const qsizetype three = log.indexOf(QStringLiteral("AuthTypes=4 Attempt 3"));
    const qsizetype refused = log.indexOf(QStringLiteral("Authentication failed, log on refused."));
    EXPECT_GE(one, 0) << log.toStdString();
    EXPECT_GT(two, one);
    EXPECT_GT(three, two);
    EXPECT_GT(refused, three);
    // The log is captured over the whole log-on, and the password must not show up in it at any
    // attempt.
    EXPECT_FALSE(log.contains(QStringLiteral("wrong password")));
}

TEST(SshLogon, ThePasswordLogsOnAndTheKeyLogsOn) {
    ASSERT_TRUE(Server().Ready());
    if (!Server().PasswordLogin()) GTEST_SKIP() << "the password user needs a test run as root";
    TLogon password;
    password.Password = true;
    auto byPassword = Connected<TdmSyncFTP_SecureBlackBox>(password, QString());
    EXPECT_TRUE(byPassword->FTPConnected());
    // No folder was passed to Connected, so the session is still in the home folder of the
    // password user.
    EXPECT_EQ(byPassword->FTPRetrieveCurrentDir(), QByteArray("/home/sshtest"));
    auto byKey = Connected<TdmSyncFTP_SecureBlackBox>(TLogon{}, QString());
    EXPECT_TRUE(byKey->FTPConnected());
}

}  // namespace
