// The read of every row that a run makes beside its listing keeps the rows only as far as the
// check of each item against its record needs them (the run's two slots). The check then decides
// "nothing to write" from memory, and does what it did with whole records otherwise; every reader
// of a record still gets the whole record.
#include "database_test_support.h"

#include <QFile>

#include <cstring>
#include <functional>

namespace database_check_read_test {

constexpr int kCheckLeft = 1;
constexpr int kCheckRight = 3;

void checkReadEntry(TFileListEntry& e) {
    SetBothSidesTestEntry(e, QStringLiteral("/docs"), QStringLiteral("a.txt"), 10, 130000000000000000LL);
}

// One way the item or its record differ (or not) from what the check is given.
struct TCheckCase {
    const char* Name;
    std::function<void(TFileListEntry&)> ChangeEntry;
    std::function<void(tDatabaseRec&)> ChangeStored;  // before the run reads its rows
    bool Preserve;
    bool Written;
};

class CheckReadTest : public DatabaseTest, public ::testing::WithParamInterface<TCheckCase> {
protected:
    // The item's record written as a run writes it for the entry, with every other slot filled and
    // changed as the case says; the file is closed.
    int32_t MakeFile(const QString& name, const TCheckCase& c) {
        auto db = OpenNew(name);
        db->Clock = [this] { return now; };
        db->LeftVolIdx = kCheckLeft;
        db->RightVolIdx = kCheckRight;
        TFileListEntry e;
        checkReadEntry(e);
        const int32_t num = db->AddRecord(e, false, false, rtAny);
        EXPECT_GT(num, 0);
        tDatabaseRec rec;
        EXPECT_TRUE(db->ReadRecord(num, rec));
        for (const int n : {2, 4, 5}) {
            tDBFileRec& v = rec.Vols[n];
            v.ItemSize = 1000 + n;
            v.ItemTime = 131000000000000000LL + n;
            v.LastActionTime = 45000.5 + n;
            v.LastAction = uint8_t(n);
            v.ItemFlags = 3;
            v.SeqID = uint32_t(n);
            rec.OrigNames[n] = QStringLiteral("other-%1").arg(n);
        }
        rec.Vols[kCheckLeft].LastAction = 9;
        if (c.ChangeStored) c.ChangeStored(rec);
        EXPECT_EQ(db->UpdateRecord(QString(), num, rec, true), num);
        EXPECT_TRUE(db->CloseDatabase(false, false, now));
        return num;
    }
    // Opens the file as a run does (its slots known before the read of every row, or only after
    // it: then the rows are kept whole) and checks the case's entry; the check's answer.
    bool Check(const QString& name, int32_t num, bool SlotsFirst, int64_t* Statements = nullptr) {
        tIBOSyncDatabase db(nullptr);
        EXPECT_TRUE(db.OpenDatabase(Path(name), false));
        db.Clock = [this] { return now + 1; };
        if (SlotsFirst) {
            db.LeftVolIdx = kCheckLeft;
            db.RightVolIdx = kCheckRight;
        }
        db.StartCountingEntries();
        EXPECT_EQ(db.GetEntryCount(), 2);  // the item and its folder
        db.LeftVolIdx = kCheckLeft;
        db.RightVolIdx = kCheckRight;
        TFileListEntry e;
        checkReadEntry(e);
        if (GetParam().ChangeEntry) GetParam().ChangeEntry(e);
        const int64_t before = db.dmIBODatabase->Connection.StatementsRun;
        const bool written = db.UpdateRecordAsNeeded(e, num, GetParam().Preserve);
        if (Statements) *Statements = db.dmIBODatabase->Connection.StatementsRun - before;
        EXPECT_TRUE(db.CloseDatabase(false, false, now));
        return written;
    }
    TDateTime now = 46000.0;
};

}  // namespace database_check_read_test

using namespace database_check_read_test;

