// Guards a growable array whose elements several threads work on at once: one recursive lock per
// element, so threads on different elements never wait for each other, and a shared "stable"
// hold that keeps the array's size while any thread works on an element.
//
// Users of elements: EnterArrayStable; EnterElementLock(i) ... LeaveElementLock(i) for each
// element; LeaveArrayStable. The owner that resizes the array: LockForResize; resize the array;
// ResizeAndUnlock(new length). The owner sizes the locker before it hands elements out, so an
// index beyond the last element is a caller's error, never a reason to grow.
//
// Failure contract: EnterElementLock raises Exception for a call without the stable hold and for
// an index outside the elements; LeaveElementLock raises ERangeError for an index outside them,
// and ResizeAndUnlock for a negative count (after leaving the guard).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct TArrayLocker {
    // Count 0, no element locks, nobody holding the stable state.
    void Init();
    // Waits until nobody holds the stable state and removes every element lock.
    void Done();

    void EnterArrayStable();
    void LeaveArrayStable();

    void EnterElementLock(int32_t i);
    void LeaveElementLock(int32_t i);

    // Waits until nobody holds the stable state; returns holding the guard, which keeps new
    // stable holders waiting until ResizeAndUnlock.
    void LockForResize();
    // Sets the number of element locks to n and leaves the guard. Locks that stay keep their
    // identity: a thread that owns or waits for one is not disturbed.
    void ResizeAndUnlock(int32_t n);

    int32_t Count() const { return count_.load(); }

private:
    std::atomic<int32_t> count_{0};
    // Each lock lives in storage of its own, so that resizing the vector never moves a lock.
    std::vector<std::unique_ptr<std::recursive_mutex>> elementLocks_;
    std::atomic<int32_t> stableCount_{0};
    std::recursive_mutex guard_;
};
