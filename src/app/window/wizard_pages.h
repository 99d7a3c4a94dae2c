// The Wizard Mode pages of the main window: the page control pcWizard (tabs never shown) with the
// welcome page, the six steps of a new or edited profile and the profile chooser. The wizard shows
// only a few settings; the rest of a profile comes from the hidden profile settings dialog and its
// sub-dialogs, which the wizard resets and uses as its store. ReadOptionsFromWizard and
// WriteOptionsToWizard (app/wizard_transfer.h) decide which control feeds which profile field; this
// class is their IWizardControls on the real controls.
//
// Editor operations that the wizard shares with the profile dialog and that the main window
// supplies (resetting the dialog, the presets of new profiles, the remote settings editor, the
// scheduler button, the restore wizard) are hooks with stand-ins that answer as a window without
// them would.
//
// GUI thread only. Failure contract: handlers warn through the question host and keep the page;
// exceptions during page entry are swallowed, one while starting a new profile is reported.
#pragma once

#include "app/branded_settings.h"
#include "app/wizard_transfer.h"
#include "foundation/date_time.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimeEdit;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TFSyncMain;
class TFSyncMainWindow;
class THotLinkLabel;
class TProfileSettingsForms;
class tProfile;

class TWizardPages : public QObject, public IWizardControls {
public:
    // Builds the pages into Window's pcWizard (its tsWelcome becomes the welcome page).
    explicit TWizardPages(TFSyncMainWindow& Window);
    ~TWizardPages() override;

    TFSyncMainWindow& Win;
    TFSyncMain& Main;

    // ---- Pages, by index in pcWizard
    enum TPage { pgWelcome, pgStep1, pgStep2, pgStep3, pgStep4, pgStep5, pgStep6, pgChooseProfile };
    QWidget *tsWelcome, *tsStep1, *tsStep2, *tsStep3, *tsStep4, *tsStep5, *tsStep6, *tsChooseProfile;
    void ShowPage(TPage Page);
    TPage CurrentPage() const;

    // ---- Headings and explanations a branding rewrites (Label40 heads Step 2, Label41 and
    // Label39 explain it, Label45 names the directions, lbSyncModesExplainer explains Step 3).
    QLabel *Label39, *Label40, *Label41, *Label45, *lbSyncModesExplainer;
    // ---- Welcome
    QLabel *lbWelcomeTitle, *lbWelcomeQuestion;
    QPushButton *btPerformNew, *btEasyEdit, *btEasyRun, *btEasyTimer, *ZQButton1, *btWizardAbout;
    THotLinkLabel* HotLinkLabel6;
    // ---- Step 1
    QLineEdit *edWizardLeftPath, *edWizardRightPath;
    QPushButton *btWizardBrowseLeft, *btWizardBrowseRight, *btWizFTPL, *btWizFTPR;
    QComboBox* cbDestinationType;
    QLabel* lbWizRightFolder;
    // "The left-hand folder does not exist." under the paths while a local left folder is missing.
    QLabel* lbWizLeftMissing;
    QPushButton *btNext1, *btCancel1, *btOK1;
    // ---- Step 2
    QCheckBox *cbEasyLeftToRight, *cbEasyRightToLeft;
    QRadioButton *rbWizNoSubfolders, *rbWizAllSubfolders, *rbWizSelectedSubfolders;
    QPushButton *btPrev2, *btNext2, *btOK2, *btCancel2;
    // The two base paths shown on steps 2, 3 and 4.
    QLabel *lbLeft1, *lbRight1, *lbLeft2, *lbRight2, *lbLeft3, *lbRight3;
    // ---- Step 3
    QGroupBox* gbSyncOperation;
    QRadioButton *rbWizStandardCopying, *rbWizExactMirror, *rbWizVestrel;
    QCheckBox* cbEasyDetectMoved;
    QLabel* Label55;
    QRadioButton *cbEasyAdjustOnLeft, *cbEasyAdjustOnRight, *rbEasyAdjustAuto;
    QPushButton* btWizConfigure;
    QLabel* Label42;
    QGroupBox* gbWizExactMirrorOptions;
    QLineEdit* edWizVersions;
    QRadioButton* rbWizDeleteFilesAfter;
    QLineEdit* edWizRemDays;
    QRadioButton* rbWizNeverDelete;
    QPushButton *btPrev3, *btNext3, *btOK3, *btCancel3;
    // ---- Step 4
    QLineEdit *edEasyMasks, *edEasyExclusions;
    QPushButton *btPrev4, *btNext4, *btOK4, *btCancel4;
    // ---- Step 5
    QCheckBox* cbEasySchedule;
    QRadioButton *rbEasyRunDaily, *rbEasyRunEvery;
    QTimeEdit* dtEasy;
    QLineEdit* edEasyMinutes;
    QLabel* lbEasyMinutes;
    QGroupBox* gbExactMirrorModeMay;
    QCheckBox *cbEasyUA_OverwriteNewer, *cbEasyUA_DeleteFiles;
    QLabel* lbEasyUA;
    QCheckBox *cbEasyRunUponShutdown, *cbEasyRunUponStartup, *cbEasyStartSchedulerWhenComplete, *cbEasyRealTime;
    QPushButton *btPrev5, *btNext5, *btCancel5, *btOK5;
    // ---- Step 6
    QLineEdit* edEasyProfileName;
    THotLinkLabel* HotLinkLabel7;
    QPushButton *btPrev6, *btEasySaveProfile, *btCancel6, *btEasyRunNow;
    // ---- Choose profile
    QTreeWidget* eltProfiles;
    QPushButton *btEasyEditProfile, *btEasyRunProfile, *btEasyDeleteProfile, *btWizRestore, *btChooseCancel;

