#include "platform/shutdown_inhibitor.h"
#include "platform/file_names.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// logind answers an Inhibit call within its D-Bus timeout; a decision not made in this time is
// left to the helper, which keeps trying on its own.
constexpr auto kDecisionWait = std::chrono::seconds(5);
// The helper ends at once on SIGTERM; one that does not within this time is killed.
constexpr auto kStopWait = std::chrono::seconds(5);
constexpr auto kPollInterval = std::chrono::milliseconds(10);

bool IsDirectory(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsSocket(const QByteArray& path) {
    struct stat st {};
    return ::stat(path.constData(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The system bus's socket, from DBUS_SYSTEM_BUS_ADDRESS ("unix:path=...,guid=...") or its
// default place. None for an address that is not a socket path (the bus is then assumed up).
std::optional<QByteArray> SystemBusSocket() {
    const QByteArray address = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (address.isEmpty()) return QByteArray("/run/dbus/system_bus_socket");
    const QByteArray key = "unix:path=";
    const qsizetype at = address.indexOf(key);
    if (at < 0) return std::nullopt;
    QByteArray path = address.mid(at + key.size());
    for (qsizetype i = 0; i < path.size(); ++i)
        if (path[i] == ',' || path[i] == ';') {
            path.truncate(i);
            break;
        }
    return path;
}

// logind runs where systemd is the init system and the system bus it answers on is up. A logind
// that is not there after all makes systemd-inhibit fail, which Acquire reports.
bool LogindCanRun() {
    if (!IsDirectory("/run/systemd/system")) return false;
    const std::optional<QByteArray> socket = SystemBusSocket();
    return !socket || IsSocket(*socket);
}

// True when process pid has at least one child: systemd-inhibit starts its command only after
// logind granted the lock.
bool HasChildProcess(pid_t pid) {
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (children.open(QIODevice::ReadOnly)) return !children.readAll().trimmed().isEmpty();
    // A kernel without the children list: look for a process whose parent is pid.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        entry.toInt(&numeric);
        if (!numeric) continue;
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        // "pid (comm) state ppid ...": comm may hold blanks and parentheses, so read after the last ')'.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 1).simplified().split(' ');
        if (fields.size() >= 2 && fields[1].toLongLong() == pid) return true;
    }
    return false;
}

// Starts argv in a process group of its own, with default signal handling, an empty signal
// mask and /dev/null as its standard files. 0 when it cannot be started.
pid_t SpawnHelper(const std::vector<QByteArray>& args) {
    std::vector<char*> argv;
    for (const QByteArray& a : args) argv.push_back(const_cast<char*>(a.constData()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : 0;
}

}  // namespace

TShutdownInhibitor::TShutdownInhibitor(QString program) : program_(std::move(program)) {}

TShutdownInhibitor::~TShutdownInhibitor() { Release(); }

bool TShutdownInhibitor::Acquire(const QString& reason) {
    Release();
    if (program_.isEmpty()) return false;
    const std::vector<QByteArray> args = {fsname::Encode(program_),
                                          QByteArray("--what=shutdown"),
                                          QByteArray("--why=") + reason.toUtf8(),
                                          QByteArray("--mode=block"),
                                          QByteArray("sleep"),
                                          QByteArray("infinity")};
    pid_ = SpawnHelper(args);
    if (pid_ == 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + kDecisionWait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (HelperEnded()) return false;
        if (HasChildProcess(pid_)) return true;
        std::this_thread::sleep_for(kPollInterval);
    }
    return false;
}

void TShutdownInhibitor::Release() {
    if (pid_ == 0) return;
    if (HelperEnded()) return;
    // The whole group: the helper and the command it holds the lock for.
    ::kill(-pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopWait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (HelperEnded()) return;
        std::this_thread::sleep_for(kPollInterval);
    }
    ::kill(-pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = 0;
}

bool TShutdownInhibitor::IsBlocked() { return pid_ != 0 && !HelperEnded() && HasChildProcess(pid_); }

bool TShutdownInhibitor::HelperEnded() {
    if (pid_ == 0) return true;
    pid_t r;
    do {
        r = ::waitpid(pid_, nullptr, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    pid_ = 0;  // reaped, or no longer our child
    return true;
}

namespace {

struct TBlockReason {
    QString reason;
    std::unique_ptr<TShutdownInhibitor> inhibitor;
};

struct TShutdownBlockState {
    std::mutex lock;
    bool programLookedUp = false;
    QString program;
    std::map<QObject*, TBlockReason> windows;
};

TShutdownBlockState& State() {
    static TShutdownBlockState state;
    return state;
}

QString ProgramLocked(TShutdownBlockState& s) {
    if (!s.programLookedUp) {
        s.programLookedUp = true;
        const QString path = QStandardPaths::findExecutable(QStringLiteral("systemd-inhibit"));
        s.program = !path.isEmpty() && LogindCanRun() ? path : QString();
    }
    return s.program;
}

}  // namespace

QString ShutdownInhibitProgram() {
    TShutdownBlockState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return ProgramLocked(s);
}

void SetShutdownInhibitProgram(const QString& program) {
    TShutdownBlockState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.programLookedUp = true;
    s.program = program;
}

void SetShutdownBlockReason(QObject* window, const QString& text) {
    TShutdownBlockState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    TBlockReason next;
    next.reason = text;
    const QString program = ProgramLocked(s);
    if (!program.isEmpty()) {
        next.inhibitor = std::make_unique<TShutdownInhibitor>(program);
        next.inhibitor->Acquire(text);
    }
    // Assigning lets the previous helper go only now that the new one holds its lock.
    s.windows[window] = std::move(next);
}

void ClearShutdownBlockReason(QObject* window) {
    TShutdownBlockState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.windows.erase(window);
}

bool ShutdownBlocked(QObject* window) {
    TShutdownBlockState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    const auto it = s.windows.find(window);
    return it != s.windows.end() && it->second.inhibitor && it->second.inhibitor->IsBlocked();
}

QString ShutdownBlockReasonText(QObject* window) {
    TShutdownBlockState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    const auto it = s.windows.find(window);
    return it != s.windows.end() ? it->second.reason : QString();
}
