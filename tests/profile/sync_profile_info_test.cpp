/*
 * Tests the table that gives a profile's settings names, so they can be read and written as text.
 * Registering builds rows with a key, a short key, a type, a default text and the address of the
 * profile's own member, and the getters and setters convert through that address. Most tests open
 * the table with TFieldTableScope, change a row by key or index, and compare snapshots of the
 * catalogue's texts to see what else moved. ChangeField follows the lenient rules of the types,
 * while ChangeFieldStrictly refuses composites that do not read whole.
 */
#include "profile/sync_profile_info.h"

#include "field_table_test_support.h"

#include "profile/profile_field_catalogue.h"
#include "profile/profile_field_table_texts.h"

#include "foundation/date_format.h"
#include "foundation/date_texts.h"
#include "foundation/exceptions.h"
#include "foundation/format_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <type_traits>
#include <variant>
#include <vector>

namespace {

// Fixed ISO formats, whatever the locale of the machine that runs the tests.
class SyncProfileInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings are global to the process, so they are kept here and put back in TearDown.
        // Otherwise tests that run later would see the replaced formats.
        saved = FormatSettings();
        FormatSettings() = TFormatSettings();
    }
    void TearDown() override { FormatSettings() = saved; }

    // Both remote sides speak SFTP and all additional times are on, so every composite row shows its text.
    static void MakeCompositesVisible(TFieldTableTestProfile& p) {
        // Composite rows give an empty text while they do not apply, and a round trip could not be
        // checked then. The two addresses make both sides remote.
        p.StoredLeftPath = QStringLiteral("ftp://files.example/in");
        p.StoredRightPath = QStringLiteral("sftp://backup.example/out");
        // The SSH options row needs a remote side that uses method 3.
        p.RightFTPSettings.FTPMethod = 3;
        // The array is indexed from 1 to 4, not from 0.
        for (int k = 1; k <= 4; ++k) p.UseAdditionalTimes[k] = true;
    }

    // Every catalogue field's text, to see which fields an operation touched.
    static std::vector<QString> Snapshot(const tSyncProfileBase& p) {
        // The texts stand in catalogue order, so position i belongs to ProfileFields()[i]. Changed
        // relies on this to turn a differing position back into a name.
        std::vector<QString> texts;
        for (int i = 0; i < ProfileFieldCount; ++i) texts.push_back(ProfileFieldValueText(p, i));
        return texts;
    }
    // Both snapshots must have been taken with Snapshot, so that they have the same length. The
    // result holds the names of profile fields, not row keys: a change through the row
    // "DeletedFileAction" is listed under the field it sets.
    static std::vector<QString> Changed(const std::vector<QString>& before, const std::vector<QString>& after) {
        std::vector<QString> names;
        for (int i = 0; i < ProfileFieldCount; ++i)
            if (before[size_t(i)] != after[size_t(i)]) names.push_back(QString::fromLatin1(ProfileFields()[size_t(i)].Name));
        return names;
    }

    // Gives -1 for an unknown key. It goes straight through FieldInfos, which exists only while
    // the fields are registered, so a TFieldTableScope must be open at the call.
    static int RowOf(const TFieldTableTestProfile& p, const char* key) { return p.FieldInfos->IndexOf(QString::fromLatin1(key)); }

    TFormatSettings saved;
};

