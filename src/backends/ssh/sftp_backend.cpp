/*
 * Carries out the program's folder and file operations over SFTP with libssh, on one SSH session
 * and one SFTP channel per object. Parameters are set first, connecting then opens both handles,
 * and nearly every later operation refuses to run without the SFTP handle. Paths are made full on
 * this side before they go out, since the current folder is a value kept here. Downloads and
 * uploads move data in blocks, report progress after each block and look at the abort flag before
 * the next. An upload can also resume, or compare the source with the existing remote file slice
 * by slice and send just the changed slices. Most failures are raised as exceptions, while setting
 * a mode or timestamp answers false.
 */
#include "backends/ssh/sftp_backend.h"

#include "backends/local_download.h"
#include "copy/file_copy_class.h"
#include "copy/partial_update_state.h"
#include "foundation/basics.h"
#include "foundation/config_locations.h"
#include "foundation/message_helpers.h"
#include "foundation/protocol_log.h"
#include "foundation/question_host.h"
#include "profile/sync_profile_base.h"
#include "remote/client_certificates.h"
#include "remote/sync_ftp_traverser.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <fcntl.h>

// Atomic, so the count holds when objects are made and destroyed on several threads at once.
std::atomic<int32_t> TdmSyncFTP_SecureBlackBox::LiveObjects{0};

namespace {

// 262144 bytes, which is eight full requests of RequestSize.
constexpr int64_t UploadBlock = 0x40000;
// 2096896 bytes, slightly less than 64 requests of RequestSize. FTPGet counts whole requests, so
// with full reads a block ends after 64 of them, at 2097152 bytes.
constexpr int64_t AutoDownloadBlock = 0x1FFF00;
// The largest read or write one SFTP request carries; larger blocks go in several requests.
constexpr int64_t RequestSize = 32768;
// 1 January 1970 as a TDateTime, which counts days from 30 December 1899.
constexpr TDateTime UnixEpoch = 25569.0;

// Days are the unit, so seconds are divided by 86400: 129600 seconds is 1.5 days and gives
// 25570.5.
TDateTime UnixToDateTime(uint64_t Seconds) { return UnixEpoch + double(Seconds) / 86400.0; }

// A file mask with "*" and "?" as a whole-name pattern.
bool MatchesMask(const QString& Name, const QString& Mask) {
    // An empty mask means no filter, so it accepts every name just as "*" does.
    if (Mask.isEmpty() || Mask == QLatin1String("*")) return true;
    // The pattern is built without anchors and compared without regard to case, so "*.TXT" accepts
    // "report.txt". The whole-name rule is enforced afterwards, on the match itself.
    const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(Mask, QRegularExpression::UnanchoredWildcardConversion),
                                QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = re.match(Name);
    // The match must start at 0 and span the full name. Mask "a?" finds "ab" in "abc", but its
    // length 2 is not 3, so the name is refused.
    return match.hasMatch() && match.capturedStart() == 0 && match.capturedLength() == Name.size();
}

}  // namespace

TdmSyncFTP_SecureBlackBox::TdmSyncFTP_SecureBlackBox() {
    // The number is the count of live objects including this one, not a unique identifier: it is
    // used again once earlier objects are gone. Number 1 is the object that reports the connection
    // to the user in FTPConnect.
    SBBDMNumber = ++LiveObjects;
    UTF8Names = false;
    KeyboardAuthText = QStringLiteral("SFTP Client Authentication (Keyboard)");
}

TdmSyncFTP_SecureBlackBox::~TdmSyncFTP_SecureBlackBox() {
    --LiveObjects;
    // The SFTP channel runs inside the SSH session, so it is freed before the session is closed.
    // FTPConnect and FTPDisconnect keep the same order.
    if (Sftp) sftp_free(Sftp);
    Sftp = nullptr;
    CloseSession(Session);
}

// Joins the name of the last SFTP status with the SSH session's own text. Status 3 with no SSH
// text gives "Permission denied"; with one, the text follows after a colon. libssh keeps just the
// latest status, so call this before another SFTP request.
QString TdmSyncFTP_SecureBlackBox::SftpErrorText() {
    QString text = SshErrorText(Session);
    if (Sftp) {
        const int code = sftp_get_error(Sftp);
        // Indexed by the status number of the protocol, so the order of the entries must not
        // change.
        static const char* names[] = {"OK", "End of file", "No such file", "Permission denied", "Failure",
                                      "Bad message", "No connection", "Connection lost", "Operation unsupported",
                                      "Invalid handle", "No such path", "File already exists", "Write protected",
                                      "No media"};
        // Status 0 and numbers beyond the table add nothing, and the SSH text is returned alone.
        if (code > 0 && code < int(sizeof names / sizeof names[0]))
            text = QString::fromLatin1(names[code]) + (text.isEmpty() ? QString() : QStringLiteral(": ") + text);
    }
    return text;
}

