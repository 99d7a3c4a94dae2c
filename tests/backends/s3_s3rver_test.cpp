// The S3 back-end against s3rver: bucket creation without a user, multipart uploads and names
// with URL characters under both signatures, read back by an independent client and from the
// store's own files.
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

QByteArray fileContent(const QString& Path) {
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

TEST_F(S3rver, NamesWithUrlCharactersKeepTheirOwnObjectsUnderBothSignatures) {
    const QStringList names = {QStringLiteral("a"),          QStringLiteral("a?b=c"),      QStringLiteral("x#y"),
                               QStringLiteral("50%"),        QStringLiteral("%41"),        QStringLiteral("semi;colon"),
                               QStringLiteral("with blank"), QStringLiteral("é"),          QStringLiteral("日本"),
                               QStringLiteral("+"),          QStringLiteral("&"),          QStringLiteral("q?x=1&y=2#z")};
    for (const int version : {4, 2}) {
        SCOPED_TRACE(version);
        Configure(QStringLiteral("testbucket"));
        backend.FS3Storage->SignatureVersion = version;
        backend.FS3Storage->SignatureFallback = false;
        backend.FTPConnect(20000, true, true);
        const QString folder = QStringLiteral("names-v%1").arg(version);
        backend.FTPChangeDir(QByteArray("/") + folder.toUtf8());
        for (const QString& name : names) {
            QByteArray data = "content of " + name.toUtf8();
            QBuffer source(&data);
            source.open(QIODevice::ReadOnly);
            backend.FTPPut(source, nullptr, nullptr, name.toUtf8(), data.size(), 0, nullptr);
        }
        // Each name is its own object on the store's disk; "a" kept its own bytes.
        for (const QString& name : names)
            EXPECT_EQ(fileContent(TS3rverServer::ObjectFile(S3Store().DataFolder(), QStringLiteral("testbucket"),
                                                            folder + u'/' + name)),
                      "content of " + name.toUtf8())
                << name.toStdString();
        QByteArray viaCurl;
        EXPECT_EQ(S3Store().Curl(QStringLiteral("GET"), QStringLiteral("/testbucket/") + folder + QStringLiteral("/a%3Fb%3Dc"),
                                 &viaCurl),
                  200);
        EXPECT_EQ(viaCurl, "content of a?b=c");

        // The listing gives the names back, and each downloads as its own bytes.
        backend.FTPListDirectory("", 0, true, false, false);
        QStringList listed;
        for (const auto& item : backend.FTPDirectoryListing()->Items) listed << item.FileName;
        listed.sort();
        QStringList expected = names;
        expected.sort();
        EXPECT_EQ(listed, expected);
        for (const QString& name : names) {
            QByteArray data;
            QBuffer dest(&data);
            dest.open(QIODevice::WriteOnly);
            backend.FTPGet(name.toUtf8(), dest, false);
            EXPECT_EQ(data, "content of " + name.toUtf8()) << name.toStdString();
            TDateTime stamp = 0;
            bool isDirectory = true;
            EXPECT_EQ(backend.FTPGetSizeAndTimestampAndDirAttr(name.toUtf8(), stamp, isDirectory),
                      data.size()) << name.toStdString();
        }
        // Deleting and renaming touch only the named object. (s3rver reads the copy source with
        // JavaScript's decodeURI, which leaves escapes of reserved characters as they are, so the
        // renamed name holds none.)
        backend.FTPDelete("a?b=c");
        backend.FTPRename("with blank", "50%new é", nullptr, nullptr);
        const QString dataFolder = S3Store().DataFolder();
        EXPECT_FALSE(QFile::exists(TS3rverServer::ObjectFile(dataFolder, QStringLiteral("testbucket"), folder + QStringLiteral("/a?b=c"))));
        EXPECT_FALSE(QFile::exists(TS3rverServer::ObjectFile(dataFolder, QStringLiteral("testbucket"), folder + QStringLiteral("/with blank"))));
        EXPECT_EQ(fileContent(TS3rverServer::ObjectFile(dataFolder, QStringLiteral("testbucket"), folder + QStringLiteral("/a"))),
                  "content of a");
        EXPECT_EQ(fileContent(TS3rverServer::ObjectFile(dataFolder, QStringLiteral("testbucket"), folder + QStringLiteral("/50%new é"))),
                  "content of with blank");
        EXPECT_EQ(backend.FS3Storage->SignatureVersion, version);
    }
}

}  // namespace
