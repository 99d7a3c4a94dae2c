#include "foundation/sync_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace sync_event_test {

// Long enough never to run out on a busy machine; a wait that needs it has missed its wake-up.
constexpr int kGenerousWaitMs = 60000;

TEST(SyncEvent, AWaitWithALimitEndsUnsetAfterTheLimit) {
    TSyncEvent event;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.WaitFor(40));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
    EXPECT_FALSE(event.WaitFor(0));
    EXPECT_FALSE(event.WaitFor(5, 200));
    // Sleepers that gave up leave nothing behind: the event still sets and resets.
    event.SetEvent();
    EXPECT_TRUE(event.WaitFor(0));
    EXPECT_TRUE(event.WaitFor(-1));
    event.ResetEvent();
    EXPECT_FALSE(event.IsSet());
    TSyncEvent initiallySet(true);
    EXPECT_TRUE(initiallySet.WaitFor(0));
}

// Every thread asleep on the event wakes from one set, and stays woken though the event is set
// again while they leave.
TEST(SyncEvent, OneSetWakesEverySleeper) {
    TSyncEvent event;
    std::atomic<int> asleep{0}, woken{0};
    std::vector<std::thread> sleepers;
    for (int i = 0; i < 6; ++i)
        sleepers.emplace_back([&] {
            ++asleep;
            if (event.WaitFor(kGenerousWaitMs)) ++woken;
        });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (asleep.load() < 6 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    event.SetEvent();
    event.SetEvent();
    for (std::thread& t : sleepers) t.join();
    EXPECT_EQ(woken.load(), 6);
}

// The hand-over the copier threads and the run use: the consumer resets before it looks at the
// work, and several producers set after they publish theirs. No publication may be slept through,
// also when a producer finds the event still set and leaves it alone. A lost wake-up shows as a
// wait that runs out.
TEST(SyncEvent, ResetBeforeLookingSleepsThroughNoSet) {
    struct TCase {
        int Producers;
        int SpinMicros;
    };
    for (const TCase c : {TCase{1, 0}, TCase{3, 0}, TCase{3, 50}}) {
        SCOPED_TRACE(testing::Message() << c.Producers << " producers, spin " << c.SpinMicros);
        constexpr int kEach = 20000;
        TSyncEvent event;
        std::atomic<int> published{0};
        std::atomic<bool> stop{false};
        std::vector<std::thread> producers;
        for (int p = 0; p < c.Producers; ++p)
            producers.emplace_back([&] {
                for (int i = 0; i < kEach && !stop.load(); ++i) {
                    published.fetch_add(1, std::memory_order_relaxed);
                    event.SetEvent();
                }
            });
        bool missed = false;
        for (;;) {
            event.ResetEvent();
            if (published.load(std::memory_order_relaxed) == c.Producers * kEach) break;
            if (!event.WaitFor(kGenerousWaitMs, c.SpinMicros)) {
                missed = true;
                break;
            }
        }
        stop = true;
        for (std::thread& t : producers) t.join();
        EXPECT_FALSE(missed);
    }
}

// Two threads that answer each other through two events: each round sleeps (no spinning) and is
// woken by the other side's set.
TEST(SyncEvent, PingPongKeepsEveryWakeUp) {
    constexpr int kRounds = 5000;
    TSyncEvent ping, pong;
    std::atomic<bool> missed{false};
    std::thread answerer([&] {
        for (int i = 0; i < kRounds && !missed.load(); ++i) {
            if (!ping.WaitFor(kGenerousWaitMs)) missed = true;
            ping.ResetEvent();
            pong.SetEvent();
        }
    });
    for (int i = 0; i < kRounds && !missed.load(); ++i) {
        ping.SetEvent();
        if (!pong.WaitFor(kGenerousWaitMs)) missed = true;
        pong.ResetEvent();
    }
    if (missed) ping.SetEvent();
    answerer.join();
    EXPECT_FALSE(missed.load());
}

// A waiter may free the event as soon as it sees it set, while the setter is still leaving
// SetEvent; the memory is reused at once for another event, which must not be disturbed.
TEST(SyncEvent, AWaiterMayFreeTheEventAtOnce) {
    for (int round = 0; round < 500; ++round) {
        auto* event = new TSyncEvent;
        bool woken = false;
        std::thread waiter([&] {
            woken = event->WaitFor(kGenerousWaitMs);
            delete event;
            auto successor = std::make_unique<TSyncEvent>();
            EXPECT_FALSE(successor->WaitFor(0));
        });
        event->SetEvent();
        waiter.join();
        ASSERT_TRUE(woken) << "round " << round;
    }
}

}  // namespace sync_event_test
