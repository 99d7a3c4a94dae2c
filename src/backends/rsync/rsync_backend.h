// TdmSyncFTP_RSync: a side that is an rsync server, over SSH (method 13) or an rsync daemon (method
// 14). The back-end speaks no rsync itself: it runs rsync through the external tool manager's
// built-in rsync definition and reads listings with the rsync line format. The whole tree comes
// from one listing; the size and time of one item (the check after a copy) from a listing of that
// item alone. Files are copied by the copy engine's external tool, which the back-end selects for
// the profile when it is made. Files and empty folders are deleted and folders made by rsync runs
// of their own (an empty folder sent with "--delete-missing-args", or into the new folder); there
// is no rename.
//
// Once the run is marked as having lost its server (remote/lost_servers.h), no operation calls
// rsync any more: each raises EZQFTPNotConnected at once, until a new run starts.
//
// Failure contract: operations raise EZQFTPError with a fixed text (see each operation); the file
// forms of FTPGet and FTPPut raise without touching the local file, as the back-end moves no data.
#pragma once

#include "traversal/ftp_backend.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

class TExternalToolManager;
class tSyncProfilePrep;

class TdmSyncFTP_RSync : public TdmSyncFTP_Base {
public:
    // Selects "rsync_ssh_internal" (UseSSH) or "rsync_direct_internal" as the profile's external
    // copying tool. Profile may be nullptr (no run to report to).
    TdmSyncFTP_RSync(bool AUseSSH, tSyncProfileBase* Profile);
    ~TdmSyncFTP_RSync() override;

    void GetOneListing(const QByteArray& ASpecifier, bool ADetails, bool Incremental, const QByteArray& thesubfolder,
                       const QString& FTPCommand) override;
    TFTPListItems* FTPDirectoryListing() override;
    void FTPChangeDir(const QByteArray& AFolder) override;
    void FTPListDirectory(const QByteArray& ASpecifier, uint32_t Attr, bool ADetails, bool SaveResponseToLog,
                          bool PrepareRecursive) override;
    void FTPSetParameters(const QByteArray& _prefix, const QByteArray& _server, const QByteArray& _user,
                          const QByteArray& _password, const QByteArray& _basefolder, uint32_t _timeout,
                          const TFTPSettings& Settings, bool LocalFileExclusiveAccess, bool& ForceUTCAlways) override;
    void FTPConnect(uint32_t ConnectTimeout, bool Unattended, bool FirstConnectionInJob) override;
    void FTPDisconnect() override;
    bool FTPConnected() override;
    QByteArray FTPRetrieveCurrentDir() override;
    void FTPDelete(const QByteArray& AFileName) override;
    void FTPMakeDir(const QByteArray& AFolderName) override;
    void FTPRemoveDir(const QByteArray& AFolderName) override;
    void FTPRename(const QByteArray& AFromFileName, const QByteArray& AToFileName, const TFileTime* settimestamp,
                   const TFileTime* creationtimestamp) override;
    // Sizes and times come from a listing of the one item; -1 for an item that is not there,
    // EZQFTPError "Cannot get rsync listing of " + path + ", error " + code when rsync fails.
    bool FTPCanGetSize() override;
    int64_t FTPGetFileSize(const QByteArray& ASourceFile) override;
    void FTPNoteSizeCheck(const QByteArray& AFileName) override;
    void FTPPrepareSizeChecks() override;
    void FTPEndSizeChecks() override;
    int64_t FTPGetSizeAndTimestamp(const QByteArray& ASourceFile, TDateTime& Timestamp) override;
    bool FTPCanGetSizeAndTimestamp() override;
    int64_t FTPGetSizeAndTimestampAndDirAttr(const QByteArray& ASourceFile, TDateTime& Timestamp,
                                             bool& IsDirectory) override;
    bool FTPCanGetSizeAndTimestampAndDirAttr() override;
    // The stream forms move nothing: the copy engine never calls them for an rsync side.
    void FTPGet(const QByteArray& ASourceFile, QIODevice& ADest, bool AResume) override;
    // Raises "Get not implemented for rsync"; the local file is neither created nor truncated.
    void FTPGet(const QByteArray& ASourceFile, const QString& ADestFile, bool ACanOverwrite, bool AResume) override;
    void FTPPut(QIODevice& ASource, const TFileTime* timestamp, const TFileTime* creationtimestamp,
                const QByteArray& ADestFile, int64_t SouceSize, int64_t AAppend,
                TDateTime* UploadedTimestamp) override;
    // Raises "Put not implemented for rsync".
    void FTPPut(const QString& ASourceFile, const TFileTime* timestamp, const TFileTime* creationtimestamp,
                const QByteArray& ADestFile, int64_t SourceSize, int64_t AAppend,
                TDateTime* UploadedTimestamp) override;
    void FTPAbort() override;
    uint32_t FTPRecvBufferSize() override;
    void SetFTPTimeout(uint32_t timeout) override;
    TCanSetTimestamp FTPCanSetTimestamp() override;
    bool FTPCanResume() override;
    bool FTPCanRename() override;
    bool FTPCanRenameFolders() override;
    bool FTPHandlesEncoding() override;
    bool FTPReportsSeconds() override;
    bool DoVerifyUploadedFileSizes() override;
    bool FTPSetTimestamp(const QByteArray& aFileName, TFileTime timestamp, TFileTime creationtimestamp) override;
    bool ChDirVerifiesFolderExistence() override;
    TMD5 GetMD5(const QByteArray& Path) override;

