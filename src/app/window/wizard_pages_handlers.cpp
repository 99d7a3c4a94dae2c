// The Wizard Mode pages' handlers: navigation and checks of the steps, the control dependencies,
// saving and running the wizard's profile, and the profile chooser.
#include "app/window/wizard_pages.h"

#include "app/app_profile.h"
#include "app/branded_settings.h"
#include "app/branding.h"
#include "app/sync_main.h"
#include "app/window/main_window.h"
#include "dialogs/exact_mirror_dialog.h"
#include "dialogs/profile_form_transfer.h"
#include "dialogs/profile_settings_dialog.h"
#include "dialogs/vestrel_dialog.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/basics.h"
#include "foundation/checkpoint_log.h"
#include "foundation/exceptions.h"
#include "foundation/message_helpers.h"
#include "foundation/path_utils.h"
#include "foundation/remote_path.h"
#include "foundation/settings_store.h"
#include "foundation/string_utils.h"
#include "foundation/url_pieces.h"
#include "profile/app_state.h"
#include "profile/profile_storage.h"
#include "remote/remote_settings.h"
#include "ui/controls.h"
#include "ui/exception_report_form.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTime>
#include <QTimeEdit>
#include <QTreeWidget>

namespace {

// Clears SilentChange on every way out.
class TSilent {
public:
    // The earlier value is kept and put back, rather than plain false, so a guard made while
    // SilentChange is already true leaves it true for the outer one.
    explicit TSilent(TFSyncMain& Main) : FMain(Main), FWas(Main.SilentChange) { FMain.SilentChange = true; }
    ~TSilent() { FMain.SilentChange = FWas; }

private:
    TFSyncMain& FMain;
    bool FWas;
};

// Runs its action when it goes, whichever way the scope is left.
template <class F>
class TFinally {
public:
    // The action runs inside a destructor, so it must not throw: an exception leaving it would end
    // the program. What the action captures by reference has to be declared before the guard,
    // because locals are destroyed in reverse order.
    explicit TFinally(F Action) : FAction(std::move(Action)) {}
    ~TFinally() { FAction(); }

private:
    F FAction;
};

// TDateTime counts days, so 86400 / 28800 gives the 3 seconds. The click handlers compare it
// directly with now() - LastEasyRun.
constexpr TDateTime kSaveAndRunPause = 1.0 / 28800;  // 3 seconds
constexpr TDateTime kRunProfilePause = 1.0 / 86400;  // 1 second

const QString kExistsQuestion =
    QStringLiteral("A profile with this name exists already.\r\n\r\nWould you like to overwrite it?");

// The settings hold an options string for the profile name.
bool storedProfileExists(const QString& Name) {
    // EscapeEqualsA needs somewhere to report whether it changed the name, and that answer is not
    // used here. A missing entry and an empty options string both count as no stored profile.
    bool escaped = false;
    return !ReadSettingAnsi("opt_" + EscapeEqualsA(Name, escaped), "Profiles").isEmpty();
}

// A run started from the wizard, with its preview; what it raises is shown, never passed into the
// event loop.
void runProfile(tProfile& Profile, int RunID) {
    // Exception has to be caught first: it is itself a std::exception, so in the other order the
    // general handler would take it and its Message() would not be used.
    try {
        Profile.Run(false, false, true, true, RunID);
    } catch (const Exception& E) {
        ESCWarning(E.Message(), false);
    } catch (const std::exception& E) {
        ESCWarning(QString::fromUtf8(E.what()), false);
    }
}

// Blanks around the number are accepted, and anything toInt cannot take fails: " 30 " passes,
// while "", "0", "-5", "1.5" and "3000000000" (beyond int) do not.
bool positiveNumber(const QString& Text) {
    bool ok = false;
    const int v = Text.trimmed().toInt(&ok);
    return ok && v > 0;
}

void setLabels(std::initializer_list<QLabel*> Labels, const QString& Text) {
    for (QLabel* l : Labels) l->setText(Text);
}

}  // namespace

// The right path box can hold just the visible tail of the destination, with the leading part in
// Main.StoreHiddenPrefixR. Tests for an absolute or remote right side need this joined value,
// since the box text alone may look relative.
QString TWizardPages::effectiveRightPath() const {
    return CombinePath(Main.StoreHiddenPrefixR, edWizardRightPath->text(), u'/');
}

void TWizardPages::leaveWizard() {
    if (Win.GoBackToAdvanced)
        Win.acAdvancedModeExecute();
    else
        ShowPage(pgWelcome);
}

// FCheckpoint still holds the last mark set by WizardDefaults, so the report shows how far the
// filling got: WD1 before or in MakeEmpty, WD2 while the controls were being filled, WDX once the
// defaults were complete.
void TWizardPages::exceptionReport(const std::exception& E) {
    ShowExceptionReport(E, QStringLiteral("Global checkpoint:") + FCheckpoint, true);
}

// ---- Welcome page

void TWizardPages::btPerformNewClick() {
    try {
        // Both editing marks are reset first because EasySaveAndRun reads them at the end of the
        // wizard: with either left over, the new profile would be saved on top of settings read
        // from a stored one.
        Main.WizardIsEditing = false;
        EditingProfileName.clear();
        btOK1->hide();
        // The order matters: defaults first, then presets that may override them, then the
        // dependencies, which enable and disable controls according to the final values. Only then
        // is Step 1 shown.
        WizardDefaults();
        if (LoadNewProfilePresets) LoadNewProfilePresets();
        WizardDependencies();
        ShowPage(pgStep1);
    } catch (const Exception& E) {
        exceptionReport(E);
    }
}

// Counterpart of btPerformNewClick: btOK1 is offered when editing and hidden for a new profile.
// The editing marks are not set here but in btEasyEditProfileClick, once a profile has been
// picked.
void TWizardPages::btEasyEditClick() {
    btOK1->show();
    ShowPage(pgChooseProfile);
}

void TWizardPages::btEasyRunClick() { Win.TryChangePage(Win.tsMultiple); }

void TWizardPages::HotLinkLabel6Click() { Win.acAdvancedModeExecute(); }

void TWizardPages::btWizardAboutClick() {
    if (ShowAbout) ShowAbout();
}

