// The profile settings dialog itself: its controls and captions, the categories and the sheets
// they show, the links, the subfolder selection guard, the mask editors and the show handler's
// error report.
#include "dialogs/profile_form_transfer.h"
#include "dialogs/profile_settings_dialog.h"

#include "app/app_profile.h"
#include "app/sync_main.h"

#include "foundation/question_host.h"

#include "test_settings.h"
#include "ui/ui_test_support.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QLabel>
#include <gtest/gtest.h>

namespace {

// Profile that the main window's factory hands out in these tests. It can be created from a name
// alone, and running it does no work, so a test that reaches a run copies nothing.
class TNoRunProfile : public tProfile {
public:
    explicit TNoRunProfile(const QString& Name) : tProfile(nullptr, Name) {}
    // Ignores its flags and reports success at once.
    bool Run(bool, bool, bool, bool, int) override { return true; }
};

// Question host that writes down what would be shown instead of showing it. Message boxes and
// exception reports go into one list in order of arrival, so a test can check both that something
// was reported and that nothing was. Tests install a local recorder by address and must set the
// host back to null before it goes out of scope.
class TMessageRecorder : public TWindowlessQuestionHost {
public:
    QStringList Messages;
    // Answers 1 at once for each question, so code that asks carries on without waiting for a
    // user. Caption, flags and the last argument are dropped; only the text is recorded.
    int MessageBox(const QString& Text, const QString&, uint32_t, int) override {
        Messages << Text;
        return 1;
    }
    // A progress window shows as asked.
    bool ShowProgress(TFProgress&, bool Visible) override { return Visible; }
    // Keeps the exception's own text only. A test can therefore look for the words it threw,
    // whatever context the caller passed along.
    void ShowExceptionReport(const std::exception& E, const QString&, bool) override {
        Messages << QString::fromLocal8Bit(E.what());
    }
};

// The dialog with a main window behind it and a test settings store.
class ProfileSettingsDialog : public ::testing::Test {
protected:
    ProfileSettingsDialog() {
        // The members, main_ included, are already built when this body runs. The settings store
        // is switched before the dialog is created, so that whatever the dialog reads or writes
        // there lands in the temporary folder.
        UseTestSettings(dir_);
        job_ = new TFJob;
        // Set only after construction, so the dialog's constructor runs without a main window. The
        // tests need it from here on, because the dialog and main_ share flags such as
        // SilentChange, CanLaunchSubdialog and ModifiedFlag.
        job_->Main = &main_;
    }
    ~ProfileSettingsDialog() override {
        // The dialog points to main_, so it is deleted here in the body, before the members are
        // destroyed. The test settings are dropped after it, so they are still in place while the
        // dialog is torn down.
        delete job_;
        DropTestSettings();
    }
    // The names of the sheets whose tabs show, in position order.
    QStringList visibleSheets() const {
        QStringList names;
        // Hidden tabs stay in the tab widget and still count, so visibility has to be asked for
        // each position. Walking by index gives the names in tab order, which the list comparisons
        // in the tests rely on.
        for (int i = 0; i < job_->pgAdvanced->count(); ++i)
            if (job_->pgAdvanced->isTabVisible(i)) names << job_->pgAdvanced->widget(i)->objectName();
        return names;
    }
    QString activeSheet() const { return job_->pgAdvanced->currentWidget()->objectName(); }
    // Picks a category as a user would. Setting the row from code is not a mouse click, so the
    // click handler is called by hand afterwards; it has to come second because it works from the
    // row now selected. A row of -1 clears the selection.
    void chooseCategory(int Row) {
        job_->lbAdvanced->setCurrentRow(Row);
        job_->lbAdvancedClick();
    }

