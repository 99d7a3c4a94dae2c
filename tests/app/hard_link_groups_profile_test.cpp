// Hard-link groups over several runs of the built program on a real tree: a group of three names in
// three folders stays one file at the destination when its content changes, when a name there held
// an older file of its own, and when one name cannot be made there; that name fails alone, and no
// later run copies the others again. The link structure is read with stat, not through the program.
#include "program_run_fixture.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QStringList kNames = {"g1/a", "g2/b", "g3/c"};
constexpr int64_t kTime = 1650000000;

struct TLinkState {
    ino_t Inode = 0;
    nlink_t Links = 0;
    bool IsFile = false;
};

TLinkState stateOf(const QString& Path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(Path).constData(), &st) != 0) return {};
    return {st.st_ino, st.st_nlink, S_ISREG(st.st_mode)};
}

// What stands in the way of a name at the destination before the first run.
enum class TObstacle { None, OlderFile, SplitCopies, FolderAtName, FileAtFolder };

struct TCase {
    const char* Why;
    bool TwoWay;
    int Copiers;
    TObstacle Obstacle;
    bool ChangeBeforeRun2;
};

class HardLinkGroups : public ProgramRunFixture, public ::testing::WithParamInterface<TCase> {
protected:
    void SetUp() override { makeFolders({"left/g1", "left/g2", "left/g3", "right"}); }

    QString left(const QString& Rel = {}) const { return path("left/" + Rel); }
    QString right(const QString& Rel = {}) const { return path("right/" + Rel); }

    // The group on the left: one file, three names.
    void makeGroup(const QByteArray& Content, int64_t Time) {
        writeFile("left/" + kNames[0], Content, Time);
        for (qsizetype i = 1; i < kNames.size(); ++i) {
            ASSERT_EQ(::link(QFile::encodeName(left(kNames[0])).constData(),
                             QFile::encodeName(left(kNames[i])).constData()),
                      0);
        }
    }

    // A new content for the group, written through one name: all three change.
    void changeGroup(const QByteArray& Content, int64_t Time) { writeFile("left/" + kNames[1], Content, Time); }

    // A run that may end with a failure reported (a name that cannot be made).
    void run(const char* What, bool MayFail = false) {
        QByteArray err;
        const int code = quorvanta({"/RUN=P", "/U"}, &err);
        if (MayFail) {
            ASSERT_NE(code, -1) << What << err.constData();
        } else {
            ASSERT_EQ(code, 0) << What << err.constData() << logs(3000).toStdString();
        }
    }

    // The names given, each a name of one file holding Content, with as many links as names.
    void expectOneFile(const QStringList& Names, const QByteArray& Content, const char* When) {
        const TLinkState first = stateOf(right(Names.first()));
        ASSERT_TRUE(first.IsFile) << When << " " << Names.first().toStdString();
        EXPECT_EQ(first.Links, nlink_t(Names.size())) << When << "\n" << logs(3000).toStdString();
        for (const QString& name : Names) {
            const TLinkState s = stateOf(right(name));
            EXPECT_TRUE(s.IsFile) << When << " " << name.toStdString();
            EXPECT_EQ(s.Inode, first.Inode) << When << " " << name.toStdString();
            QFile f(right(name));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << When << " " << name.toStdString();
            EXPECT_EQ(f.readAll(), Content) << When << " " << name.toStdString();
        }
    }
};

