// The Google Docs back-end against the in-process fake service: the account login with its
// retries and captcha step, the root listing's paths, native documents and duplicates, resumable
// uploads in 1 MiB chunks, documents updated in place or replaced (never lost when the new upload
// fails), exports and downloads that start afresh when retried.
#include "backends/google/google_backend.h"
#include "backends/google/google_feed.h"
#include "foundation/generic_texts.h"
#include "foundation/question_host.h"
#include "prep/prep_test_profile.h"
#include "prep/sync_results.h"
#include "profile/deletion_log.h"
#include "servers/fake_google_server.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace {

using testservers::TFakeGoogleServer;

// Turns the outcome of a call into one string, so a test can compare it whether the call raised or
// not. The marker text keeps a normal return apart from an exception whose message is empty.
// Exceptions of other types than Exception pass through; inside the std::thread of the captcha
// test such an escape would end the process.
QString MessageOf(const std::function<void()>& Call) {
    try {
        Call();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QStringLiteral("<nothing raised>");
}

// gtest builds a new fixture object for each test, so prep, backend and waits start fresh while
// the server is shared. The usual order in a test is: fill the server, Open(), List(), then Get()
// or Put(), because the listing is what teaches the back-end which paths exist.
class GoogleFake : public ::testing::Test {
protected:
    // The server lives as long as the suite, so documents, scripted answers and logged requests
    // would leak from one test into the next if SetUp did not clear them.
    static void SetUpTestSuite() { server = new TFakeGoogleServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        // A failed ASSERT in SetUp makes gtest skip the test body, so no test runs against a
        // server that did not start.
        ASSERT_TRUE(server->Ready());
        server->Clear();
        // Logins and feeds go to the same fake host. These are globals, set again before each
        // test.
        GoogleDocsFeedHost = GoogleAccountsHost = server->Host();
        GoogleCertificateBundle = server->CertificateFile();
        prep.SR = std::make_unique<tSyncResults>();
        prep.RunningUnattended = true;
    }
    // Members are destroyed in reverse order of declaration, so without this reset waits would be
    // gone before the back-end whose RetryWait lambda appends to it.
    void TearDown() override { backend.reset(); }

    // A back-end of the run, configured; connected unless told otherwise.
    TdmGoogle& Open(int32_t Flags = 0, bool Connect = true) {
        // A second Open() in one test replaces the back-end but keeps prep, and with it a login
        // token already stored there.
        backend = std::make_unique<TdmGoogle>(&prep);
        // Records the argument of each retry wait instead of sleeping. Two failures followed by a
        // success leave {0, 1} in waits, so its size is the number of retries.
        backend->RetryWait = [this](int n) { waits.append(n); };
        TFTPSettings settings;
        settings.FTPFlags = Flags;
        bool forceUtc = false;
        backend->FTPSetParameters("", "", "a@b.c", "secret", "", 20000, settings, false, forceUtc);
        // forceUtc goes in as false and must come back true through the reference. This is an
        // EXPECT because the fatal ASSERT macros need a function returning void.
        EXPECT_TRUE(forceUtc);
        if (Connect) backend->FTPConnect(20000, true, true);
        return *backend;
    }
    // Lists the directory and returns the items by path. Two items with the same path collapse
    // into one map entry, so the tests on duplicates also check Count() on the back-end's own
    // listing.
    std::map<QString, TFTPListItem> List() {
        backend->FTPListDirectory("", 0, true, false, false);
        std::map<QString, TFTPListItem> items;
        for (const TFTPListItem& item : backend->FTPDirectoryListing()->Items) items[item.FileName] = item;
        return items;
    }
    // Downloads into memory. Whatever FTPGet raises reaches the caller, which is how MessageOf
    // sees the failures.
    QByteArray Get(const QByteArray& Path) {
        QByteArray data;
        QBuffer dest(&data);
        dest.open(QIODevice::WriteOnly);
        backend->FTPGet(Path, dest, false);
        return data;
    }
    // Uploads from memory. QBuffer wants a pointer to a non-const array, hence the copy. The size
    // is passed separately from the source, and the 10 GB test relies on that.
    void Put(const QByteArray& Path, const QByteArray& Data) {
        QByteArray copy = Data;
        QBuffer source(&copy);
        source.open(QIODevice::ReadOnly);
        backend->FTPPut(source, nullptr, nullptr, Path, Data.size(), 0, nullptr);
    }

    static TFakeGoogleServer* server;
    // Declared before backend because the back-end holds a pointer to it and must be destroyed
    // first.
    TTestPrep prep;
    std::unique_ptr<TdmGoogle> backend;
    QList<int> waits;
};
TFakeGoogleServer* GoogleFake::server = nullptr;

// ---- Login

TEST(GoogleLogin, SourceTagDropsBlanksAndBrackets) {
    // Blanks and brackets vanish, a hyphen becomes an underscore and the dot stays: "6.1-rc (build
    // 5)" gives "6.1_rc_build5".
    const std::pair<const char*, const char*> cases[] = {
        {"6 Beta 72", "6Beta72"}, {"6.1-rc (build 5)", "6.1_rc_build5"}, {"7", "7"}};
    for (const auto& [version, tag] : cases) EXPECT_EQ(TdmGoogle::SourceTag(QString::fromLatin1(version)), QString::fromLatin1(tag));
}

TEST_F(GoogleFake, LoginSendsTheFormAndKeepsTheTokenForTheRun) {
    const QString oldVersion = ProgramVersionText();
    // The version text is global and is read during the login inside Open(), so it can be put back
    // as soon as Open() returns.
    SetProgramVersionText(QStringLiteral("6 Beta 72"));
    Open();
    SetProgramVersionText(oldVersion);
    // The token is kept in prep, not in the back-end, which is what lets another back-end of the
    // same run use it.
    EXPECT_EQ(prep.FTPAuth, TFakeGoogleServer::TokenFor(QStringLiteral("writely")).toUtf8());
    const auto logins = server->RequestsTo(QStringLiteral("POST"), QStringLiteral("/accounts/ClientLogin"));
    ASSERT_EQ(logins.size(), 1);
    const QByteArray body = logins[0].Body;
    EXPECT_TRUE(body.startsWith("accountType=HOSTED_OR_GOOGLE&Email=a%40b.c&Passwd=secret")) << body.toStdString();
    EXPECT_TRUE(body.contains("&service=writely")) << body.toStdString();
    // The form ends with the source field, whose last part is the version tag made from "6 Beta
    // 72".
    EXPECT_TRUE(body.endsWith("-6Beta72")) << body.toStdString();
    EXPECT_TRUE(logins[0].Tls);
    // A second back-end of the same run reuses the token.
    TdmGoogle second(&prep);
    second.FTPConnect(20000, true, false);
    // The log was not cleared, so a count of 1 still means the first login alone.
    EXPECT_EQ(server->RequestsTo(QStringLiteral("POST"), QStringLiteral("/accounts/ClientLogin")).size(), 1);
}

// A 403 ends the login at once. A 503 is retried: two busy answers and then a success make three
// requests. A 200 whose body has no Auth line is reported as a problem and is not retried either.
TEST_F(GoogleFake, LoginRefusalsEndOrRetryByTheirStatus) {
    struct TCase {
        int Status;
        const char* Body;
        // How many logins get the scripted answer before the fake answers normally again.
        int Times;
        const char* Expected;  // prefix; "" when the login succeeds in the end
        int Requests;
    };
    const TCase cases[] = {
        {403, "Error=BadAuthentication", 1, "Google Authentication Error (403): Error=BadAuthentication", 1},
        {503, "busy", 2, "", 3},
        {200, "SID=x\nLSID=y\n", 1, "Google Authentication Problem", 1},
    };
    for (const TCase& c : cases) {
        server->Clear();
        waits.clear();
        // Without this, the token won in the 503 case would be reused in the next one and no login
        // would be sent.
        prep.FTPAuth.clear();
        server->ScriptLogin(c.Status, c.Body, c.Times);
        Open(0, false);
        const QString message = MessageOf([&] { backend->FTPConnect(20000, true, true); });
        if (*c.Expected) EXPECT_TRUE(message.startsWith(QString::fromLatin1(c.Expected))) << message.toStdString();
        else EXPECT_EQ(message, QStringLiteral("<nothing raised>"));
        EXPECT_EQ(server->RequestsTo(QStringLiteral("POST"), QStringLiteral("/accounts/ClientLogin")).size(), c.Requests)
            << c.Status;
        // The first attempt is not a retry, so there is one wait fewer than there are requests.
        EXPECT_EQ(waits.size(), c.Requests - 1) << c.Status;
    }
}

// Stands in for a user who solves the captcha: it keeps the picture it was given and returns true
// with a fixed answer, where the plain windowless host counts as a cancelled dialog.
class TCaptchaHost : public TWindowlessQuestionHost {
public:
    bool TFGoogleCaptcha(const QByteArray& Image, QString& Answer) override {
        Shown = Image;
        Answer = QStringLiteral("xyzzy");
        return true;
    }
    QByteArray Shown;
};

// One back-end, opened without connecting, goes through three situations: a background thread, a
// dialog that is cancelled and a dialog that is answered. A scripted login answer is used up by
// one request, so it is scripted anew for each.
TEST_F(GoogleFake, CaptchaIsAskedOnTheGuiThreadOnly) {
    const QByteArray captcha = "Error=CaptchaRequired\nCaptchaToken=T0K\nCaptchaUrl=Captcha?ctoken=T0K\n";
    Open(0, false);

    // Off the GUI thread.
    server->ScriptLogin(403, captcha);
    QString background;
    // join() comes before background is read, so the two threads never touch it at the same time.
    std::thread([&] { background = MessageOf([&] { backend->GetAuthFor("writely"); }); }).join();
    EXPECT_EQ(background, QStringLiteral("Cannot show captcha in background task - please run in foreground"));

    // On the GUI thread without windows: the picture comes over http, the dialog counts as cancelled.
    server->ClearRequests();
    server->ScriptLogin(403, captcha);
    EXPECT_EQ(MessageOf([&] { backend->GetAuthFor("writely"); }), QStringLiteral("Captcha dialog canceled"));
    const auto pictures = server->RequestsTo(QStringLiteral("GET"), QStringLiteral("/accounts/Captcha?ctoken=T0K"));
    ASSERT_EQ(pictures.size(), 1);
    EXPECT_FALSE(pictures[0].Tls);

    // Answered: the login is sent again with the captcha fields, which is no retry.
    TCaptchaHost host;
    // The host is a local object registered globally, so it must be unregistered before it goes
    // out of scope. EXPECT_NO_THROW below lets the test reach that line even when the login
    // raises.
    SetQuestionHost(&host);
    server->ClearRequests();
    server->ScriptLogin(403, captcha);
    waits.clear();
    QByteArray token;
    EXPECT_NO_THROW(token = backend->GetAuthFor("writely"));
    SetQuestionHost(nullptr);
    EXPECT_EQ(token, TFakeGoogleServer::TokenFor(QStringLiteral("writely")).toUtf8());
    EXPECT_EQ(host.Shown, server->CaptchaImage);
    const auto logins = server->RequestsTo(QStringLiteral("POST"), QStringLiteral("/accounts/ClientLogin"));
    ASSERT_EQ(logins.size(), 2);
    // The token comes from the CaptchaToken line of the refused login and the answer from the
    // host. Both are appended to the form that was sent before.
    EXPECT_TRUE(logins[1].Body.endsWith("&logintoken=T0K&logincaptcha=xyzzy")) << logins[1].Body.toStdString();
    EXPECT_TRUE(waits.isEmpty());
}

// ---- Listing

TEST_F(GoogleFake, RootListingBuildsPathsAndNamesNativeDocuments) {
    const QString a = server->AddFolder(QStringLiteral("A"));
    const QString b = server->AddFolder(QStringLiteral("B"), {a});
    const QString c = server->AddFolder(QStringLiteral("C"));
    server->Add(QStringLiteral("file"), QStringLiteral("name"), "deep", {b});
    server->Add(QStringLiteral("spreadsheet"), QStringLiteral("Budget"), "sheet");
    server->Add(QStringLiteral("spreadsheet"), QStringLiteral("Plan.xls"), "sheet");
    server->Add(QStringLiteral("file"), QStringLiteral("two.txt"), "22", {a, c});
    // Seven entries at three a page need three pages (3 + 3 + 1), so the listing is complete only
    // if the next links are followed.
    server->PageSize = 3;
    Open();
    const auto items = List();
    QStringList names;
    for (const auto& [name, item] : items) names << name;
    EXPECT_EQ(names, (QStringList{"A", "A/B", "A/B/name", "A/two.txt", "Budget.xls", "C", "C/two.txt", "Plan.xls"}));
    EXPECT_EQ(items.at("A/B/name").Size, 4);
    // The native spreadsheet is listed with -1 in place of a size, while the plain file above
    // shows its four bytes.
    EXPECT_EQ(items.at("Budget.xls").Size, -1);
    EXPECT_EQ(items.at("A/B").ItemType, ditDirectory);
    EXPECT_EQ(items.at("A/B/name").ModifiedDate, GoogleUpdatedTime(QStringLiteral("2012-03-04T05:06:07.000Z")));
    EXPECT_TRUE(backend->RecursiveListingDetected);
    // Paged by 'next' links.
    EXPECT_GE(server->RequestsTo(QStringLiteral("GET"), QStringLiteral("/feeds/default/private/full")).size(), 3);
    // Both paths of the shared file must lead to the same content.
    EXPECT_EQ(Get("A/two.txt"), QByteArray("22"));
    EXPECT_EQ(Get("C/two.txt"), QByteArray("22"));
    EXPECT_EQ(Get("A/B/name"), QByteArray("deep"));
}

TEST_F(GoogleFake, AParentChainThatLoopsEnds) {
    const QString x = server->AddFolder(QStringLiteral("X"));
    const QString y = server->AddFolder(QStringLiteral("Y"), {x});
    // Y needs the id of X to be created, so the loop can be closed only afterwards. Following
    // parents upwards from f would then go Y, X, Y, X without end.
    server->SetParents(x, {y});
    server->Add(QStringLiteral("file"), QStringLiteral("f"), "f", {y});
    Open();
    const auto items = List();
    EXPECT_EQ(items.size(), 3u);
    // Bounds the depth of the paths without fixing where exactly the loop is cut.
    for (const auto& [name, item] : items) EXPECT_LE(name.count(u'/'), 3) << name.toStdString();
}

TEST_F(GoogleFake, ListingRetriesA503AndNotA404) {
    server->Add(QStringLiteral("file"), QStringLiteral("a.txt"), "a");
    Open();
    // The fields are method, target, status, body and number of times. The question mark keeps the
    // rule to the full listing; the folder listing has /-/folder before it.
    server->Script({QStringLiteral("GET"), QStringLiteral("/feeds/default/private/full?"), 503, "busy", 2, {}});
    EXPECT_EQ(List().size(), 1u);
    EXPECT_EQ(waits, (QList<int>{0, 1}));

    waits.clear();
    // Drops the login and the first listing from the log, so the count below covers the refused
    // listing alone.
    server->ClearRequests();
    // Scripted five times, so a wrong retry would meet another 404 and show up in the request
    // count.
    server->Script({QStringLiteral("GET"), QStringLiteral("/feeds/default/private/full?"), 404, "gone", 5, {}});
    EXPECT_EQ(MessageOf([&] { List(); }), QStringLiteral("Could not get listing from Google (404)"));
    EXPECT_EQ(server->Requests().size(), 1);
    EXPECT_TRUE(waits.isEmpty());
}

TEST_F(GoogleFake, DuplicatesAreDeletedOlderFirstAndLeaveTheListing) {
    const QString older = server->Add(QStringLiteral("file"), QStringLiteral("dup.txt"), "old", {},
                                      QDateTime(QDate(2011, 1, 1), QTime(0, 0), Qt::UTC));
    const QString newer = server->Add(QStringLiteral("file"), QStringLiteral("dup.txt"), "new", {},
                                      QDateTime(QDate(2013, 1, 1), QTime(0, 0), Qt::UTC));
    // With this flag the listing itself deletes the older duplicate; the next test passes 0 and
    // both documents stay.
    Open(0x4000);
    const auto items = List();
    EXPECT_EQ(items.size(), 1u);
    ASSERT_EQ(backend->FTPDirectoryListing()->Count(), 1);
    const auto deletes = server->RequestsTo(QStringLiteral("DELETE"), QStringLiteral("/feeds/default/private/full/"));
    ASSERT_EQ(deletes.size(), 1);
    // section(':', 1) takes the part of the id after the kind, so the check does not depend on how
    // the colon is escaped in the target.
    EXPECT_TRUE(deletes[0].Target.endsWith(older.section(u':', 1))) << deletes[0].Target.toStdString();
    // In HTTP an If-Match of * accepts whatever version the server currently holds.
    EXPECT_EQ(deletes[0].Header(QStringLiteral("If-Match")), QStringLiteral("*"));
    EXPECT_FALSE(server->Resource(older));
    EXPECT_TRUE(server->Resource(newer));
    // The path must now lead to the survivor. Had it kept the older id, this download would ask
    // for a deleted document.
    EXPECT_EQ(Get("dup.txt"), QByteArray("new"));
    // A mirror that deletes the path now deletes the survivor knowingly, never by mistake.
    EXPECT_EQ(backend->GetResourceIdFor("dup.txt", true, true), newer.toUtf8());
}

TEST_F(GoogleFake, DuplicatesWithoutDeletionStayOnBothSides) {
    server->Add(QStringLiteral("file"), QStringLiteral("dup.txt"), "1");
    // Differs from the first name in case alone. Both remain in the listing.
    server->Add(QStringLiteral("file"), QStringLiteral("DUP.txt"), "2");
    Open();
    EXPECT_EQ(backend->FTPDirectoryListing() ? 0 : 0, 0);
    List();
    EXPECT_EQ(backend->FTPDirectoryListing()->Count(), 2);
    EXPECT_TRUE(server->RequestsTo(QStringLiteral("DELETE"), QString()).isEmpty());
    EXPECT_EQ(server->Resources().size(), 2);
}

// ---- Uploads

TEST_F(GoogleFake, UploadsInChunksOfOneMebibyte) {
    Open();
    List();
    // 2621440 bytes are two and a half MiB: two full chunks of 1048576 bytes and a last one of
    // 524288.
    QByteArray data(2621440, 'x');
    for (int i = 0; i < data.size(); i += 4096) data[i] = char(i / 4096);
    Put("/big.bin", data);
    const auto sessions = server->RequestsTo(QStringLiteral("POST"), QStringLiteral("/feeds/upload/create-session/"));
    ASSERT_EQ(sessions.size(), 1);
    // Without conversion the service keeps the bytes as a plain file, unlike the Report.doc upload
    // further down.
    EXPECT_TRUE(sessions[0].Target.endsWith(QStringLiteral("?convert=false")));
    EXPECT_EQ(sessions[0].Header(QStringLiteral("X-Upload-Content-Length")), QStringLiteral("2621440"));
    const auto chunks = server->RequestsTo(QStringLiteral("PUT"), QStringLiteral("/upload/session/"));
    ASSERT_EQ(chunks.size(), 3);
    // Both ends of a Content-Range are inclusive, so the first chunk ends at 1048575 and the last
    // at the total minus one.
    EXPECT_EQ(chunks[0].Header(QStringLiteral("Content-Range")), QStringLiteral("bytes 0-1048575/2621440"));
    EXPECT_EQ(chunks[1].Header(QStringLiteral("Content-Range")), QStringLiteral("bytes 1048576-2097151/2621440"));
    EXPECT_EQ(chunks[2].Header(QStringLiteral("Content-Range")), QStringLiteral("bytes 2097152-2621439/2621440"));
    // A new file has no earlier version to match, so the header is left out.
    EXPECT_FALSE(chunks[0].HasHeader(QStringLiteral("If-Match")));
    const auto stored = server->Titled(QStringLiteral("big.bin"));
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].Data, data);
    // In the root no second request adds it to a folder.
    EXPECT_TRUE(server->RequestsTo(QStringLiteral("POST"), QStringLiteral("/contents")).isEmpty());
    // There was no new listing after the upload, so the back-end must have recorded the new path
    // itself.
    EXPECT_EQ(Get("big.bin"), data);
}

