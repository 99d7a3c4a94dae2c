// TFileCopyClass, the copier: it carries out the action of one file-list entry, copying one file
// from the source side to the destination side, with the per-file options of its run. A run owns
// one global copier and, with parallel copying, one copier per worker thread; a copier is bound to
// its run for its whole life.
//
// The class is spread over several files by topic: file_copy_class.cpp (the object, the entry
// FileCopy, the hand-overs to the run's thread, activity texts, private walkers),
// destination_handling.cpp (checking, protecting and naming the destination), copy_progress.cpp
// (positions, completion factor, copy buffer, file progress, appending), destination_times.cpp
// (times, attributes and security after copying), destination_writing.cpp (creating the
// destination, working copies, failed transfers, read errors), copy_verification.cpp, and the copy
// flow: item_flow.cpp (one item from start to end: the direct move, the copy, the source deletion
// of move modes, the log line), central_copy.cpp (one attempt's shared decisions and the source's
// status), local_copy.cpp (a local copy through the system's copy or block by block),
// copy_attempt.cpp (one attempt and the re-read of a destination the file system changed),
// own_copy_loop.cpp (the block-by-block copy with its write errors, resumes and new volumes),
// retries.cpp (waiting for access, reads that are retried, the resume point), copy_progress.cpp
// (also the byte accounting and the bandwidth limit) and copier_companions.cpp (source deletion,
// statistics, partial-update eligibility, the AppleDouble companion, ZIP parts, the entry's
// names).
//
// A copier writes a new destination under a working name beside it ("<dest>.$0$", one more zero
// while a name is taken; or the ".incomplete" and ".$qarnpartial$" names of resuming and partial
// updating) and puts it in place with one rename when it is complete, so a failed or killed copy
// never costs the old destination. Only an existing destination that a profile creates by opening
// it, and one that a copy continues (appending), are written in place.
//
// Threads: a copier with its own thread is used by that thread and by the run's thread. The state
// byte is atomic; every other field is written by one side at a time, as the hand-over protocol
// orders it (the worker before it sets a request state, the run's thread before it marks a job
// queued (JobQueued) and signals ContinueEvent).
//
// Failure contract: copy routines return Int64 codes (0 success, rcHandedToCopierThread, operating
// system codes, the program's codes of copier_states.h). Constructing a copier without a run
// raises Exception "call TFileCopyClass.Create with parameter".
#pragma once

#include "copy/copier_run.h"
#include "copy/copier_states.h"
#include "copy/copier_tool_manager.h"
#include "copy/partial_update_state.h"
#include "copy/zip_packages.h"
#include "database/sync_database.h"
#include "filesystem/file_objects.h"
#include "foundation/buffer_text_file.h"
#include "foundation/stream_combiners.h"
#include "foundation/sync_event.h"

#include <QDateTime>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class TCopyThread;
class tZQFTPFolderTraverse;

// The copier's copy buffer: heap memory, or page-aligned memory in whole units of 8,192 bytes for
// copies that bypass the system's file buffering.
class TCopyBuffer {
public:
    TCopyBuffer() = default;
    ~TCopyBuffer() { Release(); }
    TCopyBuffer(const TCopyBuffer&) = delete;
    TCopyBuffer& operator=(const TCopyBuffer&) = delete;

    // Replaces the memory by Size bytes; raises std::bad_alloc when none is left.
    void Allocate(int64_t Size, bool PageAligned);
    void Release();
    void* Data() const { return FData; }
    int64_t Size() const { return FSize; }
    bool PageAligned() const { return FPageAligned; }
    explicit operator bool() const { return FData != nullptr; }

private:
    void* FData = nullptr;
    int64_t FSize = 0;
    bool FPageAligned = false;
};

class TFileCopyClass {
public:
    // A copier needs its run: raises "call TFileCopyClass.Create with parameter".
    TFileCopyClass();
    // Binds the copier to the run (Init) and creates its archiver.
    explicit TFileCopyClass(tCopierRun* _p);
    // Ends the copier's thread (telling it to terminate and waiting for it) and frees what the
    // copier owns.
    virtual ~TFileCopyClass();
    TFileCopyClass(const TFileCopyClass&) = delete;
    TFileCopyClass& operator=(const TFileCopyClass&) = delete;

    // ---- Binding and threads

