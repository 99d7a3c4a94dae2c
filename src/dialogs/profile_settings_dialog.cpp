/*
 * Builds the profile settings dialog in code and handles its showing, its navigation and its
 * buttons. The constructor installs default hooks, builds the main page, then the sheets, which
 * need the tab widget made in the step before, and only then connects the rules. A row of
 * lbAdvanced is a category: CategorySheets turns it into tab positions and lbAdvancedClick shows
 * just those tabs. Choosing folders, editing remote paths and running the profile go through hook
 * members that are tested before each call. Main, which may be null, carries the flags
 * SilentChange and CanLaunchSubdialog.
 */
#include "dialogs/profile_settings_dialog.h"
#include "dialogs/profile_sheets_builder.h"

#include "app/sync_main.h"

#include "dialogs/exact_mirror_dialog.h"
#include "ui/folder_browse_dialog.h"
#include "ui/log_files_dialog.h"
#include "ui/text_dialog.h"
#include "ui/window_fit.h"

#include "foundation/basics.h"
#include "foundation/byte_text.h"
#include "foundation/error_texts.h"
#include "foundation/path_utils.h"
#include "foundation/question_host.h"
#include "foundation/remote_path.h"
#include "profile/profile_side_keys.h"
#include "foundation/checkpoint_log.h"
#include "foundation/message_helpers.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>
#include <typeinfo>

namespace {
using jobpages::TSheetBuilder;
using jobpages::newGroup;

// A quarter of a second, the time after showing in which a release over "Selected" is the tail of
// the click that opened the dialog.
constexpr TDateTime kSelectionGuard = 0.25 / 86400.0;

// The sheets of each category, by position in pgAdvanced.
const std::initializer_list<int> kCategorySheets[] = {
    {tsSchedulePos, tsScheduleMorePos, tsWeekdaysAndTimeWindowPos, tsMonitoringPos},
    {tsFileAccessPos, tsWaitAndRetryPos},
    {tsComparisonPos, tsComparisonMorePos},
    {tsFilesPos, tsDeletedFilesPos, tsMoreFilesPos},
    {tsFoldersPos},
    {tsJobPos},
    {tsInclusionsPos, tsExclusionsPos, tsGeneralFiltersPos, tsAgeAndSizePos},
    {tsAttendedPos, tsSpecialSafetyPos, tsUnattendedPos},
    {tsSpecialPos, tsDatabasePos},
    {tsVersioningPos, tsSyntheticBackupsPos, tsVersioningMorePos},
    {tsZippingPos, tsEncryptionPos},
    {tsInformationPos},
};

}  // namespace


// An index outside the table gets the last row, the Information sheet. That covers the -1 which
// currentRow() returns when no row is current. The returned list is only a view, but the arrays
// behind it live as long as the program, so the caller may keep it.
std::initializer_list<int> CategorySheets(int Index) {
    constexpr int count = int(std::size(kCategorySheets));
    if (Index < 0 || Index >= count) return kCategorySheets[count - 1];
    return kCategorySheets[Index];
}

TFJob::TFJob(QWidget* Parent) : tZQForm(QStringLiteral("FJob"), Parent) {
    setWindowTitle(QStringLiteral("Profile Settings"));
    // The clock is a member that can be replaced. The guard in rbSelectedSubfoldersMouseUp
    // compares two of its readings, so both have to come from the same clock.
    Now = [] { return LocalNow(); };
    // Default mask editor: a text dialog made for one use. Text is written only after OK, so the
    // caller's masks survive a cancel or a dialog that could not be created.
    EditMaskText = [this](const QString& Title, QString& Text) {
        TFShowStuff* dialog = CreateShowStuff(Title, true, true);
        if (!dialog) return false;
        // The flags are passed along because setParent with a parent alone clears the window
        // flags, and the dialog would become a child widget drawn inside this one.
        dialog->setParent(this, dialog->windowFlags());
        dialog->PosName = QStringLiteral("FMasks");
        dialog->LoadPositionFromRegistry(false);
        dialog->Memo1->setReadOnly(false);
        dialog->Memo1->setPlainText(Text);
        const bool ok = dialog->ShowModal() == mrOk;
        if (ok) Text = dialog->Memo1->toPlainText();
        // The position is saved after a cancel too, and before the delete, while the dialog still
        // exists.
        dialog->SavePosition();
        delete dialog;
        return ok;
    };
    BrowseForFolder = [this](const QString& Title, const QString& Initial, QString& Folder) {
        return BrowseForFolderDlg(this, Initial, Title, Folder);
    };
    // The order is fixed: buildSheets adds its pages to pgAdvanced, which buildMainPage creates,
    // and the rules are connected once the controls and FExactMirror have had their turn.
    buildMainPage();
    buildSheets();
    SafeCreateForm(FExactMirror, this);
    connectRules();
    // The form opens at the size its pages ask for where the screen has room (showing cuts it to
    // the screen); the stored size is not taken.
    CanVaryWindowSize = false;
    // Measured only now, since the size depends on pages that did not exist before the build
    // steps.
    resize(SizeShowingPagesWhole(*this));
    DoCreate();
}

