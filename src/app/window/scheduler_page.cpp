/*
 * Builds the scheduler tab of the main window and connects its buttons, menu and timer to the
 * scheduler engine in this process or to an external scheduler reached through pipes. The page
 * state held by the scheduler object is the single source for what is shown: code changes that
 * state and then calls PageChanged, which copies it to the widgets. The mode in cbScheduler
 * decides where a command goes, to the engine directly or out through QarnCommand. In the external
 * modes a timer keeps trying to connect and counts down a requested shutdown. The page also
 * updates the overview rows as progress arrives.
 */
#include "app/window/scheduler_page.h"

#include "app/app_profile.h"
#include "app/autostart.h"
#include "app/sync_main.h"
#include "app/window/main_scheduler_binding.h"
#include "app/window/main_window.h"
#include "app/window/options_entry.h"
#include "dialogs/run_windows.h"
#include "app/window/scheduler_page_shutdown.h"
#include "platform/dbus/logind_session.h"
#include "profile/app_state.h"
#include "filesystem/display_texts.h"
#include "foundation/multi_com.h"
#include "foundation/question_host.h"
#include "foundation/settings_store.h"
#include "foundation/status_words.h"
#include "platform/pipe_client.h"
#include "platform/systemd_units.h"
#include "profile/profile_unit_settings.h"
#include "profile/schedule.h"
#include "scheduler/job_starting.h"
#include "scheduler/sync_comm.h"
#include "scheduler/sync_pipe_client.h"
#include "ui/power_string_grid.h"

#include <QApplication>
#include <QSessionManager>
#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// TDateTime counts in days, so 1/17280 of a day is 86400 / 17280 = 5 seconds, and 1/28800 is 3
// seconds.
constexpr TDateTime kFiveSeconds = 1.0 / 17280;
constexpr TDateTime kThreeSeconds = 1.0 / 28800;
// A next-run value at or below this is treated as not known; see ApplyOverviewProgress.
constexpr TDateTime kFirstKnownNextRun = 37750;

const QString kEasyStart = u"                   &Start the Scheduler"_s;
const QString kEasyStop = u"                   &Stop the Scheduler"_s;

// The main window as the scheduler pipes see it while the page exists: the page's scheduler and
// mode; the rest from the window the program installed before.
class TPagePipesWindow : public ISyncMainWindow {
public:
    TPagePipesWindow(TSchedulerPage& Page, ISyncMainWindow* Before) : FPage(Page), FBefore(Before) {}
    bool NTServiceCapable() const override { return FPage.Page().NTServiceCapable; }
    bool UseInternalScheduler() const override { return FPage.UseInternalSchedulerMode(); }
    ISyncScheduler* Scheduler() override { return &FPage.Scheduler(); }
    bool GUITiming() const override { return FBefore && FBefore->GUITiming(); }
    void GUITimingLog(const QByteArray& Line) override {
        if (FBefore) FBefore->GUITimingLog(Line);
    }
    ISyncMainWindow* Before() const { return FBefore; }

private:
    TSchedulerPage& FPage;
    // May be null when no window was installed earlier; timing then answers false and log lines
    // are dropped.
    ISyncMainWindow* FBefore;
};

std::unique_ptr<TPagePipesWindow>& PipesWindow() {
    // Outlives any one page, so the page's destructor has to empty it. Otherwise the stored object
    // would keep a reference to a page that is gone.
    static std::unique_ptr<TPagePipesWindow> w;
    return w;
}

QPushButton* schedulerPageButton(QWidget* Parent, const char* Name, const QString& Caption) {
    auto* b = new QPushButton(Caption, Parent);
    b->setObjectName(QString::fromLatin1(Name));
    return b;
}

QLabel* schedulerPageLabel(QWidget* Parent, const char* Name, const QString& Caption) {
    auto* l = new QLabel(Caption, Parent);
    l->setObjectName(QString::fromLatin1(Name));
    return l;
}

}  // namespace

// The order matters. The scheduler comes first because the binding, the pipes window and the
// controls all use it. The controls come before PageChanged, which fills them, and the end-session
// handler is in place before the tab signal and the delayed call that use it.
TSchedulerPage::TSchedulerPage(TFSyncMainWindow& W)
    : Window(W), FJobs(std::make_unique<TSchedulerJobs>()) {
    setObjectName(u"SchedulerPage"_s);
    FScheduler = std::make_unique<TQarnScheduler>(*this, Window.grdProfilesUTF8->Store(), FJobs.get());
    FScheduler->Page.NTServiceCapable = Window.Main.NTServiceCapable;
    FScheduler->Page.iSeparateProcesses = Window.Main.iSeparateProcesses;
    FJobs->SetServiceProgram(ServiceProgramPath());
    CompanionPath = ServiceProgramPath();
    // Kept as a replaceable function; ConnectToExternalScheduler treats an empty one like a failed
    // start.
    StartProgram = [](const QString& Program, const QStringList& Args) { return QProcess::startDetached(Program, Args); };
    FBinding = std::make_unique<TMainSchedulerBinding>(FScheduler->Engine(), FJobs.get());
    Window.SetScheduler(FBinding.get());
    // SyncMainWindow() is read here, before the next line replaces it, so the new object forwards
    // to the former window and not to itself.
    PipesWindow() = std::make_unique<TPagePipesWindow>(*this, SyncMainWindow());
    SetSyncMainWindow(PipesWindow().get());
    makeControls();
    FOwnEndSessionSource = std::make_unique<TLogindSession>();
    SetEndSessionSource(FOwnEndSessionSource.get());
    makeJoins();
    QObject::connect(Window.PageControl1, &QTabWidget::currentChanged, this, [this] {
        if (Window.PageControl1->currentWidget() == Window.tsScheduler) SchedulerPageShown();
        FEndSession->UpdateInhibitor();
    });
    // Logging off an X11 session: the session manager asks before it ends the session. A cancelled
    // question refuses the log-off, and so does Yes for now: the profiles run first, and the next
    // log-off goes through.
    if (QGuiApplication::platformName() == u"xcb"_s) {
        QObject::connect(qGuiApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& Manager) {
            // The session manager may forbid questions to the user. Without that permission
            // nothing is asked and the log-off is not refused here.
            if (!Manager.allowsInteraction()) return;
            const bool allowed = FEndSession->QueryEndSession(true);
            // Ends the interaction phase, so that the session manager can let other programs ask
            // their questions.
            Manager.release();
            if (!allowed) Manager.cancel();
        });
    }
    // An installation without its companion has the foreground scheduler only; the profile group
    // then stands where the service panel would.
    if (!FScheduler->Page.NTServiceCapable) {
        FScheduler->Page.cbSchedulerIndex = 1;
        FScheduler->Page.cbSchedulerEnabled = false;
    }
    // The coordination lock is taken once the show steps have run and the lists are read.
    QTimer::singleShot(0, this, [this] {
        FEndSession->TryToCreateCoordinationPipe();
        FEndSession->UpdateInhibitor();
    });
    PageChanged();
}

