/*
 * Supplies what the SFTP and shell back-ends share: opening and authenticating a session, judging
 * the host key, quoting paths, running commands and scp transfers on a shell channel, and listing
 * a folder with ls. ConnectWithAttempts calls the caller's opener and changes the log-on type
 * after a refusal; OpenSession connects, has the host key judged and then logs on. RunCommand is
 * built on SendRaw and ReceiveOutput, which share ShellChannel, ShellPrompt, LastReceiveEnd and
 * Aborting, so one exchange has to reach the prompt before the next one starts. DirectListing runs
 * over that shell or over ExecuteCommand's own session. The accepted host keys are one
 * process-wide text behind a lock.
 */
#include "backends/ssh/ssh_base.h"

#include "backends/ftp/ftp_client.h"
#include "foundation/basics.h"
#include "foundation/config_locations.h"
#include "foundation/question_host.h"
#include "remote/client_certificates.h"
#include "foundation/file_name_cleaning.h"
#include "foundation/message_helpers.h"
#include "foundation/path_utils.h"
#include "foundation/protocol_log.h"
#include "foundation/settings_store.h"
#include "foundation/zq_thread.h"
#include "platform/registry_store.h"
#include "traversal/ftp_folder_traverse.h"
#include "traversal/known_servers.h"

#include <QBuffer>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QThread>

#include <libssh/libssh.h>

#include <arpa/inet.h>
#include <chrono>
#include <netdb.h>
#include <unistd.h>
#include <netinet/in.h>
#include <mutex>

// Serves both as the exception text and as the walker's not-started message, so a refused key
// reads the same in either place.
const QString SSHServerUnknownMessage = QStringLiteral("ERROR: SSH Server unknown - run manually to verify server");

namespace {

// Name and section under which the accepted host keys are read and written back as one text.
const QString KnownHostsName = QStringLiteral("KnownSSHHosts");
const QString KnownHostsSection = QStringLiteral("Main");
// Prefix and suffix frame the names DirectListing gives its temporary files. IsLeftoverListingName
// recognizes files of earlier runs by them, so changing either one leaves older files standing in
// the listings.
const QByteArray TempListingPrefix = "__qarn_temp_listing_temp";
const QByteArray TempListingSuffix = ".$0$";
// How long the first reply of a program the shell starts may take to come on a busy server.
constexpr uint32_t kProgramStartMs = 120000;
// The mark a shell prints before it starts an scp source, and the shell text that prints it.
constexpr char kScpStartMark[] = "QvScpSourceStarts";
// The shell drops the empty quote pair and prints the mark in one piece, while a terminal's echo
// of the command line still shows the quotes and so does not match kScpStartMark.
constexpr char kScpStartMarkCommand[] = "QvScp''SourceStarts";

// The accepted host keys of the process, "," before each, and whether they were loaded.
std::timed_mutex gKnownLock;
// This text and the flag below are read and changed with gKnownLock held.
QString gKnownHosts;
// Tells an empty list from one that was not read yet; without it an empty list would be read again
// at each check.
bool gKnownLoaded = false;

// The settings write under the lock may hand a box to the GUI thread and wait; the GUI thread
// therefore serves its hand-over queue while it waits for the lock.
std::unique_lock<std::timed_mutex> LockKnownHosts() {
    std::unique_lock lock(gKnownLock, std::defer_lock);
    if (!IsGuiThread) {
        lock.lock();
        return lock;
    }
    while (!lock.try_lock_for(std::chrono::milliseconds(5))) CheckSynchronizeQueue(0);
    // Handed to the caller still locked: the lock lasts as long as the caller's variable.
    return lock;
}

// Reads the host keys an installer stored for the whole machine, first asking for the length and
// then for the data. A missing key, a missing value or a failed read gives an empty text, which
// the caller takes as nothing to add.
QString MachineInstallerHosts() {
    HKEY key = 0;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SettingsRegKey().toLatin1(), 0, KEY_READ, &key) != 0) return QString();
    QString result;
    uint32_t type = 0, length = 0;
    const QByteArray name = "KnownSSHHostsFromInstaller";
    if (RegQueryValueExA(key, name, &type, nullptr, &length) == 0 && length > 0) {
        QByteArray data(int(length), '\0');
        if (RegQueryValueExA(key, name, &type, reinterpret_cast<uint8_t*>(data.data()), &length) == 0) {
            // The second query may report a shorter length than the first, and the stored text may
            // count its closing NUL. Both are cut off, so no NUL gets into the joined list.
            data.truncate(int(length));
            while (data.endsWith('\0')) data.chop(1);
            result = QString::fromLatin1(data);
        }
    }
    RegCloseKey(key);
    return result;
}

QString SshBaseStamp() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")); }

// DirectListing puts a dot between the time stamp and the random number, so the part between
// prefix and suffix must hold one. A name of just prefix and suffix has an empty middle and is not
// taken for a leftover.
bool IsLeftoverListingName(const QByteArray& Name) {
    if (!Name.startsWith(TempListingPrefix) || !Name.endsWith(TempListingSuffix)) return false;
    const QByteArray middle = Name.mid(TempListingPrefix.size(), Name.size() - TempListingPrefix.size() - TempListingSuffix.size());
    return middle.contains('.');
}

}  // namespace

// Takes the size from the header line of an scp source: in "C0644 1234 my file.txt" it is the text
// between the first two spaces, 1234. Later spaces belong to the name and do not matter. A line of
// another form gives no value, which the caller reports as a failed transfer.
std::optional<int64_t> ParseScpFileHeader(const QByteArray& Line) {
    if (!Line.startsWith('C')) return std::nullopt;
    const qsizetype first = Line.indexOf(' ');
    if (first < 0) return std::nullopt;
    const qsizetype second = Line.indexOf(' ', first + 1);
    if (second < 0) return std::nullopt;
    const QByteArray number = Line.mid(first + 1, second - first - 1);
    // Up to 18 digits fit into 64 bits whatever they are, so the conversion below cannot overflow;
    // 19 digits could.
    if (number.isEmpty() || number.size() > 18) return std::nullopt;
    // Digits alone are accepted, because the conversion would also take a sign, and "-5" must not
    // become a size.
    for (const char c : number)
        if (c < '0' || c > '9') return std::nullopt;
    return number.toLongLong();
}

// The library keeps just the last error in the session. The text must therefore be taken before
// the session is freed and before a further call replaces it; without a session a general text is
// returned.
QString SshErrorText(ssh_session_struct* Session) {
    const char* text = Session ? ssh_get_error(Session) : nullptr;
    return text ? QString::fromUtf8(text) : QStringLiteral("SSH error");
}

// Reports a name once per process. The set of names is shared by all threads and has a lock of its
// own, since several connections can be prepared at the same time.
void LogSkippedSshAlgorithms(const QStringList& Skipped) {
    static std::mutex lock;
    static QSet<QString> logged;
    std::lock_guard guard(lock);
    for (const QString& name : Skipped) {
        if (logged.contains(name)) continue;
        logged.insert(name);
        if (ThreadLogActive())
            ThreadLog.Writeln(SshBaseStamp() + QStringLiteral(" SSH algorithm not available, skipped: ") + name);
    }
}