TEST_F(SyncProfileInfoTest, TableHasItsRowsInRegistrationOrder) {
    TFieldTableTestProfile p;
    // Registers the fields and releases them again at the end of the block. It is declared after
    // the profile, so it is destroyed first, while the profile is still there.
    TFieldTableScope table(p);
    // Stops the test on a wrong count, because the cases below address rows by their position.
    ASSERT_EQ(p.FieldCount(), 327);
    const struct {
        int index;
        const char* key;
        const char* shortKey;
        TZQTypes type;
        const char* category;
        const char* defaultText;
    } cases[] = {
        {0, "Name", "Name", zqtypeString, "General", ""},
        {2, "LeftPath", "Left", zqtypePathString, "General", ""},
        {4, "Subfolders", "Sub", zqtypeBoolean, "General", "Yes"},
        {11, "IgnoreSmallTimeDifferences", "IgnSmallTimeDiff", zqtypeBoolean, "Comparison", "Yes"},
        {274, "DecryptRightToLeft", "Decrypt", zqtypeBoolean, "Zipping", "Yes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(p.FieldName(c.index), QLatin1String(c.key));
        const tFieldInfoObject& row = p.FieldInfo(c.index);
        EXPECT_EQ(row.FShortName, QLatin1String(c.shortKey));
        EXPECT_EQ(row.FType, c.type);
        EXPECT_EQ(row.FCategory, QLatin1String(c.category));
        EXPECT_EQ(row.FDefault, QLatin1String(c.defaultText));
    }
    // Name has no short key of its own.
    EXPECT_EQ(p.ShortNames->IndexOf(QStringLiteral("Name")), -1);
    EXPECT_EQ(p.FieldInfo(RowOf(p, "MaxSize")).FDefault, "68719476736");
    // A leading "!" marks a day number. Written so, a default date does not depend on the date
    // format that is in force when it is read.
    EXPECT_EQ(p.FieldInfo(RowOf(p, "MinDate")).FDefault, "!2");
    EXPECT_EQ(p.FieldInfo(RowOf(p, "MaxDate")).FDefault, "!109574");
    EXPECT_EQ(p.FieldInfo(RowOf(p, "DeletedFilesFolderL")).FCategory, "Files->Deletions");
    const tFieldInfoObject& monitored = p.FieldInfo(RowOf(p, "PauseHours"));
    // The conditions are pointers to this profile's own switches. A table therefore belongs to one
    // profile object, and its conditions follow the switches as they change without a new
    // registration.
    EXPECT_EQ(monitored.FOnlyIf, &p.MonitorChanges);
    EXPECT_EQ(monitored.FOnlyIf2, &p.CheckNetwork);
    EXPECT_EQ(p.FieldInfo(RowOf(p, "Disabled")).FOnlyIf, nullptr);
}

// The profile field a row reads and writes, whatever its type.
const void* AddressOf(const tFieldInfoObject& row) {
    return std::visit(
        [](const auto& a) -> const void* {
            if constexpr (std::is_pointer_v<std::decay_t<decltype(a)>>)
                return a;
            else
                return nullptr;
        },
        row.FAddress);
}

// A sample of rows across every category and value type, with the ones whose field has another
// name, whose description is odd (a trailing blank, an ellipsis, quotes) or missing, and whose
// export depends on one or two switches.
TEST_F(SyncProfileInfoTest, SampledRowsHaveTheirKeysTypesDefaultsFieldsAndConditions) {
    TFieldTableTestProfile p;
    TFieldTableScope table(p);
    const struct {
        const char* key;
        const char* shortKey;
        TZQTypes type;
        const char* defaultText;
        // The address the row must hold. Comparing addresses catches a row that has the right key
        // and type but is tied to another member of the same type.
        const void* field;
        // Switches on which the export of the row depends; nullptr means that there is no such
        // condition. A second one appears beside a first one, as for WaitMinutes, which names both
        // Wait and TolerateDisconnections.
        const bool* onlyIf;
        const bool* onlyIf2;
        const char* description;
        const char* category;
    } cases[] = {
        {"Name", "Name", zqtypeString, "", &p.Name, nullptr, nullptr, "Profile Name", "General"},
        {"RightPath", "Right", zqtypePathString, "", &p.StoredRightPath, nullptr, nullptr, "Right Base Path", "General"},
        {"MoveFilesMode", "MoveMode", zqtypetMoveModes, "mmCopy", &p.MoveFilesMode, nullptr, nullptr,
         "Move Files To Destination (mmCopy=don't)", "General"},
        {"Vestrel", "Smart", zqtypeBoolean, "No", &p.UseReferenceList, nullptr, nullptr, "Sync Mode: Vestrel", "General"},
        {"SubfolderSelections", "Sel", zqtypeString, "", &p.SubfolderSelections, &p.UseSubfolderSelection, nullptr,
         "Selected Subfolders and Files", "General"},
        {"MaxExactHourDiff", "MaxExactHourDiff", zqtypeInteger, "1", &p.MaxExactHourDiff, &p.IgnoreExactHourDifferences,
         nullptr, "Ignore Exact Hour Differences", "Comparison"},
        {"BinaryCompMode", "BinComp", zqtypeBoolean, "No", &p.BinaryCompMode, nullptr, nullptr,
         "Binary Comparison Of Existing Files ", "Comparison"},
        {"SizeConflictAction", "SizeConfl", zqtypeTSizeConflictAction, "scaAsk", &p.SizeConflictAction, nullptr, nullptr,
         "What Should Be Done When Size Different But Same Timestamp?", "Comparison"},
        {"UseRemoteMD5Right", "RemoteMD5R", zqtypeBoolean, "No", &p.RemoteMD5VerificationRight, nullptr, nullptr,
         "Use Remotely Generated MD5 Checksums (Right Side)", "Comparison"},
        {"OVDeletionDelay", "OVDelDelay", zqtypeFloat, "14", &p.OVDeletionDelay, &p.ExactMirrorDeletes, nullptr,
         "Specify Different Delay For Older Versions (Days)", "Exact Mirror Config"},
        {"VolumeShadowMode", "VSS", zqtypetVolumeShadowModes, "vsLocked", &p.VolumeShadowMode, nullptr, nullptr,
         "Volume Shadowing", "File Access"},
        {"RecycleOverwrittenFiles", "RecycleOver", zqtypeBoolean, "No", &p.RecycleOverwrittenFiles, nullptr, nullptr, "",
         "Files->Deletions"},
        {"DeletedFilesFolderR", "RightDelToFol", zqtypeString, "", &p.MoveDeletedFilesIntoFolderR, nullptr, nullptr,
         "Right Folder for Deleted Files", "Files->Deletions"},
        {"DontDoubleCheckDeletions", "DontDoubleCheckDeletions", zqtypeBoolean, "Yes", &p.DontDoubleCheckDeletions,
         nullptr, nullptr, "NOT Double-check the non-existence\u2026", "Files->Deletions"},
        {"WindowsAPICopying", "APICopy", zqtypeBoolean, "No", &p.StoredUseWindowsAPIForProfile, nullptr, nullptr,
         "Use the System's Copy Routine", "Files->More"},
        {"SpeedLimit", "Speed", zqtypeFloat, "1", &p.SpeedLimit, &p.ObeySpeedLimit, nullptr, "", "Files->More"},
        {"LeftFTPSettings", "LeftFTPSettings", zqtypeTFTPSettings, "", &p.LeftFTPSettings, nullptr, nullptr, "",
         "Internet"},
        {"AdvancedSSHSettings", "AdvancedSSHSettings", zqtypeTSSHOptions, "", &p.SSHOpt, nullptr, nullptr,
         "Advanced SSH Settings", "Internet"},
        {"RightVolumeMustBe", "RightVolumeMustBe", zqtypeString, "", &p.MustBeVol, nullptr, nullptr,
         "Verify right-hand side volume name", "Job"},
        {"RunAsPassword", "RunAsPassword", zqtypePasswordString, "", &p.RunAsPassword, nullptr, nullptr,
         "Run As User (Password)", "Job"},
        {"Connection2", "Connection2", zqtypeTNetworkConnections, "", &p.Connection2, nullptr, nullptr,
         "Network Connections", "Job"},
        {"ExternalCopyingTool", "ExternalCopyingTool", zqtypeansistring, "", &p.ExternalCopyingTool, nullptr, nullptr,
         "Use external copying tool\u2026", "Job"},
        {"ExternalToolMaxParallel", "ExternalToolMaxParallel", zqtypeInteger, "1", &p.ExternalToolMaxParallel, nullptr,
         nullptr, "External copying tool: Maximum simultaneous invocations", "Job->External copying tool"},
        {"EmailFilesOverride", "EmailFilesOverride", zqtypeTristate, "Neutral", &p.EmailFilesOverride, nullptr, nullptr,
         "Include List Of Copied Files \u2026", "Job->Override Email"},
        {"OverrideRecipients", "OverrideRecipients", zqtypeansistring, "", &p.OverrideRecipients, nullptr, nullptr,
         "Override Recipients", "Job->Override Email"},
        {"FileMasks", "Mask", zqtypeString, "(all)", &p.StoredFileMasks, nullptr, nullptr, "Inclusion Masks",
         "Inclusion Masks"},
        {"CopyBackupFiles", "CopyBackupFiles", zqtypeBoolean, "No", &p.CopyBackupFiles, nullptr, nullptr,
         "Include backup files (*.$?$.*)", "Inclusion Masks"},
        {"ExcludeMasksIgnoreTotally", "ExMskIgnTot", zqtypeBoolean, "No", &p.ExcludeMasksIgnoreTotally, nullptr, nullptr,
         "Ignore Totally", "Exclusion Masks"},
        {"ResetArchiveFlags", "ClearArch", zqtypeBoolean, "No", &p.ResetArchiveFlags, nullptr, nullptr,
         "Clear Archive Flags", "General Filters"},
        {"MinSize", "MinSize", zqtypeInt64, "0", &p.MinSize, nullptr, nullptr, "", "File Age and Size"},
        {"MaxDate", "MaxDate", zqTypeDate, "!109574", &p.MaxDate, nullptr, nullptr, "", "File Age and Size"},
        {"HoursOld", "HoursOld", zqtypeFloat, "0", &p.HoursOld, nullptr, nullptr, "File Age (Hours and Minutes)",
         "File Age and Size"},
        {"TargetDate", "TargetDate", zqTypeDate, "", &p.TargetDate, &p.UseTargetDate, nullptr, "Target Date For Restore",
         "File Age and Size"},
        {"WarnMoving", "WarnMoving", zqtypeBoolean, "Yes", &p.WarnMoving, nullptr, nullptr, "", "Safety->Attended"},
        {"WarnDeletingPerc", "WarnDeletingPerc", zqtypeInteger, "10", &p.WarnDeleting, nullptr, nullptr,
         "Warn if deleting more than X percent", "Safety->Special"},
        {"UnattendedDeleteFiles", "UADel", zqtypeBoolean, "No", &p.UA_DeleteFiles, nullptr, nullptr, "",
         "Safety->Unattended"},
        {"NextDateTime", "Next", zqtypeTDateTime, "", &p.NextDateTime, &p.ScheduledNormally, nullptr, "", "Schedule"},
        {"OrigTimeOfDay", "Orig", zqtypeTime, "", &p.OrigTimeOfDay, &p.ScheduledNormally, nullptr, "", "Schedule"},
        {"Secs", "Secs", zqtypeInteger, "0", &p.Secs, &p.ScheduledNormally, nullptr, "", "Schedule"},
        {"RunUponStartUp", "RunUponStartUp", zqtypeBoolean, "No", &p.RunUponStartUp, nullptr, nullptr, "",
         "Schedule->More"},
        {"AdditionalTimes", "AdditionalTimes", zqtypeAdditionalTimesArray, "", &p.AdditionalTimes, &p.ScheduledNormally,
         nullptr, "", "Schedule->More"},
        {"UseAdditionalTimes", "UseAdditionalTimes", zqtypeAdditionalTimesBooleanArray, "", &p.UseAdditionalTimes,
         &p.ScheduledNormally, nullptr, "", "Schedule->More"},
        {"Realtime", "Realtime", zqtypeBoolean, "No", &p.MonitorChanges, nullptr, nullptr, "Real Time Synchronization",
         "Schedule->Monitoring"},
        {"MonitoringIntervalSeconds", "MonitoringIntervalSeconds", zqtypeInteger, "0", &p.MonitoringIntervalSeconds,
         &p.MonitorChanges, &p.CheckNetwork, "", "Schedule->Monitoring"},
        {"RealtimeDelaySeconds", "RealtimeDelaySeconds", zqtypeInteger, "5", &p.RealtimeDelaySeconds, &p.MonitorChanges,
         nullptr, "Realtime processing delay", "Realtime"},
        {"DateConflictAction", "DateConflictAction", zqtypeTDCActions, "dcaNothing", &p.DCAction, &p.UseReferenceList,
         nullptr, "Date Conflict Action (Changed Left&Right)", "Vestrel"},
        {"DeletedFileAction", "DeletedFileAction", zqtypeTSCActions, "scaNothing", &p.SCAction, &p.UseReferenceList,
         nullptr, "Deleted Files Action", "Vestrel"},
        {"MovedFileAction", "MovedFileAction", zqtypeTMVActions, "mvaSmartAdjust", &p.MVAction, &p.UseReferenceList,
         nullptr, "Moved Files Action", "Vestrel"},
        {"BothNewConflictCheckArchiveFlagAndTimestamp", "BothNewConflictCheckArchiveFlagAndTimestamp", zqtypeBoolean,
         "Yes", &p.BothNewConflictCheckArchiveFlagAndTimestamp, &p.UseReferenceList, nullptr,
         "Only for files with archive attribute, or \u2026", "Vestrel"},
        {"SecurityFlag2", "SecurityFlag2", zqtypeByte, "32", &p.SecurityFlag2, nullptr, nullptr,
         "Process Security And Shares", "Special"},
        {"TargetVolumeLabel", "TargetVolumeLabel", zqtypeString, "", &p.TargetVolumeLabel, &p.LabelTargetVolume, nullptr,
         "Set Target Volume Label", "Special"},
        {"DBReadOnly", "DBReadOnly", zqtypeBoolean, "No", &p.DBReadOnly, nullptr, nullptr, "Open Database Read-Only",
         "Special->Database"},
        {"CPStrategy", "CPStrategy", zqtypetCPStrategies, "cpRelativeToPrevHigherOneMaxQuarter", &p.CPStrategy,
         &p.PartialFileUpdating, nullptr, "Use Checkpoints & Checkpoints are relative to:", "Synthetic Backup"},
        {"NewCPInterval", "NewCPInterval", zqtypetDWMQY, "cWeek", &p.NewCPInterval, &p.PartialFileUpdating, nullptr,
         "Create New Checkpoint Every", "Synthetic Backup"},
        {"RemoveCheckpoints", "RemoveCheckpoints", zqtypetRemoveCheckpoints, "rcDWMQ", &p.RemoveCheckpoints,
         &p.PartialFileUpdating, nullptr, "Keep all/Remove checkpoints dynamically/Remove unneeded", "Synthetic Backup"},
        {"VersioningFolder", "VersioningFolder", zqtypeString, "Older", &p.StoredVersionsFolder, &p.MultipleVersions,
         nullptr, "Move into folder", "Versioning"},
        {"UseVersioningTree", "UseVersioningTree", zqtypeBoolean, "Yes", &p.OlderTree, &p.MultipleVersions, nullptr,
         "Recreate tree below one \"Older\" folder", "Versioning"},
        {"DoNotDecodeLeftNames", "DoNotDecodeLeftNames", zqtypeBoolean, "Yes", &p.DoNotDemangleLeft, nullptr, nullptr,
         "Do Not Decode Left-Hand Filenames", "Versioning->More"},
        {"WaitMinutes", "WaitMinutes", zqtypeInteger, "1", &p.WaitMinutes, &p.Wait, &p.TolerateDisconnections,
         "Wait Up To", "Waiting & Retrying"},
        {"AvoidLockedFilesRerun", "AvoidLockedFilesRerun", zqtypeBoolean, "No", &p.AvoidLockedFilesRerun,
         &p.RetryFileList, &p.RetryProfile, "Avoid re-run due to locked files", "Waiting & Retrying"},
        {"MaxSizeForPackage", "MaxSizeForPackage", zqtypeInt64, "53687091200", &p.MaxSizeForPackage, &p.UseZIPPackages,
         nullptr, "Max file size to put in package", "ZIP Packages"},
        {"ZipFilesIndividually", "Zip", zqtypeBoolean, "No", &p.CompressIndividuallyR, nullptr, nullptr,
         "ZIP Each File Individually", "Zipping"},
        {"MaxPackageSize", "PkgSiz", zqtypeInt64, "1099511627776", &p.MaxPackageSize, nullptr, nullptr,
         "Limit Zip File Size To", "Zipping"},
        {"EncryptionPassword", "EncrPass", zqtypePasswordString, "", &p.EncryptionPassword, nullptr, nullptr,
         "Password Phrase", "Zipping"},
        {"DecryptRightToLeft", "Decrypt", zqtypeBoolean, "Yes", &p.DecryptR2L, nullptr, nullptr,
         "Decrypt Files Copied Right to Left", "Zipping"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const int i = RowOf(p, c.key);
        // Ends the test if the key is missing, since FieldInfo throws for an index of -1.
        ASSERT_GE(i, 0);
        const tFieldInfoObject& row = p.FieldInfo(i);
        EXPECT_EQ(row.FShortName, QLatin1String(c.shortKey));
        EXPECT_EQ(row.FType, c.type);
        EXPECT_EQ(row.FDefault, QLatin1String(c.defaultText));
        EXPECT_EQ(AddressOf(row), c.field);
        EXPECT_EQ(row.FOnlyIf, c.onlyIf);
        EXPECT_EQ(row.FOnlyIf2, c.onlyIf2);
        // Read as UTF-8 because some descriptions contain an ellipsis character. The keys, types
        // and categories are plain ASCII and need no decoding.
        EXPECT_EQ(row.FDescription, QString::fromUtf8(c.description));
        EXPECT_EQ(row.FCategory, QLatin1String(c.category));
        // A row without a short key of its own is found under its long key only.
        EXPECT_EQ(p.ShortNames->IndexOf(QLatin1String(c.shortKey)) >= 0, qstrcmp(c.key, c.shortKey) != 0);
    }
    // The table's first and last rows and the neighbours of a category change.
    EXPECT_EQ(p.FieldName(0), "Name");
    EXPECT_EQ(p.FieldName(1), "Disabled");
    EXPECT_EQ(p.FieldName(273), "EncryptionPassword");
    EXPECT_EQ(p.FieldName(274), "DecryptRightToLeft");
    const int zip = RowOf(p, "ZipFilesIndividually");
    EXPECT_EQ(p.FieldName(zip - 1), "MaxSizeForPackage");
    // Only the rows that have a short key are listed under one.
    EXPECT_EQ(p.ShortNames->Count(), 72);
}

// Every row, by its long key and by its short key: a value of its type that is not the default is
// taken, reads back as the same text, and changes that row's field and no other.
TEST_F(SyncProfileInfoTest, ChangeFieldSetsEveryRowByLongAndShortKeyAndReadsItBack) {
    int rows = 0;
    std::set<TZQTypes> typesSeen;
    // Used just to list the rows and choose their texts. The changes are made on a new profile per
    // key, so an earlier change cannot hide or cause a later one.
    TFieldTableTestProfile probe;
    TFieldTableScope probeTable(probe);
    for (int i = 0; i < probe.FieldCount(); ++i) {
        const QString longKey = probe.FieldName(i);
        const tFieldInfoObject& probeRow = probe.FieldInfo(i);
        const QString text = NonDefaultFieldText(probeRow);
        ASSERT_FALSE(text.isEmpty()) << longKey.toStdString();
        typesSeen.insert(probeRow.FType);
        // A row without its own short key repeats the long key here, so it simply runs twice with
        // the same key.
        for (const QString& key : {longKey, probeRow.FShortName}) {
            SCOPED_TRACE((longKey + u'/' + key).toStdString());
            TFieldTableTestProfile p;
            MakeCompositesVisible(p);
            TFieldTableScope table(p);
            // The chosen text differs from the table's default, not necessarily from the value a
            // new profile starts with. MaxSizeForPackage, for example, starts at 1099511627776
            // while its default text is 53687091200. Setting the default first makes the later
            // change certain to be visible.
            if (!probeRow.FDefault.isEmpty()) {
                ASSERT_TRUE(p.SetFieldValueText(i, probeRow.FDefault));
            }
            // Taken after the default has been set, so that this preparation is not counted as a
            // change.
            const std::vector<QString> before = Snapshot(p);
            const QString oldText = p.GetFieldValueText(i, false);
            ASSERT_TRUE(p.ChangeField(key, text));
            const std::vector<QString> changed = Changed(before, Snapshot(p));
            // Exactly one catalogue field may differ. More would mean that the write spilled into
            // another member, and none that the value was not stored.
            ASSERT_EQ(changed.size(), 1u);
            if (probeRow.FType == zqtypePasswordString) {
                // A password is taken but never written out.
                EXPECT_EQ(p.GetFieldValueText(i, false), "");
                // The getter hides passwords, so the member is read through the row's pointer.
                // std::get throws if the row holds another pointer type, which would also fail the
                // test.
                EXPECT_EQ(*std::get<QString*>(p.FieldInfo(i).FAddress), text);
            } else {
                EXPECT_NE(oldText, text);
                EXPECT_EQ(p.GetFieldValueText(i, false), text);
            }
        }
        ++rows;
    }
    // Guards against a loop that covers fewer rows than expected and would otherwise pass quietly.
    EXPECT_EQ(rows, 327);
    // All value types but the duration and the string list have rows.
    EXPECT_EQ(typesSeen.size(), size_t(ZQTypeCount - 2));
    EXPECT_EQ(typesSeen.count(zqTypeTimeDuration), 0u);
    EXPECT_EQ(typesSeen.count(zqtypestringlist), 0u);
}

TEST_F(SyncProfileInfoTest, ChangeFieldIgnoresCaseOfKeysAndFindsShortKeys) {
    TFieldTableTestProfile p;
    TFieldTableScope table(p);
    // Set to the opposite of the text first, so the check shows that the lower-case key really
    // reached the field.
    p.Subfolders = true;
    ASSERT_TRUE(p.ChangeField(QStringLiteral("sub"), QStringLiteral("No")));
    EXPECT_FALSE(p.Subfolders);
    ASSERT_TRUE(p.ChangeField(QStringLiteral("MAXSECONDSDIFF"), QStringLiteral("9")));
    EXPECT_EQ(p.MaxSecondsDiff, 9);
    // "Smart" is the short key of the row "Vestrel", which sets UseReferenceList, so short keys
    // are matched without regard to case as well.
    ASSERT_TRUE(p.ChangeField(QStringLiteral("smart"), QStringLiteral("Yes")));
    EXPECT_TRUE(p.UseReferenceList);
}

// What a run writes back into the profile (times, the report, the machine it last ran on, derived
// flags); a person never sets these.
bool IsRunState(const QString& name) {
    static const QStringList kRunState = {
        "LastRun", "LastRunNoError", "LastModified", "LastRunReport", "NextFullRun", "LeftDriveCheckedForUSB",
        "RightDriveCheckedForUSB", "OriginalComputerName", "OriginalDriveCVolID", "SourceDestSwapped",
        "HasSeparateNameForDatabase", "LeftReplacementCode", "RightReplacementCode", "DBPathsVerified",
        "DatabaseMustBeOutdated"};
    // The comparison is exact, including case, so the entries must be spelled like the names in
    // the catalogue.
    return kRunState.contains(name);
}

// Every stored setting of the profile can be given by its name on the command line.
TEST_F(SyncProfileInfoTest, EveryStoredSettingHasARow) {
    TFieldTableTestProfile p;
    TFieldTableScope table(p);
    // Missing names are collected instead of failing at the first one, so that a failure lists
    // them together.
    QStringList missing;
    for (const TProfileFieldInfo& field : ProfileFields()) {
        const QString name = QLatin1String(field.Name);
        // With true as its second argument the lookup also accepts the name of the profile field,
        // not just the row's keys. A field that is stored, is not run state and still has no row
        // ends up in the list.
        if (field.Storage != TFieldStorage::NotStored && !IsRunState(name) && p.FieldIndexOf(name, true) < 0)
            missing << name;
    }
    EXPECT_TRUE(missing.isEmpty()) << missing.join(u' ').toStdString();
}

// The strict verb reads booleans more widely than ChangeField: "true" and "1" are taken as well as
// "Yes", and the key may be in another case. ChangeField, as tested further down, treats anything
// but an exact "Yes" as false.
TEST_F(SyncProfileInfoTest, TwoWayConflictSwitchesAreSetByName) {
    const struct {
        const char* key;
        const char* value;
        // A pointer to member, because each case makes its own profile and the field can only be
        // looked up once that object exists.
        bool tSyncProfileBase::*field;
    } cases[] = {
        {"DetectDateConflicts", "Yes", &tSyncProfileBase::DetectDateConflicts},
        {"detectdateconflicts", "true", &tSyncProfileBase::DetectDateConflicts},
        {"DetectStructConflicts", "1", &tSyncProfileBase::DetectStructConflicts},
        {"BothNewConflict", "Yes", &tSyncProfileBase::BothNewConflict},
        {"HTMLHEAD", "No", &tSyncProfileBase::HTMLHEAD},
        {"maHidden", "Yes", &tSyncProfileBase::maHidden},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        TFieldTableTestProfile p;
        TFieldTableScope table(p);
        const bool before = p.*c.field;
        QString why;
        ASSERT_TRUE(p.ChangeFieldStrictly(QLatin1String(c.key), QLatin1String(c.value), why)) << why.toStdString();
        // The check is for a flip, so a new case needs the value opposite to the one a new profile
        // has. That is why HTMLHEAD is given "No" while the others are switched on.
        EXPECT_NE(p.*c.field, before);
    }
}

// A composite value must read whole; a short or garbled one is refused with a message that does
// not repeat it, and the field keeps its value.
TEST_F(SyncProfileInfoTest, ChangeFieldStrictlyRefusesCompositesThatDoNotReadWhole) {
    // The cases break the texts in different ways: far too few parts, nothing after the last "/",
    // a switch that is neither "Y" nor "N", an "x" in place of a number, two switches where four
    // are needed, and one time without the three "/" that part the four times.
    const struct {
        const char* key;
        const char* value;
    } cases[] = {
        {"RightFTPSettings", "NNNN/0/4"},
        {"RightFTPSettings", "4"},
        {"RightFTPSettings", "NYNY/1/3/2/20/5/2222/1/8080/0/0/proxy,user:secret/2/3/1/60/-60/120/c.pem:/"},
        {"RightFTPSettings", "XYNY/1/3/2/20/5/2222/1/8080/0/0/proxy,user:secret/2/3/1/60/-60/120/c.pem:/Y"},
        {"RightFTPSettings", "NYNY/1/x/2/20/5/2222/1/8080/0/0/proxy,user:secret/2/3/1/60/-60/120/c.pem:/Y"},
        {"AdvancedSSHSettings", "6/NY/1"},
        {"UseAdditionalTimes", "YN"},
        {"AdditionalTimes", "08:30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        TFieldTableTestProfile p;
        TFieldTableScope table(p);
        p.RightFTPSettings.FTPMethod = 3;
        const std::vector<QString> before = Snapshot(p);
        QString why;
        EXPECT_FALSE(p.ChangeFieldStrictly(QLatin1String(c.key), QLatin1String(c.value), why));
        EXPECT_TRUE(why.startsWith(QStringLiteral("Unreadable value for ") + QLatin1String(c.key))) << why.toStdString();
        // One of the refused texts carries a proxy password, and the message may end up in a log
        // or on the screen. It therefore names the key but does not quote the value.
        EXPECT_FALSE(why.contains(QStringLiteral("secret")));
        // A refusal leaves the profile untouched, even if the first parts of the text were
        // readable. ChangeField behaves differently here: it keeps the parts it read before the
        // error.
        EXPECT_TRUE(Changed(before, Snapshot(p)).empty());
    }
    TFieldTableTestProfile p;
    TFieldTableScope table(p);
    QString why;
    // The same text as the third refused case with the missing "Y" at its end, which shows that
    // this one character decides. Counting the parts between the slashes, the third is the method,
    // 3, and the seventh the port, 2222.
    EXPECT_TRUE(p.ChangeFieldStrictly(
        QStringLiteral("RightFTPSettings"),
        QStringLiteral("NYNY/1/3/2/20/5/2222/1/8080/0/0/proxy,user:secret/2/3/1/60/-60/120/c.pem:/Y"), why))
        << why.toStdString();
    EXPECT_EQ(p.RightFTPSettings.FTPMethod, 3);
    EXPECT_EQ(p.RightFTPSettings.FTPPort, 2222);
}

// The verbs also take a row by the name of the profile field it sets ("SCAction" for the row
// "DeletedFileAction"): every row is reached so, and the name changes that very field.
TEST_F(SyncProfileInfoTest, TheVerbsFindEveryRowByTheNameOfItsField) {
    int reached = 0;
    for (const TProfileFieldInfo& field : ProfileFields()) {
        TFieldTableTestProfile p;
        MakeCompositesVisible(p);
        TFieldTableScope table(p);
        const QString name = QLatin1String(field.Name);
        // The same two exemptions as in the test for missing rows: fields that are not stored and
        // what a run writes back need not be settable by name.
        if (field.Storage == TFieldStorage::NotStored || IsRunState(name)) continue;
        SCOPED_TRACE(name.toStdString());
        const int row = p.FieldIndexOf(name, true);
        ASSERT_GE(row, 0) << "no row sets the stored field";
        // Starts from the row's default, so that the non-default text given below must change the
        // field's text.
        if (!p.FieldInfo(row).FDefault.isEmpty()) {
            ASSERT_TRUE(p.SetFieldValueText(row, p.FieldInfo(row).FDefault));
        }
        const int index = ProfileFieldIndex(field.Name);
        const QString before = ProfileFieldValueText(p, index);
        QString why;
        ASSERT_TRUE(p.ChangeFieldStrictly(name, NonDefaultFieldText(p.FieldInfo(row)), why)) << why.toStdString();
        // For a password the test goes no further than the accepted call; the other types must
        // show a changed catalogue text.
        if (p.FieldInfo(row).FType != zqtypePasswordString) {
            EXPECT_NE(ProfileFieldValueText(p, index), before);
        }
        ++reached;
    }
    // Counts catalogue fields, not rows, so it need not equal the table's 327. A new stored
    // setting raises this number and usually the row count too, and both have to be adjusted.
    EXPECT_EQ(reached, 319);
}

TEST_F(SyncProfileInfoTest, ChangeFieldWithAnUnknownKeyChangesNothing) {
    TFieldTableTestProfile p;
    TFieldTableScope table(p);
    const std::vector<QString> before = Snapshot(p);
    // The keys cover an unknown name, an empty one, a key cut short by one letter, and the name of
    // a member whose row is called "LeftPath". ChangeField knows the long and short keys only; the
    // lookup by field name belongs to the strict verb.
    for (const char* key : {"NoSuchField", "", "Subfolder", "StoredLeftPath"})
        EXPECT_FALSE(p.ChangeField(QString::fromLatin1(key), QStringLiteral("Yes"))) << key;
    EXPECT_TRUE(Changed(before, Snapshot(p)).empty());
}

// Two kinds of error are told apart. Text that is not a number or date, or a number too large for
// its integer type such as 99999999999, raises EConvertError. A readable number that does not fit
// a byte field, such as 256 or -1, raises ERangeError. Callers of ChangeField have to expect both,
// since these cases do not come back as false.
TEST_F(SyncProfileInfoTest, MalformedNumbersAndDatesRaiseTheParsersErrors) {
    TFieldTableTestProfile p;
    TFieldTableScope table(p);
    const struct {
        const char* key;
        const char* value;
        bool range;
    } cases[] = {
        {"MaxSecondsDiff", "12x", false},   {"MaxSecondsDiff", "", false},
        {"MaxSecondsDiff", "99999999999", false},
        {"MaxSize", "64GB", false},         {"SecurityFlag", "256", true},
        {"SharesFlag", "-1", true},         {"SecurityFlag2", "x", false},
        {"DeletionDelay", "1.2.3", false},  {"DeletionDelay", "", false},
        {"MinDate", "31.02.x", false},      {"NextDateTime", "tomorrow", false},
        {"OrigTimeOfDay", "25:99:00", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        if (c.range)
            EXPECT_THROW(p.ChangeField(QString::fromLatin1(c.key), QString::fromLatin1(c.value)), ERangeError);
        else
            EXPECT_THROW(p.ChangeField(QString::fromLatin1(c.key), QString::fromLatin1(c.value)), EConvertError);
    }
    // Three failed attempts have gone before, and the field still has its initial value: the
    // conversion comes before the assignment.
    EXPECT_EQ(p.MaxSecondsDiff, 2);
}

TEST_F(SyncProfileInfoTest, TextsThatDoNotMatchTheirTypeFollowTheTypesRules) {
    TFieldTableTestProfile p;
    TFieldTableScope table(p);
    p.Subfolders = true;
    // Booleans compare case-sensitively; anything but "Yes" is false.
    EXPECT_TRUE(p.ChangeField(QStringLiteral("Subfolders"), QStringLiteral("yes")));
    EXPECT_FALSE(p.Subfolders);
    // The row is boolean although the field is an enumeration, so "Yes" has to arrive as the
    // enumerator bcmStandard.
    EXPECT_TRUE(p.ChangeField(QStringLiteral("BinComp"), QStringLiteral("Yes")));
    EXPECT_EQ(p.BinaryCompMode, bcmStandard);
    // A Tristate takes anything but "Yes" and "No" as neutral.
    p.EmailFilesOverride = cbChecked;
    EXPECT_TRUE(p.ChangeField(QStringLiteral("EmailFilesOverride"), QStringLiteral("yes")));
    EXPECT_EQ(p.EmailFilesOverride, cbGrayed);
    // An enumeration name must match exactly; otherwise the field stays and the call still succeeds.
    p.VolumeShadowMode = vsAll;
    // A different case, an ordinal as digits, an empty text and a trailing blank all fail to
    // match. The field starts at vsAll, which none of them names, so a wrongly accepted text would
    // show.
    for (const char* text : {"vsearly", "VSEarly", "3", "", "vsNone "}) {
        EXPECT_TRUE(p.ChangeField(QStringLiteral("VSS"), QString::fromLatin1(text))) << text;
        EXPECT_EQ(p.VolumeShadowMode, vsAll) << text;
    }
    // An empty date or time leaves the field.
    p.NextDateTime = 45000.5;
    EXPECT_TRUE(p.ChangeField(QStringLiteral("Next"), QString()));
    // A pair of quotes with nothing between them counts as empty, like the empty text above, and
    // does not raise the conversion error that "tomorrow" does.
    EXPECT_TRUE(p.ChangeField(QStringLiteral("Next"), QStringLiteral("\"\"")));
    EXPECT_EQ(p.NextDateTime, 45000.5);
}

TEST_F(SyncProfileInfoTest, EnumerationOutsideItsRangeIsWrittenEmptyAndNotReadBack) {
    TFieldTableTestProfile p;
    TFieldTableScope table(p);
    const int row = RowOf(p, "MovedFileAction");
    // A damaged stored profile can carry an ordinal that names no value.
    p.MVAction = TMVActions(9);
    EXPECT_EQ(p.GetFieldValueText(row, false), "");
    // Writing the empty text back reports success and leaves the ordinal at 9, so exporting and
    // importing such a profile neither fails nor silently picks another action. A valid name
    // repairs the field afterwards.
    EXPECT_TRUE(p.SetFieldValueText(row, p.GetFieldValueText(row, false)));
    EXPECT_EQ(int(p.MVAction), 9);
    EXPECT_TRUE(p.SetFieldValueText(row, QStringLiteral("mvaAdjustOnLeft")));
    EXPECT_EQ(p.MVAction, mvaAdjustOnLeft);
}

TEST_F(SyncProfileInfoTest, SettingAnEnumerationRowChangesThatByteOnly) {
    TFieldTableTestProfile p;
    TFieldTableScope table(p);
    // The enumeration fields are written through an address, so a write wider than the field would
    // damage its neighbours. The snapshot covers the other catalogue fields to catch that.
    const std::vector<QString> before = Snapshot(p);
    ASSERT_TRUE(p.ChangeField(QStringLiteral("CPStrategy"), QStringLiteral("cpRelativeToPreceding")));
    EXPECT_EQ(p.CPStrategy, cpRelativeToPreceding);
    EXPECT_EQ(Changed(before, Snapshot(p)), std::vector<QString>{QStringLiteral("CPStrategy")});
}

TEST_F(SyncProfileInfoTest, ShortCompositeTextsAreAcceptedWithoutChange) {
    TFieldTableTestProfile p;
    MakeCompositesVisible(p);
    TFieldTableScope table(p);
    const struct {
        const char* key;
        // The greatest length at which a text still counts as too short to be read for this type.
        int length;
    } cases[] = {
        {"LeftFTPSettings", 42}, {"AdvancedSSHSettings", 32}, {"Connection1", 10}, {"AdditionalTimes", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const std::vector<QString> before = Snapshot(p);
        // Runs from the empty text up to and including the limit, so LeftFTPSettings is tried with
        // 43 texts, of 0 to 42 slashes. Each is accepted and ignored; a longer text is parsed and
        // can fail.
        for (int n = 0; n <= c.length; ++n) EXPECT_TRUE(p.ChangeField(QString::fromLatin1(c.key), QString(n, u'/')));
        EXPECT_TRUE(Changed(before, Snapshot(p)).empty());
    }
    const std::vector<QString> before = Snapshot(p);
    // The row takes exactly four switches, so texts of 0, 1, 3, 5 and 8 characters are passed
    // over. MakeCompositesVisible has turned all four on, so an "N" that was read by mistake would
    // change the snapshot.
    for (const char* text : {"", "Y", "YNY", "YNYNY", "NNNNNNNN"})
        EXPECT_TRUE(p.ChangeField(QStringLiteral("UseAdditionalTimes"), QString::fromLatin1(text))) << text;
    EXPECT_TRUE(Changed(before, Snapshot(p)).empty());
}

// ChangeField reads a composite from left to right and stores each part as it goes. When it meets
// something it cannot accept it returns false, and the parts before that point stay changed.
// Callers that need all or nothing must use ChangeFieldStrictly.
TEST_F(SyncProfileInfoTest, MalformedCompositeTextsReturnFalseKeepingWhatWasRead) {
    TFieldTableTestProfile p;
    MakeCompositesVisible(p);
    TFieldTableScope table(p);
    // Character 5 is not "/": the four switches are taken, the rest is not.
    p.LeftFTPSettings = TFTPSettings{};
    EXPECT_FALSE(p.ChangeField(QStringLiteral("LeftFTPSettings"),
                               QStringLiteral("YYYYX1/3/2/20/5/2222/1/8080/0/0/proxy,u:/2/3/1/60/0/0/c:/N")));
    EXPECT_TRUE(p.LeftFTPSettings.PassiveMode && p.LeftFTPSettings.AbsolutePath);
    EXPECT_EQ(p.LeftFTPSettings.FTPMethod, 0);
    // More than one character after the last "/".
    EXPECT_FALSE(p.ChangeField(QStringLiteral("RightFTPSettings"),
                               QStringLiteral("NNNN/0/7/0/0/0/21/0/0/0/0/,:/0/0/0/0/0/0/cert:/NN")));
    // The error comes at the very end of the text, so the method in the third part and the
    // certificate name near the end have both been stored already.
    EXPECT_EQ(p.RightFTPSettings.FTPMethod, 7);
    EXPECT_EQ(p.RightFTPSettings.CertificateName, "cert");
    // The switches of the SSH options are not followed by "/".
    EXPECT_FALSE(p.ChangeField(QStringLiteral("AdvancedSSHSettings"), QStringLiteral("4/YYY1/7/200/99/8192/32768/131072/16")));
    // The level before the first "/" and the two switches are taken; the third "Y" stands where a
    // "/" is required and ends the reading.
    EXPECT_EQ(p.SSHOpt.CompressionLevel, 4);
    EXPECT_TRUE(p.SSHOpt.AutoAdjustCiphers);
    // The text ends right after the two switches: they are taken all the same.
    p.SSHOpt.AutoAdjustCiphers = true;
    // Both switches are set to the opposite of what the text says, "N" and then "Y", so that each
    // must visibly turn over.
    p.SSHOpt.AutoAdjustTransferBlock = false;
    // The leading zeros make the text longer than the 32 characters that would be ignored as too
    // short, while the number still reads as 5.
    EXPECT_FALSE(p.ChangeField(QStringLiteral("AdvancedSSHSettings"), QStringLiteral("0000000000000000000000000000005/NY")));
    EXPECT_EQ(p.SSHOpt.CompressionLevel, 5);
    EXPECT_FALSE(p.SSHOpt.AutoAdjustCiphers);
    EXPECT_TRUE(p.SSHOpt.AutoAdjustTransferBlock);
    // A connection with one switch only, and one whose switches are followed by something but "/".
    EXPECT_FALSE(p.ChangeField(QStringLiteral("Connection1"), QStringLiteral("//nas/share@bob:/Y")));
    // The path ends at the "@", so its own slashes do not split it. The user and an empty password
    // follow, parted by ":", and then the switches, Reconnect first and MakeConnection second.
    // With a single "Y" the second one is missing.
    EXPECT_EQ(p.Connection1.NetworkPath, "//nas/share");
    EXPECT_FALSE(p.Connection1.MakeConnection);
    EXPECT_FALSE(p.ChangeField(QStringLiteral("Connection2"), QStringLiteral("//nas/share@bob:/YNX12/f")));
    EXPECT_TRUE(p.Connection2.Reconnect);
    EXPECT_FALSE(p.Connection2.MakeConnection);
    // Byte members of the SSH options are range checked.
    EXPECT_THROW(p.ChangeField(QStringLiteral("AdvancedSSHSettings"), QStringLiteral("300/YY/1/7/200/99/8192/32768/131072/16")),
                 ERangeError);
}

// A composite row shows a text only while its settings are in use, so an export is not filled with
// values that have no effect. The members below are given values first, which shows that the empty
// text comes from the condition and not from empty data.
TEST_F(SyncProfileInfoTest, CompositeRowsAreEmptyWhileTheyDoNotApply) {
    TFieldTableTestProfile p;
    TFieldTableScope table(p);
    p.StoredLeftPath = QStringLiteral("/home/me/data");
    p.StoredRightPath = QStringLiteral("ftp://backup.example/data");
    p.LeftFTPSettings.FTPMethod = 3;
    p.Connection1.NetworkPath = QStringLiteral("//nas/share");
    p.AdditionalTimes[1] = 0.25;
    EXPECT_EQ(p.GetFieldValueText(RowOf(p, "LeftFTPSettings"), false), "");
    EXPECT_FALSE(p.GetFieldValueText(RowOf(p, "RightFTPSettings"), false).isEmpty());
    // The SFTP method belongs to the left side, which is local.
    EXPECT_EQ(p.GetFieldValueText(RowOf(p, "AdvancedSSHSettings"), false), "");
    // A network path alone is not enough, since MakeConnection is off.
    EXPECT_EQ(p.GetFieldValueText(RowOf(p, "Connection1"), false), "");
    EXPECT_EQ(p.GetFieldValueText(RowOf(p, "AdditionalTimes"), false), "");
    EXPECT_EQ(p.GetFieldValueText(RowOf(p, "UseAdditionalTimes"), false), "");
    p.UseAdditionalTimes[3] = true;
    EXPECT_EQ(p.GetFieldValueText(RowOf(p, "UseAdditionalTimes"), false), "NNYN");
    // The four times are parted by three slashes, and a time whose switch is off is left blank.
    // Only the third is on and it is still 0, hence "00:00"; the 0.25 (06:00) in the first slot
    // does not appear.
    EXPECT_EQ(p.GetFieldValueText(RowOf(p, "AdditionalTimes"), false), "//00:00/");
}

// Password rows read as empty, a path loses the whole "alice:pw@" part, and composites leave their
// passwords out. The secrets inside the composites all contain "pw", so one search finds any of
// them.
TEST_F(SyncProfileInfoTest, PasswordsAndCredentialsNeverLeaveTheProfile) {
    TFieldTableTestProfile p;
    TFieldTableScope table(p);
    p.RunAsPassword = QStringLiteral("s3cret");
    p.EncryptionPassword = QStringLiteral("phrase");
    p.StoredLeftPath = QStringLiteral("ftp://alice:pw@files.example/in");
    p.StoredRightPath = QStringLiteral("/srv/out");
    p.LeftFTPSettings.ProxyPassword = "proxypw";
    p.LeftFTPSettings.CertificatePassword = "certpw";
    p.Connection1.MakeConnection = true;
    p.Connection1.Password = QStringLiteral("netpw");
    EXPECT_EQ(p.GetFieldValueText(RowOf(p, "RunAsPassword"), false), "");
    EXPECT_EQ(p.GetFieldValueText(RowOf(p, "EncryptionPassword"), false), "");
    EXPECT_EQ(p.GetFieldValueText(RowOf(p, "LeftPath"), false), "ftp://files.example/in");
    for (const char* key : {"LeftFTPSettings", "Connection1"}) {
        const QString text = p.GetFieldValueText(RowOf(p, key), false);
        // The text has to be there at all, or the search for "pw" below would pass without proving
        // anything.
        EXPECT_FALSE(text.isEmpty()) << key;
        EXPECT_FALSE(text.contains(QStringLiteral("pw"))) << key << " " << text.toStdString();
    }
}

TEST_F(SyncProfileInfoTest, DatesAsDayNumbersAndEmptyDates) {
    TFieldTableTestProfile p;
    TFieldTableScope table(p);
    // The second argument of GetFieldValueText chooses the form of a date: true gives the day
    // number with "!", false the date in the current format. A date of 0 is empty in both. The
    // time of day is dropped, so 44259.75 is written as "!44259".
    const int row = RowOf(p, "TargetDate");
    p.TargetDate = 0;
    EXPECT_EQ(p.GetFieldValueText(row, true), "");
    EXPECT_EQ(p.GetFieldValueText(row, false), "");
    p.TargetDate = 44259.75;
    EXPECT_EQ(p.GetFieldValueText(row, true), "!44259");
    EXPECT_EQ(p.GetFieldValueText(row, false), "2021-03-04");
    ASSERT_TRUE(p.SetFieldValueText(row, QStringLiteral("!109574")));
    EXPECT_EQ(p.TargetDate, 109574);
    ASSERT_TRUE(p.SetFieldValueText(row, QStringLiteral("!abc")));
    // A "!" followed by something that is not a number does not raise an error; the date becomes
    // 2, the same as the default of MinDate.
    EXPECT_EQ(p.TargetDate, 2);
    // Surrounding quotes are removed before the date is read.
    ASSERT_TRUE(p.SetFieldValueText(row, QStringLiteral("\"2020-02-29\"")));
    EXPECT_EQ(p.GetFieldValueText(row, true), "!43890");
    // Import formats decide how dates are read.
    p.ImportDateFormat = QStringLiteral("dd.mm.yyyy");
    p.ImportDateSeparator = u'.';
    ASSERT_TRUE(p.SetFieldValueText(row, QStringLiteral("04.03.2021")));
    EXPECT_EQ(p.TargetDate, 44259);
}

TEST_F(SyncProfileInfoTest, DefaultsFromTheTableResetTheDocumentedFieldsOnly) {
    TFieldTableTestProfile p;
    TFieldTableScope table(p);
    // The fields are moved away from their defaults, so that the checks can tell a reset from a
    // value that was right before. They cover rows with a default text, string rows whose default
    // is empty, and rows that are to be left alone.
    p.Name = QStringLiteral("Nightly");
    p.StoredLeftPath = QStringLiteral("/a");
    p.StoredRightPath = QStringLiteral("/b");
    p.RunAsPassword = QStringLiteral("pw");
    p.EncryptionPassword = QStringLiteral("pw2");
    p.DetectMovedFiles = false;
    p.MaxSize = 5;
    p.VolumeShadowMode = vsNone;
    p.EmailFilesOverride = cbChecked;
    p.NextDateTime = 45000.25;
    p.OrigTimeOfDay = 0.25;
    p.TargetDate = 44000;
    p.LeftFTPSettings.FTPPort = 2121;
    p.RightFTPSettings.FTPPort = 2222;
    p.SSHOpt.PipelineLength = 8;
    p.Connection1.Username = QStringLiteral("u1");
    p.Connection2.Username = QStringLiteral("u2");
    p.AdditionalTimes[2] = 0.5;
    p.UseAdditionalTimes[2] = true;
    p.SetDefaultsFromFieldInfoTable();
    // An empty default still resets a string or password row. For dates, composites and arrays an
    // empty default means that there is none, which the later checks rely on.
    EXPECT_EQ(p.Name, "");
    EXPECT_EQ(p.StoredLeftPath, "");
    EXPECT_EQ(p.StoredRightPath, "");
    EXPECT_EQ(p.RunAsPassword, "");
    EXPECT_EQ(p.EncryptionPassword, "");
    EXPECT_TRUE(p.DetectMovedFiles);
    EXPECT_EQ(p.MaxSize, 68719476736LL);
    EXPECT_EQ(p.MinDate, 2);
    EXPECT_EQ(p.MaxDate, 109574);
    EXPECT_EQ(p.VolumeShadowMode, vsLocked);
    EXPECT_EQ(p.EmailFilesOverride, cbGrayed);
    EXPECT_EQ(p.StoredFileMasks, "(all)");
    EXPECT_EQ(p.CPStrategy, cpRelativeToPrevHigherOneMaxQuarter);
    EXPECT_EQ(p.DeletionDelay, 14);
    EXPECT_EQ(p.SecurityFlag, 64);
    // Rows without a default of the date, composite and array types keep their values.
    EXPECT_EQ(p.NextDateTime, 45000.25);
    EXPECT_EQ(p.OrigTimeOfDay, 0.25);
    EXPECT_EQ(p.TargetDate, 44000);
    EXPECT_EQ(p.LeftFTPSettings.FTPPort, 2121);
    EXPECT_EQ(p.RightFTPSettings.FTPPort, 2222);
    EXPECT_EQ(p.SSHOpt.PipelineLength, 8);
    EXPECT_EQ(p.Connection1.Username, "u1");
    EXPECT_EQ(p.Connection2.Username, "u2");
    EXPECT_EQ(p.AdditionalTimes[2], 0.5);
    EXPECT_TRUE(p.UseAdditionalTimes[2]);
    // Every row with a default now reads back as it.
    for (int i = 0; i < p.FieldCount(); ++i) {
        const tFieldInfoObject& row = p.FieldInfo(i);
        if (!row.FDefault.isEmpty()) {
            // Read with true so that dates come back as day numbers such as "!2", the form in
            // which the defaults are kept. Rows without a default are skipped, since their value
            // may be anything.
            EXPECT_EQ(p.GetFieldValueText(i, true), row.FDefault) << p.FieldName(i).toStdString();
        }
    }
}

// Registrations are counted: the first builds the table, further ones raise the level, and the
// table goes away when the level is back at 0. Each RegisterTheFields therefore needs its own
// FreeTheFields, and a nested user cannot take the table from an outer one.
TEST_F(SyncProfileInfoTest, NestedRegistrationsShareOneTable) {
    TFieldTableTestProfile p;
    EXPECT_FALSE(p.FieldsRegistered());
    EXPECT_THROW(p.GetFieldValueText(0, false), EListError);
    // Without a table a lookup by key finds nothing and returns false, while access by index above
    // throws.
    EXPECT_FALSE(p.ChangeField(QStringLiteral("Name"), QStringLiteral("x")));
    p.RegisterTheFields();
    // Kept as a plain pointer to compare identity after the second registration. It is not used
    // once the table has been freed.
    const TFieldInfoList* first = p.FieldInfos.get();
    p.RegisterTheFields();
    EXPECT_EQ(p.FieldInfos.get(), first);
    EXPECT_EQ(p.FFieldRegisterLevel, 2);
    p.FreeTheFields();
    EXPECT_TRUE(p.FieldsRegistered());
    p.FreeTheFields();
    EXPECT_FALSE(p.FieldsRegistered());
    EXPECT_EQ(p.ShortNames, nullptr);
    EXPECT_THROW(p.FieldCount(), EListError);
    {
        TFieldTableScope table(p);
        // The rows run from 0 to 326, so 327 is the first index past the end. A negative index is
        // refused in the same way.
        EXPECT_THROW(p.SetFieldValueText(327, QString()), EListError);
        EXPECT_THROW(p.GetFieldValueText(-1, false), EListError);
    }
    EXPECT_FALSE(p.FieldsRegistered());
    // A release without its registration must not keep the next registration from building the table.
    p.FreeTheFields();
    p.RegisterTheFields();
    EXPECT_TRUE(p.FieldsRegistered());
    EXPECT_EQ(p.FieldCount(), 327);
    p.FreeTheFields();
}

}  // namespace
