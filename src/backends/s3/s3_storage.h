// TS3Storage: the program's own client of the S3 REST interface (Amazon S3 and S3-compatible
// stores). Requests are signed with signature version 4 (AWS4-HMAC-SHA256 with the payload's
// SHA-256 in x-amz-content-sha256) by default, or with version 2 (HMAC-SHA1 over a canonical
// string) for a store that takes only that. They are addressed virtual-host or path style and run
// on a fresh HTTP client object that is freed when the request ends; no connection is held
// between requests.
//
// Object keys reach the client percent-encoded (EncodeKeyPath): what goes into the URL is what is
// signed. The region of a version-4 signature is the one the bucket named in an earlier answer,
// else the Region field, else the one in an Amazon endpoint's name, else "us-east-1". An answer
// that names another region for the bucket (AuthorizationHeaderMalformed with <Region>, or an
// x-amz-bucket-region header) makes the client take that region and send the request once more;
// with SignatureFallback a version-4 request that the store refuses for its signature scheme is
// sent once more with version 2, which then stays for the client's life.
//
// Failure contract: every request operation returns true on success and raises
// EAmazonS3Exception on any failure (never returns false). A reply with an error status carries
// "HTTP <code> <reason>" followed by the store's error code and message when it sent them, or by
// a plain reading of the status (ErrorStatusText); a transport failure carries
// "SOCKET ERROR " + the socket error number and the system's text; a redirect chain that does not end raises
// EHTTPSendException "Too many redirects (<code>)", a redirect to another origin (the signature
// stays with the endpoint it was made for) or from https to http EHTTPSendException "Redirect ...
// refused (<code>)". The client never retries.
#pragma once

#include "foundation/exceptions.h"
#include "platform/http_send.h"

#include <QByteArray>
#include <QDateTime>
#include <QIODevice>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

// The Amazon S3 endpoint ("s3.amazonaws.com"; a side without "@host" uses it, and only it is
// addressed virtual-host style), and the one S3-compatible provider whose bucket names must be
// lower case. Both are compared exactly. Tests put a local server's "name:port" in place of the
// Amazon endpoint before a client is made.
extern QString AmazonS3Host;
inline const QString S3CompatibleProviderHost = QStringLiteral("s3.wasabisys.com");

enum TBucketLocation { blStandard, blUSWest, blEurope, blAsia };
// The location constraint of a region; empty for blStandard.
QString BucketLocationText(TBucketLocation Location);

class EAmazonS3Exception : public Exception {
public:
    // Message "Continue" (an interim reply was the last one) becomes "COMMUNICATION PROBLEM". With
    // the thread's protocol log active, the message and the received reply body are logged.
    EAmazonS3Exception(const QString& Message, const QByteArray& ReplyBody = QByteArray(), int StatusCode = 0,
                       const QString& StoreCode = QString());
    // The reply's status (0 when none came) and the store's error code ("NoSuchBucket"), if any.
    int StatusCode = 0;
    QString StoreCode;
};

// One request as it is about to be sent (for the protocol log and for inspection).
struct TS3Request {
    QString Verb;
    QString URL;
    QStringList Headers;   // "Date: ..." or "x-amz-date: ...", the x-amz headers, "Authorization: ..."
    QString ContentType;
    QByteArray StringToSign;
    QByteArray CanonicalRequest;  // version 4 only
    int SignatureVersion = 4;
};

// What a version-4 signature is made of. Headers: lower-case names with their values, in any
// order; CanonicalURI and the query pairs already percent-encoded.
struct TS3V4Input {
    QByteArray Verb;
    QByteArray CanonicalURI;
    QList<QPair<QByteArray, QByteArray>> Query;
    QList<QPair<QByteArray, QByteArray>> Headers;
    QByteArray PayloadHash;
    QDateTime Time;
    QString Region;
    QString AccessKey, SecretKey;
};
struct TS3V4Signature {
    QByteArray CanonicalRequest, StringToSign, SignedHeaders, Signature, Authorization;
};

class TS3Storage {
public:
    TS3Storage(const QString& publickey, const QString& privatekey);
    ~TS3Storage();
    TS3Storage(const TS3Storage&) = delete;
    TS3Storage& operator=(const TS3Storage&) = delete;

    // The lines of the last error reply; cleared after each successful request.
    QStringList Error;
    QString PublicKey, PrivateKey;
    QString Host = AmazonS3Host;
    QString ProxyHost, ProxyPort, ProxyUser, ProxyPass;
    // The 32 hex digits of the ETag of the last upload or HEAD request; empty when none came.
    QString MD5Returned;
    // The identifier of the multipart upload under way.
    QString UploadID;
    // Receives every socket status event of the live request.
    THookSocketStatus OnStatusChange;
    // The most bytes per second the next requests may send or receive; 0: no limit. The HTTP
    // library paces the body to it.
    int64_t BytesPerSecond = 0;
    // 4 or 2: the signature the next request gets. With SignatureFallback (the default, when no
    // version was set by the user) a refusal of version 4 that names the signature scheme moves
    // the client to version 2.
    int SignatureVersion = 4;
    bool SignatureFallback = true;
    // The region set by the user; empty: the endpoint's or the bucket's own.
    QString Region;
    // The region version-4 requests are signed for now (bucket requests when ForBucket).
    QString SigningRegion(bool ForBucket) const;
    // The current time in UTC, for the "Date:" header (replaceable for fixed-clock checks).
    std::function<QDateTime()> Clock = [] { return QDateTime::currentDateTimeUtc(); };
    // Called with each request just before it goes out; it may raise to stop it.
    std::function<void(const TS3Request&)> OnBeforeSend;
    // The certificate bundle; the file "cacert.pem" beside the program, the system's CAs when it
    // is missing.
    QString CAFile;
    // Judges a certificate that the bundle does not vouch for, on a request to URL; true accepts
    // it. Without a judge such a certificate is refused.
    std::function<bool(const QString& URL, X509* Certificate, const QString& ErrorText)> OnCertificateCheck;

