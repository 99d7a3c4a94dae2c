/*
 * Puts a window over an e-mail settings object that holds both the values and the rules. Data goes
 * round in a circle: ShowForm copies the object's form into the controls, TakeForm copies the
 * controls back, a rule of the object works on the form, and ShowForm displays the outcome. The
 * window itself decides nothing about the settings. A handler that displays the form again has to
 * take the controls first, or the user's typing would be replaced by older values.
 */
#include "dialogs/email_settings_dialog.h"

#include "run/sync_email.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Returns the widget with its own type, so that creating, naming and assigning it fit into one
// expression.
template <typename T>
T* named(T* W, const char* Name) {
    W->setObjectName(QString::fromLatin1(Name));
    return W;
}

void showEdit(QLineEdit* E, const TEmailEdit& F) {
    E->setText(F.Text);
    E->setEnabled(F.Enabled);
}

void showButton(QPushButton* B, const TEmailButton& F) {
    B->setEnabled(F.Enabled);
    B->setVisible(F.Visible);
    B->setDefault(F.Default);
}

}  // namespace

// Only a reference to the e-mail object is kept, so the object has to outlive the window.
TEmailSettingsDialog::TEmailSettingsDialog(TFSyncEmail& AEmail, QWidget* Parent)
    : tZQForm(QStringLiteral("FSyncEmail"), Parent), Email(AEmail) {
    setWindowTitle(QStringLiteral("Email Settings"));
    auto* layout = new QVBoxLayout(this);
    PageControl1 = named(new QTabWidget(this), "PageControl1");
    layout->addWidget(PageControl1, 1);

    auto* recipients = named(new QWidget, "tsRecipients");
    auto* rl = new QVBoxLayout(recipients);
    rl->addWidget(new QLabel(QStringLiteral("Please enter the recipients' email addresses here (one per line):"),
                             recipients));
    edRecipients = named(new QPlainTextEdit(recipients), "edRecipients");
    rl->addWidget(edRecipients, 1);
    PageControl1->addTab(recipients, QStringLiteral("Recipients"));

    auto* smtp = named(new QWidget, "tsSMTP");
    auto* f = new QFormLayout(smtp);
    edSenderName = named(new QLineEdit(smtp), "edSenderName");
    edSenderEmail = named(new QLineEdit(smtp), "edSenderEmail");
    edSMTPServer = named(new QLineEdit(smtp), "edSMTPServer");
    edSMTPPort = named(new QLineEdit(smtp), "edSMTPPort");
    cbSMTPAuth = named(new QCheckBox(QStringLiteral("Use SMTP Authentication"), smtp), "cbSMTPAuth");
    edSMTPUser = named(new QLineEdit(smtp), "edSMTPUser");
    edSMTPPassword = named(new QLineEdit(smtp), "edSMTPPassword");
    edSMTPPassword->setEchoMode(QLineEdit::Password);
    cbSSL = named(new QComboBox(smtp), "cbSSL");
    // The form stores the selected choice as an index into this list, so the order of the choices
    // is part of the setting's meaning.
    cbSSL->addItems(TEmailSettingsForm::SSLChoices());
    btGoogleMail = named(new QPushButton(QStringLiteral("Use Gmail"), smtp), "btGoogleMail");
    f->addRow(QStringLiteral("Sender Name:"), edSenderName);
    f->addRow(QStringLiteral("Sender Email:"), edSenderEmail);
    f->addRow(QStringLiteral("SMTP Server:"), edSMTPServer);
    f->addRow(QStringLiteral("Port:"), edSMTPPort);
    f->addRow(cbSMTPAuth);
    f->addRow(QStringLiteral("User Name:"), edSMTPUser);
    f->addRow(QStringLiteral("Password:"), edSMTPPassword);
    f->addRow(QStringLiteral("Security:"), cbSSL);
    f->addRow(btGoogleMail);
    PageControl1->addTab(smtp, QStringLiteral("SMTP Configuration"));

    btTestEmail = named(new QPushButton(QStringLiteral("Send Test Email"), this), "btTestEmail");
    btOK = named(new QPushButton(QStringLiteral("OK"), this), "btOK");
    btCancel = named(new QPushButton(QStringLiteral("Cancel"), this), "btCancel");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btTestEmail);
    buttons->addStretch(1);
    buttons->addWidget(btOK);
    buttons->addWidget(btCancel);
    layout->addLayout(buttons);

    // Runs once per window, before the first ShowForm reads the form.
    Email.FormCreate();
    // The rule works on the form and not on the controls, so they are copied first.
    connect(btOK, &QPushButton::clicked, this, [this] {
        TakeForm();
        Email.btOKClick();
        accept();
    });
    // The controls are not copied back here, so edits made since the last TakeForm end with the
    // window.
    connect(btCancel, &QPushButton::clicked, this, [this] {
        Email.btCancelClick();
        reject();
    });
    connect(btTestEmail, &QPushButton::clicked, this, [this] {
        TakeForm();
        Email.btTestEmailClick();
        ShowForm();
    });
    connect(btGoogleMail, &QPushButton::clicked, this, [this] {
        TakeForm();
        Email.btGoogleMailClick();
        ShowForm();
    });
    // Only a user's click arrives here. ShowForm sets the box with setChecked(), which does not
    // emit clicked, so displaying the form does not start the rule again.
    connect(cbSMTPAuth, &QCheckBox::clicked, this, [this] {
        TakeForm();
        Email.cbSMTPAuthClick();
        ShowForm();
    });
}

