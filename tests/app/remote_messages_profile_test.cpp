// What an unattended run ("quorvanta /RUN=P /U" as a child process) tells a person when a remote
// side cannot be reached: a wrong password or key on each real server, and a host where nothing
// listens. Every case ends with an exit code other than 0, one line on standard error and the same
// reason in the stored report, naming the cause and the side's URL without its credentials, with
// no question, no internal address and nothing changed on either side (read back from the
// server's folder on disk or through curl, not through the program).
//
// A second group runs two-way profiles over SFTP and scp (sshd) with "rename one source" for
// conflicts, which a remote side cannot follow: the run says so and keeps both versions.
#include "program_run_fixture.h"

#include "servers/apache_dav_server.h"
#include "servers/azurite_server.h"
#include "servers/nginx_server.h"
#include "servers/proftpd_server.h"
#include "servers/rsync_daemon_server.h"
#include "servers/s3rver_server.h"
#include "servers/sshd_server.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QRegularExpression>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <ctime>
#include <csignal>
#include <unistd.h>

namespace {

using namespace testservers;

// One server of each kind for the whole test program; started on first use.
TApacheDavServer& MessagesApache() {
    static TApacheDavServer server;
    return server;
}
TNginxServer& MessagesNginx() {
    static TNginxServer server;
    return server;
}
TProftpdServer& MessagesProftpd() {
    static TProftpdServer server;
    return server;
}
// Password log-on for the password user (the tests run as root, as the fixture needs).
TSshdServer& MessagesSshd() {
    static TSshdServer server(true);
    return server;
}

// The stores over https, each with a certificate nobody vouches for.
TS3rverServer& MessagesTlsS3() {
    static TS3rverServer server(true);
    return server;
}
TAzuriteServer& MessagesTlsAzurite() {
    static TAzuriteServer server(true);
    return server;
}
testservers::TRsyncDaemonServer& MessagesRsyncDaemon() {
    static testservers::TRsyncDaemonServer server;
    return server;
}

// The colon form of the SHA-1 of the sshd host key blob, as the program's accepted host-key list
// holds it: computed from the public key file, not by the program.
QString SshdHostFingerprint() {
    QFile f(MessagesSshd().HostPublicKeyFile());
    if (!f.open(QIODevice::ReadOnly)) return QString();
    const QList<QByteArray> words = f.readAll().simplified().split(' ');
    if (words.size() < 2) return QString();
    const QByteArray blob = QByteArray::fromBase64(words[1]);
    return QString::fromLatin1(QCryptographicHash::hash(blob, QCryptographicHash::Sha1).toHex(':'));
}

using TFiles = std::map<QString, QByteArray>;  // relative path → content

TFiles FilesBelow(const QString& Root) {
    TFiles files;
    QDirIterator it(Root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        QFile f(file);
        files[QDir(Root).relativeFilePath(file)] = f.open(QIODevice::ReadOnly) ? f.readAll() : "<unreadable>";
    }
    return files;
}

// ---- Failures of an unattended run

enum class TFailure {
    ApacheWrongPassword,
    NginxWrongPassword,
    S3WrongKey,
    AzureWrongKey,
    SftpWrongPassword,
    FtpWrongPassword,
    WebDavNothingListening,
    S3NothingListening,
    SftpNothingListening,
    FtpNothingListening,
    S3UnknownCertificate,
    AzureUnknownCertificate,
    WebDavUnknownCertificate,
    RsyncDaemonWrongPassword,
    RsyncSshUnknownHost,
};

// What a case gives ADD and what the person must read.
struct TFailingSide {
    QStringList AddArgs;       // the right side's switches for ADD
    QString Shown;             // the side's URL as the message names it, without credentials
    QStringList Cause;         // texts the one line must hold, in this order
    QString Secret;            // never shown
    QString IniExtra;          // lines for the [Main] section of the settings (accepted host keys)
    std::function<TFiles()> ServerFiles;  // what the server holds where the side points
    // A refusal no retry can change: the run ends at once, however the profile retries.
    bool Final = true;
};

std::string FailureName(const ::testing::TestParamInfo<TFailure>& Info) {
    switch (Info.param) {
        case TFailure::ApacheWrongPassword: return "ApacheWrongPassword";
        case TFailure::NginxWrongPassword: return "NginxWrongPassword";
        case TFailure::S3WrongKey: return "S3WrongKey";
        case TFailure::AzureWrongKey: return "AzureWrongKey";
        case TFailure::SftpWrongPassword: return "SftpWrongPassword";
        case TFailure::FtpWrongPassword: return "FtpWrongPassword";
        case TFailure::WebDavNothingListening: return "WebDavNothingListening";
        case TFailure::S3NothingListening: return "S3NothingListening";
        case TFailure::SftpNothingListening: return "SftpNothingListening";
        case TFailure::FtpNothingListening: return "FtpNothingListening";
        case TFailure::S3UnknownCertificate: return "S3UnknownCertificate";
        case TFailure::AzureUnknownCertificate: return "AzureUnknownCertificate";
        case TFailure::WebDavUnknownCertificate: return "WebDavUnknownCertificate";
        case TFailure::RsyncDaemonWrongPassword: return "RsyncDaemonWrongPassword";
        case TFailure::RsyncSshUnknownHost: return "RsyncSshUnknownHost";
    }
    return "?";
}

class RemoteFailureMessages : public ProgramRunFixture, public ::testing::WithParamInterface<TFailure> {
protected:
    void SetUp() override {
        static int counter = 0;
        base_ = QStringLiteral("msg%1").arg(++counter);
        makeFolders({"L", "L/sub"});
        writeFile("L/a.txt", "alpha", 1600000000);
        writeFile("L/sub/b.txt", "bravo", 1600000100);
    }

