// The "&Scheduler" page of the main window: its controls under their form names, the window
// program's scheduler host TQarnScheduler (which it owns together with the engine's job starting),
// the scheduler modes (background, foreground, service), starting and stopping the scheduler of
// the chosen mode, and the connection watchdog. The page shows TQarnScheduler's page state.
//
// Threads: the GUI thread only.
// Failure contract: nothing raises; a companion that cannot be started shows "No external
// scheduler found".
#pragma once

#include "app/qarn_scheduler.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class QAction;
class QComboBox;
class QMenu;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;
class TFSyncMainWindow;
class TMainSchedulerBinding;
class TSchedulerJobs;
class ISystemdUnits;
class IEndSessionSource;
class TEndSessionHandler;

class TSchedulerPage : public QObject, public ISchedulerWindow {
public:
    // Builds the page's controls on the window's tsScheduler and binds the scheduler to the window.
    explicit TSchedulerPage(TFSyncMainWindow& Window);
    ~TSchedulerPage() override;

    TFSyncMainWindow& Window;
    TQarnScheduler& Scheduler() { return *FScheduler; }
    TSchedulerPageState& Page() { return FScheduler->Page; }

    // ---- Controls (form names)
    QPushButton* btScheduler = nullptr;
    QLabel* lbShowWhichScheduler = nullptr;
    QComboBox* cbScheduler = nullptr;
    QPushButton* btSchedulerTools = nullptr;
    QPushButton* btWelcomeScreen = nullptr;
    QGroupBox* gbSchedulerActivity = nullptr;
    QLabel* lbStatus = nullptr;
    QLabel* lbSchedProgressText = nullptr;
    QLabel* lbProgressInfo = nullptr;
    QLabel* lbProgressNumbers = nullptr;
    QProgressBar* pbProfile = nullptr;
    QPushButton* btCancelProfile = nullptr;
    QGroupBox* gbServiceControlPanel = nullptr;
    QLabel* lbServiceStatus = nullptr;
    QPushButton *btInstall = nullptr, *btUnInstall = nullptr, *btStart = nullptr, *btStop = nullptr;
    QRadioButton *rbLocalService = nullptr, *rbRemoteService = nullptr;
    QLineEdit* edComputerName = nullptr;
    QPushButton* btConnect = nullptr;
    QPushButton* btRunAsAdmin = nullptr;
    QGroupBox* gbSchedProfiles = nullptr;
    QTimer* ExternalSchedulerCheckTimer = nullptr;
    // "Tools and Settings": the scheduler settings menu and its check-mark items.
    QMenu* mnSchedulerSettings = nullptr;
    QAction *cbAutostart2 = nullptr, *cbOnlyScheduledProfiles = nullptr, *cbSeparateProcess = nullptr;
    void mnSchedulerSettingsPopup();
    void cbSeparateProcessClick();
    void cbAutostart2Click();
    // The scheduler's actions of the window.
    QAction *acStopScheduler = nullptr, *acStopForToday = nullptr, *acStopProfileAndTimer = nullptr;
    void StartSchedulerExecute();
    void acStopSchedulerExecute();
    void acStopForTodayExecute();
    void acStopProfileAndTimerExecute();
    // "Schedule Checked Profiles Only": the checked profiles of the overview become scheduled, the
    // others unscheduled; the Scheduler page follows when any is scheduled.
    void btScheduleClick();
    // A click in the grid: column 4 of a data row with a text cancels that row's profile.
    void grdProfilesUTF8Click(int Col, int Row);
    // "Schedule Checked Profiles Only" of the window's menu (disabled while the configuration is
    // read-only).
    QAction* mnSchedule = nullptr;

    // ---- Runs by hand while an external scheduler works
    // True only while the window is connected to the background scheduler and the shared record
    // reports it running and busy with ProfileName; the person is then told so.
    bool CheckIfServiceIsRunningW(const QString& ProfileName);
    // Runs the editor's profile (attended, no preview asked for, disabled profiles allowed) unless
    // the background scheduler runs it right now.
    void btRunNowClick();
    // Tells the background scheduler or service on both pipes to end its process, waits up to two
    // seconds for the pipes to close, then disconnects them.
    void EndTimerProcess();

    // ---- Scheduler modes
    bool UseBackgroundScheduler() const;
    bool UseInternalSchedulerMode() const;
    bool UseServiceScheduler() const;
    void PrepareSchedulerView(bool Internal, bool Background, bool Service);
    void ConnectToExternalScheduler(bool Service, bool ForceNew, bool StartIfNeeded);
    void MakeBTConnection(bool ForceNew, bool StartIfNeeded);
    void UpdateSchedulerComboState(bool Force);
    void cbSchedulerChange();
    void rbBackgroundClick();
    void rbInternalSchedulerClick();
    void rbServiceClick();
    void btSchedulerClick();
    // A profile that runs automatically is an exact mirror that overwrites newer files or deletes
    // files (not into a folder) without asking when the scheduler runs it.
    bool DangerousProfilesForSchedulerExist();
    void ExternalSchedulerCheckTimerTimer();
    // The page became the current one.
    void SchedulerPageShown();

    // When the background scheduler was last started by this window (0 = not started).
    TDateTime BackgroundSchedulerStartedAt = 0;
    // The computer of the service mode (empty = this computer).
    QString ComputerName;
    // Starts a program detached (minimized); false when it could not be started. Tests replace it.
    // The background scheduler is started with BackgroundSchedulerArgs(true).
    std::function<bool(const QString& Program, const QStringList& Args)> StartProgram;
    // The companion program (ServiceProgramPath() unless replaced).
    QString CompanionPath;

