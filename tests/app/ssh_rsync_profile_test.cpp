// Whole profiles over SSH and rsync, as a user runs them: "quorvanta /RUN=P /U" as a child process
// against the test's sshd (SFTP with a key from the settings' certificate store, the SSH shell with
// scp and with base64 transfers, rsync over SSH) and an rsync daemon. Every result is read back
// from the server's own folder on disk, never through the program: a first mirror with names that
// look like options or shell syntax, an unchanged run, a change, a deletion and a folder renamed
// with an empty subfolder, a two-way run with a change made on the server, and an SFTP URL that
// brings its port.
#include "program_run_fixture.h"

#include "servers/rsync_daemon_server.h"
#include "servers/sshd_server.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <libssh/libssh.h>

#include <map>

#include <pwd.h>
#include <unistd.h>

namespace {

constexpr const char* kKeyName = "qvkey";

// Log-in by key for the user who runs the tests, and (as root) by password for the password user.
testservers::TSshdServer& SshServer() {
    static testservers::TSshdServer server(true);
    return server;
}

// The colon form of the SHA-1 of the sshd's host key, as the program keeps accepted keys.
QString HostKeyFingerprint(const QString& PublicKeyFile) {
    ssh_key key = nullptr;
    if (ssh_pki_import_pubkey_file(QFile::encodeName(PublicKeyFile).constData(), &key) != SSH_OK) return QString();
    unsigned char* hash = nullptr;
    size_t length = 0;
    QString result;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA1, &hash, &length) == 0) {
        result = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(hash), int(length)).toHex(':'));
        ssh_clean_pubkey_hash(&hash);
    }
    ssh_key_free(key);
    return result;
}

