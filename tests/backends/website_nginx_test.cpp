// The web-site source against nginx's "autoindex on" site: a folder listed from its index page,
// with size and time from the index row, names that hold URL characters or UTF-8, and downloads.
#include "backends/website/website_backend.h"

#include "foundation/date_time.h"
#include "servers/nginx_server.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <map>

namespace {

using testservers::TNginxServer;

// The modified time is set by hand to a whole minute in UTC, so that the time in the index row can
// be compared with a fixed value and not with the moment of the test.
TEST(WebSiteNginx, AFolderIsListedFromItsIndexPage) {
    TNginxServer server;
    ASSERT_TRUE(server.Ready());
    const QByteArray page = "<html><body><p>Just text, no links.</p></body></html>\n";
    QDir(server.SiteFolder()).mkpath(QStringLiteral("sub"));
    {
        QFile f(QDir(server.SiteFolder()).filePath(QStringLiteral("sub/page.html")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(page);
        // The bytes must be on disk before the time is set. Written later, when the file is
        // closed, they would renew the modified time. setFileTime in turn needs the file to be
        // open.
        f.flush();
        ASSERT_TRUE(f.setFileTime(QDateTime(QDate(2012, 3, 4), QTime(5, 6), QTimeZone::utc()),
                                  QFileDevice::FileModificationTime));
        f.close();
    }
    TdmCIShttp b;
    TFTPSettings settings;
    settings.FTPPort = server.SitePort();
    bool utc = false;
    b.FTPSetParameters("http://", "127.0.0.1", "", "", "", 10000, settings, false, utc);
    b.FTPConnect(10000, true, true);
    EXPECT_TRUE(b.FTPConnected());
    // A web site cannot be written to: creating a folder is accepted without an error and without
    // a request. The empty log also shows that connecting has sent nothing so far.
    b.FTPMakeDir("/sub/new");
    EXPECT_TRUE(b.RequestLog.isEmpty());

    b.FTPChangeDir("/sub");
    b.FTPListDirectory("", 0, true, false, false);
    const TFTPListItems& items = *b.FTPDirectoryListing();
    // The items are accessed by index below, so a wrong count stops the test here and prints the
    // requests made.
    ASSERT_EQ(items.Count(), 1) << b.RequestLog.join(u'\n').toStdString();
    EXPECT_EQ(items[0].FileName, QStringLiteral("page.html"));
    EXPECT_EQ(items[0].ItemType, ditFile);
    EXPECT_EQ(items[0].Size, page.size());
    TDateTime expected = 0;
    ASSERT_TRUE(TryEncodeDateTime(2012, 3, 4, 5, 6, 0, 0, expected));
    // The tolerance is one second, as a day has 86,400.
    EXPECT_NEAR(items[0].ModifiedDate, expected, 1.0 / 86400);
    // Size and time came from the index row: the page itself was never asked for with HEAD.
    EXPECT_TRUE(b.RequestLog.filter(QStringLiteral("HEAD ")).filter(QStringLiteral("page.html")).isEmpty())
        << b.RequestLog.join(u'\n').toStdString();

    QByteArray got;
    QBuffer dest(&got);
    dest.open(QIODevice::WriteOnly);
    b.FTPGet("/sub/page.html", dest, false);
    EXPECT_EQ(got, page);
}

// nginx writes every such character of a name percent-encoded into its index pages and answers
// only the name's own encoding: "a?b=c" sent as it is would fetch "a".
TEST(WebSiteNginx, NamesWithUrlCharactersAndUtf8AreListedAndFetchedAsThemselves) {
    TNginxServer server;
    ASSERT_TRUE(server.Ready());
    // "a" and "a?b=c" exist side by side with different bytes, so a name cut at the "?" fetches
    // the wrong body instead of failing. The last entry lies in a folder, so that folder names are
    // covered too.
    const std::map<QString, QByteArray> files = {
        {QStringLiteral("a"), "plain a"},
        {QStringLiteral("a?b=c"), "not a at all"},
        {QStringLiteral("x#y"), "hash"},
        {QStringLiteral("50%"), "percent"},
        {QStringLiteral("semi;colon"), "semicolon"},
        {QStringLiteral("with blank"), "blank"},
        {QStringLiteral(u"café 日本/résumé 日本語.txt"), "utf-8 name"},
    };
    for (const auto& [name, body] : files) {
        const QString file = QDir(server.SiteFolder()).filePath(name);
        // Creates the parent folder for the entry that has one; for the other names it is the site
        // folder, where nothing needs to be done.
        QDir().mkpath(QFileInfo(file).path());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << name.toStdString();
        // The QFile goes out of scope at the end of each round, which writes its buffer out and
        // closes it before the server is asked for anything.
        f.write(body);
    }
    TdmCIShttp b;
    TFTPSettings settings;
    settings.FTPPort = server.SitePort();
    bool utc = false;
    b.FTPSetParameters("http://", "127.0.0.1", "", "", "", 10000, settings, false, utc);
    b.FTPConnect(10000, true, true);

    // Works on the one back-end by reference and returns copies, so the list of the top folder
    // stays valid while the inner one is read.
    const auto listed = [&b](const QByteArray& Folder) {
        b.FTPChangeDir(Folder);
        b.FTPListDirectory("", 0, true, false, false);
        std::map<QString, TFTPListItem> items;
        for (const TFTPListItem& item : b.FTPDirectoryListing()->Items) items[item.FileName] = item;
        return items;
    };
    const auto top = listed("/");
    for (const auto& [name, body] : files)
        if (!name.contains(u'/')) {
            EXPECT_EQ(top.count(name), 1u) << name.toStdString() << "\n" << b.RequestLog.join(u'\n').toStdString();
        }
    ASSERT_EQ(top.count(QStringLiteral(u"café 日本")), 1u) << b.RequestLog.join(u'\n').toStdString();
    EXPECT_EQ(top.at(QStringLiteral(u"café 日本")).ItemType, ditDirectory);
    // The sizes agree because the seven files appear at the top as six files and one folder.
    // Anything more would be a link taken for an item, such as the one to the parent folder.
    EXPECT_EQ(top.size(), files.size());
    const auto inner = listed(QStringLiteral(u"/café 日本").toUtf8());
    // Exactly one item has to be there before begin() is read on the next line.
    ASSERT_EQ(inner.size(), 1u) << b.RequestLog.join(u'\n').toStdString();
    EXPECT_EQ(inner.begin()->first, QStringLiteral(u"résumé 日本語.txt"));

    for (const auto& [name, body] : files) {
        QByteArray got;
        QBuffer dest(&got);
        dest.open(QIODevice::WriteOnly);
        // The path is built from the plain name, slash included for the nested file, so "50%" and
        // "x#y" reach the back-end unescaped and it has to encode them itself.
        b.FTPGet(("/" + name).toUtf8(), dest, false);
        EXPECT_EQ(got, body) << name.toStdString();
    }
}

}  // namespace
