// tCopierRun: the run as its copiers see it. A copier belongs to one run for its whole life and
// reads the run's settings and state, calls the run's operations (questions, deletions, older
// versions, progress displays) and reports back to it. The run engine (tSyncProfileRun, a layer
// above this one) is built on this class and provides the operations; the copier never sees more
// of the run than what is declared here.
//
// Threads: with parallel copying every copier works in a thread of its own. The fields below that
// copier threads write are atomic or guarded as their comments say; the operations are called from
// the copier's thread unless a comment says otherwise, and the run engine answers them there (a
// window shows only from the GUI thread, through the run's own hand-over).
#pragma once

#include "copy/copier_states.h"
#include "copy/copier_tool_manager.h"
#include "copy/package_transfer.h"
#include "filesystem/security_inheritance.h"
#include "foundation/sync_event.h"
#include "prep/sync_profile_prep.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>

class TFileCopyClass;

class tCopierRun : public tSyncProfilePrep {
public:
    using tSyncProfilePrep::tSyncProfilePrep;
    ~tCopierRun() override;

    // ---- The run's copiers. The run engine owns them.

    // The copier the run uses without threads.
    TFileCopyClass* GlobalFileCopier = nullptr;
    // The copiers of parallel copying, one thread each (the rows of the parallel-copying grid).
    // Each may host further copiers in its thread (TFileCopyClass::ThreadGuests), which the run
    // owns through their host and treats as copiers of the pool like any other.
    QList<TFileCopyClass*> Copiers;
    // While above 0, a copier thread wakes the run after every job, not only when it runs short
    // of jobs: the run is waiting for particular jobs to end.
    std::atomic<int> ReportEveryJob{0};
    // Set by a copier's thread whenever it finished a job (csDone), so that the run's thread can
    // hand out the next one; the run resets it before it waits. Manual reset.
    TSyncEvent ThreadAvailableEvent{false};
    // How long either side of a hand-over between the run and a copier thread looks for the
    // other's answer before it sleeps (microseconds): a pool that keeps its copiers busy then
    // passes file after file without waking a thread. 0 where the processors the program may use
    // cannot hold every copier and the run at once, since looking would hold up the awaited side.
    int HandOverSpinMicros = 0;
    // The thread that carries out the run.
    uint32_t ProfileMainThreadId = 0;

    // ---- State the copiers read and write.

    bool ItIsOurZipDestinationFile = false;
    bool PackageTransferStarted = false;
    int32_t PackagesCopied = 0, ErrorsCreatingPackage = 0, ErrorsCopyingPackage = 0;
    // The external copying tool failed for good in this run.
    bool NoMoreExternalCopying = false;
    // An existing destination is opened and truncated instead of being made anew, so it keeps its
    // identity (hard links, the file's own permissions).
    bool CreateNewByOpeningExisting = false;
    // Items whose permissions the copiers opened up temporarily to write a file, with what they
    // had before; created when first needed. Guarded by FolderChModCritSect, as is the black list
    // of items that must not be touched.
    std::unique_ptr<TFolderChModList> FolderChModList;
    std::unique_ptr<QStringList> FolderChModBlackList;
    std::recursive_mutex FolderChModCritSect;
    // The run's localized word for copying, shown before a file's name.
    QString txtCopying = QStringLiteral("Copying");
    // Writing a destination failed (counted by copier threads at once).
    std::atomic<int32_t> FileWritingErrors{0};
    bool NeedToRepeatThisPass = false, NeedToRepeatThisPassWithoutExternalCopying = false;
    // Per problem kind: the question was asked in this run, and the answer let the copy go on. A
    // run carried out by a scheduler run thread decides such problems from these alone.
    std::array<std::atomic<bool>, ProblemKindCount> ProblemAsked{}, ProblemDecision{};

    // ---- ZIP packages.

    // Sends the run's finished packages to the destination.
    TdmPackageTransfer dmPackageTransfer;
    // After the run's package was closed: moves the package's per-file failures into the run's
    // results and entries. True when ThisSrcFilePath is among the failed files (the copier then
    // reports that file itself). Called by the copier that closed the package.
    virtual bool HandleGlobalZIPPackageErrors(const QString& ThisSrcFilePath) = 0;
    // Asks for the pass phrase that decrypts restored files (EncryptionPassword); true when one
    // was given.
    virtual bool AskForEncryptionPassword() = 0;
    // The window's display of a package transfer; nil without windows.
    virtual TPackageProgressView* EnquirePackageProgressView() { return nullptr; }

