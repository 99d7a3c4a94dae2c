// The window program: the shell with the windows. The program users start (quorvanta, beside this
// one) carries no window library and hands a start with a display over to this one, unchanged.
#include "exit_memory.h"
#include "app/quorvanta_app.h"
#include "app/window/app_window_factory.h"
#include "dialogs/run_windows.h"
#include "foundation/config_locations.h"
#include "platform/file_names.h"
#include "ui/monitoring_window.h"
#include "ui/widget_localization_host.h"
#include "ui/windowed_question_host.h"

#include <QApplication>
#include <QFileInfo>

#include <climits>
#include <unistd.h>

namespace {

// What the program writes into autostart entries and units, starts again, names in a command line
// and looks beside for its settings is the program users start, not this one: the sibling
// quorvanta when it is there, else this file.
void NameTheStartedProgram() {
    TConfigLocations where = ConfigLocations();
    if (!where.ProgramFile.isEmpty()) return;
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    const QString program = QFileInfo(fsname::Decode(QByteArray(self, int(n)))).absolutePath() + QStringLiteral("/quorvanta");
    if (!QFileInfo(program).isExecutable()) return;
    where.ProgramFile = program;
    SetConfigLocations(where);
}

}  // namespace

int main(int argc, char** argv) {
    NameTheStartedProgram();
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
    const int status = QuorvantaMain(argc, argv, hooks);
    MarkProcessEnding();
    return status;
}
