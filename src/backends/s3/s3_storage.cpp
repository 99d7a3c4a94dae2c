/*
 * Carries out S3 requests: addressing, signing, sending, judging the reply and turning failures
 * into exceptions. Each bucket or object operation fills a TCall and passes it to Run, which calls
 * Send for one attempt and repeats it when the reply names another region or refuses the signature
 * scheme. Send signs with version 2 or 4 and works through a new THTTPSend, whose address stands
 * in mHttp under FHttpLock so that Abort and SetTimeout can reach a running transfer. A learned
 * region and a fallback to version 2 are kept for later requests. Object names, markers and
 * prefixes must arrive percent-encoded. A multipart upload needs its calls in order, because the
 * start stores the UploadID that the parts and the completion use.
 */
#include "backends/s3/s3_storage.h"

#include "foundation/md5_utils.h"
#include "remote/http_helpers.h"
#include "remote/walker_log.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFileDevice>
#include <QCoreApplication>
#include <QDir>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>

namespace {

// Checks ThreadLogActive itself, so a caller may skip the test; most callers test first to spare
// building a long text.
void s3StorageLogLine(const QString& line) {
    if (ThreadLogActive()) walkerlog::protocolLine(walkerlog::logTime() + u' ' + line);
}

// The head must be given in upper case, since only the line is folded: "etag: ..." matches "ETAG:"
// but nothing matches "ETag:".
bool startsWithUpper(const QString& line, const QString& head) {
    return line.left(head.size()).toUpper() == head;
}

// Characters 8 to 39 of the first `ETag: "` header line: the 32 hex digits inside the quotes.
QString etagOf(const QStringList& headers) {
    // The seven characters `ETag: "` are skipped and 32 taken, so a tag such as "<32 digits>-3"
    // loses its "-3". A line with no blank or no quote after the colon does not match, and the
    // result is then empty.
    for (const QString& line : headers)
        if (startsWithUpper(line, QStringLiteral("ETAG: \""))) return line.mid(7, 32);
    return QString();
}

QString defaultCAFile() {
    // applicationDirPath needs an application object; without one the path stays empty instead of
    // pointing at some other folder.
    const QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    return dir.isEmpty() ? QString() : QDir(dir).filePath(QStringLiteral("cacert.pem"));
}

}  // namespace

// A location outside the three cases gives an empty string. CreateBucket does not ask for
// blStandard, which it expresses by sending no body.
QString BucketLocationText(TBucketLocation Location) {
    switch (Location) {
    case blUSWest: return QStringLiteral("us-west-1");
    case blEurope: return QStringLiteral("EU");
    case blAsia: return QStringLiteral("ap-southeast-1");
    default: return QString();
    }
}

// The bare text "Continue" means that the exchange stopped at the interim reply, so it is replaced
// by a message a user can understand. Run passes that text on unchanged for this reason.
EAmazonS3Exception::EAmazonS3Exception(const QString& Message, const QByteArray& ReplyBody, int Status,
                                       const QString& Code)
    : Exception(Message == QStringLiteral("Continue") ? QStringLiteral("COMMUNICATION PROBLEM") : Message),
      StatusCode(Status),
      StoreCode(Code) {
    if (ThreadLogActive()) {
        // The parameter Message hides the method of the same name; this-> reaches the method
        // instead of the constructor's argument.
        s3StorageLogLine(QStringLiteral("EAmazonS3Exception: ") + this->Message());
        if (!ReplyBody.isEmpty()) s3StorageLogLine(QString::fromUtf8(ReplyBody));
    }
}

// Also the value that virtualHostFor and Location compare Host with, so changing it alters
// addressing and error texts as well.
QString AmazonS3Host = QStringLiteral("s3.amazonaws.com");

// What one request needs: where it goes, what it carries and what it reads back.
struct TS3Storage::TCall {
    QString Verb;
    QString Bucket;        // empty: the endpoint itself
    QString Key;           // percent-encoded, with a sub-resource when there is one
    QString Query;         // listing query: sent, not signed
    // True puts the bucket in front of the host name ("b.s3.amazonaws.com/key"), false makes it
    // the first part of the path ("s3.amazonaws.com/b/key").
    bool VirtualHost = false;
    bool Redirect = true;  // through the redirect-following request
    QString ContentType;
    QStringList AmzHeaders;  // "name:value"
    // Not owned. It must be seekable: version 4 reads it once for the hash, and each attempt sends
    // it again from its start.
    QIODevice* Body = nullptr;
    QIODevice* Dest = nullptr;  // nullptr: a private buffer
    TMD5Context* MD5 = nullptr;
    // For requests whose success is status 204; the others are judged by the reason phrase "OK".
    bool JudgeByCode204 = false;
    // False leaves Error as it was when the request fails; a success clears it either way.
    bool FillError = true;
    // Filled after the request.
    int ResultCode = 0;
    QString ResultString;
    QStringList ReplyHeaders;
    // Filled from the private buffer or from a QBuffer given as Dest. With another kind of device
    // it stays empty, and errors are then judged by status and headers alone.
    QByteArray ReplyBody;
    // Not 0 means the exchange itself failed, and this outweighs whatever status was read.
    int SocketError = 0;
    QString SocketErrorText;
};

TS3Storage::TS3Storage(const QString& publickey, const QString& privatekey)
    : PublicKey(publickey), PrivateKey(privatekey), CAFile(defaultCAFile()) {}