// Puts every page back to the state of a fresh profile, including the credentials and a check box
// on the job form that the pages do not show. The checkpoints are set before each stage so that a
// failure can be placed.
void TWizardPages::WizardDefaults() {
    FCheckpoint = QStringLiteral("WD1");
    Checkpoint(FCheckpoint);
    if (MakeEmpty) MakeEmpty(true);
    FCheckpoint = QStringLiteral("WD2");
    Checkpoint(FCheckpoint);
    // Filling the pages is no person's choice: no handler rewrites another control meanwhile.
    {
        const TSilent silent(Main);
        edWizardLeftPath->clear();
        edWizardRightPath->clear();
        cbEasyLeftToRight->setChecked(false);
        cbEasyRightToLeft->setChecked(false);
        rbWizAllSubfolders->setChecked(true);
        cbEasyDetectMoved->setChecked(true);
        cbEasyAdjustOnRight->setChecked(true);
        rbWizStandardCopying->setChecked(true);
        edEasyMasks->setText(QStringLiteral("(all)"));
        edEasyExclusions->setText(QStringLiteral("(none)"));
        cbEasySchedule->setChecked(false);
        edEasyProfileName->clear();
        // The credentials live in Main, not in the path boxes, so clearing the boxes would not
        // remove them. Left in place, they would be joined to the next profile's URLs, and
        // btNext1Click would see no need to ask for new ones.
        Main.RFTPCredentials.clear();
        Main.LFTPCredentials.clear();
        dtEasy->setTime(QTime(22, 0));
        edEasyMinutes->setText(QStringLiteral("60"));
        // The version controls may not have been created. The one pointer is tested for the whole
        // group.
        if (edWizVersions) {
            edWizVersions->setText(QStringLiteral("2"));
            rbWizDeleteFilesAfter->setChecked(true);
            edWizRemDays->setText(QStringLiteral("60"));
        }
        // This box belongs to the job form, yet btWizFTPRClick reads it and writes it back, so a
        // value from an earlier profile would otherwise carry over into the new one.
        if (TFJob* job = Forms().FJob) job->cbStoreTimeStampsInNameR->setChecked(false);
    }
    // The first destination type, with its default folder in the empty right path.
    if (cbDestinationType) {
        // This part has to stay outside the silent block: cbDestinationTypeClick returns before
        // filling the right path while SilentChange is set, and the default folder would be
        // missing.
        if (cbDestinationType->count() == 0) {
            cbDestinationType->hide();
        } else {
            // Signals are blocked and the handler is called by hand, so that it runs exactly once.
            // Relying on the signal would fail when index 0 is already current, because Qt then
            // reports no change.
            const QSignalBlocker quiet(cbDestinationType);
            cbDestinationType->setCurrentIndex(0);
            cbDestinationTypeClick();
        }
    }
    FCheckpoint = QStringLiteral("WDX");
    Checkpoint(FCheckpoint);
}

// ---- Page entry

void TWizardPages::pcWizardChange() {
    // Page changes that happen while the window is still being built, or while another main tab is
    // in front, must not move the focus or press the scheduler button.
    if (!(Main.InFormShow || Main.FormShowDone)) return;
    if (Win.PageControl1->currentWidget() != Win.tsWizard) return;
    try {
        switch (CurrentPage()) {
            case pgWelcome:
                // A "Start Scheduler" chosen on Step 5 takes effect here.
                if (cbEasyStartSchedulerWhenComplete->isChecked() && !cbEasyStartSchedulerWhenComplete->isHidden() &&
                    cbEasyStartSchedulerWhenComplete->isEnabled()) {
                    // The tick is used up before the button is pressed, so a later return to the
                    // welcome page does not press it again. The press is left out when the
                    // internal scheduler is in use or the button does not currently offer a start.
                    cbEasyStartSchedulerWhenComplete->setChecked(false);
                    if (!(UseInternalScheduler && UseInternalScheduler()) && SchedulerButtonShowsStart &&
                        SchedulerButtonShowsStart() && btSchedulerClick)
                        btSchedulerClick();
                }
                break;
            case pgStep1: edWizardLeftPath->setFocus(); break;
            case pgStep2:
                // isHidden tells whether the control itself was hidden, for example by a branding.
                // isVisible would also be false just because a parent is not on screen yet.
                if (!cbEasyLeftToRight->isHidden()) cbEasyLeftToRight->setFocus();
                break;
            case pgStep3:
                // The mirror needs one clear source, so exactly one direction must be ticked: with
                // both (true != true) or neither the choice is disabled.
                rbWizExactMirror->setEnabled(cbEasyLeftToRight->isChecked() != cbEasyRightToLeft->isChecked());
                if (const TBrandingForm* F = BrandingForm(); F && Main.CurrentProfileName.isEmpty()) {
                    // A branding chooses some modes of a new profile by itself.
                    if (!gbSyncOperation->isHidden() && F->Checked(QStringLiteral("cbAutoVestrel")))
                        rbWizVestrel->setChecked(true);
                    if (F->Has(QStringLiteral("cbAutoDetectUnchangedForWebDAV")) &&
                        F->Checked(QStringLiteral("cbAutoDetectUnchangedForWebDAV")) && IsRemotePath(effectiveRightPath())) {
                        TFVestrel& v = *Forms().FVestrel;
                        v.cbDetectUnchangedRight->setChecked(true);
                        v.cbDetectServerSizeMods->setChecked(false);
                    }
                }
                // Runs after the branding's choices above, so that the dependent controls and the
                // explanation text match the mode finally selected. The focus is set after it
                // because the call can still change that mode.
                WizHandleSyncOpChanged();
                if (!gbSyncOperation->isHidden()) {
                    if (rbWizVestrel->isChecked())
                        rbWizVestrel->setFocus();
                    else if (rbWizExactMirror->isChecked())
                        rbWizExactMirror->setFocus();
                    else
                        rbWizStandardCopying->setFocus();
                }
                cbEasyDetectMovedClick();
                break;
            case pgStep4: edEasyMasks->setFocus(); break;
            case pgStep5:
                cbEasySchedule->setFocus();
                // The schedule controls are worked out again on each entry, since the visibility
                // of the exact mirror box depends on the mode picked on Step 3, which may have
                // changed since the last visit.
                cbEasyScheduleClick();
                break;
            case pgStep6: edEasyProfileName->setFocus(); break;
            case pgChooseProfile:
                // FillProfileTree blocks the tree's signals, so the two selection handlers are
                // called by hand. The first may move the selection from a group row to its first
                // profile, and the second sets the buttons for whatever is selected then.
                FillProfileTree(Main.CurrentProfileName);
                eltProfilesAfterSelectionChange();
                eltProfilesItemSelectedChange();
                break;
        }
    } catch (...) {
        // Entering a page never fails for the person: what could not be prepared stays as it was.
    }
}

// ---- Steps

