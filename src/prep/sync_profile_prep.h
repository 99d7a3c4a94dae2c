// tSyncProfilePrep: the preparation stage of a profile object. It holds what one run needs from
// its start until the list of entries with their actions is ready: the resolved paths, both
// walkers, the comparison list, the counters shown in progress and preview, the lists of failed,
// filtered, invalid and corrected paths, and the abort state. The run engine extends it, the
// window binding extends that.
//
// The engine never touches a window. Whatever needs one (a sound, a preview row, the log settings,
// the user's current choice in the preview) is asked through the host operations below; a host
// without windows answers them as TWindowlessPrepHost does.
//
// Threads: the object belongs to the thread that runs the profile; while a side is listed the
// traversal thread uses it too. FullAbort, Aborted and the progress dialog's cancel flag are
// atomic ints written by one thread and polled by others (copy loops, sorts).
//
// Failure contract: DisposeOfFileList ignores failures of single entries; FreeStuff and Reset may be
// called again and again. The listing (folder_listing.cpp) lets a walker's exception pass.
#pragma once

#include "filesystem/buffered_copy.h"
#include "filesystem/copy_modes.h"
#include "filesystem/dir_entry.h"
#include "filesystem/file_list_entry.h"
#include "filesystem/file_security.h"
#include "filesystem/file_shares.h"
#include "filesystem/hard_links.h"
#include "database/sync_database.h"
#include "foundation/basics.h"
#include "foundation/buffer_text_file.h"
#include "foundation/exceptions.h"
#include "foundation/md5_utils.h"
#include "foundation/prep_exception.h"
#include "foundation/question_host.h"
#include "platform/item_path.h"
#include "prep/sync_results.h"
#include "profile/sync_profile_info.h"
#include "profile/wide_string_list.h"
#include "traversal/folder_traverse.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <optional>

// A violated invariant of the merge walk.
class EBugException : public SoftException {
public:
    using SoftException::SoftException;
};

// The comparison list and a folder's list of listed items.
using TFileList = QList<TFileListEntry*>;
using PFileListEntry = TFileListEntry*;
using TDirList = QList<PDirType>;

// Not linked into this engine: the main window and the per-file progress label; their pointers
// stay null here. The volume-shadow service is filesystem/volume_shadow.h, the folder-contents
// cache of the cache walkers database/folder_contents.h, the real-time monitor's change queue
// prep/change_queue.h.
class tSyncMainFormBase;
class TCheckNetworkThread;
class tZQVolumeShadowService;
class TFolderContents;
class TElLabel;
class tZQFTPFolderTraverse;
class tZQRemoteListingTraverse;
class TTraverseThread;
class TUploadJournal;

enum TMemoryUsageState { musOK, musNarrow, musFull };

// Bits of the listed items' and entries' flag words that the preparation sets.
inline constexpr uint32_t DontCopy = 0x10000;               // Flags: listed, but never copied
inline constexpr uint32_t LinkIntoOwnFolder = 0x800000;     // Flags: the link's target holds its own folder
inline constexpr uint32_t KeptLink = 0x2000000;             // Flags: a link not followed, listed only to stay as it is
inline constexpr uint32_t ReplacesLinkOnDest = 0x4000000;   // Flags: the destination's link gives way to the source's item
inline constexpr uint32_t IsShare = 0x2000;                 // Flags: a file-share item
inline constexpr uint32_t TimeWithoutSeconds = 0x8000;      // Flags: the time carries no seconds
inline constexpr uint32_t SCANothingCounted = 0x4;          // Flags: counted as kept by the do-nothing deletion action
inline constexpr uint32_t KeptForDeletion = 0x800;          // Flags2: kept only to be deleted
inline constexpr uint32_t LatePending = 0x4000;             // Flags2: completed by the late pass
inline constexpr uint32_t NameFragmentRemoved = 0x80000000; // Flags2: OtherName holds the name before
// Status codes the whole second flag word holds during the statistics verification.
inline constexpr uint32_t VerifyEncodedDropped = 0x10000001;
inline constexpr uint32_t VerifyFiltered = 0x10000002;
inline constexpr uint32_t VerifyDeselected = 0x10000004;

class tSyncProfilePrep : public tSyncProfileInfo, public IDatabaseOwner {
public:
    // A preparation needs its main window (which may be null): raises "do not call this
    // constructor".
    tSyncProfilePrep();
    explicit tSyncProfilePrep(tSyncMainFormBase* AMainForm);
    tSyncProfilePrep(tSyncMainFormBase* AMainForm, const QString& n);
    ~tSyncProfilePrep() override;

    // ---- Run state and walkers
    QString LastErrorMsg;
    std::unique_ptr<tZQFolderTraverse> LeftTraverser, RightTraverser;
    tZQFolderTraverse* TrueLeftTraverser = nullptr;
    tZQFolderTraverse* TrueRightTraverser = nullptr;
    bool LeftisFTP = false, RightIsFTP = false, LeftIsRemote = false, RightIsRemote = false;
    QByteArray LeftComment, RightComment;
    bool LeftIsTotallyNew = false, RightIsTotallyNew = false;
    bool GotFilesLeft = false, GotFilesRight = false;

    // ---- Counters (ResetVariables clears the ones a run counts afresh)
    // The traversal thread counts these while the attending thread shows them: atomic.
    std::atomic<int32_t> TotalEntriesSeen{0}, EntryCount{0}, FilteredByTraverser{0};
    int32_t LeftEntryCount = 0, RightEntryCount = 0;
    int32_t LeftOrphans = 0, RightOrphans = 0, ShownEntryCount = 0;
    int32_t LateEntriesToProcess = 0, FileCount = 0, FileCountSelected = 0;
    int32_t LeftShownFileCount = 0, RightShownFileCount = 0, LeftTotalFileCount = 0, RightTotalFileCount = 0;
    int32_t LeftFolderCount = 0, RightFolderCount = 0;
    int32_t LeftOrphanedEmptyFolderCount = 0, RightOrphanedEmptyFolderCount = 0;
    int32_t LeftFileCountToCopy = 0, RightFileCountToCopy = 0, LeftFolderCountToCopy = 0, RightFolderCountToCopy = 0;
    int32_t LeftConflictingFileCountToCopy = 0, RightConflictingFileCountToCopy = 0;
    int32_t LeftConflictingFileCount = 0, RightConflictingFileCount = 0;
    int32_t LeftFileCountToMove = 0, RightFileCountToMove = 0, LeftFileCountToDelete = 0, RightFileCountToDelete = 0;
    int32_t RightFileCountToCleanOV = 0, FolderCount = 0, FolderCountToCopy = 0, FolderCountToDelete = 0;
    int64_t LeaveSpaceOnLeft = 0, LeaveSpaceOnRight = 0, TotalBytes = 0;
    int64_t LeftSCANothingFiles = 0, RightSCANothingFiles = 0;
    int64_t LeftFilteredFileCount = 0, RightFilteredFileCount = 0;
    // Named pipes, sockets and devices the listing found on either side: never opened or copied.
    std::atomic<int32_t> SpecialFilesSkipped{0};
    // Pairs of items of different kinds the comparison found: conflicts nothing resolves.
    std::atomic<int32_t> ItemsOfDifferentKinds{0};
    // Items the reference database remembers on a side that the listing did not find there: with
    // an empty base folder, the sign of a disk that is not there.
    std::atomic<int32_t> LeftRememberedMissing{0}, RightRememberedMissing{0};
    // Destinations that changed after the listing and so were not replaced or deleted: conflicts.
    std::atomic<int32_t> ChangedDuringRun{0};
    // The item at Path, listed with Exists, Size and Time, is still as the listing saw it (a local
    // item only; a remote one, and one of an entry without listed times, is taken as unchanged). Otherwise the entry becomes a conflict, the
    // log says so and ChangedDuringRun counts it: what someone saved there meanwhile is kept.
    bool UnchangedSinceListing(PFileListEntry Entry, const QString& Path, bool Exists, int64_t Size, TFileTime Time);
    // The entry's listed data of the item at Path are that item's own: Path bears the entry's plain
    // name, which no program suffix (a time, a version, a package) was decoded from.
    static bool ListedAsItIs(const TFileListEntry& Entry, const QString& Path);
    int64_t LeftFilteredFolderCount = 0, RightFilteredFolderCount = 0;
    int64_t LeftFileBytes = 0, RightFileBytes = 0, LeftAddBytes = 0, RightAddBytes = 0;
    int64_t LeftMoveFileBytes = 0, RightMoveFileBytes = 0, DeleteFileBytes = 0;
    int64_t LeftDeleteBytes = 0, RightDeleteBytes = 0;
    int32_t RenameFoldersL = 0, RenameFoldersR = 0;
    int32_t LeftFolderCountDelAllFiles = 0, RightFolderCountDelAllFiles = 0;
    int32_t LeftFolderCountPercDel = 0, RightFolderCountPercDel = 0;
    int32_t MaxDeleteFolderPercentL = 0, MaxDeleteFolderPercentR = 0;

