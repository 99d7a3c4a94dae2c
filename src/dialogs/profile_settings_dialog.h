// "Profile Settings" (TFJob): the modal dialog in which one profile is edited. Its main page holds
// the name, both base paths, the copying directions, the operation mode and the subfolder choice;
// its advanced group shows 28 tab sheets reached through 12 categories. The dialog never holds a
// profile: the form transfer (profile_form_transfer.h) fills its controls from a profile and builds
// a profile back from them.
//
// The main window's state the dialog consults (SilentChange, CanLaunchSubdialog, the storage
// fields) is reached through Main, which the owner sets before showing the dialog.
//
// GUI thread only. Failure contract: an exception in the show handler is shown through
// ESCWarning and the dialog stays open; focus requests that fail are ignored.
#pragma once

#include "app/branded_settings.h"
#include "dialogs/profile_settings_controls.h"
#include "dialogs/subdialog_controls.h"
#include "ui/base_form.h"
#include "ui/controls.h"

#include "foundation/date_time.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimeEdit>
#include <array>
#include <functional>
#include <initializer_list>
#include <memory>

class TFSyncMain;
class TFExactMirror;
class TFMorePaths;
class TProfileSettingsForms;

// The tab positions of pgAdvanced, in their fixed order.
enum TJobSheet : int {
    tsSchedulePos, tsScheduleMorePos, tsWeekdaysAndTimeWindowPos, tsMonitoringPos, tsInclusionsPos,
    tsExclusionsPos, tsGeneralFiltersPos, tsAgeAndSizePos, tsFoldersPos, tsFilesPos, tsDeletedFilesPos,
    tsMoreFilesPos, tsFileAccessPos, tsWaitAndRetryPos, tsSpecialPos, tsDatabasePos, tsVersioningPos,
    tsSyntheticBackupsPos, tsVersioningMorePos, tsJobPos, tsComparisonPos, tsComparisonMorePos,
    tsAttendedPos, tsSpecialSafetyPos, tsUnattendedPos, tsZippingPos, tsEncryptionPos, tsInformationPos,
    JobSheetCount
};

// What the loaded branding asks of the profile dialog; without a branding the answers are those of
// the plain program (protocols offered, nothing hidden or selected by itself).
bool BrandingOffersInternetProtocols();
bool BrandingHidesRemoteSettingsDialog();
bool BrandingDetectsUnchangedOnWebDAV();
bool BrandingSelectsVestrelForTwoWay();
// The destination types the main window's combo box lists; empty while it is hidden.
QStringList MainWindowDestinationTypes();

// The sheet positions of category Index of lbAdvanced; the last category ("Information") for an
// index outside the list, -1 included.
std::initializer_list<int> CategorySheets(int Index);

class TFJob : public tZQForm {
public:
    explicit TFJob(QWidget* Parent = nullptr);
    ~TFJob() override;

    // The main window whose flags and storage fields the handlers use (not owned; may be null).
    TFSyncMain* Main = nullptr;

    // ---- Fields besides the controls
    bool InFormShow = false;
    bool AllowThisResize = false;
    TDateTime FormShownTime = 0;
    TFExactMirror* FExactMirror = nullptr;
    // The intermediate-path dialog, made when first needed (owned through Qt's parent).
    TFMorePaths* FMorePaths = nullptr;
    bool FormShown = false;
    bool ProfileNameChanged = false;
    QString OriginalProfileName;
    QChar CurrentModeChar = u'C';
    int EditSubfoldersResult = 0;

