// Whole profiles uploading to real servers that are killed in the middle of a transfer (FTP, FTPS,
// SFTP, scp, the SSH shell with base64 text, S3): the server's folder on disk must still hold the
// older, complete copy under the file's name (or nothing when there was none), the cut run must
// neither count the file as copied nor end well, and the next run, with the server back, must put
// the new content in place and leave no working file. A server that dies during a run of many
// files must end the run's copying instead of having each file go through its retries.
#include "program_run_fixture.h"

#include "servers/proftpd_server.h"
#include "servers/s3rver_server.h"
#include "servers/sshd_server.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

#include <csignal>
#include <functional>
#include <memory>

namespace {

using testservers::TProftpdServer;
using testservers::TS3rverServer;
using testservers::TSshdServer;

constexpr int64_t kBig = 50 * 1024 * 1024;
// The marker of the working names an upload uses on a server.
const QString kPartMarker = QStringLiteral(".qvpart-");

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

// The composite remote settings of a side: passive mode, the method, the SSH log-on kind, the
// port, the security mode, and whether the path is absolute on the server.
QString remoteSettings(int Method, int Port, int SshAuth = 0, int SecurityMode = 0, bool AbsolutePath = false) {
    return QStringLiteral("YNN%1/0/%2/0/%3/0/%4/0/0/0/0/,:/%5/0/0/0/0/0/:/N")
        .arg(AbsolutePath ? QStringLiteral("Y") : QStringLiteral("N"))
        .arg(Method)
        .arg(SshAuth)
        .arg(Port)
        .arg(SecurityMode);
}

// The file s3rver keeps for an object's content.
QString s3rverObjectFile(const TS3rverServer& Server, const QString& Key) {
    return Server.DataFolder() + QStringLiteral("/") + QLatin1String(TS3rverServer::Bucket) + u'/' + Key +
           QStringLiteral("._S3rver_object");
}

enum class TKind { Ftp, Ftps, Sftp, Scp, ShellBase64, S3 };

const char* kindName(TKind Kind) {
    switch (Kind) {
        case TKind::Ftp: return "Ftp";
        case TKind::Ftps: return "Ftps";
        case TKind::Sftp: return "Sftp";
        case TKind::Scp: return "Scp";
        case TKind::ShellBase64: return "ShellBase64";
        case TKind::S3: return "S3";
    }
    return "?";
}

// One real server as the remote side of a one-way profile, started for the test.
struct TServerSide {
    std::unique_ptr<TProftpdServer> Ftp;
    std::unique_ptr<TSshdServer> Ssh;
    std::unique_ptr<TS3rverServer> S3;
    // The right side's URL and its composite settings ("" for none).
    QString Url, Settings;
    // Lines for the settings file's [Main] section: the server's accepted identity.
    QByteArray MainLines;
    // The folder on disk that holds everything the server keeps of the profile's folder.
    QString DiskFolder;
    // Where a file's bytes lie on disk for a name in the profile's folder.
    std::function<QString(const QString& Name)> StoredFile;
    std::function<void()> Kill;
    std::function<bool()> Restart;
    // Why the kind cannot be tested here ("" when it can).
    QString Unavailable;
};

// Starts the server of Kind; the profile's folder on it is "up".
std::unique_ptr<TServerSide> startSide(TKind Kind) {
    auto side = std::make_unique<TServerSide>();
    TServerSide& s = *side;
    switch (Kind) {
        case TKind::Ftp:
        case TKind::Ftps: {
            if (!TProftpdServer::Available()) {
                s.Unavailable = QStringLiteral("proftpd is not installed");
                return side;
            }
            s.Ftp = std::make_unique<TProftpdServer>();
            if (!s.Ftp->Ready()) return side;
            TProftpdServer& server = *s.Ftp;
            if (!server.WriteServedFile(QStringLiteral("up/.made"), "") ||
                !QFile::remove(server.Folder() + QStringLiteral("/up/.made")))
                ADD_FAILURE() << "cannot make the served folder";
            s.Url = QStringLiteral("ftp://%1:%2@127.0.0.1:%3/up")
                        .arg(QLatin1String(TProftpdServer::User), QLatin1String(TProftpdServer::Pass))
                        .arg(server.Port());
            if (Kind == TKind::Ftps) {
                // "AUTH TLS" on the control connection; the server's certificate accepted once.
                s.Settings = remoteSettings(0, server.Port(), 0, 2);
                s.MainLines = QStringLiteral("KnownSSLServers=ssl:127.0.0.1:%1=%2\r\n")
                                  .arg(server.Port())
                                  .arg(server.Fingerprint())
                                  .toUtf8();
            }
            s.DiskFolder = server.Folder() + QStringLiteral("/up");
            s.Kill = [&server] { server.Kill(); };
            s.Restart = [&server] { return server.Restart() && server.Ready(); };
            break;
        }
        case TKind::Sftp:
        case TKind::Scp:
        case TKind::ShellBase64: {
            // The password user exists only where the tests run as root.
            if (::geteuid() != 0) {
                s.Unavailable = QStringLiteral("the SSH password user needs root");
                return side;
            }
            s.Ssh = std::make_unique<TSshdServer>(true);
            if (!s.Ssh->Ready()) return side;
            TSshdServer& server = *s.Ssh;
            s.DiskFolder = server.MakeUserFolder(QStringLiteral("up"), true);
            const int method = Kind == TKind::Sftp ? 3 : Kind == TKind::Scp ? 11 : 12;
            // The port goes in the composite settings only.
            s.Url = QStringLiteral("sftp://%1:%2@127.0.0.1%3")
                        .arg(QLatin1String(TSshdServer::PasswordUser), QLatin1String(TSshdServer::PasswordOfUser),
                             s.DiskFolder);
            s.Settings = remoteSettings(method, server.Port(), 4, 0, true);
            s.MainLines = QStringLiteral("KnownSSHHosts=,ssh:127.0.0.1:%1=%2\r\n")
                              .arg(server.Port())
                              .arg(server.HostKeyFingerprint())
                              .toUtf8();
            s.Kill = [&server] { server.Kill(); };
            s.Restart = [&server] { return server.Restart(); };
            break;
        }
        case TKind::S3: {
            s.S3 = std::make_unique<TS3rverServer>();
            if (!s.S3->Ready()) return side;
            TS3rverServer& server = *s.S3;
            s.Url = QStringLiteral("S3://S3RVER:S3RVER{.:CRED:.}%1@%2/up")
                        .arg(QLatin1String(TS3rverServer::Bucket), server.HostPort());
            s.Settings = remoteSettings(6, 0);
            s.DiskFolder = server.DataFolder();
            s.StoredFile = [&server](const QString& Name) { return s3rverObjectFile(server, QStringLiteral("up/") + Name); };
            s.Kill = [&server] { server.Kill(); };
            s.Restart = [&server] { return server.Restart() && server.Ready(); };
            break;
        }
    }
    if (!s.StoredFile) s.StoredFile = [folder = s.DiskFolder](const QString& Name) { return folder + u'/' + Name; };
    return side;
}

bool sideReady(const TServerSide& Side) {
    return (Side.Ftp && Side.Ftp->Ready()) || (Side.Ssh && Side.Ssh->Ready()) || (Side.S3 && Side.S3->Ready());
}

class InterruptedUploadProfileTest : public ProgramRunFixture {
protected:
    void SetUp() override { makeFolders({"L"}); }

