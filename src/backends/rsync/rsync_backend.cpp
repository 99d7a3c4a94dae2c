/*
 * Presents an rsync server as a sync side by turning listing, delete and make-folder requests into
 * runs started through TM, while the files are moved by the copying tool selected on the profile.
 * FTPSetParameters stores host, port and password, FTPConnect then checks the program and the key
 * and loads the tool definition, and later operations start runs of their own. A listing run
 * answers with an exit code and the lines in TM->theListing, which are parsed under
 * TRsyncParsingScope and whose times become UTC. A lost-server mark tied to FProfile links the
 * operations: a listing that cannot connect sets it, and later operations stop before calling
 * rsync.
 */
#include "backends/rsync/rsync_backend.h"

#include "backends/ssh/ssh_base.h"
#include "foundation/config_locations.h"
#include "foundation/date_time.h"
#include "foundation/long_path.h"
#include "foundation/path_utils.h"
#include "foundation/protocol_log.h"
#include "foundation/question_host.h"
#include "foundation/shell_execute.h"
#include "foundation/zq_thread.h"
#include "prep/sync_profile_prep.h"
#include "profile/app_state.h"
#include "remote/lost_servers.h"
#include "remote/client_certificates.h"
#include "run/external_tool_manager.h"
#include "traversal/backend_registry.h"
#include "traversal/listing_parsers.h"

#include <QFileInfo>

#include <optional>

namespace {

// Where "Goto download page" sends the user.
const QString kRsyncDownloadPage = QStringLiteral("https://rsync.samba.org/download.html");

// Switches the calling thread's listing parser to rsync's line form for one listing; an FTP or
// shell listing later on the same thread is read in its own form again.
class TRsyncParsingScope {
public:
    // The old values are saved rather than reset to fixed ones, so a scope opened inside another
    // hands back the outer one's form. The destructor does this too when the parser throws.
    TRsyncParsingScope() : FMode(RsyncListingMode), FSeparator(RsyncDateSeparator) {
        RsyncListingMode = true;
        RsyncDateSeparator = u'/';
    }
    ~TRsyncParsingScope() {
        RsyncListingMode = FMode;
        RsyncDateSeparator = FSeparator;
    }
    // A copy would restore the same saved values a second time, perhaps in the middle of a later
    // scope.
    TRsyncParsingScope(const TRsyncParsingScope&) = delete;
    TRsyncParsingScope& operator=(const TRsyncParsingScope&) = delete;

private:
    bool FMode;
    QChar FSeparator;
};

bool RsyncPresent(const QString& Path) {
    const QFileInfo info(Path);
    // A folder at the configured path does not count as the program, while a symbolic link that
    // leads to a file does.
    return info.exists() && info.isFile();
}

}  // namespace

// Both hooks may be empty, and calling an empty std::function throws, so EnsureRsyncPresent tests
// each one before the call.
std::function<void()> RsyncDownloadHook;
std::function<void()> RsyncPathHook;

// A port from the server name wins even when it is 21 or 22, because the test for foreign defaults
// looks at the settings' port alone. A value outside 1 to 65535 counts as not given.
int32_t RsyncServerPort(bool UseSSH, int32_t ServerPort, int32_t SettingsPort) {
    if (ServerPort > 0 && ServerPort <= 65535) return ServerPort;
    // The settings window fills an empty port field with FTP's 21, and an "rsync://" URL gives
    // ssh's 22 whichever way rsync is reached: neither names a daemon's port.
    const bool otherDefault = SettingsPort == 21 || (!UseSSH && SettingsPort == 22);
    // For a daemon, settings ports 21 and 22 both end as 873, while 8730 is kept. Over SSH, 21
    // becomes 22 and 2222 is kept.
    if (SettingsPort > 0 && SettingsPort <= 65535 && !otherDefault) return SettingsPort;
    return UseSSH ? 22 : 873;
}

