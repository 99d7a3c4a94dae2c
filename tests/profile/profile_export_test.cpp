/*
 * Tests how profiles are written as CSV, XML, INI-style text and command lines, and how CSV and
 * XML are read back. A profile's fields are reached by row through a field table that has to be
 * open: the tests hold a TFieldTableScope for direct access, while the export and import calls
 * open and close the table themselves. The main path runs from a prepared profile through an
 * in-memory text file to bytes, which are split or parsed, imported into a second profile and
 * compared row by row. Which fields a short export holds depends on a global array of needed
 * fields, which grows with each profile until it is cleared.
 */
#include "profile/profile_export.h"

#include "field_table_test_support.h"

#include "foundation/buffer_text_file.h"
#include "foundation/exceptions.h"
#include "foundation/format_settings.h"
#include "foundation/text_file.h"
#include "foundation/xml_document.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// A CSV reader as the import dialog splits a line: a cell that begins with a double quote runs to
// the matching closing quote, with doubled quotes inside standing for one.
QStringList SplitCSVLine(const QString& line) {
    QStringList cells;
    qsizetype i = 0;
    // Each pass reads one cell and stops at a comma or at the end. Because the end is tested only
    // after the cell is stored, "a," gives "a" and an empty cell, and an empty line gives one
    // empty cell.
    while (true) {
        QString cell;
        if (i < line.size() && line.at(i) == u'"') {
            ++i;
            while (i < line.size()) {
                if (line.at(i) == u'"') {
                    // Looking one character ahead tells a doubled quote from the closing one. A
                    // cell holding a single double quote is written as four of them: the first
                    // opens, the middle two give one quote, the last closes.
                    if (i + 1 < line.size() && line.at(i + 1) == u'"') {
                        cell += u'"';
                        i += 2;
                        continue;
                    }
                    // Text between the closing quote and the next comma still joins the cell
                    // through the loop below. A quote that is never closed runs to the end of the
                    // line.
                    ++i;
                    break;
                }
                cell += line.at(i++);
            }
        }
        while (i < line.size() && line.at(i) != u',') cell += line.at(i++);
        cells << cell;
        if (i >= line.size()) break;
        ++i;
    }
    return cells;
}

// Fixed ISO formats, whatever the locale of the machine that runs the tests, and an empty
// needed-fields array around every test.
class ProfileExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved = FormatSettings();
        FormatSettings() = TFormatSettings();
        // Marks left by an earlier test would add columns to the exports of this one.
        ClearGlobalExportFieldsNeeded();
    }
    void TearDown() override {
        ClearGlobalExportFieldsNeeded();
        FormatSettings() = saved;
    }

    // What the given writer puts into an in-memory text file.
    static QByteArray Written(const std::function<void(TTextFile&)>& write) {
        // The device is declared before the text file, so it is destroyed after it and outlives
        // its user.
        TZQBufferTextFileClass device;
        TTextFile T;
        device.Assign(T);
        T.Rewrite();
        write(T);
        // The file is closed before the device is read, so that text still held in the file's
        // buffer is counted.
        T.Close();
        QByteArray all;
        // A chunk can end in the middle of a line, so the chunks are joined without anything
        // between them.
        for (const QByteArray& chunk : *device.StringBuffer) all += chunk;
        return all;
    }
    static QByteArray Exported(tSyncProfileInfo& p, TExportFormats format, bool skipDefaults, bool headers = false) {
        // Of the header switches only the one for the names line can be turned on here; the others
        // stay off. With skipDefaults false, fields at their default are written too.
        return Written([&](TTextFile& T) { p.ExportProfile(format, false, false, headers, false, false, skipDefaults, T); });
    }

    // A profile at the table's defaults with a few fields set; its non-default rows are Name,
    // LeftPath, RightPath, LeftToRight and VerifyAfterCopy.
    static void MakeSmallProfile(TFieldTableTestProfile& p) {
        TFieldTableScope table(p);
        // Comes before the assignments because it resets the fields, the name included.
        p.SetDefaultsFromFieldInfoTable();
        p.Name = QStringLiteral("Docs backup");
        p.StoredLeftPath = QStringLiteral("/home/ann/docs");
        p.StoredRightPath = QStringLiteral("/mnt/usb/my docs");
        p.LeftToRight = true;
        p.VerifyAfterCopy = true;
    }

    // The row list belongs to the open field table, so callers hold a TFieldTableScope on p.
    static int RowOf(const tSyncProfileInfo& p, const char* key) { return p.FieldInfos->IndexOf(QString::fromLatin1(key)); }

    // Every row at a value other than its default, without passwords; both sides remote so that
    // the FTP and SSH rows show their texts.
    static void MakeFullProfile(TFieldTableTestProfile& p) {
        TFieldTableScope table(p);
        for (int i = 0; i < p.FieldCount(); ++i) {
            const tFieldInfoObject& row = p.FieldInfo(i);
            // Exports leave password texts out, so a password set here could not come back and
            // would break the row comparison after a round trip.
            if (row.FType == zqtypePasswordString) continue;
            QString text = NonDefaultFieldText(row);
            if (p.FieldName(i) == QLatin1String("LeftPath")) text = QStringLiteral("ftp://files.example/in");
            if (p.FieldName(i) == QLatin1String("RightPath")) text = QStringLiteral("sftp://backup.example/out dir");
            // A failed ASSERT leaves only this helper. The calling test goes on with a partly
            // filled profile and is reported as failed.
            ASSERT_TRUE(p.SetFieldValueText(i, text)) << p.FieldName(i).toStdString();
        }
    }

    // Every row of a and b gives the same value text.
    static void ExpectSameRows(TFieldTableTestProfile& a, TFieldTableTestProfile& b) {
        TFieldTableScope ta(a);
        TFieldTableScope tb(b);
        // The loop reads both tables with one index, so different row counts must stop it here.
        // Differences in single rows are only expected not to occur, so one run lists them all.
        ASSERT_EQ(a.FieldCount(), b.FieldCount());
        for (int i = 0; i < a.FieldCount(); ++i)
            EXPECT_EQ(a.GetFieldValueText(i, false), b.GetFieldValueText(i, false)) << a.FieldName(i).toStdString();
    }

    TFormatSettings saved;
};

