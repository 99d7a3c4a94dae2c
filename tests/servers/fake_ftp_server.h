// An FTP server inside the test process, on a thread of its own, listening on 127.0.0.1 or ::1:
// a greeting, scripted replies chosen by the longest matching command prefix (multi-line replies
// allowed, a queue of replies per prefix whose last one stays), sensible defaults for the log-in
// and the usual commands, every command it got recorded, and passive data connections (PASV and
// EPSV) for downloads, listings and uploads held in memory. A transfer can be scripted: the text
// of its 150 reply, how many bytes of a download go out, its final reply, or a hang-up that closes
// the data and the control connection without any final reply. Plain sockets only.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace testservers {

class TFakeFtpServer {
public:
    enum class TFamily { IPv4, IPv6 };

    // What happens on the data connection of a download, listing or upload.
    struct TTransfer {
        // The preliminary reply; empty gives "150 Opening BINARY mode data connection for <name>
        // (<size> bytes)" for a download and a plain 150 otherwise.
        QByteArray Preliminary;
        // Bytes of a download sent before the data connection closes; -1 sends all of it.
        qint64 SendBytes = -1;
        // Closes the data and then the control connection without a final reply.
        bool HangUp = false;
        // The final reply.
        QByteArray Final = "226 Transfer complete";
    };

    explicit TFakeFtpServer(TFamily Family = TFamily::IPv4) : family_(Family) {
        if (::pipe2(wake_, O_CLOEXEC) != 0) return;
        listen_ = listenOn(0, port_);
        if (listen_ < 0) return;
        thread_ = std::thread([this] { serve(); });
    }
    ~TFakeFtpServer() {
        stop_ = true;
        if (wake_[1] >= 0) {
            const char c = 'x';
            [[maybe_unused]] const ssize_t n = ::write(wake_[1], &c, 1);
        }
        if (thread_.joinable()) thread_.join();
        for (int fd : {listen_, wake_[0], wake_[1]})
            if (fd >= 0) ::close(fd);
    }
    TFakeFtpServer(const TFakeFtpServer&) = delete;
    TFakeFtpServer& operator=(const TFakeFtpServer&) = delete;

    bool Ready() const { return listen_ >= 0 && thread_.joinable(); }
    uint16_t Port() const { return port_; }
    QString Host() const { return family_ == TFamily::IPv6 ? QStringLiteral("::1") : QStringLiteral("127.0.0.1"); }

