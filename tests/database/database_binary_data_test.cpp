// The slice checksums of partial updating: stored per item, slot and checkpoint kind, tied to the
// version's alternate, found again with fallbacks over kinds and ages, tested against the file's
// present state, and a failed store that leaves the other items' pending rows alone.
//
// Creating a database costs more than everything these tests do with it, so the suite shares one
// and every test works on items of its own.
#include "database_test_support.h"

#include "filesystem/file_list_entry.h"
#include "filesystem/name_encoding.h"
#include "filesystem/name_suffixes.h"
#include "profile/logging_options.h"
#include "test_run_log.h"

#include <optional>

namespace {

// Decimal 260, which the log line checked further down spells out. The two bytes differ, so a
// value read back with its bytes swapped would show as 1025.
constexpr uint16_t kSliceSize = 0x0104;
constexpr uint32_t kSeqID = 7;

// What GetBinaryData hands back.
struct TGot {
    // Null when no row was found, but non-null and empty when the row found holds no bytes; tests
    // must use isNull() to tell the two apart.
    QByteArray Data;
    uint16_t SliceSize = 0;
    uint32_t SeqID = 0, SeqNum = 0, Flags = 0;
    // The kind of the row found, which can differ from the kind asked for when a fallback supplied
    // it. It starts at -1, which is none of the kinds stored here.
    int32_t Kind = -1;
    QString PathName;
};

// gtest builds a new fixture object for each test, so rec, Base and SavedLogging start afresh,
// while Dir and Db are static and carry every earlier test's rows along. Counts and lookups
// therefore have to be narrowed to rec.FileID or another item of the test's own.
class BinaryData : public ::testing::Test {
protected:
    // The registry and mutex folders are redirected before the database object exists, so that
    // opening it works inside the temporary folder. Db is set once the open has succeeded; a
    // failed ASSERT leaves this function early, the unique_ptr frees the object and Db stays null,
    // which SetUp checks.
    static void SetUpTestSuite() {
        Dir = new QTemporaryDir;
        UseTestFirebirdLockFolder();
        SetRegistryRootFolder(Dir->filePath(QStringLiteral("registry")));
        SetNamedMutexFolder(Dir->filePath(QStringLiteral("run")));
        auto db = std::make_unique<tIBOSyncDatabase>(nullptr);
        ASSERT_TRUE(db->OpenDatabase(DbPath(), false));
        Db = db.release();
        Db->LeftVolIdx = 1;
        Db->RightVolIdx = 2;
    }
    // The order matters: the database goes first, while its folders are still redirected and
    // present, and Dir goes last because its destructor removes the directory with the database
    // file in it.
    static void TearDownTestSuite() {
        delete Db;
        Db = nullptr;
        SetRegistryRootFolder(QString());
        SetNamedMutexFolder(QString());
        delete Dir;
        Dir = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(Db, nullptr);
        SavedLogging = LoggingOptions.load();
        LoggingOptions = 0;
        // A fixed clock: nothing commits by the clock's own passing, and ages are set by moving it.
        Base = LocalNow();
        // Base has to be set before this call, which computes from it, and the clock before
        // newItem(), so that the item is added under the fixed time.
        setClock(0);
        rec = newItem();
    }
    // Undoes what a test may leave behind when an ASSERT ends it early: an open log, a pending
    // commit failure, changed logging options. Db outlives the test, so its clock function is
    // taken away as well.
    void TearDown() override {
        if (RunLog.IsOpen()) CloseTestRunLog(logPath());
        FbCommitFailuresForTest = 0;
        LoggingOptions = SavedLogging;
        Db->Clock = nullptr;
    }

    static QString DbPath() { return Dir->filePath(QStringLiteral("binary.syncfdb")); }
    static QString logPath() { return Dir->filePath(QStringLiteral("run.log")); }

