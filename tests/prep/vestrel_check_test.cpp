// The Vestrel check of an entry against what the file-list database recorded for both sides after
// the last run: deletions carried over or copied back, conflicts of both sides, unchanged sides
// giving way, and the absence bit that keeps a deletion known.
#include "database/database_test_support.h"
#include "post_pass_list.h"

#include "filesystem/file_time_compare.h"
#include "profile/deletion_log.h"
#include "profile/logging_options.h"
#include "test_run_log.h"

#include <gtest/gtest.h>

#include <QFile>

#include <functional>

namespace {

struct VestrelCheck : DatabaseTest {
    TTestPrep p;
    tIBOSyncDatabase* db = nullptr;  // owned by p
    QString runLog;

    void SetUp() override {
        DatabaseTest::SetUp();
        p.Database = OpenNew();
        db = static_cast<tIBOSyncDatabase*>(p.Database.get());
        ASSERT_TRUE(db->Open);
        db->LeftVolIdx = 1;
        db->RightVolIdx = 2;
        p.LeftToRight = p.RightToLeft = true;
        p.UseReferenceList = true;
        p.SCAction = scaDelete;
        p.DontDoubleCheckDeletions = true;
        p.ThisLeftPath = QStringLiteral("/l");
        p.ThisRightPath = QStringLiteral("/r");
        runLog = Path("run.log");
        OpenTestRunLog(runLog);
    }
    void TearDown() override {
        CloseTestRunLog(runLog);
        ConfigureDeletionLog(QString());
        LoggingOptions = 0;
        p.Database.reset();
        db = nullptr;
        DatabaseTest::TearDown();
    }

