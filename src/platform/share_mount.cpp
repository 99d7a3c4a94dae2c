/*
 * Connects and disconnects network shares by running the system's mount tools and turning their
 * output into Windows codes. Connect brings the share text to its UNC form, looks at what is
 * mounted at the wanted place, and from that and the process's rights picks one command to run.
 * Disconnect keeps no record of earlier connects: it reads the current mounts and the session's
 * gvfs folder afresh and ends what matches. The program-wide mounter can be swapped through an
 * atomic pointer, while a mounter's settings are plain fields without a lock, so they belong
 * before its first concurrent use.
 */
#include "platform/share_mount.h"

#include "platform/file_names.h"
#include "platform/os_error.h"
#include "platform/volumes.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <atomic>
#include <memory>
#include <optional>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What endConnection reports for a busy mount, in place of the AlreadyAssigned that Connect uses
// for an occupied mount point.
constexpr int kDeviceInUse = oserr::SharingViolation;

// Null means the real mounter. The pointer owns nothing, so a replacement must outlive its time in
// place.
std::atomic<IShareMounter*> gMounter{nullptr};

// Starts the program directly from the argument vector, with no shell between, so blanks and
// quotes in a share or folder name need no escaping. Blocks the calling thread until the program
// ends.
TShareCommandResult runProcess(const QStringList& argv, const QByteArray& input) {
    TShareCommandResult result;
    if (argv.isEmpty()) return result;
    QProcess p;
    // The tools' error messages must land in Output, since ShareCommandError judges a failure by
    // them.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(argv.first(), argv.mid(1), QIODevice::ReadWrite);
    if (!p.waitForStarted(-1)) return result;
    result.Started = true;
    if (!input.isEmpty()) p.write(input);
    // Closing the channel gives the program an end of input after the answers, so one that reads
    // for more does not wait forever against the unlimited wait below.
    p.closeWriteChannel();
    p.waitForFinished(-1);
    result.Output = p.readAll();
    // A program ended by a signal has no usable exit code; -1 keeps it from passing as the 0 of
    // success.
    result.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return result;
}

QString defaultGvfsFolder() {
    const QString runtime = fsname::Decode(qgetenv("XDG_RUNTIME_DIR"));
    // An unset or relative value is not used; the folder is then built from the real user id, such
    // as /run/user/1000/gvfs.
    if (runtime.startsWith(u'/')) return runtime + QStringLiteral("/gvfs");
    return QStringLiteral("/run/user/%1/gvfs").arg(::getuid());
}

// "DOMAIN\user" or "user": the account name and the domain (empty when none).
void splitAccount(const QString& account, QString& user, QString& domain) {
    const qsizetype cut = account.lastIndexOf(u'\\');
    user = cut < 0 ? account : account.mid(cut + 1);
    domain = cut < 0 ? QString() : account.left(cut);
}

// The search is case-sensitive: the needles are in lower case and the caller must lower the text
// first.
bool containsAny(const QByteArray& text, std::initializer_list<const char*> needles) {
    for (const char* n : needles)
        if (text.contains(n)) return true;
    return false;
}

// The server and the share of a UNC name ("\\server\share\sub" gives server and share).
bool serverAndShare(const QString& unc, QString& server, QString& share) {
    // Relies on the two leading backslashes that ShareUncName puts there. "\\srv" splits into one
    // part and is refused, and then server and share are left untouched.
    const QStringList parts = unc.mid(2).split(u'\\');
    if (parts.size() < 2 || parts[0].isEmpty() || parts[1].isEmpty()) return false;
    server = parts[0];
    share = parts[1];
    return true;
}

// Folder names made of a share's parts: nothing that climbs out of the folder or splits it.
bool usableFolderName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(u'/');
}

// Writes the account into a new file of mode 0600 that no link can redirect.
bool writeCredentials(const QString& file, const QString& user, const QString& domain, const QString& password) {
    QByteArray text = "username=" + user.toUtf8() + "\npassword=" + password.toUtf8() + '\n';
    if (!domain.isEmpty()) text += "domain=" + domain.toUtf8() + '\n';
    // O_EXCL makes a file that is already there an error instead of reusing it, and the mode
    // applies from creation, so the password is at no moment in a file with wider rights.
    const int fd = ::open(fsname::Encode(file).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    qsizetype done = 0;
    // A write may take less than asked: of 40 bytes the first call may store 25, and the next one
    // starts at byte 25. An interrupted call is repeated; any other failure removes the partial
    // file.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.constData() + done, size_t(text.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(fsname::Encode(file).constData());
            return false;
        }
        done += n;
    }
    ::close(fd);
    return true;
}

