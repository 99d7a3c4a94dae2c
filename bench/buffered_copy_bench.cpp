// The buffered copy against the system's cp on the same disk: one 1 GiB file (QUORVANTA_BENCH_COPY_BYTES
// overrides the size) in $TMPDIR, copied alternately by both in every iteration. Reported: the best
// time of each and their ratio (buffered / cp), plus the ratio of the totals. The files are deleted at
// the end. Dirty pages are flushed between copies, outside the timing, so that one copy's write-back
// does not land in the other's time.
#include "filesystem/buffered_copy.h"
#include "foundation/basics.h"
#include "platform/temp_folder.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Compares two ways of copying by running both on one generated file and dividing their times.
// main fixes the size and the folder, writes the source and only then starts the benchmark
// library, because the benchmark function reads all three from globals. Each iteration passes
// through settle, a timed copy, settle again and the other timed copy. The times gather in two
// parallel vectors, from which the counters and the closing line are computed.
extern char** environ;

namespace {

// Set once in main before any benchmark runs. The folder keeps its trailing slash, so file names
// are appended directly.
QString gFolder;
QString gSrc;
int64_t gSize = int64_t(1) << 30;

// An unset or empty TMPDIR falls back to the system's folder. The process id keeps simultaneous
// runs apart: TMPDIR=/data and process 4321 give /data/quorvanta-copy-bench-4321/.
QString benchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    QString folder = tmp && *tmp ? QString::fromLocal8Bit(tmp) : SystemTempFolder();
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder + QStringLiteral("quorvanta-copy-bench-") + QString::number(::getpid()) + QLatin1Char('/');
}

bool makeSource() {
    QFile f(gSrc);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    QByteArray block(8 << 20, Qt::Uninitialized);
    // The state must not start at zero, since shifts and xors would keep it there. It carries over
    // from block to block, so the blocks differ.
    uint64_t x = 88172645463325252ull;
    for (int64_t done = 0; done < gSize; done += block.size()) {
        auto* words = reinterpret_cast<uint64_t*>(block.data());
        for (size_t i = 0; i < size_t(block.size()) / 8; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            words[i] = x;
        }
        // The last block is cut to what remains: 10 MiB is written as 8 MiB and then 2 MiB.
        const int64_t n = std::min<int64_t>(block.size(), gSize - done);
        if (f.write(block.constData(), n) != n) return false;
    }
    return f.flush();
}

// Flushes the folder's file system and drops the copy, so each run starts from the same state.
void settle(const QString& dst) {
    // Removed before the flush, so that the deletion is written back too and the old copy's dirty
    // pages need not be.
    QFile::remove(dst);
    const int fd = ::open(QFile::encodeName(gFolder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

bool runCp(const QString& src, const QString& dst) {
    // These arrays must outlive the spawn call, because argv points into them.
    const QByteArray s = QFile::encodeName(src), d = QFile::encodeName(dst);
    char* argv[] = {const_cast<char*>("cp"), const_cast<char*>(s.constData()), const_cast<char*>(d.constData()),
                    nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    // A cp ended by a signal counts as failed, as does a nonzero exit status.
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool runBuffered(const QString& src, const QString& dst) {
    return CopyFileBuffered(src, dst, false, true, false, nullptr, false, nullptr, 0, nullptr, nullptr, nullptr,
                            nullptr, false, nullptr, 0) == 0;
}

// The time comes back even when f fails, so callers check ok before using it.
template <class F>
double timed(F&& f, bool& ok) {
    const auto t0 = std::chrono::steady_clock::now();
    ok = f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_BufferedCopyVersusCp(benchmark::State& state) {
    const QString dst = gFolder + QStringLiteral("dst.bin");
    std::vector<double> buffered, cp;
    // Swapping the order spreads any advantage of going first: of seven iterations, the buffered
    // copy leads in four and cp in three.
    bool cpFirst = false;
    for (auto _ : state) {
        bool ok1 = false, ok2 = false;
        double tb = 0, tc = 0;
        settle(dst);
        if (cpFirst) {
            tc = timed([&] { return runCp(gSrc, dst); }, ok1);
            settle(dst);
            tb = timed([&] { return runBuffered(gSrc, dst); }, ok2);
        } else {
            tb = timed([&] { return runBuffered(gSrc, dst); }, ok2);
            settle(dst);
            tc = timed([&] { return runCp(gSrc, dst); }, ok1);
        }
        settle(dst);
        cpFirst = !cpFirst;
        // ok1 belongs to cp and ok2 to the buffered copy, whichever ran first. Returning here also
        // keeps an empty vector from reaching min_element below.
        if (!ok1 || !ok2) {
            state.SkipWithError(ok1 ? "buffered copy failed" : "cp failed");
            return;
        }
        buffered.push_back(tb);
        cp.push_back(tc);
        // Only the buffered copy's time becomes the benchmark's own time; cp appears in the
        // counters alone.
        state.SetIterationTime(tb);
    }
    const double bestB = *std::min_element(buffered.begin(), buffered.end());
    const double bestC = *std::min_element(cp.begin(), cp.end());
    double sumB = 0, sumC = 0;
    for (size_t i = 0; i < buffered.size(); ++i) {
        sumB += buffered[i];
        sumC += cp[i];
    }
    state.counters["best_buffered_s"] = bestB;
    state.counters["best_cp_s"] = bestC;
    // Below 1 the buffered copy is faster: 0.9 s against 1.2 s gives 0.75.
    state.counters["ratio_best"] = bestB / bestC;
    state.counters["ratio_total"] = sumB / sumC;
    state.SetBytesProcessed(int64_t(state.iterations()) * gSize);
    std::printf("buffered/cp: best %.3f s / %.3f s = %.3f; total ratio %.3f over %zu runs\n", bestB, bestC,
                bestB / bestC, sumB / sumC, buffered.size());
}
BENCHMARK(BM_BufferedCopyVersusCp)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    MarkGuiThread();
    // Text that is not a number reads as 0 and is raised to 1 byte.
    if (const char* s = std::getenv("QUORVANTA_BENCH_COPY_BYTES")) gSize = std::max<int64_t>(1, std::atoll(s));
    gFolder = benchFolder();
    gSrc = gFolder + QStringLiteral("src.bin");
    // mkdir fails on an existing folder, and then no source is written.
    if (::mkdir(QFile::encodeName(gFolder).constData(), 0700) != 0 || !makeSource()) {
        std::fprintf(stderr, "cannot create the source file in %s\n", qPrintable(gFolder));
        QFile::remove(gSrc);
        ::rmdir(QFile::encodeName(gFolder).constData());
        return 1;
    }
    settle(gFolder + QStringLiteral("dst.bin"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Both files go first, as rmdir removes only an empty folder.
    QFile::remove(gFolder + QStringLiteral("dst.bin"));
    QFile::remove(gSrc);
    ::rmdir(QFile::encodeName(gFolder).constData());
    return 0;
}