    // ---- Hooks the main window supplies (stand-ins answer as the Part's stand-ins do)
    std::function<bool(bool)> EditLeftFTPPath;
    std::function<bool(bool)> EditRightFTPPath;
    // Runs the subfolder selection; its result.
    std::function<int()> AdvEditSubfoldersList;
    // Opens the mask text editor: title and text in, edited text out; false when cancelled. The
    // default is the program's text window, editable, remembered as "FMasks".
    std::function<bool(const QString& Title, QString& Text)> EditMaskText;
    // Runs the edited profile for its statistics (VerifyOnly) or its details (SummaryOnly).
    std::function<void(bool VerifyOnly, bool SummaryOnly)> RunEditedProfile;
    // Asks for a base folder; false when none was chosen (default: the program's folder dialog).
    std::function<bool(const QString& Title, const QString& Initial, QString& Folder)> BrowseForFolder;
    // The seconds since FormShownTime (a test replaces the clock).
    std::function<TDateTime()> Now;
    // The sub-dialogs that belong to this dialog (set by their owner; may be null).
    TProfileSettingsForms* Forms = nullptr;
    // Stores the edited profile under Name, asking before overwriting; false when it was not
    // stored. Unset: whoever showed the dialog reads and stores it after OK.
    std::function<bool(const QString& Name)> SaveSettingsAs;
    // Stores the edited profile under a name it asks for; false when it was not stored.
    std::function<bool()> SaveAs;

    // ---- Main page
    QTabWidget* PageControl1;
    QWidget* tsMain;
    QLabel* lbProfileName;
    QLineEdit* edProfileName;
    QLabel* imDisabled1;
    QLabel* imDisabled2;
    THotLinkLabel* hllDisableProfile;
    QGroupBox* gbBasePaths;
    QLineEdit* edLeftPath;
    QLineEdit* edRightPath;
    QPushButton* btLeftPath;
    QPushButton* btRightPath;
    QPushButton* btLeftFTP;
    QPushButton* btRightFTP;
    QComboBox* cbDestinationType;
    QLabel* imBi;
    QLabel* imL2R;
    QLabel* imR2L;
    QGroupBox* gbDirections;
    QCheckBox* cbLeftToRight;
    QCheckBox* cbRightToLeft;
    QGroupBox* gbSubfolders;
    QRadioButton* rbNoSubfolders;
    QRadioButton* rbAllSubfolders;
    QRadioButton* rbSelectedSubfolders;
    QPushButton* btChooseFolders;
    QGroupBox* gbSyncOp;
    QRadioButton* rbStandardCopying;
    QRadioButton* rbVestrel;
    QRadioButton* rbExactMirror;
    QRadioButton* rbMoveFiles;
    QLabel* lbSyncOp;
    QPushButton* btConfigure;
    QGroupBox* gbAdvanced;
    QListWidget* lbAdvanced;
    QScrollArea* sbAdvanced;
    QTabWidget* pgAdvanced;
    QPushButton* btDefaults;
    QPushButton* btOK;
    QPushButton* btCancel;
    QPushButton* btSaveAs;

    // ---- The 28 sheets, by position
    std::array<QWidget*, JobSheetCount> Sheets{};
    QWidget *tsSchedule, *tsScheduleMore, *tsWeekdaysAndTimeWindow, *tsMonitoring, *tsInclusions, *tsExclusions,
        *tsGeneralFilters, *tsAgeAndSize, *tsFolders, *tsFiles, *tsDeletedFiles, *tsMoreFiles, *tsFileAccess,
        *tsWaitAndRetry, *tsSpecial, *tsDatabase, *tsVersioning, *tsSyntheticBackups, *tsVersioningMore, *tsJob,
        *tsComparison, *tsComparisonMore, *tsAttended, *tsSpecialSafety, *tsUnattended, *tsZipping, *tsEncryption,
        *tsInformation;