TS3Storage::~TS3Storage() = default;

// Stores the value for later requests and also applies it to the request under way, if there is
// one.
void TS3Storage::SetTimeout(int Value) {
    FTimeout = Value;
    std::lock_guard<std::mutex> lock(FHttpLock);
    if (mHttp) mHttp->Timeout = Value;
}

// The names come from fixed English tables because the header must not follow the user's locale.
// Utc must be a valid date: dayOfWeek counts from 1 for Monday, hence the "- 1". Midnight of 1
// January 2024 gives "Mon, 01 Jan 2024 00:00:00 +0000".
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

// The version 2 signature: HMAC-SHA1 of the text, in Base64. The 20 digest bytes become 28
// characters.
QByteArray TS3Storage::Sign(const QByteArray& Key, const QByteArray& Text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), Key.constData(), int(Key.size()), reinterpret_cast<const unsigned char*>(Text.constData()),
         size_t(Text.size()), digest, &length);
    if (ThreadLogActive()) s3StorageLogLine(QStringLiteral("sHMac: ") + QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex()));
    // Base64 needs four characters for each three bytes begun, and EVP_EncodeBlock adds a closing
    // NUL, hence the "+ 1".
    unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int n = EVP_EncodeBlock(encoded, digest, int(length));
    return QByteArray(reinterpret_cast<const char*>(encoded), n);
}

// Ends the request still registered, if there is one, then builds a sender from the current
// settings. The caller owns the object, while mHttp merely points to it, so the caller must clear
// mHttp before the object dies, as Send does.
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
    http->SendBandwidth = http->RecvBandwidth = std::max<int64_t>(0, BytesPerSecond);
    http->VerifyCert = true;
    http->CAFile = CAFile;
    if (OnCertificateCheck) {
        THTTPSend* sender = http.get();
        // The callback is copied, so replacing OnCertificateCheck during a transfer does not touch
        // this request. The raw sender pointer is valid because the lambda is stored in that same
        // sender.
        http->OnCertificateCheck = [check = OnCertificateCheck, sender](X509* Certificate, bool, const QString& ErrorText) {
            return check(sender->CurrentURL(), Certificate, ErrorText);
        };
    }
    // The Host header names the host actually contacted (the URL's), for every endpoint.
    http->TargetHost.clear();
    // Every request is signed: another server's anonymous answer is never taken for the bucket's.
    http->CrossOriginRedirect = TCrossOriginRedirect::RefuseWithCredentials;
    // Published last, so that Abort and SetTimeout never meet a half-configured sender.
    // ReleaseHttp takes the same non-recursive lock and therefore has to run before this point.
    std::lock_guard<std::mutex> lock(FHttpLock);
    mHttp = http.get();
    return http;
}

// Aborts and forgets the sender but does not delete it; the unique_ptr in Send does that.
void TS3Storage::ReleaseHttp() {
    std::lock_guard<std::mutex> lock(FHttpLock);
    if (mHttp) mHttp->Abort();
    mHttp = nullptr;
}

// Leaves mHttp in place, since Send clears it on its way out. Holding the lock during the call
// keeps the sender from being destroyed meanwhile.
void TS3Storage::Abort() {
    std::lock_guard<std::mutex> lock(FHttpLock);
    if (mHttp) mHttp->Abort();
}

bool TS3Storage::NowTransferringData() const {
    std::lock_guard<std::mutex> lock(FHttpLock);
    return mHttp && mHttp->NowTransferringData();
}

namespace {

QByteArray sha256Hex(const QByteArray& Data) {
    return QCryptographicHash::hash(Data, QCryptographicHash::Sha256).toHex();
}

// Returns the 32 raw bytes, not hex, because SignV4 feeds each result in as the key of the next
// step.
QByteArray hmacSha256(const QByteArray& Key, const QByteArray& Text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), Key.constData(), int(Key.size()), reinterpret_cast<const unsigned char*>(Text.constData()),
         size_t(Text.size()), digest, &length);
    return QByteArray(reinterpret_cast<const char*>(digest), int(length));
}

// The SHA-256 of a request body, read from its start; the stream is left at its start.
QByteArray payloadHash(QIODevice* Body) {
    // A request without a body is signed with the hash of zero bytes; the field may not be left
    // out.
    if (!Body) return sha256Hex(QByteArray());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    Body->seek(0);
    char buffer[65536];
    for (;;) {
        const qint64 n = Body->read(buffer, sizeof buffer);
        if (n <= 0) break;
        hash.addData(QByteArrayView(buffer, n));
    }
    Body->seek(0);
    return hash.result().toHex();
}

// "name=value&name" into decoded pairs; a name without "=" gets an empty value.
void addQueryPairs(QList<QPair<QByteArray, QByteArray>>& Pairs, QByteArray Query) {
    while (Query.startsWith('?') || Query.startsWith('&')) Query.remove(0, 1);
    if (Query.isEmpty()) return;
    // Empty parts, as in "a=1&&b=2", are dropped, and only the first "=" divides, so a value may
    // contain "=".
    for (const QByteArray& part : Query.split('&')) {
        if (part.isEmpty()) continue;
        const int eq = part.indexOf('=');
        const QByteArray name = eq < 0 ? part : part.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : part.mid(eq + 1);
        // Decoded here because Send and SignV4 encode again by their own rule; otherwise "%2F"
        // would become "%252F". A "+" stays a plus sign and later goes out as "%2B".
        Pairs.append({QByteArray::fromPercentEncoding(name), QByteArray::fromPercentEncoding(value)});
    }
}

