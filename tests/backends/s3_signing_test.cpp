// The S3 client's requests as they go out: version-4 and version-2 signatures against the
// published examples, keys encoded segment by segment, the x-amz header block, addressing and the
// date text. Each request is stopped just before it would be sent.
#include "backends/s3/s3_backend.h"
#include "backends/s3/s3_storage.h"

#include <QBuffer>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

struct TStopped {};

class S3Signing : public ::testing::Test {
protected:
    S3Signing() : storage(QStringLiteral("AKIAIOSFODNN7EXAMPLE"), QStringLiteral("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY")) {
        storage.SignatureVersion = 2;
        storage.OnBeforeSend = [this](const TS3Request& r) {
            request = r;
            throw TStopped();
        };
    }
    void At(const char* utc) {
        const QDateTime t = QDateTime::fromString(QString::fromLatin1(utc), Qt::ISODate).toUTC();
        storage.Clock = [t] { return t; };
    }
    QString Header(const QString& Prefix) const {
        for (const QString& h : request.Headers)
            if (h.startsWith(Prefix)) return h;
        return QString();
    }
    TS3Storage storage;
    TS3Request request;
    QBuffer sink;
};

TEST_F(S3Signing, PublishedVersionTwoExamplesHold) {
    At("2007-03-27T19:36:42Z");
    EXPECT_THROW(storage.GetS3Object(QStringLiteral("awsexamplebucket1"), QStringLiteral("photos/puppy.jpg"), sink), TStopped);
    EXPECT_EQ(Header(QStringLiteral("Authorization")),
              QStringLiteral("Authorization: AWS AKIAIOSFODNN7EXAMPLE:qgk2+6Sv9/oM7G3qLEjTH1a1l1g="));
    EXPECT_EQ(Header(QStringLiteral("Date")), QStringLiteral("Date: Tue, 27 Mar 2007 19:36:42 +0000"));
    EXPECT_EQ(request.URL, QStringLiteral("http://awsexamplebucket1.s3.amazonaws.com/photos/puppy.jpg"));

    At("2007-03-27T21:15:45Z");
    QByteArray photo(94328, 'p');
    QBuffer source(&photo);
    source.open(QIODevice::ReadOnly);
    EXPECT_THROW(storage.PutS3Object(QStringLiteral("awsexamplebucket1"), QStringLiteral("photos/puppy.jpg"), &source,
                                     true, false, false, false, 0),
                 TStopped);
    EXPECT_EQ(request.ContentType, QStringLiteral("image/jpeg"));
    EXPECT_EQ(Header(QStringLiteral("Authorization")),
              QStringLiteral("Authorization: AWS AKIAIOSFODNN7EXAMPLE:iqRzw+ileNPu1fhspnRs8nOjjIA="));

    At("2007-03-27T19:42:41Z");
    EXPECT_THROW(storage.ListBucketItems(QStringLiteral("awsexamplebucket1"), sink, QStringLiteral("puppy"),
                                         QStringLiteral("photos"), 50, true),
                 TStopped);
    EXPECT_TRUE(request.StringToSign.endsWith("\n/awsexamplebucket1/"));
    EXPECT_EQ(Header(QStringLiteral("Authorization")),
              QStringLiteral("Authorization: AWS AKIAIOSFODNN7EXAMPLE:m0WP8eCtspQl5Ahe6L1SozdX9YA="));
    EXPECT_EQ(request.URL, QStringLiteral("http://awsexamplebucket1.s3.amazonaws.com/"
                                          "?marker=puppy&prefix=photos&max-keys=50&encoding-type=url"));
}

