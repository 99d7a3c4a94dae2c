#include "foundation/cancellable_sort.h"

#include "foundation/basics.h"
#include "foundation/generic_texts.h"
#include "foundation/question_host.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

// Unsigned, so that it wraps instead of overflowing in a long-running program. One per thread:
// threads that sort at once (the two sides of a listing) do not share one counter's cache line.
thread_local uint32_t tSortSteps = 0;
// A stop question is being shown on this thread.
thread_local bool tAsking = false;
// The user confirmed stopping the sort of this thread.
thread_local bool tStopping = false;

// Every thousandth step: the events and the stop question.
[[gnu::noinline]] bool thousandthStep(std::atomic<int>* CancelFlag, bool ProcessMessages) {
    // The application's events belong to the GUI thread; a worker has none to handle.
    if (ProcessMessages && IsGuiThread) QuestionHost().ProcessMessages();
    if (CancelFlag && CancelFlag->load()) {
        if (AskAbortSorting()) return true;
        CancelFlag->store(0);
    }
    return false;
}

// Counts one step; true when the sort must leave its current level. Taken at every comparison,
// so the count alone stays in the caller.
inline bool Step(std::atomic<int>* CancelFlag, bool ProcessMessages) {
    if (++tSortSteps % 1000 != 0) return false;
    return thousandthStep(CancelFlag, ProcessMessages);
}

// A list made of runs that each stand strictly ascending (a listing gives each folder's items in
// order, folder after folder) is sorted by merging its runs, which costs about two comparisons an
// item where the full sort costs one for every halving of the list. Items that are all distinct
// have one order, which every sort gives, so the merged list is taken only once a last pass finds
// every neighbour strictly before the next; equal items (whose order the full sort decides) and
// lists of short runs go through the full sort from the list as it was.
constexpr qsizetype kItemsPerRun = 8;

// The comparisons of the merging, each one a step.
struct TMergeCompare {
    TListSortCompare Compare;
    std::atomic<int>* CancelFlag;
    bool ProcessMessages;
    // The user confirmed stopping: the list stays as it was.
    bool Stopped = false;

    int operator()(void* A, void* B) {
        const int r = Compare(A, B);
        if (Step(CancelFlag, ProcessMessages)) Stopped = true;
        return r;
    }
};

// The number of leading items of Run (ascending, Count of them) that go before Key; with
// Inclusive also those equal to it. The search leaps ahead 1, 2, 4, ... items and then halves
// the last leap, so that a run that goes before Key in one piece costs few comparisons.
qsizetype LeadingBefore(void* const* Run, qsizetype Count, void* Key, bool Inclusive, TMergeCompare& Less) {
    const auto before = [&](qsizetype i) {
        const int r = Less(Run[i], Key);
        return Inclusive ? r <= 0 : r < 0;
    };
    qsizetype known = 0, leap = 1;  // Run[0..known) go before Key
    while (known < Count && !Less.Stopped) {
        const qsizetype probe = std::min(known + leap, Count) - 1;
        if (!before(probe)) {
            // Somewhere in [known, probe).
            qsizetype lo = known, hi = probe;
            while (lo < hi && !Less.Stopped) {
                const qsizetype mid = lo + (hi - lo) / 2;
                if (before(mid))
                    lo = mid + 1;
                else
                    hi = mid;
            }
            return lo;
        }
        known = probe + 1;
        leap *= 2;
    }
    return known;
}

void* const* MergeRuns(void* const* A, qsizetype CountA, void* const* B, qsizetype CountB, void** Out,
                       TMergeCompare& Less) {
    qsizetype i = 0, j = 0;
    while (i < CountA && j < CountB && !Less.Stopped) {
        const qsizetype fromA = LeadingBefore(A + i, CountA - i, B[j], true, Less);
        Out = std::copy(A + i, A + i + fromA, Out);
        i += fromA;
        if (i == CountA || Less.Stopped) break;
        const qsizetype fromB = LeadingBefore(B + j, CountB - j, A[i], false, Less);
        Out = std::copy(B + j, B + j + fromB, Out);
        j += fromB;
    }
    Out = std::copy(A + i, A + CountA, Out);
    return std::copy(B + j, B + CountB, Out);
}