// Takes things down in the reverse direction of use. Hooks held by longer-lived objects go first,
// so none of them can call into a half-destroyed page. The end-session handler goes before its
// source and before the scheduler it refers to, and the binding goes before the scheduler whose
// engine it was built on.
TSchedulerPage::~TSchedulerPage() {
    Units = nullptr;
    Window.AutostartWork = nullptr;
    Window.ExternalSchedulerConnected = nullptr;
    CheckIfServiceIsRunningHook() = nullptr;
    if (TOptionsEntry* o = Window.OptionsEntry) {
        o->MakeBTConnection = nullptr;
        o->InstallServiceWithoutAccount = nullptr;
        o->StartServiceEnabled = nullptr;
        o->StartService = nullptr;
    }
    FScheduler->InteractiveShutdownHook = nullptr;
    FEndSession.reset();
    FOwnEndSessionSource.reset();
    if (ExternalSchedulerCheckTimer) ExternalSchedulerCheckTimer->stop();
    if (PipesWindow()) {
        // Puts the former window back only if this page's object is still the installed one; a
        // window installed later by someone else is left alone.
        if (SyncMainWindow() == PipesWindow().get()) SetSyncMainWindow(PipesWindow()->Before());
        PipesWindow().reset();
    }
    if (Window.Scheduler == FBinding.get()) Window.SetScheduler(nullptr);
    FBinding.reset();
    FScheduler.reset();
}