    // The record of a file as the last run left it, on the sides given.
    void record(const QString& name, TSides sides, int64_t size = 100, TFileTime time = kBaseTime) {
        TTestPrep seen;
        seen.ThisLeftPath = p.ThisLeftPath;
        seen.ThisRightPath = p.ThisRightPath;
        TFileListEntry* e = AddFile(seen, "", name, sides, cmNot, size, time);
        ASSERT_GT(db->AddRecord(*e, false, false, rtAny), 0);
    }
    tDBFileRec slot(const QString& path, int32_t vol) {
        tDatabaseRec rec;
        EXPECT_GT(db->ReadRecord(path, rec, false), 0);
        return rec.Vols[vol];
    }
    // A stored entry of this run, decided as the merge walk leaves it.
    TFileListEntry* entry(const QString& name, TSides sides, TCopyMode mode, int64_t size = 100,
                          TFileTime time = kBaseTime) {
        p.DisposeOfFileList();
        p.FileList = std::make_unique<TFileList>();
        return AddFile(p, "", name, sides, mode, size, time);
    }
    QString log() {
        const QString text = QString::fromUtf8(CloseTestRunLog(runLog));
        OpenTestRunLog(runLog);
        return text;
    }
};

TEST_F(VestrelCheck, AFileGoneOnTheRightIsDeletedOnTheLeftAndTheAbsenceIsRecorded) {
    record("a.txt", onBoth);
    const QString deletions = Path("deletions.log");
    ConfigureDeletionLog(deletions);
    TFileListEntry* e = entry("a.txt", onLeft, cmLeftToRight);
    p.ProcessDatabaseConflicts(*e, true);
    EXPECT_EQ(e->CopyMode, cmDelete);
    EXPECT_EQ(e->FirstCopyMode, cmDelete);
    EXPECT_TRUE(e->GetRightExistChanged());
    EXPECT_FALSE(e->GetLeftExistChanged());
    EXPECT_EQ(slot("/a.txt", 2).ItemFlags & vfAbsenceRecorded, vfAbsenceRecorded);
    EXPECT_EQ(slot("/a.txt", 1).ItemFlags & vfAbsenceRecorded, 0u);
    EXPECT_TRUE(ReadTestFile(deletions).contains(
        "Vestrel,/a.txt,should be deleted on,/l,because it does not exist on,/r"));

    // The same without the permission to delete here: the mode the walk set stays.
    e = entry("a.txt", onLeft, cmLeftToRight);
    p.ProcessDatabaseConflicts(*e, false);
    EXPECT_EQ(e->CopyMode, cmLeftToRight);
}

TEST_F(VestrelCheck, AFileChangedOnTheSideThatStillHasItIsCopiedBack) {
    record("a.txt", onBoth);
    TFileListEntry* e = entry("a.txt", onLeft, cmLeftToRight, 100, kBaseTime + 60 * kSecond);
    p.ProcessDatabaseConflicts(*e, true);
    EXPECT_EQ(e->CopyMode, cmLeftToRight);
    EXPECT_TRUE(e->GetLeftModified());

    record("b.txt", onBoth);
    e = entry("b.txt", onRight, cmRightToLeft, 101);
    p.ProcessDatabaseConflicts(*e, true);
    EXPECT_EQ(e->CopyMode, cmRightToLeft);
    EXPECT_EQ(slot("/b.txt", 1).ItemFlags & vfAbsenceRecorded, vfAbsenceRecorded);
}

TEST_F(VestrelCheck, TheDoNothingActionKeepsTheFileCountsItAndStaysSoNextTime) {
    LoggingOptions = logVestrelDetails;
    p.SCAction = scaNothing;
    record("a.txt", onBoth);
    TFileListEntry* e = entry("a.txt", onLeft, cmLeftToRight);
    p.ProcessDatabaseConflicts(*e, true);
    EXPECT_EQ(e->CopyMode, cmNot);
    EXPECT_TRUE(log().contains(" Flagging deletion for right side in database"));
    EXPECT_EQ(e->Flags & SCANothingCounted, SCANothingCounted);
    EXPECT_EQ(p.RightSCANothingFiles, 1);
    EXPECT_EQ(p.LeftSCANothingFiles, 0);
    // The copy phase brings the record up to date for the unchanged entry.
    tDatabaseRec rec;
    const int32_t num = db->ReadRecord(QStringLiteral("/a.txt"), rec, false);
    db->UpdateRecordAsNeeded(*e, num, false);
    EXPECT_EQ(slot("/a.txt", 2).ItemFlags & (vfExists | vfAbsenceRecorded), vfAbsenceRecorded);

    // The next run, the right still without the file: the same decision; the absence is
    // recorded already.
    e = entry("a.txt", onLeft, cmLeftToRight);
    p.ProcessDatabaseConflicts(*e, true);
    EXPECT_EQ(e->CopyMode, cmNot);
    EXPECT_TRUE(e->GetRightExistChanged());
    EXPECT_EQ(p.RightSCANothingFiles, 2);
    const QString second = log();
    EXPECT_TRUE(second.contains(" -> desired action: nothing (A).")) << second.toStdString();
    EXPECT_FALSE(second.contains("Flagging deletion")) << second.toStdString();

    // With the override the file is left to the walk's mode.
    p.OverrideLeftSCANothing = true;
    e = entry("a.txt", onLeft, cmLeftToRight);
    p.ProcessDatabaseConflicts(*e, true);
    EXPECT_EQ(e->CopyMode, cmLeftToRight);
}

TEST_F(VestrelCheck, AnItemOlderThanADeletionRecordedOnItsOwnSideIsNoDeletion) {
    record("a.txt", onBoth);
    tDatabaseRec rec;
    const int32_t num = db->ReadRecord(QStringLiteral("/a.txt"), rec, false);
    rec.Vols[1].LastAction = cmDelete;
    rec.Vols[1].LastActionTime = FileTimeToLocalDateTime(kBaseTime) + 1.0;
    ASSERT_GT(db->UpdateRecord(QString(), num, rec, true), 0);
    TFileListEntry* e = entry("a.txt", onLeft, cmLeftToRight);
    p.ProcessDatabaseConflicts(*e, true);
    EXPECT_EQ(e->CopyMode, cmLeftToRight);
    EXPECT_EQ(e->FirstCopyMode, cmLeftToRight);
}

TEST_F(VestrelCheck, AFileChangedOnBothSidesIsAConflictOrGoesToTheUnchangedSide) {
    p.DetectDateConflicts = true;
    p.DCAction = dcaNothing;
    record("c.txt", onBoth);
    TFileListEntry* e = entry("c.txt", onBoth, cmLeftToRight);
    e->LeftSize = 150;
    e->RightSize = 160;
    e->RightTime = kBaseTime + 120 * kSecond;
    p.ProcessDatabaseConflicts(*e, true);
    EXPECT_EQ(e->CopyMode, cmConflict);
    EXPECT_EQ(p.LeftConflictingFileCount, 1);
    EXPECT_EQ(p.RightConflictingFileCount, 1);
    EXPECT_TRUE(log().contains("CONFLICT (Vestrel): /c.txt"));
    const QString reason = e->GetConflictReason();
    EXPECT_TRUE(reason.startsWith(QStringLiteral(
        "File changed on both sides since last synchronization:\r\n\r\nOriginally L: ")))
        << reason.toStdString();
    EXPECT_TRUE(reason.contains(QStringLiteral(", Size 100 / R: ")));
    EXPECT_TRUE(reason.contains(QStringLiteral("Now L: ")));
    EXPECT_TRUE(reason.endsWith(QStringLiteral("Please set the desired copying direction manually with F8 or F9.")));

    // The prompt collects the conflict for the question.
    p.DCAction = dcaPrompt;
    e = entry("c.txt", onBoth, cmLeftToRight, 150);
    e->RightSize = 160;
    p.ProcessDatabaseConflicts(*e, true);
    ASSERT_TRUE(p.ConflictList);
    EXPECT_EQ(*p.ConflictList, QStringList{"/c.txt"});

    // Only the right changed, and the left is watched for changes: the right wins.
    p.DCAction = dcaNothing;
    p.DetectUnchangedLeft = true;
    e = entry("c.txt", onBoth, cmLeftToRight);
    e->RightSize = 160;
    p.ProcessDatabaseConflicts(*e, true);
    EXPECT_EQ(e->CopyMode, cmRightToLeft);
    EXPECT_FALSE(e->GetLeftModified());
    EXPECT_TRUE(e->GetRightModified());
    // Nothing changed on either side: nothing to do.
    e = entry("c.txt", onBoth, cmLeftToRight);
    p.ProcessDatabaseConflicts(*e, true);
    EXPECT_EQ(e->CopyMode, cmNot);
}

TEST_F(VestrelCheck, TheConflictActionChoosesTheMode) {
    p.DetectDateConflicts = true;
    record("c.txt", onBoth);
    struct Case {
        TDCActions action;
        bool l2r, r2l;
        TCopyMode expected;
    };
    const Case cases[] = {
        {dcaCopySource2Dest, true, true, cmLeftToRight},  {dcaCopyDest2Source, true, true, cmRightToLeft},
        {dcaRenameOneSource, true, true, cmRenameLeftCopyBoth}, {dcaRenameOneSource, true, false, cmLeftToRightAfterRename},
        {dcaRenameOneSource, false, true, cmRightToLeftAfterRename}, {dcaTakeNewest, true, true, cmLeftToRight},
    };
    for (const Case& c : cases) {
        p.DCAction = c.action;
        p.LeftToRight = c.l2r;
        p.RightToLeft = c.r2l;
        TFileListEntry* e = entry("c.txt", onBoth, cmLeftToRight, 150);
        e->RightSize = 160;
        p.ProcessDatabaseConflicts(*e, true);
        EXPECT_EQ(e->CopyMode, c.expected) << int(c.action) << c.l2r << c.r2l;
    }
    // The same two files after all: nothing changes.
    p.DCAction = dcaNothing;
    p.LeftToRight = p.RightToLeft = true;
    TFileListEntry* e = entry("c.txt", onBoth, cmLeftToRight, 150, kBaseTime + 5 * kSecond);
    e->RightSize = 150;
    e->RightTime = kBaseTime + 5 * kSecond;
    p.ProcessDatabaseConflicts(*e, true);
    EXPECT_EQ(e->CopyMode, cmLeftToRight);
}

TEST_F(VestrelCheck, ARecordInAnotherSpellingIsNoRecordAndNoReasonToDelete) {
    record("a.txt", onBoth);
    TFileListEntry* e = entry("A.txt", onLeft, cmLeftToRight);
    p.ProcessDatabaseConflicts(*e, true);
    EXPECT_EQ(p.EntriesMissingFromDatabase, 1);
    EXPECT_EQ(e->CopyMode, cmLeftToRight);
    EXPECT_EQ(slot("/a.txt", 2).ItemFlags & vfAbsenceRecorded, 0u);
}

TEST_F(VestrelCheck, NewItemsFoldersEncodedNamesAndTotallyNewSidesAreLeftAsTheyAre) {
    LoggingOptions = logVestrelDetails;
    p.BothNewConflict = true;
    p.BothNewConflictCheckArchiveFlagAndTimestamp = false;
    p.DCAction = dcaNothing;
    // New on both sides with equal size and time: nothing changes.
    TFileListEntry* e = entry("new.txt", onBoth, cmNot);
    e->CopyMode = cmUndetermined;
    p.ProcessDatabaseConflicts(*e, true);
    EXPECT_EQ(e->CopyMode, cmUndetermined);
    EXPECT_TRUE(log().contains("File /new.txt NOT FOUND IN VESTREL DATABASE."));
    // New on both sides and different: a conflict.
    e = entry("new.txt", onBoth, cmLeftToRight, 100, kBaseTime + 90 * kSecond);
    e->RightTime = kBaseTime;
    p.ProcessDatabaseConflicts(*e, true);
    EXPECT_EQ(e->CopyMode, cmConflict);
    EXPECT_TRUE(e->GetConflictReason().contains(
        QStringLiteral("The file is new on both sides but has a different size and/or timestamp.")));

    // A folder present on both sides.
    record("d", onBoth);
    p.DisposeOfFileList();
    p.FileList = std::make_unique<TFileList>();
    e = AddFolder(p, "", "d", onBoth, cmAttributes);
    p.ProcessDatabaseConflicts(*e, true);
    EXPECT_EQ(e->CopyMode, cmAttributes);

    // An encoded right name is not checked.
    record("x.txt", onBoth);
    e = entry("x.txt", onLeft, cmLeftToRight);
    e->Flags2 |= EncIncomplete;
    p.ProcessDatabaseConflicts(*e, true);
    EXPECT_EQ(e->CopyMode, cmLeftToRight);
    // A side that is totally new deletes nothing.
    p.RightIsTotallyNew = true;
    e = entry("x.txt", onLeft, cmLeftToRight);
    p.ProcessDatabaseConflicts(*e, true);
    EXPECT_EQ(e->CopyMode, cmLeftToRight);
}

}  // namespace

