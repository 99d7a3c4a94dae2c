// The remote side of a whole-profile test on each kind of real server the tests start (FTP, FTPS,
// SFTP, the SSH shell with scp or base64, the rsync daemon, WebDAV on apache and nginx, S3 and
// Azure), and a local folder to compare with: its URL and settings for ADD, and ways past the
// program to the files it keeps (the server's folder on disk, or the store's own HTTP interface
// through curl).
#pragma once

#include "servers/apache_dav_server.h"
#include "servers/azurite_server.h"
#include "servers/nginx_server.h"
#include "servers/proftpd_server.h"
#include "servers/rsync_daemon_server.h"
#include "servers/s3rver_server.h"
#include "servers/sshd_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <functional>
#include <memory>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace remotesides {

enum class TKind { Local, Ftp, Ftps, Sftp, Scp, ShellBase64, RsyncDaemon, DavApache, DavNginx, S3, Azure };

inline const char* KindName(TKind Kind) {
    switch (Kind) {
        case TKind::Local: return "Local";
        case TKind::Ftp: return "Ftp";
        case TKind::Ftps: return "Ftps";
        case TKind::Sftp: return "Sftp";
        case TKind::Scp: return "Scp";
        case TKind::ShellBase64: return "ShellBase64";
        case TKind::RsyncDaemon: return "RsyncDaemon";
        case TKind::DavApache: return "DavApache";
        case TKind::DavNginx: return "DavNginx";
        case TKind::S3: return "S3";
        case TKind::Azure: return "Azure";
    }
    return "?";
}

// The composite remote settings of a side: passive mode, the method, the SSH log-on kind, the
// port, the security mode, and whether the path is absolute on the server.
inline QString CompositeSettings(int Method, int Port, int SshAuth = 0, int SecurityMode = 0, bool AbsolutePath = false) {
    return QStringLiteral("YNN%1/0/%2/0/%3/0/%4/0/0/0/0/,:/%5/0/0/0/0/0/:/N")
        .arg(AbsolutePath ? QStringLiteral("Y") : QStringLiteral("N"))
        .arg(Method)
        .arg(SshAuth)
        .arg(Port)
        .arg(SecurityMode);
}

// Writes Content as the file Path with the modification time Seconds (since 1970), owned by the
// owner of its folder (the server's own user), as another program on the server would.
inline bool WriteAsFolderOwner(const QString& Path, const QByteArray& Content, int64_t Seconds) {
    struct stat folder {};
    if (::stat(QFile::encodeName(QFileInfo(Path).path()).constData(), &folder) != 0) return false;
    QFile f(Path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(Content) != Content.size()) return false;
    f.close();
    const QByteArray name = QFile::encodeName(Path);
    if (::geteuid() == 0 && ::chown(name.constData(), folder.st_uid, folder.st_gid) != 0) return false;
    const struct timeval tv[2] = {{Seconds, 0}, {Seconds, 0}};
    return ::utimes(name.constData(), tv) == 0;
}

