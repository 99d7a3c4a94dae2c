/*
 * Moves a profile's settings between the fields of tProfile and the controls of the settings
 * dialogs, in both directions. WriteOptionsToForm first tidies the profile's times, fills the
 * controls and the store members of TFSyncMain, and ends by taking an options snapshot of the
 * profile. ReadOptionsFromForm starts from that snapshot, so settings without a control survive,
 * then overwrites field after field from controls and stores, and finally looks at the next run
 * time. Tables of member pointers serve both directions for plain boxes and flag bits. Smaller
 * read and write pairs handle the exact mirror, Vestrel and web or SSH parts. A value changed in
 * one direction must keep its counterpart in step, or showing and reading a profile would alter
 * it.
 */
#include "dialogs/profile_form_transfer.h"

#include "dialogs/profile_settings_dialog.h"
#include "dialogs/profile_settings_sizes.h"
#include "dialogs/deleted_files_dialogs.h"
#include "dialogs/exact_mirror_dialog.h"
#include "dialogs/realtime_settings_dialog.h"
#include "dialogs/security_dialogs.h"
#include "dialogs/small_profile_dialogs.h"
#include "dialogs/vestrel_dialog.h"

#include "app/app_profile.h"
#include "app/branded_settings.h"
#include "app/sync_main.h"
#include "app/wizard_transfer.h"

#include "filesystem/display_texts.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/basics.h"
#include "foundation/date_format.h"
#include "foundation/date_texts.h"
#include "foundation/file_name_cleaning.h"
#include "foundation/path_utils.h"
#include "foundation/remote_path.h"
#include "foundation/string_utils.h"
#include "profile/timer_log.h"
#include "ui/destination_caching_dialog.h"
#include "ui/email_override_dialog.h"

#include <QComboBox>
#include <QSignalBlocker>
#include <algorithm>
#include <cmath>

namespace {

// Stands for "no limit" in MaxPackageSize. The read stores it when the limit box is clear, and the
// write treats this value and anything above it as unlimited.
constexpr int64_t kNoZipLimit = int64_t(1) << 40;
// 64 shifted left by 30 is 68719476736, the maximum file size taken when the edit holds no usable
// size.
constexpr int64_t kDefaultMaxSize = int64_t(64) << 30;
// 5 * 1024 * 1024. It replaces both package sizes when their edit is unreadable or the number is
// below the smallest one accepted.
constexpr int64_t kDefaultPackageSize = 5242880;
// A TDateTime counts in days, so seconds are divided by 86400. A next run less than this far ahead
// is treated as already passed.
constexpr TDateTime kFifteenSeconds = 15.0 / 86400.0;

// The number in an edit, Default when it holds none.
int number(const QLineEdit* Edit, int Default) {
    // The whole trimmed text must be an int: "12x", an empty edit and a number too large for int
    // all give Default. A typed 0 is a valid number and is returned as 0, so callers that can't
    // use 0 clamp the result themselves.
    bool ok = false;
    const int v = Edit->text().trimmed().toInt(&ok);
    return ok ? v : Default;
}

void show(QLineEdit* Edit, int64_t Value) { Edit->setText(QString::number(Value)); }

// A radio button of an exclusive group is set by checking the one that holds; checking false
// would be ignored by the group anyway.
void setRadio(QAbstractButton* Button, bool Value) {
    // Because false does nothing, a pair or group of buttons needs one call per button with
    // conditions of which one holds. With a single call the button left by an earlier profile
    // could stay checked.
    if (Value) Button->setChecked(true);
}

// A time whose seconds are 59 moves up to the next full minute, one whose seconds are 1 down to
// the full minute; the date stays.
void snapTimeOfDay(TDateTime& T) {
    // NaN and infinity have no day or second to work on, and llround has no defined result for
    // them, so they are left as they are.
    if (!std::isfinite(T)) return;
    const double day = std::floor(T);
    const double frac = T - day;
    // Rounding to whole seconds absorbs the error of the binary day fraction. For 08:29:59 secs is
    // 30599 and s is 59, so the time becomes 30600 seconds, 08:30:00; 08:29:01 becomes 08:29:00.
    // Other seconds leave T untouched. At 23:59:59 the result is day + 1, the midnight that begins
    // the next day.
    const int64_t secs = std::llround(frac * 86400.0);
    const int s = int(secs % 60);
    if (s == 59)
        T = day + double(secs + 1) / 86400.0;
    else if (s == 1)
        T = day + double(secs - 1) / 86400.0;
}

// Is the control switched off by a rule of the dialog (not merely because the dialog is)?
bool explicitlyDisabled(const QWidget* W) { return W->testAttribute(Qt::WA_ForceDisabled); }

// The boxes of the dialog that carry one Boolean field each.
struct TBoxField {
    // Member pointers let one row serve both directions: the read assigns the field from the box,
    // the write checks the box from the field.
    QCheckBox* TFJob::*Box;
    bool tSyncProfileBase::*Field;
};

// A new plain box needs just a row here to be shown and read back. Fields that depend on more than
// their own box, such as UseMinimumPause or CompareAgainDuringCopying, stay out and are handled by
// hand in both methods.
const TBoxField kBoxFields[] = {
    {&TFJob::cbIgnore2Secs, &tSyncProfileBase::IgnoreSmallTimeDifferences},
    {&TFJob::cbIgnore1Hour, &tSyncProfileBase::IgnoreExactHourDifferences},
    {&TFJob::cbIgnoreTimestamp, &tSyncProfileBase::IgnoreTimestamp},
    {&TFJob::cbIgnoreSeconds, &tSyncProfileBase::IgnoreSeconds},
    {&TFJob::cbScheduled, &tSyncProfileBase::ScheduledNormally},
    {&TFJob::cbSpecifyNextRun, &tSyncProfileBase::SpecifyNextRun},
    {&TFJob::cbIdleIntervals, &tSyncProfileBase::IntervalIsIdleTimeBetweenRuns},
    {&TFJob::cbDatabase, &tSyncProfileBase::DatabaseSafe},
    {&TFJob::cbWait, &tSyncProfileBase::Wait},
    {&TFJob::cbTolerateDisconnections, &tSyncProfileBase::TolerateDisconnections},
    {&TFJob::cbRemove12Versioning, &tSyncProfileBase::Remove12Versioning},
    {&TFJob::cbCleanUpVersions, &tSyncProfileBase::CleanUpVersions},
    {&TFJob::cbCheckDestWriteable, &tSyncProfileBase::CheckDestWriteable},
    {&TFJob::cbTakeOwnershipAllowed, &tSyncProfileBase::TakeOwnershipAllowed},
    {&TFJob::cbCheckNetwork, &tSyncProfileBase::CheckNetwork},
    {&TFJob::cbMonitorChanges, &tSyncProfileBase::MonitorChanges},
    {&TFJob::cbLeftToRight, &tSyncProfileBase::LeftToRight},
    {&TFJob::cbRightToLeft, &tSyncProfileBase::RightToLeft},
    {&TFJob::cbDetectMoved, &tSyncProfileBase::DetectMovedFiles},
    {&TFJob::cbRenamedFiles, &tSyncProfileBase::DetectRenamedFiles},
    {&TFJob::cbVerifyAfterCopy, &tSyncProfileBase::VerifyAfterCopy},
    {&TFJob::cbRetryOnFailedVerification, &tSyncProfileBase::RetryOnFailedVerification},
    {&TFJob::cbRemoteMD5VerificationLeft, &tSyncProfileBase::RemoteMD5VerificationLeft},
    {&TFJob::cbRemoteMD5VerificationRight, &tSyncProfileBase::RemoteMD5VerificationRight},
    {&TFJob::cbEmptyFolders, &tSyncProfileBase::CreateEmptyFolders},
    {&TFJob::cbRemoveEmptyFolders, &tSyncProfileBase::RemoveEmptyFolders},
    {&TFJob::cbUA_OverwriteReadOnly, &tSyncProfileBase::UA_OverwriteReadOnly},
    {&TFJob::cbUA_OverwriteLarger, &tSyncProfileBase::UA_OverwriteLarger},
    {&TFJob::cbUA_OverwriteNewer, &tSyncProfileBase::UA_OverwriteNewer},
    {&TFJob::cbUA_DeleteFiles, &tSyncProfileBase::UA_DeleteFiles},
    {&TFJob::cbRecycleOverwrittenFiles, &tSyncProfileBase::RecycleOverwrittenFiles},
    {&TFJob::cbRecycleDeletedFiles, &tSyncProfileBase::RecycleDeletedFiles},
    {&TFJob::cbDeleteOlderVersionsPermanently, &tSyncProfileBase::DeleteOlderVersionsPermanently},
    {&TFJob::cbHiddenFiles, &tSyncProfileBase::HiddenFiles},
    {&TFJob::cbHiddenFolders, &tSyncProfileBase::HiddenFolders},
    {&TFJob::cbUseVersionsFolder, &tSyncProfileBase::UseVersionsFolder},
    {&TFJob::cbOlderSubfolder, &tSyncProfileBase::OlderSubfolder},
    {&TFJob::cbVersioningOnlyRight, &tSyncProfileBase::VersioningOnlyRight},
    {&TFJob::cbOlderTree, &tSyncProfileBase::OlderTree},
    {&TFJob::cbRetryFileList, &tSyncProfileBase::RetryFileList},
    {&TFJob::cbRetryProfile, &tSyncProfileBase::RetryProfile},
    {&TFJob::cbAvoidLockedFilesRerun, &tSyncProfileBase::AvoidLockedFilesRerun},
    {&TFJob::cbSpeedLimit, &tSyncProfileBase::ObeySpeedLimit},
    {&TFJob::cbFilterSizes, &tSyncProfileBase::FilterSizes},
    {&TFJob::cbWarnReadOnly, &tSyncProfileBase::WarnReadOnly},
    {&TFJob::cbWarnNewer, &tSyncProfileBase::WarnNewer},
    {&TFJob::cbWarnLarger, &tSyncProfileBase::WarnLarger},
    {&TFJob::cbWarnDeletions, &tSyncProfileBase::WarnDeletions},
    {&TFJob::cbWarnMoving, &tSyncProfileBase::WarnMoving},
    {&TFJob::cbBypassOSFileBuffering, &tSyncProfileBase::BypassOSFileBuffering},
    {&TFJob::cbUseZIPPackages, &tSyncProfileBase::UseZIPPackages},
    {&TFJob::cbCompressIndividually, &tSyncProfileBase::CompressIndividuallyR},
    {&TFJob::cbUnzipAll, &tSyncProfileBase::UnzipAll},
    {&TFJob::cbZipDirectlyToDest, &tSyncProfileBase::ZipDirectlyToDest},
    {&TFJob::cbDecryptR2L, &tSyncProfileBase::DecryptR2L},
    {&TFJob::cbDifferentRemoteServiceFolder, &tSyncProfileBase::UseDifferentRemoteServicePaths},
    {&TFJob::cbNeedArchiveFlags, &tSyncProfileBase::NeedArchiveFlags},
    {&TFJob::cbClearArchiveFlags, &tSyncProfileBase::ResetArchiveFlags},
    {&TFJob::cbCreateNewFolderEachDay, &tSyncProfileBase::CreateNewFolderEachDay},
    {&TFJob::cbFlatRightSide, &tSyncProfileBase::FlatRightSide},
    {&TFJob::cbFlatRightCopyLatest, &tSyncProfileBase::FlatRightCopyLatest},
    {&TFJob::cbPreserveLastAccess, &tSyncProfileBase::PreserveLastAccess},
    {&TFJob::cbLeftRemoteListing, &tSyncProfileBase::LeftRemoteListing},
    {&TFJob::cbRightRemoteListing, &tSyncProfileBase::RightRemoteListing},
    {&TFJob::cbAdjustCase, &tSyncProfileBase::AdjustCase},
    {&TFJob::cbAttributeComparison, &tSyncProfileBase::AttributeComparison},
    {&TFJob::cbEnforceHardLinks, &tSyncProfileBase::EnforceHardLinks},
    {&TFJob::cbDetectHardLinks, &tSyncProfileBase::DetectHardLinks},
    {&TFJob::cbIgnoreGlobalLimits, &tSyncProfileBase::IgnoreGlobalLimits},
    {&TFJob::cbAdjustFolderTimes, &tSyncProfileBase::AdjustFolderTimes},
    {&TFJob::cbDontReplaceFiles, &tSyncProfileBase::DontReplaceFiles},
    {&TFJob::cbDontAddFiles, &tSyncProfileBase::DontAddFiles},
    {&TFJob::cbDontScanDest, &tSyncProfileBase::DontScanDest},
    {&TFJob::cbDontDeleteFiles, &tSyncProfileBase::DontDeleteFiles},
    {&TFJob::cbAlwaysCopy, &tSyncProfileBase::AlwaysCopy},
    {&TFJob::cbRedownloadServerModifiedUploads, &tSyncProfileBase::RedownloadServerModifiedUploads},
    {&TFJob::cbVerifyResults, &tSyncProfileBase::VerifyResults},
    {&TFJob::cbCopyBackupFiles, &tSyncProfileBase::CopyBackupFiles},
    {&TFJob::cbTimeFilterFolders, &tSyncProfileBase::TimeFilterFolders},
    {&TFJob::cbFollowJunctionPoints, &tSyncProfileBase::FollowJunctionPoints},
    {&TFJob::cbIncludeTimeInCreatedFolderNames, &tSyncProfileBase::IncludeTimeInCreatedFolderNames},
    {&TFJob::cbDontMirrorTimestamps, &tSyncProfileBase::DontMirrorTimestamps},
    {&TFJob::cbAlwaysAppend, &tSyncProfileBase::AlwaysAppend},
    {&TFJob::cbAutoResume, &tSyncProfileBase::AutoResume},
    {&TFJob::cbLargerMeansNewer, &tSyncProfileBase::LargerMeansNewer},
    {&TFJob::cbDoNotDemangleLeft, &tSyncProfileBase::DoNotDemangleLeft},
    {&TFJob::cbDoNotDemangleRight, &tSyncProfileBase::DoNotDemangleRight},
    {&TFJob::cbRemoveParenthesizedVersions, &tSyncProfileBase::RemoveParenthesizedVersions},
    {&TFJob::cbUTC, &tSyncProfileBase::MangleUTC},
    {&TFJob::cbPartialFileUpdating, &tSyncProfileBase::PartialFileUpdating},
    {&TFJob::cbUseRemoteMD5Service, &tSyncProfileBase::UseRemoteMD5Service},
    {&TFJob::cbDontFallBackFromPartial, &tSyncProfileBase::DontFallBackFromPartial},
    {&TFJob::cbPartialRemoteOneByOne, &tSyncProfileBase::PartialRemoteOneByOne},
    {&TFJob::cbPartialFastMode, &tSyncProfileBase::PartialFastMode},
    {&TFJob::cbCheckFreeSpace, &tSyncProfileBase::CheckFreeSpace},
    {&TFJob::cbWarnDeletingFolder, &tSyncProfileBase::WarnDeletingFolder},
    {&TFJob::cbUnattendedSpecialWarnings, &tSyncProfileBase::UnattendedSpecialWarnings},
    {&TFJob::cbRunUponShutdown, &tSyncProfileBase::RunUponShutDown},
    {&TFJob::cbRunUponStartup, &tSyncProfileBase::RunUponStartUp},
    {&TFJob::cbHandleMissedJobs, &tSyncProfileBase::HandleMissedJobs},
    {&TFJob::cbWindowsAPI, &tSyncProfileBase::StoredUseWindowsAPIForProfile},
    {&TFJob::cbCacheSource, &tSyncProfileBase::CacheSource},
    {&TFJob::cbDBReadOnly, &tSyncProfileBase::DBReadOnly},
    {&TFJob::cbUseCheckboxesInPreview, &tSyncProfileBase::UseCheckboxesInPreview},
    {&TFJob::cbCompleteCopyIf, &tSyncProfileBase::CompleteCopyIf},
    {&TFJob::cbRemoveOldIncrementals, &tSyncProfileBase::RemoveOldIncrementals},
    {&TFJob::cbAllAgainstCheckpoint, &tSyncProfileBase::BuildAllIncrementalsAgainstCheckpoints},
    {&TFJob::cbKeepOnlyXIfAllBlocksChange, &tSyncProfileBase::KeepOnlyXIfAllBlocksChange},
};

// The e-mail override boxes.
struct TEmailBox {
    // Works as TBoxField does, but for the e-mail dialog. The box for the copied files has three
    // states and can't be a row of this table.
    QCheckBox* TFOverrideEmailSettings::*Box;
    bool tSyncProfileBase::*Field;
};
const TEmailBox kEmailBoxes[] = {
    {&TFOverrideEmailSettings::cbNoEmail, &tSyncProfileBase::NoEmail},
    {&TFOverrideEmailSettings::cbNoLogFiles, &tSyncProfileBase::NoLogFileAttach},
    {&TFOverrideEmailSettings::cbOnlyWhenError, &tSyncProfileBase::EmailOnlyWhenError},
    {&TFOverrideEmailSettings::cbEmailAlways, &tSyncProfileBase::EmailAlways},
    {&TFOverrideEmailSettings::cbEmailIfNothing, &tSyncProfileBase::EmailIfNothing},
    {&TFOverrideEmailSettings::cbNoDriveMissingEmail, &tSyncProfileBase::NoDriveMissingEmail},
    {&TFOverrideEmailSettings::cbAddRecipients, &tSyncProfileBase::AddRecipients},
};

// The boxes of the security dialog and their bits.
struct TSecurityBit {
    QCheckBox* TFSecurityAndShares::*Box;
    int Flag;  // 0 SecurityFlag, 1 SecurityFlag2, 2 SharesFlag
    // A mask, not a bit number: the read ORs it into the field and the write tests it with a
    // bitwise and.
    int Bit;
};
// Some bits are taken outside the table. The read sets 64 in SecurityFlag, 32 in SecurityFlag2 and
// 1 in SharesFlag without asking a box, and the bits 4, 8 and 16 of SecurityFlag2 hold the number
// from the DENY edit. A new row must not reuse them.
const TSecurityBit kSecurityBits[] = {
    {&TFSecurityAndShares::cbCopyOwner, 0, 1},
    {&TFSecurityAndShares::cbCompareOwner, 0, 2},
    {&TFSecurityAndShares::cbCopyGroup, 0, 4},
    {&TFSecurityAndShares::cbCompareGroup, 0, 8},
    {&TFSecurityAndShares::cbCopyPermissions, 0, 16},
    {&TFSecurityAndShares::cbComparePermissions, 0, 32},
    {&TFSecurityAndShares::cbProcessBaseFolder, 0, 128},
    {&TFSecurityAndShares::cbFullProcessing, 1, 1},
    {&TFSecurityAndShares::cbTranslateSIDs, 1, 2},
    {&TFSecurityAndShares::cbShares, 2, 2},
    {&TFSecurityAndShares::cbShareUpdatePaths, 2, 4},
    {&TFSecurityAndShares::cbShareUpdatePermissions, 2, 8},
    {&TFSecurityAndShares::cbShareSelectedFoldersOnly, 2, 16},
    {&TFSecurityAndShares::cbShareTranslatePaths, 2, 32},
};

// Returns a reference so that the read can OR bits straight into the profile. Each number other
// than 0 and 1 selects SharesFlag.
int32_t& securityField(tSyncProfileBase& P, int Flag) {
    return Flag == 0 ? P.SecurityFlag : Flag == 1 ? P.SecurityFlag2 : P.SharesFlag;
}

// Days, hours and minutes edits of a delay, as a span in days.
TDateTime delayFrom(const QLineEdit* Days, const QLineEdit* Hours, const QLineEdit* Minutes) {
    // 1 day, 6 hours and 30 minutes give 1 + 6.5 / 24, about 1.2708. Empty edits count as 0, and
    // hours above 23 are accepted: 36 hours give 1.5, which showDelay then shows as 1 day and 12
    // hours.
    return number(Days, 0) + (number(Hours, 0) + number(Minutes, 0) / 60.0) / 24.0;
}

// The reverse of delayFrom, rounded to the nearest minute.
void showDelay(TDateTime Delay, QLineEdit* Days, QLineEdit* Hours, QLineEdit* Minutes) {
    const double whole = std::trunc(Delay);
    const double frac = Delay - whole;
    show(Days, int64_t(whole));
    // The added 1/120 hour is half a minute, the same amount the minutes line adds, so that both
    // round at the same point. For 5:59:40 the hours come to 6.003 and give 6, the minutes to
    // 360.17 and give 360 % 60 = 0. Without it the edits would show 5 hours and 0 minutes. For
    // 23:59:40 they show 24 hours, which delayFrom reads as one full day.
    show(Hours, int64_t(std::trunc(frac * 24.0 + 1.0 / 120.0)));
    show(Minutes, int64_t(std::trunc(frac * 1440.0 + 0.5)) % 60);
}

// The date a date picker shows; on refusal the picker shows Fallback and the field takes it.
void showDate(QDateEdit* Picker, TDateTime& Field, TDateTime Fallback) {
    if (!SetPickerDate(Picker, Field)) {
        // The field is changed along with the picker so that the profile and the dialog agree on
        // the date from here on.
        Field = Fallback;
        SetPickerDate(Picker, Fallback);
    }
}

// Sets the combo's index; false when the index is not one of its items.
bool selectIndex(QComboBox* Combo, int Index) {
    // Refusing a bad index, -1 included, leaves the current choice alone and lets the caller pick
    // its own fallback entry.
    if (Index < 0 || Index >= Combo->count()) return false;
    Combo->setCurrentIndex(Index);
    return true;
}

// The same check for a radio group: on false nothing was selected and the caller must do it.
bool selectItem(TItemRadioGroup* Group, int Index) {
    if (Index < 0 || Index >= Group->Count()) return false;
    Group->SetItemIndex(Index);
    return true;
}

// Clears the flag on every way out.
struct TSilentScope {
    TFSyncMain& M;
    // Holds both flags while the controls are filled by code and not by the user.
    explicit TSilentScope(TFSyncMain& Main) : M(Main) {
        M.SilentChange = true;
        M.CanLaunchSubdialog = false;
    }
    // Sets fixed values and does not bring back those found at the start, so these scopes must not
    // be nested: the inner one would end the silence of the outer one.
    ~TSilentScope() {
        M.SilentChange = false;
        M.CanLaunchSubdialog = true;
    }
};

void logShowing(const char* What, const tSyncProfileBase& P) {
    // Leaves before the two date texts are built when the log level would not use them.
    if (TimerLogLevel.load() < 10) return;
    TimerLog(DateTimeToStr(LocalNow()) + QLatin1String(What) + P.Name + QStringLiteral(", NextRun:") +
                 DateTimeToStr(P.NextDateTime),
             10);
}

}  // namespace

