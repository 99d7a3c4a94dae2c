// TdmGoogle: a side that is a Google Docs account (method 8), reached through the document-list
// feeds over HTTPS. The service has no paths: the back-end lists every resource, builds each one's
// path from its chain of parent folders and keeps a per-run path cache (path → resource
// identifier, download link, edit link) in the run profile, through which every later operation
// finds its resource. Native documents are listed and downloaded in their export formats; uploads
// use the resumable protocol in 1 MiB chunks; the account is logged in by ClientLogin, with a
// captcha step on the GUI thread.
//
// Failure contract: operations raise the EZQFTPError family (EZQFTPNotFound for a path the cache
// does not know) or, for login and download-link look-ups, a plain Exception with a fixed text.
// Requests are retried (at most 10 times, waits growing by 100 ms) only for messages holding
// "(400)", "(500)" or "(503)".
#pragma once

#include "backends/google/google_feed.h"
#include "platform/http_send.h"
#include "traversal/ftp_backend.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>

class tSyncProfilePrep;

// The document-list host and the account host ("host" or "host:port"); tests point them at a
// server of their own.
extern QString GoogleDocsFeedHost;
extern QString GoogleAccountsHost;
// The certificate bundle the HTTPS requests are checked against; empty: "cacert.pem" in the
// program's folder.
extern QString GoogleCertificateBundle;

// The export formats and the extensions uploaded as converted documents, read from the settings
// once per process. Replaced on the GUI thread and read by back-ends in any thread: readers get a
// copy taken under a lock.
struct TGoogleDocsSettings {
    TGoogleDocsFormats Formats;
    QString ConvertableTypes = QStringLiteral(".xls,.doc,.ppt");
};
void LoadGoogleDocsFormats();
TGoogleDocsSettings GoogleDocsSettings();
// Replaces the values in memory and writes the four settings of "Main".
void SaveGoogleDocsFormats(const TGoogleDocsSettings& Settings);
// Forgets what was read, so that the next LoadGoogleDocsFormats reads the settings again (tests).
void ResetGoogleDocsFormats();

class TdmGoogle : public TdmSyncFTP_Base {
public:
    explicit TdmGoogle(tSyncProfileBase* Profile);
    ~TdmGoogle() override;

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
    int64_t FTPGetSizeAndTimestampAndDirAttr(const QByteArray& ASourceFile, TDateTime& Timestamp,
                                             bool& IsDirectory) override;
    void FTPGet(const QByteArray& ASourceFile, QIODevice& ADest, bool AResume) override;
    void FTPGet(const QByteArray& ASourceFile, const QString& ADestFile, bool ACanOverwrite, bool AResume) override;
    void FTPPut(QIODevice& ASource, const TFileTime* timestamp, const TFileTime* creationtimestamp,
                const QByteArray& ADestFile, int64_t SouceSize, int64_t AAppend,
                TDateTime* UploadedTimestamp) override;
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
    bool FTPCanHaveLeadingSpaces() override;
    bool FTPReportsSeconds() override;
    bool DoVerifyUploadedFileSizes() override;
    bool FTPSetTimestamp(const QByteArray& aFileName, TFileTime timestamp, TFileTime creationtimestamp) override;
    bool ChDirVerifiesFolderExistence() override;
    TMD5 GetMD5(const QByteArray& Path) override;

    // Logs the account in for ServiceName ("writely" documents, "wise" spreadsheets) and returns
    // the token. Raises "Google Authentication Error (" + status + "): " + ..., "Google
    // Authentication Problem", "Cannot show captcha in background task - please run in
    // foreground", "Unable to download captcha image" or "Captcha dialog canceled".
    QByteArray GetAuthFor(const QByteArray& ServiceName);
    // The resource identifier of Path from the path cache; empty (or EZQFTPNotFound with
    // RaiseExcept) when unknown. Sets lastrefidx and lastrefi.
    QByteArray GetResourceIdFor(const QByteArray& Path, bool AddCurrent, bool RaiseExcept);
    // The download link of Path (below the current folder), decoded.
    QByteArray GetURLFor(const QByteArray& Path, bool RaiseExcept);
    // Deletes the resource and drops the cache entry that names it (none when the path's entry
    // names another resource by now). Raises EZQFTPError "Error deleting from Google".
    void DeleteResourceId(const QByteArray& ResID);

    // The source tag the login sends for a version text ("6 Beta 72" → "6Beta72").
    static QString SourceTag(const QString& Version);

    int32_t lastrefidx = -1;
    int32_t lastrefi = -1;
    QByteArray Username, Password;
    std::atomic<bool> Aborting{false};
    bool Reading = false;
    int64_t mBytesRead = 0, mBytesWritten = 0;
    THTTPSend mHttp;
    // The pause before retry number RetryNumber (0-based); the back-end's own waits in 100 ms
    // steps, stopping early when aborting. Tests replace it.
    std::function<void(int RetryNumber)> RetryWait;

private:
    struct TReply {
        bool Completed = false;
        int Status = 0;
        QByteArray Body;
        QStringList Headers;
        bool Ok() const { return Completed && Status >= 200 && Status < 300; }
    };

    void PrepareGoogleHeaders(bool isspread);
    // One request with the prepared headers; the body goes into the reply unless Dest is given.
    TReply Send(const QString& Method, const QString& Url, const QByteArray& Body, const QString& ContentType,
                QIODevice* Dest = nullptr, int Redirects = 0);
    QByteArray LocationOf(const QStringList& Headers) const;
    QString FeedAddress() const;
    QString FolderContentsAddress(const QByteArray& FolderPath);
    QByteArray FullPath(const QByteArray& Path) const;
    // Registers an entry reply in the path cache under Path.
    void ProcessXML(const QByteArray& str, const QByteArray& Path, bool AddCurrentDir, TDateTime* UploadedTimestamp);
    void CacheEntry(const QByteArray& FullPath, const QByteArray& Link, const QByteArray& ResID,
                    const QByteArray& EditLink);
    void EnsureCacheLists();
    void ListPages(const QString& Address);
    void SplitMultiParentItems();
    void FindParent(size_t idx, std::vector<bool>& Visiting);
    void ScanDuplicates(bool Deleting, QString& Names);
    void RenameGoogleDoc(const QByteArray& AFromFileName, const QByteArray& NewName);
    void MoveGoogleDoc(const QByteArray& AFilename, const QByteArray& AFromFolder, const QByteArray& AToFolder);
    void UploadOnce(QIODevice& ASource, const QByteArray& ADestFile, int64_t SourceSize, bool& Replace,
                    int RetryCount, bool& RetryAfterDelete, TDateTime* UploadedTimestamp);
    TReply ResumableUpload(const QString& Method, const QString& Url, const QByteArray& Entry, bool IfMatch,
                           QIODevice& ASource, const QByteArray& ADestFile, int64_t SourceSize,
                           const QStringList& SavedHeaders);
    bool HandleException(const std::exception& E, int RetryNumber);
    void CheckAborting();
    void StatusUpdate(THookSocketReason Reason, const QString& Value);
    bool RunAborting() const;
    void Protocol(const QString& Line) const;

    tSyncProfilePrep* FProfile = nullptr;
    // Items of the listing under way, with their own links.
    std::vector<TGoogleFeedEntry> FEntries;
    bool FStarted = false;
};

void RegisterGoogleBackends();
