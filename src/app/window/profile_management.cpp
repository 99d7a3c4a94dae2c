// Creating, editing, renaming, duplicating, deleting and saving profiles from the overview, the
// modification check, disabling, speed-limit groups, replacing paths, the CSV list, and opening
// the profile folders and logs.
#include "app/window/profile_management.h"

#include "app/branded_settings.h"

#include "app/app_profile.h"
#include "app/sync_main.h"
#include "app/window/main_window.h"
#include "copy/speed_limiter.h"
#include "dialogs/profile_form_transfer.h"
#include "dialogs/profile_settings_dialog.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/basics.h"
#include "foundation/checkpoint_log.h"
#include "foundation/date_format.h"
#include "foundation/exceptions.h"
#include "foundation/format_settings.h"
#include "foundation/message_helpers.h"
#include "foundation/question_host.h"
#include "foundation/remote_path.h"
#include "foundation/settings_store.h"
#include "foundation/shell_folders.h"
#include "foundation/string_utils.h"
#include "profile/options_string.h"
#include "profile/profile_side_keys.h"
#include "profile/profile_storage.h"
#include "profile/sync_profile_base.h"
#include "run/command_words.h"
#include "run/external_commands.h"
#include "scheduler/sync_comm.h"
#include "ui/log_files_dialog.h"
#include "ui/menu_mnemonics.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QSaveFile>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QThread>
#include <QToolBar>
#include <QTreeView>
#include <typeinfo>

namespace {

// The format marker's position (1-based) and the first generation that keeps the disabled flag
// as a bit of position 1070.
constexpr int kFormatMarkerPos = 1168;
// Counted from 1 like the marker's position, so the code reads index 1069 of the byte array.
constexpr int kDisabledBitPos = 1070;
// Compared with the marker as a plain number. Below it ToggleDisabled loads and saves the whole
// profile; from it on, one bit of the stored string is changed.
constexpr uint8_t kBitFlagsGeneration = 65;
constexpr char kDisabledBit = 4;
// The delegate draws this number as a grey dot with a white bar. ToggleDisabled reads the present
// state from it, so the picture is more than decoration.
constexpr int kDisabledPicture = 8;

const QString kProfileManagementMain = QStringLiteral("Main");

QString quoted(const QString& Text) { return u'"' + Text + u'"'; }

// One CSV field in double quotes; a quote inside is doubled so that the field stays one field.
QByteArray csvField(const QString& Text) {
    // The text 5" disk becomes "5"" disk" with its outer quotes. Commas and line breaks need no
    // change of their own, because they stand inside the quotes.
    QString inner = Text;
    inner.replace(u'"', QStringLiteral("\"\""));
    return ('"' + inner + '"').toUtf8();
}

// Removes Count characters at the 1-based Position when the string reaches that far.
void cutOut(QByteArray& S, int Position, int Count) {
    // A string that ends before Position stays as it is, and one that ends within the range loses
    // only what is there, so strings of different lengths can be passed.
    if (S.size() >= Position) S.remove(Position - 1, Count);
}

// Tells an external scheduler that a profile changed.
void notifyProfileListChanged(TFSyncMain& Main, const QString& Name) {
    // Without the shared record there is nobody to tell, and the settings are not flushed here
    // either.
    TSyncCommRecord* record = SharedSyncCommRecord();
    if (!record) return;
    // Flushed before the notice goes out, or the scheduler could read the file as it was before
    // the change.
    FlushSettingsFile(false, false);
    // The limit counts bytes after the conversion: 200 letters of two bytes each make 400 and are
    // cut to 255.
    record->updatedProfileUTF8 = Name.toUtf8().left(255);
    Main.QarnCommandUpdateProfileList(false);
}

// Every row of the overview (column 0), groups, profiles and detail rows, in tree order.
QList<QStandardItem*> allRows(QStandardItemModel* Model) {
    // Goes two levels deep, the top rows and their children. FindProfile returns positions in this
    // list, so its order is part of that method's result.
    QList<QStandardItem*> rows;
    for (int r = 0; r < Model->rowCount(); ++r) {
        QStandardItem* top = Model->item(r, 0);
        rows << top;
        for (int c = 0; c < top->rowCount(); ++c) rows << top->child(c, 0);
    }
    return rows;
}

// A click on the state picture of a profile row's first cell toggles the profile's disabled state.
class TPictureClickFilter : public QObject {
public:
    TPictureClickFilter(TMainProfileManagement& M, QObject* Parent) : QObject(Parent), FM(M) {}
    // Acts when the button is released and hands the event on in every case, so that selecting and
    // ticking rows go on as usual.
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(Event);
            QTreeView* tree = FM.W.clbMultiple;
            const QModelIndex at = tree->indexAt(mouse->position().toPoint());
            if (at.isValid() && at.column() == 0 && tree->isEnabled()) {
                QStandardItem* row = FM.W.MultipleModel->itemFromIndex(at);
                const QRect cell = tree->visualRect(at);
                // The same sum as for the dot in TOverviewDelegate::paint. A 20 pixel row gives a
                // size of 12 and with it a strip 16 pixels wide at the cell's right end, over its
                // full height, so a click slightly beside the dot counts too.
                const int size = std::min(cell.height() - 4, 12);
                const QRect picture(cell.right() - size - 4, cell.top(), size + 4, cell.height());
                if (FM.W.IsProfileRow(row) && picture.contains(mouse->position().toPoint())) {
                    // ToggleDisabled throws when the stored settings are too short. An exception
                    // must not leave an event handler and pass through Qt's event loop, so it is
                    // reported here.
                    try {
                        FM.ToggleDisabled(row);
                    } catch (const std::exception& E) {
                        HandleException(E, false, true, QString());
                    }
                }
            }
        }
        return QObject::eventFilter(Watched, Event);
    }

private:
    TMainProfileManagement& FM;
};

}  // namespace

// Builds the editor forms and ties them to this object: the editor calls back through the hooks
// set below, while the actions and the click filter serve the overview. Members are initialised in
// the order of their declaration, and FJob is taken from Forms, so Forms has to stay declared
// ahead of it.
TMainProfileManagement::TMainProfileManagement(TFSyncMainWindow& Window)
    : W(Window), Main(Window.Main), Forms(std::make_unique<TProfileSettingsForms>(&Window)), FJob(Forms->FJob) {
    FJob->Main = &Main;
    Main.ProfileSettingsForm = Forms.get();
    // A save from the editor asks for the check of the name, because the user may have typed
    // another one into the name field; it does not count as a save from the wizard.
    FJob->SaveSettingsAs = [this](const QString& Name) { return SaveSettingsAs(Name, true, false); };
    FJob->SaveAs = [this] { return SaveAs(true); };
    FJob->EditLeftFTPPath = [this](bool Browse) { return EditLeftFTPPath(Browse, false); };
    FJob->EditRightFTPPath = [this](bool Browse) { return EditRightFTPPath(Browse, false, false); };
    FJob->AdvEditSubfoldersList = [this] { return AdvEditSubfoldersList(false); };
    // A hook that was already set is kept.
    if (!FJob->RunEditedProfile)
        FJob->RunEditedProfile = [this](bool VerifyOnly, bool SummaryOnly) {
            bool skip = false;
            Main.RunIt(false, VerifyOnly, SummaryOnly, false, true, skip, false);
        };
    // From here on these steps are called through members, so a caller can replace the modal
    // editor, the writing of a profile or the opening of a folder without touching the methods
    // that use them.
    ShowEditor = [this] { return FJob->ShowModal(); };
    SaveProfile = [](tProfile& P, QString* Error) { return P.SaveToRegistry(Error); };
    OpenFolder = [](const QString& Path) {
        RunExternalCommand(QStringLiteral("#xdg-open $FOLDER"), true, 0, false, true, nullptr, false, nullptr, {},
                           smCreateProcess, false, false, {}, false, false, {TCommandVariable(QStringLiteral("$FOLDER"), Path)});
    };
    // LoadNewProfilePresets looks for presets.ini in this folder.
    PresetFolder = QCoreApplication::applicationDirPath();
    makeActions();
    // The filter sits on the viewport, not on the tree: a scroll area's mouse events arrive there,
    // and indexAt expects the viewport's coordinates. The tree is the filter's parent and deletes
    // it.
    W.clbMultiple->viewport()->installEventFilter(new TPictureClickFilter(*this, W.clbMultiple));
}

