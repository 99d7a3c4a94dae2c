/*
 * Runs workers derived from TZQThread against the test's own thread, which plays the GUI thread,
 * and checks how they start, suspend, report results, stop and are freed. A worker's Synchronize
 * or Queue call puts a method in a queue, and CheckSynchronizeQueue runs it on the GUI thread. The
 * fixture's wake callback counts such requests, so a test can wait with WaitForRequests until they
 * are pending and only then serve them. The methods refer to TCall objects on the test's stack, so
 * a request must be served or removed before its test ends.
 */
#include "foundation/checkpoint_log.h"
#include "foundation/sync_event.h"
#include "foundation/zq_thread.h"
#include "platform/thread_id.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// A worker whose work is given as a function.
class TTestThread : public TZQThread {
public:
    using TBody = std::function<void(TTestThread&)>;
    TTestThread(bool createSuspended, TBody body) : TZQThread(createSuspended), body_(std::move(body)) {}

    bool IsTerminated() const { return Terminated(); }
    void Sync(TThreadMethod method) { Synchronize(method); }
    void SetResult(int value) { SetReturnValue(value); }

protected:
    // The body receives the thread itself because a captured pointer would be unreliable: the
    // worker can be running before CreateZQThread has returned and the test has assigned the
    // result.
    void Execute() override { body_(*this); }

private:
    TBody body_;
};

// A method object for the queue.
struct TCall {
    std::function<void()> fn;
    void Run() { fn(); }
    // The method refers to this object, so the TCall must stay where it is until the request has
    // run or been removed. Calls on the same object give methods that compare equal, which removal
    // by method relies on.
    TThreadMethod Method() { return MethodOf<&TCall::Run>(this); }
};

