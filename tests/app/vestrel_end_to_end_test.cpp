// The program run from the command line on a two-way profile that tracks deletions and conflicts
// in its database: "quorvanta /RUN=P /U" three times over two real folders. A file deleted on one
// side is deleted on the other (into the folder for deleted files), a file changed on both sides
// is a conflict left alone, a new file is copied; without the reference list the deleted file
// comes back, and with the do-nothing action it stays where it is.
#include "app/app_profile.h"
#include "program_run_fixture.h"

#include "foundation/ini_file.h"
#include "foundation/settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

namespace {

class TStoredProfile : public tProfile {
public:
    TStoredProfile() : tProfile(nullptr) {}
    bool Run(bool, bool, bool, bool, int) override { return true; }
};

class VestrelEndToEnd : public ProgramRunFixture {
protected:
    void SetUp() override { makeFolders({"L", "R", "delL", "delR"}); }

    QByteArray content(const QString& Rel) const {
        QFile f(path(Rel));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    bool exists(const QString& Rel) const { return QFileInfo::exists(path(Rel)); }

    // Profile P: two-way between L and R, unattended deletions into a folder per side. The program
    // makes it; the settings the command line does not reach are stored here.
    void storeProfile(bool UseReferenceList, TSCActions Action) {
        QByteArray err;
        ASSERT_EQ(quorvanta({"ADD", "/NEWNAME=P", "/LEFT=" + path("L"), "/RIGHT=" + path("R"), "/L2R=Yes", "/R2L=Yes",
                             "/UADel=Yes", "/UADelPerc=100", "/UASpecWarn=No"},
                            &err),
                  0)
            << err.constData();
        TZQIniPtr settings = std::make_shared<TZQIniFile>(ini());
        ZQUseIniWrite = settings;
        ZQUseIniRead = settings;
        SetSettingsIniPath(ini());
        TStoredProfile p;
        p.Name = QStringLiteral("P");
        ASSERT_TRUE(p.ReadFromRegistry(false, false));
        p.UseReferenceList = UseReferenceList;
        p.SCAction = Action;
        p.DetectDateConflicts = true;
        p.DCAction = dcaNothing;
        p.DoMoveDeletedFilesIntoFolder = true;
        p.MoveDeletedFilesIntoFolderL = path("delL");
        p.MoveDeletedFilesIntoFolderR = path("delR");
        QString error;
        ASSERT_TRUE(p.SaveToRegistry(&error)) << error.toStdString();
        settings->UpdateFile();
        ZQUseIniWrite = TZQIniPtr();
        ZQUseIniRead.reset();
        SetSettingsIniPath(SettingsRegistryMark);
    }

    // The run once more; what its log says.
    QString run() {
        for (const QFileInfo& f : QDir(path("logs")).entryInfoList(QDir::Files)) QFile::remove(f.filePath());
        QByteArray err;
        const int code = quorvanta({"/RUN=P", "/U"}, &err);
        QString text;
        for (const QFileInfo& f : QDir(path("logs")).entryInfoList(QDir::Files)) {
            QFile file(f.filePath());
            if (file.open(QIODevice::ReadOnly)) text += QString::fromUtf8(file.readAll());
        }
        EXPECT_NE(code, -1) << err.constData() << text.toStdString();
        return text;
    }
    // The database file the runs keep.
    QString databaseFile() const { return path("db/P.syncfdb"); }

    // Run 1 on three left files, then: b.txt deleted on the right, c.txt changed on both sides,
    // d.txt new on the right. The log of run 2.
    QString firstTwoRuns(QString* FirstLog = nullptr) {
        writeFile("L/a.txt", "alpha", 1600000000);
        writeFile("L/b.txt", "bravo", 1600000100);
        writeFile("L/c.txt", "charlie", 1600000200);
        const QString first = run();
        if (FirstLog) *FirstLog = first;
        EXPECT_EQ(content("R/a.txt"), "alpha") << first.toStdString();
        EXPECT_EQ(content("R/b.txt"), "bravo");
        EXPECT_EQ(content("R/c.txt"), "charlie");
        EXPECT_TRUE(QFile::remove(path("R/b.txt")));
        writeFile("L/c.txt", "charlie, changed on the left", 1600001000);
        writeFile("R/c.txt", "charlie, changed on the right side", 1600002000);
        writeFile("R/d.txt", "delta", 1600003000);
        return run();
    }

};

TEST_F(VestrelEndToEnd, DeletionsAreCarriedOverAndConflictsLeftAlone) {
    storeProfile(true, scaDelete);
    QString first;
    const QString second = firstTwoRuns(&first);
    const QString database = databaseFile();
    ASSERT_TRUE(QFileInfo::exists(database)) << first.toStdString();
    EXPECT_TRUE(first.contains("Reference database closed: " + database + " (3 Entries)")) << first.toStdString();

    EXPECT_FALSE(exists("L/b.txt")) << second.toStdString();
    EXPECT_EQ(content("delL/b.txt"), "bravo");
    EXPECT_EQ(content("L/d.txt"), "delta");
    EXPECT_EQ(content("L/c.txt"), "charlie, changed on the left");
    EXPECT_EQ(content("R/c.txt"), "charlie, changed on the right side");
    EXPECT_TRUE(second.contains("CONFLICT (Vestrel): /c.txt")) << second.toStdString();

    const QString third = run();
    EXPECT_FALSE(exists("L/b.txt")) << third.toStdString();
    EXPECT_FALSE(exists("R/b.txt"));
    EXPECT_EQ(content("R/a.txt"), "alpha");
}

TEST_F(VestrelEndToEnd, WithoutTheReferenceListTheDeletedFileComesBack) {
    storeProfile(false, scaDelete);
    const QString second = firstTwoRuns();
    EXPECT_EQ(content("R/b.txt"), "bravo") << second.toStdString();
    EXPECT_EQ(content("L/b.txt"), "bravo");
}

TEST_F(VestrelEndToEnd, TheDoNothingActionKeepsTheFileOnItsSide) {
    storeProfile(true, scaNothing);
    const QString second = firstTwoRuns();
    EXPECT_EQ(content("L/b.txt"), "bravo") << second.toStdString();
    EXPECT_FALSE(exists("R/b.txt"));
    const QString third = run();
    EXPECT_EQ(content("L/b.txt"), "bravo");
    EXPECT_FALSE(exists("R/b.txt")) << third.toStdString();
}

}  // namespace

TEST_F(VestrelEndToEnd, TheDatabaseInUseIsNamedOnceWithTheEntriesItHeldAtTheStart) {
    storeProfile(true, scaDelete);
    const QString second = firstTwoRuns();
    const QString line = "Using reference database in file " + databaseFile() + " (3 Entries)";
    EXPECT_EQ(second.count(line), 1) << second.toStdString();
    EXPECT_LT(second.indexOf(line), second.indexOf("Reference database closed: ")) << second.toStdString();
}
