// The read of every row may be shared by several attachments, each reading a range of IDs: what it
// keeps, and the count it gives, are those of the connection's own read, and no attachment of its
// own outlives it.
#include "database_test_support.h"

#include <QFile>

#include <functional>
#include <string>

namespace {

constexpr int kSharedReadFolders = 12;
constexpr int kSharedReadFilesPerFolder = 250;

// A file of a few thousand rows: folders with files and a subfolder, values in three slots (the
// run reads two), original names on some rows, and rows that no folder read finds.
void makeSharedReadFile(const QString& path) {
    {
        tIBOSyncDatabase made(nullptr);
        ASSERT_TRUE(made.OpenDatabase(path, false));
        for (int f = 0; f < kSharedReadFolders; ++f)
            for (int i = 0; i < kSharedReadFilesPerFolder; ++i) {
                tDatabaseRec rec;
                for (const int n : {1, 2, 4}) {
                    rec.Vols[n].ItemSize = 1000 * f + i + n;
                    rec.Vols[n].ItemTime = 133000000000000000LL + i;
                    rec.Vols[n].LastAction = uint8_t(n);
                    rec.Vols[n].LastActionTime = 45000.5 + i;
                    rec.Vols[n].ItemFlags = uint32_t(f);
                }
                if (i % 97 == 0) rec.OrigNames[2] = QStringLiteral("orig-%1-%2").arg(f).arg(i);
                const QString name = i % 50 == 0 ? QStringLiteral("/f%1/sub/x%2").arg(f).arg(i)
                                                 : QStringLiteral("/f%1/x%2").arg(f).arg(i);
                ASSERT_GT(made.AddRecord(name, rec, true, 0), 0) << qPrintable(name);
            }
        ASSERT_TRUE(made.CloseDatabase(false, false, made.Now()));
    }
    TRawDb raw(path);
    // A top-level row, the row of ID 0, a row beyond the generator's IDs and a row whose parent is
    // a row of another folder than its name's.
    raw.Exec("INSERT INTO ENTRIES (ID, PATHNAME, UPDATED, FILESIZES1) VALUES (8000, '/top', CURRENT_TIMESTAMP, 1)");
    raw.Exec("INSERT INTO ENTRIES (ID, PATHNAME, UPDATED, FILESIZES1) VALUES (0, '/zero', CURRENT_TIMESTAMP, 2)");
    raw.Exec("INSERT INTO ENTRIES (ID, PATHNAME, UPDATED, FILESIZES2) VALUES (90000, '/loose/x', CURRENT_TIMESTAMP, 3)");
    raw.Exec("INSERT INTO ENTRIES (ID, PATHNAME, PARENTID, UPDATED, FILESIZES1) SELECT 90001, '/elsewhere/y', ID, "
             "CURRENT_TIMESTAMP, 4 FROM ENTRIES WHERE PATHNAME='/f3'");
}

struct TSharedReadCase {
    const char* Name;
    int Parts;
    bool InThread;
    bool RunSlots;  // the run's slots are known: the rows are kept as far as the check needs them
    // Done after opening and before the read.
    std::function<void(tIBOSyncDatabase&)> Before;
    int HelperParts;  // the parts read on attachments of their own
};

void PrintTo(const TSharedReadCase& c, std::ostream* out) { *out << c.Name; }

struct TSharedReadResult {
    int32_t Count = -1;
    QByteArray Kept;
    int HelperParts = -1;
};

class SharedReadTest : public DatabaseTest, public ::testing::WithParamInterface<TSharedReadCase> {
protected:
    TSharedReadResult read(const QString& path, int parts) {
        TSharedReadResult out;
        tIBOSyncDatabase db(nullptr);
        EXPECT_TRUE(db.OpenDatabase(path, false));
        db.RowReadPartsForTest = parts;
        if (GetParam().RunSlots) {
            db.LeftVolIdx = 1;
            db.RightVolIdx = 2;
        }
        if (GetParam().Before) GetParam().Before(db);
        if (GetParam().InThread) db.StartCountingEntries();
        out.Count = db.GetEntryCount();
        out.Kept = db.KeptRowsForTest();
        out.HelperParts = db.HelperPartsOfLastRowRead;
        // Nothing read is written back: the file stays as it was for the next read.
        db.dmIBODatabase->Connection.Rollback();
        EXPECT_TRUE(db.CloseDatabase(false, false, db.Now()));
        return out;
    }
};

}  // namespace

