// apache2 with mod_dav on 127.0.0.1 (Debian package apache2): a WebDAV share with Basic log-in
// (davuser / davpass) on a plain port and, with mod_ssl, on a TLS port whose self-signed
// certificate the object makes with openssl. Started by the test on free ports, stopped by its
// process id when the object goes.
#pragma once

#include "servers/tls_test_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace testservers {

class TApacheDavServer {
public:
    static constexpr const char* User = "davuser";
    static constexpr const char* Pass = "davpass";

    TApacheDavServer() {
        const QString binary = QStringLiteral("/usr/sbin/apache2");
        if (!QFileInfo(binary).isExecutable()) {
            ADD_FAILURE() << "apache2 (Debian package apache2) is not installed";
            return;
        }
        const QString root = folder_.path();
        QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                        QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        QDir(root).mkpath(QStringLiteral("dav"));
        QDir(root).mkpath(QStringLiteral("lock"));
        QDir(root).mkpath(QStringLiteral("logs"));
        // Started as root, apache serves as www-data, which must own what it writes.
        const bool asRoot = ::geteuid() == 0;
        if (asRoot) {
            if (const passwd* www = ::getpwnam("www-data")) {
                for (const char* sub : {"dav", "lock"}) {
                    const QByteArray path = QDir(root).filePath(QString::fromLatin1(sub)).toLocal8Bit();
                    if (::chown(path.constData(), www->pw_uid, www->pw_gid) != 0) ADD_FAILURE() << "chown " << sub;
                }
            }
        }
        const QString hash =
            OpenSSL({QStringLiteral("passwd"), QStringLiteral("-apr1"), QString::fromLatin1(Pass)}, root).trimmed();
        writeFile(QStringLiteral("htpasswd"), QString::fromLatin1(User) + u':' + hash + u'\n');
        OpenSSL({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                 QStringLiteral("-nodes"), QStringLiteral("-keyout"), QStringLiteral("key.pem"), QStringLiteral("-out"),
                 QStringLiteral("cert.pem"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                 QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                 QStringLiteral("subjectAltName=IP:127.0.0.1")},
                root);

        for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
            Stop();
            port_ = FreePort();
            tlsPort_ = FreePort();
            if (port_ == tlsPort_) continue;
            // A port taken before apache bound it is tried again; a program that did not start is not.
            launch();
            if (pid_ == 0) break;
        }
        if (!ready_) {
            QFile log(QDir(root).filePath(QStringLiteral("logs/error.log")));
            QFile out(QDir(root).filePath(QStringLiteral("logs/stdout.log")));
            log.open(QIODevice::ReadOnly);
            out.open(QIODevice::ReadOnly);
            ADD_FAILURE() << "apache2 did not start: " << log.readAll().toStdString() << out.readAll().toStdString();
        }
    }
    ~TApacheDavServer() { Stop(); }
    TApacheDavServer(const TApacheDavServer&) = delete;
    TApacheDavServer& operator=(const TApacheDavServer&) = delete;

    bool Ready() const { return ready_; }
    // Kills the server with its workers at once, in the middle of whatever they do.
    void Kill() {
        KillServerTree(process_, pid_);
        ready_ = false;
    }
    // Starts the killed server again on its ports, with its folder and settings.
    bool Restart() { return launch(); }
    QString Url(const QString& Path) const {
        return QStringLiteral("http://127.0.0.1:") + QString::number(port_) + Path;
    }
    QString TlsUrl(const QString& Path) const {
        return QStringLiteral("https://127.0.0.1:") + QString::number(tlsPort_) + Path;
    }
    // The served folder on disk.
    QString DavFolder() const { return folder_.filePath(QStringLiteral("dav")); }
    QString CertificateFile() const { return folder_.filePath(QStringLiteral("cert.pem")); }
    QString Folder() const { return folder_.path(); }

private:
    // Starts apache on port_ and tlsPort_ with the folder's settings; false when it did not come up.
    bool launch() {
        const QString binary = QStringLiteral("/usr/sbin/apache2");
        const QString root = folder_.path();
        const bool asRoot = ::geteuid() == 0;
        const QString M = QStringLiteral("/usr/lib/apache2/modules");
        QString conf;
        conf += QStringLiteral("ServerRoot %1\nServerName 127.0.0.1\n").arg(root);
        conf += QStringLiteral("Listen 127.0.0.1:%1\nListen 127.0.0.1:%2\n").arg(port_).arg(tlsPort_);
        conf += QStringLiteral("PidFile %1/httpd.pid\nErrorLog %1/logs/error.log\n").arg(root);
        if (asRoot) conf += QStringLiteral("User www-data\nGroup www-data\n");
        for (const char* module :
             {"mpm_event", "authn_core", "authn_file", "authz_core", "authz_user", "auth_basic", "dav", "dav_fs",
              "mime", "ssl", "socache_shmcb"})
            conf += QStringLiteral("LoadModule %1_module %2/mod_%1.so\n").arg(QString::fromLatin1(module), M);
        conf += QStringLiteral("TypesConfig /etc/mime.types\nDAVLockDB %1/lock/DAVLock\n").arg(root);
        conf += QStringLiteral("SSLSessionCache shmcb:%1/logs/ssl_scache(512000)\n").arg(root);
        conf += QStringLiteral("DocumentRoot %1/dav\n").arg(root);
        conf += QStringLiteral("<VirtualHost 127.0.0.1:%1>\n  SSLEngine on\n  SSLCertificateFile %2/cert.pem\n"
                               "  SSLCertificateKeyFile %2/key.pem\n  DocumentRoot %2/dav\n</VirtualHost>\n")
                    .arg(tlsPort_)
                    .arg(root);
        conf += QStringLiteral("<Directory %1/dav>\n  Dav On\n  AuthType Basic\n  AuthName \"dav\"\n"
                               "  AuthUserFile %1/htpasswd\n  Require valid-user\n</Directory>\n")
                    .arg(root);
        writeFile(QStringLiteral("httpd.conf"), conf);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.setStandardOutputFile(QDir(root).filePath(QStringLiteral("logs/stdout.log")));
        process_.start(binary, {QStringLiteral("-DFOREGROUND"), QStringLiteral("-f"),
                                QDir(root).filePath(QStringLiteral("httpd.conf"))});
        if (!process_.waitForStarted(10000)) return false;
        pid_ = pid_t(process_.processId());
        ready_ = WaitUntilAccepting(process_, {port_, tlsPort_}, 120);
        return ready_;
    }
    void writeFile(const QString& Name, const QString& Text) {
        QFile f(folder_.filePath(Name));
        if (f.open(QIODevice::WriteOnly)) f.write(Text.toUtf8());
    }
    void Stop() { StopServerProcess(process_, pid_, 10000); }

    QTemporaryDir folder_;
    QProcess process_;
    uint16_t port_ = 0;
    uint16_t tlsPort_ = 0;
    pid_t pid_ = 0;
    bool ready_ = false;
};

}  // namespace testservers
