#include "app/window/app_window_factory.h"

#include "app/quorvanta_app.h"
#include "app/sync_main.h"
#include "app/window/main_window.h"

#include <QTimer>

namespace {

class TProgramWindow : public IProgramWindow {
public:
    TProgramWindow(TFSyncMain& Main, std::function<void()> ShowMonitoringTool)
        : FWindow(std::make_unique<TFSyncMainWindow>(Main)) {
        FWindow->ShowMonitoringTool = std::move(ShowMonitoringTool);
    }
    void FormShow() override { FWindow->FormShow(); }
    bool AutostartTimerEnabled() override { return FWindow->AutostartTimer->isActive(); }

private:
    std::unique_ptr<TFSyncMainWindow> FWindow;
};

}  // namespace

void InstallMainWindow(TAppHooks& Hooks, std::function<void()> ShowMonitoringTool) {
    Hooks.MakeMainWindow = [ShowMonitoringTool = std::move(ShowMonitoringTool)](TFSyncMain& Main) {
        return std::unique_ptr<IProgramWindow>(new TProgramWindow(Main, ShowMonitoringTool));
    };
}
