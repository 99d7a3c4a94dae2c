// Method 0: the reference FTP back-end (ftp_backends.h).
#include "backends/ftp/ftp_backends.h"

#include "backends/local_download.h"
#include "foundation/config_locations.h"
#include "foundation/protocol_log.h"
#include "remote/client_certificates.h"

#include <QFile>

namespace {

// The reply's code and text as the client's message gives them.
QString ReplyMessage(const EFtpClientError& Error) {
    // A Reply error with an empty text falls through to what(), as do errors of the other kinds,
    // so a refusal without words still yields the client's own message.
    if (Error.Kind() == EFtpClientError::Reply && !Error.ReplyText().isEmpty()) return QString::fromUtf8(Error.ReplyText());
    return QString::fromUtf8(Error.what());
}

}  // namespace

TdmSyncFTP_CIS::TdmSyncFTP_CIS() = default;

TdmSyncFTP_CIS::~TdmSyncFTP_CIS() {
    // The walker that would be told is going, or gone, with this back-end.
    if (m_Client) m_Client->OnStatus = nullptr;
    // FTPDisconnect can raise, and an exception leaving a destructor would end the program, so
    // failures are swallowed here. MightBeConnected is tested first: it is false until a login has
    // succeeded and again after FTPDisconnect.
    try {
        if (MightBeConnected && FTPConnected()) FTPDisconnect();
    } catch (...) {
    }
}

// Turns a client error into the exception the callers of this back-end expect, and never returns
// normally. The step name is ignored. A certificate refusal that CheckCertificate stored is raised
// in its original type; a refusal without a stored exception becomes an ordinary EZQFTPError.
void TdmSyncFTP_CIS::FailStep(const EFtpClientError& Error, const char*) {
    if (Error.Kind() == EFtpClientError::CertificateRefused && m_CertificateRefusal) {
        std::exception_ptr refusal = m_CertificateRefusal;
        // Cleared before the rethrow, so that a later failure cannot raise the same refusal a
        // second time.
        m_CertificateRefusal = nullptr;
        std::rethrow_exception(refusal);
    }
    throw EZQFTPError(ReplyMessage(Error));
}

void TdmSyncFTP_CIS::ClientLog(bool Sent, const QByteArray& Line) {
    // Only the first matching line after FTPConnect raises the flag is taken as the greeting. In a
    // greeting of several lines the later ones are therefore not added to ServerGreeting, and
    // IsAVM is judged from that one line.
    if (WaitingForGreeting && !Sent && Line.contains("220")) {
        ServerGreeting = QString::fromUtf8(Line);
        IsAVM = Line.contains("FRITZ!Box");
        WaitingForGreeting = false;
    }
    if (Sent) return;
    // Replies go to the log whole once complete: the first line only when there are more than nine.
    m_PendingReply << Line;
    // A reply ends at a line with a leading digit and a space after the code: "220 Ready" ends it,
    // while "220-Welcome" and an indented " MDTM" leave it pending.
    const bool last = Line.size() >= 4 && Line[3] == ' ' && std::isdigit(static_cast<unsigned char>(Line[0]));
    if (!last) return;
    const QList<QByteArray> lines = m_PendingReply;
    // Emptied before the log is checked, so that with logging off the lines neither pile up nor
    // run into the next reply.
    m_PendingReply.clear();
    if (!ThreadLogActive()) return;
    QByteArray text;
    if (lines.size() > 9) text = lines.first();
    else
        for (const QByteArray& l : lines) text += (text.isEmpty() ? QByteArray() : QByteArray("\r\n")) + l;
    ProtocolLine(QStringLiteral(" SOCKET REPLY:") + QString::fromUtf8(text));
    ThreadLog.Writeln(QString());
}

// Gives the verdict on the server certificate during the handshake. An exception from
// VerifySSLServer must not travel through the TLS code, so it is kept in m_CertificateRefusal and
// reported as false; FailStep raises it later.
bool TdmSyncFTP_CIS::CheckCertificate(X509* Certificate, const QString& SHA1, const QString& VerifyText) {
    try {
        const TFtpClientOptions server = ClientOptions();
        return VerifySSLServer(QString::fromLatin1(m_Server), server.Host, server.Port, CertificateSubject(Certificate),
                               QString(), CertificateIssuer(Certificate), CertificateTime(Certificate, false),
                               CertificateTime(Certificate, true), CertificateSerial(Certificate), SHA1, VerifyText,
                               true);
    } catch (...) {
        // Raised again once the handshake has unwound.
        m_CertificateRefusal = std::current_exception();
        return false;
    }
}

