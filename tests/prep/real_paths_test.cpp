/*
 * Checks how a sync profile's folder settings turn into usable paths: stored paths are trimmed and
 * expanded into real ones, folder selections are reduced to base folders, and file paths are
 * carried from one side to the other. The tests set fields directly on a TTestPrep, run one step
 * and read the fields or the return value it leaves. Steps are not chained, so a test that needs
 * ThisLeftPath or RealLeftPath fills it in by hand. Path overrides live in the application state
 * rather than in the profile, so the test that sets them also has to clear them.
 */
#include "prep_test_profile.h"
#include "prep_test_support.h"

#include "foundation/compact_string.h"
#include "foundation/path_utils.h"
#include "profile/app_state.h"

#include <gtest/gtest.h>

namespace {

struct StoredPathCase {
    QString stored;
    QString expected;
};

// However many separators trail, they go, unless one is the root itself: "/" stays, and a bare
// "C:" gains its backslash, because on Windows "C:" alone means the current folder of that drive.
TEST(RealPaths, StoredPathsLoseTrailingSeparatorsButKeepTheirRoot) {
    const StoredPathCase cases[] = {
        {"C:", "C:\\"},
        {"C:\\Data\\\\", "C:\\Data"},
        {"C:\\", "C:\\"},
        {"/data//", "/data"},
        {"/", "/"},
        {"/data/a", "/data/a"},
    };
    for (const auto& c : cases) {
        TTestPrep p;
        p.StoredLeftPath = c.stored;
        p.StoredRightPath = c.stored;
        p.DetermineRealPaths(false);
        // The trimmed form is written back into the stored field too, not just into the real path.
        EXPECT_EQ(p.StoredLeftPath, c.expected) << c.stored.toStdString();
        EXPECT_EQ(p.RealLeftPath, c.expected) << c.stored.toStdString();
        EXPECT_EQ(p.RealRightPath, c.expected) << c.stored.toStdString();
        EXPECT_FALSE(p.LeftisFTP);
    }
}

// A name with ':' is an ordinary name of a local Linux path, not a volume label to look for.
TEST(RealPaths, ALocalPathWithAColonIsNoVolumeLabel) {
    TTestPrep p;
    p.StoredLeftPath = "/data/12:30 backup";
    p.StoredRightPath = "/data/right";
    p.DetermineRealPaths(true);
    EXPECT_EQ(p.RealLeftPath, "/data/12:30 backup");
    EXPECT_TRUE(p.LeftComment.isEmpty());
}

TEST(RealPaths, RemoteSidesGetTheAccountForDollarUser) {
    TTestPrep p;
    p.StoredLeftPath = "/data";
    p.StoredRightPath = "ftp://bob:pw@host/home/$user/backup";
    // The name for $user comes from the URL's own credentials, here bob, so /home/$user/backup
    // ends as /home/bob/backup.
    p.DetermineRealPaths(false);
    EXPECT_TRUE(p.RightIsFTP);
    EXPECT_TRUE(p.RightIsRemote);
    EXPECT_FALSE(p.LeftIsRemote);
    // Variables are replaced in a URL with its credentials set apart by the marker.
    EXPECT_EQ(p.RealRightPath, "ftp://bob:pw" + CredentialsMarker + "host/home/bob/backup");
}

TEST(RealPaths, ACommandLineOverrideReplacesTheStoredPathAndKeepsItsCredentials) {
    // The override names no account: host and folder come from it, while bob:pw is carried over
    // from the stored URL.
    AppState().SetPathOverrides(QString(), "ftp://host/other");
    TTestPrep p;
    p.StoredLeftPath = "/data";
    p.StoredRightPath = "ftp://bob:pw@host/mine";
    p.DetermineRealPaths(false);
    // The overrides would outlive p and reach tests run later in the same process, so they are
    // reset before anything is checked.
    AppState().SetPathOverrides(QString(), QString());
    EXPECT_EQ(p.RealRightPath, "ftp://bob:pw" + CredentialsMarker + "host/other");
    EXPECT_EQ(p.StoredRightPath, "ftp://bob:pw@host/mine");
}

struct BaseFolderCase {
    QString items;
    QStringList bases;
};

// Merging compares whole folder names, not characters: "C:\AB" and "C:\AC" share the letters
// "C:\A" but only the folder C:\. Folders on different drives share nothing and stay two bases.
TEST(BaseFolders, OptimizedSelectionsMergeIntoCommonFolders) {
    const BaseFolderCase cases[] = {
        {"C:\\A\\B,C:\\A\\C", {"C:\\A"}},
        {"C:\\A,D:\\A", {"C:\\A", "D:\\A"}},
        {"C:\\X,C:\\Y", {"C:\\"}},
        {"C:\\AB,C:\\AC", {"C:\\"}},
        {"/data/a/b,/data/a/c", {"/data/a"}},
        // The selection keeps a local Linux folder rooted with '\'.
        {"\\data\\a\\b,\\data\\a\\c", {"/data/a"}},
        {"C:\\A\\B*,C:\\A\\C?", {"C:\\A"}},
        {"C:", {"C:\\"}},
        {"/x,/y", {"/"}},
        {"C:\\A,C:\\A\\B", {"C:\\A"}},
        // A folder's chosen files are no part of its path, with or without the other markers.
        {"C:\\A?<x.txt|y.txt>,C:\\A\\B", {"C:\\A"}},
        {"\\data\\a<|f.txt|>", {"/data/a"}},
        {"C:\\A*?<|>", {"C:\\A"}},
    };
    for (const auto& c : cases) {
        const auto bases = tSyncProfilePrep::DetermineBaseFolders(c.items, true, true, false);
        EXPECT_EQ(*bases, c.bases) << c.items.toStdString();
    }
    // With the first flag off, the same selection that merged into C:\A above keeps both of its
    // folders.
    const auto unmerged = tSyncProfilePrep::DetermineBaseFolders("C:\\A\\B,C:\\A\\C", false, true, false);
    EXPECT_EQ(*unmerged, QStringList({"C:\\A\\B", "C:\\A\\C"}));
}

// A folder whose name only begins like another is not below it: both stay selected.
TEST(BaseFolders, AFolderNameThatOnlyBeginsLikeAnotherIsNotMergedIntoIt) {
    EXPECT_EQ(*tSyncProfilePrep::DetermineBaseFolders("C:\\A,C:\\AB", true, true, false), QStringList({"C:\\"}));
    EXPECT_EQ(*tSyncProfilePrep::DetermineBaseFolders("/data/a,/data/ab", true, true, false),
              QStringList({"/data"}));
}

// One profile goes through all three cases, so each PrepareLeftPaths call must also clear what the
// previous one left behind.
TEST(BaseFolders, AStarLeftSideWithOneCommonFolderMakesItTheOneLeftPath) {
    TTestPrep p;
    p.StoredLeftPath = "*";
    p.SubfolderSelections = "\\data\\a\\b,\\data\\a\\c";
    p.PrepareLeftPaths(true, true);
    // Asserted rather than expected, because the next line dereferences it.
    ASSERT_TRUE(p.BaseFolders);
    EXPECT_EQ(*p.BaseFolders, QStringList({"/data/a"}));
    EXPECT_EQ(p.TheOneLeftPath, "/data/a");
    EXPECT_EQ(p.OneLeftDrive, "/data/a");

    p.SubfolderSelections = "C:\\A,D:\\A";
    p.PrepareLeftPaths(true, true);
    EXPECT_EQ(p.BaseFolders->size(), 2);
    EXPECT_TRUE(p.TheOneLeftPath.isEmpty());
    EXPECT_TRUE(p.OneLeftDrive.isEmpty());

    p.StoredLeftPath = "/srv";
    p.RealLeftPath = "/srv";
    p.PrepareLeftPaths(true, true);
    EXPECT_FALSE(p.BaseFolders);
    EXPECT_EQ(p.TheOneLeftPath, "/srv");
    EXPECT_FALSE(p.CheckShouldSwapFolders());
}

TEST(BasePaths, PathsMoveBetweenTheSidesAndAboveTheirBases) {
    TTestPrep p;
    p.ThisLeftPath = "/l/base";
    p.ThisRightPath = "/r/base";
    EXPECT_EQ(p.ReplaceLeftBasePathWithRight("/l/base/x/y.txt"), "/r/base/x/y.txt");
    // Outside the left base but inside its parent: the same place below the right base's parent.
    EXPECT_EQ(p.ReplaceLeftBasePathWithRight("/l/other/z.txt"), "/r/other/z.txt");
    EXPECT_EQ(p.ReplaceRightBasePathWithLeft("/r/base/x"), "/l/base/x");
    // This direction does not go up.
    EXPECT_EQ(p.ReplaceRightBasePathWithLeft("/r/other/z.txt"), "/r/other/z.txt");
    EXPECT_EQ(p.RemoveLeftBasePath("/l/base/x/y.txt", false), "/x/y.txt");
    // A path beside the base becomes a climb without a leading slash, whereas one inside the base
    // keeps its slash.
    EXPECT_EQ(p.RemoveLeftBasePath("/l/other/z.txt", false), "../other/z.txt");
}

TEST(BasePaths, AWebPageAboveTheBaseGetsItsFolderEntry) {
    TTestPrep p;
    p.ThisLeftPath = "http://host/site/start";
    p.ThisRightPath = "/r/site/start";
    p.RealRightPath = "/r/site/start";
    p.LeftAW = EncodeCompactStr(p.ThisLeftPath, 0);
    p.RightAW = EncodeCompactStr(p.ThisRightPath, 0);
    // The page lies in /site, one level above the base /site/start, so the list gains a ".."
    // folder entry for that level.
    EXPECT_EQ(p.RemoveLeftBasePath("http://host/site/page.html", true), "../page.html");
    ASSERT_EQ(p.FileList->size(), 1);
    const TFileListEntry* up = p.FileList->first();
    EXPECT_EQ(up->GetName(), "..");
    EXPECT_EQ(up->GetRelativeFolder(), "");
    EXPECT_TRUE(up->GetIsFolder());
    EXPECT_TRUE(up->GetLeftExists());
    EXPECT_TRUE(up->Flags2 & LatePending);
    EXPECT_EQ(p.MaxLevelAboveTop, 1);
    EXPECT_EQ(p.LateEntriesToProcess, 1);
    // A second page at that level finds the entry there.
    p.RemoveLeftBasePath("http://host/site/other.html", true);
    EXPECT_EQ(p.FileList->size(), 1);
}

TEST(SharePaths, APathOfTheLeftShareIsTranslatedToTheRightOne) {
    TTestPrep p;
    p.SharesFlag = 1 | 2 | 32;
    p.LeftShareMinimumLocalFolder = "/srv/left";
    p.RightShareMinimumLocalFolder = "/srv/right";
    QString adjusted;
    EXPECT_TRUE(p.AdjustLeftPathForRight("/srv/left/docs", adjusted));
    EXPECT_EQ(adjusted, "/srv/right/docs");
    EXPECT_TRUE(p.AdjustRightPathForLeft("/srv/right/docs", adjusted));
    EXPECT_EQ(adjusted, "/srv/left/docs");
    // A path outside the share is refused, yet the output still receives it unchanged, so only the
    // return value tells the two outcomes apart.
    EXPECT_FALSE(p.AdjustLeftPathForRight("/elsewhere", adjusted));
    EXPECT_EQ(adjusted, "/elsewhere");
    // Without the 32 bit the same outside path is accepted.
    p.SharesFlag = 1 | 2;
    EXPECT_TRUE(p.AdjustLeftPathForRight("/elsewhere", adjusted));
}

}  // namespace
