/*
 * Implements five dialogs around profiles: export options, compression and encryption, a prompt
 * for two texts, a tool for editing several profiles, and the choice of profiles to import. They
 * follow one pattern: the constructor builds the controls, click handlers keep dependent boxes
 * consistent, and the caller reads or receives the result after acceptance. Two free functions,
 * EditEncryptionSettings and AskTwoInputs, wrap a whole round from filling the dialog to storing
 * the answer. The prompt for two texts also shares a history kept in the settings, and the import
 * dialog passes the real work to its Import object.
 */
#include "dialogs/export_dialogs.h"

#include "app/app_profile.h"
#include "app/sync_main.h"
#include "dialogs/profile_form_transfer.h"

#include "foundation/ini_value_escaping.h"
#include "foundation/localization.h"
#include "foundation/message_helpers.h"
#include "foundation/password_scrambling.h"
#include "foundation/settings_store.h"
#include "foundation/system_info.h"
#include "ui/input_dialog.h"
#include "ui/logon_dialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// The new widget belongs to Parent, which deletes it. Name is read as Latin-1 and becomes the
// object name.
QCheckBox* box(QWidget* Parent, const char* Name, const QString& Caption, bool Checked) {
    auto* b = new QCheckBox(Caption, Parent);
    b->setObjectName(QString::fromLatin1(Name));
    b->setChecked(Checked);
    return b;
}

QPushButton* button(QWidget* Parent, const char* Name, const QString& Caption) {
    auto* b = new QPushButton(Caption, Parent);
    b->setObjectName(QString::fromLatin1(Name));
    return b;
}

QHBoxLayout* buttonRow(QPushButton* A, QPushButton* B) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(A);
    row->addWidget(B);
    return row;
}

// The main window's flag while code fills controls: click handlers then change nothing else.
bool silentChange() { return FSyncMain() && FSyncMain()->SilentChange; }

}  // namespace

// ---- Export options

TFExport::TFExport(QWidget* Parent) : QDialog(Parent) {
    setObjectName(QStringLiteral("FExport"));
    setWindowTitle(QStringLiteral("Export Profiles"));
    rgFormat = new QGroupBox(QStringLiteral(" Export Format "), this);
    rgFormat->setObjectName(QStringLiteral("rgFormat"));
    auto* formats = new QVBoxLayout(rgFormat);
    auto* group = new QButtonGroup(this);
    int index = 0;
    // Goes through the addresses of the three members so that each pointer can be assigned in the
    // loop. The position is at once caption index, object name suffix and button id, and
    // FormatIndex returns the same numbers: 0 Ini, 1 CSV, 2 XML. A change of order has to be made
    // in all these places.
    for (QRadioButton** rb : {&rbFormatIni, &rbFormatCSV, &rbFormatXML}) {
        static const char* const captions[] = {"Ini (the original native format)", "CSV File", "XML"};
        *rb = new QRadioButton(QString::fromLatin1(captions[index]), rgFormat);
        (*rb)->setObjectName(QStringLiteral("rgFormat%1").arg(index));
        group->addButton(*rb, index);
        formats->addWidget(*rb);
        ++index;
    }
    rbFormatIni->setChecked(true);
    cbSkipDefaultItems = box(this, "cbSkipDefaultItems", QStringLiteral("Export Only Values Which Are Different From the Defaults"), true);
    cbWithDescriptions = box(this, "cbWithDescriptions", QStringLiteral("Include Field Descriptions"), true);
    cbWithTypes = box(this, "cbWithTypes", QStringLiteral("Include Field Type Names"), true);
    cbWithDefaults = box(this, "cbWithDefaults", QStringLiteral("Include Field Default Values"), false);
    cbWithCategories = box(this, "cbWithCategories", QStringLiteral("Include Categories"), true);
    btOK = button(this, "btOK", QStringLiteral("OK"));
    btCancel = button(this, "btCancel", QStringLiteral("Cancel"));
    btOK->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(rgFormat);
    for (QCheckBox* b : {cbSkipDefaultItems, cbWithDescriptions, cbWithTypes, cbWithDefaults, cbWithCategories})
        layout->addWidget(b);
    layout->addLayout(buttonRow(btOK, btCancel));
    // idClicked reports clicks by the user. Checking a radio button from code does not raise it,
    // which is why SetFormatIndex and FormShow call rgFormatClick themselves.
    connect(group, &QButtonGroup::idClicked, this, [this] { rgFormatClick(); });
    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Gives -1 when no button is checked. The constructor checks Ini, and the buttons share an
// exclusive group, so one of them stays selected from then on.
int TFExport::FormatIndex() const {
    if (rbFormatCSV->isChecked()) return 1;
    if (rbFormatXML->isChecked()) return 2;
    return rbFormatIni->isChecked() ? 0 : -1;
}

void TFExport::SetFormatIndex(int Index) {
    // An index other than 1 or 2 falls back to Ini, so 0, -1 and 7 have the same effect.
    QRadioButton* rb = Index == 1 ? rbFormatCSV : Index == 2 ? rbFormatXML : rbFormatIni;
    rb->setChecked(true);
    rgFormatClick();
}

// Copies the check marks whether or not a box is enabled. With Ini selected, the greyed boxes
// still deliver their marks, for example SkipDefaultItems as true by default, so a reader of the
// options has to look at Format as well.
TExportOptions TFExport::Options() const {
    TExportOptions o;
    o.Format = FormatIndex();
    o.SkipDefaultItems = cbSkipDefaultItems->isChecked();
    o.WithDescriptions = cbWithDescriptions->isChecked();
    o.WithTypes = cbWithTypes->isChecked();
    o.WithDefaults = cbWithDefaults->isChecked();
    o.WithCategories = cbWithCategories->isChecked();
    return o;
}

// Ini greys out all five boxes, CSV enables all five, and XML enables the first four but not the
// categories. The check marks stay as they are, so switching formats back and forth loses no
// choice.
void TFExport::rgFormatClick() {
    const int i = FormatIndex();
    for (QCheckBox* b : {cbSkipDefaultItems, cbWithDescriptions, cbWithTypes, cbWithDefaults}) b->setEnabled(i != 0);
    cbWithCategories->setEnabled(i == 1);
}

void TFExport::FormShow() { rgFormatClick(); }

void TFExport::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    if (!Event->spontaneous()) FormShow();
}