// FProfile becomes nullptr when Profile is null or not a tSyncProfilePrep, so uses of its fields
// test it first. FRunProfile keeps the base pointer, which is enough to select the copying tool.
// Both are plain pointers, so the profile has to outlive this object.
TdmSyncFTP_RSync::TdmSyncFTP_RSync(bool AUseSSH, tSyncProfileBase* Profile)
    : UseSSH(AUseSSH), FProfile(dynamic_cast<tSyncProfilePrep*>(Profile)) {
    FTPCurrentDir = "/";
    TM = std::make_unique<TExternalToolManager>(QString(), QString(), FProfile);
    FRunProfile = Profile;
    SelectCopyingTool();
}

void TdmSyncFTP_RSync::SelectCopyingTool() {
    if (FRunProfile)
        FRunProfile->ExternalCopyingTool = UseSSH ? QByteArray("rsync_ssh_internal") : QByteArray("rsync_direct_internal");
}

// Defined here because the header only forward-declares TExternalToolManager, and the unique_ptr
// needs the complete type to delete it.
TdmSyncFTP_RSync::~TdmSyncFTP_RSync() = default;

bool TdmSyncFTP_RSync::Unattended() const { return FProfile != nullptr && FProfile->RunningUnattended; }

// With the current folder "/a/b", "c" gives "/a/b/c" and an empty Path gives "/a/b". The root has
// its own case so that "c" gives "/c" without a doubled slash. An absolute Path comes back as it
// is, without normalizing.
QByteArray TdmSyncFTP_RSync::MakeFullPath(const QByteArray& Path) const {
    if (Path.isEmpty()) return FTPCurrentDir;
    if (Path.startsWith('/')) return Path;
    if (FTPCurrentDir == "/") return "/" + Path;
    return NormalizePathA(FTPCurrentDir + "/" + Path, '/');
}

void TdmSyncFTP_RSync::GetOneListing(const QByteArray&, bool, bool, const QByteArray&, const QString&) {
    // The whole tree comes from one rsync run in FTPListDirectory.
}

TFTPListItems* TdmSyncFTP_RSync::FTPDirectoryListing() {
    // The pointer leads into DirectoryListing, so it is no longer valid once the next
    // FTPListDirectory resets that member.
    return DirectoryListing ? &*DirectoryListing : nullptr;
}

// Stores the path without asking the server; a missing folder shows up in the next listing, which
// is why ChDirVerifiesFolderExistence answers false.
void TdmSyncFTP_RSync::FTPChangeDir(const QByteArray& AFolder) { FTPCurrentDir = MakeFullPath(AFolder); }

