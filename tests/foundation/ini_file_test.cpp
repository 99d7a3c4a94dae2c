/*
 * Exercises two kinds of INI file on real files in a temporary folder: TZQMemIniFile keeps the
 * text in memory until UpdateFile saves it, while TZQIniFile changes the file on disk with each
 * write. The string hash and the hashed list are tested first, on their own. A typical test writes
 * a file, opens it, changes values and compares either the rendered text or the bytes on disk,
 * including backups, modes and leftovers. Typed values depend on the process-wide FormatSettings,
 * which the fixture fixes and restores. Failure tests read the last OS error, and the final tests
 * use child processes and outside changes to the file.
 */
#include "foundation/ini_file.h"

#include "foundation/ansi_string_stream.h"
#include "foundation/ansi_strings.h"
#include "foundation/format_settings.h"
#include "platform/os_error.h"
#include "test_helpers.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <random>
#include <thread>
#include <chrono>
#include <ctime>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Gives each test a folder of its own and fixed format settings, so that the expected texts do not
// depend on the machine's locale.
class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, since every path is built on this
        // folder.
        ASSERT_TRUE(dir.isValid());
        // Copied before the first assignment below, because the settings are shared by the whole
        // process.
        savedFormat = FormatSettings();
        FormatSettings().DecimalSeparator = u'.';
        FormatSettings().DateSeparator = u'-';
        FormatSettings().TimeSeparator = u':';
        // The slash stands for DateSeparator, so dates come out as 2024-05-06.
        FormatSettings().ShortDateFormat = u"yyyy/mm/dd"_s;
        FormatSettings().LongTimeFormat = u"hh:nn:ss"_s;
    }
    // Also undoes the separators and date formats that single tests change on top of SetUp.
    void TearDown() override { FormatSettings() = savedFormat; }

    QString path(const QString& name) const { return dir.filePath(name); }
    void write(const QString& name, const QByteArray& content) const { WriteTestFile(path(name), content); }
    QByteArray read(const QString& name) const { return ReadTestFile(path(name)); }
    bool exists(const QString& name) const { return QFileInfo::exists(path(name)); }
    // Gives the permission bits with the set-id and sticky bits, or 0 when the file cannot be
    // examined, so a missing file fails a comparison with any real mode.
    mode_t modeOf(const QString& name) const {
        struct stat st{};
        return ::stat(QFile::encodeName(path(name)).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    // The file's text as the memory INI file writes it back.
    static QByteArray Rendered(TZQMemIniFile& ini) {
        // The list must start empty, because GetStrings appends to what is there.
        TAnsiStringList lines;
        ini.GetStrings(lines);
        return lines.Text();
    }
    static QStringList Names(const TAnsiStrings& list) {
        QStringList out;
        for (int i = 0; i < list.Count(); ++i) out.append(QString::fromLatin1(list.Strings(i)));
        return out;
    }
    // The names of the temporary files a save left in the folder.
    QStringList TempFiles() const { return QDir(dir.path()).entryList({u"*.$$$"_s}, QDir::Files); }

    // Deletes the folder with its content when the fixture is destroyed.
    QTemporaryDir dir;
    TFormatSettings savedFormat;
};

// ---- Hashes.

// Every key lands in the same bucket, so the chain walk decides.
class OneBucketHash : public TZQStringHash {
protected:
    uint32_t HashOf(const QByteArray&) const override { return 7; }
};

// "a" is added with 1 and then with 3. The newer entry hides the older one, so the first Remove
// uncovers 1 and the second makes the key unknown, which ValueOf reports as -1.
TEST(ZQStringHash, FindsTheLastAddedOfEqualKeysAndWalksCollidingChains) {
    OneBucketHash hash;
    hash.Add("a", 1);
    hash.Add("b", 2);
    hash.Add("a", 3);
    EXPECT_EQ(hash.ValueOf("a"), 3);
    EXPECT_EQ(hash.ValueOf("b"), 2);
    EXPECT_EQ(hash.ValueOf("c"), -1);
    EXPECT_TRUE(hash.Modify("b", 20));
    EXPECT_FALSE(hash.Modify("c", 1));
    EXPECT_EQ(hash.ValueOf("b"), 20);
    hash.Remove("a");
    EXPECT_EQ(hash.ValueOf("a"), 1);
    hash.Remove("a");
    EXPECT_EQ(hash.ValueOf("a"), -1);
    // Removing a key that is already gone must do no harm.
    hash.Remove("a");
    hash.Clear();
    EXPECT_EQ(hash.ValueOf("b"), -1);
}

TEST(ZQStringHash, DefaultHashSpreadsKeysAndFindsThemAll) {
    TZQStringHash hash;
    // Each key has a value of its own, so a lookup that stops at the wrong entry returns a visibly
    // different number.
    for (int i = 0; i < 2000; ++i) hash.Add("key" + QByteArray::number(i), i);
    for (int i = 0; i < 2000; ++i) EXPECT_EQ(hash.ValueOf("key" + QByteArray::number(i)), i);
}

// Without case sensitivity, names are folded by the ANSI code page and not by ASCII rules. In that
// page 0xE4 maps to 0xC4, but 0xFF maps to 0x9F, so no fixed distance between small and capital
// letters would do.
TEST(ZQHashedStringList, LooksUpWithTheAnsiUpperCaseMappingUnlessCaseSensitive) {
    TZQHashedStringList list;
    list.Add("Alpha=1");
    list.Add(bytes({0xE4, 'x', '=', '2'}));  // "äx=2"
    list.Add("noseparator");
    list.Add("alpha=3");
    list.Add(bytes({0xFF, '=', '4'}));  // "ÿ=4"

    // Both "Alpha=1" at 0 and "alpha=3" at 3 match; the later line wins.
    EXPECT_EQ(list.IndexOfName("ALPHA"), 3);
    EXPECT_EQ(list.IndexOfName(bytes({0xC4, 'X'})), 1);  // "ÄX"
    EXPECT_EQ(list.IndexOfName(bytes({0x9F})), 4);       // "Ÿ", the capital of ÿ in the ANSI page
    // A line without '=' has no name to find, yet the next check finds it as a whole line.
    EXPECT_EQ(list.IndexOfName("noseparator"), -1);
    EXPECT_EQ(list.IndexOf("NOSEPARATOR"), 2);
    EXPECT_EQ(list.IndexOf("ALPHA=1"), 0);

    // The lookups above already ran with folded keys, so the switch must also discard what they
    // built.
    list.SetCaseSensitive(true);
    EXPECT_EQ(list.IndexOfName("ALPHA"), -1);
    EXPECT_EQ(list.IndexOfName("Alpha"), 0);
    EXPECT_EQ(list.IndexOf("NOSEPARATOR"), -1);
}

// The list answers lookups from hashes it keeps between calls, so each way of changing the list
// must invalidate them. Every case fills the hashes, makes one change and compares the answers
// with a plain search.
TEST(ZQHashedStringList, EveryKindOfChangeMakesTheHashesRebuild) {
    struct Case {
        const char* name;
        std::function<void(TZQHashedStringList&)> change;
    };
    const Case cases[] = {
        {"insert", [](TZQHashedStringList& l) { l.Insert(0, "b=0"); }},
        {"add", [](TZQHashedStringList& l) { l.Add("c=4"); }},
        {"delete", [](TZQHashedStringList& l) { l.Delete(2); }},
        {"replace", [](TZQHashedStringList& l) { l.SetStrings(0, "c=1"); }},
        {"exchange", [](TZQHashedStringList& l) { l.Exchange(0, 2); }},
        {"move", [](TZQHashedStringList& l) { l.Move(0, 2); }},
        {"sort", [](TZQHashedStringList& l) { l.Sort(); }},
        {"clear", [](TZQHashedStringList& l) { l.Clear(); }},
        {"copy into the emptied list",
         [](TZQHashedStringList& l) {
             TAnsiStringList source;
             source.Add("z=7");
             source.Add("a=8");
             l.Clear();
             // These two lookups run on the emptied list. If AddStrings did not invalidate their
             // result, the copied lines would stay unfound.
             l.IndexOf("z=7");
             l.IndexOfName("a");
             l.AddStrings(source);
         }},
    };
    // Names and whole lines are mixed, present and absent ones alike, and each probe goes to both
    // lookups.
    const QByteArray probes[] = {"a", "b", "c", "z", "a=1", "a=3", "b=2", "c=1", "z=7", "b=0"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TZQHashedStringList list;
        list.Add("a=1");
        list.Add("b=2");
        list.Add("a=3");
        // Builds both hashes before the change. Without these calls they would first be built
        // afterwards, and a stale hash could not show.
        list.IndexOf("a=1");
        list.IndexOfName("a");
        c.change(list);
        // A linear search from the end is the reference.
        for (const QByteArray& probe : probes) {
            int line = -1, name = -1;
            // Going backwards makes the last of equal entries win, the rule the hashes follow; the
            // loop ends early once both answers are known.
            for (int j = list.Count() - 1; j >= 0 && (line < 0 || name < 0); --j) {
                if (line < 0 && list.Strings(j) == probe) line = j;
                if (name < 0 && list.Strings(j).contains('=') && list.NameAt(j) == probe) name = j;
            }
            EXPECT_EQ(list.IndexOf(probe), line) << probe.constData();
            EXPECT_EQ(list.IndexOfName(probe), name) << probe.constData();
        }
    }
}

// ---- Parsing and writing the text.

TEST_F(IniFileTest, ParserKeepsTheDocumentedLineForms) {
    // Each case pairs the bytes of a file with the text written back, where every line ends in
    // CRLF and an empty line follows each section.
    struct Case {
        const char* name;
        QByteArray file;
        QByteArray rendered;
    };
    // A line is trimmed, split at its first '=' and then only the key is trimmed again: " k = a =
    // b " gives the key "k" and the value " a = b", rendered as "k= a = b".
    const Case cases[] = {
        {"key trimmed, leading blank of value kept, line end trimmed", "[S]\r\nkey = value \r\n",
         "[S]\r\nkey= value\r\n\r\n"},
        {"comments and blank lines disappear", "[S]\r\n; note\r\n\r\n  \r\na=1\r\n;b=2\r\n", "[S]\r\na=1\r\n\r\n"},
        {"lines before the first section are dropped", "x=1\r\ny\r\n[S]\r\na=1\r\n", "[S]\r\na=1\r\n\r\n"},
        {"no section at all loads empty", "x=1\r\ny=2\r\n", ""},
        {"section name trimmed inside and out", "  [  My Section ]  \r\na=1", "[My Section]\r\na=1\r\n\r\n"},
        {"duplicate sections stay two", "[S]\r\na=1\r\n[T]\r\n[S]\r\nb=2\r\n", "[S]\r\na=1\r\n\r\n[T]\r\n\r\n[S]\r\nb=2\r\n\r\n"},
        {"line without '=' kept trimmed", "[S]\r\n   free text  \r\n", "[S]\r\nfree text\r\n\r\n"},
        {"value keeps further '=' and inner blanks", "[S]\r\n k = a = b \r\n", "[S]\r\nk= a = b\r\n\r\n"},
        {"LF and lone CR end lines too", "[S]\nA=1\rB=2\n", "[S]\r\nA=1\r\nB=2\r\n\r\n"},
        {"bracket line that does not end in ']' is an entry", "[S]\r\n[x=1\r\n", "[S]\r\n[x=1\r\n\r\n"},
        {"control characters count as blanks", "[S]\r\n\tk\t=\tv\t\r\n", "[S]\r\nk=\tv\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(u"t.ini"_s, c.file);
        TZQMemIniFile ini(path(u"t.ini"_s));
        // Loading does not count as a change, even when rendering would alter the text.
        EXPECT_FALSE(ini.Changed);
        EXPECT_EQ(Rendered(ini), c.rendered);
    }
}

// The blank after '=' is part of the value here, unlike in the direct INI file, which trims it.
// Section and key are found in any case, and a missing section or key gives the default.
TEST_F(IniFileTest, ReadStringReturnsTheValueWithItsLeadingBlank) {
    write(u"t.ini"_s, "[S]\r\nkey = value \r\n");
    TZQMemIniFile ini(path(u"t.ini"_s));
    EXPECT_EQ(ini.ReadString("S", "key", "def"), " value");
    EXPECT_EQ(ini.ReadString("s", "KEY", "def"), " value");
    EXPECT_EQ(ini.ReadString("S", "other", "def"), "def");
    EXPECT_EQ(ini.ReadString("T", "key", "def"), "def");
}

// Of two equal keys the last one is read and also replaced; the earlier line stays in the text as
// it was.
TEST_F(IniFileTest, DuplicateKeysReadAndWriteTheLastLine) {
    write(u"t.ini"_s, "[S]\r\na=1\r\na=2\r\n");
    TZQMemIniFile ini(path(u"t.ini"_s));
    EXPECT_EQ(ini.ReadString("S", "a", ""), "2");
    ini.WriteString("S", "a", "3");
    EXPECT_EQ(Rendered(ini), "[S]\r\na=1\r\na=3\r\n\r\n");
}

// The key "a" stands in the first [S] and is out of reach, because a lookup goes to the last
// section of that name. The direct INI file takes the first one instead.
TEST_F(IniFileTest, DuplicateSectionsReachTheLastOne) {
    write(u"t.ini"_s, "[S]\r\na=1\r\n[S]\r\nb=2\r\n");
    TZQMemIniFile ini(path(u"t.ini"_s));
    EXPECT_EQ(ini.ReadString("S", "a", "none"), "none");
    EXPECT_EQ(ini.ReadString("S", "b", "none"), "2");
}

TEST_F(IniFileTest, WriteStringChangesOnlyWhatDiffers) {
    write(u"t.ini"_s, "[S]\r\na=1\r\n");
    TZQMemIniFile ini(path(u"t.ini"_s));
    // Writing the value that is already there must not mark the file as changed.
    ini.WriteString("S", "a", "1");
    EXPECT_FALSE(ini.Changed);
    ini.WriteString("s", "A", "1");  // same lookup, but the line would read "A=1"
    EXPECT_TRUE(ini.Changed);
    EXPECT_EQ(Rendered(ini), "[S]\r\nA=1\r\n\r\n");
    // Reset by hand so that the next check sees the effect of the new section alone.
    ini.Changed = false;
    ini.WriteString("New", "k", "v");
    EXPECT_TRUE(ini.Changed);
    EXPECT_EQ(Rendered(ini), "[S]\r\nA=1\r\n\r\n[New]\r\nk=v\r\n\r\n");
}

// A deletion that finds nothing leaves Changed alone, so it does not cause a save. Clear follows
// the same rule: the second call meets an empty file and reports no change.
TEST_F(IniFileTest, DeleteKeyEraseSectionAndClearMarkOnlyRealChanges) {
    write(u"t.ini"_s, "[S]\r\na=1\r\nb=2\r\n[T]\r\nc=3\r\n");
    TZQMemIniFile ini(path(u"t.ini"_s));
    ini.DeleteKey("S", "missing");
    ini.DeleteKey("Missing", "a");
    ini.EraseSection("Missing");
    EXPECT_FALSE(ini.Changed);
    ini.DeleteKey("S", "a");
    EXPECT_TRUE(ini.Changed);
    EXPECT_EQ(Rendered(ini), "[S]\r\nb=2\r\n\r\n[T]\r\nc=3\r\n\r\n");
    ini.Changed = false;
    ini.EraseSection("t");
    EXPECT_TRUE(ini.Changed);
    EXPECT_EQ(Rendered(ini), "[S]\r\nb=2\r\n\r\n");
    ini.Changed = false;
    ini.Clear();
    EXPECT_TRUE(ini.Changed);
    ini.Changed = false;
    ini.Clear();
    EXPECT_FALSE(ini.Changed);
    EXPECT_EQ(Rendered(ini), "");
}

TEST_F(IniFileTest, SectionListsAndTheirNames) {
    write(u"t.ini"_s, "[Profile1]\r\na=1\r\nfree\r\nb=2\r\n[profile2]\r\n[Other]\r\nx=1\r\n[Pro]\r\n");
    TZQMemIniFile ini(path(u"t.ini"_s));

    TAnsiStringList list;
    // The stale entry shows that the read functions replace the content of the list they are
    // given.
    list.Add("stale");
    ini.ReadSections(list);
    EXPECT_EQ(Names(list), (QStringList{u"Profile1"_s, u"profile2"_s, u"Other"_s, u"Pro"_s}));
    // The prefix ignores case. The section "Pro" is shorter than the prefix and so is no match.
    ini.ReadSections("PROF", list);
    EXPECT_EQ(Names(list), (QStringList{u"Profile1"_s, u"profile2"_s}));
    ini.ReadSections("", list);
    EXPECT_EQ(list.Count(), 4);

    ini.ReadSection("profile1", list);
    // The line "free" has no '=' but still takes a place in the result, so the entries line up
    // with the lines of the section.
    EXPECT_EQ(Names(list), (QStringList{u"a"_s, u""_s, u"b"_s}));
    ini.ReadSection("missing", list);
    EXPECT_EQ(list.Count(), 0);
    ini.ReadSectionValues("Profile1", list);
    EXPECT_EQ(Names(list), (QStringList{u"a=1"_s, u"free"_s, u"b=2"_s}));
    list.Add("stale");
    // A missing section must still clear the list, or the caller would take old entries for its
    // values.
    ini.ReadSectionValues("missing", list);
    EXPECT_EQ(list.Count(), 0);

    QStringList wide{u"stale"_s};
    // The key is stored as ANSI bytes; the QStringList overload converts 0xE4 to "ä".
    ini.WriteString("Wide", bytes({'k', 0xE4}), "1");
    ini.ReadSection("Wide", wide);
    EXPECT_EQ(wide, QStringList{u"kä"_s});

    EXPECT_TRUE(ini.SectionExists("Profile1"));
    // ReadSections lists this section, yet SectionExists wants at least one line in it.
    EXPECT_FALSE(ini.SectionExists("profile2"));  // present but empty
    EXPECT_FALSE(ini.SectionExists("Nowhere"));
    EXPECT_TRUE(ini.ValueExists("Profile1", "B"));
    EXPECT_FALSE(ini.ValueExists("Profile1", "c"));
    EXPECT_EQ(ini.MaxStringLength(), 10000);
}

TEST_F(IniFileTest, CaseSensitivityAppliesToSectionsAndKeys) {
    write(u"t.ini"_s, "[S]\r\nKey=1\r\n");
    TZQMemIniFile ini(path(u"t.ini"_s));
    EXPECT_FALSE(ini.CaseSensitive());
    EXPECT_EQ(ini.ReadString("s", "KEY", "-"), "1");
    // Applies to entries already loaded, not just to later ones.
    ini.SetCaseSensitive(true);
    EXPECT_EQ(ini.ReadString("s", "Key", "-"), "-");
    EXPECT_EQ(ini.ReadString("S", "KEY", "-"), "-");
    EXPECT_EQ(ini.ReadString("S", "Key", "-"), "1");
    // With case counting, "KEY" and "s" match nothing, so these writes add a second key and a
    // second section instead of replacing values.
    ini.WriteString("S", "KEY", "2");
    ini.WriteString("s", "Key", "3");
    EXPECT_EQ(Rendered(ini), "[S]\r\nKey=1\r\nKEY=2\r\n\r\n[s]\r\nKey=3\r\n\r\n");
    ini.SetCaseSensitive(false);
    // Both sections fold into one name again and the last wins, so either spelling reaches [s]
    // with the value 3.
    EXPECT_EQ(ini.ReadString("S", "key", "-"), "3");
    EXPECT_EQ(ini.ReadString("s", "key", "-"), "3");
}

TEST_F(IniFileTest, GetStringsAppendsAndSetStringsReplaces) {
    TZQMemIniFile ini(path(u"none.ini"_s));
    EXPECT_FALSE(ini.Changed);
    TAnsiStringList lines;
    // The lines pass through the same parsing as a file: "junk" stands before any section and is
    // dropped, and the key is trimmed.
    lines.SetText("junk\r\n[A]\r\n x = 1\r\n");
    ini.SetStrings(lines);
    EXPECT_TRUE(ini.Changed);
    TAnsiStringList out;
    // This entry survives, since GetStrings adds its lines behind the existing ones.
    out.Add("first");
    ini.GetStrings(out);
    EXPECT_EQ(out.Text(), "first\r\n[A]\r\nx= 1\r\n\r\n");
}

// ---- Typed values.

TEST_F(IniFileTest, ReadIntegerAndReadBoolFollowTheNumberRules) {
    // The default -7 is no expected result of a valid text, so seeing it proves the text was
    // refused.
    struct Case {
        QByteArray value;
        int32_t expected;
    };
    // Hexadecimal needs a prefix, "0x" or "$": "0x1F" is 31 while "1F" is no number. 99999999999
    // does not fit into 32 bits and gives the default. A leading blank must be accepted, because
    // the memory file keeps the one after '='.
    const Case cases[] = {
        {"0x1F", 31}, {"0X1f", 31}, {"1F", -7}, {"$10", 16}, {"12", 12}, {"-5", -5},
        {"0x", -7},   {"", -7},     {"abc", -7}, {"99999999999", -7}, {" 7", 7},
    };
    write(u"t.ini"_s, "[S]\r\n");
    TZQMemIniFile ini(path(u"t.ini"_s));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.constData());
        ini.WriteString("S", "k", c.value);
        EXPECT_EQ(ini.ReadInteger("S", "k", -7), c.expected);
    }
    EXPECT_EQ(ini.ReadInteger("S", "missing", 42), 42);

    ini.WriteInteger("S", "i", -123);
    EXPECT_EQ(ini.ReadString("S", "i", ""), "-123");
    ini.WriteBool("S", "t", true);
    ini.WriteBool("S", "f", false);
    EXPECT_EQ(ini.ReadString("S", "t", ""), "1");
    EXPECT_EQ(ini.ReadString("S", "f", ""), "0");
    EXPECT_TRUE(ini.ReadBool("S", "t", false));
    EXPECT_FALSE(ini.ReadBool("S", "f", true));
    ini.WriteString("S", "odd", "5");
    // Any number other than 0 reads as true; "yes" is no number, so the default decides.
    EXPECT_TRUE(ini.ReadBool("S", "odd", false));
    ini.WriteString("S", "bad", "yes");
    EXPECT_TRUE(ini.ReadBool("S", "bad", true));
    EXPECT_FALSE(ini.ReadBool("S", "bad", false));
    EXPECT_TRUE(ini.ReadBool("S", "missing", true));
}

