// tSyncProfileBase: the settings of one profile (every option of a synchronisation or backup job,
// both remote sides, the schedule, the notifications) together with the run-time state of the
// current run. It is the root of the profile chain; the field table, the preparation, the run and
// the settings dialog each add a class on top of it.
//
// A new object holds the defaults of a new profile. Fields keep the names, types and declaration
// order of the stored layouts, and enumerations their ordinals, because the options string and the
// side keys store them field by field (profile_field_catalogue.h gives each field's position).
//
// One object belongs to one thread at a time. Nothing here raises except the abstract operations,
// which the descendants provide.
#pragma once

#include "profile/profile_types.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>

class QObject;

// Selection and mask preparation (selection_prep.h).
class TWideStringList;
enum TZFCryptoAlgorithm : uint8_t;

class tSyncProfileBase {
public:
    tSyncProfileBase();
    explicit tSyncProfileBase(const QString& AName);
    // Calls this class's FreeStuff(false). A descendant that extends FreeStuff calls its own in its
    // destructor: while a base destructor runs, the descendant's part is already gone.
    virtual ~tSyncProfileBase();

    tSyncProfileBase(const tSyncProfileBase&) = delete;
    tSyncProfileBase& operator=(const tSyncProfileBase&) = delete;

    // Deletion-log and run-log lines of this profile (deletion_log.h).
    void LogDeletion(const QString& txt);
    void LogLn(const QByteArray& s);

    // ---- Virtual operations, in slot order

    // Releases what a run built (Selection) and forgets the run-as credentials. KeepPrelogBuffer
    // belongs to the descendants.
    virtual void FreeStuff(bool KeepPrelogBuffer);
    // Fill the object from the profile settings dialog, and show it there.
    virtual void ReadOptionsFromForm(QObject* Form) = 0;
    virtual void WriteOptionsToForm(QObject* Form) = 0;
    // Carries out a run; true when it went well.
    virtual bool Run(bool Scheduled, bool ReallyFromScheduler, bool WithPreview, bool CanRunDisabled,
                     int TheRunID) = 0;
    // Sets OriginalComputerName and OriginalDriveCVolID when Overwrite or when they are still empty.
    virtual void FillComputerAndVolumeFields(bool Overwrite);
    // Decides whether notification e-mail is due.
    virtual void CheckIfNotificationsNeedToBeSent(bool AllRunsDone) = 0;

    // ---- Security and share predicates (bits of SecurityFlag, SecurityFlag2, SharesFlag)

    bool ProcessSecurity() const;
    bool DetectInheritance() const;
    bool TranslateSIDs() const;
    bool CompareSecurity(bool BiDiOK) const;
    bool CompareOwner(bool BiDiOK) const;
    bool CompareGroup(bool BiDiOK) const;
    bool ComparePermissions(bool BiDiOK) const;
    bool CopyOwner() const;
    bool CopyGroup() const;
    bool CopyPermissions() const;
    int MaxDenyACEs() const;
    bool CopyShares() const;
    bool CompareSharePaths() const;
    bool CompareSharePermissions() const;
    bool ShareSelectedFoldersOnly() const;
    bool ShareTranslatePaths() const;

    // ---- Safety

    bool SpecialSafetyWarningsCouldApply() const;
    bool IsDangerousProfile(bool ForSchedule) const;

    // ---- Schedule arithmetic (schedule.cpp): when a scheduled profile runs next. All times are
    // local date-time values; "now" and the random minutes come from the hooks of schedule.h.

    // Computes the next run from NextRunAt (its previous value, 0 for none) and stores it in
    // NextRunAt and NextDateTime; mintime is the earliest acceptable time (0 = none). When no time
    // can be found NextRunAt becomes 0 and the profile stays scheduled, so the next pass tries again.
    void FindNextProfileTime(TDateTime& NextRunAt, bool StrictInterval, bool& ScheduledLaunchMissed,
                             bool AllowRightNow, bool AllowNowPlusIdleInterval, TDateTime mintime);
    // Moves NextRunAt to an earlier additional time of day when one applies; never later.
    void ProcessAdditionalTimes(TDateTime& NextRunAt, TDateTime mintime);
    bool AdditionalTimesUsed() const;
    // Puts a daily profile's time back to its time of day; with CanIncreaseDay also moves it on by
    // the interval until it is not before MinTime and the time window accepts it (361 tries at most).
    void RestoreOrigTimeOfDayIfDaily(TDateTime& tm, bool CanIncreaseDay, TDateTime MinTime) const;
    bool CalcLaunchMissed(TDateTime NextRunAt) const;
    bool HandleMissedJobsApplies() const;
    // Adds the random delay to NextDateTime, unless it already carries one.
    void HandleRandomDelay();
    // Whether a scheduled run about to start (false) or running (true) must stop for its window.
    bool AbortDueToTimeWindow(bool IntheMiddleoftheMiddle) const;
    // Whether t lies in the window; when not, NextAllowed gets the next allowed time.
    static bool TimeWindowAllows(const TTimeWindow& window, TDateTime& NextAllowed, bool SkipWeekdays,
                                 bool FollowWeekdays, TDateTime t);
    // Whether t's weekday is allowed; when not, NextAllowed gets midnight of the next allowed day.
    static bool WeekdayAllowed(const TTimeWindow& window, TDateTime& NextAllowed, TDateTime t);
    // 0 for Monday to 6 for Sunday.
    static int WeekdayIndex(TDateTime t);
    static bool TimeOfDayInRange(TDateTime t, TDateTime From, TDateTime To);
    // HoursOld x 3600 as stored; raises ERangeError beyond the 32-bit range.
    int32_t GetMinutesOld() const;
    // Whether a stored run time must be computed anew (may set TooFarInTheFuture).
    bool TimeNeedsUpdating(TDateTime TheTime, TDateTime RefTime, bool IsFullRunTime);

