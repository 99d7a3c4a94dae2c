// The whole program against its peers on one disk: "quorvanta /RUN=P /U" (P an exact mirror) side
// by side with "cp -a" and "rsync -a" (and "rclone sync" and "unison -batch" where installed):
//   1. the first copy of 100,000 files of 1 KiB in 1,000 folders into an empty folder;
//   2. the same again with nothing changed ("rsync -an" for rsync; cp has no such run);
//   3. after 1,000 changed files;
//   4. one file of 1 GiB.
// Printed: each tool's time, its ratio to rsync, and the peak memory of the program's comparison
// (the nothing-changed run) per entry, also less the memory of a run of a single file.
//
// Not a test: run it by hand, e.g. TMPDIR=/var/tmp build/bin/run_vs_peers_bench. The program is
// found beside this one (or as QUORVANTA_BIN). QUORVANTA_BENCH_FILES, QUORVANTA_BENCH_FOLDERS and
// QUORVANTA_BENCH_BIG_BYTES change the sizes. Everything is made in a folder of its own below
// $TMPDIR, which is removed at the end. Dirty pages are written out between runs, outside the
// timing.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <optional>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

struct TOutcome {
    bool Ok = false;
    double Seconds = 0;
    long PeakKiB = 0;
};

int64_t envNumber(const char* Name, int64_t Default) {
    const char* v = std::getenv(Name);
    return v && *v ? std::strtoll(v, nullptr, 10) : Default;
}

QString findInPath(const QString& Program) {
    for (const QString& dir : qEnvironmentVariable("PATH").split(u':', Qt::SkipEmptyParts)) {
        const QString candidate = dir + u'/' + Program;
        if (QFileInfo(candidate).isExecutable()) return candidate;
    }
    return QString();
}

// Runs Argv (Argv[0] a full path) with Env added to this process's environment; the wall time
// and the child's peak memory. Output goes to /dev/null.
TOutcome timed(const QStringList& Argv, const QStringList& Env = {}, const QString& WorkDir = QString()) {
    std::vector<QByteArray> args, envs;
    for (const QString& a : Argv) args.push_back(QFile::encodeName(a));
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    for (const QString& e : Env) envs.push_back(e.toLocal8Bit());
    std::vector<char*> argv, envp;
    for (QByteArray& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (QByteArray& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!WorkDir.isEmpty()) posix_spawn_file_actions_addchdir_np(&actions, QFile::encodeName(WorkDir).constData());
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    TOutcome out;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        struct rusage usage {};
        if (::wait4(pid, &status, 0, &usage) == pid) {
            out.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            out.PeakKiB = usage.ru_maxrss;
        }
    }
    out.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    return out;
}

// Writes dirty pages out so that one tool's write-back does not land in the next one's time.
void settle() { ::sync(); }

void writeFile(const QString& Path, const QByteArray& Content, int64_t UnixSeconds) {
    QFile f(Path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(Content) != Content.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(Path));
        std::exit(2);
    }
    f.close();
    struct timeval tv[2] = {{UnixSeconds, 0}, {UnixSeconds, 0}};
    ::utimes(QFile::encodeName(Path).constData(), tv);
}

QByteArray content(int64_t Seed, int Size) {
    QByteArray data(Size, Qt::Uninitialized);
    uint64_t x = 0x9E3779B97F4A7C15ull ^ uint64_t(Seed);
    for (int i = 0; i < Size; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        data[i] = char('a' + x % 26);
    }
    return data;
}

class TBench {
public:
    TBench() {
        QString tmp = qEnvironmentVariable("TMPDIR");
        if (tmp.isEmpty()) tmp = QStringLiteral("/tmp");
        Root = tmp + QStringLiteral("/quorvanta-peers-") + QString::number(::getpid());
        Program = qEnvironmentVariable("QUORVANTA_BIN");
        if (Program.isEmpty())
            Program = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath() +
                      QStringLiteral("/quorvanta");
        for (const char* tool : {"cp", "rsync", "rclone", "unison"}) Tools[tool] = findInPath(tool);
        for (const char* d : {"home", "config", "runtime", "tmp", "logs"}) QDir().mkpath(path(d));
        ::chmod(QFile::encodeName(path("runtime")).constData(), 0700);
    }
    ~TBench() { QDir(Root).removeRecursively(); }

