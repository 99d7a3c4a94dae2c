// The three FTP and FTPS back-ends, all on the program's own FTP client (ftp_client.h). They share
// the mechanics (TFtpBackendCore: settings, connection, encoding of names, listings, transfers,
// the server certificate) and differ where each profile answers in its own way: the feature probe,
// the accepted replies, how failures are raised, the time-out rule and the protocol log lines.
//
//   method 0 (and every unknown number): TdmSyncFTP_CIS, the reference back-end. Failures of the
//            client reach the caller as EZQFTPError with the client's message (the reply text).
//   method 1: TdmSyncFTP_ICS. Failures are raised by one routine with the name of the failed step;
//            "426 " or a time-out give EZQFTPReadTimeout. The protocol log shows every command sent.
//   method 2: TdmSyncFTP_Indy10. Every failure becomes a typed member of the EZQFTPError family;
//            up to three connection attempts (IPv4, IPv6, IPv4).
//
// Names and paths arrive as UTF-8 bytes (the walker's form) and go on the wire in the connection's
// encoding: UTF-8 once bit 0x1 of FTPFlags is set (by the user or when the server accepted UTF-8),
// else the ANSI code page.
//
// One instance belongs to one thread (its walker's); only FTPAbort may come from another.
#pragma once

#include "backends/ftp/ftp_client.h"
#include "backends/ftp/ftp_mlsd.h"
#include "traversal/ftp_backend.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

class TFtpBackendCore : public TdmSyncFTP_Base {
public:
    TFtpBackendCore();
    ~TFtpBackendCore() override;

    // ---- Slots shared by the three back-ends.
    TFTPListItems* FTPDirectoryListing() override;
    void FTPListDirectory(const QByteArray& ASpecifier, uint32_t Attr, bool ADetails, bool SaveResponseToLog,
                          bool PrepareRecursive) override;
    bool FTPConnected() override;
    int64_t FTPGetSizeAndTimestampAndDirAttr(const QByteArray& ASourceFile, TDateTime& Timestamp,
                                             bool& IsDirectory) override;
    bool FTPCanGetSize() override { return true; }
    bool FTPCanResume() override { return true; }
    bool FTPCanRenameFolders() override { return FTPSettings.FTPCanRenameFolders; }
    bool FTPHandlesEncoding() override { return true; }
    bool FTPReportsSeconds() override { return false; }
    bool FTPNeedQuestionmarksForSpaces() override { return true; }
    bool FTPShouldDeleteIncompleteUploads() override { return true; }
    bool ChDirVerifiesFolderExistence() override { return true; }
    bool SwitchPassiveMode() override;
    // "MLST" where the server offers it, "SITE CHMOD" where it accepts that.
    int FTPFileMode(const QByteArray& AFileName) override;
    bool FTPSetFileMode(const QByteArray& AFileName, int Mode) override;

    // The client of the current connection, nullptr before the first FTPConnect (for tests).
    TFtpClient* Client() const { return m_Client.get(); }
    // The read time-out the client now has, in milliseconds.
    int ClientTimeoutMs() const { return m_TimeoutMs; }

