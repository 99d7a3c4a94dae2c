/*
 * Edits one set of SSH options through check lists and number fields. TheSSHOpt has to point to
 * the record before the dialog shows and the record has to live until it is hidden: showEvent
 * loads it through ReadSettings, hideEvent stores it through WriteSettings and drops the pointer.
 * There is no way to cancel, so closing keeps the changes. Each algorithm list stands for a bit
 * mask in which row i is bit i, converted by checkBits and bitsOf. The preset buttons change only
 * the widgets and build on each other: Fast and Old start from Standard, Safe from Old.
 */
#include "dialogs/ssh_options_dialog.h"

#include "dialogs/subdialog_controls.h"

#include <QGridLayout>
#include <algorithm>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

// The position of a name is its bit number in the stored mask: AES256 is row 5 and so has the
// value 32. Inserting or reordering entries would change the meaning of stored masks and of the
// row numbers used by the presets. The 31 rows use bits 0 to 30.
const char* const kEncryption[] = {
    "3DES (slow)",    "BLOWFISH",       "TWOFISH256",     "TWOFISH192",     "TWOFISH128",
    "AES256",         "AES192",         "AES128",         "SERPENT256",     "SERPENT192",
    "SERPENT128",     "ARCFOUR",        "IDEA (not available)", "CAST128", "NONE",
    "DES (slow)",     "AES128_CTR",     "AES192_CTR",     "AES256_CTR",     "3DES_CTR",
    "BLOWFISH_CTR",   "TWOFISH128_CTR", "TWOFISH192_CTR", "TWOFISH256_CTR", "SERPENT128_CTR",
    "SERPENT192_CTR", "SERPENT256_CTR", "IDEA_CTR (not available)", "CAST128_CTR", "ARCFOUR128",
    "ARCFOUR256"};
// Six rows, saved as one byte, so there is room for two more.
const char* const kKeyExchange[] = {"DH_GROUP_EXCHANGE",    "DH_GROUP",     "DH_GROUP_14",
                                    "DH_GROUP_EXCHANGE256", "RSA1024_SHA1", "RSA2048_SHA256"};
// Eight rows fill the byte in which this mask is saved. A ninth would be cut off by the cast in
// WriteSettings.
const char* const kPublicKey[] = {"DSS",           "RSA",           "X509_SIGN_RSA", "X509_SIGN_DSS",
                                  "SPKI_SIGN_RSA", "SPKI_SIGN_DSS", "PGP_SIGN_RSA",  "PGP_SIGN_DSS"};
const char* const kMAC[] = {"HMAC_SHA1",     "HMAC_SHA1_96", "HMAC_MD5",           "HMAC_MD5_96", "NONE",
                            "HMAC_RIPEMD160", "HMAC_RIPEMD", "HMAC_RIPEMD_OPENSSH", "HMAC_SHA256", "HMAC_SHA256_96",
                            "UMAC32",        "UMAC64",       "UMAC96",             "UMAC128"};

// The array is taken by reference so that the compiler knows its length N; the list always has as
// many rows as its table.
template <size_t N>
QListWidget* newCheckList(QWidget* Parent, const QString& Name, const char* const (&Entries)[N]) {
    auto* list = new QListWidget(Parent);
    list->setObjectName(Name);
    for (const char* e : Entries) {
        // Giving the list as parent appends the item and hands it to the list, which keeps the
        // rows in table order.
        auto* item = new QListWidgetItem(QString::fromLatin1(e), list);
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        // Needed even though nothing is checked yet: Qt draws a check box only for an item whose
        // check state has been set.
        item->setCheckState(Qt::Unchecked);
    }
    return list;
}

// Adding the list to the layout makes the group box its parent, so the caller places only the
// returned box.
QWidget* boxed(QWidget* Parent, const QString& Caption, QWidget* Inner) {
    auto* box = new QGroupBox(Caption, Parent);
    auto* l = new QVBoxLayout(box);
    l->addWidget(Inner);
    return box;
}

