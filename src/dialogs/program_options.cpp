/*
 * Builds the tabbed Program Settings window, fills it from the loaded settings when it is shown
 * and writes the choices back. The constructor calls one maker per tab; the makers connect many
 * controls to handlers that apply a change at once to Main, AppState or the settings store, while
 * fields without such a handler wait for FormClose. FormShow turns Main.SilentChange on while it
 * fills the controls, and many handlers test that flag before storing. FormClose runs from done
 * and can refuse the close. Code that sets a control calls the matching handler itself where
 * enabled states have to follow.
 */
#include "dialogs/program_options.h"

#include "dialogs/email_settings_dialog.h"

#include "app/autostart.h"
#include "app/sync_main.h"
#include "backends/ssh/ssh_base.h"
#include "copy/speed_limiter.h"
#include "database/database_location.h"
#include "foundation/config_locations.h"
#include "foundation/date_time.h"
#include "foundation/ini_value_escaping.h"
#include "foundation/message_helpers.h"
#include "foundation/multi_com.h"
#include "foundation/password_scrambling.h"
#include "foundation/settings_store.h"
#include "foundation/shell_execute.h"
#include "filesystem/path_variables.h"
#include "profile/app_state.h"
#include "profile/logging_options.h"
#include "profile/profile_storage.h"
#include "profile/schedule.h"
#include "profile/selection_prep.h"
#include "run/sync_email.h"
#include "traversal/ftp_backend.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cmath>

namespace {

// The settings calls in this code pass this name, so the keys they read and write share one group.
// With another text the dialog would no longer find the values stored under this one.
const QString kProgramOptionsMain = QStringLiteral("Main");

// Returns the pointer it was given with its own type, so a widget can be created, named and
// assigned in one expression. Name is read as Latin-1.
template <typename T>
T* programOptionsNamed(T* W, const char* Name) {
    W->setObjectName(QString::fromLatin1(Name));
    return W;
}

// The widget is created without a parent because addTab hands it to the tab control, which owns it
// from then on. Tabs appear in the order of these calls.
QWidget* page(QTabWidget* Tabs, const char* Name, const QString& Caption) {
    auto* w = programOptionsNamed(new QWidget, Name);
    Tabs->addTab(w, Caption);
    return w;
}

QCheckBox* programOptionsBox(QWidget* Parent, const char* Name, const QString& Caption, bool Checked = false) {
    auto* b = programOptionsNamed(new QCheckBox(Caption, Parent), Name);
    b->setChecked(Checked);
    return b;
}

QLineEdit* edit(QWidget* Parent, const char* Name, const QString& Text) {
    return programOptionsNamed(new QLineEdit(Text, Parent), Name);
}

QLabel* programOptionsLabel(QWidget* Parent, const char* Name, const QString& Text) {
    return programOptionsNamed(new QLabel(Text, Parent), Name);
}

QPushButton* programOptionsButton(QWidget* Parent, const char* Name, const QString& Caption) {
    return programOptionsNamed(new QPushButton(Caption, Parent), Name);
}

// The index is set before the caller can connect currentIndexChanged, so creating the box runs no
// handler. Index should be a position in Items; Qt shows no selection for one outside the list.
QComboBox* combo(QWidget* Parent, const char* Name, const QStringList& Items, int Index) {
    auto* c = programOptionsNamed(new QComboBox(Parent), Name);
    c->addItems(Items);
    c->setCurrentIndex(Index);
    return c;
}

// Shows hours and minutes only. The date part of the control stays hidden and is not read here;
// EmailOptionsWord takes just the time.
QDateTimeEdit* timeEdit(QWidget* Parent, const char* Name, QTime Time) {
    auto* t = programOptionsNamed(new QDateTimeEdit(Parent), Name);
    t->setDisplayFormat(QStringLiteral("HH:mm"));
    t->setTime(Time);
    return t;
}

// A row of widgets.
QHBoxLayout* row(std::initializer_list<QWidget*> Widgets) {
    // The layout has no parent yet, so the caller must add it to another layout or set it on a
    // widget, which then takes ownership. The stretch at the end keeps the widgets together at the
    // left instead of spreading them over the width.
    auto* l = new QHBoxLayout;
    for (QWidget* w : Widgets) l->addWidget(w);
    l->addStretch(1);
    return l;
}

// A number from Text, Default when it is none.
int64_t programOptionsNumberOr(const QString& Text, int64_t Default) {
    // toLongLong fails on empty text, on trailing letters and on values beyond 64 bits, so "", "12
    // MB" and a number of 30 digits all give Default, while " 12 " gives 12. Negative numbers are
    // accepted, so a caller that needs a range has to apply it itself.
    bool ok = false;
    const int64_t v = Text.trimmed().toLongLong(&ok);
    return ok ? v : Default;
}

// Minutes of a time of day, rounded and kept to 11 bits.
uint64_t minutesOf(const QTime& T) {
    // 08:00 is 28800000 ms, a third of the day, which gives 480. Adding 0.5 before the cut rounds
    // to the nearest minute, so 23:59:45 gives 1440, which timeOfMinutes turns into 00:00. The
    // mask keeps the number inside its 11-bit field in the email word, where it cannot spill into
    // the neighbouring flags.
    const double fraction = T.msecsSinceStartOfDay() / 86400000.0;
    return uint64_t(std::trunc(fraction * 24 * 60 + 0.5)) & 0x7FF;
}

// An 11-bit field can hold up to 2047, more minutes than a day has, so the remainder keeps the
// result a valid time: 480 gives 08:00, 1440 gives 00:00 and 2047 gives 10:07.
QTime timeOfMinutes(uint64_t Minutes) {
    return QTime(0, 0).addSecs(int(Minutes % 1440) * 60);
}

// The position in this list plus one is what EmailOptionsWord puts into bits 11 to 15, and
// SetEmailOptionsWord accepts 1 to 14. Inserting or reordering entries would change the meaning of
// stored choices; a new entry belongs at the end, together with a higher limit there.
const QStringList& retryModes() {
    static const QStringList items = {
        QStringLiteral("Each failing run / attempt"),
        QStringLiteral("Last run only"),
        QStringLiteral("1st run, then every other run"),
        QStringLiteral("2nd run, then every other run"),
        QStringLiteral("1st run and last run only"),
        QStringLiteral("2nd run and last run only"),
        QStringLiteral("3rd run and last run only"),
        QStringLiteral("5th run and last run only"),
        QStringLiteral("10th run and last run only"),
        QStringLiteral("1st, 4th, 8th, 16th, 32nd run, etc. until last run"),
        QStringLiteral("2nd, 5th, 10th, 20th, 40th run, etc. until last run"),
        QStringLiteral("3rd, 8th, 16th, 32nd run, etc. until last run"),
        QStringLiteral("5th, 10th, 20th, 40th run, etc. until last run"),
        QStringLiteral("10th, 25th, 50th, 100th run, etc. until last run")};
    return items;
}

// The digest intervals in the order of the e-mail code's steps.
const QStringList& digestIntervals() {
    // The position plus one goes into bits 17 to 22 of the email word, where zero means no digest:
    // "hour", at position 7, is stored as 8. SetEmailOptionsWord tests for 1 to 24, the length of
    // this list, so both have to change together.
    static const QStringList items = {
        QStringLiteral("5 minutes"),  QStringLiteral("10 minutes"), QStringLiteral("15 minutes"),
        QStringLiteral("20 minutes"), QStringLiteral("30 minutes"), QStringLiteral("40 minutes"),
        QStringLiteral("45 minutes"), QStringLiteral("hour"),       QStringLiteral("1.5 hours"),
        QStringLiteral("2 hours"),    QStringLiteral("3 hours"),    QStringLiteral("4 hours"),
        QStringLiteral("5 hours"),    QStringLiteral("6 hours"),    QStringLiteral("7 hours"),
        QStringLiteral("8 hours"),    QStringLiteral("9 hours"),    QStringLiteral("10 hours"),
        QStringLiteral("11 hours"),   QStringLiteral("12 hours"),   QStringLiteral("15 hours"),
        QStringLiteral("18 hours"),   QStringLiteral("21 hours"),   QStringLiteral("day")};
    return items;
}

}  // namespace

const QString TFOptions::RsyncDownloadAddress = QStringLiteral("https://rsync.samba.org/download.html");
const QString TFOptions::FirebirdDownloadAddress = QStringLiteral("https://firebirdsql.org/en/server-packages/");

// ---- Host defaults

void IProgramOptionsHost::cbSeparateProcessClick(int MaxSimultaneous) {
    // Writes the setting and nothing else; edMaxSimultaneousChange has already put the number into
    // Main before it calls here.
    WriteSetting(QStringLiteral("SeparateProcesses"), QString::number(MaxSimultaneous), kProgramOptionsMain);
}

uint64_t IProgramOptionsHost::GetEmailOptFromForm(TFOptions& Form) {
    // Builds the word from the controls and gives it to AppState and Main together, so both agree
    // with the setting. FormClose writes the returned value, so a replacement for this method has
    // to return the word that is to be stored.
    const uint64_t word = Form.EmailOptionsWord();
    AppState().SetEmailOptions(word);
    Form.Main.EmailOptions = word;
    return word;
}

// ---- Radio group

TRadioGroup::TRadioGroup(const QString& Name, const QString& Caption, const QStringList& Items, QWidget* Parent)
    : QWidget(Parent) {
    // The outer widget carries the plain name and each button gets the name plus its position, for
    // example rgLogging_0 to rgLogging_3.
    setObjectName(Name);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    Box = new QGroupBox(Caption, this);
    outer->addWidget(Box);
    auto* l = new QVBoxLayout(Box);
    // Buttons are appended in item order, so a button's place in FButtons is the index that
    // ItemIndex and SetItemIndex work with. Sharing Box as their parent is what makes them exclude
    // each other.
    for (int i = 0; i < Items.size(); ++i) {
        auto* b = new QRadioButton(Items.at(i), Box);
        b->setObjectName(Name + QStringLiteral("_") + QString::number(i));
        b->setMinimumHeight(ScaleForDPI(21));
        l->addWidget(b);
        FButtons << b;
        // clicked comes from the user and not from setChecked, so SetItemIndex does not call
        // OnClick. It also comes when the chosen button is clicked again. OnClick is looked up at
        // the time of the click, so it can be assigned after construction or left empty.
        connect(b, &QRadioButton::clicked, this, [this] {
            if (OnClick) OnClick();
        });
    }
}

// Gives -1 when no button is checked, which is the state from construction until SetItemIndex or a
// click changes it. Code that stores the index turns -1 into 0 first.
int TRadioGroup::ItemIndex() const {
    for (int i = 0; i < FButtons.size(); ++i)
        if (FButtons.at(i)->isChecked()) return i;
    return -1;
}

void TRadioGroup::SetItemIndex(int Index) {
    if (Index >= 0 && Index < FButtons.size()) {
        FButtons.at(Index)->setChecked(true);
        return;
    }
    // Qt refuses to uncheck the checked button of an exclusive group, so exclusivity is lifted
    // from each button while it is cleared. An index outside the list ends up here and leaves
    // ItemIndex at -1; FormShow relies on that to notice an unusable DBServerType.
    for (QRadioButton* b : FButtons) {
        b->setAutoExclusive(false);
        b->setChecked(false);
        b->setAutoExclusive(true);
    }
}

// ---- Numeric rules

int TFOptions::ReportingIntervalOf(const QString& Text) {
    // The result stays within 1 to 59: "75" gives 59, "0" gives 1, and text that is not a number
    // also gives 1.
    const int64_t n = programOptionsNumberOr(Text, 1);
    if (n >= 60) return 59;
    if (n <= 0) return 1;
    return int(n);
}