// Counts the requests that joined the queue, so a test knows they are pending without timing.
class ZQThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(IsGuiThread);
        SetWakeMainThread([this](TZQThread* thread) {
            std::lock_guard lock(mutex_);
            ++requests_;
            requesters_.push_back(thread);
            changed_.notify_all();
        });
    }
    void TearDown() override {
        // The callback captures this fixture, so it is taken out before the fixture is destroyed;
        // the call after it clears requests a test may have left.
        SetWakeMainThread(nullptr);
        CheckSynchronizeQueue(0);
    }
    void WaitForRequests(int count) {
        std::unique_lock lock(mutex_);
        // The count runs from SetUp and does not drop when requests are served, so a test passes
        // the total so far: 1 after the first worker, 2 after the second.
        changed_.wait(lock, [&] { return requests_ >= count; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int requests_ = 0;
    std::vector<TZQThread*> requesters_;
};

TEST_F(ZQThreadTest, SynchronizeOnTheGuiThreadRunsAtOnceWithoutTheQueue) {
    bool ran = false;
    TCall call{[&] { ran = true; }};
    TZQThread::Synchronize(nullptr, call.Method());
    EXPECT_TRUE(ran);
    EXPECT_EQ(requests_, 0);
    EXPECT_FALSE(CheckSynchronizeQueue(0));
}

TEST_F(ZQThreadTest, TwoWorkersAreServedByOneCallInRequestOrder) {
    QStringList order;
    TCall first{[&] {
        EXPECT_TRUE(IsGuiThread);
        order << QStringLiteral("first");
    }};
    TCall second{[&] {
        EXPECT_TRUE(IsGuiThread);
        order << QStringLiteral("second");
    }};
    std::atomic<int> released{0};
    auto* a = CreateZQThread<TTestThread>(false, [&](TTestThread& t) {
        t.Sync(first.Method());
        ++released;
    });
    // Holding back the second worker until the first has queued fixes the order; started together,
    // either could be first.
    WaitForRequests(1);
    auto* b = CreateZQThread<TTestThread>(false, [&](TTestThread& t) {
        t.Sync(second.Method());
        ++released;
    });
    WaitForRequests(2);

    EXPECT_TRUE(CheckSynchronizeQueue(0));
    EXPECT_EQ(order, QStringList({QStringLiteral("first"), QStringLiteral("second")}));
    EXPECT_EQ(requesters_, std::vector<TZQThread*>({a, b}));
    a->WaitFor();
    b->WaitFor();
    EXPECT_EQ(released, 2);
    delete a;
    delete b;
}

TEST_F(ZQThreadTest, AnExceptionOfTheMarshalledMethodReRaisesInTheWorkerThatAsked) {
    TCall failing{[] { throw EConvertError(QStringLiteral("'x' is not a valid integer value")); }};
    QString caught;
    bool otherException = false;
    auto* worker = CreateZQThread<TTestThread>(false, [&](TTestThread& t) {
        try {
            t.Sync(failing.Method());
        } catch (const EConvertError& e) {
            caught = e.Message();
        } catch (...) {
            otherException = true;
        }
    });
    WaitForRequests(1);
    // The exception belongs to the waiting worker, so it must not come out of
    // CheckSynchronizeQueue, which still reports that it ran something.
    EXPECT_NO_THROW(EXPECT_TRUE(CheckSynchronizeQueue(0)));
    EXPECT_NO_THROW(worker->WaitFor());
    EXPECT_EQ(caught, QStringLiteral("'x' is not a valid integer value"));
    EXPECT_FALSE(otherException);
    delete worker;
}

TEST_F(ZQThreadTest, AnExceptionEscapingExecuteIsKeptAsFatalException) {
    auto* worker = CreateZQThread<TTestThread>(false, [](TTestThread& t) {
        t.SetResult(3);
        throw EListError(QStringLiteral("List index out of bounds (5)"));
    });
    // A result set before the exception stays the exit code, and WaitFor itself does not throw.
    EXPECT_EQ(worker->WaitFor(), 3u);
    ASSERT_TRUE(worker->FatalException());
    try {
        std::rethrow_exception(worker->FatalException());
    } catch (const EListError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("List index out of bounds (5)"));
    }
    delete worker;
}

TEST_F(ZQThreadTest, CheckSynchronizeQueueOffTheGuiThreadDoesNothing) {
    bool ran = false;
    TCall call{[&] { ran = true; }};
    auto* worker = CreateZQThread<TTestThread>(false, [&](TTestThread& t) { t.Sync(call.Method()); });
    WaitForRequests(1);
    bool result = true;
    std::thread([&] { result = CheckSynchronizeQueue(1); }).join();
    EXPECT_FALSE(result);
    EXPECT_FALSE(ran);
    // The refused call left the request in place, so the worker is still blocked in Sync until
    // this one serves it.
    EXPECT_TRUE(CheckSynchronizeQueue(0));
    EXPECT_TRUE(ran);
    worker->WaitFor();
    delete worker;
}

TEST_F(ZQThreadTest, CheckSynchronizeQueueWithNothingPendingIsFalse) {
    EXPECT_FALSE(CheckSynchronizeQueue(0));
    EXPECT_FALSE(CheckSynchronizeQueue(1));
}

TEST_F(ZQThreadTest, DestroyingAThreadCreatedSuspendedSkipsExecute) {
    bool executed = false;
    auto* worker = CreateZQThread<TTestThread>(true, [&](TTestThread&) { executed = true; });
    EXPECT_TRUE(worker->Suspended());
    EXPECT_NE(worker->ThreadID(), 0u);
    delete worker;
    EXPECT_FALSE(executed);
}

TEST_F(ZQThreadTest, ACurrentWorkerIsKnownOnlyInsideItsExecute) {
    TZQThread* seen = nullptr;
    uint32_t id = 0;
    auto* worker = CreateZQThread<TTestThread>(false, [&](TTestThread&) {
        seen = CurrentZQThread;
        id = CurrentThreadId();
    });
    worker->WaitFor();
    EXPECT_EQ(seen, worker);
    EXPECT_EQ(id, worker->ThreadID());
    EXPECT_EQ(CurrentZQThread, nullptr);
    TZQThread* plain = worker;
    std::thread([&] { plain = CurrentZQThread; }).join();
    EXPECT_EQ(plain, nullptr);
    delete worker;
}

TEST_F(ZQThreadTest, OnTerminateRunsOnTheGuiThreadWithTheThreadAsSender) {
    TObject* sender = nullptr;
    bool onGui = false;
    // Built with new instead of CreateZQThread so that the handler can be set before
    // AfterConstruction lets the thread run; otherwise a quick worker could end without it.
    auto* worker = new TTestThread(false, [](TTestThread& t) { t.SetResult(9); });
    worker->SetOnTerminate([&](TObject* s) {
        sender = s;
        onGui = IsGuiThread;
    });
    worker->AfterConstruction();
    // No CheckSynchronizeQueue call follows, so WaitFor itself has to serve the queue, or the
    // handler could not have run on the GUI thread by the time it returns.
    EXPECT_EQ(worker->WaitFor(), 9u);
    EXPECT_EQ(sender, worker);
    EXPECT_TRUE(onGui);
    EXPECT_TRUE(worker->InternalFinished());
    delete worker;
}

TEST_F(ZQThreadTest, FreeOnTerminateFreesTheObjectOnItsOwnThread) {
    TSyncEvent freed;
    struct TSelfFreeing : TTestThread {
        TSelfFreeing(TSyncEvent& e) : TTestThread(true, [](TTestThread&) {}), event(e) {}
        ~TSelfFreeing() override { event.SetEvent(); }
        TSyncEvent& event;
    };
    auto* worker = CreateZQThread<TSelfFreeing>(freed);
    // Must be set while the thread is still held. After Resume the object may vanish at any
    // moment, so the test touches only the event, which outlives it.
    worker->SetFreeOnTerminate(true);
    worker->Resume();
    EXPECT_TRUE(freed.WaitFor(-1));
}

TEST_F(ZQThreadTest, WaitForOnAnotherThreadWaitsForTheEnd) {
    TSyncEvent go;
    auto* worker = CreateZQThread<TTestThread>(false, [&](TTestThread& t) {
        go.WaitFor(-1);
        t.SetResult(5);
    });
    uint32_t code = 0;
    std::thread waiter([&] { code = worker->WaitFor(); });
    go.SetEvent();
    waiter.join();
    EXPECT_EQ(code, 5u);
    EXPECT_FALSE(worker->IsTerminated());  // only the GUI thread asks a thread to stop
    delete worker;
}

// WaitFor on the GUI thread never kills: past StopTimeout the thread is asked to stop and logged,
// and the wait goes on, with the queue serviced, until the thread has really ended.
TEST_F(ZQThreadTest, WaitForOnTheGuiThreadAsksALateThreadToStopAndWaitsForIt) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    const bool oldSwitch = DebugCheckpoints;
    DebugCheckpoints = true;
    // The GUI thread keeps the checkpoint file it began with; make sure its folder still exists.
    const QString folder = CheckpointFileName().isEmpty() ? QString() : QFileInfo(CheckpointFileName()).path();
    // True only if this test created the folder, so the cleanup does not delete one that was there
    // before.
    const bool madeFolder = !folder.isEmpty() && !QDir(folder).exists() && QDir().mkpath(folder);

    int afterStop = 0;
    TCall step{[&] { ++afterStop; }};
    // The worker leaves its loop only after a stop request, and nothing but WaitFor makes one
    // here.
    auto* worker = CreateZQThread<TTestThread>(false, [&](TTestThread& t) {
        while (!t.IsTerminated()) std::this_thread::yield();
        // If WaitFor stopped serving the queue after its stop request, the first of these calls
        // would block for good and both threads would hang.
        for (int i = 0; i < 3; ++i) t.Sync(step.Method());  // needs the GUI thread after the stop request
        t.SetResult(7);
    });
    EXPECT_EQ(worker->StopTimeout(), 0);
    EXPECT_EQ(worker->WaitFor(), 7u);
    EXPECT_EQ(afterStop, 3);
    EXPECT_TRUE(worker->InternalFinished());
    EXPECT_TRUE(worker->IsTerminated());

    QFile log(CheckpointFileName());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains(
        QStringLiteral("thread %1 did not stop within 0 ms").arg(worker->ThreadID()).toLatin1()));
    log.close();
    delete worker;

    DebugCheckpoints = oldSwitch;
    if (madeFolder) QDir(folder).removeRecursively();
    // Null means the variable was not set; a variable set to an empty string is not null and is
    // put back as empty.
    if (oldTmp.isNull()) qunsetenv("TMPDIR"); else qputenv("TMPDIR", oldTmp);
}

