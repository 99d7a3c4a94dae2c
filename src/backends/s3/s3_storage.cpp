#include "backends/s3/s3_storage.h"

#include "foundation/md5_utils.h"
#include "remote/http_helpers.h"
#include "remote/walker_log.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace {

void logLine(const QString& line) {
    if (ThreadLogActive()) walkerlog::protocolLine(walkerlog::logTime() + u' ' + line);
}

bool startsWithUpper(const QString& line, const QString& head) {
    return line.left(head.size()).toUpper() == head;
}

// Characters 8 to 39 of the first `ETag: "` header line: the 32 hex digits inside the quotes.
QString etagOf(const QStringList& headers) {
    for (const QString& line : headers)
        if (startsWithUpper(line, QStringLiteral("ETAG: \""))) return line.mid(7, 32);
    return QString();
}

QString defaultCAFile() {
    const QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    return dir.isEmpty() ? QString() : QDir(dir).filePath(QStringLiteral("cacert.pem"));
}

}  // namespace

QString BucketLocationText(TBucketLocation Location) {
    switch (Location) {
    case blUSWest: return QStringLiteral("us-west-1");
    case blEurope: return QStringLiteral("EU");
    case blAsia: return QStringLiteral("ap-southeast-1");
    default: return QString();
    }
}

EAmazonS3Exception::EAmazonS3Exception(const QString& Message, const QByteArray& ReplyBody)
    : Exception(Message == QStringLiteral("Continue") ? QStringLiteral("COMMUNICATION PROBLEM") : Message) {
    if (ThreadLogActive()) {
        logLine(QStringLiteral("EAmazonS3Exception: ") + this->Message());
        if (!ReplyBody.isEmpty()) logLine(QString::fromUtf8(ReplyBody));
    }
}

// What one request needs: where it goes, what it carries and what it reads back.
struct TS3Storage::TCall {
    QString Verb;
    QString Bucket;        // empty: the endpoint itself
    QString Key;           // percent-encoded, with a sub-resource when there is one
    QString Query;         // listing query: sent, not signed
    bool VirtualHost = false;
    bool Redirect = true;  // through the redirect-following request
    QString ContentType;
    QStringList AmzHeaders;  // "name:value"
    QIODevice* Body = nullptr;
    QIODevice* Dest = nullptr;  // nullptr: a private buffer
    TMD5Context* MD5 = nullptr;
    bool JudgeByCode204 = false;
    bool FillError = true;
    // Filled after the request.
    int ResultCode = 0;
    QString ResultString;
    QStringList ReplyHeaders;
    QByteArray ReplyBody;
    int SocketError = 0;
};

TS3Storage::TS3Storage(const QString& publickey, const QString& privatekey)
    : PublicKey(publickey), PrivateKey(privatekey), CAFile(defaultCAFile()) {}

TS3Storage::~TS3Storage() = default;

void TS3Storage::SetTimeout(int Value) {
    FTimeout = Value;
    std::lock_guard<std::mutex> lock(FHttpLock);
    if (mHttp) mHttp->Timeout = Value;
}

QString TS3Storage::DateText(const QDateTime& Utc) {
    static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDateTime t = Utc.toUTC();
    const QDate d = t.date();
    return QString::asprintf("%s, %02d %s %04d %02d:%02d:%02d +0000", days[d.dayOfWeek() - 1], d.day(),
                             months[d.month() - 1], d.year(), t.time().hour(), t.time().minute(),
                             t.time().second());
}

QByteArray TS3Storage::Sign(const QByteArray& Key, const QByteArray& Text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), Key.constData(), int(Key.size()), reinterpret_cast<const unsigned char*>(Text.constData()),
         size_t(Text.size()), digest, &length);
    if (ThreadLogActive()) logLine(QStringLiteral("sHMac: ") + QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex()));
    unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int n = EVP_EncodeBlock(encoded, digest, int(length));
    return QByteArray(reinterpret_cast<const char*>(encoded), n);
}

std::unique_ptr<THTTPSend> TS3Storage::PrepareHttp() {
    ReleaseHttp();
    auto http = std::make_unique<THTTPSend>();
    http->Clear();
    http->ProxyHost = ProxyHost;
    http->ProxyUser = ProxyUser;
    http->ProxyPass = ProxyPass;
    http->ProxyPort = ProxyPort;
    http->Timeout = FTimeout;
    http->MimeType.clear();
    http->UserAgent.clear();
    http->Protocol = QStringLiteral("1.1");
    http->Status100 = true;
    http->OnStatus = OnStatusChange;
    http->VerifyCert = true;
    http->CAFile = CAFile;
    // The Host header names the host actually contacted (the URL's), for every endpoint.
    http->TargetHost.clear();
    // Every request is signed: another server's anonymous answer is never taken for the bucket's.
    http->CrossOriginRedirect = TCrossOriginRedirect::RefuseWithCredentials;
    std::lock_guard<std::mutex> lock(FHttpLock);
    mHttp = http.get();
    return http;
}

