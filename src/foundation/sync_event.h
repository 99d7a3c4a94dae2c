// A manual-reset event that threads wait on: it stays set until it is reset, and waiting for it
// has a limit. It stands in for the unnamed system events that wake a waiting thread.
//
// One word holds the event's state and the number of threads asleep on it, and the kernel's wait
// queue for that word does the sleeping: setting an event nobody sleeps on is one atomic
// operation, and a woken thread finds the event set without taking any lock on its way out.
//
// Failure contract: nothing here fails or raises.
#pragma once

#include <atomic>
#include <cstdint>

class TSyncEvent {
public:
    explicit TSyncEvent(bool InitialState = false) : word_(InitialState ? kSet : 0) {}
    TSyncEvent(const TSyncEvent&) = delete;
    TSyncEvent& operator=(const TSyncEvent&) = delete;

    // A waiter that sees the event set may free it at once: the setter touches no part of the
    // event after the change that sets it (the wake-up names only its address).
    void SetEvent();
    void ResetEvent();
    // True when the event was (or became) set within TimeoutMs milliseconds; a negative limit waits
    // without end, 0 only looks.
    bool WaitFor(int TimeoutMs);
    // WaitFor after looking at the event for up to SpinMicros microseconds without sleeping: a
    // hand-over that is answered within that time costs neither party a wake-up.
    bool WaitFor(int TimeoutMs, int SpinMicros);
    bool IsSet() const;

private:
    // Bit 0: the event is set. The bits above: the threads between deciding to sleep and waking.
    static constexpr uint32_t kSet = 1;
    static constexpr uint32_t kSleeper = 2;
    std::atomic<uint32_t> word_;
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
};
