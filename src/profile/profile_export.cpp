/*
 * Writes the field table of a profile as CSV, XML, INI-style or command-line text. The long
 * ExportProfile walks the rows in table order and sends each value through the escaping of its
 * format to an open TTextFile; the short one runs it on a device in memory and returns the lines.
 * Which rows are left out when defaults are skipped depends on one flag list shared by all
 * exports. FillGlobalExportFieldsNeeded only adds flags to it, so they pile up over profiles until
 * ClearGlobalExportFieldsNeeded empties it.
 */
#include "profile/profile_export.h"

#include "profile/profile_field_table_texts.h"

#include "foundation/buffer_text_file.h"
#include "foundation/string_utils.h"
#include "foundation/text_file.h"

#include <optional>

const std::array<const char*, 5> ExportFormatExtensions = {".ini", ".csv", ".xml", ".ini", ".bat"};

namespace {

// The index is the row number in the field table. The list may be shorter than the table;
// RowWanted takes a row beyond its end as not needed.
std::vector<bool>& NeededFields() {
    static std::vector<bool> needed;
    return needed;
}

QString LineBreaksAsSemicolons(const QString& s) {
    QString r = s;
    // The pair has to go before the single characters: "a", CR, LF, "b" gives "a;b" this way and
    // would give "a;;b" otherwise.
    r.replace(QStringLiteral("\r\n"), QStringLiteral(";"));
    r.replace(u'\r', u';');
    r.replace(u'\n', u';');
    return r;
}

void Write(TTextFile& T, const QByteArray& s) { T.Write(QByteArrayView(s)); }
void Writeln(TTextFile& T, const QByteArray& s) { T.Writeln(QByteArrayView(s)); }

// Opens and closes the category groups of an XML profile element or header block: a group ends
// where the next row's category tag differs.
class TXMLGroups {
public:
    explicit TXMLGroups(TTextFile& T) : FT(T) {}
    void EnterRow(const QString& Category) {
        const QByteArray tag = XMLCategoryTag(Category);
        // FTag keeps its old value after Close, so the tag alone does not tell whether a group is
        // open.
        if (FOpen && tag == FTag) return;
        Close();
        Writeln(FT, "      <" + tag + '>');
        FTag = tag;
        FOpen = true;
    }
    // Does nothing when no group is open, so EnterRow can call it for the first row too.
    void Close() {
        if (FOpen) Writeln(FT, "      </" + FTag + '>');
        FOpen = false;
    }

private:
    TTextFile& FT;
    QByteArray FTag;
    bool FOpen = false;
};

QByteArray XMLElement(const QString& Key, const QString& Text) {
    const QByteArray key = Key.toUtf8();
    return "         <" + key + '>' + XmlEscapeUtf8(Text) + "</" + key + '>';
}

// The text of a header kind for row i; in label position row 0 gives the kind's label.
QString HeaderText(const tSyncProfileInfo& p, int i, int Kind, bool LabelPosition) {
    const tFieldInfoObject& row = p.FieldInfo(i);
    if (LabelPosition && i == 0) {
        switch (Kind) {
        case ehkDescriptions: return QStringLiteral("Descriptions");
        case ehkDefaults: return QStringLiteral("Defaults");
        case ehkNames: return p.FieldName(0);
        case ehkTypes: return QStringLiteral("Types");
        case ehkCategories: return QStringLiteral("Categories");
        default: return {};
        }
    }
    switch (Kind) {
    case ehkDescriptions: return row.FDescription;
    case ehkDefaults: return row.FDefault;
    case ehkNames: return p.FieldName(i);
    case ehkTypes: return ZQTypeName(row.FType);
    case ehkCategories: return row.FCategory;
    default: return {};
    }
}

bool RowWanted(int i, bool SkipDefaultItems) {
    if (!SkipDefaultItems) return true;
    const std::vector<bool>& needed = NeededFields();
    return size_t(i) < needed.size() && needed[size_t(i)];
}

// A row without conditions counts; with one or two of them, a single true one is enough. If
// FOnlyIf points to false and FOnlyIf2 is null, the row does not count.
bool RowMatters(const tFieldInfoObject& row) {
    if (!row.FOnlyIf && !row.FOnlyIf2) return true;
    return (row.FOnlyIf && *row.FOnlyIf) || (row.FOnlyIf2 && *row.FOnlyIf2);
}

}  // namespace

const std::vector<bool>& GlobalExportFieldsNeeded() { return NeededFields(); }

void ClearGlobalExportFieldsNeeded() {
    NeededFields().clear();
    NeededFields().shrink_to_fit();
}

