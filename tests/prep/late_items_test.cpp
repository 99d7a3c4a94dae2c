// Late items of a web-site source: late folders are listed and late pages parsed through the side's
// remote walker, what they reveal is processed in the same pass or the next, and a page that cannot
// be read is logged while the others go on.
#include "walk_test_support.h"

#include "remote_walker_double.h"

#include <QRegularExpression>

namespace {

// A web site as its server shows it to the side's remote walker: for a server folder (listing) or
// a server page (parsing), the links found there, which the back-end reports to the preparation as
// late entries.
class TFakeWebSite {
public:
    struct TLink {
        QString Url;
        bool isHTML = false;
        bool isFolder = false;
    };
    QMap<QString, QList<TLink>> Links;  // by server folder, or server folder + "/" + page
    QSet<QString> Broken;               // pages whose reading fails
    QStringList Read;                   // what was listed or parsed, in order

    // The site's folders on the walker's server, and its answers to the walker's read requests.
    void Serve(TRemoteWalkerDouble& Walker, tSyncProfilePrep& Prep) {
        for (const char* folder : {"/site/docs/a", "/site/docs/b", "/site/img"}) Walker.AddFolder(QString::fromLatin1(folder));
        TBackendDouble& server = Walker.Server;
        Walker.Server.OnReadSpecificFiles = [this, &Walker, &server, &Prep](const QByteArray& Items, bool AllFilesAreLate) {
            EXPECT_TRUE(AllFilesAreLate);
            const QString current = QString::fromUtf8(server.FTPCurrentDir);
            const QString key = Items.isEmpty() ? current : current + u'/' + QString::fromLatin1(Items);
            Read << key;
            if (Broken.contains(key)) throw EZQFTPError(QStringLiteral("Connection reset by peer"));
            for (const TLink& link : Links.value(key))
                Prep.LateAddEntry(link.Url, 45000.0, 10, link.isHTML, link.isFolder, &Walker, false);
        };
    }
};

const QString kSite = QStringLiteral("http://127.0.0.1/site");

class LateItems : public WalkFixture {
protected:
    void SetUp() override {
        WalkFixture::SetUp();
        openRunLog();
        // Method 7: a web site.
        auto web = std::make_unique<TRemoteWalkerDouble>(&p, 7);
        web->BasePath = kSite;
        site = std::make_unique<TFakeWebSite>();
        site->Serve(*web, p);
        p.ThisLeftPath = p.RealLeftPath = kSite;
        p.LeftTraverser = std::move(web);
        p.LeftIsHTTP = true;
    }
    void late(const QString& relative, bool isHTML, bool isFolder) {
        p.LateAddEntry(kSite + relative, 45000.0, 10, isHTML, isFolder, p.LeftTraverser.get(), false);
    }
    QString logText() { return QString::fromUtf8(closeRunLog()); }
    bool anyPending() const {
        for (const TFileListEntry* e : *p.FileList)
            if (e->Flags2 & LatePending) return true;
        return false;
    }

    std::unique_ptr<TFakeWebSite> site;
};

TEST_F(LateItems, ALateFolderRevealingTwoFoldersHasAllThreeListed) {
    late("/docs/", false, true);
    site->Links["/site/docs"] = {{kSite + "/docs/a/", false, true}, {kSite + "/docs/b/", false, true}};
    p.ProcessLateFilesAndFolders();
    EXPECT_EQ(site->Read, (QStringList{"/site/docs", "/site/docs/a", "/site/docs/b"}));
    EXPECT_EQ(paths(), (QStringList{"/docs", "/docs/a", "/docs/b"}));
    EXPECT_EQ(p.LateEntriesToProcess, 0);
    EXPECT_FALSE(anyPending());
    const QString log = logText();
    EXPECT_TRUE(log.contains("\r\n\r\n---- PROCESSING OF FILES ADDED LATE ----\r\n\r\n")) << log.toStdString();
}

TEST_F(LateItems, APageThatCannotBeReadIsLoggedAndTheOthersAreProcessed) {
    late("/broken.html", true, false);
    late("/about.html", true, false);
    site->Broken.insert("/site/broken.html");
    site->Links["/site/about.html"] = {{kSite + "/img/logo.png", false, false}, {kSite + "/team.html", true, false}};
    p.ProcessLateFilesAndFolders();
    // The page found on a parsed page is parsed as well, in the same pass.
    EXPECT_EQ(site->Read, (QStringList{"/site/broken.html", "/site/about.html", "/site/team.html"}));
    EXPECT_NE(entry("/img/logo.png"), nullptr);
    EXPECT_EQ(p.LateEntriesToProcess, 0);
    const QStringList errors = logText().split("\r\n").filter(QRegularExpression("^ERROR "));
    ASSERT_EQ(errors.size(), 1) << errors.join('|').toStdString();
    EXPECT_TRUE(errors[0].contains("Connection reset by peer")) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].endsWith(" for /broken.html")) << errors[0].toStdString();
}

TEST_F(LateItems, AnEntryPendingOnASideWithoutRemoteWalkerIsTakenOffTheCountUnread) {
    late("/page.html", true, false);
    // The right side is local: nothing of it is read, and the left walker is not asked for it.
    p.LeftIsHTTP = false;
    p.RightIsHTTP = true;
    p.ProcessLateFilesAndFolders();
    EXPECT_TRUE(site->Read.isEmpty());
    EXPECT_EQ(p.LateEntriesToProcess, 0);
    EXPECT_FALSE(anyPending());
}

TEST_F(LateItems, AnAbortingRunStopsAtTheNextLateEntryAndLeavesTheRestPending) {
    late("/one.html", true, false);
    late("/two.html", true, false);
    p.FullAbort = -1;
    p.ProcessLateFilesAndFolders();
    EXPECT_TRUE(site->Read.isEmpty());
    // The first was taken off the count; the second still waits.
    EXPECT_EQ(p.LateEntriesToProcess, 1);
    EXPECT_TRUE(entry("/two.html")->Flags2 & LatePending);
}

TEST_F(LateItems, ParseAllPagesUncheckedInTheListProgressWindowLeavesPagesUnparsedAndListsFolders) {
    struct Case {
        const char* Name;
        bool ListWindow;
        bool ParseAllPages;
        const char* Page;
        const char* Folder;
        QStringList Read;
    } cases[] = {
        {"box unchecked", true, false, "/one.html", "/docs/a/", {"/site/docs/a"}},
        {"box checked", true, true, "/two.html", "/docs/b/", {"/site/two.html", "/site/docs/b"}},
        {"no list-progress window (a run without windows)", false, false, "/three.html", "/img/",
         {"/site/three.html", "/site/img"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        site->Read.clear();
        late(QString::fromLatin1(c.Page), true, false);
        late(QString::fromLatin1(c.Folder), false, true);
        TFListProgress list;
        list.cbParseHTML = c.ParseAllPages;
        if (c.ListWindow) SetCurrentProgress(&list);
        p.ProcessLateFilesAndFolders();
        SetCurrentProgress(nullptr);
        EXPECT_EQ(site->Read, c.Read);
        // An unparsed page is not counted again.
        EXPECT_EQ(p.LateEntriesToProcess, 0);
        EXPECT_FALSE(anyPending());
    }
}

}  // namespace
