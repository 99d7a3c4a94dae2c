// The rules between the controls of the profile settings dialog: the copying directions decide the
// possible operation modes, a mode presets the moved-file options, the schedule kind decides which
// schedule fields apply, and check boxes enable the edits beside them. Under the main window's
// SilentChange the handlers only adjust enabling; CheckUIDependencies re-applies every rule after
// the dialog was filled or reset.
#include "dialogs/profile_settings_dialog.h"

#include "app/sync_main.h"
#include "dialogs/deleted_files_dialogs.h"
#include "dialogs/exact_mirror_dialog.h"
#include "dialogs/profile_form_transfer.h"
#include "dialogs/small_profile_dialogs.h"
#include "dialogs/vestrel_dialog.h"
#include "dialogs/realtime_settings_dialog.h"
#include "ui/destination_caching_dialog.h"

#include "foundation/checkpoint_log.h"
#include "foundation/date_time.h"
#include "foundation/path_utils.h"
#include "foundation/remote_path.h"
#include "foundation/message_helpers.h"
#include "filesystem/item_compare.h"
#include "foundation/folders.h"
#include "platform/volumes.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QLayout>

#include <functional>
#include <typeinfo>

namespace {

const QString kStandardCopyingText =
    QStringLiteral("Standard Copying will copy new, missing, or modified files, but it will not delete any files.");
const QString kVestrelText = QStringLiteral(
    "Vestrel is mostly used for two-way synchronization. It can detect<br>deleted and conflicting files and must "
    "be configured to your requirements.");
// Both Exact Mirror texts end in "see ", and HandleSyncOpChanged appends this link to close the
// sentence.
const QString kUnattendedLink = QStringLiteral("<a href=\"1\">Safety>Unattended</a>.");
const QString kExactMirrorText = QStringLiteral(
    "<html>Exact Mirror will copy and delete files as needed to create an exact mirror. If deletions should<br>be "
    "performed in unattended mode, permission must be given below: see ");
const QString kExactMirrorRemovalText = QStringLiteral(
    "<html>Exact Mirror will copy and delete files as needed. <font color=\"#FF0000\">On the Configure dialog, you "
    "have chosen<br>to delete deselected or non-matching items from the destination!</font> Also see ");
const QString kMoveFilesText =
    QStringLiteral("Move Files To Destination will move the files and delete them from the source side.");

const QString kMoveFilesOneWayHint = QStringLiteral("This will move all files to the other side and delete the source files!");
const QString kMoveFilesTwoWayHint = QStringLiteral("(available when synchronizing in one direction only)");

// Half a minute of day fractions, and friends.
constexpr double kSecond = 1.0 / 86400.0;

// The row layout that holds W beside other controls; null when W stands on a line of its own.
QLayout* rowOf(QWidget* W) {
    // Looks through the page's layouts for the one that directly holds W. No parent or no layout
    // gives null, and so does a W placed straight in the page's top layout: taking that as a row
    // would make enable() switch every label lying directly on the page.
    QWidget* page = W->parentWidget();
    if (!page || !page->layout()) return nullptr;
    std::function<QLayout*(QLayout*)> find = [&](QLayout* L) -> QLayout* {
        for (int i = 0; i < L->count(); ++i) {
            QLayoutItem* item = L->itemAt(i);
            if (item->widget() == W) return L;
            if (item->layout())
                if (QLayout* found = find(item->layout())) return found;
        }
        return nullptr;
    };
    QLayout* row = find(page->layout());
    return row == page->layout() ? nullptr : row;
}

// Enables the controls together with the captions and units on their rows.
void enable(std::initializer_list<QWidget*> Controls, bool On) {
    // Null entries are skipped. Only line edits, date or time edits and combo boxes take the
    // labels of their row along; QDateEdit and QTimeEdit count, being derived from QDateTimeEdit.
    // When two such edits share a row, the last one set decides the state of its labels.
    for (QWidget* c : Controls) {
        if (!c) continue;
        c->setEnabled(On);
        if (qobject_cast<QLineEdit*>(c) || qobject_cast<QDateTimeEdit*>(c) || qobject_cast<QComboBox*>(c))
            if (QLayout* row = rowOf(c))
                for (int i = 0; i < row->count(); ++i)
                    if (auto* label = qobject_cast<QLabel*>(row->itemAt(i)->widget())) label->setEnabled(On);
    }
}

// The number a field holds, Default when it holds none.
int profileSettingsRulesNumberOr(const QString& Text, int Default) {
    // Blanks around the number are allowed. Text such as "", "1.5" or a number too large for int
    // fails to convert and gives Default, while a readable 0 or negative number is returned as it
    // is.
    bool ok = false;
    const int v = Text.trimmed().toInt(&ok);
    return ok ? v : Default;
}

// Sets the main window's SilentChange for a scope and puts back what it was.
class TProfileSettingsRulesSilentScope {
public:
    // A null main window makes the scope do nothing. Since the old value is restored, an inner
    // scope that ends leaves an outer one still silent.
    explicit TProfileSettingsRulesSilentScope(TFSyncMain* Main) : main_(Main) {
        if (main_) {
            before_ = main_->SilentChange;
            main_->SilentChange = true;
        }
    }
    ~TProfileSettingsRulesSilentScope() {
        if (main_) main_->SilentChange = before_;
    }
    TProfileSettingsRulesSilentScope(const TProfileSettingsRulesSilentScope&) = delete;
    TProfileSettingsRulesSilentScope& operator=(const TProfileSettingsRulesSilentScope&) = delete;

private:
    TFSyncMain* main_;
    bool before_ = false;
};

TDateTime dateAndTime(const QDateEdit* Date, const QTimeEdit* Time) {
    return QDateTimeToDateTime(QDateTime(Date->date(), Time->time()));
}

void setDateAndTime(QDateEdit* Date, QTimeEdit* Time, TDateTime Value) {
    // Setting the controls can emit dateChanged and timeChanged, whose handlers would note a
    // change by hand, so callers hold a silent scope around this.
    const QDateTime dt = DateTimeToQDateTime(Value);
    Date->setDate(dt.date());
    Time->setTime(dt.time());
}

}  // namespace

