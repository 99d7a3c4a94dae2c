// nginx on 127.0.0.1 (Debian packages nginx and libnginx-mod-http-dav-ext) with two sites on free
// ports: a WebDAV share (dav and dav_ext methods, Basic log-in davuser / davpass) and a plain web
// site with "autoindex on" (index pages "Index of /sub/"). Started by the test, stopped by its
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

#include <pwd.h>
#include <unistd.h>

namespace testservers {

// Runs one nginx child process out of a temporary folder that holds its settings, logs, password
// file and both served folders. The constructor prepares that folder, then draws ports and calls
// launch() until both sites answer or the attempts run out. launch() builds the settings from the
// current port members, so Kill() followed by Restart() brings the server back under the same URLs
// with the same files. Setup problems are reported as test failures rather than thrown, so a test
// should look at Ready() before it uses the URLs.
class TNginxServer {
public:
    static constexpr const char* User = "davuser";
    static constexpr const char* Pass = "davpass";

    TNginxServer() {
        const QString binary = QStringLiteral("/usr/sbin/nginx");
        const QString module = QStringLiteral("/usr/lib/nginx/modules/ngx_http_dav_ext_module.so");
        if (!QFileInfo(binary).isExecutable() || !QFileInfo::exists(module)) {
            ADD_FAILURE() << "nginx and libnginx-mod-http-dav-ext are not installed";
            return;
        }
        const QString root = folder_.path();
        // QTemporaryDir creates its folder for the owner alone. Mode 0755 lets another account,
        // such as www-data, reach the folders below it.
        QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                        QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        // nginx creates its log files and the last level of each temp path, but not the parents,
        // so "logs" and "temp" must exist before it starts.
        for (const char* sub : {"dav", "site", "temp", "logs"}) QDir(root).mkpath(QString::fromLatin1(sub));
        const bool asRoot = ::geteuid() == 0;
        if (asRoot) {
            if (const passwd* www = ::getpwnam("www-data")) {
                // Only the folders nginx writes to change owner; "site" is just read.
                for (const char* sub : {"dav", "temp"}) {
                    const QByteArray path = QDir(root).filePath(QString::fromLatin1(sub)).toLocal8Bit();
                    if (::chown(path.constData(), www->pw_uid, www->pw_gid) != 0) ADD_FAILURE() << "chown " << sub;
                }
            }
        }
        // trimmed() drops the line end openssl prints, so the hash and the line end added below
        // form one "user:hash" line.
        const QString hash =
            OpenSSL({QStringLiteral("passwd"), QStringLiteral("-apr1"), QString::fromLatin1(Pass)}, root).trimmed();
        writeFile(QStringLiteral("htpasswd"), QString::fromLatin1(User) + u':' + hash + u'\n');

        for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
            Stop();
            davPort_ = FreePort();
            sitePort_ = FreePort();
            // FreePort() closes its socket before returning, so two calls can yield the same
            // number. Such a draw uses up one of the five attempts.
            if (davPort_ == sitePort_) continue;
            // A port taken before nginx bound it is tried again; a program that did not start is not.
            launch();
            if (pid_ == 0) break;
        }
        if (!ready_) {
            QFile log(QDir(root).filePath(QStringLiteral("logs/error.log")));
            // Holds what nginx printed itself, which explains failures that never reached
            // error.log.
            QFile out(QDir(root).filePath(QStringLiteral("logs/stdout.log")));
            log.open(QIODevice::ReadOnly);
            out.open(QIODevice::ReadOnly);
            ADD_FAILURE() << "nginx did not start: " << log.readAll().toStdString() << out.readAll().toStdString();
        }
    }
    ~TNginxServer() { Stop(); }
    TNginxServer(const TNginxServer&) = delete;
    TNginxServer& operator=(const TNginxServer&) = delete;

