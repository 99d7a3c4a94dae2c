#include "app/window/window_joins.h"

#include "app/app_profile.h"
#include "app/branded_settings.h"
#include "app/branding.h"
#include "app/profile_import_export.h"
#include "app/profile_settings_form.h"
#include "app/profile_windows.h"
#include "app/sync_main.h"
#include "app/window/about_dialog.h"
#include "app/window/main_window.h"
#include "app/window/options_entry.h"
#include "app/window/profile_management.h"
#include "app/window/scheduler_page.h"
#include "app/window/wizard_pages.h"
#include "app/window/window_branding.h"
#include "app/window/wizard_joins.h"
#include "app/qarn_scheduler.h"
#include "scheduler/scheduler_engine.h"
#include "dialogs/export_dialogs.h"
#include "dialogs/internet_protocol_settings.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/exceptions.h"
#include "foundation/message_helpers.h"
#include "remote/remote_settings.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include "foundation/question_host.h"
#include "ui/controls.h"

namespace {

// The Internet Protocol Settings dialog over the side's stored connection settings. True when it
// was confirmed; URL is then its result.
bool editRemoteSide(TFSyncMainWindow& W, QString& URL, bool IsRight, bool& Mangling, bool& Browsed) {
    TFSyncMain& M = W.Main;
    TFTPSettings& settings = IsRight ? M.RFTPSettingsStorage : M.LFTPSettingsStorage;
    bool resume = false;
    TFSyncFTP dialog(&W);
    const QString result =
        dialog.Edit(URL, true, settings, Mangling, IsRight, resume, true, IsRight, IsRight, &M, false, false, false);
    Browsed = dialog.BrowsedNicely;
    if (dialog.ModalResult != 1) return false;
    URL = result;
    return true;
}

// Whether both sides of the profile in the editor can be reached, the right one with the
// credentials in RFTPCredentials: the Internet Protocol Settings dialog's connection check over the
// right side, its user and password fields holding those credentials so that it does not ask.
// The profile tried is the editor's, as the check would make it; when the server refused the
// credentials and the user typed others at the walker's own prompt that then reached it, those
// become RFTPCredentials, so that the profile keeps the ones that work.
bool checkRightConnection(TFSyncMainWindow& W) {
    TFSyncMain& M = W.Main;
    if (!M.ProfileSettingsForm) return false;
    std::unique_ptr<tProfile> profile = M.NewProfile(M.CurrentProfileName);
    try {
        M.ProfileSettingsForm->ReadOptionsFromForm(*profile, M);
    } catch (const std::exception& E) {
        ESCWarning(ExceptionMessage(E), false);
        return false;
    }
    TFSyncFTP dialog(&W);
    dialog.MainFormForSettings = &M;
    dialog.ProfileForBrowsing = profile.get();
    dialog.isRightSide = true;
    QString credentials, path;
    SplitCredentialsFromURL(profile->StoredRightPath, credentials, path);
    QString scheme, server, folder, user, password;
    ParseURL(path, false, scheme, server, folder, user, password);
    dialog.edURL->setText(scheme + server);
    dialog.edFolder->setText(folder);
    const qsizetype colon = M.RFTPCredentials.indexOf(u':');
    dialog.edUser->setText(colon < 0 ? M.RFTPCredentials : M.RFTPCredentials.left(colon));
    dialog.edPassword->setText(colon < 0 ? QString() : M.RFTPCredentials.mid(colon + 1));
    if (!dialog.BrowseForFolderOrCheckConnection(false, true)) return false;
    SplitCredentialsFromURL(profile->StoredRightPath, credentials, path);
    if (!credentials.isEmpty()) M.RFTPCredentials = credentials;
    return true;
}

}  // namespace

void AddSharedSettingsEntries(TFSyncMainWindow& W) {
    if (!W.mnAreas || !W.mnMonitoringTool) return;
    auto* credentials = new QAction(QStringLiteral("Edit Online Credentials..."), &W);
    credentials->setObjectName(QStringLiteral("mnEditGlobalFTP"));
    auto* phrase = new QAction(QStringLiteral("Edit Encryption Phrase..."), &W);
    phrase->setObjectName(QStringLiteral("mnEditEncryption"));
    W.mnAreas->insertAction(W.mnMonitoringTool, credentials);
    W.mnAreas->insertAction(W.mnMonitoringTool, phrase);
    // Shown only while the branding makes every profile use them.
    credentials->setVisible(SharedCredentials);
    phrase->setVisible(SameEncryptionPhraseForAll);
    QObject::connect(credentials, &QAction::triggered, &W, [] { mnEditGlobalFTPClick(); });
    QObject::connect(phrase, &QAction::triggered, &W, [] { mnEditEncryptionClick(); });
}

void mnEditGlobalFTPClick() {
    QString user, password;
    GetGlobalCredentials(user, password);
    bool save = true;
    if (!TFSyncFTP::EditCredentials(user, password, BrandedFixedServer, &save, false, false)) return;
    SetGlobalCredentials(user, password);
    StoreGlobalFTPCredentials();
}

void mnEditEncryptionClick() { EditEncryptionSettings(nullptr, true, true); }

