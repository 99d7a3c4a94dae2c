#include "foundation/zq_thread.h"

#include "foundation/checkpoint_log.h"
#include "foundation/sync_event.h"
#include "platform/os_error.h"
#include "platform/thread_id.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <sys/resource.h>
#include <system_error>
#include <vector>

thread_local TZQThread* CurrentZQThread = nullptr;

namespace {

struct TQueueEntry {
    TSynchronizeRecord* Record;
    bool Queued;
    TSyncEvent* Signal;  // the waiting worker's event; nullptr for a queued request
};

// The requests the GUI thread took from the pending list in one CheckSynchronizeQueue, and the
// queued request of it that runs right now. A method may call CheckSynchronizeQueue again, so
// batches nest.
struct TBatch {
    std::deque<TQueueEntry> Entries;
    const TSynchronizeRecord* Running = nullptr;
};

// The queue lock guards the pending list, the batches being run and the wake hook; it is never
// held while a method runs or while a worker waits.
std::mutex& QueueLock() {
    static std::mutex lock;
    return lock;
}
std::deque<TQueueEntry>& PendingList() {
    static std::deque<TQueueEntry> list;
    return list;
}
std::vector<TBatch*>& ActiveBatches() {
    static std::vector<TBatch*> batches;
    return batches;
}
// Signalled, with the queue lock, whenever a request of a batch has run.
std::condition_variable& BatchStepDone() {
    static std::condition_variable done;
    return done;
}

// Removes the queued requests that match from the list and frees them.
template <typename Match>
void DropQueued(std::deque<TQueueEntry>& list, Match match) {
    for (auto it = list.begin(); it != list.end();) {
        if (it->Queued && match(it->Record)) {
            delete it->Record;
            it = list.erase(it);
        } else {
            ++it;
        }
    }
}
std::function<void(TZQThread*)>& WakeHook() {
    static std::function<void(TZQThread*)> hook;
    return hook;
}

// Set whenever a request joins the queue and whenever a thread finishes; the GUI thread waits on it.
TSyncEvent& SyncEvent() {
    static TSyncEvent event;
    return event;
}

// Appends an entry and wakes the GUI thread; the caller holds the queue lock.
void AddEntry(const TQueueEntry& entry) {
    PendingList().push_back(entry);
    SyncEvent().SetEvent();
    if (WakeHook()) WakeHook()(entry.Record->FThread);
}

[[noreturn]] void RaiseThreadError(int code) {
    throw EThread(QStringLiteral("Thread Error: %1 (%2)").arg(WindowsErrorText(code)).arg(code));
}

// The nice values that stand in for the system's thread priorities.
constexpr std::array<int, 7> kNiceOfPriority = {19, 10, 5, 0, -5, -10, -20};

}  // namespace

// What the object and its OS thread share; it outlives an object that frees itself on terminating.
struct TZQThread::TThreadState {
    std::mutex Lock;
    std::condition_variable Changed;
    int SuspendCount = 1;  // held back until the first Resume
    bool Started = false;  // the thread passed the start gate
    bool IdKnown = false;
    uint32_t Id = 0;
    std::atomic<bool> Ended{false};
    std::atomic<uint32_t> ExitCode{0};
    TSyncEvent EndedEvent;
};

TZQThread::TZQThread(bool CreateSuspended)
    : FCreateSuspended(CreateSuspended), FSuspended(CreateSuspended), FState(std::make_shared<TThreadState>()) {
    try {
        FThread = std::thread(&TZQThread::ThreadProc, FState, this);
    } catch (const std::system_error& e) {
        const int code = SetLastOSErrorFromErrno(e.code().value());
        throw EThread(QStringLiteral("Thread creation error: ") + WindowsErrorText(code));
    }
    FHandle = uintptr_t(FThread.native_handle());
    FThreadKey = FThread.get_id();
    std::unique_lock lock(FState->Lock);
    FState->Changed.wait(lock, [this] { return FState->IdKnown; });
    FThreadID = FState->Id;
}

