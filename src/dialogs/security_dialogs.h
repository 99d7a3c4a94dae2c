// Three small dialogs of the profile dialog: "Security And Shares" (owner, group, permissions and
// shares copied with the files), "Extended Attributes" (the user.* attributes and resource forks)
// and "Advanced Snapshot Settings" (the writers a snapshot asks for).
//
// On Linux owner, group and permissions are the reduced model of uid/gid, mode and POSIX ACLs; the
// boxes keep their meaning as settings of the profile.
//
// GUI thread only. Failure contract: a failed writer query shows the service's own text and keeps
// the list; nothing raises.
#pragma once

#include "ui/base_form.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <functional>

class TUpDown;

class TFSecurityAndShares : public tZQForm {
public:
    explicit TFSecurityAndShares(QWidget* Parent = nullptr);

    QCheckBox* cbCopyOwner;
    QCheckBox* cbCompareOwner;
    QCheckBox* cbCopyGroup;
    QCheckBox* cbCompareGroup;
    QCheckBox* cbCopyPermissions;
    QCheckBox* cbComparePermissions;
    QCheckBox* cbProcessBaseFolder;
    QCheckBox* cbFullProcessing;
    QLabel* lbDENY1;
    QLabel* lbDENY2;
    QLineEdit* edDENY;
    TUpDown* udDENY;
    QCheckBox* cbTranslateSIDs;
    QLabel* Label28;
    QLineEdit* edTargetDomain;
    QCheckBox* cbShares;
    QCheckBox* cbShareSelectedFoldersOnly;
    QCheckBox* cbShareUpdatePaths;
    QCheckBox* cbShareUpdatePermissions;
    QCheckBox* cbShareTranslatePaths;
    QPushButton* btOK;

    // For each of the three copy boxes.
    void cbCopyOwnerClick();
    void cbSharesClick();
    void cbFullProcessingClick();
    void cbTranslateSIDsClick();
    void FormShow();

protected:
    void showEvent(QShowEvent* Event) override;
};

class TFAlternateDataStreams : public tZQForm {
public:
    explicit TFAlternateDataStreams(QWidget* Parent = nullptr);

    QCheckBox* cbSplitResourceForks;
    QPushButton* btOK;
    QPushButton* btCancel;

    void FormShow() { saveSplitResourceForks = cbSplitResourceForks->isChecked(); }
    void btCancelClick() { cbSplitResourceForks->setChecked(saveSplitResourceForks); }

protected:
    void showEvent(QShowEvent* Event) override;

private:
    bool saveSplitResourceForks = false;
};

// Asks the shadow-copy service for its writer list: true with the comma text in List, false with
// the service's message in Error.
using TWriterListQuery = std::function<bool(QString& List, QString& Error)>;
// Installs the query (tests use a stand-in service); none restores the real service.
void SetWriterListQuery(TWriterListQuery Query);

class TFAdvancedVSSSettings : public QDialog {
public:
    explicit TFAdvancedVSSSettings(QWidget* Parent = nullptr);

    QCheckBox* cbSpecifyWriters;
    QListWidget* clbWriters;
    QPushButton* btRefreshWriters;
    QPushButton* btOK;

    // The checked names, each in double quotes, separated by commas; empty when none is checked.
    void GetWritersList(QString& List) const;
    // Refreshes an empty list first, then checks every item whose quoted name occurs in List.
    void InitWritersList(const QString& List);

    void cbSpecifyWritersClick();
    void btRefreshWritersClick();

protected:
    void showEvent(QShowEvent* Event) override;

private:
    void setItems(const QStringList& Names);
};
