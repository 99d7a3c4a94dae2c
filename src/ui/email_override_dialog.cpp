/*
 * Lets the user edit a profile's e-mail overrides and take the edits back. The constructor lays
 * out the controls and connects the buttons; each show event then runs FormShow, which copies the
 * control values into the save fields. Clear changes only the controls, so Cancel can still
 * restore the copy, while OK simply closes and leaves the controls for the caller to read. The
 * recipients edit watches its own text and trims it whenever a change makes it too long.
 */
#include "ui/email_override_dialog.h"

#include "foundation/basics.h"
#include "foundation/generic_texts.h"
#include "ui/destination_caching_dialog.h"
#include "ui/text_dialog.h"

#include <QTextCursor>

namespace {

QCheckBox* emailOverrideDialogMakeBox(QWidget* Parent, const QString& Name, const QString& Caption, int Top) {
    auto* b = new QCheckBox(Caption, Parent);
    b->setObjectName(Name);
    b->setGeometry(16, Top, 340, 20);
    return b;
}

}  // namespace

// Tab moves on to the next control instead of typing a tab character among the recipients. The
// length is checked after each change, so typing, pasting and setting text from code are all
// covered.
TRecipientsEdit::TRecipientsEdit(QWidget* Parent) : QPlainTextEdit(Parent) {
    setTabChangesFocus(true);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { enforceMaxLength(); });
}

// Takes the excess out just before the cursor, where new text normally ends. With 250 characters
// and 10 more pasted at position 100, the size is 260 and the cursor 110; excess is 7, cut is 103,
// and 103 + 150 = 253 characters remain.
void TRecipientsEdit::enforceMaxLength() {
    // setPlainText below emits textChanged again, which would re-enter this method before the
    // cursor is back in place.
    if (enforcing_) return;
    const QString text = toPlainText();
    if (text.size() <= MaxLength) return;
    enforcing_ = true;
    // What was typed last goes: the text before the cursor loses its end.
    QTextCursor cursor = textCursor();
    const int pos = cursor.position();
    const int excess = int(text.size()) - MaxLength;
    // With the cursor closer to the start than the excess, cut stops at 0. At position 3 with an
    // excess of 7 only 3 characters go here, and the length check below takes the other 4 from the
    // end.
    const int cut = std::max(0, pos - excess);
    QString kept = text.left(cut) + text.mid(pos);
    if (kept.size() > MaxLength) kept = kept.left(MaxLength);
    setPlainText(kept);
    // setPlainText leaves the cursor at the start, so a new one is fetched and put where the cut
    // was made. Replacing the whole text also empties the undo history.
    cursor = textCursor();
    cursor.setPosition(std::min(cut, int(kept.size())));
    setTextCursor(cursor);
    enforcing_ = false;
}