TFJob::~TFJob() = default;

// True while code, not a person, is changing the controls. Without a main window no change counts
// as silent.
bool TFJob::silent() const { return Main && Main->SilentChange; }

// Creates the main page from top to bottom and connects each control next to its creation. The
// object names equal the member names; pgAdvancedChange, for one, builds its help context from
// such names.
void TFJob::buildMainPage() {
    auto* outer = new QVBoxLayout(this);
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    // There is just one tab, so its bar would only take up room.
    PageControl1->tabBar()->hide();
    outer->addWidget(PageControl1);
    tsMain = new QWidget;
    tsMain->setObjectName(QStringLiteral("tsMain"));
    PageControl1->addTab(tsMain, QStringLiteral("Main"));
    auto* page = new QVBoxLayout(tsMain);

    // Name row.
    auto* nameRow = new QHBoxLayout;
    page->addLayout(nameRow);
    lbProfileName = new QLabel(QStringLiteral("Profile Name:"), tsMain);
    lbProfileName->setObjectName(QStringLiteral("lbProfileName"));
    imDisabled1 = new QLabel(tsMain);
    imDisabled1->setObjectName(QStringLiteral("imDisabled1"));
    imDisabled1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(16, 16));
    imDisabled2 = new QLabel(tsMain);
    imDisabled2->setObjectName(QStringLiteral("imDisabled2"));
    imDisabled2->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(16, 16));
    // Both icons start hidden, which means enabled: the hidden state of imDisabled1 is itself the
    // record of whether the profile is disabled.
    imDisabled1->hide();
    imDisabled2->hide();
    // A QLabel has no clicked signal, so clicks on the icons are caught in eventFilter.
    imDisabled1->installEventFilter(this);
    imDisabled2->installEventFilter(this);
    edProfileName = new QLineEdit(tsMain);
    edProfileName->setObjectName(QStringLiteral("edProfileName"));
    edProfileName->setMaxLength(100);
    hllDisableProfile = new THotLinkLabel(tsMain);
    hllDisableProfile->setObjectName(QStringLiteral("hllDisableProfile"));
    hllDisableProfile->setText(QStringLiteral("Disable this profile"));
    hllDisableProfile->Hover = false;
    hllDisableProfile->OnClick = [this] { hllDisableProfileClick(); };
    nameRow->addWidget(lbProfileName);
    nameRow->addWidget(imDisabled1);
    nameRow->addWidget(imDisabled2);
    nameRow->addWidget(edProfileName, 1);
    nameRow->addWidget(hllDisableProfile);
    connect(edProfileName, &QLineEdit::textChanged, this, [this] { edProfileNameChange(); });

    // Base paths.
    gbBasePaths = newGroup(tsMain, "gbBasePaths", QStringLiteral(" Base Paths For Synchronization "));
    page->addWidget(gbBasePaths);
    auto* paths = new QHBoxLayout(gbBasePaths);
    auto* left = new QVBoxLayout;
    auto* mid = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    paths->addLayout(left, 1);
    paths->addLayout(mid);
    paths->addLayout(right, 1);
    edLeftPath = new QLineEdit(gbBasePaths);
    edLeftPath->setObjectName(QStringLiteral("edLeftPath"));
    edLeftPath->setMaxLength(255);
    edRightPath = new QLineEdit(gbBasePaths);
    edRightPath->setObjectName(QStringLiteral("edRightPath"));
    edRightPath->setMaxLength(255);
    auto pathButton = [this](QWidget* Parent, const char* Name, const QString& Caption) {
        auto* b = new QPushButton(Caption, Parent);
        b->setObjectName(QLatin1String(Name));
        // Enter in a path field keeps to the dialog's OK; the choosers open only when clicked.
        b->setAutoDefault(false);
        return b;
    };
    btLeftPath = pathButton(gbBasePaths, "btLeftPath", QStringLiteral(" Browse..."));
    btRightPath = pathButton(gbBasePaths, "btRightPath", QStringLiteral(" Browse..."));
    btLeftFTP = pathButton(gbBasePaths, "btLeftFTP", QStringLiteral(" Internet..."));
    btRightFTP = pathButton(gbBasePaths, "btRightFTP", QStringLiteral(" Internet..."));
    cbDestinationType = new QComboBox(gbBasePaths);
    cbDestinationType->setObjectName(QStringLiteral("cbDestinationType"));
    cbDestinationType->hide();
    left->addWidget(edLeftPath);
    auto* leftButtons = new QHBoxLayout;
    leftButtons->addWidget(btLeftPath);
    leftButtons->addWidget(btLeftFTP);
    leftButtons->addStretch(1);
    left->addLayout(leftButtons);
    right->addWidget(cbDestinationType);
    right->addWidget(edRightPath);
    auto* rightButtons = new QHBoxLayout;
    rightButtons->addWidget(btRightPath);
    rightButtons->addWidget(btRightFTP);
    rightButtons->addStretch(1);
    right->addLayout(rightButtons);
    auto arrow = [this](const char* Name, QStyle::StandardPixmap Pixmap) {
        auto* l = new QLabel(gbBasePaths);
        l->setObjectName(QLatin1String(Name));
        l->setPixmap(style()->standardIcon(Pixmap).pixmap(16, 16));
        return l;
    };
    imBi = arrow("imBi", QStyle::SP_BrowserReload);
    imL2R = arrow("imL2R", QStyle::SP_ArrowRight);
    imR2L = arrow("imR2L", QStyle::SP_ArrowLeft);
    mid->addWidget(imBi);
    mid->addWidget(imL2R);
    mid->addWidget(imR2L);
    connect(btLeftFTP, &QPushButton::clicked, this, [this] { btLeftFTPClick(); });
    connect(btLeftPath, &QPushButton::clicked, this, [this] { btLeftPathClick(); });
    connect(btRightPath, &QPushButton::clicked, this, [this] { btRightPathClick(); });
    // activated also fires when a person picks the entry already shown, currentIndexChanged also
    // when code changes it. Picking a different entry fires both, so the handler has to bear
    // running twice for one choice.
    connect(cbDestinationType, &QComboBox::activated, this, [this] { cbDestinationTypeClick(); });
    connect(cbDestinationType, &QComboBox::currentIndexChanged, this, [this] { cbDestinationTypeClick(); });
    connect(btRightFTP, &QPushButton::clicked, this, [this] { btRightFTPClick(); });

    // Directions and subfolders side by side.
    auto* middleRow = new QHBoxLayout;
    page->addLayout(middleRow);
    gbDirections = newGroup(tsMain, "gbDirections", QStringLiteral(" Copying Directions "));
    {
        // The braces end the builder's life before the next group gets its own, also called b.
        TSheetBuilder b(gbDirections);
        cbLeftToRight = b.check("cbLeftToRight", QStringLiteral("&Left To Right"), true);
        cbRightToLeft = b.check("cbRightToLeft", QStringLiteral("&Right To Left"), true);
    }
    gbSubfolders = newGroup(tsMain, "gbSubfolders", QStringLiteral(" Include Subfolders "));
    {
        TSheetBuilder b(gbSubfolders);
        b.beginRow();
        rbNoSubfolders = b.radio("rbNoSubfolders", QStringLiteral("None"));
        rbAllSubfolders = b.radio("rbAllSubfolders", QStringLiteral("All"), true);
        rbSelectedSubfolders = b.radio("rbSelectedSubfolders", QStringLiteral("Selected"));
        b.endRow();
        btChooseFolders = b.button("btChooseFolders", QStringLiteral("Choose Folders and Files..."));
    }
    middleRow->addWidget(gbDirections, 1);
    middleRow->addWidget(gbSubfolders, 1);
    // Only a person's release of the mouse opens the selection, never a change made by code.
    connect(rbSelectedSubfolders, &QRadioButton::released, this, [this] { rbSelectedSubfoldersMouseUp(); });
    connect(btChooseFolders, &QPushButton::clicked, this, [this] { btChooseFoldersClick(); });

    // Operation mode.
    gbSyncOp = newGroup(tsMain, "gbSyncOp", QStringLiteral(" Sync Operation Mode "));
    page->addWidget(gbSyncOp);
    {
        auto* l = new QHBoxLayout(gbSyncOp);
        auto* radios = new QVBoxLayout;
        l->addLayout(radios);
        TSheetBuilder b(gbSyncOp, radios);
        rbStandardCopying = b.radio("rbStandardCopying", QStringLiteral("Standard Copying"), true);
        rbVestrel = b.radio("rbVestrel", QStringLiteral("Vestrel"));
        rbExactMirror = b.radio("rbExactMirror", QStringLiteral("Exact Mirror"));
        rbMoveFiles = b.radio("rbMoveFiles", QStringLiteral("Move Files To Destination"));
        auto* text = new QVBoxLayout;
        l->addLayout(text, 1);
        lbSyncOp = new QLabel(gbSyncOp);
        lbSyncOp->setObjectName(QStringLiteral("lbSyncOp"));
        lbSyncOp->setWordWrap(true);
        // Rich text is set explicitly so that the links in the text work; clicking one arrives in
        // lbSyncOpLinkClick.
        lbSyncOp->setTextFormat(Qt::RichText);
        connect(lbSyncOp, &QLabel::linkActivated, this, [this](const QString& Link) { lbSyncOpLinkClick(Link); });
        btConfigure = new QPushButton(QStringLiteral("Configure..."), gbSyncOp);
        btConfigure->setObjectName(QStringLiteral("btConfigure"));
        btConfigure->setEnabled(false);
        text->addWidget(lbSyncOp);
        text->addWidget(btConfigure, 0, Qt::AlignLeft);
    }

    // Advanced settings.
    gbAdvanced = newGroup(tsMain, "gbAdvanced", QStringLiteral(" Advanced Settings "));
    page->addWidget(gbAdvanced, 1);
    {
        auto* l = new QHBoxLayout(gbAdvanced);
        auto* listColumn = new QVBoxLayout;
        l->addLayout(listColumn);
        lbAdvanced = new QListWidget(gbAdvanced);
        lbAdvanced->setObjectName(QStringLiteral("lbAdvanced"));
        // The order has to match kCategorySheets row by row, as the row number is the category.
        // Rows are also used as plain numbers below: 0 for Schedule, 7 for Safety and 9 for
        // Versioning.
        lbAdvanced->addItems({QStringLiteral("Schedule"), QStringLiteral("Access & Retries"),
                              QStringLiteral("Comparison"), QStringLiteral("Files"), QStringLiteral("Folders"),
                              QStringLiteral("Job"), QStringLiteral("Masks & Filters"), QStringLiteral("Safety"),
                              QStringLiteral("Special"), QStringLiteral("Versioning"),
                              QStringLiteral("Zip / Encryption"), QStringLiteral("Information")});
        // Taken after the entries are added, because the hint is the width of the widest one.
        lbAdvanced->setFixedWidth(lbAdvanced->sizeHintForColumn(0) + 12);
        listColumn->addWidget(lbAdvanced, 1);
        btDefaults = new QPushButton(QStringLiteral("Defaults"), gbAdvanced);
        btDefaults->setObjectName(QStringLiteral("btDefaults"));
        listColumn->addWidget(btDefaults);
        // The category pages scroll where the screen is lower than the tallest page, so that the
        // dialog's buttons stay on the screen.
        pgAdvanced = new QTabWidget;
        pgAdvanced->setObjectName(QStringLiteral("pgAdvanced"));
        sbAdvanced = ScrollingHolder(pgAdvanced, "sbAdvanced");
        l->addWidget(sbAdvanced, 1);
        // A click on the current row changes no row but should still lead back to the category's
        // first sheet, and the keyboard changes the row without a click. Hence both signals; a
        // click on another row runs the handler twice with the same outcome.
        connect(lbAdvanced, &QListWidget::itemClicked, this, [this] { lbAdvancedClick(); });
        connect(lbAdvanced, &QListWidget::currentRowChanged, this, [this] { lbAdvancedClick(); });
        connect(pgAdvanced, &QTabWidget::currentChanged, this, [this] { pgAdvancedChange(); });
        connect(btDefaults, &QPushButton::clicked, this, [this] { btDefaultsClick(); });
    }

    // Buttons.
    auto* buttons = new QHBoxLayout;
    outer->addLayout(buttons);
    buttons->addStretch(1);
    btOK = new QPushButton(QStringLiteral("OK"), this);
    btOK->setObjectName(QStringLiteral("btOK"));
    btCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btSaveAs = new QPushButton(QStringLiteral("Sa&ve As..."), this);
    btSaveAs->setObjectName(QStringLiteral("btSaveAs"));
    btOK->setDefault(true);
    buttons->addWidget(btOK);
    buttons->addWidget(btCancel);
    buttons->addWidget(btSaveAs);
    connect(btOK, &QPushButton::clicked, this, [this] { btOKClick(); });
    connect(btCancel, &QPushButton::clicked, this, [this] { btCancelClick(); });
    connect(btSaveAs, &QPushButton::clicked, this, [this] { btSaveAsClick(); });

}