void TWizardPages::btNext1Click() {
    QApplication::restoreOverrideCursor();
    edWizardLeftPath->setText(edWizardLeftPath->text().trimmed());
    edWizardRightPath->setText(edWizardRightPath->text().trimmed());
    const QString left = edWizardLeftPath->text();
    // The captions on the later steps are filled before CompleteBrandedRight may rewrite the box,
    // so they show the right path as it was entered.
    setLabels({lbLeft1, lbLeft2, lbLeft3}, left);
    setLabels({lbRight1, lbRight2, lbRight3}, edWizardRightPath->text());
    CompleteBrandedRight();
    // The protocol settings differ for each side and are applied for remote paths alone. This
    // follows CompleteBrandedRight because a branding can turn a plain folder into a remote
    // destination.
    if (IsRemotePath(left)) ApplyBrandedProtocolSettings(Main.LFTPSettingsStorage, false, left);
    if (IsRemotePath(effectiveRightPath()))
        ApplyBrandedProtocolSettings(Main.RFTPSettingsStorage, false, effectiveRightPath());

    if (left.isEmpty() || !IsAbsolutePathOrURL(left)) {
        ESCWarning(QStringLiteral("Please specify a left hand path"), false);
        return;
    }
    // The joined path is tested, so a short folder name in the box is accepted when the hidden
    // prefix makes it absolute. An empty box passes too if the prefix alone is a full path.
    const QString right = effectiveRightPath();
    if (right.isEmpty() || !IsAbsolutePathOrURL(right)) {
        ESCWarning(QStringLiteral("Please specify a right hand path"), false);
        return;
    }
    // A preset base folder is where the person's own subfolder goes, never the target itself.
    auto onlyBase = [](const QString& Path, const QString& Base) {
        // The last character of the base is left out of the comparison, so the base is recognised
        // with or without its final separator. With the base "D:\Data\" (8 characters), "D:\Data"
        // has 7 and matches on the first 7, while "D:\Data\x" has 9, is longer than the base and
        // is accepted. An empty base switches the check off.
        return !Base.isEmpty() && Path.size() <= Base.size() && SameTextPrefix(Path, Base, int(Base.size()) - 1);
    };
    if (onlyBase(left, Main.LeftPresetBasePath)) {
        ESCWarning(QStringLiteral("Please specify a subfolder for the left-hand path"), false);
        edWizardLeftPath->setFocus();
        // Puts the cursor behind the text without selecting it, so that typing adds the subfolder
        // instead of replacing the base.
        edWizardLeftPath->end(false);
        return;
    }
    // Unlike the check for an absolute path, this one looks at the box text alone, without the
    // hidden prefix.
    if (onlyBase(edWizardRightPath->text(), Main.RightPresetBasePath)) {
        ESCWarning(QStringLiteral("Please specify a subfolder for the right-hand path"), false);
        edWizardRightPath->setFocus();
        edWizardRightPath->end(false);
        return;
    }
    // The right side's credentials: the shared ones of the branding, else asked for a remote side.
    auto sharedCredentials = [this] {
        // Credentials already present win over the shared ones, which are stored as one
        // "user:password" string. With no shared user name nothing changes.
        QString user, password;
        GetGlobalCredentials(user, password);
        if (Main.RFTPCredentials.isEmpty() && SharedCredentials && !user.isEmpty())
            Main.RFTPCredentials = user + u':' + password;
    };
    // Called once before the question, so that a branding with known credentials does not ask, and
    // again after it, because the dialog may have supplied the global credentials in the meantime.
    sharedCredentials();
    if (Main.RFTPCredentials.isEmpty() && IsRemotePath(effectiveRightPath()) && EditRightFTPPath) {
        TFJob* job = Forms().FJob;
        // EditRightFTPPath works on the job form's path box, so the wizard's text is lent to it
        // and the result is fetched back.
        job->edRightPath->setText(edWizardRightPath->text());
        EditRightFTPPath();
        edWizardRightPath->setText(job->edRightPath->text());
        QString user, password;
        GetGlobalCredentials(user, password);
        // Without the shared credentials every profile of the branding would fail to log on.
        if (user.isEmpty() && SharedCredentials && Main.RFTPCredentials.isEmpty()) return;
    }
    sharedCredentials();
    ShowPage(pgStep2);
}

void TWizardPages::btNext2Click() {
    QApplication::restoreOverrideCursor();
    // Hidden boxes are still read when the profile is saved and by the later steps, so they are
    // given definite values here instead of keeping whatever they held.
    if (cbEasyLeftToRight->isHidden()) {
        // The branding hides the directions: a backup from left to right.
        cbEasyLeftToRight->setChecked(true);
        cbEasyRightToLeft->setChecked(false);
    }
    // A branding with a fixed server is a backup product: a direction is always chosen.
    if (BrandedBackupMode && !cbEasyLeftToRight->isChecked() && !cbEasyRightToLeft->isChecked())
        cbEasyLeftToRight->setChecked(true);
    if (!cbEasyLeftToRight->isChecked() && !cbEasyRightToLeft->isChecked()) {
        ESCWarning(QStringLiteral("Please specify at least one copying direction"), false);
        return;
    }
    ShowPage(pgStep3);
}

// A shortcut from Step 2 straight to the name page. It repeats the direction check because
// btNext2Click is not passed on this way.
void TWizardPages::btOK2Click() {
    QApplication::restoreOverrideCursor();
    if (BrandedBackupMode && !cbEasyLeftToRight->isChecked() && !cbEasyRightToLeft->isChecked())
        cbEasyLeftToRight->setChecked(true);
    if (!cbEasyLeftToRight->isChecked() && !cbEasyRightToLeft->isChecked()) {
        ESCWarning(QStringLiteral("Please specify at least one copying direction"), false);
        return;
    }
    ShowPage(pgStep6);
}

void TWizardPages::btNext3Click() {
    QApplication::restoreOverrideCursor();
    // A hidden group leaves the person no choice of mode, so the exact mirror is selected for
    // them.
    if (gbSyncOperation->isHidden()) rbWizExactMirror->setChecked(true);
    if (cbEasyDetectMoved->isHidden()) {
        // With moved-file detection hidden, the side to adjust follows from the directions and is
        // the destination: left to right alone gives the right side, right to left alone the left
        // side, and both together the automatic choice.
        cbEasyDetectMoved->setChecked(true);
        if (cbEasyLeftToRight->isChecked() && cbEasyRightToLeft->isChecked())
            rbEasyAdjustAuto->setChecked(true);
        else if (cbEasyLeftToRight->isChecked())
            cbEasyAdjustOnRight->setChecked(true);
        else
            cbEasyAdjustOnLeft->setChecked(true);
    }
    ShowPage(pgStep4);
}

void TWizardPages::btNext4Click() {
    QApplication::restoreOverrideCursor();
    ShowPage(pgStep5);
}

void TWizardPages::btOKToStep6Click() {
    QApplication::restoreOverrideCursor();
    ShowPage(pgStep6);
}

void TWizardPages::btNext5Click() {
    QApplication::restoreOverrideCursor();
    // The minutes matter just for a schedule that repeats at an interval. With the schedule off or
    // a daily time chosen, unusable text in the box does not hold the person back.
    if (cbEasySchedule->isChecked() && rbEasyRunEvery->isChecked() && !positiveNumber(edEasyMinutes->text())) {
        ESCWarning(QStringLiteral("The number of minutes between each timed invocation is not valid."), false);
        return;
    }
    ShowPage(pgStep6);
}

