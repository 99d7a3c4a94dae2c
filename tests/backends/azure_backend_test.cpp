// The Azure blob back-end against azurite (created containers, single and block uploads, names,
// times) and against scripted replies (what goes over the wire, retries, a copy without a blob).
#include "backends/azure/azure_backend.h"
#include "backends/fake_backend.h"
#include "servers/azurite_server.h"
#include "servers/http_script_server.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QUrl>
#include <gtest/gtest.h>

using testservers::TAzuriteServer;
using testservers::TScriptHttpServer;
using testservers::TScriptRule;

namespace {

// Drives TdmAzure through its FTP-style calls and checks the outcome from the other side.
// AzureBackendBase builds a configured backend with a recording walker and offers Put, Get and
// List. Tests on Azurite then query the emulator directly, so a name the client misreads the same
// way both ways still shows up; tests on AzureScripted queue replies and inspect the recorded
// requests. Both servers are shared between tests: the emulator keeps its containers, so each test
// uses its own container name, while the scripted server is cleared before each test.
// Three-argument setup differs only in the endpoint, host URL and TLS tests.
TAzuriteServer& AzureStore() { return testservers::SharedAzurite(); }

// Shifts the 1970 epoch to 1601 in milliseconds, then scales to 100-nanosecond units: 1970-01-01
// gives 116444736000000000.
TFileTime FileTimeOf(const QDateTime& utc) { return (utc.toMSecsSinceEpoch() + 11644473600000LL) * 10000; }

// Day 25569 is 1970-01-01, so 25569.5 becomes 43200000 ms, noon of that day. The added 0.5 rounds
// to the nearest millisecond; plain truncation could land one short, as a day fraction is rarely
// exact in a double.
QDateTime UtcOf(TDateTime t) {
    return QDateTime::fromMSecsSinceEpoch(qint64((t - 25569.0) * 86400000.0 + 0.5), Qt::UTC);
}

// Turns a thrown exception into its message so tests can compare text. When nothing is thrown it
// returns a marker, so a test that expects a failure can't pass on silence.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& E) {
        return ExceptionMessage(E).toStdString();
    }
    return "(no exception)";
}

class AzureBackendBase : public ::testing::Test {
protected:
    void Open(const QString& endpoint, const QByteArray& container) {
        backend = std::make_unique<TdmAzure>(endpoint);
        // The step only counts and does not wait, so retry tests run at full speed and can check
        // how often the backend paused.
        backend->PauseStep = [this] { ++pauses; };
        walker = std::make_unique<TRecordingWalker>(backend.get());
        walker->Unattended = true;
        TFTPSettings settings;
        // Starts as false and goes in by reference; the check after the call proves that the
        // backend itself switched it on.
        bool utc = false;
        backend->FTPSetParameters("", container, TAzuriteServer::Account, TAzuriteServer::Key, "", 20000, settings,
                                  false, utc);
        EXPECT_TRUE(utc);
        backend->FTPCurrentDir = "/";
    }
    void Put(const QByteArray& path, const QByteArray& data, const TFileTime* time = nullptr) {
        // QBuffer takes a pointer to a non-const array, so the const argument needs a copy that
        // outlives the buffer.
        QByteArray copy = data;
        QBuffer source(&copy);
        source.open(QIODevice::ReadOnly);
        backend->FTPPut(source, time, nullptr, path, data.size(), 0, nullptr);
    }
    QByteArray Get(const QByteArray& path) {
        QByteArray data;
        QBuffer dest(&data);
        dest.open(QIODevice::WriteOnly);
        backend->FTPGet(path, dest, false);
        return data;
    }
    // Lists the current directory, so FTPChangeDir has to come first. Items are keyed by name,
    // which means the map's size counts distinct names.
    std::map<QString, TFTPListItem> List() {
        backend->FTPListDirectory("", 0, true, false, false);
        std::map<QString, TFTPListItem> items;
        for (const TFTPListItem& item : backend->FTPDirectoryListing()->Items) items[item.FileName] = item;
        return items;
    }
    // Declared before walker and therefore destroyed after it, because walker was constructed with
    // a raw pointer to this object.
    std::unique_ptr<TdmAzure> backend;
    std::unique_ptr<TRecordingWalker> walker;
    int pauses = 0;
};

