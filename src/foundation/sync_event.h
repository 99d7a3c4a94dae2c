// A manual-reset event that threads wait on: it stays set until it is reset, and waiting for it
// has a limit. It stands in for the unnamed system events that wake a waiting thread.
//
// Failure contract: nothing here fails or raises.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

class TSyncEvent {
public:
    explicit TSyncEvent(bool InitialState = false) : set_(InitialState) {}
    TSyncEvent(const TSyncEvent&) = delete;
    TSyncEvent& operator=(const TSyncEvent&) = delete;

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
    mutable std::mutex mutex_;
    std::condition_variable cond_;
    std::atomic<bool> set_;
};