int64_t TFOptions::S3PartSizeOf(const QString& Text) {
    // Text is in MB, the result in bytes: "512" gives 536870912.
    int64_t mb = programOptionsNumberOr(Text, 512);
    // Far beyond the upper clamp: no overflow in the product.
    if (mb > 1000000) mb = 1000000;
    int64_t bytes = mb * 1048576;
    // The part size is kept between 5 MB and 5120 MB, so "1" gives 5242880 and "6000" gives
    // 5368709120. The upper limit does not fit into 32 bits, hence the 64-bit constant.
    if (bytes < 5242880) bytes = 5242880;
    if (bytes > int64_t(5368709120)) bytes = int64_t(5368709120);
    return bytes;
}

int64_t TFOptions::MinPartialSizeOf(const QString& Text) {
    // Text is in kB, the result in bytes: "512" gives 524288.
    int64_t kb = programOptionsNumberOr(Text, 512);
    // A number beyond 2^40 in either direction is replaced by 512, which keeps the product below
    // within 64 bits, at 2^50 at most. Other numbers pass unchanged; the lower limit of 65536
    // bytes is applied in FormShow.
    if (kb > (int64_t(1) << 40) || kb < -(int64_t(1) << 40)) kb = 512;
    return kb * 1024;
}

int TFOptions::ThreadPriorityOf(int ItemIndex) {
    // The list runs from Normal to Idle while the stored number runs the other way: item 0 gives 3
    // and item 3 gives 0. No selection, which is -1, counts as Normal. FormShow uses the same
    // subtraction to get back to the item.
    return ItemIndex >= 0 && ItemIndex <= 3 ? 3 - ItemIndex : 3;
}

uint32_t TFOptions::CPUAffinityOf(bool Cpu0, bool Cpu1, bool Cpu2, bool Cpu3) {
    // The first three boxes stand for one bit each, the last for bits 3 to 7, which add up to 248.
    // All four give 255, and CPU 0 with CPU 2 gives 5. No box at all gives 0, which FormShow reads
    // as all CPUs.
    return (Cpu0 ? 1u : 0u) + (Cpu1 ? 2u : 0u) + (Cpu2 ? 4u : 0u) + (Cpu3 ? 248u : 0u);
}

// ---- Form

