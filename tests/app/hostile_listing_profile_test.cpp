// Whole profiles (`quorvanta /RUN=P /U` as a child process) against scripted servers whose listings
// would never end: an S3 store and an Azure blob service that repeat or cycle their markers, a web
// site that links a folder of its own on every page. Each run ends well within a minute with exit
// code 1 and a message that names the server; nothing is copied or deleted. A site page that links
// only a query ("?lang=en") lists that page beside its folder's files, never a folder inside itself.
#include "program_run_fixture.h"

#include "servers/http_script_server.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>

namespace hostile_listing_profile_test {

using testservers::TScriptHttpServer;
using testservers::TScriptRule;

TScriptRule rule(const QString& Method, const QString& Path, const QByteArray& Body, int Status = 200,
                 const QString& Type = QStringLiteral("application/xml")) {
    TScriptRule r;
    r.Method = Method;
    r.Path = Path;
    r.Status = Status;
    r.Body = Body;
    r.Headers = {{QStringLiteral("Content-Type"), Type},
                 {QStringLiteral("Last-Modified"), QStringLiteral("Sat, 02 Jan 2021 03:04:00 GMT")}};
    return r;
}

// An S3 key-listing page below "base/" with one key, which is the marker of the next page.
QByteArray s3Page(const QByteArray& Key) {
    const QByteArray& NextMarker = Key;
    return "<ListBucketResult><Name>testbucket</Name><Prefix>base/</Prefix><IsTruncated>true</IsTruncated>"
           "<NextMarker>" +
           NextMarker + "</NextMarker><Contents><Key>" + Key +
           "</Key><Size>1</Size><LastModified>2021-01-02T03:04:05.000Z</LastModified></Contents></ListBucketResult>";
}

// An Azure blob-listing part with one blob and the marker of the next part.
QByteArray azurePart(const QByteArray& Name, const QByteArray& NextMarker) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><EnumerationResults><Blobs><Blob><Name>" + Name +
           "</Name><Properties><Last-Modified>Sat, 02 Jan 2021 03:04:05 GMT</Last-Modified>"
           "<Content-Length>1</Content-Length></Properties></Blob></Blobs><NextMarker>" +
           NextMarker + "</NextMarker></EnumerationResults>";
}

enum class TStore { S3, Azure };

struct TMarkerCase {
    const char* Name;
    TStore Store;
    // The markers each page names next, in the order the pages are asked for (S3: its last key).
    std::vector<const char*> Markers;
};

class HostileListingProfile : public ProgramRunFixture {
protected:
    void SetUp() override { makeFolders({"L"}); }

