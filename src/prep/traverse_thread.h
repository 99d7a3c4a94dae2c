// TTraverseThread: the worker that runs the merge walk over both sides of a profile while the
// thread that runs the profile attends it (tSyncProfilePrep::AttendThread): the attending thread
// keeps its windows alive, shows progress at most once a second, answers the worker's questions,
// and at the end takes over the worker's run-log lines and raises the worker's failure in its own
// thread. A profile with a web-site side walks inline instead, on the calling thread.
//
// Use: CreateZQThread<TTraverseThread>(...), then AttendThread at once; AttendThread frees it.
//
// While the worker runs it writes FileList and the counters; the attending thread reads only the
// atomic counters, and the texts under the results' change lock. The worker's run-log lines go to
// a memory buffer that the attending thread copies into its own run log after the walk, so the run
// log is never written by two threads at once. The worker acts as the account the run logged on
// as (LogOnToken) for the whole walk; COM apartments have no counterpart here.
//
// Failure contract: the constructor raises EThread when the thread cannot be made; an exception of
// the walk never escapes a real worker (it is recorded for AttendThread); an inline walk raises it.
#pragma once

#include "foundation/buffer_text_file.h"
#include "foundation/sync_event.h"
#include "foundation/zq_thread.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>

class tSyncProfilePrep;

class TTraverseThread : public TZQThread {
public:
    // Where: the folder below both bases where the walk starts ("" for a full walk, else beginning
    // with "/"); BaseDepth its depth. ThisScanLeft/Right: the side is walked (its folder exists).
    // The results land in *HasSkippedEntries and *HasGoodEntries, which must outlive the walk.
    TTraverseThread(bool _OnlySelected, bool _CanRetry, bool _FullOp, bool _Recursive, bool* _HasSkippedEntries,
                    bool* _HasGoodEntries, const QString& _Where, tSyncProfilePrep* _theProfile, int32_t _BaseDepth,
                    bool _ThisScanLeft, bool _ThisScanRight, bool _CanUseVestrel);
    ~TTraverseThread() override;

    bool OnlySelected, CanRetry, FullOp, Recursive;
    // Copies of the creating thread's thread-local settings, which the worker takes over.
    bool _parThreadManualStart, _ManglingUsesUTC;
    std::atomic<bool> Done{false};
    QString _CustomManglingTag;
    bool _CustomManglingTagAfterExt;
    bool _Logging;  // the creating thread has an open run log
    int32_t BaseDepth;
    bool ThisScanLeft, ThisScanRight;
    bool* HasSkippedEntries;
    bool* HasGoodEntries;
    tSyncProfilePrep* theProfile;  // not owned
    QString Where;
    std::unique_ptr<TZQBufferTextFileClass> TravLogBuffer;
    TSyncEvent DoneEvent;
    bool CanUseVestrel;
    // The walk's failure, for the attending thread (valid once Done is set).
    bool ExceptionTriggered = false;
    QString ThreadExceptionMessage, ThreadExceptionClassName;
    const void* ThreadErrorAddr = nullptr;

    // Walks inline on the calling thread (created suspended), or as the worker's work.
    void Execute() override;
    bool RunsInline() const { return FInline; }

private:
    bool FInline;
};