void JoinWindowParts(TFSyncMainWindow& W) {
    TFSyncMainWindow* w = &W;
    AddSharedSettingsEntries(W);
    if (TMainProfileManagement* p = W.Profiles.get()) {
        p->EditRemoteUrl = [w](const QString& Url, bool IsRight, bool PasswordOnly, bool& Browsed) {
            QString url = Url;
            bool mangling = false;
            if (PasswordOnly) {
                TFSyncFTP dialog(w);
                const QString result = dialog.EditCredentials(url, false);
                return dialog.ModalResult == 1 ? result : Url;
            }
            return editRemoteSide(*w, url, IsRight, mangling, Browsed) ? url : Url;
        };
        p->CheckRightConnection = [w] { return checkRightConnection(*w); };
    }
    if (TWizardPages* z = W.Wizard) {
        z->ShowAbout = [] {
            if (TFAbout* about = GetAboutForm()) about->ShowModal();
        };
        z->EditRemoteSettings = [w](QString& URL, bool IsRight, bool& Mangling) {
            bool browsed = false;
            return editRemoteSide(*w, URL, IsRight, Mangling, browsed);
        };
        if (TMainProfileManagement* p = W.Profiles.get()) {
            z->MakeEmpty = [p](bool Totally) { p->MakeEmpty(Totally); };
            z->LoadNewProfilePresets = [p] { p->LoadNewProfilePresets(true); };
            z->EditRightFTPPath = [p] { p->EditRightFTPPath(false, false, false); };
        }
    }
    JoinWizardParts(W);
    if (TOptionsEntry* o = W.OptionsEntry; o && W.Profiles) {
        TMainProfileManagement* p = W.Profiles.get();
        o->EditLeftFTPPath = [p](bool Browse, bool PasswordOnly) { return p->EditLeftFTPPath(Browse, PasswordOnly); };
        o->EditRightFTPPath = [p](bool Browse, bool PasswordOnly, bool Verify) {
            return p->EditRightFTPPath(Browse, PasswordOnly, Verify);
        };
    }
}

void JoinSchedulerPage(TFSyncMainWindow& W, TSchedulerPage& Page) {
    TFSyncMain* m = &W.Main;
    Page.ImportIniHook = [m](const QByteArray& XmlText, bool CanUpdateGUI) { ImportIni(*m, XmlText, CanUpdateGUI); };
    // The branding's job download from XML files goes to the window's scheduler.
    if (const TBrandingForm* branding = BrandingForm()) ApplyBrandingToScheduler(*branding, Page.Scheduler().Engine());
    if (TOptionsEntry* o = W.OptionsEntry) JoinServiceControl(*o, Page);
}

void JoinServiceControl(TOptionsEntry& Entry, TSchedulerPage& Page) {
    // The page may go before the window: then there is no service control to reach.
    const QPointer<TSchedulerPage> p(&Page);
    // "/INSTALLSERVICE": "Install Service..." without the log-on account dialog; then "Start Service"
    // once the panel, read again as the connection watchdog does, enables it.
    Entry.InstallServiceWithoutAccount = [p] {
        if (p) p->InstallServiceWithoutAccount();
    };
    Entry.StartServiceEnabled = [p] {
        if (!p) return false;
        p->CheckSyncService();
        return p->btStart->isEnabled();
    };
    Entry.StartService = [p] {
        if (p) p->btStartClick();
    };
    Entry.MakeBTConnection = [p](bool ForceNew, bool StartIfNeeded) {
        if (p) p->MakeBTConnection(ForceNew, StartIfNeeded);
    };
    Entry.ServiceRunning = [p] {
        if (!p) return false;
        p->CheckSyncService();
        return p->SyncServiceRunning;
    };
    Entry.StopServiceEnabled = [p] { return p && p->btStop->isEnabled(); };
    Entry.StopService = [p] {
        if (p) p->btStop->click();
    };
}

void ApplyBrandingAtCreation(TFSyncMainWindow& W) {
    const TBrandingForm* branding = BrandingForm();
    if (!branding) return;
    ApplyBrandingToWindow(W, *branding, [] {
        if (HotLinkOpener && !ProgramWebSite.isEmpty()) HotLinkOpener(ProgramWebSite);
    });
    W.WelcomeScreenAllowed = ShowWelcomeScreen;
    if (W.Profiles) W.Profiles->AlwaysUseWizard = [] {
        const TBrandingForm* b = BrandingForm();
        return b && b->Checked(QStringLiteral("cbAlwaysUseWizard"));
    };
}

void ApplyBrandingAtFirstShow(TFSyncMainWindow& W) {
    static bool applied = false;
    const TBrandingForm* branding = BrandingForm();
    if (!branding || applied) return;
    applied = true;
    ApplyBrandingValuesPartTwo(*branding, [] {
        bool ok = false;
        QString subdomain;
        GetInputDlg(QStringLiteral("Please enter the backup domain assigned to you by the online storage provider:"), 50,
                    ok, subdomain);
        return ok ? subdomain : QString();
    });
    ApplyBrandingToWindowPartTwo(W, *branding);
}