class Azurite : public AzureBackendBase {
protected:
    // A fatal assertion here makes gtest skip the test body, so no test runs against an emulator
    // that did not start.
    void SetUp() override { ASSERT_TRUE(AzureStore().Ready()); }
};

TEST_F(Azurite, ContainerNamesAreCheckedAndAMissingOneIsCreated) {
    Open(AzureStore().Endpoint(), "c2");
    // Azure requires at least three characters in a container name. The empty status list below
    // shows that the refusal comes before any progress is reported.
    EXPECT_EQ(ErrorOf([&] { backend->FTPConnect(20000, true, true); }), "Container name is not allowed: c2");
    EXPECT_TRUE(walker->Statuses.isEmpty());
    Open(AzureStore().Endpoint(), "made-here");
    // Must be 404 before connecting; otherwise the 200 further down would not prove that
    // FTPConnect made the container.
    EXPECT_EQ(AzureStore().Get(QStringLiteral("/made-here"), QStringLiteral("restype=container")), 404);
    backend->FTPConnect(20000, true, true);
    EXPECT_TRUE(walker->Statuses.contains(QStringLiteral("Azure Connect Successful")));
    EXPECT_EQ(AzureStore().Get(QStringLiteral("/made-here"), QStringLiteral("restype=container")), 200);
    // A second connection finds it.
    backend->FTPConnect(20000, true, true);
}

TEST_F(Azurite, LargeFilesGoInFourMegabyteBlocks) {
    Open(AzureStore().Endpoint(), "blocks");
    backend->FTPConnect(20000, true, true);
    // One byte more than 64 MiB. The first 67108864 bytes go up as a file at the size limit for a
    // single upload, and the whole array as the smallest file beyond it.
    QByteArray data(67108865, '\0');
    // Writes the page number, cut to one byte, at the start of every 4096-byte page: page 5 gets
    // 5, page 257 gets 1. The other bytes stay zero.
    for (int i = 0; i < data.size(); i += 4096) data[i] = char(i / 4096);
    Put("/one.bin", data.left(67108864));
    QByteArray list;
    ASSERT_EQ(AzureStore().Get(QStringLiteral("/blocks/one.bin"), QStringLiteral("comp=blocklist&blocklisttype=committed"), &list), 200);
    // A blob stored by one plain upload has no committed blocks, so an empty list tells the two
    // upload paths apart.
    EXPECT_FALSE(list.contains("<Block>")) << list.toStdString();

    Put("/many.bin", data);
    ASSERT_EQ(AzureStore().Get(QStringLiteral("/blocks/many.bin"), QStringLiteral("comp=blocklist&blocklisttype=committed"), &list), 200);
    // 16 blocks of 4194304 bytes make 67108864, and the one byte left over needs a seventeenth.
    EXPECT_EQ(list.count("<Block>"), 17) << list.toStdString();
    const int first = list.indexOf("<Name>");
    // Skips the six characters of the tag and takes the 16 of the block id. Azure wants ids of
    // equal length within a blob, so a change of numbering must keep the width fixed.
    EXPECT_EQ(list.mid(first + 6, 16), QByteArray("MDAwMDAwMDAwMQ=="));
    EXPECT_TRUE(list.contains("<Name>MDAwMDAwMDAxNw==</Name><Size>1</Size>")) << list.toStdString();
    QByteArray stored;
    ASSERT_EQ(AzureStore().Get(QStringLiteral("/blocks/many.bin"), QString(), &stored), 200);
    // Compared as a bool so that a failure does not print file contents.
    EXPECT_TRUE(stored == data);
}

