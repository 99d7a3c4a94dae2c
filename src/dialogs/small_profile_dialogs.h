// Small dialogs of the profile dialog for settings it has no room for: the move settings, the
// intermediate copying location, the commands run before and after a profile, the two network
// connections, and a dialog asking for four texts at once.
//
// GUI thread only. Failure contract: none of these dialogs checks its entries; nothing raises.
#pragma once

#include "dialogs/subdialog_controls.h"
#include "profile/profile_types.h"
#include "ui/base_form.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// "Move Settings": what Move Files mode does when a file already exists on the destination. Its
// only button is both OK and Cancel, so closing it in any way keeps the changes.
class TFMoveSettings : public tZQForm {
public:
    explicit TFMoveSettings(QWidget* Parent = nullptr);

    QLabel* lbHead;
    TItemRadioGroup* rgConflict;
    QCheckBox* cbMoveByCopying;
    QLabel* lbMoveByCopying;
    QPushButton* btOK;

protected:
    void keyPressEvent(QKeyEvent* Event) override;
};

// "More Paths": an intermediate location for the right side.
class TFMorePaths : public tZQForm {
public:
    explicit TFMorePaths(QWidget* Parent = nullptr);

    QLabel* lbHead;
    QLabel* lbIntermediate;
    QLineEdit* edRightPath;
    QCheckBox* cbContinueAfterInterimIncomplete;
    QPushButton* btOK;
    QPushButton* btCancel;

protected:
    void showEvent(QShowEvent* Event) override;
};

// "Execute before / after": the commands run before and after the profile.
class TFExecuteBeforeAfter : public tZQForm {
public:
    explicit TFExecuteBeforeAfter(QWidget* Parent = nullptr);

    QLabel* lbCommands;
    QLabel* lbBefore;
    QLineEdit* edBeforeScript;
    QLabel* lbAfter;
    QLineEdit* edAfterScript;
    QLabel* lbHelp;
    QPushButton* btOK;
    QPushButton* btCancel;

protected:
    void showEvent(QShowEvent* Event) override;
};

// "Network Connections": up to two network connections made before the run.
class TFQarnNetworkConnections : public tZQForm {
public:
    explicit TFQarnNetworkConnections(QWidget* Parent = nullptr);

    QLabel* lbHead;
    TCheckGroupBox* cbConnection1;
    QLabel* lbCorresponds1;
    QLineEdit* edNetworkPath1;
    QLineEdit* edUserName1;
    QLineEdit* edPassword1;
    QCheckBox* cbReconnect1;
    QCheckBox* cbDisconnect1;
    TCheckGroupBox* cbConnection2;
    QLabel* lbCorresponds2;
    QLineEdit* edNetworkPath2;
    QLineEdit* edUserName2;
    QLineEdit* edPassword2;
    QCheckBox* cbReconnect2;
    QCheckBox* cbDisconnect2;
    QPushButton* btOK;
    QPushButton* btCancel;

    // Dialog to records: texts without blanks at the ends; a connection is made only with a path,
    // a user name and a password. The other fields of the records stay.
    void ReadSettings(TNetworkConnection& Connection1, TNetworkConnection& Connection2) const;
    // Records to dialog.
    void WriteSettings(const TNetworkConnection& Connection1, const TNetworkConnection& Connection2);

    // Checking a group while the dialog shows fills an empty path with that side's local path.
    void cbConnection1Click() { connectionClick(1); }
    void cbConnection2Click() { connectionClick(2); }

protected:
    void showEvent(QShowEvent* Event) override;

private:
    void connectionClick(int Which);
    void enableGroup(int Which);
};

// A dialog with four labelled texts.
class TfGet4Inputs : public tZQForm {
public:
    explicit TfGet4Inputs(QWidget* Parent = nullptr);

    QLabel* lbLabel;
    QLabel* lbLabel2;
    QLabel* lbLabel3;
    QLabel* lbLabel4;
    QLineEdit* edEdit;
    QLineEdit* edEdit2;
    QLineEdit* edEdit3;
    QLineEdit* edEdit4;
    QPushButton* OK;
    QPushButton* Abbrechen;

    // Shows the dialog; on OK the four texts come back and InputLastKey becomes 13, otherwise the
    // outputs stay and it becomes 27.
    void GetInput(const QString& Title, const QString& Msg1, const QString& Msg2, const QString& Msg3,
                  const QString& Msg4, const QString& DefaultText1, const QString& DefaultText2,
                  const QString& DefaultText3, const QString& DefaultText4, int MaxLen, QString& Result,
                  QString& OutString2, QString& OutString3, QString& OutString4);

protected:
    void showEvent(QShowEvent* Event) override;
};

// Creates the four-input dialog, runs it and frees it (also when an exception passes).
void GetFourInputs(const QString& Title, const QString& Msg1, const QString& Msg2, const QString& Msg3,
                   const QString& Msg4, const QString& DefaultText1, const QString& DefaultText2,
                   const QString& DefaultText3, const QString& DefaultText4, int MaxLen, QString& Result,
                   QString& OutString2, QString& OutString3, QString& OutString4);
