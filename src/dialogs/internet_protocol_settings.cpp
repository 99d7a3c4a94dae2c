/*
 * Turns the URL and the TFTPSettings of one profile side into dialog controls and turns the edited
 * controls back into both. Edit fills the controls while SilentChange is set and shows the dialog;
 * after a confirmation ReadOptionsFromFTPDialog writes the settings and composes the new URL.
 * UpdateProtocolControls derives the protocol and library flags from the two lists, and the
 * labels, the checks and the reading code rely on those flags, so it has to run after a change of
 * protocol, library or security mode. Small tables translate between stored method number,
 * protocol number and list position. The last part hooks the dialog up as the password prompt for
 * remote access and as the editor behind the left and right path of a profile.
 */
#include "dialogs/internet_protocol_settings.h"

#include "app/branded_settings.h"
#include "app/branding.h"
#include "app/sync_main.h"
#include "backends/google/google_backend.h"
#include "dialogs/profile_settings_dialog.h"
#include "dialogs/remote_settings_pages.h"
#include "dialogs/ssh_options_dialog.h"
#include "dialogs/subdialog_controls.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/message_helpers.h"
#include "foundation/password_scrambling.h"
#include "foundation/remote_path.h"
#include "foundation/settings_store.h"
#include "remote/client_certificates.h"
#include "remote/password_prompt.h"
#include "remote/remote_settings.h"
#include "ui/logon_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QShowEvent>
#include <QVBoxLayout>

// The index is the protocol number, 0 to 7, which the next table, kMethodToProtocol and
// libraryEntries share. A protocol added here needs its entry in each of them at the same number.
const char* const kProtocolNames[kProtocolCount] = {"FTP",  "SSH",         "WebDAV", "Amazon S3",
                                                     "HTTP", "Google Docs", "Azure",  "Rsync"};
// The lowest stored method number of each protocol. It also serves as the protocol's identity in
// ProtocolBaseMethod, where UpdateProtocolControls compares it with literals such as 3 for SSH, so
// a changed value has to be changed there too.
const int kProtocolBaseMethod[kProtocolCount] = {0, 3, 4, 6, 7, 8, 9, 13};
// Maps each stored method number, 0 to 14, to its protocol number. The methods of one protocol are
// not contiguous: SSH owns 3, 11 and 12, WebDAV owns 4, 5 and 10. For every protocol p,
// kMethodToProtocol[kProtocolBaseMethod[p]] is p again, which CurrentProtocol relies on.
const int kMethodToProtocol[15] = {0, 0, 0, 1, 2, 2, 3, 4, 5, 6, 2, 1, 1, 7, 7};

namespace {

const QString kMain = QStringLiteral("Main");
// Stands between the account and the server in a side path: scheme, user, colon, password, this
// marker, server. editCredentialsForm and ReadOptionsFromFTPDialog write it in the same form.
const QString kCredMarker = QStringLiteral("{.:CRED:.}");

// The library entries of each protocol (none for protocols with one method).
QStringList libraryEntries(int Protocol) {
    // The position in these lists decides which method number is stored, so entries must not be
    // reordered without changing LibraryPositionOfMethod and the library flags in
    // UpdateProtocolControls. The leading digit counts too, because setLibraryEntries reads it to
    // carry a choice over to another protocol.
    switch (Protocol) {
        case 0: return {QStringLiteral("1 (default)"), QStringLiteral("2"), QStringLiteral("3")};
        case 1: return {QStringLiteral("1 (SFTP)"), QStringLiteral("2 (SCP)"), QStringLiteral("3 (Pure SSH)")};
        case 2: return {QStringLiteral("1 (MS SSL)"), QStringLiteral("2 (SBB SSL)")};
        case 7: return {QStringLiteral("1 (SSH)"), QStringLiteral("2 (Direct)")};
        // An empty list tells callers that there is no library to choose; they then leave the
        // library selection alone.
        default: return {};
    }
}

// Blank text, text that is not a number and a number too large for int all give Default. A valid 0
// or a negative number is returned as it is, so callers with a lower limit check it themselves.
int numberOr(const QLineEdit* Edit, int Default) {
    bool ok = false;
    const int n = Edit->text().trimmed().toInt(&ok);
    return ok ? n : Default;
}

QComboBox* newCombo(QWidget* Parent, const QString& Name, const QStringList& Items) {
    auto* c = new QComboBox(Parent);
    c->setObjectName(Name);
    c->addItems(Items);
    return c;
}

// Replaces the entries only when they differ, so repeated updates do not disturb the selection.
// After a real change the position is kept, not the text: position 3 of a four-entry list becomes
// 0 when the new list has two entries, while position 1 stays 1. Edit uses this to select a
// position among placeholder entries before the real texts are known.
void setItems(QComboBox* Combo, const QStringList& Items) {
    if (Combo->count() == Items.size()) {
        bool same = true;
        for (int i = 0; i < Items.size() && same; ++i) same = Combo->itemText(i) == Items[i];
        if (same) return;
    }
    // Has to be read before clear, which resets the current index to -1.
    const int old = Combo->currentIndex();
    Combo->clear();
    Combo->addItems(Items);
    Combo->setCurrentIndex(old >= 0 && old < Items.size() ? old : 0);
}

// A time-zone offset field: beyond a day either way counts as none.
int32_t offsetMinutes(const QLineEdit* Edit) {
    // Exactly 1440 minutes, one day, is still accepted; 1441 or -1441 gives 0, as does text that
    // is not a number.
    const int v = numberOr(Edit, 0);
    return v > 1440 || v < -1440 ? 0 : v;
}

QGridLayout* grid(QWidget* Page) {
    auto* l = new QGridLayout(Page);
    // Keeps the rows together at the top; without it the grid would spread them over the full
    // height of the page.
    l->setAlignment(Qt::AlignTop);
    return l;
}

}  // namespace

// Gives the position in the library list of the method's own protocol. Method 12, for example, is
// the third SSH entry and gives 2, and method 14 is the second Rsync entry and gives 1. The first
// methods of the protocols, and numbers outside the table, give 0. The position means nothing
// without the protocol, and callers limit it to the length of the list shown.
int LibraryPositionOfMethod(int Method) {
    switch (Method) {
        case 1: case 5: case 11: case 14: return 1;
        case 2: case 12: return 2;
        // A side of the third WebDAV library shows the second, the nearest of the two offered.
        case 10: return 1;
        default: return 0;
    }
}

const QString kRsyncHostingService = QStringLiteral("rsync.net");

// Reduces the text to a bare host name before comparing: anything up to "://", the path, the port
// and trailing dots go, and the case is folded. The host itself or a subdomain matches; the dot
// put in front of the service name keeps out a host whose name merely ends in the same letters. A
// user name in front of the host is not removed, so the argument should come without credentials.
bool IsRsyncHostingServer(const QString& Server) {
    QString host = Server.trimmed();
    const qsizetype sep = host.indexOf(QStringLiteral("://"));
    if (sep >= 0) host = host.mid(sep + 3);
    host = host.section(u'/', 0, 0).section(u':', 0, 0).toLower();
    while (host.endsWith(u'.')) host.chop(1);
    return host == kRsyncHostingService || host.endsWith(u'.' + kRsyncHostingService);
}

// Stored command numbers and list positions differ because command 7 sits second in the list and
// pushes 1 to 5 down by one: command 1 is shown at position 2, command 5 at position 6. An unknown
// number falls back to the automatic entry at 0. ListIndexToFTPCommand is the inverse and must
// change together with this.
int FTPCommandToListIndex(int Command) {
    switch (Command) {
        case 0: return 0;
        case 7: return 1;
        case 1: return 2;
        case 2: return 3;
        case 3: return 4;
        case 4: return 5;
        case 5: return 6;
        default: return 0;
    }
}

// The inverse of FTPCommandToListIndex: position 1 gives 7, position 4 gives 3, position 6 gives
// 5. No selection, -1, gives 0, the automatic command.
int ListIndexToFTPCommand(int Index) {
    if (Index == 0) return 0;
    if (Index == 1) return 7;
    if (Index >= 2 && Index <= 6) return Index - 1;
    return 0;
}

// ---- Creation

TFSyncFTP::TFSyncFTP(QWidget* Parent) : tZQForm(QStringLiteral("FSyncFTP"), Parent) {
    setWindowTitle(QStringLiteral("Internet Protocol Settings"));
    BorderStyle = TFormBorderStyle::bsDialog;
    Position = TFormPosition::poScreenCenter;
    // Both sub-dialogs are created once and live as long as this dialog, which is their parent.
    // The check boxes of the first hold part of the state being edited: Edit sets them from the
    // flags and ReadOptionsFromFTPDialog reads them, whether or not the sub-dialog was ever
    // opened.
    FReplaceDisallowedChars = new TFReplaceDisallowedChars(this);
    FSyncSSHOptions = new TFSyncSSHOptions(this);

    auto* outer = new QVBoxLayout(this);
    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    outer->addWidget(PageControl);
    tsSettings = new QWidget(PageControl);
    tsHTML = new QWidget(PageControl);
    tsAdvanced = new QWidget(PageControl);
    tsProxy = new QWidget(PageControl);
    tsSecurity = new QWidget(PageControl);
    tsCertificates = new QWidget(PageControl);
    tsGoogleDocs = new TGoogleDocsPage(PageControl);
    PageControl->addTab(tsSettings, QStringLiteral("Settings"));
    PageControl->addTab(tsHTML, QStringLiteral("HTML"));
    PageControl->addTab(tsAdvanced, QStringLiteral("Advanced"));
    PageControl->addTab(tsProxy, QStringLiteral("Proxy Settings"));
    PageControl->addTab(tsSecurity, QStringLiteral("Security"));
    PageControl->addTab(tsCertificates, QStringLiteral("Certificates"));
    PageControl->addTab(tsGoogleDocs, QStringLiteral("Google Docs"));
    buildSettingsPage();
    buildHTMLPage();
    buildAdvancedPage();
    buildProxyPage();
    buildSecurityPage();
    buildCertificatesPage();
    // Runs after the pages are built because it refills cbNewProtocol and may change lbFolderHint,
    // both of which buildSettingsPage creates.
    buildProtocolList();

    btOK = NewButton(this, QStringLiteral("btOK"), QStringLiteral("OK"));
    btCancel = NewButton(this, QStringLiteral("btCancel"), QStringLiteral("Cancel"));
    btOK->setDefault(true);
    outer->addLayout(ButtonRow({btOK, btCancel}));
    // The dialog closes with result 1 only if btOKClick accepts the input. When it returns false
    // nothing is closed, and the user can correct the fields.
    connect(btOK, &QPushButton::clicked, this, [this] {
        if (btOKClick()) {
            ModalResult = 1;
            done(1);
        }
    });
    connect(btCancel, &QPushButton::clicked, this, [this] {
        ModalResult = 2;
        done(2);
    });

    PageControl->setCurrentIndex(0);
    LoadFTPTimeoutSettings();
    TimeoutFields->ShowCurrent();
    if (ScaleForDPI(96) >= 110) hllCheckServer->setFont(QFont(QStringLiteral("Arial")));
    DoCreate();
}

TFSyncFTP::~TFSyncFTP() = default;

bool TFSyncFTP::hasBranding() const { return BrandingForm() != nullptr; }

// The protocol list and its two tables. A branding offers FTP, SSH, WebDAV, Amazon S3 and HTTP as
// its protocol boxes say, never Google Docs, Azure or Rsync, in the standard order.
void TFSyncFTP::buildProtocolList() {
    // The numbers collected here are protocol numbers. Their order becomes the order of the list,
    // so with a branding the list position and the protocol number can differ, and the two tables
    // filled below translate between them.
    QList<int> protocols;
    if (const TBrandingForm* F = BrandingForm()) {
        const struct {
            int Protocol;
            const char* Box;
        } allowed[] = {{0, "cbFTP"}, {1, "cbSSH"}, {2, "cbWebDAV"}, {3, "cbS3"}, {4, "cbHTTP"}};
        for (const auto& a : allowed)
            if (F->Checked(QString::fromLatin1(a.Box))) protocols << a.Protocol;
        if (IsRsyncHostingServer(BrandedFixedServer))
            lbFolderHint->setText(QStringLiteral("(do NOT insert a beginning / in front of your folder)"));
    } else {
        for (int p = 0; p < kProtocolCount; ++p) protocols << p;
    }
    cbNewProtocol->clear();
    ProtocolBaseMethod.clear();
    // Methods whose protocol is not offered keep position 0. A profile that holds such a method
    // therefore opens on the first protocol offered rather than on an invalid position.
    for (int& m : MethodToPosition) m = 0;
    for (int position = 0; position < protocols.size(); ++position) {
        const int protocol = protocols[position];
        cbNewProtocol->addItem(QString::fromLatin1(kProtocolNames[protocol]));
        ProtocolBaseMethod << kProtocolBaseMethod[protocol];
        // Gives all methods of the protocol the same position. If a branding offers only SSH and
        // HTTP, methods 3, 11 and 12 get position 0 and method 7 gets position 1.
        for (int m = 0; m < 15; ++m)
            if (kMethodToProtocol[m] == protocol) MethodToPosition[m] = position;
    }
    if (cbNewProtocol->count() > 0) cbNewProtocol->setCurrentIndex(0);
}

// A method number outside 0 to 14 is treated like one that is not offered and gives the first
// position, so the table is not read out of bounds.
int TFSyncFTP::PositionOfMethod(int Method) const {
    return Method >= 0 && Method <= 14 ? MethodToPosition[Method] : 0;
}

// Goes from the list position through the base method to the protocol number, since the position
// alone is not the protocol number when a branding leaves entries out. Without a valid selection
// it gives 0, FTP.
int TFSyncFTP::CurrentProtocol() const {
    const int position = cbNewProtocol->currentIndex();
    if (position < 0 || position >= ProtocolBaseMethod.size()) return 0;
    return kMethodToProtocol[ProtocolBaseMethod[position]];
}

