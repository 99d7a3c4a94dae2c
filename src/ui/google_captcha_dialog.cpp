/*
 * Asks for the word shown in a JPEG picture, in a modal window with one edit field, OK and Cancel.
 * AskGoogleCaptcha builds the window for a single question, hands it the picture, runs it and
 * copies the typed text out only after OK; the constructor lays out the controls and ties the two
 * buttons to accept and reject.
 */
#include "ui/google_captcha_dialog.h"

#include <QPixmap>

#include <algorithm>

TFGoogleCaptcha::TFGoogleCaptcha(QWidget* Parent) : tZQForm(QStringLiteral("FGoogleCaptcha"), Parent) {
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    setFont(font);
    BorderStyle = TFormBorderStyle::bsDialog;
    Position = TFormPosition::poScreenCenter;
    AutoLoadPosition = false;
    setWindowTitle(QStringLiteral("Google Account Login"));

    imCaptcha = new QLabel(this);
    imCaptcha->setObjectName(QStringLiteral("imCaptcha"));
    imCaptcha->setAlignment(Qt::AlignCenter);
    imCaptcha->setGeometry(ScaleForDPI(16), ScaleForDPI(8), ScaleForDPI(302), ScaleForDPI(114));
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setTextFormat(Qt::PlainText);
    Label1->setText(QStringLiteral("To confirm the login, please enter the word you see above:"));
    Label1->move(ScaleForDPI(16), ScaleForDPI(128));
    // The label takes its text width here because the window width below is derived from it:
    // unscaled, 16 + width + 16 passes the designed 333 once the text is wider than 301.
    Label1->adjustSize();
    edCaptcha = new QLineEdit(this);
    edCaptcha->setObjectName(QStringLiteral("edCaptcha"));
    edCaptcha->setGeometry(ScaleForDPI(16), ScaleForDPI(160), ScaleForDPI(121), ScaleForDPI(21));
    btOK = new TZQButton(this);
    btOK->setObjectName(QStringLiteral("btOK"));
    btOK->setText(QStringLiteral("OK"));
    btOK->setDefault(true);
    btOK->SetBounds(ScaleForDPI(62), ScaleForDPI(208), ScaleForDPI(75), ScaleForDPI(25));
    btCancel = new TZQButton(this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCancel->setText(QStringLiteral("Cancel"));
    btCancel->SetBounds(ScaleForDPI(192), ScaleForDPI(208), ScaleForDPI(75), ScaleForDPI(25));
    // The longer of the label and the designed client width decides, so the text is never cut.
    resize(std::max(ScaleForDPI(333), Label1->x() + Label1->width() + ScaleForDPI(16)), ScaleForDPI(254));

    connect(btOK, &QPushButton::clicked, this, [this] { accept(); });
    connect(btCancel, &QPushButton::clicked, this, [this] { reject(); });
    DoCreate();
}

TFGoogleCaptcha::~TFGoogleCaptcha() = default;

bool TFGoogleCaptcha::LoadPicture(const QByteArray& Image) {
    QPixmap picture;
    if (!picture.loadFromData(Image, "JPEG")) {
        // An earlier picture is taken away too, so a failed load does not leave a stale one above
        // the field.
        imCaptcha->clear();
        return false;
    }
    imCaptcha->setPixmap(picture);
    return true;
}

// The window opens whatever LoadPicture returns, and on cancel Answer keeps what it held before.
bool AskGoogleCaptcha(const QByteArray& Image, QString& Answer) {
    TFGoogleCaptcha dialog;
    dialog.LoadPicture(Image);
    dialog.edCaptcha->setFocus();
    if (dialog.ShowModal() != QDialog::Accepted) return false;
    Answer = dialog.edCaptcha->text();
    return true;
}
