// The remote settings dialog as the remote walker uses it to ask for a user name and password.
// The windows layer installs its dialog here; a program without windows installs none, and every
// password prompt then counts as cancelled.
//
// Thread safety: Edit is called on the GUI thread only; installing happens before any walker
// connects (or, in tests, while none does).
#pragma once

#include "profile/profile_types.h"

#include <QString>

class TRemoteSettingsPrompt {
public:
    virtual ~TRemoteSettingsPrompt() = default;
    // Shows the dialog for URL (credentials not storable, no mangling, no automatic resume, no
    // certificate, not the right side, no browsing); Settings are the walker's own and may be
    // changed. With WithTimeout the dialog closes by itself after a while. True when it ended with
    // OK; User and Password then hold what was entered.
    virtual bool Edit(const QString& URL, TFTPSettings& Settings, bool WithTimeout, QString& User,
                      QString& Password) = 0;
};

// The installed dialog, or nullptr. The caller keeps ownership.
void SetRemoteSettingsPrompt(TRemoteSettingsPrompt* Prompt);
TRemoteSettingsPrompt* RemoteSettingsPrompt();
