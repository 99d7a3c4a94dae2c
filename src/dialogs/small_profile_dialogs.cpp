/*
 * Builds five small dialogs in code: each constructor creates and names its widgets, stacks them
 * in one column, wires the buttons to done() with a result code and calls DoCreate last. The move,
 * path and command dialogs keep their values only in their public widgets, so these have to be
 * filled before showing and read afterwards. The network dialog instead copies between its widgets
 * and two records, with WriteSettings before showing and ReadSettings afterwards. The four-text
 * dialog runs itself: GetInput fills it, shows it and copies the texts out on OK, and
 * GetFourInputs wraps that in a dialog made for one call.
 */
#include "dialogs/small_profile_dialogs.h"

#include "foundation/basics.h"
#include "foundation/generic_texts.h"
#include "foundation/remote_path.h"
#include "ui/input_dialog.h"
#include "ui/text_dialog.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QShowEvent>
#include <QVBoxLayout>
#include <memory>

// ---- Move settings

TFMoveSettings::TFMoveSettings(QWidget* Parent) : tZQForm(QStringLiteral("FMoveSettings"), Parent) {
    setWindowTitle(QStringLiteral("Move Settings"));
    BorderStyle = TFormBorderStyle::bsDialog;
    Position = TFormPosition::poScreenCenter;
    auto* outer = new QVBoxLayout(this);
    lbHead = NewLabel(this, QStringLiteral("lbHead"),
                      QStringLiteral("These settings apply only to the mode Move Files. Overwriting destination files "
                                     "can be combined with keeping multiple versions or with moving overwritten files "
                                     "into the trash."),
                      true);
    // A font size in points takes more pixels on a denser screen. Above 120 pixels per inch the
    // long heading therefore drops to 6 points; at exactly 120 it keeps its normal font.
    if (ScreenInfo().PixelsPerInch() > 120) {
        QFont f = lbHead->font();
        f.setPointSize(6);
        lbHead->setFont(f);
    }
    // The order of the texts fixes the item index, 0 for leaving the files untouched up to 3 for
    // deleting from the source. Moving an entry changes the meaning of an index held elsewhere.
    rgConflict = new TItemRadioGroup(QStringLiteral("rgConflict"),
                                     QStringLiteral(" If a file already exists on the destination side: "),
                                     {QStringLiteral("Leave the files untouched"),
                                      QStringLiteral("Overwrite destination file if identical or older"),
                                      QStringLiteral("Rename the source file before moving it"),
                                      QStringLiteral("Delete identical or older files from source")},
                                     this);
    // Starts on the choice that neither overwrites, renames nor deletes, so there is a selection
    // even when no other index is set before the dialog shows.
    rgConflict->SetItemIndex(0);
    cbMoveByCopying = NewCheckBox(this, QStringLiteral("cbMoveByCopying"),
                                  QStringLiteral("Move by Copying, then Deleting the Source File"));
    lbMoveByCopying = NewLabel(this, QStringLiteral("lbMoveByCopying"),
                               QStringLiteral("(This helps inheriting the permissions from the destination folder)."));
    btOK = NewButton(this, QStringLiteral("btOK"), QStringLiteral("OK"));
    btOK->setDefault(true);
    outer->addWidget(lbHead);
    outer->addWidget(rgConflict);
    outer->addWidget(cbMoveByCopying);
    outer->addWidget(lbMoveByCopying);
    outer->addLayout(ButtonRow({btOK}));
    connect(btOK, &QPushButton::clicked, this, [this] { done(mrOk); });
    DoCreate();
}

// Escape ends here and does not reach the base class, so it gives mrOk like the button. Other keys
// keep the base form's handling.
void TFMoveSettings::keyPressEvent(QKeyEvent* Event) {
    // OK is also the cancel button: Escape presses it.
    if (Event->key() == Qt::Key_Escape) {
        // click() sends the clicked signal, so the key takes the same path as the mouse and the
        // result code stays in one place, the handler connected in the constructor.
        btOK->click();
        return;
    }
    tZQForm::keyPressEvent(Event);
}

