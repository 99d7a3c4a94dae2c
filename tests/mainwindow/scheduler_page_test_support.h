// The Scheduler page over the test window: its own pipes and coordination lock, a test clock,
// autostart entries in test folders, and the companion's start recorded instead of run.
#pragma once

#include "main_window_test_support.h"

#include "app/autostart.h"
#include "app/window/scheduler_page.h"
#include "app/window/window_joins.h"
#include "platform/named_mutex.h"
#include "platform/systemd_units.h"
#include "profile/app_state.h"
#include "profile/schedule.h"
#include "scheduler/sync_pipe_client.h"

#include <QDeadlineTimer>
#include <QThread>

#include <atomic>

class SchedulerPageFixture : public MainWindowFixture {
protected:
    std::unique_ptr<TSchedulerPage> page;
    QStringList started;  // "program arg arg"
    QStringList warnings;
    bool startWorks = true;
    bool joinPage = false;  // joined to the rest of the window as the program joins it
    std::atomic<int> pauses{0};
    TDateTime now = 46000.5;  // noon
    TAutostartPlaces savedPlaces;
    QTemporaryDir runtime_;

    void SetUp() override {
        MainWindowFixture::SetUp();
        SetScheduleClock([this] { return now; });
        // A started scheduler may turn the background scheduler's auto-start on: never in the
        // machine's own folders.
        savedPlaces = AutostartPlaces();
        SetAutostartPlaces({dir_.filePath(QStringLiteral("xdg-machine")), dir_.filePath(QStringLiteral("xdg-user"))});
        // The pipes and the coordination lock of this test alone.
        SetNamedMutexFolder(runtime_.path() + u'/');
        AppState().ShuttingDown = false;
        AppState().NeedToShutdownNow = 0;
    }
    void TearDown() override {
        page.reset();
        FreeSyncPipeClient();
        ConfigurationReadOnly = false;
        SetScheduleClock(nullptr);
        SetAutostartPlaces(savedPlaces);
        SetNamedMutexFolder(QString());
        SetSystemdUnitFolder(QString());
        AppState().ShuttingDown = false;
        AppState().NeedToShutdownNow = 0;
        MainWindowFixture::TearDown();
    }
    TSchedulerPage& makePage(const QStringList& Params = {}) {
        window(Params);
        page = std::make_unique<TSchedulerPage>(*window_);
        page->CompanionPath = QStringLiteral("/opt/q/quorvanta-service");
        page->StartProgram = [this](const QString& Program, const QStringList& Args) {
            started << (QStringList{Program} + Args).join(u' ');
            return startWorks;
        };
        page->ShowWarning = [this](const QString& Text) { warnings << Text; };
        page->Pause = [this](int) { ++pauses; };
        if (joinPage) JoinSchedulerPage(*window_, *page);
        return *page;
    }
    // Lets the service-control threads end (a minute at most: a busy machine starts them late).
    static bool controlThreadsDone() {
        const QDeadlineTimer deadline(60000);
        while (TSchedulerPage::ServiceControlThreadsRunning() > 0 && !deadline.hasExpired()) QThread::msleep(10);
        return TSchedulerPage::ServiceControlThreadsRunning() == 0;
    }
};
