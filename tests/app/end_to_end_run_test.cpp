// The program run from the command line over a real tree: "quorvanta /RUN=P /U" with P a mirror of
// a left tree of 10,000 files in 500 folders, with symbolic links and a hard-link group, into an
// empty right folder. The right tree must equal the left (content, file times, link targets, link
// counts); a second run has nothing to do; after deletions and changes on the left a third run
// copies and deletes exactly those.
#include "program_run_fixture.h"

#include "foundation/ini_file.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr int kFolders = 500;
constexpr int kFilesPerFolder = 20;

struct TItem {
    bool IsLink = false;
    QString Target;
    QByteArray Content;
    int64_t MTime = 0;
    nlink_t Links = 0;
};

// Every item below Root by its relative path: links by their targets, files by content, time
// and link count; folders are part of the paths.
std::map<QString, TItem> treeOf(const QString& Root) {
    std::map<QString, TItem> items;
    QDirIterator it(Root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) continue;
        TItem item;
        if (S_ISLNK(st.st_mode)) {
            item.IsLink = true;
            char buffer[4096];
            const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
            item.Target = QString::fromUtf8(buffer, n < 0 ? 0 : n);
        } else if (S_ISREG(st.st_mode)) {
            QFile f(path);
            if (f.open(QIODevice::ReadOnly)) item.Content = f.readAll();
            item.MTime = st.st_mtim.tv_sec;
            item.Links = st.st_nlink;
        }
        items[path.mid(Root.size())] = item;
    }
    return items;
}

class EndToEndRun : public ProgramRunFixture {
protected:
    void SetUp() override { makeFolders({"left", "right"}); }

    QString left() const { return path("left"); }
    QString right() const { return path("right"); }
};

TEST_F(EndToEndRun, AMirrorOfARealTreeIsExactAndStaysSo) {
    // 10,000 files in 500 folders, of sizes and times that vary.
    for (int d = 0; d < kFolders; ++d) {
        const QString folder = QStringLiteral("left/d%1/s%2").arg(d / 25, 2, 10, QChar(u'0')).arg(d, 3, 10, QChar(u'0'));
        QDir().mkpath(path(folder));
        for (int f = 0; f < kFilesPerFolder; ++f) {
            const int n = d * kFilesPerFolder + f;
            writeFile(folder + QStringLiteral("/f%1.txt").arg(f), QByteArray::number(n).repeated(1 + n % 37),
                      1600000000 + n * 61);
        }
    }
    // Links to a folder and to a file, relative and absolute; one group of three names of a file.
    ASSERT_TRUE(QFile::link("d00/s000", left() + "/toFolder"));
    ASSERT_TRUE(QFile::link("../s001/f1.txt", left() + "/d00/s002/toFile"));
    ASSERT_TRUE(QFile::link(left() + "/d01", left() + "/absolute"));
    QDir().mkpath(path("left/hard/other"));
    writeFile("left/hard/a", "one file with three names", 1650000000);
    for (const char* name : {"left/hard/b", "left/hard/other/c"})
        ASSERT_EQ(::link(QFile::encodeName(path("left/hard/a")).constData(), QFile::encodeName(path(name)).constData()), 0);

    QByteArray err;
    ASSERT_EQ(quorvanta({"ADD", "/NEWNAME=P", "/LEFT=" + left(), "/RIGHT=" + right(), "/L2R=Yes", "/R2L=No", "/MODE=EXACTMIRROR",
                         "/UADel=Yes", "/UADelPerc=100", "/UASpecWarn=No", "/DetectHardLinks=Yes"},
                        &err),
              0)
        << err.constData();

    ASSERT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 0) << err.constData() << logs(4000).toStdString();
    const auto leftTree = treeOf(left());
    const auto rightTree = treeOf(right());
    EXPECT_EQ(leftTree.size(), rightTree.size());
    for (const auto& [rel, item] : leftTree) {
        const auto found = rightTree.find(rel);
        if (found == rightTree.end()) {
            ADD_FAILURE() << "missing on the right: " << rel.toStdString();
            continue;
        }
        const TItem& copy = found->second;
        EXPECT_EQ(copy.IsLink, item.IsLink) << rel.toStdString();
        EXPECT_EQ(copy.Target, item.Target) << rel.toStdString();
        EXPECT_EQ(copy.Content, item.Content) << rel.toStdString();
        EXPECT_EQ(copy.MTime, item.MTime) << rel.toStdString();
        EXPECT_EQ(copy.Links, item.Links) << rel.toStdString();
    }
    EXPECT_EQ(rightTree.at("/hard/a").Links, 3u);

    ASSERT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 0) << err.constData();
    EXPECT_EQ(report(), "Nothing to be done") << logs(4000).toStdString();

    // 10 deletions and 5 changes on the left.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(QFile::remove(path(QStringLiteral("left/d03/s%1/f%2.txt").arg(75 + i, 3, 10, QChar(u'0')).arg(i))));
    for (int i = 0; i < 5; ++i)
        writeFile(QStringLiteral("left/d05/s%1/f3.txt").arg(125 + i), "changed " + QByteArray::number(i), 1700000000 + i);
    ASSERT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 0) << err.constData();
    EXPECT_TRUE(report().startsWith("5 copied (")) << report().toStdString();
    EXPECT_TRUE(report().endsWith(", 10 deleted")) << report().toStdString() << logs(4000).toStdString();
    EXPECT_EQ(treeOf(right()).size(), treeOf(left()).size());
    EXPECT_EQ(treeOf(right()).at("/d05/s125/f3.txt").Content, "changed 0");
}

