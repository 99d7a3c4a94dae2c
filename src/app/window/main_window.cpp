/*
 * Builds the program's main window and drives it from start-up to closing. The constructor makes
 * controls, actions and menus in that order, then joins the other parts; FormShow restores the
 * stored state and leaves slow or command-line work to two single-shot timers. Page changes and
 * requests to show the program set a flag and arm the display timer, whose handler refreshes the
 * list of the page then on show. Closing goes through FormCloseQuery, which can refuse, and
 * FormClose, which stores the settings. The Main object holds the flags shared with the rest of
 * the program, such as CloseAppNow and InFormShow.
 */
#include "app/window/main_window.h"

#include "ui/log_files_dialog.h"
#include "app/window/wizard_pages.h"

#include "app/stderr_question_host.h"
#include "app/sync_main.h"
#include "foundation/format_settings.h"
#include "foundation/multi_com_peer.h"
#include "run/external_commands.h"
#include "scheduler/run_thread.h"
#include "scheduler/sync_comm.h"
#include "app/window/overview_delegate.h"
#include "app/window/import_export.h"
#include "app/window/profile_management.h"
#include "app/window/window_joins.h"
#include "app/branded_settings.h"
#include "app/branding.h"
#include "foundation/error_texts.h"
#include "profile/profile_storage.h"
#include "foundation/basics.h"
#include "foundation/checkpoint_log.h"
#include "foundation/exceptions.h"
#include "foundation/message_helpers.h"
#include "foundation/question_host.h"
#include "foundation/settings_store.h"
#include "profile/app_state.h"
#include "ui/help_opener.h"
#include "ui/menu_mnemonics.h"
#include "ui/power_string_grid.h"
#include "dialogs/program_actions.h"
#include "app/window/options_entry.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <QRandomGenerator>
#include <QTime>
#include <QWindow>

namespace {

// The hook of the external command runner: "RUN PROFILE name" runs through the main window, or on a
// run thread when there is none.
bool runProfileThroughMainWindow(const QString& Name) {
    // Only the main window's path gives a real answer. On the thread path true means no more than
    // that the run was handed over, with a random run number from 0 to 2147483646.
    if (TFSyncMain* main = FSyncMain()) return main->RunProfileByName(Name);
    StartProfileInThread(Name, true, int(QRandomGenerator::global()->bounded(2147483647)));
    return true;
}

// Tool tips show only while the person wants them and not on the wizard's pages.
class THintFilter : public QObject {
public:
    explicit THintFilter(TFSyncMainWindow& W) : QObject(&W), FWindow(W) {}
    // The filter is installed on the application, so it sees the events of every object on the GUI
    // thread. Returning true swallows the tool tip; the window() test limits that to widgets of
    // the main window, so separate dialogs keep their tips whatever page is on show.
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() == QEvent::ToolTip) {
            auto* widget = qobject_cast<QWidget*>(Watched);
            if (widget && widget->window() == &FWindow && !FWindow.HintsMayShow()) return true;
        }
        return QObject::eventFilter(Watched, Event);
    }

private:
    TFSyncMainWindow& FWindow;
};

// The overview's tool bar holds the run, profile and restore buttons side by side: at the
// window's default size every one shows, none goes behind the "more" arrow. A button reads its
// action's short name; the menus and the button's tool tip keep the whole one.
void fitToolBar(QToolBar& Bar) {
    // Actions are matched by object name, so the names here must stay the same as those given when
    // the actions are made. An action on the bar that is not in the table keeps its long text.
    static const struct {
        const char* Action;
        const char* Text;
    } shortNames[] = {
        {"acRunSelectedProfile", "Run"}, {"acRunCheckedProfiles", "Run Checked"}, {"acStopProfile", "Stop"},
        {"acNewProfile", "New"},         {"acEditProfile", "Edit"},                {"acDeleteProfile", "Delete"},
    };
    for (QAction* a : Bar.actions())
        for (const auto& n : shortNames)
            if (a->objectName() == QLatin1String(n.Action)) {
                // Must come before the next line: until an icon text is set, iconText() is derived
                // from the full caption. The tip thus keeps "Run Selected Profile(s)" while the
                // button reads "Run".
                a->setToolTip(a->iconText());
                a->setIconText(QString::fromLatin1(n.Text));
            }
}

// The page changes within this many seconds of the previous one refresh nothing.
constexpr double kPageChangeQuietDays = 0.3 / 86400.0;
// The scheduler's warning about page changes comes at most once in this many milliseconds.
constexpr qint64 kSchedulerWarningPauseMs = 5000;

}  // namespace

