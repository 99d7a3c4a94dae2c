// Conformance targets of the WebDAV back-ends (methods 4, 5 and 10) on apache2's mod_dav and on
// nginx's dav_ext, and of the web-site source (method 7, reading only) on nginx's index site.
// Each target reads the server's storage back from the served folder on disk.
#include "conformance_suite.h"

#include "backends/webdav/webdav_backend.h"
#include "backends/website/website_backend.h"
#include "servers/apache_dav_server.h"
#include "servers/nginx_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace {

using testservers::TApacheDavServer;
using testservers::TNginxServer;

// Created at the first call and shared by the Apache targets. The calls sit inside lambdas, so
// listing the tests does not start it.
TApacheDavServer& Apache() {
    static TApacheDavServer server;
    return server;
}

// One server for both uses: the WebDAV folder and the index site are served by the same instance.
TNginxServer& Nginx() {
    static TNginxServer server;
    return server;
}

// A new, empty folder below Root that any server user may write.
QString FreshFolder(const QString& Root, const std::string& Name) {
    // Counts over all targets, so a name is not used twice in one process, for example
    // c1_ApacheLib1 and then c2_NginxLib1.
    static int counter = 0;
    const QString name = QStringLiteral("c%1_%2").arg(++counter).arg(QString::fromStdString(Name));
    // The mode is set in a separate step because the process's umask would take bits away from a
    // mode given at creation, and a server running as another user could then not write here.
    QDir(Root).mkpath(name);
    ::chmod(QDir(Root).filePath(name).toLocal8Bit().constData(), 0777);
    return name;
}

// No value means that the path does not exist. The time is turned into UTC, the form in which Seed
// receives its times.
std::optional<TStoredItem> ReadDisk(const QString& Path) {
    QFileInfo info(Path);
    if (!info.exists()) return std::nullopt;
    TStoredItem item;
    item.IsFolder = info.isDir();
    item.Modified = info.lastModified().toUTC();
    if (!item.IsFolder) {
        QFile f(Path);
        if (f.open(QIODevice::ReadOnly)) item.Data = f.readAll();
    }
    return item;
}

// Functions instead of plain values, because asking for any of these creates the server. That is
// put off until Open calls them.
struct TWebSite {
    std::function<QString()> Url;   // "http://127.0.0.1:port"
    std::function<QString()> Root;  // the served folder on disk
    std::function<bool()> Ready;
};

TConformanceTarget WebTarget(const std::string& Name, int Method, const TWebSite& Site) {
    // Shared by the targets made here and keyed by target name, so opening one target does not
    // redirect the ReadBack of another. It holds the disk folder of each target's latest Open.
    static std::map<std::string, QString> current;
    TConformanceTarget target;
    target.Name = Name;
    target.Open = [Name, Method, Site]() -> std::unique_ptr<TdmSyncFTP_Base> {
        if (!Site.Ready()) return nullptr;
        const QString folder = FreshFolder(Site.Root(), Name);
        current[Name] = QDir(Site.Root()).filePath(folder);
        const QUrl url(Site.Url());
        std::unique_ptr<TdmSyncFTP_Base> backend;
        // Method 7 is the web-site reader. The others share one WebDAV class and differ in its
        // constructor argument: 4 gives 1, 5 gives 2, and 10 gives 3.
        if (Method == 7) backend = std::make_unique<TdmCIShttp>();
        else backend = std::make_unique<TdmCISWebDAV>(Method == 4 ? 1 : Method == 5 ? 2 : 3);
        TFTPSettings settings;
        // The server's URL carries the port, but FTPSetParameters takes scheme and host apart from
        // it, so the port travels in the settings.
        settings.FTPPort = url.port();
        settings.SSHAuth = 1;
        bool forceUtc = false;
        backend->FTPSetParameters("http://", url.host().toLatin1(), TApacheDavServer::User, TApacheDavServer::Pass,
                                  "", 20000, settings, false, forceUtc);
        backend->FTPConnect(20000, true, true);
        backend->FTPChangeDir('/' + folder.toUtf8());
        return backend;
    };
    target.ReadBack = [Name](const QString& Relative) { return ReadDisk(QDir(current[Name]).filePath(Relative)); };
    // Nothing can be uploaded through this source, so the cases need Seed to place their files
    // straight on disk.
    if (Method == 7) {
        target.ReadOnly = true;
        target.Seed = [Name](const QString& Relative, const QByteArray& Data, const QDateTime& ModifiedUtc) {
            const QString path = QDir(current[Name]).filePath(Relative);
            QDir().mkpath(QFileInfo(path).path());
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly)) return;
            f.write(Data);
            // QFile buffers what is written. Without the flush the data would reach the disk when
            // the file closes, after the time was set, and the modified time would jump to now.
            f.flush();
            f.setFileTime(ModifiedUtc, QFileDevice::FileModificationTime);
        };
    }
    return target;
}

const char* const kMoveReplaces =
    "a WebDAV MOVE is sent with \"Overwrite: T\" and replaces its target; the walker moves an existing target "
    "aside before it renames";

std::vector<TConformanceTarget> WebTargets() {
    const TWebSite apache{[] { return Apache().Url(QString()); }, [] { return Apache().DavFolder(); },
                          [] { return Apache().Ready(); }};
    const TWebSite nginxDav{[] { return Nginx().DavUrl(QString()); }, [] { return Nginx().DavFolder(); },
                            [] { return Nginx().Ready(); }};
    const TWebSite nginxSite{[] { return Nginx().SiteUrl(QString()); }, [] { return Nginx().SiteFolder(); },
                             [] { return Nginx().Ready(); }};
    std::vector<TConformanceTarget> targets;
    // Three methods on two servers give six targets, from ApacheLib1 and NginxLib1 to NginxLib3.
    for (const auto& [method, label] : {std::pair{4, "Lib1"}, std::pair{5, "Lib2"}, std::pair{10, "Lib3"}}) {
        targets.push_back(WebTarget(std::string("Apache") + label, method, apache));
        targets.push_back(WebTarget(std::string("Nginx") + label, method, nginxDav));
    }
    // Runs before NginxSite is added. That name also begins with "Nginx", so adding it earlier
    // would give it these WebDAV exclusions.
    for (TConformanceTarget& t : targets) {
        t.RuledOut["RenameMovesAndNeverReplaces"] = kMoveReplaces;
        if (t.Name.rfind("Nginx", 0) == 0)
            t.RuledOut["RenamesFoldersWhereItCan"] =
                "nginx moves a collection only when both URLs end in \"/\" (400 otherwise), and a rename does not "
                "say whether it names a folder";
    }
    targets.push_back(WebTarget("NginxSite", 7, nginxSite));
    return targets;
}

INSTANTIATE_TEST_SUITE_P(Web, BackendConformance, ::testing::ValuesIn(WebTargets()), ConformanceTargetName);

}  // namespace

