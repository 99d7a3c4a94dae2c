/*
 * Adds the multi-edit, import and export commands to the main window and carries them out on its
 * profile list. The constructor makes an action for each, puts them into the menu and installs the
 * file dialogs as replaceable callbacks. The import and export actions run only while the settings
 * are an INI file, and hand the work to TFImportProfiles and DoExportProfiles. Multi-edit loads
 * each selected profile, lets applyTool change it and stores it again. rebuildLists then refreshes
 * the window around the current profile name.
 */
#include "app/window/import_export.h"

#include "app/app_profile.h"
#include "app/sync_main.h"
#include "app/window/main_window.h"
#include "dialogs/export_dialogs.h"

#include "foundation/message_helpers.h"
#include "foundation/question_host.h"
#include "foundation/remote_path.h"
#include "filesystem/paths_and_urls.h"
#include "profile/profile_storage.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QMenu>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTreeView>

namespace {

const QString kIniOnly = QStringLiteral("This feature is only available when the profiles are stored in an INI file.");

// The profile rows in tree order whose selection (Selected) or check mark is set.
QStringList chosenRows(TFSyncMainWindow& W, bool Selected) {
    // The names are copied out, so a later change of selection does not affect a running command.
    // Rows without a name are left out.
    QStringList names;
    for (QStandardItem* row : W.ProfileRows()) {
        const bool take = Selected ? W.clbMultiple->selectionModel()->isSelected(row->index())
                                   : row->checkState() == Qt::Checked;
        if (!take) continue;
        const QString name = W.ProfileNameOf(row);
        if (!name.isEmpty()) names << name;
    }
    return names;
}

void rebuildLists(TFSyncMainWindow& W, const QString& LookFor) {
    W.UpdateProfileList(LookFor, W.PageControl1->currentWidget() == W.tsScheduler, true, LocalNow(), false, false);
}

// A tool box that is not grayed sets the profile's setting behind the editor's box.
void copyBox(const QCheckBox* From, bool& To) {
    if (From->checkState() != Qt::PartiallyChecked) To = From->checkState() == Qt::Checked;
}

// A deletion warning as the editor keeps it: the threshold, negative while the warning is off
// (a threshold of 0 comes back as the default).
void copyWarning(const QCheckBox* From, int32_t& Value, int32_t Default) {
    // Only the sign tells on from off: 25 becomes -25 when unticked and 25 again when ticked.
    // Since 0 has no negative form, unticking stores the negative default, for example -10, and a
    // later tick turns that into 10.
    if (From->checkState() == Qt::PartiallyChecked) return;
    const int32_t threshold = Value < 0 ? -Value : Value;
    Value = From->checkState() == Qt::Checked ? threshold : (threshold == 0 ? -Default : -threshold);
}

// New credentials for one side: inside a remote path, or in the side's network connection of a
// local path; with MatchUser only where the user name stored now is User.
void changeCredentials(QString& StoredPath, TNetworkConnection& Connection, const QString& User, const QString& Pass,
                       bool MatchUser) {
    QString credentials, rest;
    SplitCredentialsFromURL(StoredPath, credentials, rest);
    if (IsRemotePath(rest)) {
        // The colon ends the user name in the comparison: with User "web", "web:old" matches and
        // "webmaster:old" does not.
        if (!MatchUser || credentials.startsWith(User + u':'))
            StoredPath = InsertCredentialsIntoURL(rest, User + u':' + Pass);
    } else if (Connection.MakeConnection) {
        // Here the user name has to be equal as a whole. A local path without a network connection
        // does not get this far and stays unchanged.
        if (MatchUser && Connection.Username != User) return;
        // An empty user name keeps the stored one, but the password is replaced in either case.
        if (!User.isEmpty()) Connection.Username = User;
        Connection.Password = Pass;
    }
}

// The tool's changes, as the profile editor would make them from the same boxes; everything the
// tool leaves grayed stays exactly as stored.
void applyTool(const TFMultiEditTool& T, tProfile& P) {
    copyBox(T.cbDetectMoved, P.DetectMovedFiles);
    if (T.cbAdjustOnLeft->isChecked()) P.MVAction = mvaAdjustOnLeft;
    if (T.cbAdjustOnRight->isChecked()) P.MVAction = mvaAdjustOnRight;
    // Adjusting by itself is a choice of the reference-list mode; elsewhere the editor adjusts
    // on the right.
    if (T.rbAdjustAuto->isChecked()) P.MVAction = P.UseReferenceList ? mvaSmartAdjust : mvaAdjustOnRight;
    // One box drives three settings. Unticked on a profile with WarnDeleting 0 and
    // WarnDeletingFolderPerc 50, it gives -10, false and -50; grayed, it changes none of them.
    copyWarning(T.cbAttendedUseSafetyWarnings, P.WarnDeleting, 10);
    copyBox(T.cbAttendedUseSafetyWarnings, P.WarnDeletingFolder);
    copyWarning(T.cbAttendedUseSafetyWarnings, P.WarnDeletingFolderPerc, 40);
    copyBox(T.cbUnattendedSpecialWarnings, P.UnattendedSpecialWarnings);
    // Ticking only lifts bcmNone to bcmStandard, so a profile with another comparison mode keeps
    // it. The grayed state matches neither test.
    if (T.cbBinaryComparison->checkState() == Qt::Checked && P.BinaryCompMode == bcmNone)
        P.BinaryCompMode = bcmStandard;
    if (T.cbBinaryComparison->checkState() == Qt::Unchecked) P.BinaryCompMode = bcmNone;
    copyBox(T.cbFolderTimestamps, P.AdjustFolderTimes);
    const bool match = T.cbMatchUsername->isChecked();
    if (T.cbChangeCredLeft->isChecked())
        changeCredentials(P.StoredLeftPath, P.Connection1, T.LeftUser, T.LeftPass, match);
    if (T.cbChangeCredRight->isChecked())
        changeCredentials(P.StoredRightPath, P.Connection2, T.RightUser, T.RightPass, match);
}

}  // namespace

