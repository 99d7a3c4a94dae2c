// The cache walker: a side listed from what the file-list database recorded on its slot, with the
// real side read instead whenever the database cannot stand for it; and the preparation that
// wraps the destination's walker in one for the runs that use the cache.
#include "database/database_location.h"
#include "database/database_test_support.h"
#include "prep/cache_traverse.h"
#include "prep_test_profile.h"
#include "prep_test_support.h"

#include "foundation/config_locations.h"
#include "test_settings.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

constexpr TFileTime kTime = 132000000000000000LL;

// What one listing delivered: "name attr size", one line per item, in order (without the folder's
// "." and ".." that a local listing has).
QStringList listing(tZQFolderTraverse& walker, const QString& path, int32_t* code = nullptr) {
    QStringList out;
    PDirType F = nullptr;
    int32_t r = walker.FindFirst(path, 0xFFFFFFF7, F, false, false, false, 1, 1);
    if (code) *code = r;
    while (r == 0) {
        if (F->Name != QLatin1String(".") && F->Name != QLatin1String(".."))
            out << F->Name + u' ' + QString::number(F->Attr, 16) + u' ' + QString::number(F->Size);
        r = walker.FindNext(F);
    }
    walker.FindClose(F);
    EXPECT_EQ(F, nullptr);
    return out;
}

class CacheWalker : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        db = OpenNew();
        db->LeftVolIdx = 1;
        db->RightVolIdx = 2;
        right = Path("R");
        QDir().mkpath(right);
        walker = makeWalker(false);
    }
    std::unique_ptr<tZQCacheFolderTraverse> makeWalker(bool isLeft) {
        auto w = std::make_unique<tZQCacheFolderTraverse>(std::make_unique<tZQWindowsFolderTraverse>(), db.get(),
                                                           nullptr, isLeft);
        w->BasePath = right;
        return w;
    }
    // A record with the given flags on the left and the right slot.
    int32_t record(const QString& path, uint32_t leftFlags, uint32_t rightFlags, int64_t size = 10) {
        tDatabaseRec rec;
        rec.Vols[1].ItemFlags = leftFlags;
        rec.Vols[2].ItemFlags = rightFlags;
        rec.Vols[1].ItemSize = rec.Vols[2].ItemSize = size;
        rec.Vols[1].ItemTime = rec.Vols[2].ItemTime = kTime;
        const int32_t id = db->AddRecord(path, rec, true, 0);
        EXPECT_GT(id, 0) << path.toStdString();
        return id;
    }
    QStringList list(const QString& below = QString(), int32_t* code = nullptr) {
        return listing(*walker, right + below + QStringLiteral("/*"), code);
    }

    std::unique_ptr<tIBOSyncDatabase> db;
    std::unique_ptr<tZQCacheFolderTraverse> walker;
    QString right;
};

constexpr uint32_t kFile = vfHasData | vfExists;
constexpr uint32_t kFolder = vfHasData | vfExists | vfFolder;

TEST_F(CacheWalker, AFolderIsListedFromTheRecordsOfItsSlotNotFromTheSide) {
    record("/a.txt", kFile, kFile, 1234);
    record("/left-only.txt", kFile, 0);
    record("/gone.txt", kFile, vfHasData);  // recorded as missing on the right
    record("/sub", kFolder, kFolder, 0);
    record("/sub/b.txt", kFile, kFile);
    QFile(right + "/on-disk-only.txt").open(QIODevice::WriteOnly);
    EXPECT_EQ(list(), QStringList({"a.txt 20 1234", "sub 10 0"}));
    EXPECT_TRUE(walker->CacheUsed);
    EXPECT_EQ(list("/sub"), QStringList({"b.txt 20 10"}));
    // The left walker sees its own slot.
    auto left = makeWalker(true);
    EXPECT_EQ(listing(*left, right + "/*"), QStringList({"a.txt 20 1234", "gone.txt 20 10", "left-only.txt 20 10",
                                                          "sub 10 0"}));
}