// Lists FTPCurrentDir whatever specifier and flags are passed. The outcomes are told apart in a
// fixed order: a refused log-on, a lost server, another error code, and output without a line. A
// folder that does not exist passes through as an empty listing instead of an error.
void TdmSyncFTP_RSync::FTPListDirectory(const QByteArray&, uint32_t, bool, bool, bool) {
    TM->ProgressProc = [this](int64_t Work, int64_t ResumedFrom, bool ProcessMessages) {
        NotifyFTPWork(Work, ResumedFrom, ProcessMessages);
    };
    // An attended run shows the command window until a listing has succeeded, as RSyncSucceeded is
    // set further down.
    TM->ShowCommandWindow = FProfile != nullptr && !FProfile->RunningUnattended && !FProfile->RSyncSucceeded;

    RaiseWhenRunServerLost();
    // A rerun of the profile starts from its stored settings, which name no copying tool: each
    // run's listing selects rsync again, so that its files are not sent through the walker.
    SelectCopyingTool();
    QString folder = QString::fromUtf8(FTPCurrentDir);
    folder += folder.endsWith(u'/') ? QStringLiteral("*") : QStringLiteral("/*");
    const int64_t code = TM->List(folder, CurrentZQThread);
    // The daemon or ssh refused the log-on: its own words, not a lost connection.
    if (code != 0 && !TM->Refusal.isEmpty()) throw EZQFTPError(TM->Refusal);
    // This stands behind the refusal test because ssh also ends with 255 when it refuses a log-on,
    // and the call would then mark the server as lost for the whole run.
    RaiseWhenServerGone(code);
    const bool missing = TM->FolderDoesNotExist;
    if (code != 0 && !missing)
        throw EZQFTPError(QStringLiteral("Cannot get rsync listing, error ") + QString::number(code));

    // Emptied before the test for missing output, so a throw there leaves FTPDirectoryListing with
    // nullptr rather than an earlier folder's items.
    DirectoryListing.reset();
    ProbablyRecursive = true;
    DirListingBase = FTPCurrentDir;
    // A run without a single line of output counts as failed, not as an empty folder, unless TM
    // reported the folder as missing.
    if (TM->theListing.isEmpty() && !missing) throw EZQFTPError(QStringLiteral("Cannot get rsync listing"));
    {
        TRsyncParsingScope rsyncLines;
        ProcessDirList(TM->theListing.join(QStringLiteral("\r\n")), DirectoryListing, false, false, QString(),
                       QString());
    }
    // The parser may leave the optional without a value; the lines below dereference it, and
    // callers then get an empty listing instead of nullptr.
    if (!DirectoryListing) DirectoryListing.emplace();
    // A missing folder counts as success because the server did answer. An existing folder that
    // yields no items sets the flag to false.
    if (FProfile) FProfile->RSyncSucceeded = DirectoryListing->Count() > 0 || missing;
    // rsync prints its times in the local zone; this side's times are UTC.
    for (TFTPListItem& item : DirectoryListing->Items) {
        if (item.ModifiedDate == 0) continue;
        // A conversion result of 0 means there is no usable UTC time, and the item keeps the time
        // rsync printed.
        const TFileTime utc = DateTimeToFileTimeUTC(item.ModifiedDate);
        if (utc != 0) item.ModifiedDate = FileTimeToDateTimeSafe(utc);
    }
    RecursiveListingDetected = true;
}

// Has to run before FTPConnect, which reads the FTPSettings, Port and Password stored here.
void TdmSyncFTP_RSync::FTPSetParameters(const QByteArray&, const QByteArray& _server, const QByteArray& _user,
                                        const QByteArray& _password, const QByteArray&, uint32_t,
                                        const TFTPSettings& Settings, bool, bool& ForceUTCAlways) {
    FTPSettings = Settings;
    QByteArray host;
    int32_t port = 0;
    const bool portGiven = SplitServerPort(_server, host, port);
    // Without a port in the server name 0 is passed, which RsyncServerPort takes as not given.
    // "host" with settings port 21 therefore gives 22 over SSH and 873 for a daemon.
    Port = RsyncServerPort(UseSSH, portGiven ? port : 0, Settings.FTPPort);
    // An IPv6 address stands in brackets in "user@[address]:path" and in a URL alike.
    if (host.contains(':')) host = '[' + host + ']';
    // The address ::1 with port 873 is stored as "[::1]:873"; without the brackets the port could
    // not be told from the address.
    if (FProfile) {
        FProfile->ExternalToolVar1 = QString::fromUtf8(_user);
        // The built-in definitions take the port from behind the host (RsyncHostAndPort).
        FProfile->ExternalToolVar2 = QString::fromUtf8(host) + u':' + QString::number(Port);
        FProfile->ExternalToolPassword = QString::fromUtf8(_password);
    }
    Password = QString::fromUtf8(_password);
    ForceUTCAlways = true;
}

