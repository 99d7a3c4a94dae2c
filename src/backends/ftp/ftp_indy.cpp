// Method 2 (ftp_backends.h): every failure of the client becomes a typed back-end exception.
#include "backends/ftp/ftp_backends.h"

#include "backends/local_download.h"
#include "foundation/basics.h"
#include "foundation/config_locations.h"
#include "foundation/generic_texts.h"
#include "foundation/protocol_log.h"
#include "foundation/settings_store.h"
#include "remote/client_certificates.h"
#include "traversal/ftp_folder_traverse.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace {

// Runs an FTP session over a TFtpClient and sorts its failures by kind into exception classes, in
// FailStep and mostly by way of Translated. FTPSetParameters stores the settings first; FTPConnect
// then makes up to three tries through ConnectOnce and afterwards settles time stamp command, name
// encoding and protection. Uploads and downloads share WorkBegin and Work, which hold back notices
// for small amounts. FTPAbort silences them through InAbort, which connecting, disconnecting,
// listing or changing the folder clears again.
const QString kNotVerified = QStringLiteral("ERROR: SSL Server unknown - run manually to verify server");

// The client's message for a failure: a refusing reply as its code, a blank and its text.
QString ClientMessage(const EFtpClientError& Error) {
    if (Error.Kind() == EFtpClientError::Reply) {
        QByteArray text = Error.ReplyText();
        // The reply text starts with the code, which is cut off here and put back as a number:
        // code 550 with "550 No such file" gives "550 No such file", not the code twice. A text of
        // four characters or fewer stays whole.
        if (text.size() > 4 && Error.Code() > 0) text = text.mid(4);
        return QString::number(Error.Code()) + u' ' + QString::fromUtf8(text);
    }
    return QString::fromUtf8(Error.what());
}

}  // namespace

TdmSyncFTP_Indy10::TdmSyncFTP_Indy10() = default;

TdmSyncFTP_Indy10::~TdmSyncFTP_Indy10() {
    // The walker that would be told is going, or gone, with this back-end.
    if (m_Client) m_Client->OnStatus = nullptr;
    // An exception must not leave the destructor, so errors of the farewell are swallowed.
    try {
        if (FTPConnected()) FTPDisconnect();
    } catch (...) {
    }
}

// Picks the exception class by the kind of the error, so callers can react to the class instead of
// reading the text. The step name is not used. It does not return, and Translated depends on that.
void TdmSyncFTP_Indy10::FailStep(const EFtpClientError& Error, const char*) {
    const QString message = ClientMessage(Error);
    switch (Error.Kind()) {
    case EFtpClientError::ClosedGracefully: throw EZQFTPConnClosedGracefully(message);
    case EFtpClientError::Reply:
        // Reply 552 stands for exceeded storage allocation and gets a class of its own; other
        // refusals share one.
        if (Error.Code() == 552) throw EZQFTPAllocationExceeded(message);
        throw EZQFTPProtocolReplyError(message);
    case EFtpClientError::Timeout: throw EZQFTPReadTimeout(message);
    case EFtpClientError::Aborted: throw EZQFTPCanceled(txtOperationCanceled());
    case EFtpClientError::Connection:
        // The kind covers both a missing connection and a broken one, so the message decides. If
        // the client's wording "not connected" changed, EZQFTPNotConnected would no longer be
        // raised here.
        if (message.contains(QStringLiteral("not connected"))) throw EZQFTPNotConnected(message);
        throw EZQFTPSocketError(message);
    case EFtpClientError::Tls:
    case EFtpClientError::CertificateRefused:
    case EFtpClientError::Protocol: throw EZQFTPSocketError(message);
    }
    // Reached only for a kind not listed above; without it the function could return.
    throw EZQFTPError(message);
}

// Runs Work and passes client errors to FailStep; exceptions of other types go through untouched.
// Returning the call directly also works for a void Work, so no separate case is needed.
template <typename F>
auto TdmSyncFTP_Indy10::Translated(F&& Work) -> decltype(Work()) {
    try {
        return Work();
    } catch (const EFtpClientError& e) {
        FailStep(e, "");
    }
    throw EZQFTPError(QStringLiteral("Unknown FTP error"));  // FailStep always raises
}

