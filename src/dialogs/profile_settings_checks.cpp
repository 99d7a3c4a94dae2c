// The checks the profile settings dialog runs before it stores a profile: entries that cannot be
// stored or run as they are keep the dialog open (modal result 0) with a message, a few are
// corrected, and the profile is then saved through the main window's hooks.
#include "dialogs/profile_settings_dialog.h"
#include "dialogs/destination_access.h"

#include "app/sync_main.h"
#include "profile/sync_profile_base.h"

#include "foundation/basics.h"
#include "foundation/checkpoint_log.h"
#include "foundation/date_time.h"
#include "foundation/ini_value_escaping.h"
#include "foundation/message_helpers.h"
#include "foundation/password_scrambling.h"
#include "foundation/path_utils.h"
#include "foundation/remote_path.h"
#include "foundation/string_utils.h"

#include <cmath>

namespace {

constexpr int kModalOk = 1;
const QString kNotSpecified = QStringLiteral("Not specified");

// The number a field holds, Default when it holds none.
double profileSettingsChecksNumberOr(const QString& Text, double Default) {
    bool ok = false;
    const int v = Text.trimmed().toInt(&ok);
    return ok ? v : Default;
}

TDateTime timeOfDay(const QTimeEdit* Edit) { return Edit->time().msecsSinceStartOfDay() / 86400000.0; }

// The password as it comes back from its stored, scrambled form.
QString storedPasswordRoundTrip(const QString& Password) {
    QByteArray encoded;
    WideToIniValue(Password, 63, encoded);
    QByteArray scrambled = FitWidthA(ScrambleSquare(FitWidthA(encoded, 63), false), 64);
    return IniValueToWide(TrimBlanksA(UnscrambleSquare(scrambled, 63)));
}

}  // namespace

void TFJob::setButtonsEnabled(bool On) {
    btOK->setEnabled(On);
    btCancel->setEnabled(On);
    btSaveAs->setEnabled(On);
}

void TFJob::showControl(int Category, QWidget* Sheet, QWidget* Control) {
    lbAdvanced->setCurrentRow(Category);
    lbAdvancedClick();
    if (Sheet) selectSheet(Sheet);
    if (Control && Control->isVisible() && Control->isEnabled()) Control->setFocus();
}

void TFJob::btOKClick() {
    // The OK button's own result closes the dialog unless a check took it back.
    setResult(kModalOk);
    CheckifOKtoSave();
    if (result() == kModalOk) accept();
}

bool TFJob::CheckifOKtoSave() {
    if (!isVisible()) {
        Checkpoint(QStringLiteral("Job.OKClick, not visible"));
        return false;
    }
    edProfileName->setText(edProfileName->text().trimmed());
    Checkpoint(QStringLiteral("Job.OKClick, FormShown=") + (FormShown ? QStringLiteral("Y") : QStringLiteral("N")));
    setButtonsEnabled(false);
    struct TEnableAgain {
        TFJob* Job;
        ~TEnableAgain() { Job->setButtonsEnabled(true); }
    } enableAgain{this};
    try {
        if (!runSaveChecks()) {
            setResult(0);
            return false;
        }
    } catch (const std::exception& E) {
        const QString message = QString::fromLocal8Bit(E.what());
        Checkpoint(QStringLiteral("Job.OKClick Exception: ") + message);
        if (!message.isEmpty()) ESCWarning(message, false);
        // The edits were not stored: the dialog stays open with them.
        setResult(0);
        return false;
    }
    Checkpoint(QStringLiteral("Job.OKClick done, ModalResult=") + QString::number(result()));
    return true;
}

