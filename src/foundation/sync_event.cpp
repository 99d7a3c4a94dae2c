#include "foundation/sync_event.h"

#include <chrono>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// Notifies while holding the lock: a waiter that sees the event set may destroy it at once, so
// nothing may touch the event after the lock is released.
void TSyncEvent::SetEvent() {
    // Already set: every waiter was woken when it became set, and a reset that comes after this
    // look cancels this set as it would cancel one made under the lock. Many threads that report
    // to one event then do not queue on its lock. The fence pairs with the one in ResetEvent: what
    // the setter wrote before is seen by a resetter that then looks, or the setter sees the reset.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (set_.load(std::memory_order_relaxed)) return;
    std::lock_guard lock(mutex_);
    set_.store(true, std::memory_order_release);
    cond_.notify_all();
}

void TSyncEvent::ResetEvent() {
    {
        std::lock_guard lock(mutex_);
        set_.store(false, std::memory_order_relaxed);
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

bool TSyncEvent::WaitFor(int TimeoutMs) {
    std::unique_lock lock(mutex_);
    const auto isSet = [this] { return set_.load(std::memory_order_relaxed); };
    if (TimeoutMs < 0) {
        cond_.wait(lock, isSet);
        return true;
    }
    return cond_.wait_for(lock, std::chrono::milliseconds(TimeoutMs), isSet);
}

bool TSyncEvent::WaitFor(int TimeoutMs, int SpinMicros) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(SpinMicros);
    for (int round = 0;; ++round) {
        if (set_.load(std::memory_order_acquire)) return true;
        if ((round & 63) == 63 && std::chrono::steady_clock::now() >= until) break;
#if defined(__x86_64__) || defined(__i386__)
        _mm_pause();
#else
        std::this_thread::yield();
#endif
    }
    return WaitFor(TimeoutMs);
}

bool TSyncEvent::IsSet() const { return set_.load(std::memory_order_acquire); }
