// The transfer between a profile and the profile settings dialog: WriteOptionsToForm fills the
// dialog, the sub-dialogs and the main window's storage fields from a profile; ReadOptionsFromForm
// builds the profile back from them. TProfileSettingsForms owns the dialog and the sub-dialogs the
// transfer fills and is what the window library installs into the main window, so that tProfile
// reaches the dialog without knowing its classes.
//
// Filling happens under the main window's SilentChange with CanLaunchSubdialog cleared: it opens no
// sub-dialog and changes no control but the one filled.
//
// GUI thread only. Failure contract: the read takes the defaults named at each field for text that
// is not a number and shows nothing; the write raises what OptionsString raises for a value that
// does not fit its place (SilentChange is cleared either way).
#pragma once

#include "app/profile_settings_form.h"

#include <QString>
#include <QWidget>
#include <cstdint>

class TFJob;
class TFVestrel;
class TFExactMirror;
class TFMoveSettings;
class TFExecuteBeforeAfter;
class TFQarnNetworkConnections;
class TFRealTimeSettings;
class TFCacheDestination;
class TFAlternateDataStreams;
class TFSecurityAndShares;
class TFFoldersForDeletedFiles;
class TFZIPPackageConfig;
class TFOverrideEmailSettings;
class QAbstractButton;
class QComboBox;
class tSyncProfileBase;
class IWizardControls;

// The program-wide encryption phrase an empty profile password shows (set by branding).
extern QString GlobalEncryptionPhrase;  // defined with the branded settings

class TProfileSettingsForms : public IProfileSettingsForm {
public:
    explicit TProfileSettingsForms(QWidget* Parent = nullptr);
    ~TProfileSettingsForms() override;
    TProfileSettingsForms(const TProfileSettingsForms&) = delete;
    TProfileSettingsForms& operator=(const TProfileSettingsForms&) = delete;

    void ReadOptionsFromForm(tProfile& Profile, TFSyncMain& Main) override;
    void WriteOptionsToForm(tProfile& Profile, TFSyncMain& Main) override;
    void ShowSystemCopyChoice(bool Checked) override;

    TFJob* FJob;
    TFVestrel* FVestrel;
    TFMoveSettings* FMoveSettings;
    TFExecuteBeforeAfter* FExecuteBeforeAfter;
    TFQarnNetworkConnections* FQarnNetworkConnections;
    TFRealTimeSettings* FRealTimeSettings;
    TFCacheDestination* FCacheDestination;
    TFAlternateDataStreams* FAlternateDataStreams;
    TFSecurityAndShares* FSecurityAndShares;
    TFFoldersForDeletedFiles* FFoldersForDeletedFiles;
    TFZIPPackageConfig* FZIPPackageConfig;
    TFOverrideEmailSettings* FOverrideEmailSettings;
    // The Wizard Mode pages, which the read takes the profile from while the main window is in
    // Wizard Mode (none: nothing is read then).
    IWizardControls* WizardControls = nullptr;
};

// The exact-mirror dialog's settings of the profile, and back.
void ReadExactMirrorSettings(tSyncProfileBase& P, TFExactMirror& F, bool rbExactMirrorChecked);
void WriteExactMirrorSettings(tSyncProfileBase& P, TFExactMirror& F, bool ExactMirror);
// The Vestrel dialog's settings; the buttons are those of the dialog in use (cbAdjustSmart may
// be null).
void ReadVestrelSettings(tSyncProfileBase& P, TFVestrel& F, const QAbstractButton* cbAdjustOnLeft,
                         const QAbstractButton* cbDetectMovedFiles, bool Vestrel);
void WriteVestrelSettings(tSyncProfileBase& P, TFVestrel& F, QAbstractButton* cbAdjustOnLeft, int& LastAdjustValue,
                          QAbstractButton* cbAdjustSmart, QAbstractButton* cbAdjustOnRight);
// The web-site source settings and the SSH options, between the storage fields and the profile.
void ReadCommonStoredSettings(tSyncProfileBase& P, const TFSyncMain& From);
void WriteCommonStoredSettings(const tSyncProfileBase& P, TFSyncMain& From);

// Selects in a destination-type combo box (its items are the branded destinations, one to one)
// the destination whose URL begins Path, moves that URL into HiddenPrefix and leaves the rest in
// Path; a "/$user" in a remote URL stands for the user name of UserName ("user:password"). An
// empty Path selects the first destination; a Path no URL begins selects the last one. Works with
// SilentChange set (change handlers stay quiet) and restores it. Nothing happens without a combo.
void SplitDestinationTypePrefix(QComboBox* Combo, QString& Path, QString& HiddenPrefix, const QString& UserName,
                                bool& SilentChange);
// What the branded destination rules read of a destination-type combo box; nothing without one.
struct TDestinationChoice;
TDestinationChoice DestinationChoiceOf(const QComboBox* Combo);
