#include "foundation/array_locker.h"

#include "foundation/exceptions.h"

#include <chrono>
#include <thread>

namespace {

constexpr auto kResizePoll = std::chrono::milliseconds(10);

}  // namespace

void TArrayLocker::Init() {
    std::lock_guard<std::recursive_mutex> hold(guard_);
    elementLocks_.clear();
    count_ = 0;
    stableCount_ = 0;
}

void TArrayLocker::Done() {
    LockForResize();
    ResizeAndUnlock(0);
}

void TArrayLocker::EnterArrayStable() {
    std::lock_guard<std::recursive_mutex> hold(guard_);
    ++stableCount_;
}

void TArrayLocker::LeaveArrayStable() {
    std::lock_guard<std::recursive_mutex> hold(guard_);
    --stableCount_;
}

void TArrayLocker::EnterElementLock(int32_t i) {
    if (stableCount_.load() <= 0) throw Exception(QStringLiteral("Must call EnterArrayStable first."));
    // Growing here would wait for the stable count to reach 0 while this caller holds it, so an
    // index beyond the last element is refused like a negative one.
    const int32_t count = count_.load();
    if (i < 0 || i >= count)
        throw Exception(QStringLiteral("EnterElementLock invalid idx:") + QString::number(i) + QStringLiteral("/") +
                        QString::number(count - 1));
    elementLocks_[size_t(i)]->lock();
}

void TArrayLocker::LeaveElementLock(int32_t i) {
    if (i < 0 || i >= count_.load()) throw ERangeError(QStringLiteral("Range check error"));
    elementLocks_[size_t(i)]->unlock();
}

void TArrayLocker::LockForResize() {
    for (;;) {
        if (stableCount_.load() > 0) std::this_thread::sleep_for(kResizePoll);
        guard_.lock();
        if (stableCount_.load() == 0) return;
        guard_.unlock();
    }
}

void TArrayLocker::ResizeAndUnlock(int32_t n) {
    if (n < 0) {
        guard_.unlock();
        throw ERangeError(QStringLiteral("Range check error"));
    }
    if (n != count_.load()) {
        // Shrinking destroys only the locks past the new end; growing appends fresh ones.
        elementLocks_.resize(size_t(n));
        for (auto& lock : elementLocks_)
            if (!lock) lock = std::make_unique<std::recursive_mutex>();
        count_ = n;
    }
    guard_.unlock();
}