    // ---- Helpers

    // Sets SSHOpt to the SSH defaults of a new connection.
    void DefaultSSHOptions();
    // Recomputes MinDate and MaxDate from the relative age filter at the current local time.
    void UpdateDateRange();
    // The same at the given moment (the current local time in UpdateDateRange).
    void UpdateDateRangeAt(TDateTime Now);

    // ---- Options string (options_string.h): the fixed-layout string that stores nearly every field

    // Builds the string from the object, normalising a few fields first (those changes stay).
    // EncryptPassword scrambles the credentials inside remote base paths. Raises
    // EOptionsValueTooLarge, naming the field, for a value that does not fit its place.
    QByteArray OptionsString(bool EncryptPassword);
    // Fills the object from a string of the current or any older layout; false, changing nothing,
    // for a string under 1067 characters. A damaged item takes its default and is logged.
    bool LoadOptions(const QByteArray& From, bool CanAskQuestion);

    // ---- Trace markers: progress marks for error reports and the debug log; they change nothing else.

    void CP(const QByteArray& s);
    void CPS(const QString& s);
    void CPW(const QString& s);
    void DebugPointS(const QString& s);
    void DebugPointW(const QString& s);
    void DebugPoint(const QByteArray& s) { CP(s); }

    // ---- Selection and mask preparation (selection_prep.cpp)

    // Creates Selection when missing and prepares its subfolder selection and folder masks.
    void PrepareFolderAndFileSelection(bool UseUpperCase);
    // Compiles the inclusion and exclusion masks into Selection and collects its literal items.
    // Raises EWideMaskException for a mask that cannot be compiled.
    void PrepareFileMasks(bool WithRealtimeTempExcludes);
    // Adds the masks of a mask text to List (created on the first mask) and returns it; literal
    // path items go to the selection's item lists instead. Raises EWideMaskException.
    std::unique_ptr<TWideStringList> ParseMaskList(const QString& Masks, bool IsInclusion, bool Global,
                                                   std::unique_ptr<TWideStringList> List);
    // The folder lies within this run's sides and in the selection.
    bool FolderSelected(const QString& Path);
    bool ZIPEncryption() const;
    TZFCryptoAlgorithm ZIPEncryptionType() const;
    bool GenericExactMirror() const;
    QString GetDirectionArrows() const;
    // The listing command of an FTP listing method; Run (may be null) is the running profile.
    static void FTPListCommandFor(int CommandNumber, bool& Recursive, tSyncProfileBase* Run, QByteArray& Command);
    static void NormalizeFTPCommandNumber(int& CommandNumber);

    // ---- Descriptions for people (profile_description.cpp): the run summary in plain text and
    // HTML, the last-run and last-success lines, the checkpoints for error reports.
    QString ProfileInfosPlainText(bool Long, bool Last);
    QString ProfileInfos(bool Long);
    QString LastRunInfo() const;
    QString LastSuccessInfo() const;
    QByteArray GetLastCheckPoints() const;

    // ---- Storage in the settings store (profile_storage.h): the options string under "opt_" and
    // the side keys, all named after Name. Each holds the profile's storage lock.

    // Stores the profile. True when stored; false, with ErrorMessage set when given, when nothing
    // was stored (profile read-only, no name, configuration read-only) or the settings file could
    // not be written. An exception of OptionsString travels to the caller.
    bool SaveToRegistry(QString* ErrorMessage = nullptr);
    // Loads the profile named Name. False when no options string is stored under either name form
    // or LoadOptions rejects it (the sub-folder selection, masks and report are then already read).
    bool ReadFromRegistry(bool CanAskQuestions, bool ExpandEnvVars);
    // Brings the stored profile up to date in the chosen groups of fields only, keeping every other
    // stored field. False when the profile is read-only or unnamed, LoadData finds no stored string,
    // or SaveData is asked while the configuration is read-only.
    bool SaveSpecificFields(bool WarningFields, bool RuntimeFields, bool SchedulerFields, bool LoadData,
                            bool SaveData);
    // Opt and this object's side-key fields differ from what is stored under SafeName (ignoring the
    // positions that change without the user changing a setting). IsNewer, when given, tells whether
    // Opt's modification time is later than the stored one's (or either does not parse).
    bool IsModified(const QByteArray& Opt, const QByteArray& SafeName, bool* IsNewer);
    // Reloads the calling thread's in-memory settings reader from disk, so that a profile is read
    // as last written by any thread or process. A reader that is the settings writer itself and
    // holds unsaved changes is left as it is: reloading would throw those changes away.
    static void ReloadMemIniIfNeeded();
    // s with the profile variables expanded ($LEFTPATH, $RIGHTPATH, $PROFILENAME and, when
    // UserEnvVars, the logged-on user's folders), then, unless ProfileSpecificOnly, the general
    // path and date variables for the time n.
    QString ReplaceEnvironmentVariables(const QString& s, TDateTime n, bool ProfileSpecificOnly);

    // ---- Fields, in declaration order