TZQThread::~TZQThread() {
    const bool onOwnThread = std::this_thread::get_id() == FThreadKey;
    if (!FFinished && !onOwnThread) {
        Terminate();
        // Whatever holds the thread back (never resumed, suspended itself) lets go: it must reach its end.
        {
            std::lock_guard lock(FState->Lock);
            FState->SuspendCount = 0;
            FState->Changed.notify_all();
        }
        WaitFor();
    }
    RemoveQueuedEvents(this, TThreadMethod());
    if (onOwnThread) {
        if (FThread.joinable()) FThread.detach();  // freeing itself on terminating
    } else {
        JoinOsThread();
    }
}

void TZQThread::JoinOsThread() {
    if (std::this_thread::get_id() == FThreadKey) return;
    std::call_once(FJoinOnce, [this] {
        if (FThread.joinable()) FThread.join();
    });
}

void TZQThread::AfterConstruction() {
    if (!FCreateSuspended) Resume();
}

void TZQThread::ThreadProc(std::shared_ptr<TThreadState> State, TZQThread* Thread) {
    {
        std::unique_lock lock(State->Lock);
        State->Id = CurrentThreadId();
        State->IdKnown = true;
        State->Changed.notify_all();
        State->Changed.wait(lock, [&] { return State->SuspendCount == 0; });
        State->Started = true;
    }
    if (!Thread->FTerminated) {
        CurrentZQThread = Thread;
        try {
            Thread->Execute();
        } catch (...) {
            Thread->FFatalException = std::current_exception();
        }
    }
    const bool freeThread = Thread->FFreeOnTerminate;
    const uint32_t result = uint32_t(Thread->FReturnValue.load());
    try {
        Thread->DoTerminate();
    } catch (...) {
        // A failing OnTerminate must not take the thread's end (and the process) with it.
        if (!Thread->FFatalException) Thread->FFatalException = std::current_exception();
    }
    CurrentZQThread = nullptr;
    Thread->FFinished = true;
    State->ExitCode = result;
    State->Ended = true;
    State->EndedEvent.SetEvent();
    SyncEvent().SetEvent();
    if (freeThread) delete Thread;
}

void TZQThread::DoTerminate() {
    if (FOnTerminate) Synchronize(this, MethodOf<&TZQThread::CallOnTerminate>(this));
}

void TZQThread::CallOnTerminate() {
    if (FOnTerminate) FOnTerminate(this);
}

void TZQThread::Terminate() { FTerminated = true; }

void TZQThread::Suspend() {
    // FSuspended changes only under the state lock, together with the count: a Resume that
    // releases the thread must not overwrite the flag of a Suspend the released thread makes.
    std::unique_lock lock(FState->Lock);
    const bool self = std::this_thread::get_id() == FThreadKey;
    if (!self && (FState->Started || FState->Ended)) {
        lock.unlock();
        RaiseThreadError(oserr::NotSupported);
    }
    FSuspended = true;
    ++FState->SuspendCount;
    if (self) {
        FState->Changed.wait(lock, [this] { return FState->SuspendCount == 0; });
    }
}

void TZQThread::Resume() {
    std::lock_guard lock(FState->Lock);
    if (FState->SuspendCount > 0 && --FState->SuspendCount == 0) {
        FSuspended = false;
        FState->Changed.notify_all();
    }
}

void TZQThread::SetSuspended(bool Value) {
    if (Value == FSuspended) return;
    if (Value)
        Suspend();
    else
        Resume();
}

TThreadPriority TZQThread::Priority() const {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, id_t(FThreadID));
    if (nice == -1 && errno != 0) RaiseThreadError(WindowsErrorFromErrno(errno));
    for (size_t i = 0; i < kNiceOfPriority.size(); ++i)
        if (kNiceOfPriority[i] == nice) return TThreadPriority(i);
    return tpNormal;
}

void TZQThread::SetPriority(TThreadPriority Value) {
    if (setpriority(PRIO_PROCESS, id_t(FThreadID), kNiceOfPriority[size_t(Value)]) != 0)
        RaiseThreadError(WindowsErrorFromErrno(errno));
}

uint32_t TZQThread::WaitFor() {
    if (IsGuiThread) {
        int elapsed = 0;
        bool askedToStop = false;
        while (!FState->Ended) {
            if (SyncEvent().WaitFor(100)) CheckSynchronizeQueue(0);
            if (FState->Ended) break;
            elapsed += 100;
            if (!askedToStop && elapsed >= FStopTimeout) {
                askedToStop = true;
                Checkpoint(QStringLiteral("TZQThread.WaitFor: thread %1 did not stop within %2 ms; asked it to "
                                          "terminate, waiting for its end")
                               .arg(FThreadID)
                               .arg(FStopTimeout));
                Terminate();
            }
        }
    } else {
        FState->EndedEvent.WaitFor(-1);
    }
    JoinOsThread();
    FFinished = true;
    return FState->ExitCode;
}

