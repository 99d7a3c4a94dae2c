// "Folders For Deleted Files" (where deleted files are moved instead of being deleted, one folder
// per side) and "ZIP Package Configuration" (how many files go into one ZIP package and how
// packages are named). The main window keeps one instance of each.
//
// GUI thread only. Failure contract: a folder that cannot be created keeps the dialog open with a
// warning; nothing raises.
#pragma once

#include "dialogs/subdialog_controls.h"
#include "ui/base_form.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

class TFFoldersForDeletedFiles : public tZQForm {
public:
    explicit TFFoldersForDeletedFiles(QWidget* Parent = nullptr);

    QLabel* lbFolderL;
    QLineEdit* edDeletedFilesFolderL;
    QPushButton* btDeletedFilesFolderL;
    QLabel* lbFolderR;
    QLineEdit* edDeletedFilesFolderR;
    QPushButton* btDeletedFilesFolderR;
    QLabel* lbRemoteHint1;
    QLabel* lbRemoteHint2;
    QLabel* lbOneSideHint;
    QPushButton* btOK;
    QPushButton* btCancel;

    int ModalResult = 0;

    void btDeletedFilesFolderLClick() { browse(false); }
    void btDeletedFilesFolderRClick() { browse(true); }
    void btOKClick();

    void done(int Result) override;

protected:
    void showEvent(QShowEvent* Event) override;

private:
    void browse(bool Right);
};

class TFZIPPackageConfig : public tZQForm {
public:
    explicit TFZIPPackageConfig(QWidget* Parent = nullptr);

    TCheckGroupBox* cbUseZIPPackages;
    QLabel* lbPackagesExplained;
    QLabel* lbFilesPerPackage;
    QLineEdit* edFilesPerPackage;
    TUpDown* UpDown2;
    QLabel* lbMaxSizeForPackage;
    QLineEdit* edMaxSizeForPackage;
    QLabel* lbBytes;
    QLabel* lbLargerFiles;
    QLabel* lbRemoteServiceExplained;
    QCheckBox* cbUseRemoteService;
    QCheckBox* cbUseProfileName;
    QCheckBox* cbTimestampZIPs;
    QCheckBox* cbReplaceZIPPackages;
    QLabel* lbWarnFTPZIPReplacement;
    QGroupBox* gbFilters;
    QCheckBox* cbNeedArchiveFlags;
    QCheckBox* cbClearArchiveFlags;
    QPushButton* btOK;
    QPushButton* btCancel;

    void FormShow();
    // Also for the replace box: the naming rules under the remote service.
    void cbTimestampZIPsClick();
    void cbUseRemoteServiceClick() { cbTimestampZIPsClick(); }
    void cbUseZIPPackagesClick();

protected:
    void showEvent(QShowEvent* Event) override;
};
