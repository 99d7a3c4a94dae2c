#include "app/window/app_window_factory.h"

#include "app/quorvanta_app.h"
#include "app/sync_main.h"
#include "app/window/main_window.h"
#include "dialogs/internet_protocol_settings.h"
#include "dialogs/profile_form_transfer.h"
#include "dialogs/profile_settings_dialog.h"

#include <QTimer>

namespace {

class TProgramWindow : public IProgramWindow {
public:
    TProgramWindow(TFSyncMain& Main, std::function<void()> ShowMonitoringTool)
        : FMain(Main), FWindow(std::make_unique<TFSyncMainWindow>(Main)),
          FForms(std::make_unique<TProfileSettingsForms>(FWindow.get())) {
        FWindow->ShowMonitoringTool = std::move(ShowMonitoringTool);
        // Profiles fill the settings dialog and read it back through the controller.
        Main.ProfileSettingsForm = FForms.get();
        // Remote sides are edited in the protocol settings dialog, which also asks the walkers'
        // passwords.
        InstallRemoteSideEditing(*FForms->FJob, &Main);
        InstallRemoteSettingsPrompt();
    }
    ~TProgramWindow() override {
        UninstallRemoteSettingsPrompt();
        FMain.ProfileSettingsForm = nullptr;
        FForms.reset();
    }
    void FormShow() override { FWindow->FormShow(); }
    bool AutostartTimerEnabled() override { return FWindow->AutostartTimer->isActive(); }

private:
    TFSyncMain& FMain;
    std::unique_ptr<TFSyncMainWindow> FWindow;
    std::unique_ptr<TProfileSettingsForms> FForms;
};

}  // namespace

void InstallMainWindow(TAppHooks& Hooks, std::function<void()> ShowMonitoringTool) {
    Hooks.MakeMainWindow = [ShowMonitoringTool = std::move(ShowMonitoringTool)](TFSyncMain& Main) {
        return std::unique_ptr<IProgramWindow>(new TProgramWindow(Main, ShowMonitoringTool));
    };
}