// Gives mount points one spelling for lookups and comparisons: "/mnt/a//" becomes "/mnt/a", while
// "/" stays as it is.
QString withoutFinalSlash(QString s) {
    while (s.size() > 1 && s.endsWith(u'/')) s.chop(1);
    return s;
}

}  // namespace

// The real mounter is built at the first call that finds no replacement, and then lives until the
// program ends.
IShareMounter& ShareMounter() {
    if (IShareMounter* m = gMounter.load()) return *m;
    static TShareMounter real;
    return real;
}

void SetShareMounter(IShareMounter* Mounter) { gMounter.store(Mounter); }

// ---- Texts.

QString ShareUncName(const QString& Share) {
    QString rest;
    if (Share.startsWith(QLatin1String("smb://"), Qt::CaseInsensitive)) {
        rest = Share.mid(6);
        // An account in the address is no part of the share's name.
        const qsizetype slash = rest.indexOf(u'/');
        const qsizetype at = rest.lastIndexOf(u'@', slash < 0 ? -1 : slash);
        if (at >= 0 && (slash < 0 || at < slash)) rest = rest.mid(at + 1);
        rest.replace(u'/', u'\\');
    } else if (Share.startsWith(QLatin1String("\\\\")) || Share.startsWith(QLatin1String("//"))) {
        rest = Share.mid(2);
        rest.replace(u'/', u'\\');
    } else {
        return QString();
    }
    while (rest.endsWith(u'\\')) rest.chop(1);
    // A text with nothing after the prefix, or with a third separator as in "///data", has no
    // server name. A server without a share does pass here, so callers that need both check with
    // serverAndShare.
    if (rest.isEmpty() || rest.startsWith(u'\\')) return QString();
    return QStringLiteral("\\\\") + rest;
}

QString ShareCifsSource(const QString& Share) {
    QString unc = ShareUncName(Share);
    if (unc.isEmpty()) return QString();
    unc.replace(u'\\', u'/');
    return unc;
}

bool SameShare(const QString& A, const QString& B) {
    const QString a = ShareUncName(A), b = ShareUncName(B);
    // Two texts that are no shares both give an empty name and must not count as equal.
    // Sub-folders take part: "\\srv\data" and "\\srv\data\sub" differ.
    return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}

QString GvfsFolderShare(const QString& FolderName) {
    if (!FolderName.startsWith(QLatin1String("smb-share:"))) return QString();
    QString server, share;
    // Splitting comes before percent-decoding, so an encoded comma or "=" inside a value does not
    // break the pair apart. "smb-share:server=srv,share=my%20data" gives "\\srv\my data".
    for (const QString& pair : FolderName.mid(10).split(u',')) {
        const qsizetype eq = pair.indexOf(u'=');
        if (eq <= 0) continue;
        const QString key = pair.left(eq);
        const QString value = QUrl::fromPercentEncoding(pair.mid(eq + 1).toUtf8());
        if (key == QLatin1String("server")) server = value;
        if (key == QLatin1String("share")) share = value;
    }
    // Checked on the decoded values: a separator that was hidden as %2F or %5C would otherwise
    // shift the boundary between server and share.
    if (server.isEmpty() || share.isEmpty() || server.contains(u'\\') || server.contains(u'/') ||
        share.contains(u'\\') || share.contains(u'/'))
        return QString();
    return QStringLiteral("\\\\") + server + u'\\' + share;
}

// The first matching group wins, so the order of the tests is part of the result. A text that fits
// none becomes UnexpectedNetworkError.
int ShareCommandError(const TShareCommandResult& Result) {
    if (!Result.Started) return oserr::NotSupported;
    if (Result.ExitCode == 0) return oserr::Success;
    // gio's output holds its own prompts ("Password required for share ..."), so the words of a
    // prompt say nothing about the failure.
    const QByteArray text = Result.Output.toLower();
    if (containsAny(text, {"superuser", "only root", "operation not permitted"})) return oserr::AccessDenied;
    if (containsAny(text, {"mount point does not exist", "couldn't chdir", "mountpoint does not exist"}))
        return oserr::PathNotFound;
    if (containsAny(text, {"not mounted", "no mount point specified"})) return oserr::NotConnected;
    // Serves both directions: an occupied mount point on mounting and a mount in use on
    // unmounting. endConnection tells the second case apart by replacing the code.
    if (containsAny(text, {"already mounted", "error(16)", "busy"})) return oserr::AlreadyAssigned;
    if (containsAny(text, {"error(13)", "permission denied", "logon failure", "logon_failure", "access denied",
                           "cancelled", "canceled"}))
        return oserr::LogonFailure;
    if (containsAny(text, {"error(112)", "error(113)", "error(111)", "error(110)", "error(101)", "host is down",
                           "no route to host", "connection refused", "timed out", "could not resolve",
                           "unable to find suitable address", "network is unreachable", "failed to retrieve share list",
                           "name or service not known"}))
        return oserr::BadNetPath;
    if (containsAny(text, {"error(2)", "no such file", "bad network name", "bad_network_name"})) return oserr::BadNetName;
    return oserr::UnexpectedNetworkError;
}

