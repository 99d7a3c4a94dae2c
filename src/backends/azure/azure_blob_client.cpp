/*
 * Turns each blob operation into one signed HTTP request and its reply into a listing, a size and
 * time, raw XML or an exception. The operations build a path, a query and x-ms headers and pass
 * them to Send, which signs them, runs the transfer on the kept curl handle and returns the reply
 * whatever its HTTP status; a transfer that fails throws there. During the transfer the curl
 * callbacks share one TTransfer on Send's stack. Each operation then judges the status itself and
 * leaves the wording of a refusal to the helpers. The handle and settings are used without a lock,
 * so one client serves one request at a time.
 */
#include "backends/azure/azure_blob_client.h"

#include "backends/s3/s3_listing.h"
#include "foundation/protocol_log.h"
#include "foundation/xml_document.h"
#include "platform/http_send.h"
#include "platform/os_error.h"
#include "remote/walker_log.h"

#include <QBuffer>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <curl/curl.h>
#include <map>
#include <optional>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <arpa/inet.h>

namespace {

// State of a single request, valid while curl_easy_perform runs. Body, Dest and Client are
// borrowed and must outlive the transfer.
struct TTransfer {
    QIODevice* Body = nullptr;
    int64_t Offset = 0;
    // The body is the window of Length bytes from Offset, and Sent counts from the window's start.
    // With Offset 100, Length 50 and Sent 20, the next read starts at 120 and takes at most 30
    // bytes.
    int64_t Length = 0;
    int64_t Sent = 0;
    QIODevice* Dest = nullptr;
    // The bytes of this reply's body written to Dest.
    int64_t Got = 0;
    // Collects whatever does not go to Dest: the whole body when there is no Dest, and the body of
    // a non-2xx reply otherwise.
    QByteArray Received;
    QStringList Headers;
    int Status = 0;
    QString Reason;
    bool ReadFailed = false;
    const TAzureBlobClient* Client = nullptr;
};

// Feeds the request body to libcurl. Returning 0 tells it the body is complete, which happens once
// the whole window has been sent, even if the device holds more.
size_t readBody(char* Buffer, size_t Size, size_t Count, void* UserData) {
    auto* t = static_cast<TTransfer*>(UserData);
    const int64_t want = std::min<int64_t>(int64_t(Size * Count), t->Length - t->Sent);
    if (want <= 0) return 0;
    // The position is set before each read, so the upload does not depend on where the device
    // stood when the request began.
    if (!t->Body->seek(t->Offset + t->Sent)) {
        t->ReadFailed = true;
        return CURL_READFUNC_ABORT;
    }
    const qint64 got = t->Body->read(Buffer, want);
    // Length has already been announced to the server, so a source that ends early is an error,
    // not a shorter body. The abort makes curl_easy_perform fail and Send throw.
    if (got <= 0) {
        t->ReadFailed = true;
        return CURL_READFUNC_ABORT;
    }
    t->Sent += got;
    // Counts bytes handed to libcurl, which may still be in its buffers; the server's answer comes
    // later.
    if (t->Client->OnProgress) t->Client->OnProgress(t->Sent);
    return size_t(got);
}

// Relies on writeHeader having set Status, which holds because the status line arrives before the
// body.
size_t writeBody(char* Data, size_t Size, size_t Count, void* UserData) {
    auto* t = static_cast<TTransfer*>(UserData);
    const size_t bytes = Size * Count;
    // Only a successful reply goes into the caller's stream; an error document stays here.
    if (t->Dest && t->Status >= 200 && t->Status < 300) {
        // A short write, such as on a full disk, ends the transfer as a failure. What was written
        // to Dest before it stays there.
        if (t->Dest->write(Data, qint64(bytes)) != qint64(bytes)) return CURL_WRITEFUNC_ERROR;
        t->Got += int64_t(bytes);
        if (t->Client->OnReceiveProgress) t->Client->OnReceiveProgress(t->Got);
    } else {
        t->Received.append(Data, qsizetype(bytes));
    }
    return bytes;
}

// libcurl passes one complete header line per call, line end included, so no line has to be joined
// from pieces.
size_t writeHeader(char* Data, size_t Size, size_t Count, void* UserData) {
    auto* t = static_cast<TTransfer*>(UserData);
    const size_t bytes = Size * Count;
    QByteArray line(Data, qsizetype(bytes));
    while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
    // One request can bring several header blocks, for example a proxy's CONNECT reply before the
    // server's own. Each status line drops the previous block, so the last one is what Send
    // returns.
    if (line.startsWith("HTTP/")) {
        t->Headers.clear();
        // In "HTTP/1.1 404 Not Found" the spaces are at 8 and 12: the status is the 3 characters
        // from 9, the reason starts at 13. Without a second space the status runs to the end of
        // the line and the reason is empty.
        const int first = line.indexOf(' ');
        const int second = first < 0 ? -1 : line.indexOf(' ', first + 1);
        t->Status = line.mid(first + 1, second < 0 ? -1 : second - first - 1).toInt();
        t->Reason = second < 0 ? QString() : QString::fromLatin1(line.mid(second + 1));
    } else if (!line.isEmpty()) {
        t->Headers << QString::fromLatin1(line);
    }
    return bytes;
}

// A non-zero result makes libcurl abandon the transfer. It also calls this while no data moves, so
// a stalled request can be cancelled too.
int progress(void* UserData, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<TTransfer*>(UserData);
    return t->Client->ShouldAbort && t->Client->ShouldAbort() ? 1 : 0;
}

void azureBlobClientLogLine(const QString& line) {
    if (ThreadLogActive()) walkerlog::protocolLine(walkerlog::logTime() + u' ' + line);
}

}  // namespace

