// "Exact Mirror Settings": whether files missing on the source are deleted from the destination and
// after what delay, whether newer destination files are overwritten, and whether items the
// selection, masks or filters leave out are removed from the destination too. The profile dialog
// keeps one instance; its controls hold the settings between the transfers.
//
// GUI thread only. Failure contract: a refused OK is a message with ModalResult reset to 0;
// nothing raises.
#pragma once

#include "ui/base_form.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

class TFExactMirror : public tZQForm {
public:
    explicit TFExactMirror(QWidget* Parent = nullptr);

    QCheckBox* cbExactMirrorDeletes;
    QCheckBox* cbDelayDeletion;
    QLineEdit* edDelayDays;
    QLabel* lbDelayDays;
    QLineEdit* edDelayHours;
    QLabel* lbDelayHours;
    QLineEdit* edDelayMinutes;
    QLabel* lbDelayMinutes;
    QCheckBox* cbOlderVersionsDeletionDelay;
    QLineEdit* edOVDelayDays;
    QLabel* lbOVDelayDays;
    QLineEdit* edOVDelayHours;
    QLabel* lbOVDelayHours;
    QLineEdit* edOVDelayMinutes;
    QLabel* lbOVDelayMinutes;
    QCheckBox* cbExactMirrorOverwritesNewerFiles;
    QCheckBox* cbRemoveDeselected;
    QCheckBox* cbRemoveNonMatchingMasks;
    QCheckBox* cbRemoveNonMatchingFilters;
    QFrame* pnWarning;
    QLabel* lbWarning;
    QLabel* lbConfirm;
    QLineEdit* edConfirmYES;
    QLabel* lbUnattended;
    QLabel* lbCopyOnly;
    QLabel* lbTest;
    QPushButton* btOK;
    QPushButton* btCancel;

    int ModalResult = 0;

    // Snapshot taken when shown.
    bool EMD = false, EMON = false, DD = false, OVDD = false, RNMM = false, RNMF = false, RDS = false;
    QString eDD, eDH, eDM, eOVDD, eOVDH, eOVDM;

    void FormShow();
    void btOKClick();
    void btCancelClick() { restoreSnapshot(); }
    // The delay controls follow the deletion and delay boxes (not while the main window fills).
    void cbDelayDeletionClick();
    // The warning shows while any removal is on; every change asks for YES again.
    void cbRemoveDeselectedClick() { removalRule(); }
    void cbRemoveNonMatchingMasksClick() { removalRule(); }
    void cbRemoveNonMatchingFiltersClick() { removalRule(); }

    void done(int Result) override;

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

private:
    void removalRule();
    void applyRemovalVisibility();
    void restoreSnapshot();
    bool snapshotTaken_ = false;
};