TFOptions::TFOptions(TFSyncMain& AMain, IProgramOptionsHost* AHost, QWidget* Parent)
    : tZQForm(QStringLiteral("FOptions"), Parent), Main(AMain), Host(AHost) {
    setWindowTitle(QStringLiteral("Program Settings"));
    resize(503, 544);
    auto* layout = new QVBoxLayout(this);
    ElPageControl1 = programOptionsNamed(new QTabWidget(this), "ElPageControl1");
    layout->addWidget(ElPageControl1, 1);
    // The order of these calls is the order of the tabs. Texts and checks given at creation are
    // starting values; FormShow loads the stored ones when the window is shown, so it needs the
    // controls of all these pages to exist.
    makePrefsPage();
    makeStartupPage();
    makeLogsPage();
    makeEmailPage();
    makeMiscPage();
    makeAdvancedPage();
    makeTypesPage();
    makeRsyncPage();
    makeDatabasePage();
    btClose = programOptionsButton(this, "btClose", QStringLiteral("Close"));
    btClose->setProperty("TextIdentifier", QStringLiteral("txtClose"));
    btClose->setDefault(true);
    // Closing goes through done because FormClose is called there and can still refuse. Hiding the
    // window by another route would skip both the checks and the storing.
    connect(btClose, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
    layout->addLayout([this] {
        auto* l = new QHBoxLayout;
        l->addStretch(1);
        l->addWidget(btClose);
        return l;
    }());
    ElPageControl1->setCurrentWidget(tsPrefs);

    // Handlers reach the file dialogs, the shell and the message hub through these members.
    // ChooseFolder, ChooseFile and OpenInShell are called without a test and must stay set;
    // ShowEmailSettings and SendProgressInterval are tested first and may be empty. Both choosers
    // give an empty string when the user cancels, which the handlers take as no change.
    ChooseFolder = [this](const QString& Title, const QString& Start) {
        return QFileDialog::getExistingDirectory(this, Title, Start);
    };
    ChooseFile = [this](const QString& Title, const QString& Start, const QString& Preselected) {
        // The field's file is preselected while its folder exists here (the stored default may name
        // another system's folder); else the dialog starts in Start.
        const QFileInfo preselected(Preselected);
        const QString start =
            preselected.isAbsolute() && QFileInfo(preselected.absolutePath()).isDir() ? Preselected : Start;
        return QFileDialog::getOpenFileName(this, Title, start, QStringLiteral("All Files (*)"));
    };
    OpenInShell = [](const QString& Target) { ShellOpen(Target); };
    ShowEmailSettings = [this] { ShowEmailSettingsDialog(this); };
    SendProgressInterval = [](int Seconds) {
        // Without a hub nothing is sent, and the new interval exists only in the setting that
        // edReportingIntervalChange has written before calling this.
        if (TdmMultiCom* hub = dmMultiCom())
            hub->SendCommandW(mcProgressInterval, QString(), QString(), false, 0, false, 0, false, -1, Seconds,
                              false, 0);
    };
}

TFOptions::~TFOptions() = default;

// True while FormShow fills the controls, and whenever other code has set the flag in Main.
// Handlers test it so that loading a value is not taken for a user's change and written back.
bool TFOptions::silent() const { return Main.SilentChange; }

// For handlers that have more to do than store: the silent test sits in here, so the rest of such
// a handler still runs while FormShow is filling the controls.
void TFOptions::writeMain(const QString& Name, const QString& Value) const {
    if (!silent()) WriteSetting(Name, Value, kProgramOptionsMain);
}

void TFOptions::setGlobalBit(int Bit, bool On) {
    // The flags are kept twice, in Main as an int and in AppState as an unsigned word, and both
    // copies have to change together. Bit is the value of the flag, not its position: with 5 in
    // the word, setting 2 gives 7 and clearing 4 gives 1. Nothing is written to the settings store
    // here, and the silent flag is not consulted.
    Main.GlobalSettings = On ? (Main.GlobalSettings | Bit) : (Main.GlobalSettings & ~Bit);
    const uint32_t app = AppState().GlobalSettings;
    AppState().GlobalSettings = On ? (app | uint32_t(Bit)) : (app & ~uint32_t(Bit));
}

void TFOptions::makePrefsPage() {
    tsPrefs = page(ElPageControl1, "tsPrefs", QStringLiteral("Prefs"));
    auto* l = new QVBoxLayout(tsPrefs);
    // The positions of these items carry meaning: Main.PrefsRadioIndex selects by position, and
    // btSelectINIClick depends on item 4 being the one for another INI file.
    rgNewPrefsLocation = new TRadioGroup(
        QStringLiteral("rgNewPrefsLocation"), QStringLiteral(" Store Preferences And Profiles In "),
        {QStringLiteral("this user's &settings store (~/.config/quorvanta)"), QStringLiteral("one &INI file for all users"),
         QStringLiteral("INI file in application folder (not recommended)"),
         QStringLiteral("sep&arate INI file in the user's settings folder (~/.config)"),
         QStringLiteral("other INI &file...")},
        tsPrefs);
    // A new choice is not stored here; it is passed to the host, and only while the window is
    // showing.
    rgNewPrefsLocation->OnClick = [this] {
        if (isVisible() && Host) Host->rgPrefsLocationClick();
    };
    l->addWidget(rgNewPrefsLocation);
    lbIniFileLocation = programOptionsLabel(tsPrefs, "lbIniFileLocation", QStringLiteral("selected INI file location: "));
    lbIniFileLocation->setWordWrap(true);
    l->addWidget(lbIniFileLocation);
    btSelectINI = programOptionsButton(tsPrefs, "btSelectINI", QStringLiteral("Select INI File..."));
    connect(btSelectINI, &QPushButton::clicked, this, [this] { btSelectINIClick(); });
    btSavePrefs = programOptionsButton(tsPrefs, "btSavePrefs", QStringLiteral("Export All Settings To Another INI File..."));
    connect(btSavePrefs, &QPushButton::clicked, this, [this] {
        if (Host) Host->btSavePrefsClick();
    });
    btLoadPrefs = programOptionsButton(tsPrefs, "btLoadPrefs", QStringLiteral("Merge Settings From Another INI File..."));
    connect(btLoadPrefs, &QPushButton::clicked, this, [this] {
        if (Host) Host->btLoadPrefsClick();
    });
    l->addLayout(row({btSelectINI}));
    l->addLayout(row({btSavePrefs}));
    l->addLayout(row({btLoadPrefs}));
    l->addStretch(1);
}

void TFOptions::makeStartupPage() {
    tsStartup = page(ElPageControl1, "tsStartup", QStringLiteral("Startup"));
    auto* l = new QVBoxLayout(tsStartup);
    cbAutostart = combo(tsStartup, "cbAutostart",
                        {QStringLiteral("Turn Auto-Start On When Needed"), QStringLiteral("Auto-Start At Desktop Log-In ON"),
                         QStringLiteral("Never Auto-Start")},
                        0);
    // currentIndexChanged also fires when FormShow selects the stored choice, so cbAutostartChange
    // has to test the silent flag itself. The clicked and textEdited signals used further down
    // this page come from the user only.
    connect(cbAutostart, &QComboBox::currentIndexChanged, this, [this](int) { cbAutostartChange(); });
    l->addLayout(row({programOptionsLabel(tsStartup, "lbAutostart", QStringLiteral("Background Scheduler")), cbAutostart}));
    cbSchedulerIdleTime = programOptionsBox(tsStartup, "cbSchedulerIdleTime", QStringLiteral("Scheduler Idle Time After Startup:"));
    edSchedulerIdleTime = edit(tsStartup, "edSchedulerIdleTime", QStringLiteral("10"));
    lbSchedulerIdle = programOptionsLabel(tsStartup, "lbSchedulerIdle", QStringLiteral("minutes"));
    // The box and its number share one handler because they are stored as one value, so a change
    // to either writes the same key.
    connect(cbSchedulerIdleTime, &QCheckBox::clicked, this, [this] { cbSchedulerIdleTimeClick(); });
    connect(edSchedulerIdleTime, &QLineEdit::textEdited, this, [this] { cbSchedulerIdleTimeClick(); });
    l->addLayout(row({cbSchedulerIdleTime, edSchedulerIdleTime, lbSchedulerIdle}));
    cbShowTips = programOptionsBox(tsStartup, "cbShowTips", QStringLiteral("Show Tips At Startup"));
    cbShowTips->hide();
    l->addStretch(1);
}

void TFOptions::makeLogsPage() {
    tsLogs = page(ElPageControl1, "tsLogs", QStringLiteral("Logs"));
    auto* l = new QVBoxLayout(tsLogs);
    rgLogging = new TRadioGroup(QStringLiteral("rgLogging"), QStringLiteral(" Log Files "),
                                {QStringLiteral("&none"), QStringLiteral("&one common log file"),
                                 QStringLiteral("&separate log file for each profile"),
                                 QStringLiteral("s&eparate log file for each run")},
                                tsLogs);
    rgLogging->OnClick = [this] { rgLoggingClick(); };
    auto* top = new QHBoxLayout;
    top->addWidget(rgLogging);
    auto* boxes = new QGridLayout;
    struct TBox {
        QCheckBox** Target;
        const char* Name;
        const char* Caption;
    };
    // The loop fills each member through the pointer in its row. The order here sets only the
    // place in the grid; the bit values are in the tables of FormShow and LoggingCode, so a new
    // box needs an entry in all three.
    const TBox list[] = {
        {&cbAbbreviatedLogs, "cbAbbreviatedLogs", "Abbreviated logs"},
        {&cbLogTiming, "cbLogTiming", "With Timing Info"},
        {&cbLogTimingDetails, "cbLogTimingDetails", "Detailed"},
        {&cbLogFTP, "cbLogFTP", "Internet Protocol Logging (creates FTPLOG.TXT in the temporary folder)"},
        {&cbDetailedVestrel, "cbDetailedVestrel", "Vestrel Details"},
        {&cbDetailedFileList, "cbDetailedFileList", "File List Building Details"},
        {&cbDetailedSecurity, "cbDetailedSecurity", "File Security Details"},
        {&cbLogTimestamps, "cbLogTimestamps", "Destination Time Stamp Setting Details"},
        {&cbLogShares, "cbLogShares", "File Share Details"},
        {&cbSyntheticDetails, "cbSyntheticDetails", "Synthetic Details"},
        {&cbDeleteNothingToDoLogs, "cbDeleteNothingToDoLogs", "Delete Logs With \"Nothing To Be Done\""},
    };
    int r = 0;
    for (const TBox& b : list) {
        *b.Target = programOptionsBox(tsLogs, b.Name, QString::fromLatin1(b.Caption));
        // One handler serves the boxes and the radio group, since the whole page section is stored
        // as a single number.
        connect(*b.Target, &QCheckBox::clicked, this, [this] { rgLoggingClick(); });
        boxes->addWidget(*b.Target, r++, 0);
    }
    top->addLayout(boxes);
    l->addLayout(top);
    edLogPath = edit(tsLogs, "edLogPath", QString());
    // editingFinished waits until the field is left or Return is pressed, so a half-typed folder
    // is not stored. FormClose calls the handler once more for text that is still being edited.
    connect(edLogPath, &QLineEdit::editingFinished, this, [this] { edLogPathExit(); });
    btBrowseLogPath = programOptionsButton(tsLogs, "btBrowseLogPath", QStringLiteral("..."));
    connect(btBrowseLogPath, &QPushButton::clicked, this, [this] { btBrowseLogPathClick(); });
    // The link has no real target. QLabel does not open links by default, so a click arrives as
    // linkActivated and the handler decides what to open.
    hllLogPath = programOptionsLabel(tsLogs, "hllLogPath", QStringLiteral("<a href=\"#\">Show This Folder</a>"));
    connect(hllLogPath, &QLabel::linkActivated, this, [this] { hllLogPathClick(); });
    l->addWidget(programOptionsLabel(tsLogs, "lbLogPath", QStringLiteral("Log Folder:")));
    l->addLayout(row({edLogPath, btBrowseLogPath, hllLogPath}));
    edLogPath->setMinimumWidth(300);
    cbKeepLogFiles = programOptionsBox(tsLogs, "cbKeepLogFiles", QStringLiteral("Number Of Log Files To Keep:"), true);
    edKeepLogFiles = edit(tsLogs, "edKeepLogFiles", QStringLiteral("10"));
    lbPerProfile = programOptionsLabel(tsLogs, "lbPerProfile", QStringLiteral("Per Profile"));
    connect(cbKeepLogFiles, &QCheckBox::clicked, this, [this] { cbKeepLogFilesClick(); });
    connect(edKeepLogFiles, &QLineEdit::textEdited, this, [this] { cbKeepLogFilesClick(); });
    l->addLayout(row({cbKeepLogFiles, edKeepLogFiles, lbPerProfile}));
    cbLogRealtimeStatus = programOptionsBox(tsLogs, "cbLogRealtimeStatus", QStringLiteral("Log Real-Time Monitoring Status Every"));
    edLogRealtimeStatus = edit(tsLogs, "edLogRealtimeStatus", QStringLiteral("10"));
    lbLogRealtimeStatus = programOptionsLabel(tsLogs, "lbLogRealtimeStatus", QStringLiteral("Minutes"));
    connect(cbLogRealtimeStatus, &QCheckBox::clicked, this, [this] { cbLogRealtimeStatusClick(); });
    connect(edLogRealtimeStatus, &QLineEdit::textEdited, this, [this] { cbLogRealtimeStatusClick(); });
    l->addLayout(row({cbLogRealtimeStatus, edLogRealtimeStatus, lbLogRealtimeStatus}));
    l->addStretch(1);
}

void TFOptions::makeEmailPage() {
    tsEmail = page(ElPageControl1, "tsEmail", QStringLiteral("Notify"));
    auto* l = new QVBoxLayout(tsEmail);
    cbEmail = programOptionsNamed(new QGroupBox(QStringLiteral("Send email when tasks complete "), tsEmail), "cbEmail");
    cbEmail->setCheckable(true);
    cbEmail->setChecked(false);
    auto* g = new QGridLayout(cbEmail);
    struct TBox {
        QCheckBox** Target;
        const char* Name;
        const char* Caption;
        bool Checked;
    };
    // The last column is the state at creation; SetEmailOptionsWord later sets each of these boxes
    // from its bit in the email word. A new box therefore also needs a bit in both
    // EmailOptionsWord and SetEmailOptionsWord.
    const TBox list[] = {
        {&cbScheduledEmail, "cbScheduledEmail", "For scheduled tasks", true},
        {&cbManualEmail, "cbManualEmail", "For manually started tasks", false},
        {&cbEmailLogfile, "cbEmailLogfile", "Attach log file", false},
        {&cbEmailEmpty, "cbEmailEmpty", "Send email even when nothing was done", false},
        {&cbEmailOnlyWhenError, "cbEmailOnlyWhenError", "Send email only when an error has occurred", false},
        {&cbEmailWhenFileReplaced, "cbEmailWhenFileReplaced", "Send email when a file has been replaced", false},
        {&cbEmailConflict, "cbEmailConflict", "Send email upon conflict", false},
        {&cbIncludeCopiedFiles, "cbIncludeCopiedFiles", "Include List Of Copied Files And Other Actions", false},
        {&cbNoEmailIfVolumeMissing, "cbNoEmailIfVolumeMissing",
         "No email if drive with specified volume label is missing", false},
        {&cbEmailFilteredItems, "cbEmailFilteredItems", "List filtered items", false},
        {&cbNoEmailIfRerunSucceeds, "cbNoEmailIfRerunSucceeds", "No email if re-run is successful", false},
    };
    int r = 0;
    for (const TBox& b : list) {
        *b.Target = programOptionsBox(cbEmail, b.Name, QString::fromLatin1(b.Caption), b.Checked);
        connect(*b.Target, &QCheckBox::clicked, this, [this] { EmailDependencies(); });
        // Two boxes share a row: entry 4 goes to row 2, column 0, and entry 5 next to it.
        g->addWidget(*b.Target, r / 2, r % 2);
        ++r;
    }
    // Turns the count of boxes into the next free grid row, rounding up for an odd count: eleven
    // boxes fill rows 0 to 5, and (11 + 1) / 2 gives row 6.
    r = (r + 1) / 2;
    cbEmailModeForRetries = combo(cbEmail, "cbEmailModeForRetries", retryModes(), 7);
    g->addWidget(programOptionsLabel(cbEmail, "lbEmailModeForRetries", QStringLiteral("Failing Jobs Being Retried: Send Email After")),
                 r, 0);
    g->addWidget(cbEmailModeForRetries, r++, 1);
    cbDigests = programOptionsBox(cbEmail, "cbDigests", QStringLiteral("Send Emails In A Digest Every"));
    cbDigestInterval = combo(cbEmail, "cbDigestInterval", digestIntervals(), 7);
    g->addWidget(cbDigests, r, 0);
    g->addWidget(cbDigestInterval, r++, 1);
    lbFirstDigest = programOptionsLabel(cbEmail, "lbFirstDigest", QStringLiteral("Send first digest each day at:"));
    dtFirstDigest = timeEdit(cbEmail, "dtFirstDigest", QTime(0, 0));
    g->addWidget(lbFirstDigest, r, 0);
    g->addWidget(dtFirstDigest, r++, 1);
    cbErrorsNotInDigest =
        programOptionsBox(cbEmail, "cbErrorsNotInDigest", QStringLiteral("Send high importance emails immediately (not in digest)"));
    g->addWidget(cbErrorsNotInDigest, r++, 0, 1, 2);
    connect(cbEmail, &QGroupBox::clicked, this, [this] { EmailDependencies(); });
    connect(cbDigests, &QCheckBox::clicked, this, [this] { EmailDependencies(); });
    connect(cbDigestInterval, &QComboBox::currentIndexChanged, this, [this](int) { EmailDependencies(); });
    l->addWidget(cbEmail);
    // The summary controls are children of the page and not of the cbEmail group, so they stay
    // usable while emails for tasks are switched off.
    cbDailySummary = programOptionsBox(tsEmail, "cbDailySummary", QStringLiteral("Send Daily Summary At"));
    dtDailySummary = timeEdit(tsEmail, "dtDailySummary", QTime(8, 0));
    btSendSummaryNow = programOptionsButton(tsEmail, "btSendSummaryNow", QStringLiteral("Send Now"));
    connect(cbDailySummary, &QCheckBox::clicked, this, [this] { EmailDependencies(); });
    connect(btSendSummaryNow, &QPushButton::clicked, this, [this] { btSendSummaryNowClick(); });
    l->addLayout(row({cbDailySummary, dtDailySummary, btSendSummaryNow}));
    cbHTMLEmails = programOptionsBox(tsEmail, "cbHTMLEmails", QStringLiteral("Use HTML Format"), true);
    connect(cbHTMLEmails, &QCheckBox::clicked, this, [this] { cbHTMLEmailsClick(); });
    btEmailSettings = programOptionsButton(tsEmail, "btEmailSettings", QStringLiteral("Email Settings..."));
    connect(btEmailSettings, &QPushButton::clicked, this, [this] { btEmailSettingsClick(); });
    l->addLayout(row({cbHTMLEmails, btEmailSettings}));
    l->addStretch(1);
}

void TFOptions::makeMiscPage() {
    tsMisc = page(ElPageControl1, "tsMisc", QStringLiteral("Misc"));
    auto* l = new QVBoxLayout(tsMisc);
    edShutdownWait = edit(tsMisc, "edShutdownWait", QStringLiteral("300"));
    connect(edShutdownWait, &QLineEdit::textEdited, this, [this] { edShutdownWaitChange(); });
    l->addLayout(row({programOptionsLabel(tsMisc, "lbShutdownWait", QStringLiteral("Waiting time countdown before shutdown:")),
                      edShutdownWait, programOptionsLabel(tsMisc, "lbShutdownWaitSecs", QStringLiteral("seconds"))}));
    // Volume shadowing needs an account only on systems this program does not run on.
    cbVSSAccount = programOptionsBox(tsMisc, "cbVSSAccount", QStringLiteral("User Account For Snapshots..."));
    cbVSSAccount->hide();
    cbStartBackgroundJobsViaService =
        programOptionsBox(tsMisc, "cbStartBackgroundJobsViaService", QStringLiteral("Start Background Jobs Via Service"));
    connect(cbStartBackgroundJobsViaService, &QCheckBox::clicked, this,
            [this] { cbStartBackgroundJobsViaServiceClick(); });
    l->addWidget(cbStartBackgroundJobsViaService);
    cbRemoteEditing =
        programOptionsBox(tsMisc, "cbRemoteEditing", QStringLiteral("Allow Remote Profile Editing Via Monitoring Tool"));
    connect(cbRemoteEditing, &QCheckBox::clicked, this, [this] { cbRemoteEditingClick(); });
    l->addWidget(cbRemoteEditing);
    // Neither password field has a handler. They are compared and taken over in FormClose, so
    // nothing is stored while the user is typing.
    Label5 = programOptionsLabel(tsMisc, "Label5", QStringLiteral("Password (optional):"));
    edRemotePassword = edit(tsMisc, "edRemotePassword", QString());
    edRemotePassword->setEchoMode(QLineEdit::Password);
    Label6 = programOptionsLabel(tsMisc, "Label6", QStringLiteral("Confirm:"));
    edRemoteConfirm = edit(tsMisc, "edRemoteConfirm", QString());
    edRemoteConfirm->setEchoMode(QLineEdit::Password);
    l->addLayout(row({Label5, edRemotePassword, Label6, edRemoteConfirm}));
    edDiffTool = edit(tsMisc, "edDiffTool", QString());
    connect(edDiffTool, &QLineEdit::editingFinished, this, [this] { edDiffToolExit(); });
    btBrowseDiffTool = programOptionsButton(tsMisc, "btBrowseDiffTool", QStringLiteral("..."));
    connect(btBrowseDiffTool, &QPushButton::clicked, this, [this] { btBrowseDiffToolClick(); });
    l->addWidget(
        programOptionsLabel(tsMisc, "lbDiffTool", QStringLiteral("Program used to compare files from the Sync Preview:")));
    l->addLayout(row({edDiffTool, btBrowseDiffTool}));
    edTempPath = edit(tsMisc, "edTempPath", QString());
    connect(edTempPath, &QLineEdit::editingFinished, this, [this] { edTempPathExit(); });
    btBrowseTemp = programOptionsButton(tsMisc, "btBrowseTemp", QStringLiteral("..."));
    connect(btBrowseTemp, &QPushButton::clicked, this, [this] { btBrowseTempClick(); });
    l->addWidget(programOptionsLabel(tsMisc, "lbTempPath", QStringLiteral("Path For Temporary Files")));
    l->addLayout(row({edTempPath, btBrowseTemp}));
    edDiffTool->setMinimumWidth(300);
    edTempPath->setMinimumWidth(300);
    cbFailIfRemoteListingFails =
        programOptionsBox(tsMisc, "cbFailIfRemoteListingFails", QStringLiteral("Avoid direct folder scans if a remote listing fails"));
    connect(cbFailIfRemoteListingFails, &QCheckBox::clicked, this, [this] { cbFailIfRemoteListingFailsClick(); });
    l->addWidget(cbFailIfRemoteListingFails);
    cbRealTimeKeepAlive =
        programOptionsBox(tsMisc, "cbRealTimeKeepAlive", QStringLiteral("Test and Keep Alive Real-Time Notifications After"));
    edRealTimeKeepAliveSeconds = edit(tsMisc, "edRealTimeKeepAliveSeconds", QStringLiteral("120"));
    lbRealTimeKeepAlive = programOptionsLabel(tsMisc, "lbRealTimeKeepAlive", QStringLiteral("Second Silence"));
    connect(cbRealTimeKeepAlive, &QCheckBox::clicked, this, [this] { cbRealTimeKeepAliveClick(); });
    connect(edRealTimeKeepAliveSeconds, &QLineEdit::textEdited, this, [this] { cbRealTimeKeepAliveClick(); });
    l->addLayout(row({cbRealTimeKeepAlive, edRealTimeKeepAliveSeconds, lbRealTimeKeepAlive}));
    // This box sits on the Misc page but travels as bit 10 of the email word. SetEmailOptionsWord
    // loads it and FormClose stores it with that word, which is why it has no handler of its own.
    cbSchedulerCanPromptForVolumes = programOptionsBox(tsMisc, "cbSchedulerCanPromptForVolumes",
                                         QStringLiteral("Scheduler may prompt to mount missing file systems"));
    l->addWidget(cbSchedulerCanPromptForVolumes);
    l->addStretch(1);
}

void TFOptions::makeAdvancedPage() {
    tsAdvanced = page(ElPageControl1, "tsAdvanced", QStringLiteral("Advanced"));
    auto* l = new QGridLayout(tsAdvanced);
    int r = 0;
    // Each call uses one grid row and moves r on, so the order of the calls is the order on the
    // page. r is captured by reference because the code after the lambda continues from the same
    // row. Unit may be null for a plain count.
    auto field = [&](QLineEdit*& Target, const char* Name, const char* Caption, const char* Text, const char* Unit) {
        Target = edit(tsAdvanced, Name, QString::fromLatin1(Text));
        l->addWidget(new QLabel(QString::fromLatin1(Caption), tsAdvanced), r, 0);
        l->addWidget(Target, r, 1);
        if (Unit) l->addWidget(new QLabel(QString::fromLatin1(Unit), tsAdvanced), r, 2);
        ++r;
    };
    field(edBufSize, "edBufSize", "Buffer size for copying files:", "1024", "kB");
    field(edMemSize, "edMemSize", "Maximum memory to use:", "150", "MB");
    field(edMaxThreads, "edMaxThreads", "Max. running profiles per process:", "1", nullptr);
    field(edMaxSimultaneous, "edMaxSimultaneous", "Max. simultaneous jobs:", "3", nullptr);
    field(edReportingInterval, "edReportingInterval", "Progress reporting interval for parallel jobs:", "1", "seconds");
    // These two use textChanged, so they also run when FormShow puts a different text into the
    // field, unlike the textEdited connections below. They are connected after field has set the
    // starting text, so that text is not processed.
    connect(edBufSize, &QLineEdit::textChanged, this, [this] { edBufSizeChange(); });
    connect(edMemSize, &QLineEdit::textChanged, this, [this] { edMemSizeChange(); });
    connect(edMaxThreads, &QLineEdit::textEdited, this, [this] { edMaxThreadsChange(); });
    connect(edMaxSimultaneous, &QLineEdit::textEdited, this, [this] { edMaxSimultaneousChange(); });
    connect(edReportingInterval, &QLineEdit::textEdited, this, [this] { edReportingIntervalChange(); });
    cbUseWindowsAPI = programOptionsBox(tsAdvanced, "cbUseWindowsAPI", QStringLiteral("Use the System's File Copy Routine"));
    cbNeverSplitJobs = programOptionsBox(tsAdvanced, "cbNeverSplitJobs", QStringLiteral("Never split jobs due to low memory"));
    cbIgnoreWeekdays = programOptionsBox(tsAdvanced, "cbIgnoreWeekdays", QStringLiteral("Ignore Weekday Restrictions In All Profiles"));
    cbNeverShareDatabase =
        programOptionsBox(tsAdvanced, "cbNeverShareDatabase", QStringLiteral("Never allow two profiles to share the same database"));
    cbForceSeparateMonitors = programOptionsBox(tsAdvanced, "cbForceSeparateMonitors",
                                  QStringLiteral("Force separate folder monitor thread for each real-time profile"));
    connect(cbUseWindowsAPI, &QCheckBox::clicked, this, [this] { cbUseWindowsAPIClick(); });
    connect(cbNeverSplitJobs, &QCheckBox::clicked, this, [this] { cbNeverSplitJobsClick(); });
    connect(cbIgnoreWeekdays, &QCheckBox::clicked, this, [this] { cbIgnoreWeekdaysClick(); });
    connect(cbNeverShareDatabase, &QCheckBox::clicked, this, [this] { cbNeverShareDatabaseClick(); });
    connect(cbForceSeparateMonitors, &QCheckBox::clicked, this, [this] { cbForceSeparateMonitorsClick(); });
    for (QCheckBox* b : {cbUseWindowsAPI, cbNeverSplitJobs, cbIgnoreWeekdays, cbNeverShareDatabase,
                         cbForceSeparateMonitors})
        l->addWidget(b, r++, 0, 1, 3);
    auto* cpu = programOptionsNamed(new QGroupBox(QStringLiteral(" CPU Usage "), tsAdvanced), "gbCPU");
    auto* cpuRow = new QHBoxLayout(cpu);
    cbCPU0 = programOptionsBox(cpu, "cbCPU0", QStringLiteral("CPU 0"), true);
    cbCPU1 = programOptionsBox(cpu, "cbCPU1", QStringLiteral("CPU 1"), true);
    cbCPU2 = programOptionsBox(cpu, "cbCPU2", QStringLiteral("CPU 2"), true);
    cbCPU3 = programOptionsBox(cpu, "cbCPU3", QStringLiteral("CPU 3+"), true);
    for (QCheckBox* b : {cbCPU0, cbCPU1, cbCPU2, cbCPU3}) {
        cpuRow->addWidget(b);
        connect(b, &QCheckBox::clicked, this, [this] { cbCPUClick(); });
    }
    l->addWidget(cpu, r++, 0, 1, 3);
    cbThreadPriority = combo(tsAdvanced, "cbThreadPriority",
                             {QStringLiteral("Normal"), QStringLiteral("Lower"), QStringLiteral("Lowest"),
                              QStringLiteral("Idle")},
                             0);
    // activated comes only from a choice by the user, so FormShow can select the stored priority
    // without anything being written.
    connect(cbThreadPriority, &QComboBox::activated, this, [this](int) { cbThreadPriorityClick(); });
    l->addWidget(new QLabel(QStringLiteral("Thread Priority:"), tsAdvanced), r, 0);
    l->addWidget(cbThreadPriority, r++, 1);
    cbGlobalSpeedLimit = programOptionsBox(tsAdvanced, "cbGlobalSpeedLimit", QStringLiteral("Global Speed Limit For All Profiles:"));
    edGlobalSpeedLimit = edit(tsAdvanced, "edGlobalSpeedLimit", QStringLiteral("100"));
    lbGlobalSpeedLimit = programOptionsLabel(tsAdvanced, "lbGlobalSpeedLimit", QStringLiteral("MegaBytes/second"));
    // Only the box has a handler, and it just enables the field. The limit itself is read from the
    // field in FormClose.
    connect(cbGlobalSpeedLimit, &QCheckBox::clicked, this, [this] { cbGlobalSpeedLimitClick(); });
    l->addWidget(cbGlobalSpeedLimit, r, 0);
    l->addWidget(edGlobalSpeedLimit, r, 1);
    l->addWidget(lbGlobalSpeedLimit, r++, 2);
    btResetKnownCerts = programOptionsButton(tsAdvanced, "btResetKnownCerts", QStringLiteral("Reset Known SSL/SSH Servers"));
    connect(btResetKnownCerts, &QPushButton::clicked, this, [this] { btResetKnownCertsClick(); });
    l->addWidget(btResetKnownCerts, r++, 0);
    // r is now the first row after the last used one. Giving that empty row all the stretch keeps
    // the rows above together at the top.
    l->setRowStretch(r, 1);
}

void TFOptions::makeTypesPage() {
    tsTypesAndLimits = page(ElPageControl1, "tsTypesAndLimits", QStringLiteral("Types, Limits"));
    auto* l = new QVBoxLayout(tsTypesAndLimits);
    // None of the mask fields is connected to a handler. Their text is taken over in FormClose, so
    // typing has no effect until the window is closed.
    auto memo = [&](QPlainTextEdit*& Target, const char* Name, const char* Caption, const QString& Text) {
        l->addWidget(new QLabel(QString::fromLatin1(Caption), tsTypesAndLimits));
        Target = programOptionsNamed(new QPlainTextEdit(Text, tsTypesAndLimits), Name);
        l->addWidget(Target);
    };
    memo(edGlobalExcludeMasks, "edGlobalExcludeMasks", "Global Exclusion Masks (separate with semicolon or Enter)",
         DefaultGlobalExcludeMasks);
    rbGlobalMasksDontCopy = programOptionsNamed(new QRadioButton(QStringLiteral("Don't Copy"), tsTypesAndLimits), "rbGlobalMasksDontCopy");
    rbGlobalMasksIgnoreTotally =
        programOptionsNamed(new QRadioButton(QStringLiteral("Ignore Totally"), tsTypesAndLimits), "rbGlobalMasksIgnoreTotally");
    // The two buttons exclude each other because they share a parent, so checking one clears the
    // other.
    rbGlobalMasksDontCopy->setChecked(true);
    connect(rbGlobalMasksDontCopy, &QRadioButton::clicked, this, [this] { rbGlobalMasksClick(); });
    connect(rbGlobalMasksIgnoreTotally, &QRadioButton::clicked, this, [this] { rbGlobalMasksClick(); });
    l->addLayout(row({rbGlobalMasksDontCopy, rbGlobalMasksIgnoreTotally}));
    memo(edNotToZipMasks, "edNotToZipMasks", "File masks which should not be zipped (unless encryption is also chosen)",
         QStringLiteral("(none)"));
    memo(edNotForPartialMasks, "edNotForPartialMasks",
         "File masks which should not be updated partially (and no Synthetic Backup)",
         QStringLiteral("*.jpg;*.gif;*.doc;*.xls;*.docx;*.xlsx"));
    // The field is in kB while the setting is in bytes. FormShow divides by 1024 to fill it and
    // MinPartialSizeOf multiplies again in FormClose.
    edMinPartialSize = edit(tsTypesAndLimits, "edMinPartialSize", QStringLiteral("512"));
    l->addLayout(row({new QLabel(QStringLiteral("Minimum file size for partial updating / Synthetic Backup:"),
                                 tsTypesAndLimits),
                      edMinPartialSize, new QLabel(QStringLiteral("kB"), tsTypesAndLimits)}));
}

void TFOptions::makeRsyncPage() {
    rsRsync = page(ElPageControl1, "rsRsync", QStringLiteral("Rsync, S3"));
    auto* l = new QVBoxLayout(rsRsync);
    l->addWidget(new QLabel(QStringLiteral("Path to rsync  (needed only if you want to connect to rsync servers)"),
                            rsRsync));
    edRsyncPath = edit(rsRsync, "edRsyncPath", QStringLiteral("/usr/bin/rsync"));
    edRsyncPath->setMinimumWidth(300);
    connect(edRsyncPath, &QLineEdit::editingFinished, this, [this] { edRsyncPathExit(); });
    btRsyncPath = programOptionsButton(rsRsync, "btRsyncPath", QStringLiteral("..."));
    connect(btRsyncPath, &QPushButton::clicked, this, [this] { btRsyncPathClick(); });
    l->addLayout(row({edRsyncPath, btRsyncPath}));
    btRsyncDownload = programOptionsButton(rsRsync, "btRsyncDownload", QStringLiteral("rsync Download Page"));
    connect(btRsyncDownload, &QPushButton::clicked, this, [this] { btRsyncDownloadClick(); });
    // rsync comes with the system's packages; the page is for those who build it themselves.
    l->addLayout(row({programOptionsLabel(rsRsync, "lbRsyncPackage",
                            QStringLiteral("Install it with the system's package manager (package \"rsync\"), or see:")),
                      btRsyncDownload}));
    // In MB here and in bytes in Main and in the setting; FormClose converts through S3PartSizeOf,
    // which also applies the limits.
    edS3PartSize = edit(rsRsync, "edS3PartSize", QStringLiteral("512"));
    l->addLayout(row({new QLabel(QStringLiteral("Maximum Part Size For Upload to Amazon S3:"), rsRsync), edS3PartSize,
                      new QLabel(QStringLiteral("MB"), rsRsync)}));
    l->addStretch(1);
}

void TFOptions::makeDatabasePage() {
    tsDatabase = page(ElPageControl1, "tsDatabase", QStringLiteral("Database"));
    auto* l = new QVBoxLayout(tsDatabase);
    auto* pathBox = programOptionsNamed(new QGroupBox(QStringLiteral(" Path For Vestrel and Caching Databases "), tsDatabase),
                          "gbDatabasePath");
    edDatabasePath = edit(pathBox, "edDatabasePath", QString());
    edDatabasePath->setMinimumWidth(300);
    connect(edDatabasePath, &QLineEdit::editingFinished, this, [this] { edDatabasePathExit(); });
    btDatabasePath = programOptionsButton(pathBox, "btDatabasePath", QStringLiteral("..."));
    connect(btDatabasePath, &QPushButton::clicked, this, [this] { btDatabasePathClick(); });
    auto* pathRow = row({edDatabasePath, btDatabasePath});
    pathBox->setLayout(pathRow);
    l->addWidget(pathBox);
    // The position of the chosen item is stored as DBServerType, and rgDatabaseTypeClick enables
    // fields by it, so new types have to be added at the end.
    rgDatabaseType = new TRadioGroup(QStringLiteral("rgDatabaseType"), QStringLiteral(" Database Server Type "),
                                     {QStringLiteral("Embedded Firebird (default - no server needed)"),
                                      QStringLiteral("Standalone Firebird Server (connect directly/locally)"),
                                      QStringLiteral("Standalone Firebird Server (connect via TCP/IP)")},
                                     tsDatabase);
    rgDatabaseType->SetItemIndex(0);
    rgDatabaseType->OnClick = [this] { rgDatabaseTypeClick(); };
    l->addWidget(rgDatabaseType);
    auto* g = new QGridLayout;
    lbServerAddress = programOptionsLabel(tsDatabase, "lbServerAddress", QStringLiteral(" Firebird Server Address  (IP or computer name)"));
    edServerAddress = edit(tsDatabase, "edServerAddress", QStringLiteral("127.0.0.1"));
    lbServerUsername = programOptionsLabel(tsDatabase, "lbServerUsername", QStringLiteral("User Name (default: SYSDBA)"));
    edServerUsername = edit(tsDatabase, "edServerUsername", QString());
    lbServerPassword = programOptionsLabel(tsDatabase, "lbServerPassword", QStringLiteral("Password (default: plovertin)"));
    edServerPassword = edit(tsDatabase, "edServerPassword", QString());
    edServerPassword->setEchoMode(QLineEdit::Password);
    g->addWidget(lbServerAddress, 0, 0);
    g->addWidget(edServerAddress, 0, 1);
    g->addWidget(lbServerUsername, 1, 0);
    g->addWidget(edServerUsername, 1, 1);
    g->addWidget(lbServerPassword, 2, 0);
    g->addWidget(edServerPassword, 2, 1);
    l->addLayout(g);
    btDownloadFirebird = programOptionsButton(tsDatabase, "btDownloadFirebird", QStringLiteral("Open Firebird Download Page"));
    connect(btDownloadFirebird, &QPushButton::clicked, this, [this] { btDownloadFirebirdClick(); });
    l->addLayout(row({btDownloadFirebird}));
    l->addStretch(1);
    // SetItemIndex ran no handler, so this call brings the server fields in line with item 0. It
    // has to come after they are created, since it touches the address, user name and password
    // controls.
    rgDatabaseTypeClick();
}

// ---- Show and close

void TFOptions::showEvent(QShowEvent* Event) {
    // The controls are filled before the base class handles the event.
    FormShow();
    tZQForm::showEvent(Event);
}

void TFOptions::done(int Result) {
    // FormClose runs whatever Result is, so leaving with Escape stores the fields just as the
    // Close button does. When it returns false the base class is not called and the window stays
    // open.
    if (!FormClose()) return;
    tZQForm::done(Result);
}

void TFOptions::FormShow() {
    // The former value is put back at the end instead of plain false, so a caller that had already
    // silenced the handlers keeps them silent. There is no guard object: a return added in between
    // would leave the flag on, and later changes by the user would not be stored.
    const bool wasSilent = Main.SilentChange;
    Main.SilentChange = true;
    // 1.
    bool ok = false;
    uint32_t affinity = QString::fromLatin1(ReadSettingA(QStringLiteral("CPUAffinity"), kProgramOptionsMain)).trimmed().toUInt(&ok);
    // A missing, unreadable or zero mask counts as 255, so that all four CPU boxes are checked.
    if (!ok || affinity == 0) affinity = 255;
    // The page is usable only while parIniFile is empty. When it is disabled and is also the
    // current tab, step 4 moves the window on to the Startup page.
    tsPrefs->setEnabled(Main.parIniFile.isEmpty());
    QFont small = hllLogPath->font();
    small.setPointSize(std::max(6, small.pointSize() - 1));
    hllLogPath->setFont(small);
    edRsyncPath->setText(Main.RsyncPath);
    rgNewPrefsLocation->SetItemIndex(Main.PrefsRadioIndex);
    if (!Main.IniFileLocationLabel.isEmpty()) lbIniFileLocation->setText(Main.IniFileLocationLabel);

    // The controls that reflect the loaded settings.
    const uint32_t code = Main.LogOptCode;
    // The low two bits hold the radio index and the flags start at 16. For example, 98 is 2 + 32 +
    // 64: a separate log file for each profile, with timing and internet protocol logging. The
    // table that follows has to match the one in LoggingCode.
    rgLogging->SetItemIndex(int(code & 3));
    const std::pair<QCheckBox*, uint32_t> logBits[] = {
        {cbAbbreviatedLogs, 16},   {cbLogTiming, 32},        {cbLogFTP, 64},         {cbDetailedVestrel, 128},
        {cbDetailedFileList, 256}, {cbDetailedSecurity, 512}, {cbLogTimestamps, 1024}, {cbLogShares, 2048},
        {cbSyntheticDetails, 4096}, {cbLogTimingDetails, 8192}, {cbDeleteNothingToDoLogs, 16384}};
    for (const auto& [b, bit] : logBits) b->setChecked((code & bit) != 0);
    edLogPath->setText(Main.LogPath);
    // A negative number means that the limit is off. The field then keeps its earlier text, at
    // first the 10 from creation, so checking the box offers a number right away.
    cbKeepLogFiles->setChecked(Main.iKeepMaxLogFiles >= 0);
    if (Main.iKeepMaxLogFiles >= 0) edKeepLogFiles->setText(QString::number(Main.iKeepMaxLogFiles));
    cbLogRealtimeStatus->setChecked(Main.iLogRealtimeStatusMinutes >= 0);
    if (Main.iLogRealtimeStatusMinutes >= 0) edLogRealtimeStatus->setText(QString::number(Main.iLogRealtimeStatusMinutes));
    SetEmailOptionsWord(Main.EmailOptions);
    edShutdownWait->setText(QString::number(Main.iShutdownWait));
    cbStartBackgroundJobsViaService->setChecked((Main.GlobalSettings & 4) != 0);
    edDiffTool->setText(Main.DiffTool);
    edTempPath->setText(Main.TempPath);
    cbFailIfRemoteListingFails->setChecked((Main.GlobalSettings & 64) != 0);
    // Off is stored as a negative number here too, and the field keeps its earlier seconds in that
    // case.
    cbRealTimeKeepAlive->setChecked(Main.iRealtimeKeepAliveSeconds >= 0);
    if (Main.iRealtimeKeepAliveSeconds >= 0)
        edRealTimeKeepAliveSeconds->setText(QString::number(Main.iRealtimeKeepAliveSeconds));
    const QString buf = ReadSetting(QStringLiteral("BufSize"), kProgramOptionsMain);
    // The stored text is shown as it is, and Main's number only when nothing is stored. Setting a
    // different text runs edBufSizeChange, which does not test the silent flag, so Main processes
    // the value once more.
    edBufSize->setText(buf.isEmpty() ? QString::number(Main.BufSize) : buf);
    const QString mem = ReadSetting(QStringLiteral("MemSize"), kProgramOptionsMain);
    edMemSize->setText(mem.isEmpty() ? QStringLiteral("150") : mem);
    cbUseWindowsAPI->setChecked(Main.UseWindowsAPI);
    cbNeverSplitJobs->setChecked(Main.NeverSplitJobs);
    edMaxThreads->setText(QString::number(Main.iMaxThreads));
    edMaxSimultaneous->setText(QString::number(Main.iSeparateProcesses));
    cbIgnoreWeekdays->setChecked((Main.GlobalSettings & 1) != 0);
    cbNeverShareDatabase->setChecked((Main.GlobalSettings & 2) != 0);
    cbForceSeparateMonitors->setChecked((Main.GlobalSettings & 32) != 0);
    // Undoes ThreadPriorityOf: a stored 3 selects Normal and a stored 0 selects Idle. A number
    // outside 0 to 3 shows Normal.
    cbThreadPriority->setCurrentIndex(Main.ThreadPriority >= 0 && Main.ThreadPriority <= 3 ? 3 - Main.ThreadPriority : 0);
    rbGlobalMasksIgnoreTotally->setChecked((Main.GlobalSettings & 16) != 0);
    rbGlobalMasksDontCopy->setChecked((Main.GlobalSettings & 16) == 0);
    const QString autostart = Main.SUO;
    // Reverses the item times 5 of cbAutostartChange: "5" is item 1 and "10" is item 2. Any other
    // text, an empty one included, shows item 0.
    cbAutostart->setCurrentIndex(autostart == QStringLiteral("5") ? 1 : (autostart == QStringLiteral("10") ? 2 : 0));
    // Selecting the digest interval inside SetEmailOptionsWord can already have run this while the
    // later boxes still held old states, so it is needed again now that the whole word is loaded.
    EmailDependencies();

    // 2.
    cbVSSAccount->setChecked(false);
    cbCPU0->setChecked(affinity & 1);
    cbCPU1->setChecked(affinity & 2);
    cbCPU2->setChecked(affinity & 4);
    // Testing bit 3 is enough, because CPUAffinityOf sets or clears bits 3 to 7 together.
    cbCPU3->setChecked(affinity & 8);
    const QString idle = ReadSetting(QStringLiteral("SchedulerIdleStartup"), kProgramOptionsMain).trimmed();
    // Both an empty setting and "0" mean that the idle time is off. The field then offers 10
    // instead of showing the zero.
    const bool idleOn = !idle.isEmpty() && idle != QStringLiteral("0");
    cbSchedulerIdleTime->setChecked(idleOn);
    edSchedulerIdleTime->setText(idleOn ? idle : QStringLiteral("10"));
    edReportingInterval->setText(
        QString::number(programOptionsNumberOr(ReadSetting(QStringLiteral("MultiComProgressInterval"), kProgramOptionsMain), 1)));
    cbRemoteEditing->setChecked((Main.GlobalSettings & 8) != 0);
    // Both fields get the stored password, so the comparison in FormClose succeeds when the user
    // touches neither of them.
    edRemotePassword->setText(Main.RemoteEditingPassword);
    edRemoteConfirm->setText(Main.RemoteEditingPassword);

    // 3.
    cbSchedulerIdleTimeClick();
    // These handlers are called for their enabling and disabling only. They must run while
    // SilentChange is still on, otherwise opening the window would write the settings it has just
    // read.
    cbKeepLogFilesClick();
    cbLogRealtimeStatusClick();
    cbRealTimeKeepAliveClick();
    cbRemoteEditingClick();

    // 4.
    edDatabasePath->setText(DatabasePathGlobal());
    cbVSSAccount->hide();
    cbVSSAccount->setChecked(false);
    if (!tsPrefs->isEnabled() && ElPageControl1->currentWidget() == tsPrefs) ElPageControl1->setCurrentWidget(tsStartup);

    // 5.
    edGlobalExcludeMasks->setPlainText(AppState().GlobalExcludeMasks());
    edNotToZipMasks->setPlainText(IniValueToWide(Main.NotToZipMasks));
    edNotForPartialMasks->setPlainText(IniValueToWide(Main.NotForPartialMasks));
    // A size below 64 kB is raised in Main as well, not just in the field, so the two agree. A
    // size of 524288 bytes shows as 512.
    if (Main.MinPartialSize < 65536) Main.MinPartialSize = 65536;
    edMinPartialSize->setText(QString::number(Main.MinPartialSize / 1024));
    // The limit is asked from the limiter itself and not from Main, which is also where FormClose
    // puts it.
    cbGlobalSpeedLimit->setChecked(SpeedLimiter().GlobalLimitOn());
    edGlobalSpeedLimit->setText(QString::number(SpeedLimiter().GlobalLimit()));
    cbGlobalSpeedLimitClick();
    edS3PartSize->setText(QString::number(Main.S3PartSize / 1048576));
    cbLogTimingDetails->setEnabled(cbLogTiming->isChecked());

    // 6.
    rgDatabaseType->SetItemIndex(int(programOptionsNumberOr(ReadSetting(QStringLiteral("DBServerType"), kProgramOptionsMain), 0)));
    // A stored type outside the list, for example 7, has cleared the group and given -1, which
    // falls back to the embedded server. Text that is not a number has already become 0 above.
    if (rgDatabaseType->ItemIndex() < 0) rgDatabaseType->SetItemIndex(0);
    const QString user = ReadSetting(QStringLiteral("DBServerUsername"), kProgramOptionsMain);
    // An empty setting shows the usual name. FormClose stores whatever the field shows, so the
    // default is written to the settings at the next close. The address below works the same way.
    edServerUsername->setText(user.isEmpty() ? QStringLiteral("SYSDBA") : user);
    const QString password = UnscrambleWideWithLength(ReadSetting(QStringLiteral("DBServerPassword"), kProgramOptionsMain));
    edServerPassword->setText(password.isEmpty() ? QStringLiteral("plovertin") : password);
    const QString address = ReadSetting(QStringLiteral("DBServerAddress"), kProgramOptionsMain);
    edServerAddress->setText(address.isEmpty() ? QStringLiteral("localhost") : address);
    // Needed because SetItemIndex does not run OnClick; without it the server fields would keep
    // the enabled state of an earlier type.
    rgDatabaseTypeClick();
    Main.SilentChange = wasSilent;
}

// Returns false only from the two checks at the top, before this function has stored anything.
// After them every step runs and the result is true. The order matters: path fields first, then
// the flags and the email word, then the calls that use them.
bool TFOptions::FormClose() {
    // 1.
    if (cbRemoteEditing->isChecked() && edRemotePassword->text() != edRemoteConfirm->text()) {
        ESCWarning(QStringLiteral("The remote control password does not match the text entered in the \"Confirm\" field."),
                   false);
        // The page is brought to the front first, so that the user sees the field that gets the
        // focus.
        ElPageControl1->setCurrentWidget(tsMisc);
        edRemotePassword->setFocus();
        return false;
    }
    // A server password that would read back as another text is refused before anything is stored.
    if (!SecretIsStorable(edServerPassword->text())) {
        ESCWarning(SecretNotStorableMessage(QStringLiteral("The Firebird server password")), false);
        ElPageControl1->setCurrentWidget(tsDatabase);
        edServerPassword->setFocus();
        return false;
    }
    // 2.
    edDiffToolExit();
    edDatabasePathExit();
    edLogPathExit();
    edTempPathExit();
    // Comes after edDatabasePathExit, which has passed the path from the field to
    // SetDatabasePathGlobal.
    DetermineDatabaseFolder();
    // 3.
    setGlobalBit(8, cbRemoteEditing->isChecked());
    // The flag and the password are taken over here and not in cbRemoteEditingClick, because only
    // at this point has the confirmation been compared.
    Main.RemoteEditingPassword = edRemotePassword->text();
    QByteArray ini;
    WideToIniValue(Main.RemoteEditingPassword, 0, ini);
    // The text is converted to its ini form first and scrambled after that, so reading it has to
    // undo the scrambling first.
    WriteSettingA("RemoteEditingPassword", ScrambleWithLength(ini, true), kProgramOptionsMain);
    // 4.
    uint64_t word = EmailOptionsWord();
    // The host's method also passes the word to Main and AppState and may return another one than
    // was built here; the returned word is the one written. Without a host the word from the
    // controls goes straight to the setting.
    if (Host) word = Host->GetEmailOptFromForm(*this);
    WriteSetting(QStringLiteral("EmailOptions"), QString::number(word), kProgramOptionsMain);
    // 5.
    cbIgnoreWeekdaysClick();
    cbForceSeparateMonitorsClick();
    cbNeverShareDatabaseClick();
    cbStartBackgroundJobsViaServiceClick();
    // The handlers above have just copied their boxes into the flag words, so the host finds them
    // current. Running them again changes nothing when the bits already agree.
    if (Host) Host->StoreGeneralPrefs();
    // Follows the handing over of the email word, so that the digest check works with the options
    // just chosen and not with those from before the window was opened.
    SyncEmail().CheckIfNeedToSendDigest(LocalNow(), false, true, false);
    // 6.
    QByteArray masks;
    WideToIniValue(edGlobalExcludeMasks->toPlainText(), 0, masks);
    // Each of the three mask lists goes to three places: Main in ini form, AppState as plain text,
    // and the settings store, written further down from the same bytes. A change to how one list
    // is taken over has to cover all three.
    Main.GlobalExcludeMasks = masks;
    AppState().SetGlobalExcludeMasks(edGlobalExcludeMasks->toPlainText());
    QByteArray notZip;
    WideToIniValue(edNotToZipMasks->toPlainText(), 0, notZip);
    Main.NotToZipMasks = notZip;
    AppState().SetNotToZipMasks(edNotToZipMasks->toPlainText());
    QByteArray notPartial;
    WideToIniValue(edNotForPartialMasks->toPlainText(), 0, notPartial);
    Main.NotForPartialMasks = notPartial;
    AppState().SetNotForPartialMasks(edNotForPartialMasks->toPlainText());
    Main.MinPartialSize = MinPartialSizeOf(edMinPartialSize->text());
    AppState().MinPartialSize = Main.MinPartialSize;
    bool ok = false;
    double limit = edGlobalSpeedLimit->text().trimmed().toDouble(&ok);
    if (!ok) limit = 100;
    SpeedLimiter().SetGlobalLimit(cbGlobalSpeedLimit->isChecked(), limit);
    Main.S3PartSize = S3PartSizeOf(edS3PartSize->text());
    AppState().S3PartSize = Main.S3PartSize;
    WriteSettingA("GlobalExcludeMasks", masks, kProgramOptionsMain);
    WriteSettingA("NotToZipMasks", notZip, kProgramOptionsMain);
    WriteSettingA("NotForPartialMasks", notPartial, kProgramOptionsMain);
    WriteSetting(QStringLiteral("MinPartialSize"), QString::number(Main.MinPartialSize), kProgramOptionsMain);
    WriteSetting(QStringLiteral("S3PartSize"), QString::number(Main.S3PartSize), kProgramOptionsMain);
    // With no button chosen the index is -1, which is stored as 0, the embedded server.
    WriteSetting(QStringLiteral("DBServerType"), QString::number(std::max(0, rgDatabaseType->ItemIndex())), kProgramOptionsMain);
    WriteSetting(QStringLiteral("DBServerUsername"), edServerUsername->text(), kProgramOptionsMain);
    WriteSetting(QStringLiteral("DBServerPassword"), ScrambleWideWithLength(edServerPassword->text(), true), kProgramOptionsMain);
    WriteSetting(QStringLiteral("DBServerAddress"), edServerAddress->text(), kProgramOptionsMain);
    // The limiter writes its own settings, so this has to follow SetGlobalLimit; otherwise the
    // former limit would be stored.
    SpeedLimiter().WriteSettings();
    return true;
}

// ---- Prefs and Startup

void TFOptions::btSelectINIClick() {
    // Item 4 is the choice of another INI file. When it is already selected the user wants a
    // different file, so the host is asked again although the choice does not change.
    if (rgNewPrefsLocation->ItemIndex() == 4) {
        if (Host) Host->rgPrefsLocationClick();
        return;
    }
    rgNewPrefsLocation->SetItemIndex(4);
    // SetItemIndex does not run OnClick, so the host is called by hand, under the same conditions
    // as in the group's own handler.
    if (isVisible() && Host) Host->rgPrefsLocationClick();
}

void TFOptions::cbAutostartChange() {
    if (silent()) return;
    const int item = cbAutostart->currentIndex();
    // Only item 1, auto-start at log-in, registers the scheduler here. The other two both remove
    // the registration; what sets them apart is the item number that the host receives below.
    if (item == 1)
        EnableBackgroundSchedulerAutostart();
    else
        DisableBackgroundSchedulerAutostart();
    // Gives "0", "5" or "10", the texts FormShow turns back into the item. They are kept in Main;
    // this handler writes no setting itself.
    Main.SUO = QString::number(item * 5);
    if (Host) Host->AutostartChoiceChanged(item);
}

void TFOptions::cbSchedulerIdleTimeClick() {
    const bool on = cbSchedulerIdleTime->isChecked();
    edSchedulerIdleTime->setEnabled(on);
    lbSchedulerIdle->setEnabled(on);
    // Zero stands for off, so the box and the number share one key. With the box on and the field
    // empty an empty text is stored, which FormShow also shows as off. writeMain tests the silent
    // flag, so the enabling above works while the window is being filled.
    writeMain(QStringLiteral("SchedulerIdleStartup"), on ? edSchedulerIdleTime->text() : QStringLiteral("0"));
}

// ---- Logs

uint32_t TFOptions::LoggingCode() const {
    // The radio index takes the low two bits, with no choice counted as 0. The flags are separate
    // powers of two from 16 up, so adding them cannot carry: mode 3 with timing and its details
    // gives 3 + 32 + 8192 = 8227. A checked box counts even while it is disabled.
    uint32_t code = uint32_t(std::max(0, rgLogging->ItemIndex()));
    const std::pair<const QCheckBox*, uint32_t> bits[] = {
        {cbAbbreviatedLogs, 16},   {cbLogTiming, 32},         {cbLogFTP, 64},          {cbDetailedVestrel, 128},
        {cbDetailedFileList, 256}, {cbDetailedSecurity, 512}, {cbLogTimestamps, 1024}, {cbLogShares, 2048},
        {cbSyntheticDetails, 4096}, {cbLogTimingDetails, 8192}, {cbDeleteNothingToDoLogs, 16384}};
    for (const auto& [b, bit] : bits)
        if (b->isChecked()) code += bit;
    return code;
}

void TFOptions::rgLoggingClick() {
    cbLogTimingDetails->setEnabled(cbLogTiming->isChecked());
    if (silent()) return;
    const uint32_t code = LoggingCode();
    // The number is kept in three places: the setting, Main, from which FormShow fills this page,
    // and the global LoggingOptions. They have to be written together.
    WriteSetting(QStringLiteral("Logging"), QString::number(code), kProgramOptionsMain);
    Main.LogOptCode = code;
    LoggingOptions = code;
}

void TFOptions::edLogPathExit() {
    const QString text = edLogPath->text().trimmed();
    // Empty text is ignored, so clearing the field leaves the last folder in force. Path variables
    // are stored as typed and expanded only where a real folder is needed, as in hllLogPathClick.
    if (text.isEmpty() || silent()) return;
    Main.LogPath = text;
    WriteSetting(QStringLiteral("LogFolder"), text, kProgramOptionsMain);
}

void TFOptions::btBrowseLogPathClick() {
    // The folder dialog needs a real path to start in, so the variables are expanded for it. The
    // chosen folder then replaces the whole text, variables included.
    const QString start = ReplacePathVariables(edLogPath->text().trimmed(), LocalNow());
    const QString chosen = ChooseFolder(QStringLiteral("Please choose base folder for log files:"), start);
    if (chosen.isEmpty()) return;
    edLogPath->setText(chosen);
    // Setting the text from code does not raise editingFinished, so Main and the setting are
    // written here and not left to edLogPathExit.
    Main.LogPath = chosen;
    WriteSetting(QStringLiteral("LogFolder"), chosen, kProgramOptionsMain);
}

void TFOptions::hllLogPathClick() {
    edLogPath->setText(edLogPath->text().trimmed());
    if (edLogPath->text().isEmpty()) return;
    // Only the folder to be opened is expanded; the field keeps its variables. The folder is
    // created first, as it may not exist before a log has been written to it.
    const QString folder = ReplacePathVariables(edLogPath->text(), LocalNow());
    QDir().mkpath(folder);
    OpenInShell(folder);
}

void TFOptions::cbKeepLogFilesClick() {
    const bool on = cbKeepLogFiles->isChecked();
    edKeepLogFiles->setEnabled(on);
    lbPerProfile->setEnabled(on);
    if (silent()) return;
    // Minus one means that no limit applies. A field that holds no number is stored the same way
    // even with the box on, so the box is off the next time the window is filled. A zero is stored
    // as 0 and shows as on.
    const int value = on ? int(programOptionsNumberOr(edKeepLogFiles->text(), -1)) : -1;
    WriteSetting(QStringLiteral("KeepMaxLogs"), QString::number(value), kProgramOptionsMain);
    Main.iKeepMaxLogFiles = value;
}

void TFOptions::cbLogRealtimeStatusClick() {
    const bool on = cbLogRealtimeStatus->isChecked();
    edLogRealtimeStatus->setEnabled(on);
    lbLogRealtimeStatus->setEnabled(on);
    if (silent()) return;
    // Off and unreadable text both give -1, which FormShow shows as an unchecked box.
    const int value = on ? int(programOptionsNumberOr(edLogRealtimeStatus->text(), -1)) : -1;
    WriteSetting(QStringLiteral("LogRealtimeStatusMinutes"), QString::number(value), kProgramOptionsMain);
    Main.iLogRealtimeStatusMinutes = value;
}

// ---- Notify

void TFOptions::EmailDependencies() {
    // Works out the enabled states afresh from the checks and stores nothing, so it may run as
    // often as needed. The order counts: all children on first, then the controls that depend on
    // cbEmail, then those that depend on further boxes.
    const bool email = cbEmail->isChecked();
    // The group programOptionsBox would disable its children itself; its rules decide instead.
    for (QWidget* w : cbEmail->findChildren<QWidget*>()) w->setEnabled(true);
    for (QWidget* w : std::initializer_list<QWidget*>{cbScheduledEmail, cbManualEmail, cbEmailLogfile,
                                                      cbEmailFilteredItems, cbEmailEmpty, cbEmailOnlyWhenError,
                                                      cbIncludeCopiedFiles, cbNoEmailIfVolumeMissing,
                                                      cbEmailModeForRetries, cbDigests})
        w->setEnabled(email);
    // The format matters to task emails and to the daily summary, so either one keeps the box
    // available.
    cbHTMLEmails->setEnabled(email || cbDailySummary->isChecked());
    const bool onlyErrors = email && cbEmailOnlyWhenError->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{cbEmailWhenFileReplaced, cbEmailConflict, cbNoEmailIfRerunSucceeds})
        w->setEnabled(onlyErrors);
    // cbDigests has got its enabled state in the loop above, so this test has to come after it.
    // The interval's state then decides for the time of the first digest too.
    const bool digests = email && cbDigests->isChecked() && cbDigests->isEnabled();
    cbDigestInterval->setEnabled(digests);
    cbErrorsNotInDigest->setEnabled(digests);
    lbFirstDigest->setEnabled(cbDigestInterval->isEnabled());
    dtFirstDigest->setEnabled(cbDigestInterval->isEnabled());
    dtDailySummary->setEnabled(cbDailySummary->isChecked());
    btEmailSettings->setEnabled(true);
}

