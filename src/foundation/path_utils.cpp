/*
 * Normalises, joins, compares and cuts path texts purely as strings, choosing the rules by kind:
 * '/'-rooted, URL, or drive and UNC. The two normalising entry points first divert rooted texts
 * and, unless '\' is asked for, URLs to their own templates; what remains gets one kind of
 * separator and loses doubled ones. collapseDotDot comes last, since it stops at an empty segment
 * and so needs doubled separators gone before it runs. The templates serve QString and QByteArray
 * alike, with isRemote picking the matching classifier.
 */
#include "foundation/path_utils.h"

#include "foundation/long_path.h"
#include "foundation/remote_path.h"
#include "foundation/wow64.h"

#include <initializer_list>
#include <type_traits>

// Read here without a lock, so changing it while worker threads run would be a data race.
QString CredentialsMarker = QStringLiteral("{.:CRED:.}");

namespace {

// The schemes in the order they are searched, each with the distance from its position to the
// second slash after the colon, so that the "//" of the URL survives.
struct Scheme {
    const char* text;
    int offset;
};
// Both spellings are listed because the search is case-sensitive; a mixed one such as "Http:" is
// not found.
constexpr Scheme kSchemes[] = {{"ftp:", 5},   {"FTP:", 5},   {"http:", 6},  {"HTTP:", 6}, {"https:", 7},
                               {"HTTPS:", 7}, {"gdocs:", 7}, {"GDOCS:", 7}, {"rsync:", 7}, {"RSYNC:", 7},
                               {"s3:", 4},    {"S3:", 4},    {"az:", 4},    {"AZ:", 4}};

template <class Str>
Str lit(const char* s) {
    if constexpr (std::is_same_v<Str, QString>)
        return QString::fromLatin1(s);
    else
        return QByteArray(s);
}

template <class Str>
bool isRemote(const Str& s) {
    if constexpr (std::is_same_v<Str, QString>)
        return IsRemotePath(s);
    else
        return IsRemotePathA(s);
}

template <class Str>
bool isRooted(const Str& s) {
    return !s.isEmpty() && s[0] == '/';
}

// 1-based start position behind the first scheme found (0 when none).
template <class Str>
int schemeStart(const Str& p) {
    for (const Scheme& s : kSchemes) {
        const qsizetype i = p.indexOf(lit<Str>(s.text));
        if (i >= 0) return int(i) + 1 + s.offset;
    }
    return 0;
}

// Deletes the first character of a separator pair from the 0-based position on, again and again;
// the pairs are tried in the given order.
template <class Str>
void collapsePairs(Str& t, qsizetype from, std::initializer_list<const char*> pairs) {
    for (;;) {
        qsizetype i = -1;
        for (const char* pair : pairs)
            if ((i = t.indexOf(lit<Str>(pair), from)) >= 0) break;
        if (i < 0) return;
        // The search starts over after each removal, so a run of three becomes two and then one.
        // The second character of a mixed pair survives: "a\/b" gives "a/b".
        t.remove(i, 1);
    }
}

// Positions count from 1, and i is the separator in front of the "..". In "/a/b/../c" i is 5:
// removing "/.." leaves "/a/b/c", the inner loop eats the "b" backwards to "/a//c", and the last
// removal gives "/a/c".
template <class Str, class Ch>
Str collapseDotDot(Str p, Ch t) {
    const Ch dot = Ch('.');
    const bool rooted = isRooted(p);
    if (rooted) t = Ch('/');
    Str pattern;
    pattern.append(t).append(dot).append(dot).append(t);
    Str tail;
    tail.append(t).append(dot).append(dot);
    const bool remote = isRemote(p);
    for (;;) {
        qsizetype i = p.indexOf(pattern) + 1;  // 1-based
        // i is 0 without a match and 1 when the match opens the text, so there is no segment to
        // remove; a separator just before i means an empty segment. A final ".." has no separator
        // behind it and is looked for at this point: in "/a/.." i becomes 5 - 2 = 3.
        if (i <= 1 || p[i - 2] == t) {
            if (p.size() >= 4 && p.endsWith(tail) && p[p.size() - 4] != t)
                i = p.size() - 2;
            else
                break;
        }
        if (remote) {
            const qsizetype scheme = p.indexOf(lit<Str>("://"));
            if (scheme >= 0) {
                const qsizetype slash = p.indexOf(Ch('/'), scheme + 3);
                const qsizetype h = scheme + 1 + 2 + (slash >= 0 ? slash - (scheme + 3) + 1 : 0);
                if (h >= i) break;  // ".." never climbs above the host
            }
        }
        // Steps back over dots, so "../.." and "/.../.." stop here, while a name such as "a.."
        // still has its "a" and is removed.
        qsizetype j = i - 1;
        while (j >= 1 && p[j - 1] == dot) --j;
        if (j == 0 || p[j - 1] == t) break;  // the segment before ".." is empty or only dots
        p.remove(i - 1, 3);
        while (i > 1 && p[i - 2] != t) {
            p.remove(i - 2, 1);
            --i;
        }
        if (i >= 2 && p[i - 2] == t) p.remove(i - 2, 1);
    }
    if (rooted) {
        // Removing the only folder also takes its separator: "/a/.." arrives here empty and has to
        // become the root again, just as "C:\a\.." arrives as "C:".
        if (p.isEmpty()) p.append(Ch('/'));
    } else if (p.size() == 2 && p[1] == ':') {
        p.append(Ch('\\'));
    }
    return p;
}

// A rooted text without a doubled separator after the root and without a ".." after a separator
// is normal already: one look at it spares the copies and searches below (a run joins and
// normalises several paths of every item it handles).
template <class Str>
bool rootedIsNormal(const Str& p) {
    const qsizetype n = p.size();
    const auto* c = p.constData();
    for (qsizetype i = 0; i + 1 < n; ++i) {
        if (c[i] != '/') continue;
        // i >= 1 lets a pair at the very start pass, so "//srv/x" counts as normal.
        if (c[i + 1] == '/' && i >= 1) return false;
        // Also met by a name such as "..x"; that merely costs the longer way, which leaves the
        // name unchanged.
        if (c[i + 1] == '.' && i + 2 < n && c[i + 2] == '.') return false;
    }
    return true;
}

// A text that is not rooted and holds no colon (of a scheme or a drive), no backslash, no doubled
// separator and no "/.." has nothing to change, whichever of '/' and ' ' is asked for; with ' ', a
// text of one or two characters with a '/' would get backslashes, and goes the long way.
bool relativeIsNormal(const QString& p, bool blank) {
    const qsizetype n = p.size();
    const QChar* c = p.constData();
    bool slash = false;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = c[i].unicode();
        if (u == u':' || u == u'\\') return false;
        if (u != u'/') continue;
        slash = true;
        if (i + 1 < n && (c[i + 1] == u'/' || (c[i + 1] == u'.' && i + 2 < n && c[i + 2] == u'.'))) return false;
    }
    // With the blank, "a/" has to become "a\" in NormalizePath, whose choice of '/' needs at least
    // three characters.
    return !(blank && slash && n < 3);
}