// The text between <Tag> and </Tag> of an error document; empty when there is none.
QString xmlField(const QByteArray& Body, const char* Tag) {
    // The tag is matched literally and the first one counts: an element with attributes or a
    // namespace prefix is not found.
    const QByteArray open = QByteArray("<") + Tag + '>', close = QByteArray("</") + Tag + '>';
    const int start = Body.indexOf(open);
    if (start < 0) return QString();
    const int end = Body.indexOf(close, start);
    if (end < 0) return QString();
    return QString::fromUtf8(Body.mid(start + open.size(), end - start - open.size())).trimmed();
}

// The first matching header counts, without regard to case; the result is empty when none matches.
QString headerValue(const QStringList& Headers, const QString& Name) {
    for (const QString& line : Headers)
        if (line.startsWith(Name + u':', Qt::CaseInsensitive)) return line.mid(Name.size() + 1).trimmed();
    return QString();
}

// One line of text, whatever a store put into its message.
QString oneLine(QString Text) {
    Text.replace(u'\r', u' ').replace(u'\n', u' ');
    return Text.simplified();
}

}  // namespace

// Keeps letters, digits and "-_.~" and writes every other byte as "%" with two upper-case hex
// digits, as version 4 signing requires. With KeepSlash the bytes of "a b/ä" in UTF-8 become
// "a%20b/%C3%A4"; without it the slash becomes "%2F".
QByteArray TS3Storage::UriEncode(const QByteArray& Bytes, bool KeepSlash) {
    QByteArray out;
    out.reserve(Bytes.size());
    for (const char c : Bytes) {
        // Where char is signed, a byte such as 0xC3 would be negative and the shift below would
        // not give its upper hex digit.
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '_' ||
            b == '.' || b == '~' || (KeepSlash && b == '/'))
            out += c;
        else
            out += '%' + QByteArray::number(b >> 4, 16).toUpper() + QByteArray::number(b & 15, 16).toUpper();
    }
    return out;
}

QString TS3Storage::EncodeKeyPath(const QString& Key) { return QString::fromLatin1(UriEncode(Key.toUtf8(), true)); }

// Works for hosts under amazonaws.com, with or without a port; other hosts give an empty result,
// as does plain "s3.amazonaws.com". For "b.s3.dualstack.eu-west-1.amazonaws.com" the labels after
// "s3" are "dualstack", which is skipped, and "eu-west-1", which is returned.
QString TS3Storage::RegionOfHost(const QString& Host) {
    QString host = Host.toLower();
    const int colon = host.indexOf(u':');
    if (colon >= 0) host.truncate(colon);
    if (!host.endsWith(QStringLiteral(".amazonaws.com"))) return QString();
    QStringList labels = host.split(u'.');
    // Drops "com" and "amazonaws", so that a host without a region leaves nothing after "s3".
    labels.removeLast();
    labels.removeLast();
    // s3.<region>, s3-<region>, s3.dualstack.<region>, bucket.s3.<region>: the label after "s3"
    // (or the rest of "s3-<region>") unless it is a word of the endpoint itself.
    for (int i = 0; i < labels.size(); ++i) {
        // "s3-external-1" is an endpoint name, not a region; without the exception it would yield
        // "external-1".
        if (labels[i].startsWith(QStringLiteral("s3-")) && labels[i] != QStringLiteral("s3-external-1"))
            return labels[i].mid(3);
        if (labels[i] != QStringLiteral("s3")) continue;
        for (int j = i + 1; j < labels.size(); ++j) {
            if (labels[j] == QStringLiteral("dualstack") || labels[j] == QStringLiteral("accesspoint")) continue;
            return labels[j];
        }
    }
    return QString();
}

// Order of choice: the region learned from a reply, the configured one, the one in the host name,
// then "us-east-1". The learned region serves bucket requests only, and is not tied to one
// bucket's name: it holds until Run learns another.
QString TS3Storage::SigningRegion(bool ForBucket) const {
    if (ForBucket && !FBucketRegion.isEmpty()) return FBucketRegion;
    if (!Region.trimmed().isEmpty()) return Region.trimmed();
    const QString fromHost = RegionOfHost(Host);
    return fromHost.isEmpty() ? QStringLiteral("us-east-1") : fromHost;
}