    TFailingSide side() {
        TFailingSide s;
        const auto davSide = [&](uint16_t Port, const QString& Folder) {
            QDir().mkpath(QDir(Folder).filePath(base_));
            ::chmod(QFile::encodeName(QDir(Folder).filePath(base_)).constData(), 0777);
            s.Secret = QStringLiteral("wrong-pass-8517");
            s.AddArgs = {QStringLiteral("/RIGHT=http://davuser:%1@127.0.0.1:%2/%3").arg(s.Secret).arg(Port).arg(base_),
                         QStringLiteral("/RightFTPSettings=NNNN/0/4/0/1/1/%1/0/0/0/0/,:/0/0/0/0/0/0/none:/N").arg(Port)};
            s.Shown = QStringLiteral("http://127.0.0.1:%1/%2/").arg(Port).arg(base_);
            s.Cause = {QStringLiteral("HTTP 401 Unauthorized: wrong user name or password for ")};
            s.ServerFiles = [root = QDir(Folder).filePath(base_)] { return FilesBelow(root); };
        };
        const auto s3Side = [&](const QString& HostPort, const QString& Key, const QString& Secret) {
            s.Secret = Secret;
            s.AddArgs = {QStringLiteral("/RIGHT=S3://") + Key + u':' + Secret + QStringLiteral("{.:CRED:.}testbucket@") +
                             HostPort + u'/' + base_ + u'/',
                         QStringLiteral("/RightFTPSettings=NNNN/0/6/0/0/0/0/0/0/0/0/,:/0/0/0/0/0/0/:/N")};
        };
        const auto sftpSide = [&](uint16_t Port, const QString& Folder, const QString& Password) {
            s.Secret = Password;
            // The port goes in the composite settings, where the SFTP back-end takes it from.
            s.AddArgs = {QStringLiteral("/RIGHT=sftp://%1:%2@127.0.0.1%3")
                             .arg(QString::fromLatin1(TSshdServer::PasswordUser), Password, Folder),
                         QStringLiteral("/RightFTPSettings=NNNY/0/3/0/4/1/%1/0/0/0/0/,:/0/0/0/0/0/0/none:/N").arg(Port)};
            s.Shown = QStringLiteral("sftp://127.0.0.1") + Folder;
        };
        const auto ftpSide = [&](uint16_t Port, const QString& Password) {
            s.Secret = Password;
            s.AddArgs = {QStringLiteral("/RIGHT=ftp://ftpuser:%1@127.0.0.1:%2/%3").arg(Password).arg(Port).arg(base_)};
            s.Shown = QStringLiteral("ftp://127.0.0.1:%1/%2").arg(Port).arg(base_);
        };
        const QString refused = QStringLiteral("Connection refused");
        const QString unknownCertificate = QStringLiteral("ERROR: SSL Server unknown - run manually to verify server");
        // Where nobody can answer, the message says how to accept the certificate.
        const auto acceptLine = [](const QString& HostPort, const QString& Fingerprint) {
            return QStringLiteral("add \",ssl:") + HostPort + u'=' + Fingerprint.toLower() +
                   QStringLiteral("\" to KnownSSLServers in section [Main]");
        };
        switch (GetParam()) {
            case TFailure::ApacheWrongPassword:
                EXPECT_TRUE(MessagesApache().Ready());
                davSide(uint16_t(QUrl(MessagesApache().Url(QString())).port()), MessagesApache().DavFolder());
                break;
            case TFailure::NginxWrongPassword:
                EXPECT_TRUE(MessagesNginx().Ready());
                davSide(MessagesNginx().DavPort(), MessagesNginx().DavFolder());
                break;
            case TFailure::S3WrongKey: {
                TS3rverServer& store = SharedS3rver();
                EXPECT_TRUE(store.Ready());
                s3Side(store.HostPort(), QStringLiteral("WRONGKEY"), QStringLiteral("WRONGSECRET8517"));
                s.Shown = QStringLiteral("s3://testbucket/") + base_ + u'/';
                s.Cause = {QStringLiteral("HTTP 403 Forbidden: wrong access key or secret for ")};
                s.ServerFiles = [this, folder = store.DataFolder()] {
                    return FilesBelow(QDir(folder).filePath(QStringLiteral("testbucket/") + base_));
                };
                break;
            }
            case TFailure::AzureWrongKey: {
                TAzuriteServer& azure = SharedAzurite();
                EXPECT_TRUE(azure.Ready());
                s.Secret = QString::fromLatin1(QByteArray("not the key of the account 8517").toBase64());
                const QString container = QStringLiteral("msgs") + base_.mid(3);
                s.AddArgs = {QStringLiteral("/RIGHT=AZ://") + QLatin1String(TAzuriteServer::Account) + u':' + s.Secret +
                                 QStringLiteral("{.:CRED:.}127.0.0.1:%1/%2/base").arg(azure.Port()).arg(container),
                             QStringLiteral("/RightFTPSettings=NNNN/0/9/0/0/1/0/0/0/0/0/,:/0/0/0/0/0/0/none:/N")};
                s.Shown = azure.Endpoint();
                s.Cause = {QStringLiteral("HTTP 403 Forbidden: wrong account name or key for ")};
                s.ServerFiles = [&azure, container] {
                    TFiles files;
                    QByteArray list;
                    const int status = azure.Get(u'/' + container, QStringLiteral("restype=container&comp=list"), &list);
                    if (status != 404) files[QStringLiteral("<container listing>")] = list;
                    return files;
                };
                break;
            }
            case TFailure::SftpWrongPassword: {
                TSshdServer& sshd = MessagesSshd();
                EXPECT_TRUE(sshd.Ready());
                const QString folder = sshd.MakeUserFolder(base_, true);
                sftpSide(sshd.Port(), folder, QStringLiteral("wrong-pass-8517"));
                s.IniExtra = QStringLiteral("KnownSSHHosts=,ssh:127.0.0.1:%1=%2\r\n").arg(sshd.Port()).arg(SshdHostFingerprint());
                s.Cause = {QStringLiteral("Authentication failed")};
                s.ServerFiles = [folder] { return FilesBelow(folder); };
                break;
            }
            case TFailure::FtpWrongPassword: {
                TProftpdServer& ftp = MessagesProftpd();
                EXPECT_TRUE(ftp.Ready());
                EXPECT_TRUE(ftp.WriteServedFile(base_ + QStringLiteral("/.made"), ""));
                QFile::remove(QDir(ftp.Folder()).filePath(base_ + QStringLiteral("/.made")));
                ftpSide(ftp.Port(), QStringLiteral("wrong-pass-8517"));
                s.Cause = {QStringLiteral("530"), QStringLiteral("Login incorrect")};
                s.ServerFiles = [root = QDir(ftp.Folder()).filePath(base_)] { return FilesBelow(root); };
                break;
            }
            case TFailure::WebDavNothingListening: {
                const uint16_t port = ClosedPort();
                s.Secret = QStringLiteral("davpass-8517");
                s.AddArgs = {QStringLiteral("/RIGHT=http://davuser:%1@127.0.0.1:%2/%3").arg(s.Secret).arg(port).arg(base_),
                             QStringLiteral("/RightFTPSettings=NNNN/0/4/0/1/1/%1/0/0/0/0/,:/0/0/0/0/0/0/none:/N").arg(port)};
                s.Shown = QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(base_);
                s.Cause = {refused};
                break;
            }
            case TFailure::S3NothingListening: {
                const QString hostPort = QStringLiteral("127.0.0.1:%1").arg(ClosedPort());
                s3Side(hostPort, QStringLiteral("S3RVER"), QStringLiteral("SECRET8517"));
                s.Shown = QStringLiteral("S3://") + hostPort + u'/' + base_;
                s.Cause = {refused};
                break;
            }
            case TFailure::SftpNothingListening:
                sftpSide(ClosedPort(), QStringLiteral("/srv/") + base_, QStringLiteral("sshpass-8517"));
                s.Cause = {refused};
                break;
            case TFailure::FtpNothingListening:
                ftpSide(ClosedPort(), QStringLiteral("ftppass-8517"));
                s.Cause = {refused};
                break;
            case TFailure::S3UnknownCertificate: {
                TS3rverServer& store = MessagesTlsS3();
                EXPECT_TRUE(store.Ready());
                s3Side(store.HostPort(), QStringLiteral("S3RVER"), QStringLiteral("S3RVER"));
                // https, as an S3 side on another host would have it.
                s.AddArgs[1] = QStringLiteral("/RightFTPSettings=NNNN/0/6/0/0/0/0/0/0/0/0/,:/1/0/0/0/0/0/:/N");
                s.Secret = QStringLiteral("{.:CRED:.}");
                s.Shown = QStringLiteral("S3://") + store.HostPort() + u'/' + base_;
                s.Cause = {unknownCertificate, acceptLine(store.HostPort(), store.Certificate().Fingerprint)};
                s.ServerFiles = [this, folder = store.DataFolder()] {
                    return FilesBelow(QDir(folder).filePath(QStringLiteral("testbucket/") + base_));
                };
                break;
            }
            case TFailure::AzureUnknownCertificate: {
                TAzuriteServer& azure = MessagesTlsAzurite();
                EXPECT_TRUE(azure.Ready());
                s.Secret = QString::fromLatin1(TAzuriteServer::Key);
                const QString container = QStringLiteral("tls") + base_.mid(3);
                s.AddArgs = {QStringLiteral("/RIGHT=AZ://") + QLatin1String(TAzuriteServer::Account) + u':' + s.Secret +
                                 QStringLiteral("{.:CRED:.}127.0.0.1:%1/%2/base").arg(azure.Port()).arg(container),
                             QStringLiteral("/RightFTPSettings=NNNN/0/9/0/0/1/0/0/0/0/0/,:/1/0/0/0/0/0/none:/N")};
                s.Shown = QStringLiteral("127.0.0.1:%1").arg(azure.Port());
                s.Cause = {unknownCertificate, acceptLine(QStringLiteral("127.0.0.1:%1").arg(azure.Port()),
                                                          azure.Certificate().Fingerprint)};
                s.ServerFiles = [&azure, container] {
                    TFiles files;
                    QByteArray list;
                    const int status = azure.Get(u'/' + container, QStringLiteral("restype=container&comp=list"), &list);
                    if (status != 404) files[QStringLiteral("<container listing>")] = list;
                    return files;
                };
                break;
            }
            case TFailure::WebDavUnknownCertificate: {
                EXPECT_TRUE(MessagesApache().Ready());
                const QUrl url(MessagesApache().TlsUrl(u'/' + base_));
                const QString folder = MessagesApache().DavFolder();
                QDir().mkpath(QDir(folder).filePath(base_));
                s.Secret = QStringLiteral("davpass-8517");
                s.AddArgs = {QStringLiteral("/RIGHT=https://davuser:%1@127.0.0.1:%2/%3").arg(s.Secret).arg(url.port()).arg(base_),
                             QStringLiteral("/RightFTPSettings=NNNN/0/4/0/1/1/%1/0/0/0/0/,:/0/0/0/0/0/0/none:/N").arg(url.port())};
                // The refusal names the server in the line that says how to accept it.
                s.Shown = QStringLiteral("127.0.0.1:%1").arg(url.port());
                s.Cause = {unknownCertificate, QStringLiteral("add \",ssl:127.0.0.1:%1=").arg(url.port())};
                s.ServerFiles = [root = QDir(folder).filePath(base_)] { return FilesBelow(root); };
                break;
            }
            case TFailure::RsyncDaemonWrongPassword: {
                testservers::TRsyncDaemonServer& daemon = MessagesRsyncDaemon();
                const QString folder = QDir(daemon.ModuleFolder()).filePath(base_);
                QDir().mkpath(folder);
                s.Secret = QStringLiteral("wrong-pass-8517");
                s.AddArgs = {QStringLiteral("/RIGHT=rsync://%1:%2@127.0.0.1:%3/%4/%5")
                                 .arg(QString::fromLatin1(testservers::TRsyncDaemonServer::User), s.Secret)
                                 .arg(daemon.Port())
                                 .arg(QString::fromLatin1(testservers::TRsyncDaemonServer::Module), base_)};
                s.Shown = QStringLiteral("rsync://127.0.0.1:%1/%2/%3")
                              .arg(daemon.Port())
                              .arg(QString::fromLatin1(testservers::TRsyncDaemonServer::Module), base_);
                s.Cause = {QStringLiteral("auth failed on module ") + QLatin1String(testservers::TRsyncDaemonServer::Module)};
                s.ServerFiles = [folder] { return FilesBelow(folder); };
                break;
            }
            case TFailure::RsyncSshUnknownHost: {
                // The program knows the host key; ssh, which rsync calls, has no known_hosts entry.
                TSshdServer& sshd = MessagesSshd();
                EXPECT_TRUE(sshd.Ready());
                const QString folder = QDir(sshd.Folder()).filePath(base_);
                QDir().mkpath(folder);
                s.Secret = QStringLiteral("{.:CRED:.}");
                s.AddArgs = {QStringLiteral("/RIGHT=rsync://%1@127.0.0.1:%2%3").arg(sshd.User()).arg(sshd.Port()).arg(folder),
                             QStringLiteral("/RightFTPSettings=YNNY/0/13/0/2/5/0/0/0/0/0/,:/0/0/0/0/0/0/msgkey:/N")};
                s.IniExtra = QStringLiteral("KnownSSHHosts=,ssh:127.0.0.1:%1=%2\r\n[Certificates]\r\nname1=msgkey\r\ncert1=%3\r\nkey1=%4\r\n")
                                 .arg(sshd.Port())
                                 .arg(SshdHostFingerprint(), sshd.ClientKeyFile(), sshd.ClientPublicKeyFile());
                s.Shown = QStringLiteral("127.0.0.1");
                s.Cause = {QStringLiteral("Host key verification failed"), QStringLiteral("known_hosts")};
                s.ServerFiles = [folder] { return FilesBelow(folder); };
                break;
            }
        }
        s.Final = !s.Cause.first().contains(refused);
        return s;
    }

