/*
 * Checks what opening a database leaves on disk: a new file, older files that get upgraded and an
 * upgrade that fails, plus which rows go when a folder row is deleted. The tests act through
 * tIBOSyncDatabase and then query the same file with plain SQL through TRawDb, so the stored state
 * is judged apart from the class that wrote it. Changes must therefore be closed or committed
 * before the raw look. Old files are built on the spot from OldSchema.
 */
#include "database_test_support.h"

#include <QDir>

TEST_F(DatabaseTest, NewFile_HasCurrentVersionLargePagesAndNoConfigRow) {
    const QString file = Path(QStringLiteral("new.syncfdb"));
    {
        tIBOSyncDatabase db(nullptr);
        ASSERT_TRUE(db.OpenDatabase(file, false));
        EXPECT_TRUE(db.Open);
        tDBConfigRec cfg;
        // With no CONFIG row the read reports false; the count of 0 below shows that neither
        // opening nor reading inserted one.
        EXPECT_FALSE(db.ReadConfig(cfg));
        db.CloseDatabase(false, false, db.Now());
    }
    TRawDb raw(file);
    EXPECT_EQ(raw.Int("SELECT VersionNumber FROM DBVERSION"), 106);
    EXPECT_EQ(raw.Int("SELECT MON$PAGE_SIZE AS V FROM MON$DATABASE"), 16384);
    EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM CONFIG"), 0);
    EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM DBVERSION"), 1);
}

struct UpgradeCase {
    const char* label;
    int version;
    // False builds the file without its version row; that case expects the same results as version
    // 101 with the row.
    bool versionRow;
    // Runs the statements for 103 on the raw file beforehand, so OpenDatabase starts from a file
    // already brought that far.
    bool upgradeTo103First;
    int alternateKind;       // KIND of the old alternate after the upgrade
    bool alternateSeqSplit;  // the alternate carried a 64-bit sequence number
};

class DatabaseUpgradeTest : public DatabaseTest, public ::testing::WithParamInterface<UpgradeCase> {};

TEST_P(DatabaseUpgradeTest, OldFileReachesCurrentVersionKeepingItsRows) {
    const UpgradeCase c = GetParam();
    const QString file = Path(QStringLiteral("old.syncfdb"));
    {
        TRawDb raw(file, true);
        raw.Run(OldSchema(c.version, c.versionRow));
        if (c.upgradeTo103First) raw.Run(UpgradeStatements(103));
    }
    {
        tIBOSyncDatabase db(nullptr);
        ASSERT_TRUE(db.OpenDatabase(file, false)) << c.label;
        tDatabaseRec rec;
        // ReadRecord returns the row's ID, so 2 shows that the row kept its ID through the
        // upgrade.
        EXPECT_EQ(db.ReadRecord(QStringLiteral("/docs/a.txt"), rec, true), 2) << c.label;
        EXPECT_EQ(rec.Vols[1].ItemSize, 42);
        db.CloseDatabase(false, false, db.Now());
    }
    EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".$0$")));
    TRawDb raw(file);
    EXPECT_EQ(raw.Int("SELECT VersionNumber FROM DBVERSION"), 106) << c.label;
    EXPECT_TRUE(raw.HasColumn("ALTERNATES", "DEPENDSONPATHNAME"));
    EXPECT_TRUE(raw.HasColumn("MDFIVES", "FLAGS"));
    EXPECT_TRUE(raw.HasColumn("CONFIG", "PATHS5"));
    EXPECT_TRUE(raw.HasColumn("ENTRIES", "SPLITZIPPARTS3"));
    // The single column must be gone, its content now held as 5 in SEQID and 7 in SEQNUM for every
    // starting version.
    EXPECT_FALSE(raw.HasColumn("MDFIVES", "SEQUENCENUMBER"));
    EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM ALTERNATES"), 1);
    EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM MDFIVES"), 1);
    EXPECT_EQ(raw.Int("SELECT KIND FROM ALTERNATES"), c.alternateKind) << c.label;
    EXPECT_EQ(raw.Int("SELECT SEQID FROM MDFIVES"), 5) << c.label;
    EXPECT_EQ(raw.Int("SELECT SEQNUM FROM MDFIVES"), 7) << c.label;
    if (c.alternateSeqSplit) {
        EXPECT_EQ(raw.Int("SELECT SEQID FROM ALTERNATES"), 5) << c.label;
        EXPECT_EQ(raw.Int("SELECT SEQNUM FROM ALTERNATES"), 7) << c.label;
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, DatabaseUpgradeTest,
                         ::testing::Values(UpgradeCase{"100", 100, true, false, 6, false},
                                           UpgradeCase{"101", 101, true, false, 1, true},
                                           UpgradeCase{"no version row", 101, false, false, 1, true},
                                           UpgradeCase{"103", 103, true, true, 1, true}),
                         [](const ::testing::TestParamInfo<UpgradeCase>& info) {
                             // Test names may hold only letters, digits and underscores, so "no
                             // version row" becomes From_no_version_row.
                             std::string name;
                             for (const char* c = info.param.label; *c; ++c)
                                 name += std::isalnum(uchar(*c)) ? *c : '_';
                             return "From_" + name;
                         });

