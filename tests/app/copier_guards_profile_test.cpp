// The program run from the command line where its copiers meet a destination that changes under
// them: a destination volume close to full with several copiers (the free-space decision settles
// every file, none fails for want of space), and a destination folder moved away while the run
// copies into it (the rest of its files fail naming the folder, none is reported copied that did
// not arrive). Every result is read back from the file system.
#include "program_run_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <map>

namespace {

// Every file below a folder of the test by its relative path, with its content.
std::map<QString, QByteArray> guardFilesOf(const QString& Root) {
    std::map<QString, QByteArray> files;
    QDirIterator it(Root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        QFile f(file);
        files[file.mid(Root.size() + 1)] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    return files;
}

class CopierGuardsProfile : public ProgramRunFixture, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override { makeFolders({"L", "R", "seen"}); }

    void addMirror(const QStringList& More = {}) {
        QByteArray err;
        ASSERT_EQ(quorvanta(QStringList{"ADD", "/NEWNAME=P", "/LEFT=" + path("L"), "/RIGHT=" + path("R"), "/L2R=Yes",
                                        "/R2L=No", "/MODE=EXACTMIRROR", "/UASpecWarn=No",
                                        "/MaxParallelCopiers=" + QString::number(GetParam())} +
                                More,
                            &err),
                  0)
            << err.constData();
    }
};

INSTANTIATE_TEST_SUITE_P(Copiers, CopierGuardsProfile, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "Copiers";
                         });

// The right side is a tmpfs of 8 MiB in a mount namespace of the run's own: 16 files of 1,000,000
// bytes (245 pages each) of which 8 fit. What the run left there is copied out before the
// namespace goes.
TEST_P(CopierGuardsProfile, ANearlyFullDestinationGetsTheFreeSpaceDecisionNotAFailedWrite) {
    constexpr int kFiles = 16;
    constexpr int kFit = 8;
    for (int i = 0; i < kFiles; ++i)
        writeFile(QStringLiteral("L/f%1.bin").arg(i, 2, 10, QChar(u'0')), SeededBytes(1000000, quint32(i)),
                  1600000000 + i);
    addMirror({"/CheckFreeSpace=Yes"});
    const QString script = QStringLiteral(
        "R=$0; S=$1; shift; mount -t tmpfs -o size=8m disk \"$R\" || exit 99; \"$@\"; rc=$?; "
        "cp -a \"$R\"/. \"$S\"/ || exit 98; exit $rc");
    QByteArray err;
    const int code =
        quorvanta({"/RUN=P", "/U"}, &err, {"unshare", "-m", "--", "sh", "-c", script, path("R"), path("seen")});
    if (code == 99) GTEST_SKIP() << "no private mount namespace with tmpfs here";
    ASSERT_NE(code, 98);
    const QString log = logs();
    EXPECT_FALSE(log.contains(QStringLiteral("No space left on device"))) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("Not copied due to low disk space: ")), kFiles - kFit) << log.toStdString();
    const auto seen = guardFilesOf(path("seen"));
    EXPECT_EQ(int(seen.size()), kFit) << log.toStdString();
    for (const auto& [name, content] : seen) {
        QFile f(path("L/" + name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_TRUE(content == f.readAll()) << name.toStdString();
    }
}

// 4,000 new files in one folder; once a few hundred have arrived the user moves the right folder
// outside both sides. The files still to come fail with a line naming the folder; the run reports
// as copied no more files than arrived in the moved folder, and makes no new folder at its path.
TEST_P(CopierGuardsProfile, AFolderMovedAwayDuringTheRunReceivesNoMoreFiles) {
    constexpr int kFiles = 4000;
    QDir().mkpath(path("L/sub"));
    QDir().mkpath(path("R/sub"));
    for (int i = 0; i < kFiles; ++i)
        writeFile(QStringLiteral("L/sub/f%1.txt").arg(i, 4, 10, QChar(u'0')), QByteArray::number(i).repeated(100),
                  1600000000);
    addMirror();
    QProcess run;
    startQuorvanta(run, {"/RUN=P", "/U"});
    ASSERT_TRUE(run.waitForStarted(30000));
    const QString sub = path("R/sub");
    ASSERT_TRUE(PollUntil([&] { return QDir(sub).entryList(QDir::Files).size() >= 200; }, 120))
        << logs(3000).toStdString();
    if (run.state() == QProcess::NotRunning) GTEST_SKIP() << "the run was done before the folder could move";
    ASSERT_TRUE(QDir().rename(sub, path("moved")));
    ASSERT_TRUE(run.waitForFinished(240000));
    ASSERT_EQ(run.exitStatus(), QProcess::NormalExit);

    const int arrived = int(guardFilesOf(path("moved")).size());
    const QString log = logs();
    EXPECT_FALSE(QFileInfo::exists(sub)) << "a new folder was made at the moved one's path";
    EXPECT_TRUE(log.contains(QStringLiteral("The folder ") + sub +
                             QStringLiteral(" was moved away or replaced during the run: not copied: ")))
        << log.right(4000).toStdString();
    // The report gives the number of files copied.
    const QString rep = report();
    const QRegularExpressionMatch copied = QRegularExpression(QStringLiteral("(\\d+) copied")).match(rep);
    ASSERT_TRUE(copied.hasMatch()) << rep.toStdString();
    const int reported = copied.captured(1).toInt();
    EXPECT_LE(reported, arrived) << rep.toStdString();
    EXPECT_LT(reported, kFiles) << rep.toStdString();
}

}  // namespace
