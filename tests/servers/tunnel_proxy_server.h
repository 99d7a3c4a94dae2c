// A tunnelling proxy inside the test process on 127.0.0.1: SOCKS 4, SOCKS 4A, SOCKS 5 (without
// log-in or with user name and password) or HTTP CONNECT (with or without Basic authentication).
// Each accepted connection gets a thread that reads the request, records what was asked (the
// target, the credentials), connects to the target and relays bytes both ways until either side
// closes. Requests it cannot serve are refused the protocol's way.
#pragma once

#include "servers/loopback_socket.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testservers {

// Plays the proxy for clients under test and remembers what they asked for. The constructor opens
// the listening socket and starts one accept thread, which gives each client a session thread;
// that thread runs the handshake for the configured kind and then the relay. A handshake returns
// the connected target socket, or -1 to end the session. Session threads share only the recorded
// lists, under a mutex, and the stop flag. The destructor ends and joins all threads, so the
// object must outlive every use of its port.
class TTunnelProxyServer {
public:
    // Socks4 also covers 4A, which is recognised request by request.
    enum class TKind { Socks4, Socks5, Http };

    // User and Password: what a SOCKS 5 or HTTP client must present (empty: no log-in asked).
    explicit TTunnelProxyServer(TKind Kind, QByteArray User = {}, QByteArray Password = {})
        : kind_(Kind), user_(std::move(User)), password_(std::move(Password)) {
        listen_ = testservers::ListenOnLoopback(&port_, 16);
        if (listen_ < 0) return;
        // Started last, in the body, because the thread reads members that must be initialised by
        // then. Without a listener no thread exists and Ready() stays false.
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters. stop_ is set first so that the accept call woken by the shutdown is taken
    // as the end. The accept thread is joined before sessions_ is walked, since it appends to it.
    // The listener is closed last, so its number cannot be reused while accept4 may still use it.
    ~TTunnelProxyServer() {
        stop_ = true;
        if (listen_ >= 0) ::shutdown(listen_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        for (std::thread& t : sessions_) t.join();
        if (listen_ >= 0) ::close(listen_);
    }
    TTunnelProxyServer(const TTunnelProxyServer&) = delete;
    TTunnelProxyServer& operator=(const TTunnelProxyServer&) = delete;

    bool Ready() const { return listen_ >= 0; }
    uint16_t Port() const { return port_; }
    // Every tunnel asked for, as "host:port" (SOCKS 4 without a name: the address).
    QStringList Targets() const {
        std::lock_guard lock(mutex_);
        return targets_;
    }
    // The user names the clients sent (SOCKS 4 user id, SOCKS 5 and HTTP log-in).
    QStringList Users() const {
        std::lock_guard lock(mutex_);
        return users_;
    }

private:
    // The 20 seconds apply to each wait, not to the whole read. A closed connection, an error or a
    // timeout gives false, and Buffer may then be partly filled.
    static bool readExactly(int Fd, char* Buffer, size_t Size) {
        size_t got = 0;
        while (got < Size) {
            pollfd p{Fd, POLLIN, 0};
            if (::poll(&p, 1, 20000) <= 0) return false;
            const ssize_t n = ::recv(Fd, Buffer + got, Size - got, 0);
            if (n <= 0) return false;
            got += size_t(n);
        }
        return true;
    }
    // Ok is carried through a chain of reads: once false, later calls read nothing. The result has
    // Size bytes even then, filled with zeros where nothing arrived, so callers may index it
    // before they test Ok.
    static QByteArray readExactly(int Fd, size_t Size, bool& Ok) {
        QByteArray bytes(qsizetype(Size), '\0');
        Ok = Ok && readExactly(Fd, bytes.data(), Size);
        return bytes;
    }
    // Reads one byte at a time so that nothing after the NUL is taken from the socket; the NUL is
    // not part of the result.
    static QByteArray readUntilNul(int Fd, bool& Ok) {
        QByteArray text;
        char c = 0;
        while (Ok && (Ok = readExactly(Fd, &c, 1)) && c != '\0') text += c;
        return text;
    }
    static bool sendAll(int Fd, const QByteArray& Data) {
        qsizetype sent = 0;
        while (sent < Data.size()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error; a SIGPIPE would by
            // default end the whole test process.
            const ssize_t n = ::send(Fd, Data.constData() + sent, size_t(Data.size() - sent), MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += n;
        }
        return true;
    }
    // Host may be a name or a numeric address, IPv4 or IPv6. The addresses found are tried in turn
    // until one connects; -1 when none does.
    static int connectTarget(const QByteArray& Host, uint16_t Port) {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(Host.constData(), QByteArray::number(Port).constData(), &hints, &found) != 0) return -1;
        int fd = -1;
        for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
            fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
                ::close(fd);
                fd = -1;
            }
        }
        ::freeaddrinfo(found);
        return fd;
    }
    // Called before the connection is tried, so unreachable targets are listed too, while refused
    // log-ins are not. Both lists grow under one lock, so equal indexes belong to the same
    // request; the user is empty when none was sent.
    void record(const QByteArray& Host, uint16_t Port, const QByteArray& User) {
        std::lock_guard lock(mutex_);
        targets_ << QString::fromUtf8(Host) + u':' + QString::number(Port);
        users_ << QString::fromUtf8(User);
    }