// Meant to run once per dialog: each connect adds another connection, so a second call would make
// the handlers run twice for one click.
void TFJob::connectRules() {
    lbSyncOp->setText(kStandardCopyingText);
    // clicked comes from the user, not from setChecked. Code that ticks one of these boxes must
    // therefore call the matching handler itself when the rule should follow, as
    // cbFilterTimestampsChange does with cbDateiDatumClick.
    auto onClick = [this](QAbstractButton* Button, void (TFJob::*Handler)()) {
        connect(Button, &QAbstractButton::clicked, this, [this, Handler] { (this->*Handler)(); });
    };
    // Selecting a mode, by a person or by code, applies it (nothing happens while filling).
    auto onSelected = [this](QRadioButton* Mode, void (TFJob::*Handler)()) {
        // toggled also fires for the mode that is being switched off, so only the newly selected
        // one may run its handler.
        connect(Mode, &QRadioButton::toggled, this, [this, Handler](bool On) {
            if (On) (this->*Handler)();
        });
    };
    onSelected(rbStandardCopying, &TFJob::rbStandardCopyingClick);
    onSelected(rbVestrel, &TFJob::rbVestrelClick);
    onSelected(rbExactMirror, &TFJob::rbExactMirrorClick);
    onSelected(rbMoveFiles, &TFJob::rbMoveFilesClick);
    connect(btConfigure, &QPushButton::clicked, this, [this] { btConfigureClick(); });
    onClick(cbLeftToRight, &TFJob::cbLeftToRightClick);
    onClick(cbRightToLeft, &TFJob::cbLeftToRightClick);
    onClick(cbDetectMoved, &TFJob::cbDetectMovedClick);
    onClick(cbAdjustOnLeft, &TFJob::cbAdjustOnLeftClick);
    onClick(cbAdjustOnRight, &TFJob::cbAdjustOnRightClick);
    onClick(rbAdjustAuto, &TFJob::rbAdjustAutoClick);
    // Schedule.
    onClick(cbScheduled, &TFJob::cbScheduledClick);
    onClick(cbRunUponStartup, &TFJob::cbScheduledClick);
    onClick(cbRunUponShutdown, &TFJob::cbScheduledClick);
    onClick(cbSpecifyNextRun, &TFJob::cbSpecifyNextRunClick);
    onClick(rbRunEveryDay, &TFJob::rbRunEveryDayClick);
    onClick(rbRunEvery, &TFJob::rbRunEveryClick);
    onClick(rbOnlyOnce, &TFJob::rbOnlyOnceClick);
    onClick(rbMonthly, &TFJob::rbMonthlyClick);
    // Waits for the end of editing, because HandleScheduleKindChanged rewrites these fields: on
    // each keystroke it would replace an emptied field with its default while the user is still
    // typing.
    connect(edDays, &QLineEdit::editingFinished, this, [this] { edDaysChange(); });
    connect(edHours, &QLineEdit::editingFinished, this, [this] { edDaysChange(); });
    connect(edSecs, &QLineEdit::editingFinished, this, [this] { edSecsChange(); });
    connect(edMinutes, &QLineEdit::editingFinished, this, [this] { edMinutesChange(); });
    connect(edRandomDelay, &QLineEdit::textEdited, this, [this] { edMinutesChange(); });
    connect(pickTime2, &QTimeEdit::timeChanged, this, [this] { pickTime2Change(); });
    connect(pickTime, &QTimeEdit::timeChanged, this, [this] { pickTimeChange(); });
    connect(pickDate, &QDateEdit::dateChanged, this, [this] { pickDateChange(); });
    onClick(cbRandomDelay, &TFJob::cbRandomDelayClick);
    onClick(cbTimeWindow, &TFJob::cbTimeWindowClick);
    onClick(cbStopRunningProfiles, &TFJob::cbTimeWindowClick);
    onClick(cbCheckNetwork, &TFJob::cbCheckNetworkClick);
    onClick(cbUseMinimumPause, &TFJob::cbCheckNetworkClick);
    // Simple enabling.
    onClick(cbWarnDeleting, &TFJob::cbWarnDeletingClick);
    onClick(cbWarnDeletingFolderPerc, &TFJob::cbWarnDeletingFolderPercClick);
    onClick(cbUA_DeleteFiles, &TFJob::cbUA_DeleteFilesClick);
    onClick(cbSpeedLimit, &TFJob::cbSpeedLimitChange);
    onClick(cbCopyOnly, &TFJob::cbCopyOnlyClick);
    onClick(cbFilterSizes, &TFJob::cbFilterSizesChange);
    onClick(cbTargetDate, &TFJob::cbTargetDateClick);
    onClick(cbIgnore1Hour, &TFJob::cbIgnore1HourClick);
    onClick(cbIgnore2Secs, &TFJob::cbIgnore2SecsClick);
    onClick(cbDetectHardLinks, &TFJob::cbDetectHardLinksClick);
    onClick(cbCheckExistenceDuringCopying, &TFJob::cbCheckExistenceDuringCopyingClick);
    onClick(cbFlatRightSide, &TFJob::cbFlatRightSideChange);
    onClick(cbCreateNewFolderEachDay, &TFJob::cbCreateNewFolderEachDayClick);
    onClick(cbLeftRemoteListing, &TFJob::cbLeftRemoteListingClick);
    onClick(cbRightRemoteListing, &TFJob::cbLeftRemoteListingClick);
    onClick(cbLimitZipSize, &TFJob::cbLimitZipSizeClick);
    // Coupled rules.
    onClick(cbWait, &TFJob::cbWaitClick);
    onClick(cbTolerateDisconnections, &TFJob::cbWaitClick);
    onClick(cbDatabase, &TFJob::cbDatabaseClick);
    onClick(cbTakeOwnershipAllowed, &TFJob::cbDatabaseClick);
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{cbRetryFileList, cbRetryProfile, rbRetryOnce,
                                                                      rbInfiniteRetries, rbMaxRetries})
        onClick(b, &TFJob::cbRetryAfterChange);
    onClick(cbFilterTimestamps, &TFJob::cbFilterTimestampsChange);
    onClick(cbDateiDatum, &TFJob::cbDateiDatumClick);
    onClick(cbVerifyAfterCopy, &TFJob::cbVerifyAfterCopyClick);
    onClick(cbBinaryComparison, &TFJob::cbVerifyAfterCopyClick);
    onClick(cbOlderSubfolder, &TFJob::cbOlderSubfolderClick);
    onClick(cbOlderTree, &TFJob::cbOlderTreeClick);
    onClick(cbUseVersionsFolder, &TFJob::cbUseVersionsFolderClick);
    connect(edVersionsFolder, &QLineEdit::editingFinished, this, [this] { edVersionsFolderExit(); });
    onClick(cbMultipleVersions, &TFJob::cbMultipleVersionsClick);
    onClick(cbStoreTimeStampsInNameR, &TFJob::cbStoreTimeStampsInNameRClick);
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{cbSyntheticBackups, cbUseCheckpoints,
                                                                      cbCompleteCopyIf, cbRemoveOldIncrementals,
                                                                      cbAllAgainstCheckpoint,
                                                                      cbKeepOnlyXIfAllBlocksChange})
        onClick(b, &TFJob::cbSyntheticBackupsClick);
    onClick(cbPartialFileUpdating, &TFJob::cbPartialFileUpdatingClick);
    onClick(cbUseRemoteMD5Service, &TFJob::cbPartialFileUpdatingClick);
    onClick(cbCompressIndividually, &TFJob::cbCompressIndividuallyClick);
    onClick(cbUseZIPPackages, &TFJob::cbUseZIPPackagesClick);
    onClick(cbUnzipAll, &TFJob::cbEncryptionClick);
    onClick(cbEncryption, &TFJob::cbEncryptionClick);
    onClick(cbDecryptR2L, &TFJob::cbEncryptionClick);
    connect(cbEncryptionMethod, &QComboBox::currentIndexChanged, this, [this] { cbEncryptionMethodChange(); });
    onClick(cbMoveDeletedInto, &TFJob::cbMoveDeletedIntoClick);
    connect(btEditFoldersForDeletedFiles, &QPushButton::clicked, this, [this] { cbMoveDeletedIntoClick(); });
    onClick(cbExecute, &TFJob::cbExecuteClick);
    onClick(cbRestrictions, &TFJob::cbRestrictionsClick);
    onClick(cbFolderMasks, &TFJob::cbFolderMasksClick);
    onClick(cbRunAsUser, &TFJob::btRunAsUserClick);
    onClick(cbMorePaths, &TFJob::cbMorePathsClick);
    onClick(cbExternalCopying, &TFJob::cbExternalCopyingClick);
    onClick(cbDifferentRemoteServiceFolder, &TFJob::cbDifferentRemoteServiceFolderClick);
    onClick(cbAdvancedVSSSettings, &TFJob::cbAdvancedVSSSettingsClick);
    onClick(cbNetworkConnections, &TFJob::btNetworkConnectionsClick);
    onClick(cbCacheDestination, &TFJob::cbCacheDestinationClick);
    onClick(cbSecurityAndShares, &TFJob::cbSecurityAndSharesClick);
    onClick(cbAlternateDataStreams, &TFJob::cbAlternateDataStreamsClick);
    onClick(cbOverrideEmail, &TFJob::cbOverrideEmailClick);
    onClick(cbVolumeLabel, &TFJob::cbVolumeLabelChange);
    connect(btZIPPackageSettings, &QPushButton::clicked, this, [this] { EditZIPPackageSettings(false); });
    onClick(cbMonitorChanges, &TFJob::cbMonitorChangesClick);
    connect(btRealTime, &QPushButton::clicked, this, [this] { cbMonitorChangesClick(); });
}