void TFSyncFTP::buildSettingsPage() {
    QWidget* p = tsSettings;
    auto* l = grid(p);
    // All names are put in at first; buildProtocolList replaces them with the ones really offered,
    // after the remaining pages exist.
    QStringList names;
    for (const char* n : kProtocolNames) names << QString::fromLatin1(n);
    lbProtocol = NewLabel(p, QStringLiteral("lbProtocol"), QStringLiteral("Protocol:"));
    cbNewProtocol = newCombo(p, QStringLiteral("cbNewProtocol"), names);
    lbMethod = NewLabel(p, QStringLiteral("lbMethod"), QStringLiteral("Library:"));
    cbMethod = newCombo(p, QStringLiteral("cbMethod"), libraryEntries(0));
    lbURL = NewLabel(p, QStringLiteral("lbURL"), QStringLiteral("URL: "));
    edURL = NewEdit(p, QStringLiteral("edURL"));
    lbPort = NewLabel(p, QStringLiteral("lbPort"), QStringLiteral("Port Number:"));
    edFTPPort = NewEdit(p, QStringLiteral("edFTPPort"));
    Label1 = NewLabel(p, QStringLiteral("Label1"), QStringLiteral("(standard: 21)"));
    lbFolder = NewLabel(p, QStringLiteral("lbFolder"), QStringLiteral("Folder: "));
    edFolder = NewEdit(p, QStringLiteral("edFolder"));
    btBrowse = NewButton(p, QStringLiteral("btBrowse"), QStringLiteral("..."));
    lbFolderHint = NewLabel(p, QStringLiteral("lbFolderHint"),
                            QStringLiteral("start absolute paths with /   (otherwise relative to home dir)"));
    lbUser = NewLabel(p, QStringLiteral("lbUser"), QStringLiteral("User ID (login):"));
    edUser = NewEdit(p, QStringLiteral("edUser"));
    lbPassword = NewLabel(p, QStringLiteral("lbPassword"), QStringLiteral("Password:"));
    edPassword = NewEdit(p, QStringLiteral("edPassword"));
    edPassword->setEchoMode(QLineEdit::Password);
    cbSaveUser = NewCheckBox(p, QStringLiteral("cbSaveUser"), QStringLiteral("Save User ID"), true);
    cbSavePassword = NewCheckBox(p, QStringLiteral("cbSavePassword"), QStringLiteral("Save Password"), true);
    cbPassive = NewCheckBox(p, QStringLiteral("cbPassive"), QStringLiteral("Passive Mode"));
    cbASCII = NewCheckBox(p, QStringLiteral("cbASCII"),
                          QStringLiteral("ASCII Transfer Mode (profile may contain text files only!)"));
    cbMoveFolders = NewCheckBox(p, QStringLiteral("cbMoveFolders"),
                                QStringLiteral("FTP Server Supports Renaming and Moving Folders"));
    cbRecursive = NewCheckBox(p, QStringLiteral("cbRecursive"), QStringLiteral("Recursive listing"));
    cbReducedRedundancy = NewCheckBox(p, QStringLiteral("cbReducedRedundancy"), QStringLiteral("Reduced Redundancy"));
    lbAuthentication = NewLabel(p, QStringLiteral("lbAuthentication"), QStringLiteral("Authentication:"));
    cbAuthentication = newCombo(p, QStringLiteral("cbAuthentication"),
                                {QStringLiteral("Auto"), QStringLiteral("Basic")});
    lbAzureExplainer = NewLabel(
        p, QStringLiteral("lbAzureExplainer"),
        QStringLiteral("Enter the container name as URL, your storage account name as Account ID and one of "
                       "its access keys as Access Key."),
        true);
    lbCacheControl = NewLabel(p, QStringLiteral("lbCacheControl"), QStringLiteral("Cache Control:"));
    edCacheControl = NewEdit(p, QStringLiteral("edCacheControl"));
    lbCacheControlSeconds =
        NewLabel(p, QStringLiteral("lbCacheControlSeconds"), QStringLiteral("Seconds (0=unspecified)"));
    cbAutoResume = NewCheckBox(p, QStringLiteral("cbAutoResume"),
                               QStringLiteral("Automatically resume incomplete transfers (where possible)"));
    cbStoreTimeStampsInNameR = NewCheckBox(
        p, QStringLiteral("cbStoreTimeStampsInNameR"),
        QStringLiteral("Filename Encoding: on right side, put timestamp in file names (for servers that cannot "
                       "set times)"));
    // The row counter is advanced by the last widget placed in each row, so a widget appended to a
    // row has to take over the increment.
    int r = 0;
    l->addWidget(lbProtocol, r, 0);
    l->addWidget(cbNewProtocol, r, 1);
    l->addWidget(lbMethod, r, 2);
    l->addWidget(cbMethod, r++, 3);
    l->addWidget(lbURL, r, 0);
    l->addWidget(edURL, r++, 1, 1, 3);
    l->addWidget(lbPort, r, 0);
    l->addWidget(edFTPPort, r, 1);
    l->addWidget(Label1, r++, 2, 1, 2);
    l->addWidget(lbFolder, r, 0);
    l->addWidget(edFolder, r, 1, 1, 2);
    l->addWidget(btBrowse, r++, 3);
    l->addWidget(lbFolderHint, r++, 1, 1, 3);
    l->addWidget(lbUser, r, 0);
    l->addWidget(edUser, r, 1);
    l->addWidget(cbSaveUser, r++, 2, 1, 2);
    l->addWidget(lbPassword, r, 0);
    l->addWidget(edPassword, r, 1);
    l->addWidget(cbSavePassword, r++, 2, 1, 2);
    l->addWidget(lbAuthentication, r, 0);
    l->addWidget(cbAuthentication, r++, 1);
    l->addWidget(lbCacheControl, r, 0);
    l->addWidget(edCacheControl, r, 1);
    l->addWidget(lbCacheControlSeconds, r++, 2, 1, 2);
    // The casts give the braced list one element type; a list of different widget classes would
    // not compile in this loop.
    for (QWidget* w : {static_cast<QWidget*>(cbPassive), static_cast<QWidget*>(cbASCII),
                       static_cast<QWidget*>(cbMoveFolders), static_cast<QWidget*>(cbRecursive),
                       static_cast<QWidget*>(cbReducedRedundancy), static_cast<QWidget*>(lbAzureExplainer),
                       static_cast<QWidget*>(cbAutoResume), static_cast<QWidget*>(cbStoreTimeStampsInNameR)})
        l->addWidget(w, r++, 0, 1, 4);

    // The activated signal comes only from a choice made by the user. Edit and
    // UpdateProtocolControls can therefore set the index from code without resetting port, scheme
    // and security mode through cbNewProtocolChange. With currentIndexChanged, loading a profile
    // would overwrite its stored values.
    connect(cbNewProtocol, &QComboBox::activated, this, [this] { cbNewProtocolChange(); });
    connect(cbMethod, &QComboBox::activated, this, [this] { UpdateProtocolControls(); });
    connect(cbSaveUser, &QCheckBox::clicked, this, [this] { cbSaveUserClick(); });
    connect(btBrowse, &QPushButton::clicked, this, [this] { btBrowseClick(); });
}

void TFSyncFTP::buildHTMLPage() {
    QWidget* p = tsHTML;
    auto* l = grid(p);
    // The order matters: the position is stored as a TLinkAction by ReadOptionsFromFTPDialog,
    // limited to 0 to 2, and turned back into a position by Edit.
    const QStringList actions = {QStringLiteral("Ignore"), QStringLiteral("Download"),
                                 QStringLiteral("Download & Analyze")};
    cbHTMLParseAll = NewCheckBox(p, QStringLiteral("cbHTMLParseAll"), QStringLiteral("Analyze All Pages"));
    cbHTMLDownloadIndexPages =
        NewCheckBox(p, QStringLiteral("cbHTMLDownloadIndexPages"), QStringLiteral("Download Index Pages"));
    lbHTMLParseLimit =
        NewLabel(p, QStringLiteral("lbHTMLParseLimit"), QStringLiteral("Parsing Limit Per Profile Run:"));
    edHTMLParseLimit = NewEdit(p, QStringLiteral("edHTMLParseLimit"));
    cbHTMLHEAD = NewCheckBox(p, QStringLiteral("cbHTMLHEAD"), QStringLiteral("Enquire Timestamp And Size For Files"));
    cbHTMLPreciseData = NewCheckBox(p, QStringLiteral("cbHTMLPreciseData"),
                                    QStringLiteral("Enquire Precise Info If Index Page Provides Approximate Data"));
    cbHTMLPreferLocalCopy =
        NewCheckBox(p, QStringLiteral("cbHTMLPreferLocalCopy"), QStringLiteral("Prefer Local Copy"));
    cbHTMLAssumeLocalFilesExist = NewCheckBox(p, QStringLiteral("cbHTMLAssumeLocalFilesExist"),
                                              QStringLiteral("Assume Local Files Exist"));
    cbHTMLAvoidDynamic = NewCheckBox(p, QStringLiteral("cbHTMLAvoidDynamic"), QStringLiteral("Avoid Dynamic Pages"));
    lbHTMLAboveBaseFolder =
        NewLabel(p, QStringLiteral("lbHTMLAboveBaseFolder"), QStringLiteral("Links Above Base Folder:"));
    cbHTMLAboveBaseFolder = newCombo(p, QStringLiteral("cbHTMLAboveBaseFolder"), actions);
    lbHTMLOtherDomains = NewLabel(p, QStringLiteral("lbHTMLOtherDomains"), QStringLiteral("Links To Other Domains:"));
    cbHTMLOtherDomains = newCombo(p, QStringLiteral("cbHTMLOtherDomains"), actions);
    int r = 0;
    l->addWidget(cbHTMLParseAll, r++, 0, 1, 2);
    l->addWidget(cbHTMLDownloadIndexPages, r++, 0, 1, 2);
    l->addWidget(lbHTMLParseLimit, r, 0);
    l->addWidget(edHTMLParseLimit, r++, 1);
    l->addWidget(cbHTMLHEAD, r++, 0, 1, 2);
    l->addWidget(cbHTMLPreciseData, r++, 0, 1, 2);
    l->addWidget(cbHTMLPreferLocalCopy, r++, 0, 1, 2);
    l->addWidget(cbHTMLAssumeLocalFilesExist, r++, 0, 1, 2);
    l->addWidget(cbHTMLAvoidDynamic, r++, 0, 1, 2);
    l->addWidget(lbHTMLAboveBaseFolder, r, 0);
    l->addWidget(cbHTMLAboveBaseFolder, r++, 1);
    l->addWidget(lbHTMLOtherDomains, r, 0);
    l->addWidget(cbHTMLOtherDomains, r++, 1);
    // Uses toggled rather than clicked, so the dependent box also follows when Edit changes the
    // state from code.
    connect(cbHTMLHEAD, &QCheckBox::toggled, this, [this](bool On) { cbHTMLPreciseData->setEnabled(On); });
    connect(cbHTMLAboveBaseFolder, &QComboBox::activated, this, [this] { cbProxyTypeChange(); });
    connect(cbHTMLOtherDomains, &QComboBox::activated, this, [this] { cbProxyTypeChange(); });
}

void TFSyncFTP::buildAdvancedPage() {
    QWidget* p = tsAdvanced;
    auto* l = grid(p);
    lbCharset = NewLabel(p, QStringLiteral("lbCharset"), QStringLiteral("Character Set:"));
    // Position 1 is stored as flag 0x1 and position 2 as flag 0x80; position 0 sets neither. The
    // order is tied to Edit and ReadOptionsFromFTPDialog.
    cbCharset = newCombo(p, QStringLiteral("cbCharset"),
                         {QStringLiteral("Automatic"), QStringLiteral("Unicode (UTF-8)"), QStringLiteral("Windows ANSI")});
    lbFTPListCommand = NewLabel(p, QStringLiteral("lbFTPListCommand"), QStringLiteral("FTP Listing Command:"));
    // The order is tied to FTPCommandToListIndex and ListIndexToFTPCommand. Edit replaces the text
    // of the last entry, position 6, with the FTPCommand setting, so the entry must stay at that
    // position.
    cbFTPListCommand = newCombo(
        p, QStringLiteral("cbFTPListCommand"),
        {QStringLiteral("Automatic"), QStringLiteral("LIST (basic listing)"),
         QStringLiteral("LIST -al (includes hidden files)"), QStringLiteral("LIST -alR (recursive listing)"),
         QStringLiteral("LS -al  (rare)"), QStringLiteral("LS -alR  (rare)"),
         QStringLiteral("(or specify FTPCommand=xxx in INI file)")});
    lbWebDAVCommand = NewLabel(p, QStringLiteral("lbWebDAVCommand"), QStringLiteral("WebDAV Strategy:"));
    // Here the position itself is the stored command number, 0 to 2, with no translation as in the
    // FTP list.
    cbWebDAVCommand = newCombo(p, QStringLiteral("cbWebDAVCommand"),
                               {QStringLiteral("Get All Properties"), QStringLiteral("Get Necessary Properties Only"),
                                QStringLiteral("PROPFIND without XML body")});
    cbAliasHandling = NewCheckBox(p, QStringLiteral("cbAliasHandling"),
                                  QStringLiteral("Use DisplayNames from WebDAV (Alias Handling)"));
    lbSyncTimestamps = NewLabel(p, QStringLiteral("lbSyncTimestamps"), QStringLiteral("Timestamps For Uploads:"));
    // Left empty because the entries depend on the protocol: Edit adds numbered placeholders to
    // hold the stored position, and UpdateProtocolControls puts the real texts in.
    cbSyncTimestamps = newCombo(p, QStringLiteral("cbSyncTimestamps"), {});
    cbDetectTimezone = NewCheckBox(p, QStringLiteral("cbDetectTimezone"), QStringLiteral("Auto"));
    cbUTC = NewCheckBox(p, QStringLiteral("cbUTC"), QStringLiteral("UTC"));
    lbOffsets = NewLabel(p, QStringLiteral("lbOffsets"), QStringLiteral("Offsets: List"));
    edListingTimezoneOffset = NewEdit(p, QStringLiteral("edListingTimezoneOffset"));
    lbUploadOffset = NewLabel(p, QStringLiteral("lbUploadOffset"), QStringLiteral("Upload"));
    edSettingTimezoneOffset = NewEdit(p, QStringLiteral("edSettingTimezoneOffset"));
    lbMinutes = NewLabel(p, QStringLiteral("lbMinutes"), QStringLiteral("min."));
    cbVerifySize = NewCheckBox(p, QStringLiteral("cbVerifySize"),
                               QStringLiteral("Verify destination file size after transfer"), true);
    cbReplaceChars = NewCheckBox(p, QStringLiteral("cbReplaceChars"), QStringLiteral("Replace characters..."));
    cbSendHost = NewCheckBox(p, QStringLiteral("cbSendHost"), QStringLiteral("Send HOST command"));
    cbAllowIPv6 = NewCheckBox(p, QStringLiteral("cbAllowIPv6"), QStringLiteral("Allow IPV6"), true);
    cbExpect100 = NewCheckBox(p, QStringLiteral("cbExpect100"), QStringLiteral("Use Expect: 100-continue"));
    cbCleanUpDuplicates =
        NewCheckBox(p, QStringLiteral("cbCleanUpDuplicates"),
                    QStringLiteral("Clean up duplicate filenames in the same folder on Google Docs"));
    hllCheckServer = NewButton(p, QStringLiteral("hllCheckServer"), QStringLiteral("Check if supported..."));
    hllCheckServer->setFlat(true);
    TimeoutFields = new TRemoteTimeoutFields(p);
    int r = 0;
    l->addWidget(lbCharset, r, 0);
    l->addWidget(cbCharset, r++, 1, 1, 3);
    l->addWidget(lbFTPListCommand, r, 0);
    l->addWidget(cbFTPListCommand, r++, 1, 1, 3);
    l->addWidget(lbWebDAVCommand, r, 0);
    l->addWidget(cbWebDAVCommand, r++, 1, 1, 3);
    l->addWidget(cbAliasHandling, r++, 0, 1, 4);
    l->addWidget(lbSyncTimestamps, r, 0);
    l->addWidget(cbSyncTimestamps, r, 1, 1, 2);
    l->addWidget(hllCheckServer, r++, 3);
    l->addWidget(cbDetectTimezone, r, 0);
    l->addWidget(cbUTC, r++, 1);
    l->addWidget(lbOffsets, r, 0);
    l->addWidget(edListingTimezoneOffset, r, 1);
    l->addWidget(lbUploadOffset, r, 2);
    l->addWidget(edSettingTimezoneOffset, r, 3);
    l->addWidget(lbMinutes, r++, 4);
    for (QWidget* w : {static_cast<QWidget*>(cbVerifySize), static_cast<QWidget*>(cbReplaceChars),
                       static_cast<QWidget*>(cbSendHost), static_cast<QWidget*>(cbAllowIPv6),
                       static_cast<QWidget*>(cbExpect100), static_cast<QWidget*>(cbCleanUpDuplicates),
                       static_cast<QWidget*>(TimeoutFields)})
        l->addWidget(w, r++, 0, 1, 5);
    // The clicked signal is not sent for changes made from code, which is why Edit calls
    // cbDetectTimezoneClick itself after loading the box.
    connect(cbDetectTimezone, &QCheckBox::clicked, this, [this] { cbDetectTimezoneClick(); });
    connect(cbReplaceChars, &QCheckBox::clicked, this, [this] { cbReplaceCharsClick(); });
    connect(cbSyncTimestamps, &QComboBox::activated, this, [this] { cbProxyTypeChange(); });
    connect(hllCheckServer, &QPushButton::clicked, this, [this] { hllCheckServerClick(); });
}

