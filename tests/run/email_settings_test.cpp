// The e-mail delivery settings: how they are stored and read back, what the run log shows of
// them, and the rules of the "Email Settings" dialog on its window-less form.
#include "foundation/fake_question_host.h"
#include "foundation/password_scrambling.h"
#include "foundation/settings_store.h"
#include "profile/app_state.h"
#include "run/sync_email.h"
#include "secret_texts.h"
#include "test_helpers.h"
#include "test_settings.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The section that store and stored pass with each setting, so the tests can look at the stored
// values without going through TFSyncEmail.
const QString kMain = QStringLiteral("Main");

// An e-mail object whose test e-mail only counts its calls (and may fail).
class TTestEmailCounter : public TFSyncEmail {
public:
    int TestEmails = 0;
    bool Raise = false;
    // Filled in during the call, because the click handler has unlocked the controls again by the
    // time the test can look at them.
    bool ControlsLockedWhileSending = false;
    void SendTestEmail() override {
        ++TestEmails;
        ControlsLockedWhileSending =
            !Form.btOK.Enabled && !Form.btTestEmail.Visible && !Form.btCancel.Enabled && Form.progress.Visible;
        // Thrown only after the call is counted and the controls are noted, so a failing send
        // still counts as one attempt.
        if (Raise) throw std::runtime_error("refused");
    }
};

// Gives each test its own temporary folder with a settings store in it, and a reset application
// state. Tests reach the store through TFSyncEmail or directly through store and stored, and both
// see the same values.
class EmailSettings : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion here leaves SetUp and makes the framework skip the test body, but
        // TearDown still runs.
        ASSERT_TRUE(dir_.isValid());
        ini_ = UseTestSettings(dir_);
        AppState().Reset();
    }
    // Runs before the members are destroyed, so the folder still exists when the settings are
    // dropped.
    void TearDown() override { DropTestSettings(); }

    static void store(const QString& Name, const QString& Value) { WriteSetting(Name, Value, kMain); }
    static QString stored(const QString& Name) { return ReadSetting(Name, kMain); }
    // Collects what LogSettings hands to its callback, one entry per line. A null List stands for
    // a log without recipients.
    static QStringList logLines(const TFSyncEmail& Mail, const QStringList* List) {
        QStringList lines;
        Mail.LogSettings([&lines](const QString& Line) { lines << Line; }, List);
        return lines;
    }

    // Declared before ini_ and therefore destroyed after it, so the folder outlives this reference
    // to the store.
    QTemporaryDir dir_;
    std::shared_ptr<TZQMemIniFile> ini_;
};

}  // namespace

TEST_F(EmailSettings, TransportSecurityIsReadFromDigitsAndFromTheOlderYesNoFlag) {
    struct TCase {
        QString Stored, Port;
        int Expected;
    };
    // The digits 0, 3 and 4 are taken as they stand, even on port 465. Y gives 2 on port 587,
    // while N depends on the port: 2 on 465 but 0 on 25. The value 5 is not taken as a level and
    // ends like N on 465. Of the two-digit values, "10" gives 1 but "40" gives 0, so the first
    // digit alone does not decide.
    const TCase cases[] = {
        {QStringLiteral("Y"), QStringLiteral("587"), 2}, {QStringLiteral("N"), QStringLiteral("465"), 2},
        {QStringLiteral("N"), QStringLiteral("25"), 0},  {QStringLiteral("10"), QStringLiteral("25"), 1},
        {QStringLiteral("4"), QStringLiteral("25"), 4},  {QStringLiteral("0"), QStringLiteral("465"), 0},
        {QStringLiteral("3"), QStringLiteral("465"), 3}, {QStringLiteral("40"), QStringLiteral("25"), 0},
        {QStringLiteral("5"), QStringLiteral("465"), 2}, {QString(), QStringLiteral("25"), 0},
        {QString(), QString(), 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Stored.toStdString() + " / " + c.Port.toStdString());
        // Both values are overwritten in each round, also with empty text, so no case inherits the
        // flag or port of the one before.
        store(QStringLiteral("EmailSSL"), c.Stored);
        store(QStringLiteral("EmailSMTPPort"), c.Port);
        TFSyncEmail mail;
        mail.LoadFromRegistry();
        EXPECT_EQ(mail.EmailSSL, c.Expected);
    }
}

