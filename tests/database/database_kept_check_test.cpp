// The copy loop's quick check of an item against the rows kept in memory: it says "nothing to
// write" only where the full check (UpdateRecordAsNeeded) would write nothing, finds each item in
// its own folder whatever order the folders come in, and answers for a row written as written.
#include "database_test_support.h"

#include <QFile>

#include <functional>

namespace database_kept_check_test {

// The slots of the run's left and right side. Slot 5, which the fixture fills as well, belongs to
// neither.
constexpr int kKeptLeft = 2;
constexpr int kKeptRight = 4;
constexpr int64_t kKeptTime = 131000000000000000LL;

// Both sides get the same size and time. The defaults make the entry that is checked equal to the
// one that was stored, so whatever a case changes is the only difference between them.
void keptCheckEntry(TFileListEntry& e, const QString& Folder = QStringLiteral("/docs"),
                    const QString& Name = QStringLiteral("a.txt"), int64_t Size = 10) {
    SetBothSidesTestEntry(e, Folder, Name, Size, kKeptTime);
}

// One difference between item and record, made on either end: ChangeEntry alters the item just
// before it is checked, ChangeStored the record before the file is closed. A null function leaves
// that end as it is.
struct TKeptCheckCase {
    const char* Name;
    std::function<void(TFileListEntry&)> ChangeEntry;
    std::function<void(tDatabaseRec&)> ChangeStored;
    bool Current;  // the quick check's answer
};

// Splits each test into writing a file and opening it again, so the rows the quick check uses come
// from the file and not from what the writing object still holds.
class KeptCheckTest : public DatabaseTest, public ::testing::WithParamInterface<TKeptCheckCase> {
protected:
    // The records of the entries as a run writes them, with another slot filled as well.
    void MakeFile(const QString& name, const std::vector<TFileListEntry*>& entries,
                  const std::function<void(tDatabaseRec&)>& change = nullptr) {
        auto db = OpenNew(name);
        // The slots must be known before the entries are added, as they say where in the record
        // the left and right side go.
        db->LeftVolIdx = kKeptLeft;
        db->RightVolIdx = kKeptRight;
        for (TFileListEntry* e : entries) {
            const int32_t num = db->AddRecord(*e, false, false, rtAny);
            // A failed ASSERT leaves this helper only; the calling test goes on with the file as
            // far as it was written.
            ASSERT_GT(num, 0);
            tDatabaseRec rec;
            ASSERT_TRUE(db->ReadRecord(num, rec));
            // Data in a slot outside the run must not sway the check. The case's change comes
            // after this, so it has the last word on the record.
            rec.Vols[5].ItemSize = 77;
            rec.Vols[5].ItemFlags = 3;
            if (change) change(rec);
            // Getting the same number back shows that the row was changed in place and no second
            // one was made.
            ASSERT_EQ(db->UpdateRecord(QString(), num, rec, true), num);
        }
        EXPECT_TRUE(db->CloseDatabase(false, false, 46000.0));
    }
    // The file opened as a run opens it: its slots known before the read of every row (rows kept
    // partial) or only after it (rows kept whole).
    std::unique_ptr<tIBOSyncDatabase> OpenAsRun(const QString& name, bool SlotsFirst) {
        auto db = std::make_unique<tIBOSyncDatabase>(nullptr);
        EXPECT_TRUE(db->OpenDatabase(Path(name), false));
        if (SlotsFirst) {
            db->LeftVolIdx = kKeptLeft;
            db->RightVolIdx = kKeptRight;
        }
        // The slots known at this point decide how the rows are kept. Setting them only after the
        // count has been asked for comes too late to make the rows partial, which is how the
        // second variant gets whole ones.
        db->StartCountingEntries();
        EXPECT_GT(db->GetEntryCount(), 0);
        // Needed in both variants, as the checks compare the item with these two slots; for the
        // first it merely repeats the values.
        db->LeftVolIdx = kKeptLeft;
        db->RightVolIdx = kKeptRight;
        return db;
    }
};

}  // namespace database_kept_check_test

using namespace database_kept_check_test;

