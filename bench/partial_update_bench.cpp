// Partial file updating against rsync on one big file with a small change: a file of 1 GiB of
// random-looking data is copied once to the right side by "quorvanta /RUN=P /U" (P a mirror with
// partial file updating), then 1 MiB in its middle changes (and its time), and the second run is
// timed against "rsync -a --inplace --no-whole-file" on the same change. Each tool has its own copy
// of the right side; before every one of the three runs per tool the right side (and, for the
// program, its file-list database) goes back to the state after the first copy and the left file to
// its changed state, all outside the timing. Printed per file system: the median wall time and the
// median of what the tool wrote to disk, and the program's run-log line that says how many of the
// file's slices it wrote.
//
// It runs on the file system of $TMPDIR, and once more on one that shares blocks between files
// (reflinks): the folder QUORVANTA_BENCH_REFLINK_DIR when it is given, else, as root with
// mkfs.btrfs and losetup at hand, a btrfs image of its own mounted through a loop device. That is
// where the program's working copy of the old file costs nothing; elsewhere the copy is real.
//
// Both tools find their files in the page cache (they were just written), so the times compare the
// work, not the disk's reading. The program flushes its new file to the disk before it ends; rsync
// leaves its write-back to the kernel, which for its few changed blocks is next to nothing.
//
// Not a test: run it by hand, e.g. TMPDIR=/var/tmp build/bin/partial_update_bench. The program is
// found beside this one (or as QUORVANTA_BIN); QUORVANTA_BENCH_BIG_BYTES changes the file size.
// Everything is made in a folder of its own below $TMPDIR (and below the reflink folder), which is
// removed at the end, the btrfs image unmounted first.
#include "child_runs.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>