template <class Str, class Ch>
Str normalizeRooted(const Str& p) {
    if (rootedIsNormal(p)) return p;
    // Every run of separators after the first character becomes one, in one pass (what removing
    // the first of each doubled pair again and again leaves).
    Str r(p.size(), Qt::Uninitialized);
    const auto* in = p.constData();
    auto* out = r.data();
    qsizetype n = 0;
    bool dotDot = false;
    for (qsizetype i = 0; i < p.size(); ++i) {
        // n counts what is already written, and asking for two lets a leading "//" through:
        // "///a//b" gives "//a/b".
        if (in[i] == Ch('/') && n >= 2 && out[n - 1] == Ch('/')) continue;
        // Tests the output, not the input, so a ".." behind a run of separators is noticed too.
        if (in[i] == Ch('.') && n >= 2 && out[n - 1] == Ch('.') && out[n - 2] == Ch('/')) dotDot = true;
        out[n++] = in[i];
    }
    r.truncate(n);
    // Without a "/.." nothing is left to collapse.
    return dotDot ? collapseDotDot(r, Ch('/')) : r;
}

// A URL: '/' is its only separator after the scheme's "//" (and after the credentials marker);
// a '\' is a character of a name, as in a '/'-rooted text, so that a name a listing or a local
// folder gave never splits or climbs. Runs of '/' become one and "/.." segments go, never above
// the host. The profile's own text with '\' separators is made a '/' text once, before any
// name is joined to it (RemoteBaseWithSlashes).
template <class Str, class Ch>
Str normalizeRemote(const Str& p) {
    qsizetype from = p.indexOf(lit<Str>("://"));
    from = from < 0 ? 0 : from + 3;
    if constexpr (std::is_same_v<Str, QString>) {
        if (!CredentialsMarker.isEmpty()) {
            const qsizetype marker = p.indexOf(CredentialsMarker);
            // Doubled slashes inside the credentials have to survive, so the start moves behind
            // the marker; qMax keeps it from falling back into the scheme.
            if (marker >= 0) from = qMax(from, marker + CredentialsMarker.size());
        }
    }
    Str r = p;
    for (qsizetype i = r.indexOf(lit<Str>("//"), from); i >= 0; i = r.indexOf(lit<Str>("//"), i)) r.remove(i, 1);
    return collapseDotDot(r, Ch('/'));
}