    // The first reply on a new connection; lines may be separated by "\n".
    void SetGreeting(const QByteArray& Reply) {
        std::lock_guard lock(mutex_);
        greeting_ = Reply;
    }
    // The reply to every command that starts with Prefix (case-insensitive; the longest matching
    // prefix wins). Given more than once for a prefix, the replies go out in turn and the last one
    // stays. A scripted reply to a transfer command replaces the transfer.
    void Reply(const QString& Prefix, const QByteArray& Text) {
        std::lock_guard lock(mutex_);
        replies_[Prefix.toUpper()].append(Text);
    }
    // How the transfers of the commands that start with Prefix ("RETR", "LIST", "STOR a.bin"...)
    // go.
    void SetTransfer(const QString& Prefix, const TTransfer& Transfer) {
        std::lock_guard lock(mutex_);
        transfers_[Prefix.toUpper()] = Transfer;
    }
    // The address a PASV reply names; empty names the address the server listens on (127.0.0.1
    // for ::1, which PASV cannot name). Data is always served on the server's own address.
    void SetPassiveAddress(const QString& Address) {
        std::lock_guard lock(mutex_);
        pasvAddress_ = Address;
    }
    // The body of a listing (LIST, NLST, MLSD) for every folder.
    void SetListing(const QByteArray& Listing) {
        std::lock_guard lock(mutex_);
        listing_ = Listing;
    }
    // A file the server holds, named as the commands name it.
    void SetFile(const QString& Name, const QByteArray& Data) {
        std::lock_guard lock(mutex_);
        files_[Name] = Data;
    }
    QByteArray File(const QString& Name) const {
        std::lock_guard lock(mutex_);
        return files_.value(Name);
    }
    bool HasFile(const QString& Name) const {
        std::lock_guard lock(mutex_);
        return files_.contains(Name);
    }
    // Every command line received, in order, without its line end.
    QStringList Commands() const {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    // Control connections accepted so far.
    int Connections() const { return connections_; }

private:
    struct TConn {
        int Control = -1;
        int PassiveListener = -1;
        QByteArray Buffer;
        qint64 Restart = 0;
    };

    // The reply's lines joined by CRLF (without the last line's end).
    static QByteArray withLineEnds(QByteArray Text) {
        if (Text.endsWith('\n')) Text.chop(1);
        QList<QByteArray> lines = Text.split('\n');
        for (QByteArray& line : lines)
            if (line.endsWith('\r')) line.chop(1);
        return lines.join("\r\n");
    }

    int listenOn(uint16_t Port, uint16_t& Bound) const {
        const int fd = ::socket(family_ == TFamily::IPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        int ok = -1;
        if (family_ == TFamily::IPv6) {
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            a.sin6_port = htons(Port);
            socklen_t len = sizeof a;
            if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 4) == 0 &&
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
                Bound = ntohs(a.sin6_port);
                ok = 0;
            }
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(Port);
            socklen_t len = sizeof a;
            if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 4) == 0 &&
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
                Bound = ntohs(a.sin_port);
                ok = 0;
            }
        }
        if (ok != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // Waits for Fd to become readable; false when the server is stopping or nothing came.
    bool waitReadable(int Fd, int TimeoutMs = -1) const {
        pollfd p[2] = {{Fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        for (;;) {
            const int n = ::poll(p, 2, TimeoutMs);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || stop_ || (p[1].revents & POLLIN)) return false;
            return (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        }
    }
    static bool sendAll(int Fd, const QByteArray& Data) {
        qint64 done = 0;
        while (done < Data.size()) {
            const ssize_t n = ::send(Fd, Data.constData() + done, size_t(Data.size() - done), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += n;
        }
        return true;
    }
    static bool reply(TConn& C, const QByteArray& Text) { return sendAll(C.Control, withLineEnds(Text) + "\r\n"); }

    // The next command line, or false when the connection ended.
    bool readLine(TConn& C, QByteArray& Line) const {
        for (;;) {
            const qsizetype end = C.Buffer.indexOf('\n');
            if (end >= 0) {
                Line = C.Buffer.left(end);
                if (Line.endsWith('\r')) Line.chop(1);
                C.Buffer.remove(0, end + 1);
                return true;
            }
            if (!waitReadable(C.Control)) return false;
            char buf[4096];
            const ssize_t n = ::recv(C.Control, buf, sizeof buf, 0);
            if (n <= 0) return false;
            C.Buffer.append(buf, n);
        }
    }

    void serve() {
        while (!stop_) {
            if (!waitReadable(listen_)) return;
            TConn c;
            c.Control = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c.Control < 0) continue;
            ++connections_;
            session(c);
            if (c.PassiveListener >= 0) ::close(c.PassiveListener);
            ::close(c.Control);
        }
    }

    // The scripted reply for Line, if any, taken from its queue.
    bool scripted(const QByteArray& Line, QByteArray& Text) {
        std::lock_guard lock(mutex_);
        const QString upper = QString::fromUtf8(Line).toUpper();
        QString best;
        bool found = false;
        for (auto it = replies_.cbegin(); it != replies_.cend(); ++it)
            if (upper.startsWith(it.key()) && (!found || it.key().size() > best.size())) {
                best = it.key();
                found = true;
            }
        if (!found) return false;
        QList<QByteArray>& queue = replies_[best];
        Text = queue.size() > 1 ? queue.takeFirst() : queue.first();
        return true;
    }
    TTransfer transferFor(const QByteArray& Line) const {
        std::lock_guard lock(mutex_);
        const QString upper = QString::fromUtf8(Line).toUpper();
        QString best;
        TTransfer t;
        for (auto it = transfers_.cbegin(); it != transfers_.cend(); ++it)
            if (upper.startsWith(it.key()) && it.key().size() >= best.size()) {
                best = it.key();
                t = it.value();
            }
        return t;
    }

    void session(TConn& C) {
        QByteArray greeting;
        {
            std::lock_guard lock(mutex_);
            greeting = greeting_;
        }
        if (!reply(C, greeting)) return;
        QByteArray line;
        while (!stop_ && readLine(C, line)) {
            {
                std::lock_guard lock(mutex_);
                commands_ << QString::fromUtf8(line);
            }
            const qsizetype space = line.indexOf(' ');
            const QByteArray verb = (space < 0 ? line : line.left(space)).toUpper();
            const QByteArray arg = space < 0 ? QByteArray() : line.mid(space + 1);
            QByteArray text;
            if (scripted(line, text)) {
                if (!reply(C, text)) return;
                if (verb == "QUIT") return;
                if (verb == "PASV" || verb == "EPSV") openPassive(C);
                continue;
            }
            if (!defaultReply(C, verb, arg, line)) return;
        }
    }

    bool openPassive(TConn& C) {
        if (C.PassiveListener >= 0) ::close(C.PassiveListener);
        uint16_t port = 0;
        C.PassiveListener = listenOn(0, port);
        return C.PassiveListener >= 0;
    }
    uint16_t passivePort(const TConn& C) const {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        if (::getsockname(C.PassiveListener, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
        return a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    }
    // The data connection of the last PASV/EPSV, which is used once.
    int acceptData(TConn& C) {
        if (C.PassiveListener < 0) return -1;
        int fd = -1;
        if (waitReadable(C.PassiveListener, 20000)) fd = ::accept4(C.PassiveListener, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(C.PassiveListener);
        C.PassiveListener = -1;
        return fd;
    }

    // False when the control connection is to end.
    bool defaultReply(TConn& C, const QByteArray& Verb, const QByteArray& Arg, const QByteArray& Line) {
        const QString name = QString::fromUtf8(Arg);
        if (Verb == "USER") return reply(C, "331 Password required");
        if (Verb == "PASS") return reply(C, "230 User logged in");
        if (Verb == "TYPE") return reply(C, "200 Type set");
        if (Verb == "PWD" || Verb == "XPWD") return reply(C, "257 \"/\" is the current directory");
        if (Verb == "CWD" || Verb == "CDUP" || Verb == "XCWD") return reply(C, "250 CWD command successful");
        if (Verb == "NOOP" || Verb == "OPTS" || Verb == "MODE" || Verb == "STRU") return reply(C, "200 OK");
        if (Verb == "SYST") return reply(C, "215 UNIX Type: L8");
        if (Verb == "FEAT") return reply(C, "211-Features:\n SIZE\n REST STREAM\n EPSV\n211 End");
        if (Verb == "QUIT") {
            reply(C, "221 Goodbye.");
            return false;
        }
        if (Verb == "MKD" || Verb == "XMKD") return reply(C, "257 \"" + Arg + "\" - Directory successfully created");
        if (Verb == "RMD" || Verb == "XRMD") return reply(C, "250 RMD command successful");
        if (Verb == "DELE") {
            std::lock_guard lock(mutex_);
            if (files_.remove(name) == 0) return reply(C, "550 " + Arg + ": No such file or directory");
            return reply(C, "250 DELE command successful");
        }
        if (Verb == "SIZE") {
            std::lock_guard lock(mutex_);
            if (!files_.contains(name)) return reply(C, "550 " + Arg + ": No such file or directory");
            return reply(C, "213 " + QByteArray::number(files_.value(name).size()));
        }
        if (Verb == "REST") {
            C.Restart = Arg.toLongLong();
            return reply(C, "350 Restarting at " + QByteArray::number(C.Restart) + ". Send STORE or RETRIEVE");
        }
        if (Verb == "PASV") {
            if (!openPassive(C)) return reply(C, "425 Cannot open passive connection");
            QString address;
            {
                std::lock_guard lock(mutex_);
                address = pasvAddress_;
            }
            if (address.isEmpty()) address = QStringLiteral("127.0.0.1");
            const uint16_t port = passivePort(C);
            return reply(C, "227 Entering Passive Mode (" + address.replace(u'.', u',').toLatin1() + ',' +
                                QByteArray::number(port >> 8) + ',' + QByteArray::number(port & 0xff) + ")");
        }
        if (Verb == "EPSV") {
            if (!openPassive(C)) return reply(C, "425 Cannot open passive connection");
            return reply(C, "229 Entering Extended Passive Mode (|||" + QByteArray::number(passivePort(C)) + "|)");
        }
        if (Verb == "RETR" || Verb == "LIST" || Verb == "NLST" || Verb == "MLSD") return download(C, Verb, name, Line);
        if (Verb == "STOR" || Verb == "APPE") return upload(C, Verb, name, Line);
        return reply(C, "500 " + Verb + " not understood");
    }

    bool download(TConn& C, const QByteArray& Verb, const QString& Name, const QByteArray& Line) {
        const qint64 restart = C.Restart;
        C.Restart = 0;
        QByteArray body;
        bool missing = false;
        {
            std::lock_guard lock(mutex_);
            if (Verb != "RETR")
                body = listing_;
            else if (files_.contains(Name))
                body = files_.value(Name);
            else
                missing = true;
        }
        if (missing) return reply(C, "550 " + Name.toUtf8() + ": No such file or directory");
        if (C.PassiveListener < 0) return reply(C, "425 Unable to build data connection");
        const TTransfer t = transferFor(Line);
        QByteArray preliminary = t.Preliminary;
        if (preliminary.isEmpty())
            preliminary = Verb == "RETR" ? "150 Opening BINARY mode data connection for " + Name.toUtf8() + " (" +
                                               QByteArray::number(body.size()) + " bytes)"
                                         : QByteArray("150 Opening ASCII mode data connection for file list");
        if (!reply(C, preliminary)) return false;
        const int data = acceptData(C);
        if (data < 0) return reply(C, "425 Unable to build data connection");
        QByteArray part = body.mid(qMin(restart, qint64(body.size())));
        if (t.SendBytes >= 0) part = part.left(t.SendBytes);
        sendAll(data, part);
        ::shutdown(data, SHUT_WR);
        ::close(data);
        if (t.HangUp) return false;
        return reply(C, t.Final);
    }

    bool upload(TConn& C, const QByteArray& Verb, const QString& Name, const QByteArray& Line) {
        const qint64 restart = C.Restart;
        C.Restart = 0;
        if (C.PassiveListener < 0) return reply(C, "425 Unable to build data connection");
        const TTransfer t = transferFor(Line);
        if (!reply(C, t.Preliminary.isEmpty() ? QByteArray("150 Opening BINARY mode data connection for " + Name.toUtf8())
                                              : t.Preliminary))
            return false;
        const int data = acceptData(C);
        if (data < 0) return reply(C, "425 Unable to build data connection");
        QByteArray received;
        while (waitReadable(data, 20000)) {
            char buf[65536];
            const ssize_t n = ::recv(data, buf, sizeof buf, 0);
            if (n <= 0) break;
            received.append(buf, n);
        }
        ::close(data);
        {
            std::lock_guard lock(mutex_);
            QByteArray& file = files_[Name];
            if (Verb == "APPE")
                file += received;
            else
                file = file.left(restart) + received;
        }
        if (t.HangUp) return false;
        return reply(C, t.Final);
    }

    const TFamily family_;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;

    mutable std::mutex mutex_;
    QByteArray greeting_ = "220 Fake FTP server ready";
    QMap<QString, QList<QByteArray>> replies_;
    QMap<QString, TTransfer> transfers_;
    QString pasvAddress_;
    QByteArray listing_;
    QMap<QString, QByteArray> files_;
    QStringList commands_;
};

}  // namespace testservers