    // The profile P from L to the side, one way, the transfers slowed down so that a kill meets
    // one in the middle; the side's accepted identity goes into the settings file.
    void addProfile(const TServerSide& Side, const QStringList& Extra = {}) {
        if (!Side.MainLines.isEmpty()) {
            QFile settings(ini());
            ASSERT_TRUE(settings.open(QIODevice::Append));
            settings.write(Side.MainLines);
        }
        // A failed run tries again after the shortest pause a person can set.
        QStringList args{"ADD", "/NEWNAME=P", "/LEFT=" + path("L"), "/RIGHT=" + Side.Url, "/L2R=Yes", "/R2L=No",
                         "/UASpecWarn=No", "/RetryAfterSeconds=10"};
        if (!Side.Settings.isEmpty()) args << "/RightFTPSettings=" + Side.Settings;
        QByteArray err;
        ASSERT_EQ(quorvanta(args + Extra, &err), 0) << err.constData();
    }
};

// ---- An upload cut short

struct TCutCase {
    TKind Kind;
    // A complete older copy lies on the server before the cut upload.
    bool OldFirst;
};

class InterruptedUploadKinds : public InterruptedUploadProfileTest, public ::testing::WithParamInterface<TCutCase> {
protected:
    // A run that is cut by killing the server once the working file on its disk has grown.
    void cutRun(const TServerSide& Side, int64_t Grown, int& ExitCode, QByteArray& Err) {
        QProcess run;
        startQuorvanta(run, {"/RUN=P", "/U"});
        ASSERT_TRUE(run.waitForStarted(30000));
        const bool growing = PollUntil(
            [&] {
                for (const auto& [file, size] : filesHolding(Side.DiskFolder, kPartMarker))
                    if (size >= Grown) return true;
                return run.state() == QProcess::NotRunning;
            },
            180);
        ASSERT_TRUE(growing && run.state() != QProcess::NotRunning)
            << "the upload never showed a growing working file: " << logs(3000).toStdString();
        Side.Kill();
        ASSERT_TRUE(run.waitForFinished(400000)) << logs(3000).toStdString();
        ExitCode = run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1;
        Err = run.readAllStandardError();
    }
};

TEST_P(InterruptedUploadKinds, CutUploadKeepsTheOlderCopyAndTheNextRunPutsTheNewOneInPlace) {
    const TCutCase c = GetParam();
    std::unique_ptr<TServerSide> side = startSide(c.Kind);
    if (!side->Unavailable.isEmpty()) GTEST_SKIP() << side->Unavailable.toStdString();
    ASSERT_TRUE(sideReady(*side));
    addProfile(*side);
    if (HasFatalFailure()) return;

    // Transfers over SSH, and base64 text through a shell most of all, are slower than the cut
    // run's limit needs: a smaller file still is cut in the middle, and the runs before and after
    // the cut take less time.
    const int64_t size = c.Kind == TKind::ShellBase64                       ? 1024 * 1024
                         : c.Kind == TKind::Sftp || c.Kind == TKind::Scp ? 10 * 1024 * 1024
                                                                          : kBig;
    const QByteArray older = SeededBytes(size - 4096, 1);
    const QByteArray newer = SeededBytes(size, 2);
    QByteArray err;
    const QString stored = side->StoredFile(QStringLiteral("big.bin"));
    if (c.OldFirst) {
        writeFile("L/big.bin", older, 1700000000);
        ASSERT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 0) << err.constData() << logs(3000).toStdString();
        ASSERT_TRUE(fileBytes(stored) == older) << "size " << QFileInfo(stored).size();
    }
    // Changed now: later than the upload, also on a store that keeps the upload's time only.
    writeFile("L/big.bin", newer, QDateTime::currentSecsSinceEpoch() + 120);