TMainProfileManagement::~TMainProfileManagement() {
    // Cleared only while it still points to these forms, so that forms registered later by someone
    // else stay in place.
    if (Main.ProfileSettingsForm == Forms.get()) Main.ProfileSettingsForm = nullptr;
}

// Creates the actions and puts them into the context menu, the File menu and the tool bar. The
// constructor calls it once, when the window's own widgets, menus and tree model have to exist,
// because their actions and the selection model are picked up here.
void TMainProfileManagement::makeActions() {
    // Handler is a pointer to a member function, called on this object. A std::exception it lets
    // out is shown by HandleException and does not travel on into Qt's signal handling.
    auto make = [this](QAction*& Target, const char* Name, const QString& Caption, auto Handler) {
        Target = new QAction(Caption, &W);
        Target->setObjectName(QString::fromLatin1(Name));
        W.addAction(Target);
        QObject::connect(Target, &QAction::triggered, &W, [this, Handler] {
            try {
                (this->*Handler)();
            } catch (const std::exception& E) {
                HandleException(E, false, true, QString());
            }
        });
    };
    make(acNewProfile, "acNewProfile", QStringLiteral("New Profile..."), &TMainProfileManagement::btNewClick);
    make(acEditProfile, "acEditProfile", QStringLiteral("Edit Profile..."), &TMainProfileManagement::btEditClick);
    make(acRenameProfile, "acRenameProfile", QStringLiteral("Rename Profile..."),
         &TMainProfileManagement::btRenameClick);
    make(acDeleteProfile, "acDeleteProfile", QStringLiteral("Delete Profile..."),
         &TMainProfileManagement::btDeleteClick);
    make(mnDuplicate, "mnDuplicate", QStringLiteral("Duplicate..."), &TMainProfileManagement::mnDuplicateClick);
    make(btEditExclusions, "btEditExclusions", QStringLiteral("Edit Exclusions..."),
         &TMainProfileManagement::btEditExclusionsClick);
    make(acCheckAll, "acCheckAll", QStringLiteral("Check All"), &TMainProfileManagement::btNowAllClick);
    make(acCheckNone, "acCheckNone", QStringLiteral("Remove Checkmarks"), &TMainProfileManagement::btNowNoneClick);
    make(mnDisEnable, "mnDisEnable", QStringLiteral("Disable/Enable"), &TMainProfileManagement::mnDisEnableClick);
    make(mnGroupSpeedLimit, "mnGroupSpeedLimit", QStringLiteral("Group Speed Limit..."),
         &TMainProfileManagement::mnGroupSpeedLimitClick);
    // Qt flips the mark on a click before the handler runs, so the mark says nothing reliable
    // there. The handlers read the limiter instead, and mnProfileContextPopup sets the mark anew
    // whenever the menu opens.
    mnGroupSpeedLimit->setCheckable(true);
    make(mnIgnoreGlobalLimit, "mnIgnoreGlobalLimit", QStringLiteral("Ignore Global Speed Limit For This Group"),
         &TMainProfileManagement::mnIgnoreGlobalLimitClick);
    mnIgnoreGlobalLimit->setCheckable(true);
    make(mnReplaceDrives, "mnReplaceDrives", QStringLiteral("Replace Paths in Profiles..."),
         &TMainProfileManagement::mnReplaceDrivesClick);
    make(acExportCSV, "acExportCSV", QStringLiteral("Export Profile List (CSV)..."),
         &TMainProfileManagement::acExportCSVExecute);
    make(mnOpenLeftFolder, "mnOpenLeftFolder", QStringLiteral("On Left Side"),
         &TMainProfileManagement::mnOpenLeftFolderClick);
    make(mnOpenRightFolder, "mnOpenRightFolder", QStringLiteral("On Right Side"),
         &TMainProfileManagement::mnOpenRightFolderClick);
    make(mnOpenBothFolders, "mnOpenBothFolders", QStringLiteral("On Both Sides"),
         &TMainProfileManagement::mnOpenBothFoldersClick);
    make(acShowLogs, "acShowLogs", QStringLiteral("Show Log Files..."), &TMainProfileManagement::acShowLogsExecute);

    // The context menu: the window's run actions, then the profile's own items. Its enabling is
    // decided each time it opens.
    mnProfileContext = new QMenu(&W);
    mnProfileContext->setObjectName(QStringLiteral("mnProfileContext"));
    // The tree's actions are taken as they are at this moment; one added to the tree later would
    // not appear in this menu.
    for (QAction* a : W.clbMultiple->actions()) mnProfileContext->addAction(a);
    mnProfileContext->addSeparator();
    for (QAction* a : {acEditProfile, acRenameProfile, mnDuplicate, acDeleteProfile, mnDisEnable})
        mnProfileContext->addAction(a);
    mnProfileContext->addSeparator();
    for (QAction* a : {mnGroupSpeedLimit, mnIgnoreGlobalLimit}) mnProfileContext->addAction(a);
    mnOpenFolders = mnProfileContext->addMenu(QStringLiteral("Open Folders"));
    mnOpenFolders->setObjectName(QStringLiteral("mnOpenFolders"));
    for (QAction* a : {mnOpenLeftFolder, mnOpenRightFolder, mnOpenBothFolders}) mnOpenFolders->addAction(a);
    mnProfileContext->addAction(acShowLogs);
    // The run actions are also the tool bar's: the menu's enabling ends with the menu.
    QObject::connect(mnProfileContext, &QMenu::aboutToHide, &W, [this] {
        for (QAction* a : {W.acRunSelectedProfile, W.acRunInGUIUnattended, W.acRunInBackground,
                           W.acRunCheckedProfiles, W.acRunCheckedProfilesUnattended, W.acRunCheckedInBackground})
            a->setEnabled(true);
    });
    W.clbMultiple->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(W.clbMultiple, &QWidget::customContextMenuRequested, &W, [this](const QPoint& At) {
        // The states are worked out first, because popup shows the items as they stand and returns
        // at once.
        mnProfileContextPopup();
        mnProfileContext->popup(W.clbMultiple->viewport()->mapToGlobal(At));
    });
    QObject::connect(W.clbMultiple, &QAbstractItemView::doubleClicked, &W, [this] { clbMultipleDblClick(); });
    // The connection belongs to the selection model the tree has now. Giving the tree another
    // model creates a new selection model, which would need connecting again.
    QObject::connect(W.clbMultiple->selectionModel(), &QItemSelectionModel::selectionChanged, &W,
                     [this](const QItemSelection& Selected, const QItemSelection& Deselected) {
                         // Deselected rows come first, so that a background taken off for the old
                         // row can be set again for the new one. Only column 0 counts, or one
                         // changed row would be handled once per cell.
                         for (const QModelIndex& i : Deselected.indexes())
                             if (i.column() == 0) clbMultipleItemSelectedChange(W.MultipleModel->itemFromIndex(i), false);
                         for (const QModelIndex& i : Selected.indexes())
                             if (i.column() == 0) clbMultipleItemSelectedChange(W.MultipleModel->itemFromIndex(i), true);
                     });

    // The File menu: path replacement, the export sub-menu and the log files, before "Exit".
    QAction* beforeExit = nullptr;
    const QList<QAction*> fileItems = W.mnAreas->actions();
    // Finds "Exit" and takes the separator directly above it, if there is one, so that the new
    // items land above that line. When "Exit" is not in the menu, beforeExit stays null and Qt
    // appends the items at the end.
    for (int i = 0; i < fileItems.size(); ++i)
        if (fileItems[i] == W.acExit) beforeExit = i > 0 && fileItems[i - 1]->isSeparator() ? fileItems[i - 1] : W.acExit;
    W.mnAreas->insertAction(beforeExit, mnReplaceDrives);
    mnExport = new QMenu(QStringLiteral("Export"), W.mnAreas);
    mnExport->setObjectName(QStringLiteral("mnExport"));
    W.mnAreas->insertMenu(beforeExit, mnExport);
    mnExportCSV3 = mnExport->addAction(QStringLiteral("Export Simple List..."));
    mnExportCSV3->setObjectName(QStringLiteral("mnExportCSV3"));
    // The menu entry only triggers acExportCSV, so both share one handler and its treatment of
    // exceptions.
    QObject::connect(mnExportCSV3, &QAction::triggered, acExportCSV, &QAction::trigger);
    W.mnAreas->insertAction(beforeExit, acShowLogs);

    W.ElToolbar1->addSeparator();
    for (QAction* a : {acNewProfile, acEditProfile, acDeleteProfile}) W.ElToolbar1->addAction(a);
    // Only the partner whose branding asks for the older settings keys edits exclusions from here.
    btEditExclusions->setVisible(StandardSettingsKeys);
}