TFSyncMainWindow::TFSyncMainWindow(TFSyncMain& AMain, QWidget* Parent) : QMainWindow(Parent), Main(AMain) {
    setObjectName(QStringLiteral("FSyncMain"));
    // The order of these three calls matters: makeActions puts actions on the tree and tool bar
    // that makeControls creates, and makeMenus places the actions that makeActions creates.
    makeControls();
    makeActions();
    makeMenus();
    Profiles = std::make_unique<TMainProfileManagement>(*this);
    InstallProgramHooks();
    ImportExport = new TImportExportCommands(*this);
    OptionsEntry = new TOptionsEntry(*this);
    Wizard = new TWizardPages(*this);
    JoinWindowParts(*this);
    // Renames just what is on the bar at this moment, so it has to follow JoinWindowParts; a
    // button added later would keep its long name.
    fitToolBar(*ElToolbar1);

    DisplayTimer = new QTimer(this);
    DisplayTimer->setObjectName(QStringLiteral("DisplayTimer"));
    DisplayTimer->setSingleShot(true);
    DisplayTimer->setInterval(50);
    connect(DisplayTimer, &QTimer::timeout, this, [this] { DisplayTimerTimer(); });
    AutostartTimer = new QTimer(this);
    AutostartTimer->setObjectName(QStringLiteral("AutostartTimer"));
    AutostartTimer->setSingleShot(true);
    connect(AutostartTimer, &QTimer::timeout, this, [this] { AutostartTimerTimer(); });

    // Kept in a replaceable function object, which is tested before it is called. The :: reaches
    // the global function, since the plain name is the member being assigned.
    StartMultiComServer = [] { ::StartMultiComServer(false, false); };

    JvClock1 = new QLabel(PageControl1);
    JvClock1->setObjectName(QStringLiteral("JvClock1"));
    JvClock1->setMinimumWidth(83);
    JvClock1->setAlignment(Qt::AlignCenter);
    PageControl1->setCornerWidget(JvClock1, Qt::TopRightCorner);
    auto* clockTimer = new QTimer(this);
    // Read once and copied into the clock's lambda, so a change of the time format while the
    // window lives does not reach the clock. The comparison is made in upper case, so "h:mm ampm"
    // selects twelve hours too.
    const bool twelveHours = FormatSettings().ShortTimeFormat.toUpper().contains(QStringLiteral("AMPM"));
    auto tick = [this, twelveHours] { JvClock1->setText(ClockText(QTime::currentTime(), twelveHours)); };
    connect(clockTimer, &QTimer::timeout, this, tick);
    // Fills the label at once; the timer's first tick comes a second later.
    tick();
    clockTimer->start(1000);

    Main.View = this;
    SetAppWindowHost(this);
    qApp->installEventFilter(new THintFilter(*this));
    // F1 in the program's dialogs; this window's own F1 is the Help menu's item.
    InstallHelpKey();
    // A start that is already called off skips the title, branding and size. FormShow tests the
    // same flag and arms the timer that closes the window. View and the window host are set before
    // this return, so FormDestroy has the same things to undo either way.
    if (Main.CloseAppNow) return;

    PageControl1->setCurrentWidget(tsWizard);
    pcWizard->setCurrentWidget(tsWelcome);
    ApplyBrandingAtCreation(*this);
    const QString product = AppState().ProductNameText();
    QString caption = product + u' ' + DisplayVersionText;
    // An extra title text that is empty leaves no trace: the three blanks put before it are
    // trimmed off again.
    if (const TBrandingForm* branding = BrandingForm(); branding && branding->Has(QStringLiteral("edAdditionalTitleBarText")))
        caption = (caption + QStringLiteral("   ") + branding->Text(QStringLiteral("edAdditionalTitleBarText"))).trimmed();
    setWindowTitle(caption);
    QApplication::setApplicationName(product);
    resize(760, 560);
}

TFSyncMainWindow::~TFSyncMainWindow() {
    // Runs while the child widgets and timers still exist, because Qt deletes the children later,
    // in the base class's destructor.
    FormDestroy();
}

void TFSyncMainWindow::SetScheduler(IMainScheduler* S) {
    // The window and Main must hold the same pointer: FormDestroy clears Main's only when the two
    // are equal. nullptr is allowed; the code here tests the pointer before using it.
    Scheduler = S;
    Main.Scheduler = S;
}

QAction* TFSyncMainWindow::action(const char* Name, const QString& Caption, const QKeySequence& Key) {
    auto* a = new QAction(Caption, this);
    a->setObjectName(QString::fromLatin1(Name));
    if (!Key.isEmpty()) a->setShortcut(Key);
    // The window's shortcuts act wherever the focus is inside it.
    a->setShortcutContext(Qt::WindowShortcut);
    // Adding the action to the window itself keeps its shortcut working when no visible menu or
    // tool bar holds it, for instance while wizard mode hides the File menu.
    addAction(a);
    return a;
}

QAction* TFSyncMainWindow::optionItem(const char* Name, const QString& Caption) {
    QAction* a = action(Name, Caption);
    a->setCheckable(true);
    return a;
}

void TFSyncMainWindow::makeControls() {
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    setCentralWidget(PageControl1);

    // Made without a parent, like the two other pages; addTab() further down hands them to the
    // page control, which then owns them.
    tsWizard = new QWidget;
    tsWizard->setObjectName(QStringLiteral("tsWizard"));
    auto* wizardLayout = new QVBoxLayout(tsWizard);
    pcWizard = new QTabWidget(tsWizard);
    pcWizard->setObjectName(QStringLiteral("pcWizard"));
    pcWizard->tabBar()->hide();
    // Its tabs are never shown: Tab would give the focus to the hidden tab bar.
    pcWizard->setFocusPolicy(Qt::NoFocus);
    pcWizard->tabBar()->setFocusPolicy(Qt::NoFocus);
    tsWelcome = new QWidget;
    tsWelcome->setObjectName(QStringLiteral("tsWelcome"));
    auto* welcomeLayout = new QVBoxLayout(tsWelcome);
    auto* welcome = new QLabel(QStringLiteral("Welcome"), tsWelcome);
    welcome->setObjectName(QStringLiteral("lbWelcome"));
    QFont big = welcome->font();
    big.setPointSize(big.pointSize() + 8);
    big.setBold(true);
    welcome->setFont(big);
    welcome->setAlignment(Qt::AlignCenter);
    welcomeLayout->addWidget(welcome);
    pcWizard->addTab(tsWelcome, QStringLiteral("Welcome"));
    wizardLayout->addWidget(pcWizard);

    tsMultiple = new QWidget;
    tsMultiple->setObjectName(QStringLiteral("tsMultiple"));
    auto* multipleLayout = new QVBoxLayout(tsMultiple);
    ElToolbar1 = new QToolBar(tsMultiple);
    ElToolbar1->setObjectName(QStringLiteral("ElToolbar1"));
    multipleLayout->addWidget(ElToolbar1);
    clbMultiple = new QTreeView(tsMultiple);
    clbMultiple->setObjectName(QStringLiteral("clbMultiple"));
    MultipleModel = new QStandardItemModel(0, 6, clbMultiple);
    // Two header rows: the profile row's titles over the detail row's.
    MultipleModel->setHorizontalHeaderLabels({QString(), QStringLiteral("Profile Name\nLeft-Hand Folder"),
                                              QStringLiteral("\nDir."), QStringLiteral("Last Run\nRight-Hand Folder"),
                                              QStringLiteral("Last Result"), QStringLiteral("Next Run")});
    MultipleModel->horizontalHeaderItem(2)->setTextAlignment(Qt::AlignCenter);
    clbMultiple->setModel(MultipleModel);
    clbMultiple->setItemDelegate(new TOverviewDelegate(clbMultiple));
    // Has to follow setModel(), which gives the view a new selection model; a connection made
    // earlier would stay with the old one.
    connect(clbMultiple->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { clbMultipleAfterSelectionChange(); });
    // itemChanged is sent for any change to an item's data, also when code sets a text or a check,
    // so the handler is not reached by the person's clicks alone.
    connect(MultipleModel, &QStandardItemModel::itemChanged, this,
            [this](QStandardItem* Item) { clbMultipleItemChecked(Item); });
    clbMultiple->setSelectionBehavior(QAbstractItemView::SelectRows);
    clbMultiple->setSelectionMode(QAbstractItemView::ExtendedSelection);
    clbMultiple->setAllColumnsShowFocus(true);
    clbMultiple->setRootIsDecorated(true);
    clbMultiple->setIndentation(14);
    multipleLayout->addWidget(clbMultiple, 1);
    Image3 = new QLabel(QStringLiteral("No profiles yet."), tsMultiple);
    Image3->setObjectName(QStringLiteral("Image3"));
    Image3->setAlignment(Qt::AlignCenter);
    Image3->hide();
    multipleLayout->addWidget(Image3, 1);

    tsScheduler = new QWidget;
    tsScheduler->setObjectName(QStringLiteral("tsScheduler"));
    auto* schedulerLayout = new QVBoxLayout(tsScheduler);
    grdProfilesUTF8 = new TPowerStringGrid(tsScheduler);
    grdProfilesUTF8->setObjectName(QStringLiteral("grdProfilesUTF8"));
    grdProfilesUTF8->DefaultDrawing = false;
    grdProfilesUTF8->OnDrawCell = [this](int Col, int Row, const QRect& Rect, QPainter& Painter, bool Selected) {
        grdProfilesDrawCellZQ(Col, Row, Rect, Painter, Selected);
    };
    schedulerLayout->addWidget(grdProfilesUTF8);

    // Each page has its help context; the page control takes the active page's.
    tsWizard->setProperty("HelpContext", 10);
    tsMultiple->setProperty("HelpContext", 500);
    tsScheduler->setProperty("HelpContext", 1000);
    PageControl1->addTab(tsWizard, QStringLiteral("Wizard Mode"));
    PageControl1->addTab(tsMultiple, QStringLiteral("&Profile Overview"));
    PageControl1->addTab(tsScheduler, QStringLiteral("&Scheduler"));
    // Connected after the tabs are added: the first addTab() makes its page current and sends this
    // signal, which would run the handlers while the window is still half built.
    connect(PageControl1, &QTabWidget::currentChanged, this, [this](int) {
        // A page that was hidden while the window changed its size takes the new one now.
        FormResize();
        PageControl1Change();
    });

    statusBar()->setObjectName(QStringLiteral("StatusBar"));
    statusBar()->showMessage(Main.StatusBarText);
    InitGridProfiles();
}