void TFOptions::cbHTMLEmailsClick() {
    if (silent()) return;
    // Changes the running program at once, while the stored form of this choice is bit 34 of the
    // email word, written in FormClose.
    AppState().HTMLEmail = cbHTMLEmails->isChecked();
}

void TFOptions::btEmailSettingsClick() {
    if (ShowEmailSettings) ShowEmailSettings();
}

void TFOptions::btSendSummaryNowClick() {
    // The summary follows the choices on this page, stored or not.
    AppState().SetEmailOptions(EmailOptionsWord());
    SyncEmail().SendDailyStatus();
}

uint64_t TFOptions::EmailOptionsWord() const {
    // Bits 0 to 10, 16, 34, 35, 47 and 48 are single flags. In between lie four numbers: the retry
    // mode in 11 to 15, the digest interval in 17 to 22, the first digest's minute in 23 to 33 and
    // the summary's minute in 36 to 46. SetEmailOptionsWord reads the same layout, so the two must
    // change together.
    uint64_t w = 0;
    auto set = [&w](int Bit, bool On) {
        // The one is widened to 64 bits before the shift, because the positions go up to 48 and
        // shifting a 32-bit number that far is undefined.
        if (On) w |= uint64_t(1) << Bit;
    };
    set(0, cbEmail->isChecked());
    set(1, cbScheduledEmail->isChecked());
    set(2, cbManualEmail->isChecked());
    set(3, cbEmailLogfile->isChecked());
    set(4, cbEmailEmpty->isChecked());
    set(5, cbEmailOnlyWhenError->isChecked());
    set(6, cbEmailWhenFileReplaced->isChecked());
    set(7, cbEmailConflict->isChecked());
    set(8, cbIncludeCopiedFiles->isChecked());
    set(9, cbNoEmailIfVolumeMissing->isChecked());
    set(10, cbSchedulerCanPromptForVolumes->isChecked());
    // Storing the position plus one keeps 0 free for a word without a choice, which
    // SetEmailOptionsWord shows as item 7. The last of the fourteen modes gives 14, which fits
    // into the five bits.
    w |= (uint64_t(std::max(0, cbEmailModeForRetries->currentIndex()) + 1) & 0x1F) << 11;
    set(16, cbNoEmailIfRerunSucceeds->isChecked());
    // Zero in these six bits means no digest, so the interval is not remembered while the box is
    // off. "hour" at position 7 gives 8, which adds 1048576 to the word.
    if (cbDigests->isChecked()) w |= (uint64_t(std::max(0, cbDigestInterval->currentIndex()) + 1) & 0x3F) << 17;
    // Eleven bits from 23 end at bit 33, just below the flag at 34. 06:30 goes in as 390.
    w |= minutesOf(dtFirstDigest->time()) << 23;
    set(34, !cbHTMLEmails->isChecked());
    set(35, cbErrorsNotInDigest->isChecked());
    // Eleven bits again, from 36 to 46, right below the flag at 47. 08:00 goes in as 480.
    w |= minutesOf(dtDailySummary->time()) << 36;
    set(47, cbDailySummary->isChecked());
    set(48, cbEmailFilteredItems->isChecked());
    return w;
}

