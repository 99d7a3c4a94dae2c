// The e-mail object of the program, its delivery settings (section "Main" of the settings store)
// and the rules of the "Email Settings" dialog on its window-less form.
#include "run/sync_email.h"

#include "foundation/basics.h"
#include "foundation/ini_file.h"
#include "foundation/message_helpers.h"
#include "foundation/password_scrambling.h"
#include "foundation/settings_store.h"
#include "foundation/string_utils.h"
#include "profile/app_state.h"

namespace {

// WriteToRegistry writes to this section alone, and LoadFromRegistry tries it first, so both must
// use the same name.
const QString kMain = QStringLiteral("Main");
// The SMTP server that "Use Gmail" fills in.
const QString kGmailSMTPServer = QStringLiteral("smtp.gmail.com");

// The holder is built on first use, so start-up order does not matter. Hold InstanceLock while
// touching it, as both callers do.
std::unique_ptr<TFSyncEmail>& Instance() {
    static std::unique_ptr<TFSyncEmail> instance;
    return instance;
}

std::mutex& InstanceLock() {
    static std::mutex lock;
    return lock;
}

// A blank port becomes "25", so SMTPPort is not left empty by a load or by GetFromGUI.
QString portOrDefault(const QString& Port) {
    const QString port = StripBlanks(Port);
    return port.isEmpty() ? QStringLiteral("25") : port;
}

// The stored transport security: a text from "0" to "4" (in string order) gives its first digit;
// any other text was the older Yes/No flag.
int decodeEmailSSL(const QString& Stored, const QString& Port, bool PortDecides) {
    // Text order, not number order: "3" gives 3 and "10" gives 1, while "45" sorts after "4" and
    // falls through. An empty text sorts before "0", so at(0) has a character to read.
    if (Stored.compare(QStringLiteral("0")) >= 0 && Stored.compare(QStringLiteral("4")) <= 0)
        return Stored.at(0).unicode() - u'0';
    // The whole condition before the question mark picks 2 or 0. With PortDecides, port 465 gives
    // 2 even when the stored flag is not Yes.
    return YNToBool(Stored) || (PortDecides && Port == QStringLiteral("465")) ? 2 : 0;
}

// The settings INI file the calling thread reads, or none in registry mode.
TZQIniPtr currentIni() {
    // The reading thread's own file goes first; the one used for writing is only the fallback.
    if (ZQUseIniRead) return ZQUseIniRead;
    return ZQUseIniWrite.load();
}

}  // namespace

// Construction reads no stored settings; these come with LoadFromRegistry.
TFSyncEmail::TFSyncEmail() { FormCreate(); }
TFSyncEmail::~TFSyncEmail() = default;

// The lock covers only the lookup and the creation. The constructor runs under it, so nothing
// called from there may call SyncEmail again: std::mutex is not recursive. The reference is good
// only while the object lives, which after InstallSyncEmail is up to the owner of the returned
// pointer.
TFSyncEmail& SyncEmail() {
    std::lock_guard guard(InstanceLock());
    if (!Instance()) Instance() = std::make_unique<TFSyncEmail>();
    return *Instance();
}

// The caller receives the previous object, possibly null, and decides how long it lives.
// Installing null makes the next SyncEmail call create a fresh object.
std::unique_ptr<TFSyncEmail> InstallSyncEmail(std::unique_ptr<TFSyncEmail> Instance_) {
    std::lock_guard guard(InstanceLock());
    std::unique_ptr<TFSyncEmail> previous = std::move(Instance());
    Instance() = std::move(Instance_);
    return previous;
}

// ==== Stored settings

