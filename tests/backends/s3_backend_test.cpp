// The S3 back-end against scripted replies: what it sends (host, prefixes, parts), how it judges
// replies that look like success, and its retry rule.
#include "backends/fake_backend.h"
#include "backends/s3/s3_backend.h"
#include "backends/s3/s3_listing.h"
#include "foundation/internet_dates.h"
#include "foundation/date_time.h"
#include "foundation/md5_utils.h"
#include "foundation/settings_store.h"
#include "profile/app_state.h"
#include "servers/http_script_server.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <gtest/gtest.h>

using testservers::TScriptHttpServer;
using testservers::TScriptRule;

namespace {

// Method, path, status and body are enough for most replies here; a test sets Headers, Times,
// Reset or ResetAfter on the returned rule before adding it. The path is a pattern, which is why a
// literal question mark is written as "\\?" and ".*" stands for the rest of a query. A rule whose
// Times is left alone goes on answering, so a retried request meets the same reply again.
TScriptRule Rule(const char* method, const char* path, int status = 200, const QByteArray& body = QByteArray()) {
    TScriptRule r;
    r.Method = QString::fromLatin1(method);
    r.Path = QString::fromLatin1(path);
    r.Status = status;
    r.Body = body;
    return r;
}

// Gives lower-case hex, the form an S3 store uses in the ETag of an object or part sent in one
// piece, so the result can serve both as a scripted ETag and as an expected value.
QString Md5Hex(const QByteArray& data) {
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

// One scripted server is shared by the whole suite, while googletest builds a new fixture, and so
// a new back-end, walker and pause counter, for each test. What a test leaves on the server is
// therefore the only fixture state that could reach the next one, and SetUp clears it. Each test
// scripts rules first, then drives the back-end, then reads what the server recorded.
class S3Backend : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new TScriptHttpServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        server->ClearRules();
        server->ClearRequests();
        // Counting replaces waiting: the back-end calls this once for each step of a pause before
        // a retry, so the longest retry run here, 210 steps, costs no real time and can still be
        // checked exactly.
        backend.PauseStep = [this] { ++pauses; };
        walker = std::make_unique<TRecordingWalker>(&backend);
        // The server part reads bucket@host:port. The port has to be asked of the running server,
        // and the bucket then appears as the first part of the request path, as in
        // "/testbucket/s.txt", not in the host name.
        Configure("testbucket@127.0.0.1:" + QByteArray::number(server->Port()));
        backend.FTPChangeDir("/");
    }
    // Hands the back-end its connection data again, so a test can call it a second time after
    // changing the bucket name or the stored settings. The last argument is an output: the
    // back-end must set it to say that its times are in UTC, and this is checked on every call.
    void Configure(const QByteArray& serverPart, int command = 0) {
        TFTPSettings settings;
        settings.FTPCommandNumber = command;
        bool utc = false;
        backend.FTPSetParameters("", serverPart, "KEY", "SECRET", "", 20000, settings, false, utc);
        EXPECT_TRUE(utc);
    }
    // Runs one download into memory. An exception from FTPGet passes straight through, so a caller
    // that expects a failure wraps the call in ErrorOf, and one that expects success fails the
    // test by the exception itself.
    QByteArray Get(const QByteArray& path) {
        QByteArray data;
        QBuffer dest(&data);
        dest.open(QIODevice::WriteOnly);
        backend.FTPGet(path, dest, false);
        return data;
    }
    void Put(const QByteArray& path, const QByteArray& data) {
        // QBuffer needs a pointer to a QByteArray it could change, which a const argument cannot
        // give, so the upload reads from a local copy that lives until FTPPut returns.
        QByteArray copy = data;
        QBuffer source(&copy);
        source.open(QIODevice::ReadOnly);
        backend.FTPPut(source, nullptr, nullptr, path, data.size(), 0, nullptr);
    }
    // Turns a failure into its message so that a test can compare whole texts. It catches what
    // derives from std::exception; anything else still ends the test.
    std::string ErrorOf(const std::function<void()>& f) {
        try {
            f();
        } catch (const std::exception& E) {
            return ExceptionMessage(E).toStdString();
        }
        // No error text used here equals this one, so a call that wrongly succeeds shows up as a
        // failed comparison instead of passing unseen.
        return "(no exception)";
    }

    static TScriptHttpServer* server;
    TdmAmazon backend;
    // Declared after the back-end it holds a pointer to: members are destroyed in reverse order,
    // so the walker goes first and never outlives its back-end.
    std::unique_ptr<TRecordingWalker> walker;
    int pauses = 0;
};
TScriptHttpServer* S3Backend::server = nullptr;

TEST_F(S3Backend, BadBucketNamesAreRefusedBeforeAnyRequest) {
    // S3 bucket names have at least three characters and no blanks; the first name breaks the
    // length rule and the second the character rule. The empty request list afterwards shows that
    // the check comes before any network traffic.
    for (const char* name : {"ab", "a b"}) {
        Configure(QByteArray(name) + "@127.0.0.1:" + QByteArray::number(server->Port()));
        EXPECT_EQ(ErrorOf([&] { backend.FTPConnect(20000, true, true); }), std::string("Bucket name is not allowed: ") + name);
    }
    EXPECT_TRUE(server->Requests().empty());
}