void TZQThread::Synchronize(TZQThread* AThread, TThreadMethod AMethod) {
    if (IsGuiThread) {
        AMethod.Code(AMethod.Data);
        return;
    }
    // A thread's own record serves its own calls; a call made for it from elsewhere gets a record
    // of its own, so that two callers never share one.
    TSynchronizeRecord local;
    TSynchronizeRecord& record = (AThread && AThread == CurrentZQThread) ? AThread->FSynchronize : local;
    record.FThread = AThread;
    record.FMethod = AMethod;
    record.FSynchronizeException = nullptr;
    TSyncEvent signal;
    {
        std::lock_guard lock(QueueLock());
        AddEntry(TQueueEntry{&record, false, &signal});
    }
    signal.WaitFor(-1);
    // The GUI thread signals with the queue lock held: once the lock is ours it is done with the event.
    { std::lock_guard lock(QueueLock()); }
    if (record.FSynchronizeException) {
        const std::exception_ptr e = record.FSynchronizeException;
        record.FSynchronizeException = nullptr;
        std::rethrow_exception(e);
    }
}

void TZQThread::Queue(TZQThread* AThread, TThreadMethod AMethod) {
    if (IsGuiThread) {
        AMethod.Code(AMethod.Data);
        return;
    }
    auto* record = new TSynchronizeRecord{AThread, AMethod, nullptr};
    std::lock_guard lock(QueueLock());
    AddEntry(TQueueEntry{record, true, nullptr});
}

void TZQThread::RemoveQueuedEvents(TZQThread* AThread, TThreadMethod AMethod) {
    const auto match = [&](const TSynchronizeRecord* record) {
        return (AThread && record->FThread == AThread) || (AMethod.Assigned() && record->FMethod == AMethod);
    };
    std::unique_lock lock(QueueLock());
    DropQueued(PendingList(), match);
    // Requests the GUI thread already took go as well, or they would run after their thread's end.
    for (TBatch* batch : ActiveBatches()) DropQueued(batch->Entries, match);
    // One that runs right now cannot be recalled: wait for its end (the object it works on is
    // about to go). On the GUI thread it runs further up this very stack, so there is nothing to
    // wait for.
    if (IsGuiThread) return;
    BatchStepDone().wait(lock, [&] {
        for (const TBatch* batch : ActiveBatches())
            if (batch->Running && match(batch->Running)) return false;
        return true;
    });
}

bool CheckSynchronizeQueue(int Timeout) {
    if (!IsGuiThread) return false;
    if (Timeout > 0) {
        if (SyncEvent().WaitFor(100)) SyncEvent().ResetEvent();
    } else {
        SyncEvent().ResetEvent();
    }
    std::unique_lock lock(QueueLock());
    TBatch batch;
    batch.Entries.swap(PendingList());
    ActiveBatches().push_back(&batch);
    const bool result = !batch.Entries.empty();
    std::exception_ptr queuedError;
    while (!batch.Entries.empty()) {
        const TQueueEntry entry = batch.Entries.front();
        batch.Entries.pop_front();
        if (entry.Queued) batch.Running = entry.Record;
        lock.unlock();
        try {
            entry.Record->FMethod.Code(entry.Record->FMethod.Data);
        } catch (...) {
            if (!entry.Queued)
                entry.Record->FSynchronizeException = std::current_exception();
            else if (!queuedError)
                queuedError = std::current_exception();
        }
        lock.lock();
        batch.Running = nullptr;
        if (entry.Queued)
            delete entry.Record;
        else
            entry.Signal->SetEvent();
        BatchStepDone().notify_all();
    }
    auto& batches = ActiveBatches();
    batches.erase(std::find(batches.begin(), batches.end(), &batch));
    lock.unlock();
    if (queuedError) std::rethrow_exception(queuedError);
    return result;
}

void SetWakeMainThread(std::function<void(TZQThread* Thread)> Hook) {
    std::lock_guard lock(QueueLock());
    WakeHook() = std::move(Hook);
}