void TWizardPages::btPreviousClick() {
    QApplication::restoreOverrideCursor();
    // Subtracting one relies on the order of the TPage values: the steps must stay consecutive
    // there, or Previous would lead to the wrong page. On the welcome page nothing happens.
    if (CurrentPage() > pgWelcome) ShowPage(TPage(CurrentPage() - 1));
}

void TWizardPages::btCancel1Click() {
    QApplication::restoreOverrideCursor();
    edWizardLeftPath->setText(TrimBlanks(edWizardLeftPath->text()));
    edWizardRightPath->setText(TrimBlanks(edWizardRightPath->text()));
    // Only the two paths count as work worth asking about: if both are empty, the wizard closes
    // without a question even when other settings were changed.
    if ((!edWizardLeftPath->text().isEmpty() || !edWizardRightPath->text().isEmpty()) &&
        !GetDecision(QStringLiteral("Do you want to exit the wizard and lose any changes you made?"), false, false, true,
                     0))
        return;
    leaveWizard();
}

// ---- Step 1 side buttons

void TWizardPages::btWizFTPLClick() {
    if (!EditRemoteSettings) return;
    // The box shows the URL without its credentials, so they are put in for the dialog and taken
    // out again afterwards, which keeps the password out of the visible text. If the dialog is
    // cancelled, the box and the stored credentials both stay unchanged.
    QString url = InsertCredentialsIntoURL(edWizardLeftPath->text(), Main.LFTPCredentials);
    // The dialog needs this argument, but its value is used for the right side only and is dropped
    // here.
    bool mangling = false;
    if (EditRemoteSettings(url, false, mangling)) {
        QString credentials, rest;
        SplitCredentialsFromURL(url, credentials, rest);
        Main.LFTPCredentials = credentials;
        edWizardLeftPath->setText(rest);
    }
    edWizardLeftPath->setFocus();
}

void TWizardPages::btWizFTPRClick() {
    CompleteBrandedRight();
    if (!EditRemoteSettings) return;
    TFJob* job = Forms().FJob;
    // The time stamp option goes through the dialog as an in-out value: it starts from the job
    // form's box and is written back only when the dialog is accepted.
    bool mangling = job->cbStoreTimeStampsInNameR->isChecked();
    const QString remembered = Main.StoreHiddenPrefixR;
    QString user;
    // The hidden prefix may contain the placeholder "/$user", and the dialog needs a real path.
    // With the credentials "anna:pw" the user is "anna", so "/home/$user" becomes "/home/anna" for
    // the time of the dialog. With no credentials the placeholder stays.
    if (Main.StoreHiddenPrefixR.contains(QStringLiteral("/$user"))) {
        const qsizetype colon = Main.RFTPCredentials.indexOf(u':');
        user = colon > 0 ? Main.RFTPCredentials.left(colon) : Main.RFTPCredentials;
        if (!user.isEmpty()) Main.StoreHiddenPrefixR.replace(QStringLiteral("/$user"), u'/' + user);
    }
    QString url = InsertCredentialsIntoURL(effectiveRightPath(), Main.RFTPCredentials);
    if (EditRemoteSettings(url, true, mangling)) {
        QString credentials, rest;
        SplitCredentialsFromURL(url, credentials, rest);
        Main.RFTPCredentials = credentials;
        job->cbStoreTimeStampsInNameR->setChecked(mangling);
        // The dialog returns the whole URL, hidden part included. The split takes the prefix of
        // the destination type off again, updates StoreHiddenPrefixR through its reference
        // parameter, and leaves the visible folder in rest.
        if (cbDestinationType && !cbDestinationType->isHidden())
            SplitDestinationTypePrefix(rest, Main.StoreHiddenPrefixR, Main.RFTPCredentials);
        edWizardRightPath->setText(rest);
    }
    // The placeholder is put back after a cancelled dialog as well, so that the prefix stays
    // independent of the user name. It has to follow the split above, which may have written a new
    // prefix containing the actual name.
    if (remembered.contains(QStringLiteral("/$user")) && !user.isEmpty())
        Main.StoreHiddenPrefixR.replace(u'/' + user, QStringLiteral("/$user"));
    edWizardRightPath->setFocus();
}

void TWizardPages::btWizardBrowseLeftClick() {
    if (IsRemotePath(edWizardLeftPath->text())) {
        CompleteBrandedRight();
        ApplyBrandedProtocolSettings(Main.LFTPSettingsStorage, false, edWizardLeftPath->text());
    }
    // Browsing is done by the job form: it gets the path and the link to Main, runs its own button
    // handler on its own box, and the result is copied back. Main must be set before that handler
    // is called.
    TFJob* job = Forms().FJob;
    job->Main = &Main;
    job->edLeftPath->setText(edWizardLeftPath->text());
    job->btLeftPathClick();
    edWizardLeftPath->setText(job->edLeftPath->text());
}

void TWizardPages::btWizardBrowseRightClick() {
    // The second test covers a destination type that has its own URL: such a side counts as remote
    // even while the box holds nothing but a folder.
    if (IsRemotePath(effectiveRightPath()) || !GetBrandedDestinationURL(DestinationChoice()).isEmpty()) {
        CompleteBrandedRight();
        ApplyBrandedProtocolSettings(Main.RFTPSettingsStorage, false, edWizardRightPath->text());
    }
    TFJob* job = Forms().FJob;
    job->Main = &Main;
    job->edRightPath->setText(edWizardRightPath->text());
    if (cbDestinationType && job->cbDestinationType) {
        // The dialog browses the destination type chosen here.
        const TSilent silent(Main);
        // Clearing and refilling a combo box moves its current index, to -1 and then to 0 with the
        // first item, and each move would reach the handlers as if a person had chosen it.
        const QSignalBlocker quiet(job->cbDestinationType);
        job->cbDestinationType->clear();
        for (int i = 0; i < cbDestinationType->count(); ++i) job->cbDestinationType->addItem(cbDestinationType->itemText(i));
        // The index can be carried over because the items were just copied in the same order.
        job->cbDestinationType->setCurrentIndex(cbDestinationType->currentIndex());
        job->cbDestinationType->setVisible(!cbDestinationType->isHidden());
    }
    job->btRightPathClick();
    edWizardRightPath->setText(job->edRightPath->text());
}

void TWizardPages::cbDestinationTypeClick() {
    if (!cbDestinationType) return;
    const TDestinationChoice choice = DestinationChoice();
    lbWizRightFolder->setText(GetBrandedDestinationURL(choice).isEmpty() ? QStringLiteral("Path / URL:")
                                                                          : QStringLiteral("Folder:"));
    // The folder label takes the place of the plain caption while destination types are offered.
    lbWizRightFolder->setVisible(choice.Visible);
    // The caption is looked up by its object name, so renaming it would silently leave both labels
    // showing at once.
    if (auto* caption = tsStep1->findChild<QLabel*>(QStringLiteral("lbWizRightCaption")))
        caption->setVisible(!choice.Visible);
    // The labels above are updated even during a silent fill, since they depend only on the
    // destination type. Only writing into the path box is held back.
    if (Main.SilentChange) return;
    // Only an empty box gets the default folder, so changing the type later does not overwrite a
    // folder that is already there.
    if (edWizardRightPath->text().isEmpty()) edWizardRightPath->setText(GetBrandedDefaultFolder(choice));
}