TEST_F(IniFileTest, FloatsDatesAndTimesUseTheFormatSettings) {
    TZQMemIniFile ini(path(u"t.ini"_s));
    TDateTime date = 0, time = 0;
    // A date is a whole number of days and a time the fraction of a day, so the sum of the two is
    // a moment.
    ASSERT_TRUE(TryEncodeDate(2024, 5, 6, date));
    ASSERT_TRUE(TryEncodeTime(13, 14, 15, 0, time));

    struct Case {
        const char* name;
        std::function<void()> writeIt;
        QByteArray text;
    };
    // A date and time at midnight is written without its time. Floats carry fifteen significant
    // digits, so 0.1 + 0.2, which is slightly above 0.3 in binary, comes out as "0.3". 1e14 is
    // written out in full, while 1e15 and 0.000015 take the exponent form.
    const Case cases[] = {
        {"date", [&] { ini.WriteDate("S", "v", date + time); }, "2024-05-06"},
        {"date and time", [&] { ini.WriteDateTime("S", "v", date + time); }, "2024-05-06 13:14:15"},
        {"date and time at midnight", [&] { ini.WriteDateTime("S", "v", date); }, "2024-05-06"},
        {"time", [&] { ini.WriteTime("S", "v", date + time); }, "13:14:15"},
        {"float", [&] { ini.WriteFloat("S", "v", 1.5); }, "1.5"},
        {"negative float", [&] { ini.WriteFloat("S", "v", -123.25); }, "-123.25"},
        {"whole float", [&] { ini.WriteFloat("S", "v", 1e14); }, "100000000000000"},
        {"large float", [&] { ini.WriteFloat("S", "v", 1e15); }, "1E15"},
        {"small float", [&] { ini.WriteFloat("S", "v", 0.0001); }, "0.0001"},
        {"tiny float", [&] { ini.WriteFloat("S", "v", 0.000015); }, "1.5E-5"},
        {"fifteen digits", [&] { ini.WriteFloat("S", "v", 0.1 + 0.2); }, "0.3"},
        {"zero", [&] { ini.WriteFloat("S", "v", 0); }, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same key, so the read below sees just this case's text.
        c.writeIt();
        EXPECT_EQ(ini.ReadString("S", "v", ""), c.text);
    }

    ini.WriteDate("S", "d", date);
    EXPECT_DOUBLE_EQ(ini.ReadDate("S", "d", -1), date);
    ini.WriteDateTime("S", "dt", date + time);
    // The tolerance of 1e-9 days is about 0.09 milliseconds, enough for rounding in the fraction
    // but far less than a second.
    EXPECT_NEAR(ini.ReadDateTime("S", "dt", -1), date + time, 1e-9);
    ini.WriteTime("S", "t", time);
    EXPECT_NEAR(ini.ReadTime("S", "t", -1), time, 1e-9);
    ini.WriteFloat("S", "f", 2.75);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "f", -1), 2.75);
    // A text with a time alone is accepted as date and time, with day 0: 13:14 is 794 of 1440
    // minutes, about 0.551.
    ini.WriteString("S", "timeonly", "13:14");
    TDateTime hm = 0;
    ASSERT_TRUE(TryEncodeTime(13, 14, 0, 0, hm));
    EXPECT_NEAR(ini.ReadDateTime("S", "timeonly", -1), hm, 1e-9);
    // The 12-hour form is understood although the time format in force has no AM or PM.
    ini.WriteString("S", "pm", "1:30 PM");
    TDateTime pm = 0;
    ASSERT_TRUE(TryEncodeTime(13, 30, 0, 0, pm));
    EXPECT_NEAR(ini.ReadTime("S", "pm", -1), pm, 1e-9);

    // Before the origin the time still counts forward from midnight.
    TDateTime early = 0;
    ASSERT_TRUE(TryEncodeDate(1899, 12, 29, early));
    // Day 0 is 1899-12-30, so this date is -1 and the value -1.25. The fraction counts by its
    // size, 0.25 day or 06:00, and not backwards as 18:00.
    ini.WriteDateTime("S", "early", early - 0.25);
    EXPECT_EQ(ini.ReadString("S", "early", ""), "1899-12-29 06:00:00");
    EXPECT_NEAR(ini.ReadDateTime("S", "early", 0), early - 0.25, 1e-9);

    // Malformed and empty texts give the default.
    for (const QByteArray& bad : {QByteArray("abc"), QByteArray("2024-13-01"), QByteArray("2024-05-06x"), QByteArray()}) {
        SCOPED_TRACE(bad.constData());
        ini.WriteString("S", "bad", bad);
        // The default comes back unchanged. Text after a valid date, as in "2024-05-06x", voids
        // the whole value; nothing is read in part.
        EXPECT_EQ(ini.ReadDate("S", "bad", -3), -3);
        EXPECT_EQ(ini.ReadDateTime("S", "bad", -3), -3);
        EXPECT_EQ(ini.ReadTime("S", "bad", -3), -3);
        EXPECT_EQ(ini.ReadFloat("S", "bad", -3), -3);
    }
    ini.WriteString("S", "comma", "1,5");
    EXPECT_EQ(ini.ReadFloat("S", "comma", -3), -3);
    // The separator is looked up at each call: the same stored "1,5" was refused above and now
    // reads as 1.5, with the object still the same.
    FormatSettings().DecimalSeparator = u',';
    EXPECT_EQ(ini.ReadFloat("S", "comma", -3), 1.5);
    ini.WriteFloat("S", "f", 2.75);
    EXPECT_EQ(ini.ReadString("S", "f", ""), "2,75");
}

