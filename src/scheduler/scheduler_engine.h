// TdmScheduler: the foreground scheduler. It keeps the list of scheduled profiles with their next
// run times and, once a second, picks the due profile and runs it in place on the GUI thread or
// hands it to job starting, then works out when it runs next. It reports its state through its
// host (scheduler_host.h) and fills column 0 of the host's scheduler grid (a TColumnStore: row 0
// the header, row i + 1 the entry i).
//
// The clock is the schedule clock of profile/schedule.h, so a test that fixes "now" there fixes
// it for the pass and for the schedule arithmetic alike. The one-second timer is Timer1Timer: the
// program's event loop calls it when a Qt application exists; tests call it themselves.
//
// While it exists, the scheduler answers the run engine's questions (AskQuestion), pausing its
// timer for the time of the dialog.
//
// Threads: the GUI thread, except NotifyParallelProgress (host) and the locks it takes.
//
// Failure contract: a pass never lets an exception escape: failures are reported to the host
// (tsaException) and the timer is re-armed. StartScheduler and StopScheduler never raise.
#pragma once

#include "foundation/array_locker.h"
#include "foundation/column_store.h"
#include "foundation/date_time.h"
#include "foundation/skipped_questions.h"
#include "profile/timer_log.h"
#include "scheduler/scheduler_host.h"
#include "scheduler/sync_comm_records.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class QTimer;
class TSchedulerHubPeer;
class tSyncProfileBase;
class tSyncProfileRun;

// The special next-run values: far beyond every real date, so they never come due.
inline constexpr TDateTime SPECIALTIMEWAITINGFORRESOURCE = 500000.0;
inline constexpr TDateTime SPECIALTIMEMONITORINGFOLDERS = 500001.0;
inline constexpr TDateTime SPECIALTIMEWAITINGFORLOGON = 500002.0;
inline constexpr TDateTime SPECIALTIMEWAITINGFORLOGOFF = 500003.0;

using tSchedProfilesArray = std::vector<TScheduledProfile>;

class TdmScheduler {
public:
    // Host, Jobs and Monitors are not owned and must outlive the scheduler; Jobs and Monitors may
    // be nullptr (no job is started then, no monitor made). Grid may be nullptr.
    TdmScheduler(ISchedulerHost& Host, TColumnStore* Grid, ISchedulerJobs* Jobs = nullptr,
                 ISchedulerMonitors* Monitors = nullptr);
    ~TdmScheduler();
    TdmScheduler(const TdmScheduler&) = delete;
    TdmScheduler& operator=(const TdmScheduler&) = delete;

    // The command bit that makes the pass reload the profile list.
    static constexpr uint32_t CommandReloadProfileList = 0x400;

    // ---- Fields the host and the main window work with.
    TColumnStore* FProfilesGrid = nullptr;
    bool FThisSchedulerRunning = false;
    TDateTime CreatedTime = 0;
    tSchedProfilesArray SchedProfiles;
    TArrayLocker SchedLocker;
    bool UseSeparateProcess = false;
    bool ShutDownLikely = false, ContinueAfterProfileAbort = false;
    bool NextRunOK = false;
    TDateTime NoProfilesFoundSince = 0;
    TDateTime NextRunAt = 0;
    int32_t NextRunNo = 0;
    int32_t MaxProcesses = 0;
    int32_t InitialWaitSeconds = 0;
    TDateTime InactiveUntil = 0;
    TDateTime StopForToday = 0;
    bool StopIt = false;
    TDateTime TimerRunningSince = 0;
    int32_t StartedProfilesCount = 0;
    TDateTime LastErrorEmail = 0;
    tSyncProfileBase* CurrentlyRunningProfile = nullptr;
    bool NeedToSendScheduledProfiles = false, NeedToSendUpdate = false;
    bool ListenToSyncComm = false;
    int64_t RunIDCounter = 0;
    TDateTime LastRealtimeStatus = 0;
    TCriticalSection ProgressCrit;
    TCriticalSection MonitorsCrit;
    uint32_t CommandQueue = 0;
    QString _UserName, _UserProfile, _LocalAppData, _AppData;
    bool MonitorThreadAlwaysValid = false;
    bool DownloadXML = false;
    QString XMLURL;
    TDateTime XMLInterval = 0, LastXMLImport = 0;
    bool DeleteNonImportedJobs = false;

