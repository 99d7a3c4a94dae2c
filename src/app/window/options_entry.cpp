/*
 * Connects menu and toolbar actions to handlers that change the program-wide settings, the
 * password protection and the running schedulers. The settings dialog is built on first use by
 * Options(), so code that can run before then tests FOptions and falls back to the values in
 * Window.Main. Changed values go through WriteSetting and are put on disk by FlushSettingsFile.
 * The read-only state lives in the globals ConfigurationReadOnly and ConfigWritable, and
 * HandlePrefsReadOnly has to run after they change so that the controls follow. Schedulers in
 * other processes hear of changes through QarnCommand.
 */
#include "app/window/options_entry.h"

#include "app/autostart.h"
#include "app/program_update.h"
#include "app/sync_main.h"
#include "app/window/main_window.h"
#include "backends/rsync/rsync_backend.h"
#include "dialogs/email_settings_dialog.h"
#include "foundation/date_time.h"
#include "foundation/ini_file.h"
#include "foundation/message_helpers.h"
#include "foundation/password_scrambling.h"
#include "foundation/program_texts.h"
#include "foundation/protocol_log.h"
#include "foundation/question_host.h"
#include "foundation/registry.h"
#include "foundation/settings_store.h"
#include "foundation/shell_execute.h"
#include "foundation/text_file.h"
#include "profile/app_state.h"
#include "profile/profile_storage.h"
#include "scheduler/sync_comm.h"
#include "run/sync_email.h"
#include "app/app_profile.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStandardItem>
#include <QStatusBar>
#include <QToolBar>
#include <QTabWidget>
#include <QThread>
#include <QVBoxLayout>

namespace {

const QString kMain = QStringLiteral("Main");
// Relative to HKEY_CURRENT_USER, the root that StoreProgramPassword selects before opening the
// key.
const QByteArray kPasswordKey = "Software\\Quorvanta";

// The sections a merge takes over, in this order.
const char* const kMergedSections[] = {"Main",        "Profiles",      "BaseFolderItems",       "FileMasks",
                                       "ExcludeMasks", "Reports",       "FolderMasks",           "MoveDeletedFilesInto",
                                       "MoveDeletedFilesIntoR", "ExecuteBefore", "ExecuteAfter", "IntermediateRightPath"};

// The open flag makes a second call do nothing. The value of IOResult is dropped, so a failed
// close is not reported from here.
void stopIndyLogging() {
    if (!ThreadLogOpen) return;
    ThreadLog.Close();
    IOResult();
    ThreadLogOpen = false;
}

// The password and the two protections in one small dialog.
bool askPasswordOptionsDialog(QWidget* Parent, QString& Password, bool& ProtectStarting, bool& ProtectEditing) {
    QDialog dialog(Parent);
    dialog.setObjectName(QStringLiteral("FPasswordOptions"));
    dialog.setWindowTitle(AppState().ProductNameText());
    auto* l = new QVBoxLayout(&dialog);
    l->addWidget(new QLabel(txtEnterPasswordFor(), &dialog));
    auto* edit = new QLineEdit(Password, &dialog);
    edit->setObjectName(QStringLiteral("edPassword"));
    edit->setEchoMode(QLineEdit::Password);
    // The same 50 is passed to GetInputDlg in inputPassword; change both together, so that a
    // password set here can also be entered there.
    edit->setMaxLength(50);
    l->addWidget(edit);
    auto* group = new QGroupBox(QStringLiteral("Use Password To:"), &dialog);
    auto* gl = new QVBoxLayout(group);
    auto* starting = new QCheckBox(QStringLiteral("Protect Starting The Program"), group);
    starting->setObjectName(QStringLiteral("cbProtectStarting"));
    starting->setChecked(ProtectStarting);
    auto* editing = new QCheckBox(QStringLiteral("Protect Editing Profiles"), group);
    editing->setObjectName(QStringLiteral("cbProtectEditing"));
    editing->setChecked(ProtectEditing);
    gl->addWidget(starting);
    gl->addWidget(editing);
    l->addWidget(group);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    l->addWidget(buttons);
    // Cancel returns before the three references are written, so the caller's values stay as they
    // were.
    if (dialog.exec() != QDialog::Accepted) return false;
    Password = edit->text();
    ProtectStarting = starting->isChecked();
    ProtectEditing = editing->isChecked();
    return true;
}

// A masked input through the program's input box.
bool inputPassword(const QString& Prompt, QString& Answer) {
    // The answer is cleared first so that text from an earlier prompt cannot be taken for a new
    // one; ok is what tells Cancel from an entered answer.
    bool ok = false;
    Answer.clear();
    // A global switch, set only around this one call. Left on, it would also apply to later input
    // boxes that do not ask for a password.
    InputPasswordMode = true;
    GetInputDlg(Prompt, 50, ok, Answer);
    InputPasswordMode = false;
    return ok;
}

}  // namespace