// ---- Selection and the current profile

QList<QStandardItem*> TMainProfileManagement::SelectedProfileRows() const {
    // The rows come in the order of ProfileRows, not in the order in which they were clicked.
    // isRowSelected asks for the whole row, and rows without a profile name are left out.
    QList<QStandardItem*> rows;
    const QItemSelectionModel* selection = W.clbMultiple->selectionModel();
    for (QStandardItem* row : W.ProfileRows())
        if (selection->isRowSelected(row->row(), row->index().parent()) && !W.ProfileNameOf(row).isEmpty())
            rows << row;
    return rows;
}

QStandardItem* TMainProfileManagement::SelectedProfileRow() const {
    // Qt keeps the current row apart from the selection. The current row wins as long as it is a
    // selected profile; otherwise the first selected profile is taken, and null means that there
    // is none.
    const QModelIndex current = W.clbMultiple->currentIndex();
    if (current.isValid()) {
        QStandardItem* row = W.MultipleModel->itemFromIndex(current.siblingAtColumn(0));
        if (W.IsProfileRow(row) && !W.ProfileNameOf(row).isEmpty() &&
            W.clbMultiple->selectionModel()->isRowSelected(current.row(), current.parent()))
            return row;
    }
    const QList<QStandardItem*> rows = SelectedProfileRows();
    return rows.isEmpty() ? nullptr : rows.first();
}

// Loads the selected profile into the editor's fields without opening the editor. Editing,
// duplicating, renaming and deleting a single profile begin with it. False means that no profile
// is selected and that nothing was changed.
bool TMainProfileManagement::ShowProfileToEdit() {
    QStandardItem* row = SelectedProfileRow();
    if (!row) return false;
    Main.CurrentProfileName = W.ProfileNameOf(row);
    W.CurrentProfileItem = row;
    ShowCurrentProfile(Main.CurrentProfileName);
    return true;
}

void TMainProfileManagement::ShowCurrentProfile(const QString& WhichOne) {
    Main.ModifiedFlag = false;
    std::unique_ptr<tProfile> p = Main.NewProfile(WhichOne.isEmpty() ? W.GetSelectedProfileName() : WhichOne);
    if (p->ReadFromRegistry(true, false)) p->WriteOptionsToForm(&W);
    // The options go to the form and are read back before the comparison string is made.
    // ProfileModified builds its string by the same reading, so a value that the form writes in
    // another way does not look like an edit.
    p->ReadOptionsFromForm(&W);
    Main.CurrentProfileOptString = p->OptionsString(false);
    Main.CurrentProfileName = p->Name;
    // Filling the name is no edit of the user's.
    const bool wasSilent = Main.SilentChange;
    Main.SilentChange = true;
    FJob->edProfileName->setText(p->Name);
    Main.SilentChange = wasSilent;
    // The editor's change handlers saw the filling; nothing was edited yet.
    Main.ModifiedFlag = false;
}

// Gives the position in the order of allRows, with group and detail rows counted. There are two
// answers for a miss: -1 for an empty tree and the number of rows for an unknown name, so in a
// tree of 5 rows that is 5. A caller has to test for both.
int TMainProfileManagement::FindProfile(const QString& n) {
    const QList<QStandardItem*> rows = allRows(W.MultipleModel);
    if (rows.isEmpty()) return -1;
    for (int i = 0; i < rows.size(); ++i)
        if (W.IsProfileRow(rows[i]) && W.ProfileNameOf(rows[i]) == n) return i;
    return int(rows.size());
}

// ---- Saving

void TMainProfileManagement::clearHistory() {
    // A profile stored under a new name beside the old one has not run yet. Its database name and
    // base paths are emptied along with the run times, so that it does not carry on with those of
    // the original.
    Main.LastRunStorage = 0;
    Main.LastSuccessStorage = 0;
    for (QLabel* l : {FJob->lbLastRun, FJob->lbLastRunResult, FJob->lbLastSuccess, FJob->lbLastSuccessResult})
        l->clear();
    FJob->edDatabaseName->clear();
    FJob->edDBLeftBasePath->clear();
    FJob->edDBRightBasePath->clear();
    FJob->cbDBReadOnly->setChecked(false);
}

