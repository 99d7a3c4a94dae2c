// The program's main window with a display: the pages "Wizard Mode", "&Profile Overview" and
// "&Scheduler", the menus, the actions and the timers, bound to the controller TFSyncMain that the
// command line uses. The controller keeps the state and the start-up, configuration and run
// operations; this window holds the controls under their names, fills the overview, runs the
// checked or selected profiles, and is the program's application-window host.
//
// The overview clbMultiple is a QTreeView over a QStandardItemModel. What a row shows is kept in
// roles: the state picture in StateImageRole, the profile's index in ProfileNames in
// ProfileIndexRole, the HTML form of a cell (when it has one) in HtmlRole, colours, bold text,
// check boxes and hints in Qt's own roles. DisplayRole holds the plain text a person reads.
//
// Threads: the GUI thread only (UpdateProfileList raises elsewhere).
#pragma once

#include "app/main_window_links.h"
#include "foundation/date_time.h"
#include "foundation/system_info.h"
#include "scheduler/sync_comm_records.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QMenu;
class QStandardItem;
class QStandardItemModel;
class QTabWidget;
class QTimer;
class QToolBar;
class QTreeView;
class QLabel;
class QPainter;
class TFSyncMain;
class TMainProfileManagement;
class TOptionsEntry;
class TPowerStringGrid;
class TImportExportCommands;
class TWizardPages;
class tProfile;

// Roles of the overview's items.
enum TOverviewRole {
    StateImageRole = Qt::UserRole + 1,  // picture index of column 0 (profile rows), direction picture (detail rows)
    ProfileIndexRole,                   // index of the row's profile in ProfileNames
    HtmlRole,                           // the cell's HTML form
    KeptImageRole,                      // the picture before disabling
    DetailRowRole,                      // true on the detail row below a profile row
};

// What the profile enumeration carries from profile to profile.
struct TProfileCallbackParams {
    QString LookFor;
    bool SchedGrid = false;
    bool RunMultGrid = false;
    TDateTime RefTime = 0;
    QStringList CurrentlyScheduled;
    // Column 3 of those rows (the status a running profile showed), in the same order.
    QStringList CurrentlyScheduledStatus;
    // The scheduler's array as this rebuild makes it, one entry per grid row below the header.
    std::vector<TScheduledProfile> NewSchedProfiles;
    int GridRowCount = 1;
    QString LastRootWord;
    QStandardItem* lastRootX = nullptr;
    bool NeedSyntheticWarning = false;
    bool NeedAutoResumeWarning = false;
};

class TFSyncMainWindow : public QMainWindow, public IMainWindowView, public IAppWindowHost {
public:
    // Runs the window's create steps; Main's own create steps have run before.
    explicit TFSyncMainWindow(TFSyncMain& Main, QWidget* Parent = nullptr);
    ~TFSyncMainWindow() override;

    TFSyncMain& Main;
    // The scheduler of this window (none until the window program has its own); also given to
    // the controller.
    void SetScheduler(IMainScheduler* S);
    IMainScheduler* Scheduler = nullptr;
    // Opens the monitoring window ("Monitoring Tool..."); none leaves the menu item without effect.
    std::function<void()> ShowMonitoringTool;
    // The window is connected to the background scheduler or the service (none: never); their
    // next runs then stand in the scheduler's array.
    std::function<bool()> ExternalSchedulerConnected;
    // Gives this process its part in the inter-instance hub after a list update (the hub's own
    // start unless replaced).
    std::function<void()> StartMultiComServer;
    // The profile editor and the profile operations of the overview.
    std::unique_ptr<TMainProfileManagement> Profiles;

    // The program settings' entry points, protection and update (owned through Qt's parent).
    TOptionsEntry* OptionsEntry = nullptr;