    // ---- Side characteristics
    bool LeftCaseDetermined = false, RightCaseDetermined = false;
    bool LeftCaseSensitive = false, RightCaseSensitive = false;
    bool LeftDirCaseSensitive = false, RightDirCaseSensitive = false;
    bool LeftHasDotDirs = false, RightHasDotDirs = false;
    bool GotADontCopyFlag = false;
    bool LeftIsHTTP = false, RightIsHTTP = false;  // the side is a web-site source
    std::atomic<bool> NeedTraverseProgressUpdate{false};
    QString CurrentTraverseFolder;  // under SR's change lock
    bool UseWindowsAPIForProfile = false;
    bool LeftHasSecurity = false, RightHasSecurity = false;
    uint32_t LeftDriveType = 0, RightDriveType = 0;
    QByteArray LeftAW, RightAW;
    QString LeftInterface, RightInterface;
    QString OrigThisLeftPath;

    // ---- Multi-part runs and retries
    int32_t PartCounter = 0, LeftRemoteListingPartNumber = 0, RightRemoteListingPartNumber = 0, EndThisPartCode = 0;
    QString StartThisPartAfter, StartedThisPartWith, StartedThisPartAfter, StartNextPartAfter;
    bool ThisPartIsComplete = false;
    int32_t ProfileRetryCounter = 0, ListingRetryCounter = 0;
    bool WillBeReRun = false, ThisPartIsAnAttempt = false;
    TDateTime ThisRunStartedAt = 0;
    int32_t MaxLevelAboveTop = 0;
    QString CaseDetectionMessage;

    // ---- Owned objects and lists
    std::unique_ptr<tSyncDatabase> Database;  // the run's file-list database, or none
    // The record of the uploads begun in place on a server, in the folder of the file-list
    // databases (also where the profile keeps none). Made at its first use.
    std::shared_ptr<TUploadJournal> UploadJournal();
    // The run log said that the server cannot give a replacing upload the old file's mode.
    std::atomic<bool> FileModeNotSetReported{false};
    std::unique_ptr<TFileList> FileList;  // every entry allocated on its own; DisposeOfFileList frees them
    TInodeList LeftInodes, RightInodes;
    bool EnoughErrorsShown = false, ScanLeft = false, ScanRight = false, HadAccessProblems = false;
    bool OurLogFile = false, Failed = false;
    tSyncMainFormBase* FMainForm = nullptr;
    bool RunningStartupProfile = false, RunningShutdownProfile = false, LastRunReportSet = false;
    bool OriginallyMinimized = false;
    uint32_t LeftShareInfoCount = 0, RightShareInfoCount = 0;
    int64_t MaxFileSizeToCopy = 0, UsingBlockSize = 0;
    std::unique_ptr<QStringList> RightPaths, BaseFolders, ActionsLog, FilteredItems, InvalidFiles, CorrectedFiles;
    QString TheOneLeftPath, OneLeftDrive;
    bool SendActionsLog = false, RightIsRemoveable = false, OverrideLeftSCANothing = false;
    bool OverrideRightSCANothing = false, NowReadingFavorites = false;
    std::unique_ptr<QStringList> FailedPaths, FailedWheres;
    std::unique_ptr<TWideStringList> CreatedFolders;  // sorted
    ZQFileSecurityObject ParentSecurity;
    QString GotParentSecurityFor;
    bool LeftIsSmall = false, RightIsSmall = false, LeftIsRemoveable = false;
    int64_t LeftFree = 0, RightFree = 0, LeftTotal = 0, RightTotal = 0;
    bool LeftSpaceDetectedOK = false, RightSpaceDetectedOK = false;
    bool RespectMediaDeletion = false, RespectMediaDeletionAsked = false, FoundAnyMangledFilenames = false;
    bool ConflictAsked = false, ConflictLeftToRight = false, ConflictRightToLeft = false;
    bool ConflictCopyLargerFile = false;
    std::atomic<int> IgnoreRealTimeInfo{0}, DatabaseOriginallyThoughtToBeOutdated{0};
    std::atomic<int> DatabaseProbablyOutdated{0}, SaveDatabaseAsOutdated{0};
    // -1 (true) or 0; their addresses are the cancel flags of copy loops and sorts.
    std::atomic<int> FullAbort{0}, Aborted{0};
    TDateTime DatabaseTimestamp = 0;
    int32_t TotalSteps = 0;
    std::unique_ptr<QStringList> LeftSkippedFolders, RightSkippedFolders;
    TDateTime StartedAt = 0, EndedAt = 0;
    std::unique_ptr<QStringList> ConflictList;
    int64_t InitialMemoryUsage = 0;
    std::atomic<int32_t> EntriesAtMemoryCheck{0};  // the list's size when memory was last looked at
    QString NotStartedMsg;
    // How a person accepts the server identity that stopped this run without a question (the
    // accepted-list element, its setting and section); empty when none did.
    QString AcceptHint;
    // Line with AcceptHint after it, when there is one.
    QString WithAcceptHint(const QString& Line) const {
        return AcceptHint.isEmpty() || Line.contains(AcceptHint) ? Line : Line + QStringLiteral(". ") + AcceptHint;
    }
    int64_t EntriesMissingFromDatabase = 0;
    // Unchanged files the merge found current in the database's kept records and did not store
    // (the copy loop would only have compared them); made and read on one thread at a time.
    int32_t EntriesSettledInMerge = 0;
    QString SnapshotVol1, Shadow1, SnapshotVol2, Shadow2;
    tZQVolumeShadowService* ShadowObject1 = nullptr;
    tZQVolumeShadowService* ShadowObject2 = nullptr;
    uint32_t LogOnToken = 0;
    QString CurrentFile, CurrentStatus;  // shown by the attending thread: under SR's change lock during a walk
    bool FixRedundantEncodings = false, FixRedundantEncodingsAsked = false;
    bool NowCopyingToInterim = false, NowCopyingFromInterim = false, UsingCacheTraverser = false;
    bool UnrecoverableError = false, OverrideAndFixNotAborting = false, RightUnauthorized = false;
    TCheckNetworkThread* TheMonitorThread = nullptr;
    bool FreeMonitorThread = false;
    QString PrevRunReport;
    QString RealVersionsFolder;  // the versions folder with its variables replaced
    QList<int32_t> RowIdx;
    bool NeedToExcludeVersionsFolder = false, Verifying = false, DoRerunDueToListingProblem = false;
    int32_t BinaryCompFailures = 0, DifferingFileCountForStatisticsMode = 0;
    std::atomic<int32_t> BinaryComparePerc{0};
    std::atomic<int32_t> CurrentLevelEntries{0};
    std::unique_ptr<tSyncResults> SR;
    QString LogFileName, LogFileFolder, LogFileFilename;
    bool LoggingStarted = false, NetworkConnectionsMade = false, OnlySelected = false;
    QString LeftCurrentRemoteListingFilename, RightCurrentRemoteListingFilename;
    QString LeftRemoteListingRequestFile, RightRemoteListingRequestFile, PrevOurID;
    std::unique_ptr<TZQBufferTextFileClass> PreLogBuffer;
    int32_t ShadowPrepStep = 0;
    tZQVolumeShadowService* CurrentShadowObject = nullptr;
    QString CurrentShadowVolume;
    std::unique_ptr<QStringList> FilesThatMightBeDeleted;
    std::recursive_mutex ChDirCritSec;  // held by remote walkers while they change the server's folder
    QString LastFTPMadeSurePath;
    // The Google Docs path cache adds the resource identifiers and edit links at the indexes of
    // OrigNameList (below); its back-ends make the lists when missing and use them under SR's
    // change lock and WebDAVLock, in that order.
    std::unique_ptr<QList<QByteArray>> ResourceIds;
    std::unique_ptr<QStringList> EditLinkList;
    QByteArray FTPAuth, FTPAuth2, WebDAVlastmodpropname;
    bool GoogleDocsDeleteDuplicates = false, FTPWarnedDuplicates = false;
    bool WebDAVlastmodGMTtimestampformat = false, WebDAVUseWin32LastModifiedTime = false;
    bool WebDAVFoldersIdentifiedByProperties = false, WebDAVForceUTF8 = false, SharesOK = false;
    // The WebDAV knowledge every walker of the run shares, under WebDAVLock: folders known to exist
    // (case-sensitive), shown paths of items named by display name (upper-cased, each with the index
    // of its resource URL in OrigNameList; the Google Docs cache keeps its paths here too). Made by
    // the first WebDAV or Google Docs back-end, freed by FreeStuff.
    std::unique_ptr<std::set<QByteArray>> KnownFolders;
    std::unique_ptr<QMap<QByteArray, int>> AliasList;
    std::unique_ptr<QList<QByteArray>> OrigNameList;
    std::recursive_mutex WebDAVLock;
    // "Progress Building File Lists": the GUI thread's progress window while this object prepares
    // (made by the preparation sequence, closed when it fails and by FreeStuff).
    std::unique_ptr<TFListProgress> ListProgress;
    void CloseListProgress();
    bool AvoidSeparateTraverseThread = false;
    QString mainremoterequestfilename, ASyncStatus;  // ASyncStatus: under SR's change lock during a walk
    int32_t RunID = 0;
    QString TraverserErrorMsg;
    int32_t TestIntegrityMode = 0, TestIntegrityActions = 0;
    int32_t LeftVolRefNum = 0, RightVolRefNum = 0, RootVolRefNum = 0;
    bool TopLevelScanned = false, RecursiveForOneSideFolders = false;
    // The walk's next folder after the one being entered (its Where; "" when none, or when that
    // folder has no first side), and the search of such a folder's first side made ahead while a
    // level had no second side to list (see Traverse).
    QString NextFolderWhere, NextFolderSearchedAhead;
    TFolderContents* FolderContents = nullptr;
    int64_t LastAttendThreadProgressTickCount = 0;
    bool RSyncSucceeded = false;
    QString RSyncPrivateKeyFile, ExternalToolPassword, mainthread_user, mainthread_pass;