// Creates all pages from one table and then has the build functions called at its end fill in the
// dialog's controls. The position in the table becomes the tab position, so it has to agree with
// the constants ending in Pos that kCategorySheets uses.
void TFJob::buildSheets() {
    struct TSheetInfo {
        QWidget** Field;
        const char* Name;
        const char* Caption;
    };
    // There must be an entry for each of the JobSheetCount places. A place without one would hold
    // null pointers, and the loop below writes through Field. The caption "More" occurs four
    // times, so a sheet is told apart by its name.
    const TSheetInfo sheets[JobSheetCount] = {
        {&tsSchedule, "tsSchedule", "Schedule"},
        {&tsScheduleMore, "tsScheduleMore", "More"},
        {&tsWeekdaysAndTimeWindow, "tsWeekdaysAndTimeWindow", "Weekdays and Time Window"},
        {&tsMonitoring, "tsMonitoring", "Monitoring / Real-Time Sync"},
        {&tsInclusions, "tsInclusions", "Inclusion Masks"},
        {&tsExclusions, "tsExclusions", "Exclusion Masks"},
        {&tsGeneralFilters, "tsGeneralFilters", "General Filters"},
        {&tsAgeAndSize, "tsAgeAndSize", "File Age and Size"},
        {&tsFolders, "tsFolders", "Folders"},
        {&tsFiles, "tsFiles", "Files"},
        {&tsDeletedFiles, "tsDeletedFiles", "Deletions"},
        {&tsMoreFiles, "tsMoreFiles", "More"},
        {&tsFileAccess, "tsFileAccess", "File Access"},
        {&tsWaitAndRetry, "tsWaitAndRetry", "Waiting and Retrying"},
        {&tsSpecial, "tsSpecial", "Special Features"},
        {&tsDatabase, "tsDatabase", "Database"},
        {&tsVersioning, "tsVersioning", "Versioning"},
        {&tsSyntheticBackups, "tsSyntheticBackups", "Synthetic Backups"},
        {&tsVersioningMore, "tsVersioningMore", "More"},
        {&tsJob, "tsJob", "Job-Related Settings"},
        {&tsComparison, "tsComparison", "Comparison"},
        {&tsComparisonMore, "tsComparisonMore", "More"},
        {&tsAttended, "tsAttended", "Attended Mode"},
        {&tsSpecialSafety, "tsSpecialSafety", "Special Safety"},
        {&tsUnattended, "tsUnattended", "Unattended Mode"},
        {&tsZipping, "tsZipping", "Zipping"},
        {&tsEncryption, "tsEncryption", "Encryption"},
        {&tsInformation, "tsInformation", "Information"},
    };
    for (int i = 0; i < JobSheetCount; ++i) {
        auto* page = new QWidget;
        page->setObjectName(QLatin1String(sheets[i].Name));
        *sheets[i].Field = page;
        Sheets[size_t(i)] = page;
        pgAdvanced->addTab(page, QLatin1String(sheets[i].Caption));
    }
    // Called after the loop, so that every page exists before the first control is made.
    buildScheduleSheets();
    buildFilterSheets();
    buildFileSheets();
    buildSpecialSheets();
    buildVersioningSheets();
    buildSafetySheets();
    buildZipSheets();
}