// Stores the form's contents under ProfileName. The order is: refuse unequal passwords and an
// empty name, settle a changed name, build the profile, save it, and only then remove old keys,
// update the shut-down list and refresh the overview. On false CurrentProfileName still holds the
// old name. The name is taken by value because a refused rename sets it back.
bool TMainProfileManagement::SaveSettingsAs(QString ProfileName, bool CheckNameChanged, bool FromWizard) {
    Checkpoint(QStringLiteral("Main.SaveSettingsAs(") + ProfileName + u',' + (CheckNameChanged ? u'Y' : u'N') +
               u')');
    Main.WizardMode = FromWizard;
    if (FJob->edEncryptionPassword->isEnabled() && FJob->cbEncryption->isChecked() &&
        FJob->edEncryptionPassword->text() != FJob->edConfirm->text()) {
        ESCWarning(QStringLiteral("The encryption password phrase does not match the text entered in the "
                                  "\"Confirm\" field."),
                   false);
        return false;
    }
    if (ProfileName.isEmpty()) return false;

    // A changed name: the old profile's keys go only after the profile is stored under the new
    // name, so that a failed save leaves the old one. Names that differ only in case are one key
    // set, which the new save would overwrite in place: there the old keys go first.
    bool nameChanged = false;
    QString deleteAfterSave;
    const QString oldName = Main.CurrentProfileName;
    bool oldDeleted = false;
    if (CheckNameChanged && !oldName.isEmpty() && ProfileName != oldName) {
        nameChanged = true;
        bool deleteOld = false;
        const int keep = AskQ(QStringLiteral("The profile name was changed.\r\n\r\nWould you like to also keep the "
                                             "previous version of the profile under the old name?"),
                              true, false, 0);
        if (keep == 1) {
            clearHistory();
            deleteOld = EditingRemotely;
        } else if (EditingRemotely) {
            ESCWarning(QStringLiteral("Renaming is not supported, so the original name has been restored"), false);
            ProfileName = oldName;
            FJob->edProfileName->setText(oldName);
        } else {
            // A plain rename: the history stays with the profile, and its old keys are due for
            // deletion after the save.
            deleteOld = true;
        }
        // "Photos" to "photos" is the same key set, "Photos" to "Photos2" is not. The second test
        // matters when the name was just put back to the old one: then nothing may be deleted
        // beforehand.
        const bool sameKeySet = ProfileName.compare(oldName, Qt::CaseInsensitive) == 0 && ProfileName != oldName;
        if (sameKeySet) {
            RenameOrDeleteProfileKeys(oldName);
            oldDeleted = true;
        } else if (deleteOld) {
            deleteAfterSave = oldName;
        }
    }

    Checkpoint(QStringLiteral("Main.SaveSettingsAs before Profile Creation"));
    std::unique_ptr<tProfile> p = Main.NewProfile(ProfileName);
    p->ReadOptionsFromForm(&W);
    // Set after the form was read, so that the name passed in wins. During a rename the name field
    // still shows the old one.
    p->Name = ProfileName;
    if (FJob->FormShown && !EditingRemotely) {
        Checkpoint(QStringLiteral("Main.SaveSettingsAs before CheckDBPaths"));
        // An exception from this check ends here and the saving goes on.
        try {
            p->CheckDatabasePaths(nameChanged, false, true);
        } catch (const std::exception&) {
        }
    } else {
        Checkpoint(QStringLiteral("Databasepaths not checked becuase FJob.FormShown=false"));
    }

    Checkpoint(QStringLiteral("Main.SaveSettingsAs before saving"));
    QString error;
    if (!SaveProfile(*p, &error)) {
        if (!error.isEmpty()) ESCWarning(error, false);
        if (oldDeleted) {
            // The old keys were the same set: the profile goes back under its old name.
            p->Name = oldName;
            SaveProfile(*p, nullptr);
        }
        return false;
    }
    // What was just saved becomes the string that ProfileModified compares with, so the editor
    // counts as unmodified from here on.
    Main.CurrentProfileOptString = p->OptionsString(false);
    Main.CurrentProfileName = ProfileName;
    if (!deleteAfterSave.isEmpty()) RenameOrDeleteProfileKeys(deleteAfterSave);
    if (p->RunUponShutDown && !Main.ForShutDownProfiles.contains(ProfileName))
        Main.ForShutDownProfiles << ProfileName;
    else if (!p->RunUponShutDown)
        Main.ForShutDownProfiles.removeAll(ProfileName);

    // A profile that runs by itself needs a scheduler: offer to start it at log-in while that is
    // undecided. No service exists that could run instead. A profile of another computer's
    // scheduler needs nothing here.
    const bool automatic =
        p->ScheduledNormally || p->MonitorChanges || p->CheckNetwork || p->RunUponStartUp || p->RunUponShutDown;
    // A choice of 0 means undecided. The answer is kept as 1 for yes and 2 for anything else, so
    // the question does not come back with the next automatic profile.
    if (automatic && !EditingRemotely && AutostartChoice && SetAutostartChoice &&
        !(ServiceSchedulerChosen && ServiceSchedulerChosen()) && AutostartChoice() == 0)
        SetAutostartChoice(
            AskQ(QStringLiteral("Should the background scheduler automatically start when you log in?"), true, false,
                 0) == 1
                ? 1
                : 2);

    Checkpoint(QStringLiteral("Main.SaveSettingsAs before freeing"));
    p.reset();
    Main.ModifiedFlag = false;
    // A profile edited for another computer's scheduler changes neither this overview nor the
    // local scheduler's list.
    if (!EditingRemotely) {
        W.UpdateProfileList(Main.CurrentProfileName, false, true, LocalNow(), false, false);
        notifyProfileListChanged(Main, Main.CurrentProfileName);
    }
    W.MultipleNeedsUpdate = true;
    Checkpoint(QStringLiteral("Main.SaveSettingsAs done"));
    return true;
}

// With no old name to remove, the profile that was loaded keeps its keys, so the result is a
// second profile.
bool TMainProfileManagement::SaveAs(bool ClearRuntimeFields) { return saveAsFrom(ClearRuntimeFields, QString()); }

// The common part of duplicating and renaming; RenameFrom is empty for a copy. A cancelled prompt,
// or a name that is empty once its blanks are trimmed, gives false before anything has changed.
// SaveSettingsAs is called without the name check, since the fate of the old profile is decided
// here and must not be asked about again.
bool TMainProfileManagement::saveAsFrom(bool ClearRuntimeFields, const QString& RenameFrom) {
    bool ok = false;
    QString name = FJob->edProfileName->text();
    GetInputDlg(QStringLiteral("Please enter new name for this profile:"), 255, ok, name);
    name = TrimBlanks(name);
    if (!ok || name.isEmpty()) return false;
    if (ClearRuntimeFields) {
        clearHistory();
        FJob->edProfileName->setText(name);
    }
    // Renaming: the old keys go once the profile is stored under the new name; names that differ
    // only in case share their keys, which the new save rewrites in place after they are deleted.
    const bool sameKeySet = !RenameFrom.isEmpty() && RenameFrom.compare(name, Qt::CaseInsensitive) == 0;
    if (sameKeySet) RenameOrDeleteProfileKeys(RenameFrom);
    const bool result = SaveSettingsAs(name, false, false);
    // With names that differ only in case this would delete the profile that was just written,
    // which is why sameKeySet rules it out.
    if (result && !RenameFrom.isEmpty() && !sameKeySet) RenameOrDeleteProfileKeys(RenameFrom);
    W.UpdateProfileList(name, false, true, LocalNow(), false, false);
    return result;
}

// The quick tests come first: the flag, the empty name and the unequal passwords. Then the options
// string is compared with the one ShowCurrentProfile kept, and at last the texts that are stored
// under keys of their own. An empty name field counts as unmodified. Several texts are compared
// only while the option that uses them is on.
bool TMainProfileManagement::ProfileModified() {
    if (Main.ModifiedFlag) return true;
    if (FJob->edProfileName->text().isEmpty()) return false;
    if (FJob->edEncryptionPassword->text() != FJob->edConfirm->text()) return true;

    std::unique_ptr<tProfile> p = Main.NewProfile(Main.CurrentProfileName);
    p->ReadOptionsFromForm(&W);
    // Run-time values change without the user editing anything.
    auto settingsOnly = [this](QByteArray S) {
        // The cuts go from the back to the front, because each position refers to the full string.
        // If the 5 characters at 1026 went first, position 1088 would hold what stood at 1093, and
        // the later cuts would remove the wrong characters.
        cutOut(S, 1757, 10);
        cutOut(S, 1737, 16);
        cutOut(S, 1702, 34);
        cutOut(S, 1249, 5);
        cutOut(S, 1088, 20);
        // These 5 characters count as an edit only when SchedTimeChangedManually is set.
        if (!Main.SchedTimeChangedManually) cutOut(S, 1026, 5);
        return S;
    };
    if (settingsOnly(p->OptionsString(false)) != settingsOnly(Main.CurrentProfileOptString)) return true;

    QByteArray stored;
    // The keys below are read with the name this returns and not with the editor's text, so that
    // they are looked up as they were stored.
    const QByteArray n = FindStoredProfileName(Main.CurrentProfileName, stored);
    namespace pk = profilekeys;
    if (ReadIniTextKey("msk_", n, pk::FileMasks) != p->StoredFileMasks) return true;
    if (ReadIniTextKey("xcl_", n, pk::ExcludeMasks) != p->StoredExcludeFileMasks) return true;
    if (p->DoMoveDeletedFilesIntoFolder) {
        if (ReadIniTextKey("mvd_", n, pk::MoveDeletedFilesInto) != p->MoveDeletedFilesIntoFolderL) return true;
        if (ReadIniTextKey("mvr_", n, pk::MoveDeletedFilesIntoR) != p->MoveDeletedFilesIntoFolderR) return true;
    }
    if (ReadIniTextKey("xbf_", n, pk::ExecuteBefore) != p->ExecuteBefore) return true;
    if (ReadIniTextKey("xaf_", n, pk::ExecuteAfter) != p->ExecuteAfter) return true;
    if (ReadIniTextKey("irp_", n, pk::IntermediateRightPath) != p->IntermediateRightPath) return true;
    if (p->UseFolderMasks && !p->FolderMasks.isEmpty() && ReadIniTextKey("fms_", n, pk::FolderMasks) != p->FolderMasks)
        return true;
    if (p->SpecifyVSSWriters && !p->VSSWriters.isEmpty() && ReadWrappedKey("vss_", n, pk::VSSWriters) != p->VSSWriters)
        return true;
    if (p->LabelTargetVolume && !p->TargetVolumeLabel.isEmpty() &&
        ReadWrappedKey("tvl_", n, pk::TargetVolumeLabels) != p->TargetVolumeLabel)
        return true;
    if (p->UseDifferentRemoteServicePaths) {
        if (ReadIniTextKey("rfl_", n, pk::RemoteServiceOptions) != p->DifferentRemoteServiceFolderL) return true;
        if (ReadIniTextKey("rfr_", n, pk::RemoteServiceOptions) != p->DifferentRemoteServiceFolderR) return true;
        if (ReadIniTextKey("lfl_", n, pk::RemoteServiceOptions) != p->LocalRemoteServiceFolderL) return true;
        if (ReadIniTextKey("lfr_", n, pk::RemoteServiceOptions) != p->LocalRemoteServiceFolderR) return true;
    }
    if (!p->RunAsUser.isEmpty()) {
        // These three are stored scrambled, unlike the texts above, and need the matching reader;
        // a plain read would differ from the form's value each time.
        if (ReadScrambledKey("rau_", n, pk::RunAsUser) != p->RunAsUser) return true;
        if (ReadScrambledKey("rad_", n, pk::RunAsUser) != p->RunAsDomain) return true;
        if (ReadScrambledKey("rap_", n, pk::RunAsUser) != p->RunAsPassword) return true;
    }
    if ((p->RestrictLeftToRight || p->RestrictRightToLeft) &&
        ReadIniTextKey("rst_", n, pk::Restrictions) != p->Restrictions)
        return true;
    return false;
}

