/*
 * Drives a Unix account by typing command lines into one interactive SSH shell and judging each
 * reply by its text. FTPSetParameters gathers the connection settings, FTPConnect opens session,
 * terminal and shell and gives the shell a fixed prompt marker; the file operations then go
 * through Command to RunCommand of the base class. Operations that should print nothing treat
 * printed text as their error. File contents travel by scp or as base64 text, as UseSCP chooses,
 * and the terminal mode set in FTPConnect must fit that choice. A failed upload replaces the
 * shell, because unread data could otherwise be taken for commands.
 */
#include "backends/ssh/ssh_shell_backend.h"

#include "backends/local_download.h"
#include "foundation/basics.h"
#include "foundation/config_locations.h"
#include "remote/client_certificates.h"
#include "foundation/date_time.h"
#include "foundation/protocol_log.h"
#include "profile/sync_profile_base.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include <libssh/libssh.h>

std::atomic<int32_t> TdmSyncFTP_SSH::LiveObjects{0};

namespace {

// Source bytes per upload command. 2048 bytes become 683 groups of 4, so 2732 base64 characters on
// one line without a break; a Linux terminal in line mode takes at most 4096 bytes per line, so a
// larger chunk has to stay below that limit.
constexpr int64_t Base64Chunk = 2048;

QByteArray Trimmed(const QByteArray& Text) {
    qsizetype first = 0, last = Text.size();
    while (first < last && (Text[first] == ' ' || Text[first] == '\r' || Text[first] == '\n' || Text[first] == '\t')) ++first;
    // Stops at first, so text of nothing but blanks gives an empty result and not a negative
    // length.
    while (last > first &&
           (Text[last - 1] == ' ' || Text[last - 1] == '\r' || Text[last - 1] == '\n' || Text[last - 1] == '\t'))
        --last;
    return Text.mid(first, last - first);
}

}  // namespace