// ---- Operation mode

// Selecting the button applies the mode through its handler.
void TFJob::selectMode(QRadioButton* Mode) { Mode->setChecked(true); }

// ConsiderChange lets a newly chosen mode preset its options; EvenIfSilentChange lets the texts
// and buttons be refreshed while silent. CurrentModeChar holds the mode applied last, so presets
// come only on entering a mode, and applying the same mode again leaves the user's moved-file
// options alone.
void TFJob::HandleSyncOpChanged(bool ConsiderChange, bool EvenIfSilentChange) {
    if (silent() && !EvenIfSilentChange) return;
    const bool l2r = cbLeftToRight->isChecked();
    const bool r2l = cbRightToLeft->isChecked();
    if (rbStandardCopying->isChecked()) {
        lbSyncOp->setText(kStandardCopyingText);
        btConfigure->setEnabled(false);
        CurrentModeChar = u'C';
    }
    if (rbVestrel->isChecked()) {
        lbSyncOp->setText(kVestrelText);
        btConfigure->setEnabled(true);
        if (ConsiderChange && CurrentModeChar != u'S') {
            cbDetectMoved->setChecked(true);
            cbDetectMovedClick();
            // Both directions give rbAdjustAuto, left to right alone gives cbAdjustOnRight, and
            // otherwise it is cbAdjustOnLeft: with one direction, the destination side is
            // adjusted.
            selectSide(l2r && r2l ? rbAdjustAuto : l2r ? cbAdjustOnRight : cbAdjustOnLeft);
            TFVestrel* vestrel = Forms ? Forms->FVestrel : nullptr;
            if (vestrel && vestrel->rbDeletions->ItemIndex() == 2 &&
                (vestrel->edDeletedFilesFolderL->text().isEmpty() || vestrel->edDeletedFilesFolderR->text().isEmpty()))
                vestrel->rbDeletions->SetItemIndex(1);
        }
        CurrentModeChar = u'S';
    }
    if (rbExactMirror->isChecked()) {
        // Any of the three removal options switches the text to the one with the red warning; as
        // long as there is no FExactMirror, the plain text is shown.
        const bool removal = FExactMirror && (FExactMirror->cbRemoveNonMatchingFilters->isChecked() ||
                                              FExactMirror->cbRemoveNonMatchingMasks->isChecked() ||
                                              FExactMirror->cbRemoveDeselected->isChecked());
        lbSyncOp->setText((removal ? kExactMirrorRemovalText : kExactMirrorText) + kUnattendedLink);
        btConfigure->setEnabled(true);
        // A mirror with neither deleting nor overwriting ticked gets both back. btConfigureClick
        // turns that combination into standard copying before it comes here, so a choice made
        // there is not overridden.
        if (FExactMirror && !FExactMirror->cbExactMirrorDeletes->isChecked() &&
            !FExactMirror->cbExactMirrorOverwritesNewerFiles->isChecked()) {
            FExactMirror->cbExactMirrorDeletes->setChecked(true);
            FExactMirror->cbExactMirrorOverwritesNewerFiles->setChecked(true);
        }
        if (ConsiderChange && CurrentModeChar != u'E') {
            cbDetectMoved->setChecked(true);
            cbDetectMovedClick();
            selectSide(l2r ? cbAdjustOnRight : cbAdjustOnLeft);
            cbEmptyFolders->setChecked(true);
        }
        CurrentModeChar = u'E';
    } else if (FExactMirror) {
        // The exact-mirror dialog starts from its defaults the next time.
        FExactMirror->cbExactMirrorDeletes->setChecked(true);
        FExactMirror->cbExactMirrorOverwritesNewerFiles->setChecked(true);
        for (QCheckBox* b : {FExactMirror->cbRemoveNonMatchingFilters, FExactMirror->cbRemoveNonMatchingMasks,
                             FExactMirror->cbRemoveDeselected, FExactMirror->cbDelayDeletion,
                             FExactMirror->cbOlderVersionsDeletionDelay})
            b->setChecked(false);
    }
    if (rbMoveFiles->isChecked()) {
        lbSyncOp->setText(kMoveFilesText);
        btConfigure->setEnabled(true);
        CurrentModeChar = u'M';
    }
    const bool move = rbMoveFiles->isChecked();
    enable({cbLimitZipSize, edMaxZipSize}, !move);
    // This can lead back here: a mode that the directions do not allow is replaced by standard
    // copying, whose handler calls this method again. It ends there, as selecting a mode already
    // selected emits no toggled.
    if (!silent()) AdjustManyThingsRelatedToCopyingDirection();
}

void TFJob::rbStandardCopyingClick() {
    if (silent()) return;
    // LastAdjustValue is 1 for left and 2 for right; 0 or 3 leave the selected side alone. The
    // button is set without its handler. With one direction,
    // AdjustManyThingsRelatedToCopyingDirection then selects the destination side, so the
    // remembered side lasts only when both directions are ticked.
    const int last = Main ? Main->LastAdjustValue : 0;
    QRadioButton* side = last == 1 ? cbAdjustOnLeft : last == 2 ? cbAdjustOnRight : nullptr;
    if (side) {
        side->setChecked(true);
        if (pgAdvanced->currentWidget() == tsFiles && side->isEnabled()) side->setFocus();
    }
    HandleSyncOpChanged(true, false);
}

void TFJob::rbVestrelClick() {
    if (silent()) return;
    // A branding that detects unchanged files on its remote destinations through the database
    // starts a remote right side with that detection on.
    if (BrandingDetectsUnchangedOnWebDAV() && IsRemotePath(EffectiveRightPath())) {
        if (TFVestrel* vestrel = Forms ? Forms->FVestrel : nullptr) {
            vestrel->cbDetectUnchangedRight->setChecked(true);
            vestrel->cbDetectServerSizeMods->setChecked(false);
        }
    }
    HandleSyncOpChanged(true, false);
}

void TFJob::rbExactMirrorClick() {
    if (silent()) return;
    HandleSyncOpChanged(true, false);
}

void TFJob::rbMoveFilesClick() {
    if (silent()) return;
    HandleSyncOpChanged(true, false);
}

void TFJob::btConfigureClick() {
    TSubDialogHostScope host(*this);
    if (rbVestrel->isChecked()) {
        ConfigureVestrel();
    } else if (rbMoveFiles->isChecked()) {
        if (Forms && Forms->FMoveSettings) Forms->FMoveSettings->ShowModal();
    } else if (rbExactMirror->isChecked() && FExactMirror) {
        FExactMirror->ShowModal();
        // A mirror that neither deletes nor overwrites is plain copying.
        if (!FExactMirror->cbExactMirrorDeletes->isChecked() &&
            !FExactMirror->cbExactMirrorOverwritesNewerFiles->isChecked()) {
            {
                // Selecting the button fires toggled; under the silent scope
                // rbStandardCopyingClick returns at once, so no presets are applied. The text, the
                // button and CurrentModeChar are brought up to date by the call at the end.
                TProfileSettingsRulesSilentScope quiet(Main);
                rbStandardCopying->setChecked(true);
            }
            FExactMirror->cbExactMirrorDeletes->setChecked(true);
            FExactMirror->cbExactMirrorOverwritesNewerFiles->setChecked(true);
        }
    }
    // No presets here, as the user has just made the choices, but the text must be refreshed: the
    // red warning comes and goes with the removal options.
    HandleSyncOpChanged(false, true);
}