void TFSyncMainWindow::makeActions() {
    Overview = action("Overview", QStringLiteral("Profile &Overview"), QKeySequence(Qt::Key_F6));
    connect(Overview, &QAction::triggered, this, [this] { TryChangePage(tsMultiple); });
    GoToScheduler = action("GoToScheduler", QStringLiteral("Go To &Scheduler"), QKeySequence(Qt::Key_F7));
    connect(GoToScheduler, &QAction::triggered, this, [this] { TryChangePage(tsScheduler); });
    Options = action("Options", QStringLiteral("&Program Settings..."), QKeySequence(Qt::Key_F8));
    acProgramOptions = action("acProgramOptions", QStringLiteral("&Program Settings..."));
    acExit = action("acExit", QStringLiteral("E&xit"));
    connect(acExit, &QAction::triggered, this, [this] { close(); });
    acHelp = action("acHelp", QStringLiteral("&Context-Sensitive Help"), QKeySequence(Qt::Key_F1));
    connect(acHelp, &QAction::triggered, this, [this] { acHelpExecute(); });
    acWizardMode = action("acWizardMode", QStringLiteral("&Wizard Mode"));
    connect(acWizardMode, &QAction::triggered, this, [this] { acWizardModeExecute(); });
    acAdvancedMode = action("acAdvancedMode", QStringLiteral("&Advanced Mode"));
    connect(acAdvancedMode, &QAction::triggered, this, [this] { acAdvancedModeExecute(); });
    acRestore = action("acRestore", QStringLiteral("Show Program"));
    connect(acRestore, &QAction::triggered, this, [this] { MakeProgramVisible(true); });
    acMinimize = action("acMinimize", QStringLiteral("Minimize"));
    connect(acMinimize, &QAction::triggered, this, [this] { showMinimized(); });
    // The one cancel action the run windows share; it is enabled while a run's progress shows.
    acCancel = ::acCancel();
    // The shared action does not come from action(), which is what adds the others to this window,
    // so it is added here separately.
    AddCancelActionTo(this);
    acCollapseAll = action("acCollapseAll", QStringLiteral("Collapse All Groups"), QKeySequence(Qt::Key_F11));
    connect(acCollapseAll, &QAction::triggered, this, [this] { clbMultiple->collapseAll(); });
    acExpandAll = action("acExpandAll", QStringLiteral("Expand All Groups"), QKeySequence(Qt::Key_F12));
    connect(acExpandAll, &QAction::triggered, this, [this] { clbMultiple->expandAll(); });
    acMemoryReport = action("acMemoryReport", QStringLiteral("Memory Report"), QKeySequence(Qt::CTRL | Qt::Key_F2));
    acStartScheduler = action("acStartScheduler", QStringLiteral("Start Scheduler"));

    cbSimultaneously = optionItem("cbSimultaneously", QStringLiteral("Run Profiles In Background And In Parallel"));
    cbRunNowUnattended = optionItem("cbRunNowUnattended", QStringLiteral("Run Checked Profiles Unattended"));
    cbShutDown =
        optionItem("cbShutDown", QStringLiteral("Shutdown Computer After Running Checked Profiles Unattended"));
    mnAutoUncheck = optionItem("mnAutoUncheck", QStringLiteral("Auto-Uncheck Launched Profiles"));
    cbSkipEmpty = optionItem("cbSkipEmpty", QStringLiteral("Skip Empty Previews"));
    cbSkipResults = optionItem("cbSkipResults", QStringLiteral("Skip Results"));
    cbSkipFatal = optionItem("cbSkipFatal", QStringLiteral("Skip Fatal Errors"));
    // triggered() comes from the person's use of the item, not from setChecked(), so code that
    // restores these options does not run the click handler.
    connect(cbSimultaneously, &QAction::triggered, this, [this] { cbSimultaneouslyClick(); });
    connect(cbRunNowUnattended, &QAction::triggered, this, [this] { cbSimultaneouslyClick(); });

    // One row describes one run action. Target is the address of the member pointer to fill, so
    // the loop below can create the action and store it in one step; the member is unset before
    // its row has been handled.
    struct TRunAction {
        QAction** Target;
        const char* Name;
        const char* Caption;
        int Checked;  // 1 checked profiles, 0 selected
        int Mode;     // 0 by the running options, 1 attended, 2 unattended, 3 background
    };
    const TRunAction runs[] = {
        {&acRunSelectedProfile, "acRunSelectedProfile", "Run Selected Profile(s)", 0, 0},
        {&acRunCheckedProfiles, "acRunCheckedProfiles", "Run Checked Profiles", 1, 0},
        {&acRunInGUIAttended, "acRunInGUIAttended", "Run In Attended Mode", 0, 1},
        {&acRunInGUIUnattended, "acRunInGUIUnattended", "Run In Unattended Mode", 0, 2},
        {&acRunInBackground, "acRunInBackground", "Run In Background", 0, 3},
        {&acRunCheckedAttended, "acRunCheckedAttended", "Run Checked Profiles In Attended Mode", 1, 1},
        {&acRunCheckedProfilesUnattended, "acRunCheckedProfilesUnattended", "Run Checked Profiles In Unattended Mode",
         1, 2},
        {&acRunCheckedInBackground, "acRunCheckedInBackground", "Run Checked Profiles In Background", 1, 3},
    };
    for (const TRunAction& r : runs) {
        *r.Target = action(r.Name, QString::fromLatin1(r.Caption));
        // Copied out of the row because the lambda outlives the local table; capturing r by
        // reference would leave it dangling once makeActions returns.
        const bool checked = r.Checked == 1;
        const int mode = r.Mode;
        connect(*r.Target, &QAction::triggered, this, [this, checked, mode] {
            // The running option is read when the action is triggered, not when it is made. Row
            // (1, 3) always gives RunProfiles(true, false, false, true); row (0, 0) gives (false,
            // false, false, true) with the option checked and four times false without it.
            const bool background = mode == 3 || (mode == 0 && cbSimultaneously->isChecked());
            RunProfiles(checked, mode == 1, mode == 2, background);
        });
    }
    acStopProfile = action("acStopProfile", QStringLiteral("Stop Profile"));
    connect(acStopProfile, &QAction::triggered, this, [this] {
        const QString name = GetSelectedProfileName();
        if (Scheduler && !name.isEmpty()) Scheduler->CancelParallelProfileW(name);
    });
    mnTestBackupIntegrity = action("mnTestBackupIntegrity", QStringLiteral("Test Backup Integrity..."));
    connect(mnTestBackupIntegrity, &QAction::triggered, this, [this] { mnTestBackupIntegrityClick(); });
    // The overview's own menu of the run actions.
    clbMultiple->setContextMenuPolicy(Qt::ActionsContextMenu);
    // The view's context menu is made from its own action list, in the order added here. The loop
    // must come after the table above has been worked through, as it reads the pointers filled
    // there.
    for (QAction* a : {acRunSelectedProfile, acRunInGUIAttended, acRunInGUIUnattended, acRunInBackground,
                       acRunCheckedProfiles, acRunCheckedAttended, acRunCheckedProfilesUnattended,
                       acRunCheckedInBackground, mnTestBackupIntegrity, acStopProfile})
        clbMultiple->addAction(a);
    ElToolbar1->addAction(acRunSelectedProfile);
    ElToolbar1->addAction(acRunCheckedProfiles);
    ElToolbar1->addAction(acStopProfile);
    ElToolbar1->addAction(acCancel);
}

