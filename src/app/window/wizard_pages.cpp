/*
 * Builds the pages of the wizard in the main window's tab control, connects their buttons to the
 * handlers, and gives other code access to the controls. The constructor first makes all pages,
 * then connects the handlers and keys, since both need the finished widgets; the order in which
 * tabs are added is also the numbering of the pages. Operations that belong to other parts are
 * function members with a default set here, which can be replaced later. Profile transfer code
 * reaches the controls through a key that control() turns into a widget, and the getters and
 * setters rest on that one lookup. Forms() ties these pages to the profile settings forms, and the
 * destructor unties them again.
 */
#include "app/window/wizard_pages.h"

#include "app/app_profile.h"
#include "app/sync_main.h"
#include "app/window/main_window.h"
#include "dialogs/exact_mirror_dialog.h"
#include "dialogs/export_dialogs.h"
#include "dialogs/profile_form_transfer.h"
#include "dialogs/profile_settings_dialog.h"
#include "dialogs/restore_wizard.h"
#include "dialogs/vestrel_dialog.h"
#include "filesystem/path_variables.h"
#include "foundation/message_helpers.h"
#include "foundation/remote_path.h"
#include "profile/app_state.h"
#include "profile/profile_storage.h"
#include "scheduler/sync_comm.h"
#include "ui/controls.h"
#include "ui/help_opener.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTime>
#include <QTimeEdit>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using W = TWizardControl;

namespace {

// Gives back the pointer in its own type, so a widget can be created, named and assigned in one
// expression. The object name is what findChild looks for, as is done below for "btScheduler".
template <class T>
T* named(T* Widget, const char* Name) {
    Widget->setObjectName(QString::fromLatin1(Name));
    return Widget;
}

QPushButton* wizardPagesButton(QWidget* Parent, const char* Name, const QString& Caption) {
    return named(new QPushButton(Caption, Parent), Name);
}

// The size is relative to the label's own font: a font of 9 points gives a bold heading of 13
// points.
QLabel* heading(QWidget* Page, const QString& Text) {
    auto* label = new QLabel(Text, Page);
    QFont f = label->font();
    f.setPointSize(f.pointSize() + 4);
    f.setBold(true);
    label->setFont(f);
    return label;
}

// A row of step buttons at the bottom of a page.
QHBoxLayout* buttonRow(std::initializer_list<QPushButton*> Buttons) {
    auto* row = new QHBoxLayout;
    // The stretch stands before the buttons and so pushes them to the right edge. The row has no
    // parent yet; the addLayout call of the page takes it over.
    row->addStretch(1);
    for (QPushButton* b : Buttons) row->addWidget(b);
    return row;
}

// Makes the buttons exclude each other whatever widget they sit on. The group belongs to Owner,
// while the buttons stay with their own parents.
QButtonGroup* group(QObject* Owner, std::initializer_list<QAbstractButton*> Buttons) {
    auto* g = new QButtonGroup(Owner);
    g->setExclusive(true);
    for (QAbstractButton* b : Buttons) g->addButton(b);
    return g;
}

}  // namespace

TWizardPages::TWizardPages(TFSyncMainWindow& Window)
    : QObject(&Window), Win(Window), Main(Window.Main) {
    // A starting value beside the program. The LoadNewProfilePresets hook set by JoinWizardParts
    // replaces it with the file in the preset folder.
    PresetsFileName = QCoreApplication::applicationDirPath() + QStringLiteral("/presets.ini");
    tsWelcome = Win.tsWelcome;
    // The calls up to makeChoose() add their tabs in the order of TPage. CurrentPage() casts the
    // tab index to that type, so a page made out of turn would be taken for another.
    makeWelcome();
    makeStep1();
    makeStep2();
    makeStep3();
    makeStep4();
    makeStep5();
    makeStep6();
    makeChoose();
    // Connected after the pages are complete, so the initial checks, texts and tabs set while
    // building them do not run any handler.
    connectHandlers();
    installPageKeys();
    // F1 on the steps of making a profile opens the help on profiles; the welcome page keeps the
    // introduction of its Wizard Mode page.
    for (QWidget* step : {tsStep1, tsStep2, tsStep3, tsStep4, tsStep5, tsStep6})
        step->setProperty("HelpContext", int(hcEditProfiles));
    // The window owns the action and the toolbar merely shows it. The pages are the context of the
    // connection, so the handler is dropped when they are destroyed.
    acRestoreWizard = named(new QAction(QStringLiteral("Restore Wizard..."), &Win), "acRestoreWizard");
    Win.addAction(acRestoreWizard);
    Win.ElToolbar1->addAction(acRestoreWizard);
    connect(acRestoreWizard, &QAction::triggered, this, [this] { btRestoreWizardClick(); });

    // Stand-ins of the main window's editor operations.
    MakeEmpty = [this](bool) {
        // These values are kept in Main and not in a control, so filling the dialog afresh would
        // not be enough: credentials, folder selections and other values of the profile edited
        // before would carry over into the new one. The argument of the hook is not used here.
        Main.LFTPCredentials.clear();
        Main.RFTPCredentials.clear();
        Main.LFTPSettingsStorage = TFTPSettings{};
        Main.RFTPSettingsStorage = TFTPSettings{};
        Main.StoreHiddenPrefixR.clear();
        Main.CurrentBaseFolderSelections.clear();
        Main.StoreLeftFolderSelExcludesBasePath = Main.StoreRightFolderSelExcludesBasePath = false;
        Main.StoreMoveDeletedFilesIntoFolderL.clear();
        Main.StoreMoveDeletedFilesIntoFolderR.clear();
        Main.StoreUnshownSettings.clear();
        // A new profile's settings in the dialog and its sub-dialogs.
        std::unique_ptr<tProfile> fresh = Main.NewProfile(QString());
        if (fresh) {
            // Wizard Mode is off just for this transfer, so WriteOptionsToForm fills the dialog as
            // it does outside the wizard. The former value is put back right after it.
            const bool wizard = Main.WizardMode;
            Main.WizardMode = false;
            Forms().WriteOptionsToForm(*fresh, Main);
            Main.WizardMode = wizard;
        }
    };
    // The foreground scheduler is the one the Scheduler page has chosen.
    UseInternalScheduler = [] {
        // Without a main window the answer is false.
        ISyncMainWindow* w = SyncMainWindow();
        return w && w->UseInternalScheduler();
    };
    // The Scheduler page's wizardPagesButton: its caption tells whether the scheduler can be started, and its
    // click starts it (the window's "Start Scheduler" action is disabled while the wizard shows).
    SchedulerButtonShowsStart = [this] {
        // The button is looked up at each call and judged by its caption, so this comparison must
        // change along with the caption on the Scheduler page.
        if (auto* b = Win.findChild<QPushButton*>(QStringLiteral("btScheduler")))
            return b->text() == QStringLiteral("Start Scheduler");
        // Used when there is no such button. No scheduler at all counts as one that can be
        // started.
        return !Win.Scheduler || !Win.Scheduler->SchedulerRunning();
    };
    btSchedulerClick = [this] {
        // Clicking the button itself runs whatever the Scheduler page has connected to it, so
        // starting from the wizard and starting from that page take the same way. Without the
        // button nothing happens.
        if (auto* b = Win.findChild<QPushButton*>(QStringLiteral("btScheduler"))) b->click();
    };
    // The welcome page's "Start the Scheduler" goes to the Scheduler page.
    SchedImmediateExecute = [this] { Win.TryChangePage(Win.tsScheduler); };
    ShowAbout = [] {
        ESCWarning(AppState().ProductNameText() + QStringLiteral("\r\n\r\n") + VersionText, true);
    };
    OpenLink = [](const QString& Link) { HotLinkOpener(Link); };
    EditEncryption = [](tProfile& Profile, bool Required) { return EditEncryptionSettings(&Profile, Required, true); };
    // The restore window lives only as long as this call, so nothing may keep a pointer to it or
    // to its hook. The changed texts are applied before Go opens it.
    RestoreWizardGo = [this](const QString& ProfileName, bool WithTextChanges) {
        TFRestoreWizard restore(Main, &Win);
        restore.BringChildWindowsToFront = [this] { Win.MakeSureChildWindowsAreInFront(); };
        if (WithTextChanges) ApplyBrandingTextChanges();
        restore.Go(ProfileName);
    };
    // The clock is a hook as well, so the time used by the pages can be replaced; now() falls back
    // to LocalNow() when it is empty.
    Now = [] { return LocalNow(); };
}

