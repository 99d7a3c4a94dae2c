// The S3 client's requests as they go out: version-2 signatures against the published examples,
// the x-amz header block, addressing and the date text. Each request is stopped just before it
// would be sent.
#include "backends/s3/s3_storage.h"

#include <QBuffer>
#include <gtest/gtest.h>

namespace {

struct TStopped {};

class S3Signing : public ::testing::Test {
protected:
    S3Signing() : storage(QStringLiteral("AKIAIOSFODNN7EXAMPLE"), QStringLiteral("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY")) {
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
    EXPECT_EQ(request.URL,
              QStringLiteral("http://awsexamplebucket1.s3.amazonaws.com/?marker=puppy&prefix=photos&max-keys=50"));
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
    EXPECT_EQ(request.URL, QStringLiteral("http://docs.s3.amazonaws.com/?delimiter=/"));
    EXPECT_TRUE(request.StringToSign.endsWith("\n/docs/"));
    EXPECT_THROW(storage.CopyS3Object(QStringLiteral("docs"), QStringLiteral("a%20b"), QStringLiteral("c")), TStopped);
    EXPECT_TRUE(request.StringToSign.endsWith("\nx-amz-copy-source:/docs/a%20b\n/docs/c"));
}

TEST(S3Texts, EncodingKeepsOnlyTheUnreservedFew) {
    EXPECT_EQ(TS3Storage::EncodeString(QStringLiteral(" a/b_c~d!$'()*,-. ")), QStringLiteral("a%2Fb%5Fc%7Ed!$'()*,-."));
    EXPECT_EQ(TS3Storage::DecodeString(QStringLiteral("a%2Fb%20c")), QStringLiteral("a/b c"));
    EXPECT_EQ(BucketLocationText(blEurope), QStringLiteral("EU"));
    EXPECT_EQ(BucketLocationText(blStandard), QString());
}

}  // namespace
