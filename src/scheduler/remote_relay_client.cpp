// The client end of the relay: the transport TPipeClient uses for other computers' pipes.
#include "scheduler/remote_relay.h"

#include "platform/os_error.h"
#include "platform/pipe_client.h"
#include "platform/pipe_signal.h"
#include "platform/server_certificate.h"
#include "scheduler/remote_relay_stream.h"
#include "traversal/ftp_backend.h"

#include <QMap>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Failures in OpenRemotePipe leave through fail with one of these codes or with the status the
// relay sent, so the caller sees the same numbers whichever end refused.
constexpr int kNoAnswer = 53;
constexpr int kWrongPassword = 1326;
constexpr int kCertificateRefused = 5;

// The program's one decision on TLS certificates nobody vouches for lives with the remote
// back-ends; this stand-in back-end only asks it.
class TRelayCertificateCheck : public TdmSyncFTP_Base {
public:
    // The overrides fill in the base's interface so that the check can be created: storage
    // operations throw, while settings, cleanup calls and queries do nothing or give neutral
    // values. Only the inherited VerifySSLServer is used here.
    void GetOneListing(const QByteArray&, bool, bool, const QByteArray&, const QString&) override { refuse(); }
    TFTPListItems* FTPDirectoryListing() override { return nullptr; }
    void FTPChangeDir(const QByteArray&) override { refuse(); }
    void FTPListDirectory(const QByteArray&, uint32_t, bool, bool, bool) override { refuse(); }
    void FTPSetParameters(const QByteArray&, const QByteArray&, const QByteArray&, const QByteArray&, const QByteArray&,
                          uint32_t, const TFTPSettings&, bool, bool&) override {}
    void FTPConnect(uint32_t, bool, bool) override { refuse(); }
    void FTPDisconnect() override {}
    bool FTPConnected() override { return false; }
    QByteArray FTPRetrieveCurrentDir() override { return QByteArray(); }
    void FTPDelete(const QByteArray&) override { refuse(); }
    void FTPMakeDir(const QByteArray&) override { refuse(); }
    void FTPRemoveDir(const QByteArray&) override { refuse(); }
    void FTPRename(const QByteArray&, const QByteArray&, const TFileTime*, const TFileTime*) override { refuse(); }
    int64_t FTPGetSizeAndTimestampAndDirAttr(const QByteArray&, TDateTime&, bool&) override { return -1; }
    void FTPGet(const QByteArray&, QIODevice&, bool) override { refuse(); }
    void FTPGet(const QByteArray&, const QString&, bool, bool) override { refuse(); }
    void FTPPut(QIODevice&, const TFileTime*, const TFileTime*, const QByteArray&, int64_t, int64_t,
                TDateTime*) override {
        refuse();
    }
    void FTPPut(const QString&, const TFileTime*, const TFileTime*, const QByteArray&, int64_t, int64_t,
                TDateTime*) override {
        refuse();
    }
    void FTPAbort() override {}
    uint32_t FTPRecvBufferSize() override { return 0; }
    void SetFTPTimeout(uint32_t) override {}
    bool FTPReportsSeconds() override { return false; }
    TMD5 GetMD5(const QByteArray&) override { return TMD5(); }

private:
    // An exception from here during the certificate check ends in OpenRemotePipe's catch block and
    // counts as a refusal.
    [[noreturn]] static void refuse() { throw std::logic_error("not a storage back-end"); }
};

// Guards gPasswords and gPort, which any thread may set while another opens a pipe. It is held
// only to copy or store values, never during network calls.
std::mutex gLock;
QMap<QString, QString> gPasswords;
int gPort = 0;

// Gives lower-case hex pairs joined by colons: bytes 10 and 255 become "0a:ff". The padding to two
// digits keeps every byte the same width. An empty string means the digest failed.
QString sha1Fingerprint(X509* Cert) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (X509_digest(Cert, EVP_sha1(), digest, &size) != 1) return QString();
    QStringList pairs;
    for (unsigned int i = 0; i < size; ++i) pairs.append(QStringLiteral("%1").arg(digest[i], 2, 16, QLatin1Char('0')));
    return pairs.join(u':');
}

// A TCP connection within WaitMs, or -1.
int connectTcp(const QByteArray& Host, int Port, int WaitMs) {
    // The address family stays unspecified, so IPv4 and IPv6 results are both tried, in the order
    // getaddrinfo lists them, until one connects.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(Host.constData(), QByteArray::number(Port).constData(), &hints, &found) != 0) return -1;
    int result = -1;
    for (addrinfo* a = found; a && result < 0; a = a->ai_next) {
        const int s = ::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (s < 0) continue;
        // The socket is non-blocking, so EINPROGRESS is the normal start of a connection and the
        // poll below waits for its outcome.
        if (::connect(s, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
            ::close(s);
            continue;
        }
        pollfd p{s, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        // poll also wakes for a refused connection, so SO_ERROR decides whether it succeeded. The
        // socket is then made blocking again, because the TLS calls that follow expect to wait for
        // data.
        if (::poll(&p, 1, WaitMs) == 1 && ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
            ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) & ~O_NONBLOCK);
            result = s;
        } else {
            ::close(s);
        }
    }
    ::freeaddrinfo(found);
    return result;
}

// SSL_read may deliver fewer bytes than asked, hence the loop. Closure, error and timeout all give
// false, and Data may then be partly filled.
bool readExactly(SSL* Ssl, char* Data, int Size) {
    while (Size > 0) {
        const int n = SSL_read(Ssl, Data, Size);
        if (n <= 0) return false;
        Data += n;
        Size -= n;
    }
    return true;
}

