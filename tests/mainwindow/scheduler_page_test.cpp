// The Scheduler page: what a person sees in each scheduler mode, starting the background
// scheduler, switching to the foreground scheduler, and the service control panel against a
// systemd on a private bus.

#include "app/window/scheduler_page.h"

#include "app/qarn_scheduler_service.h"

#include "scheduler_page_test_support.h"
#include "app/autostart.h"
#include "foundation/registry.h"
#include "platform/dbus/systemd_units_dbus.h"
#include "platform/named_mutex.h"
#include "platform/registry_store.h"
#include "platform/systemd_units.h"
#include "profile/schedule.h"
#include "scheduler/sync_comm.h"
#include "servers/dbus_mock.h"
#include "ui/power_string_grid.h"

#include <QComboBox>
#include <QGroupBox>
#include <QSysInfo>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QDeadlineTimer>
#include <QThread>

#include <atomic>
#include <future>

#include <unistd.h>

namespace {

using SchedulerPageTest = SchedulerPageFixture;

TEST_F(SchedulerPageTest, ThePage_ShowsTheSchedulersAndTheServicePanelInServiceMode) {
    TSchedulerPage& p = makePage();
    window_->PageControl1->setCurrentWidget(window_->tsScheduler);
    EXPECT_EQ(p.lbShowWhichScheduler->text(), "Use:");
    // The order of the entries matters: the tests, and the mode changes they make, address the
    // schedulers by index, with 0 for background, 1 for foreground and 2 for service.
    ASSERT_EQ(p.cbScheduler->count(), 3);
    EXPECT_EQ(p.cbScheduler->itemText(0), "Background Scheduler");
    EXPECT_EQ(p.cbScheduler->itemText(1), "Foreground Scheduler");
    EXPECT_EQ(p.cbScheduler->itemText(2), "Service Scheduler");
    EXPECT_EQ(p.btScheduler->text(), "Start Scheduler");
    EXPECT_TRUE(p.lbStatus->text().contains("Scheduler is"));
    // isHidden() reads the widget's own flag, whereas isVisible() would also depend on whether its
    // window and the pages around it are shown.
    EXPECT_TRUE(p.gbServiceControlPanel->isHidden());

    p.cbScheduler->setCurrentIndex(1);
    EXPECT_EQ(p.lbStatus->text(), "Scheduler is inactive.");

    p.cbScheduler->setCurrentIndex(2);
    EXPECT_FALSE(p.gbServiceControlPanel->isHidden());
    // Service mode swaps the two boxes: the list of scheduled profiles makes room for the service
    // panel.
    EXPECT_TRUE(p.gbSchedProfiles->isHidden());
    EXPECT_EQ(p.gbServiceControlPanel->title(), " Quorvanta Service Control Panel ");
    EXPECT_EQ(p.btInstall->text(), "Install Service...");
    EXPECT_EQ(p.btUnInstall->text(), "Uninstall Service");
    EXPECT_EQ(p.btStart->text(), "Start Service");
    EXPECT_EQ(p.btStop->text(), "Stop Service");
}

TEST_F(SchedulerPageTest, StartSchedulerTwiceWithinFiveSeconds_StartsTheCompanionOnce) {
    TSchedulerPage& p = makePage();
    ASSERT_TRUE(CreateSyncPipeClient());
    p.Page().NTServiceCapable = true;
    p.cbScheduler->setCurrentIndex(0);
    // The list is emptied after the mode change, so that the exact comparison below sees only what
    // the button starts.
    started.clear();
    p.Page().btSchedulerEnabled = true;
    p.btSchedulerClick();
    EXPECT_EQ(p.Page().lbStatus, "Starting Background Scheduler");
    // Two seconds after the first click lies inside the five-second guard, so the second click
    // must not start another companion while the first is still coming up.
    now += 2.0 / 86400;
    p.btSchedulerClick();
    EXPECT_EQ(started, QStringList{"/opt/q/quorvanta-service /TIMERASAPP /M"});

    // Now eight seconds have passed since the first start, so the guard is over and the click
    // tries again. The attempt is recorded even though it fails, which makes two entries, and the
    // status line reports the failure.
    now += 6.0 / 86400;
    startWorks = false;
    p.btSchedulerClick();
    EXPECT_EQ(started.size(), 2);
    EXPECT_EQ(p.Page().lbStatus, "No external scheduler found");
    FreeSyncPipeClient();
}

TEST_F(SchedulerPageTest, ForegroundMode_RunsTheEngineInThisProcess) {
    TSchedulerPage& p = makePage();
    window_->PageControl1->setCurrentWidget(window_->tsScheduler);
    p.cbScheduler->setCurrentIndex(1);
    EXPECT_TRUE(p.UseInternalSchedulerMode());
    // The window and its Main hold the same scheduler, so both ways to reach it act on one engine.
    EXPECT_EQ(window_->Scheduler, window_->Main.Scheduler);
    ASSERT_NE(window_->Scheduler, nullptr);
    // The same button starts and stops: the first click sets the engine running and turns the
    // caption to "Stop Scheduler", and the second click stops it again.
    p.btSchedulerClick();
    EXPECT_TRUE(p.Scheduler().Engine().FThisSchedulerRunning);
    EXPECT_EQ(p.btScheduler->text(), "Stop Scheduler");
    p.btSchedulerClick();
    EXPECT_FALSE(p.Scheduler().Engine().FThisSchedulerRunning);
}

// The service panel against systemd on a private bus.
class ServicePanelTest : public SchedulerPageTest {
protected:
    std::unique_ptr<testservers::TPrivateBus> bus;
    std::unique_ptr<testservers::TSystemdMock> systemd;
    std::unique_ptr<TSystemdUnitsDBus> units;
    QTemporaryDir unitFolder;

