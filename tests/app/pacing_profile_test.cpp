// A profile's speed limit as the user sets it ("/ObeySpeedLimit=Yes /SpeedLimit=0.5"), held by a
// whole run ("quorvanta /RUN=P /U") against real servers and watched from outside: the bytes that
// reached an S3 store (s3rver) or Azure (azurite), counted by a relay the program connects
// through, and the bytes that grew in an FTP server's folder while several copiers upload at once.
// At no point may more have arrived than twice the limit allows for the time since the start.
#include "pacing_profile_support.h"
#include "program_run_fixture.h"

#include "servers/azurite_server.h"
#include "servers/proftpd_server.h"
#include "servers/s3rver_server.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <memory>

namespace pacing_profile_test {

using pacingtest::TCountingRelay;
using pacingtest::TPaceWatch;

// 0.5 MB/s, as the profile states it and in bytes.
const QString kLimitText = QStringLiteral("0.5");
constexpr int64_t kLimitBytes = 524288;
constexpr int64_t kFileSize = 1536 * 1024;

// Distinct bytes per file, so that a store that keeps one object for another shows.
QByteArray fileContent(int Index, int64_t Size) {
    QByteArray data(Size, '\0');
    for (qsizetype i = 0; i < data.size(); ++i) data[i] = char((i * 31 + Index * 7) & 0xff);
    return data;
}

class PacedRun : public ProgramRunFixture {
protected:
    // Every byte of the files below Folder, hidden and working files included.
    static int64_t bytesBelow(const QString& Folder) {
        int64_t sum = 0;
        QDirIterator it(Folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) sum += QFileInfo(it.next()).size();
        return sum;
    }
    void writeFiles(const QString& Folder, int Count, int64_t Size) {
        for (int i = 0; i < Count; ++i)
            writeFile(Folder + QStringLiteral("/f%1.bin").arg(i), fileContent(i, Size), 1600000000 + i);
    }
    // Runs the profile while Arrived is sampled every 20 ms into Watch; the exit code.
    int runWatched(const QString& Name, TPaceWatch& Watch, const std::function<int64_t()>& Arrived, QByteArray* Err) {
        QProcess p;
        startQuorvanta(p, {"/RUN=" + Name, "/U"});
        if (!p.waitForStarted(30000)) return -1;
        QElapsedTimer deadline;
        deadline.start();
        while (!p.waitForFinished(20)) {
            Watch.Sample(Arrived());
            if (deadline.elapsed() > 300000) {
                p.kill();
                p.waitForFinished(10000);
                return -1;
            }
        }
        Watch.Sample(Arrived());
        if (Err) *Err = p.readAllStandardError();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
};

// ---- Cloud stores: the relay counts what reaches the store.

enum class TStore { S3, Azure };

class CloudPacedRun : public PacedRun, public ::testing::WithParamInterface<TStore> {
protected:
    void SetUp() override {
        makeFolders({"left"});
        static int counter = 0;
        base_ = QStringLiteral("paced%1x%2").arg(QDateTime::currentMSecsSinceEpoch() % 100000000).arg(++counter);
        const uint16_t target = GetParam() == TStore::S3 ? testservers::SharedS3rver().Port()
                                                          : testservers::SharedAzurite().Port();
        ASSERT_TRUE(GetParam() == TStore::S3 ? testservers::SharedS3rver().Ready()
                                             : testservers::SharedAzurite().Ready());
        relay_ = std::make_unique<TCountingRelay>(target);
        ASSERT_TRUE(relay_->Ready());
    }
    QStringList side() const {
        const QString host = QStringLiteral("127.0.0.1:") + QString::number(relay_->Port());
        if (GetParam() == TStore::S3)
            return {QStringLiteral("/RIGHT=S3://S3RVER:S3RVER{.:CRED:.}testbucket@") + host + u'/' + base_ + u'/',
                    QStringLiteral("/RightFTPSettings=NNNN/0/6/0/0/0/0/0/0/0/0/,:/0/0/0/0/0/0/:/N")};
        return {QStringLiteral("/RIGHT=AZ://") + QString::fromLatin1(testservers::TAzuriteServer::Account) + u':' +
                    QString::fromLatin1(testservers::TAzuriteServer::Key) + QStringLiteral("{.:CRED:.}") + host + u'/' +
                    base_ + QStringLiteral("/base"),
                QStringLiteral("/RightFTPSettings=NNNN/0/9/0/0/1/0/0/0/0/0/,:/0/0/0/0/0/0/none:/N")};
    }
    // The bytes the store holds for file Index, read without the program.
    QByteArray stored(int Index) const {
        const QString name = QStringLiteral("f%1.bin").arg(Index);
        if (GetParam() == TStore::S3) {
            QFile f(testservers::TS3rverServer::ObjectFile(testservers::SharedS3rver().DataFolder(),
                                                           QStringLiteral("testbucket"), base_ + u'/' + name));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
        }
        QByteArray body;
        const int status =
            testservers::SharedAzurite().Get(u'/' + base_ + QStringLiteral("/base/") + name, QString(), &body);
        return status == 200 ? body : QByteArray("<status ") + QByteArray::number(status) + '>';
    }

