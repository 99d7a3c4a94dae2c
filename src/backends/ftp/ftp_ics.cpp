// Method 1 (ftp_backends.h): each step's failure is raised by FailStep with the step's name.
#include "backends/ftp/ftp_backends.h"

#include "backends/local_download.h"
#include "foundation/config_locations.h"
#include "foundation/protocol_log.h"
#include "remote/client_certificates.h"

#include <QFile>

// Runs an FTP session through a TFtpClient: connecting, listing folders, moving files and changing
// names, times and folders on the server. FTPSetParameters stores the settings and log-in data
// first, FTPConnect then builds a fresh client from them, and the file operations call
// RequireConnection before using it. Much of the client work runs inside Request, which marks a
// request as in progress and hands client errors to FailStep, where they become EZQFTP exceptions.
// The FEAT reply fills FeatureList, which later decides between the time stamp and checksum
// commands. Transfers report their byte counts through Progress, which stays silent unless
// ReportWork is set.
TdmSyncFTP_ICS::TdmSyncFTP_ICS() = default;

TdmSyncFTP_ICS::~TdmSyncFTP_ICS() {
    // The walker that would be told is going, or gone, with this back-end.
    if (m_Client) m_Client->OnStatus = nullptr;
    // An exception leaving a destructor would end the program, so whatever the farewell raises is
    // swallowed here.
    try {
        if (MightBeConnected && FTPConnected()) FTPDisconnect();
    } catch (...) {
    }
}

// Runs Work with WithinICS set, because FTPAbort ignores calls made while no request is in
// progress. The flag is cleared on each way out: after a void call, after a result was taken, and
// in both handlers. A client error does not come back to the caller as such, since FailStep
// replaces it.
template <typename F>
auto TdmSyncFTP_ICS::Request(const char* Step, F&& Work) -> decltype(Work()) {
    WithinICS = true;
    try {
        // A void result cannot be kept in a variable, so the two cases are split at compile time.
        // The flag has to drop between the end of Work and the return.
        if constexpr (std::is_void_v<decltype(Work())>) {
            Work();
            WithinICS = false;
            return;
        } else {
            auto result = Work();
            WithinICS = false;
            return result;
        }
    } catch (const EFtpClientError& e) {
        WithinICS = false;
        // The exchange reads and clears the abort mark in one step, so one FTPAbort closes the
        // connection once and does not colour a later failure. The close has to come before
        // FailStep, which leaves by an exception.
        if (m_Aborting.exchange(false) && m_Client) m_Client->Close();
        FailStep(e, Step);
    } catch (...) {
        // Exceptions of other types, such as those raised by a transfer callback, pass unchanged;
        // just the flag needs resetting.
        WithinICS = false;
        throw;
    }
    throw EZQFTPError(QStringLiteral("Unknown FTP error"));  // FailStep always raises
}

// Turns a client error into an exception and does not return. The text depends on the kind: a
// fixed one for a timeout, the server's words for a reply, what() for the rest. Step "FTPDelete"
// with the reply text "550 No such file" raises EZQFTPError with "FTPDelete: 550 No such file".
void TdmSyncFTP_ICS::FailStep(const EFtpClientError& Error, const char* Step) {
    // CheckCertificate sets CertificateUnverified when the verification turned the server down.
    // The mark is used up here, so a later failure reports its own text. This message goes out
    // without the step name.
    if (Error.Kind() == EFtpClientError::CertificateRefused && CertificateUnverified) {
        CertificateUnverified = false;
        throw EZQFTPError(QStringLiteral("ERROR: SSL Server unknown - run manually to verify server"));
    }
    QString text;
    if (Error.Kind() == EFtpClientError::Timeout) text = QStringLiteral("426 Timeout");
    else if (Error.Kind() == EFtpClientError::Reply && !Error.ReplyText().isEmpty())
        text = QString::fromUtf8(Error.ReplyText());
    else text = QString::fromUtf8(Error.what());
    // A message must not end after the colon, so an error without text gets a general one.
    if (text.isEmpty()) text = QStringLiteral("Unknown FTP error");
    if (Error.Kind() == EFtpClientError::Timeout && ThreadLogActive()) {
        ProtocolLine(QStringLiteral(" Timeout - aborting async"));
        ProtocolLine(QStringLiteral(" FErrorMsg:") + text);
    }
    const QString message = QString::fromLatin1(Step) + QStringLiteral(": ") + text;
    // The class is picked by the text, not by the kind: a server reply containing "426 " is raised
    // as a read timeout just like the client's own Timeout, whose fixed text carries the same
    // number. Changing that fixed text would change the exception type.
    if (text.contains(QStringLiteral("426 ")) || text.contains(QStringLiteral("#10060")))
        throw EZQFTPReadTimeout(message);
    throw EZQFTPError(message);
}

