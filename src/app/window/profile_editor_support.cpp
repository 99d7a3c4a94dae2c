// What both profile editors ask of the main window: the reset for a new profile, the presets of
// new profiles from "presets.ini", the default online credentials, editing a remote base path and
// choosing the subfolders of a profile.
#include "app/window/profile_management.h"

#include "app/app_profile.h"
#include "app/sync_main.h"
#include "app/window/main_window.h"
#include "dialogs/profile_form_transfer.h"
#include "dialogs/profile_settings_dialog.h"
#include "dialogs/small_profile_dialogs.h"
#include "dialogs/vestrel_dialog.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/basics.h"
#include "foundation/exceptions.h"
#include "foundation/long_path.h"
#include "foundation/message_helpers.h"
#include "foundation/password_scrambling.h"
#include "foundation/path_utils.h"
#include "foundation/remote_path.h"
#include "foundation/settings_store.h"
#include "foundation/string_utils.h"
#include "profile/profile_types.h"
#include "profile/sync_profile_base.h"
#include "ui/destination_caching_dialog.h"
#include "ui/subfolder_selection_dialog.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSignalBlocker>

namespace {

// Passed along when LeftDefCred and RightDefCred are read and when they are written; the two must
// agree, or the stored defaults would not be found again.
const QString kProfileEditorSupportMain = QStringLiteral("Main");

// A remote settings record as a new profile starts with it.
TFTPSettings newRemoteSettings() {
    // The empty braces value-initialise the record, so the fields not named below do not start
    // with random contents.
    TFTPSettings s{};
    s.PassiveMode = true;
    s.SSLVersion = 1;
    s.FTPFlags = 1024;
    return s;
}

// The right path with the hidden destination prefix in front.
QString withPrefix(const QString& Prefix, const QString& Path) {
    return Prefix.isEmpty() ? Path : CombinePath(Prefix, Path, u'/');
}

// The user name of credentials "user:password" (all of it without a ':' or with ':' first).
QString userOf(const QString& Credentials) {
    // The first colon counts, so a password may contain more of them: "anna:a:b" has it at 4 and
    // gives "anna". In ":pw" it stands at 0 and the text comes back whole.
    const int colon = Credentials.indexOf(u':');
    return colon <= 0 ? Credentials : Credentials.left(colon);
}

// The preset base path of a stored preset path: a trailing '?' goes, and a path then ending in a
// separator names the folder new profiles must lie below. Path loses the '?'.
QString presetBase(QString& Path) {
    // The '?' has to go before the separator is tested: "/srv/data/?" becomes "/srv/data/" and
    // names a base folder, while "/srv/data?" becomes "/srv/data" and gives an empty answer. The
    // caller's string is changed in both cases.
    if (Path.endsWith(u'?')) Path.chop(1);
    if (Path.endsWith(u'/') || Path.endsWith(u'\\')) return PathForLog(Path, false);
    return QString();
}

// The program shows windows (a display, or the offscreen platform of a test).
bool displayPresent() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

}  // namespace