TEST_F(S3Signing, AmzHeadersGoOnlyWithWholeObjectUploads) {
    At("2012-01-05T13:45:07Z");
    QByteArray data("x");
    QBuffer source(&data);
    source.open(QIODevice::ReadOnly);
    EXPECT_THROW(storage.PutS3Object(QStringLiteral("docs"), QStringLiteral("a.txt"), &source, true, true, true, true, 0),
                 TStopped);
    EXPECT_EQ(request.StringToSign, QByteArray("PUT\n\ntext/plain\nThu, 05 Jan 2012 13:45:07 +0000\n"
                                               "x-amz-acl:public-read\nx-amz-storage-class:REDUCED_REDUNDANCY\n/docs/a.txt"));
    EXPECT_TRUE(request.Headers.contains(QStringLiteral("x-amz-acl:public-read")));

    EXPECT_THROW(storage.PutS3Object(QStringLiteral("docs"), QStringLiteral("a.txt"), &source, true, true, true, true, 3),
                 EAmazonS3Exception);
    storage.UploadID = QStringLiteral("U1");
    EXPECT_THROW(storage.PutS3Object(QStringLiteral("docs"), QStringLiteral("a.txt"), &source, true, true, true, true, 3),
                 TStopped);
    EXPECT_EQ(request.StringToSign,
              QByteArray("PUT\n\n\nThu, 05 Jan 2012 13:45:07 +0000\n/docs/a.txt?partNumber=3&uploadId=U1"));
    EXPECT_TRUE(request.ContentType.isEmpty());
    EXPECT_EQ(request.Headers.size(), 2);
    // Completion and initiation are POSTs with their sub-resources signed.
    EXPECT_THROW(storage.PutS3Object(QStringLiteral("docs"), QStringLiteral("a.txt"), &source, true, false, false, false,
                                     2147483647),
                 TStopped);
    EXPECT_EQ(request.Verb, QStringLiteral("POST"));
    EXPECT_TRUE(request.StringToSign.endsWith("\n/docs/a.txt?uploadId=U1"));
    EXPECT_THROW(storage.PutS3Object(QStringLiteral("docs"), QStringLiteral("a.txt"), nullptr, true, false, true, false, 0),
                 TStopped);
    EXPECT_TRUE(request.StringToSign.endsWith("x-amz-acl:bucket-owner-full-control\n/docs/a.txt?uploads"));
}

TEST_F(S3Signing, AddressingFollowsBucketCaseAndEndpoint) {
    At("2012-03-04T05:06:07Z");
    struct TCase {
        const char* host;
        const char* bucket;
        const char* url;
        const char* resourceEnd;
    } cases[] = {
        {"s3.amazonaws.com", "docs", "http://docs.s3.amazonaws.com/a/b.txt", "\n/docs/a/b.txt"},
        {"s3.amazonaws.com", "Docs", "http://s3.amazonaws.com/Docs/a/b.txt", "\n/Docs/a/b.txt"},
        {"127.0.0.1:4568", "docs", "http://127.0.0.1:4568/docs/a/b.txt", "\n/docs/a/b.txt"},
    };
    for (const TCase& c : cases) {
        storage.Host = QString::fromLatin1(c.host);
        EXPECT_THROW(storage.GetS3Object(QString::fromLatin1(c.bucket), QStringLiteral("a/b.txt"), sink), TStopped);
        EXPECT_EQ(request.URL, QString::fromLatin1(c.url));
        EXPECT_TRUE(request.StringToSign.endsWith(c.resourceEnd)) << request.StringToSign.toStdString();
        EXPECT_TRUE(request.StringToSign.contains("Sun, 04 Mar 2012 05:06:07 +0000"));
    }
    storage.Host = AmazonS3Host;
    EXPECT_THROW(storage.ListBucketItems(QStringLiteral("docs"), sink, QString(), QString(), 0, false), TStopped);
    EXPECT_EQ(request.URL, QStringLiteral("http://docs.s3.amazonaws.com/?delimiter=/&encoding-type=url"));
    EXPECT_TRUE(request.StringToSign.endsWith("\n/docs/"));
    EXPECT_THROW(storage.CopyS3Object(QStringLiteral("docs"), QStringLiteral("a%20b"), QStringLiteral("c")), TStopped);
    EXPECT_TRUE(request.StringToSign.endsWith("\nx-amz-copy-source:/docs/a%20b\n/docs/c"));
}