// The window is the QObject parent and so owns this object. The constructor creates the actions,
// puts them into those menus and bars that exist, and fills the replaceable functions that have a
// default; the service and remote path functions stay empty, which is why their callers test them
// first.
TOptionsEntry::TOptionsEntry(TFSyncMainWindow& AWindow) : QObject(&AWindow), Window(AWindow) {
    setObjectName(QStringLiteral("OptionsEntry"));
    for (QAction* a : {Window.acProgramOptions, Window.Options})
        if (a) connect(a, &QAction::triggered, this, [this] { acProgramOptionsExecute(); });
    // The action becomes a child of the window, with an object name, so it can be found by name
    // like the window's other actions, and it is registered with the window even when no menu
    // shows it.
    auto make = [this](const char* Name, const QString& Caption) {
        auto* a = new QAction(Caption, &Window);
        a->setObjectName(QString::fromLatin1(Name));
        Window.addAction(a);
        return a;
    };
    acPassword = make("acPassword", QStringLiteral("Password Protection..."));
    connect(acPassword, &QAction::triggered, this, [this] { acPasswordExecute(); });
    acEnableEditing = make("acEnableEditing", QStringLiteral("Enable Editing..."));
    connect(acEnableEditing, &QAction::triggered, this, [this] { acEnableEditingExecute(); });
    tbEnableEditing = make("tbEnableEditing", QStringLiteral("Enable Editing"));
    connect(tbEnableEditing, &QAction::triggered, this, [this] { acEnableEditingExecute(); });
    acCheckForUpdate = make("acCheckForUpdate", QStringLiteral("Check For Update..."));
    connect(acCheckForUpdate, &QAction::triggered, this, [this] { acCheckForUpdateExecute(); });
    btRunAsAdmin = make("btRunAsAdmin", QStringLiteral("Run As root"));
    connect(btRunAsAdmin, &QAction::triggered, this, [this] { btRunAsAdminClick(); });
    // Both are inserted before the same entry, so the menu reads acPassword, acEnableEditing,
    // mnMonitoringTool.
    if (Window.mnAreas) {
        Window.mnAreas->insertAction(Window.mnMonitoringTool, acPassword);
        Window.mnAreas->insertAction(Window.mnMonitoringTool, acEnableEditing);
    }
    if (Window.mnHelp) Window.mnHelp->addAction(acCheckForUpdate);
    if (Window.ElToolbar1) Window.ElToolbar1->addAction(tbEnableEditing);

    AskPasswordOptions = [this](QString& Password, bool& Starting, bool& Editing) {
        return askPasswordOptionsDialog(&Window, Password, Starting, Editing);
    };
    // Deliberately a replaceable function: CheckEmailSettings calls it without testing it, so it
    // must not be left empty.
    ShowEmailSettings = [this] { ShowEmailSettingsDialog(&Window); };
    // A missing rsync program: the rsync back-end's two choices are this dialog's operations.
    RsyncDownloadHook = [this] { Options().btRsyncDownloadClick(); };
    RsyncPathHook = [this] { Options().btRsyncPathClick(); };
    // Both file dialogs open in the folder of the current settings file. The one for writing does
    // not ask about overwriting, because picking an existing file is an ordinary case when
    // rgPrefsLocationClick switches the configuration to it.
    ChooseSettingsFile = [this](const QString& Title, bool MustExist) {
        const QString start = QFileInfo(SettingsIniPath()).absolutePath();
        return MustExist ? QFileDialog::getOpenFileName(&Window, Title, start, QStringLiteral("All Files (*)"))
                         : QFileDialog::getSaveFileName(&Window, Title, start, QStringLiteral("All Files (*)"),
                                                        nullptr, QFileDialog::DontConfirmOverwrite);
    };
}

// The two rsync hooks are not members and their lambdas hold this object, so they are emptied
// here; a later call would otherwise reach a destroyed object.
TOptionsEntry::~TOptionsEntry() {
    RsyncDownloadHook = nullptr;
    RsyncPathHook = nullptr;
    delete FOptions;
}

