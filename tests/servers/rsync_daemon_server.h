// An rsync daemon (/usr/bin/rsync, Debian package rsync) on 127.0.0.1 for the tests that copy
// through one: a temporary folder with its rsyncd.conf, one module ("data") that asks for a user
// and password (User / Pass, from a secrets file of mode 600), on a free port. Started by the test,
// stopped by its process id when the object goes, whatever the test's outcome.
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
#include <unistd.h>

namespace testservers {

class TRsyncDaemonServer {
public:
    static constexpr const char* Module = "data";
    static constexpr const char* User = "syncuser";
    static constexpr const char* Pass = "syncpass";
    static constexpr const char* Binary = "/usr/bin/rsync";

    TRsyncDaemonServer() {
        if (!QFileInfo(QString::fromLatin1(Binary)).isExecutable()) {
            ADD_FAILURE() << "rsync (Debian package rsync) is not installed";
            return;
        }
        const QString root = folder_.path();
        QDir(root).mkpath(QStringLiteral("mod"));
        QFile secrets(QDir(root).filePath(QStringLiteral("secrets")));
        if (secrets.open(QIODevice::WriteOnly)) secrets.write(QByteArray(User) + ':' + Pass + '\n');
        secrets.close();
        // The daemon refuses a secrets file that others may read.
        secrets.setPermissions(QFile::ReadOwner | QFile::WriteOwner);

        // A port found free may be taken before the daemon binds it; it then ends at once and is
        // started again on another port.
        for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
            Stop();
            port_ = FreePort();
            launch();
            if (pid_ == 0) break;
        }
        if (!ready_) ADD_FAILURE() << "the rsync daemon did not start: " << Log().toStdString();
    }
    ~TRsyncDaemonServer() { Stop(); }
    TRsyncDaemonServer(const TRsyncDaemonServer&) = delete;
    TRsyncDaemonServer& operator=(const TRsyncDaemonServer&) = delete;

    bool Ready() const { return ready_; }
    // Kills the daemon with its sessions at once, in the middle of whatever they do.
    void Kill() {
        KillServerTree(process_, pid_);
        ready_ = false;
    }
    // Starts the killed daemon again on its port, with its folder and settings (the pid file a
    // killed daemon leaves behind is removed first: the daemon refuses to start over one).
    bool Restart() { return launch(); }
    uint16_t Port() const { return port_; }
    // The module's folder on disk.
    QString ModuleFolder() const { return folder_.filePath(QStringLiteral("mod")); }
    // "rsync://syncuser@127.0.0.1:<port>/data/" + Path.
    QString Url(const QString& Path = QString()) const {
        return QStringLiteral("rsync://%1@127.0.0.1:%2/%3/").arg(QString::fromLatin1(User)).arg(port_).arg(
                   QString::fromLatin1(Module)) +
               Path;
    }
    // The daemon's log and its own output, for failure messages.
    QString Log() const {
        QString text;
        for (const char* name : {"rsyncd.log", "stdout.log"}) {
            QFile f(folder_.filePath(QString::fromLatin1(name)));
            if (f.open(QIODevice::ReadOnly)) text += QString::fromUtf8(f.readAll());
        }
        return text;
    }

private:
    // Starts the daemon on port_ with the folder's settings; false when it did not come up.
    bool launch() {
        const QString root = folder_.path();
        QString conf;
        conf += QStringLiteral("pid file = %1/rsyncd.pid\nlock file = %1/rsyncd.lock\n").arg(root);
        conf += QStringLiteral("log file = %1/rsyncd.log\naddress = 127.0.0.1\nport = %2\n").arg(root).arg(port_);
        conf += QStringLiteral("use chroot = no\n[%1]\n  path = %2/mod\n  read only = no\n")
                    .arg(QString::fromLatin1(Module), root);
        // The files belong to whoever runs the test (root in CI).
        conf += QStringLiteral("  uid = %1\n  gid = %2\n").arg(::geteuid()).arg(::getegid());
        conf += QStringLiteral("  auth users = %1\n  secrets file = %2/secrets\n")
                    .arg(QString::fromLatin1(User), root);
        QFile f(QDir(root).filePath(QStringLiteral("rsyncd.conf")));
        if (f.open(QIODevice::WriteOnly)) f.write(conf.toUtf8());
        f.close();
        QFile::remove(QDir(root).filePath(QStringLiteral("rsyncd.pid")));
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.setStandardOutputFile(QDir(root).filePath(QStringLiteral("stdout.log")));
        process_.start(QString::fromLatin1(Binary),
                       {QStringLiteral("--daemon"), QStringLiteral("--no-detach"),
                        QStringLiteral("--config=") + QDir(root).filePath(QStringLiteral("rsyncd.conf"))});
        if (!process_.waitForStarted(10000)) return false;
        pid_ = pid_t(process_.processId());
        ready_ = WaitUntilAccepting(process_, {port_}, 120);
        return ready_;
    }
    void Stop() { StopServerProcess(process_, pid_, 10000); }

    QTemporaryDir folder_;
    QProcess process_;
    uint16_t port_ = 0;
    pid_t pid_ = 0;
    bool ready_ = false;
};

}  // namespace testservers