// Tests the handle alone and asks nothing of the network. A connection that has dropped since
// passes here and fails in the request that follows; FTPConnected also looks at the session's
// state.
void TdmSyncFTP_SecureBlackBox::RequireSftp() {
    if (!Sftp) throw EZQFTPNotConnected(QStringLiteral("SFTP not connected"));
}

// Makes an empty listing on first use, so the pointer is never null. The object keeps ownership,
// and the next FTPListDirectory replaces the contents.
TFTPListItems* TdmSyncFTP_SecureBlackBox::FTPDirectoryListing() {
    if (!DirectoryListing) DirectoryListing.emplace();
    return &*DirectoryListing;
}

// Prepares Params and CommandParams without touching the network; FTPConnect uses them later. The
// order matters: the settings' port is the default that a port in the server name overrides, and
// CommandParams is copied last so that it holds the proxy, key and algorithm choices as well.
void TdmSyncFTP_SecureBlackBox::FTPSetParameters(const QByteArray&, const QByteArray& _server, const QByteArray& _user,
                                                 const QByteArray& _password, const QByteArray&, uint32_t _timeout,
                                                 const TFTPSettings& Settings, bool, bool& ForceUTCAlways) {
    FTPSettings = Settings;
    Aborting = false;
    ForceUTCAlways = false;
    Host = _server;
    Username = _user;
    Password = _password;
    Params = TSshConnectionParams();
    Params.User = _user;
    Params.Password = _password;
    Params.Port = Settings.FTPPort > 0 ? Settings.FTPPort : 22;
    // A URL's "host:port" brings its own port.
    SplitServerPort(_server, Params.Host, Params.Port);
    Params.TimeoutMs = _timeout;
    Params.AuthTypes = Settings.SSHAuth;
    // The flag switches IPv6 off, hence the negation.
    Params.AllowIPv6 = !(Settings.FTPFlags & 0x8000);
    SocketTimeout = _timeout;
    UTF8Names = (Settings.FTPFlags & 0x1) != 0;

    if (tSyncProfileBase* profile = theProfile()) {
        const TSSHOptions& o = profile->SSHOpt;
        // The profile's SSH options count as set when all four algorithm groups are non-zero. If
        // one is zero, the compression level and block sizes are left alone too, not just the
        // algorithm lists.
        if (o.KeyExchangeAlgorithms && o.MACAlgorithms && o.PublicKeyAlgorithms && o.EncryptionAlgorithms) {
            Params.CompressionLevel = o.CompressionLevel;
            AutoAdjustTransferBlock = o.AutoAdjustTransferBlock;
            DownloadBlockSize = o.DownloadBlockSize;
            UploadBlockSize = o.UploadBlockSize;
            const TSshAlgorithmLists lists = SshAlgorithmsFromOptions(o);
            LogSkippedSshAlgorithms(lists.Skipped);
            Params.Ciphers = lists.Ciphers;
            Params.Macs = lists.Macs;
            Params.KeyExchanges = lists.KeyExchanges;
            Params.HostKeyTypes = lists.HostKeyTypes;
        }
    }

    // Proxies: 1 HTTP tunnel, 2 SOCKS 4, 3 SOCKS 5.
    if (Settings.ProxyType >= 1 && Settings.ProxyType <= 3 && !Settings.ProxyHost.isEmpty()) {
        Params.ProxyType = Settings.ProxyType;
        Params.ProxyHost = Settings.ProxyHost;
        Params.ProxyPort = Settings.ProxyPort;
        Params.ProxyUser = Settings.ProxyUser;
        Params.ProxyPassword = Settings.ProxyPassword;
    }

    TakeClientKey(Settings, Params, true);
    // Tested after TakeClientKey, which is handed Params and may have filled in the method. The
    // connection thus never starts with an empty set of methods.
    if (Params.AuthTypes == 0) Params.AuthTypes = 4;
    CommandParams = Params;
}