// Returns once the configured path names a file and otherwise leaves by an exception. The path is
// read anew in each round, because a hook or the input box may have stored another one.
void TdmSyncFTP_RSync::EnsureRsyncPresent() {
    for (;;) {
        const QString path = AppState().RsyncExePath();
        if (RsyncPresent(path)) return;
        const QString message = QStringLiteral("rsync not found (") + path + u')';
        // Dialogs belong to the GUI thread and need somebody to answer them, so other threads and
        // unattended runs get the error at once.
        if (!IsGuiThread || Unattended()) throw EZQFTPError(message);
        // A host that shows no dialog counts as cancelled: its default would ask again for ever.
        const std::optional<int> choice = QuestionHost().ChoiceDialog(
            QStringLiteral("The rsync program is required. Install it with the system's package manager (package \"rsync\") or tell where it is."),
            {QStringLiteral("Go to the rsync download page"), QStringLiteral("Find rsync on this computer")}, true, 1);
        // A cancelled dialog gives neither 1 nor 2, so retry stays false and the "rsync not found"
        // error ends the loop.
        bool retry = false;
        if (choice == 1) {
            if (RsyncDownloadHook)
                RsyncDownloadHook();
            else
                ShellOpen(kRsyncDownloadPage);
            TM->LoadRSyncInternal(UseSSH, Password);
            retry = AskQ(QStringLiteral("If you have completed the rsync installation, reply Yes to retry using rsync."),
                         true, false, 0) == 1;
        } else if (choice == 2) {
            if (RsyncPathHook) {
                RsyncPathHook();
            } else {
                QString chosen = path;
                bool ok = false;
                GetInputDlg(QStringLiteral("Find rsync"), 1024, ok, chosen);
                // A cancelled or emptied input box leaves the stored path alone; the retry
                // question still follows.
                if (ok && !chosen.isEmpty()) AppState().SetRsyncExePath(chosen);
            }
            TM->LoadRSyncInternal(UseSSH, Password);
            retry = AskQ(QStringLiteral("Would you like to retry using rsync?"), true, false, 0) == 1;
        }
        if (!retry) throw EZQFTPError(message);
    }
}

// Opens no lasting connection: it checks the program and the key and loads the tool definition,
// and later operations each start their own rsync run.
void TdmSyncFTP_RSync::FTPConnect(uint32_t, bool, bool) {
    MightBeConnected = false;
    if (FProfile) FProfile->AvoidSeparateTraverseThread = true;
    EnsureRsyncPresent();

    QString certFile, keyFile;
    bool haveCertificate = false;
    if (!FTPSettings.CertificateName.isEmpty()) {
        // A certificate name that is not found leaves haveCertificate false. Over SSH that ends in
        // the error below, while a daemon connection goes on without a key.
        haveCertificate = FindClientCertificate(ClientCertificates, QString::fromUtf8(FTPSettings.CertificateName),
                                                &certFile, &keyFile) > 0;
    }
    if (UseSSH && !haveCertificate)
        throw EZQFTPError(QStringLiteral("A private key is needed to connect with rsync over SSH."));
    if (haveCertificate) {
        // The settings window takes the private key as the entry's first file.
        const QString expanded = ClientPrivateKeyFile(ExpandEnvVars(certFile), ExpandEnvVars(keyFile));
        TM->PrivateKeyFile = expanded;
        if (!LongFileExists(expanded))
            throw EZQFTPError(QStringLiteral("The private key file does not exist: ") + expanded);
        if (FProfile) FProfile->RSyncPrivateKeyFile = expanded;
    }
    TM->RemotePort = Port;
    TM->LoadRSyncInternal(UseSSH, Password);
}

void TdmSyncFTP_RSync::FTPDisconnect() { MightBeConnected = false; }
// There is no session that could drop between two runs; a server that went away is known through
// RemoteServerLost instead.
bool TdmSyncFTP_RSync::FTPConnected() { return true; }
QByteArray TdmSyncFTP_RSync::FTPRetrieveCurrentDir() { return FTPCurrentDir; }

// TM->CannotConnect widens the test to other exit codes: code 12 returns quietly when it is false
// and raises when it is true. Code 0 does not raise in either case.
void TdmSyncFTP_RSync::RaiseWhenServerGone(int64_t Code) {
    // rsync's socket input/output error (10) and its time-out waiting for a daemon (35), or ssh's
    // own failure (255): rsync could not reach the server at all, so the server is gone. The run's
    // copying stops instead of every further file and check calling rsync against it.
    if (Code != 10 && Code != 35 && Code != 255 && !(Code != 0 && TM->CannotConnect)) return;
    // The mark is set before the throw, so that RaiseWhenRunServerLost stops the run's next
    // operations even when a caller swallows this exception.
    MarkRemoteServerLost(FProfile);
    throw EZQFTPNotConnected(QStringLiteral("Connection to the server lost: rsync could not connect, rsync error ") +
                             QString::number(Code));
}