// Reverses EmailOptionsWord. Setting the checks emits no clicked signal, but a new digest interval
// does run EmailDependencies part of the way through, so the caller has to call it once more
// afterwards, as FormShow does.
void TFOptions::SetEmailOptionsWord(uint64_t o) {
    auto bit = [o](int n) { return ((o >> n) & 1) != 0; };
    cbEmail->setChecked(bit(0));
    cbScheduledEmail->setChecked(bit(1));
    cbManualEmail->setChecked(bit(2));
    cbEmailLogfile->setChecked(bit(3));
    cbEmailEmpty->setChecked(bit(4));
    cbEmailOnlyWhenError->setChecked(bit(5));
    cbEmailWhenFileReplaced->setChecked(bit(6));
    cbEmailConflict->setChecked(bit(7));
    cbIncludeCopiedFiles->setChecked(bit(8));
    cbNoEmailIfVolumeMissing->setChecked(bit(9));
    cbSchedulerCanPromptForVolumes->setChecked(bit(10));
    const int retries = int((o >> 11) & 0x1F);
    // A 0, or a number above 14, selects item 7, "5th run and last run only", the same item the
    // list starts with.
    cbEmailModeForRetries->setCurrentIndex(retries >= 1 && retries <= 14 ? retries - 1 : 7);
    cbNoEmailIfRerunSucceeds->setChecked(bit(16));
    const int digest = int((o >> 17) & 0x3F);
    cbDigests->setChecked(digest > 0);
    // With 0 the digest is off and the interval keeps its earlier selection. Numbers above 24 have
    // no entry in the list and also leave it alone.
    if (digest >= 1 && digest <= 24) cbDigestInterval->setCurrentIndex(digest - 1);
    dtFirstDigest->setTime(timeOfMinutes((o >> 23) & 0x7FF));
    // Bit 34 is stored reversed: it is set when HTML is off, so a word without that bit means HTML
    // on.
    cbHTMLEmails->setChecked(!bit(34));
    cbErrorsNotInDigest->setChecked(bit(35));
    dtDailySummary->setTime(timeOfMinutes((o >> 36) & 0x7FF));
    cbDailySummary->setChecked(bit(47));
    cbEmailFilteredItems->setChecked(bit(48));
}

