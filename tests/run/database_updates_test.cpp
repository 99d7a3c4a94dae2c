// The file-list database during the copy phase: entries without an action checked against their
// records, the state after each action written, moves and renames carried to the new path, failed
// copies forgotten, and the database closed at the end.
#include "database/database_test_support.h"
#include "engine_test_host.h"

#include "foundation/process_end.h"
#include "profile/app_state.h"
#include "profile/logging_options.h"

#include <cstdlib>

namespace {

// A run whose slice-checksum step only counts its calls.
class TChecksumRun : public TEngineRun {
public:
    using TEngineRun::TEngineRun;
    QStringList Checksums;
    void CalcAndStoreSliceChecksums(TPartialUpdateLogic&, TFileListEntry& Rec, int32_t, const QString& Path, bool,
                                    bool BothSides, bool ForRight) override {
        Checksums << Path + (ForRight ? QStringLiteral(" right") : QStringLiteral(" left")) +
                         (BothSides ? QStringLiteral(" both") : QString());
    }
};

class DatabaseUpdates : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        UseTestFirebirdLockFolder();
        run.reset();
        auto r = std::make_unique<TChecksumRun>();
        r->StoredLeftPath = r->RealLeftPath = r->ThisLeftPath = leftPath();
        r->StoredRightPath = r->RealRightPath = r->ThisRightPath = rightPath();
        r->LeftToRight = true;
        r->RunningUnattended = true;
        r->FileList = std::make_unique<TFileList>();
        r->SR = std::make_unique<tSyncResults>();
        r->CopyPhase = std::make_unique<TCopyPhaseContext>();
        r->GlobalFileCopierOwner = std::make_unique<TFileCopyClass>(r.get());
        r->GlobalFileCopier = r->GlobalFileCopierOwner.get();
        auto database = std::make_unique<tIBOSyncDatabase>(r.get());
        ASSERT_TRUE(database->OpenDatabase(dir_.filePath(QStringLiteral("p.syncfdb")), false));
        database->LeftVolIdx = 1;
        database->RightVolIdx = 2;
        database->Clock = [this] { return now; };
        db = database.get();
        r->Database = std::move(database);
        checksums = r.get();
        run = std::move(r);
    }
    void TearDown() override {
        LoggingOptions = 0;
        AppState().Reset();
        run.reset();
        EngineFixture::TearDown();
    }
    tDBFileRec slot(const QString& path, int32_t vol) {
        tDatabaseRec rec;
        EXPECT_GT(db->ReadRecord(path, rec, false), 0) << path.toStdString();
        return rec.Vols[vol];
    }
    bool hasRecord(const QString& path) {
        QString p = path;
        return db->FindRecord(p, true, false, false) > 0;
    }
    int32_t store(TFileListEntry* e) {
        const int32_t num = db->AddRecord(*e, false, false, rtAny);
        EXPECT_GT(num, 0);
        return num;
    }

    tIBOSyncDatabase* db = nullptr;  // owned by the run
    TChecksumRun* checksums = nullptr;
    TDateTime now = 45000.25;
};

TEST_F(DatabaseUpdates, AnEntryWithoutActionIsAddedOrBroughtUpToDate) {
    LoggingOptions = logVestrelDetails;
    TFileListEntry* e = file("", "a.txt", onBoth, cmNot, 100);
    run->CheckDatabaseEntry(e);
    EXPECT_TRUE(logText().contains("Adding to DB: /a.txt"));
    EXPECT_EQ(run->CopyPhase->DbEntriesAdded, 1);
    EXPECT_EQ(run->CopyPhase->DbEntriesChecked, 1);
    EXPECT_EQ(slot("/a.txt", 2).ItemSize, 100);

    e->RightSize = e->LeftSize = 120;
    run->CheckDatabaseEntry(e);
    EXPECT_EQ(slot("/a.txt", 2).ItemSize, 120);
    EXPECT_EQ(run->CopyPhase->DbEntriesAdded, 1);

    // An entry first decided as a deletion and then left alone keeps its record untouched.
    e->RightSize = e->LeftSize = 130;
    e->FirstCopyMode = cmDelete;
    run->CheckDatabaseEntry(e);
    EXPECT_EQ(slot("/a.txt", 2).ItemSize, 120);
}