    // ---- State
    // When the wizard last saved or ran a profile; double clicks within a few seconds are ignored.
    TDateTime LastEasyRun = 0;
    // The name of the stored profile the pages hold while WizardIsEditing.
    QString EditingProfileName;
    // Set by the presets of new profiles: the profile "default" of the presets file seeds them.
    bool usingpresetfile = false;
    QString PresetsFileName;
    // The row of eltProfiles whose name reading the selection last found before the selected one.
    QString PrecedingProfilename;

    // ---- Hooks of the main window (stand-ins in brackets)
    // Resets the profile dialog and the storage fields for a new profile (a new profile's settings
    // written into the dialog, storage fields cleared).
    std::function<void(bool Totally)> MakeEmpty;
    // The presets of new profiles for the wizard (none).
    std::function<void()> LoadNewProfilePresets;
    // Stores the default online credentials a new profile used (none). The profile management's
    // routine, which its new profiles use too.
    std::function<void()> StoreDefCredentials;
    // The remote settings editor of a side: URL with credentials in and out, the side's settings,
    // the time-stamp mangling of the right side; false when cancelled (none: nothing happens).
    std::function<bool(QString& URL, bool IsRight, bool& Mangling)> EditRemoteSettings;
    // Asks for the right side's credentials for the dialog's right path (none).
    std::function<void()> EditRightFTPPath;
    // The subfolder selection for the dialog's paths; its result (none: nothing chosen).
    std::function<int()> AdvEditSubfoldersList;
    // The foreground scheduler is chosen (false); the scheduler button offers "Start Scheduler"
    // (the window's scheduler is not running); the scheduler button's click and the welcome
    // page's scheduler button (the window's "Start Scheduler" action).
    std::function<bool()> UseInternalScheduler;
    std::function<bool()> SchedulerButtonShowsStart;
    std::function<void()> btSchedulerClick;
    std::function<void()> SchedImmediateExecute;
    // The restore wizard for a profile name (empty: none chosen); the overview's button gives it
    // the branding's text changes, the Wizard Mode's does not.
    std::function<void(const QString& ProfileName, bool WithTextChanges)> RestoreWizardGo;
    // The compression and encryption dialog for a profile the branding wants encrypted; true when
    // accepted (the program's dialog).
    std::function<bool(tProfile& Profile, bool Required)> EditEncryption;
    // Offers the e-mail notifications after a save (none).
    std::function<void()> CheckEmailSettings;
    // The About window (a plain box with the product name and the version).
    std::function<void()> ShowAbout;
    // Opens a link of an explanation (xdg-open).
    std::function<void(const QString& Link)> OpenLink;
    // The clock (a test replaces it).
    std::function<TDateTime()> Now;

    // ---- Operations
    void btPerformNewClick();
    void WizardDefaults();
    void WizardDependencies() override;
    void WizHandleSyncOpChanged();
    bool EasySaveAndRun(bool RunIt);
    void pcWizardChange();