    QString base_;
};

TEST_P(RemoteFailureMessages, AnUnattendedRunSaysInOneLineWhatFailedAndWhyAndChangesNothing) {
    const TFailingSide s = side();
    ASSERT_FALSE(HasFailure());
    if (!s.IniExtra.isEmpty()) {
        QFile settings(ini());
        ASSERT_TRUE(settings.open(QIODevice::Append));
        settings.write(s.IniExtra.toUtf8());
    }
    QByteArray err;
    // The failed listing is tried once more after the shortest pause a person can set.
    ASSERT_EQ(quorvanta(QStringList{"ADD", "/NEWNAME=P", "/LEFT=" + path("L"), "/L2R=Yes", "/R2L=No",
                                    "/MODE=EXACTMIRROR", "/UADel=Yes", "/UADelPerc=100", "/UASpecWarn=No",
                                    "/RetryAfterSeconds=10"} +
                            s.AddArgs,
                        &err),
              0)
        << err.constData();
    const TFiles localBefore = FilesBelow(path("L"));
    const TFiles serverBefore = s.ServerFiles ? s.ServerFiles() : TFiles();

    // Standard input is closed: a question would find nobody to answer it.
    QProcess p;
    startQuorvanta(p, {"/RUN=P", "/U"});
    ASSERT_TRUE(p.waitForStarted(30000));
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(240000));
    ASSERT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(p.exitCode(), 0);
    const QString stderrText = QString::fromUtf8(p.readAllStandardError());
    const QString rep = report();
    const std::string context = "stderr: " + stderrText.toStdString() + "\nreport: " + rep.toStdString() + "\n";