TEST_F(S3Backend, ConnectingFindsSharedBucketsAndReportsTakenNames) {
    // The account's own bucket list names only "other", so the back-end asks the bucket itself
    // with a small listing. That succeeds, which means the bucket exists and is readable but
    // belongs to somebody else: it is marked as shared.
    server->AddRule(Rule("GET", "/", 200, "<ListAllMyBucketsResult><Buckets><Bucket><Name>other</Name></Bucket></Buckets></ListAllMyBucketsResult>"));
    server->AddRule(Rule("GET", "/testbucket\\?max-keys=10&encoding-type=url", 200, "<ListBucketResult></ListBucketResult>"));
    backend.FTPConnect(20000, true, true);
    EXPECT_TRUE(backend.isSharedBucket);
    EXPECT_TRUE(walker->Statuses.contains(QStringLiteral("S3 Connect Successful")));
    server->AddRule(Rule("PUT", "/testbucket/s.txt"));
    Put("/s.txt", "s");
    // In a shared bucket the uploader would otherwise own the object alone, so the upload carries
    // the ACL that gives the bucket's owner full control too.
    EXPECT_EQ(server->Requests().back().Header(QStringLiteral("x-amz-acl")), QStringLiteral("bucket-owner-full-control"));

    server->ClearRules();
    server->ClearRequests();
    // The first connection set this flag, so it is put back by hand; otherwise the check after the
    // failed connection could not tell an old value from a new one.
    backend.isSharedBucket = false;
    server->AddRule(Rule("GET", "/", 200, "<ListAllMyBucketsResult></ListAllMyBucketsResult>"));
    server->AddRule(Rule("GET", "/testbucket\\?.*", 404));
    // The path to this answer has three steps: the bucket is not in the account's list, listing it
    // gives 404, so the back-end tries to create it with a PUT. A 409 there means that the name is
    // taken, and it must end as a plain message, not as a shared bucket.
    server->AddRule(Rule("PUT", "/testbucket", 409));
    EXPECT_EQ(ErrorOf([&] { backend.FTPConnect(20000, true, true); }),
              "Bucket name is not available because it is used by another customer.");
    EXPECT_FALSE(backend.isSharedBucket);
    // A later connection of the same job asks nothing.
    server->ClearRequests();
    backend.FTPConnect(20000, true, false);
    EXPECT_TRUE(server->Requests().empty());
}

TEST_F(S3Backend, ListingSendsThePrefixAndReadsFilesAndSubfolders) {
    server->AddRule(Rule("GET", "/testbucket\\?.*", 200,
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult\n xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
                         "<Name>testbucket</Name><IsTruncated>false</IsTruncated>"
                         "<Contents><Key>a/x.txt</Key><LastModified>2012-03-04T05:06:07.000Z</LastModified>"
                         "<ETag>&quot;9a0364b9e99bb480dd25e1f0284c8555&quot;</ETag><Size>7</Size></Contents>"
                         "<CommonPrefixes><Prefix>a/sub/</Prefix></CommonPrefixes></ListBucketResult>"));
    backend.FTPChangeDir("/a");
    // Far from UTC, so that a local "now" would show.
    const QByteArray zone = qgetenv("TZ");
    // In a POSIX TZ value the sign is turned round: "UTC-9" is nine hours ahead of UTC. The
    // assertion below, a difference above 8/24 of a day, proves that the change took effect;
    // without tzset the C library could keep using the old zone.
    qputenv("TZ", "UTC-9");
    tzset();
    const TDateTime before = NowGMT();
    ASSERT_GT(LocalNow() - before, 8.0 / 24);
    backend.FTPListDirectory("", 0, true, false, false);
    // A null value means that TZ was not set at all, which is not the same as set but empty, so
    // the variable is removed in that case instead of being written back.
    if (zone.isNull()) qunsetenv("TZ");
    else qputenv("TZ", zone);
    tzset();
    const TFTPListItems& items = *backend.FTPDirectoryListing();
    ASSERT_EQ(items.Count(), 2);
    EXPECT_EQ(items[0].FileName, QStringLiteral("x.txt"));
    EXPECT_EQ(items[0].Size, 7);
    EXPECT_EQ(items[0].ItemType, ditFile);
    // The date counts in days, and 25569 is the day number of 1970-01-01. 2012-03-04 is 15403 days
    // later, so the item holds about 40972.2126, the fraction being 18367 of 86400 seconds. The
    // cast cuts off decimals, so 0.5 is added to round to the nearest millisecond; a tiny
    // floating-point shortfall would otherwise give 05:06:06.999.
    EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(qint64((items[0].ModifiedDate - 25569.0) * 86400000.0 + 0.5), Qt::UTC),
              QDateTime(QDate(2012, 3, 4), QTime(5, 6, 7), Qt::UTC));
    // The store sends the ETag in quotes, here even as XML entities; the entities must be resolved
    // and the quotes dropped before the 32 hex digits become 16 bytes.
    EXPECT_EQ(items[0].MD5.toHex(), QByteArray("9a0364b9e99bb480dd25e1f0284c8555"));
    EXPECT_EQ(items[1].FileName, QStringLiteral("sub"));
    EXPECT_EQ(items[1].ItemType, ditDirectory);
    EXPECT_EQ(items[1].Size, 0);
    // A folder is dated now in UTC, the zone of every time of this back-end.
    EXPECT_GE(items[1].ModifiedDate, before - 1.0 / 86400);
    // One second of slack, 1.0/86400 of a day, is allowed on both sides of the call. A folder
    // dated in local time would be nine hours out and fail here.
    EXPECT_LE(items[1].ModifiedDate, NowGMT() + 1.0 / 86400);
    EXPECT_EQ(backend.DirListingBase, QByteArray("/a/"));

    server->ClearRequests();
    backend.FTPListDirectory("*.txt", 0, true, false, false);
    backend.FTPListDirectory("b.txt", 0, true, false, false);
    const auto requests = server->Requests();
    ASSERT_EQ(requests.size(), 2u);
    // A specifier with a wildcard cannot be sent to the store, so "*.txt" asks for the whole
    // folder "a/". The plain name "b.txt" below can be: it joins the prefix, and max-keys=1 keeps
    // the store from sending more than one entry.
    EXPECT_EQ(requests[0].Path, QStringLiteral("/testbucket?prefix=a%2F&delimiter=%2F&encoding-type=url"));
    EXPECT_EQ(requests[1].Path, QStringLiteral("/testbucket?prefix=a%2Fb.txt&max-keys=1&delimiter=%2F&encoding-type=url"));
    for (const auto& r : requests) EXPECT_EQ(r.Header(QStringLiteral("Host")), QStringLiteral("127.0.0.1:") + QString::number(server->Port()));
}

