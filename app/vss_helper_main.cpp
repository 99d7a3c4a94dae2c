// quorvanta-vss-helper VOLUME RESULTFILE
//
// Makes a read-only snapshot of the btrfs volume mounted at VOLUME for the program that started
// it, reports the snapshot's path as the first line of RESULTFILE, and keeps the snapshot while
// RESULTFILE + "live" exists and that program lives; then it removes the snapshot and ends. Any
// failure is reported as the line "ERROR: " + the reason, and the helper ends at once.
//
// The keep-alive file names the program by its process id on its first line; the helper serves
// only the program that is its parent, and watches it through a process descriptor, so a process
// id used again by another program later is never mistaken for it. Snapshots need root.
//
// The result file is created exclusively and never through a link; its folder must not be
// writable by anyone but its owner, so that a helper running as root cannot be steered into
// writing elsewhere.
#include "platform/volumes.h"
#include "platform/file_names.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int kWatchIntervalMs = 500;

QByteArray gResultFile;

int writeResult(const QByteArray& line) {
    const int fd = ::open(gResultFile.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    const QByteArray text = line + '\n';
    const bool ok = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    return ok ? 0 : -1;
}

int fail(const QString& reason) {
    writeResult("ERROR: " + reason.toUtf8());
    return 1;
}

QString systemError(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// The folder of the result file must belong to someone and be closed to everyone else.
bool resultFolderIsPrivate(const QByteArray& resultFile) {
    const int slash = resultFile.lastIndexOf('/');
    if (slash <= 0) return false;
    struct stat info {};
    if (::lstat(resultFile.left(slash).constData(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool readFirstLine(const QByteArray& path, QByteArray& line) {
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[256];
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    ::close(fd);
    if (got <= 0) return false;
    line = QByteArray(buffer, int(got));
    const int end = line.indexOf('\n');
    if (end >= 0) line.truncate(end);
    line = line.trimmed();
    return true;
}

bool exists(const QByteArray& path) {
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: quorvanta-vss-helper VOLUME RESULTFILE\n");
        return 2;
    }
    const QString volume = fsname::Decode(argv[1]);
    gResultFile = argv[2];
    const QByteArray keepAlive = gResultFile + "live";
    if (!gResultFile.startsWith('/') || !resultFolderIsPrivate(gResultFile)) {
        std::fprintf(stderr, "quorvanta-vss-helper: the result file must lie in a private folder\n");
        return 2;
    }

    QByteArray pidText;
    if (!readFirstLine(keepAlive, pidText)) return fail(QStringLiteral("Cannot read the keep-alive file"));
    bool ok = false;
    const pid_t program = pid_t(pidText.toInt(&ok));
    if (!ok || program <= 0 || ::getppid() != program)
        return fail(QStringLiteral("The helper serves only the program that started it"));
    const int programFd = int(::syscall(SYS_pidfd_open, program, 0));
    if (programFd < 0) return fail(QStringLiteral("Cannot watch the program: ") + systemError(errno));

    if (volume == QStringLiteral("LISTWRITERS"))
        return fail(QStringLiteral("Volumes on this system have no shadow-copy writers"));
    if (::geteuid() != 0) return fail(QStringLiteral("Volume snapshots need root rights"));

    TMountEntry mount;
    if (!FindMountAt(volume, mount)) return fail(volume + QStringLiteral(" is not a mount point"));
    if (mount.FsType != QStringLiteral("btrfs"))
        return fail(QStringLiteral("Snapshots are only supported on btrfs volumes (") + volume + QStringLiteral(" is ") +
                    mount.FsType + u')');

    const int volumeFd = ::open(fsname::Encode(mount.MountPoint).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (volumeFd < 0) return fail(QStringLiteral("Cannot open ") + volume + QStringLiteral(": ") + systemError(errno));

    // Stop requests end the wait like a deleted keep-alive file, so the snapshot is always removed.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signalFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);

    const QByteArray name = ".quorvanta-shadow-" + QByteArray::number(::getpid());
    btrfs_ioctl_vol_args_v2 create{};
    create.fd = volumeFd;
    create.flags = BTRFS_SUBVOL_RDONLY;
    std::strncpy(create.name, name.constData(), BTRFS_SUBVOL_NAME_MAX);
    if (::ioctl(volumeFd, BTRFS_IOC_SNAP_CREATE_V2, &create) != 0)
        return fail(QStringLiteral("Snapshot of ") + volume + QStringLiteral(" failed: ") + systemError(errno));

    QString shadow = mount.MountPoint;
    if (!shadow.endsWith(u'/')) shadow += u'/';
    shadow += QString::fromLatin1(name);
    const bool reported = writeResult(fsname::Encode(shadow)) == 0;

    while (reported && exists(keepAlive)) {
        pollfd fds[2] = {{programFd, POLLIN, 0}, {signalFd, POLLIN, 0}};
        const int ready = ::poll(fds, signalFd >= 0 ? 2 : 1, kWatchIntervalMs);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0 && ((fds[0].revents & POLLIN) || (fds[1].revents & POLLIN))) break;
    }

    btrfs_ioctl_vol_args destroy{};
    std::strncpy(destroy.name, name.constData(), BTRFS_PATH_NAME_MAX);
    if (::ioctl(volumeFd, BTRFS_IOC_SNAP_DESTROY, &destroy) != 0) {
        std::fprintf(stderr, "quorvanta-vss-helper: cannot remove %s: %s\n", fsname::Encode(shadow).constData(),
                     std::strerror(errno));
        return 1;
    }
    return 0;
}
