// A relay in front of an FTP server's control connection, for whole-profile tests that need the
// server to stop at one exact step: it passes every command through, and once armed it cuts all
// connections the moment a time-setting command (MFMT, SITE UTIME) follows a completed rename
// (RNTO), and from then on plays a server that is gone (each new connection is closed at once)
// until it is let up again. Data connections go to the server directly (its passive replies name
// 127.0.0.1 and its own ports).
#pragma once

#include "servers/loopback_socket.h"

#include <QByteArray>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace uploadtimes {

class TFtpCutAfterRenameRelay {
public:
    explicit TFtpCutAfterRenameRelay(uint16_t ServerPort) : serverPort_(ServerPort) {
        listen_ = testservers::ListenOnLoopback(&port_, 16);
        if (listen_ >= 0) thread_ = std::thread([this] { loop(); });
    }
    ~TFtpCutAfterRenameRelay() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        closeAll();
        if (listen_ >= 0) ::close(listen_);
    }
    TFtpCutAfterRenameRelay(const TFtpCutAfterRenameRelay&) = delete;
    TFtpCutAfterRenameRelay& operator=(const TFtpCutAfterRenameRelay&) = delete;

    bool Ready() const { return listen_ >= 0; }
    uint16_t Port() const { return port_; }
    // Cuts at the next time setting that follows a rename (once).
    void Arm() {
        renamed_ = false;
        armed_ = true;
    }
    // Serves again after a cut.
    void LetUp() { down_ = false; }
    // How many cuts happened.
    int Cuts() const { return cuts_; }
    // The commands passed to the server, one per line, in order (passwords left out).
    QByteArray Commands() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return commands_;
    }

private:
    struct TPair {
        int Client = -1, Server = -1;
        QByteArray Pending;  // a command line not yet complete
    };

    void loop() {
        while (!stop_) {
            std::vector<pollfd> fds{{listen_, POLLIN, 0}};
            for (const TPair& p : pairs_) {
                fds.push_back({p.Client, POLLIN, 0});
                fds.push_back({p.Server, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
            if (fds[0].revents & POLLIN) accept();
            std::vector<size_t> ended;
            for (size_t i = 0; i < pairs_.size(); ++i) {
                if (1 + 2 * i + 1 >= fds.size()) break;
                const bool fromClient = fds[1 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR);
                const bool fromServer = fds[2 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR);
                if ((fromClient && !clientData(pairs_[i])) || (fromServer && !serverData(pairs_[i])))
                    ended.push_back(i);
                if (cutNow_) break;
            }
            if (cutNow_) {
                cutNow_ = false;
                closeAll();
                continue;
            }
            for (auto it = ended.rbegin(); it != ended.rend(); ++it) {
                ::close(pairs_[*it].Client);
                ::close(pairs_[*it].Server);
                pairs_.erase(pairs_.begin() + std::ptrdiff_t(*it));
            }
        }
    }

    void accept() {
        const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        if (down_) {
            ::close(client);
            return;
        }
        const int server = testservers::ConnectToLoopback(serverPort_);
        if (server < 0) {
            ::close(client);
            return;
        }
        pairs_.push_back({client, server, {}});
    }

    static bool sendAll(int Fd, const char* Data, size_t Size) {
        while (Size > 0) {
            const ssize_t n = ::send(Fd, Data, Size, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            Data += n;
            Size -= size_t(n);
        }
        return true;
    }

    bool serverData(TPair& P) {
        char buffer[16384];
        const ssize_t n = ::recv(P.Server, buffer, sizeof buffer, 0);
        return n > 0 && sendAll(P.Client, buffer, size_t(n));
    }

    // Passes whole command lines on; false when the connection ended.
    bool clientData(TPair& P) {
        char buffer[16384];
        const ssize_t n = ::recv(P.Client, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        P.Pending.append(buffer, n);
        for (qsizetype end = P.Pending.indexOf('\n'); end >= 0; end = P.Pending.indexOf('\n')) {
            const QByteArray line = P.Pending.left(end + 1);
            P.Pending.remove(0, end + 1);
            const QByteArray upper = line.trimmed().toUpper();
            if (armed_ && renamed_ && (upper.startsWith("MFMT") || upper.startsWith("SITE UTIME"))) {
                armed_ = false;
                down_ = true;
                ++cuts_;
                cutNow_ = true;
                return true;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                commands_ += upper.startsWith("PASS") ? QByteArray("PASS ...\n") : line.trimmed() + '\n';
            }
            if (!sendAll(P.Server, line.constData(), size_t(line.size()))) return false;
            if (upper.startsWith("RNTO")) renamed_ = true;
        }
        return true;
    }

    void closeAll() {
        for (const TPair& p : pairs_) {
            ::close(p.Client);
            ::close(p.Server);
        }
        pairs_.clear();
    }

    uint16_t serverPort_ = 0, port_ = 0;
    int listen_ = -1;
    std::thread thread_;
    std::vector<TPair> pairs_;
    std::atomic<bool> stop_{false}, armed_{false}, renamed_{false}, down_{false};
    bool cutNow_ = false;
    std::atomic<int> cuts_{0};
    mutable std::mutex mutex_;
    QByteArray commands_;
};

}  // namespace uploadtimes
