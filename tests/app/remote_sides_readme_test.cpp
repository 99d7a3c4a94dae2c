// The "Remote sides" examples of the README as a person runs them: each protocol's side given as a
// URL to ADD on a fresh settings folder, the profile run with "quorvanta /RUN=P /U" against the
// real server on 127.0.0.1, the result read back through the server's own folder or a client the
// program did not write, and the settings file and the run logs searched for the password.
#include "app/app_profile.h"
#include "program_run_fixture.h"

#include "filesystem/paths_and_urls.h"
#include "foundation/ini_file.h"
#include "foundation/settings_store.h"

#include "../servers/apache_dav_server.h"
#include "../servers/azurite_server.h"
#include "../servers/nginx_server.h"
#include "../servers/proftpd_server.h"
#include "../servers/rsync_daemon_server.h"
#include "../servers/s3rver_server.h"
#include "../servers/sshd_server.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QUuid>
#include <gtest/gtest.h>

#include <functional>
#include <pwd.h>

namespace {

using namespace testservers;

class TStoredSide : public tProfile {
public:
    TStoredSide() : tProfile(nullptr) {}
    bool Run(bool, bool, bool, bool, int) override { return true; }
};

class RemoteSidesReadme : public ProgramRunFixture {
protected:
    void SetUp() override { makeFolders({"L", "L/sub", "R"}); }