    // Members are built in this order and destroyed in reverse: the test screen comes before the
    // main window and outlives it, and so does the temporary folder.
    TScopedTestScreen screen_;
    QTemporaryDir dir_;
    // Starts with an empty argument list and a factory that makes a TNoRunProfile for each name
    // asked for.
    TFSyncMain main_{QStringList(), [](const QString& Name) { return std::make_unique<TNoRunProfile>(Name); },
                     nullptr};
    // Owned by the fixture. It is a plain pointer because the dialog has to be created after the
    // settings switch and deleted before main_ goes.
    TFJob* job_;
};

// One control: the object name to search for and the exact text expected on it, both as UTF-8
// literals.
struct TCaptionCase {
    const char* Name;
    const char* Caption;
};

// The text a control shows: a button's or box's caption, a group's title, an edit's text.
QString captionOf(QWidget* W) {
    // The first matching class decides. QAbstractButton covers push buttons, check boxes and radio
    // buttons alike, so they need no cases of their own.
    if (auto* b = qobject_cast<QAbstractButton*>(W)) return b->text();
    if (auto* g = qobject_cast<QGroupBox*>(W)) return g->title();
    if (auto* e = qobject_cast<QLineEdit*>(W)) return e->text();
    if (auto* c = qobject_cast<QComboBox*>(W)) return c->currentText();
    if (auto* l = qobject_cast<QLabel*>(W)) return l->text();
    // A control of another class gives an empty string. Since each caption in the table below has
    // text, such a control fails the comparison instead of slipping through.
    return QString();
}

// Expected texts, grouped by the sheets they belong to. They are compared character for character,
// so leading and trailing spaces, the mnemonic "&" and the line breaks inside long captions all
// count. For edits and combo boxes the text is the value in a newly created dialog with no profile
// loaded, for example "14" in edDateiTage. A control added to a sheet gets its row here.
const TCaptionCase kCaptions[] = {
    {"cbLeftToRight", "&Left To Right"}, {"cbRightToLeft", "&Right To Left"},
    {"rbStandardCopying", "Standard Copying"}, {"rbVestrel", "Vestrel"}, {"rbExactMirror", "Exact Mirror"},
    {"rbMoveFiles", "Move Files To Destination"}, {"btConfigure", "Configure..."}, {"rbNoSubfolders", "None"},
    {"rbAllSubfolders", "All"}, {"rbSelectedSubfolders", "Selected"},
    {"btChooseFolders", "Choose Folders and Files..."}, {"btOK", "OK"}, {"btCancel", "Cancel"},
    {"btSaveAs", "Sa&ve As..."}, {"btLeftPath", " Browse..."}, {"btRightPath", " Browse..."},
    {"btLeftFTP", " Internet..."}, {"btRightFTP", " Internet..."}, {"btDefaults", "Defaults"},
    {"hllDisableProfile", "Disable this profile"}, {"gbBasePaths", " Base Paths For Synchronization "},
    {"gbDirections", " Copying Directions "}, {"gbSubfolders", " Include Subfolders "},
    {"gbSyncOp", " Sync Operation Mode "}, {"gbAdvanced", " Advanced Settings "},
    // Schedule
    {"cbScheduled", "Schedule This Profile"}, {"rbRunEveryDay", "Run Every Day (Or Specified Weekdays) At"},
    {"rbRunEvery", "Run Every "}, {"edDays", "1"}, {"edHours", "0"}, {"edMinutes", "0"}, {"edSecs", "0"},
    {"rbMonthly", "Repeat Monthly"}, {"rbOnlyOnce", "Run Only Once"}, {"cbSpecifyNextRun", "Specify Next Run:"},
    {"cbIdleIntervals", "Interval specifies the idle time between runs"},
    {"cbRunUponStartup", "Run Upon Desktop Log-In"}, {"cbRunUponShutdown", "Run Upon Logout and Shutdown"},
    {"cbRandomDelay", "Add a Random Delay Up To"},
    {"cbHandleMissedJobs", "Run Missed Daily Jobs Immediately When Scheduler Starts"},
    {"lbAdditionalTimes", "Run Also On These Times Of Day:"},
    {"gbWeekdays", " Profile Can Run On These Weekdays "}, {"cbMonday", "Monday"}, {"cbTuesday", "Tuesday"},
    {"cbWednesday", "Wednesday"}, {"cbThursday", "Thursday"}, {"cbFriday", "Friday"}, {"cbSaturday", "Saturday"},
    {"cbSunday", "Sunday"}, {"cbTimeWindow", "Run Only Between"},
    {"cbIgnoreTimeWindowOnWeekends", "Ignore this limitation on Saturdays and Sundays"},
    {"cbStopRunningProfiles", "Interrupt Running Profiles At End Of Time Window"},
    {"cbInterruptMiddleOfFile", "Interrupt In Middle Of File"},
    {"cbMonitorChanges", "Real Time Synchronization..."}, {"btRealTime", "Real Time Settings..."},
    {"cbCheckNetwork", "Run profile as soon as the drives or volumes involved become available"},
    {"edMins3", "0"}, {"edSecs3", "20"}, {"cbUseMinimumPause", "Minimum pause between actions:"},
    // Masks and filters
    {"Label2", "Filename &Mask(s) - Inclusions"}, {"cbFileMasks", "(all)"}, {"hllExpand", "Expand"},
    {"cbFolderMasks", "Specify Folder Masks..."}, {"cbRestrictions", "Restrictions..."},
    {"cbCopyBackupFiles", "Include backup files (*.$?$.*)"}, {"Label4", "&Exclusions (Files and Folders)"},
    {"cbExcludeMasks", "(none)"}, {"hllExpandExclusions", "Expand"}, {"rbMasksDontCopy", "Don't Copy"},
    {"rbMasksIgnoreTotally", "Ignore Totally"}, {"cbHiddenFolders", "Search Hidden Folders"},
    {"cbHiddenFiles", "Process Hidden Files"}, {"cbNeedArchiveFlags", "Copy Only Files With The Stored Archive Mark"},
    {"cbClearArchiveFlags", "Clear The Stored Archive Marks"}, {"cbFollowJunctionPoints", "Include Symbolic Links (Copied as Links)"},
    {"cbFilterSizes", "File Sizes Must Be Within"}, {"edMinSize", "0"}, {"edMaxSize", "64G"},
    {"cbFilterTimestamps", "File Dates Must Be Within"}, {"cbDateiDatum", "&File Age:"},
    {"comboDateiDatum", "less than"}, {"edDateiTage", "14"}, {"edDateiStunden", "0"}, {"edDateiMinuten", "0"},
    {"cbTimeFilterFolders", "Use Timestamp Filters For Folders Too"}, {"rbLastMod", "Last Modification"},
    {"rbCreation", "Creation"}, {"cbTargetDate", "Target Date For Restore:"},
    // Folders and files
    {"cbMorePaths", "Use Intermediate Copying Location..."},
    {"cbCreateNewFolderEachDay", "On the Right Side, Create a New Folder Each Time"},
    {"cbIncludeTimeInCreatedFolderNames", "Include Time Of Day In Created Folder Names"},
    {"cbFlatRightSide", "Flat Right Side (no folders)"},
    {"cbFlatRightCopyLatest", "Copy latest file if several files with the same name exist"},
    {"cbRemoveEmptyFolders", "Remove Folders That Were Emptied"}, {"cbEmptyFolders", "Create Empty Folders"},
    {"cbDetectMoved", "Detect Moved Files and Renamed Folders - Adjust On:"}, {"cbAdjustOnLeft", "Left"},
    {"cbAdjustOnRight", "Right"}, {"rbAdjustAuto", "Automatic"},
    {"cbRenamedFiles", "Detect Renamed Files (based on timestamp and file size)"},
    {"cbDontScanDest", "Do not scan destination - copy all files regardless of their existence at destination"},
    {"edMaxParallelCopiers", "1"}, {"cbVerifyAfterCopy", "Verify copied files (can double execution time)"},
    {"cbRetryOnFailedVerification", "Re-copy once if verification fails"},
    {"cbAutoResume", "Automatically resume (copy with temporary filenames, keep incomplete files when stopped)"},
    {"cbBypassOSFileBuffering", "Bypass the System's File Cache (O_DIRECT)"}, {"gbRecycle", " Move Into the Trash "},
    {"cbRecycleOverwrittenFiles", "Overwritten Files"}, {"cbRecycleDeletedFiles", "Deleted Files"},
    {"cbMoveDeletedInto", "Move Deleted Files Into A Specified Folder..."},
    {"btEditFoldersForDeletedFiles", "Edit Paths..."},
    {"cbDeleteOlderVersionsPermanently",
     "Delete Older Versions Permanently (When Doing Versioning Via Filename Encoding)"},
    {"cbDoubleCheckDeletions", "Double-Check the Non-Existence of Files Before Deleting them on the Other Side"},
    {"cbDontDeleteFiles", "Never Delete Any Files (Only Folders)"},
    {"cbAlwaysAppend", "Always Append Smaller Destination Files (Use Only For Logs Being Continuously Appended)"},
    {"cbLargerMeansNewer", "Always Consider Larger Files Newer (Ignore Timestamp)"},
    {"cbCheckExistenceDuringCopying", "Check Destination File (Again) During Copying Phase"},
    {"cbCompareAgainDuringCopying", "And Compare File Details (Again)"}, {"cbSpeedLimit", "Speed Limit:"},
    {"edSpeedLimit", "1"}, {"cbIgnoreGlobalLimits", "Ignore Global and Group Speed Limits"},
    {"cbWindowsAPI", "Use the System's Copy Routine"},
    {"cbPreserveLastAccess", "Preserve Last Access Timestamp On Source"},
    {"cbDontMirrorTimestamps", "Copied files receive current system time"}, {"cbCopyOnly", "Copy only"},
    {"edCopyOnly", "100"}, {"cbDontReplaceFiles", "Never Replace Any Files"},
    {"cbDontAddFiles", "Don't Add Any Files"},
    // Access and retries
    {"rgVolumeShadowing", " Snapshots (btrfs or LVM) "}, {"cbAdvancedVSSSettings", "Advanced Snapshot Settings..."},
    {"cbDatabase", "Database-Safe Copying: Enforce Exclusive Access"},
    {"cbCheckDestWriteable", "Prior to copying, verify that all files can be copied by opening them"},
    {"cbTakeOwnershipAllowed", "Take Ownership Temporarily (as root) If Needed To Replace (Update) Files"},
    {"cbWait", "Wait For File Access"}, {"cbTolerateDisconnections", "Wait And Retry If Transfer Or Reading Problems"},
    {"edWaitMins", "10"}, {"gbRerun", " Re-run profile if an error occurs while"},
    {"cbRetryFileList", "building file list"}, {"cbRetryProfile", "running the profile"},
    {"edRetryAfterSeconds", "30"}, {"rbRetryOnce", "Re-Run Once"}, {"rbInfiniteRetries", "Re-Run Until Success"},
    {"rbMaxRetries", "Maximum Re-Runs:"}, {"edMaxRetries", "5"},
    {"cbAvoidLockedFilesRerun", "Avoid re-run due to files in use"},
    // Special and database
    {"cbPartialFileUpdating", "Use Partial File Updating"}, {"cbUseRemoteMD5Service", "Right side uses Remote Service"},
    {"cbPartialFastMode", "Fast Mode (process target directly - no\r\ntemp file. Left To Right is always fast.)"},
    {"cbDontFallBackFromPartial", "No full copying if service unavailable"},
    {"cbPartialRemoteOneByOne", "Request only one file at a time"},
    {"cbSecurityAndShares", "Owners, Permissions, ACLs And Shares..."}, {"cbAlternateDataStreams", "Extended Attributes..."},
    {"cbCacheDestination", "Cache Destination File List..."}, {"cbCacheSource", "Use Cache Database For Source"},
    {"cbRedownloadServerModifiedUploads",
     "If the Destination Machine Modifies Received\r\nFiles, Changing Their Sizes Upon Reception,\r\nThen Copy Such "
     "Updated Files Back"},
    {"cbLeftRemoteListing", "Left side listing uses Remote Service"},
    {"cbRightRemoteListing", "Right side listing uses Remote Service"},
    {"cbDifferentRemoteServiceFolder", "Use different folders for communication..."},
    {"lbTargetVolumeLabel", "Set Target Volume Label:"},
    {"lbDatabaseName", "Database Name To Use (Profile Name):"}, {"cbDBReadOnly", "Open Database Read-Only"},
    {"lbDBBasePaths", "Database Contains Paths Relative To:"},
    // Versioning
    {"cbMultipleVersions", "Keep multiple backup versions:"}, {"edMaxVersions", "2"},
    {"cbStoreTimeStampsInNameR",
     "Filename Encoding - On Right Side, Put Timestamp Into File Names\r\n(Recommended for Use With Restore Wizard - "
     "Also Preserves Timestamps on FTP Sites)"},
    {"cbUseVersionsFolder", "Move into folder:"}, {"edVersionsFolder", "Older"},
    {"cbOlderSubfolder", "As a subfolder in each folder"}, {"cbOlderTree", "Recreate tree below one \"Older\" folder"},
    {"cbVersioningOnlyRight", "Only On Right-Hand Side"},
    {"cbSyntheticBackups", "Use Synthetic Backups  (combines Partial File Updating, Zipping, and Versioning)"},
    {"cbUseCheckpoints", "Use Checkpoints To Reduce The Number Of Incremental Versions Needed For Restore"},
    {"cbCompleteCopyIf", "Perform a complete copy if more than"}, {"edCompleteCopyThreshold", "70"},
    {"cbRemoveOldIncrementals", "Remove unneeded incrementals older than"},
    {"edRemoveIncrementalsOlderThanDays", "365"}, {"cbRemoveCheckpoints", "Keep all checkpoints"},
    {"cbAllAgainstCheckpoint", "Build all incremental images against the preceding checkpoint (uses more space)"},
    {"cbKeepOnlyXIfAllBlocksChange",
     "If all blocks in a file change, keep only the number of versions from Versioning tab sheet"},
    {"cbDoNotDemangleLeft", "Do Not Decode Left-Hand Filenames When Building The File List"},
    {"cbDoNotDemangleRight", "Do Not Decode Right-Hand Filenames When Building The File List"},
    {"cbRemoveParenthesizedVersions",
     "Remove parenthesized version numbers before extension on the right side: file(2).ext"},
    {"cbRemove12Versioning",
     "Remove the versioning tags -1 and -2 and rename such files immediately\r\nwhile building the file list"},
    {"cbCleanUpVersions", "Clean up all older versions based on the specified number to keep"},
    {"cbUTC", "Files Backed Up With V4 Used UTC/GMT (World Time) For Encoding (Like V5)"},
    // Job
    {"cbUA_WhenScheduled", "When Running Scheduled"}, {"cbUnattended", "Always"}, {"cbRunAsUser", "Run As User..."},
    {"cbNetworkConnections", "Network Connections..."},
    {"cbExecute", "Execute command or script before / after..."}, {"cbOverrideEmail", "Override Email Settings..."},
    {"cbVolumeLabel", "Right side must have this &volume label"},
    {"cbUseCheckboxesInPreview", "Show Checkboxes In Preview"}, {"cbShutdown", " Shutdown after this job: "},
    {"cbCheckFreeSpace", "Check Free Space Before Copying"}, {"cbExternalCopying", "Use external copying tool..."},
    // Comparison
    {"gbSizeIdentical", " When Size Is Identical "}, {"cbIgnore2Secs", "Ignore Small Time Differences"},
    {"edMaxSeconds", "2"}, {"cbIgnore1Hour", "Ignore Exact Hour Time Differences"}, {"edMaxHours", "1"},
    {"cbIgnoreTimestamp", "Ignore Timestamp Altogether"}, {"cbIgnoreSeconds", "Ignore Seconds"},
    {"rgWhenSizeIsDifferentDo", " When Size Is Different"},
    {"cbAlwaysCopy", "Always copy the files, even if timestamp unchanged"},
    {"cbBinaryComparison", "Binary Comparison Of Existing Files While Building the File List (SLOW)"},
    {"cbRemoteMD5VerificationLeft", "Left Side"}, {"cbRemoteMD5VerificationRight", "Right Side"},
    {"cbAdjustCase", "Case Sensitivity: Adjust At Destination"},
    {"cbVerifyResults", "Verify Sync Statistics After Completion"}, {"cbAttributeComparison", "Attribute Comparison"},
    {"cbAdjustFolderTimes", "Adjust Folder Timestamps"}, {"cbDetectHardLinks", "Detect Hard Links"},
    {"cbEnforceHardLinks", "Enforce Hard Links For Existing Files"}, {"btVerifyNow", "Show statistics now"},
    // Safety
    {"gbAttendedWarnings", " Warnings in Attended Mode "},
    {"cbWarnReadOnly", "Warn Before Overwriting Read-Only Files"},
    {"cbWarnLarger", "Warn Before Overwriting Larger Files With Smaller Ones"},
    {"cbWarnDeletions", "Warn Before Deleting Files "},
    {"cbWarnNewer", "Warn Before Overwriting Newer Files With Older Ones"},
    {"cbWarnMoving", "Warn If Moving Files (Deleting From Source)"},
    {"cbWarnDeleting", "Warn If Deleting More Files Than"}, {"edWarnDeleting", "10"},
    {"cbWarnDeletingFolder", "Warn If Deleting All Files In Any (Sub-)Folder"},
    {"cbWarnDeletingFolderPerc", "Warn If Deleting More Than"}, {"edWarnDeletingFolderPerc", "40"},
    {"cbUA_OverwriteReadOnly", "Overwrite Read-Only Files"},
    {"cbUA_OverwriteLarger", "Overwrite Larger Files With Smaller Ones If File Dates Require It"},
    {"cbUA_OverwriteNewer", "Newer Files May Be Overwritten If Necessary"},
    {"cbUA_DeleteFiles", "File Deletion Allowed,              Maximum"}, {"edMaxDelete", "90"},
    {"cbUnattendedSpecialWarnings",
     "Enable Special Safety Checks From Special Safety Tab Sheet (can prevent deletions)"},
    // Zip and encryption
    {"cbCompressIndividually", "ZIP Each File Individually (when copying left to right)"},
    {"cbUseZIPPackages", "Use ZIP Packages (many files per ZIP archive)..."},
    {"btZIPPackageSettings", "Edit ZIP Package Settings..."},
    {"cbUnzipAll", "Unzip all ZIP files which are copied to the destination"},
    {"cbZipDirectlyToDest", "Zip directly to destination"}, {"cbLimitZipSize", "Limit Zip File Size To"},
    {"edMaxZipSize", "5M"}, {"cbEncryption", "Encrypt Files Copied Left to Right:"},
    {"cbEncryptionMethod", "ZIP-Compatible AES (256 bit)"}, {"lbPassword", "&Password Phrase:"},
    {"lbConfirm", "Confirm:"}, {"cbDecryptR2L", "Decrypt Files Copied Right to Left"},
    // Information
    {"btShowSummary", "Show Profile Details..."}, {"btShowLogs", "Show Log Files..."},
};

// Walks the caption table, then a list of controls that are checked for existence only, then some
// input limits and choice lists.
TEST_F(ProfileSettingsDialog, EveryControlExistsWithItsCaption) {
    for (const TCaptionCase& c : kCaptions) {
        // The search goes down through all levels, so controls on sheets whose tabs are hidden are
        // found too.
        auto* w = job_->findChild<QWidget*>(QLatin1String(c.Name));
        // A missing control ends the test here, while a wrong caption is only noted, so one run
        // can list several wrong captions.
        ASSERT_NE(w, nullptr) << c.Name;
        EXPECT_EQ(captionOf(w), QString::fromUtf8(c.Caption)) << c.Name;
    }
    // Edits with their up-downs are two objects; the pickers and labels exist by name.
    for (const char* name : {"UpDown1", "UpDown2", "UpDown3", "udMaxSeconds", "udExactHour", "pickDate", "pickTime",
                             "pickTime2", "dtAdditional1", "dtAdditional2", "dtAdditional3", "dtAdditional4",
                             "dtMinTime", "dtMaxTime", "dtMinDate", "dtMaxDate", "dtTargetDate", "dtTargetTime",
                             "edRandomDelay", "edPauseHours", "edPauseMinutes", "edTargetVolumeLabel",
                             "edDatabaseName", "edDBLeftBasePath", "edDBRightBasePath", "edEncryptionPassword",
                             "edConfirm", "lbLastRun", "lbLastRunResult", "lbLastSuccess", "lbLastSuccessResult",
                             "lbSyncOp", "lbSpecialSafetyHint", "imDisabled1", "imDisabled2", "imBi", "imL2R",
                             "imR2L", "edProfileName", "edLeftPath", "edRightPath", "cbDestinationType",
                             "lbAdvanced", "pgAdvanced"})
        EXPECT_NE(job_->findChild<QWidget*>(QLatin1String(name)), nullptr) << name;
    // These limits cut input in the fields themselves: with a maximum of 100, the 101st character
    // of a profile name is not accepted. A change here alters what users can enter.
    EXPECT_EQ(job_->edProfileName->maxLength(), 100);
    EXPECT_EQ(job_->edLeftPath->maxLength(), 255);
    EXPECT_EQ(job_->edVersionsFolder->maxLength(), 129);
    EXPECT_EQ(job_->edEncryptionPassword->maxLength(), 63);
    EXPECT_EQ(job_->edMaxSeconds->maxLength(), 4);
    EXPECT_EQ(job_->UpDown1->maximum(), 9999);
    EXPECT_EQ(job_->UpDown2->maximum(), 24);
    EXPECT_EQ(job_->UpDown3->maximum(), 59);
    // The lower end matters for this one: the up-down cannot reach 0.
    EXPECT_EQ(job_->udExactHour->minimum(), 1);
    // Compared as an ordered list, so two swapped choices fail just as a changed wording does.
    EXPECT_EQ(job_->rgWhenSizeIsDifferentDo->Items(),
              QStringList({"Ask", "Copy Left To Right", "Copy Right To Left", "Copy Larger File"}));
    EXPECT_EQ(job_->cbShutdown->Items(), QStringList({"When Run Via Scheduler", "When Run Manually (Unattended)",
                                                      "When Run Manually (Attended)"}));
    // For these three only the number of entries is fixed; their wording may change without
    // failing the test.
    EXPECT_EQ(job_->cbNewCPInterval->count(), 5);
    EXPECT_EQ(job_->cbCPStrategy->count(), 5);
    EXPECT_EQ(job_->cbRemoveCheckpoints->count(), 3);
    EXPECT_EQ(job_->windowTitle(), QStringLiteral("Profile Settings"));
}

// A label's "&" is a mnemonic only with a buddy to move to; without one it shows as a literal "&".
TEST_F(ProfileSettingsDialog, NoLabelShowsALiteralAmpersand) {
    // Offending labels are collected first and reported together, so one failure names them all by
    // object name and text.
    QStringList literal;
    for (const QLabel* label : job_->findChildren<QLabel*>()) {
        // In rich text an "&" starts a character entity and not a mnemonic, so such labels are
        // left out. The second test catches labels whose format is not set to rich text but whose
        // content looks like it.
        if (label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text())) continue;
        QString text = label->text();
        // A doubled "&&" is the way to write a real ampersand, so the pairs are removed before
        // looking for a single one. "A && B" becomes "A  B" and passes, while "&Mask" without a
        // buddy is reported.
        text.replace(QStringLiteral("&&"), QString());
        if (text.contains(u'&') && !label->buddy()) literal << label->objectName() + QStringLiteral(": ") + label->text();
    }
    EXPECT_TRUE(literal.isEmpty()) << literal.join(QStringLiteral("; ")).toStdString();
}

