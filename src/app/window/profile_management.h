// What the main window does with its profiles: the profile editor (the profile settings dialog and
// its sub-dialogs, owned here) and the "current" profile it holds; creating, editing, renaming,
// duplicating, deleting and saving profiles and the modification check; disabling and enabling;
// speed-limit groups; replacing paths in all profiles; the simple CSV list; opening the profile
// folders and the log files; and the editor support both editors call (the reset for a new
// profile, "presets.ini", the default online credentials, remote paths, the subfolder selection).
//
// The overview's rows carry the index of their profile's name in the window's ProfileNames; every
// name taken from a row is checked against that list first.
//
// GUI thread only. Failure contract: handlers show what went wrong (a warning or the error
// report) and leave the store as the last completed step left it; SaveSettingsAs answers false
// for a profile it did not store, and then the previously stored profile is still there.
#pragma once

#include "foundation/date_time.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QAction;
class QMenu;
class QStandardItem;
class TFJob;
class TFAdvSelectItems;
class TFSyncMain;
class TFSyncMainWindow;
class TProfileSettingsForms;
class tProfile;

// What the two-input dialog "Replace Paths in Profiles" asks and answers.
struct TTwoInputs {
    QString Title;
    QString Caption1, Caption2;
    QString CheckCaption;
    QString Note;
    int InputWidth = 100;
    // Answers.
    QString Value1, Value2;
    bool Checked = false;
};

class TMainProfileManagement {
public:
    explicit TMainProfileManagement(TFSyncMainWindow& Window);
    ~TMainProfileManagement();
    TMainProfileManagement(const TMainProfileManagement&) = delete;
    TMainProfileManagement& operator=(const TMainProfileManagement&) = delete;

    TFSyncMainWindow& W;
    TFSyncMain& Main;
    // The profile editor and its sub-dialogs; the profile class reaches them through the
    // controller while this object lives.
    std::unique_ptr<TProfileSettingsForms> Forms;
    TFJob* FJob = nullptr;

    // ---- Actions and context-menu items
    QAction *acNewProfile = nullptr, *acEditProfile = nullptr, *acRenameProfile = nullptr,
            *acDeleteProfile = nullptr, *mnDuplicate = nullptr, *btEditExclusions = nullptr,
            *acCheckAll = nullptr, *acCheckNone = nullptr, *mnDisEnable = nullptr, *mnGroupSpeedLimit = nullptr,
            *mnIgnoreGlobalLimit = nullptr, *mnReplaceDrives = nullptr, *acExportCSV = nullptr,
            *mnOpenLeftFolder = nullptr, *mnOpenRightFolder = nullptr, *mnOpenBothFolders = nullptr,
            *acShowLogs = nullptr;
    QMenu* mnProfileContext = nullptr;
    QMenu* mnOpenFolders = nullptr;
    // The File menu's "Export" sub-menu (its other items belong to the profile export) and its
    // "Export Simple List..." item.
    QMenu* mnExport = nullptr;
    QAction* mnExportCSV3 = nullptr;

    // ---- State
    // The multi-edit tool applies its changes, or the profile of another computer's scheduler is
    // edited (the monitoring tool): no list rebuild and no notification per profile.
    bool EditingRemotely = false;
    // "presets.ini" stood beside the program at the last presets load.
    bool usingpresetfile = false;
    // The default online credentials of that side were used or asked for a new profile.
    bool lusedefcred = false, rusedefcred = false;
    QStandardItem* JustDeselected = nullptr;

