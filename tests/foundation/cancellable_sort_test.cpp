#include "test_worker.h"
#include "fake_question_host.h"

#include "foundation/cancellable_sort.h"
#include "foundation/exceptions.h"
#include "foundation/generic_texts.h"
#include "foundation/zq_thread.h"

#include <algorithm>
#include <random>
#include <thread>

namespace {

// Items are numbers carried in the pointers themselves.
void* Item(intptr_t value) { return reinterpret_cast<void*>(value); }
intptr_t Value(void* item) { return reinterpret_cast<intptr_t>(item); }

// The flag the next comparison sets, and how often a comparison found it cleared again.
std::atomic<int> gFlag{0};
std::atomic<bool> gSetFlagInCompare{false};
std::atomic<int> gFoundCleared{0};
std::atomic<int> gComparisons{0};

int CompareValues(void* a, void* b) {
    ++gComparisons;
    if (gSetFlagInCompare && !gFlag.exchange(1)) ++gFoundCleared;
    return Value(a) < Value(b) ? -1 : (Value(a) > Value(b) ? 1 : 0);
}

QList<void*> Shuffled(int count) {
    QList<void*> list;
    for (int i = 0; i < count; ++i) list << Item(i % 7919);
    std::mt19937 random(count);
    std::shuffle(list.begin(), list.end(), random);
    return list;
}

bool IsSorted(const QList<void*>& list) {
    return std::is_sorted(list.begin(), list.end(), [](void* a, void* b) { return Value(a) < Value(b); });
}

QList<void*> SortedCopy(QList<void*> list) {
    std::sort(list.begin(), list.end(), [](void* a, void* b) { return Value(a) < Value(b); });
    return list;
}

// Sorts run on the test's main thread, the GUI thread; the host answers the stop question.
class CancellableSort : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(IsGuiThread);
        gFlag = 0;
        gSetFlagInCompare = false;
        gFoundCleared = 0;
        gComparisons = 0;
        NoDialogs = false;
    }
    void TearDown() override { gSetFlagInCompare = false; }

    // The Cancel button pressed right at the start of the sort.
    void PressCancelAtOnce() { gFlag = 1; }

    TFakeQuestionHost host_;
};

TEST_F(CancellableSort, AnEmptyOrMissingListAsksNothing) {
    PressCancelAtOnce();
    QList<void*> empty;
    SortListCancellable(&empty, &CompareValues, true, &gFlag);
    SortListCancellable(nullptr, &CompareValues, true, &gFlag);
    SortFtpListItems(nullptr, &CompareValues, true, &gFlag);
    EXPECT_EQ(gComparisons, 0);
    EXPECT_TRUE(host_.Shown.empty());
    EXPECT_EQ(host_.MessagesProcessed, 0);
    EXPECT_TRUE(gFlag);
}

TEST_F(CancellableSort, SortsWithoutACancelFlag) {
    for (int count : {1, 2, 3, 10, 1000, 30000}) {
        QList<void*> list = Shuffled(count);
        const QList<void*> expected = SortedCopy(list);
        SortListCancellable(&list, &CompareValues, false, nullptr);
        EXPECT_EQ(list, expected) << count;
    }
    EXPECT_TRUE(host_.Shown.empty());
}

TEST_F(CancellableSort, TheAnswerNoOrTheCountDownRunningOutSortsFullyAndClearsTheFlag) {
    for (TDecisionOutcome outcome : {TDecisionOutcome::No, TDecisionOutcome::RanOut}) {
        host_.Shown.clear();
        host_.DialogAnswers = {outcome};
        QList<void*> list = Shuffled(20000);
        const QList<void*> expected = SortedCopy(list);
        PressCancelAtOnce();
        SortListCancellable(&list, &CompareValues, false, &gFlag);
        EXPECT_EQ(list, expected);
        EXPECT_FALSE(gFlag);
        ASSERT_EQ(host_.Shown.size(), 1u);
        const auto& question = host_.Shown[0];
        EXPECT_EQ(question.Kind, QStringLiteral("dialog"));
        EXPECT_EQ(question.Text, qAbort());
        EXPECT_FALSE(question.Default);
        EXPECT_FALSE(question.CanCancel);
        EXPECT_EQ(question.TimeOut, 30);
    }
}

TEST_F(CancellableSort, TheAnswerYesStopsWithEveryItemStillInTheList) {
    host_.DialogAnswers = {TDecisionOutcome::Yes};
    QList<void*> list = Shuffled(20000);
    const QList<void*> expected = SortedCopy(list);
    PressCancelAtOnce();
    SortFtpListItems(&list, &CompareValues, false, &gFlag);
    EXPECT_FALSE(IsSorted(list));
    EXPECT_EQ(SortedCopy(list), expected);
    // Asked once; the enclosing levels leave without asking again.
    EXPECT_EQ(host_.Shown.size(), 1u);
    EXPECT_TRUE(gFlag);

    // The next sort starts afresh: it asks again when the flag is set.
    host_.DialogAnswers = {TDecisionOutcome::No};
    SortListCancellable(&list, &CompareValues, false, &gFlag);
    EXPECT_EQ(list, expected);
    EXPECT_EQ(host_.Shown.size(), 2u);
}