namespace {

struct TVestrelLookUpCase {
    const char* Name;
    bool Folder;
    TSides Sides;
    TCopyMode Mode;
    bool LooksUp;
};

int64_t vestrelLookUpStatements(tIBOSyncDatabase& db) { return db.dmIBODatabase->Connection.StatementsRun; }

}  // namespace

// An item with nothing to do needs no record, so the comparison of an unchanged tree never waits
// for the database; an item with something to do is looked up.
TEST_F(VestrelCheck, OnlyItemsWithSomethingToDoAreLookedUp) {
    const TVestrelLookUpCase cases[] = {
        {"unchanged file", false, onBoth, cmNot, false},
        {"folder on both sides", true, onBoth, cmLeftToRight, false},
        {"unchanged folder", true, onBoth, cmNot, false},
        {"file to copy", false, onBoth, cmLeftToRight, true},
        {"file on one side", false, onLeft, cmLeftToRight, true},
        {"folder on one side", true, onLeft, cmLeftToRight, true},
    };
    record("a.txt", onBoth);
    int folders = 0;
    for (const TVestrelLookUpCase& c : cases) {
        p.DisposeOfFileList();
        p.FileList = std::make_unique<TFileList>();
        // Each in a folder of its own: a look-up there always asks the engine.
        const QString folder = QStringLiteral("d%1").arg(++folders);
        TFileListEntry* e = c.Folder ? AddFolder(p, folder, QStringLiteral("a.txt"), c.Sides, c.Mode)
                                     : AddFile(p, folder, QStringLiteral("a.txt"), c.Sides, c.Mode, 100, kBaseTime);
        const int64_t before = vestrelLookUpStatements(*db);
        const TCopyMode mode = e->CopyMode;
        p.ProcessDatabaseConflicts(*e, true);
        EXPECT_EQ(vestrelLookUpStatements(*db) > before, c.LooksUp) << c.Name;
        if (!c.LooksUp) {
            EXPECT_EQ(e->CopyMode, mode) << c.Name;
        }
    }
}