TEST_F(DatabaseUpdates, SliceChecksumsOnlyForLargeEnoughFilesOutsideTheExcludedMasks) {
    run->PartialFileUpdating = true;
    AppState().MinPartialSize = 0;
    TFileListEntry* small = file("", "small.bin", onBoth, cmNot, 65535);
    TFileListEntry* large = file("/d", "large.bin", onBoth, cmNot, 65536);
    TFileListEntry* text = file("", "large.txt", onBoth, cmNot, 70000);
    AppState().SetNotForPartialMasks(QStringLiteral("*.txt"));
    for (TFileListEntry* e : {small, large, text}) run->CheckDatabaseEntry(e);
    ASSERT_EQ(checksums->Checksums, QStringList{"/d/large.bin right"});
    run->CheckDatabaseEntry(large);
    EXPECT_EQ(checksums->Checksums.size(), 2);
    // A two-way run keeps the digests for the left volume as well.
    run->RightToLeft = true;
    run->CheckDatabaseEntry(large);
    EXPECT_EQ(checksums->Checksums.last(), QStringLiteral("/d/large.bin right both"));
    run->RightToLeft = false;
    // The program's own minimum counts too.
    AppState().MinPartialSize = 100000;
    checksums->Checksums.clear();
    run->CheckDatabaseEntry(large);
    EXPECT_TRUE(checksums->Checksums.isEmpty());
}

TEST_F(DatabaseUpdates, AFailedCopyThatTouchedItsDestinationForgetsTheRecord) {
    struct Case {
        TCopyMode mode;
        bool deleted;
    };
    const Case cases[] = {{cmRightToLeftAfterRename, true}, {cmLeftToRight, true}, {cmRenameRightCopyBoth, true},
                          {cmDelete, false}, {cmNot, false}};
    for (const Case& c : cases) {
        TFileListEntry* e = file("", "f.txt", onBoth, c.mode);
        store(e);
        run->DeleteDatabaseEntry(*e);
        EXPECT_EQ(hasRecord("/f.txt"), !c.deleted) << int(c.mode);
        QString path = QStringLiteral("/f.txt");
        if (const int32_t num = db->FindRecord(path, true, false, false); num > 0) db->DeleteRecord(num);
    }

    // Through the follow-up of a copy that failed after writing part of its destination.
    TFileListEntry* e = file("", "g.txt", onBoth, cmRightToLeftAfterRename);
    store(e);
    TFileCopyClass copier(run.get());
    copier.DestinationAffected = true;
    run->PerformStuffAfterCopying(&copier, false, e, 5);
    EXPECT_FALSE(hasRecord("/g.txt"));
}

// Only a copy that replaced its destination changes the record: one the copier abandoned, or one
// the file system refused before the destination's name was touched, keeps the record of the last
// synchronization; a failure that touched the destination's name drops it.
TEST_F(DatabaseUpdates, OnlyACopyThatReplacedItsDestinationChangesTheRecord) {
    struct Case {
        const char* Name;
        int64_t Code;
        bool Abandoned, Affected;
        bool Kept;
        int64_t RecordedSize;
    };
    const Case cases[] = {{"made.txt", 0, false, true, true, 200},     {"abandoned.txt", 0, true, false, true, 100},
                          {"refused.txt", 5, false, false, true, 100}, {"locked.txt", 32, false, false, true, 100},
                          {"touched.txt", 5, false, true, false, 0}};
    for (const Case& c : cases) {
        TFileListEntry* e = file("", c.Name, onBoth, cmLeftToRight, 100);
        store(e);
        // The left file changed since the last synchronization.
        e->LeftSize = 200;
        TFileCopyClass copier(run.get());
        copier.TheCopyMode = cmLeftToRight;
        copier.WeAreCopyingL2R = true;
        copier.DontCopy = c.Abandoned;
        copier.DestinationAffected = c.Affected;
        run->PerformStuffAfterCopying(&copier, false, e, c.Code);
        const QString path = QStringLiteral("/") + QString::fromLatin1(c.Name);
        ASSERT_EQ(hasRecord(path), c.Kept) << c.Name;
        if (c.Kept) {
            EXPECT_EQ(slot(path, 2).ItemSize, c.RecordedSize) << c.Name;
        }
    }
}