    // Records a checkpoint of the run (the program's checkpoint log and the run's last one).
    void RunCheckpoint(const QString& Text);
    // The same for the text Base followed by Ending (a literal that lives as long as the program):
    // the whole text is put together only where someone reads it.
    void RunCheckpoint(const QString& Base, QStringView Ending);
    // The run's last checkpoint text.
    QString LastCheckPoint() const;

    // ---- Displays of the run (answered on any thread; windows only from the GUI thread).

    // Starts the progress display of one file: by file bytes or only as a whole.
    virtual void InitProgressForFile(bool ShowProgressByFileBytes, int64_t Total, int64_t Resumed,
                                     bool CanProcessMessages) = 0;
    // A copier's activity in the parallel-copying display: row, column, text.
    virtual void NotifyParallelCopyingStatus(int32_t Row, int32_t Column, const QString& Text) = 0;
    // A status text in the run's processing display.
    virtual void NotifyProcessingFile(const QString& Msg, bool HideFileStuff, bool HideFileProgress,
                                      bool SendProgress, bool SendViaMultiCom, bool SendAlways) = 0;
    // The file progress display.
    virtual void NotifyUpdateFileCopyingProgress(int64_t Position, int64_t Total) = 0;
    // The profile's own speed limit applies now.
    virtual bool EnquireSpeedLimitActive() = 0;

    // ---- Operations of the run engine.

    // Asks the user (or answers from earlier "for all" choices) how to handle a problem; 0 = go on,
    // otherwise the code the copy ends with.
    virtual int32_t HowToHandleProblem(TProblemKinds Kind, const QString& Source, const QString& Dest, int64_t SrcSize,
                                       int64_t DstSize, TFileTime SrcDate, TFileTime DstDate, bool IsDestProblem) = 0;
    // Keeps the existing destination as an older version. False: no version could be kept, and the
    // copier then leaves the destination alone. The destination itself must still be in place
    // afterwards when it is local: the copier replaces it only once the new content is complete,
    // so the version takes it as a hard link (or a copy where links are refused).
    virtual bool HandleMultipleVersions(const QString& Dest, const QString& DestBasePath, int32_t& FolderCounter,
                                        int32_t& RenameCounter, tZQFolderTraverse* Walker, TFileTime DestDate,
                                        bool CompletelyCheck, bool isRight, PFileListEntry Entry,
                                        bool MayAddAlternate) = 0;
    // Deletes one file (or recycles it, or keeps it as a version) on either side, logging and
    // handling its own failures; 0 when the file is gone, else the error code. DeleteCounter
    // grows for a file that existed and is gone; the other two counters go to the older versions.
    virtual int64_t FileDelete(const QString& Path, const QString& BasePath, int32_t& FolderCounter,
                               int32_t& RenameCounter, int32_t& DeleteCounter, bool Recycle, bool ForOverwrite,
                               bool HandleVersions, bool ShowStatus, tZQFolderTraverse* Walker, TFileTime Date,
                               bool isRight, int32_t ZipParts) = 0;
    // The profile suppresses read errors and a volume shadow copy can cure this code.
    virtual bool IsErrorForVSS(int64_t Code) = 0;
    // The result of one file operation in the run log.
    virtual void LogWriteLnOrErrorCode(int64_t Code) = 0;

    // ---- Preparation routines the copier uses; the run engine answers them with the
    // preparation's own (walker creation, the per-pair decision, the binary comparison and the
    // side's existence test).

