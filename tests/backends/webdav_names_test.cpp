// The WebDAV back-end with names that mean something in a URL ("?", "#", "%", ";", "&", "+") and
// names beyond ASCII, against apache2's mod_dav and nginx's dav modules: each name stays one
// resource on the server, lists as itself and downloads its own bytes. A refused log-in says so in
// one line.
#include "backends/webdav/webdav_backend.h"

#include "servers/apache_dav_server.h"
#include "servers/nginx_server.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QUrl>
#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>

namespace {

using testservers::TApacheDavServer;
using testservers::TNginxServer;

// One test instance: isApache() turns Server into a choice between the two shared servers, and
// Library goes unchanged to the TdmCISWebDAV constructor.
struct TDavTarget {
    const char* Server;  // "apache" or "nginx"
    int Library;
};

// GoogleTest accepts only letters, digits and underscores in these names and wants each to be
// unique, so server and library are joined: "apache" and 2 give "apache_library2".
std::string TargetName(const ::testing::TestParamInfo<TDavTarget>& Info) {
    return std::string(Info.param.Server) + "_library" + std::to_string(Info.param.Library);
}

// The names a tree may hold, each with bytes of its own.
const char* const kNames[] = {"a",    "a?b=c",     "x#y", "50%", "semi;colon", "%41", "a b",
                              "+",    "&",         "x&amp;y", "é", "日本",    "[k]=v",  "q?x=1"};

// Both servers live as long as the suite, while each test gets a folder and a back-end of its own.
// Files left behind by one test therefore never turn up in the counts and listings of another.
class WebDavNames : public ::testing::TestWithParam<TDavTarget> {
protected:
    static void SetUpTestSuite() {
        apache = new TApacheDavServer;
        nginx = new TNginxServer;
    }
    static void TearDownTestSuite() {
        delete apache;
        delete nginx;
        apache = nullptr;
        nginx = nullptr;
    }
    bool isApache() const { return QByteArray(GetParam().Server) == "apache"; }
    QString davFolder() const { return isApache() ? apache->DavFolder() : nginx->DavFolder(); }
    // Apache's port is read back out of the URL it hands out; nginx reports its port directly.
    int port() const { return isApache() ? QUrl(apache->Url(QString())).port() : nginx->DavPort(); }

    void SetUp() override {
        ASSERT_TRUE(isApache() ? apache->Ready() : nginx->Ready());
        // The counter is shared by all instances in the process, so the folders run "/n1", "/n2"
        // and so on, whichever server is used.
        static int counter = 0;
        folder = QStringLiteral("/n%1").arg(++counter);
        // mid(1) drops the leading slash so that the folder is created below davFolder(); "/n1"
        // itself would be taken as an absolute path. The mode 0777 set next lets the server write
        // there whichever account it runs under, which the umask might otherwise prevent.
        QDir(davFolder()).mkpath(folder.mid(1));
        ::chmod(QFile::encodeName(disk(QString())).constData(), 0777);
        // The user and password of TApacheDavServer are used for nginx as well, so both servers
        // have to accept the same pair.
        backend = Open(TApacheDavServer::Pass);
        backend->FTPChangeDir(folder.toUtf8());
    }
    // Opening must not fail on a bad password: AWrongPasswordSaysSoInOneLine calls this outside
    // its try block and expects the refusal from the first FTPChangeDir.
    std::unique_ptr<TdmCISWebDAV> Open(const char* Password) {
        auto b = std::make_unique<TdmCISWebDAV>(GetParam().Library);
        TFTPSettings settings;
        settings.FTPPort = port();
        settings.SSHAuth = 1;
        settings.FTPFlags = 1;  // names in UTF-8
        bool utc = false;
        b->FTPSetParameters("http://", "127.0.0.1", TApacheDavServer::User, Password, "", 20000, settings, false, utc);
        b->FTPConnect(20000, true, true);
        return b;
    }
    // Maps a name inside the test's folder to its place on disk, without any URL escaping. In
    // "/n3", "x#y" becomes n3/x#y below davFolder(), and an empty name gives the folder itself.
    QString disk(const QString& Relative) const {
        return QDir(davFolder()).filePath(folder.mid(1) + (Relative.isEmpty() ? QString() : u'/' + Relative));
    }
    // The name is part of the bytes, so a file stored or fetched under another file's name shows
    // up as a difference in content.
    static QByteArray content(const char* Name) { return QByteArray("bytes of ") + Name; }