// Creating the dialog has a lasting effect: from then on StorePrefs takes its values from the
// dialog's controls instead of Window.Main. Code that calls this only to reach one control must
// therefore leave the others showing valid settings.
TFOptions& TOptionsEntry::Options() {
    if (!FOptions) FOptions = new TFOptions(Window.Main, this, &Window);
    return *FOptions;
}

bool TOptionsEntry::FlushSettingsFile(bool Quiet) {
    TZQIniPtr ini = ZQUseIniWrite.load();
    // Loaded once into a local, so the null test and the write use the same pointer. Having no
    // file, or one that may not be written, counts as success because there is nothing to flush.
    if (!ini || !ConfigWritable) return true;
    try {
        std::lock_guard<std::recursive_mutex> guard(SettingsIniMutex());
        ini->UpdateFile();
        return true;
    } catch (const std::exception&) {
        // The guard belongs to the try block and is already released here, so the message box does
        // not hold up other threads through it.
        if (!Quiet) ESCWarning(QStringLiteral("Could not write to config file."), false);
        return false;
    }
}

// ---- Program Settings

void TOptionsEntry::acProgramOptionsExecute() {
    TFOptions& dialog = Options();
    // Set before the dialog opens, so that what runs in the dialog finds the profile selected in
    // the list as the current one.
    Window.Main.CurrentProfileName = Window.GetSelectedProfileName();
    dialog.exec();
    // The result of exec is not looked at: the flush, the log switch and the message to the
    // schedulers follow Cancel as well as OK. In an unattended run a failed write gives no
    // message.
    FlushSettingsFile(AppState().parRunUnattended);
    TFSyncMain& main = Window.Main;
    // Bit 64 of LogOptCode asks for the thread log; 70 is 64 + 4 + 2 and has it, 6 does not. With
    // the bit clear an open log is closed, unless parIndyLogging keeps it open.
    if ((main.LogOptCode & 64) != 0) {
        if (!ThreadLogOpen) main.StartIndyLogging();
    } else if (ThreadLogOpen && !main.parIndyLogging) {
        stopIndyLogging();
    }
    // Both pipes (3): the main one, then the secondary one.
    QarnCommand(msgUpdateProgramSettings, true, 3, false);
    // The lists are not rebuilt here; the flag is set before the display timer is started, so the
    // next tick finds it.
    Window.TimerUpdateLists = true;
    Window.StartDisplayTimer(250);
}

void TOptionsEntry::StoreGeneralPrefs() { Window.StoreGeneralPrefs(); }

void TOptionsEntry::StorePrefs() {
    TFSyncMain& main = Window.Main;
    // Without this test a read-only configuration would be written to, or values stored while the
    // program is already closing down.
    if (ConfigurationReadOnly || main.CloseAppNow) return;
    // Window.Main is not used as a substitute for these two: without the dialog nothing is written
    // and the stored sizes stay.
    if (FOptions) {
        WriteSetting(QStringLiteral("BufSize"), FOptions->edBufSize->text(), kMain);
        WriteSetting(QStringLiteral("MemSize"), FOptions->edMemSize->text(), kMain);
    }
    WriteSetting(QStringLiteral("WizardMode"), main.WizardMode ? QStringLiteral("Y") : QStringLiteral("N"), kMain);
    // The value is copied back to Window.Main, so memory and the stored setting agree whichever
    // source it came from.
    const int global = FOptions ? FOptions->GlobalSettingsBits() : main.GlobalSettings;
    main.GlobalSettings = global;
    WriteSetting(QStringLiteral("GlobalSettings"), QString::number(global), kMain);
    // While parLogPath is set, the log folder is not stored, so a path given that way does not
    // replace the user's stored folder.
    if (main.parLogPath.isEmpty()) {
        const QString folder = FOptions ? FOptions->edLogPath->text() : main.LogPath;
        WriteSetting(QStringLiteral("LogFolder"), folder, kMain);
    }
    // The choice is an index here but text in SUO: "5" is index 1, "10" is index 2, and anything
    // else is index 0.
    int autostart = 0;
    if (FOptions)
        autostart = FOptions->cbAutostart->currentIndex();
    else
        autostart = main.SUO == QStringLiteral("5") ? 1 : (main.SUO == QStringLiteral("10") ? 2 : 0);
    // The stored number is five times the index, so index 2 gives "10", matching SUO. A combo box
    // with no selection reports -1, which max turns into 0.
    const QString option = QString::number(5 * std::max(0, autostart));
    WriteSetting(QStringLiteral("StartupOptionV4"), option, QStringLiteral("Registry"));
    // The same value is written a second time under the registry mark; both writes have to carry
    // the same option.
    WriteSetting(QStringLiteral("StartupOptionV4"), option, SettingsRegistryMark, true, false, 0, true);
    FlushSettingsFile(true);
}