    // Schedule
    QCheckBox* cbScheduled;
    QRadioButton* rbRunEveryDay;
    QTimeEdit* pickTime2;
    QRadioButton* rbRunEvery;
    QLineEdit *edDays, *edHours, *edMinutes, *edSecs;
    QRadioButton* rbMonthly;
    QRadioButton* rbOnlyOnce;
    QCheckBox* cbSpecifyNextRun;
    QDateEdit* pickDate;
    QTimeEdit* pickTime;
    QCheckBox* cbIdleIntervals;
    // More
    QCheckBox *cbRunUponStartup, *cbRunUponShutdown, *cbRandomDelay;
    QLineEdit* edRandomDelay;
    QCheckBox* cbHandleMissedJobs;
    QLabel* lbAdditionalTimes;
    TCheckedTimeEdit *dtAdditional1, *dtAdditional2, *dtAdditional3, *dtAdditional4;
    // Weekdays and time window
    QGroupBox* gbWeekdays;
    QCheckBox *cbMonday, *cbTuesday, *cbWednesday, *cbThursday, *cbFriday, *cbSaturday, *cbSunday;
    QCheckBox* cbTimeWindow;
    QTimeEdit *dtMinTime, *dtMaxTime;
    QCheckBox *cbIgnoreTimeWindowOnWeekends, *cbStopRunningProfiles, *cbInterruptMiddleOfFile;
    // Monitoring
    QCheckBox* cbMonitorChanges;
    QPushButton* btRealTime;
    QCheckBox* cbCheckNetwork;
    QLineEdit *edMins3, *edSecs3;
    QCheckBox* cbUseMinimumPause;
    QLineEdit *edPauseHours, *edPauseMinutes;
    // Inclusions
    QLabel* Label2;
    QComboBox* cbFileMasks;
    THotLinkLabel* hllExpand;
    QCheckBox *cbFolderMasks, *cbRestrictions, *cbCopyBackupFiles;
    QLabel* Label11;
    // Exclusions
    QLabel* Label4;
    QComboBox* cbExcludeMasks;
    THotLinkLabel* hllExpandExclusions;
    QRadioButton *rbMasksDontCopy, *rbMasksIgnoreTotally;
    QLabel* Label12;
    // General filters
    QCheckBox *cbHiddenFolders, *cbHiddenFiles, *cbNeedArchiveFlags, *cbClearArchiveFlags, *cbFollowJunctionPoints;
    // Age and size
    QCheckBox* cbFilterSizes;
    QLineEdit *edMinSize, *edMaxSize;
    QCheckBox* cbFilterTimestamps;
    QDateEdit *dtMinDate, *dtMaxDate;
    QCheckBox* cbDateiDatum;
    QComboBox* comboDateiDatum;
    QLineEdit *edDateiTage, *edDateiStunden, *edDateiMinuten;
    TUpDown *UpDown1, *UpDown2, *UpDown3;
    QCheckBox* cbTimeFilterFolders;
    QRadioButton *rbLastMod, *rbCreation;
    QCheckBox* cbTargetDate;
    QDateEdit* dtTargetDate;
    QTimeEdit* dtTargetTime;
    // Folders
    QCheckBox *cbMorePaths, *cbCreateNewFolderEachDay, *cbIncludeTimeInCreatedFolderNames, *cbFlatRightSide,
        *cbFlatRightCopyLatest, *cbRemoveEmptyFolders, *cbEmptyFolders;
    // Files
    QCheckBox* cbDetectMoved;
    QRadioButton *cbAdjustOnLeft, *cbAdjustOnRight, *rbAdjustAuto;
    QCheckBox *cbRenamedFiles, *cbDontScanDest;
    QLineEdit* edMaxParallelCopiers;
    QCheckBox *cbVerifyAfterCopy, *cbRetryOnFailedVerification, *cbAutoResume, *cbBypassOSFileBuffering;
    // Deletions
    QGroupBox* gbRecycle;
    QCheckBox *cbRecycleOverwrittenFiles, *cbRecycleDeletedFiles, *cbMoveDeletedInto;
    QPushButton* btEditFoldersForDeletedFiles;
    QCheckBox *cbDeleteOlderVersionsPermanently, *cbDoubleCheckDeletions, *cbDontDeleteFiles;
    // More files
    QCheckBox *cbAlwaysAppend, *cbLargerMeansNewer, *cbCheckExistenceDuringCopying, *cbCompareAgainDuringCopying,
        *cbSpeedLimit;
    QLineEdit* edSpeedLimit;
    QCheckBox *cbIgnoreGlobalLimits, *cbWindowsAPI, *cbPreserveLastAccess, *cbDontMirrorTimestamps, *cbCopyOnly;
    QLineEdit* edCopyOnly;
    QCheckBox *cbDontReplaceFiles, *cbDontAddFiles;
    // File access
    TItemRadioGroup* rgVolumeShadowing;
    QCheckBox *cbAdvancedVSSSettings, *cbDatabase, *cbCheckDestWriteable, *cbTakeOwnershipAllowed;
    // Waiting and retrying
    QCheckBox *cbWait, *cbTolerateDisconnections;
    QLineEdit* edWaitMins;
    QGroupBox* gbRerun;
    QCheckBox *cbRetryFileList, *cbRetryProfile;
    QLineEdit* edRetryAfterSeconds;
    QRadioButton *rbRetryOnce, *rbInfiniteRetries, *rbMaxRetries;
    QLineEdit* edMaxRetries;
    QCheckBox* cbAvoidLockedFilesRerun;
    // Special features
    QCheckBox *cbPartialFileUpdating, *cbUseRemoteMD5Service, *cbPartialFastMode, *cbDontFallBackFromPartial,
        *cbPartialRemoteOneByOne, *cbSecurityAndShares, *cbAlternateDataStreams, *cbCacheDestination, *cbCacheSource,
        *cbRedownloadServerModifiedUploads, *cbLeftRemoteListing, *cbRightRemoteListing,
        *cbDifferentRemoteServiceFolder;
    QLineEdit* edTargetVolumeLabel;
    // Database
    QLineEdit* edDatabaseName;
    QCheckBox* cbDBReadOnly;
    QLineEdit *edDBLeftBasePath, *edDBRightBasePath;
    // Versioning
    QCheckBox* cbMultipleVersions;
    QLineEdit* edMaxVersions;
    QCheckBox *cbStoreTimeStampsInNameR, *cbUseVersionsFolder;
    QLineEdit* edVersionsFolder;
    QCheckBox *cbOlderSubfolder, *cbOlderTree, *cbVersioningOnlyRight;
    // Synthetic backups
    QCheckBox *cbSyntheticBackups, *cbUseCheckpoints;
    QComboBox *cbCPStrategy, *cbNewCPInterval;
    QCheckBox* cbCompleteCopyIf;
    QLineEdit* edCompleteCopyThreshold;
    QCheckBox* cbRemoveOldIncrementals;
    QLineEdit* edRemoveIncrementalsOlderThanDays;
    QComboBox* cbRemoveCheckpoints;
    QCheckBox *cbAllAgainstCheckpoint, *cbKeepOnlyXIfAllBlocksChange;
    // Versioning more
    QCheckBox *cbDoNotDemangleLeft, *cbDoNotDemangleRight, *cbRemoveParenthesizedVersions, *cbRemove12Versioning,
        *cbCleanUpVersions, *cbUTC;
    // Job
    QCheckBox *cbUA_WhenScheduled, *cbUnattended, *cbRunAsUser, *cbNetworkConnections, *cbExecute, *cbOverrideEmail,
        *cbVolumeLabel, *cbUseCheckboxesInPreview;
    TCheckGroup* cbShutdown;
    QCheckBox *cbCheckFreeSpace, *cbExternalCopying;
    // Comparison
    QGroupBox* gbSizeIdentical;
    QCheckBox* cbIgnore2Secs;
    QLineEdit* edMaxSeconds;
    TUpDown* udMaxSeconds;
    QCheckBox* cbIgnore1Hour;
    QLineEdit* edMaxHours;
    TUpDown* udExactHour;
    QCheckBox *cbIgnoreTimestamp, *cbIgnoreSeconds;
    TItemRadioGroup* rgWhenSizeIsDifferentDo;
    // Comparison more
    QCheckBox *cbAlwaysCopy, *cbBinaryComparison, *cbRemoteMD5VerificationLeft, *cbRemoteMD5VerificationRight,
        *cbAdjustCase, *cbVerifyResults, *cbAttributeComparison, *cbAdjustFolderTimes, *cbDetectHardLinks,
        *cbEnforceHardLinks;
    QPushButton* btVerifyNow;
    // Attended
    QGroupBox* gbAttendedWarnings;
    QCheckBox *cbWarnReadOnly, *cbWarnLarger, *cbWarnDeletions, *cbWarnNewer, *cbWarnMoving;
    // Special safety
    QCheckBox* cbWarnDeleting;
    QLineEdit* edWarnDeleting;
    QCheckBox *cbWarnDeletingFolder, *cbWarnDeletingFolderPerc;
    QLineEdit* edWarnDeletingFolderPerc;
    QLabel* lbSpecialSafetyHint;
    // Unattended
    QCheckBox *cbUA_OverwriteReadOnly, *cbUA_OverwriteLarger, *cbUA_OverwriteNewer, *cbUA_DeleteFiles;
    QLineEdit* edMaxDelete;
    QCheckBox* cbUnattendedSpecialWarnings;
    // Zipping
    QCheckBox *cbCompressIndividually, *cbUseZIPPackages;
    QPushButton* btZIPPackageSettings;
    QCheckBox *cbUnzipAll, *cbZipDirectlyToDest, *cbLimitZipSize;
    QLineEdit* edMaxZipSize;
    // Encryption
    QCheckBox* cbEncryption;
    QComboBox* cbEncryptionMethod;
    QLineEdit *edEncryptionPassword, *edConfirm;
    QCheckBox* cbDecryptR2L;
    // Information
    QLabel *lbLastRun, *lbLastRunResult, *lbLastSuccess, *lbLastSuccessResult;
    QPushButton *btShowSummary, *btShowLogs;

