// What the scheduler engine reaches outside itself: the host that shows its state and keeps the
// list of scheduled profiles (the main window, or the companion's controller), the starting and
// supervision of jobs that run outside the scheduler's pass, and the monitors of profiles that
// are watched for changes or for the availability of their sides. Each is an interface that the
// layer above installs; the engine itself never draws and never starts a process.
//
// Threads: every operation is called on the GUI thread, except NotifyParallelProgress, which the
// hub also calls on the thread that sends a progress record within this process.
//
// Failure contract: the engine catches what a host operation raises inside a pass and reports it;
// the defaults here never raise.
#pragma once

#include "foundation/date_time.h"
#include "foundation/multi_com_record.h"
#include "profile/timer_log.h"
#include "scheduler/realtime_status_log.h"
#include "scheduler/sync_comm_records.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>

class tSyncProfileBase;
class tSyncProfileRun;
class ISchedulerMonitors;

class ISchedulerHost {
public:
    virtual ~ISchedulerHost() = default;

    // ---- The host operations of the scheduler, in the order the engine knows them.

    // Frees the host's own buffers; the engine frees its lists afterwards.
    virtual void FreeStuff() {}
    // The idle handling of the main window: the host applies buffered job progress.
    virtual bool DoIdleStuff() { return true; }
    // A state change. The engine passes Internal = true and its text in statustxtutf8 with an
    // empty hint, except for tsaRunningProfile (hint = the profile name, status empty).
    virtual void NotifySchedulerStateUTF8(bool Internal, TSchedulerActions Action, const QByteArray& hinttxtutf8,
                                          const QByteArray& statustxtutf8) = 0;
    virtual void NotifyStartReporting() {}
    virtual void NotifyEndReporting() {}
    // Progress of a job that runs elsewhere, one record at a time.
    virtual void NotifyParallelProgress(TMultiComRecord& Info, int64_t PipeNum) = 0;
    // True while a profile runs in place, false after it.
    virtual void NotifySchedulerSensitiveState(bool Sensitive) = 0;
    virtual void NotifyCountdown(int Seconds, const QString& ProfileName) {
        (void)Seconds;
        (void)ProfileName;
    }
    // Writes the scheduled profiles to the timer log.
    virtual void LogProfileList() = 0;
    // Whether profiles run in place show a preview.
    virtual bool EnquireScheduledWithPreview() { return false; }
    // A new, empty profile object of the host's class; the caller owns it.
    virtual tSyncProfileRun* CreateNewProfile() = 0;
    // Re-reads all profiles and rebuilds the scheduler's SchedProfiles and the grid.
    virtual void UpdateProfileList(TDateTime RefTime, bool CanReloadSettings, bool CanStartMultiServer) = 0;
    // Sends the state to listeners again.
    virtual void ResendStatusInfo() = 0;
    virtual void PerformXMLImport(bool CanUpdateGUI) { (void)CanUpdateGUI; }

    // ---- What the engine uses of the main window and the application shell.

    // The main window (in the companion: its controller) exists.
    virtual bool MainWindowExists() { return true; }
    // Above 0 while the program must shut down now.
    virtual int NeedToShutdownNow() { return 0; }
    virtual void SetNeedToShutdownNow(int Value) { (void)Value; }
    // The shutdown sequence after a run that asked for it (GUI thread).
    virtual void InteractiveShutdown() {}
    virtual bool ProcessingAutoRestart() { return false; }
    virtual void SetProcessingAutoRestart(bool Value) { (void)Value; }
    // The actions: Running enables "stop scheduler", "stop for today" and "stop profile and timer"
    // and disables "start scheduler"; false the other way round.
    virtual void EnableSchedulerActions(bool Running) { (void)Running; }
    // The main window's checkpoint operations.
    virtual void CP(const QString& Text) { (void)Text; }
    virtual void CPMain(const QString& Text) { (void)Text; }
    virtual void CPError(const QString& Address, const QString& Text) {
        (void)Address;
        (void)Text;
    }
    // Writes Text into the calling thread's open run log and shows it in a warning when Show.
    virtual void LogAndShowWarning(const QString& Text, bool Show) {
        (void)Text;
        (void)Show;
    }
    // Re-reads the global settings.
    virtual void ReadConfiguration() {}
    // Processes pending window messages.
    virtual void MainProcessMessages() {}

