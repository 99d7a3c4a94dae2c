// Whole profiles (`quorvanta /RUN=P /U` as a child process) uploading to proftpd and sshd, checked on
// the server's folder on disk: each uploaded file carries its source's modification time, also
// when the FTP server stops right after a file took its final name, so that the next runs find
// nothing to do instead of a "newer" file on the server; and a server killed in the middle of a run
// of many files ends the copying after a bounded number of repetitions, leaving no part of a file
// under its final name.
#include "program_run_fixture.h"
#include "upload_times_profile_support.h"

#include "servers/proftpd_server.h"
#include "servers/sshd_server.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <functional>
#include <map>
#include <memory>
#include <sys/stat.h>

namespace upload_times_test {

using testservers::TProftpdServer;
using testservers::TSshdServer;
using uploadtimes::TFtpCutAfterRenameRelay;

// The source files' modification time, whole seconds.
constexpr int64_t kSourceTime = 1600000000;

using TFiles = std::map<QString, QByteArray>;  // name in the profile's folder → content

// The composite remote settings: passive mode, the method, the SSH log-on kind, the port, and
// whether the path is absolute on the server.
QString compositeSettings(int Method, int Port, int SshAuth, bool AbsolutePath) {
    return QStringLiteral("YNN%1/0/%2/0/%3/0/%4/0/0/0/0/,:/0/0/0/0/0/0/:/N")
        .arg(AbsolutePath ? QStringLiteral("Y") : QStringLiteral("N"))
        .arg(Method)
        .arg(SshAuth)
        .arg(Port);
}

// Each file of Files as the server's folder holds it: "" when it is whole and carries the source's
// time, else what differs.
QString differences(const QString& Folder, const TFiles& Files) {
    QString text;
    for (const auto& [name, content] : Files) {
        const QString file = Folder + u'/' + name;
        QFile f(file);
        struct stat st {};
        if (!f.open(QIODevice::ReadOnly) || ::stat(QFile::encodeName(file).constData(), &st) != 0) {
            text += name + QStringLiteral(": missing\n");
            continue;
        }
        if (f.readAll() != content) text += name + QStringLiteral(": other content\n");
        if (int64_t(st.st_mtim.tv_sec) != kSourceTime)
            text += name + QStringLiteral(": time %1 instead of %2\n").arg(int64_t(st.st_mtim.tv_sec)).arg(kSourceTime);
    }
    return text;
}

enum class TServerKind { Ftp, Sftp, Scp, ShellBase64 };

const char* serverKindName(TServerKind Kind) {
    switch (Kind) {
        case TServerKind::Ftp: return "Ftp";
        case TServerKind::Sftp: return "Sftp";
        case TServerKind::Scp: return "Scp";
        case TServerKind::ShellBase64: return "ShellBase64";
    }
    return "?";
}

class UploadTimesProfile : public ProgramRunFixture {
protected:
    void SetUp() override { makeFolders({"L"}); }

    TFiles writeSource(int Count, int64_t Size) {
        TFiles files;
        for (int i = 0; i < Count; ++i) {
            const QString name = QStringLiteral("f%1.bin").arg(i, 2, 10, QLatin1Char('0'));
            files[name] = SeededBytes(Size + i * 977, 40 + i);
            writeFile(QStringLiteral("L/") + name, files[name], kSourceTime);
            if (HasFatalFailure()) break;
        }
        return files;
    }

    void appendMain(const QByteArray& Lines) {
        QFile settings(ini());
        ASSERT_TRUE(settings.open(QIODevice::Append));
        settings.write(Lines);
    }

    // The one-way profile P from L to Url.
    void addProfile(const QString& Url, const QString& Settings, const QStringList& Extra = {}) {
        QStringList args{"ADD", "/NEWNAME=P", "/LEFT=" + path("L"), "/RIGHT=" + Url, "/L2R=Yes", "/R2L=No",
                         "/UASpecWarn=No"};
        if (!Settings.isEmpty()) args << "/RightFTPSettings=" + Settings;
        QByteArray err;
        ASSERT_EQ(quorvanta(args + Extra, &err), 0) << err.constData();
    }

    // A run that must end well; its standard error and the logs when it does not.
    void runWell(const char* What) {
        QByteArray err;
        ASSERT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 0)
            << What << ": " << err.constData() << report().toStdString() << logs(4000).toStdString();
    }
};

// ---- The time of every upload, on each kind of server

class UploadTimesKinds : public UploadTimesProfile, public ::testing::WithParamInterface<TServerKind> {};

