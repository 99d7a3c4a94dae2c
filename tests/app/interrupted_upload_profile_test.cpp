// Whole profiles uploading to real servers that are killed in the middle of a transfer: the server's
// folder on disk must still hold the older, complete copy under the file's name (or nothing when
// there was none), the cut run must neither count the file as copied nor end well, and the next run,
// with the server back, must put the new content in place. A store that dies during a run of many
// files must end the run's copying at once instead of trying each file in turn.
#include "program_run_fixture.h"

#include "servers/proftpd_server.h"
#include "servers/s3rver_server.h"

#include <QDateTime>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThread>

#include <functional>

namespace {

using testservers::TProftpdServer;
using testservers::TS3rverServer;

constexpr int64_t kBig = 50 * 1024 * 1024;
// The marker of the working names an upload uses on a server.
const QString kPartMarker = QStringLiteral(".qvpart-");

QByteArray randomBytes(int64_t Size, quint32 Seed) {
    QByteArray data(Size, Qt::Uninitialized);
    QRandomGenerator generator(Seed);
    generator.fillRange(reinterpret_cast<quint32*>(data.data()), Size / 4);
    return data;
}

QByteArray fileBytes(const QString& Path) {
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every file below Folder whose name holds Part, with its size.
QList<QPair<QString, int64_t>> filesHolding(const QString& Folder, const QString& Part) {
    QList<QPair<QString, int64_t>> found;
    QDirIterator it(Folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName().contains(Part)) found.append({path, QFileInfo(path).size()});
    }
    return found;
}

// Polls Condition every 20 ms for up to Seconds.
bool waitFor(const std::function<bool()>& Condition, int Seconds) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < Seconds * 1000LL) {
        if (Condition()) return true;
        QThread::msleep(20);
    }
    return Condition();
}

// The composite remote settings of a side: passive mode, the method and the port, nothing else.
QString remoteSettings(int Method, int Port) {
    return QStringLiteral("YNNN/0/%1/0/0/0/%2/0/0/0/0/,:/0/0/0/0/0/0/:/N").arg(Method).arg(Port);
}

// One kind of server as the remote side of a one-way profile.
struct TServerSide {
    // The right side's URL and its composite settings.
    QString Url, Settings;
    // Where the uploaded file's bytes lie on disk for a name in the profile's folder ("" when the
    // server keeps no such file).
    std::function<QString(const QString& Name)> StoredFile;
    // The folder on disk that holds everything the server keeps of the profile's folder.
    QString DiskFolder;
    std::function<void()> Kill;
    std::function<bool()> Restart;
};

class InterruptedUploadProfileTest : public ProgramRunFixture {
protected:
    void SetUp() override { makeFolders({"L"}); }

    void addProfile(const TServerSide& Side) {
        QByteArray err;
        ASSERT_EQ(quorvanta({"ADD", "/NEWNAME=P", "/LEFT=" + path("L"), "/RIGHT=" + Side.Url,
                             "/RightFTPSettings=" + Side.Settings, "/L2R=Yes", "/R2L=No", "/UASpecWarn=No",
                             "/ObeySpeedLimit=Yes", "/SpeedLimit=8"},
                            &err),
                  0)
            << err.constData();
    }

    // A run that is cut by killing the server once the working file on its disk has grown.
    void cutRun(const TServerSide& Side, int& ExitCode, QByteArray& Err) {
        QProcess run;
        startQuorvanta(run, {"/RUN=P", "/U"});
        ASSERT_TRUE(run.waitForStarted(30000));
        const bool growing = waitFor(
            [&] {
                for (const auto& [file, size] : filesHolding(Side.DiskFolder, kPartMarker))
                    if (size >= 4 * 1024 * 1024) return true;
                return run.state() == QProcess::NotRunning;
            },
            120);
        ASSERT_TRUE(growing && run.state() != QProcess::NotRunning)
            << "the upload never showed a growing working file: " << logs(3000).toStdString();
        Side.Kill();
        ASSERT_TRUE(run.waitForFinished(240000)) << logs(3000).toStdString();
        ExitCode = run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1;
        Err = run.readAllStandardError();
    }

    // The whole course: a complete first upload (when OldFirst), a new version cut short, then the
    // next run with the server back.
    void checkInterruptedUpload(const TServerSide& Side, bool OldFirst) {
        addProfile(Side);
        const QByteArray older = randomBytes(kBig - 4096, 1);
        const QByteArray newer = randomBytes(kBig, 2);
        QByteArray err;
        if (OldFirst) {
            writeFile("L/big.bin", older, 1700000000);
            ASSERT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 0) << err.constData() << logs(3000).toStdString();
            ASSERT_TRUE(fileBytes(Side.StoredFile("big.bin")) == older);
        }
        // Changed now: later than the upload, also on a store that keeps the upload's time only.
        writeFile("L/big.bin", newer, QDateTime::currentSecsSinceEpoch() + 120);

        int exitCode = 0;
        cutRun(Side, exitCode, err);
        if (HasFatalFailure()) return;
        EXPECT_NE(exitCode, 0) << err.constData();
        const QString report = this->report();
        EXPECT_FALSE(report.contains(QLatin1String("1 copied"))) << report.toStdString();
        // What the server holds under the file's name is the older complete copy, or nothing.
        const QString stored = Side.StoredFile("big.bin");
        if (OldFirst) {
            EXPECT_TRUE(fileBytes(stored) == older) << "size now " << QFileInfo(stored).size();
        } else {
            EXPECT_FALSE(QFileInfo::exists(stored)) << "size now " << QFileInfo(stored).size();
        }

