// The monitoring tool's connection thread: sleeps until the timer wakes it, then makes one
// connection attempt for the computer that has waited longest.
#pragma once

#include "scheduler/monitoring_tool.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// One connection thread: makes an attempt whenever the timer wakes it.
class TGetThread {
public:
    explicit TGetThread(TMonitoringTool* Owner) : FOwner(Owner), FThread([this] { Execute(); }) {}
    ~TGetThread() {
        Terminate();
        if (FThread.joinable()) FThread.join();
    }
    TGetThread(const TGetThread&) = delete;
    TGetThread& operator=(const TGetThread&) = delete;

    void GoAhead() {
        std::lock_guard lock(FLock);
        FGo = true;
        FWaiting = false;
        FChanged.notify_all();
    }
    void Terminate() {
        std::lock_guard lock(FLock);
        FStop = true;
        FChanged.notify_all();
    }
    bool Waiting() const { return FWaiting; }
    bool Finished() const { return FFinished; }

private:
    void Execute() {
        for (;;) {
            {
                std::lock_guard lock(FLock);
                if (FStop) break;
            }
            if (FOwner->ShowsMonitoring()) FOwner->DoGet();
            std::unique_lock lock(FLock);
            if (FStop) break;
            FGo = false;
            FWaiting = true;
            FChanged.wait(lock, [this] { return FGo || FStop; });
            FWaiting = false;
        }
        FFinished = true;
    }

    TMonitoringTool* FOwner;
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FGo = false;
    bool FStop = false;
    std::atomic<bool> FWaiting{false};
    std::atomic<bool> FFinished{false};
    std::thread FThread;  // last: starts once the rest is ready
};