// A key or common prefix the store sends outside the prefix asked for names nothing of the folder:
// it is passed over, never cut down to a name of it ("other/esc3.txt" is no "sc3.txt" of "folder/").
TEST_F(S3Backend, KeysOutsideTheRequestedPrefixArePassedOver) {
    // The prefix "folder/" has 7 characters. Cutting 7 characters blindly from "other/esc3.txt"
    // would leave "sc3.txt", and "folde", with 5, is shorter than the cut itself. The strangers
    // stand between and after the real entries, so skipping one must not end the reading of the
    // page.
    server->AddRule(Rule("GET", "/testbucket\\?.*", 200,
                         "<ListBucketResult><IsTruncated>false</IsTruncated>"
                         "<Contents><Key>folder/a.txt</Key><Size>1</Size></Contents>"
                         "<Contents><Key>other/esc3.txt</Key><Size>2</Size></Contents>"
                         "<Contents><Key>folde</Key><Size>3</Size></Contents>"
                         "<CommonPrefixes><Prefix>folder/sub/</Prefix></CommonPrefixes>"
                         "<CommonPrefixes><Prefix>elsewhere/deep/</Prefix></CommonPrefixes></ListBucketResult>"));
    backend.FTPChangeDir("/folder");
    backend.FTPListDirectory("", 0, true, false, false);
    const TFTPListItems& items = *backend.FTPDirectoryListing();
    ASSERT_EQ(items.Count(), 2);
    EXPECT_EQ(items[0].FileName, QStringLiteral("a.txt"));
    EXPECT_EQ(items[1].FileName, QStringLiteral("sub"));
}

TEST_F(S3Backend, TruncatedPagesMoveOnAndMultipartETagsGiveNoMD5) {
    // This page says that it is truncated but gives no NextMarker, so the back-end has to continue
    // from the last key it read, "k1". Times = 1 means that a repeated first request would not be
    // answered with this page again.
    TScriptRule first = Rule("GET", "/testbucket\\?prefix=.*", 200,
                             "<ListBucketResult><IsTruncated>true</IsTruncated><Contents><Key>k1</Key><Size>1</Size>"
                             "<ETag>\"0123456789abcdef0123456789abcdef-2\"</ETag></Contents></ListBucketResult>");
    first.Times = 1;
    server->AddRule(first);
    // A page may hold nothing but common prefixes and still not be the last. It has no key to go
    // on from, so the marker must come from NextMarker, "kp1/", which is sent as "kp1%2F".
    // Stopping at a page without keys would lose "k2".
    TScriptRule prefixesOnly = Rule("GET", "/testbucket\\?marker=k1.*", 200,
                                    "<ListBucketResult><IsTruncated>true</IsTruncated><NextMarker>kp1/</NextMarker>"
                                    "<CommonPrefixes><Prefix>kp1/</Prefix></CommonPrefixes></ListBucketResult>");
    server->AddRule(prefixesOnly);
    server->AddRule(Rule("GET", "/testbucket\\?marker=kp1%2F.*", 200,
                         "<ListBucketResult><IsTruncated>false</IsTruncated><Contents><Size>9</Size><Key>k2</Key>"
                         "</Contents></ListBucketResult>"));
    backend.FTPListDirectory("k*", 0, true, false, false);
    const TFTPListItems& items = *backend.FTPDirectoryListing();
    ASSERT_EQ(items.Count(), 3);
    EXPECT_EQ(items[0].FileName, QStringLiteral("k1"));
    // The "-2" at the end marks an object uploaded in parts. Such an ETag is not the MD5 of the
    // content, so taking its first 32 digits would make later comparisons fail on a good file.
    EXPECT_TRUE(items[0].MD5.isEmpty());
    EXPECT_EQ(items[1].FileName, QStringLiteral("kp1"));
    // A size before the page's first key belongs to no item.
    EXPECT_EQ(items[2].FileName, QStringLiteral("k2"));
    EXPECT_EQ(items[2].Size, 0);
    EXPECT_EQ(server->Requests().size(), 3u);
}

