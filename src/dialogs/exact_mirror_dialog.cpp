/*
 * Builds the settings form in code and treats its controls as the data itself. When the window
 * opens, FormShow copies the boxes and delay texts into a snapshot, and leaving by anything but OK
 * writes that snapshot back. User clicks run small handlers that grey out dependent delay fields
 * or show the removal warning and blank the confirmation. OK first passes through btOKClick, which
 * can veto the closing by resetting ModalResult; done then ends the dialog. Changes made by code
 * do not emit clicked, so FormShow has to apply the same display rules itself.
 */
#include "dialogs/exact_mirror_dialog.h"

#include "dialogs/subdialog_controls.h"
#include "foundation/message_helpers.h"
#include "ui/text_dialog.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

// A delay in days from three edits; a field that is no number counts 0.
double delayOf(const QLineEdit* Days, const QLineEdit* Hours, const QLineEdit* Minutes) {
    auto number = [](const QLineEdit* e) {
        bool ok = false;
        const double v = e->text().trimmed().toDouble(&ok);
        return ok ? v : 0.0;
    };
    // Minutes become hours and hours become days: 14 days, 12 hours, 30 minutes give 14 + (12 +
    // 0.5) / 24, about 14.52. Fractions are accepted in each field, so 0 days and 36 hours equal
    // 1.5 days.
    return number(Days) + (number(Hours) + number(Minutes) / 60.0) / 24.0;
}

}  // namespace

