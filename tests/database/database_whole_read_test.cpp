// A run counts the database's rows for its log lines, in a thread of its own while the sides are
// listed: that one read of the whole table also keeps every row, so the comparison and the copy
// loop find each record, and each name without one, without asking the engine again; rows written
// afterwards are found as written.
#include "database_test_support.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <thread>
#include <vector>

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

namespace {

// A row whose parent is a row of another folder than the one its name lies in.
struct TWholeReadStrayRow {
    const char* Name;
    bool InThread;  // the rows read by the thread of the count, or by the count asked for at once
};

class WholeReadStrayRowTest : public WholeReadTest, public ::testing::WithParamInterface<TWholeReadStrayRow> {};

}  // namespace

TEST_P(WholeReadStrayRowTest, ARowKeptUnderAnotherFolderIsFoundByItsName) {
    const QString name = db->dbfilename;
    ASSERT_TRUE(db->CloseDatabase(false, false, db->Now()));
    {
        // Its name lies below a folder that has no row, its parent is /d0's row.
        TRawDb raw(name);
        raw.Exec("INSERT INTO ENTRIES (ID, PATHNAME, PARENTID, UPDATED, FILESIZES1) SELECT 9001, '/elsewhere/y', ID, "
                 "CURRENT_TIMESTAMP, 98 FROM ENTRIES WHERE PATHNAME='/d0'");
    }
    recs[QStringLiteral("/elsewhere/y")].FileID = 9001;
    recs[QStringLiteral("/elsewhere/y")].Vols[1].ItemSize = 98;
    ASSERT_TRUE(db->OpenDatabase(name, false));
    if (GetParam().InThread) db->StartCountingEntries();
    ASSERT_EQ(db->GetEntryCount(), 13);
    const int64_t before = wholeReadStatements(*db);
    for (const auto& [path, rec] : recs) {
        EXPECT_EQ(wholeReadIdOf(*db, path), rec.FileID) << qPrintable(path);
        EXPECT_EQ(wholeReadSizeOf(*db, rec.FileID), rec.Vols[1].ItemSize) << qPrintable(path);
    }
    EXPECT_EQ(wholeReadIdOf(*db, QStringLiteral("/elsewhere/none")), 0);
    EXPECT_EQ(wholeReadStatements(*db), before);
}