void TFSyncFTP::buildProxyPage() {
    QWidget* p = tsProxy;
    auto* l = grid(p);
    lbProxyType = NewLabel(p, QStringLiteral("lbProxyType"), QStringLiteral("Proxy Type:"));
    // Only the entry common to all protocols; UpdateProtocolControls supplies the rest of the list
    // for the protocol and library chosen.
    cbProxyType = newCombo(p, QStringLiteral("cbProxyType"), {QStringLiteral("No Proxy (default)")});
    lbProxyHost = NewLabel(p, QStringLiteral("lbProxyHost"), QStringLiteral("Proxy Host:"));
    edProxyHost = NewEdit(p, QStringLiteral("edProxyHost"), QString(), 35);
    lbProxyPort = NewLabel(p, QStringLiteral("lbProxyPort"), QStringLiteral("Port:"));
    edProxyPort = NewEdit(p, QStringLiteral("edProxyPort"));
    lbProxyUser = NewLabel(p, QStringLiteral("lbProxyUser"), QStringLiteral("User ID (login):"));
    edProxyUser = NewEdit(p, QStringLiteral("edProxyUser"), QString(), 48);
    lbProxyPassword = NewLabel(p, QStringLiteral("lbProxyPassword"), QStringLiteral("Password:"));
    edProxyPassword = NewEdit(p, QStringLiteral("edProxyPassword"), QString(), 24);
    edProxyPassword->setEchoMode(QLineEdit::Password);
    int r = 0;
    l->addWidget(lbProxyType, r, 0);
    l->addWidget(cbProxyType, r++, 1);
    l->addWidget(lbProxyHost, r, 0);
    l->addWidget(edProxyHost, r++, 1);
    l->addWidget(lbProxyPort, r, 0);
    l->addWidget(edProxyPort, r++, 1);
    l->addWidget(lbProxyUser, r, 0);
    l->addWidget(edProxyUser, r++, 1);
    l->addWidget(lbProxyPassword, r, 0);
    l->addWidget(edProxyPassword, r++, 1);
    connect(cbProxyType, &QComboBox::activated, this, [this] { cbProxyTypeChange(); });
}

void TFSyncFTP::buildSecurityPage() {
    QWidget* p = tsSecurity;
    auto* l = grid(p);
    gbSecure = new QGroupBox(QStringLiteral("Secure Transfer Settings:"), p);
    gbSecure->setObjectName(QStringLiteral("gbSecure"));
    auto* sl = new QGridLayout(gbSecure);
    lbSecurityMode = NewLabel(gbSecure, QStringLiteral("lbSecurityMode"), QStringLiteral("Security Mode:"));
    rbNone = NewRadioButton(gbSecure, QStringLiteral("rbNone"), QStringLiteral("None"), true);
    rbImplicit = NewRadioButton(gbSecure, QStringLiteral("rbImplicit"), QStringLiteral("Implicit TSL"));
    rbExplicit = NewRadioButton(gbSecure, QStringLiteral("rbExplicit"), QStringLiteral("Explicit TSL"));
    auto* modes = new QWidget(gbSecure);
    auto* ml = new QHBoxLayout(modes);
    ml->setContentsMargins(0, 0, 0, 0);
    // Radio buttons exclude each other among those with the same parent. Moving these three to
    // their own widget makes them one group, while the command and version buttons form separate
    // groups in their own boxes, so one choice can be made in each.
    for (QRadioButton* b : {rbNone, rbImplicit, rbExplicit}) {
        b->setParent(modes);
        ml->addWidget(b);
    }
    pnAuthCmd = new QGroupBox(QStringLiteral("Auth Cmd:"), gbSecure);
    pnAuthCmd->setObjectName(QStringLiteral("pnAuthCmd"));
    auto* al = new QHBoxLayout(pnAuthCmd);
    rbAuthAuto = NewRadioButton(pnAuthCmd, QStringLiteral("rbAuthAuto"), QStringLiteral("Auto"), true);
    rbAuthTLS = NewRadioButton(pnAuthCmd, QStringLiteral("rbAuthTLS"), QStringLiteral("TLS"));
    rbAuthSSL = NewRadioButton(pnAuthCmd, QStringLiteral("rbAuthSSL"), QStringLiteral("SSL"));
    rbAuthTLSC = NewRadioButton(pnAuthCmd, QStringLiteral("rbAuthTLSC"), QStringLiteral("TLSC"));
    rbAuthTLSP = NewRadioButton(pnAuthCmd, QStringLiteral("rbAuthTLSP"), QStringLiteral("TLSP"));
    for (QRadioButton* b : {rbAuthAuto, rbAuthTLS, rbAuthSSL, rbAuthTLSC, rbAuthTLSP}) al->addWidget(b);
    pnVersion = new QGroupBox(QStringLiteral("Version:"), gbSecure);
    pnVersion->setObjectName(QStringLiteral("pnVersion"));
    auto* vl = new QHBoxLayout(pnVersion);
    rbSSLv2 = NewRadioButton(pnVersion, QStringLiteral("rbSSLv2"), QStringLiteral("SSL v2"));
    rbSSLv23 = NewRadioButton(pnVersion, QStringLiteral("rbSSLv23"), QStringLiteral("SSL v2/3"), true);
    rbSSLv3 = NewRadioButton(pnVersion, QStringLiteral("rbSSLv3"), QStringLiteral("SSL v3"));
    rbTLSv1 = NewRadioButton(pnVersion, QStringLiteral("rbTLSv1"), QStringLiteral("TLS v1"));
    for (QRadioButton* b : {rbSSLv2, rbSSLv23, rbSSLv3, rbTLSv1}) vl->addWidget(b);
    sl->addWidget(lbSecurityMode, 0, 0);
    sl->addWidget(modes, 0, 1);
    sl->addWidget(pnAuthCmd, 1, 0, 1, 2);
    sl->addWidget(pnVersion, 2, 0, 1, 2);

    lbHTTPRetries = NewLabel(p, QStringLiteral("lbHTTPRetries"), QStringLiteral("HTTP Authentication Retries:"));
    edHTTPRetries = NewEdit(p, QStringLiteral("edHTTPRetries"), QStringLiteral("2"));
    gbSSHAuth = new QGroupBox(QStringLiteral("Authentication Methods for SSH"), p);
    gbSSHAuth->setObjectName(QStringLiteral("gbSSHAuth"));
    auto* hl = new QHBoxLayout(gbSSHAuth);
    cbUserPassword = NewCheckBox(gbSSHAuth, QStringLiteral("cbUserPassword"), QStringLiteral("User Name / Password"), true);
    cbKeyboard = NewCheckBox(gbSSHAuth, QStringLiteral("cbKeyboard"), QStringLiteral("Keyboard"));
    btSSHAdvanced = NewButton(gbSSHAuth, QStringLiteral("btSSHAdvanced"), QStringLiteral("Advanced SSH Settings..."));
    hl->addWidget(cbUserPassword);
    hl->addWidget(cbKeyboard);
    hl->addWidget(btSSHAdvanced);
    lbClientCertificate =
        NewLabel(p, QStringLiteral("lbClientCertificate"), QStringLiteral("Client Certificate for SSL/SSH:"));
    cbClientCertificate = newCombo(p, QStringLiteral("cbClientCertificate"), {QStringLiteral("none")});
    cbSSHKey = NewCheckBox(p, QStringLiteral("cbSSHKey"), QStringLiteral("Certificate / Public Key"));
    lbCertificatePassword = NewLabel(p, QStringLiteral("lbCertificatePassword"), QStringLiteral("Certificate Password:"));
    edCertificatePassword = NewEdit(p, QStringLiteral("edCertificatePassword"), QString(), 24);
    edCertificatePassword->setEchoMode(QLineEdit::Password);
    cbNoPasswordNeeded = NewCheckBox(p, QStringLiteral("cbNoPasswordNeeded"), QStringLiteral("No password needed"));
    lbCertOnlyRight = NewLabel(
        p, QStringLiteral("lbCertOnlyRight"),
        QStringLiteral("Client certificates are only available for the right-hand side of the synchronization."), true);
    // Hidden until Edit learns from CanCert whether this side may use a client certificate; the
    // text then takes the place of the certificate fields.
    lbCertOnlyRight->setVisible(false);
    btConfigureCertificates = NewButton(p, QStringLiteral("btConfigureCertificates"),
                                        QStringLiteral("Configure available certificates..."));
    int r = 0;
    l->addWidget(gbSecure, r++, 0, 1, 3);
    l->addWidget(lbHTTPRetries, r, 0);
    l->addWidget(edHTTPRetries, r++, 1);
    l->addWidget(gbSSHAuth, r++, 0, 1, 3);
    l->addWidget(lbClientCertificate, r, 0);
    l->addWidget(cbClientCertificate, r, 1);
    l->addWidget(cbSSHKey, r++, 2);
    l->addWidget(lbCertificatePassword, r, 0);
    l->addWidget(edCertificatePassword, r, 1);
    l->addWidget(cbNoPasswordNeeded, r++, 2);
    l->addWidget(lbCertOnlyRight, r++, 0, 1, 3);
    l->addWidget(btConfigureCertificates, r++, 0, 1, 2);
    // The mode decides whether the command and version buttons can be used, and through them the
    // certificate fields, so the whole update runs again on each click.
    for (QRadioButton* b : {rbNone, rbImplicit, rbExplicit})
        connect(b, &QRadioButton::clicked, this, [this] { UpdateProtocolControls(); });
    connect(btSSHAdvanced, &QPushButton::clicked, this, [this] { btSSHAdvancedClick(); });
    connect(cbClientCertificate, &QComboBox::activated, this, [this] { cbClientCertificateChange(); });
    connect(cbSSHKey, &QCheckBox::clicked, this, [this] { cbSSHKeyClick(); });
    connect(btConfigureCertificates, &QPushButton::clicked, this,
            [this] { PageControl->setCurrentWidget(tsCertificates); });
}

void TFSyncFTP::buildCertificatesPage() {
    QWidget* p = tsCertificates;
    auto* l = grid(p);
    lbCertExplain = NewLabel(
        p, QStringLiteral("lbCertExplain"),
        QStringLiteral("On this page, you can configure the certificates that should be used for authentication of "
                       "this software as a client. When you have configured your certificates, you can choose them "
                       "individually for each profile on the Security tab sheet in this dialog box."),
        true);
    lvCertificates = new QListWidget(p);
    lvCertificates->setObjectName(QStringLiteral("lvCertificates"));
    lbCertName = NewLabel(p, QStringLiteral("lbCertName"), QStringLiteral("Certificate Name For Reference In This Program:"));
    edCertName = NewEdit(p, QStringLiteral("edCertName"), QString(), kClientCertificateNameLength);
    lbCertFile = NewLabel(p, QStringLiteral("lbCertFile"), QStringLiteral("Certificate/Private Key File:"));
    edCertFile = NewEdit(p, QStringLiteral("edCertFile"));
    btBrowseCertFile = NewButton(p, QStringLiteral("btBrowseCertFile"), QStringLiteral("..."));
    lbKeyFile = NewLabel(p, QStringLiteral("lbKeyFile"), QStringLiteral("Public Key File:"));
    edKeyFile = NewEdit(p, QStringLiteral("edKeyFile"));
    btBrowseKeyFile = NewButton(p, QStringLiteral("btBrowseKeyFile"), QStringLiteral("..."));
    btNewCert = NewButton(p, QStringLiteral("btNewCert"), QStringLiteral("New"));
    btAddCert = NewButton(p, QStringLiteral("btAddCert"), QStringLiteral("Add"));
    btUpdateCert = NewButton(p, QStringLiteral("btUpdateCert"), QStringLiteral("Update"));
    btRemoveCert = NewButton(p, QStringLiteral("btRemoveCert"), QStringLiteral("Remove"));
    lbKeyFilesExist = NewLabel(p, QStringLiteral("lbKeyFilesExist"),
                               QStringLiteral("Key files must continue to exist in their specified locations."));
    int r = 0;
    l->addWidget(lbCertExplain, r++, 0, 1, 3);
    l->addWidget(lvCertificates, r++, 0, 1, 3);
    l->addWidget(lbCertName, r, 0);
    l->addWidget(edCertName, r++, 1);
    l->addWidget(lbCertFile, r, 0);
    l->addWidget(edCertFile, r, 1);
    l->addWidget(btBrowseCertFile, r++, 2);
    l->addWidget(lbKeyFile, r, 0);
    l->addWidget(edKeyFile, r, 1);
    l->addWidget(btBrowseKeyFile, r++, 2);
    auto* row = ButtonRow({btNewCert, btAddCert, btUpdateCert, btRemoveCert});
    l->addLayout(row, r++, 0, 1, 3);
    l->addWidget(lbKeyFilesExist, r++, 0, 1, 3);
    connect(lvCertificates, &QListWidget::itemClicked, this, [this] { lvCertificatesClick(); });
    // textEdited is sent for typing but not for setText. Code that fills or clears these fields
    // therefore has to call UpdateCertificateButtons itself or set the buttons directly.
    connect(edCertName, &QLineEdit::textEdited, this, [this] { UpdateCertificateButtons(); });
    connect(edCertFile, &QLineEdit::textEdited, this, [this] { UpdateCertificateButtons(); });
    connect(edKeyFile, &QLineEdit::textEdited, this, [this] { UpdateCertificateButtons(); });
    connect(btNewCert, &QPushButton::clicked, this, [this] { btNewCertClick(); });
    connect(btAddCert, &QPushButton::clicked, this, [this] { btAddCertClick(); });
    connect(btUpdateCert, &QPushButton::clicked, this, [this] { btUpdateCertClick(); });
    connect(btRemoveCert, &QPushButton::clicked, this, [this] { btRemoveCertClick(); });
    connect(btBrowseCertFile, &QPushButton::clicked, this, [this] { BrowseKeyFile(edCertFile); });
    connect(btBrowseKeyFile, &QPushButton::clicked, this, [this] { BrowseKeyFile(edKeyFile); });
}

