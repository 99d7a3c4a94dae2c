// The whole program against cp and rsync on one disk: "quorvanta /RUN=P /U" (P an exact mirror)
// side by side with "cp -a" and "rsync -a", each run three times and the median printed; the runs
// of a phase take turns (the first of each, then the second of each, ...), so that a change in
// the machine's load, and the write-back or tidying one run leaves behind, meets each alike:
//   1. the first copy of 100,000 files of 1 KiB in 1,000 folders into an empty folder, with one
//      copier, with two, with four and with eight;
//   2. the same again with nothing changed ("rsync -an" for rsync; cp has no such run);
//   3. after 1,000 changed files;
//   4. one file of 1 GiB (also "cp -a" followed by "sync", since cp's write-back falls outside its
//      own time while the program writes its files out before it ends);
//   5. the peak memory of the comparison (the nothing-changed run) per entry;
//   6. a two-way profile with the reference database on the same tree, nothing changed and every
//      file replaced, against the same runs of a two-way profile without it (the first run after
//      the profiles' copy is shown apart: it writes the destination folders' new times).
// Every row with a goal names it and says "met" or "not met"; the two-copier row gives its ratio alone.
//
// Not a test: run it by hand, e.g. TMPDIR=/var/tmp build/bin/run_vs_peers_bench. The program is
// found beside this one (or as QUORVANTA_BIN). QUORVANTA_BENCH_FILES, QUORVANTA_BENCH_FOLDERS and
// QUORVANTA_BENCH_BIG_BYTES change the sizes; QUORVANTA_BENCH_FIRST_ONLY stops after the first copy. Everything is made in a folder of its own below
// $TMPDIR, which is removed at the end. Dirty pages are written out between runs, outside the
// timing.
#include "child_runs.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>


namespace {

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
        for (const char* tool : {"cp", "rsync", "sh"}) Tools[tool] = findInPath(tool);
        for (const char* d : {"home", "config", "runtime", "tmp", "logs", "db"}) QDir().mkpath(path(d));
        ::chmod(QFile::encodeName(path("runtime")).constData(), 0700);
        // The file-list databases stay in the bench's folder.
        QFile settings(path("Quorvanta.ini"));
        if (settings.open(QIODevice::WriteOnly)) settings.write("[Main]\r\nDatabasePath=" + QFile::encodeName(path("db")) + "\r\n");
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
    // A stored exact mirror from Left to Right, or a two-way profile (Mode VESTREL: with the
    // reference database; STANDARD: without).
    bool addProfile(const QString& Name, const QString& Left, const QString& Right, const QString& Mode = "EXACTMIRROR",
                    int Copiers = 1) {
        QDir().mkpath(Right);
        return quorvanta({"ADD", "/NEWNAME=" + Name, "/LEFT=" + Left, "/RIGHT=" + Right, "/L2R=Yes",
                          Mode == QLatin1String("EXACTMIRROR") ? "/R2L=No" : "/R2L=Yes", "/MODE=" + Mode, "/UADel=Yes",
                          "/UADelPerc=100", "/UASpecWarn=No", "/MaxParallelCopiers=" + QString::number(Copiers)})
            .Ok;
    }
    TOutcome run(const QString& Tool, const QStringList& Args) {
        settle();
        return timed(QStringList{Tools.at(Tool.toStdString())} + Args);
    }

    QString Root, Program;
    std::map<std::string, QString> Tools;
};

// Changed files get times far from their old ones: times a few seconds apart count as equal.
constexpr int64_t kChangedTime = 1700000000;
constexpr int64_t kRoundSeconds = 1000000;

// The middle one of three runs by time; failed if any failed.
TOutcome middleOf(std::vector<TOutcome> Runs) {
    std::sort(Runs.begin(), Runs.end(), [](const TOutcome& a, const TOutcome& b) { return a.Seconds < b.Seconds; });
    TOutcome m = Runs[1];
    for (const TOutcome& r : Runs) m.Ok = m.Ok && r.Ok;
    return m;
}

// One of the runs compared in a phase: what is timed, and what comes before it (not timed).
struct TRunner {
    std::function<TOutcome()> Run;
    std::function<void()> Before = [] {};
};

