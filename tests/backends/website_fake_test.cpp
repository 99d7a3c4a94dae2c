// The web-site source against scripted pages: index rows, sort links and foreign links, script
// pages, HEAD requests that time out, the page limit, pages that are not HTML, a self-signed TLS
// site and downloads whose connection breaks.
#include "backends/website/website_backend.h"

#include "backends/fake_backend.h"
#include "backends/webdav/webdav_backend.h"
#include "foundation/date_time.h"
#include "foundation/internet_dates.h"
#include "foundation/message_helpers.h"
#include "foundation/question_host.h"
#include "foundation/settings_store.h"
#include "profile/sync_profile_base.h"
#include "servers/http_script_server.h"
#include "test_helpers.h"
#include "test_run_log.h"
#include "test_settings.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

using testservers::TRecordedRequest;
using testservers::TScriptHttpServer;
using testservers::TScriptRule;

// Exists to carry settings such as HTMLParseLimit: the pure run and form methods are filled with
// bodies that do nothing, and Run reports false.
class TTestProfile : public tSyncProfileBase {
public:
    void ReadOptionsFromForm(QObject*) override {}
    void WriteOptionsToForm(QObject*) override {}
    bool Run(bool, bool, bool, bool, int) override { return false; }
    void CheckIfNotificationsNeedToBeSent(bool) override {}
};

// Gives the back-end under test a walker with a profile, so that limits set in the profile take
// effect during a listing.
class TProfileWalker : public TRecordingWalker {
public:
    TProfileWalker(TdmSyncFTP_Base* Backend, tSyncProfileBase* Profile) : TRecordingWalker(Backend), profile_(Profile) {}
    tSyncProfileBase* RunProfile() override { return profile_; }

private:
    // Not owned. The profile has to outlive the walker, so tests declare it first.
    tSyncProfileBase* profile_;
};

// Builds a rule for the script server. Method "*" stands for any method and Path is a pattern, as
// "/L/p.*" shows. The content type is text/html whatever the body holds, so a test with plain text
// in it checks the back-end's look at the content, not at the header.
TScriptRule Page(const QString& Method, const QString& Path, const QByteArray& Body, int Status = 200) {
    TScriptRule r;
    r.Method = Method;
    r.Path = Path;
    r.Status = Status;
    r.Body = Body;
    r.Headers = {{"Content-Type", "text/html"}};
    return r;
}

// One script server serves the whole suite. SetUp drops its rules and its record of requests, so
// every Count() in a test starts from zero.
class WebSiteFake : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new TScriptHttpServer; }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        server.ClearRules();
        server.ClearRequests();
    }
    // May be called again on the same back-end, which then starts over with fresh parameters; the
    // HEAD time-out test relies on that.
    void Configure(TdmCIShttp& B, int TimeoutMs = 10000) {
        TFTPSettings settings;
        settings.FTPPort = server.Port();
        bool utc = false;
        B.FTPSetParameters("http://", "127.0.0.1", "", "", "", uint32_t(TimeoutMs), settings, false, utc);
        B.FTPConnect(uint32_t(TimeoutMs), true, true);
    }
    // Returns copies keyed by name, so the result stays usable after the same back-end lists
    // another folder.
    std::map<QString, TFTPListItem> List(TdmCIShttp& B, const QByteArray& Folder) {
        B.FTPChangeDir(Folder);
        B.FTPListDirectory("", 0, true, false, false);
        std::map<QString, TFTPListItem> items;
        for (const TFTPListItem& item : B.FTPDirectoryListing()->Items) items[item.FileName] = item;
        return items;
    }
    // Compares the recorded path literally, not as a pattern, and with its percent escapes still
    // in place.
    int Count(const QString& Method, const QString& Path) const {
        int n = 0;
        for (const TRecordedRequest& r : server.Requests())
            if (r.Method == Method && r.Path == Path) ++n;
        return n;
    }

    static TScriptHttpServer* server_;
    // Bound when each test object is constructed. GoogleTest runs SetUpTestSuite before that, so
    // the pointer is already set.
    TScriptHttpServer& server = *server_;
};
TScriptHttpServer* WebSiteFake::server_ = nullptr;

