#include "platform/named_mutex.h"
#include "platform/os_error.h"
#include "platform/pipe_client.h"
#include "platform/pipe_server.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

bool Eventually(const std::function<bool()>& Condition) {
    for (int i = 0; i < 500; ++i) {
        if (Condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Condition();
}

class PipeServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        const QString run = Dir.filePath(QStringLiteral("run"));
        ASSERT_TRUE(QDir().mkpath(run));
        QFile::setPermissions(run, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        SetNamedMutexFolder(run);
    }
    void TearDown() override { SetNamedMutexFolder(QString()); }
    QTemporaryDir Dir;
};

}  // namespace

TEST_F(PipeServerTest, FirstToActivateOwnsTheName_MessagesGoBothWays) {
    TPipeServer first, second;
    first.SetPipeName(QStringLiteral("TestPipe"));
    second.SetPipeName(QStringLiteral("TestPipe"));
    std::mutex lock;
    QList<uint32_t> connected, gone;
    QByteArray received;
    first.OnPipeConnect = [&](uint32_t pipe) {
        std::lock_guard guard(lock);
        connected.append(pipe);
    };
    first.OnPipeDisconnect = [&](uint32_t pipe) {
        std::lock_guard guard(lock);
        gone.append(pipe);
    };
    first.OnPipeMessage = [&](uint32_t, const QByteArray& message) {
        std::lock_guard guard(lock);
        received = message;
    };
    ASSERT_TRUE(first.Activate());
    EXPECT_FALSE(second.Activate());
    EXPECT_EQ(GetLastOSError(), 183);

    TPipeClient client;
    client.SetPipeName(QStringLiteral("TestPipe"));
    QByteArray answer;
    std::atomic<bool> answered{false};
    client.OnPipeMessage = [&](TPipeClient*, int, QIODevice& stream) {
        answer = stream.readAll();
        answered = true;
    };
    client.OnMessageWaiting = [&] { client.DeliverMessages(); };
    ASSERT_TRUE(client.Connect(1000));
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard guard(lock);
        return connected.size() == 1;
    }));
    const QByteArray record(537, 'r');
    ASSERT_TRUE(client.Write(record.constData(), int(record.size())));
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard guard(lock);
        return received == record;
    }));
    const uint32_t pipe = connected.first();
    ASSERT_TRUE(first.Write(pipe, "hello", 5));
    ASSERT_TRUE(Eventually([&] { return answered.load(); }));
    EXPECT_EQ(answer, QByteArray("hello"));
    EXPECT_FALSE(first.Write(pipe + 1000, "x", 1));

    client.Disconnect(false);
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard guard(lock);
        return gone.size() == 1;
    }));
    EXPECT_EQ(gone.first(), pipe);
    EXPECT_TRUE(first.ClientPipes().empty());

    // Given up, the name goes to the next one.
    first.Deactivate();
    EXPECT_TRUE(second.Activate());
}

TEST_F(PipeServerTest, ClientLearnsWhenTheServerGoes) {
    TPipeServer server;
    server.SetPipeName(QStringLiteral("GoingPipe"));
    ASSERT_TRUE(server.Activate());
    TPipeClient client;
    client.SetPipeName(QStringLiteral("GoingPipe"));
    std::atomic<bool> lost{false};
    client.OnPipeDisconnect = [&] { lost = true; };
    ASSERT_TRUE(client.Connect(1000));
    server.Deactivate();
    EXPECT_TRUE(Eventually([&] { return lost.load(); }));
    EXPECT_FALSE(client.Connected());
}
