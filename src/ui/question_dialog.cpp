/*
 * Builds a modal yes/no window, runs it for one question and turns the way it was closed into an
 * outcome. Run loads the question, clears the two answer flags and blocks in the modal loop; the
 * buttons or the count-down set a flag before they close the window, and Run reads the flags
 * afterwards. AskQuestion stands in front of Run and can answer without a window.
 */
#include "ui/question_dialog.h"

#include "ui/dialog_placement.h"
#include "ui/progress_form.h"

#include <algorithm>
#include <QKeyEvent>
#include <QScreen>

namespace {
constexpr int ButtonWidth = 75, ButtonHeight = 25, ButtonGap = 8;
}

TFDecision::TFDecision(QWidget* Parent) : tZQForm(QStringLiteral("FDecision"), Parent) {
    setWindowTitle(QStringLiteral("Question"));
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    setFont(font);
    BorderStyle = TFormBorderStyle::bsDialog;
    Position = TFormPosition::poScreenCenter;
    AutoLoadPosition = false;
    CanVaryWindowSize = false;

    Label1 = new QLabel(this);
    Label1->setTextFormat(Qt::PlainText);
    CountDownLabel = new QLabel(this);
    CountDownLabel->setTextFormat(Qt::PlainText);
    btJa = new TZQButton(this);
    btJa->setText(QStringLiteral("&Yes"));
    btNein = new TZQButton(this);
    btNein->setText(QStringLiteral("&No"));
    btCancel = new TZQButton(this);
    btCancel->setText(QStringLiteral("Cancel"));
    cbSkip = new QCheckBox(QStringLiteral("Don't ask this again"), this);
    Timer1 = new QTimer(this);
    // Single-shot, because Timer1Timer starts the next tick itself and ends the count-down by not
    // doing so.
    Timer1->setSingleShot(true);
    Timer1->setInterval(100);
    for (TZQButton* b : {btJa, btNein, btCancel}) b->SetBounds(0, 0, ScaleForDPI(ButtonWidth), ScaleForDPI(ButtonHeight));

    connect(btJa, &QPushButton::clicked, this, [this] {
        btJaClick();
        accept();
    });
    // No accepts as well: Run tells the answers apart by the flags, not by the dialog's result
    // code, so the flag has to be set before the window closes.
    connect(btNein, &QPushButton::clicked, this, [this] {
        btNeinClick();
        accept();
    });
    connect(btCancel, &QPushButton::clicked, this, [this] {
        btCancelClick();
        reject();
    });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    // The component names language files and the text export address.
    Label1->setObjectName(QStringLiteral("Label1"));
    CountDownLabel->setObjectName(QStringLiteral("CountDownLabel"));
    btJa->setObjectName(QStringLiteral("btJa"));
    btNein->setObjectName(QStringLiteral("btNein"));
    btCancel->setObjectName(QStringLiteral("btCancel"));
    cbSkip->setObjectName(QStringLiteral("cbSkip"));
    Timer1->setObjectName(QStringLiteral("Timer1"));
    DoCreate();
}

QString TFDecision::CountDownText(int Seconds, bool DefaultYes) {
    return QStringLiteral("NOTE: in ") + QString::number(Seconds) + QStringLiteral(" seconds, ") +
           (DefaultYes ? QStringLiteral("Yes") : QStringLiteral("No")) + QStringLiteral(" will be assumed.");
}

TDecisionOutcome TFDecision::Run(const IQuestionHost::TQuestion& Q, bool& SkipTicked) {
    defYes = Q.DefaultYes;
    Canceling = false;
    Yes = false;
    setWindowTitle(Q.Title.isEmpty() ? QStringLiteral("Question") : Q.Title);
    Label1->setText(Q.Msg);
    btCancel->setVisible(Q.CanCancel);
    // The count-down text and the skip box share one row in layOut, so a timed question goes
    // without the box. The label must be emptied here, since layOut takes a non-empty text as the
    // sign of a count-down.
    if (Q.TimeOut <= 0) {
        CountDownLabel->clear();
        cbSkip->setVisible(Q.ShowSkipBox);
    } else {
        cbSkip->setVisible(false);
        CountDownLabel->setText(CountDownText(Q.TimeOut, Q.DefaultYes));
    }
    btJa->setDefault(Q.DefaultYes);
    btNein->setDefault(!Q.DefaultYes);
    cbSkip->setChecked(false);
    CountDown = Q.TimeOut;
    ShowModal();
    Timer1->stop();
    SkipTicked = Q.ShowSkipBox && Q.TimeOut <= 0 && cbSkip->isChecked();
    // Closing the window by other means leaves both flags false and counts as No, even when the
    // default is Yes.
    if (Yes) return TDecisionOutcome::Yes;
    if (Canceling) return TDecisionOutcome::Cancel;
    return TDecisionOutcome::No;
}

