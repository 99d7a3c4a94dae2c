/*
 * Runs blocking HTTP and HTTPS requests over one libcurl handle per THTTPSend, follows redirects
 * and lets an owner overrule OpenSSL's refusal of a certificate. HTTPMethod sets every option
 * anew, keeps the request's state in an Exchange on its stack, and libcurl calls back with that
 * Exchange to fetch the body, store the reply and report status. Callbacks that get no such
 * pointer find the Exchange or judge through a thread-local, so they depend on running on the
 * requesting thread. HTTPMethodWithRedirect repeats HTTPMethod for each hop and decides which
 * credentials may go along.
 */
#include "platform/http_send.h"

#include "foundation/md5_utils.h"
#include "platform/os_error.h"

#include <QFileDevice>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cstring>
#include <curl/curl.h>
#include <mutex>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

// Null means no hook. It is atomic because writeBody loads it on whichever thread runs a request,
// while another thread may set it.
std::atomic<THttpReadAbortHook> HttpReadAbortHook{nullptr};

namespace {

// Reached from the THTTPSend constructor, so libcurl is set up before a handle is made. call_once
// makes constructors racing on several threads wait until the one setup is done.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Basic leaves the switch and shares the final return with values the switch doesn't list, so the
// result is a valid libcurl mask in either case.
long curlAuth(THttpAuthScheme Scheme) {
    switch (Scheme) {
        case THttpAuthScheme::Digest: return CURLAUTH_DIGEST;
        case THttpAuthScheme::NTLM: return CURLAUTH_NTLM;
        case THttpAuthScheme::Any: return CURLAUTH_ANY;
        case THttpAuthScheme::Basic: break;
    }
    return CURLAUTH_BASIC;
}

}  // namespace

// Everything one request needs while libcurl runs it.
struct THTTPSend::Exchange {
    // The callbacks below are free functions; they reach the owner's FCurl and FTransferring
    // through this struct's methods.
    THTTPSend* Owner = nullptr;
    TMD5Context* MD5 = nullptr;
    // The request body is Prefix, then BodySize bytes of Body, then Postfix. Sent counts across
    // all three, so it alone tells which part comes next.
    QByteArray Prefix, Postfix;
    QIODevice* Body = nullptr;
    // Taken once before the request starts and announced to the server through TotalSize, so Body
    // must still deliver this many bytes later.
    int64_t BodySize = 0;
    // Bytes of the request body handed out so far.
    int64_t Sent = 0;
    QIODevice* Receiver = nullptr;
    QStringList ReplyHeaders;
    int StatusCode = 0;
    QString ReasonPhrase;
    // Tells HTTPMethod that the hook ended the transfer, which it turns into an exception instead
    // of an ordinary failure.
    bool ReadAborted = false;
    // The certificate check refused the server.
    bool CertificateRefused = false;
    QString HostName;

    int64_t TotalSize() const { return Prefix.size() + BodySize + Postfix.size(); }
    void SetTransferring() { Owner->FTransferring = true; }
    void* Curl() const { return Owner->FCurl; }
};