// Splits at the first colon, so a value that holds colons itself, such as a URL, comes back whole.
// A missing header and an empty one both give an empty string.
QString TAzureBlobClient::TReply::Header(const QString& Name) const {
    for (const QString& line : Headers) {
        const int colon = line.indexOf(u':');
        if (colon > 0 && line.left(colon).compare(Name, Qt::CaseInsensitive) == 0) return line.mid(colon + 1).trimmed();
    }
    return QString();
}

TAzureBlobClient::~TAzureBlobClient() {
    // The handle is null when no request has been made or when the last one failed.
    if (FCurl != nullptr) curl_easy_cleanup(static_cast<CURL*>(FCurl));
}

TAzureBlobClient::TAzureBlobClient(const QString& Account, const QByteArray& Base64Key, const QString& AnEndpoint)
    : AccountName(Account), AccountKey(Base64Key), Endpoint(AnEndpoint) {}

bool TAzureBlobClient::ContainerNameValid(const QString& Name) {
    if (Name.size() < 3 || Name.size() > 63) return false;
    // The one name allowed to hold "$", so it has to pass before the character check.
    if (Name == QStringLiteral("$root")) return true;
    for (int i = 0; i < Name.size(); ++i) {
        const QChar c = Name[i];
        const bool alnum = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
        if (alnum) continue;
        // The test for i == 0 comes before the look at Name[i - 1], which keeps the index in
        // range. "a--b" fails at the second hyphen, "ab-" at the last position.
        if (c != u'-' || i == 0 || i == Name.size() - 1 || Name[i - 1] == u'-') return false;
    }
    return true;
}

// The result is ready for the URL and must not be encoded again: "a b/50%" becomes "a%20b/50%25",
// and a second pass would turn each "%" into "%25".
QByteArray TAzureBlobClient::EncodeBlobName(const QByteArray& Name) { return Name.toPercentEncoding("/"); }

// "localhost" would also pass as a container name; here it counts as a host.
bool TAzureBlobClient::NamesHost(const QString& Server) {
    return Server.contains(u'.') || Server.contains(u':') || Server.startsWith(u'[') ||
           Server.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0;
}

