/*
 * Checks how endings on a listed file name are turned back into a plain name plus entry fields
 * such as time, size, flags, version and package numbers. Most tests fill a DirType with a name,
 * call DecodeMangledName and compare the fields it rewrote; the later ones go through the wrappers
 * or compare and rename entries. The decoder also depends on state outside its arguments: the
 * thread's CustomManglingTag and ManglingUsesUTC, and the time zone. Tests that depend on a
 * particular value of these set it through a scope object before the first decode, so that it is
 * undone when the test ends.
 */
#include "filesystem/file_list_entry.h"
#include "test_helpers.h"
#include "filesystem/name_suffixes.h"

#include <QDate>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

namespace name_suffixes_test {

namespace {

// The thread's naming settings for one test.
class NamingScope {
public:
    // Both values belong to the calling thread, so the scope must be created on the thread that
    // decodes.
    NamingScope(const QString& tag, bool utc) {
        CustomManglingTag = tag;
        ManglingUsesUTC = utc;
    }
    // Resets to an empty tag and local time rather than to the values found on entry, so an inner
    // scope would also end the effect of an outer one. Running this in a destructor means a failed
    // ASSERT, which returns from the test early, still leaves the defaults for the next test.
    ~NamingScope() {
        CustomManglingTag.clear();
        ManglingUsesUTC = false;
    }
};

// The Unix epoch counted in 100-nanosecond ticks since the start of 1601, the scale on which file
// times are kept.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;

// Builds the expected file time without the decoder or the system's time functions, so an error
// there can't cancel itself out here. The day count is 64-bit, which carries the whole product
// into 64 bits before the scaling to ticks. For 1970-01-02 00:00:00 the difference is 1 day,
// giving 86400 * 10,000,000 ticks plus the epoch constant.
TFileTime utc(int y, int mo, int d, int h, int mi, int s) {
    const int64_t days = QDate(y, mo, d).toJulianDay() - QDate(1970, 1, 1).toJulianDay();
    return (days * 86400 + h * 3600 + mi * 60 + s) * 10'000'000 + kUnixEpochAsFileTime;
}

// One row of the decoding table: the listed name, the three switches passed to the decoder, then
// the expected return value and entry fields. A row with a false result repeats the listed name
// and keeps time 0, size 1000 and no flags, because a name that isn't decoded must leave the entry
// untouched.
struct DecodeCase {
    const char* what;
    QString listed;
    // Must be true for timestamps and packages to be read. Incomplete transfers are read either
    // way, but with different flags.
    bool encoded;
    bool semicolonVersions;
    bool anyVersions;
    bool result;
    QString name;
    TFileTime time;
    // 1000 is the size an untouched DirType has here, so any other number was taken from the name,
    // such as 99 from `.s99.3crypt`.
    int64_t size;
    // The encryption digit sits in bits 8 and up: `.3crypt` gives 0x300 and `.7CRYPT` gives 0x700.
    uint32_t encFlags;
    // Holds the version number shifted left by 16, next to marker bits that tell how the version
    // was written. `report (3).pdf` gives 3 << 16 plus the bracket and blank markers, while
    // `file.txt;12` gives 12 << 16 alone. Versions 1 to 2047 count; 0 and 2048 leave the name as
    // it is.
    uint32_t encFlags2;
};

}  // namespace

TEST(NameSuffixes, DecodeMangledName_ReadsEachSuffixForm) {
    // Names with `-t` carry local time, so the zone has to be fixed before decoding or the
    // expected value would vary with the machine. Names with `-u` don't depend on it.
    TimeZoneScope zone(kBerlin);
    const TFileTime t = utc(2021, 3, 4, 5, 6, 7);
    const TFileTime tLocal = utc(2021, 3, 4, 4, 6, 7);  // 05:06:07 CET
    const uint32_t v3 = 3u << 16;
    // Endings can be stacked, and one row may check several fields at once.
    // `doc.d20210304-u050607.txt.s99.3crypt` loses the crypt ending (0x300), the size (99) and the
    // timestamp before `.txt`, leaving `doc.txt`. EncTimestampLast is not expected there, but it
    // is when the timestamp directly precedes `.3crypt`.
    const DecodeCase cases[] = {
        {"local timestamp before the extension", "report.d20210304-t050607.pdf", true, false, false, true,
         "report.pdf", tLocal, 1000, EncTimestamp, EncTimestampLast},
        {"UTC timestamp", "report.d20210304-u050607.pdf", true, false, false, true, "report.pdf", t, 1000,
         EncTimestamp | EncTimestampUTC, EncTimestampLast},
        {"letters in any case", "REPORT.D20210304-U050607.PDF", true, false, false, true, "REPORT.PDF", t, 1000,
         EncTimestamp | EncTimestampUTC, EncTimestampLast},
        {"timestamp as the extension", "report.pdf.d20210304-u050607", true, false, false, true, "report.pdf", t,
         1000, EncTimestamp | EncTimestampUTC, EncTimestampLast},
        {"timestamp as the extension of a short name", "a.d20210304-u050607", true, false, false, true, "a", t,
         1000, EncTimestamp | EncTimestampUTC, EncTimestampLast},
        {"timestamp of a name read without Encoded is not tried", "report.d20210304-u050607.pdf", false, false,
         false, false, "report.d20210304-u050607.pdf", 0, 1000, 0, 0},
        {"incomplete transfer", "big.iso.d20210304-u050607.s1234.incomplete", true, false, false, true, "big.iso",
         t, 1000, EncTimestamp | EncTimestampUTC, EncIncomplete},
        {"incomplete transfer read without Encoded", "big.iso.d20210304-u050607.s1234.incomplete", false, false,
         false, true, "big.iso", t, 1000, 0x20 | 0x40, EncSizeAndDate},
        {"package without numbers", "data.s1234.zip", true, false, false, true, "data", 0, 1234, EncPackage, 0},
        {"package part read without Encoded is an incomplete size", "data.s1234.z05", false, false, false, true,
         "data", 0, 1000, 0, EncSizeAndDate},
        {"encrypted with the size before encryption", "doc.txt.s99.3crypt", true, false, false, true, "doc.txt", 0,
         99, 0x300 | EncSizeBeforeCrypt, 0},
        {"encrypted without size", "doc.txt.7CRYPT", true, false, false, true, "doc.txt", 0, 1000, 0x700, 0},
        {"encryption digit 8 is no method", "doc.txt.8crypt", true, false, false, false, "doc.txt.8crypt", 0, 1000,
         0, 0},
        {"timestamp inside an encrypted name", "doc.d20210304-u050607.txt.s99.3crypt", true, false, false, true,
         "doc.txt", t, 99, EncTimestamp | EncTimestampUTC | 0x300 | EncSizeBeforeCrypt, 0},
        {"timestamp after the encryption suffix", "doc.txt.d20210304-u050607.3crypt", true, false, false, true,
         "doc.txt", t, 1000, EncTimestamp | EncTimestampUTC | 0x300, EncTimestampLast},
        {"semicolon version", "file.txt;12", false, true, false, true, "file.txt", 0, 1000, 0, 12u << 16},
        {"semicolon version 2048 is none", "file.txt;2048", false, true, false, false, "file.txt;2048", 0, 1000, 0,
         0},
        {"semicolon version 0 is none", "file.txt;0", false, true, false, false, "file.txt;0", 0, 1000, 0, 0},
        {"bracket version with blank", "report (3).pdf", false, false, true, true, "report.pdf", 0, 1000, 0,
         v3 | EncVersionBrackets | EncVersionBlank},
        {"bracket version without blank", "report(3).pdf", false, false, true, true, "report.pdf", 0, 1000, 0,
         v3 | EncVersionBrackets},
        {"bracket version 2047", "r (2047).pdf", false, false, true, true, "r.pdf", 0, 1000, 0,
         (2047u << 16) | EncVersionBrackets | EncVersionBlank},
        {"bracket version 0 is none", "report (0).pdf", false, false, true, false, "report (0).pdf", 0, 1000, 0, 0},
        {"bracket version 2048 is none", "report (2048).pdf", false, false, true, false, "report (2048).pdf", 0,
         1000, 0, 0},
        {"brackets without digits are none", "report ().pdf", false, false, true, false, "report ().pdf", 0, 1000,
         0, 0},
        {"semicolon form is not read as brackets", "report (3).pdf", false, true, false, false, "report (3).pdf", 0,
         1000, 0, 0},
        {"folder part is joined again", "/backup/docs/report.d20210304-u050607.pdf", true, false, false, true,
         "/backup/docs/report.pdf", t, 1000, EncTimestamp | EncTimestampUTC, EncTimestampLast},
        {"package below a folder", "/backup/data.s5.zip", true, false, false, true, "/backup/data", 0, 5,
         EncPackage, 0},
        {"ordinary name", "holiday.jpg", true, true, false, false, "holiday.jpg", 0, 1000, 0, 0},
        // Faults in a listed name never stop the listing: the name stays as it is.
        {"impossible calendar date", "report.d20210231-u050607.pdf", true, false, false, false,
         "report.d20210231-u050607.pdf", 0, 1000, 0, 0},
        {"month 13", "report.d20211304-u050607.pdf", true, false, false, false, "report.d20211304-u050607.pdf", 0,
         1000, 0, 0},
        {"hour 24", "report.d20210304-u240000.pdf", true, false, false, false, "report.d20210304-u240000.pdf", 0,
         1000, 0, 0},
        {"year before 1800", "report.d17991231-u050607.pdf", true, false, false, false,
         "report.d17991231-u050607.pdf", 0, 1000, 0, 0},
        {"a name that is only a timestamp", ".d20210304-u050607", true, false, false, false, ".d20210304-u050607",
         0, 1000, 0, 0},
        {"negative size", "data.s-5.zip", true, false, false, false, "data.s-5.zip", 0, 1000, 0, 0},
        {"part number 00", "data.s5.z00", true, false, false, false, "data.s5.z00", 0, 1000, 0, 0},
        {"part number of five digits", "data.s5.z12345", true, false, false, false, "data.s5.z12345", 0, 1000, 0, 0},
        {"base of three characters", "abc.zip", true, false, false, false, "abc.zip", 0, 1000, 0, 0},
    };
    for (const DecodeCase& c : cases) {
        DirType e;
        e.Name = c.listed;
        // Starts as true so that the check below proves the decoder clears it, even for names it
        // rejects.
        bool placeholder = true;
        // The switches are positional: semicolon versions, placeholder check, any versions,
        // encoded. Four neighbouring bools can be swapped without a compiler message, so a change
        // of order in the signature has to be carried into each call here.
        EXPECT_EQ(DecodeMangledName(e, placeholder, c.semicolonVersions, false, c.anyVersions, c.encoded), c.result)
            << c.what;
        EXPECT_FALSE(placeholder) << c.what;
        EXPECT_EQ(e.Name, c.name) << c.what;
        // The listed name is saved even when nothing was decoded, so OtherName can be used
        // whatever the return value.
        EXPECT_EQ(e.OtherName, c.listed) << c.what;
        EXPECT_EQ(e.Time, c.time) << c.what;
        EXPECT_EQ(e.Size, c.size) << c.what;
        EXPECT_EQ(e.EncFlags, c.encFlags) << c.what;
        EXPECT_EQ(e.EncFlags2, c.encFlags2) << c.what;
    }
}

// The group `.i`, `.n`, optional `.o`, `.k` may stand before the size, or after it with `.k`
// first. If the group is incomplete or its kind is out of form, the numbers stay at 0 and the
// group stays in the name, but the size and part are still read: `data.n3.k1.s1234.z05` becomes
// `data.n3.k1` with part 5.
TEST(NameSuffixes, DecodeMangledName_ReadsPackageNumbersBeforeOrAfterTheSize) {
    struct Case {
        const char* what;
        QString listed;
        uint32_t seqId;
        uint32_t seqNum;
        // A group without `.o` gives -1, the same as an explicit `.o-1`. The 0 in some rows is the
        // field's untouched value, because no group was read at all.
        int32_t dependsOn;
        // Eight bits wide, so -128 is the lowest kind that can be stored.
        int8_t kind;
        uint16_t part;
        QString name;
    };
    const Case cases[] = {
        {"numbers before the size", "data.i7.n3.o2.k1.s1234.z05", 7, 3, 2, 1, 5, "data"},
        {"numbers after the size", "data.s1234.k1.i7.n3.o2.z05", 7, 3, 2, 1, 5, "data"},
        {"without .o", "data.i7.n3.k1.s1234.zip", 7, 3, -1, 1, 0, "data"},
        {"without .o after the size", "data.s1234.k-1.i7.n0.zip", 7, 0, -1, -1, 0, "data"},
        {".o -1", "data.i7.n5.o-1.k0.s1234.z0100", 7, 5, -1, 0, 100, "data"},
        {"kind -128", "data.i1.n1.k-128.s1234.z02", 1, 1, -1, -128, 2, "data"},
        {"old-version marker after the size", "data.s1234.$3$.zip", 0, 0, 0, 0, 0, "data"},
        {"old-version marker after the numbers", "data.s1234.k2.i9.n4.$12$.z03", 9, 4, -1, 2, 3, "data"},
        {"upper-case letters", "DATA.I7.N3.K1.S1234.Z05", 7, 3, -1, 1, 5, "DATA"},
        {"kind 10 is no group", "data.i7.n3.k10.s1234.z05", 0, 0, 0, 0, 5, "data.i7.n3.k10"},
        {"incomplete group stays in the name", "data.n3.k1.s1234.z05", 0, 0, 0, 0, 5, "data.n3.k1"},
    };
    for (const Case& c : cases) {
        DirType e;
        e.Name = c.listed;
        e.Size = 4321;
        bool placeholder = false;
        // An ASSERT leaves the whole test, so rows after a failing one are not run. The
        // placeholder check is on but has no effect, since 4321 bytes is above its limit.
        ASSERT_TRUE(DecodeMangledName(e, placeholder, false, true, false, true)) << c.what;
        EXPECT_EQ(e.Name, c.name) << c.what;
        EXPECT_EQ(e.SeqID, c.seqId) << c.what;
        EXPECT_EQ(e.SeqNum, c.seqNum) << c.what;
        EXPECT_EQ(e.DependsOnSeqNum, c.dependsOn) << c.what;
        EXPECT_EQ(e.Kind, c.kind) << c.what;
        EXPECT_EQ(e.PartNum, c.part) << c.what;
        EXPECT_EQ(e.Size, 1234) << c.what;
        // The size from the name replaces Size, and the listed size moves here instead of being
        // lost.
        EXPECT_EQ(e.StoredSize, 4321) << c.what;
        EXPECT_EQ(e.EncFlags, EncPackage) << c.what;
    }
}

// A negative kind too low for the 8-bit field rejects the entire name, size included. This differs
// from kind 10, where just the group is left in place and the rest decodes. -129 is the first
// value below the range, and -99999999999 doesn't fit in 32 bits either, so the number must not be
// cut down to something that looks valid.
TEST(NameSuffixes, DecodeMangledName_LeavesANameWithAnUnfitKindUndecoded) {
    for (const QString& listed : {QStringLiteral("data.i7.n3.k-129.s1234.z05"),
                                  QStringLiteral("data.s1234.k-200.i7.n3.z05"),
                                  QStringLiteral("data.i7.n3.k-99999999999.s1234.zip")}) {
        DirType e;
        e.Name = listed;
        bool placeholder = false;
        EXPECT_FALSE(DecodeMangledName(e, placeholder, false, false, false, true)) << listed.toStdString();
        EXPECT_EQ(e.Name, listed);
        EXPECT_EQ(e.Size, 1000);
        EXPECT_EQ(e.SeqID, 0u);
        EXPECT_EQ(e.Kind, 0);
        EXPECT_EQ(e.EncFlags, 0u);
    }
}

// February 30 and April 31 pass as eight digits but name no real day. The good name stands between
// them to show that a rejected one affects neither the call itself nor the next.
TEST(NameSuffixes, DecodeMangledName_GoesOnAfterAnImpossibleDate) {
    // A listing decodes name after name; a bad one must not end it.
    const QString listed[] = {"a.d20210230-t120000.txt", "b.d20210304-u050607.txt", "c.d20210431-u000000.txt"};
    QStringList names;
    for (const QString& n : listed) {
        DirType e;
        e.Name = n;
        bool placeholder = false;
        EXPECT_NO_THROW(DecodeMangledName(e, placeholder, false, false, false, true));
        names << e.Name;
    }
    EXPECT_EQ(names, QStringList({"a.d20210230-t120000.txt", "b.txt", "c.d20210431-u000000.txt"}));
}

// At 32 bytes or less, with the check switched on, a package part is reported instead of decoded.
// The call still returns true, so a caller has to look at the placeholder flag before relying on
// the fields; a true result alone doesn't mean that the name was changed.
TEST(NameSuffixes, DecodeMangledName_ReportsSmallPackagePartsAsPlaceholders) {
    DirType e;
    e.Name = QStringLiteral("data.i7.n3.k1.s1234.z05");
    e.Size = 32;
    bool placeholder = false;
    EXPECT_TRUE(DecodeMangledName(e, placeholder, false, true, false, true));
    EXPECT_TRUE(placeholder);
    EXPECT_EQ(e.Name, "data.i7.n3.k1.s1234.z05");
    EXPECT_EQ(e.Size, 32);
    EXPECT_EQ(e.SeqID, 0u);

    // Without CheckPlaceholder, or above 32 bytes, the part decodes.
    DirType f;
    // Works because the listed name is saved in OtherName for a placeholder too. The flag is still
    // true from the call above, so the check after the next call also shows that it is cleared.
    f.Name = e.OtherName;
    f.Size = 33;
    EXPECT_TRUE(DecodeMangledName(f, placeholder, false, true, false, true));
    EXPECT_FALSE(placeholder);
    EXPECT_EQ(f.Name, "data");
}

TEST(NameSuffixes, DecodeMangledName_KeepsTheListedValuesItReplaces) {
    DirType e;
    e.Name = QStringLiteral("big.iso.d20210304-u050607.s1234.incomplete");
    e.OtherName = QStringLiteral("kept");
    e.Time = utc(2022, 1, 1, 0, 0, 0);
    e.Size = 555;
    bool placeholder = false;
    ASSERT_TRUE(DecodeMangledName(e, placeholder, false, false, false, true));
    EXPECT_EQ(e.OtherName, "kept");
    // Despite its name, this field receives the listed time when a timestamp from the name
    // replaces Time.
    EXPECT_EQ(e.EncodedSize, utc(2022, 1, 1, 0, 0, 0));
    EXPECT_EQ(e.StoredSize, 555);
    EXPECT_EQ(e.Size, 555);
    // For an incomplete transfer the number in the name goes here, while Size keeps the listed
    // 555. A package does the opposite and takes Size from the name.
    EXPECT_EQ(e.EncodedSizeForIncomplete, 1234);
    EXPECT_EQ(e.Time, utc(2021, 3, 4, 5, 6, 7));
    EXPECT_EQ(e.PartNum, 0);

    // A listed time already saved is not overwritten.
    DirType f;
    f.Name = QStringLiteral("r.d20210304-u050607.txt");
    // The cast comes before the shift because 1 << 40 would overflow a 32-bit int.
    f.EncodedSize = int64_t(1) << 40;
    f.Time = 77;
    ASSERT_TRUE(DecodeMangledName(f, placeholder, false, false, false, true));
    EXPECT_EQ(f.EncodedSize, int64_t(1) << 40);
}

TEST(NameSuffixes, DecodeMangledName_TakesLocalTimestampsAsUTCWhenTheThreadSaysSo) {
    TimeZoneScope zone(kBerlin);
    NamingScope naming(QString(), true);
    DirType e;
    e.Name = QStringLiteral("report.d20210304-t050607.pdf");
    bool placeholder = false;
    ASSERT_TRUE(DecodeMangledName(e, placeholder, false, false, false, true));
    EXPECT_EQ(e.Time, utc(2021, 3, 4, 5, 6, 7));
    // EncTimestampUTC stays unset although the time was taken as UTC: the flags follow the letter
    // in the name, not the thread's setting. With the setting off, the same name would give
    // 04:06:07 in Berlin.
    EXPECT_EQ(e.EncFlags, EncTimestamp);
}

// The tag is matched in any case and in both places a timestamp may stand, before the extension or
// as the extension. A name consisting of the tag alone is left as it is, since nothing would
// remain of it.
TEST(NameSuffixes, DecodeMangledName_ReadsTheCustomTagInPlaceOfATimestamp) {
    NamingScope naming(QStringLiteral("old"), false);
    struct Case {
        QString listed;
        bool result;
        QString name;
    };
    const Case cases[] = {
        {"report.old.pdf", true, "report.pdf"},
        {"report.pdf.OLD", true, "report.pdf"},
        {"/d/report.old.pdf", true, "/d/report.pdf"},
        {".old", false, ".old"},
        // With a tag the program writes no timestamps, so none is read.
        {"report.d20210304-u050607.pdf", false, "report.d20210304-u050607.pdf"},
        {"report.pdf", false, "report.pdf"},
    };
    for (const Case& c : cases) {
        DirType e;
        e.Name = c.listed;
        bool placeholder = false;
        EXPECT_EQ(DecodeMangledName(e, placeholder, false, false, false, true), c.result) << c.listed.toStdString();
        EXPECT_EQ(e.Name, c.name) << c.listed.toStdString();
        EXPECT_EQ(e.Time, 0) << c.listed.toStdString();
        // A tag sets the same flag as a timestamp but carries no time, so a set EncTimestamp
        // doesn't imply that Time was filled in.
        EXPECT_EQ(e.EncFlags, c.result ? EncTimestamp : 0u) << c.listed.toStdString();
    }
}

TEST(NameSuffixes, CustomTag_IsPerThread) {
    NamingScope naming(QStringLiteral("old"), true);
    // Both variables start with values the new thread must not report, so the checks can't pass
    // unless the thread really wrote to them.
    QString otherTag = QStringLiteral("unset");
    bool otherUtc = true;
    // The lambda writes to this test's locals by reference; join makes it finish before they are
    // read below and before they go out of scope.
    std::thread([&] {
        otherTag = CustomManglingTag;
        otherUtc = ManglingUsesUTC;
    }).join();
    EXPECT_TRUE(otherTag.isEmpty());
    EXPECT_FALSE(otherUtc);
}

// The switch that allows timestamps is the second of three in DemangleName but the last in
// DemangleNameWithTime, so the argument lists can't be copied from one to the other.
TEST(NameSuffixes, Wrappers_DecodeBareNames) {
    EXPECT_EQ(DemangleName("report.d20210304-u050607.pdf", false, true, false), "report.pdf");
    EXPECT_EQ(DemangleName("file.txt;4", true, false, false), "file.txt");
    TFileTime time = 1;
    EXPECT_EQ(DemangleNameWithTime("a.d20210304-u050607.txt", time, false, false, true), "a.txt");
    EXPECT_EQ(time, utc(2021, 3, 4, 5, 6, 7));
    // Passes in the time left by the previous call; a name without a timestamp must set it to 0
    // and not leave the old value.
    EXPECT_EQ(DemangleNameWithTime("a.txt", time, false, false, true), "a.txt");
    EXPECT_EQ(time, 0);

    EXPECT_TRUE(HasTimestampSuffix("a.d20210304-u050607.txt"));
    EXPECT_FALSE(HasTimestampSuffix("a.txt"));
    EXPECT_FALSE(HasTimestampSuffix("a.d20210231-u050607.txt"));
}

// Fills the entry with leftovers first, so a field that isn't reset shows up. Even OtherName is
// replaced, whereas DecodeMangledName on its own keeps one that is already set.
TEST(NameSuffixes, DemangleDirEntry_ResetsTheEntryFirst) {
    DirType e;
    e.Name = QStringLiteral("old");
    e.OtherName = QStringLiteral("old other");
    e.Time = 123;
    e.Attr = 0x20;
    e.Size = 5;
    e.EncFlags = 0xFFFF;
    e.EncFlags2 = 0xFFFF;
    e.SeqID = 9;
    bool placeholder = true;
    DemangleDirEntry(QStringLiteral("plain.txt"), e, placeholder, false, true, false);
    EXPECT_FALSE(placeholder);
    EXPECT_EQ(e.Name, "plain.txt");
    EXPECT_EQ(e.OtherName, "plain.txt");
    EXPECT_EQ(e.Time, 0);
    EXPECT_EQ(e.Attr, 0u);
    EXPECT_EQ(e.Size, 1000);
    EXPECT_EQ(e.EncFlags, 0u);
    EXPECT_EQ(e.EncFlags2, 0u);
    EXPECT_EQ(e.SeqID, 0u);

    // Uses the same entry again: the size from the name wins over the 1000 that the reset put
    // there.
    DemangleDirEntry(QStringLiteral("v.s77.zip"), e, placeholder, false, true, false);
    EXPECT_EQ(e.Name, "v");
    EXPECT_EQ(e.Size, 77);
}

// The first call shows that the semicolon switch comes first. The second uses 10 bytes, within the
// placeholder limit, and must return true with the name unchanged. This function has no
// placeholder output, so that unchanged name is all a caller gets to see.
TEST(NameSuffixes, DecodeNameSuffixesRec_PassesItsArgumentsInOrder) {
    DirType e;
    e.Name = QStringLiteral("file.txt;3");
    EXPECT_TRUE(DecodeNameSuffixesRec(e, true, false, false, false));
    EXPECT_EQ(e.Name, "file.txt");
    DirType f;
    f.Name = QStringLiteral("data.s5.z02");
    f.Size = 10;
    EXPECT_TRUE(DecodeNameSuffixesRec(f, false, true, true, false));
    EXPECT_EQ(f.Name, "data.s5.z02");  // a placeholder stays undecoded
}

// Each name is decoded and the base names are ignored: `d` and `x` match because both carry
// 05:06:07 and the `.s10` equals the size passed in. One second or one byte of difference is
// enough to fail. Names without endings compare as time 0 and size 1000, which is why `plain.txt`
// matches `other.txt`.
TEST(NameSuffixes, SameMangledVersion_ComparesSizeAndTimeToTheSecond) {
    EXPECT_TRUE(SameMangledVersion("d.d20210304-u050607.s10.zip", "x.d20210304-u050607.txt", 10));
    EXPECT_FALSE(SameMangledVersion("d.d20210304-u050607.s10.zip", "x.d20210304-u050607.txt", 11));
    EXPECT_FALSE(SameMangledVersion("d.d20210304-u050607.s10.zip", "x.d20210304-u050608.txt", 10));
    EXPECT_TRUE(SameMangledVersion("plain.txt", "other.txt", 1000));
}

// The last argument reverses the replacement, so `Backup=Archive` turns `Archive2020` back into
// `Backup2020`. The flags are not undone with the name: the forward call leaves 0x1000, and the
// reverse call ends with 0x3000. A code that doesn't match returns false.
TEST(NameSuffixes, ApplyReplacementCodeToEntry_ChangesFilesOnly) {
    DirType file;
    file.Name = QStringLiteral("Backup2020");
    EXPECT_TRUE(ApplyReplacementCodeToEntry(file, "Backup=Archive", false));
    EXPECT_EQ(file.Name, "Archive2020");
    EXPECT_EQ(file.EncFlags2, 0x1000u);
    EXPECT_TRUE(ApplyReplacementCodeToEntry(file, "Backup=Archive", true));
    EXPECT_EQ(file.Name, "Backup2020");
    EXPECT_EQ(file.EncFlags2, 0x3000u);
    EXPECT_FALSE(ApplyReplacementCodeToEntry(file, "Other=Archive", false));

    DirType folder;
    folder.Name = QStringLiteral("Backup2020");
    folder.Attr = FILE_ATTRIBUTE_DIRECTORY;
    EXPECT_FALSE(ApplyReplacementCodeToEntry(folder, "Backup=Archive", false));
    EXPECT_EQ(folder.Name, "Backup2020");
    EXPECT_EQ(folder.EncFlags2, 0u);
}

// Plain names are passed over by the characters every ending needs; an ending in either case,
// wherever it stands, is still read.
TEST(NameSuffixes, DecodeMangledName_ReadsEndingsInEitherCaseBesidePlainNames) {
    TimeZoneScope zone(kBerlin);
    // The names expected to fail contain pieces of real endings, such as `-t` in
    // `report-tuesday.pdf` and `.d` in `file001.dat`. A quick test on single characters may let
    // them through, but the full pattern must still turn them down.
    const struct {
        QString listed;
        bool result;
        QString name;
    } cases[] = {
        {"data.s5.Z05", true, "data"},
        {"data.s5.ZIP", true, "data"},
        {"big.iso.s1234.INCOMPLETE", true, "big.iso"},
        {"doc.txt.5Crypt", true, "doc.txt"},
        {"report.D20210304-T050607.pdf", true, "report.pdf"},
        {"a.D20210304-U050607", true, "a"},
        {"report-tuesday.pdf", false, "report-tuesday.pdf"},
        {"file001.dat", false, "file001.dat"},
        {"no-dot-at-all", false, "no-dot-at-all"},
        {"notes-2021.txt", false, "notes-2021.txt"},
    };
    for (const auto& c : cases) {
        DirType e;
        e.Name = c.listed;
        bool placeholder = true;
        EXPECT_EQ(DecodeMangledName(e, placeholder, false, false, false, true), c.result) << c.listed.toStdString();
        EXPECT_EQ(e.Name, c.name) << c.listed.toStdString();
        EXPECT_EQ(e.OtherName, c.listed) << c.listed.toStdString();
    }
}

}  // namespace name_suffixes_test