TEST_P(UploadTimesKinds, UploadedFilesCarryTheSourcesTimeAndTheNextRunHasNothingToDo) {
    std::unique_ptr<TProftpdServer> ftp;
    std::unique_ptr<TSshdServer> ssh;
    QString url, settings, folder;
    if (GetParam() == TServerKind::Ftp) {
        if (!TProftpdServer::Available()) GTEST_SKIP() << "proftpd is not installed";
        ftp = std::make_unique<TProftpdServer>();
        ASSERT_TRUE(ftp->Ready());
        ASSERT_TRUE(ftp->MakeServedFolder(QStringLiteral("up")));
        folder = ftp->Folder() + QStringLiteral("/up");
        url = QStringLiteral("ftp://%1:%2@127.0.0.1:%3/up")
                  .arg(QLatin1String(TProftpdServer::User), QLatin1String(TProftpdServer::Pass))
                  .arg(ftp->Port());
    } else {
        // The password user exists only where the tests run as root.
        if (::geteuid() != 0) GTEST_SKIP() << "the SSH password user needs root";
        ssh = std::make_unique<TSshdServer>(true);
        ASSERT_TRUE(ssh->Ready());
        folder = ssh->MakeUserFolder(QStringLiteral("up"), true);
        const int method = GetParam() == TServerKind::Sftp ? 3 : GetParam() == TServerKind::Scp ? 11 : 12;
        url = QStringLiteral("sftp://%1:%2@127.0.0.1%3")
                  .arg(QLatin1String(TSshdServer::PasswordUser), QLatin1String(TSshdServer::PasswordOfUser), folder);
        settings = compositeSettings(method, ssh->Port(), 4, true);
        ASSERT_NO_FATAL_FAILURE(appendMain(QStringLiteral("KnownSSHHosts=,ssh:127.0.0.1:%1=%2\r\n")
                                               .arg(ssh->Port())
                                               .arg(ssh->HostKeyFingerprint())
                                               .toUtf8()));
    }
    const TFiles files = writeSource(3, 64 * 1024);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NO_FATAL_FAILURE(addProfile(url, settings));

    ASSERT_NO_FATAL_FAILURE(runWell("the first run"));
    EXPECT_EQ(differences(folder, files).toStdString(), "") << logs(4000).toStdString();
    ASSERT_NO_FATAL_FAILURE(runWell("the second run"));
    EXPECT_EQ(report(), QStringLiteral("Nothing to be done")) << logs(4000).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Servers, UploadTimesKinds,
                         ::testing::Values(TServerKind::Ftp, TServerKind::Sftp, TServerKind::Scp,
                                           TServerKind::ShellBase64),
                         [](const ::testing::TestParamInfo<TServerKind>& Info) {
                             return std::string(serverKindName(Info.param));
                         });

// ---- An FTP server that stops right after a rename

// The server goes away at the first time setting that follows a completed rename: a file that took
// its final name already carries its source's time then, so the next run, the server back, needs
// no confirmation for a "newer" file: it ends well with every file whole and dated as its source,
// and the run after it has nothing to do.
TEST_F(UploadTimesProfile, FtpServerStoppingAfterARenameLeavesNoNewerFileBehind) {
    if (!TProftpdServer::Available()) GTEST_SKIP() << "proftpd is not installed";
    TProftpdServer server;
    ASSERT_TRUE(server.Ready());
    ASSERT_TRUE(server.MakeServedFolder(QStringLiteral("up")));
    const QString folder = server.Folder() + QStringLiteral("/up");
    TFtpCutAfterRenameRelay relay(server.Port());
    ASSERT_TRUE(relay.Ready());
    const TFiles files = writeSource(3, 96 * 1024);
    ASSERT_FALSE(HasFatalFailure());
    // One copier: the files go one after the other over one connection.
    ASSERT_NO_FATAL_FAILURE(addProfile(QStringLiteral("ftp://%1:%2@127.0.0.1:%3/up")
                                           .arg(QLatin1String(TProftpdServer::User),
                                                QLatin1String(TProftpdServer::Pass))
                                           .arg(relay.Port()),
                                       QString(), {"/MaxParallelCopiers=1"}));

    relay.Arm();
    QByteArray err;
    const int cutExit = quorvanta({"/RUN=P", "/U"}, &err);
    ASSERT_EQ(relay.Cuts(), 1) << "the server was never stopped after a rename: " << relay.Commands().constData()
                               << logs(4000).toStdString();
    EXPECT_NE(cutExit, 0) << report().toStdString();
    // Whatever took its final name before the stop is whole and carries the source's time.
    for (const auto& [name, content] : files) {
        const QString file = folder + u'/' + name;
        if (!QFileInfo::exists(file)) continue;
        EXPECT_EQ(differences(folder, {{name, content}}).toStdString(), "")
            << relay.Commands().constData() << logs(4000).toStdString();
    }

    relay.LetUp();
    ASSERT_NO_FATAL_FAILURE(runWell("the run after the stop"));
    EXPECT_EQ(differences(folder, files).toStdString(), "") << logs(4000).toStdString();
    EXPECT_FALSE(report().contains(QLatin1String("INCOMPLETE"))) << report().toStdString();
    ASSERT_NO_FATAL_FAILURE(runWell("the run after that"));
    EXPECT_EQ(report(), QStringLiteral("Nothing to be done")) << logs(4000).toStdString();
}

