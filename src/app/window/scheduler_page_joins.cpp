// The Scheduler page's places in the rest of the window: "Schedule Checked Profiles Only" in the
// File menu, the log files in the scheduler settings menu, "Run As root" of the service
// panel, the window's autostart work (shut-down and start-up runs), the check whether the
// background scheduler runs a profile a person is about to run by hand, and the program settings'
// installation switches that need the page.

#include "app/window/scheduler_page.h"

#include "app/app_profile.h"
#include "app/autostart.h"
#include "app/sync_main.h"
#include "app/window/main_window.h"
#include "app/window/options_entry.h"
#include "app/window/scheduler_page_shutdown.h"
#include "dialogs/program_options.h"
#include "dialogs/run_windows.h"
#include "foundation/error_texts.h"
#include "foundation/program_texts.h"
#include "foundation/question_host.h"
#include "platform/pipe_client.h"
#include "profile/options_string.h"
#include "scheduler/sync_comm.h"
#include "scheduler/sync_pipe_client.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace {

// What ends a run by the person's own wish or by a server that closed the connection in order:
// nothing to report.
bool quietEnd(const std::exception& E) {
    const QString name = ExceptionClassName(E);
    return name == u"EAbort"_s || name == u"EIdConnClosedGracefully"_s || name == u"EZQFTPConnClosedGracefully"_s;
}

}  // namespace

void TSchedulerPage::makeJoins() {
    // "Schedule Checked Profiles Only" follows the running options of the File menu.
    mnSchedule = new QAction(u"Schedule Checked Profiles Only"_s, &Window);
    mnSchedule->setObjectName(u"mnSchedule"_s);
    Window.addAction(mnSchedule);
    QObject::connect(mnSchedule, &QAction::triggered, this, [this] { btScheduleClick(); });
    if (Window.mnAreas) {
        QAction* before = nullptr;
        const QList<QAction*> items = Window.mnAreas->actions();
        for (qsizetype i = 0; i < items.size(); ++i)
            if (Window.mnRunningOptions && items[i] == Window.mnRunningOptions->menuAction() && i + 1 < items.size())
                before = items[i + 1];
        Window.mnAreas->insertAction(before, mnSchedule);
    }
    // The scheduler settings menu ends with the program settings and the log files.
    if (QAction* logs = Window.findChild<QAction*>(u"acShowLogs"_s)) mnSchedulerSettings->addAction(logs);

    // "Run As root" starts the program again elevated.
    btRunAsAdmin->setEnabled(Window.OptionsEntry != nullptr);
    QObject::connect(btRunAsAdmin, &QPushButton::clicked, this, [this] {
        if (Window.OptionsEntry) Window.OptionsEntry->btRunAsAdminClick();
    });

    Window.AutostartWork = [this] { return autostartWork(); };
    Window.ExternalSchedulerConnected = [this] {
        return Page().ConnectedToBackgroundScheduler || Page().ConnectedToService;
    };
    CheckIfServiceIsRunningHook() = [this](const QString& ProfileName) { return CheckIfServiceIsRunningW(ProfileName); };
}

bool TSchedulerPage::autostartWork() {
    if (Window.DoRunShutdownProfiles) {
        FEndSession->RunShutdownProfiles();
        return true;
    }
    // An automatic start (not one that runs profiles named on the command line) runs the start-up
    // profiles once.
    if (Window.AutostartNow && !Window.Main.parRunProfile && !FStartupProfilesRun) {
        Window.AutostartNow = false;
        FStartupProfilesRun = true;
        FEndSession->RunStartupProfiles();
    }
    return false;
}

bool TSchedulerPage::CheckIfServiceIsRunningW(const QString& ProfileName) {
    const TSyncCommRecord* rec = SharedSyncCommRecord();
    if (!rec || !Page().ConnectedToBackgroundScheduler || !rec->TimerRunning || !rec->TimerBusy ||
        QString::fromUtf8(rec->TimerIsRunningProfileUTF8) != ProfileName)
        return false;
    if (ShowWarning) ShowWarning(txtTimerIsExecutingStuff());
    return true;
}

void TSchedulerPage::btRunNowClick() {
    TFSyncMain& m = Window.Main;
    if (CheckIfServiceIsRunningW(m.CurrentProfileName)) return;
    m.DisableMenu();
    try {
        bool skip = false;
        m.RunIt(false, false, false, false, true, skip, false);
    } catch (const std::exception& E) {
        if (!quietEnd(E)) HandleUserException(E, nullptr);
    }
    if (TFProgress* progress = FProgress()) progress->StopEntirely(false);
    m.EnableMenu();
}

void TSchedulerPage::EndTimerProcess() {
    TdmSyncPipeClient* client = dmSyncPipeClient();
    if (!client) return;
    QarnCommand(msgEndTimerProcess, true, 3, false);
    for (int i = 0; i < 20 && (client->Pipe1().Connected() || client->Pipe2().Connected()); ++i) {
        ProcessMessages();
        if (Pause) Pause(100);
        ProcessMessages();
    }
    client->Pipe1().Disconnect(false);
    client->Pipe2().Disconnect(false);
    BackgroundSchedulerStartedAt = 0;
}

int TSchedulerPage::autostartChoice() {
    TOptionsEntry* o = Window.OptionsEntry;
    return o ? o->Options().cbAutostart->currentIndex() : -1;
}

void TSchedulerPage::setAutostartChoice(int Item) {
    TOptionsEntry* o = Window.OptionsEntry;
    if (!o) {
        // Without the program settings the choice is carried out directly.
        if (Item == 1) EnableBackgroundSchedulerAutostart();
        else DisableBackgroundSchedulerAutostart();
        return;
    }
    QComboBox* choice = o->Options().cbAutostart;
    if (choice->currentIndex() != Item) choice->setCurrentIndex(Item);
}

void TSchedulerPage::autostartWhenNeeded() {
    if (!UseServiceScheduler() && !SyncServiceRunning && autostartChoice() == 0) setAutostartChoice(1);
}

bool TSchedulerPage::DangerousProfilesForSchedulerExist() {
    bool found = false;
    TProfileCallbackParams params;
    Window.EnumerateProfiles(params, false,
                             [this, &found](const QString& Name, const QByteArray& Opt, TProfileCallbackParams&) {
                                 if (found || !OptStrRunsAutomatically(Opt)) return;
                                 std::unique_ptr<tProfile> p = Window.Main.NewProfile(Name);
                                 if (p && p->ReadFromRegistry(false, false) && p->IsDangerousProfile(true)) found = true;
                             });
    return found;
}