    tCopierRun* P = nullptr;
    std::unique_ptr<TdmZIPPackages> dmZIPPackages;
    std::atomic<tCopierStates> CopierState{csNotStarted};
    bool RunSeparateThread = false;
    // The copier's worker thread, nil until first needed; the copier frees it once it has ended.
    std::unique_ptr<TCopyThread> TheThread;
    // Manual reset; the run's thread sets it to release the worker, the worker resets it. A copier
    // that shares its host's thread shares the host's event.
    std::shared_ptr<TSyncEvent> ContinueEvent;
    // A worker thread may carry out the jobs of several copiers, one after another: a copier whose
    // job is waiting when the thread ends another job is started without the thread sleeping. The
    // host owns the thread (TheThread) and lists the copiers that share it; each of those names
    // its host here (nil: the copier's jobs run in a thread of its own). Set up before any job.
    TFileCopyClass* ThreadHost = nullptr;
    QList<TFileCopyClass*> ThreadGuests;
    // The copier whose TheThread carries out this copier's jobs.
    TFileCopyClass* ThreadOwner() { return ThreadHost ? ThreadHost : this; }
    // A job stored by FileCopy that the thread has not taken yet (set by the run's thread after
    // every field of the job, taken by the worker), with its place in the order of hand-out.
    std::atomic<bool> JobQueued{false};
    uint64_t JobNumber = 0;
    // On a host: the copier whose job its thread carries out now, and the one it carried out last
    // (the parallel-copying grid shows them in the host's row).
    std::atomic<TFileCopyClass*> ThreadJob{nullptr};
    std::atomic<TFileCopyClass*> LastThreadJob{nullptr};
    // On a host: jobs stored for its thread and not yet finished, its own and its guests'.
    std::atomic<int32_t> ThreadJobsOpen{0};
    // On a host: the source bytes of those jobs.
    std::atomic<int64_t> ThreadBytesOpen{0};
    // The source bytes this copier's job counts in its host's ThreadBytesOpen.
    int64_t JobBytes = 0;
    // The worker thread's run-log lines, gathered in memory until the run's thread takes them.
    std::unique_ptr<TZQBufferTextFileClass> LogBuffer;
    // The external copying tool of this copier: made when the copier starts a file while the
    // profile names a tool, freed once the run stops using the tool.
    std::unique_ptr<TCopierToolManager> ExternalToolManager;
    std::unique_ptr<tZQFolderTraverse> PrivateLeftTraverser, PrivateRightTraverser;
    // The copier on whose behalf this one copies a part of a file, and the part's byte range.
    TFileCopyClass* ParentCopier = nullptr;
    int64_t ParentFromPos = 0, ParentToPos = 0, ParentTotal = 0;

    // ---- The job, as given to FileCopy

    QString DirectionStr, TheName, SubPath, Source, OrigSource, Dest, OriginalDest, DestPath;
    QString SourceBasePath, DestBasePath;
    bool Caution = false;
    // The caller's counters (the copier's own until a job names the caller's).
    int32_t* FolderCounter = &FOwnCounters[0];
    int32_t* RenameCounter = &FOwnCounters[1];
    int32_t* SourceDeleteCounter = &FOwnCounters[2];
    int64_t SrcSize = -1, DstSize = -1, OriginalPossiblyCompressedSrcSize = -1, CurrentSrcSize = -1;
    TFileTime SrcDate = 0, DestDate = 0;
    uint32_t ZQFlags = 0, TheMoreFlags = 0;
    bool AsCopy = false;
    PFileListEntry PFileRec = nullptr;
    tZQFolderTraverse* SourceTraverser = nullptr;
    tZQFolderTraverse* DestTraverser = nullptr;
    bool OrigDestExists = false, DestExists = false, SrcIsCDROM = false, isADS = false;
    TCopyMode TheCopyMode = cmNot;
    bool ShouldUseExternalCopyingTool = false;

    // ---- Decisions for the current file

    // Set by the copier's thread as a job begins; the run's thread reads it for the progress it
    // shows while the job runs, so it is atomic.
    std::atomic<bool> WeAreCopyingL2R{false};
    bool CompressIndividuallyThisFile = false, StoreTimestampInFileNameRThisFile = false;
    bool WontMoveAcrossVolumes = false, NeedToCompareAgainDueToMoveFilesMode = false, OnlyStraightCopying = false;
    bool VestrelCausesRename = false, WeMustUnzip = false, NotOurOwnZipFile = false;
    int32_t ThisFileEncryptionlevel = 0;
    bool DatabaseSafeForThisFile = false, CompletelyCheckExistingFiles = false, SrcIsFTP = false, DstIsFTP = false;
    bool AppendThisFile = false, LockSourceDate = false, KeepInMem = false, UseWindowsAPIForFile = false;
    bool PartialSafetyMode = false, NeedToProtectDestination = false, SrcIsOriginal = false, SrcStillExists = false;
    bool EncryptionDone = false;

    // ---- Destination state

    bool DestExistenceChecked = false;
    QString DestExistenceCheckedFor;
    bool DontCopy = false;
    QString TheActualFileNameAtDest, ProjectedDestFileName;
    tWinFile64Stat DestStat;
    bool MultipleVersionsHandled = false, FolderCreatedOK = false, DestinationAffected = false, DstError = false;
    bool TookOwnership = false;
    tErrorwas ErrorWas = ewUndefined;
    // The old destination goes to the trash when the working copy replaces it.
    bool RecycleReplacedDestination = false;

    // ---- Files, streams and buffers

    std::unique_ptr<tZQFile> Src, Dst;
    std::unique_ptr<tWinFile64Stat> OrigStat;
    std::unique_ptr<tWinFile64Stat> SaveStat;
    TCopyBuffer Buffer;
    int64_t BufSize = 0, IdealBufSize = 0, UseBufSize = 0;
    bool BufferContainsDestinationData = false;
    std::unique_ptr<TWriteCombiner> WriteCombiner;
    QString TempFileName, TempFileToDelete, TempDownloadFile, TempDestFile, TempName;
    QString SourcePathToUse, OrigUnmangledSourceName, ActualTruePhysicalSourceFileName, LastSourceRenamedTo, PathName;
    bool OK2ProcessSourcePath = false, ADSChecked = false, ADSPresent = false;
    tDatabaseRec dbrec;
    TPartialUpdateLogic PUD;

    // ---- Positions and progress