// Strict because a command's error message arrives on the same stream as the data: a blank or a
// colon in it makes the result nullopt, and FTPGet then reports the text as the error. Empty text
// is valid and gives zero bytes, so an empty file is not an error. Example: "QUI=" and a line
// break clean to 4 characters with one pad and decode to "AB".
std::optional<QByteArray> DecodeBase64Strictly(const QByteArray& Text) {
    QByteArray clean;
    clean.reserve(Text.size());
    for (const char c : Text) {
        // The base64 command wraps its lines, and the terminal may send each line end as CR LF.
        if (c == '\r' || c == '\n') continue;
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '/' || c == '=';
        if (!ok) return std::nullopt;
        clean += c;
    }
    if (clean.size() % 4 != 0) return std::nullopt;
    // "=" only as the padding at the very end.
    const qsizetype pad = clean.endsWith("==") ? 2 : clean.endsWith('=') ? 1 : 0;
    // Looks for a "=" in front of the padding. "QQ==QQ==" has pad 2 and size 8; its first "=" is
    // at 2, below 6, so it is refused.
    if (clean.indexOf('=') >= 0 && clean.indexOf('=') < clean.size() - pad) return std::nullopt;
    // Without the abort option Qt skips bad characters and returns whatever remains.
    const auto result = QByteArray::fromBase64Encoding(clean, QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return std::nullopt;
    return result.decoded;
}

TdmSyncFTP_SSH::TdmSyncFTP_SSH(bool AUseSCP) : UseSCP(AUseSCP) {
    // A count of the objects alive at this moment, not a unique id: 1 means that no other one
    // existed. FTPConnect shows its status line only for number 1.
    SBBDMNumber = ++LiveObjects;
    UTF8Names = true;
    KeyboardAuthText = QStringLiteral("SSH Client Authentication (Keyboard)");
}

TdmSyncFTP_SSH::~TdmSyncFTP_SSH() {
    --LiveObjects;
    CloseShell();
}

// The list is created at the first call and stays owned by this object; callers must not delete
// it.
TFTPListItems* TdmSyncFTP_SSH::FTPDirectoryListing() {
    if (!DirectoryListing) DirectoryListing.emplace();
    return &*DirectoryListing;
}

// Opens no connection: the values collected in Params are used by the next FTPConnect.
void TdmSyncFTP_SSH::FTPSetParameters(const QByteArray&, const QByteArray& _server, const QByteArray& _user,
                                      const QByteArray& _password, const QByteArray&, uint32_t _timeout,
                                      const TFTPSettings& Settings, bool, bool& ForceUTCAlways) {
    // The SFTP back-end's set-up, on a shell session that always speaks UTF-8.
    FTPSettings = Settings;
    Aborting = false;
    ForceUTCAlways = false;
    Host = _server;
    Username = _user;
    Password = _password;
    // Starts from the defaults, since the algorithm and proxy blocks below fill their fields only
    // under conditions and values of an earlier call would otherwise remain.
    Params = TSshConnectionParams();
    Params.User = _user;
    Params.Password = _password;
    // Must come before SplitServerPort, which leaves the port untouched when the server text
    // brings none. With 22 here, "host:2222" ends as 2222 and "host" stays at 22.
    Params.Port = Settings.FTPPort > 0 ? Settings.FTPPort : 22;
    // A URL's "host:port" brings its own port.
    SplitServerPort(_server, Params.Host, Params.Port);
    Params.TimeoutMs = _timeout;
    Params.AuthTypes = Settings.SSHAuth;
    Params.AllowIPv6 = !(Settings.FTPFlags & 0x8000);
    SocketTimeout = _timeout;
    if (tSyncProfileBase* profile = theProfile()) {
        const TSSHOptions& o = profile->SSHOpt;
        // One zero set among the four leaves all lists empty, which keeps the library's own
        // choice, and the compression level at 0.
        if (o.KeyExchangeAlgorithms && o.MACAlgorithms && o.PublicKeyAlgorithms && o.EncryptionAlgorithms) {
            Params.CompressionLevel = o.CompressionLevel;
            const TSshAlgorithmLists lists = SshAlgorithmsFromOptions(o);
            LogSkippedSshAlgorithms(lists.Skipped);
            Params.Ciphers = lists.Ciphers;
            Params.Macs = lists.Macs;
            Params.KeyExchanges = lists.KeyExchanges;
            Params.HostKeyTypes = lists.HostKeyTypes;
        }
    }
    if (Settings.ProxyType >= 1 && Settings.ProxyType <= 3 && !Settings.ProxyHost.isEmpty()) {
        Params.ProxyType = Settings.ProxyType;
        Params.ProxyHost = Settings.ProxyHost;
        Params.ProxyPort = Settings.ProxyPort;
        Params.ProxyUser = Settings.ProxyUser;
        Params.ProxyPassword = Settings.ProxyPassword;
    }
    TakeClientKey(Settings, Params, false);
    // Has to follow TakeClientKey, which may add public-key log-on: password is the fall-back only
    // when there is still no type at all.
    if (Params.AuthTypes == 0) Params.AuthTypes = 4;
}

// The channel goes before the session it belongs to. The prompt is cleared as well, because a new
// shell does not print the marker until FTPConnect has set it. Without an open channel the first
// part is skipped, so repeated calls are allowed.
void TdmSyncFTP_SSH::CloseShell() {
    if (ShellChannel) {
        ssh_channel_close(ShellChannel);
        ssh_channel_free(ShellChannel);
        ShellChannel = nullptr;
    }
    CloseSession(ShellSession);
    ShellPrompt.clear();
}

QByteArray TdmSyncFTP_SSH::Command(const QByteArray& Cmd, const QByteArray& StdInText, QIODevice* Source,
                                   QIODevice* Target, bool ReportProgress) {
    QByteArray output;
    RunCommand(Cmd, SocketTimeout, false, StdInText, Source, Target, ReportProgress, true, output);
    return output;
}

// Exit codes are not looked at, so a command passed here must be silent on success and print
// something on failure. That is why the composed lines in FTPDelete and FTPRename use echo for
// their error cases. Trimming keeps a bare line break from counting as an error.
void TdmSyncFTP_SSH::SimpleCommand(const QByteArray& Cmd) {
    const QByteArray output = Trimmed(Command(Cmd));
    if (!output.isEmpty()) throw EZQFTPError(QString::fromUtf8(output));
}

void TdmSyncFTP_SSH::FTPConnect(uint32_t ConnectTimeout, bool, bool) {
    Aborting = false;
    MightBeConnected = false;
    CloseShell();
    const uint32_t savedTimeout = SocketTimeout;
    SocketTimeout = ConnectTimeout;
    // Puts SocketTimeout back on every way out, also when the log-on or a set-up command raises.
    struct TRestore {
        uint32_t& target;
        uint32_t value;
        ~TRestore() { target = value; }
    } restore{SocketTimeout, savedTimeout};

    // A copy, so that the connect time-out does not replace the one stored in Params.
    TSshConnectionParams params = Params;
    params.TimeoutMs = ConnectTimeout;
    ConnectWithAttempts(params, [this](const TSshConnectionParams& p) {
        ShellSession = OpenSession(p);
        // The terminal must be requested before the shell, which is started inside it. The stty
        // commands below and the end-of-input bytes of the base64 upload work only on a terminal.
        ShellChannel = ssh_channel_new(ShellSession);
        // A terminal without features: no colours, no bracketed paste, no cursor movement.
        if (!ShellChannel || ssh_channel_open_session(ShellChannel) != SSH_OK ||
            ssh_channel_request_pty_size(ShellChannel, "dumb", 512, 24) != SSH_OK ||
            ssh_channel_request_shell(ShellChannel) != SSH_OK) {
            const QString text = SshErrorText(ShellSession);
            CloseShell();
            throw EZQFTPError(text);
        }
        // Takes in what the server prints at log-on, before the marker exists. Raising on time-out
        // is off, so a silent server is no failure.
        ReceiveOutput(1000, false, false, false, Greeting);
    });
    // Keeps the log-on types as the attempts left them, so a later reconnect begins with these.
    Params.AuthTypes = params.AuthTypes;

    // The reading side and PS1 must hold the same marker, or the end of a reply is not recognised.
    ShellPrompt = PromptMarker;
    QByteArray output;
    const auto setup = [&](const QByteArray& command) {
        RunCommand(command, ConnectTimeout, false, QByteArray(), nullptr, nullptr, false, false, output);
    };
    setup(QByteArray("PS1=") + PromptMarker);
    // Bash runs PROMPT_COMMAND before each prompt; it could print extra text or set PS1 anew.
    setup("unset PROMPT_COMMAND");
    // Without line editing every byte is read as the terminal receives it, so an end-of-input
    // byte sent right behind a command reaches that command.
    setup("set +o emacs +o vi");
    // scp needs raw mode, as its binary data may hold bytes the terminal would act on or change.
    // The base64 way must stay in line mode, where the terminal turns byte 0x04 into end of input.
    // Echo is off in both, or sent text would come back as output.
    setup(UseSCP ? "stty raw -echo" : "stty -echo");
    setup("locale");
    setup("export LC_ALL=en_GB.UTF-8");
    // Looks for the shell's complaint about the export just made, so it has to stand before the
    // next setup call, which uses the same buffer.
    const bool localeMissing = output.contains("cannot") || output.contains("setlocale");
    setup("export LANG=en_GB.UTF-8");
    setup("export LOCALE=UTF-8");
    setup("locale");
    // ls quotes names on a terminal, and shows non-ASCII bytes as "?" in a locale it lacks.
    setup("export QUOTING_STYLE=literal");
    if (localeMissing) setup("export LC_ALL=C.UTF-8");

    if (SBBDMNumber == 1) Status(QStringLiteral("SSH connected to ") + ServerSoftware);
    Log(QStringLiteral("SSH connected to ") + ServerSoftware);
    const auto text = [](const char* s) { return s ? QString::fromLatin1(s) : QString(); };
    Log(QStringLiteral(" SSH EncryptionAlgorithmClientToServer:") + text(ssh_get_cipher_out(ShellSession)) +
        QStringLiteral(" EncryptionAlgorithmServerToClient:") + text(ssh_get_cipher_in(ShellSession)) +
        QStringLiteral(" MacAlgorithmClientToServer:") + text(ssh_get_hmac_out(ShellSession)) +
        QStringLiteral(" MacAlgorithmServerToClient:") + text(ssh_get_hmac_in(ShellSession)) +
        QStringLiteral(" CompressionLevel:") + QString::number(Params.CompressionLevel));
    if (IsGuiThread && SBBDMNumber == 1 && theProfile())
        RunLogLine(QStringLiteral("SSH Encryption Algorithms used:") + text(ssh_get_cipher_out(ShellSession)) + u'/' +
                   text(ssh_get_cipher_in(ShellSession)) + u'/' + text(ssh_get_hmac_out(ShellSession)) + u'/' +
                   text(ssh_get_hmac_in(ShellSession)) + QStringLiteral("\r\nSSH CompressionLevel:") +
                   QString::number(Params.CompressionLevel));
    // A new shell starts in the log-on folder, so the next FTPChangeDir must send its cd even for
    // an unchanged path.
    FTPCurrentDirSetOnServer = false;
    MightBeConnected = true;
}

void TdmSyncFTP_SSH::FTPDisconnect() {
    MightBeConnected = false;
    CloseShell();
}

void TdmSyncFTP_SSH::FTPReconnect() {
    FTPDisconnect();
    FTPConnect(SocketTimeout, true, false);
}

bool TdmSyncFTP_SSH::FTPConnected() {
    return ShellChannel && ssh_channel_is_open(ShellChannel) && !ssh_channel_is_eof(ShellChannel);
}

QByteArray TdmSyncFTP_SSH::FTPRetrieveCurrentDir() { return Trimmed(Command("pwd")); }

void TdmSyncFTP_SSH::FTPChangeDir(const QByteArray& AFolder) {
    Aborting = false;
    // Unescaped, because this form is compared with and stored in FTPCurrentDir; quoting is added
    // only for the command line. The stored folder changes only after cd has printed nothing.
    const QByteArray path = MakeFullPath(AFolder, false);
    if (FTPCurrentDirSetOnServer && FTPCurrentDir == path) return;
    const QByteArray output = Trimmed(Command("cd -- " + ShellWord(path)));
    if (!output.isEmpty()) throw EZQFTPError(QString::fromUtf8(output));
    Command("pwd");
    FTPCurrentDir = path;
    FTPCurrentDirSetOnServer = true;
}

void TdmSyncFTP_SSH::FTPListDirectory(const QByteArray& ASpecifier, uint32_t, bool, bool, bool PrepareRecursive) {
    if (!DirectListing(ASpecifier, false, PrepareRecursive))
        throw EZQFTPError(QStringLiteral("Cannot list directory ") + QString::fromUtf8(FTPCurrentDir));
}

// Every command below takes its names after "--" and each name as one quoted word.
// A write-protected file is removed without the question rm would ask on a terminal; a missing
// one is still an error.
void TdmSyncFTP_SSH::FTPDelete(const QByteArray& AFileName) {
    const QByteArray path = MakeFullPath(AFileName, true);
    // The -e test follows links and is false for a link whose target is missing, so -L is needed
    // to find such a link.
    SimpleCommand("if [ -e " + path + " ] || [ -L " + path + " ]; then rm -f -- " + path +
                  "; else echo rm: cannot remove " + path + ": No such file or directory; fi");
}

void TdmSyncFTP_SSH::FTPMakeDir(const QByteArray& AFolderName) {
    SimpleCommand("mkdir -- " + MakeFullPath(AFolderName, true));
}

void TdmSyncFTP_SSH::FTPRemoveDir(const QByteArray& AFolderName) {
    SimpleCommand("rmdir -- " + MakeFullPath(AFolderName, true));
}

void TdmSyncFTP_SSH::FTPRename(const QByteArray& AFromFileName, const QByteArray& AToFileName, const TFileTime*,
                               const TFileTime*) {
    const QByteArray from = MakeFullPath(AFromFileName, true);
    const QByteArray to = MakeFullPath(AToFileName, true);
    // mv would replace an existing target; a rename never does.
    SimpleCommand("if [ -e " + to + " ] || [ -L " + to + " ]; then echo File exists: " + to + "; else mv -- " + from +
                  " " + to + "; fi");
}

// The server's mv over the old file: the name never stands empty, as a replacement upload needs.
bool TdmSyncFTP_SSH::FTPRenameReplacing(const QByteArray& AFromFileName, const QByteArray& AToFileName) {
    SimpleCommand("mv -f -- " + MakeFullPath(AFromFileName, true) + " " + MakeFullPath(AToFileName, true));
    return true;
}

// The mode comes as octal digits: "644" is read in base 8 and returned as 420. An error message
// does not parse as a number and gives -1.
int TdmSyncFTP_SSH::FTPFileMode(const QByteArray& AFileName) {
    const QByteArray output = Trimmed(Command("stat -c %a -- " + MakeFullPath(AFileName, true)));
    bool ok = false;
    const int mode = output.toInt(&ok, 8);
    return ok && mode >= 0 && mode <= 07777 ? mode : -1;
}

// The mask drops the file-type bits, so 0100644 is sent as 644. A refusal is logged and returned
// as false, not raised.
bool TdmSyncFTP_SSH::FTPSetFileMode(const QByteArray& AFileName, int Mode) {
    const QByteArray output =
        Trimmed(Command("chmod " + QByteArray::number(Mode & 07777, 8) + " -- " + MakeFullPath(AFileName, true)));
    if (output.isEmpty()) return true;
    Log(QStringLiteral("Setting the mode of ") + QString::fromUtf8(AFileName) + QStringLiteral(" failed: ") +
        QString::fromUtf8(output));
    return false;
}

// Both ways collect the whole content in memory before the first write to ADest, so memory use
// grows with the file size.
void TdmSyncFTP_SSH::FTPGet(const QByteArray& ASourceFile, QIODevice& ADest, bool) {
    const QByteArray path = MakeFullPath(ASourceFile, true);
    if (UseSCP) {
        // Received into a buffer first: a failed exchange leaves the target untouched.
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        Command("scp -fq " + path, QByteArray(), nullptr, &buffer, true);
        if (ADest.write(data) != data.size()) throw EZQFTPError(ADest.errorString());
        return;
    }
    const QByteArray output = Command("base64 -- " + path, QByteArray(), nullptr, nullptr, true);
    const std::optional<QByteArray> data = DecodeBase64Strictly(output);
    if (!data) throw EZQFTPError(QStringLiteral("Get error: ") + QString::fromUtf8(Trimmed(output)));
    if (ADest.write(*data) != data->size()) throw EZQFTPError(ADest.errorString());
    NotifyFTPWork(data->size(), 0, true);
}

void TdmSyncFTP_SSH::FTPGet(const QByteArray& ASourceFile, const QString& ADestFile, bool, bool AResume) {
    QFile file;
    QString error;
    if (!OpenLocalDownload(file, ADestFile, AResume, error))
        throw EZQFTPAccessDenied(QStringLiteral("Cannot open ") + ADestFile + QStringLiteral(": ") + error);
    FTPGet(ASourceFile, file, AResume);
    // QFile buffers its writes, so a full disk may show only here.
    if (!file.flush()) throw EZQFTPError(file.errorString());
}

void TdmSyncFTP_SSH::FTPPut(QIODevice& ASource, const TFileTime*, const TFileTime*, const QByteArray& ADestFile,
                            int64_t SourceSize, int64_t, TDateTime*) {
    // Made absolute before any transfer, so it still names the same file after a reconnect, when
    // the new shell stands in another folder.
    const QByteArray path = MakeFullPath(ADestFile, true);
    if (SourceSize == 0) {
        SimpleCommand("touch -- " + path);
        return;
    }
    if (UseSCP) {
        const QByteArray name = ADestFile.mid(ADestFile.lastIndexOf('/') + 1);
        if (name.contains('\n') || name.contains('\r'))
            throw EZQFTPError(QStringLiteral("Control character in name: ") + QString::fromUtf8(ADestFile));
        // The scp header line, such as "C0644 5 a.txt", announces the exact number of content
        // bytes that follow. It holds the bare name; the folder is given in the command.
        const QByteArray header = "C0644 " + QByteArray::number(SourceSize) + " " + name + "\n";
        const QByteArray folder = MakeFullPath(ADestFile, false);
        // The last slash is kept, so "/a/b.txt" gives "/a/" and "/b.txt" gives "/" instead of an
        // empty folder.
        const QByteArray command = "scp -qt " + ShellWord(folder.left(folder.lastIndexOf('/') + 1)) + "\n";
        QByteArray output;
        try {
            output = Command(command, header, &ASource, nullptr, true);
        } catch (const EZQFTPCanceled&) {
            // The remote scp may still be waiting for content and would swallow the next command,
            // hence a new shell before the error goes on.
            FTPReconnect();
            throw;
        } catch (const EZQFTPError&) {
            FTPReconnect();
            throw;
        }
        // scp puts a byte 1 or 2 in front of an error text; the leading control bytes are removed
        // to leave the readable message.
        if (!output.isEmpty()) {
            FTPReconnect();
            while (!output.isEmpty() && uint8_t(output.at(0)) < 32) output.remove(0, 1);
            throw EZQFTPError(QStringLiteral("Put error: ") + QString::fromUtf8(output));
        }
        return;
    }

    // Rounded up: 2048 bytes make 1 chunk, 2049 make 2.
    const int64_t chunks = (SourceSize + Base64Chunk - 1) / Base64Chunk;
    int restarts = 0;
    for (int64_t i = 0; i < chunks; ++i) {
        if (Aborting) throw EZQFTPCanceled(QStringLiteral("Operation Canceled"));
        // The position is computed from the chunk number, which lets a restart begin at 0 again;
        // the source must therefore be seekable.
        if (!ASource.seek(i * Base64Chunk))
            throw EZQFTPAccessDenied(QStringLiteral("CANNOT OPEN SOURCE FILE: ") + ASource.errorString());
        const QByteArray chunk = ASource.read(Base64Chunk);
        if (chunk.isEmpty() && i * Base64Chunk < SourceSize)
            throw EZQFTPAccessDenied(QStringLiteral("CANNOT OPEN SOURCE FILE: ") + ASource.errorString());
        // The text has no line end, so the first 0x04 only hands the pending line to base64; the
        // second, on an empty line, is the end of input.
        const QByteArray text = chunk.toBase64() + "\x04\x04";
        // The first chunk creates or empties the file with ">", later ones append, so chunks must
        // be sent strictly in order.
        const QByteArray command = (i == 0 ? "base64 -d >" : "base64 -d >>") + path + "\n";
        const QByteArray output = Trimmed(Command(command, text));
        if (output.contains("invalid input")) {
            // The part written so far cannot be trusted: the whole file again, from its first chunk.
            if (++restarts > 3) throw EZQFTPError(QStringLiteral("Put error: ") + QString::fromUtf8(output));
            FTPReconnect();
            // The loop's increment makes this 0, so the next command uses ">" and discards the
            // damaged content. Three restarts are allowed; the fourth bad reply raises.
            i = -1;
            continue;
        }
        if (!output.isEmpty()) {
            // The chunk's text may have reached the shell itself: a fresh session for what follows.
            try {
                FTPReconnect();
            } catch (const std::exception& e) {
                // Logged and not raised, so that the caller gets the upload's own error below.
                Log(QStringLiteral(" SSH reconnect after a failed upload: ") + ExceptionMessage(e));
            }
            throw EZQFTPError(QStringLiteral("Put error: ") + QString::fromUtf8(output));
        }
        if (Aborting) throw EZQFTPCanceled(QStringLiteral("Operation Canceled"));
        if (chunks > 1) NotifyFTPWork(i + 1 == chunks ? SourceSize : i * Base64Chunk, 0, true);
        if (OnChunkSent) OnChunkSent(int(i));
    }
    // Catches an abort set by a callback after the last chunk, which the checks inside the loop no
    // longer see.
    if (Aborting) throw EZQFTPCanceled(QStringLiteral("Operation Canceled"));
}

void TdmSyncFTP_SSH::FTPPut(const QString& ASourceFile, const TFileTime* timestamp, const TFileTime* creationtimestamp,
                            const QByteArray& ADestFile, int64_t SourceSize, int64_t AAppend,
                            TDateTime* UploadedTimestamp) {
    QFile file(ASourceFile);
    if (!file.open(QIODevice::ReadOnly))
        throw EZQFTPAccessDenied(QStringLiteral("CANNOT OPEN SOURCE FILE: ") + file.errorString());
    FTPPut(file, timestamp, creationtimestamp, ADestFile, SourceSize, AAppend, UploadedTimestamp);
}

bool TdmSyncFTP_SSH::FTPSetTimestamp(const QByteArray& aFileName, TFileTime timestamp, TFileTime) {
    const TDateTime when = FileTimeToDateTimeSafe(timestamp);
    int year, month, day, hour, minute, second, msec;
    DecodeDate(when, year, month, day);
    DecodeTime(when, hour, minute, second, msec);
    // The form touch -t expects: 5 March 2024 07:08:09 becomes "202403050708.09". Milliseconds are
    // dropped.
    const QString stamp = QString::asprintf("%04d%02d%02d%02d%02d.%02d", year, month, day, hour, minute, second);
    SimpleCommand("touch -t " + stamp.toLatin1() + " -- " + MakeFullPath(aFileName, true));
    return true;
}
