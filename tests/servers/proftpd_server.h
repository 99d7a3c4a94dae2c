// proftpd on 127.0.0.1 (Debian packages proftpd-core and proftpd-mod-crypto): one virtual user
// (ftpuser / ftppass) in an AuthUserFile made with ftpasswd, plain FTP and "AUTH TLS" on one port
// with a self-signed certificate the object makes with openssl, MD5 digests (XMD5, MD5...) through
// mod_digest, SITE UTIME and friends through mod_site_misc, and resumed uploads. A second kind of
// instance speaks implicit TLS. Started by the test on a free port with its own configuration in a
// temporary folder, stopped by its process id when the object goes.
//
// Started as root (CI), the server serves as nobody/nogroup and chroots the user into the served
// folder (PWD "/"); started as another user it serves as that user without a chroot (PWD is then
// the served folder's absolute path).
#pragma once

#include "servers/tls_test_server.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testservers {

struct TProftpdOptions {
    // The whole control connection is TLS from its first byte ("TLSOptions UseImplicitSSL").
    bool ImplicitTLS = false;
    // Data connections must resume the control connection's TLS session (proftpd's default);
    // off, any data connection is taken.
    bool RequireSessionReuse = false;
    // FEAT names MLST, MLSD's facts and MFMT (mod_facts' "FactsAdvertise"); off, a client that
    // follows FEAT lists by LIST only.
    bool AdvertiseFacts = true;
    // mod_digest's XMD5, HASH and friends.
    bool Digests = true;
    // Uploads are slowed to this many KiB/s (0: as fast as they come), so that a test can act
    // while one is under way.
    int UploadKiBPerSecond = 0;
};

class TProftpdServer {
public:
    static constexpr const char* User = "ftpuser";
    static constexpr const char* Pass = "ftppass";
    static constexpr const char* Program = "/usr/sbin/proftpd";
    static constexpr const char* PasswdTool = "/usr/sbin/ftpasswd";

    static bool Available() {
        return QFileInfo(QString::fromLatin1(Program)).isExecutable() &&
               QFileInfo(QString::fromLatin1(PasswdTool)).isExecutable() &&
               QFile::exists(QStringLiteral("/usr/lib/proftpd/mod_tls.so"));
    }

