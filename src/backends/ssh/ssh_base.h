// TdmSyncFTP_SSHBase: what the SFTP back-end and the SSH shell back-end share. The check of the
// server's host key against the fingerprints accepted for that server (asking the user where
// someone can answer), absolute server paths and their escaping for a Unix shell, the SSH session itself (options,
// algorithm choice, log-on with its fall-backs), reading a command's output from a session channel
// with an idle time-out, running one command line in an open shell (with the scp source and sink
// exchanges), and the direct listing: "ls" run on the server and read by the Unix listing parser.
//
// Thread safety: an object and its sessions belong to one thread. The accepted-host list is shared
// by all threads and held under a lock; the live-object counters are atomic.
//
// Failure contract: back-end operations raise the EZQFTPError family; a refused host key raises
// Exception "ERROR: SSH Server unknown - run manually to verify server"; time-outs with RaiseOnTimeout
// raise Exception "SSH Timeout Exceeded (<n>s)"; scp protocol faults raise EZQFTPError.
#pragma once

#include "traversal/ftp_backend.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

struct ssh_session_struct;
struct ssh_channel_struct;
struct ssh_key_struct;

// The refusal of a host key nobody accepted.
extern const QString SSHServerUnknownMessage;

// Everything one SSH connection needs besides the host-key check.
struct TSshConnectionParams {
    QByteArray Host;
    QByteArray User;
    QByteArray Password;
    int32_t Port = 22;
    uint32_t TimeoutMs = 20000;
    int32_t AuthTypes = 4;  // 2 public key, 4 password, 16 keyboard-interactive
    QByteArray PrivateKeyFile;  // with PrivateKeyPassword; empty: no key
    QByteArray PrivateKeyPassword;
    int32_t CompressionLevel = 0;
    // Algorithm lists in libssh's names; empty keeps the library's choice.
    QByteArray Ciphers, Macs, KeyExchanges, HostKeyTypes;
    // A proxy the connection goes through (1 HTTP tunnel, 2 SOCKS 4, 3 SOCKS 5; 0 direct).
    int32_t ProxyType = 0;
    QByteArray ProxyHost, ProxyUser, ProxyPassword;
    int32_t ProxyPort = 0;
    bool AllowIPv6 = true;
};

// The libssh algorithm lists a profile's SSH option bits allow. Algorithms the bits cannot name
// (ed25519 and ECDSA keys, curve25519, ECDH and SHA-2 key exchanges, AEAD ciphers, SHA-512 and etm
// MACs) always stay enabled. Names the library lacks are reported through Skipped, once each.
struct TSshAlgorithmLists {
    QByteArray Ciphers, Macs, KeyExchanges, HostKeyTypes;
    QStringList Skipped;
};
TSshAlgorithmLists SshAlgorithmsFromOptions(const TSSHOptions& Options);

class TdmSyncFTP_SSHBase : public TdmSyncFTP_Base {
public:
    ~TdmSyncFTP_SSHBase() override;

    QString fptocheck;
    // The same key as OpenSSH shows it ("SHA256:" and base64), for a person to compare.
    QString fptocheckSHA256;
    QString lastokkey;
    QString lastokhost;  // the server lastokkey was accepted for, as KnownServerKey gives it
    bool KeyIsOK = false;
    // What the shell wrote to standard error since the current command was sent.
    QByteArray StdErrData;
    // Why the last ReceiveOutput ended.
    enum class TReceiveEnd { Data, Prompt, TimedOut, Closed, Aborted };
    TReceiveEnd LastReceiveEnd = TReceiveEnd::Data;
    std::atomic<bool> Aborting{false};
    bool SSHDirectFailed = false;
    QByteArray ShellPrompt;
    int32_t SBBDMNumber = 0;
    bool GotLoginError = false;
    // The open shell channel (shell back-end) and its session; nullptr while none.
    ssh_session_struct* ShellSession = nullptr;
    ssh_channel_struct* ShellChannel = nullptr;
    // The command connection of the SFTP back-end runs commands through this; set by it.
    TSshConnectionParams CommandParams;
    QString ServerSoftware;
    // The name of the temporary listing file of the last direct listing.
    QByteArray LastTempListingName;

    bool FTPShouldDeleteIncompleteUploads() override { return true; }

