/*
 * Keeps a branding as named controls with optional values, turns it into a stream of JSON behind a
 * short signature and back, and encrypts or decrypts that stream with a key derived from a pass
 * phrase. Loading reads the file, decrypts it unless it already starts with the signature, and
 * parses the result into a form. The getters of the form fall back to built-in design values where
 * a control stores nothing. One process-wide slot owns the current form, which
 * LoadBrandingAtStartup fills and BrandingForm lends out. Malformed streams raise EBrandingError,
 * while a failed decryption comes back as empty bytes that the loader turns into a warning.
 */
#include "app/branding.h"

#include "foundation/message_helpers.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QThread>

#include <openssl/evp.h>
#include <openssl/rand.h>

const QString BrandingPassPhrase = QStringLiteral("rK7!$PwD482QHen");
const QString BrandingFileName = QStringLiteral("Quorvanta.brd");

namespace {

// Marks a readable stream. The loader uses it twice: to tell a plain file from an encrypted one,
// and to see whether decryption worked.
const QByteArray kSignature = QByteArrayLiteral("TPF0");
// An encrypted file is salt, nonce, body and tag in this order. None of these sizes, nor the round
// count, is stored in the file, so changing one makes existing encrypted files unreadable.
constexpr int kSaltSize = 16;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
constexpr int kKeySize = 32;
constexpr int kRounds = 200000;

TBrandingControl textControl(const QString& Text) {
    TBrandingControl c;
    c.Text = Text;
    return c;
}
TBrandingControl linesControl(const QStringList& Lines) {
    TBrandingControl c;
    c.Lines = Lines;
    return c;
}
TBrandingControl checkControl(bool Checked) {
    TBrandingControl c;
    c.Checked = Checked;
    return c;
}

// The pointer goes into the static design map and so stays valid while the program runs; null
// means the design does not know the control.
const TBrandingControl* designValue(const QString& Control) {
    const auto& design = BrandingDesignValues();
    const auto it = design.constFind(Control);
    return it == design.cend() ? nullptr : &*it;
}

// No value means the real command line counts; an empty list is still an override, one without
// parameters. Being a function-local static, it is ready whenever it is first called.
std::optional<QStringList>& commandLineOverride() {
    static std::optional<QStringList> params;
    return params;
}

std::unique_ptr<TBrandingForm>& brandingObject() {
    static std::unique_ptr<TBrandingForm> form;
    return form;
}

// Salt must hold 16 bytes and Key have room for 32. The phrase is hashed as UTF-8, so the same
// text gives the same key on every system. The result is not cached: each call runs all the rounds
// again.
bool deriveKey(const QString& PassPhrase, const unsigned char* Salt, unsigned char* Key) {
    const QByteArray phrase = PassPhrase.toUtf8();
    return PKCS5_PBKDF2_HMAC(phrase.constData(), int(phrase.size()), Salt, kSaltSize, kRounds, EVP_sha256(),
                             kKeySize, Key) == 1;
}

// Frees the context on every way out of a function, exceptions included. Ctx is null when the
// allocation failed, so users test it before the first cipher call. Do not copy it, or the same
// context would be freed twice.
struct TCipherContext {
    EVP_CIPHER_CTX* Ctx = EVP_CIPHER_CTX_new();
    ~TCipherContext() { EVP_CIPHER_CTX_free(Ctx); }
};

// A value that is not set is left out, so that after reading it is still unset and the design
// value applies. A text that is set but empty is written, because it has to override the design.
// For pictures and icons, empty and absent are the same.
QJsonObject controlToJson(const TBrandingControl& C) {
    QJsonObject o;
    if (C.Text) o.insert(QStringLiteral("text"), *C.Text);
    if (C.Lines) o.insert(QStringLiteral("lines"), QJsonArray::fromStringList(*C.Lines));
    if (C.Checked) o.insert(QStringLiteral("checked"), *C.Checked);
    if (!C.Picture.isEmpty()) o.insert(QStringLiteral("picture"), QString::fromLatin1(C.Picture.toBase64()));
    if (!C.Icon.isEmpty()) o.insert(QStringLiteral("icon"), QString::fromLatin1(C.Icon.toBase64()));
    return o;
}

// A missing key gives empty bytes; a value of another type raises. Qt's default decoding skips
// characters outside the base64 alphabet, so those raise nothing.
QByteArray base64Field(const QJsonObject& O, const QString& Key) {
    const QJsonValue v = O.value(Key);
    if (v.isUndefined()) return {};
    if (!v.isString()) throw EBrandingError(QStringLiteral("Invalid property value of ") + Key);
    return QByteArray::fromBase64(v.toString().toLatin1());
}

// Type errors in text, lines or checked name the control; those in picture or icon name the field
// instead.
TBrandingControl controlFromJson(const QString& Name, const QJsonValue& V) {
    if (!V.isObject()) throw EBrandingError(QStringLiteral("Invalid property value of ") + Name);
    const QJsonObject o = V.toObject();
    TBrandingControl c;
    // Only an absent field leaves the value unset. An explicit JSON null is not undefined, so it
    // fails the type test and raises.
    if (const QJsonValue t = o.value(QStringLiteral("text")); !t.isUndefined()) {
        if (!t.isString()) throw EBrandingError(QStringLiteral("Invalid property value of ") + Name);
        c.Text = t.toString();
    }
    if (const QJsonValue l = o.value(QStringLiteral("lines")); !l.isUndefined()) {
        if (!l.isArray()) throw EBrandingError(QStringLiteral("Invalid property value of ") + Name);
        QStringList lines;
        for (const QJsonValue line : l.toArray()) {
            if (!line.isString()) throw EBrandingError(QStringLiteral("Invalid property value of ") + Name);
            lines << line.toString();
        }
        // Set even for an empty array, so a stored empty list hides the design's lines.
        c.Lines = lines;
    }
    if (const QJsonValue k = o.value(QStringLiteral("checked")); !k.isUndefined()) {
        if (!k.isBool()) throw EBrandingError(QStringLiteral("Invalid property value of ") + Name);
        c.Checked = k.toBool();
    }
    c.Picture = base64Field(o, QStringLiteral("picture"));
    c.Icon = base64Field(o, QStringLiteral("icon"));
    return c;
}

}  // namespace