// ---- Showing and closing

void TFJob::showEvent(QShowEvent* Event) {
    tZQForm::showEvent(Event);
    // A spontaneous event comes from the window system, for instance when a minimized window is
    // restored. Running FormShow then would throw the person back to the first category in the
    // middle of editing.
    if (!Event->spontaneous()) FormShow();
}

bool TFJob::eventFilter(QObject* Watched, QEvent* Event) {
    // Acts on the release, like a button. Returning true ends the event here; everything else goes
    // on to the base class.
    if ((Watched == imDisabled1 || Watched == imDisabled2) && Event->type() == QEvent::MouseButtonRelease) {
        hllDisableProfileClick();
        return true;
    }
    return tZQForm::eventFilter(Watched, Event);
}

void TFJob::closeEvent(QCloseEvent* Event) {
    FormClose();
    tZQForm::closeEvent(Event);
}

// Called from an event handler, through which Qt does not support exceptions passing. A failure
// while showing is therefore reported with its type and text, and the dialog stays open.
void TFJob::FormShow() {
    try {
        ShowHandler();
    } catch (const std::exception& E) {
        ESCWarning(QStringLiteral("Error in FormShow, ") + QString::fromLatin1(typeid(E).name()) + QStringLiteral(": ") +
                       QString::fromLocal8Bit(E.what()),
                   false);
    }
}