// The medians of the runs compared with each other, each run three times, taking turns (first
// run of each, then the second of each, ...), so that a change in the machine's load, and what
// one run leaves to write back or to tidy up, meets each of them alike.
std::vector<TOutcome> medians(const std::vector<TRunner>& Runners) {
    std::vector<std::vector<TOutcome>> runs(Runners.size());
    for (int i = 0; i < 3; ++i)
        for (size_t k = 0; k < Runners.size(); ++k) {
            Runners[k].Before();
            settle();
            runs[k].push_back(Runners[k].Run());
        }
    std::vector<TOutcome> middle;
    for (std::vector<TOutcome>& r : runs) middle.push_back(middleOf(std::move(r)));
    return middle;
}

void phase(const char* Title) {
    std::printf("\n%s\n", Title);
    std::fflush(stdout);
}
void line(const char* Tool, const TOutcome& Outcome) {
    std::printf("  %-24s %9.3f s%s\n", Tool, Outcome.Seconds, Outcome.Ok ? "" : "  FAILED");
    std::fflush(stdout);
}
// A goal: the ratio of the program's value to another's, and its limit.
void goal(const char* Text, double Ratio, double Limit) {
    std::printf("  %-44s %6.2f (goal <= %.2f): %s\n", Text, Ratio, Limit, Ratio <= Limit ? "met" : "not met");
    std::fflush(stdout);
}

// A ratio that has no goal of its own, shown beside the ones that have.
void ratio(const char* Text, double Ratio) {
    std::printf("  %-44s %6.2f\n", Text, Ratio);
    std::fflush(stdout);
}

}  // namespace

