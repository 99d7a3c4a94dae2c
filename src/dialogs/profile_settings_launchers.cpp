// The check boxes of the profile settings dialog that open a sub-dialog: they do nothing while the
// dialog is filled; otherwise the sub-dialog is shown with the stored settings, its answer is kept
// when it was confirmed, and the box then shows whether the setting is in use.
#include "dialogs/profile_settings_dialog.h"

#include "app/sync_main.h"
#include "dialogs/deleted_files_dialogs.h"
#include "dialogs/external_copying_dialogs.h"
#include "dialogs/profile_form_transfer.h"
#include "dialogs/security_dialogs.h"
#include "dialogs/small_profile_dialogs.h"
#include "dialogs/vestrel_dialog.h"
#include "ui/destination_caching_dialog.h"
#include "ui/email_override_dialog.h"
#include "ui/input_dialog.h"
#include "ui/logon_dialog.h"
#include "ui/text_dialog.h"

#include "foundation/basics.h"
#include "foundation/path_utils.h"

namespace {

// The sub-dialogs reach the main window's storage fields, its SilentChange and the paths this
// dialog shows through this host while the profile dialog has one of them open.
class TJobSubDialogHost : public IProfileSubDialogHost {
public:
    // The methods use job_.Main without a check, so a host may only be built while Main is set;
    // TSubDialogHostScope tests that first.
    explicit TJobSubDialogHost(TFJob& Job) : job_(Job) {}
    bool& SilentChange() override { return job_.Main->SilentChange; }
    QString& StoreMoveDeletedFilesIntoFolderL() override { return job_.Main->StoreMoveDeletedFilesIntoFolderL; }
    QString& StoreMoveDeletedFilesIntoFolderR() override { return job_.Main->StoreMoveDeletedFilesIntoFolderR; }
    // setChecked does not emit clicked, the signal that cbMoveDeletedIntoClick hangs on, so the
    // enabling is called by hand. The old SilentChange is put back rather than false, because
    // launchSubDialog holds it true while a sub-dialog is open.
    void CheckMoveDeletedInto() override {
        const bool before = job_.Main->SilentChange;
        job_.Main->SilentChange = true;
        job_.cbMoveDeletedInto->setChecked(true);
        job_.cbMoveDeletedIntoEnabling();
        job_.Main->SilentChange = before;
    }
    QString LeftPath() const override { return job_.edLeftPath->text(); }
    QString RightPath() const override {
        return CombinePath(job_.Main->StoreHiddenPrefixR, job_.edRightPath->text(), u'/');
    }
    QByteArray& ExternalToolStorage() override { return job_.Main->ExternalToolStorage; }
    // Index counts from 1 and is clamped: 0 and 1 both give ExternalToolVar1Storage, 9 gives
    // ExternalToolVar6Storage. The result is a reference into the main window, so writing to it
    // changes the stored setting at once.
    QString& ExternalToolVarStorage(int Index) override {
        QString* vars[] = {&job_.Main->ExternalToolVar1Storage, &job_.Main->ExternalToolVar2Storage,
                           &job_.Main->ExternalToolVar3Storage, &job_.Main->ExternalToolVar4Storage,
                           &job_.Main->ExternalToolVar5Storage, &job_.Main->ExternalToolVar6Storage};
        return *vars[qBound(1, Index, 6) - 1];
    }
    int& ExternalToolMaxParallelStorage() override { return job_.Main->ExternalToolMaxParallelStorage; }

private:
    TFJob& job_;
};

}  // namespace

// Without a main window host_ stays null and no host is installed. Otherwise the host that was set
// before is remembered, which lets scopes nest: btConfigureClick opens one and ConfigureVestrel a
// second inside it.
TFJob::TSubDialogHostScope::TSubDialogHostScope(TFJob& Job)
    : host_(Job.Main ? std::make_unique<TJobSubDialogHost>(Job) : nullptr) {
    if (host_) before_ = SetProfileSubDialogHost(host_.get());
}

// A destructor's body runs before its members are destroyed, so the earlier host is back in place
// before host_ deletes the one in use.
TFJob::TSubDialogHostScope::~TSubDialogHostScope() {
    if (host_) SetProfileSubDialogHost(before_);
}

