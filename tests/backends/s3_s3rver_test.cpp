// The S3 back-end against s3rver: bucket creation without a user, multipart uploads read back by
// an independent client.
#include "backends/fake_backend.h"
#include "backends/s3/s3_backend.h"
#include "foundation/protocol_log.h"
#include "profile/app_state.h"
#include "servers/s3rver_server.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testservers::TS3rverServer;

namespace {

TS3rverServer& S3Store() { return testservers::SharedS3rver(); }

class S3rver : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(S3Store().Ready());
        walker = std::make_unique<TRecordingWalker>(&backend);
        walker->Unattended = true;
        backend.PauseStep = [] {};
    }
    void Configure(const QString& bucket) {
        TFTPSettings settings;
        bool utc = false;
        backend.FTPSetParameters("", (bucket + u'@' + S3Store().HostPort()).toUtf8(), "S3RVER", "S3RVER", "", 20000,
                                 settings, false, utc);
    }
    TdmAmazon backend;
    std::unique_ptr<TRecordingWalker> walker;
};

TEST_F(S3rver, MissingBucketIsCreatedUnattended) {
    QTemporaryDir dir;
    TTextFile log;
    log.Assign(dir.filePath(QStringLiteral("run.log")));
    log.Rewrite();
    ThreadRunLogFile = &log;
    Configure(QStringLiteral("made-here"));
    backend.FTPConnect(20000, true, true);
    ThreadRunLogFile = nullptr;
    log.Close();
    QFile f(dir.filePath(QStringLiteral("run.log")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("Trying to create bucket made-here"));
    EXPECT_TRUE(walker->Statuses.contains(QStringLiteral("S3 Connect Successful")));
    EXPECT_EQ(S3Store().Curl(QStringLiteral("GET"), QStringLiteral("/made-here")), 200);
    EXPECT_FALSE(backend.isSharedBucket);
}

TEST_F(S3rver, TwelveMegabytesGoInPartsAndArriveWhole) {
    AppState().S3PartSize = 1048576;
    Configure(QStringLiteral("testbucket"));
    backend.FTPConnect(20000, true, true);
    backend.FTPChangeDir("/multi");
    QByteArray data(12 * 1048576, '\0');
    for (int i = 0; i < data.size(); ++i) data[i] = char((i * 13 + i / 5000) & 0xff);
    QBuffer source(&data);
    source.open(QIODevice::ReadOnly);
    backend.FTPPut(source, nullptr, nullptr, "big file.bin", data.size(), 0, nullptr);
    EXPECT_EQ(AppState().S3PartSize.load(), 5242880);
    QByteArray stored;
    EXPECT_EQ(S3Store().Curl(QStringLiteral("GET"), QStringLiteral("/testbucket/multi/big%20file.bin"), &stored), 200);
    EXPECT_EQ(QCryptographicHash::hash(stored, QCryptographicHash::Md5),
              QCryptographicHash::hash(data, QCryptographicHash::Md5));
    TDateTime stamp = 0;
    bool isDirectory = true;
    EXPECT_EQ(backend.FTPGetSizeAndTimestampAndDirAttr("big file.bin", stamp, isDirectory), data.size());
    EXPECT_FALSE(isDirectory);
    EXPECT_GT(stamp, 40000);
}

}  // namespace