// One category: its row in the list, the entry's text and the sheets it shows in tab order. The
// first sheet is also the one expected to open.
struct TCategoryCase {
    int Row;
    const char* Entry;
    QStringList Sheets;
};

// Checks the whole mapping from categories to sheets. Because the visible tabs are compared as a
// complete list, a sheet left over from the category before fails as well as a missing one.
TEST_F(ProfileSettingsDialog, EachCategoryShowsExactlyItsSheets) {
    const TCategoryCase cases[] = {
        {0, "Schedule", {"tsSchedule", "tsScheduleMore", "tsWeekdaysAndTimeWindow", "tsMonitoring"}},
        {1, "Access & Retries", {"tsFileAccess", "tsWaitAndRetry"}},
        {2, "Comparison", {"tsComparison", "tsComparisonMore"}},
        {3, "Files", {"tsFiles", "tsDeletedFiles", "tsMoreFiles"}},
        {4, "Folders", {"tsFolders"}},
        {5, "Job", {"tsJob"}},
        {6, "Masks & Filters", {"tsInclusions", "tsExclusions", "tsGeneralFilters", "tsAgeAndSize"}},
        {7, "Safety", {"tsAttended", "tsSpecialSafety", "tsUnattended"}},
        {8, "Special", {"tsSpecial", "tsDatabase"}},
        {9, "Versioning", {"tsVersioning", "tsSyntheticBackups", "tsVersioningMore"}},
        {10, "Zip / Encryption", {"tsZipping", "tsEncryption"}},
        {11, "Information", {"tsInformation"}},
    };
    ASSERT_EQ(job_->lbAdvanced->count(), 12);
    // The sheets in the table add up to this: 4 + 2 + 2 + 3 + 1 + 1 + 4 + 3 + 2 + 3 + 2 + 1 = 28.
    // So each sheet belongs to exactly one category, and a new sheet needs both a place in the
    // table and a higher count here.
    ASSERT_EQ(job_->pgAdvanced->count(), 28);
    for (const TCategoryCase& c : cases) {
        chooseCategory(c.Row);
        EXPECT_EQ(job_->lbAdvanced->item(c.Row)->text(), QString::fromUtf8(c.Entry));
        EXPECT_EQ(visibleSheets(), c.Sheets) << c.Entry;
        EXPECT_EQ(activeSheet(), c.Sheets.first()) << c.Entry;
    }
    // With no category selected the dialog falls back to the information sheet and hides the rest.
    chooseCategory(-1);
    EXPECT_EQ(visibleSheets(), QStringList({"tsInformation"}));
    EXPECT_EQ(activeSheet(), QStringLiteral("tsInformation"));
}