void TFSyncEmail::LoadFromRegistry() {
    // Runs of several threads reload the settings before they send.
    std::lock_guard lock(CritSec);
    if (InLoadSettings) return;
    InLoadSettings = true;
    // Clears the flag on every way out, exceptions included. Being declared after the lock, it is
    // destroyed first, so the flag changes while CritSec is still held.
    struct TGuard {
        bool& Flag;
        ~TGuard() { Flag = false; }
    } guard{InLoadSettings};

    // Overwrites every delivery field from one section, so a second call leaves nothing of the
    // first.
    const auto readFrom = [this](const QString& Section, bool PortDecides) {
        RecipientsText = ReadSetting(QStringLiteral("EmailRecipients"), Section);
        SenderName = ReadSetting(QStringLiteral("EmailSenderName"), Section);
        if (SenderName.isEmpty()) SenderName = AppState().ProductNameText();
        SenderEmail = ReadSetting(QStringLiteral("EmailSenderEmail"), Section);
        SMTPServer = ReadSetting(QStringLiteral("EmailSMTPServer"), Section);
        SMTPPort = portOrDefault(ReadSetting(QStringLiteral("EmailSMTPPort"), Section));
        SMTPUser = ReadSetting(QStringLiteral("EmailSMTPUser"), Section);
        SMTPPassword = StripBlanks(UnscrambleWideWithLength(ReadSetting(QStringLiteral("EmailSMTPPassword"), Section)));
        SMTPAuth = YNToBool(ReadSetting(QStringLiteral("EmailSMTPAuth"), Section));
        // Must follow the reading of SMTPPort, which decides the result for stores without a
        // digit.
        EmailSSL = decodeEmailSSL(ReadSetting(QStringLiteral("EmailSSL"), Section), SMTPPort, PortDecides);
    };

    readFrom(kMain, true);
    if (const TZQIniPtr ini = currentIni())
        GotSettingsFrom = ini->FileName();
    else
        GotSettingsFrom = QStringLiteral("Windows Registry Key:") + SettingsRegKey();

    // Settings kept in the program's key before a settings file was chosen move into the store
    // (when that key holds any).
    if (RecipientsText.isEmpty() && SenderEmail.isEmpty() && currentIni() &&
        (!ReadSetting(QStringLiteral("EmailRecipients"), SettingsRegistryMark).isEmpty() ||
         !ReadSetting(QStringLiteral("EmailSenderEmail"), SettingsRegistryMark).isEmpty())) {
        // Here port 465 alone does not switch transport security on; only the stored text counts.
        readFrom(SettingsRegistryMark, false);
        // When only a sender address was found, GotSettingsFrom keeps naming the settings file.
        if (!RecipientsText.isEmpty()) GotSettingsFrom = QStringLiteral("Registry");
        WriteToRegistry();
    }
}

void TFSyncEmail::WriteToRegistry() {
    WriteSetting(QStringLiteral("EmailRecipients"), RecipientsText, kMain);
    WriteSetting(QStringLiteral("EmailSenderName"), SenderName, kMain);
    WriteSetting(QStringLiteral("EmailSenderEmail"), SenderEmail, kMain);
    WriteSetting(QStringLiteral("EmailSMTPServer"), SMTPServer, kMain);
    WriteSetting(QStringLiteral("EmailSMTPPort"), StripBlanks(SMTPPort), kMain);
    WriteSetting(QStringLiteral("EmailSMTPUser"), SMTPUser, kMain);
    // A password that would read back as another text is refused: the stored one stays.
    if (SecretIsStorable(SMTPPassword))
        WriteSetting(QStringLiteral("EmailSMTPPassword"), ScrambleWideWithLength(SMTPPassword, true), kMain);
    else
        ESCWarning(SecretNotStorableMessage(QStringLiteral("The SMTP password")) +
                       QStringLiteral(" The password stored before is kept."),
                   false);
    WriteSetting(QStringLiteral("EmailSMTPAuth"), BoolToYN(SMTPAuth), kMain);
    // Written as a digit, so a chosen 0 with port 465 reads back as 0 and the port is not
    // consulted.
    WriteSetting(QStringLiteral("EmailSSL"), QString::number(EmailSSL), kMain);
}

// The counterpart of PutInGUI: it changes the fields in memory only, and btOKClick stores them
// afterwards.
void TFSyncEmail::GetFromGUI() {
    RecipientsText = CRLFToComma(Form.RecipientsBoxText());
    SenderName = Form.edSenderName.Text;
    if (SenderName.isEmpty()) SenderName = AppState().ProductNameText();
    SenderEmail = Form.edSenderEmail.Text;
    SMTPServer = Form.edSMTPServer.Text;
    SMTPPort = portOrDefault(Form.edSMTPPort.Text);
    SMTPUser = Form.edSMTPUser.Text;
    SMTPPassword = StripBlanks(Form.edSMTPPassword.Text);
    SMTPAuth = Form.cbSMTPAuth;
    EmailSSL = Form.cbSSL;
}