    // One line on standard error, with the cause and the side.
    QStringList lines = stderrText.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << context;
    const QString line = lines.first();
    static const QRegularExpression internalAddress(QStringLiteral("\\b[0-9A-F]{8}\\b"));
    for (const QString& text : {line, rep}) {
        qsizetype at = 0;
        for (const QString& cause : s.Cause) {
            at = text.indexOf(cause, at);
            EXPECT_GE(at, 0) << "missing \"" << cause.toStdString() << "\"\n" << context;
            if (at < 0) at = 0;
        }
        EXPECT_TRUE(text.contains(s.Shown)) << "missing " << s.Shown.toStdString() << "\n" << context;
        EXPECT_FALSE(text.contains(s.Secret)) << context;
        EXPECT_FALSE(text.contains(u'\r') || text.contains(u'\n')) << context;
        EXPECT_FALSE(text.contains(u'?')) << "a question\n" << context;
        EXPECT_FALSE(text.contains(QStringLiteral("SOCKET ERROR"))) << context;
        EXPECT_FALSE(text.contains(QStringLiteral("Checkpoints"))) << context;
        EXPECT_FALSE(internalAddress.match(text).hasMatch()) << "an internal address\n" << context;
    }
    const QString allLogs = logs();
    EXPECT_FALSE(allLogs.contains(s.Secret)) << context;
    EXPECT_FALSE(allLogs.contains(QStringLiteral("Sign Up"))) << context;
    EXPECT_FALSE(allLogs.contains(QStringLiteral("Would you like"))) << context;