// Drops whatever connection is there, then opens the session and the SFTP channel anew.
// MightBeConnected becomes true on the last line, so an exception on the way leaves it false.
void TdmSyncFTP_SecureBlackBox::FTPConnect(uint32_t ConnectTimeout, bool, bool) {
    Aborting = false;
    MightBeConnected = false;
    if (Sftp) sftp_free(Sftp);
    Sftp = nullptr;
    CloseSession(Session);
    // A copy, so this call's time-out and a changed log-on method do not alter Params for later
    // connections.
    TSshConnectionParams params = Params;
    params.TimeoutMs = ConnectTimeout;
    ConnectWithAttempts(params, [this](const TSshConnectionParams& p) {
        Session = OpenSession(p);
        Sftp = sftp_new(Session);
        if (!Sftp || sftp_init(Sftp) != SSH_OK) {
            // The text belongs to the session and must be read before CloseSession. Both handles
            // are cleared before the exception, so that another attempt starts from nothing.
            const QString text = SshErrorText(Session);
            if (Sftp) sftp_free(Sftp);
            Sftp = nullptr;
            CloseSession(Session);
            throw EZQFTPError(text);
        }
    });
    // A log-on that needed a fall-back keeps it for the command connection.
    CommandParams.AuthTypes = params.AuthTypes;
    SFTPVersion = sftp_server_version(Sftp);
    // The name must match exactly. From then on FTPSetFileMode and FTPSetTimestamp answer false
    // without a request, and FTPPut does not use partial updating to shorten a file.
    CannotSetAttributes = ServerSoftware == QLatin1String("WeOnlyDo 2.1.3");
    if (SBBDMNumber == 1) Status(QStringLiteral("SSH connected to ") + ServerSoftware);
    Log(QStringLiteral("SSH connected to ") + ServerSoftware);
    const char* cipherOut = ssh_get_cipher_out(Session);
    const char* cipherIn = ssh_get_cipher_in(Session);
    const char* macOut = ssh_get_hmac_out(Session);
    const char* macIn = ssh_get_hmac_in(Session);
    // libssh may return null for a name it does not have, which becomes an empty string here.
    const auto text = [](const char* s) { return s ? QString::fromLatin1(s) : QString(); };
    Log(QStringLiteral("SFTP Version: ") + QString::number(SFTPVersion) + QStringLiteral(", SSH EncryptionAlgorithmClientToServer:") +
        text(cipherOut) + QStringLiteral(" EncryptionAlgorithmServerToClient:") + text(cipherIn) +
        QStringLiteral(" MacAlgorithmClientToServer:") + text(macOut) + QStringLiteral(" MacAlgorithmServerToClient:") +
        text(macIn) + QStringLiteral(" DownloadBlockSize:") + QString::number(DownloadBlockSize) +
        QStringLiteral(" AutoAdjustTransferBlock:") + (AutoAdjustTransferBlock ? QStringLiteral("TRUE") : QStringLiteral("FALSE")) +
        QStringLiteral(" CompressionLevel:") + QString::number(Params.CompressionLevel));
    if (IsGuiThread && SBBDMNumber == 1 && theProfile())
        RunLogLine(QStringLiteral("SFTP Version: ") + QString::number(SFTPVersion) +
                   QStringLiteral(", SSH Encryption Algorithms used:") + text(cipherOut) + u'/' + text(cipherIn) + u'/' +
                   text(macOut) + u'/' + text(macIn) + QStringLiteral("\r\nSSH CompressionLevel:") +
                   QString::number(Params.CompressionLevel));
    MightBeConnected = true;
}

void TdmSyncFTP_SecureBlackBox::FTPDisconnect() {
    MightBeConnected = false;
    if (Sftp) sftp_free(Sftp);
    Sftp = nullptr;
    CloseSession(Session);
}

bool TdmSyncFTP_SecureBlackBox::FTPConnected() { return Sftp && Session && ssh_is_connected(Session); }

QByteArray TdmSyncFTP_SecureBlackBox::FTPRetrieveCurrentDir() {
    RequireSftp();
    // The folder this object works in: the server's "." until a folder was chosen.
    const QByteArray base = FTPCurrentDirSetOnServer && !FTPCurrentDir.isEmpty() ? FTPCurrentDir : QByteArray(".");
    // libssh allocates the returned path. It is copied into the result first and then released
    // with libssh's own function.
    char* path = sftp_canonicalize_path(Sftp, base.constData());
    if (!path) throw EZQFTPError(SftpErrorText());
    const QByteArray result(path);
    ssh_string_free_char(path);
    return result;
}

// SFTP has no command to change folder, so the folder is opened and closed again to prove that it
// exists and can be read. FTPCurrentDir changes after that proof, so a failure leaves the old
// folder in force. Choosing the current folder again costs no request.
void TdmSyncFTP_SecureBlackBox::FTPChangeDir(const QByteArray& AFolder) {
    Aborting = false;
    RequireSftp();
    const QByteArray path = MakeFullPath(AFolder, false);
    if (FTPCurrentDirSetOnServer && FTPCurrentDir == path) return;
    sftp_dir dir = sftp_opendir(Sftp, path.constData());
    if (!dir) throw EZQFTPError(QStringLiteral("Cannot open directory ") + QString::fromUtf8(path));
    sftp_closedir(dir);
    FTPCurrentDir = path;
    FTPCurrentDirSetOnServer = true;
}