// Works from Input alone, with no state of the object, and also returns the intermediate texts so
// that a caller can log or compare them. The store repeats the same steps, so one differing byte
// in order, case or blanks makes it reject the request.
TS3V4Signature TS3Storage::SignV4(const TS3V4Input& Input) {
    TS3V4Signature out;
    QList<QPair<QByteArray, QByteArray>> query;
    // Encoded before sorting, because the order that counts is that of the encoded bytes; equal
    // names are then ordered by value.
    for (const auto& [name, value] : Input.Query) query.append({UriEncode(name, false), UriEncode(value, false)});
    std::sort(query.begin(), query.end());
    QByteArrayList queryParts;
    // The "=" is written even for an empty value: "uploads" is signed as "uploads=" although Send
    // puts the bare name into the URL.
    for (const auto& [name, value] : query) queryParts << name + '=' + value;

    QList<QPair<QByteArray, QByteArray>> headers;
    // Names in lower case and values with runs of blanks reduced to one, so that harmless
    // differences in spelling do not change the signature.
    for (const auto& [name, value] : Input.Headers)
        headers.append({name.trimmed().toLower(), value.simplified()});
    std::sort(headers.begin(), headers.end());
    QByteArray canonicalHeaders;
    QByteArrayList names;
    for (const auto& [name, value] : headers) {
        canonicalHeaders += name + ':' + value + '\n';
        names << name;
    }
    out.SignedHeaders = names.join(';');
    // Each header line already ends in a line feed, so the one added after the block yields the
    // blank line the format demands before the list of names.
    out.CanonicalRequest = Input.Verb + '\n' + Input.CanonicalURI + '\n' + queryParts.join('&') + '\n' +
                           canonicalHeaders + '\n' + out.SignedHeaders + '\n' + Input.PayloadHash;

    const QDateTime t = Input.Time.toUTC();
    const QByteArray day = t.toString(QStringLiteral("yyyyMMdd")).toLatin1();
    // Must equal the x-amz-date header, which Send formats from the same moment with the same
    // pattern. The day in the scope is taken from it too, so the two cannot fall on different
    // sides of midnight.
    const QByteArray stamp = t.toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
    const QByteArray region = Input.Region.toUtf8();
    const QByteArray scope = day + '/' + region + "/s3/aws4_request";
    out.StringToSign = "AWS4-HMAC-SHA256\n" + stamp + '\n' + scope + '\n' + sha256Hex(out.CanonicalRequest);
    // The signing key is derived in a chain: secret, day, region, service, closing word. It is
    // thus bound to a scope such as "20240101/us-east-1/s3/aws4_request", and a wrong region
    // spoils the signature even with the right secret.
    QByteArray key = hmacSha256("AWS4" + Input.SecretKey.toUtf8(), day);
    key = hmacSha256(key, region);
    key = hmacSha256(key, "s3");
    key = hmacSha256(key, "aws4_request");
    out.Signature = hmacSha256(key, out.StringToSign).toHex();
    out.Authorization = "AWS4-HMAC-SHA256 Credential=" + Input.AccessKey.toUtf8() + '/' + scope +
                        ", SignedHeaders=" + out.SignedHeaders + ", Signature=" + out.Signature;
    return out;
}

// Run's last resort when the reply carries neither a known code nor a message. An empty result
// means that no explanation is added.
QString TS3Storage::ErrorStatusText(int Code) {
    switch (Code) {
    case 400: return QStringLiteral("the store refused the request");
    case 401:
    case 403: return QStringLiteral("wrong access key or secret, or no permission");
    case 404: return QStringLiteral("no such bucket or object");
    case 405: return QStringLiteral("the store does not allow this request");
    case 409: return QStringLiteral("the bucket or object is in use or owned by another account");
    case 411: return QStringLiteral("the store wants the length of the request");
    case 500: return QStringLiteral("the store failed internally");
    case 501: return QStringLiteral("the store does not support this request");
    case 503: return QStringLiteral("the store is busy or unavailable");
    default: return QString();
    }
}

