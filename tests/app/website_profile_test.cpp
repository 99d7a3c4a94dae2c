// The web-site source as the left side of an exact mirror, run as users run it ("quorvanta /RUN=P
// /U") against nginx's "autoindex on" site and scripted sites, with every result read from the local
// folder: names that hold URL characters or UTF-8, an unchanged run, a change and deletions on the
// site, and a site that is stopped, moved, shows a certificate nobody accepted or cannot list a
// folder. A side that cannot be read must never look empty: the mirror would delete its copy.
#include "program_run_fixture.h"

#include "servers/http_script_server.h"
#include "servers/nginx_server.h"
#include "servers/tls_test_server.h"

#include <QDateTime>
#include <QDirIterator>
#include <QTimeZone>

#include <map>
#include <memory>

namespace {

using testservers::TNginxServer;
using testservers::TScriptHttpServer;
using testservers::TScriptRule;

// The web-site source (method 7) with everything else at its default.
const QString kWebSiteSettings = QStringLiteral("/LeftFTPSettings=NNNN/0/7/0/0/0/0/0/0/0/0/,:/0/0/0/0/0/0/:/N");
const QString kSslRefused = QStringLiteral("ERROR: SSL Server unknown - run manually to verify server");

// Whole minutes: the site's index pages give times to the minute.
constexpr int64_t kFirstTime = 1609556640;   // 2021-01-02 03:04:00 UTC
constexpr int64_t kChangedTime = 1641092640;  // 2022-01-02 03:04:00 UTC

// Every file below Root by its path relative to Root, with its content; the index pages the source
// keeps beside the files ("$index.html") are left out.
std::map<QString, QByteArray> filesBelow(const QString& Root) {
    std::map<QString, QByteArray> files;
    QDirIterator it(Root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (QFileInfo(file).fileName() == QStringLiteral("$index.html")) continue;
        QFile f(file);
        files[QDir(Root).relativeFilePath(file)] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    return files;
}

void putFile(const QString& File, const QByteArray& Content, int64_t UnixSeconds) {
    QDir().mkpath(QFileInfo(File).path());
    QFile f(File);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << File.toStdString();
    ASSERT_EQ(f.write(Content), Content.size());
    ASSERT_TRUE(f.setFileTime(QDateTime::fromSecsSinceEpoch(UnixSeconds, QTimeZone::utc()),
                              QFileDevice::FileModificationTime));
}

class WebSiteProfile : public ProgramRunFixture {
protected:
    void SetUp() override { makeFolders({"local"}); }

    QString local() const { return path("local"); }

    // A failed listing is tried once more after the shortest pause a person can set.
    void addMirror(const QString& Url, const QString& Name = QStringLiteral("P")) {
        QByteArray err;
        ASSERT_EQ(quorvanta({"ADD", "/NEWNAME=" + Name, "/LEFT=" + Url, "/RIGHT=" + local(), "/L2R=Yes", "/R2L=No",
                             "/MODE=EXACTMIRROR", "/UADel=Yes", "/UADelPerc=100", "/UASpecWarn=No", kWebSiteSettings,
                             "/RetryAfterSeconds=10"},
                            &err),
                  0)
            << err.constData();
    }

    // The site's tree: names with every character that means something in a URL, UTF-8 names,
    // nested folders.
    static std::map<QString, QByteArray> siteTree() {
        return {
            {QStringLiteral("a"), "plain a"},
            {QStringLiteral("a?b=c"), "a file, not a query of a"},
            {QStringLiteral("x#y"), "not a fragment"},
            {QStringLiteral("50%"), "percent"},
            {QStringLiteral("semi;colon"), "semicolon"},
            {QStringLiteral("with blank.txt"), "blank"},
            {QStringLiteral(u"café 日本/résumé 日本語.txt"), "utf-8 names"},
            {QStringLiteral("sub/g.txt"), "g"},
            {QStringLiteral("sub/deep/f.txt"), "deep f"},
        };
    }
    void putSite(const QString& Root) {
        for (const auto& [name, content] : siteTree()) putFile(Root + u'/' + name, content, kFirstTime);
    }
    int run(QByteArray* Err = nullptr, const QString& Name = QStringLiteral("P")) {
        return quorvanta({"/RUN=" + Name, "/U"}, Err);
    }
};

TEST_F(WebSiteProfile, AMirrorOfASiteCarriesItsNamesItsChangesAndItsDeletions) {
    TNginxServer server;
    ASSERT_TRUE(server.Ready());
    const QString site = server.SiteFolder() + QStringLiteral("/base");
    putSite(site);
    addMirror(server.SiteUrl(QStringLiteral("/base/")));

    QByteArray err;
    ASSERT_EQ(run(&err), 0) << err.constData() << logs(6000).toStdString();
    EXPECT_EQ(filesBelow(local()), siteTree()) << logs(6000).toStdString();

    ASSERT_EQ(run(&err), 0) << err.constData() << logs(6000).toStdString();
    EXPECT_EQ(report(), QStringLiteral("Nothing to be done")) << logs(6000).toStdString();

    // A change, a file deleted and a folder deleted on the site.
    putFile(site + QStringLiteral("/sub/g.txt"), "g, changed on the site", kChangedTime);
    ASSERT_TRUE(QFile::remove(site + QStringLiteral("/x#y")));
    ASSERT_TRUE(QDir(site + QStringLiteral("/sub/deep")).removeRecursively());
    ASSERT_EQ(run(&err), 0) << err.constData() << logs(6000).toStdString();
    std::map<QString, QByteArray> expected = siteTree();
    expected[QStringLiteral("sub/g.txt")] = "g, changed on the site";
    expected.erase(QStringLiteral("x#y"));
    expected.erase(QStringLiteral("sub/deep/f.txt"));
    EXPECT_EQ(filesBelow(local()), expected) << report().toStdString();
    EXPECT_FALSE(QFileInfo::exists(local() + QStringLiteral("/sub/deep")));
    EXPECT_TRUE(report().startsWith(QStringLiteral("1 copied"))) << report().toStdString();
    EXPECT_TRUE(report().contains(QStringLiteral("deleted"))) << report().toStdString();

    ASSERT_EQ(run(&err), 0) << err.constData();
    EXPECT_EQ(report(), QStringLiteral("Nothing to be done")) << logs(6000).toStdString();
}

// A site that answers 404 for the base folder, or is not there at all, is a side that cannot be
// reached, as any other back-end's: nothing deleted, exit code 1.
TEST_F(WebSiteProfile, ASiteThatIsMovedOrStoppedIsALeftPathThatCannotBeAccessed) {
    auto server = std::make_unique<TNginxServer>();
    ASSERT_TRUE(server->Ready());
    const QString site = server->SiteFolder() + QStringLiteral("/base");
    putSite(site);
    addMirror(server->SiteUrl(QStringLiteral("/base/")));
    QByteArray err;
    ASSERT_EQ(run(&err), 0) << err.constData() << logs(6000).toStdString();
    const std::map<QString, QByteArray> mirrored = filesBelow(local());
    ASSERT_EQ(mirrored, siteTree());

    ASSERT_TRUE(QDir().rename(site, server->SiteFolder() + QStringLiteral("/moved")));
    EXPECT_EQ(run(&err), 1) << err.constData();
    EXPECT_TRUE(report().startsWith(QStringLiteral("can't access left path "))) << report().toStdString();
    EXPECT_EQ(filesBelow(local()), mirrored);

    server.reset();
    EXPECT_EQ(run(&err), 1) << err.constData();
    EXPECT_TRUE(report().startsWith(QStringLiteral("can't access left path "))) << report().toStdString();
    EXPECT_EQ(filesBelow(local()), mirrored);
    EXPECT_TRUE(logs().contains(QStringLiteral("Cannot access left path"))) << logs(6000).toStdString();
}

TEST_F(WebSiteProfile, ASiteWithACertificateNobodyAcceptedStopsAnUnattendedRun) {
    const QString certificates = path("certificates");
    QDir().mkpath(certificates);
    const testservers::TSelfSignedCertificate certificate = testservers::MakeSelfSignedCertificate(certificates);
    testservers::TTestTLSServer server(certificates, certificate.CertificateFile, certificate.KeyFile);
    ASSERT_TRUE(server.Ready());
    putFile(local() + QStringLiteral("/kept.txt"), "a copy made earlier", kFirstTime);
    putFile(local() + QStringLiteral("/folder/kept too.txt"), "another", kFirstTime);
    const std::map<QString, QByteArray> before = filesBelow(local());
    addMirror(QStringLiteral("https://127.0.0.1:%1/").arg(server.Port()));

    QByteArray err;
    EXPECT_EQ(run(&err), 1) << err.constData();
    EXPECT_TRUE(report().contains(kSslRefused)) << report().toStdString() << logs(6000).toStdString();
    EXPECT_TRUE(logs().contains(kSslRefused));
    EXPECT_EQ(filesBelow(local()), before);
    // The report says how to accept it; nothing is accepted.
    EXPECT_TRUE(report().contains(QStringLiteral("to KnownSSLServers in section [Main]"))) << report().toStdString();
    TZQMemIniFile settings(ini());
    EXPECT_TRUE(settings.ReadString("Main", "KnownSSLServers", "").isEmpty()) << "nobody accepted the certificate";
}

TScriptRule sitePage(const QString& Path, const QByteArray& Body, int Status = 200) {
    TScriptRule r;
    r.Path = Path;
    r.Status = Status;
    r.Body = Body;
    r.Headers = {{QStringLiteral("Content-Type"), QStringLiteral("text/html")},
                 {QStringLiteral("Last-Modified"), QStringLiteral("Sat, 02 Jan 2021 03:04:00 GMT")}};
    return r;
}

// A folder the site links to but cannot list is a failure of the run, never an empty folder.
TEST_F(WebSiteProfile, AFolderTheSiteCannotListFailsTheRunAndKeepsItsCopy) {
    for (const int status : {404, 500}) {
        SCOPED_TRACE(status);
        TScriptHttpServer server;
        server.AddRule(sitePage(QStringLiteral("/"),
                                "<html><body><a href=\"ok.txt\">ok</a> <a href=\"bad/\">bad</a></body></html>"));
        server.AddRule(sitePage(QStringLiteral("/ok\\.txt"), "ok"));
        server.AddRule(sitePage(QStringLiteral("/bad/"), "no listing here", status));
        const QString name = QStringLiteral("P%1").arg(status);
        QDir(local()).removeRecursively();
        putFile(local() + QStringLiteral("/bad/keep.txt"), "a copy made earlier", kFirstTime);
        addMirror(server.Url(QStringLiteral("/")), name);

        QByteArray err;
        EXPECT_NE(run(&err, name), 0) << err.constData() << logs(6000).toStdString();
        EXPECT_EQ(filesBelow(local())[QStringLiteral("bad/keep.txt")], "a copy made earlier") << logs(6000).toStdString();
        EXPECT_EQ(filesBelow(local())[QStringLiteral("ok.txt")], "ok") << logs(6000).toStdString();
    }
}

}  // namespace
