// The SSH shell methods (scp, base64) killed at the very moment the new copy of a file takes its
// name on the server: the server's "mv" is held at the rename of the upload's working file until
// the program is killed (a wrapper first in the shell's PATH), so the kill meets that step every
// time. The file must stand under its name all along (the old content, as the rename never came
// off), and the next run must put the new content in place and leave no working file of either
// kind (".qvpart-", ".qvold-") behind.
#include "program_run_fixture.h"
#include "remote_side_kinds.h"

#include <QDateTime>

#include <csignal>
#include <sys/stat.h>

namespace shell_rename_kill_test {

using remotesides::TKind;

class ShellRenameKillProfile : public ProgramRunFixture, public ::testing::WithParamInterface<TKind> {
protected:
    void SetUp() override { makeFolders({"L"}); }
};

// The shell's home on the server: its start-up file puts the wrapper first in PATH.
bool holdRenames(const QString& Home) {
    const QString bin = Home + QStringLiteral("/bin");
    if (!QDir().mkpath(bin)) return false;
    QFile wrapper(bin + QStringLiteral("/mv"));
    if (!wrapper.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    wrapper.write("#!/bin/sh\n"
                  "if [ -e \"$HOME/armed\" ]; then\n"
                  "  for a in \"$@\"; do\n"
                  "    case \"$a\" in\n"
                  "      *.qvpart-*)\n"
                  "        rm -f \"$HOME/armed\"; : > \"$HOME/at-rename\"\n"
                  "        while [ ! -e \"$HOME/release\" ]; do sleep 0.05; done\n"
                  "        exit 1;;\n"
                  "    esac\n"
                  "  done\n"
                  "fi\n"
                  "exec /bin/mv \"$@\"\n");
    wrapper.close();
    if (::chmod(QFile::encodeName(wrapper.fileName()).constData(), 0755) != 0) return false;
    QFile profile(Home + QStringLiteral("/.bash_profile"));
    if (!profile.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    profile.write("export PATH=\"$HOME/bin:$PATH\"\n");
    return true;
}

TEST_P(ShellRenameKillProfile, AKillAtTheRenameLeavesTheFileUnderItsName) {
    const std::unique_ptr<remotesides::TSide> side = remotesides::StartSide(GetParam(), QString());
    if (!side->Unavailable.isEmpty()) GTEST_SKIP() << side->Unavailable.toStdString();
    ASSERT_TRUE(side->Ready);
    const QString home = side->Ssh->Folder() + QStringLiteral("/home");
    ASSERT_TRUE(holdRenames(home));
    {
        QFile settings(ini());
        ASSERT_TRUE(settings.open(QIODevice::Append));
        settings.write(side->MainLines);
    }
    QByteArray err;
    ASSERT_EQ(quorvanta({"ADD", "/NEWNAME=P", "/LEFT=" + path("L"), "/RIGHT=" + side->Url, "/L2R=Yes", "/R2L=No",
                         "/UASpecWarn=No", "/RightFTPSettings=" + side->Settings},
                        &err),
              0)
        << err.constData();
    const QString stored = side->DiskFolder + QStringLiteral("/g.txt");
    const QByteArray older = "the older version\n";
    writeFile("L/g.txt", older, 1600000000);
    ASSERT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 0) << err.constData() << logs(3000).toStdString();
    ASSERT_EQ(remotesides::FileContent(stored), older);

    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        const QByteArray before = remotesides::FileContent(stored);
        const QByteArray newer = "version " + QByteArray::number(round) + " of the file, longer than the first\n";
        writeFile("L/g.txt", newer, QDateTime::currentSecsSinceEpoch() - 300 + round * 60);
        QFile::remove(home + QStringLiteral("/release"));
        QFile::remove(home + QStringLiteral("/at-rename"));
        QFile(home + QStringLiteral("/armed")).open(QIODevice::WriteOnly);
        QProcess run;
        startQuorvanta(run, {"/RUN=P", "/U"});
        ASSERT_TRUE(run.waitForStarted(30000));
        const bool atRename = PollUntil(
            [&] { return QFileInfo::exists(home + QStringLiteral("/at-rename")) || run.state() == QProcess::NotRunning; },
            180);
        ASSERT_TRUE(atRename && run.state() != QProcess::NotRunning) << logs(3000).toStdString();
        ::kill(pid_t(run.processId()), SIGKILL);
        ASSERT_TRUE(run.waitForFinished(60000));
        // The rename never came off: the file stands under its name with what it held.
        EXPECT_EQ(remotesides::FileContent(stored), before)
            << QDir(side->DiskFolder).entryList(QDir::Files | QDir::Hidden).join(u' ').toStdString();
        QFile(home + QStringLiteral("/release")).open(QIODevice::WriteOnly);

        ASSERT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 0) << err.constData() << logs(3000).toStdString();
        EXPECT_EQ(remotesides::FileContent(stored), newer) << logs(3000).toStdString();
        EXPECT_TRUE(report().startsWith(QLatin1String("1 copied"))) << report().toStdString();
        EXPECT_EQ(QDir(side->DiskFolder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("g.txt")});
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ShellRenameKillProfile, ::testing::Values(TKind::Scp, TKind::ShellBase64),
                         [](const ::testing::TestParamInfo<TKind>& Info) {
                             return std::string(remotesides::KindName(Info.param));
                         });

}  // namespace shell_rename_kill_test