    // The bus comes first because the mock and the client both need it, and the page is made
    // before its unit access is replaced. The unit folder is a temporary one, so no unit file of
    // the machine is read or changed.
    void SetUp() override {
        SchedulerPageTest::SetUp();
        bus = std::make_unique<testservers::TPrivateBus>();
        systemd = std::make_unique<testservers::TSystemdMock>(*bus);
        units = std::make_unique<TSystemdUnitsDBus>(bus->Address());
        SetSystemdUnitFolder(unitFolder.path());
        makePage();
        // The page gets a plain pointer and the fixture keeps the ownership, so TearDown destroys
        // the page before the units.
        page->Units = units.get();
        const QString address = bus->Address();
        // The service control threads make their own unit access through this function, apart from
        // the one the page uses. The address is captured by value, so the function does not depend
        // on a local variable of SetUp.
        page->MakeUnits = [address] { return std::unique_ptr<ISystemdUnits>(std::make_unique<TSystemdUnitsDBus>(address)); };
    }
    void TearDown() override {
        page.reset();
        units.reset();
        systemd.reset();
        bus.reset();
        SchedulerPageTest::TearDown();
    }
};

TEST_F(ServicePanelTest, TheButtons_FollowTheUnitAndTheComputer) {
    TSchedulerPage& p = *page;
    // CheckSyncService reads the unit's state and sets the label and the buttons from it, so it is
    // called again after each change. A missing unit allows only the installation, a stopped one
    // allows start and uninstall, and a running one has to be stopped before it can be
    // uninstalled.
    p.CheckSyncService();
    EXPECT_TRUE(p.btInstall->isEnabled());
    EXPECT_FALSE(p.btStart->isEnabled());
    EXPECT_FALSE(p.btUnInstall->isEnabled());
    EXPECT_EQ(p.lbServiceStatus->text(), "The service unit quorvanta-service.service is not installed.");

    systemd->AddUnit(QStringLiteral("quorvanta-service.service"));
    p.CheckSyncService();
    EXPECT_EQ(p.lbServiceStatus->text(), "The Service is stopped.");
    EXPECT_TRUE(p.btStart->isEnabled());
    EXPECT_TRUE(p.btUnInstall->isEnabled());
    EXPECT_FALSE(p.btInstall->isEnabled());

    systemd->SetActiveState(QStringLiteral("quorvanta-service.service"), QStringLiteral("active"));
    p.CheckSyncService();
    EXPECT_EQ(p.lbServiceStatus->text(), "The Service is running.");
    EXPECT_FALSE(p.btUnInstall->isEnabled());
    EXPECT_TRUE(p.btStop->isEnabled());

    // With another computer's name the panel no longer goes by the unit on this bus, although it
    // is still active there: install and uninstall are both off.
    p.ComputerName = QStringLiteral("otherhost");
    p.CheckSyncService();
    EXPECT_FALSE(p.btInstall->isEnabled());
    EXPECT_FALSE(p.btUnInstall->isEnabled());
    EXPECT_EQ(p.lbServiceStatus->text(), "Units of another computer cannot be reached.");
}

TEST_F(ServicePanelTest, StartAndStop_GoToSystemd) {
    systemd->AddUnit(QStringLiteral("quorvanta-service.service"));
    page->btStartClick();
    // The click only hands the work to a thread. The result and the new state can be relied on
    // once that thread has ended.
    ASSERT_TRUE(controlThreadsDone());
    // Zero means that the last service control succeeded.
    EXPECT_EQ(TSchedulerPage::LastServiceResult().load(), 0u);
    page->CheckSyncService();
    EXPECT_EQ(page->lbServiceStatus->text(), "The Service is running.");
    page->btStopClick();
    ASSERT_TRUE(controlThreadsDone());
    // The label does not follow the unit by itself here; it takes this call to read the state
    // again.
    page->CheckSyncService();
    EXPECT_EQ(page->lbServiceStatus->text(), "The Service is stopped.");
}

TEST_F(ServicePanelTest, ARestartOfAServiceThatDoesNotStop_StartsNothing) {
    systemd->AddUnit(QStringLiteral("quorvanta-service.service"));
    systemd->SetActiveState(QStringLiteral("quorvanta-service.service"), QStringLiteral("active"));
    // This StopUnit takes two strings and returns a job path as systemd does, but leaves the unit
    // active. The restart therefore sees its stop request accepted and then waits for a stop that
    // does not come.
    systemd->AddMethod(QStringLiteral("org.freedesktop.systemd1.Manager"), QStringLiteral("StopUnit"), QStringLiteral("ss"),
                       QStringLiteral("o"), QStringLiteral("ret = '/org/freedesktop/systemd1/Job/1'"));
    systemd->ClearCalls();
    page->RestartService();
    ASSERT_TRUE(controlThreadsDone());
    const QStringList calls = systemd->CalledMethods();
    EXPECT_TRUE(calls.contains("StopUnit"));
    EXPECT_FALSE(calls.contains("StartUnit"));
    // The wait is bounded: after 41 pauses the restart gives up, and it sends no StartUnit for a
    // unit that is still running.
    EXPECT_EQ(pauses.load(), 41);
}

TEST_F(ServicePanelTest, TenServiceControlsAtOnce_AreTheMost) {
    systemd->AddUnit(QStringLiteral("quorvanta-service.service"));
    // Every control thread waits on this one promise, so the test holds them all at the same point
    // and can count them without a race.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> made{0};
    const QString address = bus->Address();
    // The counter goes up before the wait, so it shows how many threads got as far as asking for
    // unit access. It is captured by reference, which is why the test waits for the threads before
    // it returns.
    page->MakeUnits = [&made, released, address] {
        ++made;
        released.wait();
        return std::unique_ptr<ISystemdUnits>(std::make_unique<TSystemdUnitsDBus>(address));
    };
    // Eleven starts are asked for and ten threads run; the eleventh request finds no free place.
    for (int i = 0; i < 11; ++i) page->StartServiceInThread(QString(), QStringLiteral("quorvanta-service.service"));
    EXPECT_EQ(TSchedulerPage::ServiceControlThreadsRunning(), 10);
    EXPECT_FALSE(TSchedulerPage::CanStartServiceControl());
    page->CheckSyncService();
    EXPECT_FALSE(page->btStart->isEnabled());  // stopped, but no thread left for a start
    // The threads have to be released before the wait below, which would otherwise not see them
    // end.
    release.set_value();
    ASSERT_TRUE(controlThreadsDone());
    // Still ten after the release: the eleventh request was dropped and not kept for later.
    EXPECT_EQ(made.load(), 10);
    page->CheckSyncService();
    EXPECT_EQ(page->lbServiceStatus->text(), "The Service is running.");
}

TEST_F(ServicePanelTest, Install_PassesTheAccountAndNeverAPassword) {
    struct TCase {
        const char* What;
        QString User;
        QStringList Expected;  // empty: nothing started
        QString Warning;
    };
    const QString host = QSysInfo::machineHostName();
    // An empty account still passes /USER= with nothing behind it. A local name without a domain
    // gets the host name in front, so "nobody" becomes host\nobody. An unknown name starts nothing
    // and ends in warnings.
    const TCase cases[] = {
        {"empty account", QString(), {"/opt/q/quorvanta-service /INSTALL /USER="}, QString()},
        {"a local account", QStringLiteral("nobody"), {"/opt/q/quorvanta-service /INSTALL /USER=" + host + "\\nobody"},
         QString()},
        {"an unknown account", QStringLiteral("nosuchuser"), {}, QStringLiteral("User account not found.")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        started.clear();
        warnings.clear();
        // The lambda takes the place of the account dialog. The password is the same in each case,
        // so its text can be searched for in the command line and in the settings.
        page->AskServiceAccount = [&](QString& User, QString& Domain, QString& Password) {
            User = c.User;
            Domain.clear();
            Password = QStringLiteral("s3cret-pass");
            return true;
        };
        // The click looks up the account before it starts the companion, so a name that does not
        // exist gets no further than the warnings.
        page->btInstallClick();
        EXPECT_EQ(started, c.Expected);
        for (const QString& s : started) EXPECT_FALSE(s.contains("s3cret-pass"));
        if (!c.Warning.isEmpty()) {
            // Two messages are expected in this order: the system's text for the failed lookup,
            // then the program's own.
            ASSERT_EQ(warnings.size(), 2);
            EXPECT_EQ(warnings[0], "No mapping between account names and security IDs was done.");
            EXPECT_EQ(warnings[1], c.Warning);
        }
        // The password stays scrambled in the settings.
        EXPECT_FALSE(ReadSettingA(QStringLiteral("RegServicePassword"), QStringLiteral("Main")).contains("s3cret"));
        // Together with the check above, this tells a changed password from one that was not
        // stored at all.
        EXPECT_FALSE(ReadSettingA(QStringLiteral("RegServicePassword"), QStringLiteral("Main")).isEmpty());
    }
}

}  // namespace

namespace {

TEST_F(ServicePanelTest, TheCompanionsInstall_WritesTheUnitAndEnablesItThroughSystemd) {
    TServiceUnitPlaces places;
    places.UnitFolder = unitFolder.path();
    // The answer is fixed, so the test does not depend on which groups the machine has.
    places.GroupExists = [](const QString&) { return true; };
    QString error;
    // The account goes in with the host name in front, but the unit file gets the bare name:
    // host\nobody ends up as User=nobody, since systemd expects a local account name there.
    ASSERT_TRUE(InstallServiceWithSystemd(QStringLiteral("/opt/q"), QSysInfo::machineHostName() + "\\nobody", places,
                                          *units, error))
        << error.toStdString();
    QFile unit(QDir(unitFolder.path()).filePath(QStringLiteral("quorvanta-service.service")));
    ASSERT_TRUE(unit.open(QIODevice::ReadOnly));
    EXPECT_TRUE(unit.readAll().contains("\nUser=nobody\n"));
    const QList<QVariantList> enabled = systemd->CallsOf(QStringLiteral("EnableUnitFiles"));
    ASSERT_EQ(enabled.size(), 1);
    // systemd is given the full path of the unit file, because the file lies in a temporary folder
    // outside its search path.
    EXPECT_EQ(enabled[0].value(0).toStringList(), QStringList{unit.fileName()});
    EXPECT_TRUE(systemd->CalledMethods().contains("Reload"));

    // The calls of the installation are forgotten here, so the list below holds only those of the
    // removal.
    systemd->ClearCalls();
    ASSERT_TRUE(UninstallServiceWithSystemd(places, *units, error)) << error.toStdString();
    EXPECT_FALSE(QFile::exists(unit.fileName()));
    EXPECT_TRUE(systemd->CalledMethods().contains("DisableUnitFiles"));
}

}  // namespace

namespace {

// Reads a value from the program's machine-wide key, opened for reading only so that the check
// cannot create it. A missing key gives an empty result, which fails the comparisons below.
QByteArray machineValue(const QByteArray& Name) {
    TAnsiRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    if (!reg.OpenKeyReadOnly("Software\\Quorvanta")) return QByteArray();
    return reg.ReadString(Name);
}

TEST_F(SchedulerPageTest, TheServiceLearnsWhereTheSettingsAre_AndARegistryConfigurationIsWarnedAbout) {
    TSchedulerPage& p = makePage();
    p.CheckServerPrefsLocation(false, false);
    EXPECT_EQ(QString::fromUtf8(machineValue("PreferencesV4")), SettingsIniPath());
    EXPECT_EQ(QString::fromUtf8(machineValue("PrefsPathV4")), SettingsIniPath());
    EXPECT_TRUE(warnings.isEmpty());

    const QString ini = SettingsIniPath();
    // From here on the settings count as kept in the registry and not in an ini file, which is the
    // case that calls for the warning. The real path is kept in ini and put back at the end,
    // because the setting outlives the test.
    SetSettingsIniPath(SettingsRegistryMark);
    // The first call may have marked the check as done, so the mark is cleared to make the next
    // call look again.
    p.ServerPrefsLocationChecked = false;
    p.CheckServerPrefsLocation(false, true);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].startsWith("To ensure that the Quorvanta service will always be able to access"));
    EXPECT_FALSE(p.ServerPrefsLocationChecked);  // forced: it warns again next time
    EXPECT_TRUE(machineValue("PrefsPathV4").startsWith("HKEY_USERS\\"));
    // Without force the same check sets the mark, so it is not repeated each time.
    p.CheckServerPrefsLocation(false, false);
    EXPECT_TRUE(p.ServerPrefsLocationChecked);
    SetSettingsIniPath(ini);
}

}  // namespace