// A positive number from the field, else Default.
int32_t sizeField(const QLineEdit* Edit, int32_t Default) {
    bool ok = false;
    const int32_t n = Edit->text().trimmed().toInt(&ok);
    // ok is false for empty text, for letters and for a number too large for an int; zero and
    // negative numbers fail the second test. So " 4096 " gives 4096, while "0" and "8k" give
    // Default.
    return ok && n > 0 ? n : Default;
}

}  // namespace

TFSyncSSHOptions::TFSyncSSHOptions(QWidget* Parent) : tZQForm(QStringLiteral("FSyncSSHOptions"), Parent) {
    setWindowTitle(QStringLiteral("SSH Settings"));
    BorderStyle = TFormBorderStyle::bsDialog;
    Position = TFormPosition::poScreenCenter;
    auto* outer = new QVBoxLayout(this);

    auto* top = new QHBoxLayout();
    cbZLibCompression = NewCheckBox(this, QStringLiteral("cbZLibCompression"),
                                    QStringLiteral("Use ZLib Compression; Level:"));
    edZLibLevel = NewEdit(this, QStringLiteral("edZLibLevel"), QStringLiteral("9"), 3);
    edZLibLevel->setMaximumWidth(40);
    lbZLibLevel = NewLabel(this, QStringLiteral("lbZLibLevel"), QStringLiteral("(1-9)"));
    top->addWidget(cbZLibCompression);
    top->addWidget(edZLibLevel);
    top->addWidget(lbZLibLevel);
    top->addStretch();
    outer->addLayout(top);
    cbAutoAdjustCiphers = NewCheckBox(
        this, QStringLiteral("cbAutoAdjustCiphers"),
        QStringLiteral("Let the SSH library choose encryption algorithms if it recognizes the server type"));
    cbAutoAdjustTransferBlock = NewCheckBox(this, QStringLiteral("cbAutoAdjustTransferBlock"),
                                            QStringLiteral("Auto-Adjust Transfer Block Size"));
    outer->addWidget(cbAutoAdjustCiphers);
    outer->addWidget(cbAutoAdjustTransferBlock);

    clbEncryption = newCheckList(this, QStringLiteral("clbEncryption"), kEncryption);
    clbKeyExchange = newCheckList(this, QStringLiteral("clbKeyExchange"), kKeyExchange);
    clbPublicKey = newCheckList(this, QStringLiteral("clbPublicKey"), kPublicKey);
    clbMAC = newCheckList(this, QStringLiteral("clbMAC"), kMAC);
    auto* lists = new QGridLayout();
    // The two long lists span both grid rows, left and right; the two short ones are stacked
    // between them.
    lists->addWidget(boxed(this, QStringLiteral("Encryption Algorithms"), clbEncryption), 0, 0, 2, 1);
    lists->addWidget(boxed(this, QStringLiteral("Key Exchange Algorithms"), clbKeyExchange), 0, 1);
    lists->addWidget(boxed(this, QStringLiteral("Public Key Algorithms"), clbPublicKey), 1, 1);
    lists->addWidget(boxed(this, QStringLiteral("MAC Algorithms (Hashing)"), clbMAC), 0, 2, 2, 1);
    outer->addLayout(lists);

    auto* sizes = new QGridLayout();
    // Builds one line of the number fields and returns its field for the member. The label's
    // object name comes from the field's by replacing the first two letters: edUploadBlockSize
    // gives lbUploadBlockSize.
    const auto sizeRow = [&](int Row, const char* Name, const char* Caption, const char* Unit) {
        auto* edit = NewEdit(this, QString::fromLatin1(Name));
        edit->setMaximumWidth(90);
        sizes->addWidget(NewLabel(this, QStringLiteral("lb") + QString::fromLatin1(Name).mid(2), QString::fromLatin1(Caption)),
                         Row, 0);
        sizes->addWidget(edit, Row, 1);
        // A null Unit leaves the third cell empty, as for the pipeline length, which is a plain
        // count.
        if (Unit) sizes->addWidget(NewLabel(this, QString(), QString::fromLatin1(Unit)), Row, 2);
        return edit;
    };
    edDownloadBlockSize = sizeRow(0, "edDownloadBlockSize", "Download Block Size:", "bytes");
    edUploadBlockSize = sizeRow(1, "edUploadBlockSize", "Upload Block Size:", "bytes");
    edPipelineLength = sizeRow(2, "edPipelineLength", "Pipeline Length:", nullptr);
    edSFTPBufferSize = sizeRow(3, "edSFTPBufferSize", "SFTP Buffer Size:", "bytes");
    // Column 3 holds nothing and takes the spare width, which keeps the fields next to their
    // captions.
    sizes->setColumnStretch(3, 1);
    outer->addLayout(sizes);

    auto* buttons = new QHBoxLayout();
    buttons->addWidget(NewLabel(this, QStringLiteral("lbDefaults"), QStringLiteral("Defaults:")));
    btStandard = NewButton(this, QStringLiteral("btStandard"), QStringLiteral("Standard"));
    btFast = NewButton(this, QStringLiteral("btFast"), QStringLiteral("Fast"));
    btOld = NewButton(this, QStringLiteral("btOld"), QStringLiteral("Old"));
    btSafe = NewButton(this, QStringLiteral("btSafe"), QStringLiteral("Safe"));
    btClose = NewButton(this, QStringLiteral("btClose"), QStringLiteral("Close"));
    for (QPushButton* b : {btStandard, btFast, btOld, btSafe}) buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(btClose);
    outer->addLayout(buttons);

    connect(btStandard, &QPushButton::clicked, this, [this] { btStandardClick(); });
    connect(btFast, &QPushButton::clicked, this, [this] { btFastClick(); });
    connect(btOld, &QPushButton::clicked, this, [this] { btOldClick(); });
    connect(btSafe, &QPushButton::clicked, this, [this] { btSafeClick(); });
    // Uses toggled, not clicked, so that the level field also follows when a preset or a loaded
    // record changes the check.
    connect(cbZLibCompression, &QCheckBox::toggled, this, [this] { cbZLibCompressionClick(); });
    // Nothing is saved here; hideEvent does that, so other ways of closing store the settings too.
    connect(btClose, &QPushButton::clicked, this, [this] { done(1); });
    // Comes after all widgets exist, as it writes to nearly all of them. The dialog thus has
    // usable values even when it is shown without a record.
    btStandardClick();
    DoCreate();
}