TEST_F(WebSiteFake, IndexRowsGiveSizeAndTimeAndSortAndForeignLinksAddNothing) {
    server.AddRule(Page("*", "/x/", "<html><head><title>Index of /x/</title></head><body><pre>\n"
                                    "<a href=\"?C=N;O=D\">Name</a> <a href=\"?N=D\">Sort</a>\n"
                                    "<a href=\"file.zip\">file.zip</a>  12-Mar-2010 14:05  1.2M\n"
                                    "<a href=\"mailto:me@example.com\">mail</a>\n"
                                    "<a href=\"https://elsewhere.example/y.zip\">y</a>\n"
                                    "</pre></body></html>"));
    TdmCIShttp b;
    Configure(b);
    const auto items = List(b, "/x");
    // Of the five links, the two sort links, the mail address and the foreign host must all fall
    // away.
    ASSERT_EQ(items.size(), 1u);
    const TFTPListItem& zip = items.at(QStringLiteral("file.zip"));
    // 1.2M is 1.2 times 1,048,576, that is 1,258,291.2, with the fraction cut off. As the row
    // gives a rounded figure, the item is marked APPROXSIZE.
    EXPECT_EQ(zip.Size, 1258291);
    EXPECT_EQ(zip.PermissionDisplay, QStringLiteral("APPROXSIZE"));
    TDateTime expected = 0;
    ASSERT_TRUE(TryEncodeDateTime(2010, 3, 12, 14, 5, 0, 0, expected));
    // Dates count in days, so 1/86400 allows a difference of one second.
    EXPECT_NEAR(zip.ModifiedDate, expected, 1.0 / 86400);
    // The row already supplied size and time, so no request for the file's properties is needed.
    EXPECT_EQ(Count(QStringLiteral("HEAD"), QStringLiteral("/x/file.zip")), 0);
}

TEST_F(WebSiteFake, AScriptLinkIsNeverAskedWithHead) {
    server.AddRule(Page("*", "/p/", "<html><body><a href=\"run.php\">run</a></body></html>"));
    server.AddRule(Page("*", "/p/run.php", "<html>dynamic</html>"));
    TdmCIShttp b;
    Configure(b);
    // Taken before the listing, because a script page gets the time of the listing as its modified
    // date; the check below allows one second for rounding.
    const TDateTime before = NowGMT();
    const auto items = List(b, "/p");
    ASSERT_EQ(items.count(QStringLiteral("run.php")), 1u);
    const TFTPListItem& run = items.at(QStringLiteral("run.php"));
    // The size of a script's output is unknown beforehand, and -1 says so.
    EXPECT_EQ(run.Size, -1);
    EXPECT_GE(run.ModifiedDate, before - 1.0 / 86400);
    EXPECT_EQ(Count(QStringLiteral("HEAD"), QStringLiteral("/p/run.php")), 0);
}

TEST_F(WebSiteFake, OneHeadTimeOutSwitchesLaterChecksToGetUntilTheNextParameters) {
    // The first HEAD is held back longer than the 1,000 ms the back-end waits, and only once. The
    // rule for any method comes after it and answers everything from then on, so a later HEAD
    // would succeed if one were sent.
    TScriptRule slow = Page("HEAD", "/t/", QByteArray());
    slow.Delay = 3;
    slow.Times = 1;
    server.AddRule(slow);
    server.AddRule(Page("*", "/t/", "<html><body><a href=\"f.txt\">f</a></body></html>"));
    server.AddRule(Page("*", "/t/f.txt", "text"));
    TdmCIShttp b;
    Configure(b, 1000);
    const auto items = List(b, "/t");
    EXPECT_TRUE(b.AvoidHead);
    EXPECT_EQ(items.count(QStringLiteral("f.txt")), 1u);
    // After the one time-out, the link is checked with a single GET and no HEAD.
    EXPECT_EQ(Count(QStringLiteral("HEAD"), QStringLiteral("/t/f.txt")), 0);
    EXPECT_EQ(Count(QStringLiteral("GET"), QStringLiteral("/t/f.txt")), 1);
    // Setting the parameters again clears AvoidHead, so one slow answer does not mark the site for
    // good.
    Configure(b);
    EXPECT_FALSE(b.AvoidHead);
}