QString TAzureBlobClient::EndpointForHost(const QString& Host, const QString& Account, bool Https) {
    const QString base = (Https ? QStringLiteral("https://") : QStringLiteral("http://")) + Host;
    const QUrl url(base);
    // QUrl separates the host from the port. inet_pton takes an IPv6 address without brackets, so
    // any that remain are removed.
    QString name = url.host();
    if (name.startsWith(u'[')) name = name.mid(1, name.size() - 2);
    const QByteArray literal = name.toLatin1();
    // Large enough for an IPv6 address, the longer of the two kinds. Only inet_pton's result
    // matters, the bytes are not used.
    unsigned char address[16];
    const bool emulator = ::inet_pton(AF_INET, literal.constData(), address) == 1 ||
                          ::inet_pton(AF_INET6, literal.constData(), address) == 1 ||
                          name.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0;
    return emulator ? base + u'/' + Account : base;
}

// Uses fixed English names because the HTTP date format does not follow the locale. The time must
// be valid, as its day and month numbers index the tables directly; Qt counts both from 1, Monday
// being day 1.
QString TAzureBlobClient::HttpDate(const QDateTime& Utc) {
    static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDateTime t = Utc.toUTC();
    const QDate d = t.date();
    return QString::asprintf("%s, %02d %s %04d %02d:%02d:%02d GMT", days[d.dayOfWeek() - 1], d.day(),
                             months[d.month() - 1], d.year(), t.time().hour(), t.time().minute(), t.time().second());
}

QString TAzureBlobClient::BaseUrl() const {
    // An explicit endpoint brings its own scheme, so UseHttps has no effect with it.
    if (!Endpoint.isEmpty()) return Endpoint;
    return (UseHttps ? QStringLiteral("https://") : QStringLiteral("http://")) + AccountName +
           QStringLiteral(".blob.core.windows.net");
}

QString TAzureBlobClient::CanonicalPathPrefix() const {
    QString path = QUrl(BaseUrl()).path(QUrl::FullyEncoded);
    while (path.endsWith(u'/')) path.chop(1);
    return u'/' + AccountName + path;
}

// The HMAC key is the decoded account key, not its base64 text. The 32-byte SHA-256 digest becomes
// 44 base64 characters.
QByteArray TAzureBlobClient::SignText(const QByteArray& StringToSign) const {
    const QByteArray key = QByteArray::fromBase64(AccountKey);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.constData(), int(key.size()), reinterpret_cast<const unsigned char*>(StringToSign.constData()),
         size_t(StringToSign.size()), digest, &length);
    // Base64 writes 4 characters for every 3 bytes begun, and EVP_EncodeBlock adds a terminating
    // zero. The count it returns leaves that zero out.
    unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int n = EVP_EncodeBlock(encoded, digest, int(length));
    return QByteArray(reinterpret_cast<const char*>(encoded), n);
}