// Fills DirectoryListing with the entries of the current folder that match the mask. A recursive
// request with command number 2 first tries DirectListing, and the plain SFTP listing takes over
// if that answers false. The old listing is replaced after the folder has been opened, so a failed
// open leaves it as it was.
void TdmSyncFTP_SecureBlackBox::FTPListDirectory(const QByteArray& ASpecifier, uint32_t, bool, bool,
                                                 bool PrepareRecursive) {
    RequireSftp();
    if (PrepareRecursive && FTPSettings.FTPCommandNumber == 2 && !SSHDirectFailed) {
        if (DirectListing(ASpecifier, true, true)) return;
    }
    sftp_dir dir = sftp_opendir(Sftp, FTPCurrentDir.isEmpty() ? "." : FTPCurrentDir.constData());
    if (!dir) throw EZQFTPError(QStringLiteral("Cannot open directory"));
    DirectoryListing.emplace();
    ProbablyRecursive = false;
    DirListingBase = FTPCurrentDir;
    const QString mask = UTF8Names ? QString::fromUtf8(ASpecifier) : QString::fromLocal8Bit(ASpecifier);
    while (sftp_attributes attr = sftp_readdir(Sftp, dir)) {
        const QByteArray raw(attr->name ? attr->name : "");
        const QString name = UTF8Names ? QString::fromUtf8(raw) : QString::fromLocal8Bit(raw);
        const uint8_t type = attr->type;
        // Links, devices and other special entries are left out. An entry whose type the server
        // did not tell is kept, and is listed as a file below.
        const bool keep = raw != "." && raw != ".." && MatchesMask(name, mask) &&
                          (type == SSH_FILEXFER_TYPE_REGULAR || type == SSH_FILEXFER_TYPE_DIRECTORY ||
                           type == SSH_FILEXFER_TYPE_UNKNOWN);
        if (keep) {
            TFTPListItem& item = DirectoryListing->Add();
            item.FileName = name;
            item.Size = int64_t(attr->size);
            item.ModifiedDate = UnixToDateTime(attr->mtime64 ? attr->mtime64 : attr->mtime);
            // SFTP times are seconds in UTC, so both fields take the same value.
            item.ModifiedDateGMT = item.ModifiedDate;
            item.ItemType = type == SSH_FILEXFER_TYPE_DIRECTORY ? ditDirectory : ditFile;
        }
        sftp_attributes_free(attr);
    }
    // sftp_readdir returns null at the end and on an error alike; the end-of-folder mark tells
    // them apart. It must be read before sftp_closedir frees the handle.
    const bool failed = !sftp_dir_eof(dir);
    sftp_closedir(dir);
    if (failed) throw EZQFTPError(SftpErrorText());
}

void TdmSyncFTP_SecureBlackBox::FTPDelete(const QByteArray& AFileName) {
    RequireSftp();
    if (sftp_unlink(Sftp, MakeFullPath(AFileName, false).constData()) != 0) throw EZQFTPError(SftpErrorText());
}

// Returns -1 both when the item cannot be queried and when the server sends no permissions, so -1
// does not prove that the file is missing.
int TdmSyncFTP_SecureBlackBox::FTPFileMode(const QByteArray& AFileName) {
    RequireSftp();
    sftp_attributes attr = sftp_stat(Sftp, MakeFullPath(AFileName, false).constData());
    if (!attr) return -1;
    // The mask removes the file-type bits: 0100644 becomes 0644.
    const int mode = (attr->flags & SSH_FILEXFER_ATTR_PERMISSIONS) ? int(attr->permissions & 07777) : -1;
    sftp_attributes_free(attr);
    return mode;
}

bool TdmSyncFTP_SecureBlackBox::FTPSetFileMode(const QByteArray& AFileName, int Mode) {
    if (CannotSetAttributes) return false;
    RequireSftp();
    sftp_attributes_struct attr{};
    // The server applies just the fields named in flags, so size, owner and times stay as they
    // are.
    attr.flags = SSH_FILEXFER_ATTR_PERMISSIONS;
    attr.permissions = uint32_t(Mode & 07777);
    if (sftp_setstat(Sftp, MakeFullPath(AFileName, false).constData(), &attr) == 0) return true;
    Log(QStringLiteral("Setting the mode of ") + QString::fromUtf8(AFileName) + QStringLiteral(" failed: ") +
        SftpErrorText());
    return false;
}

void TdmSyncFTP_SecureBlackBox::FTPMakeDir(const QByteArray& AFolderName) {
    RequireSftp();
    const QByteArray path = MakeFullPath(AFolderName, false);
    if (sftp_mkdir(Sftp, path.constData(), 0777) != 0) {
        // Read once and kept, so the log line and the exception carry the same text.
        const QString message = SftpErrorText();
        RunLogLine(QStringLiteral("Exception ") + message + QStringLiteral(" of type EZQFTPError at 0\r\n  creating SSH folder ") +
                   QString::fromUtf8(path) + QStringLiteral(", ismainthread=") +
                   (IsGuiThread ? QStringLiteral("TRUE") : QStringLiteral("FALSE")) + QStringLiteral(", SBBDMNumber=") +
                   QString::number(SBBDMNumber));
        throw EZQFTPError(message);
    }
}

