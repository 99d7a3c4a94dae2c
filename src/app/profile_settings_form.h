// The profile settings dialog as the profile class reaches it. The dialog, its sub-dialogs and
// the code that fills them live in the window library, which this layer may not include; the
// window library installs its implementation into the main window (TFSyncMain::ProfileSettingsForm)
// and tProfile's ReadOptionsFromForm and WriteOptionsToForm call it. Without one installed (the
// program without a display) both do nothing.
//
// GUI thread only. Failure contract: whatever the implementation raises travels to the caller.
#pragma once

class tProfile;
class TFSyncMain;

class IProfileSettingsForm {
public:
    virtual ~IProfileSettingsForm() = default;
    // Fills Profile from the dialog, its sub-dialogs and Main's storage fields.
    virtual void ReadOptionsFromForm(tProfile& Profile, TFSyncMain& Main) = 0;
    // Shows Profile in the dialog, its sub-dialogs and Main's storage fields.
    virtual void WriteOptionsToForm(tProfile& Profile, TFSyncMain& Main) = 0;
    // The profile's "system's copy routine" box shows Checked, as a run of the shown profile
    // decided it from the disks of its sides; the profile does not count as changed by it.
    virtual void ShowSystemCopyChoice(bool Checked) {}
};
