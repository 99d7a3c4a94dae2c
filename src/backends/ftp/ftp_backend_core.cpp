// The mechanics the three FTP back-ends share (ftp_backends.h).
#include "backends/ftp/ftp_backends.h"

#include "backends/ftp/ftp_register.h"
#include "foundation/config_locations.h"
#include "foundation/date_format.h"
#include "foundation/date_time.h"
#include "foundation/protocol_log.h"
#include "platform/code_pages.h"
#include "platform/file_api.h"
#include "platform/os_error.h"
#include "remote/client_certificates.h"
#include "remote/sync_ftp_traverser.h"
#include "traversal/backend_registry.h"
#include "traversal/listing_parsers.h"

#include <QFile>
#include <QStringDecoder>

#include <cctype>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/x509.h>

TFtpBackendCore::TFtpBackendCore() = default;

TFtpBackendCore::~TFtpBackendCore() = default;

// The pointer leads into this object's own listing, so it must not be kept across the next listing
// that is not incremental.
TFTPListItems* TFtpBackendCore::FTPDirectoryListing() { return DirectoryListing ? &*DirectoryListing : nullptr; }

void TFtpBackendCore::FTPListDirectory(const QByteArray& ASpecifier, uint32_t, bool ADetails, bool,
                                       bool PrepareRecursive) {
    // MLSD lists one folder: the walker then asks for each folder in turn, as it does for servers
    // that cannot list recursively. Its exact times are worth the round trips.
    BaseGetFTPListing(ASpecifier, ADetails, PrepareRecursive && !ListsByMlsd(), false, 0);
}

bool TFtpBackendCore::ListsByMlsd() const {
    return MlstFeature.Offered && MlstFeature.Gives(QStringLiteral("modify")) && FTPSettings.FTPCommandNumber != 5 &&
           FListParserClass != lpkVMS && !MlsdRefused;
}

void TFtpBackendCore::FetchListing(const QByteArray& Command, const QByteArray& Specifier, const QByteArray& Subfolder,
                                   bool& UsedMlsd, const std::function<void(const QByteArray& Line)>& Fetch) {
    const QByteArray line = ListingLine(Command, Specifier, Subfolder, UsedMlsd);
    try {
        Fetch(line);
        return;
    } catch (const EFtpClientError& e) {
        // Only a refusal by reply leads to the second try. After a broken connection LIST would
        // fail as well, and without MLSD the plain command has already been tried.
        if (!UsedMlsd || e.Kind() != EFtpClientError::Reply) throw;
        if (ThreadLogActive())
            ThreadLog.Writeln(QStringLiteral("MLSD refused (") + QString::fromUtf8(e.ReplyText()).trimmed() +
                              QStringLiteral("), listing by LIST"));
    }
    bool mlsd = false;
    const bool refusedBefore = MlsdRefused;
    // Set before the second try because ListingLine asks ListsByMlsd, which must now answer false
    // for the plain command to come out.
    MlsdRefused = true;
    try {
        Fetch(ListingLine(Command, Specifier, Subfolder, mlsd));
    } catch (...) {
        // When the plain listing fails too, the folder may be at fault rather than MLSD, so the
        // next folder may try MLSD again.
        MlsdRefused = refusedBefore;
        throw;
    }
    UsedMlsd = false;
}

void TFtpBackendCore::TakeMlstFeature(TFtpClient& Client) {
    MlstFeature = ParseMlstFeature(Features);
    const QByteArray wanted = MlstOptsArgument(MlstFeature);
    // An empty argument means there is nothing to ask for, and the facts stay as the FEAT reply
    // gave them.
    if (wanted.isEmpty()) return;
    const TFtpReply reply = Client.SendCommand("OPTS MLST " + wanted);
    // Any other answer leaves the enabled facts as FEAT named them; an unwilling server is no
    // failure of the connection.
    if (reply.Code != 200) return;
    // The facts the server now gives are those it names in its answer, or else those asked for.
    QString given = QString::fromUtf8(reply.LastLineText()).trimmed();
    // Keeps what follows the last blank: an answer ending in "MLST OPTS type;size;modify;" leaves
    // "type;size;modify;". A last word without a semicolon is ordinary prose, and the facts asked
    // for are taken instead.
    const qsizetype blank = given.lastIndexOf(u' ');
    if (blank >= 0) given = given.mid(blank + 1);
    if (!given.contains(u';')) given = QString::fromLatin1(wanted);
    MlstFeature.Enabled.clear();
    for (const QString& fact : given.split(u';', Qt::SkipEmptyParts))
        if (MlstFeature.Knows(fact)) MlstFeature.Enabled << fact;
}