TFOverrideEmailSettings::TFOverrideEmailSettings(QWidget* Parent)
    : tZQForm(QStringLiteral("FOverrideEmailSettings"), Parent) {
    setWindowTitle(QStringLiteral("Override Email Settings"));
    BorderStyle = TFormBorderStyle::bsSizeable;
    Position = TFormPosition::poScreenCenter;
    CanVaryWindowSize = false;
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(8);
    setFont(f);

    Label1 = new QLabel(QStringLiteral("For This Profile,"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->move(16, 12);
    Label1->adjustSize();
    cbNoEmail = emailOverrideDialogMakeBox(this, QStringLiteral("cbNoEmail"), QStringLiteral("&No Email"), 36);
    cbNoLogFiles = emailOverrideDialogMakeBox(this, QStringLiteral("cbNoLogFiles"), QStringLiteral("Do Not Attach &Log Files"), 60);
    cbEmailAlways = emailOverrideDialogMakeBox(this, QStringLiteral("cbEmailAlways"), QStringLiteral("Email Always"), 84);
    cbOnlyWhenError =
        emailOverrideDialogMakeBox(this, QStringLiteral("cbOnlyWhenError"), QStringLiteral("Send Only When an &Error Has Occurred"), 108);
    cbEmailIfNothing =
        emailOverrideDialogMakeBox(this, QStringLiteral("cbEmailIfNothing"), QStringLiteral("Send Email When Nothing Was To Be Done"), 132);
    cbNoDriveMissingEmail =
        emailOverrideDialogMakeBox(this, QStringLiteral("cbNoDriveMissingEmail"),
                QStringLiteral("No Email When Drive With Specified Volume Label  Not Found"), 156);
    cbIncludeCopiedFiles = emailOverrideDialogMakeBox(this, QStringLiteral("cbIncludeCopiedFiles"),
                                   QStringLiteral("Include List Of Copied Files And Other Actions"), 180);
    // The grey state has to be a third value, since both checked and unchecked are overrides of
    // their own.
    cbIncludeCopiedFiles->setTristate(true);
    cbIncludeCopiedFiles->setCheckState(Qt::PartiallyChecked);

    Label2 = new QLabel(QStringLiteral("Override &Recipients (one per line, or leave empty):"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->move(16, 212);
    Label2->adjustSize();
    edRecipients = new TRecipientsEdit(this);
    edRecipients->setObjectName(QStringLiteral("edRecipients"));
    edRecipients->setGeometry(16, 230, 338, 130);
    // The buddy makes the label's Alt+R shortcut move the focus to the edit, which has no caption
    // of its own.
    Label2->setBuddy(edRecipients);
    cbAddRecipients = emailOverrideDialogMakeBox(this, QStringLiteral("cbAddRecipients"),
                              QStringLiteral("Send To Both These And the Global Recipients"), 368);

    btClear = new QPushButton(QStringLiteral("Clear"), this);
    btClear->setObjectName(QStringLiteral("btClear"));
    btClear->setGeometry(16, 410, 75, 25);
    // Without this, Clear would become the default button while it has the focus, and Enter would
    // press it instead of OK.
    btClear->setAutoDefault(false);
    btOK = new QPushButton(QStringLiteral("&OK"), this);
    btOK->setObjectName(QStringLiteral("btOK"));
    btOK->setGeometry(192, 410, 75, 25);
    btOK->setDefault(true);
    btCancel = new TZQButton(this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCancel->setText(QStringLiteral("&Cancel"));
    btCancel->SetBounds(280, 411, 75, 23);
    btCancel->setAutoDefault(false);

    // A font that draws wider than the designed one widens the dialog instead of cutting captions.
    resize(FitControlsToCaptions(this, 370), 451);

    connect(btClear, &QPushButton::clicked, this, [this] { btClearClick(); });
    connect(btOK, &QPushButton::clicked, this, [this] { done(mrOk); });
    // The old values go back before the dialog closes, so a caller reading the controls afterwards
    // finds them unchanged.
    connect(btCancel, &QPushButton::clicked, this, [this] {
        btCancelClick();
        done(mrCancel);
    });
    DoCreate();
}

// Takes the snapshot that btCancelClick restores, so the controls must be filled before the dialog
// is shown. An override box added to the dialog needs a line here, in btClearClick and in
// btCancelClick.
void TFOverrideEmailSettings::FormShow() {
    saveNoEmail = cbNoEmail->isChecked();
    saveNoLogFiles = cbNoLogFiles->isChecked();
    saveOnlyWhenError = cbOnlyWhenError->isChecked();
    saveEmailAlways = cbEmailAlways->isChecked();
    saveEmailIfNothing = cbEmailIfNothing->isChecked();
    saveAddRecipients = cbAddRecipients->isChecked();
    saveNoDriveMissingEmail = cbNoDriveMissingEmail->isChecked();
    saveEmailFilesOverride = cbIncludeCopiedFiles->checkState();
    saveRecip = edRecipients->toPlainText();
    // The button captions set in the constructor are replaced on showing by the shared texts.
    btOK->setText(txtOK());
    btCancel->setText(txtCancel());
    cbNoEmail->setFocus();
}

// The dialog stays open and the save fields are left alone, so Cancel still undoes a Clear.
void TFOverrideEmailSettings::btClearClick() {
    for (QCheckBox* b : {cbNoEmail, cbNoLogFiles, cbEmailAlways, cbOnlyWhenError, cbEmailIfNothing,
                         cbNoDriveMissingEmail, cbAddRecipients})
        b->setChecked(false);
    edRecipients->clear();
    // For this box the neutral state is grey; unchecking it would itself be an override.
    cbIncludeCopiedFiles->setCheckState(Qt::PartiallyChecked);
}

void TFOverrideEmailSettings::btCancelClick() {
    cbNoEmail->setChecked(saveNoEmail);
    cbNoLogFiles->setChecked(saveNoLogFiles);
    cbOnlyWhenError->setChecked(saveOnlyWhenError);
    cbEmailAlways->setChecked(saveEmailAlways);
    cbEmailIfNothing->setChecked(saveEmailIfNothing);
    cbAddRecipients->setChecked(saveAddRecipients);
    cbNoDriveMissingEmail->setChecked(saveNoDriveMissingEmail);
    cbIncludeCopiedFiles->setCheckState(saveEmailFilesOverride);
    edRecipients->setPlainText(TrimBlanks(saveRecip));
}

void TFOverrideEmailSettings::showEvent(QShowEvent* Event) {
    tZQForm::showEvent(Event);
    FormShow();
}