    bool Ready() const { return ready_; }
    // Kills the server at once, in the middle of whatever it does.
    void Kill() {
        KillServerTree(process_, pid_);
        // launch() leaves ready_ untouched when the program cannot be started, so it must be
        // cleared here for a failed Restart() to show.
        ready_ = false;
    }
    // Starts the killed server again on its ports, with its folders and settings.
    bool Restart() { return launch(); }
    QString DavUrl(const QString& Path) const { return QStringLiteral("http://127.0.0.1:%1").arg(davPort_) + Path; }
    QString SiteUrl(const QString& Path) const { return QStringLiteral("http://127.0.0.1:%1").arg(sitePort_) + Path; }
    uint16_t DavPort() const { return davPort_; }
    uint16_t SitePort() const { return sitePort_; }
    // The served folders on disk.
    QString DavFolder() const { return folder_.filePath(QStringLiteral("dav")); }
    QString SiteFolder() const { return folder_.filePath(QStringLiteral("site")); }
    // The access log: one line per request ("GET /sub/ HTTP/1.1" and so on).
    QString AccessLog() const { return readFile(QStringLiteral("logs/access.log")); }
    QString ErrorLog() const { return readFile(QStringLiteral("logs/error.log")); }

private:
    // Starts nginx on davPort_ and sitePort_ with the folder's settings; false when it did not come up.
    bool launch() {
        const QString binary = QStringLiteral("/usr/sbin/nginx");
        const QString module = QStringLiteral("/usr/lib/nginx/modules/ngx_http_dav_ext_module.so");
        const QString root = folder_.path();
        const bool asRoot = ::geteuid() == 0;
        QString conf;
        // Without these two settings nginx would fork, and pid_ would not name the process that
        // serves the requests.
        conf += QStringLiteral("load_module %1;\ndaemon off;\nmaster_process off;\nworker_processes 1;\n").arg(module);
        if (asRoot) conf += QStringLiteral("user www-data;\n");
        conf += QStringLiteral("pid %1/nginx.pid;\nerror_log %1/logs/error.log;\n").arg(root);
        conf += QStringLiteral("events { worker_connections 64; }\nhttp {\n");
        conf += QStringLiteral("  access_log %1/logs/access.log;\n  include /etc/nginx/mime.types;\n").arg(root);
        // The built-in temp paths lie in system folders an ordinary user cannot write. "proxy"
        // becomes "proxy_temp_path <root>/temp/proxy;".
        for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            conf += QStringLiteral("  %1_temp_path %2/temp/%1;\n").arg(QString::fromLatin1(temp), root);
        // A body size of 0 lifts the default 1 MB upload limit, and create_full_put_path lets a
        // PUT create missing parent folders. PROPFIND and OPTIONS come from the module loaded
        // above.
        conf += QStringLiteral("  server {\n    listen 127.0.0.1:%1;\n    root %2/dav;\n"
                               "    client_max_body_size 0;\n    location / {\n"
                               "      auth_basic \"dav\";\n      auth_basic_user_file %2/htpasswd;\n"
                               "      dav_methods PUT DELETE MKCOL COPY MOVE;\n"
                               "      dav_ext_methods PROPFIND OPTIONS;\n      create_full_put_path on;\n"
                               "      dav_access user:rw group:rw all:r;\n    }\n  }\n")
                    .arg(davPort_)
                    .arg(root);
        conf += QStringLiteral("  server {\n    listen 127.0.0.1:%1;\n    root %2/site;\n"
                               "    location / { autoindex on; }\n  }\n}\n")
                    .arg(sitePort_)
                    .arg(root);
        // Rewritten at each launch, so newly drawn ports take effect.
        writeFile(QStringLiteral("nginx.conf"), conf);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.setStandardOutputFile(QDir(root).filePath(QStringLiteral("logs/stdout.log")));
        // The -e option covers messages from before the settings are read, which would otherwise
        // go to the built-in log path.
        process_.start(binary, {QStringLiteral("-c"), QDir(root).filePath(QStringLiteral("nginx.conf")),
                                QStringLiteral("-p"), root, QStringLiteral("-e"),
                                QDir(root).filePath(QStringLiteral("logs/error.log"))});
        if (!process_.waitForStarted(10000)) return false;
        pid_ = pid_t(process_.processId());
        // On failure the process is left running with pid_ set, for Stop() to end.
        ready_ = WaitUntilAccepting(process_, {davPort_, sitePort_}, 120);
        return ready_;
    }
    // A missing file and an empty one both give an empty string.
    QString readFile(const QString& Name) const {
        QFile f(folder_.filePath(Name));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    void writeFile(const QString& Name, const QString& Text) {
        QFile f(folder_.filePath(Name));
        if (f.open(QIODevice::WriteOnly)) f.write(Text.toUtf8());
    }
    void Stop() { StopServerProcess(process_, pid_, 10000); }

    // Declared before process_, so it is destroyed after it and the folder outlives the process
    // object.
    QTemporaryDir folder_;
    QProcess process_;
    uint16_t davPort_ = 0;
    uint16_t sitePort_ = 0;
    pid_t pid_ = 0;
    bool ready_ = false;
};

}  // namespace testservers