// Gives the permission bits, or -1 whenever they cannot be learnt: no MLST, no connection, a
// refusal, a broken exchange or a reply without a mode. Nothing is raised, so callers need to test
// for -1 alone.
int TFtpBackendCore::FTPFileMode(const QByteArray& AFileName) {
    if (!MlstFeature.Offered || !m_Client || !m_Client->Connected()) return -1;
    TFtpReply reply;
    try {
        reply = m_Client->SendCommand("MLST " + Wire(AFileName));
    } catch (const EFtpClientError&) {
        return -1;
    }
    if (reply.Code != 250) return -1;
    QStringList lines;
    for (const QByteArray& line : reply.Lines) lines << QString::fromUtf8(FromWire(line));
    const std::optional<TMlsdEntry> entry = ParseMlstReply(lines);
    if (!entry || entry->UnixMode.isEmpty()) return -1;
    bool ok = false;
    // The fact is octal text: "0644" becomes 420 in decimal. The range check below lets through
    // the nine permission bits and the set-user, set-group and sticky bits, up to 07777.
    const int mode = entry->UnixMode.toInt(&ok, 8);
    return ok && mode >= 0 && mode <= 07777 ? mode : -1;
}

// Failure is told by false and never raised for a client error. The mask drops file type bits and
// the number goes out in octal, so a mode of 0100644 is sent as "644".
bool TFtpBackendCore::FTPSetFileMode(const QByteArray& AFileName, int Mode) {
    if (SiteChmodRefused || !m_Client || !m_Client->Connected()) return false;
    try {
        const TFtpReply reply =
            m_Client->SendCommand("SITE CHMOD " + QByteArray::number(Mode & 07777, 8) + ' ' + Wire(AFileName));
        // These codes speak about the command itself, so it is not sent again. A refusal such as
        // 550 concerns one file and leaves the command in use for the next.
        if (reply.Code == 500 || reply.Code == 502 || reply.Code == 504) SiteChmodRefused = true;
        return reply.Code >= 200 && reply.Code < 300;
    } catch (const EFtpClientError&) {
        return false;
    }
}

QByteArray TFtpBackendCore::ListingLine(const QByteArray& Command, const QByteArray& Specifier,
                                        const QByteArray& Subfolder, bool& UsedMlsd) const {
    // Only the plain listing of the current folder turns into MLSD; a mask is applied by the
    // walker afterwards, since MLSD names a folder, never a pattern.
    const QByteArray verb = Command.trimmed().split(' ').value(0).toUpper();
    // The verb is compared without its options, so "LIST -al" may become MLSD. An R anywhere in
    // the command, in either case, keeps it as it stands, because "LIST -lR" asks for a recursive
    // listing and MLSD covers a single folder.
    UsedMlsd = ListsByMlsd() && Subfolder.isEmpty() && verb == "LIST" && !Command.toUpper().contains('R');
    if (UsedMlsd) return "MLSD";
    return (Command + ' ' + Wire(Specifier)).trimmed();
}

void TFtpBackendCore::ProcessMlsdListing(const QByteArray& Bytes, bool Incremental) {
    const QString text = DecodeListing(Bytes);
    if (ThreadLogActive()) ThreadLog.Writeln(QStringLiteral("FTP directory received (MLSD):\r\n") + text);
    if (!Incremental) {
        DirectoryListing.reset();
        RecursiveListingDetected = false;
    }
    // Created even when no entry follows, so an empty folder gives an empty listing and not a
    // missing one.
    if (!DirectoryListing) DirectoryListing.emplace();
    FDirFormat = QStringLiteral("MLSD");
    // Remembers where this folder's items begin. In an incremental listing the earlier items
    // belong to other folders, and the status asked for below describes the current folder only.
    const qsizetype first = DirectoryListing->Items.size();
    for (QString line : text.split(u'\n')) {
        if (line.endsWith(u'\r')) line.chop(1);
        if (line.isEmpty()) continue;
        const std::optional<TMlsdEntry> entry = ParseMlsdEntry(line);
        if (!entry) {
            if (ThreadLogActive()) ThreadLog.Writeln(QStringLiteral("Not an MLSD entry: ") + line);
            continue;
        }
        if (IsFolderSelfEntry(*entry) || !ListedNameAcceptable(entry->Name, false)) continue;
        DirectoryListing->Items.push_back(MlsdListItem(*entry, line));
        if (ThreadLogActive())
            ThreadLog.Writeln(QStringLiteral("Item found: ") + entry->Name + QStringLiteral(", type ") +
                              QString::number(int(DirectoryListing->Items.back().ItemType)));
    }
    ConfirmEmptyFileKinds(first);
}