// ---- New, edit, exclusions, duplicate, rename

void TMainProfileManagement::btNewClick() {
    // When the hook asks for the wizard, the editor is not opened at all. GoBackToAdvanced is set
    // on the way, before the wizard starts its new profile.
    if (AlwaysUseWizard && AlwaysUseWizard()) {
        W.acWizardModeExecute();
        W.GoBackToAdvanced = true;
        if (StartWizardNewProfile) StartWizardNewProfile();
        return;
    }
    try {
        // The order counts: MakeEmpty removes what the last profile left, the presets go on top of
        // that, and the default credentials are stored when the editor has closed, because they
        // can change in it. An exception skips the remaining steps.
        MakeEmpty(true);
        LoadNewProfilePresets(false);
        ShowEditor();
        StoreDefCredentials();
    } catch (const std::exception& E) {
        HandleException(E, false, true,
                        QStringLiteral("Global checkpoint:") + QString::fromLatin1(GlobalLastCheckPoint()));
    }
    // Closing waits until the editor has returned and its results are dealt with.
    if (Main.CloseAppNow) W.close();
}

void TMainProfileManagement::btEditClick() {
    SetGlobalCheckPoint("SyncMain.btEditClick");
    if (W.MultipleModel->rowCount() == 0) return;
    Main.WizardMode = false;
    // EnableMenu further down has to be reached after a failure too. That is why exceptions are
    // caught in this method and not left to the handler in makeActions, which would leave the menu
    // disabled.
    W.DisableMenu();
    try {
        if (ShowProfileToEdit())
            ShowEditor();
        else
            ESCWarning(QStringLiteral("Please select a profile to edit. This is done by clicking on the profile name "
                                      "(not the checkbox)."),
                       false);
    } catch (const std::exception& E) {
        ESCWarning(QStringLiteral("Cannot open profile - diagnostic information will appear next. Please send it to "
                                  "the developer."),
                   false);
        HandleException(E, false, true,
                        QStringLiteral("Cannot open profile, ") + QString::fromLatin1(typeid(E).name()) +
                            QStringLiteral(": ") + QString::fromUtf8(E.what()) +
                            QStringLiteral("\r\n\r\nCheckpoint: ") + QString::fromLatin1(GlobalLastCheckPoint()));
    }
    W.EnableMenu();
    if (W.clbMultiple->isEnabled() && W.clbMultiple->isVisible() && W.PageControl1->currentWidget() == W.tsMultiple)
        W.clbMultiple->setFocus();
    SetGlobalCheckPoint("SyncMain.btEditClick done");
    if (Main.CloseAppNow) W.close();
}

// Loads the selected profile, runs the editor's step for the exclusions and saves straight away,
// without showing the editor itself. The name field was filled by the loading, so the name check
// in SaveSettingsAs normally finds no change.
void TMainProfileManagement::btEditExclusionsClick() {
    if (W.MultipleModel->rowCount() == 0) return;
    Main.WizardMode = false;
    W.DisableMenu();
    try {
        if (ShowProfileToEdit()) {
            FJob->hllExpandExclusionsClick();
            SaveSettingsAs(FJob->edProfileName->text(), true, false);
        } else {
            ESCWarning(QStringLiteral("Please select a profile to edit. This is done by clicking on the profile name "
                                      "(not the checkbox)."),
                       false);
        }
    } catch (const std::exception& E) {
        ESCWarning(QStringLiteral("Cannot open profile, ") + QString::fromLatin1(typeid(E).name()) +
                       QStringLiteral(": ") + QString::fromUtf8(E.what()),
                   false);
    }
    W.EnableMenu();
}

// SaveAs(true) clears the history before it saves, so the copy starts as a profile that has not
// run, while the original keeps its keys.
void TMainProfileManagement::mnDuplicateClick() {
    if (ConfigurationReadOnly) return;
    if (ShowProfileToEdit()) SaveAs(true);
}

void TMainProfileManagement::btRenameClick() {
    if (ConfigurationReadOnly) return;
    if (!ShowProfileToEdit()) return;
    const QString oldName = Main.CurrentProfileName;
    const QString editorName = FJob->edProfileName->text();
    // The profile is stored under the new name before its old keys go (saveAsFrom), so a
    // cancelled or failed rename leaves it where it was.
    if (saveAsFrom(false, oldName)) return;
    // Undoes what the attempt changed in memory, so that later saves and the check for
    // modifications work with the old profile again.
    Main.CurrentProfileName = oldName;
    FJob->edProfileName->setText(editorName);
    QByteArray stored;
    // Fills stored with the profile's options string; it stays empty when the keys are gone.
    // CurrentProfileName equals oldName again by now, so the save that follows in that case sees
    // no changed name and asks nothing.
    FindStoredProfileName(oldName, stored);
    // Only when its keys were already gone (a change of letter case) is it written back.
    if (stored.isEmpty()) SaveSettingsAs(oldName, true, false);
    W.UpdateProfileList(oldName, false, true, LocalNow(), false, false);
}

// ---- Deleting