// Turns the option bit masks into the comma-separated lists libssh takes. Bit n selects entry n of
// the table, so an entry's position is its meaning: inserting, removing or moving one changes what
// stored options select. The fixed algorithms stand first in each list, and SSH prefers the
// client's earlier names, so the selected ones serve as additions for servers that know none of
// the fixed ones.
TSshAlgorithmLists SshAlgorithmsFromOptions(const TSSHOptions& Options) {
    TSshAlgorithmLists lists;
    // Per bit: the libssh name, or empty with the display name when the library has none.
    struct TBit {
        const char* Name;
        const char* Display;
    };
    // The index is the bit number: a mask of 0x10020 has bits 5 and 16 set and adds aes256-cbc and
    // aes128-ctr. A set bit 1 adds nothing to the list and puts BLOWFISH into Skipped.
    static const TBit ciphers[] = {
        {"3des-cbc", ""}, {"", "BLOWFISH"}, {"", "TWOFISH256"}, {"", "TWOFISH192"}, {"", "TWOFISH128"},
        {"aes256-cbc", ""}, {"aes192-cbc", ""}, {"aes128-cbc", ""}, {"", "SERPENT256"}, {"", "SERPENT192"},
        {"", "SERPENT128"}, {"", "ARCFOUR"}, {"", "IDEA"}, {"", "CAST128"}, {"", "NONE"}, {"", "DES"},
        {"aes128-ctr", ""}, {"aes192-ctr", ""}, {"aes256-ctr", ""}, {"", "3DES_CTR"}, {"", "BLOWFISH_CTR"},
        {"", "TWOFISH128_CTR"}, {"", "TWOFISH192_CTR"}, {"", "TWOFISH256_CTR"}, {"", "SERPENT128_CTR"},
        {"", "SERPENT192_CTR"}, {"", "SERPENT256_CTR"}, {"", "IDEA_CTR"}, {"", "CAST128_CTR"}, {"", "ARCFOUR128"},
        {"", "ARCFOUR256"}};
    // The one RSA bit stands for three signature names with the SHA-2 ones first, so an RSA key is
    // proved with SHA-1 only when the server offers nothing better.
    static const TBit hostKeys[] = {{"", "DSS"},          {"rsa-sha2-512,rsa-sha2-256,ssh-rsa", ""},
                                    {"", "X509_SIGN_RSA"}, {"", "X509_SIGN_DSS"},
                                    {"", "SPKI_SIGN_RSA"}, {"", "SPKI_SIGN_DSS"},
                                    {"", "PGP_SIGN_RSA"},  {"", "PGP_SIGN_DSS"}};
    static const TBit macs[] = {{"hmac-sha1", ""},       {"", "HMAC_SHA1_96"},   {"", "HMAC_MD5"},
                                {"", "HMAC_MD5_96"},     {"", "NONE"},           {"", "HMAC_RIPEMD160"},
                                {"", "HMAC_RIPEMD"},     {"", "HMAC_RIPEMD_OPENSSH"}, {"hmac-sha2-256", ""},
                                {"", "HMAC_SHA256_96"},  {"", "UMAC32"},         {"", "UMAC64"},
                                {"", "UMAC96"},          {"", "UMAC128"}};
    // Entries with two empty texts hold the place of their bit, so the later bits keep their
    // numbers. Such a bit adds nothing and is not reported as skipped.
    static const TBit kex[] = {{"", ""},
                               {"diffie-hellman-group1-sha1", ""},
                               {"diffie-hellman-group14-sha1", ""},
                               {"diffie-hellman-group-exchange-sha256", ""},
                               {"", "RSA1024_SHA1"},
                               {"", "RSA2048_SHA256"},
                               {"", ""},
                               {"", ""}};
    // Starts from the fixed list and puts a comma before each name it adds, so the fixed list must
    // not be empty. Names without a library counterpart gather in Skipped over all four calls.
    const auto build = [&lists](const TBit* bits, int count, uint32_t mask, int first, const QByteArray& always) {
        QByteArray list = always;
        for (int n = first; n < count; ++n) {
            if (!(mask & (1u << n))) continue;
            if (bits[n].Name[0]) {
                list += ',';
                list += bits[n].Name;
            } else if (bits[n].Display[0]) {
                lists.Skipped << QString::fromLatin1(bits[n].Display);
            }
        }
        return list;
    };
    // The count given to build must match the length of its table, because bits[n] is read up to
    // it without a further check.
    lists.Ciphers = build(ciphers, 31, uint32_t(Options.EncryptionAlgorithms), 0,
                          "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes128-gcm@openssh.com");
    lists.HostKeyTypes = build(hostKeys, 8, Options.PublicKeyAlgorithms, 0,
                               "ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256");
    lists.Macs = build(macs, 14, uint32_t(Options.MACAlgorithms), 0,
                       "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha1-etm@openssh.com,"
                       "hmac-sha2-512");
    // Starts at bit 1, so bit 0 of the key exchange mask has no effect.
    lists.KeyExchanges =
        build(kex, 8, Options.KeyExchangeAlgorithms, 1,
              "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,"
              "ecdh-sha2-nistp521,diffie-hellman-group18-sha512,diffie-hellman-group16-sha512,"
              "diffie-hellman-group14-sha256");
    return lists;
}

// The channel lives inside ShellSession and has to be freed first; once the session is gone the
// channel pointer may no longer be used.
TdmSyncFTP_SSHBase::~TdmSyncFTP_SSHBase() {
    if (ShellChannel) {
        ssh_channel_close(ShellChannel);
        ssh_channel_free(ShellChannel);
        ShellChannel = nullptr;
    }
    CloseSession(ShellSession);
}

// Writes to the log of the calling thread, if it has one. A text that already begins with a blank
// gets no second one behind the time stamp.
void TdmSyncFTP_SSHBase::Log(const QString& Text) {
    if (!ThreadLogActive()) return;
    ThreadLog.Writeln(SshBaseStamp() + (Text.startsWith(u' ') ? Text : QStringLiteral(" ") + Text));
}

// Goes to the run's log file of the calling thread, which is another target than Log; without such
// a file the line is dropped.
void TdmSyncFTP_SSHBase::RunLogLine(const QString& Text) {
    if (ThreadRunLogFile) ThreadRunLogFile->Writeln(Text);
}

void TdmSyncFTP_SSHBase::Status(const QString& Text) { NotifyFTPStatus(Text, true); }

// ---- Host keys.

namespace {

// The hash of the server's host key of Session; empty when it cannot be taken.
QByteArray hostKeyHash(ssh_session_struct* Session, ssh_publickey_hash_type Type) {
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(Session, &key) != SSH_OK || !key) return QByteArray();
    unsigned char* hash = nullptr;
    size_t length = 0;
    QByteArray result;
    if (ssh_get_publickey_hash(key, Type, &hash, &length) == 0) {
        // The hash is memory of the library: it is copied here and then released with the
        // library's own function.
        result = QByteArray(reinterpret_cast<const char*>(hash), int(length));
        ssh_clean_pubkey_hash(&hash);
    }
    ssh_key_free(key);
    return result;
}

}  // namespace

// The SHA-1 hash as hex pairs with colons, 59 characters for its 20 bytes. The accepted list is
// compared in this form, so a change here would make the stored keys unknown. A key that cannot be
// read gives an empty text, which SSHClientKeyValidate refuses.
QString TdmSyncFTP_SSHBase::HostKeyFingerprint(ssh_session_struct* Session) {
    return QString::fromLatin1(hostKeyHash(Session, SSH_PUBLICKEY_HASH_SHA1).toHex(':'));
}

// The same key in Base64 without padding: 32 bytes give 44 characters, of which the closing "=" is
// dropped. This form is shown in the question and in the accept hint; the comparison uses the
// SHA-1 form.
QString TdmSyncFTP_SSHBase::HostKeySHA256(ssh_session_struct* Session) {
    const QByteArray hash = hostKeyHash(Session, SSH_PUBLICKEY_HASH_SHA256);
    if (hash.isEmpty()) return QString();
    QByteArray base64 = hash.toBase64();
    while (base64.endsWith('=')) base64.chop(1);
    return QStringLiteral("SHA256:") + QString::fromLatin1(base64);
}