TEST_F(ZQThreadTest, AFailingQueuedRequestStillReleasesTheRestOfTheBatch) {
    TCall failing{[] { throw ERangeError(QStringLiteral("queued failure")); }};
    bool waitingRan = false;
    TCall waiting{[&] { waitingRan = true; }};
    std::thread([&] { TZQThread::Queue(nullptr, failing.Method()); }).join();
    auto* worker = CreateZQThread<TTestThread>(false, [&](TTestThread& t) { t.Sync(waiting.Method()); });
    WaitForRequests(2);
    // Nobody waits for a queued request, so its exception comes out here, but only after the
    // remaining requests have run.
    EXPECT_THROW(CheckSynchronizeQueue(0), ERangeError);
    EXPECT_TRUE(waitingRan);
    worker->WaitFor();
    delete worker;
}

TEST_F(ZQThreadTest, QueuedRequestsRunLaterOrAreRemoved) {
    // The amounts tell the requests apart: all three would give 1 + 10 + 10 = 21, and 10 means
    // that one b ran and a did not.
    int runs = 0;
    TCall a{[&] { runs += 1; }};
    TCall b{[&] { runs += 10; }};
    auto* owner = CreateZQThread<TTestThread>(false, [](TTestThread&) {});
    owner->WaitFor();
    std::thread([&] {
        TZQThread::Queue(nullptr, a.Method());
        TZQThread::Queue(owner, b.Method());
        TZQThread::Queue(nullptr, b.Method());
    }).join();
    // The queue holds a, owner's b and an ownerless b. The first call takes out the middle one,
    // the second takes out a.
    TZQThread::RemoveQueuedEvents(owner, TThreadMethod());  // the request of owner
    TZQThread::RemoveQueuedEvents(nullptr, a.Method());     // every request of a's method
    EXPECT_TRUE(CheckSynchronizeQueue(0));
    EXPECT_EQ(runs, 10);

    std::thread([&] { TZQThread::Queue(owner, a.Method()); }).join();
    delete owner;  // a finished thread's object drops its queued requests
    EXPECT_FALSE(CheckSynchronizeQueue(0));
    EXPECT_EQ(runs, 10);
}