// Makes one attempt and copies the outcome into Call without judging it; Run does that. Everything
// is computed afresh each time, so a repeat picks up a changed region, signature version and time.
void TS3Storage::Send(TCall& Call) {
    // Addressing. The key arrives encoded, with a sub-resource after "?" when there is one.
    const int q = Call.Key.indexOf(u'?');
    const QString keyPath = q < 0 ? Call.Key : Call.Key.left(q);
    const QString subresource = q < 0 ? QString() : Call.Key.mid(q);
    QString host, path, canonical;
    if (Call.Bucket.isEmpty()) {
        host = Host;
        path = QStringLiteral("/");
        canonical = path;
    } else if (Call.VirtualHost) {
        host = Call.Bucket + u'.' + Host;
        path = u'/' + keyPath;
        // The version 2 signature names the bucket even when the URL carries it in the host:
        // bucket "b" and key "a" are sent as "/a" but signed as "/b/a".
        canonical = u'/' + Call.Bucket + path;
    } else {
        host = Host;
        // Without a key the path is "/bucket", with no slash at its end.
        path = u'/' + Call.Bucket + (keyPath.isEmpty() ? QString() : u'/' + keyPath);
        canonical = path;
    }

    const QDateTime now = Clock();
    // Each value other than 2 means version 4.
    const int version = SignatureVersion == 2 ? 2 : 4;
    TS3Request request;
    request.Verb = Call.Verb;
    request.ContentType = Call.ContentType;
    request.SignatureVersion = version;
    QString url;
    QString hostHeader;
    if (version == 2) {
        url = FHttpPrefix + host + path + subresource + Call.Query;
        const QString date = DateText(now);
        QByteArray amzBlock;
        // Version 2 wants these lines sorted by name, and they are signed in list order, so
        // callers must add them sorted, as PutS3Object does with "x-amz-acl" before
        // "x-amz-storage-class".
        for (const QString& h : Call.AmzHeaders) amzBlock += h.toLatin1() + '\n';
        // The second line feed after the verb stands for the empty Content-MD5 line and must stay.
        request.StringToSign = Call.Verb.toLatin1() + "\n\n" + Call.ContentType.toLatin1() + '\n' + date.toLatin1() +
                               '\n' + amzBlock + canonical.toLatin1() + subresource.toLatin1();
        if (ThreadLogActive()) s3StorageLogLine(QStringLiteral("Signing \"") + QString::fromLatin1(request.StringToSign) + u'"');
        const QByteArray signature = Sign(PrivateKey.toLatin1(), request.StringToSign);
        request.Headers << QStringLiteral("Date: ") + date;
        for (const QString& h : Call.AmzHeaders) request.Headers << h;
        request.Headers << QStringLiteral("Authorization: AWS ") + PublicKey + u':' + QString::fromLatin1(signature);
    } else {
        QList<QPair<QByteArray, QByteArray>> pairs;
        // Both sources end up in one list, since version 4 signs listing parameters as well as
        // sub-resources.
        addQueryPairs(pairs, subresource.toUtf8());
        addQueryPairs(pairs, Call.Query.toUtf8());
        QByteArrayList sent;
        // A sub-resource without a value ("?uploads") goes out as a bare name.
        for (const auto& [name, value] : pairs)
            sent << (value.isEmpty() ? UriEncode(name, false) : UriEncode(name, false) + '=' + UriEncode(value, false));
        url = FHttpPrefix + host + path + (sent.isEmpty() ? QString() : u'?' + QString::fromLatin1(sent.join('&')));
        // The Host header is what was signed: the URL's host, its port only when it is not the
        // scheme's own.
        hostHeader = host;
        const QString defaultPort = UseSSL() ? QStringLiteral(":443") : QStringLiteral(":80");
        // "store.example:443" over SSL is signed as "store.example", while "store.example:9000"
        // keeps its port.
        if (hostHeader.endsWith(defaultPort)) hostHeader.chop(defaultPort.size());
        TS3V4Input input;
        input.Verb = Call.Verb.toLatin1();
        // The path is signed exactly as it stands in the URL and is not encoded a second time,
        // which is why the key has to arrive encoded.
        input.CanonicalURI = path.toLatin1();
        input.Query = pairs;
        // Reads the whole body before the connection is made, so a large upload is read twice.
        input.PayloadHash = payloadHash(Call.Body);
        input.Time = now;
        input.Region = SigningRegion(!Call.Bucket.isEmpty());
        input.AccessKey = PublicKey;
        input.SecretKey = PrivateKey;
        const QByteArray stamp = now.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
        input.Headers.append({"host", hostHeader.toUtf8()});
        input.Headers.append({"x-amz-content-sha256", input.PayloadHash});
        input.Headers.append({"x-amz-date", stamp});
        for (const QString& h : Call.AmzHeaders) {
            // Split at the first colon only; a value may contain more of them.
            const int colon = h.indexOf(u':');
            input.Headers.append({h.left(colon).toUtf8(), h.mid(colon + 1).toUtf8()});
        }
        const TS3V4Signature signature = SignV4(input);
        request.CanonicalRequest = signature.CanonicalRequest;
        request.StringToSign = signature.StringToSign;
        if (ThreadLogActive()) s3StorageLogLine(QStringLiteral("Signing \"") + QString::fromUtf8(request.CanonicalRequest) + u'"');
        request.Headers << QStringLiteral("x-amz-date: ") + QString::fromLatin1(stamp)
                        << QStringLiteral("x-amz-content-sha256: ") + QString::fromLatin1(input.PayloadHash);
        for (const QString& h : Call.AmzHeaders) request.Headers << h;
        request.Headers << QStringLiteral("Authorization: ") + QString::fromLatin1(signature.Authorization);
    }
    request.URL = url;
    // Runs after signing and before the sender exists. Below, the headers are taken from request,
    // but the verb and address from Call and url.
    if (OnBeforeSend) OnBeforeSend(request);

    std::unique_ptr<THTTPSend> http = PrepareHttp();
    // Declared after http and so destroyed before it, also when an exception passes through: mHttp
    // is cleared under the lock while the sender still lives.
    struct TRelease {
        TS3Storage* self;
        ~TRelease() {
            std::lock_guard<std::mutex> lock(self->FHttpLock);
            self->mHttp = nullptr;
        }
    } release{this};
    http->Headers = request.Headers;
    // Empty for version 2, which does not sign the host.
    http->TargetHost = hostHeader;
    http->MimeType = Call.ContentType;
    http->SendDocument = Call.Body;
    // The hash or an earlier attempt may have moved the position.
    if (Call.Body) Call.Body->seek(0);
    QBuffer privateBuffer;
    privateBuffer.open(QIODevice::ReadWrite);
    // A caller's memory stream gets the reply too, but what a failed request wrote into it is
    // read back as the error document.
    auto* destBuffer = qobject_cast<QBuffer*>(Call.Dest);
    // The caller's stream may already hold data; the reply begins here.
    const qint64 destStart = Call.Dest ? Call.Dest->pos() : 0;
    http->ReceiveDocument = Call.Dest ? Call.Dest : &privateBuffer;
    if (Call.Redirect) http->HTTPMethodWithRedirect(Call.Verb, url, 1, Call.MD5);
    else http->HTTPMethod(Call.Verb, url, Call.MD5);
    Call.ResultCode = http->ResultCode;
    Call.ResultString = http->ResultString;
    Call.ReplyHeaders = http->Headers;
    Call.SocketError = http->LastError;
    Call.SocketErrorText = http->LastErrorDesc;
    if (!Call.Dest) Call.ReplyBody = privateBuffer.data();
    else if (destBuffer) Call.ReplyBody = destBuffer->data().mid(destStart);
    if (ThreadLogActive())
        s3StorageLogLine(QStringLiteral("REPLY: ") + Call.ResultString + QStringLiteral("\r\n") +
                Call.ReplyHeaders.join(QStringLiteral("\r\n")));
}