    // ---- Comparison
    bool IgnoreSmallTimeDifferences = true;  // Ignore Small Time Differences
    int32_t MaxSecondsDiff = 2;  // tolerance in seconds when IgnoreSmallTimeDifferences is set
    bool IgnoreExactHourDifferences = true;  // Ignore Exact Hour Differences
    int32_t MaxExactHourDiff = 1;  // number of whole hours of difference ignored when IgnoreExactHourDifferences is set
    bool IgnoreTimestamp = false;  // Ignore Timestamp Altogether
    bool IgnoreSeconds = false;  // Ignore Seconds
    tBinaryCompModes BinaryCompMode = bcmNone;  // Binary Comparison Of Existing Files
    bool AttributeComparison = false;  // Attribute Comparison
    bool ExtendedAttributeComparison = false;  // compare extended attributes too (with attribute comparison)
    bool AdjustCase = false;  // Case Sensitivity: Adjust At Destination
    bool AdjustFolderTimes = false;  // Adjust Folder Timestamps
    bool DetectHardLinks = false;  // Detect Hard Links
    bool EnforceHardLinks = false;  // Enforce Hard Links
    bool AlwaysCopy = false;  // Always copy the files, even if timestamp unchanged
    bool VerifyResults = false;  // Verify Sync Statistics After Completion
    TSizeConflictAction SizeConflictAction = scaAsk;  // What Should Be Done When Size Different But Same Timestamp?
    bool RemoteMD5VerificationLeft = false;  // Use Remotely Generated MD5 Checksums (Left Side)
    bool RemoteMD5VerificationRight = false;  // Use Remotely Generated MD5 Checksums (Right Side)

    // ---- Exact mirror and deletions
    bool ExactMirrorDeletes = false;  // exact mirror: delete files on the destination that are not present on the source
    bool ExactMirrorOverwritesNewerFiles = false;  // Overwrite Newer Files
    bool DelayDeletions = false;  // exact mirror: delay deletions by DeletionDelay days
    TDateTime DeletionDelay = 14;  // Delay The Deletion By X Days
    TDateTime OVDeletionDelay = 14;  // Specify Different Delay For Older Versions (Days)
    bool DeleteNonMatchingFilters = false;  // exact mirror: remove files that do not match the filters from the destination
    bool DeleteDeselected = false;  // exact mirror: remove deselected subfolders and files from the destination
    bool DeleteNonMatchingMasks = false;  // exact mirror: remove files that do not match the file masks from the destination
    bool DatabaseSafe = false;  // Database-Safe / Enforce Exclusive Access

    // ---- Volume shadow copies and file access
    tVolumeShadowModes VolumeShadowMode = vsLocked;  // Volume Shadowing
    bool SpecifyVSSWriters = false;  // Advanced Snapshot Settings->Specify Writers
    QString VSSWriters;  // Advanced Snapshot Settings->Specify Writers
    bool CheckDestWriteable = false;  // Prior to copying, verify that all files can be copied by opening them
    bool TakeOwnershipAllowed = false;  // Take Administrative Ownership Temporarily If Needed

    // ---- Moving, verification and copying
    bool DetectMovedFiles = false;  // Detect Moved Files
    bool DetectRenamedFiles = true;  // Detect Renamed Files and Folders
    bool VerifyAfterCopy = false;  // Verify Copied Files (Can double execution time)
    bool RetryOnFailedVerification = false;  // Re-copy once if verification fails
    bool DontScanDest = false;  // Do not scan destination - copy all files regardless of their existence at destination
    bool DontAddFiles = false;  // Don't Add Any Files
    bool DontReplaceFiles = false;  // Never Replace Any Files
    int32_t MaxParallelCopiers = 0;  // Number of files to copy in parallel
    bool BypassOSFileBuffering = false;  // Bypass the System's File Cache (O_DIRECT)
    bool RecycleOverwrittenFiles = false;  // move overwritten files into the trash
    bool RecycleDeletedFiles = false;  // Move Deleted Files Into the Trash
    bool DoMoveDeletedFilesIntoFolder = false;  // Move Deleted Files Into A Specified Folder
    QString MoveDeletedFilesIntoFolderL;  // Left Folder for Deleted Files
    QString MoveDeletedFilesIntoFolderR;  // Right Folder for Deleted Files
    bool DeleteOlderVersionsPermanently = true;  // Delete Older Versions Permanently
    bool DontDoubleCheckDeletions = false;  // do not check again that a file is really gone before deleting its counterpart
    bool DontDeleteFiles = false;  // Never Delete Any Files (Only Folders)
    bool StoredUseWindowsAPIForProfile = false;  // Use the System's Copy Routine
    bool PreserveLastAccess = false;  // Preserve Last Access Timestamp on Src
    bool ObeySpeedLimit = false;  // apply the bandwidth limit SpeedLimit
    double SpeedLimit = 0;  // bandwidth limit (a number with fraction, unit as shown by the settings dialog)
    bool LargerMeansNewer = false;  // Always Consider Larger Files Newer
    bool AlwaysAppend = false;  // Always Append Smaller Destination Files
    bool AutoResume = false;  // Automatically resume (copy with tempname)
    bool CheckExistenceDuringCopying = false;  // Check Existence Of Destination File Again During Copying
    bool CompareAgainDuringCopying = false;  // And Compare File Details (Again)
    bool DontMirrorTimestamps = false;  // Copied files receive current system time as timestamp
    bool ZeroMeansOlder = false;  // a zero time stamp counts as older
    int32_t CopyOnly = 0;  // copy only this many files per run (0 = no limit)
    bool IgnoreGlobalLimits = false;  // ignore the program-wide limits for this profile
    bool CreateEmptyFolders = true;  // Create Empty Folders
    bool RemoveEmptyFolders = true;  // Remove Folders That Were Emptied
    bool CreateNewFolderEachDay = false;  // On the Right Side, Create a New Folder Each Time
    bool IncludeTimeInCreatedFolderNames = true;  // Include Time Of Day In Created Folder Names
    bool FlatRightSide = false;  // Flat Right Side (no folders)
    bool FlatRightCopyLatest = false;  // Copy latest file if several files with same name exist