    bool SettingTimestampFailed = false;
    // The server answered "SITE CHMOD" as a command it does not offer: not asked again.
    bool SiteChmodRefused = false;
    bool UsesSiteUtime = false;
    // MLST and MLSD as this connection's FEAT reply offers them.
    TMlstFeature MlstFeature;
    // Whether folder listings go by MLSD: the server offers it with the "modify" fact and the
    // listing command is the program's own, not one the user gave.
    bool ListsByMlsd() const;
    bool IsAVM = false;  // the greeting names a router whose server is never switched to UTF-8
    bool ExclusiveAccess = false;

protected:
    // The connection speaks UTF-8 (bit 0x1 of FTPFlags).
    bool Utf8() const { return (FTPSettings.FTPFlags & 0x1) != 0; }
    // A UTF-8 name in the connection's encoding, and back.
    QByteArray Wire(const QByteArray& Utf8Name) const;
    QByteArray FromWire(const QByteArray& Bytes) const;
    // A listing's bytes as text: in the connection's encoding, and line by line (UTF-8, else ANSI)
    // when the whole does not decode as UTF-8.
    QString DecodeListing(const QByteArray& Bytes) const;
    // Sets bit 0x1 in this back-end's settings and in the owning walker's copy.
    void MarkUtf8();
    // Reads MlstFeature from Features and, where the server does not give them yet, asks for the
    // facts a listing needs ("OPTS MLST"). Raises EFtpClientError only for a broken connection.
    void TakeMlstFeature(TFtpClient& Client);
    // The command line of one folder listing: "MLSD" in place of a plain "LIST" where ListsByMlsd,
    // which UsedMlsd then tells; else Command with the specifier.
    QByteArray ListingLine(const QByteArray& Command, const QByteArray& Specifier, const QByteArray& Subfolder,
                           bool& UsedMlsd) const;
    // Fetch with the listing line ListingLine gives; where that was MLSD and the server refused it
    // (a reply, not a broken connection), Fetch again with the plain listing command, and once
    // that succeeds the connection lists by it from then on. UsedMlsd tells which one gave the
    // listing. Raises what Fetch raises.
    void FetchListing(const QByteArray& Command, const QByteArray& Specifier, const QByteArray& Subfolder,
                      bool& UsedMlsd, const std::function<void(const QByteArray& Line)>& Fetch);
    // The server refused MLSD on this connection although FEAT names MLST.
    bool MlsdRefused = false;
    // An MLSD listing's bytes into DirectoryListing (appended when Incremental). Entries that are
    // no item (the folder itself, its parent, names that cannot be items, lines that are no entry)
    // are left out.
    void ProcessMlsdListing(const QByteArray& Bytes, bool Incremental);
    // Servers such as proftpd call pipes, sockets and devices "type=file" in MLSD, with an empty
    // size and a mode without type bits: where the listing items from First on hold such an empty
    // file, the folder's status in "ls -l" form ("STAT ." on the control connection, one command
    // per folder) tells their kinds. Where the status fails the items stay as listed; never raises.
    void ConfirmEmptyFileKinds(qsizetype First);

    // The options of a new client from the stored parameters.
    TFtpClientOptions ClientOptions() const;
    // A new client (the old one closed) with the log and certificate hooks bound.
    TFtpClient& NewClient(const TFtpClientOptions& Options);
    // The FTP proxy conversation in use (ProxyType 1 to 5; method 2 also 6 and 7), 0 for a direct
    // connection or a tunnel.
    virtual int ProxyKind() const;
    // The server as a proxy is told about it: the host, with ":" and the port when not 21.
    QByteArray ServerForProxy() const;
    // The log-in after the greeting: through the proxy conversation of ProxyKind, "HOST" first
    // where FTPFlags bit 0x40 asks for it. Raises EFtpClientError.
    void LogIn(TFtpClient& Client);
    // The client certificate of the store entry named CertificateName (files with environment
    // variables expanded; whichever of the two holds the private key serves as the key file) and
    // its pass phrase; false when the store has no such entry.
    bool TakeClientCertificate();
    // The local source of a file upload, read-only; Exclusive lets nobody else write it meanwhile.
    // Raises EZQFTPAccessDenied "CANNOT OPEN SOURCE FILE: " with the reason.
    static std::unique_ptr<QFile> OpenLocalSource(const QString& Path, bool Exclusive);
    // Raises EZQFTPNotConnected "Not connected." without an open connection.
    void RequireConnection();
    // "TYPE A" or "TYPE I" as the settings say.
    QByteArray TypeCommand() const { return FTPSettings.ASCIIMode ? "TYPE A" : "TYPE I"; }
    // PASV or EPSV in passive mode (by the control connection's family), else PORT or EPRT.
    void ChooseDataMode();
    // The text between the first pair of double quotes of a PWD reply.
    static QByteArray QuotedFolder(const QByteArray& ReplyText);
    // FTPCurrentDir after a successful change into Folder.
    void FollowFolder(const QByteArray& Folder);
    // "yyyymmddhhnnss" of a file time taken as the server's clock.
    static QByteArray TimeText(TFileTime Time);
    // The checksum of a reply text: 32 hex digits give 16 bytes, anything else nothing.
    static TMD5 ChecksumOf(const QByteArray& Text);
    // Whether the folder's plain listing holds anything but "." and "..": changes into it, lists
    // and always changes back. Listing failures raise through FailStep with ListStep.
    bool FolderHasEntries(const QByteArray& Folder, const char* ListStep);

