/*
 * Builds a window with a read-only text memo above a row of four buttons and positions everything
 * by hand. A click stores the choice in OptionSelected and then ends the dialog, so the caller
 * reads both the modal result and the option. The two factory functions decide which buttons are
 * hidden and then lay the window out; showing or resizing it repeats that layout. Whether Cancel
 * is hidden steers both the positions and the Escape key, so change its visibility before
 * FormResize runs.
 */
#include "ui/text_dialog.h"

#include "foundation/checkpoint_log.h"
#include "foundation/generic_texts.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>

namespace {

constexpr int TextDialogButtonHeight = 19;
constexpr int TextDialogButtonWidth = 75;
constexpr int MemoMargin = 8;

TZQButton* makeButton(QWidget* Parent, const QString& Name, const QString& Caption) {
    auto* b = new TZQButton(Parent);
    b->setObjectName(Name);
    b->setText(Caption);
    b->SetBounds(0, 0, TextDialogButtonWidth, TextDialogButtonHeight);
    b->setAutoDefault(false);
    return b;
}

}  // namespace

TFShowStuff::TFShowStuff(QWidget* Parent) : tZQForm(QStringLiteral("FShowStuff"), Parent) {
    BorderStyle = TFormBorderStyle::bsSizeable;
    Position = TFormPosition::poScreenCenter;
    setMinimumSize(100, 100);
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(8);
    setFont(f);
    // The window is still hidden, so Qt holds the resize event back until the first show.
    // FormResize therefore does not run before the memo and buttons exist.
    resize(520, 360);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont mono(QStringLiteral("Courier New"));
    mono.setStyleHint(QFont::TypeWriter);
    mono.setPointSize(10);
    Memo1->setFont(mono);
    QPalette pal = Memo1->palette();
    pal.setColor(QPalette::Base, QApplication::palette().color(QPalette::ToolTipBase));
    Memo1->setPalette(pal);
    Memo1->move(MemoMargin, MemoMargin);

    btOK = makeButton(this, QStringLiteral("btOK"), QStringLiteral("OK"));
    btOK->setDefault(true);
    btCancel = makeButton(this, QStringLiteral("btCancel"), QStringLiteral("Cancel"));
    btOne = makeButton(this, QStringLiteral("btOne"), QString());
    btTwo = makeButton(this, QStringLiteral("btTwo"), QString());

    connect(btOK, &QPushButton::clicked, this, [this] { btOKClick(); });
    connect(btCancel, &QPushButton::clicked, this, [this] { btCancelClick(); });
    connect(btOne, &QPushButton::clicked, this, [this] { btOneClick(); });
    connect(btTwo, &QPushButton::clicked, this, [this] { btTwoClick(); });
    DoCreate();
}

void TFShowStuff::btOneClick() {
    // Both choices end with mrOk just as OK does, so only this number tells them apart. It is set
    // before done, which lets a modal caller continue.
    OptionSelected = 1;
    done(mrOk);
}

void TFShowStuff::btTwoClick() {
    OptionSelected = 2;
    done(mrOk);
}

void TFShowStuff::btOKClick() {
    OptionSelected = 0;
    done(mrOk);
}

void TFShowStuff::btCancelClick() {
    OptionSelected = 0;
    done(mrCancel);
}

void TFShowStuff::CenterOKButton() {
    // At width 520 the centre is 260: OK goes to 165 and Cancel to 280, 40 pixels apart, while OK
    // alone goes to 223.
    const int centre = width() / 2;
    // isHidden tells the button's own setting even before the window is shown, when isVisible
    // would still be false.
    if (!btCancel->isHidden()) {
        btOK->SetLeft(centre - 20 - btOK->Width());
        btCancel->SetLeft(centre + 20);
    } else {
        btOK->SetLeft(centre - btOK->Width() / 2);
    }
}

void TFShowStuff::FormResize() {
    const int top = height() - 10 - TextDialogButtonHeight;
    for (TZQButton* b : {btOK, btCancel, btOne, btTwo}) b->SetTop(top);
    Memo1->setGeometry(Memo1->x(), Memo1->y(), width() - 2 * Memo1->x(), btOK->Top() - 2 * Memo1->y());
    // The choice buttons below are placed from the positions of OK and Cancel, so this has to run
    // first. A hidden OK still serves as their anchor.
    CenterOKButton();
    // With Cancel shown beside it, btTwo is centred in the room right of Cancel, so the two never
    // overlap.
    const TZQButton* leftOfTwo = btCancel->isHidden() ? btOK : btCancel;
    const int rightEdge = leftOfTwo->Left() + leftOfTwo->Width();
    // At width 520 without Cancel the right edge is 298, which puts btTwo at 371 and btOne at 74.
    btTwo->SetLeft(rightEdge + (width() - rightEdge - btTwo->Width()) / 2);
    btOne->SetLeft((btOK->Left() - btOne->Width()) / 2);
    okIsCancel_ = btCancel->isHidden();
    if (frameGeometry().bottom() > ScreenInfo().VirtualDesktop().bottom()) Checkpoint(QStringLiteral("FRT"));
}

void TFShowStuff::FormShow() {
    setEnabled(true);
    // The two-button factory makes neither choice the default, so btOne gets the focus there
    // unless the caller changes that.
    if (!btOK->isHidden())
        btOK->setFocus();
    else if (!btTwo->isHidden() && btTwo->isDefault())
        btTwo->setFocus();
    else if (!btOne->isHidden())
        btOne->setFocus();
    CenterOKButton();
    QPalette pal = Memo1->palette();
    pal.setColor(QPalette::Text, Qt::black);
    Memo1->setPalette(pal);
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    // Each show sets these two captions again, so a caller's own text on them is lost.
    btOK->setText(txtOK());
    btCancel->setText(txtCancel());
    FlashWhenInactive();
}

void TFShowStuff::showEvent(QShowEvent* Event) {
    tZQForm::showEvent(Event);
    FormResize();
    FormShow();
}

void TFShowStuff::resizeEvent(QResizeEvent* Event) {
    tZQForm::resizeEvent(Event);
    FormResize();
}

void TFShowStuff::keyPressEvent(QKeyEvent* Event) {
    if (Event->key() == Qt::Key_Escape && Event->modifiers() == Qt::NoModifier) {
        // click also works on a hidden button: in a two-choice window without Cancel, Escape ends
        // with mrOk and OptionSelected 0.
        if (okIsCancel_)
            btOK->click();
        else
            btCancel->click();
        return;
    }
    tZQForm::keyPressEvent(Event);
}

TFShowStuff* CreateShowStuff(const QString& Caption, bool ShowOK, bool ShowCancel) {
    TFShowStuff* form = nullptr;
    SafeCreateForm(form);
    if (!form) return nullptr;
    form->setWindowTitle(Caption);
    form->btOne->hide();
    form->btTwo->hide();
    form->btOK->setVisible(ShowOK);
    form->btCancel->setVisible(ShowCancel);
    form->FormResize();
    return form;
}

TFShowStuff* CreateShowStuffTwoButtons(const QString& Caption, const QString& CaptionOne, const QString& CaptionTwo,
                                       bool ShowCancel) {
    TFShowStuff* form = nullptr;
    SafeCreateForm(form);
    if (!form) return nullptr;
    form->setWindowTitle(Caption);
    form->btOne->setText(CaptionOne);
    form->btTwo->setText(CaptionTwo);
    form->btOne->show();
    form->btTwo->show();
    form->btOK->hide();
    form->btCancel->setVisible(ShowCancel);
    form->FormResize();
    return form;
}
