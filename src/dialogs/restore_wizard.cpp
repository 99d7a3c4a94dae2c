/*
 * Turns a stored backup profile round, so that files flow from the backup to where they came from,
 * and runs the result. Go calls Prepare, shows the pages modally and, once they are accepted, lets
 * RunTheRestore copy the widgets into Profile and start it. Profile, the source and destination
 * credentials and the two FTP settings pointers, which point into Profile, are state that
 * CreateProfile and CreateEmptyProfile set up for the other steps. The path fields show no
 * credentials; these are joined on again when a path is stored in the profile. Next and Previous
 * run pcRestoreChanging, which may refuse, then GoToPage, then pcRestoreChange, and the last two
 * rely on that order.
 */
#include "dialogs/restore_wizard.h"

#include "app/app_profile.h"
#include "app/branded_settings.h"
#include "app/branding.h"
#include "app/sync_main.h"
#include "dialogs/internet_protocol_settings.h"
#include "dialogs/profile_form_transfer.h"
#include "dialogs/profile_settings_dialog.h"
#include "dialogs/run_windows.h"
#include "dialogs/subdialog_controls.h"
#include "filesystem/display_texts.h"
#include "filesystem/path_variables.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/basics.h"
#include "foundation/exceptions.h"
#include "foundation/message_helpers.h"
#include "foundation/path_utils.h"
#include "foundation/question_host.h"
#include "foundation/remote_path.h"
#include "foundation/settings_store.h"
#include "foundation/url_pieces.h"
#include "profile/profile_storage.h"
#include "ui/folder_browse_dialog.h"
#include "ui/folder_tree_loading.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Used twice: as the text of the exceptions CreateProfile throws and as the label Prepare shows
// when it catches one.
const QString kCannotReverse = QStringLiteral(
    "The selected profile cannot be reversed. Click Next to create a new profile or Cancel to select a different "
    "profile.");
// 64 shifted by 30 is 68,719,476,736 bytes, the same limit as the "64G" put into edMaxSize. The
// cast comes first because the product does not fit a 32-bit int.
constexpr int64_t kRestoreWizardDefaultMaxSize = int64_t(64) << 30;
// The FTPMethod value that CreateProfile refuses for the destination of a restore.
constexpr int kWebSiteMethod = 7;

// Hands the widget back with its own type, so that creating, naming and assigning it to a member
// fit into one expression.
template <class T>
T* restoreWizardNamed(T* Widget, const char* Name) {
    Widget->setObjectName(QString::fromLatin1(Name));
    return Widget;
}

// Starts from the label's own font, so the heading grows with the system font: a 9 point default
// gives 12 points.
QLabel* stepLabel(QWidget* Page, const QString& Text) {
    auto* l = new QLabel(Text, Page);
    QFont f = l->font();
    f.setBold(true);
    f.setPointSize(f.pointSize() + 3);
    l->setFont(f);
    return l;
}

// A TDateTime counts days from 30 December 1899, so 1 January 1900 gives 2. The result is a whole
// number, and callers add the time of day as a fraction.
TDateTime dateOf(const QDate& D) { return double(QDate(1899, 12, 30).daysTo(D)); }

// The program's own Exception carries its text as a QString and is preferred; from other
// exceptions what() is read as UTF-8.
QString messageOf(const std::exception& E) {
    if (auto* e = dynamic_cast<const Exception*>(&E)) return e->Message();
    return QString::fromUtf8(E.what());
}

// The text without its credentials, which go to Credentials.
QString withoutCredentials(const QString& Path, QString& Credentials) {
    // The path is trimmed before it is split. Callers that want the bare path alone pass a
    // throwaway string for Credentials, as RunTheRestore does for the database base paths.
    QString rest;
    SplitCredentialsFromURL(TrimBlanks(Path), Credentials, rest);
    return rest;
}

// A right click on a folder of the tree makes it the selected folder, as a left click does.
class TRightClickSelects : public QObject {
public:
    // The tree is also the parent, so the filter is deleted with it and needs no owner of its own.
    explicit TRightClickSelects(QTreeWidget* Tree) : QObject(Tree), FTree(Tree) {}
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() == QEvent::MouseButtonPress) {
            // The cast holds because the event type was tested just before.
            auto* mouse = static_cast<QMouseEvent*>(Event);
            if (mouse->button() == Qt::RightButton) {
                // itemAt expects viewport coordinates, and the event position is relative to the
                // widget that received it. The filter must therefore sit on the tree's viewport
                // and not on the tree. A click beside the items finds none and leaves the
                // selection as it is.
                if (QTreeWidgetItem* item = FTree->itemAt(mouse->position().toPoint())) {
                    FTree->setCurrentItem(item);
                    item->setSelected(true);
                }
            }
        }
        // The press is passed on and not swallowed, so the tree still handles it in its usual way.
        return QObject::eventFilter(Watched, Event);
    }

private:
    QTreeWidget* FTree;
};

// A profile counts as stored when its "opt_" entry under "Profiles" has a value; an empty entry is
// the same as none. The name must be escaped as it is here or the lookup misses names that need
// escaping.
bool storedProfileExists(const QString& Name) {
    bool escaped = false;
    return !ReadSettingAnsi("opt_" + EscapeEqualsA(Name, escaped), "Profiles").isEmpty();
}

}  // namespace

// makePages has to run before the rest, which already uses cbDestinationType. The two hooks set
// here, BrowseForFolder and EditRemoteSettings, are tested for being empty wherever they are
// called.
TFRestoreWizard::TFRestoreWizard(TFSyncMain& AMain, QWidget* Parent)
    : tZQForm(QStringLiteral("FRestoreWizard"), Parent), Main(AMain) {
    setWindowTitle(QStringLiteral("Restore Wizard"));
    makePages();
    BrowseForFolder = [this](const QString& Title, QString& Folder) {
        return BrowseForFolderDlg(this, Folder, Title, Folder);
    };
    EditRemoteSettings = [this](QString& URL, TFTPSettings& Settings, bool IsSource, bool BrowseDirectly) {
        return editWithDialog(URL, Settings, IsSource, BrowseDirectly);
    };
    // The main window's destination types, when it shows them.
    const QStringList types = MainWindowDestinationTypes();
    if (!types.isEmpty()) {
        // Filling an empty combo box makes its first item current and emits currentIndexChanged.
        // Unblocked, that would reach cbDestinationTypeClick and could write a default folder into
        // the source field.
        const QSignalBlocker quiet(cbDestinationType);
        cbDestinationType->addItems(types);
        cbDestinationType->setCurrentIndex(0);
        // Being shown is also state: CreateProfile and editSourceRemote split a hidden prefix off
        // the source only while this box is not hidden. They ask isHidden, which gives the right
        // answer even before the dialog itself is on the screen.
        cbDestinationType->show();
    }
    DoCreate();
}

// The remote kind of tree holds plain pointers to Profile and to one of its walkers, so it has to
// go first. Left to its parent page it would be deleted only after the members of this class.
TFRestoreWizard::~TFRestoreWizard() {
    delete cfTree;
    cfTree = nullptr;
    Profile.reset();
}