// Common frame of the click handlers below. The box is ticked first whatever the click did to it,
// so a click that unticks also opens the sub-dialog, and Run must set the final tick. A caller
// that needs the user's own tick has to read it before calling.
void TFJob::launchSubDialog(QCheckBox* Box, const std::function<void()>& Run) {
    // Run may use Main unchecked because of this test. It also means that SilentChange is false
    // here, so the false written at the end is the value it had.
    if (!Main || Main->SilentChange) return;
    // Cleared in a destructor so that an exception out of Run cannot leave the flag set. Being
    // declared before the host scope, it is destroyed after it: the host goes first, the flag
    // last.
    struct TClearSilent {
        TFSyncMain* M;
        ~TClearSilent() { M->SilentChange = false; }
    } clearSilent{Main};
    TSubDialogHostScope host(*this);
    Main->SilentChange = true;
    Box->setChecked(true);
    Run();
}

// Lends the Vestrel dialog this dialog's own controls through the opener and returns the answer of
// the free function. False also stands for a missing dialog or main window.
bool TFJob::ConfigureVestrel() {
    TFVestrel* dialog = Forms ? Forms->FVestrel : nullptr;
    if (!dialog || !Main) return false;
    TSubDialogHostScope host(*this);
    TVestrelOpener opener;
    opener.rbExactMirror = rbExactMirror;
    opener.cbMoveDeletedInto = cbMoveDeletedInto;
    opener.cbDetectMoved = cbDetectMoved;
    opener.rbAdjustAuto = rbAdjustAuto;
    opener.cbAdjustOnLeft = cbAdjustOnLeft;
    opener.cbAdjustOnRight = cbAdjustOnRight;
    opener.LastAdjustValue = &Main->LastAdjustValue;
    opener.SyncMovedFilesChoice = [this](int Value) { SyncMovedFilesChoice(Value); };
    opener.EffectiveRightPath = EffectiveRightPath();
    if (BrandingDetectsUnchangedOnWebDAV()) {
        opener.DestinationIsPreset = DestinationIsPreset();
        // Path is refreshed from EffectiveRightPath even when the completion fails, so the caller
        // sees the right side as it now stands; only the result tells whether it was completed.
        opener.CompleteBrandedDestination = [this](QString& Path) {
            const bool ok = CompleteBrandedRightSide(true);
            Path = EffectiveRightPath();
            return ok;
        };
    }
    const bool ok = ::ConfigureVestrel(*dialog, opener);
    if (ok) {
        // The boxes were set quietly: their enabling follows them now.
        const bool before = Main->SilentChange;
        Main->SilentChange = true;
        detectMovedEnabling();
        cbMoveDeletedIntoEnabling();
        Main->SilentChange = before;
    }
    return ok;
}

// An override is in use when any box but the extra-recipients one is ticked, recipients are
// named, or the copied-files list does not follow the program setting.
static bool EmailOverrideInUse(const TFOverrideEmailSettings& Dialog) {
    // A ticked box decides at once. With none ticked, recipients made of blanks count as none, and
    // cbIncludeCopiedFiles has three states: the partial one follows the program setting, so fully
    // ticked and fully unticked are both overrides.
    for (const QCheckBox* b : {Dialog.cbNoEmail, Dialog.cbNoLogFiles, Dialog.cbEmailIfNothing, Dialog.cbEmailAlways,
                               Dialog.cbOnlyWhenError, Dialog.cbNoDriveMissingEmail})
        if (b->isChecked()) return true;
    return !TrimBlanks(Dialog.edRecipients->toPlainText()).isEmpty() ||
           Dialog.cbIncludeCopiedFiles->checkState() != Qt::PartiallyChecked;
}

void TFJob::cbOverrideEmailClick() {
    TFOverrideEmailSettings* d = Forms ? Forms->FOverrideEmailSettings : nullptr;
    if (!d) return;
    // Taking the tick away takes every override away, as the dialog's Clear does; the dialog then
    // shows what is left, and the box what is in use once it closes.
    const bool untick = !cbOverrideEmail->isChecked();
    // The tick is read above because launchSubDialog ticks the box before it runs this, and the
    // user's own click could no longer be told. The answer of ShowModal is not looked at: the box
    // is judged by the sub-dialog's controls.
    launchSubDialog(cbOverrideEmail, [&] {
        if (untick) d->btClearClick();
        d->ShowModal();
        cbOverrideEmail->setChecked(EmailOverrideInUse(*d));
    });
}