// Logs nothing but replies to PASV: the address and port the server named and, next to them, the
// peer address of the client's connection. A 227 line that cannot be parsed is skipped.
void TdmSyncFTP_Indy10::ClientLog(bool Sent, const QByteArray& Line) {
    if (Sent || !ThreadLogActive()) return;
    if (Line.startsWith("227 ")) {
        if (const std::optional<TFtpPassiveAddress> address = ParsePasvReply(Line)) {
            ThreadLog.Writeln(QStringLiteral("PASV Result, VIP=") + QString::fromLatin1(address->Host) +
                              QStringLiteral(", Port=") + QString::number(address->Port));
            if (m_Client)
                ThreadLog.Writeln(QStringLiteral("     changed VIP=") + QString::fromLatin1(m_Client->PeerAddress()));
        }
    }
}

// Lets VerifySSLServer judge the certificate and records the outcome in ServerCertificateDenied,
// which makes FTPConnect give up instead of trying the next address family.
bool TdmSyncFTP_Indy10::CheckCertificate(X509* Certificate, const QString& SHA1, const QString& VerifyText) {
    const TFtpClientOptions server = ClientOptions();
    const bool accepted = VerifySSLServer(QString::fromLatin1(m_Server), server.Host, server.Port,
                                          CertificateText(Certificate), SHA1, VerifyText, false);
    ServerCertificateDenied = !accepted;
    return accepted;
}

void TdmSyncFTP_Indy10::ClientStatus(TFtpStatus Kind, const QString& Text) {
    if (Kind == TFtpStatus::Tls) ProtocolLine(QStringLiteral(" SSL Status: ") + Text);
    if (Kind != TFtpStatus::Progress && Kind != TFtpStatus::Tls) return;
    // FTPConnect switches these texts on and the end of a listing switches them off, so the walker
    // gets them from connecting up to the first listing.
    if (!ShowExtendedStatus) return;
    if (tZQFTPFolderTraverse* walker = OwningWalker()) walker->BackendStatus(Text, true);
}

// Types outside 1 to 7 count as 0. That includes 8, which ConnectOnce turns into a tunnel with a
// direct log-in, and 9, which FTPConnect refuses.
int TdmSyncFTP_Indy10::ProxyKind() const {
    return FTPSettings.ProxyType >= 1 && FTPSettings.ProxyType <= 7 ? FTPSettings.ProxyType : 0;
}

// Looks at the first word of each line and ignores case: "MLST size*;modify*;" answers to "mlst".
bool TdmSyncFTP_Indy10::HasFeature(const char* Name) const {
    for (const QString& feature : FeatureList)
        if (feature.section(u' ', 0, 0).compare(QLatin1String(Name), Qt::CaseInsensitive) == 0) return true;
    return false;
}

// Keeps the settings for the next FTPConnect without connecting. The timeout is taken over in
// milliseconds without rounding.
void TdmSyncFTP_Indy10::FTPSetParameters(const QByteArray&, const QByteArray& _server, const QByteArray& _user,
                                         const QByteArray& _password, const QByteArray&, uint32_t _timeout,
                                         const TFTPSettings& Settings, bool LocalFileExclusiveAccess, bool&) {
    FTPSettings = Settings;
    ExclusiveAccess = LocalFileExclusiveAccess;
    CertPassword.clear();
    m_Server = _server;
    m_User = _user;
    m_Password = _password;
    m_TimeoutMs = int(_timeout);
    InAbort = false;
    // Both ports are later cast to or used as 16-bit values, so larger numbers are refused here,
    // before the client certificate is taken.
    if (Settings.FTPPort > 65535 || Settings.ProxyPort > 65535)
        throw ERangeError(QStringLiteral("Range check error"));
    // The password is kept only when a client certificate was taken; otherwise it stays cleared.
    if (TakeClientCertificate()) CertPassword = Settings.CertificatePassword;
}