// ---- Copying directions

void TFJob::AdjustManyThingsRelatedToCopyingDirection() {
    // oneWay is also true when no direction is ticked; only both ticks together count as two-way.
    // While silent, enabling is still adjusted, but the blocks that test silent() leave the
    // selected side and the cache ticks alone.
    const bool l2r = cbLeftToRight->isChecked();
    const bool r2l = cbRightToLeft->isChecked();
    const bool oneWay = !(l2r && r2l);
    rbMoveFiles->setEnabled(oneWay);
    rgWhenSizeIsDifferentDo->setEnabled(!oneWay);
    enable({cbCacheDestination, cbCacheSource}, oneWay);
    if (!silent()) {
        if (!rbStandardCopying->isChecked() && !rbVestrel->isChecked() && !rbExactMirror->isChecked() &&
            !rbMoveFiles->isChecked())
            selectMode(rbStandardCopying);
        // Must come before the test below, which asks whether rbAdjustAuto is still enabled.
        // Automatic adjusting is only offered in Vestrel mode with moved-file detection on.
        rbAdjustAuto->setEnabled(rbVestrel->isChecked() && cbDetectMoved->isChecked());
        if (oneWay) {
            rbMoveFiles->setToolTip(kMoveFilesOneWayHint);
            // An automatic choice that is no longer offered becomes the destination side: right
            // for left to right, left for right to left.
            if (rbAdjustAuto->isChecked() && !rbAdjustAuto->isEnabled()) {
                if (l2r)
                    selectSide(cbAdjustOnRight);
                else if (r2l)
                    selectSide(cbAdjustOnLeft);
            }
        } else {
            if (rbMoveFiles->isChecked()) selectMode(rbStandardCopying);
            rbMoveFiles->setToolTip(kMoveFilesTwoWayHint);
        }
        clearCacheChecks();
    }
    rbExactMirror->setEnabled(oneWay);
    cbAdjustCase->setEnabled(rbExactMirror->isEnabled() && !rbMoveFiles->isChecked());
    enable({cbDontScanDest, cbAlwaysCopy}, oneWay);
    cbAdjustFolderTimes->setEnabled(rbExactMirror->isEnabled());
    cbSecurityAndShares->setEnabled(true);
    // Also runs while silent. The toggled handler then returns at once, and CheckUIDependencies
    // brings the text and CurrentModeChar in line through its own HandleSyncOpChanged call.
    if (rbExactMirror->isChecked() && !rbExactMirror->isEnabled()) selectMode(rbStandardCopying);
    // An option that no longer applies loses its tick, so that none of these boxes stays ticked
    // while greyed out.
    for (QCheckBox* b : {cbAdjustCase, cbAdjustFolderTimes, cbDontScanDest, cbAlwaysCopy})
        if (!b->isEnabled()) b->setChecked(false);
    cbLargerMeansNewer->setEnabled(!rbExactMirror->isChecked());
    rgVolumeShadowing->setEnabled(!rbMoveFiles->isChecked());
    cbPartialFileUpdatingClick();
    imBi->setVisible(l2r && r2l);
    imL2R->setVisible(l2r && !r2l);
    imR2L->setVisible(r2l && !l2r);
    // A profile being filled keeps the side it was stored with.
    if (silent()) return;
    // The side follows the destination: left to right alone selects the right, no left to right
    // selects the left, and two-way leaves the choice as it is.
    if (l2r && !r2l)
        selectSide(cbAdjustOnRight);
    else if (!l2r)
        selectSide(cbAdjustOnLeft);
}

// Selects where moved files are adjusted as a click there would.
void TFJob::selectSide(QRadioButton* Side) {
    // Nothing is done for a side already selected, so its handler does not run again. For a new
    // one the handler must be called by hand, since setChecked emits no clicked.
    if (Side->isChecked()) return;
    Side->setChecked(true);
    if (silent()) return;
    if (Side == cbAdjustOnLeft)
        cbAdjustOnLeftClick();
    else if (Side == cbAdjustOnRight)
        cbAdjustOnRightClick();
    else
        rbAdjustAutoClick();
}

// A cache option that the directions have disabled must not stay ticked. The destination one is
// kept twice, here and in its sub-dialog, and both are cleared together; otherwise the sub-dialog
// would still have it on.
void TFJob::clearCacheChecks() {
    if (!cbCacheSource->isEnabled()) cbCacheSource->setChecked(false);
    if (!cbCacheDestination->isEnabled() && cbCacheDestination->isChecked()) {
        cbCacheDestination->setChecked(false);
        if (Forms && Forms->FCacheDestination) {
            TProfileSettingsRulesSilentScope quiet(Main);
            Forms->FCacheDestination->cbCacheDestination->setChecked(false);
        }
    }
}

void TFJob::cbLeftToRightClick() {
    if (silent()) return;
    // With such a branding, two directions select Vestrel first. That runs the adjusting through
    // the mode's handler, but only if the mode changes, so it is called below in any case.
    if (BrandingSelectsVestrelForTwoWay() && cbLeftToRight->isChecked() && cbRightToLeft->isChecked())
        rbVestrel->setChecked(true);
    AdjustManyThingsRelatedToCopyingDirection();
}

// ---- Moved files

void TFJob::cbDetectMovedClick() {
    // Enabling and choice are separate steps so that CheckUIDependencies can refresh the first
    // without touching the second. The 0 is what the Vestrel dialog's choice becomes when the box
    // is unticked.
    detectMovedEnabling();
    SyncMovedFilesChoice(0);
}

void TFJob::detectMovedEnabling() {
    const bool on = cbDetectMoved->isChecked();
    enable({cbAdjustOnLeft, cbAdjustOnRight}, on);
    rbAdjustAuto->setEnabled(on && rbVestrel->isChecked());
}

void TFJob::SyncMovedFilesChoice(int Value) {
    // With detection on, Value is not used: the selected side's handler writes the matching choice
    // itself. With it off, Value goes straight into the Vestrel dialog.
    if (cbDetectMoved->isChecked()) {
        if (cbAdjustOnLeft->isChecked())
            cbAdjustOnLeftClick();
        else if (cbAdjustOnRight->isChecked())
            cbAdjustOnRightClick();
        else if (rbAdjustAuto->isChecked())
            rbAdjustAutoClick();
    } else if (Forms && Forms->FVestrel) {
        Forms->FVestrel->rbNewMovedFiles->SetItemIndex(Value);
    }
}

// Two numberings meet in these three handlers. Left is 1 in LastAdjustValue and item 2 in
// rbNewMovedFiles, right is 2 and 3, automatic is 3 and 1; rbStandardCopyingClick relies on the
// first set.
void TFJob::cbAdjustOnLeftClick() {
    if (silent()) return;
    if (Main) Main->LastAdjustValue = 1;
    if (cbLeftToRight->isChecked() && rbExactMirror->isChecked()) selectMode(rbStandardCopying);
    if (Forms && Forms->FVestrel) Forms->FVestrel->rbNewMovedFiles->SetItemIndex(2);
}

void TFJob::cbAdjustOnRightClick() {
    if (silent()) return;
    if (Main) Main->LastAdjustValue = 2;
    if (cbRightToLeft->isChecked() && rbExactMirror->isChecked()) selectMode(rbStandardCopying);
    if (Forms && Forms->FVestrel) Forms->FVestrel->rbNewMovedFiles->SetItemIndex(3);
}

void TFJob::rbAdjustAutoClick() {
    if (silent()) return;
    if (Main) Main->LastAdjustValue = 3;
    if (Forms && Forms->FVestrel) Forms->FVestrel->rbNewMovedFiles->SetItemIndex(1);
}

// ---- Schedule