    // A line for the protocol log, begun with the date and time, when the thread's log is open.
    static void ProtocolLine(const QString& Text);
    // What the client tells the log: every command sent (masked) and reply line received.
    virtual void ClientLog(bool Sent, const QByteArray& Line) = 0;
    // What the client tells about its work (TFtpStatus); each back-end shows what concerns it.
    virtual void ClientStatus(TFtpStatus Kind, const QString& Text) { (void)Kind, (void)Text; }
    // A server certificate the trusted authorities do not vouch for: true accepts it.
    virtual bool CheckCertificate(X509* Certificate, const QString& SHA1, const QString& VerifyText) = 0;
    // Raises the back-end's exception for a failure of the client in the named step.
    [[noreturn]] virtual void FailStep(const EFtpClientError& Error, const char* Step) = 0;
    // The certificate as one line per item, comma-joined: subject, issuer, validity, serial number.
    static QString CertificateText(X509* Certificate);
    static QString CertificateSubject(X509* Certificate);
    static QString CertificateIssuer(X509* Certificate);
    static QString CertificateTime(X509* Certificate, bool NotAfter);
    static QString CertificateSerial(X509* Certificate);

    std::unique_ptr<TFtpClient> m_Client;
    QByteArray m_Server, m_User, m_Password;
    int m_TimeoutMs = 60000;
    QString m_ClientCertFile, m_ClientKeyFile;
    QByteArray m_ClientKeyPassword;
    // FTPAbort came from another thread; the running transfer ends as aborted.
    std::atomic<bool> m_Aborting{false};
};

// Method 0.
class TdmSyncFTP_CIS : public TFtpBackendCore {
public:
    TdmSyncFTP_CIS();
    ~TdmSyncFTP_CIS() override;

    void GetOneListing(const QByteArray& ASpecifier, bool ADetails, bool Incremental, const QByteArray& thesubfolder,
                       const QString& FTPCommand) override;
    void FTPChangeDir(const QByteArray& AFolder) override;
    void FTPSetParameters(const QByteArray& _prefix, const QByteArray& _server, const QByteArray& _user,
                          const QByteArray& _password, const QByteArray& _basefolder, uint32_t _timeout,
                          const TFTPSettings& Settings, bool LocalFileExclusiveAccess, bool& ForceUTCAlways) override;
    void FTPConnect(uint32_t ConnectTimeout, bool Unattended, bool FirstConnectionInJob) override;
    void FTPDisconnect() override;
    QByteArray FTPRetrieveCurrentDir() override;
    void FTPDelete(const QByteArray& AFileName) override;
    void FTPMakeDir(const QByteArray& AFolderName) override;
    void FTPRemoveDir(const QByteArray& AFolderName) override;
    void FTPRename(const QByteArray& AFromFileName, const QByteArray& AToFileName, const TFileTime* settimestamp,
                   const TFileTime* creationtimestamp) override;
    int64_t FTPGetFileSize(const QByteArray& ASourceFile) override;
    void FTPGet(const QByteArray& ASourceFile, QIODevice& ADest, bool AResume) override;
    void FTPGet(const QByteArray& ASourceFile, const QString& ADestFile, bool ACanOverwrite, bool AResume) override;
    void FTPPut(QIODevice& ASource, const TFileTime* timestamp, const TFileTime* creationtimestamp,
                const QByteArray& ADestFile, int64_t SouceSize, int64_t AAppend,
                TDateTime* UploadedTimestamp) override;
    void FTPPut(const QString& ASourceFile, const TFileTime* timestamp, const TFileTime* creationtimestamp,
                const QByteArray& ADestFile, int64_t SourceSize, int64_t AAppend,
                TDateTime* UploadedTimestamp) override;
    void FTPAbort() override;
    uint32_t FTPRecvBufferSize() override { return 32768; }
    void SetFTPTimeout(uint32_t timeout) override;
    TCanSetTimestamp FTPCanSetTimestamp() override;
    bool FTPSetTimestamp(const QByteArray& aFileName, TFileTime timestamp, TFileTime creationtimestamp) override;
    bool CanGetMD5() override;
    TMD5 GetMD5(const QByteArray& Path) override;

    // The feature probe of a new connection.
    void EnquireFEAT();
    // Hook before each upload; this back-end has no compressed transfer mode.
    void HandleModeZ(int64_t FileSize, int64_t ResumeAt);

    bool WaitingForGreeting = false;

protected:
    void ClientLog(bool Sent, const QByteArray& Line) override;
    bool CheckCertificate(X509* Certificate, const QString& SHA1, const QString& VerifyText) override;
    [[noreturn]] void FailStep(const EFtpClientError& Error, const char* Step) override;

private:
    // MODE, STRU, TYPE and, with TLS, PBSZ and PROT before every data transfer.
    void PrepareTransfer();
    QList<QByteArray> m_PendingReply;  // lines of the reply being read, for the log
    // The refusal VerifySSLServer raised inside the handshake, raised again after it.
    std::exception_ptr m_CertificateRefusal;
};

