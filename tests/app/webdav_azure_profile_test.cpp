// Whole profiles against WebDAV (apache2 mod_dav, nginx dav) and Azure blob storage (azurite), run
// as a person runs them: `quorvanta /RUN=<profile> /U` as a child process. Every result is read
// back without the program: the WebDAV servers' folders on disk, azurite through curl with a
// shared-key signature of the test's own. The trees hold names that mean something in a URL.
#include "app/program_run_fixture.h"
#include "servers/apache_dav_server.h"
#include "servers/azurite_server.h"
#include "servers/nginx_server.h"

#include <QDateTime>
#include <QDirIterator>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>

#include <map>
#include <sys/stat.h>

namespace {

using testservers::TApacheDavServer;
using testservers::TAzuriteServer;
using testservers::TNginxServer;

using TTree = std::map<QString, QByteArray>;  // relative path → content

// The local tree of the first run: names a URL would split, nested folders, names beyond ASCII.
const TTree kFirstTree = {
    {QStringLiteral("a"), "plain a"},
    {QStringLiteral("a?b=c"), "the file called a?b=c"},
    {QStringLiteral("x#y"), "hash"},
    {QStringLiteral("50%"), "fifty percent"},
    {QStringLiteral("semi;colon"), "semicolon"},
    {QStringLiteral("%41"), "not an A"},
    {QStringLiteral("a b+c&d.txt"), "blank plus amp"},
    {QStringLiteral("é/日本.txt"), "nested beyond ASCII"},
    {QStringLiteral("q?x=1/in;side#.txt"), "inside an odd folder"},
    {QStringLiteral("sub/deep/f.txt"), "deep"},
};

enum class TKind { Apache, Nginx, Azurite };

std::string KindName(const ::testing::TestParamInfo<TKind>& Info) {
    switch (Info.param) {
        case TKind::Apache: return "apache";
        case TKind::Nginx: return "nginx";
        case TKind::Azurite: return "azurite";
    }
    return "?";
}

// One server of each kind for the whole test program.
TApacheDavServer& Apache() {
    static TApacheDavServer server;
    return server;
}
TNginxServer& Nginx() {
    static TNginxServer server;
    return server;
}

class WebDavAzureProfile : public ProgramRunFixture, public ::testing::WithParamInterface<TKind> {
protected:
    void SetUp() override {
        static int counter = 0;
        base = QStringLiteral("run%1").arg(++counter);
        makeFolders({"L"});
        switch (GetParam()) {
            case TKind::Apache: ASSERT_TRUE(Apache().Ready()); break;
            case TKind::Nginx: ASSERT_TRUE(Nginx().Ready()); break;
            case TKind::Azurite: ASSERT_TRUE(testservers::SharedAzurite().Ready()); break;
        }
        if (GetParam() != TKind::Azurite) {
            // The share's own folder for this test, writable by the server's user.
            ASSERT_TRUE(QDir(davFolder()).mkpath(base));
            ::chmod(QFile::encodeName(serverDisk(QString())).constData(), 0777);
        }
    }

    QString davFolder() const { return GetParam() == TKind::Apache ? Apache().DavFolder() : Nginx().DavFolder(); }
    int davPort() const {
        return GetParam() == TKind::Apache ? QUrl(Apache().Url(QString())).port() : Nginx().DavPort();
    }
    QString serverDisk(const QString& Rel) const {
        return QDir(davFolder()).filePath(base + (Rel.isEmpty() ? QString() : u'/' + Rel));
    }
    // Azure container names: lower-case letters and digits.
    QString container() const { return QStringLiteral("prof") + base.mid(3); }

    // The right side's URL and its composite settings (method, log-in kind, port, security).
    QString rightUrl(const QString& Password) const {
        if (GetParam() == TKind::Azurite)
            // The credentials marker lets the key hold its "/".
            return QStringLiteral("AZ://") + QString::fromLatin1(TAzuriteServer::Account) + u':' + Password +
                   QStringLiteral("{.:CRED:.}127.0.0.1:") + QString::number(testservers::SharedAzurite().Port()) +
                   u'/' + container() + QStringLiteral("/base");
        return QStringLiteral("http://davuser:") + Password + QStringLiteral("@127.0.0.1:") +
               QString::number(davPort()) + u'/' + base;
    }
    QString password() const {
        return GetParam() == TKind::Azurite ? QString::fromLatin1(TAzuriteServer::Key) : QStringLiteral("davpass");
    }
    QString wrongPassword() const {
        return GetParam() == TKind::Azurite ? QString::fromLatin1(QByteArray("not the key").toBase64())
                                            : QStringLiteral("wrongpass");
    }
    QString rightSettings() const {
        if (GetParam() == TKind::Azurite) return QStringLiteral("NNNN/0/9/0/0/1/0/0/0/0/0/,:/0/0/0/0/0/0/none:/N");
        return QStringLiteral("NNNN/0/4/0/1/1/%1/0/0/0/0/,:/0/0/0/0/0/0/none:/N").arg(davPort());
    }

