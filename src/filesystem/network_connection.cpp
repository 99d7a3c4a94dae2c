// Reaching a side's network share before a run and releasing it afterwards.
#include "filesystem/network_connection.h"

#include "foundation/basics.h"
#include "foundation/message_helpers.h"
#include "foundation/protocol_log.h"
#include "foundation/question_host.h"
#include "foundation/text_file.h"
#include "platform/file_names.h"
#include "platform/os_error.h"
#include "platform/volumes.h"

#include <QThread>
#include <atomic>
#include <cerrno>
#include <mutex>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/mount.h>

namespace {

// Connection attempts of all threads are made one at a time.
std::mutex gConnectionLock;

// Null stands for the real call; atomic because SetUnmountFunc may swap it while another thread is
// unmounting.
std::atomic<TUnmountFunc> gUnmount{nullptr};

// Writes to the calling thread's own run log and does nothing when that thread has none open.
void runLogLine(const QString& line) {
    if (ThreadRunLogFile && ThreadRunLogFile->IsOpen()) ThreadRunLogFile->Writeln(QStringView(line));
}

bool isUncText(const QString& path) {
    return path.startsWith(QLatin1String("\\\\")) || path.startsWith(QLatin1String("//"));
}

// The folder exists and its entries can be read.
bool canList(const QString& folder) {
    // The UNC test is needed besides the '/' test: "//server/share" also starts with '/' and would
    // otherwise be opened as the local path /server/share.
    if (!folder.startsWith(u'/') || isUncText(folder)) return false;
    DIR* d = ::opendir(fsname::Encode(folder).constData());
    if (!d) return false;
    ::closedir(d);
    return true;
}

bool folderExists(const QString& folder) {
    if (!folder.startsWith(u'/') || isUncText(folder)) return false;
    struct stat st;
    // stat follows symbolic links, so a link to a folder counts. Unlike canList, this doesn't need
    // read permission on the folder.
    return ::stat(fsname::Encode(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Waits for the connection lock in steps of 100 ms, keeping the GUI thread's window alive.
std::unique_lock<std::mutex> takeConnectionLock() {
    // A free lock is taken at once, without any sleep.
    std::unique_lock<std::mutex> lock(gConnectionLock, std::try_to_lock);
    while (!lock.owns_lock()) {
        // The lock is retried only after three sleeps, about every 300 ms, while the GUI thread
        // handles its messages every 100 ms.
        for (int i = 0; i < 3; ++i) {
            QThread::msleep(100);
            if (IsGuiThread) QuestionHost().ProcessMessages();
        }
        lock.try_lock();
    }
    return lock;
}

int realUnmount(const QString& name) {
    // With flags 0 a mount still in use is not detached; the call fails with EBUSY.
    if (::umount2(fsname::Encode(name).constData(), 0) == 0) return 0;
    return errno;
}

}  // namespace

QString NetworkPathFolder(const QString& NetworkPath) {
    if (isUncText(NetworkPath)) {
        QString unc = NetworkPath;
        // The share is looked up in its backslash form, so "//server/share" becomes
        // "\\server\share".
        unc.replace(u'/', u'\\');
        TMountEntry mount;
        return FindMountOfShare(unc, mount) ? mount.MountPoint : QString();
    }
    // An empty result is harmless to the callers' checks: folderExists and canList both reject
    // text without a leading '/'.
    return NetworkPath.startsWith(u'/') ? NetworkPath : QString();
}

bool MakeNetworkConnectionTo(const QString& NetworkPath, const QString& Username, const QString& Password,
                             bool Reconnect, QString& DisconnectName, QString& Path, bool Silent, bool& ErrorFlag,
                             QString& ErrorText) {
    if (!DisconnectName.isEmpty()) return true;
    const QString shareFolder = NetworkPathFolder(NetworkPath);
    if (!Reconnect && (folderExists(shareFolder) || folderExists(Path))) return true;
    // Reached with Reconnect set too, so a record lacking any of the three succeeds without its
    // folder being tested.
    if (NetworkPath.isEmpty() || Username.isEmpty() || Password.isEmpty()) return true;

    const std::unique_lock<std::mutex> lock = takeConnectionLock();
    // Nothing is mounted here: the side is usable when its folder or the share's can be listed.
    if (canList(Path) || canList(shareFolder)) return true;

    const int code = oserr::BadNetPath;
    const QString reason = WindowsErrorText(code);
    runLogLine(QStringLiteral("Error %1 connecting network drive ").arg(code) + NetworkPath + u' ' + reason);
    runLogLine(QString());
    if (IsGuiThread && !Silent)
        ESCWarning(QStringLiteral("Error connecting network drive ") + NetworkPath + QStringLiteral(", ") + reason,
                   false);
    ErrorText = QStringLiteral("Error connecting network drive");
    ErrorFlag = true;
    return false;
}

int UnmountNetworkDrive(const QString& name) {
    // Loaded once, so a concurrent reset to nullptr cannot slip in between the test and the call.
    const TUnmountFunc f = gUnmount.load();
    return f ? f(name) : realUnmount(name);
}

void SetUnmountFunc(TUnmountFunc func) { gUnmount.store(func); }