// Makes one connection attempt with a new client, from the options to the feature list. Client
// errors are left as they are, because FTPConnect has to decide whether another try follows.
void TdmSyncFTP_Indy10::ConnectOnce(bool IPv6, int ConnectTimeoutMs) {
    TFtpClientOptions options = ClientOptions();
    // Exactly one of the two flags ends up true. With IPv6 asked for and no IPv4 restriction,
    // IPv6Only is set; if ClientOptions already demands IPv4, that wins over the parameter.
    options.IPv6Only = IPv6 && !options.IPv4Only;
    options.IPv4Only = options.IPv4Only || !IPv6;
    // A timeout of 0 keeps the value from ClientOptions.
    if (ConnectTimeoutMs > 0) options.ConnectTimeoutMs = ConnectTimeoutMs;
    if (FTPSettings.ProxyType == 8) {
        // The HTTP proxy joins each connection to the server; the log-in is then the direct one.
        options.ProxyKind = TFtpProxyKind::HttpTunnel;
        options.ProxyHost = QString::fromLatin1(FTPSettings.ProxyHost);
        // FTPSetParameters has refused ports above 65535, so the cast cuts nothing off. A port of
        // 0 or less becomes 21.
        options.ProxyPort = uint16_t(FTPSettings.ProxyPort > 0 ? FTPSettings.ProxyPort : 21);
        options.ProxyUser = FTPSettings.ProxyUser;
        options.ProxyPassword = FTPSettings.ProxyPassword;
    }
    options.AuthCommand = FTPSettings.SSLAuthCmd == 2   ? "AUTH SSL"
                          : FTPSettings.SSLAuthCmd == 3 ? "AUTH TLS-C"
                          : FTPSettings.SSLAuthCmd == 4 ? "AUTH TLS-P"
                                                        : "AUTH TLS";
    TFtpClient& client = NewClient(options);
    const TFtpReply greeting = client.Connect();
    // Appended, not assigned: FTPConnect clears the text once before its tries, so a greeting from
    // a try that failed later stays in it.
    ServerGreeting += QString::fromUtf8(greeting.Text());
    LogIn(client);
    // The feature handling of the log-in.
    FeatureList.clear();
    const TFtpReply feat = client.SendCommand("FEAT");
    if (feat.Code == 211 || feat.Code == 221) {
        Features = QString::fromUtf8(feat.Text());
        // The lines between the first and the last hold the features: of 4 lines, indexes 1 and 2
        // are taken.
        for (qsizetype i = 1; i + 1 < feat.Lines.size(); ++i) FeatureList << QString::fromUtf8(feat.Lines[i]).trimmed();
    } else {
        // Features of an earlier connection must not survive, as the time stamp choice reads them.
        Features.clear();
    }
    TakeMlstFeature(client);
    if (HasFeature("CLNT")) client.SendCommand("CLNT Quorvanta");
    // A colon occurs in IPv6 addresses and not in IPv4 ones. The family that worked is kept here,
    // and the next FTPConnect begins with it.
    m_UseIPv6 = client.PeerAddress().contains(':');
}

// Tries up to three times and then prepares the session. Everything learned from an earlier
// connection is reset first. Client errors of the first two tries are dropped, that of the third
// is raised.
void TdmSyncFTP_Indy10::FTPConnect(uint32_t ConnectTimeout, bool, bool) {
    SettingTimestampFailed = false;
    ShowExtendedStatus = true;
    ServerGreeting.clear();
    InAbort = false;
    if (m_Client && m_Client->Connected()) m_Client->Close();
    MightBeConnected = false;
    ServerCertificateDenied = false;
    // The value -1 means not yet tested, so FTPCanResume asks the new connection again instead of
    // trusting an old answer.
    m_RestartKnown = -1;
    ConnectAttempts = 0;
    if (FTPSettings.ProxyType == 9)
        throw EZQFTPError(QStringLiteral("FTP proxy type 9 needs a custom proxy log-in, which is not available"));
    const bool ipv4Only = (FTPSettings.FTPFlags & 0x8000) != 0;
    // First with the client's current family (IPv4 for a new client), then IPv6, then IPv4.
    const bool firstIPv6 = !ipv4Only && m_UseIPv6;
    // After an IPv6 session the order is IPv6, IPv6, IPv4. With the IPv4 flag set, the three tries
    // all use IPv4.
    const bool families[3] = {firstIPv6, !ipv4Only, false};
    for (int attempt = 0; attempt < 3; ++attempt) {
        ++ConnectAttempts;
        try {
            ConnectOnce(families[attempt], int(ConnectTimeout));
            break;
        } catch (const EFtpClientError& e) {
            if (m_Client) m_Client->Close();
            // Another address family would not change the verdict on the certificate, so the tries
            // end at once. The flag is read here because the error itself may not show who
            // refused.
            if (ServerCertificateDenied) throw Exception(kNotVerified);
            // FailStep leaves the loop by an exception, so the code after the loop runs only after
            // a successful try.
            if (attempt == 2) FailStep(e, "FTPConnect");
        }
    }
    // FTPConnected needs this mark, so it is set once the log-in is complete and before the
    // remaining setup.
    MightBeConnected = true;
    ChooseDataMode();
    UsesSiteUtime = false;
    Translated([&] {
        // Without MFMT, the bare SITE UTIME serves as a test when FEAT does not offer it: 501
        // complains about the parameters and so shows that the command itself is known.
        if (!HasFeature("MFMT"))
            UsesSiteUtime = FeatOffersSiteUtime(Features) || m_Client->SendCommand("SITE UTIME").Code == 501;
        // The flag 0x1 takes UTF-8 as given and asks the server nothing. It is tested first, so it
        // also wins over 0x80, which otherwise suppresses the OPTS commands.
        bool utf8 = (FTPSettings.FTPFlags & 0x1) != 0;
        if (!utf8 && HasFeature("UTF8") && !ServerGreeting.contains(QStringLiteral("FRITZ!Box")) &&
            !(FTPSettings.FTPFlags & 0x80)) {
            int code = m_Client->SendCommand("OPTS UTF8 ON").Code;
            if (code != 200 && code != 220) code = m_Client->SendCommand("OPTS UTF-8 NLST").Code;
            utf8 = code == 200 || code == 220;
        }
        if (utf8) MarkUtf8();
        m_Client->SetReadTimeout(m_TimeoutMs);
        // A refusal of the protection is not ignored here: it goes through Translated and fails
        // the connect.
        if (m_Client->TlsActive()) m_Client->SetProtection(true);
    });
}