void TFJob::ShowHandler() {
    Checkpoint(QStringLiteral("Job.FormShow"));
    // Raised until the controls are set up, so that code running in between can tell the showing
    // from later changes.
    InFormShow = true;
    // Done at each showing, since the same form can be shown again after its buttons were
    // disabled.
    btOK->setEnabled(true);
    btCancel->setEnabled(true);
    btSaveAs->setEnabled(true);
    Checkpoint(QStringLiteral("Job.FormShow.Branding"));
    ShowBrandedControls();
    // The Windows-only features are offered on this system too.
    cbAdjustFolderTimes->show();
    cbMonitorChanges->show();
    cbSecurityAndShares->show();
    rgVolumeShadowing->show();
    cbAdvancedVSSSettings->show();
    // Set at each showing too, so a password made readable earlier is masked again.
    edEncryptionPassword->setEchoMode(QLineEdit::Password);
    edConfirm->setEchoMode(QLineEdit::Password);
    Checkpoint(QStringLiteral("Job.FormShow.Category"));
    lbAdvanced->setCurrentRow(0);
    // Called directly because setCurrentRow emits nothing when row 0 is already current, and the
    // tabs would then keep the visibility of the last showing.
    lbAdvancedClick();
    if (!edProfileName->text().isEmpty())
        btOK->setFocus();
    else
        edProfileName->setFocus();
    // Taken at the end of the setup, so that the quarter second of the selection guard is not used
    // up by a slow showing.
    FormShownTime = Now();
    FormShown = true;
    InFormShow = false;
    // The name as it stands before the person edits it; edProfileName itself changes with every
    // key.
    OriginalProfileName = edProfileName->text();
}