namespace {

TEST_F(SchedulerPageTest, SeparateProcesses_AreStoredAndGoToTheEngine) {
    TSchedulerPage& p = makePage();
    main().iSeparateProcesses = 4;
    p.cbSeparateProcess->setChecked(false);
    // The handler is called directly after the box is set. Unchecking stores -1 instead of a count
    // and turns separate processes off in the engine.
    p.cbSeparateProcessClick();
    EXPECT_EQ(ReadSetting(QStringLiteral("SeparateProcesses"), QStringLiteral("Main")), "-1");
    EXPECT_FALSE(p.Scheduler().Engine().UseSeparateProcess);
    // The count is set again so that the second half starts from 4 whatever the first click left
    // behind.
    main().iSeparateProcesses = 4;
    p.cbSeparateProcess->setChecked(true);
    p.cbSeparateProcessClick();
    EXPECT_EQ(ReadSetting(QStringLiteral("SeparateProcesses"), QStringLiteral("Main")), "4");
    EXPECT_TRUE(p.Scheduler().Engine().UseSeparateProcess);
    EXPECT_EQ(p.Scheduler().Engine().MaxProcesses, 4);

    p.cbScheduler->setCurrentIndex(0);
    // The menu sets the state of its entries when it opens, so it is opened again after the mode
    // change. The option is offered for the foreground scheduler but not for the background one.
    p.mnSchedulerSettingsPopup();
    EXPECT_FALSE(p.cbOnlyScheduledProfiles->isEnabled());
    p.cbScheduler->setCurrentIndex(1);
    p.mnSchedulerSettingsPopup();
    EXPECT_TRUE(p.cbOnlyScheduledProfiles->isEnabled());
}

TEST_F(SchedulerPageTest, AClickOnCancel_ClearsTheRowsControlCell) {
    TSchedulerPage& p = makePage();
    TScheduledProfile s;
    s.schProfileNameUTF8 = "Docs";
    // The click looks for its profile in the engine's list, so row 1 of the grid gets one entry
    // there to match.
    p.Scheduler().Engine().SchedProfiles = {s};
    TColumnStore& grid = window_->grdProfilesUTF8->Store();
    grid.SetRowCount(2);
    grid.SetCellText(4, 1, QStringLiteral("[b]Cancel"));
    // A click in column 3 of the same row changes nothing; only the control column, 4, reacts.
    p.grdProfilesUTF8Click(3, 1);
    EXPECT_EQ(grid.GetCellText(4, 1), "[b]Cancel");
    p.grdProfilesUTF8Click(4, 1);
    EXPECT_EQ(grid.GetCellText(4, 1), "");
}

}  // namespace