    // ---- Operations
    // Shows exactly the sheets of the selected category and activates the right one.
    void lbAdvancedClick();
    void pgAdvancedChange();
    void lbSyncOpLinkClick(const QString& Link);
    void lbSpecialSafetyHintLinkClick(const QString& Link);
    void hllDisableProfileClick();
    void HandleDisabledUI();
    void edProfileNameChange();
    void rbSelectedSubfoldersMouseUp();
    void btChooseFoldersClick();
    void hllExpandClick();
    void hllExpandExclusionsClick();
    void btOKClick();
    void btCancelClick();
    bool CheckifOKtoSave();
    void btSaveAsClick();
    void btDefaultsClick();
    void btLeftFTPClick();
    void btRightFTPClick();
    void btLeftPathClick();
    void btRightPathClick();
    void cbDestinationTypeClick();
    // ---- Branded destinations
    // The destination-type combo box as the branded routines read it.
    TDestinationChoice DestinationChoice() const;
    // The hidden destination prefix and the right path edit joined with "/".
    QString EffectiveRightPath() const;
    // The chosen destination type has a URL of its own.
    bool DestinationIsPreset() const;
    // Completes the right side from the chosen destination or the fixed server, and with
    // ApplyProtocol presets the right connection settings for it; true when the right side may be
    // used. Nothing happens without a branding.
    bool CompleteBrandedRightSide(bool ApplyProtocol);
    // The completion the path buttons start with: only for a remote right side or a destination
    // type with a URL.
    bool CompleteBrandedRightSideForBrowsing();
    // The Internet buttons and the destination types the branding offers.
    void ShowBrandedControls();
    void btVerifyNowClick();
    void btShowSummaryClick();
    void btShowLogsClick();
    // The profile is disabled: the first image is shown.
    bool DisabledShown() const { return !imDisabled1->isHidden(); }
    // Re-applies the enabling that depends on other controls.
    void CheckUIDependencies();
    void AdjustManyThingsRelatedToCopyingDirection();
    void HandleSyncOpChanged(bool ConsiderChange, bool EvenIfSilentChange);
    bool DoSaveAs(bool Check);