// Treats different spellings of "nothing set" as equal. The words are blanked on both sides before
// the test for two quotes, so an ExcludeFileMasks value of "(none)" against a default of two
// quotes becomes empty against two quotes and does not differ.
bool ExportValueDiffers(const QString& LongKey, const QString& Value, const QString& Default) {
    if (Value == Default) return false;
    QString v = Value;
    QString d = Default;
    const auto blankWords = [&](const char* a, const char* b) {
        for (QString* s : {&v, &d})
            if (*s == QLatin1String(a) || *s == QLatin1String(b)) s->clear();
    };
    if (LongKey == QLatin1String("FileMasks")) blankWords("(all)", "(alle)");
    if (LongKey == QLatin1String("ExcludeFileMasks")) blankWords("(none)", "(keine)");
    if (v == d) return false;
    const QString twoQuotes = QStringLiteral("\"\"");
    if (v.isEmpty() && d == twoQuotes) return false;
    if (d.isEmpty() && v == twoQuotes) return false;
    return true;
}

QByteArray CSVCellText(const QString& Value) {
    QByteArray text = LineBreaksAsSemicolons(Value).toUtf8();
    // A double quote needs the enclosing quotes as much as a comma does: unquoted, a reader takes a
    // cell that begins with one for a quoted cell and gives back another text.
    if (!text.contains(',') && !text.contains(' ') && !text.contains('"')) return text;
    // Inner quotes are doubled before the outer ones are added, or the outer ones would be doubled
    // too: a, "b" becomes "a, ""b""".
    text.replace("\"", "\"\"");
    return '"' + text + '"';
}

// A value ends with its line here, so only line breaks have to go; quotes and commas stay as they
// are.
QByteArray INIStyleValueText(const QString& Value) { return LineBreaksAsSemicolons(Value).toUtf8(); }

QByteArray XMLCategoryTag(const QString& Category) {
    QByteArray tag = Category.toUtf8();
    // The longer patterns go first. With "-" ahead of "->", "A->B" would keep its '>', and with
    // the blank ahead of " & ", "A & B" would keep its '&'; neither may stand in a tag name.
    tag.replace("->", "_");
    tag.replace("-", "_");
    tag.replace(" & ", "_");
    tag.replace(" ", "_");
    return tag;
}

void tSyncProfileInfo::FillGlobalExportFieldsNeeded() {
    std::optional<TFieldTableScope> table;
    // Inside ExportProfile the table is already there and is used as it is; a direct call sets one
    // up that lasts until the function returns.
    if (!FieldsRegistered()) table.emplace(*this);
    std::vector<bool>& needed = NeededFields();
    const int n = FieldCount();
    // Only ever grows the list, which keeps the flags set by earlier profiles.
    if (needed.size() < size_t(n)) needed.resize(size_t(n), false);
    for (int i = 0; i < n; ++i) {
        const tFieldInfoObject& row = FieldInfo(i);
        if (RowMatters(row) && ExportValueDiffers(FieldName(i), GetFieldValueText(i, true), row.FDefault))
            needed[size_t(i)] = true;
    }
}

void tSyncProfileInfo::WriteCSVLine(TTextFile& T, int Kind, bool SkipDefaultItems) {
    TFieldTableScope table(*this);
    const int n = FieldCount();
    for (int i = 0; i < n; ++i) {
        // The same test as in ExportProfile, so header cells and value cells stay in the same
        // columns.
        if (!RowWanted(i, SkipDefaultItems)) continue;
        if (i > 0) Write(T, ",");
        Write(T, CSVCellText(HeaderText(*this, i, Kind, true)));
    }
    T.Writeln();
}

void tSyncProfileInfo::WriteXMLBlock(TTextFile& T, int Kind, bool SkipDefaultItems) {
    TFieldTableScope table(*this);
    const QByteArray label = HeaderText(*this, 0, Kind, true).toUtf8();
    Writeln(T, "   <" + label + '>');
    TXMLGroups groups(T);
    const int n = FieldCount();
    for (int i = 0; i < n; ++i) {
        if (!RowWanted(i, SkipDefaultItems)) continue;
        groups.EnterRow(FieldInfo(i).FCategory);
        // Row 0 may open its category group but gets no element, as its label already names the
        // whole block.
        if (i > 0) Writeln(T, XMLElement(FieldName(i), HeaderText(*this, i, Kind, false)));
    }
    groups.Close();
    Writeln(T, "   </" + label + '>');
}

