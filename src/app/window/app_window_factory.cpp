#include "app/window/app_window_factory.h"

#include "app/quorvanta_app.h"
#include "app/sync_main.h"
#include "app/window/main_window.h"
#include "app/window/scheduler_page.h"
#include "dialogs/profile_form_transfer.h"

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
        FSchedulerPage = std::make_unique<TSchedulerPage>(*FWindow);
    }
    ~TProgramWindow() override {
        FSchedulerPage.reset();
        FMain.ProfileSettingsForm = nullptr;
        FForms.reset();
    }
    void FormShow() override { FWindow->FormShow(); }
    bool AutostartTimerEnabled() override { return FWindow->AutostartTimer->isActive(); }

private:
    TFSyncMain& FMain;
    std::unique_ptr<TFSyncMainWindow> FWindow;
    std::unique_ptr<TProfileSettingsForms> FForms;
    std::unique_ptr<TSchedulerPage> FSchedulerPage;
};

}  // namespace

void InstallMainWindow(TAppHooks& Hooks, std::function<void()> ShowMonitoringTool) {
    Hooks.MakeMainWindow = [ShowMonitoringTool = std::move(ShowMonitoringTool)](TFSyncMain& Main) {
        return std::unique_ptr<IProgramWindow>(new TProgramWindow(Main, ShowMonitoringTool));
    };
}