TImportExportCommands::TImportExportCommands(TFSyncMainWindow& Window) : QObject(&Window), W(Window) {
    // The window is the parent of the actions and of this object. A further command takes one more
    // call of make and an entry in the menu list below.
    const auto make = [this](const char* Name, const QString& Caption, void (TImportExportCommands::*Run)()) {
        auto* a = new QAction(Caption, &W);
        a->setObjectName(QString::fromLatin1(Name));
        connect(a, &QAction::triggered, this, [this, Run] { (this->*Run)(); });
        W.addAction(a);
        return a;
    };
    acMultiEditTool = make("acMultiEditTool", QStringLiteral("Multi Edit Tool..."), &TImportExportCommands::acMultiEditToolExecute);
    acImport = make("acImport", QStringLiteral("Import Profiles..."), &TImportExportCommands::acImportExecute);
    acExportChecked = make("acExportChecked", QStringLiteral("Export Checked Profiles..."),
                           &TImportExportCommands::acExportCheckedExecute);
    acExportSelected = make("acExportSelected", QStringLiteral("Export Selected Profiles..."),
                            &TImportExportCommands::acExportSelectedExecute);
    // Inserted in front of the running options. If either menu is absent the actions still belong
    // to the window, just without an entry here.
    if (W.mnAreas && W.mnRunningOptions)
        W.mnAreas->insertActions(W.mnRunningOptions->menuAction(),
                                 {acMultiEditTool, acImport, acExportChecked, acExportSelected});

    OpenFileNames = [this] {
        return QFileDialog::getOpenFileNames(&W, QString(), QString(),
                                             QStringLiteral("Config or Export Files (*.ini *.csv *.xml)"));
    };
    // Extension comes with its dot: ".csv" gives the default suffix "csv" and the filter ".csv
    // Files (*.csv)". Cancelling gives an empty string.
    SaveFileName = [this](const QString& Extension) {
        QFileDialog dialog(&W, QStringLiteral("Export To ") + Extension + QStringLiteral(" File"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(Extension.mid(1));
        dialog.setNameFilter(Extension + QStringLiteral(" Files (*") + Extension + u')');
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
    };
}

TImportExportCommands::~TImportExportCommands() = default;

bool TImportExportCommands::AskExportOptions(TExportOptions& Options) {
    TFExport dialog(&W);
    dialog.SetFormatIndex(0);
    if (dialog.exec() != QDialog::Accepted) return false;
    Options = dialog.Options();
    return true;
}

QString TImportExportCommands::AskExportFileName(const QString& Extension) {
    return SaveFileName ? SaveFileName(Extension) : QString();
}

QStringList TImportExportCommands::ChosenProfileNames(bool SelectedOnes) { return chosenRows(W, SelectedOnes); }

void TImportExportCommands::acExportCheckedExecute() {
    if (!SettingsAreIniFile()) {
        ESCWarning(kIniOnly, false);
        return;
    }
    DoExportProfiles(W.Main, this, false, QString(), QString(), true);
}

void TImportExportCommands::acExportSelectedExecute() {
    if (!SettingsAreIniFile()) {
        ESCWarning(kIniOnly, false);
        return;
    }
    DoExportProfiles(W.Main, this, true, QString(), QString(), true);
}

void TImportExportCommands::acImportExecute() {
    if (!SettingsAreIniFile()) {
        ESCWarning(kIniOnly, false);
        return;
    }
    const QStringList files = OpenFileNames ? OpenFileNames() : QStringList();
    if (files.isEmpty()) return;
    try {
        TFImportProfiles dialog(W.Main, &W);
        dialog.Import.ProfilesChanged = [this] { rebuildLists(W, W.Main.CurrentProfileName); };
        if (files.size() == 1) {
            if (dialog.PrepareImport(files.first()))
                dialog.ShowModal();
            else
                ESCWarning(QStringLiteral("No profiles found."), false);
        } else if (AskQuestion(QStringLiteral("Import all profiles from %1 files?").arg(files.size()), true, false, -1)) {
            // With several files the dialog is not shown; the code presses its All and OK buttons
            // for each file. The counter runs on across the files for the closing message, so it
            // starts from 0 here. Files that PrepareImport turns down are passed over.
            dialog.Import.allcounter = 0;
            for (const QString& f : files) {
                if (!dialog.PrepareImport(f)) continue;
                dialog.btAllClick();
                dialog.btOKClick(false);
            }
            ESCWarning(QString::number(dialog.Import.allcounter) + QStringLiteral(" profiles have been imported."), true);
        }
    } catch (const std::exception& E) {
        HandleException(E, false, true, QString());
    }
    // Reached after a finished, declined or failed import, but not when no file was chosen.
    W.TimerUpdateLists = true;
    W.StartDisplayTimer(100);
}

void TImportExportCommands::acMultiEditToolExecute() {
    if (ConfigurationReadOnly.load()) return;
    const QStringList names = chosenRows(W, true);
    const int n = int(names.size());
    if (n == 0) return;
    const QString profiles = QString::number(n) + QStringLiteral(" Profiles");
    // Answers count from 1, so 2 is the yes button. A missing answer becomes 0 and counts as no.
    const std::optional<int> go = QuestionHost().ChoiceDialog(
        QStringLiteral("MASS-EDIT ") + profiles + u'?',
        {QStringLiteral("No, Cancel"), QStringLiteral("Yes, MASS-EDIT ") + profiles}, false, 1);
    if (go.value_or(0) != 2) return;
    if (!FME) FME = new TFMultiEditTool(&W);
    W.DisableMenu();
    // Its destructor enables the menu again on every way out from here, including the early
    // returns below.
    struct TEnable {
        TFSyncMainWindow& W;
        ~TEnable() { W.EnableMenu(); }
    } enable{W};
    if (FME->exec() != QDialog::Accepted) return;
    const std::optional<int> how = QuestionHost().ChoiceDialog(
        QStringLiteral("Apply changes to ") + profiles + u'?',
        {QStringLiteral("No, Cancel"), QStringLiteral("Yes, Apply changes to ") + profiles,
         QStringLiteral("Confirm each profile individually")},
        false, 1);
    const int choice = how.value_or(0);
    if (choice != 2 && choice != 3) return;

    TFSyncMain& Main = W.Main;
    // The loop makes each profile the current one while it is changed and saved, so the name is
    // put back afterwards, also after a cancel or a caught exception.
    const QString remembered = Main.CurrentProfileName;
    try {
        for (const QString& name : names) {
            QApplication::processEvents();
            std::unique_ptr<tProfile> p = Main.NewProfile(name);
            // A profile that cannot be read is skipped without a message.
            if (!p->ReadFromRegistry(false, false)) continue;
            if (choice == 3) {
                const bool yes = AskQuestion(QStringLiteral("Apply changes to profile ") + name, true, true, -1);
                // Cancel ends the whole run, while No skips just this profile; profiles saved
                // before stay changed. The flag is read right after the question it belongs to.
                if (LastAnswerCanceled.load()) break;
                if (!yes) continue;
            }
            Main.CurrentProfileName = name;
            applyTool(*FME, *p);
            QString error;
            // A failed save is reported and the loop goes on with the next profile.
            if (!p->SaveToRegistry(&error)) ESCWarning(error, false);
        }
    } catch (const std::exception& E) {
        ESCWarning(QString::fromUtf8(E.what()), false);
    }
    Main.CurrentProfileName = remembered;
    rebuildLists(W, remembered);
}

bool HandleWindowCommandLineImportExport(TFSyncMainWindow& Window) {
    // Takes every row, whatever its selection or check mark.
    QStringList rows;
    for (QStandardItem* row : Window.ProfileRows()) rows << Window.ProfileNameOf(row);
    // Without rows (the overview not filled yet) the stored profiles count.
    return HandleCommandLineImportExport(Window.Main, rows.isEmpty() ? nullptr : &rows,
                                         [&Window] { rebuildLists(Window, Window.Main.CurrentProfileName); });
}
