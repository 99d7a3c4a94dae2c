/*
 * Runs a real database in the test folder against invented volumes and a clock set by hand, so
 * that slot choice, path offsets and record updates can be compared with exact values. The volume
 * function is installed before a call that asks for identities, and the database reads the time
 * through its Clock, so moving the fixture's time decides which slot counts as oldest. Most tests
 * act through the database object and then read the configuration or a record back, which checks
 * what was stored rather than what a call returned. One test uses the machine's own mounts, and
 * the last checks the hash functions without a database.
 */
#include "database_test_support.h"

#include "foundation/xchars.h"
#include "platform/volumes.h"
#include "test_run_log.h"

#include <QDir>

namespace {

// Volumes of the fake machine: /mnt/<name> is a volume of its own, everything else lies on "/".
TVolumeIdentity fakeVolumes(const QString& path) {
    TVolumeIdentity id;
    id.Ok = true;
    id.SysID = QStringLiteral("testhost");
    id.FreeSpace = 1 << 20;
    if (path.startsWith(QLatin1String("/mnt/"))) {
        // Field 2 between slashes is the volume name: "/mnt/one/data" splits into "", "mnt", "one"
        // and "data", giving "one".
        const QString name = path.section(u'/', 2, 2);
        id.Drive = QStringLiteral("/mnt/") + name;
        id.Label = name;
        // The offset of 1000 keeps a hashed ID from being 0, which the recycling test takes for an
        // empty slot. The range is 1000 to 100999.
        id.VolID = 1000 + uint32_t(qHash(name) % 100000);
        // These two IDs are fixed because tests compare them with literal numbers; a hashed one
        // has to be worked out again through this function.
        if (name == QLatin1String("one")) id.VolID = 1000;
        if (name == QLatin1String("two")) id.VolID = 2000;
    } else {
        id.Drive = QStringLiteral("/");
        id.VolID = 50;
        id.Label = QStringLiteral("root");
    }
    return id;
}

// Holds one open database per test together with the time it sees. Tests may replace db, but must
// then set Clock again, since it belongs to the object.
class VolumeSlotsTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        SetVolumeIdentityFunc(fakeVolumes);
        db = OpenNew();
        // The lambda reads the member at each call, so a later Tick reaches a database that is
        // already open.
        db->Clock = [this] { return now; };
    }
    void TearDown() override {
        // The database is closed while its registry and mutex folders are still set; the base
        // TearDown clears both, and the volume function with them.
        if (db) db->CloseDatabase(false, false, now);
        db.reset();
        DatabaseTest::TearDown();
    }
    // One day is 1.0, so this is one minute. Whole minutes also survive being stored in a
    // timestamp column, which lets tests compare a time read back with now.
    void Tick() { now += 1.0 / 1440; }
    // Takes a size for each side but gives both the same time, so only size or flags can make an
    // entry differ from its record.
    void Entry(TFileListEntry& e, const char* folder, const char* name, int64_t leftSize, int64_t rightSize) {
        e.SetRelativeFolder(QString::fromLatin1(folder));
        e.SetName(QString::fromLatin1(name));
        e.SetLeftExists(true);
        e.SetRightExists(true);
        e.SetHasLeftData(true);
        e.SetHasRightData(true);
        e.LeftSize = leftSize;
        e.RightSize = rightSize;
        e.LeftTime = 130000000000000000LL;
        e.RightTime = 130000000000000000LL;
    }
    std::unique_ptr<tIBOSyncDatabase> db;
    TDateTime now = 46000.0;
};

}  // namespace

