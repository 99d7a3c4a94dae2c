// "Restore Wizard": turns a backup profile around. It builds a temporary profile that copies from
// the backup location back to the place that was backed up (or to another one), lets the person
// choose the source, whether the backup's file-list database lists the files instead of a scan,
// folders to pre-select, the latest or earlier versions, filters, the destination and whether to
// keep the settings as a profile, and then runs that profile with a preview in which the person
// picks the files. Six pages walked with Next and Previous.
//
// GUI thread only. Failure contract: Go shows every failure as a warning (an unreadable or
// irreversible profile turns into a profile made from scratch); nothing raises out of Go.
#pragma once

#include "ui/base_form.h"

#include <QString>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTimeEdit;
class TDhCheckFolderBase;
class TFSyncMain;
class TItemRadioGroup;
class tProfile;
struct TDestinationChoice;
struct TFTPSettings;

class TFRestoreWizard : public tZQForm {
public:
    explicit TFRestoreWizard(TFSyncMain& Main, QWidget* Parent = nullptr);
    ~TFRestoreWizard() override;

    TFSyncMain& Main;

    // ---- Pages of pcRestore, in order
    enum TPage { pgFirst, pgSource, pgDatabase, pgFolderSelection, pgFilters, pgDest };
    QTabWidget* pcRestore;
    QWidget *tsFirst, *tsSource, *tsDatabase, *tsFolderSelection, *tsFilters, *tsDest;
    // Profile
    TItemRadioGroup* rgProfileMode;
    QLabel *lbOriginalBackupLocation, *lbNoReverseError, *ElLabel2;
    // Source
    QLineEdit* edSourcePath;
    QPushButton *btBrowseSource, *btInternetSource;
    QComboBox* cbDestinationType;
    // Use Backup Database
    QLabel *ElLabel4, *ElLabel5, *lbNoDatabaseFound;
    TItemRadioGroup* rgUseCache;
    // Folder Selection
    QCheckBox* cbSelectFolders;
    QPushButton *btAll, *btNone, *btRefresh;
    // Filters
    QRadioButton *rbRestoreLatest, *rbRestoreEarlier;
    QDateEdit* dtTargetDate;
    QTimeEdit* dtTargetTime;
    QCheckBox* cbFilters;
    QGroupBox* gbFilters;
    QLineEdit *edFileMasks, *edExcludeMasks, *edMinSize, *edMaxSize;
    QLabel *lbMinSize, *lbMaxSize, *lbMinDate, *lbMaxDate;
    QCheckBox *cbFilterSizes, *cbFilterTimestamps;
    QDateEdit *dtMinDate, *dtMaxDate;
    // Destination
    QLineEdit* edDestPath;
    QPushButton *btBrowse, *btInternet;
    QCheckBox* cbSaveSettings;
    QLineEdit* edProfileName;
    QCheckBox* cbAutoSelect;
    TItemRadioGroup* rgReplaceFiles;
    QPushButton* btEasyRunNow;
    // Every page
    QPushButton *btPrev, *btNext, *btCancel;

    // ---- Fields
    QString SourceCredentials, DestCredentials;
    // The remote settings of the profile side that is the source or the destination.
    TFTPSettings* SourceFTPSettings = nullptr;
    TFTPSettings* DestFTPSettings = nullptr;
    TDhCheckFolderBase* cfTree = nullptr;
    QString OrigProfileName;
    QString StoreHiddenPrefixR;
    QString InitialSelections;
    bool rgProfileModeProcessed = false;
    int SrcVolIdx = 0;
    QString OrigDestPath;
    std::unique_ptr<tProfile> Profile;

    // ---- Hooks (stand-ins in brackets)
    // The remote settings editor for a side: URL with credentials in and out; false when
    // cancelled (the "Internet Protocol Settings" dialog, browsing with the wizard's profile).
    std::function<bool(QString& URL, TFTPSettings& Settings, bool IsSource, bool BrowseDirectly)> EditRemoteSettings;
    // The main window brings its child windows to the front (none).
    std::function<void()> BringChildWindowsToFront;
    // Asks for a folder; false when none was chosen (the program's folder dialog).
    std::function<bool(const QString& Title, QString& Folder)> BrowseForFolder;

    // ---- Operations
    // Shows the wizard for the stored profile (empty: none chosen) and runs the restore on OK.
    void Go(const QString& ProfileName);
    // Go's preparation without showing: the profile and the first page.
    void Prepare(const QString& ProfileName);
    // Builds the reversed profile; raises when it cannot be reversed.
    void CreateProfile(const QString& ProfileName, bool ReadFromINI);
    void CreateEmptyProfile();
    // Sets up the reversed profile from the pages and runs it.
    void RunTheRestore();
    // The restore copies left to right (the stored profile's left side is the backup).
    bool LeftToRightRestore() const;

    // ---- Navigation
    void btNextClick();
    void btPrevClick();
    // Whether the page may change to NewPage (the checks of leaving a page).
    bool pcRestoreChanging(int NewPage);
    void pcRestoreChange();
    void GoToPage(int Page);

    // ---- Handlers
    void FormShow();
    void FormActivate();
    void rgProfileModeClick();
    void btBrowseSourceClick();
    void btInternetSourceClick();
    void btBrowseClick();
    void btInternetClick();
    void cbFiltersClick();
    void cbFilterSizesClick();
    void cbFilterTimestampsClick();
    void rbRestoreLatestClick();
    void cbSaveSettingsClick();
    void cbAutoSelectClick();
    void cbSelectFoldersClick();
    void btRefreshClick();
    void btAllClick();
    void btNoneClick();
    void btEasyRunNowClick();
    void cbDestinationTypeClick();
    // The branded destination-type box as the branded routines need it.
    TDestinationChoice DestinationChoice() const;

protected:
    void showEvent(QShowEvent* Event) override;
    void changeEvent(QEvent* Event) override;

private:
    void makePages();
    void fillTree();
    void editSourceRemote(bool BrowseDirectly);
    void editDestRemote(bool BrowseDirectly);
    // The remote settings dialog over one side of the wizard's profile.
    bool editWithDialog(QString& URL, TFTPSettings& Settings, bool IsSource, bool BrowseDirectly);
    // The profile's right path from the source field and the hidden prefix.
    QString rightPathFromSource() const;
    QString checkedSelection() const;
    bool FChoiceApplied = false;
};