TEST_F(Azurite, NamesAndTimesComeBackAsTheyWent) {
    Open(AzureStore().Endpoint(), "names");
    backend->FTPConnect(20000, true, true);
    // Whole seconds only, since the time travels as an HTTP date, which has no fractions. A date
    // long past can't be confused with the moment of upload.
    const QDateTime when(QDate(2012, 3, 4), QTime(5, 6, 7), Qt::UTC);
    const TFileTime time = FileTimeOf(when);
    backend->FTPChangeDir("/dir");
    Put("a b#c.txt", "odd", &time);
    // Asks the emulator by the escaped address. An unescaped '#' would have started a URL fragment
    // and cut the name to "a b".
    EXPECT_EQ(AzureStore().Get(QStringLiteral("/names/dir/a%20b%23c.txt")), 200);
    auto items = List();
    ASSERT_EQ(items.count(QStringLiteral("a b#c.txt")), 1u);
    EXPECT_EQ(UtcOf(items[QStringLiteral("a b#c.txt")].ModifiedDate), when);
    EXPECT_EQ(items[QStringLiteral("a b#c.txt")].Size, 3);

    // Both names are relative to /dir. The checks below want the old name gone and the new one
    // with the same bytes and the original time, not the time of the rename.
    backend->FTPRename("a b#c.txt", "moved [1].txt", nullptr, nullptr);
    items = List();
    EXPECT_EQ(items.count(QStringLiteral("a b#c.txt")), 0u);
    ASSERT_EQ(items.count(QStringLiteral("moved [1].txt")), 1u);
    EXPECT_EQ(UtcOf(items[QStringLiteral("moved [1].txt")].ModifiedDate), when);
    EXPECT_EQ(Get("moved [1].txt"), QByteArray("odd"));
    TDateTime stamp = 0;
    bool isDirectory = true;
    EXPECT_EQ(backend->FTPGetSizeAndTimestampAndDirAttr("moved [1].txt", stamp, isDirectory), 3);
    EXPECT_EQ(UtcOf(stamp), when);
    // stamp still holds the 2012 time from the call before, so the zero checked next shows that a
    // missing file resets it as well as returning -1.
    EXPECT_EQ(backend->FTPGetSizeAndTimestampAndDirAttr("none", stamp, isDirectory), -1);
    EXPECT_EQ(stamp, 0);
}

// Names that mean something in a URL, each with bytes of its own.
const char* const kTrickyNames[] = {"a",   "a?b=c", "x#y", "50%", "semi;colon", "%41",  "a b", "+",
                                    "&",   "x&amp;y", "é", "日本", "[k]=v",   "q?x=1", "d?x=1/in;side"};

TEST_F(Azurite, EachNameIsOneBlobThatListsAndReadsAsItself) {
    Open(AzureStore().Endpoint(), "tricky");
    backend->FTPConnect(20000, true, true);
    backend->FTPChangeDir("/t");
    // Sent unescaped, "a?b=c" would address blob "a" with a query and overwrite it, and "%41"
    // would be read as "A". Each blob holds its own name, so such a mix-up shows in the content.
    for (const char* name : kTrickyNames) Put(name, QByteArray("bytes of ") + name);
    // Read back by the service's own listing and a signed GET of the blob "a".
    QByteArray list;
    ASSERT_EQ(AzureStore().Get(QStringLiteral("/tricky"), QStringLiteral("restype=container&comp=list"), &list), 200);
    EXPECT_EQ(list.count("<Blob>"), int(std::size(kTrickyNames))) << list.toStdString();
    EXPECT_TRUE(list.contains("<Name>t/a?b=c</Name>")) << list.toStdString();
    QByteArray plain;
    ASSERT_EQ(AzureStore().Get(QStringLiteral("/tricky/t/a"), QString(), &plain), 200);
    EXPECT_EQ(plain, QByteArray("bytes of a"));
    auto items = List();
    for (const char* name : kTrickyNames) {
        const QString n = QString::fromUtf8(name);
        // The name with a slash lists as a folder, so it is checked separately after the loop.
        if (n.contains(u'/')) continue;
        ASSERT_EQ(items.count(n), 1u) << name;
        // strlen counts UTF-8 bytes, not characters: "é" adds 2 to the 9 of the prefix, which
        // gives 11.
        EXPECT_EQ(items[n].Size, qsizetype(strlen("bytes of ") + strlen(name))) << name;
        EXPECT_EQ(Get(name), QByteArray("bytes of ") + name) << name;
    }
    ASSERT_EQ(items.count(QStringLiteral("d?x=1")), 1u);
    EXPECT_EQ(items[QStringLiteral("d?x=1")].ItemType, ditDirectory);
    backend->FTPChangeDir("/t/d?x=1");
    items = List();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.begin()->first, QStringLiteral("in;side"));
    backend->FTPChangeDir("/t");
    // If the part after '?' were lost on the way, this would delete blob "a" instead; the next
    // lines check that "a" survives with its content.
    backend->FTPDelete("a?b=c");
    EXPECT_EQ(AzureStore().Get(QStringLiteral("/tricky/t/a")), 200);
    EXPECT_EQ(Get("a"), QByteArray("bytes of a"));
    EXPECT_EQ(List().count(QStringLiteral("a?b=c")), 0u);
}

