// The program's main block: the shell with the windows, shown when a display is present.
#include "app/quorvanta_app.h"
#include "app/window/app_window_factory.h"
#include "dialogs/run_windows.h"
#include "ui/monitoring_window.h"
#include "ui/widget_localization_host.h"
#include "ui/windowed_question_host.h"

#include <QApplication>

int main(int argc, char** argv) {
    TAppHooks hooks;
    hooks.MakeGuiApplication = [](int& Argc, char** Argv) -> std::unique_ptr<QCoreApplication> {
        return std::make_unique<QApplication>(Argc, Argv);
    };
    hooks.MakeWindowedHost = [] {
        // With a display, runs show their progress, results and questions in windows.
        InstallRunWindows();
        // Language files and the branding's text changes reach the windows.
        InstallWidgetLocalizationHost();
        return std::unique_ptr<IQuestionHost>(new TWindowedQuestionHost);
    };
    // "Monitoring Tool..." opens the monitoring window beside the main window, which owns it; its
    // "Edit Profile..." opens the main window's profile editor on the other computer's profile.
    InstallMainWindow(hooks, [](IRemoteProfileEditor* Editor) { ShowMonitoringWindow(QApplication::activeWindow(), Editor); });
    return QuorvantaMain(argc, argv, hooks);
}