// Logs both directions of the dialogue, with different prefixes for commands and replies. Without
// an active log the line is dropped before any text is converted.
void TdmSyncFTP_ICS::ClientLog(bool Sent, const QByteArray& Line) {
    if (!ThreadLogActive()) return;
    if (Sent) {
        // The client masks the password already; the log names no more than the command.
        const QByteArray shown = Line.startsWith("PASS ") ? QByteArray("PASS ...") : Line;
        ProtocolLine(QStringLiteral(" SendCommand ") + QString::fromUtf8(shown));
    } else {
        ProtocolLine(QStringLiteral(" REPLY:") + QString::fromUtf8(Line));
    }
}

// Sorts the client's events: TLS events go to the log, errors and callback failures to the status
// line under different prefixes, and the remaining kinds are dropped.
void TdmSyncFTP_ICS::ClientStatus(TFtpStatus Kind, const QString& Text) {
    // The TLS layer's events go to the protocol log by name.
    if (Kind == TFtpStatus::Tls || Kind == TFtpStatus::TlsSession || Kind == TFtpStatus::TlsCertificateRequest) {
        if (ThreadLogActive())
            ProtocolLine(Kind == TFtpStatus::Tls          ? QStringLiteral(" FTP SSL State Change")
                         : Kind == TFtpStatus::TlsSession ? QStringLiteral(" FTP SSL New Session")
                                                          : QStringLiteral(" FTP SSL Cert Request"));
        // This return stands outside the log test, so TLS events stay off the status line even
        // when no log is active.
        return;
    }
    // Texts about the component itself (its own misuse) are no news for the status line.
    if (Text.contains(QStringLiteral("COMPONENT"), Qt::CaseInsensitive)) return;
    if (Kind == TFtpStatus::Error) NotifyFTPStatus(QStringLiteral("FTP Message: ") + Text, false);
    else if (Kind == TFtpStatus::Callback) NotifyFTPStatus(QStringLiteral("FTP Exception: ") + Text, false);
}

// Lets VerifySSLServer judge the certificate and keeps a refusal in CertificateUnverified, by
// which FailStep can tell it from other certificate failures. Returning false is what makes the
// refusal known to the caller.
bool TdmSyncFTP_ICS::CheckCertificate(X509* Certificate, const QString& SHA1, const QString& VerifyText) {
    if (ThreadLogActive()) ProtocolLine(QStringLiteral(" FTP SSL Verify Peer"));
    // Host and port come from the same ClientOptions that FTPConnect starts from, so the check
    // names the server being connected to.
    const TFtpClientOptions server = ClientOptions();
    const bool accepted =
        VerifySSLServer(QString::fromLatin1(m_Server), server.Host, server.Port, CertificateSubject(Certificate),
                        QString(), CertificateIssuer(Certificate), CertificateTime(Certificate, false),
                        CertificateTime(Certificate, true), CertificateSerial(Certificate), SHA1, VerifyText, false);
    CertificateUnverified = !accepted;
    return accepted;
}

// Compares the first word of a feature line, ignoring case, so parameters do not matter: "REST
// STREAM" matches "REST", while "MFMTX" does not match "MFMT".
bool TdmSyncFTP_ICS::HasFeature(const char* Name) const {
    for (const QString& feature : FeatureList)
        if (feature.section(u' ', 0, 0).compare(QLatin1String(Name), Qt::CaseInsensitive) == 0) return true;
    return false;
}