TEST_F(ZQThreadTest, SuspendWorksBeforeTheStartAndOnTheThreadItself) {
    auto* held = CreateZQThread<TTestThread>(true, [](TTestThread&) {});
    // Holds are counted: creation makes 1, Suspend 2, Resume 1, so the thread is still held;
    // SetSuspended(false) then releases the last one.
    held->Suspend();  // stacks on the creation hold
    held->Resume();
    EXPECT_TRUE(held->Suspended());
    held->SetSuspended(false);
    EXPECT_FALSE(held->Suspended());
    held->WaitFor();
    delete held;

    std::atomic<bool> resumed{false};
    auto* self = CreateZQThread<TTestThread>(false, [&](TTestThread& t) {
        t.Suspend();
        resumed = true;
    });
    while (!self->Suspended()) std::this_thread::yield();
    EXPECT_FALSE(resumed);
    // Called only once the loop has seen the thread suspended; an earlier Resume would find no
    // hold to release, and the worker would then sleep on.
    self->Resume();
    self->WaitFor();
    EXPECT_TRUE(resumed);
    EXPECT_FALSE(self->Suspended());
    delete self;
}

TEST_F(ZQThreadTest, SuspendingAnotherRunningThreadRaisesTheThreadError) {
    TSyncEvent stop;
    auto* worker = CreateZQThread<TTestThread>(false, [&](TTestThread&) { stop.WaitFor(-1); });
    try {
        for (;;) {
            worker->Suspend();  // succeeds only while the thread has not passed its start
            worker->Resume();
            std::this_thread::yield();
        }
    } catch (const EThread& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Thread Error: ")));
        EXPECT_TRUE(e.Message().endsWith(QStringLiteral(" (50)")));
    }
    // A refused Suspend must add no hold.
    EXPECT_FALSE(worker->Suspended());
    stop.SetEvent();
    worker->WaitFor();
    delete worker;
}

