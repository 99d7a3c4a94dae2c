#include "options_string_test_support.h"

#include "profile/profile_field_catalogue.h"

#include "filesystem/paths_and_urls.h"
#include "foundation/basics.h"
#include "foundation/password_scrambling.h"
#include "foundation/path_utils.h"
#include "foundation/string_utils.h"
#include "secret_texts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

TEST(OptionsStringWriter, NewProfileHasTheFixedLayout) {
    const QByteArray s = NewProfileString();
    ASSERT_EQ(s.size(), 2529);
    EXPECT_EQ(At(s, 1168), 'Y');
    EXPECT_EQ(At(s, 2529), 'Z');
    EXPECT_EQ(Span(s, 1004, 2), "  ");
    EXPECT_EQ(At(s, 1031), ' ');
    EXPECT_EQ(At(s, 1269), 'N');
    EXPECT_EQ(At(s, 1361), 'N');
    EXPECT_EQ(Span(s, 1, 255), QByteArray("Not specified").leftJustified(255, ' '));
    EXPECT_EQ(Span(s, 256, 255), QByteArray("Not specified").leftJustified(255, ' '));
    EXPECT_FALSE(s.contains('\0'));
}

TEST(OptionsStringWriter, EmptyDriveLettersAreStoredAsBlanks) {
    TTestProfile p;
    ASSERT_EQ(p.LeftDriveCheckedForUSB, '\0');
    const QByteArray s = p.OptionsString(true);
    EXPECT_EQ(Span(s, 1083, 2), "  ");
}

TEST(OptionsStringWriter, BlankPathBecomesNotSpecified) {
    TTestProfile p;
    p.StoredLeftPath = QStringLiteral(" \t ");
    const QByteArray s = p.OptionsString(true);
    EXPECT_EQ(p.StoredLeftPath, "Not specified");
    EXPECT_EQ(Span(s, 1, 13), "Not specified");
    EXPECT_EQ(Span(s, 14, 242), QByteArray(242, ' '));
}

TEST(OptionsStringWriter, VersionsFolderIsSplitAcrossItsTwoPlaces) {
    TTestProfile p;
    QByteArray folder;
    for (int i = 0; i < 100; ++i) folder.append(char('a' + i % 26));
    p.StoredVersionsFolder = QString::fromLatin1(folder);
    const QByteArray s = p.OptionsString(true);
    EXPECT_EQ(Span(s, 1119, 49), folder.left(49));
    EXPECT_EQ(Span(s, 629, 51), folder.mid(49));
    EXPECT_EQ(Span(s, 680, 29), QByteArray(29, ' '));
}

TEST(OptionsStringWriter, SharesFlagKeepsItsMarkerBit) {
    TTestProfile p;
    p.SharesFlag = 2;
    EXPECT_EQ(At(p.OptionsString(true), 1268), ' ');
    p.SharesFlag = 3;
    EXPECT_EQ(At(p.OptionsString(true), 1268), '\3');
}

TEST(OptionsStringWriter, RemoteCredentialsAreScrambledOnlyForStorage) {
    TTestProfile p;
    p.StoredRightPath = QStringLiteral("ftp://anna:se%2Fcret@ftp.example.com/backup");
    const QByteArray stored = p.OptionsString(true);
    const QByteArray plain = p.OptionsString(false);
    const QByteArray storedPath = Span(stored, 256, 255).trimmed();
    EXPECT_TRUE(storedPath.startsWith("ftp://{CRDB}")) << storedPath.constData();
    EXPECT_TRUE(storedPath.contains("{CREN}"));
    EXPECT_FALSE(storedPath.contains("anna"));
    EXPECT_EQ(Span(plain, 256, 255).trimmed(), "ftp://anna:se%2Fcret@ftp.example.com/backup");

    // Read back, the credentials come out in clear, ahead of the credentials marker.
    TTestProfile q;
    ASSERT_TRUE(q.LoadOptions(stored, false));
    // Typed credentials are stored as they spell: "%2F" is the '/' of the password.
    EXPECT_EQ(q.StoredRightPath,
              InsertCredentialsIntoURL(QStringLiteral("ftp://ftp.example.com/backup"), QStringLiteral("anna:se/cret")));
    EXPECT_EQ(OptStrRightPath(stored), q.StoredRightPath);
}

TEST(OptionsStringWriter, RemoteCredentialsInAnyScriptReadBackExactly) {
    for (const TSecretText& c : kSecretTexts) {
        SCOPED_TRACE(c.Label);
        const QString credentials = QStringLiteral("u-") + c.Text + u':' + c.Text;
        TTestProfile p;
        p.StoredRightPath = QStringLiteral("ftp://") + credentials + QStringLiteral("@ftp.example.com/backup");
        const QByteArray stored = p.OptionsString(true);
        const QByteArray storedPath = Span(stored, 256, 255).trimmed();
        EXPECT_TRUE(storedPath.startsWith("ftp://{CRDB}")) << storedPath.constData();
        EXPECT_FALSE(storedPath.contains(c.Text.toUtf8()));
        EXPECT_FALSE(storedPath.contains(c.Text.toLatin1()));

        TTestProfile q;
        ASSERT_TRUE(q.LoadOptions(stored, false));
        EXPECT_EQ(q.StoredRightPath, InsertCredentialsIntoURL(QStringLiteral("ftp://ftp.example.com/backup"), credentials));
        EXPECT_EQ(OptStrRightPath(stored), q.StoredRightPath);
    }
}

TEST(OptionsStringWriter, RemoteCredentialsThatCannotBeStoredExactlyAreRefused) {
    TTestProfile p;
    p.StoredRightPath = QStringLiteral("ftp://anna:pw") + QChar(0xD800) + QStringLiteral("@ftp.example.com/backup");
    try {
        p.OptionsString(true);
        ADD_FAILURE() << "stored";
    } catch (const EOptionsValueTooLarge& E) {
        EXPECT_EQ(E.FieldName, QStringLiteral("StoredRightPath"));
        EXPECT_TRUE(E.Message().contains(QStringLiteral("broken character"))) << E.Message().toStdString();
    }
}

