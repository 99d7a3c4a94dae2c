// An in-process stand-in for the Google Docs service on 127.0.0.1: the account login (with its
// captcha step and the captcha picture over plain HTTP on the same port), the document-list feeds
// with parent links and 'next' pages, deleting, folders, retitling, moving, exports of native
// documents and resumable upload sessions that answer 308 until the last chunk. HTTPS with a
// certificate made for the test (CertificateFile is the bundle the client must trust). Requests
// are recorded; failures can be scripted per method and path. Stopped when the object goes.
#pragma once

#include "platform/pipe_signal.h"
#include "servers/tls_test_server.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace testservers {

// Accepts connections on a loopback port and answers each request from an in-memory set of
// resources. One thread accepts, and each connection gets its own worker, which reads a request,
// passes it to handle() and writes the reply until the client leaves. The test thread and the
// workers share the resources, upload sessions, recorded requests and scripts, all guarded by one
// mutex that handle() holds for a whole request. A test checks Ready(), fills the account or adds
// scripts, points its client at Host() and then inspects the recorded requests and resources. The
// destructor stops the acceptor before the workers.
class TFakeGoogleServer {
public:
    // Built with positional braces in Add, createFolder and chunk, so the order of the fields
    // matters.
    struct TResource {
        QString Kind;  // document, spreadsheet, presentation, pdf, file, folder
        QString Id;
        QString Title;
        QByteArray Data;
        QStringList Parents;  // resource identifiers of folders
        QDateTime Updated;
        // Key of the resource map and the identifier used in links and parent lists, for example
        // "document:101".
        QString ResId() const { return Kind + u':' + Id; }
    };
    struct TRequest {
        // Kept as received, with percent-encoding intact, so a search for a path part must use the
        // encoded form, such as "document%3A101".
        QString Method, Target;  // Target: path and query
        QStringList Headers;     // "Name: value" as sent
        QByteArray Body;
        bool Tls = false;
        QString Header(const QString& Name) const {
            for (const QString& h : Headers)
                if (h.section(u':', 0, 0).trimmed().compare(Name, Qt::CaseInsensitive) == 0)
                    return h.section(u':', 1).trimmed();
            return QString();
        }
        // Tells a header that is absent from one sent with an empty value, which Header() alone
        // shows only as null against empty.
        bool HasHeader(const QString& Name) const {
            for (const QString& h : Headers)
                if (h.section(u':', 0, 0).trimmed().compare(Name, Qt::CaseInsensitive) == 0) return true;
            return false;
        }
    };
    // A scripted reply for the next Times requests of Method whose target contains PathPart.
    struct TScript {
        // The method must match exactly, while PathPart may occur anywhere in the path or query;
        // an empty PathPart matches every target.
        QString Method, PathPart;
        int Status = 500;
        QByteArray Body;
        // Counted down by handle() at each use. A script that reaches 0 stays in the list but is
        // skipped.
        int Times = 1;
        QStringList Headers;
    };

