// What the reference database asks of its engine while a run looks up the items of a folder and
// reads their records: one read of the folder's rows answers for every item, so the statements run
// stay a handful per folder however many items it holds, and a second pass (the copy phase after
// the comparison) runs none.
#include "database_test_support.h"

namespace {

struct TFolderSize {
    int Items;
};

class StatementCountTest : public DatabaseTest, public ::testing::WithParamInterface<TFolderSize> {};

int64_t statementsRun(tIBOSyncDatabase& db) { return db.dmIBODatabase->Connection.StatementsRun; }

}  // namespace

TEST_P(StatementCountTest, EveryItemOfAFolderIsAnsweredFromOneReadOfItsRows) {
    auto db = OpenNew();
    const int items = GetParam().Items;
    QList<int32_t> ids;
    for (int n = 0; n < items; ++n) {
        tDatabaseRec rec;
        rec.Vols[1].ItemSize = 1000 + n;
        const int32_t id = db->AddRecord(QStringLiteral("/folder/f%1").arg(n), rec, true, 0);
        ASSERT_GT(id, 0);
        ids << id;
    }
    db->CommitNow();

    const int64_t before = statementsRun(*db);
    for (int pass = 0; pass < 2; ++pass) {
        const int64_t passStart = statementsRun(*db);
        for (int n = 0; n < items; ++n) {
            tDatabaseRec rec;
            ASSERT_EQ(db->ReadRecord(QStringLiteral("/folder/f%1").arg(n), rec, true), ids[n]) << n;
            EXPECT_EQ(rec.Vols[1].ItemSize, 1000 + n);
        }
        // The second pass finds everything the first one read.
        if (pass == 1) {
            EXPECT_EQ(statementsRun(*db) - passStart, 0);
        }
    }
    // The first item by name, the folder's own ID and the folder's rows.
    EXPECT_LE(statementsRun(*db) - before, 3) << items << " items";
    // An item the folder does not hold is known to be missing without asking.
    const int64_t afterAll = statementsRun(*db);
    tDatabaseRec none;
    EXPECT_EQ(db->ReadRecord(QStringLiteral("/folder/absent"), none, true), 0);
    EXPECT_EQ(statementsRun(*db), afterAll);
}

INSTANTIATE_TEST_SUITE_P(FolderSizes, StatementCountTest, ::testing::Values(TFolderSize{3}, TFolderSize{400}),
                         [](const auto& info) { return "Items" + std::to_string(info.param.Items); });

// Whether the database holds any row is asked again and again while the volume slots are found,
// before anything is written: a question asked again is answered without the engine until
// something could have changed the rows, and then it is asked again.
namespace {

enum class TBetween { Nothing, ConfigRead, RowAdded, RowDeleted, Committed };

struct THasEntriesCase {
    const char* Name;
    bool RowBefore;     // a row exists before the first question
    TBetween Between;   // what happens between the two questions
    bool Expected;      // the second answer
    bool Asks;          // whether the second question reaches the engine
};

class HasEntriesTest : public DatabaseTest, public ::testing::WithParamInterface<THasEntriesCase> {};

}  // namespace

TEST_P(HasEntriesTest, AnsweredAgainWithoutTheEngineUntilRowsMayHaveChanged) {
    const THasEntriesCase& c = GetParam();
    auto db = OpenNew();
    int32_t id = 0;
    if (c.RowBefore) {
        tDatabaseRec rec;
        id = db->AddRecord(QStringLiteral("/f"), rec, true, 0);
        ASSERT_GT(id, 0);
    }
    EXPECT_EQ(db->HasEntries(), c.RowBefore);
    tDBConfigRec cfg;
    switch (c.Between) {
        case TBetween::Nothing:
            break;
        case TBetween::ConfigRead:
            db->ReadConfig(cfg);
            break;
        case TBetween::RowAdded: {
            tDatabaseRec rec;
            ASSERT_GT(db->AddRecord(QStringLiteral("/g"), rec, true, 0), 0);
            break;
        }
        case TBetween::RowDeleted:
            ASSERT_TRUE(db->DeleteRecord(id));
            break;
        case TBetween::Committed:
            db->CommitNow();
            break;
    }
    const int64_t before = statementsRun(*db);
    EXPECT_EQ(db->HasEntries(), c.Expected);
    EXPECT_EQ(statementsRun(*db) > before, c.Asks);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HasEntriesTest,
    ::testing::Values(THasEntriesCase{"EmptyAskedTwice", false, TBetween::Nothing, false, false},
                      THasEntriesCase{"FilledAskedTwice", true, TBetween::Nothing, true, false},
                      THasEntriesCase{"ConfigurationReadBetween", true, TBetween::ConfigRead, true, false},
                      THasEntriesCase{"RowAddedBetween", false, TBetween::RowAdded, true, true},
                      THasEntriesCase{"RowDeletedBetween", true, TBetween::RowDeleted, false, true},
                      THasEntriesCase{"CommittedBetween", false, TBetween::Committed, false, true}),
    [](const auto& info) { return std::string(info.param.Name); });

// Each side of a run writes the configuration row: the second write prepares nothing anew.
TEST_F(DatabaseTest, ConfigurationWrittenAgainPreparesNoStatement) {
    auto db = OpenNew();
    tDBConfigRec cfg;
    // The row a first run makes.
    ASSERT_TRUE(db->WriteConfig(cfg));
    for (int side = 1; side <= 2; ++side) {
        cfg.Paths[side] = QStringLiteral("/side%1").arg(side);
        cfg.VolIDs[side] = uint32_t(4096 + side);
        const int64_t prepared = db->dmIBODatabase->Connection.StatementsPrepared;
        ASSERT_TRUE(db->WriteConfig(cfg));
        if (side == 2) {
            EXPECT_EQ(db->dmIBODatabase->Connection.StatementsPrepared, prepared);
        }
        tDBConfigRec back;
        ASSERT_TRUE(db->ReadConfig(back));
        EXPECT_EQ(back.Paths[side], cfg.Paths[side]);
        EXPECT_EQ(back.VolIDs[side], cfg.VolIDs[side]);
    }
}