// ---- Misc

void TFOptions::edShutdownWaitChange() {
    if (silent()) return;
    // Runs at each keystroke. Emptying the field counts as 300 until the next digit is typed.
    Main.iShutdownWait = int(programOptionsNumberOr(edShutdownWait->text(), 300));
    WriteSetting(QStringLiteral("ShutdownWaitSecs"), QString::number(Main.iShutdownWait), kProgramOptionsMain);
}

// Changes the flag in memory only. FormClose runs it again before it calls the host's
// StoreGeneralPrefs.
void TFOptions::cbStartBackgroundJobsViaServiceClick() { setGlobalBit(4, cbStartBackgroundJobsViaService->isChecked()); }

void TFOptions::cbRemoteEditingClick() {
    // Only the enabled states follow the box here. The flag and the password wait for FormClose,
    // which compares the two fields first.
    const bool on = cbRemoteEditing->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{edRemotePassword, edRemoteConfirm, Label5, Label6})
        w->setEnabled(on);
}

void TFOptions::edDiffToolExit() {
    const QString text = edDiffTool->text().trimmed();
    // Empty text is ignored, so the last program stays set when the field is cleared.
    if (text.isEmpty() || silent()) return;
    Main.DiffTool = text;
    WriteSetting(QStringLiteral("DiffTool"), text, kProgramOptionsMain);
}