int main() {
    const int64_t files = envNumber("QUORVANTA_BENCH_FILES", 100000);
    const int64_t folders = std::max<int64_t>(1, envNumber("QUORVANTA_BENCH_FOLDERS", 1000));
    const int64_t bigBytes = envNumber("QUORVANTA_BENCH_BIG_BYTES", int64_t(1) << 30);
    TBench b;
    if (!QFileInfo(b.Program).isExecutable() || !b.has("cp") || !b.has("rsync") || !b.has("sh")) {
        std::fprintf(stderr, "needs %s, cp, rsync and sh\n", qPrintable(b.Program));
        return 2;
    }
    std::printf("Folder: %s\n%lld files of 1 KiB in %lld folders; one file of %lld bytes; medians of three runs\n",
                qPrintable(b.Root), (long long)files, (long long)folders, (long long)bigBytes);

    // The source tree.
    const QString src = b.path("src");
    for (int64_t d = 0; d < folders; ++d) QDir().mkpath(src + QStringLiteral("/d%1").arg(d));
    for (int64_t n = 0; n < files; ++n)
        writeFile(src + QStringLiteral("/d%1/f%2.txt").arg(n % folders).arg(n), content(n, 1024), 1600000000 + n);
    const auto dest = [&](const QString& tool) { return b.path("dst_" + tool); };
    const auto empty = [&](const QString& tool) {
        return [&b, &dest, tool] {
            QDir(dest(tool)).removeRecursively();
            // A first copy starts without a database, as it would on a new profile.
            for (const QString& f : QDir(b.path("db")).entryList(QDir::Files)) QFile::remove(b.path("db/" + f));
            QDir().mkpath(dest(tool));
        };
    };
    if (!b.addProfile("P", src, dest("quorvanta"))) {
        std::fprintf(stderr, "the profile could not be stored\n");
        return 2;
    }

    // 1. First copy into an empty folder.
    phase("1. First copy into an empty folder");
    if (!b.addProfile("P2", src, dest("parallel"), "EXACTMIRROR", 2) ||
        !b.addProfile("P4", src, dest("parallel"), "EXACTMIRROR", 4) ||
        !b.addProfile("P8", src, dest("parallel"), "EXACTMIRROR", 8)) {
        std::fprintf(stderr, "the profile could not be stored\n");
        return 2;
    }
    // The runs with two, four and eight copiers take their turns beside the others.
    const std::vector<TOutcome> first = medians({
        {[&] { return b.quorvanta({"/RUN=P", "/U"}); }, empty("quorvanta")},
        {[&] { return b.run("cp", {"-a", src + QStringLiteral("/."), dest("cp")}); }, empty("cp")},
        {[&] { return b.run("rsync", {"-a", src + u'/', dest("rsync") + u'/'}); }, empty("rsync")},
        {[&] { return b.quorvanta({"/RUN=P2", "/U"}); }, empty("parallel")},
        {[&] { return b.quorvanta({"/RUN=P4", "/U"}); }, empty("parallel")},
        {[&] { return b.quorvanta({"/RUN=P8", "/U"}); }, empty("parallel")},
    });
    const TOutcome &firstQ = first[0], &firstCp = first[1], &firstRsync = first[2];
    const TOutcome &firstQ2 = first[3], &firstQ4 = first[4], &firstQ8 = first[5];
    line("quorvanta", firstQ);
    line("cp -a", firstCp);
    line("rsync -a", firstRsync);
    goal("quorvanta / cp -a", firstQ.Seconds / firstCp.Seconds, 1.3);
    goal("quorvanta / rsync -a", firstQ.Seconds / firstRsync.Seconds, 1.0);
    // The same first copy with two, four and eight copiers.
    line("quorvanta, 2 copiers", firstQ2);
    ratio("quorvanta, 2 copiers / rsync -a", firstQ2.Seconds / firstRsync.Seconds);
    line("quorvanta, 4 copiers", firstQ4);
    goal("quorvanta, 4 copiers / rsync -a", firstQ4.Seconds / firstRsync.Seconds, 0.7);
    line("quorvanta, 8 copiers", firstQ8);
    goal("quorvanta, 8 copiers / cp -a", firstQ8.Seconds / firstCp.Seconds, 1.0);
    goal("quorvanta, 8 copiers / rsync -a", firstQ8.Seconds / firstRsync.Seconds, 0.7);
    QDir(dest("parallel")).removeRecursively();
    if (qEnvironmentVariableIsSet("QUORVANTA_BENCH_FIRST_ONLY")) return 0;

    // 2. Nothing changed.
    phase("2. The same again, nothing changed");
    const std::vector<TOutcome> same = medians({
        {[&] { return b.quorvanta({"/RUN=P", "/U"}); }},
        {[&] { return b.run("rsync", {"-an", src + u'/', dest("rsync") + u'/'}); }},
    });
    const TOutcome &sameQ = same[0], &sameRsync = same[1];
    line("quorvanta", sameQ);
    line("rsync -an", sameRsync);
    goal("quorvanta / rsync -an", sameQ.Seconds / sameRsync.Seconds, 1.0);

    // The memory of a run of one file: what the program takes besides the entries.
    QDir().mkpath(b.path("one"));
    writeFile(b.path("one/f"), "x", 1600000000);
    b.addProfile("One", b.path("one"), b.path("dst_one"));
    b.quorvanta({"/RUN=One", "/U"});
    const TOutcome baseline = b.quorvanta({"/RUN=One", "/U"});
    const double entries = double(files + folders);
    // The peak of the whole run per entry (what the entries alone take is given besides).
    const double perEntry = sameQ.PeakKiB * 1024.0 / entries;
    std::printf("  peak memory of the comparison: %ld KiB (%.0f bytes per entry above a run of one file, %ld KiB)\n",
                sameQ.PeakKiB, (sameQ.PeakKiB - baseline.PeakKiB) * 1024.0 / entries, baseline.PeakKiB);
    std::printf("  %-44s %6.0f (goal <= 300): %s\n", "bytes per entry", perEntry, perEntry <= 300 ? "met" : "not met");

    // 3. After 1,000 changed files: each round changes them anew, for every tool.
    phase("3. After 1,000 changed files");
    const int64_t changed = std::min<int64_t>(1000, files);
    int round = 0;
    const auto change = [&] {
        ++round;
        for (int64_t i = 0; i < changed; ++i) {
            const int64_t n = i * (files / changed);
            writeFile(src + QStringLiteral("/d%1/f%2.txt").arg(n % folders).arg(n), content(n + 7 * round, 1024),
                      kChangedTime + n + round * kRoundSeconds);
        }
    };
    // Each run finds the same 1,000 files changed since its own last run.
    const std::vector<TOutcome> changedRuns = medians({
        {[&] { return b.quorvanta({"/RUN=P", "/U"}); }, change},
        {[&] { return b.run("rsync", {"-a", src + u'/', dest("rsync") + u'/'}); }, change},
    });
    const TOutcome &changedQ = changedRuns[0], &changedRsync = changedRuns[1];
    line("quorvanta", changedQ);
    line("rsync -a", changedRsync);
    goal("quorvanta / rsync -a", changedQ.Seconds / changedRsync.Seconds, 1.0);

    // 6. Two-way with the reference database against the same without it.
    phase("6. Two-way, with the reference database and without");
    b.addProfile("Ref", src, dest("ref"), "VESTREL");
    b.addProfile("Plain", src, dest("plain"), "STANDARD");
    b.quorvanta({"/RUN=Ref", "/U"});
    b.quorvanta({"/RUN=Plain", "/U"});
    // The first run after that copy finds the time of every destination folder changed by the
    // files copied into it, and writes the new times to the database: it is timed once, apart from
    // the runs with nothing changed.
    settle();
    const TOutcome refFirst = b.quorvanta({"/RUN=Ref", "/U"});
    settle();
    const TOutcome plainFirst = b.quorvanta({"/RUN=Plain", "/U"});
    line("after the copy, with", refFirst);
    line("after the copy, without", plainFirst);
    ratio("first run after the copy, with / without", refFirst.Seconds / plainFirst.Seconds);
    const std::vector<TOutcome> sameRuns = medians({
        {[&] { return b.quorvanta({"/RUN=Ref", "/U"}); }},
        {[&] { return b.quorvanta({"/RUN=Plain", "/U"}); }},
    });
    const TOutcome &refSame = sameRuns[0], &plainSame = sameRuns[1];
    line("nothing changed, with", refSame);
    line("nothing changed, without", plainSame);
    goal("with / without", refSame.Seconds / plainSame.Seconds, 1.3);
    const auto replaceAll = [&] {
        ++round;
        for (int64_t n = 0; n < files; ++n)
            writeFile(src + QStringLiteral("/d%1/f%2.txt").arg(n % folders).arg(n), content(n + 7 * round, 1024),
                      kChangedTime + n + round * kRoundSeconds);
    };
    const std::vector<TOutcome> allRuns = medians({
        {[&] { return b.quorvanta({"/RUN=Ref", "/U"}); }, replaceAll},
        {[&] { return b.quorvanta({"/RUN=Plain", "/U"}); }, replaceAll},
    });
    const TOutcome &refAll = allRuns[0], &plainAll = allRuns[1];
    line("every file replaced, with", refAll);
    line("every file replaced, without", plainAll);
    goal("with / without", refAll.Seconds / plainAll.Seconds, 1.5);

    // Only the big file from here on.
    for (const char* tool : {"cp", "rsync", "quorvanta", "ref", "plain"}) QDir(dest(tool)).removeRecursively();
    QDir(src).removeRecursively();

    // 4. One file of 1 GiB.
    phase("4. One file of 1 GiB");
    const QString bigSrc = b.path("big");
    QDir().mkpath(bigSrc);
    {
        QFile f(bigSrc + QStringLiteral("/one.bin"));
        if (!f.open(QIODevice::WriteOnly)) return 2;
        for (int64_t done = 0; done < bigBytes; done += 8 << 20)
            f.write(content(done, int(std::min<int64_t>(8 << 20, bigBytes - done))));
    }
    b.addProfile("Big", bigSrc, dest("quorvanta"));
    const std::vector<TOutcome> bigRuns = medians({
        {[&] { return b.quorvanta({"/RUN=Big", "/U"}); }, empty("quorvanta")},
        {[&] { return b.run("cp", {"-a", bigSrc + QStringLiteral("/."), dest("cp")}); }, empty("cp")},
        {[&] { return b.run("sh", {"-c", "cp -a \"$0\"/. \"$1\" && sync", bigSrc, dest("cp")}); }, empty("cp")},
        {[&] { return b.run("rsync", {"-a", bigSrc + u'/', dest("rsync") + u'/'}); }, empty("rsync")},
    });
    const TOutcome &bigQ = bigRuns[0], &bigCp = bigRuns[1], &bigCpSync = bigRuns[2], &bigRsync = bigRuns[3];
    line("quorvanta", bigQ);
    line("cp -a", bigCp);
    line("cp -a; sync", bigCpSync);
    line("rsync -a", bigRsync);
    std::printf("  throughput: quorvanta %.0f MB/s, cp %.0f MB/s, cp with sync %.0f MB/s\n", bigBytes / 1e6 / bigQ.Seconds,
                bigBytes / 1e6 / bigCp.Seconds, bigBytes / 1e6 / bigCpSync.Seconds);
    goal("quorvanta time / (cp -a; sync) time", bigQ.Seconds / bigCpSync.Seconds, 1.0 / 0.9);
    return 0;
}