    void writeTree(const TTree& Tree, int64_t UnixSeconds) {
        for (const auto& [rel, content] : Tree) {
            QDir().mkpath(QFileInfo(path("L/" + rel)).path());
            writeFile("L/" + rel, content, UnixSeconds);
        }
    }
    TTree localTree() const { return treeOnDisk(path("L")); }
    static TTree treeOnDisk(const QString& Root) {
        TTree tree;
        QDirIterator it(Root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            QFile f(file);
            tree[QDir(Root).relativeFilePath(file)] = f.open(QIODevice::ReadOnly) ? f.readAll() : "<unreadable>";
        }
        return tree;
    }

    // What the server holds under the side's folder, read without the program.
    TTree serverTree() const {
        if (GetParam() != TKind::Azurite) return treeOnDisk(serverDisk(QString()));
        TTree tree;
        QByteArray list;
        const QString prefix = QStringLiteral("base/");
        const int status = testservers::SharedAzurite().Get(
            u'/' + container(), QStringLiteral("restype=container&comp=list&prefix=base/"), &list);
        if (status == 404) return tree;  // no container: nothing there
        EXPECT_EQ(status, 200);
        static const QRegularExpression names(QStringLiteral("<Name>([^<]*)</Name>"));
        for (auto m = names.globalMatch(QString::fromUtf8(list)); m.hasNext();) {
            QString name = m.next().captured(1);
            name.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
            if (!name.startsWith(prefix)) continue;
            QByteArray content;
            EXPECT_EQ(testservers::SharedAzurite().Get(
                          u'/' + container() + u'/' + QString::fromLatin1(QUrl::toPercentEncoding(name, "/")),
                          QString(), &content),
                      200)
                << name.toStdString();
            tree[name.mid(prefix.size())] = content;
        }
        return tree;
    }
    // A change made on the server by another client than the program.
    void changeOnServer(const QString& Rel, const QByteArray& Content) {
        if (GetParam() == TKind::Azurite) {
            ASSERT_EQ(testservers::SharedAzurite().Put(u'/' + container() + QStringLiteral("/base/") +
                                                           QString::fromLatin1(QUrl::toPercentEncoding(Rel, "/")),
                                                       Content),
                      201);
            return;
        }
        QFile f(serverDisk(Rel));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(Content), Content.size());
    }

    // A failed listing is tried once more after the shortest pause a person can set.
    void addProfile(const QString& Name, const QString& Password, const QStringList& Extra) {
        QByteArray err;
        ASSERT_EQ(quorvanta(QStringList{"ADD", "/NEWNAME=" + Name, "/LEFT=" + path("L"), "/RIGHT=" + rightUrl(Password),
                                        "/RightFTPSettings=" + rightSettings(), "/RetryAfterSeconds=10"} +
                                Extra,
                            &err),
                  0)
            << err.toStdString();
    }
    int run(const QString& Name, QByteArray* Err = nullptr) {
        QByteArray err;
        const int code = quorvanta({"/RUN=" + Name, "/U"}, &err);
        if (Err) *Err = err;
        return code;
    }

    // The beginning of the newest run log: its actions and failures, for messages of failed checks.
    std::string newestLog() const {
        const QFileInfoList files = QDir(path("logs")).entryInfoList(QDir::Files, QDir::Time);
        if (files.isEmpty()) return "<no log>";
        QFile f(files.first().filePath());
        return f.open(QIODevice::ReadOnly) ? (files.first().fileName().toUtf8() + '\n' + f.read(6000)).toStdString()
                                            : "<unreadable log>";
    }

    QString base;
};

