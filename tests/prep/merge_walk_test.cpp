/*
 * Builds small folder trees under "left" and "right" of a temporary folder, has the fixture's
 * walk() merge them into the file list of p, and checks the copy mode, flags, counters and log
 * that result. A test sets the options of p and creates its files before the walk; a second walk
 * in the same test mostly starts with the old entries disposed of and a new list, since the object
 * and its options live on. Two walkers replace the plain one where a listing must fail or a file
 * must appear halfway. The share tests put a script in place of "net", whose answers depend on how
 * many calls came before.
 */
#include "walk_test_support.h"

#include "filesystem/list_order.h"
#include "foundation/network_paths.h"
#include "foundation/path_utils.h"
#include "prep/merge_level.h"
#include "profile/logging_options.h"
#include "profile/sync_selection.h"

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

namespace merge_walk_test {

namespace {

// The two times lie 100000 seconds apart, more than the 86400 of a day. The target date test
// relies on it: kOld plus one day is 1600086400, still before kNew.
constexpr int64_t kOld = 1600000000;
constexpr int64_t kNew = 1600100000;

// A local walker that refuses to list the folders below one path, as an unreadable folder does.
class RefusingWalker : public tZQWindowsFolderTraverse {
public:
    // While this is empty no path is refused, and the walker behaves like its base class.
    QString refused;
    int32_t FindFirst(const QString& Path, uint32_t Attr, PDirType& F, bool a, bool b, bool c, uint32_t m,
                      uint32_t n) override {
        // The separator is part of the comparison, so with "/locked" refused a neighbour such as
        // "/locked2" would still be listed. The folder's own entry comes from the listing of its
        // parent, which passes.
        if (!refused.isEmpty() && Path.startsWith(refused + u'/')) {
            // The failure is told in each way a caller may look for it: no search record, a
            // message, and the same code 5 in InOutRes and as the result.
            F = nullptr;
            ErrorMsg = "refused by the test";
            InOutRes = 5;
            return 5;
        }
        return tZQWindowsFolderTraverse::FindFirst(Path, Attr, F, a, b, c, m, n);
    }
};

// A right-side walker that also lists the folders its side lacks, running a hook before each
// listing: the left side's walker stays the plain one, whose folders may be read ahead.
class HookedRightWalker : public tZQWindowsFolderTraverse {
public:
    // With no hook set, the listing goes straight to the base class.
    std::function<void(const QString&)> beforeListing;
    bool ShouldCheckEvenApparentlyAbsentFolders() override { return true; }
    int32_t FindFirst(const QString& Path, uint32_t Attr, PDirType& F, bool a, bool b, bool c, uint32_t m,
                      uint32_t n) override {
        // The hook runs before the base class opens the folder, so whatever it creates on disk is
        // there before this listing starts.
        if (beforeListing) beforeListing(Path);
        return tZQWindowsFolderTraverse::FindFirst(Path, Attr, F, a, b, c, m, n);
    }
};

// The table sets near misses beside the real forms. A number between dollar signs counts in
// ".$12$." or at the end in ".$3$", also after "KOPIE ", but not glued to the name as in
// "report$3$.doc", nor without digits as in ".$$". "$index.html" is internal only when the web
// argument is true.
TEST(InternalNames, WorkingCopiesAndMarkersOfTheProgram) {
    struct NameCase {
        const char* name;
        bool web;
        bool internal;
    } cases[] = {
        {"report.doc.$3$", false, true},      {"report.$12$.doc", false, true},
        {"report.KOPIE $3$.doc", false, true}, {"report$3$.doc", false, false},
        {"report.doc.$$", false, false},       {"report.doc", false, false},
        {"a.Qarn.md5.$$$b", false, true},      {"a.txt.Qarn.md5w.$$$", false, true},
        {"x.$qarnpartial$", false, true},
        {"Qarn.checksumrequest1", false, true}, {"Qarn.listing.$$$.7", false, true},
        {"Qarn.listingrequest.$$$.7", false, true}, {"$index.html", true, true},
        {"$index.html", false, false},         {"$1$", false, false},
    };
    for (const NameCase& c : cases) EXPECT_EQ(IsInternalFileName(c.name, c.web), c.internal) << c.name;
}

class MergeWalk : public WalkFixture {
protected:
    // Walks the next part of the run, from behind the folder the part before ended with.
    void walkNextPart() {
        // The walk leaves the folder without a final separator, so "/a/x" becomes "/a/x/" here. It
        // has to be taken over before the next line clears it.
        p.StartThisPartAfter = p.StartNextPartAfter + "/";
        p.StartNextPartAfter.clear();
        // A code left over from the part before would end this part early as well, as setting it
        // before a walk does in the tests below.
        p.EndThisPartCode = 0;
        // The list holds plain pointers, so the entries are released before a new list takes its
        // place. Pointers that entry() gave earlier must not be used after this.
        p.DisposeOfFileList();
        p.FileList = std::make_unique<TFileList>();
        walk();
    }
};

TEST_F(MergeWalk, FolderAgainstFileIsOneConflictNotDescended) {
    file("left/x/inner.txt");
    file("right/x");
    walk();
    ASSERT_NE(entry("/x"), nullptr);
    EXPECT_EQ(mode("/x"), cmConflict);
    EXPECT_EQ(entry("/x")->GetConflictReason(), "Left side is a folder, right side is a file.");
    // The one entry counts as a conflict on both sides, although the list holds it once.
    EXPECT_EQ(p.LeftConflictingFileCount, 1);
    EXPECT_EQ(p.RightConflictingFileCount, 1);
    EXPECT_EQ(entry("/x/inner.txt"), nullptr);
    EXPECT_EQ(p.FileList->size(), 1);
}

TEST_F(MergeWalk, InternalNamesAreNeverCopied) {
    // Switches the profile to one-way, from left to right; the tests below that set this to false
    // rely on the same.
    p.RightToLeft = false;
    file("left/report.doc.$3$");
    file("left/report.KOPIE $3$.doc");
    file("left/report$3$.doc");
    walk();
    EXPECT_EQ(mode("/report.doc.$3$"), cmNot);
    // The entry stays in the list with flag 6 set and is merely not copied. The third name has no
    // dot before its marker, so it is copied like an ordinary file.
    EXPECT_TRUE(entry("/report.doc.$3$")->GetFlag6());
    EXPECT_EQ(mode("/report.KOPIE $3$.doc"), cmNot);
    EXPECT_EQ(mode("/report$3$.doc"), cmLeftToRight);

    p.DisposeOfFileList();
    p.FileList = std::make_unique<TFileList>();
    // This option lifts the ban for both forms of working copy; nothing on disk has changed
    // between the two walks.
    p.CopyBackupFiles = true;
    walk();
    EXPECT_EQ(mode("/report.doc.$3$"), cmLeftToRight);
    EXPECT_EQ(mode("/report.KOPIE $3$.doc"), cmLeftToRight);
}

TEST_F(MergeWalk, APartResumesBehindTheFolderThePreviousPartEndedWith) {
    p.RightToLeft = false;
    for (const char* f : {"left/0.txt", "left/a/0.txt", "left/a/b/x.txt", "left/a/c/y.txt", "left/z.txt", "left/zz/w.txt"})
        file(f);
    p.StartThisPartAfter = "/a/b/";
    walk();
    // "/a" is listed again because "/a/c" below it is still to come, but its file 0.txt and the
    // files of the top level are not, nor is "/a/b" itself. The folders of a level come before the
    // contents of the first of them.
    EXPECT_EQ(paths(), QStringList({"/a", "/zz", "/a/c", "/a/c/y.txt", "/zz/w.txt"}));
    EXPECT_EQ(p.StartedThisPartAfter, "/a/b/");
    // The starting point is used up by the walk and kept under the other name, so a further walk
    // would not skip anything by accident.
    EXPECT_TRUE(p.StartThisPartAfter.isEmpty());
    // A part that starts behind a folder does not hold the whole tree, even when it runs to the
    // end.
    EXPECT_FALSE(p.ThisPartIsComplete);
}

TEST_F(MergeWalk, TwoPartsTogetherHoldTheWholeTree) {
    p.RightToLeft = false;
    const QStringList all = {"/a", "/b", "/top.txt", "/a/x", "/a/y", "/a/x/f1", "/a/y/f2", "/b/f3"};
    for (const char* f : {"left/top.txt", "left/a/x/f1", "left/a/y/f2", "left/b/f3"}) file(f);
    // Memory ran out while the first folder was walked.
    p.EndThisPartCode = 2;
    walk();
    QStringList seen = paths();
    // The folder as the parts question and the log name it; the next part's preparation gives it
    // its final separator.
    EXPECT_EQ(p.StartNextPartAfter, "/a/x");
    // Folders that the first part did not get to are not in its list either, although their
    // parents were listed; the second part has to supply them.
    EXPECT_EQ(entry("/b"), nullptr);
    EXPECT_EQ(entry("/a/y"), nullptr);

    walkNextPart();
    seen += paths();
    // A parent such as "/a", needed above "/a/x" in one part and above "/a/y" in the other, may be
    // in both lists, so duplicates go before the comparison.
    seen.removeDuplicates();
    QStringList expected = all;
    expected.sort();
    seen.sort();
    EXPECT_EQ(seen, expected);
}

// A tree the other side lacks is listed by two threads, the next folder's first side read ahead
// while the walker lists the one before it; nested folders, folders without files and the last
// folder of each level all come out as a walk of one thread gives them.
TEST_F(MergeWalk, ATreeTheOtherSideLacksIsListedWhole) {
    p.RightToLeft = false;
    QStringList expected;
    for (const QString f : {"a/1", "a/2", "b/1", "b/deep/x/1", "b/deep/y/1", "c/1", "d/1", "d/e/1", "f/1", "g/1",
                            "g/h/1", "g/h/i/1", "g/h/j/1", "k/1"}) {
        file("left/" + f, f.toUtf8());
        QString path;
        // Each step adds one more folder level: "b/deep/x/1" gives "/b", "/b/deep", "/b/deep/x"
        // and "/b/deep/x/1". The check for known paths keeps a folder shared by several files from
        // being expected twice.
        for (const QString& part : f.split(u'/')) {
            path += u'/' + part;
            if (!expected.contains(path)) expected.append(path);
        }
    }
    // A folder without files has no path in the loop above, so it is created and expected
    // separately.
    folder("left/empty");
    expected.append("/empty");
    walk();
    QStringList seen = paths();
    seen.sort();
    expected.sort();
    EXPECT_EQ(seen, expected);
    // Only files are named "1" in this tree, so the ending picks out the files and leaves the
    // folders' modes unchecked.
    for (const QString& f : expected)
        if (f.endsWith("/1")) {
            EXPECT_EQ(mode(f), cmLeftToRight) << qPrintable(f);
        }
    EXPECT_FALSE(skipped);
}

// A folder read ahead while the folder before it turns out to have folders of its own would be
// listed long after it was read: its listing is made afresh when the walk gets there.
TEST_F(MergeWalk, AFolderReadAheadBeforeASubtreeIsListedAfresh) {
    p.RightToLeft = false;
    file("left/a/1");
    file("left/a/sub/1");
    file("left/b/1");
    auto hooked = std::make_unique<HookedRightWalker>();
    // The right side has no "/a/sub", but this walker is asked to list it all the same. That is
    // the moment the walk is inside the subtree of "/a", when "/b" may already have been read
    // ahead; a file put into "/b" now shows only in a listing made later.
    hooked->beforeListing = [&](const QString& Path) {
        if (Path.startsWith(right + "/a/sub/")) file("left/b/late");
    };
    p.RightTraverser = std::move(hooked);
    walk();
    EXPECT_NE(entry("/b/1"), nullptr);
    // Seeing "/b/1" alone would not tell the two listings apart; "/b/late" can only come from the
    // fresh one.
    EXPECT_NE(entry("/b/late"), nullptr);
}

// A part that ends while the next folder is read ahead leaves no search behind: the next part
// lists that folder as it is then.
TEST_F(MergeWalk, APartEndedWhileTheNextFolderIsReadAheadLeavesNoSearchBehind) {
    p.RightToLeft = false;
    for (const char* f : {"left/a/x/f1", "left/a/y/f2", "left/b/f3"}) file(f);
    p.EndThisPartCode = 2;
    walk();
    EXPECT_EQ(p.StartNextPartAfter, "/a/x");
    // Both files are created between the parts, so a search kept open from the first part could
    // miss them.
    file("left/a/y/late");
    file("left/b/late");

    walkNextPart();
    EXPECT_NE(entry("/a/y/late"), nullptr);
    EXPECT_NE(entry("/b/late"), nullptr);
}

TEST_F(MergeWalk, WhereIsRepairedAndLogged) {
    file("left/sub/x.txt");
    folder("right/sub");
    openRunLog();
    // One path lacks its leading separator and the other has one too many; both have to end up as
    // "/sub".
    for (const char* where : {"sub", "//sub"}) {
        p.DisposeOfFileList();
        p.FileList = std::make_unique<TFileList>();
        walk(true, true, where);
        // The walk starts inside "/sub", so the list holds the file but no entry for the folder
        // itself.
        ASSERT_EQ(p.FileList->size(), 1) << where;
        EXPECT_EQ(p.FileList->first()->GetRelativeFolder(), "/sub") << where;
        EXPECT_EQ(p.FileList->first()->GetRelativePath(true), "/sub/x.txt");
    }
    // One log spans both rounds of the loop, so it is closed and read only after the second, and
    // must hold both corrections.
    const QByteArray log = closeRunLog();
    EXPECT_TRUE(log.contains("Path corrected from sub\r\n   to /sub")) << log.toStdString();
    EXPECT_TRUE(log.contains("Path corrected from //sub\r\n   to /sub"));
}

TEST_F(MergeWalk, TheRunsOwnLogFileIsLeftOutWhereverItsPathIsWritten) {
    p.RightToLeft = false;
    file("left/sub/run.log");
    file("left/sub/run.log2");
    file("left/sub/xrun.log");
    file("left/sub/a\\b.log");
    file("left/run.log");
    // The log file is recognised by its full path: "run.log" in another folder stays in the list,
    // and "run.log2" and "xrun.log" show that a match at the start or end of the name is not
    // enough. The last two cases name files that do not exist, so all five files stay. Kept is
    // written in sorted order, as the result is sorted before the comparison.
    struct LogCase {
        QString LogFile;
        QStringList Kept;
    } const cases[] = {
        {left + "/sub/run.log", {"/run.log", "/sub/a\\b.log", "/sub/run.log2", "/sub/xrun.log"}},
        {left + "/run.log", {"/sub/a\\b.log", "/sub/run.log", "/sub/run.log2", "/sub/xrun.log"}},
        // A backslash in a local name is part of the name, not a separator.
        {left + "/sub/a\\b.log", {"/run.log", "/sub/run.log", "/sub/run.log2", "/sub/xrun.log"}},
        {left + "/sub/a/b.log", {"/run.log", "/sub/a\\b.log", "/sub/run.log", "/sub/run.log2", "/sub/xrun.log"}},
        {left + "/other/run.log", {"/run.log", "/sub/a\\b.log", "/sub/run.log", "/sub/run.log2", "/sub/xrun.log"}},
    };
    for (const LogCase& c : cases) {
        openRunLog();
        p.LogFileName = NormalizePath(c.LogFile, u'/');
        p.DisposeOfFileList();
        p.FileList = std::make_unique<TFileList>();
        walk();
        closeRunLog();
        QStringList kept;
        for (const TFileListEntry* e : *p.FileList)
            if (!e->GetIsFolder()) kept << e->GetRelativePath(true);
        kept.sort();
        EXPECT_EQ(kept, c.Kept) << c.LogFile.toStdString();
    }
    p.LogFileName.clear();
}

// Where a right item exists, its name is the other name; where only the left exists, the other
// name is empty. SharesWith looks at the storage and not the text, so the test also notices when
// an equal name is held a second time.
TEST_F(MergeWalk, AnEntryKeepsTheRightItemsNameAsItsOtherName) {
    file("left/same.txt");
    file("right/same.txt");
    file("right/only-right.txt");
    file("left/only-left.txt");
    walk();
    struct NameCase {
        QString Path, Other;
        bool Shared;  // the other name is the entry's own name block
    } const cases[] = {
        {"/same.txt", "same.txt", true},
        {"/only-right.txt", "only-right.txt", true},
        {"/only-left.txt", "", false},
    };
    for (const NameCase& c : cases) {
        const TFileListEntry* e = entry(c.Path);
        ASSERT_NE(e, nullptr) << c.Path.toStdString();
        EXPECT_EQ(e->GetOtherName(), c.Other) << c.Path.toStdString();
        EXPECT_EQ(e->OtherName.SharesWith(e->Name), c.Shared) << c.Path.toStdString();
    }
}

TEST_F(MergeWalk, AnUnreadableSubfolderIsMarkedIncompleteAndTheRunGoesOn) {
    auto refusing = std::make_unique<RefusingWalker>();
    refusing->refused = left + "/locked";
    p.LeftTraverser = std::move(refusing);
    file("left/locked/secret.txt");
    file("left/open/fine.txt");
    file("left/top.txt");
    walk();
    EXPECT_FALSE(p.Failed);
    EXPECT_TRUE(skipped);
    ASSERT_NE(entry("/locked"), nullptr);
    // Flag 15 is set on the folder that could not be listed and not on its readable neighbour. Its
    // contents are unknown rather than absent, which is why the file in it has no entry at all.
    EXPECT_TRUE(entry("/locked")->GetFlag15());
    EXPECT_FALSE(entry("/open")->GetFlag15());
    EXPECT_EQ(entry("/locked/secret.txt"), nullptr);
    EXPECT_NE(entry("/open/fine.txt"), nullptr);
    EXPECT_NE(entry("/top.txt"), nullptr);
    // The refused folder is noted once, while the run as a whole does not count as failed; compare
    // the test of a refused top level, which does fail it.
    EXPECT_EQ(p.FailedWheres->size(), 1);
}

TEST_F(MergeWalk, TwoTreesTwoWay) {
    file("left/a.txt");
    file("left/d/x.txt", "new", kNew);
    file("right/b.txt");
    file("right/d/x.txt", "old", kOld);
    walk();
    EXPECT_EQ(mode("/a.txt"), cmLeftToRight);
    EXPECT_EQ(mode("/b.txt"), cmRightToLeft);
    ASSERT_NE(entry("/d"), nullptr);
    EXPECT_TRUE(entry("/d")->GetIsFolder());
    EXPECT_EQ(mode("/d/x.txt"), cmLeftToRight);
    EXPECT_TRUE(good);
    // The four entries are "/a.txt", "/b.txt", "/d" and "/d/x.txt"; the folder and file found on
    // both sides count once each. The orphans are the single files "/a.txt" and "/b.txt".
    EXPECT_EQ(p.EntryCount, 4);
    EXPECT_EQ(p.TotalEntriesSeen, 4);
    EXPECT_EQ(p.RightOrphans, 1);
    EXPECT_EQ(p.LeftOrphans, 1);
    EXPECT_EQ(p.LeftTotalFileCount, 2);
    EXPECT_EQ(p.RightFolderCount, 1);
}

TEST_F(MergeWalk, UnattendedRunsKeepOnlyWhatWillBeDone) {
    p.RightToLeft = false;
    p.RunningUnattended = true;
    file("left/same.txt");
    file("right/same.txt");
    file("left/changed.txt", "new", kNew);
    file("right/changed.txt", "old", kOld);
    file("right/only-right/r.txt");
    walk();
    // The equal files need no action, and a one-way run that deletes nothing has no use for what
    // exists only on the right, so neither that file nor its folder stays in the list.
    EXPECT_EQ(paths(), QStringList({"/changed.txt"}));
}

TEST_F(MergeWalk, MaskExcludedDestinationFilesAreKeptForDeletion) {
    p.RightToLeft = false;
    p.DeleteNonMatchingMasks = true;
    p.StoredExcludeFileMasks = "*.tmp";
    // The masks are stored as text and must be prepared after they are set and before the walk
    // that applies them.
    p.PrepareFileMasks(false);
    file("left/keep.txt");
    file("left/l.tmp");
    file("right/r.tmp");
    walk();
    EXPECT_EQ(mode("/keep.txt"), cmLeftToRight);
    // The file is excluded by the mask and missing on the left. With DeleteNonMatchingMasks it is
    // still listed, marked for deletion, and its flag tells why it was kept.
    EXPECT_EQ(mode("/r.tmp"), cmDelete);
    EXPECT_TRUE(entry("/r.tmp")->Flags2 & KeptForDeletion);
    // On the source side an excluded file is listed but never copied.
    ASSERT_NE(entry("/l.tmp"), nullptr);
    EXPECT_TRUE(entry("/l.tmp")->Flags & DontCopy);
}

TEST_F(MergeWalk, FilteredItemsStopAtAHundredAndEtc) {
    p.HiddenFiles = false;
    // Three digits with leading zeros give ".h000" to ".h149", so sorting by name is also sorting
    // by number and the first filtered item is known.
    for (int i = 0; i < 150; ++i) file(QStringLiteral("left/.h%1").arg(i, 3, 10, QChar('0')));
    walk();
    EXPECT_TRUE(p.FileList->isEmpty());
    ASSERT_TRUE(p.FilteredItems);
    // A hundred names and the closing "etc." make 101. Only the list of names is cut off; the
    // counter goes on to all 150.
    EXPECT_EQ(p.FilteredItems->size(), 101);
    EXPECT_EQ(p.FilteredItems->first(), "/.h000");
    EXPECT_EQ(p.FilteredItems->last(), "etc.");
    EXPECT_EQ(p.LeftFilteredFileCount, 150);
    EXPECT_TRUE(skipped);
}

TEST_F(MergeWalk, SkippedItemsAreTracedWithTheFilterResultsOfTheirSide) {
    // The logging options are shared by the whole program, so they are set just for this walk and
    // put back to 0 before anything is checked.
    LoggingOptions = logFileListDetails;
    openRunLog();
    p.HiddenFiles = false;
    file("left/.l");
    file("right/.r");
    file("left/.both");
    file("right/.both");
    walk();
    LoggingOptions = 0;
    const QByteArray log = closeRunLog();
    EXPECT_TRUE(log.contains(" Skipping .l, HiddenOK(L)=N, FiltersOK(L)=Y\r\n")) << log.toStdString();
    EXPECT_TRUE(log.contains(" Skipping .r, HiddenOK(R)=N, FiltersOK(R)=Y\r\n")) << log.toStdString();
    // An item that exists on one side is traced with that side's results only, and one found on
    // both with all four. The files fail because they are hidden while the masks let them pass,
    // hence N beside Y.
    EXPECT_TRUE(log.contains(" Skipping .both, HiddenOK(L)=N, HiddenOK(R)=N, FiltersOK(L)=Y, FiltersOK(R)=Y\r\n"))
        << log.toStdString();
}

TEST_F(MergeWalk, AnInlineWalkShowsTheListingCaption) {
    // Records step number and message of each notification instead of showing them, so the order
    // and number of captions can be compared as a list.
    class Steps : public TTestPrep {
    public:
        QStringList shown;
        void NotifyPreparatoryStep(int32_t NumStep, int32_t, int64_t, const QString& Msg, bool, bool, bool) override {
            shown.append(QString::number(NumStep) + ":" + Msg);
        }
    };
    file("left/sub/a.txt");
    for (const bool verifying : {false, true}) {
        Steps q;
        prepare(q);
        // The walk then runs in the calling thread instead of one of its own, which is the case
        // whose caption is checked here.
        q.AvoidSeparateTraverseThread = true;
        q.Verifying = verifying;
        bool s = false, g = false;
        q.Traverse(left, right, q.LeftAW, q.RightAW, true, true, "", 0, true, false, false, false, s, g, false, true,
                   false, false);
        const QString caption = verifying ? "1:Building File List For Statistics Verification" : "1:Building File List";
        EXPECT_EQ(q.shown, QStringList({caption, caption})) << verifying;
        EXPECT_EQ(q.CurrentStatus, "/sub, Found: 1") << verifying;
    }
}

TEST_F(MergeWalk, LinksAreNeverDescendedInto) {
    file("left/real/inside.txt");
    ASSERT_TRUE(QFile::link(left + "/real", left + "/link"));
    walk();
    ASSERT_NE(entry("/link"), nullptr);
    // The link points to a folder, yet it is listed as a link and not as a folder. The files
    // behind it therefore appear only once, under "/real".
    EXPECT_TRUE(entry("/link")->GetFlag9());
    EXPECT_FALSE(entry("/link")->GetIsFolder());
    EXPECT_EQ(entry("/link/inside.txt"), nullptr);
    EXPECT_NE(entry("/real/inside.txt"), nullptr);
}

TEST_F(MergeWalk, ALinkLeftOutOfTheListingMarksNoOtherItem) {
    // Links are not followed: each is left out of the source of a one-way profile, and the walker
    // hands its record on to the next name.
    p.FollowJunctionPoints = false;
    p.RightToLeft = false;
    for (int i = 0; i < 20; ++i) {
        file(QStringLiteral("left/f%1").arg(i), "new", kNew);
        file(QStringLiteral("right/f%1").arg(i), "old", kOld);
        // Links and files alternate as they are created, with the relative target "f0", so the
        // walk meets many left-out links among the files it keeps.
        ASSERT_TRUE(QFile::link("f0", left + QStringLiteral("/link%1").arg(i)));
    }
    walk();
    ASSERT_EQ(p.FileList->size(), 20);
    for (TFileListEntry* e : *p.FileList) {
        // A link mark left in a reused record would show here on an ordinary file.
        EXPECT_FALSE(e->GetFlag9() || e->GetFlag10()) << e->GetName().toStdString();
        EXPECT_EQ(e->CopyMode, cmLeftToRight) << e->GetName().toStdString();
    }
}

TEST_F(MergeWalk, ADestinationThoughtAbsentIsCheckedAgainstTheSource) {
    p.RightToLeft = false;
    file("left/same.txt");
    file("right/same.txt");
    // Without the double check the destination is taken as empty.
    walk(true, false);
    EXPECT_EQ(mode("/same.txt"), cmLeftToRight);

    p.DisposeOfFileList();
    p.FileList = std::make_unique<TFileList>();
    // The walk is again told that the right side does not exist. With these two options it looks
    // for itself, finds the equal file and has nothing to copy, where the first walk would have
    // copied it again.
    p.CacheDestination = true;
    p.DoubleCheckCacheHoles = true;
    walk(true, false);
    EXPECT_EQ(mode("/same.txt"), cmNot);
    EXPECT_EQ(p.RightTotalFileCount, 1);
}

TEST_F(MergeWalk, OneWayProfilesCompareTheSecurityOfUnchangedFiles) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
    p.RightToLeft = false;
    p.SecurityFlag = 1 | 2;  // copy and compare owners
    p.LeftHasSecurity = p.RightHasSecurity = true;
    file("left/owned.txt");
    file("right/owned.txt");
    file("left/same.txt");
    file("right/same.txt");
    // The files are alike in all but their owner, which now differs from root's. So the result is
    // an action for the owner alone and not a copy of the file.
    ASSERT_EQ(::chown(QFile::encodeName(right + "/owned.txt").constData(), 65534, 65534), 0);
    walk();
    EXPECT_EQ(mode("/owned.txt"), cmOwner);
    EXPECT_EQ(mode("/same.txt"), cmNot);
}

TEST_F(MergeWalk, TheStatisticsVerificationKeepsOnlyDifferences) {
    p.Verifying = true;
    file("left/same.txt");
    file("right/same.txt");
    file("left/differs.txt", "new", kNew);
    file("right/differs.txt", "old", kOld);
    file("left/only-left.txt");
    // The folder's only file is hidden and HiddenFiles is turned off below, so the folder exists
    // on disk but keeps nothing in the list.
    file("right/empty-right/.keep-out");
    p.HiddenFiles = false;
    walk();
    EXPECT_EQ(paths(), QStringList({"/empty-right", "/only-left.txt"}));
    EXPECT_EQ(p.LeftFileCountToCopy, 1);
    EXPECT_EQ(p.RightFolderCountToCopy, 1);
    // The file that differs is not an entry of the list: it is counted here and named in
    // InvalidFiles.
    EXPECT_EQ(p.DifferingFileCountForStatisticsMode, 1);
    ASSERT_TRUE(p.InvalidFiles);
    EXPECT_EQ(*p.InvalidFiles, QStringList{"/differs.txt"});
    // A folder whose subtree kept nothing is marked empty and counted as an orphan.
    EXPECT_EQ(entry("/empty-right")->Flags2, 0x10000020u);
    EXPECT_EQ(p.RightOrphanedEmptyFolderCount, 1);
}

TEST_F(MergeWalk, RealTimeFoldersAreListedOnceARun) {
    openRunLog();
    p.RecursiveForOneSideFolders = true;
    p.RealtimeFolderMode = true;
    file("left/sub/a.txt");
    folder("right/sub");
    walk(true, true, "/sub");
    // Unlike a plain walk that starts in a folder, this one lists "/sub" itself as well as its
    // contents.
    EXPECT_EQ(paths(), QStringList({"/sub", "/sub/a.txt"}));
    EXPECT_TRUE(entry("/sub")->Flags & 0x400000);
    // The list is deliberately not emptied first: a second scan would add the same two entries
    // again, so a size of 2 shows that it was skipped.
    walk(true, true, "/sub");
    EXPECT_EQ(p.FileList->size(), 2);
    const QByteArray log = closeRunLog();
    EXPECT_TRUE(log.contains("Not scanning again: /sub")) << log.toStdString();
}

TEST_F(MergeWalk, AVersionChosenForTheTargetDateIsDecidedAgain) {
    file("left/a.txt", "older", kOld);
    file("right/v/a.txt", "older", kOld);
    file("right/a.txt", "new", kNew);
    p.RightToLeft = false;
    walk();
    TFileListEntry* a = entry("/a.txt");
    ASSERT_NE(a, nullptr);
    // The right file is newer, so the entry points from right to left although the profile is
    // one-way.
    EXPECT_EQ(a->CopyMode, cmRightToLeft);
    // Restoring to a date between the two: the kept version is the one to compare with.
    p.RealVersionsFolder = "v";
    p.UseTargetDate = true;
    // One day after the old version's time: later than the kept version and earlier than the
    // current right file.
    p.TargetDate = FileTimeToLocalDateTime(a->LeftTime) + 1.0;
    // This has to follow the walk, because it works on the entries already listed: the entry found
    // above is changed in place. Its right time becomes that of "v/a.txt", equal to the left one,
    // so there is nothing left to copy.
    p.ScanVersionsFolder("", right + "/v", right, "", true, 0, p.RightTraverser.get());
    EXPECT_EQ(a->RightTime, a->LeftTime);
    EXPECT_EQ(a->CopyMode, cmNot);
}

// A profile that copies file shares, with a stand-in "net" that answers its n-th
// "usershare info" with the text and exit code the test gave for call n.
class MergeWalkShares : public WalkFixture {
protected:
    void SetUp() override {
        WalkFixture::SetUp();
        const QString net = tmp.path() + "/net";
        // The script raises the number in the file "calls" first, even when its fourth argument is
        // not "info" and it fails. A call without a prepared answer prints nothing and ends with
        // code 1, as a refusal would.
        WriteTestFile(net, "#!/bin/sh\n"
                           "dir='" + tmp.path().toUtf8() + "'\n"
                           "n=$(cat \"$dir/calls\" 2>/dev/null || echo 0); n=$((n+1)); echo $n > \"$dir/calls\"\n"
                           "[ \"$4\" = info ] || exit 1\n"
                           "cat \"$dir/answer$n\" 2>/dev/null\n"
                           "exit $(cat \"$dir/code$n\" 2>/dev/null || echo 1)\n");
        QFile::setPermissions(net, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        SetNetProgram(net);
        SetShareConfiguration(tmp.path() + "/smb.conf", tmp.path() + "/usershares");
        p.SharesFlag |= kCopyShares;
    }
    // The program and the configuration paths are set outside of p and would carry over into later
    // tests; they also point into the temporary folder, so they are undone before the base class
    // cleans up.
    void TearDown() override {
        SetNetProgram(QString());
        SetShareConfiguration(QString(), QString());
        WalkFixture::TearDown();
    }
    // What "net" answers on its call number n (from 1).
    void answer(int n, const QByteArray& text, int code = 0) {
        // The code is written along with the text, because without its file the script would fail
        // the call even if it had text to print.
        WriteTestFile(tmp.path() + "/answer" + QString::number(n), text);
        WriteTestFile(tmp.path() + "/code" + QString::number(n), QByteArray::number(code));
    }
    // Gives one section in the form "net usershare info" prints. In the permissions S-1-1-0 stands
    // for everyone, with F for full control and R for read only.
    QByteArray shareInfo(const QString& name, const QString& path, const char* acl) const {
        return "[" + name.toUtf8() + "]\npath=" + path.toUtf8() + "\ncomment=\nusershare_acl=" + acl +
               ",\nguest_ok=n\n";
    }
    // The share entry of a share name; nullptr when the list has none.
    TFileListEntry* shareEntry(const QString& name) const {
        for (TFileListEntry* e : *p.FileList)
            if (e->GetName() == "\\\\ SHARE: \"" + name + "\"") return e;
        return nullptr;
    }
    // Goes by the flag and not by the name, so it also counts shares a test did not ask for.
    int shareEntries() const {
        int n = 0;
        for (TFileListEntry* e : *p.FileList) n += (e->Flags & IsShare) != 0;
        return n;
    }

    static constexpr int32_t kCopyShares = 0x2, kComparePaths = 0x4, kComparePermissions = 0x8,
                             kTranslatePaths = 0x20;
};

TEST_F(MergeWalkShares, TheTopLevelComparesTheSharesOfBothSides) {
    // The first call is made for the left side and the second for the right. "docs" is on both
    // sides with different permissions, "pics" only on the left and "old" only on the right, which
    // gives the three entries counted at the end.
    answer(1, shareInfo("docs", left + "/docs", "S-1-1-0:F") + shareInfo("pics", left + "/pics", "S-1-1-0:F"));
    answer(2, shareInfo("docs", right + "/docs", "S-1-1-0:R") + shareInfo("old", right + "/old", "S-1-1-0:R"));
    file("left/a.txt");
    folder("left/docs");
    p.RightToLeft = false;
    p.SharesFlag |= kComparePaths | kComparePermissions | kTranslatePaths;
    walk();
    EXPECT_TRUE(p.SharesOK);
    EXPECT_EQ(p.LeftShareInfo.size(), 2);
    EXPECT_EQ(p.RightShareInfo.size(), 2);
    EXPECT_EQ(p.LeftShareInfoCount, 2u);
    EXPECT_EQ(p.RightShareInfoCount, 2u);
    EXPECT_EQ(p.LeftShareLocalFolder, left);
    EXPECT_EQ(p.RightShareLocalFolder, right);
    // The base folders end in "left" and "right", which differ, so no trailing folder is common
    // and both minimum folders equal the bases.
    EXPECT_EQ(p.LeftShareMinimumLocalFolder, left);
    EXPECT_EQ(p.RightShareMinimumLocalFolder, right);

    // The same folder on both sides (once translated), other permissions: only those are copied.
    TFileListEntry* docs = shareEntry("docs");
    ASSERT_NE(docs, nullptr);
    EXPECT_TRUE(docs->Flags & IsShare);
    // The size fields of a share hold no byte count here: they are 1 on both sides for the share
    // found on both, and 2 for a share that only one side has.
    EXPECT_EQ(docs->LeftSize, 1);
    EXPECT_EQ(docs->RightSize, 1);
    EXPECT_EQ(docs->CopyMode, cmPermissions);
    TFileListEntry* pics = shareEntry("pics");
    ASSERT_NE(pics, nullptr);
    EXPECT_TRUE(pics->GetLeftExists());
    EXPECT_FALSE(pics->GetRightExists());
    EXPECT_EQ(pics->LeftSize, 2);
    EXPECT_EQ(pics->CopyMode, cmLeftToRight);
    TFileListEntry* old = shareEntry("old");
    ASSERT_NE(old, nullptr);
    EXPECT_FALSE(old->GetLeftExists());
    EXPECT_TRUE(old->GetRightExists());
    EXPECT_EQ(old->RightSize, 2);
    // The side's files are listed as before; shares are no files of a side.
    EXPECT_EQ(mode("/a.txt"), cmLeftToRight);
    EXPECT_EQ(mode("/docs"), cmLeftToRight);
    EXPECT_TRUE(p.GotFilesLeft);
    // The right side has shares but no files, and a share does not make it a side with files.
    EXPECT_FALSE(p.GotFilesRight);
    EXPECT_EQ(shareEntries(), 3);
}

TEST_F(MergeWalkShares, ASideWhoseSharesCannotBeListedLeavesAllSharesAlone) {
    struct TCase {
        const char* Name;
        int LeftCode, RightCode;
        bool SharesOK;
    } cases[] = {
        {"both listed", 0, 0, true},
        {"left refused", 1, 0, false},
        {"right refused", 0, 1, false},
        {"both refused", 1, 1, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case must begin at call 1 again. With the old count the script would look for
        // answers 3 and 4, find none and refuse both sides.
        QFile::remove(tmp.path() + "/calls");
        answer(1, c.LeftCode == 0 ? shareInfo("docs", left + "/docs", "S-1-1-0:F") : QByteArray(), c.LeftCode);
        answer(2, c.RightCode == 0 ? shareInfo("music", right + "/music", "S-1-1-0:F") : QByteArray(), c.RightCode);
        p.DisposeOfFileList();
        p.FileList = std::make_unique<TFileList>();
        // Starts from the opposite of the expected value, so the check passes only if the walk has
        // set it.
        p.SharesOK = !c.SharesOK;
        file("left/a.txt");
        walk();
        EXPECT_FALSE(p.Failed);
        EXPECT_EQ(p.SharesOK, c.SharesOK);
        EXPECT_EQ(mode("/a.txt"), cmLeftToRight);
        EXPECT_EQ(p.LeftShareInfo.size(), c.LeftCode == 0 ? 1 : 0);
        EXPECT_EQ(p.RightShareInfo.size(), c.RightCode == 0 ? 1 : 0);
        // Without both lists no share is copied or deleted.
        for (TFileListEntry* e : *p.FileList) {
            if (e->Flags & IsShare) {
                EXPECT_EQ(e->CopyMode, !c.SharesOK ? cmNot : e->GetLeftExists() ? cmLeftToRight : cmRightToLeft)
                    << e->GetName().toStdString();
            }
        }
        // A side that could be listed still shows its share even when the other side failed; it is
        // only the action that is withheld. The names "docs" and "music" differ, so two listed
        // sides give two entries.
        EXPECT_EQ(shareEntries(), (c.LeftCode == 0) + (c.RightCode == 0));
    }
}

TEST_F(MergeWalkShares, SharesAreListedOnceAtTheTopLevelOnly) {
    answer(1, shareInfo("docs", left + "/docs", "S-1-1-0:F"));
    answer(2, shareInfo("docs", left + "/docs", "S-1-1-0:F"));
    file("left/sub/deeper/a.txt");
    walk();
    EXPECT_TRUE(p.SharesOK);
    EXPECT_EQ(mode("/sub/deeper/a.txt"), cmLeftToRight);
    // The tree has three folder levels but there were two calls, one for each side.
    EXPECT_EQ(ReadTestFile(tmp.path() + "/calls").trimmed(), "2");
    // Without the option the computer is not asked at all.
    QFile::remove(tmp.path() + "/calls");
    p.SharesFlag &= ~kCopyShares;
    p.DisposeOfFileList();
    p.FileList = std::make_unique<TFileList>();
    walk();
    EXPECT_EQ(shareEntries(), 0);
    EXPECT_FALSE(QFile::exists(tmp.path() + "/calls"));
    // Nor can a missing "net" stop the walk: the shares are left out.
    p.SharesFlag |= kCopyShares;
    SetNetProgram(tmp.path() + "/no-such-program");
    p.DisposeOfFileList();
    p.FileList = std::make_unique<TFileList>();
    walk();
    EXPECT_FALSE(p.Failed);
    EXPECT_FALSE(p.SharesOK);
    EXPECT_EQ(shareEntries(), 0);
    EXPECT_EQ(mode("/sub/deeper/a.txt"), cmLeftToRight);
}

TEST_F(MergeWalkShares, AServerReachedByAProtocolHasNoSharesOfThisComputer) {
    answer(1, shareInfo("docs", left + "/docs", "S-1-1-0:F"));
    answer(2, shareInfo("docs", left + "/docs", "S-1-1-0:F"));
    TDirList l, r;
    // Called directly, without a walk, so the listings start empty and hold nothing but the
    // shares.
    p.ListSharesIntoListings(left, "ftp://server/backup", l, r);
    EXPECT_FALSE(p.SharesOK);
    // The left share is still put into its listing although SharesOK is false because the right
    // side could not be asked.
    EXPECT_EQ(l.size(), 1);
    EXPECT_TRUE(r.isEmpty());
    EXPECT_TRUE(p.RightShareInfo.isEmpty());
    EXPECT_EQ(p.RightShareInfoCount, 0u);
    // Only the left side's computer was asked.
    EXPECT_EQ(ReadTestFile(tmp.path() + "/calls").trimmed(), "1");
    // The listing holds plain pointers, and disposal takes a list by pointer, so a copy on the
    // heap hands the items over. After this the pointers still in l must not be used.
    TDirList* lp = new TDirList(l);
    DisposeOfDirList(lp);
}

TEST_F(MergeWalkShares, TheShareFoldersLoseTheirCommonTrailingFolders) {
    struct TCase {
        const char* Name;
        bool Translate;
        const char *LeftBase, *RightBase, *LeftMinimum, *RightMinimum;
    } cases[] = {
        {"common trailing folders", true, "/srv/data/docs", "/backup/data/docs", "/srv", "/backup"},
        {"a separator at the end", true, "/srv/data/docs/", "/backup/data/docs", "/srv", "/backup"},
        {"nothing in common", true, "/srv/a", "/backup/b", "/srv/a", "/backup/b"},
        {"names differing in case", true, "/srv/Docs", "/backup/docs", "/srv/Docs", "/backup/docs"},
        {"the same folder", true, "/data/docs", "/data/docs", "/", "/"},
        {"not translated", false, "/srv/data/docs", "/backup/data/docs", "/srv/data/docs", "/backup/data/docs"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QFile::remove(tmp.path() + "/calls");
        answer(1, shareInfo("docs", "/srv/data/docs", "S-1-1-0:F"));
        answer(2, shareInfo("docs", "/backup/data/docs", "S-1-1-0:F") + shareInfo("a", "/backup/a", "S-1-1-0:F"));
        p.SharesFlag = kCopyShares | (c.Translate ? kTranslatePaths : 0);
        TDirList l, r;
        // The names are added out of order, so the order checked below cannot be left over from
        // the way the list was filled.
        for (const char* name : {"zeta.txt", "Alpha", "~tilde"}) {
            auto* d = new DirType;
            d->Name = name;
            r.append(d);
        }
        p.ListSharesIntoListings(c.LeftBase, c.RightBase, l, r);
        EXPECT_TRUE(p.SharesOK);
        // The base folder is kept exactly as given, with its separator at the end where it has
        // one; only the minimum folder is shortened.
        EXPECT_EQ(p.LeftShareLocalFolder, c.LeftBase);
        EXPECT_EQ(p.RightShareLocalFolder, c.RightBase);
        EXPECT_EQ(p.LeftShareMinimumLocalFolder, c.LeftMinimum);
        EXPECT_EQ(p.RightShareMinimumLocalFolder, c.RightMinimum);
        EXPECT_EQ(l.size(), 1);
        // Three items that were there before and two shares of the right side. The assertion also
        // guards the loop below, which compares neighbours.
        ASSERT_EQ(r.size(), 5);
        // Sorted again as a listing is.
        for (qsizetype i = 1; i < r.size(); ++i) EXPECT_LE(CompareDirTypesByName(r[i - 1], r[i]), 0);
        TDirList* lp = new TDirList(l);
        TDirList* rp = new TDirList(r);
        DisposeOfDirList(lp);
        DisposeOfDirList(rp);
    }
}

TEST_F(MergeWalk, AnInaccessibleTopLevelFailsTheRunWithItsSide) {
    auto refusing = std::make_unique<RefusingWalker>();
    // The whole temporary folder is refused, and so the right base with it. Only the right walker
    // refuses, and the left side stays readable.
    refusing->refused = tmp.path();
    p.RightTraverser = std::move(refusing);
    file("left/a.txt");
    walk();
    EXPECT_TRUE(p.Failed);
    // The left file could have been listed, but a list made with one side unknown would show it as
    // missing on the right, so nothing is kept.
    EXPECT_TRUE(p.FileList->isEmpty());
    EXPECT_FALSE(p.LastRunReport.isEmpty());
}

}  // namespace

namespace {

// Names that decode to nothing usable, or to another item's name, keep the names they are stored
// under; folders are never decoded, so the walk below them lists the folders that are there, and
// nothing ever lists above a side's base.
TEST_F(MergeWalk, DecodedNamesNeverLeaveTheirFolder) {
    p.RightToLeft = false;
    p.ExactMirrorDeletes = true;
    // Several names below begin with a dot, so without these options they could be filtered out
    // and the test would check nothing.
    p.HiddenFiles = p.HiddenFolders = true;
    file("left/x/a.txt");
    // Without the ending ".d20240101-t120000" these three would be "..", "." and "x": the parent
    // folder, the folder itself, and a folder that exists on the left.
    for (const char* f : {"...d20240101-t120000", "..d20240101-t120000", "x.d20240101-t120000"})
        file(QStringLiteral("right/%1/f.txt").arg(QLatin1String(f)));
    file("right/...d20240102-t120000");  // a file that would decode to ".."
    file("right/..d20240102-t120000");   // one that would decode to "."
    file("right/y.d20240101-t120000");   // one that would decode to the folder beside it
    folder("right/y");
    // Lies beside the two bases, so it would come into the list only if a name were taken for ".."
    // and the walk went above the right side.
    file("outside.txt");
    walk();
    for (TFileListEntry* e : *p.FileList) {
        EXPECT_NE(e->GetName(), ".") << e->GetRelativePath(true).toStdString();
        EXPECT_NE(e->GetName(), "..") << e->GetRelativePath(true).toStdString();
        EXPECT_FALSE(e->GetName().isEmpty());
        EXPECT_NE(e->GetName(), "outside.txt");
    }
    for (const char* path : {"/...d20240101-t120000/f.txt", "/..d20240101-t120000/f.txt", "/x.d20240101-t120000/f.txt",
                             "/...d20240102-t120000", "/..d20240102-t120000", "/y.d20240101-t120000", "/x/a.txt"})
        EXPECT_NE(entry(path), nullptr) << path << "\n" << paths().join(u'\n').toStdString();
    EXPECT_EQ(mode("/x/a.txt"), cmLeftToRight);
}

// A link on the destination where the source has a folder: an exact mirror replaces the link (and
// never lists what it points to); a profile that keeps the destination's links reports a conflict.
TEST_F(MergeWalk, ADestinationLinkIsNeverEnteredAndGivesWayOnlyInAnExactMirror) {
    file("left/sub/a.txt");
    file("outside/keep.txt");
    ASSERT_EQ(::symlink(QFile::encodeName(tmp.path() + "/outside").constData(),
                        QFile::encodeName(right + "/sub").constData()), 0);
    p.RightToLeft = false;
    p.ExactMirrorDeletes = true;
    walk();
    ASSERT_NE(entry("/sub"), nullptr);
    EXPECT_EQ(mode("/sub"), cmLeftToRight);
    EXPECT_TRUE(entry("/sub")->Flags & ReplacesLinkOnDest);
    // The link does not count as the right side of the folder, so the folder is treated as new
    // there and its contents are copied in full.
    EXPECT_FALSE(entry("/sub")->GetRightExists());
    EXPECT_EQ(mode("/sub/a.txt"), cmLeftToRight);
    // This file exists only behind the link; an entry for it would mean that the walk had gone
    // through it.
    EXPECT_EQ(entry("/sub/keep.txt"), nullptr);

    struct Case {
        const char* what;
        bool mirror, twoWay, follow;
    };
    // Each case departs from the mirror above in its own way: no mirror, a two-way profile, or a
    // mirror that does not follow links. One of these is enough to turn the replacement into a
    // conflict.
    for (const Case c : {Case{"one-way copy", false, false, true}, Case{"two-way", false, true, true},
                         Case{"mirror that keeps links", true, false, false}}) {
        p.DisposeOfFileList();
        p.FileList = std::make_unique<TFileList>();
        p.ExactMirrorDeletes = c.mirror;
        p.RightToLeft = c.twoWay;
        p.FollowJunctionPoints = c.follow;
        walk();
        ASSERT_NE(entry("/sub"), nullptr) << c.what;
        EXPECT_EQ(mode("/sub"), cmConflict) << c.what;
        EXPECT_EQ(entry("/sub")->GetConflictReason(), "Left side is a folder, right side is a symlink.") << c.what;
        // The conflict is the only entry: neither the source folder's "a.txt" nor the file behind
        // the link is listed.
        EXPECT_EQ(p.FileList->size(), 1) << c.what << paths().join(u' ').toStdString();
    }
}

// Without following, the source of a one-way profile leaves its links out; a side the run writes
// to lists them, as links it keeps: never copied, never deleted, never entered.
TEST_F(MergeWalk, LinksNotFollowedAreIgnoredOnTheSourceAndKeptElsewhere) {
    folder("outside");
    file("outside/x");
    // The target is relative and is resolved from the folder the link lies in, so both links lead
    // to the same "outside" beside the two bases.
    ASSERT_EQ(::symlink("../outside", QFile::encodeName(left + "/l").constData()), 0);
    ASSERT_EQ(::symlink("../outside", QFile::encodeName(right + "/r").constData()), 0);
    p.FollowJunctionPoints = false;
    p.RightToLeft = false;
    p.ExactMirrorDeletes = true;
    walk();
    EXPECT_EQ(entry("/l"), nullptr);
    ASSERT_NE(entry("/r"), nullptr);
    // An exact mirror would delete an ordinary item that the source lacks; the link is listed
    // without any action instead.
    EXPECT_EQ(mode("/r"), cmNot);
    EXPECT_EQ(p.FileList->size(), 1) << paths().join(u' ').toStdString();

    p.DisposeOfFileList();
    p.FileList = std::make_unique<TFileList>();
    // Now the run may write to either side, so the left link is no longer ignored: both are
    // listed, and neither is copied to the other side.
    p.RightToLeft = true;
    p.ExactMirrorDeletes = false;
    walk();
    EXPECT_EQ(mode("/l"), cmNot);
    EXPECT_EQ(mode("/r"), cmNot);
}

}  // namespace

}  // namespace merge_walk_test