    // ---- Rules between the controls (profile_settings_rules.cpp)
    void CheckScheduleUIDependencies();
    void HandleScheduleKindChanged(int Value);
    void SyncMovedFilesChoice(int Value);
    void rbStandardCopyingClick();
    void rbVestrelClick();
    void rbExactMirrorClick();
    void rbMoveFilesClick();
    void btConfigureClick();
    void cbLeftToRightClick();
    void cbDetectMovedClick();
    void cbAdjustOnLeftClick();
    void cbAdjustOnRightClick();
    void rbAdjustAutoClick();
    void cbScheduledClick();
    void cbSpecifyNextRunClick();
    // Moves the specified next run forward by the interval until it lies at least 15 seconds ahead.
    void cbScheduledChange();
    void rbRunEveryDayClick();
    void rbRunEveryClick();
    void rbOnlyOnceClick();
    void rbMonthlyClick();
    void edDaysChange();
    void edSecsChange();
    void edMinutesChange();
    void pickTime2Change();
    void pickTimeChange();
    void pickDateChange();
    void cbTimeWindowClick();
    void cbCheckNetworkClick();
    void cbWarnDeletingClick();
    void cbWarnDeletingFolderPercClick();
    void cbUA_DeleteFilesClick();
    void cbSpeedLimitChange();
    void cbCopyOnlyClick();
    void cbFilterSizesChange();
    void cbTargetDateClick();
    void cbIgnore1HourClick();
    void cbIgnore2SecsClick();
    void cbDetectHardLinksClick();
    void cbCheckExistenceDuringCopyingClick();
    void cbFlatRightSideChange();
    void cbCreateNewFolderEachDayClick();
    void cbLeftRemoteListingClick();
    void cbLimitZipSizeClick();
    void cbRandomDelayClick();
    void cbWaitClick();
    void cbDatabaseClick();
    void cbRetryAfterChange();
    void cbFilterTimestampsChange();
    void cbDateiDatumClick();
    void cbVerifyAfterCopyClick();
    void cbOlderSubfolderClick();
    void cbOlderTreeClick();
    void cbUseVersionsFolderClick();
    void edVersionsFolderExit();
    void cbMultipleVersionsClick();
    void cbStoreTimeStampsInNameRClick();
    void cbSyntheticBackupsClick();
    void cbPartialFileUpdatingClick();
    void cbCompressIndividuallyClick();
    void cbUseZIPPackagesClick();
    void cbEncryptionClick();
    void cbEncryptionMethodChange();
    void cbMoveDeletedIntoEnabling();
    void cbVolumeLabelChange();
    void EditZIPPackageSettings(bool UncheckOnCancel);
    void cbMonitorChangesClick();

