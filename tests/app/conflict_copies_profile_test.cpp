// A two-way profile between two local folders that keeps both versions of a conflict ("rename one
// source" with the reference list), run as a person runs it ("quorvanta /RUN=P /U") and checked on
// disk: after the run both versions lie on both sides under the same names, the run is complete,
// and the next run has nothing to do. With one copier in the run's thread and with parallel
// copiers.
#include "program_run_fixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

using TFolderFiles = std::map<QString, QByteArray>;  // name → content

class ConflictCopiesProfile : public ProgramRunFixture, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override { makeFolders({"L", "R"}); }

    TFolderFiles files(const QString& Folder) const {
        TFolderFiles all;
        for (const QFileInfo& f : QDir(path(Folder)).entryInfoList(QDir::Files | QDir::Hidden)) {
            QFile file(f.filePath());
            all[f.fileName()] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
        }
        return all;
    }
    static std::set<QByteArray> contents(const TFolderFiles& Files) {
        std::set<QByteArray> all;
        for (const auto& [name, content] : Files) all.insert(content);
        return all;
    }

    int run(std::string& Context) {
        QByteArray err;
        const int code = quorvanta({"/RUN=P", "/U"}, &err);
        Context = "exit " + std::to_string(code) + "\nstderr: " + err.toStdString() + "\nreport: " +
                  report().toStdString() + "\n" + logs(6000).toStdString();
        return code;
    }
};

TEST_P(ConflictCopiesProfile, BothVersionsOfAConflictEndUpOnBothSides) {
    QByteArray err;
    ASSERT_EQ(quorvanta({"ADD", "/NEWNAME=P", "/LEFT=" + path("L"), "/RIGHT=" + path("R"), "/L2R=Yes", "/R2L=Yes",
                         "/MODE=VESTREL", "/DetectDateConflicts=Yes", "/BothNewConflict=Yes",
                         "/DateConflictAction=dcaRenameOneSource", "/ConflictsAddTime=Yes",
                         "/MaxParallelCopiers=" + QString::number(GetParam())},
                        &err),
              0)
        << err.constData();
    std::string context;

    // Changed on both sides after a run that brought it over, the right side later.
    writeFile("L/c.txt", "charlie", 1600000200);
    ASSERT_EQ(run(context), 0) << context;
    ASSERT_EQ(files("R"), files("L")) << context;
    writeFile("L/c.txt", "charlie, changed on the left", 1600001000);
    writeFile("R/c.txt", "charlie, changed on the right side", 1600002000);
    // New on both sides with different contents, made after the last run.
    const int64_t now = QDateTime::currentSecsSinceEpoch();
    writeFile("L/n.txt", "new on the left", now + 10);
    writeFile("R/n.txt", "new on the right", now + 20);

    EXPECT_EQ(run(context), 0) << context;
    EXPECT_FALSE(report().contains(QStringLiteral("INCOMPLETE"))) << context;
    const std::set<QByteArray> all = {"charlie, changed on the left", "charlie, changed on the right side",
                                      "new on the left", "new on the right"};
    EXPECT_EQ(contents(files("L")), all) << context;
    // The same names with the same contents on both sides.
    EXPECT_EQ(files("R"), files("L")) << context;
    EXPECT_EQ(files("L").size(), 4u) << context;

    // Nothing is left to do.
    EXPECT_EQ(run(context), 0) << context;
    EXPECT_EQ(report(), QStringLiteral("Nothing to be done")) << context;
    EXPECT_EQ(files("R"), files("L")) << context;
}

INSTANTIATE_TEST_SUITE_P(Copiers, ConflictCopiesProfile, ::testing::Values(0, 3),
                         [](const ::testing::TestParamInfo<int>& Info) {
                             return Info.param == 0 ? std::string("InTheRunsThread") : std::string("Parallel");
                         });

}  // namespace
