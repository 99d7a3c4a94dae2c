#include "prep_test_profile.h"
#include "prep_test_support.h"

#include "database/database_location.h"
#include "database/ibo_sync_database.h"
#include "foundation/config_locations.h"
#include "foundation/system_info.h"
#include "platform/named_mutex.h"
#include "platform/registry_store.h"
#include "platform/volumes.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

constexpr int64_t MB = 1048576;

TEST(MemoryProjection, TheStateFollowsNineTenthsOfTheLimitAndTheLimit) {
    const struct {
        int64_t projection;
        TMemoryUsageState state;
    } cases[] = {{89 * MB, musOK}, {90 * MB - 1, musOK}, {95 * MB, musNarrow}, {100 * MB - 1, musNarrow},
                 {100 * MB, musFull}, {150 * MB, musFull}};
    for (const auto& c : cases) EXPECT_EQ(MemoryUsageStateOf(c.projection, 100 * MB), c.state) << c.projection;

    TTestPrep p;
    p.InitialMemoryUsage = GetMemoryManagerOSBytes();
    const int64_t projected = p.ProjectMemoryUsage();
    EXPECT_GE(projected, 10240000 - 4 * MB);
    EXPECT_LT(projected, 10240000 + 4 * MB);
    const int64_t saved = PrepMemoryLimit.load();
    PrepMemoryLimit = 1000 * MB;
    EXPECT_EQ(p.CalcMemoryUsageState(), musOK);
    PrepMemoryLimit = 1;
    EXPECT_EQ(p.CalcMemoryUsageState(), musFull);
    PrepMemoryLimit = saved;
}

// Entries of one folder on the right of a left-to-right profile, all shown in the preview.
void addRightFiles(TTestPrep& p, const QString& folder, int count, int deleted, bool olderVersionsOnly) {
    for (int i = 0; i < count; ++i) {
        auto* e = new TFileListEntry;
        e->SetRelativeFolder(folder);
        e->SetName(QStringLiteral("f%1").arg(i));
        e->SetRightExists(true);
        e->ActionFlags = afPreviewMark2;
        if (i < deleted) {
            e->CopyMode = cmDelete;
            if (olderVersionsOnly) e->ActionFlags |= afOldVersionCleanup;
        }
        p.FileList->append(e);
    }
}

TEST(FolderDeletions, AllFilesDeletedCountsAlwaysAndAShareOnlyAboveTheThreshold) {
    const struct {
        int deleted;
        bool olderOnly;
        int32_t threshold;
        int32_t all, share, maxShare;
    } cases[] = {{3, false, 99, 1, 0, 0}, {2, false, 65, 0, 1, 66}, {2, false, 66, 0, 0, 0},
                 {3, true, 0, 0, 0, 0}};
    for (const auto& c : cases) {
        TTestPrep p;
        p.LeftToRight = true;
        p.WarnDeletingFolderPerc = c.threshold;
        addRightFiles(p, "/docs", 3, c.deleted, c.olderOnly);
        addRightFiles(p, "", 2, 0, false);
        QStringList left, right;
        p.CalcFolderDeletionPercentages(&left, &right);
        EXPECT_EQ(p.RightFolderCountDelAllFiles, c.all) << c.deleted << "/" << c.threshold;
        EXPECT_EQ(p.RightFolderCountPercDel, c.share) << c.deleted << "/" << c.threshold;
        EXPECT_EQ(p.MaxDeleteFolderPercentR, c.maxShare);
        EXPECT_TRUE(left.isEmpty());
        if (c.all || c.share)
            EXPECT_EQ(right, QStringList({"/docs: " + QString::number(c.deleted) + " File(s)"}));
        else
            EXPECT_TRUE(right.isEmpty());
    }
}

