/*
 * Connects to a server, runs a TLS handshake and hands back the certificate it presented with the
 * outcome of its verification, and turns certificates into text for display. FetchPeerCertificate
 * sets one deadline, and each wait on the socket, while connecting or during the handshake, counts
 * down to it. Failed certificate checks do not stop the handshake: RecordVerification notes the
 * first one in a record tied to the connection. An empty Error therefore says only that a
 * certificate was obtained; whether it verified is told by VerifyError.
 */
#include "platform/server_certificate.h"
#include "platform/pipe_signal.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <netdb.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

// X509_free gives up one reference, so a certificate that is also held elsewhere survives this.
void TX509Free::operator()(X509* Cert) const { X509_free(Cert); }

namespace {

struct TBioFree {
    void operator()(BIO* Bio) const { BIO_free(Bio); }
};
using TBioPtr = std::unique_ptr<BIO, TBioFree>;

// The data pointer belongs to the BIO, so the bytes are copied before the BIO is freed.
QByteArray BioText(BIO* Bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(Bio, &data);
    return size > 0 ? QByteArray(data, qsizetype(size)) : QByteArray();
}

// A name for a question box: the command line's one-line form, but "CN=host" without blanks (the
// form people know from other tools, and the one the back-ends search for the common name in) and
// with UTF-8 kept rather than escaped.
QString NameText(const X509_NAME* Name) {
    if (!Name) return QString();
    TBioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) return QString();
    constexpr unsigned long flags = XN_FLAG_ONELINE & ~XN_FLAG_SPC_EQ & ~ASN1_STRFLGS_ESC_MSB;
    if (X509_NAME_print_ex(bio.get(), Name, 0, flags) < 0) return QString();
    return QString::fromUtf8(BioText(bio.get()));
}

QString TimeText(const ASN1_TIME* Time) {
    if (!Time) return QString();
    TBioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || ASN1_TIME_print(bio.get(), Time) != 1) return QString();
    return QString::fromLatin1(BioText(bio.get()));
}

// The bytes 0a ff become "0a:ff".
QString ColonHex(const unsigned char* Data, int Length) {
    return QByteArray(reinterpret_cast<const char*>(Data), Length).toHex(':');
}

// The printout of the command line escapes everything outside ASCII, so its bytes are ASCII; UTF-8
// only guards against a printer that one day does not.
QByteArray PrintoutBytes(X509* Cert) {
    if (!Cert) return QByteArray();
    TBioPtr bio(BIO_new(BIO_s_mem()));
    // The name flags and the full certificate flags of "openssl x509 -text".
    if (!bio || X509_print_ex(bio.get(), Cert, XN_FLAG_ONELINE, 0) != 1) return QByteArray();
    return BioText(bio.get());
}

// ---- The handshake.

using TClock = std::chrono::steady_clock;

int MillisecondsLeft(TClock::time_point Deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count();
    // Never negative, because poll takes a negative timeout as waiting without limit. Less than a
    // millisecond counts as 0.
    return left > 0 ? int(left) : 0;
}

// Waits for Events on Fd until the deadline: 1 ready, 0 timed out, -1 failed (errno set).
int WaitForSocket(int Fd, short Events, TClock::time_point Deadline) {
    for (;;) {
        pollfd p{Fd, Events, 0};
        const int r = ::poll(&p, 1, MillisecondsLeft(Deadline));
        // A signal only restarts the wait, and the time left is worked out afresh, so repeated
        // signals cannot stretch the deadline.
        if (r < 0 && errno == EINTR) continue;
        // A result of 1 can also mean an error or a hang-up on the socket; callers learn which
        // from SO_ERROR or the next SSL_connect.
        return r;
    }
}

// Owns one descriptor, with -1 for none. Copying is forbidden because two owners would close the
// same number twice, and the second close could hit a descriptor opened since.
class TSocket {
public:
    TSocket() = default;
    ~TSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;
    int Fd() const { return fd_; }
    // Closes the held descriptor before taking the new one, so Reset(-1) simply closes.
    void Reset(int Fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = Fd;
    }

private:
    int fd_ = -1;
};