TEST_F(S3Backend, RepliesThatLookLikeSuccessAreJudged) {
    TScriptRule put = Rule("PUT", "/testbucket/f.txt");
    // The status is 200, but the ETag is not the MD5 of the bytes sent, so the back-end must
    // report the upload as failed by comparing the two.
    put.Headers = {{QStringLiteral("ETag"), QStringLiteral("\"00000000000000000000000000000000\"")}};
    server->AddRule(put);
    EXPECT_EQ(ErrorOf([&] { Put("/f.txt", "data"); }), "MD5 Checksum Mismatch After Upload");

    // S3 confirms a delete with 204. A 200 can come from something else that answers in the
    // store's place, so it must not count as deleted.
    server->AddRule(Rule("DELETE", "/testbucket/d.txt", 200));
    EXPECT_EQ(ErrorOf([&] { backend.FTPDelete("/d.txt"); }),
              "HTTP 200 OK: the store did not confirm the request for s3://testbucket/d.txt on 127.0.0.1:" +
                  std::to_string(server->Port()));
    server->AddRule(Rule("GET", "/testbucket\\?.*", 404));
    EXPECT_EQ(ErrorOf([&] { backend.FTPListDirectory("", 0, true, false, false); }), "Bucket does not exist: s3://testbucket");
    // The message was checked above; this second call checks the type of the exception, which
    // ErrorOf does not keep.
    EXPECT_THROW(backend.FTPListDirectory("", 0, true, false, false), EZQFTPProtocolReplyError);
    EXPECT_EQ(ErrorOf([&] { backend.FTPRename("/a", "", nullptr, nullptr); }), "Length(TheToFileName)=0");
    // None of the failures above is of a kind that waiting could cure, so none may lead to a retry
    // pause.
    EXPECT_EQ(pauses, 0);
}

TEST_F(S3Backend, MultipartUploadSendsCheckedPartsAndAbortsWhenCompletionFails) {
    // One MiB is below the 5 MiB that S3 asks of every part but the last. The back-end raises the
    // shared setting itself to 5242880, so 12 MiB go out as 5 + 5 + 2 MiB.
    AppState().S3PartSize = 1048576;
    QByteArray data(12 * 1048576, '\0');
    for (int i = 0; i < data.size(); ++i) data[i] = char((i * 7 + i / 4096) & 0xff);
    server->AddRule(Rule("POST", "/testbucket/big.bin\\?uploads", 200,
                         "<InitiateMultipartUploadResult><UploadId>UP42</UploadId></InitiateMultipartUploadResult>"));
    const int sizes[] = {5242880, 5242880, 2097152};
    QStringList etags;
    // The order in the loop step matters: the size of the part just handled is added before n
    // moves on, giving offsets 0, 5242880 and 10485760. The other way round, the last step would
    // read sizes[3], past the end of the array.
    for (int n = 1, offset = 0; n <= 3; offset += sizes[n - 1], ++n) {
        etags << Md5Hex(data.mid(offset, sizes[n - 1]));
        TScriptRule part = Rule("PUT", QStringLiteral("/testbucket/big.bin\\?partNumber=%1&uploadId=UP42").arg(n).toLatin1().constData());
        // Each part is answered with the MD5 of exactly the bytes it should hold, so a part cut at
        // the wrong place fails the back-end's own check before the completion is reached.
        part.Headers = {{QStringLiteral("ETag"), u'"' + etags.last() + u'"'}};
        server->AddRule(part);
    }
    // S3 can answer a completion with status 200 and still put an error in the body. The back-end
    // must read the body, fail with its message, and abort the upload, since parts that were
    // already stored would otherwise stay in the bucket.
    server->AddRule(Rule("POST", "/testbucket/big.bin\\?uploadId=UP42", 200, "<Error><Message>x</Message></Error>"));
    server->AddRule(Rule("DELETE", "/testbucket/big.bin\\?uploadId=UP42", 204));
    EXPECT_EQ(ErrorOf([&] { Put("/big.bin", data); }), "Multipart upload could not be completed: x");
    EXPECT_EQ(AppState().S3PartSize.load(), 5242880);

    const auto requests = server->Requests();
    // One POST to begin, three parts, one POST to complete and one DELETE to abort. The opening
    // request has index 0, so in the loop below the index of a part equals its part number.
    ASSERT_EQ(requests.size(), 6u);
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(requests[size_t(n)].Length, sizes[n - 1]);
        EXPECT_FALSE(requests[size_t(n)].HasHeader(QStringLiteral("x-amz-acl")));
    }
    QByteArray expected = "<CompleteMultipartUpload>";
    for (int n = 1; n <= 3; ++n)
        expected += "<Part><PartNumber>" + QByteArray::number(n) + "</PartNumber><ETag>" + etags[n - 1].toLatin1() +
                    "</ETag></Part>";
    expected += "</CompleteMultipartUpload>";
    // The parts must be listed in ascending order, and each ETag stands here without the quotes it
    // had in the reply header.
    EXPECT_EQ(requests[4].Body, expected);
    EXPECT_EQ(requests[5].Method, QStringLiteral("DELETE"));
    // The upper limit is tested the same way: the value is brought down to 5 GiB, 5 * 1024^3 =
    // 5368709120. The setting is corrected during an upload, so a one-byte file is enough to cause
    // it.
    AppState().S3PartSize = 20000000000LL;
    server->AddRule(Rule("PUT", "/testbucket/small.bin"));
    Put("/small.bin", "s");
    EXPECT_EQ(AppState().S3PartSize.load(), 5368709120LL);
}