// Nothing has to happen at the change itself, since StorePrefs reads the index of cbAutostart when
// the settings are stored.
void TOptionsEntry::AutostartChoiceChanged(int Item) { (void)Item; }

// The qualified name picks the base class's version; an unqualified call would come back to this
// override without end.
uint64_t TOptionsEntry::GetEmailOptFromForm(TFOptions& Form) { return IProgramOptionsHost::GetEmailOptFromForm(Form); }

// Moves the program to another configuration. The order matters: everything is stored and flushed
// to the old place first, then the "Preferences" value is changed, and only then is the old file
// dropped and the new one opened and read.
void TOptionsEntry::rgPrefsLocationClick() {
    TFSyncMain& main = Window.Main;
    const double now = LocalNow();
    // SilentChange marks a change made by code, not by the user. Time is counted in days, so
    // 1/86400 is one second; a second click within that time is ignored.
    if (main.SilentChange || !Window.isVisible() || (now - FLastPrefsLocationClick) < 1.0 / 86400.0) return;
    TFOptions& dialog = Options();
    // 1.
    Window.StoreGeneralPrefs();
    SyncEmail().WriteToRegistry();
    if (ConfigWritable) FlushSettingsFile(AppState().parRunUnattended);
    const int choice = dialog.rgNewPrefsLocation->ItemIndex();
    // Index 4 is the user's own file. Other indexes from 0 up are stored as a short code, and a
    // negative index stores nothing but still goes on to reload the configuration.
    if (choice == 4) {
        // 2.
        const QString file = ChooseSettingsFile(QStringLiteral("Select new configuration file:"), false);
        if (file.isEmpty()) {
            // After Cancel, a stored value of at most one character is a code and not a file path,
            // so the radio group must go back to it. The index is kept plus one because 0 means
            // nothing pending: index 2 is kept as 3, and ApplyTimerSetPrefsLocation sets 2 again.
            if (ReadSetting(QStringLiteral("Preferences"), SettingsRegistryMark).size() <= 1)
                TimerSetPrefsLocation = main.PrefsRadioIndex + 1;
            FLastPrefsLocationClick = now;
            return;
        }
        WriteSetting(QStringLiteral("Preferences"), file, SettingsRegistryMark, true, false, 0, true);
        dialog.lbIniFileLocation->setText(QStringLiteral("Current config file:\r\n") + file);
        Window.statusBar()->showMessage(QStringLiteral(" Current config file: ") + dialog.lbIniFileLocation->text());
    } else if (choice >= 0) {
        // 3.
        const QString code = TFSyncMain::NewPrefsLocationItemIndexToChar(choice);
        WriteSetting(QStringLiteral("Preferences"), code, SettingsRegistryMark, true, false, 0, true);
    }
    // 4.
    dialog.lbIniFileLocation->setVisible(true);
    main.parIniFile.clear();
    // Both pointers are dropped before OpenINIFile, so that the old file is not used for the new
    // location.
    ZQUseIniRead.reset();
    ZQUseIniWrite = TZQIniPtr();
    main.ModifiedFlag = false;
    // The old location's state must not carry over, so both flags start as writable before the
    // file is opened. HandlePrefsReadOnly runs after that, to show the state that results.
    ConfigurationReadOnly = false;
    ConfigWritable = true;
    main.OpenINIFile(false);
    HandlePrefsReadOnly();
    main.ReadConfiguration(false);
    // E-mail settings were written to the old location by WriteToRegistry above; they are read
    // again here because the new location may hold others.
    SyncEmail().LoadFromRegistry();
    Window.UpdateProfileList(main.CurrentProfileName, false, true, now, false, false);
    if (SharedSyncCommRecord()) main.QarnCommandUpdateProfileList(false);
    FLastPrefsLocationClick = now;
}

// A pending choice stays pending until the dialog exists, and is applied once, since the value
// goes back to 0 at the end.
void TOptionsEntry::ApplyTimerSetPrefsLocation() {
    if (TimerSetPrefsLocation <= 0 || !FOptions) return;
    const bool silent = Window.Main.SilentChange;
    // Setting the index would otherwise count as a click and start a move of the configuration.
    // The previous value is put back, not false, because a caller may already have set it.
    Window.Main.SilentChange = true;
    FOptions->rgNewPrefsLocation->SetItemIndex(TimerSetPrefsLocation - 1);
    Window.Main.SilentChange = silent;
    TimerSetPrefsLocation = 0;
}