// A Content-Range names a first and a last byte, which zero bytes do not have. One request must
// still be sent, or the document would not be created.
TEST_F(GoogleFake, AnEmptyFileIsOneChunkWithoutRange) {
    Open();
    List();
    Put("/empty.txt", QByteArray());
    const auto chunks = server->RequestsTo(QStringLiteral("PUT"), QStringLiteral("/upload/session/"));
    ASSERT_EQ(chunks.size(), 1);
    EXPECT_FALSE(chunks[0].HasHeader(QStringLiteral("Content-Range")));
    ASSERT_EQ(server->Titled(QStringLiteral("empty.txt")).size(), 1);
}

TEST_F(GoogleFake, MoreThanTenGibibytesIsRefusedBeforeAnyRequest) {
    Open();
    // Open() has logged in, and that request must not count here.
    server->ClearRequests();
    QByteArray small("abc");
    QBuffer source(&small);
    source.open(QIODevice::ReadOnly);
    // One byte more than 10 GiB (10737418240). The declared size alone decides, since the source
    // holds just three bytes.
    EXPECT_EQ(MessageOf([&] { backend->FTPPut(source, nullptr, nullptr, "/huge.bin", 10737418241LL, 0, nullptr); }),
              QStringLiteral("Files must be no larger than 10 GB for Google"));
    EXPECT_TRUE(server->Requests().isEmpty());
}