// Method 1.
class TdmSyncFTP_ICS : public TFtpBackendCore {
public:
    TdmSyncFTP_ICS();
    ~TdmSyncFTP_ICS() override;

    void GetOneListing(const QByteArray& ASpecifier, bool ADetails, bool Incremental, const QByteArray& thesubfolder,
                       const QString& FTPCommand) override;
    void FTPChangeDir(const QByteArray& AFolder) override;
    void FTPSetParameters(const QByteArray& _prefix, const QByteArray& _server, const QByteArray& _user,
                          const QByteArray& _password, const QByteArray& _basefolder, uint32_t _timeout,
                          const TFTPSettings& Settings, bool LocalFileExclusiveAccess, bool& ForceUTCAlways) override;
    void FTPConnect(uint32_t ConnectTimeout, bool Unattended, bool FirstConnectionInJob) override;
    void FTPDisconnect() override;
    QByteArray FTPRetrieveCurrentDir() override;
    void FTPDelete(const QByteArray& AFileName) override;
    void FTPMakeDir(const QByteArray& AFolderName) override;
    void FTPRemoveDir(const QByteArray& AFolderName) override;
    void FTPRename(const QByteArray& AFromFileName, const QByteArray& AToFileName, const TFileTime* settimestamp,
                   const TFileTime* creationtimestamp) override;
    int64_t FTPGetFileSize(const QByteArray& ASourceFile) override;
    void FTPGet(const QByteArray& ASourceFile, QIODevice& ADest, bool AResume) override;
    void FTPGet(const QByteArray& ASourceFile, const QString& ADestFile, bool ACanOverwrite, bool AResume) override;
    void FTPPut(QIODevice& ASource, const TFileTime* timestamp, const TFileTime* creationtimestamp,
                const QByteArray& ADestFile, int64_t SouceSize, int64_t AAppend,
                TDateTime* UploadedTimestamp) override;
    void FTPPut(const QString& ASourceFile, const TFileTime* timestamp, const TFileTime* creationtimestamp,
                const QByteArray& ADestFile, int64_t SourceSize, int64_t AAppend,
                TDateTime* UploadedTimestamp) override;
    void FTPAbort() override;
    void FTPRecover() override;
    uint32_t FTPRecvBufferSize() override { return 32768; }
    void SetFTPTimeout(uint32_t timeout) override;
    TCanSetTimestamp FTPCanSetTimestamp() override;
    bool FTPSetTimestamp(const QByteArray& aFileName, TFileTime timestamp, TFileTime creationtimestamp) override;
    bool CanGetMD5() override;
    TMD5 GetMD5(const QByteArray& Path) override;
    void HandleModeZ(int64_t, int64_t) {}

    // Only the FTP proxy (ProxyType 1) is an FTP conversation; 2 to 5 are tunnels (SOCKS 4, 4A,
    // 5, HTTP) that the client opens, after which the log-in is the direct one.
    int ProxyKind() const override { return FTPSettings.ProxyType == 1 ? 1 : 0; }
    // The client's time-out in whole seconds.
    int TimeoutSeconds() const { return m_TimeoutMs / 1000; }
    // The feature list the client parsed from the FEAT reply.
    QStringList FeatureList;
    bool WithinICS = false;
    // The server's certificate was refused because nobody accepted it (an unattended run, a
    // denied server): the connection fails with the message that says so.
    bool CertificateUnverified = false;
    bool ReportWork = false;
    bool ReportInitialTransferPosition = false;

protected:
    void ClientLog(bool Sent, const QByteArray& Line) override;
    // The client's own failures as "FTP Message: ", exceptions out of callbacks as "FTP Exception: ".
    void ClientStatus(TFtpStatus Kind, const QString& Text) override;
    bool CheckCertificate(X509* Certificate, const QString& SHA1, const QString& VerifyText) override;
    [[noreturn]] void FailStep(const EFtpClientError& Error, const char* Step) override;

private:
    bool HasFeature(const char* Name) const;
    // Runs Step's client work with WithinICS set; failures raise through FailStep.
    template <typename F>
    auto Request(const char* Step, F&& Work) -> decltype(Work());
    void Progress(int64_t Bytes, int64_t ResumedAt);
};

// Method 2.
class TdmSyncFTP_Indy10 : public TFtpBackendCore {
public:
    TdmSyncFTP_Indy10();
    ~TdmSyncFTP_Indy10() override;