void TdmSyncFTP_SecureBlackBox::FTPRemoveDir(const QByteArray& AFolderName) {
    RequireSftp();
    if (sftp_rmdir(Sftp, MakeFullPath(AFolderName, false).constData()) != 0) throw EZQFTPError(SftpErrorText());
}

void TdmSyncFTP_SecureBlackBox::FTPRename(const QByteArray& AFromFileName, const QByteArray& AToFileName, const TFileTime*,
                                          const TFileTime*) {
    RequireSftp();
    // The protocol's own rename, which never replaces an existing item.
    if (sftp_rename(Sftp, MakeFullPath(AFromFileName, false).constData(), MakeFullPath(AToFileName, false).constData()) != 0)
        throw EZQFTPError(SftpErrorText());
}

// Raises on failure instead of returning a marker; FTPPut relies on this to give up partial
// updating.
int64_t TdmSyncFTP_SecureBlackBox::FTPGetFileSize(const QByteArray& ASourceFile) {
    RequireSftp();
    sftp_attributes attr = sftp_stat(Sftp, MakeFullPath(ASourceFile, false).constData());
    if (!attr) throw EZQFTPError(SftpErrorText());
    const int64_t size = int64_t(attr->size);
    sftp_attributes_free(attr);
    return size;
}

int64_t TdmSyncFTP_SecureBlackBox::FTPGetSizeAndTimestamp(const QByteArray& ASourceFile, TDateTime& Timestamp) {
    RequireSftp();
    sftp_attributes attr = sftp_stat(Sftp, MakeFullPath(ASourceFile, false).constData());
    if (!attr) throw EZQFTPError(SftpErrorText());
    const int64_t size = int64_t(attr->size);
    Timestamp = UnixToDateTime(attr->mtime64 ? attr->mtime64 : attr->mtime);
    sftp_attributes_free(attr);
    return size;
}

// Tells a missing item, answered with -1, from every other failure, which raises. A caller
// therefore does not mistake a refused or broken request for a file that is not there.
int64_t TdmSyncFTP_SecureBlackBox::FTPGetSizeAndTimestampAndDirAttr(const QByteArray& ASourceFile, TDateTime& Timestamp,
                                                                    bool& IsDirectory) {
    RequireSftp();
    sftp_attributes attr = sftp_stat(Sftp, MakeFullPath(ASourceFile, false).constData());
    if (!attr) {
        if (sftp_get_error(Sftp) == SSH_FX_NO_SUCH_FILE) {
            IsDirectory = false;
            Timestamp = 0;
            return -1;
        }
        throw EZQFTPError(SftpErrorText());
    }
    const int64_t size = int64_t(attr->size);
    Timestamp = UnixToDateTime(attr->mtime64 ? attr->mtime64 : attr->mtime);
    // A time at or before the epoch counts as unknown and becomes 0. FTPGetSizeAndTimestamp does
    // not do this and returns 25569.0 for such a file.
    if (Timestamp <= UnixEpoch) Timestamp = 0;
    IsDirectory = attr->type == SSH_FILEXFER_TYPE_DIRECTORY;
    sftp_attributes_free(attr);
    return size;
}

// Reads the remote file from the position ADest is left at and writes until the server reports the
// end. For a 70000-byte file the full reads give 32768, 32768 and 4464 bytes, then 0 ends the
// loop, and progress is reported once with 70000.
void TdmSyncFTP_SecureBlackBox::FTPGet(const QByteArray& ASourceFile, QIODevice& ADest, bool AResume) {
    RequireSftp();
    const int64_t block = AutoAdjustTransferBlock || DownloadBlockSize <= 0 ? AutoDownloadBlock : DownloadBlockSize;
    if (AResume)
        ADest.seek(ADest.size());
    else
        ADest.seek(0);
    // The local length decides the remote offset: with 1000 bytes already present, a resumed
    // download starts at byte 1000. Existing bytes are not compared.
    uint64_t offset = uint64_t(ADest.pos());
    NotifyFTPWorkBegin(0, true);
    sftp_file file = sftp_open(Sftp, MakeFullPath(ASourceFile, false).constData(), O_RDONLY, 0);
    if (!file) throw EZQFTPError(SftpErrorText());
    // Closes the remote handle on each way out, including a cancel or a failed local write.
    struct TCloser {
        sftp_file f;
        ~TCloser() { sftp_close(f); }
    } closer{file};
    if (sftp_seek64(file, offset) != 0) throw EZQFTPError(SftpErrorText());
    QByteArray buffer(int(RequestSize), '\0');
    int64_t done = 0;
    for (;;) {
        if (Aborting) throw EZQFTPCanceled(QStringLiteral("Operation Canceled"));
        int64_t inBlock = 0;
        bool end = false;
        while (inBlock < block) {
            // A read may return fewer bytes than asked for, so the counters advance by n. Zero
            // means the end of the file, not a pause.
            const ssize_t n = sftp_read(file, buffer.data(), size_t(RequestSize));
            if (n < 0) throw EZQFTPError(SftpErrorText());
            if (n == 0) {
                end = true;
                break;
            }
            if (ADest.write(buffer.constData(), n) != n) throw EZQFTPError(ADest.errorString());
            inBlock += n;
            offset += uint64_t(n);
            done += n;
        }
        NotifyFTPWork(done, 0, true);
        if (end) break;
    }
}