// Sorts Items by merging its ascending runs. False, with Items as they were, when the full sort
// must decide (equal items, short runs); true when Items are sorted or the user confirmed stopping.
bool SortByMergingRuns(QList<void*>& Items, TListSortCompare Compare, bool ProcessMessages,
                       std::atomic<int>* CancelFlag) {
    const qsizetype count = Items.size();
    std::vector<qsizetype> runs{0};
    for (qsizetype i = 1; i < count; ++i) {
        const int r = Compare(Items[i - 1], Items[i]);
        // Equal neighbours: the full sort decides their order, and this look cost no step.
        if (r == 0) return false;
        if (Step(CancelFlag, ProcessMessages)) return true;
        if (r > 0) {
            runs.push_back(i);
            if (qsizetype(runs.size()) * kItemsPerRun > count) return false;
        }
    }
    if (runs.size() == 1) return true;
    runs.push_back(count);

    TMergeCompare less{Compare, CancelFlag, ProcessMessages};
    std::vector<void*> from(Items.cbegin(), Items.cend());
    std::vector<void*> to(static_cast<size_t>(count));
    while (runs.size() > 2) {
        std::vector<qsizetype> merged{0};
        for (size_t r = 0; r + 1 < runs.size(); r += 2) {
            const qsizetype a = runs[r], b = runs[r + 1], end = r + 2 < runs.size() ? runs[r + 2] : b;
            MergeRuns(from.data() + a, b - a, from.data() + b, end - b, to.data() + a, less);
            if (less.Stopped) return true;
            merged.push_back(end);
        }
        if (merged.back() != count) merged.push_back(count);
        runs = std::move(merged);
        from.swap(to);
    }
    for (qsizetype i = 1; i < count; ++i) {
        if (less(from[size_t(i - 1)], from[size_t(i)]) >= 0) return false;
        if (less.Stopped) return true;
    }
    std::copy(from.cbegin(), from.cend(), Items.begin());
    return true;
}

// Sorts Items by merging from single items up, which takes about one comparison for every halving
// of the list where the full sort takes nearly half as many again. Merging compares two items
// that are equal before it places either, so a comparison of 0 is met whenever the list holds
// equal items: then it gives false with Items as they were, and the full sort decides their order.
// Otherwise every sort gives the same order. True when Items are sorted or the user confirmed
// stopping (Items as they were).
bool SortByMerging(QList<void*>& Items, TListSortCompare Compare, bool ProcessMessages, std::atomic<int>* CancelFlag) {
    const qsizetype count = Items.size();
    std::vector<void*> from(Items.cbegin(), Items.cend());
    std::vector<void*> to(static_cast<size_t>(count));
    for (qsizetype width = 1; width < count; width *= 2) {
        for (qsizetype lo = 0; lo < count; lo += 2 * width) {
            const qsizetype mid = std::min(lo + width, count), hi = std::min(lo + 2 * width, count);
            qsizetype i = lo, j = mid, k = lo;
            while (i < mid && j < hi) {
                const int r = Compare(from[size_t(i)], from[size_t(j)]);
                if (r == 0) return false;
                if (Step(CancelFlag, ProcessMessages)) return true;
                to[size_t(k++)] = r < 0 ? from[size_t(i++)] : from[size_t(j++)];
            }
            std::copy(from.begin() + i, from.begin() + mid, to.begin() + k);
            std::copy(from.begin() + j, from.begin() + hi, to.begin() + k + (mid - i));
        }
        from.swap(to);
    }
    std::copy(from.cbegin(), from.cend(), Items.begin());
    return true;
}

}  // namespace

void SortListCancellable(QList<void*>* List, TListSortCompare Compare, bool ProcessMessages,
                         std::atomic<int>* CancelFlag) {
    tAsking = false;
    tStopping = false;
    if (!List || List->isEmpty()) return;
    if (SortByMergingRuns(*List, Compare, ProcessMessages, CancelFlag)) return;
    if (SortByMerging(*List, Compare, ProcessMessages, CancelFlag)) return;
    QuickSortCancellable(*List, 0, List->size() - 1, CancelFlag, ProcessMessages, Compare);
}

void SortFtpListItems(QList<void*>* Items, TListSortCompare Compare, bool ProcessMessages,
                      std::atomic<int>* CancelFlag) {
    SortListCancellable(Items, Compare, ProcessMessages, CancelFlag);
}

void QuickSortCancellable(QList<void*>& Items, qsizetype L, qsizetype R, std::atomic<int>* CancelFlag,
                          bool ProcessMessages, TListSortCompare Compare) {
    qsizetype i = 0;
    do {
        void* const pivot = Items[(L + R) / 2];
        i = L;
        qsizetype j = R;
        do {
            while (Compare(Items[i], pivot) < 0) {
                if (Step(CancelFlag, ProcessMessages)) return;
                ++i;
            }
            while (Compare(Items[j], pivot) > 0) {
                if (Step(CancelFlag, ProcessMessages)) return;
                --j;
            }
            if (i <= j) {
                std::swap(Items[i], Items[j]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (L < j) QuickSortCancellable(Items, L, j, CancelFlag, ProcessMessages, Compare);
        L = i;
    } while (i < R);
}

bool AskAbortSorting() {
    if (!IsGuiThread) return false;
    // Message processing during the question re-entered a sort on this thread.
    if (tAsking) return true;
    // Every enclosing level of a sort the user stopped leaves without asking again.
    if (tStopping) return true;
    tAsking = true;
    bool answer = false;
    try {
        answer = AskQ(qAbort(), false, false, 30) == 1;
    } catch (...) {
        answer = false;
    }
    tStopping = answer;
    tAsking = false;
    return answer;
}
