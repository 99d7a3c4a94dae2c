// Running tools as child processes for the benchmarks that compare the program with cp and rsync:
// the wall time, the peak memory and the bytes a child gave the disk to write.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

struct TOutcome {
    bool Ok = false;
    double Seconds = 0;
    long PeakKiB = 0;
    int64_t WrittenBytes = 0;
    QByteArray Output;
};

inline int64_t envNumber(const char* Name, int64_t Default) {
    const char* v = std::getenv(Name);
    return v && *v ? std::strtoll(v, nullptr, 10) : Default;
}

// Tools that live in sbin are looked for there too: root's PATH need not name it.
inline QString findInPath(const QString& Program) {
    QStringList dirs = qEnvironmentVariable("PATH").split(u':', Qt::SkipEmptyParts);
    dirs << QStringLiteral("/usr/sbin") << QStringLiteral("/sbin");
    for (const QString& dir : dirs) {
        const QString candidate = dir + u'/' + Program;
        if (QFileInfo(candidate).isExecutable()) return candidate;
    }
    return QString();
}

// Runs Argv (Argv[0] a full path) with Env added to this process's environment: the wall time, the
// child's peak memory and the bytes the child (with every child of its own it waited for) gave the disk to write. Stdout is
// kept when Capture is set, else it goes to /dev/null like stderr.
//
// The bytes are ru_oublock × 512 from the child's own rusage, which Linux takes from the same
// counter as write_bytes in /proc/<pid>/io. That counter is charged when a page in the page cache
// is first dirtied (direct I/O: when it is submitted), not when it is written back, so it is whole
// the moment the child is reaped, whether or not its pages have reached the disk yet; a page
// dirtied twice before write-back counts once. A clone of shared blocks dirties nothing and counts
// nothing, and what the file system's own threads write (journal, metadata) is charged to no one,
// for either tool alike. The syncs before every run (see prepare) are there so that the previous
// preparation's write-back does not fall into the timed run.
inline TOutcome timed(const QStringList& Argv, const QStringList& Env = {}, const QString& WorkDir = QString(),
               bool Capture = false) {
    std::vector<QByteArray> args, envs;
    for (const QString& a : Argv) args.push_back(QFile::encodeName(a));
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "QUORVANTADEBUG=", 15) != 0) envs.emplace_back(*e);
    for (const QString& e : Env) envs.push_back(e.toLocal8Bit());
    std::vector<char*> argv, envp;
    for (QByteArray& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (QByteArray& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    if (Capture && ::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (Capture)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!WorkDir.isEmpty()) posix_spawn_file_actions_addchdir_np(&actions, QFile::encodeName(WorkDir).constData());
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    TOutcome out;
    const bool spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
    if (Capture) {
        ::close(pipeFds[1]);
        char buffer[4096];
        ssize_t n = 0;
        while (spawned && (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0) {
            if (n > 0)
                out.Output.append(buffer, n);
            else if (errno != EINTR)
                break;
        }
        ::close(pipeFds[0]);
    }
    if (spawned) {
        int status = 0;
        struct rusage usage {};
        if (::wait4(pid, &status, 0, &usage) == pid) {
            out.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            out.WrittenBytes = int64_t(usage.ru_oublock) * 512;
            out.PeakKiB = usage.ru_maxrss;
        }
    }
    out.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    return out;
}
