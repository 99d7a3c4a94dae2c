// The records of the folders a run reads stay for the run: the copy phase finds what the
// comparison read without reading it again, and the answers stay true through the writes made
// between the two. The entry count the log lines give is kept up as rows come and go.
#include "database_test_support.h"

#include <map>

namespace {

int32_t keptRowsIdOf(tIBOSyncDatabase& db, const QString& path) {
    QString p = path;
    return db.FindRecord(p, true, false, true);
}

int64_t keptRowsSizeOf(tIBOSyncDatabase& db, int32_t id) {
    tDatabaseRec back;
    return db.ReadRecord(id, back) ? back.Vols[1].ItemSize : -1;
}

// Two lookups in a folder: the first by name, the second reads the folder's rows.
void visitFolder(tIBOSyncDatabase& db, std::map<QString, tDatabaseRec>& recs, const QString& folder) {
    for (const char* name : {"a", "b"}) {
        const QString path = folder + u'/' + QLatin1String(name);
        EXPECT_EQ(keptRowsIdOf(db, path), recs[path].FileID) << qPrintable(path);
        EXPECT_EQ(keptRowsSizeOf(db, recs[path].FileID), recs[path].Vols[1].ItemSize) << qPrintable(path);
    }
}

class KeptRowsTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        db = OpenNew();
        int64_t size = 1;
        for (const char* folder : {"/d", "/e", "/f"})
            for (const char* name : {"a", "b", "c"}) {
                const QString path = QLatin1String(folder) + u'/' + QLatin1String(name);
                tDatabaseRec& rec = recs[path];
                rec.Vols[1].ItemSize = size++;
                ASSERT_GT(db->AddRecord(path, rec, true, 0), 0) << qPrintable(path);
            }
    }
    std::unique_ptr<tIBOSyncDatabase> db;
    std::map<QString, tDatabaseRec> recs;
};

}  // namespace

TEST_F(KeptRowsTest, EachFoldersRowsAreReadOncePerRun) {
    // The comparison goes folder by folder, then the copy phase does the same again.
    const int64_t before = db->FolderReads;
    for (int pass = 0; pass < 2; ++pass)
        for (const char* folder : {"/d", "/e", "/f"}) visitFolder(*db, recs, QLatin1String(folder));
    EXPECT_EQ(db->FolderReads - before, 3);
}

TEST_F(KeptRowsTest, RowsWrittenBetweenThePassesAreReadAsWritten) {
    for (const char* folder : {"/d", "/e", "/f"}) visitFolder(*db, recs, QLatin1String(folder));

    // Updated in place (as after a copy): the new values, not the kept ones.
    tDatabaseRec& b = recs["/d/b"];
    b.Vols[1].ItemSize = 500;
    ASSERT_EQ(db->AddRecord(QStringLiteral("/d/b"), b, true, 0), b.FileID);
    // Moved into another kept folder: found there, gone from the old one.
    tDatabaseRec& c = recs["/d/c"];
    ASSERT_EQ(db->AddRecord(QStringLiteral("/e/moved"), c, true, 0), c.FileID);
    // Added to a kept folder whose rows were all read.
    tDatabaseRec added;
    added.Vols[1].ItemSize = 77;
    ASSERT_GT(db->AddRecord(QStringLiteral("/f/new"), added, true, 0), 0);
    // Deleted from a kept folder.
    ASSERT_TRUE(db->DeleteRecord(recs["/e/a"].FileID));

    EXPECT_EQ(keptRowsIdOf(*db, QStringLiteral("/d/a")), recs["/d/a"].FileID);
    EXPECT_EQ(keptRowsIdOf(*db, QStringLiteral("/d/b")), b.FileID);
    EXPECT_EQ(keptRowsSizeOf(*db, b.FileID), 500);
    EXPECT_EQ(keptRowsIdOf(*db, QStringLiteral("/d/c")), 0);
    EXPECT_EQ(keptRowsIdOf(*db, QStringLiteral("/e/b")), recs["/e/b"].FileID);
    EXPECT_EQ(keptRowsIdOf(*db, QStringLiteral("/e/moved")), c.FileID);
    EXPECT_EQ(keptRowsIdOf(*db, QStringLiteral("/e/a")), 0);
    EXPECT_EQ(keptRowsSizeOf(*db, recs["/e/a"].FileID), -1);
    EXPECT_EQ(keptRowsIdOf(*db, QStringLiteral("/f/a")), recs["/f/a"].FileID);
    EXPECT_EQ(keptRowsIdOf(*db, QStringLiteral("/f/new")), added.FileID);
    EXPECT_EQ(keptRowsSizeOf(*db, added.FileID), 77);
    EXPECT_EQ(keptRowsIdOf(*db, QStringLiteral("/f/none")), 0);
}