TEST_F(EmailSettings, MissingValuesGiveTheDefaultsAndTheSettingsFileIsNamedAsTheirSource) {
    TFSyncEmail mail;
    mail.LoadFromRegistry();
    EXPECT_EQ(mail.SMTPPort, QStringLiteral("25"));
    EXPECT_EQ(mail.SenderName, AppState().ProductNameText());
    EXPECT_FALSE(mail.SMTPAuth);
    EXPECT_EQ(mail.EmailSSL, 0);
    EXPECT_TRUE(mail.RecipientsText.isEmpty());
    // The file is named as the source even though none of the values were found in it.
    EXPECT_EQ(mail.GotSettingsFrom, ini_->FileName());
}

TEST_F(EmailSettings, StoredValuesComeBackAndThePasswordIsKeptScrambled) {
    TFSyncEmail mail;
    mail.RecipientsText = QStringLiteral("a@example.com,b@example.com");
    mail.SenderName = QStringLiteral("Backup Box");
    mail.SenderEmail = QStringLiteral("box@example.com");
    mail.SMTPServer = QStringLiteral("mail.example.com");
    // The blanks around the number are deliberate: the stored value has to come out trimmed, as
    // "587".
    mail.SMTPPort = QStringLiteral(" 587 ");
    mail.SMTPUser = QStringLiteral("boxuser");
    mail.SMTPPassword = QStringLiteral("Sesame-Open-42");
    mail.SMTPAuth = true;
    mail.EmailSSL = 3;
    mail.WriteToRegistry();

    EXPECT_EQ(stored(QStringLiteral("EmailSMTPPort")), QStringLiteral("587"));
    EXPECT_EQ(stored(QStringLiteral("EmailSMTPAuth")), QStringLiteral("Y"));
    EXPECT_EQ(stored(QStringLiteral("EmailSSL")), QStringLiteral("3"));
    const QString password = stored(QStringLiteral("EmailSMTPPassword"));
    EXPECT_FALSE(password.contains(QStringLiteral("Sesame")));
    EXPECT_FALSE(password.isEmpty());
    // Unscrambling the raw stored text gives the whole password back, so the scrambling loses
    // nothing and carries its own length.
    EXPECT_EQ(UnscrambleWideWithLength(password), QStringLiteral("Sesame-Open-42"));
    // Writes the settings out first, so that the search for the plain password looks at a file
    // that really holds this entry.
    ini_->UpdateFile();
    EXPECT_FALSE(ReadTestFile(ini_->FileName()).contains("Sesame"));

    TFSyncEmail loaded;
    loaded.LoadFromRegistry();
    EXPECT_EQ(loaded.RecipientsText, mail.RecipientsText);
    EXPECT_EQ(loaded.SenderName, mail.SenderName);
    EXPECT_EQ(loaded.SenderEmail, mail.SenderEmail);
    EXPECT_EQ(loaded.SMTPServer, mail.SMTPServer);
    // Compared with the trimmed text, because mail was given the port with blanks around it.
    EXPECT_EQ(loaded.SMTPPort, QStringLiteral("587"));
    EXPECT_EQ(loaded.SMTPUser, mail.SMTPUser);
    EXPECT_EQ(loaded.SMTPPassword, mail.SMTPPassword);
    EXPECT_TRUE(loaded.SMTPAuth);
    EXPECT_EQ(loaded.EmailSSL, 3);
}

TEST_F(EmailSettings, LogShowsWhereMailGoesButNeverThePassword) {
    TFSyncEmail mail;
    mail.SenderName = QStringLiteral("Backup Box");
    mail.SenderEmail = QStringLiteral("box@example.com");
    mail.SMTPServer = QStringLiteral("mail.example.com");
    mail.SMTPPort = QStringLiteral("465");
    mail.SMTPUser = QStringLiteral("boxuser");
    mail.SMTPPassword = QStringLiteral("Sesame-Open-42");
    mail.GotSettingsFrom = QStringLiteral("/etc/q.ini");
    const QStringList list{QStringLiteral("a@example.com"), QStringLiteral("b@example.com")};
    // The whole list is compared, so order, padding and the empty line before the source all
    // count. Neither the user name nor the password has a line of its own.
    EXPECT_EQ(logLines(mail, &list),
              (QStringList{QStringLiteral("Email Delivery Settings:"),
                           QStringLiteral("Recipients : a@example.com,b@example.com"),
                           QStringLiteral("Sender Name: Backup Box"), QStringLiteral("Sender Email:box@example.com"),
                           QStringLiteral("SMTP Server: mail.example.com"), QStringLiteral("SMTP Port  : 465"),
                           QString(), QStringLiteral("These settings have been obtained from:"),
                           QStringLiteral("/etc/q.ini")}));
    // A source of blanks only counts as none. Of the nine lines above, six remain: the recipients
    // line goes because the list is null, and two more go with the source.
    mail.GotSettingsFrom = QStringLiteral("  ");
    const QStringList lines = logLines(mail, nullptr);
    EXPECT_EQ(lines.size(), 6);
    EXPECT_FALSE(lines.join(u'\n').contains(QStringLiteral("Sesame")));
    EXPECT_FALSE(lines.join(u'\n').contains(QStringLiteral("Recipients")));
}