// T must be open for writing and stays open. The With switches act on CSV and XML only, and XML
// ignores WithHeaders and WithCategories. For XML the caller writes the declaration and the
// enclosing Profiles element.
void tSyncProfileInfo::ExportProfile(TExportFormats AFormat, bool WithDescriptions, bool WithDefaults,
                                     bool WithHeaders, bool WithTypes, bool WithCategories, bool SkipDefaultItems,
                                     TTextFile& T) {
    TFieldTableScope table(*this);
    // The flags must be complete before the first header line, which uses them to pick its
    // columns. When several profiles share one CSV header, fill the flags for all of them
    // beforehand; otherwise a later profile can add a column that the header lacks.
    if (SkipDefaultItems) FillGlobalExportFieldsNeeded();

    if (AFormat == zqefCSV) {
        if (WithHeaders) WriteCSVLine(T, ehkNames, SkipDefaultItems);
        if (WithCategories) WriteCSVLine(T, ehkCategories, SkipDefaultItems);
        if (WithDescriptions) WriteCSVLine(T, ehkDescriptions, SkipDefaultItems);
        if (WithTypes) WriteCSVLine(T, ehkTypes, SkipDefaultItems);
        if (WithDefaults) WriteCSVLine(T, ehkDefaults, SkipDefaultItems);
    }
    if (AFormat == zqefXML) {
        if (WithDescriptions) WriteXMLBlock(T, ehkDescriptions, SkipDefaultItems);
        if (WithTypes) WriteXMLBlock(T, ehkTypes, SkipDefaultItems);
        if (WithDefaults) WriteXMLBlock(T, ehkDefaults, SkipDefaultItems);
        Writeln(T, "   <Profile Name=\"" + XmlEscapeUtf8(Name) + "\">");
    }

    TXMLGroups groups(T);
    QString iniCategory;
    bool iniGroupOpen = false;
    const int n = FieldCount();
    for (int i = 0; i < n; ++i) {
        if (!RowWanted(i, SkipDefaultItems)) continue;
        const tFieldInfoObject& row = FieldInfo(i);
        switch (AFormat) {
        case zqefCSV:
            if (i > 0) Write(T, ",");
            Write(T, CSVCellText(GetFieldValueText(i, false)));
            break;
        case zqefXML:
            groups.EnterRow(row.FCategory);
            if (i > 0) Writeln(T, XMLElement(FieldName(i), GetFieldValueText(i, false)));
            break;
        case zqefINIStyle:
            // The flag makes the first row write its group line even if its category is empty.
            if (!iniGroupOpen || row.FCategory != iniCategory) {
                if (iniGroupOpen) T.Writeln();
                Writeln(T, '[' + row.FCategory.toUtf8() + ']');
                iniCategory = row.FCategory;
                iniGroupOpen = true;
            }
            Writeln(T, FieldName(i).toUtf8() + '=' + INIStyleValueText(GetFieldValueText(i, false)));
            break;
        case zqefCmdLine: {
            Write(T, '/' + row.FShortName.toUtf8());
            // CSV quoting also serves here: a value with a blank is enclosed in quotes, so it does
            // not run into the blank that ends each switch.
            const QByteArray cell = CSVCellText(GetFieldValueText(i, false));
            // A switch that is on needs no value.
            if (cell != "Yes") Write(T, '=' + cell);
            Write(T, " ");
            break;
        }
        case zqefIni:
            break;
        }
    }

    if (AFormat == zqefXML) {
        groups.Close();
        Writeln(T, "   </Profile>");
    } else {
        // Ends the line that CSV and command line built up piece by piece; INI-style lines are
        // already ended, so there it adds an empty one.
        T.Writeln();
    }
}

// Leaves out rows that are not flagged, but flags left by earlier profiles count as well. Only CSV
// gets a header line, the one with the field names.
QStringList tSyncProfileInfo::ExportProfile(TExportFormats AFormat) {
    // Declared before T, so it is destroyed after the file that writes to it.
    TZQBufferTextFileClass device;
    TTextFile T;
    device.Assign(T);
    T.Rewrite();
    if (AFormat == zqefXML) {
        Writeln(T, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>");
        Writeln(T, "<Profiles>");
    }
    ExportProfile(AFormat, false, false, AFormat == zqefCSV, false, false, true, T);
    if (AFormat == zqefXML) Writeln(T, "</Profiles>");
    // Must come before StringBuffer is read, since the end of the text may still be in the file's
    // buffer.
    T.Close();

    // The chunks are cut where the file's buffer was handed on, which may split a line or a UTF-8
    // sequence: join them first. No written text holds a CR or LF of its own.
    QByteArray all;
    for (const QByteArray& chunk : *device.StringBuffer) all += chunk;
    QStringList lines = QString::fromUtf8(all).split(u'\n');
    // Splitting after a final line feed gives one empty string too many. Only that one goes: "x=1"
    // followed by two line feeds splits into three parts and keeps "x=1" and one empty line.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    for (QString& line : lines)
        while (line.endsWith(u'\r')) line.chop(1);
    // Gives exactly one string, in which the blank after the last switch remains.
    if (AFormat == zqefCmdLine) return {lines.join(QString())};
    return lines;
}