    // Any failure returns early with ready_ still false and no thread started. The destructor
    // copes with each of these half-built states.
    TFakeGoogleServer() {
        const QString dir = folder_.path();
        // The key is left unencrypted so that loading it needs no passphrase. The address is also
        // given as a subjectAltName because TLS clients check an IP address against that entry.
        OpenSSL({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                 QStringLiteral("-nodes"), QStringLiteral("-keyout"), QStringLiteral("key.pem"), QStringLiteral("-out"),
                 QStringLiteral("cert.pem"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                 QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                 QStringLiteral("subjectAltName=IP:127.0.0.1")},
                dir);
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (SSL_CTX_use_certificate_file(ctx_, QDir(dir).filePath(QStringLiteral("cert.pem")).toUtf8().constData(),
                                         SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, QDir(dir).filePath(QStringLiteral("key.pem")).toUtf8().constData(),
                                        SSL_FILETYPE_PEM) != 1) {
            ADD_FAILURE() << "the fake Google service cannot load its certificate";
            return;
        }
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system pick a free port, so several servers can run side by side;
        // getsockname below finds out which one it was.
        a.sin_port = 0;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 16) != 0) {
            ADD_FAILURE() << "the fake Google service cannot listen";
            return;
        }
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started only once the context, the socket and the port are in place, because the workers
        // use ctx_ and port_ without a lock.
        acceptor_ = std::thread([this] { acceptLoop(); });
        ready_ = true;
    }
    ~TFakeGoogleServer() {
        // Must be set before the listening socket is shut down: the accept call that this wakes
        // fails, and acceptLoop then looks at stop_ to decide whether to return.
        stop_ = true;
        if (listen_ >= 0) {
            ::shutdown(listen_, SHUT_RDWR);
            ::close(listen_);
        }
        // After this join no new connection or worker can be added, so the loop over workers_
        // below needs no lock.
        if (acceptor_.joinable()) acceptor_.join();
        {
            std::lock_guard<std::mutex> lock(connLock_);
            // Wakes workers blocked in a read on an idle connection; without it the joins below
            // could wait for as long as a client keeps its connection open.
            for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
        }
        for (std::thread& t : workers_)
            if (t.joinable()) t.join();
        // Freed only after the workers are joined, since they create their TLS sessions from it.
        if (ctx_) SSL_CTX_free(ctx_);
    }
    TFakeGoogleServer(const TFakeGoogleServer&) = delete;
    TFakeGoogleServer& operator=(const TFakeGoogleServer&) = delete;

    bool Ready() const { return ready_; }
    uint16_t Port() const { return port_; }
    QString Host() const { return QStringLiteral("127.0.0.1:") + QString::number(port_); }
    // The certificate is self-signed, so the same file serves as the client's trust bundle. It
    // lies in the temporary folder and is gone once this object is destroyed.
    QString CertificateFile() const { return folder_.filePath(QStringLiteral("cert.pem")); }

    // ---- The account's documents

    QString Add(const QString& Kind, const QString& Title, const QByteArray& Data, const QStringList& Parents = {},
                const QDateTime& Updated = QDateTime(QDate(2012, 3, 4), QTime(5, 6, 7), Qt::UTC)) {
        std::lock_guard<std::mutex> lock(lock_);
        // The counter is raised before use, so the first resource gets the number 101. All kinds
        // share the one counter, which keeps the numbers distinct across kinds as well.
        TResource r{Kind, QString::number(++nextId_), Title, Data, Parents, Updated};
        resources_[r.ResId()] = r;
        return r.ResId();
    }
    QString AddFolder(const QString& Title, const QStringList& Parents = {}) {
        return Add(QStringLiteral("folder"), Title, {}, Parents);
    }
    // Gives a copy, so the caller can read it without a lock while workers go on changing the
    // account.
    std::optional<TResource> Resource(const QString& ResId) const {
        std::lock_guard<std::mutex> lock(lock_);
        const auto it = resources_.find(ResId);
        if (it == resources_.end()) return std::nullopt;
        return it->second;
    }
    // Every resource titled Title, any folder.
    QList<TResource> Titled(const QString& Title) const {
        std::lock_guard<std::mutex> lock(lock_);
        QList<TResource> out;
        // The map is ordered by identifier as text, not by time of adding, so "document:102" comes
        // before "folder:101".
        for (const auto& [id, r] : resources_)
            if (r.Title == Title) out.append(r);
        return out;
    }
    QList<TResource> Resources() const {
        std::lock_guard<std::mutex> lock(lock_);
        QList<TResource> out;
        for (const auto& [id, r] : resources_) out.append(r);
        return out;
    }
    // ResId must name an existing resource, because operator[] adds a blank one under an unknown
    // key. The list replaces the old parents and is not checked against the folders that exist.
    void SetParents(const QString& ResId, const QStringList& Parents) {
        std::lock_guard<std::mutex> lock(lock_);
        resources_[ResId].Parents = Parents;
    }

    // Back to an empty account with nothing recorded or scripted.
    void Clear() {
        // The id counters keep running, so an identifier from before the call is not given out
        // again. CaptchaImage keeps its value too.
        std::lock_guard<std::mutex> lock(lock_);
        resources_.clear();
        sessions_.clear();
        requests_.clear();
        scripts_.clear();
        PageSize = 0;
    }

    // ---- Recording and scripting

    QList<TRequest> Requests() const {
        std::lock_guard<std::mutex> lock(lock_);
        return requests_;
    }
    void ClearRequests() {
        std::lock_guard<std::mutex> lock(lock_);
        requests_.clear();
    }
    // Requests of Method whose target contains PathPart.
    QList<TRequest> RequestsTo(const QString& Method, const QString& PathPart) const {
        // Takes no lock itself: Requests() locks and returns a copy, and locking the same
        // non-recursive mutex here as well would deadlock.
        QList<TRequest> out;
        for (const TRequest& r : Requests())
            if (r.Method == Method && r.Target.contains(PathPart)) out.append(r);
        return out;
    }
    void Script(const TScript& S) {
        std::lock_guard<std::mutex> lock(lock_);
        // Scripts are tried in the order they were added, so of two that match the same request
        // the earlier one is used up first.
        scripts_.append(S);
    }
    // Login replies taken one per login before the normal answer.
    void ScriptLogin(int Status, const QByteArray& Body, int Times = 1) {
        Script(TScript{QStringLiteral("POST"), QStringLiteral("/accounts/ClientLogin"), Status, Body, Times, {}});
    }
    // Feed entries per page; 0 puts all on one page.
    std::atomic<int> PageSize{0};
    // The length is given explicitly: 4 escaped bytes plus the 10 characters of " fake jpeg" make
    // 14. No lock guards a test's change to this member, so set it before a client asks for the
    // picture.
    QByteArray CaptchaImage = QByteArray("\xFF\xD8\xFF\xE0 fake jpeg", 14);

    // Derived from the service name alone, so a test can predict the token and handle() can check
    // it without keeping a list of logins.
    static QString TokenFor(const QString& Service) { return QStringLiteral("token-") + Service; }

