// "Defaults" of the profile settings dialog: the advanced settings of the profile being edited, in
// the dialog, its sub-dialogs and the main window's storage fields, go back to the recommended
// values. The name, the paths, the directions, the operation mode, the subfolder choice and the
// masks keep theirs. Nothing is stored until the dialog is confirmed.
#include "dialogs/profile_settings_dialog.h"

#include "app/sync_main.h"
#include "dialogs/exact_mirror_dialog.h"
#include "dialogs/deleted_files_dialogs.h"
#include "dialogs/profile_form_transfer.h"
#include "dialogs/realtime_settings_dialog.h"
#include "dialogs/security_dialogs.h"
#include "dialogs/small_profile_dialogs.h"
#include "dialogs/vestrel_dialog.h"
#include "ui/email_override_dialog.h"

namespace {

// Null entries are skipped, so a list may name a button that was not created. The buttons are set
// in list order, and Qt emits toggled just for those whose state really changes.
void setChecks(std::initializer_list<QAbstractButton*> Buttons, bool Value) {
    for (QAbstractButton* b : Buttons)
        if (b) b->setChecked(Value);
}

}  // namespace

// Works in three steps: raise SilentChange, write each default straight into its control or
// storage field, then lower the flag and let CheckUIDependencies run once over the finished state.
// Where a control is written twice, the later write wins, so a changed default has to be entered
// at its last place.
void TFJob::btDefaultsClick() {
    if (!Main) return;
    // While this is set, silent() answers true, which lets a handler tell these changes from those
    // of a person.
    Main->SilentChange = true;
    // Lowers the flag even if one of the many calls below throws; otherwise the dialog would go on
    // treating a person's changes as silent. It writes false and does not restore an earlier
    // value, so a caller that had raised the flag finds it lowered.
    struct TClearSilent {
        TFSyncMain* M;
        ~TClearSilent() { M->SilentChange = false; }
    } clearSilent{Main};
    const auto S = [](const char* Text) { return QString::fromLatin1(Text); };

    // Files, access and comparison.
    cbDetectMoved->setChecked(true);
    setChecks({cbDatabase, cbWindowsAPI, cbTakeOwnershipAllowed}, false);
    setChecks({cbWait, cbTolerateDisconnections}, true);
    edWaitMins->setText(S("1"));
    cbRecycleOverwrittenFiles->setChecked(false);
    setChecks({cbRecycleDeletedFiles, cbDeleteOlderVersionsPermanently}, true);
    cbRenamedFiles->setChecked(false);
    setChecks({cbHiddenFiles, cbHiddenFolders, cbEmptyFolders, cbCheckFreeSpace}, true);
    setChecks({cbMultipleVersions, cbRemoveParenthesizedVersions, cbCheckDestWriteable}, false);
    cbRunUponShutdown->setChecked(false);
    setChecks({cbDoubleCheckDeletions, cbVerifyAfterCopy, cbDontDeleteFiles, cbRetryOnFailedVerification,
               cbRemoteMD5VerificationLeft, cbRemoteMD5VerificationRight},
              false);
    cbExternalCopying->setChecked(false);
    Main->ExternalToolStorage.clear();
    rbMasksDontCopy->setChecked(true);
    setChecks({cbAttributeComparison, cbCompareAgainDuringCopying, cbBypassOSFileBuffering, cbLimitZipSize}, false);
    // The result is not looked at: should the picker's range exclude day 0, it keeps the date it
    // had.
    SetPickerDate(dtTargetDate, 0);
    // A group with any other number of boxes is left as it is, not cleared in part.
    if (cbShutdown->Count() == 3)
        for (int i = 0; i < 3; ++i) cbShutdown->SetChecked(i, false);
    setChecks({cbDetectHardLinks, cbEnforceHardLinks}, false);
    edMaxVersions->setText(S("2"));
    cbUseVersionsFolder->setChecked(false);
    edVersionsFolder->setText(S("Older"));
    cbOlderSubfolder->setChecked(false);
    cbOlderTree->setChecked(true);
    setChecks({cbCleanUpVersions, cbRemove12Versioning, cbDontScanDest, cbAlwaysCopy}, false);
    setChecks({cbIgnore2Secs, cbIgnore1Hour}, true);
    cbRunAsUser->setChecked(false);
    Main->storeRunAsUser.clear();
    Main->storeRunAsDomain.clear();
    Main->storeRunAsPassword.clear();
    edTargetVolumeLabel->clear();
    cbNetworkConnections->setChecked(false);
    edMaxHours->setText(S("1"));
    udExactHour->setValue(1);
    // The text and the number control beside it are both written, so they agree whether or not a
    // handler links them. A new default must be entered in both.
    edMaxSeconds->setText(S("2"));
    udMaxSeconds->setValue(2);
    edMaxParallelCopiers->setText(S("3"));
    cbIgnoreGlobalLimits->setChecked(false);
    SetPickerTime(dtTargetTime, 0);
    edDBLeftBasePath->clear();
    edDBRightBasePath->clear();
    edDatabaseName->clear();
    setChecks({cbDBReadOnly, cbPreserveLastAccess, cbUseCheckboxesInPreview}, false);
    rgWhenSizeIsDifferentDo->SetItemIndex(0);
    // The sub-dialogs are reached through Forms, and both Forms and the single form can be null. A
    // form that does not exist is skipped, not created.
    if (Forms && Forms->FAlternateDataStreams) Forms->FAlternateDataStreams->cbSplitResourceForks->setChecked(false);
    cbAlternateDataStreams->setChecked(false);
    if (FExactMirror)
        setChecks({FExactMirror->cbRemoveNonMatchingFilters, FExactMirror->cbRemoveNonMatchingMasks,
                   FExactMirror->cbRemoveDeselected},
                  false);
    cbRemoveEmptyFolders->setChecked(false);
    cbRetryFileList->setChecked(true);
    cbRetryProfile->setChecked(false);
    rbRetryOnce->setChecked(true);
    edRetryAfterSeconds->setText(S("30"));
    setChecks({cbCacheSource, cbCacheDestination}, false);

    // Schedule and safety.
    cbScheduled->setChecked(false);
    // The fields behind a cleared box are reset too. Ticking the schedule box afterwards then
    // starts from 1 day and zeros, not from the numbers of the profile as it was.
    edDays->setText(S("1"));
    edMinutes->setText(S("0"));
    edHours->setText(S("0"));
    edSecs->setText(S("0"));
    cbUA_WhenScheduled->setChecked(true);
    cbUnattended->setChecked(false);
    setChecks({cbUnzipAll, cbCopyOnly, cbZipDirectlyToDest}, false);
    edCopyOnly->setText(S("100"));
    setChecks({cbUA_OverwriteReadOnly, cbUA_OverwriteLarger}, true);
    setChecks({cbUA_OverwriteNewer, cbUA_DeleteFiles}, false);
    edMaxDelete->setText(S("90"));
    setChecks({cbWarnReadOnly, cbWarnLarger, cbWarnDeletions, cbWarnNewer}, true);
    comboDateiDatum->setCurrentIndex(0);
    // Again pairs of number control and text: 14 and "14", then 0 and "0".
    UpDown1->setValue(14);
    edDateiTage->setText(S("14"));
    UpDown2->setValue(0);
    edDateiStunden->setText(S("0"));
    edDateiMinuten->setText(S("0"));
    setChecks({cbDateiDatum, cbTimeFilterFolders}, false);
    rbLastMod->setChecked(true);
    setChecks({cbCheckNetwork, cbMonitorChanges}, false);
    edPauseHours->setText(S("0"));
    edPauseMinutes->setText(S("0"));
    edMins3->setText(S("0"));
    edSecs3->setText(S("20"));

    // Special features, filters, ZIP and encryption.
    setChecks({cbLeftRemoteListing, cbRightRemoteListing, cbUseRemoteMD5Service, cbDontFallBackFromPartial,
               cbPartialRemoteOneByOne, cbPartialFastMode, cbRedownloadServerModifiedUploads},
              false);
    cbSpeedLimit->setChecked(false);
    edSpeedLimit->setText(S("1"));
    setChecks({cbFilterSizes, cbFilterTimestamps}, false);
    edMinSize->setText(S("0"));
    // Sizes are set as text with the unit letter in it, 64G here and 50G for the packages below;
    // no number is worked out at this point.
    edMaxSize->setText(S("64G"));
    // The two limits are day numbers, 2 and 109574, and so span about 300 years. The boxes that
    // would apply the filters are cleared above.
    SetPickerDate(dtMinDate, 2);
    SetPickerDate(dtMaxDate, 109574);
    cbUseZIPPackages->setChecked(false);
    if (Forms && Forms->FZIPPackageConfig) {
        // This UpDown2 belongs to the package form and is not the dialog's own member of that
        // name, which was set to 0 above.
        Forms->FZIPPackageConfig->UpDown2->setValue(25000);
        Forms->FZIPPackageConfig->edFilesPerPackage->setText(S("25000"));
        Forms->FZIPPackageConfig->edMaxSizeForPackage->setText(S("50G"));
    }
    setChecks({cbStoreTimeStampsInNameR, cbCompressIndividually, cbEncryption}, false);
    cbEncryptionMethod->setCurrentIndex(0);
    cbWarnMoving->setChecked(true);
    // Password and confirmation are emptied together, so that the two fields still match.
    edEncryptionPassword->clear();
    edConfirm->clear();
    cbDecryptR2L->setChecked(true);
    setChecks({cbMoveDeletedInto, cbNeedArchiveFlags, cbClearArchiveFlags, cbCreateNewFolderEachDay}, false);
    // A field of the main window with no control here. Like the other Main fields in this function
    // it changes at once, not when a control is read later.
    Main->StoreUseRemoteUnzipService = false;
    setChecks({cbFlatRightSide, cbFlatRightCopyLatest}, false);
    // Disabled directly as well as cleared, so its state does not hang on a handler reacting to
    // cbFlatRightSide, which emits nothing if it was already off.
    cbFlatRightCopyLatest->setEnabled(false);
    cbDontMirrorTimestamps->setChecked(false);
    cbAdjustOnRight->setChecked(true);
    setChecks({cbDontReplaceFiles, cbDontAddFiles, cbAdjustFolderTimes, cbVerifyResults, cbAdjustCase,
               cbIgnoreTimestamp, cbIgnoreSeconds, cbBinaryComparison},
              false);
    cbSecurityAndShares->setChecked(false);
    if (Forms && Forms->FSecurityAndShares)
        setChecks({Forms->FSecurityAndShares->cbCopyOwner, Forms->FSecurityAndShares->cbCopyGroup,
                   Forms->FSecurityAndShares->cbCopyPermissions},
                  false);

    // Weekdays, time window, synthetic backups, Vestrel.
    setChecks({cbMonday, cbTuesday, cbWednesday, cbThursday, cbFriday, cbSaturday, cbSunday}, true);
    // Only the check marks go; SetChecked does not touch the editor, so the four times stay as
    // they were.
    for (TCheckedTimeEdit* t : {dtAdditional1, dtAdditional2, dtAdditional3, dtAdditional4}) t->SetChecked(false);
    setChecks({cbAutoResume, cbAlwaysAppend, cbLargerMeansNewer}, false);
    setChecks({cbTimeWindow, cbStopRunningProfiles, cbIgnoreTimeWindowOnWeekends}, false);
    SetPickerTime(dtMinTime, 0);
    SetPickerTime(dtMaxTime, 0);
    cbSyntheticBackups->setChecked(false);
    cbUseCheckpoints->setChecked(true);
    // Combo box defaults are positions, here the second entry. Reordering the entries of such a
    // box changes what its default means.
    cbNewCPInterval->setCurrentIndex(1);
    cbCPStrategy->setCurrentIndex(1);
    cbCompleteCopyIf->setChecked(true);
    edCompleteCopyThreshold->setText(S("90"));
    setChecks({cbRemoveOldIncrementals, cbAllAgainstCheckpoint}, false);
    edRemoveIncrementalsOlderThanDays->setText(S("90"));
    cbRemoveCheckpoints->setCurrentIndex(1);
    cbKeepOnlyXIfAllBlocksChange->setChecked(false);
    if (TFVestrel* v = Forms ? Forms->FVestrel : nullptr) {
        v->rbDeletions->SetItemIndex(0);
        v->rgDateConflicts->SetItemIndex(1);
        v->cbBothNewConflict->SetChecked(false);
        v->cbBothNewConflictCheckArchiveFlagAndTimestamp->setChecked(true);
        setChecks({v->cbDetectUnchangedLeft, v->cbDetectUnchangedRight, v->cbDetectServerSizeMods}, false);
    }
    // Stands outside the blocks for the Vestrel form, so the call is made even when that form does
    // not exist. It comes after the first block, and the conflict naming boxes are written after
    // it.
    SyncMovedFilesChoice(0);
    if (TFVestrel* v = Forms ? Forms->FVestrel : nullptr) {
        setChecks({v->cbConflictsAddDollar, v->cbConflictsAddUser, v->cbConflictsAddTime}, false);
        v->cbConflictsAddNumber->setChecked(true);
        v->rbConflictsIfExistsAddNumber->setChecked(true);
    }

    // Storage fields and commands.
    Main->StoreMoveDeletedFilesIntoFolderL.clear();
    Main->StoreMoveDeletedFilesIntoFolderR.clear();
    Main->StoreExecuteBefore.clear();
    Main->StoreExecuteAfter.clear();
    Main->StoreIntermediateRightPath.clear();
    Main->storeContinueAfterInterimIncomplete = false;
    setChecks({cbMorePaths, cbExecute}, false);
    cbDoNotDemangleLeft->setChecked(true);
    cbDoNotDemangleRight->setChecked(false);
    cbHandleMissedJobs->setChecked(true);
    cbRandomDelay->setChecked(false);
    edRandomDelay->setText(S("0"));
    if (TFOverrideEmailSettings* e = Forms ? Forms->FOverrideEmailSettings : nullptr) {
        e->edRecipients->clear();
        setChecks({e->cbNoEmail, e->cbNoLogFiles, e->cbOnlyWhenError, e->cbEmailIfNothing, e->cbNoDriveMissingEmail,
                   e->cbAddRecipients},
                  false);
        // The third state, neither on nor off. setChecks cannot give it, as setChecked knows just
        // two states, which is why this box is not in the list above.
        e->cbIncludeCopiedFiles->setCheckState(Qt::PartiallyChecked);
    }
    // cbUseRemoteMD5Service and cbPartialFastMode are also in an earlier list. This later write
    // decides, so a different default for either has to be entered here.
    setChecks({cbOverrideEmail, cbUseRemoteMD5Service, cbPartialFileUpdating, cbPartialFastMode}, false);
    cbWarnDeleting->setChecked(true);
    edWarnDeleting->setText(S("10"));
    setChecks({cbWarnDeletingFolder, cbWarnDeletingFolderPerc}, true);
    edWarnDeletingFolderPerc->setText(S("40"));
    cbUnattendedSpecialWarnings->setChecked(false);
    cbCheckExistenceDuringCopying->setChecked(true);
    Main->StoreFolderMasks.clear();
    Main->StoreRestrictions.clear();
    Main->storeRestrictLeftToRight = false;
    Main->storeRestrictRightToLeft = false;
    // Both flags go to true although the mask list is emptied and its box cleared; they are the
    // starting point for masks entered later.
    Main->storeScanWholeTreeForFolderMasks = true;
    Main->storeIncludeAllSubfoldersOfMatchingFolders = true;
    setChecks({cbFolderMasks, cbRestrictions}, false);
    rgVolumeShadowing->SetItemIndex(1);
    cbFollowJunctionPoints->setChecked(true);
    cbCopyBackupFiles->setChecked(false);
    // The list holds addresses because an initializer list of QString would hold copies, and
    // clearing those would leave the storage fields unchanged.
    for (QString* var : {&Main->ExternalToolVar1Storage, &Main->ExternalToolVar2Storage, &Main->ExternalToolVar3Storage,
                         &Main->ExternalToolVar4Storage, &Main->ExternalToolVar5Storage, &Main->ExternalToolVar6Storage})
        var->clear();
    Main->ExternalToolMaxParallelStorage = 1;
    if (TFRealTimeSettings* r = Forms ? Forms->FRealTimeSettings : nullptr) {
        setChecks({r->cbIgnoreTempFiles, r->cbRunCompletelyOnce, r->cbProcessRenames}, true);
        r->cbRealTimeDeletions->setChecked(false);
        r->edDeletionsSafetyDelay->setText(S("10"));
        r->edFullRunBasedOnTime->setText(S("120"));
        r->edFullRunBasedOnItemCount->setText(S("500"));
        // The two limits are switched off, yet their fields above still get 120 and 500, ready for
        // when a box is ticked.
        setChecks({r->cbFullRunBasedOnTime, r->cbFullRunBasedOnItemCount}, false);
        r->rbEventMode->setChecked(true);
    }
    // The box "Network Connections..." is cleared above; the connections it stood for go too, or
    // they would still be made on the next run.
    if (TFQarnNetworkConnections* n = Forms ? Forms->FQarnNetworkConnections : nullptr) {
        n->cbConnection1->SetChecked(false);
        n->cbConnection2->SetChecked(false);
    }

    // Cleared after the schedule fields have been rewritten, so that a handler raising it on the
    // way would have no lasting effect.
    Main->SchedTimeChangedManually = false;
    // Lowered by hand before the next call, as the guard acts only when the function returns;
    // silent() must already answer false while CheckUIDependencies runs.
    Main->SilentChange = false;
    CheckUIDependencies();
}