void TWizardPages::Label42LinkClick(const QString& HRef) {
    if (OpenLink) OpenLink(HRef);
}

// ---- Dependencies

void TWizardPages::WizardDependencies() {
    cbEasyDetectMovedClick();
    cbEasyScheduleClick();
    WizHandleSyncOpChanged();
}

// Makes the rest of Step 3 follow the chosen mode: which moved-file options are possible, the
// explanation text, and the Configure button. It can be called repeatedly and is run on page
// entry, after defaults, and when the exact mirror dialog falls back to standard copying.
void TWizardPages::WizHandleSyncOpChanged() {
    const bool l2r = cbEasyLeftToRight->isChecked();
    const bool r2l = cbEasyRightToLeft->isChecked();
    rbEasyAdjustAuto->setEnabled(rbWizVestrel->isChecked() && cbEasyDetectMoved->isChecked());
    // A disabled radio button stays checked and would still be read, so the choice moves to a
    // concrete side. Left to right is tested first: with both directions ticked, the right side is
    // taken.
    if (rbEasyAdjustAuto->isChecked() && !rbEasyAdjustAuto->isEnabled()) {
        if (l2r)
            cbEasyAdjustOnRight->setChecked(true);
        else if (r2l)
            cbEasyAdjustOnLeft->setChecked(true);
    }
    const bool exact = rbWizExactMirror->isChecked();
    cbEasyDetectMoved->setEnabled(!exact);
    // The exact mirror fixes moved-file detection on and puts the adjustment on the destination:
    // the left side for right to left, otherwise the right.
    if (exact) {
        cbEasyDetectMoved->setChecked(true);
        if (r2l)
            cbEasyAdjustOnLeft->setChecked(true);
        else
            cbEasyAdjustOnRight->setChecked(true);
    }
    // Must come after the lines above, because it reads whether the detection box is enabled. For
    // the exact mirror that box is disabled, so both side buttons are disabled with it and the
    // forced choice cannot be altered.
    cbEasyDetectMovedClick();
    if (!Main.SilentChange && !exact && !rbWizVestrel->isChecked()) rbWizStandardCopying->setChecked(true);
    // The explanation is written only while the mirror options box is hidden; otherwise the label
    // keeps its text. The Configure button is updated in either case.
    const bool explain = gbWizExactMirrorOptions->isHidden();
    if (rbWizStandardCopying->isChecked()) {
        if (explain)
            Label42->setText(QStringLiteral("Standard Copying will copy new, missing, or modified files, but it will not "
                                            "delete any files."));
        btWizConfigure->setEnabled(false);
    } else if (rbWizVestrel->isChecked()) {
        if (explain)
            Label42->setText(QStringLiteral("Vestrel is mostly used for two-way synchronization. It can detect<br>"
                                            "deleted and conflicting files and must be configured to your "
                                            "requirements."));
        btWizConfigure->setEnabled(true);
    } else if (exact) {
        if (explain)
            Label42->setText(QStringLiteral(
                "  Exact Mirror Mode can be used to make an exact copy of your data. This means that files will be "
                "copied \r\n  in one direction only.\r\n  Warning: files that don't exist on the source side will be "
                "deleted from the destination. Files that are  \r\n  newer on the destination may be replaced with "
                "older files from the source, because this mode will   \r\n  make sure that the destination is an "
                "exact copy of the source. Use with caution."));
        btWizConfigure->setEnabled(true);
        if (TFExactMirror* m = Forms().FJob->FExactMirror) {
            // A mirror with both options off would neither delete nor overwrite newer files, so
            // both are switched on when this mode is entered. If just one is off, that is a
            // deliberate setting and is kept.
            if (!m->cbExactMirrorDeletes->isChecked() && !m->cbExactMirrorOverwritesNewerFiles->isChecked()) {
                m->cbExactMirrorDeletes->setChecked(true);
                m->cbExactMirrorOverwritesNewerFiles->setChecked(true);
            }
        }
    }
}

void TWizardPages::cbEasyDetectMovedClick() {
    // The detection box has to be both enabled and ticked. The automatic side additionally needs
    // Vestrel, so it can be disabled while left and right are available.
    const bool sides = cbEasyDetectMoved->isEnabled() && cbEasyDetectMoved->isChecked();
    cbEasyAdjustOnLeft->setEnabled(sides);
    cbEasyAdjustOnRight->setEnabled(sides);
    rbEasyAdjustAuto->setEnabled(sides && rbWizVestrel->isChecked());
    Label55->setEnabled(sides);
}

void TWizardPages::cbEasyAdjustOnLeftClick() {
    // Left is recorded as 1 and right as 2. ConfigureVestrel gets a pointer to the same value, so
    // the wizard and that dialog share one memory of the last choice.
    if (!Main.SilentChange) Main.LastAdjustValue = 1;
}

void TWizardPages::cbEasyAdjustOnRightClick() {
    // The Auto button shares this handler and records 2, as the right-hand side does.
    if (!Main.SilentChange) Main.LastAdjustValue = 2;
}

// With a single direction the adjustment belongs on the destination. If only right to left is
// ticked while the right side is selected, the choice moves to the left, and the other way round.
// With both or neither ticked it stays, and so does the automatic choice.
void TWizardPages::cbEasyLeftToRightClick() {
    if (Main.SilentChange) return;
    const bool l2r = cbEasyLeftToRight->isChecked();
    const bool r2l = cbEasyRightToLeft->isChecked();
    if (r2l && !l2r && cbEasyAdjustOnRight->isChecked())
        cbEasyAdjustOnLeft->setChecked(true);
    else if (l2r && !r2l && cbEasyAdjustOnLeft->isChecked())
        cbEasyAdjustOnRight->setChecked(true);
}

void TWizardPages::cbEasyScheduleClick() {
    const bool on = cbEasySchedule->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{rbEasyRunDaily, dtEasy, rbEasyRunEvery, edEasyMinutes,
                                                      lbEasyMinutes, cbEasyUA_OverwriteNewer, cbEasyUA_DeleteFiles,
                                                      gbExactMirrorModeMay, lbEasyUA})
        w->setEnabled(on);
    const TBrandingForm* F = BrandingForm();
    // The visibility follows the mode and the branding, not the schedule box: with the exact
    // mirror chosen and the schedule off, the group is shown but disabled.
    gbExactMirrorModeMay->setVisible(rbWizExactMirror->isChecked() &&
                                     !(F && F->Checked(QStringLiteral("cbHideExactMirrorMay"))));
    if (cbEasyStartSchedulerWhenComplete) {
        // The tick is proposed whenever a schedule is wanted and the scheduler could be started,
        // and withdrawn otherwise. Each call works it out afresh, so an earlier unticking is lost;
        // pcWizardChange acts on the tick on the welcome page.
        const bool start = on && SchedulerButtonShowsStart && SchedulerButtonShowsStart();
        cbEasyStartSchedulerWhenComplete->setChecked(start);
        cbEasyStartSchedulerWhenComplete->setEnabled(start);
    }
}

