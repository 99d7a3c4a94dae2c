/*
 * Asks the user to pick one of several texts and returns its number from 1, or 0 for no choice.
 * Prepare fills and lays out the window, and ShowIt then either replays the remembered answer or
 * runs the window modally and reads the selection back. Prepare has to come first, because ShowIt
 * compares the texts it stored with those in gRemembered. ChooseModeless shares Prepare and
 * SelectedItem but neither reads nor writes that memory.
 */
#include "ui/choice_dialog.h"

#include "foundation/basics.h"

#include <algorithm>
#include <QApplication>
#include <QFontMetrics>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// The last question ShowIt put in a window: its texts joined by commas, the number returned and
// the state of the box. The texts alone identify a question; the message and the default are not
// compared.
struct TRemembered {
    QString Texts;
    int Answer = 0;
    bool Remember = false;
};
TRemembered gRemembered;

// Five texts still get radio buttons and six get the list, provided Prepare is called with
// UseCount.
constexpr int MaxRadioItems = 5;

}  // namespace

// Clears the stored answer only; the check box in the window keeps its tick, so the next showing
// can store an answer again.
void TFChoiceDialog::ForgetRememberedChoice() { gRemembered = TRemembered(); }

TFChoiceDialog::TFChoiceDialog(QWidget* Parent) : tZQForm(QStringLiteral("FChoice"), Parent) {
    setWindowTitle(QStringLiteral("Selection"));
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    setFont(font);
    BorderStyle = TFormBorderStyle::bsDialog;
    Position = TFormPosition::poScreenCenter;

    Panel1 = new QFrame(this);
    lbMessage = new QLabel(Panel1);
    lbMessage->setWordWrap(true);
    lbMessage->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lbMessage->setTextFormat(Qt::PlainText);
    rgChoice = new QGroupBox(Panel1);
    rgChoice->setLayout(new QVBoxLayout);
    rgButtons = new QButtonGroup(rgChoice);
    rgButtons->setExclusive(true);
    lbChoice = new QListWidget(Panel1);
    btOK = new TZQButton(Panel1);
    btOK->setDefault(true);
    btCancel = new TZQButton(Panel1);
    cbRememberRepeated = new QCheckBox(QStringLiteral("Remember choice for repeated items"), Panel1);
    btOK->setText(QStringLiteral("OK"));
    btCancel->setText(QStringLiteral("Cancel"));
    rgChoice->setTitle(QStringLiteral(" Choices "));
    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(lbChoice, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    // The component names language files and the text export address.
    Panel1->setObjectName(QStringLiteral("Panel1"));
    lbMessage->setObjectName(QStringLiteral("lbMessage"));
    rgChoice->setObjectName(QStringLiteral("rgChoice"));
    lbChoice->setObjectName(QStringLiteral("lbChoice"));
    btOK->setObjectName(QStringLiteral("btOK"));
    btCancel->setObjectName(QStringLiteral("btCancel"));
    cbRememberRepeated->setObjectName(QStringLiteral("cbRememberRepeated"));
    DoCreate();
}

void TFChoiceDialog::Prepare(const QString& Msg, const QStringList& Choices, int Default, bool UseCount) {
    UsingListBox = UseCount && Choices.size() > MaxRadioItems;
    rgChoice->setVisible(!UsingListBox);
    lbChoice->setVisible(UsingListBox);
    // buttons() returns a copy of the list, so the group can shrink during the loop. Deleting a
    // radio button also takes it out of the layout of rgChoice.
    for (QAbstractButton* b : rgButtons->buttons()) {
        rgButtons->removeButton(b);
        delete b;
    }
    lbChoice->clear();
    const QFontMetrics metrics(font());
    int needed = 0;
    for (const QString& text : Choices) {
        if (UsingListBox) {
            lbChoice->addItem(text);
        } else {
            auto* radio = new QRadioButton(text, rgChoice);
            rgChoice->layout()->addWidget(radio);
            rgButtons->addButton(radio);
        }
        needed = std::max(needed, metrics.horizontalAdvance(text) + ScaleForDPI(40));
    }
    texts_ = Choices;
    const int margin = ScaleForDPI(8);
    // With a scale of 1, a widest text of 300 pixels asks for 340, while texts of up to 240 pixels
    // leave the width at its lower limit of 280.
    const int width = std::max(ScaleForDPI(280), needed);
    lbMessage->setText(Msg);
    // The width is fixed before adjustSize because the height of a wrapped message depends on it.
    lbMessage->setFixedWidth(width);
    lbMessage->adjustSize();
    lbMessage->move(margin, margin);
    // QRect::bottom() is the last row inside the label, hence the 1: a label at 8 with height 20
    // ends at 27, and the next part starts at 36 with a margin of 8.
    int y = lbMessage->geometry().bottom() + 1 + margin;
    QWidget* list = UsingListBox ? static_cast<QWidget*>(lbChoice) : rgChoice;
    list->setFixedWidth(width);
    if (UsingListBox)
        lbChoice->setFixedHeight(std::min(int(Choices.size()), 12) * metrics.height() + ScaleForDPI(8));
    else
        rgChoice->adjustSize();
    list->move(margin, y);
    y = list->geometry().bottom() + 1 + margin;
    cbRememberRepeated->adjustSize();
    cbRememberRepeated->move(margin, y);
    y = cbRememberRepeated->geometry().bottom() + 1 + margin;
    // The buttons end flush with the list. With a scale of 1 and width 280, OK spans 130 to 205
    // and Cancel 213 to 288, one margin apart.
    btOK->SetBounds(margin + width - 2 * ScaleForDPI(75) - margin, y, ScaleForDPI(75), ScaleForDPI(25));
    btCancel->SetBounds(margin + width - ScaleForDPI(75), y, ScaleForDPI(75), ScaleForDPI(25));
    Panel1->setGeometry(0, 0, width + 2 * margin, y + ScaleForDPI(25) + margin);
    setFixedSize(Panel1->size());
    // The items have to exist by now; a Default beyond the last one selects nothing.
    SelectItem(Default);
    setEnabled(true);
}

int TFChoiceDialog::SelectedItem() const {
    // A current row need not be selected, so both are checked before the row, counted from 0,
    // becomes a number from 1.
    if (UsingListBox) return lbChoice->currentRow() >= 0 && lbChoice->currentItem()->isSelected() ? lbChoice->currentRow() + 1 : 0;
    const QList<QAbstractButton*> buttons = rgButtons->buttons();
    for (int i = 0; i < buttons.size(); ++i)
        if (buttons[i]->isChecked()) return i + 1;
    return 0;
}

void TFChoiceDialog::SelectItem(int Number) {
    if (UsingListBox) {
        lbChoice->setCurrentRow(Number > 0 && Number <= lbChoice->count() ? Number - 1 : -1);
        if (Number <= 0) lbChoice->clearSelection();
        return;
    }
    const QList<QAbstractButton*> buttons = rgButtons->buttons();
    // An exclusive group refuses to uncheck its checked button, so exclusiveness is lifted to let
    // Number 0 clear the choice.
    rgButtons->setExclusive(false);
    for (int i = 0; i < buttons.size(); ++i) buttons[i]->setChecked(i + 1 == Number);
    rgButtons->setExclusive(true);
}

int TFChoiceDialog::ShowIt() {
    const QString joined = texts_.join(u',');
    // This return leaves gRemembered as it is, so one ticked answer serves a whole run of
    // questions with equal texts.
    if (gRemembered.Remember && gRemembered.Texts == joined) return gRemembered.Answer;
    const int answer = ShowModal() == QDialog::Accepted ? SelectedItem() : 0;
    // Stored after each showing, ticked or not, so an unticked box ends the earlier memory.
    gRemembered.Texts = joined;
    gRemembered.Answer = answer;
    gRemembered.Remember = cbRememberRepeated->isChecked();
    return answer;
}

int TFChoiceDialog::Choose(const QString& Msg, const QStringList& Choices, int Default, bool CanCancel) {
    // A window belongs to the GUI thread; any other caller gets its default.
    if (!IsGuiThread) return Default;
    Prepare(Msg, Choices, Default, true);
    btCancel->setVisible(CanCancel);
    for (;;) {
        const int answer = ShowIt();
        if (CanCancel || answer > 0) return answer;
    }
}

int TFChoiceDialog::ChooseModeless(const QString& Msg, const QStringList& Choices, int Default) {
    if (!IsGuiThread) return Default;
    Prepare(Msg, Choices, Default, true);
    // The window is reused, and an Accepted left from its last showing would end the wait below at
    // once. Cancel leaves the result at 0 and only hides the window, which is why the loop tests
    // both.
    setResult(0);
    setModal(false);
    show();
    while (isVisible() && result() == 0) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    hide();
    return result() == QDialog::Accepted ? SelectedItem() : 0;
}

void TFChoiceDialog::showEvent(QShowEvent* Event) {
    tZQForm::showEvent(Event);
    // These texts are set again at each showing, so a change made to them in between is lost;
    // Cancel keeps any text that is not empty.
    btOK->setText(QStringLiteral("OK"));
    if (btCancel->text().isEmpty()) btCancel->setText(QStringLiteral("Cancel"));
    setWindowTitle(QStringLiteral(" Choices "));
    rgChoice->setTitle(QStringLiteral(" Choices "));
    cbRememberRepeated->setText(QStringLiteral("Remember choice for repeated items"));
    if (UsingListBox)
        lbChoice->setFocus();
    else
        rgChoice->setFocus();
}

TFChoiceDialog* ChoiceDialog() {
    static TFChoiceDialog* dialog = nullptr;
    if (!dialog) SafeCreateForm(dialog);
    return dialog;
}

// Shows the window once, so 0 can come back even without AllowCancel, for example after OK with
// nothing selected. Without a window the caller gets Default.
int ShowChoiceDialog(const QString& Msg, const QStringList& Choices, bool AllowCancel, int Default) {
    TFChoiceDialog* dialog = ChoiceDialog();
    if (!dialog) return Default;
    dialog->Prepare(Msg, Choices, Default, true);
    dialog->btCancel->setVisible(AllowCancel);
    return dialog->ShowIt();
}