// Works on the control connection and matches by name, so the server's current folder must still
// be the one just listed.
void TFtpBackendCore::ConfirmEmptyFileKinds(qsizetype First) {
    // Pointers into Items stay valid here because nothing below adds or removes an item; the
    // status goes into a list of its own.
    std::vector<TFTPListItem*> unsure;
    for (size_t i = size_t(First); i < DirectoryListing->Items.size(); ++i) {
        TFTPListItem& item = DirectoryListing->Items[i];
        if (item.ItemType == ditFile && item.Size == 0) unsure.push_back(&item);
    }
    // With no empty file among the new items the extra command is saved.
    if (unsure.empty() || !m_Client || !m_Client->Connected()) return;
    TFtpReply reply;
    try {
        reply = m_Client->SendCommand("STAT .");
    } catch (const EFtpClientError& e) {
        // The listing stays as MLSD gave it; a broken connection fails the next command.
        if (ThreadLogActive()) ThreadLog.Writeln(QStringLiteral("STAT . failed: ") + QString::fromUtf8(e.what()));
        return;
    }
    // 211, 212 and 213 are the status replies; any other code leaves the items as MLSD described
    // them.
    if (reply.Code < 211 || reply.Code > 213) return;
    // The listing lines of the status reply begin with a blank; its first and last lines carry the
    // reply's code.
    QByteArray body;
    for (const QByteArray& raw : reply.Lines) {
        // Recognises lines such as "213-Status of .:" and "213 End": three digits followed by a
        // dash or a blank.
        const bool codeLine = raw.size() >= 4 && std::isdigit(uchar(raw[0])) && std::isdigit(uchar(raw[1])) &&
                              std::isdigit(uchar(raw[2])) && (raw[3] == '-' || raw[3] == ' ');
        if (codeLine || !raw.startsWith(' ')) continue;
        // Drops just the one leading blank the reply adds, so that the parser sees the line as in
        // an ordinary listing.
        body += raw.mid(1) + '\n';
    }
    TFTPListItems kinds;
    QString format;
    TListParserKind parser = lpkNone;
    ParseListingLines(DecodeListing(body).split(u'\n', Qt::SkipEmptyParts), false, QString(), format, parser, kinds);
    for (TFTPListItem* item : unsure)
        for (const TFTPListItem& listed : kinds.Items) {
            if (listed.FileName != item->FileName) continue;
            // Only these special kinds override MLSD. A file that the status also shows as a
            // regular file, or that it does not name, keeps its type.
            if (listed.ItemType == ditFIFO || listed.ItemType == ditSocket || listed.ItemType == ditCharDev ||
                listed.ItemType == ditBlockDev) {
                item->ItemType = listed.ItemType;
                if (ThreadLogActive())
                    ThreadLog.Writeln(QStringLiteral("Item kind from the folder's status: ") + item->FileName +
                                      QStringLiteral(", type ") + QString::number(int(item->ItemType)));
            }
            // The first line with the same name settles the item, whatever kind it shows.
            break;
        }
}

// Needs both the back-end's own flag and a live client; either one alone is not enough to count as
// connected.
bool TFtpBackendCore::FTPConnected() { return MightBeConnected && m_Client && m_Client->Connected(); }

int64_t TFtpBackendCore::FTPGetSizeAndTimestampAndDirAttr(const QByteArray&, TDateTime&, bool&) {
    // FTPCanGetSizeAndTimestampAndDirAttr answers false: nobody asks.
    return -1;
}