// Two categories do not simply open on their first sheet: Schedule goes to monitoring when either
// of two boxes is checked, and Versioning goes to synthetic backups when that box is checked.
TEST_F(ProfileSettingsDialog, ScheduleAndVersioningOpenOnTheSheetInUse) {
    job_->cbCheckNetwork->setChecked(true);
    chooseCategory(0);
    EXPECT_EQ(activeSheet(), QStringLiteral("tsMonitoring"));
    // One box is cleared before the other is set, so each is shown to be enough by itself.
    job_->cbCheckNetwork->setChecked(false);
    job_->cbMonitorChanges->setChecked(true);
    // Leaves Schedule for another category and comes back, so the opening sheet is chosen afresh
    // with the new box states.
    chooseCategory(5);
    chooseCategory(0);
    EXPECT_EQ(activeSheet(), QStringLiteral("tsMonitoring"));
    job_->cbMonitorChanges->setChecked(false);
    chooseCategory(5);
    chooseCategory(0);
    // With both boxes cleared the first sheet opens again, so the choice follows the current state
    // and not the sheet last seen.
    EXPECT_EQ(activeSheet(), QStringLiteral("tsSchedule"));

    job_->cbSyntheticBackups->setChecked(true);
    chooseCategory(9);
    EXPECT_EQ(activeSheet(), QStringLiteral("tsSyntheticBackups"));
    job_->cbSyntheticBackups->setChecked(false);
    // The same detour as for Schedule, now with the box cleared.
    chooseCategory(5);
    chooseCategory(9);
    EXPECT_EQ(activeSheet(), QStringLiteral("tsVersioning"));
}