// Returns when the key is accepted and throws when it is not. It tries the key this object
// accepted last, then the process-wide list, then a question if somebody can answer one.
// fptocheckSHA256 must be set before the call, because the question and the hint show it.
void TdmSyncFTP_SSHBase::SSHClientKeyValidate(const QString& Fingerprint, const QString& Host, int Port) {
    fptocheck = Fingerprint;
    KeyIsOK = false;
    const QString server = KnownServerKey(TKnownServerKind::HostKey, Host, Port);
    // Without a host nothing can be bound to it: such a key is never trusted.
    const bool checkable = !Fingerprint.isEmpty() && !Host.trimmed().isEmpty();
    // Key and server must both match, since the object may connect to another server later. A
    // match saves the lock, the list and the question on a reconnect.
    if (checkable && Fingerprint == lastokkey && server == lastokhost) {
        KeyIsOK = true;
    } else if (checkable) {
        TKnownServerLookup known;
        {
            auto lock = LockKnownHosts();
            // The first check of the process loads the list. The installer's keys are joined to it
            // in memory and reach the settings with the next write of the list.
            if (!gKnownLoaded) {
                gKnownHosts = ReadSetting(KnownHostsName, KnownHostsSection);
                const QString installer = MachineInstallerHosts();
                if (!installer.isEmpty()) gKnownHosts += u',' + installer;
                gKnownLoaded = true;
            }
            // The lookup may bind the key by itself and say so in BoundNow. The list is then saved
            // under the same lock, so no other thread can change it between lookup and write.
            known = LookUpKnownServer(gKnownHosts, server, Fingerprint);
            if (known.BoundNow) WriteSetting(KnownHostsName, gKnownHosts, KnownHostsSection);
        }
        if (known.BoundNow) {
            const QString line = KnownServerBoundLine(TKnownServerKind::HostKey, Fingerprint, Host, Port);
            RunLogLine(line);
            Log(line);
        }
        KeyIsOK = known.Accepted;
        tZQFTPFolderTraverse* walker = OwningWalker();
        // An unattended run has nobody to answer, and a thread that is neither the GUI thread nor
        // one of the program's own ZQ threads does not ask either. There an unknown key stays
        // refused.
        const bool canAsk = !(walker && walker->RunUnattended()) && (IsGuiThread || CurrentZQThread != nullptr);
        if (!KeyIsOK && canAsk) {
            // The key as OpenSSH prints it ("ssh-keygen -l"), then the form the accepted list keeps.
            const QString question = QStringLiteral("Please verify the SSH public key fingerprint. Is it correct?\r\n\r\n") +
                                     (fptocheckSHA256.isEmpty() ? QString() : fptocheckSHA256 + QStringLiteral("\r\n")) +
                                     Fingerprint;
            // The question is asked without the lock, because an answer may take minutes and other
            // connections need the list meanwhile. The lock is then taken anew, and the key is
            // added to the list as it stands by then.
            if (GetDecision(question, false, false, true, -1)) {
                auto lock = LockKnownHosts();
                AddKnownServer(gKnownHosts, server, Fingerprint);
                WriteSetting(KnownHostsName, gKnownHosts, KnownHostsSection);
                KeyIsOK = true;
            }
        }
        if (KeyIsOK) {
            // Stored for both ways of acceptance, list and question, so that the quick test above
            // finds the pair next time.
            lastokkey = Fingerprint;
            lastokhost = server;
        }
    }
    if (!KeyIsOK) {
        // The run tells how to accept the key where no question can be answered.
        if (tZQFTPFolderTraverse* walker = OwningWalker()) {
            // The message is set for each refusal, the hint only when there are both a fingerprint
            // and a host, since without them no entry for the list can be named.
            walker->SetNotStartedMsg(SSHServerUnknownMessage);
            if (checkable)
                walker->SetAcceptHint(
                    KnownServerAcceptHint(TKnownServerKind::HostKey, Host, Port, Fingerprint, fptocheckSHA256));
        }
        throw Exception(SSHServerUnknownMessage);
    }
    if (SBBDMNumber == 1) {
        Status(QStringLiteral("SSH Client Key Validate."));
        RunLogLine(QStringLiteral("SSH Client Key Validatation."));
        Log(QStringLiteral("SSH Client Key Validatation."));
    }
}

void TdmSyncFTP_SSHBase::ResetKnownSSHHosts() {
    auto lock = LockKnownHosts();
    gKnownHosts.clear();
    // Counts as loaded from now on, so the next check does not bring the installer's keys back.
    gKnownLoaded = true;
    WriteSetting(KnownHostsName, gKnownHosts, KnownHostsSection);
}

// ---- Paths.

QByteArray TdmSyncFTP_SSHBase::ShellEscape(const QByteArray& Text, bool KeepStar) {
    // Puts the text into single quotes, inside which a POSIX shell interprets nothing. The text
    // it's becomes 'it'\''s'; with KeepStar a*b becomes 'a'*'b', so the star still works as a
    // pattern while its surroundings stay literal.
    QByteArray result;
    result.reserve(Text.size() + 8);
    // Tells whether the result at this point stands inside a quoted part; the quote is opened only
    // when a character needs it.
    bool open = false;
    for (const char ch : Text) {
        // Through unsigned, because the bytes of non-ASCII UTF-8 letters may be negative as char
        // and would then count as control characters.
        const auto c = static_cast<unsigned char>(ch);
        // Refused even though quotes would keep them literal: the command travels as typed input
        // of a shell, where a line feed ends the line and other control characters can act as keys
        // of the terminal.
        if (c < 0x20 || c == 0x7F)
            throw EZQFTPError(QStringLiteral("Control character in name: ") + QString::fromUtf8(Text));
        if (KeepStar && ch == '*') {
            // A pattern's star stands outside the quotes, where the shell expands it.
            if (open) result += '\'';
            open = false;
            result += '*';
            continue;
        }
        if (!open) result += '\'';
        open = true;
        // A quote ends the quoted part, stands escaped by itself and opens the next part.
        if (ch == '\'') result += "'\\''";
        else result += ch;
    }
    if (open) result += '\'';
    // An empty text is still one (empty) word.
    if (result.isEmpty()) result = "''";
    return result;
}

// Makes one shell word from a path: -x becomes './-x', which names the same file.
QByteArray TdmSyncFTP_SSHBase::ShellWord(const QByteArray& Path, bool KeepStar) {
    // A relative name that begins with "-" would be taken for an option by any command.
    return ShellEscape(Path.startsWith('-') ? "./" + Path : Path, KeepStar);
}

// Resolves Name against the current folder. An empty name means the folder itself, and a name with
// a leading slash is taken as it stands. The root is a case of its own, so that "a" becomes "/a"
// and not "//a". Escape is for paths that go into a shell command; FTPGet and FTPDelete take the
// plain form.
QByteArray TdmSyncFTP_SSHBase::MakeFullPath(const QByteArray& Name, bool Escape) const {
    QByteArray path;
    if (Name.isEmpty())
        path = FTPCurrentDir;
    else if (Name.startsWith('/'))
        path = Name;
    else if (FTPCurrentDir == "/")
        path = "/" + Name;
    else
        path = NormalizePathA(FTPCurrentDir + "/" + Name, '/');
    return Escape ? ShellWord(path) : path;
}

// Returns true only when a port was found; otherwise Port keeps the caller's value, so a default
// has to be set before. "srv:2222" gives srv and 2222, "[::1]:22" gives ::1 and 22, while "::1"
// stays whole and returns false.
bool SplitServerPort(const QByteArray& Server, QByteArray& Host, int32_t& Port) {
    Host = Server;
    const qsizetype colon = Server.lastIndexOf(':');
    // A bare IPv6 address has more than one colon and no port; a bracketed one may have one.
    const bool bracketed = Server.startsWith('[');
    if (colon > 0 && (Server.count(':') == 1 || (bracketed && Server.at(colon - 1) == ']'))) {
        bool ok = false;
        const int port = Server.mid(colon + 1).toInt(&ok);
        // Port 0, a number such as 70000 and text that is no number are refused. Port then stays
        // untouched.
        if (!ok || port <= 0 || port > 65535) {
            if (bracketed && Host.endsWith(']')) Host = Host.mid(1, Host.size() - 2);
            return false;
        }
        Host = Server.left(colon);
        Port = port;
        if (Host.startsWith('[') && Host.endsWith(']')) Host = Host.mid(1, Host.size() - 2);
        return true;
    }
    // A bracketed address without a port: the brackets are notation and not part of the address to
    // connect to.
    if (bracketed && Host.endsWith(']')) Host = Host.mid(1, Host.size() - 2);
    return false;
}

// ---- The client key.

void TdmSyncFTP_SSHBase::TakeClientKey(const TFTPSettings& Settings, TSshConnectionParams& Params, bool AskPassword) {
    // Looks up the named certificate and puts its private key and password into Params. Without a
    // name, or when the name is not in the list, Params stays as it is and the log-on uses the
    // other types.
    if (Settings.CertificateName.isEmpty()) return;
    const QString name = QString::fromUtf8(Settings.CertificateName);
    QString certFile, keyFile;
    if (FindClientCertificate(ClientCertificates, name, &certFile, &keyFile) == 0) {
        // These two words stand for no certificate and are no reason for a line in the run log.
        if (name.compare(QLatin1String("none"), Qt::CaseInsensitive) != 0 &&
            name.compare(QLatin1String("keine"), Qt::CaseInsensitive) != 0)
            RunLogLine(QStringLiteral("Client certificate \"") + name + QStringLiteral("\" not found in certificate list."));
        return;
    }
    QString password = QString::fromUtf8(Settings.CertificatePassword);
    // The password is asked for only if the caller allows it, none is stored, flag 0x4 is not set
    // and this is the GUI thread. The answer goes into Params and leaves Settings unchanged.
    // InputPasswordMode is on for this one dialog and has to be off again for the next.
    if (AskPassword && password.isEmpty() && !(Settings.FTPFlags & 0x4) && IsGuiThread) {
        InputPasswordMode = true;
        QuestionHost().InputDialog(QStringLiteral("Please enter the certificate password"), 255, password);
        InputPasswordMode = false;
    }
    // The entry may hold environment variables, so both names are expanded before they are logged,
    // tested and used.
    certFile = ExpandEnvVars(certFile);
    keyFile = ExpandEnvVars(keyFile);
    RunLogLine(QStringLiteral("Using client certificate \"") + name + QStringLiteral("\" with ") + certFile +
               QStringLiteral(" and ") + keyFile);
    // A missing file is reported here and stops nothing: loading the key then fails in
    // OpenSession, which goes on with the other log-on types.
    for (const QString& file : {certFile, keyFile})
        if (!file.isEmpty() && !QFileInfo::exists(file))
            RunLogLine(QStringLiteral("File ") + file + QStringLiteral(" does not exist."));
    // The settings window takes the private key as the entry's first file; the public key is
    // part of what the private key file holds.
    Params.PrivateKeyFile = QFile::encodeName(ClientPrivateKeyFile(certFile, keyFile));
    Params.PrivateKeyPassword = password.toUtf8();
    // Added to the mask rather than replacing it, so the other types remain for a server that
    // refuses the key.
    Params.AuthTypes |= 2;
}

