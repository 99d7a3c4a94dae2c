/*
 * Tests the main window's options entry by driving its actions, dialogs and command-line switches,
 * then reading back the settings, the registry values and the calls that result. The fixture puts
 * a question host with queued answers in place of the user and points file names, pipes, locks and
 * registry at a temporary folder. A test usually stores what must exist beforehand, calls show()
 * to create and show the window, replaces hooks on the entry and then triggers an action. Work
 * started by a switch runs from timers, so those tests set their hooks first and pump events
 * afterwards. The second half joins the entry to a Scheduler page that talks to a mock systemd on
 * a private bus and to pipe servers which count the messages received.
 */
#include "app/window/options_entry.h"

#include "main_window_test_support.h"

#include "app/window/profile_management.h"
#include "app/window/scheduler_page.h"
#include "app/window/window_joins.h"
#include "backends/rsync/rsync_backend.h"
#include "platform/dbus/systemd_units_dbus.h"
#include "platform/named_mutex.h"
#include "platform/pipe_server.h"
#include "platform/systemd_units.h"
#include "profile/app_state.h"
#include "scheduler/sync_comm.h"
#include "scheduler/sync_pipe_client.h"
#include "servers/dbus_mock.h"

#include "foundation/password_scrambling.h"
#include "secret_texts.h"
#include "foundation/protocol_log.h"
#include "foundation/registry.h"
#include "app/autostart.h"
#include "foundation/config_locations.h"
#include "foundation/program_texts.h"
#include "foundation/shell_execute.h"
#include "app/program_update.h"
#include "../servers/tls_test_server.h"

#include <QCryptographicHash>
#include "foundation/ansi_string_list.h"

#include <QElapsedTimer>

#include <algorithm>
#include <mutex>
#include <vector>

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
    // This queue and Prompts stand apart from InputAnswers and InputPrompts of the base class. The
    // override below reads and fills just these two, so an answer put into InputAnswers would not
    // reach an input box here. Choice dialogs still use the inherited ChoiceAnswers.
    QStringList Inputs;
    QStringList Prompts;
    bool InputDialog(const QString& Msg, int, QString& Value) override {
        Prompts << Msg;
        if (Inputs.isEmpty()) return false;
        Value = Inputs.takeFirst();
        return true;
    }
};

// Base of the tests below: input_ answers the questions, and process-wide places such as the
// program file and the mutex folder are redirected for one test and put back in TearDown.
class OptionsEntry : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        // The base SetUp has just installed host_; this call replaces it, so message boxes and
        // prompts are recorded in input_. The base TearDown unsets the host again.
        SetQuestionHost(&input_);
        // Taken before a test can change the locations, as installProgramWithCA and the companion
        // test do, so that TearDown restores the real ones.
        savedLocations_ = ConfigLocations();
        // The pipes and locks of this test only: no other instance answers on them.
        QDir().mkpath(dir_.filePath(QStringLiteral("run")));
        QFile::setPermissions(dir_.filePath(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        SetNamedMutexFolder(dir_.filePath(QStringLiteral("run")) + u'/');
    }
    void TearDown() override {
        // The base goes first because it destroys the window and the controller; they must still
        // find the test's mutex folder and locations while they shut down. Only then are the
        // process-wide values put back.
        MainWindowFixture::TearDown();
        SetNamedMutexFolder(QString());
        SetConfigLocations(savedLocations_);
    }
    // The program as installed in a folder of the test, with Certificate as the "cacert.pem" beside it.
    void installProgramWithCA(const QString& Certificate) {
        const QString folder = dir_.filePath(QStringLiteral("program"));
        QDir().mkpath(folder);
        TConfigLocations locations = ConfigLocations();
        // Just the path matters: no program file is created there. What counts is the folder, in
        // which "cacert.pem" is placed next.
        locations.ProgramFile = folder + QStringLiteral("/quorvanta");
        SetConfigLocations(locations);
        // QFile::copy does not overwrite an existing file, so an earlier certificate has to be
        // removed or the copy would fail.
        QFile::remove(folder + QStringLiteral("/cacert.pem"));
        ASSERT_TRUE(QFile::copy(Certificate, folder + QStringLiteral("/cacert.pem")));
    }
    TConfigLocations savedLocations_;
    // Creates the controller and the window on first use, but does not call FormShow. Tests that
    // need the shown window, or extra switches, therefore call show() first.
    TOptionsEntry& entry() { return *window().OptionsEntry; }
    // The window shown over the test's own settings file (never the program's shared one).
    TFSyncMainWindow& show(const QStringList& Extra = {}) {
        // These values are written through the test's store and flushed to disk before the store
        // is dropped, because the controller reads the same file again by way of "/INI=".
        ini_->WriteString("Main", "DatabasePath", dir_.filePath("db").toUtf8());
        ini_->WriteString("Main", "WizardMode", "N");
        ini_->UpdateFile();
        const QString file = ini_->FileName();
        DropTestSettings();
        // Points the registry at the test's folder before the controller is created. A password
        // written by storePassword before show() has to be found at this start, as the password
        // tests rely on it.
        SetRegistryRootFolder(dir_.filePath("registry"));
        QDir().mkpath(dir_.filePath("logs"));
        // window() makes the controller once and ignores its parameters afterwards. Extra
        // therefore takes effect only if nothing has asked for window(), entry() or a similar
        // helper before.
        TFSyncMainWindow& w =
            window(QStringList{QStringLiteral("/INI=") + file, QStringLiteral("/LOGPATH=") + dir_.filePath("logs") + u'/'} +
                   Extra);
        w.FormShow();
        return w;
    }
    // Runs Action once the next modal dialog is up, then closes it with Close.
    static void whenModal(std::function<void(QWidget*)> Action) {
        // The timer fires once an event loop runs, which is the dialog's own loop. whenModal must
        // therefore be called before the blocking trigger(), and Action has to close the dialog
        // itself or trigger() would not return. Action receives null when no modal widget is up,
        // hence the null checks after the casts.
        QTimer::singleShot(0, [Action] { Action(QApplication::activeModalWidget()); });
    }
    // Puts a password in the program's registry key as if set in an earlier session, so call it
    // before show(). Type adds 1 for protected editing and 2 for protected starting: the tests
    // below get 3 with both and 2 with starting alone. The text is stored as Latin-1, so it must
    // fit that character set.
    void storePassword(const QString& Password, int Type) {
        TAnsiRegistry reg;
        reg.SetRootKey(HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKey("Software\\Quorvanta", true));
        reg.WriteString("ProgramPassword", ScrambleWithLength(Password.toLatin1(), true));
        reg.WriteInteger("PasswordType", Type);
    }
    TInputHost input_;
};