// Creates the settings dialog and its sub-dialogs once, all under the same parent; the destructor
// deletes them.
TProfileSettingsForms::TProfileSettingsForms(QWidget* Parent)
    : FJob(new TFJob(Parent)),
      FVestrel(new TFVestrel(Parent)),
      FMoveSettings(new TFMoveSettings(Parent)),
      FExecuteBeforeAfter(new TFExecuteBeforeAfter(Parent)),
      FQarnNetworkConnections(new TFQarnNetworkConnections(Parent)),
      FRealTimeSettings(new TFRealTimeSettings(Parent)),
      FCacheDestination(new TFCacheDestination(Parent)),
      FAlternateDataStreams(new TFAlternateDataStreams(Parent)),
      FSecurityAndShares(new TFSecurityAndShares(Parent)),
      FFoldersForDeletedFiles(new TFFoldersForDeletedFiles(Parent)),
      FZIPPackageConfig(new TFZIPPackageConfig(Parent)),
      FOverrideEmailSettings(new TFOverrideEmailSettings(Parent)) {
    // Set in the body, when all the forms exist, so the pointer leads to a complete set.
    FJob->Forms = this;
}

// Deletes in the reverse order of creation, so FJob, which holds a pointer back to this object,
// goes last.
TProfileSettingsForms::~TProfileSettingsForms() {
    delete FOverrideEmailSettings;
    delete FZIPPackageConfig;
    delete FFoldersForDeletedFiles;
    delete FSecurityAndShares;
    delete FAlternateDataStreams;
    delete FCacheDestination;
    delete FRealTimeSettings;
    delete FQarnNetworkConnections;
    delete FExecuteBeforeAfter;
    delete FMoveSettings;
    delete FVestrel;
    delete FJob;
}

// ---- Exact mirror

void ReadExactMirrorSettings(tSyncProfileBase& P, TFExactMirror& F, bool rbExactMirrorChecked) {
    // The span is stored even when the delay is switched off, so the numbers are still there when
    // the profile is shown again. A ticked box with a span of 0 counts as no delay.
    P.DeletionDelay = delayFrom(F.edDelayDays, F.edDelayHours, F.edDelayMinutes);
    P.DelayDeletions = F.cbDelayDeletion->isChecked() && P.DeletionDelay > 0;
    // The older versions have a delay of their own only while the main delay is on and their box
    // is ticked; otherwise they follow the main delay.
    if (P.DelayDeletions && F.cbOlderVersionsDeletionDelay->isChecked())
        P.OVDeletionDelay = delayFrom(F.edOVDelayDays, F.edOVDelayHours, F.edOVDelayMinutes);
    else
        P.OVDeletionDelay = P.DeletionDelay;
    // These three extras belong to the exact mirror. Reading them in another copying mode clears
    // them in the profile, whatever their boxes show.
    P.DeleteNonMatchingFilters = rbExactMirrorChecked && F.cbRemoveNonMatchingFilters->isChecked();
    P.DeleteDeselected = rbExactMirrorChecked && F.cbRemoveDeselected->isChecked();
    P.DeleteNonMatchingMasks = rbExactMirrorChecked && F.cbRemoveNonMatchingMasks->isChecked();
}