// Clears the flags before the farewell, so FTPConnected answers false even when Disconnect fails.
// Such a failure is still raised to the caller as a typed exception.
void TdmSyncFTP_Indy10::FTPDisconnect() {
    InAbort = false;
    MightBeConnected = false;
    if (m_Client && m_Client->Connected()) {
        try {
            m_Client->Disconnect();
        } catch (const EFtpClientError& e) {
            FailStep(e, "FTPDisconnect");
        }
    }
}

// Asks for the mark as well as the client's own state, so a client that is connected but not
// logged in does not count.
bool TdmSyncFTP_Indy10::FTPConnected() { return MightBeConnected && m_Client && m_Client->Connected(); }

QByteArray TdmSyncFTP_Indy10::FTPRetrieveCurrentDir() {
    RequireConnection();
    return Translated([&] { return FromWire(QuotedFolder(m_Client->Command("PWD", {257}).Text())); });
}

// Changes the folder on the server first; a refusal leaves by an exception, so the recorded folder
// stays as it was. An empty name goes to the root.
void TdmSyncFTP_Indy10::FTPChangeDir(const QByteArray& AFolder) {
    RequireConnection();
    InAbort = false;
    const QByteArray folder = AFolder.isEmpty() ? QByteArray("/") : AFolder;
    Translated([&] { m_Client->Command("CWD " + Wire(folder), {200, 250, 257}); });
    if (AFolder.isEmpty()) FTPCurrentDir = "/";
    else FollowFolder(AFolder);
}

// Downloads the listing into memory and parses it once it is complete. The inner callback does the
// download for the command line FetchListing hands it, and mlsd selects the parser.
void TdmSyncFTP_Indy10::GetOneListing(const QByteArray& ASpecifier, bool, bool Incremental,
                                      const QByteArray& thesubfolder, const QString& FTPCommand) {
    RequireConnection();
    InAbort = false;
    const QByteArray command = FTPCommand.isEmpty() ? QByteArray("LIST") : FTPCommand.toLatin1();
    bool mlsd = false;
    QByteArray data;
    TFtpTransferInfo info;
    try {
        Translated([&] {
            FetchListing(command, ASpecifier, thesubfolder, mlsd, [&](const QByteArray& line) {
                // The callback begins with an empty buffer, so a repeated attempt does not add to
                // the data of an earlier one.
                data.clear();
                ChooseDataMode();
                m_Client->Command(TypeCommand());
                m_Client->Download(line, [&data](const char* Bytes, size_t Size) {
                    data.append(Bytes, qsizetype(Size));
                    return true;
                }, 0, &info);
            });
        });
    } catch (...) {
        // The extended status has to end with a failed listing too, which is why the translated
        // call sits inside another handler.
        ShowExtendedStatus = false;
        throw;
    }
    ShowExtendedStatus = false;
    // A server may cut a listing short and still end with a success code, so its text is searched
    // before parsing. Otherwise the part received would pass for the complete folder.
    if (info.FinalReply.Text().contains("truncated")) throw EZQFTPIncomplete(QStringLiteral("FTP Listing Truncated"));
    if (mlsd) ProcessMlsdListing(data, Incremental);
    else
        ProcessDirList(DecodeListing(data), DirectoryListing, false, Incremental, QString::fromUtf8(thesubfolder),
                       QString());
}