template <class Str, class Ch>
Str combinePath(const Str& a, const Str& b, Ch sep) {
    // An empty side gets no separator, so joining to an empty folder does not turn a relative name
    // into a rooted one.
    if (a.isEmpty()) return b;
    if (b.isEmpty()) return a;
    if (sep == Ch(' ')) {
        TPathKind kind;
        if constexpr (std::is_same_v<Str, QString>)
            kind = PathKindOf(a);
        else
            kind = PathKindOfA(a);
        sep = kind == TPathKind::Windows ? Ch('\\') : Ch('/');
    } else if (isRooted(a)) {
        // A rooted folder overrules the caller, since a '\' added there would become part of a
        // name.
        sep = Ch('/');
    }
    const bool aHas = a.endsWith(sep), bHas = b.startsWith(sep);
    // One of the two separators has to go: "a/" and "/b" give "a/b".
    if (aHas && bHas) return a.left(a.size() - 1) + b;
    if (aHas || bHas) return a + b;
    Str r = a;
    r.append(sep);
    return r + b;
}

// The two cuts together keep what stands before the earlier mark: "C:\x*y<z" becomes "C:\x*y" and
// then "C:\x".
QString cutAtMarks(QString s) {
    for (QChar mark : {u'<', u'*'}) {
        const qsizetype i = s.indexOf(mark);
        if (i >= 0) s.truncate(i);
    }
    return s;
}

// "C:", but not the Linux folder "/:".
bool isDriveOnly(const QString& s) { return s.size() == 2 && s[1] == u':' && !isRooted(s); }

}  // namespace

bool IsAbsolutePath(const QString& path) {
    // The second character alone marks a drive, so "C:x" counts as absolute too.
    return (path.size() >= 2 && path[1] == u':') || path.startsWith(QLatin1String("\\\\")) || isRooted(path) ||
           IsRemotePath(path);
}

QString NormalizePath(const QString& path, QChar separator) {
    // Comes first because ':' and '\' are ordinary characters in a rooted text; the steps below
    // would treat them as a drive mark and a separator.
    if (isRooted(path)) return normalizeRooted<QString, QChar>(path);
    if (separator != u'\\' && IsRemotePath(path)) return normalizeRemote<QString, QChar>(path);
    const bool blank = separator == u' ';
    if ((separator == u'/' || blank) && relativeIsNormal(path, blank)) return path;
    QChar t = blank ? u'\\' : separator;
    int s = schemeStart(path);
    if (s > 0) {
        if (blank) t = u'/';
    } else {
        const qsizetype colon = path.indexOf(u':');
        // s counts from 1. A colon puts it on the next character, so in "C:\\a" both backslashes
        // lie in the searched part. Without a colon, 2 skips the first character, which keeps the
        // leading pair of "\\srv" from being seen as doubled.
        s = colon >= 0 ? int(colon) + 2 : 2;
        // Without a drive or UNC start the first separator decides: "ab/c\d" becomes "ab/c/d",
        // "ab\c/d" becomes "ab\c\d".
        if (blank && path.size() >= 3 && path[1] != u':' && !path.startsWith(QLatin1String("\\\\")) &&
            path.contains(u'/')) {
            const qsizetype backslash = path.indexOf(u'\\');
            if (backslash < 0 || path.indexOf(u'/') < backslash) t = u'/';
        }
    }
    // A URL gets this far only when '\' was asked for; its start moves to the first character
    // behind the marker.
    if (IsRemotePath(path) && !CredentialsMarker.isEmpty()) {
        const qsizetype marker = path.indexOf(CredentialsMarker);
        if (marker >= 0) s = qMax(s, int(marker + 1 + CredentialsMarker.size()));
    }
    QString r = path;
    // Separators are still mixed here, hence the two mixed pairs: left alone, they would turn into
    // new doubles in the conversion below.
    collapsePairs(r, s - 1, {"\\\\", "//", "\\/", "/\\"});
    // The '\' target rewrites the whole text, also in front of s; the other targets leave what
    // stands before s alone.
    if (t == u'\\') {
        r.replace(u'/', u'\\');
    } else {
        for (qsizetype i = s - 1; i < r.size(); ++i)
            if (r[i] == u'\\') r[i] = t;
    }
    return CollapseDotDot(r, t);
}