void TFJob::cbExecuteClick() {
    TFExecuteBeforeAfter* d = Forms ? Forms->FExecuteBeforeAfter : nullptr;
    if (!d) return;
    launchSubDialog(cbExecute, [&] {
        d->edBeforeScript->setText(Main->StoreExecuteBefore);
        d->edAfterScript->setText(Main->StoreExecuteAfter);
        if (d->ShowModal() == mrOk) {
            Main->StoreExecuteBefore = d->edBeforeScript->text();
            Main->StoreExecuteAfter = d->edAfterScript->text();
        }
        // Judged by the stored scripts, not by the edits, so a cancelled change does not count.
        // One script is enough: an after script alone ticks the box.
        cbExecute->setChecked(!Main->StoreExecuteBefore.isEmpty() || !Main->StoreExecuteAfter.isEmpty());
    });
}

// This sub-dialog keeps its settings itself, hence the copy taken before it is shown: unless the
// answer is mrOk, WriteSettings puts that copy back. The tick is then worked out from a fresh
// reading.
void TFJob::btNetworkConnectionsClick() {
    TFQarnNetworkConnections* d = Forms ? Forms->FQarnNetworkConnections : nullptr;
    if (!d) return;
    launchSubDialog(cbNetworkConnections, [&] {
        TNetworkConnection before1{}, before2{};
        d->ReadSettings(before1, before2);
        if (d->ShowModal() != mrOk) d->WriteSettings(before1, before2);
        TNetworkConnection now1{}, now2{};
        d->ReadSettings(now1, now2);
        cbNetworkConnections->setChecked(now1.MakeConnection || now2.MakeConnection);
    });
}

// The sub-dialog's own box is preset to ticked, since a click here asks for caching. Whatever that
// box shows at the end is copied back, however the dialog was closed.
void TFJob::cbCacheDestinationClick() {
    TFCacheDestination* d = Forms ? Forms->FCacheDestination : nullptr;
    if (!d) return;
    launchSubDialog(cbCacheDestination, [&] {
        d->cbCacheDestination->setChecked(true);
        d->ShowModal();
        cbCacheDestination->setChecked(d->cbCacheDestination->isChecked());
    });
}

void TFJob::cbSecurityAndSharesClick() {
    TFSecurityAndShares* d = Forms ? Forms->FSecurityAndShares : nullptr;
    if (!d) return;
    launchSubDialog(cbSecurityAndShares, [&] {
        d->ShowModal();
        cbSecurityAndShares->setChecked(d->cbCopyOwner->isChecked() || d->cbCopyGroup->isChecked() ||
                                        d->cbCopyPermissions->isChecked() || d->cbShares->isChecked());
    });
}

void TFJob::cbAlternateDataStreamsClick() {
    TFAlternateDataStreams* d = Forms ? Forms->FAlternateDataStreams : nullptr;
    if (!d) return;
    launchSubDialog(cbAlternateDataStreams, [&] {
        d->ShowModal();
        cbAlternateDataStreams->setChecked(d->cbSplitResourceForks->isChecked());
    });
}

// Does not go through launchSubDialog, because unticking this box must not open anything. The
// button btEditFoldersForDeletedFiles runs the same handler. A cancelled sub-dialog leaves the box
// ticked and the stored folders as they were.
void TFJob::cbMoveDeletedIntoClick() {
    TFFoldersForDeletedFiles* d = Forms ? Forms->FFoldersForDeletedFiles : nullptr;
    if (d && Main && !Main->SilentChange && cbMoveDeletedInto->isChecked()) {
        struct TClearSilent {
            TFSyncMain* M;
            ~TClearSilent() { M->SilentChange = false; }
        } clearSilent{Main};
        TSubDialogHostScope host(*this);
        Main->SilentChange = true;
        d->edDeletedFilesFolderL->setText(Main->StoreMoveDeletedFilesIntoFolderL);
        d->edDeletedFilesFolderR->setText(Main->StoreMoveDeletedFilesIntoFolderR);
        if (d->ShowModal() == mrOk) {
            Main->StoreMoveDeletedFilesIntoFolderL = TrimBlanks(d->edDeletedFilesFolderL->text());
            Main->StoreMoveDeletedFilesIntoFolderR = TrimBlanks(d->edDeletedFilesFolderR->text());
        }
    }
    // Reached on every normal path, silent or unticked included, since the edit button has to
    // follow the box. The silent scope above has already ended by now.
    cbMoveDeletedIntoEnabling();
}

