/*
 * Runs the WebDAV client's HTTP requests through three interchangeable classes, each wrapping its
 * own THTTPSend object. A request is assembled from a body, a content type and extra header lines,
 * handed to the client object, and its outcome is turned into a status or an exception. Status
 * callbacks add up the transferred bytes while the exchange runs, and the upload methods later
 * compare that count with the size of the body. Certificate callbacks ask the owning back-end, and
 * an exception raised there is parked and thrown again once the exchange has returned. For XML
 * requests the expected order is StartNewRequest, then MakeXMLRequest and AssignExtraFields, then
 * SendRequest.
 */
#include "remote/http_client.h"

#include "foundation/date_format.h"
#include "foundation/date_time.h"
#include "foundation/protocol_log.h"
#include "platform/os_error.h"
#include "platform/server_certificate.h"
#include "remote/http_helpers.h"
#include "remote/webdav_client.h"
#include "traversal/ftp_backend.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/x509.h>

namespace {

constexpr int kCISMaxRedirects = 10;

// A failed exchange as the socket error libcurl reported: a time-out's text begins "Timeout".
[[noreturn]] void raiseExchangeFailure(const THTTPSend& Client) {
    QString message = Client.LastErrorDesc;
    if (Client.LastError == oserr::WsaTimedOut) message = QStringLiteral("Timeout: ") + message;
    throw EZQSocketError(message, Client.LastError);
}

// An upload whose body did not go out whole (Sent of its bytes) is not stored, whatever the server
// answered.
void raiseUnlessWholeBodySent(int64_t Sent, QIODevice* Body) {
    // A missing body counts as 0 bytes and therefore passes. With a 1000 byte body and Sent at 400
    // this raises "400 of 1000 bytes" with code -1, while 1000 or more passes. The size is that of
    // the whole device, not of what lies beyond its current position.
    const qint64 size = Body ? Body->size() : 0;
    if (Sent < size)
        throw EZQSocketError(QStringLiteral("The server answered the upload after %1 of %2 bytes").arg(Sent).arg(size),
                             -1);
}

// Text of the first entry of kind Nid in the name; a second common name, for example, is ignored.
// The result is empty if the entry is absent or cannot be converted.
QString nameEntry(X509_NAME* Name, int Nid) {
    const int at = X509_NAME_get_index_by_NID(Name, Nid, -1);
    if (at < 0) return QString();
    unsigned char* utf8 = nullptr;
    // ASN1_STRING_to_UTF8 allocates the buffer itself and returns a negative length on failure, so
    // only the successful path has something to free.
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(Name, at)));
    if (length < 0) return QString();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(utf8), length);
    OPENSSL_free(utf8);
    return text;
}

// Formats a certificate time, which is in UTC, as local date and time text; a null or unreadable
// time gives an empty string.
QString timeText(const ASN1_TIME* Time) {
    tm when{};
    if (!Time || ASN1_TIME_to_tm(Time, &when) != 1) return QString();
    // The tm structure counts years from 1900 and months from 0, so tm_year 125 with tm_mon 0 is
    // January 2025.
    const QDateTime utc(QDate(when.tm_year + 1900, when.tm_mon + 1, when.tm_mday),
                        QTime(when.tm_hour, when.tm_min, when.tm_sec), Qt::UTC);
    return DateTimeToStr(QDateTimeToDateTime(utc.toLocalTime()));
}

// The serial number goes through a BIGNUM because it can be longer than any built-in integer. The
// text is plain hexadecimal, so 255 becomes "FF".
QString serialText(X509* Certificate) {
    BIGNUM* number = ASN1_INTEGER_to_BN(X509_get_serialNumber(Certificate), nullptr);
    char* hex = number ? BN_bn2hex(number) : nullptr;
    const QString text = hex ? QString::fromLatin1(hex) : QString();
    // Both free calls accept null, so this also serves the case where one of the conversions
    // failed.
    OPENSSL_free(hex);
    BN_free(number);
    return text;
}

QString hostOf(const QString& Url) {
    return QUrl(Url.contains(QStringLiteral("://")) ? Url : QStringLiteral("http://") + Url).host();
}

// The port a request to Url connects to: the URL's own, else its scheme's.
int portOf(const QString& Url) {
    const QUrl url(Url.contains(QStringLiteral("://")) ? Url : QStringLiteral("http://") + Url);
    return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
}

QString contentTypeOf(const QStringList& Headers) {
    // The name is compared in upper case, but the value is cut from the original line so its case
    // survives. 13 is the length of "CONTENT-TYPE:". The first matching line wins.
    for (const QString& line : Headers)
        if (line.toUpper().startsWith(QStringLiteral("CONTENT-TYPE:"))) return line.mid(13).trimmed();
    return QString();
}

QString locationOf(const QStringList& Headers) {
    // Same scheme as contentTypeOf, with 9 as the length of "LOCATION:". An empty result makes
    // Exchange treat a redirect status as the final answer.
    for (const QString& line : Headers)
        if (line.toUpper().startsWith(QStringLiteral("LOCATION:"))) return line.mid(9).trimmed();
    return QString();
}

