#include "filesystem/paths_and_urls.h"

#include "filesystem/file_list_entry.h"
#include "foundation/log_text_cleaner.h"
#include "foundation/protocol_log.h"
#include "foundation/long_path.h"
#include "foundation/path_utils.h"
#include "foundation/remote_path.h"
#include "platform/os_error.h"

#include <QStringDecoder>

#include <algorithm>
#include <limits>

thread_local int LastFoundPos = 0;

namespace {

const QString kSchemeSep = QStringLiteral("://");

// Without characters up to the blank at both ends (control characters included), as the profile
// texts were always trimmed.
QString trimControlsAndBlanks(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && s[b].unicode() <= 32) ++b;
    while (e > b && s[e - 1].unicode() <= 32) --e;
    return s.mid(b, e - b);
}

// Index just behind the "://" of a URL; -1 when there is none.
qsizetype afterScheme(const QString& url) {
    const qsizetype i = url.indexOf(kSchemeSep);
    return i < 0 ? -1 : i + kSchemeSep.size();
}

bool charsEqual(QChar a, QChar b, bool ignoreCase) {
    return a == b || (ignoreCase && a.toCaseFolded() == b.toCaseFolded());
}

bool textsEqual(const QString& a, const QString& b, bool ignoreCase) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (!charsEqual(a[i], b[i], ignoreCase)) return false;
    return true;
}

// The '@' that ends typed credentials: the last '@' before the host; -1 when there is none.
// When the text up to the first '/' after From holds an '@', that is the last of them (an '@' further
// on stands in a folder or file name). Otherwise a first part of the form "user:password" whose
// password is no port number (an Azure key, a password holding '/') runs on past that '/': its '@'
// is the last one before the first '/' that follows the first '@'.
qsizetype credentialsAt(const QString& s, qsizetype from) {
    const qsizetype slash = s.indexOf(u'/', from);
    const qsizetype firstEnd = slash < 0 ? s.size() : slash;
    for (qsizetype i = firstEnd - 1; i >= from; --i)
        if (s[i] == u'@') return i;
    if (slash < 0) return -1;
    const QStringView first = QStringView(s).mid(from, slash - from);
    const qsizetype colon = first.indexOf(u':');
    // No password, or a bracketed IPv6 host.
    if (colon <= 0 || first.startsWith(u'[')) return -1;
    const QStringView afterColon = first.mid(colon + 1);
    if (!afterColon.isEmpty() && std::all_of(afterColon.begin(), afterColon.end(), [](QChar c) { return c.isDigit(); }))
        return -1;  // host:port
    const qsizetype at = s.indexOf(u'@', slash);
    if (at < 0) return -1;
    qsizetype hostEnd = s.indexOf(u'/', at);
    if (hostEnd < 0) hostEnd = s.size();
    for (qsizetype i = hostEnd - 1; i >= at; --i)
        if (s[i] == u'@') return i;
    return -1;
}

// A percent-encoded text decoded as UTF-8; Keep names the characters that stay encoded. A text
// whose escapes do not spell UTF-8 comes back as it is.
QString percentDecoded(const QString& text, const QByteArray& keep) {
    if (!text.contains(u'%')) return text;
    const QByteArray bytes = text.toUtf8();
    QByteArray out;
    out.reserve(bytes.size());
    const auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '%' && i + 2 < bytes.size() && hex(bytes[i + 1]) >= 0 && hex(bytes[i + 2]) >= 0) {
            const char c = char(hex(bytes[i + 1]) * 16 + hex(bytes[i + 2]));
            if (!keep.contains(c)) {
                out += c;
                i += 2;
                continue;
            }
        }
        out += bytes[i];
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder(out);
    return decoder.hasError() ? text : decoded;
}

// Typed credentials as the account and password they spell: percent escapes ("%2F" for a '/', "%40"
// for an '@') decoded; a ':' in the user name stays encoded, as the first ':' separates the two.
QString decodedTypedCredentials(const QString& credentials) {
    const qsizetype colon = credentials.indexOf(u':');
    if (colon < 0) return percentDecoded(credentials, ":");
    return percentDecoded(credentials.left(colon), ":") + u':' + percentDecoded(credentials.mid(colon + 1), {});
}

template <class Str>
qsizetype lastSlashOrColon(const Str& s) {
    for (qsizetype i = s.size() - 1; i >= 0; --i)
        if (s[i] == '/' || s[i] == ':') return i;
    return -1;
}

}  // namespace

