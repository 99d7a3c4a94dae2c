// TdmSyncFTP_Base: the one interface through which every remote store is reached (FTP and FTPS,
// SFTP, SSH, rsync, WebDAV, web sites, S3, Azure, Google Docs). The remote walker creates the
// back-end of its side's method number, owns it, and is its only caller besides the copier, which
// goes through the walker. The class fixes the operations, the listing collection they fill, the
// exceptions they raise, and the services all back-ends share: status and progress to the owning
// walker, reconnecting, turning raw listings into items (ftp_listing.cpp) and the decision on a
// TLS certificate nobody vouches for (ssl_verification.cpp).
//
// Names and paths at this interface are 8-bit texts in the server's encoding, made by the walker.
// Items of a listing carry UTF-16 names relative to the listed folder ("sub/file" for items of
// subfolders in a recursive listing).
//
// Failure contract: back-end operations raise the EZQFTPError family (each reported by its message
// alone); capability questions never raise. A back-end without an owning walker skips every
// profile step (status, progress, the not-started message, the aborting test).
#pragma once

#include "foundation/date_time.h"
#include "foundation/exceptions.h"
#include "foundation/md5_utils.h"
#include "platform/file_api.h"
#include "profile/profile_types.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

typedef struct x509_st X509;

class tZQFolderTraverse;
class tZQFTPFolderTraverse;
class tSyncProfileBase;

// ---- The exceptions of the back-end layer.

class EZQFTPError : public SoftException {
public:
    using SoftException::SoftException;
};
// The server closed the connection.
class EZQFTPConnClosedGracefully : public EZQFTPError {
public:
    using EZQFTPError::EZQFTPError;
};
class EZQFTPNotConnected : public EZQFTPError {
public:
    using EZQFTPError::EZQFTPError;
};
// The user or the run aborted the operation.
class EZQFTPCanceled : public EZQFTPError {
public:
    using EZQFTPError::EZQFTPError;
};
// A transfer or listing ended early; also a recursive listing not tried yet.
class EZQFTPIncomplete : public EZQFTPError {
public:
    using EZQFTPError::EZQFTPError;
};
// An error reply: the reply code, a blank and the reply text.
class EZQFTPProtocolReplyError : public EZQFTPError {
public:
    using EZQFTPError::EZQFTPError;
};
class EZQFTPReadTimeout : public EZQFTPError {
public:
    using EZQFTPError::EZQFTPError;
};
class EZQFTPSocketError : public EZQFTPError {
public:
    using EZQFTPError::EZQFTPError;
};
// The server's storage quota is exceeded.
class EZQFTPAllocationExceeded : public EZQFTPError {
public:
    using EZQFTPError::EZQFTPError;
};
class EZQFTPFolderNotEmpty : public EZQFTPError {
public:
    using EZQFTPError::EZQFTPError;
};
// Access refused, also to the local source of an upload.
class EZQFTPAccessDenied : public EZQFTPError {
public:
    using EZQFTPError::EZQFTPError;
};
// The server redirects and redirection is not supported.
class EZQFTPNoRedirection : public EZQFTPError {
public:
    using EZQFTPError::EZQFTPError;
};
// An item does not exist.
class EZQFTPNotFound : public EZQFTPError {
public:
    using EZQFTPError::EZQFTPError;
};
// A failure reported by the SFTP library, with the library's own error number.
class EElSFTPError : public EZQFTPError {
public:
    EElSFTPError(const QString& Message, int32_t Code) : EZQFTPError(Message), ErrorCode(Code) {}
    int32_t ErrorCode = 0;
};
// Tested for by handlers; nothing raises it. Deliberately outside the family.
class EZQUnusedException : public Exception {
public:
    using Exception::Exception;
};

// How sure a back-end is that it can set a file's time.
enum TCanSetTimestamp { cstNotAtAll, cstNot, cstMight, cstProbably, cstDefinitely };

// ---- Listings.

// The kind of a listed item; its number is what the protocol log shows.
enum TDirItemType {
    ditDirectory,
    ditFile,
    ditSymbolicLink,
    ditSymbolicLinkDir,
    ditBlockDev,
    ditCharDev,
    ditFIFO,
    ditSocket,
    // Another kind of item that holds no file content (an OS-specific type a server names).
    ditOtherSpecial
};

// A time of day that no listing gives: it marks a listed date that came without a clock (the
// second 30 of the day). TimestampHasTime tells such dates apart.
TDateTime DateOnlyTimestamp(TDateTime date);
// False for a date the listing gave without a time of day: its milliseconds of the day are
// exactly 999 or its seconds of the day exactly 30.
bool TimestampHasTime(TDateTime t);