    // The run with a bound of its own: a listing without end shows as a run still going after
    // Seconds, which is then stopped.
    int boundedRun(int Seconds, qint64* Elapsed) {
        QProcess p;
        QElapsedTimer clock;
        clock.start();
        startQuorvanta(p, {"/RUN=P", "/U"});
        if (!p.waitForStarted(30000)) return -1;
        const bool ended = p.waitForFinished(Seconds * 1000);
        *Elapsed = clock.elapsed();
        if (!ended) {
            p.kill();
            p.waitForFinished(10000);
            return -2;
        }
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    void addProfile(const QStringList& Args) {
        QByteArray err;
        ASSERT_EQ(quorvanta(QStringList{"ADD", "/NEWNAME=P"} + Args + QStringList{"/RetryAfterSeconds=10"}, &err), 0)
            << err.constData();
    }

    // Every folder below Root, relative to it.
    QStringList foldersBelow(const QString& Root) const {
        QStringList folders;
        QDirIterator it(Root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) folders << QDir(Root).relativeFilePath(it.next());
        return folders;
    }
};

class MarkerListingProfile : public HostileListingProfile, public ::testing::WithParamInterface<TMarkerCase> {};

TEST_P(MarkerListingProfile, AListingWhoseMarkersDoNotMoveOnEndsTheRunWithAMessage) {
    const TMarkerCase& c = GetParam();
    TScriptHttpServer server;
    ASSERT_NE(server.Port(), 0);
    const QString port = QString::number(server.Port());
    writeFile(QStringLiteral("L/keep.txt"), "local", 1600000000);
    // Page k answers the request that carries the marker page k-1 named (the first: none).
    const auto markerQuery = [](const QByteArray& Marker) {
        return QRegularExpression::escape(QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(Marker))));
    };
    if (c.Store == TStore::S3) {
        server.AddRule(rule(QStringLiteral("GET"), QStringLiteral("/"),
                            "<ListAllMyBucketsResult><Buckets><Bucket><Name>testbucket</Name></Bucket></Buckets>"
                            "</ListAllMyBucketsResult>"));
        QByteArray previous;
        for (size_t k = 0; k < c.Markers.size(); ++k) {
            const QByteArray next = c.Markers[k];
            const QString marker = previous.isEmpty() ? QString() : QStringLiteral("marker=") + markerQuery(previous) + u'&';
            server.AddRule(rule(QStringLiteral("GET"), QStringLiteral("/testbucket\\?") + marker + QStringLiteral("prefix=base.*"),
                                s3Page(next)));
            previous = next;
        }
        addProfile({"/LEFT=" + path("L") + u'/',
                    QStringLiteral("/RIGHT=S3://KEY:SECRET{.:CRED:.}testbucket@127.0.0.1:") + port + QStringLiteral("/base/"),
                    "/RightFTPSettings=NNNN/0/6/0/0/0/0/0/0/0/0/,:/0/0/0/0/0/0/:/N", "/L2R=Yes", "/R2L=No",
                    "/MODE=EXACTMIRROR", "/UASpecWarn=No"});
    } else {
        server.AddRule(rule(QStringLiteral("GET"), QStringLiteral("/acct/?\\?comp=list.*"),
                            "<?xml version=\"1.0\" encoding=\"utf-8\"?><EnumerationResults><Containers><Container>"
                            "<Name>cont</Name></Container></Containers></EnumerationResults>"));
        QByteArray previous;
        for (size_t k = 0; k < c.Markers.size(); ++k) {
            const QByteArray next = c.Markers[k];
            const QString marker = previous.isEmpty() ? QStringLiteral("(?!.*marker=)")
                                                      : QStringLiteral("(?=.*marker=") + markerQuery(previous) + u')';
            server.AddRule(rule(QStringLiteral("GET"), QStringLiteral("/acct/cont\\?") + marker + QStringLiteral(".*comp=list.*"),
                                azurePart("base/f" + QByteArray::number(qulonglong(k)) + ".txt", next)));
            previous = next;
        }
        addProfile({"/LEFT=" + path("L") + u'/',
                    QStringLiteral("/RIGHT=AZ://acct:") + QString::fromLatin1(QByteArray("key").toBase64()) +
                        QStringLiteral("{.:CRED:.}127.0.0.1:") + port + QStringLiteral("/cont/base"),
                    "/RightFTPSettings=NNNN/0/9/0/0/1/0/0/0/0/0/,:/0/0/0/0/0/0/none:/N", "/L2R=Yes", "/R2L=No",
                    "/MODE=EXACTMIRROR", "/UASpecWarn=No"});
    }
    // Anything else (an upload, a deletion) is refused, and counted below.
    server.AddRule(rule(QStringLiteral("*"), QStringLiteral(".*"), QByteArray(), 403));

    qint64 elapsed = 0;
    const int code = boundedRun(90, &elapsed);
    EXPECT_EQ(code, 1) << report().toStdString() << logs(3000).toStdString();
    EXPECT_LT(elapsed, 60000);
    const QString expected = c.Store == TStore::S3 ? QStringLiteral("The S3 store at 127.0.0.1:") + port
                                                   : QStringLiteral("The Azure service at http://127.0.0.1:") + port + QStringLiteral("/acct");
    QStringList asked;
    for (const auto& request : server.Requests()) asked << request.Method + u' ' + request.Path;
    EXPECT_TRUE(logs().contains(expected + QStringLiteral(" does not end its listing")))
        << asked.mid(0, 10).join(u'\n').toStdString() << logs(3000).toStdString();
    for (const auto& request : server.Requests())
        EXPECT_TRUE(request.Method == u"GET" || request.Method == u"HEAD") << request.Method.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    HostileListing, MarkerListingProfile,
    ::testing::Values(TMarkerCase{"S3Repeats", TStore::S3, {"base/f0.txt", "base/f0.txt"}},
                      TMarkerCase{"S3Cycles", TStore::S3, {"base/a1", "base/a2", "base/a1"}},
                      TMarkerCase{"S3GoesBack", TStore::S3, {"base/m", "base/c"}},
                      TMarkerCase{"AzureRepeats", TStore::Azure, {"m1", "m1"}},
                      TMarkerCase{"AzureCycles", TStore::Azure, {"m1", "m2", "m1"}}),
    [](const ::testing::TestParamInfo<TMarkerCase>& Info) { return std::string(Info.param.Name); });

// The web-site source (method 7) with everything else at its default.
const QString kWebSiteSettings = QStringLiteral("/LeftFTPSettings=NNNN/0/7/0/0/0/0/0/0/0/0/,:/0/0/0/0/0/0/:/N");