namespace {

// The one-line input under a title of its own.
class TTitledInput : public TfGetInput {
public:
    TTitledInput(QWidget* Parent, const QString& Title) : TfGetInput(Parent), title_(Title) {}

protected:
    // The title is set after the base class has handled the event, so it stays even if the base
    // sets one there.
    void showEvent(QShowEvent* Event) override {
        TfGetInput::showEvent(Event);
        setWindowTitle(title_);
    }

private:
    QString title_;
};

}  // namespace

void TFJob::cbRestrictionsClick() {
    launchSubDialog(cbRestrictions, [&] {
        bool l2r = Main->storeRestrictLeftToRight;
        bool r2l = Main->storeRestrictRightToLeft;
        // With no masks and neither direction stored, left to right is offered ticked. An earlier
        // choice, such as right to left alone, is shown unchanged.
        if (Main->StoreRestrictions.isEmpty() && !l2r && !r2l) l2r = true;
        TTitledInput input(this, QStringLiteral("File Mask Restrictions"));
        const QString text = input.GetInput(
            QStringLiteral("In one direction, copy only files matching the following masks:"), 1000,
            Main->StoreRestrictions, QStringLiteral("Restriction applies to this copying direction:"),
            QStringLiteral("Left To Right"), QStringLiteral("Right To Left"), &l2r, &r2l, false);
        if (!input.Cancelled()) {
            Main->StoreRestrictions = text.trimmed();
            Main->storeRestrictLeftToRight = l2r;
            Main->storeRestrictRightToLeft = r2l;
        }
        cbRestrictions->setChecked(!Main->StoreRestrictions.isEmpty());
        // Without masks the directions have no use and are cleared, also after a cancel. The next
        // opening then offers left to right again.
        if (!cbRestrictions->isChecked()) {
            Main->storeRestrictLeftToRight = false;
            Main->storeRestrictRightToLeft = false;
        }
    });
}

void TFJob::cbFolderMasksClick() {
    launchSubDialog(cbFolderMasks, [&] {
        bool wholeTree = Main->storeScanWholeTreeForFolderMasks;
        bool allSubfolders = Main->storeIncludeAllSubfoldersOfMatchingFolders;
        // Both flags are offered ticked only when nothing at all is stored. If masks are stored
        // with both flags off, the flags stay off, as that was chosen earlier.
        if (Main->StoreFolderMasks.isEmpty() && !wholeTree && !allSubfolders) wholeTree = allSubfolders = true;
        TTitledInput input(this, QStringLiteral("Folder Masks"));
        const QString text = input.GetInput(
            QStringLiteral("Enter the masks to use for folders (separate with semicolon)"), 1000,
            Main->StoreFolderMasks, QStringLiteral("These settings control behavior of the folder masks:"),
            QStringLiteral("Scan the whole directory tree for matching folders"),
            QStringLiteral("Include all subfolders of matching folders in the synchronization"), &wholeTree,
            &allSubfolders, false);
        if (!input.Cancelled()) {
            Main->StoreFolderMasks = text.trimmed();
            Main->storeScanWholeTreeForFolderMasks = wholeTree;
            Main->storeIncludeAllSubfoldersOfMatchingFolders = allSubfolders;
        }
        // Only the masks decide the tick. Unlike the restrictions above, the two flags keep their
        // stored values when the masks are emptied.
        cbFolderMasks->setChecked(!Main->StoreFolderMasks.isEmpty());
    });
}

// There are no local copies and no test of an answer here: the box is set from whatever
// storeRunAsUser holds after the call, and a name of blanks counts as none.
void TFJob::btRunAsUserClick() {
    launchSubDialog(cbRunAsUser, [&] {
        AskLogOnInformation(Main->storeRunAsUser, Main->storeRunAsDomain, Main->storeRunAsPassword, false, QString());
        cbRunAsUser->setChecked(!Main->storeRunAsUser.trimmed().isEmpty());
    });
}