    void GetOneListing(const QByteArray& ASpecifier, bool ADetails, bool Incremental, const QByteArray& thesubfolder,
                       const QString& FTPCommand) override;
    void FTPChangeDir(const QByteArray& AFolder) override;
    void FTPSetParameters(const QByteArray& _prefix, const QByteArray& _server, const QByteArray& _user,
                          const QByteArray& _password, const QByteArray& _basefolder, uint32_t _timeout,
                          const TFTPSettings& Settings, bool LocalFileExclusiveAccess, bool& ForceUTCAlways) override;
    void FTPConnect(uint32_t ConnectTimeout, bool Unattended, bool FirstConnectionInJob) override;
    void FTPDisconnect() override;
    bool FTPConnected() override;
    QByteArray FTPRetrieveCurrentDir() override;
    void FTPDelete(const QByteArray& AFileName) override;
    void FTPMakeDir(const QByteArray& AFolderName) override;
    void FTPRemoveDir(const QByteArray& AFolderName) override;
    void FTPRename(const QByteArray& AFromFileName, const QByteArray& AToFileName, const TFileTime* settimestamp,
                   const TFileTime* creationtimestamp) override;
    int64_t FTPGetFileSize(const QByteArray& ASourceFile) override;
    void FTPGet(const QByteArray& ASourceFile, QIODevice& ADest, bool AResume) override;
    void FTPGet(const QByteArray& ASourceFile, const QString& ADestFile, bool ACanOverwrite, bool AResume) override;
    void FTPPut(QIODevice& ASource, const TFileTime* timestamp, const TFileTime* creationtimestamp,
                const QByteArray& ADestFile, int64_t SouceSize, int64_t AAppend,
                TDateTime* UploadedTimestamp) override;
    void FTPPut(const QString& ASourceFile, const TFileTime* timestamp, const TFileTime* creationtimestamp,
                const QByteArray& ADestFile, int64_t SourceSize, int64_t AAppend,
                TDateTime* UploadedTimestamp) override;
    void FTPAbort() override;
    void FTPRecover() override;
    uint32_t FTPRecvBufferSize() override;
    void SetFTPTimeout(uint32_t timeout) override;
    TCanSetTimestamp FTPCanSetTimestamp() override;
    bool FTPCanResume() override;
    bool FTPSetTimestamp(const QByteArray& aFileName, TFileTime timestamp, TFileTime creationtimestamp) override;
    bool CanGetMD5() override;
    TMD5 GetMD5(const QByteArray& Path) override;

    QStringList FeatureList;
    bool ServerCertificateDenied = false;
    bool WorkBeginPending = false;
    bool InAbort = false;
    bool ShowExtendedStatus = false;
    QByteArray CertPassword;
    int64_t LastWorkPos = 0;
    int64_t CurrentMax = 0;
    // Connection attempts the last FTPConnect made (1 to 3).
    int ConnectAttempts = 0;

    // ProxyType 1 to 7 are log-in conversations with an FTP proxy (6: "USER user@server
    // proxyuser", then the password, then the proxy password as "ACCT" when asked; 7: a Novell
    // BorderManager proxy, "USER proxyuser$user$server" and "PASS proxypassword$password"); 8 is an
    // HTTP proxy that tunnels every connection to the server; 9 asks for a log-in of the caller's
    // own making, which this back-end has none of.
    int ProxyKind() const override;

protected:
    void ClientLog(bool Sent, const QByteArray& Line) override;
    // The client's steps and the TLS layer's states go to the walker while ShowExtendedStatus; the
    // TLS layer's also to the protocol log as "SSL Status: ".
    void ClientStatus(TFtpStatus Kind, const QString& Text) override;
    bool CheckCertificate(X509* Certificate, const QString& SHA1, const QString& VerifyText) override;
    [[noreturn]] void FailStep(const EFtpClientError& Error, const char* Step) override;

private:
    bool HasFeature(const char* Name) const;
    // Connect and log in once, with the feature handling of the log-in.
    void ConnectOnce(bool IPv6, int ConnectTimeoutMs);
    template <typename F>
    auto Translated(F&& Work) -> decltype(Work());
    void WorkBegin(int64_t AnnouncedSize, int64_t InitialPosition, bool Upload);
    void Work(int64_t Count, int64_t InitialPosition, bool Upload);
    int m_RestartKnown = -1;  // FTPCanResume's answer on this connection, -1 not asked yet
    bool m_UseIPv6 = false;
};
