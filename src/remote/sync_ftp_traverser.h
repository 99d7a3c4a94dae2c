// tSyncFTPTraverser: the walker of every side that lies on remote storage (FTP and FTPS, SFTP, SSH,
// rsync, WebDAV, web sites, S3, Azure, Google Docs). It owns exactly one back-end, made for the
// side's method number through the back-end registry, and adds what all protocols share:
// connecting with alternative servers and password prompts, listings with fall-backs and a folder
// index, server paths and character sets, retries and reconnects, and the operations on single
// remote items.
//
// The walker is used by one thread at a time: the preparation makes one per remote side, each
// copier thread of a pool its own. It reaches its run only through Profile (nil for a walker
// without a run, such as a dialog's).
//
// Failure contract: Connect answers false with the reason in LastFTPError, and lets only
// ZQFTPPasswordMissingException and EZQFTPNotConnected escape; the walker operations answer
// through their results, InOutRes and ErrorMsg/LastFTPError as tZQFolderTraverse describes, and
// raise EZQFTPCanceled when the run is aborted during a wait.
#pragma once

#include "traversal/ftp_folder_traverse.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

class tSyncProfilePrep;
class TFileCopyClass;
class TProgressBar;
class TElLabel;
class TZQThread;

// No user name or password for a connection, and no way to ask for them.
class ZQFTPPasswordMissingException : public EZQFTPError {
public:
    ZQFTPPasswordMissingException() : EZQFTPError(QString()) {}
    using EZQFTPError::EZQFTPError;
};

// True while the calling thread detects a server's time zone or prepares a server for UTC times:
// the walker makes no retries then.
extern thread_local bool DetectingTimezone;

class tSyncFTPTraverser : public tZQFTPFolderTraverse {
public:
    // Profile: the run that owns the walker, or nil.
    tSyncFTPTraverser(int32_t Method, tSyncProfileBase* Profile);
    ~tSyncFTPTraverser() override;

    // ==== Fields, in the order the walker keeps them.
    int32_t FileIndex = 0;
    int32_t FolderNum = -1;
    bool GotExactFolder = false;
    bool NowListingFolders = false;
    bool NeedToListFoldersForServURecursive = false;
    bool WithFolders = false;
    std::unique_ptr<QStringList> SubfoldersReturned;
    int32_t UseFTPLibrary = 0;
    QString OurBaseFolder;
    QString ServerBaseFolder;
    // (dmSyncFTP, FTPStatusText, FTPStatusChanged, LastFTPError: on tZQFTPFolderTraverse)
    tSyncProfilePrep* Profile = nullptr;
    TFileCopyClass* Copier = nullptr;
    int64_t ProgressAddtoWorkCount = 0, ProgressWorkCount = 0;
    // (TheFileSize, FirstHalf, SecondHalf, FTPProgressTextStartsWith: on tZQFTPFolderTraverse)
    int64_t ResumedFrom = 0;
    TElLabel* FTPProgressLabel = nullptr;
    TProgressBar* FTPProgressBar = nullptr;
    int32_t ProgressPercentage = 0;
    TFTPSettings FTPSettings;
    bool ChDirAllowed = true;
    bool avoidLISTwithfilespec = false;
    bool IncludeSubfolders = false;
    bool RequireExclusiveAccess = false;
    bool ProgressCanProcessMessages = true;
    QString TopFindFirstFolder;
    QString LastFolderReturned;
    TFileTime LastFileTime = 0;
    int64_t LastFileSize = 0;
    bool ForceUTCAlways = false;
    bool AutoSwitchedToNonRecursive = false;
    bool AtLeastOneRecursiveListingReturnedItems = false;
    std::unique_ptr<QStringList> ReplacementList;
    std::unique_ptr<QStringList> FolderIndex;
    int32_t DirectSIZEFailCount = 0, ListSizeFailCount = 0;
    bool RetryAfterNoSuchFile = true;
    bool MaintainWorkCount = false;
    int32_t TriedToDisconnect = 0;
    TZQThread* FTPThread = nullptr;
    int32_t TimeoutValueSentToGuardian = 0;
    bool ShowListingProgress = false;
    // (InListDirectory: on tZQFTPFolderTraverse)
    bool FindFirstFromInside = false;
    bool WriteIndyLogPath = false;
    int64_t LastFTPWorkTickCount = 0;

    // ==== What the back-end asks of the run (tZQFTPFolderTraverse), answered through Profile.
    tSyncProfileBase* RunProfile() override;
    bool RunAborting() override;
    bool RunUnattended() override;
    void SetNotStartedMsg(const QString& Msg) override;
    void ClearKnownRemoteFolders() override;

    // ==== Creation and connection (walker_connect.cpp)

    // Makes the back-end of Method (through the back-end registry) into dmSyncFTP, owned by the
    // walker; an existing back-end is not freed here.
    void CreateDMSyncFTP(int32_t Method);

    // ==== Listing and enumeration, folder index (walker_listing.cpp, walker_enumeration.cpp)

    int32_t FindFirst(const QString& Path, uint32_t Attr, PDirType& F, bool ForceFreshRead,
                      bool ServerBaseHasBeenHandled, bool PrepareRecursive, uint32_t MaxAttempts,
                      uint32_t Attempt) override;
    int32_t FindNext(PDirType& F) override;
    void FindClose(PDirType& F) override;
    bool HandleFindClose(intptr_t hFindFile) override;

    // ==== Character sets and server paths (walker_charsets.cpp)

    QString CompleteFTPPath(const QString& Path) override;
    QByteArray WideToFTPCharSet(const QString& a) override;

    // ==== Retries and reconnects (walker_retries.cpp)

    bool CheckConnection() override;

    // ==== Operations on single remote items (walker_file_ops.cpp)

    int32_t ChDir(const QString& Path) override;
    bool DirectoryExists(const QString& Path, bool NoCache) override;
    bool FileExists(const QString& Path, bool NeedToKnowIfIsDirectoryViaLastFileAttributes,
                    int32_t Retries) override;
    int64_t FileSize(const QString& Path, int32_t Retries) override;
    bool CanResume() override;
    bool CanRename() override;
    tRenameResult RenameFolder(const QString& OldName, const QString& NewName) override;
    tRenameResult RenameFile(const QString& OldName, const QString& NewName) override;
    bool DeleteFile(const QString& urlpath, bool& ReallyExistedAndHasBeenDeleted) override;
    bool FTPCanRename() override;
    bool FTPHasTrash() override;
    bool FTPConnected() override;
    bool FTPMakeSurePathExists(const QString& APath, int32_t& Counter, bool IncludesFileName,
                               bool RaiseException) override;
    bool RenameFileEx(const QString& fromName, const QString& toName, const TFileTime* settimestamp,
                      const TFileTime* creationtimestamp) override;
};
