// Unchanged files of a run with the file-list database, compared with their kept records while
// their folder is merged: a file whose record already says what it says is not stored (the copy
// loop would only have compared it); every other file is stored as before, and a stale record is
// brought up to date from the stored entry.
#include "walk_test_support.h"

#include "database/database_test_support.h"

#include <gtest/gtest.h>

#include <QSemaphore>

#include <cctype>
#include <string>

namespace merge_settled_test {

namespace {

// Where the read of every row stands while the sides are listed.
enum TRowsAt {
    raReady,    // over, the rows grouped into their folders
    raUnread,   // not started: no row is read yet
    raUngrouped  // every row read, not yet grouped into the folders
};

struct TSettleCase {
    const char* Name;
    bool Unattended;
    TRowsAt Rows;
    bool StaleRecord;     // the record of /d/b.txt says another size
    QStringList Listed;   // the files the list holds after the walk
    int32_t Settled;
    int Parts = 0;        // attachments sharing the read of every row (0: as the file's size says)
};

class MergeSettled : public WalkFixture, public ::testing::WithParamInterface<TSettleCase> {
protected:
    void SetUp() override {
        WalkFixture::SetUp();
        UseTestFirebirdLockFolder();
        SetRegistryRootFolder(tmp.filePath(QStringLiteral("registry")));
        SetNamedMutexFolder(tmp.filePath(QStringLiteral("run")));
        file("left/top.txt", "top");
        file("right/top.txt", "top");
        file("left/d/a.txt", "aaa");
        file("right/d/a.txt", "aaa");
        file("left/d/b.txt", "bbbb");
        file("right/d/b.txt", "bbbb");
    }
    void TearDown() override {
        p.Database.reset();
        SetRegistryRootFolder(QString());
        SetNamedMutexFolder(QString());
        WalkFixture::TearDown();
    }

    QString dbPath() const { return tmp.filePath(QStringLiteral("p.syncfdb")); }

    // The database the last run left: a record for every item, as the copy loop writes them.
    void recordTheLastRun(bool staleB) {
        TTestPrep seen;
        prepare(seen);
        seen.Traverse(left, right, seen.LeftAW, seen.RightAW, true, true, QString(), 0, true, false, false, false,
                      skipped, good, false, true, false, false);
        tIBOSyncDatabase db(nullptr);
        ASSERT_TRUE(db.OpenDatabase(dbPath(), false));
        db.LeftVolIdx = 1;
        db.RightVolIdx = 2;
        for (TFileListEntry* e : *seen.FileList) {
            TFileListEntry written;
            written.Assign(*e);
            if (staleB && written.GetRelativePath(true) == u"/d/b.txt") written.LeftSize = written.RightSize = 99;
            ASSERT_GT(db.AddRecord(written, false, false, rtAny), 0) << written.GetRelativePath(true).toStdString();
        }
        ASSERT_TRUE(db.CloseDatabase(false, false, 45000));
        seen.DisposeOfFileList();
    }

