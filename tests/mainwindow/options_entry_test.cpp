#include "app/window/options_entry.h"

#include "main_window_test_support.h"

#include "foundation/password_scrambling.h"
#include "foundation/protocol_log.h"
#include "foundation/registry.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QTimer>

namespace {

// Answers input boxes from a queue (Cancel when it is empty).
class TInputHost : public TRecordingHost {
public:
    QStringList Inputs;
    QStringList Prompts;
    bool InputDialog(const QString& Msg, int, QString& Value) override {
        Prompts << Msg;
        if (Inputs.isEmpty()) return false;
        Value = Inputs.takeFirst();
        return true;
    }
};

class OptionsEntry : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        SetQuestionHost(&input_);
    }
    TOptionsEntry& entry() { return *window().OptionsEntry; }
    // The window shown over the test's own settings file (never the program's shared one).
    TFSyncMainWindow& show() {
        ini_->WriteString("Main", "DatabasePath", dir_.filePath("db").toUtf8());
        ini_->WriteString("Main", "WizardMode", "N");
        ini_->UpdateFile();
        const QString file = ini_->FileName();
        DropTestSettings();
        SetRegistryRootFolder(dir_.filePath("registry"));
        QDir().mkpath(dir_.filePath("logs"));
        TFSyncMainWindow& w =
            window({QStringLiteral("/INI=") + file, QStringLiteral("/LOGPATH=") + dir_.filePath("logs") + u'/'});
        w.FormShow();
        return w;
    }
    // Runs Action once the next modal dialog is up, then closes it with Close.
    static void whenModal(std::function<void(QWidget*)> Action) {
        QTimer::singleShot(0, [Action] { Action(QApplication::activeModalWidget()); });
    }
    void storePassword(const QString& Password, int Type) {
        TAnsiRegistry reg;
        reg.SetRootKey(HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKey("Software\\Quorvanta", true));
        reg.WriteString("ProgramPassword", ScrambleWithLength(Password.toLatin1(), true));
        reg.WriteInteger("PasswordType", Type);
    }
    TInputHost input_;
};

TEST_F(OptionsEntry, ProgramSettingsOpensTheDialogAndStartsProtocolLogging) {
    show();
    ASSERT_FALSE(ThreadLogOpen);
    QStringList pages;
    whenModal([&](QWidget* w) {
        auto* dialog = dynamic_cast<TFOptions*>(w);
        ASSERT_NE(dialog, nullptr);
        for (int i = 0; i < dialog->ElPageControl1->count(); ++i) pages << dialog->ElPageControl1->tabText(i);
        dialog->rgLogging->Item(3)->click();
        dialog->cbAbbreviatedLogs->click();
        dialog->cbLogFTP->click();
        dialog->btClose->click();
    });
    window().acProgramOptions->trigger();
    EXPECT_EQ(pages.size(), 9);
    EXPECT_EQ(ReadSetting(QStringLiteral("Logging"), QStringLiteral("Main")), QStringLiteral("83"));
    EXPECT_TRUE(ThreadLogOpen);
    ASSERT_TRUE(ThreadLog.IsOpen());
    // Switched off again, the log is closed.
    whenModal([&](QWidget* w) {
        auto* dialog = dynamic_cast<TFOptions*>(w);
        ASSERT_NE(dialog, nullptr);
        dialog->cbLogFTP->click();
        dialog->btClose->click();
    });
    window().acProgramOptions->trigger();
    EXPECT_FALSE(ThreadLogOpen);
}

TEST_F(OptionsEntry, EditingPasswordMakesTheConfigurationReadOnlyUntilRemoved) {
    storePassword(QStringLiteral("pw"), 1);
    show();
    EXPECT_TRUE(ConfigurationReadOnly.load());
    // The profile actions as the window holds them.
    auto* acNewProfile = new QAction(QStringLiteral("New Profile"), &window());
    acNewProfile->setObjectName(QStringLiteral("acNewProfile"));
    entry().HandlePrefsReadOnly();
    EXPECT_FALSE(acNewProfile->isEnabled());

    // A wrong current password changes nothing.
    input_.Inputs = {QStringLiteral("wrong")};
    entry().acPasswordExecute();
    EXPECT_TRUE(input_.Boxes.contains(QStringLiteral("Incorrect password.")));
    EXPECT_TRUE(ConfigurationReadOnly.load());

    // The right one, an empty new password and Yes to the removal.
    input_.Inputs = {QStringLiteral("pw")};
    entry().AskPasswordOptions = [](QString& Password, bool&, bool& Editing) {
        Password.clear();
        Editing = false;
        return true;
    };
    input_.BoxAnswer = IDYES;
    entry().acPasswordExecute();
    EXPECT_TRUE(input_.Boxes.contains(QStringLiteral("Would you like to remove the password protection?")));
    EXPECT_FALSE(ConfigurationReadOnly.load());
    EXPECT_TRUE(acNewProfile->isEnabled());
}