TEST_F(VolumeSlotsTest, SidesOnTwoVolumesAndOnOneVolume) {
    QString dbl, dbr;
    // dbl and dbr go in empty and come back holding the current paths. With the stored base equal
    // to the current one, both offsets are empty.
    db->DetermineDatabaseVolIndices(QStringLiteral("/mnt/one/data"), QStringLiteral("/mnt/two/data"), dbl, dbr, false);
    EXPECT_EQ(db->LeftVolIdx, 1);
    EXPECT_EQ(db->RightVolIdx, 2);
    EXPECT_EQ(db->LeftPathOffset, QString());
    EXPECT_EQ(db->RightPathOffset, QString());
    EXPECT_EQ(dbl, QStringLiteral("/mnt/one/data"));
    tDBConfigRec cfg;
    ASSERT_TRUE(db->ReadConfig(cfg));
    EXPECT_EQ(cfg.VolIDs[1], 1000u);
    EXPECT_EQ(cfg.VolIDs[2], 2000u);
    EXPECT_EQ(cfg.SysIDs[1], QStringLiteral("testhost"));
    EXPECT_EQ(cfg.Paths[2], QStringLiteral("/mnt/two/data"));

    // Both sides on one volume: the left takes its ID from its path.
    QString l2, r2;
    // Both paths report volume ID 1000, which alone could not tell two slots apart. The right side
    // keeps 1000 and the left is stored under the word sum of its path.
    db->DetermineDatabaseVolIndices(QStringLiteral("/mnt/one/a"), QStringLiteral("/mnt/one/b"), l2, r2, false);
    EXPECT_NE(db->LeftVolIdx, db->RightVolIdx);
    ASSERT_TRUE(db->ReadConfig(cfg));
    EXPECT_EQ(cfg.VolIDs[db->LeftVolIdx], PathWordSum("/mnt/one/a"));
    EXPECT_EQ(cfg.VolIDs[db->RightVolIdx], 1000u);
}

namespace {
// The fake volumes with the volume mounted at /mnt/one settable, counting the lookups by path.
uint32_t MountOneID = 1000;
// Keyed by the exact path, so a lookup of some other path does not disturb the counts of the two
// sides.
QHash<QString, int> Lookups;
TVolumeIdentity countedVolumes(const QString& path) {
    ++Lookups[path];
    TVolumeIdentity id = fakeVolumes(path);
    if (path.startsWith(QLatin1String("/mnt/one/"))) {
        id.VolID = MountOneID;
        id.Label = QStringLiteral("vol%1").arg(MountOneID);
    }
    return id;
}
}  // namespace

TEST_F(VolumeSlotsTest, EachSideIsLookedUpOncePerCallAndAfreshInTheNext) {
    // Each side is asked for its drive three times in one call (the sides' drives, the two of its
    // offset) and for its volume ID once, however often the steps of the call need it.
    struct TCase {
        const char* Left;
        const char* Right;
    };
    // The changing volume is on the left in the first case and on the right in the second, so both
    // sides are checked for stale answers.
    const TCase cases[] = {{"/mnt/one/data", "/mnt/two/data"}, {"/mnt/two/a", "/mnt/one/b"}};
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Left);
        db->CloseDatabase(false, false, now);
        // A new file for each case (v1, v2) starts with no slots taken, so nothing carries over
        // from the case before.
        db = OpenNew(QStringLiteral("v%1.syncfdb").arg(++n));
        db->Clock = [this] { return now; };
        SetVolumeIdentityFunc(countedVolumes);
        MountOneID = 1000;
        const QString left = QString::fromLatin1(c.Left), right = QString::fromLatin1(c.Right);
        QString dbl, dbr;
        // Cleared after opening, so that only lookups made by the call itself are counted.
        Lookups.clear();
        db->DetermineDatabaseVolIndices(left, right, dbl, dbr, false);
        EXPECT_EQ(Lookups.value(left), 4);
        EXPECT_EQ(Lookups.value(right), 4);
        const int32_t oneSlot = left.startsWith(QLatin1String("/mnt/one/")) ? db->LeftVolIdx : db->RightVolIdx;
        tDBConfigRec cfg;
        ASSERT_TRUE(db->ReadConfig(cfg));
        EXPECT_EQ(cfg.VolLabels[oneSlot], QStringLiteral("vol1000"));

        // Another volume mounted there since: the next call sees it.
        Tick();
        // Same path, other ID: an identity remembered from the first call would leave the label at
        // vol1000.
        MountOneID = 3000;
        Lookups.clear();
        QString dbl2, dbr2;
        db->DetermineDatabaseVolIndices(left, right, dbl2, dbr2, false);
        EXPECT_EQ(Lookups.value(left), 4);
        EXPECT_EQ(Lookups.value(right), 4);
        ASSERT_TRUE(db->ReadConfig(cfg));
        const int32_t oneSlot2 = left.startsWith(QLatin1String("/mnt/one/")) ? db->LeftVolIdx : db->RightVolIdx;
        EXPECT_EQ(cfg.VolLabels[oneSlot2], QStringLiteral("vol3000"));
        SetVolumeIdentityFunc(fakeVolumes);
    }
}