// FormShow comes first because ShowForm copies the state it leaves in the form, and both run
// before the base class handles the event.
void TEmailSettingsDialog::showEvent(QShowEvent* Event) {
    Email.FormShow();
    ShowForm();
    tZQForm::showEvent(Event);
}

void TEmailSettingsDialog::ShowForm() {
    const TEmailSettingsForm& form = Email.Form;
    PageControl1->setCurrentIndex(form.ActivePage);
    // The form separates recipients with "\r\n" while the text box works with "\n". TakeForm
    // reverses this, so two lines come back as the same two lines.
    edRecipients->setPlainText(form.RecipientsBoxText().replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    showEdit(edSenderName, form.edSenderName);
    showEdit(edSenderEmail, form.edSenderEmail);
    showEdit(edSMTPServer, form.edSMTPServer);
    showEdit(edSMTPPort, form.edSMTPPort);
    showEdit(edSMTPUser, form.edSMTPUser);
    showEdit(edSMTPPassword, form.edSMTPPassword);
    cbSMTPAuth->setChecked(form.cbSMTPAuth);
    cbSSL->setCurrentIndex(form.cbSSL);
    showButton(btOK, form.btOK);
    showButton(btCancel, form.btCancel);
    showButton(btTestEmail, form.btTestEmail);
    showButton(btGoogleMail, form.btGoogleMail);
}

// Takes texts, check mark, selection and active page only. The enabled, visible and default flags
// go one way, from the form to the controls, since the rules own them.
void TEmailSettingsDialog::TakeForm() {
    TEmailSettingsForm& form = Email.Form;
    form.ActivePage = PageControl1->currentIndex();
    form.SetRecipientsBoxText(edRecipients->toPlainText().replace(u'\n', QStringLiteral("\r\n")));
    form.edSenderName.Text = edSenderName->text();
    form.edSenderEmail.Text = edSenderEmail->text();
    form.edSMTPServer.Text = edSMTPServer->text();
    form.edSMTPPort.Text = edSMTPPort->text();
    form.edSMTPUser.Text = edSMTPUser->text();
    form.edSMTPPassword.Text = edSMTPPassword->text();
    form.cbSMTPAuth = cbSMTPAuth->isChecked();
    form.cbSSL = cbSSL->currentIndex();
}

// Each call builds a new window over the same e-mail object, and exec() returns once it is closed.
void ShowEmailSettingsDialog(QWidget* Parent) {
    TEmailSettingsDialog dialog(SyncEmail(), Parent);
    dialog.exec();
}