    QStringList listedFiles() const {
        QStringList files;
        for (const TFileListEntry* e : *p.FileList)
            if (!e->GetIsFolder()) files << e->GetRelativePath(true);
        return files;
    }
};

// The database waits for nothing here: a look-up by name enters it, which ends the read of every
// row.
void awaitRows(tIBOSyncDatabase& db) {
    QString any = QStringLiteral("/none");
    db.FindRecord(any, true, false, false);
}

}  // namespace

TEST_P(MergeSettled, UnchangedFilesWithCurrentKeptRecordsAreNotStored) {
    const TSettleCase& c = GetParam();
    recordTheLastRun(c.StaleRecord);

    auto owned = std::make_unique<tIBOSyncDatabase>(nullptr);
    tIBOSyncDatabase& db = *owned;
    ASSERT_TRUE(db.OpenDatabase(dbPath(), false));
    db.LeftVolIdx = 1;
    db.RightVolIdx = 2;
    // The read of every row is held back until the walk is over (before it reads a row, or once it
    // has read them all), unless it is to be ready first.
    QSemaphore release(c.Rows == raReady ? 1 : 0);
    QSemaphore held;
    const auto hold = [&release, &held](const std::atomic<bool>&) {
        held.release();
        release.tryAcquire(1, 60000);
    };
    db.RowReadPartsForTest = c.Parts;
    if (c.Rows == raUnread) db.BeforeRowsForTest = hold;
    else db.AfterCountForTest = hold;
    db.StartCountingEntries();
    if (c.Rows == raReady) awaitRows(db);
    else ASSERT_TRUE(held.tryAcquire(1, 60000)) << c.Name;
    p.Database = std::move(owned);
    p.UseReferenceList = true;
    p.RunningUnattended = c.Unattended;
    const int64_t statementsBefore = db.dmIBODatabase->Connection.StatementsRun;
    walk();
    // The comparison during the merge writes nothing and asks the engine for nothing (while the
    // rows are still being read, that read's own statement may count meanwhile).
    if (c.Rows == raReady) {
        EXPECT_EQ(db.dmIBODatabase->Connection.StatementsRun, statementsBefore) << c.Name;
    }
    if (c.Rows != raReady) release.release();
    awaitRows(db);
    if (c.Parts > 1) {
        EXPECT_EQ(db.HelperPartsOfLastRowRead, c.Parts - 1) << c.Name;
    }

    EXPECT_EQ(listedFiles(), c.Listed) << c.Name;
    EXPECT_EQ(p.EntriesSettledInMerge, c.Settled) << c.Name;
    // The folder stays in the list whatever its files did.
    bool folderListed = false;
    for (const TFileListEntry* e : *p.FileList) folderListed |= e->GetIsFolder() && e->GetRelativePath(true) == u"/d";
    EXPECT_TRUE(folderListed) << c.Name;

    // A stored file whose record is stale goes to the copy loop, which brings its record up to date.
    for (TFileListEntry* e : *p.FileList) {
        if (e->GetIsFolder()) continue;
        QString path = e->GetRelativePath(true);
        const int32_t num = db.FindRecord(path, true, false, false);
        ASSERT_GT(num, 0) << c.Name;
        const bool stale = c.StaleRecord && e->GetRelativePath(true) == u"/d/b.txt";
        EXPECT_EQ(db.KeptRecordIsCurrent(*e), !stale) << c.Name;
        EXPECT_EQ(db.UpdateRecordAsNeeded(*e, num, false), stale) << c.Name;
        tDatabaseRec rec;
        ASSERT_TRUE(db.ReadRecord(num, rec)) << c.Name;
        EXPECT_EQ(rec.Vols[2].ItemSize, e->RightSize) << c.Name;
    }
    p.DisposeOfFileList();
    p.Database.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeSettled,
    ::testing::Values(TSettleCase{"nothing changed", true, raReady, false, {}, 3},
                      TSettleCase{"a stale record", true, raReady, true, {"/d/b.txt"}, 2},
                      TSettleCase{"rows still being read", true, raUnread, false, {"/top.txt", "/d/a.txt", "/d/b.txt"}, 0},
                      // The rows read so far answer before they are grouped into their folders.
                      TSettleCase{"rows read not grouped", true, raUngrouped, false, {}, 3},
                      TSettleCase{"a stale record read not grouped", true, raUngrouped, true, {"/d/b.txt"}, 2},
                      TSettleCase{"rows read in parts not grouped", true, raUngrouped, false, {}, 3, 3},
                      TSettleCase{"an attended run", false, raReady, false, {"/top.txt", "/d/a.txt", "/d/b.txt"}, 0}),
    [](const ::testing::TestParamInfo<TSettleCase>& info) {
        std::string name;
        for (const char* c = info.param.Name; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        return name;
    });

}  // namespace merge_settled_test