bool TFtpBackendCore::SwitchPassiveMode() {
    FTPSettings.PassiveMode = !FTPSettings.PassiveMode;
    // Applies the switched setting to the present client at once. Without a client only the
    // setting changes, because ChooseDataMode needs one.
    if (m_Client) ChooseDataMode();
    return true;
}

// Names travel through the program as UTF-8 and are converted just before sending; FromWire is the
// way back. Both follow the flag at the moment of the call, so a name must not be converted before
// MarkUtf8 has had its say.
QByteArray TFtpBackendCore::Wire(const QByteArray& Utf8Name) const {
    return Utf8() ? Utf8Name : ToAnsi(QString::fromUtf8(Utf8Name));
}

QByteArray TFtpBackendCore::FromWire(const QByteArray& Bytes) const {
    return Utf8() ? Bytes : FromAnsi(Bytes).toUtf8();
}

QString TFtpBackendCore::DecodeListing(const QByteArray& Bytes) const {
    if (!Utf8()) return FromAnsi(Bytes);
    // Stateless decoding also reports a sequence cut off at the end as an error, which a decoder
    // waiting for more bytes would keep to itself.
    QStringDecoder whole(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = whole(Bytes);
    if (!whole.hasError()) return text;
    // A listing mixing encodings: each line as UTF-8 where it is, else as ANSI.
    QString lines;
    for (const QByteArray& line : Bytes.split('\n')) {
        QStringDecoder one(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = one(line);
        if (!lines.isEmpty()) lines += u'\n';
        lines += one.hasError() ? FromAnsi(line) : decoded;
    }
    return lines;
}

void TFtpBackendCore::MarkUtf8() {
    FTPSettings.FTPFlags |= 0x1;
    // The walker holds its own copy of the settings, which would otherwise still say ANSI. The
    // cast gives null for no walker or one of another kind, and then only this object's flag is
    // set.
    if (auto* walker = dynamic_cast<tSyncFTPTraverser*>(TheFTPTraverser)) walker->FTPSettings.FTPFlags |= 0x1;
}

// Works out where to connect in three steps: the stored server and port, then a port written in
// the server name, then the proxy, which replaces both. The order matters, as a proxy must win
// over whatever the server name says.
TFtpClientOptions TFtpBackendCore::ClientOptions() const {
    TFtpClientOptions options;
    options.Host = QString::fromLatin1(m_Server);
    options.Port = uint16_t(FTPSettings.FTPPort > 0 && FTPSettings.FTPPort <= 65535 ? FTPSettings.FTPPort : 21);
    // A server given as "host:port" or "[v6 address]:port" (as a URL names it) brings its own port;
    // a bare IPv6 address has more than one colon and none.
    QString host = options.Host;
    const qsizetype colon = host.lastIndexOf(u':');
    // "host:2121" gives port 2121 and "[::1]:2121" gives the same for an IPv6 address. In "::1"
    // and "[::1]" the last colon belongs to the address, and neither test takes it for a port.
    if (colon > 0 && (host.count(u':') == 1 || (host.startsWith(u'[') && host.at(colon - 1) == u']'))) {
        bool ok = false;
        const int port = host.mid(colon + 1).toInt(&ok);
        // A number that does not parse or is out of range leaves both the name and the stored port
        // untouched.
        if (ok && port > 0 && port <= 65535) {
            options.Port = uint16_t(port);
            host.truncate(colon);
        }
    }
    // The brackets serve only to set the address apart from a port, so they come off whether or
    // not a port followed.
    if (host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
    options.Host = host;
    // Through an FTP proxy the control connection goes to the proxy, which is told the server.
    if (ProxyKind() > 0) {
        options.Host = QString::fromLatin1(FTPSettings.ProxyHost);
        options.Port = uint16_t(FTPSettings.ProxyPort > 0 && FTPSettings.ProxyPort <= 65535 ? FTPSettings.ProxyPort : 21);
    }
    options.IPv4Only = (FTPSettings.FTPFlags & 0x8000) != 0;
    // Without a positive time-out, connecting is given 20 seconds and reading 60; otherwise one
    // value serves both.
    options.ConnectTimeoutMs = m_TimeoutMs > 0 ? m_TimeoutMs : 20000;
    options.ReadTimeoutMs = m_TimeoutMs > 0 ? m_TimeoutMs : 60000;
    options.TlsMode = FTPSettings.SecurityMode == 1   ? TFtpTlsMode::Implicit
                      : FTPSettings.SecurityMode == 2 ? TFtpTlsMode::Explicit
                                                      : TFtpTlsMode::None;
    options.ClientCertificateFile = m_ClientCertFile;
    options.ClientKeyFile = m_ClientKeyFile;
    options.ClientKeyPassword = m_ClientKeyPassword;
    return options;
}

TFtpClient& TFtpBackendCore::NewClient(const TFtpClientOptions& Options) {
    // The old connection is closed before its client is replaced, and references returned by
    // earlier calls end with it. The hooks set below capture this object, which owns the client,
    // and must be in place before connecting, when the first log lines and the certificate check
    // arrive.
    if (m_Client) m_Client->Close();
    m_Client = std::make_unique<TFtpClient>(Options);
    m_Client->OnLog = [this](bool Sent, const QByteArray& Line) { ClientLog(Sent, Line); };
    m_Client->OnCertificate = [this](X509* Certificate, const QString& SHA1, const QString& VerifyText) {
        return CheckCertificate(Certificate, SHA1, VerifyText);
    };
    m_Client->OnStatus = [this](TFtpStatus Kind, const QString& Text) { ClientStatus(Kind, Text); };
    return *m_Client;
}

// A type outside 1 to 5 counts as a direct connection here. Back-ends with other numbering
// override this, and LogIn, ClientOptions and ChooseDataMode all follow the override.
int TFtpBackendCore::ProxyKind() const {
    return FTPSettings.ProxyType >= 1 && FTPSettings.ProxyType <= 5 ? FTPSettings.ProxyType : 0;
}

QByteArray TFtpBackendCore::ServerForProxy() const {
    QByteArray host = m_Server;
    int port = FTPSettings.FTPPort > 0 ? FTPSettings.FTPPort : 21;
    const qsizetype colon = host.lastIndexOf(':');
    // A port within the server name wins over the stored one. "host:2121" stays as it is, while
    // "host:21" is shortened to "host" because 21 is the default.
    if (colon > 0 && host.count(':') == 1) {
        bool ok = false;
        const int given = host.mid(colon + 1).toInt(&ok);
        if (ok) {
            port = given;
            host.truncate(colon);
        }
    }
    return port == 21 ? host : host + ':' + QByteArray::number(port);
}

// Carries out the conversation chosen by ProxyKind. Where the proxy has a log-in of its own it
// comes first, then the server is named, then the account logs in; the kinds differ in which
// command carries the server's name. It runs after the greeting, and a client error leaves the
// log-in half done for the caller to handle.
void TFtpBackendCore::LogIn(TFtpClient& Client) {
    const QByteArray server = ServerForProxy();
    const auto host = [&] {
        if (FTPSettings.FTPFlags & 0x40) Client.Command("HOST " + server);
    };
    // "USER", and "PASS" only when the user name was answered with 331.
    const auto user = [&](const QByteArray& Name, const QByteArray& Password) {
        const TFtpReply reply = Client.Command("USER " + Name, {230, 331, 332});
        // A reply of 230 to the user name means already logged in, so no password is sent.
        if (reply.Code == 331) Client.Command("PASS " + Password, {202, 230});
    };
    const auto proxyLogin = [&] {
        // A proxy without a user name is taken to need no log-in, and its password is then
        // ignored.
        if (!FTPSettings.ProxyUser.isEmpty()) user(FTPSettings.ProxyUser, FTPSettings.ProxyPassword);
    };
    switch (ProxyKind()) {
    // The server travels in the account name: user "u" at port 2121 logs in as "u@host:2121".
    case 1:
        proxyLogin();
        host();
        user(m_User + '@' + server, m_Password);
        break;
    // "SITE" tells the proxy where to connect, so the account name after it is plain. It must come
    // before "HOST", which is meant for the server behind the proxy.
    case 2:
        proxyLogin();
        Client.Command("SITE " + server);
        host();
        user(m_User, m_Password);
        break;
    case 3:
        proxyLogin();
        host();
        Client.Command("OPEN " + server);
        user(m_User, m_Password);
        break;
    // One log-in serves both: "USER user@proxyuser@server", then the two passwords joined by "@".
    // An empty proxy password leaves out the "@" as well, since the server would take it as part
    // of the password.
    case 4:
        user(m_User + '@' + FTPSettings.ProxyUser + '@' + server,
             FTPSettings.ProxyPassword.isEmpty() ? m_Password : m_Password + '@' + FTPSettings.ProxyPassword);
        break;
    case 5:
        proxyLogin();
        host();
        user(m_User, m_Password);
        break;
    case 6: {
        // The proxy user rides on the account's "USER"; the proxy password follows as "ACCT" when
        // the password is answered with 332.
        const TFtpReply reply =
            Client.Command(("USER " + m_User + '@' + server + ' ' + FTPSettings.ProxyUser).trimmed(), {230, 331});
        // "PASS" is sent only after 331, and "ACCT" only when the password was answered with 332;
        // a 230 at either point ends the log-in early.
        if (reply.Code == 331 &&
            Client.Command("PASS " + m_Password, {202, 230, 232, 332}).Code == 332)
            Client.Command("ACCT " + FTPSettings.ProxyPassword, {202, 230, 232});
        break;
    }
    // Both names and the server are joined by "$" in one "USER", and the passwords in the same
    // order in one "PASS", proxy first.
    case 7:
        if (Client.Command(("USER " + FTPSettings.ProxyUser + '$' + m_User + '$' + server).trimmed(), {230, 331}).Code ==
            331)
            Client.Command("PASS " + FTPSettings.ProxyPassword + '$' + m_Password, {202, 230, 232});
        break;
    default:
        host();
        user(m_User, m_Password);
        break;
    }
}

bool TFtpBackendCore::TakeClientCertificate() {
    // Cleared first, so that a false return cannot leave the certificate of earlier settings in
    // use.
    m_ClientCertFile.clear();
    m_ClientKeyFile.clear();
    m_ClientKeyPassword.clear();
    if (FTPSettings.SecurityMode <= 0 || FTPSettings.CertificateName.isEmpty()) return false;
    QString first, second;
    if (FindClientCertificate(ClientCertificates, QString::fromUtf8(FTPSettings.CertificateName), &first, &second) <= 0)
        return false;
    // The store's paths may contain environment variables, which must be replaced before the files
    // are opened below.
    first = ExpandEnvVars(first);
    second = ExpandEnvVars(second);
    // Looks for the marker in the first 1048576 bytes. A file that is missing or cannot be read
    // counts as not holding it, so nothing is raised here.
    const auto holds = [](const QString& File, const char* Marker) {
        QFile f(File);
        return !File.isEmpty() && f.open(QIODevice::ReadOnly) && f.read(1 << 20).contains(Marker);
    };
    // The entry names the certificate (or the private key) and the other file; PEM says which is which.
    m_ClientCertFile = holds(first, "CERTIFICATE") || !holds(second, "CERTIFICATE") ? first : second;
    // One file may hold both parts and then serves as both. Without a readable key in either file
    // the key path stays empty, whereas the certificate path falls back to the first file. The
    // marker also matches longer PEM titles such as "RSA PRIVATE KEY".
    m_ClientKeyFile = holds(first, "PRIVATE KEY") ? first : holds(second, "PRIVATE KEY") ? second : QString();
    m_ClientKeyPassword = FTPSettings.CertificatePassword;
    return true;
}

std::unique_ptr<QFile> TFtpBackendCore::OpenLocalSource(const QString& Path, bool Exclusive) {
    // A share mode of 0 keeps others out while the file is open; the other choice lets them read,
    // write and delete it during the upload.
    const intptr_t handle = fileapi::Open(Path, GENERIC_READ,
                                          Exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          OPEN_EXISTING, 0);
    if (handle == INVALID_HANDLE_VALUE)
        throw EZQFTPAccessDenied(QStringLiteral("CANNOT OPEN SOURCE FILE: ") + WindowsErrorText(GetLastOSError()));
    auto file = std::make_unique<QFile>();
    // On success the QFile owns the handle and closes it when destroyed. On failure it has not
    // taken it over, so it is closed by hand before raising.
    if (!file->open(int(handle), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        fileapi::Close(handle);
        throw EZQFTPAccessDenied(QStringLiteral("CANNOT OPEN SOURCE FILE: ") + file->errorString());
    }
    return file;
}

void TFtpBackendCore::RequireConnection() {
    if (!m_Client || !m_Client->Connected()) throw EZQFTPNotConnected(QStringLiteral("Not connected."));
}

// A client must exist by now: the mode is set on it without a further test. Call this again after
// a change of the passive setting or of the connection, since the answer depends on both.
void TFtpBackendCore::ChooseDataMode() {
    // A colon in the peer's address marks IPv6. PASV and PORT can express IPv4 addresses only,
    // hence the extended commands for the rest.
    const bool v6 = m_Client && m_Client->Connected() && m_Client->PeerAddress().contains(':');
    // A tunnel carries passive data connections only.
    const bool tunnel = FTPSettings.ProxyType >= 2 && FTPSettings.ProxyType <= 5 && ProxyKind() == 0;
    // Types 2 to 5 force passive mode only where ProxyKind answers 0 for them; where they are
    // log-in conversations the user's setting decides.
    if (FTPSettings.PassiveMode || tunnel) m_Client->SetDataMode(v6 ? TFtpDataMode::Epsv : TFtpDataMode::Pasv);
    else m_Client->SetDataMode(v6 ? TFtpDataMode::Eprt : TFtpDataMode::Port);
}

// A reply text of "/pub" in quotes followed by any words gives /pub. Without a complete pair of
// quotes the result is empty, which callers must tell from a folder.
QByteArray TFtpBackendCore::QuotedFolder(const QByteArray& ReplyText) {
    const qsizetype first = ReplyText.indexOf('"');
    if (first < 0) return {};
    const qsizetype second = ReplyText.indexOf('"', first + 1);
    if (second < 0) return {};
    return ReplyText.mid(first + 1, second - first - 1);
}

// Keeps the folder by text alone, without asking the server: from "/pub", "a" leads to "/pub/a"
// and "/x" to "/x". The added slash is skipped where the current folder already ends in one, as
// the root does.
void TFtpBackendCore::FollowFolder(const QByteArray& Folder) {
    if (Folder.startsWith('/')) {
        FTPCurrentDir = Folder;
        return;
    }
    QByteArray current = FTPCurrentDir;
    if (!current.endsWith('/')) current += '/';
    FTPCurrentDir = current + (Folder.startsWith('/') ? Folder.mid(1) : Folder);
}

QByteArray TFtpBackendCore::TimeText(TFileTime Time) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    const TDateTime t = FileTimeToDateTimeSafe(Time);
    DecodeDate(t, year, month, day);
    DecodeTime(t, hour, minute, second, msec);
    // Padding with zeros keeps the text at 14 digits: 5 March 2024, 07:08:09 gives
    // "20240305070809". Milliseconds are dropped.
    return QStringLiteral("%1%2%3%4%5%6")
        .arg(year, 4, 10, QLatin1Char('0'))
        .arg(month, 2, 10, QLatin1Char('0'))
        .arg(day, 2, 10, QLatin1Char('0'))
        .arg(hour, 2, 10, QLatin1Char('0'))
        .arg(minute, 2, 10, QLatin1Char('0'))
        .arg(second, 2, 10, QLatin1Char('0'))
        .toLatin1();
}

TMD5 TFtpBackendCore::ChecksumOf(const QByteArray& Text) {
    const QByteArray hex = Text.trimmed();
    if (hex.size() != 32) return {};
    // All characters are checked before the conversion, so an error text that happens to have 32
    // characters gives no checksum. The cast is needed because isxdigit is undefined for negative
    // values.
    for (const char c : hex)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    TMD5 digest;
    HexToMD5Array(hex, digest);
    return digest;
}

bool TFtpBackendCore::FolderHasEntries(const QByteArray& Folder, const char* ListStep) {
    // Asked from the server before anything changes, as this is the folder to return to.
    const QByteArray before = FTPRetrieveCurrentDir();
    // A list of its own, so the entries do not go into DirectoryListing, which the walker may
    // still be working through.
    std::optional<TFTPListItems> items;
    try {
        FTPChangeDir(Folder);
        QByteArray data;
        try {
            ChooseDataMode();
            m_Client->Command(TypeCommand());
            m_Client->Download("LIST", [&data](const char* Bytes, size_t Size) {
                data.append(Bytes, qsizetype(Size));
                return true;
            });
        } catch (const EFtpClientError& e) {
            // FailStep never returns, so the parsing below sees only completely received listings.
            FailStep(e, ListStep);
        }
        ProcessDirList(DecodeListing(data), items, false, false, QString(), QString());
    } catch (...) {
        // A failure to change back is swallowed here so that the caller gets the first error,
        // which tells the real cause.
        try {
            FTPChangeDir(before);
        } catch (...) {
        }
        throw;
    }
    // On the successful path a failed return does raise, because later commands would otherwise
    // run in the wrong folder.
    FTPChangeDir(before);
    // If the parser made no list at all, the folder counts as having no entries.
    if (items)
        for (const TFTPListItem& item : items->Items)
            if (item.FileName != u"." && item.FileName != u"..") return true;
    return false;
}

void TFtpBackendCore::ProtocolLine(const QString& Text) {
    if (!ThreadLogActive()) return;
    // Nothing is put between the time and Text, so the caller's text must begin with its own
    // separator.
    ThreadLog.Writeln(FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), LocalNow()) + Text);
}

QString TFtpBackendCore::CertificateSubject(X509* Certificate) {
    char buffer[512];
    // OpenSSL writes into the given buffer and cuts a longer name to fit, so the result is for
    // display and not for comparing certificates.
    X509_NAME_oneline(X509_get_subject_name(Certificate), buffer, sizeof buffer);
    return QString::fromUtf8(buffer);
}

QString TFtpBackendCore::CertificateIssuer(X509* Certificate) {
    char buffer[512];
    X509_NAME_oneline(X509_get_issuer_name(Certificate), buffer, sizeof buffer);
    return QString::fromUtf8(buffer);
}

QString TFtpBackendCore::CertificateTime(X509* Certificate, bool NotAfter) {
    // The get0 functions lend a pointer into the certificate, so the time must not be freed here.
    const ASN1_TIME* time = NotAfter ? X509_get0_notAfter(Certificate) : X509_get0_notBefore(Certificate);
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) return {};
    ASN1_TIME_print(bio, time);
    char* data = nullptr;
    // The data belongs to the BIO and has no closing zero, hence the explicit size and the copy
    // into a QString before BIO_free.
    const long size = BIO_get_mem_data(bio, &data);
    const QString text = QString::fromLatin1(data, size);
    BIO_free(bio);
    return text;
}