namespace {

TEST_F(SchedulerPageTest, TheStopActions_StopTheForegroundScheduler) {
    TSchedulerPage& p = makePage();
    window_->PageControl1->setCurrentWidget(window_->tsScheduler);
    p.cbScheduler->setCurrentIndex(1);
    // The action belongs to the window and not to the page, so this also checks that the two are
    // connected.
    window_->acStartScheduler->trigger();
    ASSERT_TRUE(p.Scheduler().Engine().FThisSchedulerRunning);
    EXPECT_TRUE(p.acStopScheduler->isEnabled());
    p.acStopScheduler->trigger();
    EXPECT_FALSE(p.Scheduler().Engine().FThisSchedulerRunning);

    window_->acStartScheduler->trigger();
    ASSERT_TRUE(p.Scheduler().Engine().FThisSchedulerRunning);
    p.acStopForTodayExecute();  // nothing runs: no profile before tomorrow
    // The scheduler stays quiet until the next midnight. The whole part of now is today, so
    // 46000.5 would give 46001. The engine itself keeps running, which the next line checks.
    EXPECT_EQ(p.Scheduler().Engine().InactiveUntil, std::floor(now) + 1);
    EXPECT_TRUE(p.Scheduler().Engine().FThisSchedulerRunning);
    // Unlike the stop for today, this one ends the engine as well.
    p.acStopProfileAndTimerExecute();
    EXPECT_FALSE(p.Scheduler().Engine().FThisSchedulerRunning);
}

}  // namespace

