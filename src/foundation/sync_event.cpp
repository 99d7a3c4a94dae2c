#include "foundation/sync_event.h"

#include <chrono>

// Notifies while holding the lock: a waiter that sees the event set may destroy it at once, so
// nothing may touch the event after the lock is released.
void TSyncEvent::SetEvent() {
    std::lock_guard lock(mutex_);
    set_ = true;
    cond_.notify_all();
}

void TSyncEvent::ResetEvent() {
    std::lock_guard lock(mutex_);
    set_ = false;
}

bool TSyncEvent::WaitFor(int TimeoutMs) {
    std::unique_lock lock(mutex_);
    const auto isSet = [this] { return set_; };
    if (TimeoutMs < 0) {
        cond_.wait(lock, isSet);
        return true;
    }
    return cond_.wait_for(lock, std::chrono::milliseconds(TimeoutMs), isSet);
}

bool TSyncEvent::IsSet() const {
    std::lock_guard lock(mutex_);
    return set_;
}