// Only stores the settings; nothing is sent. A refused client certificate raises after
// ExclusiveAccess and FTPSettings have changed but before the server, user, password and timeout
// are replaced.
void TdmSyncFTP_CIS::FTPSetParameters(const QByteArray&, const QByteArray& _server, const QByteArray& _user,
                                      const QByteArray& _password, const QByteArray&, uint32_t _timeout,
                                      const TFTPSettings& Settings, bool LocalFileExclusiveAccess, bool&) {
    ExclusiveAccess = LocalFileExclusiveAccess;
    FTPSettings = Settings;
    if (Settings.SecurityMode > 0 && !Settings.CertificateName.isEmpty() &&
        FindClientCertificate(ClientCertificates, QString::fromUtf8(Settings.CertificateName)) > 0)
        throw EZQFTPError(QStringLiteral("Client Certificates Not Supported By FTP Method 1"));
    m_Server = _server;
    m_User = _user;
    m_Password = _password;
    m_TimeoutMs = int(_timeout);
}

void TdmSyncFTP_CIS::FTPConnect(uint32_t, bool, bool) {
    SettingTimestampFailed = false;
    MightBeConnected = false;
    // Must be set before Connect, because the greeting reaches ClientLog while Connect runs.
    WaitingForGreeting = true;
    m_CertificateRefusal = nullptr;
    TFtpClient& client = NewClient(ClientOptions());
    try {
        client.Connect();
        LogIn(client);
    } catch (const EFtpClientError& e) {
        // The flag is dropped so that no later line passes for a greeting. Close has to come
        // before FailStep, which always raises.
        WaitingForGreeting = false;
        client.Close();
        FailStep(e, "FTPConnect");
    }
    WaitingForGreeting = false;
    // Set before the probe, so that if EnquireFEAT raises, the destructor still tries to
    // disconnect.
    MightBeConnected = true;
    ChooseDataMode();
    EnquireFEAT();
}

// Learns what the server can do and leaves it in Features and UsesSiteUtime, which the timestamp
// and MD5 methods read. It relies on IsAVM from the greeting, so it has to run after the
// connection is made.
void TdmSyncFTP_CIS::EnquireFEAT() {
    Features.clear();
    try {
        // SendCommand hands back refusals as codes, where Command raises on them. A server without
        // FEAT thus leaves Features empty and the probe goes on.
        const TFtpReply feat = m_Client->SendCommand("FEAT");
        if (feat.Code == 211) Features = QString::fromUtf8(feat.Text().mid(3)).trimmed();
        if (ThreadLogActive()) ThreadLog.Writeln(Features);
        TakeMlstFeature(*m_Client);
        UsesSiteUtime = false;
        // SITE UTIME is looked for only when MFMT is missing, because FTPSetTimestamp tests
        // UsesSiteUtime first and would otherwise pass over MFMT.
        if (!Features.contains(QStringLiteral("MFMT"))) {
            // A server that names the command in FEAT has it; otherwise only a server that knows
            // it complains about its missing arguments.
            if (FeatOffersSiteUtime(Features)) {
                UsesSiteUtime = true;
            } else if (m_Client->SendCommand("SITE UTIME").Code == 501) {
                UsesSiteUtime = true;
                m_Client->SendCommand("SITE HELP");
            }
        }
        if (Features.contains(QStringLiteral("UTF8")) && !IsAVM && !(FTPSettings.FTPFlags & 0x80)) {
            // Two spellings of the request are tried, and 200 or 220 counts as consent to either.
            // If both are refused, MarkUtf8 is not called and the names keep their former
            // encoding.
            int code = m_Client->SendCommand("OPTS UTF8 ON").Code;
            if (code != 200 && code != 220) code = m_Client->SendCommand("OPTS UTF-8 NLST").Code;
            if (code == 200 || code == 220) MarkUtf8();
        }
    } catch (const EFtpClientError& e) {
        // Refusals are answers; only a connection that broke ends the probe.
        FailStep(e, "FEAT");
    }
}

void TdmSyncFTP_CIS::FTPDisconnect() {
    // Cleared first, so that if Disconnect raises, the destructor does not try again.
    MightBeConnected = false;
    if (m_Client && m_Client->Connected()) m_Client->Disconnect();
}