void TFSyncMainWindow::makeMenus() {
    mnAreas = menuBar()->addMenu(QStringLiteral("&File"));
    mnAreas->setObjectName(QStringLiteral("mnAreas"));
    mnAreas->addAction(Overview);
    mnAreas->addAction(GoToScheduler);
    mnAreas->addAction(acProgramOptions);
    mnMonitoringTool = mnAreas->addAction(QStringLiteral("&Monitoring Tool..."));
    mnMonitoringTool->setObjectName(QStringLiteral("mnMonitoringTool"));
    connect(mnMonitoringTool, &QAction::triggered, this, [this] {
        // Shown without blocking this window.
        if (ShowMonitoringTool) ShowMonitoringTool();
    });
    mnRunningOptions = mnAreas->addMenu(QStringLiteral("&Running Options"));
    mnRunningOptions->setObjectName(QStringLiteral("mnRunningOptions"));
    for (QAction* a : {cbSimultaneously, cbRunNowUnattended, cbShutDown, mnAutoUncheck, cbSkipEmpty, cbSkipResults,
                       cbSkipFatal})
        mnRunningOptions->addAction(a);
    mnAreas->addSeparator();
    mnAreas->addAction(acExit);
    mnExit = acExit;

    // The two mode items stand in the menu bar itself, between File and Help.
    menuBar()->addAction(acAdvancedMode);
    menuBar()->addAction(acWizardMode);
    // From here on at most one of the two mode items shows: acWizardModeExecute and
    // acAdvancedModeExecute hide their own item and show the other one if WelcomeScreenAllowed
    // permits.
    acAdvancedMode->setVisible(false);

    mnHelp = menuBar()->addMenu(QStringLiteral("&Help"));
    mnHelp->setObjectName(QStringLiteral("mnHelp"));
    struct THelpItem {
        const char* Name;
        const char* Caption;
        int Context;
    };
    const THelpItem items[] = {{"Introduction1", "&Introduction", hcIntroduction},
                               {"EditProfiles1", "&Edit Profiles", hcEditProfiles},
                               {"ProfileOverview1", "&Profile Overview", hcProfileOverview},
                               {"Scheduler1", "The &Scheduler", hcScheduler},
                               {"AboutOptions1", "Help On &Options", hcProfileSettings}};
    for (const THelpItem& item : items) {
        QAction* a = mnHelp->addAction(QString::fromLatin1(item.Caption));
        a->setObjectName(QString::fromLatin1(item.Name));
        // A copy, because the lambda is called long after the local items array is gone.
        const int context = item.Context;
        connect(a, &QAction::triggered, this, [this, context] { OpenHelpContext(context); });
    }
    mnHelp->addAction(acHelp);
    ShowToolTipHints1 = mnHelp->addAction(QStringLiteral("Show &ToolTip Hints"));
    ShowToolTipHints1->setObjectName(QStringLiteral("ShowToolTipHints1"));
    ShowToolTipHints1->setCheckable(true);
    ShowToolTipHints1->setChecked(true);
    connect(ShowToolTipHints1, &QAction::triggered, this, [this] { ShowToolTipHints1Click(); });
    mnAbout = mnHelp->addAction(QStringLiteral("&About..."));
    mnAbout->setObjectName(QStringLiteral("mnAbout"));
    connect(mnAbout, &QAction::triggered, this, [this] {
        // Wizard is created after the menus, so it can be tested only at the time of the click.
        if (Wizard && Wizard->ShowAbout) Wizard->ShowAbout();
    });
    // Items the other parts of the window add to these menus get their letters when a menu opens.
    KeepMenuMnemonics(*menuBar());
}

