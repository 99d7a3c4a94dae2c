#include "backends/rsync/rsync_backend.h"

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
#include "remote/client_certificates.h"
#include "run/external_tool_manager.h"
#include "traversal/backend_registry.h"
#include "traversal/listing_parsers.h"

#include <QFileInfo>

namespace {

// Where "Goto download page" sends the user.
const QString kRsyncDownloadPage = QStringLiteral("https://rsync.samba.org/download.html");

// Switches the calling thread's listing parser to rsync's line form for one listing; an FTP or
// shell listing later on the same thread is read in its own form again.
class TRsyncParsingScope {
public:
    TRsyncParsingScope() : FMode(RsyncListingMode), FSeparator(RsyncDateSeparator) {
        RsyncListingMode = true;
        RsyncDateSeparator = u'/';
    }
    ~TRsyncParsingScope() {
        RsyncListingMode = FMode;
        RsyncDateSeparator = FSeparator;
    }
    TRsyncParsingScope(const TRsyncParsingScope&) = delete;
    TRsyncParsingScope& operator=(const TRsyncParsingScope&) = delete;

private:
    bool FMode;
    QChar FSeparator;
};

bool RsyncPresent(const QString& Path) {
    const QFileInfo info(Path);
    return info.exists() && info.isFile();
}

}  // namespace

std::function<void()> RsyncDownloadHook;
std::function<void()> RsyncPathHook;

TdmSyncFTP_RSync::TdmSyncFTP_RSync(bool AUseSSH, tSyncProfileBase* Profile)
    : UseSSH(AUseSSH), FProfile(dynamic_cast<tSyncProfilePrep*>(Profile)) {
    FTPCurrentDir = "/";
    TM = std::make_unique<TExternalToolManager>(QString(), QString(), FProfile);
    if (Profile)
        Profile->ExternalCopyingTool = AUseSSH ? QByteArray("rsync_ssh_internal") : QByteArray("rsync_direct_internal");
}

TdmSyncFTP_RSync::~TdmSyncFTP_RSync() = default;

bool TdmSyncFTP_RSync::Unattended() const { return FProfile != nullptr && FProfile->RunningUnattended; }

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
    return DirectoryListing ? &*DirectoryListing : nullptr;
}

void TdmSyncFTP_RSync::FTPChangeDir(const QByteArray& AFolder) { FTPCurrentDir = MakeFullPath(AFolder); }

void TdmSyncFTP_RSync::FTPListDirectory(const QByteArray&, uint32_t, bool, bool, bool) {
    TM->ProgressProc = [this](int64_t Work, int64_t ResumedFrom, bool ProcessMessages) {
        NotifyFTPWork(Work, ResumedFrom, ProcessMessages);
    };
    TM->ShowCommandWindow = FProfile != nullptr && !FProfile->RunningUnattended && !FProfile->RSyncSucceeded;

    QString folder = QString::fromUtf8(FTPCurrentDir);
    folder += folder.endsWith(u'/') ? QStringLiteral("*") : QStringLiteral("/*");
    const int64_t code = TM->List(folder, CurrentZQThread);
    const bool missing = TM->FolderDoesNotExist;
    if (code != 0 && !missing)
        throw EZQFTPError(QStringLiteral("Cannot get rsync listing, error ") + QString::number(code));

    DirectoryListing.reset();
    ProbablyRecursive = true;
    DirListingBase = FTPCurrentDir;
    if (TM->theListing.isEmpty() && !missing) throw EZQFTPError(QStringLiteral("Cannot get rsync listing"));
    {
        TRsyncParsingScope rsyncLines;
        ProcessDirList(TM->theListing.join(QStringLiteral("\r\n")), DirectoryListing, false, false, QString(),
                       QString());
    }
    if (!DirectoryListing) DirectoryListing.emplace();
    if (FProfile) FProfile->RSyncSucceeded = DirectoryListing->Count() > 0 || missing;
    // rsync prints its times in the local zone; this side's times are UTC.
    for (TFTPListItem& item : DirectoryListing->Items) {
        if (item.ModifiedDate == 0) continue;
        const TFileTime utc = DateTimeToFileTimeUTC(item.ModifiedDate);
        if (utc != 0) item.ModifiedDate = FileTimeToDateTimeSafe(utc);
    }
    RecursiveListingDetected = true;
}

void TdmSyncFTP_RSync::FTPSetParameters(const QByteArray&, const QByteArray& _server, const QByteArray& _user,
                                        const QByteArray& _password, const QByteArray&, uint32_t,
                                        const TFTPSettings& Settings, bool, bool& ForceUTCAlways) {
    FTPSettings = Settings;
    if (FProfile) {
        FProfile->ExternalToolVar1 = QString::fromUtf8(_user);
        FProfile->ExternalToolVar2 = QString::fromUtf8(_server);
        FProfile->ExternalToolPassword = QString::fromUtf8(_password);
    }
    Password = QString::fromUtf8(_password);
    ForceUTCAlways = true;
}