void TWizardPages::cbEasyRealTimeClick() {
    if (Main.SilentChange) return;
    // Real-time running is part of the schedule settings, so it switches the schedule on, with
    // 2:00 as the daily time instead of the usual 22:00. A schedule that is already on keeps its
    // time.
    if (cbEasyRealTime->isChecked() && !cbEasySchedule->isChecked()) {
        cbEasySchedule->setChecked(true);
        dtEasy->setTime(QTime(2, 0));
        cbEasyScheduleClick();
    }
}

void TWizardPages::rbEasyRunEveryClick() {
    if (Main.SilentChange) return;
    // Choosing the interval repairs an unusable number, so the option does not start out in a
    // state that btNext5Click would refuse.
    if (!positiveNumber(edEasyMinutes->text())) edEasyMinutes->setText(QStringLiteral("60"));
}

void TWizardPages::edEasyMinutesClick() {
    if (Main.SilentChange) return;
    // The reverse of rbEasyRunEveryClick: working in the minutes box selects the interval option,
    // but only once the number is usable, so that this handler does not lead into an invalid
    // choice.
    if (positiveNumber(edEasyMinutes->text())) rbEasyRunEvery->setChecked(true);
}

void TWizardPages::dtEasyChange() {
    if (!Main.SilentChange) rbEasyRunDaily->setChecked(true);
}

void TWizardPages::rbWizSelectedSubfoldersMouseUp() {
    // The flag keeps a second subdialog from opening while the first one runs its own event loop.
    // The navigation buttons and directions are locked for the same time, since changing them
    // would pull the page from under the open dialog.
    if (!Main.CanLaunchSubdialog) return;
    Main.CanLaunchSubdialog = false;
    const std::initializer_list<QWidget*> locked{rbWizNoSubfolders, rbWizAllSubfolders, rbWizSelectedSubfolders,
                                                 cbEasyLeftToRight, cbEasyRightToLeft, btPrev2, btNext2, btOK2,
                                                 btCancel2};
    Win.acAdvancedMode->setEnabled(false);
    for (QWidget* w : locked) w->setEnabled(false);
    // The controls are given back on every way out, also if the folder editor throws something the
    // handler below does not catch. The list is declared before this guard and so still exists
    // when it runs.
    TFinally unlock([&] {
        Main.CanLaunchSubdialog = true;
        Win.acAdvancedMode->setEnabled(true);
        for (QWidget* w : locked) w->setEnabled(true);
    });
    TFJob* job = Forms().FJob;
    // The folder editor reads the paths from the job form, so both boxes are copied there before
    // it starts.
    job->edLeftPath->setText(edWizardLeftPath->text());
    job->edRightPath->setText(edWizardRightPath->text());
    try {
        if (AdvEditSubfoldersList)
            AdvEditSubfoldersList();
        else if (job->AdvEditSubfoldersList)
            job->AdvEditSubfoldersList();
    } catch (const std::exception& E) {
        ESCWarning(QString::fromUtf8(E.what()), false);
    }
    // An empty selection, "*" and "/" all stand for the whole tree, so the button goes back to all
    // subfolders. This also applies when the editor was left without any choice.
    const QString sel = Main.CurrentBaseFolderSelections;
    if (sel.isEmpty() || sel == QStringLiteral("*") || sel == QStringLiteral("/")) rbWizAllSubfolders->setChecked(true);
}

void TWizardPages::btWizConfigureClick() {
    TProfileSettingsForms& forms = Forms();
    TFJob* job = forms.FJob;
    if (rbWizVestrel->isChecked()) {
        // The dialog is tied to the job form's controls, not the wizard's. The current choices are
        // copied there, the dialog changes them, and the lines after it copy the result back;
        // without the first copy it would start from outdated values.
        job->cbDetectMoved->setChecked(cbEasyDetectMoved->isChecked());
        job->cbAdjustOnLeft->setChecked(cbEasyAdjustOnLeft->isChecked());
        job->cbAdjustOnRight->setChecked(cbEasyAdjustOnRight->isChecked());
        job->rbAdjustAuto->setChecked(rbEasyAdjustAuto->isChecked());
        TVestrelOpener opener;
        opener.rbExactMirror = rbWizExactMirror;
        opener.cbMoveDeletedInto = job->cbMoveDeletedInto;
        opener.cbDetectMoved = job->cbDetectMoved;
        opener.rbAdjustAuto = job->rbAdjustAuto;
        opener.cbAdjustOnLeft = job->cbAdjustOnLeft;
        opener.cbAdjustOnRight = job->cbAdjustOnRight;
        opener.LastAdjustValue = &Main.LastAdjustValue;
        opener.EffectiveRightPath = effectiveRightPath();
        ConfigureVestrel(*forms.FVestrel, opener);
        cbEasyDetectMoved->setChecked(job->cbDetectMoved->isChecked());
        // Only the side that is ticked is passed on. Copying an unticked state as well would not
        // select anything.
        if (job->cbAdjustOnLeft->isChecked()) cbEasyAdjustOnLeft->setChecked(true);
        if (job->cbAdjustOnRight->isChecked()) cbEasyAdjustOnRight->setChecked(true);
        if (job->rbAdjustAuto->isChecked()) rbEasyAdjustAuto->setChecked(true);
    } else if (rbWizExactMirror->isChecked() && job->FExactMirror) {
        TFExactMirror* m = job->FExactMirror;
        m->ShowModal();
        // A mirror that neither deletes nor overwrites is plain copying.
        if (!m->cbExactMirrorDeletes->isChecked() && !m->cbExactMirrorOverwritesNewerFiles->isChecked()) {
            // Both options are switched on again so that choosing the exact mirror later starts as
            // a real mirror. The closing call then updates the text and the Configure button for
            // standard copying.
            rbWizStandardCopying->setChecked(true);
            m->cbExactMirrorDeletes->setChecked(true);
            m->cbExactMirrorOverwritesNewerFiles->setChecked(true);
            WizHandleSyncOpChanged();
        }
    }
}

// ---- Saving and running

