// The small HTTP client interface the WebDAV client talks through, and its three implementations
// (library 1 `TZQHttpCIS`, 2 `TZQHttpSBB`, 3 `TZQHttpSynapse`). All three run their exchanges on
// the program's HTTP client object; each differs from the others only in what its callers can see
// (methods offered, reply headers, fixed property values, which failures raise).
//
// Failure contract: a failed exchange raises EZQSocketError with the socket error number; an HTTP
// level failure raises EZQHttpError (which is an EZQSocketError carrying the status, -1 without
// one), so callers that must tell them apart catch EZQHttpError first. Which statuses raise is up
// to the implementation (see each class).
#pragma once

#include "foundation/exceptions.h"
#include "platform/http_send.h"

#include <QBuffer>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

class TZQWebDav;

// A transport or TLS failure; ErrorCode is the socket error number (10054, 10060, 10061 ...), an
// HTTP status or -1.
class EZQSocketError : public Exception {
public:
    EZQSocketError(const QString& m, int64_t code) : Exception(m), ErrorCode(code) {}
    int64_t ErrorCode;
};

// A failure the server reported at HTTP level, or a redirect chain that did not end; ErrorCode is
// the status (-1 without one).
class EZQHttpError : public EZQSocketError {
public:
    explicit EZQHttpError(const QString& m, int64_t code = -1) : EZQSocketError(m, code) {}
};

enum TZQAuthenticationType { zqatAutoDetect, zqatBasic, zqatNTLM, zqatDigest };

using TZQHttpRedirectEvent =
    std::function<void(void* Sender, const QStringList& ARequestHeader, int AStatusCode, const QString& AResponseLocation,
                       const QStringList& AResponseText, QString& AMethod, bool& CanRedirect, bool& Handled)>;
using TZQHttpResponseEvent =
    std::function<void(void* Sender, const QString& AMethod, const QString& AUrl, const QStringList& AResponseHeader)>;
using TZQProgressEvent = std::function<void(void* Sender, int64_t APosition, int64_t ATotal)>;

class TZQHttpBase {
public:
    explicit TZQHttpBase(TZQWebDav* AnOwner) : FOwner(AnOwner) {}
    virtual ~TZQHttpBase() = default;
    TZQHttpBase(const TZQHttpBase&) = delete;
    TZQHttpBase& operator=(const TZQHttpBase&) = delete;

    TZQWebDav* Owner() const { return FOwner; }

    virtual TZQAuthenticationType GetAuthenticationType() { return zqatBasic; }
    virtual int GetBitsPerSec() { return 0; }
    virtual QString GetExtraCustomHeaderField() { return QString(); }
    virtual int GetMaxAuthRetries() { return 0; }
    virtual QString GetPassword() { return QString(); }
    virtual int GetPort() { return 0; }
    virtual int GetTimeout() { return 0; }
    virtual QString GetUserAgent() { return QString(); }
    virtual QString GetUserName() { return QString(); }
    virtual void SetAuthenticationType(TZQAuthenticationType) {}
    virtual void SetBitsPerSec(int) {}
    virtual void SetExtraCustomHeaderField(const QString&) {}
    virtual void SetMaxAuthRetries(int) {}
    virtual void SetOnHttpRedirect(const TZQHttpRedirectEvent& Value) { FHttpRedirect = Value; }
    virtual void SetOnHttpResponse(const TZQHttpResponseEvent& Value) { FHttpResponse = Value; }
    virtual void SetPassword(const QString&) {}
    virtual void SetPort(int) {}
    virtual void SetTimeout(int) {}
    virtual void SetUserAgent(const QString&) {}
    virtual void SetUserName(const QString&) {}
    virtual TZQProgressEvent GetOnProgress() { return nullptr; }
    virtual void SetOnProgress(const TZQProgressEvent&) {}
    virtual bool GetUseExpect100() { return false; }
    virtual void SetUseExpect100(bool) {}
    virtual TZQAuthenticationType GetProxyAuthentication() { return zqatAutoDetect; }
    virtual QString GetProxyPassword() { return QString(); }
    virtual int GetProxyPort() { return 8080; }
    virtual QString GetProxyServer() { return QString(); }
    virtual QString GetProxyUsername() { return QString(); }
    virtual void SetProxyAuthentication(TZQAuthenticationType) {}
    virtual void SetProxyPassword(const QString&) {}
    virtual void SetProxyPort(int) {}
    virtual void SetProxyServer(const QString&) {}
    virtual void SetProxyUsername(const QString&) {}

