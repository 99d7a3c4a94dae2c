// The controls of the "Email Settings" dialog without a window: plain members named as the dialog
// names them. The dialog's rules (TFSyncEmail: PutInGUI, GetFromGUI, the click handlers, the test
// e-mail) work on these; a window shows them and copies the user's input back.
#pragma once

#include <QString>
#include <QStringList>

class TFProgress;

// A progress bar: the range, the position, and whether it is shown. With Window set (a run's
// progress dialog, started with the maximum 100), SetPosition moves that dialog's bar too.
struct TEmailProgressBar {
    int Min = 0, Max = 100, Position = 0;
    bool Visible = false;
    TFProgress* Window = nullptr;
    void SetMax(int Value);
    void SetPosition(int Value);
};

struct TEmailEdit {
    QString Text;
    bool Enabled = true;
};

struct TEmailButton {
    bool Enabled = true, Visible = true, Default = false;
};

struct TEmailSettingsForm {
    // The pages: 0 "Recipients", 1 "SMTP Configuration".
    int ActivePage = 0;
    // Which control has the focus (its member name), for FormShow and "Use Gmail".
    QString FocusedControl;

    // "Please enter the recipients' email addresses here (one per line):"
    QStringList edRecipients;
    TEmailEdit edSenderName, edSenderEmail, edSMTPServer, edSMTPPort, edSMTPUser, edSMTPPassword;
    // "Use SMTP Authentication"
    bool cbSMTPAuth = true;
    // The position in "No SSL", "SSL v2", "SSL v2/3", "SSL v3", "TLS v1".
    int cbSSL = 2;
    TEmailButton btOK, btTestEmail, btCancel, btGoogleMail;
    TEmailProgressBar progress;

    TEmailSettingsForm();
    // The texts of the transport-security list, in order.
    static QStringList SSLChoices();
    // The recipients box as one text, lines separated by CR LF.
    QString RecipientsBoxText() const;
    void SetRecipientsBoxText(const QString& Text);
};