// Shows the settings ReadExactMirrorSettings takes back. It also changes the profile: both delays
// are snapped to the full minute first.
void WriteExactMirrorSettings(tSyncProfileBase& P, TFExactMirror& F, bool ExactMirror) {
    snapTimeOfDay(P.DeletionDelay);
    snapTimeOfDay(P.OVDeletionDelay);
    F.cbDelayDeletion->setChecked(P.DelayDeletions);
    showDelay(P.DeletionDelay, F.edDelayDays, F.edDelayHours, F.edDelayMinutes);
    showDelay(P.OVDeletionDelay, F.edOVDelayDays, F.edOVDelayHours, F.edOVDelayMinutes);
    // There is no stored flag for this box; it is derived from the two delays. With 30 days for
    // deletions and 10 for older versions it is ticked. With equal delays it is clear, and the
    // read then copies the main delay again.
    F.cbOlderVersionsDeletionDelay->setChecked(P.DelayDeletions && P.DeletionDelay > P.OVDeletionDelay);
    // Outside the exact mirror the three boxes are shown clear, matching the read, which stores
    // false for them there.
    F.cbRemoveNonMatchingFilters->setChecked(ExactMirror && P.DeleteNonMatchingFilters);
    F.cbRemoveDeselected->setChecked(ExactMirror && P.DeleteDeselected);
    F.cbRemoveNonMatchingMasks->setChecked(ExactMirror && P.DeleteNonMatchingMasks);
}

// ---- Vestrel

namespace {
// The position in this table is the entry's position in rgDateConflicts: the read uses the index
// directly and the write searches for the action. Reordering the radio entries means reordering
// this table.
const TDCActions kDateConflictActions[] = {dcaTakeNewest,      dcaNothing,          dcaCopySource2Dest,
                                           dcaCopyDest2Source, dcaRenameOneSource, dcaPrompt};
}

// Takes over the Vestrel dialog in each copying mode, not just its own. The three switches at the
// top follow the mode, while the detailed choices are stored regardless, so that they outlast a
// time in another mode. MVAction is the exception and is settled in the last line.
void ReadVestrelSettings(tSyncProfileBase& P, TFVestrel& F, const QAbstractButton* cbAdjustOnLeft,
                         const QAbstractButton* cbDetectMovedFiles, bool Vestrel) {
    (void)cbDetectMovedFiles;
    P.UseReferenceList = Vestrel;
    P.DetectDateConflicts = Vestrel;
    P.DetectStructConflicts = Vestrel;
    const int dc = F.rgDateConflicts->ItemIndex();
    // With no entry selected the index is -1 and the stored action stays. The two switches below
    // do the same through their empty default.
    if (dc >= 0 && dc < int(std::size(kDateConflictActions))) P.DCAction = kDateConflictActions[dc];
    switch (F.rbDeletions->ItemIndex()) {
        case 0: P.SCAction = scaCopyAsUsual; break;
        case 1: P.SCAction = scaNothing; break;
        case 2: P.SCAction = scaDelete; break;
        // Permanent deletion has to be confirmed by typing YES in capitals. Any other text turns
        // the choice into "do nothing", not into the ordinary deletion.
        case 3: P.SCAction = F.edYES->text() == QStringLiteral("YES") ? scaDeletePermanently : scaNothing; break;
        default: break;
    }
    // These entries count in the Vestrel mode only; otherwise the result is replaced at the end of
    // this function.
    switch (F.rbNewMovedFiles->ItemIndex()) {
        case 0: P.MVAction = mvaNot; break;
        case 1: P.MVAction = mvaSmartAdjust; break;
        case 2: P.MVAction = mvaAdjustOnLeft; break;
        case 3: P.MVAction = mvaAdjustOnRight; break;
        default: break;
    }
    P.BothNewConflict = F.cbBothNewConflict->Checked();
    P.BothNewConflictCheckArchiveFlagAndTimestamp = F.cbBothNewConflictCheckArchiveFlagAndTimestamp->isChecked();
    P.ConflictsAddDollar = F.cbConflictsAddDollar->isChecked();
    P.ConflictsAddNumber = F.cbConflictsAddNumber->isChecked();
    P.ConflictsAddUser = F.cbConflictsAddUser->isChecked();
    P.ConflictsAddTime = F.cbConflictsAddTime->isChecked();
    P.ConflictsIfExistsAddNumber = F.rbConflictsIfExistsAddNumber->isChecked();
    P.DetectUnchangedLeft = F.cbDetectUnchangedLeft->isChecked();
    P.DetectUnchangedRight = F.cbDetectUnchangedRight->isChecked();
    P.DetectServerSizeMods = F.cbDetectServerSizeMods->isChecked();
    P.MaxBothNewPercentage = number(F.edMaxBothNewPercentage, 1);
    // A number outside 0 to 100 is replaced by 1 and not moved to the nearer limit: 150 gives 1,
    // while 0 and 100 are kept.
    if (P.MaxBothNewPercentage < 0 || P.MaxBothNewPercentage > 100) P.MaxBothNewPercentage = 1;
    // Outside the Vestrel mode the side buttons of the main dialog decide and override the choice
    // read above. Without a left button, or with it unchecked, the right side is adjusted.
    if (!Vestrel) P.MVAction = cbAdjustOnLeft && cbAdjustOnLeft->isChecked() ? mvaAdjustOnLeft : mvaAdjustOnRight;
}

// Fills the Vestrel dialog and the adjust buttons of the main dialog. LastAdjustValue records what
// they show: 1 left, 2 right, 3 for the Vestrel mode. The button pointers may be null.
void WriteVestrelSettings(tSyncProfileBase& P, TFVestrel& F, QAbstractButton* cbAdjustOnLeft, int& LastAdjustValue,
                          QAbstractButton* cbAdjustSmart, QAbstractButton* cbAdjustOnRight) {
    const bool vestrel = P.UseReferenceList;
    if (!vestrel) {
        if (P.MVAction == mvaAdjustOnLeft) {
            LastAdjustValue = 1;
        } else {
            LastAdjustValue = 2;
            // Outside the Vestrel mode just two values are possible, so an action other than
            // "left" is turned into "right" in the profile itself, as the read would do.
            P.MVAction = mvaAdjustOnRight;
        }
        // Outside the Vestrel mode the side buttons show the remembered side, which the read
        // takes back.
        if (LastAdjustValue == 1 && cbAdjustOnLeft) cbAdjustOnLeft->setChecked(true);
        if (LastAdjustValue == 2 && cbAdjustOnRight) cbAdjustOnRight->setChecked(true);
    }
    // A choice without an entry shows none selected, which the read takes as the stored choice, not
    // the one an earlier profile left selected.
    F.rgDateConflicts->SetItemIndex(-1);
    // If the action is not in the table, the loop selects nothing and the -1 set above remains.
    for (int i = 0; i < int(std::size(kDateConflictActions)); ++i)
        if (kDateConflictActions[i] == P.DCAction) F.rgDateConflicts->SetItemIndex(i);
    // The confirmation must not carry over from the profile shown before. It is filled in again
    // below only for a profile that already deletes permanently.
    F.edYES->clear();
    switch (P.SCAction) {
        case scaNothing: F.rbDeletions->SetItemIndex(1); break;
        case scaDelete: F.rbDeletions->SetItemIndex(2); break;
        case scaCopyAsUsual: F.rbDeletions->SetItemIndex(0); break;
        case scaDeletePermanently:
            // A profile that moves deleted files into a folder shows the ordinary deletion, so the
            // next read stores scaDelete for it.
            if (P.DoMoveDeletedFilesIntoFolder) {
                F.rbDeletions->SetItemIndex(2);
            } else {
                F.rbDeletions->SetItemIndex(3);
                // The profile was confirmed before. Without this text the next read would turn its
                // choice into scaNothing.
                F.edYES->setText(QStringLiteral("YES"));
            }
            break;
        default: F.rbDeletions->SetItemIndex(-1); break;
    }
    // The dialog's entry and the matching button of the main dialog are set together so that both
    // show the same choice. The default case selects the first entry and leaves the buttons alone.
    if (vestrel) {
        switch (P.MVAction) {
            case mvaAdjustOnRight:
                F.rbNewMovedFiles->SetItemIndex(3);
                if (cbAdjustOnRight) cbAdjustOnRight->setChecked(true);
                break;
            case mvaAdjustOnLeft:
                F.rbNewMovedFiles->SetItemIndex(2);
                if (cbAdjustOnLeft) cbAdjustOnLeft->setChecked(true);
                break;
            case mvaSmartAdjust:
                F.rbNewMovedFiles->SetItemIndex(1);
                if (cbAdjustSmart) cbAdjustSmart->setChecked(true);
                break;
            default: F.rbNewMovedFiles->SetItemIndex(0); break;
        }
        LastAdjustValue = 3;
    } else {
        // Outside the mode the dialog shows the smart entry. What the read makes of it is replaced
        // by the choice of the side buttons.
        F.rbNewMovedFiles->SetItemIndex(1);
    }
    F.cbBothNewConflict->SetChecked(P.BothNewConflict);
    F.cbBothNewConflictCheckArchiveFlagAndTimestamp->setChecked(P.BothNewConflictCheckArchiveFlagAndTimestamp);
    F.cbConflictsAddDollar->setChecked(P.ConflictsAddDollar);
    F.cbConflictsAddNumber->setChecked(P.ConflictsAddNumber);
    F.cbConflictsAddUser->setChecked(P.ConflictsAddUser);
    F.cbConflictsAddTime->setChecked(P.ConflictsAddTime);
    // Both buttons of the pair are set, since setRadio ignores a false value.
    setRadio(F.rbConflictsIfExistsAddNumber, P.ConflictsIfExistsAddNumber);
    setRadio(F.rbConflictsIfExistsReplace, !P.ConflictsIfExistsAddNumber);
    F.cbDetectUnchangedLeft->setChecked(P.DetectUnchangedLeft);
    F.cbDetectUnchangedRight->setChecked(P.DetectUnchangedRight);
    F.cbDetectServerSizeMods->setChecked(P.DetectServerSizeMods);
    show(F.edMaxBothNewPercentage, P.MaxBothNewPercentage);
}

// ---- Web-site source and SSH settings

void ReadCommonStoredSettings(tSyncProfileBase& P, const TFSyncMain& From) {
    // The web-site and SSH options have no controls in these forms; TFSyncMain keeps them while a
    // profile is shown. This function and WriteCommonStoredSettings must list the same fields: one
    // that is read back here but not written there would take over the value of the profile shown
    // before.
    P.HTMLParseAll = From.storeHTMLParseAll;
    P.HTMLDownloadIndexPages = From.storeHTMLDownloadIndexPages;
    P.HTMLParseLimit = From.storeHTMLParseLimit;
    P.HTMLHEAD = From.storeHTMLHEAD;
    P.HTMLPreciseData = From.storeHTMLPreciseData;
    P.HTMLPreferLocalCopy = From.storeHTMLPreferLocalCopy;
    P.HTMLAssumeLocalFilesExist = From.storeHTMLAssumeLocalFilesExist;
    P.HTMLAvoidDynamic = From.storeHTMLAvoidDynamic;
    P.HTMLAboveBaseFolder = From.storeHTMLAboveBaseFolder;
    P.HTMLOtherDomains = From.storeHTMLOtherDomains;
    P.SSHOpt = From.StoreSSHOpt;
}

void WriteCommonStoredSettings(const tSyncProfileBase& P, TFSyncMain& From) {
    From.storeHTMLParseAll = P.HTMLParseAll;
    From.storeHTMLDownloadIndexPages = P.HTMLDownloadIndexPages;
    From.storeHTMLParseLimit = P.HTMLParseLimit;
    From.storeHTMLHEAD = P.HTMLHEAD;
    From.storeHTMLPreciseData = P.HTMLPreciseData;
    From.storeHTMLPreferLocalCopy = P.HTMLPreferLocalCopy;
    From.storeHTMLAssumeLocalFilesExist = P.HTMLAssumeLocalFilesExist;
    From.storeHTMLAvoidDynamic = P.HTMLAvoidDynamic;
    From.storeHTMLAboveBaseFolder = P.HTMLAboveBaseFolder;
    From.storeHTMLOtherDomains = P.HTMLOtherDomains;
    From.StoreSSHOpt = P.SSHOpt;
}

// ---- Dialog to profile

namespace {

// A signed warning percentage: an unchecked box stores the negated number (0 as -Default).
int32_t readWarning(const QCheckBox* Box, const QLineEdit* Edit, int Default) {
    int v = number(Edit, Default);
    // The sign carries the state of the box: 10 with the box ticked is stored as 10, with the box
    // clear as -10. Zero has no sign, so an unticked 0 is stored as -Default, or it would come
    // back as ticked.
    if (!Box->isChecked()) v = v == 0 ? -Default : -v;
    return v;
}

void writeWarning(QCheckBox* Box, QLineEdit* Edit, int32_t Value) {
    // Widened to 64 bits before abs, because the smallest int32_t has no positive counterpart in
    // 32 bits.
    show(Edit, std::abs(int64_t(Value)));
    Box->setChecked(Value >= 0);
}

}  // namespace