void TFSyncSSHOptions::checkBits(QListWidget* List, uint32_t Bits) {
    // Sets each row, so checks from before do not survive. Bits = 5 checks rows 0 and 2 and clears
    // the others. The test for 32 comes first because shifting a 32-bit value by 32 or more is
    // undefined. A bit without a row is not shown and is lost on saving.
    for (int i = 0; i < List->count(); ++i)
        List->item(i)->setCheckState(i < 32 && (Bits >> i) & 1u ? Qt::Checked : Qt::Unchecked);
}

// The reverse of checkBits: rows 0 and 2 checked give 1 + 4 = 5, and no checked row gives 0, which
// ReadSettings takes as an unset record.
uint32_t TFSyncSSHOptions::bitsOf(const QListWidget* List) {
    uint32_t bits = 0;
    for (int i = 0; i < List->count() && i < 32; ++i)
        if (List->item(i)->checkState() == Qt::Checked) bits |= 1u << i;
    return bits;
}

// The level text stays while the field is greyed, so switching compression on again brings back
// the number.
void TFSyncSSHOptions::cbZLibCompressionClick() {
    edZLibLevel->setEnabled(cbZLibCompression->isChecked());
    lbZLibLevel->setEnabled(cbZLibCompression->isChecked());
}

void TFSyncSSHOptions::btStandardClick() {
    cbZLibCompression->setChecked(true);
    edZLibLevel->setText(QStringLiteral("9"));
    cbAutoAdjustCiphers->setChecked(true);
    cbAutoAdjustTransferBlock->setChecked(true);
    edDownloadBlockSize->setText(QStringLiteral("8192"));
    edUploadBlockSize->setText(QStringLiteral("32768"));
    edSFTPBufferSize->setText(QStringLiteral("131072"));
    edPipelineLength->setText(QStringLiteral("32"));
    uint32_t encryption = kStandardEncryption;
    // Clears one bit for each entry and leaves the others: an entry n removes only bit n. These
    // rows are greyed in showEvent, so the user could not clear them by hand.
    for (int idea : kIdeaEntries) encryption &= ~(1u << idea);
    checkBits(clbEncryption, encryption);
    checkBits(clbKeyExchange, kStandardKeyExchange);
    checkBits(clbPublicKey, kStandardPublicKey);
    checkBits(clbMAC, kStandardMAC);
    // setChecked sends toggled only when the state really changes, so the level field is updated
    // here in any case.
    cbZLibCompressionClick();
}