    // The cut run alone is slowed down, enough that the kill meets the transfer in the middle (the
    // small file through a shell more so).
    const QString limit = c.Kind == TKind::ShellBase64 ? QStringLiteral("1") : QStringLiteral("8");
    ASSERT_EQ(quorvanta({"CHANGE", "P", "/ObeySpeedLimit=Yes", "/SpeedLimit=" + limit}, &err), 0) << err.constData();
    int exitCode = 0;
    cutRun(*side, size / 5, exitCode, err);
    if (HasFatalFailure()) return;
    EXPECT_NE(exitCode, 0) << err.constData();
    const QString report = this->report();
    EXPECT_FALSE(report.contains(QLatin1String("1 copied"))) << report.toStdString();
    // What the server holds under the file's name is the older complete copy, or nothing.
    if (c.OldFirst) {
        EXPECT_TRUE(fileBytes(stored) == older) << "size now " << QFileInfo(stored).size();
    } else {
        EXPECT_FALSE(QFileInfo::exists(stored)) << "size now " << QFileInfo(stored).size();
    }

    ASSERT_TRUE(side->Restart());
    ASSERT_EQ(quorvanta({"CHANGE", "P", "/ObeySpeedLimit=No"}, &err), 0) << err.constData();
    ASSERT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 0) << err.constData() << logs(3000).toStdString();
    EXPECT_TRUE(fileBytes(stored) == newer) << "size " << QFileInfo(stored).size() << logs(3000).toStdString();
    EXPECT_TRUE(this->report().startsWith(QLatin1String("1 copied"))) << this->report().toStdString();
    // The killed run's working file is gone too: its maker no longer runs.
    EXPECT_TRUE(filesHolding(side->DiskFolder, kPartMarker).isEmpty());
    // Nothing is left to do, where the server keeps the file's own time (a store dates an object
    // by its upload, which the source's time, set ahead, still passes).
    if (c.Kind != TKind::S3) {
        ASSERT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 0) << err.constData();
        EXPECT_EQ(this->report(), QStringLiteral("Nothing to be done")) << logs(3000).toStdString();
    }
}