// Stores what a later FTPConnect and the transfers need and opens no connection itself, so it has
// to run before FTPConnect. The unnamed parameters are ignored.
void TdmSyncFTP_ICS::FTPSetParameters(const QByteArray&, const QByteArray& _server, const QByteArray& _user,
                                      const QByteArray& _password, const QByteArray&, uint32_t _timeout,
                                      const TFTPSettings& Settings, bool LocalFileExclusiveAccess, bool&) {
    FTPSettings = Settings;
    WithinICS = false;
    ExclusiveAccess = LocalFileExclusiveAccess;
    TakeClientCertificate();
    m_Server = _server;
    m_User = _user;
    m_Password = _password;
    // Whole seconds.
    m_TimeoutMs = int(_timeout / 1000) * 1000;
    // Values under 1000 round down to 0 and are raised to one second: 2500 becomes 2000, and 900
    // becomes 1000.
    if (m_TimeoutMs <= 0) m_TimeoutMs = 1000;
}

// Connects in two requests, with the data mode chosen between them. The first opens the connection
// and logs in; the second reads the features and switches on what they allow. A client error in
// either is reported under the step name FTPConnect.
void TdmSyncFTP_ICS::FTPConnect(uint32_t, bool, bool) {
    SettingTimestampFailed = false;
    CertificateUnverified = false;
    MightBeConnected = false;
    // A session still open is ended in order before a new client is made.
    if (m_Client && m_Client->Connected()) m_Client->Disconnect();
    TFtpClientOptions options = ClientOptions();
    // This profile does not honour the IPv4-only flag.
    options.IPv4Only = false;
    // SOCKS 4, 4A, 5 and HTTP tunnels carry every connection to the server.
    static const TFtpProxyKind tunnels[] = {TFtpProxyKind::Socks4, TFtpProxyKind::Socks4A, TFtpProxyKind::Socks5,
                                            TFtpProxyKind::HttpTunnel};
    // The types 2 to 5 index the table in its order: 2 takes tunnels[0], Socks4, and 5 takes
    // tunnels[3], HttpTunnel. Other types leave the proxy options as ClientOptions returned them.
    if (FTPSettings.ProxyType >= 2 && FTPSettings.ProxyType <= 5) {
        options.ProxyKind = tunnels[FTPSettings.ProxyType - 2];
        options.ProxyHost = QString::fromLatin1(FTPSettings.ProxyHost);
        // The 16-bit cast would turn 65537 into 1, so a port outside 1 to 65535 is passed on as 0.
        options.ProxyPort = uint16_t(FTPSettings.ProxyPort > 0 && FTPSettings.ProxyPort <= 65535 ? FTPSettings.ProxyPort : 0);
        options.ProxyUser = FTPSettings.ProxyUser;
        options.ProxyPassword = FTPSettings.ProxyPassword;
    }
    // Any security mode but implicit TLS takes the TLS client with an explicit AUTH.
    if (FTPSettings.SecurityMode > 2) options.TlsMode = TFtpTlsMode::Explicit;
    // "AUTH SSL" needs both values to be 2; every other pair gives "AUTH TLS".
    options.AuthCommand = FTPSettings.SecurityMode == 2 && FTPSettings.SSLAuthCmd == 2 ? "AUTH SSL" : "AUTH TLS";
    TFtpClient& client = NewClient(options);
    FeatureList.clear();
    Request("FTPConnect", [&] {
        const TFtpReply greeting = client.Connect();
        if (client.TlsActive()) ProtocolLine(QStringLiteral(" FTP SSL Handshake Done"));
        ServerGreeting = QString::fromUtf8(greeting.Text());
        // Remembered because the UTF-8 switch below is left out for such a server, even when it
        // announces UTF8.
        IsAVM = ServerGreeting.contains(QStringLiteral("FRITZ!Box"));
        LogIn(client);
        client.SendCommand("FEAT");
    });
    // Set once the log-in has succeeded. The destructor relies on it to decide whether a
    // disconnect is due.
    MightBeConnected = true;
    ChooseDataMode();
    Features.clear();
    Request("FTPConnect", [&] {
        const TFtpReply feat = client.SendCommand("FEAT");
        if (feat.Code == 211) {
            Features = QString::fromUtf8(feat.Text());
            // The first and last lines of the reply frame the list, so just the lines between them
            // are features: of 5 lines, indexes 1 to 3 are taken. A reply of one line yields none.
            for (qsizetype i = 1; i + 1 < feat.Lines.size(); ++i)
                FeatureList << QString::fromUtf8(feat.Lines[i]).trimmed();
        }
        TakeMlstFeature(client);
        UsesSiteUtime = false;
        // SITE UTIME is considered only without MFMT. If FEAT does not offer it, the bare command
        // is sent as a test: reply 501, a syntax error in the parameters, shows that the server
        // knows the command and misses its arguments.
        if (!HasFeature("MFMT") && (FeatOffersSiteUtime(Features) || client.SendCommand("SITE UTIME").Code == 501))
            UsesSiteUtime = true;
        // Names are marked as UTF-8 only after the server has confirmed one of the two commands
        // with 200 or 220. The second spelling is tried when the first is refused, and the flag
        // 0x80 suppresses the whole attempt.
        if (HasFeature("UTF8") && !IsAVM && !(FTPSettings.FTPFlags & 0x80)) {
            int code = client.SendCommand("OPTS UTF8 ON").Code;
            if (code != 200 && code != 220) code = client.SendCommand("OPTS UTF-8 NLST").Code;
            if (code == 200 || code == 220) MarkUtf8();
        }
        // Its result is not checked: a server that refuses protection still serves.
        if (client.TlsActive()) {
            try {
                client.SetProtection(true);
            } catch (const EFtpClientError& e) {
                // Just a refusing reply is put up with. A timeout or a lost connection goes on to
                // Request and fails the connect.
                if (e.Kind() != EFtpClientError::Reply) throw;
            }
        }
    });
}