// Resets the editor for a new profile. Without Totally only the name, the run labels, the disabled
// sign and the remembered profile go; with it, paths, credentials, masks and the options of the
// helper dialogs return to their start values too. ModifiedFlag is set at the end, so
// ProfileModified answers true at once for a profile that has not been saved yet.
void TMainProfileManagement::MakeEmpty(bool Totally) {
    SetGlobalCheckPoint("ME");
    Main.SilentChange = true;
    // The destructor clears the flag on every way out, an exception included. It sets false and
    // does not bring back an earlier value.
    struct TSilentEnds {
        TFSyncMain& M;
        ~TSilentEnds() { M.SilentChange = false; }
    } silentEnds{Main};
    // These two tell StoreDefCredentials that default credentials were in use. Left set from an
    // earlier new profile, they would let this one's credentials replace the stored defaults.
    rusedefcred = false;
    lusedefcred = false;
    // With no current name SaveSettingsAs sees no old profile, so it neither asks about a changed
    // name nor deletes keys.
    Main.CurrentProfileName.clear();
    Main.CurrentProfileOptString.clear();
    // Settings without a control of their own start from the defaults, not from the last profile.
    Main.StoreUnshownSettings.clear();
    SetGlobalCheckPoint("ME1");
    for (QLabel* l : {FJob->lbLastRun, FJob->lbLastRunResult, FJob->lbLastSuccess, FJob->lbLastSuccessResult})
        l->clear();
    FJob->edProfileName->clear();
    FJob->imDisabled1->hide();
    FJob->HandleDisabledUI();
    SetGlobalCheckPoint("ME3");
    if (Totally) {
        FJob->rbVestrel->setChecked(false);
        FJob->rbExactMirror->setChecked(false);
        FJob->rbMoveFiles->setChecked(false);
        FJob->rbStandardCopying->setChecked(true);
        SetGlobalCheckPoint("ME4");
        Main.LFTPCredentials.clear();
        Main.RFTPCredentials.clear();
        Main.LFTPSettingsStorage = newRemoteSettings();
        Main.RFTPSettingsStorage = newRemoteSettings();
        Main.CurrentBaseFolderSelections.clear();
        Main.LastRunStorage = 0;
        Main.LastSuccessStorage = 0;
        SetGlobalCheckPoint("ME5");
        FJob->edLeftPath->clear();
        FJob->edRightPath->clear();
        FJob->rbAllSubfolders->setChecked(true);
        FJob->cbLeftToRight->setChecked(true);
        FJob->cbRightToLeft->setChecked(false);
        FJob->cbFileMasks->setCurrentText(QStringLiteral("(all)"));
        FJob->cbExcludeMasks->setCurrentText(QStringLiteral("(none)"));
        FJob->cbCacheDestination->setChecked(false);
        Forms->FCacheDestination->cbCacheDestination->setChecked(false);
        SetGlobalCheckPoint("ME6");
        // An empty list has no entry 0 to choose. The handler is called directly, because choosing
        // an index that is already current sends no change signal.
        if (FJob->cbDestinationType->count() > 0) {
            FJob->cbDestinationType->setCurrentIndex(0);
            FJob->cbDestinationTypeClick();
        }
        SetGlobalCheckPoint("ME7");
        FJob->btDefaultsClick();
        // Set once more after btDefaultsClick, so that the remaining controls are filled silently
        // even if that call has ended the silence.
        Main.SilentChange = true;
        SetGlobalCheckPoint("ME8");
        Forms->FQarnNetworkConnections->cbConnection1->SetChecked(false);
        Forms->FQarnNetworkConnections->cbConnection2->SetChecked(false);
        Forms->FQarnNetworkConnections->WriteSettings(TNetworkConnection{}, TNetworkConnection{});
        SetGlobalCheckPoint("ME9");
        FJob->cbVolumeLabel->setChecked(false);
        Forms->FMoveSettings->rgConflict->SetItemIndex(0);
        SetGlobalCheckPoint("MEA");
        TFVestrel& v = *Forms->FVestrel;
        v.rgDateConflicts->SetItemIndex(1);
        v.rbDeletions->SetItemIndex(1);
        v.rbNewMovedFiles->SetItemIndex(1);
        SetGlobalCheckPoint("MEB");
        v.cbBothNewConflict->SetChecked(false);
        v.cbBothNewConflictCheckArchiveFlagAndTimestamp->setChecked(false);
        v.edMaxBothNewPercentage->setText(QStringLiteral("1"));
        SetGlobalCheckPoint("MEC");
        v.cbDetectUnchangedLeft->setChecked(false);
        v.cbDetectUnchangedRight->setChecked(false);
        SetGlobalCheckPoint("MED");
    }
    Main.SilentChange = false;
    Main.ModifiedFlag = true;
    SetGlobalCheckPoint("MEX");
}