// Fills the profile from all the forms. The order matters in places: the snapshot is loaded before
// anything is overwritten, the plain boxes are stored before code that looks at their fields, and
// the paths come before the remote settings that use them.
void TProfileSettingsForms::ReadOptionsFromForm(tProfile& P, TFSyncMain& M) {
    TFJob& J = *FJob;
    // The wizard pages carry their own transfer.
    if (M.WizardMode) {
        // In wizard mode the other controls are not looked at. Without wizard controls the profile
        // stays as it was.
        if (WizardControls) ReadOptionsFromWizard(P, M, *WizardControls);
        return;
    }
    // Remembered before the snapshot and the boxes overwrite it; the last step needs to know
    // whether scheduling has just been switched on.
    const bool wasScheduled = P.ScheduledNormally;
    // Settings the dialog has no place for keep the values the profile was shown with.
    const bool shownProfile = !M.StoreUnshownSettings.isEmpty();
    // Loaded first, so that each assignment below wins over the snapshot. An empty snapshot means
    // there are no shown settings to go back to.
    if (shownProfile) P.LoadOptions(M.StoreUnshownSettings, false);
    // Kept because the pickers overwrite both dates further down, and they are put back when no
    // absolute date filter is in use.
    const TDateTime shownMinDate = P.MinDate, shownMaxDate = P.MaxDate;

    // Disabled flag and name.
    P.Disabled = J.DisabledShown();
    P.Name = J.edProfileName->text();

    // Paths.
    P.StoredLeftPath = WithDriveBackslash(InsertCredentialsIntoURL(TrimBlanks(J.edLeftPath->text()), M.LFTPCredentials));
    // The beginning of the right path that the dialog keeps out of the edit; it is joined to the
    // shown rest here.
    QString prefix = M.StoreHiddenPrefixR;
    const QString rightText = J.edRightPath->text();
    // If the user typed the complete path, prefix included, adding the prefix again would double
    // it.
    if (!prefix.isEmpty() && rightText.startsWith(prefix)) prefix.clear();
    // A slash is put between the two parts only if neither brings one: "p/data" with "docs"
    // becomes "p/data/" before joining.
    if (!prefix.isEmpty() && !prefix.endsWith(u'/') && !rightText.startsWith(u'/')) prefix += u'/';
    P.StoredRightPath = WithDriveBackslash(InsertCredentialsIntoURL(
        TrimBlanks(NormalizePath(CombinePath(prefix, rightText, u'/'), u' ')), M.RFTPCredentials));

    // Masks.
    P.StoredFileMasks = J.cbFileMasks->currentText();
    P.StoredExcludeFileMasks = J.cbExcludeMasks->currentText();
    P.ExcludeMasksIgnoreTotally = J.rbMasksIgnoreTotally->isChecked();

    // Comparison.
    P.MaxSecondsDiff = std::max(1, number(J.edMaxSeconds, 2));
    // An empty edit, 0 and a negative number all become 1.
    P.MaxExactHourDiff = std::max(1, number(J.edMaxHours, 1));
    // The box knows only on and off, so a profile with another comparison mode than bcmNone shows
    // it ticked and is stored as bcmStandard.
    P.BinaryCompMode = J.cbBinaryComparison->isChecked() ? bcmStandard : bcmNone;

    // Schedule, steps 1 to 7.
    P.NextDateTime = PickerDate(J.pickDate) + PickerTime(J.pickTime);
    // Both copies take the time exactly as picked, before the steps below can move NextDateTime.
    P.NextFullRun = P.NextDateTime;
    P.OrigTimeOfDay = P.NextDateTime;
    P.Monthly = J.rbMonthly->isChecked();
    if (J.cbScheduled->isChecked() && J.rbRunEveryDay->isChecked()) {
        // "Every day" has no field of its own: it is stored as an interval of one day and nothing
        // else, and WriteOptionsToForm recognises this combination.
        P.Days = 1;
        P.Hours = P.Mins = P.Secs = 0;
    } else {
        P.Days = number(J.edDays, 0);
        P.Hours = number(J.edHours, 0);
        P.Mins = number(J.edMinutes, 0);
        P.Secs = number(J.edSecs, 0);
        // With monitoring and scheduling both on, the interval may not be below five minutes. An
        // entry of 2 minutes and 30 seconds becomes 5 minutes and 0 seconds; 1 hour and 0 minutes
        // is left alone.
        if (J.cbMonitorChanges->isChecked() && J.cbScheduled->isChecked() && P.Days == 0 && P.Hours == 0 &&
            P.Mins < 5) {
            P.Mins = 5;
            P.Secs = 0;
        }
    }
    P.RepeatAfter = !J.rbOnlyOnce->isChecked();
    // Minutes and seconds are added up, so 1 and 30 give 90. The range is 20 seconds to 12 hours,
    // and a sum on either side of it becomes 20, also one that is too large.
    P.MonitoringIntervalSeconds = number(J.edSecs3, 20) + 60 * number(J.edMins3, 0);
    if (P.MonitoringIntervalSeconds < 20 || P.MonitoringIntervalSeconds > 43200) P.MonitoringIntervalSeconds = 20;
    TCheckedTimeEdit* additional[] = {J.dtAdditional1, J.dtAdditional2, J.dtAdditional3, J.dtAdditional4};
    for (int i = 0; i < 4; ++i) {
        // The profile's arrays start at 1, the array of controls at 0, hence the shift.
        P.AdditionalTimes[i + 1] = RoundToMinute(additional[i]->Time());
        P.UseAdditionalTimes[i + 1] = additional[i]->Checked();
    }
    // Must stay ahead of the code below that uses these fields, such as CheckNetwork,
    // MonitorChanges and OlderTree. Placed later, that code would work with the values of the
    // snapshot.
    for (const TBoxField& b : kBoxFields) P.*b.Field = (J.*b.Box)->isChecked();
    P.UseMinimumPause = J.cbUseMinimumPause->isChecked();
    {
        // Runs when the additional times and the boxes are already stored, so the call sees the
        // new settings. It works on a copy, which is then stored back.
        TDateTime next = P.NextDateTime;
        P.ProcessAdditionalTimes(next, LocalNow());
        P.NextDateTime = next;
    }
    // Corrects the value the table loop has just stored: a profile that checks the network without
    // monitoring changes is not scheduled, even if its box is ticked.
    if (P.CheckNetwork && !P.MonitorChanges) P.ScheduledNormally = false;
    P.PauseHours = number(J.edPauseHours, 0);
    P.PauseMinutes = number(J.edPauseMinutes, 0);

    // Real-time settings.
    TFRealTimeSettings& RT = *FRealTimeSettings;
    P.RunCompletelyOnce = RT.cbRunCompletelyOnce->isChecked();
    P.RealTimeDeletions = RT.cbRealTimeDeletions->isChecked();
    P.RealTimeRenames = RT.cbProcessRenames->isChecked();
    P.RealTimeIgnoreTempFiles = RT.cbIgnoreTempFiles->isChecked();
    // Limited at the top only; an unreadable edit gives 10.
    P.RealTimeDeletionsSafetyDelay = std::min(223, number(RT.edDeletionsSafetyDelay, 10));
    // Zero means that the feature is off; there is no separate flag. A ticked box with an
    // unreadable number therefore also ends up off. The time limit below works the same way.
    P.FullRunBasedOnItemCount =
        RT.cbFullRunBasedOnItemCount->isChecked() ? number(RT.edFullRunBasedOnItemCount, 0) : 0;
    P.FullRunBasedOnTimeSeconds = RT.cbFullRunBasedOnTime->isChecked() ? number(RT.edFullRunBasedOnTime, 0) : 0;
    P.RealtimeDelaySeconds = number(RT.edRealtimeDelay, 5);
    P.RealtimeFolderMode = RT.rbFolderMode->isChecked();

    // Subfolders and selections.
    P.Subfolders = !J.rbNoSubfolders->isChecked();
    P.UseSubfolderSelection = J.rbSelectedSubfolders->isChecked();
    // The selections are not in a control of this form: the main window holds them while the
    // profile is shown, and they are taken from there.
    P.SubfolderSelections = M.CurrentBaseFolderSelections;
    P.LeftFolderSelExcludesBasePath = M.StoreLeftFolderSelExcludesBasePath;
    P.RightFolderSelExcludesBasePath = M.StoreRightFolderSelExcludesBasePath;

    // Exact mirror.
    const bool exact = J.rbExactMirror->isChecked();
    // The mode itself is not stored, just its two effects. With both boxes clear nothing tells the
    // profile from a standard copy, and it is shown as one next time.
    P.ExactMirrorDeletes = exact && J.FExactMirror->cbExactMirrorDeletes->isChecked();
    P.ExactMirrorOverwritesNewerFiles = exact && J.FExactMirror->cbExactMirrorOverwritesNewerFiles->isChecked();
    ReadExactMirrorSettings(P, *J.FExactMirror, exact);

    // Unattended mode.
    P.AlwaysUnattended = J.cbUnattended->isChecked();
    P.DontDoubleCheckDeletions = !J.cbDoubleCheckDeletions->isChecked();

    // Last run.
    P.LastRun = M.LastRunStorage;
    P.LastRunNoError = M.LastSuccessStorage;
    P.LastRunReport = J.lbLastRunResult->text();

    // Versions.
    P.MaxVersions = number(J.edMaxVersions, 2);
    // Multiple versions need room for at least one, so a count of 0 switches them off even with
    // the box ticked.
    P.MultipleVersions = P.MaxVersions >= 1 && J.cbMultipleVersions->isChecked();

    // Security flags.
    if (J.cbSecurityAndShares->isChecked()) {
        // The fields are rebuilt from their base values, so bits of the snapshot that are not set
        // again below are dropped.
        P.SecurityFlag = 64;
        P.SecurityFlag2 = 32;
        P.SharesFlag = 1;
        for (const TSecurityBit& b : kSecurityBits)
            if ((FSecurityAndShares->*b.Box)->isChecked()) securityField(P, b.Flag) |= b.Bit;
        // Multiplying by 4 places a number from 0 to 7 in the bits 4, 8 and 16. An entry of 5 adds
        // 20, and together with the base 32 and the bit 2 of cbTranslateSIDs the field holds 54.
        P.SecurityFlag2 |= 4 * std::clamp(number(FSecurityAndShares->edDENY, 0), 0, 7);
        P.TargetDomain = FSecurityAndShares->edTargetDomain->text();
    } else {
        // With the main box clear only the base values remain, whatever the boxes of the
        // sub-dialog show. TargetDomain is not touched here.
        P.SecurityFlag = 64;
        P.SecurityFlag2 = 32;
        P.SharesFlag = 1;
    }

    // Versions folder (OlderTree is read above).
    {
        QString folder = TrimBlanks(J.edVersionsFolder->text());
        // Without OlderTree the text is the name of one folder and not a path, so characters unfit
        // for a file name and backslashes are taken out. OlderTree itself was stored by the table
        // loop.
        if (!P.OlderTree) folder = SanitizeFileNameChars(folder).remove(u'\\');
        // A name that is blank, or has nothing left after the cleaning, falls back to "Older".
        P.StoredVersionsFolder = folder.isEmpty() ? QStringLiteral("Older") : folder;
    }

    // Volume label.
    P.MustBeVol = J.cbVolumeLabel->isChecked() ? J.cbVolumeLabel->text().mid(27, 200) : QString();

    // Retries.
    P.RetryAfterSeconds = number(J.edRetryAfterSeconds, 30);
    P.InfiniteReruns = J.rbInfiniteRetries->isChecked();
    // "Retry once" is stored as a count of 1. Otherwise the edit counts, limited to 1 to 999999,
    // with 5 for an unreadable text.
    P.MaximumReruns = std::clamp(J.rbRetryOnce->isChecked() ? 1 : number(J.edMaxRetries, 5), 1, 999999);
    P.WaitMinutes = number(J.edWaitMins, 10);

    // Speed limit.
    try {
        // The conversion can throw on a text that is no number; the limit is then 1.0 and the rest
        // of the read goes on.
        P.SpeedLimit = StrToFloatAny(TrimWhiteW(J.edSpeedLimit->text()));
    } catch (const std::exception&) {
        P.SpeedLimit = 1.0;
    }

    // External tool.
    P.ExternalCopyingTool = J.cbExternalCopying->isChecked() ? M.ExternalToolStorage : QByteArray();
    // The variables are kept even when the tool is switched off, so they are there when it is
    // switched on again.
    P.ExternalToolVar1 = M.ExternalToolVar1Storage;
    P.ExternalToolVar2 = M.ExternalToolVar2Storage;
    P.ExternalToolVar3 = M.ExternalToolVar3Storage;
    P.ExternalToolVar4 = M.ExternalToolVar4Storage;
    P.ExternalToolVar5 = M.ExternalToolVar5Storage;
    P.ExternalToolVar6 = M.ExternalToolVar6Storage;
    P.ExternalToolMaxParallel = M.ExternalToolMaxParallelStorage;

    // Size and date filters.
    P.MinSize = StrToSizeWithUnit(J.edMinSize->text(), 0);
    P.MaxSize = StrToSizeWithUnit(J.edMaxSize->text(), kDefaultMaxSize);
    P.UseTargetDate = J.cbTargetDate->isChecked();
    P.TargetDate = PickerDate(J.dtTargetDate) + PickerTime(J.dtTargetTime);
    // Either of two filters sets this flag. Which one it was is not stored but follows from
    // FromDaysOld, ToDaysOld and HoursOld, which WriteOptionsToForm examines.
    P.FilterTimestamps = J.cbDateiDatum->isChecked() || J.cbFilterTimestamps->isChecked();
    P.MinDate = PickerDate(J.dtMinDate);
    // Includes the last day nearly to its end: 0.99999 of a day is 86399.1 seconds, 23:59:59.
    P.MaxDate = PickerDate(J.dtMaxDate) + 0.99999;
    // Without an absolute date filter the range is not in use: it stays as stored, also where the
    // pickers cannot show it (before their first day).
    if (shownProfile && !J.cbFilterTimestamps->isChecked()) {
        P.MinDate = shownMinDate;
        P.MaxDate = shownMaxDate;
    }
    // The values for "no relative filter". An absolute filter leaves them so, and the write
    // recognises it by them: 365000 lies outside its range of relative days, and ToDaysOld and
    // HoursOld are 0.
    P.FromDaysOld = 365000;
    P.ToDaysOld = 0;
    P.HoursOld = 0;
    if (J.cbDateiDatum->isChecked()) {
        const int days = number(J.edDateiTage, 0);
        const double hours = number(J.edDateiStunden, 0) + number(J.edDateiMinuten, 0) / 60.0;
        // The sign of HoursOld tells the two directions apart when the days are 0. With 0 days, 6
        // hours and 30 minutes, entry 0 stores FromDaysOld 0 and HoursOld -6.5; entry 1 stores
        // ToDaysOld 0 and HoursOld 6.5 and leaves FromDaysOld at 365000.
        if (J.comboDateiDatum->currentIndex() == 0) {
            P.FromDaysOld = days;
            P.HoursOld = -hours;
        } else if (J.comboDateiDatum->currentIndex() == 1) {
            P.ToDaysOld = days;
            P.HoursOld = hours;
        }
    }
    // Called once the dates, days and hours all hold their new values.
    P.UpdateDateRange();
    P.FilterByCreation = J.rbCreation->isChecked();

    // Moving.
    P.MoveFilesMode = J.rbMoveFiles->isChecked() ? tMoveModes(FMoveSettings->rgConflict->ItemIndex() + 1) : mmCopy;
    P.MoveByCopying = FMoveSettings->cbMoveByCopying->isChecked();

    // ZIP settings.
    P.UseRemoteUnzipService = M.StoreUseRemoteUnzipService;
    TFZIPPackageConfig& Z = *FZIPPackageConfig;
    // With the remote unzip service the three naming options don't apply and are cleared, whatever
    // the boxes show.
    if (P.UseRemoteUnzipService) {
        P.UseProfileNameForPackage = P.DontTimestampZIPs = P.ReplaceZIPPackages = false;
    } else {
        P.UseProfileNameForPackage = Z.cbUseProfileName->isChecked() && J.cbUseZIPPackages->isChecked();
        P.DontTimestampZIPs = !Z.cbTimestampZIPs->isChecked();
        // Replacing a package is possible only when its name carries no timestamp, so this line
        // depends on the one before it.
        P.ReplaceZIPPackages = P.DontTimestampZIPs && Z.cbReplaceZIPPackages->isChecked();
    }
    // The up-down control may be missing; then the edit is read directly.
    P.FilesPerPackage = Z.UpDown2 ? Z.UpDown2->Position() : number(Z.edFilesPerPackage, 250);
    P.MaxSizeForPackage = StrToSizeWithUnit(Z.edMaxSizeForPackage->text(), kDefaultPackageSize);
    // Covers an unreadable text as well as a size too small to be meant; the default replaces it,
    // not the smallest accepted value.
    if (P.MaxSizeForPackage < 100) P.MaxSizeForPackage = kDefaultPackageSize;
    if (J.cbLimitZipSize->isChecked()) {
        P.MaxPackageSize = StrToSizeWithUnit(J.edMaxZipSize->text(), kDefaultPackageSize);
        if (P.MaxPackageSize < 4096) P.MaxPackageSize = kDefaultPackageSize;
    } else {
        P.MaxPackageSize = kNoZipLimit;
    }
    P.StoreTimestampInFileNameR = J.cbStoreTimeStampsInNameR->isChecked();
    // Has no control of its own and follows the timestamp box.
    P.FilenameEncodingEvenIfNotSynthetic = P.StoreTimestampInFileNameR;

    // Encryption.
    P.EncryptionLevel =
        J.cbEncryption->isChecked() ? tProfile::ComboIndexToEncryptionLevel(J.cbEncryptionMethod->currentIndex()) : 0;
    P.EncryptionPassword = TrimBlanks(J.edEncryptionPassword->text());

    // VSS, target volume label, remote-service folders, unattended deletions.
    P.SpecifyVSSWriters = M.storeSpecifyVSSWriters;
    P.VSSWriters = M.storeVSSWriters;
    P.TargetVolumeLabel = TrimBlanks(J.edTargetVolumeLabel->text());
    // The flag is derived from the text: clearing the edit switches the labelling off.
    P.LabelTargetVolume = !P.TargetVolumeLabel.isEmpty();
    P.DifferentRemoteServiceFolderL = M.StoreDifferentRemoteServiceFolderL;
    P.DifferentRemoteServiceFolderR = M.StoreDifferentRemoteServiceFolderR;
    P.LocalRemoteServiceFolderL = M.StoreLocalRemoteServiceFolderL;
    P.LocalRemoteServiceFolderR = M.StoreLocalRemoteServiceFolderR;
    P.UnattendedDeleteMaxPercent = number(J.edMaxDelete, 90);

    // Remote settings.
    ReadRemoteSideSettings(P.LeftFTPSettings, M.LFTPSettingsStorage, P.StoredLeftPath);
    // Both calls take the stored path, so they must come after the block that sets the two paths.
    ReadRemoteSideSettings(P.RightFTPSettings, M.RFTPSettingsStorage, P.StoredRightPath);

    // Deleted files, commands, interim path, folder masks, restrictions.
    P.DoMoveDeletedFilesIntoFolder = J.cbMoveDeletedInto->isChecked();
    P.MoveDeletedFilesIntoFolderL = M.StoreMoveDeletedFilesIntoFolderL;
    P.MoveDeletedFilesIntoFolderR = M.StoreMoveDeletedFilesIntoFolderR;
    // No flag is stored for this box. Clearing it empties both commands, and a profile with empty
    // commands shows the box clear.
    if (J.cbExecute->isChecked()) {
        P.ExecuteBefore = M.StoreExecuteBefore;
        P.ExecuteAfter = M.StoreExecuteAfter;
    } else {
        P.ExecuteBefore.clear();
        P.ExecuteAfter.clear();
    }
    P.IntermediateRightPath = M.StoreIntermediateRightPath;
    P.ContinueAfterInterimIncomplete = M.storeContinueAfterInterimIncomplete;
    P.FolderMasks = M.StoreFolderMasks;
    // The masks alone decide: the box cbFolderMasks is a display of this and is not read.
    P.UseFolderMasks = !P.FolderMasks.isEmpty();
    P.ScanWholeTreeForFolderMasks = M.storeScanWholeTreeForFolderMasks;
    P.IncludeAllSubfoldersOfMatchingFolders = M.storeIncludeAllSubfoldersOfMatchingFolders;
    const bool restrict = J.cbRestrictions->isChecked();
    // With the box clear the text and both directions go together, so no direction is left without
    // its restrictions.
    P.Restrictions = IifStr(restrict, M.StoreRestrictions, QString());
    P.RestrictLeftToRight = restrict && M.storeRestrictLeftToRight;
    P.RestrictRightToLeft = restrict && M.storeRestrictRightToLeft;
    P.LeftDriveCheckedForUSB = M.StoreLeftDriveCheckedForUSB;
    P.RightDriveCheckedForUSB = M.StoreRightDriveCheckedForUSB;
    P.DatabaseMustBeOutdated = M.storeDatabaseMustBeOutdated;

    // Vestrel.
    ReadVestrelSettings(P, *FVestrel, J.cbAdjustOnLeft, J.cbDetectMoved, J.rbVestrel->isChecked());

    // Time window.
    P.TimeWindow.Enabled = J.cbTimeWindow->isChecked();
    P.TimeWindow.InterruptRunning = J.cbStopRunningProfiles->isChecked();
    P.TimeWindow.InterruptMiddleOfFile = J.cbInterruptMiddleOfFile->isChecked();
    P.TimeWindow.IgnoreOnWeekends = J.cbIgnoreTimeWindowOnWeekends->isChecked();
    P.TimeWindow.MinTime = PickerTime(J.dtMinTime);
    P.TimeWindow.MaxTime = PickerTime(J.dtMaxTime);
    const QCheckBox* days[] = {J.cbMonday, J.cbTuesday, J.cbWednesday, J.cbThursday, J.cbFriday, J.cbSaturday,
                               J.cbSunday};
    P.TimeWindow.Days = 0;
    // Monday is bit 0 and Sunday bit 6: Monday and Sunday together give 1 + 64 = 65.
    for (int i = 0; i < 7; ++i)
        if (days[i]->isChecked()) P.TimeWindow.Days |= uint8_t(1 << i);

    // Random delay.
    P.RandomDelay = J.cbRandomDelay->isChecked() ? number(J.edRandomDelay, 0) : 0;

    // E-mail override.
    TFOverrideEmailSettings& E = *FOverrideEmailSettings;
    // The edit separates lines with a bare line feed, while the helper expects CR LF, so the
    // breaks are converted before the list is joined with commas. Blanks are trimmed first so that
    // empty lines at the ends add no recipients. The field holds Latin-1 bytes.
    P.OverrideRecipients =
        CRLFToCommaA(TrimBlanksA(E.edRecipients->toPlainText().replace(QStringLiteral("\n"), QStringLiteral("\r\n")).toLatin1()));
    for (const TEmailBox& b : kEmailBoxes) P.*b.Field = (E.*b.Box)->isChecked();
    // The middle state means that the profile does not override the setting; it is the one that
    // leaves the main override box clear when the profile is shown.
    switch (E.cbIncludeCopiedFiles->checkState()) {
        case Qt::Unchecked: P.EmailFilesOverride = cbUnchecked; break;
        case Qt::Checked: P.EmailFilesOverride = cbChecked; break;
        default: P.EmailFilesOverride = cbGrayed; break;
    }

    // Run-as user.
    P.RunAsUser = M.storeRunAsUser;
    P.RunAsDomain = M.storeRunAsDomain;
    P.RunAsPassword = M.storeRunAsPassword;
    // There is no separate switch: a user name turns the feature on, an empty one turns it off.
    P.DoRunAsUser = !P.RunAsUser.isEmpty();

    // Deletion warnings.
    P.WarnDeleting = readWarning(J.cbWarnDeleting, J.edWarnDeleting, 10);
    P.WarnDeletingFolderPerc = readWarning(J.cbWarnDeletingFolderPerc, J.edWarnDeletingFolderPerc, 40);

    // Network connections.
    FQarnNetworkConnections->ReadSettings(P.Connection1, P.Connection2);

    // Volume shadowing.
    {
        // The group's order is the order of tVolumeShadowModes. No selection, index -1, gives
        // vsLocked.
        const int i = J.rgVolumeShadowing->ItemIndex();
        P.VolumeShadowMode = i >= 0 && i <= 3 ? tVolumeShadowModes(i) : vsLocked;
    }

    // Shutdown.
    if (J.cbShutdown->Count() == 3) {
        // The three flags map to fixed positions. With another number of entries the positions
        // can't be relied on, and the stored flags stay.
        P.ShutDownWhenRunViaScheduler = J.cbShutdown->Checked(0);
        P.ShutDownWhenRunUnattended = J.cbShutdown->Checked(1);
        P.ShutDownWhenRunAttended = J.cbShutdown->Checked(2);
    }
    P.CheckExistenceDuringCopying = J.cbCheckExistenceDuringCopying->isChecked();
    // The second check builds on the first and is stored as off without it.
    P.CompareAgainDuringCopying = P.CheckExistenceDuringCopying && J.cbCompareAgainDuringCopying->isChecked();
    P.SplitResourceForks = FAlternateDataStreams->cbSplitResourceForks->isChecked();

    // Cache.
    P.CacheDestination = J.cbCacheDestination->isChecked() && !explicitlyDisabled(J.cbCacheDestination);
    TFCacheDestination& C = *FCacheDestination;
    P.DoubleCheckCacheHoles = C.cbDoubleCheckCacheHoles->isChecked();
    // Both fields start at 0, which means no periodic refresh; they change only if the box is
    // ticked and the interval is above 0.
    P.RefreshCacheEvery = 0;
    P.CacheNotRefreshedCounter = 0;
    if (C.cbRefreshCache->isChecked()) {
        const int every = std::clamp(number(C.edRefreshCacheEvery, 0), 0, 100);
        P.RefreshCacheEvery = every;
        if (every > 0) {
            const int c = number(C.edRefreshCountdown, every - 1);
            // The edit shows how many runs are left, the profile counts how many have gone by.
            // With an interval of 10 and 3 left, the counter is 10 - 3 - 1 = 6. An empty edit
            // counts as 9 left and gives 0, as does a number below 0 or above 9.
            P.CacheNotRefreshedCounter = c < 0 || c >= every ? 0 : every - c - 1;
        }
    }

    // Database.
    P.NameForDatabase = TrimBlanks(J.edDatabaseName->text());
    P.DBLeftBasePath = J.edDBLeftBasePath->text();
    P.DBRightBasePath = J.edDBRightBasePath->text();
    // One path is enough to switch the database paths on.
    P.UseDBPaths = !P.DBLeftBasePath.isEmpty() || !P.DBRightBasePath.isEmpty();

    // Size conflicts, parallel copiers.
    {
        const int i = J.rgWhenSizeIsDifferentDo->ItemIndex();
        // The entries follow the order of TSizeConflictAction; no selection means asking.
        P.SizeConflictAction = i < 0 ? scaAsk : TSizeConflictAction(i);
    }
    P.MaxParallelCopiers = std::clamp(number(J.edMaxParallelCopiers, 1), 1, 100);

    // Checkpoints.
    P.CPStrategy = J.cbUseCheckpoints->isChecked() ? tCPStrategies(J.cbCPStrategy->currentIndex() + 1) : cpNone;
    P.NewCPInterval = tDWMQY(J.cbNewCPInterval->currentIndex() + 1);
    // A combo without a selection reports -1, which is raised to the first value here.
    P.RemoveCheckpoints = tRemoveCheckpoints(std::max(0, J.cbRemoveCheckpoints->currentIndex()));
    P.CompleteCopyThreshold = number(J.edCompleteCopyThreshold, 90);
    P.RemoveIncrementalsOlderThanDays = number(J.edRemoveIncrementalsOlderThanDays, 90);

    ReadCommonStoredSettings(P, M);

    // Copy-only limit.
    P.CopyOnly = J.cbCopyOnly->isChecked() ? std::max(0, number(J.edCopyOnly, 0)) : 0;

    // Schedule, step 8: a scheduled profile whose next run has passed or falls outside its time
    // window gets a new one.
    const TDateTime now = LocalNow();
    P.LastModified = now;
    // A profile that handles missed jobs keeps a time that has passed, unless it was not scheduled
    // before this read: then there is no earlier job it could have missed.
    if (J.cbScheduled->isChecked() && (!P.HandleMissedJobsApplies() || !wasScheduled)) {
        // A copy made for the check; only the returned answer is used.
        TDateTime allowed = P.NextDateTime;
        if (now + kFifteenSeconds > P.NextDateTime ||
            !tSyncProfileBase::TimeWindowAllows(P.TimeWindow, allowed, false, true, P.NextDateTime)) {
            TDateTime next = P.NextDateTime;
            bool missed = false;
            P.FindNextProfileTime(next, false, missed, false, false, now);
        }
    }
}

