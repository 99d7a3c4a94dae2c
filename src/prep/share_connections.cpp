/*
 * Makes and ends the mounts that give a profile's side its network share. MakeNetworkConnection
 * first looks for reasons to do nothing, then takes the process-wide lock, compares what is
 * mounted at the local name and asks the share mounter to connect. If the record allows
 * reconnecting, certain failures lead to cancelling the connection by name, then the others to the
 * same server, and to one more attempt. The record's DisconnectName carries the connection's name
 * through these steps, and a later call that finds it filled returns at once.
 */
#include "prep/share_connections.h"

#include "filesystem/paths_and_urls.h"
#include "foundation/basics.h"
#include "foundation/long_path.h"
#include "foundation/path_utils.h"
#include "foundation/message_helpers.h"
#include "foundation/protocol_log.h"
#include "foundation/system_info.h"
#include "foundation/text_file.h"
#include "platform/os_error.h"
#include "platform/share_mount.h"
#include "platform/volumes.h"
#include "prep/change_queue.h"

#include <mutex>

namespace {

void shareConnectionsLogLine(const QString& text) {
    if (TimerLogLevel.load() >= 1) TimerLog(text, 1);
}

void shareConnectionsRunLogLine(const QString& line) {
    if (ThreadRunLogFile && ThreadRunLogFile->IsOpen()) ThreadRunLogFile->Writeln(QStringView(line));
}

QString errorText(int code) { return SysErrorMessageText(true, code); }

// A share's UNC text, or the text as it is when it names no share.
QString uncOrText(const QString& name) {
    const QString unc = ShareUncName(name);
    return unc.isEmpty() ? name : unc;
}

// The account without its domain part.
QString accountName(const QString& account) {
    const qsizetype cut = account.lastIndexOf(u'\\');
    return cut < 0 ? account : account.mid(cut + 1);
}

// The folder a connected share is reached at: the place of a connection to the share or to a share
// above it, the rest of the path appended. Empty when the share is not connected.
QString connectedShareFolder(const QString& networkPath) {
    const QString unc = ShareUncName(networkPath);
    if (unc.isEmpty()) return QString();
    for (const TShareConnection& c : ShareMounter().Connections()) {
        // A connection without a local name has no folder that could be returned.
        if (c.LocalName.isEmpty()) continue;
        if (c.RemoteName.compare(unc, Qt::CaseInsensitive) == 0) return c.LocalName;
        // The added backslash keeps "\\srv\data" from matching "\\srv\database". With "\\srv\data"
        // mounted at /mnt/data, "\\srv\data\2024" leaves the rest "\2024", which already brings
        // its separator and gives /mnt/data/2024.
        if (unc.startsWith(c.RemoteName + u'\\', Qt::CaseInsensitive)) {
            QString rest = unc.mid(c.RemoteName.size());
            rest.replace(u'\\', u'/');
            return c.LocalName + rest;
        }
    }
    return QString();
}

// The side's folder is there. A folder below a mount point with no volume mounted is the empty
// folder of the disk beneath, not the side.
bool sideFolderExists(const QString& path) {
    // Also the answer for a share that connectedShareFolder did not find, as it returns an empty
    // text then.
    if (path.isEmpty()) return false;
    if (path.startsWith(u'/') && !UnmountedVolumeFolderOf(NormalizePath(path, u'/')).isEmpty()) return false;
    return LongDirectoryExists(path);
}

// Takes the connection lock, polling every 300 ms; the GUI thread keeps its window alive meanwhile.
std::unique_lock<TCriticalSection> takeConnectionLock(const QString& networkPath) {
    // The lock is tried and not waited for, because a blocking wait would stop the GUI thread from
    // handling its messages. The returned object owns the lock, which is released when the
    // caller's copy goes out of scope.
    std::unique_lock<TCriticalSection> lock(ConnectionLock(), std::try_to_lock);
    while (!lock.owns_lock()) {
        shareConnectionsLogLine(QStringLiteral("Waiting before connecting ") + networkPath);
        for (int i = 0; i < 3; ++i) {
            RealTimeSleep(100);
            if (IsGuiThread) AntiFreezeMessageProcessor();
        }
        lock.try_lock();
    }
    return lock;
}

}  // namespace

TCriticalSection& ConnectionLock() {
    // A local static is built at the first call, and the language guarantees this happens once
    // even when several threads arrive together.
    static TCriticalSection lock;
    return lock;
}

