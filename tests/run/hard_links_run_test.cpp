// Hard-link groups in the copy phase: a further name of a file already copied becomes a hard link
// to that copy instead of a second copy; a partner whose copy is pending, failed or differs is
// never the link's target, and the first failed link ends the search.
#include "copy_phase_test_support.h"

#include "filesystem/hard_links.h"

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every listed entry carries this time in Unix seconds; the cases shift a copy's time away from it
// to make it differ.
constexpr int64_t kTime = 1500000000;

// Builds by hand the state a copy phase would have reached, list entries, inode group and files on
// disk, and then calls ProcessHardLink for a single name without running the whole phase.
class HardLinks : public CopyPhaseFixture {
protected:
    // Names of one left file, each an entry of the left hard-link group.
    QList<TFileListEntry*> group(const QStringList& names) {
        const QString first = file("left/" + names.first(), "shared data", kTime);
        QList<TFileListEntry*> entries;
        for (const QString& name : names) {
            if (name != names.first()) {
                EXPECT_EQ(::link(QFile::encodeName(first).constData(), QFile::encodeName(left + "/" + name).constData()), 0);
            }
            // The size 11 is the length of "shared data", so a right file with that content and
            // time kTime matches the entry.
            TFileListEntry* e = add(QString(), name, onLeft, cmLeftToRight, false, 11, kTime);
            e->Flags |= LeftHardLinked;
            // The same numbers for each entry put all the names into one group; the real inode of
            // the file is not used.
            InodeListAdd(run.LeftInodes, e, 77, 0, 1);
            entries << e;
        }
        return entries;
    }
    // A name as its copy left it: on the right, its action done.
    void copied(TFileListEntry* e, int64_t unixSeconds = kTime, const QByteArray& content = "shared data") {
        file("right/" + e->GetName(), content, unixSeconds);
        // Both modes matter: a partner counts as copied once DoneCopyMode holds the direction and
        // CopyMode is back to cmNot.
        e->DoneCopyMode = cmLeftToRight;
        e->CopyMode = cmNot;
    }
    // False means no link was made and the name still has to be copied. DestExists is passed as
    // false even where a right file was listed, so that knowledge reaches the call through the
    // entry alone.
    bool linkName(TFileListEntry* e) {
        return run.ProcessHardLink(left + "/" + e->GetName(), right + "/" + e->GetName(), 0, e, false, false);
    }
    // Gives 0 for a missing path, which keeps it apart from an existing file with a single name,
    // which gives 1.
    static nlink_t links(const QString& path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_nlink : 0;
    }
};

TEST_F(HardLinks, FurtherNamesBecomeLinksToTheFirstCopy) {
    const auto names = group({"a", "b", "c"});
    copied(names[0]);
    for (TFileListEntry* e : {names[1], names[2]}) {
        EXPECT_TRUE(linkName(e));
        // Marks b as done before c is tried, so c has two finished partners; the log line expected
        // below shows that the first of them, a, is taken.
        e->DoneCopyMode = cmLeftToRight;
        e->CopyMode = cmNot;
    }
    EXPECT_EQ(links(right + "/a"), 3u);
    EXPECT_EQ(ReadTestFile(right + "/c"), "shared data");
    EXPECT_TRUE(log().contains("Hard linked " + right + "/b to " + right + "/a")) << log().toStdString();
    EXPECT_TRUE(log().contains("Hard linked " + right + "/c to " + right + "/a"));
}

TEST_F(HardLinks, OnlyACompleteMatchingCopyIsALinkTarget) {
    struct TCase {
        QString Why;
        TCopyMode Mode, Done;
        int64_t Time;
        QByteArray Content;
    };
    // Each case spoils one condition. The first two leave a matching file on the right but an
    // unfinished or failed action; the last two have a finished action but a file five hours off,
    // or one of 5 bytes instead of 11.
    const TCase cases[] = {
        {"copy failed", cmLeftToRight, cmUnsuccessful, kTime, "shared data"},
        {"copy pending", cmLeftToRight, cmNot, kTime, "shared data"},
        {"other time", cmNot, cmLeftToRight, kTime + 3600 * 5, "shared data"},
        {"other size", cmNot, cmLeftToRight, kTime, "other"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Why.toStdString());
        // Without clearing both lists, the entries of the previous case would remain as partners
        // in the group.
        run.FileList->clear();
        InodeListClear(run.LeftInodes);
        QDir(right).removeRecursively();
        QDir(left).removeRecursively();
        QDir().mkpath(right);
        const auto names = group({"a", "b"});
        copied(names[0], c.Time, c.Content);
        // Overrides the finished state that copied() has just set.
        names[0]->CopyMode = c.Mode;
        names[0]->DoneCopyMode = c.Done;
        EXPECT_FALSE(linkName(names[1]));
        EXPECT_FALSE(QFileInfo::exists(right + "/b"));
        EXPECT_EQ(links(right + "/a"), 1u);
    }
    // An entry of no group is copied as it is.
    TFileListEntry* lone = add(QString(), "lone", onLeft, cmLeftToRight);
    // This entry was neither flagged LeftHardLinked nor added to the inode list, so there is no
    // partner to look for.
    EXPECT_FALSE(linkName(lone));
}