    void serve() {
        while (!stop_) {
            const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (stop_) return;
                continue;
            }
            sessions_.emplace_back([this, client] {
                session(client);
                ::close(client);
            });
        }
    }

    // The target the request names, or -1 after refusing it.
    int handshake(int Client) {
        bool ok = true;
        if (kind_ == TKind::Socks4) {
            const QByteArray head = readExactly(Client, 8, ok);
            if (!ok || head[0] != 4 || head[1] != 1) return -1;
            // The port comes high byte first: 0x01 0xBB gives 1 * 256 + 187 = 443. Without uchar a
            // signed char would spread its sign bit over the high byte.
            const uint16_t port = uint16_t(uchar(head[2]) << 8 | uchar(head[3]));
            const QByteArray user = readUntilNul(Client, ok);
            QByteArray host;
            if (head.mid(4, 3) == QByteArray(3, '\0') && head[7] != 0) {
                host = readUntilNul(Client, ok);  // 4A: the name follows
            } else {
                char text[INET_ADDRSTRLEN] = {};
                ::inet_ntop(AF_INET, head.constData() + 4, text, sizeof text);
                host = text;
            }
            if (!ok) return -1;
            record(host, port, user);
            const int target = connectTarget(host, port);
            // Sent after the connection attempt, so the code tells its real result: 0x5A granted,
            // 0x5B rejected. The explicit length keeps the leading NUL.
            sendAll(Client, QByteArray("\0", 1) + char(target >= 0 ? 0x5A : 0x5B) + QByteArray(6, '\0'));
            return target;
        }
        if (kind_ == TKind::Socks5) {
            const QByteArray greeting = readExactly(Client, 2, ok);
            const QByteArray methods = ok ? readExactly(Client, size_t(uchar(greeting[1])), ok) : QByteArray();
            if (!ok || greeting[0] != 5) return -1;
            const bool needLogin = !user_.isEmpty();
            // Method 2 is user name and password, 0 is no log-in. With a user set, a client that
            // offers only 0 gets 0xFF, no acceptable method.
            if (!methods.contains(char(needLogin ? 2 : 0))) {
                sendAll(Client, QByteArray("\x05\xff", 2));
                return -1;
            }
            sendAll(Client, QByteArray(1, '\x05') + char(needLogin ? 2 : 0));
            QByteArray user;
            if (needLogin) {
                const QByteArray version = readExactly(Client, 2, ok);
                user = ok ? readExactly(Client, size_t(uchar(version[1])), ok) : QByteArray();
                const QByteArray passwordLength = readExactly(Client, 1, ok);
                const QByteArray password = ok ? readExactly(Client, size_t(uchar(passwordLength[0])), ok) : QByteArray();
                const bool accepted = ok && user == user_ && password == password_;
                sendAll(Client, QByteArray(1, '\x01') + char(accepted ? 0 : 1));
                if (!accepted) return -1;
            }
            const QByteArray request = readExactly(Client, 4, ok);
            // Goes on only for CONNECT (1) with address type 3, a name after its length byte, so
            // the recorded host is the text the client sent.
            if (!ok || request[1] != 1 || request[3] != 3) return -1;
            const QByteArray length = readExactly(Client, 1, ok);
            const QByteArray host = ok ? readExactly(Client, size_t(uchar(length[0])), ok) : QByteArray();
            const QByteArray port = readExactly(Client, 2, ok);
            if (!ok) return -1;
            const uint16_t number = uint16_t(uchar(port[0]) << 8 | uchar(port[1]));
            record(host, number, user);
            const int target = connectTarget(host, number);
            sendAll(Client, QByteArray("\x05", 1) + char(target >= 0 ? 0 : 5) + QByteArray("\x00\x01\x7f\x00\x00\x01\x00\x00", 8));
            return target;
        }
        QByteArray head;
        // Read byte by byte so that tunnel data sent right after the blank line stays in the
        // socket for the relay.
        while (!head.endsWith("\r\n\r\n") && head.size() < 16384) {
            char c = 0;
            if (!readExactly(Client, &c, 1)) return -1;
            head += c;
        }
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> words = lines.value(0).trimmed().split(' ');
        if (words.size() < 3 || words[0] != "CONNECT") return -1;
        QByteArray credentials;
        // The header name is matched in lower case, but the value is cut from the original line
        // because base64 is case-sensitive; 27 is the length of the matched prefix.
        for (const QByteArray& line : lines)
            if (line.toLower().startsWith("proxy-authorization: basic "))
                credentials = QByteArray::fromBase64(line.mid(27).trimmed());
        const QByteArray user = credentials.left(credentials.indexOf(':'));
        // Without a set user, credentials are not checked but their user name is still recorded.
        if (!user_.isEmpty() && credentials != user_ + ':' + password_) {
            sendAll(Client, "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
            return -1;
        }
        const QByteArray target = words[1];
        // The last colon separates the port, as an IPv6 host has colons itself: "[::1]:8080"
        // splits at 5, and dropping the brackets leaves "::1".
        const qsizetype colon = target.lastIndexOf(':');
        QByteArray host = target.left(colon);
        if (host.startsWith('[')) host = host.mid(1, host.size() - 2);
        const uint16_t port = uint16_t(target.mid(colon + 1).toUInt());
        record(host, port, user);
        const int fd = connectTarget(host, port);
        sendAll(Client, fd >= 0 ? QByteArray("HTTP/1.1 200 Connection established\r\n\r\n")
                                : QByteArray("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"));
        return fd;
    }

    void session(int Client) {
        const int target = handshake(Client);
        if (target < 0) return;
        pollfd fds[2] = {{Client, POLLIN, 0}, {target, POLLIN, 0}};
        char buffer[65536];
        bool open[2] = {true, true};
        while ((open[0] || open[1]) && !stop_) {
            fds[0].events = open[0] ? POLLIN : 0;
            fds[1].events = open[1] ? POLLIN : 0;
            // The 200 ms limit lets an idle relay notice stop_, which the destructor relies on
            // when it joins.
            if (::poll(fds, 2, 200) < 0) break;
            for (int i = 0; i < 2; ++i) {
                // poll reports POLLHUP and POLLERR even when no events are asked for, so a
                // finished side is skipped by its flag. On an open side they lead to recv, which
                // finds the end.
                if (!open[i] || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    // One side is done sending: pass the end on, keep the other direction.
                    open[i] = false;
                    ::shutdown(fds[1 - i].fd, SHUT_WR);
                    continue;
                }
                if (!sendAll(fds[1 - i].fd, QByteArray(buffer, n))) open[0] = open[1] = false;
            }
        }
        ::close(target);
    }

    const TKind kind_;
    // An empty user_ means no log-in. SOCKS 4 checks neither value. Being const, they need no lock
    // in the session threads.
    const QByteArray user_, password_;
    int listen_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<std::thread> sessions_;  // touched by thread_ only until it has ended
    mutable std::mutex mutex_;
    // Guarded by mutex_, which is mutable so that the const getters can lock it.
    QStringList targets_, users_;
};

}  // namespace testservers