// ---- The form.

QString TBrandingForm::Text(const QString& Control) const {
    const auto it = Controls.constFind(Control);
    // A stored value wins even when empty: "" stored for edServerPort gives "", not the design's
    // "21". An entry that stores only a check state has no Text and still falls through to "21".
    if (it != Controls.cend() && it->Text) return *it->Text;
    // A name that neither the file nor the design knows gives an empty text without any error, so
    // a misspelt control name goes unnoticed.
    if (const TBrandingControl* d = designValue(Control); d && d->Text) return *d->Text;
    return {};
}

QStringList TBrandingForm::Lines(const QString& Control) const {
    const auto it = Controls.constFind(Control);
    if (it != Controls.cend() && it->Lines) return *it->Lines;
    if (const TBrandingControl* d = designValue(Control); d && d->Lines) return *d->Lines;
    return {};
}

bool TBrandingForm::Checked(const QString& Control) const {
    const auto it = Controls.constFind(Control);
    if (it != Controls.cend() && it->Checked) return *it->Checked;
    if (const TBrandingControl* d = designValue(Control); d && d->Checked) return *d->Checked;
    // An unknown box counts as unchecked.
    return false;
}

QByteArray TBrandingForm::Picture(const QString& Control) const {
    const auto it = Controls.constFind(Control);
    // There is no design fallback here, since the design entries carry only texts, lines and check
    // states.
    return it == Controls.cend() ? QByteArray() : it->Picture;
}

QByteArray TBrandingForm::Icon(const QString& Control) const {
    const auto it = Controls.constFind(Control);
    return it == Controls.cend() ? QByteArray() : it->Icon;
}