// Builds the page from top to bottom: the button row, the activity group, the service panel and
// the profile group. Signals are connected after the widgets they use have been created. The page
// must already have a QVBoxLayout, because everything is added to it.
void TSchedulerPage::makeControls() {
    QWidget* page = Window.tsScheduler;
    auto* layout = qobject_cast<QVBoxLayout*>(page->layout());
    // The grid belongs to the window and already sits in the page layout. It is taken out here and
    // moved into the profile group further down, so the same grid and its store stay in use.
    layout->removeWidget(Window.grdProfilesUTF8);

    auto* top = new QHBoxLayout;
    btScheduler = schedulerPageButton(page, "btScheduler", u"Start Scheduler"_s);
    lbShowWhichScheduler = schedulerPageLabel(page, "lbShowWhichScheduler", u"Use:"_s);
    cbScheduler = new QComboBox(page);
    cbScheduler->setObjectName(u"cbScheduler"_s);
    // The position in this list is the mode number used throughout: 0 background, 1 foreground, 2
    // service. Reordering the entries would change what the index comparisons and cbSchedulerIndex
    // mean.
    cbScheduler->addItems({u"Background Scheduler"_s, u"Foreground Scheduler"_s, u"Service Scheduler"_s});
    btSchedulerTools = schedulerPageButton(page, "btSchedulerTools", u"Tools and Settings"_s);
    btWelcomeScreen = schedulerPageButton(page, "btWelcomeScreen", u"Welcome Screen"_s);
    top->addWidget(btScheduler);
    top->addSpacing(12);
    top->addWidget(lbShowWhichScheduler);
    top->addWidget(cbScheduler);
    top->addStretch(1);
    top->addWidget(btSchedulerTools);
    top->addWidget(btWelcomeScreen);
    layout->addLayout(top);

    gbSchedulerActivity = new QGroupBox(u" Scheduler Activity "_s, page);
    gbSchedulerActivity->setObjectName(u"gbSchedulerActivity"_s);
    auto* act = new QGridLayout(gbSchedulerActivity);
    lbStatus = schedulerPageLabel(gbSchedulerActivity, "lbStatus", u"Scheduler is inactive."_s);
    lbSchedProgressText = schedulerPageLabel(gbSchedulerActivity, "lbSchedProgressText", QString());
    lbProgressInfo = schedulerPageLabel(gbSchedulerActivity, "lbProgressInfo", QString());
    lbProgressNumbers = schedulerPageLabel(gbSchedulerActivity, "lbProgressNumbers", QString());
    pbProfile = new QProgressBar(gbSchedulerActivity);
    pbProfile->setObjectName(u"pbProfile"_s);
    btCancelProfile = schedulerPageButton(gbSchedulerActivity, "btCancelProfile", u"Cancel"_s);
    act->addWidget(lbStatus, 0, 0, 1, 3);
    act->addWidget(lbSchedProgressText, 1, 0, 1, 3);
    act->addWidget(lbProgressInfo, 2, 0, 1, 3);
    act->addWidget(pbProfile, 3, 0);
    act->addWidget(lbProgressNumbers, 3, 1);
    act->addWidget(btCancelProfile, 3, 2);
    layout->addWidget(gbSchedulerActivity);

    gbServiceControlPanel = new QGroupBox(u" Quorvanta Service Control Panel "_s, page);
    gbServiceControlPanel->setObjectName(u"gbServiceControlPanel"_s);
    auto* svc = new QGridLayout(gbServiceControlPanel);
    lbServiceStatus = schedulerPageLabel(gbServiceControlPanel, "lbServiceStatus", QString());
    btInstall = schedulerPageButton(gbServiceControlPanel, "btInstall", u"Install Service..."_s);
    btUnInstall = schedulerPageButton(gbServiceControlPanel, "btUnInstall", u"Uninstall Service"_s);
    btStart = schedulerPageButton(gbServiceControlPanel, "btStart", u"Start Service"_s);
    btStop = schedulerPageButton(gbServiceControlPanel, "btStop", u"Stop Service"_s);
    for (QPushButton* b : {btInstall, btUnInstall, btStart, btStop}) b->setEnabled(false);
    rbLocalService = new QRadioButton(u"Local"_s, gbServiceControlPanel);
    rbLocalService->setObjectName(u"rbLocalService"_s);
    rbLocalService->setChecked(true);
    rbRemoteService = new QRadioButton(u"Remote Computer:"_s, gbServiceControlPanel);
    rbRemoteService->setObjectName(u"rbRemoteService"_s);
    edComputerName = new QLineEdit(gbServiceControlPanel);
    edComputerName->setObjectName(u"edComputerName"_s);
    btConnect = schedulerPageButton(gbServiceControlPanel, "btConnect", u"Connect"_s);
    btRunAsAdmin = schedulerPageButton(gbServiceControlPanel, "btRunAsAdmin", u"Run As root"_s);
    btRunAsAdmin->setVisible(false);
    btRunAsAdmin->setEnabled(false);
    svc->addWidget(lbServiceStatus, 0, 0, 1, 4);
    svc->addWidget(btInstall, 1, 0);
    svc->addWidget(btUnInstall, 1, 1);
    svc->addWidget(btStart, 1, 2);
    svc->addWidget(btStop, 1, 3);
    svc->addWidget(rbLocalService, 2, 0);
    svc->addWidget(rbRemoteService, 2, 1);
    svc->addWidget(edComputerName, 2, 2);
    svc->addWidget(btConnect, 2, 3);
    svc->addWidget(btRunAsAdmin, 3, 0, 1, 2);
    gbServiceControlPanel->setVisible(false);
    layout->addWidget(gbServiceControlPanel);

    gbSchedProfiles = new QGroupBox(u" &Profiles "_s, page);
    gbSchedProfiles->setObjectName(u"gbSchedProfiles"_s);
    auto* grid = new QVBoxLayout(gbSchedProfiles);
    Window.grdProfilesUTF8->setParent(gbSchedProfiles);
    grid->addWidget(Window.grdProfilesUTF8);
    layout->addWidget(gbSchedProfiles, 1);

    mnSchedulerSettings = new QMenu(page);
    mnSchedulerSettings->setObjectName(u"mnSchedulerSettings"_s);
    const auto item = [this](const char* Name, const QString& Caption) {
        QAction* a = mnSchedulerSettings->addAction(Caption);
        a->setObjectName(QString::fromLatin1(Name));
        a->setCheckable(true);
        return a;
    };
    cbAutostart2 = item("cbAutostart2", u"Auto-Start Background Scheduler At Desktop Log-In"_s);
    cbOnlyScheduledProfiles = item("cbOnlyScheduledProfiles", u"Show Only Scheduled Profiles"_s);
    cbOnlyScheduledProfiles->setChecked(true);
    cbSeparateProcess = item("cbSeparateProcess", u"Start Profiles In Parallel (In Separate Process)"_s);
    // A positive count means parallel runs are on; cbSeparateProcessClick stores -1 for off.
    cbSeparateProcess->setChecked(Window.Main.iSeparateProcesses > 0);
    mnSchedulerSettings->addSeparator();
    for (QAction* a : {Window.acProgramOptions})
        if (a) mnSchedulerSettings->addAction(a);
    btSchedulerTools->setMenu(mnSchedulerSettings);
    QObject::connect(mnSchedulerSettings, &QMenu::aboutToShow, this, [this] { mnSchedulerSettingsPopup(); });
    // Connected to triggered and not toggled, so a setChecked from code, as done above for the
    // initial state, does not run the handler and write settings.
    QObject::connect(cbSeparateProcess, &QAction::triggered, this, [this] { cbSeparateProcessClick(); });
    QObject::connect(cbAutostart2, &QAction::triggered, this, [this] { cbAutostart2Click(); });
    QObject::connect(cbOnlyScheduledProfiles, &QAction::triggered, this, [this] {
        // In the external modes the filter does not rebuild the list, and mnSchedulerSettingsPopup
        // disables the entry there.
        if (UseInternalSchedulerMode())
            Window.UpdateProfileList(Window.Main.CurrentProfileName, true, false, ScheduleNow(), false, true);
    });
    const auto windowAction = [this](const char* Name, const QString& Caption) {
        auto* a = new QAction(Caption, &Window);
        a->setObjectName(QString::fromLatin1(Name));
        // The stop actions start disabled. PageChanged switches the three of them together from
        // acStopSchedulerEnabled.
        a->setEnabled(false);
        Window.addAction(a);
        return a;
    };
    acStopScheduler = windowAction("acStopScheduler", u"Stop Scheduler"_s);
    acStopForToday = windowAction("acStopForToday", u"Stop Activity Immediately Until Tomorrow"_s);
    acStopProfileAndTimer = windowAction("acStopProfileAndTimer", u"Stop Profile And Scheduler Immediately"_s);
    QObject::connect(acStopScheduler, &QAction::triggered, this, [this] { acStopSchedulerExecute(); });
    QObject::connect(acStopForToday, &QAction::triggered, this, [this] { acStopForTodayExecute(); });
    QObject::connect(acStopProfileAndTimer, &QAction::triggered, this, [this] { acStopProfileAndTimerExecute(); });
    if (Window.acStartScheduler)
        QObject::connect(Window.acStartScheduler, &QAction::triggered, this, [this] { StartSchedulerExecute(); });
    QObject::connect(Window.grdProfilesUTF8, &QAbstractItemView::clicked, this,
                     [this](const QModelIndex& At) { grdProfilesUTF8Click(At.column(), At.row()); });

    ExternalSchedulerCheckTimer = new QTimer(this);
    ExternalSchedulerCheckTimer->setObjectName(u"ExternalSchedulerCheckTimer"_s);
    ExternalSchedulerCheckTimer->setInterval(1000);
    QObject::connect(ExternalSchedulerCheckTimer, &QTimer::timeout, this, [this] { ExternalSchedulerCheckTimerTimer(); });

    QObject::connect(cbScheduler, &QComboBox::currentIndexChanged, this, [this] {
        // The state takes the new index even during a silent update, so widget and state cannot
        // drift apart. Only the mode switch is left out while PageChanged itself moves the combo
        // box.
        Page().cbSchedulerIndex = cbScheduler->currentIndex();
        if (!FSilent) cbSchedulerChange();
    });
    QObject::connect(btScheduler, &QPushButton::clicked, this, [this] { btSchedulerClick(); });
    QObject::connect(btWelcomeScreen, &QPushButton::clicked, this, [this] { Window.acWizardModeExecute(); });
    btWelcomeScreen->setVisible(Window.Main.WizardMode);
    makeServiceHandlers();
}

// ---- Showing the state

