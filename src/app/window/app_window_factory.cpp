#include "app/window/app_window_factory.h"

#include "app/quorvanta_app.h"
#include "app/sync_main.h"
#include "app/window/main_window.h"
#include "app/window/profile_management.h"
#include "dialogs/internet_protocol_settings.h"
#include "dialogs/profile_settings_dialog.h"
#include "app/window/scheduler_page.h"
#include "app/window/window_joins.h"

#include <QTimer>

namespace {

class TProgramWindow : public IProgramWindow {
public:
    TProgramWindow(TFSyncMain& Main, std::function<void()> ShowMonitoringTool)
        : FWindow(std::make_unique<TFSyncMainWindow>(Main)) {
        FWindow->ShowMonitoringTool = std::move(ShowMonitoringTool);
        // Remote sides are edited in the protocol settings dialog, which also asks the walkers'
        // passwords.
        if (FWindow->Profiles && FWindow->Profiles->FJob) InstallRemoteSideEditing(*FWindow->Profiles->FJob, &Main);
        InstallRemoteSettingsPrompt();
        FSchedulerPage = std::make_unique<TSchedulerPage>(*FWindow);
        JoinSchedulerPage(*FWindow, *FSchedulerPage);
    }
    ~TProgramWindow() override { UninstallRemoteSettingsPrompt(); }
    void FormShow() override { FWindow->FormShow(); }
    bool AutostartTimerEnabled() override { return FWindow->AutostartTimer->isActive(); }

private:
    std::unique_ptr<TFSyncMainWindow> FWindow;
    std::unique_ptr<TSchedulerPage> FSchedulerPage;
};

}  // namespace

void InstallMainWindow(TAppHooks& Hooks, std::function<void()> ShowMonitoringTool) {
    Hooks.MakeMainWindow = [ShowMonitoringTool = std::move(ShowMonitoringTool)](TFSyncMain& Main) {
        return std::unique_ptr<IProgramWindow>(new TProgramWindow(Main, ShowMonitoringTool));
    };
}