TEST_F(DatabaseUpdates, TheStateAfterACopyOrADeletionIsWritten) {
    LoggingOptions = logVestrelDetails;
    TFileListEntry* e = file("", "c.txt", onLeft, cmLeftToRight, 300, kBaseTime + 7 * kSecond);
    e->DoneCopyMode = cmLeftToRight;
    TFileCopyClass copier(run.get());
    copier.TheActualFileNameAtDest = rightPath() + QStringLiteral("/c.txt");
    run->UpdateEntryAfterCopying(*e, &copier);
    EXPECT_TRUE(logText().contains("Updating in DB after action: /c.txt (cmLeftToRight),  LTime: "));
    tDBFileRec right = slot("/c.txt", 2);
    EXPECT_EQ(right.ItemSize, 300);
    EXPECT_EQ(right.ItemTime, kBaseTime + 7 * kSecond);
    EXPECT_EQ(right.ItemFlags & vfExists, vfExists);
    EXPECT_EQ(right.LastAction, cmLeftToRight);
    EXPECT_TRUE(e->GetRightExists());

    // Moving files: the source is gone after the copy.
    run->MoveFilesMode = mmMoveNormal;
    TFileListEntry* m = file("", "m.txt", onLeft, cmLeftToRight);
    m->DoneCopyMode = cmLeftToRight;
    run->UpdateEntryAfterCopying(*m, &copier);
    EXPECT_EQ(slot("/m.txt", 1).ItemFlags & vfExists, 0u);
    EXPECT_EQ(slot("/m.txt", 2).ItemFlags & vfExists, vfExists);
    run->MoveFilesMode = mmCopy;

    // A deletion leaves the item on neither side; the clean-up of an old version writes nothing.
    e->DoneCopyMode = cmDelete;
    run->UpdateEntryAfterCopying(*e, nullptr);
    EXPECT_EQ(slot("/c.txt", 1).ItemFlags & vfExists, 0u);
    EXPECT_EQ(slot("/c.txt", 2).ItemFlags & vfExists, 0u);
    TFileListEntry* old = file("", "o.txt", onBoth, cmDelete);
    old->DoneCopyMode = cmDelete;
    old->SetActionFlags(afOldVersionCleanup);
    run->UpdateEntryAfterCopying(*old, nullptr);
    EXPECT_FALSE(hasRecord("/o.txt"));

    // Without a copier nothing is known about the copy.
    TFileListEntry* lost = file("", "n.txt", onLeft, cmLeftToRight);
    lost->DoneCopyMode = cmLeftToRight;
    OpenTestRunLog(dir_.filePath(QStringLiteral("run.log")));
    run->UpdateEntryAfterCopying(*lost, nullptr);
    EXPECT_TRUE(logText().contains("UpdateEntryAfterCopying cmLeftToRight, no Cop for /n.txt"));
    EXPECT_FALSE(hasRecord("/n.txt"));
}