// ---- Sessions.

void TdmSyncFTP_SSHBase::CloseSession(ssh_session_struct*& Session) {
    // Sets the caller's pointer to null, so a second call does nothing and destructor and guards
    // can use it without a test. Channels of the session have to be freed before.
    if (!Session) return;
    if (ssh_is_connected(Session)) ssh_disconnect(Session);
    ssh_free(Session);
    Session = nullptr;
}

// Opens one session up to the finished log-on. The caller owns the result and ends it with
// CloseSession. The order matters: options before ssh_connect, the host key check after it, and
// the log-on only once the key is accepted, so that no password reaches a server with a refused
// key.
ssh_session_struct* TdmSyncFTP_SSHBase::OpenSession(const TSshConnectionParams& Params) {
    ssh_session session = ssh_new();
    if (!session) throw EZQFTPError(QStringLiteral("Cannot create an SSH session"));
    // Closes the session on the way out of a failed step, so the throws below need no cleanup of
    // their own for it.
    struct TGuard {
        ssh_session& s;
        bool keep = false;
        ~TGuard() {
            if (!keep) CloseSession(s);
        }
    } guard{session};
    const int port = Params.Port > 0 ? Params.Port : 22;
    // The library takes whole seconds. The lower bound of 1000 ms keeps a small value from
    // becoming 0: 500 gives 1, and 2500 gives 2.
    const long seconds = long(std::max<uint32_t>(Params.TimeoutMs, 1000) / 1000);
    // Switches off the reading of OpenSSH configuration files, which could otherwise change host,
    // port or algorithms behind the values of Params.
    int processConfig = 0;
    ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &processConfig);
    QByteArray host = Params.Host;
    // With a proxy the name is handed on unresolved, as the proxy does the connecting. If the
    // lookup here finds nothing, the name itself goes to the library. The key check further down
    // takes Params.Host, so an accepted key stays bound to the name and not to the address.
    if (!Params.AllowIPv6 && Params.ProxyType == 0) {
        // IPv4 only: the name is resolved here to an IPv4 address.
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(Params.Host.constData(), nullptr, &hints, &found) == 0 && found) {
            char text[INET_ADDRSTRLEN] = {};
            if (inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text))
                host = text;
            freeaddrinfo(found);
        }
    }
    ssh_options_set(session, SSH_OPTIONS_HOST, host.constData());
    ssh_options_set(session, SSH_OPTIONS_PORT, &port);
    if (!Params.User.isEmpty()) ssh_options_set(session, SSH_OPTIONS_USER, Params.User.constData());
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &seconds);
    // Keys are judged by this program's own list, never by a known-hosts file.
    ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    // Level 0 leaves the library's own setting; values above 9 are cut to 9, the highest level.
    if (Params.CompressionLevel > 0) {
        const int level = std::min(Params.CompressionLevel, 9);
        ssh_options_set(session, SSH_OPTIONS_COMPRESSION, "yes");
        ssh_options_set(session, SSH_OPTIONS_COMPRESSION_LEVEL, &level);
    }
    // An empty list keeps the library's defaults. A refused list is logged and does not end the
    // connection.
    const auto setList = [&](ssh_options_e option, const QByteArray& list) {
        if (list.isEmpty()) return;
        if (ssh_options_set(session, option, list.constData()) != SSH_OK)
            Log(QStringLiteral(" SSH algorithm list refused: ") + QString::fromLatin1(list));
    };
    // SSH negotiates cipher and MAC for each direction separately, so both directions get the same
    // list.
    setList(SSH_OPTIONS_CIPHERS_C_S, Params.Ciphers);
    setList(SSH_OPTIONS_CIPHERS_S_C, Params.Ciphers);
    setList(SSH_OPTIONS_HMAC_C_S, Params.Macs);
    setList(SSH_OPTIONS_HMAC_S_C, Params.Macs);
    setList(SSH_OPTIONS_KEY_EXCHANGE, Params.KeyExchanges);
    setList(SSH_OPTIONS_HOSTKEYS, Params.HostKeyTypes);
    if (Params.ProxyType >= 1 && Params.ProxyType <= 3) {
        // The proxy is asked for the server by this program itself; the session then runs over that
        // socket, which it closes when it ends.
        TFtpClientOptions proxy;
        // Indexed by ProxyType - 1: 1 is the HTTP tunnel, 2 SOCKS4 and 3 SOCKS5. The range test
        // above keeps the index inside the array.
        static const TFtpProxyKind kinds[] = {TFtpProxyKind::HttpTunnel, TFtpProxyKind::Socks4, TFtpProxyKind::Socks5};
        proxy.ProxyKind = kinds[Params.ProxyType - 1];
        proxy.ProxyHost = QString::fromUtf8(Params.ProxyHost);
        proxy.ProxyPort = uint16_t(Params.ProxyPort);
        proxy.ProxyUser = Params.ProxyUser;
        proxy.ProxyPassword = Params.ProxyPassword;
        proxy.ConnectTimeoutMs = int(std::max<uint32_t>(Params.TimeoutMs, 1000));
        socket_t fd = SSH_INVALID_SOCKET;
        // Whatever the tunnel raises is passed on as EZQFTPError with its text, the kind
        // ConnectWithAttempts lets through unchanged.
        try {
            fd = TFtpClient::OpenProxyTunnel(proxy, Params.Host, uint16_t(port));
        } catch (const std::exception& e) {
            throw EZQFTPError(ExceptionMessage(e));
        }
        // Until the library has taken the socket it belongs to this function, so a refusal has to
        // close it here; the guard knows only the session.
        if (ssh_options_set(session, SSH_OPTIONS_FD, &fd) != SSH_OK) {
            ::close(fd);
            throw EZQFTPError(SshErrorText(session));
        }
    }

    if (ssh_connect(session) != SSH_OK) throw EZQFTPError(SshErrorText(session));
    // Taken before the check, because SSHClientKeyValidate shows it in its question and in the
    // hint.
    fptocheckSHA256 = HostKeySHA256(session);
    SSHClientKeyValidate(HostKeyFingerprint(session), QString::fromUtf8(Params.Host), port);
    if (const char* banner = ssh_get_serverbanner(session)) {
        ServerSoftware = QString::fromLatin1(banner);
        // Keeps everything behind the second dash, further dashes included: "SSH-2.0-srv-1" gives
        // "srv-1".
        if (ServerSoftware.startsWith(QLatin1String("SSH-"))) ServerSoftware = ServerSoftware.section(u'-', 2);
    }

    bool ok = false;
    ssh_key key = nullptr;
    // AuthTypes is a bit mask: 2 is the public key, 16 keyboard-interactive and 4 the password.
    // They are tried in this order until one succeeds. A key file that cannot be loaded counts as
    // a failed type 2 and leaves the others their turn.
    if ((Params.AuthTypes & 2) && !Params.PrivateKeyFile.isEmpty()) {
        const int rc = ssh_pki_import_privkey_file(Params.PrivateKeyFile.constData(),
                                                   Params.PrivateKeyPassword.isEmpty() ? nullptr : Params.PrivateKeyPassword.constData(),
                                                   nullptr, nullptr, &key);
        if (rc != SSH_OK) {
            const QString line = QStringLiteral("Error loading private key ") + QString::fromUtf8(Params.PrivateKeyFile) +
                                 QStringLiteral(": ") + QString::number(rc);
            RunLogLine(line);
            Log(line);
        } else {
            ok = ssh_userauth_publickey(session, nullptr, key) == SSH_AUTH_SUCCESS;
            ssh_key_free(key);
        }
        if (!ok) {
            Status(QStringLiteral("SSH authentication failed, type=2."));
            Log(QStringLiteral("SSH authentication failed, type=2. TRUE"));
        }
    }
    if (!ok && (Params.AuthTypes & 16)) {
        if (SBBDMNumber == 1) {
            Status(KeyboardAuthText);
            Log(KeyboardAuthText);
        }
        int rc = ssh_userauth_kbdint(session, nullptr, nullptr);
        // The server leads this dialog: each SSH_AUTH_INFO brings a set of prompts, possibly an
        // empty one, and each prompt is answered with the password. Ten rounds are the limit, so a
        // server that keeps asking cannot hold the log-on for ever.
        for (int rounds = 0; rc == SSH_AUTH_INFO && rounds < 10; ++rounds) {
            const int prompts = ssh_userauth_kbdint_getnprompts(session);
            for (int i = 0; i < prompts; ++i)
                ssh_userauth_kbdint_setanswer(session, unsigned(i), Params.Password.constData());
            rc = ssh_userauth_kbdint(session, nullptr, nullptr);
        }
        ok = rc == SSH_AUTH_SUCCESS;
        if (!ok) {
            Status(QStringLiteral("SSH authentication failed, type=16."));
            Log(QStringLiteral("SSH authentication failed, type=16. TRUE"));
        }
    }
    if (!ok && (Params.AuthTypes & 4)) {
        ok = ssh_userauth_password(session, nullptr, Params.Password.constData()) == SSH_AUTH_SUCCESS;
        if (!ok) {
            Status(QStringLiteral("SSH authentication failed, type=4."));
            Log(QStringLiteral("SSH authentication failed, type=4. TRUE"));
        }
    }
    if (!ok) {
        // Tells ConnectWithAttempts that the connection stood and only the log-on was refused, the
        // one case in which another attempt with other types makes sense.
        GotLoginError = true;
        const QString line = QStringLiteral("SSH error 114.");
        RunLogLine(line);
        Log(line);
        Status(line);
        throw EZQFTPError(QStringLiteral("Authentication failed: ") + SshErrorText(session));
    }
    if (SBBDMNumber == 1) {
        Status(QStringLiteral("SSH authentication successful."));
        Log(QStringLiteral("SSH authentication successful."));
    }
    // From here the caller owns the session; an exception before this point leaves it to the
    // guard.
    guard.keep = true;
    return session;
}