// ---- Compression and encryption

TFEncryptionSettings::TFEncryptionSettings(QWidget* Parent) : tZQForm(QStringLiteral("FEncryptionSettings"), Parent) {
    setWindowTitle(QStringLiteral("Compression And Encryption"));
    lbExplanation = new QLabel(QStringLiteral("Encryption can only be used along with ZIP compression."), this);
    lbExplanation->setObjectName(QStringLiteral("lbExplanation"));
    lbExplanation->setWordWrap(true);
    lbPhrase = new QLabel(QStringLiteral("Encryption Phrase:"), this);
    edPhrase = new QLineEdit(this);
    edPhrase->setObjectName(QStringLiteral("edPhrase"));
    edPhrase->setEchoMode(QLineEdit::Password);
    lbRepeat = new QLabel(QStringLiteral("Confirm:"), this);
    edRepeat = new QLineEdit(this);
    edRepeat->setObjectName(QStringLiteral("edRepeat"));
    edRepeat->setEchoMode(QLineEdit::Password);
    cbCompression = box(this, "cbCompression", QStringLiteral("Save Space And Transfer Time With ZIP Compression"), true);
    cbEncryption = box(this, "cbEncryption", QStringLiteral("Protect Your Data With AES Encryption"), true);
    btOK = button(this, "btOK", GetLocalizedText(QStringLiteral("txtOK"), QStringLiteral("OK")));
    btCancel = button(this, "btCancel", GetLocalizedText(QStringLiteral("txtCancel"), QStringLiteral("Cancel")));
    btOK->setDefault(true);
    auto* grid = new QGridLayout;
    grid->addWidget(lbPhrase, 0, 0);
    grid->addWidget(edPhrase, 0, 1);
    grid->addWidget(lbRepeat, 1, 0);
    grid->addWidget(edRepeat, 1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(cbCompression);
    layout->addWidget(cbEncryption);
    layout->addWidget(lbExplanation);
    layout->addLayout(grid);
    layout->addLayout(buttonRow(btOK, btCancel));
    connect(cbCompression, &QCheckBox::clicked, this, [this] { cbCompressionClick(); });
    connect(cbEncryption, &QCheckBox::clicked, this, [this] { cbEncryptionClick(); });
    // Unlike the export dialog, OK is not connected to accept directly: btOKClick calls accept
    // itself once the phrase has passed.
    connect(btOK, &QPushButton::clicked, this, [this] { btOKClick(); });
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    DoCreate();
}

// With encryption off, the phrase fields are not examined and the dialog is accepted at once. With
// it on, a phrase made of blanks counts as empty. A refusal shows a message and returns, leaving
// the dialog open with its contents.
void TFEncryptionSettings::btOKClick() {
    if (cbEncryption->isChecked()) {
        const QString phrase = edPhrase->text().trimmed();
        if (phrase.isEmpty()) {
            ESCWarning(QStringLiteral("Please specify an encryption phrase and enter it twice for safety."), false);
            return;
        }
        if (phrase != edRepeat->text()) {
            ESCWarning(QStringLiteral(
                           "The encryption password phrase does not match the text entered in the \"Confirm\" field."),
                       false);
            return;
        }
    }
    accept();
}

void TFEncryptionSettings::cbCompressionClick() {
    if (silentChange()) return;
    // Encryption needs compression, so switching compression off takes encryption with it.
    // Switching it on selects encryption too; who wants compression alone then unchecks
    // encryption. setChecked emits no clicked signal, so the two handlers do not call each other.
    cbEncryption->setChecked(cbCompression->isChecked());
}

void TFEncryptionSettings::cbEncryptionClick() {
    if (silentChange()) return;
    // Works in one direction: checking encryption pulls compression in, while unchecking it leaves
    // compression as it is. That makes compression without encryption reachable, but not the
    // reverse.
    if (cbEncryption->isChecked()) cbCompression->setChecked(true);
}

// Edits either one profile or, with a null Profile, the global phrase alone. Returns false when
// the user cancels, and the dialog's values are then not stored. Mandatory forces both boxes on
// and locks them; PreselectBoth checks them as a suggestion the user can still undo.
bool EditEncryptionSettings(tProfile* Profile, bool Mandatory, bool PreselectBoth) {
    TFEncryptionSettings dialog;
    if (Profile) {
        // With one phrase shared by the profiles, the global phrase replaces the profile's own
        // before the dialog is filled, so the user edits the current shared value.
        if (SameEncryptionPhraseForAll) Profile->EncryptionPassword = GlobalEncryptionPhrase;
        const QString password = Profile->EncryptionPassword.trimmed();
        dialog.edPhrase->setText(password);
        dialog.edRepeat->setText(password);
        // Levels above 0 count as encrypted, and acceptance writes back 6 or 0. A profile that
        // comes in with level 3 is therefore shown as encrypted and leaves with 6.
        dialog.cbEncryption->setChecked(Profile->EncryptionLevel > 0 || Mandatory || PreselectBoth);
        dialog.cbCompression->setChecked(Profile->CompressIndividuallyR || Mandatory || PreselectBoth);
    } else {
        dialog.edPhrase->setText(GlobalEncryptionPhrase.trimmed());
        dialog.edRepeat->setText(GlobalEncryptionPhrase.trimmed());
        dialog.cbEncryption->setChecked(true);
        dialog.cbCompression->setChecked(true);
    }
    dialog.cbCompression->setEnabled(!Mandatory);
    dialog.cbEncryption->setEnabled(!Mandatory);
    bool accepted;
    // When encryption is required and the profile already has a phrase, there is nothing to ask.
    // The dialog is not shown but still serves as the carrier of the values, so the assignments
    // below run as after a click on OK.
    if (Mandatory && Profile && !Profile->EncryptionPassword.isEmpty())
        accepted = true;
    else
        accepted = dialog.ShowModal() == QDialog::Accepted;
    if (!accepted) return false;
    if (Profile) {
        Profile->EncryptionPassword = dialog.edPhrase->text().trimmed();
        // Compression also decides whether timestamps are stored in file names, so both fields
        // take the same box. DecryptR2L is switched on in either case, even when encryption is
        // off.
        Profile->CompressIndividuallyR = dialog.cbCompression->isChecked();
        Profile->StoreTimestampInFileNameR = dialog.cbCompression->isChecked();
        Profile->DecryptR2L = true;
        // 6: AES with a 256-bit key.
        Profile->EncryptionLevel = dialog.cbEncryption->isChecked() ? 6 : 0;
        // The reverse of the copying at the start: an edited phrase becomes the global one and is
        // stored, so the next profile opened under the shared setting receives it.
        if (SameEncryptionPhraseForAll) {
            GlobalEncryptionPhrase = Profile->EncryptionPassword;
            StoreGlobalEncryptionPhrase();
        }
    } else {
        // Without a profile the two boxes have no place to be stored; the phrase is the sole
        // result.
        GlobalEncryptionPhrase = dialog.edPhrase->text().trimmed();
        StoreGlobalEncryptionPhrase();
    }
    return true;
}

// ---- Two inputs

bool TfGet2Inputs::HistoryEnabled = true;
// While this is true, OKClick keeps the entered texts out of the stored history. Being static, it
// applies to each instance of the dialog, so whoever sets it has to reset it afterwards.
bool TfGet2Inputs::SettingProgramPassword = false;

namespace {

const QString kHistory = QStringLiteral("History");

// Undoes the steps of writeList in reverse order: unwrap, convert from the ini form, split the
// comma text. The two functions have to change together, or lists already stored can no longer be
// read.
QStringList readList(const char* Name) {
    return ItemsOfCommaText(IniValueToWide(UnwrapX(ReadSettingAS(QByteArray(Name), kHistory))));
}

void writeList(const char* Name, const QStringList& Items) {
    QByteArray value;
    WideToIniValue(CommaTextOf(Items), 0, value);
    WriteSettingA(QByteArray(Name), WrapInX(value), kHistory);
}

}  // namespace

// One history for the whole program, created on first use. Dialogs opened one after another thus
// see the entries added before without reading the settings again.
TTwoInputHistory& TTwoInputHistory::Instance() {
    static TTwoInputHistory history;
    return history;
}

void TTwoInputHistory::Load() {
    if (Loaded) return;
    // Set before reading, so the settings are read once per run. Later calls return at once and
    // keep the entries added since.
    Loaded = true;
    First = readList("InputHistory2");
    Second = readList("InputHistory3");
    Lengths.clear();
    // Each number is the length of the first label at the time of entry and tells which prompt a
    // pair belongs to. Text that is no number becomes 0.
    for (const QString& n : readList("What2")) Lengths << n.toInt();
    // The three lists belong together entry by entry: a damaged one cuts them all.
    const qsizetype n = std::min({First.size(), Second.size(), Lengths.size()});
    First = First.mid(0, n);
    Second = Second.mid(0, n);
    Lengths = Lengths.mid(0, n);
}

void TTwoInputHistory::Add(const QString& A, const QString& B, int Length) {
    // Needed before anything is appended: the lists are written back whole, so adding to an
    // unloaded history would replace the stored entries with the new one alone.
    Load();
    for (qsizetype i = 0; i < First.size(); ++i)
        if (Lengths.at(i) == Length && First.at(i) == A && Second.at(i) == B) return;
    First << A;
    Second << B;
    Lengths << Length;
    QStringList lengths;
    for (int l : Lengths) lengths << QString::number(l);
    // The three lists are written together, since Load cuts them to the shortest one and would
    // drop entries if just some had grown.
    writeList("InputHistory2", First);
    writeList("InputHistory3", Second);
    writeList("What2", lengths);
}

TfGet2Inputs::TfGet2Inputs(QWidget* Parent) : tZQForm(QStringLiteral("fGet2Inputs"), Parent) {
    setWindowTitle(QStringLiteral("Bitte angeben:"));
    lbLabel = new QLabel(this);
    lbLabel->setObjectName(QStringLiteral("lbLabel"));
    edEdit = new QComboBox(this);
    edEdit->setObjectName(QStringLiteral("edEdit"));
    edEdit->setEditable(true);
    lbLabel2 = new QLabel(this);
    lbLabel2->setObjectName(QStringLiteral("lbLabel2"));
    edEdit2 = new QComboBox(this);
    edEdit2->setObjectName(QStringLiteral("edEdit2"));
    edEdit2->setEditable(true);
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    cbCheckBox = box(this, "cbCheckBox", QStringLiteral("Confirm each substitution"), true);
    OK = button(this, "OK", QStringLiteral("OK"));
    Abbrechen = button(this, "Abbrechen", GetLocalizedText(QStringLiteral("txtCancel"), QStringLiteral("Cancel")));
    OK->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    for (QWidget* w : {static_cast<QWidget*>(lbLabel), static_cast<QWidget*>(edEdit), static_cast<QWidget*>(lbLabel2),
                       static_cast<QWidget*>(edEdit2), static_cast<QWidget*>(Label1), static_cast<QWidget*>(cbCheckBox)})
        layout->addWidget(w);
    layout->addLayout(buttonRow(OK, Abbrechen));
    connect(OK, &QPushButton::clicked, this, [this] {
        // The history is updated before accept, while the label and both texts are still those of
        // this prompt.
        OKClick();
        accept();
    });
    connect(Abbrechen, &QPushButton::clicked, this, &QDialog::reject);
    DoCreate();
}

// Fills the dialog, runs it modally and hands back the answers. On cancel, Result is cleared while
// OutString2 and the Boolean keep what the caller put in. InputLastKey is 13 after OK and 27
// otherwise, which separates a cancelled prompt from an accepted empty text.
void TfGet2Inputs::GetInput(const QString& Title, const QString& Msg1, const QString& Msg2, QString& Result,
                            bool* BooleanValue, const QString& CheckboxTitle, const QString& SubTitle,
                            const QString& DefaultText2, const QString& DefaultText1, QString& OutString2,
                            int Maxlen2, int MaxLen1) {
    setWindowTitle(Title);
    // A limit of 0 or less leaves the field's present limit alone.
    if (MaxLen1 > 0) edEdit->lineEdit()->setMaxLength(MaxLen1);
    edEdit->setEditText(DefaultText1);
    // This text has to be in place before ShowModal: its length is the key by which FormShow
    // selects history entries and OKClick stores a new one.
    lbLabel->setText(Msg1);
    if (Maxlen2 > 0) edEdit2->lineEdit()->setMaxLength(Maxlen2);
    edEdit2->setEditText(DefaultText2);
    lbLabel2->setText(Msg2);
    Label1->setText(SubTitle);
    Label1->setVisible(!SubTitle.isEmpty());
    if (!SubTitle.isEmpty()) adjustSize();
    cbCheckBox->setText(CheckboxTitle);
    cbCheckBox->setVisible(!CheckboxTitle.isEmpty());
    // A null BooleanValue is allowed: the box then keeps its state and nothing is reported.
    // Visibility depends on the title alone, so a Boolean passed without a title returns unchanged
    // from a hidden box.
    if (BooleanValue) cbCheckBox->setChecked(*BooleanValue);
    if (ShowModal() == QDialog::Accepted) {
        Result = edEdit->currentText();
        OutString2 = edEdit2->currentText();
        if (BooleanValue) *BooleanValue = cbCheckBox->isChecked();
        InputLastKey = 13;
    } else {
        InputLastKey = 27;
        Result.clear();
    }
}

void TfGet2Inputs::FormShow() {
    if (HistoryEnabled) {
        TTwoInputHistory& h = TTwoInputHistory::Instance();
        h.Load();
        const int length = int(lbLabel->text().size());
        // Taken before the loop, because the first item added to an empty combo box becomes its
        // current one and changes the edit text.
        const QString first = edEdit->currentText(), second = edEdit2->currentText();
        for (qsizetype i = 0; i < h.First.size(); ++i) {
            // Just the length is compared, not the wording: a label of 11 characters is offered
            // each pair stored under length 11, even if it came from a different label of that
            // size.
            if (h.Lengths.at(i) != length) continue;
            // Both boxes receive their item in the same pass, so row 2 on the left belongs with
            // row 2 on the right.
            edEdit->addItem(h.First.at(i));
            edEdit2->addItem(h.Second.at(i));
        }
        // Filling the drop-downs must not replace the texts the caller gave.
        edEdit->setEditText(first);
        edEdit2->setEditText(second);
    }
    edEdit->setFocus();
    FlashWhenInactive();
}

void TfGet2Inputs::OKClick() {
    // Either flag prevents saving. With the history switched off, FormShow also offers no old
    // entries; SettingProgramPassword affects the saving alone.
    if (SettingProgramPassword || !HistoryEnabled) return;
    TTwoInputHistory::Instance().Add(edEdit->currentText(), edEdit2->currentText(), int(lbLabel->text().size()));
}

void TfGet2Inputs::showEvent(QShowEvent* Event) {
    tZQForm::showEvent(Event);
    if (!Event->spontaneous()) FormShow();
}

void AskTwoInputs(const QString& Title, const QString& Msg1, const QString& Msg2, QString& Result,
                  bool* BooleanValue, const QString& CheckboxTitle, const QString& SubTitle,
                  const QString& DefaultText2, const QString& DefaultText1, QString& OutString2, int Maxlen2,
                  int MaxLen1) {
    TfGet2Inputs dialog;
    // Registered as the current input dialog, which other windows bring forward when activated.
    QObject* before = CurrentModalDialog();
    SetCurrentModalDialog(&dialog);
    // Restores the earlier dialog in its destructor, so this also happens when GetInput is left by
    // an exception. It is declared after the dialog and thus destroyed before it, which means the
    // registration does not point to a destroyed dialog.
    struct TBack {
        QObject* Before;
        ~TBack() { SetCurrentModalDialog(Before); }
    } back{before};
    dialog.GetInput(Title, Msg1, Msg2, Result, BooleanValue, CheckboxTitle, SubTitle, DefaultText2, DefaultText1,
                    OutString2, Maxlen2, MaxLen1);
}

// ---- Multi edit tool

TFMultiEditTool::TFMultiEditTool(QWidget* Parent) : QDialog(Parent) {
    setObjectName(QStringLiteral("FMultiEditTool"));
    setWindowTitle(QStringLiteral("Multi Edit Tool"));
    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    // The page is created without a parent because addTab hands it to the tab widget, which then
    // owns it. Its layout is installed here, and the code below relies on that when it calls
    // layout() on a page.
    const auto sheet = [this](const char* Name, const QString& Caption) {
        auto* w = new QWidget;
        w->setObjectName(QString::fromLatin1(Name));
        new QVBoxLayout(w);
        PageControl->addTab(w, Caption);
        return w;
    };
    // Grayed (partly checked) means: leave the setting as each profile has it.
    const auto tri = [](QWidget* Sheet, const char* Name, const QString& Caption) {
        QCheckBox* b = box(Sheet, Name, Caption, false);
        b->setTristate(true);
        Sheet->layout()->addWidget(b);
        return b;
    };
    ElTabSheet4 = sheet("ElTabSheet4", QStringLiteral("Credentials"));
    cbChangeCredLeft = box(ElTabSheet4, "cbChangeCredLeft", QStringLiteral("Change User Name and Password for Left-Hand Side..."), false);
    cbChangeCredRight = box(ElTabSheet4, "cbChangeCredRight", QStringLiteral("Change User Name and Password for Right-Hand Side..."), false);
    cbMatchUsername = box(ElTabSheet4, "cbMatchUsername", QStringLiteral("Change Passwords Only (Where User Name Matches)"), false);
    for (QCheckBox* b : {cbChangeCredLeft, cbChangeCredRight, cbMatchUsername}) ElTabSheet4->layout()->addWidget(b);
    QWidget* comparison = sheet("ElTabSheet1", QStringLiteral("Comparison"));
    cbBinaryComparison = tri(comparison, "cbBinaryComparison", QStringLiteral("Always Compare File Contents"));
    cbFolderTimestamps = tri(comparison, "cbFolderTimestamps", QStringLiteral("Adjust Folder Timestamps"));
    QWidget* files = sheet("ElTabSheet2", QStringLiteral("Files"));
    cbDetectMoved = tri(files, "cbDetectMoved", QStringLiteral("Detect Moved Files"));
    // The group makes the three radio buttons exclusive. None of them is checked here, so until
    // the user picks one, no choice about timestamps has been made.
    auto* adjust = new QButtonGroup(this);
    const auto radio = [&](const char* Name, const QString& Caption) {
        auto* rb = new QRadioButton(Caption, files);
        rb->setObjectName(QString::fromLatin1(Name));
        adjust->addButton(rb);
        files->layout()->addWidget(rb);
        return rb;
    };
    cbAdjustOnLeft = radio("cbAdjustOnLeft", QStringLiteral("Adjust Timestamps On Left Side"));
    cbAdjustOnRight = radio("cbAdjustOnRight", QStringLiteral("Adjust Timestamps On Right Side"));
    rbAdjustAuto = radio("rbAdjustAuto", QStringLiteral("Adjust Timestamps Automatically"));
    QWidget* safety = sheet("ElTabSheet3", QStringLiteral("Special Safety"));
    cbAttendedUseSafetyWarnings = tri(safety, "cbAttendedUseSafetyWarnings", QStringLiteral("Use Safety Warnings"));
    QWidget* unattended = sheet("ElTabSheet5", QStringLiteral("Safety->Unattended Mode"));
    cbUnattendedSpecialWarnings = tri(unattended, "cbUnattendedSpecialWarnings", QStringLiteral("Use Special Warnings"));
    // The cast holds because the sheet lambda gives each page a QVBoxLayout. The stretch pushes
    // the controls to the top of the page.
    for (QWidget* s : {comparison, files, safety, unattended}) static_cast<QVBoxLayout*>(s->layout())->addStretch();
    btOK = button(this, "btOK", QStringLiteral("OK"));
    btCancel = button(this, "btCancel", QStringLiteral("Cancel"));
    btOK->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl);
    layout->addLayout(buttonRow(btOK, btCancel));
    connect(cbChangeCredLeft, &QCheckBox::clicked, this, [this] { cbChangeCredLeftClick(); });
    connect(cbChangeCredRight, &QCheckBox::clicked, this, [this] { cbChangeCredRightClick(); });
    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Comes last because it touches boxes from several pages, which have to exist by then.
    ResetChoices();
}