TEST_F(GoogleFake, ANewFileInAFolderIsCreatedInTheRootThenAddedToTheFolder) {
    const QString folder = server->AddFolder(QStringLiteral("F"));
    Open();
    List();
    // The relative name given to Put() below is resolved against this directory.
    backend->FTPChangeDir("/F");
    Put("new.txt", "fresh");
    const auto adds = server->RequestsTo(QStringLiteral("POST"), QStringLiteral("/contents"));
    ASSERT_EQ(adds.size(), 1);
    const auto stored = server->Titled(QStringLiteral("new.txt"));
    ASSERT_EQ(stored.size(), 1);
    EXPECT_TRUE(adds[0].Target.contains(QUrl::toPercentEncoding(folder, ":")) || adds[0].Target.contains(folder));
    // The request that adds the file to the folder names the document by its full URL in the id
    // element.
    EXPECT_TRUE(adds[0].Body.contains("<id>https://" + server->Host().toUtf8() + "/feeds/default/private/full/"))
        << adds[0].Body.toStdString();
    // In the end the folder is the document's sole parent.
    EXPECT_EQ(stored[0].Parents, QStringList{folder});
    EXPECT_EQ(Get("new.txt"), QByteArray("fresh"));
}

TEST_F(GoogleFake, ASpreadsheetIsUpdatedInPlace) {
    const QString sheet = server->Add(QStringLiteral("spreadsheet"), QStringLiteral("Budget"), "old sheet");
    Open();
    ASSERT_EQ(List().count(QStringLiteral("Budget.xls")), 1u);
    Put("/Budget.xls", "new sheet");
    // An update opens its session with PUT, where a new document uses POST.
    const auto sessions = server->RequestsTo(QStringLiteral("PUT"), QStringLiteral("/feeds/upload/create-session/"));
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_EQ(sessions[0].Header(QStringLiteral("If-Match")), QStringLiteral("*"));
    ASSERT_TRUE(server->Resource(sheet));
    EXPECT_EQ(server->Resource(sheet)->Data, QByteArray("new sheet"));
    // The id is still there and no second document exists, so the content was changed and not
    // replaced.
    EXPECT_EQ(server->Resources().size(), 1);
}

