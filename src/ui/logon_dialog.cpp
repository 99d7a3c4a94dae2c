/*
 * Asks for account credentials in one fixed-size dialog that two functions fill, arrange, show and
 * read back; they write to the caller's variables only after OK. Both show it through DoShowModal,
 * which registers the dialog and undoes that however the modal call ends. A one-second timer,
 * running only while the dialog is shown, brings it to the top now and then and, with UseTimeout,
 * counts down and closes it. Texts, layout and UseTimeout have to be set before the show, which
 * itself resets just the counter and the countdown line.
 */
#include "ui/logon_dialog.h"

#include "foundation/generic_texts.h"
#include "foundation/system_info.h"
#include "profile/app_state.h"
#include "ui/text_dialog.h"

#include <QFontMetrics>
#include <algorithm>

namespace {

constexpr int TimeoutTicks = 120;
// Counted from tick 0, so a dialog with a time-out is raised at counts 0, 30, 60 and 90, the first
// time one second after it appears.
constexpr int RaiseEveryTicks = 30;

QLabel* logonDialogMakeLabel(QWidget* Parent, const QString& Name, const QString& Text, int Left, int Top) {
    auto* l = new QLabel(Text, Parent);
    l->setObjectName(Name);
    l->move(Left, Top);
    // The labels are in no layout, so nothing else would size them to their text.
    l->adjustSize();
    return l;
}

QLineEdit* logonDialogMakeEdit(QWidget* Parent, const QString& Name, int Left, int Top) {
    auto* e = new QLineEdit(Parent);
    e->setObjectName(Name);
    e->setGeometry(Left, Top, 161, 21);
    return e;
}

const QString DesignPrompt = QStringLiteral(
    "    You can optionally specify the Log On Account for your profile here. \n"
    "\n"
    "    Normally, you would leave this dialog empty, but Log On credentials\n"
    "    may be needed to access folders or network drives. In addition,\n"
    "    you may have to specify network connection details in your profiles.");

// The prompt keeps its fixed size: a font that draws wider than the designed one is made smaller
// until the longest line and all lines fit.
void fitPrompt(QLabel* Label) {
    QFont f = Label->font();
    const QStringList lines = Label->text().split(QLatin1Char('\n'));
    // Eight steps of half a point take at most 4 points off, from 8 down to 4. If no step fits,
    // the last size is used all the same.
    for (int step = 0; step < 8; ++step) {
        QFontMetrics fm(f);
        int widest = 0;
        for (const QString& line : lines) widest = std::max(widest, fm.horizontalAdvance(line));
        if (widest <= Label->width() - 4 && fm.lineSpacing() * int(lines.size()) <= Label->height()) break;
        f.setPointSizeF(f.pointSizeF() - 0.5);
    }
    Label->setFont(f);
    // Switched on after measuring, which counts unwrapped lines; a line still too wide then wraps
    // instead of being clipped.
    Label->setWordWrap(true);
}

}  // namespace