    QString path(const QString& Rel) const { return Root + u'/' + Rel; }
    bool has(const char* Tool) const { return !Tools.at(Tool).isEmpty(); }

    QStringList programEnv() const {
        return {"HOME=" + path("home"), "XDG_CONFIG_HOME=" + path("config"), "XDG_DATA_HOME=" + path("home/data"),
                "XDG_RUNTIME_DIR=" + path("runtime"), "TMPDIR=" + path("tmp")};
    }
    TOutcome quorvanta(const QStringList& Args) {
        return timed(QStringList{Program} + Args + QStringList{"/INI=" + path("Quorvanta.ini"), "/LOGPATH=" + path("logs/")},
                     programEnv(), path("home"));
    }
    // A stored exact mirror from Left to Right.
    bool addProfile(const QString& Name, const QString& Left, const QString& Right) {
        QDir().mkpath(Right);
        return quorvanta({"ADD", "/NEWNAME=" + Name, "/LEFT=" + Left, "/RIGHT=" + Right, "/L2R=Yes", "/R2L=No",
                          "/MODE=EXACTMIRROR", "/UADel=Yes", "/UADelPerc=100", "/UASpecWarn=No"})
            .Ok;
    }
    TOutcome run(const QString& Tool, const QStringList& Args) {
        settle();
        return timed(QStringList{Tools.at(Tool.toStdString())} + Args);
    }

    QString Root, Program;
    std::map<std::string, QString> Tools;
};

struct TRow {
    QString Tool;
    TOutcome Outcome;
};

void report(const char* Phase, const std::vector<TRow>& Rows) {
    std::optional<double> rsync;
    for (const TRow& r : Rows)
        if (r.Tool.startsWith(u"rsync") && r.Outcome.Ok) rsync = r.Outcome.Seconds;
    std::printf("\n%s\n", Phase);
    for (const TRow& r : Rows) {
        std::printf("  %-22s %9.3f s", qPrintable(r.Tool), r.Outcome.Seconds);
        if (!r.Outcome.Ok) std::printf("  FAILED");
        if (rsync && *rsync > 0) std::printf("  %6.2f x rsync", r.Outcome.Seconds / *rsync);
        std::printf("\n");
    }
    std::fflush(stdout);
}

}  // namespace