QString TFtpBackendCore::CertificateSerial(X509* Certificate) {
    // Both the number and its hex text are new allocations that this method frees. The conversion
    // goes through a BIGNUM because serial numbers may be longer than any built-in integer type.
    BIGNUM* number = ASN1_INTEGER_to_BN(X509_get0_serialNumber(Certificate), nullptr);
    if (!number) return {};
    char* hex = BN_bn2hex(number);
    const QString text = hex ? QString::fromLatin1(hex) : QString();
    OPENSSL_free(hex);
    BN_free(number);
    return text;
}

QString TFtpBackendCore::CertificateText(X509* Certificate) {
    // Names can contain commas themselves, so the joined text cannot be reliably split back into
    // its items.
    return QStringList{QStringLiteral("Subject: ") + CertificateSubject(Certificate),
                       QStringLiteral("Issuer: ") + CertificateIssuer(Certificate),
                       QStringLiteral("Valid From: ") + CertificateTime(Certificate, false),
                       QStringLiteral("Valid To: ") + CertificateTime(Certificate, true),
                       QStringLiteral("Serial Number: ") + CertificateSerial(Certificate)}
        .join(u',');
}

void RegisterFtpBackends() {
    // Each call of a factory makes a new object, as an instance belongs to one thread. The
    // arguments are ignored: the settings arrive later through FTPSetParameters.
    RegisterBackend(0, [](int32_t, tSyncProfileBase*) { return std::make_unique<TdmSyncFTP_CIS>(); });
    RegisterBackend(1, [](int32_t, tSyncProfileBase*) { return std::make_unique<TdmSyncFTP_ICS>(); });
    RegisterBackend(2, [](int32_t, tSyncProfileBase*) { return std::make_unique<TdmSyncFTP_Indy10>(); });
}