    ISchedulerHost& Host() { return FHost; }

    // ---- The timer.
    // One tick: the pass and what follows it. Does nothing while a tick is under way.
    void Timer1Timer();
    bool Timer1Enabled() const { return FTimerEnabled; }
    int Timer1Interval() const { return FTimerInterval; }

    // ---- Operations.
    void StartScheduler(TDateTime DefInactiveUntil);
    // Msg goes with the stop notifications.
    void StopScheduler(const QString& Msg, bool CanSkipNotify);
    // No profile runs before the midnight after When.
    void DoStopForToday(TDateTime When);
    void CheckAllProfilesInactiveUntil();
    // Index of the first entry named exactly Name; -1 when there is none.
    int FindSchedProfileUTF8(const QByteArray& Name);
    int FindSchedProfileW(const QString& Name);
    // newProfile := a new host profile named whichOne; the result of reading it from the settings
    // store. The caller owns the object in every case.
    bool CreateOneProfileW(const QString& whichOne, tSyncProfileRun*& newProfile);
    // Runs a loaded profile in place; false when it did not run or did not go well.
    bool RunOneProfile(tSyncProfileRun* newProfile);
    void RunUserProfile(TDateTime when, const QString& Name, const QString& UserName, const QString& UserProfile,
                        const QString& LocalAppData, const QString& AppData, const QString& INIFileName);
    int AddManuallyRunningProfile(tSyncProfileBase* newProfile);
    void SendStatusUpdate();
    // The profile the shared pipe record names as updated is searched for again; the list is to be
    // reloaded.
    void HandleUpdatedProfile();
    // Switches to the configuration the shared pipe record names, when it is another INI file.
    void SchedulerCheckINIPath();
    // 1 yes, 0 no, -1 cancelled; the timer is paused while the dialog is open.
    int AskQuestion(const QString& Msg, bool DefaultYes, bool CanCancel, const QString& Title, int SkipID,
                    tSkipTypes SkipType, int TimeOut = 0);
    void Warning(const QString& Msg);
    void ProfileAction(int schedidx);
    bool CP(const QString& CPText);
    bool CPMain(const QString& MainText);
    bool CPError(const QString& Address, const QString& Msg);
    void CheckMemoryUsage() {}
    // The status text of an empty list ("Scheduler is running. Using ..."); for the host too.
    static QString UsingConfigText(bool WithPrefix);

    // The grid cell text of a next-run value: the date, character 1, the time; a special value's
    // text; empty for 0.
    static QString NextRunCellText(TDateTime When);

private:
    struct TDueState;
    void RunPass();
    void ChooseNextProfile(int Iteration, bool& EndPass, TDateTime RefTime);
    void HandleDueProfile(TDueState& S);
    void CalculateTheNextTimeAndSaveProfile(TDueState& S);
    void ReportException(const QString& Place, const std::exception* E);
    void SetTimer(bool Enabled, int Interval);
    void SetGridCell(int Col, int Row, const QString& Text);
    QString GridCell(int Col, int Row) const;
    TDateTime Now() const;

    ISchedulerHost& FHost;
    ISchedulerJobs* FJobs;
    ISchedulerMonitors* FMonitors;
    bool FTimerEnabled = false;
    int FTimerInterval = 1000;
    bool FInTimer = false;
    int FTickCount = 0;
    std::unique_ptr<QTimer> FQtTimer;
    std::unique_ptr<TSchedulerHubPeer> FHubPeer;
};

// The scheduler this process made, nullptr while none exists.
TdmScheduler* CurrentScheduler();