// The mark is dropped first, so it does not stay set when the farewell itself fails.
void TdmSyncFTP_ICS::FTPDisconnect() {
    MightBeConnected = false;
    if (m_Client && m_Client->Connected()) m_Client->Disconnect();
}

// Folds client errors and a missing connection into one exception, so the caller sees a single
// failure type. It works outside Request, so WithinICS is not set for it.
QByteArray TdmSyncFTP_ICS::FTPRetrieveCurrentDir() {
    ReportWork = false;
    try {
        RequireConnection();
        return FromWire(QuotedFolder(m_Client->Command("PWD", {257}).Text()));
    } catch (const EFtpClientError&) {
    } catch (const EZQFTPNotConnected&) {
    }
    throw EZQFTPProtocolReplyError(QStringLiteral("Cannot retrieve directory"));
}

// Changes the folder on the server and only then lets FollowFolder record it; a refused change
// leaves the record as it was. An empty name means the root in both places.
void TdmSyncFTP_ICS::FTPChangeDir(const QByteArray& AFolder) {
    RequireConnection();
    const QByteArray folder = AFolder.isEmpty() ? QByteArray("/") : AFolder;
    try {
        m_Client->Command("CWD " + Wire(folder), {200, 250, 257});
    } catch (const EFtpClientError& e) {
        // Without FailStep there is no step name in the message and no separate class for a
        // timeout.
        throw EZQFTPError(e.Kind() == EFtpClientError::Reply ? QString::fromUtf8(e.ReplyText())
                                                             : QString::fromUtf8(e.what()));
    }
    FollowFolder(folder);
}