TEST(OptionsStringWriter, NormalisesTheObjectBeforeWriting) {
    TTestProfile p;
    p.OverrideRecipients = "nobody";
    p.ThisRunExactMirror = true;
    p.ExactMirrorDeletes = true;
    p.ExactMirrorOverwritesNewerFiles = true;
    p.ThisRunL2RDisabled = true;
    p.ThisRunR2LDisabled = true;
    p.StoredLeftPath = QStringLiteral("ftp://server/folder");
    p.LeftFTPSettings.ProxyType = 1;
    p.Connection1.MakeConnection = true;
    p.FromDaysOld = 30;
    p.MinDate = 40000;
    p.MaxDate = 41000;
    TDateTime next = 0;
    ASSERT_TRUE(TryEncodeDateTime(2024, 5, 6, 10, 14, 59, 300, next));
    p.NextDateTime = next;
    const QByteArray s = p.OptionsString(true);

    EXPECT_TRUE(p.OverrideRecipients.isEmpty());
    EXPECT_FALSE(p.ExactMirrorDeletes);
    EXPECT_FALSE(p.ExactMirrorOverwritesNewerFiles);
    EXPECT_FALSE(p.ThisRunExactMirror);
    EXPECT_TRUE(p.LeftToRight);
    EXPECT_TRUE(p.RightToLeft);
    EXPECT_FALSE(p.ThisRunL2RDisabled || p.ThisRunR2LDisabled);
    EXPECT_FALSE(p.Connection1.MakeConnection);
    EXPECT_EQ(p.RightFTPSettings.CertificateName, "none");
    EXPECT_EQ(Span(s, 1668, 15).trimmed(), "0.0000000");
    EXPECT_EQ(Span(s, 1683, 15).trimmed(), "109574.0000000");
    TDateTime snapped = 0;
    ASSERT_TRUE(TryEncodeDateTime(2024, 5, 6, 10, 15, 0, 0, snapped));
    EXPECT_NEAR(p.NextDateTime, snapped, 1e-9);
    EXPECT_EQ(At(s, 1072), 'N');
}

TEST(OptionsStringWriter, KeepsTheGuiThreadsLatestString) {
    const bool wasGui = IsGuiThread;
    IsGuiThread = true;
    TTestProfile p;
    p.Name = QStringLiteral("gui");
    const QByteArray s = p.OptionsString(true);
    EXPECT_EQ(LastOptionsString, s);
    IsGuiThread = false;
    p.MaxVersions = 9;
    EXPECT_NE(p.OptionsString(true), LastOptionsString);
    IsGuiThread = wasGui;
}

// ---- Values that do not fit their place are refused, naming the field.

struct TRefusal {
    const char* field;
    void (*set)(tSyncProfileBase&);
};

const TRefusal kRefusals[] = {
    {"MaxSecondsDiff", [](tSyncProfileBase& p) { p.MaxSecondsDiff = 123456; }},
    {"RandomDelay", [](tSyncProfileBase& p) { p.RandomDelay = -12345; }},
    {"Days", [](tSyncProfileBase& p) { p.Days = 10000; }},
    {"FromDaysOld", [](tSyncProfileBase& p) { p.FromDaysOld = 123456789; }},
    {"MaxPackageSize", [](tSyncProfileBase& p) { p.MaxPackageSize = 12345678901234LL; }},
    {"MinSize", [](tSyncProfileBase& p) { p.MinSize = -1234567890123LL; }},
    {"EncryptionLevel", [](tSyncProfileBase& p) { p.EncryptionLevel = -3; }},
    {"WarnDeleting", [](tSyncProfileBase& p) { p.WarnDeleting = 124; }},
    {"UnattendedDeleteMaxPercent", [](tSyncProfileBase& p) { p.UnattendedDeleteMaxPercent = 159; }},
    {"RightFTPSettings.FTPCommandNumber", [](tSyncProfileBase& p) { p.RightFTPSettings.FTPCommandNumber = 14; }},
    {"CopyOnly", [](tSyncProfileBase& p) { p.CopyOnly = 11239424; }},
    {"MaximumReruns", [](tSyncProfileBase& p) { p.MaximumReruns = -1; }},
    {"SSHOpt.PipelineLength", [](tSyncProfileBase& p) { p.SSHOpt.PipelineLength = 50176; }},
    {"SecurityFlag", [](tSyncProfileBase& p) { p.SecurityFlag = 300; }},
    {"LastModified", [](tSyncProfileBase& p) { p.LastModified = 1e12; }},
    {"SpeedLimit", [](tSyncProfileBase& p) { p.SpeedLimit = 123456789; }},
    // Found by fuzzing: a positive limit below 0.0005 was stored as "0.000" and read back as 0.
    {"SpeedLimit", [](tSyncProfileBase& p) { p.SpeedLimit = 0.0004; }},
    {"NextDateTime", [](tSyncProfileBase& p) { p.NextDateTime = -5; }},
    {"StoredLeftPath", [](tSyncProfileBase& p) { p.StoredLeftPath = QString(256, u'x'); }},
    {"StoredRightPath", [](tSyncProfileBase& p) { p.StoredRightPath = u'/' + QString(200, QChar(0x4E2D)); }},
    {"StoredVersionsFolder", [](tSyncProfileBase& p) { p.StoredVersionsFolder = QString(130, u'v'); }},
    {"Connection1.NetworkPath", [](tSyncProfileBase& p) { p.Connection1.NetworkPath = QString(101, u'n'); }},
    // Found by fuzzing: INI texts other than paths were cut to their place, escapes included.
    {"TargetDomain", [](tSyncProfileBase& p) { p.TargetDomain = QString(33, u'd'); }},
    {"TargetDomain", [](tSyncProfileBase& p) { p.TargetDomain = QString(20, QChar(0x01)); }},
    // Found by fuzzing: a path holding the scrambled-credentials markers read back as another path.
    {"StoredRightPath", [](tSyncProfileBase& p) { p.StoredRightPath = QStringLiteral("ftp://host/{CRDB}ab{CREN}/dir"); }},
    {"StoredLeftPath", [](tSyncProfileBase& p) { p.StoredLeftPath = QStringLiteral("/data/{CRDB}x{CREN}"); }},
    // Found by fuzzing: the reader trims a text's place, so end blanks would not come back.
    {"ExternalToolVar1", [](tSyncProfileBase& p) { p.ExternalToolVar1 = QStringLiteral(" --fast"); }},
};

TEST(OptionsStringWriter, RefusesValuesThatDoNotFitAndNamesTheField) {
    for (const TRefusal& r : kRefusals) {
        TTestProfile p;
        r.set(p);
        try {
            p.OptionsString(true);
            ADD_FAILURE() << r.field << " was stored";
        } catch (const EOptionsValueTooLarge& e) {
            EXPECT_EQ(e.FieldName, QString::fromLatin1(r.field));
            EXPECT_TRUE(e.Message().contains(QString::fromLatin1(r.field))) << e.Message().toStdString();
        }
    }
}