    // ---- Boxes that open a sub-dialog (profile_settings_launchers.cpp)
    void cbExecuteClick();
    void btNetworkConnectionsClick();
    void cbCacheDestinationClick();
    void cbSecurityAndSharesClick();
    void cbAlternateDataStreamsClick();
    void cbMoveDeletedIntoClick();
    void cbRestrictionsClick();
    void cbFolderMasksClick();
    void btRunAsUserClick();
    void cbMorePathsClick();
    void cbExternalCopyingClick();
    void cbDifferentRemoteServiceFolderClick();
    void cbAdvancedVSSSettingsClick();
    void cbOverrideEmailClick();
    // Opens the Vestrel settings for this profile and copies an OK into this dialog; true on OK.
    bool ConfigureVestrel();
    // The show steps; ShowHandler raises what a step raises, FormShow reports it.
    void FormShow();
    void ShowHandler();
    void FormClose();

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    // A click on either "disabled" image toggles the profile as the link does.
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    bool silent() const;
    void buildMainPage();
    void buildSheets();
    void buildScheduleSheets();
    void buildFilterSheets();
    void buildFileSheets();
    void buildSpecialSheets();
    void buildVersioningSheets();
    void buildSafetySheets();
    void buildZipSheets();
    void selectSheet(QWidget* Sheet);
    void editMasks(QLabel* Caption, QComboBox* Field);
    void connectRules();
    void selectMode(QRadioButton* Mode);
    void selectSide(QRadioButton* Side);
    void detectMovedEnabling();
    void clearCacheChecks();
    void setButtonsEnabled(bool On);
    // Shows the sheet of a category and focuses a control on it (a failing focus is ignored).
    void showControl(int Category, QWidget* Sheet, QWidget* Control);
    bool runSaveChecks();
    void launchSubDialog(QCheckBox* Box, const std::function<void()>& Run);
    // While it lives, the sub-dialogs use the main window's storage fields and this dialog's paths.
    class TSubDialogHostScope {
    public:
        explicit TSubDialogHostScope(TFJob& Job);
        ~TSubDialogHostScope();
        TSubDialogHostScope(const TSubDialogHostScope&) = delete;
        TSubDialogHostScope& operator=(const TSubDialogHostScope&) = delete;

    private:
        std::unique_ptr<IProfileSubDialogHost> host_;
        IProfileSubDialogHost* before_ = nullptr;
    };
    void runForInformation(bool VerifyOnly, bool SummaryOnly);
};