void TFJob::CheckScheduleUIDependencies() {
    try {
        const bool s = cbScheduled->isChecked();
        enable({rbRunEveryDay, rbRunEvery, rbMonthly, rbOnlyOnce, cbSpecifyNextRun, cbIdleIntervals,
                cbHandleMissedJobs, lbAdditionalTimes, dtAdditional1, dtAdditional2, dtAdditional3, dtAdditional4},
               s);
        pickTime2->setEnabled(s && rbRunEveryDay->isChecked());
        enable({edDays, edHours, edMinutes, edSecs}, s && rbRunEvery->isChecked());
        enable({pickDate, pickTime}, s && cbSpecifyNextRun->isChecked());
        // Runs at startup or shutdown can be delayed too, without a schedule. The box has to be
        // enabled before the next call, because cbRandomDelayClick reads that state for the edit.
        cbRandomDelay->setEnabled(s || cbRunUponStartup->isChecked() || cbRunUponShutdown->isChecked());
        cbRandomDelayClick();
        pgAdvanced->setTabEnabled(tsWeekdaysAndTimeWindowPos,
                                  s || cbMonitorChanges->isChecked() || cbCheckNetwork->isChecked());
    } catch (const std::exception& E) {
        ESCWarning(QStringLiteral("Error in CheckScheduleUIDependencies, ") + QString::fromLatin1(typeid(E).name()) +
                       QStringLiteral(": ") + QString::fromLocal8Bit(E.what()),
                   false);
    }
}

void TFJob::HandleScheduleKindChanged(int Value) {
    (void)Value;
    // While silent only the enabling at the end is done. Otherwise the start is moved first, from
    // the fields as the user typed them, and only then are the fields normalised.
    if (!silent()) {
        const TDateTime now = Now();
        if (rbRunEvery->isChecked() && !cbSpecifyNextRun->isChecked()) {
            // In days, as TDateTime counts: 0 days, 6 hours, 0 minutes and 0 seconds give 0.25. A
            // field that cannot be read counts as 0 here.
            const double interval = profileSettingsRulesNumberOr(edDays->text(), 0) + profileSettingsRulesNumberOr(edHours->text(), 0) / 24.0 +
                                    profileSettingsRulesNumberOr(edMinutes->text(), 0) / 1440.0 + profileSettingsRulesNumberOr(edSecs->text(), 0) / 86400.0;
            // A start later than one interval from now is pulled in, a nearer one is left. At
            // 10:00 with an hourly interval, 15:00 becomes 11:00; with an interval of 10 seconds
            // the earliest is 10:01:30, as at least 90 seconds are kept.
            const TDateTime earliest = std::max(now + interval, now + 90 * kSecond);
            if (dateAndTime(pickDate, pickTime2) > earliest) {
                TProfileSettingsRulesSilentScope quiet(Main);
                setDateAndTime(pickDate, pickTime2, earliest);
                if (Main) Main->SchedTimeChangedManually = true;
            }
        }
        {
            TProfileSettingsRulesSilentScope quiet(Main);
            // Daily is written as an interval of 1 day, so that cbScheduledChange can compute the
            // next run from the same fields for both kinds.
            if (rbRunEveryDay->isChecked()) {
                edDays->setText(QStringLiteral("1"));
                edHours->setText(QStringLiteral("0"));
                edMinutes->setText(QStringLiteral("0"));
                edSecs->setText(QStringLiteral("0"));
            } else if (rbRunEvery->isChecked()) {
                // Unlike in the sum above, an unreadable days, hours or minutes field becomes 10.
                // Seconds are held between 0 and 59, so 90 becomes 59.
                const int days = profileSettingsRulesNumberOr(edDays->text(), 10);
                const int hours = profileSettingsRulesNumberOr(edHours->text(), 10);
                int minutes = profileSettingsRulesNumberOr(edMinutes->text(), 10);
                const int secs = std::clamp(profileSettingsRulesNumberOr(edSecs->text(), 0), 0, 59);
                // The interval must not be zero: with days, hours, minutes and seconds all 0,
                // minutes becomes 1. With 30 seconds or 2 hours given, minutes may stay 0;
                // negative minutes are then turned into 0.
                if (minutes <= 0) minutes = (secs != 0 || hours != 0 || days != 0) ? 0 : 1;
                edDays->setText(QString::number(days));
                edHours->setText(QString::number(hours));
                edMinutes->setText(QString::number(minutes));
                edSecs->setText(QString::number(secs));
            }
            pickTime->setTime(pickTime2->time());
        }
    }
    CheckScheduleUIDependencies();
}

void TFJob::cbScheduledClick() {
    if (silent()) return;
    CheckScheduleUIDependencies();
    if (cbScheduled->isChecked()) HandleScheduleKindChanged(0);
}

void TFJob::cbSpecifyNextRunClick() {
    if (silent()) return;
    CheckScheduleUIDependencies();
    cbScheduledChange();
}

// Moves the next run into the future in whole intervals. With a start of 08:00, an hourly interval
// and a time of 10:20, the soonest is 10:20:15; the gap of 2:20:15 rounds up to 3 steps and gives
// 11:00. The loop after that makes up for rounding in the division.
void TFJob::cbScheduledChange() {
    if (!cbScheduled->isChecked()) return;
    const TDateTime now = Now();
    const TDateTime soonest = now + 15 * kSecond;
    const double interval =
        profileSettingsRulesNumberOr(edDays->text(), 0) + (profileSettingsRulesNumberOr(edMinutes->text(), 0) / 60.0 + profileSettingsRulesNumberOr(edHours->text(), 0)) / 24.0;
    TDateTime next = dateAndTime(pickDate, pickTime);
    if (interval > 0) {
        // Whole steps at once: a far past start with a short interval needs no long loop.
        if (next < soonest) next += std::ceil((soonest - next) / interval) * interval;
        while (next < soonest) next += interval;
    } else {
        // An interval of nothing or less never reaches the future: the soonest moment it is.
        next = soonest;
    }
    TProfileSettingsRulesSilentScope quiet(Main);
    setDateAndTime(pickDate, pickTime, next);
}

void TFJob::rbRunEveryDayClick() {
    if (silent()) return;
    HandleScheduleKindChanged(0);
}

void TFJob::rbRunEveryClick() {
    if (silent()) return;
    // 1, 0, 0, 0 is what the daily kind writes into the fields. The 1 day is dropped, and
    // HandleScheduleKindChanged, finding only zeros, sets 1 minute, so the repeated kind does not
    // start out as a daily one.
    if (edDays->text() == QStringLiteral("1") && edHours->text() == QStringLiteral("0") &&
        edMinutes->text() == QStringLiteral("0") && edSecs->text() == QStringLiteral("0"))
        edDays->setText(QStringLiteral("0"));
    HandleScheduleKindChanged(0);
}

void TFJob::rbOnlyOnceClick() {
    if (silent() || !rbOnlyOnce->isChecked()) return;
    // A single run needs its date and time, so cbSpecifyNextRun is ticked. This must come before
    // HandleScheduleKindChanged, whose last step enables pickDate and pickTime from it.
    cbSpecifyNextRun->setChecked(true);
    cbIdleIntervals->setChecked(false);
    pickTime2->setEnabled(false);
    HandleScheduleKindChanged(0);
}

void TFJob::rbMonthlyClick() {
    if (silent() || !rbMonthly->isChecked()) return;
    cbSpecifyNextRun->setChecked(true);
    cbIdleIntervals->setChecked(false);
    pickTime2->setEnabled(false);
    HandleScheduleKindChanged(0);
}

void TFJob::edDaysChange() {
    if (!silent()) HandleScheduleKindChanged(0);
}

void TFJob::edSecsChange() {
    if (!silent()) HandleScheduleKindChanged(0);
}

void TFJob::edMinutesChange() {
    if (!silent()) HandleScheduleKindChanged(0);
}

