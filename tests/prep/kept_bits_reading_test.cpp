// The kept attribute bits of files are read by a listing only where a decision of the run reads
// them, or where a file changed since the profile's last run; the decisions that read them still
// see them.
#include "walk_test_support.h"

#include "foundation/date_time.h"
#include "platform/file_api.h"
#include "platform/listing_options.h"
#include "prep/kept_bits_reading.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace {

constexpr int64_t kKeptOld = 1600000000;
constexpr int64_t kKeptNew = 1600100000;
constexpr uint32_t kKeptBits = FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// The attributes a search of Folder reports for Name, under the given choice.
uint32_t listedAttributes(const QString& Folder, const QString& Name, const fileapi::TKeptBitsReading& Reading) {
    const fileapi::TKeptBitsReadingScope scope(Reading);
    TWin32FindDataW data;
    const intptr_t h = fileapi::FindFirst(Folder + QStringLiteral("/*"), data);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    if (h == INVALID_HANDLE_VALUE) return 0;
    uint32_t found = 0xFFFFFFFF;
    do {
        if (data.cFileName == Name) found = data.dwFileAttributes;
    } while (fileapi::FindNext(h, data));
    fileapi::FindClose(h);
    return found;
}

fileapi::TKeptBitsReading changedSince(int64_t UnixSeconds) {
    fileapi::TKeptBitsReading r;
    r.AllFiles = false;
    r.FilesChangedSince = UnixSeconds;
    return r;
}

class KeptBitsReading : public WalkFixture {
protected:
    void SetUp() override {
        WalkFixture::SetUp();
        p.RunningUnattended = true;
        p.RightToLeft = false;
        // The last run lies after every change the test makes: no file changed since.
        p.OriginalLastRun = LocalNow() + 1.0;
    }
    void keep(const QString& Rel, uint32_t Bits) {
        ASSERT_TRUE(fileapi::SetAttributes(tmp.path() + u'/' + Rel, Bits)) << qPrintable(Rel);
    }
    // The last run started a moment ago and the attribute of the left copy changed since, leaving
    // its size and time as that run saw them: the entry the walk makes of it (nullptr when none).
    TFileListEntry* changedDuringTheLastRun() {
        p.OriginalLastRun = LocalNow() - 2.0 / 86400.0;
        file("left/same.txt");
        file("right/same.txt");
        keep("left/same.txt", kKeptBits);
        walk();
        return entry("/same.txt");
    }
};

}  // namespace

TEST_F(KeptBitsReading, AFileUnchangedSinceTheGivenMomentIsNotAskedForItsBits) {
    file("left/f.txt");
    folder("left/sub");
    keep("left/f.txt", kKeptBits);
    keep("left/sub", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_SYSTEM);
    const int64_t future = QDateTime::currentSecsSinceEpoch() + 100000;
    EXPECT_EQ(listedAttributes(left, "f.txt", {}) & kKeptBits, kKeptBits);
    EXPECT_EQ(listedAttributes(left, "f.txt", changedSince(0)) & kKeptBits, kKeptBits);
    EXPECT_EQ(listedAttributes(left, "f.txt", changedSince(future)) & kKeptBits, 0u);
    // Folders keep their bits whatever the choice.
    EXPECT_EQ(listedAttributes(left, "sub", changedSince(future)) & FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_SYSTEM);
}

TEST_F(KeptBitsReading, ASearchMadeAheadWithAnotherChoiceIsNotTaken) {
    file("left/f.txt");
    keep("left/f.txt", kKeptBits);
    {
        const fileapi::TKeptBitsReadingScope scope(changedSince(QDateTime::currentSecsSinceEpoch() + 100000));
        fileapi::SearchAhead(left + QStringLiteral("/*"));
    }
    EXPECT_EQ(listedAttributes(left, "f.txt", {}) & kKeptBits, kKeptBits);
}

TEST_F(KeptBitsReading, TheRunReadsEveryFilesBitsWhereADecisionReadsThem) {
    struct Case {
        const char* Name;
        bool tSyncProfilePrep::*Setting;
        bool Value;
        bool AllFiles;
    };
    const Case cases[] = {
        {"nothing reads them", nullptr, false, false},
        {"attribute comparison", &tSyncProfilePrep::AttributeComparison, true, true},
        {"attribute filter", &tSyncProfilePrep::MindAttributes, true, true},
        {"archive flag needed", &tSyncProfilePrep::NeedArchiveFlags, true, true},
        {"a window shows the list", &tSyncProfilePrep::RunningUnattended, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestPrep q;
        q.RunningUnattended = true;
        q.OriginalLastRun = LocalNow();
        if (c.Setting) q.*c.Setting = c.Value;
        EXPECT_EQ(KeptBitsReadingFor(q).AllFiles, c.AllFiles);
    }
    // A profile never run has no moment to trust.
    TTestPrep first;
    first.RunningUnattended = true;
    EXPECT_TRUE(KeptBitsReadingFor(first).AllFiles);
}

TEST_F(KeptBitsReading, AChangedAttributeIsStillFoundWhenTheProfileComparesAttributes) {
    p.AttributeComparison = true;
    file("left/same.txt");
    file("right/same.txt");
    keep("left/same.txt", kKeptBits);
    walk();
    EXPECT_EQ(mode("/same.txt"), cmAttributes);
}

TEST_F(KeptBitsReading, TheArchiveFlagStillDecidesWhenOnlyArchivedFilesAreCopied) {
    p.NeedArchiveFlags = true;
    file("left/archived.txt", "new", kKeptNew);
    file("right/archived.txt", "old", kKeptOld);
    keep("left/archived.txt", FILE_ATTRIBUTE_ARCHIVE);
    file("left/plain.txt", "new", kKeptNew);
    file("right/plain.txt", "old", kKeptOld);
    walk();
    EXPECT_EQ(mode("/archived.txt"), cmLeftToRight);
    EXPECT_EQ(entry("/plain.txt"), nullptr);
}

TEST_F(KeptBitsReading, AFileChangedSinceTheLastRunIsNotAskedForItsBitsWhereNoDecisionReadsThem) {
    // The last run lies a day back: the file's bits were set after it.
    p.OriginalLastRun = LocalNow() - 1.0;
    file("left/f.txt");
    keep("left/f.txt", kKeptBits);
    EXPECT_EQ(listedAttributes(left, "f.txt", KeptBitsReadingFor(p)) & kKeptBits, 0u);
    // A profile that compares attributes still gets them.
    p.AttributeComparison = true;
    EXPECT_EQ(listedAttributes(left, "f.txt", KeptBitsReadingFor(p)) & kKeptBits, kKeptBits);
}

TEST_F(KeptBitsReading, AFileChangedDuringTheLastRunWithItsSizeAndTimeKeptStaysAsItIs) {
    const TFileListEntry* e = changedDuringTheLastRun();
    EXPECT_TRUE(e == nullptr || e->CopyMode == cmNot);
}

TEST_F(KeptBitsReading, AFileChangedDuringTheLastRunGetsItsAttributesCopiedWhenTheProfileComparesThem) {
    p.AttributeComparison = true;
    const TFileListEntry* e = changedDuringTheLastRun();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->CopyMode, cmAttributes);
}
