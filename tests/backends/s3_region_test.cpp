// The S3 client against the Amazon endpoint, replaced here by a scripted server under a name that
// resolves to 127.0.0.1 ("s3.localhost:<port>", bucket hosts "<bucket>.s3.localhost:<port>"): a
// bucket that answers with its own region (AuthorizationHeaderMalformed naming it, or the
// x-amz-bucket-region header) has the request signed again for that region, addressed as before,
// and the region kept for the bucket's later requests.
#include "backends/fake_backend.h"
#include "backends/s3/s3_backend.h"
#include "foundation/settings_store.h"
#include "servers/http_script_server.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QUrl>
#include <gtest/gtest.h>

namespace s3_region_test {

using testservers::TRecordedRequest;
using testservers::TScriptHttpServer;
using testservers::TScriptRule;

class S3Region : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new TScriptHttpServer();
        amazonHost = AmazonS3Host;
        AmazonS3Host = QStringLiteral("s3.localhost:") + QString::number(server->Port());
    }
    static void TearDownTestSuite() {
        AmazonS3Host = amazonHost;
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(server->Port(), 0);
        server->ClearRules();
        server->ClearRequests();
    }
    void TearDown() override { DeleteSetting(QStringLiteral("S3Region"), QStringLiteral("Main")); }

    // A back-end on Bucket at the Amazon endpoint (no "@host" in the side's server part).
    static std::unique_ptr<TdmAmazon> Open(const QByteArray& Bucket) {
        auto backend = std::make_unique<TdmAmazon>();
        backend->PauseStep = [] {};
        TFTPSettings settings;
        bool utc = false;
        backend->FTPSetParameters("", Bucket, "KEY", "SECRET", "", 20000, settings, false, utc);
        backend->FTPCurrentDir = "/";
        return backend;
    }

    // The version-4 signature a request should carry when signed for Region, made anew from what
    // the server received: the headers its Authorization names, its path and query, its payload
    // hash and its time.
    static QString ExpectedAuthorization(const TRecordedRequest& Request, const QString& Region) {
        const QString authorization = Request.Header(QStringLiteral("Authorization"));
        const int at = authorization.indexOf(QStringLiteral("SignedHeaders="));
        if (at < 0) return QStringLiteral("<no signed headers>");
        const QString names = authorization.mid(at + 14).section(u',', 0, 0);
        TS3V4Input input;
        input.Verb = Request.Method.toLatin1();
        const int q = Request.Path.indexOf(u'?');
        input.CanonicalURI = (q < 0 ? Request.Path : Request.Path.left(q)).toLatin1();
        if (q >= 0)
            for (const QString& pair : Request.Path.mid(q + 1).split(u'&', Qt::SkipEmptyParts))
                input.Query.append({QByteArray::fromPercentEncoding(pair.section(u'=', 0, 0).toLatin1()),
                                    QByteArray::fromPercentEncoding(pair.section(u'=', 1).toLatin1())});
        for (const QString& name : names.split(u';'))
            input.Headers.append({name.toLatin1(), Request.Header(name).trimmed().toUtf8()});
        input.PayloadHash = Request.Header(QStringLiteral("x-amz-content-sha256")).toLatin1();
        input.Time = QDateTime::fromString(Request.Header(QStringLiteral("x-amz-date")), QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
        input.Time.setTimeSpec(Qt::UTC);
        input.Region = Region;
        input.AccessKey = QStringLiteral("KEY");
        input.SecretKey = QStringLiteral("SECRET");
        return QString::fromLatin1(TS3Storage::SignV4(input).Authorization);
    }

    static inline TScriptHttpServer* server = nullptr;
    static inline QString amazonHost;
};

QByteArray getObject(TdmAmazon& Backend, const QByteArray& Path) {
    QByteArray data;
    QBuffer dest(&data);
    dest.open(QIODevice::WriteOnly);
    Backend.FTPGet(Path, dest, false);
    return data;
}

void putObject(TdmAmazon& Backend, const QByteArray& Path, QByteArray Data) {
    QBuffer source(&Data);
    source.open(QIODevice::ReadOnly);
    Backend.FTPPut(source, nullptr, nullptr, Path, Data.size(), 0, nullptr);
}