    void FTPReconnect() {}
    // The current folder for an empty Path, Path when absolute, else Path below the current folder.
    QByteArray MakeFullPath(const QByteArray& Path) const;

    bool UseSSH = false;
    std::unique_ptr<TExternalToolManager> TM;
    QString Password;
    // The server's port: the one the server name brings ("host:port"), else the settings' port,
    // else ssh's or the daemon's own.
    int32_t Port = 0;

private:
    // Raises EZQFTPError What + " failed for " + Path + ", rsync error " + Code unless Code is 0.
    static void RunOrRaise(int64_t Code, const QString& What, const QByteArray& Path);
    // After a listing that ended with Code: when rsync could not connect at all, marks the run's
    // server lost and raises EZQFTPNotConnected; otherwise nothing.
    void RaiseWhenServerGone(int64_t Code);
    // Raises EZQFTPNotConnected when the run is marked as having lost its server (by this back-end,
    // a copy batch or a walker): no rsync call of that run follows. A new run starts unmarked.
    void RaiseWhenRunServerLost() const;
    // The listing line of the item Name (below the current folder unless absolute) in Item; false
    // when it is not there; raises as FTPGetFileSize.
    bool ListOne(const QByteArray& Name, TFTPListItem& Item);
    // The items of the listing rsync printed last.
    std::optional<TFTPListItems> LastListing();
    // While rsync is missing at its configured path: asks an attended user on the GUI thread how
    // to get it; raises "rsync not found (" + path + ")" otherwise.
    void EnsureRsyncPresent();
    bool Unattended() const;

    // Makes rsync the run's external copying tool ("rsync_ssh_internal" or "rsync_direct_internal").
    void SelectCopyingTool();

    tSyncProfilePrep* FProfile = nullptr;
    tSyncProfileBase* FRunProfile = nullptr;
    // The files whose sizes are asked next (full paths), and what one listing per folder found for
    // them: a path of a listed folder that is not in FSizeCache was not there.
    QList<QByteArray> FNotedSizeChecks;
    std::map<QByteArray, TFTPListItem> FSizeCache;
    std::set<QByteArray> FListedFolders;
};


// The program settings' operations behind the choices of a missing rsync program, set by the window
// program (GUI thread): opening the rsync download page, and choosing the rsync
// program (which stores "RsyncPath"). Unset: the page opens in the browser, and the path is asked
// in an input box.
extern std::function<void()> RsyncDownloadHook;
extern std::function<void()> RsyncPathHook;

// The port rsync reaches the server on: ServerPort (from "host:port") when given, else the
// settings' port unless it is 21 (the settings' empty-field default) or, for a daemon, 22 (what an
// "rsync://" URL sets), else 22 over SSH and 873 for a daemon.
int32_t RsyncServerPort(bool UseSSH, int32_t ServerPort, int32_t SettingsPort);

// Registers methods 13 and 14.
void RegisterRsyncBackends();
