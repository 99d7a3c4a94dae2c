/*
 * Checks how the progress dialog counts its users, how its cancel flag is seen from another
 * thread, and that a worker thread gets no dialog at all.
 */
#include "fake_question_host.h"

#include "foundation/question_host.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(ProgressDialog, ShowsWhileAnyUserHasStartedItAndNotStopped) {
    ASSERT_TRUE(IsGuiThread);
    TFakeQuestionHost host;
    TFProgress progress;
    // Stands for a cancel left over from earlier work; Start has to clear it.
    progress.SetCanceling(true);
    progress.Start("Sorting", 200);
    EXPECT_TRUE(progress.IsBeingUsed());
    EXPECT_TRUE(progress.Visible());
    EXPECT_FALSE(progress.Canceling());
    EXPECT_EQ(progress.Caption(), "Sorting");
    EXPECT_EQ(progress.Total(), 200);
    progress.Report(150);
    EXPECT_EQ(progress.Position(), 150);
    // Counts as a second user, like another Start, so the first Stop below leaves the dialog
    // visible and the second hides it.
    progress.StartMsg("Comparing");
    EXPECT_EQ(progress.Label1.Caption(), "Comparing");
    progress.Stop();
    EXPECT_TRUE(progress.Visible());
    EXPECT_TRUE(progress.IsBeingUsed());
    progress.Stop();
    EXPECT_FALSE(progress.Visible());
    EXPECT_FALSE(progress.IsBeingUsed());
    progress.Stop();  // one stop too many changes nothing
    EXPECT_FALSE(progress.IsBeingUsed());

    progress.Start("a", 1);
    progress.Start("b", 1);
    // Ends both users at once, where Stop would have to be called twice.
    progress.StopEntirely();
    EXPECT_FALSE(progress.IsBeingUsed());
    EXPECT_FALSE(progress.Visible());
}

TEST(ProgressDialog, CancelFlagIsOneAtomicIntForEveryPoller) {
    TFProgress progress;
    std::atomic<int>* flag = progress.CancelingFlag();
    EXPECT_EQ(flag->load(), 0);
    progress.SetCanceling(true);
    int seen = 0;
    std::thread([&] { seen = flag->load(); }).join();
    EXPECT_NE(seen, 0);
    EXPECT_EQ(progress.CancelButtonCaption(), "Cancel");
    progress.SetCancelButtonCaption("Skip");
    EXPECT_EQ(progress.CancelButtonCaption(), "Skip");
}

TEST(ProgressDialog, WorkerThreadsHaveNoDialogAndNoListProgress) {
    // A non-null start value, never dereferenced, so the null found later must come from
    // FProgress.
    TFProgress* seen = reinterpret_cast<TFProgress*>(1);
    std::thread([&] { seen = FProgress(); }).join();
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(GetCurrentListProgress(), nullptr);
}

}  // namespace
