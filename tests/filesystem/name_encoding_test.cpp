/*
 * Tests the suffixes that file names carry for timestamps, sizes, sequences, encryption and
 * versions, both writing them and reading them back. Tables of cases pair flags with the exact
 * name expected, and round trips decode a stored name into a DirType and build the same name from
 * it again. Further tests cover the names of zip parts, the numbered markers of old versions and
 * the deletion of surplus versions in a real folder. Local timestamps depend on the process's time
 * zone and custom tags on two globals, so scope objects set these for a test.
 */
#include "filesystem/file_list_entry.h"
#include "test_helpers.h"
#include "filesystem/name_encoding.h"
#include "filesystem/name_suffixes.h"
#include "foundation/exceptions.h"
#include "foundation/fake_question_host.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <ctime>
#include <string>

namespace name_encoding_test {

namespace {

// Sets the global custom tag for one block. Leaving the block clears both globals instead of
// bringing back earlier values, so these scopes must not be nested.
class TagScope {
public:
    TagScope(const QString& tag, bool afterExt) {
        CustomManglingTag = tag;
        CustomManglingTagAfterExt = afterExt;
    }
    ~TagScope() {
        CustomManglingTag.clear();
        CustomManglingTagAfterExt = false;
    }
};

// File times count steps of 100 ns from 1601-01-01 UTC; this is that count at 1970-01-01.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;

// Adds up whole seconds since 1970 and turns them into 100 ns steps. For 1970-01-02 00:00:01 that
// is 86401 s, or 864010000000 steps, plus the epoch value. Earlier dates give a negative day count
// and work the same way, which the 1949 cases rely on.
TFileTime utc(int y, int mo, int d, int h, int mi, int s) {
    const int64_t days = QDate(y, mo, d).toJulianDay() - QDate(1970, 1, 1).toJulianDay();
    return (days * 86400 + h * 3600 + mi * 60 + s) * 10'000'000 + kUnixEpochAsFileTime;
}

// Shows up as "d20210304-u050607" in the expected names when it is written as UTC.
const TFileTime kTime = utc(2021, 3, 4, 5, 6, 7);

struct EncodeCase {
    const char* what;
    QString name;
    uint32_t flags;
    uint32_t flags2;
    uint32_t seqId;
    uint32_t seqNum;
    int32_t dependsOn;
    int8_t kind;
    int partNum;
    QString expected;
};

// The two fixed sizes differ so that a result shows which one was used: packages carry s1234 and
// incomplete transfers s5678. The call takes the sequence number before the sequence ID, while the
// table lists the ID first.
QString encode(const EncodeCase& c) {
    return MakeVersionedFileName(c.name, c.flags, c.flags2, 1234, kTime, u'/', 5678, c.kind, c.seqNum, c.seqId,
                                 c.dependsOn, c.partNum);
}

}  // namespace

TEST(NameEncoding, MakeVersionedFileName_AppendsTheRequestedSuffixes) {
    const uint32_t ts = EncTimestamp | EncTimestampUTC;
    // The version number sits in the second flag word from bit 16 up, so version 3 is 0x30000.
    // EncVersion covers that whole field, which is why passing it alone gives version 2047.
    const uint32_t v3 = 3u << 16;
    // An incomplete transfer overrides the other requests: it gets date and size after the
    // extension, with no package suffix, and has a timestamp even when the flags ask for none. The
    // digit before "crypt" comes from the flags, 0x300 giving 3 and 0x700 giving 7. Part 0 of a
    // package ends in .zip and other parts in at least two digits, so 5 gives .z05 and 100 gives
    // .z100.
    const EncodeCase cases[] = {
        {"nothing requested", "report.pdf", 0, 0, 0, 0, 0, 0, 0, "report.pdf"},
        {"incomplete transfer with the left size", "report.pdf", ts | EncPackage, EncIncomplete, 0, 0, 0, 0, 0,
         "report.pdf.d20210304-u050607.s5678.incomplete"},
        {"UTC timestamp before the extension", "report.pdf", ts, 0, 0, 0, 0, 0, 0, "report.d20210304-u050607.pdf"},
        {"timestamp of a name without extension", "README", ts, 0, 0, 0, 0, 0, 0, "README.d20210304-u050607"},
        {"timestamp of a dot name", ".profile", ts, 0, 0, 0, 0, 0, 0, ".profile.d20210304-u050607"},
        {"timestamp in the last component only", "/data/dir.x/name", ts, 0, 0, 0, 0, 0, 0,
         "/data/dir.x/name.d20210304-u050607"},
        {"package without sequence", "data", EncPackage, 0, 0, 0, 0, 0, 0, "data.s1234.zip"},
        {"package part", "data", EncPackage, 0, 0, 0, 0, 0, 5, "data.s1234.z05"},
        {"package part 100", "data", EncPackage, 0, 0, 0, 0, 0, 100, "data.s1234.z100"},
        {"sequence numbers", "data", EncPackage, 0, 7, 3, 2, 1, 5, "data.i7.n3.o2.k1.s1234.z05"},
        {"no .o for -1 with number 0", "data", EncPackage, 0, 7, 0, -1, 1, 0, "data.i7.n0.k1.s1234.zip"},
        {".o -1 with number 5", "data", EncPackage, 0, 7, 5, -1, -1, 0, "data.i7.n5.o-1.k-1.s1234.zip"},
        {"timestamp then package", "data.txt", ts | EncPackage, 0, 0, 0, 0, 0, 0,
         "data.d20210304-u050607.txt.s1234.zip"},
        {"encryption", "doc.txt", 0x300, 0, 0, 0, 0, 0, 0, "doc.txt.3crypt"},
        {"size before encryption", "doc.txt", 0x700 | EncSizeBeforeCrypt, 0, 0, 0, 0, 0, 0, "doc.txt.s1234.7crypt"},
        {"timestamp after encryption", "doc.txt", ts | 0x300, EncTimestampLast, 0, 0, 0, 0, 0,
         "doc.txt.d20210304-u050607.3crypt"},
        {"timestamp before encryption", "doc.txt", ts | 0x300, 0, 0, 0, 0, 0, 0, "doc.d20210304-u050607.txt.3crypt"},
        {"version after ';'", "report.pdf", 0, v3, 0, 0, 0, 0, 0, "report.pdf;3"},
        {"version in brackets with blank", "report.pdf", 0, v3 | EncVersionBrackets | EncVersionBlank, 0, 0, 0, 0, 0,
         "report (3).pdf"},
        {"version in brackets", "report.pdf", 0, v3 | EncVersionBrackets, 0, 0, 0, 0, 0, "report(3).pdf"},
        {"version 2047", "a.b", 0, EncVersion | EncVersionBrackets, 0, 0, 0, 0, 0, "a(2047).b"},
        {"brackets of a name without extension go at its end", "README", 0, v3 | EncVersionBrackets | EncVersionBlank,
         0, 0, 0, 0, 0, "README (3)"},
        {"brackets never go into a folder part", "/d.x/README", 0, v3 | EncVersionBrackets, 0, 0, 0, 0, 0,
         "/d.x/README(3)"},
        {"version of an incomplete transfer", "a.txt", 0, EncIncomplete | v3, 0, 0, 0, 0, 0,
         "a.txt.d20210304-u050607.s5678.incomplete;3"},
    };
    for (const EncodeCase& c : cases) EXPECT_EQ(encode(c), c.expected) << c.what;
}

TEST(NameEncoding, EncodeTimestampIntoName_WritesLocalTimeWithT) {
    // The result depends on the local zone, so it is fixed. Berlin is one hour ahead of UTC in
    // March, which turns 04:06:07 into 05:06:07, and "t" instead of "u" marks it as local time.
    TimeZoneScope zone(kBerlin);
    QString name = QStringLiteral("report.pdf");
    EncodeTimestampIntoName(name, utc(2021, 3, 4, 4, 6, 7), u'/', false);
    EXPECT_EQ(name, "report.d20210304-t050607.pdf");
    // Summer time: 05:06:07 UTC is 07:06:07 in Berlin.
    name = QStringLiteral("report.pdf");
    EncodeTimestampIntoName(name, utc(2021, 7, 4, 5, 6, 7), u'/', false);
    EXPECT_EQ(name, "report.d20210704-t070607.pdf");
}

TEST(NameEncoding, EncodeTimestampIntoName_LeavesInvalidTimesOut) {
    // The third value is the last second that is refused. 0xFFFFFFFF is no special case in size:
    // as 100 ns steps it lies about seven minutes after the start of 1601.
    const TFileTime times[] = {0, 0xFFFFFFFFLL, utc(1949, 12, 17, 23, 59, 59), -1};
    for (TFileTime t : times) {
        QString name = QStringLiteral("report.pdf");
        EncodeTimestampIntoName(name, t, u'/', true);
        EXPECT_EQ(name, "report.pdf") << t;
    }
    QString name = QStringLiteral("report.pdf");
    // One second after the last refused time, and the first that is written.
    EncodeTimestampIntoName(name, utc(1949, 12, 18, 0, 0, 0), u'/', true);
    EXPECT_EQ(name, "report.d19491218-u000000.pdf");
}

TEST(NameEncoding, EncodeTimestampIntoName_BringsPathsIntoNormalForm) {
    struct Case {
        QString name;
        char delimiter;
        QString expected;
    };
    // The doubled slash in the first path is reduced to one, while the two slashes after "ftp:"
    // have to stay.
    const Case cases[] = {
        {"/data//docs/report.pdf", '/', "/data/docs/report.d20210304-u050607.pdf"},
        {"C:\\data\\report.pdf", '\\', "C:\\data\\report.d20210304-u050607.pdf"},
        {"ftp://host/dir/report.pdf", '/', "ftp://host/dir/report.d20210304-u050607.pdf"},
        // '\' is a character of a local Linux name, never a separator.
        {"a\\b.pdf", '/', "a\\b.d20210304-u050607.pdf"},
        {"dir/a\\\\b.pdf", '/', "dir/a\\\\b.d20210304-u050607.pdf"},
    };
    for (const Case& c : cases) {
        QString name = c.name;
        EncodeTimestampIntoName(name, kTime, QChar(c.delimiter), true);
        EXPECT_EQ(name, c.expected) << c.name.toStdString();
    }
}

TEST(NameEncoding, EncodeTimestampIntoName_WritesTheCustomTagInstead) {
    {
        // With false the tag goes before the extension, as a timestamp would; the next block uses
        // true and gets it at the end.
        TagScope tag(QStringLiteral("old"), false);
        QString name = QStringLiteral("report.pdf");
        EncodeTimestampIntoName(name, kTime, u'/', true);
        EXPECT_EQ(name, "report.old.pdf");
        // DemangleName is not given the tag, so it has to run while the scope still holds it.
        EXPECT_EQ(DemangleName(name, false, true, false), "report.pdf");
    }
    {
        TagScope tag(QStringLiteral("old"), true);
        QString name = QStringLiteral("report.pdf");
        EncodeTimestampIntoName(name, kTime, u'/', true);
        EXPECT_EQ(name, "report.pdf.old");
        EXPECT_EQ(DemangleName(name, false, true, false), "report.pdf");
        // An invalid time writes no tag either.
        name = QStringLiteral("report.pdf");
        EncodeTimestampIntoName(name, 0, u'/', true);
        EXPECT_EQ(name, "report.pdf");
    }
}

TEST(NameEncoding, MakeEncodedFileName_NamesAnIncompleteTransfer) {
    EXPECT_EQ(MakeEncodedFileName("report.pdf", kTime, 1234), "report.pdf.d20210304-u050607.s1234.incomplete");
    // The date part is followed by "." and is kept once; the size part ends the name and is added again.
    EXPECT_EQ(MakeEncodedFileName("report.pdf.d20210304-u050607.s1234", kTime, 1234),
              "report.pdf.d20210304-u050607.s1234.s1234.incomplete");
    // A size part in the middle of a name, followed by ".", is enough, so only the date is added
    // here.
    EXPECT_EQ(MakeEncodedFileName("a.s1234.b", kTime, 1234), "a.s1234.b.d20210304-u050607.incomplete");

    // The flag 0x100 asks for the incomplete name; with 0x200 alone the name comes back as it was.
    EXPECT_EQ(VersionedNameIfRequested("a", 0x100, kTime, 5), "a.d20210304-u050607.s5.incomplete");
    EXPECT_EQ(VersionedNameIfRequested("a", 0x200, kTime, 5), "a");
}

TEST(NameEncoding, MakeEncodedFileName_TakesTheTimeWithoutZoneConversion) {
    TimeZoneScope zone(kBerlin);
    // In Berlin it is already 00:30 on 2022-01-01 at this moment, so a conversion would change
    // even the year in the name.
    EXPECT_EQ(MakeEncodedFileName("a", utc(2021, 12, 31, 23, 30, 0), 1), "a.d20211231-u233000.s1.incomplete");
}

TEST(NameEncoding, EncodedNamesDecodeToWhatWasEncoded) {
    // In a zone other than UTC, confusing local time with UTC shifts the decoded time and fails
    // the test.
    TimeZoneScope zone(kBerlin);
    struct Case {
        const char* what;
        uint32_t flags;
        uint32_t flags2;
        uint32_t seqId;
        uint32_t seqNum;
        int32_t dependsOn;
        int8_t kind;
        int partNum;
    };
    const uint32_t ts = EncTimestamp | EncTimestampUTC;
    // The sixth case, for instance, is stored as "report.pdf.i9.n4.o3.k-1.s1234.z12", and each of
    // those parts must come back in its own field.
    const Case cases[] = {
        {"UTC timestamp", ts, 0, 0, 0, 0, 0, 0},
        {"local timestamp", EncTimestamp, 0, 0, 0, 0, 0, 0},
        {"timestamp last", ts, EncTimestampLast, 0, 0, 0, 0, 0},
        {"package", EncPackage, 0, 0, 0, 0, 0, 0},
        {"package part with sequence", EncPackage, 0, 9, 4, 3, -1, 12},
        {"sequence without .o", EncPackage, 0, 9, 0, -1, 5, 0},
        {"timestamp and package", ts | EncPackage, 0, 9, 4, 3, 2, 2},
        {"encryption with size", 0x500 | EncSizeBeforeCrypt, 0, 0, 0, 0, 0, 0},
        {"timestamp and encryption", ts | 0x200, 0, 0, 0, 0, 0, 0},
        {"timestamp after encryption", ts | 0x200 | EncSizeBeforeCrypt, EncTimestampLast, 0, 0, 0, 0, 0},
        {"incomplete", 0, EncIncomplete, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Both size arguments are 1234 here, so one number serves for checking the package size
        // and the size of an incomplete transfer.
        const QString stored = MakeVersionedFileName("report.pdf", c.flags, c.flags2, 1234, kTime, u'/', 1234, c.kind,
                                                     c.seqNum, c.seqId, c.dependsOn, c.partNum);
        DirType e;
        e.Name = stored;
        bool placeholder = false;
        // Decoding replaces e.Name with the plain name and fills the other fields, so the checks
        // after a failure would mean nothing.
        ASSERT_TRUE(DecodeMangledName(e, placeholder, false, false, false, true)) << c.what;
        EXPECT_EQ(e.Name, "report.pdf") << c.what << ": " << stored.toStdString();
        const bool incomplete = (c.flags2 & EncIncomplete) != 0;
        // Only these bits are compared, so other bits set by the decoder do not fail the test.
        const uint32_t encodingBits = EncTimestamp | EncPackage | EncSizeBeforeCrypt | EncCryptMethod | EncTimestampUTC;
        // An incomplete name carries a timestamp that the case's flags never asked for, so its
        // decoded flags cannot match them.
        if (!incomplete) {
            EXPECT_EQ(e.EncFlags & encodingBits, c.flags & encodingBits) << c.what;
        }
        EXPECT_EQ(e.EncFlags2 & EncIncomplete, c.flags2 & EncIncomplete) << c.what;
        // Time and size can be checked only where the name contains them. The local timestamp is
        // written as 06:06:07 in Berlin and must turn back into 05:06:07 UTC.
        if ((c.flags & EncTimestamp) != 0 || incomplete) {
            EXPECT_EQ(e.Time, kTime) << c.what;
        }
        if ((c.flags & (EncPackage | EncSizeBeforeCrypt)) != 0) {
            EXPECT_EQ(e.Size, 1234) << c.what;
        }
        if (incomplete) {
            EXPECT_EQ(e.EncodedSizeForIncomplete, 1234) << c.what;
        }
        // What was decoded writes the same name again.
        EXPECT_EQ(MakeVersionedFileName(e.Name, e.EncFlags, e.EncFlags2, e.Size, e.Time, u'/', e.EncodedSizeForIncomplete,
                                        e.Kind, e.SeqNum, e.SeqID, e.DependsOnSeqNum, e.PartNum),
                  stored)
            << c.what;
        EXPECT_EQ(e.SeqID, c.seqId) << c.what;
        // Without a sequence ID the name has no sequence parts to read. In "sequence without .o"
        // the number is 0 and the dependency -1, which leaves .o out, and decoding must still give
        // -1.
        if (c.seqId > 0) {
            EXPECT_EQ(e.SeqNum, c.seqNum) << c.what;
            EXPECT_EQ(e.DependsOnSeqNum, c.dependsOn) << c.what;
            EXPECT_EQ(e.Kind, c.kind) << c.what;
        }
        EXPECT_EQ(e.PartNum, c.partNum) << c.what;
    }
}

TEST(NameEncoding, VersionNumbersDecodeToWhatWasEncoded) {
    // 1 is the lowest number here, and 2047 fills the version field.
    for (uint32_t v : {1u, 3u, 2047u}) {
        for (uint32_t style : {0u, EncVersionBrackets, EncVersionBrackets | EncVersionBlank}) {
            const uint32_t flags2 = (v << 16) | style;
            const QString stored =
                MakeVersionedFileName("report.pdf", 0, flags2, 0, 0, u'/', 0, 0, 0, 0, 0, 0);
            DirType e;
            e.Name = stored;
            bool placeholder = false;
            const bool brackets = (style & EncVersionBrackets) != 0;
            // The two spellings are switched on by different arguments: the third for ";3" and the
            // fifth for "(3)". Only the one that matches the stored name is set.
            ASSERT_TRUE(DecodeMangledName(e, placeholder, !brackets, false, brackets, false)) << stored.toStdString();
            EXPECT_EQ(e.Name, "report.pdf") << stored.toStdString();
            // The whole word is compared, so the style must be recovered along with the number:
            // "report (3).pdf" has to bring back the bracket bit, the blank bit and 3 << 16.
            EXPECT_EQ(e.EncFlags2, flags2) << stored.toStdString();
        }
    }
}

TEST(NameEncoding, ZipPartInfo_NamesTheParts) {
    struct Case {
        QString package;
        int part;
        QString expected;
    };
    // Part 0 and negative parts name the main .zip file. The case of the "z" is kept for the new
    // ending, so "Z05" becomes "Zip" and "ZIP" with part 123 becomes "Z123".
    const Case cases[] = {
        {"Backup.zip", 3, "Backup.z03"},
        {"Backup.Z05", 0, "Backup.Zip"},
        {"Backup.z05", -1, "Backup.zip"},
        {"Backup.z", 2, "Backup.z02"},
        {"Backup.ZIP", 123, "Backup.Z123"},
        {"/data/set.v1/Backup.zip", 1, "/data/set.v1/Backup.z01"},
    };
    for (const Case& c : cases) EXPECT_EQ(ZipPartInfo(c.package, c.part), c.expected) << c.package.toStdString();

    // After the "z" there must be "ip", digits or nothing. The last name has ".zip" only in its
    // folder, which does not count.
    for (const QString& notZip : {QStringLiteral("Backup.rar"), QStringLiteral("Backup"), QStringLiteral("Backup.z0a"),
                                  QStringLiteral("Backup.zipx"), QStringLiteral("dir.zip/Backup")}) {
        try {
            ZipPartInfo(notZip, 1);
            ADD_FAILURE() << notZip.toStdString();
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Not zip");
        }
    }
}

TEST(NameEncoding, RemoveVersionMarker_StripsNumberedMarkers) {
    struct Case {
        QString name;
        bool result;
        QString expected;
    };
    // A marker is digits between two "$" in a part of its own, and something must stand before it.
    // ".$1$" and "$1$.txt" stay because removing the marker would leave no name in front, and "$$"
    // stays because it holds no number. When the result is false the name is untouched.
    const Case cases[] = {
        {"a.$12$.txt", true, "a.txt"}, {"a.$12$", true, "a"},   {"a.$$", false, "a.$$"},
        {".$1$", false, ".$1$"},       {"a.$x$.txt", false, "a.$x$.txt"}, {"a.txt", false, "a.txt"},
        {"a.b.$1$.c", true, "a.b.c"},  {"$1$.txt", false, "$1$.txt"},
    };
    for (const Case& c : cases) {
        QString name = c.name;
        EXPECT_EQ(RemoveVersionMarker(name), c.result) << c.name.toStdString();
        EXPECT_EQ(name, c.expected) << c.name.toStdString();
    }
}

TEST(NameEncoding, SplitVersionSuffix_RecognisesNumberedOldVersions) {
    struct Case {
        QString name;
        QString plain;
        bool result;
    };
    // The folder is ignored and the rest must match the plain name exactly, including case. Number
    // 0 does not count as an old version, although it is a digit between the signs.
    const Case cases[] = {
        {"a.$12$.txt", "a.txt", true},
        {"/dir/a.$12$.txt", "a.txt", true},
        {"a.$3$", "a", true},
        {"a.$0$.txt", "a.txt", false},
        {"a.$$.txt", "a.txt", false},
        {"a.$12$.txt", "b.txt", false},
        {"a.$12$.txt", "A.txt", false},
        {"a.txt", "a.txt", false},
        {"a.$x$", "a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitVersionSuffix(c.name, c.plain), c.result) << c.name.toStdString() << " " << c.plain.toStdString();
}

namespace {

class PruneFolder : public ::testing::Test {
protected:
    // Files with last-write times one minute apart, in the order given (the first is the oldest).
    void make(const QStringList& names) {
        // Explicit times are needed because files written in quick succession could get the same
        // time, and their order by age would then be undefined.
        QDateTime t(QDate(2020, 1, 1), QTime(12, 0));
        for (const QString& n : names) {
            QFile f(dir.filePath(n));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("x");
            // Qt can set a file's time only while the file is open, so this comes before close().
            ASSERT_TRUE(f.setFileTime(t, QFileDevice::FileModificationTime));
            f.close();
            t = t.addSecs(60);
        }
    }
    // Hidden files are listed too, and folders are not. Sorting by name makes the result
    // independent of the times set by make().
    QStringList left() const {
        QStringList l = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        return l;
    }
    QString pattern(const QString& mask) const { return dir.path() + u'/' + mask; }

    QTemporaryDir dir;
};

}  // namespace

TEST_F(PruneFolder, PruneOldVersions_DeletesTheOldestBeyondKeep) {
    make({"b.txt", "a.txt", "c.txt", "d.log"});
    // The result is the number of matching files that remain, not the number deleted. Of three
    // .txt files the two oldest, b and a, go and 1 is left; d.log does not match the mask.
    EXPECT_EQ(PruneOldVersions(1, pattern("*.txt"), QString(), QString(), 0), 1);
    EXPECT_EQ(left(), QStringList({"c.txt", "d.log"}));
}

TEST_F(PruneFolder, PruneOldVersions_NegativeKeepIsTheNumberToDelete) {
    make({"b.txt", "a.txt", "c.txt"});
    // Deletes two of three and returns the 1 that remains. Keeping 5 afterwards deletes nothing
    // and returns 1 again.
    EXPECT_EQ(PruneOldVersions(-2, pattern("*.txt"), QString(), QString(), 0), 1);
    EXPECT_EQ(left(), QStringList({"c.txt"}));
    EXPECT_EQ(PruneOldVersions(5, pattern("*.txt"), QString(), QString(), 0), 1);
}

TEST_F(PruneFolder, PruneOldVersions_CountsOnlyVersionsOfThePlainName) {
    make({"report.$1$.pdf", "Report.$1$.pdf", "report.$2$.pdf", "other.$1$.pdf", "report.d20210304-u050607.pdf",
          "report.pdf"});
    // The mask matches all six files, but only four belong to report.pdf: two numbered ones, the
    // one with a timestamp and the plain file itself. Keeping 2 removes the numbered ones, which
    // were made first.
    EXPECT_EQ(PruneOldVersions(2, pattern("*.pdf"), QString(), QStringLiteral("report.pdf"), 0), 2);
    // The two oldest of the four versions of report.pdf went; a name that differs in case is
    // another file.
    EXPECT_EQ(left(), QStringList({"Report.$1$.pdf", "other.$1$.pdf", "report.d20210304-u050607.pdf", "report.pdf"}));
}

TEST_F(PruneFolder, PruneOldVersions_LeavesHiddenFilesAndFoldersAlone) {
    make({".hidden.txt", "a.txt", "b.txt"});
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.txt"));
    // The hidden file and the folder both fit the mask, yet the result is 0, so they are not
    // counted either.
    EXPECT_EQ(PruneOldVersions(0, pattern("*.txt"), QString(), QString(), 0), 0);
    EXPECT_EQ(left(), QStringList({".hidden.txt"}));
    EXPECT_TRUE(QDir(dir.filePath("folder.txt")).exists());
}

TEST_F(PruneFolder, PruneOldVersions_AsksBeforeEachDeletionAndStopsOnNo) {
    make({"a.txt", "b.txt", "c.txt"});
    // The host is not passed to the call, so it has to exist before the call is made.
    TFakeQuestionHost host;
    host.DialogAnswers = {TDecisionOutcome::Yes, TDecisionOutcome::No};
    // A prompt that is not empty turns the questions on. Yes deletes a.txt, No keeps b.txt and
    // ends the run, so c.txt is never asked about and 2 files remain.
    EXPECT_EQ(PruneOldVersions(0, pattern("*.txt"), QStringLiteral("Delete "), QString(), 15), 2);
    EXPECT_EQ(left(), QStringList({"b.txt", "c.txt"}));
    ASSERT_EQ(host.Shown.size(), 2u);
    // The prompt is used as it is, including its closing blank, and is followed by the full path
    // and " ?".
    EXPECT_EQ(host.Shown[0].Text, "Delete " + dir.path() + "/a.txt ?");
    EXPECT_TRUE(host.Shown[0].Default);
    EXPECT_FALSE(host.Shown[0].CanCancel);
    EXPECT_EQ(host.Shown[0].TimeOut, 15);
    EXPECT_EQ(host.Shown[1].Text, "Delete " + dir.path() + "/b.txt ?");
}

TEST_F(PruneFolder, PruneOldVersions_NothingMatchesNothingIsDeleted) {
    EXPECT_EQ(PruneOldVersions(0, pattern("*.none"), QString(), QString(), 0), 0);
    // A folder that does not exist gives the same 0 as a mask without matches and raises no error.
    EXPECT_EQ(PruneOldVersions(0, dir.path() + "/missing/*.txt", QString(), QString(), 0), 0);
}

}  // namespace name_encoding_test
