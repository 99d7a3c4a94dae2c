// "Vestrel Settings": how the two-way mode with its state database treats moved files, files deleted
// on one side, files changed on both sides, and time stamps that differ without a real change. The
// main window keeps one instance; its controls hold the settings between the profile's transfer
// into the dialog and back. ConfigureVestrel opens it from the profile dialog.
//
// GUI thread only. Failure contract: every refusal is a message with ModalResult reset to 0, which
// keeps the dialog open; nothing raises.
#pragma once

#include "dialogs/subdialog_controls.h"
#include "ui/base_form.h"
#include "ui/controls.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <functional>

class TFVestrel : public tZQForm {
public:
    explicit TFVestrel(QWidget* Parent = nullptr);

    // The four pages.
    QTabWidget* ElPageControl1;
    QWidget* ElTabSheet1;  // "Moved Files"
    QWidget* ElTabSheet2;  // "Deleted Files"
    QWidget* ElTabSheet3;  // "Conflicting Files"
    QWidget* ElTabSheet4;  // "Options"
    QLabel* lbHead;

    TItemRadioGroup* rbNewMovedFiles;
    TItemRadioGroup* rbDeletions;
    // The details below the deletion choice: the folders or the confirmation.
    QTabWidget* pcDeletionDetails;
    QWidget* tsFoldersForDeletedFiles;
    QWidget* tsConfirmation;
    QLabel* lbFoldersForDeletedFiles;
    QLabel* lbFolderL;
    QLabel* lbFolderR;
    QLineEdit* edDeletedFilesFolderL;
    QLineEdit* edDeletedFilesFolderR;
    QPushButton* btDeletedFilesFolderL;
    QPushButton* btDeletedFilesFolderR;
    QLabel* lbRemoteFoldersNote;
    QLabel* lbWarning;
    QLabel* lbWarningText;
    QLineEdit* edYES;

    TItemRadioGroup* rgDateConflicts;
    TCheckGroupBox* cbBothNewConflict;
    QCheckBox* cbBothNewConflictCheckArchiveFlagAndTimestamp;
    QLabel* ElLabel1;
    QLineEdit* edMaxBothNewPercentage;
    QLabel* ElLabel2;
    QLabel* ElLabel3;
    QLabel* lbIfRenaming;
    QCheckBox* cbConflictsAddDollar;
    QCheckBox* cbConflictsAddNumber;
    QCheckBox* cbConflictsAddUser;
    QCheckBox* cbConflictsAddTime;
    QLabel* lbIfExists;
    QRadioButton* rbConflictsIfExistsAddNumber;
    QRadioButton* rbConflictsIfExistsReplace;

    QCheckBox* cbDetectUnchangedLeft;
    QCheckBox* cbDetectUnchangedRight;
    QCheckBox* cbDetectServerSizeMods;

    QPushButton* btOK;
    TZQButton* ZQButton1;

    // The result the dialog closes with; a handler resets it to 0 to keep the dialog open.
    int ModalResult = 0;

    // Snapshot taken when shown, restored unless closed with OK.
    int CurDeletionsItemIndex = -1;
    QString CurYESText;
    int CurMovedFilesItemIndex = -1;
    int CurDateConflictsItemIndex = -1;
    bool CurDetectUnchangedLeft = false;
    bool CurDetectUnchangedRight = false;
    bool CurBothNewConflict = false;
    bool CurConflictsAddDollar = false;
    bool BothNewConflictCheckArchiveFlagAndTimestamp = false;
    bool DetectServerSizeMods = false;

    void FormShow();
    void FormHide();
    void btOKClick();
    void rbDeletionsClick() { UpdateDeletionPages(true); }
    void rgDateConflictsClick();
    void cbBothNewConflictClick();
    void cbDetectUnchangedLeftClick();
    void btDeletedFilesFolderLClick();
    void btDeletedFilesFolderRClick();
    // Shows the confirmation page for "Delete Permanently", the folders page otherwise; ClearYES
    // empties the confirmation, so every change of the choice asks for YES again.
    void UpdateDeletionPages(bool ClearYES);

    void done(int Result) override;

protected:
    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;

private:
    void browseFolder(bool Right);
};

// The profile dialog's controls and values that opening the Vestrel settings reads and sets.
struct TVestrelOpener {
    QAbstractButton* rbExactMirror = nullptr;
    QAbstractButton* cbMoveDeletedInto = nullptr;
    QAbstractButton* cbDetectMoved = nullptr;
    QAbstractButton* rbAdjustAuto = nullptr;
    QAbstractButton* cbAdjustOnLeft = nullptr;
    QAbstractButton* cbAdjustOnRight = nullptr;
    int* LastAdjustValue = nullptr;
    // Passes the profile dialog's moved-file choice to the dialog (choice 0).
    std::function<void(int)> SyncMovedFilesChoice;
    // The right path with its hidden prefix, and whether the destination type names a preset.
    QString EffectiveRightPath;
    bool DestinationIsPreset = false;
    // A branding that asks for unchanged-file detection on its WebDAV destinations completes the
    // destination here (EffectiveRightPath then holds the completed path) and answers true; none
    // without such a branding (the profile dialog supplies it then).
    std::function<bool(QString& EffectiveRightPath)> CompleteBrandedDestination;
};

// Opens the dialog for the profile being edited and copies an OK into the profile dialog. True
// when closed with OK.
bool ConfigureVestrel(TFVestrel& Dialog, const TVestrelOpener& Job);

// Whether a deleted-files folder is checked for existence: not empty, beginning with neither "$"
// nor "%", no URL, on a side that is not remote.
bool DeletedFilesFolderIsLocal(const QString& Folder, const QString& SidePath);

// Asks whether the local folders exist or can be created and creates them when the user agrees.
// False after a folder that cannot be created (its side in FailedRight); the progress dialog is
// stopped either way.
bool CheckDeletedFilesFolders(const QString& FolderL, bool CheckL, const QString& FolderR, bool CheckR,
                              bool& FailedRight);