struct TFTPListItem {
    QString FileName;             // relative to the listed folder, FTPPathDelim between parts
    int64_t Size = -1;            // -1 unknown
    TDateTime ModifiedDate = 0;   // as the server listed it (its own zone unless it said UTC); 0 unknown
    TDateTime ModifiedDateGMT = 0;  // the same in UTC where the listing states its zone, else 0
    TDirItemType ItemType = ditFile;
    QString PermissionDisplay;    // "-rw-r--r--", MLSD "perm" fact, ...
    QString LinkTarget;           // what a symbolic link points to, when listed
    QString OwnerName, GroupName;
    int32_t LinkCount = 0;
    QString Data;                 // the listing line the item came from
    QString LocalFileName;
    QByteArray UserText;          // a back-end's own data
    QString EditLink;
    TMD5 MD5;                     // 16 bytes, or empty
};

// A folder a listing could not cover; Error holds the server's message once the folder was tried
// (a folder the parser reported as missing has none yet).
struct TMissedFolder {
    QString Folder;
    std::optional<QString> Error;
};

struct TFTPListItems {
    std::vector<TFTPListItem> Items;
    std::vector<TMissedFolder> MissedFolders;
    int Count() const { return static_cast<int>(Items.size()); }
    TFTPListItem& operator[](int i) { return Items[static_cast<size_t>(i)]; }
    const TFTPListItem& operator[](int i) const { return Items[static_cast<size_t>(i)]; }
    TFTPListItem& Add() { return Items.emplace_back(); }
    void Clear() {
        Items.clear();
        MissedFolders.clear();
    }
};

// The listing parser a connection settled on.
enum TListParserKind { lpkNone, lpkUnix, lpkMLST, lpkDOS, lpkVMS };

// ---- The back-end.

class TdmSyncFTP_Base {
public:
    // FTPPathDelim "/", MinRecursionLevel from the setting "MinRecursionLevel" of "Main" (0 when
    // absent or not a number).
    TdmSyncFTP_Base();
    virtual ~TdmSyncFTP_Base();
    TdmSyncFTP_Base(const TdmSyncFTP_Base&) = delete;
    TdmSyncFTP_Base& operator=(const TdmSyncFTP_Base&) = delete;

    QString DeniedSSLServers;  // "," + fingerprint of every certificate declined on this object
    QString lastokSHA1;        // the fingerprint accepted last
    QString lastokServer;      // the server it was accepted for, as KnownServerKey gives it
    QString checkServerURL, checkSubject, checkIssuedTo, checkIssuedBy, checkValidFrom, checkValidTo,
        checkSerialNumber, checkSHA1, checkStatusText;
    bool checkOK = false;
    std::optional<TFTPListItems> DirectoryListing;
    std::optional<TFTPListItems> AdditionalItems;  // items read for single files
    tZQFolderTraverse* TheFTPTraverser = nullptr;   // the walker that owns this back-end
    QString FDirFormat;        // the listing format the parser recognised
    QString Features;          // the FEAT reply
    QString ServerGreeting;
    QString SystemDesc;        // the SYST reply
    QByteArray FTPCurrentDir;
    QByteArray DirListingBase;  // the folder the current listing was taken in
    bool FTPCurrentDirSetOnServer = false;
    TListParserKind FListParserClass = lpkNone;
    bool ProbablyRecursive = false;
    bool RecursiveListingDetected = false;
    bool RecursivelyDefinitelyEmpty = false;
    bool MightBeConnected = false;
    int64_t FreeSpace = -1;
    TFTPSettings FTPSettings;
    char FTPPathDelim = '/';
    int32_t MinRecursionLevel = 0;

    // ---- The operations, in slot order.