// Collects the whole listing in memory, looks for signs of truncation, and only then parses it.
// FetchListing settles the command line and calls back to have it downloaded; mlsd decides which
// parser follows.
void TdmSyncFTP_ICS::GetOneListing(const QByteArray& ASpecifier, bool, bool Incremental, const QByteArray& thesubfolder,
                                   const QString& FTPCommand) {
    RequireConnection();
    ReportWork = false;
    const QByteArray command = FTPCommand.isEmpty() ? QByteArray("LIST") : FTPCommand.toLatin1();
    bool mlsd = false;
    QByteArray data;
    TFtpTransferInfo info;
    bool failed = false;
    // A placeholder that gives the handler below an object to assign to. It is read only when
    // failed is set.
    EFtpClientError failure(EFtpClientError::Protocol, QString());
    // The flag is handled by hand instead of through Request, because a failure has to be checked
    // for truncation and logged with the data received so far before FailStep raises it.
    WithinICS = true;
    try {
        FetchListing(command, ASpecifier, thesubfolder, mlsd, [&](const QByteArray& line) {
            // Each run of the callback starts with an empty buffer, so bytes of an earlier attempt
            // cannot mix into the listing.
            data.clear();
            ChooseDataMode();
            // The type is sent before each listing because FTPGetFileSize leaves the session in
            // TYPE I.
            m_Client->Command(TypeCommand());
            m_Client->Download(line, [&data](const char* Bytes, size_t Size) {
                data.append(Bytes, qsizetype(Size));
                return true;
            }, 0, &info);
        });
    } catch (const EFtpClientError& e) {
        failed = true;
        failure = e;
    }
    WithinICS = false;
    const QByteArray replies = info.FinalReply.Text() + (failed ? failure.ReplyText() : QByteArray());
    // Final reply and error text are searched together and before the failure test, so a truncated
    // listing raises EZQFTPIncomplete whether or not the client reported an error.
    if (replies.contains("truncated")) throw EZQFTPIncomplete(QStringLiteral("FTP Listing Truncated"));
    if (failed) {
        if (ThreadLogActive()) {
            ThreadLog.Writeln(QStringLiteral("FTP Listing Received With Error ") + QString::fromUtf8(failure.what()) +
                              u':');
            ThreadLog.Writeln(QString::fromUtf8(data));
            ThreadLog.Writeln(QString());
        }
        FailStep(failure, "FTPListDir");
    }
    if (mlsd) ProcessMlsdListing(data, Incremental);
    else
        ProcessDirList(DecodeListing(data), DirectoryListing, false, Incremental, QString::fromUtf8(thesubfolder),
                       QString());
}

// The codes in braces are the replies taken as success, here just 250; another reply ends in an
// exception.
void TdmSyncFTP_ICS::FTPDelete(const QByteArray& AFileName) {
    RequireConnection();
    Request("FTPDelete", [&] { m_Client->Command("DELE " + Wire(AFileName), {250}); });
}

void TdmSyncFTP_ICS::FTPMakeDir(const QByteArray& AFolderName) {
    RequireConnection();
    Request("FTPMakeDir", [&] { m_Client->Command("MKD " + Wire(AFolderName), {200, 250, 257}); });
}

// Looks for entries before sending RMD, so a folder still in use gives EZQFTPFolderNotEmpty
// instead of a server text the caller would have to interpret.
void TdmSyncFTP_ICS::FTPRemoveDir(const QByteArray& AFolderName) {
    RequireConnection();
    if (FolderHasEntries(AFolderName, "FTPCheckDir")) throw EZQFTPFolderNotEmpty(QStringLiteral("NOT EMPTY"));
    Request("FTPRemoveDir", [&] { m_Client->Command("RMD " + Wire(AFolderName), {250}); });
}

// Renaming takes two commands: the server has to answer RNFR with 350 before RNTO may follow. The
// time stamps are not used.
void TdmSyncFTP_ICS::FTPRename(const QByteArray& AFromFileName, const QByteArray& AToFileName, const TFileTime*,
                               const TFileTime*) {
    RequireConnection();
    try {
        m_Client->Command("RNFR " + Wire(AFromFileName), {350});
        m_Client->Command("RNTO " + Wire(AToFileName), {250});
    } catch (const EFtpClientError& e) {
        QString message =
            e.Kind() == EFtpClientError::Reply ? QString::fromUtf8(e.ReplyText()) : QString::fromUtf8(e.what());
        // PWD is asked only to add the current folder to the message. Its own failure is ignored,
        // so the rename error is still the one raised.
        try {
            if (m_Client->Connected()) {
                const TFtpReply pwd = m_Client->Command("PWD", {257});
                message += QStringLiteral("\r\nCurrent FTP path=") + QString::fromUtf8(FromWire(QuotedFolder(pwd.Text())));
            }
        } catch (const EFtpClientError&) {
        }
        throw EZQFTPError(message);
    }
}