QByteArray TdmSyncFTP_CIS::FTPRetrieveCurrentDir() {
    RequireConnection();
    try {
        const TFtpReply reply = m_Client->Command("PWD", {257});
        return FromWire(QuotedFolder(reply.Text()));
    } catch (const EFtpClientError& e) {
        FailStep(e, "PWD");
    }
    throw EZQFTPError(QStringLiteral("Unknown FTP error"));  // FailStep always raises
}

void TdmSyncFTP_CIS::FTPChangeDir(const QByteArray& AFolder) {
    RequireConnection();
    try {
        if (AFolder.isEmpty()) {
            m_Client->Command("CWD /", {200, 250, 257});
            FTPCurrentDir = "/";
            return;
        }
        m_Client->Command("CWD " + Wire(AFolder), {200, 250, 257});
    } catch (const EFtpClientError& e) {
        FailStep(e, "CWD");
    }
    // Reached only after the server has accepted the CWD, so a refused change leaves the tracked
    // folder as it was.
    FollowFolder(AFolder);
}

// Brings the connection into a known state before each listing, download or upload. The type has
// to be sent again because FTPGetFileSize switches the same connection to TYPE I. Callers run this
// inside their try block, so a refusal here reaches FailStep.
void TdmSyncFTP_CIS::PrepareTransfer() {
    ChooseDataMode();
    m_Client->Command("MODE S");
    m_Client->Command("STRU F");
    m_Client->Command(TypeCommand(), {200});
    if (m_Client->TlsActive()) m_Client->SetProtection(true);
}

void TdmSyncFTP_CIS::GetOneListing(const QByteArray& ASpecifier, bool ADetails, bool Incremental,
                                   const QByteArray& thesubfolder, const QString& FTPCommand) {
    RequireConnection();
    const QByteArray command =
        FTPCommand.isEmpty() ? QByteArray(ADetails ? "LIST" : "NLST") : FTPCommand.toLatin1();
    bool mlsd = false;
    QByteArray data;
    TFtpTransferInfo info;
    try {
        FetchListing(command, ASpecifier, thesubfolder, mlsd, [&](const QByteArray& line) {
            // Each call starts with an empty buffer, so bytes from an attempt that failed midway
            // cannot mix with the next one's listing.
            data.clear();
            PrepareTransfer();
            m_Client->Download(line, [&data](const char* Bytes, size_t Size) {
                data.append(Bytes, qsizetype(Size));
                return true;
            }, 0, &info);
        });
    } catch (const EFtpClientError& e) {
        FailStep(e, "LIST");
    }
    // The server may report success and mention the truncation only in its closing text. Raising
    // before either parser runs keeps a partial listing from being taken for the whole folder.
    if (info.FinalReply.Text().contains("truncated")) throw EZQFTPIncomplete(QStringLiteral("FTP Listing Truncated"));
    if (mlsd) ProcessMlsdListing(data, Incremental);
    else
        ProcessDirList(DecodeListing(data), DirectoryListing, false, Incremental, QString::fromUtf8(thesubfolder),
                       QString());
}

void TdmSyncFTP_CIS::FTPDelete(const QByteArray& AFileName) {
    RequireConnection();
    try {
        m_Client->Command("DELE " + Wire(AFileName), {250});
    } catch (const EFtpClientError& e) {
        FailStep(e, "DELE");
    }
}

void TdmSyncFTP_CIS::FTPMakeDir(const QByteArray& AFolderName) {
    RequireConnection();
    try {
        m_Client->Command("MKD " + Wire(AFolderName), {200, 250, 257});
    } catch (const EFtpClientError& e) {
        FailStep(e, "MKD");
    }
}

// Looks into the folder with LIST first: one with entries raises EZQFTPFolderNotEmpty and no RMD
// is sent.
void TdmSyncFTP_CIS::FTPRemoveDir(const QByteArray& AFolderName) {
    RequireConnection();
    // The walker shows no further status text in a label from here on.
    if (FolderHasEntries(AFolderName, "LIST")) throw EZQFTPFolderNotEmpty(QStringLiteral("NOT EMPTY"));
    try {
        m_Client->Command("RMD " + Wire(AFolderName), {200, 250, 257});
    } catch (const EFtpClientError& e) {
        FailStep(e, "RMD");
    }
}

