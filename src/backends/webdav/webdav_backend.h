// TdmCISWebDAV: a WebDAV server as either side of a profile (methods 4, 5 and 10, which talk
// through HTTP libraries 1, 2 and 3 of the WebDAV client). Listings come from PROPFIND replies,
// transfers are GET and PUT, file times go by PROPPATCH or travel with the upload in headers,
// depending on the kind of server, which the back-end learns from reply headers, the side's
// settings and the server name.
//
// The run's known folders, display-name aliases and the learnt time property are shared by every
// walker of the run (the preparation object holds them under its WebDAVLock); a back-end without a
// run keeps its own.
//
// Failure contract: operations raise the EZQFTPError family. A missing item raises EZQFTPNotFound
// (a missing folder "WebDAV not found: " + folder), full storage EZQFTPAllocationExceeded, a
// non-empty folder EZQFTPFolderNotEmpty, a refused redirect EZQFTPNoRedirection; refused
// credentials (401, 403, 407) EZQFTPProtocolReplyError in one line such as "HTTP 401 Unauthorized:
// wrong user name or password for <url>"; other HTTP
// replies EZQFTPProtocolReplyError and transport failures EZQFTPSocketError, each with the
// client's message. An upload (PUT) or a rename (MOVE) whose reply is no success status (2xx)
// failed, whatever else the server answered. A redirect to another origin while logged in, and one from https to http, are
// never followed: EZQFTPProtocolReplyError "Redirect ... refused (<code>)". A URL without a server raises Exception "WebDAV: no server specified in the URL.".
#pragma once

#include "remote/webdav_client.h"
#include "traversal/ftp_backend.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <memory>
#include <mutex>
#include <set>

class tSyncProfilePrep;

// Host domain of the hosted WebDAV service that refuses MKCOL of "name/": its folders are made
// without the trailing "/". Upper-case; tests may set another.
extern QByteArray WebDAVNoSlashMkcolHost;
// The domain label (followed by a dot) that marks the Humyo storage service. Upper-case.
extern QByteArray WebDAVHumyoLabel;
// The port every "https://" side uses.
extern int WebHttpsPort;

// yyyy-mm-ddThh-nn-ssZ (hyphens in the time, too).
QByteArray DateTimeToISO8601(TDateTime When);
// "Wed, 10 Mar 2010 14:05:00 GMT" with the English day and month names, whatever the locale.
QByteArray HttpDateText(TDateTime When);

// The run-wide WebDAV knowledge: the preparation's fields, or the back-end's own without a run.
struct TWebDAVShared {
    std::set<QByteArray>* KnownFolders = nullptr;
    QMap<QByteArray, int>* AliasList = nullptr;  // upper-cased shown path → index in OrigNameList
    QList<QByteArray>* OrigNameList = nullptr;
    QByteArray* LastModPropName = nullptr;
    bool* GMTFormat = nullptr;
    bool* UseWin32 = nullptr;
    bool* FoldersByProperties = nullptr;
    bool* ForceUTF8 = nullptr;
    std::recursive_mutex* Lock = nullptr;
};

class TdmCISWebDAV : public TdmSyncFTP_Base {
public:
    explicit TdmCISWebDAV(int LibNum);
    ~TdmCISWebDAV() override;

    int32_t MaxRetries = 5;
    std::unique_ptr<TZQWebDav> ZQWebDAV1;
    QByteArray TheServer;
    int32_t TheLibNum = 1;
    bool Humyo = false;
    bool CrushFTP = false;
    bool CM4All = false;
    bool TimestampSetWhileUploading = false;
    bool FirstAttempt = false;
    bool UseAlternativeMoveSyntax = false;
    bool Aborting = false;
    bool SetTimestampError = false;
    int64_t LastSendProgress = 0;
    int32_t FilesSynced = 0;
    bool DAVRecursive = false;
    bool AvoidTrailingSlashForMKCOL = false;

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
    bool FTPConnected() override { return true; }
    QByteArray FTPRetrieveCurrentDir() override { return FTPCurrentDir; }
    bool FTPListingIsRecursive() override { return DAVRecursive; }
    void FTPDelete(const QByteArray& AFileName) override;
    void FTPMakeDir(const QByteArray& AFolderName) override;
    void FTPRemoveDir(const QByteArray& AFolderName) override;
    void FTPRename(const QByteArray& AFromFileName, const QByteArray& AToFileName, const TFileTime* settimestamp,
                   const TFileTime* creationtimestamp) override;
    int64_t FTPGetSizeAndTimestampAndDirAttr(const QByteArray& ASourceFile, TDateTime& Timestamp,
                                             bool& IsDirectory) override;
    bool FTPCanGetSizeAndTimestampAndDirAttr() override { return false; }
    void FTPGet(const QByteArray& ASourceFile, QIODevice& ADest, bool AResume) override;
    void FTPGet(const QByteArray& ASourceFile, const QString& ADestFile, bool ACanOverwrite, bool AResume) override;
    void FTPPut(QIODevice& ASource, const TFileTime* timestamp, const TFileTime* creationtimestamp,
                const QByteArray& ADestFile, int64_t SouceSize, int64_t AAppend, TDateTime* UploadedTimestamp) override;
    void FTPPut(const QString& ASourceFile, const TFileTime* timestamp, const TFileTime* creationtimestamp,
                const QByteArray& ADestFile, int64_t SourceSize, int64_t AAppend, TDateTime* UploadedTimestamp) override;
    void FTPAbort() override;
    void FTPRecover() override;
    uint32_t FTPRecvBufferSize() override { return 32768; }
    void SetFTPTimeout(uint32_t timeout) override;
    TCanSetTimestamp FTPCanSetTimestamp() override;
    bool FTPCanResume() override { return false; }
    bool FTPCanRenameFolders() override { return true; }
    bool FTPHasTrash() override { return CM4All; }
    int64_t GetFreeSpace() override { return FreeSpace; }
    bool FTPCanHaveLeadingSpaces() override { return true; }
    bool FTPReportsSeconds() override { return true; }
    bool DoVerifyUploadedFileSizes() override { return false; }
    // A reply body is the file only when it has the listed size.
    bool DoVerifyDownloadedFileSizes() override { return true; }
    bool FTPSetTimestamp(const QByteArray& aFileName, TFileTime timestamp, TFileTime creationtimestamp) override;
    void ClearKnownFoldersCache() override;
    bool ChDirVerifiesFolderExistence() override { return true; }
    TMD5 GetMD5(const QByteArray& Path) override;

