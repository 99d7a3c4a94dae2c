// A name is one name on every remote side: whole profiles (`quorvanta /RUN=P /U` as a child
// process) against the test's sshd (SFTP, scp, the SSH shell), the rsync daemon, rsync over SSH and
// the apache WebDAV share, with names that hold a '\', "..", a line break. Each side's base folder
// lies in a folder of its own that holds a file "victim.txt" beside it: an upload, a deletion and a
// download must each act on the item of that name inside the base, and nothing outside the base
// may be created, changed or deleted. Every result is read from the servers' folders on disk.
#include "program_run_fixture.h"

#include "servers/apache_dav_server.h"
#include "servers/rsync_daemon_server.h"
#include "servers/sshd_server.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sys/stat.h>

namespace remote_names_profile_test {

using TTree = std::map<QString, QByteArray>;  // relative path → content ("/" at the end: a folder)

constexpr const char* kKeyName = "qvkey";

testservers::TSshdServer& SshServer() {
    static testservers::TSshdServer server(false);
    return server;
}
testservers::TApacheDavServer& Apache() {
    static testservers::TApacheDavServer server;
    return server;
}
testservers::TRsyncDaemonServer& RsyncDaemon() {
    static testservers::TRsyncDaemonServer server;
    return server;
}

enum class TServer { Sftp, Scp, Shell, WebDav, RsyncDaemon, RsyncOverSsh };
enum class TAction { Upload, Delete, Download };

struct TCase {
    const char* Name;
    TServer Server;
    TAction Action;
};

// Every item below Root (folders with "/" at the end) with its content.
TTree TreeOf(const QString& Root) {
    TTree items;
    QDirIterator it(Root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString item = it.next();
        const QString rel = item.mid(Root.size() + 1);
        if (QFileInfo(item).isDir()) {
            items[rel + u'/'] = QByteArray();
            continue;
        }
        QFile f(item);
        items[rel] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    return items;
}

TTree FilesOf(const QString& Root) {
    TTree files;
    for (const auto& [rel, content] : TreeOf(Root))
        if (!rel.endsWith(u'/')) files[rel] = content;
    return files;
}

// The tree as lines "name = content", for comparisons that show what differs.
std::string Shown(const TTree& Tree) {
    std::string text;
    for (const auto& [rel, content] : Tree)
        text += rel.toStdString() + " = " + content.toStdString() + "\n";
    return text;
}

// Names that a '\' separator or a folded ".." would turn into other paths, and one with a line break.
const QString kClimbing = QStringLiteral("x\\..\\..\\victim.txt");
const QString kClimbingUp = QStringLiteral("x\\..\\..\\esc.txt");
const QString kBackslash = QStringLiteral("a\\b.txt");
const QString kNested = QStringLiteral("a/b.txt");
const QString kLineBreak = QStringLiteral("new\nline.txt");

class RemoteNamesProfile : public ProgramRunFixture, public ::testing::WithParamInterface<TCase> {
protected:
    void SetUp() override {
        makeFolders({"left", "home/.ssh"});
        static int counter = 0;
        const QString run = QStringLiteral("names%1").arg(++counter);
        const TServer server = GetParam().Server;
        QString url, settings;
        switch (server) {
            case TServer::WebDav: {
                ASSERT_TRUE(Apache().Ready());
                outer_ = QDir(Apache().DavFolder()).filePath(run);
                const int port = QUrl(Apache().Url(QString())).port();
                url = QStringLiteral("http://davuser:davpass@127.0.0.1:%1/%2/base").arg(port).arg(run);
                settings = QStringLiteral("NNNN/0/4/0/1/1/%1/0/0/0/0/,:/0/0/0/0/0/0/none:/N").arg(port);
                break;
            }
            case TServer::RsyncDaemon:
                ASSERT_TRUE(RsyncDaemon().Ready());
                outer_ = QDir(RsyncDaemon().ModuleFolder()).filePath(run);
                url = QStringLiteral("rsync://%1:%2@127.0.0.1:%3/%4/%5/base")
                          .arg(QString::fromLatin1(testservers::TRsyncDaemonServer::User),
                               QString::fromLatin1(testservers::TRsyncDaemonServer::Pass))
                          .arg(RsyncDaemon().Port())
                          .arg(QString::fromLatin1(testservers::TRsyncDaemonServer::Module), run);
                settings = QStringLiteral("YNNN/0/14/0/0/5/0/0/0/0/0/,:/0/0/0/0/0/0/:/N");
                break;
            default: {
                ASSERT_TRUE(SshServer().Ready());
                outer_ = QDir(SshServer().Folder()).filePath(run);
                const int method = server == TServer::Sftp ? 3 : server == TServer::Scp ? 11 : server == TServer::Shell ? 12 : 13;
                const QString scheme = method == 13 ? QStringLiteral("rsync") : QStringLiteral("sftp");
                url = QStringLiteral("%1://%2@127.0.0.1:%3%4/base")
                          .arg(scheme, SshServer().User())
                          .arg(SshServer().Port())
                          .arg(outer_);
                settings = QStringLiteral("YNNY/0/%1/0/2/5/0/0/0/0/0/,:/0/0/0/0/0/0/%2:/N")
                               .arg(method)
                               .arg(QString::fromLatin1(kKeyName));
                // The client key from the settings' certificate store, the server's host key accepted.
                QFile ini(this->ini());
                ASSERT_TRUE(ini.open(QIODevice::Append));
                ini.write(QStringLiteral("KnownSSHHosts=,ssh:127.0.0.1:%1=%2\r\n[Certificates]\r\nname1=%3\r\ncert1=%4\r\nkey1=%5\r\n")
                              .arg(SshServer().Port())
                              .arg(SshServer().HostKeyFingerprint(), QString::fromLatin1(kKeyName),
                                   SshServer().ClientKeyFile(), SshServer().ClientPublicKeyFile())
                              .toUtf8());
                ini.close();
                QFile::copy(SshServer().KnownHostsFile(), path("home/.ssh/known_hosts"));
                break;
            }
        }
        // The base and the folder around it, writable by the server's own user.
        ASSERT_TRUE(QDir().mkpath(base()));
        for (const QString& folder : {outer_, base()}) ::chmod(QFile::encodeName(folder).constData(), 0777);
        serverFile(QStringLiteral("../victim.txt"), "outside the base");
        serverFile(QStringLiteral("../esc.txt.keep"), "outside too");
        url_ = url;
        settings_ = settings;
    }
    void TearDown() override {
        if (!outer_.isEmpty()) QDir(outer_).removeRecursively();
    }

    QString base() const { return outer_ + QStringLiteral("/base"); }
    QString left() const { return path("left"); }

    // What lies outside the base, in the folder around it.
    TTree outside() const {
        TTree items = TreeOf(outer_);
        for (auto it = items.begin(); it != items.end();)
            it = it->first.startsWith(QLatin1String("base/")) ? items.erase(it) : std::next(it);
        return items;
    }

    void serverFile(const QString& Rel, const QByteArray& Content) {
        const QString file = base() + u'/' + Rel;
        QDir().mkpath(QFileInfo(file).path());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << file.toStdString();
        f.write(Content);
        f.close();
        ::chmod(QFile::encodeName(file).constData(), 0666);
        ::chmod(QFile::encodeName(QFileInfo(file).path()).constData(), 0777);
    }

    void leftFile(const QString& Rel, const QByteArray& Content) {
        QDir().mkpath(QFileInfo(left() + u'/' + Rel).path());
        writeFile("left/" + Rel, Content, 1600000000);
    }

    int addAndRun(bool LeftToRight, QByteArray& Err) {
        const int added = quorvanta({"ADD", "/NEWNAME=P", "/LEFT=" + left(), "/RIGHT=" + url_,
                                     "/RightFTPSettings=" + settings_, LeftToRight ? "/L2R=Yes" : "/L2R=No",
                                     LeftToRight ? "/R2L=No" : "/R2L=Yes", "/MODE=EXACTMIRROR", "/UADel=Yes",
                                     "/UADelPerc=100", "/UASpecWarn=No"},
                                    &Err);
        if (added != 0) return -2;
        return quorvanta({"/RUN=P", "/U"}, &Err);
    }

    QString outer_, url_, settings_;
};

TEST_P(RemoteNamesProfile, ANameStaysOneNameInsideTheBase) {
    const TCase c = GetParam();
    const bool lineBreaks = c.Server == TServer::RsyncDaemon || c.Server == TServer::RsyncOverSsh ||
                            c.Server == TServer::Sftp;
    QByteArray err;
    switch (c.Action) {
        case TAction::Upload: {
            leftFile(kClimbingUp, "climbing name");
            leftFile(kBackslash, "backslash name");
            leftFile(kNested, "nested file");
            leftFile(QStringLiteral("plain.txt"), "plain");
            const TTree outsideBefore = outside();
            ASSERT_EQ(addAndRun(true, err), 0) << err.constData() << logs(20000).toStdString();
            EXPECT_EQ(Shown(FilesOf(base())), Shown(FilesOf(left()))) << logs(20000).toStdString();
            EXPECT_EQ(Shown(outside()), Shown(outsideBefore)) << logs(20000).toStdString();
            break;
        }
        case TAction::Delete: {
            serverFile(kClimbing, "inside the base");
            serverFile(kBackslash, "backslash name");
            leftFile(QStringLiteral("keep.txt"), "kept");
            const TTree outsideBefore = outside();
            ASSERT_EQ(addAndRun(true, err), 0) << err.constData() << logs(20000).toStdString();
            EXPECT_EQ(Shown(FilesOf(base())), Shown(FilesOf(left()))) << logs(20000).toStdString();
            EXPECT_EQ(Shown(outside()), Shown(outsideBefore)) << logs(20000).toStdString();
            break;
        }
        case TAction::Download: {
            serverFile(kClimbing, "inside the base");
            serverFile(kBackslash, "backslash name");
            serverFile(kNested, "nested file");
            if (lineBreaks) serverFile(kLineBreak, "a line break in the name");
            const TTree outsideBefore = outside();
            ASSERT_EQ(addAndRun(false, err), 0) << err.constData() << logs(20000).toStdString();
            EXPECT_EQ(Shown(FilesOf(left())), Shown(FilesOf(base()))) << logs(20000).toStdString();
            EXPECT_EQ(FilesOf(left())[kClimbing].toStdString(), "inside the base");
            EXPECT_EQ(Shown(outside()), Shown(outsideBefore)) << logs(20000).toStdString();
            // Nothing is left to do: every name was listed and fetched as itself.
            ASSERT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 0) << err.constData() << logs(20000).toStdString();
            EXPECT_EQ(report().toStdString(), "Nothing to be done") << logs(20000).toStdString();
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, RemoteNamesProfile,
    ::testing::Values(TCase{"SftpUpload", TServer::Sftp, TAction::Upload},
                      TCase{"SftpDelete", TServer::Sftp, TAction::Delete},
                      TCase{"SftpDownload", TServer::Sftp, TAction::Download},
                      TCase{"ScpUpload", TServer::Scp, TAction::Upload},
                      TCase{"ScpDelete", TServer::Scp, TAction::Delete},
                      TCase{"ScpDownload", TServer::Scp, TAction::Download},
                      TCase{"ShellUpload", TServer::Shell, TAction::Upload},
                      TCase{"ShellDelete", TServer::Shell, TAction::Delete},
                      TCase{"ShellDownload", TServer::Shell, TAction::Download},
                      TCase{"WebDavUpload", TServer::WebDav, TAction::Upload},
                      TCase{"WebDavDelete", TServer::WebDav, TAction::Delete},
                      TCase{"WebDavDownload", TServer::WebDav, TAction::Download},
                      TCase{"RsyncDaemonDownload", TServer::RsyncDaemon, TAction::Download},
                      TCase{"RsyncOverSshDownload", TServer::RsyncOverSsh, TAction::Download}),
    [](const ::testing::TestParamInfo<TCase>& Info) { return std::string(Info.param.Name); });

}  // namespace remote_names_profile_test