// Path must start with "/" and be percent-encoded already, since the same text goes into both the
// signature and the URL. A non-2xx status is returned, not thrown, so callers have to check it.
TAzureBlobClient::TReply TAzureBlobClient::Send(const QString& Verb, const QString& Path, const QString& Query,
                                                const QStringList& XmsHeaders, QIODevice* Body, int64_t Offset,
                                                int64_t Length, QIODevice* Dest, const QString& ContentType) {
    TReply reply;
    const QString date = HttpDate(QDateTime::currentDateTimeUtc());
    // Canonical x-ms headers, sorted by lower-case name.
    std::map<QString, QString> xms;
    // The map gives the sorted order the signature needs, and the same map later fills the real
    // headers, so what is signed and what is sent cannot differ. A caller's header with the same
    // name replaces the earlier value.
    xms[QStringLiteral("x-ms-date")] = date;
    xms[QStringLiteral("x-ms-version")] = ServiceVersion();
    for (const QString& h : XmsHeaders) {
        const int colon = h.indexOf(u':');
        xms[h.left(colon).trimmed().toLower()] = h.mid(colon + 1).trimmed();
    }
    QByteArray canonicalHeaders;
    for (const auto& [name, value] : xms) canonicalHeaders += name.toUtf8() + ':' + value.toUtf8() + '\n';
    // Canonical resource: the encoded path, then each query parameter (decoded) by sorted name.
    QByteArray resource = (CanonicalPathPrefix() + Path).toUtf8();
    // "restype=container&comp=list" adds "\ncomp:list\nrestype:container". A repeated parameter
    // becomes one line with its sorted values joined by commas.
    std::map<QString, QStringList> params;
    for (const QString& pair : Query.split(u'&', Qt::SkipEmptyParts)) {
        const int eq = pair.indexOf(u'=');
        params[pair.left(eq).toLower()] << QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(eq + 1).toUtf8()));
    }
    for (auto& [name, values] : params) {
        values.sort();
        resource += '\n' + name.toUtf8() + ':' + values.join(u',').toUtf8();
    }
    const bool hasBody = Body != nullptr;
    // In this service version a zero length is signed as an empty field, although the PUT itself
    // still sends a Content-Length of 0.
    const QByteArray lengthText = hasBody && Length > 0 ? QByteArray::number(Length) : QByteArray();
    // The newlines hold the places of standard headers this client does not send, such as
    // Content-MD5, If-Match and Range. The Date field stays empty because x-ms-date carries the
    // time. A request that starts to send one of these headers must fill its place here, or the
    // service rejects the signature.
    const QByteArray stringToSign = Verb.toLatin1() + "\n\n\n" + lengthText + "\n\n" + ContentType.toLatin1() +
                                    "\n\n\n\n\n\n\n" + canonicalHeaders + resource;
    const QByteArray authorization = "Authorization: SharedKey " + AccountName.toUtf8() + ':' + SignText(stringToSign);

    // The URL carries the query as given, still encoded, while the signature above used the
    // decoded values.
    const QByteArray url = (BaseUrl() + Path + (Query.isEmpty() ? QString() : u'?' + Query)).toUtf8();
    azureBlobClientLogLine(Verb + u' ' + QString::fromUtf8(url));

    // The kept handle starts each request from its defaults but keeps its open connection.
    if (FCurl != nullptr)
        curl_easy_reset(static_cast<CURL*>(FCurl));
    else
        FCurl = curl_easy_init();
    CURL* curl = static_cast<CURL*>(FCurl);
    curl_slist* headers = nullptr;
    // curl_slist_append copies the text, so the temporaries may die at the end of the statement.
    for (const auto& [name, value] : xms) headers = curl_slist_append(headers, (name + QStringLiteral(": ") + value).toUtf8().constData());
    headers = curl_slist_append(headers, authorization.constData());
    // A name with a colon and no value tells libcurl to leave out its own header. For Content-Type
    // this keeps the request equal to what was signed.
    headers = curl_slist_append(headers, ContentType.isEmpty() ? "Content-Type:" : ("Content-Type: " + ContentType.toUtf8()).constData());
    // Without this libcurl may hold back a larger upload while it waits for a "100 Continue".
    headers = curl_slist_append(headers, "Expect:");
    headers = curl_slist_append(headers, "User-Agent:");
    headers = curl_slist_append(headers, "Accept:");

    TTransfer t;
    t.Body = Body;
    t.Offset = Offset;
    t.Length = hasBody ? Length : 0;
    t.Dest = Dest;
    t.Client = this;
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for timeouts, which would be process-wide in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // HTTP/1.1 replies can carry a reason phrase, which failed() reports; HTTP/2 has none.
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    // libcurl reads 0 as its own default timeout, hence the minimum of 1 ms.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(std::max(TimeoutMs, 1)));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Limits silence, not the total time: the transfer fails after this many seconds below 1 byte
    // per second, so a long but moving upload goes on. Milliseconds are rounded up, 1500 to 2 s,
    // and the minimum of 1 matters because 0 would switch the check off.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, long((TimeoutMs + 999) / 1000)));
    if (BytesPerSecond > 0) {
        curl_easy_setopt(curl, CURLOPT_MAX_SEND_SPEED_LARGE, curl_off_t(BytesPerSecond));
        curl_easy_setopt(curl, CURLOPT_MAX_RECV_SPEED_LARGE, curl_off_t(BytesPerSecond));
    }
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Declared outside the if so that the judge lives until the transfer is over.
    std::optional<TCurlCertificateJudge> judge;
    if (OnCertificateCheck) {
        const QString requestUrl = QString::fromUtf8(url);
        judge.emplace(curl, requestUrl, [this, requestUrl](X509* Certificate, bool, const QString& ErrorText) {
            return OnCertificateCheck(requestUrl, Certificate, ErrorText);
        });
    }
    const QByteArray proxy = ProxyHost.isEmpty() ? QByteArray() : (ProxyHost + (ProxyPort.isEmpty() ? QString() : u':' + ProxyPort)).toUtf8();
    const QByteArray proxyUser = ProxyUser.toUtf8(), proxyPass = ProxyPass.toUtf8();
    // Set even without a proxy: an empty string makes libcurl ignore proxy environment variables,
    // which it would otherwise follow.
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.constData());
    if (!proxy.isEmpty() && !proxyUser.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxyUser.constData());
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxyPass.constData());
    }
    const QByteArray verb = Verb.toLatin1();
    if (Verb == QStringLiteral("HEAD")) {
        // Tells libcurl that no body follows. With only the verb changed it would wait for the
        // bytes that a HEAD reply's Content-Length announces.
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (Verb == QStringLiteral("PUT")) {
        // Every PUT states its length, 0 included.
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(t.Length));
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, readBody);
        curl_easy_setopt(curl, CURLOPT_READDATA, &t);
    } else if (Verb != QStringLiteral("GET")) {
        // Changes only the verb of a plain request, as for DELETE; a Body passed with such a verb
        // is not sent.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, verb.constData());
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, writeHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    // Progress is off by default, and then the progress callback, and with it ShouldAbort, would
    // not be called.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    char errorText[CURL_ERROR_SIZE] = {};
    // The handle keeps pointers to errorText and t after Send returns. The reset at the start of
    // the next request drops them.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    errno = 0;
    const CURLcode rc = curl_easy_perform(curl);
    long osErrno = 0;
    // Has to be read before the cleanup below destroys the handle.
    curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osErrno);
    // After a failed transfer the connection's state is unknown: the next request starts afresh.
    if (rc != CURLE_OK) {
        curl_easy_cleanup(curl);
        FCurl = nullptr;
    }
    curl_slist_free_all(headers);

    reply.Headers = t.Headers;
    reply.Body = t.Received;
    if (rc != CURLE_OK) {
        reply.SocketError = SocketErrorFromCurl(rc, osErrno);
        // Keeps the message from reading "SOCKET ERROR 0" when no socket error number can be
        // derived from the curl result.
        if (reply.SocketError == 0) reply.SocketError = 10053;
        // libcurl does not fill the buffer for every failure; the general text for the code stands
        // in then.
        reply.ErrorText = QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(rc));
        azureBlobClientLogLine(QStringLiteral("SOCKET ERROR ") + QString::number(reply.SocketError) + u' ' + reply.ErrorText);
        // The number keeps the retry rule's word; the text says what went wrong where.
        throw EAzureError(QStringLiteral("SOCKET ERROR ") + QString::number(reply.SocketError) + QStringLiteral(": ") +
                              reply.ErrorText,
                          0);
    }
    reply.Status = t.Status;
    reply.Reason = t.Reason;
    azureBlobClientLogLine(QStringLiteral("REPLY: ") + QString::number(reply.Status) + u' ' + reply.Reason);
    return reply;
}