void TOptionsEntry::btSavePrefsClick() {
    const QString file = ChooseSettingsFile(QStringLiteral("Export All Settings To Another INI File..."), false);
    if (file.isEmpty()) return;
    // The source of the copy is the file currently written to; when none is open, an empty name is
    // passed.
    TZQIniPtr ini = ZQUseIniWrite.load();
    try {
        Window.Main.CopySettingsToNewINIFile(ini ? ini->FileName() : QString(), file);
    } catch (const std::exception& E) {
        ESCWarning(QString::fromUtf8(E.what()), false);
    }
}

// Merges key by key: a key in the chosen file is written over the setting of the same name, and
// keys the file does not have are not touched. Only the sections in kMergedSections are read.
void TOptionsEntry::btLoadPrefsClick() {
    const QString file = ChooseSettingsFile(QStringLiteral("Select configuration file to merge:"), true);
    if (file.isEmpty() || !QFileInfo(file).isFile()) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        TZQMemIniFile source(file);
        for (const char* section : kMergedSections) {
            QStringList keys;
            source.ReadSection(QByteArray(section), keys);
            for (const QString& key : keys) {
                if (key.isEmpty()) continue;
                const QByteArray name = key.toLatin1();
                WriteSettingA(name, source.ReadString(QByteArray(section), name, QByteArray()),
                              QString::fromLatin1(section));
            }
        }
    } catch (const std::exception& E) {
        // Each override cursor needs exactly one restore, and it comes before the message so that
        // the box does not appear under a wait cursor. Keys written before the exception are not
        // taken back.
        QApplication::restoreOverrideCursor();
        ESCWarning(QString::fromUtf8(E.what()), false);
        return;
    }
    QApplication::restoreOverrideCursor();
    FlushSettingsFile(false);
    ESCWarning(QStringLiteral("To complete the process, the software must now be restarted."), false);
    // Must be set before the window closes: storing on exit would put the old values in memory
    // over the merged ones.
    Window.Main.DoNotStorePrefsUponExit = true;
    // The dialog is ended first, because the merge is normally started from it and its exec loop
    // is still running.
    if (FOptions && FOptions->isVisible()) FOptions->reject();
    Window.close();
}

// ---- Protection

bool TOptionsEntry::askCurrentPassword() {
    QString answer;
    const bool ok = inputPassword(QStringLiteral("Please enter the current password before continuing."), answer);
    // The comparison is exact, including upper and lower case. Cancel and a wrong password both
    // give false, but only the wrong one gets a message.
    if (ok && answer == Window.Main.ProgramPassword) return true;
    if (ok) ESCWarning(QStringLiteral("Incorrect password."), false);
    return false;
}

void TOptionsEntry::StoreProgramPassword() {
    TFSyncMain& main = Window.Main;
    // The two protections are packed into one number: editing alone is 1, starting alone is 2,
    // both are 3, neither is 0.
    const int type = (main.ProtectEditingProfiles ? 1 : 0) + (main.ProtectStartingProgram ? 2 : 0);
    // Any text: acPasswordExecute has refused what cannot be stored exactly.
    const QByteArray scrambled = ScrambleSecret(main.ProgramPassword, true);
    try {
        TAnsiRegistry reg;
        reg.SetRootKey(HKEY_CURRENT_USER);
        if (reg.OpenKey(kPasswordKey, true)) {
            reg.WriteString("ProgramPassword", scrambled);
            reg.WriteInteger("PasswordType", type);
        }
    } catch (const std::exception&) {
        // The settings copy below still protects.
    }
    // Written whether or not the registry part succeeded, with the same scrambled bytes and,
    // below, the same type, so the two copies agree.
    WriteSettingA("MiscFlag1", scrambled, kMain, true, false, 0, true);
    WriteSetting(QStringLiteral("MiscFlag2"), QString::number(type), kMain, true, false, 0, true);
}