    // ---- Virtual operations, in slot order (0 to 5 come from the profile).

    // Releases the run's objects; a second call finds nothing left.
    void FreeStuff(bool KeepPrelogBuffer) override;
    // Fresh run state.
    virtual void Reset(bool KeepPrelogBuffer);
    virtual void AdjustChildrenToMoveIndividuallyForParent(int32_t ParentNum, bool SetCopyMode) = 0;
    virtual bool SendRemoteMD5Request(const QString& ForFile, const QString& RealPath, bool WholeFile,
                                      tZQFolderTraverse* Traverser, bool IsFTP) = 0;
    virtual bool LoadRemoteMD5DataFor(const QString& Path, bool isRight, bool WholeFile, TMD5& theMD5,
                                      TObject* FileCopier, tZQFolderTraverse* TheTraverser, int64_t theFileSize) = 0;
    // Clears the per-run counters; every run and every retry starts with it.
    virtual void ResetVariables();
    virtual void NotifyTraversersAborting() = 0;
    virtual void StoreThisRunsNotificationInfo() = 0;
    virtual QString GetDependsOnPathNameFromZip(const QString& ParentFile) = 0;
    virtual void NotifyAddShownFile(int32_t gRow, PFileListEntry Entry, bool AddLeft, bool AddRight) = 0;
    virtual void NotifyErrorSound() {}
    virtual void NotifyFinishedSound() {}
    // NumStep: 1 listing, 2 sorting and finishing, -2 waiting for a retry.
    virtual void NotifyPreparatoryStep(int32_t NumStep, int32_t TotalSteps, int64_t EntriesFound, const QString& Msg,
                                       bool CancelIsSkip, bool EndOfProfile, bool CanSkip) {}
    // The copying window's cancel button reads Caption: "Skip" while the copy phase makes volume
    // shadow copies (a click then ends only that step), "Cancel" again afterwards.
    virtual void NotifyCopyingCancelCaption(const QString& Caption) {}
    // The copying window's file progress label shows Text.
    virtual void NotifyFileProgressCaption(const QString& Text) {}
    // The copying window's remote status label shows Text, a status text of a remote walker of
    // this run on the GUI thread (its connection, its retries). False: no window showed it.
    virtual bool NotifyFTPStatusCaption(const QString& Text) { return false; }
    // The disks of both sides were looked at and StoredUseWindowsAPIForProfile says whether the
    // system's copy routine writes this profile's files: the main window shows it when this
    // profile is the one it shows.
    virtual void NotifyDriveCharacteristicsChecked() {}
    // False stops the run.
    virtual bool NotifyShowFailedPaths() = 0;
    virtual void NotifyLogHeader() = 0;
    // True when the log folder was changed to a writable one.
    virtual bool NotifyFindWriteableLogFolder() { return false; }
    virtual bool EnquireCanSaveProfiles() = 0;
    virtual bool EnquireLogging() = 0;
    virtual QString EnquireLogPath() = 0;
    virtual int32_t EnquireLogPathNameFormula() = 0;
    virtual bool EnquireOnlyAdjustingMovedFiles() = 0;
    virtual bool EnquireAdjustingMovedFilesOnLeftSide() = 0;
    virtual bool EnquireShowingLeftToRightFiles() = 0;
    virtual bool EnquireShowingRightToLeftFiles() = 0;
    virtual bool EnquireShowingMovedFiles() = 0;
    virtual bool EnquireShowingOnlyMovedFiles() = 0;
    virtual bool EnquireShowingUnaffectedFiles() = 0;
    virtual bool EnquireShowingOnlyMatchingFilenames() = 0;
    virtual bool EnquireShowingOnlyOrphans() = 0;
    virtual bool EnquireShowingFilesToDelete() = 0;
    virtual bool EnquireShowingOnlyFilesToDelete() = 0;
    virtual bool EnquireShowingOnlyUnaffectedFiles() = 0;
    virtual bool EnquireStoreSelectionsForRightSide() = 0;
    virtual bool EnquireUseProgressWindowForCreatingPreview() = 0;
    virtual bool EnquireShowAllHierarchyItems() = 0;
    virtual bool EnquireRespectAddFilesOption() = 0;
    virtual int32_t EnquireMaxUnattendedErrors() { return 2147483647; }
    virtual int32_t EnquireMaxFileErrors() { return 2147483647; }
    virtual bool EnquireDetectMovedLeftToRight() { return true; }
    virtual bool EnquireDetectMovedRightToLeft() { return true; }
    // The user pressed abort in the host's status window.
    virtual bool EnquireAborting() = 0;
    virtual bool EnquirePreviewOK() { return true; }
    virtual std::atomic<int>* EnquireAbortFlag() = 0;