void TFJob::pickTime2Change() {
    // pickTime2 and pickTime are kept equal, each handler writing the other control. The silent
    // scope stops that write from coming back through the other handler. A disabled pickTime2 is
    // ignored, as its time belongs to daily runs.
    if (silent() || !pickTime2->isEnabled()) return;
    TProfileSettingsRulesSilentScope quiet(Main);
    rbRunEveryDay->setChecked(true);
    pickTime->setTime(pickTime2->time());
    if (Main) Main->SchedTimeChangedManually = true;
}

void TFJob::pickTimeChange() {
    if (silent()) return;
    {
        TProfileSettingsRulesSilentScope quiet(Main);
        pickTime2->setTime(pickTime->time());
    }
    if (Main) Main->SchedTimeChangedManually = true;
}

void TFJob::pickDateChange() {
    if (silent()) return;
    if (Main) Main->SchedTimeChangedManually = true;
}

void TFJob::cbRandomDelayClick() {
    // The unit follows the box's check, the edit also its enabling.
    enable({edRandomDelay}, cbRandomDelay->isChecked());
    edRandomDelay->setEnabled(cbRandomDelay->isChecked() && cbRandomDelay->isEnabled());
}

void TFJob::cbTimeWindowClick() {
    const bool on = cbTimeWindow->isChecked();
    enable({dtMinTime, dtMaxTime, cbIgnoreTimeWindowOnWeekends, cbStopRunningProfiles}, on);
    cbInterruptMiddleOfFile->setEnabled(on && cbStopRunningProfiles->isChecked());
}

void TFJob::cbCheckNetworkClick() {
    pgAdvanced->setTabEnabled(tsSchedulePos, true);
    const bool network = cbCheckNetwork->isChecked();
    enable({edMins3, edSecs3}, network);
    // A network trigger without change monitoring must have a minimum pause, so it is ticked, with
    // 10 minutes if neither field holds more than 0. cbUseMinimumPause shares this handler, so
    // unticking it in that state ticks it again at once.
    if (network && !cbMonitorChanges->isChecked() && !cbUseMinimumPause->isChecked()) {
        TProfileSettingsRulesSilentScope quiet(Main);
        cbUseMinimumPause->setChecked(true);
        if (profileSettingsRulesNumberOr(edPauseHours->text(), 0) <= 0 && profileSettingsRulesNumberOr(edPauseMinutes->text(), 0) <= 0)
            edPauseMinutes->setText(QStringLiteral("10"));
    }
    const bool trigger = network || cbMonitorChanges->isChecked();
    cbUseMinimumPause->setEnabled(trigger);
    enable({edPauseHours, edPauseMinutes}, cbUseMinimumPause->isChecked() && trigger);
}

// ---- Simple enabling

void TFJob::cbWarnDeletingClick() { enable({edWarnDeleting}, cbWarnDeleting->isChecked()); }
void TFJob::cbWarnDeletingFolderPercClick() {
    enable({edWarnDeletingFolderPerc}, cbWarnDeletingFolderPerc->isChecked());
}
// These small handlers only enable, so they serve a click and CheckUIDependencies alike; a
// disabled edit keeps its value for the next time its box is ticked.
void TFJob::cbUA_DeleteFilesClick() { enable({edMaxDelete}, cbUA_DeleteFiles->isChecked()); }
void TFJob::cbSpeedLimitChange() { enable({edSpeedLimit}, cbSpeedLimit->isChecked()); }
void TFJob::cbCopyOnlyClick() { enable({edCopyOnly}, cbCopyOnly->isChecked()); }
void TFJob::cbFilterSizesChange() { enable({edMinSize, edMaxSize}, cbFilterSizes->isChecked()); }
void TFJob::cbTargetDateClick() { enable({dtTargetDate, dtTargetTime}, cbTargetDate->isChecked()); }
void TFJob::cbIgnore1HourClick() { enable({edMaxHours, udExactHour}, cbIgnore1Hour->isChecked()); }
void TFJob::cbIgnore2SecsClick() { enable({edMaxSeconds, udMaxSeconds}, cbIgnore2Secs->isChecked()); }
void TFJob::cbDetectHardLinksClick() { cbEnforceHardLinks->setEnabled(cbDetectHardLinks->isChecked()); }
void TFJob::cbCheckExistenceDuringCopyingClick() {
    cbCompareAgainDuringCopying->setEnabled(cbCheckExistenceDuringCopying->isChecked());
}
void TFJob::cbFlatRightSideChange() { cbFlatRightCopyLatest->setEnabled(cbFlatRightSide->isChecked()); }
void TFJob::cbCreateNewFolderEachDayClick() {
    cbIncludeTimeInCreatedFolderNames->setEnabled(cbCreateNewFolderEachDay->isChecked());
}
void TFJob::cbLeftRemoteListingClick() {
    cbDifferentRemoteServiceFolder->setEnabled(cbLeftRemoteListing->isChecked() || cbRightRemoteListing->isChecked());
}
void TFJob::cbLimitZipSizeClick() {
    enable({edMaxZipSize}, cbLimitZipSize->isChecked() && cbLimitZipSize->isEnabled());
}
// Kept apart from cbMoveDeletedIntoClick so that the button can be refreshed without a sub-dialog
// opening.
void TFJob::cbMoveDeletedIntoEnabling() {
    btEditFoldersForDeletedFiles->setEnabled(cbMoveDeletedInto->isChecked());
}

// ---- Coupled rules

void TFJob::cbWaitClick() {
    const bool on = (cbWait->isChecked() && cbWait->isEnabled()) ||
                    (cbTolerateDisconnections->isChecked() && cbTolerateDisconnections->isEnabled());
    enable({edWaitMins}, on);
    // A wait of 0 minutes would be none, so 0, an empty or an unreadable field becomes 60. Only
    // cbWait does this, not cbTolerateDisconnections, and not while silent.
    if (cbWait->isChecked() && !silent() && profileSettingsRulesNumberOr(edWaitMins->text(), 0) == 0)
        edWaitMins->setText(QStringLiteral("60"));
}

void TFJob::cbDatabaseClick() {
    if (!silent()) cbWaitClick();
}

void TFJob::cbRetryAfterChange() {
    const bool on = cbRetryFileList->isChecked() || cbRetryProfile->isChecked();
    enable({edRetryAfterSeconds, rbRetryOnce, rbInfiniteRetries, rbMaxRetries}, on);
    cbAvoidLockedFilesRerun->setEnabled(on && cbRetryProfile->isChecked());
    edMaxRetries->setEnabled(rbMaxRetries->isEnabled() && rbMaxRetries->isChecked());
}

void TFJob::cbFilterTimestampsChange() {
    // The fixed dates and cbDateiDatum exclude each other, and the box clicked last wins. If a
    // filled profile has both ticked, CheckUIDependencies calls this handler first, so
    // cbFilterTimestamps stays.
    if (cbFilterTimestamps->isChecked() && cbDateiDatum->isChecked()) {
        cbDateiDatum->setChecked(false);
        cbDateiDatumClick();
    }
    enable({dtMinDate, dtMaxDate}, cbFilterTimestamps->isChecked());
    const bool either = cbFilterTimestamps->isChecked() || cbDateiDatum->isChecked();
    enable({cbTimeFilterFolders, rbLastMod, rbCreation}, either);
}

void TFJob::cbDateiDatumClick() {
    if (cbDateiDatum->isChecked() && !silent() && cbFilterTimestamps->isChecked()) {
        cbFilterTimestamps->setChecked(false);
        enable({dtMinDate, dtMaxDate}, false);
    }
    enable({comboDateiDatum, edDateiTage, edDateiStunden, edDateiMinuten, UpDown1, UpDown2, UpDown3},
           cbDateiDatum->isChecked());
    const bool either = cbFilterTimestamps->isChecked() || cbDateiDatum->isChecked();
    enable({cbTimeFilterFolders, rbLastMod, rbCreation}, either);
}

