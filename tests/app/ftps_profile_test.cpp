// Whole profiles against proftpd where plain FTP and FTPS meet what a listing by LIST cannot tell and
// what a person must read: "quorvanta /RUN=P /U" run as a process, every result read back from the
// server's folder on disk.
//
// - A server that offers no MLSD (its facts not advertised) lists times to the minute, or by the
//   date alone for files older than about six months: a file changed within that uncertainty and
//   keeping its size is still uploaded, found by the server's digest or by the reference list.
// - A server stopped in the middle of an upload ends the run with a failure exit and a one-line
//   reason, on standard error and in the report.
// - An unattended run meeting a certificate nobody accepted says so in one line and sends nothing.
#include "program_run_fixture.h"

#include "servers/proftpd_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <tuple>

namespace {

using testservers::TProftpdOptions;
using testservers::TProftpdServer;

// The profile's remote side: the URL and, for TLS, the settings that ask for "AUTH TLS".
QStringList FtpsRemoteSide(const TProftpdServer& Server, bool Tls, const QString& Folder) {
    QStringList args{QStringLiteral("/RIGHT=ftp://%1:%2@127.0.0.1:%3/%4")
                         .arg(QString::fromLatin1(TProftpdServer::User), QString::fromLatin1(TProftpdServer::Pass))
                         .arg(Server.Port())
                         .arg(Folder)};
    if (Tls)
        args << QStringLiteral("/RightFTPSettings=YNNN/0/0/0/0/0/%1/0/0/0/0/,:/2/0/0/0/0/0/:/N").arg(Server.Port());
    return args;
}

class FtpsProfileBase : public ProgramRunFixture {
protected:
    // Starts proftpd with Options; with Trust, its certificate is accepted for this host and port.
    void StartServer(const TProftpdOptions& Options, bool Trust) {
        if (!TProftpdServer::Available()) GTEST_SKIP() << "proftpd is not installed";
        server_ = std::make_unique<TProftpdServer>(Options);
        ASSERT_TRUE(server_->Ready());
        makeFolders({"left"});
        if (Trust) {
            QFile settings(ini());
            ASSERT_TRUE(settings.open(QIODevice::Append));
            settings.write(QStringLiteral("KnownSSLServers=ssl:127.0.0.1:%1=%2\r\n")
                               .arg(server_->Port())
                               .arg(server_->Fingerprint())
                               .toUtf8());
        }
    }
    void ServerFolder(const QString& Name) {
        ASSERT_TRUE(server_->WriteServedFile(Name + QStringLiteral("/.made"), ""));
        ASSERT_TRUE(QFile::remove(OnServer(Name + QStringLiteral("/.made"))));
    }
    QString OnServer(const QString& Rel) const { return QDir(server_->Folder()).filePath(Rel); }
    QByteArray ServerBytes(const QString& Rel) const {
        QFile f(OnServer(Rel));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    int Run(const QString& Name, QByteArray* Err) { return quorvanta({"/RUN=" + Name, "/U"}, Err); }
    // Makes profile Name from the arguments; fails the test when ADD refuses. A failed run tries
    // again after the shortest pause a person can set.
    void Add(const QString& Name, const QStringList& Args) {
        QByteArray err;
        ASSERT_EQ(quorvanta(QStringList{"ADD", "/NEWNAME=" + Name, "/LEFT=" + path("left"), "/RetryAfterSeconds=10"} + Args,
                            &err),
                  0)
            << err.constData();
    }

    std::unique_ptr<TProftpdServer> server_;
};

// ---- A server that lists by LIST only.

// Tls; whether the server gives MD5 digests (else the profile keeps a reference list).
class FtpListOnlyProfileTest : public FtpsProfileBase, public ::testing::WithParamInterface<std::tuple<bool, bool>> {
protected:
    bool Tls() const { return std::get<0>(GetParam()); }
    bool Digests() const { return std::get<1>(GetParam()); }
    void SetUp() override {
        TProftpdOptions options;
        options.AdvertiseFacts = false;
        options.Digests = Digests();
        StartServer(options, Tls());
    }
};

TEST_P(FtpListOnlyProfileTest, SameSizeChangesWithinTheListedPrecisionAreUploaded) {
    // Minute-aligned: a LIST line shows a recent time to the minute, an old one by its date.
    int64_t recent = int64_t(::time(nullptr)) - 2 * 86400;
    recent -= recent % 60;
    const int64_t old = recent - 400 * 86400;
    ServerFolder(QStringLiteral("m"));
    writeFile("left/recent.txt", "recent bytes", recent);
    writeFile("left/old.txt", "old bytes", old);
    writeFile("left/same.txt", "never changes", recent);
    QStringList args{"/L2R=Yes", "/R2L=No", "/UADel=Yes", "/UADelPerc=100", "/UASpecWarn=No"};
    // Without digests only the reference list remembers what was uploaded.
    if (Digests()) args << "/MODE=EXACTMIRROR";
    else args << "/UseReferenceList=Yes";
    Add("P", args + FtpsRemoteSide(*server_, Tls(), QStringLiteral("m")));

    QByteArray err;
    ASSERT_EQ(Run("P", &err), 0) << err.constData() << logs(6000).toStdString();
    ASSERT_EQ(ServerBytes("m/recent.txt"), "recent bytes");
    ASSERT_EQ(ServerBytes("m/old.txt"), "old bytes");
    // The times are set on the server (by "SITE UTIME", which its FEAT names) to the second.
    EXPECT_EQ(QFileInfo(OnServer("m/recent.txt")).lastModified().toSecsSinceEpoch(), recent);
    EXPECT_EQ(QFileInfo(OnServer("m/old.txt")).lastModified().toSecsSinceEpoch(), old);
    ASSERT_EQ(Run("P", &err), 0) << err.constData();
    EXPECT_EQ(report(), "Nothing to be done") << logs(6000).toStdString();

    // Same sizes, same minute (seconds later) and, for the old file, the same day.
    writeFile("left/recent.txt", "RECENT BYTES", recent + 7);
    writeFile("left/old.txt", "OLD BYTES", old + 5);
    ASSERT_EQ(Run("P", &err), 0) << err.constData() << logs(6000).toStdString();
    EXPECT_EQ(ServerBytes("m/recent.txt"), "RECENT BYTES") << report().toStdString() << logs(8000).toStdString();
    EXPECT_EQ(ServerBytes("m/old.txt"), "OLD BYTES") << report().toStdString();
    EXPECT_EQ(ServerBytes("m/same.txt"), "never changes");
    EXPECT_TRUE(report().startsWith("2 copied")) << report().toStdString();

    ASSERT_EQ(Run("P", &err), 0) << err.constData();
    EXPECT_EQ(report(), "Nothing to be done") << logs(6000).toStdString();
}

INSTANTIATE_TEST_SUITE_P(ListOnly, FtpListOnlyProfileTest, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>>& Info) {
                             return std::string(std::get<0>(Info.param) ? "Ftps" : "Ftp") +
                                    (std::get<1>(Info.param) ? "WithDigests" : "WithReferenceList");
                         });

// ---- The run's end as a person reads it.

class FtpsMessagesProfileTest : public FtpsProfileBase, public ::testing::WithParamInterface<bool> {
protected:
    bool Tls() const { return GetParam(); }
};

// The lines of a text that hold anything.
QStringList FtpsLines(const QByteArray& Text) {
    QStringList lines;
    for (const QString& line : QString::fromUtf8(Text).split(u'\n'))
        if (!line.trimmed().isEmpty()) lines << line.trimmed();
    return lines;
}

TEST_P(FtpsMessagesProfileTest, ServerStoppedDuringAnUploadFailsTheRunWithAOneLineReason) {
    TProftpdOptions options;
    options.UploadKiBPerSecond = 64;
    StartServer(options, true);
    ServerFolder(QStringLiteral("cut"));
    const int64_t when = int64_t(::time(nullptr)) - 3 * 86400;
    QByteArray big(4 << 20, '\0');
    for (qsizetype i = 0; i < big.size(); ++i) big[i] = char('a' + i % 23);
    writeFile("left/big.bin", big, when);
    writeFile("left/z0.txt", "small file", when);
    Add("P", QStringList{"/L2R=Yes", "/R2L=No", "/MODE=EXACTMIRROR", "/UADel=Yes", "/UADelPerc=100", "/UASpecWarn=No"} +
                 FtpsRemoteSide(*server_, Tls(), QStringLiteral("cut")));

    QProcess run;
    startQuorvanta(run, {"/RUN=P", "/U"});
    ASSERT_TRUE(run.waitForStarted(30000));
    // The server goes once the upload of the large file is under way (its bytes reach the disk
    // under whatever name the upload uses).
    const auto uploading = [this] {
        for (const QFileInfo& f : QDir(OnServer("cut")).entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
            if (f.size() > 0 && f.size() < (4 << 20) && !f.fileName().startsWith(u'z')) return true;
        return false;
    };
    QElapsedTimer clock;
    clock.start();
    while (!uploading() && run.state() != QProcess::NotRunning && clock.elapsed() < 60000) QThread::msleep(20);
    ASSERT_TRUE(uploading()) << "the upload never began: " << logs(6000).toStdString();
    server_->Kill();

    // Every file left is tried against the dead server: generous, as the retries take their time.
    ASSERT_TRUE(run.waitForFinished(600000)) << logs(6000).toStdString();
    ASSERT_EQ(run.exitStatus(), QProcess::NormalExit);
    const QByteArray err = run.readAllStandardError();
    EXPECT_NE(run.exitCode(), 0) << report().toStdString() << err.constData();
    EXPECT_NE(QFileInfo(OnServer("cut/big.bin")).size(), qint64(big.size())) << "a cut upload cannot be whole";
    const QString rep = report();
    EXPECT_FALSE(rep.contains(u'\r') || rep.contains(u'\n')) << rep.toStdString();
    EXPECT_FALSE(rep.startsWith(QStringLiteral("2 copied"))) << rep.toStdString();
    EXPECT_TRUE(rep.startsWith(QStringLiteral("INCOMPLETE")) || rep.startsWith(QStringLiteral("ERROR")))
        << rep.toStdString();
    const QStringList lines = FtpsLines(err);
    ASSERT_FALSE(lines.isEmpty()) << "standard error says nothing; report: " << rep.toStdString();
    // The reason in the system's words, on one line.
    EXPECT_TRUE(std::any_of(lines.cbegin(), lines.cend(), [](const QString& l) {
        return l.contains(QStringLiteral("Connection refused")) || l.contains(QStringLiteral("Connection reset"));
    })) << err.constData();
    for (const QString& line : lines) {
        EXPECT_FALSE(line.contains(QStringLiteral("SOCKET ERROR"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QRegularExpression(QStringLiteral("\\b100[0-9][0-9]\\b")))) << line.toStdString();
    }
}

TEST_P(FtpsMessagesProfileTest, UnattendedRunWithAnUnknownCertificateSaysSoInOneLine) {
    if (!Tls()) GTEST_SKIP() << "a certificate needs TLS";
    StartServer({}, false);
    ServerFolder(QStringLiteral("unknown"));
    writeFile("left/a.txt", "not to be sent", int64_t(::time(nullptr)) - 86400);
    const QString message = QStringLiteral("ERROR: SSL Server unknown - run manually to verify server");
    // Each of the three FTP methods (the third part of the settings).
    for (int method = 0; method <= 2; ++method) {
        SCOPED_TRACE(method);
        const QString name = QStringLiteral("U%1").arg(method);
        Add(name, QStringList{"/L2R=Yes", "/R2L=No", "/UASpecWarn=No",
                              QStringLiteral("/RIGHT=ftp://%1:%2@127.0.0.1:%3/unknown")
                                  .arg(QString::fromLatin1(TProftpdServer::User), QString::fromLatin1(TProftpdServer::Pass))
                                  .arg(server_->Port()),
                              QStringLiteral("/RightFTPSettings=YNNN/0/%1/0/0/0/%2/0/0/0/0/,:/2/0/0/0/0/0/:/N")
                                  .arg(method)
                                  .arg(server_->Port())});
        QByteArray err;
        const int code = Run(name, &err);
        EXPECT_NE(code, 0);
        EXPECT_NE(code, -1);
        const QStringList lines = FtpsLines(err);
        EXPECT_TRUE(std::any_of(lines.cbegin(), lines.cend(), [&](const QString& l) { return l.contains(message); }))
            << err.constData();
        const QString rep = report(name);
        EXPECT_TRUE(rep.contains(message)) << rep.toStdString();
        EXPECT_FALSE(rep.contains(u'\n') || rep.contains(u'\r')) << rep.toStdString();
        for (const QString& line : lines) EXPECT_FALSE(line.contains(QStringLiteral("SOCKET ERROR"))) << line.toStdString();
        EXPECT_FALSE(rep.contains(QStringLiteral("SOCKET ERROR"))) << rep.toStdString();
        EXPECT_FALSE(QFileInfo::exists(OnServer("unknown/a.txt")));
    }
}

INSTANTIATE_TEST_SUITE_P(Tls, FtpsMessagesProfileTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "Ftps" : "Ftp"; });

}  // namespace