void TdmSyncFTP_Indy10::FTPDelete(const QByteArray& AFileName) {
    RequireConnection();
    // The setting replaces the command word and is read on each call. It is trimmed and gets one
    // blank: "SITE DEL" leads to "SITE DEL name", while an empty setting leaves DELE.
    const QString setting = ReadSetting(QStringLiteral("FTPDelete"), QStringLiteral("Main")).trimmed();
    const QByteArray verb = setting.isEmpty() ? QByteArray("DELE ") : setting.toUtf8() + ' ';
    Translated([&] { m_Client->Command(verb + Wire(AFileName), {200, 250, 257}); });
}

void TdmSyncFTP_Indy10::FTPMakeDir(const QByteArray& AFolderName) {
    RequireConnection();
    Translated([&] { m_Client->Command("MKD " + Wire(AFolderName), {200, 250, 257}); });
}

// Checks for entries first, so a folder with content raises EZQFTPFolderNotEmpty before a command
// to remove it is sent. The command word can be replaced by a setting, as in FTPDelete.
void TdmSyncFTP_Indy10::FTPRemoveDir(const QByteArray& AFolderName) {
    if (!FTPConnected()) throw EZQFTPNotConnected(QStringLiteral("Not connected."));
    if (FolderHasEntries(AFolderName, "FTPRemoveDir")) throw EZQFTPFolderNotEmpty(QStringLiteral("NOT EMPTY"));
    const QString setting = ReadSetting(QStringLiteral("FTPRemoveDir"), QStringLiteral("Main")).trimmed();
    const QByteArray verb = setting.isEmpty() ? QByteArray("RMD ") : setting.toUtf8() + ' ';
    Translated([&] { m_Client->Command(verb + Wire(AFolderName), {200, 250, 257}); });
}

// Both commands share one translated block, so a refused RNFR raises at once and RNTO is not sent.
void TdmSyncFTP_Indy10::FTPRename(const QByteArray& AFromFileName, const QByteArray& AToFileName, const TFileTime*,
                                  const TFileTime*) {
    RequireConnection();
    Translated([&] {
        m_Client->Command("RNFR " + Wire(AFromFileName), {350});
        m_Client->Command("RNTO " + Wire(AToFileName), {250});
    });
}

// Asks for the size in binary type, because the answer can depend on the type. A refusal or an
// unreadable number gives -1 instead of an exception.
int64_t TdmSyncFTP_Indy10::FTPGetFileSize(const QByteArray& ASourceFile) {
    RequireConnection();
    return Translated([&]() -> int64_t {
        m_Client->Command("TYPE I");
        // SendCommand hands back the reply whatever its code, so the transfer type can be restored
        // on the next line even when SIZE is refused.
        const TFtpReply reply = m_Client->SendCommand("SIZE " + Wire(ASourceFile));
        m_Client->Command(TypeCommand());
        if (reply.Code != 213) return -1;
        const QByteArray text = reply.LastLineText().trimmed();
        bool ok = false;
        // Just the first word is read, so text after the number does no harm: "1048576 bytes"
        // gives 1048576.
        const int64_t size = text.split(' ').value(0).toLongLong(&ok);
        return ok ? size : -1;
    });
}

// Starts the notices for a transfer. An upload under 32768 bytes gets none, and the start stays
// pending; a download is announced whatever its size. CurrentMax is kept for the same test in
// Work.
void TdmSyncFTP_Indy10::WorkBegin(int64_t AnnouncedSize, int64_t InitialPosition, bool Upload) {
    CurrentMax = AnnouncedSize;
    LastWorkPos = 0;
    if (WorkBeginPending && (!Upload || AnnouncedSize > 32767)) {
        NotifyFTPWorkBegin(InitialPosition, true);
        WorkBeginPending = false;
    }
}

// Passes on growing counts above 32767, with the start position added: 40960 bytes after a resume
// at 10000 are reported as 50960, while a count of 4096 or a repeated one is skipped. After
// FTPAbort nothing is reported.
void TdmSyncFTP_Indy10::Work(int64_t Count, int64_t InitialPosition, bool Upload) {
    if (InAbort) return;
    if (Upload && CurrentMax < 32768) return;
    if (Count > 32767 && Count > LastWorkPos) {
        NotifyFTPWork(Count + InitialPosition, InitialPosition, true);
        LastWorkPos = Count;
    }
}