// Drives the real dialog from inside its modal loop, and checks the stored option and the open log
// file after the dialog has closed.
TEST_F(OptionsEntry, ProgramSettingsOpensTheDialogAndStartsProtocolLogging) {
    show();
    // The log state is global. If an earlier test had left it open, the check after the dialog
    // would pass without proving anything.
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
    // 83 is 3 + 16 + 64, the same sum that the registry test further down assigns to LogOptCode.
    // It is the joint result of the three clicks above.
    EXPECT_EQ(ReadSetting(QStringLiteral("Logging"), QStringLiteral("Main")), QStringLiteral("83"));
    EXPECT_TRUE(ThreadLogOpen);
    ASSERT_TRUE(ThreadLog.IsOpen());
    EXPECT_EQ(QFileInfo(ThreadLog.Name).fileName(), QStringLiteral("FTPLOG.TXT"));
    EXPECT_TRUE(QFileInfo(ThreadLog.Name).isFile());
    // Switched off again, the log is closed.
    whenModal([&](QWidget* w) {
        auto* dialog = dynamic_cast<TFOptions*>(w);
        ASSERT_NE(dialog, nullptr);
        // click() toggles, so this switches logging off only because the dialog shows the box
        // still checked from the first visit.
        dialog->cbLogFTP->click();
        dialog->btClose->click();
    });
    window().acProgramOptions->trigger();
    EXPECT_FALSE(ThreadLogOpen);
}

TEST_F(OptionsEntry, EditingPasswordMakesTheConfigurationReadOnlyUntilRemoved) {
    // Must come before show(): the controller looks for a password while it starts, and that is
    // what makes the configuration read-only.
    storePassword(QStringLiteral("pw"), 1);
    show();
    EXPECT_TRUE(ConfigurationReadOnly.load());
    // The window's own profile action, as the window shows.
    QAction* acNewProfile = window().Profiles->acNewProfile;
    EXPECT_FALSE(acNewProfile->isEnabled());

    // A wrong current password changes nothing.
    input_.Inputs = {QStringLiteral("wrong")};
    // Takes the one queued answer as the current password. The mismatch ends the action before the
    // options are asked, so the AskPasswordOptions hook is not needed yet.
    entry().acPasswordExecute();
    EXPECT_TRUE(input_.Boxes.contains(QStringLiteral("Incorrect password.")));
    EXPECT_TRUE(ConfigurationReadOnly.load());

    // The right one, an empty new password and Yes to the removal.
    input_.Inputs = {QStringLiteral("pw")};
    // Stands in for the options dialog: true means it was confirmed. An empty password together
    // with Editing off leads to the question whether the protection should be removed.
    entry().AskPasswordOptions = [](QString& Password, bool&, bool& Editing) {
        Password.clear();
        Editing = false;
        return true;
    };
    // The host's default answer is IDNO, which would decline the removal and leave the
    // configuration read-only.
    input_.BoxAnswer = IDYES;
    entry().acPasswordExecute();
    EXPECT_TRUE(input_.Boxes.contains(QStringLiteral("Would you like to remove the password protection?")));
    EXPECT_FALSE(ConfigurationReadOnly.load());
    EXPECT_TRUE(acNewProfile->isEnabled());
}

TEST_F(OptionsEntry, EnableEditingAsksTheCurrentPassword) {
    storePassword(QStringLiteral("pw"), 1);
    show();
    ASSERT_TRUE(ConfigurationReadOnly.load());
    QAction* acEditProfile = window().Profiles->acEditProfile;
    EXPECT_FALSE(acEditProfile->isEnabled());
    input_.Inputs = {QStringLiteral("nope")};
    entry().acEnableEditingExecute();
    EXPECT_TRUE(ConfigurationReadOnly.load());
    // Prompts is compared as a whole list, so this also shows that the wrong answer led to a
    // single prompt and no second try. The check stands before the next attempt because the list
    // keeps growing.
    EXPECT_EQ(input_.Prompts, QStringList{QStringLiteral("Please enter the current password before continuing.")});
    input_.Inputs = {QStringLiteral("pw")};
    entry().acEnableEditingExecute();
    EXPECT_FALSE(ConfigurationReadOnly.load());
    // Unlocking has to clear the controller's own protection flag as well as the global read-only
    // state; the edit action is enabled again after both.
    EXPECT_FALSE(main().ProtectEditingProfiles);
    EXPECT_TRUE(acEditProfile->isEnabled());
}

// The two places are the settings, in MiscFlag1 and MiscFlag2, and the program's registry key, in
// ProgramPassword and PasswordType. Both must hold the same text and type.
TEST_F(OptionsEntry, NewPasswordIsStoredTwiceAfterVerification) {
    show();
    entry().AskPasswordOptions = [](QString& Password, bool& Starting, bool& Editing) {
        Password = QStringLiteral("secret");
        Starting = true;
        Editing = true;
        return true;
    };
    // No password exists yet, so the one prompt is the verification of the new password. A
    // different answer must leave the settings untouched.
    input_.Inputs = {QStringLiteral("other")};
    entry().acPasswordExecute();
    EXPECT_TRUE(input_.Boxes.contains(QStringLiteral("Passwords did not match - no options have been changed.")));
    EXPECT_TRUE(ReadSetting(QStringLiteral("MiscFlag2"), QStringLiteral("Main")).isEmpty());

    input_.Inputs = {QStringLiteral("secret")};
    entry().acPasswordExecute();
    // 3 is 2 for starting plus 1 for editing, as both flags were set by the hook.
    EXPECT_EQ(ReadSetting(QStringLiteral("MiscFlag2"), QStringLiteral("Main")), QStringLiteral("3"));
    const QByteArray scrambled = ReadSettingA(QStringLiteral("MiscFlag1"), QStringLiteral("Main"));
    // The raw value must not show the text, while unscrambling must give it back unchanged.
    EXPECT_FALSE(scrambled.contains("secret"));
    EXPECT_EQ(UnscrambleWithLength(scrambled), QByteArray("secret"));
    TAnsiRegistry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    // Opened read-only so that the test does not create the key itself; it has to exist because
    // the action wrote it.
    ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Quorvanta"));
    EXPECT_EQ(reg.ReadInteger("PasswordType"), 3);
    EXPECT_EQ(UnscrambleWithLength(reg.ReadString("ProgramPassword")), QByteArray("secret"));
}

// The start-up check of a program protected by Password: true when Answer opens it.
bool opensWith(TFSyncMain& Main, TInputHost& Input, const QString& Answer) {
    // CloseAppNow is how a refused check reports itself. It is cleared beforehand so that an
    // earlier refusal cannot count, and again afterwards so that the controller is not left in a
    // closing state for the next attempt.
    Main.CloseAppNow = false;
    // One answer per attempt: should the check ask again, the queue is empty and the prompt counts
    // as cancelled.
    Input.Inputs = {Answer};
    Main.CheckProgramPassword();
    const bool opened = !Main.CloseAppNow;
    Main.CloseAppNow = false;
    return opened;
}