TEST_F(IniFileTest, DatesFollowTheOrderAndSeparatorOfTheShortDateFormat) {
    // Overrides what SetUp chose; day and month now change places in both writing and reading.
    FormatSettings().ShortDateFormat = u"dd/mm/yyyy"_s;
    FormatSettings().DateSeparator = u'.';
    TZQMemIniFile ini(path(u"t.ini"_s));
    TDateTime date = 0;
    ASSERT_TRUE(TryEncodeDate(2024, 5, 6, date));
    ini.WriteDate("S", "d", date);
    EXPECT_EQ(ini.ReadString("S", "d", ""), "06.05.2024");
    EXPECT_DOUBLE_EQ(ini.ReadDate("S", "d", -1), date);
    // Day and month may have one digit, and the year 24 is taken as 2024.
    ini.WriteString("S", "short", "6.5.24");
    EXPECT_DOUBLE_EQ(ini.ReadDate("S", "short", -1), date);
    ini.WriteString("S", "noyear", "6.5");
    TDateTime thisYear = 0;
    // A date without a year belongs to the current one, so the expected value has to be computed
    // at run time.
    ASSERT_TRUE(TryEncodeDate(QDate::currentDate().year(), 5, 6, thisYear));
    EXPECT_DOUBLE_EQ(ini.ReadDate("S", "noyear", -1), thisYear);
}