void TFSyncFTP::setPageVisible(QWidget* Page, bool Visible) {
    // The tab is looked up by its widget, so callers do not depend on the tab order. Hiding a tab
    // keeps the page and its index, and the controls on a hidden page keep their values and are
    // still read on OK.
    PageControl->setTabVisible(PageControl->indexOf(Page), Visible);
}

// ---- Edit

QString TFSyncFTP::Edit(const QString& url, bool CanStore, TFTPSettings& FTPSettings, bool& Mangling, bool CanMangle,
                        bool& AutoResume, bool CanAutoResume, bool CanCert, bool isRight,
                        TFSyncMain* _MainFormForSettings, bool BrowseDirectly, bool ForceStoreCredentials,
                        bool WithTimeout) {
    // Without storage only user and password are asked for: none of the dialog's settings are
    // loaded or written, and the result is reported through the returned URL and ModalResult.
    if (!CanStore) return editCredentialsForm(url, WithTimeout);
    ModalResult = 0;
    MainFormForSettings = _MainFormForSettings;
    // Keeps UpdateProtocolControls from running while the controls are only partly loaded. It
    // would otherwise work on the previous protocol and replace entries and values that are still
    // to be filled in.
    SilentChange = true;
    BrowsingDirectly = BrowseDirectly;
    isRightSide = isRight;
    // Has to come before the certificate section further down, which looks the stored certificate
    // name up in the list filled here.
    InitCertificates();

    // The side path.
    OnlineConfigServer = ReadSetting(QStringLiteral("OnlineConfigServer"), kMain);
    const bool remote = IsRemotePath(url);
    QString scheme, server, folder, user, password;
    // A local path is parsed as an empty one, so the dialog opens with blank fields instead of
    // taking a drive or folder for a server.
    ParseURL(remote ? url : QString(), FTPSettings.AbsolutePath, scheme, server, folder, user, password);
    // With an online configuration the account stored in the program's own settings replaces the
    // one from the URL. The configured folder prefix is hidden from the user, so only the part of
    // the folder below it is shown.
    if (!OnlineConfigServer.isEmpty()) {
        user = UnscrambleWideWithLength(ReadSetting(QStringLiteral("OnlineUsername"), kMain));
        password = UnscrambleWideWithLength(ReadSetting(QStringLiteral("OnlinePassword"), kMain));
        ConfigFolderPrefix = ReadSetting(QStringLiteral("OnlineFolderPrefix"), kMain);
        if (!ConfigFolderPrefix.isEmpty()) {
            // The comparison uses copies with forward slashes and ignores case. Replacing one
            // character by one keeps the length, so the size of the original prefix can be cut
            // from the original folder: the prefix "Team\A\" and the folder "team/a/docs" leave
            // "docs".
            QString f = folder, pre = ConfigFolderPrefix;
            f.replace(u'\\', u'/');
            pre.replace(u'\\', u'/');
            if (f.startsWith(pre, Qt::CaseInsensitive)) folder = folder.mid(ConfigFolderPrefix.size());
        }
    }
    // A bucket or container is shown by name alone. ReadOptionsFromFTPDialog puts the scheme back
    // when the field contains no "://". A branding keeps the scheme visible.
    if (!hasBranding() && (scheme == QStringLiteral("S3://") || scheme == QStringLiteral("AZ://")))
        edURL->setText(server);
    else
        edURL->setText(scheme + server);
    edFolder->setText(folder);
    // The shared account fills in when the path names no user, or names the shared user without a
    // password. A path with a different user, or with a password of its own, keeps what it has.
    if (SharedCredentials.load()) {
        QString gUser, gPassword;
        GetGlobalCredentials(gUser, gPassword);
        if (user.isEmpty() || (user == gUser && password.isEmpty())) {
            user = gUser;
            password = gPassword;
        }
    }
    edUser->setText(user);
    edPassword->setText(password);

    // Connection options.
    cbProxyType->clear();
    cbProxyType->addItem(QStringLiteral("No Proxy (default)"));
    // Placeholder entries make the stored number a valid position before the real texts are known.
    // With ProxyType 3 the list gets the entries 0 to 3 and selects 3; UpdateProtocolControls
    // later swaps the texts, and setItems keeps position 3 if the protocol has that many entries.
    // Numbers above 5 end at position 5.
    for (int i = 1; i <= FTPSettings.ProxyType && i < 6; ++i) cbProxyType->addItem(QString::number(i));
    cbProxyType->setCurrentIndex(qBound(0, FTPSettings.ProxyType, cbProxyType->count() - 1));
    // Read as one byte per character, matching the way ReadOptionsFromFTPDialog writes the host.
    // User and password use the local character set in both directions instead.
    edProxyHost->setText(QString::fromLatin1(FTPSettings.ProxyHost));
    edProxyUser->setText(QString::fromLocal8Bit(FTPSettings.ProxyUser));
    edProxyPassword->setText(QString::fromLocal8Bit(FTPSettings.ProxyPassword));
    edProxyPort->setText(QString::number(FTPSettings.ProxyPort));
    edFTPPort->setText(QString::number(FTPSettings.FTPPort));
    // The listing offset is shown with its sign reversed and reversed again on reading: a stored
    // -60 appears as 60 and goes back as -60. The upload offset below is shown as stored.
    edListingTimezoneOffset->setText(QString::number(-FTPSettings.ListingTimezoneOffsetMinutes));
    edSettingTimezoneOffset->setText(QString::number(FTPSettings.SettingTimezoneOffsetMinutes));
    cbDetectTimezone->setChecked(FTPSettings.FTPFlags & 0x400);
    cbExpect100->setChecked(FTPSettings.FTPFlags & 0x1000);
    cbPassive->setChecked(FTPSettings.PassiveMode);
    cbASCII->setChecked(FTPSettings.ASCIIMode);
    cbMoveFolders->setChecked(FTPSettings.FTPCanRenameFolders);

    // Listing command.
    cbFTPListCommand->setItemText(6, ReadSetting(QStringLiteral("FTPCommand"), kMain));
    cbFTPListCommand->setCurrentIndex(FTPCommandToListIndex(FTPSettings.FTPCommandNumber));
    // One stored number, FTPCommandNumber, means different things by protocol: the FTP listing
    // command, the WebDAV strategy or the recursive option. All three controls are loaded from it,
    // each with its own fallback, and ReadOptionsFromFTPDialog later reads only the one that
    // belongs to the chosen protocol.
    cbWebDAVCommand->setCurrentIndex(
        FTPSettings.FTPCommandNumber >= 0 && FTPSettings.FTPCommandNumber < 3 ? FTPSettings.FTPCommandNumber : 0);
    // ReadOptionsFromFTPDialog stores 2 for a recursive listing and 0 for none, so a value above 1
    // means the box was ticked.
    cbRecursive->setChecked(FTPSettings.FTPCommandNumber > 1);

    cbSyncTimestamps->clear();
    // Ten numbered placeholders let the stored position be selected now. The protocol's own
    // entries replace them in UpdateProtocolControls, where a position beyond the new list becomes
    // 0.
    for (int i = 1; i <= 10; ++i) cbSyncTimestamps->addItem(QString::number(i));
    cbSyncTimestamps->setCurrentIndex(qBound(0, FTPSettings.FTPSetTimestamp, 9));
    edCacheControl->setText(QString::number(FTPSettings.CacheControlSeconds));

    // Method by the scheme.
    int method = FTPSettings.FTPMethod;
    const QString up = scheme.toUpper();
    if (!remote) method = 0;
    else if (up == QStringLiteral("FTP://") && method > 3) method = 0;
    else if (up == QStringLiteral("HTTP://") && method != 4 && method != 5 && method != 7 && method != 10) method = 4;
    else if (up == QStringLiteral("S3://")) method = 6;
    else if (up == QStringLiteral("AZ://")) method = 9;
    else if (up == QStringLiteral("GDOCS://")) method = 8;
    else if (up == QStringLiteral("SFTP://") && method != 3 && method != 11 && method != 12) method = 3;
    else if (up == QStringLiteral("RSYNC://") && method != 13 && method != 14) method = 13;
    // Only the control is set. The protocol flags still describe the previous state, because
    // updates are held back by SilentChange; the code below therefore asks CurrentProtocol instead
    // of the flags.
    cbNewProtocol->setCurrentIndex(PositionOfMethod(method));
    {
        // The library list is filled for the protocol really selected, which may differ from the
        // method's own if a branding does not offer it. Limiting the position covers that case:
        // position 2 in a list of two entries becomes 1.
        const QStringList entries = libraryEntries(CurrentProtocol());
        cbMethod->clear();
        cbMethod->addItems(entries);
        if (!entries.isEmpty())
            cbMethod->setCurrentIndex(qMin(LibraryPositionOfMethod(method >= 0 && method <= 14 ? method : 0),
                                           int(entries.size()) - 1));
    }

    // Security, character set, flags.
    rbNone->setChecked(FTPSettings.SecurityMode != 1 && FTPSettings.SecurityMode != 2);
    rbImplicit->setChecked(FTPSettings.SecurityMode == 1);
    rbExplicit->setChecked(FTPSettings.SecurityMode == 2);
    QRadioButton* cmds[] = {rbAuthAuto, rbAuthTLS, rbAuthSSL, rbAuthTLSC, rbAuthTLSP};
    // A command number outside 0 to 4 selects the automatic entry rather than reading past the
    // array. Setting one button clears the others of its group.
    cmds[FTPSettings.SSLAuthCmd >= 0 && FTPSettings.SSLAuthCmd <= 4 ? FTPSettings.SSLAuthCmd : 0]->setChecked(true);
    const int flags = FTPSettings.FTPFlags;
    // If both character set bits are set, 0x1 wins and the list shows UTF-8.
    cbCharset->setCurrentIndex(flags & 0x1 ? 1 : flags & 0x80 ? 2 : 0);
    cbSendHost->setChecked(flags & 0x40);
    cbUTC->setChecked(flags & 0x200);
    cbCleanUpDuplicates->setChecked(flags & 0x4000);
    // This bit and 0x2 for the size check are stored inverted: a set bit means the box is off. A
    // flags value of 0 therefore shows both options switched on.
    cbAllowIPv6->setChecked(!(flags & 0x8000));
    cbReplaceChars->setChecked(flags & 0x10);
    FReplaceDisallowedChars->cbReplaceColons->setChecked(flags & 0x20);
    FReplaceDisallowedChars->cbCustomReplacements->setChecked(flags & 0x100);
    // The main box of the sub-dialog has no bit of its own here; it is ticked if either of its two
    // options is stored. On reading, the two bits are written only while it is ticked.
    FReplaceDisallowedChars->cbReplaceDisallowedChars->setChecked(flags & (0x20 | 0x100));
    cbVerifySize->setChecked(!(flags & 0x2));
    cbAliasHandling->setChecked(flags & 0x8);

    // Certificate.
    edCertificatePassword->setText(QString::fromLocal8Bit(FTPSettings.CertificatePassword));
    cbNoPasswordNeeded->setChecked(flags & 0x4);
    {
        // Position 0 is the entry "none", so only a hit above 0 counts as a certificate. A stored
        // name that is no longer in the list falls back to "none" and leaves the key box unticked.
        // The match is exact, including case.
        const int i = cbClientCertificate->findText(QString::fromLocal8Bit(FTPSettings.CertificateName),
                                                    Qt::MatchFixedString | Qt::MatchCaseSensitive);
        if (i > 0) {
            cbClientCertificate->setCurrentIndex(i);
            cbSSHKey->setChecked(true);
        } else {
            cbClientCertificate->setCurrentIndex(0);
            cbSSHKey->setChecked(false);
        }
    }

    // Authentication.
    if (method == 4 || method == 5 || method == 10) {
        // For the WebDAV methods two fields carry other meanings than for the rest: SSHAuth is a
        // position in the authentication list and SSLVersion holds the retry count plus 10. Method
        // 4 offers two kinds of authentication, methods 5 and 10 offer four.
        setItems(cbAuthentication, method == 4 ? QStringList{QStringLiteral("Auto"), QStringLiteral("Basic")}
                                               : QStringList{QStringLiteral("Auto"), QStringLiteral("Basic"),
                                                             QStringLiteral("NTLM"), QStringLiteral("Digest")});
        // A stored position the list does not have selects entry 1, Basic, rather than the
        // automatic one.
        cbAuthentication->setCurrentIndex(
            FTPSettings.SSHAuth >= 0 && FTPSettings.SSHAuth < cbAuthentication->count() ? FTPSettings.SSHAuth : 1);
        // A stored 15 means 5 retries. Values below 10 are SSL version numbers from another
        // protocol and give the default of 2.
        edHTTPRetries->setText(FTPSettings.SSLVersion >= 10 ? QString::number(FTPSettings.SSLVersion - 10)
                                                            : QStringLiteral("2"));
        cbUserPassword->setChecked(true);
        cbKeyboard->setChecked(false);
        rbSSLv23->setChecked(true);
    } else {
        if (method == 6) cbReducedRedundancy->setChecked(FTPSettings.ReducedRedundancy);
        edHTTPRetries->setText(QStringLiteral("2"));
        // Bit 4 stands for user and password, bit 16 for keyboard. With no bit stored, user and
        // password is ticked unless a certificate was found above, so that a fresh profile has one
        // way to log in. This needs cbSSHKey to be set already.
        cbUserPassword->setChecked((FTPSettings.SSHAuth & 4) || (FTPSettings.SSHAuth == 0 && !cbSSHKey->isChecked()));
        cbKeyboard->setChecked(FTPSettings.SSHAuth & 16);
        QRadioButton* versions[] = {rbSSLv2, rbSSLv23, rbSSLv3, rbTLSv1};
        // A version outside 0 to 3, for instance a retry count left over from WebDAV, selects
        // entry 1.
        versions[FTPSettings.SSLVersion >= 0 && FTPSettings.SSLVersion <= 3 ? FTPSettings.SSLVersion : 1]->setChecked(
            true);
    }

    // Certificate controls, side flags, HTML options.
    for (QWidget* w : {static_cast<QWidget*>(edCertificatePassword), static_cast<QWidget*>(lbCertificatePassword),
                       static_cast<QWidget*>(cbClientCertificate), static_cast<QWidget*>(lbClientCertificate),
                       static_cast<QWidget*>(cbSSHKey)})
        w->setVisible(CanCert);
    lbCertOnlyRight->setVisible(!CanCert);
    cbStoreTimeStampsInNameR->setChecked(Mangling);
    cbAutoResume->setChecked(AutoResume);
    if (TFSyncMain* M = _MainFormForSettings) {
        cbHTMLParseAll->setChecked(M->storeHTMLParseAll);
        cbHTMLDownloadIndexPages->setChecked(M->storeHTMLDownloadIndexPages);
        edHTMLParseLimit->setText(QString::number(M->storeHTMLParseLimit));
        cbHTMLHEAD->setChecked(M->storeHTMLHEAD);
        cbHTMLPreciseData->setChecked(M->storeHTMLPreciseData);
        cbHTMLPreferLocalCopy->setChecked(M->storeHTMLPreferLocalCopy);
        cbHTMLAssumeLocalFilesExist->setChecked(M->storeHTMLAssumeLocalFilesExist);
        cbHTMLAvoidDynamic->setChecked(M->storeHTMLAvoidDynamic);
        cbHTMLAboveBaseFolder->setCurrentIndex(int(M->storeHTMLAboveBaseFolder));
        cbHTMLOtherDomains->setCurrentIndex(int(M->storeHTMLOtherDomains));
    }

    // Layout by mode.
    if (!OnlineConfigServer.isEmpty()) {
        // Leaves little more than user and password on the form, because the remaining settings
        // come from the server. The hint label is hidden by this call too and is shown again
        // afterwards with the request text.
        ShowMostItems(false, false);
        setWindowTitle(QStringLiteral("Please supply username and password"));
        lbFolderHint->setText(QStringLiteral("Please supply username and password"));
        lbFolderHint->setVisible(true);
        lbFolderHint->setEnabled(true);
    } else {
        // Shows everything regardless of the protocol. What the protocol does not use is hidden
        // again by UpdateProtocolControls, which runs when the dialog is shown.
        ShowMostItems(true, true);
        setWindowTitle(QStringLiteral("Internet Protocol Settings"));
        cbSaveUser->setVisible(true);
        cbSavePassword->setVisible(true);
        cbSaveUser->setChecked(true);
        cbSavePassword->setChecked(true);
        cbSavePassword->setEnabled(true);
        // Kept in a member because UpdateProtocolControls and ShowMostItems decide about the
        // timestamp box again later, when the argument is out of reach.
        canMangle_ = CanMangle;
        cbStoreTimeStampsInNameR->setVisible(CanMangle && CurrentProtocol() != 1);
        cbAutoResume->setEnabled(CanAutoResume);
    }
    if (!remote) {
        // The standard port and scheme of the entry chosen.
        SilentChange = false;
        // cbNewProtocolChange returns at once while InFormShow is set, so the flag is lowered for
        // this one call and then restored. SilentChange is lowered for the same reason, since
        // UpdateProtocolControls would otherwise do nothing.
        const bool shown = InFormShow;
        InFormShow = false;
        cbNewProtocolChange();
        InFormShow = shown;
        SilentChange = true;
    }
    // Brings the enabled state of the offset fields in line with the box loaded above, since
    // loading it from code sends no click.
    cbDetectTimezoneClick();

    // Run.
    bool confirmed;
    // Browsing directly never opens the dialog, so the preparation normally triggered by the show
    // event is called by hand. The result counts as confirmed whatever the browsing gave; the
    // caller learns of success from BrowsedNicely.
    if (BrowseDirectly) {
        FormShow();
        BrowseForFolderOrCheckConnection(true, false);
        confirmed = true;
        ModalResult = 1;
    } else {
        ModalResult = ShowModal();
        confirmed = ModalResult == 1;
    }
    if (confirmed && !OnlineConfigServer.isEmpty()) {
        // On success the online account is stored for next time, and the fields are then
        // overwritten with the account, bucket and method of the downloaded configuration.
        // ReadOptionsFromFTPDialog below reads them as if the user had typed them in.
        if (GetConfigFromServer()) {
            WriteSetting(QStringLiteral("OnlineFolderPrefix"), ConfigFolderPrefix, kMain);
            // Taken from the fields now, because a few lines further down they are replaced by the
            // account from the configuration.
            const QString onlineUser = edUser->text().trimmed();
            const QString onlinePassword = edPassword->text().trimmed();
            // Credentials that would read back as other ones are refused; the stored ones stay.
            if (SecretIsStorable(onlineUser) && SecretIsStorable(onlinePassword)) {
                WriteSetting(QStringLiteral("OnlineUsername"), ScrambleWideWithLength(onlineUser, true), kMain);
                WriteSetting(QStringLiteral("OnlinePassword"), ScrambleWideWithLength(onlinePassword, true), kMain);
            } else {
                ESCWarning(SecretNotStorableMessage(QStringLiteral("The user name or password of the online "
                                                                   "configuration")) +
                               QStringLiteral(" The ones stored before are kept."),
                           false);
            }
            edUser->setText(ConfigUser);
            edPassword->setText(ConfigPassword);
            edURL->setText(ConfigBucket);
            cbNewProtocol->setCurrentIndex(PositionOfMethod(ConfigMethod));
            // The library list is only rebuilt for the new protocol with SilentChange off. The
            // library position must be set after that update, or it would be chosen in the list of
            // the old protocol.
            SilentChange = false;
            UpdateProtocolControls();
            if (!libraryEntries(CurrentProtocol()).isEmpty() && ConfigMethod >= 0 && ConfigMethod <= 14)
                cbMethod->setCurrentIndex(
                    qMin(LibraryPositionOfMethod(ConfigMethod), cbMethod->count() - 1));
        } else {
            // If the configuration could not be fetched, the call is treated like a cancel, even
            // though the user pressed OK.
            confirmed = false;
            ModalResult = 2;
        }
    }
    SilentChange = false;
    // Leaves before the settings are read from the controls, so a cancel gives the caller the same
    // URL and leaves FTPSettings as passed in.
    if (!confirmed) return url;
    return ReadOptionsFromFTPDialog(FTPSettings, Mangling, AutoResume, ForceStoreCredentials);
}