// ---- The real mounter.

TShareMounter::TShareMounter() : FAdministrator(::geteuid() == 0) {}

void TShareMounter::SetCommandRunner(TShareCommandRunner Runner) { FRunner = std::move(Runner); }
void TShareMounter::SetAdministrator(bool Value) { FAdministrator = Value; }
void TShareMounter::SetGvfsFolder(const QString& Folder) { FGvfsFolder = Folder; }
void TShareMounter::SetShareFolder(const QString& Folder) { FShareFolder = Folder; }
void TShareMounter::SetCredentialsFolder(const QString& Folder) { FCredentialsFolder = Folder; }

TShareCommandResult TShareMounter::run(const QStringList& Argv, const QByteArray& Input) {
    // An empty runner stands for the default, so setting one back to empty restores the real
    // programs.
    return FRunner ? FRunner(Argv, Input) : runProcess(Argv, Input);
}

int TShareMounter::mountWithCifs(const QString& Source, const QString& Point, const QString& Username,
                                 const QString& Password) {
    QString user, domain;
    splitAccount(Username, user, domain);
    // The credentials file lives in a folder only this process's user can enter, and goes right
    // after the command.
    std::optional<QTemporaryDir> own;
    QString folder = FCredentialsFolder;
    if (folder.isEmpty()) {
        // The optional is declared outside this block because its destructor deletes the folder,
        // which has to exist until the command has ended.
        own.emplace(QDir::tempPath() + QStringLiteral("/quorvanta-mount-XXXXXX"));
        if (!own->isValid()) return oserr::AccessDenied;
        folder = own->path();
    }
    const QString file = folder + QStringLiteral("/credentials");
    // The file's name travels inside the option list, where a comma would start another option.
    if (file.contains(u',') || !writeCredentials(file, user, domain, Password)) return oserr::AccessDenied;
    const TShareCommandResult r =
        run({QStringLiteral("mount.cifs"), Source, Point, QStringLiteral("-o"), QStringLiteral("credentials=") + file},
            QByteArray());
    ::unlink(fsname::Encode(file).constData());
    return ShareCommandError(r);
}

int TShareMounter::Connect(const QString& Share, const QString& LocalName, const QString& Username,
                           const QString& Password, QString& MadeAs) {
    const QString unc = ShareUncName(Share);
    // Set before the first return, so the caller has a name even after a failure. The gio path
    // below replaces it.
    MadeAs = LocalName.isEmpty() ? (unc.isEmpty() ? Share : unc) : LocalName;
    QString server, share;
    if (unc.isEmpty() || !serverAndShare(unc, server, share)) return oserr::BadNetName;
    const QString source = ShareCifsSource(unc);

    if (!LocalName.isEmpty()) {
        const QString point = withoutFinalSlash(LocalName);
        TMountEntry there;
        // An occupied mount point is settled without running a command: another share or volume is
        // refused, and the same share counts as connected when the user names agree.
        if (FindMountAt(point, there)) {
            const QString mounted = NetworkShareName(there);
            if (mounted.isEmpty() || !SameShare(mounted, unc)) return oserr::AlreadyAssigned;
            QString account, user, domain, wantedUser;
            splitAccount(Username, wantedUser, domain);
            // When no account can be read from the mount, user stays empty and matches only an
            // empty wanted name.
            if (NetworkUserOf(point, account)) splitAccount(account, user, domain);
            return user.compare(wantedUser, Qt::CaseInsensitive) == 0 ? int(oserr::Success)
                                                                       : int(oserr::SessionCredentialConflict);
        }
        TFstabEntry entry;
        // An entry for a different share is passed over, and the choice goes on with the
        // administrator's way or the session's.
        if (FindFstabEntry(point, entry) && SameShare(entry.Source, unc))
            return ShareCommandError(run({QStringLiteral("mount"), point}, Password.toUtf8() + '\n'));
        if (FAdministrator) return mountWithCifs(source, point, Username, Password);
    } else if (FAdministrator) {
        // Both names become folders below the share folder, so ".." as a share must not reach the
        // path.
        if (!usableFolderName(server) || !usableFolderName(share)) return oserr::BadNetName;
        const QString base = FShareFolder.isEmpty() ? QStringLiteral("/run/quorvanta/shares") : FShareFolder;
        // Lower case gives every spelling of a share one folder: "\\SRV\Data" goes to
        // "/run/quorvanta/shares/srv/data" by default, and a second connect finds the mount there.
        const QString point = base + u'/' + server.toLower() + u'/' + share.toLower();
        TMountEntry there;
        if (FindMountAt(point, there))
            return SameShare(NetworkShareName(there), unc) ? int(oserr::Success) : int(oserr::AlreadyAssigned);
        if (!QDir().mkpath(point)) return oserr::PathNotFound;
        return mountWithCifs(source, point, Username, Password);
    }

    // The user's session mounts the share where it chooses: the connection is known by its name.
    MadeAs = unc;
    QString user, domain;
    splitAccount(Username, user, domain);
    const QString address = QStringLiteral("smb://") + server + u'/' + share;
    // gio asks for the user, the domain (an empty answer keeps its default) and the password.
    const QByteArray answers = user.toUtf8() + '\n' + domain.toUtf8() + '\n' + Password.toUtf8() + '\n';
    const TShareCommandResult r = run({QStringLiteral("gio"), QStringLiteral("mount"), address}, answers);
    // A share the session has mounted already is connected.
    if (r.Started && r.ExitCode != 0 && r.Output.toLower().contains("already mounted")) return oserr::Success;
    return ShareCommandError(r);
}

