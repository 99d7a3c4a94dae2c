#include "copy/copy_thread.h"

#include "copy/copy_log_lines.h"
#include "copy/file_copy_class.h"
#include "filesystem/name_encoding.h"
#include "filesystem/name_suffixes.h"
#include "foundation/date_format.h"
#include "foundation/date_time.h"
#include "foundation/error_texts.h"
#include "foundation/generic_texts.h"
#include "foundation/protocol_log.h"
#include "foundation/question_host.h"
#include "foundation/wow64.h"
#include "platform/logon_identity.h"
#include "platform/os_error.h"
#include "profile/timer_log.h"

#include <QDateTime>

#include <algorithm>

thread_local TFileCopyClass* CurrentThreadCopier = nullptr;

namespace {

QString AddressText(const void* p) { return QString::number(quintptr(p), 16).toUpper(); }

QString NowText() { return DateTimeToStr(LocalNow()); }

}  // namespace

TCopyThread::TCopyThread(bool CreateSuspended)
    : TZQThread(CreateSuspended),
      _ManglingUsesUTC(ManglingUsesUTC),
      _Logging(RunLogOpen),
      _CustomManglingTag(CustomManglingTag),
      _CustomManglingTagAfterExt(CustomManglingTagAfterExt) {}

TCopyThread::~TCopyThread() {
    if (TimerLogLevel >= 10) TimerLog(QStringLiteral("\r\n") + NowText() + QStringLiteral(" TCopyThread.Destroy ") + AddressText(this), 10);
    if (!InternalFinished()) {
        Terminate();
        if (Suspended()) Resume();
        if (ContinueEvent) ContinueEvent->SetEvent();
        WaitFor();
    }
}

namespace {

// Jobs still waiting in the thread, at or below which a finished job wakes the run: the run then
// hands out more while the thread carries on with what it holds, so neither side sleeps as long
// as the run keeps up. A thread of many copiers reports once half of them are left: the run may
// need a while to be scheduled, and the thread goes on with the other half meanwhile.
constexpr int32_t kJobsLeftToReport = 1;

int32_t jobsLeftToReport(const QList<TFileCopyClass*>& Members) {
    return std::max<int32_t>(kJobsLeftToReport, int32_t(Members.size()) / 2);
}

// Every copier of the thread has been told to stop (or never had a job).
bool AllTold(const QList<TFileCopyClass*>& Members) {
    bool told = false;
    for (TFileCopyClass* m : Members) {
        if (m->JobQueued.load(std::memory_order_acquire)) return false;
        const tCopierStates state = m->CopierState.load(std::memory_order_acquire);
        if (state == csDoStop)
            told = true;
        else if (state != csNotStarted && state != csStopped)
            return false;
    }
    return told;
}

// The waiting job handed out first, taken from its copier; nil when none waits.
TFileCopyClass* TakeNextJob(const QList<TFileCopyClass*>& Members) {
    TFileCopyClass* next = nullptr;
    for (TFileCopyClass* m : Members)
        if (m->JobQueued.load(std::memory_order_acquire) && (!next || m->JobNumber < next->JobNumber)) next = m;
    if (next) next->JobQueued.store(false, std::memory_order_relaxed);
    return next;
}

}  // namespace