TEST_F(EndToEndRun, HardLinkGroupsStayWholeWithSeveralCopiers) {
    // Many groups of three names, each name in turn beside plain files, copied by four copiers: a
    // copier often finishes a group's first name before the run comes to the next one.
    constexpr int kGroups = 150;
    for (int g = 0; g < kGroups; ++g) {
        const QString folder = QStringLiteral("left/g%1").arg(g, 3, 10, QChar(u'0'));
        QDir().mkpath(path(folder + QStringLiteral("/other")));
        writeFile(folder + QStringLiteral("/a"), "group " + QByteArray::number(g), 1650000000 + g);
        for (const QString& name : {folder + QStringLiteral("/b"), folder + QStringLiteral("/other/c")})
            ASSERT_EQ(::link(QFile::encodeName(path(folder + QStringLiteral("/a"))).constData(),
                             QFile::encodeName(path(name)).constData()),
                      0);
        for (int f = 0; f < 4; ++f)
            writeFile(folder + QStringLiteral("/p%1.txt").arg(f), QByteArray::number(g * 4 + f).repeated(50), 1600000000);
    }
    QByteArray err;
    ASSERT_EQ(quorvanta({"ADD", "/NEWNAME=P", "/LEFT=" + left(), "/RIGHT=" + right(), "/L2R=Yes", "/R2L=No",
                         "/MODE=EXACTMIRROR", "/UASpecWarn=No", "/DetectHardLinks=Yes", "/MaxParallelCopiers=4"},
                        &err),
              0)
        << err.constData();
    ASSERT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 0) << err.constData() << logs(4000).toStdString();

    for (int g = 0; g < kGroups; ++g) {
        const QString folder = right() + QStringLiteral("/g%1").arg(g, 3, 10, QChar(u'0'));
        struct stat a {}, other {};
        ASSERT_EQ(::stat(QFile::encodeName(folder + "/a").constData(), &a), 0) << g;
        EXPECT_EQ(a.st_nlink, 3u) << g;
        for (const char* name : {"/b", "/other/c"}) {
            ASSERT_EQ(::stat(QFile::encodeName(folder + name).constData(), &other), 0) << g << name;
            EXPECT_EQ(other.st_ino, a.st_ino) << g << name;
        }
    }
    EXPECT_EQ(treeOf(right()).size(), treeOf(left()).size());
}

}  // namespace