TEST(OptionsStringWriter, StoresTheLongestValuesThatFit) {
    TTestProfile p;
    p.StoredLeftPath = u'/' + QString(254, u'x');
    p.StoredVersionsFolder = QString(129, u'v');
    p.MaxSecondsDiff = 99999;
    p.Connection1.IdentifyByVolumeSize = 500'107'862'016LL;  // far beyond 32 bits
    p.OriginalDriveCVolID = 4294967295u;
    const QByteArray s = p.OptionsString(true);
    EXPECT_EQ(Span(s, 1, 255), p.StoredLeftPath.toLatin1());
    EXPECT_EQ(Span(s, 988, 5), "99999");
    TTestProfile q;
    ASSERT_TRUE(q.LoadOptions(s, false));
    EXPECT_EQ(q.StoredLeftPath, p.StoredLeftPath);
    EXPECT_EQ(q.StoredVersionsFolder, p.StoredVersionsFolder);
    EXPECT_EQ(q.Connection1.IdentifyByVolumeSize, 500'107'862'016LL);
    EXPECT_EQ(q.OriginalDriveCVolID, 4294967295u);
}

// ---- Every stored field survives a write and a read, at its own positions.

struct TRange {
    int First;
    int Last;
};

// One case: a field (or a member of a record field) set away from its value; the positions the
// change may touch; the record field whose value text is compared after the read.
struct TFieldCase {
    const char* Name;
    std::function<void(tSyncProfileBase&)> Set;
    std::vector<TRange> Ranges;  // empty: the catalogue's ranges
    const char* CompareField = nullptr;  // nullptr: Name
};

#define FLIP(f) TFieldCase{#f, [](tSyncProfileBase& p) { p.f = !p.f; }, {}}
#define SET(f, v) TFieldCase{#f, [](tSyncProfileBase& p) { p.f = v; }, {}}
#define MEMBER(record, member, v, first, last) \
    TFieldCase{#record "." #member, [](tSyncProfileBase& p) { p.record.member = v; }, {{first, last}}, #record}
#define MEMBER_FLIP(record, member, first, last) \
    TFieldCase{#record "." #member, [](tSyncProfileBase& p) { p.record.member = !p.record.member; }, {{first, last}}, #record}

std::vector<TFieldCase> FieldCases() {
    return {
        FLIP(IgnoreSmallTimeDifferences), SET(MaxSecondsDiff, 7), FLIP(IgnoreExactHourDifferences),
        SET(MaxExactHourDiff, 3), FLIP(IgnoreTimestamp), FLIP(IgnoreSeconds), SET(BinaryCompMode, bcmStandard),
        FLIP(AttributeComparison), FLIP(ExtendedAttributeComparison), FLIP(AdjustCase), FLIP(AdjustFolderTimes),
        FLIP(DetectHardLinks), FLIP(EnforceHardLinks), FLIP(AlwaysCopy), FLIP(VerifyResults),
        SET(SizeConflictAction, scaCopyLargerFile), FLIP(RemoteMD5VerificationLeft), FLIP(RemoteMD5VerificationRight),
        FLIP(ExactMirrorDeletes), FLIP(ExactMirrorOverwritesNewerFiles), FLIP(DelayDeletions), SET(DeletionDelay, 30),
        SET(OVDeletionDelay, 7.5), FLIP(DeleteNonMatchingFilters), FLIP(DeleteDeselected), FLIP(DeleteNonMatchingMasks),
        FLIP(DatabaseSafe), SET(VolumeShadowMode, vsAll), FLIP(SpecifyVSSWriters), FLIP(CheckDestWriteable),
        FLIP(TakeOwnershipAllowed), FLIP(DetectMovedFiles), FLIP(DetectRenamedFiles), FLIP(VerifyAfterCopy),
        FLIP(RetryOnFailedVerification), FLIP(DontScanDest), FLIP(DontAddFiles), FLIP(DontReplaceFiles),
        SET(MaxParallelCopiers, 4), FLIP(BypassOSFileBuffering), FLIP(RecycleOverwrittenFiles),
        FLIP(RecycleDeletedFiles), FLIP(DoMoveDeletedFilesIntoFolder), FLIP(DeleteOlderVersionsPermanently),
        FLIP(DontDoubleCheckDeletions), FLIP(DontDeleteFiles), FLIP(StoredUseWindowsAPIForProfile),
        FLIP(PreserveLastAccess), FLIP(ObeySpeedLimit), SET(SpeedLimit, 12.5), FLIP(LargerMeansNewer),
        FLIP(AlwaysAppend), FLIP(AutoResume), FLIP(CheckExistenceDuringCopying),
        TFieldCase{"CompareAgainDuringCopying",
                   [](tSyncProfileBase& p) {
                       p.CheckExistenceDuringCopying = true;
                       p.CompareAgainDuringCopying = true;
                   },
                   {}},
        FLIP(DontMirrorTimestamps), FLIP(ZeroMeansOlder), SET(CopyOnly, 500), FLIP(IgnoreGlobalLimits),
        FLIP(CreateEmptyFolders), FLIP(RemoveEmptyFolders), FLIP(CreateNewFolderEachDay),
        FLIP(IncludeTimeInCreatedFolderNames), FLIP(FlatRightSide), FLIP(FlatRightCopyLatest),
        FLIP(ContinueAfterInterimIncomplete), FLIP(Disabled), SET(StoredLeftPath, QStringLiteral("/home/anna/data")),
        SET(StoredRightPath, QStringLiteral("/mnt/backup/data")), FLIP(Subfolders), FLIP(LeftToRight),
        FLIP(RightToLeft), FLIP(UseSubfolderSelection), FLIP(LeftFolderSelExcludesBasePath),
        FLIP(RightFolderSelExcludesBasePath), SET(MoveFilesMode, mmRenameSource), FLIP(MoveByCopying),
        FLIP(UseReferenceList), FLIP(AlwaysUnattended), SET(MustBeVol, QStringLiteral("BACKUP1")),
        FLIP(ShutDownWhenRunViaScheduler), FLIP(ShutDownWhenRunUnattended), FLIP(ShutDownWhenRunAttended),
        FLIP(UseCheckboxesInPreview), FLIP(DoRunAsUser), FLIP(CheckFreeSpace), SET(ExternalCopyingTool, "robocopy"),
        SET(ExternalToolVar1, QStringLiteral("one")), SET(ExternalToolVar2, QStringLiteral("two")),
        SET(ExternalToolVar3, QStringLiteral("three")), SET(ExternalToolVar4, QStringLiteral("four")),
        SET(ExternalToolVar5, QStringLiteral("five")), SET(ExternalToolVar6, QStringLiteral("six")),
        SET(ExternalToolMaxParallel, 4), FLIP(NoEmail), FLIP(NoLogFileAttach), FLIP(EmailAlways),
        FLIP(EmailOnlyWhenError), FLIP(EmailIfNothing), FLIP(NoDriveMissingEmail), FLIP(AddRecipients),
        SET(EmailFilesOverride, cbChecked), SET(OverrideRecipients, "anna@example.com"), FLIP(UseFolderMasks),
        FLIP(ScanWholeTreeForFolderMasks), FLIP(IncludeAllSubfoldersOfMatchingFolders), FLIP(RestrictLeftToRight),
        FLIP(RestrictRightToLeft), FLIP(CopyBackupFiles), FLIP(ExcludeMasksIgnoreTotally), FLIP(HiddenFiles),
        FLIP(HiddenFolders), FLIP(NeedArchiveFlags), FLIP(ResetArchiveFlags), FLIP(FollowJunctionPoints),
        FLIP(FilterSizes), SET(MinSize, 1000), SET(MaxSize, 5000000000LL), FLIP(FilterTimestamps),
        SET(MinDate, 44000.5), SET(MaxDate, 45000.25),
        TFieldCase{"TimeFilterFolders",
                   [](tSyncProfileBase& p) {
                       p.FilterTimestamps = true;
                       p.TimeFilterFolders = true;
                   },
                   {{1313, 1313}, {1329, 1329}}},
        FLIP(UseTargetDate), TFieldCase{"FromDaysOld", [](tSyncProfileBase& p) { p.FromDaysOld = 30; }, {{1342, 1349}, {1668, 1697}}},
        TFieldCase{"ToDaysOld", [](tSyncProfileBase& p) { p.ToDaysOld = 10; }, {{1350, 1357}, {1668, 1697}}},
        TFieldCase{"HoursOld", [](tSyncProfileBase& p) { p.HoursOld = 2.5; }, {{1015, 1020}, {1668, 1697}}},
        SET(TargetDate, 45000.25), FLIP(FilterByCreation), FLIP(WarnReadOnly), FLIP(WarnLarger), FLIP(WarnNewer),
        FLIP(WarnDeletions), FLIP(WarnMoving), FLIP(UA_OverwriteReadOnly), FLIP(UA_OverwriteLarger),
        FLIP(UA_OverwriteNewer), FLIP(UA_DeleteFiles), SET(UnattendedDeleteMaxPercent, 50), FLIP(ScheduledNormally),
        FLIP(RunUponShutDown), FLIP(RunUponStartUp), FLIP(MonitorChanges), FLIP(CheckNetwork), FLIP(UseMinimumPause),
        SET(PauseHours, 3), SET(PauseMinutes, 15), FLIP(RunCompletelyOnce), FLIP(RealTimeDeletions),
        SET(RealTimeDeletionsSafetyDelay, 20), FLIP(RealTimeRenames), FLIP(RealTimeIgnoreTempFiles),
        SET(FullRunBasedOnTimeSeconds, 600), SET(FullRunBasedOnItemCount, 1000), SET(RealtimeDelaySeconds, 30),
        FLIP(RealtimeFolderMode), SET(DCAction, dcaPrompt), SET(SCAction, scaCopyAsUsual), SET(MVAction, mvaNot),
        FLIP(DetectUnchangedLeft), FLIP(DetectUnchangedRight), FLIP(DetectServerSizeMods), FLIP(ConflictsAddDollar),
        FLIP(ConflictsAddNumber), FLIP(ConflictsAddUser), FLIP(ConflictsAddTime), FLIP(ConflictsIfExistsAddNumber),
        FLIP(BothNewConflict), FLIP(BothNewConflictCheckArchiveFlagAndTimestamp), FLIP(CacheDestination),
        FLIP(DoubleCheckCacheHoles), SET(RefreshCacheEvery, 10), SET(CacheNotRefreshedCounter, 3), FLIP(CacheSource),
        SET(SecurityFlag, 64 | 5), SET(SecurityFlag2, 32 | 6), SET(SharesFlag, 7),
        SET(TargetDomain, QStringLiteral("CORP")), FLIP(PartialFileUpdating), FLIP(UseRemoteMD5Service),
        FLIP(PartialFastMode), FLIP(DontFallBackFromPartial), FLIP(PartialRemoteOneByOne), FLIP(SplitResourceForks),
        FLIP(LeftRemoteListing), FLIP(RightRemoteListing), FLIP(UseDifferentRemoteServicePaths),
        FLIP(RedownloadServerModifiedUploads), FLIP(LabelTargetVolume), FLIP(DBReadOnly),
        SET(CPStrategy, cpRelativeToPreceding), SET(NewCPInterval, cMonth),
        FLIP(BuildAllIncrementalsAgainstCheckpoints), FLIP(RemoveOldIncrementals),
        SET(RemoveIncrementalsOlderThanDays, 30), SET(RemoveCheckpoints, rcAllUnneeded),
        FLIP(KeepOnlyXIfAllBlocksChange), FLIP(MultipleVersions), SET(MaxVersions, 5), FLIP(VersioningOnlyRight),
        FLIP(UseVersionsFolder), TFieldCase{"StoredVersionsFolder", [](tSyncProfileBase& p) { p.StoredVersionsFolder = QStringLiteral("/var/versions"); }, {{1119, 1167}}},
        FLIP(OlderSubfolder), FLIP(OlderTree), FLIP(StoreTimestampInFileNameR),
        TFieldCase{"FilenameEncodingEvenIfNotSynthetic",
                   [](tSyncProfileBase& p) {
                       p.StoreTimestampInFileNameR = true;
                       p.FilenameEncodingEvenIfNotSynthetic = true;
                   },
                   {}},
        FLIP(MangleUTC), FLIP(DoNotDemangleLeft), FLIP(DoNotDemangleRight), FLIP(RemoveParenthesizedVersions),
        FLIP(Remove12Versioning), FLIP(CleanUpVersions), FLIP(Wait), FLIP(TolerateDisconnections),
        SET(WaitMinutes, 15), FLIP(RetryFileList), FLIP(RetryProfile), FLIP(InfiniteReruns), SET(MaximumReruns, 3),
        SET(RetryAfterSeconds, 60), FLIP(AvoidLockedFilesRerun), FLIP(UseRemoteUnzipService),
        TFieldCase{"UseProfileNameForPackage",
                   [](tSyncProfileBase& p) {
                       p.UseZIPPackages = true;
                       p.UseProfileNameForPackage = true;
                   },
                   {}},
        FLIP(DontTimestampZIPs), FLIP(ReplaceZIPPackages), SET(FilesPerPackage, 500),
        SET(MaxSizeForPackage, 1000000), FLIP(CompressIndividuallyR), FLIP(UseZIPPackages), FLIP(ZipDirectlyToDest),
        FLIP(UnzipAll), SET(MaxPackageSize, 2000000000LL), SET(EncryptionLevel, 3),
        SET(EncryptionPassword, QStringLiteral("pass word")), FLIP(DecryptR2L), FLIP(IntervalIsIdleTimeBetweenRuns),
        FLIP(SpecifyNextRun), FLIP(RepeatAfter), SET(NextDateTime, 45000.75), SET(OrigTimeOfDay, 0.5),
        SET(NextFullRun, 45001.25),
        TFieldCase{"AdditionalTimes",
                   [](tSyncProfileBase& p) {
                       p.AdditionalTimes[2] = 0.25;
                       p.UseAdditionalTimes[2] = true;
                   },
                   {{1189, 1191}}},
        TFieldCase{"UseAdditionalTimes", [](tSyncProfileBase& p) { p.UseAdditionalTimes[4] = true; }, {{1195, 1197}}},
        SET(Days, 2), SET(Hours, 5), SET(Mins, 30), SET(Secs, 15), SET(RandomDelay, 60),
        SET(MonitoringIntervalSeconds, 120), FLIP(HandleMissedJobs), FLIP(Monthly),
        SET(LastRun, 45000.123456789), SET(LastRunNoError, 45000.5), SET(LastModified, 45000.25),
        SET(LeftDriveCheckedForUSB, 'D'), SET(RightDriveCheckedForUSB, 'E'), SET(WarnDeleting, 25),
        FLIP(WarnDeletingFolder), SET(WarnDeletingFolderPerc, 60), FLIP(UnattendedSpecialWarnings), SET(SizeUnit, 3),
        SET(ImageNumber, 7), FLIP(ExclusiveDateRange), FLIP(MakeSourceFolder), SET(FolderMappingMode, sfmDirect),
        FLIP(MindAttributes), FLIP(maNone), FLIP(maHidden), FLIP(maArchive), FLIP(maSystem), FLIP(maReadOnly),
        FLIP(DetectDateConflicts), FLIP(DetectStructConflicts), SET(MaxBothNewPercentage, 50),
        FLIP(DCActionConfirmed), FLIP(SCActionConfirmed), FLIP(MVActionConfirmed), FLIP(MakeBackupFile),
        FLIP(KeepOnlyBackupFiles), SET(KeepHowManyBackupFiles, 5), FLIP(SelectSameFoldersOnBothSides),
        SET(OriginalComputerName, "HOST1"), SET(OriginalDriveCVolID, 3000000000u), FLIP(SourceDestSwapped),
        FLIP(OnMovingRemoveBaseSourceFolder), FLIP(HTMLParseAll), SET(HTMLParseLimit, 50), FLIP(HTMLHEAD),
        FLIP(HTMLPreciseData), FLIP(HTMLPreferLocalCopy), FLIP(HTMLAssumeLocalFilesExist),
        FLIP(HTMLDownloadIndexPages), FLIP(HTMLAvoidDynamic), SET(HTMLAboveBaseFolder, laDownload),
        SET(HTMLOtherDomains, laAnalyze), FLIP(CompleteCopyIf), SET(CompleteCopyThreshold, 75), FLIP(AddFiles),
        SET(FileSizeUnitCode, 3), FLIP(HasSeparateNameForDatabase), FLIP(UseDBPaths), FLIP(DBPathsVerified),
        FLIP(DatabaseMustBeOutdated),
        // Run-as domain: written at 1993 but read from its side key only.
        TFieldCase{"RunAsDomain", [](tSyncProfileBase& p) { p.RunAsDomain = QStringLiteral("OFFICE"); }, {}},

        // ---- Members of the record fields.
        MEMBER_FLIP(LeftFTPSettings, PassiveMode, 1755, 1755), MEMBER_FLIP(LeftFTPSettings, ASCIIMode, 1755, 1755),
        MEMBER_FLIP(LeftFTPSettings, FTPCanRenameFolders, 1755, 1755),
        MEMBER_FLIP(LeftFTPSettings, AbsolutePath, 1013, 1013), MEMBER(LeftFTPSettings, FTPSetTimestamp, 1, 1010, 1010),
        MEMBER(LeftFTPSettings, FTPMethod, 4, 1008, 1008), MEMBER(LeftFTPSettings, FTPCommandNumber, 3, 1183, 1183),
        MEMBER(LeftFTPSettings, SSHAuth, 16, 1006, 1006), MEMBER(LeftFTPSettings, FTPFlags, 48, 1394, 1396),
        MEMBER(LeftFTPSettings, FTPPort, 2121, 1314, 1318), MEMBER(LeftFTPSettings, ProxyType, 2, 1859, 1859),
        MEMBER(LeftFTPSettings, ProxyPort, 8080, 1896, 1900),
        MEMBER(LeftFTPSettings, ProxyHost, "proxy.example", 1860, 1895),
        MEMBER(LeftFTPSettings, ProxyUser, "puser", 511, 559), MEMBER(LeftFTPSettings, ProxyPassword, "ppass", 1926, 1950),
        MEMBER(LeftFTPSettings, SecurityMode, 2, 1262, 1262), MEMBER(LeftFTPSettings, SSLVersion, 3, 1263, 1263),
        MEMBER(LeftFTPSettings, SSLAuthCmd, 4, 1264, 1264),
        MEMBER(LeftFTPSettings, ListingTimezoneOffsetMinutes, -120, 1758, 1760),
        MEMBER(LeftFTPSettings, SettingTimezoneOffsetMinutes, 60, 1764, 1766),
        MEMBER(LeftFTPSettings, LastTimezoneDetectedAt, 45000.5, 619, 623),
        MEMBER_FLIP(LeftFTPSettings, ReducedRedundancy, 1757, 1757),
        MEMBER_FLIP(RightFTPSettings, PassiveMode, 1755, 1755), MEMBER_FLIP(RightFTPSettings, ASCIIMode, 1755, 1755),
        MEMBER_FLIP(RightFTPSettings, FTPCanRenameFolders, 1755, 1755),
        MEMBER_FLIP(RightFTPSettings, AbsolutePath, 1014, 1014),
        MEMBER(RightFTPSettings, FTPSetTimestamp, 1, 1011, 1011), MEMBER(RightFTPSettings, FTPMethod, 4, 1009, 1009),
        MEMBER(RightFTPSettings, FTPCommandNumber, 13, 1183, 1183), MEMBER(RightFTPSettings, SSHAuth, 16, 1007, 1007),
        MEMBER(RightFTPSettings, FTPFlags, 48, 1397, 1399), MEMBER(RightFTPSettings, FTPPort, 2121, 1319, 1323),
        MEMBER(RightFTPSettings, ProxyType, 2, 1951, 1951), MEMBER(RightFTPSettings, ProxyPort, 8080, 1988, 1992),
        MEMBER(RightFTPSettings, ProxyHost, "proxy.example", 1952, 1987),
        MEMBER(RightFTPSettings, ProxyUser, "puser", 560, 608),
        MEMBER(RightFTPSettings, ProxyPassword, "ppass", 2018, 2042),
        MEMBER(RightFTPSettings, SecurityMode, 1, 1265, 1265), MEMBER(RightFTPSettings, SSLVersion, 2, 1266, 1266),
        MEMBER(RightFTPSettings, SSLAuthCmd, 3, 1267, 1267),
        MEMBER(RightFTPSettings, CacheControlSeconds, 3600, 1074, 1077),
        MEMBER(RightFTPSettings, ListingTimezoneOffsetMinutes, 180, 1761, 1763),
        MEMBER(RightFTPSettings, SettingTimezoneOffsetMinutes, -60, 616, 618),
        MEMBER(RightFTPSettings, LastTimezoneDetectedAt, 45000.5, 624, 628),
        MEMBER(RightFTPSettings, CertificateName, "mycert", 965, 984),
        MEMBER(RightFTPSettings, CertificatePassword, "certpw", 1901, 1925),
        MEMBER_FLIP(RightFTPSettings, ReducedRedundancy, 1757, 1757),
        MEMBER(SSHOpt, CompressionLevel, 5, 953, 953), MEMBER_FLIP(SSHOpt, AutoAdjustCiphers, 953, 953),
        MEMBER_FLIP(SSHOpt, AutoAdjustTransferBlock, 953, 953), MEMBER(SSHOpt, EncryptionAlgorithms, 12345, 954, 958),
        MEMBER(SSHOpt, KeyExchangeAlgorithms, 3, 1198, 1198), MEMBER(SSHOpt, PublicKeyAlgorithms, 15, 1199, 1200),
        MEMBER(SSHOpt, MACAlgorithms, 255, 1201, 1202), MEMBER(SSHOpt, DownloadBlockSize, 16384, 959, 961),
        MEMBER(SSHOpt, UploadBlockSize, 65536, 962, 964), MEMBER(SSHOpt, SFTPBufferSize, 262144, 1203, 1206),
        MEMBER(SSHOpt, PipelineLength, 64, 1207, 1208),
        TFieldCase{"Connection1.MakeConnection",
                   [](tSyncProfileBase& p) {
                       p.Connection1.MakeConnection = true;
                       p.Connection1.Username = QStringLiteral("netuser");
                       p.Connection1.Password = QStringLiteral("netpass");
                   },
                   {{1217, 1217}, {511, 559}, {1926, 1950}},
                   "Connection1"},
        MEMBER(Connection1, NetworkPath, QStringLiteral("//server/share"), 715, 814),
        MEMBER_FLIP(Connection1, Reconnect, 1213, 1213), MEMBER_FLIP(Connection1, Disconnect, 1215, 1215),
        MEMBER(Connection1, IdentifyByVolumeSize, 5000000000LL, 2053, 2060),
        MEMBER(Connection1, IdentifyByFilename, QStringLiteral("marker.txt"), 2069, 2098),
        TFieldCase{"Connection2.MakeConnection",
                   [](tSyncProfileBase& p) {
                       p.Connection2.MakeConnection = true;
                       p.Connection2.Username = QStringLiteral("netuser2");
                       p.Connection2.Password = QStringLiteral("netpass2");
                   },
                   {{1218, 1218}, {560, 608}, {2018, 2042}},
                   "Connection2"},
        MEMBER(Connection2, NetworkPath, QStringLiteral("//server/other"), 815, 914),
        MEMBER_FLIP(Connection2, Reconnect, 1214, 1214), MEMBER_FLIP(Connection2, Disconnect, 1216, 1216),
        MEMBER(Connection2, IdentifyByVolumeSize, 7, 2061, 2068),
        MEMBER(Connection2, IdentifyByFilename, QStringLiteral("other.txt"), 2099, 2128),
        MEMBER(TimeWindow, Days, 31, 1663, 1663), MEMBER_FLIP(TimeWindow, Enabled, 1175, 1175),
        MEMBER_FLIP(TimeWindow, InterruptRunning, 1175, 1175), MEMBER_FLIP(TimeWindow, InterruptMiddleOfFile, 1400, 1400),
        MEMBER_FLIP(TimeWindow, IgnoreOnWeekends, 1059, 1059), MEMBER(TimeWindow, MinTime, 0.25, 1169, 1171),
        MEMBER(TimeWindow, MaxTime, 0.75, 1172, 1174),
    };
}

// The values of a profile read back from the string of a new profile: a case starts from them, so
// that only the one change it makes shows.
void LoadBaseline(tSyncProfileBase& p) { ASSERT_TRUE(p.LoadOptions(NewProfileString(), false)); }

bool InRanges(int pos, const std::vector<TRange>& ranges) {
    for (const TRange& r : ranges)
        if (pos >= r.First && pos <= r.Last) return true;
    return false;
}

TEST(OptionsStringRoundTrip, EveryStoredFieldHasACase) {
    const std::vector<TFieldCase> cases = FieldCases();
    for (const TProfileFieldInfo& f : ProfileFields()) {
        if (f.Storage != TFieldStorage::OptionsString && f.Storage != TFieldStorage::SideKeyAndOptionsString &&
            f.Storage != TFieldStorage::RecordFields)
            continue;
        bool found = false;
        for (const TFieldCase& c : cases) {
            const QByteArray name(c.Name);
            if (name == f.Name || name.startsWith(QByteArray(f.Name) + '.')) found = true;
        }
        EXPECT_TRUE(found) << f.Name << " has no round-trip case";
    }
}

TEST(OptionsStringRoundTrip, EveryFieldSurvivesAtItsOwnPositions) {
    TTestProfile base;
    LoadBaseline(base);
    const QByteArray baseString = base.OptionsString(true);

    for (const TFieldCase& c : FieldCases()) {
        SCOPED_TRACE(c.Name);
        const char* compareName = c.CompareField ? c.CompareField : c.Name;
        const int index = ProfileFieldIndex(compareName);
        ASSERT_GE(index, 0);
        std::vector<TRange> ranges = c.Ranges;
        if (ranges.empty())
            for (const TStoredRange& r : ProfileFields()[index].Ranges)
                if (r.First > 0) ranges.push_back({r.First, r.Last});

        TTestProfile p;
        LoadBaseline(p);
        c.Set(p);
        const QByteArray s = p.OptionsString(true);
        ASSERT_EQ(s.size(), 2529);
        const std::vector<int> changed = DifferingPositions(baseString, s);
        EXPECT_FALSE(changed.empty()) << "the string did not change";
        for (int pos : changed) EXPECT_TRUE(InRanges(pos, ranges)) << "position " << pos << " changed";

        TTestProfile q;
        LoadBaseline(q);
        ASSERT_TRUE(q.LoadOptions(s, false));
        const QString expected = QByteArray(c.Name) == "RunAsDomain" ? QStringLiteral("empty")
                                                                      : ProfileFieldValueText(p, index);
        EXPECT_EQ(ProfileFieldValueText(q, index), expected);
    }
}

// ---- The documented exceptions to a faithful round trip.

struct TReadRule {
    const char* Field;
    void (*Set)(tSyncProfileBase&);
    const char* Expected;  // ProfileFieldValueText after the read
};

const TReadRule kReadRules[] = {
    {"MaxParallelCopiers", [](tSyncProfileBase& p) { p.MaxParallelCopiers = 0; }, "1"},
    {"EncryptionLevel", [](tSyncProfileBase& p) { p.EncryptionLevel = 1; }, "6"},
    {"EncryptionLevel", [](tSyncProfileBase& p) { p.EncryptionLevel = 2; }, "6"},
    {"KeepHowManyBackupFiles", [](tSyncProfileBase& p) { p.KeepHowManyBackupFiles = 0; }, "3"},
    {"SharesFlag", [](tSyncProfileBase& p) { p.SharesFlag = 2; }, "1"},
    {"SharesFlag", [](tSyncProfileBase& p) { p.SharesFlag = 3; }, "3"},
    {"SecurityFlag", [](tSyncProfileBase& p) { p.SecurityFlag = 0; }, "64"},
    {"SecurityFlag2", [](tSyncProfileBase& p) { p.SecurityFlag2 = 0; }, "32"},
    {"ExternalToolMaxParallel", [](tSyncProfileBase& p) { p.ExternalToolMaxParallel = 0; }, "1"},
    {"LeftDriveCheckedForUSB", [](tSyncProfileBase& p) { p.LeftDriveCheckedForUSB = 0; }, "\" \""},
    {"MaxBothNewPercentage", [](tSyncProfileBase& p) { p.MaxBothNewPercentage = 150; }, "1"},
    {"UnattendedDeleteMaxPercent", [](tSyncProfileBase& p) { p.UnattendedDeleteMaxPercent = 103; }, "90"},
    {"SSHOpt", [](tSyncProfileBase& p) { p.SSHOpt = TSSHOptions{}; },
     "CompressionLevel 9, AutoAdjustCiphers true, AutoAdjustTransferBlock true, EncryptionAlgorithms 2013261823, "
     "KeyExchangeAlgorithms 7, PublicKeyAlgorithms 255, MACAlgorithms 16383, DownloadBlockSize 8192, "
     "UploadBlockSize 32768, SFTPBufferSize 131072, PipelineLength 32, rest 0"},
    {"RightFTPSettings", [](tSyncProfileBase& p) {
         p.RightFTPSettings.FTPMethod = 3;
         p.RightFTPSettings.SSHAuth = 0;
     },
     "PassiveMode true, FTPMethod 3, FTPPort 21, ProxyPort 21, CertificateName \"none\", rest 0"},
    {"LeftFTPSettings", [](tSyncProfileBase& p) {
         p.LeftFTPSettings.FTPMethod = 3;
         p.LeftFTPSettings.SSHAuth = 0;
     },
     "PassiveMode true, FTPMethod 3, SSHAuth 4, FTPPort 21, ProxyPort 21, rest 0"},
};

TEST(OptionsStringRoundTrip, DocumentedRulesApplyOnReading) {
    for (const TReadRule& r : kReadRules) {
        SCOPED_TRACE(r.Field);
        TTestProfile p;
        LoadBaseline(p);
        r.Set(p);
        const QByteArray s = p.OptionsString(true);
        TTestProfile q;
        ASSERT_TRUE(q.LoadOptions(s, false));
        EXPECT_EQ(ProfileFieldValueText(q, ProfileFieldIndex(r.Field)), QString::fromLatin1(r.Expected));
    }
}

}  // namespace

// ---- Scrambled texts: stored only when they read back exactly.

namespace {

// One scrambled field: its name in a refusal, its place (m characters), how to set and read it,
// and whether it holds 8-bit text (else INI text of a wide string).
struct TScrambledField {
    const char* Field;
    int Width;
    bool EightBit;
    std::function<void(tSyncProfileBase&, const QByteArray&)> Set;
    std::function<QByteArray(const tSyncProfileBase&)> Get;
};

template <typename Member>
TScrambledField WideField(const char* field, int width, bool connection1, bool connection2, Member member) {
    return {field, width, false,
            [=](tSyncProfileBase& p, const QByteArray& v) {
                p.Connection1.MakeConnection = connection1;
                p.Connection2.MakeConnection = connection2;
                member(p) = QString::fromUtf8(v);
            },
            [=](const tSyncProfileBase& p) { return member(const_cast<tSyncProfileBase&>(p)).toUtf8(); }};
}

template <typename Member>
TScrambledField NarrowField(const char* field, int width, Member member) {
    return {field, width, true,
            [=](tSyncProfileBase& p, const QByteArray& v) {
                p.Connection1.MakeConnection = false;
                p.Connection2.MakeConnection = false;
                member(p) = QString::fromUtf8(v).toLatin1();
            },
            [=](const tSyncProfileBase& p) {
                return QString::fromLatin1(member(const_cast<tSyncProfileBase&>(p))).toUtf8();
            }};
}

const std::vector<TScrambledField>& ScrambledFields() {
    static const std::vector<TScrambledField> fields = {
        WideField("EncryptionPassword", 63, true, true, [](tSyncProfileBase& p) -> QString& { return p.EncryptionPassword; }),
        WideField("Connection1.Username", 48, true, true, [](tSyncProfileBase& p) -> QString& { return p.Connection1.Username; }),
        WideField("Connection2.Username", 48, true, true, [](tSyncProfileBase& p) -> QString& { return p.Connection2.Username; }),
        WideField("Connection1.Password", 24, true, true, [](tSyncProfileBase& p) -> QString& { return p.Connection1.Password; }),
        WideField("Connection2.Password", 24, true, true, [](tSyncProfileBase& p) -> QString& { return p.Connection2.Password; }),
        NarrowField("LeftFTPSettings.ProxyUser", 48, [](tSyncProfileBase& p) -> QByteArray& { return p.LeftFTPSettings.ProxyUser; }),
        NarrowField("RightFTPSettings.ProxyUser", 48, [](tSyncProfileBase& p) -> QByteArray& { return p.RightFTPSettings.ProxyUser; }),
        NarrowField("LeftFTPSettings.ProxyPassword", 24, [](tSyncProfileBase& p) -> QByteArray& { return p.LeftFTPSettings.ProxyPassword; }),
        NarrowField("RightFTPSettings.ProxyPassword", 24, [](tSyncProfileBase& p) -> QByteArray& { return p.RightFTPSettings.ProxyPassword; }),
        NarrowField("LeftFTPSettings.ProxyHost", 35, [](tSyncProfileBase& p) -> QByteArray& { return p.LeftFTPSettings.ProxyHost; }),
        NarrowField("RightFTPSettings.ProxyHost", 35, [](tSyncProfileBase& p) -> QByteArray& { return p.RightFTPSettings.ProxyHost; }),
        NarrowField("RightFTPSettings.CertificatePassword", 24, [](tSyncProfileBase& p) -> QByteArray& { return p.RightFTPSettings.CertificatePassword; }),
    };
    return fields;
}

// The values of the table, for a field of width m: those that must come back exactly and those
// that must be refused.
struct TScrambledValue {
    const char* What;
    QByteArray Value;  // UTF-8
    bool Stored;
};

std::vector<TScrambledValue> ScrambledValues(const TScrambledField& f) {
    std::vector<TScrambledValue> values = {
        {"a leading blank", " pw", false},
        {"one character too many", QByteArray(f.Width + 1, 'x'), false},
        {"seven characters too many", QByteArray(f.Width + 7, 'y'), false},
        {"exactly the place", QByteArray(f.Width, 'z'), true},
        {"a letter outside ASCII", "p\xC3\xA4ss", true},
        {"a TAB inside", "p\tss", true},
        {"empty", "", true},
        {"a blank inside", "p w", true},
    };
    // INI text escapes a final blank and control characters; 8-bit text cannot carry them at either end.
    values.push_back({"a trailing blank", "pw ", !f.EightBit});
    values.push_back({"a leading TAB", "\tpw", !f.EightBit});
    return values;
}

}  // namespace

TEST(OptionsStringWriter, ScrambledTextsAreStoredOnlyWhenTheyReadBackExactly) {
    for (const TScrambledField& f : ScrambledFields()) {
        for (const TScrambledValue& v : ScrambledValues(f)) {
            SCOPED_TRACE(std::string(f.Field) + ": " + v.What);
            TTestProfile p;
            f.Set(p, v.Value);
            if (!v.Stored) {
                try {
                    p.OptionsString(true);
                    ADD_FAILURE() << "stored";
                } catch (const EOptionsValueTooLarge& e) {
                    EXPECT_EQ(e.FieldName, QString::fromLatin1(f.Field));
                    EXPECT_TRUE(e.Message().contains(QString::fromLatin1(f.Field))) << e.Message().toStdString();
                }
                continue;
            }
            const QByteArray s = p.OptionsString(true);
            TTestProfile q;
            f.Set(q, "something else");
            ASSERT_TRUE(q.LoadOptions(s, false));
            EXPECT_EQ(f.Get(q), v.Value);
        }
    }
}

TEST(OptionsStringWriter, TextsThatReadBackAreWrittenByteForByteAsBefore) {
    // The scrambled place of a password that fits, as the reader of every older version takes it.
    TTestProfile p;
    p.EncryptionPassword = QStringLiteral("secret");
    const QByteArray s = p.OptionsString(true);
    EXPECT_EQ(Span(s, 1794, 64), FitWidthA(ScrambleSquare(FitWidthA("secret", 63), false), 64));
    p.LeftFTPSettings.ProxyHost = "proxy.example";
    p.Connection1.MakeConnection = false;
    p.LeftFTPSettings.ProxyPassword = "pp";
    const QByteArray t = p.OptionsString(true);
    EXPECT_EQ(Span(t, 1860, 36), FitWidthA(ScrambleSquare(FitWidthA("proxy.example", 35), false), 36));
    EXPECT_EQ(Span(t, 1926, 25), FitWidthA(ScrambleSquare(FitWidthA("pp", 24), false), 25));
}

// Found by fuzzing: a date-time before late 1915 was stored in tenths of seconds, which the reader
// takes for seconds below 5,000,000,000, so it came back ten times as far from 1899.
TEST(OptionsStringWriter, EarlyDateTimesReadBackToTheSameSecond) {
    const TDateTime moments[] = {0.0129629629629, 1.5, 3.25 + 17.0 / 86400, 5786.9, 5788.0, 45000.75};
    for (const TDateTime t : moments) {
        SCOPED_TRACE(t);
        TTestProfile p;
        p.TargetDate = t;
        p.LastRunNoError = t;
        p.LeftFTPSettings.LastTimezoneDetectedAt = t;
        p.NextFullRun = t;
        const QByteArray s = p.OptionsString(true);
        TTestProfile q;
        ASSERT_TRUE(q.LoadOptions(s, false));
        const auto sameSecond = [](TDateTime a, TDateTime b) { return std::fabs(a - b) * 86400.0 < 1.0; };
        EXPECT_TRUE(sameSecond(q.TargetDate, t)) << q.TargetDate;
        EXPECT_TRUE(sameSecond(q.LastRunNoError, t)) << q.LastRunNoError;
        EXPECT_TRUE(sameSecond(q.LeftFTPSettings.LastTimezoneDetectedAt, t));
        EXPECT_TRUE(sameSecond(q.NextFullRun, p.NextFullRun)) << q.NextFullRun;
        // Written again, each place holds what it held.
        const QByteArray again = q.OptionsString(true);
        for (const int pos : {619, 948, 1249, 1389}) EXPECT_EQ(Span(again, pos, 5), Span(s, pos, 5)) << pos;
    }
    // Durations are always tenths of seconds, however short.
    TTestProfile p;
    p.DeletionDelay = 0.5;
    p.OVDeletionDelay = 2.0 / 86400;
    TTestProfile q;
    ASSERT_TRUE(q.LoadOptions(p.OptionsString(true), false));
    EXPECT_DOUBLE_EQ(q.DeletionDelay, 0.5);
    EXPECT_NEAR(q.OVDeletionDelay, 2.0 / 86400, 1e-9);
}

// Found by fuzzing: a normalised moment was rebuilt from its parts in a different order of
// rounding than the reader uses, so a saved and loaded profile differed in the last bits.
TEST(OptionsStringWriter, NormalisedMomentsReadBackBitForBit) {
    for (int i = 0; i < 2000; ++i) {
        const TDateTime t = 40000 + i * 26.7180097 + (i * 7919 % 86400) / 86400.0;
        TTestProfile p;
        p.DeletionDelay = t;
        p.NextFullRun = t;
        p.TimeWindow.MinTime = t - std::floor(t);
        const QByteArray s = p.OptionsString(true);
        TTestProfile q;
        ASSERT_TRUE(q.LoadOptions(s, false));
        ASSERT_EQ(q.DeletionDelay, p.DeletionDelay) << i;
        ASSERT_EQ(q.NextFullRun, p.NextFullRun) << i;
    }
}

// Found by fuzzing: a moment with a fraction of a second was stored in tenths, read back rounded
// to the second and then stored differently.
TEST(OptionsStringWriter, MomentsWithFractionsOfASecondWriteAgainUnchanged) {
    for (const double fraction : {0.05, 0.45, 0.5, 0.55, 0.95}) {
        SCOPED_TRACE(fraction);
        TTestProfile p;
        p.LastRunNoError = 45000 + (3600 * 7 + 12 + fraction) / 86400;
        p.TargetDate = p.LastRunNoError;
        p.DeletionDelay = (90 + fraction) / 86400;
        const QByteArray s = p.OptionsString(true);
        TTestProfile q;
        ASSERT_TRUE(q.LoadOptions(s, false));
        EXPECT_NEAR(q.LastRunNoError * 86400, std::round(p.LastRunNoError * 86400), 1e-3);
        const QByteArray again = q.OptionsString(true);
        for (const int pos : {948, 1249, 1378}) EXPECT_EQ(Span(again, pos, 5), Span(s, pos, 5)) << pos;
    }
}