TEST_F(WebSiteFake, ThePageLimitStopsParsingListedPages) {
    QByteArray index = "<html><body>";
    for (int i = 1; i <= 8; ++i) index += "<a href=\"p" + QByteArray::number(i) + ".html\">p</a>";
    server.AddRule(Page("*", "/L/", index + "</body></html>"));
    server.AddRule(Page("*", "/L/p.*", "<html><body>page</body></html>"));
    TTestProfile profile;
    // The limit counts the index page too. Five parsed pages are therefore the index and four of
    // the eight linked pages, which is why four GETs are expected below. All eight links are still
    // listed.
    profile.HTMLParseLimit = 5;
    TdmCIShttp b;
    TProfileWalker walker(&b, &profile);
    Configure(b);
    const auto items = List(b, "/L");
    EXPECT_EQ(items.size(), 8u);
    EXPECT_EQ(b.ParseCounter, 5);
    int pagesFetched = 0;
    // The index at "/L/" does not start with "/L/p", so it is not counted here.
    for (const TRecordedRequest& r : server.Requests())
        if (r.Method == u"GET" && r.Path.startsWith(QStringLiteral("/L/p"))) ++pagesFetched;
    EXPECT_EQ(pagesFetched, 4);
}

// A site's tree is listed to 63 levels below the base folder and to paths of 4,096 characters; a
// folder past either bound fails its listing with a message that names it, and asks nothing of
// the server.
TEST_F(WebSiteFake, TheTreeOfASiteIsBoundedInDepthAndInPathLength) {
    // Every path is answered, so a listing that fails does so because of the bounds and not
    // because a page is missing.
    server.AddRule(Page("*", ".*", "<html><body>nothing</body></html>"));
    struct TCase {
        QByteArray Folder;
        const char* Refusal;  // nullptr: listed
    };
    // Builds the path with a slash before each segment: "x" three times gives "/x/x/x".
    const auto repeated = [](const QByteArray& Segment, int Times) {
        QByteArray path;
        for (int i = 0; i < Times; ++i) path += '/' + Segment;
        return path;
    };
    // Each pair tests one bound while staying clear of the other. 64 levels of "x" make only 128
    // characters. Segments of 100 characters take 101 with their slash, so 40 of them make 4,040
    // characters and 41 make 4,141, at far fewer than 63 levels.
    const TCase cases[] = {
        {repeated("x", 63), nullptr},
        {repeated("x", 64), "The web site's tree goes 64 levels below the base folder: http://127.0.0.1:"},
        {repeated(QByteArray(100, 'y'), 40), nullptr},
        {repeated(QByteArray(100, 'y'), 41), "The web site's tree goes beyond paths of 4096 characters: http://127.0.0.1:"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Folder.size());
        TdmCIShttp b;
        Configure(b);
        b.FTPChangeDir(c.Folder);
        // Requests made by connecting or changing the folder are dropped here, so the check at the
        // end sees those of the listing alone.
        server.ClearRequests();
        std::string error;
        try {
            b.FTPListDirectory("", 0, true, false, false);
        } catch (const std::exception& e) {
            error = ExceptionMessage(e).toStdString();
        }
        if (!c.Refusal) {
            EXPECT_EQ(error, "");
            continue;
        }
        // rfind from position 0 tests for a prefix. The rest of the message holds the server's
        // port, which changes from run to run.
        EXPECT_EQ(error.rfind(c.Refusal, 0), 0u) << error;
        EXPECT_TRUE(server.Requests().empty());
    }
}