TEST_F(S3Backend, RetryRuleRetriesOnlyTransientFailures) {
    TScriptRule reset = Rule("GET", "/testbucket/gone.bin");
    reset.Reset = true;
    server->AddRule(reset);
    EXPECT_THAT(ErrorOf([&] { Get("/gone.bin"); }), ::testing::StartsWith("SOCKET ERROR "));
    // One first attempt and twenty retries, after which the last error is passed on to the caller.
    EXPECT_EQ(server->Requests().size(), 21u);
    // Pauses grow: 1 + 2 + ... + 20 steps of 100 ms.
    EXPECT_EQ(pauses, 210);

    server->ClearRequests();
    server->AddRule(Rule("GET", "/testbucket/secret.bin", 403));
    EXPECT_EQ(ErrorOf([&] { Get("/secret.bin"); }), "HTTP 403 Forbidden: wrong access key or secret, or no permission for "
              "s3://testbucket/secret.bin on 127.0.0.1:" + std::to_string(server->Port()));
    EXPECT_EQ(server->Requests().size(), 1u);

    // Checks the rule directly: the message is compared without regard to case, and the retry
    // number counts from 0. So 19 is the last that may go on, which fits the twenty retries above,
    // and 20 is refused even for a transient error.
    struct TCase {
        const char* message;
        int retry;
        bool again;
    } cases[] = {{"internal SERVER error", 0, true}, {"Bad Request", 5, true}, {"COMMUNICATION PROBLEM", 19, true},
                 {"socket error 10054", 20, false}, {"Not Found", 0, false}};
    for (const TCase& c : cases)
        EXPECT_EQ(backend.HandleException(Exception(QString::fromLatin1(c.message)), c.retry), c.again) << c.message;
    // After an abort even a transient error is not tried again, and a new operation ends with
    // "Operation Canceled" before it sends anything.
    backend.FTPAbort();
    EXPECT_FALSE(backend.HandleException(Exception(QStringLiteral("SOCKET ERROR 10054")), 0));
    server->ClearRequests();
    EXPECT_EQ(ErrorOf([&] { backend.FTPListDirectory("", 0, true, false, false); }), "Operation Canceled");
    EXPECT_TRUE(server->Requests().empty());
}

TEST_F(S3Backend, DownloadCutHalfWayIsRetriedFromAnEmptyDestination) {
    QByteArray data(5000, '\0');
    for (int i = 0; i < data.size(); ++i) data[i] = char('a' + i % 26);
    TScriptRule cut = Rule("GET", "/testbucket/d.bin", 200, data);
    // The first answer breaks off after 1000 of 5000 bytes and is used up by that; the retry meets
    // the full rule below. If the back-end did not empty the destination first, the result would
    // hold 6000 bytes, and the last progress value would be too high in the same way if it went on
    // counting.
    cut.ResetAfter = 1000;
    cut.Times = 1;
    server->AddRule(cut);
    server->AddRule(Rule("GET", "/testbucket/d.bin", 200, data));
    EXPECT_EQ(Get("/d.bin"), data);
    EXPECT_EQ(server->Requests().size(), 2u);
    EXPECT_EQ(pauses, 1);
    // Progress counts the bytes of the attempt that worked.
    ASSERT_FALSE(walker->Work.isEmpty());
    EXPECT_EQ(walker->Work.last().first, data.size());
}

