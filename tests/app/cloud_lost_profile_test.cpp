// Whole profiles uploading many files to an object store (S3 on s3rver, Azure blob on azurite)
// whose server is killed once the first file arrived: the run must end its copying with a failure
// ("Connection to the server lost") after the files in transfer, instead of sending every further
// file, and every request, through its retries against a server that is gone. The attempts are
// counted from the program's protocol logs; what arrived is read without the program (s3rver's
// folder on disk, azurite through curl).
#include "program_run_fixture.h"

#include "servers/azurite_server.h"
#include "servers/s3rver_server.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <functional>
#include <memory>

namespace cloud_lost_test {

using testservers::TAzuriteServer;
using testservers::TS3rverServer;

constexpr int kFiles = 30;
constexpr int kCopiers = 3;
constexpr int64_t kFileSize = 1024 * 1024;

QString fileName(int I) { return QStringLiteral("f%1.bin").arg(I, 2, 10, QLatin1Char('0')); }

enum class TStore { S3, Azure };

// One store started for the test as the right side of a one-way profile.
struct TStoreSide {
    std::unique_ptr<TS3rverServer> S3;
    std::unique_ptr<TAzuriteServer> Azure;
    QString Url, Settings;
    // How many of the profile's files the store holds complete, read without the program.
    std::function<int()> Arrived;
    std::function<void()> Kill;
    bool Ready = false;
};

std::unique_ptr<TStoreSide> startStore(TStore Store) {
    auto side = std::make_unique<TStoreSide>();
    TStoreSide& s = *side;
    if (Store == TStore::S3) {
        s.S3 = std::make_unique<TS3rverServer>();
        s.Ready = s.S3->Ready();
        TS3rverServer& server = *s.S3;
        s.Url = QStringLiteral("S3://%1:%1{.:CRED:.}%2@%3/up")
                    .arg(QLatin1String(TS3rverServer::Key), QLatin1String(TS3rverServer::Bucket), server.HostPort());
        s.Settings = QStringLiteral("YNNN/0/6/0/0/0/0/0/0/0/0/,:/0/0/0/0/0/0/:/N");
        s.Arrived = [&server] {
            int count = 0;
            for (int i = 0; i < kFiles; ++i)
                if (QFileInfo(TS3rverServer::ObjectFile(server.DataFolder(), QLatin1String(TS3rverServer::Bucket),
                                                        QStringLiteral("up/") + fileName(i)))
                        .size() == kFileSize)
                    ++count;
            return count;
        };
        s.Kill = [&server] { server.Kill(); };
    } else {
        s.Azure = std::make_unique<TAzuriteServer>();
        s.Ready = s.Azure->Ready();
        TAzuriteServer& server = *s.Azure;
        // The credentials marker lets the key hold its "/".
        s.Url = QStringLiteral("AZ://%1:%2{.:CRED:.}127.0.0.1:%3/lostrun/base")
                    .arg(QLatin1String(TAzuriteServer::Account), QLatin1String(TAzuriteServer::Key))
                    .arg(server.Port());
        s.Settings = QStringLiteral("NNNN/0/9/0/0/1/0/0/0/0/0/,:/0/0/0/0/0/0/none:/N");
        // A blob is listed once its upload is committed, that is complete.
        s.Arrived = [&server] {
            QByteArray list;
            if (server.Get(QStringLiteral("/lostrun"), QStringLiteral("restype=container&comp=list&prefix=base/"),
                           &list) != 200)
                return 0;
            int count = 0;
            for (int i = 0; i < kFiles; ++i)
                if (list.contains("<Name>base/" + fileName(i).toLatin1() + "</Name>")) ++count;
            return count;
        };
        s.Kill = [&server] { server.Kill(); };
    }
    return side;
}

class CloudLostProfile : public ProgramRunFixture, public ::testing::WithParamInterface<TStore> {
protected:
    void SetUp() override { makeFolders({"L"}); }

    // The lines of the program's protocol logs that match Pattern, each after its log's name.
    QStringList protocolLines(const QRegularExpression& Pattern) const {
        QStringList lines;
        QDirIterator it(path("tmp"), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (!it.fileName().startsWith(QLatin1String("FTPLOG")) || !f.open(QIODevice::ReadOnly)) continue;
            for (auto m = Pattern.globalMatch(QString::fromUtf8(f.readAll())); m.hasNext();)
                lines << it.fileName() + QStringLiteral(": ") + m.next().captured(0).trimmed();
        }
        return lines;
    }