namespace {

// Set only while curl_easy_perform runs. OpenSSL's verify callback has no parameter for user data,
// so verifyCertificate finds its request here.
thread_local THTTPSend::Exchange* tCurrentExchange = nullptr;

// Fills libcurl's buffer from the three parts and may cross their borders in one call. With a
// 10-byte Prefix, 100 bytes of Body, a 5-byte Postfix and room for 50, the first call gives 10 +
// 40 bytes, the second 50, the third 10 + 5, and the fourth returns 0, which libcurl takes as the
// end of the body.
size_t readBody(char* Buffer, size_t Size, size_t Count, void* UserData) {
    auto* x = static_cast<THTTPSend::Exchange*>(UserData);
    size_t room = Size * Count;
    // A smaller chunk makes libcurl call more often, so OnStatus reports progress in finer steps.
    if (x->Owner->MaxSendChunk > 0) room = std::min(room, size_t(x->Owner->MaxSendChunk));
    size_t done = 0;
    while (done < room) {
        const int64_t at = x->Sent;
        int64_t got = 0;
        if (at < x->Prefix.size()) {
            got = std::min<int64_t>(x->Prefix.size() - at, int64_t(room - done));
            memcpy(Buffer + done, x->Prefix.constData() + at, size_t(got));
        } else if (at < x->Prefix.size() + x->BodySize) {
            got = x->Body->read(Buffer + done, std::min<int64_t>(x->Prefix.size() + x->BodySize - at, int64_t(room - done)));
            // The length has already been promised to the server, so a body that ends early or
            // fails to read must abort the request; returning a short count would leave the server
            // waiting for the rest.
            if (got <= 0) return CURL_READFUNC_ABORT;
        } else if (at < x->TotalSize()) {
            const int64_t from = at - x->Prefix.size() - x->BodySize;
            got = std::min<int64_t>(x->Postfix.size() - from, int64_t(room - done));
            memcpy(Buffer + done, x->Postfix.constData() + from, size_t(got));
        } else {
            break;
        }
        // The checksum covers Prefix and Postfix as well as Body, in the order sent.
        if (x->MD5) x->MD5->Update(Buffer + done, got);
        x->Sent += got;
        done += size_t(got);
    }
    if (done > 0) {
        x->SetTransferring();
        if (x->Owner->OnStatus) x->Owner->OnStatus(HR_WriteCount, QString::number(done));
    }
    return done;
}

// libcurl rewinds the body when it must send it again (an authentication round); a body whose
// bytes already went into the checksum cannot be sent twice.
int seekBody(void* UserData, curl_off_t Offset, int Origin) {
    auto* x = static_cast<THTTPSend::Exchange*>(UserData);
    // Only a rewind to the very start is supported. With a checksum, a rewind is accepted only
    // while nothing has been sent, since bytes already fed to MD5 can't be taken back.
    if (Origin != SEEK_SET || Offset != 0 || (x->MD5 && x->Sent > 0)) return CURL_SEEKFUNC_CANTSEEK;
    if (x->Body && !x->Body->seek(0)) return CURL_SEEKFUNC_FAIL;
    // Starts readBody at the Prefix again; without it the repeated body would go on from where the
    // first one stopped.
    x->Sent = 0;
    return CURL_SEEKFUNC_OK;
}

// Stores one block of the reply. Returning anything but the number of bytes received makes libcurl
// end the transfer with an error, which is how a failed write to the receiver stops the request.
size_t writeBody(char* Data, size_t Size, size_t Count, void* UserData) {
    auto* x = static_cast<THTTPSend::Exchange*>(UserData);
    const size_t bytes = Size * Count;
    x->SetTransferring();
    if (x->Owner->OnStatus) x->Owner->OnStatus(HR_ReadCount, QString::number(bytes));
    if (x->Receiver->write(Data, qint64(bytes)) != qint64(bytes)) return CURL_WRITEFUNC_ERROR;
    // A body without a length runs until the server closes: the process may want to stop it.
    if (THttpReadAbortHook hook = HttpReadAbortHook.load()) {
        // libcurl reports -1 when the reply gave no length. Replies of known length never ask the
        // hook, and the block at hand is already stored when it is asked.
        curl_off_t length = -1;
        curl_easy_getinfo(x->Curl(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length < 0 && hook()) {
            x->ReadAborted = true;
            return CURL_WRITEFUNC_ERROR;
        }
    }
    return bytes;
}

// libcurl passes one complete header line per call, the status line and the empty closing line
// included. Line ends are cut off, and the empty line is not recorded.
size_t writeHeader(char* Data, size_t Size, size_t Count, void* UserData) {
    auto* x = static_cast<THTTPSend::Exchange*>(UserData);
    const size_t bytes = Size * Count;
    if (x->Owner->OnStatus) x->Owner->OnStatus(HR_ReadCount, QString::number(bytes));
    QByteArray line(Data, qsizetype(bytes));
    while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
    if (line.startsWith("HTTP/")) {
        // A new status line: an interim reply (100 Continue) is over, its lines go.
        x->ReplyHeaders.clear();
        // For "HTTP/1.1 404 Not Found" the second part gives 404, the second space is at index 12,
        // and the reason is the text from 13 on. "HTTP/1.1 200" has no second space, so its reason
        // is empty; a line with no space at all gives code 0.
        const QList<QByteArray> parts = line.split(' ');
        x->StatusCode = parts.size() > 1 ? parts[1].toInt() : 0;
        const int reasonAt = line.indexOf(' ', line.indexOf(' ') + 1);
        x->ReasonPhrase = reasonAt > 0 ? QString::fromLatin1(line.mid(reasonAt + 1)).trimmed() : QString();
    } else if (!line.isEmpty()) {
        x->ReplyHeaders.append(QString::fromLatin1(line));
    }
    return bytes;
}

// A result other than 0 makes libcurl give up with CURLE_ABORTED_BY_CALLBACK. libcurl also calls
// this while nothing is moving, so Abort takes effect on a silent connection too.
int progress(void* UserData, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* x = static_cast<THTTPSend::Exchange*>(UserData);
    return x->Owner->Stopped() ? 1 : 0;
}

curl_socket_t openSocket(void* UserData, curlsocktype, curl_sockaddr* Address) {
    auto* x = static_cast<THTTPSend::Exchange*>(UserData);
    if (x->Owner->OnStatus) x->Owner->OnStatus(HR_SocketCreate, QString());
    // SOCK_CLOEXEC keeps the connection from being inherited by programs this process starts.
    const int fd = ::socket(Address->family, Address->socktype | SOCK_CLOEXEC, Address->protocol);
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

// libcurl calls this after the socket is made and before it connects, which is the moment for the
// connect status; no option is changed.
int socketOptions(void* UserData, curl_socket_t, curlsocktype) {
    auto* x = static_cast<THTTPSend::Exchange*>(UserData);
    if (x->Owner->OnStatus) x->Owner->OnStatus(HR_Connect, QString());
    return CURL_SOCKOPT_OK;
}

// The socket status hook may belong to an object that is gone when libcurl closes a kept
// connection; the close is reported only during a request.
int closeSocket(void*, curl_socket_t Socket) {
    if (THTTPSend::Exchange* x = tCurrentExchange; x && x->Owner->OnStatus) x->Owner->OnStatus(HR_SocketClose, QString());
    return ::close(Socket);
}

QString verifyErrorText(int Error) { return QString::fromLatin1(X509_verify_cert_error_string(Error)); }

// OpenSSL's verdict on one certificate of the chain, with the host check on the server's own
// certificate; what it refuses goes to Judge. Refused is set when the judge says no.
int judgeCertificate(int Preverified, X509_STORE_CTX* Store, const QString& HostName, const TCertificateCheck* Judge,
                     bool& Refused) {
    // OpenSSL calls in for the certificates of the chain, with the issuers at higher depths and
    // the server's own at depth 0. Preverified is its verdict so far, and a return of 0 ends the
    // handshake.
    X509* certificate = X509_STORE_CTX_get_current_cert(Store);
    int error = X509_STORE_CTX_get_error(Store);
    // A host name is compared only with the server's own certificate; the issuers' certificates
    // don't name the host. An empty HostName skips the comparison.
    if (Preverified && X509_STORE_CTX_get_error_depth(Store) == 0 && !HostName.isEmpty()) {
        const QByteArray host = HostName.toLatin1();
        unsigned char address[16];
        const bool ip = inet_pton(AF_INET, host.constData(), address) == 1 || inet_pton(AF_INET6, host.constData(), address) == 1;
        const bool matches = ip ? X509_check_ip_asc(certificate, host.constData(), 0) == 1
                                : X509_check_host(certificate, host.constData(), size_t(host.size()), 0, nullptr) == 1;
        if (!matches) {
            Preverified = 0;
            error = X509_V_ERR_HOSTNAME_MISMATCH;
            // Records the mismatch in the store, so that it is the error OpenSSL reports if the
            // judge refuses too.
            X509_STORE_CTX_set_error(Store, error);
        }
    }
    if (Preverified) return 1;
    if (Judge && *Judge && (*Judge)(certificate, false, verifyErrorText(error))) {
        // Clears the stored error along with accepting; otherwise the connection's verify result
        // would still show the failure that was just overruled.
        X509_STORE_CTX_set_error(Store, X509_V_OK);
        return 1;
    }
    Refused = true;
    return 0;
}

int verifyCertificate(int Preverified, X509_STORE_CTX* Store) {
    THTTPSend::Exchange* x = tCurrentExchange;
    bool refused = false;
    const int verdict = judgeCertificate(Preverified, Store, x ? x->HostName : QString(),
                                         x ? &x->Owner->OnCertificateCheck : nullptr, refused);
    // Only ever set, not reset, since this runs several times for one chain and a later call must
    // not hide a refusal.
    if (x && refused) x->CertificateRefused = true;
    return verdict;
}

// libcurl calls this after its own setup of the TLS context, so the verify callback installed here
// replaces the one libcurl left.
CURLcode prepareContext(CURL*, void* SslContext, void*) {
    SSL_CTX_set_verify(static_cast<SSL_CTX*>(SslContext), SSL_VERIFY_PEER, verifyCertificate);
    return CURLE_OK;
}

// The judge of a plain libcurl handle's request on this thread (TCurlCertificateJudge).
thread_local TCurlCertificateJudge* tCurrentJudge = nullptr;

int verifyForJudge(int Preverified, X509_STORE_CTX* Store) {
    TCurlCertificateJudge* judge = tCurrentJudge;
    // With no judge alive on this thread, OpenSSL's own verdict stands.
    if (!judge) return Preverified;
    return judgeCertificate(Preverified, Store, judge->HostName, &judge->Check, judge->Refused);
}

CURLcode prepareJudgedContext(CURL*, void* SslContext, void*) {
    SSL_CTX_set_verify(static_cast<SSL_CTX*>(SslContext), SSL_VERIFY_PEER, verifyForJudge);
    return CURLE_OK;
}

}  // namespace

// Attaches the judge to a handle the caller owns. The request must run on this same thread while
// the judge lives, because verifyForJudge finds it through the thread-local.
TCurlCertificateJudge::TCurlCertificateJudge(void* Curl, const QString& URL, TCertificateCheck ACheck)
    : Check(std::move(ACheck)), FPrevious(tCurrentJudge) {
    HostName = QUrl(URL).host();
    CURL* curl = static_cast<CURL*>(Curl);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // The host is checked with the chain, so that a mismatch reaches the judge too.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, prepareJudgedContext);
    tCurrentJudge = this;
}

// Brings back the judge that was current before, so judges may be nested on a thread as long as
// they end in reverse order.
TCurlCertificateJudge::~TCurlCertificateJudge() { tCurrentJudge = FPrevious; }

THTTPSend::THTTPSend() { globalInit(); }

THTTPSend::~THTTPSend() {
    if (FCurl) curl_easy_cleanup(static_cast<CURL*>(FCurl));
}

// Takes effect through progress during a request. HTTPMethod doesn't reset the flag, so while it
// is set a new call fails without contacting the server.
void THTTPSend::Abort() { StopFlag = true; }

// Cleaning up the handle closes its kept connections. The null makes the next HTTPMethod create a
// fresh handle, and makes a second call harmless.
void THTTPSend::CloseSocket() {
    if (FCurl) curl_easy_cleanup(static_cast<CURL*>(FCurl));
    FCurl = nullptr;
}

void THTTPSend::Clear() {
    Headers.clear();
    MimeType.clear();
    Document.close();
    Document.setData(QByteArray());
}

// Sends one request without following redirects. Returns true when a reply came, whatever its
// status, and false when the exchange itself failed; throws when the read hook stopped it. Headers
// holds the request's lines on entry and the reply's on return, so a caller who repeats a request
// has to set them again.
bool THTTPSend::HTTPMethod(const QString& Method, const QString& URL, TMD5Context* MD5, const QByteArray& Postfix,
                           const QByteArray& Prefix) {
    if (!FCurl) FCurl = curl_easy_init();
    CURL* curl = static_cast<CURL*>(FCurl);
    // The reset drops all options, among them pointers to the previous call's Exchange, but keeps
    // open connections, so requests to the same server can share one.
    curl_easy_reset(curl);

    Exchange x;
    x.Owner = this;
    x.MD5 = MD5;
    x.Prefix = Prefix;
    x.Postfix = Postfix;
    x.Body = SendDocument;
    if (x.Body) {
        if (!x.Body->isOpen()) x.Body->open(QIODevice::ReadOnly);
        // Sending starts at the beginning of the document wherever its position was, which also
        // lets a redirect send the same document again.
        x.Body->seek(0);
        x.BodySize = x.Body->size();
    }
    if (ReceiveDocument) {
        // The caller's device is written from its current position and isn't emptied here;
        // HTTPMethodWithRedirect cuts it back between hops. The object's own Document does start
        // empty each time.
        x.Receiver = ReceiveDocument;
        if (!x.Receiver->isOpen()) x.Receiver->open(QIODevice::ReadWrite);
    } else {
        Document.close();
        Document.setData(QByteArray());
        Document.open(QIODevice::ReadWrite);
        x.Receiver = &Document;
    }

    // QUrl would not find the host in "server/path", so a scheme is put in front for parsing.
    // libcurl gets the address as given, with http as its default protocol.
    const QString address = URL.contains(QStringLiteral("://")) ? URL : QStringLiteral("http://") + URL;
    const QUrl parsed(address);
    x.HostName = parsed.host();
    FCurrentURL = address;
    const QByteArray url = URL.toUtf8();
    const QByteArray method = Method.toLatin1();
    const bool hasBody = x.TotalSize() > 0;

    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_DEFAULT_PROTOCOL, "http");
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are left to HTTPMethodWithRedirect, which checks each new origin before
    // credentials go there.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its timeouts, which don't mix with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION,
                     Protocol == QStringLiteral("1.0") ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
    // libcurl must know that a HEAD reply has no body, or it would wait for the announced bytes;
    // naming the method alone wouldn't tell it.
    if (method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (method != "GET" || hasBody) {
        // CURLOPT_POST below selects the upload path but would also name the method POST. The
        // explicit name keeps a PUT a PUT, and a GET with a body a GET.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.constData());
    }
    if (hasBody) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(x.TotalSize()));
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, readBody);
        curl_easy_setopt(curl, CURLOPT_READDATA, &x);
        curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, seekBody);
        curl_easy_setopt(curl, CURLOPT_SEEKDATA, &x);
        // POST would otherwise go out as GET again after a 301/302/303 inside libcurl.
        curl_easy_setopt(curl, CURLOPT_POSTREDIR, long(CURL_REDIR_POST_ALL));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, writeHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &x);
    // libcurl calls the progress function only when this is 0, and Abort depends on that function.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &x);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, openSocket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &x);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, socketOptions);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, &x);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, closeSocket);

    // A silent server: no connection, or no byte for Timeout.
    const long timeoutMs = std::max(Timeout, 1);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // This limit counts whole seconds, so the timeout is rounded up: 1500 ms gives (1500 + 999) /
    // 1000 = 2, and 1 ms gives 1. A 0 would switch the check off.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, (timeoutMs + 999) / 1000));
    if (SendBandwidth > 0) curl_easy_setopt(curl, CURLOPT_MAX_SEND_SPEED_LARGE, curl_off_t(SendBandwidth));
    if (RecvBandwidth > 0) curl_easy_setopt(curl, CURLOPT_MAX_RECV_SPEED_LARGE, curl_off_t(RecvBandwidth));

    const QByteArray user = UserName.toUtf8(), password = Password.toUtf8();
    if (!user.isEmpty() || !password.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, curlAuth(AuthScheme));
    }
    // Host "proxy" and port "8080" give "proxy:8080"; a blank port leaves the choice to libcurl. A
    // host of spaces counts as no proxy.
    const QByteArray proxy = ProxyHost.trimmed().isEmpty()
                                 ? QByteArray()
                                 : (ProxyHost.trimmed() + (ProxyPort.trimmed().isEmpty() ? QString() : u':' + ProxyPort.trimmed())).toUtf8();
    const QByteArray proxyUser = ProxyUser.toUtf8(), proxyPass = ProxyPass.toUtf8();
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.constData());  // "" also keeps the environment's proxy out
    if (!proxy.isEmpty() && (!proxyUser.isEmpty() || !proxyPass.isEmpty())) {
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxyUser.constData());
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxyPass.constData());
        curl_easy_setopt(curl, CURLOPT_PROXYAUTH, curlAuth(ProxyAuthScheme));
    }

    // TLS: the bundle beside the program or the system's CAs; what OpenSSL refuses is judged by
    // the owner. The host name is checked with the chain, so a mismatch reaches the judge too.
    const QByteArray caFile = CAFile.toLocal8Bit();
    if (VerifyCert) {
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
        // A bundle that is configured but not there is passed over, and libcurl's default
        // certificates stay in force.
        if (!CAFile.isEmpty() && QFileInfo(CAFile).isFile()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, prepareContext);
    } else {
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    }

    // A line with nothing after the colon, such as "Expect:", tells libcurl to leave out the
    // header it would add by itself.
    QList<QByteArray> lines;
    if (!TargetHost.isEmpty()) {
        lines.append("Host: " + TargetHost.toUtf8());
    } else if (!AddPortNumberToHost && parsed.port() > 0) {
        // Reached only when the address names a port: libcurl would send "Host: server:8080", and
        // this line replaces that with "Host: server".
        lines.append("Host: " + QUrl::toAce(parsed.host()));
    }
    if (!UserAgent.isEmpty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, UserAgent.toUtf8().constData());
    else lines.append("User-Agent:");
    lines.append(hasBody && !MimeType.isEmpty() ? "Content-Type: " + MimeType.toUtf8() : QByteArray("Content-Type:"));
    lines.append(hasBody && Status100 && Protocol == QStringLiteral("1.1") ? QByteArray("Expect: 100-continue")
                                                                           : QByteArray("Expect:"));
    // An empty upload still states its length: servers refuse a PUT that seems to carry no body.
    if (!hasBody && (method == "PUT" || method == "POST")) lines.append("Content-Length: 0");
    for (const QString& header : Headers) {
        // A header text may hold several lines. The body's length and framing are this object's
        // own business: such lines left over from an earlier reply would misdescribe this body.
        for (const QString& line : header.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
            if (line.startsWith(QStringLiteral("Content-Length:"), Qt::CaseInsensitive) ||
                line.startsWith(QStringLiteral("Transfer-Encoding:"), Qt::CaseInsensitive))
                continue;
            lines.append(line.toUtf8());
        }
    }
    // libcurl keeps a pointer to this list and doesn't copy it, so the list must outlive the
    // transfer. It is freed only after the option has been cleared.
    curl_slist* headerList = nullptr;
    for (const QByteArray& line : lines) headerList = curl_slist_append(headerList, line.constData());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);

    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);

    ResultCode = 0;
    ResultString.clear();
    LastError = 0;
    LastErrorDesc.clear();
    // The value for a request stopped before it began, so that it takes the same failure path as
    // one stopped by progress.
    CURLcode rc = CURLE_ABORTED_BY_CALLBACK;
    if (!StopFlag) {
        // Outside these lines closeSocket finds no exchange, so a kept connection closed later
        // calls no status hook.
        tCurrentExchange = &x;
        rc = curl_easy_perform(curl);
        tCurrentExchange = nullptr;
    }
    FTransferring = false;
    // The handle outlives this call, but the list and the error buffer don't; both pointers are
    // taken out of it before they become invalid.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(headerList);

    Headers = x.ReplyHeaders;
    if (x.ReadAborted) {
        // The rest of the reply was never read, so this connection can't carry another request.
        CloseSocket();
        throw Exception(QStringLiteral("Operation Canceled"));
    }
    if (rc == CURLE_OK) {
        ResultCode = x.StatusCode;
        ResultString = x.ReasonPhrase;
        return true;
    }
    long osErrno = 0;
    // Has to be read before CloseSocket destroys the handle.
    curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osErrno);
    LastError = SocketErrorFromCurl(rc, osErrno);
    // libcurl may fail without filling the buffer; its general text for the code stands in then.
    LastErrorDesc = QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(rc));
    // libcurl's words name the step that failed; the system's words say why.
    if (osErrno != 0) {
        const QString system = QString::fromLocal8Bit(std::strerror(int(osErrno)));
        if (!LastErrorDesc.contains(system)) LastErrorDesc += QStringLiteral(" (") + system + u')';
    }
    if (x.CertificateRefused && !LastErrorDesc.contains(QStringLiteral("certificate"), Qt::CaseInsensitive))
        LastErrorDesc = QStringLiteral("Server certificate refused: ") + LastErrorDesc;
    // No reply is behind this 500. The false result tells it apart from a server's own 500, which
    // returns true.
    ResultCode = 500;
    ResultString = QStringLiteral("SOCKET ERROR ") + QString::number(LastError);
    // A broken connection is not used again.
    CloseSocket();
    return false;
}