TFUserAccount::TFUserAccount(QWidget* Parent) : tZQForm(QStringLiteral("FUserAccount"), Parent) {
    setWindowTitle(QStringLiteral("Log On Information"));
    BorderStyle = TFormBorderStyle::bsDialog;
    Position = TFormPosition::poScreenCenter;
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(8);
    // Set before the children are created; they inherit it from the dialog.
    setFont(f);
    setFixedSize(426, 241);

    Label4 = new QFrame(this);
    Label4->setObjectName(QStringLiteral("Label4"));
    Label4->setGeometry(6, 5, 13, 84);
    // Without this a child widget does not paint its own Window colour.
    Label4->setAutoFillBackground(true);
    QPalette grey = Label4->palette();
    grey.setColor(QPalette::Window, QColor(0xA0, 0xA0, 0xA0));
    Label4->setPalette(grey);

    Label3 = new QLabel(DesignPrompt, this);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setGeometry(20, 5, 387, 84);
    Label3->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Label3->setAutoFillBackground(true);
    QPalette light = Label3->palette();
    // The design colour 16311512 is stored blue-green-red.
    light.setColor(QPalette::Window, QColor(16311512 & 0xFF, (16311512 >> 8) & 0xFF, (16311512 >> 16) & 0xFF));
    Label3->setPalette(light);
    fitPrompt(Label3);

    Label2 = logonDialogMakeLabel(this, QStringLiteral("Label2"), QStringLiteral("User Name:"), 35, 110);
    edUser = logonDialogMakeEdit(this, QStringLiteral("edUser"), 120, 106);
    Label5 = logonDialogMakeLabel(this, QStringLiteral("Label5"), QStringLiteral("Domain:"), 35, 137);
    edDomain = logonDialogMakeEdit(this, QStringLiteral("edDomain"), 120, 132);
    Label1 = logonDialogMakeLabel(this, QStringLiteral("Label1"), QStringLiteral("(usually blank)"), 292, 137);
    Label6 = logonDialogMakeLabel(this, QStringLiteral("Label6"), QStringLiteral("Password:"), 35, 162);
    edPassword = logonDialogMakeEdit(this, QStringLiteral("edPassword"), 120, 159);
    edPassword->setEchoMode(QLineEdit::Password);
    // The property takes a character code; 42 is the asterisk.
    edPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    setTabOrder(edUser, edDomain);
    setTabOrder(edDomain, edPassword);

    cbSavePassword = new QCheckBox(QStringLiteral("Save User Name And Password"), this);
    cbSavePassword->setObjectName(QStringLiteral("cbSavePassword"));
    // Lies in the row of the password edit (161 against 159), so both cannot show in the full
    // layout. AskLogOnInformation hides the box, AskUserAndPassword moves the password up.
    cbSavePassword->move(120, 161);
    cbSavePassword->adjustSize();
    cbSavePassword->setChecked(true);

    lbSeconds = logonDialogMakeLabel(this, QStringLiteral("lbSeconds"), QString(), 35, 185);
    // Sized by hand, because fitting it to its empty text would leave no room for the countdown.
    lbSeconds->resize(380, 16);

    btOK = new QPushButton(QStringLiteral("OK"), this);
    btOK->setObjectName(QStringLiteral("btOK"));
    btOK->setGeometry(120, 204, 75, 25);
    btOK->setDefault(true);
    btCancel = new TZQButton(this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCancel->setText(QStringLiteral("Cancel"));
    btCancel->SetBounds(207, 205, 75, 23);
    connect(btOK, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(btCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // Only configured here; showEvent starts the timer and hideEvent stops it.
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    DoCreate();
}

QString TFUserAccount::CountDownText(int Seconds) {
    return txtHINWEISin() + QString::number(Seconds) + QStringLiteral(" seconds, this dialog will close automatically.");
}

int TFUserAccount::DoShowModal() {
    RememberVisibility();
    QObject* previous = CurrentModalDialog();
    SetCurrentModalDialog(this);
    // The destructor runs when ShowModal returns or throws. Putting back the previous dialog, not
    // null, keeps an outer modal dialog registered when this one is opened from it.
    struct TPutBack {
        QObject* previous;
        ~TPutBack() {
            SetCurrentModalDialog(previous);
            RestoreRememberedVisibility();
        }
    } putBack{previous};
    return ShowModal();
}

void TFUserAccount::FormShow() {
    // With the user name already known, typing can start at the password.
    if (!edUser->text().isEmpty() && edPassword->text().isEmpty()) edPassword->setFocus();
    // Gives a dialog that is shown again its full time.
    Counter = 0;
    lbSeconds->clear();
}

void TFUserAccount::Timer1Timer() {
    if (!isVisible()) return;
    if (Counter % RaiseEveryTicks == 0) {
        raise();
        activateWindow();
        ++TimesBroughtToTop;
    }
    ++Counter;
    // Ends the tick here for a dialog without a time-out, so the shutdown test below applies only
    // to dialogs with one.
    if (!UseTimeout) return;
    if (Counter >= TimeoutTicks) {
        lbSeconds->hide();
    } else {
        // The first tick shows 119 seconds and the 119th shows 1; the 120th hides the line and
        // closes the dialog.
        lbSeconds->setText(CountDownText(TimeoutTicks - Counter));
        lbSeconds->show();
    }
    // mrIgnore is not mrOk, so both asking functions treat it like a cancel. Shutdown is noticed
    // at the next tick, up to a second late.
    if (Counter >= TimeoutTicks || AppState().ShuttingDown.load()) done(mrIgnore);
}

void TFUserAccount::showEvent(QShowEvent* Event) {
    tZQForm::showEvent(Event);
    // Resets Counter before the timer starts, so no tick counts on from an earlier show.
    FormShow();
    Timer1->start();
}

void TFUserAccount::hideEvent(QHideEvent* Event) {
    Timer1->stop();
    tZQForm::hideEvent(Event);
}

bool AskLogOnInformation(QString& User, QString& Domain, QString& Password, bool UseTimeout, const QString& Prompt) {
    TFUserAccount dialog;
    dialog.edUser->setText(User);
    dialog.edDomain->setText(Domain);
    dialog.edPassword->setText(Password);
    dialog.cbSavePassword->hide();
    dialog.btOK->setText(QStringLiteral("OK"));
    dialog.btCancel->setText(QStringLiteral("Cancel"));
    if (!Prompt.isEmpty()) {
        dialog.Label3->setText(Prompt);
        // Starts from the size the constructor's fit left, so a shorter prompt does not get a
        // larger font back.
        fitPrompt(dialog.Label3);
    }
    dialog.UseTimeout = UseTimeout;
    if (dialog.DoShowModal() != mrOk) return false;
    User = dialog.edUser->text().trimmed();
    Domain = dialog.edDomain->text().trimmed();
    // Not trimmed, since blanks can be part of a password.
    Password = dialog.edPassword->text();
    return true;
}

bool AskUserAndPassword(QString& User, QString& Password, const QString& Prompt, bool UseTimeout, bool SaveEnabled,
                        bool* SavePassword) {
    TFUserAccount dialog;
    dialog.edUser->setText(User);
    dialog.edPassword->setText(Password);
    dialog.btOK->setText(QStringLiteral("OK"));
    dialog.btCancel->setText(QStringLiteral("Cancel"));
    if (!Prompt.isEmpty()) {
        dialog.Label3->setText(Prompt);
        fitPrompt(dialog.Label3);
    }
    dialog.UseTimeout = UseTimeout;
    // The password row takes the place of the domain row, its edit going from 159 to 132, which
    // frees the space where the save box lies. The positions are read from the domain widgets,
    // which are then hidden.
    dialog.Label6->move(dialog.Label6->x(), dialog.Label5->y());
    dialog.edPassword->move(dialog.edPassword->x(), dialog.edDomain->y());
    dialog.edDomain->hide();
    dialog.Label5->hide();
    dialog.Label1->hide();
    dialog.cbSavePassword->setVisible(SavePassword != nullptr);
    // A greyed box keeps its check mark, so after OK *SavePassword is true even with SaveEnabled
    // false.
    dialog.cbSavePassword->setEnabled(SaveEnabled);
    dialog.cbSavePassword->setChecked(true);
    if (dialog.DoShowModal() != mrOk) return false;
    User = dialog.edUser->text().trimmed();
    Password = dialog.edPassword->text();
    // Written only after OK; on a cancel or time-out the caller's flag keeps its value, as User
    // and Password do.
    if (SavePassword) *SavePassword = dialog.cbSavePassword->isChecked();
    return true;
}