// Asks in binary type, since a size can depend on the transfer type. The type is not put back;
// listings and transfers send their own. A 213 reply that is not a plain number gives -1.
int64_t TdmSyncFTP_ICS::FTPGetFileSize(const QByteArray& ASourceFile) {
    RequireConnection();
    Request("FTPTypeSet", [&] { m_Client->Command("TYPE I", {200}); });
    return Request("FTPSize", [&]() -> int64_t {
        const TFtpReply reply = m_Client->Command("SIZE " + Wire(ASourceFile), {213});
        bool ok = false;
        const int64_t size = reply.LastLineText().trimmed().toLongLong(&ok);
        return ok ? size : -1;
    });
}

// Opens the report with NotifyFTPWorkBegin on the first call of a transfer and then passes on the
// counts. Bytes covers this transfer alone: after a resume at 5000, a first block of 1000 arrives
// as 1000 and 5000.
void TdmSyncFTP_ICS::Progress(int64_t Bytes, int64_t ResumedAt) {
    if (!ReportWork) return;
    if (ReportInitialTransferPosition) {
        NotifyFTPWorkBegin(ResumedAt, false);
        ReportInitialTransferPosition = false;
    }
    NotifyFTPWork(Bytes, ResumedAt, false);
}

void TdmSyncFTP_ICS::FTPGet(const QByteArray& ASourceFile, QIODevice& ADest, bool) {
    RequireConnection();
    ReportWork = ReportInitialTransferPosition = true;
    // The stream form names no local file to restart from: the whole file comes from its start.
    if (!ADest.seek(0)) throw EZQFTPError(QStringLiteral("Cannot position the destination: ") + ADest.errorString());
    QString writeError;
    int64_t count = 0;
    Request("FTPGet", [&] {
        ChooseDataMode();
        m_Client->Command(TypeCommand());
        m_Client->Download("RETR " + Wire(ASourceFile), [&](const char* Bytes, size_t Size) {
            // A short write, say 1000 of 4096 bytes, counts as a failure: the device's text is
            // kept and false is returned in place of true.
            if (ADest.write(Bytes, qint64(Size)) != qint64(Size)) {
                writeError = ADest.errorString();
                return false;
            }
            count += int64_t(Size);
            Progress(count, 0);
            return true;
        });
    });
    ReportWork = false;
    if (!writeError.isEmpty()) throw EZQFTPError(QStringLiteral("Cannot write: ") + writeError);
}

// Opens the local file before a command is sent, so an unusable target is reported without
// starting a transfer. The unnamed flag is ignored.
void TdmSyncFTP_ICS::FTPGet(const QByteArray& ASourceFile, const QString& ADestFile, bool, bool AResume) {
    RequireConnection();
    ReportWork = ReportInitialTransferPosition = true;
    QFile file;
    QString error;
    if (!OpenLocalDownload(file, ADestFile, AResume, error))
        throw EZQFTPError(QStringLiteral("FTPGet2: Cannot open ") + ADestFile + QStringLiteral(": ") + error);
    // The local size is at once the write position and the restart offset for the server: with
    // 5000 bytes present, both continue at byte 5000. Without a resume both are 0.
    const int64_t from = AResume ? file.size() : 0;
    file.seek(from);
    QString writeError;
    int64_t count = 0;
    try {
        Request("FTPGet2", [&] {
            ChooseDataMode();
            m_Client->Command(TypeCommand());
            m_Client->Download("RETR " + Wire(ASourceFile), [&](const char* Bytes, size_t Size) {
                if (file.write(Bytes, qint64(Size)) != qint64(Size)) {
                    writeError = file.errorString();
                    return false;
                }
                count += int64_t(Size);
                Progress(count, from);
                return true;
            }, from);
        });
    } catch (...) {
        // Progress has to fall silent after a failed transfer too; the exception then goes on
        // unchanged.
        ReportWork = false;
        throw;
    }
    ReportWork = false;
    if (!writeError.isEmpty()) throw EZQFTPError(QStringLiteral("Cannot write: ") + writeError);
}

