#include "app/window/app_window_factory.h"

#include "app/quorvanta_app.h"
#include "app/sync_main.h"
#include "app/window/main_window.h"
#include "app/window/profile_management.h"
#include "app/window/remote_profile_editor.h"
#include "dialogs/internet_protocol_settings.h"
#include "dialogs/profile_settings_dialog.h"
#include "app/window/scheduler_page.h"
#include "app/window/window_email_answers.h"
#include "app/window/window_joins.h"

#include "ui/window_fit.h"

#include <QMainWindow>
#include <QTimer>

namespace {

class TProgramWindow : public IProgramWindow {
public:
    TProgramWindow(TFSyncMain& Main, std::function<void(IRemoteProfileEditor*)> ShowMonitoringTool)
        : FWindow(std::make_unique<TFSyncMainWindow>(Main)),
          FRemoteEditor(std::make_unique<TRemoteProfileEditor>(*FWindow)) {
        if (ShowMonitoringTool)
            FWindow->ShowMonitoringTool = [Show = std::move(ShowMonitoringTool), Editor = FRemoteEditor.get()] {
                Show(Editor);
            };
        // Remote sides are edited in the protocol settings dialog, which also asks the walkers'
        // passwords.
        if (FWindow->Profiles && FWindow->Profiles->FJob) InstallRemoteSideEditing(*FWindow->Profiles->FJob, &Main);
        InstallRemoteSettingsPrompt();
        FSchedulerPage = std::make_unique<TSchedulerPage>(*FWindow);
        JoinSchedulerPage(*FWindow, *FSchedulerPage);
        FEmailAnswers = std::make_unique<TWindowEmailAnswers>(*FWindow, FSchedulerPage->Scheduler());
    }
    ~TProgramWindow() override { UninstallRemoteSettingsPrompt(); }
    void FormShow() override { FWindow->FormShow(); }
    bool AutostartTimerEnabled() override { return FWindow->AutostartTimer->isActive(); }
    void BringForward() override {
        QMainWindow& w = *FWindow;
        if (w.isMinimized() || !w.isVisible()) w.showNormal();
        w.raise();
        w.activateWindow();
        // A modal dialog of this window stays in front of it.
        FWindow->MakeSureChildWindowsAreInFront();
    }
    void PlaceApart() override {
        // Down and to the right by about a title bar, or up and to the left where the work area
        // ends, so the other window's title and edges stay in sight.
        QMainWindow& w = *FWindow;
        const QRect area = WorkAreaOf(w);
        const QRect frame = w.frameGeometry();
        const int step = 64;
        int dx = frame.right() + step <= area.right() ? step : -step;
        int dy = frame.bottom() + step <= area.bottom() ? step : -step;
        if (frame.left() + dx < area.left()) dx = 0;
        if (frame.top() + dy < area.top()) dy = 0;
        w.move(w.pos() + QPoint(dx, dy));
    }

private:
    std::unique_ptr<TFSyncMainWindow> FWindow;
    // Edits the profiles of other computers' schedulers for the monitoring window.
    std::unique_ptr<TRemoteProfileEditor> FRemoteEditor;
    std::unique_ptr<TSchedulerPage> FSchedulerPage;
    std::unique_ptr<TWindowEmailAnswers> FEmailAnswers;
};

}  // namespace

void InstallMainWindow(TAppHooks& Hooks, std::function<void(IRemoteProfileEditor*)> ShowMonitoringTool) {
    Hooks.MakeMainWindow = [ShowMonitoringTool = std::move(ShowMonitoringTool)](TFSyncMain& Main) {
        return std::unique_ptr<IProgramWindow>(new TProgramWindow(Main, ShowMonitoringTool));
    };
}