    // The run's parallel-copying display reads the atomic ones while the copier's thread works.
    int64_t CurrentSize = 0, prevfilesbytes = 0, PrevPosition = 0, PositionBase = 0;
    // When this copier's last bandwidth wait ended (0: none yet, the copy phase's start counts).
    TDateTime PaceTime = 0;
    std::atomic<int64_t> FPosition{0}, PositionRelatesToTotal{0}, Total{0}, PositionForProgress{0};
    std::atomic<int64_t> TotalForProgress{0};
    int64_t AddToMultiStageProgress1 = 0, AddToMultiStageProgress2 = 0, PrevWinAPIProgress = 0, PrevFC = 0;
    int64_t Read = 0, Written = 0, InitialRead = 0, AppendedFrom = 0, IncompleteDstSize = 0, UsedDestSize = 0;
    int64_t OriginalSrcSize = 0, TheOriginalCurrentFileSize = 0, MaxSizeToTry = 0, ThisFilesCompressedSize = 0;
    std::atomic<double> CompletionFactor{0};
    double PrevSpeedLimit = 0;
    std::atomic<int32_t> Stage{0}, NumStages{1};
    std::atomic<int32_t> BinaryComparePerc{0};
    QString strFileSizes;
    // When the item's copy began, on the wall clock in whole milliseconds (see FileClockMs).
    int64_t StartMs = 0;

    // ---- ZIP handling

    int32_t PackageFileCounter = 0, ZipSplitCount = 0, UnzipPart = 0, ContinuingasKind = 0;
    int32_t ZippedFilesSinceZipForgeBeginUpdate = 0, ZipForgeFilesToZip = 0;
    bool IncompleteZip = false, ContinuingZipSequence = false, CanUseZipBeginUpdate = false;
    bool InStartPackageTransfer = false;
    int64_t ContinuingZipSequenceFromPos = 0;
    QString ZIPPackageResumeMask;

    // ---- Outcome

    bool OK = false, Success = false, ReallyCopied = false, AutoResumeUsed = false, LogRenameWorkCopy = false;
    // The walker wrote the current upload under a working name beside the target: a failed upload
    // left the target as it was, and only the walker's working file may be removed.
    bool UploadWentToWorkingName = false;
    int64_t errcode = 0, RetryLoopErrorCode = 0;
    std::atomic<int64_t> ResultCode{-1};
    int32_t ReCopyCounter = 0, FullChoice = 0, dummy = 0;
    // The source's size and last-write time as its open handle gave them when the own loop began
    // reading; how often a source rewritten during its copy was copied again.
    int64_t SourceSizeAtOpen = -1;
    TFileTime SourceTimeAtOpen = 0;
    int32_t SourceChangeRecopies = 0;
    TDateTime FileSpecificWaitBegin = 0;
    QString OurLastErrorMsg, OurSpecialErrorReport;

    // ---- Hand-over to the run's thread

    std::atomic<tCopyingActivities> CurrentActivity{acNone};
    int64_t CurrentErrorCode = 0;
    TProblemKinds CurrentProblemKind = pkReadOnly, LastProblemKind = pkReadOnly;
    int32_t CurrentTimeout = 0, CurrentDefaultChoice = 0, CurrentProblemHandlingCode = 0;
    bool CurrentDefault = false, CurrentCanCancel = false, CurrentDecision = false;
    QString CurrentWarning;

    // ---- Last upload seen on a remote side

    TFileTime LastEffectiveUploadedFileTimeR = 0, LastEffectiveUploadedFileTimeL = 0, LastTimeStampOnServer = 0;
    int64_t LastEffectiveUploadedFileSizeR = 0, LastEffectiveUploadedFileSizeL = 0;
    bool LastEffectiveFileRedownloaded = false;

    // ---- Real-time monitoring: ignore records the copier registered for its own changes (0 none).

    int32_t IgnoreRec1 = 0, IgnoreRec2 = 0, IgnoreRec3 = 0, IgnoreRec4 = 0;

    // ---- The object and its entry (file_copy_class.cpp)

    // Binds the copier to the run: fresh partial-update state, csNotStarted, no saved status, an
    // empty database record.
    void Init(tCopierRun* _p);

    // Carries out one entry's action. With its own thread (and not ForceUseThisThread) the job is
    // handed to that thread and the result is rcHandedToCopierThread at once; the real code follows
    // in ResultCode at csDone. Otherwise the result of the copy; an exception of the copy passes.
    int64_t FileCopy(const QString& _DirectionStr, const QString& _Name, const QString& _SubPath,
                     const QString& _Source, const QString& _Dest, const QString& _DestPath,
                     const QString& _SourceBasePath, const QString& _DestBasePath, bool _Caution,
                     int32_t& _FolderCounter, int32_t& _RenameCounter, int32_t& _SourceDeleteCounter, int64_t _SrcSize,
                     int64_t _DstSize, int64_t _OriginalPossiblyCompressedSrcSize, TFileTime _SrcDate,
                     TFileTime _DestDate, uint32_t _ZQFlags, uint32_t _TheMoreFlags, bool _AsCopy,
                     PFileListEntry _Rec, tZQFolderTraverse* _SourceTraverser, tZQFolderTraverse* _DestTraverser,
                     bool _DestExists, bool _SrcIsCDROM, bool _isADS, TCopyMode _TheCopyMode, bool ForceUseThisThread);
    // Runs one copy in the calling thread and stores its result in ResultCode.
    int64_t CallFileCopyMain();
    // Ends the copier's thread: tells it to terminate, wakes it and waits until it has ended (a
    // job it carries out is finished first). The destructor does it; a derived class whose copy
    // steps use its own members does it in its own destructor.
    void EndThread();
    // Starts the copier's worker thread, or a new one in place of a thread that ended or is
    // ending; a running thread is kept. Called on the thread's host only.
    void EnsureThread();

    QString GetCurrentActivityDescription(bool ForGrid) const;

