/*
 * Builds the dialogs a run stops at for an answer and turns the way each one is closed into a
 * result. The choice dialog is made once by FInfoChoice and reused, so Choose rewrites its radio
 * buttons, labels and selection before showing it. The two timed dialogs share a base whose
 * one-second timer counts, updates the note and ends the dialog with mrIgnore; their FormShow sets
 * the count back when they are shown. Buttons answer by calling done with a modal result.
 */
#include "dialogs/run_questions.h"

#include "foundation/checkpoint_log.h"
#include "ui/label_fitting.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPointer>
#include <algorithm>

namespace {

QLabel* runQuestionsLabel(QWidget* Parent, const QString& Name, const QString& Caption, int Left, int Top, int Width,
              int Height = 17) {
    auto* l = new QLabel(Caption, Parent);
    l->setObjectName(Name);
    l->setGeometry(Left, Top, Width, Height);
    return l;
}

TZQButton* runQuestionsButton(QWidget* Parent, const QString& Name, const QString& Caption, int Left, int Top, int Width) {
    auto* b = new TZQButton(Parent);
    b->setObjectName(Name);
    b->setText(Caption);
    b->setGeometry(Left, Top, Width, 25);
    return b;
}

// A read-only list of names: without wrapping, one line of the text stays one row, and long ones
// are reached by scrolling sideways.
QPlainTextEdit* memo(QWidget* Parent, const QString& Name, int Left, int Top, int Width, int Height) {
    auto* m = new QPlainTextEdit(Parent);
    m->setObjectName(Name);
    m->setReadOnly(true);
    m->setLineWrapMode(QPlainTextEdit::NoWrap);
    m->setGeometry(Left, Top, Width, Height);
    return m;
}

// The program's two theme colours.
const QColor kThemeOne(0xE8, 0xF0, 0xF8);
const QColor kThemeTwo(0xF4, 0xF8, 0xFC);

// The palette is copied, changed and set back, since a widget hands out its palette read-only.
// Without auto-fill a child widget would keep showing its parent's background instead of the
// Window colour.
void paint(QWidget* W, const QColor& C) {
    W->setAutoFillBackground(true);
    QPalette p = W->palette();
    p.setColor(QPalette::Window, C);
    p.setColor(QPalette::Button, C);
    W->setPalette(p);
}

// Radio button i starts at kRadioTop + i * kRadioStep inside the group: the third one (i = 2) at
// 20 + 2 * 20 = 60.
constexpr int kRadioTop = 20, kRadioStep = 20;

}  // namespace

// ---- TFInfoChoice