TEST_F(EmailSettings, SettingsOfTheProgramsRegistryKeyMoveIntoTheSettingsFile) {
    // Writes under the registry mark instead of the Main section, so these values are not yet
    // among those that stored reads.
    const auto legacy = [](const char* Name, const QString& Value) {
        WriteSetting(QLatin1String(Name), Value, SettingsRegistryMark, true, false, 0, true);
    };
    legacy("EmailRecipients", QStringLiteral("old@example.com"));
    legacy("EmailSenderEmail", QStringLiteral("sender@example.com"));
    legacy("EmailSMTPPort", QStringLiteral("465"));
    // The older flag: only Yes means SSL here, whatever the port.
    legacy("EmailSSL", QStringLiteral("N"));
    TFSyncEmail mail;
    mail.LoadFromRegistry();
    EXPECT_EQ(mail.RecipientsText, QStringLiteral("old@example.com"));
    // The source is where the values were found, not where they were copied to: the first load
    // still says Registry although the next two checks find the values in the Main section.
    EXPECT_EQ(mail.GotSettingsFrom, QStringLiteral("Registry"));
    EXPECT_EQ(mail.EmailSSL, 0);
    EXPECT_EQ(stored(QStringLiteral("EmailRecipients")), QStringLiteral("old@example.com"));
    EXPECT_EQ(stored(QStringLiteral("EmailSenderEmail")), QStringLiteral("sender@example.com"));

    // Settings of the file itself win.
    store(QStringLiteral("EmailRecipients"), QStringLiteral("new@example.com"));
    // The same object is loaded again, so both the recipients and the source name must be
    // replaced, not kept from the first load.
    mail.LoadFromRegistry();
    EXPECT_EQ(mail.RecipientsText, QStringLiteral("new@example.com"));
    EXPECT_EQ(mail.GotSettingsFrom, ini_->FileName());
}

TEST_F(EmailSettings, RecipientLinesAreStoredAsOneCommaValueAndShownAgainOnLines) {
    TFSyncEmail mail;
    // Has to come before the edits: it fills the form from the object's fields and would overwrite
    // them.
    mail.FormShow();
    mail.Form.edRecipients = {QStringLiteral("a@example.com"), QStringLiteral("b@example.com"),
                              QStringLiteral("c@example.com")};
    // An emptied port or sender name is not stored as empty. OK puts the defaults back, 25 and the
    // product name.
    mail.Form.edSMTPPort.Text.clear();
    mail.Form.edSenderName.Text.clear();
    mail.btOKClick();
    EXPECT_EQ(stored(QStringLiteral("EmailRecipients")), QStringLiteral("a@example.com,b@example.com,c@example.com"));
    EXPECT_EQ(stored(QStringLiteral("EmailSMTPPort")), QStringLiteral("25"));
    EXPECT_EQ(stored(QStringLiteral("EmailSenderName")), AppState().ProductNameText());

    // A second object shares nothing with the first but the store, so the three lines shown must
    // come from splitting the comma value.
    TFSyncEmail again;
    again.LoadFromRegistry();
    again.FormShow();
    EXPECT_EQ(again.Form.edRecipients, (QStringList{QStringLiteral("a@example.com"), QStringLiteral("b@example.com"),
                                                    QStringLiteral("c@example.com")}));
    EXPECT_EQ(again.Form.edSMTPPort.Text, QStringLiteral("25"));
    EXPECT_EQ(again.Form.edSenderName.Text, AppState().ProductNameText());
    EXPECT_EQ(again.Form.ActivePage, 0);
    EXPECT_EQ(again.Form.FocusedControl, QStringLiteral("edRecipients"));
}