    static QByteArray fileContent(const QString& File) {
        QFile f(File);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QString settingsText() const {
        QString text;
        for (const QFileInfo& f : QDir(tmp_.path()).entryInfoList({QStringLiteral("Quorvanta.ini*")}, QDir::Files))
            text += QString::fromUtf8(fileContent(f.filePath()));
        return text;
    }

    // The files every example sends: a nested tree with a blank and an accent in its names.
    void writeSource(const QString& Folder) {
        writeFile(Folder + "/a.txt", "alpha", 1600000000);
        QDir().mkpath(path(Folder + "/sub dir"));
        writeFile(Folder + "/sub dir/caf\u00e9.txt", "bravo", 1600000100);
    }

    // ADD with the README's mirror settings and the given sides; the exit status must be 0.
    void add(const QString& Left, const QString& Right) {
        QByteArray err;
        ASSERT_EQ(quorvanta({"ADD", "/NEWNAME=P", "/LEFT=" + Left, "/RIGHT=" + Right, "/L2R=Yes", "/R2L=No",
                             "/MODE=EXACTMIRROR", "/UADel=Yes", "/UADelPerc=100", "/UASpecWarn=No"},
                            &err),
                  0)
            << err.constData();
    }

    // One unattended run; its exit status, standard error into Err.
    int run(QByteArray* Err = nullptr) {
        for (const QFileInfo& f : QDir(path("logs")).entryInfoList(QDir::Files)) QFile::remove(f.filePath());
        return quorvanta({"/RUN=P", "/U"}, Err);
    }

    // The first run sends the tree, the second finds nothing to do; the secret shows nowhere.
    void mirrorTwice(const std::function<QByteArray(const QString&)>& Remote, const QString& Secret) {
        QByteArray err;
        ASSERT_EQ(run(&err), 0) << err.constData() << report().toStdString() << logs().toStdString();
        EXPECT_EQ(Remote(QStringLiteral("a.txt")), "alpha") << logs().toStdString();
        EXPECT_EQ(Remote(QStringLiteral("sub dir/caf\u00e9.txt")), "bravo") << logs().toStdString();
        EXPECT_TRUE(report().contains(QStringLiteral("2 copied"))) << report().toStdString();
        const QString firstLogs = logs();
        ASSERT_EQ(run(&err), 0) << err.constData() << logs().toStdString();
        EXPECT_EQ(report(), QStringLiteral("Nothing to be done")) << logs().toStdString();
        for (const QString& text : {firstLogs, logs(), settingsText(), QString::fromUtf8(err)})
            EXPECT_FALSE(text.contains(Secret)) << text.toStdString();
    }
};

TEST_F(RemoteSidesReadme, Ftp) {
    TProftpdServer server;
    ASSERT_TRUE(server.Ready());
    writeSource("L");
    add(path("L"), QStringLiteral("ftp://ftpuser:ftppass@127.0.0.1:%1/backup").arg(server.Port()));
    mirrorTwice([&](const QString& Rel) { return fileContent(server.Folder() + "/backup/" + Rel); },
                QStringLiteral("ftppass"));
    // Two-way with the detailed comparison lines of the reference list: still no password.
    QByteArray err;
    ASSERT_EQ(quorvanta({"CHANGE", "P", "/R2L=Yes", "/MODE=VESTREL", "/DetectDateConflicts=Yes"}, &err), 0)
        << err.constData();
    ASSERT_TRUE(server.WriteServedFile(QStringLiteral("backup/new on server.txt"), "charlie"));
    for (int i = 0; i < 2; ++i) {
        for (const QFileInfo& f : QDir(path("logs")).entryInfoList(QDir::Files)) QFile::remove(f.filePath());
        EXPECT_EQ(quorvanta({"/RUN=P", "/U", "/LOGST"}, &err), 0) << err.constData() << logs().toStdString();
        EXPECT_FALSE(logs().contains(QStringLiteral("ftppass"))) << logs().toStdString();
        EXPECT_FALSE(QString::fromUtf8(err).contains(QStringLiteral("ftppass")));
    }
    EXPECT_EQ(fileContent(path("L/new on server.txt")), "charlie") << logs().toStdString();
}

TEST_F(RemoteSidesReadme, WebDav) {
    TApacheDavServer server;
    ASSERT_TRUE(server.Ready());
    writeSource("L");
    add(path("L"), QStringLiteral("webdav://davuser:davpass@127.0.0.1:") +
                       server.Url(QStringLiteral("/backup")).section(u':', 2));
    mirrorTwice([&](const QString& Rel) { return fileContent(server.DavFolder() + "/backup/" + Rel); },
                QStringLiteral("davpass"));
}

TEST_F(RemoteSidesReadme, S3) {
    TS3rverServer server;
    ASSERT_TRUE(server.Ready());
    writeSource("L");
    add(path("L"), QStringLiteral("s3://S3RVER:S3RVER@") + server.HostPort() + QStringLiteral("/testbucket/backup"));
    mirrorTwice(
        [&](const QString& Rel) {
            QByteArray body;
            const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(Rel, "/"));
            return server.Curl(QStringLiteral("GET"), "/testbucket/backup/" + encoded, &body) == 200
                       ? body
                       : QByteArray("<missing>");
        },
        QStringLiteral("S3RVER"));
}

TEST_F(RemoteSidesReadme, Azure) {
    TAzuriteServer server;
    ASSERT_TRUE(server.Ready());
    writeSource("L");
    const QString hostPort = server.Endpoint().section(u'/', 2, 2);
    add(path("L"), QStringLiteral("az://") + QLatin1String(TAzuriteServer::Account) + u':' +
                       QLatin1String(TAzuriteServer::Key) + u'@' + hostPort + QStringLiteral("/backup/files"));
    mirrorTwice(
        [&](const QString& Rel) {
            QByteArray body;
            const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(Rel, "/"));
            return server.Get("/backup/files/" + encoded, QString(), &body) == 200 ? body : QByteArray("<missing>");
        },
        QString::fromLatin1(TAzuriteServer::Key).left(20));
}