// Follows the stages of NormalizePath, but unifies the separators before collapsing, so equal
// pairs suffice, and does not look for the credentials marker.
QByteArray NormalizePathA(const QByteArray& path, char separator) {
    if (isRooted(path)) return normalizeRooted<QByteArray, char>(path);
    if (separator != '\\' && IsRemotePathA(path)) return normalizeRemote<QByteArray, char>(path);
    const bool blank = separator == ' ';
    char t = blank ? '\\' : separator;
    int s = schemeStart(path);
    if (s > 0) {
        if (blank) t = '/';
    } else {
        const qsizetype colon = path.indexOf(':');
        s = colon >= 0 ? int(colon) + 2 : 2;
        // With the blank, a '/' at any place is enough here: "ab\c/d" gives "ab/c/d".
        if (blank && (path.size() <= 1 || path[1] != ':') && !path.startsWith("\\\\") && path.contains('/')) t = '/';
    }
    QByteArray r = path;
    if (t == '\\')
        r.replace('/', '\\');
    else
        r.replace('\\', t);
    collapsePairs(r, s - 1, {"\\\\", "//"});
    return CollapseDotDotA(r, t);
}

QString CollapseDotDot(const QString& path, QChar separator) { return collapseDotDot(path, separator); }

QByteArray CollapseDotDotA(const QByteArray& path, char separator) { return collapseDotDot(path, separator); }

QString CombinePath(const QString& folder, const QString& name, QChar separator) {
    return combinePath(folder, name, separator);
}

QByteArray CombinePathA(const QByteArray& folder, const QByteArray& name, char separator) {
    return combinePath(folder, name, separator);
}

bool IsPathWithin(const QString& path, const QString& folder, bool cutMarks) {
    QString p = cutMarks ? cutAtMarks(path) : path;
    QString f = cutMarks ? cutAtMarks(folder) : folder;
    // Gives "C:" the spelling of the root "C:\", so that both forms compare as equal.
    if (isDriveOnly(p)) p += u'\\';
    if (isDriveOnly(f)) f += u'\\';
    if (p.size() < f.size()) return false;
    if (f.isEmpty()) return true;
    QChar sep = u'/';
    // The folder's kind alone sets the rules for both texts.
    if (PathKindOf(f) == TPathKind::Remote) {
        // Only '/' separates in a URL: "a\b" is no item of the folder "a".
        p = p.toUpper();
        f = f.toUpper();
    } else if (PathKindOf(f) != TPathKind::Posix) {
        p = p.toUpper().replace(u'/', u'\\');
        f = f.toUpper().replace(u'/', u'\\');
        sep = u'\\';
    }
    if (p == f) return true;
    // The added separator keeps "C:\DataOld" out of "C:\Data", because the path then has to begin
    // with "C:\DATA\".
    if (!f.endsWith(sep)) f += sep;
    return p.startsWith(f);
}

