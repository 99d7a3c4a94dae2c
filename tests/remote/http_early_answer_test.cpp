// An upload counts only when its whole body went out: a server on 127.0.0.1 that answers "201
// Created" to a PUT before it has read the body (as one that stops reading after a part of it
// may) has not stored the file, whichever of the three HTTP libraries sent it.
#include "remote/http_client.h"
#include "servers/loopback_socket.h"

#include <QBuffer>
#include <QByteArray>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace http_early_answer_test {

// Answers every request on 127.0.0.1 with "201 Created" as soon as its header has arrived, and
// then reads and drops whatever else the client sends until it closes.
class TEarlyAnswerServer {
public:
    TEarlyAnswerServer() {
        listen_ = testservers::ListenOnLoopback(&port_, 8);
        if (listen_ < 0) return;
        thread_ = std::thread([this] { serve(); });
    }
    ~TEarlyAnswerServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listen_ >= 0) ::close(listen_);
    }
    uint16_t Port() const { return port_; }
    int Requests() const { return requests_.load(); }

private:
    void serve() {
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) converse(client);
        }
    }
    void converse(int Client) {
        QByteArray pending;
        char buffer[8192];
        while (!stop_) {
            pollfd p{Client, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t got = ::read(Client, buffer, sizeof(buffer));
            if (got <= 0) break;
            pending.append(buffer, got);
            // Each complete request header gets its answer at once; body bytes are dropped.
            qsizetype end;
            while ((end = pending.indexOf("\r\n\r\n")) >= 0 && pending.left(end).contains("HTTP/1.1")) {
                pending = pending.mid(end + 4);
                ++requests_;
                const QByteArray answer = "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n";
                if (::write(Client, answer.constData(), size_t(answer.size())) != answer.size()) break;
            }
            if (pending.size() > 65536) pending = pending.right(8);
        }
        ::close(Client);
    }

    int listen_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

std::unique_ptr<TZQHttpBase> makeClient(int Library) {
    if (Library == 2) return std::make_unique<TZQHttpSBB>(nullptr);
    return std::make_unique<TZQHttpSynapse>(nullptr);
}

// A client that asks "Expect: 100-continue" (libraries 2 and 3 can) and gets a final answer
// instead sends no body: the answer is no confirmation of a stored file.
TEST(HttpEarlyAnswer, AnUploadAnsweredBeforeItsWholeBodyWentOutIsNotStored) {
    for (int library = 2; library <= 3; ++library) {
        SCOPED_TRACE(library);
        TEarlyAnswerServer server;
        ASSERT_NE(server.Port(), 0);
        auto client = makeClient(library);
        client->SetUseExpect100(true);
        client->SetTimeout(30000);
        QByteArray data(400000, 'x');
        QBuffer source(&data);
        source.open(QIODevice::ReadOnly);
        std::string outcome = "stored";
        try {
            client->Put(QStringLiteral("http://127.0.0.1:%1/d/f.bin").arg(server.Port()), &source);
        } catch (const EZQSocketError& e) {
            outcome = e.Message().toStdString();
        }
        EXPECT_NE(outcome, "stored");
        EXPECT_EQ(server.Requests(), 1);
    }
}

}  // namespace http_early_answer_test
