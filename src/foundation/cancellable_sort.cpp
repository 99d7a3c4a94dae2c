#include "foundation/cancellable_sort.h"

#include "foundation/basics.h"
#include "foundation/generic_texts.h"
#include "foundation/question_host.h"

#include <cstdint>
#include <utility>

namespace {

// Unsigned, so that it wraps instead of overflowing in a long-running program. One per thread:
// threads that sort at once (the two sides of a listing) do not share one counter's cache line.
thread_local uint32_t tSortSteps = 0;
// A stop question is being shown on this thread.
thread_local bool tAsking = false;
// The user confirmed stopping the sort of this thread.
thread_local bool tStopping = false;

// Counts one step; true when the sort must leave its current level.
bool Step(std::atomic<int>* CancelFlag, bool ProcessMessages) {
    if (++tSortSteps % 1000 != 0) return false;
    // The application's events belong to the GUI thread; a worker has none to handle.
    if (ProcessMessages && IsGuiThread) QuestionHost().ProcessMessages();
    if (CancelFlag && CancelFlag->load()) {
        if (AskAbortSorting()) return true;
        CancelFlag->store(0);
    }
    return false;
}

}  // namespace

void SortListCancellable(QList<void*>* List, TListSortCompare Compare, bool ProcessMessages,
                         std::atomic<int>* CancelFlag) {
    tAsking = false;
    tStopping = false;
    if (List && !List->isEmpty()) QuickSortCancellable(*List, 0, List->size() - 1, CancelFlag, ProcessMessages, Compare);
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
