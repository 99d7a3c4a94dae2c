// A branding turns the program into a partner's product. It is a file beside the program,
// "Quorvanta.brd", written by the branding customiser: the customiser's form with the values of
// its controls. Loaded at start-up it becomes the branding object, which the windows and the
// routines below read for the product name, the fixed server, the destinations, the shared
// credentials and the rest.
//
// File format. A plain file is "TPF0" followed by UTF-8 JSON:
//   {"class": "TForm1", "name": "Form1", "icon": "<base64 ICO>",
//    "controls": {"edProductName": {"text": "..."}, "memDestNames": {"lines": [...]},
//                 "cbFTP": {"checked": true}, "im66x66Logo": {"picture": "<base64 PNG>"},
//                 "btToolbarIcon": {"icon": "<base64 ICO>"}}}
// A control the file lacks keeps its design value (BrandingDesignValues); a routine that asks
// whether the branding has a control asks whether the file stores it; unknown names are kept but
// read by nobody. An encrypted file is salt (16 bytes, never beginning "TPF0"), nonce (12 bytes),
// the AES-256-GCM cipher text of the plain stream and its 16-byte tag; the key is
// PBKDF2-HMAC-SHA256 of the pass phrase (UTF-8) over the salt, 200000 rounds. A tag that does not
// verify gives a stream without the signature.
//
// Thread safety: the branding object and the values it sets are made and changed on the GUI
// thread before worker threads read them.
//
// Failure contract: ReadBrandingStream raises EBrandingError for a stream it cannot read;
// LoadBrandingFile reports refusals through the warning box and answers nullptr, and passes
// read errors on as EBrandingError; LoadBrandingAtStartup never raises.
#pragma once

#include "foundation/exceptions.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class EBrandingError : public Exception {
public:
    using Exception::Exception;
};

// What one control of the branding form holds; each control uses the fields of its kind.
struct TBrandingControl {
    std::optional<QString> Text;
    std::optional<QStringList> Lines;
    std::optional<bool> Checked;
    QByteArray Picture;  // PNG
    QByteArray Icon;     // ICO
    bool operator==(const TBrandingControl&) const = default;
};

// The branding object: the customiser's form with the values its file stored.
class TBrandingForm {
public:
    QString ClassName = QStringLiteral("TForm1");
    QString Name = QStringLiteral("Form1");
    // The form's own icon: the main window's and the application's icon.
    QByteArray FormIcon;
    // The controls the file stores, by name.
    QMap<QString, TBrandingControl> Controls;

    // The file stores the control.
    bool Has(const QString& Control) const { return Controls.contains(Control); }
    // The stored value, else the design value; empty, unchecked or no picture when neither has one.
    QString Text(const QString& Control) const;
    QStringList Lines(const QString& Control) const;
    bool Checked(const QString& Control) const;
    QByteArray Picture(const QString& Control) const;
    QByteArray Icon(const QString& Control) const;

    void SetText(const QString& Control, const QString& Value) { Controls[Control].Text = Value; }
    void SetLines(const QString& Control, const QStringList& Value) { Controls[Control].Lines = Value; }
    void SetChecked(const QString& Control, bool Value) { Controls[Control].Checked = Value; }
    void SetPicture(const QString& Control, const QByteArray& Png) { Controls[Control].Picture = Png; }
    void SetIcon(const QString& Control, const QByteArray& Ico) { Controls[Control].Icon = Ico; }
};

// The design values of the customiser's controls: what a control the file lacks holds.
const QMap<QString, TBrandingControl>& BrandingDesignValues();

// The plain stream of a form: "TPF0" and the JSON body.
QByteArray WriteBrandingStream(const TBrandingForm& Form);
// The form of a plain stream. Raises EBrandingError when the stream lacks the signature or its
// body is not a form.
std::unique_ptr<TBrandingForm> ReadBrandingStream(const QByteArray& Stream);

// The encrypted file of a plain stream.
QByteArray EncryptBrandingStream(const QByteArray& Plain, const QString& PassPhrase);
// The plain stream of an encrypted file; empty when the file is too short or the tag does not
// verify (a wrong phrase or a changed byte).
QByteArray DecryptBrandingStream(const QByteArray& Encrypted, const QString& PassPhrase);

// The pass phrase of the program's own branding files.
extern const QString BrandingPassPhrase;
// The branding file's name beside the program.
extern const QString BrandingFileName;

// The command-line parameters (without the program name) the customiser's "ENCRYPT" rule looks
// at; the running program's own unless a test sets them.
QStringList BrandingCommandLine();
void SetBrandingCommandLine(const std::optional<QStringList>& Params);

// Reads a branding file. A plain file is used as it is (with a pass phrase, after the warning
// "This branding is running in test mode only. Do not distribute!"); an encrypted one is
// decrypted with the pass phrase, or without one (the customiser) with the second command-line
// parameter when the parameters are exactly "ENCRYPT" and a phrase, else "Not a valid branding
// file, or encryption phrase not set." and nullptr. A stream without the signature gives
// "Branding error. Please re-install the application." and nullptr. Raises EBrandingError when
// the file cannot be read or its body is not a form. Show is kept for the windows: the loaded
// form is never shown by this layer.
std::unique_ptr<TBrandingForm> LoadBrandingFile(const QString& FileName, bool Show, const QString& PassPhrase);

// The program's branding object; null without a branding.
TBrandingForm* BrandingForm();
void SetBrandingForm(std::unique_ptr<TBrandingForm> Form);

// Loads the branding file beside the program (ProgramFolder, else the running program's folder)
// into BrandingForm: up to 10 attempts, Wait(250) between them; after the 10th failure the last
// error's message is shown as a warning. Nothing happens without the file.
void LoadBrandingAtStartup(const QString& ProgramFolder = QString(),
                           const std::function<void(int Milliseconds)>& Wait = nullptr);