    TZQHttpRedirectEvent OnHttpRedirect() const { return FHttpRedirect; }
    TZQHttpResponseEvent OnHttpResponse() const { return FHttpResponse; }

    virtual void Close() = 0;
    // Downloads the resource into the stream / uploads the stream.
    virtual void Get(const QString& AUrl, QIODevice* ADestination) = 0;
    virtual void Put(const QString& AUrl, QIODevice* ASource) = 0;
    virtual void Delete(const QString& AUrl) = 0;
    // Asks a running request to stop (from any thread) / lets the next one run.
    virtual void Abort() = 0;
    virtual void ResetAbortFlag() = 0;
    virtual void StartNewRequest() { ClearRequestXML(); }
    // The request body: AXML in the character set CharSet.
    virtual void MakeXMLRequest(const QString& AXML, const QString& CharSet);
    // Extra header lines (CR LF separated) of the current request.
    virtual void AssignExtraFields(const QString& AExtraHeader) = 0;
    virtual void SendRequest(const QString& AMethod, const QString& AUrl, QStringList* AResponseHeader,
                             QIODevice* AResponseBody) {
        SendRequest(AMethod, AUrl, nullptr, AResponseHeader, AResponseBody);
    }
    // Sends with ARequestBody, or the body MakeXMLRequest attached when it is none.
    virtual void SendRequest(const QString& AMethod, const QString& AUrl, QIODevice* ARequestBody,
                             QStringList* AResponseHeader, QIODevice* AResponseBody) = 0;
    virtual void ClearRequestXML() { FRequestBody.reset(); }
    virtual void ClearAcceptHeader() = 0;
    // The media type of the last reply, parameters included where the implementation has them.
    virtual QString ResponseHeaderContentType() = 0;
    virtual int StatusCode() = 0;

protected:
    // Hands a certificate the TLS library refused on the connection for RequestURL to the owning
    // back-end's judgement for that URL's host and port (always with RaiseException, so a refusal
    // raises there); false when there is no back-end to ask.
    bool VerifyServer(const QString& RequestURL, const QString& Subject, const QString& IssuedTo,
                      const QString& IssuedBy, const QString& ValidFrom, const QString& ValidTo,
                      const QString& SerialNumber, const QString& SHA1, const QString& StatusText);
    bool VerifyServer(const QString& RequestURL, const QString& CertInfo, const QString& SHA1,
                      const QString& StatusText);
    // "cacert.pem" in the folder of the program's executable.
    static QString ProgramCABundle();
    // A refusal the owner raised inside the TLS handshake waits here until the exchange is over.
    void KeepCertificateError() { FCertificateError = std::current_exception(); }
    void RethrowCertificateError();

    std::exception_ptr FCertificateError;

    TZQHttpRedirectEvent FHttpRedirect;
    TZQHttpResponseEvent FHttpResponse;
    std::unique_ptr<QBuffer> FRequestBody;
    TZQWebDav* FOwner;
};

// Library 1. Raises EZQHttpError "HTTP ERROR <status> <reason>" for a final status of 400 or more
// in every operation, and `Put` for any final status outside 200-299; `Put` raises EZQSocketError
// (-1) when the server answered before the whole body went out. Progress counts the bytes of
// each request from zero. Follows redirects itself, firing OnHttpRedirect; fires OnHttpResponse. A
// redirect from https to http, or to another origin while the request carries credentials, raises
// EZQHttpError "Redirect ... refused (<status>)" with the status.
class TZQHttpCIS : public TZQHttpBase {
public:
    explicit TZQHttpCIS(TZQWebDav* AnOwner);