void TdmSyncFTP_CIS::FTPRename(const QByteArray& AFromFileName, const QByteArray& AToFileName, const TFileTime*,
                               const TFileTime*) {
    RequireConnection();
    try {
        // RNFR only names the source, and 350 means the server waits for RNTO, which must follow
        // at once. If RNFR is refused, RNTO is not sent.
        m_Client->Command("RNFR " + Wire(AFromFileName), {350});
        m_Client->Command("RNTO " + Wire(AToFileName), {250});
    } catch (const EFtpClientError& e) {
        FailStep(e, "RNFR");
    }
}

int64_t TdmSyncFTP_CIS::FTPGetFileSize(const QByteArray& ASourceFile) {
    RequireConnection();
    try {
        // The answer to SIZE depends on the transfer type, and only binary gives the plain byte
        // count. PrepareTransfer sets the type again before the next transfer.
        m_Client->Command("TYPE I", {200});
        const TFtpReply reply = m_Client->Command("SIZE " + Wire(ASourceFile), {213});
        bool ok = false;
        const int64_t size = reply.LastLineText().trimmed().toLongLong(&ok);
        // An accepted reply that holds no number gives -1 instead of an exception.
        return ok ? size : -1;
    } catch (const EFtpClientError& e) {
        FailStep(e, "SIZE");
    }
    throw EZQFTPError(QStringLiteral("Unknown FTP error"));  // FailStep always raises
}

void TdmSyncFTP_CIS::FTPGet(const QByteArray& ASourceFile, QIODevice& ADest, bool AResume) {
    RequireConnection();
    NotifyFTPWorkBegin(0, false);
    int64_t from = 0;
    // The present size is the restart offset: with 4096 bytes already there, writing starts at
    // 4096 and the server is asked to continue from 4096.
    if (AResume) from = ADest.size();
    if (!ADest.seek(from)) throw EZQFTPError(QStringLiteral("Cannot position the destination: ") + ADest.errorString());
    QString writeError;
    int64_t count = 0;
    try {
        PrepareTransfer();
        m_Client->Download("RETR " + Wire(ASourceFile), [&](const char* Bytes, size_t Size) {
            // A short write counts as a failure. Returning false stops the download, and
            // writeError lets the handler below tell a local fault from one of the connection.
            if (ADest.write(Bytes, qint64(Size)) != qint64(Size)) {
                writeError = ADest.errorString();
                return false;
            }
            count += int64_t(Size);
            // The count covers this run only: after resuming at 4096, a first block of 1000 bytes
            // is reported as 1000.
            NotifyFTPWork(count, 0, true);
            return true;
        }, from);
    } catch (const EFtpClientError& e) {
        if (!writeError.isEmpty()) throw EZQFTPError(QStringLiteral("Cannot write: ") + writeError);
        FailStep(e, "RETR");
    }
}

void TdmSyncFTP_CIS::FTPGet(const QByteArray& ASourceFile, const QString& ADestFile, bool, bool AResume) {
    RequireConnection();
    QFile file;
    QString error;
    if (!OpenLocalDownload(file, ADestFile, AResume, error))
        throw EZQFTPAccessDenied(QStringLiteral("Cannot open ") + ADestFile + QStringLiteral(": ") + error);
    // The stream overload takes the restart offset from the size of the opened file. The QFile
    // closes itself on leaving, also when the transfer raises.
    FTPGet(ASourceFile, file, AResume);
}

// Does nothing in this back-end; PrepareTransfer asks for stream mode in any case.
void TdmSyncFTP_CIS::HandleModeZ(int64_t, int64_t) {}

void TdmSyncFTP_CIS::FTPPut(QIODevice& ASource, const TFileTime*, const TFileTime*, const QByteArray& ADestFile,
                            int64_t, int64_t AAppend, TDateTime*) {
    TestReadSourceStream(ASource);
    RequireConnection();
    HandleModeZ(ASource.size(), AAppend);
    NotifyFTPWorkBegin(0, false);
    // Zero or a negative value means a fresh STOR from the start. With 500, the source is read
    // from byte 500 and APPE adds the rest to the remote file.
    const int64_t from = AAppend > 0 ? AAppend : 0;
    if (!ASource.seek(from)) throw EZQFTPError(QStringLiteral("Cannot position the source: ") + ASource.errorString());
    QString readError;
    int64_t count = 0;
    try {
        PrepareTransfer();
        m_Client->Upload((from > 0 ? "APPE " : "STOR ") + Wire(ADestFile), [&](char* Data, size_t Size) -> int64_t {
            const qint64 got = ASource.read(Data, qint64(Size));
            // A negative result aborts the upload and leaves the reason in readError, while zero
            // is the normal end of the data.
            if (got < 0) {
                readError = ASource.errorString();
                return -1;
            }
            count += got;
            if (got > 0) NotifyFTPWork(count, 0, true);
            return got;
        }, from);
    } catch (const EFtpClientError& e) {
        if (!readError.isEmpty()) throw EZQFTPAccessDenied(QStringLiteral("CANNOT READ SOURCE FILE: ") + readError);
        FailStep(e, "STOR");
    }
}