// The forms can live longer than these pages and would keep a dangling pointer. It is cleared only
// while it still points here, so pages registered later by another object are left alone.
TWizardPages::~TWizardPages() {
    if (auto* forms = dynamic_cast<TProfileSettingsForms*>(Main.ProfileSettingsForm); forms && forms->WizardControls == this)
        forms->WizardControls = nullptr;
}

// Returns the program's settings forms if Main has them, else a set of its own, made at the first
// call and kept. The answer can change once Main gets its forms, so callers ask again each time
// and do not keep the reference.
TProfileSettingsForms& TWizardPages::Forms() {
    TProfileSettingsForms* forms = dynamic_cast<TProfileSettingsForms*>(Main.ProfileSettingsForm);
    if (!forms) {
        if (!FOwnForms) FOwnForms = std::make_unique<TProfileSettingsForms>(&Win);
        forms = FOwnForms.get();
    }
    // A profile read from the dialog in Wizard Mode comes from these pages.
    forms->WizardControls = this;
    return *forms;
}

TDateTime TWizardPages::now() const { return Now ? Now() : LocalNow(); }

bool TWizardPages::configWritable() const { return !ConfigurationReadOnly.load(); }

// Lists for each page the buttons Enter may press, in order of preference, and the one for Escape.
// It must run after the pages are made, because the pointers are copied into the table.
void TWizardPages::installPageKeys() {
    FPageKeys = {
        {tsStep1, {btNext1, btOK1}, btCancel1},
        {tsStep2, {btNext2, btOK2}, btCancel2},
        {tsStep3, {btNext3, btOK3}, btCancel3},
        {tsStep4, {btNext4, btOK4}, btCancel4},
        {tsStep5, {btNext5, btOK5}, btCancel5},
        {tsStep6, {btEasyRunNow}, btCancel6},
        {tsChooseProfile, {btEasyEditProfile}, btChooseCancel},
    };
    for (const TPageKeys& keys : FPageKeys) {
        // A key press that the focused control ignores goes on to its parent and so arrives at the
        // page, where this filter sees it. Keys a control uses itself do not get this far.
        keys.Page->installEventFilter(this);
        // The default button is drawn as such.
        keys.Enter.front()->setDefault(true);
    }
}

// Turns a plain Enter or Escape on the current page into a click on one of its buttons. Returning
// false leaves the key to normal handling; true means it has been used up here.
bool TWizardPages::eventFilter(QObject* Watched, QEvent* Event) {
    if (Event->type() != QEvent::KeyPress) return QObject::eventFilter(Watched, Event);
    const auto* key = static_cast<QKeyEvent*>(Event);
    // Enter on the number pad arrives with the keypad modifier. With that masked out it counts as
    // plain Enter, while Shift, Ctrl or Alt still keep the key from being taken.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (mods != Qt::NoModifier || (!enter && key->key() != Qt::Key_Escape)) return false;
    const auto page = std::find_if(FPageKeys.begin(), FPageKeys.end(),
                                   [Watched](const TPageKeys& K) { return K.Page == Watched; });
    // Compared with the current tab as well, so that a key reaching a page in the background
    // presses nothing.
    if (page == FPageKeys.end() || Win.pcWizard->currentWidget() != page->Page) return false;
    // Steps hide or disable buttons depending on the mode, and a key must not press what the user
    // cannot click. This also covers the null pointer when no target was found.
    const auto usable = [](const QPushButton* B) { return B && B->isVisibleTo(B->window()) && B->isEnabled(); };
    QPushButton* target = nullptr;
    if (!enter) {
        target = page->Escape;
    } else if (auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
               focused && page->Page->isAncestorOf(focused)) {
        // A button with the focus goes before the page's default: with the focus on "<< Previous",
        // Enter goes back one step and not forward.
        target = focused;
    } else {
        // The first usable button wins. On step 1, "Next" is pressed while it is shown and
        // enabled, otherwise "OK".
        for (QPushButton* b : page->Enter)
            if (usable(b)) {
                target = b;
                break;
            }
    }
    if (!usable(target)) return false;
    target->click();
    return true;
}

// Shows or hides the warning under the paths. It runs at each change of the left path, so the
// warning follows the typing and also a path set by code.
void TWizardPages::checkLeftFolder() {
    const QString left = edWizardLeftPath->text().trimmed();
    bool missing = false;
    // Only a local path from the root can be looked up here. An empty, relative or remote path
    // leaves the warning hidden, since nothing is known about it.
    if (left.startsWith(u'/') && !IsRemotePath(left)) {
        // Variables are replaced first, with the present time, because the raw text with a
        // variable in it would not name a folder on disk.
        const QFileInfo folder(ReplacePathVariables(left, LocalNow()));
        missing = !folder.exists();
    }
    lbWizLeftMissing->setVisible(missing);
}

void TWizardPages::ShowPage(TPage Page) {
    // Indexed directly by Page, so the order must match TPage. A new page needs its place here, in
    // the enum and among the make calls of the constructor.
    QWidget* pages[] = {tsWelcome, tsStep1, tsStep2, tsStep3, tsStep4, tsStep5, tsStep6, tsChooseProfile};
    Win.pcWizard->setCurrentWidget(pages[Page]);
}

