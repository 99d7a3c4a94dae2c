// A manual-reset event that threads wait on: it stays set until it is reset, and waiting for it
// has a limit. It stands in for the unnamed system events that wake a waiting thread.
//
// Failure contract: nothing here fails or raises.
#pragma once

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
    bool IsSet() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cond_;
    bool set_;
};