// Each group of servers is a suite of its own, so that the slow cut transfers run side by side.
const auto kCutCaseName = [](const ::testing::TestParamInfo<TCutCase>& Info) {
    return std::string(kindName(Info.param.Kind)) + (Info.param.OldFirst ? "Replacing" : "New");
};
INSTANTIATE_TEST_SUITE_P(Ftp, InterruptedUploadKinds,
                         ::testing::Values(TCutCase{TKind::Ftp, true}, TCutCase{TKind::Ftp, false}), kCutCaseName);
INSTANTIATE_TEST_SUITE_P(Ftps, InterruptedUploadKinds, ::testing::Values(TCutCase{TKind::Ftps, true}), kCutCaseName);
INSTANTIATE_TEST_SUITE_P(Sftp, InterruptedUploadKinds, ::testing::Values(TCutCase{TKind::Sftp, true}), kCutCaseName);
INSTANTIATE_TEST_SUITE_P(Scp, InterruptedUploadKinds, ::testing::Values(TCutCase{TKind::Scp, true}), kCutCaseName);
INSTANTIATE_TEST_SUITE_P(Shell, InterruptedUploadKinds, ::testing::Values(TCutCase{TKind::ShellBase64, true}),
                         kCutCaseName);

// ---- A stub under the final name

// Every line of the record of in-place uploads the profile's runs keep beside the reference list.
QString uploadRecords(const QString& DatabaseFolder) {
    QString text;
    for (const QFileInfo& f : QDir(DatabaseFolder).entryInfoList({QStringLiteral("*.uploads")}, QDir::Files | QDir::Hidden))
        text += QString::fromUtf8(fileBytes(f.filePath()));
    return text;
}

// A store keeps no file times of its own: the part a killed upload left under the name looks newer
// than the source. The run that began that upload recorded it, so the next run replaces the part;
// a shorter object another client wrote there, of which no upload of the profile knows, stays.
TEST_F(InterruptedUploadProfileTest, S3PartOfAKilledUploadIsReplacedAnObjectOfAnotherWriterKept) {
    std::unique_ptr<TServerSide> side = startSide(TKind::S3);
    ASSERT_TRUE(sideReady(*side));
    addProfile(*side);
    if (HasFatalFailure()) return;
    const QString stored = side->StoredFile(QStringLiteral("big.bin"));
    const QByteArray content = SeededBytes(2 * 1024 * 1024, 5);
    // Older than any object the store dates with its upload.
    writeFile("L/big.bin", content, 1700000000);
    QByteArray err;
    ASSERT_EQ(quorvanta({"CHANGE", "P", "/ObeySpeedLimit=Yes", "/SpeedLimit=8"}, &err), 0) << err.constData();
    {
        QProcess run;
        startQuorvanta(run, {"/RUN=P", "/U"});
        ASSERT_TRUE(run.waitForStarted(30000));
        ASSERT_TRUE(PollUntil(
            [&] { return uploadRecords(path("db")).contains(QLatin1String("B ")) || run.state() == QProcess::NotRunning; },
            180));
        ASSERT_NE(run.state(), QProcess::NotRunning) << logs(3000).toStdString();
        ::kill(pid_t(run.processId()), SIGKILL);
        ASSERT_TRUE(run.waitForFinished(60000));
    }
    EXPECT_TRUE(uploadRecords(path("db")).contains(QLatin1String("/big.bin"))) << uploadRecords(path("db")).toStdString();
    // The store keeps only the first part under the name, as a killed upload leaves it.
    const QByteArray part = content.left(600 * 1024);
    ASSERT_EQ(side->S3->Curl(QStringLiteral("PUT"), QStringLiteral("/testbucket/up/big.bin"), nullptr, &part), 200);
    ASSERT_EQ(quorvanta({"CHANGE", "P", "/ObeySpeedLimit=No"}, &err), 0) << err.constData();
    ASSERT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 0) << err.constData() << logs(3000).toStdString();
    EXPECT_TRUE(fileBytes(stored) == content) << "size " << QFileInfo(stored).size() << logs(3000).toStdString();
    EXPECT_TRUE(report().startsWith(QLatin1String("1 copied"))) << report().toStdString();
    ASSERT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 0) << err.constData();
    EXPECT_EQ(report(), QStringLiteral("Nothing to be done")) << logs(3000).toStdString();

    // Another client's shorter object under the name: the upload that was cut has ended since, and
    // no other upload of the profile's left it.
    const QByteArray theirs = SeededBytes(300 * 1024, 6);
    ASSERT_EQ(side->S3->Curl(QStringLiteral("PUT"), QStringLiteral("/testbucket/up/big.bin"), nullptr, &theirs), 200);
    ASSERT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 0) << err.constData() << logs(3000).toStdString();
    EXPECT_TRUE(fileBytes(stored) == theirs) << "size " << QFileInfo(stored).size() << logs(3000).toStdString();
    EXPECT_EQ(report(), QStringLiteral("Nothing to be done")) << logs(3000).toStdString();
}

