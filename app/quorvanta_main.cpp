// The program users, the scheduler and the service start. It links no window library: a start
// without a display runs here alone, and a start with a display becomes the window program
// (quorvanta-windows beside this file) with the same arguments, environment and process id.
#include "exit_memory.h"
#include "app/quorvanta_app.h"

#include <QCoreApplication>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// The status of a start whose windows cannot be shown because the window program is missing.
constexpr int windowProgramMissing = 127;

// The window program's path: beside this program's own file.
std::string windowProgramPath() {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "quorvanta-windows";
    std::string path(self, size_t(n));
    const size_t slash = path.rfind('/');
    return path.substr(0, slash == std::string::npos ? 0 : slash + 1) + "quorvanta-windows";
}

// Replaces this process with the window program; returns only when that fails, after saying so.
// Nothing before this moment wrote a file, took a lock or opened a socket, so the window program
// starts from the same state as a first start.
[[noreturn]] void becomeWindowProgram(char** Argv) {
    const std::string program = windowProgramPath();
    ::execv(program.c_str(), Argv);
    const int error = errno;
    std::fprintf(stderr,
                 "quorvanta: a display is present, but the window program %s cannot be started (%s).\n"
                 "Install it beside this program, or run the command line without windows by leaving "
                 "DISPLAY and WAYLAND_DISPLAY unset.\n",
                 program.c_str(), std::strerror(error));
    std::fflush(stderr);
    std::_Exit(windowProgramMissing);
}

}  // namespace

int main(int argc, char** argv) {
    TAppHooks hooks;
    hooks.MakeGuiApplication = [](int&, char** Argv) -> std::unique_ptr<QCoreApplication> { becomeWindowProgram(Argv); };
    const int status = QuorvantaMain(argc, argv, hooks);
    MarkProcessEnding();
    return status;
}