    // The database's clock, that many days after the test's start.
    void setClock(double days) {
        // Counted from Base and not from the previous call: setClock(10) followed by setClock(20)
        // means day 20, not day 30. The lambda holds its own copy of the time, so the clock stands
        // still until the next call.
        const TDateTime t = Base + days;
        Db->Clock = [t] { return t; };
    }
    tDatabaseRec newItem() {
        // Static, so the numbering runs on across tests and each item gets a path of its own in
        // the shared database. The new record is still pending in the shared transaction on
        // return, which the rollback tests rely on.
        static int counter = 0;
        tDatabaseRec r;
        EXPECT_GT(Db->AddRecord(QStringLiteral("/item%1.dat").arg(++counter), r, true, 0), 0);
        return r;
    }
    // versionName(2) gives "item.dat.i7.n2.k0.s100.zip". The k0 part is fixed and does not follow
    // the kind passed to store(), and the name is the same for every item, so a lookup by it also
    // needs the item's ID.
    static QString versionName(uint32_t seqNum) {
        return QStringLiteral("item.dat.i%1.n%2.k0.s100.zip").arg(kSeqID).arg(seqNum);
    }
    // Works on the fixture's rec, in which a successful store also sets vfChecksums for the slot.
    // Without a name the version is called after its sequence number; a test that passes a name
    // has to keep it for later lookups.
    bool store(int32_t kind, const QByteArray& data, uint32_t seqNum, int32_t vol = 2,
               std::optional<QString> name = std::nullopt, int64_t dependsOn = -1) {
        return Db->AddBinaryData(rec, rtMD5, data, kSliceSize, kSeqID, seqNum, vol, name.value_or(versionName(seqNum)),
                                 dependsOn, kind, QString());
    }
    // GetBinaryData returns the bytes and fills the other members through reference parameters.
    // Here days is the greatest age wanted, and 0 is used for requests that set no limit.
    TGot get(int32_t kind, int32_t days, int32_t vol = 2) {
        TGot g;
        g.Data = Db->GetBinaryData(rec.FileID, rtMD5, g.SliceSize, g.SeqID, g.SeqNum, vol, kind, days, g.Flags, g.Kind,
                                   &g.PathName);
        return g;
    }
    // Runs on the database's own connection, so it also counts rows that are not committed yet,
    // unlike committedCount(). COUNT is the name Firebird gives the unnamed aggregate column.
    int64_t count(const QByteArray& table, const QByteArray& where) {
        TFbQuery q(Db->dmIBODatabase->Connection, "SELECT COUNT(*) FROM " + table + " WHERE " + where);
        q.Execute();
        return q.AsInt("COUNT");
    }
    // The extra condition is appended as it is, so it must begin with " AND ".
    int64_t rowsOf(int32_t id, const QByteArray& extra = QByteArray()) {
        return count("MDFIVES", "ID=" + QByteArray::number(id) + extra);
    }
    // What another attachment sees: only what was committed.
    static int64_t committedCount(const QByteArray& sql) {
        TRawDb raw(DbPath());
        return raw.Int(sql);
    }
    // SetUp switched logging off, so the log holds what happens from here until closeLog().
    // Calling this directly before the step under test keeps the preparing steps out of the text
    // searched.
    void logDetails() {
        LoggingOptions = logSyntheticDetails;
        OpenTestRunLog(logPath());
    }
    QByteArray closeLog() { return CloseTestRunLog(logPath()); }