const QMap<QString, TBrandingControl>& BrandingDesignValues() {
    // Built once, on the first call; the reference returned stays valid and the map is not changed
    // afterwards.
    static const QMap<QString, TBrandingControl> design = [] {
        QMap<QString, TBrandingControl> d;
        d.insert(QStringLiteral("edProductName"), textControl(QStringLiteral("Quorvanta")));
        d.insert(QStringLiteral("edCompanyName"), textControl(QStringLiteral("Quorvanta")));
        d.insert(QStringLiteral("edWebsite"), textControl(QStringLiteral("https://www.quorvanta.com")));
        d.insert(QStringLiteral("edSupportEmail"), textControl(QStringLiteral("support@quorvanta.com")));
        d.insert(QStringLiteral("edPhone"), textControl(QString()));
        d.insert(QStringLiteral("edPhone2"), textControl(QString()));
        d.insert(QStringLiteral("edFax"), textControl(QString()));
        d.insert(QStringLiteral("edNewsletter"), textControl(QStringLiteral("Newsletter:")));
        d.insert(QStringLiteral("edNewsletterDisplay"), textControl(QString()));
        d.insert(QStringLiteral("edNewsletterURL"), textControl(QString()));
        d.insert(QStringLiteral("edComment1"), textControl(QStringLiteral("See license agreement on our web site.")));
        d.insert(QStringLiteral("edComment2"),
                 textControl(QStringLiteral("We welcome your questions and ideas.")));
        d.insert(QStringLiteral("edC"), textControl(QString()));
        d.insert(QStringLiteral("edAdditionalTitleBarText"), textControl(QString()));
        // Checked by design, so a file that does not mention these boxes reads as having all five
        // set; leaving one out of a file does not switch it off.
        for (const char* box : {"cbFTP", "cbSSH", "cbWebDAV", "cbS3", "cbHTTP"})
            d.insert(QString::fromLatin1(box), checkControl(true));
        d.insert(QStringLiteral("cbSpecifyServer"), checkControl(false));
        d.insert(QStringLiteral("edServerURL"), textControl(QString()));
        d.insert(QStringLiteral("edServerPrefix"), textControl(QStringLiteral("ftp://")));
        d.insert(QStringLiteral("edServerPort"), textControl(QStringLiteral("21")));
        for (const char* box : {"cbOnlyOneFTPUsername", "cbAllUseZipAndEncryption", "cbOnlyOneEncryptionPhrase",
                                "cbOfferEncryptionInWizardMode", "cbNeedSubdomain", "cbAlwaysUseWizard",
                                "cbDisallowAbsoluteFTPPaths", "cbShowOptionalToolbarIcon", "cbAutoVestrel",
                                "cbAutoDetectUnchangedForWebDAV", "cbDownloadXML", "cbDeleteNonImportedJobs",
                                "cbHideFTPDialog", "cbWizHideCopyingDirection", "cbWizHideOpMode",
                                "cbWizHideDetectMoved", "cbShowVersioningInWizard", "cbHideExactMirrorMay",
                                "cbAdvancedModeOnly"})
            d.insert(QString::fromLatin1(box), checkControl(false));
        d.insert(QStringLiteral("edCredentialsPrompt"),
                 textControl(QStringLiteral("Please enter the account information for your backup server:")));
        d.insert(QStringLiteral("cbShowCheckForUpdate"), checkControl(true));
        d.insert(QStringLiteral("edCheckForUpdateURL"), textControl(QStringLiteral("https://update.quorvanta.com/check")));
        for (const char* line : {"edSpecialLine1", "edSpecialLine2", "edSpecialLine3", "edSpecialLine4", "edSpecialLine5"})
            d.insert(QString::fromLatin1(line), textControl(QString()));
        // Names and URLs belong together by position: the second name goes with the empty second
        // URL. Add or remove entries in both lists alike.
        d.insert(QStringLiteral("memDestNames"),
                 linesControl({QStringLiteral("Example Backup Server"), QStringLiteral("Local or LAN Volume")}));
        d.insert(QStringLiteral("memDestURLs"), linesControl({QStringLiteral("sftp://backup.example.org"), QString()}));
        d.insert(QStringLiteral("memDefaultFolders"), linesControl({}));
        d.insert(QStringLiteral("edXMLURL"), textControl(QString()));
        d.insert(QStringLiteral("edDownloadXMLMinutes"), textControl(QStringLiteral("15")));
        d.insert(QStringLiteral("memMoreEmailText"), linesControl({QStringLiteral("memMoreEmailText")}));
        d.insert(QStringLiteral("edVersion"), textControl(QString()));
        d.insert(QStringLiteral("memTextChanges"),
                 linesControl({QStringLiteral(
                     "FSyncMain.Label40.Caption := 'Step 2 of 6: Choose Sync Direction and Subfolders';")}));
        return d;
    }();
    return design;
}

