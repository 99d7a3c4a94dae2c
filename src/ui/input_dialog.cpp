/*
 * Asks for one line of text, or a password, in a modal dialog and keeps earlier answers in the
 * settings. GetInputDlg builds a fresh TfGetInput; its GetInput fills and lays out the controls
 * and runs ShowModal, during which showEvent offers the history and makes room for a tall message,
 * and OKClick stores the answer. TInputHistory keys answers by the length of the message text, so
 * reading and storing must measure the same label. Its two parallel lists are saved through
 * CommaTextOf and read back by ItemsOfCommaText. InputLastKey tells afterwards how the dialog
 * ended.
 */
#include "ui/input_dialog.h"

#include "foundation/checkpoint_log.h"
#include "foundation/message_helpers.h"
#include "foundation/settings_store.h"

#include <algorithm>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

// 13 after OK, 27 after any other ending; set by GetInput, since its empty result alone does not
// tell a cancel from an empty answer.
int InputLastKey = 0;
TfGetInput* TfGetInput::Shown = nullptr;

namespace {

const QString HistorySection = QStringLiteral("History");

QString WrapX(const QString& S) { return QLatin1Char('X') + S + QLatin1Char('X'); }
// Text without both X marks comes back unchanged. The size test keeps a single X from counting as
// both ends, while XX is an empty list.
QString UnwrapXText(const QString& S) {
    if (S.size() >= 2 && S.startsWith(u'X') && S.endsWith(u'X')) return S.mid(1, S.size() - 2);
    return S;
}

bool NeedsQuotes(const QString& Item) {
    // An empty item has to be quoted: one empty item is written as "", while an empty text reads
    // back as no items at all.
    if (Item.isEmpty()) return true;
    for (QChar c : Item)
        if (c.unicode() <= u' ' || c == u'"' || c == u',') return true;
    return false;
}

}  // namespace

// Quotes inside an item are doubled: the three items a, b c and d"e become a,"b c","d""e".
QString CommaTextOf(const QStringList& Items) {
    QStringList parts;
    for (const QString& item : Items) {
        if (NeedsQuotes(item)) {
            QString quoted = item;
            quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
            parts << QLatin1Char('"') + quoted + QLatin1Char('"');
        } else {
            parts << item;
        }
    }
    return parts.join(u',');
}

