/*
 * Runs one GET per call on a client object that lives only for that call, and maps file names to
 * content types. Both GET functions fill in login and proxy, send the request, and only then judge
 * the outcome: first whether the exchange took place, then the status code. They differ in how
 * failure reaches the caller. The list version funnels everything through one catch block that
 * RaiseExceptions controls, while the stream version has no catch and mixes a false result with
 * exceptions.
 */
#include "remote/http_helpers.h"

#include "foundation/ansi_string_list.h"

#include <QBuffer>
#include <QFileInfo>
#include <QHash>

namespace {

void applyProxy(THTTPSend& Client, bool UseProxy, const QString& ProxyHost, const QString& ProxyUser,
                const QString& ProxyPass, const QString& ProxyPort) {
    // Without UseProxy the client keeps whatever proxy fields it was constructed with; the other
    // arguments are ignored.
    if (!UseProxy) return;
    Client.ProxyHost = ProxyHost;
    Client.ProxyUser = ProxyUser;
    Client.ProxyPass = ProxyPass;
    Client.ProxyPort = ProxyPort;
}

[[noreturn]] void raiseStatus(int Code) {
    throw EHTTPSendException(QStringLiteral("HTTP ERROR ") + QString::number(Code));
}

}  // namespace

bool HttpGetToStringList(const QString& URL, TAnsiStringList* List, bool UseProxy, const QString& ProxyHost,
                         const QString& ProxyUser, const QString& ProxyPass, const QString& ProxyPort,
                         const QString& UserName, const QString& Password, bool RaiseExceptions) {
    try {
        THTTPSend client;
        QBuffer received;
        received.open(QIODevice::ReadWrite);
        client.ReceiveDocument = &received;
        client.UserName = UserName;
        client.Password = Password;
        applyProxy(client, UseProxy, ProxyHost, ProxyUser, ProxyPass, ProxyPort);

        QString url = URL;
        QString scheme;
        if (url.startsWith(QStringLiteral("HTTP://"), Qt::CaseInsensitive)) {
            // The plain scheme is dropped for good: scheme stays empty, so the client is handed an
            // address without one. The HTTPS prefix is put back when the request is made.
            url.remove(0, 7);
        } else if (url.startsWith(QStringLiteral("HTTPS://"), Qt::CaseInsensitive)) {
            // Credentials after the scheme are taken apart the same way; the request stays on TLS.
            scheme = url.left(8);
            url.remove(0, 8);
        }
        // Both searches run after the scheme is cut off, since its own colon would otherwise be
        // found first.
        const int c = url.indexOf(u':');
        const int a = url.indexOf(u'@');
        // With "user:pw@host/x", c is 4 and a is 7: the name is "user", the password "pw", and
        // removing 8 characters leaves "host/x". In "host:8080/x" there is no "@", a is -1, and
        // the port stays in place. An empty password, as in "user:@host", fails the test too, and
        // the URL is left whole.
        if (c >= 0 && c + 1 < a) {
            client.UserName = url.left(c);
            client.Password = url.mid(c + 1, a - c - 1);
            url.remove(0, a + 1);
        }
        const bool exchanged = client.HTTPMethod(QStringLiteral("GET"), scheme + url);
        // Emptied before the outcome is judged, so a failed exchange or a bad status leaves an
        // empty list, not the caller's old lines.
        if (List) List->Clear();
        // A failed exchange says so, rather than as the status the client object fills in.
        if (!exchanged) throw EHTTPSendException(client.ResultString + QStringLiteral(": ") + client.LastErrorDesc);
        if (client.ResultCode < 200 || client.ResultCode > 207) raiseStatus(client.ResultCode);
        // data() gives the buffer's whole content whatever its read position, so no rewind is
        // needed here.
        if (exchanged && List) List->SetText(received.data());
        return exchanged;
    } catch (...) {
        // The exceptions thrown above for a failed exchange or a bad status land here as well; the
        // bare throw passes them on with their type and text intact.
        if (RaiseExceptions) throw;
        return false;
    }
}

