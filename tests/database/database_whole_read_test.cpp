// A run counts the database's rows for its log lines before it lists anything: that one read of
// the whole table also keeps every row, so the comparison and the copy loop find each record, and
// each name without one, without asking the engine again; rows written afterwards are found as
// written.
#include "database_test_support.h"

#include <map>

namespace {

int32_t wholeReadIdOf(tIBOSyncDatabase& db, const QString& path) {
    QString p = path;
    return db.FindRecord(p, true, false, true);
}

int64_t wholeReadSizeOf(tIBOSyncDatabase& db, int32_t id) {
    tDatabaseRec back;
    return db.ReadRecord(id, back) ? back.Vols[1].ItemSize : -1;
}

int64_t wholeReadStatements(tIBOSyncDatabase& db) { return db.dmIBODatabase->Connection.StatementsRun; }

class WholeReadTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        {
            auto made = OpenNew();
            int64_t size = 1;
            for (const char* path : {"/d0/a", "/d0/b", "/d0/sub/x", "/d1/a", "/d1/b", "/d2/only", "/top"}) {
                tDatabaseRec& rec = recs[QLatin1String(path)];
                rec.Vols[1].ItemSize = size++;
                ASSERT_GT(made->AddRecord(QLatin1String(path), rec, true, 0), 0) << path;
            }
            ASSERT_TRUE(made->CloseDatabase(false, false, made->Now()));
        }
        {
            // A row without a parent whose name lies below a folder that has no row: only a
            // look-up by name meets it.
            TRawDb raw(Path(QStringLiteral("t.syncfdb")));
            raw.Exec("INSERT INTO ENTRIES (ID, PATHNAME, UPDATED, FILESIZES1) VALUES (9000, '/loose/x', "
                     "CURRENT_TIMESTAMP, 99)");
        }
        recs[QStringLiteral("/loose/x")].FileID = 9000;
        recs[QStringLiteral("/loose/x")].Vols[1].ItemSize = 99;
        db = std::make_unique<tIBOSyncDatabase>(nullptr);
        ASSERT_TRUE(db->OpenDatabase(Path(QStringLiteral("t.syncfdb")), false));
    }
    void TearDown() override {
        if (db) db->CloseDatabase(false, false, db->Now());
        db.reset();
        DatabaseTest::TearDown();
    }
    std::unique_ptr<tIBOSyncDatabase> db;
    std::map<QString, tDatabaseRec> recs;
};

}  // namespace

TEST_F(WholeReadTest, AfterTheCountEveryNameIsAnsweredWithoutTheEngine) {
    // Seven items, the folders /d0, /d0/sub, /d1 and /d2 made as their parents, and the loose row.
    ASSERT_EQ(db->GetEntryCount(), 12);
    const int64_t before = wholeReadStatements(*db);
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& [path, rec] : recs) {
            EXPECT_EQ(wholeReadIdOf(*db, path), rec.FileID) << qPrintable(path);
            EXPECT_EQ(wholeReadSizeOf(*db, rec.FileID), rec.Vols[1].ItemSize) << qPrintable(path);
        }
        for (const char* folder : {"/d0", "/d0/sub", "/d1", "/d2"})
            EXPECT_GT(wholeReadIdOf(*db, QLatin1String(folder)), 0) << folder;
        // Names without a record: in a folder with rows, in a folder without any, below a folder
        // that has no row, and another spelling of a stored name.
        for (const char* absent : {"/d0/none", "/d0/sub/none", "/d2/only/none", "/new/x", "/new/deeper/x", "/loose/y",
                                   "/D0/a", "/d1/A"})
            EXPECT_EQ(wholeReadIdOf(*db, QLatin1String(absent)), 0) << absent;
    }
    EXPECT_EQ(wholeReadStatements(*db), before);
}

TEST_F(WholeReadTest, RowsWrittenAfterTheCountAreFoundAsWritten) {
    ASSERT_EQ(db->GetEntryCount(), 12);
    struct TWrite {
        const char* Path;
        int64_t Size;
    };
    // A new item in a folder new to the database (its folder is made as its parent), and one in a
    // folder without any rows so far.
    const TWrite writes[] = {{"/fresh/x", 501}, {"/d2/only/inner", 502}};
    std::map<QString, int32_t> written;
    for (const TWrite& w : writes) {
        tDatabaseRec rec;
        rec.Vols[1].ItemSize = w.Size;
        const int32_t id = db->AddRecord(QLatin1String(w.Path), rec, true, 0);
        ASSERT_GT(id, 0) << w.Path;
        written[QLatin1String(w.Path)] = id;
    }
    // An item given another name in another folder, and an item deleted.
    tDatabaseRec& moved = recs[QStringLiteral("/d1/a")];
    ASSERT_EQ(db->AddRecord(QStringLiteral("/d0/moved"), moved, true, 0), moved.FileID);
    ASSERT_TRUE(db->DeleteRecord(recs[QStringLiteral("/d0/b")].FileID));

    for (const TWrite& w : writes) {
        EXPECT_EQ(wholeReadIdOf(*db, QLatin1String(w.Path)), written[QLatin1String(w.Path)]) << w.Path;
        EXPECT_EQ(wholeReadSizeOf(*db, written[QLatin1String(w.Path)]), w.Size) << w.Path;
    }
    EXPECT_GT(wholeReadIdOf(*db, QStringLiteral("/fresh")), 0);
    EXPECT_EQ(wholeReadIdOf(*db, QStringLiteral("/d0/moved")), moved.FileID);
    EXPECT_EQ(wholeReadIdOf(*db, QStringLiteral("/d1/a")), 0);
    EXPECT_EQ(wholeReadIdOf(*db, QStringLiteral("/d0/b")), 0);
    EXPECT_EQ(wholeReadIdOf(*db, QStringLiteral("/d0/a")), recs[QStringLiteral("/d0/a")].FileID);
    // Twelve, two new items and a new folder, one deleted.
    EXPECT_EQ(db->GetEntryCount(), 14);
}