// Finds out once per connection whether the server can restart a transfer, and keeps the answer in
// m_RestartKnown: -1 for untested, 0 for no, 1 for yes. Without a connection it says no and stores
// nothing.
bool TdmSyncFTP_Indy10::FTPCanResume() {
    if (!m_Client || !m_Client->Connected()) return false;
    if (m_RestartKnown < 0) {
        m_RestartKnown = Translated([&] {
            // Servers refuse restart markers in ASCII type: the test runs in the transfer type.
            m_Client->SendCommand(TypeCommand());
            const bool yes = m_Client->SendCommand("REST 1").Code == 350;
            // An accepted REST 1 would make the next transfer start at byte 1, so the marker is
            // set back to 0.
            if (yes) m_Client->SendCommand("REST 0");
            return yes ? 1 : 0;
        });
    }
    return m_RestartKnown == 1;
}

void TdmSyncFTP_Indy10::FTPGet(const QByteArray& ASourceFile, QIODevice& ADest, bool AResume) {
    RequireConnection();
    WorkBeginPending = true;
    // A resume continues at the device's present position, and only if the server can restart.
    // Otherwise the device is rewound, and one that cannot seek is refused on the next line.
    const int64_t from = AResume && FTPCanResume() ? ADest.pos() : 0;
    if (from == 0 && !ADest.seek(0)) throw EZQFTPError(QStringLiteral("Cannot position the destination"));
    QString writeError;
    int64_t count = 0;
    bool begun = false;
    TFtpTransferInfo info;
    if (ThreadLogActive()) ThreadLog.Writeln(QStringLiteral("InternalGet, Command=RETR ") + QString::fromUtf8(ASourceFile));
    Translated([&] {
        ChooseDataMode();
        m_Client->Command(TypeCommand());
        m_Client->Download("RETR " + Wire(ASourceFile), [&](const char* Bytes, size_t Size) {
            // The start is reported with the first block, because the announced size reaches info
            // only after the transfer has been requested.
            if (!begun) {
                WorkBegin(info.AnnouncedSize, from, false);
                begun = true;
            }
            // Writing fewer bytes than offered counts as a failure; the device's text is kept and
            // false is returned.
            if (ADest.write(Bytes, qint64(Size)) != qint64(Size)) {
                writeError = ADest.errorString();
                return false;
            }
            count += int64_t(Size);
            Work(count, from, false);
            return true;
        }, from, &info);
    });
    if (!writeError.isEmpty()) throw EZQFTPError(QStringLiteral("Cannot write: ") + writeError);
}

// Downloads into a local file, with a resume if asked for and possible. It does not use Translated
// for the transfer, because a connection closed by the server must be judged before it becomes an
// exception.
void TdmSyncFTP_Indy10::FTPGet(const QByteArray& ASourceFile, const QString& ADestFile, bool ACanOverwrite,
                               bool AResume) {
    RequireConnection();
    WorkBeginPending = true;
    const bool resume = AResume && FTPCanResume();
    QFile file(ADestFile);
    // A resume the server cannot serve is treated as a fresh download. The existing file is then
    // removed, or the call is refused if ACanOverwrite is false.
    if (!resume) {
        if (file.exists()) {
            if (!ACanOverwrite) throw EZQFTPError(QStringLiteral("Destination file already exists."));
            file.remove();
        }
    }
    QString error;
    if (!OpenLocalDownload(file, ADestFile, resume, error))
        throw EZQFTPAccessDenied(QStringLiteral("Cannot open ") + ADestFile + QStringLiteral(": ") + error);
    if (resume) file.seek(file.size());
    // The local size is the restart offset: with 6000 bytes present, the server is asked to
    // continue at 6000 and the new data lands behind them.
    const int64_t from = resume ? file.size() : 0;
    QString writeError;
    int64_t count = 0;
    bool begun = false;
    TFtpTransferInfo info;
    if (ThreadLogActive()) ThreadLog.Writeln(QStringLiteral("InternalGet, Command=RETR ") + QString::fromUtf8(ASourceFile));
    try {
        ChooseDataMode();
        m_Client->Command(TypeCommand());
        m_Client->Download("RETR " + Wire(ASourceFile), [&](const char* Bytes, size_t Size) {
            if (!begun) {
                WorkBegin(info.AnnouncedSize, from, false);
                begun = true;
            }
            if (file.write(Bytes, qint64(Size)) != qint64(Size)) {
                writeError = file.errorString();
                return false;
            }
            count += int64_t(Size);
            Work(count, from, false);
            return true;
        }, from, &info);
    } catch (const EFtpClientError& e) {
        // A failed write comes first, since the client error that follows a stopped download is
        // merely its consequence.
        if (!writeError.isEmpty()) throw EZQFTPError(QStringLiteral("Cannot write: ") + writeError);
        if (e.Kind() == EFtpClientError::ClosedGracefully) {
            // Closing writes out what QFile still holds in its buffer; without it the size read
            // below could be too small.
            file.close();
            // The server hung up after the data: the download is done only when the file holds
            // the size the server announced for it (all of the data, not just some of it).
            const QFileInfo local(ADestFile);
            const int64_t announced = info.AnnouncedSize;
            // Both sizes are compared because the announced number may cover the whole file or
            // just the rest. With 6000 bytes present and 4000 received, 10000 matches the file and
            // 4000 matches the count. If no size was announced, the existence of the file decides.
            const bool complete = announced >= 0 ? local.exists() && (local.size() == announced || count == announced)
                                                 : local.exists();
            if (complete) return;
        }
        FailStep(e, "FTPGet");
    }
    if (!writeError.isEmpty()) throw EZQFTPError(QStringLiteral("Cannot write: ") + writeError);
}

