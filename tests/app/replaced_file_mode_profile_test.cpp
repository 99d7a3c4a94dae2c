// A file the program replaces on a server keeps the mode its owner gave it there: whole profiles
// upload to proftpd (plain and TLS) and sshd (SFTP, the shell with scp or base64), the files are
// given their modes in the server's folder, the sources change, and after the next run the
// server's folder holds the new content under the old modes. A write-protected file is replaced
// and deleted without a wait.
#include "program_run_fixture.h"
#include "remote_side_kinds.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <sys/stat.h>

namespace replaced_file_mode_test {

using remotesides::TKind;

int modeOf(const QString& Path) {
    struct stat st {};
    return ::stat(QFile::encodeName(Path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

class ReplacedFileModeProfile : public ProgramRunFixture, public ::testing::WithParamInterface<TKind> {
protected:
    void SetUp() override { makeFolders({"L"}); }

    // The profile P from L to the side, one way, with Extra switches.
    void addProfile(const remotesides::TSide& Side, const QStringList& Extra = {}) {
        if (!Side.MainLines.isEmpty()) {
            QFile settings(ini());
            ASSERT_TRUE(settings.open(QIODevice::Append));
            settings.write(Side.MainLines);
        }
        QStringList args{"ADD", "/NEWNAME=P", "/LEFT=" + path("L"), "/RIGHT=" + Side.Url, "/L2R=Yes", "/R2L=No",
                         "/UASpecWarn=No"};
        if (!Side.Settings.isEmpty()) args << "/RightFTPSettings=" + Side.Settings;
        QByteArray err;
        ASSERT_EQ(quorvanta(args + Extra, &err), 0) << err.constData();
    }
};

TEST_P(ReplacedFileModeProfile, AReplacedFileKeepsItsModeOnTheServer) {
    const std::unique_ptr<remotesides::TSide> side = remotesides::StartSide(GetParam(), QString());
    if (!side->Unavailable.isEmpty()) GTEST_SKIP() << side->Unavailable.toStdString();
    ASSERT_TRUE(side->Ready);
    addProfile(*side);
    if (HasFatalFailure()) return;
    const int modes[] = {0600, 0640, 0750, 0444};
    const auto name = [](int Mode) { return QStringLiteral("m%1.txt").arg(Mode, 4, 8, QLatin1Char('0')); };
    for (const int mode : modes) writeFile("L/" + name(mode), "first " + name(mode).toUtf8(), 1600000000);
    QByteArray err;
    ASSERT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 0) << err.constData() << logs(3000).toStdString();
    ASSERT_TRUE(report().startsWith(QLatin1String("4 copied"))) << report().toStdString();
    // The owner of the files on the server makes them private, executable, write-protected.
    for (const int mode : modes)
        ASSERT_EQ(::chmod(QFile::encodeName(side->DiskFolder + u'/' + name(mode)).constData(), mode_t(mode)), 0);

    const int64_t later = QDateTime::currentSecsSinceEpoch() - 60;
    for (const int mode : modes) writeFile("L/" + name(mode), "second, longer " + name(mode).toUtf8(), later);
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 0) << err.constData() << logs(3000).toStdString();
    EXPECT_TRUE(report().startsWith(QLatin1String("4 copied"))) << report().toStdString() << logs().toStdString();
    for (const int mode : modes) {
        const QString file = side->DiskFolder + u'/' + name(mode);
        EXPECT_EQ(remotesides::FileContent(file), "second, longer " + name(mode).toUtf8());
        EXPECT_EQ(modeOf(file), mode) << name(mode).toStdString() << logs().toStdString();
    }
    // No question of a shell held the run up.
    EXPECT_LT(clock.elapsed(), 45000) << logs().toStdString();
    // Nothing is left beside the files.
    EXPECT_EQ(QDir(side->DiskFolder).entryList(QDir::Files | QDir::Hidden).size(), 4)
        << QDir(side->DiskFolder).entryList(QDir::Files | QDir::Hidden).join(u' ').toStdString();
}

// An exact mirror deletes a write-protected file on the server, at once and without a question.
TEST_P(ReplacedFileModeProfile, AWriteProtectedFileIsDeletedWithoutAQuestion) {
    const std::unique_ptr<remotesides::TSide> side = remotesides::StartSide(GetParam(), QString());
    if (!side->Unavailable.isEmpty()) GTEST_SKIP() << side->Unavailable.toStdString();
    ASSERT_TRUE(side->Ready);
    addProfile(*side, {"/MODE=EXACTMIRROR", "/UADel=Yes", "/UADelPerc=100"});
    if (HasFatalFailure()) return;
    writeFile("L/keep.txt", "kept", 1600000000);
    writeFile("L/gone.txt", "to be deleted", 1600000000);
    QByteArray err;
    ASSERT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 0) << err.constData() << logs(3000).toStdString();
    const QString gone = side->DiskFolder + QStringLiteral("/gone.txt");
    ASSERT_TRUE(QFileInfo::exists(gone)) << logs(3000).toStdString();
    ASSERT_EQ(::chmod(QFile::encodeName(gone).constData(), 0444), 0);
    ASSERT_TRUE(QFile::remove(path("L/gone.txt")));
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 0) << err.constData() << logs(3000).toStdString();
    EXPECT_FALSE(QFileInfo::exists(gone)) << logs().toStdString();
    EXPECT_LT(clock.elapsed(), 45000) << logs().toStdString();
    EXPECT_EQ(remotesides::FileContent(side->DiskFolder + QStringLiteral("/keep.txt")), "kept");
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReplacedFileModeProfile,
                         ::testing::Values(TKind::Ftp, TKind::Ftps, TKind::Sftp, TKind::Scp, TKind::ShellBase64),
                         [](const ::testing::TestParamInfo<TKind>& Info) {
                             return std::string(remotesides::KindName(Info.param));
                         });

}  // namespace replaced_file_mode_test
