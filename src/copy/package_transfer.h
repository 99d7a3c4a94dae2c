// TdmPackageTransfer: moves a finished ZIP package (the ".zip" file and its split parts) from the
// local folder it was built in to the run's destination. A package for a remote destination is
// uploaded at once in the caller's thread; one for a local or network destination is copied by a
// TPackageTransferThread while the run goes on. Parts are sent highest first, the ".zip" file last;
// each part that arrives is deleted locally, a part that does not arrive stays (SourceFileKept) so
// that a later run can send it again. The manager remembers the destination names it delivered, so
// that the run can count the packages still waiting at the destination.
//
// One manager per run; at most one transfer thread at a time (a new package first waits for the
// previous one).
//
// Failure contract: results are codes, never exceptions: 0 success; 217 the run stopped (also the
// value before anything ran); 99 remote transfer failure (FTPPackErrorMsg says why); 100 local read
// failure; 101 local write failure without an I/O code; 5 local rename failure without an OS code;
// the OS codes of open, create and rename. The first failing part's code is kept: a later part
// that arrives never turns a failure into success, and only what the attempt wrote is removed at
// the destination.
#pragma once

#include "profile/profile_types.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class tCopierRun;
class TFileCopyClass;
class tZQFolderTraverse;
class tZQFTPFolderTraverse;

// The window's display of a package transfer: a bar from 0 to 100 and its label. Hosts without
// windows give none. Called on the thread that runs the transfer; the host moves it to its window.
class TPackageProgressView {
public:
    virtual ~TPackageProgressView() = default;
    virtual int Position() const = 0;
    virtual void SetPosition(int Percent) = 0;
    // Hides the bar and the label.
    virtual void Hide() = 0;
};

class TdmPackageTransfer;

class TPackageTransferThread {
public:
    TPackageTransferThread(const QString& _Source, const QString& _Dest, tZQFolderTraverse* _DestTrav,
                           TdmPackageTransfer* _PTDM, tCopierRun* _Profile, int32_t _NumSplits,
                           TPackageProgressView* _Progress, const TFTPSettings& _DestFTPSettings);
    ~TPackageTransferThread();
    TPackageTransferThread(const TPackageTransferThread&) = delete;
    TPackageTransferThread& operator=(const TPackageTransferThread&) = delete;

    QString Source, Dest;
    int32_t NumSplits = 0, SplitNum = 0;
    tZQFolderTraverse* DestTrav = nullptr;
    TFTPSettings DestFTPSettings{};
    tCopierRun* Profile = nullptr;
    TdmPackageTransfer* PTDM = nullptr;
    TPackageProgressView* Progress = nullptr;
    int32_t pbpos = 0, setpbpos = 0;
    bool InExecute = false;
    QString FTPPackErrorMsg;
    int32_t LastIOresult = 0;
    // The account the run acts as (the run's LogOnToken when the transfer was handed over; 0 for
    // the program's own): the transfer reads and writes the parts with its rights.
    uint32_t LogOnToken = 0;
    // The transfer's result (217 until it has run).
    std::atomic<int32_t> ReturnValue{217};
    std::atomic<bool> Terminated{false};

    // Runs the transfer in the calling thread (at most once per object).
    void Execute();
    // Runs Execute in a thread of its own.
    void Start();
    bool Started() const { return FThread.joinable(); }
    // Waits until the thread has ended; its result.
    int32_t ZQWaitFor();

    // Uploads the current part through the remote walker: 0 or 99.
    int32_t FileCopyFTP(int32_t partnum, int32_t partcount);
    // Copies the current part to a local or network destination: 0 or the failure's code.
    int32_t CopyPackagePartLocally();
    void ShowPackageProgress();

private:
    std::thread FThread;
    // Set when the thread's transfer has ended (ZQWaitFor waits for it in slices).
    std::mutex FDoneLock;
    std::condition_variable FDoneSignal;
    bool FDone = false;
    // Sends part n; its result.
    int32_t SendPart(int32_t n, bool Remote);
    // The upload of FileCopyFTP on a connected walker; raises on failure.
    void UploadPart(tZQFTPFolderTraverse* Walker, const QString& DestPath);
};

class TdmPackageTransfer {
public:
    TdmPackageTransfer();
    // Waits for a running transfer.
    ~TdmPackageTransfer();
    TdmPackageTransfer(const TdmPackageTransfer&) = delete;
    TdmPackageTransfer& operator=(const TdmPackageTransfer&) = delete;

    std::unique_ptr<TPackageTransferThread> Thread;
    // Destination names of all packages handed over in this run, in order, as they were sent
    // (with the "-2" of a second package asked for under the same name).
    QStringList DestPackagesList;
    int32_t ReturnValue = 0;
    int32_t DupCounter = 0;
    QString FTPPackErrorMsg;
    QString LastDest, LastDesiredDest;
    tCopierRun* Profile = nullptr;
    TFileCopyClass* TheCopier = nullptr;
    // The local part that was being sent when the transfer stopped; empty when every part arrived.
    QString SourceFileKept;

    // Starts the transfer of one package (Source: the local ".zip" file; NumSplits: its parts
    // besides it). True when a remote upload succeeded or a local copy was started.
    bool StartPackageTransfer(const QString& Source, const QString& Dest, int32_t _NumSplits,
                              TPackageProgressView* Progress, tCopierRun* theProfile, TFileCopyClass* _theCopier,
                              const TFTPSettings& DestFTPSettings, tZQFolderTraverse* DestTrav);
    // Waits for a running background transfer and takes its result into ReturnValue.
    void WaitUntilThreadFinished();
    // The packages of DestPackagesList still at the destination (those gone leave the list); 0
    // without a walker.
    int32_t CountZIPPackagesStillExist(tZQFolderTraverse* Trav);

private:
    std::mutex FLock;
};