    // ---- Paths, directions and selection
    QString IntermediateRightPath;  // Use Intermediate Copying Location
    bool ContinueAfterInterimIncomplete = false;  // Use Intermediate: Continue copying to final destination even if copying to intermediate location is incomplete
    bool Disabled = false;  // Profile disabled
    QString Name;  // profile name; the stored keys are named after it
    QString StoredLeftPath;  // Left Base Path
    QString StoredRightPath;  // Right Base Path
    bool Subfolders = false;  // Include Subfolders (all or selected)
    bool LeftToRight = false;  // Copy Left To Right
    bool RightToLeft = false;  // Copy Right To Left
    bool UseSubfolderSelection = false;  // Include Selected Folders And Files
    bool LeftFolderSelExcludesBasePath = false;  // the left folder selection does not include the base folder itself
    bool RightFolderSelExcludesBasePath = false;  // the right folder selection does not include the base folder itself
    tMoveModes MoveFilesMode = mmCopy;  // Move Files To Destination (mmCopy=don't)
    bool MoveByCopying = false;  // move files by copying and deleting
    bool UseReferenceList = false;  // the two-way tracking mode (Vestrel): deletions and conflicts are judged against the file-list database
    QString SubfolderSelections;  // Selected Subfolders and Files

    // ---- Remote sides
    TFTPSettings LeftFTPSettings{};  // connection options of the left side when it is remote (record TFTPSettings)
    TFTPSettings RightFTPSettings{};  // connection options of the right side when it is remote (record TFTPSettings)
    TSSHOptions SSHOpt{};  // SSH and SFTP options (record TSSHOptions)

    // ---- Unattended runs, commands, run-as user, network connections, external copying tool
    bool AlwaysUnattended = false;  // Always Use Unattended Mode
    QString MustBeVol;  // the right-hand side volume must have this name
    bool ShutDownWhenRunViaScheduler = false;  // Shut Down After This Job When Run Via Scheduler
    bool ShutDownWhenRunUnattended = false;  // Shut Down After This Job When Run Manually (Unattended)
    bool ShutDownWhenRunAttended = false;  // Shut Down After This Job When Run Manually (Attended)
    bool UseCheckboxesInPreview = false;  // Show Checkboxes in Preview
    QString ExecuteBefore;  // Execute command or script before
    QString ExecuteAfter;  // Execute command or script after
    bool DoRunAsUser = false;  // Run As User
    QString RunAsUser;  // Run As User (User Name)
    QString RunAsDomain;  // Run As User (Domain Name)
    QString RunAsPassword;  // Run As User (Password)
    bool CheckFreeSpace = false;  // Check Free Space Before Copying
    TNetworkConnection Connection1{};  // network connection made for the left side (record TNetworkConnection)
    TNetworkConnection Connection2{};  // network connection made for the right side (record TNetworkConnection)
    QByteArray ExternalCopyingTool;  // external copying tool to use (a name of up to 8 characters)
    QString ExternalToolVar1;  // External copying tool: User variable 1
    QString ExternalToolVar2;  // second variable of the external copying tool
    QString ExternalToolVar3;  // third variable of the external copying tool
    QString ExternalToolVar4;  // fourth variable of the external copying tool
    QString ExternalToolVar5;  // fifth variable of the external copying tool
    QString ExternalToolVar6;  // sixth variable of the external copying tool
    int32_t ExternalToolMaxParallel = 0;  // External copying tool: Maximum simultaneous invocations

    // ---- Notification e-mail
    bool NoEmail = false;  // For This Profile, No Email
    bool NoLogFileAttach = false;  // Do No Attach Log Files
    bool EmailAlways = false;  // Email Always
    bool EmailOnlyWhenError = false;  // Send Only When an Error Has Occured
    bool EmailIfNothing = false;  // Send Email When Nothing Was To Be Done
    bool NoDriveMissingEmail = false;  // No Email When Drive With Specified Volume Label Not Found
    bool AddRecipients = false;  // Send To Both These And the Global Recipients
    TCheckBoxState EmailFilesOverride = cbGrayed;  // include the list of copied files in the e-mail (grayed = program setting)
    QByteArray OverrideRecipients;  // Override Recipients