namespace {

// The service's error code of a refusal ("AuthenticationFailed"), from its header or its body.
QString errorCodeOf(const TAzureBlobClient::TReply& Reply) {
    // The header comes first because a HEAD reply has no body to search.
    QString code = Reply.Header(QStringLiteral("x-ms-error-code"));
    const int c = Reply.Body.indexOf("<Code>");
    // Takes the text between the tags, 6 being the length of "<Code>". In
    // "<Code>BlobNotFound</Code>" the end tag is at 18, which leaves 18 - 0 - 6 = 12 characters.
    if (code.isEmpty() && c >= 0) code = QString::fromUtf8(Reply.Body.mid(c + 6, Reply.Body.indexOf("</Code>", c) - c - 6));
    return code.trimmed();
}

// One line for a refusal of the account's credentials, naming the service asked; empty for any
// other reply.
QString credentialsRefused(const TAzureBlobClient::TReply& Reply, const QString& Endpoint) {
    const QString code = errorCodeOf(Reply);
    // The service says "AuthenticationFailed"; an emulator may say "AuthorizationFailure" with the
    // service's text "Server failed to authenticate the request".
    const bool authentication =
        code.contains(QStringLiteral("Authentication"), Qt::CaseInsensitive) ||
        Reply.Body.contains("failed to authenticate") ||
        Reply.Reason.contains(QStringLiteral("failed to authenticate"), Qt::CaseInsensitive) ||
        (Reply.Status == 401 && code.isEmpty());
    // A 403 alone does not count: missing permission or a similar refusal keeps its ordinary
    // message through the callers.
    if (!authentication) return QString();
    // The service puts its long explanation where the reason phrase goes: the standard phrase instead.
    const QString phrase = Reply.Status == 401 ? QStringLiteral("Unauthorized")
                           : Reply.Status == 403 ? QStringLiteral("Forbidden")
                                                 : code;
    // The two texts are put in by a single arg call, so a "%" sequence inside the endpoint is not
    // taken for a placeholder.
    return QStringLiteral("HTTP %1 %2: wrong account name or key for %3").arg(Reply.Status).arg(phrase, Endpoint);
}

// Turns a refused reply into an exception that carries the HTTP status. Credentials are checked
// first, so a wrong key gives the same message for every operation that ends here.
[[noreturn]] void failed(const TAzureBlobClient::TReply& Reply, const QString& Endpoint) {
    const QString refused = credentialsRefused(Reply, Endpoint);
    if (!refused.isEmpty()) throw EAzureError(refused, Reply.Status);
    QString message = Reply.Reason;
    // The service's own error text, when the reply carries one.
    const int m = Reply.Body.indexOf("<Message>");
    if (message.isEmpty() && m >= 0) message = QString::fromUtf8(Reply.Body.mid(m + 9, Reply.Body.indexOf("</Message>", m) - m - 9));
    throw EAzureError(QStringLiteral("HTTP request failed with code %1, message is %2").arg(Reply.Status).arg(message),
                      Reply.Status);
}

// Changes are answered with 201 or 202 as well as 200, so any 2xx counts. The list requests ask
// for exactly 200, as they need the document.
bool success(const TAzureBlobClient::TReply& Reply) { return Reply.Status >= 200 && Reply.Status < 300; }

}  // namespace