void TFSyncEmail::PutInGUI() {
    Form.SetRecipientsBoxText(CommaToCRLF(RecipientsText));
    Form.edSenderName.Text = SenderName.isEmpty() ? AppState().ProductNameText() : SenderName;
    Form.edSenderEmail.Text = SenderEmail;
    Form.edSMTPServer.Text = SMTPServer;
    Form.edSMTPPort.Text = SMTPPort.isEmpty() ? QStringLiteral("25") : SMTPPort;
    Form.edSMTPUser.Text = SMTPUser;
    Form.edSMTPPassword.Text = StripBlanks(SMTPPassword);
    Form.cbSMTPAuth = SMTPAuth;
    Form.cbSSL = EmailSSL;
    // Setting the check box value does not adjust the user and password boxes, so the click rule
    // is run by hand.
    cbSMTPAuthClick();
}

// The user name and password are left out of the log. Without List the recipients line is omitted.
void TFSyncEmail::LogSettings(const std::function<void(const QString&)>& WriteLine, const QStringList* List) const {
    WriteLine(QStringLiteral("Email Delivery Settings:"));
    if (List) WriteLine(QStringLiteral("Recipients : ") + List->join(u','));
    WriteLine(QStringLiteral("Sender Name: ") + SenderName);
    WriteLine(QStringLiteral("Sender Email:") + SenderEmail);
    WriteLine(QStringLiteral("SMTP Server: ") + SMTPServer);
    WriteLine(QStringLiteral("SMTP Port  : ") + SMTPPort);
    WriteLine(QString());
    if (!StripBlanks(GotSettingsFrom).isEmpty()) {
        WriteLine(QStringLiteral("These settings have been obtained from:"));
        WriteLine(GotSettingsFrom);
    }
}

// ==== The dialog

void TFSyncEmail::FormCreate() {
    Form.ActivePage = 0;
    // The lists and EmailCount are reset under one lock, so other holders of CritSec do not see
    // them half cleared.
    std::lock_guard guard(CritSec);
    Emails.clear();
    Subjects.clear();
    ProfileNames.clear();
    Recipients.clear();
    isHTML.clear();
    Problems.clear();
    Times.clear();
    EmailCount = 0;
}

void TFSyncEmail::FormShow() {
    Form.ActivePage = 0;
    Form.FocusedControl = QStringLiteral("edRecipients");
    PutInGUI();
}

// Disabled boxes keep their text, and GetFromGUI still reads it.
void TFSyncEmail::cbSMTPAuthClick() {
    Form.edSMTPUser.Enabled = Form.cbSMTPAuth;
    Form.edSMTPPassword.Enabled = Form.cbSMTPAuth;
}

void TFSyncEmail::btGoogleMailClick() {
    Form.edSMTPServer.Text = kGmailSMTPServer;
    Form.edSMTPPort.Text = QStringLiteral("465");
    Form.cbSMTPAuth = true;
    // Must come after the check box is set; it enables the user box that gets the focus below.
    cbSMTPAuthClick();
    Form.cbSSL = 2;
    Form.FocusedControl = QStringLiteral("edSMTPUser");
}

void TFSyncEmail::btOKClick() {
    GetFromGUI();
    WriteToRegistry();
}

// Reloading drops unsaved values held in memory; the form itself is refilled by the next FormShow.
void TFSyncEmail::btCancelClick() { LoadFromRegistry(); }

// While the recipients box has the focus, Enter starts a new line instead of pressing OK.
void TFSyncEmail::edRecipientsEnter() { Form.btOK.Default = false; }
void TFSyncEmail::edRecipientsExit() { Form.btOK.Default = true; }

void TFSyncEmail::btTestEmailClick() {
    const QStringList& lines = Form.edRecipients;
    const bool onlyBlank = lines.size() == 1 && StripBlanks(lines.first()).isEmpty();
    // Several blank lines pass the first two tests but are caught by the missing @ sign. One @
    // anywhere in the box is enough; single addresses are not checked.
    if (lines.isEmpty() || onlyBlank || !lines.join(QString()).contains(u'@')) {
        ESCWarning(QStringLiteral("Please specify the recipients first"), false);
        return;
    }
    // OK and Cancel are disabled during the test, as both would change the settings being used.
    Form.btOK.Enabled = false;
    Form.btTestEmail.Visible = false;
    Form.btCancel.Enabled = false;
    Form.progress.Visible = true;
    try {
        SendTestEmail();
    } catch (...) {
        // SendTestEmail reports its own failures.
    }
    // Reached after a failure too, because the handler above swallows every exception; otherwise
    // the dialog would stay locked.
    Form.btOK.Enabled = true;
    Form.btTestEmail.Visible = true;
    Form.btCancel.Enabled = true;
    Form.progress.Visible = false;
}