TEST_F(ProfileExportTest, FormatsHaveTheirOrdinalsAndExtensions) {
    EXPECT_EQ(int(zqefIni), 0);
    EXPECT_EQ(int(zqefCmdLine), 4);
    const char* expected[] = {".ini", ".csv", ".xml", ".ini", ".bat"};
    // The format's ordinal is the index into the extensions. Formats 0 and 3 share ".ini", so the
    // extension alone does not tell the format.
    for (int f = 0; f < 5; ++f) EXPECT_STREQ(ExportFormatExtensions[size_t(f)], expected[f]);
}

TEST_F(ProfileExportTest, CSVCellQuotesTextsWithCommaBlankOrDoubleQuote) {
    // Either a comma, a blank or a double quote puts the cell in quotes, and inner quotes are
    // doubled: say"hi" becomes "say""hi""". A carriage return with its line feed counts as one
    // break and gives one semicolon. Letters outside ASCII are no reason to quote.
    const struct {
        const char* value;
        const char* cell;
    } cases[] = {
        {"Documents", "Documents"},
        {"/home/ann/my docs", "\"/home/ann/my docs\""},
        {"a,b", "\"a,b\""},
        // A double quote alone used to leave the cell unquoted, and a reader then took "x" for x.
        {"say\"hi\"", "\"say\"\"hi\"\"\""},
        {"\"x\"", "\"\"\"x\"\"\""},
        {"one\r\ntwo\rthree\nfour", "one;two;three;four"},
        {"", ""},
        {"Ärger", "Ärger"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(CSVCellText(QString::fromUtf8(c.value)), QByteArray(c.cell));
    }
}

TEST_F(ProfileExportTest, EveryCSVCellTextReadsBackUnchanged) {
    const char* texts[] = {"plain", "a\"b", "\"x\"", "\"\"", "\"", "a,b", " lead", "trail ", "", " ",
                           "Ärger, \"quoted\" & more", "say \"hi\", ok", ",", "\"a,\"b\""};
    for (const char* a : texts) {
        // The empty second cell makes the line end in a comma, and "x y" makes the neighbour a
        // quoted cell, so a wrongly closed first cell shows up in both situations.
        for (const char* b : {"", "x y"}) {
            SCOPED_TRACE(std::string(a) + " | " + b);
            const QString line =
                QString::fromUtf8(CSVCellText(QString::fromUtf8(a)) + ',' + CSVCellText(QString::fromUtf8(b)));
            EXPECT_EQ(SplitCSVLine(line), (QStringList{QString::fromUtf8(a), QString::fromUtf8(b)}));
        }
    }
}

// The same texts through a whole CSV export and import of a string row.
TEST_F(ProfileExportTest, CSVExportAndImportKeepEveryStringText) {
    const char* texts[] = {"a\"b", "\"x\"", "\"\"", "a,b", " lead", "trail ", "", "say \"hi\", ok"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        TFieldTableTestProfile p(QStringLiteral("Cells"));
        MakeSmallProfile(p);
        // MakeSmallProfile has changed the name, and the import below refuses a row whose name is
        // not that of the receiving profile.
        p.Name = QStringLiteral("Cells");
        {
            TFieldTableScope table(p);
            ASSERT_TRUE(p.ChangeField(QStringLiteral("RightVolumeMustBe"), QString::fromUtf8(text)));
        }
        const QStringList lines = QString::fromUtf8(Exported(p, zqefCSV, false, true)).split(QStringLiteral("\r\n"));
        ASSERT_GE(lines.size(), 2);
        TFieldTableTestProfile q(QStringLiteral("Cells"));
        ASSERT_TRUE(q.ImportFromCSVStringList(SplitCSVLine(lines[1]), SplitCSVLine(lines[0])));
        ExpectSameRows(p, q);
    }
}

TEST_F(ProfileExportTest, INIStyleValueAndCategoryTags) {
    // An INI value runs to the end of its line, so commas and quotes need no escaping; only line
    // breaks have to go.
    EXPECT_EQ(INIStyleValueText(QStringLiteral("my docs, \"all\"")), QByteArray("my docs, \"all\""));
    EXPECT_EQ(INIStyleValueText(QStringLiteral("a\r\nb\nc")), QByteArray("a;b;c"));
    // Blanks, '&' and '>' cannot stand in an XML element name. A whole run of them becomes one
    // underscore: "->" gives one, and so does " & ".
    const struct {
        const char* category;
        const char* tag;
    } cases[] = {
        {"General", "General"},
        {"Files->Deletions", "Files_Deletions"},
        {"Waiting & Retrying", "Waiting_Retrying"},
        {"Job->External copying tool", "Job_External_copying_tool"},
        {"Exact Mirror Config", "Exact_Mirror_Config"},
    };
    for (const auto& c : cases) EXPECT_EQ(XMLCategoryTag(QString::fromLatin1(c.category)), QByteArray(c.tag));
}

TEST_F(ProfileExportTest, ValueDiffersFromDefaultUnderTheMaskAndQuoteRules) {
    // For its own row, "(alle)" or an empty text equals the default "(all)", and likewise
    // "(keine)" or empty equals "(none)". Elsewhere such words are ordinary text. A pair of double
    // quotes means the empty text on either side of the comparison, so it still differs from "x".
    const struct {
        const char* key;
        const char* value;
        const char* defaultText;
        bool differs;
    } cases[] = {
        {"Disabled", "No", "No", false},
        {"Disabled", "Yes", "No", true},
        {"FileMasks", "(alle)", "(all)", false},
        {"FileMasks", "", "(all)", false},
        {"FileMasks", "*.txt", "(all)", true},
        {"ExcludeFileMasks", "(keine)", "(none)", false},
        {"ExcludeFileMasks", "", "(none)", false},
        // The mask words count as empty for their own rows only.
        {"RightVolumeMustBe", "(alle)", "(all)", true},
        {"RightVolumeMustBe", "", "\"\"", false},
        {"RightVolumeMustBe", "\"\"", "", false},
        {"RightVolumeMustBe", "\"\"", "x", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        EXPECT_EQ(ExportValueDiffers(QString::fromLatin1(c.key), QString::fromUtf8(c.value),
                                     QString::fromUtf8(c.defaultText)),
                  c.differs);
    }
}

TEST_F(ProfileExportTest, NeededFieldsAreTheUnionOverProfilesUntilCleared) {
    TFieldTableTestProfile a, b;
    MakeSmallProfile(a);
    MakeSmallProfile(b);
    b.LeftToRight = false;
    b.Disabled = true;
    TFieldTableScope ta(a);
    // The array is indexed by row number. Names are looked up through a, whose table is open, and
    // this also serves for marks made by b because both profiles have the same rows.
    const auto marked = [&] {
        QStringList keys;
        const std::vector<bool>& needed = GlobalExportFieldsNeeded();
        for (size_t i = 0; i < needed.size(); ++i)
            if (needed[i]) keys << a.FieldName(int(i));
        return keys;
    };
    EXPECT_TRUE(GlobalExportFieldsNeeded().empty());
    a.FillGlobalExportFieldsNeeded();
    EXPECT_EQ(GlobalExportFieldsNeeded().size(), size_t(a.FieldCount()));
    EXPECT_EQ(marked(), (QStringList{"Name", "LeftPath", "RightPath", "LeftToRight", "VerifyAfterCopy"}));
    b.FillGlobalExportFieldsNeeded();  // opens its own table
    EXPECT_FALSE(b.FieldsRegistered());
    // LeftToRight stays marked although b has it at its default, because a needed it. After the
    // array is cleared and filled from b alone, it is gone.
    EXPECT_EQ(marked(), (QStringList{"Name", "Disabled", "LeftPath", "RightPath", "LeftToRight", "VerifyAfterCopy"}));
    ClearGlobalExportFieldsNeeded();
    EXPECT_TRUE(GlobalExportFieldsNeeded().empty());
    b.FillGlobalExportFieldsNeeded();
    EXPECT_EQ(marked(), (QStringList{"Name", "Disabled", "LeftPath", "RightPath", "VerifyAfterCopy"}));
}

TEST_F(ProfileExportTest, RowsThatDoNotMatterAreNotNeeded) {
    TFieldTableTestProfile p;
    MakeSmallProfile(p);
    TFieldTableScope table(p);
    const int maxSeconds = RowOf(p, "MaxSecondsDiff");
    ASSERT_TRUE(p.ChangeField(QStringLiteral("MaxSecondsDiff"), QStringLiteral("7")));
    // The switch is tested off first because filling only adds marks. In the other order the mark
    // from the first call would remain and the second check would fail.
    p.IgnoreSmallTimeDifferences = false;
    p.FillGlobalExportFieldsNeeded();
    EXPECT_FALSE(GlobalExportFieldsNeeded()[size_t(maxSeconds)]);
    p.IgnoreSmallTimeDifferences = true;
    p.FillGlobalExportFieldsNeeded();
    EXPECT_TRUE(GlobalExportFieldsNeeded()[size_t(maxSeconds)]);
    // PauseHours matters while either of its two switches is on.
    const int pause = RowOf(p, "PauseHours");
    // The field needs a value away from its default; otherwise it would stay unmarked whatever the
    // two switches say.
    ASSERT_TRUE(p.SetFieldValueText(pause, NonDefaultFieldText(p.FieldInfo(pause))));
    p.MonitorChanges = false;
    p.CheckNetwork = false;
    p.FillGlobalExportFieldsNeeded();
    EXPECT_FALSE(GlobalExportFieldsNeeded()[size_t(pause)]);
    p.CheckNetwork = true;
    p.FillGlobalExportFieldsNeeded();
    EXPECT_TRUE(GlobalExportFieldsNeeded()[size_t(pause)]);
}

TEST_F(ProfileExportTest, CSVHeaderLinesOfEveryKindWithTheirLabels) {
    TFieldTableTestProfile p;
    MakeSmallProfile(p);
    // The header writers take their columns from the needed fields, so these are collected before
    // any line is written.
    p.FillGlobalExportFieldsNeeded();
    // The label takes the place of the Name column. In the Defaults line the two paths have empty
    // defaults, which leaves three commas in a row.
    const struct {
        int kind;
        const char* line;
    } cases[] = {
        {ehkNames, "Name,LeftPath,RightPath,LeftToRight,VerifyAfterCopy\r\n"},
        {ehkDescriptions,
         "Descriptions,\"Left Base Path\",\"Right Base Path\",\"Copy Left To Right\","
         "\"Verify Copied Files (Can double execution time)\"\r\n"},
        {ehkDefaults, "Defaults,,,No,No\r\n"},
        {ehkTypes, "Types,String,String,Boolean,Boolean\r\n"},
        {ehkCategories, "Categories,General,General,General,Files\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(Written([&](TTextFile& T) { p.WriteCSVLine(T, c.kind, true); }), QByteArray(c.line));
    }
    // This test holds no scope, so each writer had to open the table itself and must have closed
    // it again.
    EXPECT_FALSE(p.FieldsRegistered());
}

TEST_F(ProfileExportTest, XMLHeaderBlocksOfEveryKindWithTheirLabels) {
    TFieldTableTestProfile p;
    MakeSmallProfile(p);
    p.FillGlobalExportFieldsNeeded();
    // The Name field has no element of its own in these blocks, which leaves four values. The
    // names block is labelled "Name", unlike the plural labels of the others, and repeats each key
    // as its value.
    const struct {
        int kind;
        const char* label;
        const char* values[4];
    } cases[] = {
        {ehkDescriptions, "Descriptions",
         {"Left Base Path", "Right Base Path", "Copy Left To Right", "Verify Copied Files (Can double execution time)"}},
        {ehkDefaults, "Defaults", {"", "", "No", "No"}},
        {ehkTypes, "Types", {"String", "String", "Boolean", "Boolean"}},
        {ehkCategories, "Categories", {"General", "General", "General", "Files"}},
        {ehkNames, "Name", {"LeftPath", "RightPath", "LeftToRight", "VerifyAfterCopy"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const QByteArray label(c.label);
        const QByteArray expected = "   <" + label + ">\r\n" +
                                    "      <General>\r\n"
                                    "         <LeftPath>" + c.values[0] + "</LeftPath>\r\n" +
                                    "         <RightPath>" + c.values[1] + "</RightPath>\r\n" +
                                    "         <LeftToRight>" + c.values[2] + "</LeftToRight>\r\n" +
                                    "      </General>\r\n"
                                    "      <Files>\r\n"
                                    "         <VerifyAfterCopy>" + c.values[3] + "</VerifyAfterCopy>\r\n" +
                                    "      </Files>\r\n"
                                    "   </" + label + ">\r\n";
        EXPECT_EQ(Written([&](TTextFile& T) { p.WriteXMLBlock(T, c.kind, true); }), expected);
    }
}

TEST_F(ProfileExportTest, CSVExportWritesHeaderLinesInTheirOrder) {
    TFieldTableTestProfile p;
    MakeSmallProfile(p);
    // The needed fields are not collected by hand here; the export does that itself, as the five
    // columns of the profile line show.
    const QByteArray text = Written([&](TTextFile& T) { p.ExportProfile(zqefCSV, true, true, true, true, true, true, T); });
    const QList<QByteArray> lines = text.split('\n');
    // Six lines and the empty piece after the last line feed. Splitting at '\n' alone leaves the
    // '\r' at the end of each line, which the last check expects.
    ASSERT_EQ(lines.size(), 7);
    const char* starts[] = {"Name,", "Categories,", "Descriptions,", "Types,", "Defaults,", "\"Docs backup\","};
    for (int k = 0; k < 6; ++k) EXPECT_TRUE(lines[k].startsWith(starts[k])) << lines[k].toStdString();
    EXPECT_EQ(lines[5], QByteArray("\"Docs backup\",/home/ann/docs,\"/mnt/usb/my docs\",Yes,Yes\r"));
}

TEST_F(ProfileExportTest, StringListFormsOfASmallProfile) {
    TFieldTableTestProfile p;
    MakeSmallProfile(p);
    // Every section is followed by an empty line, the last one too, so the list ends with an empty
    // string.
    EXPECT_EQ(p.ExportProfile(zqefINIStyle), (QStringList{"[General]", "Name=Docs backup", "LeftPath=/home/ann/docs",
                                                          "RightPath=/mnt/usb/my docs", "LeftToRight=Yes", "",
                                                          "[Files]", "VerifyAfterCopy=Yes", ""}));
    // The command line has its own short switch names, quotes only values that need it and keeps a
    // blank after the last switch.
    EXPECT_EQ(p.ExportProfile(zqefCmdLine),
              QStringList{"/Name=\"Docs backup\" /Left=/home/ann/docs /Right=\"/mnt/usb/my docs\" /L2R /Verify "});
    EXPECT_EQ(p.ExportProfile(zqefCSV), (QStringList{"Name,LeftPath,RightPath,LeftToRight,VerifyAfterCopy",
                                                     "\"Docs backup\",/home/ann/docs,\"/mnt/usb/my docs\",Yes,Yes"}));
    // The list form adds the XML declaration and the Profiles element, which the form that writes
    // to a text file does not. The name appears as an attribute and not among the General fields.
    EXPECT_EQ(p.ExportProfile(zqefXML), (QStringList{"<?xml version=\"1.0\" encoding=\"UTF-8\" ?>",
                                                     "<Profiles>",
                                                     "   <Profile Name=\"Docs backup\">",
                                                     "      <General>",
                                                     "         <LeftPath>/home/ann/docs</LeftPath>",
                                                     "         <RightPath>/mnt/usb/my docs</RightPath>",
                                                     "         <LeftToRight>Yes</LeftToRight>",
                                                     "      </General>",
                                                     "      <Files>",
                                                     "         <VerifyAfterCopy>Yes</VerifyAfterCopy>",
                                                     "      </Files>",
                                                     "   </Profile>",
                                                     "</Profiles>"}));
    EXPECT_FALSE(p.FieldsRegistered());
}

TEST_F(ProfileExportTest, CommandLineHasBareSwitchesForOnAndNoForOff) {
    TFieldTableTestProfile p(QStringLiteral("Switches"));
    {
        TFieldTableScope table(p);
        p.SetDefaultsFromFieldInfoTable();
    }
    p.Name = QStringLiteral("Switches");
    p.Subfolders = true;
    p.LeftToRight = false;
    // Fields at their default are included, so switches that are off appear as "=No" and empty
    // paths as "/Left=" with nothing after it.
    const QByteArray line = Exported(p, zqefCmdLine, false);
    EXPECT_TRUE(line.startsWith("/Name=Switches /Disabled=No /Left= /Right= /Sub /L2R=No /R2L=No ")) << line.toStdString();
    EXPECT_TRUE(line.contains("/Sub ")) << line.toStdString();
    EXPECT_TRUE(line.contains("/L2R=No ")) << line.toStdString();
    EXPECT_TRUE(line.endsWith(" \r\n"));
    EXPECT_EQ(line.count('\n'), 1);
}

TEST_F(ProfileExportTest, LineBreaksBecomeSemicolonsInEveryTextLayout) {
    TFieldTableTestProfile p;
    MakeSmallProfile(p);
    // In each layout a raw line break would spread one value over several lines. The carriage
    // return and line feed after "/mnt/a" together give one semicolon.
    p.StoredRightPath = QStringLiteral("/mnt/a\r\nb\nc");
    EXPECT_TRUE(p.ExportProfile(zqefCSV).at(1).contains(",/mnt/a;b;c,"));
    EXPECT_TRUE(p.ExportProfile(zqefINIStyle).contains("RightPath=/mnt/a;b;c"));
    EXPECT_TRUE(p.ExportProfile(zqefXML).contains("         <RightPath>/mnt/a;b;c</RightPath>"));
    EXPECT_TRUE(p.ExportProfile(zqefCmdLine).at(0).contains("/Right=/mnt/a;b;c "));
}

TEST_F(ProfileExportTest, XMLOfADefaultProfileKeepsItsNameAndGeneralGroupButNoPasswords) {
    TFieldTableTestProfile p;
    {
        TFieldTableScope table(p);
        p.SetDefaultsFromFieldInfoTable();
    }
    p.Name = QStringLiteral("Plain & <simple>");
    // With no field to write, the General group is still opened and closed, while other empty
    // groups are left out.
    EXPECT_EQ(p.ExportProfile(zqefXML),
              (QStringList{"<?xml version=\"1.0\" encoding=\"UTF-8\" ?>", "<Profiles>",
                           "   <Profile Name=\"Plain &amp; &lt;simple&gt;\">", "      <General>", "      </General>",
                           "   </Profile>", "</Profiles>"}));
    p.EncryptionPassword = QStringLiteral("secret1");
    p.RunAsPassword = QStringLiteral("secret2");
    // Writing the defaults as well brings the password elements into the output, where they must
    // be present but empty.
    const QByteArray all = Exported(p, zqefXML, false);
    EXPECT_FALSE(all.contains("secret"));
    EXPECT_TRUE(all.contains("<EncryptionPassword></EncryptionPassword>"));
    EXPECT_TRUE(all.contains("<RunAsPassword></RunAsPassword>"));
    // Starting from an empty array, the same seven lines as before show that a password that holds
    // text does not make its field needed.
    ClearGlobalExportFieldsNeeded();
    EXPECT_EQ(p.ExportProfile(zqefXML).size(), 7);
}

// Lines longer than the in-memory file's buffer arrive in several chunks; the list still holds
// whole lines, and the command line stays one line.
TEST_F(ProfileExportTest, StringListFormsKeepLongLinesWhole) {
    TFieldTableTestProfile p;
    MakeFullProfile(p);
    for (const TExportFormats format : {zqefCmdLine, zqefCSV, zqefINIStyle, zqefXML}) {
        SCOPED_TRACE(int(format));
        const QStringList lines = p.ExportProfile(format);
        // The list form of CSV begins with the names line, so only that format asks for it here.
        QString expected = QString::fromUtf8(Exported(p, format, true, format == zqefCSV));
        if (format == zqefXML)
            expected = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<Profiles>\r\n" + expected + "</Profiles>\r\n";
        // The text ends with a line break, while joining the list puts none after the last entry.
        expected.chop(2);
        EXPECT_EQ(lines.join(QStringLiteral("\r\n")), expected);
        if (format == zqefCmdLine) {
            ASSERT_EQ(lines.size(), 1);
            // Makes sure the profile still yields a long line; a short one might fit into one
            // chunk and leave the joining untested.
            EXPECT_GT(lines[0].toUtf8().size(), 4096);
        }
    }
}

// ---- Imports

TEST_F(ProfileExportTest, CSVImportRefusesMismatchedNamesLongRowsAndUnknownHeaders) {
    // The first cell must match the profile's own name, and a row may not have more cells than
    // there are headers. Sub and L2R are switches of the command line and not column names, so
    // they are refused.
    const struct {
        QStringList headers;
        QStringList row;
        const char* message;
    } cases[] = {
        {{"Name", "Disabled"}, {"Other", "Yes"}, "Import name mismatch: Docs / Other"},
        {{"Name"}, {"Docs", "Yes"}, "Line for Docs contains more column than the column headers"},
        {{"Name", "Sub"}, {"Docs", "Yes"}, "Incorrect column header: Sub"},
        {{"Name", "Subfolders", "L2R"}, {"Docs", "Yes", "No"}, "Incorrect column header: L2R"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        TFieldTableTestProfile p(QStringLiteral("Docs"));
        // The message is compared as well as the throw, which EXPECT_THROW alone cannot do.
        try {
            p.ImportFromCSVStringList(c.row, c.headers);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QString::fromLatin1(c.message));
        }
        // The table must be closed again even when the import leaves by an exception.
        EXPECT_FALSE(p.FieldsRegistered());
    }
}

TEST_F(ProfileExportTest, CSVImportResetsToDefaultsAndTakesLongKeysInAnyCase) {
    TFieldTableTestProfile p(QStringLiteral("Docs"));
    p.Disabled = true;
    p.StoredLeftPath = QStringLiteral("/old");
    // Disabled has no column here, so its change back to false comes from the reset to defaults
    // that precedes the values.
    EXPECT_TRUE(p.ImportFromCSVStringList({"Docs", "/new", "No", "2021-03-04"},
                                          {"Name", "leftpath", "SUBFOLDERS", "MinDate"}));
    EXPECT_FALSE(p.Disabled);
    EXPECT_EQ(p.StoredLeftPath, "/new");
    EXPECT_FALSE(p.Subfolders);
    EXPECT_EQ(p.Name, "Docs");
    TFieldTableScope table(p);
    EXPECT_EQ(p.GetFieldValueText(RowOf(p, "MinDate"), false), "2021-03-04");
}

// The defaults clear the name; a file whose first column is another field must not leave the
// profile nameless.
TEST_F(ProfileExportTest, CSVImportKeepsTheNameWhenNameIsNotTheFirstColumn) {
    TFieldTableTestProfile p(QStringLiteral("Docs"));
    // The row holds no Name cell at all, so the name can only survive if the import keeps it
    // across the reset.
    EXPECT_TRUE(p.ImportFromCSVStringList({"Docs", "Yes"}, {"RightVolumeMustBe", "Disabled"}));
    EXPECT_EQ(p.Name, "Docs");
    EXPECT_TRUE(p.Disabled);
}

QByteArray XMLFile(const QByteArray& formats, const QByteArray& profiles) {
    // The program's own Name element stands ahead of the profiles and must not be mistaken for
    // one. Either argument may be empty, which leaves out the formats or the profiles.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<Profiles>\r\n"
           "   <ProgramInfo>\r\n      <Name>Quorvanta</Name>\r\n   </ProgramInfo>\r\n" +
           formats + profiles + "</Profiles>\r\n";
}

QByteArray FormatsElement(const char* date, const char* dateSep) {
    // Only the date format and its separator vary between tests; the time formats are fixed.
    return QByteArray("   <Formats>\r\n      <Date>") + date + "</Date>\r\n      <Time>hh:nn:ss</Time>\r\n"
           "      <ShortTime>hh:nn</ShortTime>\r\n      <DateSeparator>" + dateSep +
           "</DateSeparator>\r\n      <TimeSeparator>:</TimeSeparator>\r\n   </Formats>\r\n";
}

QByteArray DocsProfile(const char* minDate) {
    // The empty Schedule group checks that a group without fields is passed over, and the path
    // carries an entity that has to be decoded.
    return QByteArray("   <Profile Name=\"Docs\">\r\n      <General>\r\n         <LeftPath>/new &amp; more</LeftPath>\r\n"
                      "      </General>\r\n      <Schedule>\r\n      </Schedule>\r\n      <File_Age_and_Size>\r\n"
                      "         <MinDate>") +
           minDate + "</MinDate>\r\n      </File_Age_and_Size>\r\n   </Profile>\r\n";
}
// This day-first date can be read only with a matching Formats element; the fixture's ISO settings
// do not accept it.
const QByteArray kDocsProfile = DocsProfile("04.03.2021");

TEST_F(ProfileExportTest, XMLImportReadsDatesWithTheFilesFormats) {
    IXMLDomDocument doc;
    // The '/' in the format stands for the date separator, here '.', so "04.03.2021" is read as 4
    // March 2021.
    doc.loadXML(XMLFile(FormatsElement("dd/mm/yyyy", "."), kDocsProfile));
    TFieldTableTestProfile p(QStringLiteral("Docs"));
    ASSERT_TRUE(p.ImportFromXML(doc));
    EXPECT_EQ(p.ImportDateFormat, "dd/mm/yyyy");
    EXPECT_EQ(p.ImportDateSeparator, u'.');
    EXPECT_EQ(p.StoredLeftPath, "/new & more");
    EXPECT_EQ(p.Name, "Docs");
    TFieldTableScope table(p);
    // The value comes out in ISO form because the file's formats serve the reading only and leave
    // the global settings as they were.
    EXPECT_EQ(p.GetFieldValueText(RowOf(p, "MinDate"), false), "2021-03-04");
}

TEST_F(ProfileExportTest, XMLImportIgnoresTwoFormatsElementsAndLongSeparators) {
    {
        IXMLDomDocument doc;
        // Two Formats elements leave it open which one applies, so neither is used.
        doc.loadXML(XMLFile(FormatsElement("dd/mm/yyyy", ".") + FormatsElement("dd/mm/yyyy", "."), kDocsProfile));
        TFieldTableTestProfile p(QStringLiteral("Docs"));
        // With the locale's ISO format the day-first date is no date.
        EXPECT_THROW(p.ImportFromXML(doc), EConvertError);
        EXPECT_EQ(p.ImportDateFormat, FormatSettings().ShortDateFormat);
        EXPECT_EQ(p.ImportDateSeparator, FormatSettings().DateSeparator);
    }
    {
        IXMLDomDocument doc;
        // The two-character separator is dropped while the date format beside it is kept. The file
        // has no profile, so the import returns false, yet the formats have been taken over.
        doc.loadXML(XMLFile(FormatsElement("yyyy/mm/dd", ".."), ""));
        TFieldTableTestProfile p(QStringLiteral("Docs"));
        EXPECT_FALSE(p.ImportFromXML(doc));
        EXPECT_EQ(p.ImportDateFormat, "yyyy/mm/dd");
        EXPECT_EQ(p.ImportDateSeparator, FormatSettings().DateSeparator);
    }
}

TEST_F(ProfileExportTest, XMLImportWithoutAMatchingProfileLeavesTheDefaultsAndTheName) {
    IXMLDomDocument doc;
    // Without formats the date in this profile could not be converted. That nothing is thrown
    // shows that the fields of a profile with another name are not read.
    doc.loadXML(XMLFile("", kDocsProfile));
    TFieldTableTestProfile p(QStringLiteral("docs"));  // names compare exactly
    p.Disabled = true;
    p.StoredLeftPath = QStringLiteral("/old");
    EXPECT_FALSE(p.ImportFromXML(doc));
    EXPECT_EQ(p.Name, "docs");
    // A false result does not mean an untouched profile: the reset to defaults has already
    // happened, and only the name is kept.
    EXPECT_FALSE(p.Disabled);
    EXPECT_EQ(p.StoredLeftPath, "");
    EXPECT_FALSE(p.FieldsRegistered());
}

TEST_F(ProfileExportTest, XMLImportTakesOnlyItsOwnProfileAndRefusesUnknownFields) {
    // The other profile comes first and sets Disabled, so a value taken from the wrong element
    // would be seen.
    const QByteArray other = "   <Profile Name=\"Other\">\r\n      <General>\r\n         <Disabled>Yes</Disabled>\r\n"
                             "      </General>\r\n   </Profile>\r\n";
    {
        IXMLDomDocument doc;
        doc.loadXML(XMLFile("", other + DocsProfile("2021-03-04")));
        TFieldTableTestProfile p(QStringLiteral("Docs"));
        EXPECT_TRUE(p.ImportFromXML(doc));
        EXPECT_FALSE(p.Disabled);
        EXPECT_EQ(p.StoredLeftPath, "/new & more");
    }
    {
        IXMLDomDocument doc;
        // The error names the field and not the made-up group around it. Sub is a command line
        // switch, which XML does not accept as a field name either.
        doc.loadXML(XMLFile("", "   <Profile Name=\"Docs\">\r\n      <Any>\r\n         <Sub>No</Sub>\r\n"
                                "      </Any>\r\n   </Profile>\r\n"));
        TFieldTableTestProfile p(QStringLiteral("Docs"));
        try {
            p.ImportFromXML(doc);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Incorrect field: Sub");
        }
        EXPECT_FALSE(p.FieldsRegistered());
    }
}

// ---- Round trips over every row of the table

TEST_F(ProfileExportTest, XMLRoundTripKeepsEveryRow) {
    TFieldTableTestProfile p;
    MakeFullProfile(p);
    {
        // Every row but the passwords really is away from its default.
        TFieldTableScope table(p);
        for (int i = 0; i < p.FieldCount(); ++i) {
            if (p.FieldInfo(i).FType == zqtypePasswordString) continue;
            // A row left at its default would pass the round trip even if the export or the import
            // skipped it.
            EXPECT_NE(p.GetFieldValueText(i, false), p.FieldInfo(i).FDefault) << p.FieldName(i).toStdString();
        }
    }
    IXMLDomDocument doc;
    // The text-file form yields the Profile element alone, so the declaration and the root element
    // are added by hand.
    doc.loadXML("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<Profiles>\r\n" + Exported(p, zqefXML, false) +
                "</Profiles>\r\n");
    ASSERT_TRUE(doc.parseError.Reason.isEmpty()) << doc.parseError.Reason.toStdString();
    // The name holds '"' and '&', which the Name attribute carries as entities.
    TFieldTableTestProfile q(p.Name);
    // The import finds its profile by exact name, so it succeeds only if the entities in the
    // attribute were decoded to the original text.
    ASSERT_TRUE(q.ImportFromXML(doc));
    ExpectSameRows(p, q);
}

TEST_F(ProfileExportTest, CSVRoundTripKeepsEveryRow) {
    TFieldTableTestProfile p;
    MakeFullProfile(p);
    const QStringList lines = QString::fromUtf8(Exported(p, zqefCSV, false, true)).split(QStringLiteral("\r\n"));
    // The names line, the profile line and the empty piece after the final line break. More pieces
    // would mean that a value had broken its line.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[2], "");
    TFieldTableTestProfile q(p.Name);
    const QStringList headers = SplitCSVLine(lines[0]);
    const QStringList cells = SplitCSVLine(lines[1]);
    // The import itself refuses only rows that are too long, so a lost cell has to be caught here.
    ASSERT_EQ(cells.size(), headers.size());
    ASSERT_TRUE(q.ImportFromCSVStringList(cells, headers));
    ExpectSameRows(p, q);
}

}  // namespace