// ---- Position helpers.

int PosOfCharA(char C, const QByteArray& S) {
    LastFoundPos = int(S.indexOf(C)) + 1;
    return LastFoundPos;
}

int PosOfText(const QString& Sub, const QString& S) {
    LastFoundPos = Sub.isEmpty() ? 1 : int(S.indexOf(Sub)) + 1;
    return LastFoundPos;
}

int LastPosOfText(const QString& Sub, const QString& S) {
    LastFoundPos = Sub.isEmpty() ? 1 : int(S.lastIndexOf(Sub)) + 1;
    return LastFoundPos;
}

// ---- Credentials and display paths.

void SplitCredentialsFromURL(const QString& URL, QString& Credentials, QString& Rest) {
    if (!IsRemotePath(URL)) {
        Rest = URL;
        return;
    }
    const qsizetype start = afterScheme(URL);
    qsizetype end = -1, endLength = 0;
    if (!CredentialsMarker.isEmpty() && LastPosOfText(CredentialsMarker, URL) > start) {
        end = LastFoundPos - 1;
        endLength = CredentialsMarker.size();
    } else if ((end = credentialsAt(URL, start)) >= 0) {
        endLength = 1;
    }
    if (end < 0) {
        Rest = URL;
        Credentials.clear();
        return;
    }
    Credentials = URL.mid(start, end - start);
    if (endLength == 1) Credentials = decodedTypedCredentials(Credentials);
    // The whole rest is kept: a long remote folder cut short would name another folder.
    Rest = URL.left(start) + URL.mid(end + endLength);
    const qsizetype triple = Rest.indexOf(QLatin1String("///"));
    if (triple >= 0) Rest.remove(triple, 1);
}

QString InsertCredentialsIntoURL(const QString& URL, const QString& Credentials) {
    if (Credentials.isEmpty() || (!CredentialsMarker.isEmpty() && URL.contains(CredentialsMarker)) ||
        !IsRemotePath(URL))
        return URL;
    const qsizetype start = afterScheme(URL);
    return URL.left(start) + Credentials + CredentialsMarker + URL.mid(start);
}

QString MergeCredentialsIntoURL(const QString& URL, const QString& OtherURL) {
    if (URL.contains(u'@') || (!CredentialsMarker.isEmpty() && URL.contains(CredentialsMarker))) return URL;
    QString credentials, rest;
    SplitCredentialsFromURL(OtherURL, credentials, rest);
    return InsertCredentialsIntoURL(URL, credentials);
}

QString PathForLog(const QString& Path, bool ApplyReplacements) {
    QString result = Path;
    // A URL that carries a second set of credentials (one typed, one put back by the program) must
    // lose both before it is shown; each split makes the text shorter, so this ends.
    for (;;) {
        QString credentials, rest;
        SplitCredentialsFromURL(result, credentials, rest);
        if (rest.size() >= result.size()) break;
        result = rest;
    }
    if (ApplyReplacements) {
        const qsizetype n = std::min(DisplayPathPrefixes.size(), DisplayPathSubstitutes.size());
        for (qsizetype i = 0; i < n; ++i) {
            const QString& prefix = DisplayPathPrefixes[i];
            if (!prefix.isEmpty() && result.startsWith(prefix, Qt::CaseSensitive))
                result = DisplayPathSubstitutes[i] + result.mid(prefix.size());
        }
    }
    return result;
}

QString PathForLogReplaced(const QString& Path) { return PathForLog(Path, true); }

QString TextForLog(const QString& Text) {
    qsizetype found = Text.indexOf(QLatin1String("://"));
    if (found < 0) return Text;
    QString result;
    qsizetype done = 0;
    const auto ends = [](QChar c) { return c.isSpace() || c == u'"' || c == u'\''; };
    while (found >= 0) {
        qsizetype start = found;
        while (start > done && Text[start - 1].isLetterOrNumber()) --start;
        qsizetype end = found + 3;
        while (end < Text.size() && !ends(Text[end])) ++end;
        result += QStringView(Text).mid(done, start - done);
        result += PathForLog(Text.mid(start, end - start), false);
        done = end;
        found = Text.indexOf(QLatin1String("://"), done);
    }
    result += QStringView(Text).mid(done);
    return result;
}