// Follows 302 and 307 with the same method and body; other statuses, 301 and 303 among them, go
// back to the caller as they are. Throws when a hop is refused or the chain ends on a redirect.
bool THTTPSend::HTTPMethodWithRedirect(const QString& Method, const QString& URL, int MaxRedirects, TMD5Context* MD5,
                                       const QByteArray& Postfix, const QByteArray& Prefix) {
    const QStringList requestHeaders = Headers;
    const QString mimeType = MimeType;
    // The credentials belong to the first address's origin. Once a redirect leaves it they stay
    // behind for the rest of the chain, even one that leads back: the stranger chose that address.
    struct TCredentials {
        // The destructor puts the caller's values back on every way out, exceptions included,
        // because the loop clears them in the object itself.
        THTTPSend& Owner;
        QString UserName, Password, TargetHost;
        ~TCredentials() {
            Owner.UserName = UserName;
            Owner.Password = Password;
            Owner.TargetHost = TargetHost;
        }
    } credentials{*this, UserName, Password, TargetHost};
    const THttpOrigin origin = HttpOriginOf(URL);
    // Decided before the first request, as Headers holds the reply's lines afterwards.
    const bool carriesCredentials =
        !UserName.isEmpty() || !Password.isEmpty() || HasCredentialHeader(requestHeaders);
    bool leftOrigin = false;
    auto rewind = [this] {
        if (ReceiveDocument) ReceiveDocument->seek(0);
        else Document.seek(0);
    };
    // What the receiver held before this position is the caller's, so each repeat cuts the
    // receiver back to here and not to empty.
    const qint64 startAt = ReceiveDocument && ReceiveDocument->isOpen() ? ReceiveDocument->pos() : 0;
    bool result = false;
    try {
        ResultCode = 0;
        QString current = URL;
        result = HTTPMethod(Method, current, MD5, Postfix, Prefix);
        int redirects = 0;
        while (ResultCode == 302 || ResultCode == 307) {
            QString location;
            for (const QString& line : Headers)
                if (line.startsWith(QStringLiteral("Location:"), Qt::CaseInsensitive)) {
                    location = line.mid(9).trimmed();
                    break;
                }
            // Without a location there is nowhere to go: the chain ends as too long.
            if (location.isEmpty()) break;
            const QString next = ResolveRedirectLocation(current, location);
            // Compares with the hop just made, not with the first address, so a chain that moved
            // from http to https can't drop back either.
            const THttpOrigin to = HttpOriginOf(next);
            // A page that came over TLS never sends the request on in the clear.
            if (HttpOriginOf(current).Scheme == u"https" && to.Scheme != u"https")
                throw EHTTPSendException(QStringLiteral("Redirect from https to http refused (") +
                                         QString::number(ResultCode) + u')');
            // Scheme, host and port all count, so even http to https on the same host leaves the
            // origin. The first departure is checked here; later hops run without credentials
            // anyway.
            if (!leftOrigin && !(to == origin)) {
                if (CrossOriginRedirect == TCrossOriginRedirect::RefuseWithCredentials && carriesCredentials)
                    throw EHTTPSendException(QStringLiteral("Redirect to another server refused (") +
                                             QString::number(ResultCode) + u')');
                leftOrigin = true;
                UserName.clear();
                Password.clear();
                // This name was meant for the first server; kept, it would be sent as the Host
                // header to the new one.
                TargetHost.clear();
            }
            // HTTPMethod left the reply's lines in Headers; without this they would be sent as
            // request headers.
            Headers = leftOrigin ? WithoutCredentialHeaders(requestHeaders) : requestHeaders;
            MimeType = mimeType;
            ++redirects;
            // Every repeat writes the reply anew.
            if (ReceiveDocument && ReceiveDocument->isOpen() && !ReceiveDocument->isSequential()) {
                // Seeking alone isn't enough: after a 500-byte redirect page, a 200-byte reply
                // would leave 300 old bytes behind it.
                if (auto* buffer = qobject_cast<QBuffer*>(ReceiveDocument)) buffer->buffer().truncate(startAt);
                else if (auto* file = qobject_cast<QFileDevice*>(ReceiveDocument)) file->resize(startAt);
                ReceiveDocument->seek(startAt);
            }
            current = next;
            result = HTTPMethod(Method, current, MD5, Postfix, Prefix);
            if (redirects > MaxRedirects) break;
        }
        if (ResultCode == 302 || ResultCode == 307)
            throw EHTTPSendException(QStringLiteral("Too many redirects (") + QString::number(ResultCode) + u')');
    } catch (...) {
        rewind();
        throw;
    }
    rewind();
    return result;
}