bool TWizardPages::EasySaveAndRun(bool RunIt) {
    // The paths are tested again here because the fields can be empty even though Step 1 checked
    // them earlier, for example when an edit jumps between the pages.
    if (TrimBlanks(edWizardLeftPath->text()).isEmpty()) {
        ESCWarning(QStringLiteral("Please specify a left hand path"), false);
        return false;
    }
    if (TrimBlanks(effectiveRightPath()).isEmpty()) {
        ESCWarning(QStringLiteral("Please specify a right hand path"), false);
        return false;
    }
    const QString name = TrimWhiteW(edEasyProfileName->text());
    if (name.isEmpty()) {
        ESCWarning(QStringLiteral("Please specify a profile name"), false);
        return false;
    }
    if (name.contains(u'=')) {
        ESCWarning(QStringLiteral("The profile name must not contain any equal signs."), false);
        return false;
    }

    std::unique_ptr<tProfile> profile = Main.NewProfile(edEasyProfileName->text());
    if (!profile) return false;
    profile->Name = edEasyProfileName->text();
    Main.CurrentProfileName = profile->Name;

    // Saving under another stored profile's name replaces that profile: only when the person
    // says so, also while editing (a rename onto a stored name).
    const bool editing = Main.WizardIsEditing && !EditingProfileName.isEmpty();
    // A change of case alone counts as the same profile: editing "Docs" and saving it as "docs"
    // asks nothing, while a name that belongs to another stored profile does.
    const bool sameAsEdited = editing && QString::compare(name, EditingProfileName, Qt::CaseInsensitive) == 0;
    if (!sameAsEdited && storedProfileExists(profile->Name) && !GetDecision(kExistsQuestion, false, false, true, 0))
        return false;

    if (editing) {
        // The edited profile's stored settings stay for everything the wizard does not show.
        profile->Name = EditingProfileName;
        // ReadFromRegistry finds the settings by the profile's name, so the old name is set for
        // the read and the new one for the save that follows.
        profile->ReadFromRegistry(false, false);
        profile->Name = edEasyProfileName->text();
    } else if (Main.WizardIsEditing) {
        // Without a remembered original name, the settings are read under the name entered on the
        // page.
        profile->ReadFromRegistry(false, false);
    } else if (usingpresetfile) {
        // Reading is redirected to the presets file by swapping a global. It must be put back on
        // both ways out, or every later settings read in the program would come from the presets.
        const TZQIniPtr previous = ZQUseIniRead;
        try {
            ZQUseIniRead = std::make_shared<TZQMemIniFile>(PresetsFileName);
            profile->Name = QStringLiteral("default");
            profile->ReadFromRegistry(false, false);
        } catch (...) {
            ZQUseIniRead = previous;
            throw;
        }
        ZQUseIniRead = previous;
        profile->Name = edEasyProfileName->text();
        // The preset brings its own run history and database names, which do not belong to the new
        // profile. Setting LastRun to 0 also makes it count as never run, so the encryption check
        // below applies to it.
        profile->LastRunReport.clear();
        profile->LastRun = 0;
        profile->LastRunNoError = 0;
        profile->LastModified = 0;
        profile->DBLeftBasePath.clear();
        profile->DBRightBasePath.clear();
        profile->NameForDatabase.clear();
        if (StoreDefCredentials) StoreDefCredentials();
    }

    // Comes after every read above, so that the wizard's values win over the stored ones, and
    // before the encryption check and the save, which need the finished profile.
    ReadOptionsFromWizard(*profile, Main, *this);

    // A profile that never ran is stored only as the branding's encryption demands.
    if (profile->LastRun == 0 && !CheckBrandedEncryption(*profile, EditEncryption)) {
        // Zero lifts the pause between runs, so after correcting the problem the person can press
        // the button again at once.
        LastEasyRun = 0;
        return false;
    }
    QString error;
    if (!profile->SaveToRegistry(&error)) {
        // A profile that was not stored is neither run nor reported as saved.
        LastEasyRun = 0;
        if (!error.isEmpty()) ESCWarning(error, false);
        return false;
    }
    if (CheckEmailSettings) CheckEmailSettings();
    if (RunIt) {
        // The run comes after the save, so what is run is what was stored. The profile object has
        // to stay alive until runProfile returns and is released only further down.
        const int id = Main.NextGUIRunID();
        runProfile(*profile, id);
    }
    FlushSettingsFile(!AppState().parRunUnattended.load(), false);
    profile.reset();
    Win.UpdateProfileList(name, false, false, now(), false, true);
    LastEasyRun = now();
    return true;
}

void TWizardPages::btEasyRunNowClick() {
    // Zero means that no run is remembered. Otherwise clicks within 3 seconds of the last run are
    // dropped, which catches double clicks and those queued up while the program was busy.
    if (LastEasyRun > 0 && now() - LastEasyRun < kSaveAndRunPause) return;
    const std::initializer_list<QWidget*> buttons{btPrev6, btEasyRunNow, btEasySaveProfile, btCancel6};
    for (QWidget* w : buttons) w->setEnabled(false);
    TFinally enable([&] {
        for (QWidget* w : buttons) w->setEnabled(true);
    });
    LastEasyRun = now();
    if (EasySaveAndRun(true)) {
        leaveWizard();
        // Set again after the run, so that the pause counts from its end. A run of several minutes
        // would otherwise have used up the pause long before the queued clicks arrive.
        LastEasyRun = now();
    }
}

void TWizardPages::btEasySaveProfileClick() {
    if (EasySaveAndRun(false)) leaveWizard();
}

void TWizardPages::HotLinkLabel7Click() {
    if (EasySaveAndRun(false)) Win.acAdvancedModeExecute();
}

// ---- Choose profile

void TWizardPages::FillProfileTree(const QString& LookFor) {
    const QSignalBlocker quiet(eltProfiles);
    eltProfiles->clear();
    TProfileCallbackParams params;
    params.LookFor = LookFor;
    QStringList names;
    Win.EnumerateProfiles(params, false,
                          [&](const QString& Name, const QByteArray&, TProfileCallbackParams&) { names << Name; });
    QTreeWidgetItem* groupItem = nullptr;
    QString lastGroup;
    QTreeWidgetItem* found = nullptr;
    for (const QString& n : names) {
        const QString g = TFSyncMainWindow::GroupOf(n);
        QTreeWidgetItem* parent = nullptr;
        if (!g.isEmpty()) {
            // A group row is reused only while names of the same group follow each other, so the
            // list has to arrive grouped. The groups A, A, none, A would produce two separate rows
            // for A.
            if (g != lastGroup || !groupItem) {
                groupItem = new QTreeWidgetItem(eltProfiles, {g});
                lastGroup = g;
            }
            parent = groupItem;
        } else {
            groupItem = nullptr;
            lastGroup.clear();
        }
        auto* item = parent ? new QTreeWidgetItem(parent, {n}) : new QTreeWidgetItem(eltProfiles, {n});
        // The full name is stored on profile rows only. Group rows have no such data, and the rest
        // of the page tells the two apart by that.
        item->setData(0, Qt::UserRole, n);
        if (!LookFor.isEmpty() && n == LookFor) found = item;
    }
    if (found) {
        if (found->parent()) found->parent()->setExpanded(true);
        eltProfiles->setCurrentItem(found);
    }
}