TEST_F(VolumeSlotsTest, SixthVolumeRecyclesTheLeastRecentlyUsedSlot) {
    for (const char* v : {"/mnt/v1", "/mnt/v2", "/mnt/v3", "/mnt/v4", "/mnt/v5"}) {
        // A minute between the volumes gives each slot its own last-used time, rising from v1 to
        // v5; without it no slot would be clearly the oldest.
        Tick();
        db->DetermineVolIdx(QString::fromLatin1(v), QString(), false);
    }
    tDBConfigRec cfg;
    ASSERT_TRUE(db->ReadConfig(cfg));
    for (int i = 1; i <= 5; ++i) EXPECT_NE(cfg.VolIDs[i], 0u) << i;
    // Slot 1 is the oldest but is used again now; slot 2 is then the oldest.
    Tick();
    EXPECT_EQ(db->DetermineVolIdx(QStringLiteral("/mnt/v1"), QString(), false), 1);
    tDatabaseRec rec;
    // Slot 2 is about to be recycled and slot 3 is not; values in both show that clearing one
    // leaves the other alone.
    rec.Vols[2].ItemFlags = 3;
    rec.Vols[2].ItemSize = 99;
    rec.Vols[3].ItemSize = 7;
    ASSERT_GT(db->AddRecord(QStringLiteral("/f.txt"), rec, true, 0), 0);
    Tick();
    // The sixth volume takes slot 2, and that slot's values are wiped from existing records, since
    // they described files on the volume that has lost it.
    EXPECT_EQ(db->DetermineVolIdx(QStringLiteral("/mnt/v6"), QString(), false), 2);
    tDatabaseRec back;
    ASSERT_TRUE(db->ReadRecord(rec.FileID, back));
    EXPECT_EQ(back.Vols[2].ItemFlags, 0u);
    EXPECT_EQ(back.Vols[2].ItemSize, 0);
    EXPECT_EQ(back.Vols[3].ItemSize, 7);
    ASSERT_TRUE(db->ReadConfig(cfg));
    EXPECT_EQ(cfg.Paths[2], QStringLiteral("/mnt/v6"));
    EXPECT_EQ(cfg.VolIDs[2], fakeVolumes(QStringLiteral("/mnt/v6")).VolID);
}

TEST_F(VolumeSlotsTest, PathOffsetsBetweenStoredAndCurrentBases) {
    // The offset leads from the current base to the stored one: up from /data/other to the shared
    // /data, then down into sub.
    EXPECT_EQ(tSyncDatabase::CalculatePathOffset(QStringLiteral("/data/sub"), QStringLiteral("/data/other")),
              QStringLiteral("/../sub"));
    EXPECT_EQ(tSyncDatabase::CalculatePathOffset(QStringLiteral("/data"), QStringLiteral("/data")), QString());
    EXPECT_EQ(tSyncDatabase::CalculatePathOffset(QStringLiteral("/data/in/deep"), QStringLiteral("/data")),
              QStringLiteral("/in/deep"));
    // With no shared first folder there is no relative way, so the whole stored path is given
    // behind the marker \?\.
    EXPECT_EQ(tSyncDatabase::CalculatePathOffset(QStringLiteral("/mnt/two/x"), QStringLiteral("/data/y")),
              QStringLiteral("\\?\\/mnt/two/x"));
    // The reverse view: an item directly in /data/other, seen from the stored base /data/sub, is
    // one level up and then down into other. That name comes from the third argument.
    EXPECT_EQ(tSyncDatabase::HandleTheOffset(QStringLiteral("/file.txt"), QStringLiteral("/../sub"),
                                             QStringLiteral("/data/other")),
              QStringLiteral("/../other/file.txt"));
    // An offset that only leads downwards is cut from the front of the item's path, so no base is
    // needed.
    EXPECT_EQ(tSyncDatabase::HandleTheOffset(QStringLiteral("/in/deep/f"), QStringLiteral("/in/deep"), QString()),
              QStringLiteral("/f"));

    // Through the mapping of a profile whose left base moved.
    tDatabaseRec any;
    ASSERT_GT(db->AddRecord(QStringLiteral("/x"), any, true, 0), 0);
    // Here the variables go in filled with the stored bases. Only the left differs from its
    // current path, so only the left gets an offset.
    QString dbl = QStringLiteral("/data/sub"), dbr = QStringLiteral("/mnt/two/r");
    db->DetermineDatabaseVolIndices(QStringLiteral("/data/other"), QStringLiteral("/mnt/two/r"), dbl, dbr, false);
    EXPECT_EQ(db->LeftPathOffset, QStringLiteral("/../sub"));
    EXPECT_EQ(db->RightPathOffset, QString());
    EXPECT_FALSE(db->OffsetsOK());
    // HandleOffset takes no side or base as arguments; these two fields must be set first, and
    // here they choose the left offset. The result matches the direct call above.
    db->TakeFromPathIsRight = false;
    db->TakeFromPath = QStringLiteral("/data/other");
    EXPECT_EQ(db->HandleOffset(QStringLiteral("/file.txt")), QStringLiteral("/../other/file.txt"));
}