void TdmSyncFTP_CIS::FTPPut(const QString& ASourceFile, const TFileTime* timestamp, const TFileTime* creationtimestamp,
                            const QByteArray& ADestFile, int64_t SourceSize, int64_t AAppend,
                            TDateTime* UploadedTimestamp) {
    const std::unique_ptr<QFile> file = OpenLocalSource(ASourceFile, ExclusiveAccess);
    FTPPut(*file, timestamp, creationtimestamp, ADestFile, SourceSize, AAppend, UploadedTimestamp);
}

void TdmSyncFTP_CIS::FTPAbort() {
    // Closes the data connection of a running transfer (from any thread); nothing is sent.
    if (m_Client) m_Client->Abort();
}

void TdmSyncFTP_CIS::SetFTPTimeout(uint32_t timeout) {
    // The shortest timeout is one second: 200 becomes 1000, and 30000 stays. The value is stored
    // for later and also given to a client that already exists.
    m_TimeoutMs = timeout <= 1000 ? 1000 : int(timeout);
    if (m_Client) m_Client->SetReadTimeout(m_TimeoutMs);
}

TCanSetTimestamp TdmSyncFTP_CIS::FTPCanSetTimestamp() {
    if (UsesSiteUtime || Features.contains(QStringLiteral("MDTM YYYYMMDDHHMMSS")) ||
        Features.contains(QStringLiteral("MFMT")) || IsGene6(Features))
        return cstDefinitely;
    // Plain MDTM in FEAT promises only reading the time, so setting it is a "might" until an
    // attempt fails. From then on the answer is cstNotAtAll, until FTPConnect clears the flag.
    if (!SettingTimestampFailed && Features.contains(QStringLiteral("MDTM"))) return cstMight;
    if (SettingTimestampFailed) return cstNotAtAll;
    return cstNot;
}

bool TdmSyncFTP_CIS::FTPSetTimestamp(const QByteArray& aFileName, TFileTime timestamp, TFileTime) {
    // Only cstNotAtAll stops the attempt; with cstNot an MDTM is still tried once.
    if (FTPCanSetTimestamp() == cstNotAtAll) return false;
    if (!m_Client || !m_Client->Connected()) return false;
    const QByteArray t = TimeText(timestamp);
    const QByteArray name = Wire(aFileName);
    try {
        // SITE UTIME takes three times, access, modification and creation, and all are given the
        // same value here.
        if (UsesSiteUtime) m_Client->Command("SITE UTIME " + name + ' ' + t + ' ' + t + ' ' + t + " UTC", {200, 213, 250, 253});
        else if (Features.contains(QStringLiteral("MFMT"))) m_Client->Command("MFMT " + t + ' ' + name, {213, 253});
        else m_Client->Command("MDTM " + t + ' ' + name, {213, 253});
        return true;
    } catch (const EFtpClientError&) {
        // A failure is remembered and reported as false, not raised, so a file that was
        // transferred well does not fail over its timestamp.
        SettingTimestampFailed = true;
        return false;
    }
}

// Also true for a server that lists only XMD5, since that name contains MD5; GetMD5 then prefers
// XMD5.
bool TdmSyncFTP_CIS::CanGetMD5() { return Features.contains(QStringLiteral("MD5")); }

TMD5 TdmSyncFTP_CIS::GetMD5(const QByteArray& Path) {
    RequireConnection();
    const QByteArray verb = Features.contains(QStringLiteral("XMD5")) ? "XMD5 " : "MD5 ";
    try {
        const TFtpReply reply = m_Client->Command(verb + '"' + Wire(Path) + '"', {250});
        return ChecksumOf(reply.LastLineText());
    } catch (const EFtpClientError& e) {
        FailStep(e, "MD5");
    }
    throw EZQFTPError(QStringLiteral("Unknown FTP error"));  // FailStep always raises
}
