// The status texts of the remote walkers of a walk that runs in a worker thread, as the thread
// that attends the walk shows them in the list-progress window's status label.
#include "prep_test_profile.h"
#include "remote_walker_double.h"

#include "foundation/fake_question_host.h"
#include "foundation/question_host.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

class WalkerStatusLabel : public ::testing::Test {
protected:
    void SetUp() override {
        auto right = std::make_unique<TRemoteWalkerDouble>(&p);
        Right = right.get();
        p.RightTraverser = std::move(right);
        p.RightIsFTP = true;
    }
    void TearDown() override { SetCurrentProgress(nullptr); }

    // The walker's back-end reports Text from a thread of its own, as a walk in a worker does.
    static void ReportFromWorker(TRemoteWalkerDouble& Walker, const QString& Text) {
        std::thread worker([&] { Walker.NotifyFTPStatus(Text, true); });
        worker.join();
    }

    TFakeQuestionHost host;
    TTestPrep p;
    TRemoteWalkerDouble* Right = nullptr;
};

TEST_F(WalkerStatusLabel, AStatusTextStoredByTheWorkerShowsOnceInTheListProgressLabel) {
    TFListProgress list;
    SetCurrentProgress(&list);
    list.StartMsg(QStringLiteral("Reading folders"));

    ReportFromWorker(*Right, QStringLiteral("Connecting to 127.0.0.1"));
    p.ShowWalkerStatusTexts();
    EXPECT_EQ(list.Label1.Caption(), QStringLiteral("Connecting to 127.0.0.1"));
    EXPECT_TRUE(host.ProgressMessages.contains(QStringLiteral("Connecting to 127.0.0.1")));

    // Shown once: a text that did not change since does not come back over a newer label.
    list.Label1.SetCaption(QStringLiteral("Building File List"));
    p.ShowWalkerStatusTexts();
    EXPECT_EQ(list.Label1.Caption(), QStringLiteral("Building File List"));

    ReportFromWorker(*Right, QStringLiteral("Logged in"));
    p.ShowWalkerStatusTexts();
    EXPECT_EQ(list.Label1.Caption(), QStringLiteral("Logged in"));
    list.StopEntirely();
}

TEST_F(WalkerStatusLabel, BothSidesRemoteTheLeftSidesTextIsShownLast) {
    auto left = std::make_unique<TRemoteWalkerDouble>(&p);
    TRemoteWalkerDouble* leftWalker = left.get();
    p.LeftTraverser = std::move(left);
    p.LeftisFTP = true;
    TFListProgress list;
    SetCurrentProgress(&list);
    list.StartMsg(QStringLiteral("Reading folders"));
    host.ProgressMessages.clear();

    ReportFromWorker(*leftWalker, QStringLiteral("left side listing"));
    ReportFromWorker(*Right, QStringLiteral("right side listing"));
    p.ShowWalkerStatusTexts();
    EXPECT_EQ(host.ProgressMessages, QStringList({"right side listing", "left side listing"}));
    list.StopEntirely();
}

TEST_F(WalkerStatusLabel, WithoutAListProgressWindowTheTextWaitsInTheWalker) {
    ReportFromWorker(*Right, QStringLiteral("Connecting to 127.0.0.1"));
    p.ShowWalkerStatusTexts();
    EXPECT_TRUE(host.ProgressMessages.isEmpty());
    QString text;
    ASSERT_TRUE(Right->TakeChangedStatusText(text));
    EXPECT_EQ(text, QStringLiteral("Connecting to 127.0.0.1"));
    EXPECT_FALSE(Right->TakeChangedStatusText(text));
}

}  // namespace