    explicit TProftpdServer(TProftpdOptions Options = {}) : options_(Options) {
        if (!Available()) {
            ADD_FAILURE() << "proftpd (Debian packages proftpd-core and proftpd-mod-crypto) is not installed";
            return;
        }
        const QString root = folder_.path();
        // Served as nobody, the chroot and its folders must be reachable by that user.
        ::chmod(root.toLocal8Bit().constData(), 0755);
        QDir(root).mkpath(QStringLiteral("home"));
        QDir(root).mkpath(QStringLiteral("logs"));
        asRoot_ = ::geteuid() == 0;
        QString serverUser;
        QString serverGroup;
        if (asRoot_) {
            uid_ = 65534;
            gid_ = 65534;
            serverUser = QStringLiteral("nobody");
            serverGroup = QStringLiteral("nogroup");
            if (::chown(Folder().toLocal8Bit().constData(), uid_, gid_) != 0) ADD_FAILURE() << "chown of the served folder";
        } else {
            uid_ = ::geteuid();
            gid_ = ::getegid();
            const passwd* pw = ::getpwuid(uid_);
            const group* gr = ::getgrgid(gid_);
            serverUser = pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(uid_);
            serverGroup = gr ? QString::fromLocal8Bit(gr->gr_name) : QString::number(gid_);
        }

        if (!makeUserFiles()) return;
        const TSelfSignedCertificate certificate = MakeSelfSignedCertificate(root);
        fingerprint_ = certificate.Fingerprint.toLower();

        for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
            Stop();
            port_ = FreePort();
            QString conf;
            conf += QStringLiteral("ServerName \"test\"\nServerType standalone\nDefaultServer on\n");
            conf += QStringLiteral("Port %1\nDefaultAddress 127.0.0.1\nSocketBindTight on\nUseIPv6 off\n").arg(port_);
            conf += QStringLiteral("User %1\nGroup %2\n").arg(serverUser, serverGroup);
            conf += QStringLiteral("PidFile %1/logs/proftpd.pid\nScoreboardFile %1/logs/scoreboard\n").arg(root);
            conf += QStringLiteral("DelayTable none\nWtmpLog off\nUseReverseDNS off\nRequireValidShell off\n");
            conf += QStringLiteral("AuthOrder mod_auth_file.c\nAuthUserFile %1/passwd\nAuthGroupFile %1/group\n").arg(root);
            if (asRoot_) conf += QStringLiteral("DefaultRoot ~\n");
            conf += QStringLiteral("SystemLog %1/logs/system.log\nTransferLog %1/logs/xfer.log\n").arg(root);
            conf += QStringLiteral("Umask 022\nAllowOverwrite on\nAllowStoreRestart on\nAllowRetrieveRestart on\n");
            conf += QStringLiteral("ModulePath /usr/lib/proftpd\n");
            conf += QStringLiteral("LoadModule mod_tls.c\nLoadModule mod_digest.c\nLoadModule mod_site_misc.c\n");
            conf += QStringLiteral("<IfModule mod_digest.c>\n  DigestEngine %1\n</IfModule>\n")
                        .arg(options_.Digests ? QStringLiteral("on") : QStringLiteral("off"));
            if (!options_.AdvertiseFacts) conf += QStringLiteral("<IfModule mod_facts.c>\n  FactsAdvertise off\n</IfModule>\n");
            if (options_.UploadKiBPerSecond > 0)
                conf += QStringLiteral("TransferRate STOR,APPE %1\n").arg(options_.UploadKiBPerSecond);
            conf += QStringLiteral("<IfModule mod_site_misc.c>\n  SiteMiscEngine on\n</IfModule>\n");
            conf += QStringLiteral("<IfModule mod_tls.c>\n  TLSEngine on\n  TLSLog %1/logs/tls.log\n"
                                   "  TLSProtocol TLSv1.2 TLSv1.3\n  TLSRSACertificateFile %1/cert.pem\n"
                                   "  TLSRSACertificateKeyFile %1/key.pem\n  TLSRequired off\n")
                        .arg(root);
            QStringList tlsOptions;
            if (!options_.RequireSessionReuse) tlsOptions << QStringLiteral("NoSessionReuseRequired");
            if (options_.ImplicitTLS) tlsOptions << QStringLiteral("UseImplicitSSL");
            if (!tlsOptions.isEmpty()) conf += QStringLiteral("  TLSOptions ") + tlsOptions.join(u' ') + u'\n';
            conf += QStringLiteral("</IfModule>\n<IfModule mod_ctrls.c>\n  ControlsEngine off\n</IfModule>\n");
            writeFile(QStringLiteral("proftpd.conf"), conf);

            if (!start()) break;
        }
        if (!ready_) ADD_FAILURE() << "proftpd did not start: " << Logs().toStdString();
    }
    ~TProftpdServer() { Stop(); }
    TProftpdServer(const TProftpdServer&) = delete;
    TProftpdServer& operator=(const TProftpdServer&) = delete;

    bool Ready() const { return ready_; }
    uint16_t Port() const { return port_; }
    // Kills the server with its sessions at once, in the middle of whatever they do.
    void Kill() {
        KillServerTree(process_, pid_);
        ready_ = false;
    }
    // Starts the killed server again on its port, with its folder and settings.
    bool Restart() { return start(); }
    bool ImplicitTLS() const { return options_.ImplicitTLS; }
    // The user's home on disk: what the server stores, read back without FTP.
    QString Folder() const { return folder_.filePath(QStringLiteral("home")); }
    // What PWD answers right after log-in.
    QString LoginFolder() const { return asRoot_ ? QStringLiteral("/") : Folder(); }
    // The server's self-signed certificate (PEM), usable as the CA file that trusts it.
    QString CertificateFile() const { return folder_.filePath(QStringLiteral("cert.pem")); }
    // Its SHA-1 fingerprint as lower-case hex pairs joined by ":".
    QString Fingerprint() const { return fingerprint_; }

    // Puts a file straight into the served folder (parents made), owned by the user the server
    // serves as, so that the server can overwrite, rename and delete it.
    bool WriteServedFile(const QString& RelativePath, const QByteArray& Data) const {
        const QString path = QDir(Folder()).filePath(RelativePath);
        const QString parent = QFileInfo(path).path();
        if (!QDir().mkpath(parent)) return false;
        // Folders made here belong to the served user too.
        for (QString p = parent; p.startsWith(Folder()) && p != Folder(); p = QFileInfo(p).path())
            if (::chown(p.toLocal8Bit().constData(), uid_, gid_) != 0 && asRoot_) return false;
        QFile f(path + QStringLiteral(".part"));
        if (!f.open(QIODevice::WriteOnly) || f.write(Data) != Data.size()) return false;
        f.close();
        if (::chown(f.fileName().toLocal8Bit().constData(), uid_, gid_) != 0 && asRoot_) return false;
        QFile::remove(path);
        return QFile::rename(f.fileName(), path);
    }

    // A folder in the served home, with its parents, owned by the served user.
    bool MakeServedFolder(const QString& RelativePath) const {
        const QString path = QDir(Folder()).filePath(RelativePath);
        if (!QDir().mkpath(path)) return false;
        for (QString p = path; p.startsWith(Folder()) && p != Folder(); p = QFileInfo(p).path())
            if (::chown(p.toLocal8Bit().constData(), uid_, gid_) != 0 && asRoot_) return false;
        return true;
    }

    // What the server wrote about itself, for failure messages.
    QString Logs() const {
        QString text;
        for (const char* name : {"logs/stdout.log", "logs/system.log", "logs/tls.log"}) {
            QFile f(folder_.filePath(QString::fromLatin1(name)));
            if (f.open(QIODevice::ReadOnly)) text += QString::fromUtf8(f.readAll());
        }
        return text;
    }

