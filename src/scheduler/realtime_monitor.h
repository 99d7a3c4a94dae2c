// The real-time folder monitor of a profile: a thread that watches whether both sides of the
// profile can be reached and, for a profile that monitors changes, watches the folders of the sides
// it copies from with inotify, filters every change and queues it, and tells the scheduler that the
// profile should run. The run that follows takes the queued changes instead of listing the folders.
//
// The scheduler keeps the monitors in TNetMonitors (its ISchedulerMonitors), one TdmCheckNetwork per
// watched profile, and wakes them; the monitor answers through its state message, which runs on the
// GUI thread (NotifyNetworkAvailability). The preparation, the copier and the run reach the monitor
// only through TCheckNetworkThread (prep/change_queue.h): its queue, and the ignore list where they
// announce the changes they are about to make themselves.
//
// inotify: one descriptor per watched side, a watch per folder (every subfolder when subfolders
// are monitored; a folder that appears is watched at once and what it already holds is queued as
// added). Created and moved-in items are Action 1, deleted and moved-out items 2, written or
// changed items (contents, times, permissions) 3; a move inside the tree is 4 for the old name and 5
// for the new one. One read of the descriptor is one completion; the wait is a poll on the side
// descriptors, the notify event (an eventfd) and the waiting timer (a timerfd).
//
// Network file systems (NFS, SMB/CIFS, FUSE mounts) report to inotify only the changes made through
// this computer, never those made on the server or by other clients. The keep-alive test
// ("RealtimeKeepAliveSeconds") notices a side that stays silent, which is the most this monitor can
// do there; such a profile also needs its regular full runs.
//
// Threads: the monitor thread runs the passes and the parsing; the GUI thread creates monitors,
// wakes and stops them and receives the state message (the monitor thread waits until it has been
// handled); run threads read the queue and register ignore actions; other monitor threads hand
// changes to their daughters. The flags the scheduler writes are atomic.
//
// Failure contract: an exception in a pass ends the monitor after HandleMonitorException (status
// log, tsaException to the host, service status e-mail). EnterUsedBy raises "Monitor terminated" on
// an ended monitor, GetChangedItem "Incorrect changed item index", CreateDataFromRealTimeFile
// SoftException "Cannot read real-time info file.".
#pragma once

#include "foundation/zq_thread.h"
#include "prep/change_queue.h"
#include "profile/profile_types.h"
#include "scheduler/availability.h"
#include "scheduler/realtime_status_log.h"
#include "scheduler/scheduler_host.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class TWideStringList;
class tSyncProfileBase;
class TdmScheduler;
class TNetMonitors;

// The state messages of a monitor.
enum : int {
    nsStartOver = 1,     // monitoring has to start over: shown as waiting for resources
    nsMonitoring = 2,    // watching the folders: shown as monitored
    nsRunProfile = 3,    // the profile should run
    nsWindowEnded = 4,   // the time window has ended: the next run is its next start
};

// The keep-alive test of one side.
enum TNotifyTestingState : uint8_t {
    ntsNone,
    ntsFirstTestFileCreated,
    ntsStartedOver,
    ntsSecondTestFileCreated,
    ntsError
};

// One change as a completion reports it, before it is filtered: the action and the name relative to
// the folder the side's descriptor watches ("/"-separated).
struct TRawChange {
    uint32_t Action = 0;
    QString Name;
};

// What the watching of one side keeps.
struct TWatchSide {
    int Fd = -1;
    // Watch descriptor -> the folder relative to the watched folder ("" for the folder itself).
    std::unordered_map<int, QString> Folders;
    std::vector<char> Buffer;
};