// The check of an item whose record the run's read of every row kept only as far as the check
// needs it (the run's two slots): the same decisions as from the whole record, no row read from the
// engine unless a deletion asks for the last actions, and the record the copy phase writes
// afterwards is, field for field, the one written from the whole record.
namespace vestrel_partial_rows {

constexpr TDateTime kPartialRunNow = 46200.25;

struct TPartialCheckCase {
    const char* Name;
    TSides Sides;                                     // where the item is now
    TCopyMode WalkMode;                               // the merge walk's decision
    std::function<void(TFileListEntry&)> Now;         // the item as listed, besides its sides
    std::function<void(tDatabaseRec&)> ChangeStored;  // the record the last run left, changed
    bool ReadsRows;                                   // the check asks the engine for the row
    TCopyMode Expected;
};

struct TPartialCheckOutcome {
    TCopyMode Mode = cmNot, FirstMode = cmNot;
    bool LeftModified = false, RightModified = false, LeftExistChanged = false, RightExistChanged = false;
    int64_t Conflicts = 0, Statements = 0, WriteStatements = 0;
    tDatabaseRec Stored;
};

class VestrelPartialRows : public DatabaseTest, public ::testing::WithParamInterface<TPartialCheckCase> {
protected:
    // The record of docs/a.txt as the last run left it on slots 2 and 4, with every other slot of
    // other runs filled and last actions on the run's slots; the file is closed.
    int32_t makePartialCheckFile(const QString& name) {
        auto db = OpenNew(name);
        db->Clock = [] { return kPartialRunNow - 1; };
        db->LeftVolIdx = 2;
        db->RightVolIdx = 4;
        TFileListEntry e;
        SetBothSidesTestEntry(e, QStringLiteral("/docs"), QStringLiteral("a.txt"), 100, kBaseTime);
        const int32_t num = db->AddRecord(e, false, false, rtAny);
        EXPECT_GT(num, 0);
        tDatabaseRec rec;
        EXPECT_TRUE(db->ReadRecord(num, rec));
        for (int n : {1, 3, 5}) {
            rec.Vols[n].ItemSize = 7000 + n;
            rec.Vols[n].ItemFlags = 3;
            rec.Vols[n].LastAction = uint8_t(n);
            rec.Vols[n].LastActionTime = 45000.5 + n;
            rec.OrigNames[n] = QStringLiteral("other-%1").arg(n);
        }
        for (int n : {2, 4}) {
            rec.Vols[n].LastAction = cmLeftToRight;
            rec.Vols[n].LastActionTime = 45500.5 + n;
        }
        if (GetParam().ChangeStored) GetParam().ChangeStored(rec);
        EXPECT_EQ(db->UpdateRecord(QString(), num, rec, true), num);
        EXPECT_TRUE(db->CloseDatabase(false, false, kPartialRunNow - 1));
        return num;
    }
    // Opens the file as a run does (its slots known before the read of every row, which then keeps
    // the rows partial, or only after it, which keeps them whole), checks the item, and writes its
    // state after the action the check decided, as the copy phase does.
    TPartialCheckOutcome checkAndWrite(const QString& name, int32_t num, bool SlotsFirst) {
        const TPartialCheckCase& c = GetParam();
        TTestPrep p;
        p.LeftToRight = p.RightToLeft = true;
        p.UseReferenceList = true;
        p.SCAction = scaDelete;
        p.DontDoubleCheckDeletions = true;
        p.DetectDateConflicts = true;
        p.DCAction = dcaNothing;
        p.ThisLeftPath = QStringLiteral("/l");
        p.ThisRightPath = QStringLiteral("/r");
        auto owned = std::make_unique<tIBOSyncDatabase>(nullptr);
        tIBOSyncDatabase& db = *owned;
        EXPECT_TRUE(db.OpenDatabase(Path(name), false));
        db.Clock = [] { return kPartialRunNow; };
        if (SlotsFirst) {
            db.LeftVolIdx = 2;
            db.RightVolIdx = 4;
        }
        db.StartCountingEntries();
        EXPECT_GE(db.GetEntryCount(), 1);
        db.LeftVolIdx = 2;
        db.RightVolIdx = 4;
        p.Database = std::move(owned);
        p.FileList = std::make_unique<TFileList>();
        TFileListEntry* e = AddFile(p, QStringLiteral("docs"), QStringLiteral("a.txt"), c.Sides, c.WalkMode);
        if (c.Now) c.Now(*e);

        TPartialCheckOutcome out;
        const int64_t before = db.dmIBODatabase->Connection.StatementsRun;
        p.ProcessDatabaseConflicts(*e, true);
        out.Statements = db.dmIBODatabase->Connection.StatementsRun - before;
        out.Mode = e->CopyMode;
        out.FirstMode = e->FirstCopyMode;
        out.LeftModified = e->GetLeftModified();
        out.RightModified = e->GetRightModified();
        out.LeftExistChanged = e->GetLeftExistChanged();
        out.RightExistChanged = e->GetRightExistChanged();
        out.Conflicts = p.LeftConflictingFileCount;

        // The copy phase: a copy leaves both sides as its source; a deletion leaves neither.
        e->DoneCopyMode = e->CopyMode;
        if (e->CopyMode == cmLeftToRight) {
            e->RightSize = e->LeftSize;
            e->RightTime = e->LeftTime;
            e->SetRightExists(true);
        } else if (e->CopyMode == cmRightToLeft) {
            e->LeftSize = e->RightSize;
            e->LeftTime = e->RightTime;
            e->SetLeftExists(true);
        } else if (e->CopyMode == cmDelete) {
            e->SetLeftExists(false);
            e->SetRightExists(false);
        }
        if (e->CopyMode != cmNot && e->CopyMode != cmConflict) {
            const int64_t beforeWrite = db.dmIBODatabase->Connection.StatementsRun;
            EXPECT_EQ(db.AddRecord(*e, true, true, rtMain), num) << c.Name;
            out.WriteStatements = db.dmIBODatabase->Connection.StatementsRun - beforeWrite;
        }
        EXPECT_TRUE(db.CloseDatabase(false, false, kPartialRunNow));
        p.DisposeOfFileList();
        out.Stored = StoredRecord(name, num, kPartialRunNow);
        return out;
    }
};

}  // namespace vestrel_partial_rows