TEST_P(SharedReadTest, KeepsWhatTheConnectionsOwnReadKeeps) {
    const QString shared = Path(QStringLiteral("shared.syncfdb"));
    const QString alone = Path(QStringLiteral("alone.syncfdb"));
    makeSharedReadFile(shared);
    ASSERT_TRUE(QFile::copy(shared, alone));
    const TSharedReadResult expected = read(alone, 1);
    const TSharedReadResult got = read(shared, GetParam().Parts);
    const int32_t rows = kSharedReadFolders * (kSharedReadFilesPerFolder + 2) + 3;  // with folders, without ID 0
    EXPECT_GE(expected.Count, rows - 1);  // one row deleted by a case
    EXPECT_EQ(got.Count, expected.Count);
    EXPECT_EQ(expected.HelperParts, 0);
    EXPECT_EQ(got.HelperParts, GetParam().HelperParts);
    // Every row kept, grouped into its folders.
    EXPECT_TRUE(expected.Kept.contains("\nall 1")) << expected.Kept.right(200).constData();
    EXPECT_TRUE(got.Kept == expected.Kept);
    if (got.Kept != expected.Kept) {
        const QList<QByteArray> a = expected.Kept.split('\n'), b = got.Kept.split('\n');
        for (qsizetype k = 0; k < std::min(a.size(), b.size()); ++k)
            if (a[k] != b[k]) {
                ADD_FAILURE() << "first difference: " << a[k].constData() << " | " << b[k].constData();
                break;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedReadTest,
    ::testing::Values(
        TSharedReadCase{"TwoPartsInThread", 2, true, true, nullptr, 1},
        TSharedReadCase{"FourPartsInThread", 4, true, true, nullptr, 3},
        TSharedReadCase{"ThreePartsWholeRows", 3, true, false, nullptr, 2},
        TSharedReadCase{"FourPartsAtOnce", 4, false, true, nullptr, 3},
        // Rows the connection wrote and has not committed are seen by its own read alone.
        TSharedReadCase{"AfterAWriteOfTheConnection", 4, true, true,
                        [](tIBOSyncDatabase& db) {
                            tDatabaseRec rec;
                            rec.Vols[1].ItemSize = 77;
                            ASSERT_GT(db.AddRecord(QStringLiteral("/f7/new"), rec, true, 0), 0);
                        },
                        0},
        TSharedReadCase{"AfterADeleteOfTheConnection", 4, false, true,
                        [](tIBOSyncDatabase& db) {
                            QString path = QStringLiteral("/f9/x10");
                            const int32_t id = db.FindRecord(path, true, false, true);
                            ASSERT_GT(id, 0);
                            ASSERT_TRUE(db.DeleteRecord(id));
                        },
                        0},
        // A helper that cannot read leaves the read to the connection.
        TSharedReadCase{"HelperFails", 4, true, true,
                        [](tIBOSyncDatabase& db) {
                            db.dmIBODatabase->Connection.ExecuteImmediate("DROP SEQUENCE GEN_ENTRY_ID");
                            db.dmIBODatabase->Connection.Commit();
                        },
                        0}),
    [](const auto& info) { return std::string(info.param.Name); });

namespace {

struct TSharedReadEnd {
    const char* Name;
    bool StopAtOnce;  // closed as soon as the read has begun
};

void PrintTo(const TSharedReadEnd& c, std::ostream* out) { *out << c.Name; }

class SharedReadEndTest : public DatabaseTest, public ::testing::WithParamInterface<TSharedReadEnd> {};

// The attachments of the file other than the one asking.
int64_t otherAttachments(const QString& path) {
    TRawDb raw(path);
    return raw.Int("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                   "AND MON$SYSTEM_FLAG = 0");
}

}  // namespace

TEST_P(SharedReadEndTest, NoAttachmentOfTheReadOutlivesIt) {
    const QString path = Path(QStringLiteral("shared.syncfdb"));
    makeSharedReadFile(path);
    for (int round = 0; round < 3; ++round) {
        auto db = std::make_unique<tIBOSyncDatabase>(nullptr);
        ASSERT_TRUE(db->OpenDatabase(path, false));
        db->RowReadPartsForTest = 4;
        db->StartCountingEntries();
        if (!GetParam().StopAtOnce) {
            EXPECT_GT(db->GetEntryCount(), 0);
            EXPECT_EQ(db->HelperPartsOfLastRowRead, 3);
            // The connection's own attachment alone.
            EXPECT_EQ(otherAttachments(path), 1);
        }
        ASSERT_TRUE(db->CloseDatabase(false, false, db->Now()));
        EXPECT_EQ(otherAttachments(path), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, SharedReadEndTest,
                         ::testing::Values(TSharedReadEnd{"ReadToItsEnd", false}, TSharedReadEnd{"StoppedByTheClose", true}),
                         [](const auto& info) { return std::string(info.param.Name); });