void TS3Storage::ReleaseHttp() {
    std::lock_guard<std::mutex> lock(FHttpLock);
    if (mHttp) mHttp->Abort();
    mHttp = nullptr;
}

void TS3Storage::Abort() {
    std::lock_guard<std::mutex> lock(FHttpLock);
    if (mHttp) mHttp->Abort();
}

bool TS3Storage::NowTransferringData() const {
    std::lock_guard<std::mutex> lock(FHttpLock);
    return mHttp && mHttp->NowTransferringData();
}

void TS3Storage::Run(TCall& Call) {
    // Addressing.
    QString host, path, canonical;
    if (Call.Bucket.isEmpty()) {
        host = Host;
        path = QStringLiteral("/");
        canonical = path;
    } else if (Call.VirtualHost) {
        host = Call.Bucket + u'.' + Host;
        path = u'/' + Call.Key;
        canonical = u'/' + Call.Bucket + path;
    } else {
        host = Host;
        path = u'/' + Call.Bucket + (Call.Key.isEmpty() ? QString() : u'/' + Call.Key);
        canonical = path;
    }
    const QString url = FHttpPrefix + host + path + Call.Query;

    // Signing.
    const QString date = DateText(Clock());
    QByteArray amzBlock;
    for (const QString& h : Call.AmzHeaders) amzBlock += h.toLatin1() + '\n';
    const QByteArray stringToSign = Call.Verb.toLatin1() + "\n\n" + Call.ContentType.toLatin1() + '\n' +
                                    date.toLatin1() + '\n' + amzBlock + canonical.toLatin1();
    if (ThreadLogActive()) logLine(QStringLiteral("Signing \"") + QString::fromLatin1(stringToSign) + u'"');
    const QByteArray signature = Sign(PrivateKey.toLatin1(), stringToSign);

    TS3Request request;
    request.Verb = Call.Verb;
    request.URL = url;
    request.ContentType = Call.ContentType;
    request.StringToSign = stringToSign;
    request.Headers << QStringLiteral("Date: ") + date;
    for (const QString& h : Call.AmzHeaders) request.Headers << h;
    request.Headers << QStringLiteral("Authorization: AWS ") + PublicKey + u':' + QString::fromLatin1(signature);
    if (OnBeforeSend) OnBeforeSend(request);

    std::unique_ptr<THTTPSend> http = PrepareHttp();
    struct TRelease {
        TS3Storage* self;
        ~TRelease() {
            std::lock_guard<std::mutex> lock(self->FHttpLock);
            self->mHttp = nullptr;
        }
    } release{this};
    http->Headers = request.Headers;
    http->MimeType = Call.ContentType;
    http->SendDocument = Call.Body;
    if (Call.Body) Call.Body->seek(0);
    QBuffer privateBuffer;
    privateBuffer.open(QIODevice::ReadWrite);
    http->ReceiveDocument = Call.Dest ? Call.Dest : &privateBuffer;
    if (Call.Redirect) http->HTTPMethodWithRedirect(Call.Verb, url, 1, Call.MD5);
    else http->HTTPMethod(Call.Verb, url, Call.MD5);
    Call.ResultCode = http->ResultCode;
    Call.ResultString = http->ResultString;
    Call.ReplyHeaders = http->Headers;
    Call.SocketError = http->LastError;
    if (!Call.Dest) Call.ReplyBody = privateBuffer.data();
    if (ThreadLogActive())
        logLine(QStringLiteral("REPLY: ") + Call.ResultString + QStringLiteral("\r\n") + Call.ReplyHeaders.join(QStringLiteral("\r\n")));

    const bool ok = Call.JudgeByCode204 ? Call.ResultCode == 204 && Call.SocketError == 0
                                        : Call.ResultString.toUpper() == QStringLiteral("OK");
    if (ok) {
        Error.clear();
        return;
    }
    QString message = Call.ResultString;
    if (message.isEmpty() || Call.SocketError != 0)
        message = QStringLiteral("SOCKET ERROR ") + QString::number(Call.SocketError);
    if (Call.FillError) {
        Error = QString::fromUtf8(Call.ReplyBody).split(u'\n');
        Error.insert(0, QStringLiteral("Http Result: ") + message);
    }
    throw EAmazonS3Exception(message, Call.ReplyBody);
}