void TdmSyncFTP_RSync::RaiseWhenRunServerLost() const {
    // Every rsync call would only try the connection that already failed.
    if (RemoteServerLost(FProfile))
        throw EZQFTPNotConnected(QStringLiteral("Connection to the server lost: no rsync call after the server was found gone"));
}

void TdmSyncFTP_RSync::RunOrRaise(int64_t Code, const QString& What, const QByteArray& Path) {
    if (Code == 0) return;
    throw EZQFTPError(What + QStringLiteral(" failed for ") + QString::fromUtf8(Path) + QStringLiteral(", rsync error ") +
                      QString::number(Code));
}

void TdmSyncFTP_RSync::FTPDelete(const QByteArray& AFileName) {
    RaiseWhenRunServerLost();
    const QByteArray path = MakeFullPath(AFileName);
    RunOrRaise(TM->DeleteFile(QString::fromUtf8(path)), QStringLiteral("Delete"), path);
}

void TdmSyncFTP_RSync::FTPMakeDir(const QByteArray& AFolderName) {
    RaiseWhenRunServerLost();
    const QByteArray path = MakeFullPath(AFolderName);
    RunOrRaise(TM->MakeFolder(QString::fromUtf8(path)), QStringLiteral("MakeDir"), path);
}

void TdmSyncFTP_RSync::FTPRemoveDir(const QByteArray& AFolderName) {
    RaiseWhenRunServerLost();
    // "/a/b//" becomes "/a/b", since rsync reads a slash at the end of a source as the folder's
    // contents rather than the folder. The size test keeps the root "/" from becoming empty.
    QByteArray path = MakeFullPath(AFolderName);
    while (path.size() > 1 && path.endsWith('/')) path.chop(1);
    RunOrRaise(TM->DeleteFile(QString::fromUtf8(path)), QStringLiteral("RemoveDir"), path);
}

void TdmSyncFTP_RSync::FTPRename(const QByteArray&, const QByteArray&, const TFileTime*, const TFileTime*) {
    throw EZQFTPError(QStringLiteral("Rename not implemented for rsync"));
}

namespace {

// Gives noted and asked paths one spelling, so that "/a/b/" and "/a/b" meet the same key in
// FSizeCache.
QByteArray withoutEndSlash(QByteArray Path) {
    while (Path.size() > 1 && Path.endsWith('/')) Path.chop(1);
    return Path;
}

// "/a/b" gives "/a" and "/b" gives "/"; a path without a slash also gives "/".
QByteArray folderOfPath(const QByteArray& Path) {
    const qsizetype slash = Path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : Path.left(slash);
}

// rsync prints its times in the local zone; this side's times are UTC.
void timeToUTC(TFTPListItem& Item) {
    if (Item.ModifiedDate == 0) return;
    const TFileTime utc = DateTimeToFileTimeUTC(Item.ModifiedDate);
    if (utc != 0) Item.ModifiedDate = FileTimeToDateTimeSafe(utc);
}

}  // namespace

// Has to be called right after the run it belongs to, as it parses whatever TM->theListing holds.
// The times are still local, and the callers pass the items through timeToUTC.
std::optional<TFTPListItems> TdmSyncFTP_RSync::LastListing() {
    std::optional<TFTPListItems> listing;
    TRsyncParsingScope rsyncLines;
    ProcessDirList(TM->theListing.join(QStringLiteral("\r\n")), listing, false, false, QString(), QString());
    return listing;
}

// Only records the path. It is made absolute now, so a later FTPChangeDir does not alter which
// file is meant.
void TdmSyncFTP_RSync::FTPNoteSizeCheck(const QByteArray& AFileName) {
    FNotedSizeChecks.append(withoutEndSlash(MakeFullPath(AFileName)));
}