// A failed request says in one line what failed and why, with the object it was about and never a
// key or a secret.
TEST_F(S3Backend, FailuresSayWhatFailedAndWhyInOneLine) {
    const std::string on = " on 127.0.0.1:" + std::to_string(server->Port());
    // Each case pairs a reply with the whole message expected. The two 403 bodies carry the access
    // key or the string to sign, which must not be repeated, so a fixed wording takes their place.
    // The 503 shows that the store's own text is used but its line break becomes one blank, and
    // the 409 that an empty body still gives a reason.
    struct TCase {
        int status;
        QByteArray body;
        std::string message;
    } cases[] = {
        {403, "<Error><Code>InvalidAccessKeyId</Code><Message>The AWS Access Key Id you provided does not exist."
              "</Message><AWSAccessKeyId>KEY</AWSAccessKeyId></Error>",
         "HTTP 403 Forbidden: wrong access key or secret for s3://testbucket/dir/a b?.txt" + on},
        {403, "<Error><Code>SignatureDoesNotMatch</Code><Message>The request signature we calculated does not match"
              "</Message><StringToSign>AWS4-HMAC-SHA256\n20130524T000000Z</StringToSign></Error>",
         "HTTP 403 Forbidden: wrong access key or secret for s3://testbucket/dir/a b?.txt" + on},
        {404, "<Error><Code>NoSuchKey</Code><Message>x</Message></Error>",
         "HTTP 404 Not Found: no such object for s3://testbucket/dir/a b?.txt" + on},
        {503, "<Error><Code>SlowDown</Code><Message>Please reduce\r\nyour request rate.</Message></Error>",
         "HTTP 503 Service Unavailable: Please reduce your request rate. for s3://testbucket/dir/a b?.txt" + on},
        {409, "", "HTTP 409 Conflict: the bucket or object is in use or owned by another account for "
                  "s3://testbucket/dir/a b?.txt" + on},
    };
    for (const TCase& c : cases) {
        server->ClearRules();
        // The request carries the name percent-encoded, while the message shows it as the user
        // knows it, "a b?.txt".
        server->AddRule(Rule("GET", "/testbucket/dir/a%20b%3F.txt", c.status, c.body));
        const std::string message = ErrorOf([&] { Get("/dir/a b?.txt"); });
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(message.find("SECRET"), std::string::npos);
        // The search respects case, so it finds the configured access key "KEY" but not the word
        // "key" in the message's own wording.
        EXPECT_EQ(message.find("KEY"), std::string::npos);
    }
    // A key that may not list the account's buckets and is refused by the bucket too: the
    // bucket's answer, with the side's folder, is the message.
    server->ClearRules();
    server->AddRule(Rule("GET", "/", 403, "<Error><Code>InvalidAccessKeyId</Code></Error>"));
    server->AddRule(Rule("GET", "/testbucket\\?.*", 403, "<Error><Code>InvalidAccessKeyId</Code></Error>"));
    TFTPSettings settings;
    bool utc = false;
    // Configure has no argument for a base folder, so the parameters are set directly here to get
    // "/backup/one" into the message.
    backend.FTPSetParameters("", "testbucket@127.0.0.1:" + QByteArray::number(server->Port()), "KEY", "SECRET",
                             "/backup/one", 20000, settings, false, utc);
    EXPECT_EQ(ErrorOf([&] { backend.FTPConnect(20000, true, true); }),
              "HTTP 403 Forbidden: wrong access key or secret for s3://testbucket/backup/one/" + on);
}

TEST_F(S3Backend, ARefusalOfVersionFourMovesToVersionTwo) {
    TScriptRule refusal = Rule("GET", "/testbucket/a.txt", 400,
                               "<Error><Code>InvalidArgument</Code><Message>Unsupported Authorization Type</Message></Error>");
    // Only the first request is refused. The retry of the same file falls through to the next
    // rule, which makes three requests for two files: a.txt with version 4, a.txt again with
    // version 2, and b.txt with version 2 at once, because the change is remembered.
    refusal.Times = 1;
    server->AddRule(refusal);
    server->AddRule(Rule("GET", "/testbucket/.*", 200, "data"));
    EXPECT_EQ(Get("/a.txt"), "data");
    EXPECT_EQ(Get("/b.txt"), "data");
    auto requests = server->Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(requests[0].Header(QStringLiteral("Authorization")).startsWith(QStringLiteral("AWS4-HMAC-SHA256 Credential=KEY/")));
    EXPECT_FALSE(requests[0].Header(QStringLiteral("x-amz-content-sha256")).isEmpty());
    for (size_t i : {1u, 2u}) {
        EXPECT_TRUE(requests[i].Header(QStringLiteral("Authorization")).startsWith(QStringLiteral("AWS KEY:")));
        EXPECT_FALSE(requests[i].Header(QStringLiteral("Date")).isEmpty());
    }
    EXPECT_EQ(backend.FS3Storage->SignatureVersion, 2);

    // A wrong secret is no refusal of the scheme, and a version fixed by the user stays.
    struct TCase {
        bool fallback;
        QByteArray body;
    } cases[] = {
        {true, "<Error><Code>SignatureDoesNotMatch</Code><Message>x</Message><StringToSign>AWS4-HMAC-SHA256</StringToSign></Error>"},
        {false, "<Error><Code>InvalidRequest</Code><Message>Please use AWS4-HMAC-SHA256.</Message></Error>"},
    };
    for (const TCase& c : cases) {
        server->ClearRules();
        server->ClearRequests();
        server->AddRule(Rule("GET", "/testbucket/.*", 400, c.body));
        // The first half left the back-end on version 2, so both fields are set by hand before
        // each case.
        backend.FS3Storage->SignatureVersion = 4;
        backend.FS3Storage->SignatureFallback = c.fallback;
        EXPECT_THAT(ErrorOf([&] { Get("/a.txt"); }), ::testing::StartsWith("HTTP 400 Bad Request: "));
        requests = server->Requests();
        ASSERT_FALSE(requests.empty());
        for (const auto& r : requests)
            EXPECT_TRUE(r.Header(QStringLiteral("Authorization")).startsWith(QStringLiteral("AWS4-HMAC-SHA256")));
        EXPECT_EQ(backend.FS3Storage->SignatureVersion, 4);
    }
}