    TZQAuthenticationType GetAuthenticationType() override;
    int GetBitsPerSec() override { return FBitsPerSec; }
    QString GetExtraCustomHeaderField() override { return FExtraCustomHeaderField; }
    int GetMaxAuthRetries() override { return FMaxAuthRetries; }
    QString GetPassword() override { return FCIS.Password; }
    int GetPort() override { return FPort; }
    int GetTimeout() override { return FCIS.Timeout; }
    QString GetUserAgent() override { return FCIS.UserAgent; }
    QString GetUserName() override { return FCIS.UserName; }
    void SetAuthenticationType(TZQAuthenticationType Value) override;
    void SetBitsPerSec(int Value) override;
    void SetExtraCustomHeaderField(const QString& Value) override { FExtraCustomHeaderField = Value; }
    void SetMaxAuthRetries(int Value) override { FMaxAuthRetries = Value; }
    void SetPassword(const QString& Value) override { FCIS.Password = Value; }
    void SetPort(int Value) override { FPort = Value; }
    void SetTimeout(int Value) override { FCIS.Timeout = Value; }
    void SetUserAgent(const QString& Value) override { FCIS.UserAgent = Value; }
    void SetUserName(const QString& Value) override { FCIS.UserName = Value; }
    TZQProgressEvent GetOnProgress() override { return FOnSendProgress; }
    void SetOnProgress(const TZQProgressEvent& Value) override { FOnSendProgress = FOnReceiveProgress = Value; }
    TZQAuthenticationType GetProxyAuthentication() override;
    QString GetProxyPassword() override { return FCIS.ProxyPass; }
    int GetProxyPort() override { return FProxyPort; }
    QString GetProxyServer() override { return FCIS.ProxyHost; }
    QString GetProxyUsername() override { return FCIS.ProxyUser; }
    void SetProxyAuthentication(TZQAuthenticationType Value) override;
    void SetProxyPassword(const QString& Value) override { FCIS.ProxyPass = Value; }
    void SetProxyPort(int Value) override { FProxyPort = Value; }
    void SetProxyServer(const QString& Value) override { FCIS.ProxyHost = Value; }
    void SetProxyUsername(const QString& Value) override { FCIS.ProxyUser = Value; }

    void Close() override { FCIS.CloseSocket(); }
    void Get(const QString& AUrl, QIODevice* ADestination) override;
    void Put(const QString& AUrl, QIODevice* ASource) override;
    void Delete(const QString& AUrl) override;
    void Abort() override { FCIS.Abort(); }
    void ResetAbortFlag() override { FCIS.ResetStopFlag(); }
    void StartNewRequest() override;
    void MakeXMLRequest(const QString& AXML, const QString& CharSet) override;
    void AssignExtraFields(const QString& AExtraHeader) override;
    void SendRequest(const QString& AMethod, const QString& AUrl, QStringList* AResponseHeader,
                     QIODevice* AResponseBody) override;
    void SendRequest(const QString& AMethod, const QString& AUrl, QIODevice* ARequestBody, QStringList* AResponseHeader,
                     QIODevice* AResponseBody) override;
    void ClearRequestXML() override;
    void ClearAcceptHeader() override { FReq.Accept.clear(); }
    QString ResponseHeaderContentType() override { return FResponseContentType; }
    int StatusCode() override { return FCIS.ResultCode; }

    // The HTTP client object underneath (tests reach its certificate judge through it).
    THTTPSend& Client() { return FCIS; }

private:
    // The request being built between StartNewRequest and SendRequest.
    struct TRequest {
        QByteArray Body;
        QString ContentType;
        QString Accept = QStringLiteral("*/*");
        QString ExtraFields;
    };
    // One exchange with redirects, events and the translation of failures.
    void Exchange(const QString& AMethod, const QString& AUrl, QIODevice* ABody, const QString& AContentType,
                  const QString& AExtraFields, const QString& AAccept, QStringList* AResponseHeader,
                  QIODevice* AResponseBody);
    bool CheckCertificate(X509* Certificate, const QString& ErrorText);
    // Raises EZQHttpError (with Status) for a redirect from https to http, and for one that leaves
    // Origin while the request carries credentials (user name, password or a credential header).
    void RefuseUnsafeRedirect(const QString& FromUrl, const QString& ToUrl, const THttpOrigin& Origin,
                              const QStringList& Request, int Status) const;

    THTTPSend FCIS;
    TRequest FReq;
    bool FHaveReq = false;
    int FPort = 0;
    int FProxyPort = 8080;
    int FBitsPerSec = 0;
    int FMaxAuthRetries = 3;
    QString FExtraCustomHeaderField;
    QString FResponseContentType;
    QString FServer;
    TZQProgressEvent FOnSendProgress, FOnReceiveProgress;
    int64_t FSent = 0, FReceived = 0;
};