// Sets each sample text as the start password in turn, replacing the one before, and then tries
// near misses and the exact text against both stored copies.
TEST_F(OptionsEntry, ProgramPasswordInAnyScriptOpensTheProgramAndNothingElseDoes) {
    show();
    QString current;
    for (const TSecretText& c : kSecretTexts) {
        SCOPED_TRACE(c.Label);
        entry().AskPasswordOptions = [&c](QString& Password, bool& Starting, bool& Editing) {
            Password = c.Text;
            Starting = true;
            Editing = false;
            return true;
        };
        // The current password first (once there is one), then the verification.
        input_.Inputs.clear();
        // For the first text the queue is just the verification. For the second it is the first
        // text as current password, then the second as verification. In the wrong order both
        // prompts would fail.
        if (!current.isEmpty()) input_.Inputs << current;
        input_.Inputs << c.Text;
        entry().acPasswordExecute();
        current = c.Text;
        // 2 means that starting is protected and editing is not. The assert stops here because the
        // checks below mean nothing if the password was not stored.
        ASSERT_EQ(ReadSetting(QStringLiteral("MiscFlag2"), QStringLiteral("Main")), QStringLiteral("2"));

        // The next start reads the stored password: from the program's key, then from the
        // settings copy alone.
        for (const bool fromSettings : {false, true}) {
            SCOPED_TRACE(fromSettings ? "settings copy" : "program key");
            if (fromSettings) {
                TAnsiRegistry reg;
                reg.SetRootKey(HKEY_CURRENT_USER);
                ASSERT_TRUE(reg.OpenKey("Software\\Quorvanta", false));
                // Removes the password alone and leaves PasswordType in the key, so the text can
                // now come only from the settings copy.
                reg.DeleteValue("ProgramPassword");
            }
            EXPECT_FALSE(opensWith(main(), input_, QuestionMarksFor(c.Text)));
            EXPECT_FALSE(opensWith(main(), input_, c.Text + u'x'));
            // left() counts UTF-16 units. For a text that ends in a surrogate pair this leaves
            // half a character, which must be refused like any other wrong answer.
            EXPECT_FALSE(opensWith(main(), input_, c.Text.left(c.Text.size() - 1)));
            EXPECT_TRUE(opensWith(main(), input_, c.Text));
            // After a successful check the controller holds the exact text, with no character
            // replaced on the way through storage.
            EXPECT_EQ(main().ProgramPassword, c.Text);
        }
    }
}

TEST_F(OptionsEntry, ProgramPasswordStoredInTheOlderFormStillOpensWithItsOwnText) {
    // Ten characters that all exist in Latin-1, so storePassword keeps them without loss, one byte
    // each.
    const QString password = QStringLiteral("caf\u00E9 Gr\u00FC\u00DFe");
    storePassword(password, 2);
    // The start-up check asks during show(), so the answer has to be queued before. With an empty
    // queue the prompt would be cancelled and the program would not open.
    input_.Inputs = {password};
    show();
    EXPECT_FALSE(main().CloseAppNow);
    EXPECT_EQ(main().ProgramPassword, password);
    EXPECT_FALSE(opensWith(main(), input_, QuestionMarksFor(password)));
    // The same words without accents must not pass: the comparison may not fold characters to
    // their base letters.
    EXPECT_FALSE(opensWith(main(), input_, QStringLiteral("cafe Grusse")));
    EXPECT_TRUE(opensWith(main(), input_, password));
}

TEST_F(OptionsEntry, ProgramPasswordThatCannotBeStoredExactlyIsRefused) {
    show();
    entry().AskPasswordOptions = [](QString& Password, bool& Starting, bool&) {
        // A low surrogate without its partner is not valid Unicode text and has no UTF-8 form, so
        // it could not be read back exactly.
        Password = QStringLiteral("pw") + QChar(0xDC00);
        Starting = true;
        return true;
    };
    // The verification matches the new password, so the refusal comes from the storing and not
    // from a mismatch.
    input_.Inputs = {QStringLiteral("pw") + QChar(0xDC00)};
    entry().acPasswordExecute();
    EXPECT_TRUE(input_.Boxes.contains(SecretNotStorableMessage(QStringLiteral("The password")) +
                                      QStringLiteral(" No options have been changed.")));
    // The refusal must leave no trace: neither in the controller's memory nor in the stored text
    // or type.
    EXPECT_TRUE(main().ProgramPassword.isEmpty());
    EXPECT_TRUE(ReadSettingA(QStringLiteral("MiscFlag1"), QStringLiteral("Main")).isEmpty());
    EXPECT_TRUE(ReadSetting(QStringLiteral("MiscFlag2"), QStringLiteral("Main")).isEmpty());
}