TEST(AzureEndpoints, AHostInTheURLIsTheServiceAndAnAddressIsAnEmulator) {
    struct TCase {
        const char* Server;
        bool Host;
        bool Https;
        const char* Endpoint;
    } cases[] = {
        {"127.0.0.1:10000", true, false, "http://127.0.0.1:10000/acct"},
        {"localhost:10000", true, false, "http://localhost:10000/acct"},
        {"[::1]:10000", true, true, "https://[::1]:10000/acct"},
        {"acct.blob.example.net", true, true, "https://acct.blob.example.net"},
        {"acct.privatelink.example.net:8443", true, false, "http://acct.privatelink.example.net:8443"},
        {"cont", false, true, ""},
        {"my-cont-2", false, true, ""},
    };
    // An address or localhost gets the account as a path segment, while a domain name already
    // identifies it and gets none. Rows that are plain container names leave Endpoint empty, as it
    // is compared only for hosts.
    for (const TCase& c : cases) {
        EXPECT_EQ(TAzureBlobClient::NamesHost(QString::fromLatin1(c.Server)), c.Host) << c.Server;
        if (c.Host) {
            EXPECT_EQ(TAzureBlobClient::EndpointForHost(QString::fromLatin1(c.Server), QStringLiteral("acct"), c.Https),
                      QString::fromLatin1(c.Endpoint))
                << c.Server;
        }
    }
}

TEST_F(Azurite, TheHostAndPortOfTheURLAreAskedAndTheContainerIsItsFirstFolder) {
    const QUrl endpoint(AzureStore().Endpoint());
    // Built without an endpoint, so the backend has to derive it from the host and port passed to
    // FTPSetParameters.
    backend = std::make_unique<TdmAzure>();
    backend->PauseStep = [] {};
    walker = std::make_unique<TRecordingWalker>(backend.get());
    walker->Unattended = true;
    TFTPSettings settings;
    bool utc = false;
    backend->FTPSetParameters("AZ://", "127.0.0.1:" + QByteArray::number(endpoint.port()), TAzuriteServer::Account,
                              TAzuriteServer::Key, "/hosted/base", 20000, settings, false, utc);
    backend->FTPConnect(20000, true, true);
    EXPECT_EQ(AzureStore().Get(QStringLiteral("/hosted"), QStringLiteral("restype=container")), 200);
    // With the host in the URL, paths keep the container as their first folder: "hosted" is the
    // container and "base/f?.txt" the blob inside it.
    backend->FTPChangeDir("/hosted/base");
    Put("f?.txt", "by host");
    QByteArray stored;
    ASSERT_EQ(AzureStore().Get(QStringLiteral("/hosted/base/f%3F.txt"), QString(), &stored), 200);
    EXPECT_EQ(stored, QByteArray("by host"));
    auto items = List();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.begin()->first, QStringLiteral("f?.txt"));
    EXPECT_EQ(backend->DirListingBase, QByteArray("/hosted/base/"));
    EXPECT_EQ(Get("/hosted/base/f?.txt"), QByteArray("by host"));
    backend->FTPChangeDir("/hosted");
    items = List();
    ASSERT_EQ(items.count(QStringLiteral("base")), 1u);
    EXPECT_EQ(items[QStringLiteral("base")].ItemType, ditDirectory);
}