// Runs Open up to three times and changes the log-on type after a refused log-on. With AuthTypes 6
// the first attempt tries key and password, the second runs with 16 and the third with 4. With 20
// both of those were tried at once, so the first refusal is final. Params is the caller's object,
// so the type that worked stays in it for later sessions.
void TdmSyncFTP_SSHBase::ConnectWithAttempts(TSshConnectionParams& Params,
                                             const std::function<void(const TSshConnectionParams&)>& Open) {
    for (int attempt = 1;; ++attempt) {
        Log(QStringLiteral("SSH Open Attempt: Address=") + QString::fromUtf8(Params.Host) + QStringLiteral(" Username=") +
            QString::fromUtf8(Params.User) + QStringLiteral(" Port=") + QString::number(Params.Port) +
            QStringLiteral(" SocketTimeout=") + QString::number(Params.TimeoutMs) + QStringLiteral(" AuthTypes=") +
            QString::number(Params.AuthTypes) + QStringLiteral(" Attempt ") + QString::number(attempt));
        // Reset for each attempt, or a refusal of the attempt before would make a broken
        // connection look like another refused log-on.
        GotLoginError = false;
        try {
            Open(Params);
            return;
        } catch (const std::exception& e) {
            const QString message = ExceptionMessage(e);
            Log(QStringLiteral("SSH Exception: ") + message);
            // A failure other than a refused log-on is not repeated, as other types would not
            // help. EZQFTPError and its descendants go on as they are, and the rest is wrapped
            // with its text.
            if (!GotLoginError) {
                if (dynamic_cast<const EZQFTPError*>(&e)) throw;
                throw EZQFTPError(message);
            }
            const QString refused = QStringLiteral("Authentication failed, log on refused.");
            if (attempt >= 3) {
                Log(refused);
                throw EZQFTPError(refused);
            }
            if (!(Params.AuthTypes & 16)) {
                Params.AuthTypes = 16;
            } else if (!(Params.AuthTypes & 4)) {
                Params.AuthTypes = 4;
            } else {
                Log(refused);
                throw EZQFTPError(refused);
            }
        }
    }
}

// ---- The shell channel.

void TdmSyncFTP_SSHBase::SendRaw(const QByteArray& Data) {
    if (!ShellChannel) throw EZQFTPNotConnected(QStringLiteral("SSH shell not open"));
    // A shell that ended answers nothing: no command may pass as done there.
    if (ssh_channel_is_closed(ShellChannel) || ssh_channel_is_eof(ShellChannel))
        throw EZQFTPConnClosedGracefully(QStringLiteral("SSH shell session closed"));
    // The library may take only part of the data in one call, for instance when the channel's
    // window is nearly full. The loop goes on behind what was taken until all is sent or an error
    // raises.
    qsizetype done = 0;
    while (done < Data.size()) {
        const int n = ssh_channel_write(ShellChannel, Data.constData() + done, uint32_t(Data.size() - done));
        if (n == SSH_ERROR) throw EZQFTPError(SshErrorText(ShellSession));
        done += n;
    }
}

// Collects the shell's output until the prompt, the end of the channel, the time-out, an abort or,
// with StopAtFirstData, the first data. LastReceiveEnd keeps which of them it was, for
// ExchangeFailureText. Error output is added to StdErrData, which RunCommand clears at the start
// of a command.
void TdmSyncFTP_SSHBase::ReceiveOutput(uint32_t Timeout, bool RaiseOnTimeout, bool ReportProgress,
                                       bool StopAtFirstData, QByteArray& Output) {
    Output.clear();
    // Set before the loop, which an abort already pending skips. Data remains when StopAtFirstData
    // ends the wait.
    LastReceiveEnd = Aborting ? TReceiveEnd::Aborted : TReceiveEnd::Data;
    // The time-out counts from the last data that came (progress), not from the start.
    QElapsedTimer idle;
    idle.start();
    char buffer[65536];
    while (!Aborting) {
        if (uint64_t(idle.elapsed()) > Timeout) {
            LastReceiveEnd = TReceiveEnd::TimedOut;
            const QString text = QStringLiteral("SSH Timeout Exceeded (no data for ") + QString::number(Timeout / 1000) +
                                 QStringLiteral("s)");
            Log(QStringLiteral(" ") + text);
            // Without the exception the caller gets what came so far and can see from
            // LastReceiveEnd that the wait timed out.
            if (!RaiseOnTimeout) break;
            Log(QStringLiteral(" raising exception"));
            throw Exception(text);
        }
        if (!ShellChannel || ssh_channel_is_closed(ShellChannel)) {
            LastReceiveEnd = TReceiveEnd::Closed;
            break;
        }
        // Waits half a second at most, so that an abort and the idle time are looked at even when
        // the server is silent.
        const int ready = ssh_channel_poll_timeout(ShellChannel, 500, 0);
        if (ready == SSH_ERROR) {
            LastReceiveEnd = TReceiveEnd::Closed;
            break;
        }
        if (ready > 0) {
            const int n = ssh_channel_read_nonblocking(ShellChannel, buffer, sizeof buffer, 0);
            if (n > 0) {
                Output.append(buffer, n);
                idle.restart();
                // Counts three bytes for four characters, the ratio of Base64: 4000 characters
                // received are reported as 3000 bytes.
                if (ReportProgress) NotifyFTPWork(Output.size() / 4 * 3, 0, true);
            }
        }
        // Error output has to be read as well: left alone it would use up the channel's window,
        // and the command could stall while writing. It also counts as progress for the time-out.
        const int errReady = ssh_channel_poll(ShellChannel, 1);
        if (errReady > 0) {
            const int n = ssh_channel_read_nonblocking(ShellChannel, buffer, sizeof buffer, 1);
            if (n > 0) {
                StdErrData.append(buffer, n);
                idle.restart();
            }
        }
        if (StopAtFirstData && !Output.isEmpty()) break;
        if (!ShellPrompt.isEmpty() && Output.endsWith(ShellPrompt)) {
            // The prompt ends the reply when it stands at the very end and not directly behind
            // "=", as it does in an echoed assignment of the prompt text.
            if (Output.size() == ShellPrompt.size() || Output.at(Output.size() - ShellPrompt.size() - 1) != '=') {
                LastReceiveEnd = TReceiveEnd::Prompt;
                break;
            }
        }
        // Tested after the reads, so that data arriving together with the end are still taken.
        if (ready == SSH_EOF || ssh_channel_is_eof(ShellChannel)) {
            LastReceiveEnd = TReceiveEnd::Closed;
            break;
        }
    }
    // An abort that came during the last wait outranks the end noted before.
    if (Aborting) LastReceiveEnd = TReceiveEnd::Aborted;
    Log(QStringLiteral(" SSH Result: ") + QString::fromUtf8(Output));
}