void TMainProfileManagement::removeProfileRows(QStandardItem* Row) {
    // Takes out the profile's row, its detail row and a group that becomes empty by it.
    // UpdatingProfileList is raised meanwhile and returns to its former value, not to false, so
    // that a surrounding update stays marked as running.
    const bool wasUpdating = W.UpdatingProfileList;
    W.UpdatingProfileList = true;
    // Parent and position are read now, because removing the row deletes Row. A row at the top
    // level has no parent item, and the helpers below then turn to the model itself.
    QStandardItem* parent = Row->parent();
    const int r = Row->row();
    auto at = [&](int Index) { return parent ? parent->child(Index, 0) : W.MultipleModel->item(Index, 0); };
    auto remove = [&](int Index) {
        if (parent)
            parent->removeRow(Index);
        else
            W.MultipleModel->removeRow(Index);
    };
    // The detail row goes first. With the profile's row 4 removed before it, the detail row would
    // move from 5 to 4 and the second removal would hit the next profile.
    if (QStandardItem* next = at(r + 1); next && next->data(DetailRowRole).toBool()) remove(r + 1);
    remove(r);
    if (parent && parent->rowCount() == 0) W.MultipleModel->removeRow(parent->row());
    // Row has been deleted by now; only its address is compared, and nothing may be read through
    // it.
    if (W.CurrentProfileItem == Row) W.CurrentProfileItem = nullptr;
    W.UpdatingProfileList = wasUpdating;
}

QString TMainProfileManagement::deleteProfileRow(QStandardItem* Row) {
    // The name is read first, since the row no longer exists after the removal.
    const QString name = W.ProfileNameOf(Row);
    RenameOrDeleteProfileKeys(name);
    removeProfileRows(Row);
    return name;
}

// A single profile is loaded and asked about by name; several are asked about by number and
// deleted with a progress window. Nothing goes before the answer, and a read-only configuration
// ends the method at once.
void TMainProfileManagement::btDeleteClick() {
    if (ConfigurationReadOnly) return;
    const QList<QStandardItem*> selected = SelectedProfileRows();
    const int n = int(selected.size());
    if (n == 0) return;
    if (n == 1) {
        if (!ShowProfileToEdit()) return;
        const QString name = Main.CurrentProfileName;
        if (AskQ(QStringLiteral("Delete profile ") + quoted(name) + QStringLiteral(" ?"), false, false, 0) != 1)
            return;
        QStandardItem* row = W.CurrentProfileItem;
        // The row is accepted only while it carries the name that was asked about; otherwise the
        // selected row is looked up again.
        if (!row || W.ProfileNameOf(row) != name) row = SelectedProfileRow();
        RenameOrDeleteProfileKeys(name);
        if (row) removeProfileRows(row);
        Main.ModifiedFlag = false;
        W.clbMultiple->setFocus();
        if (W.MultipleModel->rowCount() == 0) W.UpdateProfileList(QString(), false, true, LocalNow(), false, false);
        return;
    }

    const QString what = QStringLiteral("DELETE ") + QString::number(n) + QStringLiteral(" Profiles");
    const int choice = FChoice()->Choose(
        what + u'?', {QStringLiteral("No, Cancel"), QStringLiteral("Yes, ") + what}, false, 1);
    // The answer counts the entries from 1, so 2 is the second one, "Yes"; anything else deletes
    // nothing.
    if (choice != 2) return;
    QStringList names;
    // Names are kept and not rows, because the items are deleted as the loop goes on. Each round
    // looks for its row again and passes over a name that is no longer listed.
    for (QStandardItem* row : selected) names << W.ProfileNameOf(row);
    TFProgress* progress = FProgress();
    progress->Start(QStringLiteral("Deleting"), n, true);
    int deleted = 0;
    try {
        for (const QString& name : names) {
            // Cancelling stops before the next profile. Those already deleted stay deleted, and
            // the closing message gives their number.
            if (progress->Canceling()) break;
            QStandardItem* row = nullptr;
            for (QStandardItem* r : W.ProfileRows())
                if (W.ProfileNameOf(r) == name) row = r;
            if (!row) continue;
            W.clbMultiple->scrollTo(row->index());
            deleteProfileRow(row);
            ++deleted;
            if (!progress->Report(deleted)) break;
        }
    } catch (const std::exception& E) {
        ESCWarning(QString::fromUtf8(E.what()), false);
    }
    progress->Stop();
    Main.ModifiedFlag = false;
    ESCWarning(QString::number(deleted) + QStringLiteral(" Profiles deleted"), true);
    if (W.MultipleModel->rowCount() == 0) W.UpdateProfileList(QString(), false, true, LocalNow(), false, false);
}

// ---- Check marks

void TMainProfileManagement::btNowAllClick() {
    // Rows without a check box, if there are any, are passed over. The groups are brought in line
    // with their profiles afterwards, when the last mark is set.
    for (QStandardItem* row : allRows(W.MultipleModel))
        if (row->isCheckable()) row->setCheckState(Qt::Checked);
    W.UpdateGroupCheckmarks();
}

void TMainProfileManagement::btNowNoneClick() {
    for (QStandardItem* row : allRows(W.MultipleModel))
        if (row->isCheckable()) row->setCheckState(Qt::Unchecked);
    W.UpdateGroupCheckmarks();
}

void TMainProfileManagement::clbMultipleDblClick() {
    if (!ConfigurationReadOnly) btEditClick();
}

// ---- Disabling and enabling

void TMainProfileManagement::mnDisEnableClick() {
    if (QStandardItem* row = SelectedProfileRow()) ToggleDisabled(row);
}

// Switches the disabled state in the overview and in the stored settings. Rows that are not
// profiles are ignored. The new state comes from the picture shown in the row, not from the stored
// flag, so the picture has to be changed before the storage is written.
void TMainProfileManagement::ToggleDisabled(QStandardItem* Item) {
    const QString name = W.ProfileNameOf(Item);
    if (!W.IsProfileRow(Item) || name.isEmpty()) return;
    // Held from the reading of the options string to its writing, so that a change made in between
    // by another holder of this lock is not overwritten with old contents. It is recursive, so
    // saving further down may take it again on the same thread.
    std::lock_guard<std::recursive_mutex> lock(ProfileStorageLock(name));
    QByteArray opt;
    const QByteArray n = FindStoredProfileName(name, opt);
    // Checked before anything changes: a string this short cannot hold the flag.
    if (opt.size() < kFormatMarkerPos)
        throw Exception(QStringLiteral("The stored settings of profile ") + quoted(name) +
                        QStringLiteral(" are incomplete; the profile cannot be disabled or enabled."));

    const int picture = Item->data(StateImageRole).toInt();
    if (picture == kDisabledPicture) {
        // Enabling brings back the picture that was kept when the profile was disabled. When none
        // was kept, for instance because this row has shown it as disabled from the start, picture
        // 2 is used.
        Item->setData(Item->data(KeptImageRole).isValid() ? Item->data(KeptImageRole).toInt() : 2, StateImageRole);
    } else {
        Item->setData(picture, KeptImageRole);
        Item->setData(kDisabledPicture, StateImageRole);
    }
    const bool disabled = Item->data(StateImageRole).toInt() == kDisabledPicture;
    // The marker is compared as an unsigned value: where char is signed, a byte of 200 would read
    // as -56 and count as an old format. Old formats have no such bit, so there the profile is
    // loaded, changed and saved as a whole.
    if (uint8_t(opt.at(kFormatMarkerPos - 1)) < kBitFlagsGeneration) {
        std::unique_ptr<tProfile> p = Main.NewProfile(name);
        if (p->ReadFromRegistry(false, false)) {
            p->Disabled = disabled;
            QString error;
            if (!SaveProfile(*p, &error) && !error.isEmpty()) ESCWarning(error, false);
        }
    } else {
        char& flags = opt[kDisabledBitPos - 1];
        // Only the bit with the value 4 changes. A byte of 65 becomes 69 when the profile is
        // disabled and 65 again when it is enabled; the other flags in the byte stay as they are.
        flags = disabled ? char(flags | kDisabledBit) : char(flags & ~kDisabledBit);
        WriteSideKeyRaw("opt_", n, profilekeys::Profiles, opt);
        FlushSettingsFile(true, false);
    }
    notifyProfileListChanged(Main, Main.CurrentProfileName);
}

// ---- Speed-limit groups