// The second step of a batch: FTPNoteSizeCheck gathers paths, this lists them, the size functions
// answer from the result through ListOne, and FTPEndSizeChecks drops it.
void TdmSyncFTP_RSync::FTPPrepareSizeChecks() {
    FSizeCache.clear();
    FListedFolders.clear();
    // One rsync call per folder names all of its files (a list file, so that no name is a pattern).
    std::map<QByteArray, QStringList> byFolder;
    // std::exchange empties the member at once, so the notes are used up even when a run below
    // throws. Files "/a/x", "/a/y" and "/b/z" lead to two runs, for "/a" and "/b"; the root itself
    // is skipped as it names no file.
    for (const QByteArray& path : std::exchange(FNotedSizeChecks, {}))
        if (path.size() > 1) byFolder[folderOfPath(path)].append(QString::fromUtf8(path));
    for (const auto& [folder, paths] : byFolder) {
        RaiseWhenRunServerLost();
        const int64_t code = TM->ListItems(paths);
        RaiseWhenServerGone(code);
        // A clean listing, or rsync's partial transfer (23) when some of the names are missing;
        // anything else leaves the folder's files to be asked one by one.
        if (code != 0 && code != 23 && !TM->FolderDoesNotExist) continue;
        const std::optional<TFTPListItems> listing = LastListing();
        if (listing) {
            for (const TFTPListItem& item : listing->Items) {
                TFTPListItem found = item;
                timeToUTC(found);
                const QByteArray name = found.FileName.toUtf8();
                // The key has the form ListOne looks up: folder "/a" with "x" gives "/a/x", and
                // the root gives "/x" instead of "//x".
                FSizeCache[(folder == "/" ? QByteArray() : folder) + '/' + name] = found;
            }
        }
        // The folder is noted even when none of its files were found, which lets ListOne report
        // them as missing without another run. A folder skipped above is not noted, so its files
        // are asked singly.
        FListedFolders.insert(folder);
    }
}

// Without this, later questions about the same paths would still get the sizes of the finished
// batch.
void TdmSyncFTP_RSync::FTPEndSizeChecks() {
    FNotedSizeChecks.clear();
    FSizeCache.clear();
    FListedFolders.clear();
}

bool TdmSyncFTP_RSync::ListOne(const QByteArray& Name, TFTPListItem& Item) {
    RaiseWhenRunServerLost();
    QByteArray path = withoutEndSlash(MakeFullPath(Name));
    const QByteArray leaf = path.mid(path.lastIndexOf('/') + 1);
    if (const QByteArray folder = folderOfPath(path); FListedFolders.count(folder) != 0) {
        if (const auto it = FSizeCache.find(path); it != FSizeCache.end()) {
            // The entry stays in the cache, so repeated questions get the same answer until the
            // batch ends or a new one is prepared.
            Item = it->second;
            return true;
        }
        // Not there when its folder was listed: a check that asks again asks the server.
        FListedFolders.erase(folder);
        // Dropping the folder also sends later checks of its other files to the server, one run
        // each, even for those still in FSizeCache.
        return false;
    }
    const int64_t code = TM->ListItem(QString::fromUtf8(path));
    RaiseWhenServerGone(code);
    // The output is read whatever the exit code was, because a run that ended with an error may
    // still have printed the wanted item.
    const std::optional<TFTPListItems> listing = LastListing();
    if (listing) {
        for (const TFTPListItem& item : listing->Items) {
            if (item.FileName != QString::fromUtf8(leaf)) continue;
            Item = item;
            timeToUTC(Item);
            return true;
        }
    }
    // rsync ends with 23 (a partial transfer) when a named item or its folder is missing.
    const bool missing = TM->FolderDoesNotExist || code == 0 || code == 23 || code == 2 ||
                         TM->theListing.join(u'\n').contains(QStringLiteral("No such file or directory"));
    // Code 0 without a matching line means the item is not there. Code 12, for example, raises
    // below unless TM or rsync's own text says that something is missing.
    if (missing) return false;
    throw EZQFTPError(QStringLiteral("Cannot get rsync listing of ") + QString::fromUtf8(path) +
                      QStringLiteral(", error ") + QString::number(code));
}

