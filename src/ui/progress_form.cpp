/*
 * Shows the state of a TFProgress in a dialog: either a bar or a message, with optional buttons,
 * subtitle and parse box. The window keeps no progress of its own; Sync reads everything from the
 * progress object, and clicks go back to it. ShowOver disables the active window and places the
 * dialog, and HideAgain undoes that, so the two belong together. Live windows are kept in a list,
 * through which WindowOf finds the one that belongs to a progress object.
 */
#include "ui/progress_form.h"

#include "foundation/generic_texts.h"
#include "foundation/question_host.h"
#include "ui/dialog_placement.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QSignalBlocker>

#include <algorithm>
#include <vector>

namespace {
// The live progress windows (GUI thread only).
std::vector<TFProgressForm*> liveWindows;
}  // namespace

TFProgressForm::TFProgressForm(TFProgress& Progress, QWidget* Parent)
    : tZQForm(QStringLiteral("FProgress"), Parent), progress_(Progress) {
    // CustomizeWindowHint without a close-button hint gives a title bar with no close button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    BorderStyle = TFormBorderStyle::bsDialog;
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setTextFormat(Qt::PlainText);
    Label1->move(8, 8);
    lbSubTitle = new QLabel(this);
    lbSubTitle->setObjectName(QStringLiteral("lbSubTitle"));
    lbSubTitle->move(9, 62);
    lbSubTitle->hide();
    btSkip = new TZQButton(this);
    btSkip->setObjectName(QStringLiteral("btSkip"));
    btSkip->SetBounds(176, 31, 97, 21);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(8, 6, 464, 17);
    ProgressBar1->setTextVisible(false);
    CancelButton = new TZQButton(this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    // Enter never skips or cancels the running work by accident.
    btSkip->setAutoDefault(false);
    CancelButton->setAutoDefault(false);
    CancelButton->SetBounds(190, 31, 97, 21);
    cbParseHTML = new QCheckBox(QStringLiteral("Parse All Pages"), this);
    cbParseHTML->setObjectName(QStringLiteral("cbParseHTML"));
    cbParseHTML->hide();
    resize(477, 59);
    // The creation handler's part.
    CancelButton->setText(txtCancel());
    btSkip->setText(txtSkip());
    // A long caption widens the button from 97 to 127 pixels; placeButtons measures the real
    // width, so Cancel moves along.
    if (txtSkip().size() > 8) btSkip->SetWidth(btSkip->Width() + 30);
    CanVaryWindowSize = false;
    setWindowTitle(txtProgress());
    QObject::connect(CancelButton, &QPushButton::clicked, this, [this] { progress_.CancelButtonClick(); });
    QObject::connect(btSkip, &QPushButton::clicked, this, [this] { progress_.btSkipClick(); });
    QObject::connect(cbParseHTML, &QCheckBox::toggled, this, [this](bool Checked) {
        // Only a list progress has this setting; for other kinds the cast gives null and the click
        // changes nothing.
        if (auto* list = dynamic_cast<TFListProgress*>(&progress_)) list->cbParseHTML = Checked;
    });
    DoCreate();
    liveWindows.push_back(this);
}

TFProgressForm::~TFProgressForm() { std::erase(liveWindows, this); }

TFProgressForm* TFProgressForm::WindowOf(const TFProgress& Progress) {
    // Matched by address, so each progress object finds its own window, or null when it has none.
    const auto it = std::find_if(liveWindows.begin(), liveWindows.end(),
                                 [&](TFProgressForm* w) { return &w->progress_ == &Progress; });
    return it == liveWindows.end() ? nullptr : *it;
}

// With Skip shown, Cancel stands 16 pixels to its right (176 + 97 + 16 = 289); alone it is
// centred, at 190 in a width of 477. With a button the height becomes 31 + 21 + 6 = 58, without
// one 31 - 3 = 28. A message counts only Cancel here, and a bar window keeps its height unless
// CanChangeHeight is set.
void TFProgressForm::placeButtons(bool MessageMode) {
    const bool cancel = progress_.CancelVisible();
    const bool skip = progress_.SkipVisible();
    btSkip->setVisible(skip);
    CancelButton->setVisible(cancel);
    if (skip)
        CancelButton->SetLeft(btSkip->Left() + btSkip->Width() + 16);
    else
        CancelButton->SetLeft((width() - CancelButton->Width()) / 2);
    if (!MessageMode && !CanChangeHeight) return;
    const bool button = MessageMode ? cancel : (cancel || skip);
    // The client area ends below the buttons, or just above them without any.
    resize(width(), button ? CancelButton->Top() + CancelButton->Height() + 6 : CancelButton->Top() - 3);
}

void TFProgressForm::Sync() {
    const bool message = progress_.MessageMode();
    // A message without a caption leaves the present title; a bar without one gets the default
    // title.
    if (!progress_.Caption().isEmpty() || !message) setWindowTitle(progress_.Caption().isEmpty() ? txtProgress() : progress_.Caption());
    CancelButton->setText(progress_.CancelButtonCaption());
    ProgressBar1->setVisible(!message);
    Label1->setVisible(message);
    if (message) {
        Label1->setText(progress_.Label1.Caption());
        Label1->adjustSize();
    } else {
        const int64_t max = std::max<int64_t>(progress_.MaxValue(), 0);
        // The bar counts in int: large totals are scaled down.
        const int64_t scale = max > INT32_MAX ? max / INT32_MAX + 1 : 1;
        ProgressBar1->setRange(0, int(max / scale));
        // A position outside the total leaves the bar where it was.
        if (progress_.Position() >= 0 && progress_.Position() <= max) ProgressBar1->setValue(int(progress_.Position() / scale));
    }
    // This comes first because it may shrink the window; the steps after it only enlarge it to fit
    // the label, the parse box and the subtitle.
    placeButtons(message);
    if (message) {
        if (height() < Label1->y() + Label1->height() + 5) resize(width(), Label1->y() + Label1->height() + 5);
        if (width() < Label1->x() + Label1->width() + 5) resize(Label1->x() + Label1->width() + 5, height());
    }
    syncParseBox();
    const QString sub = progress_.SubTitleText();
    lbSubTitle->setText(sub);
    lbSubTitle->setVisible(!sub.isEmpty());
    if (!sub.isEmpty()) {
        lbSubTitle->adjustSize();
        lbSubTitle->move(9, height() - 59 + 62 > height() ? height() : lbSubTitle->y());
        if (height() < lbSubTitle->y() + lbSubTitle->height() + 5) resize(width(), lbSubTitle->y() + lbSubTitle->height() + 5);
        if (width() < lbSubTitle->x() + lbSubTitle->width() + 5) resize(lbSubTitle->x() + lbSubTitle->width() + 5, height());
    }
}

void TFProgressForm::syncParseBox() {
    // A web-site source makes its list-progress window taller than the default 224 pixels: it
    // has pages to parse, and the user may stop their parsing.
    const auto* list = dynamic_cast<const TFListProgress*>(&progress_);
    const bool shown = list && list->Height > 224;
    cbParseHTML->setVisible(shown);
    if (!shown) return;
    if (cbParseHTML->isChecked() != list->cbParseHTML) {
        // Without the blocker, setting the box from the progress object would run the toggled
        // handler, which is meant for the user's clicks.
        const QSignalBlocker quiet(cbParseHTML);
        cbParseHTML->setChecked(list->cbParseHTML);
    }
    cbParseHTML->adjustSize();
    // Below whichever reaches lower, the Cancel button or a message of several lines.
    const int top = std::max(CancelButton->Top() + CancelButton->Height(), Label1->y() + Label1->height()) + 6;
    cbParseHTML->move(8, top);
    if (height() < top + cbParseHTML->height() + 5) resize(width(), top + cbParseHTML->height() + 5);
}

void TFProgressForm::ShowOver() {
    if (isVisible()) return;
    QWidget* active = QApplication::activeWindow();
    // The dialog must not take itself as parent, or it would disable itself.
    MyParent = active != this ? active : nullptr;
    // Remembered so that HideAgain does not enable a window that was already disabled before.
    MyParentEnabled = MyParent && MyParent->isEnabled();
    if (MyParent && MyParentEnabled) MyParent->setEnabled(false);
    // Sync fixes the size, which the centring below depends on.
    Sync();
    show();
    // Over the main window: 50 below its top, centred across it; before the program has one,
    // over the window that was active; else centred on the desktop.
    std::optional<QRect> main = MainWindowFrame();
    if (!main && MyParent) main = MyParent->window()->frameGeometry();
    if (main && !main->isEmpty()) {
        move(main->x() + (main->width() - width()) / 2, main->y() + 50);
    } else {
        const QRect desk = ScreenInfo().VirtualDesktop();
        move(desk.left() + (desk.width() - width()) / 2, desk.top() + (desk.height() - height()) / 2);
    }
    Label1->resize(width() - Label1->x(), Label1->height());
}

void TFProgressForm::HideAgain() {
    if (!isVisible()) return;
    if (MyParent) {
        try {
            if (MyParent->isVisible() && MyParentEnabled) {
                // The parent is enabled before the dialog hides, so that it can take the
                // activation back; a disabled window cannot. Pending events run here, while the
                // dialog is still visible.
                MyParent->setEnabled(true);
                QApplication::processEvents();
            }
        } catch (...) {
        }
        // Forgotten after each use; the next ShowOver picks the window that is active then.
        MyParent = nullptr;
    }
    hide();
}

void TFProgressForm::closeEvent(QCloseEvent* Event) {
    // Nobody closes the dialog while it shows: the work it belongs to ends it.
    if (isVisible() && !NoProgressDialogs()) {
        Event->ignore();
        return;
    }
    tZQForm::closeEvent(Event);
}

void TFProgressForm::keyPressEvent(QKeyEvent* Event) {
    // Escape stops here and does not reach the base form, so it can neither close the dialog nor
    // cancel the work.
    if (Event->key() == Qt::Key_Escape) return;
    tZQForm::keyPressEvent(Event);
}