void TdmSyncFTP_SecureBlackBox::FTPGet(const QByteArray& ASourceFile, const QString& ADestFile, bool, bool AResume) {
    QFile file;
    QString error;
    if (!OpenLocalDownload(file, ADestFile, AResume, error))
        throw EZQFTPAccessDenied(QStringLiteral("Cannot open ") + ADestFile + QStringLiteral(": ") + error);
    FTPGet(ASourceFile, file, AResume);
    // Writes out what QFile still buffers, so that a full disk raises here instead of going
    // unnoticed when the file object is destroyed.
    if (!file.flush()) throw EZQFTPError(file.errorString());
}

// Sets the length through the attributes alone. Error is written just on failure, and the caller
// decides whether to raise.
bool TdmSyncFTP_SecureBlackBox::SetRemoteSize(const QByteArray& Path, uint64_t Size, QString& Error) {
    sftp_attributes_struct attr{};
    attr.flags = SSH_FILEXFER_ATTR_SIZE;
    attr.size = Size;
    if (sftp_setstat(Sftp, Path.constData(), &attr) == 0) return true;
    Error = SftpErrorText();
    return false;
}

// Uploads from a stream in one of three ways: the whole file, the rest after AAppend, or, with
// partial updating, the slices that differ from the remote file. Local preparation and the first
// read come before the remote file is opened, so a source that cannot be read leaves the
// destination untouched.
void TdmSyncFTP_SecureBlackBox::FTPPut(QIODevice& ASource, const TFileTime*, const TFileTime*, const QByteArray& ADestFile,
                                       int64_t SourceSize, int64_t AAppend, TDateTime*) {
    RequireSftp();
    const QByteArray path = MakeFullPath(ADestFile, false);
    const QString pathText = QString::fromUtf8(path);

    // 1. The copier's partial-update record.
    TPartialUpdateLogic* pud = PartialUpdateRecord;
    TFileCopyClass* copier = PartialUpdateCopier;
    // A record set on this object wins; otherwise the one of the traverser's copier is used. A
    // record with neither of its functions active is treated as none, which makes the rest a plain
    // upload.
    if (!pud) {
        if (auto* walker = dynamic_cast<tSyncFTPTraverser*>(TheFTPTraverser); walker && walker->Copier) {
            copier = walker->Copier;
            pud = &walker->Copier->PUD;
        }
    }
    if (pud && !pud->Active && !pud->ChecksumsActive) pud = nullptr;

    // 2. Block sizes.
    int64_t block = AutoAdjustTransferBlock || UploadBlockSize <= 0 ? UploadBlock : UploadBlockSize;
    // Keeps the original block size, as block may shrink to the slice size in step 4. The
    // difference between the two decides whether combine gathers slices.
    const int64_t writeSize = block;
    NotifyFTPWorkBegin(0, true);

    // 3. Partial updating against the destination.
    bool partial = pud && pud->CompareSlices;
    int64_t dstSize = 0;
    if (partial) {
        try {
            dstSize = FTPGetFileSize(ADestFile);
        } catch (const std::exception& e) {
            RunLogLine(QStringLiteral("Not using partial updating because the destination file size cannot be confirmed for ") +
                       pathText);
            RunLogLine(QStringLiteral("Exception: ") + ExceptionMessage(e));
            if (auto* walker = dynamic_cast<tZQFTPFolderTraverse*>(TheFTPTraverser)) walker->CheckConnection();
            partial = false;
        }
        // A destination no larger than one slice offers nothing to skip, so it is sent whole. This
        // also covers an empty one.
        if (partial && pud->SliceSize >= dstSize) {
            partial = false;
            RunLogLine(QStringLiteral("Not using partial updating because the destination file size cannot be confirmed: ") +
                       QString::fromUtf8(ADestFile));
        }
        // Shortening needs the attribute request of step 12, so the case is ruled out before
        // anything is written.
        if (partial && CannotSetAttributes && SourceSize < dstSize) {
            partial = false;
            RunLogLine(QStringLiteral("Not using partial updating because this server does not support making files smaller."));
        }
        // The record must agree with the local flag, or it would go on comparing slices for an
        // upload that sends everything.
        if (!partial) pud->CompareSlices = false;
    }
    // 4. The transfer's slices.
    if (pud) {
        int64_t slice = block;
        pud->BeginTransfer(slice, partial ? dstSize : 0, SourceSize);
        // With checksums active each read covers one slice, so that one checksum belongs to one
        // buffer.
        if (pud->ChecksumsActive && slice > 0) block = slice;
    }
    // 5, 6. Where to start.
    const int64_t start = AAppend > 0 ? AAppend / block * block : 0;
    int64_t position = 0;
    std::vector<uint8_t> buffer(static_cast<size_t>(block));
    // Partial updating leaves position at 0, because every slice of the source has to be compared.
    if (!partial) {
        if (pud && pud->ChecksumsActive && start > 0) {
            // The part that is not sent again is still read, so that its checksums are in the
            // record. This can take long enough for the connection to drop, hence the check after
            // it. Reconnecting is possible here because no remote file is open yet; FTPConnect
            // frees the SFTP handle that a file would depend on.
            if (!pud->ChecksumSlicesUpTo(ASource, buffer.data(), copier, start))
                throw Exception(QStringLiteral("Operation Canceled"));
            if (!FTPConnected()) FTPConnect(SocketTimeout, true, false);
        }
        position = start;
        if (pud && pud->SliceSize >= 512) pud->CurrentSlice = int32_t(start / pud->SliceSize);
    }
    if (!ASource.seek(position))
        throw EZQFTPAccessDenied(QStringLiteral("CANNOT OPEN SOURCE FILE: ") + ASource.errorString());

    // A count below block is taken as the end of the source by the loop in step 10; a negative one
    // is an error and raises.
    const auto readBlock = [&]() -> int64_t {
        const qint64 n = ASource.read(reinterpret_cast<char*>(buffer.data()), block);
        if (n < 0) throw EZQFTPAccessDenied(QStringLiteral("CANNOT OPEN SOURCE FILE: ") + ASource.errorString());
        return n;
    };
    // 7. The first block.
    int64_t count = readBlock();

    // 9. The remote file. Opening cannot refuse a link, so an item that is one is never written
    // through (a new file is made exclusively, which no link satisfies).
    if (sftp_attributes existing = sftp_lstat(Sftp, path.constData())) {
        const bool link = existing->type == SSH_FILEXFER_TYPE_SYMLINK;
        sftp_attributes_free(existing);
        if (link) throw EZQFTPError(QStringLiteral("Cannot write through a symbolic link: ") + QString::fromUtf8(ADestFile));
    }
    sftp_file file = nullptr;
    // Opened without O_TRUNC, since resuming and partial updating both build on the bytes already
    // there.
    if (start > 0 || partial) file = sftp_open(Sftp, path.constData(), O_RDWR, 0644);
    if (!file) file = sftp_open(Sftp, path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (!file) file = sftp_open(Sftp, path.constData(), O_WRONLY | O_TRUNC, 0644);
    if (!file) {
        sftp_unlink(Sftp, path.constData());
        file = sftp_open(Sftp, path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (!file) throw EZQFTPAccessDenied(QStringLiteral("Cannot open ") + QString::fromUtf8(ADestFile));
    bool closed = false;
    struct TCloser {
        sftp_file f;
        bool& closed;
        ~TCloser() {
            if (!closed) sftp_close(f);
        }
    } closer{file, closed};

    // 8. Small slices are gathered into writes of the upload block.
    QByteArray pending;
    // The remote offset of the first byte in pending; it has no meaning while pending is empty.
    int64_t pendingAt = 0;
    // Seeks once, then writes in requests of at most RequestSize: 100000 bytes go as three of
    // 32768 and one of 1696. A result of 0 is an error too, as the loop would otherwise never
    // advance.
    const auto writeAt = [&](int64_t at, const char* data, int64_t length) {
        if (sftp_seek64(file, uint64_t(at)) != 0) throw EZQFTPError(SftpErrorText());
        for (int64_t done = 0; done < length;) {
            const ssize_t n = sftp_write(file, data + done, size_t(std::min<int64_t>(RequestSize, length - done)));
            if (n <= 0) throw EZQFTPError(SftpErrorText());
            done += n;
        }
    };
    const auto flush = [&]() {
        if (pending.isEmpty()) return;
        writeAt(pendingAt, pending.constData(), pending.size());
        pending.clear();
    };
    // Gathers neighbouring slices until they fill writeSize. With slices of 65536 and a writeSize
    // of 262144, four slices make one write. A slice that does not follow directly on the pending
    // bytes sends those first, because pending can describe one unbroken range only.
    const auto combine = [&](int64_t at, const uint8_t* data, int64_t length) {
        if (block >= writeSize) {
            writeAt(at, reinterpret_cast<const char*>(data), length);
            return;
        }
        if (!pending.isEmpty() && pendingAt + pending.size() != at) flush();
        if (pending.isEmpty()) pendingAt = at;
        pending.append(reinterpret_cast<const char*>(data), length);
        if (pending.size() >= writeSize) flush();
    };

    // 10. The blocks.
    int64_t resumedFrom = 0;
    bool first = true;
    // Ends at the first block that is not full. A 600000-byte source with blocks of 262144 gives
    // 262144, 262144 and 75712; a source of an exact multiple needs one more read, which returns
    // 0.
    for (;;) {
        if (Aborting) throw EZQFTPCanceled(QStringLiteral("Operation Canceled"));
        if (!first) count = readBlock();
        first = false;
        if (count > 0) {
            bool send = true;
            if (pud) {
                // Must run before WriteThisSlice is read, as it judges the slice now in the
                // buffer. Without partial updating its verdict is ignored and the slice is sent.
                pud->ChecksumBufferSlice(buffer.data(), false, position, count, partial ? dstSize : SourceSize);
                send = !(partial && !pud->WriteThisSlice);
            }
            if (send) {
                combine(position, buffer.data(), count);
                if (partial) pud->CountSliceTransferred(position, count);
            } else {
                // A skipped slice breaks the range, so the bytes gathered before it go out now.
                flush();
                pud->CountSliceSkipped(count);
                // Marks where the last skipped stretch ended, so the progress report can tell
                // skipped bytes from sent ones.
                resumedFrom = position + count;
            }
            position += count;
            NotifyFTPWork(position, resumedFrom, true);
        }
        if (count < block) break;
    }
    // 11. Complete.
    flush();
    // Set before the call, so that the guard does not close the handle a second time when closing
    // fails. The explicit close is there for its result, which a destructor could not report.
    closed = true;
    if (sftp_close(file) != 0) throw EZQFTPError(SftpErrorText());

    // 12. A smaller new version: cut the old tail off.
    if (partial && SourceSize < dstSize) {
        if (CannotSetAttributes) throw Exception(QStringLiteral("Cannot truncate file with this server: ") + ServerSoftware);
        QString error;
        // Writing never shortens a remote file, so the length is set to the number of source bytes
        // processed, after the handle is closed.
        if (!SetRemoteSize(path, uint64_t(position), error)) throw EZQFTPError(error);
    }
}

void TdmSyncFTP_SecureBlackBox::FTPPut(const QString& ASourceFile, const TFileTime* timestamp,
                                       const TFileTime* creationtimestamp, const QByteArray& ADestFile, int64_t SourceSize,
                                       int64_t AAppend, TDateTime* UploadedTimestamp) {
    // Opened before any request goes out, so a missing or locked source raises without touching
    // the server.
    QFile file(ASourceFile);
    if (!file.open(QIODevice::ReadOnly))
        throw EZQFTPAccessDenied(QStringLiteral("CANNOT OPEN SOURCE FILE: ") + file.errorString());
    FTPPut(file, timestamp, creationtimestamp, ADestFile, SourceSize, AAppend, UploadedTimestamp);
}

// Answers false instead of raising when the server refuses, so a finished upload is not undone by
// a timestamp. A connection that was never made still raises, unless the server is known not to
// set attributes.
bool TdmSyncFTP_SecureBlackBox::FTPSetTimestamp(const QByteArray& aFileName, TFileTime timestamp, TFileTime) {
    if (CannotSetAttributes) return false;
    RequireSftp();
    const TDateTime when = FileTimeToDateTimeSafe(timestamp);
    // Zero stands for a time that has no usable value, and nothing is sent for it.
    if (when == 0) return false;
    const double seconds = (when - UnixEpoch) * 86400.0;
    // Rounds to the nearest second, as the day fraction is rarely exact in a double. Times before
    // 1970 become 0, because the field is unsigned.
    const uint64_t unixTime = seconds <= 0 ? 0 : uint64_t(seconds + 0.5);
    sftp_attributes_struct attr{};
    // The protocol carries access and modification time as a pair under this flag, so both are
    // filled with the same value.
    attr.flags = SSH_FILEXFER_ATTR_ACMODTIME;
    attr.atime = uint32_t(unixTime);
    attr.mtime = uint32_t(unixTime);
    const QByteArray path = MakeFullPath(aFileName, false);
    // The protocol carries no creation time, so the retry without it is the same request.
    for (int attempt = 0; attempt < 2; ++attempt)
        if (sftp_setstat(Sftp, path.constData(), &attr) == 0) return true;
    const QString line = QStringLiteral("Exception setting the timestamp: ") + SftpErrorText();
    Log(line);
    RunLogLine(line);
    return false;
}