// Only absolute paths can have a local name. An automount point is accepted although its file
// system type is not a network one, since the share appears there on access. An empty result makes
// MakeNetworkConnection connect without a local name.
QString ConnectionLocalName(const QString& Path) {
    if (!Path.startsWith(u'/')) return QString();
    const QString point = ConfiguredMountPointOf(NormalizePath(Path, u'/'));
    if (point.isEmpty()) return QString();
    TMountEntry there;
    // A disk of this computer mounted there: the side is no share's.
    if (FindMountAt(point, there) && !IsNetworkFileSystem(there.FsType) && !IsAutomountPoint(there)) return QString();
    return point;
}

QString ServerPartOf(const QString& Name) {
    if (!Name.startsWith(QLatin1String("\\\\"))) return QString();
    // The search starts behind the two leading backslashes: "\\srv\data" has its next one at 5, so
    // three characters are taken and the result is "\\srv". "\\srv" alone comes back unchanged.
    const qsizetype next = Name.indexOf(u'\\', 2);
    const QString server = next < 0 ? Name.mid(2) : Name.mid(2, next - 2);
    if (server.isEmpty()) return QString();
    return QStringLiteral("\\\\") + server;
}

int CancelNetworkConnection(const QString& Name) { return ShareMounter().Disconnect(Name); }

bool FindAndDisconnect(const QString& Prefix) {
    shareConnectionsLogLine(QStringLiteral("FindAndDisconnect(") + Prefix + u')');
    QString prefix = Prefix;
    prefix.replace(u'/', u'\\');
    prefix = prefix.toUpper();
    bool cancelled = false;
    for (const TShareConnection& c : ShareMounter().Connections()) {
        shareConnectionsLogLine(QStringLiteral("Found resource: ") + c.RemoteName);
        const QString remote = c.RemoteName.toUpper();
        if (!remote.startsWith(prefix)) continue;
        // A longer name must go on with a backslash, so "\\SRV" matches "\\SRV\DATA" but not
        // "\\SRV2\DATA". Comparing the sizes first keeps the index inside the text.
        if (remote.size() != prefix.size() && remote.at(prefix.size()) != u'\\') continue;
        shareConnectionsLogLine(QStringLiteral("Canceling resource: ") + c.RemoteName);
        // The mount itself, so that another mount of the same share stays.
        const bool done = CancelNetworkConnection(c.LocalName.isEmpty() ? c.RemoteName : c.LocalName) == 0;
        // Every match is tried, and one success is enough for true even if others fail.
        cancelled = cancelled || done;
        shareConnectionsLogLine(QStringLiteral("Canceling done of resource: ") + c.RemoteName + QStringLiteral(", Result now ") +
                (done ? u'Y' : u'N'));
    }
    shareConnectionsLogLine(QStringLiteral("Done with FindAndDisconnect(") + Prefix + u')');
    return cancelled;
}