void TdmSyncFTP_RSync::EnsureRsyncPresent() {
    for (;;) {
        const QString path = AppState().RsyncExePath();
        if (RsyncPresent(path)) return;
        const QString message = QStringLiteral("rsync.exe not found (") + path + u')';
        if (!IsGuiThread || Unattended()) throw EZQFTPError(message);
        // A host that shows no dialog counts as cancelled: its default would ask again for ever.
        const std::optional<int> choice = QuestionHost().ChoiceDialog(
            QStringLiteral("rsync.exe is required."),
            {QStringLiteral("Goto download page"), QStringLiteral("Find rsync.exe on this computer")}, true, 1);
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
                GetInputDlg(QStringLiteral("Find rsync.exe"), 1024, ok, chosen);
                if (ok && !chosen.isEmpty()) AppState().SetRsyncExePath(chosen);
            }
            TM->LoadRSyncInternal(UseSSH, Password);
            retry = AskQ(QStringLiteral("Would you like to retry using rsync?"), true, false, 0) == 1;
        }
        if (!retry) throw EZQFTPError(message);
    }
}

void TdmSyncFTP_RSync::FTPConnect(uint32_t, bool, bool) {
    MightBeConnected = false;
    if (FProfile) FProfile->AvoidSeparateTraverseThread = true;
    EnsureRsyncPresent();

    QString keyFile;
    bool haveCertificate = false;
    if (!FTPSettings.CertificateName.isEmpty()) {
        QString certFile;
        haveCertificate = FindClientCertificate(ClientCertificates, QString::fromUtf8(FTPSettings.CertificateName),
                                                &certFile, &keyFile) > 0;
    }
    if (UseSSH && !haveCertificate)
        throw EZQFTPError(QStringLiteral("A private key is needed to connect with rsync over SSH."));
    if (haveCertificate) {
        const QString expanded = ExpandEnvVars(keyFile);
        TM->PrivateKeyFile = expanded;
        if (!LongFileExists(expanded))
            throw EZQFTPError(QStringLiteral("The private key file does not exist: ") + expanded);
        if (FProfile) FProfile->RSyncPrivateKeyFile = expanded;
    }
    TM->LoadRSyncInternal(UseSSH, Password);
}

void TdmSyncFTP_RSync::FTPDisconnect() { MightBeConnected = false; }
bool TdmSyncFTP_RSync::FTPConnected() { return true; }
QByteArray TdmSyncFTP_RSync::FTPRetrieveCurrentDir() { return FTPCurrentDir; }

void TdmSyncFTP_RSync::FTPDelete(const QByteArray&) {
    throw EZQFTPError(QStringLiteral("Delete not implemented for rsync"));
}
void TdmSyncFTP_RSync::FTPMakeDir(const QByteArray&) {
    throw EZQFTPError(QStringLiteral("MakeDir not implemented for rsync"));
}
void TdmSyncFTP_RSync::FTPRemoveDir(const QByteArray&) {
    throw EZQFTPError(QStringLiteral("RemoveDir not implemented for rsync"));
}
void TdmSyncFTP_RSync::FTPRename(const QByteArray&, const QByteArray&, const TFileTime*, const TFileTime*) {
    throw EZQFTPError(QStringLiteral("Rename not implemented for rsync"));
}

bool TdmSyncFTP_RSync::FTPCanGetSize() { return false; }
bool TdmSyncFTP_RSync::FTPCanGetSizeAndTimestamp() { return false; }
bool TdmSyncFTP_RSync::FTPCanGetSizeAndTimestampAndDirAttr() { return false; }

int64_t TdmSyncFTP_RSync::FTPGetSizeAndTimestampAndDirAttr(const QByteArray&, TDateTime& Timestamp,
                                                           bool& IsDirectory) {
    Timestamp = 0;
    IsDirectory = false;
    return -1;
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

void RegisterRsyncBackends() {
    RegisterBackend(13, [](int32_t, tSyncProfileBase* Profile) -> std::unique_ptr<TdmSyncFTP_Base> {
        return std::make_unique<TdmSyncFTP_RSync>(true, Profile);
    });
    RegisterBackend(14, [](int32_t, tSyncProfileBase* Profile) -> std::unique_ptr<TdmSyncFTP_Base> {
        return std::make_unique<TdmSyncFTP_RSync>(false, Profile);
    });
}