void TFJob::FormClose() {
    Checkpoint(QStringLiteral("Job.FormClose, ModalResult=") + QString::number(result()));
    FormShown = false;
}

// ---- Categories

void TFJob::lbAdvancedClick() {
    pgAdvanced->setUpdatesEnabled(false);
    const int category = lbAdvanced->currentRow();
    const std::initializer_list<int> wanted = CategorySheets(category);
    auto inCategory = [&](int Pos) { return std::find(wanted.begin(), wanted.end(), Pos) != wanted.end(); };
    // With network checking or monitoring on, the Schedule category opens on the Monitoring sheet,
    // and the search for the first sheet is skipped.
    const bool monitoringFirst =
        category == 0 && (cbCheckNetwork->isChecked() || cbMonitorChanges->isChecked());
    // Activate before hiding: a tab widget moves away from a hidden current tab on its own.
    if (!monitoringFirst) {
        // Takes the first enabled sheet in the order of the table. For Safety that is Attended
        // Mode, or Special Safety if the first is disabled. If none is enabled the current tab
        // stays.
        for (int pos : wanted)
            if (pgAdvanced->isTabEnabled(pos)) {
                pgAdvanced->setCurrentIndex(pos);
                break;
            }
    }
    if (category == 0 && (cbCheckNetwork->isChecked() || cbMonitorChanges->isChecked()))
        pgAdvanced->setCurrentIndex(tsMonitoringPos);
    // Runs after the loop and so overrides its choice: with synthetic backups on, Versioning opens
    // on that sheet instead of its first.
    if (category == 9 && cbSyntheticBackups->isChecked()) pgAdvanced->setCurrentIndex(tsSyntheticBackupsPos);
    for (int pos = 0; pos < JobSheetCount; ++pos) pgAdvanced->setTabVisible(pos, inCategory(pos));
    pgAdvanced->setUpdatesEnabled(true);
    // Needed even though currentChanged is connected, because that signal stays away when the
    // current tab was already the right one.
    pgAdvancedChange();
}

