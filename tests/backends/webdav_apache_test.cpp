// The WebDAV back-end against apache2's mod_dav: folders that exist already, times kept in the
// Microsoft property, renames into other folders, missing folders and the switch to UTF-8.
#include "backends/webdav/webdav_backend.h"

#include "foundation/date_time.h"
#include "servers/apache_dav_server.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QUrl>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using testservers::TApacheDavServer;

// Runs the back-end against a real server and checks each result twice: through the back-end's
// answers or request log, and on disk in the folder the server publishes. One server serves the
// whole suite, while SetUp gives each test a fresh folder and a connected back-end whose current
// folder it is. Tests write through put(), then compare with read() and disk(), which bypass the
// back-end. Counts taken from RequestLog hold only for what ran since it was last cleared, so most
// tests clear it just before the step they measure.
class WebDavBackendApache : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite() { server = new TApacheDavServer; }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(server->Ready());
        static int counter = 0;
        folder = QStringLiteral("/b%1").arg(++counter);
        // mid(1) drops the leading "/", since QDir would take "/b1" as an absolute path and not as
        // a folder below DavFolder(). The mode is then set separately because the umask can narrow
        // what mkpath gives.
        QDir(server->DavFolder()).mkpath(folder.mid(1));
        ::chmod(disk(QString()).toLocal8Bit().constData(), 0777);
        backend = Open(0);
    }
    std::unique_ptr<TdmCISWebDAV> Open(int Flags) {
        auto b = std::make_unique<TdmCISWebDAV>(GetParam());
        TFTPSettings settings;
        settings.FTPPort = QUrl(server->Url(QString())).port();
        settings.SSHAuth = 1;
        settings.FTPFlags = Flags;
        bool utc = false;
        b->FTPSetParameters("http://", "127.0.0.1", TApacheDavServer::User, TApacheDavServer::Pass, "", 20000,
                            settings, false, utc);
        // EXPECT and not ASSERT: a fatal assertion needs a function returning void, and this one
        // returns the back-end.
        EXPECT_TRUE(utc);
        b->FTPConnect(20000, true, true);
        b->FTPChangeDir(folder.toUtf8());
        return b;
    }
    QString disk(const QString& Relative) const {
        // With folder "/b3", "made" gives DavFolder()/b3/made, and an empty name gives the test's
        // folder itself, without a trailing "/".
        return QDir(server->DavFolder()).filePath(folder.mid(1) + (Relative.isEmpty() ? QString() : u'/' + Relative));
    }
    QByteArray path(const char* Name) const { return folder.toUtf8() + '/' + Name; }
    void put(const char* Name, const QByteArray& Data) {
        // QBuffer needs a QByteArray it may change, and the copy has to outlive the upload that
        // reads from it.
        QByteArray copy = Data;
        QBuffer source(&copy);
        source.open(QIODevice::ReadOnly);
        backend->FTPPut(source, nullptr, nullptr, path(Name), Data.size(), 0, nullptr);
    }
    QByteArray read(const QString& Relative) const {
        QFile f(disk(Relative));
        // The marker keeps a file that can't be opened apart from an empty one, so a comparison
        // with expected content shows which it was.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QStringList moves() const { return backend->RequestLog.filter(QStringLiteral("MOVE ")); }

    static TApacheDavServer* server;
    QString folder;
    std::unique_ptr<TdmCISWebDAV> backend;
};
TApacheDavServer* WebDavBackendApache::server = nullptr;

TEST_P(WebDavBackendApache, MakingAnExistingFolderSucceeds) {
    backend->FTPMakeDir(path("made"));
    EXPECT_TRUE(QFileInfo(disk(QStringLiteral("made"))).isDir());
    EXPECT_NO_THROW(backend->FTPMakeDir(path("made")));
    // The 405 ended it: no second request without the "/".
    EXPECT_EQ(backend->RequestLog.filter(QStringLiteral("MKCOL ")).size(), 2);
    EXPECT_FALSE(backend->AvoidTrailingSlashForMKCOL);
}

TEST_P(WebDavBackendApache, TimesGoIntoTheMicrosoftPropertyAndComeBack) {
    put("t.txt", "time");
    {
        // The struct holds pointers, so these assignments change the back-end's own state, which
        // the calls below then work with.
        TWebDAVShared s = backend->Shared();
        *s.UseWin32 = true;
        *s.LastModPropName = "Win32LastModifiedTime";
    }
    EXPECT_EQ(backend->FTPCanSetTimestamp(), cstDefinitely);
    TDateTime when = 0;
    ASSERT_TRUE(TryEncodeDateTime(2012, 3, 4, 5, 6, 7, 0, when));
    ASSERT_TRUE(backend->FTPSetTimestamp(path("t.txt"), DateTimeToFileTimeSafe(when), 0));
    EXPECT_FALSE(backend->SetTimestampError);

    // A second back-end does the listing, so the date has to come back from the server and not
    // from the object that wrote it. The empty folder name lists the current folder, which Open()
    // has set.
    auto fresh = Open(0);
    fresh->FTPListDirectory("", 0, true, false, false);
    const TFTPListItems& items = *fresh->FTPDirectoryListing();
    ASSERT_EQ(items.Count(), 1);
    EXPECT_EQ(items[0].FileName, QStringLiteral("t.txt"));
    // A TDateTime counts days, so 1/86400 is one second and the tolerance is half a second.
    EXPECT_NEAR(items[0].ModifiedDate, when, 1.0 / 86400 / 2);
    // The server kept the property in the Microsoft namespace, and the listing learnt it.
    EXPECT_TRUE(fresh->ZQWebDAV1->ResourceNameSpaces().ItemByNameSpace("urn:schemas-microsoft-com:"));
    TWebDAVShared s = fresh->Shared();
    EXPECT_TRUE(*s.UseWin32);
    EXPECT_TRUE(s.LastModPropName->contains("Win32LastModifiedTime"));
}