TEST(FolderDeletions, EntriesSharingTheirFolderTextCountAsOneFolder) {
    // Per folder: how many entries, how many of them deleted, whether they share one folder text.
    const struct {
        const char* folder;
        int count, deleted;
        bool shared;
    } runs[] = {{"/a", 3, 3, true}, {"/b", 2, 1, true}, {"/b", 2, 1, false}, {"/c", 2, 2, false}};
    TTestPrep p;
    p.LeftToRight = true;
    p.WarnDeletingFolderPerc = 10;
    for (const auto& r : runs) {
        const qsizetype first = p.FileList->size();
        addRightFiles(p, r.folder, r.count, r.deleted, false);
        if (!r.shared) continue;
        for (qsizetype i = first + 1; i < p.FileList->size(); ++i)
            (*p.FileList)[i]->RelFolder = (*p.FileList)[first]->RelFolder;
    }
    QStringList right;
    p.CalcFolderDeletionPercentages(nullptr, &right);
    EXPECT_EQ(right, QStringList({"/a: 3 File(s)", "/b: 2 File(s)", "/c: 2 File(s)"}));
    EXPECT_EQ(p.RightFolderCountDelAllFiles, 2);
    EXPECT_EQ(p.RightFolderCountPercDel, 1);
    EXPECT_EQ(p.MaxDeleteFolderPercentR, 50);
}

TEST(FolderDeletions, TheBaseFolderIsNamedSo) {
    TTestPrep p;
    p.LeftToRight = true;
    addRightFiles(p, "", 1, 1, false);
    QStringList right;
    p.CalcFolderDeletionPercentages(nullptr, &right);
    EXPECT_EQ(right, QStringList({"base folder: 1 File(s)"}));
}

TEST(SortedByNames, EqualNamesBecomeNeighboursFolderByFolder) {
    TTestPrep p;
    const struct {
        const char* folder;
        const char* name;
    } items[] = {{"/x", "b.txt"}, {"/y", "a.txt"}, {"/x", "a.txt"}, {"/x", "A.txt"}};
    for (const auto& i : items) {
        auto* e = new TFileListEntry;
        e->SetRelativeFolder(i.folder);
        e->SetName(i.name);
        p.FileList->append(e);
    }
    const auto sorted = p.MakeListSortedByNames();
    QStringList order;
    for (const TFileListEntry* e : *sorted) order << e->GetRelativeFolder() + "/" + e->GetName();
    ASSERT_EQ(order.size(), 4);
    EXPECT_EQ(order.indexOf("/x/a.txt") + 1, order.indexOf("/y/a.txt"));
    EXPECT_EQ(order.last(), "/x/b.txt");
    EXPECT_EQ(p.FileList->at(0)->GetName(), "b.txt");
}

class DeletedFilesFolders : public ::testing::Test {
protected:
    void SetUp() override {
        p.DoMoveDeletedFilesIntoFolder = true;
        p.RunningUnattended = true;
        p.RealLeftPath = tree.Folder("L");
        p.RealRightPath = "ftp://host/backup";
    }
    void TearDown() override { SetMountInfoPath(QString()); }
    bool checkRight(const QString& folder) {
        p.LeftFolderForDeletedFilesOK = p.RightFolderForDeletedFilesOK = true;
        p.MoveDeletedFilesIntoFolderL = tree.Path("kept");
        p.MoveDeletedFilesIntoFolderR = folder;
        p.CheckFoldersForDeletedFiles();
        EXPECT_TRUE(p.LeftFolderForDeletedFilesOK);
        return p.RightFolderForDeletedFilesOK;
    }
    bool checkLeft(const QString& folder) {
        p.LeftFolderForDeletedFilesOK = p.RightFolderForDeletedFilesOK = true;
        p.MoveDeletedFilesIntoFolderL = folder;
        p.MoveDeletedFilesIntoFolderR = "/Deleted";
        p.CheckFoldersForDeletedFiles();
        return p.LeftFolderForDeletedFilesOK;
    }

    TTestTree tree;
    TTestPrep p;
};

TEST_F(DeletedFilesFolders, ARemoteSideNeedsAnAbsolutePathWithoutAColon) {
    EXPECT_FALSE(checkRight("Deleted"));
    EXPECT_FALSE(checkRight("/C:/x"));
    EXPECT_FALSE(checkRight("  "));
    EXPECT_TRUE(checkRight("/Deleted"));
    EXPECT_EQ(p.UseMoveDeletedFilesIntoFolderR, "/Deleted");
}