    bool UseSSL() const { return FHttpPrefix == QStringLiteral("https://"); }
    void SetUseSSL(bool Value) { FHttpPrefix = Value ? QStringLiteral("https://") : QStringLiteral("http://"); }
    int Timeout() const { return FTimeout; }
    // Also the live request's time-out.
    void SetTimeout(int Value);

    bool ListBuckets(QIODevice& DestStream);
    bool CreateBucket(const QString& BucketName, TBucketLocation Location);
    bool DeleteBucket(const QString& BucketName);
    // One page of the key list, keys asked for with encoding type "url". Prefix and From arrive
    // percent-encoded (EncodeKeyPath); version 2 sends them as given.
    bool ListBucketItems(const QString& BucketName, QIODevice& DestStream, const QString& From,
                         const QString& Prefix, int MaxKeys, bool Recursive);
    bool GetS3Object(const QString& BucketName, const QString& ObjectName, QIODevice& DestStream);
    bool GetS3MD5(const QString& BucketName, const QString& ObjectName);
    bool GetS3SizeAndDate(const QString& BucketName, const QString& ObjectName, int64_t& theSize, QString& theDate);
    // No stream: initiates a multipart upload. PartNumber 0: a plain upload; 1 .. 2147483646: one
    // part; 2147483647: completes the upload with the stream as its document.
    bool PutS3Object(const QString& BucketName, const QString& ObjectName, QIODevice* theStream, bool isBinary,
                     bool isPublic, bool OwnerFullControl, bool ReducedRedundancy, int32_t PartNumber);
    bool CopyS3Object(const QString& BucketName, const QString& ObjectName, const QString& DestinationName);
    // ObjectName may end in "?uploadId=" + identifier to abort a multipart upload.
    bool DeleteS3Object(const QString& BucketName, const QString& ObjectName);

    // Stops the live request, if any (from any thread).
    void Abort();
    bool NowTransferringData() const;

    // The request's "Date:" value: "Thu, 05 Jan 2012 13:45:07 +0000".
    static QString DateText(const QDateTime& Utc);
    // Base64 of HMAC-SHA1 keyed with Key over Text.
    static QByteArray Sign(const QByteArray& Key, const QByteArray& Text);
    // The version-4 signature of one request.
    static TS3V4Signature SignV4(const TS3V4Input& Input);
    // S3's percent-encoding: letters, digits and "-", "_", ".", "~" stay, "/" stays with KeepSlash,
    // every other byte (UTF-8) becomes "%" and two upper-case hex digits.
    static QByteArray UriEncode(const QByteArray& Bytes, bool KeepSlash);
    // An object key as it goes into a request: every "/"-separated segment percent-encoded.
    static QString EncodeKeyPath(const QString& Key);
    // The region in an endpoint's name ("s3.eu-west-1.amazonaws.com", "s3-eu-west-1.amazonaws.com");
    // empty when it names none.
    static QString RegionOfHost(const QString& Host);
    // What an error status means for an S3 request ("wrong access key or secret" for 403); empty
    // when there is nothing more to say than the status.
    static QString ErrorStatusText(int Code);

    // Trimmed, every byte but letters, digits and ! $ ' ( ) * , - . as "%" and two hex digits.
    static QString EncodeString(const QString& s);
    static QString DecodeString(const QString& s);
    QString GetUniqueBucketName(const QString& BucketName) const;
    QString StripKeyFromBucketName(const QString& BucketName) const;
    bool TryOtherHTTP(const QString& Method, const QString& URL, const QStringList& Headers);

private:
    struct TCall;
    // Sends one request and judges its reply; raises on failure.
    void Run(TCall& Call);
    std::unique_ptr<THTTPSend> PrepareHttp();
    void ReleaseHttp();

    // Sends the call once with the current signature; the caller judges the reply.
    void Send(TCall& Call);
    // "s3://bucket/key" (or the store) that a failed call was about, for its message.
    QString Location(const TCall& Call) const;
    // The region the bucket named in a failed reply, when it differs from the one signed for.
    QString RegionNamedBy(const TCall& Call) const;
    // Whether a failed version-4 reply refuses the signature scheme itself.
    static bool RefusesSignatureV4(const TCall& Call);

    QString FBucketRegion;
    QString FHttpPrefix = QStringLiteral("http://");
    int FTimeout = 90000;
    mutable std::mutex FHttpLock;
    THTTPSend* mHttp = nullptr;
};
