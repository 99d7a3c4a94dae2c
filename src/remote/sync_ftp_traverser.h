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
    void SetAcceptHint(const QString& Hint) override;
    void ClearKnownRemoteFolders() override;

    // ==== Creation and connection (walker_connect.cpp)

    // Makes the back-end of Method (through the back-end registry) into dmSyncFTP, owned by the
    // walker; an existing back-end is not freed here. Google Docs (8) turns off the profile's
    // automatic resume and raises the program-wide FTPRetries to 10.
    void CreateDMSyncFTP(int32_t Method);

    // Connects the back-end for url: true on success; on failure LastFTPError says why. Escaping
    // are ZQFTPPasswordMissingException (no credentials and no way to ask, or a prompt already
    // open), EZQFTPNotConnected (a stored alternative server that is gone) and what the back-end
    // raises while it takes the connection's parameters (before it connects). _FTPSettings is the
    // profile's record of this side: it receives the server rotation, the alternative server in
    // use and the time-zone results. Credentials typed at a prompt go into NewUserName and
    // NewPassword (either may be nullptr).
    bool Connect(const QString& url, bool Unattended, TFTPSettings& _FTPSettings, QString* NewUserName,
                 QString* NewPassword, bool LocalFileExclusiveAccess, bool CanTryAgain, bool Subfolders,
                 bool ReturnPasswordAlways, bool NoSubsMeansNoChDirAllowed, bool CanAskForPassword,
                 bool isMainJobThread, bool CanDetectTimezone);
    // Asks the back-end to disconnect; never raises.
    void Disconnect();
    // The password prompt from a worker thread: serialised program-wide and shown on the GUI thread
    // through the calling thread's own thread object. A thread without one cannot show it, and its
    // prompt counts as cancelled. Raises ZQFTPPasswordMissingException while another prompt is open.
    bool EditPasswordFromThread(QString& url, QString& _user, QString& _password);
    // The password prompt on the GUI thread: the remote settings dialog (TRemoteSettingsPrompt)
    // for the URL; true with the trimmed user name and password when it ended with OK. Without a
    // dialog (a host without windows) the prompt is cancelled.
    bool EditPasswordSyncProc(const QString& url, bool WithTimeout, QString& _user, QString& _password);

    // The folder in which "presets.ini" (the alternative servers) is looked for: the program's
    // folder unless set (tests); an empty text restores that.
    static void SetPresetsFolder(const QString& Folder);
    static QString PresetsFolder();

    // ==== Server time zones (walker_timezones.cpp)
    // (time zones: declarations go here)

    // Measures the server's listing offset (and, where it takes file times, its setting offset)
    // into FTPSettings by uploading empty test files to _folder (the home folder when it is empty
    // or cannot be entered) and reading their listed times back. True on success; on failure the
    // offsets that could not be measured are 0. The test files are deleted in every case. Never
    // raises.
    bool DetectTimezone(const QString& _folder);
    // Makes a server that switches its listing zone once a file time was set (FTPFlags 0x800)
    // switch now, for this connection, by setting the time of a test file; falls back to a full
    // detection when the server does not answer as measured. Never raises.
    void InitPeculiarServer(const QString& _folder);
    // Sets the write and creation time (UTC) of the remote file Path, moved by the setting offset;
    // the server's current folder must be the file's folder. The back-end's answer; false without
    // a back-end or when either time is missing. Raises what the back-end raises.
    bool SetRemoteTimestamp(const QString& Path, const TFileTime* settimestamp, const TFileTime* creationtimestamp);
    // Whether file times are set on this side: by the user's choice (FTPSettings.FTPSetTimestamp
    // above 0: unless the back-end cannot at all), else by how sure the back-end is (at least
    // "probably" with ShouldBeProbable, else at least "might"). False without a back-end.
    bool SettingTimeStamp(bool ShouldBeProbable) override;
    // Minutes rounded to the nearest quarter hour, halves away from zero: 7.5 gives 15, 7.4 gives
    // 0, -7.5 gives -15.
    static int32_t RoundToQuarterHour(double x);
    // The name of test file Number (1 or 2) of this computer and thread: "qarn.tz.check." + the
    // computer name + "." + the thread identifier + Number + ".$0$".
    static QString TimezoneTestFileName(int32_t Number);
    // Whether the time that ConvertFTPTimeToOurUTCTime converted last came with a time of day
    // (a listing may give dates only).
    bool LastConvertedTimeHadClock = true;

    // ==== Listing and enumeration, folder index (walker_listing.cpp, walker_enumeration.cpp)

    int32_t FindFirst(const QString& Path, uint32_t Attr, PDirType& F, bool ForceFreshRead,
                      bool ServerBaseHasBeenHandled, bool PrepareRecursive, uint32_t MaxAttempts,
                      uint32_t Attempt) override;
    int32_t FindNext(PDirType& F) override;
    void FindClose(PDirType& F) override;
    bool HandleFindClose(intptr_t hFindFile) override;
    // Every "\" of the text becomes "/"; the back-end reads these items only. True.
    bool ReadSomeSpecificFiles(const QByteArray& theItems, bool ClearBuffers, bool AllFilesAreLate) override;
    bool ReadSomeSpecificFiles(const QStringList& theItems, bool ClearBuffers, bool AllFilesAreLate) override;

    // A listed time (the server's clock, or a date without a time of day) as a UTC file time, by
    // the side's listing offset and its "listed times are UTC" flag (FTPFlags 0x200).
    TFileTime ConvertFTPTimeToOurUTCTime(TDateTime ModifiedDate);
    // Builds FolderIndex (and FolderIndexItems) from the current recursive listing: one entry per
    // folder in listing order, the relative folder path without leading "/".
    void CreateFolderIndex();
    // Positions FolderNum for the current folder; the listing index where its items start.
    int32_t FindCurrentFolderInIndex();
    // Whether Item lies directly in the current folder. Otherwise AFolder (when given) receives the
    // immediate subfolder of the current folder it lies in (empty when none), and AfterEnd tells
    // that the item already lies beyond the current folder's part of the listing.
    bool ListingFolderMatch(int32_t FileIndexNum, const TFTPListItem& Item, QString* AFolder, bool& AfterEnd,
                            const QString& useFolder);
    // Two names or folder paths of this side are the same: exactly, as a remote side is
    // case-sensitive; only in VMS mode ignoring case.
    bool SameRemoteName(const QString& a, const QString& b) const;

    // The listing index of each FolderIndex entry's first item.
    std::vector<int32_t> FolderIndexItems;
    // FindNext passes over names that do not match this mask (set when the server was asked for the
    // whole folder instead of the mask); empty: no filter.
    QString EnumerationMask;
    // The walker path of the folder being enumerated, for log lines about its items.
    QString EnumerationFolder;
    // One step of FindNext: 0 with an entry in F, 18 or 3 at the end, or -1 when the item at
    // FileIndex was passed over.
    int32_t NextListedEntry(PDirType& F);
    // The next subfolder of the current folder that a recursive listing shows only through the
    // paths of its items.
    int32_t NextSubfolder(DirType& d, TFTPListItems& listing);
    // Fills d from the listed item at FileIndex and advances FileIndex.
    int32_t DeliverItem(DirType& d, const TFTPListItem& item, bool recursive);
    // A listed name can be an item of this side: a name that is not text only where the protocol
    // carries bytes (logged when not).
    bool NameCanBeItem(const QString& Name);

    // ==== Character sets and server paths (walker_charsets.cpp)

    // Local name to server bytes: the replacements of FTPSettings.FTPFlags (0x10 with 0x20 ":" and
    // "*", with 0x100 the user's pairs of ReplacementList), then UTF-8 (flag 0x1, or a back-end that
    // handles the encoding) or ANSI, falling back to UTF-8 where ANSI has no form for a character.
    // A name holding raw bytes (see fsname) goes to a byte-oriented server as those bytes; where
    // the protocol needs text it cannot be sent unaltered, and this routine raises EZQFTPError
    // (callers that skip and log such items ask TryWideToFTPCharSet or ServerTakesRawBytes first).
    QByteArray WideToFTPCharSet(const QString& a) override;
    // As WideToFTPCharSet, but answers false (Result empty) for a name that cannot be sent unaltered.
    bool TryWideToFTPCharSet(const QString& a, QByteArray& Result);
    // Names holding raw bytes can go to this server as those bytes: a byte-oriented back-end (FTP
    // 0-2, SFTP 3, SSH 11-12, rsync 13-14).
    bool ServerTakesRawBytes();
    // The server's names are UTF-8 (FTPFlags 0x1, or a back-end that handles the encoding itself).
    bool ServerReadsUTF8();
    // Server bytes to local name: UTF-8 or ANSI as above, then FTPWideReplacements. Bytes that are
    // not UTF-8 on a UTF-8 server are kept as raw bytes (fsname); on an ANSI server, valid UTF-8
    // that ANSI cannot hold is read as UTF-8, as WideToFTPCharSet sends such names.
    QString FTPToWideCharSet(const QByteArray& a);
    // The replacement step of FTPToWideCharSet alone: server forms back to local forms.
    QString FTPWideReplacements(const QString& a);
    // A walker path or URL as a full server path: "/" separators, ServerBaseFolder put in front
    // unless already there, no trailing "/"; "" gives "/".
    QString CompleteFTPPath(const QString& Path) override;
    // ServerBaseFolder is empty or p lies in it: begins with it (case-sensitive) at a folder boundary.
    bool ContainsServerBasePath(const QString& p);
    // Changes the server's folder (full server path) with up to MaxRetries retries (bounded by
    // FTPRetries); raises the last failure. Serialised per profile by its ChDirCritSec.
    void DoFTPChangeDir(const QString& AFolder, int32_t MaxRetries);
    // Changes into the folder part of Path (when it has one); with RemovePath leaves only the name.
    void ChangeDirIfPathContainsOne(QString& Path, bool RemovePath);
    // The OpenVMS form of a path in VMS mode (VaxMode): "/DISK1:[USERS.JOE]/data/2024" gives
    // "DISK1:[USERS.JOE.data.2024]" as a folder; a file keeps its name after the "]".
    QString MakeVAXPath(const QString& p, bool IsFile);
    // The server folder change behind ChDir: 0, or 55 (socket), 5 (access refused), 3 (otherwise).
    int32_t ChangeServerDir(const QString& Path);

    // ==== Retries and reconnects (walker_retries.cpp)

    // Classifies an error message as not worth retrying.
    bool IsPermanentFTPError(const QString& Text);
    // Classifies an error message as an access refusal ("FORBIDDEN", "AUTHORIZ", "DENIED").
    static bool IsAccessDeniedError(const QString& Text);
    // One disconnect and recovery of the back-end; raises EZQFTPCanceled when the run aborts, and
    // what the back-end's recovery raises.
    void Reconnect();
    // Reconnect until it succeeds or FTPRetries retries ran out (waits 250 ms, 500 ms, ...; no
    // retries while DetectingTimezone is set); raises the last failure.
    void ReconnectWithRetries();
    // Makes sure the back-end is connected, reconnecting once: whether it is, the reason of a
    // failure in ErrorMsg. Raises only EZQFTPCanceled (the run aborts).
    bool CheckConnection() override;
    // As CheckConnection, raising the failure instead of answering false.
    void CheckConnectionOrRaise();
    // CheckConnection until it succeeds or FTPRetries retries ran out (waits 0, 250 ms, ...);
    // raises the last failure. No retries while DetectingTimezone is set.
    void CheckConnectionWithRetries();
    // Waits Units times 250 ms, processing messages after each step; with PollAbort the run's abort
    // state is asked after each step and ends the wait with EZQFTPCanceled. Returns at once, before
    // any step, when the run's server is marked lost: the caller asks RunServerLost afterwards.
    void RetryWait(int32_t Units, bool PollAbort);
    // Raises EZQFTPCanceled ("txtOperationCanceled") when the run is aborting.
    void CheckAbortForRetry();
    // Whether the server still answers after a failure that may not be the file's own: a fresh
    // connection and one enquiry about Path (a server path; "" for the base folder). False sets
    // ServerLost; true clears it. Raises only EZQFTPCanceled.
    bool ServerAnswers(const QString& Path);
    // The walker's run is marked as having lost its server (remote/lost_servers.h): for the rest
    // of the run nothing goes to the server, neither the enquiry nor another try.
    bool RunServerLost() const;
    // Raises EZQFTPNotConnected "Connection to the server lost" (and sets ServerLost) when
    // RunServerLost; otherwise nothing.
    void RaiseWhenRunServerLost();
    // The server stopped answering during a transfer: FTPConnected answers false and the
    // connection check enquires afresh, until an enquiry is answered again.
    bool ServerLost = false;
    // The item whose enquiry decided the server's state last.
    QString LostServerItem;
    // The caller sends its uploads under a working name of its own and renames them itself: the
    // walker adds no working name of its own then.
    bool CallerUsesWorkingName = false;
    // The sleep of the retry waits. Tests put a recorder in its place; nullptr restores the real one.
    using TRetrySleep = void (*)(int32_t Milliseconds);
    static void SetRetrySleep(TRetrySleep Sleep);

    // ==== Transfer progress and status (walker_progress.cpp)
    // (progress: declarations go here)

    // The windows layer's hold on the label and the bar a walker's owner gave it
    // (FTPProgressLabel, FTPProgressBar). The engine never touches a control: it hands captions and
    // positions to the host installed here, on the GUI thread only. A program without windows
    // installs none, and nothing is shown.
    class IProgressControls {
    public:
        virtual ~IProgressControls() = default;
        // Sets the label's caption and makes the label visible.
        virtual void ShowLabelCaption(TElLabel& Label, const QString& Caption) = 0;
        // The bar's range.
        virtual void BarRange(TProgressBar& Bar, int32_t& Min, int32_t& Max) = 0;
        virtual void SetBarPosition(TProgressBar& Bar, int32_t Position) = 0;
    };
    // Installs the host (not owned); nullptr: none.
    static void SetProgressControls(IProgressControls* Host);

    // Set for the calling thread while a report that must not process window messages is
    // handled: critical sections are then entered without pumping messages. It is the profile
    // layer's NoMessageProcessing under the remote layer's name.
    static thread_local bool& NoMessagePumping;

    // A status text: to the protocol log, and shown (or kept for the owner to show) unless it is
    // one of the transfer's start and end texts or nobody may see status texts.
    void NotifyFTPStatus(const QString& AStatusText, bool CanProcessMessages);
    // Keeps txt (up to 255 characters) in FTPStatusText and shows it when the label can be
    // reached from this thread.
    void SetFTPProgressText(const QString& txt);
    // Show FTPStatusText, or the percentage and the byte counts; GUI thread only.
    void UpdateFTPProgressLabel();
    void UpdateFTPProgressBar();
    // A file transfer starts (resumed at ResumedAt): the run's and the copier's display of it.
    void NotifyFTPWorkBegin(int64_t ResumedAt, bool CanProcessMessages);
    // AWorkCount bytes of the current transfer or listing are done, the transfer resumed at
    // AResumedFrom. Shown at most once a second (and when the file is complete); a report while
    // another is handled anywhere in the program is dropped. Tells the back-end to abort while the
    // run stops. Never raises.
    void NotifyFTPWork(int64_t AWorkCount, int64_t AResumedFrom, bool CanProcessMessages);
    // The run is being stopped: the back-end aborts, and a blocked call of it ends within a second.
    void NotifyAborting() override;
    // The back-end's reports (it wrote the status to the protocol log already).
    void BackendStatus(const QString& Text, bool CanProcessMessages) override;
    void BackendWorkBegin(int64_t ResumedAt) override;
    void BackendWork(int64_t WorkCount, int64_t ResumedFrom, bool CanProcessMessages) override;
    // The bandwidth limit of one transfer of this walker's run now, in bytes per second: the
    // limit the copier's own wait applies (the profile's, its group's and the global one, shared by
    // the run's copiers). 0 when no limit applies or the walker has no run. For back-ends whose
    // transfer library paces a transfer itself.
    int64_t TransferBytesPerSecond();
    // The millisecond clock of the progress reports. Tests put their own in its place; nullptr
    // restores the system's tick count.
    using TProgressTicks = int64_t (*)();
    static void SetProgressTicks(TProgressTicks Ticks);

    // ==== Operations on single remote items (walker_file_ops.cpp)

    int32_t ChDir(const QString& Path) override;
    bool DirectoryExists(const QString& Path, bool NoCache) override;
    bool FileExists(const QString& Path, bool NeedToKnowIfIsDirectoryViaLastFileAttributes,
                    int32_t Retries) override;
    int64_t FileSize(const QString& Path, int32_t Retries) override;
    void PrepareSizeChecks(const QStringList& Paths) override;
    void EndSizeChecks() override;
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
    bool CanRenameFolders() override;
    bool CanDeleteFolders() override;
    bool ShouldCheckEvenApparentlyAbsentFolders() override;
    bool MakeSurePathExists(const QString& Path, int32_t& Counter, bool IncludesFileName,
                            bool RaiseException) override;
    bool SwitchPassiveMode() override;
    bool CanGetMD5() override;
    TMD5 GetMD5(const QString& Path) override;
    bool GetLastUploadedEffectiveFileTimeAndSize(TFileTime& theStamp, int64_t& theSize) override;

    // The size of one file or folder, -1 when it is not found; also fills LastFileTime,
    // LastFileSize and LastFileAttributes (16: a folder). Asks the back-end directly where it can,
    // else lists the item's folder; MaxRetries rounds of reconnecting and listing again follow a
    // failed listing. Raises only EZQFTPAllocationExceeded (and EZQFTPCanceled).
    int64_t TravGetFileSize(const QString& Path, bool NeedTimestamp, bool NeedDirAttr, bool ServerBaseHasBeenHandled,
                            int32_t MaxRetries, int32_t RetryNumber);
    // The latest TravGetFileSize answered -1 because an enquiry failed, not because the server
    // showed that the item is absent.
    bool SizeLookupFailed = false;
    // RenameFileEx with one more try after a connection check; raises EZQFTPError "Rename failed"
    // (EZQFTPCanceled when the run aborts).
    void ZQRename(const QString& FromF, const QString& ToF, const TFileTime* settimestamp,
                  const TFileTime* creationtimestamp);
    // The free space the back-end reports; -1 when unknown or without a back-end.
    int64_t GetFreeSpace();
    // Corrects the back-end's known free space by By bytes (negative: consumed), never below 0; an
    // unknown free space stays unknown.
    void AdjustFreeSpace(int64_t By);
    // The back-end is the web-site back-end (method 7).
    bool isHTTP();

    // ==== Transfers of single files (walker_transfers.cpp) and their completion
    // (walker_completion.cpp)
    // (transfers: declarations go here)

    // Uploads and downloads of single files, each running TransferOneFile. The walker's Copier is
    // the given copier for the call. They raise on failure: the server's message,
    // EZQFTPCanceled when the run aborts or its time window ends, EZQFTPIncomplete for a size
    // mismatch that persisted, EZQFTPError "Transfer error" when the attempts ran out.
    void ZQPut(const QString& ASourceFile, QIODevice* ASource, int64_t CheckSize, bool DestExists,
               bool AVerifyAfterCopy, bool ARetryIfVerifyFails, TFileCopyClass* _Copier, const QString& ADestFile,
               bool AAppend, bool AutoResume, int64_t KnownIncompleteFileSize, const TFileTime* TargetTimeStamp,
               const TFileTime* TargetCreationTimeStamp, bool NeedEffectiveDestStamp) override;
    // Downloads always replace what the local file held (ACanOverwrite is not consulted).
    void ZQGet(const QString& ASourceFile, const QString& ADestFile, int64_t CheckSize, bool AVerifyAfterCopy,
               bool ARetryIfVerifyFails, TFileCopyClass* _Copier, bool ACanOverwrite, bool AResume,
               bool AutoResume, int64_t KnownIncompleteFileSize, const TFileTime* TargetTimeStamp,
               const TFileTime* TargetCreationTimeStamp) override;
    void ZQGet(const QString& ASourceFile, QIODevice* ADest, int64_t CheckSize, bool AVerifyAfterCopy,
               bool ARetryIfVerifyFails, TFileCopyClass* _Copier, bool AResume, bool AutoResume,
               int64_t KnownIncompleteFileSize, const TFileTime* TargetTimeStamp,
               const TFileTime* TargetCreationTimeStamp) override;
    // One transfer in attempts (each checked by the destination's size) and rounds (retries within
    // an attempt, resuming where the data stopped), then the rename of an automatic-resume
    // transfer, the destination's times and the optional content verification. APut: upload;
    // ASource: the stream to upload from or download into (nullptr: the files named). Raises as
    // ZQPut does.
    void ZQGetOrPut(const QString& ASourceFile, QIODevice* ASource, bool APut, int64_t CheckSize, bool DestExists,
                    bool AVerifyAfterCopy, bool ARetryIfVerifyFails, const QString& ADestFile, bool AAppend,
                    bool AutoResume, int64_t KnownIncompleteFileSize, const TFileTime* TargetTimeStamp,
                    const TFileTime* TargetCreationTimeStamp, bool NeedEffectiveDestStamp);
    // The progress of a content comparison after a transfer: the last twentieth of the file's bar.
    // False stops the comparison (the run is aborting). Context is the walker.
    static bool CompareProgressCallback(const QString& Src, void* Context, int64_t Total, int64_t Done);
    // The copier's entry names the final file again once an upload left its temporary name.
    static void CopierRemovesIncompleteTag(TFileCopyClass* C, const QString& TheTempDestFile);
};

// While one lives, the calling thread's run log takes no back-end exceptions (the protocol log
// still does): a wait that asks again and again for a file that is not there yet would fill the
// run log with failures that are no fault.
class TBackendExceptionLogOff {
public:
    TBackendExceptionLogOff();
    ~TBackendExceptionLogOff();
    TBackendExceptionLogOff(const TBackendExceptionLogOff&) = delete;
    TBackendExceptionLogOff& operator=(const TBackendExceptionLogOff&) = delete;

private:
    bool saved_;
};

// While one lives, the walker's byte reports show as the download of a listing.
class TListingProgressShown {
public:
    explicit TListingProgressShown(tSyncFTPTraverser* Walker);
    ~TListingProgressShown();
    TListingProgressShown(const TListingProgressShown&) = delete;
    TListingProgressShown& operator=(const TListingProgressShown&) = delete;

private:
    tSyncFTPTraverser* walker_;
};