    // The copier's own walker of a side, made on first use (nil when it cannot be made); Row is the
    // copier's row in the run's parallel-copying display.
    tZQFolderTraverse* GetPrivateLeftTraverser(int32_t Row);
    tZQFolderTraverse* GetPrivateRightTraverser(int32_t Row);
    // Disconnects the private walkers that are remote walkers; local ones are left alone.
    void DisconnectPrivateTraversers();
    void FreePrivateTraversers();

    // The hand-overs: a yes/no question and a warning. In a scheduler run thread nobody is asked
    // (the default, no warning); on the GUI thread the user is asked; in the copier's own thread
    // the run's thread is asked through the copier's state.
    bool AskDecision(const QString& Question, bool Default, int32_t TimeoutSeconds, bool CanCancel);
    void ShowWarning(const QString& Text);
    // How to handle a problem of the destination or source: 0 go on, else the code the copy ends
    // with (218 in a scheduler run thread without an earlier "go ahead" for that kind).
    virtual int32_t AskHowToHandleProblem(TProblemKinds Kind, const QString& _Source, const QString& _Dest, int64_t _SrcSize,
                                  int64_t _DstSize, TFileTime _SrcDate, TFileTime _DstDate, bool IsDestProblem);
    // A choice among the RetryChoices ("Try again on same destination volume" ...): 1 to 3, 0 for
    // Cancel.
    virtual int32_t AskChoice(const QString& Text, int32_t DefaultChoice);

    // The source's times to give the destination; nil when the run does not mirror time stamps or
    // the source status is unknown.
    const tWinFile64Stat* SourceTimesToApply() const;

    // The position in the current stage of the current file: it never moves backwards, except that
    // 0 resets it.
    int64_t Position() const { return FPosition; }
    void SetPosition(int64_t Value);

    // The public form of the destination preparation, with forced deletion of an existing file.
    int32_t DoHandleDestinationFile();

    // ---- Progress (copy_progress.cpp)

    // Sets CompletionFactor (0..1 over all stages of the file), PositionForProgress and
    // TotalForProgress for a position in the current stage.
    void CalcCompletionFactor(int64_t thePosition);
    // The progress routine of the system's file copy; Data is the copier. 0 goes on, 1 cancels.
    static uint32_t CopyFileExProgressRoutine(int64_t TotalFileSize, int64_t TotalBytesTransferred,
                                              int64_t StreamSize, int64_t StreamBytesTransferred,
                                              uint32_t StreamNumber, uint32_t CallbackReason, intptr_t SourceFile,
                                              intptr_t DestinationFile, void* Data);
    // Progress of the buffered copy that makes a working copy of a destination; always true.
    static bool TempCopyProgress(int64_t Total, int64_t Done, tCopierRun* Run);
    // Progress of a decryption, for the thread's copier and label (set by the decryption step);
    // false asks it to stop.
    static bool DecryptProgress(int32_t Done, int32_t Total);
    // The file's progress to the run's display, or to the parent copier of a part copy.
    void ReportFileProgress(int64_t Pos, int64_t Tot);

    // ---- Verification (copy_verification.cpp)

    // Compares the copy with its source: 0 verified, 1 different (copy deleted), 2 cancelled
    // (unverified copy kept), 3 copy again, 4 other error (copy deleted); Code gets the comparison's.
    int32_t VerifyCopy(int64_t& Code);
    // The comparison's progress; false stops it.
    static bool BinaryCompareProgress(TFileCopyClass* Copier, int64_t ATotal, int64_t APosition);

    // ---- The name of a working file beside Dest: Dest + ".$0$", with one more zero while a file
    // of that name exists. A name part that would pass the file system's 255 bytes is cut at a
    // character boundary before the ending.
    static QString MakeWorkingFileName(const QString& ADest);
    // The name the copy is being written to: the working copy while there is one, else Dest.
    QString CurrentDestinationName() const;

    // The run engine refreshes the total progress between entries.
    friend class tSyncProfileRun;

    // ---- ZIP packages and individual ZIP items (copier_zip.cpp, zip_volumes.cpp)

    // The clock of package names (local time); empty: the current time. Tests fix it.
    std::function<QDateTime()> PackageNameClock;
    // The folder on the destination that receives the run's packages.
    QString MakeZIPPackageDestFolder();
    // Progress of the archiver; Cancel is set when the run must stop.
    void NotifyZipProgress(const QString& FileName, double Progress, int Operation, int ProgressPhase,
                           bool& Cancel);
    // Commits the pending additions and checks the package; a package that fails is deleted and
    // the run makes no more packages.
    void TestZIPPackage();
    // Verifies the finished package and starts its transfer; false on failure.
    bool StartPackageTransfer();
    // Waits for the previous package's transfer and records its outcome in the run.
    void AttendPackageTransferEnd();
    // Fetches (restore) or sends (left to right) split part SplitNum of Source to Dest through a
    // sub-copier; VolumeFileName gets the part's name at Dest. 0 or the sub-copier's code.
    int64_t CopyOneOtherPart(int32_t SplitNum, QString& VolumeFileName, bool CanShowError);
    // Copies the split parts 1..ZipSplitCount (or, with Reverse, ZipSplitCount-1 down to 0).
    int64_t CopyOtherParts(bool Reverse);
    // Moves the split parts made beside the ZIP item onto the parts of Dest (local destination),
    // giving them the source's times: 0, or the code of the first move that failed.
    int64_t PlaceZipSplitParts();
    // The message for a file that cannot be zipped.
    static QString ZipErrorText(const QString& FileName, int64_t Code);
    // Whether the source must be checked for a lost connection: after a failed remote transfer the
    // walker is reconnected when it lost its connection, and the run fails when that is not possible.
    void CheckRemoteConnection(tZQFolderTraverse* Walker);

