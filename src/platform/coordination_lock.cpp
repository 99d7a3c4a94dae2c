/*
 * Keeps an flock on an open descriptor, which doubles as the state: FFd is -1 unless the lock is
 * held.
 */
#include "platform/coordination_lock.h"

#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

TCoordinationLock::~TCoordinationLock() { Release(); }

QString TCoordinationLock::FilePath() {
    const QString folder = NamedMutexFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("QuorvantaCoordinationPipe");
}

bool TCoordinationLock::TryTake() {
    if (FFd >= 0) return true;
    const QString path = FilePath();
    if (path.isEmpty()) return false;
    const QByteArray name = path.toLocal8Bit();
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    // LOCK_NB fails at once instead of waiting; FFd is still -1 then, so a later call tries
    // afresh.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    FFd = fd;
    return true;
}

void TCoordinationLock::Release() {
    if (FFd < 0) return;
    ::flock(FFd, LOCK_UN);
    ::close(FFd);
    // Makes the destructor's call after an explicit Release a no-op.
    FFd = -1;
}