TEST_F(S3Region, TheRegionTheBucketNamesIsTakenAndTheRequestSignedAgainForIt) {
    const QString port = QString::number(server->Port());
    const QByteArray malformed = "<Error><Code>AuthorizationHeaderMalformed</Code><Message>the region 'us-east-1' is "
                                 "wrong; expecting 'eu-west-1'</Message><Region>eu-west-1</Region></Error>";
    struct TCase {
        const char* name;
        QByteArray bucket;
        const char* verb;  // GET: a download; PUT: an upload, whose body must go out whole again
        int status;
        QByteArray body;
        QList<QPair<QString, QString>> headers;
        const char* settingRegion;  // the program setting "S3Region"
        const char* firstRegion;    // what the first request is signed for
        const char* bucketRegion;   // what the bucket names
        const char* host;           // the host the requests go to
        const char* bucketPath;     // what stands before the key in their path
    } cases[] = {
        {"malformed authorization", "testbucket", "GET", 400, malformed, {}, "", "us-east-1", "eu-west-1",
         "testbucket.s3.localhost", ""},
        {"redirect with region header", "testbucket", "GET", 301, "<Error><Code>PermanentRedirect</Code></Error>",
         {{QStringLiteral("x-amz-bucket-region"), QStringLiteral("ap-south-1")}}, "", "us-east-1", "ap-south-1",
         "testbucket.s3.localhost", ""},
        {"upload after the region header", "testbucket", "PUT", 400, "<Error><Code>IllegalLocationConstraintException</Code></Error>",
         {{QStringLiteral("x-amz-bucket-region"), QStringLiteral("sa-east-1")}}, "", "us-east-1", "sa-east-1",
         "testbucket.s3.localhost", ""},
        {"region of the settings overruled", "testbucket", "GET", 400, malformed, {}, "eu-north-1", "eu-north-1",
         "eu-west-1", "testbucket.s3.localhost", ""},
        // A bucket name with capitals cannot be a host name: it goes in the path, on the endpoint.
        {"path-style bucket", "TestBucket", "GET", 301, "<Error><Code>PermanentRedirect</Code></Error>",
         {{QStringLiteral("x-amz-bucket-region"), QStringLiteral("us-west-2")}}, "", "us-east-1", "us-west-2",
         "s3.localhost", "/TestBucket"},
    };
    const QByteArray upload = QByteArray(3000, 'u') + "end";
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An object of its own for each case: the scripted server counts a rule's uses by its text.
        const QByteArray object = "/r" + QByteArray::number(++n) + ".txt";
        WriteSetting(QStringLiteral("S3Region"), QString::fromLatin1(c.settingRegion), QStringLiteral("Main"));
        std::unique_ptr<TdmAmazon> backend = Open(c.bucket);
        server->ClearRules();
        server->ClearRequests();
        TScriptRule answer;
        answer.Method = QString::fromLatin1(c.verb);
        answer.Status = c.status;
        answer.Body = c.body;
        answer.Headers = c.headers;
        answer.Path = QStringLiteral(".*") + QString::fromLatin1(object);
        answer.Times = 1;
        server->AddRule(answer);
        TScriptRule served;
        served.Body = "right";
        server->AddRule(served);

        if (QLatin1String(c.verb) == QLatin1String("PUT")) putObject(*backend, object, upload);
        else EXPECT_EQ(getObject(*backend, object), "right");

        auto requests = server->Requests();
        ASSERT_EQ(requests.size(), 2u);
        const QString host = QString::fromLatin1(c.host) + u':' + port;
        for (const TRecordedRequest& r : requests) {
            EXPECT_EQ(r.Method, QString::fromLatin1(c.verb));
            EXPECT_EQ(r.Header(QStringLiteral("Host")), host);
            EXPECT_EQ(r.Path, QString::fromLatin1(c.bucketPath + object));
        }
        EXPECT_EQ(requests[0].Header(QStringLiteral("Authorization")),
                  ExpectedAuthorization(requests[0], QString::fromLatin1(c.firstRegion)));
        EXPECT_EQ(requests[1].Header(QStringLiteral("Authorization")),
                  ExpectedAuthorization(requests[1], QString::fromLatin1(c.bucketRegion)));
        if (QLatin1String(c.verb) == QLatin1String("PUT")) {
            EXPECT_EQ(requests[1].Length, upload.size());
            EXPECT_EQ(requests[1].MD5,
                      QString::fromLatin1(QCryptographicHash::hash(upload, QCryptographicHash::Md5).toHex()));
        }

        // The bucket's later requests are signed for its region at once.
        server->ClearRequests();
        EXPECT_EQ(getObject(*backend, "/s.txt"), "right");
        requests = server->Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].Header(QStringLiteral("Host")), host);
        EXPECT_EQ(requests[0].Header(QStringLiteral("Authorization")),
                  ExpectedAuthorization(requests[0], QString::fromLatin1(c.bucketRegion)));
    }
}

// A refusal that names no region of the bucket's own is the failure: the request goes once, signed
// for the default region, to the bucket's host.
TEST_F(S3Region, AnAnswerThatNamesNoOtherRegionIsTheFailure) {
    std::unique_ptr<TdmAmazon> backend = Open("testbucket");
    TScriptRule refusal;
    refusal.Status = 403;
    refusal.Body = "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>";
    server->AddRule(refusal);
    EXPECT_THROW(getObject(*backend, "/r.txt"), std::exception);
    const auto requests = server->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header(QStringLiteral("Authorization")), ExpectedAuthorization(requests[0], QStringLiteral("us-east-1")));
    EXPECT_EQ(requests[0].Header(QStringLiteral("Host")), QStringLiteral("testbucket.s3.localhost:") + QString::number(server->Port()));
}

}  // namespace s3_region_test