int TFSyncFTP::ShowModal() {
    // Marks the time until FormShow has finished, so that showing the dialog does not count as a
    // change of protocol and a stored tick is not cleared. FormShow lowers the flag itself;
    // lowering it again afterwards covers the case where it did not run.
    InFormShow = true;
    const int r = tZQForm::ShowModal();
    InFormShow = false;
    return r;
}

void TFSyncFTP::showEvent(QShowEvent* Event) {
    tZQForm::showEvent(Event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. Running FormShow for them would empty the certificate fields while the user is
    // working.
    if (!Event->spontaneous()) FormShow();
}

// Completes the loading begun by Edit: it replaces missing ports, lifts SilentChange and makes the
// first full update for the chosen protocol. It runs from the show event, or directly from Edit
// when only browsing is wanted.
void TFSyncFTP::FormShow() {
    LoadFTPTimeoutSettings();
    TimeoutFields->ShowCurrent();
    // A port of 0, blank or not a number is shown as 21. This comes before the update, which may
    // in turn change an untouched 21 to the usual port of an HTTP-based protocol.
    if (numberOr(edFTPPort, 0) == 0) edFTPPort->setText(QStringLiteral("21"));
    if (numberOr(edProxyPort, 0) == 0) edProxyPort->setText(QStringLiteral("21"));
    SilentChange = false;
    UpdateProtocolControls();
    edCertName->clear();
    edCertFile->clear();
    edKeyFile->clear();
    UpdateCertificateButtons();
    // Focus: the first field that can take it.
    if (edURL->isEnabled() && !edURL->isHidden()) edURL->setFocus();
    else if (edFolder->isEnabled()) edFolder->setFocus();
    else if (!edUser->text().isEmpty()) edPassword->setFocus();
    else edUser->setFocus();
    // From here on a choice in the protocol list is taken as the user's and cbNewProtocolChange
    // acts on it.
    InFormShow = false;
}

// ---- Credentials

bool TFSyncFTP::EditCredentials(QString& user, QString& password, const QString& server, bool* SavePassword,
                                bool SaveOptional, bool WithTimeout) {
    // A branding's own prompt, if it has one, replaces the standard sentence, which names the
    // server.
    const TBrandingForm* F = BrandingForm();
    const QString branded = F ? F->Text(QStringLiteral("edCredentialsPrompt")) : QString();
    const QString prompt = !branded.isEmpty()
                               ? QStringLiteral("   ") + branded
                               : QStringLiteral("   Please supply user name and password for ") + server + u':';
    // Works on copies, so after a cancel the caller's user and password are unchanged. On success
    // the user name is trimmed and the password is passed on as entered, since blanks may belong
    // to it.
    QString u = user, p = password;
    if (!AskUserAndPassword(u, p, prompt, WithTimeout, SaveOptional, SavePassword)) return false;
    user = u.trimmed();
    password = p;
    return true;
}

QString TFSyncFTP::EditCredentials(const QString& url, bool WithTimeout) { return editCredentialsForm(url, WithTimeout); }

// Asks for the account of one URL and returns the URL with it inserted. A cancel, an empty user or
// an empty password returns the URL unchanged with ModalResult 2. On success ModalResult is 1 and
// the account is also put in edUser and edPassword, where TDialogPasswordPrompt picks it up.
QString TFSyncFTP::editCredentialsForm(const QString& url, bool WithTimeout) {
    QString scheme, server, folder, user, password;
    ParseURL(IsRemotePath(url) ? url : QString(), false, scheme, server, folder, user, password);
    const bool ok = EditCredentials(user, password, server, nullptr, false, WithTimeout);
    if (!ok || user.isEmpty() || password.isEmpty()) {
        ModalResult = 2;
        return url;
    }
    ModalResult = 1;
    edUser->setText(user);
    edPassword->setText(password);
    if (SharedCredentials.load()) {
        SetGlobalCredentials(user, password);
        StoreGlobalFTPCredentials();
    }
    QString result = scheme + user + u':' + password + kCredMarker + server;
    if (!server.isEmpty()) {
        if (!folder.isEmpty()) result += u'/' + folder;
    } else {
        result += folder;
    }
    return result;
}

// ---- Reading the dialog

QString TFSyncFTP::protocolDefaultScheme() const {
    // Depends on the flags set by UpdateProtocolControls, so it answers for the protocol of the
    // last update. WebDAV and HTTP share one scheme, and FTP is what remains when no other flag is
    // set.
    if (isWebDAV || isHTTP) return QStringLiteral("http://");
    if (isAmazonS3) return QStringLiteral("S3://");
    if (isSSH) return QStringLiteral("sftp://");
    if (isGoogle) return QStringLiteral("GDOCS://");
    if (isAzure) return QStringLiteral("AZ://");
    if (isRsync) return QStringLiteral("rsync://");
    return QStringLiteral("ftp://");
}

QString TFSyncFTP::ReadOptionsFromFTPDialog(TFTPSettings& S, bool& Mangling, bool& AutoResume,
                                            bool ForceStoreCredentials) {
    // UpdateProtocolControls is called further down and would do nothing while this is set,
    // leaving the flags that choose the method number out of date.
    SilentChange = false;
    // Trimmed in the fields themselves, because the update below and the path composition at the
    // end read the fields again.
    for (QLineEdit* e : {edURL, edUser, edPassword, edFolder}) e->setText(e->text().trimmed());
    Mangling = cbStoreTimeStampsInNameR->isChecked();
    AutoResume = cbAutoResume->isChecked();
    S.ProxyType = qMax(0, cbProxyType->currentIndex());
    S.ProxyHost.clear();
    for (QChar c : edProxyHost->text()) S.ProxyHost.append(char(c.unicode() & 0xFF));
    S.ProxyUser = edProxyUser->text().toLocal8Bit();
    S.ProxyPassword = edProxyPassword->text().toLocal8Bit();
    S.ProxyPort = numberOr(edProxyPort, 21);
    // Zero, a negative number or unreadable text is stored as 21, for the proxy and for the server
    // alike.
    if (S.ProxyPort < 1) S.ProxyPort = 21;
    S.FTPPort = numberOr(edFTPPort, 21);
    if (S.FTPPort < 1) S.FTPPort = 21;

    // The flags are composed from nothing, so a bit without a line here is lost on each OK. A new
    // option needs a line here and one in Edit.
    int flags = 0;
    if (cbCharset->currentIndex() == 1) flags |= 0x1;
    // Stored inverted, like 0x8000 further down: the bit is set when the box is off, matching the
    // way Edit loads it.
    if (!cbVerifySize->isChecked()) flags |= 0x2;
    if (cbAliasHandling->isChecked()) flags |= 0x8;
    if (cbReplaceChars->isChecked()) flags |= 0x10;
    // The two options count only while the main box of the sub-dialog is ticked; their own ticks
    // may remain there without being stored.
    if (FReplaceDisallowedChars->cbReplaceDisallowedChars->isChecked()) {
        if (FReplaceDisallowedChars->cbReplaceColons->isChecked()) flags |= 0x20;
        if (FReplaceDisallowedChars->cbCustomReplacements->isChecked()) flags |= 0x100;
    }
    if (cbSendHost->isChecked()) flags |= 0x40;
    if (cbCharset->currentIndex() == 2) flags |= 0x80;
    if (cbUTC->isChecked()) flags |= 0x200;
    if (cbDetectTimezone->isChecked()) flags |= 0x400;
    if (cbExpect100->isChecked()) flags |= 0x1000;
    if (cbCleanUpDuplicates->isChecked()) flags |= 0x4000;
    if (!cbAllowIPv6->isChecked()) flags |= 0x8000;
    S.CacheControlSeconds = numberOr(edCacheControl, 0);
    S.ListingTimezoneOffsetMinutes = -offsetMinutes(edListingTimezoneOffset);
    S.SettingTimezoneOffsetMinutes = offsetMinutes(edSettingTimezoneOffset);
    S.PassiveMode = cbPassive->isChecked();
    S.ASCIIMode = cbASCII->isChecked();
    S.FTPCanRenameFolders = cbMoveFolders->isChecked();

    // Refreshes the protocol and library flags on which everything below depends: the command
    // number, the method number and the default scheme.
    UpdateProtocolControls();
    // The one stored number is taken from the control that belongs to the protocol. These
    // protocols know only recursive or not, written as 2 or 0, and Edit tests for a value above 1.
    // HTTP takes the last branch together with FTP.
    if (isAmazonS3 || isGoogle || isSSH || isAzure || isRsync)
        S.FTPCommandNumber = cbRecursive->isChecked() ? 2 : 0;
    else if (isWebDAV)
        S.FTPCommandNumber = qMax(0, cbWebDAVCommand->currentIndex());
    else
        S.FTPCommandNumber = qMax(0, ListIndexToFTPCommand(cbFTPListCommand->currentIndex()));
    S.FTPSetTimestamp = qMax(0, cbSyncTimestamps->currentIndex());

    const int lib = cbMethod->currentIndex();
    // At most one of these flags is true, so the sum is simply that flag's method number: SSH with
    // the second library sets only SCP and gives 11. The first FTP library adds nothing and gives
    // 0. Rsync has no library flags and is added below from the list position.
    S.FTPMethod = FTPMethod2 * 1 + FTPMethod3 * 2 + SFTP * 3 + SCP * 11 + PureSSH * 12 + WebDAVMethod1 * 4 +
                  WebDAVMethod2 * 5 + WebDAVMethod3 * 10 + isAmazonS3 * 6 + isHTTP * 7 + isGoogle * 8 + isAzure * 9;
    if (isRsync) S.FTPMethod += lib == 1 ? 14 : 13;

    S.SecurityMode = rbImplicit->isChecked() ? 1 : rbExplicit->isChecked() ? 2 : 0;
    S.SSLAuthCmd = rbAuthTLS->isChecked() ? 1 : rbAuthSSL->isChecked() ? 2 : rbAuthTLSC->isChecked() ? 3
                 : rbAuthTLSP->isChecked() ? 4 : 0;
    S.SSHAuth = 0;
    S.ReducedRedundancy = false;
    // WebDAV stores its authentication position in SSHAuth and its retries in SSLVersion, shifted
    // by 10 so that they cannot be mistaken for a version from 0 to 3: 3 retries are stored as 13.
    // Edit undoes the shift.
    if (isWebDAV) {
        S.SSHAuth = qMax(0, cbAuthentication->currentIndex());
        S.SSLVersion = numberOr(edHTTPRetries, 2) + 10;
    } else {
        S.SSLVersion = rbSSLv2->isChecked() ? 0 : rbSSLv3->isChecked() ? 2 : rbTLSv1->isChecked() ? 3 : 1;
        if (isAmazonS3) S.ReducedRedundancy = cbReducedRedundancy->isChecked();
        // The bits can be combined, so both ways of logging in may be stored; Edit tests the same
        // values 4 and 16.
        if (cbUserPassword->isChecked()) S.SSHAuth |= 4;
        if (cbKeyboard->isChecked()) S.SSHAuth |= 16;
    }
    S.CertificatePassword = edCertificatePassword->text().toLocal8Bit();
    S.CertificateName = cbClientCertificate->currentText().toLocal8Bit();
    // Set this late, the bit still counts because the flags are only handed over on the next line.
    if (cbNoPasswordNeeded->isChecked()) flags |= 0x4;
    S.FTPFlags = flags;

    if (TFSyncMain* M = MainFormForSettings) {
        M->storeHTMLParseAll = cbHTMLParseAll->isChecked();
        M->storeHTMLDownloadIndexPages = cbHTMLDownloadIndexPages->isChecked();
        // Unreadable or negative input becomes 1000 and anything above 50000 becomes 50000. A 0 is
        // kept as 0.
        int limit = numberOr(edHTMLParseLimit, 1000);
        if (limit < 0) limit = 1000;
        if (limit > 50000) limit = 50000;
        M->storeHTMLParseLimit = limit;
        M->storeHTMLHEAD = cbHTMLHEAD->isChecked();
        M->storeHTMLPreciseData = cbHTMLPreciseData->isChecked();
        M->storeHTMLPreferLocalCopy = cbHTMLPreferLocalCopy->isChecked();
        M->storeHTMLAssumeLocalFilesExist = cbHTMLAssumeLocalFilesExist->isChecked();
        M->storeHTMLAvoidDynamic = cbHTMLAvoidDynamic->isChecked();
        M->storeHTMLAboveBaseFolder = TLinkAction(qBound(0, cbHTMLAboveBaseFolder->currentIndex(), 2));
        M->storeHTMLOtherDomains = TLinkAction(qBound(0, cbHTMLOtherDomains->currentIndex(), 2));
    }

    // The side path.
    QString scheme, server;
    const QString urlField = edURL->text();
    if (urlField.contains(QStringLiteral("://"))) {
        const qsizetype at = urlField.indexOf(QStringLiteral("://")) + 3;
        scheme = urlField.left(at).trimmed();
        server = urlField.mid(at).trimmed();
    } else {
        scheme = protocolDefaultScheme();
        server = urlField;
    }
    QString result;
    const QString user = edUser->text(), password = edPassword->text();
    // The path comes out in one of three forms: with user and password, with the user only, or
    // without an account. If the user is not to be saved, the password is dropped as well,
    // whatever its own box says. ForceStoreCredentials overrules both boxes.
    if (!user.isEmpty() && (ForceStoreCredentials || cbSaveUser->isChecked())) {
        if (!password.isEmpty() && (ForceStoreCredentials || cbSavePassword->isChecked())) {
            result = scheme + user + u':' + password + kCredMarker + server;
            // The shared account is updated only when both user and password go into the path, so
            // an incomplete account does not replace it.
            if (SharedCredentials.load()) {
                SetGlobalCredentials(user, password);
                StoreGlobalFTPCredentials();
            }
        } else {
            result = scheme + user + kCredMarker + server;
        }
    } else {
        // Without an account the field is used as typed if it already is a remote path; otherwise
        // the scheme is put in front, as for a bare bucket name.
        result = IsRemotePath(urlField) ? urlField : scheme + urlField;
    }
    QString folder = edFolder->text();
    folder.replace(u'\\', u'/');
    // Whether the folder is absolute is kept in this flag and not in the path: "/srv/data" is
    // stored as "srv/data" with the flag set. If absolute paths are disallowed program-wide, the
    // slash is still removed but the flag stays false, so the folder counts as relative. At most
    // 2000 characters are kept.
    S.AbsolutePath = false;
    if (folder.startsWith(u'/')) {
        folder = folder.mid(1, 2000);
        S.AbsolutePath = !DisallowAbsoluteRemotePaths.load();
    }
    if (!folder.isEmpty()) {
        // The slash is added only between a server and a folder, and not a second time if the
        // field already ended in one.
        if (!server.isEmpty() && !result.endsWith(u'/')) result += u'/';
        result += folder;
    }
    // A bare FTP scheme means that nothing was entered, and the side then becomes empty.
    if (result == QStringLiteral("ftp://")) result.clear();
    return result;
}

// ---- Protocol-dependent controls

void TFSyncFTP::setLibraryEntries() {
    // Swaps the library entries for those of the current protocol and carries the choice over by
    // its leading digit. From "2 (SCP)" the digit 2 gives position 1, so the second entry of the
    // new list is picked; a digit beyond the new list gives the first entry. A list that already
    // matches and has a selection is left alone.
    const QStringList entries = libraryEntries(CurrentProtocol());
    if (entries.isEmpty()) return;
    const QString previous = cbMethod->currentText();
    bool same = cbMethod->count() == entries.size();
    for (int i = 0; same && i < entries.size(); ++i) same = cbMethod->itemText(i) == entries[i];
    if (same && cbMethod->currentIndex() >= 0) return;
    cbMethod->clear();
    cbMethod->addItems(entries);
    int pick = previous.isEmpty() ? 0 : previous.left(1).toInt() - 1;
    if (pick < 0 || pick >= entries.size()) pick = 0;
    cbMethod->setCurrentIndex(pick);
}

void TFSyncFTP::UpdateProtocolControls() {
    // Keeps a change made below from starting the update a second time inside itself. The flag is
    // shared by all instances and is lowered only on the last line, so an early return added in
    // between would have to lower it too, or every later call would do nothing.
    static bool running = false;
    if (SilentChange || running) return;
    running = true;
    if (cbNewProtocol->currentIndex() < 0) cbNewProtocol->setCurrentIndex(qMax(0, cbNewProtocol->findText(cbNewProtocol->currentText())));
    const int position = cbNewProtocol->currentIndex();
    // The base method identifies the protocol independently of its position, so exactly one of the
    // flags below becomes true. Without a valid position it is FTP.
    const int base = position >= 0 && position < ProtocolBaseMethod.size() ? ProtocolBaseMethod[position]
                                                                            : kProtocolBaseMethod[0];
    isFTP = base == 0;
    isSSH = base == 3;
    isWebDAV = base == 4;
    isAmazonS3 = base == 6;
    isHTTP = base == 7;
    isGoogle = base == 8;
    isAzure = base == 9;
    isRsync = base == 13;
    const bool online = !OnlineConfigServer.isEmpty();

    // Library list.
    const bool libraryShown = (isFTP || isWebDAV || isSSH || isRsync) && !online;
    cbMethod->setVisible(libraryShown);
    lbMethod->setVisible(libraryShown);
    if (libraryShown) setLibraryEntries();
    if (isWebDAV) {
        const QString previous = cbAuthentication->currentText();
        // The kinds of authentication depend on the library as well, so this must follow the
        // library list and be repeated when the library changes.
        const QStringList items = cbMethod->currentIndex() == 0
                                      ? QStringList{QStringLiteral("Auto"), QStringLiteral("Basic")}
                                      : QStringList{QStringLiteral("Auto"), QStringLiteral("Basic"),
                                                    QStringLiteral("NTLM"), QStringLiteral("Digest")};
        setItems(cbAuthentication, items);
        if (cbAuthentication->currentIndex() < 0) {
            const int i = cbAuthentication->findText(previous);
            cbAuthentication->setCurrentIndex(i >= 0 ? i : 1);
        }
    }
    // Each library flag also requires its protocol, because the hidden list of a protocol without
    // libraries still holds the position of the one before. Testing for less than 1 makes no
    // selection, -1, count as the first library.
    const int lib = cbMethod->currentIndex();
    FTPMethod1 = isFTP && lib < 1;
    FTPMethod2 = isFTP && lib == 1;
    FTPMethod3 = isFTP && lib == 2;
    SFTP = isSSH && lib < 1;
    SCP = isSSH && lib == 1;
    PureSSH = isSSH && lib == 2;
    WebDAVMethod1 = isWebDAV && lib < 1;
    WebDAVMethod2 = isWebDAV && lib == 1;
    WebDAVMethod3 = isWebDAV && lib == 2;

    // Visibility and enabling.
    cbStoreTimeStampsInNameR->setVisible(canMangle_ && !isSSH && !isRsync && !online);
    // The HTML options are stored in the main form, so without one there would be nowhere to keep
    // them and the page stays hidden.
    setPageVisible(tsHTML, isHTTP && MainFormForSettings);
    btBrowse->setVisible(!isHTTP && !online);
    cbExpect100->setVisible(isWebDAV);
    // Rsync has two standard ports: its first library works over SSH and uses 22, its second
    // connects directly and uses 873.
    if (isSSH || (isRsync && lib == 0)) Label1->setText(QStringLiteral("(standard: 22)"));
    else if (isRsync) Label1->setText(QStringLiteral("(standard: 873)"));
    else if (isWebDAV) Label1->setText(QStringLiteral("(standard: 80)"));
    else if (isFTP) Label1->setText(QStringLiteral("(standard: 21)"));
    else Label1->clear();
    lbAzureExplainer->setVisible(isAzure);
    for (QWidget* w : {static_cast<QWidget*>(edCacheControl), static_cast<QWidget*>(lbCacheControl),
                       static_cast<QWidget*>(lbCacheControlSeconds)})
        w->setVisible(isAzure && isRightSide);
    const bool secure = isFTP || isAmazonS3 || isAzure;
    // A widget reports itself disabled while its parent is disabled. The group is enabled first so
    // that the isEnabled tests below give the state of the inner boxes.
    gbSecure->setEnabled(true);
    lbSecurityMode->setEnabled(secure);
    rbNone->setEnabled(secure);
    rbImplicit->setEnabled(secure);
    rbExplicit->setEnabled(secure);
    pnAuthCmd->setEnabled(isFTP);
    pnVersion->setEnabled(pnAuthCmd->isEnabled());
    // Command and version matter only for FTP with a security mode other than none. The two
    // further commands are offered only with the third FTP library.
    const bool cmdsOn = pnAuthCmd->isEnabled() && !rbNone->isChecked();
    for (QRadioButton* b : {rbAuthAuto, rbAuthTLS, rbAuthSSL, rbSSLv2, rbSSLv23, rbSSLv3, rbTLSv1}) b->setEnabled(cmdsOn);
    rbAuthTLSC->setEnabled(cmdsOn && FTPMethod3);
    rbAuthTLSP->setEnabled(cmdsOn && FTPMethod3);
    hllCheckServer->setVisible(isFTP);
    hllCheckServer->setText(isSSH ? QStringLiteral("(SSH does this always)") : QStringLiteral("Check if supported..."));
    {
        const bool shown = !(isAmazonS3 || isSSH || isHTTP || isGoogle || isAzure);
        cbSyncTimestamps->setVisible(shown);
        lbSyncTimestamps->setVisible(shown);
        const QStringList items =
            isWebDAV ? QStringList{QStringLiteral("Auto-Detect If Settable"), QStringLiteral("WebDrive/GroupDrive"),
                                   QStringLiteral("CrushFTP"), QStringLiteral("OnlineDrive by CM4all"),
                                   QStringLiteral("vitalEsafe")}
                     : QStringList{QStringLiteral("Auto-Detect If Settable"), QStringLiteral("Force Sending Timestamps")};
        setItems(cbSyncTimestamps, items);
    }
    {
        // Where resuming is not offered the box is unticked as well as hidden, since
        // ReadOptionsFromFTPDialog reads it without looking at its visibility.
        const bool shown = !(isWebDAV || isAmazonS3 || isHTTP || isAzure || online);
        cbAutoResume->setVisible(shown);
        if (!shown) cbAutoResume->setChecked(false);
    }
    cbUserPassword->setEnabled(isSSH);
    cbKeyboard->setEnabled(isSSH);
    gbSSHAuth->setEnabled(isSSH);
    btSSHAdvanced->setEnabled(isSSH);
    lbHTTPRetries->setEnabled(isWebDAV || isHTTP);
    edHTTPRetries->setEnabled(isWebDAV || isHTTP);
    {
        // Uses the enabled states set further up as a summary: FTP with security switched on, SSH,
        // or Rsync. The order matters, because moving this block above them would make it use the
        // state of the previous protocol.
        const bool certOn = rbAuthAuto->isEnabled() || cbUserPassword->isEnabled() || isRsync;
        cbClientCertificate->setEnabled(certOn);
        lbClientCertificate->setEnabled(certOn);
        lbCertificatePassword->setEnabled(certOn);
        edCertificatePassword->setEnabled(certOn);
        cbSSHKey->setEnabled(isSSH && certOn);
    }
    {
        // The position in this list is what ProxyType stores, and its meaning depends on the
        // protocol and, for FTP, on the library. Position 2 is SOCKS 4 for SSH but basic
        // authentication for WebDAV. An entry inserted in the middle would change the meaning of
        // stored profiles.
        QStringList items{QStringLiteral("No Proxy (default)")};
        if (isWebDAV || isHTTP)
            items << QStringLiteral("Auto Detect") << QStringLiteral("Basic Authentication");
        else if (isAmazonS3 || isGoogle || isAzure)
            items << QStringLiteral("Use Proxy");
        else if (isSSH)
            items << QStringLiteral("Use Web Tunneling") << QStringLiteral("Use SOCKS 4") << QStringLiteral("Use SOCKS 5");
        else if (FTPMethod2)
            items << QStringLiteral("Use FTP Proxy") << QStringLiteral("Use SOCKS 4") << QStringLiteral("Use SOCKS 4a")
                  << QStringLiteral("Use SOCKS 5") << QStringLiteral("Use HTTP Proxy");
        else
            items << QStringLiteral("USER user@hostname") << QStringLiteral("SITE (with logon)") << QStringLiteral("OPEN")
                  << QStringLiteral("USER / PASS combined") << QStringLiteral("Transparent");
        setItems(cbProxyType, items);
    }
    // Follows the refill because the selection may have dropped to position 0, which disables the
    // proxy fields.
    cbProxyTypeChange();
    edFTPPort->setVisible(!(isAmazonS3 || isWebDAV || isGoogle || isAzure || online));
    // Tests isHidden because isVisible is false for every control until the window and its tab are
    // on screen, and this code also runs before that.
    lbPort->setVisible(!edFTPPort->isHidden());
    Label1->setVisible(edFTPPort->isEnabled() && !edFTPPort->isHidden() && !(isAmazonS3 || isGoogle || isAzure || isWebDAV));
    cbAuthentication->setVisible(isWebDAV);
    lbAuthentication->setVisible(isWebDAV);
    cbReducedRedundancy->setVisible(isAmazonS3);
    cbPassive->setVisible(isFTP && !online);
    lbFolderHint->setVisible(online || !(isAmazonS3 || isGoogle || isAzure));
    cbASCII->setVisible(isFTP || isAmazonS3);
    {
        // One box serves two purposes: ASCII transfer for FTP, and publishing uploaded files for
        // Amazon S3 and Google. When the meaning changes, the tick is removed so that a tick given
        // for text files does not make uploads public. While the dialog is being shown the tick
        // comes from the stored settings and is kept.
        const QString caption = isFTP ? QStringLiteral("ASCII Transfer Mode (profile may contain text files only!)")
                                      : (isAmazonS3 || isGoogle) ? QStringLiteral("Make uploaded files publicly available")
                                                                 : cbASCII->text();
        if (caption != cbASCII->text()) {
            cbASCII->setText(caption);
            if (!InFormShow) cbASCII->setChecked(false);
        }
    }
    cbMoveFolders->setVisible(isFTP);
    rbExplicit->setVisible(!(isAmazonS3 || isGoogle || isAzure));
    edURL->setVisible(!isGoogle);
    lbURL->setVisible(!isGoogle);
    setPageVisible(tsSecurity, !isGoogle);
    setPageVisible(tsCertificates, !(isGoogle || isAmazonS3 || isAzure));
    setPageVisible(tsGoogleDocs, isGoogle);
    cbFTPListCommand->setVisible(isFTP);
    lbFTPListCommand->setVisible(isFTP);
    cbWebDAVCommand->setVisible(isWebDAV);
    lbWebDAVCommand->setVisible(isWebDAV);
    cbAliasHandling->setVisible(isWebDAV);
    cbRecursive->setVisible(isAmazonS3 || isSSH || isAzure);
    cbRecursive->setText(isSSH ? QStringLiteral("Recursive listing (supported only by some servers)")
                               : QStringLiteral("Recursive listing"));
    cbVerifySize->setVisible(isFTP || isSSH);
    // These services use UTF-8 only, so the choice is fixed and locked; other protocols get the
    // list back.
    if (isAmazonS3 || isGoogle || isAzure) {
        cbCharset->setCurrentIndex(1);
        cbCharset->setEnabled(false);
    } else {
        cbCharset->setEnabled(true);
    }

    applyProtocolLabels();
    // Comes after the rules above so that its hiding has the last word over what they showed for
    // the protocol.
    if (online) {
        // Only the account is asked for the online configuration.
        ShowMostItems(false, false);
        lbFolderHint->setVisible(true);
        lbFolderHint->setEnabled(true);
        for (QWidget* w : {static_cast<QWidget*>(cbFTPListCommand), static_cast<QWidget*>(lbFTPListCommand)})
            w->setVisible(false);
    }
    // The Google settings are loaded only when the protocol is first selected, and only once, so
    // later updates do not overwrite edits on the page. btOKClick saves them only if they were
    // loaded.
    if (isGoogle && !GoogleSettingsShown) {
        LoadGoogleDocsFormats();
        tsGoogleDocs->ShowGoogleSettings();
        GoogleSettingsShown = true;
    }
    running = false;
}

// Adapts captions to the terms of the service, and also repairs the URL and port fields where they
// still hold only a default. It reads the protocol flags, so UpdateProtocolControls calls it after
// setting them.
void TFSyncFTP::applyProtocolLabels() {
    if (isAmazonS3) {
        lbURL->setText(QStringLiteral("Bucket: "));
        rbImplicit->setText(QStringLiteral("SSL"));
        lbUser->setText(QStringLiteral("Access ID:"));
        lbPassword->setText(QStringLiteral("Secret Key:"));
        cbSaveUser->setText(QStringLiteral("Save Access ID"));
        cbSavePassword->setText(QStringLiteral("Save Secret Key"));
    } else if (isAzure) {
        lbURL->setText(QStringLiteral("Container: "));
        rbImplicit->setText(QStringLiteral("SSL"));
        lbUser->setText(QStringLiteral("Account ID:"));
        lbPassword->setText(QStringLiteral("Access Key:"));
        cbSaveUser->setText(QStringLiteral("Save Account ID"));
        cbSavePassword->setText(QStringLiteral("Save Access Key"));
    } else {
        if (!isGoogle) lbURL->setText(QStringLiteral("URL: "));
        rbImplicit->setText(QStringLiteral("Implicit TSL"));
        lbUser->setText(QStringLiteral("User ID (login):"));
        lbPassword->setText(QStringLiteral("Password:"));
        cbSaveUser->setText(QStringLiteral("Save User ID"));
        cbSavePassword->setText(QStringLiteral("Save Password"));
    }
    const QString text = edURL->text();
    const qsizetype sep = text.indexOf(QStringLiteral("://"));
    const bool bare = text.isEmpty() || (sep >= 0 && sep + 3 == text.size());
    if (isAmazonS3 || isAzure) {
        if (bare) edURL->clear();
    } else if (bare && !hasBranding()) {
        edURL->setText(protocolDefaultScheme());
    }
    if (isFTP || isHTTP || isWebDAV || isAmazonS3 || isGoogle || isAzure) lbFolder->setText(QStringLiteral("Folder:"));
    if (isHTTP || isWebDAV || isAmazonS3 || isGoogle || isAzure) {
        // Only an untouched 21 is replaced; a port the user entered for this server stays. The
        // proxy port below follows the same rule.
        if (edFTPPort->text() == QStringLiteral("21")) edFTPPort->setText(QStringLiteral("80"));
        cbCharset->setCurrentIndex(1);
        if (edProxyPort->text() == QStringLiteral("21")) edProxyPort->setText(QStringLiteral("8080"));
    }
}

void TFSyncFTP::ShowMostItems(bool enable, bool show) {
    // Visibility and enabling are separate: show applies to the general controls and tabs, enable
    // to the input fields. The protocol is ignored except for the timestamp box, so callers have
    // to hide or show the exceptions after this call.
    for (QWidget* w : {static_cast<QWidget*>(Label1), static_cast<QWidget*>(lbFolderHint),
                       static_cast<QWidget*>(cbSaveUser), static_cast<QWidget*>(cbSavePassword),
                       static_cast<QWidget*>(cbAutoResume), static_cast<QWidget*>(cbSyncTimestamps),
                       static_cast<QWidget*>(lbSyncTimestamps), static_cast<QWidget*>(hllCheckServer),
                       static_cast<QWidget*>(cbPassive), static_cast<QWidget*>(edFTPPort),
                       static_cast<QWidget*>(lbPort), static_cast<QWidget*>(edURL), static_cast<QWidget*>(lbURL),
                       static_cast<QWidget*>(edFolder), static_cast<QWidget*>(lbFolder),
                       static_cast<QWidget*>(cbNewProtocol), static_cast<QWidget*>(lbProtocol),
                       static_cast<QWidget*>(cbMethod), static_cast<QWidget*>(lbMethod), static_cast<QWidget*>(btBrowse)})
        w->setVisible(show);
    for (QWidget* page : {tsAdvanced, tsProxy, tsSecurity, tsCertificates}) setPageVisible(page, show);
    cbStoreTimeStampsInNameR->setVisible(show && canMangle_ && !isSSH && !isRsync);
    for (QWidget* w : {static_cast<QWidget*>(cbPassive), static_cast<QWidget*>(edFolder),
                       static_cast<QWidget*>(cbNewProtocol), static_cast<QWidget*>(cbMethod),
                       static_cast<QWidget*>(lbMethod), static_cast<QWidget*>(cbAutoResume),
                       static_cast<QWidget*>(btBrowse), static_cast<QWidget*>(lbFolderHint),
                       static_cast<QWidget*>(cbStoreTimeStampsInNameR), static_cast<QWidget*>(edFTPPort),
                       static_cast<QWidget*>(edURL)})
        w->setEnabled(enable);
    lbProtocol->setEnabled(isEnabled());
}

// ---- Handlers

void TFSyncFTP::cbNewProtocolChange() {
    // Applies the defaults of a newly chosen protocol: port, scheme, security mode and listing. It
    // is meant for a choice by the user, or for a side that had no remote path yet; for a stored
    // profile it would overwrite what was loaded, hence the return while the dialog is being
    // shown.
    if (InFormShow) return;
    // Sets the flags for the new protocol, on which every branch below depends.
    UpdateProtocolControls();
    // These services start with SSL and recursive listing. For them the implicit button carries
    // the caption SSL, so on a change to another protocol the same button would suddenly mean
    // implicit TLS; it is therefore reset to none.
    if (isAmazonS3 || isGoogle || isAzure) {
        cbRecursive->setChecked(true);
        rbImplicit->setChecked(true);
    } else if (rbImplicit->isChecked()) {
        rbNone->setChecked(true);
    }
    if (isWebDAV) cbAuthentication->setCurrentIndex(1);
    QString scheme;
    if (isFTP) {
        edFTPPort->setText(QStringLiteral("21"));
        scheme = QStringLiteral("ftp://");
    } else if (isSSH) {
        edFTPPort->setText(QStringLiteral("22"));
        scheme = QStringLiteral("sftp://");
    } else if (isRsync) {
        edFTPPort->setText(QStringLiteral("22"));
        scheme = QStringLiteral("rsync://");
    } else if (isAmazonS3 || isGoogle || isAzure) {
        // These fields expect a bucket or container name, so a URL left from another protocol is
        // removed, while a plain name stays.
        if (IsRemotePath(edURL->text())) edURL->clear();
    } else {
        edFTPPort->setText(QStringLiteral("80"));
        const QString t = edURL->text();
        // WebDAV and HTTP both accept http and https, so a scheme already typed is kept. Otherwise
        // http is used, or https if one of the branding's destinations uses it.
        if (!t.contains(QStringLiteral("http:"), Qt::CaseInsensitive) &&
            !t.contains(QStringLiteral("https:"), Qt::CaseInsensitive)) {
            scheme = QStringLiteral("http://");
            for (const QString& u : BrandedDestinationURLs)
                if (u.startsWith(QStringLiteral("HTTPS://"), Qt::CaseInsensitive)) scheme = QStringLiteral("https://");
        }
    }
    if (!scheme.isEmpty()) {
        QString t = edURL->text();
        const bool branded = hasBranding();
        if (!t.startsWith(scheme, Qt::CaseInsensitive) || (branded && t == scheme)) {
            // A branding offers its destinations' own URLs for an empty field, a bare scheme or
            // another destination's URL.
            if (branded && (t.isEmpty() || t == scheme || BrandedDestinationURLs.contains(t))) {
                // The first destination with the right scheme is taken; if none fits, the field
                // goes on to the plain change of scheme below.
                for (const QString& u : BrandedDestinationURLs)
                    if (u.startsWith(scheme, Qt::CaseInsensitive)) {
                        t = u;
                        break;
                    }
            }
            const qsizetype sep = t.indexOf(QStringLiteral("://"));
            if (t.contains(QStringLiteral(":/")) && sep >= 0)
                t = scheme + t.mid(sep + 3);
            else if (!t.startsWith(scheme, Qt::CaseInsensitive))
                t = scheme + t;
            edURL->setText(t);
        }
    }
    // A second pass, because the security mode, authentication and URL set above decide which
    // controls are enabled.
    UpdateProtocolControls();
}

void TFSyncFTP::cbProxyTypeChange() {
    const bool listOn = cbProxyType->isEnabled();
    lbProxyType->setEnabled(listOn);
    // Position 0 means no proxy in every version of the list. The fields are only disabled, not
    // emptied, so their values are still stored and return when a proxy is chosen again.
    const bool hostOn = listOn && cbProxyType->currentIndex() > 0;
    for (QWidget* w : {static_cast<QWidget*>(edProxyHost), static_cast<QWidget*>(lbProxyHost),
                       static_cast<QWidget*>(edProxyUser), static_cast<QWidget*>(lbProxyUser),
                       static_cast<QWidget*>(edProxyPassword), static_cast<QWidget*>(lbProxyPassword),
                       static_cast<QWidget*>(edProxyPort), static_cast<QWidget*>(lbProxyPort)})
        w->setEnabled(hostOn);
}

void TFSyncFTP::cbDetectTimezoneClick() {
    const bool automatic = cbDetectTimezone->isChecked();
    // Automatic detection implies UTC and makes the manual offsets pointless, so they are locked
    // but keep their values. Switching detection off unlocks them and leaves UTC ticked.
    if (automatic) cbUTC->setChecked(true);
    for (QWidget* w : {static_cast<QWidget*>(cbUTC), static_cast<QWidget*>(lbOffsets),
                       static_cast<QWidget*>(edListingTimezoneOffset), static_cast<QWidget*>(edSettingTimezoneOffset),
                       static_cast<QWidget*>(lbUploadOffset), static_cast<QWidget*>(lbMinutes)})
        w->setEnabled(!automatic);
}

// A password is stored only together with its user, as ReadOptionsFromFTPDialog composes the path.
// The password box keeps its tick while disabled.
void TFSyncFTP::cbSaveUserClick() { cbSavePassword->setEnabled(cbSaveUser->isChecked()); }

void TFSyncFTP::cbReplaceCharsClick() {
    if (SilentChange) return;
    // Each click opens the sub-dialog, whichever way the box changed, so the toggle done by the
    // click is undone first. The final tick comes from the sub-dialog's main box; to switch
    // replacement off, the user unticks it there.
    cbReplaceChars->setChecked(true);
    FReplaceDisallowedChars->ShowModal();
    cbReplaceChars->setChecked(FReplaceDisallowedChars->cbReplaceDisallowedChars->isChecked());
}

void TFSyncFTP::btSSHAdvancedClick() {
    if (!MainFormForSettings) return;
    // The sub-dialog receives the main form's SSH options themselves and not a copy. They are
    // separate from FTPSettings, so Edit neither loads nor writes them back.
    FSyncSSHOptions->TheSSHOpt = &MainFormForSettings->StoreSSHOpt;
    FSyncSSHOptions->ShowModal();
}

void TFSyncFTP::btBrowseClick() {
    if (!CheckSettings()) return;
    BrowseForFolderOrCheckConnection(true, false);
}

// Keeps the key box in step with the list: a certificate ticks it and "none" unticks it. In the
// other direction, unticking selects "none", while ticking alone selects nothing.
void TFSyncFTP::cbClientCertificateChange() { cbSSHKey->setChecked(cbClientCertificate->currentIndex() > 0); }

void TFSyncFTP::cbSSHKeyClick() {
    if (!cbSSHKey->isChecked()) cbClientCertificate->setCurrentIndex(0);
}

// Only Azure has rules here. Container and account are separate names and not parts of a URL, so
// "account/box" in the container field or a dot in the account is refused with a message. Both OK
// and the browse button depend on the result.
bool TFSyncFTP::CheckSettings() {
    if (!isAzure) return true;
    const QString container = edURL->text();
    if (container.contains(u'/') || container.contains(QStringLiteral("blob.core.windows.net"), Qt::CaseInsensitive)) {
        ESCWarning(QStringLiteral("The container name cannot contain a slash and it is not a complete URL - just the "
                                  "container name and it does not include your account ID."),
                   false);
        return false;
    }
    const QString account = edUser->text();
    if (account.contains(u'.') || account.contains(u'/')) {
        ESCWarning(QStringLiteral("The Azure Account ID cannot contain a dot or a slash."), false);
        return false;
    }
    return true;
}

// Returns false to keep the dialog open. A certificate typed in but not yet added is added first,
// provided its name is new; changes to an existing one are not taken over without the Update
// button. That step comes before the check, so the certificate stays in the list even if the check
// then fails.
bool TFSyncFTP::btOKClick() {
    const QString name = edCertName->text().trimmed();
    if (!name.isEmpty() && lvCertificates->findItems(name, Qt::MatchFixedString | Qt::MatchCaseSensitive).isEmpty())
        btAddCertClick();
    if (!CheckSettings()) return false;
    TimeoutFields->ApplyOnOK();
    // Unreadable text counts as 21 and so leads to the question too. If the user declines, the
    // port stays as entered.
    if (isSSH && numberOr(edFTPPort, 21) != 22 &&
        AskQuestion(QStringLiteral("Would you like to set the SSH port to 22?"), true, false, -1))
        edFTPPort->setText(QStringLiteral("22"));
    if (isGoogle && GoogleSettingsShown) tsGoogleDocs->SaveGoogleSetttings();
    return true;
}

// ---- Certificates page

void TFSyncFTP::InitCertificates() {
    // Refills both views of the certificate list. The combo box starts with "none", so its
    // positions are one higher than the rows of the list. The choice made for the profile is reset
    // to "none" here, and a caller that wants to keep it has to restore it, as btAddCertClick
    // does.
    const QStringList names = ClientCertificateNames(ClientCertificates);
    cbClientCertificate->clear();
    cbClientCertificate->addItem(QStringLiteral("none"));
    cbClientCertificate->addItems(names);
    cbClientCertificate->setCurrentIndex(0);
    lvCertificates->clear();
    lvCertificates->addItems(names);
    lvCertificates->setCurrentRow(-1);
    lvCertificates->clearSelection();
}

void TFSyncFTP::lvCertificatesClick() {
    QListWidgetItem* item = lvCertificates->currentItem();
    // A click can also remove the selection; the fields are then emptied so that they do not show
    // a certificate that is not selected.
    if (!item || !item->isSelected()) {
        edCertName->clear();
        edCertFile->clear();
        edKeyFile->clear();
    } else {
        QString cert, key;
        FindClientCertificate(ClientCertificates, item->text(), &cert, &key);
        edCertName->setText(item->text());
        edCertFile->setText(cert);
        edKeyFile->setText(key);
    }
    UpdateCertificateButtons();
}

void TFSyncFTP::UpdateCertificateButtons() {
    const QString name = edCertName->text().trimmed();
    QString cert, key;
    // The search counts as a hit only above 0. The buttons follow from it: Add needs a new name,
    // Update a stored name with a changed file, Remove a stored name. The name is trimmed here as
    // in the handlers, so all of them mean the same entry.
    const bool stored = !name.isEmpty() && FindClientCertificate(ClientCertificates, name, &cert, &key) > 0;
    btAddCert->setEnabled(!name.isEmpty() && !stored);
    btUpdateCert->setEnabled(stored && (cert != edCertFile->text() || key != edKeyFile->text()));
    btRemoveCert->setEnabled(stored);
}

void TFSyncFTP::btNewCertClick() {
    edCertName->clear();
    edCertFile->clear();
    edKeyFile->clear();
    // With an empty name none of the three actions applies. Typing a name enables them again
    // through UpdateCertificateButtons.
    btAddCert->setEnabled(false);
    btUpdateCert->setEnabled(false);
    btRemoveCert->setEnabled(false);
    if (edCertName->isEnabled() && edCertName->isVisible()) edCertName->setFocus();
}

void TFSyncFTP::btAddCertClick() {
    AddClientCertificate(ClientCertificates, edCertName->text().trimmed(), edCertFile->text(), edKeyFile->text());
    // Remembered before InitCertificates resets the list to "none", and then restored by name,
    // because positions may have changed with the new entry.
    const QString chosen = cbClientCertificate->currentText();
    InitCertificates();
    const int i = cbClientCertificate->findText(chosen, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    cbClientCertificate->setCurrentIndex(i > 0 ? i : 0);
    edCertName->clear();
    edCertFile->clear();
    edKeyFile->clear();
    UpdateCertificateButtons();
}

void TFSyncFTP::btUpdateCertClick() {
    // The button is enabled only for a stored name, so the search is expected to find it.
    const int index = FindClientCertificate(ClientCertificates, edCertName->text().trimmed());
    UpdateClientCertificate(ClientCertificates, index, edCertFile->text(), edKeyFile->text());
    // Fields and stored entry are now equal, so there is nothing more to update.
    btUpdateCert->setEnabled(false);
}

void TFSyncFTP::btRemoveCertClick() {
    // The entry is looked up by the name in the field, not by the selected row, since the name may
    // have been typed in.
    RemoveClientCertificate(ClientCertificates, FindClientCertificate(ClientCertificates, edCertName->text().trimmed()));
    InitCertificates();
    edCertName->clear();
    edCertFile->clear();
    edKeyFile->clear();
    UpdateCertificateButtons();
}

void TFSyncFTP::BrowseKeyFile(QLineEdit* Field) {
    // Browsing starts in the folder of the file already entered, or in the default folder if the
    // field is empty.
    const QString start = Field->text().isEmpty() ? QString() : QFileInfo(Field->text()).absolutePath();
    QString chosen;
    // If set, this function replaces the file dialog and gets the same starting folder; an empty
    // result counts as a cancel in both cases.
    if (ChooseKeyFile) {
        chosen = ChooseKeyFile(start);
    } else {
        QFileDialog dialog(this, QStringLiteral("Select Key File"), start,
                           QStringLiteral("Key Files (*.crt *.key *.pub *rsa);;All Files (*)"));
        dialog.setFileMode(QFileDialog::ExistingFile);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().first();
    }
    // A cancel or a path that is not an existing file leaves the field as it was. The buttons are
    // updated by hand afterwards because setText sends no textEdited.
    if (chosen.isEmpty() || !QFileInfo(chosen).isFile()) return;
    Field->setText(chosen);
    UpdateCertificateButtons();
}

// ---- The walker's password prompt

namespace {

// Lets remote code ask for an account through this dialog. Each request uses a new TFSyncFTP and
// passes false for CanStore, which leads straight to the credentials prompt. The returned URL is
// not needed: ModalResult tells whether an account was given, and user and password are taken from
// the fields editCredentialsForm filled.
class TDialogPasswordPrompt : public TRemoteSettingsPrompt {
public:
    bool Edit(const QString& URL, TFTPSettings& Settings, bool WithTimeout, QString& User, QString& Password) override {
        TFSyncFTP dialog;
        bool mangling = false, resume = false;
        dialog.Edit(URL, false, Settings, mangling, false, resume, false, false, false, nullptr, false, false,
                    WithTimeout);
        // User and Password are written only after a confirmed entry, so the caller's values
        // survive a cancel.
        if (dialog.ModalResult != 1) return false;
        User = dialog.edUser->text().trimmed();
        Password = dialog.edPassword->text();
        return true;
    }
};

// A single object, created on first use and kept until the program ends. Its fixed address lets
// the registration stay valid and lets UninstallRemoteSettingsPrompt recognise its own prompt.
TDialogPasswordPrompt& dialogPrompt() {
    static TDialogPasswordPrompt prompt;
    return prompt;
}

}  // namespace

void InstallRemoteSettingsPrompt() { SetRemoteSettingsPrompt(&dialogPrompt()); }

void UninstallRemoteSettingsPrompt() {
    // Removes the registration only if it is still this one, so a prompt installed by other code
    // in the meantime stays in place.
    if (RemoteSettingsPrompt() == &dialogPrompt()) SetRemoteSettingsPrompt(nullptr);
}

// ---- The profile settings dialog's remote sides

namespace {

// Edits one side of a profile. The path field shows the URL without its account, which is kept in
// the main form, so the two are joined before the dialog and separated again afterwards. Returns
// false if there is no main form, on a cancel or when direct browsing did not succeed; the path
// field and the stored account are then unchanged.
bool editJobSide(TFJob& Job, TFSyncMain* Main, bool Right, bool BrowseDirectly) {
    TFSyncMain* M = Job.Main ? Job.Main : Main;
    if (!M) return false;
    QLineEdit* field = Right ? Job.edRightPath : Job.edLeftPath;
    QString& credentials = Right ? M->RFTPCredentials : M->LFTPCredentials;
    TFTPSettings& settings = Right ? M->RFTPSettingsStorage : M->LFTPSettingsStorage;
    const QString path = InsertCredentialsIntoURL(field->text().trimmed(), credentials);
    // Timestamps in file names exist for the right side only. The left side passes false and is
    // also not offered the option, nor a client certificate.
    bool mangling = Right && Job.cbStoreTimeStampsInNameR->isChecked();
    bool resume = Job.cbAutoResume->isChecked();
    TFSyncFTP dialog(&Job);
    const QString result = dialog.Edit(path, true, settings, mangling, Right, resume, true, Right, Right, M,
                                       BrowseDirectly, false, false);
    if (dialog.ModalResult != 1) return false;
    // In a direct browse Edit reports a confirmation without the user having pressed OK, so the
    // outcome of the browsing decides here.
    if (BrowseDirectly && !dialog.BrowsedNicely) return false;
    QString rest;
    QString newCredentials;
    SplitCredentialsFromURL(result, newCredentials, rest);
    credentials = newCredentials;
    field->setText(rest);
    if (Right) Job.cbStoreTimeStampsInNameR->setChecked(mangling);
    Job.cbAutoResume->setChecked(resume);
    return true;
}

}  // namespace

// Gives the profile dialog its two editing functions, which differ only in the side. They are
// stored in the Job they point to, so that pointer is good as long as they are; Main is used only
// if Job.Main is null at the time of the call, and must then still exist.
void InstallRemoteSideEditing(TFJob& Job, TFSyncMain* Main) {
    TFJob* job = &Job;
    Job.EditLeftFTPPath = [job, Main](bool BrowseDirectly) { return editJobSide(*job, Main, false, BrowseDirectly); };
    Job.EditRightFTPPath = [job, Main](bool BrowseDirectly) { return editJobSide(*job, Main, true, BrowseDirectly); };
}