TEST_F(S3Backend, TheRegionTheBucketNamesIsTaken) {
    struct TCase {
        int status;
        QByteArray body;
        QList<QPair<QString, QString>> headers;
        const char* region;
    } cases[] = {
        {400, "<Error><Code>AuthorizationHeaderMalformed</Code><Message>the region 'us-east-1' is wrong; expecting "
              "'eu-west-1'</Message><Region>eu-west-1</Region></Error>", {}, "eu-west-1"},
        {301, "<Error><Code>PermanentRedirect</Code></Error>", {{QStringLiteral("x-amz-bucket-region"), QStringLiteral("ap-south-1")}},
         "ap-south-1"},
    };
    for (const TCase& c : cases) {
        // A learned region stays with the back-end, so each case needs a new one that starts with
        // us-east-1 again.
        TdmAmazon fresh;
        fresh.PauseStep = [] {};
        TFTPSettings settings;
        bool utc = false;
        fresh.FTPSetParameters("", "testbucket@127.0.0.1:" + QByteArray::number(server->Port()), "KEY", "SECRET", "",
                               20000, settings, false, utc);
        server->ClearRules();
        server->ClearRequests();
        TScriptRule answer = Rule("GET", "/testbucket/r.txt", c.status, c.body);
        answer.Headers = c.headers;
        answer.Times = 1;
        server->AddRule(answer);
        server->AddRule(Rule("GET", "/testbucket/r.txt", 200, "right"));
        QByteArray data;
        QBuffer dest(&data);
        dest.open(QIODevice::WriteOnly);
        fresh.FTPGet("/r.txt", dest, false);
        EXPECT_EQ(data, "right") << c.region;
        const auto requests = server->Requests();
        ASSERT_EQ(requests.size(), 2u);
        // The region is part of the signature's scope in version 4, so learning it is not enough:
        // the repeated request must be signed anew with it.
        EXPECT_TRUE(requests[0].Header(QStringLiteral("Authorization")).contains(QStringLiteral("/us-east-1/s3/aws4_request")));
        EXPECT_TRUE(requests[1].Header(QStringLiteral("Authorization"))
                        .contains(QStringLiteral("/") + QString::fromLatin1(c.region) + QStringLiteral("/s3/aws4_request")));
    }
}

// A folder whose name holds "?" or "*" is listed as itself; only the specifier holds wildcards.
TEST_F(S3Backend, AFolderNamedWithWildcardCharactersIsListedAsItself) {
    server->AddRule(Rule("GET", "/testbucket\\?.*", 200, "<ListBucketResult></ListBucketResult>"));
    backend.FTPChangeDir("/what? */sub");
    backend.FTPListDirectory("", 0, true, false, false);
    backend.FTPListDirectory("*.txt", 0, true, false, false);
    const auto requests = server->Requests();
    ASSERT_EQ(requests.size(), 2u);
    // Both requests must be the same: the "?" and "*" of the folder are encoded as %3F and %2A and
    // kept. Reading them as wildcards would cut the prefix at "what" and list other folders too.
    EXPECT_EQ(requests[0].Path, QStringLiteral("/testbucket?prefix=what%3F%20%2A%2Fsub%2F&delimiter=%2F&encoding-type=url"));
    EXPECT_EQ(requests[1].Path, QStringLiteral("/testbucket?prefix=what%3F%20%2A%2Fsub%2F&delimiter=%2F&encoding-type=url"));
}