namespace {

// Every item of the tree, group rows included, in the order the tree shows them.
QList<QTreeWidgetItem*> allItems(QTreeWidget* Tree) {
    // Two levels are enough, because FillProfileTree puts profiles at the top or directly below a
    // group.
    QList<QTreeWidgetItem*> items;
    for (int i = 0; i < Tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = Tree->topLevelItem(i);
        items << top;
        for (int j = 0; j < top->childCount(); ++j) items << top->child(j);
    }
    return items;
}

}  // namespace

QString TWizardPages::GetWizardSelectedProfileName() {
    QTreeWidgetItem* item = eltProfiles->currentItem();
    // In Qt an item can be current without being selected, so both are required. A group row also
    // yields an empty name, because it carries no profile data.
    if (!item || !item->isSelected()) return {};
    const QString name = item->data(0, Qt::UserRole).toString();
    if (name.isEmpty()) return {};
    // The profile shown before it (after it for the first one), where a deletion lands.
    QStringList profiles;
    for (QTreeWidgetItem* i : allItems(eltProfiles))
        if (!i->data(0, Qt::UserRole).toString().isEmpty()) profiles << i->data(0, Qt::UserRole).toString();
    const qsizetype at = profiles.indexOf(name);
    // For the profiles A, B, C, selecting B gives A, and selecting A gives B because nothing
    // stands before it. A single profile gives an empty name. The member changes with each
    // successful call, so it must be used before another profile is asked for.
    PrecedingProfilename = at > 0 ? profiles.at(at - 1) : (at + 1 < profiles.size() ? profiles.at(at + 1) : QString());
    return name;
}

void TWizardPages::eltProfilesAfterSelectionChange() {
    QTreeWidgetItem* item = eltProfiles->currentItem();
    // Only a group row has children, so the jump to the first child ends there: the profile row
    // selected by it returns here at once.
    if (!item || Win.UpdatingProfileList || item->childCount() == 0) return;
    item->setExpanded(true);
    eltProfiles->setCurrentItem(item->child(0));
}

void TWizardPages::eltProfilesItemSelectedChange() {
    const bool selected = !GetWizardSelectedProfileName().isEmpty();
    // Editing and deleting write to the configuration and need it to be writable. Running is
    // offered for a read-only one too.
    btEasyEditProfile->setEnabled(selected && configWritable());
    btEasyRunProfile->setEnabled(selected);
    btEasyDeleteProfile->setEnabled(btEasyEditProfile->isEnabled());
}

void TWizardPages::btEasyEditProfileClick() {
    const QString name = GetWizardSelectedProfileName();
    if (name.isEmpty()) {
        ESCWarning(QStringLiteral("Please select a profile to edit."), false);
        return;
    }
    Main.WizardIsEditing = true;
    std::unique_ptr<tProfile> profile = Main.NewProfile(name);
    profile->Name = name;
    Main.CurrentProfileName = name;
    if (profile->ReadFromRegistry(true, false)) {
        // Remembered only after the settings could be read, because EasySaveAndRun later reads
        // them again under this name and uses it to recognise a rename.
        EditingProfileName = name;
        WriteOptionsToWizard(*profile, Main, *this);
        ShowPage(pgStep1);
    } else {
        ESCWarning(QStringLiteral("Please select a profile to edit."), false);
    }
}

void TWizardPages::btEasyRunProfileClick() {
    if (LastEasyRun > 0 && now() - LastEasyRun < kRunProfilePause) return;
    for (QWidget* w : std::initializer_list<QWidget*>{btEasyRunProfile, btEasyEditProfile, btEasyDeleteProfile,
                                                      btChooseCancel, btWizRestore})
        w->setEnabled(false);
    TFinally enable([this] {
        btEasyRunProfile->setEnabled(true);
        btWizRestore->setEnabled(true);
        btChooseCancel->setEnabled(true);
        // Editing and deleting are not simply enabled again: with a read-only configuration they
        // must stay disabled after the run.
        btEasyEditProfile->setEnabled(configWritable());
        btEasyDeleteProfile->setEnabled(configWritable());
    });
    LastEasyRun = now();
    const QString name = GetWizardSelectedProfileName();
    if (name.isEmpty()) return;
    std::unique_ptr<tProfile> profile = Main.NewProfile(name);
    profile->Name = name;
    Main.CurrentProfileName = name;
    if (profile->ReadFromRegistry(true, true)) {
        LastEasyRun = now();
        const int id = Main.NextGUIRunID();
        runProfile(*profile, id);
        // Taken again at the end of the run, so that the one-second pause drops clicks made while
        // it was going on.
        LastEasyRun = now();
    }
    profile.reset();
    ShowPage(pgWelcome);
}

void TWizardPages::btEasyDeleteProfileClick() {
    const QString name = GetWizardSelectedProfileName();
    Main.CurrentProfileName = name;
    // Nothing selected, or only a group row: no question is asked and nothing is deleted.
    if (name.isEmpty()) return;
    if (!GetDecision(QStringLiteral("Delete profile \"") + name + QStringLiteral("\" ?"), false, false, true, 0)) return;
    RenameOrDeleteProfileKeys(name);
    // PrecedingProfilename was set by the name lookup at the top, before the deletion, when the
    // neighbours in the tree were still known.
    FillProfileTree(PrecedingProfilename);
    const QList<QTreeWidgetItem*> items = allItems(eltProfiles);
    if (items.size() >= 2)
        eltProfiles->setCurrentItem(items.at(1));
    else if (items.size() == 1)
        eltProfiles->setCurrentItem(items.at(0));
    else
        eltProfiles->setCurrentItem(nullptr);
    // The buttons are set explicitly, which also disables them when the last profile is gone and
    // no selection is left.
    eltProfilesItemSelectedChange();
}

void TWizardPages::btWizRestoreClick() {
    const QString name = GetWizardSelectedProfileName();
    if (!name.isEmpty()) Main.CurrentProfileName = name;
    // The welcome page is shown even if the restore throws or no restore handler is set.
    TFinally back([this] { ShowPage(pgWelcome); });
    if (RestoreWizardGo) RestoreWizardGo(name, false);
}

void TWizardPages::btChooseCancelClick() {
    // The profile picked in the tree stays the current one after cancelling. With a group row or
    // nothing selected, the current name becomes empty.
    Main.CurrentProfileName = GetWizardSelectedProfileName();
    ShowPage(pgWelcome);
}

void TWizardPages::btRestoreWizardClick() {
    // The name comes from the main window's list, not from the wizard's tree, and that list is
    // refreshed after the restore with the current profile selected.
    const QString name = Win.GetSelectedProfileName();
    if (!name.isEmpty()) Main.CurrentProfileName = name;
    if (RestoreWizardGo) RestoreWizardGo(name, true);
    Win.UpdateProfileList(Main.CurrentProfileName, false, true, now(), false, true);
}