// Picks the best explanation at hand: the text of the reply, else the error output, else the way
// the last wait ended. A reply of byte 1 and "scp: a: No such file" becomes What, a colon and that
// text.
QString TdmSyncFTP_SSHBase::ExchangeFailureText(const QString& What, const QByteArray& Reply, uint32_t Timeout) const {
    QByteArray text = Reply;
    // The status byte of the scp protocol and the shell's prompt are no part of a message; a
    // prompt says the command ended.
    while (!text.isEmpty() && uint8_t(text.at(0)) < 32) text.remove(0, 1);
    const bool ended = !ShellPrompt.isEmpty() && text.contains(ShellPrompt);
    if (ended) text.truncate(text.indexOf(ShellPrompt));
    text = text.trimmed();
    if (text.isEmpty()) text = StdErrData.trimmed();
    if (!text.isEmpty()) return What + QStringLiteral(": ") + QString::fromUtf8(text);
    // A prompt found in the reply outranks LastReceiveEnd, which may still say Data when the wait
    // stopped at the block that held the prompt.
    switch (ended ? TReceiveEnd::Prompt : LastReceiveEnd) {
    case TReceiveEnd::TimedOut:
        return What + QStringLiteral(": no answer from the server for ") + QString::number(Timeout / 1000) +
               QStringLiteral(" s");
    case TReceiveEnd::Closed:
        return What + QStringLiteral(": the server closed the SSH session");
    case TReceiveEnd::Aborted:
        return What + QStringLiteral(": canceled");
    case TReceiveEnd::Prompt:
        return What + QStringLiteral(": the server's shell ended the command without a reply");
    case TReceiveEnd::Data:
        break;
    }
    return What + QStringLiteral(": no reply from the server");
}