namespace {

// Reads the profile afresh from the settings, so a change made only in memory does not count. A
// profile that cannot be read fails the test through the EXPECT.
bool storedScheduled(const QString& Name) {
    TRecordingProfile p(nullptr, Name);
    EXPECT_TRUE(p.ReadFromRegistry(false, false));
    return p.ScheduledNormally;
}

TEST_F(SchedulerPageTest, ScheduleCheckedProfilesOnly_SchedulesTheCheckedAndUnschedulesTheRest) {
    TStoredProfile a{QStringLiteral("Alpha")};
    TStoredProfile b{QStringLiteral("Beta")};
    // Beta starts out scheduled so that the test can see it being taken off the schedule.
    b.Scheduled = true;
    store(a);
    store(b);
    TSchedulerPage& p = makePage();
    rebuild();
    QStandardItem* alpha = rowOf(QStringLiteral("Alpha"));
    QStandardItem* beta = rowOf(QStringLiteral("Beta"));
    ASSERT_TRUE(alpha && beta);

    alpha->setCheckState(Qt::Unchecked);
    beta->setCheckState(Qt::Unchecked);
    // With no box checked the click warns, and Beta is off the schedule afterwards as well.
    p.btScheduleClick();
    EXPECT_EQ(warnings, QStringList{"Please place checkmarks next to those profiles that you want to schedule."});
    EXPECT_FALSE(storedScheduled(QStringLiteral("Alpha")));
    EXPECT_FALSE(storedScheduled(QStringLiteral("Beta")));

    warnings.clear();
    rebuild();
    // The row is looked up again because the rebuild may have replaced the items that alpha and
    // beta point to.
    rowOf(QStringLiteral("Alpha"))->setCheckState(Qt::Checked);
    p.btScheduleClick();
    EXPECT_TRUE(warnings.isEmpty());
    EXPECT_TRUE(storedScheduled(QStringLiteral("Alpha")));
    EXPECT_FALSE(storedScheduled(QStringLiteral("Beta")));
}

}  // namespace