    // ---- Restoring items stored packed or encrypted (restore_stages.cpp, partial_extraction.cpp)

    // Rebuilds a partially updated file from the open package and the older packages of its
    // chain (the entry's alternates); 0 or the code the item ends with. Raises on the failures
    // that end the restore ("MD5 checksum mismatch after restore: ", "Restore error, restored
    // slices: ", "Password problem", "Cannot restore via Internet Protocol.").
    int64_t HandlePartialExtraction(bool IgnoreSequenceIDs);

    // ---- Companions of one item (copier_companions.cpp)

    // Deletes the source of a moved file (move modes); errcode gets the deletion's code.
    void DeleteSourceForMoveFilesMode();
    // Adds the item's time and speed to the run's statistics.
    void RecordCopyStatistics();
    // The wall clock in whole milliseconds, as an item's copy is timed: an item done within one
    // millisecond took no time that counts.
    static int64_t FileClockMs();
    // Decides whether the file may be updated slice by slice (PUD.Eligible), with the reason in
    // PUD.NotPossibleReason when the profile updates partially but the file may not be.
    void CheckPartialEligibility();
    // Carries the Finder information and resource fork of the item in its AppleDouble companion
    // ("._" + name beside it): written from the source's streams and copied to the destination,
    // or copied from the source side and applied to the destination's streams. The companion's own
    // failures never fail the item.
    void TransferAppleDoubleCompanion();
    // The progress of a transfer through a walker (the walker's progress sink); a sub-copy also
    // moves its parent's position within the parent's range.
    void TraverserReportsProgress(int64_t thisfilesposition, int64_t totaltransfersize, int64_t resumedfrom);
    // A report of a walker's transfer that is not shown: its bytes are charged to the bandwidth
    // limit (and waited for) as a shown report's would be, and nothing else changes.
    void TraverserPacesProgress(int64_t thisfilesposition, int64_t totaltransfersize);
    // Deletes the volumes 0 to ZipSplitCount of Dest, and of Source too when DeleteSourceToo, also
    // while the run is stopping; Source and Dest keep the names of the last volume handled. A name
    // that is no ZIP volume name ends the deletions.
    void DeleteZipPackageParts(bool DeleteSourceToo);

    // ---- Progress (copy_progress.cpp)

    // A copier taken for a new item starts with clean progress figures.
    void ResetProgressData();

    // ---- Retries (retries.cpp)

    // On the GUI thread the window keeps answering between steps.
    static void LetGuiBreathe();

    // No amount of waiting cures the error: 5, 32, 33, 108, 14, 39, 112, 87, 23 and 123 always; 2
    // when no file is given or its folder exists, 3 when no file is given or a folder on its way
    // exists. A code with a non-zero high half never is.
    static bool ErrorIsPermanent(tZQFile* F, int64_t ErrorCode);
    // Reads Count bytes at Position into ABuffer; a failure that waiting may cure is waited out
    // (the file closed and reopened, for writing when ForWriting) while the profile tolerates
    // disconnections, or asked about. The bytes read; 0 at the end of the file; below 0 on failure,
    // with the code in the file's ErrorCode and the thread's last OS error. TrackPosition charges
    // the bandwidth limit from Position on (PrevPosition).
    int32_t ReadWithRetries(tZQFile* F, void* ABuffer, int64_t Position, int32_t Count, bool TrackPosition,
                            bool ForWriting, bool OpenArgument);
    // After a write failure, with the destination open again for writing: how much of the
    // destination already equals the source, searched block by block backwards from Position
    // (which receives the resume position). False when a file could not be read, sized or
    // positioned, or the run is stopping.
    bool FindResumePoint(tZQFile* ASrc, tZQFile* ADst, int64_t& Position, void* ABuffer, int32_t BlockSize);

protected:
    // ---- The copy flow's steps (item_flow.cpp, central_copy.cpp, local_copy.cpp,
    // copy_attempt.cpp, copier_companions.cpp).

    // One item from beginning to end: the direct move or the copy, the source deletion of move
    // modes, the log line and the statistics. The item's result code.
    virtual int64_t FileCopyMain();
    // One attempt: the central copying routine and the copier's clean-up; an exception escaping with
    // result 0 passes on as 1 (raised again).
    int64_t DoFileCopy();
    // Moves the data of one file for one attempt: 0 or a result code.
    int64_t CentralCopyingRoutine();
    // After an attempt of an operation: true ends the caller's loop (success or giving up), false
    // asks for another attempt.
    virtual bool EndOfRetryLoop(tZQFile* ASrc, bool AOK, int64_t ErrorCode, bool DatabaseSafe,
                                const QString& theMsg);
    // Brings the file and total progress and the run's byte counters up to the position and, with
    // HandleSpeedLimit, waits as the bandwidth limit requires.
    virtual void UpdateTotalBytes(int64_t thisfilesposition, int64_t totaltransfersize, int64_t resumedfrom,
                                  bool HandleSpeedLimit, bool AtEndOfFile);
    // The bandwidth part of UpdateTotalBytes: charges the bytes beyond PrevPosition to the
    // copier's share of the limit and waits the whole shortfall (ended early by the run's abort).
    void ChargeBandwidth(int64_t thisfilesposition, bool HandleSpeedLimit, bool AtEndOfFile);
    // After a left-to-right copy under a temporary name: the entry names the real destination again.
    virtual void RemoveIncompleteTag(const QString& TheTempDestFile);
    // Gives the file just read its saved times back when the profile preserves last-access times.
    virtual void RestoreSourceTimes(const QString& Name);
    // The clock of the copier's waits: retries, the bandwidth limit and the loop's pauses (local
    // time, as TDateTime). Tests put a clock of their own in place.
    virtual TDateTime WaitClockNow();
    virtual void WaitClockSleep(int32_t Milliseconds);
    // One round of waiting before an operation is tried again: five seconds in pauses of 100 ms,
    // the run's abort looked at after each; true when the run is to stop.
    bool WaitRetryRound();
    // Whether partial updating applies to the file; 0 to go on, else the code the attempt ends with.
    int64_t CheckPartialUpdatePossible();
    // The database's slice digests of the destination's version, or why they cannot be used; 0 or
    // the code that ends the attempt.
    int64_t PartialFromDatabase();
    // The same from the remote checksum service; 217 when the file must not be copied whole.
    int64_t PartialFromRemoteChecksums();
    // A local destination gets its working copy (Dest + ".$qarnpartial$"), which the slices are
    // written into; 0, 217 when the run stopped, or the copy's error code.
    int64_t PrepareWorkingCopyForPartialUpdate();
    // Large enough to be updated slice by slice.
    bool BigEnoughForPartial(int64_t Size) const;
    // The right side's slice digests from the remote checksum service (remote_checksum_answer.cpp):
    // true when they were read into the right side's digest array.
    bool LoadRemoteChecksumFile();
    // Asks the remote checksum service for one file's slice digests (its path below the base).
    bool SendRemoteChecksumRequest(const QString& ForFile);

