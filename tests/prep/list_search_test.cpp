/*
 * Checks small decisions a preparation takes about single entries, without walking a folder:
 * finding an entry by folder and name, assuming that a web page exists locally, comparing sizes
 * and times, and picking a stored version that equals the left file. Each test works on its own
 * TTestPrep, sets the options it needs there and reads the outcome from return values, the entry
 * or the preparation. Entries appended to FileList are left to the preparation, while those passed
 * directly are held by the test.
 */
#include "prep_test_profile.h"

#include "filesystem/name_encoding.h"

#include <gtest/gtest.h>

namespace {

TFileListEntry* entry(const QString& folder, const QString& name, bool isFolder = false) {
    auto* e = new TFileListEntry;
    e->SetRelativeFolder(folder);
    e->SetName(name);
    e->SetIsFolder(isFolder);
    return e;
}

// Slashes around the folder don't matter and a lone backslash means the root, but case does
// matter. The last argument picks the direction: of the two equal entries, false finds the first
// at 1 and true the last at 2.
TEST(FindAFile, FolderKeysAndDirection) {
    TTestPrep p;
    p.FileList->append(entry("", "top.txt"));
    p.FileList->append(entry("/docs", "a.txt"));
    p.FileList->append(entry("/docs", "a.txt"));
    p.FileList->append(entry("/docs/sub", "b.txt"));
    EXPECT_EQ(p.FindAFile("/", "top.txt", false), 0);
    EXPECT_EQ(p.FindAFile("\\", "top.txt", false), 0);
    EXPECT_EQ(p.FindAFile("", "top.txt", false), 0);
    EXPECT_EQ(p.FindAFile("/docs/", "a.txt", false), 1);
    EXPECT_EQ(p.FindAFile("/docs", "a.txt", false), 1);
    EXPECT_EQ(p.FindAFile("/docs", "a.txt", true), 2);
    EXPECT_EQ(p.FindAFile("docs/sub", "b.txt", false), 3);
    EXPECT_EQ(p.FindAFile("/docs", "A.txt", false), -1);
    EXPECT_EQ(p.FindAFile("/DOCS", "a.txt", false), -1);
    EXPECT_EQ(p.FindAFile("/docs", "missing", true), -1);
}

// The page takes over the right copy's size and time, so both sides look equal and the copy is
// dropped. The late count is 1 after both calls, so the index page added nothing to it.
TEST(WebSource, IndexPageIsNeverAssumedAndLocalCopyIsPreferred) {
    TTestPrep p;
    p.HTMLAssumeLocalFilesExist = true;
    p.HTMLPreferLocalCopy = true;
    std::unique_ptr<TFileListEntry> index(entry("", "$index.html"));
    index->SetRightExists(true);
    index->CopyMode = cmRightToLeft;
    p.CheckHTTPLeftFileExistence(index.get());
    EXPECT_FALSE(index->GetLeftExists());
    EXPECT_EQ(index->CopyMode, cmRightToLeft);

    std::unique_ptr<TFileListEntry> page(entry("", "page.html"));
    page->SetRightExists(true);
    page->RightSize = 42;
    page->RightTime = 123456789;
    page->CopyMode = cmRightToLeft;
    p.CheckHTTPLeftFileExistence(page.get());
    EXPECT_TRUE(page->GetLeftExists());
    EXPECT_TRUE(page->GetHasLeftData());
    EXPECT_EQ(page->LeftSize, 42);
    EXPECT_EQ(page->LeftTime, 123456789);
    EXPECT_EQ(page->CopyMode, cmNot);
    EXPECT_EQ(page->FirstCopyMode, cmNot);
    EXPECT_TRUE(page->Flags2 & 0x4000);
    EXPECT_EQ(p.LateEntriesToProcess, 1);

    p.HTMLAssumeLocalFilesExist = false;
    std::unique_ptr<TFileListEntry> other(entry("", "other.html"));
    p.CheckHTTPRightFileExistence(other.get());
    EXPECT_FALSE(other->GetRightExists());
}

TEST(Decisions, SizesAndTimesWithinTheProfilesTolerances) {
    TTestPrep p;
    EXPECT_TRUE(p.SizeIdentical(-1, 5));
    EXPECT_TRUE(p.SizeIdentical(5, 5));
    EXPECT_FALSE(p.SizeIdentical(5, 6));
    p.UsingBlockSize = 512;
    // Sizes are compared in blocks of 512: 1 and 512 bytes both fill one block, 513 needs a
    // second.
    EXPECT_TRUE(p.SizeIdentical(1, 512));
    EXPECT_FALSE(p.SizeIdentical(512, 513));

    const TFileTime t = 133000000000000000LL;
    const TFileTime second = 10000000LL;
    p.IgnoreSmallTimeDifferences = true;
    p.MaxSecondsDiff = 2;
    p.IgnoreExactHourDifferences = true;
    p.MaxExactHourDiff = 1;
    EXPECT_TRUE(p.TimeIsPrettyIdentical(t, t, 0));
    EXPECT_TRUE(p.TimeIsPrettyIdentical(t, t + 2 * second, 0));
    // 10 seconds exceed the 2 allowed and aren't a whole hour; 3600 seconds pass as exactly one.
    EXPECT_FALSE(p.TimeIsPrettyIdentical(t, t + 10 * second, 0));
    EXPECT_TRUE(p.TimeIsPrettyIdentical(t, t + 3600 * second, 0));
    EXPECT_THROW(p.TimeIsPrettyIdentical(t, t, int64_t(1) << 33), ERangeError);
}

TEST(FindIdenticalAlternate, TakesAnAlternateOfEqualSizeAndTimeOnly) {
    TTestPrep p;
    p.IgnoreSmallTimeDifferences = true;
    p.MaxSecondsDiff = 2;
    p.IgnoreExactHourDifferences = false;
    const TFileTime leftTime = (int64_t(1600000000) + 11644473600LL) * 10000000LL;
    // A kept version names its time; its size is the placeholder a name without a size decodes to.
    auto make = [&](TFileTime versionTime, int64_t leftSize) {
        auto* e = entry("", "doc.txt");
        e->LeftSize = leftSize;
        e->LeftTime = leftTime;
        e->RightSize = 50;
        // The right copy differs in size and time, so a match has to come from the alternates. Of
        // these, sub/doc.txt names no time.
        e->RightTime = leftTime + 500 * 10000000LL;
        QString stored = "doc.txt";
        EncodeTimestampIntoName(stored, versionTime, u'/', true);
        e->SetAlternates(new QStringList{"sub/doc.txt", stored});
        return std::unique_ptr<TFileListEntry>(e);
    };
    auto same = make(leftTime, 1000);
    EXPECT_TRUE(p.FindIdenticalAlternate(same.get()));
    EXPECT_EQ(same->RightSize, 1000);
    EXPECT_EQ(same->RightTime, leftTime);
    EXPECT_TRUE(same->GetOtherName().startsWith("doc.d"));

    // Whole hours aren't forgiven here, so 3600 seconds rule the version out, and the entry keeps
    // its right size of 50.
    auto far = make(leftTime + 3600 * 10000000LL, 1000);
    EXPECT_FALSE(p.FindIdenticalAlternate(far.get()));
    EXPECT_EQ(far->RightSize, 50);

    auto otherSize = make(leftTime, 999);
    EXPECT_FALSE(p.FindIdenticalAlternate(otherSize.get()));
}

}  // namespace