TEST_F(CacheWalker, DeliveredItemsCarryTheSlotsTimeLinkAndPackageData) {
    tDatabaseRec rec;
    rec.Vols[2].ItemFlags = kFile | vfLink | 0x20 | 0x100;
    rec.Vols[2].ItemTime = kTime;
    rec.Vols[2].ItemSize = 77;
    rec.Vols[2].SplitZipParts = 300;
    rec.Vols[2].SeqID = 9;
    rec.Vols[2].SeqNum = 4;
    rec.Vols[2].DependsOn = 3;
    rec.Vols[2].CPKind = 2;
    rec.OrigNames[2] = QStringLiteral("l.txt.i9.n4.o3.k2.s77.zip");
    ASSERT_GT(db->AddRecord("/l.txt", rec, true, 0), 0);
    PDirType F = nullptr;
    ASSERT_EQ(walker->FindFirst(right + "/*", 0xFFFFFFF7, F, false, false, false, 1, 1), 0);
    EXPECT_EQ(F->Name, "l.txt");
    EXPECT_EQ(F->OtherName, "l.txt.i9.n4.o3.k2.s77.zip");
    EXPECT_EQ(F->Time, kTime);
    EXPECT_EQ(F->Attr, FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_TRUE(F->IsSymlink);
    EXPECT_EQ(F->EncFlags, 0x100u | 0x8u);
    EXPECT_EQ(F->LastPartNum, 300);
    EXPECT_EQ(F->SeqID, 9u);
    EXPECT_EQ(F->SeqNum, 4u);
    EXPECT_EQ(F->DependsOnSeqNum, 3);
    EXPECT_EQ(F->Kind, 2);
    EXPECT_EQ(walker->FindNext(F), 18);
    walker->FindClose(F);
}

TEST_F(CacheWalker, AFolderRecordedOnlyFurtherDownIsStillDeliveredAsAFolder) {
    // The database made the folders above the file for the left slot only.
    record("/deep/inner/f.txt", kFile, kFile);
    record("/x.txt", kFile, kFile);
    tDatabaseRec folder;
    ASSERT_GT(db->ReadRecord(QStringLiteral("/deep"), folder, true), 0);
    ASSERT_NE(folder.Vols[2].ItemFlags & kFile, kFile);
    EXPECT_EQ(list(), QStringList({"x.txt 20 10", "deep 10 0"}));
    EXPECT_EQ(list("/deep"), QStringList({"inner 10 0"}));
    EXPECT_EQ(list("/deep/inner"), QStringList({"f.txt 20 10"}));
    // A folder below which nothing is on the right is not.
    record("/new/sub/n.txt", kFile, 0);
    EXPECT_EQ(list(), QStringList({"x.txt 20 10", "deep 10 0"}));
}

TEST_F(CacheWalker, AFileIsFollowedByItsOlderVersionsAsPlaceholders) {
    const int32_t id = record("/v.txt", kFile, kFile | vfAlternates, 5000);
    record("/w.txt", kFile, kFile, 7);
    tDatabaseRec rec;
    ASSERT_TRUE(db->ReadRecord(id, rec));
    ASSERT_TRUE(db->AddAlternatesStringList(rec, {"v.d20231101-u120000.txt", "v.txt", "v.d20231102-u120000.txt"}));
    EXPECT_EQ(list(), QStringList({"v.txt 20 5000", "v.d20231101-u120000.txt 20 1000",
                                   "v.d20231102-u120000.txt 20 1000", "w.txt 20 7"}));
}

TEST_F(CacheWalker, APrefixPatternListsTheNamesThatBeginWithItInTheirOwnSpelling) {
    for (const char* name : {"/a.txt", "/re1", "/Re2", "/re3", "/rf", "/s"}) record(name, kFile, kFile);
    EXPECT_EQ(list(QStringLiteral("/re")), QStringList());  // "/re/*": a folder that is not there
    EXPECT_EQ(listing(*walker, right + "/re*"), QStringList({"re1 20 10", "re3 20 10"}));
    EXPECT_EQ(listing(*walker, right + "/Re*"), QStringList({"Re2 20 10"}));
    EXPECT_EQ(listing(*walker, right + "/x*"), QStringList());
}

TEST(CacheWalkerPrefix, TheListingEndsOnlyWhereTheOrderIsCertain) {
    struct Case {
        const char* name;
        const char* prefix;
        bool past;
    } cases[] = {
        {"rf", "re", true},     {"Rf", "re", true},    {"rf", "RE", true},   {"Re2", "re", false},
        {"re", "re", false},    {"r", "re", false},    {"rd", "re", false},  {"r0", "re", false},
        {"r-", "re", false},    {"ré", "re", false},   {"a", "", false},     {"s.txt", "r.", true},
        {"r-x", "r.", false},
        {"rez", "re1", true},   {"re_", "re1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SortsPastPrefixCaseInsensitively(QString::fromUtf8(c.name), QString::fromUtf8(c.prefix)), c.past)
            << c.name << " / " << c.prefix;
}

TEST_F(CacheWalker, TheRealSideIsListedWhenTheDatabaseCannotStandForIt) {
    QFile(right + "/real.txt").open(QIODevice::WriteOnly);
    // Records for the left slot only: nothing is known of the right.
    record("/a.txt", kFile, 0);
    EXPECT_FALSE(walker->ReadsFromDatabase());
    const QStringList real = list();
    ASSERT_EQ(real.size(), 1);
    EXPECT_TRUE(real[0].startsWith("real.txt ")) << real[0].toStdString();
    EXPECT_FALSE(walker->CacheUsed);

    // Records on the right, but this listing may not use the cache, or it asks outside the base.
    record("/b.txt", kFile, kFile);
    auto fresh = makeWalker(false);
    EXPECT_TRUE(fresh->ReadsFromDatabase());
    fresh->CacheReadAllowed = false;
    EXPECT_EQ(listing(*fresh, right + "/*").size(), 1);
    fresh->CacheReadAllowed = true;
    EXPECT_EQ(listing(*fresh, right + "/*"), QStringList({"b.txt 20 10"}));
    // The base matches in its own spelling only.
    fresh->BasePath = Path("r");
    int32_t code = 0;
    listing(*fresh, right + "/*", &code);
    EXPECT_FALSE(fresh->CacheUsed);
    // A database that may not be used now (closed, not current) is not read.
    tSyncDatabase* usable = nullptr;
    tZQCacheFolderTraverse gated(std::make_unique<tZQWindowsFolderTraverse>(),
                                 tZQCacheFolderTraverse::TDatabaseSource([&usable] { return usable; }), nullptr,
                                 false);
    gated.BasePath = right;
    EXPECT_EQ(listing(gated, right + "/*").size(), 1);
    usable = db.get();
    EXPECT_EQ(listing(gated, right + "/*"), QStringList({"b.txt 20 10"}));
}

TEST_F(CacheWalker, AFolderTheDatabaseDoesNotKnowIsMissingAndAKnownEmptyOneIsEmpty) {
    record("/a.txt", kFile, kFile);
    record("/empty", kFolder, kFolder, 0);
    int32_t code = 0;
    EXPECT_EQ(list("/nowhere", &code), QStringList());
    EXPECT_EQ(code, 3);
    EXPECT_EQ(list("/empty", &code), QStringList());
    EXPECT_EQ(code, 18);
}

TEST_F(CacheWalker, ReleasingGivesTheWrappedWalkerBack) {
    tZQFolderTraverse* inner = walker->OriginalTraverser();
    std::unique_ptr<tZQFolderTraverse> w = std::move(walker);
    w = ReleaseCacheTraverser(std::move(w));
    EXPECT_EQ(w.get(), inner);
    w = ReleaseCacheTraverser(std::move(w));
    EXPECT_EQ(w.get(), inner);
}

// ---- The preparation with a destination cache.

// A one-way profile from L to R with the destination cache and a database in the test's folders.
class CachedDestination : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tree.Dir.isValid());
        UseTestFirebirdLockFolder();
        ini = UseTestSettings(tree.Dir);
        SetNamedMutexFolder(tree.Path("run"));
        saved = ConfigLocations();
        TConfigLocations where = saved;
        where.AllUsersFolder = tree.Path("allusers");
        SetConfigLocations(where);
        SetDatabasePathGlobal(tree.Folder("databases"));
        p.Name = "Cached";
        p.StoredLeftPath = tree.Folder("L");
        p.StoredRightPath = tree.Folder("R");
        p.LeftToRight = true;
        p.Subfolders = true;
        p.RunningUnattended = true;
        p.CacheDestination = true;
    }
    void TearDown() override {
        p.Reset(false);
        SetDatabasePathGlobal(QString());
        SetConfigLocations(saved);
        SetNamedMutexFolder(QString());
        DropTestSettings();
    }
    // One preparation; the database is closed afterwards, as at the end of a run. With record,
    // what the list says of both sides is stored first, as the run does for every entry.
    QStringList build(bool record = false) {
        p.Reset(false);
        p.Database = std::make_unique<tIBOSyncDatabase>(&p);
        EXPECT_TRUE(p.BuildFileList(true, false, false, 0, true, true)) << p.LastRunReport.toStdString();
        EXPECT_FALSE(dynamic_cast<tZQCacheFolderTraverse*>(p.RightTraverser.get()));
        EXPECT_EQ(p.FolderContents, nullptr);
        QStringList paths;
        for (TFileListEntry* e : *p.FileList) {
            paths << e->GetRelativeFolder() + "/" + e->GetName();
            if (record && p.Database && p.Database->Open) {
                EXPECT_GT(p.Database->AddRecord(*e, true, false, rtAny), 0);
            }
        }
        p.Reset(false);
        return paths;
    }

    TTestTree tree;
    std::shared_ptr<TZQMemIniFile> ini;
    TConfigLocations saved;
    TTestPrep p;
};