// The stored item is a plain file and the new one a converted document, so it is replaced: the
// upload comes first and the old file is deleted only once that has worked. The opposite order
// would lose the report whenever the upload fails.
TEST_F(GoogleFake, AFileOverwrittenByAConvertedDocumentIsReplacedAndKeptWhenTheUploadFails) {
    const QString old = server->Add(QStringLiteral("file"), QStringLiteral("Report.doc"), "old report");
    Open();
    ASSERT_EQ(List().count(QStringLiteral("Report.doc")), 1u);

    // The new upload fails: the old document is still there.
    server->Script({QStringLiteral("POST"), QStringLiteral("/feeds/upload/create-session/"), 403,
                    "<errors><error><internalReason>Rate limit exceeded</internalReason></error></errors>", 1, {}});
    EXPECT_EQ(MessageOf([&] { Put("/Report.doc", "new report"); }),
              QStringLiteral("Error uploading to Google storage (403): document rejected - your Google account may "
                             "only allow uploading converted documents"));
    EXPECT_TRUE(server->Resource(old));
    EXPECT_TRUE(server->RequestsTo(QStringLiteral("DELETE"), QString()).isEmpty());

    // It works: the new document replaces the old one, and the path names the new one.
    Put("/Report.doc", "new report");
    EXPECT_FALSE(server->Resource(old));
    // The converted document is stored without its extension; "Report.doc" gets the title
    // "Report".
    const auto docs = server->Titled(QStringLiteral("Report"));
    ASSERT_EQ(docs.size(), 1);
    EXPECT_EQ(docs[0].Kind, QStringLiteral("document"));
    EXPECT_EQ(docs[0].Data, QByteArray("new report"));
    // The path must be moved to the new id, or a later delete or update would aim at the document
    // just removed.
    EXPECT_EQ(backend->GetResourceIdFor("/Report.doc", false, true), docs[0].ResId().toUtf8());
}