int TFDecision::AskQuestion(const QString& Msg, bool DefaultYes, bool CanCancel, const QString& Title, int TimeOut,
                            int SkipID, tSkipTypes SkipType) {
    if (NoDialogs) return DefaultYes ? 1 : 0;
    if (const std::optional<int> skipped = SkippedQuestionAnswer(SkipID, SkipType, DefaultYes)) return *skipped;
    IQuestionHost::TQuestion q;
    q.Msg = Msg;
    q.DefaultYes = DefaultYes;
    q.CanCancel = CanCancel;
    q.TimeOut = TimeOut;
    q.Title = Title;
    q.ShowSkipBox = TimeOut <= 0 && SkipID != 0;
    bool ticked = false;
    const TDecisionOutcome outcome = Run(q, ticked);
    const int answer = outcome == TDecisionOutcome::Yes ? 1 : outcome == TDecisionOutcome::Cancel ? -1 : 0;
    if (SkipID > 0 && ticked) RememberSkippedQuestion(SkipID, SkipType, answer);
    return answer;
}

// The first tick comes after 100 ms, raises the window and already counts; later ones follow at
// 1000 ms. With a time-out of 3 the label shows 3, then 2 after 0.1 s and 1 after 1.1 s, and the
// default is taken after 2.1 s. Without a time-out the timer is not restarted.
void TFDecision::Timer1Timer() {
    Timer1->stop();
    if (Timer1->interval() < 1000) {
        raise();
        activateWindow();
    }
    if (CountDown <= 0) return;
    --CountDown;
    if (CountDown == 0) {
        Yes = defYes;
        accept();
        return;
    }
    Timer1->start(1000);
    CountDownLabel->setText(CountDownText(CountDown, defYes));
}

void TFDecision::showEvent(QShowEvent* Event) {
    tZQForm::showEvent(Event);
    Yes = false;
    if (Label1->text().contains(QStringLiteral("Esc=Ende"))) btCancel->setText(QStringLiteral("Ende"));
    // The size must be fixed before the window is placed, because the placement works with
    // frameGeometry().
    layOut();
    std::optional<QRect> progressWindow;
    if (TFProgress* progress = FProgress())
        if (TFProgressForm* w = TFProgressForm::WindowOf(*progress); w && w->isVisible())
            progressWindow = w->frameGeometry();
    move(QuestionDialogPlace(frameGeometry().size(), MainWindowFrame(), progressWindow, ScreenInfo().VirtualDesktop()));
    (btJa->isDefault() ? btJa : btNein)->setFocus();
    // Sets the interval back from the 1000 ms an earlier count-down may have left, so that the
    // first tick raises the window again.
    Timer1->start(100);
    FlashWhenInactive();
}

void TFDecision::keyPressEvent(QKeyEvent* Event) {
    // Escape is the Cancel button: without one it does nothing.
    if (Event->key() == Qt::Key_Escape) {
        // Going through click() sets Canceling. The key is swallowed in both cases, since the base
        // dialog would close on it and Run would report No.
        if (btCancel->isVisible()) btCancel->click();
        return;
    }
    tZQForm::keyPressEvent(Event);
}

void TFDecision::layOut() {
    const int margin = ScaleForDPI(10);
    Label1->adjustSize();
    Label1->move(margin, margin);
    CountDownLabel->adjustSize();
    cbSkip->adjustSize();
    int right = Label1->geometry().right() + margin;
    const int top = Label1->geometry().bottom() + 1 + margin;
    int x = margin;
    for (TZQButton* b : {btJa, btNein, btCancel}) {
        if (!b->isVisibleTo(this)) continue;
        b->SetLeft(x);
        b->SetTop(top);
        x += b->Width() + ScaleForDPI(ButtonGap);
    }
    // The last gap is taken back. At scale 1 three buttons start at 10, 93 and 176, x ends at 259
    // and the right edge is 259 - 8 + 10 = 261, unless the question is wider.
    right = std::max(right, x - ScaleForDPI(ButtonGap) + margin);
    const int below = top + btJa->Height() + margin;
    CountDownLabel->move(margin, below);
    cbSkip->move(margin, below);
    int bottom = top + btJa->Height() + margin;
    if (!CountDownLabel->text().isEmpty()) {
        right = std::max(right, CountDownLabel->geometry().right() + margin);
        bottom = CountDownLabel->geometry().bottom() + 1 + margin;
    } else if (cbSkip->isVisibleTo(this)) {
        right = std::max(right, cbSkip->geometry().right() + margin);
        bottom = cbSkip->geometry().bottom() + 1 + margin;
    }
    setFixedSize(right, bottom);
}

// A fresh window for each question; neither NoDialogs nor the skip memory is consulted here.
TDecisionOutcome ShowQuestionDialog(const IQuestionHost::TQuestion& Q, bool& SkipTicked) {
    TFDecision dialog;
    return dialog.Run(Q, SkipTicked);
}
