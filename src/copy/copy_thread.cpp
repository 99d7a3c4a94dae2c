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

void TCopyThread::Execute() {
    if (TimerLogLevel >= 10) TimerLog(QStringLiteral("\r\n") + NowText() + QStringLiteral(" TCopyThread.Execute ") + AddressText(this), 10);
    TFileCopyClass* copier = theCopier;
    CurrentThreadCopier = copier;
    // A new thread starts with its maker's file-system identity, which need not be the run's: the
    // thread takes the run's log-on identity, or the program's own when the run has none, for
    // all of its jobs.
    const TImpersonationScope runAs(copier->P->LogOnToken);
    Wow64RedirectionWanted = true;
    ManglingUsesUTC = _ManglingUsesUTC;
    CustomManglingTag = _CustomManglingTag;
    CustomManglingTagAfterExt = _CustomManglingTagAfterExt;

    // Every run-log line of this thread goes into the copier's buffer, which the run's thread
    // copies into the real run log when it takes the job's result.
    if (!copier->LogBuffer) copier->LogBuffer = std::make_unique<TZQBufferTextFileClass>();
    copier->LogBuffer->Assign(RunLog);
    RunLog.Rewrite();
    IOResult();
    RunLogOpen = _Logging;
    ThreadRunLogFile = _Logging ? &RunLog : nullptr;

    try {
        for (;;) {
            try {
                copier->CallFileCopyMain();
            } catch (const std::exception& e) {
                HandleJobException(&e);
            } catch (...) {
                HandleJobException(nullptr);
            }
            copier->CopierState = csDone;
            copier->P->ThreadAvailableEvent.SetEvent();
            ContinueEvent->WaitFor(-1, copier->P->HandOverSpinMicros);
            ContinueEvent->ResetEvent();
            if (copier->CopierState == csDoStop) {
                copier->DisconnectPrivateTraversers();
                break;
            }
            if (Terminated()) break;
        }
    } catch (...) {
        // The loop ends; the steps below still run.
    }

    if (TimerLogLevel >= 10) TimerLog(QStringLiteral("\r\n") + NowText() + QStringLiteral(" TCopyThread.finally beg ") + AddressText(this), 10);
    if (RunLog.IsOpen()) RunLog.Close();
    IOResult();
    ThreadRunLogFile = nullptr;
    RunLogOpen = false;
    if (copier->LogBuffer) copier->LogBuffer->AssignedTo = nullptr;
    CurrentThreadCopier = nullptr;
    copier->CopierState = csStopped;
    if (TimerLogLevel >= 10) TimerLog(QStringLiteral("\r\n") + NowText() + QStringLiteral(" TCopyThread.finally end ") + AddressText(this), 10);
}

void TCopyThread::HandleJobException(const std::exception* E) {
    TFileCopyClass* copier = theCopier;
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