TEST_P(WebDavAzureProfile, AMirrorCarriesTheTreeItsChangesAndDeletions) {
    writeTree(kFirstTree, 1600000000);
    addProfile("M", password(), {"/L2R=Yes", "/R2L=No", "/MODE=EXACTMIRROR", "/UADel=Yes", "/UADelPerc=100"});
    QByteArray err;
    ASSERT_EQ(run("M", &err), 0) << err.toStdString() << newestLog();
    EXPECT_EQ(serverTree(), kFirstTree) << newestLog();

    // Unchanged: nothing is sent again.
    ASSERT_EQ(run("M", &err), 0) << err.toStdString();
    EXPECT_EQ(report("M"), QStringLiteral("Nothing to be done")) << newestLog();

    // A file changed after its upload, a deleted one, a new one. A WebDAV server keeps the time of
    // the upload: the change is a few seconds later, and its own upload later still, as when a
    // person edits a file between two runs.
    const int64_t changed = GetParam() == TKind::Azurite
                                ? QDateTime::currentSecsSinceEpoch()
                                : QFileInfo(serverDisk(QStringLiteral("a?b=c"))).lastModified().toSecsSinceEpoch() + 3;
    for (const QDateTime deadline = QDateTime::currentDateTime().addSecs(30);
         QDateTime::currentSecsSinceEpoch() <= changed + 1 && QDateTime::currentDateTime() < deadline;)
        QThread::msleep(100);
    writeFile("L/a?b=c", "the file called a?b=c, now longer", changed);
    ASSERT_TRUE(QFile::remove(path("L/x#y")));
    writeFile("L/new;one?z", "new", changed);
    ASSERT_EQ(run("M", &err), 0) << err.toStdString() << newestLog();
    EXPECT_EQ(serverTree(), localTree()) << newestLog();
    EXPECT_EQ(serverTree()[QStringLiteral("a")], QByteArray("plain a"));
    ASSERT_EQ(run("M", &err), 0) << err.toStdString();
    EXPECT_EQ(report("M"), QStringLiteral("Nothing to be done")) << newestLog();
}

TEST_P(WebDavAzureProfile, ATwoWayRunBringsAChangeMadeOnTheServer) {
    writeTree(kFirstTree, 1600000000);
    addProfile("T", password(), {"/L2R=Yes", "/R2L=Yes"});
    QByteArray err;
    ASSERT_EQ(run("T", &err), 0) << err.toStdString() << newestLog();
    ASSERT_EQ(serverTree(), kFirstTree);

    changeOnServer(QStringLiteral("semi;colon"), "changed on the server");
    changeOnServer(QStringLiteral("q?x=1/in;side#.txt"), "also changed there");
    ASSERT_EQ(run("T", &err), 0) << err.toStdString() << newestLog();
    TTree expected = kFirstTree;
    expected[QStringLiteral("semi;colon")] = "changed on the server";
    expected[QStringLiteral("q?x=1/in;side#.txt")] = "also changed there";
    EXPECT_EQ(localTree(), expected) << newestLog();
    EXPECT_EQ(serverTree(), expected);
}

TEST_P(WebDavAzureProfile, AWrongPasswordFailsWithOneLineThatSaysWhy) {
    writeTree(kFirstTree, 1600000000);
    addProfile("W", wrongPassword(), {"/L2R=Yes", "/R2L=No", "/MODE=EXACTMIRROR"});
    QByteArray err;
    EXPECT_NE(run("W", &err), 0);
    const QString endpoint = GetParam() == TKind::Azurite
                                 ? QStringLiteral("http://127.0.0.1:%1/devstoreaccount1").arg(testservers::SharedAzurite().Port())
                                 : QStringLiteral("http://127.0.0.1:%1/%2/").arg(davPort()).arg(base);
    const QString why = GetParam() == TKind::Azurite
                            ? QStringLiteral("HTTP 403 Forbidden: wrong account name or key for ") + endpoint
                            : QStringLiteral("HTTP 401 Unauthorized: wrong user name or password for ") + endpoint;
    const QString text = QString::fromUtf8(err);
    EXPECT_TRUE(text.contains(why)) << text.toStdString() << newestLog();
    // One line, no credentials.
    for (const QString& line : text.split(u'\n'))
        if (line.contains(why)) {
            EXPECT_FALSE(line.contains(wrongPassword())) << line.toStdString();
        }
    EXPECT_FALSE(text.contains(wrongPassword()));
    EXPECT_TRUE(report("W").contains(why)) << report("W").toStdString();
    // Nothing reached the server.
    EXPECT_TRUE(serverTree().empty());
}

// Each server is a suite of its own, so that the three run side by side.
INSTANTIATE_TEST_SUITE_P(Apache, WebDavAzureProfile, ::testing::Values(TKind::Apache), KindName);
INSTANTIATE_TEST_SUITE_P(Nginx, WebDavAzureProfile, ::testing::Values(TKind::Nginx), KindName);
INSTANTIATE_TEST_SUITE_P(Azurite, WebDavAzureProfile, ::testing::Values(TKind::Azurite), KindName);

}  // namespace