    // ---- Controls under their names
    QTabWidget* PageControl1 = nullptr;
    QWidget* tsWizard = nullptr;
    QWidget* tsMultiple = nullptr;
    QWidget* tsScheduler = nullptr;
    QTabWidget* pcWizard = nullptr;
    QWidget* tsWelcome = nullptr;
    // The Wizard Mode pages inside pcWizard (owned through Qt's parent).
    TWizardPages* Wizard = nullptr;
    QTreeView* clbMultiple = nullptr;
    QStandardItemModel* MultipleModel = nullptr;
    QToolBar* ElToolbar1 = nullptr;
    QLabel* Image3 = nullptr;
    TPowerStringGrid* grdProfilesUTF8 = nullptr;
    QMenu* mnAreas = nullptr;
    QMenu* mnHelp = nullptr;
    QMenu* mnRunningOptions = nullptr;
    QAction* mnMonitoringTool = nullptr;
    QAction* mnExit = nullptr;
    // "About..." of the Help menu (the About window the welcome page's button shows too).
    QAction* mnAbout = nullptr;
    QTimer* DisplayTimer = nullptr;
    QTimer* AutostartTimer = nullptr;
    // The clock at the right end of the page tabs.
    QLabel* JvClock1 = nullptr;
    // The clock's text for Time: 12-hour when the short time format has "AMPM".
    static QString ClockText(const QTime& Time, bool TwelveHours);

    // Actions of this window.
    QAction *Overview = nullptr, *GoToScheduler = nullptr, *Options = nullptr, *acProgramOptions = nullptr,
            *acExit = nullptr, *acHelp = nullptr, *acWizardMode = nullptr, *acAdvancedMode = nullptr,
            *acRestore = nullptr, *acMinimize = nullptr, *acCancel = nullptr, *acCollapseAll = nullptr,
            *acExpandAll = nullptr, *acMemoryReport = nullptr, *acStartScheduler = nullptr;
    QAction *acRunSelectedProfile = nullptr, *acRunCheckedProfiles = nullptr, *acRunInGUIAttended = nullptr,
            *acRunInGUIUnattended = nullptr, *acRunInBackground = nullptr, *acRunCheckedAttended = nullptr,
            *acRunCheckedProfilesUnattended = nullptr, *acRunCheckedInBackground = nullptr,
            *acStopProfile = nullptr, *mnTestBackupIntegrity = nullptr;
    // The running options (check-mark items of "Running Options").
    QAction *cbSimultaneously = nullptr, *cbRunNowUnattended = nullptr, *cbShutDown = nullptr,
            *mnAutoUncheck = nullptr, *cbSkipEmpty = nullptr, *cbSkipResults = nullptr, *cbSkipFatal = nullptr;
    QAction* ShowToolTipHints1 = nullptr;
    // The import, export and multi-edit commands (owned by the window).
    TImportExportCommands* ImportExport = nullptr;

    // ---- State
    QStringList ProfileNames;
    bool TimerUpdateLists = false;
    bool TimerCheckBT = false;
    bool CloseHasBeenCalled = false;
    bool InitialFileMenuVisible = true;
    bool GoBackToAdvanced = false;
    // The mode items may lead back to the welcome screen (a branding can forbid it).
    bool WelcomeScreenAllowed = true;
    bool ToolTipHints = true;
    bool AutostartNow = false;
    bool AutostartedOnce = false;
    bool UpdatingProfileList = false;
    bool MultipleNeedsUpdate = false;
    bool SchedGridNeedsUpdate = false;
    // Found by the last rebuild of the scheduler grid: a scheduled profile is dangerous for the
    // scheduler; a profile's special safety warnings could apply.
    bool DangerousProfilesForSchedulerExist = false;
    bool ProfileWithSpecialSafetyWarningsExists = false;
    bool RunningSeveralProfiles = false;
    // A batch of RunProfiles is under way: it holds rows of the tree, so rebuilds wait for its end.
    bool InRunProfiles = false;
    bool DoRunShutdownProfiles = false;
    QStandardItem* CurrentProfileItem = nullptr;
    // The help context last opened.
    int LastHelpContext = -1;
    // How often the lists were rebuilt for a page change.
    int ListUpdates = 0;

    // ---- Create, show, close
    // The show steps (the controller's among them); the window is shown unless it is closing.
    void FormShow();
    void FormActivate();
    // CanClose false refuses closing.
    void FormCloseQuery(bool& CanClose);
    void FormClose();
    void FormDestroy();
    void FormResize();

    // ---- Timers
    void DisplayTimerTimer();
    void AutostartTimerTimer();
    // The scheduler page's share of an autostart tick (the shut-down and start-up runs); true when
    // the tick's work is done. None: only the command-line work.
    std::function<bool()> AutostartWork;
    void UpdateListsAfterPageControl1Change();
    // Starts the one-shot display timer with Ms (restarting it when it runs).
    void StartDisplayTimer(int Ms);