    // ---- Run services

    void DisposeOfFileList();
    // The profile keeps a file-list database.
    bool GetUsingDatabase() const;
    // FullAbort for a run in a worker thread or a thread without progress dialog, else the
    // dialog's cancel flag.
    std::atomic<int>* GetAbortFlagPointer();
    // Whether the run must stop now; records the answer in Aborted.
    bool DoEnquireAborting(bool CanOverrideAndFix, bool CanNotifyAborting);
    bool TotallySilent() const;
    void Status(const QByteArray& a);
    void Status(const QString& w);
    // The short action text of an entry for the preview and the logs.
    QString GetCopyModeString(TCopyMode cm, uint32_t Flags, uint32_t ActionFlags, bool EncodeForWide) const;

    // ---- Per-item services of the walk
    bool HiddenOK(const DirType* Item) const;
    bool FiltersOK(const DirType* Item) const;
    // WaitUntil: the moment a too-new item will pass the hours-old filter (0 when never).
    bool MonitorItemFiltersOK(const DirType* Item, TDateTime& WaitUntil) const;
    void AddFilteredFile(const QString& Path, tZQFolderTraverse* theTraverser, bool DuplicatesCanOccur);
    void AddInvalidFile(const QString& fn);
    void AddCorrectedFile(const QString& fn);
    // One deletions-log line for an entry that should be deleted.
    void LogDeletion(const QString& context, PFileListEntry p);
    using tSyncProfileBase::LogDeletion;

    // ---- Listing of one folder (folder_listing.cpp)

    // The search pattern by which FindThemFiles lists Path of one side with Mask.
    QString ListingSearchPath(const QString& Path, bool Right, tZQFolderTraverse& Traverser, const QString& Mask) const;
    // Lists Path of one side into files (created here, owned by the caller), sorted by name,
    // filtered by masks and selection, with decoded names; the number of items, 0 on failure.
    int32_t FindThemFiles(TDirList*& files, const QString& Path, bool Right, const QString& Where,
                          bool OnlyMatchingFolders, bool& HasSkippedEntries, bool& SensitivityDetermined,
                          bool& IsCaseSensitive, tZQFolderTraverse*& Traverser, bool UseDatabaseCache,
                          bool& DirIsCaseSensitive, int32_t& ThisSidesFileCount, int32_t& ThisSidesFolderCount,
                          bool ThisSideIsFTP, bool& SkipThisLevel, bool CanForceFreshRead, bool PrepareRecursive,
                          uint32_t MaxAttempts, bool FolderShouldExist, bool& FoundVersionsFolder, bool& hasDotDirs,
                          const QString& FileMaskToUse);
    // Lists the versions folder below a right folder and attaches the versions to the entries of
    // FileList from FromFileListIndex on.
    void ScanVersionsFolder(const QString& Where, const QString& CompleteSubpath, const QString& CompleteForPath,
                            const QString& ForSubpathAW, bool isRight, int32_t FromFileListIndex,
                            tZQFolderTraverse* Trav);
    // The path actually read (volume_shadows.cpp): with OK, a path on a shadowed volume is read
    // from its shadow; the side's replacement code is applied to a file path.
    QString ProcessSourcePath(const QString& path, bool OK, bool isRight, bool isFolder) const;
    // The path actually written (volume_shadows.cpp): the side's replacement code applied to a
    // file path.
    QString ProcessDestPath(const QString& path, bool OK, bool isRight, bool isFolder) const;

    // ---- Decisions used by the searches (list_search.cpp)

    // Sizes count as equal when either is unknown, or rounded up to the block size in use.
    bool SizeIdentical(int64_t A, int64_t B) const;
    // The two times are the same within the profile's tolerances. Flags must fit 32 bits (else
    // ERangeError).
    bool TimeIsPrettyIdentical(const TFileTime& LTime, const TFileTime& RTime, int64_t Flags) const;

    // ---- List search (list_search.cpp)

    // Index of the first entry (the last with Backwards) in SubPath named Filename; -1 when none.
    int32_t FindAFile(const QString& SubPath, const QString& Filename, bool Backwards) const;
    // For an entry held only on the other side of a web-site source.
    void CheckHTTPLeftFileExistence(PFileListEntry NewF);
    void CheckHTTPRightFileExistence(PFileListEntry NewF);
    // An older version kept at the destination equals the left item: the entry takes it.
    bool FindIdenticalAlternate(PFileListEntry pf);

    // ---- Preparation sequence, paths and walkers

    // The database reports its progress as checkpoints of the profile.
    void DatabaseCheckpoint(const QString& text) override;

    // The entry of the preparation (prep_sequence.cpp): resolves both sides, opens the database,
    // makes the walkers and lists both sides into FileList, sorted. False when the list is not
    // complete (failed, aborted, shutting down, or a re-run scheduled): LastRunReport says why.
    // Unattended: nobody watches this run.
    bool BuildFileList(bool Recursive, bool RespectOnlySelected, bool MayRetry, int32_t ListRetryCounter,
                       bool Unattended, bool FullOp);

    // Real paths and base folders (real_paths.cpp).
    // RealLeftPath and RealRightPath from the stored paths (which lose their trailing separators),
    // the command-line overrides and the volume rules; may raise EVolumeNotFound.
    void DetermineRealPaths(bool ReplaceVolLabels);
    // Path moved from below FromBase to below ToBase, going up one level on both as long as Path
    // is not within FromBase; empty when the bases run out.
    QString ReplaceBasePath(const QString& Path, const QString& FromBase, const QString& ToBase, QChar FromDelim,
                            QChar ToDelim, int32_t AboveTopLevel);
    QString ReplaceLeftBasePathWithRight(const QString& Path);
    QString ReplaceRightBasePathWithLeft(const QString& Path);
    // Path relative to BasePath, with ".." steps for a path above it.
    QString RemoveABasePath(const QString& Path, const QString& BasePath, QChar TheDelim, bool GoAboveTop,
                            int32_t AboveLevel, bool isRight);
    QString RemoveLeftBasePath(const QString& Path, bool GoAboveTop);
    QString RemoveRightBasePath(const QString& Path, bool GoAboveTop);
    // Makes sure FileList holds the ".." folder entries of the levels above the base folder.
    void NewAboveTopLevel(int32_t Level, bool isRight);
    // The base folders of a comma-separated list of selected paths, merged into common folders
    // with Optimize. IncludeFav and OptimFav have no effect.
    static std::unique_ptr<QStringList> DetermineBaseFolders(const QString& SelItems, bool Optimize, bool IncludeFav,
                                                             bool OptimFav);
    // A path of the left file share as the right share sees it (and the other way round).
    bool AdjustLeftPathForRight(const QString& Path, QString& Adjusted);
    bool AdjustRightPathForLeft(const QString& Path, QString& Adjusted);