class TCheckNetworkMonitor : public TZQThread,
                             public TCheckNetworkThread,
                             public ISchedulerMonitor,
                             public TAvailabilityState {
public:
    using TCheckNetworkThread::NeedCompleteRunFlagForProfile;

    // The thread starts at once and waits for its notify event. Create it with CreateZQThread.
    TCheckNetworkMonitor();
    ~TCheckNetworkMonitor() override;

    // The profile's settings; see TdmCheckNetwork::SetParameters. Before the first wake-up only.
    void SetParameters(const QString& _ProfileName, const QString& _Path1, const QString& _Path2,
                       int _IntervalSeconds, const tSyncProfileBase& Profile, bool _CheckNetwork,
                       bool _MonitorChanges, bool _MonitorChangesLeft, bool _MonitorChangesRight,
                       bool _MonitorSubfolders, bool _CanNeedCompleteRun, bool _WatchSecurity,
                       std::unique_ptr<TWideStringList> _UseFileMaskList,
                       std::unique_ptr<TWideStringList> _UseExcludeFileMaskList);

    // ---- What the run sees (TCheckNetworkThread).
    void EnterUsedBy() override;
    bool DetailedChangesAvailable() const override;
    // Registers a change the program is about to make at Path (a full path of the side); its
    // 1-based record number, 0 when nothing was registered: a path outside the side's folder, a
    // side that is not monitored, folder mode, or an ended monitor.
    int32_t AddIgnoreAction(uint32_t Code, const QString& Path, bool AnIsRight) override;
    // Ignored for a number outside the list or on an ended monitor.
    void SetValidThruForIgnoreAction(int32_t RecNum, TDateTime ValidThru) override;
    void ClearIgnores() override;
    bool Ended() const override;
    int32_t GetNumberOfChanges() override;
    PNotifyRec GetChangedItem(int32_t Index) override;
    void DeleteChangesUpTo(int32_t ToIdx) override;
    void AddToQueue(const QString& AName, int32_t AnAction, bool AnIsRight, TDateTime AWhen,
                    TDateTime ATriggerWhen) override;
    // The ignore list as it stands (the records in use).
    std::vector<TNotifyRec> IgnoreItems();

    // ---- What the scheduler sees (ISchedulerMonitor).
    bool HasQueuedChanges() override { return GetNumberOfChanges() > 0; }
    int CurrentAction() override { return FCurrentAction.load(); }
    // Wakes the thread when it waits.
    void StartMonitoring() override;
    // Ends the thread: status log, terminate, wake.
    void StopMonitoring();
    void Terminate();
    bool IsTerminated() const { return Terminated(); }
    // Fills the queue of a monitor that is never woken from a real-time info file, then deletes
    // the file.
    void CreateDataFromRealTimeFile(const QString& fn);
    // Sends the state message and waits until the GUI thread has handled it.
    void NotifyStateChange(int StateCode);

    // ---- Parsing a completion (the monitor thread; public for the monitor's own seams).
    // Filters Changes of one side and queues what passes; hands changes to daughters.
    void ParseNotifyInfo(const std::vector<TRawChange>& Changes, bool isRight);
    // A parent offers a change of its side; true when this monitor queued it.
    bool AcceptChangeFromParent(const TNotifyRec& Change, bool ToRight, TDateTime Now);
    // A parent handed changes over: wakes this monitor.
    void NotifyFromParent(bool FromRight);
    // Registers Daughter with this monitor (unless it is one already).
    void AddDaughter(TCheckNetworkMonitor* Daughter, bool FromRight, bool ToRight);
    void RemoveDaughter(TCheckNetworkMonitor* Daughter);

    // What the status dump shows of this monitor.
    TMonitorStatus Status();

    // ---- Settings and state (names as the monitor's design has them).
    QString ProfileName;
    int32_t IntervalSeconds = 20;
    bool CheckNetwork = false, MonitorChangesLeft = false, MonitorChangesRight = false;
    bool APIMonitorChangesLeft = false, APIMonitorChangesRight = false;
    bool MonitorSubfolders = false, FolderMode = false, WatchSecurity = false;
    std::atomic<bool> CanNeedCompleteRun{false};
    int32_t DelayAfterNetworkDetected = 5;
    TTimeWindow TimeWindow{};
    std::atomic<TDateTime> nextgoodtime{0};
    QString monitorpath1, monitorpath2;
    QString actualmonitoredpath1, actualmonitoredpath2;
    QString ParentOffset1, ParentOffset2;
    std::atomic<bool> Waiting{false}, Finished{false}, Destroyed{false};
    std::atomic<int32_t> ReportedState{0};
    std::atomic<uint32_t> MonitoringError{0};
    std::atomic<bool> isDaughter1{false}, isDaughter2{false};
    std::atomic<TCheckNetworkMonitor*> ParentMonitor1{nullptr}, ParentMonitor2{nullptr};
    std::atomic<bool> ParentRightSide1{false}, ParentRightSide2{false};
    std::atomic<bool> ReadDirCh1Active{false}, ReadDirCh2Active{false};
    std::atomic<bool> Monitoring1{false}, Monitoring2{false};
    std::atomic<TDateTime> LastNotify1{0}, LastNotify2{0};
    std::atomic<int32_t> NotifyCount1{0}, NotifyCount2{0}, EventCount1{0}, EventCount2{0};
    std::atomic<int32_t> FilteredCount1{0}, FilteredCount2{0};
    std::atomic<TNotifyTestingState> NotifyTestingState1{ntsNone}, NotifyTestingState2{ntsNone};
    std::atomic<bool> GotActionFromParent{false}, FromParentChangesPresent{false};
    QString ErrorMsg;

    // ---- Where the monitor reports; set by its owner before the first wake-up.
    // The monitor list it belongs to (daughters are found there); may be nullptr.
    TNetMonitors* List = nullptr;
    // The host told of exceptions and silent folders; nullptr: the current scheduler's host.
    ISchedulerHost* Host = nullptr;
    // Receives the state message on the GUI thread; empty: NotifyNetworkAvailability of the
    // current scheduler.
    std::function<void(int StateCode, TCheckNetworkMonitor& Monitor)> StateReceiver;

    // ---- Seams.
    // Sees the changes of every completion of a side before they are parsed; it may change them
    // and set Overflow. False swallows the completion as if nothing had been read.
    std::function<bool(bool isRight, std::vector<TRawChange>& Changes, bool& Overflow)> CompletionFilter;
    // The time the waiting timer is set to, from the due time in milliseconds.
    std::function<int(int Milliseconds)> AdjustDueTime;
    // Adds the watch of one folder (inotify_add_watch: the watch descriptor, or -1 with errno).
    std::function<int(int Fd, const QString& Folder, uint32_t Mask)> AddWatch;

protected:
    void Execute() override;
    QString AvailabilityName() const override { return ProfileName; }

private:
    struct TIgnoreRec {
        uint32_t Action = 0;
        QString FileName;
        TDateTime when = 0;
        bool isRight = false;
    };
    struct TDaughter {
        TCheckNetworkMonitor* Monitor = nullptr;
        bool FromRight = false, ToRight = false;
    };

    void RunPass();
    void DoMonitorChanges();
    void StartReadingChanges(bool Right);
    bool SetupDaughterMonitor(bool OurRightSide, const QString& thePath);
    void LeaveParents();
    void CloseAll(int& Timer);
    bool ReadCompletion(bool Right);
    void ChangesCompletionRoutine(bool Right, std::vector<TRawChange>& Changes, bool Overflow, uint32_t Error,
                                  size_t Bytes);
    bool DecodeBuffer(bool Right, const char* Data, size_t Size, std::vector<TRawChange>& Changes, bool& Overflow,
                      uint32_t& Error);
    void AddWatchTree(bool Right, const QString& Rel, bool QueueContents, std::vector<TRawChange>* Added);
    void CreateKeepAliveTestFile(bool Right);
    bool CheckKeepAliveTestFile(bool Right);
    void HandleMonitorException(const QString& Message);
    bool IgnoreMatches(const QString& Name, uint32_t Action, bool isRight, TDateTime Now, int& FilteredDummy);
    int addWatch(int Fd, const QString& Folder);
    void WaitForNotifyEvent();
    void SignalNotifyEvent();
    void ResetNotifyEvent();
    void SleepInterval();
    bool MainWindowGone();
    ISchedulerHost* HostNow();
    void OnGuiThread(std::function<void()> Call);
    int KeepAliveSeconds();
    bool QueueHasChanges() { return GetNumberOfChanges() > 0; }
    TDateTime TriggerWhenNow();
    // Whether the queue holds changes queued since the scheduler was last told that the profile
    // should run; and marking all queued changes as told.
    bool HasUnannouncedChanges();
    void MarkChangesAnnounced();
    // Tells the scheduler that the profile should run (state 3), with the flags it reads set first.
    void AnnounceRun();

    int FNotifyEvent = -1;
    TWatchSide FSide[2];
    std::atomic<int32_t> FCurrentAction{0};
    std::atomic<bool> FStartLogged{false};
    bool NotifyNow = false, StartOver = false, StartOverWithCompleteRun = false;
    bool TimeWindowEnded = false;
    int32_t HandleCounter = 0;
    std::recursive_mutex FNotificationCrit;
    std::vector<TIgnoreRec> FIgnoreItems;
    // Counts the changes ever queued (under FLock); FAnnouncedSerial is the count when the scheduler
    // was last told. One write reported in several reads, or a read after the scheduler started the
    // run, then does not tell the scheduler a second time about changes it already acts on.
    uint64_t FQueuedSerial = 0, FAnnouncedSerial = 0;
    // Watching periods in a row that ended with told changes still queued and the scheduler's flag
    // cleared: the scheduler cleared it without a run taking them.
    int32_t FUntakenPeriods = 0;
    int32_t FIgnoreCount = 0;
    std::vector<TDaughter> FDaughters;
    std::unique_ptr<TWideStringList> FUseFileMaskList, FUseExcludeFileMaskList;
    QString FStopMessage;
    // The paths as the status dump shows them, copied under the change lock by the monitor thread.
    QString FShownPath[2], FShownActual[2], FShownOffset[2];
    void KeepPathsForStatus();
};