// Returns the XML of one page; a continuation marker in it is left to the caller.
QByteArray TAzureBlobClient::ListContainers() {
    const TReply reply = Send(QStringLiteral("GET"), QStringLiteral("/"), QStringLiteral("comp=list"), {}, nullptr, 0, 0);
    if (reply.Status != 200) failed(reply, BaseUrl());
    return reply.Body;
}

void TAzureBlobClient::CreateContainer(const QString& Container) {
    QBuffer empty;
    empty.open(QIODevice::ReadOnly);
    const TReply reply = Send(QStringLiteral("PUT"), u'/' + Container, QStringLiteral("restype=container"), {}, &empty, 0, 0);
    if (!success(reply)) failed(reply, BaseUrl());
}

// Fetches one page. For the rest, call again with the returned NextMarker until it is empty.
// Marker is encoded here, whereas the prefix must arrive encoded.
TAzureListing TAzureBlobClient::ListBlobs(const QString& Container, const QByteArray& EncodedPrefix,
                                          const QString& Marker, int MaxResults, bool Recursive) {
    // The metadata is requested because the file's own time is stored there; without it entries
    // would show only the service's Last-Modified.
    QString query = QStringLiteral("restype=container&comp=list&include=metadata");
    if (!Marker.isEmpty()) query += QStringLiteral("&marker=") + QString::fromLatin1(QUrl::toPercentEncoding(Marker));
    if (!EncodedPrefix.isEmpty()) query += QStringLiteral("&prefix=") + QString::fromLatin1(EncodedPrefix);
    if (MaxResults > 0) query += QStringLiteral("&maxresults=") + QString::number(MaxResults);
    // With prefix "docs/", the delimiter lists "docs/a.txt" as a blob but folds "docs/x/y.txt"
    // into the prefix "docs/x/".
    if (!Recursive) query += QStringLiteral("&delimiter=/");
    const TReply reply = Send(QStringLiteral("GET"), u'/' + Container, query, {}, nullptr, 0, 0);
    if (reply.Status != 200) failed(reply, BaseUrl());
    return ParseAzureListing(reply.Body);
}