void TdmSyncFTP_ICS::FTPPut(QIODevice& ASource, const TFileTime*, const TFileTime*, const QByteArray& ADestFile,
                            int64_t, int64_t AAppend, TDateTime*) {
    RequireConnection();
    TestReadSourceStream(ASource);
    ReportWork = ReportInitialTransferPosition = true;
    // A positive AAppend is the position in the source to continue from and also selects APPE
    // below: 5000 skips the first 5000 bytes. Zero or less sends the whole source with STOR.
    const int64_t from = AAppend > 0 ? AAppend : 0;
    if (!ASource.seek(from)) throw EZQFTPError(QStringLiteral("Cannot position the source: ") + ASource.errorString());
    QString readError;
    int64_t count = 0;
    try {
        Request("FTPPut", [&] {
            ChooseDataMode();
            m_Client->Command(TypeCommand());
            // Appending needs no restart marker: the server adds to what it has.
            m_Client->Upload((from > 0 ? "APPE " : "STOR ") + Wire(ADestFile), [&](char* Data, size_t Size) -> int64_t {
                const qint64 got = ASource.read(Data, qint64(Size));
                // A negative result marks a read failure and keeps its text. A result of 0 is
                // passed on without a progress notice.
                if (got < 0) {
                    readError = ASource.errorString();
                    return -1;
                }
                count += got;
                if (got > 0) Progress(count, from);
                return got;
            });
        });
    } catch (...) {
        ReportWork = false;
        // If the source could not be read, the client's error is a mere consequence, so the kept
        // text replaces it.
        if (!readError.isEmpty()) throw EZQFTPAccessDenied(QStringLiteral("CANNOT READ SOURCE FILE: ") + readError);
        throw;
    }
    ReportWork = false;
}

// Uploads a local file in the same way as the stream form, but opens it itself with the sharing
// mode stored by FTPSetParameters. The time stamps and SourceSize have no effect here.
void TdmSyncFTP_ICS::FTPPut(const QString& ASourceFile, const TFileTime* timestamp, const TFileTime* creationtimestamp,
                            const QByteArray& ADestFile, int64_t SourceSize, int64_t AAppend,
                            TDateTime* UploadedTimestamp) {
    RequireConnection();
    const std::unique_ptr<QFile> source = OpenLocalSource(ASourceFile, ExclusiveAccess);
    QFile& file = *source;
    const int64_t from = AAppend > 0 ? AAppend : 0;
    file.seek(from);
    ReportWork = ReportInitialTransferPosition = true;
    int64_t count = 0;
    try {
        Request("FTPPut2", [&] {
            ChooseDataMode();
            m_Client->Command(TypeCommand());
            m_Client->Upload((from > 0 ? "APPE " : "STOR ") + Wire(ADestFile), [&](char* Data, size_t Size) -> int64_t {
                const qint64 got = file.read(Data, qint64(Size));
                if (got > 0) {
                    count += got;
                    Progress(count, from);
                }
                return got;
            });
        });
    } catch (...) {
        ReportWork = false;
        throw;
    }
    ReportWork = false;
    (void)timestamp;
    (void)creationtimestamp;
    (void)SourceSize;
    (void)UploadedTimestamp;
}

void TdmSyncFTP_ICS::FTPAbort() {
    // Only a request in progress is ended; the connection goes with it.
    if (!WithinICS || !m_Client) return;
    // Set before Abort, so that Request finds the mark when the interrupted call fails and closes
    // the connection.
    m_Aborting = true;
    m_Client->Abort();
}

// QUIT is a courtesy whose failure is ignored; the connection is closed either way before the base
// class continues the recovery.
void TdmSyncFTP_ICS::FTPRecover() {
    if (m_Client && m_Client->Connected()) {
        try {
            m_Client->SendCommand("QUIT");
        } catch (const EFtpClientError&) {
        }
        m_Client->Close();
    }
    TdmSyncFTP_Base::FTPRecover();
}