bool HttpGetToStream(const QString& URL, QIODevice* Stream, bool UseProxy, const QString& ProxyHost,
                     const QString& ProxyUser, const QString& ProxyPass, const QString& ProxyPort,
                     const QString& UserName, const QString& Password, const THookSocketStatus& OnStatus) {
    THTTPSend client;
    client.ReceiveDocument = Stream;
    client.UserName = UserName;
    client.Password = Password;
    applyProxy(client, UseProxy, ProxyHost, ProxyUser, ProxyPass, ProxyPort);
    client.OnStatus = OnStatus;
    const bool exchanged = client.HTTPMethodWithRedirect(QStringLiteral("GET"), URL, 1);
    // Rewinding comes before the checks, so the stream is back at its start even when the call
    // then returns false or raises.
    if (Stream) Stream->seek(0);
    if (!exchanged) return false;
    if (client.ResultCode < 200 || client.ResultCode > 207) raiseStatus(client.ResultCode);
    return exchanged;
}

QString GetMimeTypeForFile(const QString& FileName) {
    // Built once, on the first call. Keys are upper case and include the point, matching the form
    // the lookup below produces; a new entry must follow suit or it is never found.
    static const QHash<QString, QString> types = {
        {QStringLiteral(".JPG"), QStringLiteral("image/jpeg")},
        {QStringLiteral(".JPEG"), QStringLiteral("image/jpeg")},
        {QStringLiteral(".JPE"), QStringLiteral("image/jpeg")},
        {QStringLiteral(".TIF"), QStringLiteral("image/tiff")},
        {QStringLiteral(".TIFF"), QStringLiteral("image/tiff")},
        {QStringLiteral(".GIF"), QStringLiteral("image/gif")},
        {QStringLiteral(".BMP"), QStringLiteral("image/bmp")},
        {QStringLiteral(".PNG"), QStringLiteral("image/png")},
        {QStringLiteral(".HTM"), QStringLiteral("text/html")},
        {QStringLiteral(".HTML"), QStringLiteral("text/html")},
        {QStringLiteral(".TXT"), QStringLiteral("text/plain")},
        {QStringLiteral(".TEXT"), QStringLiteral("text/plain")},
        {QStringLiteral(".XLS"), QStringLiteral("application/vnd.ms-excel")},
        {QStringLiteral(".XLSX"), QStringLiteral("application/vnd.ms-excel")},
        {QStringLiteral(".PPT"), QStringLiteral("application/vnd.ms-powerpoint")},
        {QStringLiteral(".PPS"), QStringLiteral("application/vnd.ms-powerpoint")},
        {QStringLiteral(".DOC"), QStringLiteral("application/msword")},
        {QStringLiteral(".DOCX"),
         QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document")},
        {QStringLiteral(".CSS"), QStringLiteral("text/css")},
        {QStringLiteral(".FLV"), QStringLiteral("video/x-flv")},
        {QStringLiteral(".SWF"), QStringLiteral("application/x-shockwave-flash")},
        {QStringLiteral(".CSV"), QStringLiteral("text/csv")},
        {QStringLiteral(".TSV"), QStringLiteral("text/tab-separated-values")},
        {QStringLiteral(".TAB"), QStringLiteral("text/tab-separated-values")},
        {QStringLiteral(".ODS"), QStringLiteral("application/x-vnd.oasis.opendocument.spreadsheet")},
        {QStringLiteral(".ODT"), QStringLiteral("application/vnd.oasis.opendocument.text")},
        {QStringLiteral(".RTF"), QStringLiteral("application/rtf")},
        {QStringLiteral(".SXW"), QStringLiteral("application/vnd.sun.xml.writer")},
        {QStringLiteral(".PDF"), QStringLiteral("application/pdf")},
        {QStringLiteral(".JS"), QStringLiteral("application/x-javascript")},
    };
    // The extension: from the last point of the last name part on.
    const int slash = std::max(FileName.lastIndexOf(u'/'), FileName.lastIndexOf(u'\\'));
    const int point = FileName.lastIndexOf(u'.');
    // A point before the last separator belongs to a folder: "dir.v2/readme" has slash 6 and point
    // 3. A bare "readme" gives -1 for both, which the equality covers.
    if (point <= slash) return QStringLiteral("binary/octet-stream");
    return types.value(FileName.mid(point).toUpper(), QStringLiteral("binary/octet-stream"));
}