TEST_F(IniFileTest, BinaryStreamsAsHexadecimalText) {
    TZQMemIniFile ini(path(u"t.ini"_s));
    QBuffer source;
    source.setData(bytes({0x00, 0x01, 0xAB, 0xFF}));
    source.open(QIODevice::ReadOnly);
    // Writing starts at the stream's position, so the first byte, 0x00, is left out of the text.
    source.seek(1);
    ini.WriteBinaryStream("S", "b", source);
    EXPECT_EQ(ini.ReadString("S", "b", ""), "01ABFF");

    // A memory stream grows by the decoded size and keeps its position.
    QBuffer memory;
    memory.setData("xy");
    memory.open(QIODevice::ReadWrite);
    memory.seek(1);
    // The buffer grows from 2 to 5 bytes for 3 decoded ones. They overwrite from position 1 on and
    // leave the last new byte 0. The result 4 is the new size 5 less the position 1.
    EXPECT_EQ(ini.ReadBinaryStream("S", "b", memory), 4);
    EXPECT_EQ(memory.pos(), 1);
    EXPECT_EQ(memory.data(), bytes({'x', 0x01, 0xAB, 0xFF, 0x00}));

    // Any other stream receives exactly the decoded bytes.
    TAnsiStringStream other("ab");
    other.Seek(2, soFromBeginning);
    // Here the result is the plain number of decoded bytes, and the text is appended after "ab".
    EXPECT_EQ(ini.ReadBinaryStream("S", "b", other), 3);
    EXPECT_EQ(other.DataString(), bytes({'a', 'b', 0x01, 0xAB, 0xFF}));

    // Decoding stops at the first pair that is not hexadecimal; an odd digit is ignored.
    ini.WriteString("S", "odd", "41zz42A");
    TAnsiStringStream partial;
    // Seven characters make three pairs, with the last "A" left over. Decoding ends at "zz", yet
    // three bytes are still delivered, the two undecoded ones as 0.
    EXPECT_EQ(ini.ReadBinaryStream("S", "odd", partial), 3);
    EXPECT_EQ(partial.DataString(), bytes({0x41, 0x00, 0x00}));

    TAnsiStringStream none("keep");
    // Without the key the stream is not touched.
    EXPECT_EQ(ini.ReadBinaryStream("S", "missing", none), 0);
    EXPECT_EQ(none.DataString(), "keep");
}

// ---- Names and loading.

TEST_F(IniFileTest, QuestionMarksInTheFileNameBecomeX) {
    {
        TZQMemIniFile ini(path(u"a?b.ini"_s));
        EXPECT_EQ(ini.FileName(), path(u"axb.ini"_s));
        ini.WriteString("S", "k", "v");
        ini.UpdateFile();
    }
    EXPECT_TRUE(exists(u"axb.ini"_s));
    // Linux would accept a question mark in a name, so its absence has to be checked as well.
    EXPECT_FALSE(exists(u"a?b.ini"_s));
    TZQIniFile direct(path(u"??.ini"_s));
    EXPECT_EQ(direct.FileName(), path(u"xx.ini"_s));
}