// Gives a region worth a second try, or an empty string. The header is asked first, because it
// also works where no body was captured; the error document counts only for the one code that
// reports a wrong region.
QString TS3Storage::RegionNamedBy(const TCall& Call) const {
    if (Call.SocketError != 0) return QString();
    QString region = headerValue(Call.ReplyHeaders, QStringLiteral("x-amz-bucket-region"));
    if (region.isEmpty() && xmlField(Call.ReplyBody, "Code") == QStringLiteral("AuthorizationHeaderMalformed"))
        region = xmlField(Call.ReplyBody, "Region");
    // When the store names the region already used, a repeat would fail in the same way.
    if (region.isEmpty() || region == SigningRegion(!Call.Bucket.isEmpty())) return QString();
    // Only region names: letters, digits and "-".
    for (const QChar c : region)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'-') return QString();
    return region;
}

// Recognises stores that do not know version 4. They have no common error code for it, so the
// wording of the reply decides.
bool TS3Storage::RefusesSignatureV4(const TCall& Call) {
    if (Call.SocketError != 0 || Call.ResultCode < 400) return false;
    const QString code = xmlField(Call.ReplyBody, "Code");
    // A wrong key or secret is not a refusal of the scheme: version 2 would not cure it.
    if (code == QStringLiteral("SignatureDoesNotMatch") || code == QStringLiteral("InvalidAccessKeyId") ||
        code == QStringLiteral("AccessDenied") || code == QStringLiteral("RequestTimeTooSkewed"))
        return false;
    // Folded to lower case because the marks are: "Unsupported Authorization Type" matches
    // "authorization type". The reason phrase is included for replies without a readable body.
    const QString message = (xmlField(Call.ReplyBody, "Message") + u' ' + code + u' ' + Call.ResultString).toLower();
    for (const char* mark : {"aws4-hmac-sha256", "signature version", "signature type", "authorization type",
                             "authorization mechanism", "sigv4"})
        if (message.contains(QLatin1String(mark))) return true;
    return false;
}

// Sends the request until it succeeds or there is nothing left to change: at most three times, the
// first try, one for the region and one for the signature. It returns only on success, with Error
// cleared; otherwise it throws.
void TS3Storage::Run(TCall& Call) {
    bool regionRetried = false, signatureRetried = false;
    const qint64 destStart = Call.Dest ? Call.Dest->pos() : 0;
    for (;;) {
        Send(Call);
        // The reason phrase is compared, not the number: a 2xx reply with other wording than "OK"
        // counts as a failure and is reported as "the store did not confirm the request".
        const bool ok = Call.JudgeByCode204 ? Call.ResultCode == 204 && Call.SocketError == 0
                                            : Call.ResultString.toUpper() == QStringLiteral("OK");
        if (ok) {
            Error.clear();
            return;
        }
        // Another region or another signature: the same request once more, from a clean start.
        bool again = false;
        if (SignatureVersion != 2 && !regionRetried) {
            const QString region = RegionNamedBy(Call);
            if (!region.isEmpty()) {
                s3StorageLogLine(QStringLiteral("S3: the bucket is in region ") + region);
                // Kept in the object, so later bucket requests are signed for this region at the
                // first try.
                FBucketRegion = region;
                regionRetried = again = true;
            }
        }
        if (!again && SignatureVersion != 2 && SignatureFallback && !signatureRetried && RefusesSignatureV4(Call)) {
            walkerlog::runLogLine(QStringLiteral("The S3 store refused signature version 4; signing with version 2"));
            // Also lasts beyond this call: later requests start with version 2 and skip both kinds
            // of retry.
            SignatureVersion = 2;
            signatureRetried = again = true;
        }
        if (!again) break;
        // Removes the error document of the failed attempt; otherwise it would stand in front of
        // the real data, or remain behind a shorter reply. What the caller had written before
        // destStart is kept.
        if (auto* buffer = qobject_cast<QBuffer*>(Call.Dest)) buffer->buffer().truncate(destStart);
        else if (auto* file = qobject_cast<QFileDevice*>(Call.Dest)) file->resize(destStart);
        // Cutting the content does not move the position, so it is set back separately.
        if (Call.Dest) Call.Dest->seek(destStart);
    }

    // A status read before the connection broke is not passed on: 0 tells the catcher that this
    // was a communication failure.
    const int code = Call.SocketError != 0 ? 0 : Call.ResultCode;
    QString message;
    QString storeCode;
    // Left bare, since the exception's constructor recognises exactly this text and replaces it.
    if (Call.ResultString == QStringLiteral("Continue")) {
        message = Call.ResultString;
    } else if ((Call.ResultString.isEmpty() && Call.ResultCode == 0) || Call.SocketError != 0) {
        message = QStringLiteral("SOCKET ERROR ") + QString::number(Call.SocketError);
        if (!Call.SocketErrorText.isEmpty()) message += QStringLiteral(": ") + oneLine(Call.SocketErrorText);
    } else {
        // The explanation is taken from the most precise source available: a known store code,
        // then the store's own message, then the status.
        storeCode = xmlField(Call.ReplyBody, "Code");
        QString why;
        if (storeCode == QStringLiteral("InvalidAccessKeyId") || storeCode == QStringLiteral("SignatureDoesNotMatch"))
            why = QStringLiteral("wrong access key or secret");
        else if (storeCode == QStringLiteral("AccessDenied"))
            why = QStringLiteral("access denied");
        else if (storeCode == QStringLiteral("NoSuchBucket"))
            why = QStringLiteral("the bucket does not exist");
        else if (storeCode == QStringLiteral("NoSuchKey"))
            why = QStringLiteral("no such object");
        else if (storeCode == QStringLiteral("RequestTimeTooSkewed"))
            why = QStringLiteral("the computer's clock differs too much from the store's");
        else if (!xmlField(Call.ReplyBody, "Message").isEmpty())
            why = oneLine(xmlField(Call.ReplyBody, "Message"));
        else if (Call.ResultCode < 300)
            why = QStringLiteral("the store did not confirm the request");
        else
            why = ErrorStatusText(Call.ResultCode);
        message = QStringLiteral("HTTP ") + QString::number(Call.ResultCode);
        if (!Call.ResultString.isEmpty()) message += u' ' + Call.ResultString;
        if (!why.isEmpty()) message += QStringLiteral(": ") + why;
        message += QStringLiteral(" for ") + Location(Call);
    }
    if (Call.FillError) {
        // The summary comes first and the raw reply follows line by line; an empty reply still
        // contributes one empty line.
        Error = QString::fromUtf8(Call.ReplyBody).split(u'\n');
        Error.insert(0, QStringLiteral("Http Result: ") + message);
    }
    throw EAmazonS3Exception(message, Call.ReplyBody, code, storeCode);
}

