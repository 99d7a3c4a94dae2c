#include "app/remote_side_url.h"

#include "app/branded_settings.h"
#include "filesystem/paths_and_urls.h"

#include <QStringList>

namespace {

struct TTypedScheme {
    const char* Typed;   // lower case, without "://"
    const char* Stored;  // the scheme the engine reads
    int32_t Method;      // -1: the one AdjustSettingsToURLScheme chooses
    int32_t SecurityMode;  // for FTP and S3
    int32_t DefaultPort;  // 0: the one AdjustSettingsToURLScheme chooses
};

constexpr TTypedScheme kSchemes[] = {
    {"ftp", "ftp://", -1, 0, 21},        {"ftps", "ftp://", -1, 1, 990},     {"ftpes", "ftp://", -1, 2, 21},
    {"sftp", "sftp://", -1, 0, 22},      {"http", "http://", 4, 0, 80},      {"https", "https://", 4, 0, 443},
    {"webdav", "http://", 4, 0, 80},     {"webdavs", "https://", 4, 0, 443}, {"web", "http://", 7, 0, 80},
    {"webs", "https://", 7, 0, 443},     {"s3", "S3://", 6, 1, 0},           {"az", "AZ://", 9, 0, 0},
    {"rsync", "rsync://", 14, 0, 873},   {"gdocs", "GDOCS://", 8, 0, 0},
    // The SSH shell with scp or base64 transfers and rsync over SSH: the methods the settings
    // window offers for an SSH side.
    {"scp", "sftp://", 11, 0, 22},       {"ssh+base64", "sftp://", 12, 0, 22}, {"rsync+ssh", "rsync://", 13, 0, 22},
};

QString bareHost(const QString& host) {
    return host.startsWith(u'[') && host.endsWith(u']') ? host.mid(1, host.size() - 2) : host;
}

// A numeric IPv4 address ("127.0.0.1") or an IPv6 one ("::1").
bool IsAddress(const QString& host) {
    const QString bare = bareHost(host);
    if (bare.contains(u':')) return true;
    const QStringList parts = bare.split(u'.');
    if (parts.size() != 4) return false;
    for (const QString& part : parts) {
        bool ok = false;
        const int n = part.toInt(&ok);
        if (!ok || n < 0 || n > 255) return false;
    }
    return true;
}

// The machine itself: an emulator or a test server, spoken to without TLS.
bool IsLocalHost(const QString& host) {
    const QString bare = bareHost(host);
    return bare.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || bare == QLatin1String("::1") ||
           (IsAddress(bare) && bare.startsWith(QLatin1String("127.")));
}

// Host without the port; Port gets the port, 0 when none is given.
QString HostWithoutPort(const QString& hostPort, int32_t& Port) {
    Port = 0;
    const qsizetype colon = hostPort.lastIndexOf(u':');
    const qsizetype bracket = hostPort.lastIndexOf(u']');
    if (colon < 0 || colon < bracket) return hostPort;
    bool ok = false;
    const int port = hostPort.mid(colon + 1).toInt(&ok);
    if (!ok || port <= 0 || port > 65535) return hostPort;
    Port = port;
    return hostPort.left(colon);
}

}  // namespace

bool TakeTypedSide(const QString& Typed, QString& Path, TFTPSettings& Settings, QString& Why) {
    const qsizetype sep = Typed.indexOf(QLatin1String("://"));
    if (sep < 0 || Typed.startsWith(u'/')) {
        Path = Typed;
        return true;
    }
    const QString scheme = Typed.left(sep).trimmed().toLower();
    const TTypedScheme* found = nullptr;
    for (const TTypedScheme& s : kSchemes)
        if (scheme == QLatin1String(s.Typed)) found = &s;
    if (!found) {
        Why = QStringLiteral("Unknown protocol \"") + Typed.left(sep) +
              QStringLiteral("://\" (ftp, ftps, ftpes, sftp, scp, ssh+base64, http, https, webdav, webdavs, web, "
                             "webs, s3, az, rsync, rsync+ssh or gdocs)");
        return false;
    }
    QString credentials, rest;
    SplitCredentialsFromURL(QLatin1String(found->Stored) + Typed.mid(sep + 3), credentials, rest);
    const qsizetype afterScheme = qsizetype(qstrlen(found->Stored));
    QString hostPort = rest.mid(afterScheme);
    QString folder;
    if (const qsizetype slash = hostPort.indexOf(u'/'); slash >= 0) {
        folder = hostPort.mid(slash);
        hostPort.truncate(slash);
    }
    int32_t port = 0;
    const QString host = HostWithoutPort(hostPort, port);

    TFTPSettings S = Settings;
    if (found->Method == 14 && S.FTPMethod == 13) {
        // rsync over SSH chosen in the composite settings stays.
    } else if (found->Method == 4 && (S.FTPMethod == 5 || S.FTPMethod == 10)) {
        // Another WebDAV library chosen in the composite settings stays.
    } else if (found->Method >= 0) {
        S.FTPMethod = found->Method;
    }
    const bool ftp = QLatin1String(found->Stored) == QLatin1String("ftp://");
    if (ftp) S.PassiveMode = true;
    if (ftp || found->Method == 6) S.SecurityMode = found->SecurityMode;
    AdjustSettingsToURLScheme(S, QLatin1String(found->Stored) + hostPort + folder);
    if (port > 0)
        S.FTPPort = port;
    else if (found->DefaultPort > 0)
        S.FTPPort = found->DefaultPort;

    QString stored = QLatin1String(found->Stored) + hostPort + folder;
    if (found->Method == 6 && !hostPort.contains(u'@')) {
        // The S3 back-end takes its server as "bucket@host:port", or the bucket alone for Amazon; a
        // side given in that form already (after the credentials marker) stays as it is.
        const bool local = IsLocalHost(host);
        if (local) S.SecurityMode = 0;
        const bool folderForm = local || IsAddress(host) || !host.contains(u'.') ||
                                host.startsWith(QLatin1String("s3."), Qt::CaseInsensitive) ||
                                host.startsWith(QLatin1String("s3-"), Qt::CaseInsensitive);
        QString bucket, endpoint = hostPort, objectFolder = folder;
        if (folderForm) {
            QString f = folder.mid(1);
            const qsizetype slash = f.indexOf(u'/');
            bucket = slash < 0 ? f : f.left(slash);
            objectFolder = slash < 0 ? QString() : f.mid(slash);
            if (!host.contains(u'.') && !local && !IsAddress(host) && bucket.isEmpty()) {
                // "s3://key:secret@bucket/folder": a bucket at Amazon.
                bucket = hostPort;
                endpoint.clear();
                objectFolder = folder;
            }
        } else {
            const qsizetype dot = hostPort.indexOf(u'.');
            bucket = hostPort.left(dot);
            endpoint = hostPort.mid(dot + 1);
        }
        if (bucket.isEmpty()) {
            Why = QStringLiteral("An S3 address names its bucket: s3://key:secret@bucket.host/folder or "
                                 "s3://key:secret@host/bucket/folder");
            return false;
        }
        stored = QStringLiteral("S3://") + bucket + (endpoint.isEmpty() ? QString() : u'@' + endpoint) + objectFolder;
        // The bucket@host server needs the marker form even without credentials.
        if (credentials.isEmpty() && !endpoint.isEmpty()) credentials = QStringLiteral(":");
    }
    Path = InsertCredentialsIntoURL(stored, credentials);
    Settings = S;
    return true;
}