// Cancel works on the object's fields, which it loads again from the store. The form shows the
// restored values once FormShow has run again.
TEST_F(EmailSettings, CancelRestoresTheStoredValues) {
    TFSyncEmail mail;
    mail.SMTPServer = QStringLiteral("mail.example.com");
    mail.RecipientsText = QStringLiteral("a@example.com");
    mail.SMTPAuth = true;
    mail.EmailSSL = 1;
    // Cancel goes back to what is stored, so the values must be written before the dialog is
    // opened and edited.
    mail.WriteToRegistry();
    mail.FormShow();
    mail.Form.edSMTPServer.Text = QStringLiteral("other.example.com");
    mail.Form.edRecipients = {QStringLiteral("x@example.com")};
    mail.Form.cbSMTPAuth = false;
    mail.Form.cbSSL = 4;
    // A test e-mail takes the edited values without storing them.
    mail.GetFromGUI();
    EXPECT_EQ(mail.SMTPServer, QStringLiteral("other.example.com"));
    mail.btCancelClick();
    EXPECT_EQ(mail.SMTPServer, QStringLiteral("mail.example.com"));
    EXPECT_EQ(mail.RecipientsText, QStringLiteral("a@example.com"));
    EXPECT_TRUE(mail.SMTPAuth);
    EXPECT_EQ(mail.EmailSSL, 1);
    EXPECT_EQ(stored(QStringLiteral("EmailSMTPServer")), QStringLiteral("mail.example.com"));
    mail.FormShow();
    EXPECT_EQ(mail.Form.edSMTPServer.Text, QStringLiteral("mail.example.com"));
    EXPECT_EQ(mail.Form.cbSSL, 1);
    EXPECT_TRUE(mail.Form.cbSMTPAuth);
}

TEST_F(EmailSettings, AuthenticationCheckBoxEnablesTheLoginBoxes) {
    TFSyncEmail mail;
    // A new form starts with the box checked, so this order covers switching off, on and off
    // again.
    for (const bool checked : {false, true, false}) {
        mail.Form.cbSMTPAuth = checked;
        // Setting the field does not run the handler on a form without a window, so the test calls
        // it as a click would.
        mail.cbSMTPAuthClick();
        EXPECT_EQ(mail.Form.edSMTPUser.Enabled, checked);
        EXPECT_EQ(mail.Form.edSMTPPassword.Enabled, checked);
    }
    // Showing stored settings applies the same rule.
    mail.SMTPAuth = false;
    mail.PutInGUI();
    EXPECT_FALSE(mail.Form.edSMTPUser.Enabled);
    EXPECT_FALSE(mail.Form.edSMTPPassword.Enabled);
}

TEST_F(EmailSettings, UseGmailFillsInTheProvidersServerWithSSLAndAuthentication) {
    TFSyncEmail mail;
    // A new form already has authentication and SSL switched on. They are switched off first, so
    // that the checks below can only pass through the button's own work.
    mail.Form.cbSMTPAuth = false;
    mail.Form.cbSSL = 0;
    mail.Form.edSMTPPort.Text = QStringLiteral("25");
    mail.cbSMTPAuthClick();
    mail.btGoogleMailClick();
    EXPECT_EQ(mail.Form.edSMTPServer.Text, QStringLiteral("smtp.gmail.com"));
    EXPECT_EQ(mail.Form.edSMTPPort.Text, QStringLiteral("465"));
    EXPECT_TRUE(mail.Form.cbSMTPAuth);
    // cbSSL is an index into SSLChoices, so the choice is compared by its text and not by its
    // position.
    EXPECT_EQ(TEmailSettingsForm::SSLChoices().at(mail.Form.cbSSL), QStringLiteral("SSL v2/3"));
    EXPECT_TRUE(mail.Form.edSMTPUser.Enabled);
    EXPECT_TRUE(mail.Form.edSMTPPassword.Enabled);
    // The user name is the first value the button cannot supply, so typing continues there.
    EXPECT_EQ(mail.Form.FocusedControl, QStringLiteral("edSMTPUser"));
}

