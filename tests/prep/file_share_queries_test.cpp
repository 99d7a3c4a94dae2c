// The questions the per-pair decision asks about two shares, answered from share tables the tests
// fill: completeness, selection, the share a side is reached through, same folder, same
// permissions. Invalid share numbers never reach a table.
#include "prep_test_profile.h"
#include "test_run_log.h"

#include "filesystem/file_shares.h"
#include "profile/app_state.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Profile option bits of the share handling.
constexpr int32_t kCopyShares = 0x2;
// While this bit is clear, FileSharePathIdentical answers true even for different folders.
constexpr int32_t kComparePaths = 0x4;
// While this bit is clear, differing DACLs count as identical.
constexpr int32_t kComparePermissions = 0x8;
// Has no effect alone: the case "not compared" sets it without kComparePaths and different folders
// still pass as identical.
constexpr int32_t kTranslatePaths = 0x20;

// Without an acl text the SecurityDescriptor stays empty, which is how the tests describe a share
// whose permissions are not known.
TShareInfo502 share(const QString& name, const QString& path, const QString& acl = QString()) {
    TShareInfo502 s;
    s.NetName = name;
    s.Path = path;
    if (!acl.isEmpty()) s.SecurityDescriptor = ShareDescriptorOfAcl(acl);
    return s;
}

// Gives each test a profile with two share tables and a run log in a temporary folder. Share
// numbers count from 1, so number 1 is the first entry of a table, and 0 stands for no share on
// that side. The queries take a number for the left, the right or both, and an invalid one gets a
// fixed answer instead of a table access.
class ShareQueries : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tmp.isValid()); }
    void TearDown() override {
        // A test that stops between openLog and closeLog leaves the log open, so it is closed here
        // while the temporary folder still exists.
        if (RunLog.IsOpen()) closeLog();
        // The switch is program-wide and would otherwise stay on for later tests.
        AppState().LogShares = false;
    }
    void openLog() { OpenTestRunLog(tmp.path() + "/run.log"); }
    QString closeLog() { return QString::fromUtf8(CloseTestRunLog(tmp.path() + "/run.log")); }
    // The profile keeps tables and counts in separate fields, so both are set together here to
    // agree.
    void tables(const T502Array& left, const T502Array& right) {
        p.LeftShareInfo = left;
        p.RightShareInfo = right;
        p.LeftShareInfoCount = uint32_t(left.size());
        p.RightShareInfoCount = uint32_t(right.size());
    }

    QTemporaryDir tmp;
    TTestPrep p;
};