double TMainProfileManagement::SelectedGroupSpeedLimit() {
    // Besides returning the limit this enables the two group items, and only for a profile that
    // belongs to a group. The result is 0 without a group or a limit and -1 for a group that
    // ignores the global limit.
    const QString group = TFSyncMainWindow::SpeedLimitGroupOf(W.GetSelectedProfileName());
    mnGroupSpeedLimit->setEnabled(!group.isEmpty());
    mnIgnoreGlobalLimit->setEnabled(!group.isEmpty());
    if (group.isEmpty()) return 0;
    return SpeedLimiter().GetGroupLimit(group);
}

void TMainProfileManagement::mnGroupSpeedLimitClick() {
    const QString group = TFSyncMainWindow::SpeedLimitGroupOf(W.GetSelectedProfileName());
    if (group.isEmpty()) return;
    const double limit = SpeedLimiter().GetGroupLimit(group);
    // A limit of 2.5 is offered as "2.50", or as "2,50" where the comma is the decimal separator.
    // A limit of 0 or -1 leaves the input empty.
    QString text = limit > 0 ? QString::number(limit, 'f', 2).replace(u'.', FormatSettings().DecimalSeparator)
                             : QString();
    bool ok = false;
    GetInputDlg(QStringLiteral("Speed limit for group ") + group + QStringLiteral(" in MegaBytes/second:"), 10, ok,
                text);
    if (!ok) return;
    QString decimal = text.trimmed();
    decimal.replace(FormatSettings().DecimalSeparator, u'.');
    bool isNumber = false;
    double value = decimal.toDouble(&isNumber);
    // Text that is no number, an empty input included, sets the limit to 0 and so removes it.
    // Cancelling the prompt has already returned and changes nothing.
    if (!isNumber) value = 0;
    SpeedLimiter().SetGroupLimit(group, true, float(value));
    SpeedLimiter().WriteSettings();
    // The lists are not redrawn here; the flag and the timer leave that to the next display
    // update.
    W.TimerUpdateLists = true;
    W.StartDisplayTimer(100);
}

void TMainProfileManagement::mnIgnoreGlobalLimitClick() {
    const QString group = TFSyncMainWindow::SpeedLimitGroupOf(W.GetSelectedProfileName());
    if (group.isEmpty()) return;
    // The item shows the state before the click: checked means the group ignores the global limit.
    const bool ignoring = SpeedLimiter().GetGroupLimit(group) == -1;
    // Switching back gives 0 and not an earlier limit, because -1 took the place of that number
    // when ignoring began. The test for -1 may be exact, since a float holds this value without
    // rounding.
    SpeedLimiter().SetGroupLimit(group, true, ignoring ? 0.0f : -1.0f);
    SpeedLimiter().WriteSettings();
    W.TimerUpdateLists = true;
    W.StartDisplayTimer(100);
}

// Colours the other row of a pair when one of its rows is selected, so that a profile and its
// folder line look like one entry. Group rows have children and are left alone.
void TMainProfileManagement::clbMultipleItemSelectedChange(QStandardItem* Item, bool Selected) {
    if (!Item || Item->hasChildren()) return;
    const bool detail = Item->data(DetailRowRole).toBool();
    if (!detail && !W.IsProfileRow(Item)) return;
    const QModelIndex at = Item->index();
    // A detail row lies directly below its profile: for a profile in row 4 this gives 5, for the
    // detail row 5 it gives 4.
    const QModelIndex partner = at.sibling(at.row() + (detail ? -1 : 1), 0);
    if (!partner.isValid()) return;
    QStandardItem* other = W.MultipleModel->itemFromIndex(partner);
    // The neighbour has to be the other half of the pair. For a profile without a detail row the
    // next row is another profile, which must not be coloured.
    if (detail ? !W.IsProfileRow(other) : !other->data(DetailRowRole).toBool()) return;
    // A partner that is itself selected keeps the tree's own drawing.
    if (W.clbMultiple->selectionModel()->isRowSelected(partner.row(), partner.parent())) return;
    const QColor colour = W.clbMultiple->palette().color(QPalette::Active, QPalette::Highlight);
    for (int c = 0; c < W.MultipleModel->columnCount(); ++c)
        if (QStandardItem* cell = W.MultipleModel->itemFromIndex(partner.siblingAtColumn(c))) {
            // Cells with their own colours keep them.
            if (cell->data(Qt::UserRole + 200).toBool() || !cell->data(Qt::BackgroundRole).isValid() ||
                cell->data(Qt::BackgroundRole).value<QBrush>().color() == colour) {
                // The mark under UserRole + 200 tells a background set here from a cell's own. On
                // deselecting, both are emptied with an invalid value, so the cell falls back to
                // its normal drawing.
                cell->setData(Selected ? QVariant(QBrush(colour)) : QVariant(), Qt::BackgroundRole);
                cell->setData(Selected ? QVariant(true) : QVariant(), Qt::UserRole + 200);
            }
        }
    if (!Selected) JustDeselected = Item;
}

// Brings the context menu up to date just before it opens: which items can be used, the caption of
// the disable item, the marks and the access keys. The run items depend on a selection or on check
// marks, the editing items also on a configuration that can be written.
void TMainProfileManagement::mnProfileContextPopup() {
    const bool anySelected = W.clbMultiple->selectionModel()->hasSelection();
    for (QAction* a : {W.acRunSelectedProfile, W.acRunInGUIUnattended, W.acRunInBackground})
        a->setEnabled(anySelected);
    mnDisEnable->setEnabled(SelectedProfileRow() != nullptr);
    if (QStandardItem* row = SelectedProfileRow())
        mnDisEnable->setText(row->data(StateImageRole).toInt() == kDisabledPicture ? QStringLiteral("Enable")
                                                                                    : QStringLiteral("Disable"));
    const bool editable = anySelected && !ConfigurationReadOnly;
    for (QAction* a : {acEditProfile, acRenameProfile, acDeleteProfile}) a->setEnabled(editable);
    bool anyChecked = false;
    for (QStandardItem* row : W.ProfileRows()) anyChecked = anyChecked || row->checkState() == Qt::Checked;
    for (QAction* a : {W.acRunCheckedProfiles, W.acRunCheckedProfilesUnattended, W.acRunCheckedInBackground})
        a->setEnabled(anyChecked);
    // Called for its second effect too, as it enables or disables both group items.
    const double limit = SelectedGroupSpeedLimit();
    mnGroupSpeedLimit->setChecked(limit > 0);
    // The values exclude each other: above 0 marks the limit, -1 marks this item, and 0 leaves
    // both unmarked.
    mnIgnoreGlobalLimit->setChecked(limit == -1);
    // Each item its own letter, the renamed "Enable"/"Disable" too.
    AssignMenuMnemonics(*mnProfileContext);
}

// ---- Replacing paths