    // Sends the listing command (the protocol's plain one when FTPCommand is empty) for ASpecifier
    // and hands the reply to ProcessDirList; a truncated listing raises EZQFTPIncomplete.
    virtual void GetOneListing(const QByteArray& ASpecifier, bool ADetails, bool Incremental,
                               const QByteArray& thesubfolder, const QString& FTPCommand) = 0;
    virtual TFTPListItems* FTPDirectoryListing() = 0;
    virtual void FTPChangeDir(const QByteArray& AFolder) = 0;
    virtual void FTPListDirectory(const QByteArray& ASpecifier, uint32_t Attr, bool ADetails, bool SaveResponseToLog,
                                  bool PrepareRecursive) = 0;
    virtual void FTPSetParameters(const QByteArray& _prefix, const QByteArray& _server, const QByteArray& _user,
                                  const QByteArray& _password, const QByteArray& _basefolder, uint32_t _timeout,
                                  const TFTPSettings& Settings, bool LocalFileExclusiveAccess,
                                  bool& ForceUTCAlways) = 0;
    virtual void FTPConnect(uint32_t ConnectTimeout, bool Unattended, bool FirstConnectionInJob) = 0;
    virtual void FTPDisconnect() = 0;
    virtual bool FTPConnected() = 0;
    virtual QByteArray FTPRetrieveCurrentDir() = 0;
    virtual bool FTPListingIsRecursive();
    virtual bool FTPFoldersExplicitlyListed();
    virtual void FTPReadSpecificFiles(const QByteArray& theItems, bool _ClearBuffers, bool _AllFilesAreLate);
    virtual void FTPReadSpecificFiles(const QStringList& theItems, bool _ClearBuffers, bool _AllFilesAreLate);
    virtual void FTPDelete(const QByteArray& AFileName) = 0;
    virtual void FTPMakeDir(const QByteArray& AFolderName) = 0;
    virtual void FTPRemoveDir(const QByteArray& AFolderName) = 0;
    virtual void FTPRename(const QByteArray& AFromFileName, const QByteArray& AToFileName,
                           const TFileTime* settimestamp, const TFileTime* creationtimestamp) = 0;
    // Renames AFromFileName to AToFileName in one step that replaces a file under AToFileName, so
    // that the name never stands empty; false (nothing done) where the back-end has no such rename.
    // Raises what FTPRename raises.
    virtual bool FTPRenameReplacing(const QByteArray& AFromFileName, const QByteArray& AToFileName);
    // The permission bits (07777) of a file on the server; -1 where they cannot be told.
    virtual int FTPFileMode(const QByteArray& AFileName);
    // Gives a file the permission bits Mode; false where the server cannot set them.
    virtual bool FTPSetFileMode(const QByteArray& AFileName, int Mode);
    virtual int64_t FTPGetFileSize(const QByteArray& ASourceFile);
    // A file whose size is asked soon (its name as FTPGetFileSize takes it, in the current folder);
    // FTPPrepareSizeChecks then may learn the noted files' sizes at once, kept until
    // FTPEndSizeChecks. A back-end that asks the server cheaply ignores them.
    virtual void FTPNoteSizeCheck(const QByteArray& AFileName) { (void)AFileName; }
    virtual void FTPPrepareSizeChecks() {}
    virtual void FTPEndSizeChecks() {}
    virtual bool FTPCanGetSize();
    virtual int64_t FTPGetSizeAndTimestamp(const QByteArray& ASourceFile, TDateTime& Timestamp);
    virtual bool FTPCanGetSizeAndTimestamp();
    virtual int64_t FTPGetSizeAndTimestampAndDirAttr(const QByteArray& ASourceFile, TDateTime& Timestamp,
                                                     bool& IsDirectory) = 0;
    virtual bool FTPCanGetSizeAndTimestampAndDirAttr();
    virtual void FTPGet(const QByteArray& ASourceFile, QIODevice& ADest, bool AResume) = 0;
    // ADestFile is the working file the copier made; the back-end writes into it, never elsewhere.
    virtual void FTPGet(const QByteArray& ASourceFile, const QString& ADestFile, bool ACanOverwrite,
                        bool AResume) = 0;
    virtual void FTPPut(QIODevice& ASource, const TFileTime* timestamp, const TFileTime* creationtimestamp,
                        const QByteArray& ADestFile, int64_t SouceSize, int64_t AAppend,
                        TDateTime* UploadedTimestamp) = 0;
    virtual void FTPPut(const QString& ASourceFile, const TFileTime* timestamp, const TFileTime* creationtimestamp,
                        const QByteArray& ADestFile, int64_t SourceSize, int64_t AAppend,
                        TDateTime* UploadedTimestamp) = 0;
    virtual void FTPAbort() = 0;
    // Reconnects (20000 ms, unattended) when not connected; raises what FTPConnect raises.
    virtual void FTPRecover();
    virtual uint32_t FTPRecvBufferSize() = 0;
    virtual bool FTPCheckOneFileDirectly(const QByteArray& Path, int64_t& Size, TDateTime& ModifiedDate,
                                         bool isFolder);
    virtual void SetFTPTimeout(uint32_t timeout) = 0;
    virtual TCanSetTimestamp FTPCanSetTimestamp();
    virtual bool FTPCanResume();
    virtual bool FTPCanRename();
    virtual bool FTPCanRenameFolders();
    virtual bool FTPHandlesEncoding();
    virtual bool FTPHasTrash();
    virtual int64_t GetFreeSpace();
    virtual bool FTPCanHaveLeadingSpaces();
    virtual bool FTPReportsSeconds() = 0;
    virtual bool DoVerifyUploadedFileSizes();
    // Whether a downloaded file is checked against its listed size (a local size, no request):
    // as for uploads unless a back-end says otherwise.
    virtual bool DoVerifyDownloadedFileSizes();
    virtual bool FTPSetTimestamp(const QByteArray& aFileName, TFileTime timestamp, TFileTime creationtimestamp);
    virtual bool FTPNeedQuestionmarksForSpaces();
    virtual bool FTPShouldDeleteIncompleteUploads();
    // Empties the owning run's list of known remote folders.
    virtual void ClearKnownFoldersCache();
    virtual bool ChDirVerifiesFolderExistence();
    virtual bool SwitchPassiveMode();
    virtual bool CanGetMD5();
    virtual TMD5 GetMD5(const QByteArray& Path) = 0;