void TSchedulerPage::PageChanged() {
    const TSchedulerPageState& s = FScheduler->Page;
    // The scheduler object exists before the controls do, so a call that comes too early has
    // nothing to fill.
    if (!btScheduler) return;
    // Keeps the setCurrentIndex below from being taken for a choice by the user, which would start
    // a mode change in the middle of the update.
    FSilent = true;
    btScheduler->setText(s.btSchedulerCaption);
    btScheduler->setEnabled(s.btSchedulerEnabled);
    if (cbScheduler->currentIndex() != s.cbSchedulerIndex) cbScheduler->setCurrentIndex(s.cbSchedulerIndex);
    cbScheduler->setEnabled(s.cbSchedulerEnabled);
    btStop->setEnabled(s.btStopEnabled);
    gbSchedProfiles->setTitle(s.gbSchedProfilesCaption);
    lbStatus->setText(s.lbStatus);
    lbSchedProgressText->setText(s.lbSchedProgressText);
    lbSchedProgressText->setVisible(s.lbSchedProgressTextVisible);
    lbProgressInfo->setText(s.lbProgressInfo);
    lbProgressInfo->setVisible(s.lbProgressInfoVisible);
    lbProgressNumbers->setText(s.lbProgressNumbers);
    lbProgressNumbers->setVisible(s.lbProgressNumbersVisible);
    // The maximum goes first, because QProgressBar ignores a value outside its current range. With
    // an old maximum of 10, a position of 50 out of 100 would be lost the other way round.
    pbProfile->setMaximum(s.pbProfileMax);
    pbProfile->setValue(s.pbProfilePosition);
    pbProfile->setVisible(s.pbProfileVisible);
    btCancelProfile->setText(s.btCancelProfileCaption);
    btCancelProfile->setVisible(s.btCancelProfileVisible);
    if (Window.acStartScheduler) Window.acStartScheduler->setEnabled(s.acStartSchedulerEnabled);
    for (QAction* a : {acStopScheduler, acStopForToday, acStopProfileAndTimer})
        if (a) a->setEnabled(s.acStopSchedulerEnabled);
    Window.NextRunRow = s.GridSelectedRow;
    const bool service = s.cbSchedulerIndex == 2;
    gbServiceControlPanel->setVisible(service);
    // The service panel and the profile group are never shown together: service mode hides the
    // group whatever its own flag says.
    gbSchedProfiles->setVisible(!service && s.gbSchedProfilesVisible);
    FSilent = false;
}

// ---- What the host reaches of the window

bool TSchedulerPage::ShowsWizardPage() { return Window.PageControl1->currentWidget() == Window.tsWizard; }
bool TSchedulerPage::ShowsSchedulerPage() { return Window.PageControl1->currentWidget() == Window.tsScheduler; }
bool TSchedulerPage::ShowsOverviewPage() { return Window.PageControl1->currentWidget() == Window.tsMultiple; }
bool TSchedulerPage::IsProgramVisible() { return Window.isVisible() && !Window.isMinimized(); }
void TSchedulerPage::MakeProgramVisible(bool UpdateList) { Window.MakeProgramVisible(UpdateList); }
void TSchedulerPage::Minimize() { Window.showMinimized(); }
void TSchedulerPage::ExitProgram() { Window.close(); }
bool TSchedulerPage::RunsCommandLineProfiles() { return Window.Main.parRunProfile; }
void TSchedulerPage::ProcessMessages() { QCoreApplication::processEvents(); }

void TSchedulerPage::UpdateAfterProfileRun(const QString& ProfileName, TDateTime LastRun, TDateTime LastRunNoError,
                                           const QString& Report) {
    (void)LastRun;
    (void)LastRunNoError;
    (void)Report;
    // The stored profile carries the run's outcome; the lists show it once they are read again.
    if (!ProfileName.isEmpty()) Window.StartDisplayTimer(500);
    // Set for an empty name as well, though only a named profile starts the display timer here.
    Window.TimerUpdateLists = true;
}

void TSchedulerPage::UpdateProfileList(TDateTime RefTime, bool CanStartMultiServer) {
    Window.UpdateProfileList(Window.Main.CurrentProfileName, true, false, RefTime, false, CanStartMultiServer);
    // The handler does not exist yet while the constructor is at work, and SetEndSessionSource
    // removes it briefly.
    if (FEndSession) FEndSession->UpdateInhibitor();
}

// Replaces the handler along with its source. The old handler is destroyed before the new one is
// built, so two never exist side by side. Source is not owned here and must outlive the handler.
// The hook looks up FEndSession when it is called, so it reaches the handler current at that time.
void TSchedulerPage::SetEndSessionSource(IEndSessionSource* Source) {
    FEndSession.reset();
    FEndSession = std::make_unique<TEndSessionHandler>(Window, *FScheduler, Source);
    FScheduler->InteractiveShutdownHook = [this] { FEndSession->InteractiveShutdown(); };
}

void TSchedulerPage::InitGridProfiles() { Window.InitGridProfiles(); }

// Finds the first row with the profile's name and passes on its flat position, counted in display
// order over top rows and their direct children. With profile A, a group holding X and Y, then
// profile B, the positions are A 0, group 1, X 2, Y 3, B 4. A name that is not listed changes
// nothing.
void TSchedulerPage::UpdateProfileListItem(const TScheduledProfile& Sch) {
    const QString name = QString::fromUtf8(Sch.schProfileNameUTF8);
    int index = 0;
    for (int r = 0; r < Window.MultipleModel->rowCount(); ++r) {
        QStandardItem* top = Window.MultipleModel->item(r, 0);
        if (Window.IsProfileRow(top) && Window.ProfileNameOf(top) == name) {
            Window.UpdateProfileListItem(index, Sch);
            return;
        }
        ++index;
        for (int c = 0; c < top->rowCount(); ++c, ++index) {
            QStandardItem* child = top->child(c, 0);
            if (Window.IsProfileRow(child) && Window.ProfileNameOf(child) == name) {
                Window.UpdateProfileListItem(index, Sch);
                return;
            }
        }
    }
}