// Names the target of a request in readable, decoded form for error texts. The host is added only
// when it differs from AmazonS3Host.
QString TS3Storage::Location(const TCall& Call) const {
    QString where;
    if (Call.Bucket.isEmpty()) {
        where = QStringLiteral("the S3 store");
    } else {
        QString key = Call.Key;
        const int q = key.indexOf(u'?');
        // The sub-resource is cut off, which keeps part numbers and upload IDs out of the message.
        if (q >= 0) key.truncate(q);
        where = QStringLiteral("s3://") + Call.Bucket + u'/' + DecodeString(key);
        // A listing names the folder it lists.
        if (key.isEmpty()) {
            QList<QPair<QByteArray, QByteArray>> pairs;
            addQueryPairs(pairs, Call.Query.toUtf8());
            for (const auto& [name, value] : pairs)
                if (name == "prefix") where += QString::fromUtf8(value);
        }
    }
    if (Host != AmazonS3Host) where += QStringLiteral(" on ") + Host;
    return where;
}

// No bucket is set, so the request goes to the endpoint itself. The XML reply is written to
// DestStream unparsed. Failures leave as Run's exception, so a return means success.
bool TS3Storage::ListBuckets(QIODevice& DestStream) {
    TCall call;
    call.Verb = QStringLiteral("GET");
    call.Dest = &DestStream;
    Run(call);
    return true;
}

// For a location other than blStandard the request is addressed to the bucket's own host and
// carries the location as XML; blStandard sends no body.
bool TS3Storage::CreateBucket(const QString& BucketName, TBucketLocation Location) {
    TCall call;
    call.Verb = QStringLiteral("PUT");
    call.Bucket = BucketName;
    call.VirtualHost = Location != blStandard;
    call.Redirect = false;
    QByteArray body;
    // Reads directly from body, so body must be filled before the open and live until Run has
    // returned.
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

// With an empty key the DELETE addresses the bucket itself.
bool TS3Storage::DeleteBucket(const QString& BucketName) { return DeleteS3Object(BucketName, QString()); }

// Host names do not distinguish case, so a bucket with capitals must go into the path: "photos"
// becomes "photos.s3.amazonaws.com", "Photos" becomes "s3.amazonaws.com/Photos". Other hosts get
// the path form too, as they need not resolve bucket names as hosts.
static bool virtualHostFor(const QString& Bucket, const QString& Host) {
    return Bucket == Bucket.toLower() && Host == AmazonS3Host;
}

// From and Prefix are inserted as given, so a raw "&" in them would start a new parameter. Without
// Recursive the delimiter makes the store fold deeper keys into common prefixes.
bool TS3Storage::ListBucketItems(const QString& BucketName, QIODevice& DestStream, const QString& From,
                                 const QString& Prefix, int MaxKeys, bool Recursive) {
    QString query;
    if (!From.isEmpty()) query += QStringLiteral("?marker=") + From;
    if (!Prefix.isEmpty()) query += QStringLiteral("&prefix=") + Prefix;
    if (MaxKeys > 0) query += QStringLiteral("&max-keys=") + QString::number(MaxKeys);
    if (!Recursive) query += QStringLiteral("&delimiter=/");
    // Keys come back percent-encoded, so that no name is lost to what XML cannot carry.
    query += QStringLiteral("&encoding-type=url");
    // Turns the leading "&" into "?" whichever parameter came first; the text is never empty, as
    // encoding-type is always added. Prefix "a/" alone, not recursive, gives
    // "?prefix=a/&delimiter=/&encoding-type=url".
    query[0] = u'?';
    TCall call;
    call.Verb = QStringLiteral("GET");
    call.Bucket = BucketName;
    call.VirtualHost = virtualHostFor(BucketName, Host);
    call.Query = query;
    call.Dest = &DestStream;
    Run(call);
    return true;
}

// Writes from DestStream's current position. After an exception the stream may hold the store's
// error document instead of the object, so its content must not be used.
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

// MD5Returned is cleared first, so a failed request or a reply without an ETag leaves it empty,
// not with the value of an earlier object.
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

// theSize stays -1 when the length is missing or unreadable, which keeps it apart from an empty
// object's 0. theDate is the header's text, not converted.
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
            // 15 is the length of "CONTENT-LENGTH:"; the 14 below is that of "LAST-MODIFIED:".
            const qint64 n = line.mid(15).trimmed().toLongLong(&ok);
            theSize = ok ? n : -1;
        } else if (startsWithUpper(line, QStringLiteral("LAST-MODIFIED:"))) {
            theDate = line.mid(14).trimmed();
        }
    }
    return true;
}