TFInfoChoice::TFInfoChoice(QWidget* Parent) : tZQForm(QStringLiteral("FInfoChoice"), Parent) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    resize(440, 330);
    // Panel1 covers the whole window and carries the controls, so the colour painted on it is the
    // background of the dialog. Choose has to widen it together with the window.
    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(0, 0, 440, 330);
    lbMessage = runQuestionsLabel(Panel1, QStringLiteral("lbMessage"), QString(), 10, 8, 420, 40);
    lbMessage->setWordWrap(true);
    lbSourceFile = runQuestionsLabel(Panel1, QStringLiteral("lbSourceFile"), QString(), 10, 52, 120);
    lbSourceFilename = runQuestionsLabel(Panel1, QStringLiteral("lbSourceFilename"), QString(), 130, 52, 300);
    lbSourceSize = runQuestionsLabel(Panel1, QStringLiteral("lbSourceSize"), QString(), 130, 70, 140);
    lbSourceDate = runQuestionsLabel(Panel1, QStringLiteral("lbSourceDate"), QString(), 280, 70, 150);
    lbDestFile = runQuestionsLabel(Panel1, QStringLiteral("lbDestFile"), QString(), 10, 92, 120);
    lbDestFilename = runQuestionsLabel(Panel1, QStringLiteral("lbDestFilename"), QString(), 130, 92, 300);
    lbDestSize = runQuestionsLabel(Panel1, QStringLiteral("lbDestSize"), QString(), 130, 110, 140);
    lbDestDate = runQuestionsLabel(Panel1, QStringLiteral("lbDestDate"), QString(), 280, 110, 150);
    rgChoice = new QGroupBox(Panel1);
    rgChoice->setObjectName(QStringLiteral("rgChoice"));
    rgChoice->setGeometry(10, 134, 420, 110);
    cbSkipFuture = new QCheckBox(QStringLiteral("Disable this type of warning for this profile"), Panel1);
    cbSkipFuture->setObjectName(QStringLiteral("cbSkipFuture"));
    cbSkipFuture->setGeometry(10, 252, 420, 20);
    btOK = runQuestionsButton(Panel1, QStringLiteral("btOK"), QString(), 260, 290, 80);
    btCancel = runQuestionsButton(Panel1, QStringLiteral("btCancel"), QString(), 350, 290, 80);
    btOK->setDefault(true);

    // Form creation: captions and the theme colours.
    btOK->setText(QStringLiteral("OK"));
    btCancel->setText(QStringLiteral("Cancel"));
    setWindowTitle(QStringLiteral(" Choices "));
    rgChoice->setTitle(QStringLiteral(" Choices "));
    // done ends the modal loop; Choose reads anything but mrOk as no answer.
    connect(btOK, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(btCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    // clicked is emitted for a click, not for setChecked, so the code can set the box and the
    // radio buttons without starting these handlers.
    connect(cbSkipFuture, &QCheckBox::clicked, this, [this] { cbSkipFutureClick(); });
    DoCreate();
}

// Returns null when SafeCreateForm gave no form; the next call then tries again. The guarded
// pointer also turns null if the dialog is deleted elsewhere, and a new one is made and painted.
TFInfoChoice* FInfoChoice() {
    static QPointer<TFInfoChoice> dialog;
    if (!dialog) {
        TFInfoChoice* made = nullptr;
        SafeCreateForm(made);
        if (made) {
            paint(made->btOK, kThemeOne);
            paint(made->btCancel, kThemeOne);
            paint(made->Panel1, kThemeTwo);
            paint(made->rgChoice, kThemeTwo);
        }
        dialog = made;
    }
    return dialog;
}

// With no button checked the result is -1, which Choose turns into 0, the same as Cancel.
int TFInfoChoice::ItemIndex() const {
    for (int i = 0; i < Items.size(); ++i)
        if (Items[i]->isChecked()) return i;
    return -1;
}

// Selects one button by its index from 0; an index outside the list, such as -1, leaves none
// checked.
void TFInfoChoice::SetItemIndex(int Index) {
    for (int i = 0; i < Items.size(); ++i) {
        // Qt does not let the checked button of an exclusive group be unchecked, so exclusiveness
        // is lifted while the state is set. Without this, -1 would leave the old answer selected.
        Items[i]->setAutoExclusive(false);
        Items[i]->setChecked(i == Index);
        Items[i]->setAutoExclusive(true);
    }
}

// Makes Items match Choices in number and order, reusing the buttons of the previous question.
// Going from 2 to 4 answers renames two and adds two; going from 4 to 2 deletes all four and makes
// two new ones.
void TFInfoChoice::setItems(const QStringList& Choices) {
    if (Items.size() > Choices.size()) {
        qDeleteAll(Items);
        Items.clear();
    }
    for (int i = 0; i < Choices.size(); ++i) {
        if (i < Items.size()) {
            Items[i]->setText(Choices[i]);
            continue;
        }
        auto* item = new QRadioButton(Choices[i], rgChoice);
        item->setObjectName(QStringLiteral("rgChoiceItem%1").arg(i));
        item->show();
        connect(item, &QRadioButton::clicked, this, [this, item] { rgChoiceClick(int(Items.indexOf(item))); });
        Items << item;
    }
    placeItems();
}

// Runs again after Choose has widened the group, because the buttons take their width from it: a
// group 420 wide gives buttons 400 wide, with 10 left on either side.
void TFInfoChoice::placeItems() {
    for (int i = 0; i < Items.size(); ++i)
        Items[i]->setGeometry(10, kRadioTop + i * kRadioStep, rgChoice->width() - 20, 18);
}

// DefaultChoice counts from 1, like the result. The result 0 covers not only Cancel but also OK
// with nothing selected, so a caller cannot tell these apart.
int TFInfoChoice::Choose(const QString& Msg, const QStringList& Choices, const QString& SourceName,
                         const QString& DestName, const QString& SourceSize, const QString& DestSize,
                         const QString& SourceDate, const QString& DestDate, int DefaultChoice) {
    Checkpoint(QStringLiteral("TFInfoChoice.Choose(") +
               QStringList{Msg, SourceName, DestName, SourceSize, DestSize, SourceDate, DestDate}.join(u',') + u')');
    setItems(Choices);
    // An answer needs its text width plus 40. One that is 400 wide needs 440 in a group of 420, so
    // window, panel and group each grow by 20. Nothing here shrinks them again, so later questions
    // in this reused dialog keep the larger width.
    int widest = 0;
    const QFontMetrics metrics(font());
    for (const QString& choice : Choices) widest = std::max(widest, metrics.horizontalAdvance(choice));
    if (widest + 40 > rgChoice->width()) {
        const int more = widest + 40 - rgChoice->width();
        resize(width() + more, height());
        Panel1->resize(Panel1->width() + more, Panel1->height());
        rgChoice->resize(rgChoice->width() + more, rgChoice->height());
        placeItems();
    }
    Checkpoint(QStringLiteral("TFInfoChoice.Choose 2"));
    lbMessage->setText(Msg);
    // A DefaultChoice of 0 becomes -1 and selects nothing.
    SetItemIndex(DefaultChoice - 1);
    // One dialog serves question after question, so a disabled state left from before must not
    // last into this one.
    setEnabled(true);
    Checkpoint(QStringLiteral("TFInfoChoice.Choose 3"));
    // An empty name means there is no such file to describe. Its labels are cleared because they
    // still hold the texts of the previous question.
    if (!SourceName.isEmpty()) {
        FitLabelText(lbSourceFilename, SourceName);
        lbSourceSize->setText(SourceSize);
        lbSourceDate->setText(SourceDate);
        lbSourceFile->setText(QStringLiteral("Source File"));
    } else {
        for (QLabel* l : {lbSourceFilename, lbSourceSize, lbSourceDate, lbSourceFile}) l->clear();
    }
    Checkpoint(QStringLiteral("TFInfoChoice.Choose 4"));
    if (!DestName.isEmpty()) {
        FitLabelText(lbDestFilename, DestName);
        lbDestSize->setText(DestSize);
        lbDestDate->setText(DestDate);
        // Without a source there is only one file in question, so it is called the target and not
        // the destination.
        lbDestFile->setText(SourceName.isEmpty() ? QStringLiteral("Target File") : QStringLiteral("Destination File"));
    } else {
        for (QLabel* l : {lbDestFilename, lbDestSize, lbDestDate, lbDestFile}) l->clear();
    }
    Checkpoint(QStringLiteral("TFInfoChoice.Choose 5"));
    const int result = ShowModal();
    // The call returns only once the dialog is gone.
    while (isVisible()) QApplication::processEvents();
    Checkpoint(QStringLiteral("TFInfoChoice.Choose 6"));
    if (result != mrOk) return 0;
    // The check box wins over the radio buttons: with three answers the result is 4, whichever of
    // them is selected.
    if (cbSkipFuture->isChecked()) return int(Items.size()) + 1;
    return ItemIndex() + 1;
}

// Runs at each showing, so the box starts unchecked and an earlier consent does not carry over to
// the next question. The selection made by Choose stays, as setChecked does not start
// cbSkipFutureClick.
void TFInfoChoice::showEvent(QShowEvent* Event) {
    cbSkipFuture->setChecked(false);
    cbSkipFuture->setText(QStringLiteral("Turn this warning off"));
    FlashWhenInactive();
    tZQForm::showEvent(Event);
}

// Turning the warning off goes with the last answer, so checking the box selects that one;
// unchecking leaves the selection alone. Together with rgChoiceClick, clicks keep the box checked
// only while the last answer is selected.
void TFInfoChoice::cbSkipFutureClick() {
    if (cbSkipFuture->isChecked()) SetItemIndex(int(Items.size()) - 1);
}

void TFInfoChoice::rgChoiceClick(int Index) {
    if (Index != Items.size() - 1) cbSkipFuture->setChecked(false);
}

// ---- The timed questions

TTimedRunQuestion::TTimedRunQuestion(const QString& Name, const QString& SecondsSuffix, bool OnlyWhileVisible)
    : tZQForm(Name), suffix_(SecondsSuffix), onlyWhileVisible_(OnlyWhileVisible) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // Only created here; the derived dialogs give it its place and first text.
    lbSeconds = new QLabel(this);
    lbSeconds->setObjectName(QStringLiteral("lbSeconds"));
    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    // The timer runs from construction on, before the dialog is shown. FormShow sets Counter back
    // to 0, so the time to answer starts with the showing.
    Timer1->start();
    BringToFront = [this] {
        raise();
        activateWindow();
    };
}