void TAzureBlobClient::PutBlob(const QString& Container, const QByteArray& EncodedName, QIODevice& Source,
                               int64_t Offset, int64_t Length, const std::optional<QDateTime>& Modified) {
    QStringList headers;
    // A query such as "comp=block" uploads a part and not a whole blob, so the blob type is left
    // out. The headers below are added in both cases.
    if (UploadQuery.isEmpty()) headers << QStringLiteral("x-ms-blob-type: BlockBlob");
    if (Modified) headers << QStringLiteral("x-ms-meta-zqlastmodified: ") + HttpDate(*Modified);
    if (CacheControlSeconds > 0)
        headers << QStringLiteral("x-ms-blob-cache-control: public, max-age=") + QString::number(CacheControlSeconds);
    const TReply reply = Send(QStringLiteral("PUT"), u'/' + Container + u'/' + QString::fromLatin1(EncodedName),
                              UploadQuery, headers, &Source, Offset, Length);
    if (!success(reply)) {
        // Repeats the credentials check of failed() because other refusals of an upload have their
        // own, shorter wording.
        const QString refused = credentialsRefused(reply, BaseUrl());
        if (!refused.isEmpty()) throw EAzureError(refused, reply.Status);
        throw EAzureError(QStringLiteral("Azure PUT error code ") + QString::number(reply.Status), reply.Status);
    }
}

// Writes from Dest's current position. An error document does not reach Dest, but a transfer that
// breaks off leaves the bytes received so far.
void TAzureBlobClient::GetBlob(const QString& Container, const QByteArray& EncodedName, QIODevice& Dest) {
    const TReply reply = Send(QStringLiteral("GET"), u'/' + Container + u'/' + QString::fromLatin1(EncodedName), QString(),
                              {}, nullptr, 0, 0, &Dest);
    if (!success(reply)) failed(reply, BaseUrl());
}

void TAzureBlobClient::GetProperties(const QString& Container, const QByteArray& EncodedName, int64_t& Size,
                                     TDateTime& Modified) {
    const TReply reply = Send(QStringLiteral("HEAD"), u'/' + Container + u'/' + QString::fromLatin1(EncodedName),
                              QString(), {}, nullptr, 0, 0);
    if (!success(reply)) failed(reply, BaseUrl());
    bool ok = false;
    // In a HEAD reply Content-Length states the size of the blob, though no body comes. A missing
    // or unreadable value gives -1.
    Size = reply.Header(QStringLiteral("Content-Length")).toLongLong(&ok);
    if (!ok) Size = -1;
    const QString own = reply.Header(QStringLiteral("x-ms-meta-zqlastmodified"));
    // Last-Modified tells when the blob was written to the service, so the stored file time is
    // preferred when there is one.
    Modified = CloudTimeToUTC((own.isEmpty() ? reply.Header(QStringLiteral("Last-Modified")) : own).toLatin1());
}

// Deleting a blob that does not exist raises as well, with status 404.
void TAzureBlobClient::DeleteBlob(const QString& Container, const QByteArray& EncodedName) {
    const TReply reply = Send(QStringLiteral("DELETE"), u'/' + Container + u'/' + QString::fromLatin1(EncodedName),
                              QString(), {}, nullptr, 0, 0);
    if (!success(reply)) failed(reply, BaseUrl());
}

bool TAzureBlobClient::CopyBlob(const QString& Container, const QByteArray& EncodedFrom, const QByteArray& EncodedTo,
                                const std::optional<QDateTime>& Modified) {
    QStringList headers;
    // The source is a complete URL, so its name must be encoded like the one in the path. It is an
    // x-ms header and therefore part of the signature.
    headers << QStringLiteral("x-ms-copy-source: ") + BaseUrl() + u'/' + Container + u'/' + QString::fromLatin1(EncodedFrom);
    // Metadata sent with a copy replaces all of the source's metadata; without any, the source's
    // is carried over.
    if (Modified) headers << QStringLiteral("x-ms-meta-zqlastmodified: ") + HttpDate(*Modified);
    QBuffer empty;
    empty.open(QIODevice::ReadOnly);
    const TReply reply = Send(QStringLiteral("PUT"), u'/' + Container + u'/' + QString::fromLatin1(EncodedTo), QString(),
                              headers, &empty, 0, 0);
    if (!success(reply)) failed(reply, BaseUrl());
    const QString status = reply.Header(QStringLiteral("x-ms-copy-status")).toLower();
    // "pending" means the service is still copying, so the new blob may not be complete yet. A 2xx
    // reply without this header gives false, not an exception.
    return status == QStringLiteral("success") || status == QStringLiteral("pending");
}