bool TS3Storage::ListBuckets(QIODevice& DestStream) {
    TCall call;
    call.Verb = QStringLiteral("GET");
    call.Dest = &DestStream;
    Run(call);
    return true;
}

bool TS3Storage::CreateBucket(const QString& BucketName, TBucketLocation Location) {
    TCall call;
    call.Verb = QStringLiteral("PUT");
    call.Bucket = BucketName;
    call.VirtualHost = Location != blStandard;
    call.Redirect = false;
    QByteArray body;
    QBuffer buffer(&body);
    if (Location != blStandard) {
        body = "<CreateBucketConfiguration>\r\n<LocationConstraint>" + BucketLocationText(Location).toLatin1() +
               "</LocationConstraint>\r\n</CreateBucketConfiguration>\r\n";
        buffer.open(QIODevice::ReadOnly);
        call.Body = &buffer;
    }
    Run(call);
    return true;
}

bool TS3Storage::DeleteBucket(const QString& BucketName) { return DeleteS3Object(BucketName, QString()); }

static bool virtualHostFor(const QString& Bucket, const QString& Host) {
    return Bucket == Bucket.toLower() && Host == AmazonS3Host;
}

bool TS3Storage::ListBucketItems(const QString& BucketName, QIODevice& DestStream, const QString& From,
                                 const QString& Prefix, int MaxKeys, bool Recursive) {
    QString query;
    if (!From.isEmpty()) query += QStringLiteral("?marker=") + From;
    if (!Prefix.isEmpty()) query += QStringLiteral("&prefix=") + Prefix;
    if (MaxKeys > 0) query += QStringLiteral("&max-keys=") + QString::number(MaxKeys);
    if (!Recursive) query += QStringLiteral("&delimiter=/");
    if (!query.isEmpty()) query[0] = u'?';
    TCall call;
    call.Verb = QStringLiteral("GET");
    call.Bucket = BucketName;
    call.VirtualHost = virtualHostFor(BucketName, Host);
    call.Query = query;
    call.Dest = &DestStream;
    Run(call);
    return true;
}

bool TS3Storage::GetS3Object(const QString& BucketName, const QString& ObjectName, QIODevice& DestStream) {
    TCall call;
    call.Verb = QStringLiteral("GET");
    call.Bucket = BucketName;
    call.Key = ObjectName;
    call.VirtualHost = virtualHostFor(BucketName, Host);
    call.Dest = &DestStream;
    Run(call);
    return true;
}

bool TS3Storage::GetS3MD5(const QString& BucketName, const QString& ObjectName) {
    MD5Returned.clear();
    TCall call;
    call.Verb = QStringLiteral("HEAD");
    call.Bucket = BucketName;
    call.Key = ObjectName;
    call.VirtualHost = virtualHostFor(BucketName, Host);
    call.FillError = false;
    Run(call);
    MD5Returned = etagOf(call.ReplyHeaders);
    return true;
}

bool TS3Storage::GetS3SizeAndDate(const QString& BucketName, const QString& ObjectName, int64_t& theSize,
                                  QString& theDate) {
    theSize = -1;
    theDate.clear();
    TCall call;
    call.Verb = QStringLiteral("HEAD");
    call.Bucket = BucketName;
    call.Key = ObjectName;
    call.VirtualHost = virtualHostFor(BucketName, Host);
    call.FillError = false;
    Run(call);
    for (const QString& line : call.ReplyHeaders) {
        if (startsWithUpper(line, QStringLiteral("CONTENT-LENGTH:"))) {
            bool ok = false;
            const qint64 n = line.mid(15).trimmed().toLongLong(&ok);
            theSize = ok ? n : -1;
        } else if (startsWithUpper(line, QStringLiteral("LAST-MODIFIED:"))) {
            theDate = line.mid(14).trimmed();
        }
    }
    return true;
}