// ---- Downloads

TEST_F(GoogleFake, NativeDocumentsAreExportedAndSpreadsheetsLogInFirst) {
    server->Add(QStringLiteral("presentation"), QStringLiteral("Slides"), "slides");
    server->Add(QStringLiteral("spreadsheet"), QStringLiteral("Sheet"), "cells");
    Open();
    List();
    EXPECT_EQ(Get("Slides.ppt"), QByteArray("slides"));
    const auto exports = server->RequestsTo(QStringLiteral("GET"), QStringLiteral("/feeds/download/presentations/"));
    ASSERT_EQ(exports.size(), 1);
    EXPECT_TRUE(exports[0].Target.endsWith(QStringLiteral("&exportFormat=ppt"))) << exports[0].Target.toStdString();

    // The next two requests are checked by position, so the log has to start empty.
    server->ClearRequests();
    EXPECT_EQ(Get("Sheet.xls"), QByteArray("cells"));
    const auto requests = server->Requests();
    ASSERT_EQ(requests.size(), 2);
    // Spreadsheets need a token for another service. The first such download therefore logs in for
    // wise and then sends that token, while the presentation above was fetched without this step.
    EXPECT_TRUE(requests[0].Body.contains("&service=wise"));
    EXPECT_TRUE(requests[1].Target.endsWith(QStringLiteral("&exportFormat=xls")));
    EXPECT_EQ(requests[1].Header(QStringLiteral("Authorization")),
              QStringLiteral("GoogleLogin auth=") + TFakeGoogleServer::TokenFor(QStringLiteral("wise")));
    // Kept apart from FTPAuth, which still holds the token for writely.
    EXPECT_EQ(prep.FTPAuth2, TFakeGoogleServer::TokenFor(QStringLiteral("wise")).toUtf8());
}

