// Whole profiles ("quorvanta /RUN=P /U" as a child process) that mirror a folder of proftpd into a
// local folder when the served folder holds named pipes and a socket beside its files. proftpd's
// MLSD calls such items "type=file" with an empty size, its "ls -l" listing shows their kinds. A
// pipe, a socket or a device on the server is treated as on a local source: named in the log,
// counted as a special file not copied, never downloaded (a download would wait for a writer or
// bring nothing). An empty regular file is still a file. Checked on the local disk.
#include "program_run_fixture.h"

#include "servers/proftpd_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ftp_special_files_test {

using testservers::TProftpdOptions;
using testservers::TProftpdServer;

// How the listing reaches the program: MLSD where FEAT offers it, else "LIST".
enum class TListing { Mlsd, List };

class FtpSpecialFilesProfile : public ProgramRunFixture, public ::testing::WithParamInterface<TListing> {
protected:
    void SetUp() override {
        if (!TProftpdServer::Available()) GTEST_SKIP() << "proftpd is not installed";
        TProftpdOptions options;
        options.AdvertiseFacts = GetParam() == TListing::Mlsd;
        server_ = std::make_unique<TProftpdServer>(options);
        ASSERT_TRUE(server_->Ready());
        makeFolders({"local"});
    }
    void TearDown() override {
        if (socket_ >= 0) ::close(socket_);
    }

    QString onServer(const QString& Rel) const { return QDir(server_->Folder()).filePath(Rel); }

    // A socket bound at Rel in the served folder, open for the test's length.
    void serverSocket(const QString& Rel) {
        socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(socket_, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray file = QFile::encodeName(onServer(Rel));
        ASSERT_LT(size_t(file.size()), sizeof address.sun_path);
        std::memcpy(address.sun_path, file.constData(), size_t(file.size()));
        ASSERT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }

    std::unique_ptr<TProftpdServer> server_;
    int socket_ = -1;
};

TEST_P(FtpSpecialFilesProfile, PipesAndSocketsOnTheServerAreNamedAndNeverDownloaded) {
    ASSERT_TRUE(server_->WriteServedFile(QStringLiteral("src/a.txt"), "alpha"));
    ASSERT_TRUE(server_->WriteServedFile(QStringLiteral("src/empty.txt"), ""));
    ASSERT_TRUE(server_->WriteServedFile(QStringLiteral("src/sub/b.txt"), "beta"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(onServer("src/pipe")).constData(), 0644), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(onServer("src/sub/.hidden pipe")).constData(), 0644), 0);
    ASSERT_NO_FATAL_FAILURE(serverSocket(QStringLiteral("src/sock")));

    QByteArray err;
    ASSERT_EQ(quorvanta({"ADD", "/NEWNAME=P",
                         QStringLiteral("/LEFT=ftp://%1:%2@127.0.0.1:%3/src")
                             .arg(QString::fromLatin1(TProftpdServer::User), QString::fromLatin1(TProftpdServer::Pass))
                             .arg(server_->Port()),
                         "/RIGHT=" + path("local"), "/L2R=Yes", "/R2L=No", "/MODE=EXACTMIRROR", "/UADel=Yes",
                         "/UADelPerc=100", "/UASpecWarn=No"},
                        &err),
              0)
        << err.constData();

    // As with a local source holding such items: the run names them and fails.
    EXPECT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 1) << err.constData() << logs(6000).toStdString();
    const QString log = logs();
    for (const char* line : {"src/pipe is a named pipe", "src/sub/.hidden pipe is a named pipe", "src/sock is a socket"})
        EXPECT_TRUE(log.contains(QLatin1String(line))) << line << "\n" << log.right(6000).toStdString();
    EXPECT_TRUE(report().contains(QStringLiteral("3 special files not copied"))) << report().toStdString();
    EXPECT_FALSE(report().contains(QStringLiteral("failed"))) << report().toStdString();

    // The files arrived, the empty one as an empty file; nothing stands for a pipe or the socket.
    QFile a(path("local/a.txt")), b(path("local/sub/b.txt"));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly)) << logs(6000).toStdString();
    EXPECT_EQ(a.readAll(), "alpha");
    EXPECT_EQ(b.readAll(), "beta");
    EXPECT_TRUE(QFileInfo(path("local/empty.txt")).isFile());
    EXPECT_EQ(QFileInfo(path("local/empty.txt")).size(), 0);
    QStringList local = QDir(path("local")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    local.sort();
    EXPECT_EQ(local, (QStringList{"a.txt", "empty.txt", "sub"}));
    EXPECT_EQ(QDir(path("local/sub")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
              QStringList{"b.txt"});

    // The next run copies nothing and names them again.
    EXPECT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 1) << err.constData();
    EXPECT_TRUE(report().startsWith(QStringLiteral("Nothing to be done, 3 special files not copied"))) << report().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Ftp, FtpSpecialFilesProfile, ::testing::Values(TListing::Mlsd, TListing::List),
                         [](const ::testing::TestParamInfo<TListing>& Info) {
                             return std::string(Info.param == TListing::Mlsd ? "Mlsd" : "List");
                         });

}  // namespace ftp_special_files_test
