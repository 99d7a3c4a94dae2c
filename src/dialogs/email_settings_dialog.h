// "Email Settings": the notification e-mail's delivery settings as a window over the program's
// e-mail object (TFSyncEmail), whose window-less form holds the rules. The window copies the form
// into its controls when shown and the controls back into the form before each rule runs (OK,
// Cancel, "Send Test Email", "Use Gmail", the authentication box), then shows the form again.
//
// GUI thread only. Failure contract: nothing raises; the rules report their own failures.
#pragma once

#include "ui/base_form.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class TFSyncEmail;

class TEmailSettingsDialog : public tZQForm {
public:
    TEmailSettingsDialog(TFSyncEmail& Email, QWidget* Parent = nullptr);

    TFSyncEmail& Email;
    QTabWidget* PageControl1;
    QPlainTextEdit* edRecipients;
    QLineEdit *edSenderName, *edSenderEmail, *edSMTPServer, *edSMTPPort, *edSMTPUser, *edSMTPPassword;
    QCheckBox* cbSMTPAuth;
    QComboBox* cbSSL;
    QPushButton *btOK, *btCancel, *btTestEmail, *btGoogleMail;

    // The form into the controls, and the controls into the form.
    void ShowForm();
    void TakeForm();

protected:
    void showEvent(QShowEvent* Event) override;
};

// Shows the dialog modally for the program's e-mail object.
void ShowEmailSettingsDialog(QWidget* Parent);
