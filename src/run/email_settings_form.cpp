// The window-less controls of the "Email Settings" dialog: their initial state.
#include "run/email_settings_form.h"
#include "foundation/question_host.h"
#include "profile/app_state.h"

TEmailSettingsForm::TEmailSettingsForm() {
    edSenderName.Text = AppState().ProductNameText();
    edSMTPPort.Text = QStringLiteral("25");
    btOK.Default = true;
}

QStringList TEmailSettingsForm::SSLChoices() {
    // cbSSL indexes this order, so its default 2 selects "SSL v2/3".
    return {QStringLiteral("No SSL"), QStringLiteral("SSL v2"), QStringLiteral("SSL v2/3"), QStringLiteral("SSL v3"),
            QStringLiteral("TLS v1")};
}

QString TEmailSettingsForm::RecipientsBoxText() const { return edRecipients.join(QStringLiteral("\r\n")); }

void TEmailSettingsForm::SetRecipientsBoxText(const QString& Text) {
    QString t = Text;
    // CR LF pairs go first; otherwise the next step would make two breaks of each and add empty
    // recipients.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(u'\r', u'\n');
    // Splitting an empty text would give one empty entry; a trailing break still leaves one.
    edRecipients = t.isEmpty() ? QStringList() : t.split(u'\n');
}

void TEmailProgressBar::SetMax(int Value) { Max = Value; }

void TEmailProgressBar::SetPosition(int Value) {
    Position = Value;
    // Without a Window only the stored position changes.
    if (Window) Window->Report(Value);
}