int main() {
    const int64_t files = envNumber("QUORVANTA_BENCH_FILES", 100000);
    const int64_t folders = std::max<int64_t>(1, envNumber("QUORVANTA_BENCH_FOLDERS", 1000));
    const int64_t bigBytes = envNumber("QUORVANTA_BENCH_BIG_BYTES", int64_t(1) << 30);
    TBench b;
    if (!QFileInfo(b.Program).isExecutable() || !b.has("cp") || !b.has("rsync")) {
        std::fprintf(stderr, "needs %s, cp and rsync\n", qPrintable(b.Program));
        return 2;
    }
    std::printf("Folder: %s\n%lld files of 1 KiB in %lld folders; one file of %lld bytes\n", qPrintable(b.Root),
                (long long)files, (long long)folders, (long long)bigBytes);
    for (const char* tool : {"rclone", "unison"})
        if (!b.has(tool)) std::printf("%s is not installed: left out\n", tool);

    // The source tree.
    const QString src = b.path("src");
    for (int64_t d = 0; d < folders; ++d) QDir().mkpath(src + QStringLiteral("/d%1").arg(d));
    for (int64_t n = 0; n < files; ++n)
        writeFile(src + QStringLiteral("/d%1/f%2.txt").arg(n % folders).arg(n), content(n, 1024), 1600000000 + n);
    const QStringList peers = {"cp", "rsync", "rclone", "unison"};
    const auto dest = [&](const QString& tool) { return b.path("dst_" + tool); };
    if (!b.addProfile("P", src, dest("quorvanta"))) {
        std::fprintf(stderr, "the profile could not be stored\n");
        return 2;
    }
    QDir().mkpath(dest("unison"));

    // 1. First copy into an empty folder.
    std::vector<TRow> rows;
    settle();
    rows.push_back({"quorvanta", b.quorvanta({"/RUN=P", "/U"})});
    rows.push_back({"cp -a", b.run("cp", {"-a", src, dest("cp")})});
    rows.push_back({"rsync -a", b.run("rsync", {"-a", src + u'/', dest("rsync") + u'/'})});
    if (b.has("rclone")) rows.push_back({"rclone sync", b.run("rclone", {"sync", src, dest("rclone")})});
    if (b.has("unison"))
        rows.push_back({"unison -batch", b.run("unison", {src, dest("unison"), "-batch", "-auto", "-times"})});
    report("1. First copy into an empty folder", rows);

    // 2. Nothing changed.
    rows.clear();
    settle();
    const TOutcome compare = b.quorvanta({"/RUN=P", "/U"});
    rows.push_back({"quorvanta", compare});
    rows.push_back({"rsync -an", b.run("rsync", {"-an", src + u'/', dest("rsync") + u'/'})});
    if (b.has("rclone")) rows.push_back({"rclone sync", b.run("rclone", {"sync", src, dest("rclone")})});
    if (b.has("unison"))
        rows.push_back({"unison -batch", b.run("unison", {src, dest("unison"), "-batch", "-auto", "-times"})});
    report("2. The same again, nothing changed", rows);

    // The memory of a run of one file: what the program takes besides the entries.
    QDir().mkpath(b.path("one"));
    writeFile(b.path("one/f"), "x", 1600000000);
    b.addProfile("One", b.path("one"), b.path("dst_one"));
    b.quorvanta({"/RUN=One", "/U"});
    const TOutcome baseline = b.quorvanta({"/RUN=One", "/U"});
    const double entries = double(files + folders);
    std::printf("  peak memory of the comparison: %ld KiB, %.0f bytes per entry (%.0f bytes per entry above a "
                "run of one file, %ld KiB)\n",
                compare.PeakKiB, compare.PeakKiB * 1024.0 / entries,
                (compare.PeakKiB - baseline.PeakKiB) * 1024.0 / entries, baseline.PeakKiB);

    // 3. After 1,000 changed files.
    const int64_t changed = std::min<int64_t>(1000, files);
    for (int64_t i = 0; i < changed; ++i) {
        const int64_t n = i * (files / changed);
        writeFile(src + QStringLiteral("/d%1/f%2.txt").arg(n % folders).arg(n), content(n + 7, 1024), 1700000000 + n);
    }
    rows.clear();
    settle();
    rows.push_back({"quorvanta", b.quorvanta({"/RUN=P", "/U"})});
    rows.push_back({"cp -a", b.run("cp", {"-a", src + QStringLiteral("/."), dest("cp")})});
    rows.push_back({"rsync -a", b.run("rsync", {"-a", src + u'/', dest("rsync") + u'/'})});
    if (b.has("rclone")) rows.push_back({"rclone sync", b.run("rclone", {"sync", src, dest("rclone")})});
    if (b.has("unison"))
        rows.push_back({"unison -batch", b.run("unison", {src, dest("unison"), "-batch", "-auto", "-times"})});
    report("3. After 1,000 changed files", rows);

    // Only the big file from here on.
    for (const QString& tool : peers) QDir(dest(tool)).removeRecursively();
    QDir(dest("quorvanta")).removeRecursively();
    QDir(src).removeRecursively();

    // 4. One file of 1 GiB.
    const QString bigSrc = b.path("big");
    QDir().mkpath(bigSrc);
    {
        QFile f(bigSrc + QStringLiteral("/one.bin"));
        if (!f.open(QIODevice::WriteOnly)) return 2;
        for (int64_t done = 0; done < bigBytes; done += 8 << 20)
            f.write(content(done, int(std::min<int64_t>(8 << 20, bigBytes - done))));
    }
    b.addProfile("Big", bigSrc, dest("quorvanta"));
    rows.clear();
    settle();
    rows.push_back({"quorvanta", b.quorvanta({"/RUN=Big", "/U"})});
    rows.push_back({"cp -a", b.run("cp", {"-a", bigSrc, dest("cp")})});
    rows.push_back({"rsync -a", b.run("rsync", {"-a", bigSrc + u'/', dest("rsync") + u'/'})});
    if (b.has("rclone")) rows.push_back({"rclone sync", b.run("rclone", {"sync", bigSrc, dest("rclone")})});
    report("4. One file of 1 GiB", rows);
    std::printf("  throughput: quorvanta %.0f MB/s, cp %.0f MB/s\n", bigBytes / 1e6 / rows[0].Outcome.Seconds,
                bigBytes / 1e6 / rows[1].Outcome.Seconds);
    return 0;
}