private:
    // Hides from the request code whether the bytes travel over TLS or plainly; a null Ssl means
    // plain. Pending keeps bytes that arrived beyond the request being parsed, for the next one.
    struct TConnection {
        int Fd = -1;
        SSL* Ssl = nullptr;
        QByteArray Pending;
        // Blocks until some bytes arrive and appends them to Into. False covers an orderly close
        // and an error alike.
        bool Read(QByteArray& Into) {
            char buf[65536];
            const int n = Ssl ? SSL_read(Ssl, buf, sizeof buf) : int(::recv(Fd, buf, sizeof buf, 0));
            if (n <= 0) return false;
            Into.append(buf, n);
            return true;
        }
        // Loops because one send may take only part of the data.
        bool Write(const QByteArray& Data) {
            qsizetype done = 0;
            while (done < Data.size()) {
                // MSG_NOSIGNAL covers only the plain branch; SSL_write has no such flag, which is
                // why serve() also blocks the pipe signal for its thread.
                const int n = Ssl ? SSL_write(Ssl, Data.constData() + done, int(Data.size() - done))
                                  : int(::send(Fd, Data.constData() + done, size_t(Data.size() - done), MSG_NOSIGNAL));
                if (n <= 0) return false;
                done += n;
            }
            return true;
        }
    };
    // An upload in progress. Nothing reaches the resource map until the last chunk, so an
    // abandoned upload leaves the account unchanged.
    struct TSession {
        QString ResId;  // the document being updated, empty for a new one
        QString Title, Kind;
        QString Query;
        // Size announced when the session was opened; chunk() compares the collected data with it
        // to know when the upload is complete.
        qint64 Total = 0;
        QByteArray Data;
    };

    void acceptLoop() {
        while (!stop_) {
            const int fd = ::accept(listen_, nullptr, nullptr);
            if (fd < 0) {
                // The destructor's shutdown ends up here; any other failed accept is simply tried
                // again.
                if (stop_) return;
                continue;
            }
            // Covers both lists, so the descriptor and its worker are recorded together.
            std::lock_guard<std::mutex> lock(connLock_);
            connections_.push_back(fd);
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    }

    // Runs on a worker thread for the whole life of one connection and closes the descriptor on
    // every way out.
    void serve(int fd) {
        // A client that hangs up while a reply goes out must not end the test process.
        TPipeSignalBlocked noPipeSignal;
        TConnection c;
        c.Fd = fd;
        unsigned char first = 0;
        // Peeking leaves the byte in the socket for whoever parses it next. A TLS client opens
        // with a handshake record, whose type byte is 0x16, while a plain HTTP request starts with
        // a letter, so one port can serve both.
        if (::recv(fd, &first, 1, MSG_PEEK) == 1 && first == 0x16) {
            c.Ssl = SSL_new(ctx_);
            SSL_set_fd(c.Ssl, fd);
            // Fails, for instance, when the client rejects the certificate; the connection then
            // closes and no request is recorded.
            if (SSL_accept(c.Ssl) != 1) {
                SSL_free(c.Ssl);
                ::close(fd);
                return;
            }
        }
        // Several requests may follow each other on one connection. The loop ends when the client
        // closes, the start line is malformed, a write fails or the server stops.
        while (!stop_) {
            TRequest req;
            req.Tls = c.Ssl != nullptr;
            if (!readRequest(c, req)) break;
            const QByteArray reply = handle(req);
            if (!c.Write(reply)) break;
        }
        if (c.Ssl) {
            // Called once, which sends the closing notice without waiting for the client's own.
            SSL_shutdown(c.Ssl);
            SSL_free(c.Ssl);
        }
        ::close(fd);
    }

    // Takes exactly one request from the connection. It returns false if the stream ends first or
    // the start line has fewer than two words.
    bool readRequest(TConnection& c, TRequest& req) {
        qsizetype end;
        // Searches before reading, since a whole request may already be waiting in Pending.
        while ((end = c.Pending.indexOf("\r\n\r\n")) < 0)
            if (!c.Read(c.Pending)) return false;
        const QList<QByteArray> lines = c.Pending.left(end).split('\n');
        // The 4 extra bytes are the blank-line separator, so Pending now starts with the body.
        c.Pending.remove(0, end + 4);
        const QList<QByteArray> start = lines.first().trimmed().split(' ');
        if (start.size() < 2) return false;
        req.Method = QString::fromLatin1(start[0]);
        req.Target = QString::fromUtf8(start[1]);
        // Splitting at '\n' leaves a '\r' on each line, which trimmed() removes.
        for (qsizetype i = 1; i < lines.size(); ++i) req.Headers.append(QString::fromUtf8(lines[i].trimmed()));
        // A missing header gives 0, so such a request is taken to have no body.
        const qint64 length = req.Header(QStringLiteral("Content-Length")).toLongLong();
        while (c.Pending.size() < length)
            if (!c.Read(c.Pending)) return false;
        req.Body = c.Pending.left(length);
        c.Pending.remove(0, length);
        return true;
    }

    // Headers are complete "Name: value" lines without line ends. Any status below 400 gets the
    // word OK, the 308 of an unfinished upload included.
    static QByteArray Response(int Status, const QByteArray& Body, const QStringList& Headers = {},
                               const QByteArray& ContentType = "application/atom+xml") {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(Status) + (Status < 400 ? " OK" : " Failed") + "\r\n";
        // Sent even for an empty body, because the connection stays open and the client needs it
        // to see where the reply ends.
        out += "Content-Length: " + QByteArray::number(Body.size()) + "\r\n";
        if (!Body.isEmpty()) out += "Content-Type: " + ContentType + "\r\n";
        for (const QString& h : Headers) out += h.toUtf8() + "\r\n";
        return out + "\r\n" + Body;
    }

    // Links in replies always use HTTPS, since handle() refuses feeds and downloads over a plain
    // connection.
    QString base() const { return QStringLiteral("https://") + Host(); }
    // The colon in the identifier is encoded, so "document:101" ends the link as "document%3A101";
    // handle() decodes each path segment again.
    QString selfLink(const QString& ResId) const {
        return base() + QStringLiteral("/feeds/default/private/full/") + QString::fromUtf8(QUrl::toPercentEncoding(ResId));
    }
    // This path has seven segments with the identifier last, which is how handle() recognises an
    // update rather than a new upload.
    QString sessionLink(const QString& ResId) const {
        return base() + QStringLiteral("/feeds/upload/create-session/default/private/full/") +
               QString::fromUtf8(QUrl::toPercentEncoding(ResId));
    }
    // Must agree with the routes in handle(). Native kinds pass the bare number as the first query
    // value and the kind in the path; other files pass the whole identifier as a path segment.
    QString contentLink(const TResource& r) const {
        if (r.Kind == u"folder") return selfLink(r.ResId()) + QStringLiteral("/contents");
        if (r.Kind == u"spreadsheet") return base() + QStringLiteral("/feeds/download/spreadsheets/Export?key=") + r.Id;
        if (r.Kind == u"document") return base() + QStringLiteral("/feeds/download/documents/Export?docID=") + r.Id;
        if (r.Kind == u"presentation")
            return base() + QStringLiteral("/feeds/download/presentations/Export?docID=") + r.Id;
        return base() + QStringLiteral("/download/") + QString::fromUtf8(QUrl::toPercentEncoding(r.ResId()));
    }
    QByteArray entry(const TResource& r) const {
        QString x = QStringLiteral("<entry>");
        x += QStringLiteral("<updated>") + r.Updated.toString(Qt::ISODateWithMs) + QStringLiteral("</updated>");
        // arg() works on this literal alone and fills both places, so a "%1" inside a title is
        // never touched.
        x += QStringLiteral("<category scheme=\"http://schemas.google.com/g/2005#kind\" "
                            "term=\"http://schemas.google.com/docs/2007#%1\" label=\"%1\"/>")
                 .arg(r.Kind);
        x += QStringLiteral("<title>") + r.Title.toHtmlEscaped() + QStringLiteral("</title>");
        x += QStringLiteral("<content type=\"application/octet-stream\" src=\"") + contentLink(r).toHtmlEscaped() +
             QStringLiteral("\"/>");
        for (const QString& p : r.Parents)
            x += QStringLiteral("<link rel=\"http://schemas.google.com/docs/2007#parent\" href=\"") + selfLink(p) +
                 QStringLiteral("\"/>");
        x += QStringLiteral("<link rel=\"self\" href=\"") + selfLink(r.ResId()) + QStringLiteral("\"/>");
        // Folders have no content to replace, so they carry no upload links.
        if (r.Kind != u"folder") {
            x += QStringLiteral("<link rel=\"edit-media\" href=\"") + sessionLink(r.ResId()) + QStringLiteral("\"/>");
            x += QStringLiteral("<link rel=\"http://schemas.google.com/g/2005#resumable-edit-media\" href=\"") +
                 sessionLink(r.ResId()) + QStringLiteral("\"/>");
        }
        x += QStringLiteral("<gd:resourceId>") + r.ResId() + QStringLiteral("</gd:resourceId>");
        // Native documents report 0 bytes used, whatever Data holds; other kinds report the real
        // size.
        const bool native = r.Kind == u"spreadsheet" || r.Kind == u"document" || r.Kind == u"presentation";
        x += QStringLiteral("<gd:quotaBytesUsed>%1</gd:quotaBytesUsed>").arg(native ? 0 : r.Data.size());
        x += QStringLiteral("</entry>");
        return x.toUtf8();
    }
    // Turns a feed entry into a document of its own: mid(7) cuts the 7 characters of "<entry>",
    // and the new root declares the namespaces that otherwise come from the feed element. The
    // number must follow any change to that opening tag.
    QByteArray entryDocument(const TResource& r) const {
        return "<?xml version='1.0' encoding='UTF-8'?>"
               "<entry xmlns=\"http://www.w3.org/2005/Atom\" xmlns:gd=\"http://schemas.google.com/g/2005\">" +
               entry(r).mid(7);
    }
    // With 5 items and a page size of 2, From 0 lists items 0 and 1 and links to start=2; From 4
    // lists the last item with no next link. A From beyond the end gives an empty last page.
    QByteArray feed(const QList<TResource>& Items, const QString& Address, int From) const {
        QByteArray x = "<?xml version='1.0' encoding='UTF-8'?><feed xmlns=\"http://www.w3.org/2005/Atom\" "
                       "xmlns:gd=\"http://schemas.google.com/g/2005\"><title>Available Documents</title>";
        const int size = PageSize > 0 ? PageSize.load() : int(Items.size());
        const int to = std::min<int>(int(Items.size()), From + size);
        if (to < Items.size()) {
            // Address already contains a '?', even when the query is empty, so "&start=" can
            // simply be appended and handle() can split it off again.
            QString next = base() + Address + QStringLiteral("&start=") +
                           QString::number(to);
            x += "<link rel=\"next\" href=\"" + next.toHtmlEscaped().toUtf8() + "\"/>";
        }
        for (int i = From; i < to; ++i) x += entry(Items[i]);
        return x + "</feed>";
    }
    // The ampersand must come last: "&amp;lt;" has to become "&lt;", and replacing it first would
    // turn it into "<".
    static QString Unescaped(QString T) {
        T.replace(QStringLiteral("&lt;"), QStringLiteral("<")).replace(QStringLiteral("&gt;"), QStringLiteral(">"));
        T.replace(QStringLiteral("&quot;"), QStringLiteral("\"")).replace(QStringLiteral("&apos;"), QStringLiteral("'"));
        return T.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    }
    // Finds the first Open and the first Close after it, and gives a null string if either is
    // missing. It is a plain text search, so a tag with attributes does not match "<title>".
    static QString Between(const QByteArray& Body, const char* Open, const char* Close) {
        const qsizetype a = Body.indexOf(Open);
        if (a < 0) return QString();
        const qsizetype b = Body.indexOf(Close, a + qstrlen(Open));
        return b < 0 ? QString() : QString::fromUtf8(Body.mid(a + qstrlen(Open), b - a - qstrlen(Open)));
    }

    // Holds lock_ until the reply is built, so requests are handled one at a time. The helpers
    // called from here rely on that lock and must not call the public methods that take it.
    QByteArray handle(const TRequest& req) {
        std::lock_guard<std::mutex> lock(lock_);
        // Recorded before the scripts are tried, so requests that get a scripted reply are seen by
        // the test too.
        requests_.append(req);
        // Scripts come before login, token checks and routing, so they can replace any reply, and
        // a scripted request changes nothing in the account.
        for (TScript& s : scripts_) {
            if (s.Times > 0 && s.Method == req.Method && req.Target.contains(s.PathPart)) {
                --s.Times;
                return Response(s.Status, s.Body, s.Headers, "text/plain");
            }
        }
        const QString path = req.Target.section(u'?', 0, 0);
        const QString query = req.Target.section(u'?', 1);
        // The page a 'next' link asks for, and the address without it.
        const int start = query.section(QStringLiteral("&start="), 1).toInt();
        const QString listed = path + u'?' + query.section(QStringLiteral("&start="), 0, 0);
        QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
        // Decoded only after the split, so an encoded slash inside an identifier does not create
        // an extra segment.
        for (QString& p : parts) p = QUrl::fromPercentEncoding(p.toUtf8());

        // Placed before the TLS check, so login is answered on both kinds of connection. No name
        // or password is examined; refusals and captcha demands come from ScriptLogin.
        if (path == u"/accounts/ClientLogin" && req.Method == u"POST") {
            // The added "&" ends a service field that stands last: "Email=a&service=wise" gives
            // "wise". The leading "&" in the pattern means the field cannot be the first one.
            const QString service = Between(req.Body + "&", "&service=", "&");
            return Response(200, "SID=s\nLSID=l\nAuth=" + TokenFor(service).toUtf8() + "\n", {}, "text/plain");
        }
        // Apart from login, a plain connection gets only the captcha picture, for any two-segment
        // path under accounts.
        if (!req.Tls) {
            if (parts.size() == 2 && parts[0] == u"accounts") return Response(200, CaptchaImage, {}, "image/jpeg");
            return Response(404, "plain");
        }
        const QString auth = req.Header(QStringLiteral("Authorization"));
        // Either token opens the feeds, uploads and most downloads; only the spreadsheet export
        // insists on the "wise" one.
        const bool writely = auth == QStringLiteral("GoogleLogin auth=") + TokenFor(QStringLiteral("writely"));
        const bool wise = auth == QStringLiteral("GoogleLogin auth=") + TokenFor(QStringLiteral("wise"));
        if (!writely && !wise) return Response(401, "<errors><error><code>Unauthorized</code></error></errors>");

        // Downloads.
        if (parts.size() == 2 && parts[0] == u"download") return download(parts[1], req);
        if (parts.size() == 4 && parts[0] == u"feeds" && parts[1] == u"download") {
            // Takes the value of the first query parameter whatever its name, so
            // "key=105&exportFormat=xls" gives "105". The identifier must therefore come first, as
            // contentLink() writes it.
            const QString key = query.section(u'&', 0, 0).section(u'=', 1);
            const QString kind = parts[2] == u"spreadsheets" ? QStringLiteral("spreadsheet")
                                 : parts[2] == u"presentations" ? QStringLiteral("presentation")
                                                                : QStringLiteral("document");
            if (kind == u"spreadsheet" && !wise) return Response(401, "wrong token");
            return download(kind + u':' + key, req);
        }
        // Upload sessions.
        if (parts.size() == 3 && parts[0] == u"upload" && parts[1] == u"session") return chunk(parts[2], req);
        // Opens a session and answers with its address. Six segments mean a new file; a seventh
        // names the resource whose content is replaced.
        if (parts.size() >= 6 && parts[0] == u"feeds" && parts[1] == u"upload") {
            TSession s;
            s.Total = req.Header(QStringLiteral("X-Upload-Content-Length")).toLongLong();
            s.Query = query;
            if (parts.size() == 7) {
                if (req.Method != u"PUT" || req.Header(QStringLiteral("If-Match")) != u"*")
                    return Response(412, "<errors><error><internalReason>Precondition</internalReason></error></errors>");
                if (!resources_.count(parts[6])) return Response(404, "gone");
                s.ResId = parts[6];
            } else {
                s.Title = Unescaped(Between(req.Body, "<title>", "</title>"));
                const QString ext = s.Title.section(u'.', -1).toLower();
                // Conversion to a native kind is the default and must be switched off explicitly
                // in the query. A pdf keeps its own kind either way.
                const bool convert = !query.contains(QStringLiteral("convert=false"));
                s.Kind = QStringLiteral("file");
                if (convert && ext == u"xls") s.Kind = QStringLiteral("spreadsheet");
                else if (convert && ext == u"doc") s.Kind = QStringLiteral("document");
                else if (convert && ext == u"ppt") s.Kind = QStringLiteral("presentation");
                else if (ext == u"pdf") s.Kind = QStringLiteral("pdf");
                // A converted document loses its last extension, so "report.v2.xls" becomes
                // "report.v2"; stored files keep their full name.
                if (s.Kind != u"file" && s.Kind != u"pdf") s.Title = s.Title.section(u'.', 0, -2);
            }
            const QString id = QString::number(++nextSession_);
            sessions_[id] = s;
            return Response(200, {}, {QStringLiteral("Location: ") + base() + QStringLiteral("/upload/session/") + id});
        }
        // The document list.
        if (parts.size() < 4 || parts[0] != u"feeds" || parts[1] != u"default") return Response(404, "no such feed");
        // Drops the four leading segments, such as feeds/default/private/full, leaving an
        // identifier or a listing filter.
        const QStringList rest = parts.mid(4);
        if (rest.isEmpty() || (rest.size() == 2 && rest[0] == u"-" && rest[1] == u"folder")) {
            if (req.Method == u"GET") {
                QList<TResource> items;
                // Lists resources from every folder at once; a client rebuilds the tree from the
                // parent links in the entries.
                for (const auto& [id, r] : resources_)
                    if (rest.isEmpty() || r.Kind == u"folder") items.append(r);
                return Response(200, feed(items, listed, start));
            }
            if (req.Method == u"POST") return createFolder(req, {});
        }
        if (rest.size() == 1) {
            if (!resources_.count(rest[0])) return Response(404, "<errors><error><code>ResourceNotFound</code></error></errors>");
            if (req.Method == u"DELETE") {
                if (req.Header(QStringLiteral("If-Match")) != u"*") return Response(412, "If-Match needed");
                resources_.erase(rest[0]);
                // Children of a deleted folder are kept and only lose this parent, so no resource
                // goes on pointing at it.
                for (auto& [id, r] : resources_) r.Parents.removeAll(rest[0]);
                return Response(200, {});
            }
            if (req.Method == u"PUT") return retitle(rest[0], req);
        }
        if (rest.size() >= 2 && rest[1] == u"contents") {
            const QString folder = rest[0];
            if (!resources_.count(folder)) return Response(404, "<errors><error><code>NotFound</code></error></errors>");
            if (rest.size() == 2 && req.Method == u"GET") {
                QList<TResource> items;
                for (const auto& [id, r] : resources_)
                    if (r.Parents.contains(folder)) items.append(r);
                return Response(200, feed(items, listed, start));
            }
            if (rest.size() == 2 && req.Method == u"POST") {
                // An <id> means that an existing resource is to be put into this folder; without
                // one the request creates a subfolder.
                const QString idText = Unescaped(Between(req.Body, "<id>", "</id>"));
                if (idText.isEmpty()) return createFolder(req, {folder});
                // The id may be a whole link: the part after the last slash, ".../document%3A101",
                // decodes to "document:101". If that is unknown, the text is tried as it was sent.
                QString target = QUrl::fromPercentEncoding(idText.section(u'/', -1).toUtf8());
                if (!resources_.count(target)) target = idText;
                if (!resources_.count(target)) return Response(400, "<errors><error><code>BadId</code></error></errors>");
                // Adds a parent without touching the others, so a move takes this request plus a
                // DELETE on the old folder. The check keeps a repeated request from listing the
                // folder twice.
                if (!resources_[target].Parents.contains(folder)) resources_[target].Parents.append(folder);
                return Response(201, entryDocument(resources_[target]));
            }
            if (rest.size() == 3 && req.Method == u"DELETE") {
                if (req.Header(QStringLiteral("If-Match")) != u"*") return Response(412, "If-Match needed");
                if (!resources_.count(rest[2])) return Response(404, "gone");
                // Takes the resource out of this folder only; the resource itself stays, even with
                // no parent left.
                resources_[rest[2]].Parents.removeAll(folder);
                return Response(200, {});
            }
            if (rest.size() == 3 && req.Method == u"PUT") return retitle(rest[2], req);
        }
        // Reached when the address is known but the method does not fit it.
        return Response(400, "<errors><error><code>BadRequest</code></error></errors>");
    }

    // Returns Data unchanged whatever export format the query asks for, so a test must store the
    // bytes it expects to get back.
    QByteArray download(const QString& ResId, const TRequest&) {
        const auto it = resources_.find(ResId);
        if (it == resources_.end()) return Response(404, "gone");
        return Response(200, it->second.Data, {}, "application/octet-stream");
    }
    // Changes the title and the update time only. A body without a <title> leaves the title empty.
    QByteArray retitle(const QString& ResId, const TRequest& req) {
        if (req.Header(QStringLiteral("If-Match")) != u"*") return Response(412, "If-Match needed");
        if (!resources_.count(ResId)) return Response(404, "gone");
        TResource& r = resources_[ResId];
        r.Title = Unescaped(Between(req.Body, "<title>", "</title>"));
        r.Updated = QDateTime::currentDateTimeUtc();
        return Response(200, entryDocument(r));
    }
    QByteArray createFolder(const TRequest& req, const QStringList& Parents) {
        if (!req.Body.contains("#folder")) return Response(400, "<errors><error><code>NotAFolder</code></error></errors>");
        TResource r{QStringLiteral("folder"), QString::number(++nextId_),
                    Unescaped(Between(req.Body, "<title>", "</title>")),
                    {}, Parents, QDateTime::currentDateTimeUtc()};
        resources_[r.ResId()] = r;
        return Response(201, entryDocument(r));
    }
    // With a total of 10, "bytes 0-5/10" stores 6 bytes and gets 308 with "bytes=0-5"; "bytes
    // 6-9/10" then completes the data, stores the resource and gets 201.
    QByteArray chunk(const QString& Session, const TRequest& req) {
        const auto it = sessions_.find(Session);
        if (it == sessions_.end() || req.Method != u"PUT") return Response(404, "no session");
        TSession& s = it->second;
        const QString range = req.Header(QStringLiteral("Content-Range"));
        // Only an empty file may come without a range, as it has no first byte to name.
        if (range.isEmpty()) {
            if (s.Total != 0 || !req.Body.isEmpty()) return Response(400, "<errors><error><code>NoRange</code></error></errors>");
        } else {
            const qint64 first = range.section(u' ', 1).section(u'-', 0, 0).toLongLong();
            // A chunk must start exactly where the collected data ends. A repeated or skipped one
            // is refused and leaves the session as it was.
            if (first != s.Data.size()) return Response(400, "<errors><error><code>BadRange</code></error></errors>");
            s.Data += req.Body;
        }
        // The header names the last byte held, not the count, hence the 1 taken off.
        if (s.Data.size() < s.Total) return Response(308, {}, {QStringLiteral("Range: bytes=0-") + QString::number(s.Data.size() - 1)});
        TResource r;
        if (!s.ResId.isEmpty()) {
            // Starting from the stored resource keeps its identifier, title and parents; only the
            // content and the time change.
            r = resources_[s.ResId];
            r.Data = s.Data;
        } else {
            // A new upload starts without parents, so a client that wants it in a folder must add
            // it there with a further request.
            r = TResource{s.Kind, QString::number(++nextId_), s.Title, s.Data, {}, {}};
        }
        r.Updated = QDateTime::currentDateTimeUtc();
        resources_[r.ResId()] = r;
        // This ends the life of s, so the reply is built from the copy r. Later chunks for the
        // same session get 404.
        sessions_.erase(it);
        return Response(201, entryDocument(r), {QStringLiteral("Location: ") + selfLink(r.ResId())});
    }

    QTemporaryDir folder_;
    SSL_CTX* ctx_ = nullptr;
    int listen_ = -1;
    uint16_t port_ = 0;
    bool ready_ = false;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    // Guards connections_ and workers_ only. It is separate from lock_, so accepting a connection
    // does not wait for a request being handled.
    std::mutex connLock_;
    std::vector<int> connections_;
    std::vector<std::thread> workers_;

    // Mutable so that the const getters can lock it. It guards the resources, sessions, requests,
    // scripts and both counters.
    mutable std::mutex lock_;
    std::map<QString, TResource> resources_;
    std::map<QString, TSession> sessions_;
    QList<TRequest> requests_;
    QList<TScript> scripts_;
    int nextId_ = 100;
    int nextSession_ = 0;
};

}  // namespace testservers
