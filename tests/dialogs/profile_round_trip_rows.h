// The table of the profile's stored fields used by the round-trip tests of the profile editor:
// one row per stored field (or per group of fields that go together), each changing its fields away
// from a new profile's values, and the rows combined into one profile the editor can show.
#pragma once

#include "app/app_profile.h"
#include "foundation/date_time.h"
#include "profile/profile_types.h"

#include <cmath>
#include <functional>
#include <vector>

namespace profile_round_trip {

using TSetter = std::function<void(tProfile&)>;

// A day two days ahead at 10:00, inside any window that allows the daytime.
inline TDateTime futureRun() { return std::floor(LocalNow()) + 2 + 10.0 / 24; }

// Ties names to a setter that works on whatever profile it is given. A setter brings along the
// switches its fields depend on, so a row makes sense on a new profile by itself, and it can
// equally be run after the others, as setAllRows does.
struct TRoundTripRow {
    // The names and the assignments need not match one to one. A row can set a switch it does not
    // name, as DeleteDeselected does with ExactMirrorDeletes, and can name a field it does not
    // assign, as NameForDatabase does with HasSeparateNameForDatabase.
    const char* Fields;  // the stored fields the row changes, separated by blanks
    // The setters in the table capture nothing and keep no state, so a row can be used on many
    // profiles.
    TSetter Set;
};

// Name and code come from the same word, so they cannot drift apart. The result depends on the
// value found: on a new profile the field leaves its default, but after an earlier row that set
// the same field it is turned back, so the order of rows counts when they are run one after
// another.
#define FLIP(F) {#F, [](tProfile& p) { p.F = !p.F; }}
// V is pasted into the lambda and evaluated when the row is used, not when the table is built. A
// value equal to the field's default would change nothing and make the row worthless. A comma in V
// outside parentheses would be taken as a further macro argument.
#define SET(F, V) {#F, [](tProfile& p) { p.F = V; }}

// The table is built on the first call and kept for the rest of the program. Since the function is
// inline, the files that include this header share one table.
inline const std::vector<TRoundTripRow>& roundTripRows() {
    static const std::vector<TRoundTripRow> rows = {
        // Comparison
        FLIP(IgnoreSmallTimeDifferences), SET(MaxSecondsDiff, 7), FLIP(IgnoreExactHourDifferences),
        SET(MaxExactHourDiff, 3), FLIP(IgnoreTimestamp), FLIP(IgnoreSeconds), SET(BinaryCompMode, bcmStandard),
        FLIP(AttributeComparison), FLIP(ExtendedAttributeComparison), FLIP(AdjustCase), FLIP(AdjustFolderTimes),
        FLIP(DetectHardLinks), FLIP(EnforceHardLinks), FLIP(AlwaysCopy), FLIP(VerifyResults),
        SET(SizeConflictAction, scaCopyLargerFile), FLIP(RemoteMD5VerificationLeft), FLIP(RemoteMD5VerificationRight),
        // Exact mirror and deletions
        SET(ExactMirrorDeletes, true), SET(ExactMirrorOverwritesNewerFiles, true),
        {"DelayDeletions", [](tProfile& p) { p.ExactMirrorDeletes = p.DelayDeletions = true; }},
        {"DeletionDelay OVDeletionDelay",
         [](tProfile& p) {
             // The delay belongs to an exact mirror that deletes, so both switches are set along
             // with the two numbers.
             p.ExactMirrorDeletes = p.DelayDeletions = true;
             // The two delays differ, so mixing them up would show. Halves and quarters are exact
             // in binary, which leaves no rounding to allow for.
             p.DeletionDelay = 3.5;
             p.OVDeletionDelay = 2.25;
         }},
        {"DeleteNonMatchingFilters", [](tProfile& p) { p.ExactMirrorDeletes = p.DeleteNonMatchingFilters = true; }},
        {"DeleteDeselected", [](tProfile& p) { p.ExactMirrorDeletes = p.DeleteDeselected = true; }},
        {"DeleteNonMatchingMasks", [](tProfile& p) { p.ExactMirrorDeletes = p.DeleteNonMatchingMasks = true; }},
        FLIP(DatabaseSafe), SET(VolumeShadowMode, vsAll), FLIP(SpecifyVSSWriters),
        {"VSSWriters",
         [](tProfile& p) {
             // The list of writers goes with its switch, which this row sets for itself and does
             // not leave to the flip before it.
             p.SpecifyVSSWriters = true;
             p.VSSWriters = QStringLiteral("System Writer");
         }}, FLIP(CheckDestWriteable), FLIP(TakeOwnershipAllowed),
        // Moving, verification and copying
        FLIP(DetectMovedFiles), FLIP(DetectRenamedFiles), FLIP(VerifyAfterCopy), FLIP(RetryOnFailedVerification),
        FLIP(DontScanDest), FLIP(DontAddFiles), FLIP(DontReplaceFiles), SET(MaxParallelCopiers, 4),
        FLIP(BypassOSFileBuffering), FLIP(RecycleOverwrittenFiles), FLIP(RecycleDeletedFiles),
        FLIP(DoMoveDeletedFilesIntoFolder),
        {"MoveDeletedFilesIntoFolderL MoveDeletedFilesIntoFolderR",
         [](tProfile& p) {
             p.DoMoveDeletedFilesIntoFolder = true;
             // The sides get different folders, so a swap of left and right would be noticed.
             p.MoveDeletedFilesIntoFolderL = QStringLiteral("/trash/left");
             p.MoveDeletedFilesIntoFolderR = QStringLiteral("/trash/right");
         }},
        FLIP(DeleteOlderVersionsPermanently), FLIP(DontDoubleCheckDeletions), FLIP(DontDeleteFiles),
        FLIP(StoredUseWindowsAPIForProfile), FLIP(PreserveLastAccess), FLIP(ObeySpeedLimit), SET(SpeedLimit, 2.5),
        FLIP(LargerMeansNewer), FLIP(AlwaysAppend), FLIP(AutoResume), FLIP(CheckExistenceDuringCopying),
        {"CompareAgainDuringCopying",
         [](tProfile& p) { p.CheckExistenceDuringCopying = p.CompareAgainDuringCopying = true; }},
        FLIP(DontMirrorTimestamps), FLIP(ZeroMeansOlder), SET(CopyOnly, 250), FLIP(IgnoreGlobalLimits),
        FLIP(CreateEmptyFolders), FLIP(RemoveEmptyFolders), FLIP(CreateNewFolderEachDay),
        FLIP(IncludeTimeInCreatedFolderNames), FLIP(FlatRightSide), FLIP(FlatRightCopyLatest),
        // Paths, directions and selection
        SET(IntermediateRightPath, QStringLiteral("/interim")), FLIP(ContinueAfterInterimIncomplete), FLIP(Disabled),
        SET(StoredLeftPath, QStringLiteral("/srv/other")), SET(StoredRightPath, QStringLiteral("/mnt/other")),
        {"StoredRightPath RightFTPSettings",
         [](tProfile& p) {
             // Puts the settings together with a remote right path. When the rows run in order,
             // this path replaces the /mnt/other set just before it, and FTPMethod stays 1 only
             // until the RightFTPSettings row makes it 3.
             p.StoredRightPath = QStringLiteral("ftp://anna:secret{.:CRED:.}files.example.org/backup");
             p.RightFTPSettings.FTPMethod = 1;
         }},
        FLIP(Subfolders), FLIP(LeftToRight), FLIP(RightToLeft),
        {"UseSubfolderSelection", [](tProfile& p) { p.Subfolders = p.UseSubfolderSelection = true; }},
        FLIP(LeftFolderSelExcludesBasePath), FLIP(RightFolderSelExcludesBasePath), SET(MoveFilesMode, mmRenameSource),
        FLIP(MoveByCopying),
        {"UseReferenceList DetectDateConflicts DetectStructConflicts",
         [](tProfile& p) { p.UseReferenceList = p.DetectDateConflicts = p.DetectStructConflicts = true; }}, SET(SubfolderSelections, QStringLiteral("\\Docs\\")),
        // Remote sides
        {"LeftFTPSettings",
         [](tProfile& p) {
             p.LeftFTPSettings.PassiveMode = !p.LeftFTPSettings.PassiveMode;
             // The left port is 2121 and the right one 2222, so settings that land on the wrong
             // side do not pass. Apart from the port, the two rows change different members.
             p.LeftFTPSettings.FTPPort = 2121;
             p.LeftFTPSettings.ProxyHost = "proxy.example.org";
             p.LeftFTPSettings.SecurityMode = 2;
         }},
        {"RightFTPSettings",
         [](tProfile& p) {
             p.RightFTPSettings.FTPMethod = 3;
             p.RightFTPSettings.FTPPort = 2222;
             p.RightFTPSettings.CacheControlSeconds = 60;
             p.RightFTPSettings.CertificateName = "client.pem";
         }},
        {"SSHOpt",
         [](tProfile& p) {
             // Three different numbers in one structure, so an exchange between members would
             // show.
             p.SSHOpt.CompressionLevel = 6;
             p.SSHOpt.PipelineLength = 16;
             p.SSHOpt.DownloadBlockSize = 32768;
         }},
        // Unattended runs, commands, run-as user, connections, external tool
        FLIP(AlwaysUnattended), SET(MustBeVol, QStringLiteral("BACKUP")), FLIP(ShutDownWhenRunViaScheduler),
        FLIP(ShutDownWhenRunUnattended), FLIP(ShutDownWhenRunAttended), FLIP(UseCheckboxesInPreview),
        SET(ExecuteBefore, QStringLiteral("/usr/bin/mount-backup")),
        SET(ExecuteAfter, QStringLiteral("/usr/bin/umount-backup")),
        {"DoRunAsUser RunAsUser",
         [](tProfile& p) {
             p.DoRunAsUser = true;
             p.RunAsUser = QStringLiteral("backup");
         }},
        {"RunAsDomain RunAsPassword",
         [](tProfile& p) {
             // Repeats the switch and the user of the row before, so that domain and password have
             // a user to belong to when this row is used alone.
             p.DoRunAsUser = true;
             p.RunAsUser = QStringLiteral("backup");
             p.RunAsDomain = QStringLiteral("WORK");
             p.RunAsPassword = QStringLiteral("s3cret");
         }},
        FLIP(CheckFreeSpace),
        {"Connection1",
         [](tProfile& p) {
             // The connections differ in path, user and password, and also in one flag: Reconnect
             // is set here and Disconnect in the second. Reading one connection into the other
             // would therefore show in several members.
             p.Connection1.MakeConnection = true;
             p.Connection1.NetworkPath = QStringLiteral("//nas/left");
             p.Connection1.Username = QStringLiteral("anna");
             p.Connection1.Password = QStringLiteral("pw1");
             p.Connection1.Reconnect = true;
         }},
        {"Connection2",
         [](tProfile& p) {
             p.Connection2.MakeConnection = true;
             p.Connection2.NetworkPath = QStringLiteral("//nas/right");
             p.Connection2.Username = QStringLiteral("ben");
             p.Connection2.Password = QStringLiteral("pw2");
             p.Connection2.Disconnect = true;
         }},
        SET(ExternalCopyingTool, QByteArray("rsync")), SET(ExternalToolVar1, QStringLiteral("-a")),
        SET(ExternalToolVar2, QStringLiteral("v2")), SET(ExternalToolVar3, QStringLiteral("v3")),
        SET(ExternalToolVar4, QStringLiteral("v4")), SET(ExternalToolVar5, QStringLiteral("v5")),
        SET(ExternalToolVar6, QStringLiteral("v6")), SET(ExternalToolMaxParallel, 3),
        // Notification e-mail
        FLIP(NoEmail), FLIP(NoLogFileAttach), FLIP(EmailAlways), FLIP(EmailOnlyWhenError), FLIP(EmailIfNothing),
        FLIP(NoDriveMissingEmail), FLIP(AddRecipients), SET(EmailFilesOverride, cbChecked),
        SET(OverrideRecipients, QByteArray("a@example.org,b@example.org")),
        // Masks and filters
        SET(StoredFileMasks, QStringLiteral("*.txt;*.odt")),
        {"UseFolderMasks FolderMasks",
         [](tProfile& p) {
             // A folder mask counts together with its switch, so the two are set as one.
             p.UseFolderMasks = true;
             p.FolderMasks = QStringLiteral("Docs*");
         }},
        FLIP(ScanWholeTreeForFolderMasks), FLIP(IncludeAllSubfoldersOfMatchingFolders),
        {"Restrictions RestrictLeftToRight",
         [](tProfile& p) {
             // A direction without masks would restrict nothing, so the text comes with it. The
             // RestrictRightToLeft row uses the same text, and with both rows applied the mask
             // holds in both directions.
             p.Restrictions = QStringLiteral("*.log");
             p.RestrictLeftToRight = true;
         }},
        {"RestrictRightToLeft",
         [](tProfile& p) {
             p.Restrictions = QStringLiteral("*.log");
             p.RestrictRightToLeft = true;
         }},
        FLIP(CopyBackupFiles), SET(StoredExcludeFileMasks, QStringLiteral("*.tmp")), FLIP(ExcludeMasksIgnoreTotally),
        FLIP(HiddenFiles), FLIP(HiddenFolders), FLIP(NeedArchiveFlags), FLIP(ResetArchiveFlags),
        FLIP(FollowJunctionPoints), FLIP(FilterSizes), SET(MinSize, 2097152), SET(MaxSize, 53687091200LL),
        {"FilterTimestamps MinDate MaxDate",
         [](tProfile& p) {
             p.FilterTimestamps = true;
             p.MinDate = 45000;
             // Dates are day numbers with the time as a fraction. 0.99999 of a day is 86399.1
             // seconds, or 23:59:59, so the last day of the range counts to its end.
             p.MaxDate = 45100.99999;
         }},
        {"FromDaysOld HoursOld",
         [](tProfile& p) {
             p.FilterTimestamps = true;
             p.FromDaysOld = 30;
             // A negative part of an hour count, with a fraction; the ToDaysOld row uses a
             // positive one. In a run of the whole table that later row wins, and HoursOld ends as
             // 1.75.
             p.HoursOld = -2.5;
         }},
        {"ToDaysOld",
         [](tProfile& p) {
             p.FilterTimestamps = true;
             p.ToDaysOld = 7;
             p.HoursOld = 1.75;
         }},
        {"TimeFilterFolders",
         [](tProfile& p) {
             // Sets the same dates as the earlier date row, so the folder switch has a filter to
             // apply to when this row is used alone.
             p.FilterTimestamps = p.TimeFilterFolders = true;
             p.MinDate = 45000;
             p.MaxDate = 45100.99999;
         }},
        FLIP(UseTargetDate), SET(TargetDate, 45123.5), FLIP(FilterByCreation),
        // Warnings and unattended limits
        FLIP(WarnReadOnly), FLIP(WarnLarger), FLIP(WarnNewer), FLIP(WarnDeletions), FLIP(WarnMoving),
        FLIP(UA_OverwriteReadOnly), FLIP(UA_OverwriteLarger), FLIP(UA_OverwriteNewer), FLIP(UA_DeleteFiles),
        SET(UnattendedDeleteMaxPercent, 50),
        // Scheduling and real-time monitoring
        {"ScheduledNormally NextDateTime OrigTimeOfDay NextFullRun",
         [](tProfile& p) {
             p.ScheduledNormally = true;
             // The chain calls futureRun once, so the three fields hold the very same number.
             // Separate calls around midnight could land a day apart.
             p.NextDateTime = p.OrigTimeOfDay = p.NextFullRun = futureRun();
         }},
        FLIP(RunUponShutDown), FLIP(RunUponStartUp), FLIP(MonitorChanges),
        // A profile run when its drives appear pauses between its runs.
        {"CheckNetwork", [](tProfile& p) { p.CheckNetwork = p.UseMinimumPause = true; }}, FLIP(UseMinimumPause),
        SET(PauseHours, 2), SET(PauseMinutes, 30), FLIP(RunCompletelyOnce), FLIP(RealTimeDeletions),
        SET(RealTimeDeletionsSafetyDelay, 45), FLIP(RealTimeRenames), FLIP(RealTimeIgnoreTempFiles),
        SET(FullRunBasedOnTimeSeconds, 300), SET(FullRunBasedOnItemCount, 800), SET(RealtimeDelaySeconds, 9),
        FLIP(RealtimeFolderMode),
        // Conflicts
        {"DCAction", [](tProfile& p) {
             // The conflict actions depend on the reference list and on both kinds of detection,
             // so this row and the SCAction row switch on all three before choosing an action.
             p.UseReferenceList = p.DetectDateConflicts = p.DetectStructConflicts = true;
             p.DCAction = dcaPrompt;
         }},
        {"SCAction", [](tProfile& p) {
             p.UseReferenceList = p.DetectDateConflicts = p.DetectStructConflicts = true;
             p.SCAction = scaDeletePermanently;
         }},
        {"MVAction", [](tProfile& p) { p.MVAction = mvaAdjustOnLeft; }},
        FLIP(DetectUnchangedLeft), FLIP(DetectUnchangedRight), FLIP(DetectServerSizeMods), FLIP(ConflictsAddDollar),
        FLIP(ConflictsAddNumber), FLIP(ConflictsAddUser), FLIP(ConflictsAddTime), FLIP(ConflictsIfExistsAddNumber),
        FLIP(BothNewConflict), FLIP(BothNewConflictCheckArchiveFlagAndTimestamp),
        // Destination cache, security and shares
        SET(CacheDestination, true), FLIP(DoubleCheckCacheHoles),
        {"RefreshCacheEvery CacheNotRefreshedCounter",
         [](tProfile& p) {
             p.RefreshCacheEvery = 10;
             // The counter stays below the interval: 3 against 10.
             p.CacheNotRefreshedCounter = 3;
         }},
        FLIP(CacheSource), SET(SecurityFlag, 64 | 1 | 2 | 32 | 128),
        {"SecurityFlag2",
         [](tProfile& p) {
             // The flags are sums of bits: 64 + 16 is 80 here, and the second word comes to 32 + 1
             // + 2 + 12 = 47, where 4 * 3 sets the bits 4 and 8 together.
             p.SecurityFlag = 64 | 16;
             p.SecurityFlag2 = 32 | 1 | 2 | 4 * 3;
         }},
        SET(SharesFlag, 1 | 2 | 8 | 16 | 32),
        {"TargetDomain",
         [](tProfile& p) {
             // Assigns the whole word instead of adding a bit. In a run of the whole table
             // SecurityFlag therefore ends as 64 + 4 = 68, and the bits of the two earlier rows
             // are gone.
             p.SecurityFlag = 64 | 4;
             p.TargetDomain = QStringLiteral("CORP");
         }},
        // Partial updating and remote services
        FLIP(PartialFileUpdating), FLIP(UseRemoteMD5Service), FLIP(PartialFastMode), FLIP(DontFallBackFromPartial),
        FLIP(PartialRemoteOneByOne), FLIP(SplitResourceForks), FLIP(LeftRemoteListing), FLIP(RightRemoteListing),
        {"UseDifferentRemoteServicePaths DifferentRemoteServiceFolderL DifferentRemoteServiceFolderR "
         "LocalRemoteServiceFolderL LocalRemoteServiceFolderR",
         [](tProfile& p) {
             // Four different folders under one switch: side and kind can both be mixed up, and
             // either mistake would show.
             p.UseDifferentRemoteServicePaths = true;
             p.DifferentRemoteServiceFolderL = QStringLiteral("/comm/l");
             p.DifferentRemoteServiceFolderR = QStringLiteral("/comm/r");
             p.LocalRemoteServiceFolderL = QStringLiteral("/local/l");
             p.LocalRemoteServiceFolderR = QStringLiteral("/local/r");
         }},
        FLIP(RedownloadServerModifiedUploads),
        // Target volume, database and checkpoints
        {"LabelTargetVolume TargetVolumeLabel",
         [](tProfile& p) {
             // The label is set along with its switch, so that it is in use.
             p.LabelTargetVolume = true;
             p.TargetVolumeLabel = QStringLiteral("BACKUP2");
         }},
        {"NameForDatabase HasSeparateNameForDatabase", [](tProfile& p) { p.NameForDatabase = QStringLiteral("otherdb"); }},
        {"DBLeftBasePath UseDBPaths", [](tProfile& p) { p.DBLeftBasePath = QStringLiteral("/db/left"); }},
        SET(DBRightBasePath, QStringLiteral("/db/right")), FLIP(DBReadOnly),
        SET(CPStrategy, cpRelativeToPrevHigherOneMaxWeek), SET(NewCPInterval, cMonth),
        FLIP(BuildAllIncrementalsAgainstCheckpoints), FLIP(RemoveOldIncrementals),
        SET(RemoveIncrementalsOlderThanDays, 200), SET(RemoveCheckpoints, rcDWMQ), FLIP(KeepOnlyXIfAllBlocksChange),
        // Versions
        {"MultipleVersions", [](tProfile& p) {
             // A count to go with the switch. The MaxVersions row that follows replaces it, so the
             // combined profile has 5.
             p.MaxVersions = 3;
             p.MultipleVersions = true;
         }},
        SET(MaxVersions, 5), FLIP(VersioningOnlyRight), FLIP(UseVersionsFolder),
        SET(StoredVersionsFolder, QStringLiteral("Versions")), FLIP(OlderSubfolder), FLIP(OlderTree),
        {"StoreTimestampInFileNameR FilenameEncodingEvenIfNotSynthetic",
         [](tProfile& p) { p.StoreTimestampInFileNameR = p.FilenameEncodingEvenIfNotSynthetic = true; }},
        FLIP(MangleUTC), FLIP(DoNotDemangleLeft), FLIP(DoNotDemangleRight), FLIP(RemoveParenthesizedVersions),
        FLIP(Remove12Versioning), FLIP(CleanUpVersions),
        // Waiting and retries
        FLIP(Wait), FLIP(TolerateDisconnections), SET(WaitMinutes, 20), FLIP(RetryFileList), FLIP(RetryProfile),
        SET(InfiniteReruns, true), SET(MaximumReruns, 7), SET(RetryAfterSeconds, 90), FLIP(AvoidLockedFilesRerun),
        // ZIP packages and encryption
        {"UseRemoteUnzipService",
         [](tProfile& p) {
             p.UseRemoteUnzipService = true;
             // Clears the package options explicitly, so the row gives the same result whatever
             // stood in them before.
             p.UseProfileNameForPackage = p.DontTimestampZIPs = p.ReplaceZIPPackages = false;
         }},
        {"UseProfileNameForPackage",
         [](tProfile& p) {
             // Using the profile's name for a package supposes that packages are made, so that
             // switch is set too.
             p.UseZIPPackages = true;
             p.UseProfileNameForPackage = true;
         }},
        FLIP(DontTimestampZIPs),
        {"ReplaceZIPPackages", [](tProfile& p) { p.DontTimestampZIPs = p.ReplaceZIPPackages = true; }},
        SET(FilesPerPackage, 1000), SET(MaxSizeForPackage, 10485760), FLIP(CompressIndividuallyR),
        FLIP(UseZIPPackages), FLIP(ZipDirectlyToDest), FLIP(UnzipAll), SET(MaxPackageSize, 53687091200LL),
        SET(EncryptionLevel, 5), SET(EncryptionPassword, QStringLiteral("a long phrase")), FLIP(DecryptR2L),
        // Schedule times
        FLIP(IntervalIsIdleTimeBetweenRuns), FLIP(SpecifyNextRun), FLIP(RepeatAfter),
        {"AdditionalTimes UseAdditionalTimes",
         [](tProfile& p) {
             // 10.5 / 24 is 0.4375, which is 10:30.
             p.AdditionalTimes[1] = 10.5 / 24;
             p.UseAdditionalTimes[1] = true;
             // A time of 22:00 with no switch set for it: a time that is entered but not in use
             // has to be kept as well.
             p.AdditionalTimes[3] = 22.0 / 24;
         }},
        SET(Days, 2), SET(Hours, 3), SET(Mins, 7), SET(Secs, 30), SET(RandomDelay, 15),
        SET(MonitoringIntervalSeconds, 125), FLIP(HandleMissedJobs),
        {"Monthly", [](tProfile& p) { p.Monthly = p.RepeatAfter = true; }},
        // Run history
        {"LastRun LastRunNoError",
         [](tProfile& p) {
             p.LastRun = 45000.25;
             // The two runs differ: 45000.25 is six in the morning, and 44999.5 is noon of the day
             // before, 18 hours earlier.
             p.LastRunNoError = 44999.5;
         }},
        SET(LastRunReport, QStringLiteral("3 files copied")), SET(LeftDriveCheckedForUSB, 'E'),
        SET(RightDriveCheckedForUSB, 'F'),
        // Safety warnings, attributes and conflicts
        SET(WarnDeleting, 25), FLIP(WarnDeletingFolder), SET(WarnDeletingFolderPerc, -60),
        FLIP(UnattendedSpecialWarnings), SET(SizeUnit, 2), SET(ImageNumber, 3), FLIP(ExclusiveDateRange),
        FLIP(MakeSourceFolder), SET(FolderMappingMode, sfmDirect), FLIP(MindAttributes), FLIP(maNone), FLIP(maHidden),
        FLIP(maArchive), FLIP(maSystem), FLIP(maReadOnly),
        {"DetectDateConflicts DetectStructConflicts",
         [](tProfile& p) { p.UseReferenceList = p.DetectDateConflicts = p.DetectStructConflicts = true; }},
        SET(MaxBothNewPercentage, 30), FLIP(DCActionConfirmed), FLIP(SCActionConfirmed), FLIP(MVActionConfirmed),
        FLIP(MakeBackupFile), FLIP(KeepOnlyBackupFiles), SET(KeepHowManyBackupFiles, 5),
        FLIP(SelectSameFoldersOnBothSides), SET(OriginalComputerName, QByteArray("OTHERHOST")),
        SET(OriginalDriveCVolID, 4711u), FLIP(SourceDestSwapped), FLIP(OnMovingRemoveBaseSourceFolder),
        // Time window and web-site source
        {"TimeWindow",
         [](tProfile& p) {
             p.TimeWindow.Enabled = true;
             // 0x1F is 31, the five lowest of the seven day bits, so two days of the week lie
             // outside the window.
             p.TimeWindow.Days = 0x1F;
             // The window runs from 8:00 to 18:30, since 18.5 / 24 is half past six in the
             // evening. The 10:00 of futureRun lies inside it.
             p.TimeWindow.MinTime = 8.0 / 24;
             p.TimeWindow.MaxTime = 18.5 / 24;
             p.TimeWindow.InterruptRunning = p.TimeWindow.IgnoreOnWeekends = true;
         }},
        FLIP(HTMLParseAll), SET(HTMLParseLimit, 50), FLIP(HTMLHEAD), FLIP(HTMLPreciseData), FLIP(HTMLPreferLocalCopy),
        FLIP(HTMLAssumeLocalFilesExist), FLIP(HTMLDownloadIndexPages), FLIP(HTMLAvoidDynamic),
        SET(HTMLAboveBaseFolder, laDownload), SET(HTMLOtherDomains, laAnalyze),
        // Further settings
        FLIP(CompleteCopyIf), SET(CompleteCopyThreshold, 80), FLIP(AddFiles), SET(FileSizeUnitCode, 2),
        FLIP(DBPathsVerified), FLIP(DatabaseMustBeOutdated),
    };
    // A reference into the static table, good until the program ends, so callers need not copy it.
    return rows;
}

#undef FLIP
#undef SET

// Every row at once, with the settings that exclude one another settled the way one dialog can
// show them: the Vestrel mode, an age filter counted from the newer side, next runs that no
// additional time overtakes, no deletion delay (only an exact mirror keeps one), no unzipping while
// files are zipped.
inline void setAllRows(tProfile& p) {
    // Rows run in table order on one profile, so where two set the same field the later one
    // stands. The assignments below have to come after this loop, or a row would undo them. A new
    // row that cannot stand beside the others needs its own line here.
    for (const TRoundTripRow& r : roundTripRows()) r.Set(p);
    // Several rows switched ExactMirrorDeletes on for their own sake. It goes off here, and the
    // three options that extend its deletions go with it in the next line.
    p.ExactMirrorDeletes = p.ExactMirrorOverwritesNewerFiles = false;
    p.DeleteNonMatchingFilters = p.DeleteDeselected = p.DeleteNonMatchingMasks = false;
    // Takes back the mmRenameSource that a row chose.
    p.MoveFilesMode = mmCopy;
    // About a thousand years, so the older end of the age filter shuts nothing out in practice and
    // the 7 days of ToDaysOld are what still counts.
    p.FromDaysOld = 365000;
    // Replaces scaDeletePermanently from the SCAction row.
    p.SCAction = scaCopyAsUsual;
    p.UseRemoteUnzipService = false;
    // A 10:30 today or tomorrow would come before the next run, which futureRun puts at 10:00 two
    // days ahead. The time itself stays stored; just its switch goes off.
    p.UseAdditionalTimes[1] = false;
    // All seven day bits. Two days ahead can be any day of the week, and with the row's five days
    // the next run could fall outside the window.
    p.TimeWindow.Days = 0x7F;
    // Has to follow ExactMirrorDeletes, which was switched off above.
    p.DelayDeletions = false;
    // With no delay in force the two numbers must agree, so the 2.25 set by the row becomes 3.5.
    p.OVDeletionDelay = p.DeletionDelay;
    p.UnzipAll = false;
}

}  // namespace profile_round_trip
