// Sorting long pointer lists (the file lists of a comparison, remote listings) on the GUI thread
// without freezing the window and with a way out. Every 1000 scan steps the sort may let the
// application handle its pending events and, when the caller's cancel flag was set meanwhile (by a
// Cancel button handled then), asks whether to stop, with a 30-second count-down that answers No.
// No clears the flag and the sort goes on to a fully sorted list; Yes leaves the list partly
// sorted, every item still in it. Off the GUI thread the sort never asks and never stops: it clears
// the flag each time it finds it set.
//
// A list made of long runs of strictly ascending items (a listing's folders, one after the other)
// is sorted by merging its runs; the result is taken only where all items prove distinct, so it is
// the one order any sort gives. Equal items and lists of short runs go through the full sort
// (a quicksort), which alone decides the order of equal items.
//
// A step is a comparison after which a scan moves on; while runs are found and merged, every
// comparison is one, except the one that finds two neighbours equal. The step counter is one per thread and never
// reset, so where the checks fall depends on the sorts that ran before on that thread.
//
// Failure contract: raises only what Compare raises; an exception of the stop question counts as
// No.
#pragma once

#include <QList>
#include <atomic>

// Negative, zero or positive as Item1 sorts before, with or after Item2.
using TListSortCompare = int (*)(void* Item1, void* Item2);

// Sorts the whole list in place (nothing for a missing or empty list). CancelFlag may be nullptr.
void SortListCancellable(QList<void*>* List, TListSortCompare Compare, bool ProcessMessages,
                         std::atomic<int>* CancelFlag);
// The same for the item list of a remote-listing collection.
void SortFtpListItems(QList<void*>* Items, TListSortCompare Compare, bool ProcessMessages,
                      std::atomic<int>* CancelFlag);
// Sorts Items[L..R]; leaves at once when the user confirmed stopping.
void QuickSortCancellable(QList<void*>& Items, qsizetype L, qsizetype R, std::atomic<int>* CancelFlag,
                          bool ProcessMessages, TListSortCompare Compare);
// The stop question: false off the GUI thread; true without asking again while a question is
// shown or once the user confirmed stopping in this sort.
bool AskAbortSorting();