bool TdmSyncFTP_RSync::FTPCanGetSize() { return true; }
bool TdmSyncFTP_RSync::FTPCanGetSizeAndTimestamp() { return true; }
bool TdmSyncFTP_RSync::FTPCanGetSizeAndTimestampAndDirAttr() { return true; }

int64_t TdmSyncFTP_RSync::FTPGetFileSize(const QByteArray& ASourceFile) {
    TFTPListItem item;
    if (!ListOne(ASourceFile, item)) return -1;
    return item.Size;
}

int64_t TdmSyncFTP_RSync::FTPGetSizeAndTimestamp(const QByteArray& ASourceFile, TDateTime& Timestamp) {
    Timestamp = 0;
    TFTPListItem item;
    if (!ListOne(ASourceFile, item)) return -1;
    Timestamp = item.ModifiedDate;
    return item.Size;
}

int64_t TdmSyncFTP_RSync::FTPGetSizeAndTimestampAndDirAttr(const QByteArray& ASourceFile, TDateTime& Timestamp,
                                                           bool& IsDirectory) {
    Timestamp = 0;
    IsDirectory = false;
    TFTPListItem item;
    if (!ListOne(ASourceFile, item)) return -1;
    Timestamp = item.ModifiedDate;
    IsDirectory = item.ItemType == ditDirectory;
    // A folder's own listing size is not passed on. Size, time and kind come from one ListOne
    // call, so they describe the same moment.
    return IsDirectory ? 0 : item.Size;
}

void TdmSyncFTP_RSync::FTPGet(const QByteArray&, QIODevice&, bool) {}

void TdmSyncFTP_RSync::FTPGet(const QByteArray&, const QString&, bool, bool) {
    throw EZQFTPError(QStringLiteral("Get not implemented for rsync"));
}

void TdmSyncFTP_RSync::FTPPut(QIODevice&, const TFileTime*, const TFileTime*, const QByteArray&, int64_t, int64_t,
                              TDateTime*) {}

void TdmSyncFTP_RSync::FTPPut(const QString&, const TFileTime*, const TFileTime*, const QByteArray&, int64_t,
                              int64_t, TDateTime*) {
    throw EZQFTPError(QStringLiteral("Put not implemented for rsync"));
}

void TdmSyncFTP_RSync::FTPAbort() {}
uint32_t TdmSyncFTP_RSync::FTPRecvBufferSize() { return 32768; }
void TdmSyncFTP_RSync::SetFTPTimeout(uint32_t) {}
TCanSetTimestamp TdmSyncFTP_RSync::FTPCanSetTimestamp() { return cstDefinitely; }
bool TdmSyncFTP_RSync::FTPCanResume() { return false; }
bool TdmSyncFTP_RSync::FTPCanRename() { return false; }
bool TdmSyncFTP_RSync::FTPCanRenameFolders() { return false; }
bool TdmSyncFTP_RSync::FTPHandlesEncoding() { return true; }
bool TdmSyncFTP_RSync::FTPReportsSeconds() { return true; }
bool TdmSyncFTP_RSync::DoVerifyUploadedFileSizes() { return false; }
bool TdmSyncFTP_RSync::FTPSetTimestamp(const QByteArray&, TFileTime, TFileTime) { return false; }
bool TdmSyncFTP_RSync::ChDirVerifiesFolderExistence() { return false; }
TMD5 TdmSyncFTP_RSync::GetMD5(const QByteArray&) { return TMD5(); }

// The factories hand the profile to the constructor, which selects the copying tool, so making a
// back-end already changes its profile.
void RegisterRsyncBackends() {
    RegisterBackend(13, [](int32_t, tSyncProfileBase* Profile) -> std::unique_ptr<TdmSyncFTP_Base> {
        return std::make_unique<TdmSyncFTP_RSync>(true, Profile);
    });
    RegisterBackend(14, [](int32_t, tSyncProfileBase* Profile) -> std::unique_ptr<TdmSyncFTP_Base> {
        return std::make_unique<TdmSyncFTP_RSync>(false, Profile);
    });
}
