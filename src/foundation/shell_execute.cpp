#include "foundation/shell_execute.h"

#include "foundation/config_locations.h"
#include "platform/os_error.h"
#include "platform/file_names.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <pthread.h>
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
// How often StopProcessGroup looks whether the group has gone.
constexpr int kStopPollMs = 25;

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

// How spawn sets the child up.
struct SpawnSetup {
    // All three standard channels to /dev/null.
    bool hidden = false;
    // The child leads a process group of its own.
    bool ownGroup = false;
    // Empty: this process's working folder.
    QString workingFolder;
    // Captured channels: the child's ends of the two pipes, or -1.
    int childInput = -1;
    int childOutput = -1;
    // A session of its own instead of only a process group.
    bool newSession = false;
    // Items put over this process's environment for the child; empty: the environment as it is.
    QStringList environment;
};

// Starts argv[0] (looked up in PATH when it has no '/'); 0 and the last OS error on failure.
pid_t spawn(const QStringList& args, const SpawnSetup& setup) {
    std::vector<QByteArray> bytes;
    bytes.reserve(size_t(args.size()));
    for (const QString& a : args) bytes.push_back(fsname::Encode(a));
    std::vector<char*> argv;
    for (QByteArray& b : bytes) argv.push_back(b.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    if (setup.childInput >= 0 && setup.childOutput >= 0) {
        posix_spawn_file_actions_adddup2(&actions, setup.childInput, 0);
        posix_spawn_file_actions_adddup2(&actions, setup.childOutput, 1);
        posix_spawn_file_actions_adddup2(&actions, setup.childOutput, 2);
    } else if (setup.hidden) {
        for (int fd = 0; fd <= 2; ++fd)
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    const QByteArray folder = fsname::Encode(setup.workingFolder);
    if (!folder.isEmpty()) posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
    // The child starts with no blocked signals and the usual actions, whatever this process's
    // threads have set up for themselves.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // A new session makes the child the leader of a new process group as well; asking for the
    // group besides would fail, as a session leader cannot change its group.
    if (setup.newSession) {
        flags |= POSIX_SPAWN_SETSID;
    } else if (setup.ownGroup) {
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, flags);

    std::vector<QByteArray> envBytes;
    std::vector<char*> envp;
    if (!setup.environment.isEmpty()) {
        envBytes = MergedEnvironment(setup.environment);
        for (QByteArray& b : envBytes) envp.push_back(b.data());
        envp.push_back(nullptr);
    }

    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        SetLastOSErrorFromErrno(rc);
        return 0;
    }
    return pid;
}

void keepHandle(pid_t pid) {
    std::lock_guard<std::mutex> lock(gChildrenLock);
    gChildren[pid] = Child{};
}

// Collects the child when it has ended; the caller holds gChildrenLock.
void pollChild(pid_t pid, Child& c) {
    if (c.ended) return;
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid, &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == pid) {
        c.ended = true;
        c.exitCode = exitCodeOf(status);
    } else if (r < 0) {
        // Someone else collected it; its code is lost.
        c.ended = true;
        c.exitCode = 0;
    }
}

// The table entry of an open handle; nullptr with the last OS error 6 for any other value. The
// caller holds gChildrenLock.
Child* findChild(intptr_t process) {
    const auto it = gChildren.find(pid_t(process));
    if (process <= 0 || it == gChildren.end()) {
        SetLastOSError(oserr::InvalidHandle);
        return nullptr;
    }
    return &it->second;
}

// The process has ended (its code is in the table), or the handle is no open one.
bool leaderEnded(intptr_t process) {
    std::lock_guard<std::mutex> lock(gChildrenLock);
    Child* c = findChild(process);
    if (c == nullptr) return true;
    pollChild(pid_t(process), *c);
    return c->ended;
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
    const pid_t pid = spawn({ShellOpenProgram, document}, SpawnSetup{});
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

    SpawnSetup setup;
    setup.hidden = hidden;
    const pid_t pid = spawn(args, setup);
    if (pid == 0) return NoProcessHandle;
    if (closeHandle) reapInBackground(pid);
    else keepHandle(pid);
    return intptr_t(pid);
}

std::vector<QByteArray> MergedEnvironment(const QStringList& Overrides) {
    std::vector<QByteArray> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
    for (const QString& item : Overrides) {
        const QByteArray bytes = fsname::Encode(item);
        const qsizetype eq = bytes.indexOf('=');
        if (eq <= 0) continue;
        const QByteArray prefix = bytes.left(eq + 1);
        std::erase_if(env, [&](const QByteArray& e) { return e.startsWith(prefix); });
        env.push_back(bytes);
    }
    return env;
}