// Puts the five three-state boxes on grayed and clears the three credential boxes. A new
// three-state box has to join this list, since it is created unchecked, which would read as
// switching the setting off.
void TFMultiEditTool::ResetChoices() {
    for (QCheckBox* b : {cbBinaryComparison, cbFolderTimestamps, cbDetectMoved, cbAttendedUseSafetyWarnings,
                         cbUnattendedSpecialWarnings})
        b->setCheckState(Qt::PartiallyChecked);
    cbChangeCredLeft->setChecked(false);
    cbChangeCredRight->setChecked(false);
    cbMatchUsername->setChecked(false);
    // Matching by user name needs credentials for at least one side, so the box is locked until
    // credClick finds one chosen.
    cbMatchUsername->setEnabled(false);
}

// Shared by both sides; User and Pass refer to the members of the side that was clicked.
// Unchecking a box asks nothing and leaves the remembered texts alone.
void TFMultiEditTool::credClick(QCheckBox* Box, QString& User, QString& Pass, const QString& Prompt) {
    if (Box->isChecked()) {
        // The prompt works on copies, so a cancelled one leaves the earlier credentials untouched
        // while they still serve as its starting values.
        QString user = User, pass = Pass;
        const bool ok = AskUserAndPassword(user, pass, Prompt, false, false, nullptr);
        if (ok) {
            User = user;
            Pass = pass;
        }
        // The box stays checked if the prompt was accepted with at least one field filled: an
        // empty user with a password is enough, two empty fields are not. A cancel unchecks it,
        // even if credentials from an earlier round are still remembered.
        Box->setChecked(ok && (!user.isEmpty() || !pass.isEmpty()));
    }
    // Runs after the box has its final state, and on unchecking too, so the match option is locked
    // again once neither side is selected.
    cbMatchUsername->setEnabled(cbChangeCredLeft->isChecked() || cbChangeCredRight->isChecked());
}

