/*
 * Edits a profile held in an INI file of its own with the main window's profile dialog, then
 * writes the result back to that file. A local guard first copies the store pointers, settings
 * path, current profile and save hook. Only then are they switched to the remote file and the
 * dialog run. The guard's destructor undoes the switch on each return after that.
 */
#include "app/window/remote_profile_editor.h"

#include "app/app_profile.h"
#include "app/sync_main.h"
#include "app/window/main_window.h"
#include "app/window/profile_management.h"
#include "dialogs/profile_settings_dialog.h"
#include "foundation/date_time.h"
#include "foundation/ini_file.h"
#include "foundation/settings_store.h"

#include <memory>

bool TRemoteProfileEditor::EditRemoteProfile(const QString& IniPath, const QString& ProfileName, QString& EditedName) {
    TMainProfileManagement* profiles = W.Profiles.get();
    if (!profiles || !profiles->FJob) return false;
    std::shared_ptr<TZQMemIniFile> remote;
    try {
        remote = std::make_shared<TZQMemIniFile>(IniPath);
    } catch (const std::exception&) {
        return false;
    }

    // Everything the edit changes of this program goes back however it ends.
    struct TRestore {
        TFSyncMainWindow& W;
        TMainProfileManagement& Profiles;
        TZQIniPtr Write = ZQUseIniWrite.load();
        TZQIniPtr Read = ZQUseIniRead;
        QString Path = SettingsIniPath();
        QString Current = W.Main.CurrentProfileName;
        QStringList ShutDownProfiles = W.Main.ForShutDownProfiles;
        std::function<bool(tProfile&, QString*)> SaveProfile = Profiles.SaveProfile;
        ~TRestore() {
            Profiles.SaveProfile = SaveProfile;
            Profiles.EditingRemotely = false;
            ZQUseIniWrite.store(Write);
            ZQUseIniRead = Read;
            SetSettingsIniPath(Path);
            W.Main.ForShutDownProfiles = ShutDownProfiles;
            W.Main.CurrentProfileName = Current;
            // Runs after the store and path are back, so the list is rebuilt from the local
            // settings and not from the remote file.
            W.UpdateProfileList(Current, false, true, LocalNow(), false, false);
            if (!Current.isEmpty()) Profiles.ShowCurrentProfile(Current);
        }
    } restore{W, *profiles};

    ZQUseIniWrite.store(remote);
    ZQUseIniRead = remote;
    SetSettingsIniPath(IniPath);
    profiles->EditingRemotely = true;
    if (ProfileName.isEmpty())
        profiles->MakeEmpty(true);
    else
        profiles->ShowCurrentProfile(ProfileName);

    bool stored = false;
    QString storedName;
    // Wraps the saved hook and notes the name only when the store succeeded, so EditedName is the
    // name actually saved, which may differ from ProfileName.
    profiles->SaveProfile = [&](tProfile& P, QString* Error) {
        const bool ok = restore.SaveProfile(P, Error);
        if (ok) {
            stored = true;
            storedName = P.Name;
        }
        return ok;
    };
    const int result = profiles->ShowEditor();
    // A non-zero dialog result is not enough: without a successful save there is nothing to write.
    if (result == 0 || !stored) return false;
    try {
        std::lock_guard hold(SettingsIniMutex());
        remote->UpdateFile();
    } catch (const std::exception&) {
        return false;
    }
    EditedName = storedName;
    return true;
}