// The owner of one profile's monitor in the scheduler's list.
class TdmCheckNetwork {
public:
    // Creates the thread (it waits for its notify event).
    TdmCheckNetwork();
    // Stops the thread and waits for it.
    ~TdmCheckNetwork();
    TdmCheckNetwork(const TdmCheckNetwork&) = delete;
    TdmCheckNetwork& operator=(const TdmCheckNetwork&) = delete;

    // The profile's name and its paths (variables replaced); IntervalSeconds 20 when below 1; the
    // mask lists pass to the monitor.
    void SetParameters(const QString& _ProfileName, const QString& _Path1, const QString& _Path2,
                       int _IntervalSeconds, const tSyncProfileBase& Profile, bool _CheckNetwork,
                       bool _MonitorChanges, bool _MonitorChangesLeft, bool _MonitorChangesRight,
                       bool _MonitorSubfolders, bool _CanNeedCompleteRun, bool _WatchSecurity,
                       std::unique_ptr<TWideStringList> _UseFileMaskList,
                       std::unique_ptr<TWideStringList> _UseExcludeFileMaskList,
                       const QStringList& RealtimeFolders = {});
    void StartMonitoring() { Thread->StartMonitoring(); }
    void StopMonitoring() { Thread->StopMonitoring(); }
    // p, or the first of RealtimeFolders within which p lies; p itself when separate monitors are
    // forced (bit 5 of "GlobalSettings") or off the GUI thread.
    static QString FindTopParentToMonitor(const QString& p, const QStringList& RealtimeFolders);