    // ---- Destination handling (destination_handling.cpp)

    // Prepares the destination before writing: 0 to go on (also when the copy is to be skipped,
    // DontCopy), else the code the copy ends with. ADst is created when nil.
    int32_t HandleDestinationFile(std::unique_ptr<tZQFile>& ADst, bool DeleteFirst, bool ForUnzippedName);
    void CheckDestinationExistence();
    void CompareDestinationAgain();
    // Changes Dest into a name that does not exist on the destination side: 0, or 183 when every
    // candidate is taken (Dest unchanged then).
    int32_t MakeUniqueDestName();
    // Releases the files and temporary files of a copy attempt.
    void CleanUpCopy(bool RemovePartialTemp);
    // A destination appended in place gets its old size and time back.
    void CutBackAppendedDestination(const QString& Name);

    // ---- Buffer and appending (copy_progress.cpp)

    void AllocateBuffer();
    // Sets up the continuation of an interrupted copy; false (files closed, ErrorCode set) when a
    // file could not be positioned or the first buffer not read.
    bool AppendIfPossible(int64_t& ErrorCode);
    // The copier's positioned read, with the retries of ReadWithRetries: the bytes read at
    // Position; below 0 on failure.
    int32_t ReadAtPosition(tZQFile* F, void* ABuffer, int64_t APosition, int32_t Count, bool DatabaseSafe);

    // ---- Times, attributes and security (destination_times.cpp)

    bool ReadSourceStatus(tZQFile* SrcFile);
    // The open source's size and last-write time from its handle; false when it is not open or
    // they cannot be read.
    bool TakeSourceSnapshot(int64_t& Size, TFileTime& Time);
    void RememberSourceStatus(const QString& Path);
    bool SetOrigTimesFromSrcDate();
    void ApplySrcDateToDest();
    // False only when the destination cannot be closed.
    bool SetDestTimesAndAttributes(bool All);
    void VerifyDestTimestamp(bool Again);
    int64_t CheckEffectiveDestTimestamp();

    // ---- Writing the destination (destination_writing.cpp)

    // Opens or creates the file the copy writes (Dst): a working file beside the destination, the
    // existing destination itself when appending or when the run opens existing files; false on
    // failure (ErrorWas ewDestination).
    bool CreateOrAppendDest(bool AllowTakeOwnership);
    bool TakeOwnershipToWrite();
    void HandleIncompleteDest();
    int32_t CreateTempCopyOfDestination();
    // Puts the working copy in place of the destination (true also without one); Code gets the
    // failure's code.
    bool RenameWorkingCopy(int64_t& Code);
    // Whether the entry's destination is one the listing saw as it was (not a link it replaces).
    bool DestinationListedAsItIs() const;
    // Whether someone changed, made or removed the destination since the listing: the entry then
    // becomes a conflict ("Changed during the run") and nothing replaces what is there now.
    bool DestinationChangedSinceListing();
    void ReportReadError(int64_t& Code);
    void ReportReadFailure(int64_t& Code);
    // A remote upload raised E: the result code (217, 99, 32, 5 or the code the message shows),
    // with ErrorWas set for source-side failures.
    int32_t HandleUploadException(const std::exception& E);
    // Removes what an interrupted upload left on the server (errors ignored, also while the run
    // stops).
    void DeleteIncompleteUpload(tZQFTPFolderTraverse& Walker, bool Aborting);
    static int32_t TextPos(const QString& SubStr, const QString& S);

    // After every copy: frees the source status, ends a ZIP sequence, removes the temporary file of
    // an integrity test.
    void FinishFileCopy();

    // The calling thread is this copier's own worker thread.
    bool InOwnThread() const;
    // The item moves its source: a move mode, for an entry's own copy (a copy of the copier's own,
    // such as the re-read of a changed destination, copies only).
    bool MovesSource() const;
    // A file's progress is shown by its bytes: from 1 MiB while the run's speed limit is active,
    // else from 32 KiB.
    static bool ShowsByteProgress(tCopierRun* Run, int64_t Size);

private:
    friend class TCopyThread;
    // The remote walker puts an automatic-resume upload under its final name (RemoveIncompleteTag).
    friend class tSyncFTPTraverser;

