/*
 * Builds the progress window of a running synchronization and turns the user's clicks into state
 * the run can see: the Aborting and Pausing flags and fields of the profile. Cancel button and
 * window close share one question, ConfirmCancelOperation, which guards against being asked twice.
 * Pausing has no thread of its own: btPauseClick holds its caller in a loop that keeps handling
 * messages until the user continues or cancels. The file number and the time share one row, laid
 * out again whenever either text changes.
 */
#include "dialogs/copying_status.h"

#include "dialogs/error_label_fit.h"
#include "dialogs/program_actions.h"

#include "app/app_profile.h"
#include "app/sync_main.h"
#include "foundation/format_settings.h"
#include "foundation/question_host.h"
#include "foundation/string_utils.h"
#include "profile/app_state.h"
#include "profile/timer_log.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QPointer>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>

namespace {

// The window constructed last; it turns null by itself when that window is deleted.
QPointer<TFCopyingStatus> currentWindow;
// A cancel question is open: a second Cancel counts as confirmed.
bool cancelQuestionOpen = false;

QLabel* makeLabel(QWidget* Parent, const QString& Name, const QString& Caption, int Left, int Top, int Width) {
    auto* label = new QLabel(Caption, Parent);
    label->setObjectName(Name);
    // A line of the window's font is taller than 16 pixels in some fonts: the label takes the
    // line's height rather than cut its descenders.
    label->setGeometry(Left, Top, Width, std::max(16, label->sizeHint().height()));
    return label;
}

// The range is fixed at 0 to 100, so values must be scaled to percent before they are set, not
// passed as bytes or file counts.
QProgressBar* makeBar(QWidget* Parent, const QString& Name, int Left, int Top, int Width) {
    auto* bar = new QProgressBar(Parent);
    bar->setObjectName(Name);
    bar->setGeometry(Left, Top, Width, 16);
    bar->setTextVisible(false);
    bar->setRange(0, 100);
    return bar;
}

TZQButton* makeButton(QWidget* Parent, const QString& Name, const QString& Caption, int Left, int Top, int Width) {
    auto* button = new TZQButton(Parent);
    // Enter never pauses or cancels the running copy by accident.
    button->setAutoDefault(false);
    button->setObjectName(Name);
    button->setText(Caption);
    button->setGeometry(Left, Top, Width, 25);
    return button;
}

}  // namespace