    // Walkers (walker_creation.cpp). CreateTraverser raises what creating or connecting raised.
    std::unique_ptr<tZQFolderTraverse> CreateTraverser(const QString& Path, TFTPSettings& FTPSettings,
                                                       QString* NewUserName, QString* NewPassword, bool isSrc,
                                                       bool isDst, bool isLeft, bool ReturnPasswordAlways,
                                                       bool NoSubsMeansNoChDirAllowed, bool CanAskForPassword,
                                                       bool CanShowError, bool isMainJobThread,
                                                       bool CanDetectTimezone);
    // False, with NotStartedMsg "No access to " + the side, when a side cannot be reached.
    bool MakeTraversers(bool ReturnPasswordAlways, bool NoSubsMeansNoChDirAllowed, bool CanAskForPassword,
                        bool CanDetectTimezone);
    // Wraps the walkers in cache walkers where the profile caches a side, and unwraps them.
    void MakeCacheTraverser(bool ForAllFTPSides, bool CacheDest, bool CacheSrc);
    void FinishUsingCacheTraverser();
    // The local copy, on the other side, of a page of a web-site source.
    bool PrepareOtherSidesFile(const QString& aURL, QString& Path, bool& isRight, tZQFolderTraverse* theTraverser,
                               tZQFolderTraverse*& theOtherTraverser);
    bool RetrieveOtherSidesFileProperties(const QString& aURL, TDateTime& HeadTimestamp, int64_t& HeadSize,
                                          QString& HeadContentType, tZQFolderTraverse* theTraverser);
    bool LoadOtherSidesFile(const QString& aURL, QIODevice& aDestStream, tZQFolderTraverse* theTraverser);
    bool SaveFileToOtherSide(const QString& aURL, QIODevice& aSourceStream, tZQFolderTraverse* theTraverser,
                             TDateTime LastModified);

    // ---- Network connections (network_connections.cpp)
    // Makes the connections the profile asks for (not with a real-time monitor, whose they are).
    // False when one cannot be made: "Unable to connect to network volume" is the run's report.
    bool MakeNetworkconnections();
    // Releases a connection made for the run when the profile asks for that, unless the profile's
    // monitor still uses it. True when it was released.
    bool Disconnect(TNetworkConnection& Connection);
    // ---- end of network connections

    // ---- Log-on as another account (network_logon.cpp)
    // With a RunAsUser: logs on as that account and makes the calling thread act as it
    // (LogOnToken); a refusal is logged and shown, and the run goes on as the program's account.
    void LogOn();
    // Ends what LogOn began; on the thread that called LogOn. Nothing without a LogOnToken.
    void LogOff();
    // ---- end of log-on

    // ---- Free space and drive characteristics (drive_characteristics.cpp)
    void DetermineFreeSpaceAndDriveCharacteristics();
    // ---- end of free space and drive characteristics

    // ---- Volume shadows (volume_shadows.cpp)
    // A caption setter for the label that shows how the shadow creation goes; empty for none.
    using TShadowLabel = std::function<void(const QString&)>;
    // Makes the shadow copies of the volumes of ThisLeftPath (DoLeft) and ThisRightPath (DoRight)
    // of a copying profile, one shadow per volume: into SnapshotVol1/Shadow1/ShadowObject1 and
    // SnapshotVol2/Shadow2/ShadowObject2. A side that is remote or not on a local fixed disk gets
    // none; a shadow that cannot be made is logged and the side is read in place. Only one
    // creation runs at a time in the process (the progress hook of the shadow service is
    // program-wide); pbCancel (may be null) stops the waiting.
    void CreateVolumeShadows(const TShadowLabel& ProgressLabel, bool DoLeft, bool DoRight, std::atomic<int>* pbCancel,
                             int32_t PrepStep);
    // The shadows of the copy phase, with the host's abort flag as the cancel flag (which the GUI
    // thread clears afterwards: cancelling skips the shadows, not the run); none when the run is
    // already stopping. Meanwhile the copying window's cancel button reads "Skip" and its file
    // progress label shows how the creation goes. True when either side holds a shadow.
    bool CreateCopyPhaseShadows(bool DoLeft, bool DoRight);
    // Called by the shadow service while it waits: shows the seconds waited; true gives up (after
    // 600 seconds, with the time-out error of the shadow object set).
    bool ShadowProgressFunc();
    // Releases both shadows; the paths are read in place afterwards. A second call does nothing.
    void FreeVolumeShadows();
    TShadowLabel ShadowProgressLabel;
    // The cancel flag of the creation running now, and what the shadow service polls of it.
    std::atomic<int>* ShadowCancelFlag = nullptr;
    std::atomic<bool> ShadowCanceled{false};
    // The mount points below each shadowed volume when its shadow was made: what lies below them
    // is on another file system, which the shadow does not hold.
    QStringList ShadowNestedMounts1, ShadowNestedMounts2;
    // ---- end of volume shadows
    // True when the side's listing was requested from the remote listing service (with the side's
    // walker and fields; remote_listing_request.cpp).
    bool SendRemoteListingRequest(bool isRight);

    // The remote listing service (remote_listing_request.cpp). The request: true when it stands
    // in the exchange folder (or a later part of an earlier request is to be used), false when it
    // could not be written or uploaded (logged; the side is then listed directly).
    bool SendRemoteListingRequest(tZQFolderTraverse* Trav, bool IsRight, QString& RemoteListingRequestFile,
                                  QString& CurrentRemoteListingFilename, int32_t& RemoteListingPartNumber);
    // Waits for the listing and puts a remote-listing walker in front of Trav, which then holds
    // it; the request file goes. When no listing came Trav stays as it was, or, with "Avoid direct
    // folder scans if a remote listing fails", EPrepException "Remote listing not received" is
    // raised (Trav unchanged). The walker Trav holds afterwards.
    tZQFolderTraverse* MakeRemoteListingTraverser(std::unique_ptr<tZQFolderTraverse>& Trav, bool IsRight,
                                                  QString& RemoteListingRequestFile,
                                                  const QString& CurrentRemoteListingFilename,
                                                  int32_t& RemoteListingPartNumber);
    // Wait for a listing (part) file in the exchange folder, copy it to the local path and delete
    // it there; raise EPrepException on failure (gave up waiting, copy failed, run cancelled).
    void CopyRemoteListingFileToTemp(const QString& listingfilename, const QString& remotelistingpathname,
                                     const QString& locallistingpathname, bool IsRight);
    void CopyFTPRemoteListingFileToTemp(const QString& listingfilename, const QString& remotelistingpathname,
                                        const QString& locallistingpathname, tZQFolderTraverse* Trav);
    // Fetches the side's next listing part into Trav; false (logged) when it cannot be had.
    bool SwitchToNextRemoteListingPartWithinSameProfilePart(tZQRemoteListingTraverse* Trav,
                                                            tZQFolderTraverse* OrigTrav, bool IsRight);
    // A remote-listing walker in Trav gives way to the walker it wraps; any other stays.
    static void RevertFromRemoteListing(std::unique_ptr<tZQFolderTraverse>& Trav);