    // A refusal that no retry can change ends the run at once; a server that may come back is
    // tried again as the profile says.
    const bool retried = allLogs.contains(QStringLiteral("RETRYING")) || allLogs.contains(QStringLiteral("(Run Number 2)"));
    EXPECT_EQ(retried, !s.Final) << context;

    // Nothing changed on either side.
    EXPECT_EQ(FilesBelow(path("L")), localBefore);
    if (s.ServerFiles) {
        EXPECT_EQ(s.ServerFiles(), serverBefore);
    }
}

// Each group is a suite of its own, so that the groups run side by side.
INSTANTIATE_TEST_SUITE_P(HttpSides, RemoteFailureMessages,
                         ::testing::Values(TFailure::ApacheWrongPassword, TFailure::NginxWrongPassword,
                                           TFailure::S3WrongKey, TFailure::AzureWrongKey),
                         FailureName);
INSTANTIATE_TEST_SUITE_P(LogOnSides, RemoteFailureMessages,
                         ::testing::Values(TFailure::SftpWrongPassword, TFailure::FtpWrongPassword), FailureName);
INSTANTIATE_TEST_SUITE_P(Refusals, RemoteFailureMessages,
                         ::testing::Values(TFailure::S3UnknownCertificate, TFailure::AzureUnknownCertificate,
                                           TFailure::WebDavUnknownCertificate, TFailure::RsyncDaemonWrongPassword,
                                           TFailure::RsyncSshUnknownHost),
                         FailureName);
