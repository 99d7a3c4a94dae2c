// A blocking FTP client on plain sockets and OpenSSL, shared by the FTP back-ends. It knows nothing
// of walkers, profiles or settings: the back-ends choose the commands, this class carries them.
//
// One client belongs to one thread at a time; only Abort may be called from another thread.
//
// Control connection: host name or address (IPv4 or IPv6), connect and read time-outs, plain,
// explicit TLS ("AUTH TLS" or "AUTH SSL") or implicit TLS (from the first byte). TLS is always 1.2
// or later. The server certificate is checked against the system's trusted authorities, a CA file
// given by the caller and the host name; a certificate that fails goes to OnCertificate with its
// SHA-1 fingerprint, which may accept it. Data connections under "PROT P" resume the control
// connection's TLS session (servers that insist on it refuse the data connection otherwise).
//
// Data connections: PASV and EPSV connect to the control connection's peer and take only the port
// from the reply (a server behind address translation often names an inner address, and honouring
// another host would let a server direct our connections elsewhere); PORT and EPRT listen on the
// control connection's local address.
//
// Failure contract: every failure raises EFtpClientError, which tells a refusing reply (with its
// code and text) from a time-out, a connection closed by the server, an abort and other faults.
// After an abort or a time-out in a transfer the late transfer reply is read and dropped before
// the next command. Passwords never reach OnLog: "PASS" and "ACCT" arguments are masked.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <openssl/ossl_typ.h>

typedef struct ssl_session_st SSL_SESSION;

// One reply: its three-digit code and every line, the last one included, without line ends.
struct TFtpReply {
    int Code = 0;
    QList<QByteArray> Lines;
    // The last line without its code and separator: where a multi-line reply puts its result
    // ("250 6F5902AC237024BDD0C176CB93063DC4" at the end of an XMD5 reply).
    QByteArray LastLineText() const;
    // Every line joined by "\r\n".
    QByteArray Text() const;
    bool Positive() const { return Code >= 100 && Code < 400; }
};

// Assembles a reply from the lines of the control connection. Lines that cannot belong to a reply
// (no three-digit code where one must stand) raise EFtpClientError of kind Protocol.
class TFtpReplyParser {
public:
    // Takes the next line (without line end); true when it completed the reply.
    bool AddLine(const QByteArray& Line);
    bool Complete() const { return m_Complete; }
    const TFtpReply& Reply() const { return m_Reply; }
    void Reset();

private:
    TFtpReply m_Reply;
    QByteArray m_MultiLineEnd;  // "123 " while a multi-line reply is open
    bool m_Complete = false;
};

// The address and port of a "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)" reply; nullopt when
// the text holds no such six numbers each within 0..255.
struct TFtpPassiveAddress {
    QByteArray Host;  // "h1.h2.h3.h4"
    uint16_t Port = 0;
};
std::optional<TFtpPassiveAddress> ParsePasvReply(const QByteArray& Text);
// The port of a "229 Entering Extended Passive Mode (|||port|)" reply; nullopt when malformed.
std::optional<uint16_t> ParseEpsvReply(const QByteArray& Text);
// The size announced in a transfer's preliminary reply, "... (5000 bytes)"; -1 when none.
int64_t ParseAnnouncedSize(const QByteArray& Text);
// A command as it may be logged: the argument of "PASS" and "ACCT" replaced by "***".
QByteArray MaskedCommand(const QByteArray& Command);

class EFtpClientError : public std::runtime_error {
public:
    enum TKind {
        Reply,             // the server refused: Code and ReplyText hold its reply
        Timeout,           // no answer within the read or connect time-out
        ClosedGracefully,  // the server closed the control connection in an orderly way
        Connection,        // name resolution, connect, reset or another socket fault
        Tls,               // handshake or TLS record fault
        CertificateRefused,
        Aborted,           // Abort or the data callback ended the transfer
        Protocol           // a reply that is not FTP
    };
    EFtpClientError(TKind Kind, const QString& Message, int Code = 0, const QByteArray& ReplyText = {});
    TKind Kind() const { return m_Kind; }
    int Code() const { return m_Code; }
    const QByteArray& ReplyText() const { return m_ReplyText; }

private:
    TKind m_Kind;
    int m_Code;
    QByteArray m_ReplyText;
};