    // The URL of a remote path; with the side's display names, the resource URL behind an alias.
    QByteArray MakeURL(const QByteArray& Path, bool isFolder, bool WithServer);
    QByteArray MakeFullPath(const QByteArray& Path) const;
    // The name of a listed resource (its href: a full URL or an absolute path) relative to the
    // listed folder's URL, percent-decoded; a folder keeps its trailing "/". A resource outside
    // that folder gives its last segment.
    static QByteArray RemoveURL(const QByteArray& Path, const QByteArray& URL);
    // A server path for a URL: each segment percent-encoded, every byte but the unreserved letters,
    // digits, "-", ".", "_" and "~"; the "/" between segments stay. A name holding "?", "#", "%"
    // or ";" thus stays one name on every server.
    static QByteArray EncodePath(const QByteArray& Path);
    // The server path of an href (a full URL or an absolute path), percent-decoded once.
    static QByteArray DecodedHrefPath(const QByteArray& Href);
    // Whether to retry after E (the RetryNumber-th failure); raises for full storage. A
    // connection refused (or a host unknown) marks the run's server lost (remote/lost_servers.h)
    // and is not retried; once the run is marked, no failure of it is retried.
    bool HandleSocketError(const EZQSocketError& E, int RetryNumber);
    // The bandwidth limit of the walker's current transfer as the HTTP client takes it (bits per
    // second), 0 for none: the HTTP library paces uploads and downloads to it.
    int TransferBitsPerSecond();

    // The last 1000 requests sent, as "METHOD url" (tests read them).
    QStringList RequestLog;
    void NoteRequest(const QString& Line) {
        if (RequestLog.size() >= 1000) RequestLog.removeFirst();
        RequestLog << Line;
        const qsizetype blank = Line.indexOf(u' ');
        const qsizetype arrow = Line.indexOf(QStringLiteral(" -> "));
        LastRequestURL = Line.mid(blank + 1, arrow < 0 ? -1 : arrow - blank - 1);
    }
    // The URL of the last request sent (server and path only), for messages.
    QString LastRequestURL;
    // The side's folder on the server; its first connection of a job checks the log-in there.
    QByteArray BaseFolder;
    // The run-wide knowledge this back-end works with (the run's, or its own without a run).
    TWebDAVShared Shared();

private:
    void CreateWebDAVObject();
    void WebDAVGetAllProperties(const QByteArray& theURL, bool CanRecurse);
    void FolderPropertyCheck(const TZQWebDAVProperty& P);
    void ApplyProperty(TFTPListItem& Item, const QByteArray& N, const QByteArray& V);
    void ZQWebDAV1ReceiveResponse(const QString& Method, const QString& Url, const QStringList& Header);
    void RaiseTimeoutAtLeast(int Ms);
    void SetUTF8Flag();
    tSyncProfilePrep* Prep() const;

    // Without a run: this back-end's own copy of the run-wide knowledge.
    std::set<QByteArray> OwnKnownFolders;
    QMap<QByteArray, int> OwnAliasList;
    QList<QByteArray> OwnOrigNameList;
    QByteArray OwnLastModPropName;
    bool OwnGMTFormat = false, OwnUseWin32 = false, OwnFoldersByProperties = false, OwnForceUTF8 = false;
    std::recursive_mutex OwnLock;
};

void RegisterWebDAVBackends();