// The counterpart of ShowPage, but by tab index instead of widget. Both agree only as long as the
// tabs stand in the order of the enum.
TWizardPages::TPage TWizardPages::CurrentPage() const { return TPage(Win.pcWizard->currentIndex()); }

// ---- Pages

void TWizardPages::makeWelcome() {
    // The window's placeholder content of the welcome page goes.
    if (QLayout* old = tsWelcome->layout()) {
        // takeAt(0) moves the remaining items up, so index 0 is right until it returns null. A
        // layout item does not own its widget, hence the two deletes; for a spacer the widget is
        // null and its delete does nothing.
        while (QLayoutItem* item = old->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        // Qt does not install a second layout on a widget that already has one, so the old one
        // must be gone before the new QVBoxLayout is made.
        delete old;
    }
    auto* v = new QVBoxLayout(tsWelcome);
    lbWelcomeTitle = named(heading(tsWelcome, QStringLiteral("Welcome to ") + AppState().ProductNameText() +
                                                  QStringLiteral("!")),
                           "lbWelcomeTitle");
    lbWelcomeQuestion = named(new QLabel(QStringLiteral("What would you like to do?"), tsWelcome), "lbWelcomeQuestion");
    v->addWidget(lbWelcomeTitle);
    v->addWidget(lbWelcomeQuestion);
    btPerformNew = wizardPagesButton(tsWelcome, "btPerformNew",
                          QStringLiteral("    &Perform a synchronization or backup now\r\n  (create a new profile)"));
    btEasyEdit = wizardPagesButton(tsWelcome, "btEasyEdit", QStringLiteral("         &Edit or run one of my saved profiles"));
    btEasyRun = wizardPagesButton(tsWelcome, "btEasyRun", QStringLiteral("                  &Run several profiles"));
    btEasyTimer = wizardPagesButton(tsWelcome, "btEasyTimer", QStringLiteral("                   &Start the Scheduler"));
    for (QPushButton* b : {btPerformNew, btEasyEdit, btEasyRun, btEasyTimer}) {
        b->setMinimumHeight(44);
        v->addWidget(b);
    }
    // This caption has two lines and needs more room. The call must follow the loop, which would
    // otherwise set the height back to 44.
    btPerformNew->setMinimumHeight(56);
    v->addStretch(1);
    HotLinkLabel6 = named(new THotLinkLabel(tsWelcome), "HotLinkLabel6");
    HotLinkLabel6->setText(QStringLiteral("Switch to Advanced Mode"));
    // The way to Advanced Mode is reached by Tab like the buttons beside it.
    HotLinkLabel6->setFocusPolicy(Qt::StrongFocus);
    ZQButton1 = wizardPagesButton(tsWelcome, "ZQButton1", QStringLiteral("E&xit"));
    ZQButton1->setToolTip(QStringLiteral("Click here to quit this application."));
    btWizardAbout = wizardPagesButton(tsWelcome, "btWizardAbout", QStringLiteral("A&bout"));
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(HotLinkLabel6);
    bottom->addStretch(1);
    bottom->addWidget(btWizardAbout);
    bottom->addWidget(ZQButton1);
    v->addLayout(bottom);
    // Tab follows the buttons as they stand: About before Exit.
    QWidget::setTabOrder(btWizardAbout, ZQButton1);
}

void TWizardPages::makeStep1() {
    // Made without a parent, like the pages after it; addTab at the end of the method puts the
    // page into the tab control, which owns it from then on.
    tsStep1 = named(new QWidget, "tsStep1");
    auto* v = new QVBoxLayout(tsStep1);
    v->addWidget(heading(tsStep1, QStringLiteral("Step 1 of 6: Specify Folders")));
    auto* grid = new QGridLayout;
    edWizardLeftPath = named(new QLineEdit(tsStep1), "edWizardLeftPath");
    edWizardRightPath = named(new QLineEdit(tsStep1), "edWizardRightPath");
    // The limit holds for text set by code as well as for typing: QLineEdit cuts a longer path to
    // 255 characters.
    edWizardLeftPath->setMaxLength(255);
    edWizardRightPath->setMaxLength(255);
    btWizardBrowseLeft = wizardPagesButton(tsStep1, "btWizardBrowseLeft", QStringLiteral("Browse..."));
    btWizardBrowseRight = wizardPagesButton(tsStep1, "btWizardBrowseRight", QStringLiteral("Browse..."));
    btWizFTPL = wizardPagesButton(tsStep1, "btWizFTPL", QStringLiteral("Internet"));
    btWizFTPR = wizardPagesButton(tsStep1, "btWizFTPR", QStringLiteral("Internet"));
    cbDestinationType = named(new QComboBox(tsStep1), "cbDestinationType");
    // Starts hidden and empty. Code that goes by Visible() treats the choice as absent until it is
    // shown.
    cbDestinationType->hide();
    lbWizRightFolder = named(new QLabel(QStringLiteral("Folder:"), tsStep1), "lbWizRightFolder");
    lbWizRightFolder->hide();
    grid->addWidget(new QLabel(QStringLiteral("Left-Hand Folder:"), tsStep1), 0, 0);
    grid->addWidget(edWizardLeftPath, 0, 1);
    grid->addWidget(btWizardBrowseLeft, 0, 2);
    grid->addWidget(btWizFTPL, 0, 3);
    grid->addWidget(cbDestinationType, 1, 1);
    grid->addWidget(named(new QLabel(QStringLiteral("Right-Hand Folder:"), tsStep1), "lbWizRightCaption"), 2, 0);
    // Shares its grid cell with the "Right-Hand Folder:" caption and is hidden for that reason.
    // Whoever shows one of the two labels must hide the other, or they are drawn over each other.
    grid->addWidget(lbWizRightFolder, 2, 0);
    grid->addWidget(edWizardRightPath, 2, 1);
    grid->addWidget(btWizardBrowseRight, 2, 2);
    grid->addWidget(btWizFTPR, 2, 3);
    v->addLayout(grid);
    lbWizLeftMissing = named(new QLabel(QStringLiteral("The left-hand folder does not exist."), tsStep1), "lbWizLeftMissing");
    lbWizLeftMissing->setStyleSheet(QStringLiteral("color: #C00000"));
    // checkLeftFolder() alone decides when this appears; at the start there is no path to judge.
    lbWizLeftMissing->hide();
    v->addWidget(lbWizLeftMissing);
    v->addStretch(1);
    btNext1 = wizardPagesButton(tsStep1, "btNext1", QStringLiteral("&Next >>"));
    btCancel1 = wizardPagesButton(tsStep1, "btCancel1", QStringLiteral("&Cancel"));
    btOK1 = wizardPagesButton(tsStep1, "btOK1", QStringLiteral("&OK"));
    v->addLayout(buttonRow({btOK1, btNext1, btCancel1}));
    Win.pcWizard->addTab(tsStep1, QStringLiteral("Step 1"));
}

void TWizardPages::makeStep2() {
    tsStep2 = named(new QWidget, "tsStep2");
    auto* v = new QVBoxLayout(tsStep2);
    Label40 = named(heading(tsStep2, QStringLiteral("Step 2 of 6: Choose Sync Direction and Subfolders")), "Label40");
    v->addWidget(Label40);
    Label41 = named(new QLabel(QStringLiteral("   On this page, you choose the direction of copying and which subfolders "
                                              "to include."),
                               tsStep2),
                    "Label41");
    Label39 = named(new QLabel(QStringLiteral("   Files are copied from the source to the destination of each direction "
                                              "you check."),
                               tsStep2),
                    "Label39");
    v->addWidget(Label41);
    v->addWidget(Label39);
    lbLeft1 = named(new QLabel(QStringLiteral("(Left Base Folder)"), tsStep2), "lbLeft1");
    lbRight1 = named(new QLabel(QStringLiteral("(Right Base Folder)"), tsStep2), "lbRight1");
    v->addWidget(lbLeft1);
    v->addWidget(lbRight1);
    const QString hint = QStringLiteral("It is very important to select the correct direction(s) for the synchronization!");
    cbEasyLeftToRight = named(new QCheckBox(QStringLiteral("&Left To Right"), tsStep2), "cbEasyLeftToRight");
    cbEasyRightToLeft = named(new QCheckBox(QStringLiteral("&Right To Left"), tsStep2), "cbEasyRightToLeft");
    cbEasyLeftToRight->setToolTip(hint);
    cbEasyRightToLeft->setToolTip(hint);
    Label45 = named(new QLabel(QStringLiteral("Copying Direction:"), tsStep2), "Label45");
    v->addWidget(Label45);
    v->addWidget(cbEasyLeftToRight);
    v->addWidget(cbEasyRightToLeft);
    auto* sub = new QGroupBox(QStringLiteral(" Subfolders "), tsStep2);
    auto* sv = new QVBoxLayout(sub);
    rbWizNoSubfolders = named(new QRadioButton(QStringLiteral("None"), sub), "rbWizNoSubfolders");
    rbWizAllSubfolders = named(new QRadioButton(QStringLiteral("All"), sub), "rbWizAllSubfolders");
    rbWizSelectedSubfolders =
        named(new QRadioButton(QStringLiteral("Selected Folders And Files..."), sub), "rbWizSelectedSubfolders");
    for (QRadioButton* r : {rbWizNoSubfolders, rbWizAllSubfolders, rbWizSelectedSubfolders}) sv->addWidget(r);
    group(this, {rbWizNoSubfolders, rbWizAllSubfolders, rbWizSelectedSubfolders});
    // An exclusive group enforces at most one choice but does not make the first one, so a default
    // is set here. Without it none of the three would be on.
    rbWizAllSubfolders->setChecked(true);
    v->addWidget(sub);
    v->addStretch(1);
    btPrev2 = wizardPagesButton(tsStep2, "btPrev2", QStringLiteral("<< &Previous"));
    btNext2 = wizardPagesButton(tsStep2, "btNext2", QStringLiteral("&Next >>"));
    btOK2 = wizardPagesButton(tsStep2, "btOK2", QStringLiteral("&OK"));
    btCancel2 = wizardPagesButton(tsStep2, "btCancel2", QStringLiteral("&Cancel"));
    v->addLayout(buttonRow({btPrev2, btOK2, btNext2, btCancel2}));
    Win.pcWizard->addTab(tsStep2, QStringLiteral("Step 2"));
}

void TWizardPages::makeStep3() {
    tsStep3 = named(new QWidget, "tsStep3");
    auto* v = new QVBoxLayout(tsStep3);
    v->addWidget(heading(tsStep3, QStringLiteral("Step 3 of 6: Choose Sync Modes")));
    lbSyncModesExplainer = named(new QLabel(QStringLiteral("   On this page, you choose how the two sides are kept in "
                                                           "step."),
                                            tsStep3),
                                 "lbSyncModesExplainer");
    v->addWidget(lbSyncModesExplainer);
    lbLeft2 = named(new QLabel(QStringLiteral("(Left Base Folder)"), tsStep3), "lbLeft2");
    lbRight2 = named(new QLabel(QStringLiteral("(Right Base Folder)"), tsStep3), "lbRight2");
    v->addWidget(lbLeft2);
    v->addWidget(lbRight2);
    gbSyncOperation = named(new QGroupBox(QStringLiteral(" Sync Operation "), tsStep3), "gbSyncOperation");
    auto* gv = new QVBoxLayout(gbSyncOperation);
    rbWizStandardCopying =
        named(new QRadioButton(QStringLiteral("Standard Copying"), gbSyncOperation), "rbWizStandardCopying");
    rbWizExactMirror = named(new QRadioButton(QStringLiteral("Exact Mirror"), gbSyncOperation), "rbWizExactMirror");
    rbWizVestrel = named(new QRadioButton(QStringLiteral("Vestrel"), gbSyncOperation), "rbWizVestrel");
    for (QRadioButton* r : {rbWizStandardCopying, rbWizExactMirror, rbWizVestrel}) gv->addWidget(r);
    group(this, {rbWizStandardCopying, rbWizExactMirror, rbWizVestrel});
    rbWizStandardCopying->setChecked(true);
    btWizConfigure = wizardPagesButton(gbSyncOperation, "btWizConfigure", QStringLiteral("Configure..."));
    gv->addWidget(btWizConfigure);
    v->addWidget(gbSyncOperation);
    Label42 = named(new QLabel(tsStep3), "Label42");
    Label42->setWordWrap(true);
    v->addWidget(Label42);
    cbEasyDetectMoved =
        named(new QCheckBox(QStringLiteral("Detect If Files Have Been Moved"), tsStep3), "cbEasyDetectMoved");
    // Moved files are detected unless the user or a loaded profile says otherwise; the "Auto"
    // choice further down is the matching default for the side.
    cbEasyDetectMoved->setChecked(true);
    v->addWidget(cbEasyDetectMoved);
    auto* adjust = new QHBoxLayout;
    Label55 = named(new QLabel(QStringLiteral("Adjust Location On:"), tsStep3), "Label55");
    cbEasyAdjustOnLeft = named(new QRadioButton(QStringLiteral("Left-Hand Side"), tsStep3), "cbEasyAdjustOnLeft");
    cbEasyAdjustOnRight = named(new QRadioButton(QStringLiteral("Right-Hand Side"), tsStep3), "cbEasyAdjustOnRight");
    rbEasyAdjustAuto = named(new QRadioButton(QStringLiteral("Auto"), tsStep3), "rbEasyAdjustAuto");
    group(this, {cbEasyAdjustOnLeft, cbEasyAdjustOnRight, rbEasyAdjustAuto});
    rbEasyAdjustAuto->setChecked(true);
    // The list type is spelled out because the label and the radio buttons have different pointer
    // types, from which a plain braced list could not deduce one.
    for (QWidget* w : std::initializer_list<QWidget*>{Label55, cbEasyAdjustOnLeft, cbEasyAdjustOnRight, rbEasyAdjustAuto})
        adjust->addWidget(w);
    adjust->addStretch(1);
    v->addLayout(adjust);
    gbWizExactMirrorOptions = named(new QGroupBox(tsStep3), "gbWizExactMirrorOptions");
    auto* eg = new QGridLayout(gbWizExactMirrorOptions);
    // The texts of this field and of edWizRemDays are only starting values. Both fields take any
    // text, so code that reads a number from them has to cope with something else.
    edWizVersions = named(new QLineEdit(QStringLiteral("2"), gbWizExactMirrorOptions), "edWizVersions");
    rbWizDeleteFilesAfter = named(new QRadioButton(QStringLiteral("Remove Deleted Files From Server After"),
                                                   gbWizExactMirrorOptions),
                                  "rbWizDeleteFilesAfter");
    edWizRemDays = named(new QLineEdit(QStringLiteral("60"), gbWizExactMirrorOptions), "edWizRemDays");
    rbWizNeverDelete = named(new QRadioButton(QStringLiteral("Never Remove Deleted Files From Server"),
                                              gbWizExactMirrorOptions),
                             "rbWizNeverDelete");
    group(this, {rbWizDeleteFilesAfter, rbWizNeverDelete});
    rbWizDeleteFilesAfter->setChecked(true);
    eg->addWidget(edWizVersions, 0, 0);
    eg->addWidget(rbWizDeleteFilesAfter, 1, 0);
    eg->addWidget(edWizRemDays, 1, 1);
    eg->addWidget(rbWizNeverDelete, 2, 0);
    // Only a branding shows the exact-mirror options.
    gbWizExactMirrorOptions->hide();
    v->addWidget(gbWizExactMirrorOptions);
    v->addStretch(1);
    btPrev3 = wizardPagesButton(tsStep3, "btPrev3", QStringLiteral("<< &Previous"));
    btNext3 = wizardPagesButton(tsStep3, "btNext3", QStringLiteral("&Next >>"));
    btOK3 = wizardPagesButton(tsStep3, "btOK3", QStringLiteral("&OK"));
    btCancel3 = wizardPagesButton(tsStep3, "btCancel3", QStringLiteral("&Cancel"));
    v->addLayout(buttonRow({btPrev3, btOK3, btNext3, btCancel3}));
    Win.pcWizard->addTab(tsStep3, QStringLiteral("Step 3"));
}

void TWizardPages::makeStep4() {
    tsStep4 = named(new QWidget, "tsStep4");
    auto* v = new QVBoxLayout(tsStep4);
    v->addWidget(heading(tsStep4, QStringLiteral("Step 4 of 6: Choose File Types")));
    lbLeft3 = named(new QLabel(QStringLiteral("(Left Base Folder)"), tsStep4), "lbLeft3");
    lbRight3 = named(new QLabel(QStringLiteral("(Right Base Folder)"), tsStep4), "lbRight3");
    v->addWidget(lbLeft3);
    v->addWidget(lbRight3);
    v->addWidget(new QLabel(QStringLiteral("File Masks:"), tsStep4));
    // The words "(all)" here and "(none)" below are the real content of the fields, not
    // placeholder texts. Text() returns them as they stand, so readers must know their meaning.
    edEasyMasks = named(new QLineEdit(QStringLiteral("(all)"), tsStep4), "edEasyMasks");
    v->addWidget(edEasyMasks);
    v->addWidget(new QLabel(QStringLiteral("Exclusion Masks:"), tsStep4));
    edEasyExclusions = named(new QLineEdit(QStringLiteral("(none)"), tsStep4), "edEasyExclusions");
    v->addWidget(edEasyExclusions);
    v->addStretch(1);
    btPrev4 = wizardPagesButton(tsStep4, "btPrev4", QStringLiteral("<< &Previous"));
    btNext4 = wizardPagesButton(tsStep4, "btNext4", QStringLiteral("&Next >>"));
    btOK4 = wizardPagesButton(tsStep4, "btOK4", QStringLiteral("&OK"));
    btCancel4 = wizardPagesButton(tsStep4, "btCancel4", QStringLiteral("&Cancel"));
    v->addLayout(buttonRow({btPrev4, btOK4, btNext4, btCancel4}));
    Win.pcWizard->addTab(tsStep4, QStringLiteral("Step 4"));
}

void TWizardPages::makeStep5() {
    tsStep5 = named(new QWidget, "tsStep5");
    auto* v = new QVBoxLayout(tsStep5);
    v->addWidget(heading(tsStep5, QStringLiteral("Step 5 of 6: Specify Timer Settings")));
    cbEasySchedule = named(new QCheckBox(QStringLiteral("Schedule This Profile"), tsStep5), "cbEasySchedule");
    v->addWidget(cbEasySchedule);
    auto* grid = new QGridLayout;
    rbEasyRunDaily = named(new QRadioButton(QStringLiteral("Run Every Day At"), tsStep5), "rbEasyRunDaily");
    dtEasy = named(new QTimeEdit(tsStep5), "dtEasy");
    // Seconds are hidden but not removed: a time of 08:00:30 set by SetEasyTime shows as 08:00,
    // and EasyTime() still returns the 30 seconds.
    dtEasy->setDisplayFormat(QStringLiteral("HH:mm"));
    rbEasyRunEvery = named(new QRadioButton(QStringLiteral("Run Every "), tsStep5), "rbEasyRunEvery");
    edEasyMinutes = named(new QLineEdit(QStringLiteral("0"), tsStep5), "edEasyMinutes");
    lbEasyMinutes = named(new QLabel(QStringLiteral("minutes"), tsStep5), "lbEasyMinutes");
    group(this, {rbEasyRunDaily, rbEasyRunEvery});
    rbEasyRunDaily->setChecked(true);
    grid->addWidget(rbEasyRunDaily, 0, 0);
    grid->addWidget(dtEasy, 0, 1);
    grid->addWidget(rbEasyRunEvery, 1, 0);
    grid->addWidget(edEasyMinutes, 1, 1);
    grid->addWidget(lbEasyMinutes, 1, 2);
    v->addLayout(grid);
    gbExactMirrorModeMay =
        named(new QGroupBox(QStringLiteral(" Exact Mirror Mode May: "), tsStep5), "gbExactMirrorModeMay");
    auto* gv = new QHBoxLayout(gbExactMirrorModeMay);
    cbEasyUA_OverwriteNewer =
        named(new QCheckBox(QStringLiteral("Overwrite Newer Files"), gbExactMirrorModeMay), "cbEasyUA_OverwriteNewer");
    cbEasyUA_DeleteFiles = named(new QCheckBox(QStringLiteral("Delete Files"), gbExactMirrorModeMay), "cbEasyUA_DeleteFiles");
    lbEasyUA = named(new QLabel(QStringLiteral("(if needed to make an exact mirror)"), gbExactMirrorModeMay), "lbEasyUA");
    gv->addWidget(cbEasyUA_OverwriteNewer);
    gv->addWidget(cbEasyUA_DeleteFiles);
    gv->addWidget(lbEasyUA);
    v->addWidget(gbExactMirrorModeMay);
    cbEasyRunUponShutdown = named(new QCheckBox(QStringLiteral("Run Upon Shutdown"), tsStep5), "cbEasyRunUponShutdown");
    cbEasyRunUponStartup = named(new QCheckBox(QStringLiteral("Run Upon Startup"), tsStep5), "cbEasyRunUponStartup");
    cbEasyStartSchedulerWhenComplete =
        named(new QCheckBox(QStringLiteral("Start Scheduler"), tsStep5), "cbEasyStartSchedulerWhenComplete");
    cbEasyRealTime = named(new QCheckBox(QStringLiteral("Synchronize In Real Time"), tsStep5), "cbEasyRealTime");
    for (QWidget* w : std::initializer_list<QWidget*>{cbEasyRunUponShutdown, cbEasyRunUponStartup,
                                                      cbEasyStartSchedulerWhenComplete, cbEasyRealTime})
        v->addWidget(w);
    // Nothing here can be used until scheduling is turned on. The box and the controls inside it
    // are disabled one by one, so enabling the box alone does not bring its contents back; each
    // one must be enabled too.
    for (QWidget* w : std::initializer_list<QWidget*>{rbEasyRunDaily, dtEasy, rbEasyRunEvery, edEasyMinutes,
                                                      lbEasyMinutes, gbExactMirrorModeMay, cbEasyUA_OverwriteNewer,
                                                      cbEasyUA_DeleteFiles, lbEasyUA, cbEasyStartSchedulerWhenComplete})
        w->setEnabled(false);
    v->addStretch(1);
    btPrev5 = wizardPagesButton(tsStep5, "btPrev5", QStringLiteral("<< &Previous"));
    btNext5 = wizardPagesButton(tsStep5, "btNext5", QStringLiteral("&Next >>"));
    btCancel5 = wizardPagesButton(tsStep5, "btCancel5", QStringLiteral("&Cancel"));
    btOK5 = wizardPagesButton(tsStep5, "btOK5", QStringLiteral("&OK"));
    btOK5->hide();
    v->addLayout(buttonRow({btPrev5, btOK5, btNext5, btCancel5}));
    Win.pcWizard->addTab(tsStep5, QStringLiteral("Step 5"));
}

void TWizardPages::makeStep6() {
    tsStep6 = named(new QWidget, "tsStep6");
    auto* v = new QVBoxLayout(tsStep6);
    v->addWidget(heading(tsStep6, QStringLiteral("Step 6 of 6: Save and Run Profile")));
    v->addWidget(new QLabel(QStringLiteral("Profile Name:"), tsStep6));
    // This is real text as well, so Text() returns it if the user leaves the field as it is.
    edEasyProfileName = named(new QLineEdit(QStringLiteral("Profile Name!"), tsStep6), "edEasyProfileName");
    v->addWidget(edEasyProfileName);
    HotLinkLabel7 = named(new THotLinkLabel(tsStep6), "HotLinkLabel7");
    HotLinkLabel7->setText(QStringLiteral("Continue Editing This Profile In Advanced Mode"));
    v->addWidget(HotLinkLabel7);
    v->addStretch(1);
    btPrev6 = wizardPagesButton(tsStep6, "btPrev6", QStringLiteral("<< &Previous"));
    btEasySaveProfile = wizardPagesButton(tsStep6, "btEasySaveProfile", QStringLiteral("&Save Only"));
    btCancel6 = wizardPagesButton(tsStep6, "btCancel6", QStringLiteral("&Cancel"));
    // The doubled ampersand shows as a single one, and the last one makes R the shortcut key.
    btEasyRunNow = wizardPagesButton(tsStep6, "btEasyRunNow", QStringLiteral("Save && &Run"));
    v->addLayout(buttonRow({btPrev6, btEasySaveProfile, btEasyRunNow, btCancel6}));
    Win.pcWizard->addTab(tsStep6, QStringLiteral("Step 6"));
}

void TWizardPages::makeChoose() {
    tsChooseProfile = named(new QWidget, "tsChooseProfile");
    auto* v = new QVBoxLayout(tsChooseProfile);
    v->addWidget(heading(tsChooseProfile, QStringLiteral("Choose A Profile")));
    v->addWidget(new QLabel(QStringLiteral("grouped by first word in the name"), tsChooseProfile));
    eltProfiles = named(new QTreeWidget(tsChooseProfile), "eltProfiles");
    eltProfiles->setHeaderHidden(true);
    eltProfiles->setSelectionMode(QAbstractItemView::SingleSelection);
    // The stretch factor gives the tree all spare height, which is why this page has no stretch
    // above its button row.
    v->addWidget(eltProfiles, 1);
    btEasyEditProfile = wizardPagesButton(tsChooseProfile, "btEasyEditProfile", QStringLiteral("&Edit Profile"));
    btEasyRunProfile = wizardPagesButton(tsChooseProfile, "btEasyRunProfile", QStringLiteral("&Run Profile"));
    btEasyDeleteProfile = wizardPagesButton(tsChooseProfile, "btEasyDeleteProfile", QStringLiteral("&Delete Profile"));
    btWizRestore = wizardPagesButton(tsChooseProfile, "btWizRestore", QStringLiteral("Restore Files"));
    btChooseCancel = wizardPagesButton(tsChooseProfile, "btChooseCancel", QStringLiteral("&Cancel"));
    v->addLayout(buttonRow({btEasyEditProfile, btEasyRunProfile, btEasyDeleteProfile, btWizRestore, btChooseCancel}));
    Win.pcWizard->addTab(tsChooseProfile, QStringLiteral("Choose Profile"));
}

void TWizardPages::connectHandlers() {
    // Connects a button to a handler without parameters by dropping the checked state that
    // clicked() delivers. With this object as the context, the connection ends when the pages are
    // destroyed.
    auto on = [this](QAbstractButton* B, void (TWizardPages::*Handler)()) {
        connect(B, &QAbstractButton::clicked, this, [this, Handler] { (this->*Handler)(); });
    };
    on(btPerformNew, &TWizardPages::btPerformNewClick);
    on(btEasyEdit, &TWizardPages::btEasyEditClick);
    on(btEasyRun, &TWizardPages::btEasyRunClick);
    // The hook is read at the moment of the click, so one that is replaced after this connection
    // was made still takes effect.
    connect(btEasyTimer, &QPushButton::clicked, this, [this] {
        if (SchedImmediateExecute) SchedImmediateExecute();
    });
    connect(ZQButton1, &QPushButton::clicked, this, [this] { Win.acExit->trigger(); });
    on(btWizardAbout, &TWizardPages::btWizardAboutClick);
    HotLinkLabel6->OnClick = [this] { HotLinkLabel6Click(); };
    on(btNext1, &TWizardPages::btNext1Click);
    // textChanged also comes from setText(), so loading a profile or presets checks the folder
    // without a separate call.
    connect(edWizardLeftPath, &QLineEdit::textChanged, this, [this] { checkLeftFolder(); });
    // Steps 1 and 2 share one OK handler, while the OK buttons of steps 3 and 4 both use
    // btOKToStep6Click.
    on(btOK1, &TWizardPages::btOK2Click);
    on(btNext2, &TWizardPages::btNext2Click);
    on(btOK2, &TWizardPages::btOK2Click);
    on(btNext3, &TWizardPages::btNext3Click);
    on(btOK3, &TWizardPages::btOKToStep6Click);
    on(btNext4, &TWizardPages::btNext4Click);
    on(btOK4, &TWizardPages::btOKToStep6Click);
    on(btNext5, &TWizardPages::btNext5Click);
    // All "Previous" buttons share one handler, as do the "Cancel" buttons below. It takes no
    // argument, so it is not told which page it was called from.
    for (QPushButton* b : {btPrev2, btPrev3, btPrev4, btPrev5, btPrev6}) on(b, &TWizardPages::btPreviousClick);
    for (QPushButton* b : {btCancel1, btCancel2, btCancel3, btCancel4, btCancel5, btCancel6})
        on(b, &TWizardPages::btCancel1Click);
    on(btWizFTPL, &TWizardPages::btWizFTPLClick);
    on(btWizFTPR, &TWizardPages::btWizFTPRClick);
    on(btWizardBrowseLeft, &TWizardPages::btWizardBrowseLeftClick);
    on(btWizardBrowseRight, &TWizardPages::btWizardBrowseRightClick);
    // This signal also comes when code fills the list or sets the index, so the handler must
    // expect calls without a click by the user.
    connect(cbDestinationType, &QComboBox::currentIndexChanged, this, [this] { cbDestinationTypeClick(); });
    connect(Label42, &QLabel::linkActivated, this, [this](const QString& L) { Label42LinkClick(L); });
    // clicked() is not sent by setChecked(). Loading a profile into the pages therefore does not
    // run these handlers, and code that needs their effect has to call them itself.
    for (QRadioButton* r : {rbWizStandardCopying, rbWizExactMirror, rbWizVestrel})
        on(r, &TWizardPages::WizHandleSyncOpChanged);
    on(cbEasyDetectMoved, &TWizardPages::cbEasyDetectMovedClick);
    on(cbEasyAdjustOnLeft, &TWizardPages::cbEasyAdjustOnLeftClick);
    on(cbEasyAdjustOnRight, &TWizardPages::cbEasyAdjustOnRightClick);
    // "Auto" uses the handler of the right-hand side, so that handler serves two of the three
    // choices.
    on(rbEasyAdjustAuto, &TWizardPages::cbEasyAdjustOnRightClick);
    on(btWizConfigure, &TWizardPages::btWizConfigureClick);
    on(cbEasyLeftToRight, &TWizardPages::cbEasyLeftToRightClick);
    on(cbEasyRightToLeft, &TWizardPages::cbEasyLeftToRightClick);
    // clicked() comes even when the radio button is already on, so clicking it again runs the
    // handler once more.
    on(rbWizSelectedSubfolders, &TWizardPages::rbWizSelectedSubfoldersMouseUp);
    on(cbEasySchedule, &TWizardPages::cbEasyScheduleClick);
    on(cbEasyRealTime, &TWizardPages::cbEasyRealTimeClick);
    on(rbEasyRunEvery, &TWizardPages::rbEasyRunEveryClick);
    // Unlike the check boxes, this field and the time field below report changes made by code too,
    // so both handlers run while a profile is being loaded.
    connect(edEasyMinutes, &QLineEdit::textChanged, this, [this] { edEasyMinutesClick(); });
    connect(dtEasy, &QTimeEdit::timeChanged, this, [this] { dtEasyChange(); });
    on(btEasyRunNow, &TWizardPages::btEasyRunNowClick);
    on(btEasySaveProfile, &TWizardPages::btEasySaveProfileClick);
    HotLinkLabel7->OnClick = [this] { HotLinkLabel7Click(); };
    // The two handlers run in this fixed order at each change of the current row, including the
    // changes that come from filling or clearing the tree.
    connect(eltProfiles, &QTreeWidget::currentItemChanged, this, [this] {
        eltProfilesAfterSelectionChange();
        eltProfilesItemSelectedChange();
    });
    on(btEasyEditProfile, &TWizardPages::btEasyEditProfileClick);
    on(btEasyRunProfile, &TWizardPages::btEasyRunProfileClick);
    on(btEasyDeleteProfile, &TWizardPages::btEasyDeleteProfileClick);
    on(btWizRestore, &TWizardPages::btWizRestoreClick);
    on(btChooseCancel, &TWizardPages::btChooseCancelClick);
    connect(Win.pcWizard, &QTabWidget::currentChanged, this, [this] { pcWizardChange(); });
}

// ---- IWizardControls on the controls

QWidget* TWizardPages::control(TWizardControl C) const {
    // Forms() is not const, since it may create the forms and registers these pages with them. A
    // mere query such as Exists() can therefore have this effect as well.
    TFJob* job = const_cast<TWizardPages*>(this)->Forms().FJob;
    // Without a job dialog or its exact mirror dialog, the keys at the end of the switch give
    // null, and callers see those controls as absent.
    TFExactMirror* mirror = job ? job->FExactMirror : nullptr;
    switch (C) {
        case W::edWizardLeftPath: return edWizardLeftPath;
        case W::edWizardRightPath: return edWizardRightPath;
        case W::cbEasyLeftToRight: return cbEasyLeftToRight;
        case W::cbEasyRightToLeft: return cbEasyRightToLeft;
        case W::rbWizNoSubfolders: return rbWizNoSubfolders;
        case W::rbWizAllSubfolders: return rbWizAllSubfolders;
        case W::rbWizSelectedSubfolders: return rbWizSelectedSubfolders;
        case W::rbWizStandardCopying: return rbWizStandardCopying;
        case W::rbWizExactMirror: return rbWizExactMirror;
        case W::rbWizVestrel: return rbWizVestrel;
        case W::cbEasyDetectMoved: return cbEasyDetectMoved;
        case W::cbEasyAdjustOnLeft: return cbEasyAdjustOnLeft;
        case W::cbEasyAdjustOnRight: return cbEasyAdjustOnRight;
        case W::rbEasyAdjustAuto: return rbEasyAdjustAuto;
        case W::edEasyMasks: return edEasyMasks;
        case W::edEasyExclusions: return edEasyExclusions;
        case W::cbEasySchedule: return cbEasySchedule;
        case W::rbEasyRunDaily: return rbEasyRunDaily;
        case W::rbEasyRunEvery: return rbEasyRunEvery;
        case W::edEasyMinutes: return edEasyMinutes;
        case W::cbEasyUA_OverwriteNewer: return cbEasyUA_OverwriteNewer;
        case W::cbEasyUA_DeleteFiles: return cbEasyUA_DeleteFiles;
        case W::cbEasyRunUponShutdown: return cbEasyRunUponShutdown;
        case W::cbEasyRunUponStartup: return cbEasyRunUponStartup;
        case W::cbEasyRealTime: return cbEasyRealTime;
        case W::edEasyProfileName: return edEasyProfileName;
        case W::gbWizExactMirrorOptions: return gbWizExactMirrorOptions;
        case W::edWizVersions: return edWizVersions;
        case W::rbWizDeleteFilesAfter: return rbWizDeleteFilesAfter;
        case W::edWizRemDays: return edWizRemDays;
        case W::rbWizNeverDelete: return rbWizNeverDelete;
        case W::cbDestinationType: return cbDestinationType;
        // From here on the controls belong to the profile dialog and its exact mirror dialog, not
        // to a wizard page. Pages and dialogs are reached through the same keys.
        case W::cbStoreTimeStampsInNameR: return job ? job->cbStoreTimeStampsInNameR : nullptr;
        case W::cbMoveDeletedInto: return job ? job->cbMoveDeletedInto : nullptr;
        // Returns the dialog itself, so that Exists() can tell whether there is one.
        case W::FExactMirror: return mirror;
        case W::cbExactMirrorDeletes: return mirror ? mirror->cbExactMirrorDeletes : nullptr;
        case W::cbExactMirrorOverwritesNewerFiles: return mirror ? mirror->cbExactMirrorOverwritesNewerFiles : nullptr;
        case W::cbRemoveNonMatchingFilters: return mirror ? mirror->cbRemoveNonMatchingFilters : nullptr;
        case W::cbRemoveDeselected: return mirror ? mirror->cbRemoveDeselected : nullptr;
        case W::cbRemoveNonMatchingMasks: return mirror ? mirror->cbRemoveNonMatchingMasks : nullptr;
    }
    // A key without a widget ends here. The getters answer null with false or an empty text, and
    // the setters do nothing.
    return nullptr;
}

bool TWizardPages::Exists(TWizardControl C) const { return control(C) != nullptr; }

bool TWizardPages::Visible(TWizardControl C) const {
    // Shown as far as its own page goes: the page itself may be hidden behind another.
    QWidget* w = control(C);
    // isHidden() looks at the control's own state. A control inside a hidden box is not hidden
    // itself, so for the fields in gbWizExactMirrorOptions the box has to be asked too.
    return w && !w->isHidden();
}

bool TWizardPages::Checked(TWizardControl C) const {
    // The cast gives null both for a missing control and for one that is not a button, so a wrong
    // key reads as unchecked.
    auto* b = qobject_cast<QAbstractButton*>(control(C));
    return b && b->isChecked();
}

void TWizardPages::SetChecked(TWizardControl C, bool Value) {
    // Qt does not let the checked button of an exclusive group be unchecked. For a set of radio
    // buttons, pass true for the new choice; false for the old one changes nothing.
    if (auto* b = qobject_cast<QAbstractButton*>(control(C))) b->setChecked(Value);
}

QString TWizardPages::Text(TWizardControl C) const {
    // Serves line edits only. A combo box such as cbDestinationType gives an empty text here,
    // although it exists.
    if (auto* e = qobject_cast<QLineEdit*>(control(C))) return e->text();
    return {};
}

void TWizardPages::SetText(TWizardControl C, const QString& Value) {
    // Unlike SetChecked, this can run a handler: the left path and the minutes field are connected
    // to textChanged.
    if (auto* e = qobject_cast<QLineEdit*>(control(C))) e->setText(Value);
}

// The time as a fraction of a day, from milliseconds divided by the 86,400,000 of a full day:
// 06:00 is 21,600,000 ms and gives 0.25.
TDateTime TWizardPages::EasyTime() const { return dtEasy->time().msecsSinceStartOfDay() / 86400000.0; }

void TWizardPages::SetEasyTime(TDateTime TimeOfDay) {
    // Drops the whole days, so a full date and time may be passed: 45000.75 leaves 0.75, which is
    // 64,800 seconds or 18:00.
    const double frac = TimeOfDay - std::floor(TimeOfDay);
    // Most times have no exact fraction: 08:00 is a third of a day, and cutting off instead of
    // rounding could give 07:59:59. Rounding up just before midnight can reach 86,400, which the
    // modulo turns into 00:00.
    const int secs = int(std::llround(frac * 86400.0)) % 86400;
    dtEasy->setTime(QTime(0, 0).addSecs(secs));
}

// Two of the controls come from the wizard page and the rest from the Vestrel dialog of the forms.
// The leading colons pick the free function; without them the name would mean this method.
void TWizardPages::ReadVestrelSettings(tSyncProfileBase& P, bool Vestrel) {
    ::ReadVestrelSettings(P, *Forms().FVestrel, cbEasyAdjustOnLeft, cbEasyDetectMoved, Vestrel);
}

// The other direction, with all three choices for the side taken from the wizard page.
// LastAdjustValue is passed on by reference, so the free function works on the caller's variable.
void TWizardPages::WriteVestrelSettings(tSyncProfileBase& P, int& LastAdjustValue) {
    ::WriteVestrelSettings(P, *Forms().FVestrel, cbEasyAdjustOnLeft, LastAdjustValue, rbEasyAdjustAuto,
                           cbEasyAdjustOnRight);
}

void TWizardPages::ReadExactMirrorSettings(tSyncProfileBase& P, bool ExactMirror) {
    // Without an exact mirror dialog nothing is read and P keeps the values it came with.
    if (TFExactMirror* m = Forms().FJob->FExactMirror) ::ReadExactMirrorSettings(P, *m, ExactMirror);
}

void TWizardPages::WriteExactMirrorSettings(tSyncProfileBase& P, bool ExactMirror) {
    // Likewise nothing is written when the dialog is missing.
    if (TFExactMirror* m = Forms().FJob->FExactMirror) ::WriteExactMirrorSettings(P, *m, ExactMirror);
}

// These settings have no control on the pages. They are held in Main, so reading and writing go
// there directly and bypass control().
void TWizardPages::ReadCommonStoredSettings(tSyncProfileBase& P) { ::ReadCommonStoredSettings(P, Main); }

void TWizardPages::WriteCommonStoredSettings(const tSyncProfileBase& P) { ::WriteCommonStoredSettings(P, Main); }