TEST_P(WebDavBackendApache, RenameIntoAnotherFolderGoesByTheNewNameAndKeepsWhatIsThere) {
    backend->FTPMakeDir(path("a"));
    backend->FTPMakeDir(path("b"));
    put("a/x.txt", "x");
    // This file already holds the new name in the old folder, which blocks the intermediate step
    // a/x.txt to a/y.txt. Its content must survive the attempt.
    put("a/y.txt", "old y");
    backend->RequestLog.clear();
    backend->FTPRename(path("a/x.txt"), path("b/y.txt"), nullptr, nullptr);
    EXPECT_EQ(read(QStringLiteral("b/y.txt")), QByteArray("x"));
    EXPECT_EQ(read(QStringLiteral("a/y.txt")), QByteArray("old y"));
    EXPECT_FALSE(QFile::exists(disk(QStringLiteral("a/x.txt"))));
    // The move by way of the old folder was refused, so the file went straight to its target.
    ASSERT_EQ(moves().size(), 2) << moves().join(u'\n').toStdString();
    EXPECT_TRUE(moves()[0].endsWith(QStringLiteral("/a/y.txt (no overwrite)")));
    EXPECT_TRUE(moves()[1].endsWith(QStringLiteral("/b/y.txt")));

    // Here a/w.txt is free, so both steps succeed: a/z.txt becomes a/w.txt, then moves to b/w.txt.
    // The intermediate name must be gone afterwards.
    put("a/z.txt", "z");
    backend->RequestLog.clear();
    backend->FTPRename(path("a/z.txt"), path("b/w.txt"), nullptr, nullptr);
    ASSERT_EQ(moves().size(), 2);
    EXPECT_TRUE(moves()[0].contains(QStringLiteral("/a/z.txt -> ")) && moves()[0].contains(QStringLiteral("/a/w.txt")));
    EXPECT_TRUE(moves()[1].contains(QStringLiteral("/a/w.txt -> ")) && moves()[1].endsWith(QStringLiteral("/b/w.txt")));
    EXPECT_EQ(read(QStringLiteral("b/w.txt")), QByteArray("z"));
    EXPECT_FALSE(QFile::exists(disk(QStringLiteral("a/w.txt"))));

    put("a/v.txt", "v");
    backend->RequestLog.clear();
    // The name stays the same, so there is no renaming step and a single MOVE is enough.
    backend->FTPRename(path("a/v.txt"), path("b/v.txt"), nullptr, nullptr);
    EXPECT_EQ(moves().size(), 1);
    EXPECT_EQ(read(QStringLiteral("b/v.txt")), QByteArray("v"));
}

TEST_P(WebDavBackendApache, AMissingFolderIsNamed) {
    try {
        backend->FTPChangeDir(path("nowhere"));
        FAIL() << "no exception";
    } catch (const EZQFTPError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("WebDAV not found: ") + QString::fromUtf8(path("nowhere")));
    }
    // A folder learnt once is not asked for again.
    backend->FTPMakeDir(path("known"));
    backend->FTPChangeDir(path("known"));
    backend->RequestLog.clear();
    // Both folders have been entered before, this one in Open(), so going back and forth must send
    // nothing.
    backend->FTPChangeDir(folder.toUtf8());
    backend->FTPChangeDir(path("known"));
    EXPECT_TRUE(backend->RequestLog.isEmpty());
}

TEST_P(WebDavBackendApache, AnUTF8ReplySwitchesTheSideToUTF8UnlessForbidden) {
    EXPECT_TRUE(backend->FTPSettings.FTPFlags & 0x1);
    EXPECT_TRUE(*backend->Shared().ForceUTF8);
    // Bit 0x80 forbids the switch: the same server and the same calls in Open() leave bit 0x1
    // clear.
    auto kept = Open(0x80);
    EXPECT_FALSE(kept->FTPSettings.FTPFlags & 0x1);
}

TEST_P(WebDavBackendApache, RemovesOnlyEmptyFolders) {
    backend->FTPMakeDir(path("full"));
    put("full/f", "f");
    EXPECT_THROW(backend->FTPRemoveDir(path("full")), EZQFTPFolderNotEmpty);
    // The refused removal must not leave the back-end in another folder.
    EXPECT_EQ(backend->FTPRetrieveCurrentDir(), folder.toUtf8());
    backend->FTPDelete(path("full/f"));
    backend->FTPRemoveDir(path("full"));
    EXPECT_FALSE(QFileInfo::exists(disk(QStringLiteral("full"))));
    EXPECT_THROW(backend->FTPDelete(path("full/f")), EZQFTPNotFound);
}

// The value goes to the back-end's constructor. The six tests run once for each value, 18 runs in
// all, on the same server, which is why the folder counter is static.
INSTANTIATE_TEST_SUITE_P(Libraries, WebDavBackendApache, ::testing::Values(1, 2, 3));

}  // namespace