void TFRestoreWizard::makePages() {
    auto* v = new QVBoxLayout(this);
    pcRestore = restoreWizardNamed(new QTabWidget(this), "pcRestore");
    // With the tabs hidden the user moves by Previous and Next, which run the checks.
    pcRestore->tabBar()->hide();
    v->addWidget(pcRestore, 1);

    // This page and the five after it are made without a parent; addTab at the end of this method
    // takes them over, and with that their deletion.
    tsFirst = restoreWizardNamed(new QWidget, "tsFirst");
    {
        auto* l = new QVBoxLayout(tsFirst);
        l->addWidget(stepLabel(tsFirst, QStringLiteral("Step 1 of 6: Which Profile To Restore")));
        ElLabel2 = restoreWizardNamed(new QLabel(QStringLiteral("Please select how to restore your data:"), tsFirst), "ElLabel2");
        l->addWidget(ElLabel2);
        rgProfileMode = new TItemRadioGroup(
            QStringLiteral("rgProfileMode"), QStringLiteral(" Options "),
            {QStringLiteral("Use the selected profile "),
             QStringLiteral("Create a new profile from scratch in order to restore the files.")},
            tsFirst);
        // The order of the two captions matters: index 0 means the selected profile and 1 a new
        // one, and Prepare, btNextClick and pcRestoreChange work with these numbers.
        rgProfileMode->SetItemIndex(0);
        rgProfileMode->OnClick = [this] { rgProfileModeClick(); };
        l->addWidget(rgProfileMode);
        lbOriginalBackupLocation = restoreWizardNamed(new QLabel(tsFirst), "lbOriginalBackupLocation");
        lbNoReverseError = restoreWizardNamed(new QLabel(tsFirst), "lbNoReverseError");
        lbNoReverseError->setWordWrap(true);
        lbNoReverseError->hide();
        l->addWidget(lbOriginalBackupLocation);
        l->addWidget(lbNoReverseError);
        l->addStretch(1);
    }
    tsSource = restoreWizardNamed(new QWidget, "tsSource");
    {
        auto* l = new QVBoxLayout(tsSource);
        l->addWidget(stepLabel(tsSource, QStringLiteral("Step 2 of 6: Specify Location of Backup")));
        l->addWidget(new QLabel(QStringLiteral("Source Path (Location of Backup):"), tsSource));
        cbDestinationType = restoreWizardNamed(new QComboBox(tsSource), "cbDestinationType");
        cbDestinationType->hide();
        l->addWidget(cbDestinationType);
        edSourcePath = restoreWizardNamed(new QLineEdit(tsSource), "edSourcePath");
        l->addWidget(edSourcePath);
        auto* row = new QHBoxLayout;
        btBrowseSource = restoreWizardNamed(new QPushButton(QStringLiteral(" Browse..."), tsSource), "btBrowseSource");
        btInternetSource = restoreWizardNamed(new QPushButton(QStringLiteral(" Internet..."), tsSource), "btInternetSource");
        row->addStretch(1);
        row->addWidget(btBrowseSource);
        row->addWidget(btInternetSource);
        l->addLayout(row);
        l->addStretch(1);
    }
    tsDatabase = restoreWizardNamed(new QWidget, "tsDatabase");
    {
        auto* l = new QVBoxLayout(tsDatabase);
        l->addWidget(stepLabel(tsDatabase, QStringLiteral("Step 3 of 6: Use Backup Database?")));
        ElLabel4 = restoreWizardNamed(new QLabel(QStringLiteral("A file-list database of the backup has been found."), tsDatabase),
                         "ElLabel4");
        ElLabel5 = restoreWizardNamed(new QLabel(QStringLiteral("Would you like to use the backup database?"), tsDatabase), "ElLabel5");
        rgUseCache = new TItemRadioGroup(
            QStringLiteral("rgUseCache"), QStringLiteral(" Options "),
            {QStringLiteral("Yes, please use the backup database as a source for the file list."),
             QStringLiteral("No, please re-scan the complete backup location to ensure that all available files are "
                            "shown.")},
            tsDatabase);
        // Index 0, the default, means that the database is used; RunTheRestore and
        // cbSelectFoldersClick test for it.
        rgUseCache->SetItemIndex(0);
        lbNoDatabaseFound = restoreWizardNamed(new QLabel(QStringLiteral("The file list will be read in directly from the backup, "
                                                            "because no database has been found.\nClick Next to "
                                                            "continue."),
                                             tsDatabase),
                                  "lbNoDatabaseFound");
        // These four share the page but do not appear together: pcRestoreChange shows either the
        // first three or the last one.
        for (QWidget* w : std::initializer_list<QWidget*>{ElLabel4, ElLabel5, rgUseCache, lbNoDatabaseFound})
            l->addWidget(w);
        l->addStretch(1);
    }
    tsFolderSelection = restoreWizardNamed(new QWidget, "tsFolderSelection");
    {
        auto* l = new QVBoxLayout(tsFolderSelection);
        l->addWidget(stepLabel(tsFolderSelection, QStringLiteral("Step 4 of 6: Folder Selection")));
        cbSelectFolders = restoreWizardNamed(new QCheckBox(QStringLiteral("Pre-Select Folders Now"), tsFolderSelection),
                                "cbSelectFolders");
        // The heading is item 0 of this layout and the box item 1. cbSelectFoldersClick inserts
        // the tree at position 2, so a widget added above this point needs that number changed
        // too.
        l->addWidget(cbSelectFolders);
        l->addStretch(1);
        auto* row = new QHBoxLayout;
        btAll = restoreWizardNamed(new QPushButton(QStringLiteral("&All"), tsFolderSelection), "btAll");
        btNone = restoreWizardNamed(new QPushButton(QStringLiteral("&None"), tsFolderSelection), "btNone");
        btRefresh = restoreWizardNamed(new QPushButton(QStringLiteral("&Refresh"), tsFolderSelection), "btRefresh");
        row->addWidget(btAll);
        row->addWidget(btNone);
        row->addWidget(btRefresh);
        row->addStretch(1);
        l->addLayout(row);
    }
    tsFilters = restoreWizardNamed(new QWidget, "tsFilters");
    {
        auto* l = new QVBoxLayout(tsFilters);
        l->addWidget(stepLabel(tsFilters, QStringLiteral("Step 5 of 6: Specify Target Date and Filters")));
        rbRestoreLatest = restoreWizardNamed(
            new QRadioButton(QStringLiteral("Restore the latest versions of the files found in the backup"), tsFilters),
            "rbRestoreLatest");
        rbRestoreEarlier = restoreWizardNamed(new QRadioButton(QStringLiteral("Restore file versions from an earlier date and time "
                                                                 "(if available in the backup):"),
                                                  tsFilters),
                                 "rbRestoreEarlier");
        rbRestoreLatest->setChecked(true);
        dtTargetDate = restoreWizardNamed(new QDateEdit(QDate::currentDate(), tsFilters), "dtTargetDate");
        dtTargetTime = restoreWizardNamed(new QTimeEdit(QTime(0, 0), tsFilters), "dtTargetTime");
        dtTargetTime->setDisplayFormat(QStringLiteral("HH:mm"));
        l->addWidget(rbRestoreLatest);
        l->addWidget(rbRestoreEarlier);
        auto* when = new QHBoxLayout;
        when->addWidget(dtTargetDate);
        when->addWidget(dtTargetTime);
        when->addStretch(1);
        l->addLayout(when);
        cbFilters = restoreWizardNamed(new QCheckBox(QStringLiteral("Use Filters"), tsFilters), "cbFilters");
        l->addWidget(cbFilters);
        gbFilters = restoreWizardNamed(new QGroupBox(QStringLiteral(" Filters "), tsFilters), "gbFilters");
        auto* g = new QGridLayout(gbFilters);
        // The texts given to both mask fields are only a start: CreateProfile replaces them with
        // the masks of the stored profile, and CreateEmptyProfile clears them.
        edFileMasks = restoreWizardNamed(new QLineEdit(QStringLiteral("(all)"), gbFilters), "edFileMasks");
        edExcludeMasks = restoreWizardNamed(new QLineEdit(QStringLiteral("(none)"), gbFilters), "edExcludeMasks");
        cbFilterSizes = restoreWizardNamed(new QCheckBox(QStringLiteral("Constrain File Sizes:"), gbFilters), "cbFilterSizes");
        lbMinSize = restoreWizardNamed(new QLabel(QStringLiteral("Min:"), gbFilters), "lbMinSize");
        edMinSize = restoreWizardNamed(new QLineEdit(QStringLiteral("0"), gbFilters), "edMinSize");
        lbMaxSize = restoreWizardNamed(new QLabel(QStringLiteral("Max:"), gbFilters), "lbMaxSize");
        edMaxSize = restoreWizardNamed(new QLineEdit(QStringLiteral("64G"), gbFilters), "edMaxSize");
        cbFilterTimestamps = restoreWizardNamed(new QCheckBox(QStringLiteral("Constrain Timestamps"), gbFilters), "cbFilterTimestamps");
        lbMinDate = restoreWizardNamed(new QLabel(QStringLiteral("From:"), gbFilters), "lbMinDate");
        dtMinDate = restoreWizardNamed(new QDateEdit(QDate::currentDate().addYears(-1), gbFilters), "dtMinDate");
        lbMaxDate = restoreWizardNamed(new QLabel(QStringLiteral("To:"), gbFilters), "lbMaxDate");
        dtMaxDate = restoreWizardNamed(new QDateEdit(QDate::currentDate(), gbFilters), "dtMaxDate");
        g->addWidget(new QLabel(QStringLiteral("File Masks to restore (empty means all)"), gbFilters), 0, 0);
        g->addWidget(edFileMasks, 0, 1, 1, 4);
        g->addWidget(new QLabel(QStringLiteral("File Masks to exclude"), gbFilters), 1, 0);
        g->addWidget(edExcludeMasks, 1, 1, 1, 4);
        g->addWidget(cbFilterSizes, 2, 0);
        g->addWidget(lbMinSize, 2, 1);
        g->addWidget(edMinSize, 2, 2);
        g->addWidget(lbMaxSize, 2, 3);
        g->addWidget(edMaxSize, 2, 4);
        g->addWidget(cbFilterTimestamps, 3, 0);
        g->addWidget(lbMinDate, 3, 1);
        g->addWidget(dtMinDate, 3, 2);
        g->addWidget(lbMaxDate, 3, 3);
        g->addWidget(dtMaxDate, 3, 4);
        l->addWidget(gbFilters);
        l->addStretch(1);
    }
    tsDest = restoreWizardNamed(new QWidget, "tsDest");
    {
        auto* l = new QVBoxLayout(tsDest);
        l->addWidget(stepLabel(tsDest, QStringLiteral("Step 6 of 6: Destination Settings")));
        l->addWidget(new QLabel(QStringLiteral("Destination Path:"), tsDest));
        edDestPath = restoreWizardNamed(new QLineEdit(tsDest), "edDestPath");
        l->addWidget(edDestPath);
        auto* row = new QHBoxLayout;
        btBrowse = restoreWizardNamed(new QPushButton(QStringLiteral(" Browse..."), tsDest), "btBrowse");
        btInternet = restoreWizardNamed(new QPushButton(QStringLiteral(" Internet..."), tsDest), "btInternet");
        row->addStretch(1);
        row->addWidget(btBrowse);
        row->addWidget(btInternet);
        l->addLayout(row);
        cbSaveSettings = restoreWizardNamed(new QCheckBox(QStringLiteral("Save Settings As a Profile Named:"), tsDest), "cbSaveSettings");
        edProfileName = restoreWizardNamed(new QLineEdit(tsDest), "edProfileName");
        auto* save = new QHBoxLayout;
        save->addWidget(cbSaveSettings);
        save->addWidget(edProfileName, 1);
        l->addLayout(save);
        cbAutoSelect = restoreWizardNamed(new QCheckBox(QStringLiteral("Auto-Select All Appropriate Files (Shows Preview With "
                                                          "Pre-Selected Checkmarks)"),
                                           tsDest),
                             "cbAutoSelect");
        l->addWidget(cbAutoSelect);
        rgReplaceFiles = new TItemRadioGroup(
            QStringLiteral("rgReplaceFiles"), QStringLiteral(" If a file to be restored already exists:  "),
            {QStringLiteral("Do not replace any files"),
             QStringLiteral("Replace older files with newer ones from the backup only"),
             QStringLiteral("Overwrite all files with those from the backup, even if the restored files are older")},
            tsDest);
        // Index 0 replaces nothing, 1 replaces older files and 2 overwrites newer ones as well;
        // RunTheRestore reads the number. The group stays hidden until cbAutoSelect is ticked,
        // because without it the choice has no effect.
        rgReplaceFiles->SetItemIndex(1);
        rgReplaceFiles->hide();
        l->addWidget(rgReplaceFiles);
        l->addStretch(1);
        btEasyRunNow = restoreWizardNamed(new QPushButton(QStringLiteral("Show Available Files"), tsDest), "btEasyRunNow");
        auto* run = new QHBoxLayout;
        run->addStretch(1);
        run->addWidget(btEasyRunNow);
        l->addLayout(run);
    }
    // The order of these calls gives the pages their indexes, which the pg constants must match.
    // Tabs are switched on, off and tested by these indexes throughout.
    pcRestore->addTab(tsFirst, QStringLiteral("Profile"));
    pcRestore->addTab(tsSource, QStringLiteral("Source"));
    pcRestore->addTab(tsDatabase, QStringLiteral("Use Backup Database"));
    pcRestore->addTab(tsFolderSelection, QStringLiteral("Folder Selection"));
    pcRestore->addTab(tsFilters, QStringLiteral("Filters"));
    pcRestore->addTab(tsDest, QStringLiteral("Destination"));

    auto* buttons = new QHBoxLayout;
    btPrev = restoreWizardNamed(new QPushButton(QStringLiteral("<< &Previous"), this), "btPrev");
    btNext = restoreWizardNamed(new QPushButton(QStringLiteral("&Next >>"), this), "btNext");
    btCancel = restoreWizardNamed(new QPushButton(QStringLiteral("&Cancel"), this), "btCancel");
    buttons->addStretch(1);
    buttons->addWidget(btPrev);
    buttons->addWidget(btNext);
    buttons->addWidget(btCancel);
    v->addLayout(buttons);

    connect(btNext, &QPushButton::clicked, this, [this] { btNextClick(); });
    connect(btPrev, &QPushButton::clicked, this, [this] { btPrevClick(); });
    connect(btCancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(btBrowseSource, &QPushButton::clicked, this, [this] { btBrowseSourceClick(); });
    connect(btInternetSource, &QPushButton::clicked, this, [this] { btInternetSourceClick(); });
    connect(btBrowse, &QPushButton::clicked, this, [this] { btBrowseClick(); });
    connect(btInternet, &QPushButton::clicked, this, [this] { btInternetClick(); });
    // The signal clicked comes from the user's clicks and not from setChecked. Code that ticks a
    // box itself must call the handler as well, as FormShow does.
    connect(cbFilters, &QCheckBox::clicked, this, [this] { cbFiltersClick(); });
    connect(cbFilterSizes, &QCheckBox::clicked, this, [this] { cbFilterSizesClick(); });
    connect(cbFilterTimestamps, &QCheckBox::clicked, this, [this] { cbFilterTimestampsClick(); });
    // The two radio buttons share a parent and exclude each other, so watching one of them covers
    // both. The signal toggled also reports setChecked, so the date fields follow when
    // CreateProfile goes back to the latest versions.
    connect(rbRestoreLatest, &QRadioButton::toggled, this, [this] { rbRestoreLatestClick(); });
    connect(cbSaveSettings, &QCheckBox::clicked, this, [this] { cbSaveSettingsClick(); });
    connect(cbAutoSelect, &QCheckBox::clicked, this, [this] { cbAutoSelectClick(); });
    connect(cbSelectFolders, &QCheckBox::clicked, this, [this] { cbSelectFoldersClick(); });
    connect(btRefresh, &QPushButton::clicked, this, [this] { btRefreshClick(); });
    connect(btAll, &QPushButton::clicked, this, [this] { btAllClick(); });
    connect(btNone, &QPushButton::clicked, this, [this] { btNoneClick(); });
    connect(btEasyRunNow, &QPushButton::clicked, this, [this] { btEasyRunNowClick(); });
    connect(cbDestinationType, &QComboBox::currentIndexChanged, this, [this] { cbDestinationTypeClick(); });
    GoToPage(pgFirst);
}

// The direction in which the restore copies, after the reversal: a backup stored as left to right
// gives false here, and its source is the right side. Without a profile the answer is false too.
bool TFRestoreWizard::LeftToRightRestore() const { return Profile && Profile->LeftToRight; }

// ---- Go and the profile

void TFRestoreWizard::Prepare(const QString& ProfileName) {
    // Remembered because pcRestoreChange may have to load the profile again by name, after the
    // user has tried the new-profile option and come back.
    OrigProfileName = ProfileName;
    QString sourceForLog;
    if (!ProfileName.isEmpty()) {
        edProfileName->setText(ProfileName + QStringLiteral(" (restore)"));
        try {
            // Tried before the first page is seen, so that a profile that cannot be reversed is
            // reported there and the choice between the modes is withdrawn.
            CreateProfile(ProfileName, true);
            rgProfileMode->Button(0)->setText(QStringLiteral("Use the selected profile ") + ProfileName);
            rgProfileMode->SetItemIndex(0);
            rgProfileMode->show();
            ElLabel2->show();
            lbNoReverseError->hide();
        } catch (const std::exception& E) {
            // The hidden group still counts: with index 1 set, Next goes on to a new profile
            // without asking.
            rgProfileMode->SetItemIndex(1);
            rgProfileMode->hide();
            ElLabel2->hide();
            lbNoReverseError->setText(kCannotReverse);
            lbNoReverseError->setStyleSheet(QStringLiteral("color: red"));
            lbNoReverseError->show();
            // CreateProfile may have failed after filling some of the fields, so they are emptied
            // together with the profile.
            CreateEmptyProfile();
        }
        lbOriginalBackupLocation->setText(QStringLiteral("Original backup path: ") +
                                          PathForLog(edSourcePath->text(), false));
    } else {
        rgProfileMode->SetItemIndex(1);
        rgProfileMode->hide();
        ElLabel2->hide();
        lbNoReverseError->setText(QStringLiteral("You have not selected any profile to restore. Click Next to create a "
                                                 "new profile or Cancel to select a profile."));
        lbNoReverseError->setStyleSheet(QStringLiteral("color: darkred"));
        lbNoReverseError->show();
        CreateEmptyProfile();
    }
    // Makes the first step away from the first page act on the chosen mode.
    rgProfileModeProcessed = false;
    GoToPage(pgFirst);
}

// Cancel ends here without running anything. An exception from the run becomes a warning and does
// not reach the caller.
void TFRestoreWizard::Go(const QString& ProfileName) {
    Prepare(ProfileName);
    if (ShowModal() != QDialog::Accepted) return;
    try {
        RunTheRestore();
    } catch (const std::exception& E) {
        ESCWarning(messageOf(E), false);
    }
}

// Loads the named profile and swaps its direction, so that the side holding the backup becomes the
// source. Where it throws kCannotReverse, Profile is empty, and callers go on with
// CreateEmptyProfile. With ReadFromINI false it stops after making the new profile and sets
// neither fields nor FTP settings pointers.
void TFRestoreWizard::CreateProfile(const QString& ProfileName, bool ReadFromINI) {
    Profile = Main.NewProfile(ProfileName);
    if (!Profile) throw Exception(kCannotReverse);
    if (!ReadFromINI) return;
    // ReadFromRegistry is given no name, so the profile has to carry it before the call.
    Profile->Name = ProfileName;
    Profile->NameForDatabase = ProfileName;
    if (!Profile->ReadFromRegistry(false, false)) {
        Profile.reset();
        throw Exception(kCannotReverse);
    }
    tProfile& P = *Profile;
    QString dest;
    if (P.LeftToRight) {
        // A backup to the right (also a two-way profile): the right side holds the backup.
        QString source = withoutCredentials(P.StoredRightPath, SourceCredentials);
        // The left path is taken first, already free of credentials, because the next line may put
        // it in place of $LEFTPATH within the source. That way the destination's credentials do
        // not end up in the source field.
        const QString left = withoutCredentials(P.StoredLeftPath, DestCredentials);
        source.replace(QStringLiteral("$LEFTPATH"), NormalizeRelativeSubPath(left, source), Qt::CaseInsensitive);
        // The prefix is the part of the source that the destination type stands for and the field
        // does not show. One left from a profile loaded earlier must not be joined to this source.
        StoreHiddenPrefixR.clear();
        if (!cbDestinationType->isHidden())
            SplitDestinationTypePrefix(cbDestinationType, source, StoreHiddenPrefixR, SourceCredentials,
                                       Main.SilentChange);
        edSourcePath->setText(source);
        dest = left;
        // Both pointers aim into the profile itself. Whoever replaces or resets Profile has to set
        // them again before a remote dialog is opened.
        SourceFTPSettings = &P.RightFTPSettings;
        DestFTPSettings = &P.LeftFTPSettings;
        // Both flags are written, since a two-way profile also comes this way and must end up
        // copying in one direction.
        P.LeftToRight = false;
        P.RightToLeft = true;
    } else {
        // Hiding the box also keeps editSourceRemote from splitting a prefix off this source
        // later.
        cbDestinationType->hide();
        QString source = withoutCredentials(P.StoredLeftPath, SourceCredentials);
        const QString right = withoutCredentials(P.StoredRightPath, DestCredentials);
        // The mirror image of the other branch: here the left path may refer to the right one.
        source.replace(QStringLiteral("$RIGHTPATH"), NormalizeRelativeSubPath(right, source), Qt::CaseInsensitive);
        edSourcePath->setText(source);
        dest = right;
        SourceFTPSettings = &P.LeftFTPSettings;
        DestFTPSettings = &P.RightFTPSettings;
        P.LeftToRight = true;
        P.RightToLeft = false;
        // Only a backup kept on the right side has older versions to go back to.
        rbRestoreEarlier->setEnabled(false);
        rbRestoreLatest->setChecked(true);
    }
    edDestPath->setText(dest);
    // The path as loaded, without credentials; RunTheRestore compares the field with it to see
    // whether the user chose another destination.
    OrigDestPath = dest;
    P.Subfolders = true;
    P.UseSubfolderSelection = false;
    edFileMasks->setText(P.StoredFileMasks);
    edExcludeMasks->setText(P.StoredExcludeFileMasks);
    if (IsRemotePath(dest) && DestFTPSettings->FTPMethod == kWebSiteMethod) {
        // A web site can be read, never written: nothing can be restored into it.
        Profile.reset();
        SourceFTPSettings = DestFTPSettings = nullptr;
        throw Exception(kCannotReverse);
    }
    P.CacheDestination = false;

    // Trying the database here lets later code treat a Database that is set as one with entries
    // for the source. It is dropped when the database page is hidden, when no database is found,
    // when the source volume has no entries or when the attempt throws.
    bool haveDatabase = false;
    if (pcRestore->isTabVisible(pgDatabase)) {
        try {
            P.Reset(false);
            QString credentials;
            // Both real paths are needed for the volume indexes below, and pcRestoreChanging later
            // falls back on them as the base for the path offset.
            P.RealLeftPath = withoutCredentials(P.StoredLeftPath, credentials);
            P.RealRightPath = withoutCredentials(P.StoredRightPath, credentials);
            if (P.Database && P.FindLatestDatabase(false, false, false, false, false, true)) {
                QString dbLeft, dbRight;
                P.Database->DetermineDatabaseVolIndices(P.RealLeftPath, P.RealRightPath, dbLeft, dbRight, false);
                // LeftToRight has already been swapped above, so this picks the side the restore
                // reads from: for a backup stored left to right, the right index.
                SrcVolIdx = P.LeftToRight ? P.Database->LeftVolIdx : P.Database->RightVolIdx;
                haveDatabase = !P.Database->NoEntriesForVolumeIdx(SrcVolIdx);
            }
        } catch (const std::exception&) {
            // A database that cannot be read does not stop the restore; the file list then comes
            // from the backup itself.
            haveDatabase = false;
        }
    }
    if (!haveDatabase) P.Database.reset();
}

// Starts a restore from right to left, so the source page belongs to the right side and the
// destination page to the left. If no profile can be made it returns at once with Profile empty,
// and RunTheRestore then does nothing.
void TFRestoreWizard::CreateEmptyProfile() {
    Profile = Main.NewProfile(QString());
    if (!Profile) return;
    tProfile& P = *Profile;
    P.RightToLeft = true;
    P.LeftToRight = false;
    // Credentials of a profile loaded before must not be joined to the paths the user enters now.
    SourceCredentials.clear();
    DestCredentials.clear();
    edSourcePath->clear();
    edDestPath->clear();
    edFileMasks->clear();
    edExcludeMasks->clear();
    SourceFTPSettings = &P.RightFTPSettings;
    DestFTPSettings = &P.LeftFTPSettings;
    P.Subfolders = true;
    P.UseSubfolderSelection = false;
    P.Database.reset();
}

// Rebuilds the complete right path from the hidden prefix, the source field and the credentials.
QString TFRestoreWizard::rightPathFromSource() const {
    QString prefix = StoreHiddenPrefixR;
    const QString field = edSourcePath->text();
    // A user may have typed the whole path, prefix included; the prefix must then not be added a
    // second time.
    if (!prefix.isEmpty() && field.startsWith(prefix)) prefix.clear();
    // One slash goes between the parts when neither brings it: prefix "srv/base" and field "data"
    // give "srv/base/", while the field "/data" leaves the prefix alone.
    if (!prefix.isEmpty() && !prefix.endsWith(u'/') && !field.startsWith(u'/')) prefix += u'/';
    return InsertCredentialsIntoURL(TrimBlanks(NormalizePath(CombinePath(prefix, field, u'/'), u' ')),
                                    SourceCredentials);
}

// A selection text has three forms: "*" for all folders, a list joined by commas such as "a,b",
// and empty when there is no tree or nothing is ticked. fillTree reads the same forms back, so
// both have to change together.
QString TFRestoreWizard::checkedSelection() const {
    if (!cfTree) return {};
    if (cfTree->AllSelected()) return QStringLiteral("*");
    return cfTree->BuildCheckedFolderList().join(u',');
}

// ---- Running

void TFRestoreWizard::RunTheRestore() {
    if (!Profile) return;
    tProfile& P = *Profile;
    // Taken before CloseDatabase, so the decision on CacheSource does not depend on what closing
    // leaves behind.
    const bool hadDatabase = P.Database != nullptr;
    if (P.Database && P.Database->Open) P.Database->CloseDatabase(false, false, 0);

    P.CacheSource = hadDatabase && pcRestore->isTabVisible(pgDatabase) && rgUseCache->ItemIndex() == 0;
    P.CacheDestination = false;
    P.DBReadOnly = true;
    const bool autoSelect = cbAutoSelect->isChecked();
    const int replace = rgReplaceFiles->ItemIndex();
    // The backup profile may be set to mirror, delete or move files. The reversed run must not
    // inherit that, so these settings are switched off here whatever was stored.
    P.ExactMirrorDeletes = false;
    P.ExactMirrorOverwritesNewerFiles = autoSelect && replace == 2;
    P.DeleteNonMatchingMasks = P.DeleteDeselected = P.DeleteNonMatchingFilters = false;
    P.MoveFilesMode = mmCopy;
    P.UseReferenceList = false;
    P.UseCheckboxesInPreview = P.ShowAllInPreview = P.AutoDecrypt = P.AutoUnzip = true;
    // Without auto-select both Don't flags are set, whatever the hidden group says. With it,
    // choice 0 adds files but replaces none, choice 1 adds and replaces, and choice 2 also sets
    // ExactMirrorOverwritesNewerFiles above.
    P.DontAddFiles = !autoSelect;
    P.DontReplaceFiles = !(autoSelect && replace != 0);

    const QString dest = TrimBlanks(edDestPath->text());
    // Compared without credentials. When the path differs, the remote listing flag of the
    // destination side is switched off below, since it was stored for the old destination.
    const bool destChanged = dest != OrigDestPath;
    if (!LeftToRightRestore()) {
        // Only the right path can have a hidden prefix, so it is rebuilt by rightPathFromSource,
        // while the left path in the other branch is taken straight from its field.
        P.StoredRightPath = rightPathFromSource();
        P.StoredLeftPath = InsertCredentialsIntoURL(dest, DestCredentials);
        if (destChanged) P.LeftRemoteListing = false;
    } else {
        P.StoredLeftPath = InsertCredentialsIntoURL(TrimBlanks(edSourcePath->text()), SourceCredentials);
        P.StoredRightPath = InsertCredentialsIntoURL(dest, DestCredentials);
        if (destChanged) P.RightRemoteListing = false;
    }

    // The offset was worked out by pcRestoreChanging when the source page was left. The same
    // offset is added to both sides, and the stored paths must already be set because the base
    // paths are built from them. An empty offset leaves both base paths empty.
    P.DBLeftBasePath.clear();
    P.DBRightBasePath.clear();
    if (P.Database) {
        const QString offset = LeftToRightRestore() ? P.Database->LeftPathOffset : P.Database->RightPathOffset;
        if (!offset.isEmpty()) {
            QString credentials;
            P.DBLeftBasePath = NormalizePath(withoutCredentials(P.StoredLeftPath, credentials) + offset, u' ');
            P.DBRightBasePath = NormalizePath(withoutCredentials(P.StoredRightPath, credentials) + offset, u' ');
        }
    }

    P.UseTargetDate = rbRestoreEarlier->isChecked();
    // Whole days plus the fraction of the day: 18:00 is 64,800,000 ms, and divided by 86,400,000
    // that gives 0.75.
    P.TargetDate = dateOf(dtTargetDate->date()) + dtTargetTime->time().msecsSinceStartOfDay() / 86400000.0;

    if (cbFilters->isChecked()) {
        P.StoredFileMasks = edFileMasks->text();
        P.StoredExcludeFileMasks = edExcludeMasks->text();
        P.FilterSizes = cbFilterSizes->isChecked();
        P.MinSize = StrToSizeWithUnit(edMinSize->text(), 0);
        P.MaxSize = StrToSizeWithUnit(edMaxSize->text(), kRestoreWizardDefaultMaxSize);
        P.FilterTimestamps = cbFilterTimestamps->isChecked();
        P.MinDate = dateOf(dtMinDate->date());
        // Makes the last day count in full: 0.99999 of a day is 86,399.1 seconds, which reaches
        // 23:59:59.
        P.MaxDate = dateOf(dtMaxDate->date()) + 0.99999;
        // 365000 days are about a thousand years, so the range by age stays wide open and the two
        // dates above set the limits.
        P.FromDaysOld = 365000;
        P.ToDaysOld = 0;
        P.HoursOld = 0;
    } else {
        // CreateProfile put the stored masks into the fields. With the filters off they are
        // dropped, so that an exclusion meant for the backup does not hold files back now.
        P.StoredFileMasks.clear();
        P.StoredExcludeFileMasks.clear();
        P.FilterSizes = false;
        P.FilterTimestamps = false;
    }

    P.Subfolders = true;
    P.UseSubfolderSelection = false;
    if (cfTree && cbSelectFolders->isChecked()) {
        // The tree counts only while the box is ticked. A result of "*" needs no selection, so
        // UseSubfolderSelection stays false for it.
        InitialSelections = checkedSelection();
        if (InitialSelections != QStringLiteral("*")) {
            // The slash separates the left from the right selection: "docs,pics" becomes
            // "docs,pics/" when the source is on the left and "/docs,pics" when it is on the
            // right.
            P.UseSubfolderSelection = true;
            // The selection belongs to the source side of the selection text.
            P.SubfolderSelections = LeftToRightRestore() ? InitialSelections + u'/' : u'/' + InitialSelections;
        }
    }

    // Switches off what makes a profile start by itself. This matters most when the settings are
    // saved, as the restore would otherwise take over the timing of the backup.
    P.ScheduledNormally = P.MonitorChanges = P.CheckNetwork = false;
    P.RunUponShutDown = P.RunUponStartUp = P.PartialFileUpdating = false;
    // With the backup on the right, MultipleVersions keeps its stored value and versioning is
    // limited to that side. In the other direction it is switched off, matching the disabled
    // choice of earlier versions.
    if (!LeftToRightRestore())
        P.VersioningOnlyRight = true;
    else
        P.MultipleVersions = false;
    P.CreateEmptyFolders = P.CleanUpVersions = false;
    // Commands stored for the backup must not run along with the restore.
    P.ExecuteBefore.clear();
    P.ExecuteAfter.clear();
    P.IntermediateRightPath.clear();
    P.MustBeVol.clear();
    P.AlwaysUnattended = false;
    P.BinaryCompMode = bcmNone;
    // The history belongs to the backup's runs and would be wrong for this profile.
    P.OriginalLastRun = P.LastRun = P.LastRunNoError = 0;
    P.LastModified = LocalNow();
    P.LastRunReport.clear();
    P.MaxParallelCopiers = 1;
    // The cast gives null when the profile has no windows or another kind of them, and the mark is
    // then left out. It has to be set before Run.
    if (auto* windows = dynamic_cast<TProfileRunWindows*>(P.GuiWindows())) windows->RestoresLostFiles = true;

    // The box must be enabled as well as ticked, since a read-only configuration disables it.
    const bool save = cbSaveSettings->isChecked() && cbSaveSettings->isEnabled();
    if (save) {
        P.Name = edProfileName->text();
        QString error;
        // A failed save is reported but does not stop the restore.
        if (!P.SaveToRegistry(&error) && !error.isEmpty()) ESCWarning(error, false);
    } else {
        // The profile still has the name of the backup it was loaded from; clearing it keeps the
        // reversed settings apart from that stored profile.
        P.Name.clear();
    }
    const int id = Main.NextGUIRunID();
    P.Run(false, false, true, true, id);
    // Saved once before the run and again after it, so that what the run changed in the profile is
    // stored too.
    if (save) P.SaveToRegistry();
}

// ---- Navigation

void TFRestoreWizard::GoToPage(int Page) {
    pcRestore->setCurrentIndex(Page);
    // Read back and not taken from Page, because the tab widget ignores an index out of range.
    const int current = pcRestore->currentIndex();
    int firstVisible = -1, lastVisible = -1;
    for (int i = 0; i < pcRestore->count(); ++i)
        if (pcRestore->isTabVisible(i)) {
            // First and last are counted among the visible pages only. With the first page hidden,
            // for example, Previous already disappears on the second.
            if (firstVisible < 0) firstVisible = i;
            lastVisible = i;
        }
    btPrev->setVisible(current != firstVisible);
    btNext->setVisible(current != lastVisible);
    // Enter goes on to the next page; on the last one it shows the files that can be restored.
    (current != lastVisible ? btNext : btEasyRunNow)->setDefault(true);
}

// A new profile needs a source, so the source page is made visible for it even if it was hidden.
// Hidden pages are skipped, and nothing happens when no visible page follows or pcRestoreChanging
// refuses the move.
void TFRestoreWizard::btNextClick() {
    if (rgProfileMode->ItemIndex() == 1) pcRestore->setTabVisible(pgSource, true);
    int next = pcRestore->currentIndex() + 1;
    while (next < pcRestore->count() && !pcRestore->isTabVisible(next)) ++next;
    if (next >= pcRestore->count()) return;
    if (!pcRestoreChanging(next)) return;
    GoToPage(next);
    pcRestoreChange();
}

void TFRestoreWizard::btPrevClick() {
    int prev = pcRestore->currentIndex() - 1;
    while (prev >= 0 && !pcRestore->isTabVisible(prev)) --prev;
    if (prev < 0) return;
    // Going back is checked as well, but the checks let a move to the first page pass with an
    // unusable source, so the user can always return there.
    if (!pcRestoreChanging(prev)) return;
    GoToPage(prev);
    pcRestoreChange();
}

bool TFRestoreWizard::pcRestoreChanging(int NewPage) {
    // Moves made while the dialog is not on the screen pass unchecked, so that no warning or
    // dialog appears for them.
    if (!isVisible()) return true;
    const int current = pcRestore->currentIndex();
    if (current == pgSource) {
        edSourcePath->setText(TrimBlanks(edSourcePath->text()));
        const QString source = edSourcePath->text();
        // The visible field may be only the tail of the path. Whether it is remote has to be
        // judged with the hidden prefix in front.
        const QString full = CombinePath(StoreHiddenPrefixR, source, u'/');
        const bool remote = IsRemotePath(full);
        // A destination type with an address of its own is no local folder either, so the folder
        // check is left out for it.
        const bool preset = !GetBrandedDestinationURL(DestinationChoice()).isEmpty();
        if (NewPage != pgFirst && NewPage != pgSource && !remote && !preset) {
            // The variables are replaced for this check only; the field and the warning keep the
            // text as typed.
            const QString local = ReplacePathVariables(source, LocalNow());
            const QFileInfo info(local);
            // For a folder, executable means that it may be entered, so one that exists but cannot
            // be opened is refused as well.
            if (local.isEmpty() || !info.isDir() || !info.isExecutable()) {
                ESCWarning(QStringLiteral("Error accessing folder ") + source, false);
                return false;
            }
        }
        // The user may have pointed the source at another folder than the one the database was
        // made for. The offset between the two is worked out again whenever the source page is
        // left and is used by RunTheRestore.
        if (Profile && Profile->Database) {
            tSyncDatabase& db = *Profile->Database;
            if (LeftToRightRestore()) {
                const QString base = Profile->DBLeftBasePath.isEmpty() ? Profile->RealLeftPath : Profile->DBLeftBasePath;
                db.LeftPathOffset = tSyncDatabase::CalculatePathOffset(base, source);
            } else {
                const QString base =
                    Profile->DBRightBasePath.isEmpty() ? Profile->RealRightPath : Profile->DBRightBasePath;
                db.RightPathOffset = tSyncDatabase::CalculatePathOffset(base, source);
            }
        }
        // A remote source without credentials opens the protocol dialog and holds the page. The
        // move is refused even when that dialog is accepted, so the user presses Next again.
        if (remote && SourceCredentials.isEmpty() && NewPage != pgFirst) {
            editSourceRemote(false);
            return false;
        }
    }
    // Only moves forward are held up; going back is allowed with nothing ticked. A tree that could
    // not be made counts as no selection.
    if (current == pgFolderSelection && cbSelectFolders->isChecked() && NewPage > current &&
        (!cfTree || cfTree->BuildCheckedFolderList().isEmpty())) {
        ESCWarning(QStringLiteral("No folder selected"), false);
        return false;
    }
    return true;
}

void TFRestoreWizard::pcRestoreChange() {
    const int current = pcRestore->currentIndex();
    // The mode is applied when the first page is left and not on each click, so loading a profile
    // happens once. A click on the group clears the mark and the next departure applies the new
    // choice.
    if (current != pgFirst && !rgProfileModeProcessed) {
        rgProfileModeProcessed = true;
        if (rgProfileMode->ItemIndex() == 0) {
            // Prepare has normally loaded the profile already. It is loaded again only when it is
            // missing or nameless, as after a detour through a new profile.
            if (!Profile || Profile->Name.isEmpty()) {
                try {
                    CreateProfile(OrigProfileName, true);
                } catch (const std::exception& E) {
                    ESCWarning(messageOf(E), false);
                    CreateEmptyProfile();
                }
            }
        } else {
            CreateEmptyProfile();
        }
    }
    // pcRestoreChanging and the handlers change what these widgets depend on, so their visibility
    // is worked out afresh here. A call on the same page is harmless and is how
    // cbSelectFoldersClick updates the buttons.
    const bool withDatabase = Profile && Profile->Database && pcRestore->isTabVisible(pgDatabase);
    ElLabel4->setVisible(withDatabase);
    ElLabel5->setVisible(withDatabase);
    rgUseCache->setVisible(withDatabase);
    lbNoDatabaseFound->setVisible(!withDatabase);
    for (QPushButton* b : {btAll, btNone, btRefresh}) b->setVisible(cfTree != nullptr);
    gbFilters->setVisible(cbFilters->isChecked());
}

// ---- Handlers

void TFRestoreWizard::showEvent(QShowEvent* Event) {
    tZQForm::showEvent(Event);
    FormShow();
}

void TFRestoreWizard::changeEvent(QEvent* Event) {
    tZQForm::changeEvent(Event);
    // This event comes both when the window becomes active and when it stops being so; the second
    // test keeps the first case only.
    if (Event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void TFRestoreWizard::FormActivate() {
    if (BringChildWindowsToFront) BringChildWindowsToFront();
}

// Calls the handlers directly to bring the enabled and visible states in line with the boxes, as
// no click has done so yet.
void TFRestoreWizard::FormShow() {
    rbRestoreLatestClick();
    cbFilterSizesClick();
    cbFilterTimestampsClick();
    cbFiltersClick();
    // With a read-only configuration nothing can be stored.
    const bool writable = !ConfigurationReadOnly.load();
    cbSaveSettings->setEnabled(writable);
    // Saving starts unticked each time the dialog is shown, so a profile is written only when the
    // user asks for it again.
    cbSaveSettings->setChecked(false);
    cbSaveSettingsClick();
    if (!pcRestore->isTabVisible(pgFirst) && pcRestore->currentIndex() == pgFirst) btNextClick();
    cbAutoSelectClick();
    pcRestoreChange();
}

void TFRestoreWizard::rgProfileModeClick() { rgProfileModeProcessed = false; }

// Completes and stores the source before the protocol dialog opens, then takes the accepted
// address apart again. If the dialog is cancelled the credentials stay, but the completed field
// and the path stored in the profile remain as set here.
void TFRestoreWizard::editSourceRemote(bool BrowseDirectly) {
    if (!EditRemoteSettings || !SourceFTPSettings || !Profile) return;
    const TDestinationChoice choice = DestinationChoice();
    {
        // The branded destination completes the source as it completes a right side.
        QString source = edSourcePath->text();
        CompleteBrandedDestinationPath(choice, source, *SourceFTPSettings, StoreHiddenPrefixR);
        if (source != edSourcePath->text()) edSourcePath->setText(source);
    }
    // editWithDialog gives this profile to the dialog for browsing, so its source path must match
    // the field before the dialog opens.
    if (LeftToRightRestore()) {
        Profile->StoredLeftPath = InsertCredentialsIntoURL(TrimBlanks(edSourcePath->text()), SourceCredentials);
    } else {
        if (IsRemotePath(CombinePath(StoreHiddenPrefixR, edSourcePath->text(), u'/')) ||
            !GetBrandedDestinationURL(choice).isEmpty())
            ApplyBrandedProtocolSettings(*SourceFTPSettings, false,
                                         CombinePath(StoreHiddenPrefixR, edSourcePath->text(), u'/'));
        Profile->StoredRightPath = rightPathFromSource();
    }
    QString url = InsertCredentialsIntoURL(CombinePath(StoreHiddenPrefixR, edSourcePath->text(), u'/'), SourceCredentials);
    if (!EditRemoteSettings(url, *SourceFTPSettings, true, BrowseDirectly)) return;
    QString rest;
    SplitCredentialsFromURL(url, SourceCredentials, rest);
    if (!cbDestinationType->isHidden()) {
        // The accepted address may belong to another destination type. The old prefix is cleared
        // and a new one split off, as CreateProfile does.
        StoreHiddenPrefixR.clear();
        SplitDestinationTypePrefix(cbDestinationType, rest, StoreHiddenPrefixR, SourceCredentials, Main.SilentChange);
    }
    edSourcePath->setText(rest);
}

// The side follows from two flags. In a restore from right to left the source gives true against
// false, so the right side, and the destination gives the left; in the other direction both swap.
// URL changes only when the dialog is accepted.
bool TFRestoreWizard::editWithDialog(QString& URL, TFTPSettings& Settings, bool IsSource, bool BrowseDirectly) {
    // The restore's source is its stored profile's right side unless it copies left to right.
    const bool isRight = IsSource != LeftToRightRestore();
    bool mangling = Profile && Profile->StoreTimestampInFileNameR;
    bool resume = Profile && Profile->AutoResume;
    TFSyncFTP dialog(this);
    dialog.ProfileForBrowsing = Profile.get();
    const QString result = dialog.Edit(URL, true, Settings, mangling, isRight, resume, false, isRight, isRight, &Main,
                                       BrowseDirectly, false, false);
    if (dialog.ModalResult != 1) return false;
    URL = result;
    // Taken over when the destination is edited; editing the source leaves the profile's setting
    // alone.
    if (!IsSource && Profile) Profile->StoreTimestampInFileNameR = mangling;
    return true;
}

TDestinationChoice TFRestoreWizard::DestinationChoice() const {
    return DestinationChoiceOf(cbDestinationType);
}

void TFRestoreWizard::cbDestinationTypeClick() {
    // The flag marks changes made to the box by the program; these must not fill in a default
    // folder.
    if (Main.SilentChange) return;
    // Only an empty field is filled, so a path already entered survives a change of type.
    if (edSourcePath->text().isEmpty()) edSourcePath->setText(GetBrandedDefaultFolder(DestinationChoice()));
}

// Simpler than the source side, because the destination has neither a hidden prefix nor a
// destination type. Cancelling leaves field and credentials untouched.
void TFRestoreWizard::editDestRemote(bool BrowseDirectly) {
    if (!EditRemoteSettings || !DestFTPSettings) return;
    QString url = InsertCredentialsIntoURL(edDestPath->text(), DestCredentials);
    if (!EditRemoteSettings(url, *DestFTPSettings, false, BrowseDirectly)) return;
    QString rest;
    SplitCredentialsFromURL(url, DestCredentials, rest);
    edDestPath->setText(rest);
}

void TFRestoreWizard::btBrowseSourceClick() {
    // A remote source cannot be browsed with the folder dialog, so the protocol dialog is opened
    // straight in its browsing mode.
    if (IsRemotePath(CombinePath(StoreHiddenPrefixR, edSourcePath->text(), u'/'))) {
        editSourceRemote(true);
        return;
    }
    QString folder = edSourcePath->text();
    if (BrowseForFolder && BrowseForFolder(QStringLiteral("Please choose base folder for the source :"), folder))
        edSourcePath->setText(folder);
}

void TFRestoreWizard::btInternetSourceClick() {
    editSourceRemote(false);
    edSourcePath->setFocus();
}

void TFRestoreWizard::btBrowseClick() {
    if (IsRemotePath(edDestPath->text())) {
        editDestRemote(true);
        return;
    }
    QString folder = edDestPath->text();
    if (BrowseForFolder && BrowseForFolder(QStringLiteral("Please choose base folder for the destination:"), folder))
        edDestPath->setText(folder);
}

void TFRestoreWizard::btInternetClick() { editDestRemote(false); }

void TFRestoreWizard::cbFiltersClick() { gbFilters->setVisible(cbFilters->isChecked()); }

void TFRestoreWizard::cbFilterSizesClick() {
    for (QWidget* w : std::initializer_list<QWidget*>{edMinSize, edMaxSize, lbMinSize, lbMaxSize})
        w->setEnabled(cbFilterSizes->isChecked());
}

void TFRestoreWizard::cbFilterTimestampsClick() {
    for (QWidget* w : std::initializer_list<QWidget*>{dtMinDate, dtMaxDate, lbMinDate, lbMaxDate})
        w->setEnabled(cbFilterTimestamps->isChecked());
}

void TFRestoreWizard::rbRestoreLatestClick() {
    dtTargetDate->setVisible(rbRestoreEarlier->isChecked());
    dtTargetTime->setVisible(rbRestoreEarlier->isChecked());
}

void TFRestoreWizard::cbSaveSettingsClick() { edProfileName->setEnabled(cbSaveSettings->isChecked()); }

void TFRestoreWizard::cbAutoSelectClick() { rgReplaceFiles->setVisible(cbAutoSelect->isChecked()); }

// Makes the tree anew each time the box is ticked and deletes it when it is not. The ticks outlive
// it in InitialSelections, which has to be read before the deletion, and fillTree sets them again.
void TFRestoreWizard::cbSelectFoldersClick() {
    if (cfTree) {
        InitialSelections = checkedSelection();
        delete cfTree;
        cfTree = nullptr;
    }
    if (cbSelectFolders->isChecked() && Profile) {
        // Each override has to be taken back once, so both the error path and the normal end
        // restore the cursor. The error path does so before its warning is shown.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const QString source = CombinePath(StoreHiddenPrefixR, edSourcePath->text(), u'/');
        try {
            if (IsRemotePath(source)) {
                tProfile& P = *Profile;
                // MakeTraversers is given no path, so the profile's source path has to be up to
                // date before it is called.
                if (LeftToRightRestore())
                    P.StoredLeftPath = InsertCredentialsIntoURL(TrimBlanks(edSourcePath->text()), SourceCredentials);
                else
                    P.StoredRightPath = rightPathFromSource();
                // The tree reads one level at a time: the walkers are made without subfolders.
                const bool subfolders = P.Subfolders;
                P.Subfolders = false;
                P.MakeTraversers(false, false, true, false);
                P.Subfolders = subfolders;
                // The folder list comes from the database only when there is one and the user
                // chose it.
                if (P.Database && rgUseCache->ItemIndex() == 0)
                    P.MakeCacheTraverser(false, false, true);
                auto* tree = new TDhCheckFolderFTP(tsFolderSelection);
                // The tree borrows the walker; the profile goes on owning it, so the tree must not
                // be used after that profile is gone.
                tree->FTrav = LeftToRightRestore() ? P.LeftTraverser.get() : P.RightTraverser.get();
                tree->FProfile = &P;
                cfTree = tree;
            } else {
                cfTree = new TDhCheckFolderW(tsFolderSelection);
            }
        } catch (const std::exception& E) {
            // cfTree is still null here while the box remains ticked, so the tree buttons are
            // hidden and Next reports that no folder is selected.
            QApplication::restoreOverrideCursor();
            ESCWarning(messageOf(E), false);
            pcRestoreChange();
            return;
        }
        cfTree->setObjectName(QStringLiteral("cfTree"));
        cfTree->LabelClickSelectsFolder = true;
        cfTree->IncludeSubfolders = true;
        cfTree->StoreVolumeIndependent = true;
        cfTree->setContextMenuPolicy(Qt::NoContextMenu);
        // The folder names are shown, never edited; a right click selects like a left one.
        cfTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
        cfTree->viewport()->installEventFilter(new TRightClickSelects(cfTree));
        // Below the box, down to the buttons.
        if (auto* l = qobject_cast<QVBoxLayout*>(tsFolderSelection->layout())) l->insertWidget(2, cfTree, 1);
        // The options above have to be set first, as this call reads the folders and applies the
        // ticks.
        fillTree();
        QApplication::restoreOverrideCursor();
    }
    pcRestoreChange();
}

void TFRestoreWizard::fillTree() {
    if (!cfTree) return;
    TFProgress* progress = FProgress();
    if (progress) {
        progress->StartMsg(QStringLiteral("Reading folders"), true);
        progress->SetCancelButtonCaption(QStringLiteral("Cancel"));
        progress->UpdateMsg(QStringLiteral("Reading left side"));
    }
    try {
        cfTree->ResetComponent(true);
        const QString source = CombinePath(StoreHiddenPrefixR, edSourcePath->text(), u'/');
        // The two kinds of tree need different roots: the remote one takes the path as it is and
        // also a base name, while for the local one path variables are replaced by their values.
        if (auto* remote = dynamic_cast<TDhCheckFolderFTP*>(cfTree)) {
            remote->FRootDir = NormalizePath(source, u'/');
            remote->BaseName = remote->FRootDir;
        } else {
            cfTree->FRootDir = NormalizePath(ReplacePathVariables(source, LocalNow()), u'/');
        }
        cfTree->InitializeComponent();
        cfTree->show();
    } catch (const std::exception&) {
        // A folder that cannot be read hides the tree and raises no message; the steps after this
        // still run, so the progress window is closed.
        cfTree->hide();
    }
    if (Profile) {
        // Reading can be cancelled from the progress window. The abort marks are cleared so that
        // they do not carry over to a refresh or to the restore itself.
        Profile->FullAbort = 0;
        Profile->Aborted = 0;
        Profile->UserHasClickedSkipOrAbort = false;
    }
    if (progress) progress->UpdateMsg(QStringLiteral("Updating folder selections"));
    // The three forms made by checkedSelection: all folders, a list, or empty, which leaves the
    // tree as it was built.
    if (InitialSelections == QStringLiteral("*"))
        cfTree->SetAllChecks();
    else if (!InitialSelections.isEmpty())
        cfTree->ApplyCheckedFolderList(InitialSelections.split(u','));
    if (progress) progress->Stop(true);
}

void TFRestoreWizard::btRefreshClick() {
    if (!cfTree) return;
    // The ticks are read before fillTree resets the tree, and handed to it through
    // InitialSelections.
    const QString kept = checkedSelection();
    // Ends the use of the database listing that cbSelectFoldersClick may have started, before the
    // folders are read again.
    if (Profile) Profile->FinishUsingCacheTraverser();
    InitialSelections = kept;
    fillTree();
    if (kept == QStringLiteral("*")) cfTree->SetAllChecks();
}

void TFRestoreWizard::btAllClick() {
    if (cfTree) cfTree->SetAllChecks();
}

void TFRestoreWizard::btNoneClick() {
    if (cfTree) cfTree->ClearAllChecks();
}

void TFRestoreWizard::btEasyRunNowClick() {
    // Saving under a stored profile's name replaces that profile (the backup profile itself
    // among them) by the reversed one: only when the person says so.
    if (cbSaveSettings->isChecked() && cbSaveSettings->isEnabled() && storedProfileExists(edProfileName->text()) &&
        !GetDecision(QStringLiteral("A profile with this name exists already.\r\n\r\nWould you like to overwrite it?"),
                     false, false, true, 0))
        return;
    // Accepting only closes the dialog; Go then sees the result and calls RunTheRestore. Returning
    // before this line leaves the wizard open for another name.
    accept();
}
