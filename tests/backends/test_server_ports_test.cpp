// The test servers' start-up tells their own listener from another program's on the same port:
// a port found free can be taken by a server of a test running in parallel before the started
// server binds it, and that server's answers must not be taken for the started one's.
#include "servers/tls_test_server.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace test_server_ports_test {

// A socket of this process listening on 127.0.0.1 at a port the kernel chose.
class TPortHolder {
public:
    TPortHolder() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        port_ = testservers::BindLoopbackPort(fd_);
        if (::listen(fd_, 4) != 0) port_ = 0;
    }
    ~TPortHolder() { ::close(fd_); }
    TPortHolder(const TPortHolder&) = delete;
    TPortHolder& operator=(const TPortHolder&) = delete;
    uint16_t Port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A child that listens on Port and takes every connection (0: never listens) until it is killed.
void StartListener(QProcess& Child, uint16_t Port) {
    Child.start(QStringLiteral("python3"),
                {QStringLiteral("-c"),
                 QStringLiteral("import socket, sys, time\n"
                                "port = int(sys.argv[1])\n"
                                "if not port:\n"
                                "    time.sleep(600)\n"
                                "s = socket.socket(); s.bind(('127.0.0.1', port)); s.listen()\n"
                                "while True:\n"
                                "    s.accept()[0].close()\n"),
                 QString::number(Port)});
    ASSERT_TRUE(Child.waitForStarted(10000));
}

struct TStoppedChild {
    QProcess& Child;
    ~TStoppedChild() {
        Child.kill();
        Child.waitForFinished(10000);
    }
};

}  // namespace test_server_ports_test

using namespace test_server_ports_test;

TEST(TestServerPorts, AListenerBelongsToTheProcessTreeThatHoldsIt) {
    const TPortHolder held;
    ASSERT_NE(held.Port(), 0);
    QProcess bystander;
    const TStoppedChild stopBystander{bystander};
    StartListener(bystander, 0);

    EXPECT_TRUE(testservers::ListenerBelongsTo(::getpid(), held.Port()));
    EXPECT_FALSE(testservers::ListenerBelongsTo(pid_t(bystander.processId()), held.Port()));

    // A listener in a child is its parent's tree's too.
    QProcess child;
    const TStoppedChild stopChild{child};
    const uint16_t port = testservers::FreePort();
    StartListener(child, port);
    ASSERT_TRUE(testservers::WaitUntilAccepting(child, {port}, 120));
    EXPECT_TRUE(testservers::ListenerBelongsTo(pid_t(child.processId()), port));
    EXPECT_TRUE(testservers::ListenerBelongsTo(::getpid(), port));
    EXPECT_FALSE(testservers::ListenerBelongsTo(pid_t(bystander.processId()), port));
}

TEST(TestServerPorts, AServerIsNotReadyThroughAnotherProgramsListenerOnItsPort) {
    QProcess other;  // another program took the port first
    const TStoppedChild stopOther{other};
    const uint16_t port = testservers::FreePort();
    StartListener(other, port);
    ASSERT_TRUE(testservers::WaitUntilAccepting(other, {port}, 120));
    QProcess server;  // a server that never gets the port
    const TStoppedChild stopServer{server};
    StartListener(server, 0);
    EXPECT_FALSE(testservers::WaitUntilAccepting(server, {port}, 2));
}