INSTANTIATE_TEST_SUITE_P(Reads, WholeReadStrayRowTest,
                         ::testing::Values(TWholeReadStrayRow{"AtOnce", false}, TWholeReadStrayRow{"InThread", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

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

namespace {

struct TWholeReadSlots {
    const char* Path;
    std::vector<int> Slots;  // the slots given values
    bool OrigNames;
};

}  // namespace

TEST_F(WholeReadTest, KeptRecordsGiveBackEveryFieldOfEverySlot) {
    const TWholeReadSlots table[] = {{"/slots/none", {}, false},
                                     {"/slots/all", {1, 2, 3, 4, 5}, true},
                                     {"/slots/odd", {1, 3, 5}, false},
                                     {"/slots/last", {5}, true},
                                     {"/slots/\xC3\xA9t\xC3\xA9", {2, 4}, false}};
    std::vector<int32_t> ids;
    for (const TWholeReadSlots& t : table) {
        tDatabaseRec rec;
        for (const int n : t.Slots) {
            tDBFileRec& v = rec.Vols[n];
            v.ItemSize = 1000003LL * n;
            v.ItemTime = 133000000000000000LL + n;
            v.LastActionTime = 45000.25 + n;
            v.ItemFlags = 0x80000001u + uint32_t(n);
            v.SplitZipParts = 40000u + uint32_t(n);
            v.SeqID = 7u * uint32_t(n);
            v.SeqNum = int16_t(-n);
            v.DependsOn = int16_t(n * 100);
            v.LastAction = uint8_t(n);
            v.CPKind = int8_t(-n);
            if (t.OrigNames) rec.OrigNames[n] = QStringLiteral("orig-%1").arg(n);
        }
        const int32_t id = db->AddRecord(QString::fromUtf8(t.Path), rec, true, 0);
        ASSERT_GT(id, 0) << t.Path;
        ids.push_back(id);
    }
    db->CommitNow();
    // As the engine gives them (nothing kept yet: each is read by its ID).
    std::vector<tDatabaseRec> fromEngine(ids.size());
    for (size_t k = 0; k < ids.size(); ++k) ASSERT_TRUE(db->ReadRecord(ids[k], fromEngine[k])) << table[k].Path;
    ASSERT_EQ(db->GetEntryCount(), 12 + 6);
    const int64_t before = wholeReadStatements(*db);
    for (size_t k = 0; k < ids.size(); ++k) {
        tDatabaseRec kept;
        ASSERT_TRUE(db->ReadRecord(ids[k], kept)) << table[k].Path;
        ExpectSameDatabaseRecord(fromEngine[k], kept, table[k].Path);
    }
    EXPECT_EQ(wholeReadStatements(*db), before);
}

namespace {

// What a run may do first once the count has begun in its own thread.
struct TWholeReadFirstUse {
    const char* Name;
    std::function<void(tIBOSyncDatabase&, std::map<QString, tDatabaseRec>&)> Use;
    int32_t CountAfter;
};

class WholeReadInThreadTest : public WholeReadTest, public ::testing::WithParamInterface<TWholeReadFirstUse> {};

}  // namespace

TEST_P(WholeReadInThreadTest, EveryUseWaitsForTheCountAndFindsWhatItKept) {
    db->StartCountingEntries();
    GetParam().Use(*db, recs);
    EXPECT_EQ(db->GetEntryCount(), GetParam().CountAfter);
    // The rows the thread read are kept: every stored name is answered without the engine.
    const int64_t before = wholeReadStatements(*db);
    for (const auto& [path, rec] : recs) {
        EXPECT_EQ(wholeReadIdOf(*db, path), rec.FileID) << qPrintable(path);
        EXPECT_EQ(wholeReadSizeOf(*db, rec.FileID), rec.Vols[1].ItemSize) << qPrintable(path);
    }
    if (GetParam().CountAfter == 12) {
        EXPECT_EQ(wholeReadStatements(*db), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    FirstUses, WholeReadInThreadTest,
    ::testing::Values(
        TWholeReadFirstUse{"Count", [](tIBOSyncDatabase&, std::map<QString, tDatabaseRec>&) {}, 12},
        TWholeReadFirstUse{"LookUp",
                           [](tIBOSyncDatabase& db, std::map<QString, tDatabaseRec>& recs) {
                               EXPECT_EQ(wholeReadIdOf(db, QStringLiteral("/d1/b")), recs[QStringLiteral("/d1/b")].FileID);
                           },
                           12},
        TWholeReadFirstUse{"Write",
                           [](tIBOSyncDatabase& db, std::map<QString, tDatabaseRec>& recs) {
                               tDatabaseRec& rec = recs[QStringLiteral("/d1/new")];
                               rec.Vols[1].ItemSize = 777;
                               ASSERT_GT(db.AddRecord(QStringLiteral("/d1/new"), rec, true, 0), 0);
                           },
                           13},
        TWholeReadFirstUse{"Close",
                           [](tIBOSyncDatabase& db, std::map<QString, tDatabaseRec>&) {
                               const QString name = db.dbfilename;
                               ASSERT_TRUE(db.CloseDatabase(false, false, db.Now()));
                               ASSERT_TRUE(db.OpenDatabase(name, false));
                           },
                           12}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(WholeReadTest, ARowRewrittenInPlaceStaysKeptAsTheEngineGivesItBack) {
    ASSERT_EQ(db->GetEntryCount(), 12);
    // Values the columns hold only in part: a part count above 65535, a time finer than the
    // column's ten-thousandth of a second, an original name.
    std::vector<int32_t> ids;
    for (const char* path : {"/d0/a", "/d1/b", "/d0/sub/x"}) {
        tDatabaseRec& rec = recs[QLatin1String(path)];
        rec.Vols[2].ItemSize = 4242;
        rec.Vols[2].SplitZipParts = 70000;
        rec.Vols[2].LastActionTime = 45000.123456789123;
        rec.Vols[3].CPKind = -3;
        rec.OrigNames[2] = QStringLiteral("Other name");
        ASSERT_EQ(db->AddRecord(QLatin1String(path), rec, true, 0), rec.FileID) << path;
        ids.push_back(rec.FileID);
    }
    const int64_t before = wholeReadStatements(*db);
    std::vector<tDatabaseRec> kept(ids.size());
    for (size_t k = 0; k < ids.size(); ++k) ASSERT_TRUE(db->ReadRecord(ids[k], kept[k]));
    // Every other name is still answered from memory.
    for (const auto& [path, rec] : recs) EXPECT_EQ(wholeReadIdOf(*db, path), rec.FileID) << qPrintable(path);
    EXPECT_EQ(wholeReadIdOf(*db, QStringLiteral("/d0/none")), 0);
    EXPECT_EQ(wholeReadStatements(*db), before);

    const QString name = db->dbfilename;
    ASSERT_TRUE(db->CloseDatabase(false, false, db->Now()));
    ASSERT_TRUE(db->OpenDatabase(name, false));
    for (size_t k = 0; k < ids.size(); ++k) {
        tDatabaseRec fromEngine;
        ASSERT_TRUE(db->ReadRecord(ids[k], fromEngine));
        ExpectSameDatabaseRecord(fromEngine, kept[k], "rewritten");
        EXPECT_EQ(fromEngine.Vols[2].ItemSize, 4242);
    }
}

namespace {

// Polls Done until it holds or a generous deadline passes; true when it held.
bool wholeReadWaitUntil(const std::function<bool()>& Done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

TEST_F(WholeReadTest, TheCountAndTheConfigurationAreGivenWhileTheRowsAreStillRead) {
    tDBConfigRec stored;
    stored.VolIDs[1] = 11;
    stored.SysIDs[1] = QStringLiteral("left");
    stored.VolIDs[2] = 22;
    stored.SysIDs[2] = QStringLiteral("right");
    ASSERT_TRUE(db->WriteConfig(stored));
    ASSERT_TRUE(db->ReadConfig(stored));
    std::atomic<bool> held{false}, released{false}, heldTooLong{false};
    db->AfterCountForTest = [&](const std::atomic<bool>&) {
        held = true;
        heldTooLong = !wholeReadWaitUntil([&] { return released.load(); });
    };
    db->StartCountingEntries();
    ASSERT_TRUE(wholeReadWaitUntil([&] { return held.load(); }));
    // The thread has not kept a row yet, and still the count and the configuration are given.
    EXPECT_EQ(db->GetEntryCount(), 12);
    tDBConfigRec kept;
    ASSERT_TRUE(db->KeptConfig(kept));
    for (int i = 1; i <= 5; ++i) {
        EXPECT_EQ(kept.VolIDs[i], stored.VolIDs[i]) << i;
        EXPECT_EQ(kept.SysIDs[i], stored.SysIDs[i]) << i;
        EXPECT_EQ(kept.LastUsed[i], stored.LastUsed[i]) << i;
    }
    db->LeftVolIdx = 1;
    db->RightVolIdx = 2;
    EXPECT_FALSE(db->DetermineThirdVolIdx());
    released = true;
    // Every other use waits for the rows, which are then kept.
    const int64_t before = wholeReadStatements(*db);
    for (const auto& [path, rec] : recs) EXPECT_EQ(wholeReadIdOf(*db, path), rec.FileID) << qPrintable(path);
    EXPECT_EQ(wholeReadStatements(*db), before);
    EXPECT_FALSE(heldTooLong.load());
}

TEST_F(WholeReadTest, ClosingEndsTheReadOfTheRowsAndAReopenedFileCountsAgain) {
    std::atomic<bool> stopSeen{false};
    db->AfterCountForTest = [&](const std::atomic<bool>& Stop) {
        stopSeen = wholeReadWaitUntil([&] { return Stop.load(); });
    };
    db->StartCountingEntries();
    const QString name = db->dbfilename;
    ASSERT_TRUE(db->CloseDatabase(false, false, db->Now()));
    // Closing asked the read to stop rather than waiting for it to end by itself.
    EXPECT_TRUE(stopSeen.load());
    db->AfterCountForTest = nullptr;
    ASSERT_TRUE(db->OpenDatabase(name, false));
    EXPECT_EQ(db->GetEntryCount(), 12);
    for (const auto& [path, rec] : recs) EXPECT_EQ(wholeReadIdOf(*db, path), rec.FileID) << qPrintable(path);
}

TEST_F(WholeReadTest, RowsKeptBeforeAClosingAreGoneWhenTheFileIsOpenedAgain) {
    const QString name = db->dbfilename;
    const int32_t id = recs.at(QStringLiteral("/d0/a")).FileID;
    for (const int64_t size : {int64_t(777), int64_t(778), int64_t(779)}) {
        // Every row is kept, then the file closed and changed by another attachment.
        ASSERT_EQ(db->GetEntryCount(), 12);
        ASSERT_EQ(wholeReadSizeOf(*db, id), size == 777 ? 1 : size - 1);
        ASSERT_TRUE(db->CloseDatabase(false, false, db->Now()));
        {
            TRawDb raw(name);
            raw.Exec("UPDATE ENTRIES SET FILESIZES1=" + QByteArray::number(size) + " WHERE ID=" + QByteArray::number(id));
        }
        ASSERT_TRUE(db->OpenDatabase(name, false));
        // What the file holds now, not what was kept before.
        EXPECT_EQ(wholeReadIdOf(*db, QStringLiteral("/d0/a")), id);
        EXPECT_EQ(wholeReadSizeOf(*db, id), size);
    }
}

TEST_F(WholeReadTest, TheKeptConfigurationIsWhatAReadGivesAndGoesWithAScript) {
    tDBConfigRec written;
    written.VolIDs[3] = 4242;
    written.SysIDs[3] = QStringLiteral("sys-\u00e9");
    written.Paths[3] = QStringLiteral("/base/\u00fcber");
    written.LastUsed[3] = 45000.123456789;  // finer than the column keeps
    ASSERT_TRUE(db->WriteConfig(written));
    tDBConfigRec kept, read;
    ASSERT_TRUE(db->KeptConfig(kept));
    ASSERT_TRUE(db->ReadConfig(read));
    for (int i = 1; i <= 5; ++i) {
        EXPECT_EQ(kept.VolIDs[i], read.VolIDs[i]) << i;
        EXPECT_EQ(kept.SysIDs[i], read.SysIDs[i]) << i;
        EXPECT_EQ(kept.Paths[i], read.Paths[i]) << i;
        EXPECT_EQ(kept.LastUsed[i], read.LastUsed[i]) << i;
        EXPECT_EQ(kept.VolSizes[i], read.VolSizes[i]) << i;
    }
    EXPECT_EQ(kept.VolIDs[3], 4242u);
    // A script may change any row: the configuration is read again after it.
    db->ClearVolInAllRecords(4);
    EXPECT_FALSE(db->KeptConfig(kept));
    ASSERT_TRUE(db->ReadConfig(read));
    EXPECT_TRUE(db->KeptConfig(kept));
}
