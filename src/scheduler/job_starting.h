// Job starting and supervision: the scheduler's list of jobs that run outside its own pass. A job
// runs on a run thread of this process, on a run thread of a thread runner (a job process of the
// companion started with "/T", which takes further profiles over the hub), or in a job process of
// the companion "quorvanta-service". Jobs report through the hub; the host's NotifyParallelProgress
// registers them again (AddRunningProfileW) and removes them when they report their end
// (RemoveRunningProfile). Supervision notices jobs that ended without a word, stopped talking or
// were cancelled.
//
// The companion is started from its words (no shell, one argument per part, no quotes); the
// handle is its process id, alive while GetExitCodeProcess answers STILL_ACTIVE. Changes a
// folder-mode monitor queued reach a job process in a real-time info file (realtime_info_file.h).
//
// Clock: the schedule clock (profile/schedule.h). Process starting, run threads, the monitor
// lookup, the hub and the pacing pause are seams that tests replace.
//
// Threads: the GUI thread, except AddRunningProfileW and RemoveRunningProfile, which the host's
// NotifyParallelProgress also calls on the thread that sends a progress record. The list is
// guarded by its own lock.
//
// Failure contract: AddProcessW raises Exception "AddProcessW must be in main thread" off the GUI
// thread; otherwise nothing raises: failures become the profile's last result and log lines.
#pragma once

#include "foundation/date_time.h"
#include "foundation/multi_com_record.h"
#include "scheduler/scheduler_host.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class TdmScheduler;
class TCheckNetworkThread;
class tSyncProfileBase;

struct TRunningProcessRec {
    QString ProfileNameW;
    intptr_t Process = 0;
    TDateTime StartedAt = 0;
    TDateTime LastContact = 0;
    TDateTime LastEnquiryBroadcast = 0;
    int32_t RunID = 0;
    bool Canceled = false;
};

// The last removal of a job of one name.
struct TLastRemoved {
    TDateTime When = 0;
    int32_t RunID = 0;
};

// What job starting uses of the inter-instance hub.
class IJobHub {
public:
    virtual ~IJobHub() = default;
    // The process has a hub.
    virtual bool Exists() = 0;
    // Client, server or forwarding client.
    virtual bool HasRole() = 0;
    // Server or forwarding client.
    virtual bool ServerOrForwarding() = 0;
    // Target: a pipe, -1 all, -2 the subscribers.
    virtual void Send(TMultiComCommands Cmd, const QString& Name, const QString& Text, bool ShowCancel, int32_t RunID,
                      bool Completed, bool CanSkip, int64_t Target) = 0;
    virtual bool StartAdditionalThreadW(const QString& Name, int MaxThreads, bool ManualStart, bool& AlreadyRunning,
                                        int32_t RunID) = 0;
};

// The process's hub (dmMultiCom), when the program made one.
class TProcessJobHub : public IJobHub {
public:
    bool Exists() override;
    bool HasRole() override;
    bool ServerOrForwarding() override;
    void Send(TMultiComCommands Cmd, const QString& Name, const QString& Text, bool ShowCancel, int32_t RunID,
              bool Completed, bool CanSkip, int64_t Target) override;
    bool StartAdditionalThreadW(const QString& Name, int MaxThreads, bool ManualStart, bool& AlreadyRunning,
                                int32_t RunID) override;
};

class TSchedulerJobs : public ISchedulerJobs {
public:
    // Starts a program from its words; the process handle or NoProcessHandle (last OS error set).
    // Shown: the debug switch asks for the program's own terminal channels.
    using TProcessStarter = std::function<intptr_t(const QStringList& Args, bool Shown)>;
    // Starts the profile on a run thread of this process.
    using TThreadStarter = std::function<bool(const QString& Name, bool ManualStart, int RunID)>;
    // Whether a run thread of this process holds the profile and is busy, with its status text.
    using TRunThreadBusy = std::function<bool(const QString& Name, QByteArray& Status)>;
    using TRunThreadAbort = std::function<bool(const QString& Name)>;
    // The monitor of the profile (nullptr when none) and whether it works in folder mode.
    using TMonitorLookup = std::function<TCheckNetworkThread*(const QString& Name, bool& FolderMode)>;
    using TPause = std::function<void(int Milliseconds)>;

