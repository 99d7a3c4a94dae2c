// A two-way profile between two local folders that keeps both versions of a file changed on both
// sides ("rename one source", the renamed copy named by its time), run as a person runs it
// ("quorvanta /RUN=P /U") and checked on disk: after one run both sides hold both versions under
// the same names, the plain name with the version that was not renamed, the run is complete, and
// the next run has nothing to do. The side whose version is renamed is the one changed later; the
// copies are made in the run's own thread (one file at a time) and by parallel copier threads.
#include "program_run_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

namespace {

// name -> content, as standard strings so that a failure prints them readably
using TConflictFolderFiles = std::map<std::string, std::string>;

struct TConflictCopiesCase {
    const char* Name;
    int ParallelCopiers;
    // The right side changed later: its version is renamed aside; otherwise the left one's.
    bool RightChangedLater;
};

class ConflictCopiesProfile : public ProgramRunFixture, public ::testing::WithParamInterface<TConflictCopiesCase> {
protected:
    void SetUp() override { makeFolders({"L", "R"}); }

    TConflictFolderFiles folderFiles(const QString& Folder) const {
        TConflictFolderFiles all;
        for (const QFileInfo& f : QDir(path(Folder)).entryInfoList(QDir::Files | QDir::Hidden)) {
            QFile file(f.filePath());
            all[f.fileName().toStdString()] =
                file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string("<unreadable>");
        }
        return all;
    }

    // Runs the profile; Context gets what explains a failure.
    int runProfile(std::string& Context) {
        QByteArray err;
        const int code = quorvanta({"/RUN=P", "/U"}, &err);
        Context = "exit " + std::to_string(code) + "\nstderr: " + err.toStdString() +
                  "\nreport: " + report().toStdString() + "\n" + logs(5000).toStdString();
        return code;
    }
};

TEST_P(ConflictCopiesProfile, BothVersionsEndUpOnBothSidesInOneRun) {
    const TConflictCopiesCase& t = GetParam();
    QByteArray err;
    ASSERT_EQ(quorvanta({"ADD", "/NEWNAME=P", "/LEFT=" + path("L"), "/RIGHT=" + path("R"), "/L2R=Yes", "/R2L=Yes",
                         "/MODE=VESTREL", "/DetectDateConflicts=Yes", "/BothNewConflict=Yes",
                         "/DateConflictAction=dcaRenameOneSource", "/ConflictsAddTime=Yes",
                         "/MaxParallelCopiers=" + QString::number(t.ParallelCopiers)},
                        &err),
              0)
        << err.constData();
    std::string context;

    // A first run brings c.txt over and records it; then it changes on both sides.
    writeFile("L/c.txt", "charlie", 1600000200);
    ASSERT_EQ(runProfile(context), 0) << context;
    ASSERT_EQ(folderFiles("R"), folderFiles("L")) << context;
    const std::string leftVersion = "charlie, changed on the left";
    const std::string rightVersion = "charlie, changed on the right side";
    writeFile("L/c.txt", QByteArray::fromStdString(leftVersion), t.RightChangedLater ? 1600001000 : 1600002000);
    writeFile("R/c.txt", QByteArray::fromStdString(rightVersion), t.RightChangedLater ? 1600002000 : 1600001000);

    EXPECT_EQ(runProfile(context), 0) << context;
    EXPECT_FALSE(report().contains(QStringLiteral("INCOMPLETE"))) << context;
    EXPECT_FALSE(logs().contains(QStringLiteral("Changed during the run"))) << context;
    const TConflictFolderFiles left = folderFiles("L");
    // The same names with the same contents on both sides.
    EXPECT_EQ(folderFiles("R"), left) << context;
    ASSERT_EQ(left.size(), 2u) << context;
    // The plain name keeps the version that was not renamed; the renamed one carries its time.
    const std::string renamedVersion = t.RightChangedLater ? rightVersion : leftVersion;
    EXPECT_EQ(left.count("c.txt") ? left.at("c.txt") : std::string("<missing>"),
              t.RightChangedLater ? leftVersion : rightVersion)
        << context;
    const auto renamed = std::find_if(left.begin(), left.end(), [](const auto& f) { return f.first != "c.txt"; });
    ASSERT_NE(renamed, left.end()) << context;
    EXPECT_TRUE(renamed->first.starts_with("c-") && renamed->first.ends_with(".txt")) << renamed->first;
    EXPECT_EQ(renamed->second, renamedVersion) << context;

    // Nothing is left to do.
    EXPECT_EQ(runProfile(context), 0) << context;
    EXPECT_EQ(report().toStdString(), "Nothing to be done") << context;
    EXPECT_EQ(folderFiles("R"), left) << context;
    EXPECT_EQ(folderFiles("L"), left) << context;
}

const TConflictCopiesCase kConflictCopiesCases[] = {
    {"OneCopierRightRenamed", 1, true},
    {"OneCopierLeftRenamed", 1, false},
    {"FourCopiersRightRenamed", 4, true},
    {"FourCopiersLeftRenamed", 4, false},
};

INSTANTIATE_TEST_SUITE_P(Copiers, ConflictCopiesProfile, ::testing::ValuesIn(kConflictCopiesCases),
                         [](const ::testing::TestParamInfo<TConflictCopiesCase>& Info) {
                             return std::string(Info.param.Name);
                         });

}  // namespace