TFExactMirror::TFExactMirror(QWidget* Parent) : tZQForm(QStringLiteral("FExactMirror"), Parent) {
    setWindowTitle(QStringLiteral("Exact Mirror Settings"));
    BorderStyle = TFormBorderStyle::bsDialog;
    Position = TFormPosition::poScreenCenter;
    // The remembered position may not change the window's size.
    CanVaryWindowSize = false;
    auto* outer = new QVBoxLayout(this);

    auto* deletions = new QGroupBox(QStringLiteral(" Files Present On Destination Side But Missing On Source Side"), this);
    deletions->setObjectName(QStringLiteral("gbDeletions"));
    auto* d = new QGridLayout(deletions);
    cbExactMirrorDeletes = NewCheckBox(deletions, QStringLiteral("cbExactMirrorDeletes"),
                                       QStringLiteral("Delete Files From Destination Side If Not Present In the Source"), true);
    cbDelayDeletion = NewCheckBox(deletions, QStringLiteral("cbDelayDeletion"), QStringLiteral("Delay The Deletion By"));
    // Builds one line of delay fields. The pointers come in by reference because the lambda
    // assigns the form's members; the prefix keeps the object names of the two lines apart, for
    // example edDelayDays and edOVDelayDays.
    auto row = [&](QLineEdit*& days, QLabel*& lDays, QLineEdit*& hours, QLabel*& lHours, QLineEdit*& minutes,
                   QLabel*& lMinutes, const QString& prefix, int r) {
        days = NewEdit(deletions, QStringLiteral("ed") + prefix + QStringLiteral("Days"), QStringLiteral("14"));
        lDays = NewLabel(deletions, QStringLiteral("lb") + prefix + QStringLiteral("Days"), QStringLiteral("Days"));
        hours = NewEdit(deletions, QStringLiteral("ed") + prefix + QStringLiteral("Hours"), QStringLiteral("0"));
        lHours = NewLabel(deletions, QStringLiteral("lb") + prefix + QStringLiteral("Hours"), QStringLiteral("Hours"));
        minutes = NewEdit(deletions, QStringLiteral("ed") + prefix + QStringLiteral("Minutes"), QStringLiteral("0"));
        lMinutes = NewLabel(deletions, QStringLiteral("lb") + prefix + QStringLiteral("Minutes"), QStringLiteral("Minutes"));
        // Column 0 belongs to the check box that governs the line, so the six widgets take columns
        // 1 to 6. That makes seven columns, the span given to cbExactMirrorDeletes below.
        int c = 1;
        for (QWidget* w : std::initializer_list<QWidget*>{days, lDays, hours, lHours, minutes, lMinutes}) {
            // The cast succeeds for the edits and yields null for the labels, so just the edits
            // are narrowed.
            if (auto* e = qobject_cast<QLineEdit*>(w)) e->setMaximumWidth(45);
            d->addWidget(w, r, c++);
        }
    };
    d->addWidget(cbExactMirrorDeletes, 0, 0, 1, 7);
    d->addWidget(cbDelayDeletion, 1, 0);
    row(edDelayDays, lbDelayDays, edDelayHours, lbDelayHours, edDelayMinutes, lbDelayMinutes, QStringLiteral("Delay"), 1);
    cbOlderVersionsDeletionDelay = NewCheckBox(
        deletions, QStringLiteral("cbOlderVersionsDeletionDelay"),
        QStringLiteral("Specify Different Delay For Older Versions\r\n (if versioning is done by filename encoding):"));
    d->addWidget(cbOlderVersionsDeletionDelay, 2, 0);
    row(edOVDelayDays, lbOVDelayDays, edOVDelayHours, lbOVDelayHours, edOVDelayMinutes, lbOVDelayMinutes,
        QStringLiteral("OVDelay"), 2);
    outer->addWidget(deletions);

    auto* newer = new QGroupBox(QStringLiteral("Files Which Are Newer On the Destination Side Than On Source Side"), this);
    newer->setObjectName(QStringLiteral("gbNewer"));
    auto* n = new QVBoxLayout(newer);
    cbExactMirrorOverwritesNewerFiles =
        NewCheckBox(newer, QStringLiteral("cbExactMirrorOverwritesNewerFiles"), QStringLiteral("Overwrite Newer Files"), true);
    n->addWidget(cbExactMirrorOverwritesNewerFiles);
    outer->addWidget(newer);

    auto* removal = new QGroupBox(QStringLiteral(" Removal Of Deselected Items From Destination "), this);
    removal->setObjectName(QStringLiteral("gbRemoval"));
    auto* r = new QVBoxLayout(removal);
    cbRemoveDeselected = NewCheckBox(removal, QStringLiteral("cbRemoveDeselected"),
                                     QStringLiteral("Remove Deselected Subfolders And Files From Destination"));
    cbRemoveNonMatchingMasks = NewCheckBox(removal, QStringLiteral("cbRemoveNonMatchingMasks"),
                                           QStringLiteral("Remove Files That Do Not Match the File Masks From Destination"));
    cbRemoveNonMatchingFilters = NewCheckBox(removal, QStringLiteral("cbRemoveNonMatchingFilters"),
                                             QStringLiteral("Remove Files That Do Not Match the Filters From Destination"));
    r->addWidget(cbRemoveDeselected);
    r->addWidget(cbRemoveNonMatchingMasks);
    r->addWidget(cbRemoveNonMatchingFilters);
    pnWarning = new QFrame(removal);
    pnWarning->setObjectName(QStringLiteral("pnWarning"));
    pnWarning->setFrameShape(QFrame::StyledPanel);
    auto* w = new QGridLayout(pnWarning);
    lbWarning = NewLabel(pnWarning, QStringLiteral("lbWarning"),
                         QStringLiteral("WARNING: DESELECTED / NON-MATCHING FILES WILL BE DELETED!"));
    QFont bold = lbWarning->font();
    bold.setBold(true);
    lbWarning->setFont(bold);
    lbConfirm = NewLabel(pnWarning, QStringLiteral("lbConfirm"), QStringLiteral("ENTER YES TO CONFIRM:"));
    edConfirmYES = NewEdit(pnWarning, QStringLiteral("edConfirmYES"));
    edConfirmYES->setMaximumWidth(60);
    lbUnattended = NewLabel(pnWarning, QStringLiteral("lbUnattended"),
                            QStringLiteral("Additional Confirmations In the Profile Are Needed For Unattended Mode."));
    lbCopyOnly = NewLabel(pnWarning, QStringLiteral("lbCopyOnly"),
                          QStringLiteral("Please ensure that the destination side is just a copy and does not contain any "
                                         "original files."));
    lbTest = NewLabel(pnWarning, QStringLiteral("lbTest"),
                      QStringLiteral("Please make sure that you test the implications of your settings thoroughly (in "
                                     "attended mode)."));
    w->addWidget(lbWarning, 0, 0, 1, 2);
    w->addWidget(lbConfirm, 1, 0);
    w->addWidget(edConfirmYES, 1, 1, Qt::AlignLeft);
    w->addWidget(lbUnattended, 2, 0, 1, 2);
    w->addWidget(lbCopyOnly, 3, 0, 1, 2);
    w->addWidget(lbTest, 4, 0, 1, 2);
    r->addWidget(pnWarning);
    // Sets the frame's own hidden flag, which FormShow later reads through isHidden. The frame
    // appears once applyRemovalVisibility finds a removal box checked.
    pnWarning->hide();
    outer->addWidget(removal);

    auto* buttons = new QHBoxLayout;
    btOK = NewButton(this, QStringLiteral("btOK"), QStringLiteral("OK"));
    btOK->setDefault(true);
    btCancel = NewButton(this, QStringLiteral("btCancel"), QStringLiteral("Cancel"));
    buttons->addStretch();
    buttons->addWidget(btOK);
    buttons->addWidget(btCancel);
    outer->addLayout(buttons);

    // The three boxes share one handler because the enabled state of the delay fields depends on
    // them together. The clicked signal comes from the user's clicks, not from setChecked, so
    // loading or restoring values does not run it.
    for (QCheckBox* b : {cbExactMirrorDeletes, cbDelayDeletion, cbOlderVersionsDeletionDelay})
        connect(b, &QCheckBox::clicked, this, [this] { cbDelayDeletionClick(); });
    connect(cbRemoveDeselected, &QCheckBox::clicked, this, [this] { cbRemoveDeselectedClick(); });
    connect(cbRemoveNonMatchingMasks, &QCheckBox::clicked, this, [this] { cbRemoveNonMatchingMasksClick(); });
    connect(cbRemoveNonMatchingFilters, &QCheckBox::clicked, this, [this] { cbRemoveNonMatchingFiltersClick(); });
    connect(btOK, &QPushButton::clicked, this, [this] {
        // The result is set to mrOk before the checks, and btOKClick takes it back to mrNone when
        // it refuses. Asking first and assigning afterwards would overwrite that refusal. With
        // mrNone the dialog stays open and keeps what was typed.
        ModalResult = mrOk;
        btOKClick();
        if (ModalResult != mrNone) done(ModalResult);
    });
    connect(btCancel, &QPushButton::clicked, this, [this] {
        btCancelClick();
        done(mrCancel);
    });
    DoCreate();
}