TEST_F(ZQThreadTest, PriorityIsReadBackThroughTheTable) {
    auto* worker = CreateZQThread<TTestThread>(true, [](TTestThread&) {});
    EXPECT_EQ(worker->Priority(), tpNormal);
    for (const TThreadPriority p : {tpLower, tpLowest, tpIdle}) {  // lowering needs no privilege
        worker->SetPriority(p);
        EXPECT_EQ(worker->Priority(), p);
    }
    delete worker;
}

// A worker that frees itself on terminating and tells when its memory is gone, every destructor
// done. Its work queues Probe for itself, then waits for Finish.
struct TSelfFreeingQueuer : TTestThread {
    TSelfFreeingQueuer(TSyncEvent& finish, TCall& probe)
        : TTestThread(true, [&finish, &probe](TTestThread& t) {
              TZQThread::Queue(&t, probe.Method());
              finish.WaitFor(-1);
          }) {}
    static void* operator new(std::size_t n) { return ::operator new(n); }
    // Runs after the last destructor, later than an event set in a destructor body could tell. As
    // the destructor is virtual, deleting through a base pointer comes here too.
    static void operator delete(void* p) {
        ::operator delete(p);
        if (Freed) Freed->SetEvent();
    }
    static inline TSyncEvent* Freed = nullptr;
};

TSelfFreeingQueuer* StartSelfFreeingQueuer(TSyncEvent& finish, TSyncEvent& freed, TCall& probe) {
    TSelfFreeingQueuer::Freed = &freed;
    auto* worker = CreateZQThread<TSelfFreeingQueuer>(finish, probe);
    worker->SetFreeOnTerminate(true);
    worker->Resume();
    // The pointer is good only until finish is set; after that the worker may free itself at any
    // time.
    return worker;
}

// The GUI thread took a batch holding the request of a worker that frees itself while an earlier
// request of the batch runs: the freed worker's request leaves the batch and never runs.
TEST_F(ZQThreadTest, AFreedWorkersRequestLeavesTheBatchBeingRun) {
    TSyncEvent finish, freed;
    std::atomic<int> probeRuns{0};
    TCall probe{[&] { ++probeRuns; }};
    bool freedInTime = false;
    // Runs on the GUI thread as the first request of the batch. It lets the worker end and then
    // waits until its memory is gone, while the worker's probe is still in the same batch.
    TCall first{[&] {
        finish.SetEvent();
        freedInTime = freed.WaitFor(10000);
    }};
    std::thread([&] { TZQThread::Queue(nullptr, first.Method()); }).join();
    StartSelfFreeingQueuer(finish, freed, probe);
    WaitForRequests(2);
    EXPECT_TRUE(CheckSynchronizeQueue(0));
    EXPECT_TRUE(freedInTime);
    EXPECT_EQ(probeRuns, 0);
    // The event is a local variable, so the static pointer to it is cleared before it goes out of
    // scope.
    TSelfFreeingQueuer::Freed = nullptr;
}

// A worker that frees itself while its own queued request runs waits with its end until the
// request is done.
TEST_F(ZQThreadTest, AWorkerFreeingItselfWaitsForItsRunningRequest) {
    TSyncEvent finish, freed;
    bool freedWhileRunning = true;
    TCall probe{[&] {
        finish.SetEvent();
        // Expected to time out: the worker's body can finish, but its object must stay allocated
        // until this request returns. A wait without limit here would deadlock.
        freedWhileRunning = freed.WaitFor(300);
    }};
    StartSelfFreeingQueuer(finish, freed, probe);
    WaitForRequests(1);
    EXPECT_TRUE(CheckSynchronizeQueue(0));
    EXPECT_FALSE(freedWhileRunning);
    EXPECT_TRUE(freed.WaitFor(10000));
    TSelfFreeingQueuer::Freed = nullptr;
}

}  // namespace