void TFJob::cbVerifyAfterCopyClick() {
    cbRetryOnFailedVerification->setEnabled(cbVerifyAfterCopy->isChecked());
    enable({cbRemoteMD5VerificationLeft, cbRemoteMD5VerificationRight},
           cbVerifyAfterCopy->isChecked() || cbBinaryComparison->isChecked());
}

void TFJob::cbOlderSubfolderClick() {
    // The two boxes exclude each other but may both be off. Unticking in code emits no clicked, so
    // the two handlers do not set each other off.
    if (cbOlderSubfolder->isChecked()) cbOlderTree->setChecked(false);
}

void TFJob::cbOlderTreeClick() {
    if (cbOlderTree->isChecked()) cbOlderSubfolder->setChecked(false);
}

void TFJob::cbUseVersionsFolderClick() {
    // Set first, because the next line takes the state of this edit for the two boxes. The name
    // Older is filled in even while the option is off, so it is there once it is ticked.
    edVersionsFolder->setEnabled(cbUseVersionsFolder->isChecked() && cbUseVersionsFolder->isEnabled());
    enable({cbOlderSubfolder, cbOlderTree}, edVersionsFolder->isEnabled());
    if (edVersionsFolder->text().trimmed().isEmpty()) edVersionsFolder->setText(QStringLiteral("Older"));
}

void TFJob::edVersionsFolderExit() {
    const QString name = edVersionsFolder->text();
    // A colon or a slash of either kind makes it a path rather than a plain folder name; that
    // selects cbOlderTree, whose handler then unticks cbOlderSubfolder. For example, D:/Old ticks
    // it and Old does not.
    if (!cbOlderTree->isChecked() && (name.contains(u':') || name.contains(u'\\') || name.contains(u'/'))) {
        cbOlderTree->setChecked(true);
        cbOlderTreeClick();
    }
}

void TFJob::cbMultipleVersionsClick() {
    if (!silent() && edMaxVersions->text() == QStringLiteral("0")) edMaxVersions->setText(QStringLiteral("2"));
    const bool on = cbMultipleVersions->isChecked();
    enable({edMaxVersions, cbVersioningOnlyRight}, on);
    // Time stamps in the names rule out the versions folder. The state must be set before
    // cbUseVersionsFolderClick is called, which reads it to enable the edit and its two boxes.
    cbUseVersionsFolder->setEnabled(on && !cbStoreTimeStampsInNameR->isChecked());
    cbUseVersionsFolderClick();
    // Synthetic backups stand for the pair of partial updating and individual compression, so the
    // tick is worked out again from those two.
    if (!silent()) cbSyntheticBackups->setChecked(cbPartialFileUpdating->isChecked() && cbCompressIndividually->isChecked());
}

void TFJob::cbStoreTimeStampsInNameRClick() {
    cbUTC->setEnabled(cbStoreTimeStampsInNameR->isChecked());
    cbMultipleVersionsClick();
}

void TFJob::cbSyntheticBackupsClick() {
    if (!silent()) {
        // Ticking brings along the options it needs; unticking takes away partial updating only
        // and leaves compression and time stamps as they are. The handlers are called by hand
        // after the ticks, as setChecked does not run them, and silently, so that none of them
        // works cbSyntheticBackups out again.
        TProfileSettingsRulesSilentScope quiet(Main);
        if (cbSyntheticBackups->isChecked()) {
            cbPartialFileUpdating->setChecked(true);
            cbCompressIndividually->setChecked(true);
            cbStoreTimeStampsInNameR->setChecked(true);
            cbStoreTimeStampsInNameRClick();
            cbMultipleVersions->setChecked(true);
            cbAutoResume->setChecked(true);
            cbUseZIPPackages->setChecked(false);
            cbPartialFileUpdatingClick();
            cbMultipleVersionsClick();
            cbUseZIPPackagesClick();
        } else {
            cbPartialFileUpdating->setChecked(false);
            cbPartialFileUpdatingClick();
        }
    }
    const bool synthetic = cbSyntheticBackups->isChecked();
    cbUseCheckpoints->setEnabled(synthetic);
    // A chain of conditions: checkpoints need synthetic backups, the checkpoint options need
    // checkpoints, and the threshold also needs cbCompleteCopyIf. It stands outside the block
    // above so that it runs while silent too.
    const bool checkpoints = synthetic && cbUseCheckpoints->isChecked();
    enable({cbNewCPInterval, cbCPStrategy, cbCompleteCopyIf, cbAllAgainstCheckpoint}, checkpoints);
    enable({edCompleteCopyThreshold}, checkpoints && cbCompleteCopyIf->isChecked());
    enable({cbRemoveOldIncrementals, cbKeepOnlyXIfAllBlocksChange}, cbUseCheckpoints->isEnabled());
    enable({edRemoveIncrementalsOlderThanDays, cbRemoveCheckpoints},
           cbRemoveOldIncrementals->isEnabled() && cbRemoveOldIncrementals->isChecked());
}

void TFJob::cbPartialFileUpdatingClick() {
    const bool partial = cbPartialFileUpdating->isChecked();
    // Enabled first, because the state is read again two statements below. cbPartialFastMode
    // further needs cbRightToLeft, which is why a change of direction calls this handler too.
    cbUseRemoteMD5Service->setEnabled(partial);
    cbPartialFastMode->setEnabled(partial && cbRightToLeft->isChecked());
    enable({cbDontFallBackFromPartial, cbPartialRemoteOneByOne},
           cbUseRemoteMD5Service->isEnabled() && cbUseRemoteMD5Service->isChecked());
    if (!silent()) cbSyntheticBackups->setChecked(partial && cbCompressIndividually->isChecked());
}

void TFJob::cbCompressIndividuallyClick() {
    // Individual compression and ZIP packages exclude each other. Here compression wins, as it was
    // the box just ticked; EditZIPPackageSettings settles it the other way round when packages are
    // confirmed.
    if (cbCompressIndividually->isChecked() && cbUseZIPPackages->isChecked() && !silent()) {
        cbUseZIPPackages->setChecked(false);
        cbUseZIPPackagesClick();
    }
    cbEncryptionClick();
    cbZipDirectlyToDest->setEnabled(cbUseZIPPackages->isChecked() || cbCompressIndividually->isChecked());
    if (!silent())
        cbSyntheticBackups->setChecked(cbPartialFileUpdating->isChecked() && cbCompressIndividually->isChecked());
}

void TFJob::cbUseZIPPackagesClick() {
    // Only a tick by the user opens the settings; while the form is being shown, while silent or
    // on unticking, just the enabling is adjusted. Passing true makes a cancel take the tick away
    // again.
    if (InFormShow || !cbUseZIPPackages->isChecked() || silent()) {
        btZIPPackageSettings->setEnabled(cbUseZIPPackages->isChecked());
        cbZipDirectlyToDest->setEnabled(cbUseZIPPackages->isChecked() || cbCompressIndividually->isChecked());
    } else {
        EditZIPPackageSettings(true);
    }
    const bool unzip = !cbUseZIPPackages->isChecked() && !cbCompressIndividually->isChecked();
    cbUnzipAll->setEnabled(unzip);
    if (!unzip) cbUnzipAll->setChecked(false);
}