TEST_F(GoogleFake, ADownloadRetriedAfterALoginFailureHoldsTheContentOnce) {
    server->Add(QStringLiteral("spreadsheet"), QStringLiteral("S"), "the cells");
    Open();
    List();
    // Scripted after Open(), so it hits the second login, which the spreadsheet download makes.
    server->ScriptLogin(503, "busy");
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("S.xls"));
    {
        // The old file has 29 bytes and the new content 9. If the download did not truncate it, 20
        // stale bytes would stay at the end. The block closes the file before the download opens
        // it.
        QFile before(local);
        ASSERT_TRUE(before.open(QIODevice::WriteOnly));
        before.write("left over from an earlier try");
    }
    backend->FTPGet("S.xls", local, true, false);
    // One busy answer means one retry.
    EXPECT_EQ(waits.size(), 1);
    QFile f(local);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("the cells"));
}

TEST_F(GoogleFake, ADownloadRefusedByTheServerIsReportedWithItsStatus) {
    server->Add(QStringLiteral("file"), QStringLiteral("d.txt"), "the content");
    Open();
    List();
    // Scripted once, and the error is still raised: a 503 on a download is not retried, unlike one
    // on a listing or a login. The second Get() shows that the back-end stays usable.
    server->Script({QStringLiteral("GET"), QStringLiteral("/download/"), 503, "busy", 1, {}});
    EXPECT_EQ(MessageOf([&] { Get("d.txt"); }), QStringLiteral("Error 503 downloading from Google"));
    EXPECT_EQ(Get("d.txt"), QByteArray("the content"));
}