// Shows one progress record in the overview row of its profile. Running updates put the bold
// progress text in the result column; a completed run writes the result, the last run and the next
// run. The image state in the row carries over between calls, so a later record can tell that the
// row was running.
void TSchedulerPage::ApplyOverviewProgress(TProgressBufferRec& Rec, TDateTime ScheduledNextRun) {
    const QString name = QString::fromUtf8(Rec.theInfo.ProfileNameUTF8);
    const QList<QStandardItem*> rows = Window.ProfileRows();
    QStandardItem* item = nullptr;
    // Groups fail this test, since only a checkable row without children counts, and the name has
    // to match.
    const auto belongs = [&](QStandardItem* I) {
        return I && I->rowCount() == 0 && I->isCheckable() && Window.IsProfileRow(I) && Window.ProfileNameOf(I) == name;
    };
    // theTreeIdx remembers the row from the last record, counted from 1, with 0 for not known. The
    // name is checked again because the list may have been rebuilt since. If it no longer fits,
    // the search below finds the row and stores its new position, so index 4 becomes 5.
    if (Rec.theTreeIdx > 0 && Rec.theTreeIdx <= rows.size() && belongs(rows[Rec.theTreeIdx - 1])) {
        item = rows[Rec.theTreeIdx - 1];
    } else {
        Rec.theTreeIdx = 0;
        for (qsizetype i = 0; i < rows.size(); ++i)
            if (belongs(rows[i])) {
                Rec.theTreeIdx = int(i) + 1;
                item = rows[i];
                break;
            }
    }
    if (!item) return;
    QStandardItemModel* m = Window.MultipleModel;
    QStandardItem* lastRun = m->itemFromIndex(item->index().siblingAtColumn(3));
    QStandardItem* lastResult = m->itemFromIndex(item->index().siblingAtColumn(4));
    QStandardItem* nextRun = m->itemFromIndex(item->index().siblingAtColumn(5));
    if (!lastRun || !lastResult || !nextRun) return;
    // Either the flag or a positive thepoundpos marks the end of a run.
    const bool completed = Rec.theInfo.ProfileCompleted || Rec.thepoundpos > 0;
    if (completed) {
        if (!Rec.theProgressTextW.isEmpty()) {
            // Drops the first thepoundpos characters: with 3, "ab#done" shows as "done". With 0
            // the whole text stays. Trouble is judged on the full text below, so a sign of it in
            // the dropped part still counts.
            const QString result = Rec.theProgressTextW.mid(Rec.thepoundpos);
            if (IsTroubleText(Rec.theProgressTextW)) {
                item->setData(7, StateImageRole);
                lastResult->setForeground(QColor(255, 0, 0));
            } else {
                item->setData(2, StateImageRole);
                lastResult->setData(QVariant(), Qt::ForegroundRole);
            }
            lastResult->setText(result);
            // A running update left a bold copy of the progress text in this role; clearing it
            // keeps that copy from outliving the run.
            lastResult->setData(QVariant(), HtmlRole);
        } else if (item->data(StateImageRole).toInt() == 1) {
            item->setData(-1, StateImageRole);
            lastResult->setText(u"Stopped"_s);
            lastResult->setData(QVariant(), HtmlRole);
        }
        if (Rec.theInfo.ProfileRunningSince != 0)
            lastRun->setText(NextRunText(false, false, false, Rec.theInfo.ProfileRunningSince));
        // The record's own time wins when it is known. With NextRun 0 and ScheduledNextRun
        // 45000.5, the second is used; if neither lies above the limit, the next-run cell is
        // emptied.
        const TDateTime next = Rec.theInfo.NextRun > kFirstKnownNextRun ? Rec.theInfo.NextRun : ScheduledNextRun;
        if (next > kFirstKnownNextRun) {
            // A first column that spans the row would cover the other cells, and the next-run text
            // could not be seen.
            Window.clbMultiple->setFirstColumnSpanned(item->row(), item->index().parent(), false);
            const bool off = !GetSchedulerConnected() && SchedulerConnectionWanted();
            nextRun->setText(NextRunText(off, false, false, next));
            // Only a row without trouble, state 2, moves on to 6 when a next run is known. The
            // trouble state 7 set above is kept.
            if (item->data(StateImageRole).toInt() == 2) item->setData(6, StateImageRole);
        } else {
            nextRun->setText(QString());
            // No next run is known from the record or the caller, so a later re-read of the lists
            // is requested.
            Window.TimerUpdateLists = true;
            Window.StartDisplayTimer(5000);
        }
    } else {
        item->setData(1, StateImageRole);
        lastResult->setData(QVariant(), Qt::ForegroundRole);
        nextRun->setText(QString());
        QString text = Rec.theProgressTextW;
        text.replace(QChar(1), u' ');
        lastResult->setText(text);
        // The text is escaped because it goes into markup; a "<" in a file name would otherwise be
        // read as a tag.
        lastResult->setData(u"<html><b>"_s + text.toHtmlEscaped(), HtmlRole);
    }
}

void TSchedulerPage::ImportIni(const QByteArray& XmlText, bool CanUpdateGUI) {
    if (ImportIniHook) ImportIniHook(XmlText, CanUpdateGUI);
}

// The caller takes ownership of the returned profile, since release() gives up the smart pointer.
tSyncProfileRun* TSchedulerPage::CreateNewProfile() { return Window.Main.NewProfile(QString()).release(); }

// ---- Scheduler modes

bool TSchedulerPage::UseBackgroundScheduler() const { return cbScheduler->currentIndex() <= 0; }
// The null check is needed because the pipes window is installed before makeControls creates the
// combo box and can ask for the mode in between.
bool TSchedulerPage::UseInternalSchedulerMode() const { return cbScheduler && cbScheduler->currentIndex() == 1; }
bool TSchedulerPage::UseServiceScheduler() const { return cbScheduler->currentIndex() == 2; }

// Runs the switch that belongs to the chosen mode. PageChanged does not lead here, so code that
// sets the index through the page state has to call the matching handler itself, as
// SchedulerPageShown does.
void TSchedulerPage::cbSchedulerChange() {
    if (Window.Main.SilentChange) return;
    switch (cbScheduler->currentIndex()) {
    case 1:
        rbInternalSchedulerClick();
        break;
    case 2:
        rbServiceClick();
        break;
    default:
        rbBackgroundClick();
        break;
    }
}

// Sets up what the three modes have in common. The check timer runs only for the external modes,
// and Internal wins if Service is set as well. The background flag has no effect: background is
// what remains when the other two are false.
void TSchedulerPage::PrepareSchedulerView(bool Internal, bool Background, bool Service) {
    (void)Background;
    TSchedulerPageState& s = Page();
    if (Internal) ExternalSchedulerCheckTimer->stop();
    else ExternalSchedulerCheckTimer->start();
    Window.tsScheduler->setProperty("HelpContext", 1000);
    s.pbProfileVisible = s.lbProgressNumbersVisible = s.lbProgressInfoVisible = s.lbSchedProgressTextVisible =
        s.btCancelProfileVisible = !Internal;
    s.gbSchedProfilesVisible = !Service;
    s.cbSchedulerIndex = Internal ? 1 : Service ? 2 : 0;
    PageChanged();
}

void TSchedulerPage::rbBackgroundClick() {
    PrepareSchedulerView(false, true, false);
    // Forces a new connection, because the pipe may still be connected to a service from the mode
    // before.
    ConnectToExternalScheduler(false, true, false);
}