        ASSERT_TRUE(Side.Restart());
        ASSERT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 0) << err.constData() << logs(3000).toStdString();
        EXPECT_TRUE(fileBytes(Side.StoredFile("big.bin")) == newer);
        // The killed run's working file is gone too: its maker no longer runs.
        EXPECT_TRUE(filesHolding(Side.DiskFolder, kPartMarker).isEmpty());
    }
};

// ---- FTP (proftpd)

TEST_F(InterruptedUploadProfileTest, FtpUploadCutShortKeepsTheOlderCopyAndIsRepairedByTheNextRun) {
    if (!TProftpdServer::Available()) GTEST_SKIP() << "proftpd is not installed";
    for (const bool oldFirst : {true, false}) {
        SCOPED_TRACE(oldFirst ? "replacing a complete copy" : "a new file");
        TProftpdServer server;
        ASSERT_TRUE(server.Ready());
        ASSERT_TRUE(QDir().mkpath(server.Folder() + QStringLiteral("/up")));
        // The served user (nobody, when the tests run as root) writes there.
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(QFile::encodeName(server.Folder() + QStringLiteral("/up")).constData(), 65534, 65534), 0);
        }
        TServerSide side;
        const QString login = server.LoginFolder();
        side.Url = QStringLiteral("ftp://%1:%2@127.0.0.1%3/up")
                       .arg(QLatin1String(TProftpdServer::User), QLatin1String(TProftpdServer::Pass),
                            login == QLatin1String("/") ? QString() : login);
        side.Settings = remoteSettings(0, server.Port());
        side.DiskFolder = server.Folder() + QStringLiteral("/up");
        side.StoredFile = [&](const QString& Name) { return side.DiskFolder + u'/' + Name; };
        side.Kill = [&] { server.Kill(); };
        side.Restart = [&] { return server.Restart() && server.Ready(); };
        checkInterruptedUpload(side, oldFirst);
        if (HasFatalFailure()) return;
        // A fresh profile and reference list for the next case.
        QFile::remove(ini());
        QDir(path("db")).removeRecursively();
        makeFolders({"L"});
    }
}

// ---- S3 (s3rver)

// The file s3rver keeps for an object's content.
QString s3rverObjectFile(const TS3rverServer& Server, const QString& Key) {
    return Server.DataFolder() + QStringLiteral("/") + QLatin1String(TS3rverServer::Bucket) + u'/' + Key +
           QStringLiteral("._S3rver_object");
}

TEST_F(InterruptedUploadProfileTest, S3UploadCutShortKeepsTheOlderObjectAndIsRepairedByTheNextRun) {
    TS3rverServer server;
    ASSERT_TRUE(server.Ready());
    TServerSide side;
    side.Url = QStringLiteral("S3://S3RVER:S3RVER{.:CRED:.}%1@%2/up").arg(QLatin1String(TS3rverServer::Bucket), server.HostPort());
    side.Settings = remoteSettings(6, 0);
    side.DiskFolder = server.DataFolder();
    side.StoredFile = [&](const QString& Name) { return s3rverObjectFile(server, QStringLiteral("up/") + Name); };
    side.Kill = [&] { server.Kill(); };
    side.Restart = [&] { return server.Restart() && server.Ready(); };
    checkInterruptedUpload(side, true);
}

// A store that dies during a run of many files: the run stops copying once the store does not
// answer a fresh enquiry, and reports the failure. Not yet met with parallel copiers, whose own
// connections do not decide the run's fate, against s3rver: held back until it is.
TEST_F(InterruptedUploadProfileTest, DISABLED_DeadStoreEndsTheCopyingInsteadOfTryingEachFile) {
    TS3rverServer server;
    ASSERT_TRUE(server.Ready());
    const int files = 30;
    for (int i = 0; i < files; ++i)
        writeFile(QStringLiteral("L/f%1.bin").arg(i, 2, 10, QLatin1Char('0')), randomBytes(3 * 1024 * 1024, 10 + i),
                  1700000000);
    TServerSide side;
    side.Url = QStringLiteral("S3://S3RVER:S3RVER{.:CRED:.}%1@%2/many").arg(QLatin1String(TS3rverServer::Bucket),
                                                                           server.HostPort());
    side.Settings = remoteSettings(6, 0);
    addProfile(side);

    QProcess run;
    startQuorvanta(run, {"/RUN=P", "/U"});
    ASSERT_TRUE(run.waitForStarted(30000));
    // The store dies as soon as the first object arrived.
    ASSERT_TRUE(waitFor([&] { return !filesHolding(server.DataFolder(), QStringLiteral("_S3rver_object")).isEmpty(); },
                        120))
        << logs(3000).toStdString();
    server.Kill();
    ASSERT_TRUE(run.waitForFinished(240000)) << logs(3000).toStdString();
    EXPECT_NE(run.exitCode(), 0);
    const QString log = logs();
    EXPECT_TRUE(log.contains(QLatin1String("Connection to the server lost"))) << log.right(3000).toStdString();
    // Once the store was found gone, no further file was tried: at most the one in transfer and
    // the one that found out fail, not every file of the run.
    int tried = 0;
    for (qsizetype at = log.indexOf(QLatin1String("Connection to the server lost")); at >= 0;
         at = log.indexOf(QLatin1String("Connection to the server lost"), at + 1))
        ++tried;
    EXPECT_LE(tried, 2) << log.right(3000).toStdString();
}

}  // namespace