// ---- The stream.

QByteArray WriteBrandingStream(const TBrandingForm& Form) {
    QJsonObject controls;
    for (auto it = Form.Controls.cbegin(); it != Form.Controls.cend(); ++it)
        controls.insert(it.key(), controlToJson(it.value()));
    QJsonObject root;
    root.insert(QStringLiteral("class"), Form.ClassName);
    root.insert(QStringLiteral("name"), Form.Name);
    if (!Form.FormIcon.isEmpty()) root.insert(QStringLiteral("icon"), QString::fromLatin1(Form.FormIcon.toBase64()));
    root.insert(QStringLiteral("controls"), controls);
    // The reader strips exactly the signature's length before parsing, so nothing may come between
    // it and the JSON.
    return kSignature + QJsonDocument(root).toJson(QJsonDocument::Indented);
}

std::unique_ptr<TBrandingForm> ReadBrandingStream(const QByteArray& Stream) {
    if (!Stream.startsWith(kSignature)) throw EBrandingError(QStringLiteral("Invalid stream format"));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(Stream.mid(kSignature.size()), &error);
    // The offset counts from the start of the JSON, after the four signature bytes: offset 10 is
    // byte 14 of the stream.
    if (error.error != QJsonParseError::NoError)
        throw EBrandingError(QStringLiteral("Error reading branding: ") + error.errorString() +
                             QStringLiteral(" at ") + QString::number(error.offset));
    if (!doc.isObject()) throw EBrandingError(QStringLiteral("Invalid stream format"));
    const QJsonObject root = doc.object();
    // Owned locally until the end, so an exception on the way discards the half-filled form and
    // the caller never receives it.
    auto form = std::make_unique<TBrandingForm>();
    const QJsonValue cls = root.value(QStringLiteral("class"));
    const QJsonValue name = root.value(QStringLiteral("name"));
    const QJsonValue controls = root.value(QStringLiteral("controls"));
    // Class and name are required; controls may be missing, in which case toObject gives an empty
    // object and the form answers with design values throughout.
    if (!cls.isString() || !name.isString() || !(controls.isObject() || controls.isUndefined()))
        throw EBrandingError(QStringLiteral("Invalid stream format"));
    form->ClassName = cls.toString();
    // Tested before the controls are read, so a stream of another class is reported as such and
    // not as a bad property. WriteBrandingStream does not test the name, so a form with a
    // different ClassName can be written but not read back.
    if (form->ClassName != QStringLiteral("TForm1"))
        throw EBrandingError(QStringLiteral("Class ") + form->ClassName + QStringLiteral(" not found"));
    form->Name = name.toString();
    form->FormIcon = base64Field(root, QStringLiteral("icon"));
    const QJsonObject list = controls.toObject();
    for (auto it = list.constBegin(); it != list.constEnd(); ++it)
        form->Controls.insert(it.key(), controlFromJson(it.key(), it.value()));
    return form;
}

// ---- Encryption.