// The checks in their order; false when one failed (its message shown).
bool TFJob::runSaveChecks() {
    const bool l2r = cbLeftToRight->isChecked();
    const bool r2l = cbRightToLeft->isChecked();
    if (!l2r && !r2l) {
        ESCWarning(QStringLiteral("Please specify at least one copying direction"), false);
        return false;
    }
    if (!CompleteBrandedRightSide(false)) return false;
    if (cbUseZIPPackages->isChecked() && cbEncryption->isChecked() && cbEncryptionMethod->currentIndex() >= 4) {
        ESCWarning(QStringLiteral("The encryption setting is not compatible with ZIP Packages.\r\nPlease choose "
                                  "either ZIP-compatible AES encryption or ZIP Password."),
                   false);
        return false;
    }
    if (profileSettingsChecksNumberOr(edMaxParallelCopiers->text(), 1) >= 11) {
        edMaxParallelCopiers->setText(QStringLiteral("10"));
        ESCWarning(QStringLiteral("The maximum number of files to copy in parallel is 10."), false);
    }
    if (cbScheduled->isChecked() && cbTimeWindow->isChecked()) {
        bool haveTime = false;
        TDateTime t = 0;
        if (rbRunEveryDay->isChecked()) {
            t = timeOfDay(pickTime2);
            haveTime = true;
        } else if (rbRunEvery->isChecked() && profileSettingsChecksNumberOr(edDays->text(), 0) >= 1) {
            t = QDateTimeToDateTime(QDateTime(pickDate->date(), pickTime->time()));
            haveTime = true;
        }
        if (haveTime && !tSyncProfileBase::TimeOfDayInRange(t, timeOfDay(dtMinTime), timeOfDay(dtMaxTime))) {
            ESCWarning(QStringLiteral("Error: the scheduled time is not within the specified time window."), false);
            return false;
        }
    }
    if (edEncryptionPassword->isEnabled() && cbEncryption->isChecked()) {
        const QString password = edEncryptionPassword->text();
        QString problem;
        if (password != edConfirm->text())
            problem = QStringLiteral("The encryption password phrase does not match the text entered in the "
                                     "\"Confirm\" field.");
        else if (password.isEmpty())
            problem = QStringLiteral("Please specify an encryption phrase and enter it twice for safety.");
        else if (storedPasswordRoundTrip(password) != password)
            problem = QStringLiteral("Sorry, this encryption password cannot be stored. Please use a shorter one.");
        if (!problem.isEmpty()) {
            showControl(10, tsEncryption, edEncryptionPassword);
            ESCWarning(problem, false);
            return false;
        }
    }
    const QString left = edLeftPath->text();
    if (left.isEmpty() || left == kNotSpecified) {
        ESCWarning(QStringLiteral("Please specify a left hand path"), false);
        edLeftPath->setFocus();
        return false;
    }
    const QString hiddenPrefix = Main ? Main->StoreHiddenPrefixR : QString();
    const QString right = CombinePath(hiddenPrefix, edRightPath->text(), u'/');
    if (right.isEmpty() || edRightPath->text() == kNotSpecified) {
        ESCWarning(QStringLiteral("Please specify a right hand path"), false);
        edRightPath->setFocus();
        return false;
    }
    auto isBareBase = [](const QString& Base, const QString& Path) {
        return !Base.isEmpty() && Path.size() <= Base.size() && SameTextPrefix(Base, Path, int(Base.size()) - 1);
    };
    if (Main && isBareBase(Main->LeftPresetBasePath, left)) {
        ESCWarning(QStringLiteral("Please specify a subfolder for the left-hand path"), false);
        edLeftPath->setFocus();
        return false;
    }
    if (Main && isBareBase(Main->RightPresetBasePath, edRightPath->text())) {
        ESCWarning(QStringLiteral("Please specify a subfolder for the right-hand path"), false);
        edRightPath->setFocus();
        return false;
    }
    // Paths here never go through mapped drive letters, so there is nothing to convert.
    if (cbMonitorChanges->isChecked() && cbScheduled->isChecked() && rbRunEvery->isChecked()) {
        const double minutes = profileSettingsChecksNumberOr(edDays->text(), 0) * 1440 + profileSettingsChecksNumberOr(edHours->text(), 0) * 60 +
                               profileSettingsChecksNumberOr(edMinutes->text(), 0) + profileSettingsChecksNumberOr(edSecs->text(), 0) / 60.0;
        if (minutes < 5) {
            ESCWarning(QStringLiteral("Realtime synchronization should not be combined with regular scheduling more "
                                      "frequent than every 5 minutes.\r\n\r\nNormally, regular schedulering once a "
                                      "day or once per hour will be sufficient to catch up with any files missed in "
                                      "real time."),
                       false);
            showControl(0, tsSchedule, nullptr);
            return false;
        }
    }
    if (cbCheckNetwork->isChecked() && cbScheduled->isChecked()) {
        ESCWarning(QStringLiteral("You have chosen two scheduling options that cannot be combined. Please remove "
                                  "the second checkmark on the Monitoring tab sheet."),
                   false);
        showControl(0, tsMonitoring, nullptr);
        return false;
    }
    if (cbMonitorChanges->isChecked()) {
        bool remoteSource = false, localSource = false;
        if (l2r) (IsRemotePath(left) ? remoteSource : localSource) = true;
        if (r2l) (IsRemotePath(right) ? remoteSource : localSource) = true;
        if (remoteSource && !localSource) {
            ESCWarning(QStringLiteral("Settings Error: Real-time synchronization does not work with an Internet "
                                      "Protocol being used on the source side."),
                       false);
            setResult(0);
            showControl(0, tsMonitoring, nullptr);
        } else if (remoteSource && !cbScheduled->isChecked()) {
            ESCWarning(QStringLiteral("Please note that real-time synchronization does not work with an Internet "
                                      "Protocol being used on the source side."),
                       false);
        }
    }
    // A local left folder that is not there is told now, while the person can still mend it; the
    // profile is saved all the same (a removable medium may simply not be mounted yet).
    if (const QString missing = MissingFolderProblem(left, QStringLiteral("left")); !missing.isEmpty())
        ESCWarning(missing, false);
    Checkpoint(QStringLiteral("Job.before Save"));
    const QString name = edProfileName->text();
    if (name.isEmpty()) {
        DoSaveAs(false);
    } else if (SaveSettingsAs) {
        if (!SaveSettingsAs(name)) return false;
        ProfileNameChanged = name != OriginalProfileName;
    } else {
        ProfileNameChanged = name != OriginalProfileName;
    }
    Checkpoint(QStringLiteral("Job.after Save"));
    return true;
}

bool TFJob::DoSaveAs(bool Check) {
    setResult(0);
    setButtonsEnabled(false);
    struct TEnableAgain {
        TFJob* Job;
        ~TEnableAgain() { Job->setButtonsEnabled(true); }
    } enableAgain{this};
    if (Check && !CheckifOKtoSave()) return false;
    if (SaveAs && SaveAs()) {
        setResult(kModalOk);
        ProfileNameChanged = true;
        return true;
    }
    return false;
}

void TFJob::btSaveAsClick() {
    DoSaveAs(true);
    if (result() == kModalOk) accept();
}
