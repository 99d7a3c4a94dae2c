// The program's own worker threads and their synchronisation queue. A worker hands a call to the
// GUI thread with Synchronize and waits for it; the call runs only when the GUI thread calls
// CheckSynchronizeQueue (which WaitFor on the GUI thread also does), so the GUI thread decides
// where in its work such calls may happen. While a worker runs, it is the thread's CurrentZQThread:
// that is how other code on the thread knows it can marshal a question to the GUI thread.
//
// A thread is never killed. WaitFor on the GUI thread waits StopTimeout milliseconds; a thread
// still running then is asked to stop (Terminate), noted in the checkpoint log, and waited for
// until it has ended, the queue being serviced all the while. The object is marked finished only
// once its thread has ended.
//
// Linux cannot suspend another running thread. Suspend works on a thread that has not started its
// work yet (created suspended) and on the calling thread itself (it sleeps until Resume); on
// another running thread it raises the thread error with code 50. Priorities are the thread's nice
// value; raising a priority again needs the privilege to lower nice values (else code 5).
//
// Failure contract: OS failures raise EThread ("Thread creation error: ..." from the constructor,
// "Thread Error: <text> (<code>)" from priority, suspend and resume). An exception escaping Execute
// is kept in FatalException; one raised by a synchronised method re-raises in the worker that asked.
#pragma once

#include "foundation/basics.h"
#include "foundation/exceptions.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Failures of the thread class.
class EThread : public Exception {
public:
    using Exception::Exception;
};

// A method to run on the GUI thread: a routine and the object it works on, equal when both are.
struct TThreadMethod {
    void (*Code)(void* Data) = nullptr;
    void* Data = nullptr;
    bool operator==(const TThreadMethod&) const = default;
    bool Assigned() const { return Code != nullptr; }
};

// The method Member (a member function without arguments) of Object.
template <auto Member, class C>
TThreadMethod MethodOf(C* Object) {
    return TThreadMethod{[](void* data) { (static_cast<C*>(data)->*Member)(); }, Object};
}

class TZQThread;

// One request to the GUI thread; FSynchronizeException carries the exception of a waiting request
// back to its worker.
struct TSynchronizeRecord {
    TZQThread* FThread = nullptr;
    TThreadMethod FMethod;
    std::exception_ptr FSynchronizeException;
};

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

using TNotifyEvent = std::function<void(TObject* Sender)>;

class TZQThread : public TObject {
public:
    // The OS thread starts held back. It begins its work when AfterConstruction (or Resume) lets it
    // go; create threads through CreateZQThread, which calls AfterConstruction once the object of the
    // derived class is complete.
    explicit TZQThread(bool CreateSuspended);
    // Asks an unfinished thread to stop, lets it go if it is still held back and waits for it (see
    // WaitFor); then drops its queued requests. A derived class whose Execute uses the class's own
    // members stops the thread in its own destructor, before those members go: Terminate, Resume
    // when created suspended, WaitFor.
    ~TZQThread() override;
    TZQThread(const TZQThread&) = delete;
    TZQThread& operator=(const TZQThread&) = delete;

    // Lets the thread start its work unless it was created suspended.
    void AfterConstruction();

    // Sets the flag that Execute polls; nothing else.
    void Terminate();
    void Suspend();
    void Resume();
    // Waits for the thread's end and returns its exit code (the ReturnValue it left). On the GUI
    // thread the synchronisation queue is serviced while waiting; elsewhere the wait has no limit.
    uint32_t WaitFor();