    static TApacheDavServer* apache;
    static TNginxServer* nginx;
    QString folder;
    std::unique_ptr<TdmCISWebDAV> backend;
};
TApacheDavServer* WebDavNames::apache = nullptr;
TNginxServer* WebDavNames::nginx = nullptr;

// All names are uploaded before anything is checked. Were "a?b=c" cut at its "?", it would
// overwrite "a", and both the file count and the bytes of "a" would be wrong.
TEST_P(WebDavNames, EachNameIsOneResourceThatListsAndReadsAsItself) {
    for (const char* name : kNames) {
        QByteArray data = content(name);
        QBuffer source(&data);
        source.open(QIODevice::ReadOnly);
        // The path carries the plain name; escaping it for the request is up to the back-end.
        backend->FTPPut(source, nullptr, nullptr, folder.toUtf8() + '/' + name, data.size(), 0, nullptr);
    }
    // On the server's disk: one file per name, under that name, with its own bytes.
    const QStringList onDisk = QDir(disk(QString())).entryList(QDir::Files);
    EXPECT_EQ(onDisk.size(), int(std::size(kNames))) << onDisk.join(u'|').toStdString();
    for (const char* name : kNames) {
        QFile f(disk(QString::fromUtf8(name)));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        EXPECT_EQ(f.readAll(), content(name)) << name;
    }
    // The listing gives the names back decoded exactly once.
    backend->FTPListDirectory("", 0, true, false, false);
    std::map<QString, int64_t> listed;
    for (const TFTPListItem& item : backend->FTPDirectoryListing()->Items) listed[item.FileName] = item.Size;
    EXPECT_EQ(listed.size(), std::size(kNames));
    for (const char* name : kNames) {
        const auto found = listed.find(QString::fromUtf8(name));
        // This has to be an ASSERT, because the next line dereferences the iterator.
        ASSERT_NE(found, listed.end()) << name;
        EXPECT_EQ(found->second, content(name).size()) << name;
    }
    // Each download is the file of that name.
    for (const char* name : kNames) {
        QByteArray data;
        QBuffer dest(&data);
        dest.open(QIODevice::WriteOnly);
        backend->FTPGet(folder.toUtf8() + '/' + name, dest, false);
        EXPECT_EQ(data, content(name)) << name;
    }
}

TEST_P(WebDavNames, FoldersWithSuchNamesHoldTheirFilesAndGoAway) {
    const QByteArray sub = folder.toUtf8() + "/d?x=1;y#z";
    backend->FTPMakeDir(sub);
    ASSERT_TRUE(QFileInfo(disk(QStringLiteral("d?x=1;y#z"))).isDir());
    QByteArray data = "inside";
    QBuffer source(&data);
    source.open(QIODevice::ReadOnly);
    // The file name holds a literal "%20". Decoded once too often, it would come back as "f .txt".
    backend->FTPPut(source, nullptr, nullptr, sub + "/f%20.txt", data.size(), 0, nullptr);
    EXPECT_TRUE(QFileInfo(disk(QStringLiteral("d?x=1;y#z/f%20.txt"))).isFile());
    backend->FTPChangeDir(sub);
    backend->FTPListDirectory("", 0, true, false, false);
    // The element access below needs exactly this one item, so a wrong count ends the test here.
    ASSERT_EQ(backend->FTPDirectoryListing()->Count(), 1);
    EXPECT_EQ((*backend->FTPDirectoryListing())[0].FileName, QStringLiteral("f%20.txt"));
    // Leave the folder before removing it, and empty it first, so that the removal is tested on an
    // empty folder that is not the current one.
    backend->FTPChangeDir(folder.toUtf8());
    backend->FTPDelete(sub + "/f%20.txt");
    backend->FTPRemoveDir(sub);
    EXPECT_FALSE(QFileInfo::exists(disk(QStringLiteral("d?x=1;y#z"))));
}

TEST_P(WebDavNames, AWrongPasswordSaysSoInOneLine) {
    auto wrong = Open("not-the-password");
    try {
        wrong->FTPChangeDir(folder.toUtf8());
        ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
        const QString message = ExceptionMessage(e);
        EXPECT_EQ(message, QStringLiteral("HTTP 401 Unauthorized: wrong user name or password for http://127.0.0.1:%1%2/")
                               .arg(port())
                               .arg(folder));
        EXPECT_FALSE(message.contains(QStringLiteral("not-the-password")));
    }
}

// Three libraries against apache and one against nginx make four instances, so each TEST_P above
// runs four times.
INSTANTIATE_TEST_SUITE_P(Servers, WebDavNames,
                         ::testing::Values(TDavTarget{"apache", 1}, TDavTarget{"apache", 2}, TDavTarget{"apache", 3},
                                           TDavTarget{"nginx", 1}),
                         TargetName);

}  // namespace