// One method for four requests. No stream starts a multipart upload (PartNumber is expected to be
// 0), a stream with 0 sends a whole object, 1 up to 2147483646 sends that part, and 2147483647
// completes the upload with the part list as the stream. UploadID links these calls, so the start
// must come before the parts and the completion last.
bool TS3Storage::PutS3Object(const QString& BucketName, const QString& ObjectName, QIODevice* theStream,
                             bool isBinary, bool isPublic, bool OwnerFullControl, bool ReducedRedundancy,
                             int32_t PartNumber) {
    MD5Returned.clear();
    constexpr int32_t kComplete = 2147483647;
    TCall call;
    call.Bucket = BucketName;
    call.VirtualHost = virtualHostFor(BucketName, Host);
    // Covers parts and completion alike, before a byte is sent.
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
    // Type, access and storage class belong to the object as a whole, so they go with a single
    // upload or with the start, not with parts or the completion.
    if (PartNumber < 1)
        call.ContentType = isBinary ? GetMimeTypeForFile(DecodeString(ObjectName)) : QStringLiteral("text/html");
    if (PartNumber == 0) {
        // Only one access rule is sent; isPublic wins when both are set.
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
        // The store's tag is compared with the MD5 of the bytes sent. The completion is exempt,
        // because its body is the part list while the tag belongs to the joined object. Without an
        // ETag nothing is compared.
        if (theStream && PartNumber != kComplete && !MD5EqualsHex(sent, etag.toLatin1()))
            throw EAmazonS3Exception(QStringLiteral("MD5 Checksum Mismatch After Upload"));
    }
    if (!theStream) {
        // 10 is the length of "<UploadId>". A missing opening or closing tag is an error, since
        // the parts could not be sent without the ID.
        const int start = call.ReplyBody.indexOf("<UploadId>");
        const int end = start < 0 ? -1 : call.ReplyBody.indexOf("</UploadId>", start);
        if (start < 0 || end < 0)
            throw EAmazonS3Exception(QStringLiteral("Multipart upload could not be initiated."), call.ReplyBody);
        UploadID = QString::fromUtf8(call.ReplyBody.mid(start + 10, end - start - 10));
    }
    if (PartNumber == kComplete) {
        // S3 may answer a completion with status 200 and still report an error in the body, so
        // Run's verdict is not enough here and the result element itself is looked for.
        const QByteArray& body = call.ReplyBody;
        if (!body.contains("<CompleteMultipartUploadResult") || body.contains("<Error>")) {
            QByteArray text = body;
            const int m = body.indexOf("<Message>");
            if (m >= 0) {
                const int e = body.indexOf("</Message>", m);
                // 9 is the length of "<Message>"; when the closing tag is missing, the rest of the
                // reply is used.
                text = e < 0 ? body.mid(m + 9) : body.mid(m + 9, e - m - 9);
            }
            throw EAmazonS3Exception(QStringLiteral("Multipart upload could not be completed: ") + QString::fromUtf8(text),
                                     body);
        }
    }
    return true;
}

// Copies inside one bucket, on the server, so no object data passes through here. ObjectName goes
// into a header and must be percent-encoded like DestinationName.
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
    // A successful DELETE answers "204 No Content", which the usual test for "OK" would reject.
    call.JudgeByCode204 = true;
    Run(call);
    return true;
}

// Stricter than UriEncode: "/", "_" and "~" are encoded as well, while "!$'()*," stay. Blanks at
// both ends are removed first, so " a/b_c " becomes "a%2Fb%5Fc", and DecodeString gives back
// "a/b_c" without the blanks.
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

// Puts the access key in front to keep names of different accounts apart: key "AK1" and name
// "photos" give "AK1-photos".
QString TS3Storage::GetUniqueBucketName(const QString& BucketName) const {
    return PublicKey + u'-' + BucketName.trimmed();
}

// An empty name yields just the "AK1-" part, which is then removed wherever it occurs; a name
// without it comes back unchanged.
QString TS3Storage::StripKeyFromBucketName(const QString& BucketName) const {
    QString name = BucketName;
    return name.remove(GetUniqueBucketName(QString()));
}

bool TS3Storage::TryOtherHTTP(const QString&, const QString&, const QStringList&) { return false; }