// Fills the editor or the wizard from the profile "default" in presets.ini. It runs after
// MakeEmpty, whose values stand when there is no such file. usingpresetfile records only that the
// file exists; when opening or reading it fails, the method ends before it touches paths or
// credentials.
void TMainProfileManagement::LoadNewProfilePresets(bool ForWizard) {
    const QString fileName = CombinePath(PresetFolder, QStringLiteral("presets.ini"), u'/');
    usingpresetfile = LongFileExists(fileName);
    if (!usingpresetfile) return;

    std::unique_ptr<tProfile> preset;
    {
        TZQIniPtr none;
        TZQIniPtr file = OpenIniFileWithRetry(fileName, none, false, false, NewIniObject<TZQMemIniFile>);
        if (!file) return;
        // For the load the presets file is this thread's settings source; the real one comes back
        // on every way out.
        struct TSourceBack {
            // The current source is caught while this member is initialised, so the object has to
            // exist before the assignment below; made later, it would put the presets file back as
            // the real source.
            TZQIniPtr Previous = ZQUseIniRead;
            ~TSourceBack() { ZQUseIniRead = Previous; }
        } sourceBack;
        ZQUseIniRead = file;
        preset = Main.NewProfile(QStringLiteral("default"));
        if (!preset->ReadFromRegistry(false, false)) return;

        // Name, history and database paths belong to one particular profile; a new one would
        // otherwise start with those of the template.
        preset->Name.clear();
        preset->LastRunReport.clear();
        preset->LastRun = 0;
        preset->LastRunNoError = 0;
        preset->LastModified = 0;
        preset->DBLeftBasePath.clear();
        preset->DBRightBasePath.clear();
        preset->NameForDatabase.clear();

        // This comes before the options go to the form or the wizard, because presetBase takes the
        // '?' out of the stored path itself. An empty answer leaves the base path already held in
        // Main as it is.
        const QString leftBase = presetBase(preset->StoredLeftPath);
        if (!leftBase.isEmpty()) Main.LeftPresetBasePath = leftBase;
        const QString rightBase = presetBase(preset->StoredRightPath);
        if (!rightBase.isEmpty()) Main.RightPresetBasePath = rightBase;

        if (ForWizard) {
            if (WriteOptionsToWizard) WriteOptionsToWizard(*preset);
        } else {
            preset->WriteOptionsToForm(&W);
            FJob->cbDestinationTypeClick();
            // The cursor goes behind the preset text, so that typing continues the path.
            FJob->edLeftPath->setCursorPosition(int(FJob->edLeftPath->text().size()));
            FJob->edRightPath->setCursorPosition(int(FJob->edRightPath->text().size()));
        }
    }

    // This stands outside the block above, where the real settings source is back; inside it the
    // default credentials would be looked up in the presets file.
    if (IsRemotePath(preset->StoredLeftPath) && Main.LFTPCredentials.isEmpty()) {
        Main.LFTPCredentials = UnscrambleWideWithLength(ReadSetting(QStringLiteral("LeftDefCred"), kProfileEditorSupportMain));
        // Nothing is stored yet, so the password prompt asks for it. The flag below is set in
        // either case, and what was entered becomes the default when StoreDefCredentials runs.
        if (Main.LFTPCredentials.isEmpty()) EditLeftFTPPath(false, true);
        lusedefcred = true;
    }
    if (IsRemotePath(preset->StoredRightPath) && Main.RFTPCredentials.isEmpty()) {
        Main.RFTPCredentials = UnscrambleWideWithLength(ReadSetting(QStringLiteral("RightDefCred"), kProfileEditorSupportMain));
        if (Main.RFTPCredentials.isEmpty()) EditRightFTPPath(false, true, false);
        rusedefcred = true;
    }
}

// btNewClick calls this once the editor has closed, whatever the editor's result. The two flags
// limit it to sides that worked with default credentials, and empty credentials do not replace
// stored ones.
void TMainProfileManagement::StoreDefCredentials() {
    // Credentials that would read back as other ones are refused; the stored defaults stay.
    const auto store = [](const QString& Name, const QString& Credentials) {
        if (SecretIsStorable(Credentials))
            WriteSetting(Name, ScrambleWideWithLength(Credentials, true), kProfileEditorSupportMain);
        else
            ESCWarning(SecretNotStorableMessage(QStringLiteral("The default user name and password")) +
                           QStringLiteral(" The defaults stored before are kept."),
                       false);
    };
    if (lusedefcred && !Main.LFTPCredentials.isEmpty()) store(QStringLiteral("LeftDefCred"), Main.LFTPCredentials);
    if (rusedefcred && !Main.RFTPCredentials.isEmpty()) store(QStringLiteral("RightDefCred"), Main.RFTPCredentials);
}