// Runs one command line on the shell channel and leaves its reply without the prompt in Output.
// "scp -f" receives a file into TargetStream, which must then be given. Another scp command with a
// SourceStream sends that stream, with the scp header line in StdInText. For the rest, StdInText
// and SourceStream are plain input of the command. An empty command does nothing.
void TdmSyncFTP_SSHBase::RunCommand(const QByteArray& Cmd, uint32_t Timeout, bool RaiseOnTimeout,
                                    const QByteArray& StdInText, QIODevice* SourceStream, QIODevice* TargetStream,
                                    bool ReportProgress, bool FlushPromptFirst, QByteArray& Output) {
    Output.clear();
    if (Cmd.isEmpty()) return;
    // Error output collected for an earlier command must not turn up in this one's failure text.
    StdErrData.clear();
    // The empty line makes the shell print its prompt again. What is read up to there is left over
    // from before and would otherwise be taken for the reply to this command.
    if (!ShellPrompt.isEmpty() && FlushPromptFirst) {
        SendRaw("\n");
        QByteArray discarded;
        ReceiveOutput(Timeout, RaiseOnTimeout, false, false, discarded);
    }
    bool scpUpload = Cmd.startsWith("scp ") && !Cmd.startsWith("scp -f");
    // With -f the remote scp is the source and sends; without it the remote side is served as the
    // sink that receives.
    const bool scpDownload = Cmd.startsWith("scp -f");
    // The first reply of an scp exchange comes only once the server started the program, which a
    // busy server may take long for; it still ends at once when the session closes.
    const uint32_t startTimeout = std::max<uint32_t>(Timeout, kProgramStartMs);
    const QString scpWhat = (scpDownload ? QStringLiteral("scp download (") : QStringLiteral("scp upload (")) +
                            QString::fromUtf8(Cmd.trimmed()) + u')';
    // A shell on a raw terminal reads whatever the terminal holds, not only the command's line: the
    // start byte of a download sent right behind the command may be read by the shell itself when
    // both arrive before it reads, and the source then waits for it for ever. The shell prints a
    // mark once it has read the whole line (written so that the command's own text is not the mark);
    // the start byte goes only after the mark came.
    const bool markStart = scpDownload && !ShellPrompt.isEmpty();
    QByteArray command = markStart ? QByteArray("echo ") + kScpStartMarkCommand + "; " + Cmd : Cmd;
    // The shell acts on a line only at its end, so a line feed is added unless the command already
    // ends with a line end or with Ctrl-D.
    if (!(command.endsWith('\x04') || command.endsWith('\n') || command.endsWith('\r'))) command += '\n';
    Log(QStringLiteral(" SSH COMMAND: ") + QString::fromUtf8(command));
    SendRaw(command);

    QByteArray behind;
    QByteArray afterMark;
    if (scpUpload && SourceStream) {
        // The sink announces itself ready, takes the header, takes the data with our status byte,
        // and ends with the end record; each step is acknowledged with one NUL.
        // What came after an acknowledgement (the shell's prompt after the last one).
        const auto expectAck = [&](bool last, bool first) {
            // Takes one acknowledgement: a leading NUL is success, and the other status bytes come
            // with a line of error text. Only for the last one may more text follow, because the
            // scp program has then ended and the shell speaks again.
            QByteArray reply;
            ReceiveOutput(first ? startTimeout : Timeout, false, false, true, reply);
            if (Aborting) throw EZQFTPCanceled(QStringLiteral("Operation Canceled"));
            if (reply.startsWith('\0')) {
                behind = reply.mid(1);
                // The ready and the header's acknowledgement may arrive together.
                if (behind.startsWith('\0')) behind.remove(0, 1);
                // Bytes behind an acknowledgement in mid-transfer are an objection of the sink, so
                // they take the error path even though the first byte was NUL.
                if (behind.isEmpty() || last) return;
            }
            // An error record: its whole line.
            if (!reply.isEmpty() && !reply.contains('\n') && LastReceiveEnd == TReceiveEnd::Data &&
                (ShellPrompt.isEmpty() || !reply.contains(ShellPrompt))) {
                QByteArray more;
                ReceiveOutput(Timeout, false, false, true, more);
                reply += more;
            }
            throw EZQFTPError(ExchangeFailureText(scpWhat, reply, first ? startTimeout : Timeout));
        };
        expectAck(false, true);
        // Here StdInText is the header line with mode, size and name, which the sink accepts only
        // after it announced itself ready.
        if (!StdInText.isEmpty()) {
            Log(QStringLiteral(" SSH StdIn: ") + QString::fromUtf8(StdInText));
            SendRaw(StdInText);
        }
        expectAck(false, false);
        // Sent from the start, whatever the stream's position is. The sink counts bytes and looks
        // for no end mark, so the stream must be as long as the header says.
        SourceStream->seek(0);
        int64_t sent = 0;
        QByteArray block;
        for (;;) {
            if (Aborting) {
                Output.clear();
                throw EZQFTPCanceled(QStringLiteral("Operation Canceled"));
            }
            block = SourceStream->read(0x40000);
            if (block.isEmpty()) break;
            SendRaw(block);
            sent += block.size();
            NotifyFTPWork(sent, 0, true);
        }
        // Our status byte: NUL says that the file was read without an error.
        SendRaw(QByteArray(1, '\0'));
        expectAck(false, false);
        Log(QStringLiteral(" SSH sending end record"));
        SendRaw("E\n");
        expectAck(true, false);
        scpUpload = false;
        // Without a known prompt the rest of the reply is read by the general code at the end of
        // this method.
        if (!ShellPrompt.isEmpty()) {
            // The rest of the reply up to the prompt, which may have come with the last ack.
            Output = behind;
            // The prompt may arrive in pieces, so the blocks are joined until it is complete. An
            // empty block means a time-out or a closed channel and ends the wait.
            while (!Output.endsWith(ShellPrompt) && !Aborting) {
                QByteArray more;
                ReceiveOutput(Timeout, RaiseOnTimeout, false, true, more);
                if (more.isEmpty()) break;
                Output += more;
            }
            while (Output.endsWith(ShellPrompt)) {
                Output.chop(ShellPrompt.size());
                while (Output.endsWith('\r') || Output.endsWith('\n')) Output.chop(1);
            }
            Log(QStringLiteral(" SSH Cleaned Result: ") + QString::fromUtf8(Output));
            return;
        }
    } else {
        if (markStart) {
            // What the shell printed up to the mark's line end is no part of the reply. A prompt
            // before the mark may be one the shell owed from before; past it, the mark must come
            // within the ordinary time-out.
            QByteArray early;
            qsizetype markAt = -1;
            while (!Aborting) {
                // Searched in all that came so far, because the mark or its line end may be split
                // over two blocks.
                markAt = early.indexOf(kScpStartMark);
                if (markAt >= 0 && early.indexOf('\n', markAt) >= 0) break;
                const bool prompted = early.contains(ShellPrompt);
                QByteArray more;
                ReceiveOutput(prompted ? Timeout : startTimeout, false, false, true, more);
                early += more;
                if (more.isEmpty()) {
                    if (Aborting) break;
                    throw EZQFTPError(ExchangeFailureText(scpWhat, early, prompted ? Timeout : startTimeout));
                }
            }
            if (Aborting) throw EZQFTPCanceled(QStringLiteral("Operation Canceled"));
            // Usually empty, since the source sends nothing before it got the start byte.
            afterMark = early.mid(early.indexOf('\n', markAt) + 1);
        }
        // Whatever came after the mark came without the start byte: the program did not start.
        if (scpDownload && afterMark.isEmpty()) {
            // A program that took the shell with it leaves nobody to read the start byte: the
            // failure still names the transfer.
            try {
                SendRaw(QByteArray(1, '\0'));
            } catch (const EZQFTPConnClosedGracefully& e) {
                throw EZQFTPConnClosedGracefully(scpWhat + QStringLiteral(": ") + e.Message());
            }
        }
        if (!StdInText.isEmpty()) {
            Log(QStringLiteral(" SSH StdIn: ") + QString::fromUtf8(StdInText));
            SendRaw(StdInText);
        }
        // For a command other than scp the stream goes straight to its standard input, with no
        // acknowledgements between the blocks.
        if (SourceStream) {
            SourceStream->seek(0);
            int64_t sent = 0;
            for (;;) {
                if (Aborting) {
                    Output.clear();
                    // Unlike in the scp exchanges, an abort here ends without an exception and
                    // with an empty Output.
                    return;
                }
                const QByteArray block = SourceStream->read(0x40000);
                if (block.isEmpty()) break;
                SendRaw(block);
                sent += block.size();
                NotifyFTPWork(sent, 0, true);
            }
        }
    }

    // Text behind the mark is already the reply, and waiting for more could run into the time-out.
    // For a download the wait stops at the first data, because the source then waits for our
    // answer to its header.
    if (afterMark.isEmpty())
        ReceiveOutput(scpDownload ? startTimeout : Timeout, RaiseOnTimeout, ReportProgress && !scpDownload,
                      scpDownload, Output);
    else
        Output = afterMark;

    if (scpDownload) {
        // The source's first reply is the file header "C<mode> <size> <name>" or a status byte
        // with an error text.
        if (!Output.startsWith('C') || !Output.contains(' ')) {
            if (Aborting) throw EZQFTPCanceled(QStringLiteral("Operation Canceled"));
            // Why nothing came is decided now: the waits below only tidy up.
            const TReceiveEnd firstEnd = LastReceiveEnd;
            QByteArray text = Output;
            // Collect the whole error line before reporting it.
            QByteArray more;
            const bool ended = !ShellPrompt.isEmpty() && Output.endsWith(ShellPrompt);
            // Only a wait that ended with Data can have cut the message in the middle of its line.
            // After a prompt, a time-out or a closed channel there is nothing more to collect.
            if (!ended && !Output.isEmpty() && !Output.contains('\n') && firstEnd == TReceiveEnd::Data) {
                ReceiveOutput(Timeout, false, false, false, more);
                Output += more;
                text = Output;
            }
            // The shell is ready for the next command only once its prompt came.
            if (!ShellPrompt.isEmpty() && !Output.endsWith(ShellPrompt) && firstEnd != TReceiveEnd::Closed &&
                firstEnd != TReceiveEnd::Aborted) {
                ReceiveOutput(Timeout, false, false, false, more);
                Output += more;
            }
            // The waits above have overwritten the field, and ExchangeFailureText reads it.
            LastReceiveEnd = firstEnd;
            throw EZQFTPError(ExchangeFailureText(scpWhat, text, startTimeout));
        }
        // The whole header line.
        while (!Output.contains('\n') && !Aborting) {
            QByteArray more;
            ReceiveOutput(Timeout, false, false, true, more);
            if (more.isEmpty())
                throw EZQFTPError(ExchangeFailureText(scpWhat + QStringLiteral(", file header"), more, Timeout));
            Output += more;
        }
        if (Aborting) throw EZQFTPCanceled(QStringLiteral("Operation Canceled"));
        const qsizetype lineEnd = Output.indexOf('\n');
        // Whatever stands behind the header line counts as the first bytes of the file.
        QByteArray rest = Output.mid(lineEnd + 1);
        const std::optional<int64_t> announced = ParseScpFileHeader(Output.left(lineEnd));
        if (!announced)
            throw EZQFTPError(scpWhat + QStringLiteral(": not a file header: ") +
                              QString::fromUtf8(Output.left(std::min<qsizetype>(lineEnd, 200))));
        const int64_t size = *announced;
        // Accepts the header; the source sends the data only after this byte.
        SendRaw(QByteArray(1, '\0'));
        int64_t received = 0;
        // The announced size alone tells where the file ends, as the data may hold any byte, even
        // the text of the prompt. With size 5 and a block of "hello", a NUL and more text, five
        // bytes are written and the rest stays for the status check below.
        while (received < size && !Aborting) {
            if (rest.isEmpty()) ReceiveOutput(Timeout, false, false, true, rest);
            if (rest.isEmpty() && !Aborting)
                throw EZQFTPError(ExchangeFailureText(scpWhat + QStringLiteral(", after ") + QString::number(received) +
                                                          QStringLiteral(" of ") + QString::number(size) +
                                                          QStringLiteral(" bytes"),
                                                      rest, Timeout));
            // Still empty at this point means an abort, which the loop condition then sees.
            if (rest.isEmpty()) continue;
            const int64_t take = std::min<int64_t>(rest.size(), size - received);
            // A short write has to raise, or a truncated file would pass as a complete download.
            if (TargetStream->write(rest.constData(), take) != take)
                throw EZQFTPError(QStringLiteral("Exception adding to stream: ") + TargetStream->errorString());
            rest.remove(0, take);
            received += take;
            NotifyFTPWork(received, 0, true);
        }
        if (Aborting) throw EZQFTPCanceled(QStringLiteral("Operation Canceled"));
        // The source's status byte may have come with the last block of data; otherwise it is
        // awaited here. Something other than NUL says that the source could not read its file
        // properly.
        if (rest.isEmpty()) ReceiveOutput(Timeout, false, false, true, rest);
        if (rest.isEmpty() || rest.at(0) != '\0')
            throw EZQFTPError(ExchangeFailureText(scpWhat + QStringLiteral(", end of the file"), rest, Timeout));
        rest.remove(0, 1);
        // Accepts the end of the file. The scp program can then finish, and the shell's prompt
        // follows.
        SendRaw(QByteArray(1, '\0'));
        Output = rest;
        if (ShellPrompt.isEmpty() || !Output.endsWith(ShellPrompt)) {
            QByteArray more;
            ReceiveOutput(Timeout, RaiseOnTimeout, false, false, more);
            Output += more;
        }
    }

    if (!ShellPrompt.isEmpty()) {
        // The reply ended without a prompt: an empty line asks the shell for a new one, so that
        // the next command does not find this one's remains.
        if (!Output.endsWith(ShellPrompt) && !Aborting) {
            Log(QStringLiteral(" SSH sending LF (3)"));
            SendRaw("\n");
            QByteArray more;
            ReceiveOutput(Timeout, RaiseOnTimeout, false, false, more);
            Output += more;
        }
        // There may be several prompts at the end, one for each empty line sent. With the prompt
        // "P>" the text "ok", line end, "P>", line end, "P>" is cut down to "ok" in two rounds.
        while (Output.endsWith(ShellPrompt)) {
            Output.chop(ShellPrompt.size());
            while (Output.endsWith('\r') || Output.endsWith('\n')) Output.chop(1);
        }
    }
    Log(QStringLiteral(" SSH Cleaned Result: ") + QString::fromUtf8(Output));
}