// FMorePaths is made on first use and then reused, so both controls are filled anew each time;
// otherwise text from a cancelled visit would show again.
void TFJob::cbMorePathsClick() {
    launchSubDialog(cbMorePaths, [&] {
        if (!FMorePaths) FMorePaths = new TFMorePaths(this);
        FMorePaths->edRightPath->setText(Main->StoreIntermediateRightPath);
        FMorePaths->cbContinueAfterInterimIncomplete->setChecked(Main->storeContinueAfterInterimIncomplete);
        if (FMorePaths->ShowModal() == mrOk) {
            Main->StoreIntermediateRightPath = FMorePaths->edRightPath->text();
            Main->storeContinueAfterInterimIncomplete = FMorePaths->cbContinueAfterInterimIncomplete->isChecked();
        }
        cbMorePaths->setChecked(!Main->StoreIntermediateRightPath.isEmpty());
    });
}

void TFJob::cbDifferentRemoteServiceFolderClick() {
    launchSubDialog(cbDifferentRemoteServiceFolder, [&] {
        QString l = Main->StoreDifferentRemoteServiceFolderL, localL = Main->StoreLocalRemoteServiceFolderL;
        QString r = Main->StoreDifferentRemoteServiceFolderR, localR = Main->StoreLocalRemoteServiceFolderR;
        GetFourInputs(QStringLiteral("Paths for communication with remote service"),
                      QStringLiteral("Communication Path For Left-Hand Side"),
                      QStringLiteral("Local Path On Server That Needs To Be Listed"),
                      QStringLiteral("Communication Path For Right-Hand Side"),
                      QStringLiteral("Local Path On Server That Needs To Be Listed"), l, localL, r, localR, 250, l,
                      localL, r, localR);
        // The inputs are local copies and the answer is read from InputLastKey: with any other
        // value the copies are dropped and the four stored paths stay.
        if (InputLastKey == 13) {
            Main->StoreDifferentRemoteServiceFolderL = l;
            Main->StoreLocalRemoteServiceFolderL = localL;
            Main->StoreDifferentRemoteServiceFolderR = r;
            Main->StoreLocalRemoteServiceFolderR = localR;
        }
        cbDifferentRemoteServiceFolder->setChecked(!Main->StoreDifferentRemoteServiceFolderL.isEmpty() ||
                                                   !Main->StoreDifferentRemoteServiceFolderR.isEmpty());
    });
}

void TFJob::cbAdvancedVSSSettingsClick() {
    launchSubDialog(cbAdvancedVSSSettings, [&] {
        TFAdvancedVSSSettings dialog(this);
        dialog.cbSpecifyWriters->setChecked(Main->storeSpecifyVSSWriters);
        // The stored writers are loaded, and saved below, only while writers are specified.
        // Unticking cbSpecifyWriters therefore leaves storeVSSWriters as it was instead of
        // emptying it.
        if (Main->storeSpecifyVSSWriters) dialog.InitWritersList(Main->storeVSSWriters);
        dialog.exec();
        // Whatever way the dialog closed, what it shows is kept.
        Main->storeSpecifyVSSWriters = dialog.cbSpecifyWriters->isChecked();
        if (Main->storeSpecifyVSSWriters) dialog.GetWritersList(Main->storeVSSWriters);
        cbAdvancedVSSSettings->setChecked(Main->storeSpecifyVSSWriters);
    });
}

void TFJob::cbExternalCopyingClick() {
    launchSubDialog(cbExternalCopying, [&] {
        // Showing the choice names the shown tool, "Internal Copying (default)" included: a
        // cancelled choice keeps the tool the profile had.
        const QByteArray before = Main->ExternalToolStorage;
        // The copy above must be taken before this line, because the sub-dialog can write
        // ExternalToolStorage directly through the host's reference.
        TFExternalCopying dialog(this);
        if (dialog.exec() == QDialog::Accepted) {
            const bool tool = dialog.cbTool->currentIndex() > 0;
            if (!tool) Main->ExternalToolStorage.clear();
            cbExternalCopying->setChecked(tool);
        } else {
            Main->ExternalToolStorage = before;
            cbExternalCopying->setChecked(!Main->ExternalToolStorage.isEmpty());
        }
    });
}