TEST_F(CancellableSort, NoDialogsLetsTheSortRunToTheEnd) {
    NoDialogs = true;
    QList<void*> list = Shuffled(20000);
    const QList<void*> expected = SortedCopy(list);
    PressCancelAtOnce();
    SortListCancellable(&list, &CompareValues, false, &gFlag);
    EXPECT_EQ(list, expected);
    EXPECT_FALSE(gFlag);
    EXPECT_TRUE(host_.Shown.empty());
}

TEST_F(CancellableSort, AFailingQuestionCountsAsNo) {
    host_.WhileShown = [](const TFakeQuestionHost::TShown&) { throw EConvertError(QStringLiteral("no window")); };
    QList<void*> list = Shuffled(20000);
    const QList<void*> expected = SortedCopy(list);
    PressCancelAtOnce();
    SortListCancellable(&list, &CompareValues, false, &gFlag);
    EXPECT_EQ(list, expected);
    EXPECT_FALSE(gFlag);
    EXPECT_EQ(host_.Shown.size(), 1u);
}

TEST_F(CancellableSort, OffTheGuiThreadItNeverAsksAndClearsTheFlagEachTimeItFindsIt) {
    struct Case {
        const char* name;
        std::function<void(const std::function<void()>&)> run;
    } const cases[] = {
        {"plain thread", [](const std::function<void()>& body) { std::thread(body).join(); }},
        {"own thread class",
         [](const std::function<void()>& body) {
             std::unique_ptr<TWorker> worker(CreateZQThread<TWorker>(body));
             worker->SetStopTimeout(24 * 3600 * 1000);
             worker->WaitFor();
         }},
    };
    for (const Case& c : cases) {
        gFoundCleared = 0;
        gFlag = 0;
        QList<void*> list = Shuffled(20000);
        const QList<void*> expected = SortedCopy(list);
        // Every comparison presses Cancel again.
        gSetFlagInCompare = true;
        c.run([&] { SortListCancellable(&list, &CompareValues, true, &gFlag); });
        gSetFlagInCompare = false;
        EXPECT_EQ(list, expected) << c.name;
        EXPECT_GT(gFoundCleared, 10) << c.name;
    }
    EXPECT_TRUE(host_.Shown.empty());
    EXPECT_EQ(host_.MessagesProcessed, 0);
}

TEST_F(CancellableSort, MessagesAreProcessedEveryThousandSteps) {
    QList<void*> list = Shuffled(20000);
    SortListCancellable(&list, &CompareValues, false, nullptr);
    EXPECT_EQ(host_.MessagesProcessed, 0);
    list = Shuffled(20000);
    SortListCancellable(&list, &CompareValues, true, nullptr);
    // Far fewer checks than comparisons, but some.
    EXPECT_GT(host_.MessagesProcessed, 0);
    EXPECT_LT(host_.MessagesProcessed, gComparisons / 500);
    EXPECT_TRUE(IsSorted(list));
}

TEST_F(CancellableSort, ASortWithoutStepsNeverLooksAtTheFlag) {
    // Equal items stop every scan at once, so no comparison is a step.
    QList<void*> list;
    for (int i = 0; i < 5000; ++i) list << Item(42);
    PressCancelAtOnce();
    SortListCancellable(&list, &CompareValues, true, &gFlag);
    EXPECT_GT(gComparisons, 5000);
    EXPECT_TRUE(gFlag);
    EXPECT_TRUE(host_.Shown.empty());
    EXPECT_EQ(host_.MessagesProcessed, 0);
}

TEST_F(CancellableSort, TheCancelButtonHandledDuringMessageProcessingIsNoticed) {
    // The Cancel button is pressed while the sort lets the window handle its events.
    host_.OnProcessMessages = [] { gFlag = 1; };
    host_.DialogAnswers = {TDecisionOutcome::No, TDecisionOutcome::No};
    QList<void*> list = Shuffled(5000);
    SortListCancellable(&list, &CompareValues, true, &gFlag);
    EXPECT_TRUE(IsSorted(list));
    EXPECT_EQ(int(host_.Shown.size()), host_.MessagesProcessed);
}

TEST(CancellableSortQuestion, OffTheGuiThreadTheQuestionIsNeverAsked) {
    TFakeQuestionHost host;
    host.DialogAnswers = {TDecisionOutcome::Yes};
    bool answer = true;
    std::thread([&] { answer = AskAbortSorting(); }).join();
    EXPECT_FALSE(answer);
    EXPECT_TRUE(host.Shown.empty());
}

}  // namespace