void TFOptions::btBrowseDiffToolClick() {
    // The field's text is offered as the preselected file. When it is not an absolute path in an
    // existing folder, the dialog opens in /usr/bin.
    const QString chosen = ChooseFile(QStringLiteral("Diff Tool"), QStringLiteral("/usr/bin"), edDiffTool->text());
    if (chosen.isEmpty()) return;
    edDiffTool->setText(chosen);
    Main.DiffTool = chosen;
    WriteSetting(QStringLiteral("DiffTool"), chosen, kProgramOptionsMain);
}

void TFOptions::edTempPathExit() {
    if (silent()) return;
    // Empty text is accepted and stored here, unlike for the log folder and the comparing program,
    // and the text is not trimmed.
    Main.TempPath = edTempPath->text();
    WriteSetting(QStringLiteral("TempPath"), Main.TempPath, kProgramOptionsMain);
}

void TFOptions::btBrowseTempClick() {
    const QString chosen = ChooseFolder(QStringLiteral("Choose Folder"), edTempPath->text());
    if (chosen.isEmpty()) return;
    edTempPath->setText(chosen);
    Main.TempPath = chosen;
    WriteSetting(QStringLiteral("TempPath"), chosen, kProgramOptionsMain);
}

void TFOptions::cbFailIfRemoteListingFailsClick() { setGlobalBit(64, cbFailIfRemoteListingFails->isChecked()); }

