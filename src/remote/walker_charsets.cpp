// Character sets and server paths of the remote walker: the one conversion of every name into the
// server's bytes and back (with the replacements that let local file systems hold names the
// server allows), full server paths, server folder changes and the OpenVMS path form.
#include "remote/sync_ftp_traverser.h"
#include "remote/walker_log.h"

#include "filesystem/paths_and_urls.h"
#include "foundation/date_texts.h"
#include "foundation/date_time.h"
#include "foundation/path_utils.h"
#include "foundation/protocol_log.h"
#include "foundation/remote_path.h"
#include "foundation/string_utils.h"
#include "platform/code_pages.h"
#include "platform/file_names.h"
#include "prep/sync_profile_prep.h"
#include "profile/timer_log.h"
#include "remote/remote_settings.h"

using walkerlog::logTime;
using walkerlog::protocolLine;
using walkerlog::runLogLine;
using walkerlog::runLogExceptionLine;

namespace {

// What local file systems cannot hold in a name but servers allow: ":" and "*" appear locally as
// the division and multiplication signs.
const QChar kLocalColon(0x00F7);
const QChar kLocalStar(0x00D7);

constexpr int32_t kFlagUTF8 = 0x1;
constexpr int32_t kFlagReplace = 0x10;
constexpr int32_t kFlagColonStar = 0x20;
constexpr int32_t kFlagCustomPairs = 0x100;

// The path part of a remote URL, else the text itself.
QString urlPath(const QString& Path, bool LeadingSlash) {
    if (!IsRemotePath(Path)) return Path;
    QString protocol, host, path, user, password;
    ParseURL(Path, LeadingSlash, protocol, host, path, user, password);
    return path;
}

// A server path with one '/' between names and "/.." steps folded; a '\' is part of a name. A
// relative text (a server base below the home folder) stays relative.
QString serverPathNormal(const QString& Path) {
    if (Path.startsWith(QLatin1Char('/'))) return NormalizePath(Path, QLatin1Char('/'));
    QString result = NormalizePath(QLatin1Char('/') + Path, QLatin1Char('/'));
    return result == QLatin1String("/") && Path.isEmpty() ? QString() : result.mid(1);
}

// The profile's folder-change lock, held around one folder change of the server.
class TChDirLock {
public:
    explicit TChDirLock(tSyncProfilePrep* Profile) : section_(Profile ? &Profile->ChDirCritSec : nullptr) {
        if (section_) EnterCriticalSectionTimed(*section_, QStringLiteral("ChDirCritSec"));
    }
    ~TChDirLock() { Leave(); }
    TChDirLock(const TChDirLock&) = delete;
    TChDirLock& operator=(const TChDirLock&) = delete;
    void Leave() {
        if (section_) section_->unlock();
        section_ = nullptr;
    }

private:
    TCriticalSection* section_;
};

}  // namespace

// ---- Names

bool tSyncFTPTraverser::ServerReadsUTF8() {
    return (FTPSettings.FTPFlags & kFlagUTF8) || (dmSyncFTP && dmSyncFTP->FTPHandlesEncoding());
}

bool tSyncFTPTraverser::ServerTakesRawBytes() {
    switch (UseFTPLibrary) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 11:
    case 12:
    case 13:
    case 14:
        return true;
    default:
        return false;
    }
}

bool tSyncFTPTraverser::TryWideToFTPCharSet(const QString& a, QByteArray& Result) {
    Result.clear();
    QString s = a;
    const int32_t flags = FTPSettings.FTPFlags;
    if (flags & kFlagReplace) {
        if (flags & kFlagColonStar) {
            s.replace(kLocalColon, QLatin1Char(':'));
            s.replace(kLocalStar, QLatin1Char('*'));
        }
        if ((flags & kFlagCustomPairs) && ReplacementList) {
            const QStringList& pairs = *ReplacementList;
            for (qsizetype i = 0; i + 1 < pairs.size(); i += 2) ReplaceAllW(s, pairs[i], pairs[i + 1]);
        }
    }

    // A name that is not text (bytes that are not UTF-8) keeps its bytes, or is not sent at all.
    if (fsname::HasRawBytes(s)) {
        if (!ServerTakesRawBytes()) return false;
        Result = fsname::Encode(s);
        return true;
    }

    if (ServerReadsUTF8()) {
        Result = s.toUtf8();
    } else if (IsRepresentable(s)) {
        Result = ToAnsi(s);
    } else {
        // The ANSI code page has no form for a character: UTF-8 keeps the name whole, where ANSI
        // would put "?" in its place and create an item of another name.
        Result = s.toUtf8();
    }
    if (Result.isEmpty() && !a.isEmpty()) Result = ToAnsi(a);
    return true;
}

