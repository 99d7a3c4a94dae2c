// A STANDARD one-way profile (copy new and newer files, never replace a newer destination) whose
// destination is a real server of each kind: once the program uploaded a file, another client
// writes a newer, longer version of it straight on the server; the next run must keep that version
// and find nothing to do, as it does between two local folders. Checked on the server's own folder
// (or through the store's HTTP interface with curl).
#include "program_run_fixture.h"
#include "remote_side_kinds.h"

#include <QDateTime>

namespace newer_on_server_test {

using remotesides::TKind;

class NewerOnServerProfile : public ProgramRunFixture, public ::testing::WithParamInterface<TKind> {
protected:
    void SetUp() override { makeFolders({"L", "R"}); }
};

TEST_P(NewerOnServerProfile, ANewerFileSomeoneElseWroteIsKept) {
    const std::unique_ptr<remotesides::TSide> side = remotesides::StartSide(GetParam(), path("R"));
    if (!side->Unavailable.isEmpty()) GTEST_SKIP() << side->Unavailable.toStdString();
    ASSERT_TRUE(side->Ready);
    if (!side->MainLines.isEmpty()) {
        QFile settings(ini());
        ASSERT_TRUE(settings.open(QIODevice::Append));
        settings.write(side->MainLines);
    }
    QStringList args{"ADD", "/NEWNAME=P", "/LEFT=" + path("L"), "/RIGHT=" + side->Url, "/L2R=Yes", "/R2L=No",
                     "/UASpecWarn=No"};
    if (!side->Settings.isEmpty()) args << "/RightFTPSettings=" + side->Settings;
    QByteArray err;
    ASSERT_EQ(quorvanta(args, &err), 0) << err.constData();

    const QByteArray ours = "the program's version\n";
    writeFile("L/g.txt", ours, 1600000000);
    ASSERT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 0) << err.constData() << logs(3000).toStdString();
    ASSERT_EQ(side->Read("g.txt"), ours) << logs(3000).toStdString();
    ASSERT_TRUE(report().startsWith(QLatin1String("1 copied"))) << report().toStdString();

    // Another client's newer, longer version, dated a minute ago.
    const QByteArray theirs = "a newer and longer version another client wrote on the server\n";
    ASSERT_TRUE(side->Write("g.txt", theirs, QDateTime::currentSecsSinceEpoch() - 60));
    ASSERT_EQ(side->Read("g.txt"), theirs);
    for (const QFileInfo& f : QDir(path("logs")).entryInfoList(QDir::Files)) QFile::remove(f.filePath());
    ASSERT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 0) << err.constData() << logs(3000).toStdString();
    EXPECT_EQ(side->Read("g.txt"), theirs) << logs().toStdString();
    EXPECT_EQ(report(), QStringLiteral("Nothing to be done")) << logs().toStdString();
    EXPECT_FALSE(logs().contains(QLatin1String("Replacing"))) << logs().toStdString();

    // A change of the source made after it is copied as usual.
    const QByteArray changed = "the source changed after the server's version\n";
    writeFile("L/g.txt", changed, QDateTime::currentSecsSinceEpoch() + 120);
    ASSERT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 0) << err.constData() << logs(3000).toStdString();
    EXPECT_EQ(side->Read("g.txt"), changed) << logs().toStdString();
    EXPECT_TRUE(report().startsWith(QLatin1String("1 copied"))) << report().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Kinds, NewerOnServerProfile,
                         ::testing::Values(TKind::Local, TKind::Ftp, TKind::Ftps, TKind::Sftp, TKind::Scp,
                                           TKind::ShellBase64, TKind::RsyncDaemon, TKind::DavApache, TKind::DavNginx,
                                           TKind::S3, TKind::Azure),
                         [](const ::testing::TestParamInfo<TKind>& Info) {
                             return std::string(remotesides::KindName(Info.param));
                         });

}  // namespace newer_on_server_test