void TFJob::EditZIPPackageSettings(bool UncheckOnCancel) {
    TFZIPPackageConfig* zip = Forms ? Forms->FZIPPackageConfig : nullptr;
    // The sub-dialog works on copies: the three boxes and StoreUseRemoteUnzipService are handed
    // over, and taken back only when it is accepted. Without the sub-dialog just the enabling
    // below is done. The settings button passes false, so a cancel there leaves the packages box
    // alone.
    if (zip && Main) {
        TSubDialogHostScope host(*this);
        TProfileSettingsRulesSilentScope quiet(Main);
        zip->cbUseZIPPackages->SetChecked(cbUseZIPPackages->isChecked());
        zip->cbNeedArchiveFlags->setChecked(cbNeedArchiveFlags->isChecked());
        zip->cbClearArchiveFlags->setChecked(cbClearArchiveFlags->isChecked());
        zip->cbUseRemoteService->setChecked(Main->StoreUseRemoteUnzipService);
        if (zip->ShowModal() == QDialog::Accepted) {
            cbUseZIPPackages->setChecked(zip->cbUseZIPPackages->Checked());
            cbNeedArchiveFlags->setChecked(zip->cbNeedArchiveFlags->isChecked());
            cbClearArchiveFlags->setChecked(zip->cbClearArchiveFlags->isChecked());
            Main->StoreUseRemoteUnzipService = zip->cbUseRemoteService->isChecked();
            if (cbUseZIPPackages->isChecked()) cbCompressIndividually->setChecked(false);
        } else if (UncheckOnCancel) {
            cbUseZIPPackages->setChecked(false);
        }
    }
    cbZipDirectlyToDest->setEnabled(cbUseZIPPackages->isChecked() || cbCompressIndividually->isChecked());
    btZIPPackageSettings->setEnabled(cbUseZIPPackages->isChecked());
}

void TFJob::cbMonitorChangesClick() {
    if (silent()) return;
    TFRealTimeSettings* realTime = Forms ? Forms->FRealTimeSettings : nullptr;
    if (realTime) {
        TSubDialogHostScope host(*this);
        TProfileSettingsRulesSilentScope quiet(Main);
        // The button btRealTime comes here as well, so both boxes are ticked first and the
        // sub-dialog's own box has the last word. However it was closed, its state is copied back.
        cbMonitorChanges->setChecked(true);
        realTime->cbRealTime->setChecked(true);
        realTime->ShowModal();
        cbMonitorChanges->setChecked(realTime->cbRealTime->isChecked());
    }
    // Monitoring is one of the triggers for the minimum pause and for the weekday page, so both
    // rules run again, also when there is no sub-dialog. The silent scope has ended by then.
    cbCheckNetworkClick();
    CheckScheduleUIDependencies();
}

void TFJob::cbEncryptionClick() {
    cbEncryptionMethod->setEnabled(cbEncryption->isChecked());
    const bool password = cbEncryption->isChecked() || cbDecryptR2L->isChecked();
    enable({edEncryptionPassword, edConfirm}, password);
}

void TFJob::cbEncryptionMethodChange() {
    if (silent()) return;
    // The first three methods go with packed files: if neither kind of packing is on, individual
    // compression is ticked and its handler called by hand, which also works out the synthetic
    // backup tick.
    if (cbEncryption->isChecked() && cbEncryptionMethod->currentIndex() < 3 && !cbCompressIndividually->isChecked() &&
        !cbUseZIPPackages->isChecked()) {
        cbCompressIndividually->setChecked(true);
        cbCompressIndividuallyClick();
    }
}

// The right side must carry a volume of a given label: the label is read from the mount that holds
// the right path and kept in the box's caption.
void TFJob::cbVolumeLabelChange() {
    if (silent()) return;
    if (!cbVolumeLabel->isChecked()) {
        // The caption is where the label is kept, so unticking must bring back the plain caption
        // or the old label would live on.
        cbVolumeLabel->setText(QStringLiteral("Verify right-hand side volume name"));
        return;
    }
    QString left = edLeftPath->text();
    QString right = CombinePath(Main ? Main->StoreHiddenPrefixR : QString(), edRightPath->text(), u'/');
    // root begins as the whole right path and becomes the mount point if one is found, so the
    // warning can name a place even when the lookup fails.
    QString root = right;
    QString name;
    try {
        FindVolumeByLabel(left, false, false);
        FindVolumeByLabel(right, false, false);
        TMountEntry mount;
        if (FindMountOfPath(right, mount)) root = mount.MountPoint;
        GetVolumeNameAndSerial(root, QString(), QString(), QString(), 0, name);
    } catch (const std::exception&) {
        // A volume that cannot be read has no name to check: the message below says so.
        name.clear();
    }
    if (!name.isEmpty()) {
        cbVolumeLabel->setText(QStringLiteral("Right-hand volume must be: ") + name);
        return;
    }
    ESCWarning(QStringLiteral("Could not get the volume name for ") + root +
                   QStringLiteral("\", or the drive has no label."),
               false);
    cbVolumeLabel->setChecked(false);
    cbVolumeLabel->setText(QStringLiteral("Verify right-hand side volume name"));
}

// ---- Re-applying everything

void TFJob::CheckUIDependencies() {
    if (!Main) return;
    HandleDisabledUI();
    AdjustManyThingsRelatedToCopyingDirection();
    CheckScheduleUIDependencies();
    cbScheduledClick();
    cbDatabaseClick();
    cbWaitClick();
    cbFilterTimestampsChange();
    cbDateiDatumClick();
    cbFilterSizesChange();
    cbDetectHardLinksClick();
    cbVerifyAfterCopyClick();
    const bool oneWay = !(cbLeftToRight->isChecked() && cbRightToLeft->isChecked());
    rbMoveFiles->setEnabled(oneWay);
    rgWhenSizeIsDifferentDo->setEnabled(!oneWay);
    enable({cbCacheDestination, cbCacheSource, edTargetVolumeLabel}, oneWay);
    // A profile that stores moving together with both directions is brought to standard copying,
    // silently, so that no presets are applied.
    if (rbMoveFiles->isChecked() && !rbMoveFiles->isEnabled()) {
        TProfileSettingsRulesSilentScope quiet(Main);
        rbStandardCopying->setChecked(true);
    }
    // No presets, so the stored options stay; even while silent, so that the text, btConfigure and
    // CurrentModeChar match the stored mode. A later click then compares with the right mode.
    HandleSyncOpChanged(false, true);
    clearCacheChecks();
    {
        // Silence is essential here: some of these handlers do more than enabling when a user
        // clicks. cbUseZIPPackagesClick would open its settings for a profile with packages, and
        // cbSyntheticBackupsClick would untick partial updating in one without synthetic backups.
        TProfileSettingsRulesSilentScope quiet(Main);
        cbCreateNewFolderEachDayClick();
        cbUseZIPPackagesClick();
        cbLimitZipSizeClick();
        cbIgnore1HourClick();
        cbIgnore2SecsClick();
        cbLeftRemoteListingClick();
        cbRetryAfterChange();
        // Enabling only: a filled profile keeps its Vestrel moved-file choice.
        detectMovedEnabling();
        cbUA_DeleteFilesClick();
        cbCheckNetworkClick();
        cbTimeWindowClick();
        cbSpeedLimitChange();
        cbCopyOnlyClick();
        cbPartialFileUpdatingClick();
        cbEncryptionClick();
        cbWarnDeletingFolderPercClick();
        cbWarnDeletingClick();
        cbTargetDateClick();
        cbStoreTimeStampsInNameRClick();
        cbFlatRightSideChange();
        cbSyntheticBackupsClick();
        cbCheckExistenceDuringCopyingClick();
        cbZipDirectlyToDest->setEnabled(cbUseZIPPackages->isChecked() || cbCompressIndividually->isChecked());
        cbMultipleVersionsClick();
        cbMoveDeletedIntoEnabling();
        btZIPPackageSettings->setEnabled(cbUseZIPPackages->isChecked());
    }
    // Ends the silent time whatever the flag was on entry; from here on a click counts as the
    // user's.
    Main->SilentChange = false;
}