TEST_F(DeletedFilesFolders, ALocalSideRefusesTheRootOfAVolume) {
    EXPECT_FALSE(checkLeft("/"));
    const QString mounted = tree.Folder("disk");
    tree.File("mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n30 22 8:17 / " + mounted.toUtf8() +
                               " rw,relatime - ext4 /dev/sdb1 rw\n");
    SetMountInfoPath(tree.Path("mountinfo"));
    EXPECT_FALSE(checkLeft(mounted));
    EXPECT_TRUE(checkLeft(mounted + "/Deleted"));
    EXPECT_TRUE(QFileInfo(mounted + "/Deleted").isDir());
    tree.File("plain", "a file");
    EXPECT_FALSE(checkLeft(tree.Path("plain/Deleted")));
    EXPECT_TRUE(checkLeft(tree.Path("deleted at 12:30")));
}

// The database of a profile in a folder of the test, with one record so that its base paths
// count.
class DatabasePaths : public ::testing::Test {
protected:
    void SetUp() override {
        static QTemporaryDir lockDir(QStringLiteral("/tmp/qv-fblock-XXXXXX"));
        qputenv("FIREBIRD_LOCK", QFile::encodeName(lockDir.path()));
        EnsureFirebirdLockFolder();
        SetRegistryRootFolder(tree.Path("registry"));
        SetNamedMutexFolder(tree.Path("run"));
        saved = ConfigLocations();
        TConfigLocations where = saved;
        where.AllUsersFolder = tree.Path("allusers");
        SetConfigLocations(where);
        SetDatabasePathGlobal(tree.Folder("databases"));
    }
    void TearDown() override {
        SetDatabasePathGlobal(QString());
        SetConfigLocations(saved);
        SetRegistryRootFolder(QString());
        SetNamedMutexFolder(QString());
    }
    // Records the database of P for the two folders.
    void recordDatabase(const QString& left, const QString& right) {
        TTestPrep maker;
        maker.Name = "P";
        maker.RealLeftPath = left;
        maker.RealRightPath = right;
        maker.Database = std::make_unique<tIBOSyncDatabase>(&maker);
        ASSERT_TRUE(maker.FindLatestDatabase(true, false, false, false, true, false));
        maker.Database->DetermineDatabaseVolIndices(left, right, maker.DBLeftBasePath, maker.DBRightBasePath, false);
        tDatabaseRec rec;
        ASSERT_GT(maker.Database->AddRecord("/a.txt", rec, true, 0), 0);
        maker.Database->CloseDatabase(false, false, maker.Database->Now());
        recordedLeft = maker.DBLeftBasePath;
        recordedRight = maker.DBRightBasePath;
    }

    TTestTree tree;
    TConfigLocations saved;
    QString recordedLeft, recordedRight;
};

TEST_F(DatabasePaths, AnUnattendedRunWithMismatchingPathsSwitchesToANewDatabaseName) {
    recordDatabase(tree.Folder("L"), tree.Folder("R"));
    // The profile P unattended, with the recorded base paths and the given real ones.
    const auto checkWith = [this](TTestPrep& p, const QString& right) {
        p.Name = "P";
        p.UseReferenceList = true;
        p.RunningUnattended = true;
        p.DBLeftBasePath = recordedLeft;
        p.DBRightBasePath = recordedRight;
        p.UseDBPaths = true;
        p.RealLeftPath = tree.Path("L");
        p.RealRightPath = right;
        p.Database = std::make_unique<tIBOSyncDatabase>(&p);
        return p.CheckDatabasePaths(false, true, true);
    };
    TTestPrep moved;
    EXPECT_TRUE(checkWith(moved, tree.Folder("moved/R")));
    EXPECT_EQ(moved.NameForDatabase, "P___2");
    EXPECT_FALSE(moved.UseDBPaths);
    EXPECT_TRUE(moved.DBLeftBasePath.isEmpty());

    // Matching paths keep the database.
    TTestPrep same;
    EXPECT_TRUE(checkWith(same, tree.Path("R")));
    EXPECT_EQ(same.NameForDatabase, "P");
    EXPECT_TRUE(same.UseDBPaths);
}

}  // namespace
