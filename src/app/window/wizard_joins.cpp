// Joins the Wizard Mode pages to the other parts of the main window: the profile management's
// editor support (presets of new profiles, the default online credentials, the right side's
// credentials prompt, a new profile started from the overview), the e-mail prompt of the program
// settings entry and the restore wizard.
#include "app/window/wizard_joins.h"

#include "app/app_profile.h"
#include "app/window/main_window.h"
#include "app/window/options_entry.h"
#include "app/window/profile_management.h"
#include "app/window/wizard_pages.h"
#include "dialogs/profile_settings_dialog.h"
#include "foundation/path_utils.h"

#include <QLineEdit>

void JoinWizardParts(TFSyncMainWindow& W) {
    TWizardPages* z = W.Wizard;
    if (!z) return;
    TFSyncMainWindow* w = &W;
    if (TMainProfileManagement* p = W.Profiles.get()) {
        // One routine stores the default credentials for both editors.
        z->StoreDefCredentials = [p] { p->StoreDefCredentials(); };
        z->LoadNewProfilePresets = [p, z] {
            p->LoadNewProfilePresets(true);
            z->usingpresetfile = p->usingpresetfile;
            z->PresetsFileName = CombinePath(p->PresetFolder, QStringLiteral("presets.ini"), u'/');
        };
        // Only the password is asked for, and the connection is tried with it.
        z->EditRightFTPPath = [p] { p->EditRightFTPPath(false, true, true); };
        p->WriteOptionsToWizard = [z, w, p](tProfile& Preset) {
            WriteOptionsToWizard(Preset, w->Main, *z);
            // The credentials prompts that follow name the sides the wizard now shows.
            if (p->FJob) {
                p->FJob->edLeftPath->setText(z->edWizardLeftPath->text());
                p->FJob->edRightPath->setText(z->edWizardRightPath->text());
            }
        };
        p->StartWizardNewProfile = [z] { z->btPerformNewClick(); };
    }
    if (TOptionsEntry* o = W.OptionsEntry) z->CheckEmailSettings = [o] { o->CheckEmailSettings(); };
    z->ShowBrandedServerImage();
}