// ---- A server that dies during a run of many files

class DeadServerKinds : public InterruptedUploadProfileTest, public ::testing::WithParamInterface<TKind> {};

// Once the server was found gone (a fresh connection refused or unanswered), no further file is
// tried: the run ends with a failure after the files in transfer, not after every file went through
// its retries.
TEST_P(DeadServerKinds, ADeadServerEndsTheCopyingInsteadOfTryingEachFile) {
    std::unique_ptr<TServerSide> side = startSide(GetParam());
    if (!side->Unavailable.isEmpty()) GTEST_SKIP() << side->Unavailable.toStdString();
    ASSERT_TRUE(sideReady(*side));
    constexpr int kFiles = 30;
    constexpr int kCopiers = 3;
    for (int i = 0; i < kFiles; ++i)
        writeFile(QStringLiteral("L/f%1.bin").arg(i, 2, 10, QLatin1Char('0')), SeededBytes(1024 * 1024, 10 + i),
                  1700000000);
    addProfile(*side, {"/ObeySpeedLimit=Yes", "/SpeedLimit=1", QStringLiteral("/MaxParallelCopiers=%1").arg(kCopiers)});
    if (HasFatalFailure()) return;

    QProcess run;
    startQuorvanta(run, {"/RUN=P", "/U"});
    ASSERT_TRUE(run.waitForStarted(30000));
    // The server dies once the first files arrived.
    const auto arrived = [&] {
        int count = 0;
        for (int i = 0; i < kFiles; ++i)
            if (QFileInfo(side->StoredFile(QStringLiteral("f%1.bin").arg(i, 2, 10, QLatin1Char('0')))).size() ==
                1024 * 1024)
                ++count;
        return count;
    };
    ASSERT_TRUE(PollUntil([&] { return arrived() >= 1 || run.state() == QProcess::NotRunning; }, 180))
        << logs(3000).toStdString();
    ASSERT_NE(run.state(), QProcess::NotRunning) << logs(3000).toStdString();
    side->Kill();
    const int before = arrived();
    ASSERT_TRUE(run.waitForFinished(600000)) << logs(3000).toStdString();
    EXPECT_NE(run.exitCode(), 0);
    const QString log = logs();
    EXPECT_TRUE(log.contains(QLatin1String("Connection to the server lost"))) << log.right(4000).toStdString();
    // Every file the run tried is named in its log, as copied or as failed: after the kill, only
    // the files in transfer then (one per copier) and the one that found the server gone were tried.
    QSet<QString> tried;
    static const QRegularExpression transfer(QStringLiteral("(?:COPY L->R|Filename:) \\S*/L/(f\\d\\d\\.bin)"));
    for (auto it = transfer.globalMatch(log); it.hasNext();) tried.insert(it.next().captured(1));
    QString fileLines;
    for (const QString& line : log.split(u'\n'))
        if (line.contains(QLatin1String(".bin"))) fileLines += line + u'\n';
    EXPECT_GE(tried.size(), before) << fileLines.left(20000).toStdString();
    EXPECT_LE(tried.size(), before + kCopiers + 1) << fileLines.left(20000).toStdString();
    EXPECT_FALSE(report().contains(QStringLiteral("%1 copied").arg(kFiles))) << report().toStdString();
}

// S3 stays out while the store's own retries of a single request (with their pauses) make the run
// wait for minutes after its copying stopped.
INSTANTIATE_TEST_SUITE_P(Servers, DeadServerKinds, ::testing::Values(TKind::Ftp, TKind::Sftp),
                         [](const ::testing::TestParamInfo<TKind>& Info) { return std::string(kindName(Info.param)); });

}  // namespace
