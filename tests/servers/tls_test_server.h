// "openssl s_server" on 127.0.0.1 for the tests that need a TLS server, and the openssl
// command-line tool (the Debian package openssl) for making and reading test certificates. The
// server is stopped by its process id when its object goes, whatever the test's outcome.
#pragma once

#include "servers/port_owner.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <initializer_list>
#include <thread>
#include <vector>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace testservers {

// The command-line tool's standard output; the test fails when it does not end well.
inline QString OpenSSL(const QStringList& Args, const QString& Folder) {
    QProcess p;
    p.setWorkingDirectory(Folder);
    p.start(QStringLiteral("openssl"), Args);
    if (!p.waitForStarted(10000)) {
        ADD_FAILURE() << "the openssl command-line tool (Debian package openssl) cannot be started";
        return QString();
    }
    const bool finished = p.waitForFinished(60000);
    EXPECT_TRUE(finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        << "openssl " << Args.join(u' ').toStdString() << ": " << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The value after "=" of a one-line answer such as "sha1 Fingerprint=AB:CD:...".
inline QString ValueAfterEquals(const QString& Line) { return Line.mid(Line.indexOf(u'=') + 1).trimmed(); }

// A self-signed certificate for 127.0.0.1 (valid two days) and its key, made in Folder as
// cert.pem and key.pem; Fingerprint is its SHA-1 as openssl prints it ("AB:CD:...").
struct TSelfSignedCertificate {
    QString CertificateFile, KeyFile, Fingerprint;
};
inline TSelfSignedCertificate MakeSelfSignedCertificate(const QString& Folder) {
    OpenSSL({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
             QStringLiteral("-nodes"), QStringLiteral("-keyout"), QStringLiteral("key.pem"), QStringLiteral("-out"),
             QStringLiteral("cert.pem"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
             QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")},
            Folder);
    TSelfSignedCertificate made;
    made.CertificateFile = Folder + QStringLiteral("/cert.pem");
    made.KeyFile = Folder + QStringLiteral("/key.pem");
    made.Fingerprint = ValueAfterEquals(OpenSSL({QStringLiteral("x509"), QStringLiteral("-in"), made.CertificateFile,
                                                 QStringLiteral("-noout"), QStringLiteral("-fingerprint"),
                                                 QStringLiteral("-sha1")},
                                                Folder));
    return made;
}

// Ends a server the test started: SIGTERM to its process id, SIGKILL when it has not ended
// within GraceMilliseconds; the id is cleared.
inline void StopServerProcess(QProcess& Process, pid_t& Pid, int GraceMilliseconds) {
    if (Pid > 0 && Process.state() != QProcess::NotRunning) {
        ::kill(Pid, SIGTERM);
        if (!Process.waitForFinished(GraceMilliseconds)) {
            ::kill(Pid, SIGKILL);
            Process.waitForFinished(5000);
        }
    }
    Pid = 0;
}

// Kills a server the test started at once, with every process it forked (its sessions): the way a
// machine or a service fails, with no chance to finish a transfer. The tree is stopped first so
// that it forks no more while it is gathered; the gathering is repeated until a whole pass over
// the processes finds no further member, so that a child whose fork was under way when its parent
// was stopped is stopped too. The id is cleared.
inline void KillServerTree(QProcess& Process, pid_t& Pid) {
    if (Pid <= 0 || Process.state() == QProcess::NotRunning) {
        Pid = 0;
        return;
    }
    std::vector<pid_t> tree{Pid};
    ::kill(Pid, SIGSTOP);
    for (bool grew = true; grew;) {
        grew = false;
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool numeric = false;
            const pid_t pid = pid_t(entry.toInt(&numeric));
            if (!numeric || std::find(tree.begin(), tree.end(), pid) != tree.end()) continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly)) continue;
            const QByteArray text = stat.readAll();
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1 && std::find(tree.begin(), tree.end(), pid_t(fields[1].toInt())) != tree.end()) {
                ::kill(pid, SIGSTOP);
                tree.push_back(pid);
                grew = true;
            }
        }
    }
    for (pid_t pid : tree) ::kill(pid, SIGKILL);
    Process.waitForFinished(10000);
    // A killed process may still end a system call it was in (a rename, a write): the kill is
    // done once no member of the tree runs any more (gone, or a zombie waiting for its parent).
    const auto running = [](pid_t pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) return false;
        const QByteArray text = stat.readAll();
        const int close = text.lastIndexOf(')');
        return close > 0 && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until && std::any_of(tree.begin(), tree.end(), running))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Pid = 0;
}

inline bool PortAccepts(uint16_t Port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(Port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

// Waits up to Seconds for the started server to accept connections on every one of Ports, each
// through a listener of its own; false when it ended or did not listen in time. A port that another
// program took first accepts too, but the started server never gets it: it ends at once or keeps
// failing to bind, and the caller starts it again on other ports.
inline bool WaitUntilAccepting(QProcess& Process, std::initializer_list<uint16_t> Ports, int Seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
    // A listener of another program on one of the ports for this long means the server will not get it.
    const auto foreignLimit = std::chrono::seconds(std::min(Seconds, 20));
    std::chrono::steady_clock::time_point foreignSince{};
    while (std::chrono::steady_clock::now() < until && Process.state() == QProcess::Running) {
        bool all = true;
        for (const uint16_t port : Ports) all = all && PortAccepts(port);
        if (all) {
            bool ours = true;
            for (const uint16_t port : Ports) ours = ours && ListenerBelongsTo(pid_t(Process.processId()), port);
            if (ours) return true;
            const auto now = std::chrono::steady_clock::now();
            if (foreignSince == std::chrono::steady_clock::time_point{}) foreignSince = now;
            if (now - foreignSince > foreignLimit) return false;
        } else {
            foreignSince = {};
        }
        Process.waitForFinished(50);
    }
    return false;
}

// "openssl s_server" on 127.0.0.1 with the test certificate, stopped by its process id when the
// object goes, whatever the test's outcome.
class TTestTLSServer {
public:
    // A port found free may be taken by a test running in parallel before the server binds it; the
    // server then ends at once and is started again on another port.
    // Extra: further s_server options, e.g. {"-verify", "1"} to ask the client for a certificate.
    TTestTLSServer(const QString& Folder, const QString& Cert, const QString& Key, const QStringList& Extra = {}) {
        for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
            Stop();
            port_ = FreePort();
            process_.setWorkingDirectory(Folder);
            process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process_.setStandardOutputFile(QProcess::nullDevice());
            process_.start(QStringLiteral("openssl"), QStringList
                           {QStringLiteral("s_server"), QStringLiteral("-accept"),
                            QStringLiteral("127.0.0.1:") + QString::number(port_), QStringLiteral("-cert"), Cert,
                            QStringLiteral("-key"), Key, QStringLiteral("-www"), QStringLiteral("-quiet")} +
                               Extra);
            if (!process_.waitForStarted(10000)) return;
            pid_ = pid_t(process_.processId());
            ready_ = WaitUntilAccepting(process_, {port_}, 120);
        }
    }
    ~TTestTLSServer() { Stop(); }
    TTestTLSServer(const TTestTLSServer&) = delete;
    TTestTLSServer& operator=(const TTestTLSServer&) = delete;

    bool Ready() const { return ready_; }
    uint16_t Port() const { return port_; }

private:
    void Stop() { StopServerProcess(process_, pid_, 5000); }

    QProcess process_;
    uint16_t port_ = 0;
    pid_t pid_ = 0;
    bool ready_ = false;
};

}  // namespace testservers
