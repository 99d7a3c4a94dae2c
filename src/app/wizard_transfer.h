// The transfer between a profile and the Wizard Mode pages of the main window. The pages show only
// a few settings; the Vestrel and exact-mirror settings, two boxes of the hidden profile dialog and
// the main window's storage fields stand in for the rest. The pages are reached through
// IWizardControls so that this layer needs no widgets: the window implements it on its controls,
// tests on plain values.
//
// ReadOptionsFromWizard leaves every field the pages do not cover as it was (the defaults of a new
// profile, or the stored values loaded before the read). WriteOptionsToWizard changes the profile
// in place: snapped times and the masks joined into one line.
//
// GUI thread only. Failure contract: neither raises; a number field that holds no number reads as
// the default named at the field.
#pragma once

#include "foundation/date_time.h"

#include <QString>

class TFSyncMain;
class tSyncProfileBase;
struct TFTPSettings;

// The controls the transfer reads and writes. The last group lives in the hidden profile dialog
// and its exact-mirror sub-dialog.
enum class TWizardControl {
    edWizardLeftPath,
    edWizardRightPath,
    cbEasyLeftToRight,
    cbEasyRightToLeft,
    rbWizNoSubfolders,
    rbWizAllSubfolders,
    rbWizSelectedSubfolders,
    rbWizStandardCopying,
    rbWizExactMirror,
    rbWizVestrel,
    cbEasyDetectMoved,
    cbEasyAdjustOnLeft,
    cbEasyAdjustOnRight,
    rbEasyAdjustAuto,
    edEasyMasks,
    edEasyExclusions,
    cbEasySchedule,
    rbEasyRunDaily,
    rbEasyRunEvery,
    edEasyMinutes,
    cbEasyUA_OverwriteNewer,
    cbEasyUA_DeleteFiles,
    cbEasyRunUponShutdown,
    cbEasyRunUponStartup,
    cbEasyRealTime,
    edEasyProfileName,
    gbWizExactMirrorOptions,
    edWizVersions,
    rbWizDeleteFilesAfter,
    edWizRemDays,
    rbWizNeverDelete,
    cbDestinationType,
    // The hidden profile dialog.
    cbStoreTimeStampsInNameR,
    cbMoveDeletedInto,
    // Its exact-mirror sub-dialog (FExactMirror); Exists tells whether the dialog has one.
    FExactMirror,
    cbExactMirrorDeletes,
    cbExactMirrorOverwritesNewerFiles,
    cbRemoveNonMatchingFilters,
    cbRemoveDeselected,
    cbRemoveNonMatchingMasks,
};

class IWizardControls {
public:
    virtual ~IWizardControls() = default;
    // Optional controls: the real-time box, the versions edit, the destination-type combo, the
    // exact-mirror sub-dialog.
    virtual bool Exists(TWizardControl C) const = 0;
    virtual bool Visible(TWizardControl C) const = 0;
    // Check boxes and radio buttons; checking a radio button clears the others of its group.
    virtual bool Checked(TWizardControl C) const = 0;
    virtual void SetChecked(TWizardControl C, bool Value) = 0;
    // Edits.
    virtual QString Text(TWizardControl C) const = 0;
    virtual void SetText(TWizardControl C, const QString& Value) = 0;
    // The time picker dtEasy as a day fraction.
    virtual TDateTime EasyTime() const = 0;
    virtual void SetEasyTime(TDateTime TimeOfDay) = 0;

    // The shared sub-dialog transfers, with the wizard's own side buttons.
    virtual void ReadVestrelSettings(tSyncProfileBase& P, bool Vestrel) = 0;
    virtual void WriteVestrelSettings(tSyncProfileBase& P, int& LastAdjustValue) = 0;
    virtual void ReadExactMirrorSettings(tSyncProfileBase& P, bool ExactMirror) = 0;
    virtual void WriteExactMirrorSettings(tSyncProfileBase& P, bool ExactMirror) = 0;
    // The web-site source and SSH settings between the storage fields and the profile.
    virtual void ReadCommonStoredSettings(tSyncProfileBase& P) = 0;
    virtual void WriteCommonStoredSettings(const tSyncProfileBase& P) = 0;
    // Brings the dependent wizard controls in line (the window's WizardDependencies).
    virtual void WizardDependencies() = 0;
    // With the destination-type combo shown (a branding fills it): selects the destination whose
    // URL begins RightPath and moves that URL out of RightPath into HiddenPrefix; Credentials
    // ("user:password") stand for "/$user". Nothing without a shown combo.
    virtual void SplitDestinationTypePrefix(QString& RightPath, QString& HiddenPrefix, const QString& Credentials) {
        (void)RightPath;
        (void)HiddenPrefix;
        (void)Credentials;
    }
};

// Builds P from the wizard pages (storage fields of M for credentials, remote settings, the hidden
// destination prefix, subfolder selections and deleted-files folders).
void ReadOptionsFromWizard(tSyncProfileBase& P, TFSyncMain& M, IWizardControls& C);
// Fills the wizard pages (and M's storage fields) from P.
void WriteOptionsToWizard(tSyncProfileBase& P, TFSyncMain& M, IWizardControls& C);

// The masks of the wizard's one-line edits: CR LF, CR and LF become ";", then each ";;" one ";"
// (one pass), then trailing ";" go.
QString WizardMaskLine(const QString& Masks);

// Shared with the profile dialog's transfer: a bare drive ("D:") gets its backslash; a side's
// settings read back from the stored ones (an "http://" path takes the web method 4 unless it has
// one of the web methods already).
QString WithDriveBackslash(const QString& Path);
void ReadRemoteSideSettings(TFTPSettings& Side, const TFTPSettings& Stored, const QString& Path);