    // Hub: nullptr uses the process's hub. Not owned.
    explicit TSchedulerJobs(IJobHub* Hub = nullptr);
    ~TSchedulerJobs() override;
    TSchedulerJobs(const TSchedulerJobs&) = delete;
    TSchedulerJobs& operator=(const TSchedulerJobs&) = delete;

    // The scheduler whose list and grid the jobs update; set once it exists (not owned).
    void SetScheduler(TdmScheduler* Scheduler) { FScheduler = Scheduler; }
    // The companion's path ("<program folder>/quorvanta-service" by default).
    void SetServiceProgram(const QString& Path) { FServiceProgram = Path; }
    const QString& ServiceProgram() const { return FServiceProgram; }
    void SetProcessStarter(TProcessStarter Starter) { FStartProcess = std::move(Starter); }
    void SetThreadStarter(TThreadStarter Starter) { FStartThread = std::move(Starter); }
    void SetRunThreadBusy(TRunThreadBusy Busy) { FRunThreadBusy = std::move(Busy); }
    void SetRunThreadAbort(TRunThreadAbort Abort) { FRunThreadAbort = std::move(Abort); }
    void SetMonitorLookup(TMonitorLookup Lookup) { FMonitorLookup = std::move(Lookup); }
    void SetPause(TPause Pause) { FPause = std::move(Pause); }

    // ---- ISchedulerJobs.
    bool AddProcessW(const QString& Name, tSyncProfileBase* newProfile, int curschedidx, bool ManualStart,
                     bool ForceCommandLine, bool CanWarnAboutNotBeingAbleToStartViaService, bool MayUseThreads,
                     bool UserEnvVars, bool MightBeRealtime, int UseRunID) override;
    int RunningCount() override;
    void CheckRunningProcesses() override;
    bool CheckIfRunning(const QString& Name) override;
    void CancelParallelProfileW(const QString& Name) override;

    // ---- The list.
    void AddRunningProfileW(const QString& _ProfileName, TDateTime _RunningSince, TDateTime _LastContact,
                            int curschedidx, int TheRunID, bool RespectBlock);
    // The caller holds the list's lock (RunningLock).
    void RemoveRunningProfile(int runidx, int schedidx, bool CheckNextRunTime, int TheRunID);
    void RemoveRunningProcessW(const QString& Name, int TheRunID);
    int FindRunningProcessW(const QString& Name);
    void LogRunningJobs();
    // A copy of the list, for the host's display.
    std::vector<TRunningProcessRec> RunningProcessesCopy();
    std::recursive_mutex& RunningLock() { return FRunningLock; }

    // Writes the monitor's queued changes into a real-time info file; its path, empty when none
    // was made. NothingToDo: no monitor, or nothing queued and no full run asked for.
    QString CreateRealtimeTempFile(const QString& ProfileName, bool& NothingToDo, bool& NeedFullRun);

    // Whether the profile may be started by the service executable; NoPrompt: it needs no user.
    bool CanStartViaService(tSyncProfileBase* Profile, bool ManualStart, bool ShowWarning, bool& NoPrompt);

    // A new run ID from the scheduler's counter (never negative).
    int32_t NewRunID();

    // Last start and supervision, for tests.
    TDateTime LastProfileStartedAt = 0;
    TDateTime LastCheckRunningProcesses = 0;

private:
    ISchedulerHost* Host() const;
    TDateTime Now() const;
    void SetSchedCell(int Col, int Row, const QString& Text);
    int GridColumns() const;
    int GridRows() const;
    // Declares entry i halted; true when it was removed.
    bool DeclareHalted(int i, QString& HaltText);
    void SendHub(TMultiComCommands Cmd, const QString& Name, const QString& Text, bool ShowCancel, int32_t RunID,
                 bool Completed, bool CanSkip, int64_t Target);

    IJobHub* FHub;
    TProcessJobHub FOwnHub;
    TdmScheduler* FScheduler = nullptr;
    QString FServiceProgram;
    TProcessStarter FStartProcess;
    TThreadStarter FStartThread;
    TRunThreadBusy FRunThreadBusy;
    TRunThreadAbort FRunThreadAbort;
    TMonitorLookup FMonitorLookup;
    TPause FPause;
    std::recursive_mutex FRunningLock;
    std::vector<TRunningProcessRec> FRunning;
    QMap<QString, TLastRemoved> FLastRemoved;
    int64_t FLocalRunIDCounter = 0;
};

// The duration text of a silence: hh:mm:ss, with "<days>d " in front from one day on.
QString JobSilenceText(TDateTime Duration);