    QString base_;
    std::unique_ptr<TCountingRelay> relay_;
};

TEST_P(CloudPacedRun, UploadsAndDownloadsReachTheStoreNoFasterThanTheLimit) {
    constexpr int kFiles = 3;
    writeFiles(QStringLiteral("left"), kFiles, kFileSize);
    QByteArray err;
    ASSERT_EQ(quorvanta(QStringList{"ADD", "/NEWNAME=P", "/LEFT=" + path("left") + u'/', "/L2R=Yes", "/R2L=No",
                                    "/ObeySpeedLimit=Yes", "/SpeedLimit=" + kLimitText, "/RetryAfterSeconds=10"} +
                            side(),
                        &err),
              0)
        << err.constData();

    // Uploads: one buffer of the HTTP library may go out before the first pause.
    TPaceWatch up(kLimitBytes, 256 * 1024);
    ASSERT_EQ(runWatched(QStringLiteral("P"), up, [this] { return relay_->Upstream(); }, &err), 0)
        << err.constData() << logs(4000).toStdString();
    EXPECT_EQ(up.Violation().toStdString(), "") << report().toStdString();
    EXPECT_GE(up.Last(), kFiles * kFileSize);
    for (int i = 0; i < kFiles; ++i) EXPECT_EQ(stored(i), fileContent(i, kFileSize)) << i;

    // Downloads of the same objects into an empty folder.
    QDir().mkpath(path("down"));
    ASSERT_EQ(quorvanta(QStringList{"ADD", "/NEWNAME=D", "/LEFT=" + path("down") + u'/', "/L2R=No", "/R2L=Yes",
                                    "/ObeySpeedLimit=Yes", "/SpeedLimit=" + kLimitText, "/RetryAfterSeconds=10"} +
                            side(),
                        &err),
              0)
        << err.constData();
    // What arrived is what the program wrote: the receiving end's buffers of the connection hold
    // bytes the program has not taken yet, so the files are measured, wherever they are written.
    TPaceWatch down(kLimitBytes, 256 * 1024);
    ASSERT_EQ(runWatched(QStringLiteral("D"), down,
                         [this] { return bytesBelow(path("down")) + bytesBelow(path("tmp")); }, &err),
              0)
        << err.constData() << logs(4000).toStdString();
    EXPECT_EQ(down.Violation().toStdString(), "") << report(QStringLiteral("D")).toStdString() << err.constData();
    for (int i = 0; i < kFiles; ++i) {
        QFile f(path(QStringLiteral("down/f%1.bin").arg(i)));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << i;
        EXPECT_EQ(f.readAll(), fileContent(i, kFileSize)) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(S3, CloudPacedRun, ::testing::Values(TStore::S3));
INSTANTIATE_TEST_SUITE_P(Azure, CloudPacedRun, ::testing::Values(TStore::Azure));

// ---- Several copiers at once against FTP: the server's folder grows no faster than the limit.

class FtpParallelPacedRun : public PacedRun {
protected:
    void SetUp() override {
        if (!testservers::TProftpdServer::Available()) GTEST_SKIP() << "proftpd is not installed";
        server_ = std::make_unique<testservers::TProftpdServer>();
        ASSERT_TRUE(server_->Ready());
        makeFolders({"left"});
        ASSERT_TRUE(server_->WriteServedFile(QStringLiteral("up/.made"), ""));
        ASSERT_TRUE(QFile::remove(QDir(server_->Folder()).filePath(QStringLiteral("up/.made"))));
    }
    // Every byte in the served folder, working names included.
    int64_t bytesOnServer() const { return bytesBelow(QDir(server_->Folder()).filePath(QStringLiteral("up"))); }
    std::unique_ptr<testservers::TProftpdServer> server_;
};

TEST_F(FtpParallelPacedRun, FourCopiersTogetherKeepTheLimit) {
    constexpr int kFiles = 8;
    constexpr int64_t kSize = 768 * 1024;
    writeFiles(QStringLiteral("left"), kFiles, kSize);
    QByteArray err;
    ASSERT_EQ(quorvanta({"ADD", "/NEWNAME=P", "/LEFT=" + path("left") + u'/',
                         QStringLiteral("/RIGHT=ftp://%1:%2@127.0.0.1:%3/up")
                             .arg(QString::fromLatin1(testservers::TProftpdServer::User),
                                  QString::fromLatin1(testservers::TProftpdServer::Pass))
                             .arg(server_->Port()),
                         "/L2R=Yes", "/R2L=No", "/MaxParallelCopiers=4", "/ObeySpeedLimit=Yes",
                         "/SpeedLimit=" + kLimitText},
                        &err),
              0)
        << err.constData();

    // Each of the four copiers may have one block on its way before its first pause.
    TPaceWatch watch(kLimitBytes, 4 * 128 * 1024);
    ASSERT_EQ(runWatched(QStringLiteral("P"), watch, [this] { return bytesOnServer(); }, &err), 0)
        << err.constData() << logs(4000).toStdString();
    EXPECT_EQ(watch.Violation().toStdString(), "") << report().toStdString();
    for (int i = 0; i < kFiles; ++i) {
        QFile f(QDir(server_->Folder()).filePath(QStringLiteral("up/f%1.bin").arg(i)));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << i;
        EXPECT_EQ(f.readAll(), fileContent(i, kSize)) << i;
    }
}

}  // namespace pacing_profile_test