// The dialog works on local copies and nothing in Window.Main changes before the last step, so
// every early return leaves password and protections exactly as they were.
void TOptionsEntry::acPasswordExecute() {
    TFSyncMain& main = Window.Main;
    // 1.
    if (!main.ProgramPassword.isEmpty() && !askCurrentPassword()) return;
    // 2.
    QString password = main.ProgramPassword;
    bool starting = main.ProtectStartingProgram;
    bool editing = main.ProtectEditingProfiles;
    InputPasswordMode = true;
    const bool ok = AskPasswordOptions(password, starting, editing);
    InputPasswordMode = false;
    if (!ok) return;
    // 3.
    bool removed = false;
    // With the password unchanged, the check, the repeat and the removal question are skipped, so
    // the two protections can be changed alone.
    if (password != main.ProgramPassword) {
        // A password that would read back as another text locks its owner out at the next start.
        if (!SecretIsStorable(password)) {
            ESCWarning(SecretNotStorableMessage(QStringLiteral("The password")) +
                           QStringLiteral(" No options have been changed."),
                       false);
            return;
        }
        if (!password.isEmpty()) {
            QString again;
            // The result is not tested because the comparison below decides: whatever differs from
            // the new password ends the change.
            inputPassword(QStringLiteral("Please enter the password again for verification:"), again);
            if (again != password) {
                ESCWarning(QStringLiteral("Passwords did not match - no options have been changed."), false);
                return;
            }
        } else {
            if (!AskQuestion(QStringLiteral("Would you like to remove the password protection?"), false, false, -1))
                return;
            removed = true;
        }
    }
    // 4.
    main.ProgramPassword = password;
    main.ProtectStartingProgram = starting;
    main.ProtectEditingProfiles = editing;
    StoreProgramPassword();
    // With the password gone the configuration is opened for writing at once, and the controls are
    // enabled without a restart.
    if (removed) {
        ConfigurationReadOnly = false;
        ConfigWritable = true;
        HandlePrefsReadOnly();
    }
}

void TOptionsEntry::acEnableEditingExecute() {
    TFSyncMain& main = Window.Main;
    if (!ConfigurationReadOnly) return;
    if (!main.ProgramPassword.isEmpty() && !askCurrentPassword()) return;
    ConfigurationReadOnly = false;
    // Cleared in memory only. StoreProgramPassword is not called, so the stored type keeps the
    // protection. It has to be cleared before CheckIfPrefsReadOnly works out the state again.
    main.ProtectEditingProfiles = false;
    main.CheckIfPrefsReadOnly();
    // Still read-only means that something other than the password prevents writing.
    // CheckIfNeedToSwitchINI may then ask for the program to close, in which case the controls and
    // lists need no update.
    if (ConfigurationReadOnly) {
        main.CheckIfNeedToSwitchINI(true, false);
        if (main.CloseAppNow) {
            Window.close();
            return;
        }
    }
    HandlePrefsReadOnly();
    Window.TimerUpdateLists = true;
    Window.StartDisplayTimer(250);
}

// Brings the controls in line with ConfigurationReadOnly; call it after each change of that flag.
// Controls are found by object name, so renaming one in the window silently takes it out of this
// handling.
void TOptionsEntry::HandlePrefsReadOnly() {
    const bool writable = !ConfigurationReadOnly;
    for (const char* name : {"acEditProfile", "acNewProfile", "acRenameProfile", "acDeleteProfile", "mnSchedule",
                             "mnReplaceDrives"})
        for (QAction* a : Window.findChildren<QAction*>(QString::fromLatin1(name))) a->setEnabled(writable);
    for (const char* name : {"btPerformNew", "btEasyDeleteProfile", "btEasyEditProfile"})
        for (QWidget* w : Window.findChildren<QWidget*>(QString::fromLatin1(name))) w->setEnabled(writable);
    // Restoring stays possible while the configuration is read-only.
    for (QWidget* w : Window.findChildren<QWidget*>(QStringLiteral("btWizRestore"))) w->setEnabled(true);
    // Editing is offered only when the configuration is read-only and parIniFile is empty. The
    // menu entry is greyed otherwise, while the toolbar one disappears.
    const bool offer = ConfigurationReadOnly && Window.Main.parIniFile.isEmpty();
    acEnableEditing->setEnabled(offer);
    tbEnableEditing->setVisible(offer);
    if (!FOptions) return;
    // Only the direct children are switched: Qt disables what lies inside them along with them,
    // and the pages themselves stay enabled so they can still be opened and read.
    for (QWidget* page : {FOptions->tsStartup, FOptions->tsLogs, FOptions->tsEmail, FOptions->tsMisc, FOptions->tsAdvanced,
                          static_cast<QWidget*>(FOptions->rgLogging->Box)})
        for (QWidget* child : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) child->setEnabled(writable);
}

// ---- E-mail prompt