void TMainProfileManagement::mnReplaceDrivesClick() {
    if (ConfigurationReadOnly) return;
    TTwoInputs in;
    in.Title = QStringLiteral("Replace Paths in Profiles");
    in.Caption1 = QStringLiteral("Search For");
    in.Caption2 = QStringLiteral("Replace With");
    in.CheckCaption = QStringLiteral("Confirm each replacement");
    in.Note = QStringLiteral("Drive name will be replaced in all profiles.");
    if (Get2Inputs) {
        if (!Get2Inputs(in)) return;
    } else {
        bool ok = false;
        GetInputDlg(in.Caption1, 255, ok, in.Value1);
        if (!ok) return;
        GetInputDlg(in.Caption2, 255, ok, in.Value2);
        if (!ok) return;
        in.Checked = AskQ(in.CheckCaption + u'?', true, false, 0) == 1;
    }
    // An empty replacement is refused as well, so this command cannot be used to cut text out of
    // paths.
    if (in.Value1.isEmpty() || in.Value2.isEmpty()) return;

    W.TryChangePage(W.tsMultiple);
    QuestionHost().ProcessMessages();
    // Waits for the overview to fill, at most 1000 times 100 milliseconds or about 100 seconds,
    // and lets the window handle its events meanwhile. If the tree stays empty there are no names,
    // and the run ends with the message that nothing was found.
    for (int i = 0; i < 1000 && W.MultipleModel->rowCount() == 0; ++i) {
        QThread::msleep(100);
        QuestionHost().ProcessMessages();
    }
    const QString remembered = Main.CurrentProfileName;
    // The names first: every save rebuilds the tree.
    QStringList names;
    for (QStandardItem* row : W.ProfileRows()) names << W.ProfileNameOf(row);
    TFProgress* progress = FProgress();
    progress->Start(in.Title, names.size(), true);
    bool foundAny = false;
    try {
        for (int i = 0; i < names.size(); ++i) {
            if (!progress->Report(i)) break;
            const QString name = names[i];
            // Each profile is loaded into the editor's fields, changed there and stored by
            // SaveSettingsAs, so a replacement takes the same way as an edit made by hand.
            ShowCurrentProfile(name);
            QStringList changes;
            // Looks for the text without regard to case. Without a match it adds nothing to
            // changes, and a profile whose list stays empty is neither asked about nor saved.
            auto replaceIn = [&](const QString& Value, const std::function<void(const QString&)>& Set) {
                QString changed = Value;
                if (!Value.contains(in.Value1, Qt::CaseInsensitive)) return;
                ReplaceAllText(changed, in.Value1, in.Value2);
                changes << QStringLiteral("\r\n") + Value + QStringLiteral(" -> ") + changed;
                Set(changed);
            };
            // The first four values live in edit fields, the five after them in variables of Main.
            // Each setter writes back to the place its value came from.
            for (QLineEdit* e : {FJob->edLeftPath, FJob->edRightPath, FJob->edDBLeftBasePath, FJob->edDBRightBasePath})
                replaceIn(e->text(), [e](const QString& V) { e->setText(V); });
            for (QString* s : {&Main.StoreIntermediateRightPath, &Main.StoreMoveDeletedFilesIntoFolderL,
                               &Main.StoreMoveDeletedFilesIntoFolderR, &Main.StoreExecuteBefore,
                               &Main.StoreExecuteAfter})
                replaceIn(*s, [s](const QString& V) { *s = V; });
            if (changes.isEmpty()) continue;
            foundAny = true;
            if (in.Checked) {
                const int answer = AskQ(QStringLiteral("Replacement for profile ") + quoted(name) + u':' +
                                            changes.join(QString()) + QStringLiteral("\r\n\r\nOK?"),
                                        true, true, 0);
                // Cancelling ends the whole run, while a plain "No" passes over this one profile.
                // Profiles saved before keep their new paths in both cases.
                if (answer < 0 || LastAnswerCanceled.load()) break;
                if (answer != 1) continue;
            }
            SaveSettingsAs(name, false, Main.WizardMode);
        }
        if (!foundAny) ESCWarning(QStringLiteral("The search string was not found in any profile."), false);
        // The loop has moved the current name to the last profile it looked at, so the one from
        // before is put back and shown again.
        Main.CurrentProfileName = remembered;
        W.UpdateProfileList(remembered, false, true, LocalNow(), false, false);
    } catch (const std::exception& E) {
        ESCWarning(QString::fromUtf8(E.what()), false);
    }
    progress->StopEntirely();
}

// ---- The CSV list

void TMainProfileManagement::acExportCSVExecute() {
    // The name comes from the hook if one is set, else from the file dialog when there is a
    // desktop, else from a typed path. An empty name from any of them ends the export without a
    // message.
    QString fileName;
    if (AskCSVFileName) {
        fileName = AskCSVFileName();
    } else if (ShellDesktopAvailable()) {
        fileName = QFileDialog::getSaveFileName(&W, QStringLiteral("Save To"), QStringLiteral("qarnprofiles.txt"),
                                                QStringLiteral("Text/CSV Files (*.txt)"));
    } else {
        bool ok = false;
        GetInputDlg(QStringLiteral("Please enter the full path name:"), 250, ok, fileName);
        if (!ok) fileName.clear();
    }
    if (fileName.isEmpty()) return;
    const int count = ExportCSV(fileName);
    ESCWarning(QString::number(count) + QStringLiteral(" profiles have been exported."), true);
}

// Gives the number of profiles written, or 0 when the file could not be opened or put in place.
int TMainProfileManagement::ExportCSV(const QString& FileName) {
    // Written under a temporary name and put in place when complete.
    QSaveFile file(FileName);
    if (!file.open(QIODevice::WriteOnly)) return 0;
    file.write("Number," + csvField(QStringLiteral("Profile Name")) + ',' + csvField(QStringLiteral("Left Path")) +
               ',' + csvField(QStringLiteral("Right Path")) + ',' + csvField(QStringLiteral("Scheduled")) + ',' +
               csvField(QStringLiteral("Next Run")) + "\r\n");
    const QList<QStandardItem*> rows = W.ProfileRows();
    TFProgress* progress = FProgress();
    progress->Start(QStringLiteral("Export Profile List (CSV)..."), rows.size(), false);
    int count = 0;
    for (int i = 0; i < rows.size(); ++i) {
        progress->Report(i);
        std::unique_ptr<tProfile> p = Main.NewProfile(W.ProfileNameOf(rows[i]));
        // A profile that cannot be read is left out before the count goes up, so the numbers in
        // the first column run on without a gap.
        if (!p->ReadFromRegistry(false, false)) continue;
        ++count;
        const bool scheduled = p->ScheduledNormally || p->CheckNetwork || p->MonitorChanges;
        // Only a normally scheduled profile has a next run to show. One that runs on changes or on
        // the network is listed as scheduled with an empty last field.
        const QString nextRun = p->ScheduledNormally ? DateTimeToStr(p->NextDateTime) : QString();
        file.write(QByteArray::number(count) + ',' + csvField(p->Name) + ',' +
                   csvField(PathForLog(p->StoredLeftPath, true)) + ',' + csvField(PathForLog(p->StoredRightPath, true)) +
                   ',' + (scheduled ? "TRUE" : "FALSE") + ',' + nextRun.toUtf8() + "\r\n");
    }
    progress->Stop();
    // QSaveFile replaces the target here and not before; if that fails, an existing file keeps its
    // old contents and the count is not reported.
    if (!file.commit()) return 0;
    return count;
}

// ---- Folders and logs

void TMainProfileManagement::openFolders(bool Left, bool Right) {
    // Works with the stored profile, not with values being edited. A remote side is passed over
    // silently, since only a local folder can be handed to OpenFolder; with both sides asked for,
    // the local one still opens.
    const QString name = W.GetSelectedProfileName();
    if (name.isEmpty()) return;
    std::unique_ptr<tProfile> p = Main.NewProfile(name);
    if (!p->ReadFromRegistry(false, false)) return;
    p->DetermineRealPaths(false);
    if (Left && !IsRemotePath(p->RealLeftPath) && OpenFolder) OpenFolder(p->RealLeftPath);
    if (Right && !IsRemotePath(p->RealRightPath) && OpenFolder) OpenFolder(p->RealRightPath);
}

void TMainProfileManagement::btViewLogsClick() { ShowLogFilesDialog(W.GetSelectedProfileName()); }

// On the overview page the dialog opens for the selected profile; on other pages an empty name is
// passed, as a selection there would not be in sight.
void TMainProfileManagement::acShowLogsExecute() {
    if (W.PageControl1->currentWidget() == W.tsMultiple)
        btViewLogsClick();
    else
        ShowLogFilesDialog(QString());
}

// The window passes the call on and does nothing while there is no Profiles object.
void TFSyncMainWindow::ShowCurrentProfile(const QString& Name) {
    if (Profiles) Profiles->ShowCurrentProfile(Name);
}