INSTANTIATE_TEST_SUITE_P(Unreachable, RemoteFailureMessages,
                         ::testing::Values(TFailure::WebDavNothingListening, TFailure::S3NothingListening,
                                           TFailure::SftpNothingListening, TFailure::FtpNothingListening),
                         FailureName);

// ---- An attended run on a terminal

// The program on a terminal of its own (a pseudo-terminal), as a person starts it from a shell
// without a display: what it writes there is read, and Answer is typed once Prompt has appeared.
class TerminalRun : public ProgramRunFixture {
protected:
    void SetUp() override { makeFolders({"L"}); }

    struct TTerminalOutcome {
        int ExitCode = -1;
        QString Screen;
    };

    TTerminalOutcome runOnTerminal(const QStringList& Args, const QString& Prompt, const QByteArray& Answer) {
        TTerminalOutcome outcome;
        QList<QByteArray> argv{QFile::encodeName(Program)};
        for (const QString& a : Args + QStringList{"/INI=" + ini(), "/LOGPATH=" + path("logs") + "/"})
            argv << a.toUtf8();
        std::vector<char*> raw;
        for (QByteArray& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        const QByteArray home = QFile::encodeName(path("home")), config = QFile::encodeName(path("config")),
                         data = QFile::encodeName(path("home/data")), runtime = QFile::encodeName(path("runtime")),
                         tmp = QFile::encodeName(path("tmp"));
        int master = -1;
        const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
        if (pid < 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            return outcome;
        }
        if (pid == 0) {
            ::setenv("HOME", home.constData(), 1);
            ::setenv("XDG_CONFIG_HOME", config.constData(), 1);
            ::setenv("XDG_DATA_HOME", data.constData(), 1);
            ::setenv("XDG_RUNTIME_DIR", runtime.constData(), 1);
            ::setenv("TMPDIR", tmp.constData(), 1);
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            ::unsetenv("QUORVANTADEBUG");
            ::chdir(home.constData());
            ::execv(raw[0], raw.data());
            ::_exit(127);
        }
        QByteArray screen;
        bool answered = false;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 180000) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) continue;
            char buffer[4096];
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got <= 0) break;  // the program ended and closed the terminal
            screen.append(buffer, got);
            if (!answered && screen.contains(Prompt.toUtf8()) && screen.contains("(y/n)")) {
                EXPECT_EQ(::write(master, Answer.constData(), size_t(Answer.size())), Answer.size());
                answered = true;
            }
        }
        // The terminal closes as the program exits: it ends within a generous deadline.
        int status = 0;
        pid_t ended = 0;
        while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && clock.elapsed() < 240000) QThread::msleep(20);
        if (ended == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "the program did not end";
        }
        ::close(master);
        outcome.Screen = QString::fromUtf8(screen);
        EXPECT_TRUE(answered) << outcome.Screen.toStdString();
        outcome.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return outcome;
    }
};