void TFSyncSSHOptions::btFastClick() {
    btStandardClick();
    // Rows 0 and 15 are the two marked slow in kEncryption. The numbers are fixed here and must
    // follow if the table changes.
    clbEncryption->item(0)->setCheckState(Qt::Unchecked);
    clbEncryption->item(15)->setCheckState(Qt::Unchecked);
    edDownloadBlockSize->setText(QStringLiteral("1024000"));
    edUploadBlockSize->setText(QStringLiteral("1024000"));
    edSFTPBufferSize->setText(QStringLiteral("2048000"));
    // Standard switched this on; with the large fixed sizes above it is turned off again.
    cbAutoAdjustTransferBlock->setChecked(false);
}

void TFSyncSSHOptions::btOldClick() {
    btStandardClick();
    edPipelineLength->setText(QStringLiteral("1"));
    edZLibLevel->setText(QStringLiteral("6"));
    // Overwrites the selection Standard made with every row but the two named by kIdeaEntries. The
    // other places loop over that array, so a further entry would have to be added to this test.
    for (int i = 0; i < clbEncryption->count(); ++i)
        clbEncryption->item(i)->setCheckState(i == kIdeaEntries[0] || i == kIdeaEntries[1] ? Qt::Unchecked
                                                                                           : Qt::Checked);
}

void TFSyncSSHOptions::btSafeClick() {
    // The encryption list, the block sizes and the pipeline length of 1 come from Old and stay;
    // the lines below replace the rest.
    btOldClick();
    cbZLibCompression->setChecked(false);
    // Rows 0 and 1, mask 3: DH_GROUP_EXCHANGE and DH_GROUP here, DSS and RSA in the next list.
    checkBits(clbKeyExchange, (1u << 0) | (1u << 1));
    checkBits(clbPublicKey, (1u << 0) | (1u << 1));
    // Rows 0 and 2, mask 5: HMAC_SHA1 and HMAC_MD5.
    checkBits(clbMAC, (1u << 0) | (1u << 2));
    cbZLibCompressionClick();
}

