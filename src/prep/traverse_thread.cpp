/*
 * Runs the walk that lists the two sides of a profile, on a worker thread or inline on the
 * caller's, and lets the caller wait for it. The constructor copies settings of the creating
 * thread, and Execute installs them on the worker, takes on the run's account, walks, and records
 * a failure instead of letting it escape. AttendThread takes over the thread object, shows
 * progress until Done is set, then adds the worker's log to its own and raises the recorded
 * failure. Inline, AttendThread calls Execute directly and failures pass straight through.
 */
#include "prep/traverse_thread.h"

#include "filesystem/name_encoding.h"
#include "filesystem/name_suffixes.h"
#include "foundation/exceptions.h"
#include "foundation/hex_digits.h"
#include "foundation/message_helpers.h"
#include "foundation/multi_com.h"
#include "foundation/question_host.h"
#include "foundation/wow64.h"
#include "platform/logon_identity.h"
#include "platform/os_error.h"
#include "prep/merge_level.h"
#include "prep/prep_log_lines.h"
#include "prep/sync_profile_prep.h"
#include "profile/app_state.h"
#include "profile/schedule.h"
#include "profile/sync_selection.h"
#include "traversal/ftp_folder_traverse.h"

namespace {

// Progress is redrawn at most this often.
constexpr uint64_t kProgressIntervalMs = 1000;

// A profile with a web-site side walks inline: page parsing needs the calling thread.
bool walksInline(tSyncProfilePrep* p) {
    // The answer is also stored in the profile, because the constructor reads it from there for
    // FInline once the base class is built.
    if (p->LeftIsHTTP || p->RightIsHTTP) p->AvoidSeparateTraverseThread = true;
    return p->AvoidSeparateTraverseThread;
}

}  // namespace

// The profile and the two result flags are kept as pointers and used by Execute, so they have to
// outlive the walk.
TTraverseThread::TTraverseThread(bool _OnlySelected, bool _CanRetry, bool _FullOp, bool _Recursive,
                                 bool* _HasSkippedEntries, bool* _HasGoodEntries, const QString& _Where,
                                 tSyncProfilePrep* _theProfile, int32_t _BaseDepth, bool _ThisScanLeft,
                                 bool _ThisScanRight, bool _CanUseVestrel)
    : TZQThread(walksInline(_theProfile)),
      OnlySelected(_OnlySelected),
      CanRetry(_CanRetry),
      FullOp(_FullOp),
      Recursive(_Recursive),
      _parThreadManualStart(parThreadManualStart),
      _ManglingUsesUTC(ManglingUsesUTC),
      _CustomManglingTag(CustomManglingTag),
      _CustomManglingTagAfterExt(CustomManglingTagAfterExt),
      _Logging(RunLogOpen && ThreadRunLogFile && ThreadRunLogFile->IsOpen()),
      BaseDepth(_BaseDepth),
      ThisScanLeft(_ThisScanLeft),
      ThisScanRight(_ThisScanRight),
      HasSkippedEntries(_HasSkippedEntries),
      HasGoodEntries(_HasGoodEntries),
      theProfile(_theProfile),
      Where(_Where),
      CanUseVestrel(_CanUseVestrel),
      FInline(_theProfile->AvoidSeparateTraverseThread) {}

TTraverseThread::~TTraverseThread() {
    // Execute uses this object's members: the thread ends before they go.
    if (!InternalFinished()) {
        Terminate();
        // A suspended thread could not reach its end, and WaitFor would not return. Terminate
        // comes first, so that the thread resumes with the request already made.
        if (Suspended()) Resume();
        WaitFor();
    }
}