// ---- Show, activate, close

void TFSyncMainWindow::FormShow() {
    // A start that was called off skips everything below, show() included. The display timer's
    // handler then closes the window and ends the message loop, which may not be running yet at
    // this point.
    if (Main.CloseAppNow) {
        StartDisplayTimer(250);
        return;
    }
    // Set before Main.FormShow() so that an external "RUN PROFILE" command met from then on goes
    // through the main window. FormDestroy takes it back.
    RunProfileHook = &runProfileThroughMainWindow;
    ApplyBrandingAtFirstShow(*this);
    Main.FormShow();
    if (OptionsEntry) OptionsEntry->HandlePrefsReadOnly();
    // While this flag is set, PageControl1Change does nothing and XPageControl1Changing allows
    // every change, so the page switches below neither arm the display timer nor meet the
    // scheduler's warning. Each way out of this method from here on must clear it.
    Main.InFormShow = true;
    statusBar()->showMessage(Main.StatusBarText);
    // Taken before a mode is chosen: wizard mode hides the File menu, and acAdvancedModeExecute
    // restores this remembered state, so a menu that was hidden at the start stays hidden.
    InitialFileMenuVisible = mnAreas->menuAction()->isVisible();
    // Main.FormShow() can itself decide to end the program, hence the second test.
    if (Main.CloseAppNow) {
        Main.InFormShow = false;
        StartDisplayTimer(250);
        return;
    }

    LoadMultStates();
    // A missing setting counts as on; only a stored "0" turns the hints off.
    ToolTipHints = ReadSetting(QStringLiteral("ToolTipHints"), QStringLiteral("Main")) != QStringLiteral("0");
    ApplyOverviewSettings(ReadSetting(QStringLiteral("OverviewSettings"), QStringLiteral("Main")).toInt());
    ShowToolTipHints1->setChecked(ToolTipHints);
    ApplySharedDialogCaptions();

    Main.SilentChange = true;
    if (Main.parRunProfile) {
        PageControl1->setCurrentWidget(tsMultiple);
        UpdateProfileList(Main.CurrentProfileName, false, true, LocalNow(), true, false);
    }

    // The deferred start work.
    if (!Main.parAutoStart || AutostartedOnce) {
        // Work named on the command line waits for AutostartTimerTimer, so it runs from the
        // message loop once the window has been shown. The stored page is not restored in this
        // case.
        if (Main.parAskPasswords || Main.parInstallService || Main.parInstallScheduler || Main.parUpdate ||
            !Main.parImportFile.isEmpty() || !Main.parExportRightPaths.isEmpty() || Main.parVerb) {
            AutostartTimer->start(250);
        } else {
            bool ok = false;
            const int stored =
                ReadSetting(QStringLiteral("CurrentTabSheet"), QStringLiteral("Main")).toInt(&ok);
            // StoreGeneralPrefs stores the page index less one, so one is added back: the
            // scheduler page, index 2, is stored as "1" and read as 2. A missing or unreadable
            // value becomes -1 and so page 0. An index outside the tabs is ignored by the next
            // line.
            const int page = (ok ? stored : -1) + 1;
            if (page >= 0 && page < PageControl1->count()) PageControl1->setCurrentIndex(page);
        }
    } else {
        // AutostartedOnce sends a later FormShow into the other branch, so the automatic start is
        // entered once for each window.
        AutostartNow = true;
        AutostartedOnce = true;
        if (!Main.parRunProfile) {
            PageControl1->setCurrentWidget(tsScheduler);
            if (Scheduler) UpdateProfileList(Main.CurrentProfileName, true, false, LocalNow(), true, true);
        }
        AutostartTimer->start(100);
    }

    // Falls back to the overview when there is no current page or its tab is hidden, for example a
    // stored page that may not be shown. A start that asks for passwords goes there too.
    if (PageControl1->currentIndex() < 0 || Main.parAskPasswords ||
        !PageControl1->isTabVisible(PageControl1->currentIndex()))
        PageControl1->setCurrentWidget(tsMultiple);
    setMinimumSize(671, 520);

    // InFormShow is still set here, so a running scheduler cannot make TryChangePage refuse the
    // wizard page.
    if (Main.WizardMode)
        acWizardModeExecute();
    else
        acAdvancedModeExecute();
    Main.InFormShow = false;

    // FormShowDone has to be true before the display timer ticks: the handler returns without
    // doing anything while it is false, and a single-shot timer does not come again by itself.
    FormResize();
    Main.FormShowDone = true;
    Main.SilentChange = false;
    TimerCheckBT = true;
    TimerUpdateLists = true;
    // Not armed while deferred work is waiting or a profile verb is given; AutostartTimerTimer
    // deals with those starts.
    if (!Main.parVerb && !AutostartTimer->isActive()) StartDisplayTimer(250);
    // The position is loaded before show(), so the window first appears where it belongs instead
    // of jumping there.
    LoadWindowPosition();
    show();
}

void TFSyncMainWindow::FormActivate() {
    Checkpoint(QStringLiteral("FSyncMain.FormActivate, CloseAppNow=") + (Main.CloseAppNow ? u'Y' : u'N'));
    // Activation can arrive before the start is complete or for a minimized window; neither may
    // pull dialogs forward or close the program.
    if (!Main.FormShowDone || !IsShown()) return;
    MakeSureChildWindowsAreInFront();
    if (Main.CloseAppNow) close();
}