    // Steps 2 to 4 of a hand-over from the copier's thread: the state, the wait for the run's
    // answer, csBusy again.
    void WaitForRunAnswer(tCopierStates Request);
    tZQFolderTraverse* GetPrivateTraverser(int32_t Row, bool isLeft);
    // Puts the finished working copy over Dest; the old destination goes to the trash first when
    // asked (a hard link, else moved and moved back should the rename fail).
    int64_t ReplaceDestinationWithWorkingCopy();
    // Renames Finished over Target in one step, the old Target going to the trash first (as a hard
    // link; where links are refused it is moved there and moved back should the rename fail). 0 or
    // the rename's error code; a trash that cannot be reached leaves the old file unrecycled.
    static int64_t ReplaceRecyclingOld(const QString& Finished, const QString& Target);

    // ---- The copy flow's inner steps.

    // The plain move of the source onto Dest (move modes): true when it is done (Result set), false
    // to copy instead.
    bool TryDirectMove(int64_t& Result);
    // The status of a local source (its times into OrigStat, SrcDate): 0 or the error code.
    int64_t ReadLocalSourceStatus();
    // A copy "as a copy" (AsCopy, conflict_rename.cpp): renames the source on its own side to a
    // name chosen by the profile's conflict options, so that both versions are kept, and points
    // Dest at the same name on the other side. True when the source was renamed; Source, Dest
    // and TheActualFileNameAtDest hold the new names also when the rename failed (the OS error
    // stays the thread's last one). A taken name is never replaced. Raises ERunException for a
    // remote side.
    bool RenameConflictingFile();
    // A local copy: opening the source, the working copy of automatic resume, then the system's copy
    // or the block-by-block copy.
    int64_t LocalCopy();
    // 0 while the destination's folder is still the folder this thread keeps open for it (checked
    // once per batch of files, sides::KeptFolderStillAt); else the copy fails with 3 and a line
    // naming the folder, as do the later copies of the run into that folder or below it.
    int64_t RefuseMovedDestFolder();
    // The system's copy into a working file; false (Result unset) asks for the block-by-block copy.
    bool SystemCopy(int64_t& Result);
    // Steps 17 to 19 of the central routine: resuming, older versions and the path the data take.
    int64_t CopyThroughChosenPath();
    // ---- Transfers through the remote walker (remote_transfer.cpp)

    // Between two remote sides: through memory below 1,000,000 bytes (and without verification),
    // else through a private temporary ".$$$" file deleted afterwards. 0 or the code.
    int64_t RemoteToRemoteCopy();
    // A remote source downloaded to the local destination (a plain download into a working file
    // renamed over the destination when complete). 0 or the code.
    int64_t RemoteToLocalCopy();
    // A local source uploaded to the remote destination; a server copy the server changed slightly
    // is downloaded back over the source. 0 or the code.
    int64_t UploadCopy();
    // After a failed download: the working file of a download that was to replace a destination
    // goes; otherwise a part of 1 MiB or more stays for a later resume when the walker can resume
    // and automatic resume is used (or the user wants it kept), under the destination's name.
    void KeepOrDeleteIncompleteDownload(const QString& Target, bool OldDestinationStays);
    // The server's version of the file just uploaded replaces the local source (old source to the
    // trash), through a working file beside it.
    void RedownloadServerModifiedUpload(tZQFTPFolderTraverse& Walker, int64_t EffectiveSize);
    // The downloaded file gets the listed time, and the mode the listing shows (else 0666 less the
    // umask).
    void ApplyListedTimesAfterDownload(const QString& Path);
    void ApplyDownloadedMode(const QString& Path);
    // Opens the local source of an upload for reading; raises "Unable to open local file" when it
    // cannot be opened.
    void PrepareUploadSource(const QString& Path);
    // Before an upload that must not replace anything: Dest becomes a name free on the server (0),
    // or 183 when none of the candidates is free.
    int32_t PrepareRenameSourceMode();
    // The arguments every transfer computes alike.
    int64_t DownloadSizeCheck() const;
    bool TransferDestExists() const;
    const TFileTime* TransferWriteTime(bool FromLocalFile) const;
    const TFileTime* TransferCreationTime() const;
    bool TransferNeedsEffectiveStamp(bool FromLocalFile) const;
    // The text with the credentials of a remote Source or Dest taken out of their URLs.
    QString WithoutCredentials(QString Text) const;
    // The run log's block about an exception of a transfer.
    void LogTransferException(const std::exception& E, const QString& PathForTheLog);
    // The error text of a failed download for the run's error list.
    QString DownloadErrorText(const std::exception& E, bool WithCheckpoints) const;
    // ---- The own copy loop (own_copy_loop.cpp)