// Library 2. Only fourteen methods; no reply headers (so no content type); `Delete` is not
// offered. `Get` and `Put` raise EZQHttpError for a final status outside 200-299; `Put` raises
// EZQSocketError (-1) when the server answered before the whole body went out; requests leave
// the status in StatusCode.
class TZQHttpSBB : public TZQHttpBase {
public:
    explicit TZQHttpSBB(TZQWebDav* AnOwner);

    TZQAuthenticationType GetAuthenticationType() override;
    int GetBitsPerSec() override { return int(FSBB.RecvBandwidth * 8); }
    QString GetExtraCustomHeaderField() override { return FExtraCustomHeaderField; }
    int GetMaxAuthRetries() override { return 2; }
    QString GetPassword() override { return FSBB.Password; }
    int GetPort() override { return 80; }
    int GetTimeout() override { return FSBB.Timeout; }
    QString GetUserAgent() override { return FSBB.UserAgent; }
    QString GetUserName() override { return FSBB.UserName; }
    void SetAuthenticationType(TZQAuthenticationType Value) override;
    void SetBitsPerSec(int Value) override { FSBB.RecvBandwidth = FSBB.SendBandwidth = Value / 8; }
    void SetExtraCustomHeaderField(const QString& Value) override;
    void SetPassword(const QString& Value) override { FSBB.Password = Value; }
    void SetTimeout(int Value) override { FSBB.Timeout = Value; }
    void SetUserAgent(const QString& Value) override { FSBB.UserAgent = Value; }
    void SetUserName(const QString& Value) override { FSBB.UserName = Value; }
    TZQProgressEvent GetOnProgress() override { return FOnProgress; }
    void SetOnProgress(const TZQProgressEvent& Value) override { FOnProgress = Value; }
    bool GetUseExpect100() override { return FSBB.Status100; }
    void SetUseExpect100(bool Value) override { FSBB.Status100 = Value; }
    QString GetProxyPassword() override { return FSBB.ProxyPass; }
    int GetProxyPort() override { return FProxyPort; }
    QString GetProxyServer() override { return FSBB.ProxyHost; }
    QString GetProxyUsername() override { return FSBB.ProxyUser; }
    void SetProxyPassword(const QString& Value) override { FSBB.ProxyPass = Value; }
    void SetProxyPort(int Value) override;
    void SetProxyServer(const QString& Value) override;
    void SetProxyUsername(const QString& Value) override { FSBB.ProxyUser = Value; }

    void Close() override;
    void Get(const QString& AUrl, QIODevice* ADestination) override;
    void Put(const QString& AUrl, QIODevice* ASource) override;
    void Delete(const QString& AUrl) override;
    void Abort() override { FAborted = true; FSBB.Abort(); }
    void ResetAbortFlag() override { FAborted = false; FSBB.ResetStopFlag(); }
    void StartNewRequest() override;
    void MakeXMLRequest(const QString& AXML, const QString& CharSet) override;
    void AssignExtraFields(const QString& AExtraHeader) override;
    using TZQHttpBase::SendRequest;
    void SendRequest(const QString& AMethod, const QString& AUrl, QIODevice* ARequestBody, QStringList* AResponseHeader,
                     QIODevice* AResponseBody) override;
    void ClearAcceptHeader() override { throw EAbstractError(QStringLiteral("Abstract Error")); }
    QString ResponseHeaderContentType() override { return QString(); }
    int StatusCode() override { return int(FResultCode); }

    // The custom header lines sent with every request.
    const QStringList& CustomHeaders() const { return FCustomHeaders; }

private:
    // One exchange; a failed one raises EZQSocketError. Returns the status.
    int64_t Perform(const QString& AMethod, const QString& AUrl, QIODevice* ABody, const QString& AContentType,
                    QIODevice* AResponseBody);
    bool CheckCertificate(X509* Certificate, const QString& ErrorText);

    THTTPSend FSBB;
    TZQProgressEvent FOnProgress;
    QString FExtraCustomHeaderField;
    QStringList FCustomHeaders;
    QString FRequestContentType;
    int64_t FResultCode = 0;
    int FProxyPort = 8080;
    bool FUseProxy = false;
    bool FAborted = false;
    int64_t FProgressDone = 0;
    // The bytes of the current request's body handed to the connection.
    int64_t FBodySent = 0;
    QString FServerUrl;
};