TEST_P(KeptCheckTest, TheQuickCheckSaysCurrentOnlyWhereTheFullCheckWritesNothing) {
    TFileListEntry stored;
    keptCheckEntry(stored);
    MakeFile(QStringLiteral("k.syncfdb"), {&stored}, GetParam().ChangeStored);
    // Both variants open the same file, so the first pass must leave the stored row as it was. It
    // does, since the full check runs only where it is expected to write nothing.
    for (const bool slotsFirst : {true, false}) {
        auto db = OpenAsRun(QStringLiteral("k.syncfdb"), slotsFirst);
        TFileListEntry e;
        keptCheckEntry(e);
        if (GetParam().ChangeEntry) GetParam().ChangeEntry(e);
        const int64_t before = db->dmIBODatabase->Connection.StatementsRun;
        EXPECT_EQ(db->KeptRecordIsCurrent(e), GetParam().Current) << GetParam().Name << " " << slotsFirst;
        // The quick check must not run a single statement on the engine, whether it answers yes or
        // no.
        EXPECT_EQ(db->dmIBODatabase->Connection.StatementsRun, before);
        // The promise goes one way: a yes must be borne out by the full check. A no only sends the
        // caller on to that check, so it is not followed up here.
        if (GetParam().Current) {
            QString path = e.GetRelativePath(true);
            const int32_t num = db->FindRecord(path, true, false, false);
            ASSERT_GT(num, 0);
            // The last argument is the one that keeps the data of a vanished side; false makes
            // this the stricter form, in which such a side counts as something to write.
            EXPECT_FALSE(db->UpdateRecordAsNeeded(e, num, false)) << GetParam().Name;
        }
        EXPECT_TRUE(db->CloseDatabase(false, false, 46000.0));
    }
}

// Only two cases are current: the unchanged item, and the one whose right name is given explicitly
// but equals its name. Small differences count too, such as a size of 11 against 10 or a time one
// unit later. An item without a row, under another folder or name, gets a plain no. The names
// become parts of the test names, so they must be unique and hold letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeptCheckTest,
    ::testing::Values(
        TKeptCheckCase{"Unchanged", nullptr, nullptr, true},
        TKeptCheckCase{"LeftSize", [](TFileListEntry& e) { e.LeftSize = 11; }, nullptr, false},
        TKeptCheckCase{"RightSize", [](TFileListEntry& e) { e.RightSize = 11; }, nullptr, false},
        TKeptCheckCase{"LeftTime", [](TFileListEntry& e) { e.LeftTime += 1; }, nullptr, false},
        TKeptCheckCase{"RightTime", [](TFileListEntry& e) { e.RightTime += 50000000; }, nullptr, false},
        TKeptCheckCase{"LeftGone", [](TFileListEntry& e) { e.SetLeftExists(false); }, nullptr, false},
        TKeptCheckCase{"RightFolder", [](TFileListEntry& e) { e.SetRightIsFolder(true); }, nullptr, false},
        TKeptCheckCase{"RightNameGivenAsTheName",
                       [](TFileListEntry& e) { e.SetOriginalName(QStringLiteral("a.txt"), false); }, nullptr, true},
        TKeptCheckCase{"RightName", [](TFileListEntry& e) { e.SetOriginalName(QStringLiteral("A.TXT"), false); },
                       nullptr, false},
        TKeptCheckCase{"Sequence", [](TFileListEntry& e) { e.SeqID = 4; }, nullptr, false},
        TKeptCheckCase{"Kind", [](TFileListEntry& e) { e.Kind = 2; }, nullptr, false},
        TKeptCheckCase{"Versioned", [](TFileListEntry& e) { e.Flags2 |= 0x10000; }, nullptr, false},
        TKeptCheckCase{"OtherFolder", [](TFileListEntry& e) { e.SetRelativeFolder(QStringLiteral("/other")); },
                       nullptr, false},
        TKeptCheckCase{"OtherName", [](TFileListEntry& e) { e.SetName(QStringLiteral("b.txt")); }, nullptr, false},
        TKeptCheckCase{"NameNotPlain", [](TFileListEntry& e) { e.SetName(QStringLiteral("\u00e4.txt")); }, nullptr,
                       false},
        TKeptCheckCase{"SplitParts", nullptr, [](tDatabaseRec& r) { r.Vols[kKeptRight].SplitZipParts = 7; }, false},
        TKeptCheckCase{"Alternates", nullptr, [](tDatabaseRec& r) { r.Vols[kKeptRight].ItemFlags |= vfAlternates; },
                       false},
        TKeptCheckCase{"IncorrectFlags", nullptr, [](tDatabaseRec& r) { r.Vols[kKeptLeft].ItemFlags = 0x8001; },
                       false},
        TKeptCheckCase{"StoredOrigName", nullptr, [](tDatabaseRec& r) { r.OrigNames[kKeptRight] = QStringLiteral("x"); },
                       false},
        TKeptCheckCase{"EmptySlot", nullptr, [](tDatabaseRec& r) { r.Vols[kKeptLeft] = tDBFileRec{}; }, false}),
    [](const ::testing::TestParamInfo<TKeptCheckCase>& info) { return std::string(info.param.Name); });

