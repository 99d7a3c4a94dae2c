// The main window's operations around the program-wide settings: the Program Settings dialog and
// what follows it, the general settings stored when the window closes, moving, exporting and
// merging the configuration, the program password and the read-only configuration it gives, the
// e-mail options word, the deferred command-line work (installing the scheduler or the service,
// asking for passwords, the update) and the software update check.
//
// The window owns one instance; it adds its actions to the window's menus and installs itself as
// the Program Settings dialog's host.
//
// GUI thread only. Failure contract: nothing raises; settings that cannot be written give "Could not
// write to config file.", wrong passwords "Incorrect password.".
#pragma once

#include "dialogs/program_options.h"

#include <QObject>
#include <QString>
#include <functional>

class QAction;
class TFSyncMainWindow;
class TSoftwareUpdate;

class TOptionsEntry : public QObject, public IProgramOptionsHost {
public:
    explicit TOptionsEntry(TFSyncMainWindow& Window);
    ~TOptionsEntry() override;

    TFSyncMainWindow& Window;
    // The dialog, made on first use and kept for the program's life.
    TFOptions& Options();
    bool HasOptions() const { return FOptions != nullptr; }

    QAction *acPassword = nullptr, *acEnableEditing = nullptr, *tbEnableEditing = nullptr,
            *acCheckForUpdate = nullptr, *btRunAsAdmin = nullptr;

    // ---- Seams: the password dialog of "Password Protection..." (false for Cancel), and the
    // update object's preparation (tests point it at their server).
    std::function<bool(QString& Password, bool& ProtectStarting, bool& ProtectEditing)> AskPasswordOptions;
    std::function<void(TSoftwareUpdate&)> PrepareUpdate;
    // The remote settings' password-only prompts of the profile editor for the left and the right
    // side (none: such profiles are left as they are).
    std::function<bool(bool, bool)> EditLeftFTPPath;
    std::function<bool(bool, bool, bool)> EditRightFTPPath;
    // The service control's operations "/INSTALLSERVICE" uses: installing the service as "Install
    // Service..." does but without the log-on account dialog (empty account and password), whether
    // "Start Service" is enabled, and clicking it. None: the switch only chooses the mode.
    std::function<void()> InstallServiceWithoutAccount;
    std::function<bool()> StartServiceEnabled;
    std::function<void()> StartService;
    // The Scheduler page's connection to the background scheduler (ForceNew, StartIfNeeded), which
    // starts the companion with "/TIMERASAPP /M" when none answers. None: the companion beside the
    // program is started so when the pipes do not answer.
    std::function<void(bool ForceNew, bool StartIfNeeded)> MakeBTConnection;
    // The service control the update uses before the installer replaces the program: whether the
    // service runs (its state read again), whether "Stop Service" is enabled, and clicking it.
    // None: no service counts as running.
    std::function<bool()> ServiceRunning;
    std::function<bool()> StopServiceEnabled;
    std::function<void()> StopService;
    // Chooses a file to open (MustExist) or to write; empty for Cancel.
    std::function<QString(const QString& Title, bool MustExist)> ChooseSettingsFile;

    // ---- Program Settings
    void acProgramOptionsExecute();
    // The dialog's host: the window stores all its general settings (which ends in StorePrefs).
    void StoreGeneralPrefs() override;
    // The program's part of the general settings the window stores when it closes: buffer and
    // memory size, wizard mode, "GlobalSettings", the log folder and the auto-start choice
    // (nothing while read-only or closing).
    void StorePrefs();
    void rgPrefsLocationClick() override;
    void btSavePrefsClick() override;
    void btLoadPrefsClick() override;
    void AutostartChoiceChanged(int Item) override;
    uint64_t GetEmailOptFromForm(TFOptions& Form) override;
    // When the stored "Preferences" value was kept after a cancelled file choice: the choice to
    // restore on the next display-timer tick (index + 1; 0 for none).
    int TimerSetPrefsLocation = 0;
    void ApplyTimerSetPrefsLocation();

    // ---- Protection
    void acPasswordExecute();
    void acEnableEditingExecute();
    void HandlePrefsReadOnly();
    // Stores password and protections in the registry and in section "Main".
    void StoreProgramPassword();

    // ---- After a profile was saved: offers the e-mail settings when notifications are on and
    // nobody receives them; No switches notifications off.
    void CheckEmailSettings();
    // Shows the e-mail settings dialog (the program's dialog unless replaced).
    std::function<void()> ShowEmailSettings;

    // ---- Checks at the window's show
    bool NViewChecked = false;
    void CheckNView();

    // ---- Deferred command-line work; true when something was done (the caller closes or not as
    // the work decided).
    bool HandleInstallationThings();
    void AskPasswordsForAllProfiles();
    void btRunAsAdminClick();

    // ---- Software update
    void acCheckForUpdateExecute();
    // True when the installer was started and the window closes.
    bool DoCheckForUpdate(bool SilentAutoInstall);
    // Before the installer starts: a running service is marked ("ServiceRunning" := the tick count)
    // and stopped ("Stop Service", waiting up to ten seconds), or told to end over both pipes when
    // it cannot be stopped here; else the background scheduler is told to end, and
    // "BackgroundSchedulerRunning" := the tick count when that was delivered, else 0.
    void StopSchedulersBeforeUpdate();

    // Writes the settings file to disk; false (after the message) when it could not be written.
    static bool FlushSettingsFile(bool Quiet);

private:
    TFOptions* FOptions = nullptr;
    double FLastPrefsLocationClick = 0;
    bool askCurrentPassword();
};