// ---- More paths

TFMorePaths::TFMorePaths(QWidget* Parent) : tZQForm(QStringLiteral("FMorePaths"), Parent) {
    setWindowTitle(QStringLiteral("More Paths"));
    BorderStyle = TFormBorderStyle::bsDialog;
    Position = TFormPosition::poScreenCenter;
    auto* outer = new QVBoxLayout(this);
    lbHead = NewLabel(this, QStringLiteral("lbHead"),
                      QStringLiteral("When copying from left to right, you can choose an intermediate path for the "
                                     "right side. The right path is updated only when the synchronization to the "
                                     "intermediate path succeeded."),
                      true);
    lbIntermediate = NewLabel(this, QStringLiteral("lbIntermediate"), QStringLiteral("Intermediate Location:"));
    edRightPath = NewEdit(this, QStringLiteral("edRightPath"), {}, 255);
    cbContinueAfterInterimIncomplete =
        NewCheckBox(this, QStringLiteral("cbContinueAfterInterimIncomplete"),
                    QStringLiteral("Continue copying to final destination even if copying to \r\nintermediate location "
                                   "is incomplete"));
    btOK = NewButton(this, QStringLiteral("btOK"), QStringLiteral("OK"));
    btOK->setDefault(true);
    btCancel = NewButton(this, QStringLiteral("btCancel"), QStringLiteral("Cancel"));
    outer->addWidget(lbHead);
    outer->addWidget(lbIntermediate);
    outer->addWidget(edRightPath);
    outer->addWidget(cbContinueAfterInterimIncomplete);
    outer->addLayout(ButtonRow({btOK, btCancel}));
    // Both buttons only end the dialog with a code. The edited text stays in the widgets after
    // Cancel too, so the code decides whether it may be used.
    connect(btOK, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(btCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    DoCreate();
}

// The base class handles the event first, then the cursor goes to the only text field. This
// happens at each show, also when the same dialog object is shown again.
void TFMorePaths::showEvent(QShowEvent* Event) {
    tZQForm::showEvent(Event);
    edRightPath->setFocus();
}

// ---- Execute before / after

TFExecuteBeforeAfter::TFExecuteBeforeAfter(QWidget* Parent) : tZQForm(QStringLiteral("FExecuteBeforeAfter"), Parent) {
    setWindowTitle(QStringLiteral("Execute before / after"));
    BorderStyle = TFormBorderStyle::bsDialog;
    Position = TFormPosition::poScreenCenter;
    auto* outer = new QVBoxLayout(this);
    lbCommands = NewLabel(this, QStringLiteral("lbCommands"), QStringLiteral("Command lines or scripts to execute:"));
    auto* form = new QFormLayout;
    lbBefore = NewLabel(this, QStringLiteral("lbBefore"), QStringLiteral("Before:"));
    edBeforeScript = NewEdit(this, QStringLiteral("edBeforeScript"));
    lbAfter = NewLabel(this, QStringLiteral("lbAfter"), QStringLiteral("After:"));
    edAfterScript = NewEdit(this, QStringLiteral("edAfterScript"));
    // The two fields share one column of the form, so a minimum on the first also sets the least
    // width of that column.
    edBeforeScript->setMinimumWidth(420);
    form->addRow(lbBefore, edBeforeScript);
    form->addRow(lbAfter, edAfterScript);
    // The command syntax is only described here; the fields accept any text and pass it on as
    // typed. A change to the syntax has to be carried into this text by hand.
    lbHelp = NewLabel(
        this, QStringLiteral("lbHelp"),
        QStringLiteral(
            "A command is the complete path to a script, batch file or program, or RUN PROFILE followed by a profile "
            "name, or HTTP GET followed by a URL.\n"
            "With RUN PROFILE the program may or may not wait for the other profile, so chain profiles only through "
            "the After field.\n"
            "The program waits two minutes for an external command. A leading ! waits without limit, a leading # does "
            "not wait at all.\n"
            "A leading *060* adds a delay of 60 seconds after the command completed (the number gives the seconds).\n"
            "A leading & suppresses the After command when the profile's time window is over.\n"
            "Before the After command, - runs it only when an error occurred, + only on complete success, ++ only on "
            "success when something was done.\n"
            "A leading weekday list such as [135] restricts the command to those weekdays, 1 being Monday (here: "
            "Monday, Wednesday, Friday).\n"
            ":: separates several command lines with different conditions, of which only one is executed, for "
            "example: -error.bat :: ++copied.bat :: +ok.bat"),
        true);
    // A QLabel otherwise guesses from its content whether it holds rich text. Plain text keeps the
    // markers and line breaks as written.
    lbHelp->setTextFormat(Qt::PlainText);
    btOK = NewButton(this, QStringLiteral("btOK"), txtOK());
    btOK->setDefault(true);
    btCancel = NewButton(this, QStringLiteral("btCancel"), txtCancel());
    outer->addWidget(lbCommands);
    outer->addLayout(form);
    outer->addWidget(lbHelp);
    outer->addLayout(ButtonRow({btOK, btCancel}));
    connect(btOK, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(btCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    DoCreate();
}

// Puts the cursor in the Before field at each show, after the base class has done its part.
void TFExecuteBeforeAfter::showEvent(QShowEvent* Event) {
    tZQForm::showEvent(Event);
    edBeforeScript->setFocus();
}

// ---- Network connections

TFQarnNetworkConnections::TFQarnNetworkConnections(QWidget* Parent)
    : tZQForm(QStringLiteral("FQarnNetworkConnections"), Parent) {
    setWindowTitle(QStringLiteral("Network Connections"));
    BorderStyle = TFormBorderStyle::bsDialog;
    Position = TFormPosition::poScreenCenter;
    auto* outer = new QVBoxLayout(this);
    lbHead = NewLabel(this, QStringLiteral("lbHead"),
                      QStringLiteral("Up to two network connections can be made before the profile runs. They are "
                                     "needed only when the account under which the program runs cannot reach the "
                                     "network drive by itself."),
                      true);
    outer->addWidget(lbHead);
    // Builds one connection group. The widget pointers come in as references, so the same code
    // fills the members ending in 1 on the first call and those ending in 2 on the second. The
    // number also ends the object names: n = 2 gives edNetworkPath2.
    auto group = [&](int n, const QString& caption, const QString& corresponds, TCheckGroupBox*& box, QLabel*& lb,
                     QLineEdit*& path, QLineEdit*& user, QLineEdit*& password, QCheckBox*& reconnect,
                     QCheckBox*& disconnect) {
        const QString s = QString::number(n);
        box = new TCheckGroupBox(QStringLiteral("cbConnection") + s, caption, this);
        // The box is the parent of the label and the fields, which is how enableGroup reaches them
        // later without a list of names.
        lb = NewLabel(box, QStringLiteral("lbCorresponds") + s, corresponds);
        auto* form = new QFormLayout;
        path = NewEdit(box, QStringLiteral("edNetworkPath") + s, {}, 255);
        user = NewEdit(box, QStringLiteral("edUserName") + s, {}, 255);
        password = NewEdit(box, QStringLiteral("edPassword") + s, {}, 255);
        // This masks only the display. text() still returns the typed characters, and ReadSettings
        // copies those.
        password->setEchoMode(QLineEdit::Password);
        path->setMinimumWidth(300);
        form->addRow(NewLabel(box, QStringLiteral("lbNetworkPath") + s, QStringLiteral("Network Path:")), path);
        form->addRow(NewLabel(box, QStringLiteral("lbUserName") + s, QStringLiteral("User Name:")), user);
        form->addRow(NewLabel(box, QStringLiteral("lbPassword") + s, QStringLiteral("Password:")), password);
        reconnect = NewCheckBox(box, QStringLiteral("cbReconnect") + s,
                                QStringLiteral("Reconnect if an existing connection is different"));
        disconnect = NewCheckBox(box, QStringLiteral("cbDisconnect") + s, QStringLiteral("Disconnect after profile has finished"));
        box->Body()->addWidget(lb);
        box->Body()->addLayout(form);
        box->Body()->addWidget(reconnect);
        box->Body()->addWidget(disconnect);
        outer->addWidget(box);
    };
    group(1, QStringLiteral(" Make Network Connection 1 "), QStringLiteral("Corresponds to Left Path"), cbConnection1,
          lbCorresponds1, edNetworkPath1, edUserName1, edPassword1, cbReconnect1, cbDisconnect1);
    group(2, QStringLiteral(" Make Network Connection 2"), QStringLiteral("Corresponds to Right Path"), cbConnection2,
          lbCorresponds2, edNetworkPath2, edUserName2, edPassword2, cbReconnect2, cbDisconnect2);
    btOK = NewButton(this, QStringLiteral("btOK"), QStringLiteral("OK"));
    btOK->setDefault(true);
    btCancel = NewButton(this, QStringLiteral("btCancel"), QStringLiteral("Cancel"));
    outer->addLayout(ButtonRow({btOK, btCancel}));
    // Qt sends clicked for a user's click but not for a check set from code. Loading records
    // through WriteSettings thus does not fill in paths, but it has to update the enabled state
    // itself.
    connect(cbConnection1->CheckBox, &QCheckBox::clicked, this, [this] { cbConnection1Click(); });
    connect(cbConnection2->CheckBox, &QCheckBox::clicked, this, [this] { cbConnection2Click(); });
    connect(btOK, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(btCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    // Both groups must exist before this, as enableGroup uses the box pointers. It brings the
    // fields in line with the check marks from the start.
    enableGroup(1);
    enableGroup(2);
    DoCreate();
}

// Enables or greys the content of one group to match its check mark. Which is 1 for the first
// connection; any other value means the second.
void TFQarnNetworkConnections::enableGroup(int Which) {
    TCheckGroupBox* box = Which == 1 ? cbConnection1 : cbConnection2;
    // The check box is a child of the box too and must be left out: once greyed with the rest, it
    // could not be used to switch the group on again. Disabling a widget also disables what it
    // contains, so looking at direct children is enough.
    for (QWidget* w : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w != box->CheckBox) w->setEnabled(box->Checked());
}

// Common handler of both check boxes. The enabled state is updated on each call, while the path is
// suggested only when the conditions below hold.
void TFQarnNetworkConnections::connectionClick(int Which) {
    enableGroup(Which);
    TCheckGroupBox* box = Which == 1 ? cbConnection1 : cbConnection2;
    QLineEdit* path = Which == 1 ? edNetworkPath1 : edNetworkPath2;
    // Clearing the box suggests nothing, and neither does a call while the dialog is hidden. A
    // path already entered is kept, but one of blanks only counts as empty and is replaced.
    if (!isVisible() || !box->Checked() || !StripBlanks(path->text()).isEmpty()) return;
    // The host is asked at the moment of the click, so the suggestion is the path it reports then,
    // not one remembered from when the dialog was built.
    const IProfileSubDialogHost& host = ProfileSubDialogHost();
    const QString side = Which == 1 ? host.LeftPath() : host.RightPath();
    // A side for which IsRemotePath holds gives no suggestion; the field stays empty for the user
    // to fill.
    if (!IsRemotePath(side)) path->setText(side);
}

// The check boxes are public and may have been set from code since construction, which runs no
// click handler. Updating both groups here makes the fields match before the user works with them.
void TFQarnNetworkConnections::showEvent(QShowEvent* Event) {
    tZQForm::showEvent(Event);
    enableGroup(1);
    enableGroup(2);
}

void TFQarnNetworkConnections::ReadSettings(TNetworkConnection& Connection1, TNetworkConnection& Connection2) const {
    // One routine serves both connections. It captures nothing, so all it touches is in its
    // parameter list.
    auto read = [](TNetworkConnection& c, const TCheckGroupBox* box, const QLineEdit* path, const QLineEdit* user,
                   const QLineEdit* password, const QCheckBox* reconnect, const QCheckBox* disconnect) {
        c.NetworkPath = StripBlanks(path->text());
        c.Username = StripBlanks(user->text());
        c.Password = StripBlanks(password->text());
        c.Reconnect = reconnect->isChecked();
        c.Disconnect = disconnect->isChecked();
        // Uses the trimmed texts stored just above, so a password of blanks only counts as
        // missing. Example: box checked, path and user name filled, password empty gives false,
        // yet the path and user name are still stored. Loading that record again shows the texts
        // with the box unchecked.
        c.MakeConnection = box->Checked() && !c.NetworkPath.isEmpty() && !c.Username.isEmpty() && !c.Password.isEmpty();
    };
    // Path, user name and password fields have the same type, as do the two check boxes, so the
    // compiler does not notice swapped arguments. Keep the order of the parameter list.
    read(Connection1, cbConnection1, edNetworkPath1, edUserName1, edPassword1, cbReconnect1, cbDisconnect1);
    read(Connection2, cbConnection2, edNetworkPath2, edUserName2, edPassword2, cbReconnect2, cbDisconnect2);
}

void TFQarnNetworkConnections::WriteSettings(const TNetworkConnection& Connection1,
                                             const TNetworkConnection& Connection2) {
    auto write = [](const TNetworkConnection& c, TCheckGroupBox* box, QLineEdit* path, QLineEdit* user,
                    QLineEdit* password, QCheckBox* reconnect, QCheckBox* disconnect) {
        // The mark shows MakeConnection, which ReadSettings sets only for a complete entry, so it
        // can differ from the mark the user last left.
        box->SetChecked(c.MakeConnection);
        path->setText(c.NetworkPath);
        user->setText(c.Username);
        password->setText(c.Password);
        reconnect->setChecked(c.Reconnect);
        disconnect->setChecked(c.Disconnect);
    };
    write(Connection1, cbConnection1, edNetworkPath1, edUserName1, edPassword1, cbReconnect1, cbDisconnect1);
    write(Connection2, cbConnection2, edNetworkPath2, edUserName2, edPassword2, cbReconnect2, cbDisconnect2);
    // The checks above were set from code and ran no click handler, so the fields are enabled or
    // greyed here.
    enableGroup(1);
    enableGroup(2);
}

// ---- Four inputs

TfGet4Inputs::TfGet4Inputs(QWidget* Parent) : tZQForm(QStringLiteral("fGet4Inputs"), Parent) {
    BorderStyle = TFormBorderStyle::bsDialog;
    Position = TFormPosition::poScreenCenter;
    auto* outer = new QVBoxLayout(this);
    // Holds the addresses of the member pointers, since the members are still unset and the loop
    // has to assign them.
    QLabel** labels[] = {&lbLabel, &lbLabel2, &lbLabel3, &lbLabel4};
    QLineEdit** edits[] = {&edEdit, &edEdit2, &edEdit3, &edEdit4};
    for (int i = 0; i < 4; ++i) {
        // The first name has no number and the others start at 2, as in the members: i = 0 gives
        // edEdit, i = 1 gives edEdit2.
        const QString suffix = i == 0 ? QString() : QString::number(i + 1);
        *labels[i] = NewLabel(this, QStringLiteral("lbLabel") + suffix, QStringLiteral("Label"));
        *edits[i] = NewEdit(this, QStringLiteral("edEdit") + suffix);
        (*edits[i])->setMinimumWidth(360);
        outer->addWidget(*labels[i]);
        outer->addWidget(*edits[i]);
    }
    OK = NewButton(this, QStringLiteral("OK"), QStringLiteral("OK"));
    OK->setDefault(true);
    Abbrechen = NewButton(this, QStringLiteral("Abbrechen"), txtCancel());
    outer->addLayout(ButtonRow({OK, Abbrechen}));
    connect(OK, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(Abbrechen, &QPushButton::clicked, this, [this] { done(mrCancel); });
    DoCreate();
}

// Typing starts in the first of the four fields at each show.
void TfGet4Inputs::showEvent(QShowEvent* Event) {
    tZQForm::showEvent(Event);
    edEdit->setFocus();
    FlashWhenInactive();
}

void TfGet4Inputs::GetInput(const QString& Title, const QString& Msg1, const QString& Msg2, const QString& Msg3,
                            const QString& Msg4, const QString& DefaultText1, const QString& DefaultText2,
                            const QString& DefaultText3, const QString& DefaultText4, int MaxLen, QString& Result,
                            QString& OutString2, QString& OutString3, QString& OutString4) {
    setWindowTitle(Title);
    // The constructor has set the members by now, so plain copies of the pointers are enough here.
    QLineEdit* edits[] = {edEdit, edEdit2, edEdit3, edEdit4};
    QLabel* labels[] = {lbLabel, lbLabel2, lbLabel3, lbLabel4};
    const QString* msgs[] = {&Msg1, &Msg2, &Msg3, &Msg4};
    const QString* defaults[] = {&DefaultText1, &DefaultText2, &DefaultText3, &DefaultText4};
    for (int i = 0; i < 4; ++i) {
        // The limit must come before the text, as QLineEdit cuts a text to the limit in force:
        // with MaxLen 5 the default "abcdefg" appears as "abcde". Zero or less sets nothing, so a
        // limit from an earlier call on the same dialog stays.
        if (MaxLen > 0) edits[i]->setMaxLength(MaxLen);
        edits[i]->setText(*defaults[i]);
        labels[i]->setText(*msgs[i]);
    }
    // Blocks until the dialog closes. The defaults are already in the fields, so a caller may pass
    // one variable as both default and output.
    if (ShowModal() == mrOk) {
        // The texts go out as typed, with blanks at the ends kept and empty fields returned as
        // empty strings.
        Result = edEdit->text();
        OutString2 = edEdit2->text();
        OutString3 = edEdit3->text();
        OutString4 = edEdit4->text();
        InputLastKey = 13;
    } else {
        // Any result other than mrOk lands here, including the Cancel button, so 27 means not
        // confirmed rather than a certain key pressed.
        InputLastKey = 27;
    }
}

void GetFourInputs(const QString& Title, const QString& Msg1, const QString& Msg2, const QString& Msg3,
                   const QString& Msg4, const QString& DefaultText1, const QString& DefaultText2,
                   const QString& DefaultText3, const QString& DefaultText4, int MaxLen, QString& Result,
                   QString& OutString2, QString& OutString3, QString& OutString4) {
    // Starts as null so that the check below can tell whether a form was created.
    TfGet4Inputs* dialog = nullptr;
    SafeCreateForm(dialog);
    // Takes ownership before anything else can return or throw, so each way out of the function
    // frees the dialog.
    std::unique_ptr<TfGet4Inputs> owner(dialog);
    // Without a form nothing is asked: the four outputs and InputLastKey keep the values they had
    // before the call.
    if (!dialog) return;
    dialog->GetInput(Title, Msg1, Msg2, Msg3, Msg4, DefaultText1, DefaultText2, DefaultText3, DefaultText4, MaxLen,
                     Result, OutString2, OutString3, OutString4);
}