    // Local state of one run of the loop.
    struct TOwnLoopState;
    enum class TLoopStep : uint8_t { Go, Restart, Resume, Exit };
    // The block-by-block copy into a working file (or appended in place), and what follows it.
    int64_t OwnLoopCopy();
    // The loop's start: buffer, first block, destination prepared and opened, append point.
    TLoopStep OwnLoopStart(TOwnLoopState& St, int64_t& Result);
    // Creating the destination failed: asks about write protection and missing folders; Go when
    // the destination is open after all.
    TLoopStep OwnLoopCreationFailed(int64_t& Result);
    // The blocks, until the end of the file.
    TLoopStep OwnLoopBlocks(TOwnLoopState& St, int64_t& Result);
    // The end of the file: the last combined data, streams, times, verification, the working copy
    // put in place.
    TLoopStep OwnLoopEnd(TOwnLoopState& St, int64_t& Result);
    // A plain copy of one local file into another (no speed limit, no encryption, compression or
    // partial updating, buffered): the kernel may copy the data without the blocks.
    bool KernelCopyAllowed() const;
    // Lets the kernel copy from FPosition to Total. False when it did not get there: the blocks
    // go on from the position reached, and meet and handle any failure themselves.
    bool KernelCopyRest(TOwnLoopState& St);
    // Writes the block (or the combined blocks); a write error is handled.
    TLoopStep OwnLoopWrite(TOwnLoopState& St, int64_t& Result);
    // A write that failed: waiting, asking, resuming, a new volume or giving up.
    TLoopStep OwnLoopWriteError(TOwnLoopState& St, int64_t& Result);
    // An unbuffered write padded the file's end: it is cut back to End, where the write was meant
    // to end, through a buffered handle.
    void TrimUnbufferedDestination(TOwnLoopState& St, int64_t End);
    // Removes what an incomplete write left: the working file, or the appended part of a
    // destination appended in place.
    void DiscardIncompleteWrite();

    // The block of the copy buffer the loop reads into.
    int32_t LoopBlockSize() const;
    // An abort while copying: the log line, the incomplete destination handled; 217.
    int64_t AbortDuringCopy();
    // The opposite copy of a destination the file system changed, over the source.
    void RedownloadChangedDestination(int64_t EffectiveSize, TFileTime EffectiveTime);
    // The run deletes the moved source; its failure goes into the log with the given ending.
    int64_t DeleteMovedSource(const QString& Path, bool ForOverwrite, const QString& LogPath,
                              const QString& LogEnding);
    // The item's line in the run log (and the actions log).
    void LogItemLine(int64_t Result);

    // ---- ZIP steps of the copy flow (copier_zip.cpp)

    // The file goes into the run's ZIP package.
    bool UseZIPPackageForThisFile();
    // Names and opens the archive for the current file (individual ZIP item) or package.
    void OpenZIPPackage(int CompressionLevel);
    // Adds the current file to the open archive; a full package is closed and sent. 0 or a code.
    int64_t ZipOneFile(bool ForPackage, bool StorePath, const QString& StoredName);
    // The package step of a local copy: true when the file was handled by the package (Result
    // set); false to copy it normally.
    bool CopyIntoZipPackage(int64_t& Result);
    // A remote source that must be packed is first downloaded into TempDownloadFile: 0 or a code.
    int64_t DownloadRemoteSourceForPacking();
    // Packs the source into a ZIP item of its own, which then becomes the file copied (or, zipping
    // straight to the destination, is put in place): 0 to go on copying, else the item's code
    // (Finished set when the item is complete).
    int64_t CompressIndividually(bool& Finished);
    // After the copy of an individually compressed item: its split parts get their final names
    // (zipping straight to the destination) or are sent; the entry's part count is updated.
    int64_t FinishSplitZipItem(int64_t Result);
    // The incremental version just written as an individual ZIP item is recorded as an alternate
    // of the file's database record, and versions no longer needed are removed.
    void RecordIncrementalVersion();
    // Closes the archive (raising as CloseArchive does) and, when the archive is to be split, cuts
    // it into volumes; ZipSplitCount gets the number of volumes beyond the ".zip" one. False when
    // the cutting failed (OurLastErrorMsg says why).
    bool CloseAndSplitArchive(bool RaiseOnSourceErrors, bool RaiseIfCanceled);
    // Deletes the archive file (and its volumes) after a failure.
    void DeleteZipArchiveFiles();
    // The archive is split into volumes of this size (0: not split).
    int64_t ZipVolumeSize = 0;

    // ---- Restore stages of the copy flow (restore_stages.cpp)

    // Decrypts a restored item stored encrypted (step D); the item's result stays as it is except
    // for a level that is not supported here (98).
    int64_t DecryptRestoredItem();
    // Unpacks a restored ZIP item, a partially updated file or a foreign ZIP file (step E): 0 or
    // the item's code.
    int64_t UnpackRestoredItem();

    // A destination appended in place: its size and last-write time before the append (-1: none).
    int64_t SizeBeforeAppend = -1;
    TFileTime TimeBeforeAppend = 0;

    int32_t FOwnCounters[3] = {0, 0, 0};
    // Guards TheThread and ContinueEvent against the worker's own end.
    mutable std::mutex FThreadLock;
    // EndThread is ending the thread: a hand-over stops waiting for the run's answer.
    std::atomic<bool> FEndingThread{false};
    // The host's thread has left its loop and ends: a job handed now needs a new thread.
    std::atomic<bool> FThreadLeaving{false};
    // The numbers given to the jobs of this host's thread, in hand-out order (run's thread only).
    uint64_t FJobsHandedOut = 0;
};

// A file object's status as the local status it is (an empty one for any other kind).
std::unique_ptr<tWinFile64Stat> TakeWinStat(std::unique_ptr<tZQFileStat> Stat);
// Files that must be opened exclusively for reading: Outlook's ".PST" files, in any case.
bool FileTypeNeedsExclusiveAccess(const QString& fn);
// The name part of a path is longer than the file systems take (255 bytes encoded).
bool FileNamePartTooLong(const QString& Path);

// Thread-local settings of the decryption progress: the copier and the label text sink.
extern thread_local TFileCopyClass* DecryptProgressCopier;
extern thread_local std::function<void(const QString&)> DecryptProgressLabel;
extern thread_local QString DecryptProgressText;