// Switches to the engine in this process. Its state decides the captions and actions, because it
// may already be running when the mode is chosen.
void TSchedulerPage::rbInternalSchedulerClick() {
    PrepareSchedulerView(true, false, false);
    TSchedulerPageState& s = Page();
    TdmSyncPipeClient* client = dmSyncPipeClient();
    // Tells a connected background scheduler to stop its timer. This has to come before
    // ConnectedToBackgroundScheduler is cleared, since the flag is part of the condition.
    if (client && ShowsSchedulerPage() && client->Pipe1().Connected() && s.ConnectedToBackgroundScheduler)
        QarnCommand(msgStopTimer, true, 0, false);
    s.ConnectedToBackgroundScheduler = false;
    if (FScheduler->Engine().FThisSchedulerRunning) {
        s.lbStatus = u"Scheduler is running"_s;
        s.btSchedulerCaption = u"Stop Scheduler"_s;
        s.btEasyTimerCaption = kEasyStop;
        s.acStartSchedulerEnabled = false;
        s.acStopSchedulerEnabled = true;
        // The mode cannot be changed while the foreground scheduler runs. When it is inactive,
        // there is a choice only if the companion is installed.
        s.cbSchedulerEnabled = false;
    } else {
        s.lbStatus = u"Scheduler is inactive."_s;
        s.btSchedulerCaption = u"Start Scheduler"_s;
        s.btEasyTimerCaption = kEasyStart;
        s.acStartSchedulerEnabled = true;
        s.acStopSchedulerEnabled = false;
        s.cbSchedulerEnabled = s.NTServiceCapable;
    }
    if (ShowsSchedulerPage()) {
        Window.UpdateProfileList(Window.Main.CurrentProfileName, true, false, ScheduleNow(), false, true);
        if (!Window.Main.parRunProfile && Window.StartMultiComServer) Window.StartMultiComServer();
    }
    s.btSchedulerEnabled = true;
    // Zero means no recent start, so a later return to the background mode may launch the
    // companion without waiting out the five seconds.
    BackgroundSchedulerStartedAt = 0;
    PageChanged();
}

void TSchedulerPage::rbServiceClick() {
    BackgroundSchedulerStartedAt = 0;
    // The service talks to the jobs itself: this process leaves the inter-instance hub.
    if (TdmMultiCom* hub = dmMultiCom()) hub->StopPipes(true);
    PrepareSchedulerView(false, false, true);
    MakeBTConnection(false, false);
}

// Reads the target from the service panel and connects according to the selected mode. An empty
// ComputerName stands for the local computer, and in background mode the name is not used. The
// check timer is started on each call, whether or not the connection succeeded.
void TSchedulerPage::MakeBTConnection(bool ForceNew, bool StartIfNeeded) {
    ComputerName = rbLocalService->isChecked() ? QString() : edComputerName->text();
    ConnectToExternalScheduler(UseServiceScheduler(), ForceNew, StartIfNeeded);
    ExternalSchedulerCheckTimer->start();
    QFont f = btConnect->font();
    f.setBold(false);
    btConnect->setFont(f);
}

void TSchedulerPage::UpdateSchedulerComboState(bool Force) {
    TSchedulerPageState& s = Page();
    TdmSyncPipeClient* client = dmSyncPipeClient();
    // Without the companion the box stays locked in any case. With Force it is then free at once;
    // otherwise one of the service conditions must hold. One of them compares the label's wording,
    // so a change to that message must be made here too.
    s.cbSchedulerEnabled =
        s.NTServiceCapable &&
        (Force || btInstall->isEnabled() || ServiceAPIError ||
         (lbServiceStatus->text() == u"Access denied - please run this program as root"_s &&
          !GetSchedulerConnected()) ||
         ((s.ConnectedToBackgroundScheduler || (client && client->Pipe2().Connected())) && btUnInstall->isEnabled()));
}

// Connects Pipe1 to the background scheduler or the service and brings the page state in line. If
// there is no connection and StartIfNeeded is set, it tries to start the background scheduler,
// never the service. A fresh start is not waited for: the check timer connects on a later tick. A
// pipe that is already connected skips to the refresh at the end unless ForceNew is set.
void TSchedulerPage::ConnectToExternalScheduler(bool Service, bool ForceNew, bool StartIfNeeded) {
    TSchedulerPageState& s = Page();
    s.lbProgressInfoVisible = s.pbProfileVisible = s.lbProgressNumbersVisible = s.lbSchedProgressTextVisible =
        s.btCancelProfileVisible = false;
    TdmSyncPipeClient* client = dmSyncPipeClient();
    if (!client) {
        PageChanged();
        return;
    }
    TPipeClient& pipe = client->Pipe1();
    if (ForceNew && pipe.Connected()) {
        // Moving from the background scheduler to the service: the former is told to stop while
        // the pipe to it is still open, as it could not be reached after the disconnect.
        if (Service && !s.ConnectedToService && s.ConnectedToBackgroundScheduler)
            QarnCommand(msgStopTimerAndClosePipe, false, 0, false);
        pipe.Disconnect(false);
    }
    if (!pipe.Connected()) {
        FScheduler->ClearPrevAction();
        s.ConnectedToService = s.ConnectedToBackgroundScheduler = false;
        if (!GetSchedulerConnected()) s.lbStatus = s.ServiceException + u"Trying to connect..."_s;
        try {
            pipe.SetServerName(Service ? ComputerName : QString());
        } catch (const std::exception&) {
        }
        const TDateTime now = ScheduleNow();
        // No connection is tried within three seconds of TimerStoppedAt. Stopped at 12:00:00, a
        // call at 12:00:02 takes the other branch, and one at 12:00:04 connects.
        if (s.NTServiceCapable && now - s.TimerStoppedAt > kThreeSeconds && pipe.Connect(1000)) {
            if (Service) {
                s.lbStatus = ComputerName.isEmpty() ? u"Connected to local service"_s
                                                    : u"Connected to service on "_s + pipe.ServerName();
                s.ConnectedToService = true;
            } else {
                s.lbStatus = u"Connected to scheduler"_s;
                s.ConnectedToBackgroundScheduler = true;
            }
        } else {
            SetSchedulerConnectionState(FScheduler->Engine().FThisSchedulerRunning, true);
            bool started = false;
            if (StartIfNeeded && !Service &&
                (BackgroundSchedulerStartedAt == 0 || now - BackgroundSchedulerStartedAt > kFiveSeconds)) {
                started = true;
                // A connected Pipe2 is tried first with the start command. The companion program
                // is launched only if that pipe is not connected or the command fails.
                if (client->Pipe2().Connected() && QarnCommand(msgStartTimer, false, 1, false)) {
                    s.lbStatus = u"Starting Background Scheduler"_s;
                } else {
                    CheckServerPrefsLocation(false, true);
                    BackgroundSchedulerStartedAt = now;
                    const bool ok = StartProgram && StartProgram(CompanionPath, BackgroundSchedulerArgs(true));
                    s.lbStatus = ok ? u"Starting Background Scheduler"_s : u"No external scheduler found"_s;
                }
            }
            // Reached when nothing was started in this call, for example by the check timer, which
            // passes StartIfNeeded as false. The start button stays usable for the background
            // scheduler but not for the service.
            if (!started && !GetSchedulerConnected()) {
                s.lbStatus = s.ServiceException + u"Scheduler is NOT running."_s;
                s.btSchedulerEnabled = !Service;
                s.btSchedulerCaption = u"Start Scheduler"_s;
                s.btEasyTimerCaption = kEasyStart;
                UpdateSchedulerComboState(!Service);
                if ((s.SchedGridNeedsUpdate || !s.gbSchedProfilesVisible) && ShowsSchedulerPage()) {
                    Window.UpdateProfileList(Window.Main.CurrentProfileName, true, false, now, false, true);
                    s.gbSchedProfilesVisible = true;
                }
            }
        }
    }
    // Tested afresh and not as an else, so that a connection made just above and one that already
    // existed both get their list refreshed.
    if (pipe.Connected()) {
        Window.InitGridProfiles();
        TSyncCommRecord* rec = SharedSyncCommRecord();
        if (rec && rec->TimerBusy) QarnCommand(msgEnquireGrid, true, 0, false);
        else Window.Main.QarnCommandUpdateProfileList(false);
        if (!ServerPrefsLocationChecked) CheckServerPrefsLocation(false, false);
    }
    PageChanged();
}