    // ---- Masks and filters
    QString StoredFileMasks;  // Inclusion Masks
    bool UseFolderMasks = false;  // Specify Folder Masks
    QString FolderMasks;  // Specify Folder Masks
    bool ScanWholeTreeForFolderMasks = false;  // Scan the whole tree for matching folders
    bool IncludeAllSubfoldersOfMatchingFolders = false;  // Include all subfolders of matching folders
    QString Restrictions;  // In one direction, copy only [these] masks
    bool RestrictLeftToRight = false;  // Restriction applies to: Left to Right
    bool RestrictRightToLeft = false;  // Restriction applies to: Right to Left
    bool CopyBackupFiles = false;  // Include backup files (*.$?$.*)
    QString StoredExcludeFileMasks;  // Exclusion Masks
    bool ExcludeMasksIgnoreTotally = false;  // Ignore Totally
    bool HiddenFiles = true;  // Process Hidden Files
    bool HiddenFolders = true;  // Search Hidden Folders
    bool NeedArchiveFlags = false;  // Copy Only Files With Archive Flag
    bool ResetArchiveFlags = false;  // Clear Archive Flags
    bool FollowJunctionPoints = true;  // Include Symbolic Links (Copied as Links)
    bool FilterSizes = false;  // Constrain File Sizes
    int64_t MinSize = 0;  // size filter: smallest size
    int64_t MaxSize = 0;  // size filter: largest size
    bool FilterTimestamps = false;  // Constrain Timestamps
    TDateTime MinDate = 0;  // absolute date filter: earliest date
    TDateTime MaxDate = 0;  // absolute date filter: latest date
    bool TimeFilterFolders = false;  // Use Timestamp Filter For Folders Too
    bool UseTargetDate = false;  // Target Date For Restore
    int32_t FromDaysOld = 365000;  // relative age filter: files at most this many days old (365000 = no limit)
    int32_t ToDaysOld = 0;  // relative age filter: files at least this many days old (0 = no limit)
    double HoursOld = 0;  // relative age filter in hours (a fraction; negative values select newer files)
    TDateTime TargetDate = 0;  // Target Date For Restore
    bool FilterByCreation = false;  // Filter By: Creation Date

    // ---- Warnings and unattended limits
    bool WarnReadOnly = true;  // Warn Before Overwriting Read-Only Files
    bool WarnLarger = true;  // warn before overwriting larger files
    bool WarnNewer = true;  // warn before overwriting newer files
    bool WarnDeletions = true;  // warn before deleting files
    bool WarnMoving = true;  // warn before moving files
    bool UA_OverwriteReadOnly = true;  // unattended runs may overwrite read-only files
    bool UA_OverwriteLarger = true;  // unattended runs may overwrite larger files
    bool UA_OverwriteNewer = false;  // unattended runs may overwrite newer files
    bool UA_DeleteFiles = false;  // unattended runs may delete files
    int32_t UnattendedDeleteMaxPercent = 90;  // Unattended File Deletion: Max %

    // ---- Scheduling and real-time monitoring
    bool ScheduledNormally = false;  // the profile runs on its schedule
    bool RunUponShutDown = false;  // run when the user logs off or the computer shuts down
    bool RunUponStartUp = false;  // run when the program starts or the user logs on
    bool MonitorChanges = false;  // run when files in the base folders change (real-time monitoring)
    bool CheckNetwork = false;  // run when the base folders become available
    bool UseMinimumPause = false;  // Minimum pause between actions
    int32_t PauseHours = 0;  // Minimum pause between actions (hours)
    int32_t PauseMinutes = 0;  // Minimum pause between actions (minutes)
    bool RunCompletelyOnce = false;  // Run profile entirely once, then use Real-Time Sync
    bool RealTimeDeletions = false;  // Process deletions when running in real-time
    int32_t RealTimeDeletionsSafetyDelay = 0;  // Safety delay for deletions
    bool RealTimeRenames = false;  // Process file and folder renames when running in real-time
    bool RealTimeIgnoreTempFiles = true;  // Ignore certain temporary files in real time
    int32_t FullRunBasedOnTimeSeconds = 0;  // Switch to a full sync if processing realtime events takes more than X seconds
    int32_t FullRunBasedOnItemCount = 0;  // Switch to a full sync if more than X realtime events are to be processed
    int32_t RealtimeDelaySeconds = 5;  // Realtime processing delay
    bool RealtimeFolderMode = false;  // Realtime operating mode: Process Complete Folders

    // ---- Conflicts
    TDCActions DCAction = dcaTakeNewest;  // Date Conflict Action (Changed Left&Right)
    TSCActions SCAction = scaNothing;  // Deleted Files Action
    TMVActions MVAction = mvaSmartAdjust;  // Moved Files Action
    bool DetectUnchangedLeft = false;  // Detect Unchanged Files On Left Side
    bool DetectUnchangedRight = false;  // Detect Unchanged Files On Right Side
    bool DetectServerSizeMods = false;  // ignore size changes that the server makes to uploaded files
    bool ConflictsAddDollar = false;  // Use $ for renaming conflicting files
    bool ConflictsAddNumber = false;  // Use number for renaming conflicting files
    bool ConflictsAddUser = false;  // Use user name for renaming conflicting files
    bool ConflictsAddTime = false;  // Use modification time for renaming conflicting files
    bool ConflictsIfExistsAddNumber = false;  // If renamed conflicting file exists, add number
    bool BothNewConflict = false;  // treat different files that are new on both sides as a conflict
    bool BothNewConflictCheckArchiveFlagAndTimestamp = true;  // only for files with the archive attribute or a changed time stamp

    // ---- Destination cache, security and shares
    bool CacheDestination = false;  // keep a cache of the destination listing instead of listing it each run
    bool DoubleCheckCacheHoles = false;  // Double-check the actual destination
    int32_t RefreshCacheEvery = 0;  // Re-read the destination file list every
    int32_t CacheNotRefreshedCounter = 0;  // Next re-reading will happen after X runs
    bool CacheSource = false;  // Use Cache Database For Source
    int32_t SecurityFlag = 0;  // NTFS security bit set: 1 copy owner, 2 compare owner, 4 copy group, 8 compare group, 16 copy permissions, 32 compare permissions; bit 6 (64) is the stored-value marker
    int32_t SecurityFlag2 = 0;  // further security bits: 2 translate SIDs, bits 2-4 maximum number of deny entries; bit 5 (32) is the stored-value marker
    int32_t SharesFlag = 0;  // file share bits: 2 copy shares, 4 compare share paths, 8 compare share permissions, 16 shares of selected folders only, 32 translate share paths; bit 0 (1) is the stored-value marker
    QString TargetDomain;  // Security: Translate SIDs between Computers/Domains

