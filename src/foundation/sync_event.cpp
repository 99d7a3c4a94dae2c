#include "foundation/sync_event.h"

#include <chrono>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// Notifies while holding the lock: a waiter that sees the event set may destroy it at once, so
// nothing may touch the event after the lock is released.
void TSyncEvent::SetEvent() {
    std::lock_guard lock(mutex_);
    set_.store(true, std::memory_order_release);
    cond_.notify_all();
}

void TSyncEvent::ResetEvent() {
    std::lock_guard lock(mutex_);
    set_.store(false, std::memory_order_relaxed);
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
