#include "foundation/shell_execute.h"

#include "foundation/config_locations.h"
#include "platform/os_error.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

QString ShellOpenProgram = QStringLiteral("xdg-open");
QString ElevationProgram = QStringLiteral("pkexec");

namespace {

constexpr intptr_t kShellOpenDone = 42;
constexpr intptr_t kShellFileNotFound = 2;
constexpr intptr_t kShellNoAssociation = 31;

struct Child {
    bool ended = false;
    uint32_t exitCode = STILL_ACTIVE;
};

std::mutex gChildrenLock;
std::map<pid_t, Child> gChildren;

uint32_t exitCodeOf(int status) {
    if (WIFEXITED(status)) return uint32_t(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return uint32_t(128 + WTERMSIG(status));
    return STILL_ACTIVE;
}

// Waits for a child nobody holds a handle to any more, so that it does not linger once it ends.
void reapInBackground(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// Starts argv[0] (looked up in PATH when it has no '/'); 0 and the last OS error on failure.
pid_t spawn(const QStringList& args, bool hidden) {
    std::vector<QByteArray> bytes;
    bytes.reserve(size_t(args.size()));
    for (const QString& a : args) bytes.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& b : bytes) argv.push_back(b.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    if (hidden)
        for (int fd = 0; fd <= 2; ++fd)
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // The child starts with no blocked signals and the usual actions, whatever this process's
    // threads have set up for themselves.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        SetLastOSErrorFromErrno(rc);
        return 0;
    }
    return pid;
}

// A path that exists but is no program: a folder, or a file without execute permission.
bool isDocument(const QString& file) {
    if (!file.contains(u'/')) return false;
    const QFileInfo fi(file);
    return fi.exists() && (fi.isDir() || !fi.isExecutable());
}

bool isAddress(const QString& s) { return s.contains(u"://") || s.startsWith(u"mailto:", Qt::CaseInsensitive); }

}  // namespace

intptr_t ShellOpen(const QString& document) {
    if (!isAddress(document) && !QFileInfo::exists(document)) return kShellFileNotFound;
    const pid_t pid = spawn({ShellOpenProgram, document}, false);
    if (pid == 0) return kShellNoAssociation;
    reapInBackground(pid);
    return kShellOpenDone;
}

intptr_t ShellExecuteProcess(const QString& file, const QString& parameters, bool closeHandle, bool hidden,
                             bool runAs) {
    const QString program = ExpandEnvVars(file);
    if (program.isEmpty()) {
        SetLastOSError(oserr::FileNotFound);
        return NoProcessHandle;
    }
    QStringList args;
    if (isDocument(program)) args = QStringList{ShellOpenProgram, program};
    else args = QStringList{program} + QProcess::splitCommand(parameters);
    if (runAs) args.prepend(ElevationProgram);

    const pid_t pid = spawn(args, hidden);
    if (pid == 0) return NoProcessHandle;
    if (closeHandle) {
        reapInBackground(pid);
    } else {
        std::lock_guard<std::mutex> lock(gChildrenLock);
        gChildren[pid] = Child{};
    }
    return intptr_t(pid);
}

bool GetExitCodeProcess(intptr_t process, uint32_t& exitCode) {
    std::lock_guard<std::mutex> lock(gChildrenLock);
    const auto it = gChildren.find(pid_t(process));
    if (process <= 0 || it == gChildren.end()) {
        SetLastOSError(oserr::InvalidHandle);
        return false;
    }
    Child& c = it->second;
    if (!c.ended) {
        int status = 0;
        pid_t r;
        do r = ::waitpid(pid_t(process), &status, WNOHANG);
        while (r < 0 && errno == EINTR);
        if (r == pid_t(process)) {
            c.ended = true;
            c.exitCode = exitCodeOf(status);
        } else if (r < 0) {
            // Someone else collected it; its code is lost.
            c.ended = true;
            c.exitCode = 0;
        }
    }
    exitCode = c.ended ? c.exitCode : STILL_ACTIVE;
    return true;
}

bool CloseProcessHandle(intptr_t process) {
    std::lock_guard<std::mutex> lock(gChildrenLock);
    const auto it = gChildren.find(pid_t(process));
    if (process <= 0 || it == gChildren.end()) {
        SetLastOSError(oserr::InvalidHandle);
        return false;
    }
    if (!it->second.ended) {
        int status = 0;
        if (::waitpid(pid_t(process), &status, WNOHANG) == 0) reapInBackground(pid_t(process));
    }
    gChildren.erase(it);
    return true;
}