TEST_F(CachedDestination, TheDestinationIsListedFromItsSlotAfterARunThatFilledTheDatabase) {
    for (const char* f : {"a.txt", "sub/b.txt"}) {
        tree.File(QStringLiteral("L/") + f, "same");
        tree.File(QStringLiteral("R/") + f, "same");
    }
    tree.File("R/before.txt", "on the right before the first run");
    // The first run finds no records for the right slot and reads R itself.
    QStringList first = build(true);
    EXPECT_TRUE(first.contains("/before.txt")) << first.join(", ").toStdString();

    tree.File("R/meanwhile.txt", "added to R after the run");
    const QStringList second = build();
    EXPECT_TRUE(second.contains("/before.txt")) << second.join(", ").toStdString();
    EXPECT_TRUE(second.contains("/sub/b.txt"));
    EXPECT_FALSE(second.contains("/meanwhile.txt")) << second.join(", ").toStdString();

    // A database that is not current is no cache: R is read.
    p.DatabaseMustBeOutdated = true;
    EXPECT_TRUE(build().contains("/meanwhile.txt"));
    EXPECT_EQ(p.CacheNotRefreshedCounter, 0);
}

TEST_F(CachedDestination, RefreshingEveryThirdRunUsesTheCacheInTwoRunsOfThree) {
    tree.File("L/a.txt", "same");
    tree.File("R/a.txt", "same");
    build(true);
    tree.File("R/meanwhile.txt", "added to R after the run");
    p.RefreshCacheEvery = 3;
    p.CacheNotRefreshedCounter = 0;
    QList<bool> readR;
    for (int run = 0; run < 6; ++run) readR << build().contains("/meanwhile.txt");
    EXPECT_EQ(readR, (QList<bool>{false, false, true, false, false, true}));
    EXPECT_EQ(p.CacheNotRefreshedCounter, 0);
}

TEST_F(CachedDestination, AWalkerAlreadyCachedIsNotWrappedAgain) {
    p.Reset(false);
    p.LeftTraverser = std::make_unique<tZQWindowsFolderTraverse>();
    p.RightTraverser = std::make_unique<tZQWindowsFolderTraverse>();
    tZQFolderTraverse* realRight = p.RightTraverser.get();
    tZQFolderTraverse* realLeft = p.LeftTraverser.get();
    p.MakeCacheTraverser(false, true, false);
    auto* cached = dynamic_cast<tZQCacheFolderTraverse*>(p.RightTraverser.get());
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->OriginalTraverser(), realRight);
    EXPECT_EQ(p.LeftTraverser.get(), realLeft);  // the source keeps its walker
    p.MakeCacheTraverser(false, true, false);
    EXPECT_EQ(p.RightTraverser.get(), cached);
    p.FinishUsingCacheTraverser();
    EXPECT_EQ(p.RightTraverser.get(), realRight);
    EXPECT_EQ(p.FolderContents, nullptr);
}

}  // namespace
