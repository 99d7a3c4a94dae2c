// Helpers of the whole-profile bandwidth tests: a relay on 127.0.0.1 that passes every connection
// on to a server and counts the bytes that reach the server, and the check of bytes against the
// time since the program started.
#pragma once

#include "servers/loopback_socket.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QtGlobal>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pacingtest {

// Accepts connections on a port of its own and relays each, both ways, to TargetPort on
// 127.0.0.1; counts the bytes it passes from the clients to the server and back.
class TCountingRelay {
public:
    explicit TCountingRelay(uint16_t TargetPort) : target_(TargetPort) {
        listen_ = testservers::ListenOnLoopback(&port_, 32);
        if (listen_ < 0) return;
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~TCountingRelay() {
        stop_ = true;
        if (acceptor_.joinable()) acceptor_.join();
        std::lock_guard lock(lock_);
        for (std::thread& t : sessions_) t.join();
        if (listen_ >= 0) ::close(listen_);
    }
    TCountingRelay(const TCountingRelay&) = delete;
    TCountingRelay& operator=(const TCountingRelay&) = delete;

    bool Ready() const { return listen_ >= 0; }
    uint16_t Port() const { return port_; }
    // The bytes passed on to the server so far.
    int64_t Upstream() const { return upstream_.load(); }
    // The bytes passed on from the server to the clients so far.
    int64_t Downstream() const { return downstream_.load(); }

private:
    void acceptLoop() {
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::lock_guard lock(lock_);
            sessions_.emplace_back([this, client] { relay(client); });
        }
    }
    void relay(int Client) {
        const int server = testservers::ConnectToLoopback(target_);
        if (server < 0) {
            ::close(Client);
            return;
        }
        char buffer[16384];
        bool open = true;
        while (open && !stop_) {
            pollfd p[2] = {{Client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0) continue;
            for (int side = 0; side < 2 && open; ++side) {
                if (!(p[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t got = ::read(p[side].fd, buffer, sizeof(buffer));
                if (got <= 0) {
                    open = false;
                    break;
                }
                (side == 0 ? upstream_ : downstream_) += got;
                if (!writeAll(side == 0 ? server : Client, buffer, size_t(got))) open = false;
            }
        }
        ::close(server);
        ::close(Client);
    }
    static bool writeAll(int Fd, const char* Data, size_t Size) {
        while (Size > 0) {
            const ssize_t n = ::write(Fd, Data, Size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            Data += n;
            Size -= size_t(n);
        }
        return true;
    }

    uint16_t target_;
    int listen_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> upstream_{0}, downstream_{0};
    std::thread acceptor_;
    std::mutex lock_;
    std::vector<std::thread> sessions_;
};

// Bytes that reached a server against the time since the run started: at no sample may more have
// arrived than twice the limit allows for the time passed, plus Slack (what one transfer hands
// the connection at once). A slow machine only makes the run slower.
class TPaceWatch {
public:
    TPaceWatch(int64_t BytesPerSecond, int64_t Slack) : rate_(BytesPerSecond), slack_(Slack) { clock_.start(); }
    // Takes one sample of Arrived bytes now.
    void Sample(int64_t Arrived) {
        const double seconds = double(clock_.nsecsElapsed()) / 1e9;
        const double allowed = double(rate_) * seconds * 2 + double(slack_);
        last_ = Arrived;
        if (double(Arrived) > allowed && worst_.isEmpty())
            worst_ = QStringLiteral("%1 bytes had arrived after %2 s, at most %3 were allowed")
                         .arg(Arrived)
                         .arg(seconds, 0, 'f', 2)
                         .arg(qint64(allowed));
    }
    // Empty while every sample held; else the first that did not.
    QString Violation() const { return worst_; }
    int64_t Last() const { return last_; }
    double Seconds() const { return double(clock_.nsecsElapsed()) / 1e9; }

private:
    int64_t rate_, slack_;
    int64_t last_ = 0;
    QElapsedTimer clock_;
    QString worst_;
};

}  // namespace pacingtest
