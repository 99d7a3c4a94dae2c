// TCopyThread: the worker thread of copiers that copy in threads of their own (parallel copying).
// It serves its host copier and the copiers that share the thread (the host's ThreadGuests) and
// carries out their jobs one after another, in the order they were handed out: FileCopy stores a
// job, marks it queued and sets the thread's ContinueEvent; the thread copies, reports csDone, and
// takes the next queued job at once. It sleeps on ContinueEvent only when no job waits, and wakes
// the run's ThreadAvailableEvent when few jobs are left in it (or after every job while the run
// asks for that), until every copier it serves is told to stop (csDoStop) or it is told to
// terminate. A job that waits while the run is being stopped is not begun (217). It never opens a
// window: questions go to the run's thread through the copier's state (TFileCopyClass::AskDecision
// and the other hand-overs).
//
// The thread does all its jobs as the run's log-on identity (the run's LogOnToken), or as the
// program's own when the run has none, whatever identity its maker had.
//
// The host owns the thread object and frees it once the thread has ended (csStopped), so a
// stopped or terminated thread is replaced by the next FileCopy of any copier it served.
//
// Failure contract: an exception escaping a job never ends the thread; it ends the job with 217
// (the run is aborting, or the copy was cancelled), else with the thread's last OS error, 5 when
// that is 0, after a warning and a run-log line.
#pragma once

#include "foundation/sync_event.h"
#include "foundation/zq_thread.h"

#include <QString>
#include <memory>

class TFileCopyClass;

class TCopyThread : public TZQThread {
public:
    // Captures the calling thread's name-mangling settings and whether its run log is open.
    explicit TCopyThread(bool CreateSuspended);
    // Ends a thread still waiting for a job (terminate, wake, wait).
    ~TCopyThread() override;

    // The host copier.
    TFileCopyClass* theCopier = nullptr;
    // The copier's event at the time the thread was made.
    std::shared_ptr<TSyncEvent> ContinueEvent;
    bool _ManglingUsesUTC = false;
    bool _Logging = false;
    QString _CustomManglingTag;
    bool _CustomManglingTagAfterExt = false;

    // The thread was told to terminate.
    bool TerminateRequested() const { return Terminated(); }
    // Runs AMethod on the GUI thread while this thread waits (the archiver's password prompt).
    void Synchronize(TThreadMethod AMethod) { TZQThread::Synchronize(this, AMethod); }

protected:
    void Execute() override;

private:
    // Ends a job whose copy raised; never raises itself.
    void HandleJobException(TFileCopyClass* copier, const std::exception* E);
};

// The copier whose worker thread the calling thread is; nil on every other thread.
extern thread_local TFileCopyClass* CurrentThreadCopier;