QByteArray tSyncFTPTraverser::WideToFTPCharSet(const QString& a) {
    QByteArray result;
    if (!TryWideToFTPCharSet(a, result))
        throw EZQFTPError(QStringLiteral("The name cannot be sent to this server without changing it: ") +
                          fsname::ForDisplay(a));
    return result;
}

QString tSyncFTPTraverser::FTPWideReplacements(const QString& a) {
    QString s = a;
    const int32_t flags = FTPSettings.FTPFlags;
    if (!(flags & kFlagReplace)) return s;
    if (flags & kFlagColonStar) {
        s.replace(QLatin1Char(':'), kLocalColon);
        s.replace(QLatin1Char('*'), kLocalStar);
    }
    if ((flags & kFlagCustomPairs) && ReplacementList) {
        const QStringList& pairs = *ReplacementList;
        for (qsizetype i = 0; i + 1 < pairs.size(); i += 2) ReplaceAllW(s, pairs[i + 1], pairs[i]);
    }
    return s;
}

QString tSyncFTPTraverser::FTPToWideCharSet(const QByteArray& a) {
    QString s;
    if (ServerReadsUTF8()) {
        // Bytes that are not UTF-8 stay the bytes they were, so that the name can be sent back.
        s = fsname::Decode(a);
        if (s.isEmpty() && !a.isEmpty()) s = FromAnsi(a);
    } else {
        // A name that WideToFTPCharSet sent in UTF-8 (ANSI has no form for one of its characters)
        // reads back as that name, so that listing and sending agree on every item.
        const QString text = fsname::Decode(a);
        if (!fsname::HasRawBytes(text) && !IsRepresentable(text))
            s = text;
        else
            s = FromAnsi(a);
    }
    return FTPWideReplacements(s);
}

// ---- Server paths

bool tSyncFTPTraverser::ContainsServerBasePath(const QString& p) {
    if (ServerBaseFolder.isEmpty()) return true;
    QString base = ServerBaseFolder;
    while (base.size() > 1 && base.endsWith(QLatin1Char('/'))) base.chop(1);
    if (base == QLatin1String("/")) return true;
    // "/home/joey" does not lie in "/home/joe".
    return p.startsWith(base) && (p.size() == base.size() || p.at(base.size()) == QLatin1Char('/'));
}

QString tSyncFTPTraverser::CompleteFTPPath(const QString& Path) {
    // Only '/' separates: a '\' in a path of the walker belongs to a name (the profile's own '\'
    // separators became '/' before names were joined to its base), and ".." is folded only where
    // it stands between two '/' (never inside a name).
    QString part = IsRemotePath(Path) ? urlPath(Path, true) : Path;
    part = serverPathNormal(part);

    QString result;
    if (!ServerBaseFolder.isEmpty() && !ContainsServerBasePath(Path)) {
        QString base = ServerBaseFolder;
        base.replace(QLatin1Char('\\'), QLatin1Char('/'));
        result = serverPathNormal(base + QLatin1Char('/') + part);
    } else {
        result = part;
        if (!result.startsWith(QLatin1Char('/'))) result.prepend(QLatin1Char('/'));
    }
    while (result.size() > 1 && result.endsWith(QLatin1Char('/'))) result.chop(1);
    return result;
}

QString tSyncFTPTraverser::MakeVAXPath(const QString& p, bool IsFile) {
    const qsizetype close = p.indexOf(QLatin1Char(']'));
    if (!VaxMode || close < 0) return p;
    QString result = p.left(close + 1);
    QString rest = p.mid(close + 1);
    for (;;) {
        if (rest.startsWith(QLatin1Char('/'))) rest.remove(0, 1);
        if (rest.isEmpty()) break;
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        if (slash < 0) {
            if (IsFile)
                result += rest;
            else
                result.insert(result.size() - 1, QLatin1Char('.') + rest);
            break;
        }
        result.insert(result.size() - 1, QLatin1Char('.') + rest.left(slash));
        rest.remove(0, slash + 1);
    }
    if (result.contains(QLatin1String(":[")) && result.startsWith(QLatin1Char('/'))) result.remove(0, 1);
    return result;
}