TScriptRule sitePage(const QString& Path, const QByteArray& Body) {
    return rule(QStringLiteral("*"), Path, Body, 200, QStringLiteral("text/html"));
}

struct TDeepSiteCase {
    const char* Name;
    QByteArray Folder;  // the folder every page links, inside itself
    QString Bound;      // what the message says of the bound
};

class DeepSiteProfile : public HostileListingProfile, public ::testing::WithParamInterface<TDeepSiteCase> {};

TEST_P(DeepSiteProfile, ASiteThatLinksAFolderOfItsOwnOnEveryPageEndsAtTheBoundOfItsTree) {
    const TDeepSiteCase& c = GetParam();
    TScriptHttpServer server;
    ASSERT_NE(server.Port(), 0);
    const QString folder = QString::fromLatin1(c.Folder);
    server.AddRule(sitePage(QStringLiteral("/(") + folder + QStringLiteral("/)*"),
                            "<html><body><a href=\"" + c.Folder + "/\">deeper</a></body></html>"));
    writeFile(QStringLiteral("L/keep.txt"), "a copy made earlier", 1600000000);
    addProfile({"/LEFT=" + server.Url(QStringLiteral("/")), "/RIGHT=" + path("L"), "/L2R=Yes", "/R2L=No",
                "/MODE=EXACTMIRROR", "/UASpecWarn=No", kWebSiteSettings});

    qint64 elapsed = 0;
    const int code = boundedRun(90, &elapsed);
    EXPECT_EQ(code, 1) << report().toStdString() << logs(3000).toStdString();
    EXPECT_LT(elapsed, 60000);
    EXPECT_TRUE(logs().contains(QStringLiteral("The web site's tree goes ") + c.Bound + QStringLiteral(": ") +
                                server.Url(u'/' + folder + u'/' + folder + u'/')))
        << logs(3000).toStdString();
    qsizetype deepest = 0, longest = 0;
    for (const QString& below : foldersBelow(path("L"))) {
        deepest = std::max(deepest, below.count(u'/') + 1);
        longest = std::max(longest, below.size() + 1);
    }
    EXPECT_LE(deepest, 64);
    EXPECT_LE(longest, 4096 + folder.size() + 1);
    EXPECT_TRUE(QFile::exists(path("L/keep.txt")));
}

INSTANTIATE_TEST_SUITE_P(
    HostileListing, DeepSiteProfile,
    // (A site path past 4,096 characters makes a local path past the system's limit first: the
    // back-end's own tests show that bound.)
    ::testing::Values(TDeepSiteCase{"Deeper", "x", QStringLiteral("64 levels below the base folder")}),
    [](const ::testing::TestParamInfo<TDeepSiteCase>& Info) { return std::string(Info.param.Name); });

TEST_F(HostileListingProfile, AQueryOnlyLinkNamesAPageOfItsFolderNeverAFolder) {
    TScriptHttpServer server;
    ASSERT_NE(server.Port(), 0);
    // The server ignores the query: the folder's page under another address.
    server.AddRule(sitePage(QStringLiteral("/d/(\\?lang=en)?"),
                            "<html><body><a href=\"?lang=en\">en</a> <a href=\"f.txt\">f</a></body></html>"));
    server.AddRule(rule(QStringLiteral("*"), QStringLiteral("/d/f\\.txt"), "f", 200, QStringLiteral("text/plain")));
    server.AddRule(rule(QStringLiteral("*"), QStringLiteral(".*"), "no such page", 404, QStringLiteral("text/plain")));
    addProfile({"/LEFT=" + server.Url(QStringLiteral("/d/")), "/RIGHT=" + path("L"), "/L2R=Yes", "/R2L=No",
                "/MODE=EXACTMIRROR", "/UADel=Yes", "/UADelPerc=100", "/UASpecWarn=No", kWebSiteSettings});

    qint64 elapsed = 0;
    const int code = boundedRun(90, &elapsed);
    EXPECT_EQ(code, 0) << report().toStdString() << logs(3000).toStdString();
    EXPECT_LT(elapsed, 60000);
    EXPECT_EQ(foldersBelow(path("L")), QStringList()) << logs(3000).toStdString();
    QFile f(path("L/f.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "f");
    // The page with the query is the folder's own page again: not listed a second time.
    const QStringList files = QDir(path("L")).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(files.filter(QStringLiteral("lang")), QStringList()) << files.join(u',').toStdString();
}

}  // namespace hostile_listing_profile_test