// Library 3. Follows up to two redirects (refusing, as EZQHttpError, one from https to http and
// one to another origin while the request carries credentials); `Delete` is not offered; a custom header line set before
// StartNewRequest is dropped by it. `Get` and `Put` raise EZQHttpError for a final status outside
// 200-299; `Put` raises EZQSocketError (-1) when the server answered before the whole body went
// out; requests leave the status in StatusCode.
class TZQHttpSynapse : public TZQHttpBase {
public:
    explicit TZQHttpSynapse(TZQWebDav* AnOwner);

    int GetBitsPerSec() override { return int(FSyn.SendBandwidth * 8); }
    QString GetExtraCustomHeaderField() override { return FExtraCustomHeaderField; }
    int GetMaxAuthRetries() override { return 2; }
    QString GetPassword() override { return FSyn.Password; }
    int GetPort() override { return 80; }
    int GetTimeout() override { return FSyn.Timeout; }
    QString GetUserAgent() override { return FSyn.UserAgent; }
    QString GetUserName() override { return FSyn.UserName; }
    void SetBitsPerSec(int Value) override { FSyn.SendBandwidth = FSyn.RecvBandwidth = Value / 8; }
    void SetExtraCustomHeaderField(const QString& Value) override { FExtraCustomHeaderField = Value; }
    void SetPassword(const QString& Value) override { FSyn.Password = Value; }
    void SetTimeout(int Value) override { FSyn.Timeout = Value; }
    void SetUserAgent(const QString& Value) override { FSyn.UserAgent = Value; }
    void SetUserName(const QString& Value) override { FSyn.UserName = Value; }
    TZQProgressEvent GetOnProgress() override { return FOnProgress; }
    void SetOnProgress(const TZQProgressEvent& Value) override { FOnProgress = Value; }
    bool GetUseExpect100() override { return FSyn.Status100; }
    void SetUseExpect100(bool Value) override { FSyn.Status100 = Value; }
    TZQAuthenticationType GetProxyAuthentication() override { return zqatBasic; }
    QString GetProxyPassword() override { return FSyn.ProxyPass; }
    int GetProxyPort() override;
    QString GetProxyServer() override { return FSyn.ProxyHost; }
    QString GetProxyUsername() override { return FSyn.ProxyUser; }
    void SetProxyPassword(const QString& Value) override { FSyn.ProxyPass = Value; }
    void SetProxyPort(int Value) override { FSyn.ProxyPort = QString::number(Value); }
    void SetProxyServer(const QString& Value) override { FSyn.ProxyHost = Value; }
    void SetProxyUsername(const QString& Value) override { FSyn.ProxyUser = Value; }

    void Close() override;
    void Get(const QString& AUrl, QIODevice* ADestination) override;
    void Put(const QString& AUrl, QIODevice* ASource) override;
    void Delete(const QString& AUrl) override;
    void Abort() override { FSyn.Abort(); }
    void ResetAbortFlag() override { FSyn.ResetStopFlag(); }
    void StartNewRequest() override;
    void MakeXMLRequest(const QString& AXML, const QString& CharSet) override;
    void AssignExtraFields(const QString& AExtraHeader) override { FExtraHeaders = AExtraHeader.trimmed(); }
    using TZQHttpBase::SendRequest;
    void SendRequest(const QString& AMethod, const QString& AUrl, QIODevice* ARequestBody, QStringList* AResponseHeader,
                     QIODevice* AResponseBody) override;
    void ClearAcceptHeader() override { throw EAbstractError(QStringLiteral("Abstract Error")); }
    QString ResponseHeaderContentType() override;
    int StatusCode() override { return FSyn.ResultCode; }

    // The client object itself (its proxy port text, for one).
    THTTPSend& Client() { return FSyn; }

private:
    // The redirect-following exchange; a failed exchange raises EZQSocketError, a redirect chain
    // that does not end EZQHttpError.
    void Exchange(const QString& AMethod, const QString& AUrl);
    void SocketStatus(THookSocketReason Reason, const QString& Value);
    bool CheckCertificate(X509* Certificate, const QString& ErrorText);

    THTTPSend FSyn;
    TZQProgressEvent FOnProgress;
    QString FExtraHeaders;
    QString FExtraCustomHeaderField;
    int64_t sendpr = 0;
    int64_t recvpr = 0;
    // The certificate accepted last and the request it was accepted on; the same one passes again
    // without asking on the same host and port.
    X509* prevOKcert = nullptr;
    QString prevOKserver;
    QString FTargetUrl;

public:
    ~TZQHttpSynapse() override;
};