    // ---- Partial updating and remote services
    bool PartialFileUpdating = false;  // copy only the changed slices of large files (partial updating)
    bool UseRemoteMD5Service = false;  // Right Side uses Remote Service
    bool PartialFastMode = false;  // Fast Mode
    bool DontFallBackFromPartial = false;  // No full copying if service unavailable
    bool PartialRemoteOneByOne = false;  // partial updating of remote files one by one
    bool SplitResourceForks = false;  // Alternate Data Streams: Mac OS Resource Forks on Windows Server Macintosh File Shares
    bool LeftRemoteListing = false;  // Left side listing usese Remote Service
    bool RightRemoteListing = false;  // Right side listing uses Remote Service
    bool UseDifferentRemoteServicePaths = false;  // Use different folders for communication
    QString DifferentRemoteServiceFolderL;  // Use different->Communication Path For Left-Hand Side
    QString DifferentRemoteServiceFolderR;  // Use different->Communication Path For Right-Hand Side
    QString LocalRemoteServiceFolderL;  // Local Path On Server That Needs To Be Listed (Left)
    QString LocalRemoteServiceFolderR;  // Local Path On Server That Needs To Be Listed (Right)
    bool RedownloadServerModifiedUploads = false;  // download again files that the destination modified after the upload

    // ---- Target volume, database and checkpoints
    bool LabelTargetVolume = false;  // Set Target Volume Label
    QString TargetVolumeLabel;  // Set Target Volume Label
    QString NameForDatabase;  // Database Name To Use (Profile Name)
    QString DBLeftBasePath;  // Database Contains Paths Relative To
    QString DBRightBasePath;  // Database Contains Paths Relative To
    bool DBReadOnly = false;  // Open Database Read-Only
    tCPStrategies CPStrategy = cpNone;  // Use Checkpoints & Checkpoints are relative to:
    tDWMQY NewCPInterval = cNone;  // Create New Checkpoint Every
    bool BuildAllIncrementalsAgainstCheckpoints = false;  // Build all differential images against the preceding checkpoint (uses more space)
    bool RemoveOldIncrementals = false;  // Remove unneeded incrementals
    int32_t RemoveIncrementalsOlderThanDays = 0;  // Remove unneeded incrementals older than
    tRemoveCheckpoints RemoveCheckpoints = rcNone;  // Keep all/Remove checkpoints dynamically/Remove unneeded
    bool KeepOnlyXIfAllBlocksChange = false;  // If all blocks in a file change, keep only the number of versions from Versioning tab sheet

    // ---- Versions
    bool MultipleVersions = false;  // keep several older versions of overwritten files
    int32_t MaxVersions = 0;  // # of older versions to keep per file
    bool VersioningOnlyRight = false;  // Only On Right-Hand Side
    bool UseVersionsFolder = false;  // Move into folder
    QString StoredVersionsFolder;  // Move into folder
    bool OlderSubfolder = false;  // As a subfolder in each folder
    bool OlderTree = false;  // recreate the folder tree below one folder of older versions
    bool StoreTimestampInFileNameR = false;  // Filename Encoding
    bool FilenameEncodingEvenIfNotSynthetic = false;  // encode file names of versions even when not in synthetic backup mode (only with StoreTimestampInFileNameR)
    bool MangleUTC = false;  // encoded version file names use UTC
    bool DoNotDemangleLeft = false;  // Do Not Decode Left-Hand Filenames
    bool DoNotDemangleRight = false;  // Do Not Decode Right-Hand Filenames
    bool RemoveParenthesizedVersions = false;  // Remove parenthesized version numbers
    bool Remove12Versioning = false;  // Remove the versioning tags -1 and -2
    bool CleanUpVersions = false;  // Clean up all older versions based on the specified number to keep

    // ---- Waiting and retries
    bool Wait = false;  // Wait For File Access
    bool TolerateDisconnections = false;  // Wait And Retry If Transfer Problems
    int32_t WaitMinutes = 0;  // Wait Up To
    bool RetryFileList = false;  // retry failed files at the end of the run
    bool RetryProfile = false;  // rerun the whole profile after failures
    bool InfiniteReruns = false;  // Re-Run Until Success
    int32_t MaximumReruns = 0;  // Maximum Re-Runs
    int32_t RetryAfterSeconds = 0;  // Retry after
    bool AvoidLockedFilesRerun = false;  // Avoid re-run due to locked files

    // ---- ZIP packages and encryption
    bool UseRemoteUnzipService = false;  // Remote Unzip Service will be used
    bool UseProfileNameForPackage = false;  // Use Profile Name for ZIP File Name
    bool DontTimestampZIPs = false;  // NOT Put current timestamp in ZIP file name
    bool ReplaceZIPPackages = false;  // Delete and replace existing ZIP files
    int32_t FilesPerPackage = 25000;  // Files per package (max)
    int64_t MaxSizeForPackage = 1099511627776LL;  // Max file size to put in package
    bool CompressIndividuallyR = false;  // ZIP Each File Individually
    bool UseZIPPackages = false;  // pack copied files into ZIP packages
    bool ZipDirectlyToDest = false;  // Zip directly to destination
    bool UnzipAll = false;  // Unzip all zip files copied to destination
    int64_t MaxPackageSize = 1099511627776LL;  // Limit Zip File Size To
    bool AutoUnzip = false;  // Automatic Unzipping (used by Restore Wizard)
    bool AutoDecrypt = false;  // Automatic Decryption (used by Restore Wizard)
    int32_t EncryptionLevel = 0;  // Encrypt Files Copied Left to Right
    QString EncryptionPassword;  // password for encrypting copied files (stored scrambled)
    bool DecryptR2L = true;  // Decrypt Files Copied Right to Left

