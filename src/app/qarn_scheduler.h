// TQarnScheduler: the window program's scheduler host. It owns the foreground scheduler engine
// (TdmScheduler) and fills the engine's host operations for the main window: it turns scheduler
// notifications, from the engine in this process (Internal) and from the background scheduler or
// service over the main pipe, into the texts, captions and progress controls of the Scheduler
// page; it buffers progress reports of jobs that run elsewhere and applies them in idle time to the
// scheduler grid and the profile overview; it rebuilds the grid, writes it to the timer log and
// imports profiles downloaded as XML.
//
// The page is described by TSchedulerPageState (plain values, no widgets); the window layer shows
// that state and answers ISchedulerWindow. The scheduler grid is a TColumnStore the window owns.
//
// Clock: the schedule clock (profile/schedule.h), so a test fixes "now" for repeat suppression,
// the important-text rule and the e-mail interval alike.
//
// Threads: the GUI thread, except NotifyParallelProgress, which may come from any thread of this
// process; off the GUI thread it touches no page state and only updates the engine's lists and the
// progress buffer under their locks.
//
// Failure contract: nothing raises to the engine; a failed XML download leaves the profiles as
// they are and still stamps LastXMLImport.
#pragma once

#include "foundation/column_store.h"
#include "foundation/date_time.h"
#include "foundation/multi_com_record.h"
#include "scheduler/scheduler_engine.h"
#include "scheduler/scheduler_host.h"
#include "scheduler/sync_comm.h"
#include "scheduler/sync_comm_records.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class TSchedulerJobs;
class TAnsiStringList;

// One buffered progress report of a profile that runs elsewhere.
struct TProgressBufferRec {
    TMultiComRecord theInfo;
    bool theToDo = false;
    QString theProgressTextW;
    int32_t theTreeIdx = 0;        // 1-based index of the overview item; 0 = not known
    int32_t thecurschedidx = -1;   // index in SchedProfiles; -1 = not scheduled
    int32_t thepoundpos = 0;       // 1-based position of character 1 in the text; 0 = none
    TDateTime theLastProgressUpdateUTC = 0;
};

// The Scheduler page's controls and the main-window fields the host and the scheduler view work
// with, as values. The window shows them after PageChanged.
struct TSchedulerPageState {
    // Controls (form names).
    QString lbStatus = QStringLiteral("Scheduler is inactive.");
    QString btSchedulerCaption = QStringLiteral("Start Scheduler");
    bool btSchedulerEnabled = true;
    QString btEasyTimerCaption = QStringLiteral("                   &Start the Scheduler");
    int cbSchedulerIndex = 0;  // 0 background, 1 foreground, 2 service
    bool cbSchedulerEnabled = true;
    bool btStopEnabled = false;
    QString gbSchedProfilesCaption = QStringLiteral(" &Profiles ");
    bool gbSchedProfilesVisible = true;
    QString lbSchedProgressText;
    bool lbSchedProgressTextVisible = false;
    QString lbProgressInfo;
    bool lbProgressInfoVisible = false;
    QString lbProgressNumbers;
    bool lbProgressNumbersVisible = false;
    int pbProfileMax = 100;
    int pbProfilePosition = 0;
    bool pbProfileVisible = false;
    QString btCancelProfileCaption = QStringLiteral("Cancel");
    bool btCancelProfileVisible = false;
    bool acQuitEnabled = true;
    bool acQuitTimerEnabled = true;
    bool acStartSchedulerEnabled = true;
    bool acStopSchedulerEnabled = false;
    // The selected grid row (0 = none).
    int GridSelectedRow = 0;
    int GridRepaints = 0;

    // Main-window fields.
    QString ServiceException;
    bool ConnectedToService = false;
    bool ConnectedToBackgroundScheduler = false;
    TDateTime TimerStoppedAt = 0;
    bool SchedGridNeedsUpdate = false;
    int iSeparateProcesses = 3;
    bool NTServiceCapable = false;
    QString CurrentProfileName;
};

// What the host reaches of the main window.
class ISchedulerWindow {
public:
    virtual ~ISchedulerWindow() = default;
    virtual bool Exists() { return true; }
    virtual bool ShowsWizardPage() = 0;
    virtual bool ShowsSchedulerPage() = 0;
    virtual bool ShowsOverviewPage() = 0;
    // The mode combo box shows the foreground scheduler.
    virtual bool UseInternalScheduler() = 0;
    virtual bool IsProgramVisible() = 0;
    virtual void MakeProgramVisible(bool UpdateList) = 0;
    virtual void Minimize() = 0;
    virtual void ExitProgram() = 0;
    // The program was started to run a profile from the command line.
    virtual bool RunsCommandLineProfiles() { return false; }
    virtual void UpdateAfterProfileRun(const QString& ProfileName, TDateTime LastRun, TDateTime LastRunNoError,
                                       const QString& Report) = 0;
    // UpdateProfileList with the current profile, the scheduler grid, no overview, RefTime.
    virtual void UpdateProfileList(TDateTime RefTime, bool CanStartMultiServer) = 0;
    virtual void InitGridProfiles() = 0;
    // Refreshes the overview item of the scheduled profile (UpdateGrid on the overview page).
    virtual void UpdateProfileListItem(const TScheduledProfile& Sch) = 0;
    // The overview part of applying one buffered report; any failure is swallowed by the caller.
    virtual void ApplyOverviewProgress(TProgressBufferRec& Rec, TDateTime ScheduledNextRun) = 0;
    virtual void BeginOverviewUpdate() {}
    virtual void EndOverviewUpdate() {}
    // Imports profiles from an exported XML text.
    virtual void ImportIni(const QByteArray& XmlText, bool CanUpdateGUI) = 0;
    // A new profile object of the window's class (owned by the caller).
    virtual tSyncProfileRun* CreateNewProfile() = 0;
    // The page state changed: show it.
    virtual void PageChanged() = 0;
    // Processes pending window messages.
    virtual void ProcessMessages() {}
};