namespace {

TEST_F(SchedulerPageTest, ProgressOfAJobElsewhere_ShowsInTheOverviewRowInIdleTime) {
    store({QStringLiteral("Docs")});
    TSchedulerPage& p = makePage();
    rebuild();
    window_->PageControl1->setCurrentWidget(window_->tsMultiple);
    QStandardItem* row = rowOf(QStringLiteral("Docs"));
    ASSERT_NE(row, nullptr);

    // The notification only stores the progress; the row changes when DoIdleStuff runs, which
    // returns true because it had something to show.
    p.Scheduler().NotifyProgressW(QStringLiteral("Docs"), QStringLiteral("Comparing"), 0, 0, false, true, false);
    EXPECT_TRUE(p.Scheduler().DoIdleStuff());
    EXPECT_EQ(row->data(StateImageRole).toInt(), 1);
    // While the job runs, the cell carries bold markup in its HTML role; the final result below is
    // plain text.
    EXPECT_EQ(cell(row, 4)->data(HtmlRole).toString(), "<html><b>Comparing");
    EXPECT_EQ(cell(row, 5)->text(), "");

    // The character with code 1 splits the message, and the row shows the part behind it: "Done",
    // the mark and "FAILED: 2 errors" give the cell "FAILED: 2 errors". The time passed, now -
    // 0.01, is about 14 minutes ago.
    p.Scheduler().NotifyProgressW(QStringLiteral("Docs"), QStringLiteral("Done") + QChar(1) + QStringLiteral("FAILED: 2 errors"),
                                  now - 0.01, 0, true, false, false);
    EXPECT_TRUE(p.Scheduler().DoIdleStuff());
    // The row's image changes from 1 for the running job to 7 for the failed one.
    EXPECT_EQ(row->data(StateImageRole).toInt(), 7);
    EXPECT_EQ(cell(row, 4)->text(), "FAILED: 2 errors");
    EXPECT_TRUE(window_->TimerUpdateLists);  // no next run known: the whole list follows later
}

}  // namespace
