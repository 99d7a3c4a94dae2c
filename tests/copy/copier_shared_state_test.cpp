// What the run's thread reads of a copier while the copier's own thread runs a job: the progress
// the run shows asks the job's direction (CalcCompletionFactor), which the copier's thread sets as
// the job begins. Such fields are atomic, so that the two threads never meet on a plain field.
#include "copy_test_support.h"

#include <type_traits>

namespace {

TEST(CopierSharedState, TheDirectionTheRunReadsDuringAJobIsAtomic) {
    EXPECT_TRUE((std::is_same_v<decltype(TFileCopyClass::WeAreCopyingL2R), std::atomic<bool>>));
}

// A job in the copier's thread while the test, as the run's thread, reads its progress.
TEST_F(CopyTest, TheRunReadsAJobsProgressWhileTheCopierSetsItsDirection) {
    TTestCopier copier(Run.get());
    copier.RunSeparateThread = true;
    std::atomic<bool> reading{true};
    copier.Main = [&](TTestCopier& c) {
        // The direction as the job set it, seen from the copier's thread.
        return c.WeAreCopyingL2R.load() ? int64_t(0) : int64_t(5);
    };
    std::thread run([&] {
        while (reading.load()) copier.CalcCompletionFactor(copier.Position());
    });
    const QString from = Path(QStringLiteral("a.txt"));
    WriteTestFile(from, "a");
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(copier.Copy(from, Path(QStringLiteral("b.txt")), false, false), rcHandedToCopierThread);
        ASSERT_TRUE(WaitUntil([&] { return copier.CopierState.load() == csDone; }));
        EXPECT_EQ(copier.ResultCode, 0);
    }
    reading = false;
    run.join();
}

}  // namespace