void TTraverseThread::Execute() {
    tSyncProfilePrep& p = *theProfile;
    const bool realThread = !FInline;
    // The worker lists the sides as the account the run acts as, and is itself again at its end
    // (an inline walk already is that account).
    const TImpersonationScope runAs(realThread ? p.LogOnToken : CurrentThreadLogOnToken());
    // Read at once, before another call can replace the last error; the message below needs it.
    const int runAsError = runAs.Ok() ? 0 : GetLastOSError();
    // An inline walk skips this: it already has the caller's settings, and rewriting RunLog would
    // hit the log the caller is using.
    if (realThread) {
        parThreadManualStart = _parThreadManualStart;
        ManglingUsesUTC = _ManglingUsesUTC;
        CustomManglingTag = _CustomManglingTag;
        CustomManglingTagAfterExt = _CustomManglingTagAfterExt;
        Wow64RedirectionWanted = true;
        // The worker logs into a buffer of its own, which AttendThread appends to its log after
        // the walk, so the lines of the two threads do not mix.
        if (_Logging) {
            if (!TravLogBuffer) TravLogBuffer = std::make_unique<TZQBufferTextFileClass>();
            TravLogBuffer->Assign(RunLog);
            RunLog.Rewrite();
            RunLogOpen = true;
            ThreadRunLogFile = &RunLog;
        }
    }
    // Whatever happens, the worker leaves its buffer complete and says it is done.
    struct TEnd {
        TTraverseThread& t;
        bool realThread;
        ~TEnd() {
            // The log is closed before Done is set, since AttendThread reads the buffer as soon as
            // it sees Done.
            if (realThread) {
                IOResult();
                if (RunLog.IsOpen()) RunLog.Close();
                IOResult();
                RunLogOpen = false;
                ThreadRunLogFile = nullptr;
                CustomManglingTag.clear();
            }
            // Set before the event, so that a waiter woken by it finds Done true. Execute is still
            // unwinding here: runAs was built earlier and is undone after this, so Done does not
            // mean that the thread has ended.
            t.Done = true;
            t.DoneEvent.SetEvent();
        }
    } end{*this, realThread};

    Done = false;
    p.TraverserErrorMsg.clear();
    try {
        // Never list as the program's own account what the run may only see as the user.
        if (!runAs.Ok())
            throw Exception(QStringLiteral("Unable to act as user ") + p.RunAsUser + QStringLiteral(": ") +
                            WindowsErrorText(runAsError));
        p.Traverse(p.ThisLeftPath, p.ThisRightPath, p.LeftAW, p.RightAW, ThisScanLeft, ThisScanRight, Where, BaseDepth,
                   Recursive, p.OnlySelected, Where.isEmpty() && !p.FolderMasks.isEmpty(), false, *HasSkippedEntries,
                   *HasGoodEntries, CanRetry, FullOp, false, CanUseVestrel);
        // Additional items are handled after the main walk and only when Where is empty. The
        // pointers are tested in order before Count is called.
        if (Where.isEmpty() && p.Selection && p.Selection->AdditionalItems && p.Selection->AdditionalItems->Count() > 0)
            p.ProcessAdditionalItems(OnlySelected, p.ThisLeftPath, p.ThisRightPath, p.LeftAW, p.RightAW);
    } catch (const std::exception& e) {
        // A C++ exception carries no address of its own.
        ThreadErrorAddr = nullptr;
        // Noted even when no log is open, because AttendThread puts it in front of the message it
        // raises.
        ThreadExceptionClassName = ExceptionClassName(e);
        const QString checkpoints = QStringLiteral(", Checkpoints: ") + QString::fromLatin1(p.LastCheckPoint) + u'/' +
                                    QString::fromLatin1(GlobalLastCheckPoint());
        if (PrepLogOpen()) {
            PrepLog(QStringLiteral("Traverse Exception ") + ThreadExceptionClassName + QStringLiteral(": ") +
                    PrepExceptionText(e) + QStringLiteral(" @") + PointerToHex(ThreadErrorAddr) + checkpoints);
            WriteExceptionReport(e, QStringLiteral("Trav"), ThreadRunLogFile);
        }
        // An inline walk raises its failure directly.
        if (FInline) throw;
        // The message reaches the report and standard error: the checkpoints stay in the log.
        ThreadExceptionMessage = PrepExceptionText(e);
        // Tells AttendThread to raise the two stored texts as an EPrepException. What is not a
        // std::exception passes this handler and is picked up there through FatalException.
        ExceptionTriggered = true;
    }
}