// Every file below Root by its relative path with its content, and every folder with "/" at its end.
std::map<QString, QByteArray> TreeOf(const QString& Root) {
    std::map<QString, QByteArray> items;
    QDirIterator it(Root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = path.mid(Root.size() + 1);
        if (QFileInfo(path).isDir()) {
            items[rel + u'/'] = QByteArray();
            continue;
        }
        QFile f(path);
        items[rel] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    return items;
}

// The files alone.
std::map<QString, QByteArray> FilesOf(const QString& Root) {
    std::map<QString, QByteArray> files;
    for (const auto& [rel, content] : TreeOf(Root))
        if (!rel.endsWith(u'/')) files[rel] = content;
    return files;
}

// One way of reaching the server: its method number, and whether the side keeps empty folders;
// with Password an SFTP log-on by the password user's password instead of the store's key.
struct TRemote {
    const char* Name;
    int Method;
    bool Daemon;
    bool KeepsEmptyFolders;
    bool Password = false;
};

class SshRsyncProfile : public ProgramRunFixture {
protected:
    void SetUp() override {
        makeFolders({"left", "home/.ssh"});
        ASSERT_TRUE(SshServer().Ready());
        // The client key registered as the settings window registers it (private key first), the
        // server's host key accepted for this server, and the user's known hosts for ssh itself.
        const QString fingerprint = HostKeyFingerprint(SshServer().HostPublicKeyFile());
        ASSERT_FALSE(fingerprint.isEmpty());
        QFile settings(ini());
        ASSERT_TRUE(settings.open(QIODevice::Append));
        settings.write(QStringLiteral("KnownSSHHosts=,ssh:127.0.0.1:%1=%2\r\n[Certificates]\r\nname1=%3\r\ncert1=%4\r\nkey1=%5\r\n")
                           .arg(SshServer().Port())
                           .arg(fingerprint, QString::fromLatin1(kKeyName), SshServer().ClientKeyFile(),
                                SshServer().ClientPublicKeyFile())
                           .toUtf8());
        settings.close();
        QFile::copy(SshServer().KnownHostsFile(), path("home/.ssh/known_hosts"));
    }
    void TearDown() override {
        if (!serverFolder_.isEmpty()) QDir(serverFolder_).removeRecursively();
    }

    QString left() const { return path("left"); }

    // The right side's URL and settings text for Remote; the server's folder on disk in serverFolder_.
    void sideFor(const TRemote& Remote, QString& Url, QString& Settings) {
        static int counter = 0;
        const QString name = QStringLiteral("right%1").arg(++counter);
        int port = 0;
        int auth = 2;
        QString certificate = QString::fromLatin1(kKeyName);
        if (Remote.Daemon) {
            if (!daemon_) daemon_ = std::make_unique<testservers::TRsyncDaemonServer>();
            serverFolder_ = QDir(daemon_->ModuleFolder()).filePath(name);
            Url = QStringLiteral("rsync://%1:%2@127.0.0.1:%3/%4/%5")
                      .arg(QString::fromLatin1(testservers::TRsyncDaemonServer::User),
                           QString::fromLatin1(testservers::TRsyncDaemonServer::Pass))
                      .arg(daemon_->Port())
                      .arg(QString::fromLatin1(testservers::TRsyncDaemonServer::Module), name);
            certificate.clear();
            auth = 0;
        } else if (Remote.Password) {
            serverFolder_ = SshServer().MakeUserFolder(name, true);
            Url = QStringLiteral("sftp://%1:%2@127.0.0.1:%3%4")
                      .arg(QString::fromLatin1(testservers::TSshdServer::PasswordUser),
                           QString::fromLatin1(testservers::TSshdServer::PasswordOfUser))
                      .arg(SshServer().Port())
                      .arg(serverFolder_);
            certificate.clear();
            auth = 4;
        } else {
            serverFolder_ = QDir(SshServer().Folder()).filePath(name);
            QDir().mkpath(serverFolder_);
            const QString scheme = Remote.Method == 13 ? QStringLiteral("rsync") : QStringLiteral("sftp");
            // The port comes with the URL; the settings name none.
            Url = QStringLiteral("%1://%2@127.0.0.1:%3%4").arg(scheme, SshServer().User()).arg(SshServer().Port()).arg(serverFolder_);
        }
        // Passive, absolute path, method, SSH key log-on, UTF-8 names with a key that needs no
        // pass phrase, no port, the certificate's name.
        Settings = QStringLiteral("YNN%1/0/%2/0/%3/5/%4/0/0/0/0/,:/0/0/0/0/0/0/%5:/N")
                       .arg(Remote.Daemon ? QChar(u'N') : QChar(u'Y'))
                       .arg(Remote.Method)
                       .arg(auth)
                       .arg(port)
                       .arg(certificate);
    }

    void addProfile(const TRemote& Remote, const QStringList& More) {
        QString url, settings;
        sideFor(Remote, url, settings);
        QByteArray err;
        ASSERT_EQ(quorvanta(QStringList{"ADD", "/NEWNAME=P", "/LEFT=" + left(), "/RIGHT=" + url,
                                        "/RightFTPSettings=" + settings, "/UADel=Yes", "/UADelPerc=100",
                                        "/UASpecWarn=No"} +
                                More,
                            &err),
                  0)
            << err.constData();
    }

    // A run of P: its exit code, with its standard error and logs for failure messages.
    int run(QByteArray& Err) { return quorvanta({"/RUN=P", "/U"}, &Err); }

    void put(const QString& Rel, const QByteArray& Content, int64_t Time) {
        QDir().mkpath(QFileInfo(path("left/" + Rel)).path());
        writeFile("left/" + Rel, Content, Time);
    }

    // Names a remote shell or a command could take for options or syntax, and nested folders.
    void fillLeft() {
        const char* names[] = {"-x",        "--help",            "-rf",        "a b",         "a'b",
                               "$(x)",      "a;b",               "-leading-dash.txt",         "plain.txt",
                               "sub/deep/er/n.txt", "gone/g.txt", "folder/f.txt"};
        int64_t time = 1600000000;
        for (const char* name : names) put(QString::fromUtf8(name), QByteArray("content of ") + name, time += 60);
    }

    std::unique_ptr<testservers::TRsyncDaemonServer> daemon_;
    QString serverFolder_;
};

class SshRsyncMirror : public SshRsyncProfile, public ::testing::WithParamInterface<TRemote> {};

TEST_P(SshRsyncMirror, AMirrorCarriesEveryNameAndEveryChange) {
    const TRemote remote = GetParam();
    if (remote.Password && !SshServer().PasswordLogin()) GTEST_SKIP() << "the password user needs root to be made";
    fillLeft();
    // Empty folders at the top and inside a folder that is renamed later.
    QDir().mkpath(path("left/folder/empty"));
    QDir().mkpath(path("left/empty top"));
    addProfile(remote, {"/L2R=Yes", "/R2L=No", "/MODE=EXACTMIRROR"});
    // The whole tree where the side keeps empty folders, the files alone where it does not.
    const auto sameAsLeft = [&] {
        return remote.KeepsEmptyFolders ? TreeOf(serverFolder_) == TreeOf(left())
                                        : FilesOf(serverFolder_) == FilesOf(left());
    };

    QByteArray err;
    ASSERT_EQ(run(err), 0) << err.constData() << logs(20000).toStdString();
    EXPECT_EQ(FilesOf(serverFolder_), FilesOf(left())) << logs(20000).toStdString();
    EXPECT_TRUE(sameAsLeft()) << logs(20000).toStdString();

    ASSERT_EQ(run(err), 0) << err.constData() << logs(20000).toStdString();
    EXPECT_EQ(report(), QStringLiteral("Nothing to be done")) << logs(20000).toStdString();

    // A change, a deletion and a folder renamed with its empty subfolder.
    put(QStringLiteral("plain.txt"), "changed content", 1700000000);
    put(QStringLiteral("-x"), "changed dash", 1700000060);
    ASSERT_TRUE(QFile::remove(path("left/gone/g.txt")));
    ASSERT_TRUE(QDir().rename(path("left/folder"), path("left/renamed")));
    ASSERT_EQ(run(err), 0) << err.constData() << logs(20000).toStdString();
    EXPECT_EQ(FilesOf(serverFolder_), FilesOf(left())) << logs(20000).toStdString();
    EXPECT_FALSE(QFileInfo::exists(QDir(serverFolder_).filePath(QStringLiteral("folder")))) << logs(20000).toStdString();
    if (remote.KeepsEmptyFolders) {
        EXPECT_TRUE(QFileInfo(QDir(serverFolder_).filePath(QStringLiteral("renamed/empty"))).isDir())
            << logs(20000).toStdString();
    }
    EXPECT_TRUE(sameAsLeft()) << logs(20000).toStdString();

    ASSERT_EQ(run(err), 0) << err.constData() << logs(20000).toStdString();
    EXPECT_EQ(report(), QStringLiteral("Nothing to be done")) << logs(20000).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Servers, SshRsyncMirror,
                         ::testing::Values(TRemote{"Sftp", 3, false, true},
                                           TRemote{"SftpPassword", 3, false, true, true},
                                           TRemote{"Scp", 11, false, true}, TRemote{"Base64", 12, false, true},
                                           TRemote{"RsyncDaemon", 14, true, false},
                                           TRemote{"RsyncOverSsh", 13, false, false}),
                         [](const ::testing::TestParamInfo<TRemote>& info) { return std::string(info.param.Name); });

// Two ways: a file changed in the server's folder comes to the left, one changed on the left goes
// to the server.
class SshRsyncTwoWay : public SshRsyncProfile, public ::testing::WithParamInterface<TRemote> {};

TEST_P(SshRsyncTwoWay, AChangeOnTheServerComesBack) {
    const TRemote remote = GetParam();
    put(QStringLiteral("both.txt"), "original", 1600000000);
    put(QStringLiteral("-dash/inner.txt"), "inner", 1600000100);
    addProfile(remote, {"/L2R=Yes", "/R2L=Yes"});
    QByteArray err;
    ASSERT_EQ(run(err), 0) << err.constData() << logs(20000).toStdString();
    ASSERT_EQ(FilesOf(serverFolder_), FilesOf(left())) << logs(20000).toStdString();

    // Changed on the server, by another way than the program, with a later time.
    {
        QFile f(QDir(serverFolder_).filePath(QStringLiteral("both.txt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("changed on the server");
        f.close();
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::fromSecsSinceEpoch(1700000000), QFileDevice::FileModificationTime));
    }
    QDir().mkpath(QDir(serverFolder_).filePath(QStringLiteral("new on server")));
    {
        QFile f(QDir(serverFolder_).filePath(QStringLiteral("new on server/n.txt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("new");
    }
    ASSERT_EQ(run(err), 0) << err.constData() << logs(20000).toStdString();
    EXPECT_EQ(FilesOf(left())[QStringLiteral("both.txt")], QByteArray("changed on the server")) << logs(20000).toStdString();
    EXPECT_EQ(FilesOf(left())[QStringLiteral("new on server/n.txt")], QByteArray("new")) << logs(20000).toStdString();
    EXPECT_EQ(FilesOf(serverFolder_), FilesOf(left()));
}

INSTANTIATE_TEST_SUITE_P(Servers, SshRsyncTwoWay,
                         ::testing::Values(TRemote{"Sftp", 3, false, true}, TRemote{"Scp", 11, false, true},
                                           TRemote{"RsyncDaemon", 14, true, false}),
                         [](const ::testing::TestParamInfo<TRemote>& info) { return std::string(info.param.Name); });

// The server as the source of a mirror: a folder renamed there, by another way than the program,
// arrives on the left under its new name with all it holds, and the old name is gone.
class SshRsyncSource : public SshRsyncProfile, public ::testing::WithParamInterface<TRemote> {
protected:
    // Files on the server, each holding "server <name>", one minute apart.
    void seedServer(std::initializer_list<const char*> Names) {
        const QDir server(serverFolder_);
        int64_t time = 1600000000;
        for (const char* rel : Names) {
            const QString file = server.filePath(QString::fromUtf8(rel));
            QDir().mkpath(QFileInfo(file).path());
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("server ") + rel);
            f.close();
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.setFileTime(QDateTime::fromSecsSinceEpoch(time += 60), QFileDevice::FileModificationTime));
        }
    }
};

TEST_P(SshRsyncSource, AFolderRenamedOnTheServerReachesTheLeft) {
    const TRemote remote = GetParam();
    QString url, settings;
    sideFor(remote, url, settings);
    const QDir server(serverFolder_);
    ASSERT_NO_FATAL_FAILURE(seedServer({"top.txt", "folder/a.txt", "folder/sub/b.txt", "folder/sub/deeper/c.txt", "-dash/d.txt"}));
    QByteArray err;
    ASSERT_EQ(quorvanta({"ADD", "/NEWNAME=P", "/LEFT=" + left(), "/RIGHT=" + url, "/RightFTPSettings=" + settings,
                         "/L2R=No", "/R2L=Yes", "/MODE=EXACTMIRROR", "/UADel=Yes", "/UADelPerc=100", "/UASpecWarn=No"},
                        &err),
              0)
        << err.constData();
    ASSERT_EQ(run(err), 0) << err.constData() << logs(20000).toStdString();
    ASSERT_EQ(FilesOf(left()), FilesOf(serverFolder_)) << logs(20000).toStdString();

    ASSERT_TRUE(QDir().rename(server.filePath(QStringLiteral("folder")), server.filePath(QStringLiteral("renamed"))));
    ASSERT_EQ(run(err), 0) << err.constData() << logs(20000).toStdString();
    EXPECT_EQ(FilesOf(left()), FilesOf(serverFolder_)) << logs(20000).toStdString();
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("left/folder")))) << logs(20000).toStdString();
    EXPECT_EQ(FilesOf(left())[QStringLiteral("renamed/sub/deeper/c.txt")], QByteArray("server folder/sub/deeper/c.txt"));

    ASSERT_EQ(run(err), 0) << err.constData() << logs(20000).toStdString();
    EXPECT_EQ(report(), QStringLiteral("Nothing to be done")) << logs(20000).toStdString();
}

