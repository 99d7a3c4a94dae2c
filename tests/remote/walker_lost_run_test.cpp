// A walker whose run found its server gone (the run-wide mark of remote/lost_servers.h, set by any
// copier, a back-end or the walker itself): none of its further steps sends anything to the server
// (no enquiry whether it answers, no reconnection, no size lookup, no further try of a transfer),
// and a run that starts afresh asks the server again and finds it back.
#include "remote_walker_double.h"
#include "test_run_log.h"

#include "prep/prep_test_profile.h"
#include "remote/lost_servers.h"
#include "remote/remote_settings.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class WalkerLostRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedRetries = FTPRetries.load();
        FTPRetries = 3;
        ASSERT_TRUE(dir.isValid());
        walker = std::make_unique<TRemoteWalkerDouble>(&profile);
        walker->AddFile(QStringLiteral("/up/f.bin"), "content");
        server().Calls.clear();
    }
    void TearDown() override {
        walker.reset();
        ClearRemoteServerLost(&profile);
        FTPRetries = savedRetries;
    }
    TBackendDouble& server() { return walker->Server; }

    QTemporaryDir dir;
    TTestPrep profile;
    std::unique_ptr<TRemoteWalkerDouble> walker;
    int32_t savedRetries = 3;
};

TEST_F(WalkerLostRunTest, NoStepOfAMarkedRunReachesTheServer) {
    MarkRemoteServerLost(&profile);
    struct Step {
        const char* Name;
        std::function<void()> Run;
    };
    const std::vector<Step> steps = {
        {"enquiry whether the server answers", [&] { EXPECT_FALSE(walker->ServerAnswers(QStringLiteral("/up/f.bin"))); }},
        {"connection check", [&] { EXPECT_FALSE(walker->CheckConnection()); }},
        {"connection check with retries", [&] { EXPECT_THROW(walker->CheckConnectionWithRetries(), EZQFTPNotConnected); }},
        {"reconnection with retries", [&] { EXPECT_THROW(walker->ReconnectWithRetries(), EZQFTPNotConnected); }},
        {"size lookup with retries",
         [&] {
             EXPECT_EQ(walker->TravGetFileSize(QStringLiteral("/up/f.bin"), true, false, true, 3, 0), -1);
             EXPECT_TRUE(walker->SizeLookupFailed);
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.Name);
        server().Calls.clear();
        step.Run();
        EXPECT_EQ(server().Calls, QStringList());
        EXPECT_TRUE(walker->ServerLost);
    }
    EXPECT_EQ(walker->Content(QStringLiteral("/up/f.bin")), "content");
}

TEST_F(WalkerLostRunTest, AnUploadThatFailsInAMarkedRunIsNotTriedAgain) {
    const QString source = dir.filePath(QStringLiteral("src.bin"));
    WriteTestFile(source, "new content");
    int tries = 0;
    // Another copier of the run finds the server gone while this transfer is under way.
    walker->FailTransfer = [&](const QString&) {
        ++tries;
        MarkRemoteServerLost(&profile);
        return QStringLiteral("Connection reset by peer");
    };
    EXPECT_THROW(walker->ZQPut(source, nullptr, 0, true, false, false, nullptr, QStringLiteral("/up/f.bin"), false, false,
                               -1, nullptr, nullptr, false),
                 EZQFTPError);
    EXPECT_EQ(tries, 1);
    EXPECT_EQ(server().Calls.filter(QStringLiteral("connect")), QStringList());
    EXPECT_EQ(walker->Content(QStringLiteral("/up/f.bin")), "content");
}

TEST_F(WalkerLostRunTest, ARunThatStartsAfreshAsksTheServerAgainAndFindsItBack) {
    // The last run found the server gone; the walker still knows it as lost.
    MarkRemoteServerLost(&profile);
    EXPECT_FALSE(walker->ServerAnswers(QStringLiteral("/up/f.bin")));
    EXPECT_FALSE(walker->FTPConnected());
    // A new run, or the retry of this one after its pause, starts unmarked.
    ClearRemoteServerLost(&profile);
    server().Calls.clear();
    EXPECT_TRUE(walker->CheckConnection());
    EXPECT_FALSE(walker->ServerLost);
    EXPECT_TRUE(walker->FTPConnected());
    EXPECT_FALSE(server().Calls.isEmpty());
    EXPECT_FALSE(RemoteServerLost(&profile));
}

}  // namespace