// Joins path and credentials into one URL, hands it to the EditRemoteUrl hook and splits the
// answer again. Without the hook the URL comes back unchanged. The result tells whether the hook
// reported browsing, not whether anything was edited.
bool TMainProfileManagement::EditLeftFTPPath(bool Browse, bool GetPasswordOnly) {
    (void)Browse;
    const bool autoResume = FJob->cbAutoResume->isChecked();
    bool browsed = false;
    const QString url = InsertCredentialsIntoURL(FJob->edLeftPath->text(), Main.LFTPCredentials);
    const QString edited = EditRemoteUrl ? EditRemoteUrl(url, false, GetPasswordOnly, browsed) : url;
    QString credentials, path;
    SplitCredentialsFromURL(edited, credentials, path);
    Main.LFTPCredentials = credentials;
    // An empty path leaves the field alone, whereas the credentials above are taken over even when
    // they are empty.
    if (!path.isEmpty()) FJob->edLeftPath->setText(path);
    FJob->cbAutoResume->setChecked(autoResume);
    return browsed;
}

// There are two ways through. With GetPasswordOnly the hidden prefix is joined to the visible path
// and the prompt can repeat; otherwise the prefix is joined for the edit alone and comes back
// afterwards. Both meet at the end, where the address of the chosen destination type is split off
// the path again.
bool TMainProfileManagement::EditRightFTPPath(bool Browse, bool GetPasswordOnly, bool VerifyConnection) {
    (void)Browse;
    const bool mangling = FJob->cbStoreTimeStampsInNameR->isChecked();
    const bool autoResume = FJob->cbAutoResume->isChecked();
    bool browsed = false;
    auto edit = [&](const QString& Url, bool PasswordOnly) {
        return EditRemoteUrl ? EditRemoteUrl(Url, true, PasswordOnly, browsed) : Url;
    };
    // The branding's destination types: the editor's combo lists those of the main window.
    const QStringList types = MainWindowDestinationTypes();
    // Refilled only while it holds fewer entries than the main window's list. Signals are blocked,
    // since clearing and adding entries changes the current index and would set off the change
    // handler.
    if (!types.isEmpty() && FJob->cbDestinationType->count() < types.size()) {
        const QSignalBlocker quiet(FJob->cbDestinationType);
        FJob->cbDestinationType->clear();
        FJob->cbDestinationType->addItems(types);
        FJob->cbDestinationType->show();
    }
    // Kept from before the first change, because the end of the method has to know whether the
    // prefix held the "/$user" placeholder.
    const QString remembered = Main.StoreHiddenPrefixR;
    const QString user = userOf(Main.RFTPCredentials);
    if (GetPasswordOnly) {
        FJob->edRightPath->setText(withPrefix(Main.StoreHiddenPrefixR, FJob->edRightPath->text()));
        struct TWizardBack {
            TFSyncMain& M;
            bool Was;
            ~TWizardBack() { M.WizardMode = Was; }
        } wizardBack{Main, Main.WizardMode};
        Main.WizardMode = false;
        // Asked again while new credentials fail to reach the server; a cancelled prompt leaves
        // them as they were and ends the asking.
        for (;;) {
            const QString before = Main.RFTPCredentials;
            QString credentials, path;
            SplitCredentialsFromURL(
                edit(InsertCredentialsIntoURL(FJob->edRightPath->text(), Main.RFTPCredentials), true), credentials,
                path);
            Main.RFTPCredentials = credentials;
            FJob->edRightPath->setText(path);
            // The prefix is part of the visible path by now; kept here too, it would be put in
            // front a second time by the next withPrefix.
            Main.StoreHiddenPrefixR.clear();
            if (Main.RFTPCredentials == before || !VerifyConnection) break;
            // Without a CheckRightConnection hook nothing can test the entry, so it is accepted
            // after one round.
            if (!CheckRightConnection || CheckRightConnection()) break;
        }
    } else {
        const QString prefix = Main.StoreHiddenPrefixR;
        // Brings back the prefix with its placeholder, since the lines below write the real name
        // into the member: for user "anna", "/home/$user" becomes "/home/anna" during the edit. An
        // empty user name leaves the placeholder in place.
        struct TPrefixBack {
            TFSyncMain& M;
            QString Prefix;
            ~TPrefixBack() { M.StoreHiddenPrefixR = Prefix; }
        } prefixBack{Main, prefix};
        if (Main.StoreHiddenPrefixR.contains(QStringLiteral("/$user"))) {
            if (!user.isEmpty()) ReplaceAllText(Main.StoreHiddenPrefixR, QStringLiteral("/$user"), u'/' + user);
        }
        QString credentials, path;
        SplitCredentialsFromURL(
            edit(InsertCredentialsIntoURL(withPrefix(Main.StoreHiddenPrefixR, FJob->edRightPath->text()),
                                          Main.RFTPCredentials),
                 false),
            credentials, path);
        Main.RFTPCredentials = credentials;
        if (!path.isEmpty()) FJob->edRightPath->setText(path);
    }
    FJob->cbAutoResume->setChecked(autoResume);
    FJob->cbStoreTimeStampsInNameR->setChecked(mangling);
    // With destination types shown, the chosen type's address goes back out of the path, so the
    // edit shows only the folder within it again.
    if (!types.isEmpty()) {
        QString right = FJob->edRightPath->text();
        SplitDestinationTypePrefix(FJob->cbDestinationType, right, Main.StoreHiddenPrefixR, Main.RFTPCredentials,
                                   Main.SilentChange);
        FJob->edRightPath->setText(right);
        // The reverse of the step before the edit: "/anna" in the prefix turns into "/$user"
        // again, so the prefix does not stay tied to one user name.
        if (remembered.contains(QStringLiteral("/$user")) && !user.isEmpty())
            ReplaceAllText(Main.StoreHiddenPrefixR, u'/' + user, QStringLiteral("/$user"));
    }
    return browsed;
}

