/*
 * Checks how an entry builds the right-side name from its own fields, how it compares that name
 * with a listed one, and how it spots incremental parts among its alternates. The tests share one
 * timestamp, whose encoded form d20210304-u050607 recurs in the expected names. An explicitly set
 * other name takes precedence over the built one, and the comparison cases rely on that.
 */
#include "filesystem/file_list_entry.h"

#include <QDate>

namespace {

constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;

// Gives 100 ns ticks since 1601, the FILETIME scale. 4 March 2021, 05:06:07 is 18690 days and
// 18367 seconds after the Unix epoch, so 1614834367 seconds, times 10000000 plus the offset.
TFileTime utc(int y, int mo, int d, int h, int mi, int s) {
    const int64_t days = QDate(y, mo, d).toJulianDay() - QDate(1970, 1, 1).toJulianDay();
    return (days * 86400 + h * 3600 + mi * 60 + s) * 10'000'000 + kUnixEpochAsFileTime;
}

const TFileTime kTime = utc(2021, 3, 4, 5, 6, 7);

}  // namespace

TEST(FileListEntryNames, GetRightName_IsTheOtherNameWhenSet) {
    TFileListEntry e;
    e.SetName(QStringLiteral("report.pdf"));
    // These flags alone would build report.d20210304-u050607.pdf, so the capitals in the result
    // show that the set name won.
    e.Flags = EncTimestamp | EncTimestampUTC;
    e.RightTime = kTime;
    e.SetOriginalName(QStringLiteral("Report.d20210304-u050607.PDF"), true);
    EXPECT_EQ(e.GetRightName(), "Report.d20210304-u050607.PDF");
}

TEST(FileListEntryNames, GetRightName_EncodesTheNameFromTheEntryFields) {
    struct Case {
        const char* what;
        uint32_t flags;
        uint32_t flags2;
        uint32_t seqId;
        QString expected;
    };
    // A timestamp goes before the extension, while package, version and crypt parts follow the
    // whole name. In the last row 0x200 is method 2 within the 0x700 mask, giving .2crypt, and 4
    // shifted by 16 fills the version field.
    const Case cases[] = {
        {"no encoding", 0, 0, 0, "report.pdf"},
        {"timestamp", EncTimestamp | EncTimestampUTC, 0, 0, "report.d20210304-u050607.pdf"},
        {"package with the right size and no part", EncPackage, 0, 7, "report.pdf.i7.n3.o2.k1.s99.zip"},
        {"incomplete with the left size", 0, EncIncomplete, 0, "report.pdf.d20210304-u050607.s1234.incomplete"},
        {"encryption and version", 0x200, (4u << 16) | EncVersionBrackets, 0, "report.pdf(4).2crypt"},
    };
    for (const Case& c : cases) {
        TFileListEntry e;
        e.SetName(QStringLiteral("report.pdf"));
        e.Flags = c.flags;
        e.Flags2 = c.flags2;
        // Set alike for every row, so the flags decide which values reach the name: the package
        // takes the right size, 99, and the incomplete name the left size, 1234.
        e.RightTime = kTime;
        e.RightSize = 99;
        e.LeftSize = 1234;
        e.SeqID = c.seqId;
        e.SeqNum = 3;
        e.DependsOnSeqNum = 2;
        e.Kind = 1;
        EXPECT_EQ(e.GetRightName(), c.expected) << c.what;
    }
}

TEST(FileListEntryNames, GetRightName_DropsTheNameMarker) {
    TFileListEntry e;
    e.SetName(QString(QChar(0x0001)) + QStringLiteral("a.txt"));
    e.Flags = NameMarker | EncTimestamp | EncTimestampUTC;
    e.RightTime = kTime;
    EXPECT_EQ(e.GetRightName(), "a.d20210304-u050607.txt");
}

TEST(FileListEntryNames, RightNameMatchesEncoding_ComparesTheIncompleteName) {
    struct Case {
        const char* what;
        uint32_t flags2;
        QString otherName;
        bool expected;
    };
    const Case cases[] = {
        {"not incomplete", 0, QString(), false},
        {"built from the entry", EncIncomplete, QString(), true},
        {"listed name of the same transfer", EncIncomplete, "report.pdf.d20210304-u050607.s1234.incomplete", true},
        {"letter case aside", EncIncomplete, "REPORT.PDF.D20210304-U050607.S1234.INCOMPLETE", true},
        {"another size", EncIncomplete, "report.pdf.d20210304-u050607.s1000.incomplete", false},
        {"another time", EncIncomplete, "report.pdf.d20210304-u050608.s1234.incomplete", false},
    };
    for (const Case& c : cases) {
        TFileListEntry e;
        e.SetName(QStringLiteral("report.pdf"));
        e.Flags2 = c.flags2;
        e.RightTime = kTime;
        e.LeftSize = 1234;
        // Equals the size in the row called another size, so comparing with the right size instead
        // of the left would make that row fail.
        e.RightSize = 1000;
        if (!c.otherName.isEmpty()) e.SetOriginalName(c.otherName, true);
        EXPECT_EQ(e.RightNameMatchesEncoding(), c.expected) << c.what;
    }
}

TEST(FileListEntryNames, AlternatesExist_LooksForIncrementalParts) {
    struct Case {
        const char* what;
        QStringList alternates;
        uint32_t seqId;
        bool rightIsFolder;
        bool expected;
    };
    // A part is known by its i, n and k numbers, which may stand before or after the size. k-300
    // does not fit the signed byte of Kind, so that name is taken as an ordinary one.
    const Case cases[] = {
        {"an incremental part", {"report.pdf.s10.zip", "report.pdf.i7.n3.k1.s10.zip"}, 0, false, true},
        {"numbers after the size", {"report.pdf.s10.k1.i7.n3.z01"}, 0, false, true},
        {"only full packages", {"report.pdf.s10.zip", "report.d20210304-u050607.pdf"}, 0, false, false},
        {"sequence 0 is no part", {"report.pdf.i0.n3.k1.s10.zip"}, 0, false, false},
        {"an unfit kind is an ordinary name", {"report.pdf.i7.n3.k-300.s10.zip"}, 0, false, false},
        {"the entry is a part itself", {"report.pdf.i7.n3.k1.s10.zip"}, 5, false, false},
        {"the right item is a folder", {"report.pdf.i7.n3.k1.s10.zip"}, 0, true, false},
        {"empty list", {}, 0, false, false},
    };
    for (const Case& c : cases) {
        TFileListEntry e;
        e.SetName(QStringLiteral("report.pdf"));
        e.SeqID = c.seqId;
        e.SetRightIsFolder(c.rightIsFolder);
        // The entry owns the list from here and frees it, so each row hands over a fresh copy.
        e.SetAlternates(new QStringList(c.alternates));
        EXPECT_EQ(e.AlternatesExist(), c.expected) << c.what;
    }
}

TEST(FileListEntryNames, AlternatesExist_FalseWithoutAList) {
    TFileListEntry file;
    EXPECT_FALSE(file.AlternatesExist());
    TFileListEntry folder;
    folder.SetIsFolder(true);
    folder.CreateFolderInfo();
    EXPECT_FALSE(folder.AlternatesExist());
}