using namespace vestrel_partial_rows;

TEST_P(VestrelPartialRows, ThePartialRowDecidesAndIsWrittenAsTheWholeOne) {
    const TPartialCheckCase& c = GetParam();
    const QString partial = QStringLiteral("partial.syncfdb"), whole = QStringLiteral("whole.syncfdb");
    const int32_t num = makePartialCheckFile(partial);
    ASSERT_TRUE(QFile::copy(Path(partial), Path(whole)));
    const TPartialCheckOutcome fromPartial = checkAndWrite(partial, num, true);
    const TPartialCheckOutcome fromWhole = checkAndWrite(whole, num, false);
    EXPECT_EQ(fromPartial.Mode, c.Expected) << c.Name;
    EXPECT_EQ(fromWhole.Mode, c.Expected) << c.Name;
    EXPECT_EQ(fromPartial.FirstMode, fromWhole.FirstMode) << c.Name;
    EXPECT_EQ(fromPartial.LeftModified, fromWhole.LeftModified) << c.Name;
    EXPECT_EQ(fromPartial.RightModified, fromWhole.RightModified) << c.Name;
    EXPECT_EQ(fromPartial.LeftExistChanged, fromWhole.LeftExistChanged) << c.Name;
    EXPECT_EQ(fromPartial.RightExistChanged, fromWhole.RightExistChanged) << c.Name;
    EXPECT_EQ(fromPartial.Conflicts, fromWhole.Conflicts) << c.Name;
    ExpectSameDatabaseRecord(fromPartial.Stored, fromWhole.Stored, c.Name);
    // The slots of the other runs are untouched.
    EXPECT_EQ(fromPartial.Stored.OrigNames[3], QStringLiteral("other-3")) << c.Name;
    EXPECT_EQ(fromPartial.Stored.Vols[5].LastAction, 5) << c.Name;
    // The kept whole rows answer from memory; the partial ones as well, unless the last actions
    // are needed.
    if (!c.ReadsRows) {
        EXPECT_EQ(fromWhole.Statements, 0) << c.Name;
        EXPECT_EQ(fromPartial.Statements, 0) << c.Name;
        // Nor does the write after the action read the row's other slots first.
        EXPECT_EQ(fromPartial.WriteStatements, fromWhole.WriteStatements) << c.Name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VestrelPartialRows,
    ::testing::Values(
        TPartialCheckCase{"ChangedOnTheLeft", onBoth, cmLeftToRight,
                          [](TFileListEntry& e) {
                              e.LeftSize = 150;
                              e.LeftTime = kBaseTime + 60 * kSecond;
                          },
                          nullptr, false, cmLeftToRight},
        TPartialCheckCase{"ChangedOnTheRightWhileTheWalkSaidLeft", onBoth, cmLeftToRight,
                          [](TFileListEntry& e) { e.RightSize = 160; }, nullptr, false, cmLeftToRight},
        TPartialCheckCase{"ChangedOnBothSides", onBoth, cmLeftToRight,
                          [](TFileListEntry& e) {
                              e.LeftSize = 150;
                              e.RightSize = 160;
                              e.RightTime = kBaseTime + 120 * kSecond;
                          },
                          nullptr, false, cmConflict},
        TPartialCheckCase{"GoneOnTheRight", onLeft, cmLeftToRight, nullptr, nullptr, true, cmDelete},
        TPartialCheckCase{"GoneOnTheRightAndChangedOnTheLeft", onLeft, cmLeftToRight,
                          [](TFileListEntry& e) { e.LeftSize = 170; }, nullptr, true, cmLeftToRight},
        TPartialCheckCase{"BackAfterItsOwnSideDeletedIt", onLeft, cmLeftToRight, nullptr,
                          [](tDatabaseRec& r) {
                              r.Vols[2].LastAction = cmDelete;
                              r.Vols[2].LastActionTime = FileTimeToLocalDateTime(kBaseTime) + 1.0;
                          },
                          true, cmLeftToRight},
        TPartialCheckCase{"EmptyAndTimelessRecordOnTheLeft", onBoth, cmLeftToRight, nullptr,
                          [](tDatabaseRec& r) {
                              r.Vols[2].ItemSize = 0;
                              r.Vols[2].ItemTime = 5;
                          },
                          false, cmLeftToRight}),
    [](const ::testing::TestParamInfo<TPartialCheckCase>& info) { return std::string(info.param.Name); });
