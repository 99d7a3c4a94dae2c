// The program's HTTP client object on libcurl: one request at a time over a connection it keeps
// open between requests. Request header lines go in `Headers`; after a request `Headers` holds the
// reply's header lines (without the status line). libcurl never follows a redirect by itself:
// HTTPMethodWithRedirect does, by the program's own rules: the user name, password and the
// caller's credential headers go only to the origin (scheme, host, port) of the first address, and
// a redirect from https to plain http is never followed.
//
// Failure contract: HTTPMethod never raises for a failed exchange; it returns false and leaves
// `ResultString` = "SOCKET ERROR " + the socket error number (`LastError`, see
// SocketErrorFromCurl), `LastErrorDesc` = libcurl's text. It raises only when the process-wide
// read-abort hook stops a read ("Operation Canceled") and, in HTTPMethodWithRedirect, with
// EHTTPSendException for a redirect chain that does not end or a redirect it refuses.
#pragma once

#include "foundation/exceptions.h"

#include <QBuffer>
#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class TMD5Context;
typedef struct x509_st X509;

// Raised by the HTTP helpers ("Too many redirects (302)", "HTTP ERROR 404").
class EHTTPSendException : public Exception {
public:
    using Exception::Exception;
};

// What the socket status hook is told.
enum THookSocketReason {
    HR_ResolvingBegin,
    HR_ResolvingEnd,
    HR_SocketCreate,
    HR_SocketClose,
    HR_Bind,
    HR_Connect,
    HR_CanRead,
    HR_CanWrite,
    HR_Listen,
    HR_Accept,
    HR_ReadCount,
    HR_WriteCount,
    HR_Wait,
    HR_Error
};
using THookSocketStatus = std::function<void(THookSocketReason Reason, const QString& Value)>;

// Asked after every packet while a reply body of unknown length is read until the server closes
// the connection; true stops the read with "Operation Canceled". One for the whole process.
using THttpReadAbortHook = bool (*)();
extern std::atomic<THttpReadAbortHook> HttpReadAbortHook;

// Judges a server certificate the TLS library did not trust. Certificate is the one in question
// (the server's own or one of its chain); Preverified is the library's verdict, ErrorText its
// reason. True accepts it.
using TCertificateCheck = std::function<bool(X509* Certificate, bool Preverified, const QString& ErrorText)>;

// Puts a plain libcurl handle's certificate check on this thread under a judge, as THTTPSend does
// for its own: what OpenSSL refuses (the host name checked with the chain) goes to Check, and
// Refused tells afterwards whether it said no. The object lives on the stack around
// curl_easy_perform of the request to URL, on the thread that performs it.
class TCurlCertificateJudge {
public:
    TCurlCertificateJudge(void* Curl, const QString& URL, TCertificateCheck Check);
    ~TCurlCertificateJudge();
    TCurlCertificateJudge(const TCurlCertificateJudge&) = delete;
    TCurlCertificateJudge& operator=(const TCurlCertificateJudge&) = delete;

    TCertificateCheck Check;
    QString HostName;
    bool Refused = false;

private:
    TCurlCertificateJudge* FPrevious;
};

// Which authentication schemes libcurl may answer a server's challenge with.
enum class THttpAuthScheme { Basic, Digest, NTLM, Any };

// Where credentials may go: the scheme (lower case; "http" for an address without one), the host
// (lower case) and the port (80 or 443 when the address names none).
struct THttpOrigin {
    QString Scheme, Host;
    int Port = 0;
    bool operator==(const THttpOrigin&) const = default;
};
THttpOrigin HttpOriginOf(const QString& Url);
// Location resolved against the address that answered with it (a relative one stays on its server).
QString ResolveRedirectLocation(const QString& FromUrl, const QString& Location);
// True for a header line that carries the caller's credentials or signature: Authorization,
// Proxy-Authorization, Cookie and the x-amz-*, x-ms-* and x-goog-* families.
bool IsCredentialHeader(const QString& Line);
// Header texts (each may hold several CR LF separated lines) without their credential lines.
QStringList WithoutCredentialHeaders(const QStringList& Headers);
bool HasCredentialHeader(const QStringList& Headers);

// What HTTPMethodWithRedirect does with a redirect to another origin.
enum class TCrossOriginRedirect {
    // Follows it without the user name, password and the caller's credential headers.
    FollowWithoutCredentials,
    // Refuses it (EHTTPSendException) when the request carries credentials; one without any is
    // followed. For callers that cannot work without them, so a stranger's answer is never taken
    // for the resource.
    RefuseWithCredentials
};

