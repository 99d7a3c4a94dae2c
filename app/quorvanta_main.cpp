// The program's main block: the shell with the windows, shown when a display is present.
#include "app/quorvanta_app.h"
#include "app/window/app_window_factory.h"
#include "ui/windowed_question_host.h"

#include <QApplication>

int main(int argc, char** argv) {
    TAppHooks hooks;
    hooks.MakeGuiApplication = [](int& Argc, char** Argv) -> std::unique_ptr<QCoreApplication> {
        return std::make_unique<QApplication>(Argc, Argv);
    };
    hooks.MakeWindowedHost = [] { return std::unique_ptr<IQuestionHost>(new TWindowedQuestionHost); };
    InstallMainWindow(hooks);
    return QuorvantaMain(argc, argv, hooks);
}