void TFExactMirror::showEvent(QShowEvent* Event) {
    tZQForm::showEvent(Event);
    // A spontaneous show comes from the window system, for example when a minimized window is
    // restored. Running FormShow then would take a new snapshot of half-edited values, and Cancel
    // would return to those instead of the values at opening.
    if (!Event->spontaneous()) FormShow();
}

void TFExactMirror::closeEvent(QCloseEvent* Event) {
    // Closing the window by its frame does not pass through btCancel, so the edits are undone here
    // unless OK was given. Should done restore as well, the second pass writes the same values
    // again.
    if (ModalResult != mrOk) restoreSnapshot();
    tZQForm::closeEvent(Event);
}

void TFExactMirror::done(int Result) {
    // Stored before the base class acts, so that a closeEvent arriving during the closing judges
    // by the final result and does not undo an accepted change.
    ModalResult = Result;
    if (Result != mrOk) restoreSnapshot();
    tZQForm::done(Result);
}

void TFExactMirror::FormShow() {
    // The form is reused, so an mrOk from the previous round has to go; otherwise closeEvent would
    // take a later closing by the frame for an accepted one and skip the restore.
    ModalResult = mrNone;
    snapshotTaken_ = true;
    // The snapshot covers seven boxes and six delay texts. A new setting on this form needs a line
    // here and one in restoreSnapshot, or Cancel will keep its edited value. The confirmation text
    // is left out because it is set anew below.
    EMD = cbExactMirrorDeletes->isChecked();
    EMON = cbExactMirrorOverwritesNewerFiles->isChecked();
    DD = cbDelayDeletion->isChecked();
    OVDD = cbOlderVersionsDeletionDelay->isChecked();
    RNMM = cbRemoveNonMatchingMasks->isChecked();
    RNMF = cbRemoveNonMatchingFilters->isChecked();
    RDS = cbRemoveDeselected->isChecked();
    eDD = edDelayDays->text();
    eDH = edDelayHours->text();
    eDM = edDelayMinutes->text();
    eOVDD = edOVDelayDays->text();
    eOVDH = edOVDelayHours->text();
    eOVDM = edOVDelayMinutes->text();
    // The boxes may have been filled by code since the last show, which runs no click handler, so
    // the enabled states and the warning are brought into line here.
    cbDelayDeletionClick();
    applyRemovalVisibility();
    // Removals that are stored were confirmed when they were stored.
    edConfirmYES->setText(pnWarning->isHidden() ? QString() : QStringLiteral("YES"));
}

