/*
 * Exercises TArrayLocker's two levels of locking: a stable hold that several threads can share and
 * that a resize waits for, and element locks taken under it by index. Most scenarios call Init,
 * size the array, take the stable hold, then an element lock, and give them back in reverse order.
 * The threaded ones use Signal and Gathering to fix the order of events. Blocking is proved by a
 * flag set just before the blocking hold is released: the thread that waited must read it as true.
 */
#include "foundation/array_locker.h"

#include "foundation/exceptions.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A one-way signal between threads; waits are bounded so that a lock that never comes free fails
// the test instead of hanging it.
class Signal {
public:
    // The flag is never cleared, so a Wait that starts after Set returns at once, and it doesn't
    // matter which thread gets there first.
    void Set() {
        std::lock_guard<std::mutex> hold(m_);
        set_ = true;
        cv_.notify_all();
    }
    // Returns false if 20 seconds pass without Set. The predicate is checked under the mutex, so a
    // spurious wake-up or an early Set isn't misread.
    bool Wait() {
        std::unique_lock<std::mutex> hold(m_);
        return cv_.wait_for(hold, std::chrono::seconds(20), [this] { return set_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool set_ = false;
};

// Counts arrivals; Wait returns true once n threads have arrived.
class Gathering {
public:
    explicit Gathering(int n) : n_(n) {}
    void Arrive() {
        std::lock_guard<std::mutex> hold(m_);
        ++arrived_;
        cv_.notify_all();
    }
    bool Wait() {
        std::unique_lock<std::mutex> hold(m_);
        // Every arrival wakes the waiter, which goes back to sleep until the count reaches n_.
        // With n_ = 5, the first four wake-ups change nothing.
        return cv_.wait_for(hold, std::chrono::seconds(20), [this] { return arrived_ >= n_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int n_;
    int arrived_ = 0;
};

// Gives a thread that is about to block the chance to reach its wait. The tests stay correct
// without it; it only makes them exercise the waiting path.
void LetOthersReachTheirWait() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

// LockForResize waits for stable holders to leave, so the tests call this only after giving back
// their own stable hold. ResizeAndUnlock ends what LockForResize began, so the two must stay
// paired.
void SizeTo(TArrayLocker& locker, int32_t n) {
    locker.LockForResize();
    locker.ResizeAndUnlock(n);
}

// Turns the outcome of EnterElementLock into text that can be compared. A successful enter is
// undone straight away, so no element lock is left behind whichever way it goes.
std::string MessageOfEnter(TArrayLocker& locker, int32_t i) {
    try {
        locker.EnterElementLock(i);
    } catch (const Exception& e) {
        return e.Message().toStdString();
    }
    locker.LeaveElementLock(i);
    return "no exception";
}

}  // namespace

TEST(ArrayLocker, EnterElementLockWithoutStableHoldRaises) {
    TArrayLocker locker;
    locker.Init();
    // The array is still empty here, so index 0 is out of range as well. Getting this message
    // shows that the stable hold is checked before the index.
    EXPECT_EQ(MessageOfEnter(locker, 0), "Must call EnterArrayStable first.");
    SizeTo(locker, 3);
    EXPECT_EQ(MessageOfEnter(locker, 0), "Must call EnterArrayStable first.");
    locker.EnterArrayStable();
    locker.LeaveArrayStable();
    // A stable hold that has been given back counts no more than one never taken.
    EXPECT_EQ(MessageOfEnter(locker, 1), "Must call EnterArrayStable first.");
    locker.Done();
}

TEST(ArrayLocker, IndexOutsideTheElementsRaisesInvalidIndexWithTheLastIndex) {
    struct Case {
        int32_t count;
        int32_t index;
        const char* message;
    };
    // The number after the slash is the last valid index, count - 1: 5 elements give 4 and an
    // empty array gives -1. The final row is the boundary that must still succeed.
    const Case cases[] = {
        {5, -1, "EnterElementLock invalid idx:-1/4"},
        // Beyond the last element: refused even though the guard is free.
        {5, 5, "EnterElementLock invalid idx:5/4"},
        {5, 1000, "EnterElementLock invalid idx:1000/4"},
        {0, 0, "EnterElementLock invalid idx:0/-1"},
        {0, -1, "EnterElementLock invalid idx:-1/-1"},
        {5, 4, "no exception"},
    };
    for (const auto& c : cases) {
        TArrayLocker locker;
        locker.Init();
        SizeTo(locker, c.count);
        locker.EnterArrayStable();
        EXPECT_EQ(MessageOfEnter(locker, c.index), c.message) << c.count << " " << c.index;
        locker.LeaveArrayStable();
        // The refused call left the locker usable: a resize does not wait for a stray hold.
        SizeTo(locker, c.count + 1);
        EXPECT_EQ(locker.Count(), c.count + 1);
        locker.Done();
    }
}

TEST(ArrayLocker, LeaveElementLockOutsideTheElementsIsARangeError) {
    TArrayLocker locker;
    locker.Init();
    SizeTo(locker, 2);
    // No stable hold is taken here, so the range error doesn't depend on having one.
    for (int32_t i : {-1, 2, 50}) EXPECT_THROW(locker.LeaveElementLock(i), ERangeError) << i;
    locker.Done();
}

TEST(ArrayLocker, NegativeSizeIsARangeErrorAndLeavesTheGuard) {
    TArrayLocker locker;
    locker.Init();
    locker.LockForResize();
    EXPECT_THROW(locker.ResizeAndUnlock(-1), ERangeError);
    // The guard is free again: another thread can take the stable hold.
    Signal entered;
    std::thread user([&] {
        locker.EnterArrayStable();
        locker.LeaveArrayStable();
        entered.Set();
    });
    EXPECT_TRUE(entered.Wait());
    user.join();
    // The refused size left the count as it was after Init.
    EXPECT_EQ(locker.Count(), 0);
    locker.Done();
}

TEST(ArrayLocker, FiveThreadsHoldFiveElementsAtOnce) {
    TArrayLocker locker;
    locker.Init();
    SizeTo(locker, 5);
    Gathering allHolding(5);
    Signal release;
    std::vector<std::thread> threads;
    for (int32_t i = 0; i < 5; ++i)
        threads.emplace_back([&, i] {
            locker.EnterArrayStable();
            locker.EnterElementLock(i);
            // Each thread arrives while holding its element and keeps it until release. If the
            // element locks shut each other out, fewer than five would arrive and the bounded wait
            // would return false.
            allHolding.Arrive();
            release.Wait();
            locker.LeaveElementLock(i);
            locker.LeaveArrayStable();
        });
    EXPECT_TRUE(allHolding.Wait());
    release.Set();
    for (auto& t : threads) t.join();
    locker.Done();
}

TEST(ArrayLocker, SameElementIsExclusiveAndRecursiveForItsOwner) {
    TArrayLocker locker;
    locker.Init();
    SizeTo(locker, 1);
    locker.EnterArrayStable();
    locker.EnterElementLock(0);
    locker.EnterElementLock(0);  // the owner enters again without blocking
    locker.LeaveElementLock(0);

    std::atomic<bool> ownerLeft{false};
    Signal started, got;
    // A plain bool is enough because it is read only after join, which orders the thread's write
    // before the read.
    bool sawOwnerLeft = false;
    std::thread other([&] {
        locker.EnterArrayStable();
        // Set after the stable hold is taken, while the main thread still has its own, so this
        // also shows that the hold is shared.
        started.Set();
        locker.EnterElementLock(0);
        sawOwnerLeft = ownerLeft.load();
        locker.LeaveElementLock(0);
        locker.LeaveArrayStable();
        got.Set();
    });
    ASSERT_TRUE(started.Wait());
    LetOthersReachTheirWait();
    // Must come before the leave. Set afterwards, the other thread could get the lock and still
    // read false.
    ownerLeft = true;
    locker.LeaveElementLock(0);  // the owner's last hold
    EXPECT_TRUE(got.Wait());
    other.join();
    EXPECT_TRUE(sawOwnerLeft);
    locker.LeaveArrayStable();
    locker.Done();
}

TEST(ArrayLocker, LockForResizeReturnsOnlyAfterTheLastStableHolderLeaves) {
    TArrayLocker locker;
    locker.Init();
    SizeTo(locker, 2);
    Signal holding, resizerStarted, resized;
    std::atomic<bool> holderLeft{false};
    bool sawHolderLeft = false;

    std::thread holder([&] {
        locker.EnterArrayStable();
        holding.Set();
        // Keeps the stable hold until the resizer is running, so that LockForResize has a holder
        // to wait for.
        resizerStarted.Wait();
        LetOthersReachTheirWait();
        holderLeft = true;
        locker.LeaveArrayStable();
    });
    ASSERT_TRUE(holding.Wait());
    std::thread resizer([&] {
        resizerStarted.Set();
        locker.LockForResize();
        sawHolderLeft = holderLeft.load();
        locker.ResizeAndUnlock(4);
        resized.Set();
    });
    EXPECT_TRUE(resized.Wait());
    holder.join();
    resizer.join();
    EXPECT_TRUE(sawHolderLeft);
    EXPECT_EQ(locker.Count(), 4);
    locker.Done();
}

TEST(ArrayLocker, NewStableHoldersWaitWhileAResizeIsUnderWay) {
    TArrayLocker locker;
    locker.Init();
    locker.LockForResize();
    std::atomic<bool> resized{false};
    Signal started, entered;
    bool sawResized = false;
    std::thread user([&] {
        // Signalled before EnterArrayStable because that call should block until the main thread
        // resizes, and the main thread waits for this signal first.
        started.Set();
        locker.EnterArrayStable();
        sawResized = resized.load();
        locker.LeaveArrayStable();
        entered.Set();
    });
    ASSERT_TRUE(started.Wait());
    LetOthersReachTheirWait();
    resized = true;
    locker.ResizeAndUnlock(3);
    EXPECT_TRUE(entered.Wait());
    user.join();
    EXPECT_TRUE(sawResized);
    locker.Done();
}

TEST(ArrayLocker, ResizeKeepsTheLocksThatRemainWithTheirOwners) {
    struct Case {
        int32_t from;
        int32_t to;
        int32_t held;
    };
    // Each held index exists both before and after the resize. The shrinking cases include the
    // last survivor, 2 of 3, and the growing ones the last old element, 1 of 2.
    const Case cases[] = {{5, 3, 1}, {5, 3, 2}, {2, 8, 0}, {2, 8, 1}};
    for (const auto& c : cases) {
        TArrayLocker locker;
        locker.Init();
        SizeTo(locker, c.from);

        // The owner keeps its element lock across the resize (it let go of the stable hold).
        Signal owning, ownerMayLeave, ownerDone;
        std::atomic<bool> ownerLeft{false};
        std::thread owner([&] {
            locker.EnterArrayStable();
            locker.EnterElementLock(c.held);
            // The resize below waits for stable holders, while this thread waits for a signal sent
            // only after the resize. Keeping the hold would stall both until the bounded wait ran
            // out.
            locker.LeaveArrayStable();
            owning.Set();
            ownerMayLeave.Wait();
            LetOthersReachTheirWait();
            ownerLeft = true;
            locker.LeaveElementLock(c.held);
            ownerDone.Set();
        });
        ASSERT_TRUE(owning.Wait());
        SizeTo(locker, c.to);
        EXPECT_EQ(locker.Count(), c.to);

        // A second thread asking for the same element must wait for the owner: the lock is
        // still the one the owner holds, not a fresh one.
        bool sawOwnerLeft = false;
        Signal got;
        std::thread waiter([&] {
            locker.EnterArrayStable();
            // Lets the owner go only once the waiter has its stable hold and is about to ask for
            // the element.
            ownerMayLeave.Set();
            locker.EnterElementLock(c.held);
            sawOwnerLeft = ownerLeft.load();
            locker.LeaveElementLock(c.held);
            locker.LeaveArrayStable();
            got.Set();
        });
        EXPECT_TRUE(got.Wait());
        EXPECT_TRUE(ownerDone.Wait());
        owner.join();
        waiter.join();
        EXPECT_TRUE(sawOwnerLeft) << c.from << "->" << c.to << " element " << c.held;

        // Elements past a shrunk end are gone; the new ones of a grown array are usable.
        locker.EnterArrayStable();
        // For 5 to 3, index 3 is refused with "3/2". For 2 to 8, index 7 can be entered.
        if (c.to < c.from) {
            EXPECT_EQ(MessageOfEnter(locker, c.to),
                      "EnterElementLock invalid idx:" + std::to_string(c.to) + "/" + std::to_string(c.to - 1));
        } else {
            EXPECT_EQ(MessageOfEnter(locker, c.to - 1), "no exception");
        }
        locker.LeaveArrayStable();
        locker.Done();
    }
}

TEST(ArrayLocker, DoneRemovesEveryElementLock) {
    TArrayLocker locker;
    locker.Init();
    SizeTo(locker, 4);
    locker.Done();
    EXPECT_EQ(locker.Count(), 0);
    // The stable hold can still be taken after Done, so the refusal that follows comes from the
    // empty array, not from a missing hold.
    locker.EnterArrayStable();
    EXPECT_EQ(MessageOfEnter(locker, 0), "EnterElementLock invalid idx:0/-1");
    locker.LeaveArrayStable();
}