TFCopyingStatus::TFCopyingStatus(QWidget* Parent) : tZQForm(QStringLiteral("FCopyingStatus"), Parent) {
    setWindowTitle(QStringLiteral("Synchronization Progress"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    BorderStyle = TFormBorderStyle::bsDialog;
    CanVaryWindowSize = false;
    resize(484, 488);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(8, 8, 468, 300);
    const int w = 452;
    lbCopying = makeLabel(Panel1, QStringLiteral("lbCopying"), QStringLiteral("Copying"), 8, 6, w);
    lbFileNumber = makeLabel(Panel1, QStringLiteral("lbFileNumber"), QString(), 8, 26, 200);
    lbTime = makeLabel(Panel1, QStringLiteral("lbTime"), QStringLiteral("Time Elapsed: 00:00:00"), 130, 26, 330);
    lbTime->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    pbFileNumber = makeBar(Panel1, QStringLiteral("pbFileNumber"), 8, 44, w);
    Label2 = makeLabel(Panel1, QStringLiteral("Label2"), QStringLiteral("from"), 8, 68, 36);
    lbFromDir = makeLabel(Panel1, QStringLiteral("lbFromDir"), QString(), 46, 68, w - 38);
    Label3 = makeLabel(Panel1, QStringLiteral("Label3"), QStringLiteral("to"), 8, 86, 36);
    lbToDir = makeLabel(Panel1, QStringLiteral("lbToDir"), QString(), 46, 86, w - 38);
    lbBytes = makeLabel(Panel1, QStringLiteral("lbBytes"), QStringLiteral("0kB of ..."), 8, 120, w);
    pbBytes = makeBar(Panel1, QStringLiteral("pbBytes"), 8, 140, w);
    lbTotalBytes = makeLabel(Panel1, QStringLiteral("lbTotalBytes"), QStringLiteral("(0%)"), 8, 162, w);
    pbTotalBytes = makeBar(Panel1, QStringLiteral("pbTotalBytes"), 8, 180, w);
    lbErrors = makeLabel(Panel1, QStringLiteral("lbErrors"), QStringLiteral("Errors with X files. Last message="), 8,
                         202, w);
    lbErrors->hide();
    lbCopyingZIPPackage =
        makeLabel(Panel1, QStringLiteral("lbCopyingZIPPackage"), QStringLiteral("Copying ZIP package"), 8, 222, w);
    lbCopyingZIPPackage->hide();
    pbCopyingZIPPackage = makeBar(Panel1, QStringLiteral("pbCopyingZIPPackage"), 8, 240, w);
    pbCopyingZIPPackage->hide();
    cbSpeedLimit = new QCheckBox(QStringLiteral("Obey Speed Limit (1 MB/sec)"), Panel1);
    cbSpeedLimit->setObjectName(QStringLiteral("cbSpeedLimit"));
    cbSpeedLimit->setGeometry(8, 268, 250, 20);
    btPause = makeButton(Panel1, QStringLiteral("btPause"), QStringLiteral("Pause"), 290, 266, 80);
    btCancel = makeButton(Panel1, QStringLiteral("btCancel"), QStringLiteral("Cancel"), 380, 266, 80);
    // Sits at top 240 like pbCopyingZIPPackage and would cover part of it, so the two must not be
    // shown together. Both start hidden.
    btDatabaseModeOff = makeButton(Panel1, QStringLiteral("btDatabaseModeOff"),
                                   QStringLiteral("Turn Off Database-Safe Mode"), 8, 240, 200);
    btDatabaseModeOff->hide();

    GroupBox1 = new QGroupBox(QStringLiteral(" No (Exclusive) Access To: "), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(8, 313, 468, 167);
    GroupBox1->hide();
    Memo1 = new QPlainTextEdit(GroupBox1);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setGeometry(8, 20, 452, 139);
    Memo1->hide();

    lbTime->clear();
    btCancel->setFocus();
    connect(btCancel, &QPushButton::clicked, this, [this] { btCancelClick(); });
    connect(btPause, &QPushButton::clicked, this, [this] { btPauseClick(); });
    connect(btDatabaseModeOff, &QPushButton::clicked, this, [this] { btDatabaseModeOffClick(); });
    connect(cbSpeedLimit, &QCheckBox::toggled, this, [this] { cbSpeedLimitClick(); });
    AddCancelActionTo(this);
    currentWindow = this;
    DoCreate();
}

// OnDestroyed is called first, while the members are intact and Current still returns this window.
// The comparison keeps a window constructed later registered.
TFCopyingStatus::~TFCopyingStatus() {
    if (OnDestroyed) OnDestroyed();
    if (currentWindow == this) currentWindow = nullptr;
}

TFCopyingStatus* TFCopyingStatus::Current() { return currentWindow; }

void TFCopyingStatus::SetClientHeight(int Height) { resize(width(), Height); }

// Cancel is enabled anew at each show, since closing the window disables the action and it would
// stay dead for the next run.
void TFCopyingStatus::showEvent(QShowEvent* Event) {
    tZQForm::showEvent(Event);
    QFont small = btDatabaseModeOff->font();
    small.setFamily(SmallFontName);
    btDatabaseModeOff->setFont(small);
    btCancel->setEnabled(true);
    acCancel()->setEnabled(true);
    Panel1->move(ScaleForDPI(8), ScaleForDPI(8));
}

void TFCopyingStatus::hideEvent(QHideEvent* Event) {
    tZQForm::hideEvent(Event);
    acCancel()->setEnabled(false);
}

void TFCopyingStatus::closeEvent(QCloseEvent* Event) {
    // Closing a showing window by its system button is a cancel the user must confirm; while
    // the log-off or shut-down profiles run, the session's end waits for them, so their window
    // stays.
    if (isVisible() && (AppState().InRunShutdownProfiles.load() || !ConfirmCancelOperation())) {
        Event->ignore();
        return;
    }
    // A window that is not visible gets here without a question, so closing it also aborts.
    Aborting = 1;
    acCancel()->setEnabled(false);
    tZQForm::closeEvent(Event);
}

void TFCopyingStatus::changeEvent(QEvent* Event) {
    tZQForm::changeEvent(Event);
    // Minimizing the progress window minimizes the whole program.
    if (Event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized)) {
        // Hidden top-level widgets are in this list too, and showMinimized would make them appear
        // in the task bar, so only visible ones are touched.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top != this && top->isVisible() && !(top->windowState() & Qt::WindowMinimized)) top->showMinimized();
    }
}

// True means cancel. If the user clicks Cancel and then closes the window while the question is
// open, the second call returns true at once instead of asking again. Off the GUI thread, or when
// AskQ throws, the answer is false, and the flag is cleared so that the next call can ask.
bool TFCopyingStatus::ConfirmCancelOperation() {
    if (!IsGuiThread) return false;
    if (cancelQuestionOpen) return true;
    cancelQuestionOpen = true;
    bool result = false;
    try {
        result = AskQ(QStringLiteral("Do you wish to cancel the operation?"), false, false, 30) == 1;
    } catch (...) {
        result = false;
    }
    cancelQuestionOpen = false;
    return result;
}

// A click ends in one of three ways: ignored while the window is modal and visible, accepted
// unasked for "Skip", otherwise decided by the question. A refusal writes 0 to Aborting, so it
// also takes back an abort set before.
void TFCopyingStatus::btCancelClick() {
    // The question below must really be asked, even while questions answer themselves.
    const bool savedNoDialogs = NoDialogs.exchange(false);
    // The destructor puts NoDialogs back on each way out, an exception included.
    struct TRestore {
        bool Value;
        ~TRestore() { NoDialogs = Value; }
    } restore{savedNoDialogs};
    bool decision = false;
    // "Skip" ends only the step that relabelled the button (the shadow copies of the copy phase):
    // the engine clears the flag after it, and the run with its walkers goes on.
    const bool skip = btCancel->text() == QStringLiteral("Skip");
    if (isModal() && isVisible())
        decision = false;
    else if (skip)
        decision = true;
    else
        decision = ConfirmCancelOperation();
    Aborting = decision ? 1 : 0;
    // A real cancel is also recorded in the profile and passed on to its traversers; Aborting
    // alone would not leave that record. Skip must not get here, or it would end the whole run.
    if (decision && !skip && Profile) {
        Profile->Aborted = 1;
        Profile->NotifyTraversersAborting();
        Profile->OverrideAndFixNotAborting = false;
    }
}

// The first click stays in the loop below. The click on "Continue" arrives through the message
// processing inside that loop, as a nested call that sets Pausing to 0 and returns; only then does
// the first call end.
void TFCopyingStatus::btPauseClick() {
    if (Pausing) {
        Pausing = 0;
        btPause->setText(QStringLiteral("Pause"));
        return;
    }
    btPause->setText(QStringLiteral("Continue"));
    Pausing = 1;
    // The run called into the message pump from here: it waits until the user continues or cancels.
    QPointer<TFCopyingStatus> self(this);
    while (self && Pausing && !Aborting) {
        AntiFreezeMessageProcessor();
        // Handling messages may have deleted the window, so self is tested before the members are
        // read. Checking again here also saves a last wait of 100 ms after Continue or Cancel.
        if (!self || !Pausing || Aborting) break;
        QThread::msleep(100);
    }
}

// Works in one direction only: the button is disabled afterwards. The options form is refreshed
// just when it shows this same profile, so that another profile's options are not overwritten
// there.
void TFCopyingStatus::btDatabaseModeOffClick() {
    if (!Profile) return;
    Profile->DatabaseSafe = false;
    if (TFSyncMain* main = FSyncMain(); main && main->CurrentProfileName == Profile->Name)
        Profile->WriteOptionsToForm(nullptr);
    btDatabaseModeOff->setEnabled(false);
}

// toggled also fires when code sets the box. The visibility test keeps such a change, made before
// the window shows, from being written to the profile.
void TFCopyingStatus::cbSpeedLimitClick() {
    if (isVisible() && Profile) Profile->ObeySpeedLimit = cbSpeedLimit->isChecked();
}

// Marks go in from the right, so the places still to come do not shift: 1234567 becomes 1234,567
// and then 1,234,567. The minus sign is added last, which keeps -123456 from becoming "-,123,456".
// Only a count of 1 gives "file"; 0 gives "files".
QString TFCopyingStatus::FileNumberText(int64_t Number, int64_t Count) {
    const auto grouped = [](int64_t Value) {
        QString digits = QString::number(Value < 0 ? -Value : Value);
        const QChar mark = FormatSettings().ThousandSeparator;
        // A locale whose thousands mark is its decimal mark (or none) reads plain digits better.
        if (!mark.isNull() && mark != FormatSettings().DecimalSeparator)
            for (qsizetype p = digits.size() - 3; p > 0; p -= 3) digits.insert(p, mark);
        return Value < 0 ? u'-' + digits : digits;
    };
    return grouped(Number) + QStringLiteral(" of ") + grouped(Count) +
           (Count == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
}

void TFCopyingStatus::ShowFileNumber(int64_t Number, int64_t Count) {
    lbFileNumber->setText(FileNumberText(Number, Count));
    lbFileNumber->show();
    layOutFileNumberRow();
}

void TFCopyingStatus::ShowTime(const QString& Text) {
    lbTime->setText(Text);
    lbTime->show();
    layOutFileNumberRow();
}

// With a left edge of 8, a number 120 wide and a gap of 8, the time starts at 136 and ends at 460,
// so it is 324 wide. A hidden number gives the time the whole row; a very long one leaves it width
// 0, not a negative width.
void TFCopyingStatus::layOutFileNumberRow() {
    // The row spans the file bar below it; the time keeps the row's right edge.
    const int left = pbFileNumber->x();
    // QRect::right is left + width - 1, so 1 is added to get the real edge.
    const int right = pbFileNumber->geometry().right() + 1;
    const int top = lbFileNumber->y();
    const int height = std::max({16, lbFileNumber->sizeHint().height(), lbTime->sizeHint().height()});
    const int numberWidth = lbFileNumber->isHidden() ? 0 : lbFileNumber->sizeHint().width();
    lbFileNumber->setGeometry(left, top, numberWidth, height);
    const int timeLeft = numberWidth > 0 ? left + numberWidth + ScaleForDPI(8) : left;
    lbTime->setGeometry(timeLeft, top, std::max(0, right - timeLeft), height);
}

// The bar's width is the limit, so the message lines up with the bars above it.
void TFCopyingStatus::SetErrorLabel(QString s) { FitErrorLabel(lbErrors, s, pbBytes->width(), QStringLiteral(" Errors"), true); }