// Header text (CR LF separated) as single lines.
QStringList headerLines(const QString& Text) { return Text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts); }

}  // namespace

// ---- The interface.

void TZQHttpBase::MakeXMLRequest(const QString& AXML, const QString& CharSet) {
    // A fresh buffer replaces the body of an earlier request and, once opened, is read from its
    // start. It stays attached until ClearRequestXML drops it.
    FRequestBody = std::make_unique<QBuffer>();
    const QString charset = CharSet.trimmed().toLower();
    // An empty character set name counts as UTF-8.
    if (charset.isEmpty() || charset == QStringLiteral("utf-8") || charset == QStringLiteral("utf8"))
        FRequestBody->setData(AXML.toUtf8());
    else
        FRequestBody->setData(AXML.toLatin1());
    FRequestBody->open(QIODevice::ReadOnly);
}

// Form for callers that have taken the certificate apart into fields. The host serves as both the
// first and the second argument of the back-end's check.
bool TZQHttpBase::VerifyServer(const QString& RequestURL, const QString& Subject, const QString& IssuedTo,
                               const QString& IssuedBy, const QString& ValidFrom, const QString& ValidTo,
                               const QString& SerialNumber, const QString& SHA1, const QString& StatusText) {
    TdmSyncFTP_Base* backend = FOwner ? FOwner->Owner() : nullptr;
    // With nobody to ask, the certificate counts as refused.
    if (!backend) return false;
    const QString host = hostOf(RequestURL);
    return backend->VerifySSLServer(host, host, portOf(RequestURL), Subject, IssuedTo, IssuedBy, ValidFrom, ValidTo,
                                    SerialNumber, SHA1, StatusText, true);
}

// Form for callers that pass the whole certificate description as one string; otherwise it works
// like the overload above.
bool TZQHttpBase::VerifyServer(const QString& RequestURL, const QString& CertInfo, const QString& SHA1,
                               const QString& StatusText) {
    TdmSyncFTP_Base* backend = FOwner ? FOwner->Owner() : nullptr;
    if (!backend) return false;
    const QString host = hostOf(RequestURL);
    return backend->VerifySSLServer(host, host, portOf(RequestURL), CertInfo, SHA1, StatusText, true);
}

QString TZQHttpBase::ProgramCABundle() {
    // The link /proc/self/exe leads to the running executable, so the result does not depend on
    // the working directory.
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return QFileInfo(program).dir().filePath(QStringLiteral("cacert.pem"));
}

// Called after each exchange and before the general failure check. Otherwise the back-end's own
// exception would be hidden behind the socket error that the broken-off handshake causes.
void TZQHttpBase::RethrowCertificateError() {
    if (!FCertificateError) return;
    std::exception_ptr error = FCertificateError;
    // Cleared before throwing, so the next request on this object does not raise the same error
    // again.
    FCertificateError = nullptr;
    std::rethrow_exception(error);
}

// ---- Library 1.

TZQHttpCIS::TZQHttpCIS(TZQWebDav* AnOwner) : TZQHttpBase(AnOwner) {
    FCIS.CAFile = ProgramCABundle();
    FCIS.AuthScheme = THttpAuthScheme::Basic;
    FCIS.ProxyAuthScheme = THttpAuthScheme::Any;
    // The callbacks capture this. The class cannot be copied, so the pointer stays valid as long
    // as the client object that holds them.
    FCIS.OnCertificateCheck = [this](X509* Certificate, bool, const QString& ErrorText) {
        return CheckCertificate(Certificate, ErrorText);
    };
    FCIS.OnStatus = [this](THookSocketReason Reason, const QString& Value) {
        // Progress of the running request: its bytes so far, against themselves as the total.
        if (Reason == HR_WriteCount) {
            // Value is the size of the latest step, not a running total, so it is added up here.
            // Exchange sets both sums back to zero before each request.
            FSent += Value.toLongLong();
            if (FOnSendProgress) FOnSendProgress(&FCIS, FSent, FSent);
        } else if (Reason == HR_ReadCount) {
            FReceived += Value.toLongLong();
            if (FOnReceiveProgress) FOnReceiveProgress(&FCIS, FReceived, FReceived);
        }
    };
}

TZQAuthenticationType TZQHttpCIS::GetAuthenticationType() {
    return FCIS.AuthScheme == THttpAuthScheme::Any ? zqatAutoDetect : zqatBasic;
}

void TZQHttpCIS::SetAuthenticationType(TZQAuthenticationType Value) {
    // NTLM and Digest also end up as Basic here, and the getter then reports them as Basic.
    FCIS.AuthScheme = Value == zqatAutoDetect ? THttpAuthScheme::Any : THttpAuthScheme::Basic;
}

TZQAuthenticationType TZQHttpCIS::GetProxyAuthentication() {
    return FCIS.ProxyAuthScheme == THttpAuthScheme::Any ? zqatAutoDetect : zqatBasic;
}