void TdmSyncFTP_Indy10::FTPPut(QIODevice& ASource, const TFileTime*, const TFileTime*, const QByteArray& ADestFile,
                               int64_t, int64_t AAppend, TDateTime*) {
    TestReadSourceStream(ASource);
    RequireConnection();
    WorkBeginPending = true;
    const int64_t from = AAppend > 0 ? AAppend : 0;
    if (!ASource.seek(from)) throw EZQFTPError(QStringLiteral("Cannot position the source: ") + ASource.errorString());
    // What is left to send, not the whole size: 50000 bytes continued at 20000 leave 30000, which
    // is below the limit in WorkBegin and therefore goes unreported.
    const int64_t total = ASource.size() - from;
    QString readError;
    int64_t count = 0;
    try {
        Translated([&] {
            ChooseDataMode();
            m_Client->Command(TypeCommand());
            // The amount is known beforehand for an upload, so the start is reported before the
            // first block is read.
            WorkBegin(total, from, true);
            m_Client->Upload((from > 0 ? "APPE " : "STOR ") + Wire(ADestFile), [&](char* Data, size_t Size) -> int64_t {
                const qint64 got = ASource.read(Data, qint64(Size));
                if (got < 0) {
                    readError = ASource.errorString();
                    return -1;
                }
                count += got;
                Work(count, from, true);
                return got;
            });
        });
    } catch (...) {
        // A source that could not be read explains the failed upload better than the client's
        // error, so its text is raised instead.
        if (!readError.isEmpty()) throw EZQFTPAccessDenied(QStringLiteral("CANNOT READ SOURCE FILE: ") + readError);
        throw;
    }
}

// Uploads a local file by the same steps as the stream form. The time stamps and SourceSize have
// no effect here.
void TdmSyncFTP_Indy10::FTPPut(const QString& ASourceFile, const TFileTime* timestamp,
                               const TFileTime* creationtimestamp, const QByteArray& ADestFile, int64_t SourceSize,
                               int64_t AAppend, TDateTime* UploadedTimestamp) {
    RequireConnection();
    // Opened for shared reading.
    const std::unique_ptr<QFile> source = OpenLocalSource(ASourceFile, false);
    QFile& file = *source;
    WorkBeginPending = true;
    const int64_t from = AAppend > 0 ? AAppend : 0;
    file.seek(from);
    const int64_t total = file.size() - from;
    int64_t count = 0;
    Translated([&] {
        ChooseDataMode();
        m_Client->Command(TypeCommand());
        WorkBegin(total, from, true);
        m_Client->Upload((from > 0 ? "APPE " : "STOR ") + Wire(ADestFile), [&](char* Data, size_t Size) -> int64_t {
            const qint64 got = file.read(Data, qint64(Size));
            // A negative result from a failed read must not enter the count; it is handed to the
            // client unchanged.
            if (got > 0) {
                count += got;
                Work(count, from, true);
            }
            return got;
        });
    });
    (void)timestamp;
    (void)creationtimestamp;
    (void)SourceSize;
    (void)UploadedTimestamp;
}

