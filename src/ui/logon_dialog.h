// The log-on dialog "Log On Information": user name, domain and password of an account, or in a
// reduced layout user name and password with an optional "save" box. With a time-out it closes by
// itself after two minutes (and when the program shuts down), answering as if cancelled.
//
// GUI thread only. Failure contract: nothing here raises; an exception while the dialog is shown
// passes on after the modal registration and the main window's visibility are put back.
#pragma once

#include "ui/base_form.h"
#include "ui/controls.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

class TFUserAccount : public tZQForm {
public:
    explicit TFUserAccount(QWidget* Parent = nullptr);

    QFrame* Label4;
    QLabel* Label3;
    QLabel* Label2;
    QLineEdit* edUser;
    QLabel* Label5;
    QLineEdit* edDomain;
    QLabel* Label1;
    QLabel* Label6;
    QLineEdit* edPassword;
    QCheckBox* cbSavePassword;
    QLabel* lbSeconds;
    QPushButton* btOK;
    TZQButton* btCancel;
    QTimer* Timer1;

    // Timer ticks since the dialog was shown.
    int32_t Counter = 0;
    // The dialog closes by itself after 120 ticks.
    bool UseTimeout = false;
    // How often a tick brought the dialog to the top.
    int TimesBroughtToTop = 0;

    // The modal show, registered as the program's current modal dialog; the modal result.
    int DoShowModal();
    void FormShow();
    // One tick of Timer1 (every second while the dialog is visible).
    void Timer1Timer();
    // "NOTE: in " + Seconds + " seconds, this dialog will close automatically."
    static QString CountDownText(int Seconds);

protected:
    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;
};

// Asks for a log-on account. True on OK: User and Domain trimmed, Password as typed; otherwise the
// three stay as they were. A non-empty Prompt replaces the dialog's explanation.
bool AskLogOnInformation(QString& User, QString& Domain, QString& Password, bool UseTimeout, const QString& Prompt);
// Asks for a user name and password; the save box is shown when SavePassword is given, greyed
// unless SaveEnabled, and its state returned in it on OK.
bool AskUserAndPassword(QString& User, QString& Password, const QString& Prompt, bool UseTimeout, bool SaveEnabled,
                        bool* SavePassword);