TEST_F(WebSiteFake, APageThatIsNotHTMLYieldsNothing) {
    // The text contains an href but no tag, so a search for links alone would find x.txt.
    server.AddRule(Page("*", "/n/", "plain text with a href=\"x.txt\" but no tags"));
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("run.log"));
    OpenTestRunLog(log);
    TdmCIShttp b;
    Configure(b);
    const auto items = List(b, "/n");
    // Closing the log returns its text, so this has to follow the listing whose message is looked
    // for.
    const QByteArray text = CloseTestRunLog(log);
    EXPECT_TRUE(items.empty());
    EXPECT_TRUE(text.contains("not an HTML file")) << text.constData();
}

TEST_F(WebSiteFake, ADownloadWhoseConnectionBreaksStartsAfresh) {
    QByteArray data;
    for (int i = 0; i < 4000; ++i) data += char('A' + i % 26);
    TScriptRule broken = Page("GET", "/d/f.bin", data);
    // The first answer breaks off after 1,000 of the 4,000 bytes. As the rule serves once, the
    // second request gets the whole file from the rule added after it.
    broken.ResetAfter = 1000;
    broken.Times = 1;
    server.AddRule(broken);
    server.AddRule(Page("GET", "/d/f.bin", data));
    TdmCIShttp b;
    Configure(b);
    QByteArray got;
    QBuffer dest(&got);
    dest.open(QIODevice::WriteOnly);
    b.FTPGet("/d/f.bin", dest, false);
    EXPECT_EQ(Count(QStringLiteral("GET"), QStringLiteral("/d/f.bin")), 2);
    // Had the second attempt been appended to the first, 5,000 bytes would have arrived. Equal
    // data means the partial bytes were discarded.
    EXPECT_EQ(got, data);
}

TEST_F(WebSiteFake, TheListProgressWindowCountsAndItsCancelButtonSkipsFirstThisFolderThenTheRest) {
    server.AddRule(Page("*", "/c/", "<html><body><a href=\"a.html\">a</a><a href=\"b.html\">b</a>"
                                    "<a href=\"sub/\">s</a></body></html>"));
    server.AddRule(Page("*", "/c/.*", "<html><body>page</body></html>"));
    TFListProgress window;
    // The progress window is registered globally, so it has to be taken out again before this
    // local object goes away.
    SetCurrentProgress(&window);
    EXPECT_EQ(GetCurrentListProgress(), &window);
    TdmCIShttp b;
    Configure(b);
    EXPECT_TRUE(window.lbServer.Shown);
    EXPECT_EQ(window.lbServer.Caption, QStringLiteral("127.0.0.1"));
    List(b, "/c");
    // Three pages are parsed, the index, a.html and b.html; "sub/" counts as a found folder
    // instead.
    EXPECT_EQ(window.lbParsed.Caption, QStringLiteral("3"));
    EXPECT_EQ(window.lbParsingFoundFolders.Caption, QStringLiteral("1"));
    EXPECT_EQ(window.CancelButtonCaption(), QStringLiteral("Skip This"));

    // First use: only this folder's parsing ends.
    window.SetCanceling(true);
    List(b, "/c");
    EXPECT_TRUE(b.SkipClickedOnce);
    EXPECT_FALSE(window.Canceling());
    EXPECT_FALSE(window.Skipping());
    EXPECT_EQ(window.CancelButtonCaption(), QStringLiteral("Skip Rest"));
    // Second use: property checks and parsing stop from now on.
    window.SetCanceling(true);
    List(b, "/c");
    // Unlike after the first click, Skipping() now stays set and holds for later folders as well.
    EXPECT_TRUE(window.Skipping());
    SetCurrentProgress(nullptr);
    EXPECT_EQ(GetCurrentListProgress(), nullptr);
}