// Two ways with the file-list database, which knows where the old name disappeared: a folder
// renamed on the server is renamed on the left as well, and the old name is gone from both sides.
TEST_P(SshRsyncSource, AFolderRenamedOnTheServerIsRenamedInATwoWayRun) {
    const TRemote remote = GetParam();
    if (remote.Daemon || remote.Method == 13) GTEST_SKIP() << "an rsync side is a source only";
    QString url, settings;
    sideFor(remote, url, settings);
    const QDir server(serverFolder_);
    ASSERT_NO_FATAL_FAILURE(seedServer({"top.txt", "folder/a.txt", "folder/sub/b.txt"}));
    QByteArray err;
    ASSERT_EQ(quorvanta({"ADD", "/NEWNAME=P", "/LEFT=" + left(), "/RIGHT=" + url, "/RightFTPSettings=" + settings,
                         "/L2R=Yes", "/R2L=Yes", "/MODE=VESTREL", "/UADel=Yes", "/UADelPerc=100", "/UASpecWarn=No"},
                        &err),
              0)
        << err.constData();
    ASSERT_EQ(run(err), 0) << err.constData() << logs(20000).toStdString();
    ASSERT_EQ(FilesOf(left()), FilesOf(serverFolder_)) << logs(20000).toStdString();

    ASSERT_TRUE(QDir().rename(server.filePath(QStringLiteral("folder")), server.filePath(QStringLiteral("renamed"))));
    ASSERT_EQ(run(err), 0) << err.constData() << logs(20000).toStdString();
    EXPECT_EQ(TreeOf(left()), TreeOf(serverFolder_)) << logs(20000).toStdString();
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("left/folder")))) << logs(20000).toStdString();
    EXPECT_EQ(FilesOf(left())[QStringLiteral("renamed/sub/b.txt")], QByteArray("server folder/sub/b.txt"));
}