namespace {
// Every parameter and every line that reaches a log loses its credentials as paths do.
[[maybe_unused]] const bool parameterCleanerInstalled = [] {
    SetParameterCleaner([](const QString& Value) { return PathForLog(Value, false); });
    SetLogTextCleaner([](const QString& Line) { return TextForLog(Line); });
    return true;
}();
}  // namespace

QByteArray PathForLogUTF8(const QString& Path) { return PathForLogReplaced(Path).toUtf8(); }

// ---- URLs.

void SplitProtocolPrefix(const QString& Path, QString& Protocol, QString& Rest, bool Rsync, bool Azure,
                         bool GoogleDocs, bool SFTP, bool S3, bool Web) {
    if (Web)
        Protocol = QStringLiteral("http://");
    else if (S3)
        Protocol = QStringLiteral("S3://");
    else if (SFTP)
        Protocol = QStringLiteral("sftp://");
    else if (GoogleDocs)
        Protocol = QStringLiteral("GDOCS://");
    else if (Azure)
        Protocol = QStringLiteral("AZ://");
    else if (Rsync)
        Protocol = QStringLiteral("rsync://");
    else
        Protocol = QStringLiteral("ftp://");
    const qsizetype start = afterScheme(Path);
    if (start < 0) {
        Rest = Path;
        return;
    }
    Protocol = trimControlsAndBlanks(Path.left(start));
    Rest = trimControlsAndBlanks(Path.mid(start));
}

void ParseURL(const QString& URL, bool LeadingSlash, QString& Protocol, QString& Host, QString& Path, QString& User,
              QString& Password) {
    Protocol.clear();
    Host.clear();
    User.clear();
    Password.clear();
    if (URL.startsWith(u'/') || !URL.contains(kSchemeSep)) {
        Path = URL;
        return;
    }
    QString rest;
    SplitProtocolPrefix(URL, Protocol, rest, false, false, false, false, false, false);

    qsizetype end = -1, endLength = 0;
    if (!CredentialsMarker.isEmpty() && PosOfText(CredentialsMarker, rest) > 0) {
        end = LastFoundPos - 1;
        endLength = CredentialsMarker.size();
    } else if ((end = credentialsAt(rest, 0)) >= 0) {
        endLength = 1;
    }
    if (end >= 0) {
        const QString credentials = endLength == 1 ? decodedTypedCredentials(rest.left(end)) : rest.left(end);
        const qsizetype colon = credentials.indexOf(u':');
        if (colon >= 0) {
            User = credentials.left(colon);
            Password = credentials.mid(colon + 1);
        } else {
            User = credentials;
        }
        rest.remove(0, end + endLength);
    }

    if (Protocol.toUpper() == QLatin1String("GDOCS://")) {
        Path = rest;
    } else {
        // A host name holds neither separator; after it, only '/' separates: a '\' in the path
        // belongs to a name.
        qsizetype slash = rest.indexOf(u'/');
        const qsizetype backslash = rest.indexOf(u'\\');
        if (backslash >= 0 && (slash < 0 || backslash < slash)) slash = backslash;
        if (slash < 0) {
            Host = rest;
            Path.clear();
        } else {
            Host = rest.left(slash);
            Path = rest.mid(slash + 1);
        }
    }
    if (LeadingSlash && !Path.startsWith(u'/')) Path.prepend(u'/');
}

QString RemoteBaseWithSlashes(const QString& URL) {
    if (!IsRemotePath(URL)) return URL;
    qsizetype from = afterScheme(URL);
    if (!CredentialsMarker.isEmpty() && LastPosOfText(CredentialsMarker, URL) > from)
        from = LastFoundPos - 1 + CredentialsMarker.size();
    else if (const qsizetype at = credentialsAt(URL, from); at >= 0)
        from = at + 1;
    QString result = URL;
    for (qsizetype i = from; i < result.size(); ++i)
        if (result[i] == u'\\') result[i] = u'/';
    return result;
}

QString UserFromURL(const QString& URL) {
    if (!IsRemotePath(URL)) return QString();
    QString protocol, host, path, user, password;
    ParseURL(URL, false, protocol, host, path, user, password);
    return user;
}

QString URLPathPart(const QString& Path) {
    if (!IsRemotePath(Path)) return NormalizePath(Path, u'/');
    QString protocol, host, path, user, password;
    ParseURL(Path, true, protocol, host, path, user, password);
    return NormalizePath(path, u'/');
}