THttpOrigin HttpOriginOf(const QString& Url) {
    const QString text = Url.trimmed();
    const QUrl url(text.contains(QStringLiteral("://")) ? text : QStringLiteral("http://") + text);
    THttpOrigin origin;
    origin.Scheme = url.scheme().toLower();
    origin.Host = url.host(QUrl::FullyEncoded).toLower();
    origin.Port = url.port(origin.Scheme == u"https" ? 443 : origin.Scheme == u"http" ? 80 : -1);
    return origin;
}

QString ResolveRedirectLocation(const QString& FromUrl, const QString& Location) {
    const QUrl location(Location.trimmed());
    // An absolute address goes on as the server wrote it.
    if (!location.isRelative()) return Location.trimmed();
    const QUrl from(FromUrl.contains(QStringLiteral("://")) ? FromUrl : QStringLiteral("http://") + FromUrl);
    return from.resolved(location).toString(QUrl::FullyEncoded);
}

bool IsCredentialHeader(const QString& Line) {
    // A line without a colon is taken whole as the name. The prefixes match whole families of
    // headers, so "x-amz-date" counts as well, not just the lines that hold a key.
    const QString name = Line.left(Line.indexOf(u':')).trimmed().toLower();
    return name == u"authorization" || name == u"proxy-authorization" || name == u"cookie" ||
           name.startsWith(QStringLiteral("x-amz-")) || name.startsWith(QStringLiteral("x-ms-")) ||
           name.startsWith(QStringLiteral("x-goog-"));
}

QStringList WithoutCredentialHeaders(const QStringList& Headers) {
    QStringList kept;
    for (const QString& header : Headers) {
        // One entry may hold several lines, and only the matching ones go: "Cookie: a\r\nAccept:
        // b" becomes "Accept: b". An entry with no line left is dropped.
        QStringList lines = header.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        lines.removeIf([](const QString& line) { return IsCredentialHeader(line); });
        if (!lines.isEmpty()) kept.append(lines.join(QStringLiteral("\r\n")));
    }
    return kept;
}

// Splits entries in the same way as WithoutCredentialHeaders, so it answers true exactly when that
// function would take a line out.
bool HasCredentialHeader(const QStringList& Headers) {
    for (const QString& header : Headers)
        for (const QString& line : header.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
            if (IsCredentialHeader(line)) return true;
    return false;
}
