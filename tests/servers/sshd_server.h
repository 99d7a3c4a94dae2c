// OpenSSH's sshd (/usr/sbin/sshd, Debian package openssh-server) on 127.0.0.1 for the tests that
// reach a side over SSH: a temporary folder with its own ed25519 host key, a generated ed25519
// client key whose public half is the only authorised key, and a known-hosts file for the
// server, on a free port. Log-in is by key only, as the user who runs the test: as root (CI) the
// server runs with privilege separation and lets root in by key; as another user it runs as that
// user, which then is the only one that can log in. Started by the test, stopped by its process id
// when the object goes, whatever the test's outcome.
#pragma once

#include "servers/tls_test_server.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace testservers {

class TSshdServer {
public:
    static constexpr const char* Binary = "/usr/sbin/sshd";

    // With PasswordLogin (as root only) the user PasswordUser with PasswordOfUser may also log in,
    // by password; the user is made on first use.
    static constexpr const char* PasswordUser = "sshtest";
    static constexpr const char* PasswordOfUser = "sshpass";

    explicit TSshdServer(bool PasswordLogin = false) {
        if (PasswordLogin && ::geteuid() == 0) passwordLogin_ = ensurePasswordUser();
        if (!QFileInfo(QString::fromLatin1(Binary)).isExecutable()) {
            ADD_FAILURE() << "sshd (Debian package openssh-server) is not installed";
            return;
        }
        if (const passwd* pw = ::getpwuid(::geteuid())) user_ = QString::fromLocal8Bit(pw->pw_name);
        const QString root = folder_.path();
        for (const char* key : {"host_ed25519", "client_ed25519"}) {
            if (!keygen(QDir(root).filePath(QString::fromLatin1(key)))) return;
        }
        QFile::copy(QDir(root).filePath(QStringLiteral("client_ed25519.pub")),
                    QDir(root).filePath(QStringLiteral("authorized_keys")));
        QDir().mkpath(QDir(root).filePath(QStringLiteral("home")));
        QFile::setPermissions(QDir(root).filePath(QStringLiteral("home")), QFileDevice::Permissions(0x7777));
        // The privilege-separation folder, which only the system's service would make otherwise.
        if (::geteuid() == 0) QDir().mkpath(QStringLiteral("/run/sshd"));

        for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
            Stop();
            port_ = FreePort();
            QString conf;
            conf += QStringLiteral("ListenAddress 127.0.0.1\nPort %1\n").arg(port_);
            conf += QStringLiteral("HostKey %1/host_ed25519\nPidFile %1/sshd.pid\n").arg(root);
            conf += QStringLiteral("AuthorizedKeysFile %1/authorized_keys\nStrictModes no\n").arg(root);
            conf += passwordLogin_ ? QStringLiteral("PasswordAuthentication yes\n") : QStringLiteral("PasswordAuthentication no\n");
            conf += QStringLiteral("KbdInteractiveAuthentication no\nUsePAM no\n");
            // Shells start with a home of their own, so the start-up files of the account that runs
            // the tests (which may take seconds) are not read.
            conf += QStringLiteral("SetEnv HOME=%1/home\n").arg(root);
            conf += ::geteuid() == 0 ? QStringLiteral("PermitRootLogin prohibit-password\n")
                                     : QStringLiteral("PermitRootLogin no\n");
            conf += QStringLiteral("AllowUsers %1%2\nSubsystem sftp internal-sftp\n")
                        .arg(user_, passwordLogin_ ? QStringLiteral(" ") + QString::fromLatin1(PasswordUser) : QString());
            QFile f(QDir(root).filePath(QStringLiteral("sshd_config")));
            if (f.open(QIODevice::WriteOnly)) f.write(conf.toUtf8());
            f.close();
            if (!start()) break;
        }
        if (!ready_) {
            ADD_FAILURE() << "sshd did not start: " << Log().toStdString();
            return;
        }
        QFile hostKey(QDir(root).filePath(QStringLiteral("host_ed25519.pub")));
        QFile known(KnownHostsFile());
        if (hostKey.open(QIODevice::ReadOnly) && known.open(QIODevice::WriteOnly))
            known.write(QStringLiteral("[127.0.0.1]:%1 ").arg(port_).toUtf8() + hostKey.readAll());
    }
    ~TSshdServer() { Stop(); }
    TSshdServer(const TSshdServer&) = delete;
    TSshdServer& operator=(const TSshdServer&) = delete;

    bool Ready() const { return ready_; }
    uint16_t Port() const { return port_; }
    // Kills the server with its sessions at once, in the middle of whatever they do.
    void Kill() {
        KillServerTree(process_, pid_);
        ready_ = false;
    }
    // Starts the killed server again on its port, with its keys and settings.
    bool Restart() { return start() && ready_; }
    // The user who logs in: the one running the test.
    QString User() const { return user_; }
    // The client's private key (no pass phrase) and a known-hosts file that names the server.
    QString ClientKeyFile() const { return folder_.filePath(QStringLiteral("client_ed25519")); }
    QString KnownHostsFile() const { return folder_.filePath(QStringLiteral("known_hosts")); }
    // A folder the tests may use as the remote side.
    QString Folder() const { return folder_.path(); }
    // The words of an ssh command that reaches the server without questions.
    QStringList SshCommand() const {
        return {QStringLiteral("ssh"), QStringLiteral("-p"), QString::number(port_), QStringLiteral("-i"),
                ClientKeyFile(), QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=") + KnownHostsFile(),
                QStringLiteral("-o"), QStringLiteral("BatchMode=yes")};
    }
    // The server's public host key file and the client's public key file.
    QString HostPublicKeyFile() const { return folder_.filePath(QStringLiteral("host_ed25519.pub")); }
    QString ClientPublicKeyFile() const { return folder_.filePath(QStringLiteral("client_ed25519.pub")); }
    // The SHA-1 of the host key's blob in colon form, as the program's accepted host-key list holds it.
    QString HostKeyFingerprint() const {
        QFile f(HostPublicKeyFile());
        if (!f.open(QIODevice::ReadOnly)) return QString();
        const QList<QByteArray> words = f.readAll().simplified().split(' ');
        if (words.size() < 2) return QString();
        return QString::fromLatin1(
            QCryptographicHash::hash(QByteArray::fromBase64(words[1]), QCryptographicHash::Sha1).toHex(':'));
    }
    // Whether the password user may log in.
    bool PasswordLogin() const { return passwordLogin_; }
    // A new folder inside Folder() that the password user owns (the server's own user owns it
    // otherwise).
    QString MakeUserFolder(const QString& Name, bool ForPasswordUser) const {
        const QString path = folder_.filePath(Name);
        QDir().mkpath(path);
        QFile::setPermissions(folder_.path(), QFileDevice::Permissions(0x7755));
        if (ForPasswordUser && passwordLogin_) {
            if (const passwd* pw = ::getpwnam(PasswordUser)) {
                if (::chown(path.toLocal8Bit().constData(), pw->pw_uid, pw->pw_gid) != 0)
                    ADD_FAILURE() << "chown failed for " << path.toStdString();
            }
        }
        return path;
    }
    QString Log() const {
        QFile f(folder_.filePath(QStringLiteral("sshd.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    static bool keygen(const QString& file) {
        QProcess p;
        p.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                                               QStringLiteral("-N"), QString(), QStringLiteral("-f"), file});
        const bool ok = p.waitForStarted(10000) && p.waitForFinished(30000) && p.exitCode() == 0;
        if (!ok) ADD_FAILURE() << "ssh-keygen (Debian package openssh-client) failed: " << p.readAllStandardError().toStdString();
        return ok;
    }
    void Stop() { StopServerProcess(process_, pid_, 10000); }
    bool start() {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.setStandardOutputFile(folder_.filePath(QStringLiteral("sshd.log")), QIODevice::Append);
        process_.start(QString::fromLatin1(Binary), {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"),
                                                     folder_.filePath(QStringLiteral("sshd_config"))});
        if (!process_.waitForStarted(10000)) return false;
        pid_ = pid_t(process_.processId());
        ready_ = WaitUntilAccepting(process_, {port_}, 120);
        return true;
    }
    static bool runTool(const QString& program, const QStringList& args, const QByteArray& input = QByteArray()) {
        QProcess p;
        p.start(program, args);
        if (!p.waitForStarted(10000)) return false;
        if (!input.isEmpty()) p.write(input);
        p.closeWriteChannel();
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    // Test programs running side by side each make sure the user exists: one's useradd or chpasswd
    // fails while another holds the password files' lock, or because the other just added the user.
    // Each is tried again until the user is there and the password set, for a minute at most.
    static bool ensurePasswordUser() {
        const QDeadlineTimer deadline(60000);
        while (!::getpwnam(PasswordUser) &&
               !runTool(QStringLiteral("useradd"), {QStringLiteral("-m"), QStringLiteral("-s"), QStringLiteral("/bin/bash"),
                                                    QString::fromLatin1(PasswordUser)})) {
            if (deadline.hasExpired()) {
                ADD_FAILURE() << "useradd sshtest failed";
                return false;
            }
            QThread::msleep(100);
        }
        while (!runTool(QStringLiteral("chpasswd"), {}, QByteArray(PasswordUser) + ":" + QByteArray(PasswordOfUser) + "\n")) {
            if (deadline.hasExpired()) {
                ADD_FAILURE() << "chpasswd failed";
                return false;
            }
            QThread::msleep(100);
        }
        return true;
    }

    QTemporaryDir folder_;
    QProcess process_;
    QString user_;
    uint16_t port_ = 0;
    pid_t pid_ = 0;
    bool ready_ = false;
    bool passwordLogin_ = false;
};

}  // namespace testservers