TEST_F(KeptRowsTest, DeletingAFolderRowTakesTheKeptRowsBelowIt) {
    for (const char* folder : {"/d", "/e"}) visitFolder(*db, recs, QLatin1String(folder));
    // The folder's own row is read with the top level's rows.
    const int32_t folderID = keptRowsIdOf(*db, QStringLiteral("/d"));
    ASSERT_GT(folderID, 0);
    ASSERT_EQ(keptRowsIdOf(*db, QStringLiteral("/e")), keptRowsIdOf(*db, QStringLiteral("/e")));
    ASSERT_TRUE(db->DeleteRecord(folderID));
    for (const char* name : {"/d", "/d/a", "/d/b", "/d/c"}) EXPECT_EQ(keptRowsIdOf(*db, QLatin1String(name)), 0) << name;
    EXPECT_EQ(keptRowsIdOf(*db, QStringLiteral("/e/a")), recs["/e/a"].FileID);
    // Three folders and nine files, less the folder and its three files.
    EXPECT_EQ(db->GetEntryCount(), 8);
}

TEST_F(KeptRowsTest, TheEntryCountFollowsAddsAndDeletes) {
    // Three folders (made as parents) and nine files.
    EXPECT_EQ(db->GetEntryCount(), 12);
    tDatabaseRec added;
    ASSERT_GT(db->AddRecord(QStringLiteral("/g/new"), added, true, 0), 0);
    EXPECT_EQ(db->GetEntryCount(), 14);
    EXPECT_EQ(db->StatisticsString(), QStringLiteral("14 Entries"));
    // A row whose folder was read, and one that was not.
    visitFolder(*db, recs, QStringLiteral("/d"));
    ASSERT_TRUE(db->DeleteRecord(recs["/d/a"].FileID));
    EXPECT_EQ(db->GetEntryCount(), 13);
    ASSERT_TRUE(db->DeleteRecord(recs["/f/c"].FileID));
    EXPECT_EQ(db->GetEntryCount(), 12);
    db->DeleteAllEntriesOfFolder(QStringLiteral("/e"), true);
    EXPECT_EQ(db->GetEntryCount(), 9);
    tDatabaseRec again;
    ASSERT_GT(db->AddRecord(QStringLiteral("/e/again"), again, true, 0), 0);
    EXPECT_EQ(db->GetEntryCount(), 10);
}

TEST_F(KeptRowsTest, TheFolderAskedLastAnswersAsItsRowsAreNowAfterTheyWereReadAnew) {
    // Asked in one folder, then every row read again (which makes every kept folder anew), then
    // asked in the same folder again, before and after one of its rows moved out.
    visitFolder(*db, recs, QStringLiteral("/d"));
    EXPECT_EQ(db->GetEntryCount(), 12);
    EXPECT_EQ(keptRowsIdOf(*db, QStringLiteral("/d/c")), recs["/d/c"].FileID);
    EXPECT_EQ(keptRowsIdOf(*db, QStringLiteral("/d/none")), 0);
    tDatabaseRec& a = recs["/d/a"];
    ASSERT_EQ(db->AddRecord(QStringLiteral("/e/moved"), a, true, 0), a.FileID);
    EXPECT_EQ(keptRowsIdOf(*db, QStringLiteral("/d/a")), 0);
    EXPECT_EQ(keptRowsIdOf(*db, QStringLiteral("/d/b")), recs["/d/b"].FileID);
    EXPECT_EQ(keptRowsIdOf(*db, QStringLiteral("/e/moved")), a.FileID);
    EXPECT_EQ(keptRowsIdOf(*db, QStringLiteral("/e/a")), recs["/e/a"].FileID);
    // And from one folder to the next and back, each name in the folder it names.
    for (const char* folder : {"/e", "/d", "/f", "/d"})
        for (const char* name : {"b", "c"}) {
            const QString path = QLatin1String(folder) + u'/' + QLatin1String(name);
            EXPECT_EQ(keptRowsIdOf(*db, path), recs[path].FileID) << qPrintable(path);
        }
}