// The examples of Amazon's description of version-4 header signing (bucket "examplebucket",
// 24 May 2013, us-east-1), each signature as published.
TEST(S3SignatureV4, PublishedExamplesHold) {
    const QByteArray empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    const QByteArray welcome = "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072";
    struct TCase {
        const char* what;
        QByteArray verb, uri;
        QList<QPair<QByteArray, QByteArray>> query, extra;
        QByteArray payload, signature, signedHeaders;
    } cases[] = {
        {"GET object", "GET", "/test.txt", {}, {{"Range", "bytes=0-9"}}, empty,
         "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41", "host;range;x-amz-content-sha256;x-amz-date"},
        {"PUT object", "PUT", TS3Storage::UriEncode("/test$file.text", true), {},
         {{"Date", "Fri, 24 May 2013 00:00:00 GMT"}, {"x-amz-storage-class", "REDUCED_REDUNDANCY"}}, welcome,
         "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd",
         "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class"},
        {"GET lifecycle", "GET", "/", {{"lifecycle", ""}}, {}, empty,
         "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543", "host;x-amz-content-sha256;x-amz-date"},
        {"GET bucket", "GET", "/", {{"max-keys", "2"}, {"prefix", "J"}}, {}, empty,
         "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7", "host;x-amz-content-sha256;x-amz-date"},
    };
    for (const TCase& c : cases) {
        TS3V4Input input;
        input.Verb = c.verb;
        input.CanonicalURI = c.uri;
        input.Query = c.query;
        input.Headers = {{"Host", "examplebucket.s3.amazonaws.com"}, {"x-amz-date", "20130524T000000Z"},
                         {"x-amz-content-sha256", c.payload}};
        input.Headers += c.extra;
        input.PayloadHash = c.payload;
        input.Time = QDateTime(QDate(2013, 5, 24), QTime(0, 0), Qt::UTC);
        input.Region = QStringLiteral("us-east-1");
        input.AccessKey = QStringLiteral("AKIAIOSFODNN7EXAMPLE");
        input.SecretKey = QStringLiteral("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY");
        const TS3V4Signature s = TS3Storage::SignV4(input);
        EXPECT_EQ(s.Signature, c.signature) << c.what << "\n" << s.CanonicalRequest.toStdString();
        EXPECT_EQ(s.Authorization, "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
                                   "SignedHeaders=" + c.signedHeaders + ", Signature=" + c.signature)
            << c.what;
    }
}