// The certificate is shown with its fingerprint, the person types "y", the run goes on and the
// certificate stays accepted for that server; a later unattended run needs no question.
TEST_F(TerminalRun, AnAttendedRunAcceptsACertificateTypedYes) {
    TS3rverServer& store = MessagesTlsS3();
    ASSERT_TRUE(store.Ready());
    writeFile("L/a.txt", "alpha", 1600000000);
    QByteArray err;
    ASSERT_EQ(quorvanta({"ADD", "/NEWNAME=T", "/LEFT=" + path("L"), "/L2R=Yes", "/R2L=No", "/MODE=EXACTMIRROR",
                         "/UASpecWarn=No",
                         QStringLiteral("/RIGHT=S3://S3RVER:S3RVER{.:CRED:.}testbucket@") + store.HostPort() +
                             QStringLiteral("/term/"),
                         "/RightFTPSettings=NNNN/0/6/0/0/0/0/0/0/0/0/,:/1/0/0/0/0/0/:/N"},
                        &err),
              0)
        << err.constData();
    const TTerminalOutcome outcome = runOnTerminal({"/RUN=T"}, QStringLiteral("Should this certificate be accepted?"), "y\n");
    const std::string context = outcome.Screen.toStdString() + "\n" + logs(4000).toStdString();
    EXPECT_EQ(outcome.ExitCode, 0) << context;
    EXPECT_TRUE(outcome.Screen.contains(store.Certificate().Fingerprint.toLower())) << context;
    QByteArray body;
    EXPECT_EQ(store.Curl(QStringLiteral("GET"), QStringLiteral("/testbucket/term/a.txt"), &body), 200) << context;
    EXPECT_EQ(body, "alpha");
    QFile settings(ini());
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    EXPECT_TRUE(settings.readAll().contains(
        (QStringLiteral("ssl:") + store.HostPort() + u'=' + store.Certificate().Fingerprint.toLower()).toUtf8()));
    settings.close();
    // Accepted for good: an unattended run asks nothing and copies.
    writeFile("L/b.txt", "bravo", 1600000100);
    EXPECT_EQ(quorvanta({"/RUN=T", "/U"}, &err), 0) << err.constData();
    EXPECT_EQ(store.Curl(QStringLiteral("GET"), QStringLiteral("/testbucket/term/b.txt"), &body), 200);
}

// ---- "Rename one source" on an SSH side

// The SSH methods of the composite side settings: SFTP and the shell with scp transfers.
enum class TSshMethod { Sftp = 3, Scp = 11 };

class SshConflictProfile : public ProgramRunFixture, public ::testing::WithParamInterface<TSshMethod> {
protected:
    void SetUp() override {
        ASSERT_TRUE(MessagesSshd().Ready());
        static int counter = 0;
        folder_ = MessagesSshd().MakeUserFolder(QStringLiteral("conflict%1").arg(++counter), true);
        makeFolders({"L"});
        QFile settings(ini());
        ASSERT_TRUE(settings.open(QIODevice::Append));
        settings.write(QStringLiteral("KnownSSHHosts=,ssh:127.0.0.1:%1=%2\r\n")
                           .arg(MessagesSshd().Port())
                           .arg(SshdHostFingerprint())
                           .toUtf8());
        // Recent times to the second, well in the past.
        base_ = int64_t(::time(nullptr)) - 2 * 86400;
        base_ -= base_ % 60;
    }