TEST_F(S3Backend, TheProgramSettingsFixTheSignatureAndTheRegion) {
    struct TCase {
        const char *version, *region, *authorization, *scope;
        bool fallback;
    } cases[] = {
        {"2", "", "AWS KEY:", "", false},
        {"4", "eu-north-1", "AWS4-HMAC-SHA256 Credential=KEY/", "/eu-north-1/s3/aws4_request", false},
        {"", "", "AWS4-HMAC-SHA256 Credential=KEY/", "/us-east-1/s3/aws4_request", true},
    };
    server->AddRule(Rule("GET", "/testbucket/.*", 200, "data"));
    for (const TCase& c : cases) {
        WriteSetting(QStringLiteral("S3SignatureVersion"), QString::fromLatin1(c.version), QStringLiteral("Main"));
        WriteSetting(QStringLiteral("S3Region"), QString::fromLatin1(c.region), QStringLiteral("Main"));
        // The settings are read while the parameters are set, so Configure has to come after the
        // two WriteSetting calls. A version fixed there as 2 or 4 also switches the fallback off.
        Configure("testbucket@127.0.0.1:" + QByteArray::number(server->Port()));
        server->ClearRequests();
        EXPECT_EQ(Get("/s.txt"), "data");
        ASSERT_EQ(server->Requests().size(), 1u);
        const QString authorization = server->Requests()[0].Header(QStringLiteral("Authorization"));
        EXPECT_TRUE(authorization.startsWith(QString::fromLatin1(c.authorization))) << authorization.toStdString();
        EXPECT_TRUE(authorization.contains(QString::fromLatin1(c.scope))) << authorization.toStdString();
        EXPECT_EQ(backend.FS3Storage->SignatureFallback, c.fallback) << c.version;
    }
    // Stored settings outlive the fixture, so they are removed here; later tests that call
    // Configure would otherwise sign with the last values.
    DeleteSetting(QStringLiteral("S3SignatureVersion"), QStringLiteral("Main"));
    DeleteSetting(QStringLiteral("S3Region"), QStringLiteral("Main"));
}

// Names come back decoded when the store encoded them, and as they are when it did not.
TEST_F(S3Backend, ListedNamesAreDecodedWhenTheStoreEncodedThem) {
    // The EncodingType element in the reply decides, not the encoding-type in the request, since a
    // store may ignore that. In an encoded reply "+" is a blank and "%2B" a plus sign, and the
    // bytes of "%C3%A9" are read together as UTF-8.
    const QByteArray encoded =
        "<ListBucketResult><EncodingType>url</EncodingType><IsTruncated>false</IsTruncated>"
        "<Contents><Key>n/a%3Fb%3Dc</Key><Size>1</Size></Contents><Contents><Key>n/x%23y</Key></Contents>"
        "<Contents><Key>n/50%25</Key></Contents><Contents><Key>n/semi%3Bcolon</Key></Contents>"
        "<Contents><Key>n/with+blank</Key></Contents><Contents><Key>n/%C3%A9%E6%97%A5%E6%9C%AC</Key></Contents>"
        "<Contents><Key>n/%2B%26</Key></Contents><CommonPrefixes><Prefix>n/sub%3F/</Prefix></CommonPrefixes>"
        "</ListBucketResult>";
    // Without EncodingType only the XML entity is resolved. Decoding here as well would turn "a+b"
    // into "a b" and so name an object that does not exist.
    const QByteArray plain = "<ListBucketResult><IsTruncated>false</IsTruncated><Contents><Key>n/50%</Key></Contents>"
                             "<Contents><Key>n/a+b &amp; c</Key></Contents></ListBucketResult>";
    struct TCase {
        QByteArray body;
        QStringList names;
    } cases[] = {
        {encoded, {QStringLiteral("a?b=c"), QStringLiteral("x#y"), QStringLiteral("50%"), QStringLiteral("semi;colon"),
                   QStringLiteral("with blank"), QStringLiteral("é日本"), QStringLiteral("+&"), QStringLiteral("sub?")}},
        {plain, {QStringLiteral("50%"), QStringLiteral("a+b & c")}},
    };
    backend.FTPChangeDir("/n");
    for (const TCase& c : cases) {
        server->ClearRules();
        server->AddRule(Rule("GET", "/testbucket\\?.*", 200, c.body));
        backend.FTPListDirectory("", 0, true, false, false);
        QStringList names;
        for (const auto& item : backend.FTPDirectoryListing()->Items) names << item.FileName;
        EXPECT_EQ(names, c.names);
    }
}

// Stands outside the fixture because it needs a server that speaks TLS. The handshake comes before
// the HTTP request, so a refusal must leave both the request list and the destination empty.
TEST(S3BackendTls, AnUntrustedCertificateIsRefusedWithoutAQuestion) {
    TScriptHttpServer server(true);
    TScriptRule any;
    any.Body = "x";
    server.AddRule(any);
    TdmAmazon backend;
    backend.PauseStep = [] {};
    TFTPSettings settings;
    settings.SecurityMode = 1;
    bool utc = false;
    backend.FTPSetParameters("", "testbucket@127.0.0.1:" + QByteArray::number(server.Port()), "K", "S", "", 20000,
                             settings, false, utc);
    QByteArray data;
    QBuffer dest(&data);
    dest.open(QIODevice::WriteOnly);
    // Refused as every TLS side refuses a certificate nobody accepted, and not tried again.
    EXPECT_THROW(backend.FTPGet("/a.txt", dest, false), EZQFTPError);
    EXPECT_TRUE(data.isEmpty());
    EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
