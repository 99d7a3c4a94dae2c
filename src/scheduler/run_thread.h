// Run threads: a profile run on a worker thread of this process. Each run gets a holder
// (TdmSyncThread) that owns one thread (TRunThread); the holders live in one process-wide list,
// which also tells whether a profile runs here and whether any run thread is busy, aborts a
// profile, and sizes the memory allowance of parallel runs.
//
// The thread builds a profile object from the stored settings (through the factory installed with
// SetRunThreadProfileFactory, else the scheduler host's CreateNewProfile), runs it unattended,
// verifies it when asked, and reports the end as a completed mcProgress record to all instances
// (run/multi_com_channel.h).
//
// Threads: the list is shared by the GUI thread and the run threads; every access holds its lock.
// The abort request is a store into the profile's FullAbort, which the run polls.
//
// Failure contract: nothing raises to the caller; exceptions of a run never leave its thread, they
// become the profile's result "ERROR: " + message and a completed record carrying the message.
#pragma once

#include "foundation/date_time.h"
#include "foundation/zq_thread.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class tSyncProfileRun;
class TdmSyncThread;

// A new profile object named Name, not yet read; the caller owns it.
using TRunThreadProfileFactory = std::function<tSyncProfileRun*(const QString& Name)>;
// An empty factory puts the default back.
void SetRunThreadProfileFactory(TRunThreadProfileFactory Factory);

// A run thread is one of the program's own worker threads, so that the questions of its run are
// asked on the GUI thread.
class TRunThread : public TZQThread {
public:
    explicit TRunThread(TdmSyncThread* DM);
    // Waits for the thread to end.
    ~TRunThread() override;
    TRunThread(const TRunThread&) = delete;
    TRunThread& operator=(const TRunThread&) = delete;

    // Set while the profile is prepared and run; nullptr before and after. Read under the list lock.
    tSyncProfileRun* theProfile = nullptr;
    TdmSyncThread* theDM = nullptr;
    TDateTime ThreadCreatedAt = 0;
    std::atomic<TDateTime> CompletedAt{0};
    QString ProfileName;
    std::atomic<bool> Go{false}, Going{false}, JustStarted{false};
    bool ManualStart = false;
    int32_t RunID = 0;

    void SetGo();
    // Runs Proc on the GUI thread and waits for it (from this thread).
    void Synchronize(const std::function<void()>& Proc);
    // Waits until the thread has ended.
    void WaitForEnd() { WaitFor(); }

protected:
    void Execute() override;

private:
    bool PrepareProfile(const QString& _Profilename, std::unique_ptr<tSyncProfileRun>& Profile);
    // The failure of a step: the profile's result and a completed record with the bare message.
    void ReportFailure(tSyncProfileRun* Profile, const QString& Message);

    std::mutex FGoLock;
    std::condition_variable FGoWake;
    bool FStopping = false;
};

class TdmSyncThread {
public:
    TdmSyncThread();
    ~TdmSyncThread();
    std::unique_ptr<TRunThread> Thread;
    // Creates the running thread for the profile, adds the holder to the list; always true.
    bool RunProfile(const QString& Profilename, bool _ManualStart, int TheRunID);
};

// False when a run thread still holds the profile; otherwise starts it on a new run thread.
bool StartProfileInThread(const QString& ProfileName, bool ManualStart, int TheRunID);
// Whether a run thread holds the profile and its run has not reported its end. Status: the text of
// the profile's last checkpoint while the thread holds a profile, else empty.
bool AnyRunThreadHasProfile(const QString& ProfileName, QByteArray& Status);
// Asks the run of the profile to stop; false when no run thread holds it.
bool AbortRunThreadProfile(const QString& ProfileName);
// Frees finished holders; then whether any run thread still holds a profile.
bool AnyRunThreadBusy();
// Frees holders that finished more than 1 s ago while alone, or more than 3 s ago among others.
void FreeFinishedRunThreads();
// The memory allowance of parallel runs: Size + the whole part of (2 / (i + 2)) x Size for
// i = 1 .. holders - 1; 2147483647 when it would pass the 32-bit range.
void AdjustMemSizeForRunThreads(int& Size);
// The number of holders in the list.
int RunThreadHolderCount();
// Waits until every run thread has ended (the holders stay in the list).
void WaitForRunThreads();
// Waits for and frees every holder: the end of the program.
void FreeAllRunThreads();
// The run thread the calling thread is, nullptr on any other thread.
TRunThread* CurrentRunThread();