    // ---- Pages and modes
    bool TryChangePage(QWidget* newp);
    bool XPageControl1Changing();
    void PageControl1Change();
    void acWizardModeExecute();
    void acAdvancedModeExecute();
    void EnableHotkeyActions(bool En);

    // ---- IMainWindowView
    void DisableMenu() override;
    void EnableMenu() override;
    void MakeProgramVisible(bool UpdateList) override;
    void ShowCurrentProfile(const QString& Name) override;

    // ---- IAppWindowHost
    intptr_t AppWindowHandle() override;
    bool IsMinimized() override;
    bool IsShown() override;
    void Restore() override;
    void RememberVisibility() override;
    // Everything of a run that was hidden or minimized comes back: the progress dialog in use and
    // the window itself; progress windows are no longer kept hidden.
    void MakeSureAllWindowsRestored();
    // Brings the dialog that is shown modally now to the front (restoring it when minimized).
    void MakeSureChildWindowsAreInFront();
    void RestoreRememberedVisibility() override;
    QObject* CurrentModalDialog() override { return FCurrentModalDialog; }
    void SetCurrentModalDialog(QObject* Dialog) override { FCurrentModalDialog = Dialog; }
    bool HasApplicationObject() override { return true; }
    QString ApplicationTitle() override;

    // ---- Idle, hints, help
    bool OurIdleEvent();
    // Runs OurIdleEvent whenever the event loop is about to wait, and hears of a run's preview.
    void InstallProgramHooks();
    // The texts of the shared progress and selection dialogs.
    void ApplySharedDialogCaptions();
    // The window's position memory ("PosFSyncMain", 22 characters, in the registry's section).
    QString WindowPositionText() const;
    void SaveWindowPosition();
    void LoadWindowPosition();
    // A run's preview window shows (true) or went away: "Start Scheduler" waits for its end.
    void SetPreviewShowing(bool Showing);
    // Pending events, then the scheduler's idle share.
    void ProcessMessagesWithIdle();
    // A tool tip may show: hints are wanted and the wizard's pages are not showing.
    bool HintsMayShow() const;
    void ShowToolTipHints1Click();
    // Opens the help page's section of Context in the desktop's browser (ui/help_opener.h).
    void OpenHelpContext(int Context);
    // The help context of W or of its nearest parent that has one, else of its window; the
    // introduction (10) else.
    static int HelpContextOf(const QWidget* W);
    void acHelpExecute();