class TRelayTransport : public IPipeRemoteTransport {
public:
    // Connects, completes the TLS handshake, checks the certificate, answers the nonce and waits
    // for the status, in that order. Success returns a local socket carrying plain bytes; failure
    // returns -1 with the code set as the last OS error.
    int OpenRemotePipe(const QString& ServerName, const QString& PipeName, int WaitMs) override {
        TPipeSignalBlocked noSigPipe;
        QString host = ServerName;
        // getaddrinfo takes IPv6 addresses without brackets: "[fe80::1]" becomes "fe80::1".
        // ServerName keeps its brackets for the password lookup and the URL.
        if (host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
        QString password;
        int port;
        {
            std::lock_guard hold(gLock);
            password = gPasswords.value(ServerName);
            port = gPort > 0 ? gPort : 0;
        }
        if (port == 0) port = RemoteMonitoringPort();
        const int s = connectTcp(host.toUtf8(), port, WaitMs);
        if (s < 0) return fail(kNoAnswer);
        // A server that stays silent counts as no answer.
        timeval limit{WaitMs / 1000, (WaitMs % 1000) * 1000};
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
        SSL* ssl = SSL_new(context);
        SSL_CTX_free(context);  // the connection keeps its own reference
        SSL_set_fd(ssl, s);
        // Usable only until the relaying thread starts, which then owns ssl and s. SSL_free does
        // not close a descriptor given through SSL_set_fd, so s is closed separately.
        const auto drop = [&](int Code) {
            SSL_free(ssl);
            ::close(s);
            return fail(Code);
        };
        // An OpenSSL client does not reject unverified certificates by default, so a self-signed
        // one gets through the handshake and is judged below.
        if (SSL_connect(ssl) != 1) return drop(kNoAnswer);
        X509* cert = SSL_get1_peer_certificate(ssl);
        if (!cert) return drop(kCertificateRefused);
        const TCertificateFields fields = CertificateFields(cert);
        const QString sha1 = sha1Fingerprint(cert);
        // SSL_get1_peer_certificate gave us a reference of our own to release. The fields and
        // fingerprint are used after this, so they must not point into the certificate.
        X509_free(cert);
        bool accepted = false;
        try {
            TRelayCertificateCheck check;
            // Trusted for this computer's name and relay port only.
            accepted = check.VerifySSLServer(QStringLiteral("https://%1:%2").arg(ServerName).arg(port), host, port,
                                             fields.Subject, QString(), fields.Issuer, fields.NotBefore,
                                             fields.NotAfter, fields.SerialNumber, sha1,
                                             QStringLiteral("self-signed certificate"), false);
        } catch (...) {
            accepted = false;
        }
        // This must come before the answer is sent, so that a server whose certificate was refused
        // never receives anything computed from the password.
        if (!accepted) return drop(kCertificateRefused);
        char nonce[RelayNonceSize];
        if (!readExactly(ssl, nonce, RelayNonceSize)) return drop(kNoAnswer);
        const QByteArray name = PipeName.toUtf8();
        // The length counts UTF-8 bytes, not characters. For "QuorvantaMultiComPipe" it is 21, so
        // the HMAC starts at byte 25 of the opening.
        const uint32_t length = uint32_t(name.size());
        QByteArray answer(reinterpret_cast<const char*>(&length), 4);
        answer += name + RelayAnswer(QByteArray(nonce, RelayNonceSize), name, password);
        if (SSL_write(ssl, answer.constData(), int(answer.size())) != int(answer.size())) return drop(kNoAnswer);
        uint32_t status = 0;
        // The relay closes the connection on a wrong answer.
        if (!readExactly(ssl, reinterpret_cast<char*>(&status), 4)) return drop(kWrongPassword);
        // The relay's own code is passed on: status 231 becomes last OS error 231.
        if (status != 0) return drop(int(status));
        // Zero removes both time limits, since an open pipe may rightly stay silent longer than
        // WaitMs.
        limit = {0, 0};
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        // TLS data cannot be read from the raw socket directly, so the caller gets one end of a
        // local pair and the thread translates at the other.
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return drop(kNoAnswer);
        // The pipe client reads and writes its end; this thread carries the bytes until either
        // side closes.
        std::thread([ssl, s, local = pair[1]] {
            // The guard in OpenRemotePipe ends when that method returns, so the thread needs one
            // for its own lifetime.
            TPipeSignalBlocked quiet;
            RelayStreams(ssl, s, local, false);
            // Tells the relay that the stream ended on purpose; it needs ssl and the socket, so it
            // precedes their release.
            SSL_shutdown(ssl);
            SSL_free(ssl);
            ::close(s);
            ::close(local);
        }).detach();
        SetLastOSError(0);
        return pair[0];
    }

private:
    static int fail(int Code) {
        SetLastOSError(Code);
        return -1;
    }
};

}  // namespace

void InstallRemotePipeTransport() {
    // Static because TPipeClient is given a pointer to it. The object holds no state, and repeated
    // calls install the same one.
    static TRelayTransport transport;
    SetPipeRemoteTransport(&transport);
}

void SetRemotePipePassword(const QString& Computer, const QString& Password) {
    std::lock_guard hold(gLock);
    // Computer must be spelled exactly as the pipe client's server name, brackets included. A
    // change affects later openings only.
    gPasswords[Computer] = Password;
}

void SetRemotePipePort(int Port) {
    std::lock_guard hold(gLock);
    // Values of 0 or less make OpenRemotePipe read RemoteMonitoringPort() at each opening.
    gPort = Port;
}