// ErrorFlag and ErrorText are written only on failure and are not cleared here, so the caller must
// set them before the call. A true result alone does not mean that the share is connected.
bool MakeNetworkConnection(TNetworkConnection& Conn, QString& Path, bool Silent, bool& ErrorFlag, QString& ErrorText) {
    const QString& share = Conn.NetworkPath;
    if (!Conn.DisconnectName.isEmpty()) {
        shareConnectionsLogLine(QStringLiteral("Network connection ") + share + QStringLiteral(" already made with disconnectname ") +
                Conn.DisconnectName);
        return true;
    }
    // Without Reconnect a reachable folder is enough, whatever account it was mounted with. With
    // Reconnect this shortcut is skipped and the account is compared below.
    if (!Conn.Reconnect && (sideFolderExists(connectedShareFolder(share)) || sideFolderExists(Path))) {
        shareConnectionsLogLine(QStringLiteral("Network connection ") + share + QStringLiteral(" already available."));
        return true;
    }
    shareConnectionsLogLine(QStringLiteral("Making network connection ") + share + QStringLiteral(", user: ") + Conn.Username);
    // Without a share, a user and a password there is nothing to connect with; this counts as
    // success, not as an error.
    if (share.isEmpty() || Conn.Username.isEmpty() || Conn.Password.isEmpty()) return true;

    // Held until the function returns, so that no other thread connects between the check, the
    // cancelling and the second attempt.
    const std::unique_lock<TCriticalSection> lock = takeConnectionLock(share);
    IShareMounter& mounter = ShareMounter();
    const QString localName = ConnectionLocalName(Path);

    if (!Path.isEmpty() && !localName.isEmpty()) {
        const QString connected = GetNetworkConnectionName(localName);
        // Share and account must both match. DisconnectName stays empty on this way out, so the
        // record does not claim a connection that this call did not make.
        if (!connected.isEmpty() && SameShare(connected, share) &&
            GetNetworkUserName(localName).compare(accountName(Conn.Username), Qt::CaseInsensitive) == 0) {
            shareConnectionsRunLogLine(QStringLiteral("Network drive is already connected correctly: ") + localName);
            shareConnectionsLogLine(QStringLiteral("Network connection ") + share + QStringLiteral(" already good."));
            return true;
        }
    }

    shareConnectionsLogLine(QStringLiteral("Now connecting ") + share);
    QString madeAs;
    int r = mounter.Connect(share, localName, Conn.Username, Conn.Password, madeAs);
    // Taken over whatever the result, because the cancelling below starts from this name.
    Conn.DisconnectName = madeAs;
    shareConnectionsLogLine(QStringLiteral("WNetAddConnection2W result %1 for ").arg(r) + share);

    if ((r == oserr::SessionCredentialConflict || r == oserr::AlreadyAssigned ||
         r == oserr::UnexpectedNetworkError) &&
        Conn.Reconnect) {
        const QString shareName = uncOrText(share);
        // Looks for the name under which the connection in the way can be cancelled. As long as
        // the answer is NotConnected it goes from the local name to the share and then up one
        // level at a time: "\\srv\data\2024", "\\srv\data", "\\srv". There no backslash is left
        // from position 3 on, and the loop ends.
        for (;;) {
            shareConnectionsLogLine(QStringLiteral("Canceling Network Connection ") + Conn.DisconnectName);
            r = CancelNetworkConnection(Conn.DisconnectName);
            shareConnectionsLogLine(QStringLiteral("Canceling Result = %1 for ").arg(r) + Conn.DisconnectName);
            if (r != oserr::NotConnected) break;
            if (Conn.DisconnectName == localName && !localName.isEmpty() && localName != shareName) {
                Conn.DisconnectName = shareName;
                continue;
            }
            // Up the share's path: a connection may have been made to a folder above it.
            const qsizetype cut = Conn.DisconnectName.lastIndexOf(u'\\');
            if (Conn.DisconnectName.indexOf(u'\\', 3) < 0 || cut < 3) break;
            Conn.DisconnectName = Conn.DisconnectName.left(cut);
        }
        const QString serverPart = ServerPartOf(
            Conn.DisconnectName.startsWith(QLatin1String("\\\\")) ? Conn.DisconnectName : shareName);
        // Other shares of the same server are cancelled as well, as their sessions can hold the
        // conflicting account. One success here replaces an earlier error in r.
        if (!serverPart.isEmpty() && FindAndDisconnect(serverPart)) r = 0;
        // The outcome of the cancelling is only logged; the second attempt follows in either case.
        if (r == 0)
            shareConnectionsRunLogLine(QStringLiteral("Successfully disconnected ") + Conn.DisconnectName);
        else
            shareConnectionsRunLogLine(QStringLiteral("Error disconnecting ") + Conn.DisconnectName + QStringLiteral(": ") +
                       errorText(r));
        shareConnectionsLogLine(QStringLiteral("Overall Disconnecting Result = %1 for ").arg(r) + Conn.DisconnectName);
        shareConnectionsLogLine(QStringLiteral("Trying to connect once more: ") + localName);
        r = mounter.Connect(share, localName, Conn.Username, Conn.Password, madeAs);
        // The name the new connection is ended by.
        Conn.DisconnectName = madeAs;
    }

    if (r == 0)
        shareConnectionsRunLogLine(QStringLiteral("Successfully connected network drive ") + share);
    else
        shareConnectionsRunLogLine(QStringLiteral("Error %1 connecting network drive ").arg(r) + share + u' ' + errorText(r));
    if (!localName.isEmpty()) shareConnectionsRunLogLine(QStringLiteral("Local name used: ") + localName);
    shareConnectionsRunLogLine(QString());
    shareConnectionsLogLine(QStringLiteral("Overall Connecting Result = %1 for ").arg(r) + share);

    const bool result = r != oserr::AlreadyAssigned;
    if (r != 0) {
        if (IsGuiThread && !Silent)
            ESCWarning(QStringLiteral("Error connecting network drive ") + share + QStringLiteral(", ") + errorText(r),
                       false);
        // The text is fixed; the code and the share's name are found in the logs.
        ErrorText = QStringLiteral("Error connecting network drive");
        ErrorFlag = true;
    }
    return result;
}