void TOptionsEntry::CheckEmailSettings() {
    TFSyncMain& main = Window.Main;
    // Bit 0 means notifications are on; with it clear there is nothing to ask.
    if ((main.EmailOptions & 1) == 0) return;
    TFSyncEmail& email = SyncEmail();
    email.LoadFromRegistry();
    if (!email.RecipientsText.trimmed().isEmpty()) return;
    // Bit 5 (32) only selects the wording: 33 is 32 + 1 and asks about failed backups, 1 asks
    // about the results of jobs.
    const QString question = (main.EmailOptions & (uint64_t(1) << 5))
                                 ? QStringLiteral("Would you like to be notified by email if any of your backups have failed?")
                                 : QStringLiteral("Would you like to be notified about your jobs' results by email?");
    if (AskQuestion(question + QStringLiteral("\r\n\r\nIf you choose \"No\" and you wish to re-enable it, please open the "
                                              "Program Settings Dialog  ->  Notifications and you can enable it there "
                                              "and add your email address as well."),
                    true, false, -1)) {
        ShowEmailSettings();
        return;
    }
    // "No" goes through the dialog's controls: they are filled from the current word, cbEmail is
    // cleared, and the word is built again from the form, so it is put together in the same place
    // as when the user edits it.
    TFOptions& dialog = Options();
    const bool silent = main.SilentChange;
    // Keeps the handlers of these controls from treating the filling as user input.
    main.SilentChange = true;
    dialog.SetEmailOptionsWord(main.EmailOptions);
    dialog.cbEmail->setChecked(false);
    main.SilentChange = silent;
    const uint64_t word = GetEmailOptFromForm(dialog);
    WriteSetting(QStringLiteral("EmailOptions"), QString::number(word), kMain);
}

// ---- Checks at the window's show

void TOptionsEntry::CheckNView() {
    // The desktop manager this warns about exists only on another system: nothing to ask here.
    NViewChecked = true;
}

// ---- Deferred command-line work

bool TOptionsEntry::HandleInstallationThings() {
    TFSyncMain& main = Window.Main;
    // 1.
    if (main.parUpdate) {
        // The display timer is stopped so that its ticks start no other work during the update.
        // The window closes afterwards whatever the update returned.
        Window.DisplayTimer->stop();
        DoCheckForUpdate(true);
        Window.close();
        return true;
    }
    bool done = false;
    // 3.
    if (main.parAskPasswords) {
        AskPasswordsForAllProfiles();
        done = true;
    }
    // 4.
    if (main.parInstallService || main.parInstallScheduler) {
        // "Auto-Start Background Scheduler At Desktop Log-In".
        for (QAction* a : Window.findChildren<QAction*>(QStringLiteral("cbAutostart2"))) a->setChecked(true);
        // The dialog is created here, so StorePrefs will read its auto-start control; index 1 and
        // the "5" put into SUO below stand for the same choice and must stay equal.
        TFOptions& dialog = Options();
        const bool silent = main.SilentChange;
        main.SilentChange = true;
        dialog.cbAutostart->setCurrentIndex(1);
        main.SilentChange = silent;
        EnableBackgroundSchedulerAutostart();
        main.SUO = QStringLiteral("5");
        Window.TryChangePage(Window.tsScheduler);
        for (QComboBox* c : Window.findChildren<QComboBox*>(QStringLiteral("cbScheduler")))
            c->setCurrentIndex(main.parInstallService ? 2 : 0);
        if (main.parInstallService) {
            if (InstallServiceWithoutAccount) {
                InstallServiceWithoutAccount();
                // The service manager takes a moment before the service can be started.
                for (int i = 0; i < 600 && StartServiceEnabled && !StartServiceEnabled(); ++i) {
                    QApplication::processEvents();
                    QThread::msleep(100);
                    QApplication::processEvents();
                }
                if (StartService && (!StartServiceEnabled || StartServiceEnabled())) StartService();
            }
        } else {
            // The background scheduler: connected (its companion started minimized when none answers),
            // then told to start its timer.
            if (MakeBTConnection) {
                MakeBTConnection(false, true);
                QarnCommand(msgStartTimer, true, 3, false);
            } else if (!QarnCommand(msgStartTimer, false, 3, false)) {
                // Reached only when the first message found nobody to take it; the message is then
                // sent again to the scheduler just started.
                StartBackgroundScheduler(true);
                QarnCommand(msgStartTimer, true, 3, false);
            }
        }
        Window.showMinimized();
        done = true;
    }
    return done;
}