// Copies from the record to the dialog, the opposite direction to the method of the same name in
// the network connections dialog.
void TFSyncSSHOptions::ReadSettings(const TSSHOptions& SSHOpt) {
    // One empty mask is enough to treat the whole record as unset: its other values are ignored
    // and Standard is shown, which closing then stores. A list saved with nothing checked
    // therefore comes back as Standard at the next opening.
    if (SSHOpt.EncryptionAlgorithms == 0 || SSHOpt.KeyExchangeAlgorithms == 0 || SSHOpt.PublicKeyAlgorithms == 0 ||
        SSHOpt.MACAlgorithms == 0) {
        btStandardClick();
        return;
    }
    // Level 0 stands for no compression; the record has no separate switch for it.
    cbZLibCompression->setChecked(SSHOpt.CompressionLevel != 0);
    edZLibLevel->setText(QString::number(SSHOpt.CompressionLevel));
    cbAutoAdjustCiphers->setChecked(SSHOpt.AutoAdjustCiphers);
    cbAutoAdjustTransferBlock->setChecked(SSHOpt.AutoAdjustTransferBlock);
    edDownloadBlockSize->setText(QString::number(SSHOpt.DownloadBlockSize));
    edUploadBlockSize->setText(QString::number(SSHOpt.UploadBlockSize));
    edPipelineLength->setText(QString::number(SSHOpt.PipelineLength));
    edSFTPBufferSize->setText(QString::number(SSHOpt.SFTPBufferSize));
    // The unsigned type makes the right shift in checkBits bring in zeros, whatever the sign of
    // the stored number.
    checkBits(clbEncryption, static_cast<uint32_t>(SSHOpt.EncryptionAlgorithms));
    checkBits(clbKeyExchange, SSHOpt.KeyExchangeAlgorithms);
    checkBits(clbPublicKey, SSHOpt.PublicKeyAlgorithms);
    checkBits(clbMAC, static_cast<uint32_t>(SSHOpt.MACAlgorithms));
    cbZLibCompressionClick();
}

void TFSyncSSHOptions::WriteSettings(TSSHOptions& SSHOpt) {
    if (!cbZLibCompression->isChecked()) {
        SSHOpt.CompressionLevel = 0;
    } else {
        // Levels run from 1 to 9: not a number means the strongest, anything below 1 (which the
        // byte could not hold when negative) the weakest.
        bool ok = false;
        const int level = edZLibLevel->text().trimmed().toInt(&ok);
        // So "12" is stored as 9 and "0" as 1. Zero cannot come out of this branch, which keeps it
        // free to mean no compression.
        SSHOpt.CompressionLevel = static_cast<uint8_t>(!ok ? 9 : std::clamp(level, 1, 9));
    }
    SSHOpt.AutoAdjustCiphers = cbAutoAdjustCiphers->isChecked();
    SSHOpt.AutoAdjustTransferBlock = cbAutoAdjustTransferBlock->isChecked();
    SSHOpt.EncryptionAlgorithms = static_cast<int32_t>(bitsOf(clbEncryption));
    SSHOpt.KeyExchangeAlgorithms = static_cast<uint8_t>(bitsOf(clbKeyExchange));
    SSHOpt.PublicKeyAlgorithms = static_cast<uint8_t>(bitsOf(clbPublicKey));
    SSHOpt.MACAlgorithms = static_cast<int32_t>(bitsOf(clbMAC));
    // The fallbacks are the numbers btStandardClick puts into the fields; change both together.
    SSHOpt.DownloadBlockSize = sizeField(edDownloadBlockSize, 8192);
    SSHOpt.UploadBlockSize = sizeField(edUploadBlockSize, 32768);
    SSHOpt.PipelineLength = sizeField(edPipelineLength, 32);
    SSHOpt.SFTPBufferSize = sizeField(edSFTPBufferSize, 131072);
}

void TFSyncSSHOptions::showEvent(QShowEvent* Event) {
    // Removes only the enabled flag, so the user cannot change these rows while checkBits still
    // can. Doing it again at the next show has no further effect.
    for (int idea : kIdeaEntries) {
        QListWidgetItem* item = clbEncryption->item(idea);
        item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
    }
    // Fills the widgets before the base class handles the event. Without a record they keep their
    // present content.
    if (TheSSHOpt) ReadSettings(*TheSSHOpt);
    tZQForm::showEvent(Event);
}

void TFSyncSSHOptions::hideEvent(QHideEvent* Event) {
    // A minimized window is not a closed dialog.
    if (!Event->spontaneous()) {
        // The widgets still exist while hiding, so their content can be read. The pointer is
        // dropped afterwards so that a later hide does not write to a record that may be gone; it
        // must be set again before the next show.
        if (TheSSHOpt) WriteSettings(*TheSSHOpt);
        TheSSHOpt = nullptr;
    }
    tZQForm::hideEvent(Event);
}