// Connects Socket to one of the host's addresses; empty on success, else why not.
QString ConnectWithin(TSocket& Socket, const QByteArray& Host, uint16_t Port, TClock::time_point Deadline) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port is passed as digits, so no service name needs looking up.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int lookup = ::getaddrinfo(Host.constData(), QByteArray::number(Port).constData(), &hints, &found);
    if (lookup != 0) return QStringLiteral("Cannot resolve host name: ") + QString::fromLocal8Bit(gai_strerror(lookup));
    // From here on, each way out of the function frees the address list.
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, ::freeaddrinfo);

    // This text remains only if the list is empty; otherwise each failed address replaces it, and
    // the caller sees the reason of the last one.
    QString error = QStringLiteral("No address to connect to");
    for (const addrinfo* a = addresses.get(); a; a = a->ai_next) {
        // Taking the next socket closes the one of the previous address. Without SOCK_NONBLOCK,
        // connect would block past the deadline.
        Socket.Reset(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
        if (Socket.Fd() < 0) {
            error = QString::fromLocal8Bit(std::strerror(errno));
            continue;
        }
        if (::connect(Socket.Fd(), a->ai_addr, a->ai_addrlen) == 0) return QString();
        // EINPROGRESS means the attempt is under way; another error settles this address, and the
        // next one is tried.
        if (errno != EINPROGRESS) {
            error = QString::fromLocal8Bit(std::strerror(errno));
            continue;
        }
        const int ready = WaitForSocket(Socket.Fd(), POLLOUT, Deadline);
        // A timeout ends the whole search, since the addresses share one deadline and no time is
        // left for the next.
        if (ready == 0) {
            Socket.Reset(-1);
            return QStringLiteral("Connection timed out");
        }
        // Being writable only shows that the attempt is over; SO_ERROR tells whether it succeeded.
        int soError = 0;
        socklen_t len = sizeof(soError);
        if (ready < 0) soError = errno;
        else if (::getsockopt(Socket.Fd(), SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
        if (soError == 0) return QString();
        error = QString::fromLocal8Bit(std::strerror(soError));
    }
    Socket.Reset(-1);
    return error;
}

struct TVerifyRecord {
    int FirstError = X509_V_OK;
};

int VerifyRecordIndex() {
    // The slot is reserved once for the process; a new index on each call would not find the
    // record stored under the earlier one.
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Keeps the first complaint (the one closest to the cause, such as a self-signed certificate
// before the host-name mismatch that follows from it) and lets the handshake go on: whether to
// trust the server is the caller's decision, not the library's.
int RecordVerification(int Ok, X509_STORE_CTX* Ctx) {
    if (!Ok) {
        // The callback is given only the store context; the connection, and through it the record,
        // is reached by way of the extra data.
        auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(Ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
        auto* record = ssl ? static_cast<TVerifyRecord*>(SSL_get_ex_data(ssl, VerifyRecordIndex())) : nullptr;
        if (record && record->FirstError == X509_V_OK) record->FirstError = X509_STORE_CTX_get_error(Ctx);
    }
    return 1;
}

QString OpenSSLErrorText(const char* Fallback) {
    // Takes the earliest queued error and drops the rest, so that they are not blamed on a later
    // call.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return QString::fromLatin1(Fallback);
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof(buffer));
    return QString::fromLatin1(buffer);
}

bool IsAddressLiteral(const QByteArray& Host) {
    // 16 bytes hold an IPv6 address, the larger of the two kinds.
    unsigned char address[16];
    return inet_pton(AF_INET, Host.constData(), address) == 1 || inet_pton(AF_INET6, Host.constData(), address) == 1;
}

}  // namespace

TCertificateFields CertificateFields(X509* Cert) {
    TCertificateFields fields;
    if (!Cert) return fields;
    fields.Subject = NameText(X509_get_subject_name(Cert));
    fields.Issuer = NameText(X509_get_issuer_name(Cert));
    if (const ASN1_INTEGER* serial = X509_get0_serialNumber(Cert)) {
        // The bytes hold the magnitude, and the sign is in the type. Bytes 01 a3 read "01:a3", or
        // "-01:a3" for a negative number; a serial without bytes reads "00".
        const int length = ASN1_STRING_length(serial);
        fields.SerialNumber = length > 0 ? ColonHex(ASN1_STRING_get0_data(serial), length) : QStringLiteral("00");
        if (ASN1_STRING_type(serial) == V_ASN1_NEG_INTEGER) fields.SerialNumber.prepend(u'-');
    }
    fields.NotBefore = TimeText(X509_get0_notBefore(Cert));
    fields.NotAfter = TimeText(X509_get0_notAfter(Cert));
    return fields;
}

QStringList CertificatePrintout(X509* Cert) {
    QString text = QString::fromUtf8(PrintoutBytes(Cert));
    // Without this, the final line break would give an empty last line after the split.
    if (text.endsWith(u'\n')) text.chop(1);
    // Splitting an empty text would give a list with one empty string instead of an empty list.
    if (text.isEmpty()) return {};
    return text.split(u'\n');
}

QString QuotedCommaText(const QStringList& Items) {
    QString result;
    for (qsizetype i = 0; i < Items.size(); ++i) {
        if (i > 0) result += u',';
        // A copy is needed because replace changes the string in place. The items a"b and c become
        // "a""b","c".
        QString item = Items[i];
        result += u'"' + item.replace(QStringLiteral("\""), QStringLiteral("\"\"")) + u'"';
    }
    return result;
}

QString CertificatePrintoutCommaText(X509* Cert) { return QuotedCommaText(CertificatePrintout(Cert)); }

// The digest covers the whole encoded certificate. Its 20 bytes give 59 characters with the
// colons; a null certificate or a failed digest gives an empty string.
QString CertificateSHA1(X509* Cert) {
    if (!Cert) return QString();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(Cert, EVP_sha1(), digest, &length) != 1) return QString();
    return ColonHex(digest, int(length));
}

TPeerCertificate FetchPeerCertificate(const QString& Host, uint16_t Port, int TimeoutMs) {
    TPeerCertificate result;
    // A zero or negative timeout puts the deadline at now, so a wait succeeds only if the socket
    // is ready at once.
    const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(TimeoutMs > 0 ? TimeoutMs : 0);
    QByteArray host = Host.trimmed().toUtf8();
    // An IPv6 address written as "[::1]" loses its brackets, which neither getaddrinfo nor
    // inet_pton accepts.
    if (host.startsWith('[') && host.endsWith(']')) host = host.mid(1, host.size() - 2);

    // Declared before the TLS objects, so it is destroyed after them. SSL_set_fd leaves the
    // descriptor's ownership here, and it is closed once.
    TSocket socket;
    result.Error = ConnectWithin(socket, host, Port, deadline);
    if (!result.Error.isEmpty()) return result;

    // The error queue is per thread; an entry left by earlier work would be taken for ours.
    ERR_clear_error();
    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!ctx) {
        result.Error = OpenSSLErrorText("Cannot create the TLS context");
        return result;
    }
    SSL_CTX_set_default_verify_paths(ctx.get());
    // With SSL_VERIFY_PEER a failed check would normally abort the handshake; it is the callback's
    // constant 1 that lets it finish.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, RecordVerification);
    std::unique_ptr<SSL, void (*)(SSL*)> ssl(SSL_new(ctx.get()), SSL_free);
    if (!ssl || SSL_set_fd(ssl.get(), socket.Fd()) != 1) {
        result.Error = OpenSSLErrorText("Cannot create the TLS connection");
        return result;
    }
    TVerifyRecord record;
    // Must be attached before SSL_connect, as the callback runs inside it. Only the pointer is
    // stored, so record has to stay in scope for the whole handshake.
    SSL_set_ex_data(ssl.get(), VerifyRecordIndex(), &record);
    if (IsAddressLiteral(host)) {
        // An address is matched against the certificate's IP entries, and no server name is sent,
        // because that extension carries host names only.
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.constData());
    } else {
        // The server name lets a host that serves several sites choose its certificate;
        // SSL_set1_host separately makes the name part of verification.
        SSL_set_tlsext_host_name(ssl.get(), host.constData());
        SSL_set1_host(ssl.get(), host.constData());
    }

    // Writing to a connection that the peer has closed raises SIGPIPE. The scope of this object
    // runs to the end of the function and so takes in SSL_shutdown too.
    TPipeSignalBlocked noPipeSignal;
    for (;;) {
        // SSL_get_error looks at the error queue as well as the result, so the queue must be empty
        // before each attempt. Zeroing errno lets a later 0 mean that no system call failed.
        ERR_clear_error();
        errno = 0;
        const int r = SSL_connect(ssl.get());
        if (r == 1) break;
        // Saved at once, because the calls that follow may change errno.
        const int savedErrno = errno;
        const int reason = SSL_get_error(ssl.get(), r);
        short events = 0;
        if (reason == SSL_ERROR_WANT_READ) events = POLLIN;
        else if (reason == SSL_ERROR_WANT_WRITE) events = POLLOUT;
        // Neither reading nor writing is wanted, so the handshake has failed. The library's error
        // is preferred, then the system's; with neither, the peer has closed the connection.
        if (events == 0) {
            if (reason != SSL_ERROR_SYSCALL || ERR_peek_error() != 0) {
                result.Error = OpenSSLErrorText("TLS handshake failed");
            } else if (savedErrno != 0) {
                result.Error = QString::fromLocal8Bit(std::strerror(savedErrno));
            } else {
                result.Error = QStringLiteral("The server closed the connection during the TLS handshake");
            }
            return result;
        }
        const int ready = WaitForSocket(socket.Fd(), events, deadline);
        if (ready <= 0) {
            result.Error =
                ready == 0 ? QStringLiteral("TLS handshake timed out") : QString::fromLocal8Bit(std::strerror(errno));
            return result;
        }
    }

#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    // Both calls return a reference that the caller owns, so reset takes it over without raising
    // the count, and the certificate outlives the connection.
    result.Certificate.reset(SSL_get1_peer_certificate(ssl.get()));
#else
    result.Certificate.reset(SSL_get_peer_certificate(ssl.get()));
#endif
    if (!result.Certificate) {
        result.Error = QStringLiteral("The server presented no certificate");
        return result;
    }
    result.VerifyError = record.FirstError;
    // Used when the callback recorded nothing, so a result known only to the library is still
    // reported.
    if (result.VerifyError == X509_V_OK) result.VerifyError = int(SSL_get_verify_result(ssl.get()));
    result.VerifyText = QString::fromLatin1(X509_verify_cert_error_string(result.VerifyError));
    // A polite close; the socket is non-blocking, so a server that does not answer costs nothing.
    SSL_shutdown(ssl.get());
    // Clears whatever the shutdown queued, so that later OpenSSL work on this thread does not pick
    // it up.
    ERR_clear_error();
    return result;
}
