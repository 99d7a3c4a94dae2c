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
