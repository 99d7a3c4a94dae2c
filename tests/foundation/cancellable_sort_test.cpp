#include "test_worker.h"
#include "fake_question_host.h"

#include "foundation/cancellable_sort.h"
#include "foundation/exceptions.h"
#include "foundation/generic_texts.h"
#include "foundation/zq_thread.h"

#include <algorithm>
#include <cmath>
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

// ---- Lists made of ascending runs (a listing's folders, one after the other).

// Runs of ascending values: each run Step apart from its first value on, Length values long.
struct TValueRun {
    int First;
    int Length;
    int Step = 1;
};
QList<void*> RunsOfValues(const std::vector<TValueRun>& Runs) {
    QList<void*> list;
    for (const TValueRun& run : Runs)
        for (int i = 0; i < run.Length; ++i) list << Item(run.First + i * run.Step);
    return list;
}

TEST_F(CancellableSort, AscendingRunsGiveTheFullSortsOrderWithFewComparisons) {
    struct Case {
        const char* Name;
        QList<void*> List;
        // Comparisons allowed per item: the merging's few, or the full sort's many.
        int PerItem;
    } const cases[] = {
        {"runs in another order",
         RunsOfValues({{300000, 1000}, {0, 100}, {500000, 100}, {100000, 100}, {600000, 2000}, {200000, 1},
                       {400000, 300}}),
         3},
        {"the folders' run first", [] {
             // The folder items of the top level, then each folder's items.
             QList<void*> list;
             for (int d = 0; d < 50; ++d) list << Item(d * 1000);
             for (int d = 0; d < 50; ++d)
                 for (int f = 1; f < 100; ++f) list << Item(d * 1000 + f);
             return list;
         }(), 3},
        {"interleaving runs", RunsOfValues({{0, 3000, 2}, {1, 3000, 2}}), 40},
        {"one run", RunsOfValues({{0, 5000}}), 2},
        {"descending", [] {
             QList<void*> list;
             for (int i = 5000; i > 0; --i) list << Item(i);
             return list;
         }(), 40},
    };
    for (const Case& c : cases) {
        QList<void*> list = c.List;
        gComparisons = 0;
        SortListCancellable(&list, &CompareValues, false, nullptr);
        EXPECT_EQ(list, SortedCopy(c.List)) << c.Name;
        EXPECT_LE(gComparisons, c.PerItem * c.List.size()) << c.Name;
    }
    EXPECT_TRUE(host_.Shown.empty());
}

// Items equal by their key keep the order the full sort alone gives them, whether the equal items
// stand side by side or in different runs.
struct TKeyedItem {
    int Key;
    int Id;
};
int CompareKeyedItems(void* a, void* b) {
    const int x = static_cast<TKeyedItem*>(a)->Key, y = static_cast<TKeyedItem*>(b)->Key;
    return x < y ? -1 : (x > y ? 1 : 0);
}

TEST_F(CancellableSort, EqualItemsInRunsKeepTheOrderOfTheFullSort) {
    const std::vector<std::vector<int>> layouts = {
        {0, 1, 2, 3, 3, 4, 5},                 // equal neighbours
        {0, 10, 20, 30, 40, 5, 15, 20, 35, 45},  // equal items in two runs
        {7, 3, 9, 3, 1, 8, 2, 7, 0, 5, 4, 6},   // equal items in no order
    };
    for (const std::vector<int>& keys : layouts) {
        std::vector<TKeyedItem> items;
        for (int copy = 0; copy < 300; ++copy)
            for (int k : keys) items.push_back({k + copy * 100, int(items.size())});
        QList<void*> list;
        for (TKeyedItem& item : items) list << &item;
        QList<void*> expected = list;
        QuickSortCancellable(expected, 0, expected.size() - 1, nullptr, false, &CompareKeyedItems);
        SortListCancellable(&list, &CompareKeyedItems, false, nullptr);
        EXPECT_EQ(list, expected) << keys.size();
    }
}

TEST_F(CancellableSort, DistinctItemsInNoOrderTakeAboutOneComparisonPerHalving) {
    // A folder's listing as the file system gives it: distinct names in no order.
    for (const int count : {2, 3, 100, 101, 5000}) {
        QList<void*> list;
        for (int i = 0; i < count; ++i) list << Item(i * 3);
        std::mt19937 random(count);
        std::shuffle(list.begin(), list.end(), random);
        const QList<void*> original = list;
        gComparisons = 0;
        SortListCancellable(&list, &CompareValues, false, nullptr);
        EXPECT_EQ(list, SortedCopy(original)) << count;
        // The full sort takes about 1.4 comparisons per halving and item, merging one at most
        // (plus the look for ascending runs).
        const double halvings = std::ceil(std::log2(double(count)));
        EXPECT_LE(gComparisons, int(count * (halvings + 0.5)) + 2) << count;
    }
}

TEST_F(CancellableSort, AStopConfirmedInAListOfRunsKeepsEveryItem) {
    host_.DialogAnswers = {TDecisionOutcome::Yes};
    const QList<void*> original = RunsOfValues({{0, 4000, 3}, {1, 4000, 3}, {2, 4000, 3}});
    QList<void*> list = original;
    PressCancelAtOnce();
    SortListCancellable(&list, &CompareValues, false, &gFlag);
    EXPECT_EQ(SortedCopy(list), SortedCopy(original));
    EXPECT_EQ(host_.Shown.size(), 1u);
    EXPECT_TRUE(gFlag);
}

}  // namespace