    // Base-folder existence and late entries (base_folders.cpp). The existence checks may change
    // the paths (to their network form); false when the side cannot be reached.
    bool CheckLeftFolderExistence(QString& LeftPath, QString& RightPath, bool CanRetry);
    bool CheckRightFolderExistence(const QString& LeftPath, QString& RightPath, bool CanRetry);
    void ReportLeftPathInaccessible(bool MayShow, bool CanRetry, const QString& Path);
    void ReportRightPathInaccessible(bool MayShow, bool CanRetry, const QString& Path);
    bool CheckIfTooFarUp(bool isRight, const QString& FileName, const QString& SubPath);
    bool CheckIfTooFarUp(bool isRight, const QString& CompletePath);
    void ExtractPathAndNameFromURL(QString& FileName, QString& Path, const QString& URL, bool isRight,
                                   bool GoAboveTop);
    void LateAddEntry(const QString& URL, TDateTime Timestamp, int64_t Size, bool isHTML, bool isFolder,
                      tZQFolderTraverse* theTraverser, bool DifferentDomain);
    // Raises EPrepException "real-time data gone" once the monitor is no longer valid.
    void CheckMonitorValid();
    // Offers to rename a right-side name that carries one archive extension too many.
    void CheckRedundantEncoding(const QString& WidePath, PDirType Rec);
    bool LeftFileExists(const QString& s);
    bool RightFileExists(const QString& s);
    bool SyncFileExists(const QString& s, bool isLeft);
    bool SyncMakeSurePathExists(const QString& Path, int32_t& Counter, bool isRight, bool DoIgnore);

    // Late items of web-site sources (late_items.cpp): lists every late folder and parses every late
    // page through the side's remote walker until no entry is pending; a page that cannot be read
    // is logged ("ERROR ...") and the others go on.
    void ProcessLateFilesAndFolders();
    void DownloadLateItem(tZQFolderTraverse* Traverser, PFileListEntry PItem);

    // Entries from real-time monitoring data (realtime_entries.cpp). Whether this run works from
    // the monitor's changes (IgnoreRealTimeInfo, the preparation's step before the listing).
    void DecideIgnoreRealTimeInfo();
    // Builds the list from the monitor's changes where the run may; true when a full listing is
    // needed after all. Raises EPrepException "no realtime data" for a scheduled real-time run
    // without a monitor.
    bool ListFromMonitorData(bool Unattended, bool FullOp, bool CanRetry);
    // The queued changes as entries with their actions; false when the caller must list both
    // sides instead (the list is then empty). Raises EPrepException "real-time data gone".
    bool CreateFileListFromMonitorData(QString LeftPath, QString RightPath, const QByteArray& LeftPathAW,
                                       const QByteArray& RightPathAW);

    // Preparation checks, memory projection and reports (prep_checks.cpp).
    bool AdditionalPreparationsBeforeBuildingTheFileList(bool RespectOnlySelected, QString& LeftPath,
                                                         QString& RightPath, bool CanRetry);
    int64_t ProjectMemoryUsage();
    TMemoryUsageState CalcMemoryUsageState();
    // The lines go to the two lists when given (the safety check's memos).
    void CalcFolderDeletionPercentages(QStringList* memLeft, QStringList* memRight);
    void LogRealTimeData(int32_t maxidx);
    // Whether the database still belongs to the two base folders, and what to do when not; false
    // only when the user cancels. Raises Exception "Could not create database" without a database
    // object.
    bool CheckDatabasePaths(bool AfterRename, bool WhileRunning, bool CanRecurse);
    // Both base folders exist (a missing destination may have been created).
    bool CheckFolderExistences(QString& LeftPath, QString& RightPath, bool CanRetry);
    // Sets the folders for deleted files in use and whether each is usable.
    void CheckFoldersForDeletedFiles();

    // Database location and left base paths (prep_database.cpp). FindLatestDatabase: true when the
    // database is open; raises EPrepException only with CanRaise (or for a database too large).
    bool FindLatestDatabase(bool CanCreate, bool CanDisposeOfDatabase, bool CanAskQuestions, bool CanCopy,
                            bool CanRaise, bool ThisDBReadOnly);
    void FindNewDatabaseName();
    void PrepareLeftPaths(bool Optimize, bool IncludeFav);
    bool CheckShouldSwapFolders();

    // The run log (run_log_header.cpp): opens it (or goes on without one) and writes its header.
    void StartLogging();

    // Folder creation, time and security matching (folder_matching.cpp). Failures are logged;
    // MatchTimeOrSecurity answers false when any part could not be matched, the first failure's
    // code left as the thread's last OS error (5 when the system gave none).
    bool MatchTimeOrSecurity(const QString& Source, const QString& Dest, TCopyMode CopyMode,
                             bool OK2ProcessSourcePath, bool DirectionL2R, bool isContainer, bool WithACL);
    // True when the destination folder exists afterwards.
    bool CreateOrMatchFolder(const QString& Source, const QString& Dest, int32_t& CreatedFolders, TCopyMode CopyMode,
                             bool WithACL, const QString& Reason, bool isRight, PFileListEntry thePF);

    // ---- Post-passes and preview data
    //
    // Passes over FileList once it is built, in the order the run engine calls them: moved and
    // renamed items (moved_items.cpp), exact mirror, prevention and restrictions
    // (mirror_passes.cpp), lock files and the flat right side (flat_right_side.cpp), then the
    // preview data (preview_data.cpp). Each changes entries in place; a pass that stops because
    // the run aborts leaves the entries it did not reach as they were. Setting an entry to cmNot
    // sets its first mode too, unless a pass says otherwise.

    // The answer of the conflict prompt that BuildFileList shows; empty while no prompt exists.
    struct TConflictPromptAnswer {
        bool CopyL2R = false;
        bool CopyR2L = false;
    };
    std::optional<TConflictPromptAnswer> FConflictPrompt;

    // One-sided files of equal name, size and time in different folders become a cmMove pair.
    void FindMovedFiles();
    // A folder most of whose files moved to one other folder is renamed instead (cmRename).
    void FindMovedFolders();
    // A deletion and a copy of equal size and time become one cmRename (with DetectRenamedFiles).
    void FindRenamedFiles();

    // May switch a two-way Vestrel profile to a one-way exact mirror for this run, after asking
    // the user on the GUI thread. Raises EPrepException when the question is cancelled.
    void CheckIfVestrelOrExactMirror();
    void SetExactMirrorDeletions();
    // Decides whether an entry held on one side only is deleted, partly deleted (older versions
    // only) or kept; reads and updates the database for delayed deletions.
    void ProcessExactMirrorDeletion(PFileListEntry pf, bool CanChangeProgressText);
    void PreventAddingAnyFiles();
    void PreventDeletingAnyFiles();
    void PreventReplacingFiles();
    void HandleRestrictions();
    void RemoveDeselectedCopyingDirections();
    void ProcessDontCopyFlags();
    void SetConflictsCopyingDirection();

    // A file to be copied is left alone while a lock file "R_" + its name lies beside it on the
    // side it would be copied to.
    void HandleR_LockingFiles();
    // Every left file goes into the right base folder: left files of one name compete for it.
    void ProcessFlatRightSide();

    // Decides the preview rows under the host's filters and counts the run; the number of rows.
    int32_t PrepareSyncPreview(bool FirstPass, bool KeepCopyModes);
    // Links every entry to its parent folder and sums the folder statistics.
    void BuildTreeData();
    // Changes the statistics of p's ancestors by factor (+1 or -1) for p's current mode.
    void AdjustParentStatistics(PFileListEntry p, int32_t factor);
    void PrepareTestIntegrityMode();
    // Writes the whole list to the run log when the file-list details are logged.
    void DumpFileList(const QString& msg);

    // Drops deletions and renames that a copy in the same list makes pointless.
    void ClearActionsConflictingWithRenames();
    // Deletes the listing parts after RemoteListingPartNumber that the run did not use; stops at
    // the first part that cannot be deleted. Exceptions of a remote walker pass to the caller.
    void CleanUpUnusedRemoteListingParts(tZQFolderTraverse* Trav, bool isRight,
                                         const QString& CurrentRemoteListingFilename,
                                         int32_t RemoteListingPartNumber);
    // The same for each side that reads its listing from remote listing parts, right side first.
    void CleanUpUnusedRemoteListingPartsOfBothSides();