    // Runs AMethod on the GUI thread and returns when it has run; on the GUI thread itself it runs
    // at once. The worker waits without limit for the GUI thread's next CheckSynchronizeQueue.
    static void Synchronize(TZQThread* AThread, TThreadMethod AMethod);
    static void StaticSynchronize(TZQThread* AThread, TThreadMethod AMethod) { Synchronize(AThread, AMethod); }
    // Hands AMethod to the GUI thread without waiting (at once on the GUI thread).
    static void Queue(TZQThread* AThread, TThreadMethod AMethod);
    static void StaticQueue(TZQThread* AThread, TThreadMethod AMethod) { Queue(AThread, AMethod); }
    // Drops the queued (not waiting) requests of AThread (when given) or of AMethod (when
    // assigned), those pending and those the GUI thread took but has not run yet; off the GUI
    // thread it also waits until such a request that runs at this moment is done.
    static void RemoveQueuedEvents(TZQThread* AThread, TThreadMethod AMethod);

    uintptr_t Handle() const { return FHandle; }
    uint32_t ThreadID() const { return FThreadID; }
    TThreadPriority Priority() const;
    void SetPriority(TThreadPriority Value);
    bool Suspended() const { return FSuspended; }
    void SetSuspended(bool Value);
    bool FreeOnTerminate() const { return FFreeOnTerminate; }
    void SetFreeOnTerminate(bool Value) { FFreeOnTerminate = Value; }
    std::exception_ptr FatalException() const { return FFatalException; }
    int StopTimeout() const { return FStopTimeout; }
    void SetStopTimeout(int Value) { FStopTimeout = Value; }
    bool InternalFinished() const { return FFinished; }
    void SetInternalFinished(bool Value) { FFinished = Value; }
    const TNotifyEvent& OnTerminate() const { return FOnTerminate; }
    void SetOnTerminate(TNotifyEvent Value) { FOnTerminate = std::move(Value); }

protected:
    // Runs OnTerminate on the GUI thread (through Synchronize) when it is assigned.
    virtual void DoTerminate();
    // The thread's work; polls Terminated.
    virtual void Execute() = 0;

    void Synchronize(TThreadMethod AMethod) { Synchronize(this, AMethod); }
    bool Terminated() const { return FTerminated; }
    int ReturnValue() const { return FReturnValue; }
    void SetReturnValue(int Value) { FReturnValue = Value; }

private:
    struct TThreadState;
    static void ThreadProc(std::shared_ptr<TThreadState> State, TZQThread* Thread);
    void CallOnTerminate();
    // Joins the ended OS thread once, whoever asks first; never from the thread itself.
    void JoinOsThread();

    uintptr_t FHandle = 0;
    uint32_t FThreadID = 0;
    bool FCreateSuspended;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FSuspended;
    std::atomic<bool> FFreeOnTerminate{false};
    std::atomic<bool> FFinished{false};
    std::atomic<int> FReturnValue{0};
    TNotifyEvent FOnTerminate;
    TSynchronizeRecord FSynchronize;
    std::exception_ptr FFatalException;
    int FStopTimeout = 0;

    std::shared_ptr<TThreadState> FState;
    std::thread FThread;
    std::thread::id FThreadKey;
    std::once_flag FJoinOnce;
};

// Creates a thread object of class T and lets it run (unless created suspended) once it is built.
// The caller owns the object unless it sets FreeOnTerminate.
template <class T, class... Args>
T* CreateZQThread(Args&&... args) {
    T* thread = new T(std::forward<Args>(args)...);
    thread->AfterConstruction();
    return thread;
}

// Runs the pending requests, oldest first; GUI thread only (elsewhere false at once). With Timeout
// > 0 it first waits up to 100 ms for a request. True when there was at least one. An exception of
// a queued request propagates after the rest of the batch has run.
bool CheckSynchronizeQueue(int Timeout);

// The TZQThread whose Execute the calling thread runs; nullptr on every other thread.
extern thread_local TZQThread* CurrentZQThread;

// Called with the requesting thread whenever a request joins the queue, so that a GUI thread asleep
// in its event loop can be woken to service it. Runs on the requesting thread with the queue locked:
// it must not make requests itself.
void SetWakeMainThread(std::function<void(TZQThread* Thread)> Hook);