void TFMultiEditTool::cbChangeCredLeftClick() {
    credClick(cbChangeCredLeft, LeftUser, LeftPass, QStringLiteral("   Change Left User Credentials:"));
}

void TFMultiEditTool::cbChangeCredRightClick() {
    credClick(cbChangeCredRight, RightUser, RightPass, QStringLiteral("   Change Right User Credentials:"));
}

// Runs at each opening of the window: the match box is brought into line with choices set by code,
// and the credentials page comes to the front wherever the user left off.
void TFMultiEditTool::FormShow() {
    cbMatchUsername->setEnabled(cbChangeCredLeft->isChecked() || cbChangeCredRight->isChecked());
    PageControl->setCurrentWidget(ElTabSheet4);
}

void TFMultiEditTool::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    if (!Event->spontaneous()) FormShow();
}

// ---- Import

TFImportProfiles::TFImportProfiles(TFSyncMain& Main, QWidget* Parent)
    : tZQForm(QStringLiteral("FImportProfiles"), Parent), Import(Main) {
    setWindowTitle(QStringLiteral("Import Profiles"));
    Label1 = new QLabel(QStringLiteral("Select the profiles to import:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    CLB = new QListWidget(this);
    CLB->setObjectName(QStringLiteral("CLB"));
    btOK = button(this, "btOK", QStringLiteral("OK"));
    btCancel = button(this, "btCancel", QStringLiteral("Cancel"));
    btAll = button(this, "btAll", QStringLiteral("All"));
    btNone = button(this, "btNone", QStringLiteral("None"));
    auto* side = new QVBoxLayout;
    side->addWidget(btAll);
    side->addWidget(btNone);
    side->addStretch();
    auto* middle = new QHBoxLayout;
    middle->addWidget(CLB);
    middle->addLayout(side);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addLayout(middle);
    layout->addLayout(buttonRow(btOK, btCancel));
    connect(btAll, &QPushButton::clicked, this, [this] { btAllClick(); });
    connect(btNone, &QPushButton::clicked, this, [this] { btNoneClick(); });
    connect(btOK, &QPushButton::clicked, this, [this] {
        // The dialog closes just when the import reports success; otherwise it stays open with the
        // list as it was.
        if (btOKClick(true)) accept();
    });
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    DoCreate();
}

// Rebuilds the list from the Import object. Row i stands for entry i of Import.Names, and
// takeChecks relies on this, so the list must not be sorted or filtered on its own.
void TFImportProfiles::fillList() {
    CLB->clear();
    for (int i = 0; i < Import.Names.size(); ++i) {
        auto* item = new QListWidgetItem(Import.Names.at(i), CLB);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // value(i) yields false past the end of the list, so a name without a stored mark appears
        // unchecked instead of causing an access out of range.
        item->setCheckState(Import.Checked.value(i) ? Qt::Checked : Qt::Unchecked);
    }
}

// The opposite direction of fillList: marks set by the user go back into Import.Checked. The loop
// ends at the shorter of the two, so differing lengths leave the remaining marks as they were.
void TFImportProfiles::takeChecks() {
    for (int i = 0; i < CLB->count() && i < Import.Checked.size(); ++i)
        Import.Checked[i] = CLB->item(i)->checkState() == Qt::Checked;
}

bool TFImportProfiles::PrepareImport(const QString& fn) {
    const bool found = Import.PrepareImport(fn);
    // The list is filled whether or not anything was found, so names from a file opened before do
    // not stay on display.
    fillList();
    return found;
}

bool TFImportProfiles::btOKClick(bool FromButton) {
    // Single clicks in the list change just the list items. Without this transfer, the import
    // would work with the marks from the last fill or from the All and None buttons.
    takeChecks();
    return Import.btOKClick(FromButton);
}

void TFImportProfiles::btAllClick() {
    // Marks both the visible items and the Import object, so the two agree at once and code
    // reading the Import object need not wait for takeChecks.
    for (int i = 0; i < CLB->count(); ++i) CLB->item(i)->setCheckState(Qt::Checked);
    Import.CheckAll(true);
}

void TFImportProfiles::btNoneClick() {
    for (int i = 0; i < CLB->count(); ++i) CLB->item(i)->setCheckState(Qt::Unchecked);
    Import.CheckAll(false);
}
