// The program run from the command line over a left tree that holds what a Linux disk carries
// besides the user's files: a trash folder of the desktop (".Trash-1000") and the file system's
// "lost+found". With a fresh configuration neither is copied, while a folder that only looks alike
// ("Trash") is; an exclusion list the user has stored is used as it is. A profile's own exclusion
// of a folder works written with "/" and with "\".
#include "program_run_fixture.h"

#include "foundation/ini_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

class ExclusionDefaultsProfile : public ProgramRunFixture {
protected:
    void SetUp() override { makeFolders({"left", "right"}); }

    // The left tree: every file holds its own relative path.
    void makeLeft(std::initializer_list<const char*> Files) {
        for (const char* f : Files) {
            const QString rel = QStringLiteral("left/") + QString::fromUtf8(f);
            QDir().mkpath(QFileInfo(path(rel)).path());
            writeFile(rel, QByteArray(f), 1600000000);
        }
    }

    // Adds the profile P (left to right, standard copying) with the given profile exclusions and
    // runs it unattended; false with the reason in the test's output when either step fails.
    void addAndRun(const QString& Exclusions) {
        QByteArray err;
        QStringList add{"ADD", "/NEWNAME=P", "/LEFT=" + path("left"), "/RIGHT=" + path("right"), "/L2R=Yes", "/R2L=No",
                        "/UASpecWarn=No"};
        if (!Exclusions.isEmpty()) add << "/ExcludeFileMasks=" + Exclusions;
        ASSERT_EQ(quorvanta(add, &err), 0) << err.constData();
        ASSERT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 0) << err.constData() << logs(4000).toStdString();
    }

    bool arrived(const QString& Rel) const { return QFileInfo::exists(path("right/") + Rel); }
};

TEST_F(ExclusionDefaultsProfile, AFreshConfigurationLeavesTheTrashBehind_AStoredListIsKept) {
    makeLeft({".Trash-1000/files/x", ".Trash-1000/info/x.trashinfo", "lost+found/x", "Trash/x", "docs/a",
              "docs/lost+found.txt"});
    addAndRun(QString());
    for (const char* kept : {"Trash/x", "docs/a", "docs/lost+found.txt"})
        EXPECT_TRUE(arrived(QString::fromUtf8(kept))) << kept << "\n" << logs(4000).toStdString();
    for (const char* left : {".Trash-1000", "lost+found"})
        EXPECT_FALSE(arrived(QString::fromUtf8(left))) << left;

    // The user's own list names "Trash" only: the desktop's trash folder is then copied too.
    {
        TZQMemIniFile settings(ini());
        settings.WriteString("Main", "GlobalExcludeMasks", "Trash");
        settings.UpdateFile();
    }
    ASSERT_TRUE(QDir(path("right")).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(path("right")));
    QByteArray err;
    ASSERT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 0) << err.constData() << logs(4000).toStdString();
    for (const char* kept : {".Trash-1000/files/x", "lost+found/x", "docs/a"})
        EXPECT_TRUE(arrived(QString::fromUtf8(kept))) << kept << "\n" << logs(4000).toStdString();
    EXPECT_FALSE(arrived(QStringLiteral("Trash")));
    TZQMemIniFile settings(ini());
    EXPECT_EQ(settings.ReadString("Main", "GlobalExcludeMasks", "<none>"), QByteArray("Trash"));
}

struct TFolderMask {
    const char* What;
    const char* Mask;
};

class ExclusionFolderMask : public ExclusionDefaultsProfile, public ::testing::WithParamInterface<TFolderMask> {};

TEST_P(ExclusionFolderMask, NamesTheFolderAndWhatItHolds) {
    makeLeft({"Temp/x", "Temp/deeper/y", "Tempo/z", "docs/a"});
    addAndRun(QString::fromUtf8(GetParam().Mask));
    for (const char* kept : {"Tempo/z", "docs/a"})
        EXPECT_TRUE(arrived(QString::fromUtf8(kept))) << kept << "\n" << logs(4000).toStdString();
    EXPECT_FALSE(arrived(QStringLiteral("Temp"))) << logs(4000).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Masks, ExclusionFolderMask,
                         ::testing::Values(TFolderMask{"Slash", "Temp/"}, TFolderMask{"Backslash", "Temp\\"}),
                         [](const ::testing::TestParamInfo<TFolderMask>& i) { return std::string(i.param.What); });

}  // namespace