enum class TFtpTlsMode { None, Explicit, Implicit };
// A tunnel every connection (control and passive data) goes through.
enum class TFtpProxyKind { None, Socks4, Socks4A, Socks5, HttpTunnel };
enum class TFtpDataMode { Pasv, Epsv, Port, Eprt };

// What the client tells about its work while it runs (OnStatus).
enum class TFtpStatus {
    Progress,  // its own steps: connecting, connected, a transfer begun and ended, disconnected
    Tls,       // the TLS layer: handshake begun and finished, alerts sent and received
    Error,     // a failure of its own (no refusing reply of the server), told just before it raises
    Callback,  // an exception out of the caller's data or certificate callback, told before it goes on
    TlsSession,             // the server handed out a TLS session, kept for the data connections
    TlsCertificateRequest   // the server asked for a client certificate during a handshake
};

struct TFtpClientOptions {
    QString Host;
    uint16_t Port = 21;
    bool IPv4Only = false;
    bool IPv6Only = false;  // ignored with IPv4Only
    int ConnectTimeoutMs = 20000;
    int ReadTimeoutMs = 60000;
    TFtpTlsMode TlsMode = TFtpTlsMode::None;
    QByteArray AuthCommand = "AUTH TLS";  // or "AUTH SSL"
    QString CAFile;                       // trusted in addition to the system's authorities
    QString ClientCertificateFile;        // PEM; with ClientKeyFile, presented when asked
    QString ClientKeyFile;
    QByteArray ClientKeyPassword;         // pass phrase of an encrypted key
    // Through a tunnel, Host and Port name the server as the proxy is asked to reach it. Data
    // connections are then passive only.
    TFtpProxyKind ProxyKind = TFtpProxyKind::None;
    QString ProxyHost;
    uint16_t ProxyPort = 0;
    QByteArray ProxyUser;
    QByteArray ProxyPassword;  // HTTP: without one no authentication is offered
};

// What a transfer has seen; filled while it runs, so that a caller still has it when it raises.
struct TFtpTransferInfo {
    int64_t AnnouncedSize = -1;  // "(n bytes)" of the preliminary reply
    int64_t Bytes = 0;           // bytes moved over the data connection
    bool DataClosedByServer = false;
    TFtpReply FinalReply;
};

class TFtpClient {
public:
    // Receives every command sent (masked) and every reply line received.
    std::function<void(bool Sent, const QByteArray& Line)> OnLog;
    // A server certificate the trusted authorities do not vouch for: true accepts it.
    std::function<bool(X509* Certificate, const QString& SHA1, const QString& VerifyText)> OnCertificate;
    // Status texts (TFtpStatus), on the thread that drives the client. Must not raise.
    std::function<void(TFtpStatus Kind, const QString& Text)> OnStatus;

    // For a download: the next chunk; false stops the transfer (as Abort does).
    using TSink = std::function<bool(const char* Data, size_t Size)>;
    // For an upload: fills at most Size bytes and returns how many (0 at the end, -1 stops).
    using TSource = std::function<int64_t(char* Data, size_t Size)>;

    explicit TFtpClient(TFtpClientOptions Options);
    ~TFtpClient();
    TFtpClient(const TFtpClient&) = delete;
    TFtpClient& operator=(const TFtpClient&) = delete;

    // Connects, makes the implicit TLS handshake when asked, reads the greeting and, for explicit
    // TLS, sends the AUTH command and makes the handshake. Returns the greeting.
    TFtpReply Connect();
    // Sends "QUIT" when connected (its failure ignored) and closes everything.
    void Disconnect();
    // Closes everything without a word to the server.
    void Close();
    bool Connected() const;
    bool TlsActive() const;

    // "USER"/"PASS" (and "ACCT" when asked); raises on refusal.
    void Login(const QByteArray& User, const QByteArray& Password, const QByteArray& Account = {});
    // "PBSZ 0" then "PROT P" (Private) or "PROT C".
    void SetProtection(bool Private);
    bool DataProtected() const { return m_ProtectData; }

    // Sends one command and returns its reply, whatever the code.
    TFtpReply SendCommand(const QByteArray& Command);
    // Sends one command; raises of kind Reply unless the reply's code is in Accepted (any
    // positive reply below 400 when Accepted is empty).
    TFtpReply Command(const QByteArray& Command, std::initializer_list<int> Accepted = {});