// ---- A server killed during a run of many files

// The walker's repetitions of a file stop once the server is found gone: the run ends with the
// lost server named, after a number of repetitions that does not grow with the files left, and no
// file holds a part of its content under its final name.
TEST_F(UploadTimesProfile, KilledFtpServerEndsTheRetriesAndLeavesNoPartUnderAFinalName) {
    if (!TProftpdServer::Available()) GTEST_SKIP() << "proftpd is not installed";
    TProftpdServer server;
    ASSERT_TRUE(server.Ready());
    ASSERT_TRUE(server.MakeServedFolder(QStringLiteral("up")));
    const QString folder = server.Folder() + QStringLiteral("/up");
    constexpr int kFiles = 30;
    constexpr int kCopiers = 3;
    constexpr int64_t kSize = 512 * 1024;
    const TFiles files = writeSource(kFiles, kSize);
    ASSERT_FALSE(HasFatalFailure());
    // Every transfer may be repeated several times.
    ASSERT_NO_FATAL_FAILURE(appendMain("FTPRetries=5\r\n"));
    ASSERT_NO_FATAL_FAILURE(addProfile(QStringLiteral("ftp://%1:%2@127.0.0.1:%3/up")
                                           .arg(QLatin1String(TProftpdServer::User),
                                                QLatin1String(TProftpdServer::Pass))
                                           .arg(server.Port()),
                                       QString(),
                                       {"/ObeySpeedLimit=Yes", "/SpeedLimit=1",
                                        QStringLiteral("/MaxParallelCopiers=%1").arg(kCopiers)}));

    const auto arrived = [&] {
        int count = 0;
        for (const auto& [name, content] : files)
            if (QFileInfo(folder + u'/' + name).size() == content.size()) ++count;
        return count;
    };
    QProcess run;
    startQuorvanta(run, {"/RUN=P", "/U", "/LOGFTP"});
    ASSERT_TRUE(run.waitForStarted(30000));
    ASSERT_TRUE(PollUntil([&] { return arrived() >= 1 || run.state() == QProcess::NotRunning; }, 240))
        << logs(3000).toStdString();
    ASSERT_NE(run.state(), QProcess::NotRunning) << logs(3000).toStdString();
    server.Kill();
    if (arrived() == kFiles) {
        ASSERT_TRUE(run.waitForFinished(600000));
        GTEST_SKIP() << "every file arrived before the server was stopped";
    }
    // Generous: a run that repeats every file against the dead server takes many minutes.
    ASSERT_TRUE(run.waitForFinished(900000)) << logs(3000).toStdString();
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(run.exitCode(), 0) << report().toStdString();
    const QString log = logs();
    EXPECT_TRUE(log.contains(QLatin1String("Connection to the server lost"))) << log.right(4000).toStdString();

    // The repetitions: the run log's and the protocol logs' lines of a file tried again.
    static const QRegularExpression retry(
        QStringLiteral("^.*(?:CalcCanRetryNow Result: True|Attempt #\\d+|Retrying to rename|Retrying\\.|"
                       "Retrying because).*$"),
        QRegularExpression::MultilineOption);
    QStringList retries;
    QDirIterator it(path("tmp"), QDir::Files, QDirIterator::Subdirectories);
    QString protocol;
    while (it.hasNext()) {
        QFile f(it.next());
        if (it.fileName().startsWith(QLatin1String("FTPLOG")) && f.open(QIODevice::ReadOnly))
            protocol += QString::fromUtf8(f.readAll());
    }
    for (const QString& text : {log, protocol})
        for (auto m = retry.globalMatch(text); m.hasNext();) retries << m.next().captured(0).trimmed();
    // At most a few for each file in transfer at the kill, never some for each file left.
    EXPECT_LE(retries.size(), 3 * kCopiers) << retries.join(u'\n').toStdString();

    // Nothing under a final name but a whole file.
    QStringList partial;
    for (const auto& [name, content] : files) {
        QFile f(folder + u'/' + name);
        if (f.open(QIODevice::ReadOnly) && f.readAll() != content) partial << name;
    }
    EXPECT_EQ(partial.join(u' ').toStdString(), "");
    EXPECT_FALSE(report().contains(QStringLiteral("%1 copied").arg(kFiles))) << report().toStdString();
}

}  // namespace upload_times_test