TEST_F(DatabaseTest, TheQuickCheckFindsEachItemInItsOwnFolderAndFollowsARowWritten) {
    // Three items share name and times and differ in folder and size (10, 20, 30), so an answer
    // taken from the wrong folder's row shows up. The empty folder stands for the top level.
    TFileListEntry a, b, top;
    database_kept_check_test::keptCheckEntry(a, QStringLiteral("/a"), QStringLiteral("x.txt"), 10);
    database_kept_check_test::keptCheckEntry(b, QStringLiteral("/b"), QStringLiteral("x.txt"), 20);
    database_kept_check_test::keptCheckEntry(top, QString(), QStringLiteral("x.txt"), 30);
    {
        auto db = OpenNew(QStringLiteral("f.syncfdb"));
        db->LeftVolIdx = database_kept_check_test::kKeptLeft;
        db->RightVolIdx = database_kept_check_test::kKeptRight;
        for (TFileListEntry* e : {&a, &b, &top}) ASSERT_GT(db->AddRecord(*e, false, false, rtAny), 0);
        EXPECT_TRUE(db->CloseDatabase(false, false, 46000.0));
    }
    tIBOSyncDatabase db(nullptr);
    ASSERT_TRUE(db.OpenDatabase(Path(QStringLiteral("f.syncfdb")), false));
    db.LeftVolIdx = database_kept_check_test::kKeptLeft;
    db.RightVolIdx = database_kept_check_test::kKeptRight;
    db.StartCountingEntries();
    // Three files and the rows of their folders /a and /b; the top level has no row of its own.
    EXPECT_EQ(db.GetEntryCount(), 5);
    // The same name in three folders, the folders taken in turn: each answers for its own item.
    const auto sized = [](const TFileListEntry& e, int64_t Size) {
        // A changed copy leaves the three items as they were stored, so they can be asked about
        // again.
        auto c = std::make_unique<TFileListEntry>();
        c->Assign(e);
        c->LeftSize = c->RightSize = Size;
        return c;
    };
    // The second round begins right after a question about the top level, so the step from there
    // back to the first folder is covered as well.
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(db.KeptRecordIsCurrent(a));
        EXPECT_TRUE(db.KeptRecordIsCurrent(b));
        // Size 20 is just what the row in /b holds, and /b was the folder asked last. A check that
        // had stayed there would wrongly say yes.
        EXPECT_FALSE(db.KeptRecordIsCurrent(*sized(a, 20)));
        EXPECT_TRUE(db.KeptRecordIsCurrent(top));
        // The same trap after the top level: size 10 fits the row in /a but not the 20 stored in
        // /b.
        EXPECT_FALSE(db.KeptRecordIsCurrent(*sized(b, 10)));
        EXPECT_FALSE(db.KeptRecordIsCurrent(*sized(top, 10)));
    }
    // A row written is answered for as written; the full check agrees.
    auto changed = sized(a, 11);
    // The stored size goes from 10 to 11 while the rows are already in memory. The kept row has to
    // follow, or the old item would still pass and the new one fail.
    ASSERT_GT(db.AddRecord(*changed, true, false, rtAny), 0);
    EXPECT_TRUE(db.KeptRecordIsCurrent(*changed));
    EXPECT_FALSE(db.KeptRecordIsCurrent(a));
    // The row of the same name in the other folder must not be touched by the write.
    EXPECT_TRUE(db.KeptRecordIsCurrent(b));
    QString path = changed->GetRelativePath(true);
    const int32_t num = db.FindRecord(path, true, false, false);
    ASSERT_GT(num, 0);
    EXPECT_FALSE(db.UpdateRecordAsNeeded(*changed, num, false));
    EXPECT_TRUE(db.CloseDatabase(false, false, 46000.0));
}