    // ---- Hooks (each has the program's behaviour unless replaced)
    // Shows the editor modally; its modal result.
    std::function<int()> ShowEditor;
    // Stores a profile; false with Error set when it was not stored.
    std::function<bool(tProfile& Profile, QString* Error)> SaveProfile;
    // The two-input dialog; false when cancelled. Unset: two input boxes and a question.
    std::function<bool(TTwoInputs& Inputs)> Get2Inputs;
    // Asks for the file of the CSV list; empty when none was chosen. Unset: the save dialog, or
    // the full-path input without a desktop.
    std::function<QString()> AskCSVFileName;
    // The remote settings dialog: edits Url (credentials inside) and answers the new one.
    // BrowsedNicely tells whether a folder was chosen by browsing. Unset: the URL comes back
    // unchanged and nothing was browsed.
    std::function<QString(const QString& Url, bool IsRight, bool PasswordOnly, bool& BrowsedNicely)> EditRemoteUrl;
    // Tries to reach both sides of the edited profile, the right one with the credentials in
    // RFTPCredentials; true when both could be reached. Unset: nothing is tried (true).
    std::function<bool()> CheckRightConnection;
    // Shows the prepared subfolder selection modally; its modal result. Unset: the dialog's own.
    std::function<int(TFAdvSelectItems& Dialog)> ShowSubfolderSelection;
    // The wizard's half of new profiles and presets (nothing until the wizard has its pages).
    std::function<void(tProfile& Preset)> WriteOptionsToWizard;
    std::function<void()> StartWizardNewProfile;
    // The branding asks for the wizard for every new profile.
    std::function<bool()> AlwaysUseWizard;
    // The program settings' choice of starting the background scheduler at log-in (0 not decided,
    // 1 yes, 2 no) and whether the Windows-service scheduler is the chosen mode; unset: the
    // question after saving a scheduled profile is not asked.
    std::function<int()> AutostartChoice;
    std::function<void(int Choice)> SetAutostartChoice;
    std::function<bool()> ServiceSchedulerChosen;
    // Opens a folder through the external command runner ("#" + path).
    std::function<void(const QString& Path)> OpenFolder;
    // The folder "presets.ini" is looked for in (the program's own folder unless replaced).
    QString PresetFolder;

    // ---- Selection and the current profile
    bool ShowProfileToEdit();
    void ShowCurrentProfile(const QString& WhichOne);
    int FindProfile(const QString& n);
    // The selected profile rows (column 0), in tree order.
    QList<QStandardItem*> SelectedProfileRows() const;
    QStandardItem* SelectedProfileRow() const;

    // ---- Saving
    bool SaveSettingsAs(QString ProfileName, bool CheckNameChanged, bool FromWizard);
    bool SaveAs(bool ClearRuntimeFields);
    bool ProfileModified();

    // ---- Handlers
    void btNewClick();
    void btEditClick();
    void btEditExclusionsClick();
    void mnDuplicateClick();
    void btRenameClick();
    void btDeleteClick();
    void btNowAllClick();
    void btNowNoneClick();
    void clbMultipleDblClick();
    void mnDisEnableClick();
    void ToggleDisabled(QStandardItem* Item);
    void mnGroupSpeedLimitClick();
    void mnIgnoreGlobalLimitClick();
    double SelectedGroupSpeedLimit();
    void mnReplaceDrivesClick();
    void acExportCSVExecute();
    // Writes the CSV list of the overview's profiles to FileName; the number of profiles written.
    int ExportCSV(const QString& FileName);
    void mnOpenLeftFolderClick() { openFolders(true, false); }
    void mnOpenRightFolderClick() { openFolders(false, true); }
    void mnOpenBothFoldersClick() { openFolders(true, true); }
    void btViewLogsClick();
    void acShowLogsExecute();
    // A row's selection changed: the partner row (the detail row below a profile row, the profile
    // row above a detail row) shows the same selection colour.
    void clbMultipleItemSelectedChange(QStandardItem* Item, bool Selected);
    // The enabling and captions of the context menu, as before it opens.
    void mnProfileContextPopup();

    // ---- Editor support
    void MakeEmpty(bool Totally);
    void LoadNewProfilePresets(bool ForWizard);
    void StoreDefCredentials();
    bool EditLeftFTPPath(bool Browse, bool GetPasswordOnly);
    bool EditRightFTPPath(bool Browse, bool GetPasswordOnly, bool VerifyConnection);
    int AdvEditSubfoldersList(bool ConvertOnly);

private:
    void makeActions();
    void openFolders(bool Left, bool Right);
    // Removes the rows of a deleted profile: its row, its detail row and a group left empty.
    void removeProfileRows(QStandardItem* Row);
    // Deletes one profile's keys and rows; the deleted name.
    QString deleteProfileRow(QStandardItem* Row);
    // The history of a copy is cleared in the editor (last run, success, database name and paths).
    void clearHistory();
    bool saveAsFrom(bool ClearRuntimeFields, const QString& RenameFrom);
};

// The group of a profile name: its first word up to a blank, ";", "{", "[", "(" or ","; none
// when the name has no such separator.
QString ProfileGroupOf(const QString& ProfileName);