bool SameRootFolder(const QString& pathA, const QString& pathB) {
    if (pathA.isEmpty()) return true;
    // The kind of pathA alone sets separator, case rule and search start for both texts.
    const bool local = PathKindOf(pathA) == TPathKind::Posix;
    const QChar sep = local ? u'/' : u'\\';
    const Qt::CaseSensitivity cs = local ? Qt::CaseSensitive : Qt::CaseInsensitive;
    QString a = pathA, b = pathB;
    if (!a.endsWith(sep)) a += sep;
    // Only when missing: a drive root compared with itself is the same root.
    if (!b.endsWith(sep)) b += sep;
    // The search starts behind the root, so k ends the first component. "C:\Data\x" is compared as
    // "C:\Data\" from 3, "\\srv\share" as "\\srv\" from 2, "/home/x" as "/home/" from 1.
    qsizetype from;
    if (local)
        from = isRooted(a) ? 1 : 0;
    else
        from = a.size() >= 3 && a[1] == u':' && a[2] == u'\\' ? 3 : 2;
    const qsizetype k = a.indexOf(sep, from);
    // Nothing follows the root, as in "C:\"; the other text then has to be that bare root too, so
    // "C:\Data" does not match.
    if (k < 0) return a.chopped(1).compare(b.chopped(1), cs) == 0;
    return a.left(k + 1).compare(b.left(k + 1), cs) == 0;
}

QString ExtractRootPath(const QString& path) {
    if (isRooted(path)) return QStringLiteral("/");
    // Settled before the search for '\' below, which finds nothing in "C:" and would give an empty
    // root.
    if (path.size() == 2) {
        if (path[1] == u':') return path;
        throw ZQUtilsException(QStringLiteral("Invalid path"));
    }
    if (!path.startsWith(QLatin1String("\\\\"))) {
        if (PathKindOf(path) == TPathKind::Posix) return {};  // a relative text has no root
        const qsizetype i = path.indexOf(u'\\');
        return i < 0 ? QString() : path.left(i);
    }
    // Server and share are looked for in the first 500 characters behind the "\\". In
    // "\\srv\share\x" the '\' after the share is at 9 of rest, so 2 + 9 + 1 = 12 characters are
    // kept.
    const QString rest = path.mid(2, 500);
    const qsizetype server = rest.indexOf(u'\\');
    const qsizetype share = server < 0 ? -1 : rest.indexOf(u'\\', server + 1);
    if (share < 0) return path + u'\\';
    return path.left(2 + share + 1);
}

bool IsRootFolder(const QString& path) {
    switch (PathKindOf(path)) {
        case TPathKind::Remote: return false;
        case TPathKind::Posix: return path == QLatin1String("/");
        case TPathKind::Windows: break;
    }
    if (path.size() <= 3) return true;
    if (!path.startsWith(QLatin1String("\\\\"))) return false;
    QString rest = path.mid(2);
    if (rest.endsWith(u'\\')) rest.chop(1);
    // "\\srv\share\" leaves "srv\share" with one '\'; a folder below the share would make two.
    return rest.count(u'\\') <= 1;
}

bool IsPathDelimiter(QChar c) { return c == u'\\' || c == u'/'; }

int CountPathDelimiters(const QString& path) {
    const int slashes = int(path.count(u'/'));
    return PathKindOf(path) == TPathKind::Posix ? slashes : slashes + int(path.count(u'\\'));
}

QString AddBackslash(const QString& text) { return IncludeTrailingBackslashWS(text); }

QString RemoveTrailingBackslash(const QString& text) {
    const bool rooted = isRooted(text);
    const bool relative = !rooted && PathKindOf(text) == TPathKind::Posix;
    // A root is shortened like other texts: "/" becomes empty and "C:\" becomes "C:".
    if ((text.endsWith(u'\\') && !rooted) || (text.endsWith(u'/') && (rooted || relative))) return text.chopped(1);
    return text;
}

QString StripTrailingBackslash(const QString& text) { return RemoveTrailingBackslash(text); }

QString RemoveTrailingSlash(const QString& text) { return text.endsWith(u'/') ? text.chopped(1) : text; }

QByteArray RemoveTrailingSlashA(const QByteArray& text) { return text.endsWith('/') ? text.chopped(1) : text; }

// At most one character goes, so "\\srv" still begins with a '\' afterwards.
QString RemoveLeadingBackslash(const QString& text) {
    return text.startsWith(u'\\') || isRooted(text) ? text.mid(1) : text;
}

QString RemoveLeadingSlash(const QString& text) { return text.startsWith(u'/') ? text.mid(1) : text; }

QByteArray RemoveLeadingSlashA(const QByteArray& text) { return text.startsWith('/') ? text.mid(1) : text; }

bool SlashesToBackslashesA(QByteArray& text) {
    if (!text.contains('/')) return false;
    text.replace('/', '\\');
    return true;
}

