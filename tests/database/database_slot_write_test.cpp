// The state a run writes after an action, for an item whose record the run's read of every row
// kept only in the run's two slots: the row is written in those slots alone, and what is stored
// afterwards is, column for column, what writing the whole record gives.
#include "database_test_support.h"

#include <QFile>

#include <functional>

namespace database_slot_write_test {

constexpr int kSlotWriteLeft = 2;
constexpr int kSlotWriteRight = 4;

void slotWriteEntry(TFileListEntry& e, const QString& Folder) {
    SetBothSidesTestEntry(e, Folder, QStringLiteral("b.txt"), 20, 131000000000000000LL);
}

struct TSlotWriteCase {
    const char* Name;
    const char* Folder;                                 // the item's folder ("" : the top level)
    std::function<void(TFileListEntry&)> AfterAction;   // the entry as the action left it
    std::function<void(tDatabaseRec&)> ChangeStored;    // the record before the run
};

class SlotWriteTest : public DatabaseTest, public ::testing::WithParamInterface<TSlotWriteCase> {
protected:
    // The item's record (and its folder's) with every slot filled; the file is closed.
    int32_t MakeSlotWriteFile(const QString& name) {
        auto db = OpenNew(name);
        db->Clock = [this] { return slotWriteNow; };
        db->LeftVolIdx = kSlotWriteLeft;
        db->RightVolIdx = kSlotWriteRight;
        TFileListEntry e;
        slotWriteEntry(e, QString::fromLatin1(GetParam().Folder));
        const int32_t num = db->AddRecord(e, false, false, rtAny);
        EXPECT_GT(num, 0);
        tDatabaseRec rec;
        EXPECT_TRUE(db->ReadRecord(num, rec));
        for (int n = 1; n <= 5; ++n) {
            tDBFileRec& v = rec.Vols[n];
            if (n != kSlotWriteLeft && n != kSlotWriteRight) {
                v.ItemSize = 3000 + n;
                v.ItemTime = 132000000000000000LL + n;
                v.ItemFlags = 3;
                v.SplitZipParts = 50000u + uint32_t(n);
                rec.OrigNames[n] = QStringLiteral("elsewhere-%1").arg(n);
            }
            v.LastActionTime = 45100.75 + n;
            v.LastAction = uint8_t(n);
            v.SeqID = uint32_t(10 + n);
            v.SeqNum = int16_t(-n);
            v.DependsOn = int16_t(n);
            v.CPKind = int8_t(n);
        }
        rec.OrigNames[kSlotWriteLeft] = QStringLiteral("B-left.txt");
        if (GetParam().ChangeStored) GetParam().ChangeStored(rec);
        EXPECT_EQ(db->UpdateRecord(QString(), num, rec, true), num);
        EXPECT_TRUE(db->CloseDatabase(false, false, slotWriteNow));
        return num;
    }
    // Opens the file as a run does (its slots known before the read of every row, which then keeps
    // the rows partial, or only after it, which keeps them whole), writes the entry's state after
    // its action and reads the record back before closing; the statements the write took.
    int64_t WriteAfterAction(const QString& name, int32_t num, bool SlotsFirst, tDatabaseRec& ReadBack) {
        tIBOSyncDatabase db(nullptr);
        EXPECT_TRUE(db.OpenDatabase(Path(name), false));
        db.Clock = [this] { return slotWriteNow + 1; };
        if (SlotsFirst) {
            db.LeftVolIdx = kSlotWriteLeft;
            db.RightVolIdx = kSlotWriteRight;
        }
        db.StartCountingEntries();
        EXPECT_GE(db.GetEntryCount(), 1);
        db.LeftVolIdx = kSlotWriteLeft;
        db.RightVolIdx = kSlotWriteRight;
        TFileListEntry e;
        slotWriteEntry(e, QString::fromLatin1(GetParam().Folder));
        GetParam().AfterAction(e);
        const int64_t before = db.dmIBODatabase->Connection.StatementsRun;
        EXPECT_EQ(db.AddRecord(e, true, true, rtMain), num);
        const int64_t statements = db.dmIBODatabase->Connection.StatementsRun - before;
        EXPECT_TRUE(db.ReadRecord(num, ReadBack));
        EXPECT_TRUE(db.CloseDatabase(false, false, slotWriteNow));
        return statements;
    }
    TDateTime slotWriteNow = 46100.0;
};

}  // namespace database_slot_write_test