// Starts or stops the scheduler of the current mode. In foreground mode the engine is called
// directly. In the other modes a command is sent and the button is disabled until a later state
// update enables it again.
void TSchedulerPage::btSchedulerClick() {
    TSchedulerPageState& s = Page();
    if (UseInternalSchedulerMode()) {
        TdmScheduler& e = FScheduler->Engine();
        if (e.FThisSchedulerRunning) {
            e.StopScheduler(QString(), false);
        } else {
            // An automatic start has nobody to answer, so it skips the question. Otherwise any
            // answer but 1 leaves the scheduler stopped.
            if (!Window.Main.parAutoStart && DangerousProfilesForSchedulerExist() &&
                AskQ(u"Some of your profiles are considered dangerous because they use Exact Mirror mode\r\nwith some "
                     "of the confirmations turned off when running from the scheduler.\r\n\r\nAre you sure that you "
                     "want to schedule these?\r\n\r\nSome may overwrite newer files with older ones, as well as "
                     "delete files so that the \r\nmirror closely matches the model. If you want to revise your "
                     "profiles, please answer No."_s,
                     false, false, stReturnTrue, 2, 0) != 1)
                return;
            e.UseSeparateProcess = cbSeparateProcess->isChecked();
            // Without a positive count the limit is 3: a setting of 5 gives 5, a setting of -1
            // gives 3.
            e.MaxProcesses = Window.Main.iSeparateProcesses > 0 ? Window.Main.iSeparateProcesses : 3;
            e.StartScheduler(0);
            autostartWhenNeeded();
        }
        return;
    }
    // May launch the companion first, and changes the page state on the way, so the caption is
    // looked at only afterwards.
    if (UseBackgroundScheduler()) MakeBTConnection(false, true);
    s.btSchedulerEnabled = false;
    // The caption doubles as the record of whether the scheduler runs. Its wording must stay the
    // same here, in StartSchedulerExecute and where it is set.
    if (s.btSchedulerCaption == u"Stop Scheduler"_s) {
        QarnCommand(UseBackgroundScheduler() ? msgStopTimerAndClosePipe : msgStopTimer, true, 0, false);
    } else {
        TdmSyncPipeClient* client = dmSyncPipeClient();
        if (client && client->Pipe1().Connected()) QarnCommand(msgStartTimer, true, 0, false);
        else QarnCommand(msgStartTimer, true, 1, false);
        autostartWhenNeeded();
    }
    PageChanged();
}

// Does one check per tick in the external modes. The timer is stopped during the work, so slow
// connection attempts cannot pile up ticks, and is started again at the end.
void TSchedulerPage::ExternalSchedulerCheckTimerTimer() {
    ExternalSchedulerCheckTimer->stop();
    // A run asked for the interactive shutdown: it follows after the count of ticks it set.
    std::atomic<int32_t>& shutdown = AppState().NeedToShutdownNow;
    // Counts down one per tick: a value of 3 becomes 2, then 1, and the third tick shuts down,
    // about three seconds later at the interval of 1000 ms.
    if (shutdown.load() > 1) {
        --shutdown;
    } else if (shutdown.load() == 1) {
        FEndSession->InteractiveShutdown();
        shutdown = 0;
        return;
    }
    if (UseServiceScheduler()) {
        // A remote computer that could not be reached is tried again on the next connection.
        if (SyncServiceHandleError && !ComputerName.isEmpty()) return;
        CheckSyncService();
    }
    TdmSyncPipeClient* client = dmSyncPipeClient();
    if (client) {
        if (!client->Pipe2().Connected() && Page().NTServiceCapable) client->Pipe2().Connect(0);
        if (!client->Pipe1().Connected()) MakeBTConnection(false, false);
    }
    // Foreground mode needs no polling, so the timer stays off there.
    if (!UseInternalSchedulerMode()) ExternalSchedulerCheckTimer->start();
}

// Brings the page up to date when its tab is opened. An installed service takes precedence over
// the mode selected before, after which the connection for the resulting mode is made. Nothing is
// launched here, because StartIfNeeded is false in both calls.
void TSchedulerPage::SchedulerPageShown() {
    FScheduler->ClearPrevAction();
    Page().btCancelProfileVisible = false;
    btWelcomeScreen->setVisible(Window.Main.WizardMode);
    if (Page().NTServiceCapable && !UseServiceScheduler() && CheckIfServiceInstalled()) {
        Page().cbSchedulerIndex = 2;
        PageChanged();
        // PageChanged moved the combo box silently, so the switch to service mode has to be called
        // by hand.
        rbServiceClick();
    }
    if ((!Page().NTServiceCapable && !UseInternalSchedulerMode()) || UseBackgroundScheduler()) {
        PrepareSchedulerView(false, true, false);
        ConnectToExternalScheduler(false, false, false);
    } else if (UseServiceScheduler()) {
        Page().gbSchedProfilesVisible = false;
        MakeBTConnection(false, false);
    }
    PageChanged();
}