namespace {

constexpr int64_t kMiB = int64_t(1) << 20;
constexpr int64_t kChunk = 8 * kMiB;
// The file's time before and after the change: far apart, as times a few seconds apart count as
// equal.
constexpr int64_t kOldTime = 1600000000;
constexpr int64_t kNewTime = 1700000000;
const QString kFileName = QStringLiteral("big.bin");

// Only the file systems the bench writes to are flushed, not every one of the machine.
void syncFolder(const QString& Folder) {
    const int fd = ::open(QFile::encodeName(Folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::syncfs(fd);
    ::close(fd);
}

QString fileSystemName(const QString& Folder) {
    struct statfs st {};
    if (::statfs(QFile::encodeName(Folder).constData(), &st) != 0) return QStringLiteral("?");
    switch (static_cast<uint32_t>(st.f_type)) {
        case 0xEF53u:
            return QStringLiteral("ext4");
        case 0x9123683Eu:
            return QStringLiteral("btrfs");
        case 0x58465342u:
            return QStringLiteral("xfs");
        case 0x01021994u:
            return QStringLiteral("tmpfs");
        case 0x794C7630u:
            return QStringLiteral("overlay");
        case 0x2FC12FC1u:
            return QStringLiteral("zfs");
        case 0xF2F52010u:
            return QStringLiteral("f2fs");
        case 0x65735546u:
            return QStringLiteral("fuse");
        default:
            return QStringLiteral("0x%1").arg(static_cast<uint32_t>(st.f_type), 0, 16);
    }
}

// Random-looking bytes (xorshift64*), the same for the same Seed and Offset: neither rsync's
// rolling checksum nor a compressing file system finds anything to gain in them.
void fillRandom(char* Data, int64_t Size, uint64_t Seed, int64_t Offset) {
    uint64_t x = (0x9E3779B97F4A7C15ull ^ Seed) + uint64_t(Offset) * 0xD1B54A32D192ED03ull;
    if (x == 0) x = 1;
    for (int64_t i = 0; i < Size; i += 8) {
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        const uint64_t v = x * 0x2545F4914F6CDD1Dull;
        std::memcpy(Data + i, &v, size_t(std::min<int64_t>(8, Size - i)));
    }
}

bool setTime(int Fd, int64_t UnixSeconds) {
    const struct timespec ts[2] = {{UnixSeconds, 0}, {UnixSeconds, 0}};
    return ::futimens(Fd, ts) == 0;
}

bool writeRandomFile(const QString& Path, int64_t Size, uint64_t Seed, int64_t UnixSeconds) {
    const int fd = ::open(QFile::encodeName(Path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::vector<char> buffer(kChunk);
    bool ok = true;
    for (int64_t done = 0; ok && done < Size; done += kChunk) {
        const int64_t n = std::min(kChunk, Size - done);
        fillRandom(buffer.data(), n, Seed, done);
        ok = ::write(fd, buffer.data(), size_t(n)) == n;
    }
    ok = ok && setTime(fd, UnixSeconds);
    return ::close(fd) == 0 && ok;
}

bool pwriteAt(const QString& Path, const QByteArray& Data, int64_t Offset, int64_t UnixSeconds) {
    const int fd = ::open(QFile::encodeName(Path).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok =
        ::pwrite(fd, Data.constData(), size_t(Data.size()), Offset) == Data.size() && setTime(fd, UnixSeconds);
    return ::close(fd) == 0 && ok;
}

QByteArray preadAt(const QString& Path, int64_t Offset, int64_t Size) {
    QByteArray data(Size, Qt::Uninitialized);
    const int fd = ::open(QFile::encodeName(Path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const bool ok = ::pread(fd, data.data(), size_t(Size), Offset) == Size;
    ::close(fd);
    return ok ? data : QByteArray();
}

// A copy made of reads and writes, never a clone (QFile::copy would share the blocks where it can):
// each tool's right side must start from blocks of its own, as after a real first copy. A new file,
// with the source's time and mode.
bool plainCopy(const QString& From, const QString& To) {
    const int in = ::open(QFile::encodeName(From).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st {};
    ::fstat(in, &st);
    ::unlink(QFile::encodeName(To).constData());
    const int out =
        ::open(QFile::encodeName(To).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        ::close(in);
        return false;
    }
    std::vector<char> buffer(kChunk);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (::write(out, buffer.data(), size_t(n)) != n) {
            ok = false;
            break;
        }
    }
    const struct timespec ts[2] = {st.st_atim, st.st_mtim};
    ok = ok && ::futimens(out, ts) == 0;
    ::close(in);
    return ::close(out) == 0 && ok;
}

// Same size, same modification second and the same bytes.
bool sameFile(const QString& A, const QString& B) {
    struct stat sa {};
    struct stat sb {};
    if (::stat(QFile::encodeName(A).constData(), &sa) != 0 || ::stat(QFile::encodeName(B).constData(), &sb) != 0 ||
        sa.st_size != sb.st_size || sa.st_mtim.tv_sec != sb.st_mtim.tv_sec)
        return false;
    QFile fa(A), fb(B);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly)) return false;
    while (!fa.atEnd()) {
        const QByteArray a = fa.read(kChunk);
        if (a != fb.read(kChunk)) return false;
    }
    return fb.atEnd();
}

// Makes Folder empty, keeping the folder itself.
void emptyFolder(const QString& Folder) {
    QDir dir(Folder);
    for (const QFileInfo& f :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (f.isDir() && !f.isSymLink())
            QDir(f.filePath()).removeRecursively();
        else
            QFile::remove(f.filePath());
    }
}

bool copyFolderFiles(const QString& From, const QString& To) {
    QDir().mkpath(To);
    emptyFolder(To);
    for (const QFileInfo& f : QDir(From).entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
        if (!plainCopy(f.filePath(), To + u'/' + f.fileName())) return false;
    return true;
}

// The folder a second run goes to, on a file system that can share blocks.
struct TReflinkSite {
    QString Folder;  // empty: none
    QString Mount;   // the btrfs image's mount point, when the bench made one
    QString Note;
};

class TBench {
public:
    TBench() {
        QString tmp = qEnvironmentVariable("TMPDIR");
        if (tmp.isEmpty()) tmp = QStringLiteral("/tmp");
        Root = tmp + QStringLiteral("/quorvanta-partial-") + QString::number(::getpid());
        Program = qEnvironmentVariable("QUORVANTA_BIN");
        if (Program.isEmpty())
            Program = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath() +
                      QStringLiteral("/quorvanta");
        Rsync = findInPath(QStringLiteral("rsync"));
        Cp = findInPath(QStringLiteral("cp"));
        for (const char* d : {"home", "config", "runtime", "tmp", "logs", "db"}) QDir().mkpath(path(d));
        ::chmod(QFile::encodeName(path("runtime")).constData(), 0700);
        // The file-list database stays in the bench's folder, where it can be put back between runs.
        QFile settings(path("Quorvanta.ini"));
        if (settings.open(QIODevice::WriteOnly))
            settings.write("[Main]\r\nDatabasePath=" + QFile::encodeName(path("db")) + "\r\n");
    }
    ~TBench() {
        if (!Reflink.Mount.isEmpty()) {
            // The loop device was let go right after mounting: it goes with the unmount.
            const QString umount = findInPath(QStringLiteral("umount"));
            if (!timed({umount, Reflink.Mount}).Ok && !timed({umount, QStringLiteral("-l"), Reflink.Mount}).Ok) {
                // Removing the folder now would reach into the still mounted file system.
                std::fprintf(stderr, "could not unmount %s; %s is left behind\n", qPrintable(Reflink.Mount),
                             qPrintable(Root));
                return;
            }
        } else if (!Reflink.Folder.isEmpty()) {
            QDir(Reflink.Folder).removeRecursively();
        }
        QDir(Root).removeRecursively();
    }

    QString path(const QString& Rel) const { return Root + u'/' + Rel; }

    QStringList programEnv() const {
        return {"HOME=" + path("home"), "XDG_CONFIG_HOME=" + path("config"), "XDG_DATA_HOME=" + path("home/data"),
                "XDG_RUNTIME_DIR=" + path("runtime"), "TMPDIR=" + path("tmp")};
    }
    TOutcome quorvanta(const QStringList& Args) const {
        return timed(
            QStringList{Program} + Args + QStringList{"/INI=" + path("Quorvanta.ini"), "/LOGPATH=" + path("logs/")},
            programEnv(), path("home"));
    }

    // Whether Folder's file system clones files, asked of cp with a small file.
    bool clones(const QString& Folder) const {
        const QString probe = Folder + QStringLiteral("/.reflink-probe");
        if (!writeRandomFile(probe, 65536, 7, kOldTime)) return false;
        const bool ok = timed({Cp, QStringLiteral("--reflink=always"), probe, probe + QStringLiteral(".copy")}).Ok;
        QFile::remove(probe);
        QFile::remove(probe + QStringLiteral(".copy"));
        return ok;
    }

    // The given folder, else a btrfs image of the bench's own, else none. Reflink.Folder is set only
    // where clones were seen to work.
    void findReflinkSite(int64_t BigBytes) {
        const QString given = qEnvironmentVariable("QUORVANTA_BENCH_REFLINK_DIR");
        if (!given.isEmpty()) {
            const QString folder = given + QStringLiteral("/quorvanta-partial-") + QString::number(::getpid());
            if (!QDir().mkpath(folder)) {
                Reflink.Note = QStringLiteral("cannot make a folder below ") + given;
                return;
            }
            if (clones(folder)) {
                Reflink.Folder = folder;
                return;
            }
            QDir(folder).removeRecursively();
            Reflink.Note = given + QStringLiteral(" does not clone files");
            return;
        }
        if (clones(Root)) {
            Reflink.Note = QStringLiteral("the file system of $TMPDIR clones files itself");
            return;
        }
        const QString mkfs = findInPath(QStringLiteral("mkfs.btrfs")), losetup = findInPath(QStringLiteral("losetup")),
                      mount = findInPath(QStringLiteral("mount"));
        if (::geteuid() != 0 || mkfs.isEmpty() || losetup.isEmpty() || mount.isEmpty()) return;
        // Room for the left file, the two right sides, the copy they are put back from and the
        // program's working copy while it is not yet shared, with btrfs's doubled metadata on top.
        const QString image = path("btrfs.img"), mountPoint = path("btrfs");
        const int64_t imageBytes = std::max<int64_t>(int64_t(2) << 30, 5 * BigBytes + (int64_t(1) << 30));
        QFile img(image);
        if (!img.open(QIODevice::WriteOnly) || !img.resize(imageBytes)) return;
        img.close();
        QDir().mkpath(mountPoint);
        if (!timed({mkfs, QStringLiteral("-q"), image}).Ok) {
            QFile::remove(image);
            return;
        }
        // Direct I/O keeps the image's blocks out of the page cache of the file system below, so
        // that a sync of the btrfs reaches the disk and memory holds one copy of the data, not two.
        TOutcome attached =
            timed({losetup, QStringLiteral("-f"), QStringLiteral("--show"), QStringLiteral("--direct-io=on"), image},
                  {}, QString(), true);
        if (!attached.Ok)
            attached = timed({losetup, QStringLiteral("-f"), QStringLiteral("--show"), image}, {}, QString(), true);
        const QString device = QString::fromLocal8Bit(attached.Output).trimmed();
        if (!attached.Ok || device.isEmpty()) {
            QFile::remove(image);
            return;
        }
        const bool mounted = timed({mount, device, mountPoint}).Ok;
        // Detaching a mounted loop device only marks it to go with the unmount; a bench that dies
        // before then leaves a mount behind, but never a stray device.
        timed({losetup, QStringLiteral("-d"), device});
        if (!mounted) {
            QFile::remove(image);
            return;
        }
        Reflink.Mount = mountPoint;
        if (clones(mountPoint)) {
            Reflink.Folder = mountPoint;
        } else {
            Reflink.Note = QStringLiteral("the btrfs image does not clone files");
        }
    }

    QString Root, Program, Rsync, Cp;
    TReflinkSite Reflink;
};

struct TRow {
    bool Ok = true;
    double Seconds = 0;
    double MiBWritten = 0;
    QStringList Notes;  // the program's run-log lines about its slices
};

double medianOf(std::vector<double> Values) {
    std::sort(Values.begin(), Values.end());
    return Values[Values.size() / 2];
}

struct TSiteResult {
    QString Label;
    TRow Program, Rsync;
    bool Done = false;
    QString Error;
};

// The lines of the run logs that tell how the big file was written; the log folder holds the logs
// of one run only.
QStringList sliceLines(const QString& LogFolder) {
    QStringList lines;
    for (const QFileInfo& f : QDir(LogFolder).entryInfoList(QDir::Files)) {
        QFile file(f.filePath());
        if (!file.open(QIODevice::ReadOnly)) continue;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
            const QString l = line.trimmed();
            if ((l.startsWith(QLatin1String("Wrote ")) && l.contains(QLatin1String(" blocks ("))) ||
                l.contains(QLatin1String("Not using partial file updating")) ||
                l.contains(QLatin1String("Copying not OK")) || l.startsWith(QLatin1String("Error")))
                lines << l;
        }
    }
    return lines;
}

TSiteResult runSite(TBench& B, const QString& Site, const QString& Label, const QString& Profile, int64_t BigBytes) {
    TSiteResult result;
    const QString left = Site + QStringLiteral("/left"), rightQ = Site + QStringLiteral("/right_quorvanta"),
                  rightR = Site + QStringLiteral("/right_rsync"), saved = Site + QStringLiteral("/saved");
    for (const QString& d : {left, rightQ, rightR, saved}) QDir().mkpath(d);
    result.Label = Label + QStringLiteral(" (") + fileSystemName(Site) + QStringLiteral(", ") + Site + u')';
    const QString leftFile = left + u'/' + kFileName, pristine = saved + u'/' + kFileName, savedDb = B.path("db_saved");
    const auto fail = [&result](const QString& Why) {
        result.Error = Why;
        return result;
    };

    std::printf("\n%s: writing %lld bytes\n", qPrintable(result.Label), (long long)BigBytes);
    std::fflush(stdout);
    if (!writeRandomFile(leftFile, BigBytes, 1, kOldTime)) return fail(QStringLiteral("cannot write ") + leftFile);
    // The change: 1 MiB (or less of a small file) in the middle, and a new time.
    const int64_t changeBytes = std::min(kMiB, BigBytes / 4);
    const int64_t changeAt = BigBytes / 2 - changeBytes / 2;
    const QByteArray original = preadAt(leftFile, changeAt, changeBytes);
    QByteArray changed(changeBytes, Qt::Uninitialized);
    fillRandom(changed.data(), changeBytes, 2, changeAt);

    if (!B.quorvanta({"ADD", "/NEWNAME=" + Profile, "/LEFT=" + left, "/RIGHT=" + rightQ, "/L2R=Yes", "/R2L=No",
                      "/PartialFileUpdating=Yes", "/MODE=EXACTMIRROR", "/UADel=Yes", "/UADelPerc=100",
                      "/UASpecWarn=No"})
             .Ok)
        return fail(QStringLiteral("the profile could not be stored"));
    emptyFolder(B.path("logs"));
    syncFolder(Site);
    const TOutcome first = B.quorvanta({"/RUN=" + Profile, "/U"});
    if (!first.Ok || !sameFile(leftFile, rightQ + u'/' + kFileName))
        return fail(QStringLiteral("the first copy failed: ") + sliceLines(B.path("logs")).join(QStringLiteral("; ")));
    // What every run starts from: the right side and the database as the first copy left them.
    if (!plainCopy(rightQ + u'/' + kFileName, pristine) || !copyFolderFiles(B.path("db"), savedDb))
        return fail(QStringLiteral("cannot keep the state after the first copy"));

    const auto prepare = [&](const QString& Right, bool WithDatabase) {
        return [&, Right, WithDatabase] {
            bool ok =
                pwriteAt(leftFile, original, changeAt, kOldTime) && pwriteAt(leftFile, changed, changeAt, kNewTime);
            emptyFolder(Right);
            ok = ok && plainCopy(pristine, Right + u'/' + kFileName);
            if (WithDatabase) ok = ok && copyFolderFiles(savedDb, B.path("db"));
            emptyFolder(B.path("logs"));
            syncFolder(Site);
            syncFolder(B.Root);
            return ok;
        };
    };
    // Three runs; the medians of time and of bytes are taken each on its own.
    const auto measure = [&](const std::function<bool()>& Before, const std::function<TOutcome()>& Run,
                             const QString& Right, bool Logs) {
        TRow row;
        std::vector<double> seconds, mib;
        for (int i = 0; i < 3; ++i) {
            if (!Before()) row.Ok = false;
            const TOutcome o = Run();
            row.Ok = row.Ok && o.Ok && sameFile(leftFile, Right + u'/' + kFileName);
            seconds.push_back(o.Seconds);
            mib.push_back(double(o.WrittenBytes) / double(kMiB));
            if (Logs)
                for (const QString& l : sliceLines(B.path("logs")))
                    if (!row.Notes.contains(l)) row.Notes << l;
        }
        row.Seconds = medianOf(seconds);
        row.MiBWritten = medianOf(mib);
        return row;
    };
    // What the program writes includes its database; the size puts that share in proportion.
    int64_t databaseBytes = 0;
    for (const QFileInfo& f : QDir(savedDb).entryInfoList({Profile + QStringLiteral(".*")}, QDir::Files | QDir::Hidden))
        databaseBytes += f.size();
    std::printf("  first copy by the program: %.3f s; its database: %.1f MiB; timing the second run\n", first.Seconds,
                double(databaseBytes) / double(kMiB));
    std::fflush(stdout);
    result.Program = measure(prepare(rightQ, true), [&] { return B.quorvanta({"/RUN=" + Profile, "/U"}); }, rightQ, true);
    result.Rsync = measure(
        prepare(rightR, false),
        [&] {
            return timed({B.Rsync, QStringLiteral("-a"), QStringLiteral("--inplace"), QStringLiteral("--no-whole-file"),
                          left + u'/', rightR + u'/'});
        },
        rightR, false);
    result.Done = true;
    // The site's 4 GiB or so go now, before the next site is filled.
    for (const QString& d : {left, rightQ, rightR, saved}) QDir(d).removeRecursively();
    return result;
}

void printRow(int Width, const QString& Site, const char* Tool, const TRow& Row) {
    std::printf("%-*s  %-16s %10.3f %14.1f%s\n", Width, qPrintable(Site), Tool, Row.Seconds, Row.MiBWritten,
                Row.Ok ? "" : "  FAILED");
}

}  // namespace

int main() {
    const int64_t bigBytes = envNumber("QUORVANTA_BENCH_BIG_BYTES", int64_t(1) << 30);
    if (bigBytes < 4 * kMiB) {
        std::fprintf(stderr, "QUORVANTA_BENCH_BIG_BYTES must be at least %lld\n", (long long)(4 * kMiB));
        return 2;
    }
    TBench b;
    if (!QFileInfo(b.Program).isExecutable() || b.Rsync.isEmpty() || b.Cp.isEmpty()) {
        std::fprintf(stderr, "needs %s, rsync and cp\n", qPrintable(b.Program));
        return 2;
    }
    std::printf("Folder: %s\nOne file of %lld bytes, 1 MiB changed in its middle; medians of three runs\n",
                qPrintable(b.Root), (long long)bigBytes);

    std::vector<TSiteResult> results;
    const QString ciSite = b.path("ci");
    QDir().mkpath(ciSite);
    results.push_back(runSite(b, ciSite, QStringLiteral("$TMPDIR"), QStringLiteral("P"), bigBytes));
    QDir(ciSite).removeRecursively();

    b.findReflinkSite(bigBytes);
    if (b.Reflink.Folder.isEmpty()) {
        std::printf("\nno reflink-capable file system here%s%s\n", b.Reflink.Note.isEmpty() ? "" : ": ",
                    qPrintable(b.Reflink.Note));
    } else {
        results.push_back(runSite(b, b.Reflink.Folder + QStringLiteral("/site"), QStringLiteral("reflink"),
                                  QStringLiteral("PReflink"), bigBytes));
    }

    int width = 11;
    for (const TSiteResult& r : results) width = std::max(width, int(r.Label.size()));
    std::printf("\n%-*s  %-16s %10s %14s\n", width, "File system", "Tool", "Seconds", "MiB written");
    int exitCode = 0;
    for (const TSiteResult& r : results) {
        if (!r.Done) {
            std::printf("%-*s  %s\n", width, qPrintable(r.Label), qPrintable("FAILED: " + r.Error));
            exitCode = 1;
            continue;
        }
        printRow(width, r.Label, "quorvanta", r.Program);
        printRow(width, QString(), "rsync --inplace", r.Rsync);
        for (const QString& note : r.Program.Notes)
            std::printf("%-*s  quorvanta log: %s\n", width, "", qPrintable(note));
        if (!r.Program.Ok || !r.Rsync.Ok) exitCode = 1;
    }
    std::fflush(stdout);
    return exitCode;
}