    // The failed requests: one line per request that got no answer ("SOCKET ERROR <n>", as each
    // store's client logs it).
    QStringList requestsWithoutAnswer() const {
        static const QRegularExpression failed(
            QStringLiteral("^\\S+ \\S+ (?:EAmazonS3Exception: )?SOCKET ERROR \\d+.*$"),
            QRegularExpression::MultilineOption);
        return protocolLines(failed);
    }

    // The walkers' own repetitions: a failed transfer tried again, or a further attempt of a file.
    QStringList walkerRetries() const {
        static const QRegularExpression retry(QStringLiteral("^.*(?:CalcCanRetryNow Result: True|Attempt #\\d+).*$"),
                                              QRegularExpression::MultilineOption);
        return protocolLines(retry);
    }
};

// Once a fresh connection to the store is refused after a broken one, no further file is tried and
// no request waits through its retries: the run ends with a failure after the files in transfer.
TEST_P(CloudLostProfile, ADeadStoreEndsTheCopyingInsteadOfRetryingEachFile) {
    std::unique_ptr<TStoreSide> side = startStore(GetParam());
    ASSERT_TRUE(side->Ready);
    for (int i = 0; i < kFiles; ++i) writeFile(QStringLiteral("L/") + fileName(i), SeededBytes(kFileSize, 10 + i), 1700000000);
    QByteArray err;
    ASSERT_EQ(quorvanta({"ADD", "/NEWNAME=P", "/LEFT=" + path("L"), "/RIGHT=" + side->Url, "/L2R=Yes", "/R2L=No",
                         "/UASpecWarn=No", "/RightFTPSettings=" + side->Settings, "/ObeySpeedLimit=Yes",
                         "/SpeedLimit=1", QStringLiteral("/MaxParallelCopiers=%1").arg(kCopiers)},
                        &err),
              0)
        << err.constData();

    QProcess run;
    // The protocol logs (in the run's temporary folder) show every request that failed.
    startQuorvanta(run, {"/RUN=P", "/U", "/LOGFTP"});
    ASSERT_TRUE(run.waitForStarted(30000));
    ASSERT_TRUE(PollUntil([&] { return side->Arrived() >= 1 || run.state() == QProcess::NotRunning; }, 180))
        << logs(3000).toStdString();
    ASSERT_NE(run.state(), QProcess::NotRunning) << logs(3000).toStdString();
    // What arrived by the kill; a store read through its own service tells only before.
    int before = side->Arrived();
    side->Kill();
    before = std::max(before, side->Arrived());
    // Generous: a run that retries every request of every file takes many minutes.
    ASSERT_TRUE(run.waitForFinished(900000)) << logs(3000).toStdString();
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(run.exitCode(), 0);
    const QString stderrText = QString::fromUtf8(run.readAllStandardError());
    EXPECT_TRUE(stderrText.contains(QLatin1String("Connection to the server lost"))) << stderrText.toStdString();
    const QString log = logs();
    EXPECT_TRUE(log.contains(QLatin1String("Connection to the server lost - copying stopped")))
        << log.right(4000).toStdString();

    // Every file the run tried is named in its log, as copied or as failed: after the kill, only
    // the files in transfer then (one per copier) and the one that found the server gone.
    QSet<QString> tried;
    static const QRegularExpression transfer(QStringLiteral("(?:COPY L->R|Filename:) \\S*/L/(f\\d\\d\\.bin)"));
    for (auto it = transfer.globalMatch(log); it.hasNext();) tried.insert(it.next().captured(1));
    EXPECT_GE(tried.size(), before);
    EXPECT_LE(tried.size(), before + kCopiers + 1) << log.right(8000).toStdString();
    EXPECT_FALSE(report().contains(QStringLiteral("%1 copied").arg(kFiles))) << report().toStdString();

    // The requests that found no server: for each file in transfer its own request and the
    // reconnection, the walker's repetitions of the file and its enquiry whether the server
    // answers; never the twenty retries of each request.
    const QStringList failed = requestsWithoutAnswer();
    EXPECT_GE(failed.size(), 1);
    EXPECT_LE(failed.size(), 8 * (kCopiers + 1)) << failed.join(u'\n').toStdString();
    // A store that refused a fresh connection is gone for the run: each file then in transfer
    // fails at once, no walker tries it or any other request again.
    const QStringList retries = walkerRetries();
    EXPECT_EQ(retries.size(), 0) << retries.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Stores, CloudLostProfile, ::testing::Values(TStore::S3, TStore::Azure),
                         [](const ::testing::TestParamInfo<TStore>& Info) {
                             return std::string(Info.param == TStore::S3 ? "S3" : "Azure");
                         });

}  // namespace cloud_lost_test