    TCheckNetworkMonitor* Thread = nullptr;
    QString ProfileName;
};

// The scheduler's list of monitors (NetMonitors), guarded by the scheduler's MonitorsCrit.
class TNetMonitors : public ISchedulerMonitors {
public:
    // Host receives the monitors' reports; MonitorsCrit is the lock of the list (the list's own
    // when nullptr). While the list exists, runs find its monitors (GetMonitorThreadFor).
    explicit TNetMonitors(ISchedulerHost* Host, TCriticalSection* MonitorsCrit = nullptr);
    ~TNetMonitors() override;

    ISchedulerMonitor* FindOrCreateNetworkMonitor(const QString& Name, tSyncProfileBase* Profile) override;
    void StopAndFreeAllNetworkMonitors() override;
    QList<TMonitorStatus> MonitorStatusList() override;

    // The monitor of the profile Name, or nullptr.
    TCheckNetworkMonitor* GetMonitorThreadFor(const QString& Name);
    // Adds a monitor made elsewhere (owned by the list from now on).
    TdmCheckNetwork* Add(std::unique_ptr<TdmCheckNetwork> Owner);
    // An ending monitor leaves the list's service: it is no longer registered.
    void RemoveNetworkMonitor(TCheckNetworkMonitor* Thread);
    // The monitors in list order (MonitorsCrit held by the caller).
    std::vector<TCheckNetworkMonitor*> Threads();

    TCriticalSection& MonitorsCrit() { return *FCrit; }
    // Whether separate monitors are forced (no daughters).
    bool ForceSeparateMonitors() const;
    // The main window's real-time folders; empty while nothing fills them.
    std::function<QStringList()> RealtimeFolders;
    // Made monitors get these before their first wake-up.
    std::function<void(TCheckNetworkMonitor&)> OnCreate;

private:
    TCriticalSection FOwnCrit;
    TCriticalSection* FCrit;
    ISchedulerHost* FHost;
    std::vector<std::unique_ptr<TdmCheckNetwork>> FOwners;
};

// The state message of a monitor, on the GUI thread: moves the profile's next run in Scheduler's
// list as the state asks (3: run soon, 4: at the next start of the time window, others: the
// waiting or monitoring marker).
void NotifyNetworkAvailability(TdmScheduler& Scheduler, int State, TCheckNetworkMonitor& Monitor);