TEST_F(VolumeSlotsTest, UpdateRules_WriteOnlyWhatChanged) {
    db->LeftVolIdx = 1;
    db->RightVolIdx = 2;
    TFileListEntry e;
    Entry(e, "/docs", "a.txt", 10, 10);
    const int32_t num = db->AddRecord(e, false, false, rtAny);
    ASSERT_GT(num, 0);
    tDatabaseRec stored;
    ASSERT_TRUE(db->ReadRecord(num, stored));
    EXPECT_EQ(stored.ItemPath, QStringLiteral("/docs/a.txt"));
    EXPECT_EQ(stored.Vols[1].ItemFlags, vfHasData | vfExists);
    // Adding the file also made a row for its parent folder.
    EXPECT_GT(db->FindRecordSeparately(QStringLiteral("/docs"), true), 0);

    // Time moves on before the unchanged update, so a needless write would show as a newer
    // LastActionTime.
    Tick();
    EXPECT_FALSE(db->UpdateRecordAsNeeded(e, num, false));
    tDatabaseRec same;
    ASSERT_TRUE(db->ReadRecord(num, same));
    EXPECT_DOUBLE_EQ(same.Vols[1].LastActionTime, stored.Vols[1].LastActionTime);

    e.LeftSize = 11;
    EXPECT_TRUE(db->UpdateRecordAsNeeded(e, num, false));
    tDatabaseRec changed;
    ASSERT_TRUE(db->ReadRecord(num, changed));
    EXPECT_EQ(changed.Vols[1].ItemSize, 11);
    EXPECT_DOUBLE_EQ(changed.Vols[1].LastActionTime, now);

    // The entry still matches the stored size of 11, so only the bad flags can cause the next
    // write. 0x5000 is the 20480 expected in the log.
    changed.Vols[1].ItemFlags = 0x5000;
    ASSERT_EQ(db->UpdateRecord(QString(), num, changed, true), num);
    const QString log = Path(QStringLiteral("run.log"));
    OpenTestRunLog(log);
    EXPECT_TRUE(db->UpdateRecordAsNeeded(e, num, false));
    const QByteArray logged = CloseTestRunLog(log);
    EXPECT_TRUE(logged.contains("Incorrect left vol flags: 20480 size: 11 name: /docs/a.txt")) << logged.constData();
    tDatabaseRec repaired;
    ASSERT_TRUE(db->ReadRecord(num, repaired));
    EXPECT_EQ(repaired.Vols[1].ItemFlags, vfHasData | vfExists);

    db->UpdateForFolderDeletion(QStringLiteral("/docs"), true, true);
    tDatabaseRec gone;
    // Noting the deletion keeps the folder's row: it is still found by name, with changed flags
    // and last action.
    ASSERT_GT(db->ReadRecord(QStringLiteral("/docs"), gone, true), 0);
    EXPECT_EQ(gone.Vols[1].ItemFlags, 13u);
    EXPECT_EQ(gone.Vols[2].LastAction, 7);
}