private:
    bool makeUserFiles() {
        const QString root = folder_.path();
        QProcess tool;
        tool.setWorkingDirectory(root);
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(QString::fromLatin1(PasswdTool),
                   {QStringLiteral("--passwd"), QStringLiteral("--file=") + root + QStringLiteral("/passwd"),
                    QStringLiteral("--name=") + QString::fromLatin1(User), QStringLiteral("--uid=%1").arg(uid_),
                    QStringLiteral("--gid=%1").arg(gid_), QStringLiteral("--home=") + Folder(),
                    QStringLiteral("--shell=/bin/false"), QStringLiteral("--stdin")});
        tool.write(QByteArray(Pass) + '\n');
        tool.closeWriteChannel();
        if (!tool.waitForFinished(30000) || tool.exitCode() != 0) {
            ADD_FAILURE() << "ftpasswd --passwd: " << tool.readAll().toStdString();
            return false;
        }
        tool.start(QString::fromLatin1(PasswdTool),
                   {QStringLiteral("--group"), QStringLiteral("--file=") + root + QStringLiteral("/group"),
                    QStringLiteral("--name=ftpgroup"), QStringLiteral("--gid=%1").arg(gid_),
                    QStringLiteral("--member=") + QString::fromLatin1(User)});
        if (!tool.waitForFinished(30000) || tool.exitCode() != 0) {
            ADD_FAILURE() << "ftpasswd --group: " << tool.readAll().toStdString();
            return false;
        }
        ::chmod((root + QStringLiteral("/passwd")).toLocal8Bit().constData(), 0600);
        return true;
    }
    void writeFile(const QString& Name, const QString& Text) {
        QFile f(folder_.filePath(Name));
        if (f.open(QIODevice::WriteOnly)) f.write(Text.toUtf8());
    }
    void Stop() { StopServerProcess(process_, pid_, 10000); }
    bool start() {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.setStandardOutputFile(folder_.filePath(QStringLiteral("logs/stdout.log")), QIODevice::Append);
        process_.start(QString::fromLatin1(Program), {QStringLiteral("-n"), QStringLiteral("-q"), QStringLiteral("-c"),
                                                      folder_.filePath(QStringLiteral("proftpd.conf"))});
        if (!process_.waitForStarted(10000)) return false;
        pid_ = pid_t(process_.processId());
        ready_ = WaitUntilAccepting(process_, {port_}, 120);
        return true;
    }

    TProftpdOptions options_;
    QTemporaryDir folder_{QStringLiteral("/tmp/qv-proftpd-XXXXXX")};
    QProcess process_;
    QString fingerprint_;
    uint16_t port_ = 0;
    pid_t pid_ = 0;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool asRoot_ = false;
    bool ready_ = false;
};

// A fixture whose suite shares one proftpd, started before its first case and stopped after its
// last; its cases are skipped where proftpd is not installed.
template <class Base = ::testing::Test>
class TProftpdSuite : public Base {
protected:
    static void SetUpTestSuite() { server_ = new TProftpdServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!TProftpdServer::Available()) GTEST_SKIP() << "proftpd is not installed";
        ASSERT_TRUE(server_->Ready());
        Base::SetUp();
    }
    static inline TProftpdServer* server_ = nullptr;
};

}  // namespace testservers