// Runs one command in a session of its own, with a full log-on by CommandParams, which must be set
// before. Standard output and error output come back mixed in one text. The exit status is not
// looked at, so the caller has to recognize a failure by the text. An abort returns what came so
// far.
QByteArray TdmSyncFTP_SSHBase::ExecuteCommand(const QByteArray& Cmd) {
    ssh_session session = OpenSession(CommandParams);
    // Closes and frees the channel before its session, on the normal way out as well as after an
    // exception.
    struct TGuard {
        ssh_session& s;
        ssh_channel c = nullptr;
        ~TGuard() {
            if (c) {
                ssh_channel_close(c);
                ssh_channel_free(c);
            }
            CloseSession(s);
        }
    } guard{session};
    guard.c = ssh_channel_new(session);
    if (!guard.c || ssh_channel_open_session(guard.c) != SSH_OK || ssh_channel_request_exec(guard.c, Cmd.constData()) != SSH_OK)
        throw EZQFTPError(SshErrorText(session));
    // At least 60 s and otherwise 30 times the socket time-out: 30000 ms give 900 s. It counts
    // from the last data, and it is long because a recursive ls writing into a file prints nothing
    // until it ends.
    const uint32_t limit = std::max<uint32_t>(60000, 30 * CommandParams.TimeoutMs);
    QByteArray output;
    char buffer[65536];
    QElapsedTimer idle;
    idle.start();
    for (;;) {
        if (uint64_t(idle.elapsed()) > limit)
            throw Exception(QStringLiteral("SSH Command Timeout Exceeded (") + QString::number(limit / 1000) + QStringLiteral("s)"));
        bool any = false;
        // Stream 0 is standard output and waits up to 200 ms, which sets the pace of the loop;
        // stream 1 is error output and is only looked at.
        for (int stream = 0; stream < 2; ++stream) {
            const int n = ssh_channel_read_timeout(guard.c, buffer, sizeof buffer, stream, stream == 0 ? 200 : 0);
            if (n > 0) {
                output.append(buffer, n);
                any = true;
            }
        }
        if (any) idle.restart();
        // Ends only after a round that brought nothing, so that data still buffered when the
        // channel closes are taken too.
        if (!any && (ssh_channel_is_eof(guard.c) || ssh_channel_is_closed(guard.c))) break;
        if (Aborting) break;
    }
    return output;
}

// ---- The direct listing.

bool TdmSyncFTP_SSHBase::DirectListing(const QByteArray& ASpecifier, bool ToTempFile, bool Recursive) {
    // Lists a folder by running ls on the server and parsing its text into DirectoryListing. With
    // ToTempFile ls writes into a file on the server, which is fetched with FTPGet and then
    // deleted. A failure is logged and gives false instead of an exception, with SSHDirectFailed
    // set.
    const QString stampText =
        MakeValidFileName(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), true).remove(u' ');
    // The time stamp and a random number below 100000 keep the names of parallel runs apart.
    // IsLeftoverListingName relies on the dot between them.
    const QByteArray tempName = TempListingPrefix + stampText.toUtf8() + "." +
                                QByteArray::number(QRandomGenerator::global()->bounded(100000)) + TempListingSuffix;
    LastTempListingName = tempName;
    const QByteArray tempPath = MakeFullPath(tempName, false);
    ShowingListingProgress = true;
    // Switches the progress flag off on each way out of the method, exceptions included.
    struct TProgressOff {
        bool& flag;
        ~TProgressOff() { flag = false; }
    } progressOff{ShowingListingProgress};
    Status(QStringLiteral("Running ls"));

    bool result = false;
    try {
        QByteArray specifier = ASpecifier;
        // A specifier with "!" is not given to ls; the whole folder is listed instead.
        if (specifier.contains('!')) specifier.clear();
        // Tried in this order: the long option of GNU ls for full times, the -T of BSD systems,
        // and plain ls, whose times are less exact.
        static const char* plainForms[] = {"ls -al --time-style=full-iso ", "ls -alT ", "ls -al "};
        static const char* recursiveForms[] = {"ls -alR --time-style=full-iso ", "ls -alRT ", "ls -alR "};
        QByteArray output;
        for (int form = 0; form < 3; ++form) {
            // Output that begins with "ls: " is a complaint of ls, typically about the option, and
            // leads to the next form. A missing folder can give such a text too and then runs
            // through all three.
            if (form > 0 && !output.startsWith("ls: ")) break;
            QByteArray command = Recursive ? recursiveForms[form] : plainForms[form];
            // The names come after "--": a name that begins with "-" is no option of ls.
            if (!specifier.isEmpty() && specifier != "*")
                command += "-- " + ShellEscape(ShellOpen() ? specifier : MakeFullPath(specifier, false), true);
            else if (!ShellOpen())
                command += "-- " + MakeFullPath(QByteArray(), true);
            // Only standard output is redirected, so what the command still prints is error text.
            // The file lies in the current folder and can therefore turn up in its own listing,
            // from which it is taken out below.
            if (ToTempFile) command += " >" + ShellEscape(tempPath);
            Log(QStringLiteral(" Running SSH command: ") + QString::fromUtf8(command));
            if (ShellOpen())
                RunCommand(command, SocketTimeout, false, QByteArray(), nullptr, nullptr, false, true, output);
            else
                output = ExecuteCommand(command);
            Log(QStringLiteral(" SSH command result: ") + QString::fromUtf8(output));
        }
        if (ToTempFile) {
            // Text in spite of the redirection is an error message and no listing; cleared, it
            // goes the way of an empty result and the method returns false.
            if (!output.isEmpty()) {
                output.clear();
            } else {
                Log(QStringLiteral(" Downloading SSH listing file: ") + QString::fromUtf8(tempPath));
                QByteArray data;
                QBuffer buffer(&data);
                buffer.open(QIODevice::WriteOnly);
                try {
                    FTPGet(tempPath, buffer, false);
                } catch (...) {
                    // The file is removed from the server even when the download failed. A failure
                    // of the removal is swallowed, so that the error of the download is the one
                    // passed on.
                    try {
                        FTPDelete(tempPath);
                    } catch (...) {
                    }
                    throw;
                }
                output = data;
                // The listing is complete by now and is kept even if the file cannot be deleted; a
                // later listing may recognize the file by its name and try again.
                try {
                    FTPDelete(tempPath);
                } catch (...) {
                }
            }
        }
        if (output.isEmpty()) {
            Log(QStringLiteral(" SSH Listing returned empty result."));
        } else {
            if (ShellOpen()) {
                // Removes everything up to the last prompt in the text, together with the one
                // character behind each prompt. This relies on RunCommand having cut the prompt at
                // the end, as one left there would take the whole listing with it.
                qsizetype at;
                while ((at = output.indexOf(ShellPrompt)) >= 0) output.remove(0, at + ShellPrompt.size() + 1);
            }
            // Base folder and recursive mark are set before the parsing and are taken back at the
            // end if the listing turns out to have failed.
            DirListingBase = FTPCurrentDir;
            ProbablyRecursive = true;
            const QString text = UTF8Names ? QString::fromUtf8(output) : QString::fromLocal8Bit(output);
            ProcessDirList(text, DirectoryListing, false, false, QString(), QString());
            // The parser may leave no list at all, for instance for an empty folder; an empty one
            // takes its place, so the code below can work on it.
            if (!DirectoryListing) DirectoryListing.emplace();
            auto& items = DirectoryListing->Items;
            // The index moves on only when an item stays, because erasing brings the next item to
            // the same place.
            for (size_t i = 0; i < items.size();) {
                const QString& name = items[i].FileName;
                // The part behind the last "/" or ":". With neither of them both searches give -1,
                // and the name is taken from 0, that is whole.
                const QByteArray leaf = name.mid(std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u':')) + 1).toUtf8();
                if (leaf == tempName) {
                    items.erase(items.begin() + qsizetype(i));
                    continue;
                }
                if (!name.contains(u'/') && IsLeftoverListingName(name.toUtf8())) {
                    // Removed from the listing whether or not the server lets it go, so that no
                    // later listing tries it again and again.
                    try {
                        FTPDelete(MakeFullPath(name.toUtf8(), false));
                    } catch (...) {
                    }
                    items.erase(items.begin() + qsizetype(i));
                    continue;
                }
                // A recursive ls prints the folder itself before its subfolders, so the first name
                // with a slash ends the part in which this folder's own temporary files can stand.
                if (name.contains(u'/')) break;
                ++i;
            }
            // An empty folder still lists itself as ".".
            bool listsItself = false;
            for (const QByteArray& line : output.split('\n')) {
                const QByteArray l = line.endsWith('\r') ? line.chopped(1) : line;
                if (l.endsWith(" .") && (l.startsWith('d') || l.startsWith('l'))) listsItself = true;
            }
            // Each of the three shows that ls gave an answer: entries, the message that nothing of
            // that name exists, or the folder's own "." line. The last two are valid listings
            // without entries and must not count as a failure.
            result = !items.empty() || output.contains("No such file") || listsItself;
            if (!result) Log(QStringLiteral(" SSH Direct Listing returning false."));
        }
    } catch (const std::exception& e) {
        Log(QStringLiteral(" SSH Direct Listing Exception: ") + ExceptionMessage(e));
        result = false;
    }
    // Takes back what was set before the parsing, so that a failed listing does not leave a base
    // folder or the recursive mark behind.
    if (!result) {
        SSHDirectFailed = true;
        ProbablyRecursive = false;
        DirListingBase.clear();
    }
    Log(QStringLiteral(" SSH Direct Listing Result: ") + (result ? QStringLiteral("TRUE") : QStringLiteral("FALSE")));
    return result;
}
