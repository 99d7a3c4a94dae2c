#include "foundation/sync_event.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

uint32_t* wordAddress(std::atomic<uint32_t>& Word) { return reinterpret_cast<uint32_t*>(&Word); }

// Sleeps while the word still holds Expected, until Deadline (CLOCK_MONOTONIC; nil: no end). Any
// return may be early or spurious: the caller looks again.
void sleepOnWord(std::atomic<uint32_t>& Word, uint32_t Expected, const timespec* Deadline) {
    ::syscall(SYS_futex, wordAddress(Word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, Expected, Deadline, nullptr,
              FUTEX_BITSET_MATCH_ANY);
}

// Wakes every thread asleep on the word at Address. The address is only a key of the kernel's wait
// queues: the word may already be gone, and a thread that some other use of the address woke by
// this looks at its own word again.
void wakeAll(uint32_t* Address) {
    ::syscall(SYS_futex, Address, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, INT_MAX, nullptr, nullptr, 0);
}

timespec deadlineAfter(int TimeoutMs) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t nanos = int64_t(now.tv_nsec) + int64_t(TimeoutMs % 1000) * 1000000;
    timespec at{};
    at.tv_sec = now.tv_sec + TimeoutMs / 1000 + time_t(nanos / 1000000000);
    at.tv_nsec = long(nanos % 1000000000);
    return at;
}

bool passed(const timespec& Deadline) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > Deadline.tv_sec || (now.tv_sec == Deadline.tv_sec && now.tv_nsec >= Deadline.tv_nsec);
}

}  // namespace

void TSyncEvent::SetEvent() {
    // Already set: every sleeper was woken when it became set, and a reset that comes after this
    // look cancels this set as it would cancel one that changed the word. Many threads that report
    // to one event then do not contend for its word. The fence pairs with the one in ResetEvent:
    // what the setter wrote before is seen by a resetter that then looks, or the setter sees the
    // reset.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (word_.load(std::memory_order_relaxed) & kSet) return;
    uint32_t* const address = wordAddress(word_);
    const uint32_t before = word_.fetch_or(kSet, std::memory_order_seq_cst);
    // From here on the event may be gone. A thread counted as a sleeper either sleeps on the
    // word's old value, which the change ends, or has not yet slept and sees the change first.
    if (!(before & kSet) && before >= kSleeper) wakeAll(address);
}

void TSyncEvent::ResetEvent() {
    word_.fetch_and(~kSet, std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

bool TSyncEvent::WaitFor(int TimeoutMs) {
    if (word_.load(std::memory_order_acquire) & kSet) return true;
    if (TimeoutMs == 0) return false;
    timespec deadline{};
    if (TimeoutMs > 0) deadline = deadlineAfter(TimeoutMs);
    // Counted before the last look: a setter that changes the word after this sees the sleeper.
    uint32_t seen = word_.fetch_add(kSleeper, std::memory_order_seq_cst) + kSleeper;
    while (!(seen & kSet)) {
        if (TimeoutMs > 0 && passed(deadline)) break;
        sleepOnWord(word_, seen, TimeoutMs > 0 ? &deadline : nullptr);
        seen = word_.load(std::memory_order_acquire);
    }
    word_.fetch_sub(kSleeper, std::memory_order_relaxed);
    return (seen & kSet) != 0;
}

bool TSyncEvent::WaitFor(int TimeoutMs, int SpinMicros) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(SpinMicros);
    for (int round = 0;; ++round) {
        if (word_.load(std::memory_order_acquire) & kSet) return true;
        if ((round & 63) == 63 && std::chrono::steady_clock::now() >= until) break;
#if defined(__x86_64__) || defined(__i386__)
        _mm_pause();
#else
        std::this_thread::yield();
#endif
    }
    return WaitFor(TimeoutMs);
}

bool TSyncEvent::IsSet() const { return (word_.load(std::memory_order_acquire) & kSet) != 0; }
