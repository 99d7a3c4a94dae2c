// The two-way profiles of the README run as a person runs them: made with ADD, run with
// "quorvanta /RUN=P /U" over two real folders, checked on disk. With the defaults a file changed on
// both sides takes the newer version; the README's profile keeps both versions on both sides.
#include "program_run_fixture.h"

#include <QDateTime>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <gtest/gtest.h>

namespace {

class TwoWayReadme : public ProgramRunFixture {
protected:
    void SetUp() override { makeFolders({"L", "R"}); }

    QByteArray content(const QString& Rel) const {
        QFile f(path(Rel));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Every file's content in a folder.
    QSet<QByteArray> contents(const QString& Folder) const {
        QSet<QByteArray> all;
        for (const QFileInfo& f : QDir(path(Folder)).entryInfoList(QDir::Files)) {
            QFile file(f.filePath());
            if (file.open(QIODevice::ReadOnly)) all.insert(file.readAll());
        }
        return all;
    }

    void add(const QStringList& Settings) {
        QByteArray err;
        ASSERT_EQ(quorvanta(QStringList{"ADD", "/NEWNAME=P", "/LEFT=" + path("L"), "/RIGHT=" + path("R"), "/L2R=Yes",
                                        "/R2L=Yes"} +
                                Settings,
                            &err),
                  0)
            << err.constData();
    }
    void run() {
        QByteArray err;
        EXPECT_NE(quorvanta({"/RUN=P", "/U"}, &err), -1) << err.constData();
    }

    // A first run carries c.txt over; then it changes on both sides, the right side later.
    void changeOnBothSides() {
        writeFile("L/c.txt", "charlie", 1600000200);
        run();
        ASSERT_EQ(content("R/c.txt"), "charlie") << logs().toStdString();
        writeFile("L/c.txt", "charlie, changed on the left", 1600001000);
        writeFile("R/c.txt", "charlie, changed on the right side", 1600002000);
        run();
    }
};

TEST_F(TwoWayReadme, WithTheDefaultsTheNewerVersionWinsAndTheOlderIsGone) {
    add({});
    changeOnBothSides();
    EXPECT_EQ(content("L/c.txt"), "charlie, changed on the right side") << logs().toStdString();
    EXPECT_EQ(content("R/c.txt"), "charlie, changed on the right side");
    EXPECT_FALSE(contents("L").contains("charlie, changed on the left"));
    EXPECT_FALSE(contents("R").contains("charlie, changed on the left"));
}

TEST_F(TwoWayReadme, TheReadmeProfileKeepsBothVersionsOnBothSides) {
    add({"/MODE=VESTREL", "/DetectDateConflicts=Yes", "/BothNewConflict=Yes", "/DateConflictAction=dcaRenameOneSource",
         "/ConflictsAddTime=Yes"});
    changeOnBothSides();
    const QSet<QByteArray> both = {"charlie, changed on the left", "charlie, changed on the right side"};
    // Both versions are kept: the right one renamed aside and copied to the left.
    EXPECT_EQ(contents("L"), both) << logs().toStdString();
    EXPECT_TRUE(contents("R").contains("charlie, changed on the right side")) << logs().toStdString();
    // A file new on both sides with different contents is a conflict too: neither version is
    // copied over the other.
    // Made after the last run (older files without their archive mark are not taken as new).
    const int64_t now = QDateTime::currentSecsSinceEpoch();
    writeFile("L/n.txt", "new on the left", now + 10);
    writeFile("R/n.txt", "new on the right", now + 20);
    run();
    EXPECT_TRUE(contents("L").contains("new on the left")) << logs().toStdString();
    EXPECT_TRUE(contents("L").contains("new on the right"));
    EXPECT_TRUE(contents("R").contains("new on the right"));
}

}  // namespace