void TCopyThread::Execute() {
    if (TimerLogLevel >= 10) TimerLog(QStringLiteral("\r\n") + NowText() + QStringLiteral(" TCopyThread.Execute ") + AddressText(this), 10);
    TFileCopyClass* host = theCopier;
    // The host first, then the copiers that share its thread; the list does not change while the
    // thread runs.
    QList<TFileCopyClass*> members{host};
    members += host->ThreadGuests;
    // A new thread starts with its maker's file-system identity, which need not be the run's: the
    // thread takes the run's log-on identity, or the program's own when the run has none, for
    // all of its jobs.
    const TImpersonationScope runAs(host->P->LogOnToken);
    Wow64RedirectionWanted = true;
    ManglingUsesUTC = _ManglingUsesUTC;
    CustomManglingTag = _CustomManglingTag;
    CustomManglingTagAfterExt = _CustomManglingTagAfterExt;
    RunLogOpen = _Logging;
    ThreadRunLogFile = _Logging ? &RunLog : nullptr;
    tCopierRun* run = host->P;
    const int32_t reportAt = jobsLeftToReport(members);

    try {
        for (;;) {
            // Reset before looking, so that a job handed out meanwhile is not slept through.
            ContinueEvent->ResetEvent();
            if (Terminated()) break;
            TFileCopyClass* copier = TakeNextJob(members);
            if (!copier) {
                if (AllTold(members)) {
                    for (TFileCopyClass* m : members)
                        if (m->CopierState.load() == csDoStop) m->DisconnectPrivateTraversers();
                    break;
                }
                ContinueEvent->WaitFor(-1, run->HandOverSpinMicros);
                continue;
            }
            host->ThreadJob.store(copier, std::memory_order_release);
            CurrentThreadCopier = copier;
            // Every run-log line of the job goes into its copier's buffer, which the run's thread
            // copies into the real run log when it takes the job's result; closing hands the last
            // bytes over and unbinds the log, so the run never touches this thread's log file.
            if (!copier->LogBuffer) copier->LogBuffer = std::make_unique<TZQBufferTextFileClass>();
            copier->LogBuffer->Assign(RunLog);
            RunLog.Rewrite();
            IOResult();
            std::atomic<int>* abort = run->EnquireAbortFlag();
            if (abort && abort->load() != 0) {
                // A job still waiting when the run is stopped is not begun.
                copier->ResultCode = rcAborted;
            } else {
                try {
                    copier->CallFileCopyMain();
                } catch (const std::exception& e) {
                    HandleJobException(copier, &e);
                } catch (...) {
                    HandleJobException(copier, nullptr);
                }
            }
            if (RunLog.IsOpen()) RunLog.Close();
            IOResult();
            CurrentThreadCopier = nullptr;
            host->LastThreadJob.store(copier, std::memory_order_release);
            host->ThreadJob.store(nullptr, std::memory_order_release);
            host->ThreadBytesOpen.fetch_sub(copier->JobBytes, std::memory_order_relaxed);
            const int32_t left = host->ThreadJobsOpen.fetch_sub(1, std::memory_order_acq_rel) - 1;
            // An answer to a question of the job may have set the event: the job is over.
            ContinueEvent->ResetEvent();
            copier->CopierState = csDone;
            if (left <= reportAt || run->ReportEveryJob.load(std::memory_order_acquire) > 0)
                run->ThreadAvailableEvent.SetEvent();
        }
    } catch (...) {
        // The loop ends; the steps below still run.
    }

    if (TimerLogLevel >= 10) TimerLog(QStringLiteral("\r\n") + NowText() + QStringLiteral(" TCopyThread.finally beg ") + AddressText(this), 10);
    host->FThreadLeaving.store(true, std::memory_order_release);
    if (RunLog.IsOpen()) RunLog.Close();
    IOResult();
    ThreadRunLogFile = nullptr;
    RunLogOpen = false;
    CurrentThreadCopier = nullptr;
    // The copiers told to stop, and a host without a job of its own, are stopped; a copier whose
    // job the run handed out meanwhile keeps it for the thread that replaces this one.
    for (TFileCopyClass* m : members) {
        tCopierStates told = csDoStop;
        if (!m->CopierState.compare_exchange_strong(told, csStopped) && m == host) {
            tCopierStates idle = csNotStarted;
            m->CopierState.compare_exchange_strong(idle, csStopped);
        }
    }
    // The run may be waiting for its copiers to stop: it need not wait for its next look.
    run->ThreadAvailableEvent.SetEvent();
    if (TimerLogLevel >= 10) TimerLog(QStringLiteral("\r\n") + NowText() + QStringLiteral(" TCopyThread.finally end ") + AddressText(this), 10);
}

void TCopyThread::HandleJobException(TFileCopyClass* copier, const std::exception* E) {
    try {
        const QString message = E ? (dynamic_cast<const Exception*>(E) ? static_cast<const Exception*>(E)->Message()
                                                                      : QString::fromUtf8(E->what()))
                                  : QString();
        if (TimerLogLevel >= 1)
            TimerLog(QStringLiteral("\r\n") + NowText() + QStringLiteral(" TCopyThread.exception ") +
                         (E ? ExceptionClassName(*E) : QStringLiteral("unknown")) + u' ' + AddressText(this),
                     1);
        if (copier->P->DoEnquireAborting(true, true)) {
            copier->ResultCode = rcAborted;
        } else if (message.contains(txtOperationCanceled())) {
            copier->ResultCode = rcAborted;
        } else {
            const int64_t code = GetLastOSError();
            copier->ResultCode = code;
            const QString name = copier->PFileRec ? copier->PFileRec->GetName() : copier->TheName;
            const QString folder = copier->PFileRec ? copier->PFileRec->GetRelativeFolder() : copier->SubPath;
            const TCopyMode mode = copier->PFileRec ? copier->PFileRec->CopyMode : copier->TheCopyMode;
            QString text = QStringLiteral("Could not process ") + name + QStringLiteral("\r\nin folder ") + folder +
                           QStringLiteral(".\r\nError message: ") + message + QStringLiteral("\r\nCheckpoints: ") +
                           copier->P->LastCheckPoint() + u'/' + QString::fromLatin1(GlobalLastCheckPoint()) +
                           QStringLiteral("\r\nDesired action was: ") +
                           QString::fromLatin1(CopyModeNames[mode]);
            if (code != 0) text += QStringLiteral("\r\nLast error message: ") + SystemMessage(code);
            if (!copier->P->RunningUnattended) copier->ShowWarning(text);
            if (RunLogOpen && ThreadRunLogFile) {
                ThreadRunLogFile->Writeln(TimeToStr(LocalNow()) +
                                          QStringLiteral(" - ") + text);
                if (E) WriteExceptionReport(*E, QStringLiteral("FileCopy-7"), ThreadRunLogFile);
            }
            if (copier->ResultCode == 0) copier->ResultCode = 5;
        }
    } catch (...) {
        // A failure while reporting the failure is dropped; the job ends with what it has.
        if (copier->ResultCode == 0 || copier->ResultCode == -1) copier->ResultCode = 5;
    }
}