using namespace database_slot_write_test;

TEST_P(SlotWriteTest, TheRunsSlotsAloneAreWrittenAndTheRowIsAsIfWrittenWhole) {
    const QString partial = QStringLiteral("partial.syncfdb"), whole = QStringLiteral("whole.syncfdb");
    const int32_t num = MakeSlotWriteFile(partial);
    ASSERT_TRUE(QFile::copy(Path(partial), Path(whole)));
    tDatabaseRec partialReadBack, wholeReadBack;
    const int64_t partialStatements = WriteAfterAction(partial, num, true, partialReadBack);
    const int64_t wholeStatements = WriteAfterAction(whole, num, false, wholeReadBack);
    const tDatabaseRec fromPartial = StoredRecord(partial, num, slotWriteNow), fromWhole = StoredRecord(whole, num, slotWriteNow);
    ExpectSameDatabaseRecord(fromPartial, fromWhole, GetParam().Name);
    // What the run reads back afterwards is what it stored.
    ExpectSameDatabaseRecord(partialReadBack, fromPartial, GetParam().Name);
    ExpectSameDatabaseRecord(wholeReadBack, fromWhole, GetParam().Name);
    // The slots of the other runs are untouched.
    EXPECT_EQ(fromPartial.Vols[1].SplitZipParts, 50001u) << GetParam().Name;
    EXPECT_EQ(fromPartial.OrigNames[5], QStringLiteral("elsewhere-5")) << GetParam().Name;
    // Below the top level the partial row is written without a read of its folder's whole rows:
    // as few statements as for a row kept whole.
    if (GetParam().Folder[0] != '\0') {
        EXPECT_EQ(partialStatements, wholeStatements) << GetParam().Name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SlotWriteTest,
    ::testing::Values(
        TSlotWriteCase{"CopiedToRight", "/docs",
                       [](TFileListEntry& e) {
                           e.DoneCopyMode = cmLeftToRight;
                           e.LeftSize = e.RightSize = 77;
                           e.LeftTime = e.RightTime = 133000000000000000LL;
                       },
                       nullptr},
        TSlotWriteCase{"CopiedToLeftWithItsOwnName", "/docs",
                       [](TFileListEntry& e) {
                           e.DoneCopyMode = cmRightToLeft;
                           e.SetOriginalName(QStringLiteral("B.TXT"), false);
                           e.SeqID = 7;
                           e.SeqNum = 3;
                           e.DependsOnSeqNum = -2;
                           e.LastPartNum = 40000;
                       },
                       nullptr},
        TSlotWriteCase{"DeletedOnBothSides", "/docs",
                       [](TFileListEntry& e) {
                           e.DoneCopyMode = cmDelete;
                           e.SetLeftExists(false);
                           e.SetRightExists(false);
                       },
                       nullptr},
        TSlotWriteCase{"ChecksumFlagsKept", "/docs/deeper",
                       [](TFileListEntry& e) {
                           e.DoneCopyMode = cmLeftToRight;
                           e.RightSize = 21;
                       },
                       [](tDatabaseRec& r) {
                           r.Vols[kSlotWriteRight].ItemFlags |= vfChecksums;
                           r.Vols[kSlotWriteLeft].ItemFlags |= vfChecksums;
                       }},
        TSlotWriteCase{"TopLevel", "",
                       [](TFileListEntry& e) {
                           e.DoneCopyMode = cmLeftToRight;
                           e.RightTime = 134000000000000000LL;
                       },
                       nullptr}),
    [](const ::testing::TestParamInfo<TSlotWriteCase>& info) { return std::string(info.param.Name); });