class THTTPSend {
public:
    THTTPSend();
    ~THTTPSend();
    THTTPSend(const THTTPSend&) = delete;
    THTTPSend& operator=(const THTTPSend&) = delete;

    // Request header lines before a request, the reply's header lines after it.
    QStringList Headers;
    // The body to send (read from its start) and the stream that receives the reply body; both
    // not owned. Without a receive stream the reply goes into `Document`.
    QIODevice* SendDocument = nullptr;
    QIODevice* ReceiveDocument = nullptr;
    QBuffer Document;
    // Content type of the request body; empty sends none.
    QString MimeType;
    QString Protocol = QStringLiteral("1.1");
    QString UserAgent;
    QString UserName, Password;
    THttpAuthScheme AuthScheme = THttpAuthScheme::Basic;
    TCrossOriginRedirect CrossOriginRedirect = TCrossOriginRedirect::FollowWithoutCredentials;
    // Milliseconds a connection attempt or a silent server may take.
    int Timeout = 90000;
    QString ProxyHost, ProxyPort, ProxyUser, ProxyPass;
    THttpAuthScheme ProxyAuthScheme = THttpAuthScheme::Basic;
    // Sent as the "Host:" header instead of the URL's host when not empty.
    QString TargetHost;
    // False sends the URL's host without its port in the "Host:" header.
    bool AddPortNumberToHost = true;
    // With protocol "1.1" a request with a body asks "Expect: 100-continue" first.
    bool Status100 = false;
    // Bytes per second, 0 for no limit.
    int64_t SendBandwidth = 0;
    int64_t RecvBandwidth = 0;
    // The most bytes of the body handed to the connection at once.
    int MaxSendChunk = 65536;
    // Certificate check: the CA bundle (the system's CAs when empty or missing) and the judge of
    // what the TLS library rejects (refused when there is none).
    bool VerifyCert = true;
    QString CAFile;
    TCertificateCheck OnCertificateCheck;
    THookSocketStatus OnStatus;

    int ResultCode = 0;
    QString ResultString;
    // The socket error of the last exchange (0 when it worked) and libcurl's text for it.
    int LastError = 0;
    QString LastErrorDesc;

    // One request. True when a reply arrived, whatever its status. With MD5 every byte of the
    // request body (Prefix, the send document, Postfix) is added to it as it goes out.
    bool HTTPMethod(const QString& Method, const QString& URL, TMD5Context* MD5 = nullptr,
                    const QByteArray& Postfix = QByteArray(), const QByteArray& Prefix = QByteArray());
    // As HTTPMethod, repeating the request at the "Location: " of a 302 or 307 reply with the first
    // request's header lines and content type; more than MaxRedirects repeats, or a 302/307 without
    // a location, raise EHTTPSendException "Too many redirects (<code>)". Once the chain leaves the
    // first address's origin, the user name, password, preset host and credential headers stay
    // behind (or the redirect is refused, see CrossOriginRedirect): EHTTPSendException
    // "Redirect to another server refused (<code>)"; a redirect from https to http raises
    // "Redirect from https to http refused (<code>)". The receive stream is rewound at the end.
    bool HTTPMethodWithRedirect(const QString& Method, const QString& URL, int MaxRedirects,
                                TMD5Context* MD5 = nullptr, const QByteArray& Postfix = QByteArray(),
                                const QByteArray& Prefix = QByteArray());

    // Stops a running request (from any thread) and keeps later ones from starting until
    // ResetStopFlag.
    void Abort();
    void ResetStopFlag() { StopFlag = false; }
    bool Stopped() const { return StopFlag; }
    // Drops the open connection; the next request connects anew.
    void CloseSocket();
    // Empties the headers, the content type and `Document`.
    void Clear();
    // True only while a body goes out or comes in.
    bool NowTransferringData() const { return FTransferring; }
    // The URL of the latest request, a redirect's included ("http://" added where it had no
    // scheme): the server a certificate judge is judging for.
    QString CurrentURL() const { return FCurrentURL; }

    // What one request needs while libcurl runs it (its callbacks get it).
    struct Exchange;

private:
    void* FCurl = nullptr;
    std::atomic<bool> StopFlag{false};
    std::atomic<bool> FTransferring{false};
    QString FCurrentURL;
};