TEST_F(WebSiteFake, LinksInUtf8AndLatin1ArriveAsTheirNamesAndAreFetchedByTheSiteOwnBytes) {
    // The second link uses a lone %E9 for "é", which is not valid UTF-8 and so has to be read as
    // Latin-1. The first uses UTF-8.
    server.AddRule(Page("*", "/u/", "<html><body><a href=\"caf%C3%A9%20%E6%97%A5%E6%9C%AC.txt\">u</a>"
                                    "<a href=\"r%E9sum%E9.txt\">l</a><a href=\"a%3Fb%3Dc.txt\">q</a></body></html>"));
    server.AddRule(Page("*", "/u/caf%C3%A9%20%E6%97%A5%E6%9C%AC\\.txt", "utf-8 bytes"));
    server.AddRule(Page("*", "/u/r%E9sum%E9\\.txt", "latin-1 bytes"));
    // The page writes "=" as %3D, but the request is expected with a plain "=". The "?" must stay
    // escaped, or it would start a query.
    server.AddRule(Page("*", "/u/a%3Fb=c\\.txt", "query-like"));
    TdmCIShttp lister;
    Configure(lister);
    const auto items = List(lister, "/u");
    std::set<QString> names;
    for (const auto& [name, item] : items) names.insert(name);
    EXPECT_EQ(names, (std::set<QString>{QStringLiteral(u"café 日本.txt"), QStringLiteral(u"résumé.txt"),
                                        QStringLiteral(u"a?b=c.txt")}));
    // The transfers of a run use back-ends of their own: they reach the same files by the names.
    TdmCIShttp fetcher;
    // This back-end has listed nothing itself, so it has only the decoded name to work from and
    // must still arrive at the bytes the site uses.
    Configure(fetcher);
    for (const auto& [name, body] : std::map<QString, QByteArray>{{QStringLiteral(u"café 日本.txt"), "utf-8 bytes"},
                                                                   {QStringLiteral(u"résumé.txt"), "latin-1 bytes"},
                                                                   {QStringLiteral(u"a?b=c.txt"), "query-like"}}) {
        QByteArray got;
        QBuffer dest(&got);
        dest.open(QIODevice::WriteOnly);
        EXPECT_NO_THROW(fetcher.FTPGet(("/u/" + name).toUtf8(), dest, false)) << name.toStdString();
        EXPECT_EQ(got, body) << name.toStdString();
    }
    // Exactly one GET for each file means that the listing fetched neither of them.
    EXPECT_EQ(Count(QStringLiteral("GET"), QStringLiteral("/u/r%E9sum%E9.txt")), 1);
    EXPECT_EQ(Count(QStringLiteral("GET"), QStringLiteral("/u/a%3Fb=c.txt")), 1);
}

// A folder whose index page cannot be had is no empty folder: its listing fails, so that a mirror
// never takes its files for deleted.
TEST_F(WebSiteFake, AFolderWhoseIndexCannotBeFetchedFailsItsListing) {
    for (const int status : {404, 403, 500}) {
        // Without this, the rule of the previous round would still answer for the same path.
        server.ClearRules();
        // The body is proper HTML in each round, so the status alone decides that the listing
        // fails.
        server.AddRule(Page("*", "/f/", "<html><body>none</body></html>", status));
        TdmCIShttp b;
        Configure(b);
        // Changing the folder has to succeed here; the failure is expected from the listing.
        b.FTPChangeDir("/f");
        try {
            b.FTPListDirectory("", 0, true, false, false);
            ADD_FAILURE() << status << ": listed " << b.FTPDirectoryListing()->Count() << " items";
        } catch (const EZQFTPNotFound& e) {
            // Each exception type is tied to its status: 404 must arrive as EZQFTPNotFound, 403
            // and 500 as EZQFTPProtocolReplyError. Any other exception leaves the loop and fails
            // the test.
            EXPECT_EQ(status, 404) << e.Message().toStdString();
        } catch (const EZQFTPProtocolReplyError& e) {
            EXPECT_NE(status, 404) << e.Message().toStdString();
        }
    }
}

