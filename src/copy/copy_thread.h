// TCopyThread: the worker thread of a copier that copies in a thread of its own (parallel
// copying). It carries out the copier's jobs one after another: FileCopy stores a job, sets csBusy
// and wakes the thread; the thread copies, reports csDone and the run's ThreadAvailableEvent, and
// sleeps on the copier's ContinueEvent until the next job or until it is told to stop (csDoStop)
// or to terminate. It never opens a window: questions go to the run's thread through the copier's
// state (TFileCopyClass::AskDecision and the other hand-overs).
//
// The thread does all its jobs as the run's log-on identity (the run's LogOnToken), or as the
// program's own when the run has none, whatever identity its maker had.
//
// The copier owns the thread object and frees it once the thread has ended (csStopped), so a
// stopped or terminated thread is replaced by the next FileCopy.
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
    void HandleJobException(const std::exception* E);
};

// The copier whose worker thread the calling thread is; nil on every other thread.
extern thread_local TFileCopyClass* CurrentThreadCopier;