    // Services the passes call that other stages of the preparation provide; the bodies here are
    // minimal (post_pass_services.cpp).
    //
    // A new list (the caller's) of FileList's entries sorted by name, then relative folder, both
    // with regard to case, so that equal names stand together (prep_checks.cpp).
    virtual std::unique_ptr<TFileList> MakeListSortedByNames();
    // The exchange folder of the remote listing service for a side.
    virtual QString GetRemoteCommunicationPath(bool isRight);

    // ---- Merge walk and per-pair decision
    // (pair_decision.cpp, binary_compare.cpp, merge_level.cpp, merge_walk.cpp, traverse_thread.cpp)

    // The first action of an item that exists on both sides, from times, sizes, tolerances,
    // attributes, links, content and directions. An entry whose CopyMode is not cmUndetermined
    // keeps it. Only the copier's check just before copying passes AllowDeleteFromSource. Raises
    // ERangeError for share indexes beyond 32 bits; a failed content comparison never raises.
    void TagFile(TFileListEntry& Rec, bool AllowDeleteFromSource);
    // An entry counted as kept by the do-nothing deletion action gets another action.
    void UnCountSCAFlag(TFileListEntry& F);

    // 0 identical, 32767 different, 5 an exception while comparing, else the error code of the
    // byte comparison or of a checksum calculation. Never raises.
    int64_t DoBinaryFileCompare(const QString& LeftPath, const QString& RightPath, bool SilentErrors,
                                bool CanProcessMessages, ICopyProgressBar* pb, const std::atomic<int>* Cancel,
                                const TCopyFileCallback& Callback, void* UserData, TObject* FileCopier,
                                tZQFolderTraverse* LeftTrav, tZQFolderTraverse* RightTrav, TMD5 LeftMD5,
                                TMD5 RightMD5, int64_t LSize, int64_t RSize);
    // True when each side where the entry is marked missing really has no such file; false, with
    // the entry turned into cmNot existing on both sides, when a file appeared.
    bool DoubleCheckThatFileDoesNotExist(PFileListEntry p);

    // Lists one folder level of both sides (Where below both bases, "" at the top, else beginning
    // with "/"), merges the two listings into FileList and descends into the subfolders. Exceptions
    // of the listing, the decision and the database check pass through.
    void Traverse(const QString& LeftPath, const QString& RightPath, const QByteArray& LeftPathAW,
                  const QByteArray& RightPathAW, bool LeftPathExists, bool RightPathExists, QString Where,
                  int32_t ThisDepth, bool Recursive, bool OnlySelected, bool OnlyMatchingFolders, bool OnlyForMoving,
                  bool& HasSkippedEntries, bool& HasGoodEntries, bool CanRetry, bool FullOp, bool SkipCompletely,
                  bool CanUseVestrel);
    // Waits for a traversal thread made by CreateZQThread<TTraverseThread> (or walks inline when it
    // was created suspended), showing progress; frees it and nulls the variable in every case. A
    // failure of the worker is raised here as EPrepException, after its log lines were copied.
    void AttendThread(TTraverseThread*& TraverseThread, int32_t waitms);
    // The list-progress window's status label shows the status text a remote side's walker
    // changed since it was last shown, the right side's before the left side's (GUI thread, with
    // that window; elsewhere nothing).
    void ShowWalkerStatusTexts();

    // ---- Vestrel check of an entry (vestrel_check.cpp)

    // Checks a stored entry against its database record: changed existence, modifications,
    // conflicts of both sides and deletions carried over (only with DoDBDeletions). Writes only the
    // absence bit of a side where a deletion was first seen. Database errors pass to the caller.
    void ProcessDatabaseConflicts(TFileListEntry& rec, bool DoDBDeletions);

    // ---- Individual and additional items (individual_items.cpp)

    // Fills the entry of one item below both real base paths (TheOriginalSubpathPlusName) by asking
    // each side that the caller did not prefill; a prefilled side takes SrcExists, *Timestamp (when
    // given), Size and isFolder. Counts the item and decides it again where that is due. Errors of a
    // remote side make the item count as missing there (logged). Always true.
    bool CompleteIndividualItem(PFileListEntry NewF, bool PrefillLeft, bool PrefillRight, bool SrcExists,
                                bool OrigSrcExists, bool& isFolder, const TFileTime* Timestamp, int64_t Size,
                                const QString& TheFileName, const QString& TheSubpath, const QString& TheOriginalName,
                                const QString& TheOriginalSubpathPlusName);
    // Adds the selection's additional items, with the folders above them that have no entry yet;
    // a folder item's contents are listed in a traversal thread. Runs on the traversal thread.
    void ProcessAdditionalItems(bool OnlySelected, const QString& LeftPath, const QString& RightPath,
                                const QByteArray& LeftPathAW, const QByteArray& RightPathAW);
    // The entries after ParentNum that lie below its path get the two existence-changed bits.
    void SetLRExistChangedForChildren(int32_t ParentNum, bool _Lexistchanged, bool _Rexistchanged);
    // Replaces explicit entries of Security that the parent folder of thePath passes down by
    // inheritance; the parent's security is read once per parent folder (ParentSecurity).
    void ProcessInheritance(ZQFileSecurityObject& Security, const QString& thePath, bool isContainer);
    // Follows the chain of incremental versions back from LastFile (through AllFiles, the database
    // and the host's ZIP packages); true when it reaches a complete version. A chain that is
    // broken, or runs in a circle, is false.
    bool VerifySyntheticCompleteness(const TFileListEntry& Rec, const QString& LastFile, const QString& Where,
                                     const QStringList* AllFiles);
    // Items reported by real-time monitoring: a temporary file that the profile ignores (true, and
    // logged); the state of a changed item (one marked Gone: missing, the time now); the state of a
    // sibling Name beside the changed item.
    bool IgnoreRealTimeTempFile(const QString& Path, bool isFolder, bool Gone);
    void GetChangedItemState(const QString& Path, bool Gone, int64_t& Size, bool& Exists, bool& isFolder,
                             TFileTime& Time);
    void GetSiblingItemState(const QString& ChangedPath, const QString& Name, int64_t& Size, bool& Exists,
                             bool& isFolder, TFileTime& Time);

    // ---- File shares (file_share_queries.cpp)
    // The shares of the left and right computer, which share entries refer to by number (counted
    // from 1, held in the entry's size of that side). Listed at the top level of the merge walk,
    // kept until FreeStuff; LeftShareInfoCount and RightShareInfoCount follow their sizes.
    T502Array LeftShareInfo, RightShareInfo;
    // Idx names a share of the side's table.
    bool LeftShareInfoIndexOK(int64_t Idx) const;
    bool RightShareInfoIndexOK(int64_t Idx) const;
    // The top level of a profile that copies file shares: the shares of each side's computer
    // become items of that side's listing (sorted again), the share folders of both bases are
    // worked out (and, with ShareTranslatePaths, shortened by their common trailing folders), and
    // SharesOK tells whether both sides could be enumerated.
    void ListSharesIntoListings(const QString& LeftPath, const QString& RightPath, TDirList& LeftListing,
                                TDirList& RightListing);
    // The share-list queries of the per-pair decision.
    virtual bool FileShareSelected(int32_t LeftNum, int32_t RightNum);
    virtual bool IsBaseShare(int32_t LeftNum, int32_t RightNum);
    virtual bool FileSharePathIdentical(int32_t LeftNum, int32_t RightNum);
    virtual bool FileSharePermissionsIdentical(int32_t LeftNum, int32_t RightNum, const QString& FileName);
    virtual bool LeftShareInfoComplete(int32_t Num);
    virtual bool RightShareInfoComplete(int32_t Num);
    // ---- end of file shares