int TShareMounter::endConnection(const TShareConnection& Connection) {
    if (Connection.Gvfs) {
        QString server, share;
        // The result needs no check: gvfs connections come from Connections(), where
        // GvfsFolderShare has let through only names with both parts.
        serverAndShare(Connection.RemoteName, server, share);
        return ShareCommandError(run({QStringLiteral("gio"), QStringLiteral("mount"), QStringLiteral("-u"),
                                      QStringLiteral("smb://") + server + u'/' + share},
                                     QByteArray()));
    }
    // Unmounts by mount point, not by share, so other mounts of the same share are untouched.
    const int code = ShareCommandError(run({QStringLiteral("umount"), Connection.LocalName}, QByteArray()));
    // A mount that is in use stays.
    return code == oserr::AlreadyAssigned ? kDeviceInUse : code;
}

int TShareMounter::Disconnect(const QString& Name) {
    // "//server/share" names a share, not a folder.
    const QString unc = ShareUncName(Name);
    if (unc.isEmpty() && Name.startsWith(u'/')) {
        const QString point = withoutFinalSlash(Name);
        TMountEntry there;
        if (FindMountAt(point, there)) return endConnection({NetworkShareName(there), point, false});
        // The folder the session presents a share in.
        for (const TShareConnection& c : Connections())
            if (c.Gvfs && c.LocalName == point) return endConnection(c);
        return oserr::NotConnected;
    }
    if (unc.isEmpty()) return oserr::NotConnected;
    bool found = false;
    int result = oserr::Success;
    // The list is a snapshot, so ending a connection does not shift the indexes of the loop.
    // Walking it backwards also ends the gvfs shares before the kernel's mounts.
    const QList<TShareConnection> connections = Connections();
    // Mounts stacked on one point go top first.
    for (qsizetype i = connections.size() - 1; i >= 0; --i) {
        const TShareConnection& c = connections[i];
        if (c.RemoteName.compare(unc, Qt::CaseInsensitive) != 0) continue;
        found = true;
        const int code = endConnection(c);
        // A failure does not stop the loop: the remaining mounts are still tried, and the first
        // failing code is the one returned.
        if (code != oserr::Success && result == oserr::Success) result = code;
    }
    return found ? result : int(oserr::NotConnected);
}

QList<TShareConnection> TShareMounter::Connections() {
    QList<TShareConnection> list;
    QList<TMountEntry> table;
    // A mount table that cannot be read just adds nothing; the gvfs shares are still listed.
    if (ReadMountTable(table))
        for (const TMountEntry& e : table) {
            const QString unc = NetworkShareName(e);
            if (!unc.isEmpty() && !IsAutomountPoint(e)) list.append({unc, e.MountPoint, false});
        }
    const QDir gvfs(FGvfsFolder.isEmpty() ? defaultGvfsFolder() : FGvfsFolder);
    for (const QString& name : gvfs.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name)) {
        const QString unc = GvfsFolderShare(name);
        // The path keeps the folder's encoded name, because Disconnect compares it with the path
        // it is given.
        if (!unc.isEmpty()) list.append({unc, gvfs.filePath(name), true});
    }
    return list;
}