    // ---- Shared services.

    // The remote walker that owns this back-end, or nullptr.
    tZQFTPFolderTraverse* OwningWalker() const;
    // The running profile of the owning walker, or nullptr.
    tSyncProfileBase* theProfile() const;
    // "Status: " + text to the protocol log; the text to the owning walker's status line.
    void NotifyFTPStatus(const QString& AStatusText, bool CanProcessMessages);
    void NotifyFTPWork(int64_t AWorkCount, int64_t AResumedFrom, bool CanProcessMessages);
    void NotifyFTPWorkBegin(int64_t ResumedAt, bool CanProcessMessages);
    // An item of AdditionalItems (Additional) or DirectoryListing named AName: exactly, or ignoring
    // case once AName's query part has its look-alike characters.
    bool PresentInDirectoryListing(const QString& AName, bool Additional) const;
    // The feature reply of one FTP server product, which needs its own handling.
    static bool IsGene6(const QString& Features);
    static QByteArray CleanFullISOTimestamps(const QByteArray& Info) { return Info; }

    // Parses one raw listing into DirectoryListing (see ftp_listing.cpp).
    void ProcessDirList(const QString& Info, std::optional<TFTPListItems>& Listing, bool UsedMLST, bool Incremental,
                        const QString& TheSubfolder, const QString& BasePathToRemove);
    // Lists a whole tree: recursively where the server allows it and the tree is deep enough, else
    // folder by folder; folders that cannot be listed end in MissedFolders. Raises EZQFTPError.
    void BaseGetFTPListing(const QByteArray& ASpecifier, bool ADetails, bool PrepareRecursive, bool Incremental,
                           int32_t RecursionLevel);

    // Whether to go on with a TLS certificate the network layer could not verify on the connection
    // to Host:Port (see ssl_verification.cpp); ServerURL is what the question and the log show. A
    // certificate is trusted only for the host and port it was accepted for. False refuses it;
    // with RaiseException a refusal also raises.
    bool VerifySSLServer(const QString& ServerURL, const QString& Host, int Port, const QString& Subject,
                         const QString& IssuedTo, const QString& IssuedBy, const QString& ValidFrom,
                         const QString& ValidTo, const QString& SerialNumber, const QString& SHA1,
                         const QString& StatusText, bool RaiseException);
    // The certificate as comma text, one printout line per item.
    bool VerifySSLServer(const QString& ServerURL, const QString& Host, int Port, const QString& CertInfo,
                         const QString& SHA1, const QString& StatusText, bool RaiseException);
    // The certificate itself, as a TLS library's verify callback hands it over for a request to
    // URL (its host and port, 443 when it names none): never raises, so it can answer inside the
    // library's callback. A refusal leaves the walker's not-started message, which
    // NotVerifiedSSLServerMessage gives.
    bool VerifySSLServerCertificate(const QString& URL, X509* Certificate, const QString& StatusText);
    // Why a certificate was refused: the message every TLS side gives.
    static QString NotVerifiedSSLServerMessage();

private:
    void ListFolderByFolder(const QByteArray& ASpecifier, bool ADetails, bool PrepareRecursive, bool Incremental,
                            int32_t RecursionLevel, int CommandNumber);
    void RetryMissedFolders(const QByteArray& ASpecifier, bool ADetails, size_t FirstMissed,
                            const QString& Command);
    bool RunAborting() const;
};

// ---- Routines of the back-end layer.

// The low byte of each character as two lower-case hex digits joined by ":".
QString StringToColonHex(const QByteArray& s);
// From the first "?" on: "?" → "¿", "/" → "´", ":" → "·", so that a URL with a query can be a file
// name. A name without "?" is unchanged.
QString ReplaceQueryCharsWithLookAlikes(const QString& Name);
// The reverse, from the first "¿" on.
QString ReplaceLookAlikesWithQueryChars(const QString& Name);
// The two mappings on 8-bit names: UTF-8 when UTF8, else the ANSI code page.
QByteArray EncodeQueryCharsInName(const QByteArray& data, bool UTF8);
QByteArray DecodeQueryCharsInName(const QByteArray& data, bool UTF8);
// Reads up to 100000 bytes of an upload source before the upload starts (the tail when the source
// is shorter from its position) and puts the position back. Raises EZQFTPAccessDenied
// "CANNOT OPEN SOURCE FILE: " + the error text when they cannot be read.
void TestReadSourceStream(QIODevice& Stream);
// Forgets every accepted certificate of every server, here and in the settings.
void ClearKnownSSLServers();