    // The run acts on its sides ThisLeftPath and ThisRightPath only: paths below them are walked
    // without ever passing a symbolic link (platform/item_path.h) until ReleaseSides.
    void RegisterSides();
    void ReleaseSides();
    // Gives the folders whose permission bits would have kept the run from writing into them those
    // bits, now that their content is written.
    void FinishFolderModes();
    QList<QPair<QString, uint32_t>> DeferredFolderModes;
    std::mutex DeferredFolderModesLock;

private:
    sides::TSideScope LeftSideScope, RightSideScope;
    std::shared_ptr<TUploadJournal> UploadJournalKept;
    std::mutex UploadJournalLock;

    // The walk of both sides below Where, in a traversal thread this thread attends.
    void ListInTraversalThread(const QString& Where, int32_t BaseDepth, bool ThisScanLeft, bool ThisScanRight,
                               bool Recursive, bool FullOp, bool CanRetry, int32_t WaitMs);
    bool RetryPreparation(bool Recursive, bool RespectOnlySelected, bool MayRetry, int32_t ListRetryCounter,
                          bool Unattended, bool FullOp);
    // The run's last time and report once the preparation has finally failed; Result as given.
    bool FinishPreparation(bool Result);
    bool CheckSideFolderExistence(bool isRight, QString& Path, const QString& OtherPath, bool CanRetry);
    void ReportPathInaccessible(bool isRight, bool MayShow, bool CanRetry, const QString& Path);
    void RunLogHeader(int32_t Naming);
    void SortFileList();
    bool TranslateSharePath(const QString& Path, const QString& From, const QString& To, bool FromRight,
                            QString& Adjusted);
    // A new entry appended to FileList with the run's base texts, the folder and name given.
    PFileListEntry AppendLateEntry(const QString& Folder, const QString& Name, TCopyMode Mode);
    // One additional item (a '/'-separated path below the bases) and the folders above it.
    void addAdditionalItem(const QString& Item, bool WithChildren, bool OnlySelected, const QByteArray& LeftPathAW,
                           const QByteArray& RightPathAW);
    // Splits an item path into its folder ("" at the top, else beginning with '/') and its name.
    static void splitItemPath(const QString& Item, QString& Folder, QString& Name);
    // A right name that encodes TheOriginalName in the right folder becomes the entry's right name
    // (and, for a rename, encodes its target the same way).
    void findEncodedRightName(TFileListEntry& e, const QString& TheSubpath, const QString& TheOriginalName);
    // The side's item exists with this time and size.
    static void SetSideData(TFileListEntry& Entry, bool isRight, TFileTime Time, int64_t Size);
    // Sorts the entries with the abort flag of the run as the sort's cancel flag; the sorting lines
    // of the run log end with the two texts.
    void SortEntries(TFileList& List, int (*Compare)(void*, void*), bool ProcessMessages, const QString& StartText,
                     const QString& DoneText);

    QString FListingWhere;  // the folder FindThemFiles lists, relative to the base
    void Construct(tSyncMainFormBase* AMainForm);
    void MergeItemsOfOneName(DirType& K, DirType& N);
    void RemoveVersioningTags(TDirList& files, const QString& Folder, tZQFolderTraverse* Traverser, bool Right);
};

// ---- Helpers of the preparation used by several stages.

// Pos(SubStr, S) counted from 1, or 1 for an empty SubStr; also kept in LastPosSaved.
int PosSaved(const QString& SubStr, const QString& S);
extern thread_local int LastPosSaved;
// The remote walker behind a walker (the walker itself when it is one); nil for a local walker.
tZQFTPFolderTraverse* FindRemoteWalker(tZQFolderTraverse* Walker);
bool IsRemoteWalker(tZQFolderTraverse* Walker);
// Frees every listed item and the list; the variable becomes null.
void DisposeOfDirList(TDirList*& List);
// The progress callback of the binary comparison: false asks it to stop.
bool CompareProgress(tSyncProfilePrep* UserData, int64_t Total, int64_t Done);
// The progress callback while a remote listing file is downloaded; always true (go on).
bool RemoteListingDownloadProgress(tSyncProfilePrep* UserData, int64_t Total, int64_t Done);

// The memory (bytes) the listing may take before the walk ends the run's part early; set by every
// BuildFileList.
extern std::atomic<int64_t> PrepMemoryLimit;
// The state of a projected use against a limit: musOK below nine tenths, musNarrow below the limit.
TMemoryUsageState MemoryUsageStateOf(int64_t Projection, int64_t Limit);
// The pause of the wait before a listing is retried; tests put their own clock in its place
// (nullptr restores the real sleep).
using TPrepSleep = void (*)(int Milliseconds);
void SetPrepRetrySleep(TPrepSleep Sleep);
// The free-space query of a local side (GetDiskFreeSpace's contract: bytes available to the caller,
// the volume's size and its free bytes; false when the path cannot be reached); tests put their own
// answer in its place (nullptr restores the real query).
using TFreeSpaceQuery = bool (*)(const QString& Path, int64_t& AvailableToCaller, int64_t& TotalBytes,
                                 int64_t& FreeBytes);
void SetFreeSpaceQuery(TFreeSpaceQuery Query);
// The free space of the volume that holds Path, measured at Path or the nearest folder above it
// that exists, through the query in place; false when it cannot be had.
bool QueryFreeSpace(const QString& Path, int64_t& AvailableToCaller, int64_t& TotalBytes, int64_t& FreeBytes);

// ---- The host without windows.

// Answers every host operation the way a program without windows must (the values of the slot
// table); Base is tSyncProfilePrep or a class built on it that provides the run's operations.
template <class Base>
class TWindowlessPrepHost : public Base {
public:
    using Base::Base;

    // Slots 22 to 24 read what the program's log settings say.
    bool LogEnabled = false;
    QString LogPath;
    int32_t LogPathNameFormula = 0;

    void NotifyAddShownFile(int32_t, PFileListEntry, bool, bool) override {}
    bool NotifyShowFailedPaths() override { return true; }
    void NotifyLogHeader() override {}
    bool EnquireCanSaveProfiles() override { return true; }
    bool EnquireLogging() override { return LogEnabled; }
    QString EnquireLogPath() override { return LogPath; }
    int32_t EnquireLogPathNameFormula() override { return LogPathNameFormula; }
    bool EnquireOnlyAdjustingMovedFiles() override { return false; }
    bool EnquireAdjustingMovedFilesOnLeftSide() override { return this->MVAction == mvaAdjustOnLeft; }
    bool EnquireShowingLeftToRightFiles() override { return this->LeftToRight; }
    bool EnquireShowingRightToLeftFiles() override { return this->RightToLeft; }
    bool EnquireShowingMovedFiles() override { return true; }
    bool EnquireShowingOnlyMovedFiles() override { return false; }
    bool EnquireShowingUnaffectedFiles() override { return false; }
    bool EnquireShowingOnlyMatchingFilenames() override { return false; }
    bool EnquireShowingOnlyOrphans() override { return false; }
    bool EnquireShowingFilesToDelete() override { return true; }
    bool EnquireShowingOnlyFilesToDelete() override { return false; }
    bool EnquireShowingOnlyUnaffectedFiles() override { return false; }
    bool EnquireStoreSelectionsForRightSide() override { return true; }
    bool EnquireUseProgressWindowForCreatingPreview() override { return false; }
    bool EnquireShowAllHierarchyItems() override { return false; }
    bool EnquireRespectAddFilesOption() override { return false; }
    bool EnquireAborting() override { return false; }
    std::atomic<int>* EnquireAbortFlag() override { return &this->FullAbort; }
};