void TTimedRunQuestion::Timer1Timer() {
    // With onlyWhileVisible_ set, ticks before the showing or after the answer count nothing.
    if (onlyWhileVisible_ && !isVisible()) return;
    // Tested before the increment, so the window is raised at counts 0, 30, 60 and 90: on the
    // first tick after showing and every half minute from there.
    if (Counter % 30 == 0 && BringToFront) BringToFront();
    ++Counter;
    if (Counter < 120) {
        // The first tick makes Counter 1 and the note says 119 seconds; tick 119 says 1. suffix_
        // brings its own leading space.
        lbSeconds->setText(QStringLiteral("NOTE: in ") + QString::number(120 - Counter) + suffix_);
        lbSeconds->show();
    } else {
        lbSeconds->hide();
    }
    // Testing for equality ends the dialog once per count, even if the timer ticks on afterwards.
    if (Counter == 120) done(mrIgnore);
}

// FormShow sets count and focus before the base class handles the showing. It is called here and
// not in the constructor, where a virtual call would not reach the derived class.
void TTimedRunQuestion::showEvent(QShowEvent* Event) {
    FormShow();
    tZQForm::showEvent(Event);
}

TFSafetyConfirmations::TFSafetyConfirmations(QWidget* Parent)
    : TTimedRunQuestion(QStringLiteral("FSafetyConfirmations"),
                        QStringLiteral(" seconds, the profile will continue without deletions."), false) {
    // The flags are passed again because setParent without them clears the window flags and would
    // turn the dialog into a plain child inside Parent.
    if (Parent) setParent(Parent, windowFlags());
    setWindowTitle(QStringLiteral("Safety Confirmations Required"));
    resize(640, 470);
    // The profile name and the counts below are sample texts;
    // TProfileRunWindows::SafetyConfirmations replaces them before showing the dialog.
    lbProfileName = runQuestionsLabel(this, QStringLiteral("lbProfileName"), QStringLiteral("Profile:  Profile Name"), 12, 10, 616);
    QFont bold = lbProfileName->font();
    bold.setBold(true);
    lbProfileName->setFont(bold);
    Label2 = runQuestionsLabel(this, QStringLiteral("Label2"),
                   QStringLiteral("This profile cannot continue without user confirmation because of the number of "
                                  "files and/or folders to be deleted."),
                   12, 32, 616, 34);
    Label2->setWordWrap(true);
    Label3 = runQuestionsLabel(this, QStringLiteral("Label3"),
                   QStringLiteral("These \"Special Safety Checks\" can be configured or turned off in the Safety "
                                  "category of the profile."),
                   12, 68, 616, 34);
    Label3->setWordWrap(true);
    lbLeftSide = runQuestionsLabel(this, QStringLiteral("lbLeftSide"), QStringLiteral("Left Side"), 12, 106, 300);
    lbRightSide = runQuestionsLabel(this, QStringLiteral("lbRightSide"), QStringLiteral("Right Side"), 328, 106, 300);
    lbLeftSide->setFont(bold);
    lbRightSide->setFont(bold);
    lbLeftFiles = runQuestionsLabel(this, QStringLiteral("lbLeftFiles"), QStringLiteral("Files to be deleted: 1234 (33%)"), 12,
                        126, 300);
    lbRightFiles = runQuestionsLabel(this, QStringLiteral("lbRightFiles"), QStringLiteral("Files to be deleted: 1234 (33%)"),
                         328, 126, 300);
    memLeftFiles = memo(this, QStringLiteral("memLeftFiles"), 12, 144, 300, 100);
    memRightFiles = memo(this, QStringLiteral("memRightFiles"), 328, 144, 300, 100);
    const QString folders = QStringLiteral("Folders with a large percentage of file deletions:");
    lbLeftFolders = runQuestionsLabel(this, QStringLiteral("lbLeftFolders"), folders, 12, 250, 300);
    lbRightFolders = runQuestionsLabel(this, QStringLiteral("lbRightFolders"), folders, 328, 250, 300);
    memLeftFolders = memo(this, QStringLiteral("memLeftFolders"), 12, 268, 300, 100);
    memRightFolders = memo(this, QStringLiteral("memRightFolders"), 328, 268, 300, 100);
    lbSeconds->setGeometry(12, 378, 616, 17);
    lbSeconds->setText(QStringLiteral("Note: in X seconds, the profile will continue without deletions."));
    btConfirm = runQuestionsButton(this, QStringLiteral("btConfirm"), QStringLiteral("CONFIRM DELETIONS"), 12, 430, 190);
    btNoDeletions =
        runQuestionsButton(this, QStringLiteral("btNoDeletions"), QStringLiteral("Continue Without Deletions"), 222, 430, 200);
    btCancel = runQuestionsButton(this, QStringLiteral("btCancel"), QStringLiteral("Do Not Continue"), 442, 430, 186);
    connect(btConfirm, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(btNoDeletions, &QPushButton::clicked, this, [this] { done(mrIgnore); });
    connect(btCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    DoCreate();
}

// Hides the sample note until the first tick writes real seconds, and starts the count afresh.
void TFSafetyConfirmations::FormShow() {
    lbSeconds->hide();
    Counter = 0;
    // isHidden reports a memo's own flag, which the caller sets for sides and lists with nothing
    // to show. The first memo left gets the focus.
    for (QPlainTextEdit* m : {memLeftFiles, memRightFiles, memLeftFolders, memRightFolders})
        if (!m->isHidden()) {
            m->setFocus();
            break;
        }
    FlashWhenInactive();
}

TFConflictPrompt::TFConflictPrompt(QWidget* Parent)
    : TTimedRunQuestion(QStringLiteral("FConflictPrompt"),
                        QStringLiteral(" seconds, the profile will continue without copying these files."), true) {
    if (Parent) setParent(Parent, windowFlags());
    setWindowTitle(QStringLiteral("Synchronization Prompt"));
    resize(644, 360);
    lbDeletionHeading = runQuestionsLabel(this, QStringLiteral("lbDeletionHeading"),
                              QStringLiteral("Files have been changed on both sides."), 12, 10, 596);
    QFont bold = lbDeletionHeading->font();
    bold.setBold(true);
    lbDeletionHeading->setFont(bold);
    Label2 = runQuestionsLabel(this, QStringLiteral("Label2"), QStringLiteral("In which direction should these files be copied?"),
                   12, 32, 596);
    lbFiles = runQuestionsLabel(this, QStringLiteral("lbFiles"), QStringLiteral("Files changed in both locations: 2"), 12, 54, 596);
    memFiles = memo(this, QStringLiteral("memFiles"), 12, 74, 620, 190);
    lbSeconds->setGeometry(12, 270, 596, 17);
    lbSeconds->setText(QStringLiteral("Note: in X seconds, the sync will continue without copying these files."));
    btCopyR2L = runQuestionsButton(this, QStringLiteral("btCopyR2L"), QStringLiteral("Copy from Right to Left"), 12, 320, 170);
    btCopyL2R = runQuestionsButton(this, QStringLiteral("btCopyL2R"), QStringLiteral("Copy from Left to Right"), 192, 320, 170);
    btIgnore = runQuestionsButton(this, QStringLiteral("btIgnore"), QStringLiteral("Don't Copy For Now - Prompt Again Later"), 372,
                      320, 260);
    // Both copy buttons end with mrOk, so only the flag tells the direction. It is set before done
    // so that it is in place when the modal call returns.
    connect(btCopyR2L, &QPushButton::clicked, this, [this] {
        CopyR2L = true;
        done(mrOk);
    });
    connect(btCopyL2R, &QPushButton::clicked, this, [this] {
        CopyL2R = true;
        done(mrOk);
    });
    connect(btIgnore, &QPushButton::clicked, this, [this] { done(mrIgnore); });
    // Enter copies nothing: it answers as the count-down would.
    btIgnore->setDefault(true);
    DoCreate();
}

// The focus goes to the list and not to a copy button, where a stray key press could answer the
// question.
void TFConflictPrompt::FormShow() {
    Counter = 0;
    memFiles->show();
    memFiles->setFocus();
}