    // The shell's program-wide values.
    virtual bool NTServiceCapable() { return false; }
    virtual bool StartBackgroundJobsViaService() { return false; }
    // The scheduler grid is visible.
    virtual bool SchedulerGridVisible() { return false; }
    virtual int iMaxThreads() { return 0; }
    virtual int iLogRealtimeStatusMinutes() { return -1; }
    virtual QString LogPath() { return QString(); }
    virtual QStringList RealtimeFolders() { return QStringList(); }

    // ---- Services the engine calls through the host, so that they can be replaced.

    // Starts this process's part in the inter-instance hub (ForceServer: take the server role)
    // and asks the other instances for their state with a generic enquiry. The default uses the
    // process's hub when the program made one.
    virtual void StartMultiComServer(bool ForceServer);
    // Writes the status dump of the monitors into the real-time status log; true when it was
    // written (false when MonitorsCrit or the log's lock is busy). The default writes what
    // Monitors reports, holding MonitorsCrit.
    virtual bool WriteRealtimeStatusLog(TCriticalSection& MonitorsCrit, ISchedulerMonitors* Monitors);
    // The e-mail sender's digest check: RefTime 0 when the scheduler starts, the pass time in each
    // pass, Forced when it stops. The program's hosts hand it to the sender
    // (SchedulerDigestCheck); this default is a host without one.
    virtual void CheckIfNeedToSendDigest(TDateTime RefTime, bool Forced) {
        (void)RefTime;
        (void)Forced;
    }
    // Sends Text as a service status e-mail.
    virtual void SendServiceStatusEmail(const QString& Text) { (void)Text; }
};

// Starting and supervising jobs that run outside the pass: on a run thread of this process, a
// thread runner or a job process of the companion.
class ISchedulerJobs {
public:
    virtual ~ISchedulerJobs() = default;
    // Starts the profile Name as a job; false when it could not be started.
    virtual bool AddProcessW(const QString& Name, tSyncProfileBase* Profile, int curschedidx, bool ManualStart,
                             bool ForceCommandLine, bool CanWarnAboutNotBeingAbleToStartViaService,
                             bool MayUseThreads, bool UserEnvVars, bool MightBeRealtime, int UseRunID) = 0;
    // How many jobs run now.
    virtual int RunningCount() = 0;
    // Looks after the running jobs (called by each pass while any runs).
    virtual void CheckRunningProcesses() = 0;
    // A job of the profile still runs (its job mutex exists).
    virtual bool CheckIfRunning(const QString& Name) = 0;
    virtual void CancelParallelProfileW(const QString& Name) = 0;
};

// The monitor thread of one profile as the pass reads and sets it. The flags are written by both
// sides without a lock.
class ISchedulerMonitor {
public:
    ISchedulerMonitor() : NeedCompleteRunFlagForProfile(FOwnCompleteRunFlag) {}
    // A monitor whose run reads the flag elsewhere names that flag here.
    explicit ISchedulerMonitor(std::atomic<bool>& CompleteRunFlag) : NeedCompleteRunFlagForProfile(CompleteRunFlag) {}
    virtual ~ISchedulerMonitor() = default;
    std::atomic<bool> ResourceIsAvailable{false}, SchedulerHasBeenNotified{false};
    std::atomic<bool> NeedCompleteRun{false};
    std::atomic<bool>& NeedCompleteRunFlagForProfile;
    std::atomic<TDateTime> NextFullRun{0};
    // The monitor holds queued changes.
    virtual bool HasQueuedChanges() = 0;
    // 2 while it watches the folders for changes.
    virtual int CurrentAction() = 0;
    // Wakes the monitor.
    virtual void StartMonitoring() = 0;

private:
    std::atomic<bool> FOwnCompleteRunFlag{false};
};

class ISchedulerMonitors {
public:
    virtual ~ISchedulerMonitors() = default;
    // The monitor of the profile; a new one only when Profile is given (nullptr otherwise).
    virtual ISchedulerMonitor* FindOrCreateNetworkMonitor(const QString& Name, tSyncProfileBase* Profile) = 0;
    // Stops and frees every monitor.
    virtual void StopAndFreeAllNetworkMonitors() = 0;
    // Whether monitors are kept for the profiles (the pass hands NextFullRun to them).
    virtual bool MonitorsHeld() { return true; }
    // What the status dump shows of every entry of the monitor list (MonitorsCrit is held).
    virtual QList<TMonitorStatus> MonitorStatusList() { return {}; }
};