void TFSyncMainWindow::MakeSureChildWindowsAreInFront() {
    if (!IsShown()) return;
    // A modal dialog blocks input to this window. Left minimized or behind it, the dialog would
    // make the program look stuck, so it is restored and raised; one that is hidden or disabled is
    // left alone.
    if (auto* w = qobject_cast<QWidget*>(CurrentModalDialog()); w && w->isVisible() && w->isEnabled()) {
        if (w->isMinimized()) w->showNormal();
        w->raise();
        w->activateWindow();
    }
}

void TFSyncMainWindow::MakeSureAllWindowsRestored() {
    AppState().HideProgressWindows = false;
    if (TFProgress* progress = FProgress(); progress && progress->IsBeingUsed() && !progress->Visible())
        progress->ShowItNow();
    if (isMinimized()) showNormal();
}

void TFSyncMainWindow::FormCloseQuery(bool& CanClose) {
    Checkpoint(QStringLiteral("Main.CanClose"));
    CanClose = true;
    // Running jobs, or shutdown profiles still to run, refuse the close. A scheduler that is
    // merely switched on does not: it is stopped here and the close goes on. Without a bound
    // scheduler nothing is asked.
    if (Scheduler && !QApplication::closingDown()) {
        if (DoRunShutdownProfiles || Scheduler->AnyRunThreadBusy()) {
            Checkpoint(QStringLiteral("Main.CanClose not OK"));
            CanClose = false;
            return;
        }
        if (Scheduler->SchedulerRunning()) Scheduler->StopScheduler(QStringLiteral("GUI closing"), true);
    }
}

void TFSyncMainWindow::FormClose() {
    // The action number is that of closing and freeing the window.
    const QString action = QString::number(2);
    // A repeated call is merely logged as such; the steps below run again, so they have to bear
    // it.
    if (CloseHasBeenCalled)
        Checkpoint(QStringLiteral("Main.FormClose EXTRANEOUS CALL, Action=") + action);
    else
        Checkpoint(QStringLiteral("Main.FormClose, Action=") + action);
    // Set before the steps below, since PageControl1Change ignores page changes once it is true
    // and so cannot arm the display timer again during closing.
    CloseHasBeenCalled = true;
    if (!DoRunShutdownProfiles) AutostartTimer->stop();
    DisplayTimer->stop();
    if (Scheduler && Scheduler->SchedulerRunning()) Scheduler->StopScheduler(QString(), true);
    if (!Main.DoNotStorePrefsUponExit) StoreGeneralPrefs();
}

void TFSyncMainWindow::FormDestroy() {
    // Makes a second call harmless: the destructor calls this method too, whether or not it has
    // already run.
    if (FDestroyed) return;
    FDestroyed = true;
    if (DisplayTimer) DisplayTimer->stop();
    // View, Scheduler and the run hook are cleared only while they still belong to this window, so
    // a value that somebody else has put there since is kept.
    if (Main.View == this) Main.View = nullptr;
    if (Main.Scheduler == Scheduler) Main.Scheduler = nullptr;
    if (RunProfileHook.load() == &runProfileThroughMainWindow) RunProfileHook = nullptr;
    SetAppWindowHost(nullptr);
    SetMainWindowLogPath({});
}

void TFSyncMainWindow::StoreGeneralPrefs() {
    // Counts the calls, including those that write nothing because the configuration is read-only.
    ++StoreGeneralPrefsCalls;
    if (ConfigurationReadOnly) return;
    // The page and the current profile come back at the next start.
    WriteSetting(QStringLiteral("CurrentProfileName"), GetSelectedProfileName(), QStringLiteral("Main"));
    const int page = PageControl1->currentIndex();
    // Pages 0, 1 and 2 are stored as -1, 0 and 1. FormShow adds the one back, so the two places
    // must change together.
    WriteSetting(QStringLiteral("CurrentTabSheet"), QString::number(page - 1), QStringLiteral("Main"));
    WriteSetting(QStringLiteral("OverviewSettings"), QString::number(OverviewSettingsBits()), QStringLiteral("Main"));
    // With no rows the stored collapsed groups, checks and scroll position stay as they are, so
    // closing before the list was filled does not wipe them.
    if (MultipleModel->rowCount() > 0) {
        SaveMultStates();
        WriteSetting(QStringLiteral("CurrentMultCollapsedList"), MultCollapsedList, QStringLiteral("Main"));
        WriteSetting(QStringLiteral("CurrentMultChecks"), MultChecks, QStringLiteral("Main"));
        WriteSetting(QStringLiteral("CurrentMultTopIndex"), QString::number(MultTopIndex), QStringLiteral("Main"));
    }
    if (OptionsEntry) OptionsEntry->StorePrefs();
}