    // ---- Overview and grid
    // Rebuilds the overview (RunMultGrid) and, with SchedGrid, the scheduler grid, the foreground
    // scheduler's array of scheduled profiles (under its resize lock) and the real-time folders;
    // raises Exception "UpdateProfileList must be called in main thread" off the GUI thread. While
    // the scheduler runs a profile in place the grid's rebuild waits (SchedGridNeedsUpdate).
    void UpdateProfileList(QString LookFor, bool SchedGrid, bool RunMultGrid, TDateTime RefTime, bool CanCloseApp,
                           bool CanStartMultiServer);
    // Calls Callback for every stored profile; false when the configuration could not be read.
    bool EnumerateProfiles(TProfileCallbackParams& Params, bool CanCloseApp,
                           const std::function<void(const QString&, const QByteArray&, TProfileCallbackParams&)>&
                               Callback);
    void EnumProfileCallback(const QString& ProfileName, const QByteArray& Opt, TProfileCallbackParams& Params);
    // Fills a profile row and its detail row (the next sibling, made when missing).
    void AddProfileInfoToTreeItem(QStandardItem* Item, const QString& ProfileName, const QByteArray& Opt,
                                  bool WithStatus);
    // Refreshes the overview row at Index (every row counted in tree order) from the scheduler's
    // record when it is the row of the same profile.
    void UpdateProfileListItem(int Index, const TScheduledProfile& Sch);
    void InitGridProfiles();
    // How a cell of the scheduler grid is drawn: "[b]" underlined, character 1 splits two lines,
    // the row of the next run white on blue.
    void grdProfilesDrawCellZQ(int Col, int Row, const QRect& Rect, QPainter& Painter, bool Selected);
    // The grid row of the next run (none: 0).
    int NextRunRow = 0;
    void UpdateGridColumnWidths();
    // The group of a profile name ("" for none), as the overview groups it: "Work: Documents"
    // belongs to "Work", "Documents Backup" to no group.
    static QString GroupOf(const QString& ProfileName);
    // The speed-limit group a run of the profile counts in: its first word, a trailing colon
    // dropped ("" for a name of one word).
    static QString SpeedLimitGroupOf(const QString& ProfileName);
    // The row text of a group: the name with the group's speed limit when it has one.
    static QString GroupRowText(const QString& Group);
    // The profile name of a profile row (empty for other rows or an invalid index).
    QString ProfileNameOf(QStandardItem* Item) const;
    QString GetSelectedProfileName();
    // Every profile row (column 0 items) in tree order.
    QList<QStandardItem*> ProfileRows() const;
    bool IsProfileRow(QStandardItem* Item) const;
    void SelectItem(QStandardItem* Item);
    void UpdateGroupCheckmarks();
    // The tree's state across rebuilds and program starts: collapsed groups and checked profiles,
    // each name between two characters 255, and the top row.
    QString MultCollapsedList, MultChecks;
    int MultTopIndex = 0;
    void SaveMultStates();
    void RestoreMultStates();
    void RestoreMultTopIndex();
    // Reads the stored tree state ("CurrentMultCollapsedList", "CurrentMultChecks",
    // "CurrentMultTopIndex" of "Main").
    void LoadMultStates();
    // The current row changed: a group opens and gives way to its first profile, a detail row to
    // its profile; the current profile follows.
    void clbMultipleAfterSelectionChange();
    // Refreshes CurrentProfileItem from the current profile's options string.
    void UpdateProfileListItem();
    // A check mark changed on Item (the person's click or code).
    void clbMultipleItemChecked(QStandardItem* Item);
    // The running options as the "OverviewSettings" bits.
    int OverviewSettingsBits() const;

    // ---- Running profiles
    void RunProfiles(bool CheckedProfiles, bool ForceAttended, bool ForceUnattended, bool InBackground,
                     int TestIntegrityMode = 0, int TestIntegrityActions = 0);
    // Hands one profile to the scheduler; false when it was refused.
    bool StartProfileInBackground(const QString& Name, tProfile& Profile, bool CanWarn);
    // The enable rules of the running options.
    void cbSimultaneouslyClick();
    // "Test Backup Integrity...": the selected profiles run attended in integrity-test mode.
    void mnTestBackupIntegrityClick();
    // Applies the stored "OverviewSettings" bits to the running options.
    void ApplyOverviewSettings(int Bits);
    bool StopRunningProfile();

    // The stand-in of the general settings written when the window closes (the program settings
    // hold the full list); counted so that closing is seen to store once.
    virtual void StoreGeneralPrefs();
    int StoreGeneralPrefsCalls = 0;

protected:
    void closeEvent(QCloseEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    void makeControls();
    void makeActions();
    void makeMenus();
    QAction* action(const char* Name, const QString& Caption, const QKeySequence& Key = QKeySequence());
    QAction* optionItem(const char* Name, const QString& Caption);
    void groupTidy();
    // The scheduling part of EnumProfileCallback: the real-time folders, the next run and, with
    // the grid, its row and the scheduler's entry.
    void scheduleProfile(const QString& ProfileName, const QByteArray& Opt, TProfileCallbackParams& Params,
                         int SchedIndex, const TScheduledProfile& Scheduled);
    // "Show Only Scheduled Profiles" of the Scheduler page (ticked without the page).
    bool onlyScheduledProfiles() const;

    QPointer<QObject> FCurrentModalDialog;
    TDateTime LastPCChange = 0;
    QElapsedTimer FSchedulerWarningClock;
    bool FSchedulerWarned = false;
    bool FRememberedAppVisible = true;
    bool FMainFormVis = true;
    bool FCloseQueried = false;
    bool FDestroyed = false;
    bool FCheckingItems = false;
    bool FInIdle = false;
};

// ProcessMessagesWithIdle of the main window when there is one, else the application's pending
// events; what waits for other instances calls it.
void MainProcessMessages();