inline QByteArray FileContent(const QString& Path) {
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// One side, its server started for the test; the profile's folder on it is "up" (made by the
// program's first run where the server keeps folders).
struct TSide {
    TKind Kind = TKind::Local;
    std::unique_ptr<testservers::TProftpdServer> Ftp;
    std::unique_ptr<testservers::TSshdServer> Ssh;
    std::unique_ptr<testservers::TRsyncDaemonServer> Rsync;
    std::unique_ptr<testservers::TApacheDavServer> Apache;
    std::unique_ptr<testservers::TNginxServer> Nginx;
    std::unique_ptr<testservers::TS3rverServer> S3;
    std::unique_ptr<testservers::TAzuriteServer> Azure;
    // The right side as ADD takes it, and its composite settings ("" for none).
    QString Url, Settings;
    // Lines for the settings file's [Main] section: the server's accepted identity.
    QByteArray MainLines;
    // The profile's folder on the server's disk ("" for a store, reached over HTTP only).
    QString DiskFolder;
    // Puts a file straight on the server (not through the program), with a time in seconds
    // since 1970 where the server keeps the times a writer gives; true when it arrived.
    std::function<bool(const QString& Name, const QByteArray& Content, int64_t Seconds)> Write;
    // What the server holds under Name ("<missing>" for nothing).
    std::function<QByteArray(const QString& Name)> Read;
    // Why the kind cannot be tested here ("" when it can).
    QString Unavailable;
    bool Ready = false;
};

// Starts the server of Kind; Local is a folder of the test (LocalFolder, made by the caller).
inline std::unique_ptr<TSide> StartSide(TKind Kind, const QString& LocalFolder) {
    using namespace testservers;
    auto side = std::make_unique<TSide>();
    TSide& s = *side;
    s.Kind = Kind;
    switch (Kind) {
        case TKind::Local:
            s.Url = s.DiskFolder = LocalFolder;
            s.Ready = true;
            break;
        case TKind::Ftp:
        case TKind::Ftps: {
            if (!TProftpdServer::Available()) {
                s.Unavailable = QStringLiteral("proftpd is not installed");
                return side;
            }
            s.Ftp = std::make_unique<TProftpdServer>();
            s.Ready = s.Ftp->Ready() && s.Ftp->MakeServedFolder(QStringLiteral("up"));
            s.Url = QStringLiteral("ftp://%1:%2@127.0.0.1:%3/up")
                        .arg(QLatin1String(TProftpdServer::User), QLatin1String(TProftpdServer::Pass))
                        .arg(s.Ftp->Port());
            if (Kind == TKind::Ftps) {
                s.Settings = CompositeSettings(0, s.Ftp->Port(), 0, 2);
                s.MainLines = QStringLiteral("KnownSSLServers=ssl:127.0.0.1:%1=%2\r\n")
                                  .arg(s.Ftp->Port())
                                  .arg(s.Ftp->Fingerprint())
                                  .toUtf8();
            }
            s.DiskFolder = s.Ftp->Folder() + QStringLiteral("/up");
            break;
        }
        case TKind::Sftp:
        case TKind::Scp:
        case TKind::ShellBase64: {
            if (::geteuid() != 0) {
                s.Unavailable = QStringLiteral("the SSH password user needs root");
                return side;
            }
            s.Ssh = std::make_unique<TSshdServer>(true);
            s.Ready = s.Ssh->Ready();
            if (!s.Ready) return side;
            s.DiskFolder = s.Ssh->MakeUserFolder(QStringLiteral("up"), true);
            const int method = Kind == TKind::Sftp ? 3 : Kind == TKind::Scp ? 11 : 12;
            s.Url = QStringLiteral("sftp://%1:%2@127.0.0.1%3")
                        .arg(QLatin1String(TSshdServer::PasswordUser), QLatin1String(TSshdServer::PasswordOfUser),
                             s.DiskFolder);
            s.Settings = CompositeSettings(method, s.Ssh->Port(), 4, 0, true);
            s.MainLines = QStringLiteral("KnownSSHHosts=,ssh:127.0.0.1:%1=%2\r\n")
                              .arg(s.Ssh->Port())
                              .arg(s.Ssh->HostKeyFingerprint())
                              .toUtf8();
            break;
        }
        case TKind::RsyncDaemon: {
            s.Rsync = std::make_unique<TRsyncDaemonServer>();
            s.Ready = s.Rsync->Ready();
            s.DiskFolder = QDir(s.Rsync->ModuleFolder()).filePath(QStringLiteral("up"));
            QDir().mkpath(s.DiskFolder);
            s.Url = QStringLiteral("rsync://%1:%2@127.0.0.1:%3/%4/up")
                        .arg(QLatin1String(TRsyncDaemonServer::User), QLatin1String(TRsyncDaemonServer::Pass))
                        .arg(s.Rsync->Port())
                        .arg(QLatin1String(TRsyncDaemonServer::Module));
            break;
        }
        case TKind::DavApache: {
            s.Apache = std::make_unique<TApacheDavServer>();
            s.Ready = s.Apache->Ready();
            s.DiskFolder = s.Apache->DavFolder() + QStringLiteral("/up");
            s.Url = QStringLiteral("webdav://davuser:davpass@127.0.0.1:") +
                    s.Apache->Url(QStringLiteral("/up")).section(u':', 2);
            break;
        }
        case TKind::DavNginx: {
            s.Nginx = std::make_unique<TNginxServer>();
            s.Ready = s.Nginx->Ready();
            s.DiskFolder = s.Nginx->DavFolder() + QStringLiteral("/up");
            s.Url = QStringLiteral("webdav://davuser:davpass@127.0.0.1:%1/up").arg(s.Nginx->DavPort());
            break;
        }
        case TKind::S3: {
            s.S3 = std::make_unique<TS3rverServer>();
            s.Ready = s.S3->Ready();
            s.Url = QStringLiteral("s3://S3RVER:S3RVER@") + s.S3->HostPort() + QStringLiteral("/testbucket/up");
            TS3rverServer& server = *s.S3;
            s.Write = [&server](const QString& Name, const QByteArray& Content, int64_t) {
                const QString key = QString::fromLatin1(QUrl::toPercentEncoding(Name, "/"));
                return server.Curl(QStringLiteral("PUT"), QStringLiteral("/testbucket/up/") + key, nullptr, &Content) == 200;
            };
            s.Read = [&server](const QString& Name) {
                QByteArray body;
                const QString key = QString::fromLatin1(QUrl::toPercentEncoding(Name, "/"));
                return server.Curl(QStringLiteral("GET"), QStringLiteral("/testbucket/up/") + key, &body) == 200
                           ? body
                           : QByteArray("<missing>");
            };
            break;
        }
        case TKind::Azure: {
            s.Azure = std::make_unique<TAzuriteServer>();
            s.Ready = s.Azure->Ready();
            TAzuriteServer& server = *s.Azure;
            s.Url = QStringLiteral("az://") + QLatin1String(TAzuriteServer::Account) + u':' +
                    QLatin1String(TAzuriteServer::Key) + u'@' + server.Endpoint().section(u'/', 2, 2) +
                    QStringLiteral("/files/up");
            s.Write = [&server](const QString& Name, const QByteArray& Content, int64_t) {
                const QString key = QString::fromLatin1(QUrl::toPercentEncoding(Name, "/"));
                return server.Put(QStringLiteral("/files/up/") + key, Content) == 201;
            };
            s.Read = [&server](const QString& Name) {
                QByteArray body;
                const QString key = QString::fromLatin1(QUrl::toPercentEncoding(Name, "/"));
                return server.Get(QStringLiteral("/files/up/") + key, QString(), &body) == 200 ? body
                                                                                                : QByteArray("<missing>");
            };
            break;
        }
    }
    if (!s.Write)
        s.Write = [folder = s.DiskFolder](const QString& Name, const QByteArray& Content, int64_t Seconds) {
            return WriteAsFolderOwner(folder + u'/' + Name, Content, Seconds);
        };
    if (!s.Read) s.Read = [folder = s.DiskFolder](const QString& Name) { return FileContent(folder + u'/' + Name); };
    return side;
}

}  // namespace remotesides