void TFSyncMainWindow::closeEvent(QCloseEvent* Event) {
    bool canClose = true;
    FormCloseQuery(canClose);
    if (!canClose) {
        Event->ignore();
        return;
    }
    // Saved before FormClose and only for a visible window; one that was never shown has no
    // position chosen by the person.
    if (isVisible()) SaveWindowPosition();
    FormClose();
    Event->accept();
    // A window that was never shown would not end the message loop by closing.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

void TFSyncMainWindow::changeEvent(QEvent* Event) {
    // Qt sends ActivationChange when the window loses the focus too, hence the isActiveWindow()
    // test.
    if (Event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
    // Restored from the task bar: the dialogs of the program come to the front with it.
    if (Event->type() == QEvent::WindowStateChange &&
        (static_cast<QWindowStateChangeEvent*>(Event)->oldState() & Qt::WindowMinimized) && !isMinimized())
        MakeSureChildWindowsAreInFront();
    QMainWindow::changeEvent(Event);
}

void TFSyncMainWindow::resizeEvent(QResizeEvent* Event) {
    QMainWindow::resizeEvent(Event);
    FormResize();
}

void TFSyncMainWindow::FormResize() { UpdateGridColumnWidths(); }

// ---- Timers

void TFSyncMainWindow::StartDisplayTimer(int Ms) {
    // A new request replaces a waiting one, so several in a row end in a single tick. With 250 ms
    // asked for and 100 ms asked for shortly after, the handler runs once, 100 ms after the second
    // request.
    DisplayTimer->stop();
    DisplayTimer->start(Ms);
}

void TFSyncMainWindow::DisplayTimerTimer() {
    Checkpoint(QStringLiteral("DisplayTimer CloseAppNow=%1 FormShowDone=%2 TimerUpdateLists=%3")
                   .arg(int(Main.CloseAppNow))
                   .arg(int(Main.FormShowDone))
                   .arg(int(TimerUpdateLists)));
    try {
        // Tested before FormShowDone, because a start can be called off before the window is ready
        // and must still end the program.
        if (Main.CloseAppNow) {
            DisplayTimer->stop();
            // FormCloseQuery may refuse this. A visible window then stays open without a quit
            // being posted, and FormActivate tries the close again at the next activation.
            close();
            // A start-up step that ended the program before the window was shown.
            if (!isVisible())
                QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
            return;
        }
        if (!Main.FormShowDone) return;
        DisplayTimer->stop();
        if (OptionsEntry) OptionsEntry->ApplyTimerSetPrefsLocation();
        // The connection to an external scheduler is looked at by the service control.
        TimerCheckBT = false;
        if (TimerUpdateLists) {
            // Cleared before the refresh, not after it, so a request that comes in while the lists
            // are being filled stays set for the next tick.
            TimerUpdateLists = false;
            UpdateListsAfterPageControl1Change();
        }
    } catch (const std::exception& E) {
        // Qt does not support exceptions leaving an event handler, so standard exceptions end here
        // as a warning. The flag above is already cleared by then, so a failed refresh is not
        // repeated by itself.
        ESCWarning(ShellExceptionMessage(E), false);
    }
}

void TFSyncMainWindow::UpdateListsAfterPageControl1Change() {
    Checkpoint(QStringLiteral("TFSyncMain.UpdateListsAfterPageControl1Change"));
    ++ListUpdates;
    // The page is read now, not when the timer was armed, so after quick changes the list of the
    // page finally on show is filled. The wizard page has no list to refresh.
    if (PageControl1->currentWidget() == tsScheduler) {
        if (Scheduler) {
            UpdateProfileList(Main.CurrentProfileName, true, false, LocalNow(), false, true);
        } else {
            // An external scheduler that reports itself busy is not asked for its list now.
            const TSyncCommRecord* last = SharedSyncCommRecord();
            if (!last || !last->TimerBusy) Main.QarnCommandUpdateProfileList(false);
        }
    } else if (PageControl1->currentWidget() == tsMultiple) {
        UpdateProfileList(Main.CurrentProfileName, false, true, LocalNow(), false, false);
    }
    // Reached after every refresh, not just the first, so the function must bear being called
    // repeatedly. Starts that run profiles and exit skip it.
    if (!AppState().parRunAndExit && !Main.parRunProfile && StartMultiComServer) StartMultiComServer();
}

QString TFSyncMainWindow::ClockText(const QTime& Time, bool TwelveHours) {
    // 15:04:05 becomes "3:04:05 PM" or "15:04:05", and five past midnight "12:05:00 AM" or
    // "00:05:00".
    return Time.toString(TwelveHours ? QStringLiteral("h:mm:ss AP") : QStringLiteral("HH:mm:ss"));
}

void TFSyncMainWindow::AutostartTimerTimer() {
    AutostartTimer->stop();
    // An AutostartWork that returns true has taken over this tick, and nothing further down runs,
    // not even a command-line import or export.
    if (AutostartWork && AutostartWork()) return;
    HandleWindowCommandLineImportExport(*this);
    // True ends the tick here, before any run and without closing the window.
    if (OptionsEntry && OptionsEntry->HandleInstallationThings()) return;
    // The work left after the show steps: the profile verb or the profiles named by "/RUN=".
    if (!Main.parVerb && !Main.RunProfilesRequested) return;
    // Once the requested runs are through, the program has nothing left to do on such a start, so
    // the window closes.
    Main.DeferredStart();
    close();
}

// ---- Pages and modes

bool TFSyncMainWindow::TryChangePage(QWidget* newp) {
    // The page already on show counts as success and is not put to the scheduler check, so no
    // warning appears for it.
    if (PageControl1->currentWidget() == newp) return true;
    if (!XPageControl1Changing()) return false;
    PageControl1->setCurrentWidget(newp);
    return true;
}

bool TFSyncMainWindow::XPageControl1Changing() {
    // A change is held back only for a visible, fully started window whose scheduler is running.
    // During start-up and after FormClose every change passes.
    if (!isVisible() || Main.InFormShow || CloseHasBeenCalled || !Scheduler || !Scheduler->SchedulerRunning())
        return true;
    // FSchedulerWarned covers the first warning, when the clock has not been started yet. After
    // that, attempts at 0, 2 and 6 seconds warn at 0 and 6.
    if (!FSchedulerWarned || FSchedulerWarningClock.elapsed() >= kSchedulerWarningPauseMs) {
        FSchedulerWarned = true;
        // Started before the message is shown, so the time the message stays open counts towards
        // the pause.
        FSchedulerWarningClock.start();
        Scheduler->Warning(QStringLiteral("Please stop the scheduler first. Also, please close this message window "
                                          "now as it pauses the scheduler."));
    }
    // InFormShow is borrowed to keep PageControl1Change quiet while the scheduler page is put
    // back, then gets its former value again. A caller that receives false therefore finds the
    // scheduler page current.
    const bool wasInShow = Main.InFormShow;
    Main.InFormShow = true;
    PageControl1->setCurrentWidget(tsScheduler);
    Main.InFormShow = wasInShow;
    return false;
}

void TFSyncMainWindow::PageControl1Change() {
    if (CloseHasBeenCalled || Main.InFormShow) return;
    const TDateTime now = LocalNow();
    // Times are counted in days, so the limit is 0.3 seconds. It is measured from the last
    // accepted change, since an ignored one does not move LastPCChange: of changes at 0, 0.2 and
    // 0.4 seconds the second is ignored and the third taken. Zero means there was no change yet.
    if (LastPCChange > 0 && now - LastPCChange < kPageChangeQuietDays) return;
    // Carries the new page's help number over to the page control, so both give the same context.
    PageControl1->setProperty("HelpContext", PageControl1->currentWidget()->property("HelpContext"));
    pcWizard->setCurrentWidget(tsWelcome);
    Main.SilentChange = false;
    LastPCChange = now;
    SchedGridNeedsUpdate = true;
    // The refresh itself waits for DisplayTimerTimer, so the new page can be painted before its
    // list is filled.
    TimerUpdateLists = true;
    if (!Main.parVerb && !AutostartTimer->isActive()) StartDisplayTimer(100);
}

void TFSyncMainWindow::acWizardModeExecute() {
    // A refusal leaves everything as it is; no part of the mode may change before the page has.
    if (!TryChangePage(tsWizard)) return;
    PageControl1->tabBar()->hide();
    // A page control whose tabs are hidden leaves Tab to the page's own controls.
    PageControl1->setFocusPolicy(Qt::NoFocus);
    PageControl1->tabBar()->setFocusPolicy(Qt::NoFocus);
    acAdvancedMode->setVisible(WelcomeScreenAllowed);
    acWizardMode->setVisible(false);
    JvClock1->hide();
    pcWizard->setCurrentWidget(tsWelcome);
    mnAreas->menuAction()->setVisible(false);
    Main.WizardMode = true;
    // Hiding the File menu does not stop F6, F7 or F8, because the actions also belong to the
    // window. They are disabled here and enabled again by acAdvancedModeExecute.
    EnableHotkeyActions(false);
}

void TFSyncMainWindow::acAdvancedModeExecute() {
    EnableHotkeyActions(true);
    GoBackToAdvanced = false;
    PageControl1->tabBar()->show();
    PageControl1->setFocusPolicy(Qt::TabFocus);
    PageControl1->tabBar()->setFocusPolicy(Qt::TabFocus);
    JvClock1->show();
    // The two list pages are made visible before the wizard's tab is hidden, so the page control
    // has somewhere to go if the wizard page was current.
    PageControl1->setTabVisible(PageControl1->indexOf(tsMultiple), true);
    PageControl1->setTabVisible(PageControl1->indexOf(tsScheduler), true);
    PageControl1->setTabVisible(PageControl1->indexOf(tsWizard), false);
    if (PageControl1->currentWidget() == tsWizard || PageControl1->currentIndex() < 0)
        PageControl1->setCurrentWidget(tsMultiple);
    acAdvancedMode->setVisible(false);
    acWizardMode->setVisible(WelcomeScreenAllowed);
    // Goes back to the state seen in FormShow rather than simply to visible, so a File menu hidden
    // from the start does not appear.
    mnAreas->menuAction()->setVisible(InitialFileMenuVisible);
    Main.WizardMode = false;
    FormResize();
}

void TFSyncMainWindow::EnableHotkeyActions(bool En) {
    for (QAction* a : {Overview, GoToScheduler, Options, acStartScheduler}) a->setEnabled(En);
}

// ---- Menus and visibility

void TFSyncMainWindow::DisableMenu() {
    clbMultiple->setEnabled(false);
    ElToolbar1->setEnabled(false);
}

void TFSyncMainWindow::EnableMenu() {
    // Does more than undo DisableMenu: it also enables the window itself and each entry of the
    // menu bar, whatever their state was before.
    setEnabled(true);
    for (QAction* a : menuBar()->actions()) a->setEnabled(true);
    clbMultiple->setEnabled(true);
    ElToolbar1->setEnabled(true);
    clbMultiple->viewport()->update();
}

void TFSyncMainWindow::MakeProgramVisible(bool UpdateList) {
    // Restored before raise(), since a minimized window cannot come to the front.
    if (isMinimized()) showNormal();
    show();
    raise();
    if (UpdateList) {
        TimerUpdateLists = true;
        // The list is refreshed through the display timer, so the window appears first and a
        // refresh already waiting is merged with this one.
        StartDisplayTimer(100);
    }
}

// winId() creates the native window if there is none yet, so this belongs on the GUI thread.
intptr_t TFSyncMainWindow::AppWindowHandle() { return intptr_t(winId()); }

bool TFSyncMainWindow::IsMinimized() { return isMinimized(); }

// Qt counts a minimized window as visible, hence the second test.
bool TFSyncMainWindow::IsShown() { return isVisible() && !isMinimized(); }

void TFSyncMainWindow::Restore() {
    if (isMinimized()) showNormal();
    show();
}

void TFSyncMainWindow::RememberVisibility() {
    // Two values are needed because a minimized window is visible but not shown: it gives true
    // here and false on the next line, while a hidden one gives false twice.
    FMainFormVis = isVisible();
    FRememberedAppVisible = IsShown();
}

void TFSyncMainWindow::RestoreRememberedVisibility() {
    if (FRememberedAppVisible)
        Restore();
    else
        showMinimized();
    // Must come last, because both branches above make the window visible. A window that was
    // hidden is minimized and then hidden again; one that was minimized stays so, as
    // setVisible(true) does not restore it.
    setVisible(FMainFormVis);
}

QString TFSyncMainWindow::ApplicationTitle() { return QApplication::applicationName(); }

// ---- Idle, hints, help

bool TFSyncMainWindow::HintsMayShow() const {
    return ToolTipHints && PageControl1->currentWidget() != tsWizard;
}

bool TFSyncMainWindow::OurIdleEvent() { return Scheduler ? Scheduler->DoIdleStuff() : true; }

void TFSyncMainWindow::ShowToolTipHints1Click() {
    // The item has already switched by the time this runs, so isChecked() is the new wish. With a
    // read-only configuration it holds for this session and is not stored.
    const bool now = ShowToolTipHints1->isChecked();
    if (now != ToolTipHints) {
        ToolTipHints = now;
        if (!ConfigurationReadOnly)
            WriteSetting(QStringLiteral("ToolTipHints"), ToolTipHints ? QStringLiteral("1") : QStringLiteral("0"),
                         QStringLiteral("Main"));
    }
}

void TFSyncMainWindow::OpenHelpContext(int Context) {
    LastHelpContext = Context;
    Checkpoint(QStringLiteral("Help context ") + QString::number(Context));
    OpenHelp(Context);
}

int TFSyncMainWindow::HelpContextOf(const QWidget* W) { return HelpContextOfWidget(W); }

void TFSyncMainWindow::acHelpExecute() {
    // The focused control tells what the person is looking at; with the focus outside the page
    // on show (its tab, the menu bar, another window), the page does.
    QWidget* page = PageControl1->currentWidget();
    // On the wizard the inner page stands for the outer one, so a focused control counts only if
    // it lies inside that inner page.
    if (page == tsWizard && pcWizard->currentWidget()) page = pcWizard->currentWidget();
    QWidget* focus = QApplication::focusWidget();
    OpenHelpContext(HelpContextOf(focus && page && page->isAncestorOf(focus) ? focus : page));
}