intptr_t StartProcessArgv(const QStringList& Args, const QString& WorkingFolder, TChildChannels Channels,
                          bool OpenDocuments, const TChildPipes* Pipes, const TChildStart& Start) {
    if (Args.isEmpty() || Args.first().isEmpty()) {
        SetLastOSError(oserr::FileNotFound);
        return NoProcessHandle;
    }
    QStringList args = Args;
    if (OpenDocuments && (isDocument(args.first()) || isAddress(args.first())))
        args = QStringList{ShellOpenProgram, args.first()};
    SpawnSetup setup;
    setup.ownGroup = true;
    setup.newSession = Start.NewSession;
    setup.environment = Start.Environment;
    setup.workingFolder = WorkingFolder;
    setup.hidden = Channels == TChildChannels::None;
    if (Channels == TChildChannels::Captured) {
        if (Pipes == nullptr || !Pipes->IsOpen()) {
            SetLastOSError(oserr::InvalidHandle);
            return NoProcessHandle;
        }
        setup.childInput = Pipes->ChildInput;
        setup.childOutput = Pipes->ChildOutput;
    }
    const pid_t pid = spawn(args, setup);
    if (pid == 0) return NoProcessHandle;
    keepHandle(pid);
    return intptr_t(pid);
}

bool GetExitCodeProcess(intptr_t process, uint32_t& exitCode) {
    std::lock_guard<std::mutex> lock(gChildrenLock);
    Child* c = findChild(process);
    if (c == nullptr) return false;
    pollChild(pid_t(process), *c);
    exitCode = c->ended ? c->exitCode : STILL_ACTIVE;
    return true;
}

bool CloseProcessHandle(intptr_t process) {
    std::lock_guard<std::mutex> lock(gChildrenLock);
    Child* c = findChild(process);
    if (c == nullptr) return false;
    pollChild(pid_t(process), *c);
    if (!c->ended) reapInBackground(pid_t(process));
    gChildren.erase(pid_t(process));
    return true;
}

void StopProcessGroup(intptr_t process, int GraceMilliseconds) {
    {
        std::lock_guard<std::mutex> lock(gChildrenLock);
        if (findChild(process) == nullptr) return;
    }
    const pid_t group = pid_t(process);
    ::kill(-group, SIGTERM);
    // A group is gone once its leader has been collected and no member is left; members that ended
    // but that nobody collected still count, and only make the wait run its full length.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(GraceMilliseconds);
    for (;;) {
        if (leaderEnded(process) && ::kill(-group, 0) < 0 && errno == ESRCH) return;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kStopPollMs));
    }
    ::kill(-group, SIGKILL);
    // A killed leader is collected at once, so its code is in the table when the caller asks.
    for (int i = 0; i < 1000 / kStopPollMs && !leaderEnded(process); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(kStopPollMs));
}

// ---- Pipes of a captured child.

TChildPipes::~TChildPipes() { Close(); }

bool TChildPipes::Create() {
    Close();
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        SetLastOSErrorFromErrno(errno);
        return false;
    }
    if (::pipe2(in, O_CLOEXEC) != 0) {
        SetLastOSErrorFromErrno(errno);
        ::close(out[0]);
        ::close(out[1]);
        return false;
    }
    OutputRead = out[0];
    ChildOutput = out[1];
    ChildInput = in[0];
    InputWrite = in[1];
    // This side never waits on the child: reads take what is there, writes what fits.
    ::fcntl(OutputRead, F_SETFL, ::fcntl(OutputRead, F_GETFL) | O_NONBLOCK);
    ::fcntl(InputWrite, F_SETFL, ::fcntl(InputWrite, F_GETFL) | O_NONBLOCK);
    return true;
}

void TChildPipes::CloseChildEnds() {
    for (int* fd : {&ChildInput, &ChildOutput})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}

void TChildPipes::Close() {
    CloseChildEnds();
    for (int* fd : {&OutputRead, &InputWrite})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}

QByteArray TChildPipes::ReadAvailable(int MaxBytes) {
    if (OutputRead < 0 || MaxBytes <= 0) return QByteArray();
    QByteArray buf(MaxBytes, Qt::Uninitialized);
    ssize_t n;
    do n = ::read(OutputRead, buf.data(), size_t(MaxBytes));
    while (n < 0 && errno == EINTR);
    if (n <= 0) return QByteArray();
    buf.truncate(qsizetype(n));
    return buf;
}

bool TChildPipes::WriteInput(const QByteArray& Bytes) {
    if (InputWrite < 0) {
        SetLastOSError(oserr::InvalidHandle);
        return false;
    }
    // A child that has closed its input would raise SIGPIPE, which ends this process unless it is
    // held back: block it on this thread and take a pending one away before unblocking.
    sigset_t pipeSignal, old;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
    qsizetype done = 0;
    int err = 0;
    while (done < Bytes.size()) {
        const ssize_t n = ::write(InputWrite, Bytes.constData() + done, size_t(Bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            break;
        }
        done += n;
    }
    if (err == EPIPE) {
        const timespec zero{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (err != 0) {
        SetLastOSErrorFromErrno(err);
        return false;
    }
    return true;
}