void tSyncProfilePrep::ShowWalkerStatusTexts() {
    if (!IsGuiThread) return;
    TFListProgress* lp = GetCurrentListProgress();
    if (!lp) return;
    // Both sides write to the same label, so when both have a new text, that of the left side
    // stays.
    for (tZQFolderTraverse* side : {RightTraverser.get(), LeftTraverser.get()}) {
        if (!IsRemoteWalker(side)) continue;
        QString text;
        if (tZQFTPFolderTraverse* walker = FindRemoteWalker(side); walker && walker->TakeChangedStatusText(text))
            lp->Label1.SetCaption(text);
    }
}

// Takes ownership and clears the caller's pointer, so the thread object is destroyed on every way
// out, exceptions included. A null pointer means nothing to wait for.
void tSyncProfilePrep::AttendThread(TTraverseThread*& TraverseThread, int32_t waitms) {
    std::unique_ptr<TTraverseThread> thread(TraverseThread);
    TraverseThread = nullptr;
    if (!thread) return;
    if (thread->RunsInline()) {
        thread->Execute();
        return;
    }

    // 0 means that no interval has started yet. The time is kept in the profile, so several short
    // walks in a row share one interval.
    if (LastAttendThreadProgressTickCount == 0) LastAttendThreadProgressTickCount = int64_t(TickCount64());
    while (!thread->Done) {
        // The GUI thread has to go on serving events and queued calls while it waits, or a worker
        // that needs it would stall. Other threads can sleep until the event or the timeout.
        if (IsGuiThread) {
            QuestionHost().ProcessMessages();
            CheckSynchronizeQueue(waitms);
            QuestionHost().ProcessMessages();
        } else {
            thread->DoneEvent.WaitFor(waitms);
        }
        const uint64_t now = TickCount64();
        const uint64_t last = uint64_t(LastAttendThreadProgressTickCount);
        // With the last update at 5000, a tick of 5900 goes back to waiting and 6001 redraws.
        if (now - last <= kProgressIntervalMs && now >= last) continue;

        QString status;
        {
            // The text is copied in a scope of its own, so that the lock is free again before the
            // slower drawing.
            const TResultsChanging changing(*SR);
            status = ASyncStatus;
        }
        NotifyPreparatoryStep(1, TotalSteps, EntryCount, status.isEmpty() ? ListingCaption(*this) : status,
                              EntryCount > 0, false, true);
        // Entries seen but not listed, plus those the traverser dropped itself: 1000 seen, 940
        // listed and 15 dropped show 75.
        if (TFListProgress* lp = GetCurrentListProgress())
            lp->SetFilteredCount(int64_t(TotalEntriesSeen) - EntryCount + FilteredByTraverser);
        ShowWalkerStatusTexts();
        if ((AppState().parParallel.load() || StartedInThread) && BinaryComparePerc > 0) {
            // A comparison of large files takes long: the instance showing this run hears of it.
            QString text;
            {
                const TResultsChanging changing(*SR);
                Status(QStringLiteral("Comparing %1% ").arg(BinaryComparePerc.load()));
                text = CurrentStatus + u' ' + CurrentFile;
            }
            // Sent after the lock is released, from the copy made under it.
            if (TdmMultiCom* hub = dmMultiCom())
                hub->SendCommandW(mcProgress, Name, text, true, RunID, false, 0, true, -1, 0, false, 0);
        }
        NeedTraverseProgressUpdate = false;
        // Uses the time taken before drawing, so the drawing itself counts towards the next
        // interval.
        LastAttendThreadProgressTickCount = int64_t(now);
    }

    // Done before anything below can raise, so the worker's log lines are kept for a failed walk
    // too.
    if (PrepLogOpen() && thread->TravLogBuffer) thread->TravLogBuffer->FlushTo(*ThreadRunLogFile, true);
    if (IsGuiThread && !RunningUnattended && !TraverserErrorMsg.isEmpty()) ESCWarningW(TraverserErrorMsg);
    if (thread->ExceptionTriggered)
        throw EPrepException(thread->ThreadExceptionClassName + QStringLiteral(": ") + thread->ThreadExceptionMessage +
                             QStringLiteral(" @") + PointerToHex(thread->ThreadErrorAddr));
    // An exception of no class the walk knows ended the worker: it is not swallowed.
    thread->WaitFor();
    // Read only after WaitFor, since Done is set while the thread is still running its last steps.
    if (const std::exception_ptr fatal = thread->FatalException()) std::rethrow_exception(fatal);
}