    // ---- Handlers
    void btEasyEditClick();
    void btEasyRunClick();
    void HotLinkLabel6Click();
    void btWizardAboutClick();
    void btNext1Click();
    void btNext2Click();
    void btOK2Click();
    void btNext3Click();
    void btNext4Click();
    void btNext5Click();
    void btOKToStep6Click();
    void btPreviousClick();
    void btCancel1Click();
    void btWizFTPLClick();
    void btWizFTPRClick();
    void btWizardBrowseLeftClick();
    void btWizardBrowseRightClick();
    void cbDestinationTypeClick();
    void Label42LinkClick(const QString& HRef);
    void cbEasyDetectMovedClick();
    void cbEasyAdjustOnLeftClick();
    void cbEasyAdjustOnRightClick();
    void cbEasyLeftToRightClick();
    void cbEasyScheduleClick();
    void cbEasyRealTimeClick();
    void rbEasyRunEveryClick();
    void edEasyMinutesClick();
    void dtEasyChange();
    void rbWizSelectedSubfoldersMouseUp();
    void btWizConfigureClick();
    void btEasyRunNowClick();
    void btEasySaveProfileClick();
    void HotLinkLabel7Click();
    void eltProfilesAfterSelectionChange();
    void eltProfilesItemSelectedChange();
    void btEasyEditProfileClick();
    void btEasyRunProfileClick();
    void btEasyDeleteProfileClick();
    void btWizRestoreClick();
    void btChooseCancelClick();
    // The overview's "Restore Wizard...": the restore wizard for the selected profile (or none),
    // then the overview rebuilt looking for CurrentProfileName.
    QAction* acRestoreWizard;
    void btRestoreWizardClick();

    // The profile name of the selected row of eltProfiles (empty for a group row or none); sets
    // PrecedingProfilename.
    QString GetWizardSelectedProfileName();
    // Fills eltProfiles with the stored profiles grouped by the first word of their names and
    // selects LookFor's row.
    void FillProfileTree(const QString& LookFor);

    // The destination-type combo box as the branded routines need it.
    TDestinationChoice DestinationChoice() const;
    // Completes the right side from the chosen destination type or the fixed server.
    void CompleteBrandedRight();
    // The picture a branding with the rsync hosting service as its fixed server gives btPerformNew.
    static constexpr int kRsyncHostingImage = 4;
    void ShowBrandedServerImage();

    // ---- IWizardControls
    bool Exists(TWizardControl C) const override;
    bool Visible(TWizardControl C) const override;
    bool Checked(TWizardControl C) const override;
    void SetChecked(TWizardControl C, bool Value) override;
    QString Text(TWizardControl C) const override;
    void SetText(TWizardControl C, const QString& Value) override;
    TDateTime EasyTime() const override;
    void SetEasyTime(TDateTime TimeOfDay) override;
    void ReadVestrelSettings(tSyncProfileBase& P, bool Vestrel) override;
    void WriteVestrelSettings(tSyncProfileBase& P, int& LastAdjustValue) override;
    void ReadExactMirrorSettings(tSyncProfileBase& P, bool ExactMirror) override;
    void WriteExactMirrorSettings(tSyncProfileBase& P, bool ExactMirror) override;
    void ReadCommonStoredSettings(tSyncProfileBase& P) override;
    void WriteCommonStoredSettings(const tSyncProfileBase& P) override;
    void SplitDestinationTypePrefix(QString& RightPath, QString& HiddenPrefix, const QString& Credentials) override;

    // The profile dialog and its sub-dialogs the wizard uses as its store: the ones installed in
    // the controller, else the wizard's own.
    TProfileSettingsForms& Forms();

protected:
    // Enter presses the page's default button (the focused button itself when one has the focus),
    // Escape its Cancel: the keys a child leaves unused reach the page.
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    // Each step page's buttons for Enter (the first one shown and enabled) and for Escape.
    struct TPageKeys {
        QWidget* Page;
        std::vector<QPushButton*> Enter;
        QPushButton* Escape;
    };
    std::vector<TPageKeys> FPageKeys;
    void installPageKeys();
    // Shows or hides lbWizLeftMissing for the left path as typed.
    void checkLeftFolder();
    void makeWelcome();
    void makeStep1();
    void makeStep2();
    void makeStep3();
    void makeStep4();
    void makeStep5();
    void makeStep6();
    void makeChoose();
    void connectHandlers();
    QWidget* control(TWizardControl C) const;
    TDateTime now() const;
    bool configWritable() const;
    // The right path as the profile stores it: the hidden prefix and the edit joined with "/".
    QString effectiveRightPath() const;
    void leaveWizard();
    void exceptionReport(const std::exception& E);

    std::unique_ptr<TProfileSettingsForms> FOwnForms;
    QString FCheckpoint;
};

// Applies the branding's text changes (lines of a language file) to the windows that exist now;
// nothing without a branding or without changes.
void ApplyBrandingTextChanges();