INSTANTIATE_TEST_SUITE_P(Servers, SshRsyncSource,
                         ::testing::Values(TRemote{"Sftp", 3, false, true}, TRemote{"Scp", 11, false, true},
                                           TRemote{"RsyncDaemon", 14, true, false},
                                           TRemote{"RsyncOverSsh", 13, false, false}),
                         [](const ::testing::TestParamInfo<TRemote>& info) { return std::string(info.param.Name); });

}  // namespace

// An SFTP side typed as a URL alone, the way the README shows it: the port (not 22) comes from the
// URL, the method from its scheme, the password from its credentials; the files arrive in the
// server's folder and a second run has nothing to do.
class SftpUrlAlone : public SshRsyncProfile, public ::testing::WithParamInterface<const char*> {};

TEST_P(SftpUrlAlone, TheUrlsPortAndCredentialsReachTheServer) {
    if (!SshServer().PasswordLogin()) GTEST_SKIP() << "the password user needs root to be made";
    // Without the composite settings' "absolute path" flag a URL's folder lies in the user's home.
    const passwd* account = ::getpwnam(testservers::TSshdServer::PasswordUser);
    ASSERT_NE(account, nullptr);
    const QString home = QString::fromLocal8Bit(account->pw_dir);
    const QString folder = QStringLiteral("/qv-url-") + QFileInfo(QFileInfo(left()).path()).fileName();
    serverFolder_ = home + folder;
    ASSERT_TRUE(QDir().mkpath(serverFolder_));
    ASSERT_EQ(::chown(QFile::encodeName(serverFolder_).constData(), account->pw_uid, account->pw_gid), 0);
    const QString url = QString::fromLatin1(GetParam())
                            .replace(QLatin1String("USER"), QString::fromLatin1(testservers::TSshdServer::PasswordUser))
                            .replace(QLatin1String("PASS"), QString::fromLatin1(testservers::TSshdServer::PasswordOfUser))
                            .replace(QLatin1String("PORT"), QString::number(SshServer().Port()))
                            .replace(QLatin1String("FOLDER"), folder);
    put(QStringLiteral("a.txt"), "a", 1600000000);
    put(QStringLiteral("sub/b.txt"), "b", 1600000060);
    QDir().mkpath(path("left/empty"));
    QByteArray err;
    ASSERT_EQ(quorvanta({"ADD", "/NEWNAME=P", "/LEFT=" + left(), "/RIGHT=" + url, "/L2R=Yes", "/R2L=No",
                         "/MODE=EXACTMIRROR", "/UADel=Yes", "/UADelPerc=100", "/UASpecWarn=No"},
                        &err),
              0)
        << err.constData();
    ASSERT_EQ(run(err), 0) << err.constData() << logs(20000).toStdString();
    EXPECT_EQ(TreeOf(serverFolder_), TreeOf(left())) << logs(20000).toStdString();
    // The log names the side without its password.
    EXPECT_FALSE(logs().contains(QString::fromLatin1(testservers::TSshdServer::PasswordOfUser))) << logs(20000).toStdString();
    ASSERT_EQ(run(err), 0) << err.constData() << logs(20000).toStdString();
    EXPECT_EQ(report(), QStringLiteral("Nothing to be done")) << logs(20000).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Forms, SftpUrlAlone,
                         ::testing::Values("sftp://USER:PASS@127.0.0.1:PORTFOLDER", "SFTP://USER:PASS@127.0.0.1:PORTFOLDER/",
                                           "sftp://USER:PASS@[127.0.0.1]:PORTFOLDER"));
