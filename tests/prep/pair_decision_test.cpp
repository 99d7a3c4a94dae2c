/*
 * Checks which copy mode TagFile gives a pair of files, folders, links or shares under different
 * profile settings. A test builds an entry whose mode is still undetermined, sets up the profile,
 * calls TagFile and compares CopyMode, in places also FirstCopyMode, counters, conflict text or
 * log. An entry that already has a mode keeps it, so a test that tags one entry again first puts
 * cmUndetermined back. Most pairs exist only as fields in memory; the fixtures add real files with
 * a run log, or a host that answers the size question. The database folder and the question host
 * are global, so the tests that change them put them back.
 */
#include "prep_test_profile.h"
#include "database/database_test_support.h"
#include "walk_test_support.h"

#include "database/database_location.h"
#include "prep/upload_journal.h"
#include "profile/deletion_log.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <gtest/gtest.h>

namespace {

// 2021-01-01 12:00:00 UTC and steps of 100 ns.
constexpr TFileTime kNoon = 116444736000000000LL + 1609502400LL * 10000000LL;
// 10,000 steps of 100 ns. An hour is then 36,000,000,000 steps, which does not fit 32 bits, so
// sums with these constants must stay in TFileTime.
constexpr TFileTime kMs = 10000;
constexpr TFileTime kSecond = 1000 * kMs;
constexpr TFileTime kHour = 3600 * kSecond;

// Builds a pair present on both sides with the given times and sizes; the caller owns it. The
// folders do not exist on disk, so a decision has to come from the entry's fields unless a test
// sets other folders.
std::unique_ptr<TFileListEntry> pairEntry(TFileTime leftTime, TFileTime rightTime, int64_t leftSize, int64_t rightSize) {
    auto e = std::make_unique<TFileListEntry>();
    e->SetName(QStringLiteral("f.txt"));
    e->SetLeftAW(QStringLiteral("/nonexistent/l"));
    e->SetRightAW(QStringLiteral("/nonexistent/r"));
    e->LeftTime = leftTime;
    e->RightTime = rightTime;
    e->LeftSize = leftSize;
    e->RightSize = rightSize;
    // Both sides start with the same attributes, so a difference can only come from what a test
    // adds.
    e->LeftAttr = e->RightAttr = FILE_ATTRIBUTE_ARCHIVE;
    e->SetLeftExists(true);
    e->SetRightExists(true);
    e->SetHasLeftData(true);
    e->SetHasRightData(true);
    // TagFile decides only while the mode is open; with another value here the cases would just
    // read that value back.
    e->CopyMode = cmUndetermined;
    return e;
}

// One row of a decision table. The entry is built from the times and sizes first, then setup may
// change both profile and entry, and TagFile runs last. The text in what is printed when a check
// fails, to tell the rows apart.
struct DecisionCase {
    const char* what;
    TFileTime leftTime, rightTime;
    int64_t leftSize, rightSize;
    std::function<void(TTestPrep&, TFileListEntry&)> setup;
    TCopyMode expected;
};

// Takes the unused entry so that it can stand directly in a table row as setup, as well as be
// called from the lambdas.
void twoWay(TTestPrep& p, TFileListEntry&) { p.LeftToRight = p.RightToLeft = true; }
// With both tolerances off, a small or whole-hour time difference is no longer excused, so the
// rows using this show the bare time rule or the one tolerance they turn on again.
void noTolerances(TTestPrep& p) {
    p.IgnoreSmallTimeDifferences = false;
    p.IgnoreExactHourDifferences = false;
}

// Rows are independent: the loop makes a new profile and entry for each, so their order does not
// matter.
TEST(PairDecision, ModesFromTimesSizesTolerancesAndDirections) {
    const DecisionCase cases[] = {
        {"equal times and sizes", kNoon, kNoon, 10, 10, twoWay, cmNot},
        {"read-only on one side only, attribute comparison", kNoon, kNoon, 10, 10,
         [](TTestPrep& p, TFileListEntry& e) {
             twoWay(p, e);
             p.AttributeComparison = true;
             // Left becomes archive plus read-only while right stays archive. Times and sizes are
             // equal, so the attributes are all that is left to decide.
             e.LeftAttr |= FILE_ATTRIBUTE_READONLY;
         },
         cmAttributes},
        {"hidden on one side only, attribute comparison", kNoon, kNoon, 10, 10,
         [](TTestPrep& p, TFileListEntry& e) {
             twoWay(p, e);
             p.AttributeComparison = true;
             e.RightAttr |= FILE_ATTRIBUTE_HIDDEN;
         },
         cmAttributes},
        {"attributes differ without attribute comparison", kNoon, kNoon, 10, 10,
         [](TTestPrep& p, TFileListEntry& e) {
             twoWay(p, e);
             e.LeftAttr |= FILE_ATTRIBUTE_READONLY;
         },
         cmNot},
        {"same second shown, no tolerances", kNoon + 100 * kMs, kNoon + 900 * kMs, 10, 10,
         [](TTestPrep& p, TFileListEntry& e) {
             twoWay(p, e);
             // The times are 800 ms apart but both fall in the second that starts at kNoon, and
             // whole seconds are what counts.
             noTolerances(p);
         },
         cmNot},
        {"closer but across a second, no tolerances", kNoon + 900 * kMs, kNoon + 1100 * kMs, 10, 10,
         [](TTestPrep& p, TFileListEntry& e) {
             twoWay(p, e);
             // Only 200 ms apart, yet 900 ms lies in second 0 and 1100 ms in second 1, so right is
             // newer. Comparing the plain distance instead would swap this result with that of the
             // row before.
             noTolerances(p);
         },
         cmRightToLeft},
        {"one hour apart, same size", kNoon, kNoon + kHour, 10, 10,
         [](TTestPrep& p, TFileListEntry& e) {
             twoWay(p, e);
             noTolerances(p);
             p.IgnoreExactHourDifferences = true;
             // The limit is in hours: a difference of exactly one hour is still within it, and the
             // pair counts as equal.
             p.MaxExactHourDiff = 1;
         },
         cmNot},
        {"one hour apart, sizes differ: the later wins", kNoon, kNoon + kHour, 10, 11,
         [](TTestPrep& p, TFileListEntry& e) {
             twoWay(p, e);
             noTolerances(p);
             p.IgnoreExactHourDifferences = true;
             // Same hour and same limit as the row before, but 10 against 11 bytes: the hour is
             // forgiven only when the sizes agree.
             p.MaxExactHourDiff = 1;
         },
         cmRightToLeft},
        {"larger means newer", kNoon, kNoon + kHour * 5, 20, 10,
         [](TTestPrep& p, TFileListEntry& e) {
             twoWay(p, e);
             // Left has 20 bytes against 10 and wins, although right is five hours later.
             p.LargerMeansNewer = true;
         },
         cmLeftToRight},
        {"larger means newer, exact mirror overwrites newer", kNoon, kNoon + kHour * 5, 20, 10,
         [](TTestPrep& p, TFileListEntry& e) {
             twoWay(p, e);
             p.LargerMeansNewer = true;
             // This setting takes precedence over LargerMeansNewer: with the same pair as before,
             // the later right side wins again.
             p.ExactMirrorOverwritesNewerFiles = true;
         },
         cmRightToLeft},
        {"zero means older", kNoon + kHour * 5, kNoon, 0, 10,
         [](TTestPrep& p, TFileListEntry& e) {
             twoWay(p, e);
             // Left is five hours later but empty, so it counts as the older one and the 10 bytes
             // on the right win.
             p.ZeroMeansOlder = true;
         },
         cmRightToLeft},
        {"block size: 4000 and 4096 identical", kNoon, kNoon, 4000, 4096,
         [](TTestPrep& p, TFileListEntry&) {
             p.LeftToRight = true;
             // Sizes are compared in whole blocks: 4000 and 4096 bytes both take one block of
             // 4096.
             p.UsingBlockSize = 4096;
         },
         cmNot},
        {"block size: 4096 and 4097 differ", kNoon, kNoon, 4096, 4097,
         [](TTestPrep& p, TFileListEntry&) {
             p.LeftToRight = true;
             // 4096 bytes fill one block and 4097 need a second, so one byte is enough to make a
             // difference here.
             p.UsingBlockSize = 4096;
         },
         cmLeftToRight},
        {"block size: an unknown size is identical to anything", kNoon, kNoon, -1, 4097,
         [](TTestPrep& p, TFileListEntry&) {
             p.LeftToRight = true;
             // A size of -1 means unknown. It must not be put through the block arithmetic as a
             // number, and the pair counts as equal.
             p.UsingBlockSize = 4096;
         },
         cmNot},
        {"right newer in a left-to-right profile", kNoon, kNoon + kHour * 5, 10, 10,
         [](TTestPrep& p, TFileListEntry&) { p.LeftToRight = true; }, cmRightToLeft},
        {"always copy in a one-way profile", kNoon, kNoon, 10, 10,
         [](TTestPrep& p, TFileListEntry&) {
             p.LeftToRight = true;
             // Times and sizes are equal, so without this setting there would be nothing to copy.
             p.AlwaysCopy = true;
         },
         cmLeftToRight},
        {"same checksums make a time difference equal", kNoon, kNoon + kHour * 5, 10, 10,
         [](TTestPrep& p, TFileListEntry& e) {
             twoWay(p, e);
             const TMD5Digest d{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
             // Both sides get a list of one and the same digest. Equal checksums outweigh the five
             // hours between the times.
             e.LeftMD5 = e.RightMD5 = TMD5Digests(&d, 1);
         },
         cmNot},
        {"right newer, left name encoded", kNoon, kNoon + kHour * 5, 10, 10,
         [](TTestPrep& p, TFileListEntry& e) {
             twoWay(p, e);
             e.Flags2 |= EncSizeAndDate;
         },
         cmRightToLeft},
        {"encoded left name, same data: the right copy wins", kNoon, kNoon, 10, 10,
         [](TTestPrep& p, TFileListEntry& e) {
             twoWay(p, e);
             // Nothing differs in time or size, so the flag alone turns the result from cmNot into
             // a copy from the right.
             e.Flags2 |= EncSizeAndDate;
         },
         cmRightToLeft},
        {"left newer but left name encoded", kNoon + kHour * 5, kNoon, 10, 10,
         [](TTestPrep& p, TFileListEntry& e) {
             twoWay(p, e);
             // Left is five hours newer and would normally be copied; with the flag set it is not,
             // so the flag only ever favours the right side in these rows.
             e.Flags2 |= EncSizeAndDate;
         },
         cmNot},
        {"archive flags needed and missing", kNoon + kHour * 5, kNoon, 10, 10,
         [](TTestPrep& p, TFileListEntry& e) {
             p.LeftToRight = true;
             p.NeedArchiveFlags = true;
             // Replaces the archive attribute that pairEntry set. Left is newer, so only the
             // missing attribute holds the copy back.
             e.LeftAttr = FILE_ATTRIBUTE_NORMAL;
         },
         cmNot},
        {"identical files in a move profile that deletes identical sources", kNoon, kNoon, 10, 10,
         [](TTestPrep& p, TFileListEntry&) {
             p.LeftToRight = true;
             // The pair is identical but still gets a copying direction, so that the copier looks
             // at it later. With true as TagFile's second argument the same pair becomes
             // cmDeleteFromSource, as a later test shows.
             p.MoveFilesMode = mmDeleteIdenticalSource;
         },
         cmLeftToRight},
        {"an entry with a mode keeps it", kNoon + kHour * 5, kNoon, 10, 99,
         [](TTestPrep& p, TFileListEntry& e) {
             twoWay(p, e);
             // Times and sizes both differ, so TagFile would have reason to choose a direction if
             // it did not respect the mode already set.
             e.CopyMode = cmDelete;
         },
         cmDelete},
        {"a share entry without both sides", kNoon, kNoon, 1, 2,
         [](TTestPrep& p, TFileListEntry& e) {
             twoWay(p, e);
             e.Flags |= IsShare;
             e.SetRightExists(false);
         },
         cmNot},
    };
    for (const DecisionCase& c : cases) {
        TTestPrep p;
        auto e = pairEntry(c.leftTime, c.rightTime, c.leftSize, c.rightSize);
        c.setup(p, *e);
        // Taken before tagging, because an entry that comes with a mode must keep its first mode
        // as well.
        const TCopyMode before = e->FirstCopyMode;
        p.TagFile(*e, false);
        EXPECT_EQ(int(e->CopyMode), int(c.expected)) << c.what;
        if (c.expected == cmDelete) {
            EXPECT_EQ(e->FirstCopyMode, before) << c.what;
        } else if (!(e->Flags & IsShare)) {
            // A newly decided file records the decision as its first mode too. The share row is
            // left out of this check.
            EXPECT_EQ(int(e->FirstCopyMode), int(c.expected)) << c.what;
        }
    }
}

// A remote destination of a one-way profile that looks newer but is shorter than what an upload of
// the profile's, begun in place and never ended, was sending holds the remains of that upload: it
// is replaced, whatever its time. Any other newer destination (another size included) stays.
void oneWayToRemote(TTestPrep& p, TFileListEntry&) {
    p.LeftToRight = true;
    p.RightIsFTP = true;
}

// The record of in-place uploads says one of Size bytes to the entry's item began and never ended.
void uploadBegun(TTestPrep& p, TFileListEntry& e, int64_t Size) { p.UploadJournal()->Begun(e.GetRelativePath(true), Size); }

TEST(PairDecision, OnlyThePartOfAnUnfinishedUploadIsReplacedWhenItLooksNewer) {
    QTemporaryDir records;
    ASSERT_TRUE(records.isValid());
    // Upload records go to a temporary folder during this test. The path changes only after the
    // ASSERT, which could leave the test early; the checks that follow are EXPECTs, so the line
    // that puts the old path back is reached.
    const QString savedFolder = DatabasePathGlobal();
    SetDatabasePathGlobal(records.path());
    const DecisionCase cases[] = {
        {"newer part of an unfinished upload on a remote destination", kNoon, kNoon + kHour, 52'428'800, 6'291'456,
         [](TTestPrep& p, TFileListEntry& e) {
             oneWayToRemote(p, e);
             // Right is an hour later but holds 6,291,456 of the 52,428,800 bytes the record
             // names, so it is taken for a partial upload and replaced.
             uploadBegun(p, e, 52'428'800);
         },
         cmLeftToRight},
        {"newer file of another size that no upload left", kNoon, kNoon + kHour, 52'428'800, 6'291'456,
         oneWayToRemote, cmRightToLeft},
        {"newer file longer than the unfinished upload", kNoon, kNoon + kHour, 100, 200,
         [](TTestPrep& p, TFileListEntry& e) {
             oneWayToRemote(p, e);
             // The file has 200 bytes and the recorded upload only 100, so it cannot be a part of
             // that upload and stays.
             uploadBegun(p, e, 100);
         },
         cmRightToLeft},
        {"newer, same size on a remote destination", kNoon, kNoon + kHour, 100, 100,
         [](TTestPrep& p, TFileListEntry& e) {
             oneWayToRemote(p, e);
             // Needed because the sizes are equal and the times exactly one hour apart, which the
             // hour tolerance could otherwise treat as no difference.
             noTolerances(p);
         },
         cmRightToLeft},
        {"newer, other size on a local destination", kNoon, kNoon + kHour, 100, 50,
         [](TTestPrep& p, TFileListEntry& e) {
             p.LeftToRight = true;
             // The record exists and 50 is less than 100, but the destination is local, so the
             // record has no say.
             uploadBegun(p, e, 100);
         },
         cmRightToLeft},
        {"newer, other size on a remote side of a two-way profile", kNoon, kNoon + kHour, 100, 50,
         [](TTestPrep& p, TFileListEntry& e) {
             twoWay(p, e);
             p.RightIsFTP = true;
             // In a two-way profile a newer right file may be a real change to bring back, so the
             // record is not used here either.
             uploadBegun(p, e, 100);
         },
         cmRightToLeft},
        {"newer part of an unfinished upload on a remote left destination", kNoon + kHour, kNoon, 10, 2000,
         [](TTestPrep& p, TFileListEntry& e) {
             p.RightToLeft = true;
             p.LeftisFTP = true;
             // The same rule mirrored: left is now the remote destination, an hour newer, with 10
             // of the 2000 recorded bytes.
             uploadBegun(p, e, 2000);
         },
         cmRightToLeft},
    };
    int number = 0;
    for (const DecisionCase& c : cases) {
        TTestPrep p;
        // The cases share one records folder and the file name f.txt, so the profile name is what
        // distinguishes one case from the next.
        p.Name = QStringLiteral("case%1").arg(++number);
        auto e = pairEntry(c.leftTime, c.rightTime, c.leftSize, c.rightSize);
        c.setup(p, *e);
        p.TagFile(*e, false);
        EXPECT_EQ(int(e->CopyMode), int(c.expected)) << c.what;
    }
    // An upload that ended leaves no record: the newer file stays.
    TTestPrep p;
    p.Name = QStringLiteral("ended");
    auto e = pairEntry(kNoon, kNoon + kHour, 100, 50);
    oneWayToRemote(p, *e);
    uploadBegun(p, *e, 100);
    // Must name the same path as Begun did. After it, 50 bytes against 100 no longer point to an
    // unfinished upload.
    p.UploadJournal()->Ended(e->GetRelativePath(true));
    p.TagFile(*e, false);
    EXPECT_EQ(int(e->CopyMode), int(cmRightToLeft));
    SetDatabasePathGlobal(savedFolder);
}

TEST(PairDecision, OnlyTheCopierMayDeleteAnIdenticalSource) {
    TTestPrep p;
    p.LeftToRight = true;
    p.MoveFilesMode = mmDeleteIdenticalSource;
    auto e = pairEntry(kNoon, kNoon, 10, 10);
    // The second argument is true when the copier asks, just before acting. Only then may the
    // identical source be marked for deletion.
    p.TagFile(*e, true);
    EXPECT_EQ(e->CopyMode, cmDeleteFromSource);
}

TEST(PairDecision, FolderTimesAndAttributes) {
    TTestPrep p;
    p.LeftToRight = true;
    p.AdjustFolderTimes = true;
    auto e = pairEntry(kNoon, kNoon + kHour * 3, 0, 0);
    e->SetIsFolder(true);
    // The folder mark is kept per side, so both have to be set for a pair of folders.
    e->SetRightIsFolder(true);
    p.TagFile(*e, false);
    EXPECT_EQ(e->CopyMode, cmAdjustFolderTime);
    EXPECT_EQ(e->FirstCopyMode, cmAdjustFolderTime);

    // Two-way: the times are not adjusted; local folders compare their attributes.
    p.RightToLeft = true;
    auto same = pairEntry(kNoon, kNoon + kHour * 3, 0, 0);
    same->SetIsFolder(true);
    same->SetRightIsFolder(true);
    p.TagFile(*same, false);
    // Three hours apart, and still no mode is chosen: the entry stays undetermined rather than
    // becoming cmNot.
    EXPECT_EQ(same->CopyMode, cmUndetermined);
    same->CopyMode = cmUndetermined;
    same->RightAttr |= FILE_ATTRIBUTE_READONLY;
    p.TagFile(*same, false);
    EXPECT_EQ(same->CopyMode, cmAttributes);
    // An unknown attribute word compares with nothing.
    same->CopyMode = cmUndetermined;
    // With all bits set this value would differ from the right side in many attributes, so it has
    // to be recognised before comparing.
    same->LeftAttr = 0xFFFFFFFF;
    p.TagFile(*same, false);
    EXPECT_EQ(same->CopyMode, cmUndetermined);
}

// Shares are decided by path first and permissions second: where both differ the result is a
// direction, and only differing permissions alone give cmPermissions. A difference counts only
// with complete share information and SharesOK set.
TEST(PairDecision, SharesDecideByPathAndPermissions) {
    // A host whose share lists say what the test needs.
    class ShareHost : public TTestPrep {
    public:
        // The overrides return these fields whatever numbers they are given, so a row controls the
        // answers without any real shares.
        bool pathSame = true, permSame = true, complete = true;
        bool FileSharePathIdentical(int32_t, int32_t) override { return pathSame; }
        bool FileSharePermissionsIdentical(int32_t, int32_t, const QString&) override { return permSame; }
        bool LeftShareInfoComplete(int32_t) override { return complete; }
        bool RightShareInfoComplete(int32_t) override { return complete; }
    };
    struct ShareCase {
        bool l2r, r2l, sharesOK, pathSame, permSame, complete;
        TCopyMode expected;
    } cases[] = {
        {true, false, true, false, true, true, cmLeftToRight},
        {true, false, true, true, false, true, cmPermissions},
        {false, true, true, false, false, true, cmRightToLeft},
        {true, false, true, false, true, false, cmNot},
        {true, true, true, false, true, true, cmConflict},
        {true, false, true, true, true, true, cmNot},
        {true, false, false, false, true, true, cmNot},
    };
    for (const ShareCase& c : cases) {
        ShareHost p;
        p.LeftToRight = c.l2r;
        p.RightToLeft = c.r2l;
        p.SharesOK = c.sharesOK;
        p.pathSame = c.pathSame;
        p.permSame = c.permSame;
        p.complete = c.complete;
        auto e = pairEntry(kNoon, kNoon, 1, 1);
        e->Flags |= IsShare;
        p.TagFile(*e, false);
        EXPECT_EQ(int(e->CopyMode), int(c.expected)) << c.l2r << c.r2l << c.pathSame << c.permSame << c.complete;
        if (c.expected == cmConflict) {
            EXPECT_EQ(e->GetConflictReason(), "Shares do not match. Profile is bidirectional");
        }
    }
    TTestPrep p;
    // A share entry carries share numbers in its size fields, and the host methods take them as
    // int32_t. 2 to the power of 40 does not fit and must raise an error, not be cut down to some
    // other number.
    auto e = pairEntry(kNoon, kNoon, int64_t(1) << 40, 1);
    e->Flags |= IsShare;
    EXPECT_THROW(p.TagFile(*e, false), ERangeError);
}

// Pairs with real files in the fixture's left and right folders, for decisions that have to read
// the disk. The profile p is two-way until a test turns a direction off.
class PairDecisionOnDisk : public WalkFixture {
protected:
    void SetUp() override {
        WalkFixture::SetUp();
        // Makes TagFile compare contents when times and sizes give no difference.
        p.BinaryCompMode = bcmStandard;
        openRunLog();
    }
    // Writes both files and returns an entry for them. The sizes are those of the data, but both
    // times are set to kNoon rather than read from disk, so the contents alone can differ.
    std::unique_ptr<TFileListEntry> onDisk(const QString& name, const QByteArray& l, const QByteArray& r) {
        WriteTestFile(left + "/" + name, l);
        WriteTestFile(right + "/" + name, r);
        auto e = pairEntry(kNoon, kNoon, l.size(), r.size());
        e->SetName(name);
        e->SetLeftAW(left);
        e->SetRightAW(right);
        return e;
    }

};

TEST_F(PairDecisionOnDisk, BinaryComparisonOfSameTimeAndSize) {
    // Both have 11 bytes and differ in the last one only, so a comparison that stops early would
    // miss it.
    auto differ = onDisk("d.bin", "0123456789a", "0123456789b");
    p.TagFile(*differ, false);
    EXPECT_EQ(differ->CopyMode, cmConflict);
    EXPECT_EQ(differ->GetConflictReason(), "Binary comparison failed, and profile is bidirectional.");
    EXPECT_TRUE(differ->Flags & CompareBad);
    EXPECT_EQ(p.BinaryCompFailures, 1);

    auto same = onDisk("s.bin", "0123456789a", "0123456789a");
    p.TagFile(*same, false);
    EXPECT_EQ(same->CopyMode, cmNot);
    EXPECT_TRUE(same->Flags & CompareOK);
    // The copier's check before copying does not read the files again.
    WriteTestFile(right + "/s.bin", "0123456789Z");
    // The right file has just been changed at the same length. The result stays cmNot because the
    // entry still carries CompareOK from the first comparison; clearing that flag would make
    // TagFile read the files again.
    same->CopyMode = cmUndetermined;
    p.TagFile(*same, false);
    EXPECT_EQ(same->CopyMode, cmNot);

    // One way: the direction decides a difference.
    p.RightToLeft = false;
    auto oneWay = onDisk("o.bin", "abc", "abd");
    p.TagFile(*oneWay, false);
    EXPECT_EQ(oneWay->CopyMode, cmLeftToRight);

    // Closing the log returns its text, so this has to come after the last TagFile call whose
    // messages are checked.
    const QByteArray log = closeRunLog();
    EXPECT_TRUE(log.contains("ERROR: Binary Comparison failed for d.bin")) << log.toStdString();
    EXPECT_FALSE(log.contains("failed for s.bin"));
}

TEST_F(PairDecisionOnDisk, AComparisonThatCannotBeMadeLeavesTheFileAlone) {
    auto e = onDisk("gone.bin", "abc", "abc");
    // Removed after the entry was built, which therefore still says that the right file exists.
    QFile::remove(right + "/gone.bin");
    p.TagFile(*e, false);
    EXPECT_EQ(e->CopyMode, cmNot);
    EXPECT_EQ(p.BinaryCompFailures, 1);
    // The attempt counts as a failure, but neither flag is set, since the contents were found
    // neither equal nor different.
    EXPECT_FALSE(e->Flags & (CompareOK | CompareBad));
    const QByteArray log = closeRunLog();
    EXPECT_TRUE(log.contains("ERROR: Binary Comparison could not be performed for gone.bin")) << log.toStdString();
}

TEST_F(PairDecisionOnDisk, SymbolicLinksCompareTheirTargets) {
    ASSERT_TRUE(QFile::link("target-a", left + "/link"));
    ASSERT_TRUE(QFile::link("target-a", right + "/link"));
    // Times and sizes differ on purpose: with the same target on both sides they must not matter.
    auto e = pairEntry(kNoon, kNoon + kHour * 7, 10, 20);
    e->SetName("link");
    e->SetLeftAW(left);
    e->SetRightAW(right);
    e->SetFlag9(true);
    e->SetFlag10(true);
    p.TagFile(*e, false);
    EXPECT_EQ(e->CopyMode, cmNot);

    QFile::remove(right + "/link");
    ASSERT_TRUE(QFile::link("target-b", right + "/link"));
    e->CopyMode = cmUndetermined;
    p.TagFile(*e, false);
    // Different targets fall back on the times, and right is seven hours later.
    EXPECT_EQ(e->CopyMode, cmRightToLeft);
    e->CopyMode = cmUndetermined;
    // With equal times nothing is left to choose a side by in a two-way profile, so the next
    // result is a conflict.
    e->RightTime = e->LeftTime;
    p.TagFile(*e, false);
    EXPECT_EQ(e->CopyMode, cmConflict);
    // Links keep their first mode as it was.
    EXPECT_EQ(e->FirstCopyMode, cmNot);
    const QByteArray log = closeRunLog();
    EXPECT_TRUE(log.contains("Symbolic link found: " + QFile::encodeName(left) + "/link"));
    EXPECT_TRUE(log.contains("CONFLICT: SymLink link"));
}

// Has questions answered by a test host that counts them and keeps the last message and choices.
class SizeQuestion : public WalkFixture {
protected:
    void SetUp() override {
        WalkFixture::SetUp();
        SetQuestionHost(&host);
    }
    void TearDown() override {
        // The global pointer refers to a member of this fixture, so it is cleared before the
        // fixture is destroyed.
        SetQuestionHost(nullptr);
        WalkFixture::TearDown();
    }
    TChoiceHost host;
};

TEST_F(SizeQuestion, AskedOnceThenTheAnswerDecides) {
    // Answers count from 1 in the order of the choices checked below, so 4 is the last of them.
    host.answer = 4;  // Copy Larger Files
    auto first = pairEntry(kNoon, kNoon, 20, 10);
    p.TagFile(*first, false);
    EXPECT_EQ(host.asked, 1);
    EXPECT_EQ(host.lastMessage,
              "What should be done with files that have the same timestamp but different sizes?");
    EXPECT_EQ(host.lastChoices, QStringList({"Do nothing", "Copy From Left To Right", "Copy From Right To Left",
                                             "Copy Larger Files"}));
    EXPECT_EQ(first->CopyMode, cmLeftToRight);
    // Here the larger file is on the right. The stored answer is applied to the new sizes, not the
    // direction it gave for the first pair, and the host is not asked again.
    auto second = pairEntry(kNoon, kNoon, 10, 30);
    p.TagFile(*second, false);
    EXPECT_EQ(host.asked, 1);
    EXPECT_EQ(second->CopyMode, cmRightToLeft);
}

TEST_F(SizeQuestion, NoAnswerMakesAConflict) {
    // Choosing to do nothing leaves the pair as a conflict, not as cmNot, and ConflictAsked
    // records that the question was put.
    host.answer = 1;  // Do nothing
    auto e = pairEntry(kNoon, kNoon, 20, 10);
    p.TagFile(*e, false);
    EXPECT_EQ(e->CopyMode, cmConflict);
    EXPECT_TRUE(p.ConflictAsked);
}

TEST_F(SizeQuestion, UnattendedRunsAreNeverAsked) {
    openRunLog();
    p.RunningUnattended = true;
    auto e = pairEntry(kNoon, kNoon, 20, 10);
    // Gives the log line a folder to show, so the check covers the full relative path.
    e->SetRelativeFolder("/sub");
    p.TagFile(*e, false);
    EXPECT_EQ(host.asked, 0);
    EXPECT_EQ(e->CopyMode, cmConflict);
    EXPECT_EQ(e->GetConflictReason(), "Size different, timestamp identical, profile is bidirectional.");
    const QByteArray log = closeRunLog();
    EXPECT_TRUE(log.contains("CONFLICT: /sub/f.txt\r\n   (Size different, timestamp identical)")) << log.toStdString();
}

TEST_F(SizeQuestion, SomeSizeDifferencesDecideThemselves) {
    // An empty right file, or an exact mirror, needs no question.
    auto empty = pairEntry(kNoon, kNoon, 20, 0);
    p.TagFile(*empty, false);
    EXPECT_EQ(empty->CopyMode, cmLeftToRight);
    auto emptyLeft = pairEntry(kNoon, kNoon, 0, 20);
    p.TagFile(*emptyLeft, false);
    EXPECT_EQ(emptyLeft->CopyMode, cmRightToLeft);
    // One-way exact mirror: left is copied although it has 10 bytes against 20, as the source
    // decides whatever the size.
    p.ExactMirrorDeletes = true;
    p.RightToLeft = false;
    auto mirror = pairEntry(kNoon, kNoon, 10, 20);
    p.TagFile(*mirror, false);
    EXPECT_EQ(mirror->CopyMode, cmLeftToRight);
    // Checked once at the end, for the three pairs together.
    EXPECT_EQ(host.asked, 0);
}

// An entry on both sides lowers both counters by one, 3 to 2 and 5 to 4, and loses the flag. The
// cleared flag is what makes the second call harmless, so an entry cannot be taken out twice.
TEST(PairDecision, UnCountSCAFlagTakesTheEntryOutOfTheKeptCount) {
    TTestPrep p;
    p.LeftSCANothingFiles = 3;
    p.RightSCANothingFiles = 5;
    auto e = pairEntry(kNoon, kNoon, 1, 1);
    e->Flags |= 0x4;
    p.UnCountSCAFlag(*e);
    EXPECT_EQ(p.LeftSCANothingFiles, 2);
    EXPECT_EQ(p.RightSCANothingFiles, 4);
    EXPECT_FALSE(e->Flags & 0x4);
    p.UnCountSCAFlag(*e);
    EXPECT_EQ(p.LeftSCANothingFiles, 2);
}

}  // namespace
