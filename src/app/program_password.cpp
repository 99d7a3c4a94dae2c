// The program password: asked once at start-up when it protects starting the program; when it
// protects only the editing of profiles the configuration becomes read-only.
#include "app/sync_main.h"

#include "foundation/message_helpers.h"
#include "foundation/password_scrambling.h"
#include "foundation/question_host.h"
#include "foundation/registry.h"
#include "profile/profile_storage.h"

void TFSyncMain::CheckProgramPassword() {
    ProgramPassword.clear();
    ProtectEditingProfiles = false;
    ProtectStartingProgram = false;
    int type = 0;
    bool found = false;
    try {
        TAnsiRegistry reg;
        reg.SetRootKey(HKEY_CURRENT_USER);
        if (reg.OpenKeyReadOnly("Software\\Quorvanta") && reg.ValueExists("ProgramPassword")) {
            ProgramPassword = UnscrambleSecret(reg.ReadString("ProgramPassword"));
            found = true;
            if (reg.ValueExists("PasswordType")) type = reg.ReadInteger("PasswordType");
        }
    } catch (const std::exception&) {
        // Registry trouble leaves the settings values to decide.
    }
    if (!found) {
        ProgramPassword = UnscrambleSecret(ReadSettingA(QStringLiteral("MiscFlag1"), QStringLiteral("Main")));
        bool ok = false;
        type = ReadSetting(QStringLiteral("MiscFlag2"), QStringLiteral("Main")).trimmed().toInt(&ok);
        if (!ok) type = 0;
    }
    ProtectEditingProfiles = (type & 1) != 0;
    ProtectStartingProgram = (type & 2) != 0;
    if (ProgramPassword.isEmpty()) return;

    if (ProtectStartingProgram) {
        bool ok = false;
        QString answer;
        InputPasswordMode = true;
        GetInputDlg(QStringLiteral("You must enter a password to start this program."), 50, ok, answer);
        InputPasswordMode = false;
        // Without anybody to ask the input is never confirmed, which counts as Cancel.
        if (!ok || answer != ProgramPassword) {
            if (ok) ESCWarning(QStringLiteral("Incorrect password."), false);
            CloseAppNow = true;
            SetExitStatus(exitNothingDone);
        }
    } else if (ProtectEditingProfiles) {
        ConfigurationReadOnly = true;
    }
}