void TZQHttpCIS::SetProxyAuthentication(TZQAuthenticationType Value) {
    // The fallback is the reverse of the one for the server log-in: everything except Basic
    // becomes Any, which the getter reports as auto-detect.
    FCIS.ProxyAuthScheme = Value == zqatBasic ? THttpAuthScheme::Basic : THttpAuthScheme::Any;
}

void TZQHttpCIS::SetBitsPerSec(int Value) {
    // The value is kept as given because the division loses the remainder: 1001 bits become 125
    // bytes per second, which would read back as 1000.
    FBitsPerSec = Value;
    FCIS.SendBandwidth = FCIS.RecvBandwidth = Value / 8;
}

// Runs inside the TLS handshake. Returning false refuses the certificate, and an exception from
// the back-end is stored rather than thrown through the TLS library; Exchange raises it
// afterwards.
bool TZQHttpCIS::CheckCertificate(X509* Certificate, const QString& ErrorText) {
    try {
        return VerifyServer(FCIS.CurrentURL(), CertificateFields(Certificate).Subject,
                            nameEntry(X509_get_subject_name(Certificate), NID_commonName),
                            nameEntry(X509_get_issuer_name(Certificate), NID_commonName),
                            timeText(X509_get0_notBefore(Certificate)), timeText(X509_get0_notAfter(Certificate)),
                            serialText(Certificate), CertificateSHA1(Certificate), ErrorText);
    } catch (...) {
        KeepCertificateError();
        return false;
    }
}

