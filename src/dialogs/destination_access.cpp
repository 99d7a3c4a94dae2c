/*
 * Asks the system whether local folders can be used and turns its error number into a text for the
 * user. One function tests write access and climbs to the nearest existing parent, the other only
 * tests that the folder is there. Neither creates anything on disk.
 */
#include "dialogs/destination_access.h"

#include "foundation/remote_path.h"
#include "platform/file_names.h"

#include <QDir>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

QString FolderWriteProblem(const QString& Folder) {
    if (Folder.isEmpty() || IsRemotePath(Folder) || !Folder.startsWith(u'/')) return {};
    QString asked = QDir::cleanPath(Folder);
    // With only /mnt existing, /mnt/a/b is tried, then /mnt/a, and /mnt gives the answer. Only
    // ENOENT climbs; another error is reported for the folder it occurred on, and "/" ends the
    // loop.
    for (;;) {
        // Creating an entry needs write and search rights on the folder; access() answers for the
        // real user, who is the one the run works as.
        if (::access(fsname::Encode(asked).constData(), W_OK | X_OK) == 0) return {};
        // Saved at once, because later calls may overwrite errno.
        const int err = errno;
        if (err != ENOENT || asked == QStringLiteral("/")) {
            return QStringLiteral("Cannot write to ") + asked + QStringLiteral(": ") +
                   QString::fromLocal8Bit(std::strerror(err));
        }
        const qsizetype cut = asked.lastIndexOf(u'/');
        asked = cut <= 0 ? QStringLiteral("/") : asked.left(cut);
    }
}

QString MissingFolderProblem(const QString& Folder, const QString& Side) {
    if (Folder.isEmpty() || IsRemotePath(Folder) || !Folder.startsWith(u'/') || Folder.contains(u'%')) return {};
    struct stat info {};
    int err = 0;
    if (::stat(fsname::Encode(Folder).constData(), &info) != 0)
        err = errno;
    else if (!S_ISDIR(info.st_mode))
        err = ENOTDIR;
    if (err == 0) return {};
    return QStringLiteral("The %1 folder %2 cannot be used: %3.\r\nThe profile is saved; its runs report the folder "
                          "as missing until it is there.")
        .arg(Side, Folder, QString::fromLocal8Bit(std::strerror(err)));
}