// ---- Folder changes

int32_t tSyncFTPTraverser::ChangeServerDir(const QString& Path) {
    if (dmSyncFTP) dmSyncFTP->SetFTPTimeout(static_cast<uint32_t>(FTPTimeout) * 1000u);
    if (TopFindFirstFolder.isEmpty()) TopFindFirstFolder = Path;
    const QString folder = urlPath(Path, false);
    int32_t code = 0;
    try {
        DoFTPChangeDir(CompleteFTPPath(folder), 2);
        InOutRes = 0;
        return 0;
    } catch (const EZQFTPCanceled&) {
        throw;
    } catch (const Exception& E) {
        const QString message = E.Message();
        const QString shown = PathForLog(fsname::ForDisplay(Path), false);
        const QString line = QStringLiteral(" FTP Exception (1): ") + message + QStringLiteral(" in ChDir(") + shown +
                             QStringLiteral(")");
        if (ProtocolLogOn) protocolLine(logTime() + line);
        if (Profile) runLogExceptionLine(line.trimmed());
        ErrorMsg = message;
        if (message.contains(QLatin1String("verify server"))) throw;
        const QString upper = message.toUpper();
        if (upper.contains(QLatin1String("SOCKET")))
            code = 55;
        else if (IsAccessDeniedError(message))
            code = 5;
        else
            code = 3;
        if (ProtocolLogOn)
            protocolLine(logTime() + QStringLiteral(" ChDir(") + shown + QStringLiteral(")=") + QString::number(code));
        if (Profile) runLogLine(QStringLiteral("ChDir(") + shown + QStringLiteral(")=") + QString::number(code));
    }
    InOutRes = code;
    return code;
}

void tSyncFTPTraverser::DoFTPChangeDir(const QString& AFolder, int32_t MaxRetries) {
    if (!ChDirAllowed) return;
    if (!IncludeSubfolders && AFolder == QLatin1String("/.")) {
        CheckConnectionWithRetries();
        return;
    }
    if (!dmSyncFTP) throw EZQFTPNotConnected(QStringLiteral("not connected"));
    protocolLine(logTime() + QStringLiteral(" DoFTPChangeDir(") + fsname::ForDisplay(AFolder) + QStringLiteral(")"));
    const QByteArray serverFolder = WideToFTPCharSet(VaxMode ? MakeVAXPath(AFolder, false) : AFolder);
    for (int32_t attempt = 0;; ++attempt) {
        TChDirLock lock(Profile);
        try {
            dmSyncFTP->FTPChangeDir(serverFolder);
            return;
        } catch (const Exception& E) {
            AntiFreezeMessageProcessor();
            const bool retry = attempt < MaxRetries && !DetectingTimezone && attempt < FTPRetries &&
                               !IsPermanentFTPError(E.Message());
            // The lock is never held while waiting: the other walkers of the profile go on.
            lock.Leave();
            if (!retry) throw;
        }
        RetryWait(std::min(attempt, 20), true);
        CheckConnectionOrRaise();
        CheckAbortForRetry();
    }
}

void tSyncFTPTraverser::ChangeDirIfPathContainsOne(QString& Path, bool RemovePath) {
    protocolLine(QStringLiteral(" ChangeDirIfPathContainsOne(") + PathForLog(fsname::ForDisplay(Path), false) + QLatin1Char(',') +
                 (RemovePath ? QStringLiteral("True") : QStringLiteral("False")) + QLatin1Char(')'));
    const qsizetype slash = Path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return;
    QString folder = Path.left(slash);
    if (folder.isEmpty()) folder = QStringLiteral("/");
    DoFTPChangeDir(folder, 5);
    protocolLine(QStringLiteral("    -> calling DoFTPChangeDir(") + fsname::ForDisplay(folder) + QLatin1Char(')'));
    if (RemovePath) {
        Path.remove(0, slash + 1);
        protocolLine(QStringLiteral(" ChangeDirIfPathContainsOne returning Path: ") + PathForLog(fsname::ForDisplay(Path), false));
    }
}