// Sites without index pages still list what their other pages link to.
TEST_F(WebSiteFake, AFolderWithoutIndexPageListsWhatOtherPagesLinkTo) {
    server.AddRule(Page("*", "/s/", "<html><body><a href=\"docs/manual.html\">manual</a></body></html>"));
    // The folder's own index is refused, which by itself would fail the listing as in the test
    // above. Here the link on the upper page has already made the folder and its file known.
    server.AddRule(Page("*", "/s/docs/", "forbidden", 403));
    server.AddRule(Page("*", "/s/docs/manual.html", "<html><body>manual</body></html>"));
    TdmCIShttp b;
    Configure(b);
    const auto top = List(b, "/s");
    ASSERT_EQ(top.count(QStringLiteral("docs")), 1u);
    EXPECT_EQ(top.at(QStringLiteral("docs")).ItemType, ditDirectory);
    std::map<QString, TFTPListItem> docs;
    // The same back-end has to be used as for "/s", since that listing is where docs/manual.html
    // was learnt.
    ASSERT_NO_THROW(docs = List(b, "/s/docs"));
    EXPECT_EQ(docs.count(QStringLiteral("manual.html")), 1u);
}

TEST_F(WebSiteFake, TheBaseFolderIsAskedForWhenTheWalkerFirstGoesThere) {
    TFTPSettings settings;
    settings.FTPPort = server.Port();
    bool utc = false;
    {
        server.AddRule(Page("*", "/gone/", "missing", 404));
        TdmCIShttp b;
        b.FTPSetParameters("http://", "127.0.0.1", "", "", "/gone", 10000, settings, false, utc);
        b.FTPConnect(10000, true, true);
        // FTPConnect passes although the base folder is missing; the first change to that folder
        // is what asks the server.
        EXPECT_THROW(b.FTPChangeDir("/gone"), EZQFTPNotFound);
    }
    {
        server.AddRule(Page("*", "/here/", "<html><body></body></html>"));
        TdmCIShttp b;
        b.FTPSetParameters("http://", "127.0.0.1", "", "", "/here", 10000, settings, false, utc);
        b.FTPConnect(10000, true, true);
        EXPECT_NO_THROW(b.FTPChangeDir("/here"));
        EXPECT_NO_THROW(b.FTPChangeDir("/here/sub"));
        EXPECT_NO_THROW(b.FTPChangeDir("/here"));
        // Two visits to the base folder cost one HEAD, and the folder below it is entered without
        // asking.
        EXPECT_EQ(Count(QStringLiteral("HEAD"), QStringLiteral("/here/")), 1);
        EXPECT_EQ(Count(QStringLiteral("HEAD"), QStringLiteral("/here/sub/")), 0);
        // The walker clears the current folder when it asks whether a folder exists.
        b.FTPCurrentDir.clear();
        // With no current folder, even a folder below the base is checked on the server, and a
        // missing one throws.
        EXPECT_THROW(b.FTPChangeDir("/here/gone"), EZQFTPNotFound);
        EXPECT_EQ(Count(QStringLiteral("HEAD"), QStringLiteral("/here/gone/")), 1);
    }
    {
        // Nothing listens on the port: the side cannot be reached.
        TFTPSettings nowhere;
        nowhere.FTPPort = testservers::ClosedPort();
        TdmCIShttp b;
        b.FTPSetParameters("http://", "127.0.0.1", "", "", "", 10000, nowhere, false, utc);
        b.FTPConnect(10000, true, true);
        // An unreachable server gives a socket error, not EZQFTPNotFound, so it cannot be mistaken
        // for a missing folder.
        EXPECT_THROW(b.FTPChangeDir("/"), EZQFTPSocketError);
    }
}