QString TrimTrailingNewLines(const QString& text) {
    qsizetype n = text.size();
    while (n > 0 && (text[n - 1] == u'\r' || text[n - 1] == u'\n')) --n;
    return text.left(n);
}

QString ToCygwinPath(const QString& path) {
    if (PathKindOf(path) != TPathKind::Windows) return path;
    QString r = path;
    // mid(2) drops the colon and keeps the '\' behind it, which the replacement below turns into
    // the '/' after the drive letter. UNC texts skip this step.
    if (r.indexOf(u':') == 1) r = QStringLiteral("/cygdrive/") + r.left(1) + r.mid(2);
    return r.replace(u'\\', u'/');
}

QString StripPathRoot(const QString& path) {
    switch (PathKindOf(path)) {
        case TPathKind::Posix: return path;
        case TPathKind::Remote: {
            QString rest = path.mid(path.indexOf(QLatin1String("://")) + 3);
            const qsizetype marker = CredentialsMarker.isEmpty() ? -1 : rest.indexOf(CredentialsMarker);
            if (marker >= 0) rest = rest.mid(marker + CredentialsMarker.size());
            if (path.startsWith(QLatin1String("GDOCS://"), Qt::CaseInsensitive))
                return rest.startsWith(u'/') ? rest : u'/' + rest;
            const qsizetype slash = rest.indexOf(u'/');
            return slash < 0 ? QStringLiteral("/") : rest.mid(slash);
        }
        case TPathKind::Windows: break;
    }
    const qsizetype colon = path.indexOf(u':');
    if (colon >= 0) {
        const QString rest = path.mid(colon + 1);
        // A missing '\' is supplied, so "C:x" gives "\x", but a bare "C:" gives an empty text.
        return rest.isEmpty() || rest.startsWith(u'\\') ? rest : u'\\' + rest;
    }
    // Drops the server, then the share: "\\srv\share\x" shrinks to "share\x" and then to "\x".
    // With nothing behind the share, the result is a single '\'.
    QString rest = path.mid(2);
    const qsizetype server = rest.indexOf(u'\\');
    if (server < 0) return QStringLiteral("\\");
    rest = rest.mid(server + 1);
    const qsizetype share = rest.indexOf(u'\\');
    return share < 0 ? QStringLiteral("\\") : rest.mid(share);
}

// Both paths shrink in step, one name per round, so on return they hold the parts above the common
// tail.
void RemoveCommonTrailingFolders(QString& pathA, QString& pathB) {
    while (!pathA.isEmpty() && !pathB.isEmpty()) {
        const bool exact = PathKindOf(pathA) == TPathKind::Posix || PathKindOf(pathB) == TPathKind::Posix;
        const QString nameA = ExtractFileNameEx(pathA), nameB = ExtractFileNameEx(pathB);
        if (nameA.compare(nameB, exact ? Qt::CaseSensitive : Qt::CaseInsensitive) != 0) return;
        const QString before = pathA;
        pathA = ExtractFilePathEx(pathA);
        pathB = ExtractFilePathEx(pathB);
        // Without this check a pathA that its own folder leaves unchanged could keep the loop
        // running forever.
        if (pathA == before) return;
    }
}

bool CutLastPathComponent(QString& s, const QString& delim) {
    if (delim.isEmpty()) return !s.isEmpty();
    QString body = s;
    // One final delimiter does not count as a cut: "C:\a\b\" is shortened to "C:\a", not to
    // "C:\a\b".
    if (body.endsWith(delim)) body.chop(delim.size());
    const qsizetype pos = body.lastIndexOf(delim);
    // A single component has nothing above it, so "C:\" ends up empty and the result is false.
    if (pos < 0) {
        s.clear();
        return false;
    }
    const bool doubled = pos >= delim.size() && body.mid(pos - delim.size(), delim.size()) == delim;
    if (doubled) {
        const QString root = body.left(pos + delim.size());
        if (root.compare(QStringLiteral("GDOCS:") + delim + delim, Qt::CaseInsensitive) == 0 &&
            body.size() > root.size())
            s = root;
        // A URL root returns true although nothing was cut, so a caller that loops has to watch
        // for an unchanged s as well.
        return !s.isEmpty();
    }
    s = body.left(pos);
    return !s.isEmpty();
}