TEST_F(GoogleFake, AnAbortStopsTheNextRequestAndIsNotRetried) {
    Open();
    List();
    server->ClearRequests();
    // The abort comes before the upload, so Put() must raise before it sends anything, and a
    // cancellation must not be taken for a failure worth a retry.
    backend->FTPAbort();
    EXPECT_EQ(MessageOf([&] { Put("/late.txt", "late"); }), txtOperationCanceled());
    EXPECT_TRUE(server->Requests().isEmpty());
    EXPECT_TRUE(waits.isEmpty());

    // The read-abort hook answers the progress dialog's Cancel button.
    const THttpReadAbortHook hook = HttpReadAbortHook.load();
    // Fatal, because the lines below call through the pointer.
    ASSERT_NE(hook, nullptr);
    EXPECT_FALSE(hook());
    FProgress()->SetCanceling(true);
    EXPECT_TRUE(hook());
    // The progress object outlives this test, and a flag left set would make the hook cancel later
    // reads.
    FProgress()->SetCanceling(false);
}

TEST_F(GoogleFake, UnknownPathsAndFoldersRaise) {
    Open();
    List();
    // The message shows the path from the root: the relative name nothing.txt is looked up as
    // /nothing.txt.
    EXPECT_EQ(MessageOf([&] { Get("nothing.txt"); }), QStringLiteral("URL unknown for /nothing.txt"));
    EXPECT_EQ(MessageOf([&] { backend->FTPDelete("nothing.txt"); }), QStringLiteral("Resource ID unknown for /nothing.txt"));
    EXPECT_EQ(MessageOf([&] { backend->FTPChangeDir("/nowhere"); }), QStringLiteral("Folder does not exist: /nowhere"));
}

// There is no List() here. The back-end fetches the folders by itself when it meets a path it does
// not know, and one request is enough.
TEST_F(GoogleFake, EnteringAnUnlistedFolderListsTheRootsFoldersFirst) {
    server->AddFolder(QStringLiteral("Docs"));
    Open();
    backend->FTPChangeDir("/Docs");
    EXPECT_EQ(backend->FTPRetrieveCurrentDir(), QByteArray("/Docs"));
    const auto lists = server->RequestsTo(QStringLiteral("GET"), QStringLiteral("/feeds/default/private/full/-/folder?"));
    EXPECT_EQ(lists.size(), 1);
}

}  // namespace