TEST_F(DatabaseTest, FailedUpgrade_KeepsTheFileAsItWasAndNamesIt) {
    const QString file = Path(QStringLiteral("broken.syncfdb"));
    {
        TRawDb raw(file, true);
        raw.Run(OldSchema(102));
    }
    tIBOSyncDatabase db(nullptr);
    try {
        db.OpenDatabase(file, false);
        // FAIL returns from the test, so the checks after the catch run only once the expected
        // exception has come.
        FAIL() << "the upgrade should fail";
    } catch (const ESyncDatabaseException& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Database conversion error: ") + file + QStringLiteral(": ")))
            << e.what();
    }
    // The object outlives the failed open and is closed before the raw connection looks at the
    // file.
    db.CloseDatabase(false, false, db.Now());
    EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".$0$")));
    TRawDb raw(file);
    // Version, row counts and the old column together show that neither a schema change nor a data
    // change of the failed upgrade stuck.
    EXPECT_EQ(raw.Int("SELECT VersionNumber FROM DBVERSION"), 102);
    EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM ENTRIES"), 2);
    EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM MDFIVES"), 1);
    EXPECT_TRUE(raw.HasColumn("MDFIVES", "SEQUENCENUMBER"));
}

TEST_F(DatabaseTest, DeletingAFolderRow_RemovesEverythingBelowWithAlternatesAndChecksums) {
    const QString file = Path(QStringLiteral("c.syncfdb"));
    auto db = OpenNew(QStringLiteral("c.syncfdb"));
    tDatabaseRec rec;
    rec.Vols[1].ItemFlags = 3;
    ASSERT_GT(db->AddRecord(QStringLiteral("/a/b/c.txt"), rec, true, 0), 0);
    tDatabaseRec keep;
    // A row outside /a, which must survive the delete.
    ASSERT_GT(db->AddRecord(QStringLiteral("/x.txt"), keep, true, 0), 0);
    // AddRecord has filled in FileID, which ties the two rows inserted below to c.txt.
    const QByteArray id = QByteArray::number(rec.FileID);
    db->dmIBODatabase->Connection.ExecuteImmediate(
        "INSERT INTO ALTERNATES (ID, VOLIDX, KIND, ALTNUM, PATHNAME) VALUES (" + id + ", 1, 0, 1, 'c.i1.n1.txt')");
    db->dmIBODatabase->Connection.ExecuteImmediate(
        "INSERT INTO MDFIVES (ID, VOLIDX, SEQID, SEQNUM, KIND, ALTNUM, SLICESIZE, UPDATED) VALUES (" + id +
        ", 1, 1, 1, 0, 1, 3, CURRENT_TIMESTAMP)");
    QString a = QStringLiteral("/a");
    const int32_t folder = db->FindRecord(a, true, false, true);
    ASSERT_GT(folder, 0);
    // Only the ID of /a is passed, so /a/b and c.txt have to go with it, and c.txt's alternate and
    // checksum rows too.
    EXPECT_TRUE(db->DeleteRecord(folder));
    // The database stays open here, and another connection sees only committed changes.
    db->CommitNow();
    TRawDb raw(file);
    EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM ENTRIES"), 1);
    EXPECT_EQ(raw.Text("SELECT PATHNAME FROM ENTRIES", "PATHNAME"), QByteArray("/x.txt"));
    EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM ALTERNATES"), 0);
    EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM MDFIVES"), 0);
}