// Both fields are set before Abort, so a transfer callback still running reports nothing further:
// InAbort stops Work, and a CurrentMax of 0 also falls under its limit for uploads.
void TdmSyncFTP_Indy10::FTPAbort() {
    CurrentMax = 0;
    InAbort = true;
    if (m_Client) m_Client->Abort();
}

void TdmSyncFTP_Indy10::FTPRecover() {
    for (int round = 0; round < 100; ++round) {
        try {
            // A failed farewell does not matter here, since the aim is just to be rid of the old
            // session before a new one starts.
            FTPDisconnect();
        } catch (const EZQFTPError&) {
        }
        if (!FTPConnected()) break;
        QThread::msleep(100);
    }
    if (FTPConnected()) throw Exception(QStringLiteral("Indy: cannot disconnect"));
    // Connects anew with the data kept from FTPSetParameters and allows 20 seconds per connection
    // try. A failure of this connect goes to the caller.
    FTPConnect(20000, true, false);
}

uint32_t TdmSyncFTP_Indy10::FTPRecvBufferSize() { return FTPSettings.SecurityMode >= 1 ? 32768 : 1024; }

// Takes the milliseconds as given, without rounding, and hands them to an existing client at once.
void TdmSyncFTP_Indy10::SetFTPTimeout(uint32_t timeout) {
    m_TimeoutMs = int(timeout);
    if (m_Client) m_Client->SetReadTimeout(m_TimeoutMs);
}

TCanSetTimestamp TdmSyncFTP_Indy10::FTPCanSetTimestamp() {
    bool fullMdtm = false;
    // The whole line is compared, because the date pattern behind MDTM tells that the command can
    // set times and not just read them.
    for (const QString& feature : FeatureList)
        if (feature.startsWith(QStringLiteral("MDTM YYYYMMDDHHMMSS"), Qt::CaseInsensitive)) fullMdtm = true;
    if (UsesSiteUtime || fullMdtm || HasFeature("MFMT") || IsGene6(Features)) return cstDefinitely;
    // Checked before plain MDTM, so one failed attempt ends further ones on a server that offers
    // nothing better.
    if (SettingTimestampFailed) return cstNotAtAll;
    if (HasFeature("MDTM")) return cstMight;
    return cstNot;
}

// Sets the time with the best command the server offers and returns false instead of raising a
// client error. When only cstNot is known, MDTM is still tried.
bool TdmSyncFTP_Indy10::FTPSetTimestamp(const QByteArray& aFileName, TFileTime timestamp, TFileTime) {
    if (FTPCanSetTimestamp() == cstNotAtAll) return false;
    bool ok = false;
    if (m_Client && m_Client->Connected()) {
        const QByteArray t = TimeText(timestamp);
        const QByteArray name = Wire(aFileName);
        try {
            if (UsesSiteUtime)
                m_Client->Command("SITE UTIME " + name + ' ' + t + ' ' + t + ' ' + t + " UTC", {200, 213, 250, 253});
            else if (HasFeature("MFMT")) m_Client->Command("MFMT " + t + ' ' + name, {213, 253});
            else m_Client->Command("MDTM " + t + ' ' + name, {213, 253});
            ok = true;
        } catch (const EFtpClientError&) {
        }
    }
    // Kept for FTPCanSetTimestamp. Where nothing but MDTM is announced, a failure here stops later
    // calls at the first line until FTPConnect clears the mark.
    SettingTimestampFailed = !ok;
    return ok;
}

bool TdmSyncFTP_Indy10::CanGetMD5() { return HasFeature("MD5") || HasFeature("XMD5"); }

// Sends MD5 if announced and XMD5 otherwise, with the path in quotes and 250 as the success code
// for both.
TMD5 TdmSyncFTP_Indy10::GetMD5(const QByteArray& Path) {
    RequireConnection();
    const QByteArray verb = HasFeature("MD5") ? "MD5 " : "XMD5 ";
    return Translated([&] {
        const TFtpReply reply = m_Client->Command(verb + '"' + Wire(Path) + '"', {250});
        const QByteArray text = reply.LastLineText().trimmed();
        const qsizetype blank = text.indexOf(' ');
        // The checksum is the first word, so a file name behind it is cut off: "0123 a.txt" gives
        // "0123". A reply without a blank is used whole.
        return ChecksumOf(blank < 0 ? text : text.left(blank));
    });
}
