// TS3Storage: the program's own client of the S3 REST interface (Amazon S3 and S3-compatible
// stores). Every request is signed with the version-2 signature (HMAC-SHA1 over a canonical
// string), addressed virtual-host or path style, and runs on a fresh HTTP client object that is
// freed when the request ends; no connection is held between requests.
//
// Failure contract: every request operation returns true on success and raises
// EAmazonS3Exception on any failure (never returns false). A transport failure carries
// "SOCKET ERROR " + the socket error number; a redirect chain that does not end raises
// EHTTPSendException "Too many redirects (<code>)", a redirect to another origin (the signature
// stays with the endpoint it was made for) or from https to http EHTTPSendException "Redirect ...
// refused (<code>)". The client never retries.
#pragma once

#include "foundation/exceptions.h"
#include "platform/http_send.h"

#include <QByteArray>
#include <QDateTime>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

// The Amazon S3 endpoint, and the one S3-compatible provider whose bucket names must be lower
// case. Both are compared exactly.
inline const QString AmazonS3Host = QStringLiteral("s3.amazonaws.com");
inline const QString S3CompatibleProviderHost = QStringLiteral("s3.wasabisys.com");

enum TBucketLocation { blStandard, blUSWest, blEurope, blAsia };
// The location constraint of a region; empty for blStandard.
QString BucketLocationText(TBucketLocation Location);

class EAmazonS3Exception : public Exception {
public:
    // Message "Continue" (an interim reply was the last one) becomes "COMMUNICATION PROBLEM". With
    // the thread's protocol log active, the message and the received reply body are logged.
    EAmazonS3Exception(const QString& Message, const QByteArray& ReplyBody = QByteArray());
};

// One request as it is about to be sent (for the protocol log and for inspection).
struct TS3Request {
    QString Verb;
    QString URL;
    QStringList Headers;   // "Date: ...", the x-amz headers, "Authorization: AWS ..."
    QString ContentType;
    QByteArray StringToSign;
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
    // The current time in UTC, for the "Date:" header (replaceable for fixed-clock checks).
    std::function<QDateTime()> Clock = [] { return QDateTime::currentDateTimeUtc(); };
    // Called with each request just before it goes out; it may raise to stop it.
    std::function<void(const TS3Request&)> OnBeforeSend;
    // The certificate bundle; the file "cacert.pem" beside the program, the system's CAs when it
    // is missing.
    QString CAFile;

    bool UseSSL() const { return FHttpPrefix == QStringLiteral("https://"); }
    void SetUseSSL(bool Value) { FHttpPrefix = Value ? QStringLiteral("https://") : QStringLiteral("http://"); }
    int Timeout() const { return FTimeout; }
    // Also the live request's time-out.
    void SetTimeout(int Value);

    bool ListBuckets(QIODevice& DestStream);
    bool CreateBucket(const QString& BucketName, TBucketLocation Location);
    bool DeleteBucket(const QString& BucketName);
    // One page of the key list. Prefix and From are inserted into the query as given.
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

    QString FHttpPrefix = QStringLiteral("http://");
    int FTimeout = 90000;
    mutable std::mutex FHttpLock;
    THTTPSend* mHttp = nullptr;
};