bool TS3Storage::PutS3Object(const QString& BucketName, const QString& ObjectName, QIODevice* theStream,
                             bool isBinary, bool isPublic, bool OwnerFullControl, bool ReducedRedundancy,
                             int32_t PartNumber) {
    MD5Returned.clear();
    constexpr int32_t kComplete = 2147483647;
    TCall call;
    call.Bucket = BucketName;
    call.VirtualHost = virtualHostFor(BucketName, Host);
    if (PartNumber > 0 && UploadID.isEmpty())
        throw EAmazonS3Exception(QStringLiteral("UploadID missing for multipart upload"));
    if (!theStream) {
        call.Verb = QStringLiteral("POST");
        call.Key = ObjectName + QStringLiteral("?uploads");
    } else if (PartNumber == 0) {
        call.Verb = QStringLiteral("PUT");
        call.Key = ObjectName;
    } else if (PartNumber < kComplete) {
        call.Verb = QStringLiteral("PUT");
        call.Key = ObjectName + QStringLiteral("?partNumber=") + QString::number(PartNumber) +
                   QStringLiteral("&uploadId=") + UploadID;
    } else {
        call.Verb = QStringLiteral("POST");
        call.Key = ObjectName + QStringLiteral("?uploadId=") + UploadID;
    }
    if (PartNumber < 1)
        call.ContentType = isBinary ? GetMimeTypeForFile(DecodeString(ObjectName)) : QStringLiteral("text/html");
    if (PartNumber == 0) {
        if (isPublic) call.AmzHeaders << QStringLiteral("x-amz-acl:public-read");
        else if (OwnerFullControl) call.AmzHeaders << QStringLiteral("x-amz-acl:bucket-owner-full-control");
        if (ReducedRedundancy) call.AmzHeaders << QStringLiteral("x-amz-storage-class:REDUCED_REDUNDANCY");
    }
    TMD5Context md5;
    call.Body = theStream;
    call.MD5 = theStream ? &md5 : nullptr;
    Run(call);
    const TMD5 sent = md5.Final();

    const QString etag = etagOf(call.ReplyHeaders);
    if (!etag.isEmpty()) {
        MD5Returned = etag;
        if (theStream && PartNumber != kComplete && !MD5EqualsHex(sent, etag.toLatin1()))
            throw EAmazonS3Exception(QStringLiteral("MD5 Checksum Mismatch After Upload"));
    }
    if (!theStream) {
        const int start = call.ReplyBody.indexOf("<UploadId>");
        const int end = start < 0 ? -1 : call.ReplyBody.indexOf("</UploadId>", start);
        if (start < 0 || end < 0)
            throw EAmazonS3Exception(QStringLiteral("Multipart upload could not be initiated."), call.ReplyBody);
        UploadID = QString::fromUtf8(call.ReplyBody.mid(start + 10, end - start - 10));
    }
    if (PartNumber == kComplete) {
        const QByteArray& body = call.ReplyBody;
        if (!body.contains("<CompleteMultipartUploadResult") || body.contains("<Error>")) {
            QByteArray text = body;
            const int m = body.indexOf("<Message>");
            if (m >= 0) {
                const int e = body.indexOf("</Message>", m);
                text = e < 0 ? body.mid(m + 9) : body.mid(m + 9, e - m - 9);
            }
            throw EAmazonS3Exception(QStringLiteral("Multipart upload could not be completed: ") + QString::fromUtf8(text),
                                     body);
        }
    }
    return true;
}

bool TS3Storage::CopyS3Object(const QString& BucketName, const QString& ObjectName, const QString& DestinationName) {
    TCall call;
    call.Verb = QStringLiteral("PUT");
    call.Bucket = BucketName;
    call.Key = DestinationName;
    call.VirtualHost = virtualHostFor(BucketName, Host);
    call.AmzHeaders << QStringLiteral("x-amz-copy-source:/") + BucketName + u'/' + ObjectName;
    Run(call);
    return true;
}

bool TS3Storage::DeleteS3Object(const QString& BucketName, const QString& ObjectName) {
    TCall call;
    call.Verb = QStringLiteral("DELETE");
    call.Bucket = BucketName;
    call.Key = ObjectName;
    call.VirtualHost = virtualHostFor(BucketName, Host);
    call.JudgeByCode204 = true;
    Run(call);
    return true;
}

QString TS3Storage::EncodeString(const QString& s) {
    const QByteArray bytes = s.trimmed().toUtf8();
    QString out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
            QByteArrayView("!$'()*,-.").contains(c))
            out += QChar(b);
        else
            out += QString::asprintf("%%%02X", b);
    }
    return out;
}

QString TS3Storage::DecodeString(const QString& s) {
    return QString::fromUtf8(QByteArray::fromPercentEncoding(s.toUtf8()));
}

QString TS3Storage::GetUniqueBucketName(const QString& BucketName) const {
    return PublicKey + u'-' + BucketName.trimmed();
}

QString TS3Storage::StripKeyFromBucketName(const QString& BucketName) const {
    QString name = BucketName;
    return name.remove(GetUniqueBucketName(QString()));
}

bool TS3Storage::TryOtherHTTP(const QString&, const QString&, const QStringList&) { return false; }