    inline static QTemporaryDir* Dir = nullptr;
    inline static tIBOSyncDatabase* Db = nullptr;
    uint32_t SavedLogging = 0;
    TDateTime Base = 0;
    tDatabaseRec rec;
};

TEST_F(BinaryData, StoringAKindAgainReplacesItsRowWithTheNewData) {
    // Cleared first, so that the flag found after the store must have been set by the store.
    rec.Vols[2].ItemFlags = 0;
    ASSERT_TRUE(store(0, "first", 1));
    EXPECT_EQ(rec.Vols[2].ItemFlags & vfChecksums, vfChecksums);
    setClock(1);
    ASSERT_TRUE(store(0, "second", 2));
    EXPECT_EQ(rowsOf(rec.FileID), 1);

    const TGot g = get(0, 0);
    EXPECT_EQ(g.Data, QByteArray("second"));
    EXPECT_EQ(g.Kind, 0);
    EXPECT_EQ(g.SeqID, kSeqID);
    EXPECT_EQ(g.SeqNum, 2u);
    EXPECT_EQ(g.SliceSize, kSliceSize);
    EXPECT_EQ(g.Flags, 1u);
    // The data belongs to the version it was stored for.
    EXPECT_EQ(g.PathName, versionName(2));
    // The row must hang on the second version's alternate. Had the replacement changed the data
    // alone and left the old ALTNUM, the count below would be 0.
    const int32_t altNum = Db->GetAltNumForPathName(rec.FileID, 2, versionName(2));
    ASSERT_GT(altNum, 0);
    EXPECT_EQ(rowsOf(rec.FileID, " AND ALTNUM=" + QByteArray::number(altNum)), 1);
    EXPECT_TRUE(Db->BinaryDataPresentForEncodedName(rec.FileID, 2, versionName(2)));
    // Version 1 was stored too, but its checksum row has been replaced, so its name no longer
    // leads to data. The next line covers a name that was not stored at all.
    EXPECT_FALSE(Db->BinaryDataPresentForEncodedName(rec.FileID, 2, versionName(1)));
    EXPECT_FALSE(Db->BinaryDataPresentForEncodedName(rec.FileID, 2, QStringLiteral("unknown.zip")));
}

TEST_F(BinaryData, AnInitialFullUploadFirstRemovesTheItemsRowsOfEveryKindOnTheSlot) {
    // Three kinds make three rows on slot 2. Storing kind 6 there brings them down to its own
    // single row, while the row on slot 3 must survive.
    for (int32_t kind : {0, 1, 2}) ASSERT_TRUE(store(kind, "old", uint32_t(kind + 1)));
    ASSERT_TRUE(store(0, "other slot", 1, 3, QStringLiteral("slot3.zip")));
    ASSERT_TRUE(store(6, "full", 9));
    EXPECT_EQ(rowsOf(rec.FileID, " AND VOLIDX=2"), 1);
    EXPECT_EQ(rowsOf(rec.FileID, " AND VOLIDX=2 AND KIND=6"), 1);
    EXPECT_EQ(rowsOf(rec.FileID, " AND VOLIDX=3"), 1);
    // A request for kind 0 takes the newest row of any kind, so the kind 6 row answers it.
    EXPECT_EQ(get(0, 0).Data, QByteArray("full"));
}

TEST_F(BinaryData, ASelfDependentVersionIsRefusedAndWhatOthersWroteBeforeItIsCommittedLater) {
    ASSERT_TRUE(store(0, "kept", 1));
    Db->CommitNow();
    // Another item's record and alternate, pending in the shared transaction.
    tDatabaseRec other = newItem();
    ASSERT_GT(Db->AddOrEditOneAlternate(other, 2, QStringLiteral("other.zip"), 6, 0, 0, -1, QString()), 0);
    const QByteArray otherRows = "SELECT COUNT(*) FROM ALTERNATES WHERE ID=" + QByteArray::number(other.FileID);
    // Proves that the other item's rows are still pending. Without this check, the final counts
    // could pass merely because the rows had been committed before the refusal.
    ASSERT_EQ(committedCount(otherRows), 0);

    logDetails();
    rec.Vols[2].ItemFlags = 0;
    // Sequence number 5 is said to depend on 5. The refusal must leave no trace: no flag in rec,
    // no alternate for version 5, and the earlier data still found.
    EXPECT_FALSE(store(0, "refused", 5, 2, std::nullopt, 5));
    EXPECT_TRUE(closeLog().contains("AddBinaryData Exception: SeqNum=DependsOnSeqNum (1)"));
    EXPECT_EQ(rec.Vols[2].ItemFlags, 0u);
    EXPECT_EQ(get(0, 0).Data, QByteArray("kept"));
    EXPECT_EQ(Db->GetAltNumForPathName(rec.FileID, 2, versionName(5)), -1);

    // A refusal that rolled back the whole transaction would have discarded the other item's rows,
    // and this commit would then have nothing of theirs to write.
    Db->CommitNow();
    EXPECT_EQ(committedCount(otherRows), 1);
    EXPECT_EQ(committedCount("SELECT COUNT(*) FROM ENTRIES WHERE ID=" + QByteArray::number(other.FileID)), 1);
}

TEST_F(BinaryData, AStoreThatFailsLateUndoesOnlyItsOwnChanges) {
    struct Case {
        const char* what;
        QString name;
        int commitFailures;
    };
    // Two late points of failure: an 800-character name that the alternates table does not take,
    // and a normal name whose store meets one forced commit failure.
    const Case cases[] = {
        {"the version's alternate cannot be stored", QString(800, u'n'), 0},
        {"the commit fails", QStringLiteral("full.zip"), 1},
    };
    ASSERT_TRUE(store(0, "kept", 1));
    Db->CommitNow();
    for (const Case& c : cases) {
        // A new pending item for each case, since the CommitNow() at the end of the loop body
        // commits the one before it.
        tDatabaseRec other = newItem();
        const QByteArray otherRows = "SELECT COUNT(*) FROM ENTRIES WHERE ID=" + QByteArray::number(other.FileID);
        ASSERT_EQ(committedCount(otherRows), 0) << c.what;

        FbCommitFailuresForTest = c.commitFailures;
        // A full upload would have removed the older kinds first; that goes back as well.
        EXPECT_FALSE(store(6, "new chain", 9, 2, c.name)) << c.what;
        // Exactly one row means both that the old row came back and that the new kind 6 row is
        // gone.
        EXPECT_EQ(rowsOf(rec.FileID), 1) << c.what;
        EXPECT_EQ(get(0, 0).Data, QByteArray("kept")) << c.what;
        EXPECT_EQ(Db->GetAltNumForPathName(rec.FileID, 2, c.name), -1) << c.what;

        // Reset before CommitNow(), so that no forced failure is left for the commit that must now
        // bring the other item through.
        FbCommitFailuresForTest = 0;
        Db->CommitNow();
        EXPECT_EQ(committedCount(otherRows), 1) << c.what;
    }
}

TEST_F(BinaryData, GetBinaryDataChoosesByKindAndAgeAndFallsBackStepByStep) {
    // Day 0: last upload, day 10: weekly, day 20: daily; asked on day 30.
    ASSERT_TRUE(store(0, "last upload", 1));
    setClock(10);
    ASSERT_TRUE(store(2, "weekly", 2));
    setClock(20);
    ASSERT_TRUE(store(1, "daily", 3));
    setClock(30);
    struct Case {
        int32_t kind, days;
        const char* expected;  // nullptr: none
    };
    // On day 30 the rows are 30 (last upload), 20 (weekly) and 10 (daily) days old. For {2, 15}
    // the weekly row at 20 days is outside the window and the daily one at 10 fits; for {1, 5}
    // even the daily row is too old, so the search repeats without regard to age.
    const Case cases[] = {
        {0, 0, "daily"},          // the newest of any kind
        {-1, 0, "daily"},
        {6, 0, "last upload"},    // the oldest: the start of the chain
        {1, 400, "daily"},        // the newest of kind 1 or longer-lived
        {2, 400, "weekly"},
        {3, 400, "daily"},        // no quarterly or yearly: any daily within the window
        {2, 15, "daily"},         // the weekly is too old
        {1, 5, "daily"},          // none that recent: any age
        {7, 400, nullptr},        // no such kind, and nothing to fall back on
    };
    for (const Case& c : cases) {
        const TGot g = get(c.kind, c.days);
        if (!c.expected) {
            EXPECT_TRUE(g.Data.isNull()) << c.kind << '/' << c.days;
            continue;
        }
        EXPECT_EQ(g.Data, QByteArray(c.expected)) << c.kind << '/' << c.days;
    }
}

TEST_F(BinaryData, AThreeYearOldDailyRowIsFoundForAYearlyRequestThroughTheFallbacks) {
    ASSERT_TRUE(store(1, "daily", 1));
    setClock(3 * 365);
    logDetails();
    // The row is 1095 days old and of kind 1, so it fails the first request for its kind and the
    // second for its age; the third widens the window to 36500 days, about a century.
    const TGot g = get(5, 400);
    const QByteArray log = closeLog();
    EXPECT_EQ(g.Data, QByteArray("daily"));
    EXPECT_EQ(g.Kind, 1);
    const QByteArray id = QByteArray::number(rec.FileID);
    const QByteArray asked = "GetBinaryData(FileID:" + id + ", VolIdx:2, ";
    // indexOf gives -1 for a missing text, so a first position of at least 0 and two strictly
    // rising ones prove that all three steps were logged, in this order.
    const qsizetype yearly = log.indexOf(asked + "DesiredKind:5, MaxDistanceDays:400");
    const qsizetype daily = log.indexOf(asked + "DesiredKind:1, MaxDistanceDays:400");
    const qsizetype anyAge = log.indexOf(asked + "DesiredKind:1, MaxDistanceDays:36500");
    EXPECT_GE(yearly, 0);
    EXPECT_GT(daily, yearly);
    EXPECT_GT(anyAge, daily);
    EXPECT_FALSE(log.contains("DesiredKind:0"));
    EXPECT_TRUE(log.contains("MDFIVES: EOF"));
    EXPECT_TRUE(log.contains("Got binary data, desired kind=1, MaxDistanceDays=36500 -> got kind=1, VolIdx=2, "
                             "SliceSize=260, len=5 dated "));
    EXPECT_TRUE(log.contains("(UTC), got sequence #/ID: 1/7"));
}

TEST_F(BinaryData, AnItemWithoutRowsHasNoDataAfterEveryFallback) {
    for (int32_t kind : {0, 1, 2, 5, 6}) {
        logDetails();
        const TGot g = get(kind, 400);
        const QByteArray log = closeLog();
        EXPECT_TRUE(g.Data.isNull()) << kind;
        EXPECT_TRUE(log.contains("Giving up getting binary data.")) << kind;
    }
    // Starts at -1 so that the 0 expected below shows that the call writes its output even when it
    // finds nothing.
    int32_t foundKind = -1;
    EXPECT_EQ(Db->GetLastMD5DateWithKindUTC(rec.FileID, 2, foundKind), 0.0);
    EXPECT_EQ(foundKind, 0);
    EXPECT_EQ(Db->GetMaxSequenceNumber(rec.FileID, 2, kSeqID), 0);
    EXPECT_FALSE(Db->BinaryDataIsCurrentFor(rec.FileID, 2, 1, 100, true, true, 0, 1, 2));
    // An item ID of 0 gives a plain false here, whereas GetBinaryData throws for it.
    EXPECT_FALSE(Db->BinaryDataIsCurrentFor(0, 2, 1, 100, true, true, 0, 1, 2));
}

// Two kinds of refusal: a wrong record type or an item without an ID raises EDBException, while a
// value the table cannot hold makes the store return false. Neither may leave a row.
TEST_F(BinaryData, MisuseIsRefused) {
    uint16_t slice;
    uint32_t seqID, seqNum, flags;
    int32_t kind;
    EXPECT_THROW(Db->AddBinaryData(rec, rtAlternates, "x", 1, 1, 1, 2, QStringLiteral("a.zip"), -1, 0, QString()),
                 EDBException);
    tDatabaseRec none;
    EXPECT_THROW(Db->AddBinaryData(none, rtMD5, "x", 1, 1, 1, 2, QStringLiteral("a.zip"), -1, 0, QString()),
                 EDBException);
    EXPECT_THROW(Db->GetBinaryData(rec.FileID, rtMain, slice, seqID, seqNum, 2, 0, 0, flags, kind, nullptr),
                 EDBException);
    EXPECT_THROW(Db->GetBinaryData(0, rtMD5, slice, seqID, seqNum, 2, 0, 0, flags, kind, nullptr), EDBException);
    // Sequence numbers beyond the columns' range are not stored.
    EXPECT_FALSE(Db->AddBinaryData(rec, rtMD5, "x", 1, uint32_t(1) << 31, 1, 2, QStringLiteral("a.zip"), -1, 0,
                                   QString()));
    EXPECT_EQ(rowsOf(rec.FileID), 0);
}

TEST_F(BinaryData, RowsOfSlotZeroBelongToEverySlot) {
    ASSERT_TRUE(store(2, "imported", 4));
    // As the legacy import leaves them: the cascade takes the checksum row along.
    Db->dmIBODatabase->Connection.ExecuteImmediate("UPDATE ALTERNATES SET VOLIDX=0 WHERE ID=" +
                                                   QByteArray::number(rec.FileID));
    ASSERT_EQ(rowsOf(rec.FileID, " AND VOLIDX=0"), 1);
    // The row was stored for slot 2 and now sits on slot 0, so each lookup, slot 2's included, has
    // to accept slot 0 besides the slot asked for.
    for (int32_t vol = 1; vol <= 5; ++vol) {
        const TGot g = get(0, 0, vol);
        EXPECT_EQ(g.Data, QByteArray("imported")) << vol;
        EXPECT_EQ(g.PathName, versionName(4)) << vol;
        EXPECT_EQ(Db->GetMaxSequenceNumber(rec.FileID, vol, kSeqID), 4) << vol;
        int32_t foundKind = 0;
        EXPECT_GT(Db->GetLastMD5DateWithKindUTC(rec.FileID, vol, foundKind), 0.0) << vol;
        // Kind 2 was stored, and the slot 0 row counts as a checkpoint for each slot too.
        EXPECT_EQ(foundKind, 2) << vol;
        EXPECT_TRUE(Db->BinaryDataPresentForEncodedName(rec.FileID, vol, versionName(4))) << vol;
    }
}

TEST_F(BinaryData, SummariesTellTheHighestSequenceNumberAndTheNewestCheckpoint) {
    ASSERT_TRUE(store(2, "weekly", 3));
    setClock(1);
    ASSERT_TRUE(store(1, "daily", 5));
    setClock(2);
    ASSERT_TRUE(store(0, "last upload", 6));
    EXPECT_EQ(Db->GetMaxSequenceNumber(rec.FileID, 2, kSeqID), 6);
    // The highest number is taken per sequence ID and per slot; another ID or an unused slot
    // yields 0, not 6.
    EXPECT_EQ(Db->GetMaxSequenceNumber(rec.FileID, 2, kSeqID + 1), 0);
    EXPECT_EQ(Db->GetMaxSequenceNumber(rec.FileID, 3, kSeqID), 0);
    // The last upload (kind 0) is no checkpoint.
    int32_t foundKind = 0;
    const TDateTime newest = Db->GetLastMD5DateWithKindUTC(rec.FileID, 2, foundKind);
    EXPECT_EQ(foundKind, 1);
    // The expected time takes the same way through UTC file time as a stored date, so that time
    // zone and rounding affect both sides alike. TDateTime counts in days, which makes the
    // tolerance below one second.
    const TDateTime storedAt = FileTimeToDateTimeSafe(DateTimeToFileTimeUTC(Base + 1));
    EXPECT_NEAR(newest, storedAt, 1.0 / 86400);
}

TEST_F(BinaryData, DeleteBinaryRecordsGoesByTypeAndSlot) {
    ASSERT_TRUE(store(0, "slot 2", 1));
    ASSERT_TRUE(store(0, "slot 3", 1, 3));
    // Neither rtAny nor rtMain touches checksum rows; both calls report success and the two rows
    // remain.
    EXPECT_TRUE(Db->DeleteBinaryRecords(rec.FileID, rtAny, 2));
    EXPECT_TRUE(Db->DeleteBinaryRecords(rec.FileID, rtMain, 0));
    EXPECT_EQ(rowsOf(rec.FileID), 2);
    EXPECT_TRUE(Db->DeleteBinaryRecords(rec.FileID, rtMD5, 2));
    EXPECT_EQ(rowsOf(rec.FileID), 1);
    EXPECT_TRUE(get(0, 0, 2).Data.isNull());
    EXPECT_EQ(get(0, 0, 3).Data, QByteArray("slot 3"));
    // The alternates keep no checksums behind: the cascade removes them.
    EXPECT_TRUE(Db->DeleteBinaryRecords(rec.FileID, rtAlternates, 0));
    EXPECT_EQ(rowsOf(rec.FileID), 0);
}

TEST_F(BinaryData, DataOfSeveralMebibytesAndEmptyDataRoundTrip) {
    QByteArray large(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    // 131 * i alone repeats every 256 bytes, which would make all 64 KiB blocks equal. Adding i /
    // 65536 shifts each block by one (byte 0 is 0, byte 65536 is 1), so lost, doubled or swapped
    // blocks show up. The 17 extra bytes leave a partial block at the end.
    for (qsizetype i = 0; i < large.size(); ++i) large[i] = char((i * 131 + i / 65536) & 0xFF);
    ASSERT_TRUE(store(0, large, 1));
    const TGot g = get(0, 0);
    EXPECT_EQ(g.Data.size(), large.size());
    // Compared inside EXPECT_TRUE so that a failure does not print two 3 MiB arrays.
    EXPECT_TRUE(g.Data == large);

    // Found but empty is not the same as none.
    ASSERT_TRUE(store(0, QByteArray(), 2));
    const TGot empty = get(0, 0);
    EXPECT_FALSE(empty.Data.isNull());
    EXPECT_TRUE(empty.Data.isEmpty());
    EXPECT_EQ(empty.SeqNum, 2u);
}

TEST_F(BinaryData, ChecksumsAreCurrentWhenTheirVersionNameDescribesTheFile) {
    // Whole seconds, as names keep them.
    const TFileTime fileTime = DateTimeToFileTimeUTC(Base - 3) / 10000000 * 10000000;
    const QString named = MakeVersionedFileName(QStringLiteral("big.dat"), EncTimestamp | EncTimestampUTC | EncPackage,
                                                0, 3000, fileTime, u'/', 3000, 0, 1, kSeqID, -1, 0);
    DirType decoded;
    bool placeholder = false;
    DemangleDirEntry(named, decoded, placeholder, false, true, false);
    // The cases below measure offsets from fileTime and 3000, so the name must really decode to
    // these two values before their results mean anything.
    ASSERT_EQ(decoded.Time, fileTime) << named.toStdString();
    ASSERT_EQ(decoded.Size, 3000) << named.toStdString();
    ASSERT_TRUE(store(0, "sums", 1, 2, named));

    constexpr int64_t kSecond = 10000000;
    constexpr int64_t kHour = 3600 * kSecond;
    struct Case {
        const char* what;
        int64_t time, size;
        bool ignoreSmall, ignoreHours;
        bool current;
    };
    // Size has to match exactly, even with both tolerances on. Each tolerance covers its own
    // difference: ignoreSmall accepts one second but not ten, and ignoreHours accepts a shift of a
    // full hour.
    const Case cases[] = {
        {"same size and time", fileTime, 3000, false, false, true},
        {"another size", fileTime, 3001, true, true, false},
        {"a second off, tolerated", fileTime + kSecond, 3000, true, false, true},
        {"ten seconds off", fileTime + 10 * kSecond, 3000, true, false, false},
        {"an hour off, tolerated", fileTime + kHour, 3000, false, true, true},
        {"an hour off, not tolerated", fileTime + kHour, 3000, false, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Db->BinaryDataIsCurrentFor(rec.FileID, 2, c.time, c.size, c.ignoreSmall, c.ignoreHours, 0, 1, 2),
                  c.current)
            << c.what;
}

TEST_F(BinaryData, ChecksumsOfANameWithoutTimeAreCurrentWhenStoredAfterTheFileChanged) {
    setClock(0);
    ASSERT_TRUE(store(0, "sums", 1, 2, QStringLiteral("plain.dat")));
    const TFileTime storedAt = DateTimeToFileTimeUTC(Base);
    constexpr int64_t kMinute = 60 * 10000000LL;
    // "plain.dat" encodes neither time nor size, so the date of storing decides: a file changed a
    // minute before it is covered, one changed a minute after it is not. The size 12345 matches
    // nothing stored and does not stand in the way.
    EXPECT_TRUE(Db->BinaryDataIsCurrentFor(rec.FileID, 2, storedAt - kMinute, 12345, false, false, 0, 0, 0));
    EXPECT_FALSE(Db->BinaryDataIsCurrentFor(rec.FileID, 2, storedAt + kMinute, 12345, false, false, 0, 0, 0));
}

}  // namespace