QByteArray TAzureBlobClient::GetBlockList(const QString& Container, const QByteArray& EncodedName) {
    const TReply reply = Send(QStringLiteral("GET"), u'/' + Container + u'/' + QString::fromLatin1(EncodedName),
                              QStringLiteral("comp=blocklist&blocklisttype=committed"), {}, nullptr, 0, 0);
    if (reply.Status != 200) failed(reply, BaseUrl());
    return reply.Body;
}

TAzureListing ParseAzureListing(const QByteArray& Xml) {
    TAzureListing listing;
    IXMLDomDocument doc;
    doc.loadXML(Xml);
    // Finds the first direct child of that name, or null, so optional elements can be tested in
    // the condition that uses them.
    auto child = [](const IXMLDomNode* node, const char* name) -> const IXMLDomNode* {
        if (!node->childNodes()) return nullptr;
        for (const IXMLDomNode* c : *node->childNodes())
            if (CloudNodeName(c) == name) return c;
        return nullptr;
    };
    // Walks from the document's top element to its children, where NextMarker and Blobs stand side
    // by side, and from Blobs to the single entries.
    for (const IXMLDomNode* top : *doc.RootNode()->GetNodes()) {
        if (!top->childNodes()) continue;
        for (const IXMLDomNode* node : *top->childNodes()) {
            const QByteArray name = CloudNodeName(node);
            if (name == "NextMarker") {
                listing.NextMarker = QString::fromUtf8(node->nodeValue());
            } else if (name == "Blobs" && node->childNodes()) {
                for (const IXMLDomNode* blob : *node->childNodes()) {
                    const QByteArray kind = CloudNodeName(blob);
                    if (kind != "Blob" && kind != "BlobPrefix") continue;
                    const IXMLDomNode* nameNode = child(blob, "Name");
                    // An entry without a name cannot be addressed, so it is skipped and the rest
                    // of the listing is kept.
                    if (!nameNode) continue;
                    TAzureBlobEntry entry;
                    // The parser has already turned "&amp;" into "&": a name is taken as it stands.
                    entry.Name = nameNode->nodeValue();
                    // Prefixes end with the delimiter, so "docs/x/" becomes "docs/x". Only one
                    // slash goes. A real blob named "docs/" is also listed as "docs", with
                    // IsPrefix false.
                    if (entry.Name.endsWith('/')) entry.Name.chop(1);
                    entry.IsPrefix = kind == "BlobPrefix";
                    if (const IXMLDomNode* properties = child(blob, "Properties")) {
                        if (const IXMLDomNode* length = child(properties, "Content-Length")) {
                            bool ok = false;
                            entry.Size = length->nodeValue().trimmed().toLongLong(&ok);
                            // toLongLong gives 0 for unreadable text, which would look like an
                            // empty blob; -1 marks the size as unknown.
                            if (!ok || entry.Size < 0) entry.Size = -1;
                        }
                        if (const IXMLDomNode* modified = child(properties, "Last-Modified"))
                            entry.Modified = CloudTimeToUTC(modified->nodeValue());
                    }
                    // Must come after Properties, so that the stored file time overwrites
                    // Last-Modified. The XML element has the bare name, without the "x-ms-meta-"
                    // of the header.
                    if (const IXMLDomNode* metadata = child(blob, "Metadata"))
                        if (const IXMLDomNode* own = child(metadata, "zqlastmodified"))
                            entry.Modified = CloudTimeToUTC(own->nodeValue());
                    listing.Entries.push_back(entry);
                }
            }
        }
    }
    return listing;
}