    // A data command ("RETR x", "LIST", "MLSD", "NLST"...) whose bytes go to Sink.
    TFtpReply Download(const QByteArray& Command, const TSink& Sink, int64_t RestOffset = 0,
                       TFtpTransferInfo* Info = nullptr);
    // A data command ("STOR x", "APPE x") whose bytes come from Source.
    TFtpReply Upload(const QByteArray& Command, const TSource& Source, int64_t RestOffset = 0,
                     TFtpTransferInfo* Info = nullptr);

    // From any thread: ends a running transfer by closing its data socket.
    void Abort();

    void SetDataMode(TFtpDataMode Mode) { m_DataMode = Mode; }
    TFtpDataMode DataMode() const { return m_DataMode; }
    void SetReadTimeout(int Milliseconds) { m_ReadTimeoutMs = Milliseconds; }
    int ReadTimeout() const { return m_ReadTimeoutMs; }
    void SetConnectTimeout(int Milliseconds) { m_Options.ConnectTimeoutMs = Milliseconds; }
    // The peer address of the control connection ("127.0.0.1", "::1").
    QByteArray PeerAddress() const;
    // The server certificate's SHA-1 fingerprint; empty without TLS.
    QString ServerCertificateSHA1() const;
    // Whether the last protected data connection resumed the control connection's session.
    bool LastDataSessionReused() const { return m_LastDataReused; }

    class TConnection;

    // A connection to Options' proxy (kind, host, port, user, password, connect time-out) that
    // it has joined to Host:Port; the socket, which the caller closes. Raises EFtpClientError.
    // Other protocols' connections go through proxies with it too.
    static int OpenProxyTunnel(const TFtpClientOptions& Options, const QByteArray& Host, uint16_t Port);

private:
    // Runs one public operation; a failure of the outermost one is told to OnStatus first.
    template <typename F>
    auto Reported(F&& Work) -> decltype(Work());
    void Status(TFtpStatus Kind, const QString& Text);
    static void TlsInfo(const SSL* Ssl, int Where, int Value);
    static int CertificateRequested(SSL* Ssl, void*);
    TFtpReply DoConnect();
    void DoLogin(const QByteArray& User, const QByteArray& Password, const QByteArray& Account);
    TFtpReply DoCommand(const QByteArray& Command, std::initializer_list<int> Accepted);
    TFtpReply DoSendCommand(const QByteArray& Command);
    TFtpReply DoDownload(const QByteArray& Command, const TSink& Sink, int64_t RestOffset, TFtpTransferInfo* Info);
    TFtpReply DoUpload(const QByteArray& Command, const TSource& Source, int64_t RestOffset, TFtpTransferInfo* Info);
    int m_Depth = 0;  // public operations running on the driving thread
    TFtpReply ReadReply();
    void SendLine(const QByteArray& Line);
    void DiscardLateReply();
    void StartTls();
    // A connection to the proxy that it has joined to Host:Port; the socket. Raises EFtpClientError.
    int OpenTunnel(const QByteArray& Host, uint16_t Port);
    std::unique_ptr<TConnection> OpenData(const QByteArray& Command, int64_t RestOffset, TFtpTransferInfo& Info,
                                          TFtpReply& Preliminary);
    TFtpReply FinishTransfer(std::unique_ptr<TConnection> Data, TFtpTransferInfo& Info, bool Aborted,
                             const TFtpReply& Preliminary);
    void SetDataConnection(TConnection* Connection);

    TFtpClientOptions m_Options;
    std::atomic<int> m_ReadTimeoutMs;
    TFtpDataMode m_DataMode = TFtpDataMode::Pasv;
    bool m_ProtectData = false;
    bool m_LateReplyPending = false;
    bool m_LastDataReused = false;
    SSL_CTX* m_Context = nullptr;
    // Sessions the server has handed out, newest last; a TLS 1.3 ticket serves one resumption.
    QList<SSL_SESSION*> m_Sessions;
    static int RememberSession(SSL* Ssl, SSL_SESSION* Session);
    SSL_SESSION* TakeSession();
    void ForgetSessions();
    std::unique_ptr<TConnection> m_Control;
    QByteArray m_Buffer;  // bytes read from the control connection past the last line
    std::mutex m_AbortLock;
    TConnection* m_Data = nullptr;  // under m_AbortLock
    int m_ListenFd = -1;            // under m_AbortLock
    std::atomic<bool> m_AbortRequested{false};
};