TEST_F(ProfileSettingsDialog, UnattendedLinksOpenTheSafetySheetAtTheirBox) {
    // A widget only reports focus when its window is active, so the dialog has to be shown and
    // activated, and those events handled, before the focus checks below can hold.
    job_->show();
    job_->activateWindow();
    QApplication::processEvents();
    // One link label: the link that should work, the handler to call and the box that should end
    // up with the focus. Both lead to the same sheet but to different boxes on it.
    struct {
        const char* Link;
        std::function<void(const QString&)> Click;
        QWidget* Focused;
    } cases[] = {
        {"1", [this](const QString& l) { job_->lbSyncOpLinkClick(l); }, job_->cbUA_DeleteFiles},
        {"1", [this](const QString& l) { job_->lbSpecialSafetyHintLinkClick(l); }, job_->cbUnattendedSpecialWarnings},
    };
    for (auto& c : cases) {
        // Starts each case from Comparison, so that the move to Safety, row 7, is a visible change
        // and the second case does not pass on what the first one left behind.
        chooseCategory(2);
        // Link "2" is unknown to both handlers and must leave the category alone.
        c.Click(QStringLiteral("2"));
        EXPECT_EQ(job_->lbAdvanced->currentRow(), 2) << "another link does nothing";
        c.Click(QLatin1String(c.Link));
        EXPECT_EQ(job_->lbAdvanced->currentRow(), 7);
        // The link opens the third sheet of Safety, not the first one as a plain choice of the
        // category does.
        EXPECT_EQ(activeSheet(), QStringLiteral("tsUnattended"));
        EXPECT_EQ(visibleSheets(), QStringList({"tsAttended", "tsSpecialSafety", "tsUnattended"}));
        EXPECT_TRUE(c.Focused->hasFocus()) << c.Focused->objectName().toStdString();
    }
    job_->hide();
}