    // The host-key decision for the fingerprint of the key the server Host:Port presented (the
    // host as the profile names it): "KnownSSHHosts" trusts a key only for the host and port it was
    // accepted for (known_servers.h). Returns when it is accepted, raises SSHServerUnknownMessage
    // otherwise.
    void SSHClientKeyValidate(const QString& Fingerprint, const QString& Host, int Port);
    // Forgets every accepted host key of every server, here and in the settings.
    static void ResetKnownSSHHosts();
    // The colon-separated SHA-1 of the server's host key of Session (59 characters).
    static QString HostKeyFingerprint(ssh_session_struct* Session);
    // The SHA-256 of the same key in OpenSSH's form, as "ssh-keygen -l" prints it.
    static QString HostKeySHA256(ssh_session_struct* Session);

    // The full server path of Name (the current folder for an empty one); with Escape as one
    // shell word (ShellWord).
    QByteArray MakeFullPath(const QByteArray& Name, bool Escape) const;
    // Text as one word of a POSIX shell: in single quotes, a "'" written as '\'' and every other
    // byte as it is; with KeepStar a "*" stands outside the quotes (a pattern for ls). A byte below
    // 0x20 or 0x7F raises EZQFTPError "Control character in name: " + Text.
    static QByteArray ShellEscape(const QByteArray& Text, bool KeepStar = false);
    // A path as one shell word that no command takes for an option: a relative path that begins
    // with "-" gets "./" in front. Raises as ShellEscape.
    static QByteArray ShellWord(const QByteArray& Path, bool KeepStar = false);

    // Takes the client key of the certificate store's entry named by Settings.CertificateName
    // into Params (with public-key log-on added to its types), logging the files used; a name the
    // store does not hold is logged unless it is "none". AskPassword: an empty pass phrase without
    // the "no password needed" flag is asked for on the GUI thread.
    void TakeClientKey(const TFTPSettings& Settings, TSshConnectionParams& Params, bool AskPassword);

    // Opens, checks and logs on one SSH session; raises EZQFTPError (a refused log-on sets
    // GotLoginError) or the host-key refusal.
    ssh_session_struct* OpenSession(const TSshConnectionParams& Params);
    static void CloseSession(ssh_session_struct*& Session);

    // Log-on attempts with the fall-backs of a refused log-on: Open is called with the types of
    // each attempt and raises on failure.
    void ConnectWithAttempts(TSshConnectionParams& Params, const std::function<void(const TSshConnectionParams&)>& Open);

    void ReceiveOutput(uint32_t Timeout, bool RaiseOnTimeout, bool ReportProgress, bool StopAtFirstData,
                       QByteArray& Output);
    // Why an exchange of What ended without the reply it needs (Reply, what came instead): the
    // reply's own text, else the shell's standard error, else how the wait ended. Never empty.
    QString ExchangeFailureText(const QString& What, const QByteArray& Reply, uint32_t Timeout) const;
    void RunCommand(const QByteArray& Cmd, uint32_t Timeout, bool RaiseOnTimeout, const QByteArray& StdInText,
                    QIODevice* SourceStream, QIODevice* TargetStream, bool ReportProgress, bool FlushPromptFirst,
                    QByteArray& Output);
    // One command on a connection of its own (the SFTP back-end's command connection): standard
    // output and standard error together until the channel closes.
    QByteArray ExecuteCommand(const QByteArray& Cmd);
    bool DirectListing(const QByteArray& ASpecifier, bool ToTempFile, bool Recursive);

    // The walker shows listing progress while this is set.
    bool ShowingListingProgress = false;
    // Names and listings are UTF-8 on the server.
    bool UTF8Names = true;
    // The status line of a keyboard-interactive log-on.
    QString KeyboardAuthText = QStringLiteral("SSH Client Authentication (Keyboard)");

protected:
    TdmSyncFTP_SSHBase() = default;
    // Whether a shell session is open.
    bool ShellOpen() const { return ShellChannel != nullptr; }
    uint32_t SocketTimeout = 20000;
    void SendRaw(const QByteArray& Data);
    // Writes to the protocol log with the date and time in front.
    static void Log(const QString& Text);
    void Status(const QString& Text);
    // The walker's run log, when open.
    static void RunLogLine(const QString& Text);
};

// The host and port of a server given as "host:port" or "[v6 address]:port" (as a URL names it):
// true with Host and Port set when it brings a port; false with Host the server (brackets of an
// IPv6 address removed) and Port untouched otherwise.
bool SplitServerPort(const QByteArray& Server, QByteArray& Host, int32_t& Port);

// The size announced by an scp file header line "C<mode> <size> <name>"; nullopt when the line is
// no such header or the size is not a decimal number.
std::optional<int64_t> ParseScpFileHeader(const QByteArray& Line);

// Algorithms the profile cannot name, logged once per process.
void LogSkippedSshAlgorithms(const QStringList& Skipped);
// The libssh error of Session as text.
QString SshErrorText(ssh_session_struct* Session);