// Cuts to whole seconds with a minimum of one, as FTPSetParameters does: 2500 becomes 2000, 400
// becomes 1000. An existing client gets the new value at once.
void TdmSyncFTP_ICS::SetFTPTimeout(uint32_t timeout) {
    const int seconds = timeout <= 1000 ? 1 : int(timeout / 1000);
    m_TimeoutMs = seconds * 1000;
    if (m_Client) m_Client->SetReadTimeout(m_TimeoutMs);
}

TCanSetTimestamp TdmSyncFTP_ICS::FTPCanSetTimestamp() {
    bool fullMdtm = false;
    // HasFeature sees just the first word, so the full form of MDTM, with its date pattern, is
    // looked for in the whole line.
    for (const QString& feature : FeatureList)
        if (feature.startsWith(QStringLiteral("MDTM YYYYMMDDHHMMSS"), Qt::CaseInsensitive)) fullMdtm = true;
    if (UsesSiteUtime || fullMdtm || HasFeature("MFMT") || IsGene6(Features)) return cstDefinitely;
    // Plain MDTM may merely read times, so it counts as a possibility until an attempt to set one
    // has failed.
    if (!SettingTimestampFailed && HasFeature("MDTM")) return cstMight;
    if (SettingTimestampFailed) return cstNotAtAll;
    // Nothing suitable is announced, but nothing has failed yet either. FTPSetTimestamp still
    // makes an attempt with MDTM in this state.
    return cstNot;
}

// Reports failure by its result instead of an exception for a refused command. The outcome is kept
// in SettingTimestampFailed: after a failure with just MDTM, FTPCanSetTimestamp gives cstNotAtAll
// and later calls stop at the first line until FTPConnect clears the mark.
bool TdmSyncFTP_ICS::FTPSetTimestamp(const QByteArray& aFileName, TFileTime timestamp, TFileTime) {
    if (FTPCanSetTimestamp() == cstNotAtAll) return false;
    bool ok = false;
    // The client knows no date before the tenth day of its count.
    if (m_Client && m_Client->Connected() && FileTimeToDateTimeSafe(timestamp) >= 10) {
        const QByteArray t = TimeText(timestamp);
        const QByteArray name = Wire(aFileName);
        try {
            // SITE UTIME takes the name first and then three times, here the same one; MFMT and
            // MDTM take the time before the name.
            if (UsesSiteUtime)
                m_Client->Command("SITE UTIME " + name + ' ' + t + ' ' + t + ' ' + t + " UTC", {200, 213, 250, 253});
            else if (HasFeature("MFMT")) m_Client->Command("MFMT " + t + ' ' + name, {213});
            else m_Client->Command("MDTM " + t + ' ' + name, {213, 253});
            ok = true;
        } catch (const EFtpClientError&) {
        }
    } else if (FileTimeToDateTimeSafe(timestamp) < 10) {
        NotifyFTPStatus(QStringLiteral("FTP Message: Modification date empty"), false);
    }
    SettingTimestampFailed = !ok;
    return ok;
}

bool TdmSyncFTP_ICS::CanGetMD5() { return HasFeature("MD5") || HasFeature("XMD5"); }

// Prefers MD5 and otherwise sends XMD5 without checking that it was announced; CanGetMD5 answers
// that question. The two differ in quoting, success code and the place of the checksum.
TMD5 TdmSyncFTP_ICS::GetMD5(const QByteArray& Path) {
    RequireConnection();
    if (!HasFeature("MD5"))
        return Request("FTPXMD5", [&] {
            return ChecksumOf(m_Client->Command("XMD5 \"" + Wire(Path) + '"', {250}).LastLineText());
        });
    return Request("FTPMD5", [&] {
        // "251 <path> <checksum>": the checksum is the last word.
        const QByteArray text = m_Client->Command("MD5 " + Wire(Path), {251}).LastLineText().trimmed();
        // Searching from the end keeps blanks in the path from doing harm: "/a b.txt 0123" yields
        // "0123". Without a blank, -1 + 1 is 0 and the whole text is taken.
        return ChecksumOf(text.mid(text.lastIndexOf(' ') + 1));
    });
}