TEST(WebSiteListProgress, CancelAbortsTheRunWithDialogsAllowedMeanwhile) {
    TFListProgress window;
    bool dialogsDuringAbort = true;
    int aborted = 0;
    window.AbortRun = [&] {
        ++aborted;
        dialogsDuringAbort = !NoDialogs;
    };
    // Dialogs are switched off first, so the test can see that the click allows them for the
    // length of AbortRun and switches them off again afterwards. The old value is restored at the
    // end.
    const bool saved = NoDialogs.exchange(true);
    window.CancelButtonClick();
    EXPECT_EQ(aborted, 1);
    EXPECT_TRUE(dialogsDuringAbort);
    EXPECT_TRUE(NoDialogs);
    EXPECT_TRUE(window.Canceling());
    NoDialogs = saved;
}

// Says yes to whatever is asked, in place of a user who accepts the certificate.
bool acceptCertificate(const QString&, bool, bool, int) { return true; }

// Lists /s of the TLS site, attended or not; the listed names.
QStringList ListTlsSite(TScriptHttpServer& Server, bool Unattended, QString* NotStarted) {
    // A new back-end for each call, so what one run accepted can reach the next only through the
    // stored settings.
    TdmCIShttp b;
    TRecordingWalker walker(&b);
    walker.Unattended = Unattended;
    TFTPSettings settings;
    bool utc = false;
    b.FTPSetParameters("https://", "127.0.0.1", "", "", "", 10000, settings, false, utc);
    b.FTPConnect(10000, true, true);
    b.FTPChangeDir("/s");
    QStringList names;
    // A failure is returned as a single entry starting with "exception: ", so callers compare one
    // list for success and refusal alike.
    try {
        b.FTPListDirectory("", 0, true, false, false);
        for (const TFTPListItem& item : b.FTPDirectoryListing()->Items) names << item.FileName;
    } catch (const std::exception& e) {
        names << QStringLiteral("exception: ") + ExceptionMessage(e);
    }
    // Callers that do not need the message pass nullptr.
    if (NotStarted) *NotStarted = walker.NotStartedMsg;
    (void)Server;
    return names;
}

// Three runs build on each other: an unattended one is refused, an attended one accepts the
// certificate, and an unattended one then passes.
TEST(WebSiteTls, ASelfSignedSiteStopsUnattendedUntilAnAttendedRunAcceptsIt) {
    QTemporaryDir dir;
    UseTestSettings(dir);
    ClearKnownSSLServers();
    const TDecisionCallback saved = DecisionCallback;
    TScriptHttpServer server(true);
    server.AddRule(Page("*", "/s/", "<html><body><a href=\"a.txt\">a</a></body></html>"));
    server.AddRule(Page("*", "/s/a.txt", "secret"));
    const int savedPort = WebHttpsPort;
    // For https the port in the settings is ignored, so the script server can be reached only by
    // changing this global. It is put back at the end.
    WebHttpsPort = server.Port();
    const QString refused = QStringLiteral("ERROR: SSL Server unknown - run manually to verify server");

    QString notStarted;
    EXPECT_EQ(ListTlsSite(server, true, &notStarted), QStringList{QStringLiteral("exception: ") + refused});
    EXPECT_EQ(notStarted, refused);
    // The refused run must leave nothing behind, or the last run would prove nothing.
    EXPECT_TRUE(ReadSetting(QStringLiteral("KnownSSLServers"), QStringLiteral("Main")).isEmpty());

    DecisionCallback = &acceptCertificate;
    EXPECT_EQ(ListTlsSite(server, false, nullptr), QStringList{QStringLiteral("a.txt")});
    DecisionCallback = saved;
    // The fingerprint is compared without regard to case, as hexadecimal digits may be written
    // either way.
    EXPECT_TRUE(ReadSetting(QStringLiteral("KnownSSLServers"), QStringLiteral("Main"))
                    .contains(server.Fingerprint(), Qt::CaseInsensitive));

    // The callback has been put back by now, so only the stored fingerprint can let this
    // unattended run through.
    EXPECT_EQ(ListTlsSite(server, true, nullptr), QStringList{QStringLiteral("a.txt")});

    WebHttpsPort = savedPort;
    ClearKnownSSLServers();
    DropTestSettings();
}

}  // namespace
