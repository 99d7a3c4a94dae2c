// The waits of a walker's retries end as soon as the run finds its server gone, whoever finds it
// (another copier, a back-end): neither the wait goes on nor the file is tried again afterwards.
#include "remote_walker_double.h"
#include "test_run_log.h"

#include "prep/prep_test_profile.h"
#include "remote/lost_servers.h"
#include "remote/remote_settings.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Each step of a retry wait; OnWaitStep runs after it is counted.
int waitSteps = 0;
std::function<void()> OnWaitStep;
void countStep(int32_t) {
    ++waitSteps;
    if (OnWaitStep) OnWaitStep();
}

class WalkerLostWaitTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedRetries = FTPRetries.load();
        FTPRetries = 3;
        ASSERT_TRUE(dir.isValid());
        walker = std::make_unique<TRemoteWalkerDouble>(&profile);
        walker->AddFile(QStringLiteral("/up/f.bin"), "content");
        // After the double's own quiet sleep: every step is counted.
        tSyncFTPTraverser::SetRetrySleep(&countStep);
        waitSteps = 0;
    }
    void TearDown() override {
        OnWaitStep = nullptr;
        walker.reset();
        ClearRemoteServerLost(&profile);
        FTPRetries = savedRetries;
    }

    QTemporaryDir dir;
    TTestPrep profile;
    std::unique_ptr<TRemoteWalkerDouble> walker;
    int32_t savedRetries = 3;
};

TEST_F(WalkerLostWaitTest, AWaitEndsAtTheStepInWhichTheRunsServerIsFoundGone) {
    struct Case {
        const char* Name;
        int MarkAfterStep;  // 0: marked before the wait
        int Steps;
    };
    const Case cases[] = {{"marked before the wait", 0, 0}, {"marked in the first step", 1, 1}, {"marked in the third step", 3, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ClearRemoteServerLost(&profile);
        waitSteps = 0;
        if (c.MarkAfterStep == 0) MarkRemoteServerLost(&profile);
        OnWaitStep = [&] {
            if (waitSteps == c.MarkAfterStep) MarkRemoteServerLost(&profile);
        };
        walker->RetryWait(20, false);
        EXPECT_EQ(waitSteps, c.Steps);
    }
}

TEST_F(WalkerLostWaitTest, AnUploadWaitingToRetryIsNotTriedAgainOnceAnotherCopierFoundTheServerGone) {
    const QString source = dir.filePath(QStringLiteral("src.bin"));
    WriteTestFile(source, "new content");
    int tries = 0;
    // The server still answers this walker; its first try fails in a way that is worth another.
    walker->FailTransfer = [&](const QString&) {
        ++tries;
        return QStringLiteral("Connection reset by peer");
    };
    // While the walker waits for its next try, another copier finds the server gone.
    OnWaitStep = [&] { MarkRemoteServerLost(&profile); };
    EXPECT_THROW(walker->ZQPut(source, nullptr, 0, true, false, false, nullptr, QStringLiteral("/up/f.bin"), false, false,
                               -1, nullptr, nullptr, false),
                 EZQFTPError);
    EXPECT_EQ(tries, 1);
    EXPECT_EQ(waitSteps, 1);
    EXPECT_EQ(walker->Content(QStringLiteral("/up/f.bin")), "content");
}

}  // namespace