    // ---- Schedule times
    bool IntervalIsIdleTimeBetweenRuns = false;  // the schedule interval counts from the end of the previous run
    bool SpecifyNextRun = false;  // the next run time is given explicitly rather than computed from the interval
    bool RepeatAfter = false;  // repeat the run after the interval (Days, Hours, Mins, Secs)
    TDateTime NextDateTime = 0;  // date and time of the next scheduled run
    TDateTime OrigTimeOfDay = 0;  // the time of day the schedule started from
    TDateTime NextFullRun = 0;  // date and time of the next full run (real-time or availability runs)
    TOneBasedArray<TDateTime, 4> AdditionalTimes{};  // up to four further run times of day
    TOneBasedArray<bool, 4> UseAdditionalTimes{};  // which of the four further run times are used
    int32_t Days = 0;  // schedule interval: days
    int32_t Hours = 0;  // schedule interval: hours
    int32_t Mins = 0;  // schedule interval: minutes
    int32_t Secs = 0;  // schedule interval: seconds (0-59)
    int32_t RandomDelay = 0;  // random delay added to scheduled start times (seconds)
    int32_t MonitoringIntervalSeconds = 0;  // interval of the availability check in seconds
    bool HandleMissedJobs = true;  // run a job that was missed while the scheduler was not running
    bool Monthly = false;  // the interval counts in months

    // ---- Run history
    TDateTime OriginalLastRun = 0;  // the last run time as loaded (before this run changed it)
    TDateTime LastRun = 0;  // date and time of the last run
    TDateTime LastRunNoError = 0;  // date and time of the last error-free run
    TDateTime LastModified = 0;  // date and time of the last change of the settings
    QString LastRunReport;  // text report of the last run
    char LeftDriveCheckedForUSB = 0;  // drive letter of the left side already checked for being a removable drive (a NUL character when none)
    char RightDriveCheckedForUSB = 0;  // drive letter of the right side already checked for being a removable drive (a NUL character when none)

    // ---- Safety warnings, attributes and conflicts
    int32_t WarnDeleting = 10;  // percentage threshold of the deletion warning (signed)
    bool WarnDeletingFolder = true;  // Warn if deleting all files in any folder
    int32_t WarnDeletingFolderPerc = 40;  // percentage threshold of the folder deletion warning (signed)
    bool UnattendedSpecialWarnings = true;  // the special safety warnings also apply to unattended runs
    int32_t SizeUnit = 0;  // unit for the size filter (0-3)
    int32_t ImageNumber = 1;  // number of the image shown for the profile in the main window
    bool ExclusiveDateRange = false;  // the date filter range excludes its end points
    bool MakeSourceFolder = false;  // create the source base folder when missing
    TFolderMappingModes FolderMappingMode = sfmWholePath;  // how folders of the source map to the destination
    bool MindAttributes = false;  // filter files by the attributes below
    bool maNone = false;  // attribute filter: files without attributes
    bool maHidden = false;  // attribute filter: hidden files
    bool maArchive = false;  // attribute filter: files with the archive attribute
    bool maSystem = false;  // attribute filter: system files
    bool maReadOnly = false;  // attribute filter: read-only files
    bool DetectDateConflicts = false;  // detect files changed on both sides (date conflicts)
    bool DetectStructConflicts = false;  // detect files deleted on one side and changed on the other (structure conflicts)
    int32_t MaxBothNewPercentage = 1;  // percentage limit (0-100) for files new on both sides
    bool DCActionConfirmed = false;  // the user confirmed the date conflict action
    bool SCActionConfirmed = false;  // the user confirmed the deleted files action
    bool MVActionConfirmed = false;  // the user confirmed the moved files action
    bool MakeBackupFile = false;  // keep a backup copy of overwritten files
    bool KeepOnlyBackupFiles = false;  // keep only a limited number of backup copies
    int32_t KeepHowManyBackupFiles = 3;  // how many backup copies to keep
    bool SelectSameFoldersOnBothSides = true;  // folder selections apply to both sides alike
    QByteArray OriginalComputerName;  // name of the computer on which the profile was first saved
    uint32_t OriginalDriveCVolID = 0;  // volume serial number of drive C: of that computer
    bool SourceDestSwapped = false;  // left and right have been swapped
    bool OnMovingRemoveBaseSourceFolder = false;  // when moving files, remove the source base folder as well
    bool ShowAllInPreview = false;  // show all files in the preview

    // ---- Time window and web-site source
    TTimeWindow TimeWindow{};  // time window in which the profile may run (record TTimeWindow)
    bool HTMLParseAll = true;  // web-site source: parse all pages
    int32_t HTMLParseLimit = 1000;  // web-site source: maximum number of pages to parse
    bool HTMLHEAD = true;  // web-site source: use HEAD requests
    bool HTMLPreciseData = true;  // web-site source: get precise sizes and times
    bool HTMLPreferLocalCopy = false;  // web-site source: prefer a local copy
    bool HTMLAssumeLocalFilesExist = true;  // web-site source: assume that local files exist
    bool HTMLDownloadIndexPages = true;  // web-site source: download index pages
    bool HTMLAvoidDynamic = true;  // web-site source: avoid dynamic pages
    TLinkAction HTMLAboveBaseFolder = laIgnore;  // web-site source: what to do with links above the base folder
    TLinkAction HTMLOtherDomains = laIgnore;  // web-site source: what to do with links to other domains