QByteArray EncryptBrandingStream(const QByteArray& Plain, const QString& PassPhrase) {
    unsigned char salt[kSaltSize];
    // The salt becomes the start of the file, and a file that starts with the signature is taken
    // for a plain stream. A salt whose first four bytes match it is therefore drawn again.
    do {
        if (RAND_bytes(salt, kSaltSize) != 1) throw EBrandingError(QStringLiteral("No random numbers"));
    } while (QByteArray::fromRawData(reinterpret_cast<const char*>(salt), 4) == kSignature);
    unsigned char nonce[kNonceSize];
    unsigned char key[kKeySize];
    // Salt and nonce are new for each call, as GCM must not use a nonce twice with one key.
    // Encrypting the same stream twice therefore gives different bytes.
    if (RAND_bytes(nonce, kNonceSize) != 1 || !deriveKey(PassPhrase, salt, key))
        throw EBrandingError(QStringLiteral("The branding could not be encrypted."));
    // Left uninitialized because each part is filled below. A stream of 100 bytes gives 144: salt
    // at 0, nonce at 16, body at 28, tag at 128.
    QByteArray out(kSaltSize + kNonceSize + Plain.size() + kTagSize, Qt::Uninitialized);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    std::copy(salt, salt + kSaltSize, o);
    std::copy(nonce, nonce + kNonceSize, o + kSaltSize);
    TCipherContext c;
    int len = 0, fin = 0;
    // The order matters: the tag can be fetched only after the final step. GCM does not pad, so
    // the body is as long as Plain and the tag's place is known beforehand.
    const bool ok = c.Ctx && EVP_EncryptInit_ex(c.Ctx, EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
                    EVP_EncryptUpdate(c.Ctx, o + kSaltSize + kNonceSize, &len,
                                      reinterpret_cast<const unsigned char*>(Plain.constData()), int(Plain.size())) == 1 &&
                    EVP_EncryptFinal_ex(c.Ctx, o + kSaltSize + kNonceSize + len, &fin) == 1 &&
                    EVP_CIPHER_CTX_ctrl(c.Ctx, EVP_CTRL_GCM_GET_TAG, kTagSize,
                                        o + kSaltSize + kNonceSize + Plain.size()) == 1;
    // Wiped before the result is tested, so the key is also cleared when the encryption failed.
    OPENSSL_cleanse(key, sizeof key);
    if (!ok) throw EBrandingError(QStringLiteral("The branding could not be encrypted."));
    return out;
}

QByteArray DecryptBrandingStream(const QByteArray& Encrypted, const QString& PassPhrase) {
    // Anything under 44 bytes cannot hold salt, nonce and tag, and would make bodySize negative.
    if (Encrypted.size() < kSaltSize + kNonceSize + kTagSize) return {};
    const auto* in = reinterpret_cast<const unsigned char*>(Encrypted.constData());
    const int bodySize = int(Encrypted.size()) - kSaltSize - kNonceSize - kTagSize;
    unsigned char key[kKeySize];
    // The salt is read from the first 16 bytes of the input.
    if (!deriveKey(PassPhrase, in, key)) return {};
    QByteArray plain(bodySize, Qt::Uninitialized);
    unsigned char tag[kTagSize];
    // Copied because the tag is handed to OpenSSL through a non-const pointer, while the input is
    // const.
    std::copy(in + kSaltSize + kNonceSize + bodySize, in + Encrypted.size(), tag);
    TCipherContext c;
    int len = 0, fin = 0;
    // The tag has to be set before the final step, which compares it. A wrong phrase or a changed
    // byte shows up only there, so the decrypted bytes must not be used before ok is known.
    const bool ok = c.Ctx && EVP_DecryptInit_ex(c.Ctx, EVP_aes_256_gcm(), nullptr, key, in + kSaltSize) == 1 &&
                    EVP_DecryptUpdate(c.Ctx, reinterpret_cast<unsigned char*>(plain.data()), &len,
                                      in + kSaltSize + kNonceSize, bodySize) == 1 &&
                    EVP_CIPHER_CTX_ctrl(c.Ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
                    EVP_DecryptFinal_ex(c.Ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &fin) == 1;
    OPENSSL_cleanse(key, sizeof key);
    // Empty bytes stand for every failure here. An encrypted empty stream of exactly 44 bytes
    // gives the same result, so callers look for the signature instead of a separate error.
    if (!ok) return {};
    return plain;
}

// ---- Loading.

QStringList BrandingCommandLine() {
    if (commandLineOverride()) return *commandLineOverride();
    QStringList params = QCoreApplication::arguments();
    // The first argument is the program itself, which an override list does not contain.
    if (!params.isEmpty()) params.removeFirst();
    return params;
}

// Passing no value returns to the real command line.
void SetBrandingCommandLine(const std::optional<QStringList>& Params) { commandLineOverride() = Params; }

// There are two kinds of failure: file and parse errors raise, while content that cannot be
// decrypted is reported as a warning and gives null. Callers have to handle both. Show has no
// effect.
std::unique_ptr<TBrandingForm> LoadBrandingFile(const QString& FileName, bool Show, const QString& PassPhrase) {
    Q_UNUSED(Show);
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EBrandingError(QStringLiteral("Cannot open file \"") + FileName + QStringLiteral("\". ") +
                             file.errorString());
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw EBrandingError(QStringLiteral("Error reading file \"") + FileName + QStringLiteral("\". ") +
                             file.errorString());
    QByteArray stream;
    // A plain stream needs no phrase; when one was passed all the same, the user is told that this
    // is a test branding.
    if (content.startsWith(kSignature)) {
        stream = content;
        if (!PassPhrase.isEmpty()) ESCWarning(QStringLiteral("This branding is running in test mode only. Do not distribute!"), false);
    } else if (!PassPhrase.isEmpty()) {
        stream = DecryptBrandingStream(content, PassPhrase);
    } else {
        const QStringList params = BrandingCommandLine();
        // Without a phrase from the caller, the command line may supply it: exactly two
        // parameters, the word ENCRYPT in capitals and then the phrase. Any other count or
        // spelling ends in the warning below.
        if (params.size() == 2 && params.first() == QStringLiteral("ENCRYPT")) {
            stream = DecryptBrandingStream(content, params.at(1));
        } else {
            ESCWarning(QStringLiteral("Not a valid branding file, or encryption phrase not set."), false);
            return nullptr;
        }
    }
    // Catches a failed decryption, whose empty result has no signature, before the parser would
    // raise on it.
    if (!stream.startsWith(kSignature)) {
        ESCWarning(QStringLiteral("Branding error. Please re-install the application."), false);
        return nullptr;
    }
    return ReadBrandingStream(stream);
}

// The slot keeps ownership. The pointer is null without a branding and dangles once
// SetBrandingForm is called again, so do not keep it across such a call.
TBrandingForm* BrandingForm() { return brandingObject().get(); }

// Destroys the form held before; passing null removes the branding.
void SetBrandingForm(std::unique_ptr<TBrandingForm> Form) { brandingObject() = std::move(Form); }

void LoadBrandingAtStartup(const QString& ProgramFolder, const std::function<void(int)>& Wait) {
    const QString folder = ProgramFolder.isEmpty() ? QCoreApplication::applicationDirPath() : ProgramFolder;
    const QString fileName = folder + u'/' + BrandingFileName;
    // No file simply means no branding: no warning, and the slot stays as it was.
    if (!QFileInfo::exists(fileName)) return;
    // Only an exception leads to another try, for instance when the file cannot be opened yet. Ten
    // tries have nine waits of 250 ms between them, so a lasting failure takes at least 2.25
    // seconds.
    for (int attempt = 1; attempt <= 10; ++attempt) {
        try {
            // A null result is stored too and ends the loop at once: its warning has already been
            // shown, and trying again would repeat it.
            SetBrandingForm(LoadBrandingFile(fileName, true, BrandingPassPhrase));
            return;
        } catch (const Exception& e) {
            // The last failure becomes a warning, so such an error does not stop the program from
            // starting.
            if (attempt == 10) {
                ESCWarning(QString::fromUtf8(e.what()), false);
                return;
            }
            // A caller can pass its own way of waiting; otherwise the calling thread sleeps and
            // handles nothing else meanwhile.
            if (Wait)
                Wait(250);
            else
                QThread::msleep(250);
        }
    }
}
