/*
 * Carries out the copy of one list entry, either at once in the calling thread or as a job handed
 * to a worker thread. FileCopy stores the job in the copier's fields, then calls CallFileCopyMain
 * or marks the job queued and signals the host's event. CallFileCopyMain runs FileCopyMain, cleans
 * up through FinishFileCopy and publishes ResultCode. A worker that needs an answer fills the
 * Current fields, sets a request state and sleeps in WaitForRunAnswer until that state changes.
 * EnsureThread and EndThread start, replace and stop the worker. The copy buffer, the activity
 * texts and the copier's own walkers are managed here too.
 */
#include "copy/copy_log_lines.h"
#include "copy/file_copy_class.h"

#include "copy/copy_thread.h"
#include "filesystem/path_masks.h"
#include "filesystem/paths_and_urls.h"
#include "filesystem/temp_files.h"
#include "foundation/error_texts.h"
#include "foundation/long_path.h"
#include "foundation/message_helpers.h"
#include "foundation/question_host.h"
#include "foundation/settings_store.h"
#include "platform/errno_text.h"
#include "prep/change_queue.h"
#include "profile/app_state.h"
#include "remote/sync_ftp_traverser.h"

#include <QFileInfo>

#include <cmath>
#include <cstdlib>
#include <new>
#include <sys/mman.h>
#include <thread>

thread_local TFileCopyClass* DecryptProgressCopier = nullptr;
thread_local std::function<void(const QString&)> DecryptProgressLabel;
thread_local QString DecryptProgressText;

namespace {

// The longest a waiting worker sleeps before it looks at the state and the ending flags again, so
// a change that comes without a signal is still noticed.
constexpr int kAnswerPollMs = 100;

// The program-wide priority of worker threads: "ThreadPriority" in "Main", 3 (normal) down to 0
// (idle); anything else is normal.
TThreadPriority WorkerThreadPriority() {
    bool ok = false;
    // toInt clears ok for empty or non-numeric text, so a missing setting ends up as normal
    // priority, just like a value of 4 or -1.
    const int value = ReadSetting(QStringLiteral("ThreadPriority"), QStringLiteral("Main")).trimmed().toInt(&ok);
    if (!ok || value < 0 || value > 3) return tpNormal;
    return TThreadPriority(tpIdle + value);
}

// Whole percent, cut off rather than rounded: 999 of 1000 gives 99, so 100 appears only once the
// total is reached. The callers check that total is above 0 before they divide by it here.
QString PercentOf(int64_t position, int64_t total) {
    return QString::number(int64_t(std::trunc(double(position) / double(total) * 100)));
}

}  // namespace

// ---- The copy buffer

