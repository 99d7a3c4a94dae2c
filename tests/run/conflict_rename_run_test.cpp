// A whole two-way run over two real folders whose file-list database knows the last state: a file
// changed on both sides since then, with the conflict action "rename one source", ends with both
// versions on both sides, one under its old name and one under the conflict name.
#include "copy_phase_test_support.h"

#include "database/database_location.h"
#include "database/fb_access.h"
#include "foundation/status_words.h"
#include "../database/database_test_support.h"

namespace {

class TRealRun : public TWindowlessRunHost<tSyncProfileRun> {
public:
    TRealRun() : TWindowlessRunHost<tSyncProfileRun>(nullptr, QStringLiteral("R")) {}
    tSyncProfileRun* CreateNewProfile() override { return new TRealRun; }
    void ReadOptionsFromForm(QObject*) override {}
    void WriteOptionsToForm(QObject*) override {}
    void Reset(bool KeepPrelogBuffer) override {
        TWindowlessRunHost<tSyncProfileRun>::Reset(KeepPrelogBuffer);
        Database = std::make_unique<tIBOSyncDatabase>(this);
    }
};

class ConflictRenameRun : public CopyPhaseFixture {
protected:
    void SetUp() override {
        CopyPhaseFixture::SetUp();
        CloseTestRunLog(dir_.filePath(QStringLiteral("run.log")));
        dbFolder_ = dir_.filePath(QStringLiteral("db"));
        QDir().mkpath(dbFolder_);
        SetDatabasePathGlobal(dbFolder_);
        UseTestFirebirdLockFolder();
    }
    void TearDown() override {
        SetDatabasePathGlobal(QString());
        CopyPhaseFixture::TearDown();
    }

    // A two-way profile that tracks changes in its database and keeps both versions of a conflict,
    // the renamed one under the user's name.
    std::unique_ptr<TRealRun> twoWay() {
        auto r = std::make_unique<TRealRun>();
        r->Reset(false);
        r->LogEnabled = true;
        r->LogPath = logs();
        r->LogPathNameFormula = 3;
        r->StoredLeftPath = left;
        r->StoredRightPath = right;
        r->LeftToRight = true;
        r->RightToLeft = true;
        r->UseReferenceList = true;
        r->DetectDateConflicts = true;
        r->DCAction = dcaRenameOneSource;
        r->ConflictsAddUser = true;
        r->SCAction = scaDeletePermanently;
        r->UA_DeleteFiles = true;
        r->UnattendedDeleteMaxPercent = 100;
        r->UnattendedSpecialWarnings = false;
        return r;
    }
    // One run; what its log says. Whether it went without trouble goes to ok_, its report to
    // report_.
    QString runOnce() {
        for (const QString& f : logFiles()) QFile::remove(logs() + u'/' + f);
        auto r = twoWay();
        ok_ = r->Run(true, false, false, true, 1);
        report_ = r->LastRunReport;
        ok_ = ok_ && !IsTroubleText(report_) && !r->ErrorHasOccurred();
        QString text;
        for (const QString& f : logFiles()) text += QString::fromUtf8(ReadTestFile(logs() + u'/' + f));
        return text;
    }

    QString dbFolder_, report_;
    bool ok_ = false;
    EnvVarScope user_{"USERNAME", "anna"};
};

TEST_F(ConflictRenameRun, AFileChangedOnBothSidesEndsWithBothVersionsOnBothSides) {
    file("left/report.txt", "the common version", 1500000000);
    file("left/other.txt", "unchanged", 1500000000);
    const QString first = runOnce();
    ASSERT_TRUE(ok_) << report_.toStdString();
    ASSERT_EQ(ReadTestFile(right + "/report.txt"), "the common version") << first.toStdString();

    file("left/report.txt", "changed on the left", 1600000000);
    file("right/report.txt", "changed on the right, later", 1600000100);
    const QString second = runOnce();
    EXPECT_TRUE(ok_) << report_.toStdString();

    const QStringList leftFiles = QDir(left).entryList(QDir::Files);
    const QStringList rightFiles = QDir(right).entryList(QDir::Files);
    const QStringList expectedFiles{"other.txt", "report-anna.txt", "report.txt"};
    EXPECT_EQ(leftFiles, expectedFiles) << second.toStdString();
    EXPECT_EQ(rightFiles, expectedFiles) << second.toStdString();
    // Both versions are kept, each side holding the same one under each name.
    const QByteArray atName = ReadTestFile(left + "/report.txt");
    const QByteArray atConflictName = ReadTestFile(left + "/report-anna.txt");
    EXPECT_EQ(ReadTestFile(right + "/report.txt"), atName);
    EXPECT_EQ(ReadTestFile(right + "/report-anna.txt"), atConflictName);
    EXPECT_EQ(QSet<QByteArray>({atName, atConflictName}),
              QSet<QByteArray>({"changed on the left", "changed on the right, later"}))
        << second.toStdString();
    EXPECT_TRUE(report_.startsWith("2 copied")) << report_.toStdString();
    EXPECT_FALSE(report_.contains("conflict")) << report_.toStdString();
    EXPECT_TRUE(second.contains("RENAME ")) << second.toStdString();
    EXPECT_TRUE(second.contains(" to report-anna.txt")) << second.toStdString();
    EXPECT_EQ(ReadTestFile(right + "/other.txt"), "unchanged");

    // The next run finds nothing left to do.
    const QString third = runOnce();
    EXPECT_TRUE(ok_) << report_.toStdString();
    EXPECT_EQ(QDir(left).entryList(QDir::Files), expectedFiles) << third.toStdString();
    EXPECT_EQ(QDir(right).entryList(QDir::Files), expectedFiles) << third.toStdString();
    EXPECT_FALSE(third.contains("RENAME ")) << third.toStdString();
}

// The conflict name is taken on the side whose file is to be renamed: nothing is renamed, and the
// other side's file is not copied over the one that could not be put aside.
TEST_F(ConflictRenameRun, AConflictWhoseRenameFailsLeavesBothVersionsWhereTheyAre) {
    file("left/report.txt", "the common version", 1500000000);
    file("left/report-anna.txt", "somebody's own file", 1500000000);
    const QString first = runOnce();
    ASSERT_TRUE(ok_) << report_.toStdString();
    ASSERT_EQ(ReadTestFile(right + "/report-anna.txt"), "somebody's own file") << first.toStdString();

    file("left/report.txt", "changed on the left", 1600000000);
    file("right/report.txt", "changed on the right, later", 1600000100);
    const QString second = runOnce();
    EXPECT_FALSE(ok_) << report_.toStdString();
    for (const QString& side : {left, right})
        EXPECT_EQ(ReadTestFile(side + "/report-anna.txt"), "somebody's own file") << second.toStdString();
    EXPECT_EQ(ReadTestFile(left + "/report.txt"), "changed on the left") << second.toStdString();
    EXPECT_EQ(ReadTestFile(right + "/report.txt"), "changed on the right, later") << second.toStdString();
    EXPECT_TRUE(second.contains("Error renaming source : ")) << second.toStdString();
    EXPECT_FALSE(second.contains("RENAME ")) << second.toStdString();
}

}  // namespace