TEST_F(OptionsEntry, NewPasswordIsStoredTwiceAfterVerification) {
    show();
    entry().AskPasswordOptions = [](QString& Password, bool& Starting, bool& Editing) {
        Password = QStringLiteral("secret");
        Starting = true;
        Editing = true;
        return true;
    };
    input_.Inputs = {QStringLiteral("other")};
    entry().acPasswordExecute();
    EXPECT_TRUE(input_.Boxes.contains(QStringLiteral("Passwords did not match - no options have been changed.")));
    EXPECT_TRUE(ReadSetting(QStringLiteral("MiscFlag2"), QStringLiteral("Main")).isEmpty());

    input_.Inputs = {QStringLiteral("secret")};
    entry().acPasswordExecute();
    EXPECT_EQ(ReadSetting(QStringLiteral("MiscFlag2"), QStringLiteral("Main")), QStringLiteral("3"));
    const QByteArray scrambled = ReadSettingA(QStringLiteral("MiscFlag1"), QStringLiteral("Main"));
    EXPECT_FALSE(scrambled.contains("secret"));
    EXPECT_EQ(UnscrambleWithLength(scrambled), QByteArray("secret"));
    TAnsiRegistry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Quorvanta"));
    EXPECT_EQ(reg.ReadInteger("PasswordType"), 3);
    EXPECT_EQ(UnscrambleWithLength(reg.ReadString("ProgramPassword")), QByteArray("secret"));
}

TEST_F(OptionsEntry, MergedSettingsSurviveClosing) {
    store({QStringLiteral("Mine")});
    show();
    const QString merged = dir_.filePath(QStringLiteral("other.ini"));
    {
        QFile f(merged);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Main]\r\nCurrentProfileName=M\r\n[Profiles]\r\nopt_Theirs=ABC\r\n");
    }
    entry().ChooseSettingsFile = [&](const QString& Title, bool MustExist) {
        EXPECT_EQ(Title, QStringLiteral("Select configuration file to merge:"));
        EXPECT_TRUE(MustExist);
        return merged;
    };
    entry().btLoadPrefsClick();
    EXPECT_TRUE(host_.Boxes.contains(QStringLiteral("To complete the process, the software must now be restarted.")) ||
                input_.Boxes.contains(QStringLiteral("To complete the process, the software must now be restarted.")));
    EXPECT_TRUE(main().DoNotStorePrefsUponExit);
    EXPECT_TRUE(window().CloseHasBeenCalled);
    EXPECT_EQ(ReadSetting(QStringLiteral("CurrentProfileName"), QStringLiteral("Main")), QStringLiteral("M"));
    EXPECT_EQ(ReadSetting(QStringLiteral("opt_Theirs"), QStringLiteral("Profiles")), QStringLiteral("ABC"));
}

TEST_F(OptionsEntry, ClosingStoresTheGeneralSettings) {
    show();
    TFOptions& dialog = entry().Options();
    main().SilentChange = true;
    dialog.cbAutostart->setCurrentIndex(2);
    dialog.edBufSize->setText(QStringLiteral("2048"));
    dialog.cbIgnoreWeekdays->setChecked(true);
    dialog.cbFailIfRemoteListingFails->setChecked(true);
    main().SilentChange = false;
    window().close();
    EXPECT_EQ(ReadSetting(QStringLiteral("StartupOptionV4"), QStringLiteral("Registry")), QStringLiteral("10"));
    EXPECT_EQ(ReadSetting(QStringLiteral("StartupOptionV4"), SettingsRegistryMark), QStringLiteral("10"));
    EXPECT_EQ(ReadSetting(QStringLiteral("BufSize"), QStringLiteral("Main")), QStringLiteral("2048"));
    EXPECT_EQ(ReadSetting(QStringLiteral("GlobalSettings"), QStringLiteral("Main")), QStringLiteral("65"));
    EXPECT_EQ(ReadSetting(QStringLiteral("WizardMode"), QStringLiteral("Main")),
              main().WizardMode ? QStringLiteral("Y") : QStringLiteral("N"));
}

TEST_F(OptionsEntry, ReadOnlyConfigurationStoresNothingOnClose) {
    show();
    ConfigurationReadOnly = true;
    window().close();
    ConfigurationReadOnly = false;
    EXPECT_TRUE(ReadSetting(QStringLiteral("StartupOptionV4"), QStringLiteral("Registry")).isEmpty());
    EXPECT_TRUE(ReadSetting(QStringLiteral("GlobalSettings"), QStringLiteral("Main")).isEmpty());
}

}  // namespace