TEST_F(ProfileSettingsDialog, SubfolderSelectionOpensOnlyAfterTheGuardAndFallsBackToAll) {
    // Time is counted in days, so 0.2 / 86400 further down is a fifth of a second. The dialog
    // reads this variable through Now, which lets the test move the clock without waiting.
    TDateTime now = 46000.5;
    job_->Now = [&] { return now; };
    int opened = 0;
    QString answer;
    // Stands in for the selection window. It counts its calls, checks that no second subdialog
    // could be launched while it is open, and leaves the answer in the main window, where the
    // dialog picks it up. The 1 it returns comes back as EditSubfoldersResult.
    job_->AdvEditSubfoldersList = [&] {
        ++opened;
        EXPECT_FALSE(main_.CanLaunchSubdialog);
        main_.CurrentBaseFolderSelections = answer;
        return 1;
    };
    // The guard measures from the moment the form was shown. The first release comes 0.2 seconds
    // later and is taken as the end of the click that opened the dialog, so nothing opens and the
    // result reads 2.
    job_->FormShownTime = now;
    now += 0.2 / 86400;
    job_->rbSelectedSubfolders->setChecked(true);
    job_->rbSelectedSubfoldersMouseUp();
    EXPECT_EQ(opened, 0) << "the release that opened the dialog";
    EXPECT_EQ(job_->EditSubfoldersResult, 2);

    // Now 0.3 seconds have passed since showing, and releases count from here on. The guard's
    // limit therefore lies between 0.2 and 0.3 seconds.
    now += 0.1 / 86400;
    // Only the last answer names a folder, so only that one keeps "Selected". The others leave
    // nothing in particular selected, and the choice moves to "All".
    struct {
        const char* Answer;
        bool StaysSelected;
    } cases[] = {{"*", false}, {"/", false}, {"", false}, {"\\Docs\\", true}};
    for (auto& c : cases) {
        answer = QString::fromUtf8(c.Answer);
        // Needed in each round, because the previous answer may have moved the choice to "All".
        job_->rbSelectedSubfolders->setChecked(true);
        const int before = opened;
        job_->rbSelectedSubfoldersMouseUp();
        EXPECT_EQ(opened, before + 1) << c.Answer;
        EXPECT_EQ(job_->EditSubfoldersResult, 1);
        EXPECT_EQ(job_->rbSelectedSubfolders->isChecked(), c.StaysSelected) << c.Answer;
        EXPECT_EQ(job_->rbAllSubfolders->isChecked(), !c.StaysSelected) << c.Answer;
        // Both flags have to be back to normal after each selection. If CanLaunchSubdialog stayed
        // false, the next release would be ignored, as the calls after this loop show.
        EXPECT_TRUE(main_.CanLaunchSubdialog);
        EXPECT_FALSE(main_.SilentChange);
    }
    // Neither while filling nor while a selection is open.
    main_.SilentChange = true;
    // The clock guard has long been passed, so SilentChange alone holds this call back.
    job_->rbSelectedSubfoldersMouseUp();
    main_.SilentChange = false;
    // Now the other condition alone: SilentChange is off again, and the flag reads as it does
    // while a selection window is open.
    main_.CanLaunchSubdialog = false;
    job_->rbSelectedSubfoldersMouseUp();
    main_.CanLaunchSubdialog = true;
    // Four openings from the four answers; the early release and the two blocked calls added none.
    EXPECT_EQ(opened, 4);
    // The button selects "Selected" and opens the selection at once.
    answer = QStringLiteral("\\Music\\");
    // Starts from "All", so that the check at the end proves the button itself moved the choice to
    // "Selected".
    job_->rbAllSubfolders->setChecked(true);
    job_->btChooseFoldersClick();
    EXPECT_EQ(opened, 5);
    EXPECT_TRUE(job_->rbSelectedSubfolders->isChecked());
}