bool IsAbsolutePathOrURL(const QString& Path) {
    return IsRemotePath(Path) || Path.contains(u':') || Path.startsWith(QLatin1String("\\\\")) ||
           Path.startsWith(u'/');
}

bool HasURLUnsafeChars(const QString& Text) {
    for (QChar c : Text)
        if (c == u' ' || c == u'#' || c == u'<' || c == u'>') return true;
    return false;
}

QChar PathDelimiterFor(bool Remote) {
    // Local Linux paths share the URL separator; the argument stays for the callers that tell the
    // sides apart.
    (void)Remote;
    return u'/';
}

QString URLNameAfterSlash(const QString& S) { return S.mid(lastSlashOrColon(S) + 1); }

QByteArray AnsiURLNameAfterSlash(const QByteArray& S) { return S.mid(lastSlashOrColon(S) + 1); }

QString URLFolderPart(const QString& S) { return S.left(lastSlashOrColon(S) + 1); }

QByteArray AnsiURLFolderPart(const QByteArray& S) { return S.left(lastSlashOrColon(S) + 1); }

// ---- Folders and system texts.

bool FolderExistsW(const QString& Path) { return LongDirectoryExists(Path); }

bool FolderExistsForProfile(const QString& Path) { return FolderExistsW(Path); }

QString SysErrorMessageText(bool StripLineBreak, int64_t Code) {
    if (Code <= 0) return QStringLiteral("No Error");
    if (Code > int64_t(std::numeric_limits<uint32_t>::max()))
        throw ERangeError(QStringLiteral("Error code %1 is out of range").arg(Code));
    const uint32_t id = uint32_t(Code);
    QString text = id <= uint32_t(std::numeric_limits<int>::max()) ? WindowsErrorText(int(id))
                                                                    : QStringLiteral("Unknown error %1").arg(id);
    // The system words its messages as lines ending in CR LF.
    text += QLatin1String("\r\n");
    if (StripLineBreak) {
        const qsizetype i = text.indexOf(QLatin1String("\r\n"));
        if (i >= 0) text.remove(i, 2);
    }
    return text;
}

// ---- Relative paths.

bool SplitCommonTail(const QString& A, const QString& B, QString& HeadA, QString& HeadB) {
    if (A == B) {
        HeadA.clear();
        HeadB.clear();
        return false;
    }
    qsizetype la = A.size(), lb = B.size();
    while (la > 1 && lb > 1 && A[la - 1] == B[lb - 1]) {
        --la;
        --lb;
    }
    HeadA = A.left(la);
    HeadB = B.left(lb);
    return !HeadA.isEmpty();
}

QString MakeRelativePath(const QString& Target, const QString& Base, QChar Delimiter) {
    QString target = NormalizePath(Target, Delimiter);
    QString base = NormalizePath(Base, Delimiter);
    // The normal form of a '/'-rooted Linux path always separates with '/', and its names are
    // compared exactly; drive, UNC and URL texts keep the Windows habit of ignoring case.
    const bool rooted = target.startsWith(u'/') || base.startsWith(u'/');
    const QChar d = rooted ? QChar(u'/') : Delimiter;
    const bool ignoreCase = PathKindOf(target) != TPathKind::Posix && PathKindOf(base) != TPathKind::Posix;

    if (textsEqual(target, base, ignoreCase))
        throw Exception(QStringLiteral("MakeRelativePath error, a=b=") + target);

    const qsizetype n = std::min(target.size(), base.size());
    qsizetype differ = 0;
    while (differ < n && charsEqual(target[differ], base[differ], ignoreCase)) ++differ;
    QString root;
    if (differ == n && (target.size() == n || target[n] == d) && (base.size() == n || base[n] == d)) {
        root = target.left(n);
    } else if (differ > 0) {
        const qsizetype lastDelim = target.lastIndexOf(d, differ - 1);
        if (lastDelim >= 0) root = target.left(lastDelim + 1);
    }
    if (root.isEmpty()) return target;
    if (!root.endsWith(d)) root.append(d);

    QString result;
    while (root.size() < base.size()) {
        QString up = base;
        if (up.endsWith(d)) up.chop(1);
        up = up.left(up.lastIndexOf(d) + 1);
        if (up.size() >= base.size()) break;
        base = up;
        result += QStringLiteral("..") + d;
    }
    return result + target.mid(root.size());
}