TEST_F(Azurite, AWrongKeySaysSoInOneLine) {
    Open(AzureStore().Endpoint(), "keyed");
    // Replaces the key after setup and before connecting. It stays valid base64, so the refusal
    // under test is the service's 403 answer.
    backend->DataStorage->AccountKey = QByteArray("not the key at all").toBase64();
    const std::string message = ErrorOf([&] { backend->FTPConnect(20000, true, true); });
    EXPECT_EQ(message, "HTTP 403 Forbidden: wrong account name or key for " + AzureStore().Endpoint().toStdString());
    // A 403 would come back the same on each attempt, so the backend must fail at once without
    // pausing for a retry.
    EXPECT_EQ(pauses, 0);
}

class AzureScripted : public AzureBackendBase {
protected:
    static void SetUpTestSuite() { server = new TScriptHttpServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    // Clears rules and requests left by the previous test before opening a new backend. Opening
    // sends nothing, which lets tests compare exact request counts.
    void SetUp() override {
        server->ClearRules();
        server->ClearRequests();
        Open(server->Url(QStringLiteral("/devstoreaccount1")), "cont");
    }
    static TScriptHttpServer* server;
};
TScriptHttpServer* AzureScripted::server = nullptr;

// Path is a pattern, so a literal '?' must be escaped as in "cont\\?restype". Rules are tried in
// the order added, and a rule with limited Times then gives way to the next.
TScriptRule Rule(const char* method, const char* path, int status = 200, const QByteArray& body = QByteArray()) {
    TScriptRule r;
    r.Method = QString::fromLatin1(method);
    r.Path = QString::fromLatin1(path);
    r.Status = status;
    r.Body = body;
    return r;
}

TEST_F(AzureScripted, ATakenContainerNameIsReported) {
    // An empty container list makes the client try to create "cont"; the 409 on that PUT is what
    // becomes the message about the name.
    server->AddRule(Rule("GET", "/devstoreaccount1/\\?comp=list", 200, "<EnumerationResults><Containers /></EnumerationResults>"));
    server->AddRule(Rule("PUT", "/devstoreaccount1/cont\\?restype=container", 409));
    EXPECT_EQ(ErrorOf([&] { backend->FTPConnect(20000, true, true); }), "Container name is not available.");
    const auto requests = server->Requests();
    ASSERT_EQ(requests.size(), 2u);
    // A PUT without a body still has to state its length.
    EXPECT_EQ(requests[1].Header(QStringLiteral("Content-Length")), QStringLiteral("0"));
    EXPECT_EQ(requests[1].Header(QStringLiteral("x-ms-version")), QStringLiteral("2021-08-06"));
}

TEST_F(AzureScripted, UploadsSendEncodedNamesTimesAndTheSharedKey) {
    server->AddRule(Rule("PUT", ".*", 201));
    const QDateTime when(QDate(2012, 3, 4), QTime(5, 6, 7), Qt::UTC);
    const TFileTime time = FileTimeOf(when);
    backend->FTPChangeDir("/d");
    Put("a b#c.txt", "x", &time);
    const auto requests = server->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Path, QStringLiteral("/devstoreaccount1/cont/d/a%20b%23c.txt"));
    EXPECT_EQ(requests[0].Header(QStringLiteral("x-ms-meta-zqlastmodified")), QStringLiteral("Sun, 04 Mar 2012 05:06:07 GMT"));
    EXPECT_EQ(requests[0].Header(QStringLiteral("x-ms-blob-type")), QStringLiteral("BlockBlob"));
    // Only the start is compared, because the signature after the colon changes with the signed
    // request.
    EXPECT_TRUE(requests[0].Header(QStringLiteral("Authorization")).startsWith(QStringLiteral("SharedKey devstoreaccount1:")));
    ASSERT_FALSE(walker->Work.isEmpty());
    EXPECT_EQ(walker->Work.last().first, 1);
}