// The text of one copying report: "1.5 MB of 3.0 MB ( 50.00%)".
QString CopyProgressNumbersText(int64_t Position, int64_t Total);

// Removes the before and after commands and the external copying tool (with its variables) of
// every profile in an exported XML text; Names receives the profiles that had any of them. The text is returned written anew; empty when the
// written text would not give the importer exactly the other settings (nothing is then imported).
QByteArray StripProfileCommandsFromXML(const QByteArray& XmlText, QStringList& Names);

class TQarnScheduler : public ISchedulerHost, public ISyncScheduler {
public:
    // Window and Grid are not owned and must outlive the scheduler; Jobs may be nullptr.
    TQarnScheduler(ISchedulerWindow& Window, TColumnStore& Grid, TSchedulerJobs* Jobs = nullptr,
                   ISchedulerMonitors* Monitors = nullptr);
    ~TQarnScheduler() override;
    TQarnScheduler(const TQarnScheduler&) = delete;
    TQarnScheduler& operator=(const TQarnScheduler&) = delete;

    TdmScheduler& Engine() { return *FEngine; }
    TSchedulerPageState Page;

    // ---- Fields (as the window program has them).
    TSchedulerActions PrevAction = tsaNone;
    TDateTime PrevActionTime = 0;
    QByteArray PrevHintTxtUTF8, PrevStatusTxtUTF8, PrevRunningStatusTxtUTF8;
    TSchedulerActions PrevRunningAction = tsaNone;
    int32_t ProgressUpdatesNeeded = 0;
    int32_t ProgressLoop = 0;
    int32_t ProgressBufferSize = 0;
    std::vector<TProgressBufferRec> ProgressBuffer;
    std::unique_ptr<QStringList> BufferProfiles;
    bool InDoingIdle = false;
    TDateTime LastErrorEmail = 0;
    std::atomic<bool> ProgressCritFree{true};
    // The idle processing's budget per call in milliseconds.
    int IdleBudgetMs = 200;

    // ---- ISchedulerHost
    void FreeStuff() override;
    bool DoIdleStuff() override;
    void NotifySchedulerStateUTF8(bool Internal, TSchedulerActions Action, const QByteArray& hinttxtutf8,
                                  const QByteArray& statustxtutf8) override;
    void NotifyParallelProgress(TMultiComRecord& Info, int64_t PipeNum) override;
    void NotifySchedulerSensitiveState(bool Sensitive) override;
    void LogProfileList() override;
    tSyncProfileRun* CreateNewProfile() override;
    void UpdateProfileList(TDateTime RefTime, bool CanReloadSettings, bool CanStartMultiServer) override;
    void ResendStatusInfo() override;
    void PerformXMLImport(bool CanUpdateGUI) override;
    bool MainWindowExists() override { return FWindow.Exists(); }
    void MainProcessMessages() override { FWindow.ProcessMessages(); }
    bool NTServiceCapable() override { return Page.NTServiceCapable; }
    bool SchedulerGridVisible() override { return FWindow.ShowsSchedulerPage(); }
    void SendServiceStatusEmail(const QString& Text) override;
    void CheckIfNeedToSendDigest(TDateTime RefTime, bool Forced) override;
    // A run asked for the interactive shutdown: the scheduler pauses its passes meanwhile.
    int NeedToShutdownNow() override;
    void SetNeedToShutdownNow(int Value) override;
    void InteractiveShutdown() override {
        if (InteractiveShutdownHook) InteractiveShutdownHook();
    }
    std::function<void()> InteractiveShutdownHook;

    // ---- ISyncScheduler
    std::vector<TScheduledProfile>& SchedProfiles() override { return FEngine->SchedProfiles; }

    // ---- Further operations
    void ClearPrevAction() { PrevActionTime = 0; }
    void NotifyProgressW(const QString& ProfileName, const QString& ProgressInfo, TDateTime ARunningSince,
                         TDateTime NextRun, bool ProfileCompleted, bool ShowCancel, bool ShowSkip);
    void UpdateGrid();
    void UpdateOneProfilesProgress(TProgressBufferRec& ProgressRec);

    // Where "user.acc" is read from (the program's folder unless replaced).
    QString ProgramFolder;
    // The e-mail sender of service errors (the program's SyncEmail() unless replaced).
    std::function<void(const QString&)> ServiceErrorMailer;
    // The download of the XML profiles (HttpGetToStringList unless replaced).
    std::function<bool(const QString& URL, TAnsiStringList* List, const QString& User, const QString& Password)>
        XMLDownloader;

private:
    // The status prefix and connection flags of step 6; the running-profile status line.
    QString StatusPrefix(bool Internal, TSchedulerActions Action);
    void RunningProfileStatusLine(const QString& Prefix);
    void StartStopEnabling(bool Start, bool Stop);
    void InactiveText(const QString& Prefix, const QByteArray& StatusTxt);
    void StopCaptions();
    void StartCaptions();
    void HandleProgress(bool Internal, const QString& Prefix, const QByteArray& Hint, const QByteArray& Status);
    void HandleException(const QByteArray& Status);
    // Takes ProgressCrit (pumping messages on the GUI thread while it is busy).
    void EnterProgressCrit();
    TDateTime Now() const;
    TSchedulerJobs* FJobs;
    ISchedulerWindow& FWindow;
    TColumnStore& FGrid;
    std::unique_ptr<TdmScheduler> FEngine;
};