// Merging writes into the stored settings behind the running program's back. The test shows that
// closing afterwards does not put the old values over them.
TEST_F(OptionsEntry, MergedSettingsSurviveClosing) {
    // Stored before show(), which drops the store that this helper writes through.
    store({QStringLiteral("Mine")});
    show();
    const QString merged = dir_.filePath(QStringLiteral("other.ini"));
    {
        // The inner block closes the file before the merge reads it, so that the content is on
        // disk.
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
    // Without this flag the close would store the program's live state, and the merged
    // CurrentProfileName "M" would be lost again.
    EXPECT_TRUE(main().DoNotStorePrefsUponExit);
    EXPECT_TRUE(window().CloseHasBeenCalled);
    EXPECT_EQ(ReadSetting(QStringLiteral("CurrentProfileName"), QStringLiteral("Main")), QStringLiteral("M"));
    // The profile from the other file has arrived, which also proves that the chooser hook above
    // was called.
    EXPECT_EQ(ReadSetting(QStringLiteral("opt_Theirs"), QStringLiteral("Profiles")), QStringLiteral("ABC"));
}

TEST_F(OptionsEntry, ClosingStoresTheGeneralSettings) {
    show();
    TFOptions& dialog = entry().Options();
    main().SilentChange = true;
    // Each auto-start choice is stored as five times its place in the list.
    for (int index : {0, 1}) {
        // Index 0 must give "0" and index 1 must give "5", in the Registry section as well as
        // under the registry mark. The two copies have to agree.
        dialog.cbAutostart->setCurrentIndex(index);
        entry().StorePrefs();
        EXPECT_EQ(ReadSetting(QStringLiteral("StartupOptionV4"), QStringLiteral("Registry")), QString::number(5 * index));
        EXPECT_EQ(ReadSetting(QStringLiteral("StartupOptionV4"), SettingsRegistryMark), QString::number(5 * index));
    }
    // The third choice is left to close() instead of a direct StorePrefs(), so the expected "10"
    // below shows that closing itself stores the options.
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
    // Set directly, without a password, because only the effect on closing is tested. The flag is
    // process-wide, so it is reset right after the close or later tests would run read-only.
    ConfigurationReadOnly = true;
    window().close();
    ConfigurationReadOnly = false;
    // show() does not write these two values, so an empty reading means that closing skipped them.
    EXPECT_TRUE(ReadSetting(QStringLiteral("StartupOptionV4"), QStringLiteral("Registry")).isEmpty());
    EXPECT_TRUE(ReadSetting(QStringLiteral("GlobalSettings"), QStringLiteral("Main")).isEmpty());
}

// Runs CheckEmailSettings over several option values and answers. Bit 1 of EmailOptions means that
// email is on, and bit 32 selects the question about failed backups.
TEST_F(OptionsEntry, SavedProfileOffersTheEmailSettingsWhenNobodyReceivesThem) {
    show();
    int shown = 0;
    entry().ShowEmailSettings = [&] { ++shown; };
    // Worked through: 2 lacks bit 1, so nothing is asked although the answer would be Yes. 3 asks
    // the general question, and 3 | 32, which is 35, the one about failures. Yes opens the
    // settings and keeps bit 1; No opens nothing and clears it.
    const struct {
        uint64_t Options;
        int Answer;
        const char* Asked;  // empty: nothing asked
        int Shown;
        bool EmailOnAfter;
    } cases[] = {
        {2, IDYES, "", 0, false},
        {3, IDYES, "Would you like to be notified about your jobs' results by email?", 1, true},
        {3 | 32, IDYES, "Would you like to be notified by email if any of your backups have failed?", 1, true},
        {3, IDNO, "Would you like to be notified about your jobs' results by email?", 0, false},
    };
    for (const auto& c : cases) {
        // The counter and the recorded boxes would otherwise carry over from the case before.
        shown = 0;
        input_.Boxes.clear();
        input_.BoxAnswer = c.Answer;
        main().EmailOptions = c.Options;
        entry().CheckEmailSettings();
        if (*c.Asked) {
            // Asserted before at(0) below, which needs an entry to read. The text is compared by
            // its beginning because the box may say more.
            ASSERT_EQ(input_.Boxes.size(), 1) << c.Options;
            EXPECT_TRUE(input_.Boxes.at(0).startsWith(QString::fromLatin1(c.Asked))) << c.Options;
        } else {
            EXPECT_TRUE(input_.Boxes.isEmpty());
        }
        EXPECT_EQ(shown, c.Shown) << c.Options;
        EXPECT_EQ((main().EmailOptions & 1) != 0, c.EmailOnAfter) << c.Options;
    }
    // The last case answered No, so the cleared bit must have reached the stored settings and not
    // just the controller's field.
    EXPECT_EQ(ReadSetting(QStringLiteral("EmailOptions"), QStringLiteral("Main")).toULongLong() & 1, 0u);
}

TEST_F(OptionsEntry, AnotherFileTakesTheConfigurationAndCancelRestoresTheChoice) {
    TFSyncMainWindow& w = show();
    ASSERT_TRUE(w.isVisible());
    TFOptions& dialog = entry().Options();
    // The choice at the start, against which the cancelled change is compared.
    const int before = main().PrefsRadioIndex;
    entry().ChooseSettingsFile = [](const QString& Title, bool MustExist) {
        EXPECT_EQ(Title, QStringLiteral("Select new configuration file:"));
        EXPECT_FALSE(MustExist);
        // An empty name is how the chooser reports a cancel.
        return QString();
    };
    dialog.rgNewPrefsLocation->SetItemIndex(4);
    entry().rgPrefsLocationClick();
    // The pending choice is kept as index + 1, which leaves 0 free for "nothing pending". With a
    // former choice of 0 the value here is 1, and applying it goes back to index 0.
    EXPECT_EQ(entry().TimerSetPrefsLocation, before + 1);
    // Called directly instead of waiting for a timer, so the restored choice can be checked at
    // once.
    entry().ApplyTimerSetPrefsLocation();
    EXPECT_EQ(dialog.rgNewPrefsLocation->ItemIndex(), before);
    EXPECT_EQ(entry().TimerSetPrefsLocation, 0);
}

TEST_F(OptionsEntry, ChosenFileBecomesTheConfiguration) {
    show();
    TFOptions& dialog = entry().Options();
    const QString moved = dir_.filePath(QStringLiteral("moved.ini"));
    // The chosen file does not exist yet; the test only names it, and the program has to accept it
    // as the new configuration.
    entry().ChooseSettingsFile = [&](const QString&, bool) { return moved; };
    dialog.rgNewPrefsLocation->SetItemIndex(4);
    entry().rgPrefsLocationClick();
    // The path is remembered under the registry mark, outside the configuration file, so that a
    // later start can find the file.
    EXPECT_EQ(ReadSetting(QStringLiteral("Preferences"), SettingsRegistryMark), moved);
    // Both sides are made absolute, so that a different spelling of the same path does not fail
    // the test.
    EXPECT_EQ(QFileInfo(SettingsIniPath()).absoluteFilePath(), QFileInfo(moved).absoluteFilePath());
    EXPECT_TRUE(dialog.lbIniFileLocation->text().startsWith(QStringLiteral("Current config file:\r\n") + moved));
    EXPECT_FALSE(ConfigurationReadOnly.load());
}

TEST_F(OptionsEntry, RunAsAdministratorStartsTheProgramThroughTheElevationProgram) {
    TFSyncMainWindow& w = show();
    // The helper puts a recording script in place of the elevation program for the duration of the
    // click. Equality with the program path also shows that no further argument was passed.
    EXPECT_EQ(ArgumentsGivenToElevation(dir_.path(), [&] { entry().btRunAsAdmin->trigger(); }), ProgramFilePath());
    EXPECT_TRUE(w.CloseHasBeenCalled);
}

// Goes through one update twice against a local TLS server: first by the "/UPDATE" switch with the
// answer No, then by the menu item with Yes.
TEST_F(OptionsEntry, UpdateSwitchAsksAndInstallsOnlyAfterYes) {
    // The update site: the information file and an installer that records its arguments.
    const QString site = dir_.filePath(QStringLiteral("site"));
    // This folder is what the server hands out. Files may still be added after the server has
    // started, which the information file below needs.
    QDir().mkpath(site);
    const QString record = dir_.filePath(QStringLiteral("installed"));
    // Written whole, then renamed: the test waits for the name and reads at once.
    const QByteArray installer = "#!/bin/sh\necho \"$@\" > '" + record.toUtf8() + ".part' && mv '" + record.toUtf8() +
                                 ".part' '" + record.toUtf8() + "'\n";
    {
        QFile f(site + QStringLiteral("/setup.sh"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(installer);
    }
    // The program accepts this certificate only as its own authority, so installProgramWithCA
    // places the same file as "cacert.pem" beside the program before the window is made.
    const testservers::TSelfSignedCertificate certificate = testservers::MakeSelfSignedCertificate(dir_.path());
    testservers::TTestTLSServer server(site, certificate.CertificateFile, certificate.KeyFile, {QStringLiteral("-WWW")});
    ASSERT_TRUE(server.Ready());
    // The port is known only once the server runs, and the information file contains the download
    // address, so that file is written after the start.
    const QString base = QStringLiteral("https://127.0.0.1:") + QString::number(server.Port());
    {
        QFile f(site + QStringLiteral("/update.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Eight lines joined by CRLF, of which the seventh is empty. The last is the SHA-256 of
        // the installer in hex, computed from the same bytes that were written to "setup.sh", so
        // changing the script keeps the two in step.
        f.write(QStringList{QStringLiteral("73"), QStringLiteral(",72,"), base + QStringLiteral("/setup.sh"),
                            QStringLiteral("setup.sh"), QStringLiteral("7.3"), QStringLiteral("Faster."), QString(),
                            QString::fromLatin1(QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex())}
                    .join(QStringLiteral("\r\n"))
                    .toUtf8());
    }
    // The question comes up from a timer after show(), so the answer has to be in place before.
    input_.BoxAnswer = IDNO;
    installProgramWithCA(certificate.CertificateFile);
    TFSyncMainWindow& w = show({QStringLiteral("/UPDATE")});
    // Set after show() because the entry belongs to the window, yet still in time: the switch's
    // work waits for the event loop, which first runs in the loop below.
    entry().PrepareUpdate = [&](TSoftwareUpdate& U) {
        U.InfoURL = base + QStringLiteral("/update.txt");
        U.DownloadParent = dir_.path();
    };
    // The switch's work runs on the start timer: No leaves everything as it was.
    QElapsedTimer clock;
    clock.start();
    // The switch closes the window when it is done, whatever the answer, so the flag marks the end
    // of its work. The limit keeps a failure from hanging the test.
    while (!w.CloseHasBeenCalled && clock.elapsed() < 60000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    ASSERT_TRUE(w.CloseHasBeenCalled);
    ASSERT_EQ(input_.Boxes.size(), 1);
    EXPECT_TRUE(input_.Boxes.at(0).endsWith(QStringLiteral("This update is required. Would you like to install it now?")));
    EXPECT_FALSE(QFile::exists(record));
    // Yes through the menu item: the installer runs with "/SILENT" and the window closes.
    w.show();
    // Still true from the first close; unless it is reset, the check after the menu item would
    // pass without a second close.
    w.CloseHasBeenCalled = false;
    input_.BoxAnswer = IDYES;
    entry().acCheckForUpdate->trigger();
    EXPECT_TRUE(w.CloseHasBeenCalled);
    EXPECT_FALSE(w.isVisible());
    clock.restart();
    while (!QFile::exists(record) && clock.elapsed() < 120000) QThread::msleep(20);
    QFile recorded(record);
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    // The installer is a process of its own that records its arguments, so this shows both that it
    // ran and that it got nothing but the silent switch.
    EXPECT_EQ(recorded.readAll().trimmed(), QByteArray("/SILENT"));
    // Before it started, the background scheduler was told to end; none answered.
    TAnsiRegistry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\" + ProductFolderName.toLatin1()));
    // Checked separately so that a written 0 can be told from a value that was not written at all.
    ASSERT_TRUE(reg.ValueExists("BackgroundSchedulerRunning"));
    EXPECT_EQ(reg.ReadInteger("BackgroundSchedulerRunning"), 0);
}

// The prompt hooks record side and current profile name, so "LRemote" stands for the left side
// while Remote is the current profile.
TEST_F(OptionsEntry, AskPasswordsPromptsOnlyForRemoteSidesWithoutCredentials) {
    store({QStringLiteral("Local")});
    {
        // Built by hand because store() gives both sides local folders. Here the left side is
        // remote without credentials and the right side stays local.
        TRecordingProfile remote(nullptr, QStringLiteral("Remote"));
        remote.StoredLeftPath = QStringLiteral("ftp://server.example/data");
        remote.StoredRightPath = dir_.filePath("R");
        QString error;
        ASSERT_TRUE(remote.SaveToRegistry(&error)) << error.toStdString();
        ini_->UpdateFile();
    }
    TFSyncMainWindow& w = show();
    w.UpdateProfileList(QString(), false, true, LocalNow(), false, false);
    // Going through the profiles changes the current one, so it is set to a known name that must
    // be back afterwards.
    main().CurrentProfileName = QStringLiteral("Local");
    QStringList asked;
    entry().EditLeftFTPPath = [&](bool, bool PasswordOnly) {
        EXPECT_TRUE(PasswordOnly);
        asked << u'L' + main().CurrentProfileName;
        return true;
    };
    entry().EditRightFTPPath = [&](bool, bool, bool) {
        asked << u'R' + main().CurrentProfileName;
        return true;
    };
    entry().AskPasswordsForAllProfiles();
    // The exact list rules out prompts for the purely local profile and for the local right side
    // of Remote.
    EXPECT_EQ(asked, QStringList{QStringLiteral("LRemote")});
    EXPECT_EQ(main().CurrentProfileName, QStringLiteral("Local"));
    EXPECT_EQ(w.PageControl1->currentWidget(), w.tsMultiple);
}

TEST_F(OptionsEntry, RegistryConfigurationIsWrittenOutAsIniText) {
    // A configuration kept in the registry: every section's values share the program's key.
    DropTestSettings();
    // With the settings file dropped, settings are read and written through the registry, here in
    // the test's folder.
    SetRegistryRootFolder(dir_.filePath(QStringLiteral("registry")));
    // The controller's create steps choose the program's key.
    window();
    WriteSetting(QStringLiteral("opt_P"), QStringLiteral("XYZ"), QStringLiteral("Profiles"));
    WriteSetting(QStringLiteral("msk_P"), QStringLiteral("*.txt"), QStringLiteral("FileMasks"));
    WriteSetting(QStringLiteral("rap_P"), QStringLiteral("pw"), QStringLiteral("RunAsUser"));
    // A prefix with no profile name after it. It must be left out of the text, which the check for
    // an empty line after "opt_P=XYZ" confirms.
    WriteSetting(QStringLiteral("opt_"), QStringLiteral("too short"), QStringLiteral("Profiles"));
    TFSyncMain& m = main();
    // These live in the controller and are not stored first: the [Main] section has to be written
    // from the current state.
    m.CurrentProfileName = QStringLiteral("P");
    m.SUO = QStringLiteral("5");
    // The sum is 83, but the text must say "Logging=19", which is 83 - 64: the part worth 64 is
    // not written out.
    m.LogOptCode = 3 + 16 + 64;
    m.EmailOptions = 7;
    TAnsiStringList lines;
    m.GetQarnRegistryStrings(lines);
    QStringList text;
    for (int i = 0; i < lines.Count(); ++i) text << QString::fromLatin1(lines[i]);
    ASSERT_FALSE(text.isEmpty());
    EXPECT_EQ(text.first(), QStringLiteral("[Main]"));
    EXPECT_TRUE(text.contains(QStringLiteral("CurrentProfileName=P")));
    EXPECT_TRUE(text.contains(QStringLiteral("StartupOption=5")));
    EXPECT_TRUE(text.contains(QStringLiteral("Logging=19")));
    EXPECT_TRUE(text.contains(QStringLiteral("EmailOptions=7")));
    const int profiles = text.indexOf(QStringLiteral("[Profiles]"));
    // indexOf gives -1 for a missing heading, and 0 is taken by [Main], so only a value above 0 is
    // right here.
    ASSERT_GT(profiles, 0);
    EXPECT_EQ(text.at(profiles + 1), QStringLiteral("opt_P=XYZ"));
    EXPECT_TRUE(text.at(profiles + 2).isEmpty());
    // Were the heading missing, -1 + 1 would select the first line, "[Main]", and the comparison
    // would still fail as it should.
    EXPECT_EQ(text.at(text.indexOf(QStringLiteral("[FileMasks]")) + 1), QStringLiteral("msk_P=*.txt"));
    EXPECT_EQ(text.count(QStringLiteral("[RunAsUser]")), 3);
    EXPECT_TRUE(text.contains(QStringLiteral("rap_P=pw")));
}

// Without a joined Scheduler page the entry has to start the companion itself, so the test lets a
// real script run and reads back its arguments.
TEST_F(OptionsEntry, InstallSchedulerSwitch_WithoutTheSchedulerPage_StartsTheCompanionBesideTheProgram) {
    // The companion beside the program is a script that records how it was started.
    const QString bin = dir_.filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    const QString record = dir_.filePath(QStringLiteral("companion-args"));
    {
        QFile companion(bin + QStringLiteral("/quorvanta-service"));
        ASSERT_TRUE(companion.open(QIODevice::WriteOnly));
        companion.write("#!/bin/sh\necho \"$@\" > '" + record.toUtf8() + ".part' && mv '" + record.toUtf8() + ".part' '" +
                        record.toUtf8() + "'\n");
        companion.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    TConfigLocations locations = ConfigLocations();
    // The companion is looked for beside the program file, so the program's path is moved into the
    // script's folder before the window is made.
    locations.ProgramFile = bin + QStringLiteral("/quorvanta");
    SetConfigLocations(locations);
    const TAutostartPlaces savedPlaces = AutostartPlaces();
    // The first place is created as a plain file on the next line, so no entry can be made below
    // it and the autostart entry has to go to the second place. Both lie in the test's folder,
    // which keeps the real autostart folders out of it.
    SetAutostartPlaces({dir_.filePath(QStringLiteral("machine-is-a-file")), dir_.filePath(QStringLiteral("autostart"))});
    QFile(dir_.filePath(QStringLiteral("machine-is-a-file"))).open(QIODevice::WriteOnly);

    TFSyncMainWindow& w = show({QStringLiteral("/INSTALLSCHEDULER")});
    QElapsedTimer clock;
    clock.start();
    // Events have to be pumped while waiting, since the switch's work runs from timers of the
    // window.
    while (!QFile::exists(record) && clock.elapsed() < 30000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    QFile recorded(record);
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    EXPECT_EQ(recorded.readAll().trimmed(), QByteArray("/TIMERASAPP /M"));
    EXPECT_TRUE(RunValueExists());
    EXPECT_EQ(w.PageControl1->currentWidget(), w.tsScheduler);
    // The places are process-wide and not covered by TearDown, so the test puts them back itself.
    SetAutostartPlaces(savedPlaces);
}

}  // namespace

namespace {

// The name under which the mock gets the unit and under which its state is queried; both must
// match what the page uses.
const QString kServiceUnit = QStringLiteral("quorvanta-service.service");

// The background scheduler's ends of both pipes: the records they received.
class TSchedulerPipeEnds {
public:
    // Plays the background scheduler for the pipe client: each server decodes what it receives and
    // files the message under its pipe's index. The handler takes i by value, because the loop
    // variable is gone when messages arrive, and takes the lock so that it may run on another
    // thread than Count(). Records that cannot be decoded are dropped.
    TSchedulerPipeEnds() {
        for (int i = 0; i < 2; ++i) {
            Servers[i].SetPipeName(QString::fromLatin1(i == 0 ? MainPipeName : SecondaryPipeName));
            Servers[i].OnPipeMessage = [this, i](uint32_t, const QByteArray& Message) {
                std::lock_guard lock(Lock);
                TSyncCommRecord r;
                if (r.Decode(Message.constData(), Message.size())) Received[i].push_back(r.Msg);
            };
        }
    }
    // Nothing listens before this call, so a test can first check the behaviour without a
    // scheduler. If the main pipe fails, the secondary one is not opened.
    bool Activate() { return Servers[0].Activate() && Servers[1].Activate(); }
    // How often Msg arrived on pipe 0 (main) or 1 (secondary).
    int Count(int Pipe, TSyncCommMessages Msg) {
        std::lock_guard lock(Lock);
        return int(std::count(Received[Pipe].begin(), Received[Pipe].end(), Msg));
    }
    TPipeServer Servers[2];
    std::mutex Lock;
    // Kept in order of arrival and not cleared, so counts add up over a whole test. Access needs
    // Lock.
    std::vector<TSyncCommMessages> Received[2];
};

// The entry joined to the Scheduler page's service control, which reaches systemd on a private bus.
class OptionsEntryWithService : public OptionsEntry {
protected:
    std::unique_ptr<testservers::TPrivateBus> bus;
    std::unique_ptr<testservers::TSystemdMock> systemd;
    std::unique_ptr<TSystemdUnitsDBus> units;
    std::unique_ptr<TSchedulerPage> page;
    QTemporaryDir unitFolder;
    // The command lines given to StartProgram, and the warnings the page wanted to show.
    QStringList started, warnings;

    void SetUp() override {
        OptionsEntry::SetUp();
        // The bus must exist first: the mock registers on it, and the unit control connects to its
        // address.
        bus = std::make_unique<testservers::TPrivateBus>();
        systemd = std::make_unique<testservers::TSystemdMock>(*bus);
        units = std::make_unique<TSystemdUnitsDBus>(bus->Address());
        // An existing folder stands for a user who may start and stop units. A test takes that
        // right away by naming a folder that does not exist.
        SetSystemdUnitFolder(unitFolder.path());
    }
    void TearDown() override {
        // Order matters: the client goes first, then the service control threads are waited for,
        // as they use their own connections to the bus. The page goes before units, to which it
        // holds a plain pointer, then the mock and the bus, and the window last through the base
        // TearDown.
        FreeSyncPipeClient();
        EXPECT_TRUE(pumpUntil([] { return TSchedulerPage::ServiceControlThreadsRunning() == 0; }));
        page.reset();
        units.reset();
        systemd.reset();
        bus.reset();
        SetSystemdUnitFolder(QString());
        OptionsEntry::TearDown();
    }
    // The window's Scheduler page, joined as the program joins it; the companion's install
    // registers the unit.
    TSchedulerPage& join(TFSyncMainWindow& W) {
        // To be called after show() and before events are pumped, so that work started by a switch
        // finds the page already joined. The fixture owns the page.
        page = std::make_unique<TSchedulerPage>(W);
        page->Units = units.get();
        // Starting and stopping the unit run on threads of their own, each with its own connection.
        const QString address = bus->Address();
        // The address is captured by value, so a thread that calls this does not touch the
        // fixture's members.
        page->MakeUnits = [address] { return std::unique_ptr<ISystemdUnits>(std::make_unique<TSystemdUnitsDBus>(address)); };
        page->CompanionPath = QStringLiteral("/opt/q/quorvanta-service");
        // Nothing is really started. An "/INSTALL" call makes the unit known to the mock, just as
        // the real companion would register it, so that a following start can succeed. value(0)
        // gives an empty text for an empty list.
        page->StartProgram = [this](const QString& Program, const QStringList& Args) {
            started << (QStringList{Program} + Args).join(u' ');
            if (Args.value(0) == QStringLiteral("/INSTALL")) systemd->AddUnit(kServiceUnit);
            return true;
        };
        page->ShowWarning = [this](const QString& Text) { warnings << Text; };
        JoinSchedulerPage(W, *page);
        return *page;
    }
    bool unitRunning() {
        bool running = false;
        // A failed query counts as not running, so this can be polled before the unit exists.
        return units->QueryUnit(QString(), kServiceUnit, running) == 0 && running;
    }
    static bool pumpUntil(const std::function<bool()>& Done) {
        QElapsedTimer clock;
        clock.start();
        // Events are processed on the window's thread, which timers and queued results need. The
        // condition is evaluated once more on return, so the result reflects the state at the end
        // and not just the elapsed time.
        while (!Done() && clock.elapsed() < 60000) {
            QApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(10);
        }
        return Done();
    }
    // A value under the program's key of the current user; -1 when it is not there.
    static int64_t stamp(const char* Name) {
        TAnsiRegistry reg;
        reg.SetRootKey(HKEY_CURRENT_USER);
        if (!reg.OpenKeyReadOnly("Software\\" + ProductFolderName.toLatin1()) || !reg.ValueExists(Name)) return -1;
        // The cast through uint32_t makes every stored value non-negative: a stored -1 would come
        // back as 4294967295. That keeps -1 free for a missing value.
        return uint32_t(reg.ReadInteger(Name));
    }
    // Removes both values, so that stamp() returns -1 until the code under test writes them again.
    static void clearStamps() {
        TAnsiRegistry reg;
        reg.SetRootKey(HKEY_CURRENT_USER);
        if (!reg.OpenKey("Software\\" + ProductFolderName.toLatin1(), true)) return;
        reg.DeleteValue("ServiceRunning");
        reg.DeleteValue("BackgroundSchedulerRunning");
    }
};

TEST_F(OptionsEntryWithService, InstallServiceSwitch_InstallsWithoutAnAccountAndStartsTheUnit) {
    const TAutostartPlaces savedPlaces = AutostartPlaces();
    // As in the companion test, the first place is a plain file, so the autostart entry must end
    // up in the second.
    SetAutostartPlaces({dir_.filePath(QStringLiteral("machine-is-a-file")), dir_.filePath(QStringLiteral("autostart"))});
    QFile(dir_.filePath(QStringLiteral("machine-is-a-file"))).open(QIODevice::WriteOnly);
    TFSyncMainWindow& w = show({QStringLiteral("/INSTALLSERVICE")});
    TSchedulerPage& p = join(w);
    int accountDialogs = 0;
    // Counts the calls and answers with a cancel. The switch has to manage without this dialog.
    p.AskServiceAccount = [&](QString&, QString&, QString&) {
        ++accountDialogs;
        return false;
    };
    // The install adds the unit to the mock and the start then makes it active, so waiting for a
    // running unit covers both steps.
    EXPECT_TRUE(pumpUntil([&] { return unitRunning(); }));
    // The empty "/USER=" shows that the service was installed without an account, and the list has
    // one entry, so the companion was called once.
    EXPECT_EQ(started, QStringList{QStringLiteral("/opt/q/quorvanta-service /INSTALL /USER=")});
    EXPECT_EQ(accountDialogs, 0);
    EXPECT_TRUE(systemd->CalledMethods().contains(QStringLiteral("StartUnit")));
    EXPECT_TRUE(RunValueExists());
    EXPECT_EQ(w.PageControl1->currentWidget(), w.tsScheduler);
    // "Install Service..." asks for the account again afterwards.
    p.btInstallClick();
    // The suppressed dialog applies to the switch alone; the button must ask as usual.
    EXPECT_EQ(accountDialogs, 1);
    SetAutostartPlaces(savedPlaces);
}

TEST_F(OptionsEntryWithService, BeforeTheInstaller_TheServiceStopsOrTheSchedulerIsToldToEnd) {
    show();
    join(window());
    // An installation with the companion: the window talks to it over the pipes.
    page->Page().NTServiceCapable = true;
    // Creates the window's end of the pipes. TearDown frees it, before the bus and the page go.
    ASSERT_TRUE(CreateSyncPipeClient());

    // Neither a service nor a background scheduler: "BackgroundSchedulerRunning" 0.
    entry().StopSchedulersBeforeUpdate();
    EXPECT_EQ(stamp("BackgroundSchedulerRunning"), 0);
    // -1 means that the value was not written at all, which differs from the 0 for the scheduler.
    EXPECT_EQ(stamp("ServiceRunning"), -1);

    TSchedulerPipeEnds scheduler;
    // From here on a background scheduler answers, which is what changes the outcome compared with
    // the first call above.
    ASSERT_TRUE(scheduler.Activate());
    systemd->AddUnit(kServiceUnit);
    const QString noFolder = dir_.filePath(QStringLiteral("no-unit-folder"));
    // EndMessages is a running total because the received lists are not cleared: the stopped
    // service adds none (0), the service that cannot be stopped adds one per pipe (1), and the
    // scheduler without a service adds another (2).
    const struct {
        const char* What;
        bool Running;
        QString UnitFolder;  // not there: this user cannot start or stop units
        bool Stops;          // "Stop Service" clicked
        int EndMessages;     // msgEndTimerProcess on each pipe so far
        bool ServiceStamp, SchedulerStamp;
    } cases[] = {
        {"a running service that can be stopped", true, unitFolder.path(), true, 0, true, false},
        {"a running service this user cannot stop", true, noFolder, false, 1, true, false},
        {"a background scheduler and no service", false, unitFolder.path(), false, 2, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // Without this the values written in the case before would satisfy the checks of this one.
        clearStamps();
        SetSystemdUnitFolder(c.UnitFolder);
        systemd->SetActiveState(kServiceUnit, c.Running ? QStringLiteral("active") : QStringLiteral("inactive"));
        // Forgets earlier calls, so that a StopUnit from the first case is not taken for one of
        // this case.
        systemd->ClearCalls();
        entry().StopSchedulersBeforeUpdate();
        EXPECT_EQ(systemd->CalledMethods().contains(QStringLiteral("StopUnit")), c.Stops);
        if (c.Stops) {
            EXPECT_FALSE(unitRunning());
        }
        // Messages arrive asynchronously, so the test waits until at least the expected number is
        // there. The exact comparison that follows then catches one too many.
        EXPECT_TRUE(pumpUntil([&] {
            return scheduler.Count(0, msgEndTimerProcess) >= c.EndMessages &&
                   scheduler.Count(1, msgEndTimerProcess) >= c.EndMessages;
        }));
        EXPECT_EQ(scheduler.Count(0, msgEndTimerProcess), c.EndMessages);
        EXPECT_EQ(stamp("ServiceRunning") > 0, c.ServiceStamp);
        EXPECT_EQ(stamp("BackgroundSchedulerRunning") > 0, c.SchedulerStamp);
        // Stricter than the check above: with a running service the scheduler's value must be
        // absent, not merely 0.
        if (c.Running) {
            EXPECT_EQ(stamp("BackgroundSchedulerRunning"), -1);
        }
    }
}

TEST_F(OptionsEntryWithService, InstallSchedulerSwitch_TurnsAutostartOnAndTheStartedCompanionGetsStartTimer) {
    const TAutostartPlaces savedPlaces = AutostartPlaces();
    SetAutostartPlaces({dir_.filePath(QStringLiteral("machine-is-a-file")), dir_.filePath(QStringLiteral("autostart"))});
    QFile(dir_.filePath(QStringLiteral("machine-is-a-file"))).open(QIODevice::WriteOnly);
    TFSyncMainWindow& w = show({QStringLiteral("/INSTALLSCHEDULER")});
    // The switch has scheduled its work but not done it yet, so the page can still be joined and
    // its hooks replaced before the timer fires.
    EXPECT_TRUE(w.AutostartTimer->isActive());
    TSchedulerPage& p = join(w);
    p.Page().NTServiceCapable = true;
    ASSERT_TRUE(CreateSyncPipeClient());
    // The companion, once started, brings up the background scheduler's pipes.
    TSchedulerPipeEnds scheduler;
    // Replaces the hook set by join(). Opening the pipes at this moment imitates a companion that
    // is reachable only after it was started, so the start message can arrive only if it is sent
    // after the start.
    p.StartProgram = [&](const QString& Program, const QStringList& Args) {
        started << (QStringList{Program} + Args).join(u' ');
        return scheduler.Activate();
    };
    // Either pipe will do, as the test does not fix which one carries the message.
    EXPECT_TRUE(pumpUntil([&] { return scheduler.Count(0, msgStartTimer) + scheduler.Count(1, msgStartTimer) > 0; }));
    EXPECT_EQ(started, QStringList{QStringLiteral("/opt/q/quorvanta-service /TIMERASAPP /M")});
    EXPECT_TRUE(RunValueExists());
    // The autostart choice has to show in three places: the program settings here, the Scheduler
    // page's check box and its scheduler choice below.
    EXPECT_EQ(entry().Options().cbAutostart->currentIndex(), 1);
    EXPECT_EQ(w.PageControl1->currentWidget(), w.tsScheduler);
    EXPECT_TRUE(p.cbAutostart2->isChecked());
    EXPECT_EQ(p.cbScheduler->currentText(), QStringLiteral("Background Scheduler"));
    SetAutostartPlaces(savedPlaces);
}

TEST_F(OptionsEntry, AMissingRsyncProgram_IsFetchedOrChosenThroughTheProgramSettings) {
    show();
    TFOptions& dialog = entry().Options();
    QStringList opened, dialogs;
    dialog.OpenInShell = [&](const QString& Target) { opened << Target; };
    const QString rsync = dir_.filePath(QStringLiteral("rsync"));
    // An empty file is enough, since it only has to exist at the chosen path.
    QFile(rsync).open(QIODevice::WriteOnly);
    dialog.ChooseFile = [&](const QString& Title, const QString& Start, const QString&) {
        dialogs << Title + u'|' + Start;
        return rsync;
    };
    // The path is process-wide state that each case changes, so it is put back at the end.
    const QString saved = AppState().RsyncExePath();
    const QString missing = dir_.filePath(QStringLiteral("nowhere/rsync"));
    // Choice 1 opens the download page and the connect then fails with the error; choice 2 opens
    // the file dialog, and after Yes to the retry the connect goes on with the chosen file.
    const struct {
        const char* What;
        int Choice;
        int Retry;
        QStringList Opened, Dialogs;
        bool Connects;
    } cases[] = {
        {"the download page, no retry", 1, IDNO, {TFOptions::RsyncDownloadAddress}, {}, false},
        {"the file dialog, retried", 2, IDYES, {}, {QStringLiteral("Find rsync|/usr/bin")}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // The folder "nowhere" does not exist, so each case starts with a missing program, even
        // after the one before has set a path.
        AppState().SetRsyncExePath(missing);
        opened.clear();
        dialogs.clear();
        // The choice comes from the inherited queue and the retry question from BoxAnswer, so both
        // must be set before FTPConnect asks.
        input_.ChoiceAnswers = {c.Choice};
        input_.BoxAnswer = c.Retry;
        TdmSyncFTP_RSync side(false, nullptr);
        QString error;
        // The failure is reported by an exception. Its text is kept so that one comparison below
        // can serve both outcomes, with an empty text for success.
        try {
            side.FTPConnect(0, false, true);
        } catch (const std::exception& E) {
            error = QString::fromUtf8(E.what());
        }
        EXPECT_EQ(opened, c.Opened);
        EXPECT_EQ(dialogs, c.Dialogs);
        if (c.Connects) {
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
            // The chosen path must arrive in the running program, in the stored settings and in
            // the dialog's edit field; otherwise a later close could store an outdated one.
            EXPECT_EQ(AppState().RsyncExePath(), rsync);
            EXPECT_EQ(ReadSetting(QStringLiteral("RsyncPath"), QStringLiteral("Main")), rsync);
            EXPECT_EQ(dialog.edRsyncPath->text(), rsync);
        } else {
            EXPECT_EQ(error, QStringLiteral("rsync not found (") + missing + u')');
        }
    }
    AppState().SetRsyncExePath(saved);
}

}  // namespace