void TProfileSettingsForms::ShowSystemCopyChoice(bool Checked) {
    // May be called when the form or its box does not exist; then there is nothing to show.
    if (!FJob || !FJob->cbWindowsAPI) return;
    // The run decided it, not the user: the profile is not marked as edited.
    const QSignalBlocker quiet(FJob->cbWindowsAPI);
    // The state shown here is also what the next ReadOptionsFromForm stores in the profile,
    // through the table of boxes.
    FJob->cbWindowsAPI->setChecked(Checked);
}

// ---- Profile to dialog

void TProfileSettingsForms::WriteOptionsToForm(tProfile& P, TFSyncMain& M) {
    // Without a built form nothing is shown and the profile stays unchanged.
    if (!FJob || !FJob->edProfileName) return;
    TFJob& J = *FJob;
    // Set before the first control changes, so that the dialog knows the main window from the
    // start.
    J.Main = &M;
    logShowing(" Showing profile ", P);

    // Snapped schedule times; a daily profile keeps its time of day.
    const TDateTime now = LocalNow();
    snapTimeOfDay(P.OrigTimeOfDay);
    {
        // The kept time of day is snapped before this call and NextDateTime after it, so the time
        // that ends up in the picker is a clean one. Both changes are made in the profile itself.
        TDateTime next = P.NextDateTime;
        P.RestoreOrigTimeOfDayIfDaily(next, false, now);
        P.NextDateTime = next;
    }
    snapTimeOfDay(P.NextDateTime);
    snapTimeOfDay(P.TimeWindow.MinTime);
    snapTimeOfDay(P.TimeWindow.MaxTime);

    // From here on the controls change without counting as the user's edits. The destructor lifts
    // this even if something below throws.
    TSilentScope silent(M);

    // Disabled flag and name.
    J.imDisabled1->setHidden(!P.Disabled);
    J.edProfileName->setText(P.Name);

    // Paths.
    {
        QString credentials, rest;
        // Credentials are cut out of the paths and kept by the main window, so the edits show the
        // paths without them. The read inserts them again, which is why each side needs its own
        // copy.
        SplitCredentialsFromURL(P.StoredLeftPath, credentials, rest);
        J.edLeftPath->setText(rest);
        M.LFTPCredentials = credentials;
        SplitCredentialsFromURL(P.StoredRightPath, credentials, rest);
        J.edRightPath->setText(rest);
        M.RFTPCredentials = credentials;
        // Must be emptied for each profile: the read puts this prefix in front of the right path,
        // and one left over would end up in the wrong profile.
        M.StoreHiddenPrefixR.clear();
    }
    // A branding's destination types: the preset that begins the right path is chosen and kept out
    // of the edit.
    if (const QStringList types = MainWindowDestinationTypes(); !types.isEmpty()) {
        J.cbDestinationType->show();
        // Emptied first, or each profile shown would add the same types once more.
        J.cbDestinationType->clear();
        J.cbDestinationType->addItems(types);
        J.cbDestinationType->setCurrentIndex(0);
        QString right = J.edRightPath->text();
        // Moves the preset from the start of the path into StoreHiddenPrefixR. If no preset fits,
        // the path stays whole and the prefix empty.
        SplitDestinationTypePrefix(J.cbDestinationType, right, M.StoreHiddenPrefixR, M.RFTPCredentials, M.SilentChange);
        J.edRightPath->setText(right);
    }
    // The remote settings have no controls here. The read takes them back from these two copies.
    M.LFTPSettingsStorage = P.LeftFTPSettings;
    M.RFTPSettingsStorage = P.RightFTPSettings;

    // Masks.
    J.cbFileMasks->setEditText(P.StoredFileMasks);
    J.cbExcludeMasks->setEditText(P.StoredExcludeFileMasks);
    setRadio(J.rbMasksIgnoreTotally, P.ExcludeMasksIgnoreTotally);
    setRadio(J.rbMasksDontCopy, !P.ExcludeMasksIgnoreTotally);

    // Comparison.
    J.udMaxSeconds->SetPosition(P.MaxSecondsDiff);
    // The edit is set after its up-down control, so it ends up with the profile's own number.
    show(J.edMaxSeconds, P.MaxSecondsDiff);
    J.udExactHour->SetPosition(P.MaxExactHourDiff);
    show(J.edMaxHours, P.MaxExactHourDiff);
    J.cbBinaryComparison->setChecked(P.BinaryCompMode != bcmNone);

    // The next run, recomputed when it has passed or the window refuses it.
    if (P.ScheduledNormally && !P.HandleMissedJobsApplies()) {
        TDateTime allowed = P.NextDateTime;
        // The same test as at the end of the read. It has to come before the pickers are filled,
        // since they show the result.
        if (now + kFifteenSeconds > P.NextDateTime ||
            !tSyncProfileBase::TimeWindowAllows(P.TimeWindow, allowed, false, true, P.NextDateTime)) {
            TDateTime next = P.NextDateTime;
            bool missed = false;
            P.FindNextProfileTime(next, false, missed, false, false, now);
        }
    }

    // Schedule.
    {
        // A stored date outside this range is taken as no usable date. The picker then shows the
        // next full run, if the profile monitors changes and has one in range, or else today.
        const auto inRange = [](TDateTime T) { return T > 30000 && T < 400000; };
        TDateTime shown = std::floor(now);
        if (inRange(P.NextDateTime))
            shown = P.NextDateTime;
        else if (P.MonitorChanges && inRange(P.NextFullRun))
            shown = P.NextFullRun;
        if (!SetPickerDate(J.pickDate, shown)) {
            // If the picker refuses the date, the next run is moved to the coming midnight in the
            // profile too, so that both agree. The time pickers below then show 0:00.
            P.NextDateTime = std::floor(now) + 1;
            SetPickerDate(J.pickDate, P.NextDateTime);
        }
        SetPickerTime(J.pickTime, P.NextDateTime);
        SetPickerTime(J.pickTime2, P.NextDateTime);
    }
    show(J.edDays, P.Days);
    show(J.edHours, P.Hours);
    show(J.edMinutes, P.Mins);
    show(J.edSecs, P.Secs);
    setRadio(J.rbMonthly, P.Monthly);
    if (!P.Monthly) {
        // The counterpart of the read, which stores "every day" as one day and nothing else. An
        // interval of one day that was entered by hand is therefore also shown as "every day".
        if (P.Days == 1 && P.Hours == 0 && P.Mins == 0 && P.Secs == 0)
            J.rbRunEveryDay->setChecked(true);
        else
            J.rbRunEvery->setChecked(true);
    }
    setRadio(J.rbOnlyOnce, !P.RepeatAfter);
    // 90 seconds are shown as 1 minute and 30 seconds, which the read adds up again.
    show(J.edSecs3, P.MonitoringIntervalSeconds % 60);
    show(J.edMins3, P.MonitoringIntervalSeconds / 60);
    TCheckedTimeEdit* additional[] = {J.dtAdditional1, J.dtAdditional2, J.dtAdditional3, J.dtAdditional4};
    for (int i = 0; i < 4; ++i) {
        additional[i]->SetTime(RoundToMinute(P.AdditionalTimes[i + 1]));
        additional[i]->SetChecked(P.UseAdditionalTimes[i + 1]);
    }
    for (const TBoxField& b : kBoxFields) (J.*b.Box)->setChecked(P.*b.Field);
    // Also shown ticked for a profile that checks the network without monitoring, the case in
    // which the read turns scheduling off. Reading it back stores UseMinimumPause as true.
    J.cbUseMinimumPause->setChecked(P.UseMinimumPause || (P.CheckNetwork && !P.MonitorChanges));
    show(J.edPauseHours, P.PauseHours);
    show(J.edPauseMinutes, P.PauseMinutes);

    // Real-time settings.
    TFRealTimeSettings& RT = *FRealTimeSettings;
    RT.cbRunCompletelyOnce->setChecked(P.RunCompletelyOnce);
    RT.cbRealTimeDeletions->setChecked(P.RealTimeDeletions);
    RT.cbProcessRenames->setChecked(P.RealTimeRenames);
    RT.cbIgnoreTempFiles->setChecked(P.RealTimeIgnoreTempFiles);
    show(RT.edDeletionsSafetyDelay, P.RealTimeDeletionsSafetyDelay);
    RT.cbFullRunBasedOnItemCount->setChecked(P.FullRunBasedOnItemCount > 0);
    // 500 here and 120 below are suggestions for a feature that is off. They are not taken over
    // while the box is clear, because the read then stores 0.
    RT.edFullRunBasedOnItemCount->setText(P.FullRunBasedOnItemCount > 0 ? QString::number(P.FullRunBasedOnItemCount)
                                                                        : QStringLiteral("500"));
    RT.cbFullRunBasedOnTime->setChecked(P.FullRunBasedOnTimeSeconds > 0);
    RT.edFullRunBasedOnTime->setText(P.FullRunBasedOnTimeSeconds > 0 ? QString::number(P.FullRunBasedOnTimeSeconds)
                                                                     : QStringLiteral("120"));
    show(RT.edRealtimeDelay, P.RealtimeDelaySeconds);
    setRadio(RT.rbFolderMode, P.RealtimeFolderMode);
    setRadio(RT.rbEventMode, !P.RealtimeFolderMode);

    // Unattended mode, subfolders and selections.
    J.cbUnattended->setChecked(P.AlwaysUnattended);
    J.cbUA_WhenScheduled->setChecked(!P.AlwaysUnattended);
    J.cbDoubleCheckDeletions->setChecked(!P.DontDoubleCheckDeletions);
    // Exactly one of the three conditions holds. Without subfolders a stored selection does not
    // matter for the button, but it is still passed on to the main window.
    setRadio(J.rbAllSubfolders, P.Subfolders && !P.UseSubfolderSelection);
    setRadio(J.rbSelectedSubfolders, P.Subfolders && P.UseSubfolderSelection);
    setRadio(J.rbNoSubfolders, !P.Subfolders);
    M.CurrentBaseFolderSelections = P.SubfolderSelections;
    M.StoreLeftFolderSelExcludesBasePath = P.LeftFolderSelExcludesBasePath;
    M.StoreRightFolderSelExcludesBasePath = P.RightFolderSelExcludesBasePath;

    // Needs the two direction boxes, which the table loop has set by now.
    J.AdjustManyThingsRelatedToCopyingDirection();
    // Lifts this one flag early; SilentChange stays on until the end of the method.
    M.CanLaunchSubdialog = true;

    // Copying mode and the exact-mirror settings.
    J.rbStandardCopying->setChecked(true);
    // The mode is not stored and is derived here from its two effects.
    const bool exact = P.ExactMirrorDeletes || P.ExactMirrorOverwritesNewerFiles;
    setRadio(J.rbExactMirror, exact);
    // For a profile in another mode both boxes are shown ticked, so that choosing the exact mirror
    // starts with both effects on. The read ignores them until then.
    J.FExactMirror->cbExactMirrorDeletes->setChecked(P.ExactMirrorDeletes || !exact);
    J.FExactMirror->cbExactMirrorOverwritesNewerFiles->setChecked(P.ExactMirrorOverwritesNewerFiles || !exact);
    WriteExactMirrorSettings(P, *J.FExactMirror, exact);
    setRadio(J.rbVestrel, P.UseReferenceList);
    setRadio(J.rbMoveFiles, P.MoveFilesMode != mmCopy);
    // The group leaves out plain copying, so its index is one below the value of the mode; the
    // read adds the one again. For a copying profile the first entry is preselected.
    FMoveSettings->rgConflict->SetItemIndex(P.MoveFilesMode == mmCopy ? 0 : int(P.MoveFilesMode) - 1);
    FMoveSettings->cbMoveByCopying->setChecked(P.MoveByCopying);

    // Versions.
    if (P.MaxVersions < 1) {
        // A stored count below 1 is shown as 0 with the box clear, which is also how the read
        // treats such a count.
        J.edMaxVersions->setText(QStringLiteral("0"));
        J.cbMultipleVersions->setChecked(false);
    } else {
        show(J.edMaxVersions, P.MaxVersions);
        J.cbMultipleVersions->setChecked(P.MultipleVersions);
    }

    // Security flags.
    for (const TSecurityBit& b : kSecurityBits)
        (FSecurityAndShares->*b.Box)->setChecked((securityField(P, b.Flag) & b.Bit) != 0);
    FSecurityAndShares->udDENY->SetPosition(P.MaxDenyACEs());
    show(FSecurityAndShares->edDENY, P.MaxDenyACEs());
    FSecurityAndShares->edTargetDomain->setText(P.TargetDomain);
    // The main box has no field and is derived from four boxes of the sub-dialog, so it must
    // follow the loop that sets them. The comparing options alone don't tick it.
    J.cbSecurityAndShares->setChecked(
        FSecurityAndShares->cbCopyOwner->isChecked() || FSecurityAndShares->cbCopyGroup->isChecked() ||
        FSecurityAndShares->cbCopyPermissions->isChecked() || FSecurityAndShares->cbShares->isChecked());

    // Versions folder.
    if (!P.OlderTree) P.StoredVersionsFolder = P.StoredVersionsFolder.remove(u':').remove(u'\\');
    J.edVersionsFolder->setText(P.StoredVersionsFolder);

    // Volume label.
    J.cbVolumeLabel->setChecked(!P.MustBeVol.isEmpty());
    // The caption doubles as storage: "Right-hand volume must be: " is 27 characters long, and the
    // read takes the volume name from position 27 on. Changing this text means changing that
    // number.
    J.cbVolumeLabel->setText(P.MustBeVol.isEmpty() ? QStringLiteral("Verify right-hand side volume name")
                                                   : QStringLiteral("Right-hand volume must be: ") + P.MustBeVol);

    // Retries.
    show(J.edRetryAfterSeconds, P.RetryAfterSeconds);
    setRadio(J.rbInfiniteRetries, P.InfiniteReruns);
    // A count below 1 is read back as once: that button, not the one an earlier profile left.
    setRadio(J.rbRetryOnce, P.MaximumReruns <= 1 && !P.InfiniteReruns);
    // A count of 5 selects this button and a count of 1 the one above. With infinite retries
    // neither condition holds, and the first button stays selected.
    setRadio(J.rbMaxRetries, P.MaximumReruns >= 2 && !P.InfiniteReruns);
    show(J.edMaxRetries, P.MaximumReruns);
    show(J.edWaitMins, P.WaitMinutes);

    // Speed limit.
    J.edSpeedLimit->setText(FloatToStrLocal(P.SpeedLimit, 0, 3).trimmed());

    // External tool, then the profile's own view of its last run.
    M.ExternalToolStorage = TrimBlanksA(P.ExternalCopyingTool);
    // The box shows whether there is a tool after trimming, so a stored text of blanks counts as
    // none.
    J.cbExternalCopying->setChecked(!M.ExternalToolStorage.isEmpty());
    M.ExternalToolVar1Storage = P.ExternalToolVar1;
    M.ExternalToolVar2Storage = P.ExternalToolVar2;
    M.ExternalToolVar3Storage = P.ExternalToolVar3;
    M.ExternalToolVar4Storage = P.ExternalToolVar4;
    M.ExternalToolVar5Storage = P.ExternalToolVar5;
    M.ExternalToolVar6Storage = P.ExternalToolVar6;
    M.ExternalToolMaxParallelStorage = P.ExternalToolMaxParallel;
    P.UpdateMainForm(M);
    // The sheet labels these "Last Run:" and "Last Success:" itself: the values follow alone.
    // Days before 2003 are the stored placeholders of "never".
    constexpr TDateTime kFirstRealRun = 37750;
    J.lbLastRun->setText(P.LastRun > kFirstRealRun ? DateTimeToStr(P.LastRun) : QStringLiteral("never"));
    J.lbLastSuccess->setText(P.LastRunNoError > kFirstRealRun ? DateTimeToStr(P.LastRunNoError)
                                                              : QStringLiteral("never"));
    J.lbLastRunResult->setText(P.LastRunReport);
    if (P.RefreshCacheEvery > 0) {
        show(FCacheDestination->edRefreshCacheEvery, P.RefreshCacheEvery);
        // The reverse of the read: with an interval of 10 and a counter of 6, 3 runs are left.
        // While the refresh is off both edits keep their old text, which the read ignores because
        // the box is clear.
        show(FCacheDestination->edRefreshCountdown, P.RefreshCacheEvery - P.CacheNotRefreshedCounter - 1);
    }

    // Size and date filters: the profile keeps exactly what the edits show.
    J.edMinSize->setText(SizeToEditText(P.MinSize));
    J.edMaxSize->setText(SizeToEditText(P.MaxSize));
    // SizeToEditText may shorten a size. Parsing it back gives the profile the value the next read
    // will find, so the snapshot below matches it.
    P.MinSize = StrToSizeWithUnit(J.edMinSize->text(), 0);
    P.MaxSize = StrToSizeWithUnit(J.edMaxSize->text(), kDefaultMaxSize);
    J.cbTargetDate->setChecked(P.UseTargetDate);
    SetPickerDate(J.dtTargetDate, P.TargetDate);
    SetPickerTime(J.dtTargetTime, P.TargetDate);
    // Starts with no date filter shown; the branches below tick at most one of the two boxes.
    J.comboDateiDatum->setCurrentIndex(0);
    J.cbDateiDatum->setChecked(false);
    J.cbFilterTimestamps->setChecked(false);
    // The pickers show the stored range also while no date filter uses it, so that the read
    // takes back this profile's range and not one an earlier profile left in them.
    SetPickerDate(J.dtMinDate, P.MinDate);
    SetPickerDate(J.dtMaxDate, P.MaxDate);
    {
        const double hours = std::fabs(P.HoursOld);
        // Rounded the same way as in showDelay, so that hours and minutes fit together. For a
        // stored -6.5 the edits show 6 and 30; the sign is used only to choose the direction.
        J.UpDown2->SetPosition(int(std::trunc(hours + 1.0 / 120.0)));
        show(J.edDateiStunden, J.UpDown2->Position());
        J.UpDown3->SetPosition(int(int64_t(std::trunc(hours * 60.0 + 0.5)) % 60));
        show(J.edDateiMinuten, J.UpDown3->Position());
    }
    if (P.FilterTimestamps) {
        // Recognises what entry 0 of the combo stores: a number of days, or 0 days with negative
        // hours. The 365000 stored by the other filters is out of range and falls through to the
        // next test.
        if ((P.FromDaysOld >= 1 && P.FromDaysOld <= 32767) || (P.FromDaysOld == 0 && P.HoursOld < 0)) {
            J.cbDateiDatum->setChecked(true);
            J.UpDown1->SetPosition(P.FromDaysOld);
            show(J.edDateiTage, J.UpDown1->Position());
            J.comboDateiDatum->setCurrentIndex(0);
        } else if (P.ToDaysOld == 0 && P.HoursOld <= 0) {
            // No days and no hours in either direction are left, so the filter is the absolute one
            // and the pickers matter. A date they refuse is replaced in the profile too.
            J.cbFilterTimestamps->setChecked(true);
            J.cbDateiDatum->setChecked(false);
            showDate(J.dtMinDate, P.MinDate, 2.0);
            showDate(J.dtMaxDate, P.MaxDate, 109574.0);
        } else {
            // What remains is entry 1. With 0 days and 6.5 hours the test above fails because
            // HoursOld is positive.
            J.cbDateiDatum->setChecked(true);
            J.UpDown1->SetPosition(P.ToDaysOld);
            show(J.edDateiTage, J.UpDown1->Position());
            J.comboDateiDatum->setCurrentIndex(1);
        }
    }
    setRadio(J.rbCreation, P.FilterByCreation);
    setRadio(J.rbLastMod, !P.FilterByCreation);

    // ZIP settings.
    M.StoreUseRemoteUnzipService = P.UseRemoteUnzipService;
    TFZIPPackageConfig& Z = *FZIPPackageConfig;
    Z.cbUseProfileName->setChecked(P.UseProfileNameForPackage);
    Z.cbTimestampZIPs->setChecked(!P.DontTimestampZIPs);
    Z.cbReplaceZIPPackages->setChecked(P.ReplaceZIPPackages);
    if (Z.UpDown2)
        Z.UpDown2->SetPosition(P.FilesPerPackage);
    else
        show(Z.edFilesPerPackage, P.FilesPerPackage);
    Z.edMaxSizeForPackage->setText(SizeToEditText(P.MaxSizeForPackage));
    // A real limit is shown as it is. For the "no limit" value the edit gets a large size as a
    // suggestion and the box stays clear, so the read stores kNoZipLimit again.
    if (P.MaxPackageSize < kNoZipLimit) {
        J.edMaxZipSize->setText(SizeToEditText(P.MaxPackageSize));
        J.cbLimitZipSize->setChecked(true);
    } else {
        J.edMaxZipSize->setText(QStringLiteral("1T"));
        J.cbLimitZipSize->setChecked(false);
    }
    J.cbStoreTimeStampsInNameR->setChecked(P.StoreTimestampInFileNameR);

    // Encryption.
    J.cbEncryption->setChecked(P.EncryptionLevel > 0);
    const int methodIndex = tProfile::EncryptionLevelToComboIndex(P.EncryptionLevel);
    // A method the combo does not offer is shown as no selection and not as some other method.
    J.cbEncryptionMethod->setCurrentIndex(methodIndex < J.cbEncryptionMethod->count() ? methodIndex : -1);
    {
        const QString password = TrimBlanks(P.EncryptionPassword);
        // A profile without its own password shows the global phrase, and the next read stores
        // what the edit holds. The confirmation edit gets the same text so that the two match.
        J.edEncryptionPassword->setText(password.isEmpty() ? GlobalEncryptionPhrase : password);
        J.edConfirm->setText(J.edEncryptionPassword->text());
    }

    // VSS, target volume label, remote-service folders, unattended deletions.
    M.storeSpecifyVSSWriters = P.SpecifyVSSWriters;
    M.storeVSSWriters = P.VSSWriters;
    J.cbAdvancedVSSSettings->setChecked(P.SpecifyVSSWriters);
    // An unused label is not shown, because the read takes any text in this edit as a wish to
    // label the volume.
    J.edTargetVolumeLabel->setText(P.LabelTargetVolume ? P.TargetVolumeLabel : QString());
    M.StoreDifferentRemoteServiceFolderL = P.DifferentRemoteServiceFolderL;
    M.StoreDifferentRemoteServiceFolderR = P.DifferentRemoteServiceFolderR;
    M.StoreLocalRemoteServiceFolderL = P.LocalRemoteServiceFolderL;
    M.StoreLocalRemoteServiceFolderR = P.LocalRemoteServiceFolderR;
    show(J.edMaxDelete, P.UnattendedDeleteMaxPercent);

    // Deleted files, commands, interim path, folder masks, restrictions.
    J.cbMoveDeletedInto->setChecked(P.DoMoveDeletedFilesIntoFolder);
    M.StoreMoveDeletedFilesIntoFolderL = P.MoveDeletedFilesIntoFolderL;
    // Without a folder of its own the right side starts with the one of the left side, and the
    // read then stores it for the right side as well.
    M.StoreMoveDeletedFilesIntoFolderR =
        P.MoveDeletedFilesIntoFolderR.isEmpty() ? P.MoveDeletedFilesIntoFolderL : P.MoveDeletedFilesIntoFolderR;
    M.StoreExecuteBefore = P.ExecuteBefore;
    M.StoreExecuteAfter = P.ExecuteAfter;
    J.cbExecute->setChecked(!P.ExecuteBefore.isEmpty() || !P.ExecuteAfter.isEmpty());
    M.StoreIntermediateRightPath = P.IntermediateRightPath;
    M.storeContinueAfterInterimIncomplete = P.ContinueAfterInterimIncomplete;
    J.cbMorePaths->setChecked(!P.IntermediateRightPath.isEmpty());
    M.StoreFolderMasks = P.FolderMasks;
    M.storeScanWholeTreeForFolderMasks = P.ScanWholeTreeForFolderMasks;
    M.storeIncludeAllSubfoldersOfMatchingFolders = P.IncludeAllSubfoldersOfMatchingFolders;
    J.cbFolderMasks->setChecked(!P.FolderMasks.isEmpty());
    {
        // Restrictions count only with a text and at least one direction. If either is missing,
        // all three stored values are cleared together and the read finds none.
        const bool restrict = !P.Restrictions.isEmpty() && (P.RestrictLeftToRight || P.RestrictRightToLeft);
        J.cbRestrictions->setChecked(restrict);
        M.StoreRestrictions = restrict ? P.Restrictions : QString();
        M.storeRestrictLeftToRight = restrict && P.RestrictLeftToRight;
        M.storeRestrictRightToLeft = restrict && P.RestrictRightToLeft;
    }
    M.StoreLeftDriveCheckedForUSB = P.LeftDriveCheckedForUSB;
    M.StoreRightDriveCheckedForUSB = P.RightDriveCheckedForUSB;
    M.storeDatabaseMustBeOutdated = P.DatabaseMustBeOutdated;

    // Vestrel.
    WriteVestrelSettings(P, *FVestrel, J.cbAdjustOnLeft, M.LastAdjustValue, J.rbAdjustAuto, J.cbAdjustOnRight);

    // Time window.
    J.cbTimeWindow->setChecked(P.TimeWindow.Enabled);
    J.cbStopRunningProfiles->setChecked(P.TimeWindow.InterruptRunning);
    J.cbInterruptMiddleOfFile->setChecked(P.TimeWindow.InterruptMiddleOfFile);
    J.cbIgnoreTimeWindowOnWeekends->setChecked(P.TimeWindow.IgnoreOnWeekends);
    SetPickerTime(J.dtMinTime, P.TimeWindow.MinTime);
    SetPickerTime(J.dtMaxTime, P.TimeWindow.MaxTime);
    QCheckBox* days[] = {J.cbMonday, J.cbTuesday, J.cbWednesday, J.cbThursday, J.cbFriday, J.cbSaturday, J.cbSunday};
    // Tests the same bits the read sets, Monday as bit 0 up to Sunday as bit 6.
    for (int i = 0; i < 7; ++i) days[i]->setChecked((P.TimeWindow.Days & (1 << i)) != 0);

    // Random delay.
    J.cbRandomDelay->setChecked(P.RandomDelay != 0);
    show(J.edRandomDelay, P.RandomDelay);

    // E-mail override.
    TFOverrideEmailSettings& E = *FOverrideEmailSettings;
    const QByteArray recipients = TrimBlanksA(P.OverrideRecipients);
    // The reverse of the read: commas become line breaks, in the form the text edit uses.
    E.edRecipients->setPlainText(QString::fromLatin1(CommaToCRLFA(recipients)).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    for (const TEmailBox& b : kEmailBoxes) (E.*b.Box)->setChecked(P.*b.Field);
    E.cbIncludeCopiedFiles->setCheckState(P.EmailFilesOverride == cbUnchecked ? Qt::Unchecked
                                          : P.EmailFilesOverride == cbChecked ? Qt::Checked
                                                                              : Qt::PartiallyChecked);
    // A summary of the dialog's state and not a switch: the read does not look at this box but
    // takes the e-mail settings directly from the dialog. It must follow the same list of settings
    // as that dialog.
    J.cbOverrideEmail->setChecked(P.NoEmail || P.NoLogFileAttach || P.EmailOnlyWhenError || P.EmailIfNothing ||
                                  P.EmailAlways || P.NoDriveMissingEmail || !recipients.isEmpty() ||
                                  P.EmailFilesOverride != cbGrayed);

    // Run-as user.
    M.storeRunAsUser = P.RunAsUser;
    M.storeRunAsDomain = P.RunAsDomain;
    M.storeRunAsPassword = P.RunAsPassword;
    J.cbRunAsUser->setChecked(!P.RunAsUser.isEmpty());

    // Deletion warnings.
    writeWarning(J.cbWarnDeleting, J.edWarnDeleting, P.WarnDeleting);
    writeWarning(J.cbWarnDeletingFolderPerc, J.edWarnDeletingFolderPerc, P.WarnDeletingFolderPerc);

    // Network connections.
    FQarnNetworkConnections->WriteSettings(P.Connection1, P.Connection2);
    // Also just a summary: it is ticked when one of the two connections is to be made.
    J.cbNetworkConnections->setChecked(P.Connection1.MakeConnection || P.Connection2.MakeConnection);

    // Volume shadowing, shutdown, copying checks, data streams.
    J.rgVolumeShadowing->SetItemIndex(int(P.VolumeShadowMode));
    if (J.cbShutdown->Count() == 3) {
        J.cbShutdown->SetChecked(0, P.ShutDownWhenRunViaScheduler);
        J.cbShutdown->SetChecked(1, P.ShutDownWhenRunUnattended);
        J.cbShutdown->SetChecked(2, P.ShutDownWhenRunAttended);
    }
    J.cbCheckExistenceDuringCopying->setChecked(P.CheckExistenceDuringCopying);
    J.cbCompareAgainDuringCopying->setChecked(P.CompareAgainDuringCopying);
    FAlternateDataStreams->cbSplitResourceForks->setChecked(P.SplitResourceForks);
    J.cbAlternateDataStreams->setChecked(P.SplitResourceForks);

    // Cache.
    J.cbCacheDestination->setChecked(P.CacheDestination);
    // The same setting is shown in two places. The read uses the box of the main dialog.
    FCacheDestination->cbCacheDestination->setChecked(P.CacheDestination);
    FCacheDestination->cbDoubleCheckCacheHoles->setChecked(P.DoubleCheckCacheHoles);
    FCacheDestination->cbRefreshCache->setChecked(P.RefreshCacheEvery > 0);

    // Database.
    J.edDatabaseName->setText(P.NameForDatabase);
    J.edDBLeftBasePath->setText(P.DBLeftBasePath);
    J.edDBRightBasePath->setText(P.DBRightBasePath);

    // Size conflicts, parallel copiers.
    if (!selectItem(J.rgWhenSizeIsDifferentDo, int(P.SizeConflictAction))) J.rgWhenSizeIsDifferentDo->SetItemIndex(0);
    show(J.edMaxParallelCopiers, P.MaxParallelCopiers);

    // Checkpoints.
    J.cbUseCheckpoints->setChecked(P.CPStrategy != cpNone);
    // The combo leaves out cpNone, so its index is one below the strategy; the read adds the one
    // again. Entry 1 is preselected when checkpoints are off or the stored strategy has no entry.
    if (!selectIndex(J.cbCPStrategy, P.CPStrategy == cpNone ? 1 : int(P.CPStrategy) - 1)) J.cbCPStrategy->setCurrentIndex(1);
    // Shifted by one like the strategy, with entry 1 for an interval the combo doesn't have.
    if (!selectIndex(J.cbNewCPInterval, int(P.NewCPInterval) - 1)) J.cbNewCPInterval->setCurrentIndex(1);
    J.cbRemoveCheckpoints->setCurrentIndex(int(P.RemoveCheckpoints));
    show(J.edCompleteCopyThreshold, P.CompleteCopyThreshold);
    show(J.edRemoveIncrementalsOlderThanDays, P.RemoveIncrementalsOlderThanDays);
    // Derived from two stored settings that together make a synthetic backup; it has no field of
    // its own.
    J.cbSyntheticBackups->setChecked(P.PartialFileUpdating && P.CompressIndividuallyR);

    // Copy-only limit.
    J.cbCopyOnly->setChecked(P.CopyOnly > 0);
    show(J.edCopyOnly, P.CopyOnly);

    WriteCommonStoredSettings(P, M);
    // Comes after all the controls are filled, because it adjusts them to each other's final
    // states.
    J.CheckUIDependencies();
    M.SilentChange = false;
    // Taken last, so it includes what this method changed in the profile: snapped times, replaced
    // dates and the sizes parsed back. The read loads this snapshot first, which is how settings
    // without a control keep their values.
    M.CurrentProfileOptString = P.OptionsString(true);
    M.StoreUnshownSettings = M.CurrentProfileOptString;
    // The date and time were set here by code, so they don't count as the user's choice.
    M.SchedTimeChangedManually = false;
    logShowing(" Shown profile ", P);
}

// Copies the combo's state into a plain value. A null combo gives the default value, with Exists
// not set here.
TDestinationChoice DestinationChoiceOf(const QComboBox* Combo) {
    TDestinationChoice c;
    if (!Combo) return c;
    c.Exists = true;
    // isHidden tells whether the combo itself was hidden. isVisible would also be false while its
    // window is not on the screen.
    c.Visible = !Combo->isHidden();
    c.Index = Combo->currentIndex();
    c.Text = Combo->currentText();
    return c;
}

// Finds the preset the path begins with, selects it in the combo and moves it from Path to
// HiddenPrefix, so that ReadOptionsFromForm can join the two again. HiddenPrefix is left alone
// when nothing matches, so the caller has to clear it beforehand.
void SplitDestinationTypePrefix(QComboBox* Combo, QString& Path, QString& HiddenPrefix, const QString& UserName,
                                bool& SilentChange) {
    if (!Combo) return;
    const bool before = SilentChange;
    SilentChange = true;
    // Restores the earlier value on each return, not simply false: WriteOptionsToForm calls this
    // while its own silent scope is still running.
    struct TRestore {
        bool& s;
        bool v;
        ~TRestore() { s = v; }
    } restore{SilentChange, before};
    // An empty path fits no preset, so the first type is offered; a combo without entries gets no
    // selection.
    if (Path.isEmpty()) {
        Combo->setCurrentIndex(Combo->count() > 0 ? 0 : -1);
        return;
    }
    // The last entry stands for a path that matches no preset. It stays selected unless the loop
    // finds one.
    Combo->setCurrentIndex(Combo->count() - 1);
    QString user = UserName;
    // Keeps just the name in front of the first colon, so "ann:word" gives "ann" and the rest does
    // not get into the path. A colon at the very start is left alone.
    if (const qsizetype colon = user.indexOf(u':'); colon > 0) user.truncate(colon);
    // Presets and combo entries go by the same index, and the shorter list sets the end.
    const qsizetype n = std::min<qsizetype>(Combo->count(), BrandedDestinationURLs.size());
    for (qsizetype i = 0; i < n; ++i) {
        QString preset = BrandedDestinationURLs.at(i);
        // Every path starts with an empty text, so an empty preset would match at once and hide
        // the ones after it.
        if (preset.isEmpty()) continue;
        // The placeholder stands for the user's own folder: with the user "ann" the preset
        // "p/$user/data" is compared as "p/ann/data". A path that still contains the placeholder
        // literally matches the preset as it is, so nothing is replaced then.
        if (IsRemotePath(preset) && preset.contains(QLatin1String("/$user"), Qt::CaseInsensitive) &&
            !Path.startsWith(preset))
            preset.replace(QLatin1String("/$user"), QStringLiteral("/") + user, Qt::CaseInsensitive);
        // The comparison respects case, and the first match ends the loop. A preset that is the
        // beginning of another one must therefore come after it in the list.
        if (!Path.startsWith(preset)) continue;
        Combo->setCurrentIndex(int(i));
        HiddenPrefix = preset;
        Path.remove(0, preset.size());
        // Slashes at the seam go to the prefix, at most one of them: "p/data//docs" with the
        // preset "p/data" leaves "docs" in the edit and "p/data/" as the hidden part. The read can
        // then join them without adding a slash.
        while (Path.startsWith(u'/')) {
            Path.remove(0, 1);
            if (!HiddenPrefix.isEmpty() && !HiddenPrefix.endsWith(u'/')) HiddenPrefix += u'/';
        }
        break;
    }
}