TEST_F(AzureScripted, RetryRuleAndDownloadsCutHalfWay) {
    struct TCase {
        const char* message;
        int retry;
        bool again;
    } cases[] = {{"HTTP request failed with code 500, message is internal server error", 0, true},
                 {"HTTP request failed with code 400, message is Bad Request", 3, true},
                 {"SOCKET ERROR 10054", 19, true},
                 {"SOCKET ERROR 10054", 20, false},
                 {"HTTP request failed with code 404, message is Not Found", 0, false}};
    // Retry numbers count from 0 and 19 is the last that allows another attempt, so a request is
    // sent at most 21 times. A 404 is final from the start, unlike a 500 or a 400.
    for (const TCase& c : cases)
        EXPECT_EQ(backend->HandleException(Exception(QString::fromLatin1(c.message)), c.retry), c.again) << c.message;

    QByteArray data(5000, '\0');
    // The pattern repeats every 23 bytes. Since 1000 is not a multiple of 23, data joined at the
    // wrong place after the cut would not match.
    for (int i = 0; i < data.size(); ++i) data[i] = char('A' + i % 23);
    TScriptRule cut = Rule("GET", "/devstoreaccount1/cont/d.bin", 200, data);
    // Resets the connection after 1000 bytes, for the first request only; the second rule then
    // serves the file whole.
    cut.ResetAfter = 1000;
    cut.Times = 1;
    server->AddRule(cut);
    server->AddRule(Rule("GET", "/devstoreaccount1/cont/d.bin", 200, data));
    pauses = 0;
    // The second reply carries all 5000 bytes, so the 1000 already written must be discarded, or
    // the result would be 6000 bytes long.
    EXPECT_EQ(Get("/d.bin"), data);
    EXPECT_EQ(server->Requests().size(), 2u);
    EXPECT_EQ(pauses, 1);

    server->ClearRequests();
    TScriptRule reset = Rule("GET", "/devstoreaccount1/cont/gone.bin");
    reset.Reset = true;
    server->AddRule(reset);
    EXPECT_THAT(ErrorOf([&] { Get("/gone.bin"); }), ::testing::StartsWith("SOCKET ERROR "));
    // 21 attempts; the first goes over the connection the client kept from the last download,
    // which the HTTP library tries once more on a new connection when it was reset.
    EXPECT_EQ(server->Requests().size(), 22u);

    server->ClearRequests();
    // Aborting overrides the retry rule: an error that was retried above is now refused even at
    // retry 0, and a listing stops before sending anything. Keep this last in the test, as the
    // backend stays cancelled.
    backend->FTPAbort();
    EXPECT_FALSE(backend->HandleException(Exception(QStringLiteral("SOCKET ERROR 10054")), 0));
    EXPECT_EQ(ErrorOf([&] { backend->FTPListDirectory("", 0, true, false, false); }), "Operation Canceled");
    EXPECT_TRUE(server->Requests().empty());
}

TEST_F(AzureScripted, RenameWithoutANewBlobFailsAndKeepsTheSource) {
    TScriptRule head = Rule("HEAD", "/devstoreaccount1/cont/src.txt", 200);
    head.Headers = {{QStringLiteral("x-ms-meta-zqlastmodified"), QStringLiteral("Sun, 04 Mar 2012 05:06:07 GMT")}};
    server->AddRule(head);
    // The 202 comes without any copy headers, so nothing confirms a new blob and the rename must
    // stop before deleting the source.
    server->AddRule(Rule("PUT", "/devstoreaccount1/cont/dst.txt", 202));
    EXPECT_EQ(ErrorOf([&] { backend->FTPRename("/src.txt", "/dst.txt", nullptr, nullptr); }),
              "Rename failed, copy not created: /dst.txt");
    const auto requests = server->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].Header(QStringLiteral("x-ms-copy-source")), server->Url(QStringLiteral("/devstoreaccount1/cont/src.txt")));
    // The copy request repeats the time read by the HEAD, so the stored modification time is not
    // lost with the old name.
    EXPECT_EQ(requests[1].Header(QStringLiteral("x-ms-meta-zqlastmodified")), QStringLiteral("Sun, 04 Mar 2012 05:06:07 GMT"));
    for (const auto& r : requests) EXPECT_NE(r.Method, QStringLiteral("DELETE"));
    EXPECT_EQ(ErrorOf([&] { backend->FTPRename("/src.txt", "", nullptr, nullptr); }), "Length(TheToFileName)=0");
}