    // A new manager of the external copying tool ToolName for a copier, with the password the
    // tool's prompts are answered with; none where the engine has no tools.
    virtual std::unique_ptr<TCopierToolManager> CreateExternalToolManager(const QString& ToolName,
                                                                          const QString& Password) {
        return nullptr;
    }
    // A new walker of one side for a copier's private connection; raises when it cannot be made.
    virtual std::unique_ptr<tZQFolderTraverse> CreateCopierTraverser(
        const QString& Path, TFTPSettings& FTPSettings, bool isSrc, bool isDst, bool isLeft, bool ReturnPasswordAlways,
        bool NoSubsMeansNoChDirAllowed, bool CanAskForPassword, bool CanShowError, bool isMainJobThread,
        bool CanDetectTimezone);
    // Decides an entry again (its CopyMode is cmUndetermined and its sides are up to date): the
    // per-pair decision, with deletion from the source allowed as only a copier may.
    virtual void DecideEntryAgain(PFileListEntry Entry);
    // Compares two files by content (or checksums); 0 equal, 32767 different, 32766 cancelled,
    // else an error code. Progress goes to the copier's BinaryCompareProgress.
    virtual int64_t CompareFilesBinary(const QString& LeftFile, const QString& RightFile, int64_t Size,
                                       TMD5Digests& LeftMD5, TMD5Digests& RightMD5, tZQFolderTraverse* LeftWalker,
                                       tZQFolderTraverse* RightWalker, TFileCopyClass* ProgressCopier,
                                       std::atomic<int>* AbortFlag, bool ProcessMessages);
    // The file exists on that side, by the side's own existence test.
    virtual bool SideFileExists(const QString& Path, bool isLeft);

    // ---- What the copy flow needs of the run besides (the flow's files: item_flow.cpp,
    // central_copy.cpp, local_copy.cpp, copy_attempt.cpp, copier_companions.cpp).

    // The intermediate right path of the first stage of a two-stage run; empty otherwise.
    QString CopyToRightPath;
    // The copying window shows a file being copied or moved (GUI thread only).
    virtual void NotifyCopyingFile(const QString& Filename, const QString& FullPath) = 0;
    virtual void NotifyMovingFile(const QString& Filename) = 0;
    // The total progress of the copying.
    virtual void NotifyUpdateTotalCopyingProgress(tSyncResults* Results, int64_t Position) = 0;
    // One line of the list of performed actions (kept when the notification wants it).
    virtual void LogAction(const QString& s) = 0;

    // ---- What the own copy loop, its retries and the byte accounting need of the run.

    // The user changed the destination medium during the run: from then on the entries' sizes
    // and times are read from disk. Set by copier threads.
    std::atomic<bool> DestVolumeChanged{false};
    // When the last bandwidth wait of any copier of the run ended; the copy passes set it when
    // copying starts. Every copier thread of the run reads and writes it.
    std::atomic<TDateTime> PrevTime{0};
    // When copying started (set before any copier runs).
    TDateTime StartedCopyingTime = 0;
    // A ZIP package is being uploaded: progress reports only refresh the elapsed time then.
    std::atomic<bool> CurrentlyUploadingZIPPackage{false};
    // The run is being stopped (the run window changes its buttons).
    virtual void NotifyAborting() {}
    // The elapsed and remaining time as the progress display shows it (GUI thread only).
    virtual void NotifyUpdateETA(const QString& sETA) {}
    // The time estimate from the total bytes done (GUI thread only): the run engine shows the
    // elapsed and the remaining time through NotifyUpdateETA; a run without the engine shows none.
    virtual void UpdateETA(int64_t TotalPosition) {}
    // Explains, once per run, a network error that waiting did not cure (GUI thread only).
    virtual void ExplainNetworkError(int64_t Code) {}

    // ---- Destination folders moved away during the run (any copier's thread).

    // A copier found that the folder it kept open for Folder is no longer the folder at that path:
    // from then on no copy of this run goes into Folder or below it.
    void NoteFolderMovedAway(const QString& Folder);
    // The folder noted by NoteFolderMovedAway that holds Folder (itself or one above it); empty
    // when none does. Costs one atomic load while no folder was noted.
    QString FolderMovedAway(const QString& Folder) const;

private:
    // The folders noted as moved away, of the run started at FMovedFoldersRun.
    std::atomic<bool> FAnyFolderMovedAway{false};
    mutable std::mutex FMovedFoldersLock;
    QStringList FMovedFolders;
    TDateTime FMovedFoldersRun = 0;

    // Guards the last checkpoint. A checkpoint is a few stores and a reader only copies them, so
    // a flag that is spun on is cheaper than a mutex, which every file would pay for a dozen times.
    mutable std::atomic_flag FCheckpointBusy;
    // The last checkpoint is FLastCheckPoint followed by FLastCheckPointEnding.
    QString FLastCheckPoint;
    QStringView FLastCheckPointEnding;

    void LockCheckpoint() const {
        while (FCheckpointBusy.test_and_set(std::memory_order_acquire))
            while (FCheckpointBusy.test(std::memory_order_relaxed)) {
            }
    }
    void UnlockCheckpoint() const { FCheckpointBusy.clear(std::memory_order_release); }
};