// The client's own requests signed with version 4 (the default): what goes out is what was signed.
// The expected signatures were worked out apart from this code from the canonical requests shown.
TEST(S3SignatureV4, TheClientSignsWhatItSends) {
    TS3Storage storage(QStringLiteral("AKIAIOSFODNN7EXAMPLE"), QStringLiteral("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"));
    EXPECT_EQ(storage.SignatureVersion, 4);
    TS3Request request;
    storage.OnBeforeSend = [&](const TS3Request& r) {
        request = r;
        throw TStopped();
    };
    const QDateTime t(QDate(2013, 5, 24), QTime(0, 0), Qt::UTC);
    storage.Clock = [t] { return t; };
    QBuffer sink;
    const auto header = [&](const QString& Prefix) {
        for (const QString& h : request.Headers)
            if (h.startsWith(Prefix)) return h;
        return QString();
    };
    EXPECT_THROW(storage.GetS3Object(QStringLiteral("examplebucket"), QStringLiteral("test.txt"), sink), TStopped);
    EXPECT_EQ(request.URL, QStringLiteral("http://examplebucket.s3.amazonaws.com/test.txt"));
    EXPECT_EQ(request.CanonicalRequest,
              "GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\n"
              "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
              "x-amz-date:20130524T000000Z\n\nhost;x-amz-content-sha256;x-amz-date\n"
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_TRUE(header(QStringLiteral("Authorization")).endsWith(
        "Signature=df548e2ce037944d03f3e68682813b093763996d597cf890ca3d9037fd231eb4"));
    EXPECT_EQ(header(QStringLiteral("x-amz-date")), QStringLiteral("x-amz-date: 20130524T000000Z"));
    EXPECT_TRUE(header(QStringLiteral("Date")).isEmpty());

    // The listing query is signed, sorted, each value encoded.
    EXPECT_THROW(storage.ListBucketItems(QStringLiteral("examplebucket"), sink, QString(), QStringLiteral("J"), 2, true),
                 TStopped);
    EXPECT_TRUE(request.CanonicalRequest.startsWith("GET\n/\nencoding-type=url&max-keys=2&prefix=J\n"));
    EXPECT_TRUE(header(QStringLiteral("Authorization")).endsWith(
        "Signature=74e81c6270426f92014fafaa9a092b2559642513382e0c1735f7e1537d113ef5"));

    // An upload signs the SHA-256 of its body; its x-amz headers are signed too.
    QByteArray body("Welcome to Amazon S3.");
    QBuffer source(&body);
    source.open(QIODevice::ReadOnly);
    EXPECT_THROW(storage.PutS3Object(QStringLiteral("examplebucket"), QStringLiteral("a.txt"), &source, true, false, false,
                                     true, 0),
                 TStopped);
    EXPECT_EQ(header(QStringLiteral("x-amz-content-sha256")),
              QStringLiteral("x-amz-content-sha256: 44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072"));
    EXPECT_TRUE(request.CanonicalRequest.contains("\nx-amz-storage-class:REDUCED_REDUNDANCY\n\n"
                                                  "host;x-amz-content-sha256;x-amz-date;x-amz-storage-class\n"));
    EXPECT_EQ(source.pos(), 0);

    // A sub-resource and a listing on another endpoint: path style, the port in the signed host.
    storage.Host = QStringLiteral("127.0.0.1:4568");
    storage.UploadID = QStringLiteral("a/b+c");
    EXPECT_THROW(storage.PutS3Object(QStringLiteral("docs"), QStringLiteral("x%3Fy"), &source, true, false, false, false, 2),
                 TStopped);
    EXPECT_EQ(request.URL, QStringLiteral("http://127.0.0.1:4568/docs/x%3Fy?partNumber=2&uploadId=a%2Fb%2Bc"));
    EXPECT_TRUE(request.CanonicalRequest.startsWith("PUT\n/docs/x%3Fy\npartNumber=2&uploadId=a%2Fb%2Bc\n"
                                                    "host:127.0.0.1:4568\n"))
        << request.CanonicalRequest.toStdString();
    EXPECT_TRUE(header(QStringLiteral("Authorization")).contains(QStringLiteral("/20130524/us-east-1/s3/aws4_request")));
    storage.Region = QStringLiteral("eu-central-1");
    EXPECT_THROW(storage.ListBucketItems(QStringLiteral("docs"), sink, QString(), QStringLiteral("a%20b/"), 0, false),
                 TStopped);
    EXPECT_EQ(request.URL, QStringLiteral("http://127.0.0.1:4568/docs?prefix=a%20b%2F&delimiter=%2F&encoding-type=url"));
    EXPECT_TRUE(request.CanonicalRequest.startsWith("GET\n/docs\ndelimiter=%2F&encoding-type=url&prefix=a%20b%2F\n"));
    EXPECT_TRUE(header(QStringLiteral("Authorization")).contains(QStringLiteral("/20130524/eu-central-1/s3/aws4_request")));
}

TEST(S3SignatureV4, RegionComesFromTheEndpointName) {
    const struct {
        const char *host, *region;
    } cases[] = {
        {"s3.amazonaws.com", ""},
        {"s3.eu-west-1.amazonaws.com", "eu-west-1"},
        {"s3-ap-southeast-2.amazonaws.com", "ap-southeast-2"},
        {"s3.dualstack.us-west-2.amazonaws.com", "us-west-2"},
        {"S3.EU-CENTRAL-1.AMAZONAWS.COM:443", "eu-central-1"},
        {"s3-external-1.amazonaws.com", ""},
        {"127.0.0.1:4568", ""},
        {"s3.eu-central-1.wasabisys.com", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TS3Storage::RegionOfHost(QString::fromLatin1(c.host)), QString::fromLatin1(c.region)) << c.host;
    TS3Storage storage(QStringLiteral("k"), QStringLiteral("s"));
    EXPECT_EQ(storage.SigningRegion(true), QStringLiteral("us-east-1"));
    storage.Host = QStringLiteral("s3.eu-west-1.amazonaws.com");
    EXPECT_EQ(storage.SigningRegion(true), QStringLiteral("eu-west-1"));
    storage.Region = QStringLiteral("eu-north-1");
    EXPECT_EQ(storage.SigningRegion(false), QStringLiteral("eu-north-1"));
}

// Keys go into the URL and into both signatures with every segment percent-encoded: a "?" or "#"
// in a name never starts a query or a fragment, and "%" never reads as an escape.
TEST(S3Keys, EverySegmentIsEncodedIntoTheUrlAndBothSignatures) {
    const struct {
        const char *name, *encoded;
    } cases[] = {
        {"a", "a"},
        {"a?b=c", "a%3Fb%3Dc"},
        {"x#y", "x%23y"},
        {"50%", "50%25"},
        {"semi;colon", "semi%3Bcolon"},
        {"with blank", "with%20blank"},
        {"\xC3\xA9", "%C3%A9"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", "%E6%97%A5%E6%9C%AC"},
        {"+", "%2B"},
        {"&", "%26"},
        {"d i r/sub?/f~_-.txt", "d%20i%20r/sub%3F/f~_-.txt"},
        {"!$'()*,:@[]", "%21%24%27%28%29%2A%2C%3A%40%5B%5D"},
    };
    TS3Storage storage(QStringLiteral("k"), QStringLiteral("s"));
    TS3Request request;
    storage.OnBeforeSend = [&](const TS3Request& r) {
        request = r;
        throw TStopped();
    };
    storage.Host = QStringLiteral("127.0.0.1:4568");
    QBuffer sink;
    for (const auto& c : cases) {
        const QString key = TdmAmazon::EncodeKey(QByteArray(c.name));
        EXPECT_EQ(key, QString::fromLatin1(c.encoded)) << c.name;
        EXPECT_EQ(TS3Storage::EncodeKeyPath(QString::fromUtf8(c.name)), key) << c.name;
        const QString path = QStringLiteral("/testbucket/") + QString::fromLatin1(c.encoded);
        for (const int version : {4, 2}) {
            storage.SignatureVersion = version;
            EXPECT_THROW(storage.GetS3Object(QStringLiteral("testbucket"), key, sink), TStopped);
            EXPECT_EQ(request.URL, QStringLiteral("http://127.0.0.1:4568") + path) << c.name;
            if (version == 4) EXPECT_TRUE(request.CanonicalRequest.startsWith("GET\n" + path.toLatin1() + "\n\n")) << c.name;
            else EXPECT_TRUE(request.StringToSign.endsWith("\n" + path.toLatin1())) << c.name;
        }
    }
}

TEST(S3Texts, EncodingKeepsOnlyTheUnreservedFew) {
    EXPECT_EQ(TS3Storage::EncodeString(QStringLiteral(" a/b_c~d!$'()*,-. ")), QStringLiteral("a%2Fb%5Fc%7Ed!$'()*,-."));
    EXPECT_EQ(TS3Storage::DecodeString(QStringLiteral("a%2Fb%20c")), QStringLiteral("a/b c"));
    EXPECT_EQ(BucketLocationText(blEurope), QStringLiteral("EU"));
    EXPECT_EQ(BucketLocationText(blStandard), QString());
}

}  // namespace