TEST_F(EmailSettings, FreshDialogStartsWithItsInitialValues) {
    // Neither loaded nor shown, so these are the values the constructor gives the form.
    TFSyncEmail mail;
    EXPECT_EQ(mail.Form.edSMTPPort.Text, QStringLiteral("25"));
    EXPECT_EQ(mail.Form.edSenderName.Text, AppState().ProductNameText());
    EXPECT_TRUE(mail.Form.cbSMTPAuth);
    EXPECT_EQ(TEmailSettingsForm::SSLChoices().at(mail.Form.cbSSL), QStringLiteral("SSL v2/3"));
    EXPECT_TRUE(mail.Form.btOK.Default);
    EXPECT_FALSE(mail.Form.progress.Visible);
    // While the recipients box has the focus, OK is not the default button, so the Enter key can
    // start a new line there instead of closing the dialog.
    mail.edRecipientsEnter();
    EXPECT_FALSE(mail.Form.btOK.Default);
    mail.edRecipientsExit();
    EXPECT_TRUE(mail.Form.btOK.Default);
}

TEST_F(EmailSettings, TestEmailNeedsRecipientsWithAnAddress) {
    struct TCase {
        QStringList Lines;
        bool Sent;
    };
    // Blank lines and names without an address do not count as recipients. One line with an
    // address is enough, even after an empty one.
    const TCase cases[] = {
        {{}, false},
        {{QString()}, false},
        {{QStringLiteral("   ")}, false},
        {{QStringLiteral("nobody"), QStringLiteral("somebody")}, false},
        {{QStringLiteral("me@example.com")}, true},
        {{QString(), QStringLiteral("me@example.com")}, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Lines.join(u'|').toStdString());
        // Created anew for each case, so Shown holds only the messages of this click.
        TFakeQuestionHost host;
        TTestEmailCounter mail;
        mail.Form.edRecipients = c.Lines;
        mail.btTestEmailClick();
        EXPECT_EQ(mail.TestEmails, c.Sent ? 1 : 0);
        if (c.Sent) {
            EXPECT_TRUE(host.Shown.empty());
            EXPECT_TRUE(mail.ControlsLockedWhileSending);
        } else {
            // Stops the test if there is no message, because the next line reads the first one.
            ASSERT_EQ(host.Shown.size(), 1u);
            EXPECT_EQ(host.Shown[0].Text, QStringLiteral("Please specify the recipients first"));
        }
        // Nothing of the test is stored.
        EXPECT_TRUE(stored(QStringLiteral("EmailRecipients")).isEmpty());
    }
}

TEST_F(EmailSettings, FailingTestEmailLeavesTheDialogUsable) {
    TFakeQuestionHost host;
    TTestEmailCounter mail;
    mail.Raise = true;
    mail.Form.edRecipients = {QStringLiteral("me@example.com")};
    // The exception from SendTestEmail has to be caught inside the click handler. If it got out,
    // the test would fail here, before the controls are checked.
    mail.btTestEmailClick();
    EXPECT_EQ(mail.TestEmails, 1);
    EXPECT_TRUE(mail.Form.btOK.Enabled);
    EXPECT_TRUE(mail.Form.btTestEmail.Visible);
    EXPECT_TRUE(mail.Form.btCancel.Enabled);
    EXPECT_FALSE(mail.Form.progress.Visible);
}