TEST_F(AzureScripted, ListingAsksForOneResultForAPlainName) {
    server->AddRule(Rule("GET", "/devstoreaccount1/cont\\?.*", 200,
                         "<?xml version=\"1.0\" encoding=\"utf-8\"?><EnumerationResults\nServiceEndpoint=\"x\"><Blobs>"
                         "<Blob><Name>a/x &amp; y.txt</Name><Properties><Last-Modified>Sun, 04 Mar 2012 05:06:07 GMT"
                         "</Last-Modified><Content-Length>12</Content-Length></Properties></Blob>"
                         "<Blob><Name>a/r&amp;amp;d</Name><Properties><Content-Length>3</Content-Length></Properties></Blob>"
                         "<BlobPrefix><Name>a/sub/</Name></BlobPrefix></Blobs><NextMarker /></EnumerationResults>"));
    backend->FTPChangeDir("/a");
    auto items = List();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[QStringLiteral("x & y.txt")].Size, 12);
    // The reply's escapes are undone once: a name that holds "&amp;" keeps it.
    EXPECT_EQ(items[QStringLiteral("r&amp;d")].Size, 3);
    EXPECT_EQ(items[QStringLiteral("sub")].ItemType, ditDirectory);
    // A listing by name uses the whole path as prefix, which "b c.txt.bak" would match too. Azure
    // returns names in order, so the exact name comes first and one result is enough.
    backend->FTPListDirectory("b c.txt", 0, true, false, false);
    const auto requests = server->Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The delimiter makes the service fold deeper paths into BlobPrefix entries, which List shows
    // as folders.
    EXPECT_EQ(requests[0].Path,
              QStringLiteral("/devstoreaccount1/cont?restype=container&comp=list&include=metadata&prefix=a/&delimiter=/"));
    EXPECT_EQ(requests[1].Path, QStringLiteral("/devstoreaccount1/cont?restype=container&comp=list&include=metadata"
                                               "&prefix=a/b%20c.txt&maxresults=1&delimiter=/"));
}

// A blob the service sends outside the prefix asked for names nothing of the folder.
TEST_F(AzureScripted, BlobsOutsideTheRequestedPrefixArePassedOver) {
    server->AddRule(Rule("GET", "/devstoreaccount1/cont\\?.*", 200,
                         "<?xml version=\"1.0\" encoding=\"utf-8\"?><EnumerationResults><Blobs>"
                         "<Blob><Name>a/x.txt</Name><Properties><Content-Length>1</Content-Length></Properties></Blob>"
                         "<Blob><Name>other/esc3.txt</Name><Properties><Content-Length>2</Content-Length></Properties></Blob>"
                         "<BlobPrefix><Name>b/sub/</Name></BlobPrefix></Blobs><NextMarker /></EnumerationResults>"));
    backend->FTPChangeDir("/a");
    auto items = List();
    // Cutting two characters for "a/" without comparing them would turn "other/esc3.txt" into
    // "her/esc3.txt" and "b/sub/" into a folder "sub".
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.begin()->first, QStringLiteral("x.txt"));
}

TEST(AzureTls, AnUntrustedCertificateIsRefusedWithoutAQuestion) {
    TScriptHttpServer server(true);
    TScriptRule any;
    any.Body = "x";
    server.AddRule(any);
    // No walker is attached to this backend, so there is nobody to ask about the certificate.
    TdmAzure backend(QStringLiteral("https://127.0.0.1:") + QString::number(server.Port()) + QStringLiteral("/acc"));
    backend.PauseStep = [] {};
    TFTPSettings settings;
    settings.SecurityMode = 1;
    bool utc = false;
    backend.FTPSetParameters("", "cont", "acc", "a2V5", "", 20000, settings, false, utc);
    backend.FTPCurrentDir = "/";
    QByteArray data;
    QBuffer dest(&data);
    dest.open(QIODevice::WriteOnly);
    // Refused as every TLS side refuses a certificate nobody accepted, and not tried again.
    EXPECT_THAT(ErrorOf([&] { backend.FTPGet("/a.txt", dest, false); }),
                ::testing::StartsWith("ERROR: SSL Server unknown - run manually to verify server"));
    EXPECT_TRUE(data.isEmpty());
    // The refusal happens in the TLS handshake, so neither the path nor the signed headers reach
    // the server.
    EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