// Also runs while buildSheets is still working, as adding the first tab makes it current. It may
// therefore use only what buildMainPage has created, and it allows for no current page.
void TFJob::pgAdvancedChange() {
    const QString context = QStringLiteral("Job.") + (pgAdvanced->currentWidget() ? pgAdvanced->currentWidget()->objectName() : QString());
    pgAdvanced->setWhatsThis(context);
    gbAdvanced->setWhatsThis(context);
    lbAdvanced->setWhatsThis(context);
}

void TFJob::selectSheet(QWidget* Sheet) { pgAdvanced->setCurrentWidget(Sheet); }

void TFJob::lbSyncOpLinkClick(const QString& Link) {
    if (Link != QStringLiteral("1")) return;
    // Row 7 is Safety, the category holding the Unattended sheet. The category comes first, since
    // its handler picks the first enabled sheet and would undo an earlier choice. It is called
    // directly in case row 7 was current already and no signal is sent. The focus comes last, when
    // the box's sheet is in front.
    lbAdvanced->setCurrentRow(7);
    lbAdvancedClick();
    selectSheet(tsUnattended);
    cbUA_DeleteFiles->setFocus();
}

void TFJob::lbSpecialSafetyHintLinkClick(const QString& Link) {
    if (Link != QStringLiteral("1")) return;
    lbAdvanced->setCurrentRow(7);
    lbAdvancedClick();
    selectSheet(tsUnattended);
    cbUnattendedSpecialWarnings->setFocus();
}

// ---- Disabling

void TFJob::hllDisableProfileClick() {
    // isHidden() is used and not isVisible(), because the latter is also false while the dialog
    // itself is not on screen, and the state would then flip wrongly.
    imDisabled1->setHidden(!imDisabled1->isHidden());
    HandleDisabledUI();
}

// Derives the second icon and the link text from the state of imDisabled1. Code that sets that
// icon directly has to call this afterwards.
void TFJob::HandleDisabledUI() {
    imDisabled2->setHidden(imDisabled1->isHidden());
    hllDisableProfile->setText(DisabledShown() ? QStringLiteral("Disabled - click here to enable")
                                               : QStringLiteral("Disable this profile"));
}

// textChanged is sent for setText as well, so a name filled in by code raises the flag just as
// typing does.
void TFJob::edProfileNameChange() {
    if (Main) Main->ModifiedFlag = true;
}

// ---- Subfolder selection

void TFJob::rbSelectedSubfoldersMouseUp() {
    // Set before the early returns, so the result is 2 whenever the selection was not opened.
    EditSubfoldersResult = 2;
    if ((Main && !Main->CanLaunchSubdialog) || silent()) return;
    // Times are in days, so the difference is compared with a quarter second expressed as a day
    // fraction. A release 0.1 s after showing is ignored, one after 0.3 s opens the selection.
    if (Now() - FormShownTime < kSelectionGuard) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (Main) Main->CanLaunchSubdialog = false;
    // Gives back the cursor and the launch permission on every way out, including an exception
    // from the hook. Setting true is correct without remembering the old value, since the function
    // has returned above if it was false.
    struct TRestore {
        TFSyncMain* M;
        ~TRestore() {
            if (M) M->CanLaunchSubdialog = true;
            QApplication::restoreOverrideCursor();
        }
    } restore{Main};
    if (AdvEditSubfoldersList) EditSubfoldersResult = AdvEditSubfoldersList();
    const QString sel = Main ? Main->CurrentBaseFolderSelections : QString();
    // An empty selection, "*" or "/" picks nothing in particular, so the choice falls back to
    // "All". Without a main window the text is empty and the same happens.
    if (sel.isEmpty() || sel == QStringLiteral("*") || sel == QStringLiteral("/")) {
        // The earlier value is put back, not simply false, because a caller may have raised the
        // flag for its own changes.
        bool before = Main ? Main->SilentChange : false;
        if (Main) Main->SilentChange = true;
        rbAllSubfolders->setChecked(true);
        if (Main) Main->SilentChange = before;
        rbAllSubfolders->setFocus();
    }
}