void TCopyBuffer::Allocate(int64_t Size, bool PageAligned) {
    // The old memory goes first, so its contents are not carried over, and a failed allocation
    // leaves the buffer empty instead of at its former size. A Size of 0 or less just empties the
    // buffer.
    Release();
    if (Size <= 0) return;
    if (PageAligned) {
        void* memory = ::mmap(nullptr, size_t(Size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // mmap reports failure with MAP_FAILED, which is not null. It must not get into FData,
        // because Data, operator bool and Release all take a non-null pointer for real memory.
        if (memory == MAP_FAILED) throw std::bad_alloc();
        FData = memory;
        FSize = Size;
    } else {
        FData = std::malloc(size_t(Size));
        if (!FData) throw std::bad_alloc();
        FSize = Size;
    }
    // Release chooses between munmap and free by this flag, so it has to describe the memory that
    // was just stored.
    FPageAligned = PageAligned;
}

void TCopyBuffer::Release() {
    if (!FData) return;
    if (FPageAligned)
        ::munmap(FData, size_t(FSize));
    else
        std::free(FData);
    // With the pointer cleared, a further Release, such as the one in the destructor, returns at
    // once instead of freeing the memory twice.
    FData = nullptr;
    FSize = 0;
    FPageAligned = false;
}

// ---- The object

TFileCopyClass::TFileCopyClass() { throw Exception(QStringLiteral("call TFileCopyClass.Create with parameter")); }

TFileCopyClass::TFileCopyClass(tCopierRun* _p) {
    if (!_p) throw Exception(QStringLiteral("call TFileCopyClass.Create with parameter"));
    Init(_p);
    dmZIPPackages = std::make_unique<TdmZIPPackages>();
    // The archiver keeps a plain pointer back to this copier, so it must not outlive it; the
    // destructor resets it explicitly.
    dmZIPPackages->FileCopier = this;
}

TFileCopyClass::~TFileCopyClass() {
    ClearDatabaseRec(dbrec);
    dmZIPPackages.reset();
    FreePrivateTraversers();
    EndThread();
    // Whatever the tool still holds is copied now, once no thread of this copier hands it more.
    ExternalToolManager.reset();
    // Comes after EndThread, as a job that was still being finished may have been using the buffer
    // until then.
    Buffer.Release();
    LogBuffer.reset();
    // A job that EndThread let run to its end may have created walkers again since the first call;
    // with none left this does nothing.
    FreePrivateTraversers();
}

void TFileCopyClass::EndThread() {
    std::unique_ptr<TCopyThread> thread;
    std::shared_ptr<TSyncEvent> event;
    {
        std::lock_guard lock(FThreadLock);
        // Moving the pointer out leaves TheThread empty, so a second EndThread finds nothing to
        // do. The wait below runs without the lock, which keeps a worker that takes it on its way
        // out from blocking against this wait.
        thread = std::move(TheThread);
        event = ContinueEvent;
    }
    if (!thread) return;
    if (!thread->InternalFinished()) {
        // A question still waiting for the run's answer is given up as well.
        FEndingThread = true;
        // The ending flag and the terminate request are both set before the event, so a worker
        // woken by the signal already finds them. In the other order it could look, see no reason
        // to end and go back to sleep.
        thread->Terminate();
        if (event) event->SetEvent();
        try {
            thread->WaitFor();
        } catch (...) {
            // The thread is gone whatever the wait reported.
        }
        // EnsureThread may start another thread for this copier afterwards; with the flag still
        // set, that thread's questions would stop waiting for an answer at once.
        FEndingThread = false;
    }
}

void TFileCopyClass::Init(tCopierRun* _p) {
    P = _p;
    PUD.Init(_p, this);
    CopierState = csNotStarted;
    SaveStat.reset();
    ClearDatabaseRec(dbrec);
}

// In a thread shared by several copiers this is true for the one CurrentThreadCopier names at the
// moment, not for the host merely because it owns the thread.
bool TFileCopyClass::InOwnThread() const { return CurrentThreadCopier == this && !IsGuiThread; }

// ---- The entry

int64_t TFileCopyClass::FileCopy(const QString& _DirectionStr, const QString& _Name, const QString& _SubPath,
                                 const QString& _Source, const QString& _Dest, const QString& _DestPath,
                                 const QString& _SourceBasePath, const QString& _DestBasePath, bool _Caution,
                                 int32_t& _FolderCounter, int32_t& _RenameCounter, int32_t& _SourceDeleteCounter,
                                 int64_t _SrcSize, int64_t _DstSize, int64_t _OriginalPossiblyCompressedSrcSize,
                                 TFileTime _SrcDate, TFileTime _DestDate, uint32_t _ZQFlags, uint32_t _TheMoreFlags,
                                 bool _AsCopy, PFileListEntry _Rec, tZQFolderTraverse* _SourceTraverser,
                                 tZQFolderTraverse* _DestTraverser, bool _DestExists, bool _SrcIsCDROM, bool _isADS,
                                 TCopyMode _TheCopyMode, bool ForceUseThisThread) {
    P->RunCheckpoint(QStringLiteral("FileCopy"));
    if (_Rec) _Rec->SetFlag20(true);
    CopierState = csBusy;
    ErrorWas = ewUndefined;
    ThisFilesCompressedSize = 0;
    OurLastErrorMsg.clear();
    OurSpecialErrorReport.clear();
    DestinationAffected = false;
    P->CurrentFile = _Name;
    // The external copying tool: made on the first file while the run still uses it.
    if (!ExternalToolManager && !P->NoMoreExternalCopying && !P->ExternalCopyingTool.isEmpty()) {
        // When no manager comes back the pointer stays empty, and the next file tries again. When
        // one does, automatic resume is switched off in the run itself, so the change reaches
        // beyond this copier.
        ExternalToolManager =
            P->CreateExternalToolManager(QString::fromLatin1(P->ExternalCopyingTool), P->ExternalToolPassword);
        if (ExternalToolManager) P->AutoResume = false;
    }
    if (ExternalToolManager) ExternalToolManager->SetDeterminedIfCopyingNow(false);

    DirectionStr = _DirectionStr;
    TheName = _Name;
    SubPath = _SubPath;
    Source = _Source;
    OrigSource = _Source;
    if (P->TestIntegrityMode > 0 && _TheCopyMode == cmRightToLeft) {
        // An integrity test reads the right side into a scratch file and leaves the left alone.
        MakeTempFileName(false, QStringLiteral(".$$$"), Dest);
        DestBasePath = QFileInfo(Dest).path();
        DestPath = DestBasePath;
    } else {
        DestBasePath = _DestBasePath;
        Dest = _Dest;
        DestPath = _DestPath;
    }
    // Taken after the choice above, so during an integrity test it holds the scratch file's name
    // and not the caller's destination.
    OriginalDest = Dest;
    SourceBasePath = _SourceBasePath;
    Caution = _Caution;
    // Only the addresses are kept. A job handed to the worker uses them after FileCopy has
    // returned, so the caller's counters must live until the job is done.
    FolderCounter = &_FolderCounter;
    RenameCounter = &_RenameCounter;
    SourceDeleteCounter = &_SourceDeleteCounter;
    SrcSize = _SrcSize;
    DstSize = _DstSize;
    OriginalPossiblyCompressedSrcSize = _OriginalPossiblyCompressedSrcSize;
    // -1 means the size is not known yet; CallFileCopyMain writes a size back into the entry only
    // when this is 0 or more, so an empty file still counts as known.
    CurrentSrcSize = -1;
    SrcDate = _SrcDate;
    DestDate = _DestDate;
    ZQFlags = _ZQFlags;
    TheMoreFlags = _TheMoreFlags;
    AsCopy = _AsCopy;
    PFileRec = _Rec;
    SourceTraverser = _SourceTraverser;
    DestTraverser = _DestTraverser;
    DestExists = _DestExists;
    OrigDestExists = _DestExists;
    NeedToCompareAgainDueToMoveFilesMode = _DestExists && P->MoveFilesMode == mmDeleteIdenticalSource;
    SrcIsCDROM = _SrcIsCDROM;
    isADS = _isADS;
    TheCopyMode = _TheCopyMode;
    ResultCode = -1;

    if (!RunSeparateThread || ForceUseThisThread) {
        // The work sits in a destructor so that a destination error is noted and the checkpoint is
        // passed also when the copy leaves with an exception.
        struct TCopyDone {
            TFileCopyClass* Copier;
            ~TCopyDone() {
                if (Copier->ErrorWas == ewDestination) Copier->DstError = true;
                Copier->P->RunCheckpoint(QStringLiteral("CopyDone"));
            }
        } done{this};
        return CallFileCopyMain();
    }

    TFileCopyClass* host = ThreadOwner();
    host->EnsureThread();
    // Must follow EnsureThread, which makes a new event whenever it starts a new thread. An event
    // kept from an earlier job could belong to a thread that is gone.
    ContinueEvent = host->ContinueEvent;
    JobNumber = ++host->FJobsHandedOut;
    host->ThreadJobsOpen.fetch_add(1, std::memory_order_relaxed);
    // An unknown size of -1 is charged as 0. The amount is remembered in the copier so that
    // exactly what was added to the host's total can be taken off again.
    JobBytes = std::max<int64_t>(_SrcSize, 0);
    host->ThreadBytesOpen.fetch_add(JobBytes, std::memory_order_relaxed);
    // What the job has written so far (the run's free-space check counts the rest): nothing yet,
    // whatever the copier's last job reached.
    FPosition.store(0, std::memory_order_relaxed);
    // Every field of the job is written: the thread may take it from here on. A thread busy with
    // another copier's job takes it when that job ends, without being woken.
    JobQueued.store(true, std::memory_order_seq_cst);
    host->ContinueEvent->SetEvent();
    return rcHandedToCopierThread;
}

void TFileCopyClass::EnsureThread() {
    bool replace;
    {
        std::lock_guard lock(FThreadLock);
        // A thread that ended, that left its loop, or that was told to terminate and would end
        // instead of taking the job, is replaced.
        replace = TheThread && (TheThread->InternalFinished() || TheThread->TerminateRequested() ||
                                FThreadLeaving.load(std::memory_order_acquire));
    }
    // Called after the lock above has been given up, because EndThread takes the same mutex, and a
    // std::mutex cannot be locked twice by one thread.
    if (replace) EndThread();
    std::lock_guard lock(FThreadLock);
    if (TheThread) return;
    // The flag was left by the previous thread; kept, it would make the next job replace a healthy
    // new thread.
    FThreadLeaving = false;
    // A fresh, unsignalled event: the old one may still be set from ending the previous thread.
    ContinueEvent = std::make_shared<TSyncEvent>(false);
    std::unique_ptr<TCopyThread> thread(CreateZQThread<TCopyThread>(true));
    thread->theCopier = this;
    thread->ContinueEvent = ContinueEvent;
    try {
        thread->SetPriority(WorkerThreadPriority());
    } catch (const EThread&) {
        // A priority the process may not give keeps the thread at its own.
    }
    TheThread = std::move(thread);
    // Resume comes last, so the thread starts with its copier, event and priority in place and
    // with TheThread already pointing to it.
    TheThread->Resume();
}

int64_t TFileCopyClass::CallFileCopyMain() {
    WeAreCopyingL2R = DirectionStr == QStringLiteral("L->R");
    // Packing needs the run's option, a left-to-right copy and a copier that is not limited to
    // straight copying. The mask list of files not to zip counts only without encryption: at an
    // EncryptionLevel above 0 even a file that matches it is processed individually.
    CompressIndividuallyThisFile =
        P->CompressIndividuallyR && WeAreCopyingL2R && !OnlyStraightCopying &&
        (P->EncryptionLevel > 0 ||
         !MatchesMaskList(TheName, SubPath + u'/' + TheName, AppState().NotToZipMasks(), QString()));
    // Cleared before each copy, so FinishFileCopy does not extend records that belong to the
    // previous file.
    IgnoreRec1 = IgnoreRec2 = IgnoreRec3 = IgnoreRec4 = 0;
    int64_t result;
    try {
        result = FileCopyMain();
    } catch (...) {
        // The clean-up also runs for a failed copy; ResultCode is then left at the -1 that
        // FileCopy gave it.
        FinishFileCopy();
        throw;
    }
    FinishFileCopy();
    // Stored after the clean-up, so whoever sees a result here finds the scratch file and the
    // source status already dealt with.
    ResultCode = result;
    if (result == 0 && PFileRec && !OnlyStraightCopying) {
        if (WeAreCopyingL2R) {
            // The source side of the entry takes over the size and time the copy worked with,
            // which may differ from the listed ones. For a left-to-right copy that is the left
            // side.
            if (CurrentSrcSize >= 0) PFileRec->LeftSize = CurrentSrcSize;
            PFileRec->LeftTime = SrcDate;
        } else {
            if (CurrentSrcSize >= 0) PFileRec->RightSize = CurrentSrcSize;
            PFileRec->RightTime = SrcDate;
        }
    }
    return result;
}

void TFileCopyClass::FinishFileCopy() {
    // What the copy registered with the monitor stays ignored for ten more seconds.
    if (P->TheMonitorThread && (IgnoreRec1 > 0 || IgnoreRec2 > 0 || IgnoreRec3 > 0 || IgnoreRec4 > 0) &&
        MonitorValid(P->TheMonitorThread, QStringLiteral("C7"))) {
        // TDateTime counts in days, and a day has 86,400 seconds, so 10.0 / 86400.0 is ten
        // seconds.
        const TDateTime until = RealTimeNow() + 10.0 / 86400.0;
        for (const int32_t rec : {IgnoreRec1, IgnoreRec2, IgnoreRec3, IgnoreRec4})
            if (rec > 0) P->TheMonitorThread->SetValidThruForIgnoreAction(rec, until);
    }
    OrigStat.reset();
    if (!IncompleteZip) ContinuingZipSequence = false;
    // This condition has to match the one in FileCopy that puts a scratch name into Dest. If it
    // were wider, a real destination would be deleted here.
    if (P->TestIntegrityMode > 0 && TheCopyMode == cmRightToLeft && LongFileExists(Dest)) LongDeleteFile(Dest);
    ParentTotal = 0;
}

// ---- Activity texts

QString TFileCopyClass::GetCurrentActivityDescription(bool ForGrid) const {
    // Position and total are read once, because the copying thread may change them meanwhile; the
    // checks below and the percentage then work on the same two numbers.
    const int64_t position = FPosition;
    const int64_t total = Total;
    switch (CurrentActivity.load()) {
        case acNone:
            return QString();
        case acCopying: {
            const QString shown = PathForLog(TheName, true);
            return ForGrid ? shown : P->txtCopying + u' ' + shown;
        }
        case acMoving:
            return ForGrid ? TheName : QStringLiteral("Moving ") + TheName;
        case acFindingResumePoint:
            return QStringLiteral("Finding Resume Point");
        case acCopyingZIPFile:
            return QStringLiteral("Copying ZIP");
        case acZipping:
        case acEncrypting: {
            const QString verb = CurrentActivity == acZipping ? QStringLiteral("Zipping ") : QStringLiteral("Encrypting ");
            // The bounds rule out a division by zero and figures above 100. Position 512 of 2048
            // adds " (25%)"; position 0 shows the name alone.
            if (total > 0 && position > 0 && position <= total)
                return verb + TheName + QStringLiteral(" (") + PercentOf(position, total) + QStringLiteral("%)");
            return verb + TheName;
        }
        case acRetrying:
            if (CurrentErrorCode != 0)
                return QStringLiteral("RETRYING (") +
                       WithErrnoNumber(int(CurrentErrorCode), SystemMessage(CurrentErrorCode)) + u')';
            return QStringLiteral("RETRYING");
        case acCreatingTempFile:
            return QStringLiteral("Creating temp copy for ") + TheName;
        case acWaitingForMD5:
            if (PUD.WaitSeconds > 0)
                return QStringLiteral("Waiting for remotely generated checksum file (") +
                       QString::number(PUD.WaitSeconds) + QStringLiteral("s)");
            return QStringLiteral("Waiting for remotely generated checksum file");
        case acConnecting:
            return QStringLiteral("Connecting");
        case acUnzipping: {
            QString text = QStringLiteral("Unzipping ") + TheName;
            if (UnzipPart > 0) text += QStringLiteral(", part ") + QString::number(UnzipPart);
            if (total > 0 && position > 0) text += QStringLiteral(", ") + PercentOf(position, total) + u'%';
            return text;
        }
        case acVerifying:
            if (total > 0 && position > 0)
                return QStringLiteral("Verifying ") + TheName + QStringLiteral(" (") + PercentOf(position, total) +
                       QStringLiteral("%)");
            return QStringLiteral("Verifying ") + TheName;
        default:
            return CopyingActivityTexts[CurrentActivity.load()];
    }
}

// ---- Private walkers

tZQFolderTraverse* TFileCopyClass::GetPrivateTraverser(int32_t Row, bool isLeft) {
    std::unique_ptr<tZQFolderTraverse>& walker = isLeft ? PrivateLeftTraverser : PrivateRightTraverser;
    // A failed attempt leaves the pointer empty, so a later call tries to connect again instead of
    // remembering the failure.
    if (!walker) {
        P->NotifyParallelCopyingStatus(Row, 2, QStringLiteral("Connecting"));
        CurrentActivity = acConnecting;
        // Both flags follow the run's directions, so in a run that copies both ways the walker is
        // made as source and as destination at once.
        const bool isSrc = isLeft ? P->LeftToRight : P->RightToLeft;
        const bool isDst = isLeft ? P->RightToLeft : P->LeftToRight;
        try {
            walker = P->CreateCopierTraverser(isLeft ? P->RealLeftPath : P->RealRightPath,
                                              isLeft ? P->LeftFTPSettings : P->RightFTPSettings, isSrc, isDst, isLeft,
                                              false, true, false, false, false, false);
        } catch (...) {
            // The caller takes a missing walker as "cannot connect".
            walker.reset();
        }
    }
    return walker.get();
}

tZQFolderTraverse* TFileCopyClass::GetPrivateLeftTraverser(int32_t Row) { return GetPrivateTraverser(Row, true); }

tZQFolderTraverse* TFileCopyClass::GetPrivateRightTraverser(int32_t Row) { return GetPrivateTraverser(Row, false); }

void TFileCopyClass::DisconnectPrivateTraversers() {
    // Only a remote walker holds a connection; local walkers are left alone.
    for (tZQFolderTraverse* walker : {PrivateLeftTraverser.get(), PrivateRightTraverser.get()})
        if (auto* remote = dynamic_cast<tSyncFTPTraverser*>(walker)) remote->Disconnect();
}

void TFileCopyClass::FreePrivateTraversers() {
    // The members are empty before the walkers are destroyed, which happens when the two locals go
    // out of scope, so calling this repeatedly does no harm.
    auto left = std::move(PrivateLeftTraverser);
    auto right = std::move(PrivateRightTraverser);
}

// ---- Hand-overs to the run's thread

void TFileCopyClass::WaitForRunAnswer(tCopierStates Request) {
    // Setting the state publishes the request, so the Current fields that describe it must be
    // complete before this call.
    CopierState = Request;
    // The run looks for requests when a job ends as well as in its regular scans.
    P->ThreadAvailableEvent.SetEvent();
    // The event is the thread's: a job handed to another copier of the thread sets it as well, so
    // only the state says whether the answer came. Reset before looking, so that an answer given
    // meanwhile is not slept through.
    const TFileCopyClass* host = ThreadHost ? ThreadHost : this;
    for (;;) {
        ContinueEvent->ResetEvent();
        // Both ending flags count: EndThread sets the flag on the copier that owns the thread, and
        // for a guest that is the host.
        if (CopierState != Request || FEndingThread || host->FEndingThread) break;
        ContinueEvent->WaitFor(kAnswerPollMs);
    }
    CopierState = csBusy;
}

bool TFileCopyClass::AskDecision(const QString& Question, bool Default, int32_t TimeoutSeconds, bool CanCancel) {
    if (P->StartedInThread) return Default;
    if (InOwnThread()) {
        CurrentWarning = Question;
        CurrentDefault = Default;
        CurrentCanCancel = CanCancel;
        CurrentTimeout = TimeoutSeconds;
        WaitForRunAnswer(csDecision);
        return CurrentDecision;
    }
    // The GUI thread asks the user itself; any other thread gets the thread-safe helper's answer.
    return GetDecision(Question, Default, CanCancel, true, TimeoutSeconds);
}

void TFileCopyClass::ShowWarning(const QString& Text) {
    if (P->StartedInThread) return;
    if (InOwnThread()) {
        CurrentWarning = Text;
        // The worker stays here until the run has changed the state, so the copy does not go on
        // while the warning is still open.
        WaitForRunAnswer(csWarning);
        return;
    }
    ESCWarning(Text, false);
}

int32_t TFileCopyClass::AskHowToHandleProblem(TProblemKinds Kind, const QString& _Source, const QString& _Dest,
                                      int64_t _SrcSize, int64_t _DstSize, TFileTime _SrcDate, TFileTime _DstDate,
                                      bool IsDestProblem) {
    LastProblemKind = Kind;
    // Going ahead needs both an earlier question for this kind and a positive decision; a kind
    // that was never asked about ends the copy just like a refused one.
    if (P->StartedInThread) return P->ProblemAsked[Kind] && P->ProblemDecision[Kind] ? 0 : int32_t(rcProblemNotSettled);
    if (InOwnThread()) {
        CurrentProblemKind = Kind;
        WaitForRunAnswer(csProblem);
        return CurrentProblemHandlingCode;
    }
    return P->HowToHandleProblem(Kind, _Source, _Dest, _SrcSize, _DstSize, _SrcDate, _DstDate, IsDestProblem);
}

int32_t TFileCopyClass::AskChoice(const QString& Text, int32_t DefaultChoice) {
    if (P->StartedInThread) return DefaultChoice;
    if (InOwnThread()) {
        CurrentWarning = Text;
        CurrentDefaultChoice = DefaultChoice;
        WaitForRunAnswer(csChoice);
        // The answer arrives in the same field that problem questions use. That works because a
        // worker has one request open at a time and reads the answer straight after the wait.
        return CurrentProblemHandlingCode;
    }
    return FChoice()->Choose(Text, RetryChoices, true, DefaultChoice);
}

// ---- Small accessors

const tWinFile64Stat* TFileCopyClass::SourceTimesToApply() const {
    // The returned pointer still belongs to OrigStat, which FinishFileCopy frees, so it must not
    // be kept beyond the current copy.
    if (P->DontMirrorTimestamps || !OrigStat) return nullptr;
    return OrigStat.get();
}

void TFileCopyClass::SetPosition(int64_t Value) {
    // From 4096, a report of 1024 is ignored, 8192 moves the position on, and 0 starts over for a
    // new stage or file.
    if (Value == 0 || Value >= FPosition) FPosition = Value;
}

QString TFileCopyClass::CurrentDestinationName() const { return TempDestFile.isEmpty() ? Dest : TempDestFile; }