    // A file put on the server's disk by another hand than the program, owned by the user that
    // logs on, with its time.
    void writeOnServer(const QString& Name, const QByteArray& Content, int64_t UnixSeconds) {
        const QString file = QDir(folder_).filePath(Name);
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(f.write(Content), Content.size());
        }
        if (const passwd* pw = ::getpwnam(TSshdServer::PasswordUser)) {
            ASSERT_EQ(::chown(QFile::encodeName(file).constData(), pw->pw_uid, pw->pw_gid), 0);
        }
        const struct timeval tv[2] = {{UnixSeconds, 0}, {UnixSeconds, 0}};
        ASSERT_EQ(::utimes(QFile::encodeName(file).constData(), tv), 0);
    }

    void addProfile() {
        const int port = MessagesSshd().Port();
        QByteArray err;
        ASSERT_EQ(quorvanta({"ADD", "/NEWNAME=C", "/LEFT=" + path("L"), "/L2R=Yes", "/R2L=Yes", "/UseReferenceList=Yes",
                             "/BothNewConflict=Yes", "/BothNewConflictCheckArchiveFlagAndTimestamp=No",
                             "/DetectDateConflicts=Yes", "/DCAction=dcaRenameOneSource", "/UASpecWarn=No",
                             QStringLiteral("/RIGHT=sftp://%1:%2@127.0.0.1%3")
                                 .arg(QString::fromLatin1(TSshdServer::PasswordUser),
                                      QString::fromLatin1(TSshdServer::PasswordOfUser), folder_),
                             QStringLiteral("/RightFTPSettings=NNNY/0/%1/0/4/1/%2/0/0/0/0/,:/0/0/0/0/0/0/none:/N")
                                 .arg(int(GetParam()))
                                 .arg(port)},
                            &err),
                  0)
            << err.constData();
    }

    // One unattended run: exit code, standard error and what to show when a check fails.
    int run(QString& Err, std::string& Context) {
        QByteArray err;
        const int code = quorvanta({"/RUN=C", "/U"}, &err);
        Err = QString::fromUtf8(err);
        Context = "exit " + std::to_string(code) + "\nstderr: " + Err.toStdString() + "\nreport: " +
                  report(QStringLiteral("C")).toStdString() + "\n" + (getenv("QV_LOGS") ? logs().toStdString() : std::string());
        return code;
    }

    QString folder_;
    int64_t base_ = 0;
};

TEST_P(SshConflictProfile, RenameOneSourceSaysItCannotAndKeepsBothVersions) {
    const QString message = QStringLiteral("Renaming conflicting files not supported for Internet Protocols");
    // New on both sides, and a file the first run brings to the server.
    writeFile("L/clash.txt", "the left version", base_);
    writeOnServer(QStringLiteral("clash.txt"), "the server's own version", base_ + 60);
    writeFile("L/note.txt", "first words", base_);
    addProfile();
    QString err;
    std::string context;
    // The run ends normally; its report names what it left undecided.
    EXPECT_NE(run(err, context), -1) << context;
    EXPECT_TRUE(err.contains(message)) << context;
    EXPECT_TRUE(logs().contains(message)) << context;
    TFiles left{{QStringLiteral("clash.txt"), "the left version"}, {QStringLiteral("note.txt"), "first words"}};
    TFiles server{{QStringLiteral("clash.txt"), "the server's own version"}, {QStringLiteral("note.txt"), "first words"}};
    EXPECT_EQ(FilesBelow(path("L")), left) << context;
    EXPECT_EQ(FilesBelow(folder_), server) << context;
    EXPECT_TRUE(report(QStringLiteral("C")).endsWith(QStringLiteral(", 1 conflict"))) << context;

    // Changed on both sides since that run.
    writeFile("L/note.txt", "edited on the left side", base_ + 3600);
    writeOnServer(QStringLiteral("note.txt"), "edited on the server", base_ + 7200);
    EXPECT_NE(run(err, context), -1) << context;
    EXPECT_TRUE(err.contains(message)) << context;
    left[QStringLiteral("note.txt")] = "edited on the left side";
    server[QStringLiteral("note.txt")] = "edited on the server";
    EXPECT_EQ(FilesBelow(path("L")), left) << context;
    EXPECT_EQ(FilesBelow(folder_), server) << context;
    EXPECT_TRUE(report(QStringLiteral("C")).endsWith(QStringLiteral(", 2 conflicts"))) << context;
}

INSTANTIATE_TEST_SUITE_P(Methods, SshConflictProfile, ::testing::Values(TSshMethod::Sftp, TSshMethod::Scp),
                         [](const ::testing::TestParamInfo<TSshMethod>& Info) {
                             return Info.param == TSshMethod::Sftp ? "Sftp" : "Scp";
                         });

}  // namespace