void TFJob::btChooseFoldersClick() {
    rbSelectedSubfolders->setChecked(true);
    // Checking the button by code sends no released signal, so the handler has to be called here.
    rbSelectedSubfoldersMouseUp();
    // If the handler fell back to "All", it has already moved the focus there, and it must not be
    // pulled back.
    if (rbSelectedSubfolders->isChecked()) rbSelectedSubfolders->setFocus();
}

// ---- Mask editors

void TFJob::editMasks(QLabel* Caption, QComboBox* Field) {
    if (!EditMaskText) return;
    QString text = Field->currentText();
    // The caption carries an ampersand for its shortcut key, which would show up in a window
    // title.
    const QString title =
        RemoveAmpersands(Caption->text()) + QStringLiteral(" for ") + edProfileName->text();
    // Replaces just the edited text; the entries in the drop-down list stay as they are. After a
    // cancel the field is not touched.
    if (EditMaskText(title, text)) Field->setEditText(text);
}

void TFJob::hllExpandClick() { editMasks(Label2, cbFileMasks); }

void TFJob::hllExpandExclusionsClick() { editMasks(Label4, cbExcludeMasks); }

// ---- Buttons

void TFJob::btCancelClick() {
    Checkpoint(QStringLiteral("Job.CancelClick"));
    reject();
}

void TFJob::btLeftFTPClick() {
    if (EditLeftFTPPath) EditLeftFTPPath(false);
    edLeftPath->setFocus();
}

void TFJob::btRightFTPClick() {
    // A false result ends the click before the hook is called and before the focus moves.
    if (!CompleteBrandedRightSideForBrowsing()) return;
    if (EditRightFTPPath) EditRightFTPPath(false);
    edRightPath->setFocus();
}

// ---- Base paths

void TFJob::btLeftPathClick() {
    // The hook comes last in the condition, so it is called only for a remote path where internet
    // protocols are offered. If it returns true the click is done; if it returns false, the folder
    // chooser opens as for a local path.
    if (IsRemotePath(edLeftPath->text()) && BrandingOffersInternetProtocols() && EditLeftFTPPath &&
        EditLeftFTPPath(true))
        return;
    QString folder;
    if (BrowseForFolder &&
        BrowseForFolder(QStringLiteral("Please choose base folder for the left hand side:"), edLeftPath->text(), folder))
        edLeftPath->setText(folder);
}

void TFJob::btRightPathClick() {
    // The result is not used here, unlike in btRightFTPClick: the click goes on in either case.
    CompleteBrandedRightSideForBrowsing();
    // The test looks at the effective path, whereas the folder chooser below starts from the text
    // in the field.
    if (IsRemotePath(EffectiveRightPath()) && BrandingOffersInternetProtocols() && EditRightFTPPath &&
        EditRightFTPPath(true))
        return;
    QString folder;
    if (BrowseForFolder && BrowseForFolder(QStringLiteral("Please choose base folder for the right hand side:"),
                                           edRightPath->text(), folder))
        edRightPath->setText(folder);
    edRightPath->setFocus();
}

// ---- Information sheet

// Either information run leaves no progress window behind, also after a failure.
void TFJob::runForInformation(bool VerifyOnly, bool SummaryOnly) {
    try {
        if (RunEditedProfile) RunEditedProfile(VerifyOnly, SummaryOnly);
    } catch (const std::exception& E) {
        HandleUserException(E, this);
    }
    if (TFProgress* progress = FProgress()) progress->StopEntirely(false);
}

void TFJob::btVerifyNowClick() { runForInformation(true, false); }

void TFJob::btShowSummaryClick() { runForInformation(false, true); }

// Uses the name now in the field, not OriginalProfileName, so after an unsaved rename the logs are
// looked up under the new name. The escaped name comes as bytes and is converted to text for the
// dialog.
void TFJob::btShowLogsClick() { ShowLogFilesDialog(AnsiBytesToStr(EscapedProfileName(edProfileName->text()))); }