TEST_F(ShareQueries, AShareIsCompleteOnlyWithItsSecurityDescriptor) {
    tables({share("docs", "/srv/docs", "S-1-1-0:F"), share("bare", "/srv/bare")},
           {share("pics", "/srv/pics"), share("music", "/srv/music", "S-1-1-0:R")});
    struct TCase {
        bool Right;
        int32_t Num;
        bool Complete;
        // A valid number without a descriptor logs the share's name on a second line. For an
        // invalid number there is no entry to name, so the text ends after "for".
        const char* Logged;  // nullptr: nothing
    } cases[] = {
        {false, 1, true, nullptr},
        {false, 2, false, "Left side share index number OK but no security descriptor for\r\n   bare\r\n"},
        {false, 3, false, "Left side share index number invalid (3) for\r\n"},
        {false, 0, false, "Left side share index number invalid (0) for\r\n"},
        {false, -1, false, "Left side share index number invalid (-1) for\r\n"},
        {true, 1, false, "Right side share index number OK but no security descriptor for\r\n   pics\r\n"},
        {true, 2, true, nullptr},
        {true, 7, false, "Right side share index number invalid (7) for\r\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.Right ? "right " : "left ") << c.Num);
        // Opened and closed per case, so the text compared belongs to this one call.
        openLog();
        EXPECT_EQ(c.Right ? p.RightShareInfoComplete(c.Num) : p.LeftShareInfoComplete(c.Num), c.Complete);
        EXPECT_EQ(closeLog(), c.Logged ? QString::fromUtf8(c.Logged) : QString());
    }
}

TEST_F(ShareQueries, IndexesAreCheckedAgainstTheTables) {
    tables({share("a", "/a"), share("b", "/b")}, {share("c", "/c")});
    EXPECT_FALSE(p.LeftShareInfoIndexOK(0));
    EXPECT_TRUE(p.LeftShareInfoIndexOK(1));
    EXPECT_TRUE(p.LeftShareInfoIndexOK(2));
    EXPECT_FALSE(p.LeftShareInfoIndexOK(3));
    EXPECT_TRUE(p.RightShareInfoIndexOK(1));
    EXPECT_FALSE(p.RightShareInfoIndexOK(2));
    // The cast comes before the shift because 1 << 40 does not fit a 32-bit int.
    EXPECT_FALSE(p.RightShareInfoIndexOK(int64_t(1) << 40));
    // FreeStuff releases both tables with their counts.
    p.FreeStuff(false);
    EXPECT_TRUE(p.LeftShareInfo.isEmpty());
    EXPECT_TRUE(p.RightShareInfo.isEmpty());
    EXPECT_EQ(p.LeftShareInfoCount, 0u);
    EXPECT_EQ(p.RightShareInfoCount, 0u);
    // Number 1 was valid before the release, so the refusal shows that the check follows the
    // current table.
    EXPECT_FALSE(p.LeftShareInfoIndexOK(1));
}

TEST_F(ShareQueries, PermissionsCompareTheDaclsOnlyWhenBothAreKnown) {
    QByteArray broken = ShareDescriptorOfAcl("S-1-1-0:F");
    broken[0] = 7;  // a revision no system knows
    // The header of a self-relative descriptor takes 20 bytes. Cutting at 24 leaves 4 bytes after
    // it, less than the 8 an ACL header needs, so the DACL cannot be read.
    QByteArray truncated = ShareDescriptorOfAcl("S-1-1-0:F").left(24);
    struct TCase {
        const char* Name;
        int32_t Options;
        QByteArray Left, Right;
        int32_t LeftNum, RightNum;
        // False needs everything at once: the compare bit, two valid numbers, two readable
        // descriptors and DACLs that differ. Whatever cannot be known counts as identical, so it
        // is not reported as a difference.
        bool Identical;
    } cases[] = {
        {"same DACL", kComparePermissions, ShareDescriptorOfAcl("S-1-1-0:F"), ShareDescriptorOfAcl("S-1-1-0:F"), 1, 1,
         true},
        {"different DACL", kComparePermissions, ShareDescriptorOfAcl("S-1-1-0:F"), ShareDescriptorOfAcl("S-1-1-0:R"), 1,
         1, false},
        {"different DACL, not compared", 0, ShareDescriptorOfAcl("S-1-1-0:F"), ShareDescriptorOfAcl("S-1-1-0:R"), 1, 1,
         true},
        {"left descriptor missing", kComparePermissions, QByteArray(), ShareDescriptorOfAcl("S-1-1-0:R"), 1, 1, true},
        {"right descriptor missing", kComparePermissions, ShareDescriptorOfAcl("S-1-1-0:F"), QByteArray(), 1, 1, true},
        {"left descriptor invalid", kComparePermissions, broken, ShareDescriptorOfAcl("S-1-1-0:R"), 1, 1, true},
        {"right descriptor cut short", kComparePermissions, ShareDescriptorOfAcl("S-1-1-0:R"), truncated, 1, 1, true},
        {"left number invalid", kComparePermissions, ShareDescriptorOfAcl("S-1-1-0:F"),
         ShareDescriptorOfAcl("S-1-1-0:R"), 2, 1, true},
        {"right number invalid", kComparePermissions, ShareDescriptorOfAcl("S-1-1-0:F"),
         ShareDescriptorOfAcl("S-1-1-0:R"), 1, 0, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The folders differ in every case, so the answers that are true also show that paths play
        // no part in this query.
        TShareInfo502 l = share("docs", "/srv/docs"), r = share("docs", "/bak/docs");
        l.SecurityDescriptor = c.Left;
        r.SecurityDescriptor = c.Right;
        tables({l}, {r});
        p.SharesFlag = kCopyShares | c.Options;
        EXPECT_EQ(p.FileSharePermissionsIdentical(c.LeftNum, c.RightNum, "docs"), c.Identical);
    }
}

TEST_F(ShareQueries, TheShareASideIsReachedThroughIsNoBaseShare) {
    struct TCase {
        const char* Name;
        bool LeftToRight, RightToLeft;
        uint32_t DriveType;
        const char* BaseNetpath;
        TShareInfo502 Share;
        int32_t Num;
        // True needs a valid number, a copy direction towards this side, drive type 4, a name
        // other than the base path's share and a folder other than the side's own. The folder is
        // compared with case: /SRV/DATA/SUB is not /srv/data/sub.
        bool Base;
    } cases[] = {
        {"the base share, another folder", false, true, 4, "\\\\srv\\data\\sub", share("data", "/srv/data"), 1, false},
        {"the base share in capitals", false, true, 4, "\\\\srv\\data\\sub", share("DATA", "/srv/data"), 1, false},
        {"another share", false, true, 4, "\\\\srv\\data\\sub", share("pics", "/srv/pics"), 1, true},
        {"another share, the side's own folder", false, true, 4, "\\\\srv\\data\\sub", share("pics", "/srv/data/sub"),
         1, false},
        {"another share, the folder in other case", false, true, 4, "\\\\srv\\data\\sub",
         share("pics", "/SRV/DATA/SUB"), 1, true},
        {"a base on a drive", false, true, 4, "C:\\data", share("data", "/srv/data"), 1, true},
        {"a base text too short", false, true, 4, "\\\\", share("data", "/srv/data"), 1, true},
        {"a side not on the network", false, true, 3, "\\\\srv\\data\\sub", share("pics", "/srv/pics"), 1, false},
        {"copied the other way", true, false, 4, "\\\\srv\\data\\sub", share("pics", "/srv/pics"), 1, false},
        {"both ways", true, true, 4, "\\\\srv\\data\\sub", share("pics", "/srv/pics"), 1, true},
        {"an invalid number", false, true, 4, "\\\\srv\\data\\sub", share("pics", "/srv/pics"), 2, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The left side as the test describes it; the right side the mirror image of it.
        for (const bool right : {false, true}) {
            TTestPrep q;
            // Mirroring swaps the directions too: a left side written to by RightToLeft becomes a
            // right side written to by LeftToRight.
            q.LeftToRight = right ? c.RightToLeft : c.LeftToRight;
            q.RightToLeft = right ? c.LeftToRight : c.RightToLeft;
            (right ? q.RightDriveType : q.LeftDriveType) = c.DriveType;
            (right ? q.RightShareBaseNetpath : q.LeftShareBaseNetpath) = c.BaseNetpath;
            (right ? q.RightShareLocalFolder : q.LeftShareLocalFolder) = "/srv/data/sub";
            (right ? q.RightShareInfo : q.LeftShareInfo) = {c.Share};
            // The other side gets number 0, so the answer depends on the described side alone.
            EXPECT_EQ(right ? q.IsBaseShare(0, c.Num) : q.IsBaseShare(c.Num, 0), c.Base) << (right ? "right" : "left");
        }
    }
}

TEST_F(ShareQueries, SharePathsCompareAfterTranslation) {
    struct TCase {
        const char* Name;
        int32_t Options;
        const char *LeftPath, *RightPath;
        // With translation a path is taken relative to its side's minimum folder: /srv/docs under
        // /srv corresponds to /bak/docs under /bak. If one path lies outside its minimum folder
        // they differ; if both do, as /elsewhere/docs and /also/docs, they count as identical.
        bool Identical;
    } cases[] = {
        {"the same folder translated", kComparePaths | kTranslatePaths, "/srv/docs", "/bak/docs", true},
        {"another folder", kComparePaths | kTranslatePaths, "/srv/docs", "/bak/other", false},
        {"a folder in other case", kComparePaths | kTranslatePaths, "/srv/docs", "/bak/Docs", false},
        {"deeper below", kComparePaths | kTranslatePaths, "/srv/a/b", "/bak/a/b", true},
        {"only the right one translates", kComparePaths | kTranslatePaths, "/elsewhere/docs", "/bak/docs", false},
        {"the minimum folders themselves", kComparePaths | kTranslatePaths, "/srv", "/bak", true},
        {"neither translates", kComparePaths | kTranslatePaths, "/elsewhere/docs", "/also/docs", true},
        {"not translated: same text", kComparePaths, "/srv/docs", "/srv/docs", true},
        {"not translated: other text", kComparePaths, "/srv/docs", "/bak/docs", false},
        {"not compared", kTranslatePaths, "/srv/docs", "/bak/other", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        tables({share("docs", c.LeftPath)}, {share("docs", c.RightPath)});
        p.SharesFlag = kCopyShares | c.Options;
        // Set for every case, so those without kTranslatePaths also show that the minimum folders
        // are then ignored: /srv/docs and /bak/docs differ.
        p.LeftShareMinimumLocalFolder = "/srv";
        p.RightShareMinimumLocalFolder = "/bak";
        EXPECT_EQ(p.FileSharePathIdentical(1, 1), c.Identical);
    }
    // An invalid number compares as identical.
    tables({share("docs", "/srv/docs")}, {share("docs", "/bak/other")});
    p.SharesFlag = kCopyShares | kComparePaths | kTranslatePaths;
    // These two folders differ for valid numbers, so the two true answers that follow come from
    // the invalid number alone.
    EXPECT_FALSE(p.FileSharePathIdentical(1, 1));
    EXPECT_TRUE(p.FileSharePathIdentical(2, 1));
    EXPECT_TRUE(p.FileSharePathIdentical(1, 0));
}

TEST_F(ShareQueries, ASharedFolderIsSelectedOnEitherSide) {
    // A share counts as selected when its folder lies in the synchronised tree: /l/a and /r/b do,
    // the /nowhere folders do not.
    p.ThisLeftPath = p.RealLeftPath = "/l";
    p.ThisRightPath = p.RealRightPath = "/r";
    tables({share("a", "/l/a"), share("out", "/nowhere/x")}, {share("b", "/r/b"), share("out", "/nowhere/y")});
    AppState().LogShares = true;
    struct TCase {
        int32_t LeftNum, RightNum;
        bool Selected;
        // The right side is logged before the left. For 1/2 the right share is not selected and
        // the left one is, so the result is true. An invalid number adds no line, which leaves 3/3
        // with an empty log.
        const char* Logged;
    } cases[] = {
        {0, 1, true, "Shared Folder /r/b selected: TRUE\r\n"},
        {1, 2, true, "Shared Folder /nowhere/y selected: FALSE\r\nShared Folder /l/a selected: TRUE\r\n"},
        {2, 2, false, "Shared Folder /nowhere/y selected: FALSE\r\nShared Folder /nowhere/x selected: FALSE\r\n"},
        {1, 0, true, "Shared Folder /l/a selected: TRUE\r\n"},
        {3, 3, false, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.LeftNum << "/" << c.RightNum);
        openLog();
        EXPECT_EQ(p.FileShareSelected(c.LeftNum, c.RightNum), c.Selected);
        EXPECT_EQ(closeLog(), QString::fromUtf8(c.Logged));
    }
    // Without the share logging switch nothing is written.
    AppState().LogShares = false;
    openLog();
    // The same numbers as the first case above give the same answer, so the switch affects the log
    // and not the selection.
    EXPECT_TRUE(p.FileShareSelected(0, 1));
    EXPECT_EQ(closeLog(), QString());
}

}  // namespace