TEST_F(VolumeSlotsTest, EntryWithoutDatabaseFormIsNotAdded) {
    db->LeftVolIdx = 1;
    // The offset equals the item's whole path, so cutting it off leaves an empty name, which
    // cannot be a key.
    db->LeftPathOffset = QStringLiteral("/docs/a.txt");
    db->TakeFromPathIsRight = false;
    TFileListEntry e;
    Entry(e, "/docs", "a.txt", 1, 1);
    const QString log = Path(QStringLiteral("run.log"));
    OpenTestRunLog(log);
    EXPECT_EQ(db->AddRecord(e, true, false, rtAny), -1);
    EXPECT_TRUE(CloseTestRunLog(log).contains("HandledPath='', so this item cannot be added to the DB."));
    // The refusal comes before anything is written: not even a row for /docs is left behind.
    EXPECT_EQ(db->GetEntryCount(), 0);
}

TEST_F(VolumeSlotsTest, MakeSurePathExists_CreatesEachFolderTopDown) {
    db->MakeSurePathExists(QStringLiteral("/a/b/c"), 1, 123456789, true);
    int32_t previous = 0;
    for (const char* p : {"/a", "/a/b", "/a/b/c"}) {
        tDatabaseRec rec;
        const int32_t id = db->ReadRecord(QString::fromLatin1(p), rec, true);
        // IDs must rise from /a to /a/b/c, which shows that each parent was made before its child.
        // Only the slot passed in, 1, receives flags and time.
        ASSERT_GT(id, previous) << p;
        previous = id;
        EXPECT_EQ(rec.Vols[1].ItemFlags, 7u);
        EXPECT_EQ(rec.Vols[1].ItemTime, 123456789);
        EXPECT_EQ(rec.Vols[2].ItemFlags, 0u);
    }
    EXPECT_EQ(db->GetEntryCount(), 3);
}

// Built on the plain fixture, which installs no fake volume function, so identities come from the
// real mounts.
TEST_F(DatabaseTest, RealVolumes_TwoMountsGetTwoSlots) {
    TMountEntry tmp, shm;
    if (!FindMountOfPath(dir.path(), tmp) || !FindMountOfPath(QStringLiteral("/dev/shm"), shm) ||
        tmp.MountPoint == shm.MountPoint)
        GTEST_SKIP() << "needs the test folder and /dev/shm on two mounts";
    const TVolumeIdentity a = VolumeIdentityOf(dir.path());
    EXPECT_EQ(a.Drive, tmp.MountPoint);
    EXPECT_FALSE(a.SysID.isEmpty());
    auto db = OpenNew();
    QString dbl, dbr;
    db->DetermineDatabaseVolIndices(dir.path(), QStringLiteral("/dev/shm"), dbl, dbr, false);
    EXPECT_EQ(db->LeftVolIdx, 1);
    EXPECT_EQ(db->RightVolIdx, 2);
    EXPECT_EQ(db->LeftPathOffset, QString());
    db->CloseDatabase(false, false, db->Now());
}

TEST(DatabaseVolumeHashes, PathAndRemoteIdentityHashes) {
    // Bytes are summed as little-endian 32-bit words, with a short last word filled up by zeros:
    // 01 02 gives 0x0201, and five bytes give 1 + 1 = 2.
    EXPECT_EQ(PathWordSum(QByteArray("\x01\x02", 2)), 0x0201u);
    EXPECT_EQ(PathWordSum(QByteArray("\x01\x00\x00\x00\x01", 5)), 2u);
    // Sixteen words of 0xFFFFFFFF add up to 0xFFFFFFF0 in 32 bits, yet the result must have its
    // top bit clear.
    EXPECT_LT(PathWordSum(QByteArray(64, '\xFF')), 0x80000000u);
    // Even an empty identity must hash to 10 or more.
    EXPECT_GE(RemoteIdentityHash(QString()), 10u);
    EXPECT_EQ(RemoteIdentityHash(QStringLiteral("/host")), uint32_t(WordSumHash("/host")) & 0x7FFFFFFF);
}