void TFOptions::cbRealTimeKeepAliveClick() {
    const bool on = cbRealTimeKeepAlive->isChecked();
    edRealTimeKeepAliveSeconds->setEnabled(on);
    lbRealTimeKeepAlive->setEnabled(on);
    if (silent()) return;
    // Minus one turns the check off, and text that is not a number has the same effect. The box
    // and the seconds thus fit into one setting.
    const int value = on ? int(programOptionsNumberOr(edRealTimeKeepAliveSeconds->text(), -1)) : -1;
    WriteSetting(QStringLiteral("RealtimeKeepAliveSeconds"), QString::number(value), kProgramOptionsMain);
    Main.iRealtimeKeepAliveSeconds = value;
}

// ---- Advanced

void TFOptions::edBufSizeChange() {
    // There is no silent test, so this also runs when FormShow changes the field, and Main takes
    // in the text both when it is typed and when it is loaded.
    Main.ProcessBufSize(edBufSize->text());
}

void TFOptions::edMemSizeChange() {
    Main.ProcessMemSize(edMemSize->text(), false);
    // Main's size is read only after ProcessMemSize has taken in the new text. It is in bytes
    // there and is divided down to MB for AppState.
    AppState().SetMemSizeMB(int32_t(Main.MemSize / 1048576));
}

void TFOptions::cbUseWindowsAPIClick() {
    // When the box already agrees with Main there is nothing to do, and AppState and the setting
    // stay untouched. The box for split jobs below follows the same pattern.
    if (cbUseWindowsAPI->isChecked() == Main.UseWindowsAPI) return;
    Main.UseWindowsAPI = cbUseWindowsAPI->isChecked();
    AppState().UseWindowsAPI = Main.UseWindowsAPI;
    writeMain(QStringLiteral("UseWindowsAPI"), Main.UseWindowsAPI ? QStringLiteral("1") : QStringLiteral("0"));
}

void TFOptions::cbNeverSplitJobsClick() {
    if (cbNeverSplitJobs->isChecked() == Main.NeverSplitJobs) return;
    Main.NeverSplitJobs = cbNeverSplitJobs->isChecked();
    AppState().NeverSplitJobs = Main.NeverSplitJobs;
    writeMain(QStringLiteral("NeverSplitJobs"), Main.NeverSplitJobs ? QStringLiteral("1") : QStringLiteral("0"));
}

void TFOptions::edMaxThreadsChange() {
    if (silent()) return;
    Main.iMaxThreads = int(programOptionsNumberOr(edMaxThreads->text(), 20));
    WriteSetting(QStringLiteral("MaxThreadsPerProcess"), QString::number(Main.iMaxThreads), kProgramOptionsMain);
}

void TFOptions::edMaxSimultaneousChange() {
    if (silent()) return;
    Main.iSeparateProcesses = int(programOptionsNumberOr(edMaxSimultaneous->text(), 3));
    // Storing is left to the host, whose default method writes the SeparateProcesses setting.
    // Without a host the new number reaches Main only.
    if (Host) Host->cbSeparateProcessClick(Main.iSeparateProcesses);
}

void TFOptions::edReportingIntervalChange() {
    if (silent()) return;
    // The limited value is what gets stored and sent, while the field keeps what was typed: "75"
    // stays visible but 59 seconds are used.
    const int seconds = ReportingIntervalOf(edReportingInterval->text());
    WriteSetting(QStringLiteral("MultiComProgressInterval"), QString::number(seconds), kProgramOptionsMain);
    if (SendProgressInterval) SendProgressInterval(seconds);
}

void TFOptions::cbIgnoreWeekdaysClick() {
    // The choice lives in the flag words and in a global variable of its own, and this handler
    // keeps them equal. FormClose calls it again, so it must give the same result when repeated.
    setGlobalBit(1, cbIgnoreWeekdays->isChecked());
    IgnoreWeekdayRestrictionsInAllProfiles = cbIgnoreWeekdays->isChecked();
}

void TFOptions::cbNeverShareDatabaseClick() {
    // As with the weekday choice, the flag words and the separate global have to be set together.
    setGlobalBit(2, cbNeverShareDatabase->isChecked());
    NeverShareDatabase = cbNeverShareDatabase->isChecked();
}

void TFOptions::cbForceSeparateMonitorsClick() { setGlobalBit(32, cbForceSeparateMonitors->isChecked()); }

void TFOptions::cbCPUClick() {
    if (silent()) return;
    const uint32_t affinity =
        CPUAffinityOf(cbCPU0->isChecked(), cbCPU1->isChecked(), cbCPU2->isChecked(), cbCPU3->isChecked());
    // SetCPUAffinity gets no mask as an argument, so the new one is stored before it is called.
    WriteSetting(QStringLiteral("CPUAffinity"), QString::number(affinity), kProgramOptionsMain);
    Main.SetCPUAffinity();
}

void TFOptions::cbThreadPriorityClick() {
    if (silent()) return;
    Main.ThreadPriority = ThreadPriorityOf(cbThreadPriority->currentIndex());
    WriteSetting(QStringLiteral("ThreadPriority"), QString::number(Main.ThreadPriority), kProgramOptionsMain);
}

void TFOptions::cbGlobalSpeedLimitClick() {
    // Adjusts the field and its unit only. FormClose passes the box and the number to the limiter,
    // so the running limit does not change before then.
    edGlobalSpeedLimit->setEnabled(cbGlobalSpeedLimit->isChecked());
    lbGlobalSpeedLimit->setEnabled(cbGlobalSpeedLimit->isChecked());
}

void TFOptions::btResetKnownCertsClick() {
    // Both lists, SSL and SSH, are cleared at once and without a question. This does not wait for
    // FormClose, so it holds however the window is left.
    ClearKnownSSLServers();
    TdmSyncFTP_SSHBase::ResetKnownSSHHosts();
}

void TFOptions::rbGlobalMasksClick() {
    // The two buttons exclude each other, so one test is enough whichever was clicked. The choice
    // goes into bit 16 of the flag words and into AppState's separate field, which have to agree.
    const bool totally = rbGlobalMasksIgnoreTotally->isChecked();
    setGlobalBit(16, totally);
    AppState().GlobalExcludeIgnoreTotally = totally;
}

int TFOptions::GlobalSettingsBits() const {
    // Builds the flag word from the controls, with the same values that the handlers pass to
    // setGlobalBit. A new flag has to be added here, in its handler and in FormShow.
    int bits = 0;
    if (cbIgnoreWeekdays->isChecked()) bits |= 1;
    if (cbNeverShareDatabase->isChecked()) bits |= 2;
    if (cbStartBackgroundJobsViaService->isChecked()) bits |= 4;
    // Taken from Main and not from the box, since remote editing counts only after FormClose has
    // compared the passwords and set the flag.
    if (Main.GlobalSettings & 8) bits |= 8;
    if (rbGlobalMasksIgnoreTotally->isChecked()) bits |= 16;
    if (cbForceSeparateMonitors->isChecked()) bits |= 32;
    if (cbFailIfRemoteListingFails->isChecked()) bits |= 64;
    return bits;
}

// ---- Rsync, S3

void TFOptions::edRsyncPathExit() {
    const QString text = edRsyncPath->text().trimmed();
    // An empty field keeps the last path. Otherwise Main, AppState and the setting get the same
    // trimmed text.
    if (text.isEmpty() || silent()) return;
    Main.RsyncPath = text;
    AppState().SetRsyncExePath(text);
    WriteSetting(QStringLiteral("RsyncPath"), text, kProgramOptionsMain);
}

void TFOptions::btRsyncPathClick() {
    const QString chosen = ChooseFile(QStringLiteral("Find rsync"), QStringLiteral("/usr/bin"), edRsyncPath->text());
    if (chosen.isEmpty()) return;
    edRsyncPath->setText(chosen);
    // The new path is passed on here by hand, because setting the text from code raises no
    // editingFinished and edRsyncPathExit would not run.
    Main.RsyncPath = chosen;
    AppState().SetRsyncExePath(chosen);
    WriteSetting(QStringLiteral("RsyncPath"), chosen, kProgramOptionsMain);
}

void TFOptions::btRsyncDownloadClick() { OpenInShell(RsyncDownloadAddress); }

// ---- Database

void TFOptions::edDatabasePathExit() {
    if (silent()) return;
    // An empty path is accepted and passed on, unlike for rsync. FormClose calls this handler
    // before DetermineDatabaseFolder, so the text in the field counts even while it is being
    // edited.
    const QString text = edDatabasePath->text().trimmed();
    SetDatabasePathGlobal(text);
    Main.DatabasePath = text;
    WriteSetting(QStringLiteral("DatabasePath"), text, kProgramOptionsMain);
}

void TFOptions::btDatabasePathClick() {
    const QString chosen = ChooseFolder(QStringLiteral("Choose Folder"), edDatabasePath->text());
    if (chosen.isEmpty()) return;
    edDatabasePath->setText(chosen);
    // The same three places are updated as in edDatabasePathExit. DetermineDatabaseFolder is not
    // called here but once, in FormClose.
    SetDatabasePathGlobal(chosen);
    Main.DatabasePath = chosen;
    WriteSetting(QStringLiteral("DatabasePath"), chosen, kProgramOptionsMain);
}

void TFOptions::rgDatabaseTypeClick() {
    // Type 0 needs no server and disables all the fields, type 1 enables user name and password,
    // and type 2 the address as well. Disabled fields keep their text, and FormClose stores it all
    // the same, so switching types loses nothing.
    const int type = rgDatabaseType->ItemIndex();
    edServerAddress->setEnabled(type == 2);
    lbServerAddress->setEnabled(type == 2);
    const bool server = type == 1 || type == 2;
    for (QWidget* w : std::initializer_list<QWidget*>{lbServerPassword, edServerPassword, lbServerUsername, edServerUsername})
        w->setEnabled(server);
}

void TFOptions::btDownloadFirebirdClick() {
    ESCWarning(QStringLiteral("Please note: the system's package manager usually offers the Firebird server; "
                              "otherwise choose the Linux download for this computer's architecture."),
               true);
    OpenInShell(FirebirdDownloadAddress);
}
