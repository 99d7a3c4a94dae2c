// Whole profiles against proftpd, without and with TLS: "quorvanta /RUN=P /U" run as a process, every
// result read back from the server's folder on disk. A first mirror, a run with nothing to do, a
// file changed a few seconds later with its size kept, a deletion, a two-way run with a change made
// on the server, and a conflict that "rename one source" cannot resolve on a remote side.
#include "program_run_fixture.h"

#include "servers/proftpd_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <ctime>

namespace {

using testservers::TProftpdServer;

class FtpProfileTest : public ProgramRunFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        if (!TProftpdServer::Available()) GTEST_SKIP() << "proftpd is not installed";
        server_ = std::make_unique<TProftpdServer>();
        ASSERT_TRUE(server_->Ready());
        makeFolders({"left", "two"});
        if (Tls()) {
            // The server's own certificate, accepted once for this host and port.
            QFile settings(ini());
            ASSERT_TRUE(settings.open(QIODevice::Append));
            settings.write(QStringLiteral("KnownSSLServers=ssl:127.0.0.1:%1=%2\r\n")
                               .arg(server_->Port())
                               .arg(server_->Fingerprint())
                               .toUtf8());
        }
        // Recent times: a listing by LIST would show them to the minute only.
        base_ = int64_t(::time(nullptr)) - 2 * 86400;
        base_ -= base_ % 60;
    }

    bool Tls() const { return GetParam(); }

    // A folder on the server, made on disk and owned by the served user.
    void ServerFolder(const QString& Name) {
        ASSERT_TRUE(server_->WriteServedFile(Name + QStringLiteral("/.made"), ""));
        ASSERT_TRUE(QFile::remove(OnServer(Name + QStringLiteral("/.made"))));
    }
    QString OnServer(const QString& Rel) const { return QDir(server_->Folder()).filePath(Rel); }
    QByteArray ServerBytes(const QString& Rel) const {
        QFile f(OnServer(Rel));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QByteArray LocalBytes(const QString& Rel) const {
        QFile f(path(Rel));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Sets a file's modification time on the server's disk.
    void ServerTime(const QString& Rel, int64_t UnixSeconds) {
        const struct timeval tv[2] = {{UnixSeconds, 0}, {UnixSeconds, 0}};
        ASSERT_EQ(::utimes(QFile::encodeName(OnServer(Rel)).constData(), tv), 0);
    }

    // The remote side of a profile: the URL and, for TLS, the settings that ask for "AUTH TLS".
    QStringList RemoteSide(const QString& Folder) const {
        QStringList args{QStringLiteral("/RIGHT=ftp://%1:%2@127.0.0.1:%3/%4")
                             .arg(QString::fromLatin1(TProftpdServer::User), QString::fromLatin1(TProftpdServer::Pass))
                             .arg(server_->Port())
                             .arg(Folder)};
        if (Tls())
            args << QStringLiteral("/RightFTPSettings=YNNN/0/0/0/0/0/%1/0/0/0/0/,:/2/0/0/0/0/0/:/N").arg(server_->Port());
        return args;
    }

    // Runs profile Name unattended; the exit code, standard error in Err.
    int Run(const QString& Name, QByteArray* Err = nullptr) {
        QByteArray err;
        const int code = quorvanta({"/RUN=" + Name, "/U"}, &err);
        if (Err) *Err = err;
        return code;
    }

    std::unique_ptr<TProftpdServer> server_;
    int64_t base_ = 0;
};

TEST_P(FtpProfileTest, MirrorCarriesNewChangedSameSizeAndDeletedFiles) {
    ServerFolder(QStringLiteral("mirror"));
    QDir().mkpath(path("left/sub/deep"));
    writeFile("left/a.txt", "hello world", base_);
    writeFile("left/sub/b.txt", "bee", base_ + 1);
    writeFile("left/sub/deep/c.txt", "sea of data", base_ + 2);
    QByteArray err;
    ASSERT_EQ(quorvanta(QStringList{"ADD", "/NEWNAME=P", "/LEFT=" + path("left"), "/L2R=Yes", "/R2L=No",
                                    "/MODE=EXACTMIRROR", "/UADel=Yes", "/UADelPerc=100", "/UASpecWarn=No"} +
                            RemoteSide(QStringLiteral("mirror")),
                        &err),
              0)
        << err.constData();

    ASSERT_EQ(Run("P", &err), 0) << err.constData() << logs(6000).toStdString();
    EXPECT_EQ(ServerBytes("mirror/a.txt"), "hello world");
    EXPECT_EQ(ServerBytes("mirror/sub/b.txt"), "bee");
    EXPECT_EQ(ServerBytes("mirror/sub/deep/c.txt"), "sea of data");
    EXPECT_EQ(QFileInfo(OnServer("mirror/a.txt")).lastModified().toSecsSinceEpoch(), base_)
        << "the upload's time is set on the server";

    ASSERT_EQ(Run("P", &err), 0) << err.constData();
    EXPECT_EQ(report(), "Nothing to be done") << logs(6000).toStdString();

    // Same size, same minute, three seconds later: only the seconds tell the change.
    writeFile("left/a.txt", "HELLO WORLD", base_ + 3);
    ASSERT_EQ(Run("P", &err), 0) << err.constData();
    EXPECT_EQ(ServerBytes("mirror/a.txt"), "HELLO WORLD") << report().toStdString() << logs(6000).toStdString();
    EXPECT_TRUE(report().startsWith("1 copied")) << report().toStdString();

    ASSERT_TRUE(QFile::remove(path("left/sub/b.txt")));
    ASSERT_EQ(Run("P", &err), 0) << err.constData();
    EXPECT_FALSE(QFileInfo::exists(OnServer("mirror/sub/b.txt"))) << report().toStdString();
    EXPECT_TRUE(report().contains("1 deleted")) << report().toStdString();
    EXPECT_EQ(ServerBytes("mirror/sub/deep/c.txt"), "sea of data");

    ASSERT_EQ(Run("P", &err), 0) << err.constData();
    EXPECT_EQ(report(), "Nothing to be done") << logs(6000).toStdString();
}

TEST_P(FtpProfileTest, TwoWayRunTakesAChangeMadeOnTheServer) {
    ServerFolder(QStringLiteral("both"));
    writeFile("two/note.txt", "first words", base_);
    writeFile("two/keep.txt", "unchanged", base_);
    QByteArray err;
    ASSERT_EQ(quorvanta(QStringList{"ADD", "/NEWNAME=T", "/LEFT=" + path("two"), "/L2R=Yes", "/R2L=Yes",
                                    "/UADel=Yes", "/UADelPerc=100", "/UASpecWarn=No"} +
                            RemoteSide(QStringLiteral("both")),
                        &err),
              0)
        << err.constData();
    ASSERT_EQ(Run("T", &err), 0) << err.constData() << logs(6000).toStdString();
    ASSERT_EQ(ServerBytes("both/note.txt"), "first words");

    // Changed on the server: same size, five seconds newer.
    ASSERT_TRUE(server_->WriteServedFile(QStringLiteral("both/note.txt"), "FIRST WORDS"));
    ServerTime(QStringLiteral("both/note.txt"), base_ + 5);
    ASSERT_EQ(Run("T", &err), 0) << err.constData() << logs(6000).toStdString();
    EXPECT_EQ(LocalBytes("two/note.txt"), "FIRST WORDS") << report().toStdString() << logs(6000).toStdString();
    EXPECT_EQ(LocalBytes("two/keep.txt"), "unchanged");
    EXPECT_EQ(ServerBytes("both/keep.txt"), "unchanged");
}

TEST_P(FtpProfileTest, RenameOneSourceOnARemoteSideSaysSoAndKeepsBothVersions) {
    ServerFolder(QStringLiteral("clash"));
    writeFile("two/clash.txt", "the left version", base_);
    ASSERT_TRUE(server_->WriteServedFile(QStringLiteral("clash/clash.txt"), "the server's own version"));
    ServerTime(QStringLiteral("clash/clash.txt"), base_ + 60);
    QByteArray err;
    ASSERT_EQ(quorvanta(QStringList{"ADD", "/NEWNAME=C", "/LEFT=" + path("two"), "/L2R=Yes", "/R2L=Yes",
                                    "/UseReferenceList=Yes", "/BothNewConflict=Yes", "/BothNewConflictCheckArchiveFlagAndTimestamp=No",
                                    "/DCAction=dcaRenameOneSource",
                                    "/UASpecWarn=No"} +
                            RemoteSide(QStringLiteral("clash")),
                        &err),
              0)
        << err.constData();
    const int code = Run("C", &err);
    EXPECT_NE(code, -1);
    const QString message = QStringLiteral("Renaming conflicting files not supported for Internet Protocols");
    EXPECT_TRUE(QString::fromUtf8(err).contains(message)) << err.constData();
    EXPECT_TRUE(logs().contains(message)) << logs(6000).toStdString();
    EXPECT_EQ(LocalBytes("two/clash.txt"), "the left version") << report().toStdString();
    EXPECT_EQ(ServerBytes("clash/clash.txt"), "the server's own version") << report().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Tls, FtpProfileTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "Ftps" : "Ftp"; });

}  // namespace