TEST_F(ProfileSettingsDialog, MaskEditorReplacesTheFieldOnlyOnOK) {
    job_->edProfileName->setText(QStringLiteral("Docs"));
    QString title;
    bool confirm = false;
    // Stands in for the mask editor. It changes the text whether or not it is confirmed, so the
    // field keeps its old value after a cancel only if the dialog looks at the result before
    // taking the text over.
    job_->EditMaskText = [&](const QString& Title, QString& Text) {
        title = Title;
        Text = QStringLiteral("*.odt;*.ods");
        return confirm;
    };
    job_->cbFileMasks->setEditText(QStringLiteral("*.doc"));
    job_->hllExpandClick();
    // The title is the field's label without its mnemonic "&", followed by "for" and the profile
    // name.
    EXPECT_EQ(title, QStringLiteral("Filename Mask(s) - Inclusions for Docs"));
    // The editor wrote "*.odt;*.ods" but returned false, so the field still holds what was there
    // before.
    EXPECT_EQ(job_->cbFileMasks->currentText(), QStringLiteral("*.doc"));
    confirm = true;
    job_->hllExpandClick();
    EXPECT_EQ(job_->cbFileMasks->currentText(), QStringLiteral("*.odt;*.ods"));
    // Confirm is still true here, so the exclusions take the new text straight away. The title
    // shows that the second link passes its own label.
    job_->hllExpandExclusionsClick();
    EXPECT_EQ(title, QStringLiteral("Exclusions (Files and Folders) for Docs"));
    EXPECT_EQ(job_->cbExcludeMasks->currentText(), QStringLiteral("*.odt;*.ods"));
}

// Shows the dialog twice: once normally, and once with a clock that throws inside the show
// handler.
TEST_F(ProfileSettingsDialog, ShowingSelectsScheduleAndRemembersTheName_AFailureIsReported) {
    TMessageRecorder messages;
    SetQuestionHost(&messages);
    job_->edProfileName->setText(QStringLiteral("Docs"));
    // Moves away from Schedule first; otherwise row 0 after showing would prove nothing.
    chooseCategory(7);
    job_->show();
    // Gives work queued by show() a chance to run before the results are read.
    QApplication::processEvents();
    EXPECT_TRUE(job_->FormShown);
    // The marker for a running show handler has to be off again once it is done.
    EXPECT_FALSE(job_->InFormShow);
    EXPECT_EQ(job_->OriginalProfileName, QStringLiteral("Docs"));
    EXPECT_EQ(job_->lbAdvanced->currentRow(), 0);
    EXPECT_EQ(activeSheet(), QStringLiteral("tsSchedule"));
    EXPECT_TRUE(messages.Messages.isEmpty());
    job_->hide();

    // The show handler reads the clock, so a throwing Now makes it fail partway. The error has to
    // end up in the recorder, and the dialog must still come up.
    job_->Now = []() -> TDateTime { throw std::runtime_error("clock stopped"); };
    job_->show();
    QApplication::processEvents();
    // Has to stop the test on a mismatch, because the next lines read the first message.
    ASSERT_EQ(messages.Messages.size(), 1);
    // Only the two ends of the message are fixed: the handler's name in front and the exception's
    // text at the end. What stands between them is left open.
    EXPECT_TRUE(messages.Messages[0].startsWith(QStringLiteral("Error in FormShow, "))) << messages.Messages[0].toStdString();
    EXPECT_TRUE(messages.Messages[0].endsWith(QStringLiteral(": clock stopped"))) << messages.Messages[0].toStdString();
    EXPECT_TRUE(job_->isVisible());
    job_->hide();
    // The recorder is a local object, so the host has to let go of it before the test returns.
    SetQuestionHost(nullptr);
}