TEST_F(HardLinks, TheFirstFailedLinkEndsTheSearch) {
    const auto names = group({"a", "b", "c"});
    // The first partner's copy lies on another file system, where no link can reach.
    const QString other = QStringLiteral("/dev/shm/qv-hardlinks-%1").arg(::getpid());
    // The process id in the name keeps test processes running side by side apart. The link can
    // only fail if the right folder lies on a file system other than /dev/shm.
    QDir().mkpath(other);
    WriteTestFile(other + "/a", "shared data");
    setTime(other + "/a", kTime);
    // Points the first partner's right folder at the other file system; its file there matches in
    // size and time, so only the link itself can fail.
    names[0]->SetRightAW(other);
    names[0]->DoneCopyMode = cmLeftToRight;
    names[0]->CopyMode = cmNot;
    copied(names[1]);
    EXPECT_FALSE(linkName(names[2]));
    EXPECT_FALSE(QFileInfo::exists(right + "/c"));
    // b was a usable target on the same file system, so its single link shows that the search did
    // not go on to it after the failure.
    EXPECT_EQ(links(right + "/b"), 1u);
    QDir(other).removeRecursively();
}

TEST_F(HardLinks, AListedDestinationIsReplacedOnlyAsItWasListed) {
    struct TCase {
        const char* Why;
        std::function<void()> AfterListing;
        bool Linked;
    };
    // AfterListing runs between recording the right file in the entry and linking, standing for a
    // change made during the run. The folder gets a subfolder, so it is not empty.
    const TCase cases[] = {
        {"as listed", [] {}, true},
        {"saved again since", [&] { file("right/b", "saved by the user later", kTime); }, false},
        {"a folder now", [&] {
             QFile::remove(right + "/b");
             QDir().mkpath(right + "/b/inside");
         }, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Why);
        run.FileList->clear();
        InodeListClear(run.LeftInodes);
        QDir(right).removeRecursively();
        QDir(left).removeRecursively();
        QDir().mkpath(right);
        const auto names = group({"a", "b"});
        copied(names[0]);
        // The listing found an older file of its own under the second name.
        file("right/b", "older", kTime - 100);
        // These fields describe the file written above: "older" is 5 bytes, dated 100 seconds
        // before kTime. The file saved later differs in both size and time.
        names[1]->SetRightExists(true);
        names[1]->SetHasRightData(true);
        names[1]->RightSize = 5;
        names[1]->RightTime = fileTime(kTime - 100);
        c.AfterListing();
        EXPECT_EQ(linkName(names[1]), c.Linked);
        EXPECT_EQ(links(right + "/a"), c.Linked ? 2u : 1u);
        struct stat st {};
        // Something must exist under the name in each case, since a refused link has to leave the
        // newer file or folder in place.
        ASSERT_EQ(::lstat(QFile::encodeName(right + "/b").constData(), &st), 0);
        if (c.Linked) {
            EXPECT_EQ(ReadTestFile(right + "/b"), "shared data");
        } else if (S_ISREG(st.st_mode)) {
            EXPECT_EQ(ReadTestFile(right + "/b"), "saved by the user later");
        } else {
            EXPECT_TRUE(S_ISDIR(st.st_mode));
        }
        // No working name is left.
        EXPECT_EQ(QDir(right).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), (QStringList{"a", "b"}));
    }
}

TEST_F(HardLinks, SizeAndTimeMatchUnderTheProfilesTolerances) {
    struct TCase {
        int64_t Size, Seconds;
        bool IgnoreHours, Matches;
    };
    // Two seconds of difference still match and three do not. A difference of exactly 3600 seconds
    // matches only when whole hours are ignored, and one byte more never does.
    const TCase cases[] = {
        {11, 0, true, true},  {12, 0, true, false},    {11, 2, true, true},
        {11, 3, true, false}, {11, 3600, true, true},  {11, 3600, false, false},
    };
    // Listed on both sides with the same size and time, so either value of the last argument to
    // MatchesExactly must give the same answer.
    TFileListEntry* e = add(QString(), "f", onBoth, cmLeftToRight, false, 11, kTime);
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Size << " " << c.Seconds);
        run.IgnoreExactHourDifferences = c.IgnoreHours;
        EXPECT_EQ(run.MatchesExactly(e, c.Size, fileTime(kTime + c.Seconds), false), c.Matches);
        EXPECT_EQ(run.MatchesExactly(e, c.Size, fileTime(kTime + c.Seconds), true), c.Matches);
    }
}

}  // namespace