// Needs no settings store and so does without the fixture. It therefore resets the shared
// application state itself at the end.
TEST(EmailOptions, OptionsWordSetsTheNotificationFields) {
    TAppState& app = AppState();
    app.SetEmailOptions(0);
    // A zero retry mode in the word is replaced by 8, whereas the 11 set below is kept as it is.
    EXPECT_EQ(app.EmailModeForRetries.load(), 8);
    // This option is stored inverted: a word of zero leaves HTML on, and a set bit turns it off.
    EXPECT_TRUE(app.HTMLEmail.load());
    EXPECT_FALSE(app.Email.load());
    // Numbers sit between the flags: the retry mode 11 from bit 11, the digest interval 5 from bit
    // 17, and two times in minutes, 480 from bit 23 and 1200 from bit 36. The casts are needed
    // because shifts this far do not fit an int.
    const uint64_t word = 1 | 4 | 0x20 | 0x100 | 0x200 | (uint64_t(11) << 11) | 0x10000 | (uint64_t(5) << 17) |
                          (uint64_t(480) << 23) | (uint64_t(1) << 34) | (uint64_t(1) << 35) | (uint64_t(1200) << 36) |
                          (uint64_t(1) << 47) | (uint64_t(1) << 48);
    app.SetEmailOptions(word);
    EXPECT_TRUE(app.Email.load());
    // Left off in the word, which shows that the general Email flag does not switch it on.
    EXPECT_FALSE(app.ScheduledEmail.load());
    EXPECT_TRUE(app.ManualEmail.load());
    EXPECT_TRUE(app.EmailOnErrorOnly.load());
    EXPECT_TRUE(app.EmailFiles.load());
    EXPECT_TRUE(app.NoEmailIfVolumeMissing.load());
    EXPECT_EQ(app.EmailModeForRetries.load(), 11);
    EXPECT_TRUE(app.NoEmailIfRerunSucceeds.load());
    EXPECT_EQ(app.DigestInterval.load(), 5);
    // Times become fractions of a day of 1440 minutes: 480 is a third of a day, 08:00, and 1200
    // below is 20:00.
    EXPECT_DOUBLE_EQ(app.FirstDigestTime.load(), 480 / 1440.0);
    EXPECT_FALSE(app.HTMLEmail.load());
    EXPECT_TRUE(app.ErrorsNotInDigest.load());
    EXPECT_DOUBLE_EQ(app.DailySummaryTime.load(), 1200 / 1440.0);
    EXPECT_TRUE(app.EmailDailySummary.load());
    EXPECT_TRUE(app.EmailFilteredItems.load());
    app.Reset();
}

TEST_F(EmailSettings, PasswordsInAnyScriptReadBackFromTheSettingsFile) {
    for (const TSecretText& c : kSecretTexts) {
        SCOPED_TRACE(c.Label);
        TFSyncEmail mail;
        mail.SMTPUser = QStringLiteral("boxuser");
        mail.SMTPPassword = c.Text;
        mail.WriteToRegistry();
        // The file as written, read by a new settings object.
        ini_->UpdateFile();
        // The store is replaced by a new one on the same folder, so the password must come from
        // the file and not from memory.
        ini_ = UseTestSettings(dir_);
        TFSyncEmail loaded;
        loaded.LoadFromRegistry();
        EXPECT_EQ(loaded.SMTPPassword, c.Text);
        // Searches for the UTF-8 bytes of the password. An entry with an empty text would fail
        // here, since every byte array contains the empty one.
        EXPECT_FALSE(ReadTestFile(ini_->FileName()).contains(c.Text.toUtf8()));
    }
}

TEST_F(EmailSettings, PasswordStoredInTheOlderFormStillReadsBack) {
    // Single-byte passwords, with 0xE9, 0xFC, 0xDF and 0xFF beyond ASCII. The third literal is
    // split because the letter e would otherwise be read as another hex digit of the escape.
    const QByteArray passwords[] = {"Sesame-Open-42", "caf\xE9", "Gr\xFC\xDF" "e \xFF"};
    for (const QByteArray& password : passwords) {
        // The older form scrambles bytes, not wide characters. Reading the result as Latin-1 keeps
        // each byte as one character of the setting.
        store(QStringLiteral("EmailSMTPPassword"), QString::fromLatin1(ScrambleWithLength(password, true)));
        ini_->UpdateFile();
        ini_ = UseTestSettings(dir_);
        TFSyncEmail loaded;
        loaded.LoadFromRegistry();
        EXPECT_EQ(loaded.SMTPPassword, QString::fromLatin1(password));
    }
}

TEST_F(EmailSettings, PasswordThatCannotBeStoredExactlyIsRefusedAndTheStoredOneKept) {
    TFakeQuestionHost host;
    TFSyncEmail mail;
    mail.SMTPPassword = QStringLiteral("kept");
    mail.WriteToRegistry();
    // A high surrogate without its partner is not valid UTF-16, so this text would not survive a
    // conversion to UTF-8 and back.
    mail.SMTPPassword = QStringLiteral("pw") + QChar(0xD800);
    mail.WriteToRegistry();
    // One message for two writes: the first was stored silently and only the second was refused.
    ASSERT_EQ(host.Shown.size(), 1u);
    EXPECT_TRUE(host.Shown[0].Text.startsWith(QStringLiteral("The SMTP password cannot be stored")))
        << host.Shown[0].Text.toStdString();
    // Read through a new object, because mail was itself given the refused password.
    TFSyncEmail loaded;
    loaded.LoadFromRegistry();
    EXPECT_EQ(loaded.SMTPPassword, QStringLiteral("kept"));
}