// Lets the user choose subfolders with a temporary profile built from the form, so nothing is
// stored here beyond the fields of Main. A refused or cancelled call gives 2. ConvertOnly prepares
// the dialog without showing it, gives 1 and takes over the selection text the dialog makes of the
// present one.
int TMainProfileManagement::AdvEditSubfoldersList(bool ConvertOnly) {
    constexpr int kCancelled = 2;
    if (!displayPresent()) {
        ESCWarning(QStringLiteral("This feature is not available on this operating system yet."), false);
        return kCancelled;
    }
    // The right side counts as filled when only its hidden prefix is set, as for the top folder of
    // a destination type.
    if (TrimBlanks(FJob->edLeftPath->text()).isEmpty() ||
        TrimBlanks(withPrefix(Main.StoreHiddenPrefixR, FJob->edRightPath->text())).isEmpty()) {
        ESCWarning(QStringLiteral("Please select left and right base paths first."), false);
        return kCancelled;
    }
    auto dialog = std::make_unique<TFAdvSelectItems>(&W);
    std::unique_ptr<tProfile> profile = Main.MakeCurrentProfile();
    if (!profile) return kCancelled;
    int result = kCancelled;
    try {
        profile->ReadOptionsFromForm(&W);
        // The order matters: the real paths are worked out from what has just been read from the
        // form.
        profile->DetermineRealPaths(true);
        dialog->Profile = profile.get();
        dialog->InitialSelections = Main.CurrentBaseFolderSelections;
        if (ConvertOnly) {
            dialog->PrepareShow();
            result = 1;
        } else if (dialog->PrepareShow()) {
            result = ShowSubfolderSelection ? ShowSubfolderSelection(*dialog) : dialog->ShowModal();
        }
        if (result != kCancelled) {
            const QString items = dialog->GetItems();
            Main.ModifiedFlag = items != Main.CurrentBaseFolderSelections;
            Main.CurrentBaseFolderSelections = items;
            Main.StoreLeftFolderSelExcludesBasePath = false;
            Main.StoreRightFolderSelExcludesBasePath = false;
        }
    } catch (const Exception& E) {
        ESCWarning(E.Message(), false);
    }
    // Reached after a caught Exception too. The local profile is destroyed before the dialog, as
    // locals go in reverse order, so the dialog must let go of its plain pointer here. CleanUp
    // runs first, while the profile is still there.
    dialog->CleanUp();
    dialog->Profile = nullptr;
    return result;
}