void TSchedulerPage::mnSchedulerSettingsPopup() { cbOnlyScheduledProfiles->setEnabled(UseInternalSchedulerMode()); }

// Applies the choice to the engine, the page state, the window and the stored settings, then tells
// the external scheduler. Off is stored as -1 and replaces the count: with 5 set, switching off
// and on again gives 3, the default.
void TSchedulerPage::cbSeparateProcessClick() {
    if (Window.Main.SilentChange) return;
    const int most = Window.Main.iSeparateProcesses > 0 ? Window.Main.iSeparateProcesses : 3;
    TdmScheduler& e = FScheduler->Engine();
    e.UseSeparateProcess = cbSeparateProcess->isChecked();
    e.MaxProcesses = most;
    const int value = cbSeparateProcess->isChecked() ? most : -1;
    Page().iSeparateProcesses = value;
    Window.Main.iSeparateProcesses = value;
    WriteSetting(u"SeparateProcesses"_s, QString::number(value), u"Main"_s);
    QarnCommand(msgUpdateProgramSettings, true, 3, false);
}

void TSchedulerPage::cbAutostart2Click() {
    if (Window.Main.SilentChange) return;
    // Switching off writes 0 only if autostart was on, either by an explicit 1 or by an existing
    // run value while the choice is still negative. Otherwise the stored choice stays as it is.
    if (cbAutostart2->isChecked()) setAutostartChoice(1);
    else if (autostartChoice() == 1 || (autostartChoice() < 0 && RunValueExists())) setAutostartChoice(0);
}

// Acts on column 4 only. Row 0 is the heading, and an empty cell offers no action.
void TSchedulerPage::grdProfilesUTF8Click(int Col, int Row) {
    TColumnStore& grid = Window.grdProfilesUTF8->Store();
    if (Col != 4 || Row < 1 || grid.GetCellText(4, Row).isEmpty()) return;
    // While a run can be cancelled, the click stands for the cancel button and does not start an
    // action.
    if (btCancelProfile->isVisible() && btCancelProfile->isEnabled()) {
        btCancelProfile->click();
        return;
    }
    // Grid rows count from 1 and the engine's profiles from 0, so row 1 is profile 0.
    FScheduler->Engine().ProfileAction(Row - 1);
}

void TSchedulerPage::StartSchedulerExecute() {
    // The same button also stops, so the caption is checked to keep a start command from stopping
    // a running scheduler.
    if (btScheduler->text() == u"Start Scheduler"_s) btSchedulerClick();
}

// Outside foreground mode the stop is only a message: the button is disabled at once, and the
// state follows when the other side reports. The local engine is stopped directly, and only if it
// runs.
void TSchedulerPage::acStopSchedulerExecute() {
    if (!UseInternalSchedulerMode()) {
        Page().btSchedulerEnabled = false;
        QarnCommand(msgStopTimer, true, 0, false);
        PageChanged();
        return;
    }
    TdmScheduler& e = FScheduler->Engine();
    if (e.FThisSchedulerRunning) e.StopScheduler(QString(), false);
}

void TSchedulerPage::acStopForTodayExecute() {
    Page().acStopSchedulerEnabled = false;
    PageChanged();
    TdmScheduler& e = FScheduler->Engine();
    // If a running profile could be told to stop, only the time is noted on the engine here. With
    // nothing running, or if the stop was not accepted, the engine carries out the stop for today
    // at once.
    if (e.CurrentlyRunningProfile && Window.StopRunningProfile()) e.StopForToday = ScheduleNow();
    else e.DoStopForToday(ScheduleNow());
}

void TSchedulerPage::acStopProfileAndTimerExecute() {
    Page().acStopSchedulerEnabled = false;
    PageChanged();
    TdmScheduler& e = FScheduler->Engine();
    // StopIt is set only when a running profile was told to stop; otherwise the scheduler is
    // stopped the usual way.
    if (e.CurrentlyRunningProfile && Window.StopRunningProfile()) e.StopIt = true;
    else acStopSchedulerExecute();
}

// Turns the checkmarks of the overview into schedules, then opens the scheduler page if at least
// one profile is scheduled. Groups and profiles that cannot be read are passed over.
void TSchedulerPage::btScheduleClick() {
    TFSyncMain& m = Window.Main;
    const QString remembered = m.CurrentProfileName;
    try {
        int scheduled = 0;
        for (QStandardItem* row : Window.ProfileRows()) {
            if (row->rowCount() > 0 || !row->isCheckable()) continue;
            std::unique_ptr<tProfile> p = m.NewProfile(Window.ProfileNameOf(row));
            if (!p || !p->ReadFromRegistry(false, false)) continue;
            const bool checked = row->checkState() == Qt::Checked;
            // Evaluated afresh at each call, so the count below sees the flags as changed. One of
            // the five kinds of schedule is enough.
            const auto any = [&p] {
                return p->ScheduledNormally || p->RunUponStartUp || p->RunUponShutDown || p->MonitorChanges ||
                       p->CheckNetwork;
            };
            // Writes only where checkmark and schedule disagree. A checked profile that has only
            // MonitorChanges stays untouched and is counted. An unchecked one loses all five
            // flags, since any flag left would keep it scheduled.
            if (any() != checked) {
                p->ScheduledNormally = checked;
                if (!checked) p->RunUponStartUp = p->RunUponShutDown = p->MonitorChanges = p->CheckNetwork = false;
                if (ConfigWritable.load()) p->SaveToRegistry();
            }
            if (any()) ++scheduled;
        }
        if (scheduled > 0) {
            Window.TryChangePage(Window.tsScheduler);
            ProcessMessages();
        } else if (ShowWarning) {
            ShowWarning(u"Please place checkmarks next to those profiles that you want to schedule."_s);
        }
        m.CurrentProfileName = remembered;
        Window.UpdateProfileList(remembered, ShowsSchedulerPage(), ShowsOverviewPage(), ScheduleNow(), false, true);
    } catch (const std::exception& E) {
        if (ShowWarning) ShowWarning(QString::fromUtf8(E.what()));
    }
}