    // ---- Further settings
    bool CompleteCopyIf = false;  // partial updating: copy the whole file when the changed share exceeds the threshold
    int32_t CompleteCopyThreshold = 0;  // that threshold in percent
    bool AddFiles = false;  // add files that exist only on the source
    int32_t FileSizeUnitCode = 1;  // unit code for file sizes shown for the profile
    bool HasSeparateNameForDatabase = false;  // the profile uses a database name of its own (NameForDatabase)
    bool V3UseSimplChecked = false;  // older form of the next-run choice (inverse of SpecifyNextRun)

    // ---- Run-time state and derived values
    QString RealLeftPath;  // left base path with variables expanded (run time)
    QString RealRightPath;  // right base path with variables expanded (run time)
    TSyncSelectionPtr Selection;  // the folder and file selection object built for a run (owned)
    QString LeftReplacementCode;  // replacement code for the left path (section "CustomSettings")
    QString RightReplacementCode;  // replacement code for the right path (section "CustomSettings")
    bool UseDBPaths = false;  // database base paths are set (DBLeftBasePath or DBRightBasePath)
    bool DBPathsVerified = false;  // the database base paths have been verified
    int32_t MaxDepth = 0;  // maximum folder depth (run time)
    bool ReallyRunningScheduled = false;  // the current run was started by the scheduler (run time)
    bool RunningUnattended = false;  // the current run is unattended (run time)
    QString LeftFavoritesPath;  // run-time path
    QString RightFavoritesPath;  // run-time path
    QString ThisLeftPath;  // left path of the current run
    QString ThisRightPath;  // right path of the current run
    QString LeftShareLocalFolder;  // share handling: local folder of the left share (run time)
    QString RightShareLocalFolder;  // share handling: local folder of the right share (run time)
    QString LeftShareMinimumLocalFolder;  // share handling (run time)
    QString RightShareMinimumLocalFolder;  // share handling (run time)
    QString LeftShareBaseNetpath;  // share handling: base network path of the left side (run time)
    QString RightShareBaseNetpath;  // share handling: base network path of the right side (run time)
    bool AbbreviatedLog = false;  // write an abbreviated log (run time)
    bool ScheduleARetry = false;  // a retry of the profile is to be scheduled (run time)
    bool UserHasClickedSkipOrAbort = false;  // the user chose skip or abort (run time)
    QString AppleDoublePrefix = QStringLiteral("._");  // name prefix of AppleDouble companion files
    QString OrigStoredLeft;  // the left path as stored before a change (run time)
    QByteArray INIFTPCommand;  // FTP command from the configuration (run time)
    bool UserEnvVars = false;  // expand the user variables below in paths (set by the scheduler)
    bool FullpathMasksPresent = false;  // the masks contain full paths (run time)
    bool ProfileCompletedMsgSent = false;  // the completion message was sent (run time)
    QString _UserName;  // user name for "$MAINUSERNAME" and "%USERNAME%"
    QString _UserProfile;  // folder for "$USERPROFILE" and "%USERPROFILE%"
    QString _LocalAppData;  // folder for "%LOCALAPPDATA%"
    QString _AppData;  // folder for "$APPDATA" and "%APPDATA%"
    std::array<uint8_t, 4> WatchByte{};  // run-time marker (4 bytes)
    QByteArray PrevLogStr;  // previous log line (run time)
    QByteArray LastCheckPoint;  // text of the last trace marker (short string of up to 255 characters)
    bool ThisRunExactMirror = false;  // exact mirror forced for this run only (never stored)
    bool ThisRunL2RDisabled = false;  // left to right switched off for this run only (never stored)
    bool ThisRunR2LDisabled = false;  // right to left switched off for this run only (never stored)
    bool StartedInThread = false;  // the run was started in a thread (run time)
    bool ProfileWasStarted = false;  // the profile has been started (run time)
    bool UsingRealTimeInfo = false;  // the run uses real-time change information (run time)
    bool LeftFolderForDeletedFilesOK = false;  // the left folder for deleted files is usable (run time)
    bool RightFolderForDeletedFilesOK = false;  // the right folder for deleted files is usable (run time)
    bool InsufficientSpace = false;  // not enough free space was found (run time)
    QString UseMoveDeletedFilesIntoFolderL;  // expanded left folder for deleted files (run time)
    QString UseMoveDeletedFilesIntoFolderR;  // expanded right folder for deleted files (run time)
    bool ProfileReadOnly = false;  // the profile must not be saved
    bool TooFarInTheFuture = false;  // the stored next run time was found too far in the future (set by TimeNeedsUpdating)
    bool DatabaseMustBeOutdated = false;  // the database is treated as outdated
    QString txtCopying = QStringLiteral("Copying");  // localised word for "Copying" used in status texts
    int32_t SpeedLimiterGroupID = 0;  // group of the shared speed limit (run time)
    int32_t ActiveCopyingThreadCount = 0;  // number of copier threads running (run time)
};

// The calling thread's current trace marker (read by the error report); empty until the thread's
// first marker.
QByteArray CurrentThreadCheckPoint();
// Stores the marker in the program-wide last-marker buffer and passes it to the checkpoint log when
// checkpoints are on.
void SetGlobalCheckPoint(const QByteArray& s);
// The program-wide last marker.
QByteArray GlobalLastCheckPoint();
// A text cut to a short string: 8-bit, at most 255 characters.
QByteArray ToShortString(const QString& s);