// Each file stores its own suffix as the value, so the value read tells which of them was loaded.
TEST_F(IniFileTest, MissingFileLoadsTheFirstBackupThatExists) {
    struct Case {
        const char* name;
        QStringList present;
        QByteArray expected;
    };
    const Case cases[] = {
        {"file itself first", {u""_s, u".bak"_s}, ""},
        {"then .bak", {u".bak"_s, u".bak2"_s}, ".bak"},
        {"then .bak2", {u".bak2"_s, u".bak3"_s}, ".bak2"},
        {"only .bak3", {u".bak3"_s}, ".bak3"},
        {"only .bak4", {u".bak4"_s}, ".bak4"},
        {"none: empty", {}, "<empty>"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new base name per case, so files left by earlier cases cannot be picked up.
        const QString base = u"load%1.ini"_s.arg(++n);
        for (const QString& suffix : c.present) write(base + suffix, "[S]\r\nfrom=" + suffix.toLatin1() + "\r\n");
        TZQMemIniFile ini(path(base));
        // Content taken from a backup does not count as a change and so is not pending for a save.
        EXPECT_FALSE(ini.Changed);
        EXPECT_EQ(ini.ReadString("S", "from", "<empty>"), c.expected);
    }
}

TEST_F(IniFileTest, LoadValuesWithUnsavedChangesWritesAndReadsNothing) {
    write(u"t.ini"_s, "[S]\r\na=1\r\n");
    TZQMemIniFile ini(path(u"t.ini"_s));
    ini.WriteString("S", "b", "2");
    // Replaces the file behind the object's back while a change is still unsaved.
    write(u"t.ini"_s, "[S]\r\nc=3\r\n");
    // The pending change takes precedence: the text in memory is saved over the outside edit, c=3
    // is lost, and nothing is read.
    ini.LoadValues();
    EXPECT_FALSE(ini.Changed);
    EXPECT_EQ(ini.ReadString("S", "c", "-"), "-");
    EXPECT_EQ(read(u"t.ini"_s), "[S]\r\na=1\r\nb=2\r\n\r\n");
    ini.LoadValues();
    EXPECT_EQ(ini.ReadString("S", "c", "-"), "-");
    write(u"t.ini"_s, "[S]\r\nc=3\r\n");
    // With nothing pending, the same call now does take over the file's content.
    ini.LoadValues();
    EXPECT_EQ(ini.ReadString("S", "c", "-"), "3");
}

TEST_F(IniFileTest, RenameRetargetsAndReloadsOnRequest) {
    write(u"one.ini"_s, "[S]\r\nv=1\r\n");
    write(u"two.ini"_s, "[S]\r\nv=2\r\n");
    TZQMemIniFile ini(path(u"one.ini"_s));
    // Without a reload only the name changes; the values of the first file stay in memory.
    ini.Rename(path(u"two.ini"_s), false);
    EXPECT_EQ(ini.FileName(), path(u"two.ini"_s));
    EXPECT_EQ(ini.ReadString("S", "v", ""), "1");
    ini.Rename(path(u"two.ini"_s), true);
    EXPECT_EQ(ini.ReadString("S", "v", ""), "2");
    // With unsaved changes the reload writes them to the new name.
    ini.WriteString("S", "w", "x");
    // The new file does not exist yet; it comes into being because the reload finds a pending
    // change and saves it.
    ini.Rename(path(u"three.ini"_s), true);
    EXPECT_EQ(read(u"three.ini"_s), "[S]\r\nv=2\r\nw=x\r\n\r\n");
    ini.Rename(QString(), true);
    EXPECT_EQ(ini.ReadString("S", "v", "-"), "-");
}

TEST_F(IniFileTest, AFolderInPlaceOfAFileIsPassedOverWhenLoading) {
    ASSERT_TRUE(QDir().mkpath(path(u"folder.ini.bak"_s)));
    write(u"folder.ini.bak2"_s, "[S]\r\nk=2\r\n");
    // A folder does not count as a file: loading moves on to the next backup.
    TZQMemIniFile folder(path(u"folder.ini"_s));
    EXPECT_EQ(folder.ReadString("S", "k", "-"), "2");
}

TEST_F(IniFileTest, UnreadableFileRaisesFromTheConstructor) {
    write(u"locked.ini"_s, "[S]\r\nk=1\r\n");
    ASSERT_EQ(::chmod(QFile::encodeName(path(u"locked.ini"_s)).constData(), 0), 0);
    // Root passes over permission bits, so the file would open and the test would prove nothing.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
    // Unlike a missing file, an unreadable one is an error. Otherwise the object would start out
    // empty, and a later save would put that emptiness in place of the real settings.
    EXPECT_THROW(TZQMemIniFile locked(path(u"locked.ini"_s)), EStreamError);
}

// ---- Saving.

TEST_F(IniFileTest, SaveWritesCrLfLinesAndAnEmptyLineAfterEachSection) {
    TZQMemIniFile ini(path(u"t.ini"_s));
    // Nothing has changed yet, so no file may appear.
    ini.UpdateFile();
    EXPECT_FALSE(exists(u"t.ini"_s));
    ini.WriteString("A", "x", "1");
    ini.WriteString("B", "y", "2");
    ini.UpdateFile();
    EXPECT_FALSE(ini.Changed);
    EXPECT_EQ(read(u"t.ini"_s), "[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n\r\n");
    // A save goes through a temporary file, which must be gone after success.
    EXPECT_TRUE(TempFiles().isEmpty());
}

TEST_F(IniFileTest, SavingRotatesBackupsByTheSizeRule) {
    // Each file's content names it, padded to the size the case needs.
    auto content = [](const char* tag, int size) {
        // The trailing ';' turns the padding into a comment line, which loading drops, so the size
        // varies without changing the values.
        QByteArray c = "[S]\r\nwas=" + QByteArray(tag) + "\r\n;";
        // The start alone takes 14 bytes with a two-letter tag, more than the 10 asked for .bak3.
        // The max keeps the padding count from going negative.
        return c + QByteArray(std::max<qsizetype>(0, size - c.size()), 'p');
    };
    struct Case {
        const char* name;
        bool fileExists;
        int bak1;  // size of F.bak, -1 when absent
        int bak2;  // size of F.bak2, -1 when absent
        QByteArray expectedBak1;
        QByteArray expectedBak2;
    };
    // The file becomes .bak, and the old .bak moves to .bak2 unless it is more than 1000 bytes
    // smaller than the .bak2 there. With 500 against 2000 bytes it is dropped and .bak2 survives;
    // with 1000 against 2000 the difference is exactly 1000 and it moves.
    const Case cases[] = {
        {"small .bak is dropped, larger .bak2 kept", true, 500, 2000, "F", "B2"},
        {".bak replaces .bak2 when not much smaller", true, 1500, 2000, "F", "B1"},
        {".bak replaces .bak2 exactly at 1000 bytes less", true, 1000, 2000, "F", "B1"},
        {".bak replaces a smaller .bak2", true, 2000, 500, "F", "B1"},
        {".bak alone becomes .bak2", true, 500, -1, "F", "B1"},
        {"no backups: the file becomes .bak", true, -1, -1, "F", "<missing>"},
        {".bak2 alone stays", true, -1, 700, "F", "B2"},
        {"no file: backups untouched", false, 500, 2000, "B1", "B2"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString F = u"rot%1.ini"_s.arg(++n);
        if (c.fileExists) write(F, content("F", 300));
        if (c.bak1 >= 0) write(F + u".bak"_s, content("B1", c.bak1));
        if (c.bak2 >= 0) write(F + u".bak2"_s, content("B2", c.bak2));
        write(F + u".bak3"_s, content("B3", 10));
        write(F + u".bak4"_s, content("B4", 10));
        // Read before the save, since the rotation renames or replaces these files.
        const QByteArray oldB1 = read(F + u".bak"_s), oldB2 = read(F + u".bak2"_s);

        TZQMemIniFile ini(path(F));
        ini.WriteString("S", "was", "new");
        ini.UpdateFile();

        EXPECT_EQ(read(F), "[S]\r\nwas=new\r\n\r\n");
        auto expect = [&](const QByteArray& tag) -> QByteArray {
            // Turns a tag into the bytes expected. An unknown tag such as "<missing>" is passed
            // through and equals what read gives for an absent file.
            if (tag == "F") return content("F", 300);
            if (tag == "B1") return oldB1;
            if (tag == "B2") return oldB2;
            return tag;
        };
        EXPECT_EQ(read(F + u".bak"_s), expect(c.expectedBak1));
        EXPECT_EQ(read(F + u".bak2"_s), expect(c.expectedBak2));
        // An ordinary save leaves .bak3 and .bak4 alone; the failure tests below show when they
        // are written.
        EXPECT_EQ(read(F + u".bak3"_s), content("B3", 10));
        EXPECT_EQ(read(F + u".bak4"_s), content("B4", 10));
    }
    EXPECT_TRUE(TempFiles().isEmpty());
}

TEST_F(IniFileTest, RepeatedSavesKeepThePreviousVersionsAsBackups) {
    TZQMemIniFile ini(path(u"t.ini"_s));
    // The versions have equal sizes, so each .bak moves on to .bak2. After the fourth save the
    // file holds 4, .bak 3 and .bak2 2, and version 1 is gone.
    for (int v = 1; v <= 4; ++v) {
        ini.WriteString("S", "v", QByteArray::number(v));
        ini.UpdateFile();
    }
    EXPECT_EQ(read(u"t.ini"_s), "[S]\r\nv=4\r\n\r\n");
    EXPECT_EQ(read(u"t.ini.bak"_s), "[S]\r\nv=3\r\n\r\n");
    EXPECT_EQ(read(u"t.ini.bak2"_s), "[S]\r\nv=2\r\n\r\n");
    EXPECT_FALSE(exists(u"t.ini.bak3"_s));
    // The backup is a file of its own: the next save does not change it through the file.
    struct stat a{}, b{};
    ASSERT_EQ(::stat(QFile::encodeName(path(u"t.ini"_s)).constData(), &a), 0);
    ASSERT_EQ(::stat(QFile::encodeName(path(u"t.ini.bak"_s)).constData(), &b), 0);
    // Different inodes show that the backup is no hard link to the current file.
    EXPECT_NE(a.st_ino, b.st_ino);
}

TEST_F(IniFileTest, BackupsThatCannotMakeRoomSendTheOldFileToBak4) {
    write(u"t.ini"_s, "[S]\r\nv=old\r\n");
    write(u"t.ini.bak"_s, "[S]\r\nv=b1\r\n");
    // A folder named .bak2 stands in the way of .bak moving on.
    ASSERT_TRUE(QDir().mkpath(path(u"t.ini.bak2/inner"_s)));
    // The folder in the way is not empty, so a file cannot take its place and .bak has to stay.
    // The old file then goes to .bak4, replacing this stale content.
    write(u"t.ini.bak4"_s, "stale");
    TZQMemIniFile ini(path(u"t.ini"_s));
    ini.WriteString("S", "v", "new");
    ini.UpdateFile();
    EXPECT_EQ(read(u"t.ini"_s), "[S]\r\nv=new\r\n\r\n");
    EXPECT_EQ(read(u"t.ini.bak"_s), "[S]\r\nv=b1\r\n");
    EXPECT_EQ(read(u"t.ini.bak4"_s), "[S]\r\nv=old\r\n");
}

TEST_F(IniFileTest, NewFileIsPrivateAndAnExistingOneKeepsItsMode) {
    {
        TZQMemIniFile ini(path(u"new.ini"_s));
        ini.WriteString("S", "password", "scrambled");
        ini.UpdateFile();
    }
    // A new settings file is open to its owner alone.
    EXPECT_EQ(modeOf(u"new.ini"_s), mode_t(0600));

    write(u"shared.ini"_s, "[S]\r\n");
    ASSERT_EQ(::chmod(QFile::encodeName(path(u"shared.ini"_s)).constData(), 0644), 0);
    TZQMemIniFile ini(path(u"shared.ini"_s));
    ini.WriteString("S", "k", "v");
    ini.UpdateFile();
    EXPECT_EQ(modeOf(u"shared.ini"_s), mode_t(0644));
    // The backup has the mode of the file it came from, so a save does not widen or narrow access
    // to the old values.
    EXPECT_EQ(modeOf(u"shared.ini.bak"_s), mode_t(0644));

    // With the mask cleared, the mode 0600 has to come from the writing code itself. The mask
    // belongs to the whole process and is put back right after the write.
    const mode_t oldMask = ::umask(0);
    TZQIniFile direct(path(u"direct.ini"_s));
    direct.WriteString("S", "k", "v");
    ::umask(oldMask);
    EXPECT_EQ(modeOf(u"direct.ini"_s), mode_t(0600));
}

TEST_F(IniFileTest, ExistingFileKeepsItsOwnerAndGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
    write(u"t.ini"_s, "[S]\r\n");
    const QByteArray native = QFile::encodeName(path(u"t.ini"_s));
    // Plain numbers are enough; no accounts with these ids have to exist.
    ASSERT_EQ(::chown(native.constData(), 4242, 4343), 0);
    ASSERT_EQ(::chmod(native.constData(), 0640), 0);
    TZQMemIniFile ini(path(u"t.ini"_s));
    ini.WriteString("S", "k", "v");
    ini.UpdateFile();
    struct stat st{};
    ASSERT_EQ(::stat(native.constData(), &st), 0);
    // The save runs as root, so a newly created file would belong to root unless the owner and
    // group were carried over.
    EXPECT_EQ(st.st_uid, uid_t(4242));
    EXPECT_EQ(st.st_gid, gid_t(4343));
    EXPECT_EQ(st.st_mode & 07777, mode_t(0640));
}

// Marks a file immutable for one scope (ext4 and most Linux file systems, as root).
class ImmutableFile {
public:
    explicit ImmutableFile(const QString& path) : native_(QFile::encodeName(path)) { ok_ = set(true); }
    ~ImmutableFile() {
        // Taken back only if it was set here. A file left immutable could not be deleted with the
        // temporary folder.
        if (ok_) set(false);
    }
    bool ok() const { return ok_; }

private:
    bool set(bool on) {
        // Reading access is enough to change the flags, and an immutable file could not be opened
        // for writing when the flag is cleared.
        const int fd = ::open(native_.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        // The present flags are read first so that the other attributes of the file survive.
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }
    QByteArray native_;
    bool ok_ = false;
};

TEST_F(IniFileTest, FailedRenameLeavesThePreviousFileAndKeepsTheNewTextAsBak3) {
    const QByteArray previous = "[S]\r\nv=previous\r\n\r\n";
    write(u"t.ini"_s, previous);
    TZQMemIniFile ini(path(u"t.ini"_s));
    ini.WriteString("S", "v", "new");
    {
        // An immutable file can still be read but not replaced, not even by root, so the save gets
        // as far as the final rename and fails there. The inner block ends the guard before the
        // second attempt.
        ImmutableFile guard(path(u"t.ini"_s));
        if (!guard.ok()) GTEST_SKIP() << "the file system cannot make the file immutable";
        try {
            ini.UpdateFile();
            ADD_FAILURE() << "no exception";
        } catch (const EZQIniFileException& e) {
            // The message starts with the error number and ends with its text, with the file's
            // path in between.
            EXPECT_TRUE(e.Message().startsWith(u"Error %1 renaming "_s.arg(GetLastOSError()))) << e.what();
            EXPECT_TRUE(e.Message().contains(path(u"t.ini"_s)));
            EXPECT_TRUE(e.Message().endsWith(u"\r\n"_s + WindowsErrorText(GetLastOSError())));
            EXPECT_NE(GetLastOSError(), 0);
        }
        EXPECT_EQ(read(u"t.ini"_s), previous);
    }
    // A failed save leaves the change pending, which is what makes the second UpdateFile write at
    // all.
    EXPECT_TRUE(ini.Changed);
    EXPECT_EQ(read(u"t.ini.bak3"_s), "[S]\r\nv=new\r\n\r\n");
    // The backup was already made when the rename failed, so the previous text now exists twice.
    EXPECT_EQ(read(u"t.ini.bak"_s), previous);
    EXPECT_TRUE(TempFiles().isEmpty());
    // Once the file can be replaced again the pending change goes through.
    ini.UpdateFile();
    EXPECT_EQ(read(u"t.ini"_s), "[S]\r\nv=new\r\n\r\n");
}

TEST_F(IniFileTest, NoTemporaryFileMeansNothingOnDiskChanges) {
    // The folder does not exist, so the very first step of a save, creating the temporary file,
    // fails.
    TZQMemIniFile ini(path(u"missing/t.ini"_s));
    ini.WriteString("S", "k", "v");
    EXPECT_THROW(ini.UpdateFile(), EFCreateError);
    EXPECT_TRUE(ini.Changed);
    // The last error is kept as a Windows code, so ENOENT has to be translated before comparing.
    EXPECT_EQ(GetLastOSError(), WindowsErrorFromErrno(ENOENT));
    EXPECT_FALSE(exists(u"missing"_s));
}

// A writer killed at any moment of a save leaves the file whole: the previous or the new version.
TEST_F(IniFileTest, KillingAWriterMidSaveNeverLeavesTheFileMissingOrTruncated) {
    const QString F = path(u"killed.ini"_s);
    // Version g of the file, alternating between a small and a large value so that both branches
    // of the backup rotation run.
    auto valueOf = [](int g) { return QByteArray(g % 2 ? 3000 : 40, char('a' + g % 26)); };
    // Gives the exact bytes of a version. The values differ by 2960 bytes between odd and even
    // versions, more than the 1000 at which the rotation decides differently.
    auto textOf = [&](int g) {
        return "[Data]\r\ngen=" + QByteArray::number(g) + "\r\nvalue=" + valueOf(g) + "\r\n\r\n";
    };
    {
        // Version 0 must be complete before the first writer is started, as each round expects a
        // whole file.
        TZQMemIniFile ini(F);
        ini.WriteString("Data", "gen", "0");
        ini.WriteString("Data", "value", valueOf(0));
        ini.UpdateFile();
    }
    ASSERT_EQ(read(u"killed.ini"_s), textOf(0));

    std::mt19937 random(20240506);
    // Delays from 0 to 30 milliseconds let the kill hit different points of loading and saving.
    // The fixed seed repeats the delays, though not the exact points.
    std::uniform_int_distribution<int> delayUs(0, 30000);
    int lastGen = 0;
    for (int round = 0; round < 200; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // An exception ends the child through _exit, so it does not run on into the parent's
            // test code, and the parent sees an exit instead of a signal.
            try {
                TZQMemIniFile ini(F);
                // Each writer goes on from the version on disk and loops until it is killed.
                for (int g = ini.ReadInteger("Data", "gen", 0) + 1;; ++g) {
                    ini.WriteString("Data", "gen", QByteArray::number(g));
                    ini.WriteString("Data", "value", valueOf(g));
                    ini.UpdateFile();
                }
            } catch (...) {
            }
            ::_exit(1);
        }
        ::usleep(useconds_t(delayUs(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        // Waiting for the child's end makes sure that it can no longer write while the file is
        // examined.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself in round " << round;

        const QByteArray now = read(u"killed.ini"_s);
        const qsizetype at = now.indexOf("gen=");
        ASSERT_GE(at, 0) << "round " << round << ": " << now.left(80).constData();
        // Cuts out the digits between "gen=" and the line end. With "gen=12" at 8 the '\r' is at
        // 14, and 14 - 8 - 4 leaves 2 characters.
        const int gen = now.mid(at + 4, now.indexOf('\r', at) - at - 4).toInt();
        ASSERT_EQ(now, textOf(gen)) << "round " << round;
        // Equal is allowed, since a writer may be killed before its first save is complete; going
        // back would mean that a finished save was lost.
        ASSERT_GE(gen, lastGen);
        lastGen = gen;
    }
    // Guards against a run in which the writers were killed too early each time and nothing was
    // tested.
    EXPECT_GT(lastGen, 0) << "no save ever completed";
}

// ---- The direct INI file.

TEST_F(IniFileTest, DirectIniFileReadsLikeThePrivateProfileFunctions) {
    write(u"d.ini"_s,
          "; comment\r\n[Main]\r\n Key = Value with blanks  \r\nquoted=\"  kept  \"\r\nsingle='x'\r\nkey=second\r\n"
          "bare\r\n\r\n[main]\r\nother=1\r\n[Empty]\r\n");
    TZQIniFile ini(path(u"d.ini"_s));
    struct Case {
        QByteArray section, key, def, expected;
    };
    // Values are trimmed and lose one pair of enclosing quotes, single or double, while blanks
    // inside the quotes stay. The first of equal keys and the first of equal sections win, the
    // reverse of the memory file. A default loses its trailing blanks too.
    const Case cases[] = {
        {"Main", "key", "d", "Value with blanks"},
        {"MAIN", "KEY", "d", "Value with blanks"},
        {"Main", "quoted", "d", "  kept  "},
        {"Main", "single", "d", "x"},
        {"Main", "other", "d", "d"},  // only the first section of a name counts
        {"Main", "missing", "dflt  ", "dflt"},
        {"Main", "bare", "d", ""},
        {"Nowhere", "key", "d", "d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.section + "/" + c.key).constData());
        EXPECT_EQ(ini.ReadString(c.section, c.key, c.def), c.expected);
    }
    TAnsiStringList list;
    ini.ReadSections(list);
    EXPECT_EQ(Names(list), (QStringList{u"Main"_s, u"main"_s, u"Empty"_s}));
    ini.ReadSections("ma", list);
    EXPECT_EQ(Names(list), (QStringList{u"Main"_s, u"main"_s}));
    ini.ReadSection("main", list);
    // Both spellings of the key are listed, but "other" is not, because it belongs to the second
    // section of that name.
    EXPECT_EQ(Names(list), (QStringList{u"Key"_s, u"quoted"_s, u"single"_s, u"key"_s, u"bare"_s}));
    // The values are those a lookup by name gives, so the second "key" line shows the first one's
    // value instead of "second".
    ini.ReadSectionValues("Main", list);
    EXPECT_EQ(Names(list), (QStringList{u"Key=Value with blanks"_s, u"quoted=  kept  "_s, u"single=x"_s,
                                        u"key=Value with blanks"_s, u"bare="_s}));
    QStringList wide;
    ini.ReadSection("Main", wide);
    EXPECT_EQ(wide.size(), 5);
    EXPECT_TRUE(ini.SectionExists("main"));
    EXPECT_FALSE(ini.SectionExists("Empty"));
    EXPECT_TRUE(ini.ValueExists("Main", "QUOTED"));

    TZQIniFile none(path(u"none.ini"_s));
    EXPECT_EQ(none.ReadString("S", "k", "d"), "d");
    none.ReadSections(list);
    EXPECT_EQ(list.Count(), 0);
    // Reading from a file that does not exist must not create it.
    EXPECT_FALSE(exists(u"none.ini"_s));
}

TEST_F(IniFileTest, DirectIniFileCutsValuesTo10000Characters) {
    write(u"d.ini"_s, "[S]\r\nlong=" + QByteArray(12000, 'v') + "\r\n");
    TZQIniFile ini(path(u"d.ini"_s));
    EXPECT_EQ(ini.ReadString("S", "long", ""), QByteArray(10000, 'v'));
}

TEST_F(IniFileTest, DirectIniFileListsSectionsBeyondTheFirstBufferSize) {
    // More than 163840 characters of key names.
    QByteArray text = "[Big]\r\n";
    // Each name has 10 characters, so 20000 of them make 200000.
    for (int i = 0; i < 20000; ++i) text += "key_" + QByteArray::number(100000 + i) + "=1\r\n";
    write(u"d.ini"_s, text);
    TZQIniFile ini(path(u"d.ini"_s));
    TAnsiStringList names;
    ini.ReadSection("Big", names);
    // Fatal when wrong, since the last index used below needs the full count.
    ASSERT_EQ(names.Count(), 20000);
    EXPECT_EQ(names.Strings(0), "key_100000");
    EXPECT_EQ(names.Strings(19999), "key_119999");
    QStringList wide;
    ini.ReadSection("Big", wide);
    EXPECT_EQ(wide.size(), 20000);
}

TEST_F(IniFileTest, DirectIniFileChangesKeepEveryOtherLine) {
    write(u"d.ini"_s, "; top\n[A]\nx = 1\n\n[B]\ny=2");
    TZQIniFile ini(path(u"d.ini"_s));
    struct Step {
        const char* name;
        std::function<void()> change;
        QByteArray expected;
    };
    // The steps build on each other: each expects the whole file as the previous one left it.
    // Added lines end in CRLF even among LF lines, a replaced line keeps its old ending, and a
    // last line without an ending gets one before something is added.
    const Step steps[] = {
        {"new key before the blank lines of its section", [&] { ini.WriteString("a", "z", "3"); },
         "; top\n[A]\nx = 1\nz=3\r\n\n[B]\ny=2"},
        {"new key after a last line without line end", [&] { ini.WriteString("B", "w", "4"); },
         "; top\n[A]\nx = 1\nz=3\r\n\n[B]\ny=2\r\nw=4\r\n"},
        {"existing key replaced", [&] { ini.WriteString("A", "X", "9"); },
         "; top\n[A]\nX=9\nz=3\r\n\n[B]\ny=2\r\nw=4\r\n"},
        {"new section at the end", [&] { ini.WriteString("C", "k", "v"); },
         "; top\n[A]\nX=9\nz=3\r\n\n[B]\ny=2\r\nw=4\r\n[C]\r\nk=v\r\n"},
        {"key deleted", [&] { ini.DeleteKey("A", "z"); }, "; top\n[A]\nX=9\n\n[B]\ny=2\r\nw=4\r\n[C]\r\nk=v\r\n"},
        {"missing key: nothing", [&] { ini.DeleteKey("A", "nope"); },
         "; top\n[A]\nX=9\n\n[B]\ny=2\r\nw=4\r\n[C]\r\nk=v\r\n"},
        {"section erased with its lines", [&] { ini.EraseSection("b"); }, "; top\n[A]\nX=9\n\n[C]\r\nk=v\r\n"},
        {"flush changes nothing", [&] { ini.UpdateFile(); }, "; top\n[A]\nX=9\n\n[C]\r\nk=v\r\n"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.change();
        // Read from disk right after the change, without UpdateFile, because each write goes
        // straight to the file.
        EXPECT_EQ(read(u"d.ini"_s), s.expected);
    }
    EXPECT_TRUE(TempFiles().isEmpty());

    TZQIniFile fresh(path(u"fresh.ini"_s));
    fresh.WriteString("S", "k", "v");
    fresh.WriteInteger("S", "n", 5);
    // No empty line follows the section here, unlike in files saved by the memory class.
    EXPECT_EQ(read(u"fresh.ini"_s), "[S]\r\nk=v\r\nn=5\r\n");
    EXPECT_EQ(fresh.ReadInteger("S", "n", 0), 5);
}

TEST_F(IniFileTest, DirectIniFileWriteFailuresRaiseWithTheErrorText) {
    TZQIniFile ini(path(u"missing/d.ini"_s));
    try {
        ini.WriteString("S", "k", "v");
        ADD_FAILURE() << "no exception";
    } catch (const EZQIniFileException& e) {
        // Fetched first, before a later system call can replace the last error.
        const int code = GetLastOSError();
        EXPECT_NE(code, 0);
        // The last two values go in with a single arg call, so a percent sign in the path is not
        // taken for a place to fill.
        EXPECT_EQ(e.Message(), u"Error %1 writing to INI file %2\r\n%3"_s.arg(code).arg(path(u"missing/d.ini"_s),
                                                                                     WindowsErrorText(code)));
    }
    // Erasing a section of a file that cannot be read names the file.
    ASSERT_TRUE(QDir().mkpath(path(u"folder.ini"_s)));
    TZQIniFile folder(path(u"folder.ini"_s));
    try {
        // Here the message has no error number, so it is compared as a whole.
        folder.EraseSection("S");
        ADD_FAILURE() << "no exception";
    } catch (const EZQIniFileException& e) {
        EXPECT_EQ(e.Message(), u"Unable to write to "_s + path(u"folder.ini"_s));
    }
    // Deleting a key in the same unreadable place is silently without effect, and reading gives
    // the default.
    EXPECT_NO_THROW(folder.DeleteKey("S", "k"));
    EXPECT_EQ(folder.ReadString("S", "k", "d"), "d");
}

// Two processes writing keys into one section at once: each change is read, made and written
// under a lock between processes, so no write of either is lost.
TEST_F(IniFileTest, DirectIniFileWritesOfTwoProcessesAreAllKept) {
    constexpr int kKeys = 150;
    const QString file = path(u"shared.ini"_s);
    // The pipe is a starting gate: each child blocks until it can read one byte, and the parent
    // writes two once both are running.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t children[2];
    for (int p = 0; p < 2; ++p) {
        children[p] = ::fork();
        ASSERT_GE(children[p], 0);
        if (children[p] == 0) {
            char go = 0;
            if (::read(ready[0], &go, 1) != 1) ::_exit(2);
            try {
                // Each child opens its own object after the fork, so the two have nothing but the
                // file in common.
                TZQIniFile ini(file);
                for (int i = 0; i < kKeys; ++i)
                    ini.WriteString("Shared", "p" + QByteArray::number(p) + "_" + QByteArray::number(i), "v");
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
    }
    // Both start together.
    ASSERT_EQ(::write(ready[1], "gg", 2), 2);
    ::close(ready[0]);
    ::close(ready[1]);
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    TZQIniFile ini(file);
    TAnsiStringList names;
    ini.ReadSection("Shared", names);
    // The names start with p0_ or p1_ and do not overlap, so fewer than 300 keys means that one
    // process overwrote the other's change.
    EXPECT_EQ(names.Count(), 2 * kKeys);
}

// A settings file that is a symbolic link keeps being the link: the file it points to takes the
// new values, for both kinds of INI file.
TEST_F(IniFileTest, SavesThroughALinkWriteTheLinkedFile) {
    for (const bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "direct" : "memory");
        const QString real = path(direct ? u"real-d.ini"_s : u"real-m.ini"_s);
        const QString link = path(direct ? u"link-d.ini"_s : u"link-m.ini"_s);
        WriteTestFile(real, "[S]\r\nk=old\r\n");
        // Renaming a temporary file onto the link's own path would put a regular file there and
        // leave the real one with its old values.
        ASSERT_TRUE(QFile::link(real, link));
        if (direct) {
            TZQIniFile ini(link);
            ini.WriteString("S", "k", "new");
        } else {
            TZQMemIniFile ini(link);
            ini.WriteString("S", "k", "new");
            ini.UpdateFile();
        }
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_EQ(QFileInfo(link).symLinkTarget().toStdString(), real.toStdString());
        // Only the line itself is checked, since the two classes end a section differently.
        EXPECT_TRUE(ReadTestFile(real).contains("k=new")) << ReadTestFile(real).constData();
    }
}

// Waits until the file's last change lies well in the past, so that the next read of it may be
// kept and used again; false when that never happens.
bool IniFileTestWaitUntilSettled(const QString& file) {
    // The deadline uses the steady clock, which does not jump when the system time is set. The
    // file's age needs the real-time clock, the one its time stamps come from.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        struct stat st {};
        struct timespec now {};
        if (::stat(QFile::encodeName(file).constData(), &st) != 0) return false;
        ::clock_gettime(CLOCK_REALTIME, &now);
        // The status change time counts, as it cannot be set back like the modification time. The
        // second term may be negative: from 4.8 to 5.1 seconds it is 1 - 0.7 = 0.3.
        const double age = double(now.tv_sec - st.st_ctim.tv_sec) + double(now.tv_nsec - st.st_ctim.tv_nsec) / 1e9;
        if (age > 0.2) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Overwrites the file's bytes in place, keeping its inode (and, when asked, its modification time).
void IniFileTestOverwriteInPlace(const QString& file, const QByteArray& content, bool keepMTime) {
    const QByteArray name = QFile::encodeName(file);
    struct stat before {};
    // A failed ASSERT leaves this helper only; the calling test goes on, but is marked as failed.
    ASSERT_EQ(::stat(name.constData(), &before), 0);
    // Truncating without creating keeps the same inode, so a reader cannot tell the new content by
    // it.
    const int fd = ::open(name.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), ssize_t(content.size()));
    if (keepMTime) {
        // Putting the old times back still updates the status change time, which is then the one
        // time stamp that shows the write.
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::futimens(fd, times), 0);
    }
    ::close(fd);
}

// A file read before is read again whenever it may have changed since, however it was changed:
// the values of the same size that replace each other must all be seen.
TEST_F(IniFileTest, DirectIniFileSeesEveryChangeAfterARead) {
    const QString file = path(u"seen.ini"_s);
    struct Change {
        const char* name;
        // When set, the file is left to age before the first read, so that the read may be kept;
        // otherwise the change follows the last write at once.
        bool settleFirst;
        std::function<void(const QByteArray&)> apply;
    };
    const Change changes[] = {
        {"replaced by a rename", true, [&](const QByteArray& c) {
             // Written under a second name while the old file still exists, so the renamed file
             // has an inode of its own.
             WriteTestFile(file + u".new"_s, c);
             ASSERT_TRUE(QFile::remove(file));
             ASSERT_TRUE(QFile::rename(file + u".new"_s, file));
         }},
        {"overwritten in place long after it was written", true,
         [&](const QByteArray& c) { IniFileTestOverwriteInPlace(file, c, false); }},
        {"overwritten in place with its old modification time", true,
         [&](const QByteArray& c) { IniFileTestOverwriteInPlace(file, c, true); }},
        {"overwritten in place just after it was written", false,
         [&](const QByteArray& c) { IniFileTestOverwriteInPlace(file, c, true); }},
        {"written by another object of this process", true,
         [&](const QByteArray& c) { TZQIniFile(file).WriteString("S", "k", c.mid(c.indexOf('=') + 1).trimmed()); }},
    };
    int generation = 0;
    // One digit keeps all versions the same size, so the size cannot give a change away.
    const auto textOf = [](int g) { return "[S]\r\nk=v" + QByteArray::number(g % 10) + "\r\n"; };
    WriteTestFile(file, textOf(generation));
    // One object lives through all the changes, so anything it keeps from an earlier read is put
    // to the test.
    TZQIniFile ini(file);
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        if (change.settleFirst) {
            ASSERT_TRUE(IniFileTestWaitUntilSettled(file));
        }
        // Besides checking the value, this read gives the object something to keep before the file
        // changes.
        ASSERT_EQ(ini.ReadString("S", "k", "d"), "v" + QByteArray::number(generation % 10));
        ++generation;
        change.apply(textOf(generation));
        EXPECT_EQ(ini.ReadString("S", "k", "d"), "v" + QByteArray::number(generation % 10));
        // A change made through the object itself is seen as well.
        ++generation;
        ini.WriteString("S", "k", "v" + QByteArray::number(generation % 10));
        EXPECT_EQ(ini.ReadString("S", "k", "d"), "v" + QByteArray::number(generation % 10));
    }
    ASSERT_TRUE(IniFileTestWaitUntilSettled(file));
    // Reads once more from the settled file, so that the removal below meets content the object
    // may have kept.
    ASSERT_NE(ini.ReadString("S", "k", "d"), "d");
    ASSERT_TRUE(QFile::remove(file));
    // A removed file counts as empty; the value read before must not live on.
    EXPECT_EQ(ini.ReadString("S", "k", "d"), "d");
    TAnsiStringList sections;
    ini.ReadSections(sections);
    EXPECT_EQ(sections.Count(), 0);
}

}  // namespace