TEST_F(RemoteSidesReadme, WebSiteSource) {
    TNginxServer server;
    ASSERT_TRUE(server.Ready());
    QDir().mkpath(server.SiteFolder() + "/sub dir");
    for (const auto& [name, text] : {std::pair<QString, QByteArray>{"a.txt", "alpha"}, {"sub dir/caf\u00e9.txt", "bravo"}}) {
        QFile f(server.SiteFolder() + u'/' + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    add(QStringLiteral("web://127.0.0.1:%1/").arg(server.SitePort()), path("R"));
    QByteArray err;
    ASSERT_EQ(run(&err), 0) << err.constData() << report().toStdString() << logs().toStdString();
    EXPECT_EQ(fileContent(path("R/a.txt")), "alpha") << logs().toStdString();
    EXPECT_EQ(fileContent(path("R/sub dir/caf\u00e9.txt")), "bravo") << logs().toStdString();
    ASSERT_EQ(run(&err), 0) << err.constData() << logs().toStdString();
    EXPECT_EQ(report(), QStringLiteral("Nothing to be done")) << logs().toStdString();
}

// What ADD stores for each way of typing a side: the method in the composite settings, the side
// path with the credentials behind the marker, never the password in clear.
TEST_F(RemoteSidesReadme, AddTakesTheProtocolFromTheScheme) {
    const struct {
        const char* typed;
        int method;
        const char* shownPath;  // the stored path without its credentials
        const char* password;
    } cases[] = {
        {"ftp://u:p/w@127.0.0.1:2121/backup", 0, "ftp://127.0.0.1:2121/backup", "p/w"},
        {"ftps://u:pw@ftp.example/backup", 0, "ftp://ftp.example/backup", "pw"},
        {"sftp://u:pw@127.0.0.1:2222/backup", 3, "sftp://127.0.0.1:2222/backup", "pw"},
        {"webdav://u:pa/ss@127.0.0.1:8080/dav", 4, "http://127.0.0.1:8080/dav", "pa/ss"},
        {"https://u:pa%2Fss@dav.example/dav", 4, "https://dav.example/dav", "pa/ss"},
        {"web://127.0.0.1:8081/", 7, "http://127.0.0.1:8081/", ""},
        {"s3://KEY:se/cret@127.0.0.1:4568/bucket/backup", 6, "S3://127.0.0.1:4568/backup", "se/cret"},
        {"s3://KEY:se/cret@bucket.s3.example.com/backup", 6, "S3://s3.example.com/backup", "se/cret"},
        {"AZ://account:Eby8vd/K1SZ+q==@container/backup", 9, "AZ://container/backup", "Eby8vd/K1SZ+q=="},
        {"rsync://user:pw@127.0.0.1:8873/data/backup", 14, "rsync://127.0.0.1:8873/data/backup", "pw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        QByteArray err;
        ASSERT_EQ(quorvanta({"ADD", "/NEWNAME=P", "/LEFT=" + path("L"), QStringLiteral("/RIGHT=") + QLatin1String(c.typed)},
                            &err),
                  0)
            << err.constData();
        const QString text = settingsText();
        for (const char* secret : {"se/cret", "pa/ss", "p/w", "Eby8vd", "pa%2Fss", ":pw@"})
            EXPECT_FALSE(text.contains(QLatin1String(secret))) << secret << "\n" << text.toStdString();
        TZQIniPtr settings = std::make_shared<TZQIniFile>(ini());
        ZQUseIniWrite = settings;
        ZQUseIniRead = settings;
        SetSettingsIniPath(ini());
        TStoredSide p;
        p.Name = QStringLiteral("P");
        EXPECT_TRUE(p.ReadFromRegistry(false, false));
        ZQUseIniWrite = TZQIniPtr();
        ZQUseIniRead.reset();
        SetSettingsIniPath(SettingsRegistryMark);
        EXPECT_EQ(p.RightFTPSettings.FTPMethod, c.method);
        EXPECT_EQ(PathForLog(p.StoredRightPath, false), QLatin1String(c.shownPath));
        QString credentials, rest;
        SplitCredentialsFromURL(p.StoredRightPath, credentials, rest);
        EXPECT_EQ(credentials.section(u':', 1), QLatin1String(c.password));
        ASSERT_EQ(quorvanta({"DELETE", "P"}, &err), 0) << err.constData();
    }
    // A scheme nobody knows and a composite value that is not read whole change nothing: status 2.
    QByteArray err;
    EXPECT_EQ(quorvanta({"ADD", "/NEWNAME=Q", "/LEFT=" + path("L"), "/RIGHT=gopher://host/x"}, &err), 2);
    EXPECT_TRUE(err.contains("gopher://")) << err.constData();
    EXPECT_EQ(quorvanta({"ADD", "/NEWNAME=Q", "/LEFT=" + path("L"), "/RIGHT=ftp://host/x", "/RightFTPSettings=NNNN/0/4"},
                        &err),
              2);
    EXPECT_TRUE(err.contains("Unreadable value for RightFTPSettings")) << err.constData();
    EXPECT_FALSE(settingsText().contains(QStringLiteral("opt_Q")));
}

}  // namespace