// Each pass of the loop is one complete request. The loop ends by returning on a final status
// below 400, by throwing, or by going round again with the URL, and perhaps the method, of the
// redirect.
void TZQHttpCIS::Exchange(const QString& AMethod, const QString& AUrl, QIODevice* ABody, const QString& AContentType,
                          const QString& AExtraFields, const QString& AAccept, QStringList* AResponseHeader,
                          QIODevice* AResponseBody) {
    QBuffer scratch;
    QString method = AMethod;
    QString url = AUrl;
    // Taken from the first URL and kept for the whole chain, so each later hop is measured against
    // the server the caller named and not against the hop before it.
    const THttpOrigin origin = HttpOriginOf(AUrl);
    // Redirects 0 to 9 are followed, which allows 11 requests in all. A redirect answer to the
    // eleventh falls through to the status check and returns normally, leaving the 3xx status in
    // StatusCode for the caller to judge.
    for (int redirects = 0;; ++redirects) {
        // Built anew for each hop because the client's Headers list works both ways: it holds the
        // request lines before the call and the reply lines after it.
        QStringList request;
        if (!AAccept.isEmpty()) request.append(QStringLiteral("Accept: ") + AAccept);
        request += headerLines(AExtraFields.trimmed());
        if (!FExtraCustomHeaderField.trimmed().isEmpty()) request.append(FExtraCustomHeaderField.trimmed());
        FCIS.Headers = request;
        FCIS.MimeType = AContentType;
        FCIS.SendDocument = ABody;
        // QBuffer ignores setData while it is open, so the buffer is closed first; otherwise the
        // text of an earlier redirect would remain in it.
        scratch.close();
        scratch.setData(QByteArray());
        FCIS.ReceiveDocument = AResponseBody ? AResponseBody : &scratch;
        // Remembers where this reply begins, so that a redirect page can be taken out again
        // without touching what the destination held before. Starting at position 100, a 300 byte
        // redirect page is cut back to 100.
        const qint64 bodyStart = AResponseBody && AResponseBody->isOpen() ? AResponseBody->pos() : 0;
        FServer = hostOf(url);
        // Each request counts its own bytes, also on a connection kept from an earlier one: the
        // counts are the progress of this body, which the bandwidth limit and the check of a
        // complete upload read.
        FSent = FReceived = 0;
        const bool exchanged = FCIS.HTTPMethod(method, url);
        // Both pointers are dropped before anything below can throw. They refer to the caller's
        // streams or to the local scratch buffer, which the client object outlives.
        FCIS.SendDocument = nullptr;
        FCIS.ReceiveDocument = nullptr;
        // Must come before the general failure check, because a refused certificate also makes the
        // exchange fail.
        RethrowCertificateError();
        if (!exchanged) raiseExchangeFailure(FCIS);

        FResponseContentType = contentTypeOf(FCIS.Headers);
        if (AResponseHeader) *AResponseHeader = FCIS.Headers;
        // Fires for each hop, including redirects that are then followed, and before any status is
        // turned into an exception.
        if (FHttpResponse) FHttpResponse(this, method, url, FCIS.Headers);

        const int status = FCIS.ResultCode;
        const QString location = locationOf(FCIS.Headers);
        if ((status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
            !location.isEmpty() && redirects < kCISMaxRedirects) {
            // The handler can change both flags and the method. If it clears canRedirect or sets
            // handled, the redirect is not followed and its status is treated as the final one.
            bool canRedirect = true, handled = false;
            if (FHttpRedirect) {
                QStringList responseText;
                // The page text is available only if the reply went into the scratch buffer; with
                // a caller's stream the handler gets an empty list.
                if (AResponseBody == nullptr) responseText = QString::fromUtf8(scratch.data()).split(u'\n');
                FHttpRedirect(this, request, status, location, responseText, method, canRedirect, handled);
            }
            if (canRedirect && !handled) {
                const QString next = QUrl(url.contains(QStringLiteral("://")) ? url : QStringLiteral("http://") + url)
                                         .resolved(QUrl(location))
                                         .toString();
                // The reply body of the redirect is no part of the resource.
                if (AResponseBody && !AResponseBody->isSequential()) {
                    if (auto* buffer = qobject_cast<QBuffer*>(AResponseBody)) buffer->buffer().truncate(bodyStart);
                    AResponseBody->seek(bodyStart);
                }
                // Checked before url is replaced, while the old and the new address are both at
                // hand. It throws, so a refused target is never contacted.
                RefuseUnsafeRedirect(url, next, origin, request, status);
                url = next;
                // Of the five redirect codes only 303 switches to GET; the others keep the method,
                // or the one the handler put in its place.
                if (status == 303) method = QStringLiteral("GET");
                continue;
            }
        }
        if (status >= 400)
            throw EZQHttpError(QStringLiteral("HTTP ERROR ") + QString::number(status) + u' ' + FCIS.ResultString,
                               status);
        return;
    }
}

void TZQHttpCIS::RefuseUnsafeRedirect(const QString& FromUrl, const QString& ToUrl, const THttpOrigin& Origin,
                                      const QStringList& Request, int Status) const {
    const THttpOrigin to = HttpOriginOf(ToUrl);
    // Looks at the latest hop, not at the start of the chain. A chain from http to https and back
    // to http is thus refused at its second hop, even without credentials.
    if (HttpOriginOf(FromUrl).Scheme == u"https" && to.Scheme != u"https")
        throw EZQHttpError(QStringLiteral("Redirect from https to http refused (") + QString::number(Status) + u')',
                           Status);
    // An authenticated request is not sent on to another server without its credentials either:
    // that server's answer would pass for the resource the profile names.
    const bool carriesCredentials =
        !FCIS.UserName.isEmpty() || !FCIS.Password.isEmpty() || HasCredentialHeader(Request);
    if (!(to == Origin) && carriesCredentials)
        throw EZQHttpError(QStringLiteral("Redirect to another server refused (") + QString::number(Status) + u')',
                           Status);
}

void TZQHttpCIS::Get(const QString& AUrl, QIODevice* ADestination) {
    Exchange(QStringLiteral("GET"), AUrl, nullptr, QString(), QString(), QStringLiteral("*/*"), nullptr, ADestination);
    // Only a success status brings the resource: a redirect still unanswered after the last one
    // followed, or any other answer, is no file.
    const int status = FCIS.ResultCode;
    if (status < 200 || status > 299)
        throw EZQHttpError(QStringLiteral("HTTP ERROR ") + QString::number(status) + u' ' + FCIS.ResultString, status);
}

void TZQHttpCIS::Put(const QString& AUrl, QIODevice* ASource) {
    Exchange(QStringLiteral("PUT"), AUrl, ASource, QStringLiteral("application/octet-stream"), QString(),
             QStringLiteral("*/*"), nullptr, nullptr);
    // Only a success status stores the file: a redirect that was not followed, or any other
    // answer, leaves the server without it.
    const int status = FCIS.ResultCode;
    if (status < 200 || status > 299)
        throw EZQHttpError(QStringLiteral("HTTP ERROR ") + QString::number(status) + u' ' + FCIS.ResultString, status);
    // A server that answers before it has read the whole body has not stored what was sent.
    raiseUnlessWholeBodySent(FSent, ASource);
}

void TZQHttpCIS::Delete(const QString& AUrl) {
    Exchange(QStringLiteral("DELETE"), AUrl, nullptr, QString(), QString(), QStringLiteral("*/*"), nullptr, nullptr);
}

// Replaces the whole record, which also brings Accept back to its default. The base version is not
// called because this class keeps its body in FReq and not in FRequestBody.
void TZQHttpCIS::StartNewRequest() {
    FReq = TRequest();
    FHaveReq = true;
}

void TZQHttpCIS::MakeXMLRequest(const QString& AXML, const QString& CharSet) {
    // Marks the request as begun, so this also works without a preceding StartNewRequest.
    FHaveReq = true;
    FReq.Body = CharSet.trimmed().isEmpty() || CharSet.trimmed().compare(QStringLiteral("utf-8"), Qt::CaseInsensitive) == 0
                    ? AXML.toUtf8()
                    : AXML.toLatin1();
    FReq.ContentType = QStringLiteral("text/xml");
    // The charset parameter is added only if a name was given; with an empty name the body is
    // UTF-8 and the type is plain "text/xml".
    if (!CharSet.isEmpty()) FReq.ContentType += QStringLiteral("; charset=") + CharSet;
}

void TZQHttpCIS::AssignExtraFields(const QString& AExtraHeader) {
    // Without a begun request the lines are silently dropped, so StartNewRequest or MakeXMLRequest
    // has to come first.
    if (FHaveReq) FReq.ExtraFields = AExtraHeader.trimmed();
}

// Drops the body and its type only; Accept and the extra fields stay for the next send.
void TZQHttpCIS::ClearRequestXML() {
    if (!FHaveReq) return;
    FReq.Body.clear();
    FReq.ContentType.clear();
}

void TZQHttpCIS::SendRequest(const QString& AMethod, const QString& AUrl, QStringList* AResponseHeader,
                             QIODevice* AResponseBody) {
    QBuffer body;
    body.setData(FReq.Body);
    body.open(QIODevice::ReadOnly);
    // An empty body is passed as no document at all. The local buffer suffices because Exchange
    // finishes with it before returning.
    Exchange(AMethod, AUrl, FReq.Body.isEmpty() ? nullptr : &body, FReq.ContentType, FReq.ExtraFields, FReq.Accept,
             AResponseHeader, AResponseBody);
}

void TZQHttpCIS::SendRequest(const QString& AMethod, const QString& AUrl, QIODevice* ARequestBody,
                             QStringList* AResponseHeader, QIODevice* AResponseBody) {
    Exchange(AMethod, AUrl, ARequestBody, FReq.ContentType, FReq.ExtraFields, FReq.Accept, AResponseHeader,
             AResponseBody);
}

// ---- Library 2.

TZQHttpSBB::TZQHttpSBB(TZQWebDav* AnOwner) : TZQHttpBase(AnOwner) {
    FSBB.CAFile = ProgramCABundle();
    FSBB.Protocol = QStringLiteral("1.1");
    FSBB.Status100 = false;
    FSBB.MaxSendChunk = 262144;
    // The library's own error text is ignored here; the back-end gets the same fixed text for
    // every refused certificate.
    FSBB.OnCertificateCheck = [this](X509* Certificate, bool, const QString&) {
        return CheckCertificate(Certificate, QStringLiteral("Certificate validation error"));
    };
    FSBB.OnStatus = [this](THookSocketReason Reason, const QString& Value) {
        // FProgressDone mixes both directions: 100 bytes written and then 400 read are reported as
        // 500. FBodySent counts writes alone, because Put compares it with the size of the body.
        if (Reason == HR_SocketCreate) FProgressDone = 0;
        if (Reason == HR_WriteCount) FBodySent += Value.toLongLong();
        if ((Reason == HR_WriteCount || Reason == HR_ReadCount) && FOnProgress) {
            FProgressDone += Value.toLongLong();
            FOnProgress(this, FProgressDone, FProgressDone);
        }
    };
}

TZQAuthenticationType TZQHttpSBB::GetAuthenticationType() {
    if (FSBB.AuthScheme == THttpAuthScheme::NTLM) return zqatNTLM;
    if (FSBB.AuthScheme == THttpAuthScheme::Digest) return zqatDigest;
    return zqatBasic;
}

void TZQHttpSBB::SetAuthenticationType(TZQAuthenticationType Value) {
    // Auto-detect has no counterpart here and becomes Basic.
    FSBB.AuthScheme = Value == zqatNTLM     ? THttpAuthScheme::NTLM
                      : Value == zqatDigest ? THttpAuthScheme::Digest
                                            : THttpAuthScheme::Basic;
}

// Values accumulate: setting one line and then another sends both, while the getter returns only
// the last. An empty value removes all custom lines, including those added by AssignExtraFields.
void TZQHttpSBB::SetExtraCustomHeaderField(const QString& Value) {
    FExtraCustomHeaderField = Value;
    if (Value.isEmpty()) FCustomHeaders.clear();
    else FCustomHeaders.append(Value.trimmed());
}

void TZQHttpSBB::SetProxyPort(int Value) {
    FProxyPort = Value;
    // The port is always remembered but reaches the client object only while a proxy host is set.
    // SetProxyServer passes it on later, so the two setters can be called in either order.
    FSBB.ProxyPort = FUseProxy ? QString::number(Value) : QString();
}

void TZQHttpSBB::SetProxyServer(const QString& Value) {
    const QString host = Value.trimmed();
    FUseProxy = !host.isEmpty();
    FSBB.ProxyHost = host;
    FSBB.ProxyPort = FUseProxy ? QString::number(FProxyPort) : QString();
}

bool TZQHttpSBB::CheckCertificate(X509* Certificate, const QString& StatusText) {
    try {
        X509_NAME* subject = X509_get_subject_name(Certificate);
        QStringList parts;
        // The order of the parts is fixed, and a missing one still adds an empty string, so the
        // joined text always has six separating spaces. A subject with only a common name
        // therefore starts with five spaces and ends with one.
        for (int nid : {NID_countryName, NID_stateOrProvinceName, NID_localityName, NID_organizationName,
                        NID_organizationalUnitName, NID_commonName, NID_pkcs9_emailAddress})
            parts.append(nameEntry(subject, nid));
        return VerifyServer(FSBB.CurrentURL(), parts.join(u' '), nameEntry(subject, NID_commonName),
                            nameEntry(X509_get_issuer_name(Certificate), NID_commonName),
                            timeText(X509_get0_notBefore(Certificate)), timeText(X509_get0_notAfter(Certificate)),
                            serialText(Certificate), CertificateSHA1(Certificate), StatusText);
    } catch (...) {
        KeepCertificateError();
        return false;
    }
}

// Makes a single HTTPMethod call and has no redirect handling of its own. It raises for failed
// exchanges only; judging the status is left to the caller.
int64_t TZQHttpSBB::Perform(const QString& AMethod, const QString& AUrl, QIODevice* ABody, const QString& AContentType,
                            QIODevice* AResponseBody) {
    QBuffer discard;
    QStringList request{QStringLiteral("Accept: */*"), QStringLiteral("Connection: Keep-Alive")};
    request += FCustomHeaders;
    FSBB.Headers = request;
    FSBB.MimeType = AContentType;
    FSBB.SendDocument = ABody;
    FSBB.ReceiveDocument = AResponseBody ? AResponseBody : &discard;
    FServerUrl = AUrl;
    // Each request counts its own bytes, also on a kept connection.
    FProgressDone = FBodySent = 0;
    const bool exchanged = FSBB.HTTPMethod(AMethod, AUrl);
    FSBB.SendDocument = nullptr;
    FSBB.ReceiveDocument = nullptr;
    // After an abort the next request starts on a new connection.
    if (FAborted) FSBB.CloseSocket();
    // Comes after the pointers are cleared and an aborted connection is closed, so the object is
    // ready for another request even when this throws.
    RethrowCertificateError();
    if (!exchanged) raiseExchangeFailure(FSBB);
    // Set only after a completed exchange; after a failed one StatusCode still returns the earlier
    // status.
    FResultCode = FSBB.ResultCode;
    return FResultCode;
}

void TZQHttpSBB::Close() {
    FAborted = false;
    FSBB.CloseSocket();
}

void TZQHttpSBB::Get(const QString& AUrl, QIODevice* ADestination) {
    FAborted = false;
    Perform(QStringLiteral("GET"), AUrl, nullptr, QString(), ADestination);
    // An error page is not the resource.
    if (FResultCode < 200 || FResultCode > 299)
        throw EZQHttpError(QStringLiteral("HTTP ERROR ") + QString::number(FResultCode) + u' ' + FSBB.ResultString,
                           FResultCode);
}

void TZQHttpSBB::Put(const QString& AUrl, QIODevice* ASource) {
    FAborted = false;
    Perform(QStringLiteral("PUT"), AUrl, ASource, QString(), nullptr);
    // A refused upload is not done.
    if (FResultCode < 200 || FResultCode > 299)
        throw EZQHttpError(QStringLiteral("HTTP ERROR ") + QString::number(FResultCode) + u' ' + FSBB.ResultString,
                           FResultCode);
    // A server that answers before it has read the whole body has not stored what was sent.
    raiseUnlessWholeBodySent(FBodySent, ASource);
}

void TZQHttpSBB::Delete(const QString&) { throw Exception(QStringLiteral("Delete not implemented")); }

// Also removes lines added through SetExtraCustomHeaderField, so that setter has to be called
// after this one for its line to be sent. Its getter still returns the old value.
void TZQHttpSBB::StartNewRequest() {
    TZQHttpBase::StartNewRequest();
    FRequestContentType.clear();
    FCustomHeaders.clear();
    FAborted = false;
}

void TZQHttpSBB::MakeXMLRequest(const QString& AXML, const QString& CharSet) {
    TZQHttpBase::MakeXMLRequest(AXML, CharSet);
    FRequestContentType = QStringLiteral("text/xml; charset=") + CharSet;
}

void TZQHttpSBB::AssignExtraFields(const QString& AExtraHeader) {
    const int colon = AExtraHeader.indexOf(u':');
    // For "Depth: 1" the name is "Depth:". If that text already occurs in the collected lines, all
    // of them are dropped before the new one is added.
    const QString name = AExtraHeader.left(colon + 1);
    // Without a colon the name is empty, and every string contains the empty string; the test on
    // colon keeps such a line from clearing the list.
    if (colon >= 0 && FCustomHeaders.join(QStringLiteral("\r\n")).contains(name)) FCustomHeaders.clear();
    // Trailing blanks and control characters are cut off, so "Depth: 1" followed by CR LF is
    // stored as "Depth: 1". If nothing remains, no line is added.
    QString line = AExtraHeader;
    while (!line.isEmpty() && line.back() <= u' ') line.chop(1);
    if (!line.isEmpty()) FCustomHeaders.append(line);
}

// The parameter for reply headers is unnamed because it is not used; a list passed by the caller
// stays as it was.
void TZQHttpSBB::SendRequest(const QString& AMethod, const QString& AUrl, QIODevice* ARequestBody, QStringList*,
                             QIODevice* AResponseBody) {
    static const QByteArray methods[] = {"GET",  "POST",    "HEAD",     "OPTIONS", "DELETE",    "TRACE", "PUT",
                                         "CONNECT", "PROPFIND", "MKCOL", "PROPPATCH", "LOCK", "UNLOCK", "MOVE"};
    FAborted = false;
    const QByteArray method = AMethod.toLatin1();
    // The comparison is case-sensitive, so "get" is rejected just like an unlisted method, before
    // anything is sent.
    if (std::find(std::begin(methods), std::end(methods), method) == std::end(methods))
        throw Exception(QStringLiteral("Unknown HTTP Method: ") + AMethod);
    QIODevice* body = ARequestBody ? ARequestBody : FRequestBody.get();
    // The content type belongs to the body and is left out when there is none.
    Perform(AMethod, AUrl, body, body ? FRequestContentType : QString(), AResponseBody);
}

// ---- Library 3.

TZQHttpSynapse::TZQHttpSynapse(TZQWebDav* AnOwner) : TZQHttpBase(AnOwner) {
    FSyn.MimeType.clear();
    FSyn.UserAgent.clear();
    FSyn.MaxSendChunk = 8192;
    FSyn.VerifyCert = true;
    FSyn.CAFile = ProgramCABundle();
    FSyn.Protocol = QStringLiteral("1.1");
    FSyn.AddPortNumberToHost = false;
    // A WebDAV request that carries the profile's log-in fails rather than fetch another server's
    // file without it.
    FSyn.CrossOriginRedirect = TCrossOriginRedirect::RefuseWithCredentials;
    FSyn.OnStatus = [this](THookSocketReason Reason, const QString& Value) { SocketStatus(Reason, Value); };
    FSyn.OnCertificateCheck = [this](X509* Certificate, bool, const QString& ErrorText) {
        return CheckCertificate(Certificate, ErrorText);
    };
}

TZQHttpSynapse::~TZQHttpSynapse() {
    // Releases the reference CheckCertificate took for the remembered certificate.
    if (prevOKcert) X509_free(prevOKcert);
}

int TZQHttpSynapse::GetProxyPort() {
    bool ok = false;
    const int port = FSyn.ProxyPort.toInt(&ok);
    // An empty or non-numeric port text reads as 8080.
    return ok ? port : 8080;
}

// Unlike TZQHttpSBB, this keeps separate sums for the two directions, yet both are reported to the
// same callback, which sees the position start afresh when the direction changes.
void TZQHttpSynapse::SocketStatus(THookSocketReason Reason, const QString& Value) {
    switch (Reason) {
        case HR_ReadCount:
            recvpr += Value.toLongLong();
            if (FOnProgress) FOnProgress(this, recvpr, recvpr);
            break;
        case HR_WriteCount:
            sendpr += Value.toLongLong();
            if (FOnProgress) FOnProgress(this, sendpr, sendpr);
            break;
        case HR_ResolvingBegin:
        case HR_SocketCreate:
        case HR_SocketClose:
        case HR_Connect:
        case HR_Listen:
        case HR_Accept:
            // Connection events restart both sums, so bytes moved over an earlier connection are
            // not added to those of a new one.
            sendpr = recvpr = 0;
            break;
        default: break;
    }
}

bool TZQHttpSynapse::CheckCertificate(X509* Certificate, const QString& ErrorText) {
    const QString requestURL = FSyn.CurrentURL();
    // All three must match: the certificate, the host and the port. The same certificate on
    // another port is put to the back-end again.
    if (Certificate && prevOKcert && X509_cmp(Certificate, prevOKcert) == 0 &&
        hostOf(requestURL).compare(hostOf(prevOKserver), Qt::CaseInsensitive) == 0 &&
        portOf(requestURL) == portOf(prevOKserver))
        return true;
    try {
        const QStringList lines = CertificatePrintout(Certificate);
        if (ThreadLogActive()) ThreadLog.Writeln(QStringLiteral("Certificate: ") + lines.join(QStringLiteral("\r\n")));
        // A printout of fewer than 11 lines is refused without asking the back-end.
        if (lines.size() < 11) return false;
        const QString statusText = ErrorText.isEmpty() ? QStringLiteral("Certificate verification error") : ErrorText;
        if (!VerifyServer(requestURL, QuotedCommaText(lines), CertificateSHA1(Certificate), statusText))
            return false;
        if (prevOKcert) X509_free(prevOKcert);
        // The certificate is needed beyond this callback, so a reference of our own is taken. Only
        // one is remembered: accepting a certificate for a second server displaces the first,
        // which will be asked about again.
        X509_up_ref(Certificate);
        prevOKcert = Certificate;
        prevOKserver = requestURL;
        return true;
    } catch (...) {
        KeepCertificateError();
        return false;
    }
}

void TZQHttpSynapse::Exchange(const QString& AMethod, const QString& AUrl) {
    FTargetUrl = AUrl;
    bool exchanged = false;
    try {
        exchanged = FSyn.HTTPMethodWithRedirect(AMethod, AUrl, 1);
    } catch (const EHTTPSendException& e) {
        // Translated so that callers only have to know the exception types of this interface; the
        // status reached so far goes along as the error code.
        throw EZQHttpError(e.Message(), FSyn.ResultCode);
    }
    // Comes before the check of exchanged, so that the back-end's own exception is reported and
    // not the socket failure that followed from it.
    RethrowCertificateError();
    if (!exchanged) throw EZQSocketError(FSyn.ResultString, FSyn.LastError);
}

void TZQHttpSynapse::Close() {
    // Clears a pending abort as well, so the next request can run.
    FSyn.ResetStopFlag();
    FSyn.CloseSocket();
}

void TZQHttpSynapse::Get(const QString& AUrl, QIODevice* ADestination) {
    sendpr = recvpr = 0;
    FSyn.ReceiveDocument = ADestination;
    FSyn.SendDocument = nullptr;
    // After an exchange this list holds the reply's header lines, which would otherwise be sent
    // along with the next request.
    FSyn.Headers.clear();
    if (!FExtraCustomHeaderField.isEmpty()) FSyn.Headers.append(FExtraCustomHeaderField);
    // The destructor detaches the caller's stream however the method ends, including by an
    // exception from Exchange.
    struct Release {
        THTTPSend& s;
        ~Release() { s.ReceiveDocument = nullptr; }
    } release{FSyn};
    Exchange(QStringLiteral("GET"), AUrl);
    // An error page is not the resource.
    if (FSyn.ResultCode < 200 || FSyn.ResultCode > 299)
        throw EZQHttpError(QStringLiteral("HTTP ERROR ") + QString::number(FSyn.ResultCode) + u' ' + FSyn.ResultString,
                           FSyn.ResultCode);
}

void TZQHttpSynapse::Put(const QString& AUrl, QIODevice* ASource) {
    sendpr = recvpr = 0;
    QBuffer reply;
    FSyn.SendDocument = ASource;
    FSyn.ReceiveDocument = &reply;
    FSyn.Headers.clear();
    if (!FExtraCustomHeaderField.isEmpty()) FSyn.Headers.append(FExtraCustomHeaderField);
    // The file name begins after the last slash or colon: ".../dir/a.txt" gives "a.txt". If
    // neither occurs, cut is -1 and the whole text is used.
    const int cut = std::max(AUrl.lastIndexOf(u'/'), AUrl.lastIndexOf(u':'));
    FSyn.MimeType = GetMimeTypeForFile(AUrl.mid(cut + 1));
    struct Release {
        THTTPSend& s;
        // release is declared after reply and so is destroyed before it; the client object never
        // points to a buffer that is gone.
        ~Release() { s.SendDocument = s.ReceiveDocument = nullptr; }
    } release{FSyn};
    Exchange(QStringLiteral("PUT"), AUrl);
    // A refused upload is not done.
    if (FSyn.ResultCode < 200 || FSyn.ResultCode > 299)
        throw EZQHttpError(QStringLiteral("HTTP ERROR ") + QString::number(FSyn.ResultCode) + u' ' + FSyn.ResultString,
                           FSyn.ResultCode);
    // A server that answers before it has read the whole body has not stored what was sent.
    raiseUnlessWholeBodySent(sendpr, ASource);
}

void TZQHttpSynapse::Delete(const QString&) { throw Exception(QStringLiteral("Delete not implemented")); }

void TZQHttpSynapse::StartNewRequest() {
    TZQHttpBase::StartNewRequest();
    // SendRequest appends to this list without emptying it first, so skipping StartNewRequest
    // would send the previous reply's header lines as request headers.
    FSyn.Headers.clear();
    FSyn.MimeType.clear();
    FExtraHeaders.clear();
    FExtraCustomHeaderField.clear();
    sendpr = recvpr = 0;
}

void TZQHttpSynapse::MakeXMLRequest(const QString& AXML, const QString& CharSet) {
    TZQHttpBase::MakeXMLRequest(AXML, CharSet);
    FSyn.MimeType = QStringLiteral("text/xml; CharSet=") + CharSet;
}

void TZQHttpSynapse::SendRequest(const QString& AMethod, const QString& AUrl, QIODevice* ARequestBody,
                                 QStringList* AResponseHeader, QIODevice* AResponseBody) {
    QBuffer reply;
    FSyn.ReceiveDocument = AResponseBody ? AResponseBody : &reply;
    // The caller's stream takes precedence; otherwise the XML body is used, and if there is none
    // the pointer is null.
    FSyn.SendDocument = ARequestBody ? ARequestBody : FRequestBody.get();
    struct Release {
        THTTPSend& s;
        ~Release() { s.SendDocument = s.ReceiveDocument = nullptr; }
    } release{FSyn};
    if (!FExtraHeaders.isEmpty()) FSyn.Headers.append(FExtraHeaders);
    if (!FExtraCustomHeaderField.isEmpty()) FSyn.Headers.append(FExtraCustomHeaderField);
    Exchange(AMethod, AUrl);
    // The client object has replaced the request lines with the reply's by now. A status of 400 or
    // more is not turned into an exception here, so callers have to look at StatusCode.
    if (AResponseHeader) *AResponseHeader = FSyn.Headers;
}

QString TZQHttpSynapse::ResponseHeaderContentType() {
    // Reads the live header list, so the answer holds only until the next request is prepared.
    for (const QString& line : FSyn.Headers)
        if (line.toUpper().startsWith(QStringLiteral("CONTENT-TYPE:"))) return line.mid(13).trimmed();
    return QString();
}
