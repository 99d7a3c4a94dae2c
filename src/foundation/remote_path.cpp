#include "foundation/remote_path.h"

#include "foundation/ansi_strings.h"

#include <array>

namespace {
constexpr std::array<const char*, 8> kRemoteSchemes = {"FTP://", "SFTP://", "HTTP://", "HTTPS://",
                                                 "GDOCS://", "RSYNC://", "S3://", "AZ://"};


QByteArray beforeQuery(const QByteArray& url) {
    const qsizetype q = url.indexOf('?');
    return q < 0 ? url : url.left(q);
}
}  // namespace

bool IsRemotePath(const QString& path) {
    // ASCII case only: Unicode folding would take "\u017Fftp://" (long s) for a remote path. The
    // listing asks this of every name it decodes, so nothing is allocated here.
    // Every scheme begins with a letter: a local path, which begins with "/", is decided at once.
    if (!path.isEmpty() && path.front() == u'/') return false;
    for (const char* scheme : kRemoteSchemes) {
        qsizetype i = 0;
        for (; scheme[i] != '\0'; ++i) {
            if (i >= path.size()) break;
            char16_t c = path.at(i).unicode();
            if (c >= u'a' && c <= u'z') c = char16_t(c - (u'a' - u'A'));
            if (c != char16_t(scheme[i])) break;
        }
        if (scheme[i] == '\0') return true;
    }
    return false;
}

bool IsRemotePathA(const QByteArray& path) {
    for (const char* scheme : kRemoteSchemes) {
        const qsizetype n = qsizetype(std::strlen(scheme));
        if (path.size() >= n && UpperCaseA(path.left(n)) == scheme) return true;
    }
    return false;
}

QByteArray ExtractUrlPathA(const QByteArray& url) {
    const QByteArray u = beforeQuery(url);
    return u.left(LastDelimiterA("/", u));
}

QByteArray ExtractUrlFileNameA(const QByteArray& url) {
    const qsizetype q = url.indexOf('?');
    if (q >= 0) return ExtractUrlFileNameA(url.left(q)) + url.mid(q);
    return url.mid(LastDelimiterA("/", url));
}

QByteArray ExtractUrlExtA(const QByteArray& url) {
    const QByteArray u = beforeQuery(url);
    const int i = LastDelimiterA("./", u);
    if (i > 0 && u[i - 1] == '.') return u.mid(i - 1);
    return {};
}