// Disables by the link and enables again by a click on the image, so both ways of toggling are
// covered and must agree on state, image and caption.
TEST_F(ProfileSettingsDialog, DisablingTogglesBothImagesAndTheLinkCaption) {
    job_->hllDisableProfileClick();
    EXPECT_TRUE(job_->DisabledShown());
    // The dialog is never shown in this test, and a child of an unshown window never counts as
    // visible. isHidden() looks at the widget's own setting and works regardless.
    EXPECT_FALSE(job_->imDisabled2->isHidden());
    EXPECT_EQ(job_->hllDisableProfile->text(), QStringLiteral("Disabled - click here to enable"));
    // A bare release over the image is enough to toggle; no press is sent first. The set of held
    // buttons is empty, as it is once the button has been let go.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(job_->imDisabled2, &release);
    EXPECT_FALSE(job_->DisabledShown());
    EXPECT_TRUE(job_->imDisabled2->isHidden());
    EXPECT_EQ(job_->hllDisableProfile->text(), QStringLiteral("Disable this profile"));
    // Cleared by hand because the toggling above may have set it. After that, only the edit in the
    // next line can turn it on.
    main_.ModifiedFlag = false;
    job_->edDatabaseName->setText(QStringLiteral("other"));
    EXPECT_TRUE(main_.ModifiedFlag);
}

TEST_F(ProfileSettingsDialog, EachModeShowsItsDescriptionAndConfigureButton) {
    // One operation mode: its button, how its description begins, whether it can be configured and
    // the character kept for it in CurrentModeChar. Standard Copying comes last, so checking it is
    // a real change from Move Files and turns the Configure button off again.
    struct {
        QRadioButton* Mode;
        const char* Begins;
        bool Configurable;
        QChar Char;
    } cases[] = {
        {job_->rbVestrel, "Vestrel is mostly used for two-way synchronization.", true, u'S'},
        {job_->rbExactMirror, "<html>Exact Mirror will copy and delete files as needed to create", true, u'E'},
        {job_->rbMoveFiles, "Move Files To Destination will move the files", true, u'M'},
        {job_->rbStandardCopying, "Standard Copying will copy new, missing, or modified files", false, u'C'},
    };
    // Before any mode is picked there is nothing to configure.
    EXPECT_FALSE(job_->btConfigure->isEnabled());
    // Exact Mirror and Move Files work in one direction only.
    job_->cbRightToLeft->setChecked(false);
    for (auto& c : cases) {
        c.Mode->setChecked(true);
        // Only the beginning is compared, so the rest of a description can be reworded freely.
        // Exact Mirror's starts with an html tag because it carries a link.
        EXPECT_TRUE(job_->lbSyncOp->text().startsWith(QLatin1String(c.Begins))) << c.Begins;
        EXPECT_EQ(job_->btConfigure->isEnabled(), c.Configurable) << c.Begins;
        EXPECT_EQ(job_->CurrentModeChar, c.Char);
    }
    job_->rbExactMirror->setChecked(true);
    // The link's target is "1", the value lbSyncOpLinkClick acts on when it opens the unattended
    // sheet. Changing one without the other would leave a dead link.
    EXPECT_TRUE(job_->lbSyncOp->text().contains(QStringLiteral("<a href=\"1\">Safety>Unattended</a>")));
    // While filling, the description waits for the re-applied rules.
    main_.SilentChange = true;
    // The button changes at once, but with SilentChange set the mode character stays at Exact
    // Mirror's 'E'.
    job_->rbMoveFiles->setChecked(true);
    EXPECT_EQ(job_->CurrentModeChar, u'E');
    // Applying the rules by hand catches up with the button, even though SilentChange is still
    // set. Code that fills the dialog has to make this call at the end, or description and mode
    // lag behind the buttons.
    job_->CheckUIDependencies();
    EXPECT_EQ(job_->CurrentModeChar, u'M');
    main_.SilentChange = false;
}

// Three clicks: statistics, summary, and statistics again with a run that fails. Afterwards no
// progress window may be left, and the failure must have been reported.
TEST_F(ProfileSettingsDialog, InformationButtonsRunTheProfileAndLeaveNoProgressWindow) {
    TMessageRecorder messages;
    SetQuestionHost(&messages);
    std::vector<std::pair<bool, bool>> runs;
    bool fail = false;
    // Stands in for the profile run. It notes its two flags and starts the shared progress window
    // but never closes it, so closing is left to the button handlers.
    job_->RunEditedProfile = [&](bool VerifyOnly, bool SummaryOnly) {
        runs.emplace_back(VerifyOnly, SummaryOnly);
        FProgress()->Start(QStringLiteral("Counting"), 100);
        // Thrown after the progress window was started, so the failing run leaves it open just as
        // the good ones do.
        if (fail) throw std::runtime_error("no such folder");
    };
    job_->btVerifyNow->click();
    job_->btShowSummary->click();
    fail = true;
    // The exception has to be caught in the button's handler, since Qt does not support exceptions
    // passing through its signal delivery.
    EXPECT_NO_THROW(job_->btVerifyNow->click());
    // The failed run counts too, because its flags are noted before it throws.
    ASSERT_EQ(runs.size(), 3u);
    // The statistics button asks for verification only and the summary button for the summary
    // only; the two flags are never both set.
    EXPECT_EQ(runs[0], std::make_pair(true, false));
    EXPECT_EQ(runs[1], std::make_pair(false, true));
    EXPECT_FALSE(FProgress()->Visible());
    // Guards the call to first() below, which needs a list that is not empty.
    ASSERT_FALSE(messages.Messages.isEmpty());
    EXPECT_TRUE(messages.Messages.first().contains(QStringLiteral("no such folder")))
        << messages.Messages.join(u'|').toStdString();
    SetQuestionHost(nullptr);
}

}  // namespace