void TOptionsEntry::AskPasswordsForAllProfiles() {
    TFSyncMain& main = Window.Main;
    // Each row makes its profile the current one. The name is put back after the catch block, so
    // the selection also returns when a profile raises an exception.
    const QString remembered = main.CurrentProfileName;
    Window.TryChangePage(Window.tsMultiple);
    const auto isRemote = [](const QString& Path) { return Path.contains(QStringLiteral("://")); };
    try {
        for (QStandardItem* row : Window.ProfileRows()) {
            const QString name = Window.ProfileNameOf(row);
            if (name.isEmpty()) continue;
            main.CurrentProfileName = name;
            std::unique_ptr<tProfile> profile = main.NewProfile(name);
            if (!profile || !profile->ReadFromRegistry(false, false)) continue;
            // Emptied before the form is filled, so credentials of the previous profile cannot
            // make this one look complete and suppress its prompt.
            main.LFTPCredentials.clear();
            main.RFTPCredentials.clear();
            main.StoreHiddenPrefixR.clear();
            if (main.ProfileSettingsForm) main.ProfileSettingsForm->WriteOptionsToForm(*profile, main);
            if (isRemote(profile->StoredLeftPath) && main.LFTPCredentials.isEmpty() && EditLeftFTPPath)
                EditLeftFTPPath(false, true);
            if (isRemote(main.StoreHiddenPrefixR + profile->StoredRightPath) && main.RFTPCredentials.isEmpty() &&
                EditRightFTPPath)
                EditRightFTPPath(false, true, false);
            // The form carries the entered credentials back into the profile, so without it, or
            // while read-only, the profile is not saved.
            if (!ConfigurationReadOnly && main.ProfileSettingsForm) {
                main.ProfileSettingsForm->ReadOptionsFromForm(*profile, main);
                profile->SaveToRegistry();
            }
        }
    } catch (const std::exception& E) {
        // The try block surrounds the whole loop, so an exception ends it and the remaining
        // profiles are not asked for.
        ESCWarning(QString::fromUtf8(E.what()), false);
    }
    main.CurrentProfileName = remembered;
    Window.UpdateProfileList(remembered, false, true, LocalNow(), false, false);
}

void TOptionsEntry::btRunAsAdminClick() {
    // The window closes only once the new process has started; if the start fails, the running
    // program stays open.
    if (ShellExecuteProcess(ProgramFilePath(), QString(), true, false, true) != NoProcessHandle) Window.close();
}

// ---- Software update

void TOptionsEntry::acCheckForUpdateExecute() {
    if (DoCheckForUpdate(false)) Window.close();
}

bool TOptionsEntry::DoCheckForUpdate(bool SilentAutoInstall) {
    TSoftwareUpdate update;
    // Whatever runs of the old program ends before the installer replaces it.
    update.StopSchedulers = [this] { StopSchedulersBeforeUpdate(); };
    // Runs after StopSchedulers is set, so it can also replace that function.
    if (PrepareUpdate) PrepareUpdate(update);
    return update.DoCheckForUpdate(SilentAutoInstall);
}

void TOptionsEntry::StopSchedulersBeforeUpdate() {
    // Both pipes (3), connecting when needed and waiting until the message went out.
    const auto endTimerProcess = [] { return QarnCommand(msgEndTimerProcess, true, 3, true); };
    const QString key = QStringLiteral("Software\\") + ProductFolderName;
    if (ServiceRunning && ServiceRunning()) {
        // The registry value has 32 bits, so only the low half of the tick count is kept.
        WriteRegistryDWord(key, QStringLiteral("ServiceRunning"), uint32_t(TickCount64()), HKEY_CURRENT_USER);
        // Stopping needs both a usable StopService and its being enabled; otherwise the message
        // over the pipes is the way left.
        if (StopServiceEnabled && StopServiceEnabled() && StopService) {
            StopService();
            // ServiceRunning is asked again on each pass, so the wait ends as soon as the service
            // has stopped. When the time runs out the function returns all the same.
            for (int i = 0; i < 100 && ServiceRunning(); ++i) {
                QApplication::processEvents();
                QThread::msleep(100);
                QApplication::processEvents();
            }
        } else {
            endTimerProcess();
        }
        return;
    }
    // Sent before the registry write, because the value written depends on whether the message was
    // delivered.
    const bool delivered = endTimerProcess();
    WriteRegistryDWord(key, QStringLiteral("BackgroundSchedulerRunning"), delivered ? uint32_t(TickCount64()) : 0,
                       HKEY_CURRENT_USER);
}