void TFExactMirror::restoreSnapshot() {
    // Before the first show the saved fields hold just their initial values, and writing those
    // back would wipe the settings already in the controls. Enabled states and the warning are not
    // touched here; the next FormShow works them out again.
    if (!snapshotTaken_) return;
    cbExactMirrorDeletes->setChecked(EMD);
    cbExactMirrorOverwritesNewerFiles->setChecked(EMON);
    cbDelayDeletion->setChecked(DD);
    cbOlderVersionsDeletionDelay->setChecked(OVDD);
    cbRemoveNonMatchingMasks->setChecked(RNMM);
    cbRemoveNonMatchingFilters->setChecked(RNMF);
    cbRemoveDeselected->setChecked(RDS);
    edDelayDays->setText(eDD);
    edDelayHours->setText(eDH);
    edDelayMinutes->setText(eDM);
    edOVDelayDays->setText(eOVDD);
    edOVDelayHours->setText(eOVDH);
    edOVDelayMinutes->setText(eOVDM);
}

void TFExactMirror::cbDelayDeletionClick() {
    if (ProfileSubDialogHost().SilentChange()) return;
    // The states form a chain, and each step reads the one before it: deletion enables the delay
    // box, an enabled and checked delay box enables the main fields, and these enable the box for
    // older versions. The order of the steps therefore matters. Greyed boxes keep their check
    // marks, so switching deletion off and on again brings back the former choice.
    cbDelayDeletion->setEnabled(cbExactMirrorDeletes->isChecked());
    const bool delay = cbDelayDeletion->isEnabled() && cbDelayDeletion->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{edDelayDays, lbDelayDays, edDelayHours, lbDelayHours,
                                                      edDelayMinutes, lbDelayMinutes})
        w->setEnabled(delay);
    cbOlderVersionsDeletionDelay->setEnabled(edDelayDays->isEnabled());
    const bool older = edDelayDays->isEnabled() && cbOlderVersionsDeletionDelay->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{edOVDelayDays, lbOVDelayDays, edOVDelayHours, lbOVDelayHours,
                                                      edOVDelayMinutes, lbOVDelayMinutes})
        w->setEnabled(older);
}

void TFExactMirror::applyRemovalVisibility() {
    pnWarning->setVisible(cbRemoveDeselected->isChecked() || cbRemoveNonMatchingMasks->isChecked() ||
                          cbRemoveNonMatchingFilters->isChecked());
}

// Shared by the three removal boxes. The confirmation is cleared on unchecking too: with two
// removals on and one switched off, the warning stays and YES has to be typed again.
void TFExactMirror::removalRule() {
    edConfirmYES->clear();
    applyRemovalVisibility();
}

// Runs both checks without returning after the first, so two messages can follow each other. A
// refusal is passed on solely through ModalResult, which the OK button's handler reads afterwards.
void TFExactMirror::btOKClick() {
    // A greyed box can still be checked, so the whole chain is tested and not just the last box.
    // With deletion off, the delay texts are not compared.
    if (cbExactMirrorDeletes->isChecked() && cbDelayDeletion->isChecked() && cbOlderVersionsDeletionDelay->isChecked()) {
        const double main = delayOf(edDelayDays, edDelayHours, edDelayMinutes);
        const double older = delayOf(edOVDelayDays, edOVDelayHours, edOVDelayMinutes);
        // Both delays are in days. A main delay of 14 days against 14 days and 12 hours for older
        // versions gives 14 < 14.5, which is refused; 7 days for older versions passes.
        if (main < older) {
            ESCWarning(QStringLiteral("Error: the deletion delay for older versions must be smaller than the main "
                                      "deletion delay."),
                       false);
            ModalResult = mrNone;
        }
    }
    if ((cbRemoveDeselected->isChecked() || cbRemoveNonMatchingMasks->isChecked() ||
         cbRemoveNonMatchingFilters->isChecked()) &&
        edConfirmYES->text() != QStringLiteral("YES")) {
        ESCWarning(QStringLiteral("Because some settings are potentially dangerous, you must confirm by entering YES in "
                                  "the appropriate field."),
                   false);
        ModalResult = mrNone;
    }
}