    // ---- Service control panel
    // The service control of systemd (the system bus's client unless replaced; not owned when set).
    ISystemdUnits* Units = nullptr;
    bool CanCreateService = false, CanStartStopService = false, ServiceInstalled = false, SyncServiceRunning = false,
         SyncServiceHandleError = false, ServiceAPIError = false;
    // Makes a service control for a service-control thread (each thread its own; the system
    // bus's client unless replaced).
    std::function<std::unique_ptr<ISystemdUnits>()> MakeUnits;
    // The result of the last start, stop or restart (0 = none), program-wide: the service-control
    // threads set it, the panel shows it at its next refresh.
    static std::atomic<uint32_t>& LastServiceResult();
    // Start, stop and restart run on short-lived service-control threads, at most ten at a time;
    // each does nothing while ten run.
    static bool CanStartServiceControl();
    static int ServiceControlThreadsRunning();
    void ControlServiceInThread(const QString& Computer, uint32_t ControlCode, const QString& ServiceName);
    void StartServiceInThread(const QString& Computer, const QString& ServiceName);
    void RestartServiceInThread(const QString& Computer, const QString& ServiceName);
    void CheckSyncService();
    bool CheckIfServiceInstalled();
    // Asks for the service's log-on account; false when cancelled. The dialog unless replaced.
    std::function<bool(QString& User, QString& Domain, QString& Password)> AskServiceAccount;
    // Shows a warning (a message box unless replaced).
    std::function<void(const QString& Text)> ShowWarning;
    // Waits between the state queries of a start or restart (250 ms unless replaced); called on
    // the service-control thread.
    std::function<void(int Milliseconds)> Pause;
    bool EditServiceAccount(QString& User, QString& Domain, QString& Password);
    void btInstallClick();
    // Installs the service as btInstallClick does, without the account dialog: an empty account.
    void InstallServiceWithoutAccount();
    void btUnInstallClick();
    void btStartClick();
    void btStopClick();
    void btConnectClick();
    void RestartService();
    // Tells the service where the profile settings are: "PreferencesV4" and "PrefsPathV4" of the
    // machine's "Software\Quorvanta" key.
    void CheckServerPrefsLocation(bool CanRestart, bool Force);
    bool ServerPrefsLocationChecked = false;

    // ---- Shut-down and start-up runs
    // The session's end as logind tells it (the system bus's unless replaced; not owned when set).
    void SetEndSessionSource(IEndSessionSource* Source);
    TEndSessionHandler& EndSession() { return *FEndSession; }

    // ---- ISchedulerWindow
    bool ShowsWizardPage() override;
    bool ShowsSchedulerPage() override;
    bool ShowsOverviewPage() override;
    bool UseInternalScheduler() override { return UseInternalSchedulerMode(); }
    bool IsProgramVisible() override;
    void MakeProgramVisible(bool UpdateList) override;
    void Minimize() override;
    void ExitProgram() override;
    bool RunsCommandLineProfiles() override;
    void UpdateAfterProfileRun(const QString& ProfileName, TDateTime LastRun, TDateTime LastRunNoError,
                               const QString& Report) override;
    void UpdateProfileList(TDateTime RefTime, bool CanStartMultiServer) override;
    void InitGridProfiles() override;
    void UpdateProfileListItem(const TScheduledProfile& Sch) override;
    void ApplyOverviewProgress(TProgressBufferRec& Rec, TDateTime ScheduledNextRun) override;
    void ImportIni(const QByteArray& XmlText, bool CanUpdateGUI) override;
    tSyncProfileRun* CreateNewProfile() override;
    void PageChanged() override;
    void ProcessMessages() override;

    // Where a downloaded profile list goes (the window's import unless replaced).
    std::function<void(const QByteArray& XmlText, bool CanUpdateGUI)> ImportIniHook;

protected:
    // The computer-name field holds the connection watchdog while it has the focus.
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void makeControls();
    std::unique_ptr<TSchedulerJobs> FJobs;
    std::unique_ptr<TQarnScheduler> FScheduler;
    std::unique_ptr<TMainSchedulerBinding> FBinding;
    std::unique_ptr<ISystemdUnits> FOwnUnits;
    std::unique_ptr<IEndSessionSource> FOwnEndSessionSource;
    std::unique_ptr<TEndSessionHandler> FEndSession;
    void makeServiceHandlers();
    void installService(bool AskAccount);
    // The menu items, the window's autostart work and the hooks of other window parts.
    void makeJoins();
    // The Program Settings' background scheduler auto-start choice (0 "Turn Auto-Start On When
    // Needed", 1 "Auto-Start At Desktop Log-In ON", 2 never); -1 without the program settings.
    int autostartChoice();
    // Chooses Item there, which carries the choice out.
    void setAutostartChoice(int Item);
    // A started scheduler outside service mode, with the service not running, turns "Turn
    // Auto-Start On When Needed" into "Auto-Start At Desktop Log-In ON".
    void autostartWhenNeeded();
    // The window's autostart tick: the shut-down profiles when they are due, the start-up profiles
    // once after an automatic start; true when the tick's work is done.
    bool autostartWork();
    bool FStartupProfilesRun = false;
    bool FSilent = false;
};