TEST_P(CheckReadTest, TheCheckOnPartialRowsDecidesAndWritesAsOnWholeRecords) {
    const QString partial = QStringLiteral("partial.syncfdb"), whole = QStringLiteral("whole.syncfdb");
    const int32_t num = MakeFile(partial, GetParam());
    ASSERT_TRUE(QFile::copy(Path(partial), Path(whole)));
    int64_t statements = -1;
    const bool fromPartial = Check(partial, num, true, &statements);
    const bool fromWhole = Check(whole, num, false);
    EXPECT_EQ(fromPartial, GetParam().Written);
    EXPECT_EQ(fromWhole, GetParam().Written);
    // Nothing to write is decided without the engine.
    if (!GetParam().Written) {
        EXPECT_EQ(statements, 0);
    }
    ExpectSameDatabaseRecord(StoredRecord(partial, num, now), StoredRecord(whole, num, now), GetParam().Name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckReadTest,
    ::testing::Values(
        TCheckCase{"Unchanged", nullptr, nullptr, false, false},
        TCheckCase{"LeftSize", [](TFileListEntry& e) { e.LeftSize = 11; }, nullptr, false, true},
        TCheckCase{"RightTime", [](TFileListEntry& e) { e.RightTime += 50000000; }, nullptr, false, true},
        TCheckCase{"RightName", [](TFileListEntry& e) { e.SetOriginalName(QStringLiteral("A.TXT"), false); }, nullptr, false,
                   true},
        TCheckCase{"StoredRightName",
                   [](TFileListEntry& e) { e.SetOriginalName(QStringLiteral("A.TXT"), false); },
                   [](tDatabaseRec& r) { r.OrigNames[kCheckRight] = QStringLiteral("A.TXT"); }, false, false},
        TCheckCase{"Sequence", [](TFileListEntry& e) { e.SeqID = 4; }, nullptr, false, true},
        TCheckCase{"SplitParts", nullptr, [](tDatabaseRec& r) { r.Vols[kCheckRight].SplitZipParts = 7; }, false,
                   true},
        TCheckCase{"RightGonePreserved", [](TFileListEntry& e) { e.SetRightExists(false); }, nullptr, true, false},
        TCheckCase{"RightGone", [](TFileListEntry& e) { e.SetRightExists(false); }, nullptr, false, true},
        TCheckCase{"Alternates", nullptr, [](tDatabaseRec& r) { r.Vols[kCheckRight].ItemFlags |= vfAlternates; },
                   false, true},
        TCheckCase{"IncorrectFlags", nullptr, [](tDatabaseRec& r) { r.Vols[kCheckLeft].ItemFlags = 0x8001; }, false,
                   true}),
    [](const ::testing::TestParamInfo<TCheckCase>& info) { return std::string(info.param.Name); });

TEST_F(DatabaseTest, PartialRowsGiveEveryReaderTheWholeRecord) {
    std::vector<int32_t> ids;
    {
        auto db = OpenNew();
        for (int k = 0; k < 3; ++k) {
            tDatabaseRec rec;
            for (int n = 1; n <= 5; ++n) {
                tDBFileRec& v = rec.Vols[n];
                v.ItemSize = 100 * k + n;
                v.ItemTime = 133000000000000000LL + n;
                v.LastActionTime = 45000.25 + n;
                v.LastAction = uint8_t(n);
                v.ItemFlags = 3;
                v.SplitZipParts = 40000u + uint32_t(n);
                v.SeqNum = int16_t(-n);
                v.CPKind = int8_t(n);
                rec.OrigNames[n] = QStringLiteral("orig-%1-%2").arg(k).arg(n);
            }
            const int32_t id = db->AddRecord(QStringLiteral("/f/item%1").arg(k), rec, true, 0);
            ASSERT_GT(id, 0);
            ids.push_back(id);
        }
        ASSERT_TRUE(db->CloseDatabase(false, false, db->Now()));
    }
    tIBOSyncDatabase db(nullptr);
    ASSERT_TRUE(db.OpenDatabase(Path(QStringLiteral("t.syncfdb")), false));
    std::vector<tDatabaseRec> fromEngine(ids.size());
    for (size_t k = 0; k < ids.size(); ++k) ASSERT_TRUE(db.ReadRecord(ids[k], fromEngine[k]));
    db.LeftVolIdx = 2;
    db.RightVolIdx = 5;
    db.StartCountingEntries();
    ASSERT_EQ(db.GetEntryCount(), 4);
    // The look-ups by name are answered from memory; the first whole record reads its folder's
    // rows once, and the others come from memory then.
    QString path = QStringLiteral("/f/item1");
    const int64_t before = db.dmIBODatabase->Connection.StatementsRun;
    EXPECT_EQ(db.FindRecord(path, true, false, true), ids[1]);
    EXPECT_EQ(db.dmIBODatabase->Connection.StatementsRun, before);
    for (size_t k = 0; k < ids.size(); ++k) {
        tDatabaseRec kept;
        ASSERT_TRUE(db.ReadRecord(ids[k], kept));
        ExpectSameDatabaseRecord(fromEngine[k], kept, "whole");
    }
    EXPECT_EQ(db.dmIBODatabase->Connection.StatementsRun, before + 1);
    ASSERT_TRUE(db.CloseDatabase(false, false, db.Now()));
}