// Blanks separate items as commas do, so a b,c gives three items; a,,b gives a, an empty item and
// b. Inside quotes both are plain text, and a quote that is never closed takes the rest of the
// text.
QStringList ItemsOfCommaText(const QString& Text) {
    QStringList items;
    qsizetype i = 0;
    const qsizetype n = Text.size();
    auto skipBlanks = [&] {
        while (i < n && Text[i].unicode() >= 1 && Text[i].unicode() <= u' ') ++i;
    };
    skipBlanks();
    while (i < n) {
        QString item;
        if (Text[i] == u'"') {
            ++i;
            while (i < n) {
                if (Text[i] == u'"') {
                    if (i + 1 < n && Text[i + 1] == u'"') {
                        item += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += Text[i++];
            }
        } else {
            while (i < n && Text[i].unicode() > u' ' && Text[i] != u',') item += Text[i++];
        }
        items << item;
        skipBlanks();
        if (i < n && Text[i] == u',') {
            ++i;
            skipBlanks();
            // A comma at the very end stands for one more empty item.
            if (i >= n) items << QString();
        }
    }
    return items;
}

TInputHistory& TInputHistory::Instance() {
    static TInputHistory history;
    return history;
}

void TInputHistory::Load() {
    if (loaded_) return;
    loaded_ = true;
    Values = ItemsOfCommaText(UnwrapXText(ReadSetting(QStringLiteral("InputHistory1"), HistorySection)));
    Lengths.clear();
    // A length that is no number becomes 0 instead of being skipped, so the pairing with Values by
    // index holds.
    for (const QString& n : ItemsOfCommaText(UnwrapXText(ReadSetting(QStringLiteral("What1"), HistorySection))))
        Lengths << n.toInt();
    // Lists of different lengths cannot be paired: both are dropped.
    if (Values.size() != Lengths.size()) {
        Values.clear();
        Lengths.clear();
    }
}

QStringList TInputHistory::ValuesFor(int Length) {
    Load();
    QStringList result;
    for (qsizetype i = 0; i < Values.size(); ++i)
        if (Lengths[i] == Length) result << Values[i];
    return result;
}

// The same text under another length is an entry of its own. Both settings are written whole and
// together, because Load drops everything when their counts differ.
void TInputHistory::Add(const QString& Value, int Length) {
    Load();
    for (qsizetype i = 0; i < Values.size(); ++i)
        if (Lengths[i] == Length && Values[i] == Value) return;
    Values << Value;
    Lengths << Length;
    QStringList lengths;
    for (int n : Lengths) lengths << QString::number(n);
    WriteSetting(QStringLiteral("InputHistory1"), WrapX(CommaTextOf(Values)), HistorySection);
    WriteSetting(QStringLiteral("What1"), WrapX(CommaTextOf(lengths)), HistorySection);
}

void TInputHistory::Forget() {
    loaded_ = false;
    Values.clear();
    Lengths.clear();
}

TfGetInput::TfGetInput(QWidget* Parent) : tZQForm(QStringLiteral("fGetInput"), Parent) {
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    setFont(font);
    BorderStyle = TFormBorderStyle::bsDialog;
    Position = TFormPosition::poScreenCenter;
    AutoLoadPosition = false;

    lbLabel = new QLabel(this);
    lbLabel->setTextFormat(Qt::PlainText);
    lbLabel->setGeometry(ScaleForDPI(8), ScaleForDPI(8), ScaleForDPI(313), ScaleForDPI(13));
    edEdit = new QComboBox(this);
    edEdit->setEditable(true);
    // Enter would otherwise put the typed text into the list; the entries come from TInputHistory
    // alone.
    edEdit->setInsertPolicy(QComboBox::NoInsert);
    edEdit->setGeometry(ScaleForDPI(8), ScaleForDPI(28), ScaleForDPI(313), ScaleForDPI(21));
    // An editable combo box is the focus proxy of its line edit, so key presses arrive here first
    // and eventFilter can act on them.
    edEdit->installEventFilter(this);
    edStdEdit = new QLineEdit(this);
    edStdEdit->setGeometry(edEdit->geometry());
    edStdEdit->hide();
    OK = new TZQButton(this);
    OK->setText(QStringLiteral("&OK"));
    OK->setDefault(true);
    OK->SetBounds(ScaleForDPI(8), ScaleForDPI(60), ScaleForDPI(75), ScaleForDPI(25));
    Abbrechen = new TZQButton(this);
    Abbrechen->SetBounds(ScaleForDPI(246), ScaleForDPI(60), ScaleForDPI(75), ScaleForDPI(25));
    Label1 = new QLabel(this);
    Label1->setTextFormat(Qt::PlainText);
    Label1->move(ScaleForDPI(8), ScaleForDPI(92));
    cbOne = new QCheckBox(this);
    cbTwo = new QCheckBox(this);
    rbOne = new QRadioButton(this);
    rbTwo = new QRadioButton(this);
    rbOne->setFocusPolicy(Qt::NoFocus);
    rbTwo->setFocusPolicy(Qt::NoFocus);
    for (QWidget* w : std::initializer_list<QWidget*>{cbOne, cbTwo, rbOne, rbTwo}) w->hide();
    resize(ScaleForDPI(329), ScaleForDPI(94));

    connect(OK, &QPushButton::clicked, this, [this] {
        OKClick();
        accept();
    });
    connect(Abbrechen, &QPushButton::clicked, this, &QDialog::reject);
    // The component names language files and the text export address.
    lbLabel->setObjectName(QStringLiteral("lbLabel"));
    edEdit->setObjectName(QStringLiteral("edEdit"));
    edStdEdit->setObjectName(QStringLiteral("edStdEdit"));
    OK->setObjectName(QStringLiteral("OK"));
    Abbrechen->setObjectName(QStringLiteral("Abbrechen"));
    Label1->setObjectName(QStringLiteral("Label1"));
    cbOne->setObjectName(QStringLiteral("cbOne"));
    cbTwo->setObjectName(QStringLiteral("cbTwo"));
    rbOne->setObjectName(QStringLiteral("rbOne"));
    rbTwo->setObjectName(QStringLiteral("rbTwo"));
    DoCreate();
}

TfGetInput::~TfGetInput() {
    if (Shown == this) Shown = nullptr;
}

// pOpt1 and pOpt2 carry the options' start states in and, after OK only, the chosen states out; a
// null pOpt1 hides both options. A MaxLen of 0 or less sets no limit. Positions are worked out
// from where the constructor left the controls, so a second call on the same dialog would start
// from moved ones.
QString TfGetInput::GetInput(const QString& Msg, int MaxLen, const QString& DefaultText, const QString& SubMsg,
                             const QString& Opt1, const QString& Opt2, bool* pOpt1, bool* pOpt2, bool Radios) {
    password_ = InputPasswordMode;
    if (password_) {
        edStdEdit->setEchoMode(QLineEdit::Password);
        if (MaxLen > 0) edStdEdit->setMaxLength(MaxLen);
        edStdEdit->setText(DefaultText);
    } else {
        if (MaxLen > 0) edEdit->lineEdit()->setMaxLength(MaxLen);
        edEdit->setEditText(DefaultText);
    }
    if (Msg.contains(u'\r')) lbLabel->setWordWrap(false);
    lbLabel->setText(Msg);
    if (Msg.contains(u'\r')) lbLabel->adjustSize();
    setWindowTitle(QStringLiteral("Please specify:"));
    Abbrechen->setText(QStringLiteral("&Cancel"));
    if (MaxLen > 199 && ScreenInfo().VirtualDesktop().width() > 1023) resize(ScaleForDPI(656), height());

    Label1->setText(SubMsg);
    Label1->adjustSize();
    // right() and bottom() name the last pixel inside, hence the + 1; 5 is the margin. Unscaled, a
    // SubMsg 13 high at y 92 has its bottom at 104, so a height of 94 grows to 110.
    if (!SubMsg.isEmpty())
        resize(std::max(width(), Label1->geometry().right() + 1 + 5), std::max(height(), Label1->geometry().bottom() + 1 + 5));

    QAbstractButton* one = Radios ? static_cast<QAbstractButton*>(rbOne) : cbOne;
    QAbstractButton* two = Radios ? static_cast<QAbstractButton*>(rbTwo) : cbTwo;
    if (pOpt1) {
        one->setText(Opt1);
        one->setChecked(*pOpt1);
        one->adjustSize();
        // The option is placed below the Cancel button while that still stands in its old row; the
        // button then comes down to the option's row.
        one->move(ScaleForDPI(8), Abbrechen->y() + Abbrechen->height() + ScaleForDPI(6));
        one->show();
        // The buttons move to the right-hand column beside the options.
        Abbrechen->move(Abbrechen->x(), one->y());
        OK->SetBounds(Abbrechen->x() + 1, one->y() - ScaleForDPI(9) - OK->Height() - 2 + 1, Abbrechen->width() - 2, OK->Height());
        // Taken from OK's new place, so OK has to be moved first. Both fields are narrowed,
        // because showEvent decides later which one is seen.
        const int editWidth = OK->x() - ScaleForDPI(12) - edEdit->x();
        edEdit->resize(editWidth, edEdit->height());
        edStdEdit->resize(editWidth, edStdEdit->height());
        QWidget* last = one;
        if (pOpt2) {
            two->setText(Opt2);
            two->setChecked(*pOpt2);
            two->adjustSize();
            two->move(ScaleForDPI(8), one->y() + one->height() + ScaleForDPI(4));
            two->show();
            last = two;
        }
        resize(width(), std::max(height(), last->geometry().bottom() + 1 + 5));
    }

    const int result = ShowModal();
    if (result != QDialog::Accepted) {
        InputLastKey = 27;
        return QString();
    }
    if (pOpt1) *pOpt1 = one->isChecked();
    if (pOpt2) *pOpt2 = two->isChecked();
    InputLastKey = 13;
    return password_ ? edStdEdit->text() : edEdit->currentText();
}

void TfGetInput::showEvent(QShowEvent* Event) {
    tZQForm::showEvent(Event);
    Shown = this;
    if (password_) {
        edEdit->hide();
        edStdEdit->show();
        edStdEdit->setFocus();
    } else {
        // clear() also empties the edit text, and adding items to an empty combo box selects the
        // first; the text is therefore saved here, and the index reset before it is put back.
        const QString text = edEdit->currentText();
        edEdit->clear();
        edEdit->addItems(TInputHistory::Instance().ValuesFor(int(lbLabel->text().size())));
        edEdit->setCurrentIndex(-1);
        edEdit->setEditText(text);
        edEdit->setFocus();
    }
    // Unscaled, a label 13 high at y 8 ends 7 above the field at y 28, which gives 0 and moves
    // nothing; a label 39 high gives 46 + 1 + 7 - 28 = 26, and the controls below shift by that. A
    // second show finds 0 again.
    const int overlap = lbLabel->geometry().bottom() + 1 + ScaleForDPI(7) - edEdit->y();
    if (overlap > 0) {
        for (QWidget* w : std::initializer_list<QWidget*>{edEdit, edStdEdit, OK, Abbrechen, Label1, cbOne, cbTwo, rbOne, rbTwo})
            w->move(w->x(), w->y() + overlap);
        resize(width(), height() + overlap);
    }
    resize(std::max(width(), lbLabel->geometry().right() + 1 + ScaleForDPI(10)), height());
    FlashWhenInactive();
}

void TfGetInput::hideEvent(QHideEvent* Event) {
    if (Shown == this) Shown = nullptr;
    tZQForm::hideEvent(Event);
}

bool TfGetInput::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == edEdit && Event->type() == QEvent::KeyPress && edEdit->count() > 0) {
        const int key = static_cast<QKeyEvent*>(Event)->key();
        const int last = edEdit->count() - 1;
        // Index -1, typed text with no item chosen, counts as the top, so Up goes to the last
        // entry. Down from -1 is left to the combo box.
        if (key == Qt::Key_Up && edEdit->currentIndex() <= 0) {
            edEdit->setCurrentIndex(last);
            return true;
        }
        if (key == Qt::Key_Down && edEdit->currentIndex() == last) {
            edEdit->setCurrentIndex(0);
            return true;
        }
    }
    return tZQForm::eventFilter(Watched, Event);
}

void TfGetInput::OKClick() {
    // A password is not put into the history, which goes to the settings.
    if (password_) return;
    TInputHistory::Instance().Add(edEdit->currentText(), int(lbLabel->text().size()));
}

QString GetInputDlg(const QString& Msg, int MaxLen, const QString& DefaultText, const QString& SubMsg,
                    const QString& Opt1, const QString& Opt2, bool* pOpt1, bool* pOpt2, bool Radios, bool& Cancelled) {
    InputLastKey = 13;
    TfGetInput dialog;
    const QString text = dialog.GetInput(Msg, MaxLen, DefaultText, SubMsg, Opt1, Opt2, pOpt1, pOpt2, Radios);
    Cancelled = dialog.result() != QDialog::Accepted;
    return text;
}