TEST_F(DatabaseUpdates, ARenameLeavesTheOldRecordBehindAndAddsTheNewOne) {
    TFileListEntry* a = file("", "a.txt", onBoth, cmRename, 500, kBaseTime + 3 * kSecond);
    const int32_t oldNum = store(a);
    db->dmIBODatabase->Connection.ExecuteImmediate("INSERT INTO ALTERNATES (ID, VOLIDX, ALTNUM, KIND, PATHNAME) VALUES (" +
                                                   QByteArray::number(oldNum) + ", 2, 1, 6, 'a.$1$.txt')");
    a->SetConflictReason(QStringLiteral("b.txt"));
    a->DoneCopyMode = cmRename;
    run->UpdateEntryAfterCopying(*a, nullptr);
    EXPECT_EQ(slot("/a.txt", 1).ItemFlags, vfHasData);
    EXPECT_EQ(slot("/a.txt", 2).ItemFlags, vfHasData);
    ASSERT_TRUE(hasRecord("/b.txt"));
    EXPECT_EQ(slot("/b.txt", 2).ItemSize, 500);
    EXPECT_EQ(a->GetName(), QStringLiteral("b.txt"));
    // The older versions went with the item.
    tDatabaseRec b;
    ASSERT_GT(db->ReadRecord(QStringLiteral("/b.txt"), b, false), 0);
    auto alternates = db->GetAlternates(b, 2, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(*alternates, QStringList{"a.$1$.txt"});
}

TEST_F(DatabaseUpdates, ARenameOntoARecordedPathKeepsTheOldFlagsThere) {
    TFileListEntry* a = file("", "a.txt", onBoth, cmRename, 500, kBaseTime + 3 * kSecond);
    store(a);
    tDatabaseRec old;
    const int32_t oldNum = db->ReadRecord(QStringLiteral("/a.txt"), old, false);
    old.Vols[1].ItemFlags = vfHasData | vfExists | vfAlternates;
    old.Vols[2].ItemFlags = vfHasData | vfExists | vfAbsenceRecorded;
    old.OrigNames[2] = QStringLiteral("a.orig.txt");
    ASSERT_GT(db->UpdateRecord(QString(), oldNum, old, true), 0);
    TFileListEntry* b = file("", "b.txt", onLeft, cmNot, 777, kBaseTime + 9 * kSecond);
    store(b);
    a->SetConflictReason(QStringLiteral("b.txt"));
    a->DoneCopyMode = cmRename;
    now = 45100.5;
    run->UpdateEntryAfterCopying(*a, nullptr);

    const tDBFileRec right = slot("/b.txt", 2);
    EXPECT_EQ(right.ItemFlags, vfHasData | vfExists | vfAbsenceRecorded);
    EXPECT_EQ(right.ItemSize, 500);
    EXPECT_EQ(right.ItemTime, kBaseTime + 3 * kSecond);
    EXPECT_EQ(right.LastAction, cmMove);
    EXPECT_DOUBLE_EQ(right.LastActionTime, now);
    const tDBFileRec leftSlot = slot("/b.txt", 1);
    EXPECT_EQ(leftSlot.ItemFlags, vfHasData | vfExists | vfAlternates);
    EXPECT_EQ(leftSlot.ItemSize, 500);
    EXPECT_EQ(leftSlot.ItemTime, kBaseTime + 3 * kSecond);
    EXPECT_EQ(leftSlot.LastAction, cmMove);
    tDatabaseRec back;
    ASSERT_GT(db->ReadRecord(QStringLiteral("/b.txt"), back, false), 0);
    EXPECT_EQ(back.OrigNames[2], QStringLiteral("a.orig.txt"));
    EXPECT_EQ(slot("/a.txt", 2).ItemFlags, vfHasData);
    // The listed entry at the target takes the missing side.
    EXPECT_TRUE(b->GetRightExists());
}

TEST_F(DatabaseUpdates, ExactMatchesUseTheSlotAndTheProfilesTolerances) {
    tDatabaseRec rec;
    rec.Vols[2].ItemSize = 10;
    rec.Vols[2].ItemTime = kBaseTime;
    EXPECT_TRUE(run->MatchesExactly(rec, 10, kBaseTime, 2, 0));
    EXPECT_TRUE(run->MatchesExactly(rec, 10, kBaseTime + kSecond, 2, 0));  // within the tolerance
    EXPECT_FALSE(run->MatchesExactly(rec, 10, kBaseTime + 60 * kSecond, 2, 0));
    EXPECT_FALSE(run->MatchesExactly(rec, 11, kBaseTime, 2, 0));
    EXPECT_FALSE(run->MatchesExactly(rec, 0, 0, 0, 0));
    EXPECT_FALSE(run->MatchesExactly(rec, 0, 0, 6, 0));
    TFileListEntry* e = file("", "x", onBoth, cmNot, 10);
    e->RightSize = 11;
    EXPECT_TRUE(run->MatchesExactly(e, 10, kBaseTime, false));
    EXPECT_FALSE(run->MatchesExactly(e, 10, kBaseTime, true));
    EXPECT_TRUE(run->MatchesExactly(e, 11, kBaseTime + kSecond, true));
}

TEST_F(DatabaseUpdates, FolderActionsAndRemovalsKeepTheFolderRecords) {
    // A folder made on the right: its record says it exists on both sides.
    QDir().mkpath(leftPath() + QStringLiteral("/d"));
    TFileListEntry* d = folder("", "d", onLeft, cmLeftToRight);
    run->CopyPhase->RelPath = QStringLiteral("/d");
    run->CopyPhase->LeftPath = leftPath() + QStringLiteral("/d");
    run->CopyPhase->RightPath = rightPath() + QStringLiteral("/d");
    run->CopyPhase->PassIndex = cpkFolders;
    run->tSyncProfileRun::DirAction(d);
    ASSERT_TRUE(QFileInfo(rightPath() + QStringLiteral("/d")).isDir());
    EXPECT_EQ(slot("/d", 2).ItemFlags & (vfExists | vfFolder), vfExists | vfFolder);
    EXPECT_EQ(slot("/d", 1).ItemFlags & (vfExists | vfFolder), vfExists | vfFolder);

    // A removed folder is recorded as deleted on both sides, a remembered one as existing.
    run->DbUpdateForFolderDeletion(QStringLiteral("/d"));
    EXPECT_EQ(slot("/d", 1).ItemFlags, vfHasData | vfFolder | vfAbsenceRecorded);
    EXPECT_EQ(slot("/d", 2).LastAction, cmDelete);
    run->DbUpdateForFolderExistence(QStringLiteral("/d"));
    EXPECT_EQ(slot("/d", 2).ItemFlags, vfHasData | vfExists | vfFolder);

    // A folder noted for one volume, with its parents; a renamed folder's entries go.
    run->DbMakeSurePathExists(QStringLiteral("/x/y"), true, kBaseTime);
    EXPECT_EQ(slot("/x/y", 2).ItemFlags, 7u);
    EXPECT_EQ(slot("/x/y", 2).ItemTime, kBaseTime);
    EXPECT_EQ(slot("/x/y", 1).ItemFlags, 0u);
    EXPECT_EQ(slot("/x", 2).ItemFlags, 7u);
    run->DbDeleteAllEntriesOfFolder(QStringLiteral("/x"));
    EXPECT_FALSE(hasRecord("/x/y"));
    EXPECT_TRUE(hasRecord("/x"));
}

TEST_F(DatabaseUpdates, TheDatabaseIsClosedWithItsStatistics) {
    store(file("", "a.txt", onBoth, cmNot));
    store(file("", "b.txt", onBoth, cmNot));
    const QString name = db->dbfilename;
    run->CloseTheDatabase();
    EXPECT_TRUE(logText().contains("\r\nReference database closed: " + name + " (2 Entries)"));
    EXPECT_FALSE(db->Open);
}

// The close at the end of the last run of a process that ends with it marks the process as ending,
// so that what the engine and the kept rows hand back is left to the exit; a run with a part or a
// stage still to come, or a process that goes on, keeps handing memory back.
class LastRunOfProcess : public EngineFixture {};

TEST_F(LastRunOfProcess, OnlyTheCloseOfTheLastWholeRunOfAProcessMarksItsEnd) {
    struct TCase {
        const char* Name;
        bool Last;
        bool WholePart;
        const char* StageFolder;
        bool Marks;
    };
    const TCase cases[] = {
        {"the last run, all of it", true, true, "", true},
        {"a run the process outlives", false, true, "", false},
        {"the last run with a part to come", true, false, "", false},
        {"the last run's first stage", true, true, "interim", false},
    };
    // Each case runs in this program started afresh, without the threads a fork would leave behind.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The mark lasts for the rest of a process: each case closes in a process of its own.
        EXPECT_EXIT(
            {
                SetLastRunOfProcess(c.Last);
                run->ThisPartIsComplete = c.WholePart;
                run->CopyToRightPath = QString::fromLatin1(c.StageFolder);
                run->CloseTheDatabase();
                std::_Exit(ProcessIsEnding() ? 0 : 1);
            },
            ::testing::ExitedWithCode(c.Marks ? 0 : 1), "");
    }
    EXPECT_FALSE(ProcessIsEnding());
}

}  // namespace