TEST_P(HardLinkGroups, TheGroupIsOneFileAfterEachRunAndNoRunCopiesItAgain) {
    const TCase& c = GetParam();
    makeGroup("first content of the group", kTime);
    // The names that can be made at the destination.
    QStringList made = kNames;
    switch (c.Obstacle) {
    case TObstacle::None:
        break;
    case TObstacle::OlderFile:
        QDir().mkpath(right("g2"));
        writeFile("right/g2/b", "an older file", kTime - 86400);
        break;
    case TObstacle::SplitCopies:
        // Each name a file of its own at the destination, all as the source is.
        for (const QString& name : kNames) {
            QDir().mkpath(right(name.section(u'/', 0, 0)));
            writeFile("right/" + name, "first content of the group", kTime);
        }
        break;
    case TObstacle::FolderAtName:
        // The third name is a folder at the destination, with a file in it.
        QDir().mkpath(right("g3/c"));
        writeFile("right/g3/c/inside", "kept", kTime);
        made.removeLast();
        break;
    case TObstacle::FileAtFolder:
        // The third name's folder cannot be made: a file has its name.
        writeFile("right/g3", "a file where the folder would be", kTime);
        made.removeLast();
        break;
    }
    QStringList args = {"ADD", "/NEWNAME=P", "/LEFT=" + left(), "/RIGHT=" + right(), "/DetectHardLinks=Yes",
                        "/UASpecWarn=No", "/MaxParallelCopiers=" + QString::number(c.Copiers)};
    if (c.TwoWay)
        args << QStringList{"/L2R=Yes", "/R2L=Yes", "/MODE=VESTREL"};
    else
        args << QStringList{"/L2R=Yes", "/R2L=No", "/MODE=EXACTMIRROR", "/EnforceHardLinks=Yes"};
    QByteArray err;
    ASSERT_EQ(quorvanta(args, &err), 0) << err.constData();

    const bool obstacle = made.size() < kNames.size();
    run("run 1", obstacle);
    expectOneFile(made, "first content of the group", "after run 1");
    if (obstacle) {
        // The name that cannot be made failed alone and was reported.
        EXPECT_NE(report(), "Nothing to be done") << logs(3000).toStdString();
        EXPECT_FALSE(stateOf(right("g3/c")).IsFile);
    }
    QByteArray content = "first content of the group";
    if (c.ChangeBeforeRun2) {
        content = "the group's second content, longer";
        changeGroup(content, kTime + 3600 * 24);
    }
    const ino_t before2 = stateOf(right(made.first())).Inode;
    run("run 2", obstacle);
    expectOneFile(made, content, "after run 2");
    if (!c.ChangeBeforeRun2) {
        EXPECT_EQ(stateOf(right(made.first())).Inode, before2) << "copied again in run 2\n" << logs(3000).toStdString();
    }
    const ino_t before3 = stateOf(right(made.first())).Inode;
    run("run 3", obstacle);
    expectOneFile(made, content, "after run 3");
    EXPECT_EQ(stateOf(right(made.first())).Inode, before3) << "copied again in run 3\n" << logs(3000).toStdString();
    // Nothing to be done, but for the name that cannot be made.
    EXPECT_TRUE(report().startsWith(obstacle ? "0 copied, " : "Nothing to be done")) << report().toStdString() << "\n"
                                                                                     << logs(3000).toStdString();
    if (!obstacle) return;
    // The obstacle goes: the missing name joins the group, and the others stay as they are.
    if (c.Obstacle == TObstacle::FolderAtName) {
        ASSERT_TRUE(QDir(right("g3/c")).removeRecursively());
    } else {
        ASSERT_TRUE(QFile::remove(right("g3")));
    }
    run("run 4");
    expectOneFile(kNames, content, "after run 4");
    EXPECT_EQ(stateOf(right(made.first())).Inode, before3) << "copied again in run 4\n" << logs(3000).toStdString();
    run("run 5");
    EXPECT_EQ(report(), "Nothing to be done") << logs(3000).toStdString();
    expectOneFile(kNames, content, "after run 5");
}

const TCase kCases[] = {
    {"ChangedGroupMirror", false, 1, TObstacle::None, true},
    {"ChangedGroupMirrorFourCopiers", false, 4, TObstacle::None, true},
    {"ChangedGroupTwoWay", true, 1, TObstacle::None, true},
    {"ChangedGroupTwoWayFourCopiers", true, 4, TObstacle::None, true},
    {"OlderMemberMirror", false, 1, TObstacle::OlderFile, false},
    {"OlderMemberTwoWay", true, 1, TObstacle::OlderFile, false},
    {"SplitCopiesMirror", false, 1, TObstacle::SplitCopies, false},
    {"FolderAtAMembersName", false, 1, TObstacle::FolderAtName, false},
    {"FileAtAMembersFolder", false, 1, TObstacle::FileAtFolder, false},
    {"FolderAtAMembersNameThenChange", false, 1, TObstacle::FolderAtName, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, HardLinkGroups, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TCase>& Info) { return std::string(Info.param.Why); });

}  // namespace
