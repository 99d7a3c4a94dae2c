// TAzureBlobClient: the Azure blob REST service on libcurl, every request signed with the
// account's shared key (HMAC-SHA256, service version 2021-08-06). File times travel as the blob
// metadata entry "zqlastmodified"; uploads can carry extra query parameters (block uploads) and a
// cache-control header. TLS is checked by OpenSSL against the system's CAs, host name included.
//
// Failure contract: every operation raises EAzureError on failure. A transport failure says
// "SOCKET ERROR " + the socket error number of the program's shared table; a refused listing
// "HTTP request failed with code <status>, message is <reason>"; a refused upload
// "Azure PUT error code <status>"; other refusals "HTTP request failed with code ...".
#pragma once

typedef struct x509_st X509;

#include "foundation/date_time.h"
#include "foundation/exceptions.h"

#include <QByteArray>
#include <QDateTime>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class EAzureError : public Exception {
public:
    EAzureError(const QString& Message, int Status) : Exception(Message), StatusCode(Status) {}
    int StatusCode;  // 0 when no reply came
};

struct TAzureBlobEntry {
    QByteArray Name;          // as listed, unencoded
    bool IsPrefix = false;    // a "BlobPrefix": a virtual folder
    int64_t Size = -1;
    TDateTime Modified = 0;   // UTC: "zqlastmodified" when present, else Last-Modified
};

struct TAzureListing {
    std::vector<TAzureBlobEntry> Entries;
    QString NextMarker;
};

class TAzureBlobClient {
public:
    // Endpoint: the service's base URL without a trailing "/" (e.g.
    // "http://127.0.0.1:10000/devstoreaccount1"); empty: the account's own
    // "<scheme>://<account>.blob.core.windows.net".
    TAzureBlobClient(const QString& Account = QString(), const QByteArray& Base64Key = QByteArray(),
                     const QString& Endpoint = QString());

    QString AccountName;
    QByteArray AccountKey;  // base64, as the service hands it out
    QString Endpoint;
    bool UseHttps = true;
    QString ProxyHost, ProxyPort, ProxyUser, ProxyPass;
    int TimeoutMs = 90000;
    // Sent with uploads as "x-ms-blob-cache-control: public, max-age=<n>" when above 0.
    int CacheControlSeconds = 0;
    // Appended to upload URLs ("comp=block&blockid=..."); with them no blob type is sent.
    QString UploadQuery;
    // The most bytes per second a request may send or receive; 0: no limit. The HTTP library
    // paces the body to it.
    int64_t BytesPerSecond = 0;
    // Called with the bytes of the current request body sent so far.
    std::function<void(int64_t Sent)> OnProgress;
    // Called with the bytes of the current reply body written to the destination so far.
    std::function<void(int64_t Received)> OnReceiveProgress;
    // Checked between blocks of a transfer; true stops the request as a socket failure.
    std::function<bool()> ShouldAbort;
    // Judges a certificate of an https endpoint that the system's authorities do not vouch for,
    // on a request to URL; true accepts it. Without a judge such a certificate is refused.
    std::function<bool(const QString& URL, X509* Certificate, const QString& ErrorText)> OnCertificateCheck;

    static QString ServiceVersion() { return QStringLiteral("2021-08-06"); }
    // 3 to 63 lower-case letters, digits and single "-" inside, beginning and ending with a letter
    // or digit.
    static bool ContainerNameValid(const QString& Name);
    // Percent-encodes a blob name for the URL, segment by segment: every byte but the unreserved
    // letters, digits, "-", ".", "_" and "~"; the "/" between segments stay. A name holding "?",
    // "#", "%" or ";" thus names that one blob.
    static QByteArray EncodeBlobName(const QByteArray& Name);
    // The service URL a side names by its host: Host ("name:port", "[v6]:port") with the scheme
    // Https gives; an address or "localhost" is an emulator's host, whose URLs name the account
    // in the path ("http://127.0.0.1:10000/devstoreaccount1").
    static QString EndpointForHost(const QString& Host, const QString& Account, bool Https);
    // Whether the server part of a side's URL is a host ("127.0.0.1:10000", "acct.blob.example",
    // "localhost") rather than a container name, which holds neither "." nor ":".
    static bool NamesHost(const QString& Server);
    // "Sun, 04 Mar 2012 05:06:07 GMT".
    static QString HttpDate(const QDateTime& Utc);

    QByteArray ListContainers();
    void CreateContainer(const QString& Container);
    TAzureListing ListBlobs(const QString& Container, const QByteArray& EncodedPrefix, const QString& Marker,
                            int MaxResults, bool Recursive);
    // A PUT of Length bytes of Source from Offset (the whole upload query included); Modified is
    // sent as the time metadata when given.
    void PutBlob(const QString& Container, const QByteArray& EncodedName, QIODevice& Source, int64_t Offset,
                 int64_t Length, const std::optional<QDateTime>& Modified);
    void GetBlob(const QString& Container, const QByteArray& EncodedName, QIODevice& Dest);
    // Size and time (UTC, "zqlastmodified" first); raises when the blob cannot be read.
    void GetProperties(const QString& Container, const QByteArray& EncodedName, int64_t& Size, TDateTime& Modified);
    void DeleteBlob(const QString& Container, const QByteArray& EncodedName);
    // Server-side copy in the container with the time metadata; true when the reply reports the
    // new blob (copy status "success" or "pending").
    bool CopyBlob(const QString& Container, const QByteArray& EncodedFrom, const QByteArray& EncodedTo,
                  const std::optional<QDateTime>& Modified);
    // The committed block list document of a blob.
    QByteArray GetBlockList(const QString& Container, const QByteArray& EncodedName);

    // The signature of a string to sign with the account key, base64.
    QByteArray SignText(const QByteArray& StringToSign) const;

    struct TReply {
        int Status = 0;
        QString Reason;
        QStringList Headers;  // "Name: value"
        QByteArray Body;
        int SocketError = 0;
        QString ErrorText;
        // The value of the first header of that name (any case).
        QString Header(const QString& Name) const;
    };
    // One signed request. Query: "name=value" pairs joined by "&" (values as sent). Dest receives
    // the reply body of a 2xx reply instead of Body when given.
    TReply Send(const QString& Verb, const QString& Path, const QString& Query, const QStringList& XmsHeaders,
                QIODevice* Body, int64_t Offset, int64_t Length, QIODevice* Dest = nullptr,
                const QString& ContentType = QString());

    TAzureBlobClient(const TAzureBlobClient&) = delete;
    TAzureBlobClient& operator=(const TAzureBlobClient&) = delete;
    ~TAzureBlobClient();

private:
    QString BaseUrl() const;
    QString CanonicalPathPrefix() const;
    // The HTTP library's handle, kept from one request to the next so that its connection is used
    // again (a new TLS connection per blob costs more than the blob); dropped after a failure.
    void* FCurl = nullptr;
};

// Reads a list-blobs reply; never raises.
TAzureListing ParseAzureListing(const QByteArray& Xml);
